// The flow controller property: its default, copy, bounds and presentation form.
//
// A bucket that gains no tokens or holds none would never release a sample, and a token worth
// no more than the RTPS headers of a message would never carry data; those are the settings the
// check refuses. The presentation layer keeps the same settings with the scheduling policies
// numbered the other way round and every "unlimited" as -1.

#include "dds_c/qos/flow_controller_property.h"
#include "dds_c/dds_status.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"

const DDS_FlowControllerProperty_t DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT_RECORD =
    DDS_FlowControllerProperty_t_INITIALIZER;

namespace {

// Shortest finite period accepted, itself included, so a zero period is refused.
constexpr DDS_Duration_t DDS_FLOW_CONTROLLER_ONE_NANOSECOND = {0, 1};
// 365 * 86400 = 31536000 seconds. The bound is inclusive: one nanosecond more is refused.
constexpr DDS_Duration_t DDS_FLOW_CONTROLLER_ONE_YEAR = {31536000, 0};  // 365 days
// Without an overhead of its own the participant reserves this much of a message for headers.
constexpr DDS_Long DDS_FLOW_CONTROLLER_DEFAULT_MIN_BYTES_PER_TOKEN = 1023;

bool DDSFlowController_isInfinite(const DDS_Duration_t &span) {
    // Either field alone is enough, so a period with ordinary seconds and the infinite nanosecond
    // mark also counts as infinite.
    return span.sec == DDS_DURATION_INFINITE_SEC || span.nanosec == DDS_DURATION_INFINITE_NSEC;
}

bool DDSFlowController_periodWithin(const DDS_Duration_t &period) {
    // Infinity is tested first because it is allowed although it lies beyond the one-year bound.
    return DDSFlowController_isInfinite(period) ||
           (DDS_Duration_compare(&period, &DDS_FLOW_CONTROLLER_ONE_NANOSECOND) >= 0 &&
            DDS_Duration_compare(&period, &DDS_FLOW_CONTROLLER_ONE_YEAR) <= 0);
}

DDS_Boolean DDSFlowController_reportInconsistent(const char *field) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_WARNING,
                 "DDS_FlowControllerProperty_is_consistentI", &DDS_LOG_INCONSISTENT_POLICY_s, field);
    return DDS_BOOLEAN_FALSE;
}

int32_t DDSFlowController_count(DDS_Long count) {
    // Folds every negative count into the single -1 that the presentation layer uses: -5 becomes
    // -1, while 0 and 1024 stay as they are.
    return count < 0 ? -1 : count;
}

// 0 and 1 trade places between the two layers; false for anything else.
bool DDSFlowController_swapSchedulingPolicy(int32_t policy, int32_t *swapped) {
    // Since 1 - policy undoes itself, the same function serves both directions of the conversion.
    // On any other value swapped is left unwritten.
    if (policy != 0 && policy != 1) {
        return false;
    }
    *swapped = 1 - policy;
    return true;
}

}  // namespace

// Copies without checking bounds; an inconsistent property is copied as readily as a good one.
extern "C" DDS_ReturnCode_t DDS_FlowControllerProperty_copy(DDS_FlowControllerProperty_t *self,
                                                            const DDS_FlowControllerProperty_t *from) {
    if (self == nullptr || from == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_ERROR, "DDS_FlowControllerProperty_copy",
                     &DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "out" : "in");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    *self = *from;
    return DDS_RETCODE_OK;
}

// A NULL self is caught by the copy, so the log shows the copy's name and the argument "out".
extern "C" DDS_ReturnCode_t DDS_FlowControllerProperty_get_default(DDS_FlowControllerProperty_t *self) {
    return DDS_FlowControllerProperty_copy(self, DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT);
}

bool DDS_FlowControllerProperty_has_infinite_periodI(const DDS_FlowControllerProperty_t *self) {
    return DDSFlowController_isInfinite(self->token_bucket.period);
}

// Reports only the first field that fails, in the order tested below. Neither
// tokens_leaked_per_period nor the scheduling policy is looked at; an unknown policy is refused
// only on conversion.
DDS_Boolean DDS_FlowControllerProperty_is_consistentI(const DDS_FlowControllerProperty_t *self,
                                                      DDS_Long rtpsOverhead) {
    const DDS_FlowControllerTokenBucketProperty_t &bucket = self->token_bucket;
    if (!DDSFlowController_periodWithin(bucket.period)) {
        return DDSFlowController_reportInconsistent("period");
    }
    // An overhead of 0 is a real value and is used as given; only a negative one selects the
    // default of 1023.
    const DDS_Long minimum =
        rtpsOverhead >= 0 ? rtpsOverhead : DDS_FLOW_CONTROLLER_DEFAULT_MIN_BYTES_PER_TOKEN;
    // The comparison is strict because a token must exceed the overhead: with 1023 reserved, 1023
    // is refused and 1024 leaves one byte. Only -1 escapes the test; another negative such as -5
    // falls below the minimum and is refused.
    if (bucket.bytes_per_token != -1 && bucket.bytes_per_token <= minimum) {
        return DDSFlowController_reportInconsistent("bytes_per_token");
    }
    // Only exactly 0 is refused. Negative values pass here and reach the presentation layer as -1.
    if (bucket.max_tokens == 0) {
        return DDSFlowController_reportInconsistent("max_tokens");
    }
    if (bucket.tokens_added_per_period == 0) {
        return DDSFlowController_reportInconsistent("tokens_added_per_period");
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_ReturnCode_t DDS_FlowControllerProperty_to_presentation_qos(const DDS_FlowControllerProperty_t *self,
                                                                PRESFlowControllerProperty *pres) {
    int32_t schedulingPolicy = 0;
    // The policy is converted before anything is written, so a refused property leaves pres
    // unchanged.
    if (!DDSFlowController_swapSchedulingPolicy(self->scheduling_policy, &schedulingPolicy)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_ERROR,
                     "DDS_FlowControllerProperty_to_presentation_qos", &DDS_LOG_SET_FAILURE_s, "schedPolicy");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const DDS_FlowControllerTokenBucketProperty_t &bucket = self->token_bucket;
    pres->schedulingPolicy = schedulingPolicy;
    // Set from the same test that DDS_FlowControllerProperty_has_infinite_periodI exposes, so the
    // two agree. The period itself is still converted below.
    pres->isPassive = DDSFlowController_isInfinite(bucket.period) ? 1 : 0;
    pres->bytesPerToken = DDSFlowController_count(bucket.bytes_per_token);
    pres->maxTokens = DDSFlowController_count(bucket.max_tokens);
    pres->tokensAddedPerPeriod = DDSFlowController_count(bucket.tokens_added_per_period);
    pres->tokensLeakedPerPeriod = DDSFlowController_count(bucket.tokens_leaked_per_period);
    DDS_Duration_to_clock_time(&bucket.period, &pres->period);
    return DDS_RETCODE_OK;
}

// The counts are taken over unchanged, so a value of -5 sent through both conversions comes back
// as -1. isPassive is not read; the period alone carries whether it is infinite.
DDS_ReturnCode_t DDS_FlowControllerProperty_from_presentation_qos(DDS_FlowControllerProperty_t *self,
                                                                  const PRESFlowControllerProperty *pres) {
    int32_t schedulingPolicy = 0;
    if (!DDSFlowController_swapSchedulingPolicy(pres->schedulingPolicy, &schedulingPolicy)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_ERROR,
                     "DDS_FlowControllerProperty_from_presentation_qos", &DDS_LOG_SET_FAILURE_s,
                     "scheduling_policy");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_FlowControllerTokenBucketProperty_t &bucket = self->token_bucket;
    self->scheduling_policy = schedulingPolicy;
    bucket.bytes_per_token = pres->bytesPerToken;
    bucket.max_tokens = pres->maxTokens;
    bucket.tokens_added_per_period = pres->tokensAddedPerPeriod;
    bucket.tokens_leaked_per_period = pres->tokensLeakedPerPeriod;
    DDS_Duration_from_clock_time(&bucket.period, &pres->period);
    return DDS_RETCODE_OK;
}
