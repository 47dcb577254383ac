#pragma once
// The discovery policy in the terms of the layers below: the well-known discovery ports, the
// locators a participant receives discovery traffic on, and the settings of the simple
// participant and endpoint discovery plug-ins.
//
// Locator lists are PRESLocatorQosPolicy records; every conversion first empties the list and a
// conversion that fails leaves the locators it had added, counted. A maximum above the list's
// four entries is taken as four. Results: 0 OK, nonzero failure (1, or the alias-list join's
// 3 or 5).

#include <cstdint>

#include "dds_c/dds_discovery_qos.h"
#include "pres/service/ps_endpoint_property.h"
#include "wire/netio/configurator.h"

struct DISCSimpleEndpointDiscoveryPluginProperty;
struct DISCSimpleParticipantDiscoveryPluginProperty;
struct REDAWorker;

// The discovery ports of the well-known mapping; -1 when the domain id or the participant index
// is negative or the result leaves 0..65535, so that a domain the mapping cannot place is
// refused instead of wrapping onto another domain's ports.
int64_t DDS_RtpsWellKnownPorts_builtinMulticastPortI(const DDS_RtpsWellKnownPorts_t *ports,
                                                     DDS_Long domainId);
int64_t DDS_RtpsWellKnownPorts_builtinUnicastPortI(const DDS_RtpsWellKnownPorts_t *ports, DDS_Long domainId,
                                                   DDS_Long participantIndex);

// One locator per receive interface of each installed transport that enabled_transports admits
// (empty: all), on the discovery unicast port of participantIndex. aliasListOut, when not NULL,
// receives the alias list (PRES_TRANSPORT_ALIAS_LIST_SIZE octets) whatever the result.
int DDS_DiscoveryQosPolicy_to_unicast_locators(DDS_DiscoveryQosPolicy *self, PRESLocatorQosPolicy *locators,
                                               char *aliasListOut, const DDS_RtpsWellKnownPorts_t *ports,
                                               int32_t maximum, DDS_Long domainId, DDS_Long participantIndex,
                                               QAVNetioConfigurator *configurator, REDAWorker *worker);
// The multicast locators of each multicast_receive_addresses entry in turn, restricted to
// enabled_transports, on the discovery multicast port. An entry that gives none is reported and
// skipped; the walk stops at the maximum or at an entry the configurator cannot read.
int DDS_DiscoveryQosPolicy_to_multicast_locators(DDS_DiscoveryQosPolicy *self, PRESLocatorQosPolicy *locators,
                                                 char *aliasListOut, const DDS_RtpsWellKnownPorts_t *ports,
                                                 int32_t maximum, DDS_Long domainId,
                                                 QAVNetioConfigurator *configurator, REDAWorker *worker);

// accept_unknown_peers and the metatraffic priority into the participant discovery settings,
// and the alias list into its announcer, participant state writer and participant proxy reader.
int DDS_DiscoveryQosPolicy_to_spdp_property(DDS_DiscoveryQosPolicy *self,
                                            DISCSimpleParticipantDiscoveryPluginProperty *property);
// The alias list into the four endpoint discovery endpoints, then the metatraffic priority into
// its two writers; nothing of the priority when the alias list fails.
int DDS_DiscoveryQosPolicy_to_sedp_property(DDS_DiscoveryQosPolicy *self,
                                            DISCSimpleEndpointDiscoveryPluginProperty *property);
