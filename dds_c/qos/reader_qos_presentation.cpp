// The data reader QoS to the reader property the service creates a reader from, and back.
//
// To the property: each step converts one group of members in the order the property is read
// by the service; the first policy the presentation layer cannot express ends the conversion
// with "Failed to set" and the member's name. The transports come last but one: the alias list
// bounds which transports the unicast and multicast locators may come from, and the
// encapsulations mark the locators already chosen.
//
// Back: the same members in the same order; the durability conversion names its own failure,
// every later one is named here with "Failed to get".

#include "dds_c/qos/reader_qos_presentation.h"
#include "dds_c/dds_status.h"
#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/property_presentation.h"
#include "pres/reader/reader_state.h"

namespace {

// Translates a whole data reader QoS into the property a reader is created from, and rebuilds a
// QoS from such a property. Each direction runs four steps in sequence: policies shared with the
// topic, the reader's own policies, transports, then type support data, properties and service.
// The step for the reader's own policies cannot fail; any other ends the conversion with its
// return code, leaving what was already written in place. The steps share state through the
// property, above all the transport alias list, which the selection step writes and the locator
// steps read. Two further functions set up and finalize the property's variable-length parts.
constexpr int32_t DDS_DATAREADER_QOS_UNICAST_LOCATORS_MAX = 4;
// Both limits are passed twice, first to the step that fills a locator list and later to the
// encapsulation step that works on the same list, so the two uses have to agree.
constexpr int32_t DDS_DATAREADER_QOS_MULTICAST_LOCATORS_MAX = 1;

// The helpers log under the name of the public function, since they run only on its behalf.
constexpr const char *DDS_DATAREADER_QOS_TO_METHOD = "DDS_DataReaderQos_to_presentation_qos";
constexpr const char *DDS_DATAREADER_QOS_FROM_METHOD = "DDS_DataReaderQos_from_presentation_qos";

// Returns the code it was given, which lets a failing step log and leave in one statement without
// losing the conversion's own error code.
DDS_ReturnCode_t DDSDataReaderQos_setFailed(const char *member, DDS_ReturnCode_t code) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, QAVLog_LEVEL_ERROR, DDS_DATAREADER_QOS_TO_METHOD,
                 &DDS_LOG_SET_FAILURE_s, member);
    return code;
}

DDS_ReturnCode_t DDSDataReaderQos_getFailed(const char *member, DDS_ReturnCode_t code) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, QAVLog_LEVEL_ERROR, DDS_DATAREADER_QOS_FROM_METHOD,
                 &DDS_LOG_GET_FAILURE_s, member);
    return code;
}

// Takes a phrase for the action that failed instead of a member name, because a locator can depend
// on several policies at once. It is used only on the way to the property.
DDS_ReturnCode_t DDSDataReaderQos_transportFailed(const char *what, DDS_ReturnCode_t code) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, QAVLog_LEVEL_ERROR, DDS_DATAREADER_QOS_TO_METHOD,
                 &DDS_LOG_FAILURE_s, what);
    return code;
}

// ---- to the property ----

// Durability to ownership: the policies a reader shares with its topic, and its user data.
DDS_ReturnCode_t DDSDataReaderQos_setTopicPolicies(DDS_DataReaderQos *qos, PRESPsReaderProperty *property) {
    // Each conversion writes directly into the property. If history fails, for instance,
    // durability through destination order are already set while resource limits and everything
    // after are not, so a property must not be used after a failure.
    DDS_ReturnCode_t result =
        DDS_DurabilityQosPolicy_to_presentation_qos_policy(&qos->durability, &property->durability);
    if (result != DDS_RETCODE_OK) {
        return DDSDataReaderQos_setFailed("durability", result);
    }
    DDS_DeadlineQosPolicy_to_presentation_qos_policy(&qos->deadline, &property->deadline);
    DDS_LatencyBudgetQosPolicy_to_presentation_qos_policy(&qos->latency_budget, &property->latencyBudget);
    if ((result = LivelinessQosPolicy_to_presentation_qos_policy(&qos->liveliness, &property->liveliness)) !=
        DDS_RETCODE_OK) {
        return DDSDataReaderQos_setFailed("liveliness", result);
    }
    if ((result = DDS_ReliabilityQosPolicy_to_presentation_qos_policy(
             &qos->reliability, &property->reliability)) != DDS_RETCODE_OK) {
        return DDSDataReaderQos_setFailed("reliability", result);
    }
    if ((result = DDS_DestinationOrderQosPolicy_to_presentation_qos_policy(
             &qos->destination_order, &property->destinationOrder)) != DDS_RETCODE_OK) {
        return DDSDataReaderQos_setFailed("destination_order", result);
    }
    if ((result = DDS_HistoryQosPolicy_to_presentation_qos_policy(&qos->history, &property->history)) !=
        DDS_RETCODE_OK) {
        return DDSDataReaderQos_setFailed("history", result);
    }
    if ((result = DDS_ResourceLimitsQosPolicy_to_presentation_qos_policy(
             &qos->resource_limits, &property->resourceLimits)) != DDS_RETCODE_OK) {
        return DDSDataReaderQos_setFailed("resource_limits", result);
    }
    // This conversion is tested against 0 and its result is not a code to pass on, so a failure
    // becomes the general DDS_RETCODE_ERROR.
    if (DDS_OctetSeq_to_presentation_sequenceI(&qos->user_data.value, &property->userData) != 0) {
        return DDSDataReaderQos_setFailed("user_data", DDS_RETCODE_ERROR);
    }
    // The property keeps only the ownership kind, whereas the conversion fills a whole policy
    // record. A local record starts from the present kind and is written back only after success,
    // so a failed conversion leaves the property's kind as it was.
    PRESOwnershipQosPolicy ownership = {property->ownershipKind};
    if ((result = OwnershipQosPolicy_to_presentation_qos_policy(&qos->ownership, &ownership)) !=
        DDS_RETCODE_OK) {
        return DDSDataReaderQos_setFailed("ownership", result);
    }
    property->ownershipKind = ownership.kind;
    return DDS_RETCODE_OK;
}

// The reader's own policies: filter, lifecycle, limits and protocol.
void DDSDataReaderQos_setReaderPolicies(DDS_DataReaderQos *qos, PRESPsReaderProperty *property) {
    DDS_TimeBasedFilterQosPolicy_to_presentation_qos_policy(&qos->time_based_filter,
                                                            &property->timeBasedFilterMinimumSeparation);
    // The property holds the two purge delays as separate members, so the conversion goes through
    // a local record. That record has no values until the call below fills it; the two copies must
    // stay after it.
    PRESReaderDataLifecycleQosPolicy lifecycle;
    DDS_ReaderDataLifecycleQosPolicy_to_presentation_qos_policy(&qos->reader_data_lifecycle, &lifecycle);
    property->autopurgeNoWriterSamplesDelay = lifecycle.autopurgeNoWriterSamplesDelay;
    property->autopurgeDisposedSamplesDelay = lifecycle.autopurgeDisposedSamplesDelay;
    // The per-writer sample limit reaches the property twice, here inside the limits record and
    // just below as the receive queue size. Code that changes one later must change the other as
    // well.
    DDS_DataReaderResourceLimitsQosPolicy_to_presentation_qos_policy(&qos->reader_resource_limits,
                                                                     &property->readerResourceLimits);
    // The service sizes the reader's receive queue of each remote writer from this copy.
    property->receiveQueueSize = qos->reader_resource_limits.max_samples_per_remote_writer;

    const DDS_DataReaderProtocolQosPolicy &protocol = qos->protocol;
    // Packs the sixteen octets into four words, most significant octet first. Octets 01 02 03 04
    // at the start give a hostId of 0x01020304 on any machine, whatever its byte order.
    DDS_GUID_from_octetsI(&protocol.virtual_guid, &property->virtualGuid);
    property->expectsInlineQos = protocol.expects_inline_qos ? 1 : 0;
    property->disablePositiveAcks = protocol.disable_positive_acks ? 1 : 0;
    property->propagateDisposeOfUnregisteredInstances =
        protocol.propagate_dispose_of_unregistered_instances ? 1 : 0;
    DDS_RtpsReliableReaderProtocol_to_presentation_qos_policy(&protocol.rtps_reliable_reader,
                                                              &property->protocol);
}

// Needs the alias list already in the property, so it must follow the transport selection. It
// never sets the default marker, only clears it, and therefore relies on the caller passing a
// property in which the marker is already set.
DDS_ReturnCode_t DDSDataReaderQos_setUnicastLocators(DDS_DataReaderQos *qos, PRESPsReaderProperty *property,
                                                     const DDSEntityQosParticipant *participant) {
    // Without a unicast policy or a transport selection the reader is reached at the
    // participant's default locators, which the marker left set stands for.
    if (DDS_TransportUnicastSettingsSeq_get_length(&qos->unicast.value) == 0 &&
        DDS_StringSeq_get_length(&qos->transport_selection.enabled_transports) == 0) {
        return DDS_RETCODE_OK;
    }
    // Also runs with an empty unicast list when only enabled transports are given, since a
    // selection alone is enough to move the reader off the participant's default locators.
    const DDS_ReturnCode_t result = DDS_TransportUnicastQosPolicy_to_default_locators(
        &qos->unicast, &property->unicastLocators.locators, DDS_DATAREADER_QOS_UNICAST_LOCATORS_MAX,
        participant->domainId, participant->participantIndex, &participant->ports,
        property->transportAliasList, participant->configurator, participant->worker);
    if (result != DDS_RETCODE_OK) {
        return DDSDataReaderQos_transportFailed("determine unicast transport locators", result);
    }
    // Success can still mean no locators. With a count of 0 the marker stays set and the reader
    // keeps the participant's defaults; with 1 to 4 it is cleared and the reader's own list
    // applies.
    if (property->unicastLocators.locators.count > 0) {
        property->unicastLocators.useParticipantDefault = 0;
    }
    return DDS_RETCODE_OK;
}

// The order here is fixed by what each call reads: the selection writes the alias list, both
// locator calls read it, and the encapsulation call needs both locator lists complete.
DDS_ReturnCode_t DDSDataReaderQos_setTransports(DDS_DataReaderQos *qos, PRESPsReaderProperty *property,
                                                const DDSEntityQosParticipant *participant) {
    DDS_ReturnCode_t result =
        DDS_TransportSelectionQosPolicy_to_presentation_qos_policy(&qos->transport_selection, property);
    if (result != DDS_RETCODE_OK) {
        return DDSDataReaderQos_transportFailed("determine enabled transport plugins", result);
    }
    // The hook is optional, and null skips it. It runs once the selection is known and before the
    // configurator is first used for locators. Its error code goes back unchanged and without a
    // message from here.
    if (participant->prepareTransports != nullptr &&
        (result = participant->prepareTransports(participant->prepareTransportsParam, participant->worker)) !=
            DDS_RETCODE_OK) {
        return result;
    }
    // The unicast helper has already logged its failure, so only the code is passed on.
    if ((result = DDSDataReaderQos_setUnicastLocators(qos, property, participant)) != DDS_RETCODE_OK) {
        return result;
    }
    // Called even when the multicast policy is empty, unlike the unicast conversion. It takes no
    // participant index: in RTPS the well-known multicast ports follow from the domain, whereas
    // the unicast ones also depend on the participant.
    result = DDS_TransportMulticastQosPolicy_to_locators(
        &qos->multicast, &property->multicastLocators, DDS_DATAREADER_QOS_MULTICAST_LOCATORS_MAX,
        participant->domainId, &participant->ports, property->transportAliasList, participant->configurator,
        participant->worker);
    if (result != DDS_RETCODE_OK) {
        return DDSDataReaderQos_transportFailed("determine multicast transport locators", result);
    }
    // Without encapsulation settings the locators stay just as the two calls above left them.
    if (DDS_TransportEncapsulationSettingsSeq_get_length(&qos->encapsulation.value) == 0) {
        return DDS_RETCODE_OK;
    }
    // Receives the same domain, ports and alias list as the calls that chose the locators,
    // together with both lists to work on. Running it earlier would give it lists that are not yet
    // filled.
    result = DDS_TransportEncapsulationQosPolicy_to_presentation_locators(
        &qos->encapsulation, &property->unicastLocators.locators, DDS_DATAREADER_QOS_UNICAST_LOCATORS_MAX,
        &property->multicastLocators, DDS_DATAREADER_QOS_MULTICAST_LOCATORS_MAX, participant->domainId,
        participant->participantIndex, &participant->ports, property->transportAliasList,
        participant->configurator, participant->worker);
    if (result != DDS_RETCODE_OK) {
        return DDSDataReaderQos_transportFailed("determine enabled transport plugins", result);
    }
    return DDS_RETCODE_OK;
}

// Runs after the transports, so a property list or service kind that cannot be converted is
// reported only when every locator has been worked out.
DDS_ReturnCode_t DDSDataReaderQos_setTail(DDS_DataReaderQos *qos, PRESPsReaderProperty *property) {
    property->typeSupportData = qos->type_support.plugin_data;
    DDS_ReturnCode_t result =
        DDS_PropertyQosPolicy_to_presentation_qos_policy(&qos->property, &property->propertyList);
    if (result != DDS_RETCODE_OK) {
        return DDSDataReaderQos_setFailed("property", result);
    }
    if ((result = DDS_ServiceQosPolicy_to_presentation_qos_policy(&qos->service, &property->serviceKind)) !=
        DDS_RETCODE_OK) {
        return DDSDataReaderQos_setFailed("service", result);
    }
    return DDS_RETCODE_OK;
}

// ---- back from the property ----

DDS_ReturnCode_t DDSDataReaderQos_getTopicPolicies(DDS_DataReaderQos *qos,
                                                   const PRESPsReaderProperty *property) {
    // The durability conversion has named its failure itself.
    DDS_ReturnCode_t result =
        DDS_DurabilityQosPolicy_from_presentation_qos_policy(&qos->durability, &property->durability);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    DDS_DeadlineQosPolicy_from_presentation_qos_policy(&qos->deadline, &property->deadline);
    DDS_LatencyBudgetQosPolicy_from_presentation_qos_policy(&qos->latency_budget, &property->latencyBudget);
    if ((result = LivelinessQosPolicy_from_presentation_qos_policy(
             &qos->liveliness, &property->liveliness)) != DDS_RETCODE_OK) {
        return DDSDataReaderQos_getFailed("liveliness", result);
    }
    if ((result = DDS_ReliabilityQosPolicy_from_presentation_qos_policy(
             &qos->reliability, &property->reliability)) != DDS_RETCODE_OK) {
        return DDSDataReaderQos_getFailed("reliability", result);
    }
    if ((result = DDS_DestinationOrderQosPolicy_from_presentation_qos_policy(
             &qos->destination_order, &property->destinationOrder)) != DDS_RETCODE_OK) {
        return DDSDataReaderQos_getFailed("destination_order", result);
    }
    if ((result = DDS_HistoryQosPolicy_from_presentation_qos_policy(&qos->history, &property->history)) !=
        DDS_RETCODE_OK) {
        return DDSDataReaderQos_getFailed("history", result);
    }
    if ((result = DDS_ResourceLimitsQosPolicy_from_presentation_qos_policy(
             &qos->resource_limits, &property->resourceLimits)) != DDS_RETCODE_OK) {
        return DDSDataReaderQos_getFailed("resource_limits", result);
    }
    // User data comes back through the group data conversion. That call yields a DDS return code,
    // so the code itself is passed on, unlike the way out, where a general error replaces it.
    if ((result = DDS_GroupDataQosPolicy_from_presentation_qos_policy(
             &qos->user_data, &property->userData)) != DDS_RETCODE_OK) {
        return DDSDataReaderQos_getFailed("user_data", result);
    }
    // Wraps the bare kind in the record the conversion expects; nothing has to be written back, as
    // the property is only read here.
    const PRESOwnershipQosPolicy ownership = {property->ownershipKind};
    if ((result = OwnershipQosPolicy_from_presentation_qos_policy(&qos->ownership, &ownership)) !=
        DDS_RETCODE_OK) {
        return DDSDataReaderQos_getFailed("ownership", result);
    }
    return DDS_RETCODE_OK;
}

// The vendor-specific flag arrives as an argument because the way out does not store it in the
// property. A caller that passes the wrong value changes the QoS without any error.
void DDSDataReaderQos_getReaderPolicies(DDS_DataReaderQos *qos, const PRESPsReaderProperty *property,
                                        DDS_Boolean vendorSpecific) {
    DDS_TimeBasedFilterQosPolicy_from_presentation_qos_policy(&qos->time_based_filter,
                                                              &property->timeBasedFilterMinimumSeparation);
    // Filled by position: the no-writer delay comes first and the disposed delay second.
    // Reordering the members of that record would swap the two purge delays here without a compile
    // error.
    const PRESReaderDataLifecycleQosPolicy lifecycle = {property->autopurgeNoWriterSamplesDelay,
                                                        property->autopurgeDisposedSamplesDelay};
    DDS_ReaderDataLifecycleQosPolicy_from_presentation_qos_policy(&qos->reader_data_lifecycle, &lifecycle);
    // Restores the per-writer sample limit from the limits record; the property's separate receive
    // queue size is not consulted.
    DDS_DataReaderResourceLimitsQosPolicy_from_presentation_qos_policy(&qos->reader_resource_limits,
                                                                       &property->readerResourceLimits);

    DDS_DataReaderProtocolQosPolicy &protocol = qos->protocol;
    const MIGGuid &guid = property->virtualGuid;
    // The words must stand in the order in which the way out filled them, hostId from octets 0 to
    // 3 through objectId from octets 12 to 15. Any other order would return a different GUID from
    // the one that was set.
    const uint32_t words[4] = {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId, guid.objectId};
    DDS_GUID_to_octetsI(&protocol.virtual_guid, words);
    protocol.expects_inline_qos = property->expectsInlineQos != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    protocol.disable_positive_acks =
        property->disablePositiveAcks != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    protocol.propagate_dispose_of_unregistered_instances =
        property->propagateDisposeOfUnregisteredInstances != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    DDS_RtpsReliableReaderProtocol_from_presentation_qos_policy(&protocol.rtps_reliable_reader,
                                                                &property->protocol);
    protocol.vendor_specific_entity = vendorSpecific;
}

// The transport lists the caller keeps beside the property; a NULL list leaves the QoS's own.
DDS_ReturnCode_t DDSDataReaderQos_getTransports(DDS_DataReaderQos *qos,
                                                const DDS_TransportSelectionQosPolicy *transportSelection,
                                                const DDS_TransportUnicastQosPolicy *unicast,
                                                const DDS_TransportMulticastQosPolicy *multicast,
                                                const DDS_TransportEncapsulationQosPolicy *encapsulation) {
    // These copies signal failure with a null result and give no code, so each failure becomes
    // DDS_RETCODE_ERROR under the member's name. Lists copied before the failing one stay
    // replaced; if multicast fails, the QoS already has the new selection and unicast lists.
    if (transportSelection != nullptr &&
        DDS_TransportSelectionQosPolicy_copy(&qos->transport_selection, transportSelection) == nullptr) {
        return DDSDataReaderQos_getFailed("transport_selection", DDS_RETCODE_ERROR);
    }
    if (unicast != nullptr && DDS_TransportUnicastQosPolicy_copy(&qos->unicast, unicast) == nullptr) {
        return DDSDataReaderQos_getFailed("unicast", DDS_RETCODE_ERROR);
    }
    if (multicast != nullptr && DDS_TransportMulticastQosPolicy_copy(&qos->multicast, multicast) == nullptr) {
        return DDSDataReaderQos_getFailed("multicast", DDS_RETCODE_ERROR);
    }
    if (encapsulation != nullptr &&
        DDS_TransportEncapsulationQosPolicy_copy(&qos->encapsulation, encapsulation) == nullptr) {
        return DDSDataReaderQos_getFailed("encapsulation", DDS_RETCODE_ERROR);
    }
    return DDS_RETCODE_OK;
}

// Mirrors the last step of the way out, so a member added to one belongs in the other too.
DDS_ReturnCode_t DDSDataReaderQos_getTail(DDS_DataReaderQos *qos, const PRESPsReaderProperty *property) {
    qos->type_support.plugin_data = property->typeSupportData;
    DDS_ReturnCode_t result =
        DDS_PropertyQosPolicy_from_presentation_qos_policy(&qos->property, &property->propertyList);
    if (result != DDS_RETCODE_OK) {
        return DDSDataReaderQos_getFailed("property", result);
    }
    if ((result = DDS_ServiceQosPolicy_from_presentation_qos_policy(&qos->service, &property->serviceKind)) !=
        DDS_RETCODE_OK) {
        return DDSDataReaderQos_getFailed("service", result);
    }
    return DDS_RETCODE_OK;
}

}  // namespace

// Converts in four steps and stops at the first failure, whose code it returns. The third argument
// is accepted and ignored. The participant record supplies what the QoS cannot know: service id,
// domain, participant index, ports, configurator and worker.
DDS_ReturnCode_t DDS_DataReaderQos_to_presentation_qos(DDS_DataReaderQos *qos, PRESPsReaderProperty *property,
                                                       void *unused,
                                                       const DDSEntityQosParticipant *participant) {
    (void)unused;
    // Only the first null argument is named, in parameter order: if qos and participant are both
    // null, the message says "qos". Nothing has been written to the property at this point.
    if (qos == nullptr || property == nullptr || participant == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, QAVLog_LEVEL_ERROR, DDS_DATAREADER_QOS_TO_METHOD,
                     &DDS_LOG_BAD_PARAMETER_s,
                     qos == nullptr        ? "qos"
                     : property == nullptr ? "property"
                                           : "participant");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Comes from the participant and has no counterpart in the QoS, so the way back does not read
    // it.
    property->serviceId = participant->serviceId;
    DDS_ReturnCode_t result = DDSDataReaderQos_setTopicPolicies(qos, property);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    DDSDataReaderQos_setReaderPolicies(qos, property);
    if ((result = DDSDataReaderQos_setTransports(qos, property, participant)) != DDS_RETCODE_OK) {
        return result;
    }
    return DDSDataReaderQos_setTail(qos, property);
}

// Rebuilds the QoS from the property plus the four transport policies, which have to be handed in
// because the locators in the property are not turned back into policies. Each of the four may be
// null. After a failure the QoS holds a mixture of new and earlier values.
DDS_ReturnCode_t DDS_DataReaderQos_from_presentation_qos(
    DDS_DataReaderQos *qos, const PRESPsReaderProperty *property,
    const DDS_TransportSelectionQosPolicy *transport_selection, const DDS_TransportUnicastQosPolicy *unicast,
    const DDS_TransportMulticastQosPolicy *multicast,
    const DDS_TransportEncapsulationQosPolicy *encapsulation, DDS_Boolean vendor_specific) {
    if (qos == nullptr || property == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, QAVLog_LEVEL_ERROR, DDS_DATAREADER_QOS_FROM_METHOD,
                     &DDS_LOG_BAD_PARAMETER_s, qos == nullptr ? "qos" : "property");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_ReturnCode_t result = DDSDataReaderQos_getTopicPolicies(qos, property);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    DDSDataReaderQos_getReaderPolicies(qos, property, vendor_specific);
    if ((result = DDSDataReaderQos_getTransports(qos, transport_selection, unicast, multicast,
                                                 encapsulation)) != DDS_RETCODE_OK) {
        return result;
    }
    return DDSDataReaderQos_getTail(qos, property);
}

// Sets up the user data and property list members that the conversions above write and read, using
// the given maximums. Unlike those conversions it does not test its pointers, so both must be
// valid. If the user data part fails, the property list is not touched.
DDS_ReturnCode_t DDS_DataReaderQos_setup_presentation_qosI(DDS_DataReaderQos *qos,
                                                           PRESPsReaderProperty *property,
                                                           DDS_Long user_data_max, DDS_Long property_count,
                                                           DDS_Long property_string_max) {
    if (DDS_UserDataQosPolicy_setup_presentation_policyI(&qos->user_data, &property->userData,
                                                         user_data_max) != 0) {
        return DDS_RETCODE_ERROR;
    }
    // Passes null where a property policy could go, so the setup depends on the count and string
    // maximums alone and not on the properties in this QoS.
    return DDS_PropertyQosPolicy_setup_presentation_policyI(nullptr, &property->propertyList, property_count,
                                                            property_string_max);
}

// Acts on the property list alone and returns that call's code unchanged. The pointer is not
// tested, so it must refer to a valid property.
DDS_ReturnCode_t DDS_DataReaderQos_finalize_presentation_qosI(PRESPsReaderProperty *property) {
    return DDS_PropertyQosPolicy_finalize_presentation_policyI(&property->propertyList);
}
