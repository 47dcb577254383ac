// The topic QoS record: its values, copy, finalization and consistency.
//
// A copy assigns every value policy before it copies the topic data, so a copy that fails on the
// data still leaves the values copied; it reports the failure rather than OK, and the caller
// must not take the record for a whole copy.
//
// The consistency rules are one table in the order they are checked; the first rule broken is
// the one reported.

#include "dds_c/dds_topic_qos.h"
#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/types/dds_log.h"

namespace {

// Fixes the topic submodule mask, so that the callers in this source name just the level, the
// method and the message.
#define DDSTopicQos_log(LEVEL, METHOD, ...) DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, LEVEL, METHOD, __VA_ARGS__)

// Constant record behind both ways of getting initial values: initialization copies it whole, and
// the defaults take from it the policies they do not fill through a policy function.
const DDS_TopicQos DDS_TOPIC_QOS_INITIAL = DDS_TopicQos_INITIALIZER;

// Copies the policies by plain assignment. topic_data is left out because it owns a buffer and
// needs its own copy function. A policy added to the record must be added here too, or
// DDS_TopicQos_copy would answer OK while the target kept its old value.
void DDSTopicQos_assignValues(DDS_TopicQos *self, const DDS_TopicQos &from) {
    self->durability = from.durability;
    self->durability_service = from.durability_service;
    self->deadline = from.deadline;
    self->latency_budget = from.latency_budget;
    self->liveliness = from.liveliness;
    self->reliability = from.reliability;
    self->destination_order = from.destination_order;
    self->history = from.history;
    self->resource_limits = from.resource_limits;
    self->transport_priority = from.transport_priority;
    self->lifespan = from.lifespan;
    self->ownership = from.ownership;
    self->protocol = from.protocol;
}

// ---- consistency ----

using Limits = DDS_DomainParticipantResourceLimitsQosPolicy;

bool DDSTopicQos_topicDataFits(const DDS_TopicQos &qos, const Limits &limits) {
    // The limit is inclusive: with a maximum of 256, a length of 256 passes and 257 breaks the
    // rule.
    return qos.topic_data.value.length <= limits.topic_data_max_length;
}
// The limits parameter is unused and unnamed; it is there so that the signature matches the
// function pointer in the rule table. The checks below do the same.
bool DDSTopicQos_deadlineHolds(const DDS_TopicQos &qos, const Limits &) {
    return DDS_DeadlineQosPolicy_is_consistentI(&qos.deadline) != 0;
}
bool DDSTopicQos_livelinessHolds(const DDS_TopicQos &qos, const Limits &) {
    return DDS_LivelinessQosPolicy_is_consistentI(&qos.liveliness) != 0;
}
bool DDSTopicQos_reliabilityHolds(const DDS_TopicQos &qos, const Limits &) {
    return DDS_ReliabilityQosPolicy_is_consistentI(&qos.reliability) != 0;
}
bool DDSTopicQos_historyHolds(const DDS_TopicQos &qos, const Limits &) {
    return DDS_HistoryQosPolicy_is_consistentI(&qos.history) != 0;
}
// Judges two policies against each other, unlike its neighbours, which look at one policy alone.
// Its table entry carries no names, so the warning comes from the called check.
bool DDSTopicQos_limitsHoldHistory(const DDS_TopicQos &qos, const Limits &) {
    return DDS_ResourceLimitsQosPolicy_is_consistent_w_historyI(&qos.resource_limits, &qos.history) != 0;
}
bool DDSTopicQos_limitsHold(const DDS_TopicQos &qos, const Limits &) {
    return DDS_ResourceLimitsQosPolicy_is_consistentI(&qos.resource_limits) != 0;
}
bool DDSTopicQos_lifespanHolds(const DDS_TopicQos &qos, const Limits &) {
    return DDS_LifespanQosPolicy_is_consistentI(&qos.lifespan) != 0;
}

// One rule: what must hold, and the warning when it does not. No first name: the check has
// logged its own warning. A second name: the two-name warning.
struct DDSTopicQosRule {
    // Answers true when the record keeps the rule; false ends the consistency check.
    bool (*holds)(const DDS_TopicQos &qos, const Limits &limits);
    const char *first;
    const char *second;
};

// The order decides which fault is reported. History is checked alone before it is compared with
// the resource limits, so the joint check sees a history that has already passed. A record that
// breaks both the joint rule and the resource limits' own rule is reported for the joint one.
// Policies without an entry, such as latency_budget or ownership, are not checked here.
const DDSTopicQosRule DDS_TOPIC_QOS_RULES[] = {
    {DDSTopicQos_topicDataFits, "topic_data.value.length",
     "DDS_DomainParticipantQos.resource_limits.topic_data_max_length"},
    {DDSTopicQos_deadlineHolds, "deadline", nullptr},
    {DDSTopicQos_livelinessHolds, "liveliness", nullptr},
    {DDSTopicQos_reliabilityHolds, "reliability", nullptr},
    {DDSTopicQos_historyHolds, "history", nullptr},
    {DDSTopicQos_limitsHoldHistory, nullptr, nullptr},
    {DDSTopicQos_limitsHold, "resource_limits", nullptr},
    {DDSTopicQos_lifespanHolds, "lifespan", nullptr},
};

void DDSTopicQos_reportRule(const DDSTopicQosRule &rule, const char *methodName) {
    // Logging here as well would give two warnings for one broken rule.
    if (rule.first == nullptr) {
        return;
    }
    if (rule.second == nullptr) {
        DDSTopicQos_log(QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_INCONSISTENT_POLICY_s, rule.first);
    } else {
        // Used when the value is measured against a setting of another record, so that the reader
        // of the log learns both sides: the topic data length and the participant's limit.
        DDSTopicQos_log(QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_INCONSISTENT_POLICIES_ss, rule.first,
                        rule.second);
    }
}

}  // namespace

// Overwrites the whole record without looking at its old contents, which makes it fit for raw
// memory. On a record that already owns topic data the buffer pointer would be lost;
// DDS_TopicQos_get_defaultI is the call for that case.
extern "C" DDS_ReturnCode_t DDS_TopicQos_initialize(DDS_TopicQos *self) {
    if (self == nullptr) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, "DDS_TopicQos_initialize", &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    *self = DDS_TOPIC_QOS_INITIAL;
    return DDS_RETCODE_OK;
}

// Resets a record that is already initialized. The topic data goes first, as the one step whose
// failure is checked; if it fails, the value policies still hold what they held before. This is
// the reverse of the order in DDS_TopicQos_copy.
extern "C" DDS_ReturnCode_t DDS_TopicQos_get_defaultI(DDS_TopicQos *self) {
    // The data keeps its buffer: a default written over a record in use must not leak it.
    if (DDS_TopicDataQosPolicy_get_default(&self->topic_data) != 0) {
        return DDS_RETCODE_ERROR;
    }
    DDS_DurabilityQosPolicy_get_default(&self->durability);
    DDS_DurabilityServiceQosPolicy_get_default(&self->durability_service);
    // Policies set from the constant record here and below are plain values, so assigning them
    // cannot leak anything.
    self->deadline = DDS_TOPIC_QOS_INITIAL.deadline;
    self->latency_budget = DDS_TOPIC_QOS_INITIAL.latency_budget;
    DDS_LivelinessQosPolicy_get_default(&self->liveliness);
    DDS_ReliabilityQosPolicy_get_default(&self->reliability);
    DDS_DestinationOrderQosPolicy_get_default(&self->destination_order);
    DDS_HistoryQosPolicy_get_default(&self->history);
    DDS_ResourceLimitsQosPolicy_get_default(&self->resource_limits);
    self->transport_priority = DDS_TOPIC_QOS_INITIAL.transport_priority;
    self->lifespan = DDS_TOPIC_QOS_INITIAL.lifespan;
    DDS_OwnershipQosPolicy_get_default(&self->ownership);
    self->protocol = DDS_TOPIC_QOS_INITIAL.protocol;
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_TopicQos_copy(DDS_TopicQos *self, const DDS_TopicQos *from) {
    const char *const METHOD_NAME = "DDS_TopicQos_copy";
    if (self == nullptr || from == nullptr) {
        // When both pointers are null, the target is the one named in the log.
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                        self == nullptr ? "out" : "in");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Copying a record onto itself is already done; going on would hand the topic data copy the
    // same buffer as source and target.
    if (self == from) {
        return DDS_RETCODE_OK;
    }
    DDSTopicQos_assignValues(self, *from);
    // This copy signals failure with a null pointer, not with a return code.
    if (DDS_TopicDataQosPolicy_copy(&self->topic_data, &from->topic_data) == nullptr) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s, "topic_data");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_TopicQos_finalize(DDS_TopicQos *self) {
    if (self == nullptr) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, "DDS_TopicQos_finalize", &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Topic data is the one member finalized here; the other policies are left as they are.
    // Whatever code the data's finalization fails with, the caller sees DDS_RETCODE_ERROR.
    return DDS_TopicDataQosPolicy_finalize(&self->topic_data) == DDS_RETCODE_OK ? DDS_RETCODE_OK
                                                                                : DDS_RETCODE_ERROR;
}

extern "C" DDS_Boolean DDS_TopicQos_is_consistentI(const DDS_TopicQos *qos,
                                                   const Limits *participant_limits) {
    const char *const METHOD_NAME = "DDS_TopicQos_is_consistentI";
    // A missing argument counts as inconsistent, but is logged as an error rather than as the
    // warning a broken rule gives.
    if (qos == nullptr || participant_limits == nullptr) {
        DDSTopicQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                        qos == nullptr ? "self" : "participant");
        return DDS_BOOLEAN_FALSE;
    }
    // Stops at the first broken rule, so a record with both a bad deadline and a bad lifespan
    // gives one warning, for the deadline; the lifespan shows up once the deadline is corrected.
    for (const DDSTopicQosRule &rule : DDS_TOPIC_QOS_RULES) {
        if (!rule.holds(*qos, *participant_limits)) {
            DDSTopicQos_reportRule(rule, METHOD_NAME);
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}
