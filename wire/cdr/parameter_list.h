#pragma once
// RTPS parameter lists: {16-bit id, 16-bit length, value padded to 4} ... closed by
// the sentinel {id 1, length 0}, each field in the stream's byte order.
//
// Every value is written and read in a window of the stream that starts at its
// first octet, so values align relative to themselves. A received length is
// checked against the octets left before the walk moves past it.

#include <cstdint>

#include "wire/cdr/stream.h"

constexpr uint16_t QAVCdr_PID_PAD = 0;
constexpr uint16_t QAVCdr_PID_SENTINEL = 1;
constexpr int32_t QAVCdr_PARAMETER_HEADER_SIZE = 4;

// Writes a value, or a whole list's members, into the stream; also the shape of
// value readers. Returns non-zero on success.
typedef int (*QAVCdrStreamParameterValueWriter)(void *context, const void *value, QAVCdrStream *stream,
                                                int flag1, int flag2, int flag3, void *parameter);
typedef int (*QAVCdrStreamParameterValueReader)(void *context, void *value, QAVCdrStream *stream, int flag1,
                                                int flag2, int flag3, void *parameter);

// Sets a sample's defaults before a list is read; 0 fails the read.
typedef int (*QAVCdrStreamSampleInitializer)(void *sample);

// Called once per parameter of a list that is read, with the stream's window
// (buffer, origin and length) set to exactly the length octets of the value.
// Reports failure by setting *ok to 0; its result is not used.
typedef int (*QAVCdrStreamParameterReader)(void *context, int *ok, void *sample, QAVCdrStream *stream,
                                           uint16_t parameterId, uint16_t length, int flag1, int flag2,
                                           void *parameter);

// One parameter whose value writer produces the value; a failed parameter leaves
// the position at the parameter start.
int QAVCdrStream_serializeParameter(QAVCdrStream *stream, const void *value,
                                    QAVCdrStreamParameterValueWriter valueWriter, uint16_t parameterId,
                                    int flag1, int flag2, int flag3, void *context, void *parameter);
// A single primitive value right behind the header (no alignment of its own).
int QAVCdrStream_serializePrimitiveParameter(QAVCdrStream *stream, const void *value,
                                             QAVCdrPrimitiveKind kind, uint16_t parameterId);
// A CDR sequence of the kind; 8-aligned kinds align relative to the value start.
int QAVCdrStream_serializePrimitiveSequenceParameter(QAVCdrStream *stream, const void *elements,
                                                     uint32_t count, uint32_t maximum,
                                                     QAVCdrPrimitiveKind kind, uint16_t parameterId);
// A CDR string (count strlen + 1, the characters and the NUL).
int QAVCdrStream_serializeStringParameter(QAVCdrStream *stream, const char *text, uint32_t maximum,
                                          uint16_t parameterId);
int QAVCdrStream_serializeParameterSentinel(QAVCdrStream *stream);
// The member writer writes the parameters, then the sentinel follows; no sentinel
// when the member writer fails.
int QAVCdrStream_serializeParameterList(QAVCdrStream *stream, const void *sample,
                                        QAVCdrStreamParameterValueWriter memberWriter, int flag1, int flag2,
                                        int flag3, void *context, void *parameter);
// Calls initializer (may be NULL) once, then reader once per parameter up to the
// sentinel. Fails on a truncated header, a length beyond the octets left (before
// the reader is called), a list without sentinel or a reader that clears its ok
// flag; the sample is then partly filled.
int QAVCdrStream_deserializeParameterList(void *sample, QAVCdrStream *stream,
                                          QAVCdrStreamSampleInitializer initializer,
                                          QAVCdrStreamParameterReader reader, int flag1, int flag2,
                                          void *context, void *parameter);
// Octets a parameter header adds at offset n: padding to 4 plus 4.
int32_t QAVCdrStream_getParameterHeaderMaxSizeSerialized(int32_t currentOffset);

// Steps *cursor over a received list without a stream, to just after the
// sentinel's header. limit: octets that may be read from *cursor on. Returns 0,
// with *cursor inside the list, when a header or value would pass the limit.
int MIGParameterList_skip(const char **cursor, int bigEndian, int32_t limit);
// 1 when a parameter of the id (with or without the must-understand bit) comes before the
// sentinel of a received list, within limit octets; 0 otherwise, a list cut short included.
int MIGParameterList_find(const char *list, int bigEndian, int32_t limit, uint16_t parameterId);
