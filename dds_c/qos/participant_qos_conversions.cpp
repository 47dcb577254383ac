// The participant QoS in the terms of the layers a participant creates.
//
// Each layer receives the parts of several policies, always through those policies' own
// conversions, so that a setting is translated in one place only. The presentation participant
// is converted member by member to the end even when one member fails, so that a caller that
// only logs the failure still hands down every setting that could be expressed.

#include "dds_c/dds_string.h"
#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/qos/discovery_config_qos_presentation.h"
#include "dds_c/qos/discovery_qos_presentation.h"
#include "dds_c/qos/participant_qos_presentation.h"
#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/qos/thread_settings_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/property_presentation.h"
#include "platform/osapi/heap.h"

namespace {

// Keeps the first failure of a sequence of steps that all run.
struct DDSFirstFailure {
    // Starts as OK, so a sequence in which nothing fails answers DDS_RETCODE_OK.
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    // The step is an argument, so it has already run by the time its code is looked at; a failure
    // never holds back the next step. Noting OK, ERROR and then BAD_PARAMETER leaves ERROR.
    void note(DDS_ReturnCode_t stepResult) {
        if (result == DDS_RETCODE_OK && stepResult != DDS_RETCODE_OK) {
            result = stepResult;
        }
    }
};

void DDSParticipantQos_logSetFailure(const char *methodName, const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_SET_FAILURE_s, what);
}

// For conversions that take a writable record while the QoS is const here. It may be used only
// where the callee leaves the record unchanged.
template <class T>
T *DDSParticipantQos_mutable(const T *member) {
    return const_cast<T *>(member);
}

// ---- the presentation participant: the identity and the policies' own conversions ----

void DDSParticipantQos_identityToPresentation(const DDS_DomainParticipantQos *qos,
                                              DDSParticipantPresentationQos *property) {
    // The four identity fields sit in the outer DDSParticipantPresentationQos, not in the
    // PRESParticipantProperty nested in it, which is why this helper takes the outer record.
    property->rtpsHostId = qos->wire_protocol.rtps_host_id;
    property->rtpsAppId = qos->wire_protocol.rtps_app_id;
    property->rtpsInstanceId = qos->wire_protocol.rtps_instance_id;
    property->rtpsAutoIdKind = qos->wire_protocol.rtps_auto_id_kind;
}

// The exact mirror of the function above. A field added to one must be added to the other, or a
// QoS converted there and back loses it.
void DDSParticipantQos_identityFromPresentation(DDS_DomainParticipantQos *qos,
                                                const DDSParticipantPresentationQos *property) {
    qos->wire_protocol.rtps_host_id = property->rtpsHostId;
    qos->wire_protocol.rtps_app_id = property->rtpsAppId;
    qos->wire_protocol.rtps_instance_id = property->rtpsInstanceId;
    qos->wire_protocol.rtps_auto_id_kind = property->rtpsAutoIdKind;
}

// Converts the policies for event, receiver pool, database and discovery configuration into one
// property. The first three can each set the answer; the discovery configuration step does not
// contribute to it.
DDS_ReturnCode_t DDSParticipantQos_threadsToPresentation(const DDS_DomainParticipantQos *qos,
                                                         PRESParticipantProperty *property) {
    DDSFirstFailure failure;
    failure.note(DDS_EventQosPolicy_to_presentation_qos_policy(&qos->event, property));
    failure.note(DDS_ReceiverPoolQosPolicy_to_presentation_qos_policy(&qos->receiver_pool, property));
    failure.note(DDS_DatabaseQosPolicy_to_participant_property(&qos->database, property));
    DDS_DiscoveryConfigQosPolicy_to_presentation_qos_policy(&qos->discovery_config, property);
    return failure.result;
}

// The way back, with the same four policies in the same order and the same three results counted.
DDS_ReturnCode_t DDSParticipantQos_threadsFromPresentation(DDS_DomainParticipantQos *qos,
                                                           const PRESParticipantProperty *property) {
    DDSFirstFailure failure;
    failure.note(DDS_EventQosPolicy_from_presentation_qos_policy(&qos->event, property));
    failure.note(DDS_ReceiverPoolQosPolicy_from_presentation_qos_policy(&qos->receiver_pool, property));
    failure.note(DDS_DatabaseQosPolicy_from_participant_property(&qos->database, property));
    DDS_DiscoveryConfigQosPolicy_from_presentation_qos_policy(&qos->discovery_config, property);
    return failure.result;
}

// The three steps both discovery plug-ins' properties take, in their order: the discovery policy
// (its own code), the discovery configuration (ERROR) and the resource limits' pools. The first
// failure is logged under methodName and answered.
template <typename Property, typename Pools, typename DiscoveryStep, typename ConfigStep>
DDS_ReturnCode_t DDSParticipantQos_toDiscoveryProperty(const char *methodName, DDS_DomainParticipantQos *qos,
                                                       Property *property, Pools *pools,
                                                       DiscoveryStep discoveryStep, ConfigStep configStep) {
    // The steps come in as callables so that they run only when their turn comes: the
    // configuration step is not called after a discovery failure. Zero is success, and any other
    // value is returned to the caller as it is.
    const int discoveryResult = discoveryStep();
    if (discoveryResult != 0) {
        DDSParticipantQos_logSetFailure(methodName, "discovery QoS");
        return discoveryResult;
    }
    // The configuration step's own value is not passed on: anything but 0 becomes
    // DDS_RETCODE_ERROR.
    if (configStep() != 0) {
        DDSParticipantQos_logSetFailure(methodName, "discoveryConfig QoS");
        return DDS_RETCODE_ERROR;
    }
    // Property and Pools are template types, so this one call picks the limits conversion that
    // matches the plug-in. Another plug-in could use this helper only if such a conversion existed
    // for its types.
    const DDS_ReturnCode_t limitsResult = DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_property(
        &qos->resource_limits, property, pools);
    if (limitsResult != DDS_RETCODE_OK) {
        DDSParticipantQos_logSetFailure(methodName, "discovery QoS");
    }
    return limitsResult;
}

}  // namespace

// ---- the presentation participant ----

DDS_ReturnCode_t DDS_DomainParticipantQos_to_presentation_qos(const DDS_DomainParticipantQos *qos,
                                                              DDSParticipantPresentationQos *property,
                                                              const DDSEntityRecordSizes *sizes) {
    DDSFirstFailure failure;
    // Most settings go into the nested record, while the identity and the pools belong to the
    // outer one. That is why some calls below take pres and others take property or its pools.
    PRESParticipantProperty *pres = &property->property;
    DDS_OctetSeq_to_presentation_sequenceI(DDSParticipantQos_mutable(&qos->user_data.value), &pres->userData);
    DDS_EntityFactoryQosPolicy_to_presentation_qos_policy(&qos->entity_factory,
                                                          &pres->autoenableCreatedEntities);
    DDSParticipantQos_identityToPresentation(qos, property);
    // Fills two places at once: the nested record and the pools beside it. The way back reads the
    // same two, so they have to stay together.
    failure.note(DDS_DomainParticipantResourceLimitsQosPolicy_to_presentation_qos(&qos->resource_limits, pres,
                                                                                  &property->pools));
    failure.note(DDS_UserObjectQosPolicy_to_presentation_qos(&qos->user_object, pres, sizes));
    failure.note(DDSParticipantQos_threadsToPresentation(qos, pres));
    // The entries array of this list is what DDS_DomainParticipantQos_release_presentation_viewI
    // frees once the property is no longer needed.
    failure.note(DDS_PropertyQosPolicy_to_presentation_qos_policy(DDSParticipantQos_mutable(&qos->property),
                                                                  &pres->propertyList));
    // Only the pointers are handed over, for the name and for the plug-in data below. The QoS must
    // keep both alive and unchanged for as long as the property is in use.
    pres->participantName = qos->participant_name.name;
    pres->typeSupportPluginData = qos->type_support.plugin_data;
    return failure.result;
}

// Frees the entries array alone. The user data and the name are not touched, nor are the strings
// the entries refer to. The pointer and both counts are cleared together, so the list afterwards
// reads as empty and does not point at freed memory.
void DDS_DomainParticipantQos_release_presentation_viewI(DDSParticipantPresentationQos *property) {
    QAVOsapiHeap_freeArray(property->property.propertyList.entries);
    property->property.propertyList.entries = nullptr;
    property->property.propertyList.maximum = 0;
    property->property.propertyList.length = 0;
}

// Readies a property for the presentation layer to fill, with room for the given maximums, so that
// DDS_DomainParticipantQos_from_presentation_qos can read it back. Unlike the conversions, it
// stops at the first failure, and the members prepared before that stay prepared.
DDS_ReturnCode_t DDS_DomainParticipantQos_setup_presentation_qosI(DDS_DomainParticipantQos *qos,
                                                                  DDSParticipantPresentationQos *property,
                                                                  DDS_Long user_data_max,
                                                                  DDS_Long property_count,
                                                                  DDS_Long property_string_max) {
    PRESParticipantProperty *pres = &property->property;
    if (DDS_UserDataQosPolicy_setup_presentation_policyI(&qos->user_data, &pres->userData, user_data_max) !=
        0) {
        return DDS_RETCODE_ERROR;
    }
    // The list gets no policy of the QoS to work from, only its sizes, while the user data and the
    // name are set up on the QoS's own members. This is also the one step whose code is returned
    // unchanged; the other two turn any failure into DDS_RETCODE_ERROR.
    const DDS_ReturnCode_t listResult = DDS_PropertyQosPolicy_setup_presentation_policyI(
        nullptr, &pres->propertyList, property_count, property_string_max);
    if (listResult != DDS_RETCODE_OK) {
        return listResult;
    }
    // The name's room is a fixed constant, whereas the sizes of the user data and the property
    // list come from the caller.
    if (DDS_EntityNameQosPolicy_setup_presentation_policyI(&qos->participant_name, &pres->participantName,
                                                           DDS_ENTITY_NAME_QOS_POLICY_NAME_MAX_LENGTH) != 0) {
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// Only the property list is given back here. The user data and the name were set up on the QoS's
// members and stay with the QoS, to be released when it is finalized.
void DDS_DomainParticipantQos_finalize_presentation_qosI(DDSParticipantPresentationQos *property) {
    DDS_PropertyQosPolicy_finalize_presentation_policyI(&property->property.propertyList);
}

DDS_ReturnCode_t DDS_DomainParticipantQos_from_presentation_qos(
    DDS_DomainParticipantQos *qos, const DDSParticipantPresentationQos *property) {
    // As on the way out, every member is attempted and the first failure is answered, so after an
    // error the QoS holds new values wherever the conversion worked.
    DDSFirstFailure failure;
    const PRESParticipantProperty *pres = &property->property;
    // A property that was not set up on this QoS (another participant's, say) carries user data
    // the QoS may not have room for yet.
    if ((pres->userData.buffer != qos->user_data.value.contiguous_buffer &&
         DDS_OctetSeq_ensure_maximumI(&qos->user_data.value, pres->userData.length) != 0) ||
        DDS_OctetSeq_from_presentation_sequenceI(&qos->user_data.value, &pres->userData) != 0) {
        // Reached when the sequence could not grow or when the data could not be taken over. Room
        // is made only if the buffers differ; a property set up on this QoS shares its buffer and
        // goes straight to the conversion. When growing fails, the conversion is not tried. Either
        // way the remaining members are still converted.
        failure.note(DDS_RETCODE_ERROR);
    }
    DDS_EntityFactoryQosPolicy_from_presentation_qos_policy(&qos->entity_factory,
                                                            &pres->autoenableCreatedEntities);
    DDSParticipantQos_identityFromPresentation(qos, property);
    failure.note(DDS_DomainParticipantResourceLimitsQosPolicy_from_presentation_qos(&qos->resource_limits,
                                                                                    pres, &property->pools));
    failure.note(DDS_UserObjectQosPolicy_from_presentation_qos(&qos->user_object, pres));
    failure.note(DDSParticipantQos_threadsFromPresentation(qos, pres));
    failure.note(DDS_PropertyQosPolicy_from_presentation_qos_policy(&qos->property, &pres->propertyList));
    // A setup made the name view the QoS's own buffer; anything else is copied into it.
    if (pres->participantName != qos->participant_name.name &&
        DDS_EntityNameQosPolicy_from_participant_property(&qos->participant_name, pres) != 0) {
        // The test above compares pointers, not text: the same pointer, or null on both sides,
        // means there is nothing to copy. A different pointer with equal text still goes through
        // the copy.
        failure.note(DDS_RETCODE_ERROR);
    }
    // The pointer is taken over as it stands, so the QoS refers to the same plug-in data as the
    // property.
    qos->type_support.plugin_data = pres->typeSupportPluginData;
    return failure.result;
}

// ---- the publish-subscribe service ----

DDS_ReturnCode_t DDS_DomainParticipantQos_to_service_property(const DDS_DomainParticipantQos *qos,
                                                              PRESPsServiceProperty *property,
                                                              const DDSEntityRecordSizes *sizes) {
    // The limits come first and a failure there ends the conversion, unlike the presentation
    // participant's, which goes on. The property then lacks the discovery configuration and user
    // object settings and should not be used.
    const DDS_ReturnCode_t result =
        DDS_DomainParticipantResourceLimitsQosPolicy_to_service_property(&qos->resource_limits, property);
    if (result != DDS_RETCODE_OK) {
        DDSParticipantQos_logSetFailure("DDS_DomainParticipantQos_to_service_property", "resource_limits");
        return result;
    }
    DDS_DiscoveryConfigQosPolicy_to_service_property(&qos->discovery_config, property);
    // The user object step has the last word: its code is the function's answer, and a failure in
    // it is not logged here. The record sizes are needed by this step alone.
    return DDS_UserObjectQosPolicy_to_service_property(&qos->user_object, property, sizes);
}

// The way back does not stop early: a failure in the limits still lets the discovery configuration
// and the user object be read, and the first failure is answered.
DDS_ReturnCode_t DDS_DomainParticipantQos_from_service_property(DDS_DomainParticipantQos *qos,
                                                                const PRESPsServiceProperty *property) {
    DDSFirstFailure failure;
    failure.note(
        DDS_DomainParticipantResourceLimitsQosPolicy_from_service_property(&qos->resource_limits, property));
    DDS_DiscoveryConfigQosPolicy_from_service_property(&qos->discovery_config, property);
    failure.note(DDS_UserObjectQosPolicy_from_service_property(&qos->user_object, property));
    return failure.result;
}

// Tells whether two QoS records agree on the resource limits and the user object as the service
// sees them. A difference in any other policy does not change the answer. The first mismatch is
// logged as a warning and ends the comparison, so a differing user object goes unreported while
// the limits differ too.
DDS_Boolean DDS_DomainParticipantQos_is_service_qos_equal(const DDS_DomainParticipantQos *a,
                                                          const DDS_DomainParticipantQos *b,
                                                          const DDSEntityRecordSizes *sizes) {
    const char *const METHOD_NAME = "DDS_DomainParticipantQos_is_service_qos_equal";
    if (!DDS_DomainParticipantResourceLimitsQosPolicy_is_service_equal(
            &a->resource_limits, &b->resource_limits, DDS_BOOLEAN_FALSE)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_FAILURE_s,
                     "equal resource_limits");
        return DDS_BOOLEAN_FALSE;
    }
    if (!DDS_UserObjectQosPolicy_is_service_equal(&a->user_object, &b->user_object, sizes)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_FAILURE_s,
                     "equal user_object");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- discovery and liveliness ----

DDS_ReturnCode_t DDS_DomainParticipantQos_to_simple_participant_discovery_property(
    DDS_DomainParticipantQos *qos, DISCSimpleParticipantDiscoveryPluginProperty *property,
    DDSParticipantDiscoveryPools *pools, PRESParticipant *participant, REDAWorker *worker) {
    // Supplies the participant plug-in's two steps to the shared helper. Capturing by reference is
    // enough, because the helper calls both before it returns. The configuration step also
    // receives the QoS's property policy, which the endpoint variant below does not pass.
    return DDSParticipantQos_toDiscoveryProperty(
        "DDS_DomainParticipantQos_to_simple_participant_discovery_property", qos, property, pools,
        [&] { return DDS_DiscoveryQosPolicy_to_spdp_property(&qos->discovery, property); },
        [&] {
            return DDS_DiscoveryConfigQosPolicy_to_spdp_property(&qos->discovery_config, property,
                                                                 &qos->property, participant, worker);
        });
}

DDS_ReturnCode_t DDS_DomainParticipantQos_to_simple_endpoint_discovery_property(
    DDS_DomainParticipantQos *qos, DISCSimpleEndpointDiscoveryPluginProperty *property,
    DDSEndpointDiscoveryPools *pools, PRESParticipant *participant, REDAWorker *worker) {
    // Same helper and same order of steps; the types of property and pools lead it to the endpoint
    // plug-in's limits conversion. The method name is passed in so that a failure is logged under
    // this function.
    return DDSParticipantQos_toDiscoveryProperty(
        "DDS_DomainParticipantQos_to_simple_endpoint_discovery_property", qos, property, pools,
        [&] { return DDS_DiscoveryQosPolicy_to_sedp_property(&qos->discovery, property); },
        [&] {
            return DDS_DiscoveryConfigQosPolicy_to_sedp_property(&qos->discovery_config, property,
                                                                 participant, worker);
        });
}

// The redundancy comes straight from the discovery configuration, and the rest from the resource
// limits. No result is reported to the caller.
void DDS_DomainParticipantQos_to_discovery_plugin_property(const DDS_DomainParticipantQos *qos,
                                                           DISCPluginManagerProperty *property) {
    property->desiredRedundancy = qos->discovery_config.endpoint_plugin_desired_redundancy;
    DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_plugin_property(&qos->resource_limits,
                                                                              property);
}

// Returns nothing, so a failure shows in the log only. Each step runs whatever happened to the one
// before, and the property keeps everything that could be set.
void DDS_DomainParticipantQos_to_liveliness_property(DDS_DomainParticipantQos *qos,
                                                     PRESInterParticipantProperty *property,
                                                     DDSLivelinessPools *pools) {
    const char *const METHOD_NAME = "DDS_DomainParticipantQos_to_liveliness_property";
    // The call below gets the array without its length, so the array must have exactly the size
    // the join counts on: the longest list plus one character for the terminator. Changing the
    // field's size, or turning it into a pointer, stops the build here.
    static_assert(sizeof(property->transportAliases) == DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX + 1,
                  "the alias list is joined into the liveliness property in place");
    property->transportPriority = qos->discovery.metatraffic_transport_priority;
    // A failed join is only a warning, and the conversion carries on with the limits and the
    // configuration.
    if (DDS_TransportSelectionQosPolicy_AliasList_from_StringSeq(
            property->transportAliases, &qos->discovery.enabled_transports) != DDS_RETCODE_OK) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_FAILURE_s,
                     "transport alias list");
    }
    // Both results are stored before either is tested. Joining the two calls with || in the
    // condition would skip the configuration step whenever the limits failed.
    const bool limitsSet = DDS_DomainParticipantResourceLimitsQosPolicy_to_liveliness_property(
                               &qos->resource_limits, property, pools) == DDS_RETCODE_OK;
    const bool configSet =
        DDS_DiscoveryConfigQosPolicy_to_liveliness_property(&qos->discovery_config, property) == 0;
    // One entry covers both steps, so it does not tell whether the limits, the configuration or
    // both failed.
    if (!limitsSet || !configSet) {
        DDSParticipantQos_logSetFailure(METHOD_NAME, "liveliness QoS");
    }
}
