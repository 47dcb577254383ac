#pragma once
// The 64-bit sequence number of the RTPS protocol and of every history:
// value = high * 2^32 + low. Arithmetic wraps around at the ends of the 64-bit range.

#include <cstdint>

struct REDASequenceNumber {
    int32_t high;
    uint32_t low;
};

constexpr REDASequenceNumber REDA_SEQUENCE_NUMBER_ZERO = {0, 0};
constexpr REDASequenceNumber REDA_SEQUENCE_NUMBER_MAX = {0x7FFFFFFF, 0xFFFFFFFF};
// The value that stands for "none" or "not known" in histories and the reliability engine.
constexpr REDASequenceNumber REDA_SEQUENCE_NUMBER_UNKNOWN = {-1, 0xFFFFFFFF};

inline int64_t REDASequenceNumber_toInt64(const REDASequenceNumber *sn) {
    return (int64_t)(((uint64_t)(uint32_t)sn->high << 32) | sn->low);
}

inline void REDASequenceNumber_fromInt64(REDASequenceNumber *sn, int64_t value) {
    sn->high = (int32_t)(uint32_t)((uint64_t)value >> 32);
    sn->low = (uint32_t)value;
}

// -1, 0 or 1: high words as signed numbers, then low words as unsigned.
inline int REDASequenceNumber_compare(const REDASequenceNumber *left, const REDASequenceNumber *right) {
    if (left->high != right->high) {
        return left->high < right->high ? -1 : 1;
    }
    if (left->low != right->low) {
        return left->low < right->low ? -1 : 1;
    }
    return 0;
}

inline void REDASequenceNumber_plusplus(REDASequenceNumber *sn) {
    if (++sn->low == 0) {
        sn->high = (int32_t)((uint32_t)sn->high + 1);
    }
}

inline void REDASequenceNumber_minusminus(REDASequenceNumber *sn) {
    if (sn->low-- == 0) {
        sn->high = (int32_t)((uint32_t)sn->high - 1);
    }
}

// answer = left + right; answer may be one of the operands.
inline void REDASequenceNumber_add(REDASequenceNumber *answer, const REDASequenceNumber *left,
                                   const REDASequenceNumber *right) {
    REDASequenceNumber_fromInt64(answer, (int64_t)((uint64_t)REDASequenceNumber_toInt64(left) +
                                                   (uint64_t)REDASequenceNumber_toInt64(right)));
}

// answer = left - right; answer may be one of the operands.
inline void REDASequenceNumber_subtract(REDASequenceNumber *answer, const REDASequenceNumber *left,
                                        const REDASequenceNumber *right) {
    REDASequenceNumber_fromInt64(answer, (int64_t)((uint64_t)REDASequenceNumber_toInt64(left) -
                                                   (uint64_t)REDASequenceNumber_toInt64(right)));
}

// |a - b|, saturated at 0x7fffffff.
uint32_t REDASequenceNumber_distance(const REDASequenceNumber *a, const REDASequenceNumber *b);

// Printer with the REDAOrderedDataTypePrintFunction signature: indent, "label: ", then
// "(%#010X,%08X)\n" of high and low.
void REDASequenceNumber_print(const void *sn, const char *label, int indent);
