#pragma once
// The conversions at the boundary between the C API and the presentation layer (C++ only,
// inside the API's sources): return codes, durations and times, status masks, QoS policy ids
// and the incompatible-QoS counts. All are pure functions of their arguments; only the count
// conversion writes (its own sequence).
//
// Nanoseconds become 2^-32 s fractions and back, each rounded to the nearest unit, by the two
// helpers of pres/reader/dds_conversions.h, which the reader queues use as well, so every layer
// turns the same clock time into the same nanoseconds and a duration survives the wire.
// DDS_Time_from_presentation_timeI lives there too (declared in pres/reader/reader_state.h).

#include <cstdint>

#include "dds_c/dds_status.h"
#include "platform/osapi/clock.h"
#include "pres/reader/dds_conversions.h"

struct PRESQosPolicyCount;

// The presentation layer's 0x020D1000 family onto the API's codes; anything unknown is ERROR.
DDS_ReturnCode_t DDS_ReturnCode_from_presentation_return_codeI(int32_t presentationCode);

// An infinite duration (either field 0x7fffffff) becomes {0x7fffffff, 0xffffffff}; otherwise
// whole seconds in nanosec are carried into the seconds, which saturate at 0x7fffffff.
void DDS_Duration_to_clock_time(const DDS_Duration_t *duration, QAVClockTime *clockTime);
// NULL or seconds 0x7fffffff give the infinite {0x7fffffff, 0x7fffffff}; a fraction that
// rounds to a whole second is carried unless the seconds are already 0x7fffffff.
void DDS_Duration_from_clock_time(DDS_Duration_t *duration, const QAVClockTime *clockTime);
// Negative seconds give the invalid clock time {-1, 0}; nanosec is converted as it stands
// (a nanosec of 10^9 or more is not normalized).
void DDS_Time_to_presentation_timeI(const DDS_Time_t *time, QAVClockTime *clockTime);

// The eighteen status bits that both layers know, moved one to one; every other bit dropped.
DDS_StatusMask DDS_StatusMask_to_presentation_maskI(DDS_StatusMask mask);
DDS_StatusMask DDS_StatusMask_from_presentation_maskI(uint32_t presentationMask);

// The presentation layer's policy numbering onto the API's; -1 (logged) for an id it does not
// have.
DDS_QosPolicyId_t DDS_QosPolicyId_from_presentation_idI(int32_t presentationId);

// Fills seq with the pairs whose count is positive, ids converted, in their order; grows seq
// when its maximum is below pairCount. DDS_RETCODE_OK, DDS_RETCODE_OUT_OF_RESOURCES when it
// cannot hold pairCount entries, DDS_RETCODE_ERROR when the final length cannot be set.
DDS_ReturnCode_t DDS_QosPolicyCountSeq_from_presentation_sequence(DDS_QosPolicyCountSeq *seq,
                                                                  const PRESQosPolicyCount *pairs,
                                                                  int32_t pairCount);
