/*
 * Supplies the saturating distance between two sequence numbers and their printer, both working on
 * the high and low halves.
 */
#include "platform/reda/sequence_number.h"

#include <cstddef>

#include "platform/log/log.h"
#include "platform/reda/string.h"

uint32_t REDASequenceNumber_distance(const REDASequenceNumber *a, const REDASequenceNumber *b) {
    const int64_t left = REDASequenceNumber_toInt64(a);
    const int64_t right = REDASequenceNumber_toInt64(b);
    // Unsigned subtraction of the larger minus the smaller is exact over the whole range.
    const uint64_t difference =
        left >= right ? (uint64_t)left - (uint64_t)right : (uint64_t)right - (uint64_t)left;
    // {1, 0} and {0, 0} are 2^32 apart, so the answer is 0x7fffffff, which still fits a signed
    // 32-bit integer.
    return difference > 0x7fffffffu ? 0x7fffffffu : (uint32_t)difference;
}

void REDASequenceNumber_print(const void *sn, const char *label, int indent) {
    const REDASequenceNumber *value = (const REDASequenceNumber *)sn;
    REDAString_printIndent(indent);
    if (label != NULL) {
        QAVLog_print("%s: ", label);
    }
    // The width of ten includes the prefix: {1, 2} prints as (0X00000001,00000002).
    QAVLog_print("(%#010X,%08X)\n", (unsigned int)value->high, value->low);
}
