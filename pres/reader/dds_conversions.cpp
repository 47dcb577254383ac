// The API's views of a GUID and of a presentation time, shared by both reader queues and by
// the C API's time conversions.
//
// Nanoseconds and 2^-32 s fractions convert into each other by 32-bit shifts and adds alone, so
// that every platform gives the same result and no 64-bit multiplication or division is needed:
// n * 2^32 / 10^9 is approximated from below as 4n plus a sum of binary fractions of n (never
// above the exact product, at most 4 below its integer part for n under 10^9); f * 10^9 / 2^32 is
// approximated from above by a sum of binary fractions of f / 2 and then rounded, which is
// within 0.625 ns of the exact value and maps the largest fractions onto the next second.

#include "pres/reader/dds_conversions.h"

#include <cstdint>

#include "pres/reader/reader_state.h"

uint32_t DDS_Time_nanosecondsToFractionI(uint32_t nanoseconds) {
    const uint32_t n = nanoseconds;
    const uint32_t sum = n + (n >> 3) + (n >> 5) + (n >> 6) + (n >> 7) + (n >> 13) + (n >> 15) + (n >> 16) +
                         (n >> 17) + (n >> 18) + (n >> 19) + (n >> 21) + (n >> 27) + (n >> 30);
    return 4 * n + (sum >> 2);
}

void DDS_GUID_to_octetsI(DDS_GUID_t *out, const uint32_t words[4]) {
    for (int word = 0; word < 4; ++word) {
        for (int octet = 0; octet < 4; ++octet) {
            out->value[word * 4 + octet] = static_cast<unsigned char>(words[word] >> (24 - 8 * octet));
        }
    }
}

void DDS_Time_from_presentation_timeI(DDS_Time_t *out, const QAVClockTime *time) {
    if (time->sec < 0) {
        out->sec = -1;
        out->nanosec = 0;
        return;
    }
    DDS_Time_from_queue_timeI(out, time);
}
