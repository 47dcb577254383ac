// The topic QoS in the presentation participant's topic property, both ways.
//
// One table of steps drives both directions, so the two keep the same order: the first step that
// fails is logged under its member's name and ends the conversion with its code.

#include "dds_c/qos/topic_qos_presentation.h"

#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/types/dds_log.h"

// Copies the three limits unchanged, with no range check, and cannot fail. It still returns a code
// so that the step wrapper below can pass it on like the other policies' conversions.
DDS_ReturnCode_t DDS_ResourceLimitsQosPolicy_to_presentation_qos_policy(
    const DDS_ResourceLimitsQosPolicy *self, PRESResourceLimitsQosPolicy *pres) {
    pres->maxSamples = self->max_samples;
    pres->maxInstances = self->max_instances;
    pres->maxSamplesPerInstance = self->max_samples_per_instance;
    return DDS_RETCODE_OK;
}

// Exact inverse of the function above, so limits survive a round trip unchanged.
DDS_ReturnCode_t DDS_ResourceLimitsQosPolicy_from_presentation_qos_policy(
    DDS_ResourceLimitsQosPolicy *self, const PRESResourceLimitsQosPolicy *pres) {
    self->max_samples = pres->maxSamples;
    self->max_instances = pres->maxInstances;
    self->max_samples_per_instance = pres->maxSamplesPerInstance;
    return DDS_RETCODE_OK;
}

namespace {

using Qos = DDS_TopicQos;
using Property = PRESTopicProperty;

// First of the wrappers that give the policy conversions one signature, so that the table can hold
// them as function pointers. The vendor flag is unnamed wherever a step has no use for it;
// toTopicData is the one that reads it.
DDS_ReturnCode_t toDurability(Qos &q, DDS_Boolean, Property &p) {
    return DDS_DurabilityQosPolicy_to_presentation_qos_policy(&q.durability, &p.durability);
}
// The reverse wrappers take no vendor flag, because on the way back it is read from the property
// itself.
DDS_ReturnCode_t fromDurability(Qos &q, const Property &p) {
    return DDS_DurabilityQosPolicy_from_presentation_qos_policy(&q.durability, &p.durability);
}
// A wrapper hands its conversion's code back untouched; logging is left to the loop that runs the
// table, which knows the member's name.
DDS_ReturnCode_t toDurabilityService(Qos &q, DDS_Boolean, Property &p) {
    return DDS_DurabilityServiceQosPolicy_to_presentation_qos_policy(&q.durability_service,
                                                                     &p.durabilityService);
}
DDS_ReturnCode_t fromDurabilityService(Qos &q, const Property &p) {
    return DDS_DurabilityServiceQosPolicy_from_presentation_qos_policy(&q.durability_service,
                                                                       &p.durabilityService);
}
DDS_ReturnCode_t toDeadline(Qos &q, DDS_Boolean, Property &p) {
    return DDS_DeadlineQosPolicy_to_presentation_qos_policy(&q.deadline, &p.deadline);
}
DDS_ReturnCode_t fromDeadline(Qos &q, const Property &p) {
    return DDS_DeadlineQosPolicy_from_presentation_qos_policy(&q.deadline, &p.deadline);
}
DDS_ReturnCode_t toLatencyBudget(Qos &q, DDS_Boolean, Property &p) {
    return DDS_LatencyBudgetQosPolicy_to_presentation_qos_policy(&q.latency_budget, &p.latencyBudget);
}
DDS_ReturnCode_t fromLatencyBudget(Qos &q, const Property &p) {
    return DDS_LatencyBudgetQosPolicy_from_presentation_qos_policy(&q.latency_budget, &p.latencyBudget);
}
DDS_ReturnCode_t toLiveliness(Qos &q, DDS_Boolean, Property &p) {
    return LivelinessQosPolicy_to_presentation_qos_policy(&q.liveliness, &p.liveliness);
}
DDS_ReturnCode_t fromLiveliness(Qos &q, const Property &p) {
    return LivelinessQosPolicy_from_presentation_qos_policy(&q.liveliness, &p.liveliness);
}
DDS_ReturnCode_t toReliability(Qos &q, DDS_Boolean, Property &p) {
    return DDS_ReliabilityQosPolicy_to_presentation_qos_policy(&q.reliability, &p.reliability);
}
DDS_ReturnCode_t fromReliability(Qos &q, const Property &p) {
    return DDS_ReliabilityQosPolicy_from_presentation_qos_policy(&q.reliability, &p.reliability);
}
DDS_ReturnCode_t toDestinationOrder(Qos &q, DDS_Boolean, Property &p) {
    return DDS_DestinationOrderQosPolicy_to_presentation_qos_policy(&q.destination_order,
                                                                    &p.destinationOrder);
}
DDS_ReturnCode_t fromDestinationOrder(Qos &q, const Property &p) {
    return DDS_DestinationOrderQosPolicy_from_presentation_qos_policy(&q.destination_order,
                                                                      &p.destinationOrder);
}
DDS_ReturnCode_t toHistory(Qos &q, DDS_Boolean, Property &p) {
    return DDS_HistoryQosPolicy_to_presentation_qos_policy(&q.history, &p.history);
}
DDS_ReturnCode_t fromHistory(Qos &q, const Property &p) {
    return DDS_HistoryQosPolicy_from_presentation_qos_policy(&q.history, &p.history);
}
// Calls the conversion defined at the top of this source, so this step succeeds in both
// directions.
DDS_ReturnCode_t toResourceLimits(Qos &q, DDS_Boolean, Property &p) {
    return DDS_ResourceLimitsQosPolicy_to_presentation_qos_policy(&q.resource_limits, &p.resourceLimits);
}
DDS_ReturnCode_t fromResourceLimits(Qos &q, const Property &p) {
    return DDS_ResourceLimitsQosPolicy_from_presentation_qos_policy(&q.resource_limits, &p.resourceLimits);
}
DDS_ReturnCode_t toTransportPriority(Qos &q, DDS_Boolean, Property &p) {
    return DDS_TransportPriorityQosPolicy_to_presentation_qos_policy(&q.transport_priority,
                                                                     &p.transportPriority);
}
DDS_ReturnCode_t fromTransportPriority(Qos &q, const Property &p) {
    return DDS_TransportPriorityQosPolicy_from_presentation_qos_policy(&q.transport_priority,
                                                                       &p.transportPriority);
}
DDS_ReturnCode_t toLifespan(Qos &q, DDS_Boolean, Property &p) {
    return DDS_LifespanQosPolicy_to_presentation_qos_policy(&q.lifespan, &p.lifespan);
}
DDS_ReturnCode_t fromLifespan(Qos &q, const Property &p) {
    return DDS_LifespanQosPolicy_from_presentation_qos_policy(&q.lifespan, &p.lifespan);
}
DDS_ReturnCode_t toOwnership(Qos &q, DDS_Boolean, Property &p) {
    return OwnershipQosPolicy_to_presentation_qos_policy(&q.ownership, &p.ownership);
}
DDS_ReturnCode_t fromOwnership(Qos &q, const Property &p) {
    return OwnershipQosPolicy_from_presentation_qos_policy(&q.ownership, &p.ownership);
}
// Carries two things: the vendor flag and the topic data. The flag comes from the caller's
// argument, not from the record's protocol.vendor_specific_entity, which is ignored going down
// even though the reverse step fills it.
DDS_ReturnCode_t toTopicData(Qos &q, DDS_Boolean vendorSpecific, Property &p) {
    // Reduced to 1 or 0 whatever true value the caller passed. It is written before the data is
    // converted, so it stays set even if the data then fails.
    p.vendorSpecific = vendorSpecific ? 1 : 0;
    // The sequence conversion answers 0 for success, which is mapped onto the return codes that
    // the loop compares with; any other answer becomes DDS_RETCODE_ERROR.
    return DDS_OctetSeq_to_presentation_sequenceI(&q.topic_data.value, &p.topicData) == 0 ? DDS_RETCODE_OK
                                                                                          : DDS_RETCODE_ERROR;
}
// Restores the flag into the record's protocol policy first, so it is in place even when the data
// conversion fails.
DDS_ReturnCode_t fromTopicData(Qos &q, const Property &p) {
    // Any nonzero word reads as TRUE, so a property word of 2 gives DDS_BOOLEAN_TRUE and would be
    // written down again as 1.
    q.protocol.vendor_specific_entity = p.vendorSpecific != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    // The topic data goes through the group data conversion, whose code is returned as it stands,
    // whereas the way down folds failures into DDS_RETCODE_ERROR.
    return DDS_GroupDataQosPolicy_from_presentation_qos_policy(&q.topic_data, &p.topicData);
}

// One member's conversion in both directions. Pairing them in one entry means that a member added
// to the table is handled both ways, provided both pointers are set: the loops call them without a
// null check.
struct DDSTopicQosStep {
    const char *toName;    // logged when the step fails going to the presentation layer
    const char *fromName;  // ... and coming back
    // Takes the record as non-const although it is the source here, matching the public function
    // that passes it in. Any code other than DDS_RETCODE_OK ends the conversion.
    DDS_ReturnCode_t (*to)(Qos &qos, DDS_Boolean vendorSpecific, Property &property);
    DDS_ReturnCode_t (*from)(Qos &qos, const Property &property);
};

// The entries run from top to bottom. topic_data is last, so when it fails the twelve policies
// before it are already converted. Its two names differ: a failure on the way back is logged as
// topic_qos. Moving an entry changes what is already written when a later one fails.
const DDSTopicQosStep DDS_TOPIC_QOS_STEPS[] = {
    {"durability", "durability", toDurability, fromDurability},
    {"durability_service", "durability_service", toDurabilityService, fromDurabilityService},
    {"deadline", "deadline", toDeadline, fromDeadline},
    {"latency_budget", "latency_budget", toLatencyBudget, fromLatencyBudget},
    {"liveliness", "liveliness", toLiveliness, fromLiveliness},
    {"reliability", "reliability", toReliability, fromReliability},
    {"destination_order", "destination_order", toDestinationOrder, fromDestinationOrder},
    {"history", "history", toHistory, fromHistory},
    {"resource_limits", "resource_limits", toResourceLimits, fromResourceLimits},
    {"transport_priority", "transport_priority", toTransportPriority, fromTransportPriority},
    {"lifespan", "lifespan", toLifespan, fromLifespan},
    {"ownership", "ownership", toOwnership, fromOwnership},
    {"topic_data", "topic_qos", toTopicData, fromTopicData},
};

// Takes the address of the message template itself, so callers pass the template by name without
// an ampersand.
#define DDSTopicQos_error(METHOD, TEMPLATE, ARG) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, QAVLog_LEVEL_ERROR, METHOD, &TEMPLATE, ARG)

}  // namespace

// Fills the property step by step and does not undo anything on failure. If history fails, the
// seven steps before it have been written, while resource_limits and the rest, including the
// vendor flag in the last step, keep their old contents. The caller must not use the property
// unless the answer is DDS_RETCODE_OK.
DDS_ReturnCode_t DDS_TopicQos_to_presentation_qos(DDS_TopicQos *qos, DDS_Boolean vendor_specific,
                                                  PRESTopicProperty *property) {
    for (const DDSTopicQosStep &step : DDS_TOPIC_QOS_STEPS) {
        // Both pointers are dereferenced for the step without a check, so qos and property must be
        // valid.
        const DDS_ReturnCode_t result = step.to(*qos, vendor_specific, *property);
        if (result != DDS_RETCODE_OK) {
            DDSTopicQos_error("DDS_TopicQos_to_presentation_qos", DDS_LOG_SET_FAILURE_s, step.toName);
            // The step's own code goes to the caller, so the kind of failure is kept and the log
            // adds the member's name.
            return result;
        }
    }
    return DDS_RETCODE_OK;
}

// Rebuilds the record from the property with the same stop at the first failure, so a failed call
// can leave a mix of new and old policies in qos. Of the protocol policy, just the vendor flag is
// written; anything else in it stays as the caller had it.
DDS_ReturnCode_t DDS_TopicQos_from_presentation_qos(DDS_TopicQos *qos, const PRESTopicProperty *property) {
    for (const DDSTopicQosStep &step : DDS_TOPIC_QOS_STEPS) {
        const DDS_ReturnCode_t result = step.from(*qos, *property);
        if (result != DDS_RETCODE_OK) {
            // Uses the get message and the way-back name, which lets the log tell this direction
            // from the other.
            DDSTopicQos_error("DDS_TopicQos_from_presentation_qos", DDS_LOG_GET_FAILURE_s, step.fromName);
            return result;
        }
    }
    return DDS_RETCODE_OK;
}

// Deals with the topic data alone and runs none of the table's steps. The policy helper gets the
// record's data, the property's sequence and the maximum length, and its int result is passed on
// unmapped, so callers must not assume the DDS_ReturnCode_t type of the two conversions above.
int DDS_TopicQos_setup_presentation_qosI(DDS_TopicQos *qos, PRESTopicProperty *property,
                                         DDS_Long topic_data_max) {
    return DDS_TopicDataQosPolicy_setup_presentation_policyI(&qos->topic_data, &property->topicData,
                                                             topic_data_max);
}
