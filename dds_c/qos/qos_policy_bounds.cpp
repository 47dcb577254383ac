// Defaults and bounds of the standard policies.
//
// The bounds are never corrected here: a check names the first field outside them as a warning
// and answers FALSE, and the entity operation that asked refuses the whole QoS (logging its own
// error), so the field names reach the log only when warnings are on. Every span check has the
// same shape (a lower bound, one year above, infinity accepted or not), so the checks are rows
// of one table.

#include "dds_c/dds_qos_policy.h"
#include "dds_c/dds_status.h"
#include "dds_c/types/dds_log.h"

namespace {

constexpr DDS_Duration_t DDS_QOS_ZERO = {0, 0};
constexpr DDS_Duration_t DDS_QOS_ONE_NANOSECOND = {0, 1};
constexpr DDS_Duration_t DDS_QOS_ONE_YEAR = {31536000, 0};  // 365 days

constexpr DDS_Long DDS_QOS_HISTORY_DEPTH_MAX = 100000000;
constexpr DDS_Long DDS_QOS_OWNERSHIP_STRENGTH_MAX = 1000000;

struct DDSQosSpanBound {
    DDS_Duration_t minimum;
    bool infiniteAccepted;
};

constexpr DDSQosSpanBound DDS_QOS_SPAN_FROM_ZERO_OR_INFINITE = {DDS_QOS_ZERO, true};
constexpr DDSQosSpanBound DDS_QOS_SPAN_FROM_ONE_NANOSECOND_OR_INFINITE = {DDS_QOS_ONE_NANOSECOND, true};
constexpr DDSQosSpanBound DDS_QOS_SPAN_FROM_ZERO_FINITE = {DDS_QOS_ZERO, false};

bool DDSQosPolicy_isInfinite(const DDS_Duration_t *span) {
    return span->sec == DDS_DURATION_INFINITE_SEC || span->nanosec == DDS_DURATION_INFINITE_NSEC;
}

bool DDSQosPolicy_spanWithin(const DDS_Duration_t *span, const DDSQosSpanBound &bound) {
    if (DDSQosPolicy_isInfinite(span)) {
        return bound.infiniteAccepted;
    }
    return DDS_Duration_compare(span, &bound.minimum) >= 0 &&
           DDS_Duration_compare(span, &DDS_QOS_ONE_YEAR) <= 0;
}

DDS_Boolean DDSQosPolicy_reportInconsistent(const char *methodName, const char *field) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_INCONSISTENT_POLICY_s,
                 field);
    return DDS_BOOLEAN_FALSE;
}

// One span field of a policy and its bound; a check walks its rows in order and stops at the
// first span outside.
struct DDSQosSpanRule {
    const DDS_Duration_t *span;
    DDSQosSpanBound bound;
    const char *field;
};

template <size_t N>
DDS_Boolean DDSQosPolicy_checkSpans(const char *methodName, const DDSQosSpanRule (&rules)[N]) {
    for (const DDSQosSpanRule &rule : rules) {
        if (!DDSQosPolicy_spanWithin(rule.span, rule.bound)) {
            return DDSQosPolicy_reportInconsistent(methodName, rule.field);
        }
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDSQosPolicy_checkCount(const char *methodName, DDS_Long value, DDS_Long minimum,
                                    DDS_Long maximum, const char *field) {
    if (value < minimum || value > maximum) {
        return DDSQosPolicy_reportInconsistent(methodName, field);
    }
    return DDS_BOOLEAN_TRUE;
}

}  // namespace

// ---- defaults ----

void DDS_HistoryQosPolicy_get_default(DDS_HistoryQosPolicy *self) {
    *self = DDS_HistoryQosPolicy_INITIALIZER;
}

void DDS_DestinationOrderQosPolicy_get_default(DDS_DestinationOrderQosPolicy *self) {
    *self = DDS_DestinationOrderQosPolicy_INITIALIZER;
}

void DDS_ReliabilityQosPolicy_get_default(DDS_ReliabilityQosPolicy *self) {
    *self = DDS_ReliabilityQosPolicy_INITIALIZER;
}

void DDS_LivelinessQosPolicy_get_default(DDS_LivelinessQosPolicy *self) {
    *self = DDS_LivelinessQosPolicy_INITIALIZER;
}

void DDS_DurabilityServiceQosPolicy_get_default(DDS_DurabilityServiceQosPolicy *self) {
    *self = DDS_DurabilityServiceQosPolicy_INITIALIZER;
}

void DDS_DurabilityQosPolicy_get_default(DDS_DurabilityQosPolicy *self) {
    *self = DDS_DurabilityQosPolicy_INITIALIZER;
}

void DDS_PresentationQosPolicy_get_default(DDS_PresentationQosPolicy *self) {
    *self = DDS_PresentationQosPolicy_INITIALIZER;
}

void DDS_TimeBasedFilterQosPolicy_get_default(DDS_TimeBasedFilterQosPolicy *self) {
    *self = DDS_TimeBasedFilterQosPolicy_INITIALIZER;
}

void DDS_OwnershipQosPolicy_get_default(DDS_OwnershipQosPolicy *self) {
    *self = DDS_OwnershipQosPolicy_INITIALIZER;
}

// ---- bounds ----

DDS_Boolean DDS_HistoryQosPolicy_is_consistentI(const DDS_HistoryQosPolicy *self) {
    return DDSQosPolicy_checkCount("DDS_HistoryQosPolicy_is_consistentI", self->depth, 1,
                                   DDS_QOS_HISTORY_DEPTH_MAX, "depth");
}

DDS_Boolean DDS_ReliabilityQosPolicy_is_consistentI(const DDS_ReliabilityQosPolicy *self) {
    const DDSQosSpanRule rules[] = {
        {&self->max_blocking_time, DDS_QOS_SPAN_FROM_ZERO_OR_INFINITE, "max_blocking_time"}};
    return DDSQosPolicy_checkSpans("DDS_ReliabilityQosPolicy_is_consistentI", rules);
}

DDS_Boolean DDS_LivelinessQosPolicy_is_consistentI(const DDS_LivelinessQosPolicy *self) {
    const DDSQosSpanRule rules[] = {
        {&self->lease_duration, DDS_QOS_SPAN_FROM_ZERO_OR_INFINITE, "lease_duration"}};
    return DDSQosPolicy_checkSpans("DDS_LivelinessQosPolicy_is_consistentI", rules);
}

DDS_Boolean DDS_DeadlineQosPolicy_is_consistentI(const DDS_DeadlineQosPolicy *self) {
    const DDSQosSpanRule rules[] = {{&self->period, DDS_QOS_SPAN_FROM_ONE_NANOSECOND_OR_INFINITE, "period"}};
    return DDSQosPolicy_checkSpans("DDS_DeadlineQosPolicy_is_consistentI", rules);
}

DDS_Boolean DDS_LifespanQosPolicy_is_consistentI(const DDS_LifespanQosPolicy *self) {
    const DDSQosSpanRule rules[] = {
        {&self->duration, DDS_QOS_SPAN_FROM_ONE_NANOSECOND_OR_INFINITE, "duration"}};
    return DDSQosPolicy_checkSpans("DDS_LifespanQosPolicy_is_consistentI", rules);
}

DDS_Boolean DDS_TimeBasedFilterQosPolicy_is_consistentI(const DDS_TimeBasedFilterQosPolicy *self) {
    // Finite only: the presentation form of the separation has no infinity of its own.
    const DDSQosSpanRule rules[] = {
        {&self->minimum_separation, DDS_QOS_SPAN_FROM_ZERO_FINITE, "minimum_separation"}};
    return DDSQosPolicy_checkSpans("DDS_TimeBasedFilterQosPolicy_is_consistentI", rules);
}

DDS_Boolean DDS_OwnershipStrengthQosPolicy_is_consistentI(const DDS_OwnershipStrengthQosPolicy *self) {
    return DDSQosPolicy_checkCount("DDS_OwnershipStrengthQosPolicy_is_consistentI", self->value, 0,
                                   DDS_QOS_OWNERSHIP_STRENGTH_MAX, "value");
}

DDS_Boolean DDS_ReaderDataLifecycleQosPolicy_is_consistentI(const DDS_ReaderDataLifecycleQosPolicy *self) {
    const DDSQosSpanRule rules[] = {
        {&self->autopurge_nowriter_samples_delay, DDS_QOS_SPAN_FROM_ONE_NANOSECOND_OR_INFINITE,
         "autopurge_nowriter_samples_delay"},
        {&self->autopurge_disposed_samples_delay, DDS_QOS_SPAN_FROM_ONE_NANOSECOND_OR_INFINITE,
         "autopurge_disposed_samples_delay"}};
    return DDSQosPolicy_checkSpans("DDS_ReaderDataLifecycleQosPolicy_is_consistentI", rules);
}
