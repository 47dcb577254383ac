// The resource limits policy: the sizes a history may grow to and starts from.
//
// The checks are rows of one table in the order they are reported, so that the first broken
// rule is the one named. A history that keeps more samples per instance than the limits let it
// hold could never be honoured, which is why the limits are also checked against its depth.

#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/types/dds_log.h"

namespace {

constexpr DDS_Long DDS_RESOURCE_LIMITS_SAMPLES_MAX = 100000000;
constexpr DDS_Long DDS_RESOURCE_LIMITS_INSTANCES_MAX = 1000000;

bool DDSResourceLimits_within(DDS_Long value, DDS_Long maximum, bool unlimitedAccepted) {
    if (value == DDS_LENGTH_UNLIMITED) {
        return unlimitedAccepted;
    }
    return value >= 1 && value <= maximum;
}

// A maximum that is either unlimited or at least the value it must hold.
bool DDSResourceLimits_holds(DDS_Long maximum, DDS_Long value) {
    return maximum == DDS_LENGTH_UNLIMITED || maximum >= value;
}

struct DDSResourceLimitsRule {
    bool holds;
    const char *field;
    const char *secondField;  // NULL for a single-field rule
};

}  // namespace

extern "C" void DDS_ResourceLimitsQosPolicy_get_default(DDS_ResourceLimitsQosPolicy *self) {
    *self = DDS_ResourceLimitsQosPolicy_INITIALIZER;
}

extern "C" DDS_Boolean DDS_ResourceLimitsQosPolicy_is_consistentI(const DDS_ResourceLimitsQosPolicy *self) {
    const DDSResourceLimitsRule rules[] = {
        {DDSResourceLimits_within(self->max_samples, DDS_RESOURCE_LIMITS_SAMPLES_MAX, true), "max_samples",
         nullptr},
        {DDSResourceLimits_within(self->max_instances, DDS_RESOURCE_LIMITS_INSTANCES_MAX, true),
         "max_instances", nullptr},
        {DDSResourceLimits_within(self->max_samples_per_instance, DDS_RESOURCE_LIMITS_SAMPLES_MAX, true),
         "max_samples_per_instance", nullptr},
        {self->max_samples_per_instance == DDS_LENGTH_UNLIMITED ||
             DDSResourceLimits_holds(self->max_samples, self->max_samples_per_instance),
         "max_samples", "max_samples_per_instance"},
        {DDSResourceLimits_within(self->initial_samples, DDS_RESOURCE_LIMITS_SAMPLES_MAX, false),
         "initial_samples", nullptr},
        {DDSResourceLimits_holds(self->max_samples, self->initial_samples), "max_samples", "initial_samples"},
        {DDSResourceLimits_within(self->initial_instances, DDS_RESOURCE_LIMITS_INSTANCES_MAX, false),
         "initial_instances", nullptr},
        {DDSResourceLimits_holds(self->max_instances, self->initial_instances), "max_instances",
         "initial_instances"},
        {DDSResourceLimits_within(self->instance_hash_buckets, DDS_RESOURCE_LIMITS_INSTANCES_MAX, true),
         "instance_hash_buckets", nullptr},
    };
    for (const DDSResourceLimitsRule &rule : rules) {
        if (rule.holds) {
            continue;
        }
        if (rule.secondField == nullptr) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING,
                         "DDS_ResourceLimitsQosPolicy_is_consistentI", &DDS_LOG_INCONSISTENT_POLICY_s,
                         rule.field);
        } else {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING,
                         "DDS_ResourceLimitsQosPolicy_is_consistentI", &DDS_LOG_INCONSISTENT_POLICIES_ss,
                         rule.field, rule.secondField);
        }
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

extern "C" DDS_Boolean DDS_ResourceLimitsQosPolicy_is_consistent_w_historyI(
    const DDS_ResourceLimitsQosPolicy *self, const DDS_HistoryQosPolicy *history) {
    const bool perInstanceUnlimited = self->max_samples_per_instance == DDS_LENGTH_UNLIMITED;
    const DDS_Long limit = perInstanceUnlimited ? self->max_samples : self->max_samples_per_instance;
    const bool unlimited = perInstanceUnlimited && limit == DDS_LENGTH_UNLIMITED;
    if (unlimited || (history->depth >= 0 && limit >= history->depth)) {
        return DDS_BOOLEAN_TRUE;
    }
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING,
                 "DDS_ResourceLimitsQosPolicy_is_consistent_w_historyI", &DDS_LOG_INCONSISTENT_POLICIES_ss,
                 "history.depth",
                 perInstanceUnlimited ? "resource_limits.max_samples (max_samples_per_instance is unlimited)"
                                      : "resource_limits.max_samples_per_instance");
    return DDS_BOOLEAN_FALSE;
}

DDS_ReturnCode_t DDS_ResourceLimitsQosPolicy_to_presentation_qos_policy(
    const DDS_ResourceLimitsQosPolicy *self, PRESPsResourceLimitsQosPolicy *pres) {
    // word1 and word2 belong to the presentation layer and are left as they are.
    pres->initialSamples = self->initial_samples;
    pres->maxSamples = self->max_samples;
    pres->initialInstances = self->initial_instances;
    pres->maxInstances = self->max_instances;
    pres->maxSamplesPerInstance = self->max_samples_per_instance;
    pres->instanceHashBuckets = self->instance_hash_buckets;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_ResourceLimitsQosPolicy_from_presentation_qos_policy(
    DDS_ResourceLimitsQosPolicy *self, const PRESPsResourceLimitsQosPolicy *pres) {
    self->initial_samples = pres->initialSamples;
    self->max_samples = pres->maxSamples;
    self->initial_instances = pres->initialInstances;
    self->max_instances = pres->maxInstances;
    self->max_samples_per_instance = pres->maxSamplesPerInstance;
    self->instance_hash_buckets = pres->instanceHashBuckets;
    return DDS_RETCODE_OK;
}
