#pragma once
// Helpers shared by the type code sources (typecode*.cpp) and nothing else.

#include <cstdint>

#include "wire/cdr/typecode.h"

// The first four octets as a little-endian number: the test that tells the forms apart.
uint32_t QAVCdrTypeCode_readKindWord(const QAVCdrTypeCode *typeCode);
// The byte order of a serialized type code.
uint8_t QAVCdrTypeCode_getByteOrder(const QAVCdrTypeCode *typeCode);
// A serialized type code's body length, read in its own byte order.
uint16_t QAVCdrTypeCode_readBodyLength(const QAVCdrTypeCode *typeCode);
// A native record's kind: the kind word without its flag bits.
uint32_t QAVCdrTypeCode_getNativeKind(const DDS_TypeCode *typeCode);

// Moves past count octets; fails without moving when they would leave the window.
int QAVCdrTypeCode_skip(QAVCdrStream *stream, int64_t count);
// Aligns to 4 and checks the embedded type code found there: its header inside the
// window, a kind word of the stream's byte order, its body inside the window. Returns
// it with the position behind it, or NULL.
QAVCdrTypeCode *QAVCdrTypeCode_embedded(QAVCdrStream *stream);

// One alternative of a native member, whether it has an alternatives array or not.
struct QAVCdrTypeCodeAlternative {
    uint16_t id;
    uint8_t isPointer;
    int16_t bits;
    const QAVCdrTypeCode *type;
};
// 0 when the member has no such alternative: no array and an index other than 0.
int QAVCdrTypeCode_getNativeAlternative(const DDS_TypeCodeMember *member, uint32_t alternativeIndex,
                                        QAVCdrTypeCodeAlternative *alternative);
