#pragma once
// The participant QoS checked against the participant it configures, and converted into the
// properties of the layers a participant creates: the presentation participant, the
// publish-subscribe service, simple participant and endpoint discovery, the discovery plug-in
// manager and participant liveliness (C++ only, inside the API's sources).
//
// Several settings have no field in the lower layer's property: the GUID prefix words (the
// presentation participant is created with its GUID) and the pools the resource limits size.
// They travel in records beside the property, which the participant keeps while it creates its
// layers, so that every setting of the QoS reaches a record.

#include <cstdint>

#include "dds_c/dds_participant_qos.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "disc/manager/plugin_manager.h"
#include "disc/sedp/simple_endpoint_discovery.h"
#include "disc/spdp/simple_participant_plugin.h"
#include "pres/participant/inter_participant_channel.h"
#include "pres/participant/participant.h"
#include "pres/service/ps_service.h"

struct REDAWorker;

// The rules in their order; the first one broken is warned and FALSE returned. participant
// (with worker) is the participant the QoS is for, or NULL before it exists: the discovery
// configuration's flow controller names are checked against it.
DDS_Boolean DDS_DomainParticipantQos_is_consistentI(const DDS_DomainParticipantQos *qos,
                                                    PRESParticipant *participant, REDAWorker *worker);

// ---- the presentation participant ----

struct DDSParticipantPresentationQos {
    PRESParticipantProperty property;
    // The GUID prefix words (0: chosen when the participant is created) and how automatic
    // ones are derived.
    uint32_t rtpsHostId;
    uint32_t rtpsAppId;
    uint32_t rtpsInstanceId;
    int32_t rtpsAutoIdKind;
    DDSParticipantResourcePools pools;
};

// Every member that reaches the presentation participant. The user data and the property list
// are views into the QoS's own buffers (the property list's entry array is allocated here: free
// it with DDS_DomainParticipantQos_release_presentation_viewI), the name and the type support
// data are the QoS's pointers, so the QoS must outlive the property. The members are all
// converted whatever fails; the first failure is returned (a CPU list the thread bitmap cannot
// hold, an entry array that cannot be allocated).
DDS_ReturnCode_t DDS_DomainParticipantQos_to_presentation_qos(const DDS_DomainParticipantQos *qos,
                                                              DDSParticipantPresentationQos *property,
                                                              const DDSEntityRecordSizes *sizes);
void DDS_DomainParticipantQos_release_presentation_viewI(DDSParticipantPresentationQos *property);

// Prepares property for the presentation participant to fill: the user data maximum raised to
// user_data_max and viewed in place, a property list for property_count entries and
// property_string_max characters, and the name pointing at a buffer of the QoS's with room for
// 255 characters. DDS_RETCODE_OK, or the first step's failure.
DDS_ReturnCode_t DDS_DomainParticipantQos_setup_presentation_qosI(DDS_DomainParticipantQos *qos,
                                                                  DDSParticipantPresentationQos *property,
                                                                  DDS_Long user_data_max,
                                                                  DDS_Long property_count,
                                                                  DDS_Long property_string_max);
// Frees the property list the setup allocated.
void DDS_DomainParticipantQos_finalize_presentation_qosI(DDSParticipantPresentationQos *property);
// Each member back from the property. DDS_RETCODE_OK, or the first failure (all are tried).
DDS_ReturnCode_t DDS_DomainParticipantQos_from_presentation_qos(
    DDS_DomainParticipantQos *qos, const DDSParticipantPresentationQos *property);

// ---- the publish-subscribe service ----

DDS_ReturnCode_t DDS_DomainParticipantQos_to_service_property(const DDS_DomainParticipantQos *qos,
                                                              PRESPsServiceProperty *property,
                                                              const DDSEntityRecordSizes *sizes);
DDS_ReturnCode_t DDS_DomainParticipantQos_from_service_property(DDS_DomainParticipantQos *qos,
                                                                const PRESPsServiceProperty *property);
// Whether b can be applied to a service built from a: its resource limits and user objects
// build the same service.
DDS_Boolean DDS_DomainParticipantQos_is_service_qos_equal(const DDS_DomainParticipantQos *a,
                                                          const DDS_DomainParticipantQos *b,
                                                          const DDSEntityRecordSizes *sizes);

// ---- discovery and liveliness ----

// The discovery policy's, the discovery configuration's and the resource limits' parts, in this
// order; the first failure is logged and returned.
DDS_ReturnCode_t DDS_DomainParticipantQos_to_simple_participant_discovery_property(
    DDS_DomainParticipantQos *qos, DISCSimpleParticipantDiscoveryPluginProperty *property,
    DDSParticipantDiscoveryPools *pools, PRESParticipant *participant, REDAWorker *worker);
DDS_ReturnCode_t DDS_DomainParticipantQos_to_simple_endpoint_discovery_property(
    DDS_DomainParticipantQos *qos, DISCSimpleEndpointDiscoveryPluginProperty *property,
    DDSEndpointDiscoveryPools *pools, PRESParticipant *participant, REDAWorker *worker);
// The endpoint plug-ins' desired redundancy and the resource limits' part.
void DDS_DomainParticipantQos_to_discovery_plugin_property(const DDS_DomainParticipantQos *qos,
                                                           DISCPluginManagerProperty *property);
// The metatraffic priority and the discovery transports' aliases, then the resource limits' and
// the discovery configuration's parts. Failures are logged; the conversion goes on.
void DDS_DomainParticipantQos_to_liveliness_property(DDS_DomainParticipantQos *qos,
                                                     PRESInterParticipantProperty *property,
                                                     DDSLivelinessPools *pools);
