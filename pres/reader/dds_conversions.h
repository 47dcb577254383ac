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
// 1000000000, which callers carry into the seconds.
uint32_t DDS_Time_fractionToNanosecondsI(uint32_t fraction);

// As DDS_Time_from_presentation_timeI, but the seconds are copied whatever their sign: a
// reception or source time before 1970 stays what it was rather than becoming "no time".
void DDS_Time_from_queue_timeI(DDS_Time_t *out, const QAVClockTime *time);
