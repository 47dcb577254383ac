#pragma once
// The time conversion the reader queues use for the times they report. The API's own
// conversions (GUID octets, presentation time) are declared in reader_state.h.

#include "platform/osapi/clock.h"
#include "pres/reader/reader_state.h"

// As DDS_Time_from_presentation_timeI, but the seconds are copied whatever their sign: a
// reception or source time before 1970 stays what it was rather than becoming "no time".
void DDS_Time_from_queue_timeI(DDS_Time_t *out, const QAVClockTime *time);
