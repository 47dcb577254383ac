#pragma once
// The time conversions the reader queues use for the times they report, and the two
// conversions between nanoseconds and 2^-32 s fractions that every layer above shares. The
// API's own conversions (GUID octets, presentation time) are declared in reader_state.h.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "pres/reader/reader_state.h"

// n * 2^32 / 10^9 rounded to the nearest unit (1 gives 4, 300000000 gives 1288490189,
// 500000000 gives 0x80000000, 999999999 gives 0xFFFFFFFC); whole seconds in a larger n wrap away.
uint32_t DDS_Time_nanosecondsToFractionI(uint32_t nanoseconds);
// f * 10^9 / 2^32 rounded to the nearest nanosecond, so that every nanosecond value comes back
// from its fraction unchanged; fractions from 0xFFFFFFFE up give 1000000000, which callers carry
// into the seconds. Inline with the conversion below: every sample a read or take returns has
// two times converted.
inline uint32_t DDS_Time_fractionToNanosecondsI(uint32_t fraction) {
    constexpr uint64_t nanosecondsPerSecond = 1000000000u;
    return static_cast<uint32_t>((fraction * nanosecondsPerSecond + (uint64_t{1} << 31)) >> 32);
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
