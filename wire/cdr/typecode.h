#pragma once
// Type codes in CDR form, and one view over both forms of a type code.
//
// A QAVCdrTypeCode is either a native DDS_TypeCode record or a serialized type code:
// one block of CDR, a header {kind word 0x80000000 + kind, 16-bit body length}
// followed by a body laid out by kind, nested type codes embedded in it. The kind
// word tells the forms apart: read as a little-endian number, any bit of 0x80000080
// marks the serialized form, bit 31 its little-endian order and bit 7 alone its
// big-endian order. Every alignment inside a serialized type code is measured from
// its first octet, which sits on a multiple of 4; an embedded type code starts on a
// multiple of 4 too and has the byte order of the block around it.
//
// Serialized type codes arrive from peers in discovery. Taking one into a pool
// buffer checks its header only. Every later read walks a stream whose window is
// the type code's own total size (body length + 6), and an embedded type code is
// handed out only after its own header was found inside the window of the type
// code around it, and a member's fields are read inside the window its member
// length gives; so whatever a peer sends, no read leaves the received block, and the
// embedded type codes of one block own disjoint octets (a walk over all of them is
// bounded by the block's size). The getters do not recurse. Walks that do (serializing a native type code, or
// a caller following embedded type codes) stop at QAVCdrTypeCode_MAX_DEPTH levels.
//
// Byte order: a native type code is written in the stream's byte order. A
// serialized one is copied as it is and keeps its own byte order (its kind word
// says which), so its header never disagrees with its body.

#include <cstdint>

#include "wire/cdr/dds_typecode.h"
#include "wire/cdr/stream.h"

struct REDAFastBufferPool;

// Either form; only the first 32-bit word may be read before the form is known.
typedef DDS_TypeCode QAVCdrTypeCode;

// Any of these bits in the kind word, read little-endian, marks the serialized form.
constexpr uint32_t QAVCdrTypeCode_SERIALIZED_MASK = 0x80000080;
// Added to the kind in the kind word of a serialized type code.
constexpr uint32_t QAVCdrTypeCode_SERIALIZED_KIND_FLAG = 0x80000000;
// Kind word and body length.
constexpr int32_t QAVCdrTypeCode_HEADER_SIZE = 6;
constexpr int32_t QAVCdrTypeCode_MAX_BODY_LENGTH = 0xFFFF;
// Levels of type codes, the outermost one included, that a recursive walk follows.
constexpr int QAVCdrTypeCode_MAX_DEPTH = 64;
// Submodule bit of QAVLog_g_maskCdr for type codes.
constexpr uint32_t QAVCdrTypeCode_SUBMODULE = 0x2;

// 1 when the type code is in serialized form (NULL is not).
int QAVCdrTypeCode_isSerialized(const QAVCdrTypeCode *typeCode);

// ---- walking a serialized type code through a stream ----

// Sets the stream to the type code's byte order (and encapsulation id 0 or 1) and
// its window to the type code's total size, position at its first octet. Returns
// that size; 0 for a native type code.
int32_t QAVCdrTypeCode_openStream(const QAVCdrTypeCode *typeCode, QAVCdrStream *stream);
// Aligns to 4, reads a string length and moves past that many octets. Returns the
// characters (not checked for a terminator), or NULL when they leave the window.
const char *QAVCdrTypeCode_skipString(QAVCdrStream *stream);
// Aligns to 4 and moves past a whole embedded type code by its body length.
int QAVCdrTypeCode_skipTypeCode(QAVCdrStream *stream);
// On a stream opened on a struct, union, enum, value or sparse type: moves to the
// name of member memberIndex (past its length field) and ends the stream's window
// where the member length says the member ends. 0 when a skip leaves the window.
int QAVCdrTypeCode_gotoMember(QAVCdrStream *stream, uint32_t memberIndex);
// On a stream opened on a sparse type: moves to the id of alternative
// alternativeIndex of member memberIndex (past its length field), the window ending
// with the alternative.
int QAVCdrTypeCode_gotoMemberAlternative(QAVCdrStream *stream, uint32_t memberIndex,
                                         uint32_t alternativeIndex);

// ---- sizes of native type codes ----
// Offsets are measured from the stream's alignment origin; the type code itself
// starts on a multiple of 4. Each returns -1 when the native record cannot be
// serialized: a needed array or type code missing, an unknown kind, nesting
// deeper than QAVCdrTypeCode_MAX_DEPTH, or a size a 16-bit length cannot hold.

// The body length the type code gets when its body starts at offset; 0 for null and
// primitives. A serialized type code keeps its own body length.
int32_t QAVCdrTypeCode_getBodySerializedSize(int32_t offset, const QAVCdrTypeCode *typeCode);
// The member length of member memberIndex when its fields start at offset.
int32_t QAVCdrTypeCode_getMemberSerializedSize(int32_t offset, const QAVCdrTypeCode *typeCode,
                                               uint32_t memberIndex);
// The alternative length of alternative alternativeIndex of a sparse member.
int32_t QAVCdrTypeCode_getAlternativeSerializedSize(int32_t offset, const QAVCdrTypeCode *typeCode,
                                                    uint32_t memberIndex, uint32_t alternativeIndex);

// ---- writing and reading ----

// A parameter value writer (see wire/cdr/parameter_list.h): value is the type code,
// parameter the address of an int32_t maximum size. Aligns to 4 and writes the type
// code; a native one takes the stream's byte order. Fails when parameter is NULL,
// the type code (with its padding) or any type code nested in it exceeds the maximum
// size, the stream has no room, or the native record cannot be serialized (see the
// sizes above). Octets written before a failure stay written.
int QAVCdrTypeCode_serializeTypeCode(void *context, const void *value, QAVCdrStream *stream, int flag1,
                                     int flag2, int flag3, void *parameter);
// One member's fields of a native type code (what follows its length field).
int QAVCdrTypeCode_serializeMember(void *context, const QAVCdrTypeCode *typeCode, QAVCdrStream *stream,
                                   uint32_t memberIndex, int flag1, int flag2, int flag3,
                                   const int32_t *maximumSize);
// One alternative's fields of a sparse member of a native type code.
int QAVCdrTypeCode_serializeMemberAlternative(void *context, const QAVCdrTypeCode *typeCode,
                                              QAVCdrStream *stream, uint32_t memberIndex,
                                              uint32_t alternativeIndex, int flag1, int flag2, int flag3,
                                              const int32_t *maximumSize);
// Takes the serialized type code at the stream's position into a buffer of pool
// (header checked, body copied as received) and stores the buffer through
// typeCode; the buffer goes back to the same pool when its owner is done. Fails
// when the header or the body leaves the stream, or when the kind word is not that
// of a serialized type code; without a pool or with a type code larger than its
// buffers, with the warning "unmatched type code"; with an exhausted pool, with the
// warning "running out of resources". The stream's position ends behind the length
// field and its byte-swap flag is left as it was.
int QAVCdrTypeCode_deserializeTypeCode(void *context, QAVCdrTypeCode **typeCode, QAVCdrStream *stream,
                                       REDAFastBufferPool *pool);

// A heap block (QAVOsapiHeap_freeArray) of size octets headed as a serialized
// type code of that total size; NULL when size is below 6 or the heap has no room.
char *QAVCdrTypeCode_newStream(uint16_t size);
// Heads a caller block of size octets as a serialized type code of that total size
// (kind word 0x80000000 in host order; a body length above 0xFFFF is cut to it).
// 0 when the block cannot hold the header.
int QAVCdrTypeCode_initializeStreamHeader(char *block, int32_t size);
// Body length + 6 of a serialized type code; -1 for a native one.
int32_t QAVCdrTypeCode_getStreamLength(const QAVCdrTypeCode *typeCode);
// Copies the serialized source, header included, over the serialized destination.
// Fails, logging "dst type code size < src type code size", when the destination's
// header announces fewer octets than the source's total size.
int QAVCdrTypeCode_copy_stream(QAVCdrTypeCode *destination, const QAVCdrTypeCode *source);

// ---- getters: the same answers on both forms ----
// Each returns 1 and stores the answer through its last argument, or returns the
// answer itself (text and type codes); 0 or NULL when a read of a serialized type
// code leaves its window, a native record lacks the array the question needs, or
// the serialized form of the kind has no such field. Kinds and indexes are the
// caller's to check (reading past a native record's arrays is not caught).
// Returned text and type codes of a serialized type code point into its block.

int QAVCdrTypeCode_getKind(const QAVCdrTypeCode *typeCode, DDS_TCKind *kind);
// Native: the indexed flag of the kind word. Serialized: always 0.
int QAVCdrTypeCode_hasIndex(const QAVCdrTypeCode *typeCode, int *hasIndex);
// NULL also for a type code without a name (written as a string of length 0).
const char *QAVCdrTypeCode_getName(const QAVCdrTypeCode *typeCode);
int QAVCdrTypeCode_getMemberCount(const QAVCdrTypeCode *typeCode, uint32_t *count);
const char *QAVCdrTypeCode_getMemberName(const QAVCdrTypeCode *typeCode, uint32_t memberIndex);
// Sparse members: the type of their first alternative.
QAVCdrTypeCode *QAVCdrTypeCode_getMemberType(const QAVCdrTypeCode *typeCode, uint32_t memberIndex);
int QAVCdrTypeCode_getMemberLabelCount(const QAVCdrTypeCode *typeCode, uint32_t memberIndex, uint32_t *count);
int QAVCdrTypeCode_getMemberLabel(const QAVCdrTypeCode *typeCode, uint32_t memberIndex, uint32_t labelIndex,
                                  int32_t *label);
int QAVCdrTypeCode_getMemberOrdinal(const QAVCdrTypeCode *typeCode, uint32_t memberIndex, int32_t *ordinal);
// Union and enum members carry no flags in serialized form: 0.
int QAVCdrTypeCode_getMemberFlags(const QAVCdrTypeCode *typeCode, uint32_t memberIndex, uint8_t *flags);
int QAVCdrTypeCode_isMemberKey(const QAVCdrTypeCode *typeCode, uint32_t memberIndex, int *isKey);
// 1 for every member of a type that is not sparse; sparse members: key or required.
int QAVCdrTypeCode_isMemberRequired(const QAVCdrTypeCode *typeCode, uint32_t memberIndex, int *isRequired);
// The member's pointer flag octet. Sparse members: that of their first alternative;
// enum members carry none in serialized form: 0.
int QAVCdrTypeCode_isMemberPointer(const QAVCdrTypeCode *typeCode, uint32_t memberIndex, int *isPointer);
QAVCdrTypeCode *QAVCdrTypeCode_getDiscriminatorType(const QAVCdrTypeCode *typeCode);
// The bound of a string, wide string or sequence; the first dimension of an array.
int QAVCdrTypeCode_getLength(const QAVCdrTypeCode *typeCode, uint32_t *length);
int QAVCdrTypeCode_getArrayDimensionCount(const QAVCdrTypeCode *typeCode, uint32_t *count);
int QAVCdrTypeCode_getArrayDimension(const QAVCdrTypeCode *typeCode, uint32_t dimensionIndex,
                                     uint32_t *dimension);
// Element type of a sequence or array, original type of an alias.
QAVCdrTypeCode *QAVCdrTypeCode_getContentType(const QAVCdrTypeCode *typeCode);
int QAVCdrTypeCode_isAliasPointer(const QAVCdrTypeCode *typeCode, int *isPointer);
int QAVCdrTypeCode_getDefaultIndex(const QAVCdrTypeCode *typeCode, int32_t *defaultIndex);
// Base type of a value or sparse type.
QAVCdrTypeCode *QAVCdrTypeCode_getConcreteBaseType(const QAVCdrTypeCode *typeCode);
// Sparse members. Native members without an alternatives array have one
// alternative at most, made of their own id, pointer flag, bits and type.
int QAVCdrTypeCode_getMemberAltCount(const QAVCdrTypeCode *typeCode, uint32_t memberIndex, uint16_t *count);
int QAVCdrTypeCode_getMemberAltId(const QAVCdrTypeCode *typeCode, uint32_t memberIndex,
                                  uint32_t alternativeIndex, uint16_t *id);
int QAVCdrTypeCode_getMemberAltFlag(const QAVCdrTypeCode *typeCode, uint32_t memberIndex,
                                    uint32_t alternativeIndex, int *isPointer);
QAVCdrTypeCode *QAVCdrTypeCode_getMemberAltType(const QAVCdrTypeCode *typeCode, uint32_t memberIndex,
                                                uint32_t alternativeIndex);

// The remaining fields of the serialized form, so that a serialized type code can be
// read back whole. Bits: struct and value members; visibility: value and sparse
// members; type modifier: value and sparse types.
int QAVCdrTypeCode_getMemberBits(const QAVCdrTypeCode *typeCode, uint32_t memberIndex, int16_t *bits);
int QAVCdrTypeCode_getMemberVisibility(const QAVCdrTypeCode *typeCode, uint32_t memberIndex,
                                       int16_t *visibility);
int QAVCdrTypeCode_getTypeModifier(const QAVCdrTypeCode *typeCode, int16_t *typeModifier);
int QAVCdrTypeCode_getMemberAltBits(const QAVCdrTypeCode *typeCode, uint32_t memberIndex,
                                    uint32_t alternativeIndex, int16_t *bits);
