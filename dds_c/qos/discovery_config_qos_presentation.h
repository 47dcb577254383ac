#pragma once
// The discovery configuration and publish mode policies against a participant and in the terms
// of the layers below: the participant's flow controllers, the properties of the simple
// participant and endpoint discovery plug-ins, of the participant liveliness channel, of the
// publish-subscribe service and of the presentation participant.
//
// Where an operation needs the participant, it takes the presentation participant and the
// calling thread's worker: all it asks of the participant is a flow controller by name.
// Durations travel as clock time (infinite stays infinite); booleans widen to 32-bit words.

#include <cstdint>

#include "dds_c/dds_discovery_config_qos.h"
#include "dds_c/dds_property.h"
#include "disc/sedp/simple_endpoint_discovery.h"
#include "disc/spdp/simple_participant_plugin.h"
#include "pres/participant/inter_participant_channel.h"
#include "pres/participant/participant.h"
#include "pres/service/ps_endpoint_property.h"
#include "pres/service/ps_service.h"

struct REDAWorker;

// The property whose decimal value, when present in the participant's property QoS, replaces
// the announcement count of enabling.
extern const char *const DDS_DISCOVERY_CONFIG_ANNOUNCEMENTS_ON_ENABLE_PROPERTY;
// "dds.participant.discovery_config.initial_participant_announcements_on_enable"

// ---- publish mode ----

// FALSE (warned) when a participant is given, the name is neither NULL nor empty and the
// participant has no flow controller of that name; or when the kind is neither 0 nor 1.
DDS_Boolean DDS_PublishModeQosPolicy_is_consistentI(const DDS_PublishModeQosPolicy *self,
                                                    PRESParticipant *participant, REDAWorker *worker);
// Asynchronous: the named flow controller (the default one for a NULL or empty name) into the
// writer property, NULL and a warning when the participant has none of that name
// (DDS_RETCODE_BAD_PARAMETER). Any other kind: NULL, synchronous publication.
DDS_ReturnCode_t DDS_PublishModeQosPolicy_to_presentation_qos_policy(const DDS_PublishModeQosPolicy *self,
                                                                     PRESPsWriterProperty *property,
                                                                     PRESParticipant *participant,
                                                                     REDAWorker *worker);
// A flow controller makes the policy asynchronous with an owned copy of its name; none makes it
// synchronous with an owned copy of the default name. A controller whose name cannot be read
// is warned about and leaves the name as it was (DDS_RETCODE_BAD_PARAMETER); a name that cannot
// be copied gives DDS_RETCODE_OUT_OF_RESOURCES with the old name kept.
DDS_ReturnCode_t DDS_PublishModeQosPolicy_from_presentation_qos_policy(DDS_PublishModeQosPolicy *self,
                                                                       const PRESPsWriterProperty *property,
                                                                       REDAWorker *worker);

// ---- the reliable protocol records ----
// None of these fails or logs.

void DDS_RtpsReliableWriterProtocol_to_presentation_qos_policy(const DDS_RtpsReliableWriterProtocol_t *self,
                                                               PRESPsWriterProtocol *protocol);
// A negative max_heartbeat_retries comes back as -1; the flags as TRUE or FALSE.
void DDS_RtpsReliableWriterProtocol_from_presentation_qos_policy(DDS_RtpsReliableWriterProtocol_t *self,
                                                                 const PRESPsWriterProtocol *protocol);
void DDS_RtpsReliableReaderProtocol_to_presentation_qos_policy(const DDS_RtpsReliableReaderProtocol_t *self,
                                                               PRESPsReaderProtocol *protocol);
void DDS_RtpsReliableReaderProtocol_from_presentation_qos_policy(DDS_RtpsReliableReaderProtocol_t *self,
                                                                 const PRESPsReaderProtocol *protocol);
// The six fragmentation settings into the reader's resource limits, one to one.
void DDS_BuiltinReaderFragmentationResourceLimits_to_presentation_qos_policy(
    const DDS_BuiltinReaderFragmentationResourceLimits_t *self, PRESPsReaderResourceLimitsQosPolicy *limits);

// ---- discovery configuration ----

// The bounds in their order; the first failure is warned with its field's name (a record
// check's own warning comes first, then the record's name). The publish modes are checked
// against the participant's flow controllers when a participant is given.
DDS_Boolean DDS_DiscoveryConfigQosPolicy_is_consistent(const DDS_DiscoveryConfigQosPolicy *self,
                                                       PRESParticipant *participant, REDAWorker *worker);

// The participant discovery settings: announcement counts, lease, assert and announcement
// periods, the participant state writer and the participant proxy reader. 0; 1 when the
// participant's property QoS gives a negative announcement count for enabling (printed), after
// which nothing more is written.
int DDS_DiscoveryConfigQosPolicy_to_spdp_property(const DDS_DiscoveryConfigQosPolicy *self,
                                                  DISCSimpleParticipantDiscoveryPluginProperty *property,
                                                  DDS_PropertyQosPolicy *participantProperty,
                                                  PRESParticipant *participant, REDAWorker *worker);
// The endpoint discovery settings: the announced-only flag, the two readers' protocols and
// fragmentation, the two writers' protocols, latency budgets and publish modes. 0.
int DDS_DiscoveryConfigQosPolicy_to_sedp_property(const DDS_DiscoveryConfigQosPolicy *self,
                                                  DISCSimpleEndpointDiscoveryPluginProperty *property,
                                                  PRESParticipant *participant, REDAWorker *worker);
// The participant message reader's and writer's protocols. 0.
int DDS_DiscoveryConfigQosPolicy_to_liveliness_property(const DDS_DiscoveryConfigQosPolicy *self,
                                                        PRESInterParticipantProperty *property);

// max_liveliness_loss_detection_period to and from the service's property.
void DDS_DiscoveryConfigQosPolicy_to_service_property(const DDS_DiscoveryConfigQosPolicy *self,
                                                      PRESPsServiceProperty *property);
void DDS_DiscoveryConfigQosPolicy_from_service_property(DDS_DiscoveryConfigQosPolicy *self,
                                                        const PRESPsServiceProperty *property);

// The lease, the purge flag (set for the liveliness-based purge), the purge's longest period and
// the promiscuity (0xFFFF kept, anything else as 1), and back.
void DDS_DiscoveryConfigQosPolicy_to_presentation_qos_policy(const DDS_DiscoveryConfigQosPolicy *self,
                                                             PRESParticipantProperty *property);
void DDS_DiscoveryConfigQosPolicy_from_presentation_qos_policy(DDS_DiscoveryConfigQosPolicy *self,
                                                               const PRESParticipantProperty *property);
