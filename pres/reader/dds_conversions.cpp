// The API's views of a GUID and of a presentation time, shared by both reader queues.
//
// The fraction-to-nanoseconds conversion uses shifts alone so that it gives the same
// nanoseconds on every platform and never needs 64-bit arithmetic: f * 10^9 / 2^32 is
// approximated from above by a sum of binary fractions of f / 2 and then rounded, which is
// within 0.61 ns of the exact value and maps the largest fraction onto the next second.

#include "pres/reader/dds_conversions.h"

#include <cstdint>

#include "pres/reader/reader_state.h"

namespace {

constexpr uint32_t DDS_NANOSECONDS_PER_SECOND = 1000000000u;

uint32_t DDS_Time_nanosecondsOfFraction(uint32_t fraction) {
    const uint32_t half = fraction >> 1;
    const uint32_t scaled = (half + (half >> 4) + (half >> 5) + (half >> 8) + (half >> 10) + (half >> 13) +
                             (half >> 14) + (half >> 16) + (half >> 17) + 4) >>
                            3;
    return (fraction - scaled + 1) >> 2;
}

}  // namespace

void DDS_GUID_to_octetsI(DDS_GUID_t *out, const uint32_t words[4]) {
    for (int word = 0; word < 4; ++word) {
        for (int octet = 0; octet < 4; ++octet) {
            out->value[word * 4 + octet] = static_cast<unsigned char>(words[word] >> (24 - 8 * octet));
        }
    }
}

void DDS_Time_from_queue_timeI(DDS_Time_t *out, const QAVClockTime *time) {
    out->sec = time->sec;
    out->nanosec = DDS_Time_nanosecondsOfFraction(time->frac);
    // An infinite time keeps its seconds: carrying would wrap them into the past.
    if (out->nanosec >= DDS_NANOSECONDS_PER_SECOND && out->sec != QAVClockTime_INFINITE_SEC) {
        out->nanosec -= DDS_NANOSECONDS_PER_SECOND;
        out->sec += 1;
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
