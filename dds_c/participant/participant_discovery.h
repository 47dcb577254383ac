#pragma once
// The discovery part of a participant: the discovery plug-in manager and the built-in plug-ins
// the QoS selects (simple participant discovery, simple endpoint discovery), the initial peers
// handed to participant discovery as destinations when the participant is enabled, and the
// guard on the discovery parts of the participant QoS.
//
// Built with the participant after its publish-subscribe service, enabled after the transports
// are up (a peer's locators come from the installed transports), shut down and finalized with
// the participant. The plug-ins leave process-wide type plug-ins behind: only the factory's
// deletion removes them (DDS_DomainParticipantDiscovery_delete_type_plugins).
//
// Locks: the plug-ins' groups live under the participant's table area (table_ea, plugin_ea);
// the manager's tables under the area the participant hands it. Nothing here takes a lock of
// its own: the plug-ins and the manager enter their areas themselves.

#include <cstdint>

#include "dds_c/dds_discovery_config_qos.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/qos/participant_qos_presentation.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "disc/manager/plugin_manager.h"
#include "disc/sedp/simple_endpoint_discovery.h"
#include "disc/spdp/simple_participant_plugin.h"

struct DDS_DomainParticipantImpl;
struct PRESParticipant;
struct PRESPsReader;
struct QAVNetioConfigurator;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAWorker;

// The third built-in plug-in kind of discovery_config.builtin_discovery_plugins: participant
// discovery as the client of a discovery service. The public mask names only the first two.
constexpr DDS_Long DDS_DISCOVERYCONFIG_BUILTIN_KDX = 0x4;

// The most locators one peer descriptor may expand into.
constexpr int32_t DDS_DOMAINPARTICIPANT_DISCOVERY_PEER_LOCATORS_MAX = 51;
// The longest joined peer list a log line shows.
constexpr int32_t DDS_DOMAINPARTICIPANT_DISCOVERY_PEERS_TEXT_MAX = 4096;

struct DDS_DomainParticipantDiscovery {
    int32_t domain_id;
    int32_t shut_down;  // set by the first shutdown
    DISCPluginManager *plugin_manager;
    int32_t spdp_enabled;  // the mask has DDS_DISCOVERYCONFIG_BUILTIN_SPDP
    int32_t sedp_enabled;  // the mask has DDS_DISCOVERYCONFIG_BUILTIN_SEDP
    int32_t kdx_enabled;   // the mask has DDS_DISCOVERYCONFIG_BUILTIN_KDX
    DISCSimpleParticipantDiscoveryPlugin *spdp_plugin;
    DISCSimpleEndpointDiscoveryPlugin *sedp_plugin;
    // Begins with the participant's GUID prefix and the service id; its kdxOnly word tells that
    // participant discovery runs for the third kind only.
    DISCSimpleParticipantDiscoveryPluginProperty spdp_property;
    DISCSimpleEndpointDiscoveryPluginProperty sedp_property;
    REDAExclusiveArea *table_ea;   // the participant's table area: the plug-ins' reader groups
    REDAExclusiveArea *plugin_ea;  // the same area again: the plug-ins' writer groups
    DDS_DiscoveryConfigQosPolicy discovery_config;  // copy of the QoS discovery_config
    // The pools the resource limits size, which the plug-in properties have no field for: the
    // conversions fill them beside the properties and they are kept for the part's life.
    DDSParticipantDiscoveryPools spdp_pools;
    DDSEndpointDiscoveryPools sedp_pools;
};

// Creates the manager and the selected plug-ins. participant is the DDS participant being built
// (not read here). 0, or non-zero after shutting down and finalizing what was made.
int DDS_DomainParticipantDiscovery_initialize(
    DDS_DomainParticipantDiscovery *self, int32_t domain_id, DDS_DomainParticipantImpl *participant,
    DDS_DomainParticipantQos *qos, PRESParticipant *presentation_participant, int32_t service_id,
    REDAExclusiveArea *table_ea, REDAExclusiveArea *plugin_ea, REDAExclusiveArea *plugin_manager_ea,
    REDAExclusiveArea *record_ea, REDADatabase *database, REDAWorker *worker);
// 0, or 1 (logged) when the plug-in cannot be made.
int DDS_DomainParticipantDiscovery_createSPDP(DDS_DomainParticipantDiscovery *self,
                                              PRESParticipant *presentation_participant, REDAWorker *worker);
// Hands every initial peer to participant discovery. Peer problems are logged per peer and never
// fail the enabling: 0.
int DDS_DomainParticipantDiscovery_enableI(DDS_DomainParticipantDiscovery *self, DDS_StringSeq *initial_peers,
                                           const DDS_RtpsWellKnownPorts_t *ports,
                                           QAVNetioConfigurator *configurator, REDAWorker *worker);
// One peer descriptor "[N@]locator" as destinations for the participant indexes 0 to N.
// locator_count, when not NULL, grows by the number of locators the peer gave. 0, or 1 (logged)
// when the descriptor cannot be read or its destinations cannot be asserted.
int DDS_DomainParticipantDiscovery_add_peer(DDS_DomainParticipantDiscovery *self, int32_t *locator_count,
                                            const char *peer, const DDS_RtpsWellKnownPorts_t *ports,
                                            QAVNetioConfigurator *configurator, REDAWorker *worker);
// 0 (the first call shuts the manager down; later calls do nothing), or 1 (logged).
int DDS_DomainParticipantDiscovery_shutdownI(DDS_DomainParticipantDiscovery *self, REDAWorker *worker);
void DDS_DomainParticipantDiscovery_finalize(DDS_DomainParticipantDiscovery *self, REDAWorker *worker);

// Copies discovery_config into qos.
DDS_ReturnCode_t DDS_DomainParticipantDiscovery_get_qos(DDS_DomainParticipantDiscovery *self,
                                                        DDS_DomainParticipantQos *qos);
// The discovery policy's multicast receive addresses cannot change once the participant exists.
DDS_ReturnCode_t DDS_DomainParticipantDiscovery_set_qosI(DDS_DomainParticipantQos *old_qos,
                                                         DDS_DiscoveryQosPolicy *new_policy);

// The reader of a built-in topic (by its topic name) is registered with the manager with its
// sample transform; 1 on success, 0 when the manager refuses; 0 for any other topic (nothing to
// register).
int DDS_DomainParticipantDiscovery_register_builtin_reader(DDS_DomainParticipantDiscovery *self,
                                                           const char *topic_name, PRESPsReader *reader,
                                                           REDAWorker *worker);

// Deletes the process-wide type plug-ins of participant discovery (spdp) and endpoint discovery
// (sedp). Only when no participant of the process is left.
void DDS_DomainParticipantDiscovery_delete_type_plugins(DDS_Boolean spdp, DDS_Boolean sedp);
