// The standard policies that the presentation layer keeps as plain values: spans as clock
// times, booleans as 32-bit words, counts as they are. None of these can fail.

#include <cstdint>

#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/types/presentation_conversions.h"

namespace {

// Divides a nanosec field into whole seconds and a remainder, and marks the point from which the
// way back must carry a second. It is unsigned like nanosec, so values above 2147483647 divide
// correctly.
constexpr uint32_t DDS_QOS_NANOSECONDS_PER_SECOND = 1000000000u;

// Any nonzero word becomes DDS_BOOLEAN_TRUE, so a word such as 2 or -1 never reaches a QoS record
// as an odd truth value. The way out does not normalize: the stored value is written to the word
// as it is.
DDS_Boolean DDSQosPolicy_booleanOf(int32_t word) {
    return word != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

}  // namespace

// ---- spans ----

DDS_ReturnCode_t DDS_DeadlineQosPolicy_to_presentation_qos_policy(const DDS_DeadlineQosPolicy *self,
                                                                  QAVClockTime *pres) {
    // Goes through the shared conversion because a deadline may be infinite, which plain scaling
    // of nanoseconds would not preserve. OK is the only result; the return code keeps the
    // signature in line with the policies that can refuse a value.
    DDS_Duration_to_clock_time(&self->period, pres);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DeadlineQosPolicy_from_presentation_qos_policy(DDS_DeadlineQosPolicy *self,
                                                                    const QAVClockTime *pres) {
    DDS_Duration_from_clock_time(&self->period, pres);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_LatencyBudgetQosPolicy_to_presentation_qos_policy(const DDS_LatencyBudgetQosPolicy *self,
                                                                       QAVClockTime *pres) {
    DDS_Duration_to_clock_time(&self->duration, pres);
    return DDS_RETCODE_OK;
}

// Inverse of the conversion above: only the duration is written, and an infinite clock time comes
// back as the infinite duration.
DDS_ReturnCode_t DDS_LatencyBudgetQosPolicy_from_presentation_qos_policy(DDS_LatencyBudgetQosPolicy *self,
                                                                         const QAVClockTime *pres) {
    DDS_Duration_from_clock_time(&self->duration, pres);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_LifespanQosPolicy_to_presentation_qos_policy(const DDS_LifespanQosPolicy *self,
                                                                  QAVClockTime *pres) {
    DDS_Duration_to_clock_time(&self->duration, pres);
    return DDS_RETCODE_OK;
}

// Like the deadline and the latency budget, a lifespan may be infinite (samples never expire), so
// it must not take the finite arithmetic used for the separation below.
DDS_ReturnCode_t DDS_LifespanQosPolicy_from_presentation_qos_policy(DDS_LifespanQosPolicy *self,
                                                                    const QAVClockTime *pres) {
    DDS_Duration_from_clock_time(&self->duration, pres);
    return DDS_RETCODE_OK;
}

// The separation is finite (its bounds refuse infinity), so it skips the duration conversion's
// infinity. Whole seconds in nanosec are carried into the seconds: only a part below a second
// scales into a fraction ({0, 3000000000} is 3 s, not a fraction that overflowed).
DDS_ReturnCode_t DDS_TimeBasedFilterQosPolicy_to_presentation_qos_policy(
    const DDS_TimeBasedFilterQosPolicy *self, QAVClockTime *pres) {
    const DDS_Duration_t &separation = self->minimum_separation;
    // The sum is made in 64 bits because the carry can be up to 4 seconds (nanosec is at most
    // 4294967295) and would overflow a 32-bit sec near its maximum. For example {5, 1500000000}
    // gives 5 + 1 = 6 seconds here and leaves 500000000 for the fraction.
    const int64_t seconds = int64_t{separation.sec} + separation.nanosec / DDS_QOS_NANOSECONDS_PER_SECOND;
    // Only the upper end needs a limit: the carry is never negative, so a negative sec can only
    // move towards zero. A sum above INT32_MAX is held there, while the fraction is still taken
    // from the remainder.
    pres->sec = static_cast<int32_t>(seconds > INT32_MAX ? INT32_MAX : seconds);
    // The remainder is always below one second, which keeps the scaled fraction within its 32
    // bits.
    pres->frac = DDS_Time_nanosecondsToFractionI(separation.nanosec % DDS_QOS_NANOSECONDS_PER_SECOND);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_TimeBasedFilterQosPolicy_from_presentation_qos_policy(DDS_TimeBasedFilterQosPolicy *self,
                                                                           const QAVClockTime *pres) {
    DDS_Duration_t separation = {pres->sec, DDS_Time_fractionToNanosecondsI(pres->frac)};
    // The two largest fractions round up to a whole second.
    if (separation.nanosec >= DDS_QOS_NANOSECONDS_PER_SECOND && separation.sec != DDS_DURATION_INFINITE_SEC) {
        // A clock time of 4 s whose fraction rounds to 1000000000 ns becomes {5, 0}, so nanosec
        // stays below a second. The condition leaves out DDS_DURATION_INFINITE_SEC, the largest
        // 32-bit second, because incrementing it would overflow.
        separation.nanosec -= DDS_QOS_NANOSECONDS_PER_SECOND;
        ++separation.sec;
    }
    self->minimum_separation = separation;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_ReaderDataLifecycleQosPolicy_to_presentation_qos_policy(
    const DDS_ReaderDataLifecycleQosPolicy *self, PRESReaderDataLifecycleQosPolicy *pres) {
    // The two delays are independent and each may be infinite, meaning that samples are not purged
    // by time, so both take the conversion that keeps infinity.
    DDS_Duration_to_clock_time(&self->autopurge_nowriter_samples_delay, &pres->autopurgeNoWriterSamplesDelay);
    DDS_Duration_to_clock_time(&self->autopurge_disposed_samples_delay, &pres->autopurgeDisposedSamplesDelay);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_ReaderDataLifecycleQosPolicy_from_presentation_qos_policy(
    DDS_ReaderDataLifecycleQosPolicy *self, const PRESReaderDataLifecycleQosPolicy *pres) {
    DDS_Duration_from_clock_time(&self->autopurge_nowriter_samples_delay,
                                 &pres->autopurgeNoWriterSamplesDelay);
    DDS_Duration_from_clock_time(&self->autopurge_disposed_samples_delay,
                                 &pres->autopurgeDisposedSamplesDelay);
    return DDS_RETCODE_OK;
}

// ---- booleans and counts ----

DDS_ReturnCode_t DDS_WriterDataLifecycleQosPolicy_to_presentation_qos_policy(
    const DDS_WriterDataLifecycleQosPolicy *self, int32_t *pres) {
    *pres = self->autodispose_unregistered_instances;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_WriterDataLifecycleQosPolicy_from_presentation_qos_policy(
    DDS_WriterDataLifecycleQosPolicy *self, const int32_t *pres) {
    // Normalized on the way in: a word of 1 or 7 is stored as DDS_BOOLEAN_TRUE and only 0 as
    // DDS_BOOLEAN_FALSE.
    self->autodispose_unregistered_instances = DDSQosPolicy_booleanOf(*pres);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_EntityFactoryQosPolicy_to_presentation_qos_policy(const DDS_EntityFactoryQosPolicy *self,
                                                                       int32_t *pres) {
    *pres = self->autoenable_created_entities;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_EntityFactoryQosPolicy_from_presentation_qos_policy(DDS_EntityFactoryQosPolicy *self,
                                                                         const int32_t *pres) {
    self->autoenable_created_entities = DDSQosPolicy_booleanOf(*pres);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_OwnershipStrengthQosPolicy_to_presentation_qos_policy(
    const DDS_OwnershipStrengthQosPolicy *self, int32_t *pres) {
    *pres = self->value;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_OwnershipStrengthQosPolicy_from_presentation_qos_policy(
    DDS_OwnershipStrengthQosPolicy *self, const int32_t *pres) {
    // Copied without a range check, so negative and extreme strengths survive a round trip
    // unchanged. Limits on the value have to be enforced elsewhere.
    self->value = *pres;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_TransportPriorityQosPolicy_to_presentation_qos_policy(
    const DDS_TransportPriorityQosPolicy *self, int32_t *pres) {
    *pres = self->value;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_TransportPriorityQosPolicy_from_presentation_qos_policy(
    DDS_TransportPriorityQosPolicy *self, const int32_t *pres) {
    // The priority is a plain number at this level: no mapping or check is applied in either
    // direction.
    self->value = *pres;
    return DDS_RETCODE_OK;
}
