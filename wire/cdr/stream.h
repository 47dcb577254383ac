#pragma once
// The CDR cursor through which every octet of a sample, key, parameter list or
// type code is written and read.
//
// Invariants: buffer <= currentPosition <= buffer + bufferLength, and no
// operation touches an octet outside that window. Every alignment is measured
// from alignmentOrigin, never from the buffer start or from absolute addresses.
// Values travel in host order when needByteSwap is 0 and reversed when it is 1.
// Operations that can fail return 1 on success and 0 on failure; a failure
// rolls nothing back (octets already written stay written).
//
// Readers take their octets from the network: every count and length they read
// is checked against the caller's maximum and against the octets left in the
// window before it is used.

#include <cstdint>

// Byte order codes of the byteOrder and hostByteOrder fields.
constexpr uint8_t QAVCdr_BIG_ENDIAN = 0;
constexpr uint8_t QAVCdr_LITTLE_ENDIAN = 1;
// The byte order of the host this code was compiled for.
extern const uint8_t QAVCdr_HOST_BYTE_ORDER;

// Encapsulation ids of the 4-octet header that precedes a serialized sample or key.
constexpr uint16_t QAVCdr_ENCAPSULATION_ID_CDR_BE = 0;
constexpr uint16_t QAVCdr_ENCAPSULATION_ID_CDR_LE = 1;
constexpr int32_t QAVCdr_ENCAPSULATION_HEADER_SIZE = 4;

// Size of the digest written by QAVCdrStream_computeMD5 and of a key hash.
constexpr int32_t QAVCdr_MD5_DIGEST_SIZE = 16;
constexpr int32_t QAVCdr_KEY_HASH_SIZE = 16;

// Element kind of the array, sequence and single-value parameter operations.
// Kinds of the same size are encoded identically. Any other number has size 0
// and no alignment.
enum QAVCdrPrimitiveKind : int32_t {
    QAVCdr_CHAR_KIND = 0,                // 1 octet
    QAVCdr_WCHAR_KIND = 1,               // 4 octets, aligned to 4
    QAVCdr_OCTET_KIND = 2,               // 1 octet
    QAVCdr_SHORT_KIND = 3,               // 2 octets, aligned to 2
    QAVCdr_UNSIGNED_SHORT_KIND = 4,      // 2 octets, aligned to 2
    QAVCdr_LONG_KIND = 5,                // 4 octets, aligned to 4
    QAVCdr_UNSIGNED_LONG_KIND = 6,       // 4 octets, aligned to 4
    QAVCdr_LONG_LONG_KIND = 7,           // 8 octets, aligned to 8
    QAVCdr_UNSIGNED_LONG_LONG_KIND = 8,  // 8 octets, aligned to 8
    QAVCdr_FLOAT_KIND = 9,               // 4 octets, aligned to 4
    QAVCdr_DOUBLE_KIND = 10,             // 8 octets, aligned to 8
    QAVCdr_LONG_DOUBLE_KIND = 11,        // 16 octets, aligned to 8
    QAVCdr_BOOLEAN_KIND = 12,            // 1 octet, copied as it is (not normalised)
    QAVCdr_ENUM_KIND = 13                // 4 octets, aligned to 4
};

// Octets of one element of the kind on the wire (and in memory); 0 for unknown kinds.
int32_t QAVCdrPrimitiveKind_getSize(QAVCdrPrimitiveKind kind);
// Alignment of the kind on the wire: 1 for 1-octet and unknown kinds.
int32_t QAVCdrPrimitiveKind_getAlignment(QAVCdrPrimitiveKind kind);

// The stream never owns its buffer. Stack and embedded streams are set up with
// QAVCdrStream_setBuffer and QAVCdrStream_setByteOrder; heap streams come from
// QAVCdrStream_new.
struct QAVCdrStream {
    char *buffer;                // first octet of the window the stream may touch
    char *alignmentOrigin;       // every alignment is measured from here
    char *savedAlignmentOrigin;  // the origin before the last encapsulation header moved it
    int32_t bufferLength;        // octets in the window
    char *currentPosition;       // next octet to read or write
    int needByteSwap;            // 1 when the stream's byte order differs from the host's
    uint8_t byteOrder;           // QAVCdr_LITTLE_ENDIAN or QAVCdr_BIG_ENDIAN
    uint8_t hostByteOrder;       // the host's byte order in the same coding
    int32_t reserved1;           // zero
    int32_t reserved2;           // zero
    uint16_t encapsulationId;    // last written or read
    uint16_t encapsulationOptions;
    int32_t reserved3;  // zero
};

// Called for each element of a structured array or sequence, in both directions;
// returns non-zero on success.
typedef int (*QAVCdrStreamElementFunction)(void *context, void *element, QAVCdrStream *stream, int flag1,
                                           int flag2, void *parameter);

// ---- creation and position ----

// Zero-filled, little-endian, encapsulation id 1, no buffer. NULL (logged) when
// the heap has no room.
QAVCdrStream *QAVCdrStream_new(void);
// A NULL stream is ignored.
void QAVCdrStream_delete(QAVCdrStream *stream);
// Buffer, origin and position become buffer; byte order fields are left alone.
void QAVCdrStream_setBuffer(QAVCdrStream *stream, char *buffer, int32_t length);
// Sets byteOrder, hostByteOrder and needByteSwap consistently for this host.
void QAVCdrStream_setByteOrder(QAVCdrStream *stream, uint8_t byteOrder);
void QAVCdrStream_resetPosition(QAVCdrStream *stream);
void QAVCdrStream_zeroBuffer(QAVCdrStream *stream);
// Position = buffer + offset; fails past the end, before the buffer or before the origin.
int QAVCdrStream_setCurrentPositionOffset(QAVCdrStream *stream, int32_t offset);
// Moves the position without writing; fails past either end of the window.
int QAVCdrStream_incrementCurrentPosition(QAVCdrStream *stream, int32_t count);
// alignment: 1, 2, 4 or 8, measured from the alignment origin. Padding octets are
// skipped, neither written nor cleared: the form for reading.
int QAVCdrStream_align(QAVCdrStream *stream, int32_t alignment);
// The same for writing: the padding octets are set to zero, so that a reused buffer never
// sends what an earlier sample left in them.
int QAVCdrStream_alignClearing(QAVCdrStream *stream, int32_t alignment);

// Position minus buffer start.
int32_t QAVCdrStream_getCurrentPositionOffset(const QAVCdrStream *stream);
// Octets left between the position and the end of the window.
int32_t QAVCdrStream_getRemainder(const QAVCdrStream *stream);
// 1 when size octets (size >= 0) fit between the position and the end of the window.
int QAVCdrStream_checkSize(const QAVCdrStream *stream, int64_t size);

// ---- single values: align to the value's size, check room, copy, advance ----

int QAVCdrStream_serializeChar(QAVCdrStream *stream, char value);
int QAVCdrStream_deserializeChar(QAVCdrStream *stream, char *value);
int QAVCdrStream_serializeOctet(QAVCdrStream *stream, uint8_t value);
int QAVCdrStream_deserializeOctet(QAVCdrStream *stream, uint8_t *value);
int QAVCdrStream_serializeShort(QAVCdrStream *stream, int16_t value);
int QAVCdrStream_deserializeShort(QAVCdrStream *stream, int16_t *value);
int QAVCdrStream_serializeUnsignedShort(QAVCdrStream *stream, uint16_t value);
int QAVCdrStream_deserializeUnsignedShort(QAVCdrStream *stream, uint16_t *value);
int QAVCdrStream_serializeLong(QAVCdrStream *stream, int32_t value);
int QAVCdrStream_deserializeLong(QAVCdrStream *stream, int32_t *value);
int QAVCdrStream_serializeUnsignedLong(QAVCdrStream *stream, uint32_t value);
int QAVCdrStream_deserializeUnsignedLong(QAVCdrStream *stream, uint32_t *value);
// One value of any kind (a one-element array): covers the 8- and 16-octet kinds,
// float, double and enum.
int QAVCdrStream_serializePrimitive(QAVCdrStream *stream, const void *value, QAVCdrPrimitiveKind kind);
int QAVCdrStream_deserializePrimitive(QAVCdrStream *stream, void *value, QAVCdrPrimitiveKind kind);

// Copies 8 octets (reversed under byte swap) and advances by 8.
// Requires: the caller aligned to 8 and checked room for 8 octets (asserted in debug builds).
void QAVCdrStream_serializeLongLong(QAVCdrStream *stream, const void *value);
void QAVCdrStream_deserializeLongLong(QAVCdrStream *stream, void *value);

// ---- arrays and sequences of primitives ----

// count >= 0 elements of the kind, aligned to the kind first (also for count 0).
int QAVCdrStream_serializePrimitiveArray(QAVCdrStream *stream, const void *elements, int32_t count,
                                         QAVCdrPrimitiveKind kind);
int QAVCdrStream_deserializePrimitiveArray(QAVCdrStream *stream, void *destination, int32_t count,
                                           QAVCdrPrimitiveKind kind);
// The same without aligning before the first element.
int QAVCdrStream_serializePrimitiveArrayNative(QAVCdrStream *stream, const void *elements, int32_t count,
                                               QAVCdrPrimitiveKind kind);
int QAVCdrStream_deserializePrimitiveArrayNative(QAVCdrStream *stream, void *destination, int32_t count,
                                                 QAVCdrPrimitiveKind kind);
// A 4-aligned unsigned count, then the elements. The maximum is not checked when writing.
int QAVCdrStream_serializePrimitiveSequence(QAVCdrStream *stream, const void *elements, uint32_t length,
                                            uint32_t maximum, QAVCdrPrimitiveKind kind);
// Stores the count through length (may be NULL) before any check; fails when it
// exceeds maximum or the elements do not fit in what is left.
int QAVCdrStream_deserializePrimitiveSequence(QAVCdrStream *stream, void *destination, uint32_t *length,
                                              uint32_t maximum, QAVCdrPrimitiveKind kind);

// ---- elements that are not primitives ----

// Calls function for element i at firstElement + i * stride, i = 0 .. count - 1;
// stops and fails at the first call that returns 0.
int QAVCdrStream_forEachArrayElement(QAVCdrStream *stream, void *firstElement, int32_t count, int32_t stride,
                                     QAVCdrStreamElementFunction function, int flag1, int flag2,
                                     void *context, void *parameter);
// A 4-aligned count (stored through length, may be NULL), bounded by maximum and
// by the octets left, then the elements through function.
int QAVCdrStream_deserializeNonPrimitiveSequence(QAVCdrStream *stream, void *firstElement, uint32_t *length,
                                                 uint32_t maximum, int32_t stride,
                                                 QAVCdrStreamElementFunction function, int flag1, int flag2,
                                                 void *context, void *parameter);

// ---- strings ----

// maximum counts the terminating NUL. NULL text is written as length 0.
int QAVCdrStream_serializeString(QAVCdrStream *stream, const char *text, uint32_t maximum);
// destination holds maximum octets. Length 0 reads as the empty string. A string
// whose last octet is not NUL is refused and the destination left untouched.
int QAVCdrStream_deserializeString(QAVCdrStream *stream, char *destination, uint32_t maximum);
// A 4-aligned count bounded by maximumCount, then that many 4-octet values
// (wide characters) into destination.
int QAVCdrStream_deserializeLongArray(QAVCdrStream *stream, void *destination, uint32_t maximumCount);

// ---- encapsulation and digests ----

// Writes the 4-octet header (id and options, most significant octet first),
// switches the stream to the id's byte order and makes the octet after the header
// the alignment origin. The origin before the header goes to *previousOrigin (may
// be NULL) and to savedAlignmentOrigin; the caller restores it when done.
int QAVCdrStream_serializeEncapsulationHeader(QAVCdrStream *stream, uint16_t encapsulationId,
                                              char **previousOrigin);
// Reads the header; accepts ids 0 and 1 only.
int QAVCdrStream_deserializeEncapsulationHeader(QAVCdrStream *stream, char **previousOrigin);

// MD5 of the octets from the buffer start (not the origin) to the position.
void QAVCdrStream_computeMD5(const QAVCdrStream *stream, unsigned char digest[16]);

// The instance key hash of a key already serialized (big-endian, without
// encapsulation) from the buffer start to the position: the octets zero-padded to
// 16 when keyMaxSize <= 16, else their MD5. Fails when keyMaxSize <= 16 but more
// than 16 octets were serialized.
int QAVCdrStream_computeKeyHash(const QAVCdrStream *stream, int32_t keyMaxSize, unsigned char keyHash[16]);
