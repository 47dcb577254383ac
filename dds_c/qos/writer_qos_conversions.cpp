// The data writer QoS into the writer property the publish-subscribe service creates a writer
// from, and back.
//
// The policies travel in a fixed order through tables of steps; the first step that fails is
// named ("ERROR: Failed to set %s" on the way in, "ERROR: Failed to get %s" on the way out) and
// its code returned, so what was written before it stays written and nothing after it is.

#include <cstring>

#include "dds_c/dds_channel_settings.h"
#include "dds_c/dds_locator.h"
#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/qos/discovery_config_qos_presentation.h"
#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/qos/reader_qos_presentation.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/qos/writer_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "dds_c/types/property_presentation.h"
#include "platform/osapi/heap.h"
#include "pres/reader/reader_state.h"

namespace {

// Carries a data writer's QoS field by field into the presentation property and back. In both
// directions a table of uniform steps runs first, then helpers handle the parts that need more
// than the two records: the participant's transports, ports and worker on the way in, the caller's
// own policies on the way out. The transport selection is converted before locators and channels
// because both read the alias list from the property. Transport lists and channels are not rebuilt
// from the property on the way back; the caller passes them. Heap parts of a converted property
// are given back by the release function.
const char *const DDS_WRITER_QOS_TO_METHOD = "DDS_DataWriterQos_to_presentation_qosI";
const char *const DDS_WRITER_QOS_FROM_METHOD = "DDS_DataWriterQos_from_presentation_qos";
// A writer announces at most this many unicast locators.
constexpr int32_t DDS_WRITER_UNICAST_LOCATORS_MAX = 4;
// The upper end of the range accepted by DDSWriterQos_instanceReplacementKnown; a new kind with a
// higher value is ignored in both directions until this is raised.
constexpr DDS_Long DDS_INSTANCE_REPLACEMENT_KIND_MAX = DDS_ALIVE_OR_DISPOSED_INSTANCE_REPLACEMENT;

// Normalizes as it widens: any non-zero value becomes 1, so the presentation side holds just 0 or
// 1.
int32_t DDSWriterQos_widen(DDS_Boolean value) {
    return value ? 1 : 0;
}

// The inverse of DDSWriterQos_widen; any non-zero integer counts as true, not just 1.
DDS_Boolean DDSWriterQos_narrow(int32_t value) {
    return value != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Returns the converted time by value so that it can be assigned straight to a field of the batch
// property.
QAVClockTime DDSWriterQos_clockTime(const DDS_Duration_t &duration) {
    QAVClockTime time;
    DDS_Duration_to_clock_time(&duration, &time);
    return time;
}

// The message template has to take exactly one string, since argument is the only value passed on
// to it.
void DDSWriterQos_log(const char *methodName, const QAVLogMessageTemplate &message, const char *argument) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_ERROR, methodName, &message, argument);
}

// A range test, so it relies on the kinds between the two ends being contiguous. Callers skip the
// assignment for an unknown kind instead of failing.
bool DDSWriterQos_instanceReplacementKnown(int32_t kind) {
    return kind >= DDS_UNREGISTERED_INSTANCE_REPLACEMENT && kind <= DDS_INSTANCE_REPLACEMENT_KIND_MAX;
}

// The words go prefix first and objectId last. That order decides where each part lands in the
// octets, so changing it would give the writer a different virtual GUID.
void DDSWriterQos_guidToOctets(const MIGGuid &guid, DDS_GUID_t *octets) {
    const uint32_t words[4] = {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId, guid.objectId};
    DDS_GUID_to_octetsI(octets, words);
}

// ---- to the writer property: the policies, in their order ----

struct DDSWriterQosToStep {
    // Named after the QoS field, not the property's field, because it is what the failure message
    // shows to the user.
    const char *member;
    // A captureless lambda fits here, so a step can use nothing but the two records. Conversions
    // that need the participant are therefore done after the table.
    DDS_ReturnCode_t (*convert)(DDS_DataWriterQos *qos, PRESPsWriterProperty *property);
};

// A policy whose conversion reports no result still returns OK from its step, which lets the loop
// treat all entries alike.
constexpr DDSWriterQosToStep DDS_WRITER_QOS_TO_STEPS[] = {
    {"durability",
     [](DDS_DataWriterQos *q, PRESPsWriterProperty *p) {
         return DDS_DurabilityQosPolicy_to_presentation_qos_policy(&q->durability, &p->durability);
     }},
    {"durability_service",
     [](DDS_DataWriterQos *q, PRESPsWriterProperty *p) {
         return DDS_DurabilityServiceQosPolicy_to_presentation_qos_policy(&q->durability_service,
                                                                          &p->durabilityService);
     }},
    {"deadline",
     [](DDS_DataWriterQos *q, PRESPsWriterProperty *p) {
         return DDS_DeadlineQosPolicy_to_presentation_qos_policy(&q->deadline, &p->deadline);
     }},
    {"latency_budget",
     [](DDS_DataWriterQos *q, PRESPsWriterProperty *p) {
         return DDS_LatencyBudgetQosPolicy_to_presentation_qos_policy(&q->latency_budget, &p->latencyBudget);
     }},
    {"liveliness",
     [](DDS_DataWriterQos *q, PRESPsWriterProperty *p) {
         return LivelinessQosPolicy_to_presentation_qos_policy(&q->liveliness, &p->liveliness);
     }},
    {"reliability",
     [](DDS_DataWriterQos *q, PRESPsWriterProperty *p) {
         return DDS_ReliabilityQosPolicy_to_presentation_qos_policy(&q->reliability, &p->reliability);
     }},
    {"destination_order",
     [](DDS_DataWriterQos *q, PRESPsWriterProperty *p) {
         return DDS_DestinationOrderQosPolicy_to_presentation_qos_policy(&q->destination_order,
                                                                         &p->destinationOrder);
     }},
    {"history",
     [](DDS_DataWriterQos *q, PRESPsWriterProperty *p) {
         return DDS_HistoryQosPolicy_to_presentation_qos_policy(&q->history, &p->history);
     }},
    {"resource_limits",
     [](DDS_DataWriterQos *q, PRESPsWriterProperty *p) {
         // The send queue is as deep as the history may grow.
         p->sendQueueSize = q->resource_limits.max_samples;
         // The queue size is assigned before this call, so it is set even if the conversion fails.
         // An unlimited max_samples is copied as -1, and 256 gives a send queue of 256.
         return DDS_ResourceLimitsQosPolicy_to_presentation_qos_policy(&q->resource_limits,
                                                                       &p->resourceLimits);
     }},
    {"lifespan",
     [](DDS_DataWriterQos *q, PRESPsWriterProperty *p) {
         return DDS_LifespanQosPolicy_to_presentation_qos_policy(&q->lifespan, &p->lifespan);
     }},
    {"user_data",
     [](DDS_DataWriterQos *q, PRESPsWriterProperty *p) {
         // The sequence conversion signals success with 0, not with a return code, so its result
         // is translated here.
         return DDS_OctetSeq_to_presentation_sequenceI(&q->user_data.value, &p->userData) == 0
                    ? DDS_RETCODE_OK
                    : DDS_RETCODE_ERROR;
     }},
    {"ownership",
     [](DDS_DataWriterQos *q, PRESPsWriterProperty *p) {
         // The property keeps only the kind, while the conversion works on a whole policy. The
         // local policy starts with the property's current kind, so a conversion that leaves it
         // alone changes nothing.
         PRESOwnershipQosPolicy ownership = {p->ownershipKind};
         const DDS_ReturnCode_t result =
             OwnershipQosPolicy_to_presentation_qos_policy(&q->ownership, &ownership);
         // Copied back before the result is looked at; without this line the converted kind would
         // be lost with the local variable.
         p->ownershipKind = ownership.kind;
         return result;
     }},
    {"ownership_strength",
     [](DDS_DataWriterQos *q, PRESPsWriterProperty *p) {
         return DDS_OwnershipStrengthQosPolicy_to_presentation_qos_policy(&q->ownership_strength,
                                                                          &p->ownershipStrength);
     }},
    {"writer_data_lifecycle",
     [](DDS_DataWriterQos *q, PRESPsWriterProperty *p) {
         // The target is a single field of the property, since the lifecycle policy has no record
         // of its own there.
         return DDS_WriterDataLifecycleQosPolicy_to_presentation_qos_policy(
             &q->writer_data_lifecycle, &p->autodisposeUnregisteredInstances);
     }},
    {"writer_resource_limits",
     [](DDS_DataWriterQos *q, PRESPsWriterProperty *p) {
         // This conversion has no failure to report: an unknown instance replacement kind is
         // skipped, and the numeric limits are copied without a range test.
         DDS_DataWriterResourceLimitsQosPolicy_to_presentation_qos_policy(&q->writer_resource_limits,
                                                                          &p->writerResourceLimits);
         return DDS_RETCODE_OK;
     }},
    {"protocol",
     [](DDS_DataWriterQos *q, PRESPsWriterProperty *p) {
         // Receives the whole property because the protocol policy is spread over it: the virtual
         // GUID, the protocol record and several separate flags.
         DDS_DataWriterProtocolQosPolicy_to_presentation_qos_policy(&q->protocol, p);
         return DDS_RETCODE_OK;
     }},
    {"transport_priority",
     [](DDS_DataWriterQos *q, PRESPsWriterProperty *p) {
         return DDS_TransportPriorityQosPolicy_to_presentation_qos_policy(&q->transport_priority,
                                                                          &p->transportPriority);
     }},
};

// With withSelection set, a non-empty list of enabled transports is enough even when no unicast
// settings are given, because a restricted set of transports also calls for locators of the
// writer's own.
bool DDSWriterQos_hasElements(const DDS_DataWriterQos &qos, bool withSelection) {
    const bool unicast = DDS_TransportUnicastSettingsSeq_get_length(
                             const_cast<DDS_TransportUnicastSettingsSeq *>(&qos.unicast.value)) > 0;
    const bool selection = DDS_StringSeq_get_length(
                               const_cast<DDS_StringSeq *>(&qos.transport_selection.enabled_transports)) > 0;
    return unicast || (withSelection && selection);
}

// The alias list, the participant's transports, the unicast locators and the encapsulations.
DDS_ReturnCode_t DDSWriterQos_transportsToPresentation(DDS_DataWriterQos *qos, PRESPsWriterProperty *property,
                                                       const DDSEntityQosParticipant *participant) {
    // Has to come first: the locator conversion below and the channel conversion later both take
    // property->transportAliasList.
    DDS_ReturnCode_t result =
        DDS_TransportSelectionQosPolicy_to_presentation_qos_policy(&qos->transport_selection, property);
    if (result != DDS_RETCODE_OK) {
        DDSWriterQos_log(DDS_WRITER_QOS_TO_METHOD, DDS_LOG_FAILURE_s, "determine enabled transport plugins");
        return result;
    }
    // An optional hook. It runs after the selection but before locators and encapsulations are
    // resolved through the configurator, so that the transports are ready by then.
    if (participant->prepareTransports != nullptr) {
        result = participant->prepareTransports(participant->prepareTransportsParam, participant->worker);
        if (result != DDS_RETCODE_OK) {
            // The hook's code is passed on without a message from here, unlike the other failures
            // of this function.
            return result;
        }
    }
    // With neither unicast settings nor selected transports, the locators and the default flag
    // keep the values the property came with.
    if (DDSWriterQos_hasElements(*qos, true)) {
        result = DDS_TransportUnicastQosPolicy_to_default_locators(
            &qos->unicast, &property->unicastLocators.locators, DDS_WRITER_UNICAST_LOCATORS_MAX,
            participant->domainId, participant->participantIndex, &participant->ports,
            property->transportAliasList, participant->configurator, participant->worker);
        if (result != DDS_RETCODE_OK) {
            DDSWriterQos_log(DDS_WRITER_QOS_TO_METHOD, DDS_LOG_FAILURE_s,
                             "determine unicast transport locators");
            return result;
        }
        // The participant's default locators are given up only when at least one locator was
        // found. Two resolved locators clear the flag; a successful conversion that yields none
        // leaves it as it was.
        if (property->unicastLocators.locators.count > 0) {
            property->unicastLocators.useParticipantDefault = 0;
        }
    }
    // An empty list leaves property->encapsulations untouched. What the conversion puts there is
    // finalized later by DDS_DataWriterQos_release_presentation_qosI.
    if (DDS_TransportEncapsulationSettingsSeq_get_length(&qos->encapsulation.value) > 0) {
        result = DDS_TransportEncapsulationQosPolicy_to_presentation_qos_policy(
            &qos->encapsulation, &property->encapsulations, true, participant->configurator,
            participant->worker);
        if (result != DDS_RETCODE_OK) {
            DDSWriterQos_log(DDS_WRITER_QOS_TO_METHOD, DDS_LOG_FAILURE_s,
                             "determine enabled transport plugins");
            return result;
        }
    }
    return DDS_RETCODE_OK;
}

// Type support, publish mode, properties, service, batch and channels.
DDS_ReturnCode_t DDSWriterQos_publicationToPresentation(DDS_DataWriterQos *qos,
                                                        PRESPsWriterProperty *property,
                                                        const DDSEntityQosParticipant *participant) {
    // Handed over as it is, with no conversion; DDSWriterQos_publicationFromPresentation assigns
    // the same value back.
    property->typeSupportData = qos->type_support.plugin_data;
    // An unknown flow controller was warned about; the writer then publishes without one.
    DDS_PublishModeQosPolicy_to_presentation_qos_policy(
        &qos->publish_mode, property, participant->presentationParticipant, participant->worker);
    // The property list holds a heap array afterwards, so once this has succeeded the property
    // needs releasing even if a later step fails.
    DDS_ReturnCode_t result =
        DDS_PropertyQosPolicy_to_presentation_qos_policy(&qos->property, &property->propertyList);
    if (result != DDS_RETCODE_OK) {
        DDSWriterQos_log(DDS_WRITER_QOS_TO_METHOD, DDS_LOG_SET_FAILURE_s, "property");
        return result;
    }
    result = DDS_ServiceQosPolicy_to_presentation_qos_policy(&qos->service, &property->serviceKind);
    if (result != DDS_RETCODE_OK) {
        DDSWriterQos_log(DDS_WRITER_QOS_TO_METHOD, DDS_LOG_SET_FAILURE_s, "service");
        return result;
    }
    // Copied whether or not batching is enabled, so the limits of a disabled batch survive a round
    // trip.
    DDS_BatchQosPolicy_to_presentation_qos_policy(&qos->batch, &property->batch);
    // A channel that cannot be resolved was reported; the writer keeps the channels that could.
    DDS_MultiChannelQosPolicy_to_presentation_qos_property(
        &qos->multi_channel, &property->locatorFilter, participant->domainId, &participant->ports,
        property->transportAliasList, participant->configurator, participant->worker);
    // OK here does not promise that the flow controller or every channel was resolved, since
    // neither outcome is looked at.
    return DDS_RETCODE_OK;
}

// ---- from the writer property: the value policies, in their order ----

struct DDSWriterQosFromStep {
    const char *member;
    // The property is const in this direction, so a step can only fill the QoS.
    DDS_ReturnCode_t (*convert)(DDS_DataWriterQos *qos, const PRESPsWriterProperty *property);
};

// Not a mirror of the other table: transport_priority comes earlier, and protocol is absent
// because its conversion also needs the vendor flag, which a step has no way to receive.
constexpr DDSWriterQosFromStep DDS_WRITER_QOS_FROM_STEPS[] = {
    {"durability",
     [](DDS_DataWriterQos *q, const PRESPsWriterProperty *p) {
         return DDS_DurabilityQosPolicy_from_presentation_qos_policy(&q->durability, &p->durability);
     }},
    {"durability_service",
     [](DDS_DataWriterQos *q, const PRESPsWriterProperty *p) {
         return DDS_DurabilityServiceQosPolicy_from_presentation_qos_policy(&q->durability_service,
                                                                            &p->durabilityService);
     }},
    {"deadline",
     [](DDS_DataWriterQos *q, const PRESPsWriterProperty *p) {
         return DDS_DeadlineQosPolicy_from_presentation_qos_policy(&q->deadline, &p->deadline);
     }},
    {"latency_budget",
     [](DDS_DataWriterQos *q, const PRESPsWriterProperty *p) {
         return DDS_LatencyBudgetQosPolicy_from_presentation_qos_policy(&q->latency_budget,
                                                                        &p->latencyBudget);
     }},
    {"liveliness",
     [](DDS_DataWriterQos *q, const PRESPsWriterProperty *p) {
         return LivelinessQosPolicy_from_presentation_qos_policy(&q->liveliness, &p->liveliness);
     }},
    {"reliability",
     [](DDS_DataWriterQos *q, const PRESPsWriterProperty *p) {
         return DDS_ReliabilityQosPolicy_from_presentation_qos_policy(&q->reliability, &p->reliability);
     }},
    {"destination_order",
     [](DDS_DataWriterQos *q, const PRESPsWriterProperty *p) {
         return DDS_DestinationOrderQosPolicy_from_presentation_qos_policy(&q->destination_order,
                                                                           &p->destinationOrder);
     }},
    {"history",
     [](DDS_DataWriterQos *q, const PRESPsWriterProperty *p) {
         return DDS_HistoryQosPolicy_from_presentation_qos_policy(&q->history, &p->history);
     }},
    {"resource_limits",
     [](DDS_DataWriterQos *q, const PRESPsWriterProperty *p) {
         // Only the limits are read back; sendQueueSize was derived from max_samples on the way in
         // and is not needed to restore it.
         return DDS_ResourceLimitsQosPolicy_from_presentation_qos_policy(&q->resource_limits,
                                                                         &p->resourceLimits);
     }},
    {"transport_priority",
     [](DDS_DataWriterQos *q, const PRESPsWriterProperty *p) {
         return DDS_TransportPriorityQosPolicy_from_presentation_qos_policy(&q->transport_priority,
                                                                            &p->transportPriority);
     }},
    {"lifespan",
     [](DDS_DataWriterQos *q, const PRESPsWriterProperty *p) {
         return DDS_LifespanQosPolicy_from_presentation_qos_policy(&q->lifespan, &p->lifespan);
     }},
    {"user_data",
     [](DDS_DataWriterQos *q, const PRESPsWriterProperty *p) {
         // The group data conversion serves user_data as well. It is given the whole policy, while
         // the step on the way in passes just the value sequence.
         return DDS_GroupDataQosPolicy_from_presentation_qos_policy(&q->user_data, &p->userData);
     }},
    {"ownership",
     [](DDS_DataWriterQos *q, const PRESPsWriterProperty *p) {
         // Wraps the bare kind in a policy because the conversion expects one. Nothing has to be
         // written back, as the local value is only a source.
         const PRESOwnershipQosPolicy ownership = {p->ownershipKind};
         return OwnershipQosPolicy_from_presentation_qos_policy(&q->ownership, &ownership);
     }},
    {"ownership_strength",
     [](DDS_DataWriterQos *q, const PRESPsWriterProperty *p) {
         return DDS_OwnershipStrengthQosPolicy_from_presentation_qos_policy(&q->ownership_strength,
                                                                            &p->ownershipStrength);
     }},
    {"writer_data_lifecycle",
     [](DDS_DataWriterQos *q, const PRESPsWriterProperty *p) {
         return DDS_WriterDataLifecycleQosPolicy_from_presentation_qos_policy(
             &q->writer_data_lifecycle, &p->autodisposeUnregisteredInstances);
     }},
    {"writer_resource_limits",
     [](DDS_DataWriterQos *q, const PRESPsWriterProperty *p) {
         // Has no result to pass on; an unknown instance replacement kind leaves the QoS field at
         // its previous value.
         DDS_DataWriterResourceLimitsQosPolicy_from_presentation_qos_policy(&q->writer_resource_limits,
                                                                            &p->writerResourceLimits);
         return DDS_RETCODE_OK;
     }},
};

// The caller's transport lists and channels into the QoS; NULL leaves a member as it is.
DDS_ReturnCode_t DDSWriterQos_copyCallerPolicies(DDS_DataWriterQos *qos,
                                                 const DDS_TransportSelectionQosPolicy *transportSelection,
                                                 const DDS_TransportUnicastQosPolicy *unicast,
                                                 const DDS_TransportEncapsulationQosPolicy *encapsulation) {
    // Doubles as the success flag: it stays NULL unless a copy fails. The copies take place inside
    // the conditions, and a NULL source or a successful copy makes its condition false, which
    // moves the chain on to the next policy. If the unicast copy fails, the selection is already
    // in the QoS and the encapsulation is not attempted.
    const char *failed = nullptr;
    if (transportSelection != nullptr &&
        DDS_TransportSelectionQosPolicy_copy(&qos->transport_selection, transportSelection) == nullptr) {
        failed = "transport_selection";
    } else if (unicast != nullptr && DDS_TransportUnicastQosPolicy_copy(&qos->unicast, unicast) == nullptr) {
        failed = "unicast";
    } else if (encapsulation != nullptr &&
               DDS_TransportEncapsulationQosPolicy_copy(&qos->encapsulation, encapsulation) == nullptr) {
        failed = "encapsulation";
    }
    if (failed != nullptr) {
        DDSWriterQos_log(DDS_WRITER_QOS_FROM_METHOD, DDS_LOG_GET_FAILURE_s, failed);
        // A failed copy returns NULL and no code of its own, so the general error is used for all
        // three policies.
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// Type support, publish mode, properties, service, batch and channels.
DDS_ReturnCode_t DDSWriterQos_publicationFromPresentation(DDS_DataWriterQos *qos,
                                                          const PRESPsWriterProperty *property,
                                                          const DDS_MultiChannelQosPolicy *multiChannel,
                                                          const DDSEntityQosParticipant *participant) {
    qos->type_support.plugin_data = property->typeSupportData;
    // The participant is optional on the way out; without one the conversion is given a NULL
    // worker.
    DDS_ReturnCode_t result = DDS_PublishModeQosPolicy_from_presentation_qos_policy(
        &qos->publish_mode, property, participant == nullptr ? nullptr : participant->worker);
    if (result != DDS_RETCODE_OK) {
        DDSWriterQos_log(DDS_WRITER_QOS_FROM_METHOD, DDS_LOG_GET_FAILURE_s, "publish_mode");
        return result;
    }
    // From here on a failure leaves the type support and publish mode already written in the QoS.
    result = DDS_PropertyQosPolicy_from_presentation_qos_policy(&qos->property, &property->propertyList);
    if (result != DDS_RETCODE_OK) {
        DDSWriterQos_log(DDS_WRITER_QOS_FROM_METHOD, DDS_LOG_GET_FAILURE_s, "property");
        return result;
    }
    result = DDS_ServiceQosPolicy_from_presentation_qos_policy(&qos->service, &property->serviceKind);
    if (result != DDS_RETCODE_OK) {
        DDSWriterQos_log(DDS_WRITER_QOS_FROM_METHOD, DDS_LOG_GET_FAILURE_s, "service");
        return result;
    }
    DDS_BatchQosPolicy_from_presentation_qos_policy(&qos->batch, &property->batch);
    // Channels come from the caller's policy and not from property->locatorFilter, which holds the
    // resolved form. A NULL policy keeps the channels the QoS already has.
    if (multiChannel != nullptr &&
        DDS_MultiChannelQosPolicy_copy(&qos->multi_channel, multiChannel) == nullptr) {
        DDSWriterQos_log(DDS_WRITER_QOS_FROM_METHOD, DDS_LOG_GET_FAILURE_s, "multi_channel");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

}  // namespace

// ---- the writer's own policies ----

void DDS_DataWriterResourceLimitsQosPolicy_to_presentation_qos_policy(
    const DDS_DataWriterResourceLimitsQosPolicy *self, PRESPsWriterResourceLimitsQosPolicy *pres) {
    // The values are copied without a range test; the bounds are enforced by
    // DDS_DataWriterResourceLimitsQosPolicy_is_consistentI, which is not called from here.
    pres->initialConcurrentBlockingThreads = self->initial_concurrent_blocking_threads;
    pres->maxConcurrentBlockingThreads = self->max_concurrent_blocking_threads;
    pres->maxRemoteReaderFilters = self->max_remote_reader_filters;
    pres->initialBatches = self->initial_batches;
    pres->maxBatches = self->max_batches;
    // Carried unchanged in both directions, so the value survives a round trip.
    pres->word2 = self->reserved_limit;
    // An unknown kind leaves the target's current value in place without a message, so pres should
    // hold a valid kind before the call.
    if (DDSWriterQos_instanceReplacementKnown(self->instance_replacement)) {
        pres->instanceReplacementKind = self->instance_replacement;
    }
    pres->replaceEmptyInstances = DDSWriterQos_widen(self->replace_empty_instances);
    pres->autoregisterInstances = DDSWriterQos_widen(self->autoregister_instances);
}

void DDS_DataWriterResourceLimitsQosPolicy_from_presentation_qos_policy(
    DDS_DataWriterResourceLimitsQosPolicy *self, const PRESPsWriterResourceLimitsQosPolicy *pres) {
    // The counterpart of the function above and its exact reverse: a field added to one has to be
    // added to the other, or it is lost on a round trip.
    self->initial_concurrent_blocking_threads = pres->initialConcurrentBlockingThreads;
    self->max_concurrent_blocking_threads = pres->maxConcurrentBlockingThreads;
    self->max_remote_reader_filters = pres->maxRemoteReaderFilters;
    self->initial_batches = pres->initialBatches;
    self->max_batches = pres->maxBatches;
    self->reserved_limit = pres->word2;
    // The same range test as on the way in, so a kind outside it cannot reach the QoS from the
    // property; self keeps what it had.
    if (DDSWriterQos_instanceReplacementKnown(pres->instanceReplacementKind)) {
        self->instance_replacement = pres->instanceReplacementKind;
    }
    self->replace_empty_instances = DDSWriterQos_narrow(pres->replaceEmptyInstances);
    self->autoregister_instances = DDSWriterQos_narrow(pres->autoregisterInstances);
}

void DDS_DataWriterProtocolQosPolicy_to_presentation_qos_policy(const DDS_DataWriterProtocolQosPolicy *self,
                                                                PRESPsWriterProperty *property) {
    // Writes the GUID straight into the property. The way back goes through
    // DDSWriterQos_guidToOctets, which lists the four words one by one.
    DDS_GUID_from_octetsI(&self->virtual_guid, &property->virtualGuid);
    DDS_RtpsReliableWriterProtocol_to_presentation_qos_policy(&self->rtps_reliable_writer,
                                                              &property->protocol);
    // Set after the reliable writer conversion, which fills the same protocol record, so that the
    // value from push_on_write is the one that stays.
    property->protocol.pushOnWrite = DDSWriterQos_widen(self->push_on_write);
    property->disablePositiveAcks = DDSWriterQos_widen(self->disable_positive_acks);
    property->disableInlineKeyHash = DDSWriterQos_widen(self->disable_inline_keyhash);
    property->serializeKeyWithDispose = DDSWriterQos_widen(self->serialize_key_with_dispose);
}

void DDS_DataWriterProtocolQosPolicy_from_presentation_qos_policy(DDS_DataWriterProtocolQosPolicy *self,
                                                                  const PRESPsWriterProperty *property,
                                                                  DDS_Boolean vendorSpecific) {
    // Takes the GUID by its four words, so the octets are rebuilt from the property and do not
    // depend on what self held before.
    DDSWriterQos_guidToOctets(property->virtualGuid, &self->virtual_guid);
    DDS_RtpsReliableWriterProtocol_from_presentation_qos_policy(&self->rtps_reliable_writer,
                                                                &property->protocol);
    // push_on_write belongs to the protocol policy but is stored inside the property's protocol
    // record; the three flags after it are stored directly in the property.
    self->push_on_write = DDSWriterQos_narrow(property->protocol.pushOnWrite);
    self->disable_positive_acks = DDSWriterQos_narrow(property->disablePositiveAcks);
    self->disable_inline_keyhash = DDSWriterQos_narrow(property->disableInlineKeyHash);
    self->serialize_key_with_dispose = DDSWriterQos_narrow(property->serializeKeyWithDispose);
    // Supplied by the caller, as the property is not consulted for it.
    self->vendor_specific_entity = vendorSpecific;
}

// Limits are copied as they are, so -1 for unlimited stays -1. The two durations change their
// representation, and the two flags become 0 or 1.
void DDS_BatchQosPolicy_to_presentation_qos_policy(const DDS_BatchQosPolicy *self,
                                                   PRESPsBatchQosPolicy *pres) {
    pres->enable = DDSWriterQos_widen(self->enable);
    pres->maxDataBytes = self->max_data_bytes;
    pres->maxMetaDataBytes = self->max_meta_data_bytes;
    pres->maxSamples = self->max_samples;
    // Both durations go through the clock time conversion, and
    // DDS_BatchQosPolicy_from_presentation_qos_policy applies the opposite one to them.
    pres->maxFlushDelay = DDSWriterQos_clockTime(self->max_flush_delay);
    pres->sourceTimestampResolution = DDSWriterQos_clockTime(self->source_timestamp_resolution);
    pres->threadSafeWrite = DDSWriterQos_widen(self->thread_safe_write);
}

void DDS_BatchQosPolicy_from_presentation_qos_policy(DDS_BatchQosPolicy *self,
                                                     const PRESPsBatchQosPolicy *pres) {
    // Any non-zero enable in the property comes back as true, so the QoS gets a proper boolean
    // whatever integer was stored.
    self->enable = DDSWriterQos_narrow(pres->enable);
    self->max_data_bytes = pres->maxDataBytes;
    self->max_meta_data_bytes = pres->maxMetaDataBytes;
    self->max_samples = pres->maxSamples;
    DDS_Duration_from_clock_time(&self->max_flush_delay, &pres->maxFlushDelay);
    DDS_Duration_from_clock_time(&self->source_timestamp_resolution, &pres->sourceTimestampResolution);
    self->thread_safe_write = DDSWriterQos_narrow(pres->threadSafeWrite);
}

// ---- the record ----

DDS_ReturnCode_t DDS_DataWriterQos_to_presentation_qosI(DDS_DataWriterQos *qos,
                                                        PRESPsWriterProperty *property,
                                                        const DDSEntityQosParticipant *participant) {
    // All three arguments are required, and nothing is written when one is missing. If several are
    // NULL, the message names the first in the order qos, property, participant.
    if (qos == nullptr || property == nullptr || participant == nullptr) {
        DDSWriterQos_log(DDS_WRITER_QOS_TO_METHOD, DDS_LOG_BAD_PARAMETER_s,
                         qos == nullptr ? "qos" : (property == nullptr ? "property" : "participant"));
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Comes from the participant, not from the QoS, and is set before the steps so that it is
    // present even if one of them fails.
    property->serviceId = participant->serviceId;
    // The loop logs on behalf of the steps, which only return codes; the two helpers after it have
    // to report their own failures.
    for (const DDSWriterQosToStep &step : DDS_WRITER_QOS_TO_STEPS) {
        const DDS_ReturnCode_t result = step.convert(qos, property);
        if (result != DDS_RETCODE_OK) {
            DDSWriterQos_log(DDS_WRITER_QOS_TO_METHOD, DDS_LOG_SET_FAILURE_s, step.member);
            return result;
        }
    }
    // Must precede the publication part, whose channels are resolved with the alias list that is
    // set here.
    const DDS_ReturnCode_t result = DDSWriterQos_transportsToPresentation(qos, property, participant);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    return DDSWriterQos_publicationToPresentation(qos, property, participant);
}

// Gives back the property list, the encapsulations and the locator filter; other parts of the
// property, such as the user data, are left alone. Pointers are tested before they are freed, so
// the property has to start out initialized if it may be released after a conversion that stopped
// early.
void DDS_DataWriterQos_release_presentation_qosI(PRESPsWriterProperty *property) {
    if (property->propertyList.entries != nullptr) {
        QAVOsapiHeap_freeArray(property->propertyList.entries);
        // Cleared together with both counts, so the list reads as empty and a second release does
        // not free the array again.
        property->propertyList.entries = nullptr;
        property->propertyList.maximum = 0;
        property->propertyList.length = 0;
    }
    DDS_TransportEncapsulationQosPolicy_finalize_presentation_qos_policyI(&property->encapsulations);
    if (property->locatorFilter.buffer != nullptr) {
        QAVOsapiHeap_freeArray(property->locatorFilter.buffer);
    }
    // Runs whether or not there was a buffer, and clears the pointer along with the rest of the
    // filter, so no count is left describing a freed array.
    memset(&property->locatorFilter, 0, sizeof(property->locatorFilter));
}

// transportSelection, unicast, encapsulation and multiChannel may each be NULL, which keeps the
// matching member of qos; participant may be NULL as well. A failure part way leaves qos partly
// overwritten, so a caller that needs the old values has to keep a copy.
DDS_ReturnCode_t DDS_DataWriterQos_from_presentation_qos(
    DDS_DataWriterQos *qos, const PRESPsWriterProperty *property,
    const DDS_TransportSelectionQosPolicy *transportSelection, const DDS_TransportUnicastQosPolicy *unicast,
    const DDS_TransportEncapsulationQosPolicy *encapsulation, const DDS_MultiChannelQosPolicy *multiChannel,
    DDS_Boolean vendorSpecific, const DDSEntityQosParticipant *participant) {
    // Only these two are required, in contrast to the way in, where the participant is needed too.
    if (qos == nullptr || property == nullptr) {
        DDSWriterQos_log(DDS_WRITER_QOS_FROM_METHOD, DDS_LOG_BAD_PARAMETER_s,
                         qos == nullptr ? "qos" : "property");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    for (const DDSWriterQosFromStep &step : DDS_WRITER_QOS_FROM_STEPS) {
        const DDS_ReturnCode_t result = step.convert(qos, property);
        if (result != DDS_RETCODE_OK) {
            DDSWriterQos_log(DDS_WRITER_QOS_FROM_METHOD, DDS_LOG_GET_FAILURE_s, step.member);
            return result;
        }
    }
    // Done outside the table because of the extra vendorSpecific argument. It returns nothing, so
    // it cannot stop the conversion.
    DDS_DataWriterProtocolQosPolicy_from_presentation_qos_policy(&qos->protocol, property, vendorSpecific);
    // The helper has already named the policy that failed, so the code is returned below without
    // another message.
    const DDS_ReturnCode_t result =
        DDSWriterQos_copyCallerPolicies(qos, transportSelection, unicast, encapsulation);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    return DDSWriterQos_publicationFromPresentation(qos, property, multiChannel, participant);
}

// Prepares a property's user data and property list for given maximum sizes instead of converting
// values. The user data comes first, and if it fails the property list is not touched.
DDS_ReturnCode_t DDS_DataWriterQos_setup_presentation_qosI(DDS_DataWriterQos *qos,
                                                           PRESPsWriterProperty *property,
                                                           DDS_Long userDataMax, DDS_Long propertyCount,
                                                           DDS_Long propertyStringMax) {
    // Signals success with 0 and not with a return code, so any other result is turned into the
    // general error.
    if (DDS_UserDataQosPolicy_setup_presentation_policyI(&qos->user_data, &property->userData, userDataMax) !=
        0) {
        return DDS_RETCODE_ERROR;
    }
    // NULL stands in for the QoS policy, so only the presentation side is handed over to be set
    // up. Its result is already a return code and is passed on as it is.
    return DDS_PropertyQosPolicy_setup_presentation_policyI(nullptr, &property->propertyList, propertyCount,
                                                            propertyStringMax);
}

// Finalizes the property list that DDS_DataWriterQos_setup_presentation_qosI set up.
// Encapsulations and the locator filter are not covered; those belong to
// DDS_DataWriterQos_release_presentation_qosI.
DDS_ReturnCode_t DDS_DataWriterQos_finalize_presentation_qosI(PRESPsWriterProperty *property) {
    return DDS_PropertyQosPolicy_finalize_presentation_policyI(&property->propertyList);
}
