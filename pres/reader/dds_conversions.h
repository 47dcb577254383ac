#pragma once
// The time conversions the reader queues use for the times they report, and the two 32-bit
// shift-and-add conversions between nanoseconds and 2^-32 s fractions that every layer above
// shares. The API's own conversions (GUID octets, presentation time) are declared in
// reader_state.h.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "pres/reader/reader_state.h"

// About n * 2^32 / 10^9, never above it; for n below 10^9 at most 4 below its integer part
// (1 gives 4, 999999999 gives 0xFFFFFFF9). Modulo 2^32 for larger n.
uint32_t DDS_Time_nanosecondsToFractionI(uint32_t nanoseconds);
// f * 10^9 / 2^32 rounded, within 0.625 ns of the exact value; 0xFFFFFFFE and 0xFFFFFFFF give
// 1000000000, which callers carry into the seconds. Inline with the conversion below: every
// sample a read or take returns has two times converted.
inline uint32_t DDS_Time_fractionToNanosecondsI(uint32_t fraction) {
    const uint32_t half = fraction >> 1;
    const uint32_t scaled = (half + (half >> 4) + (half >> 5) + (half >> 8) + (half >> 10) + (half >> 13) +
                             (half >> 14) + (half >> 16) + (half >> 17) + 4) >>
                            3;
    return (fraction - scaled + 1) >> 2;
}

// As DDS_Time_from_presentation_timeI, but the seconds are copied whatever their sign: a
// reception or source time before 1970 stays what it was rather than becoming "no time".
inline void DDS_Time_from_queue_timeI(DDS_Time_t *out, const QAVClockTime *time) {
    constexpr uint32_t nanosecondsPerSecond = 1000000000u;
    out->sec = time->sec;
    out->nanosec = DDS_Time_fractionToNanosecondsI(time->frac);
    // An infinite time keeps its seconds: carrying would wrap them into the past.
    if (out->nanosec >= nanosecondsPerSecond && out->sec != QAVClockTime_INFINITE_SEC) {
        out->nanosec -= nanosecondsPerSecond;
        out->sec += 1;
    }
}
