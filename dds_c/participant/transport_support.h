#pragma once
// Transport property records read from a participant's property QoS, and plug-ins created
// from properties. The records themselves are the network layer's (VORN_Transport_Property and
// the UDPv4, UDPv6 and shared-memory records that extend it); only the intra-process record is
// kept here, since no transport of this system is made from it: a participant stores, reads and
// replaces it.
//
// A record read from properties may own interface lists the reading allocated: four flags, one
// per list in head order (allow, deny, allow multicast, deny multicast), tell which, and the
// finalizers free exactly the flagged lists. Lists a caller put in a record stay the caller's.
//
// The readers report nothing to their callers: what they cannot read they log as warnings
// (transport submodule) and leave as it was.

#include <cstdint>

#include "dds_c/dds_property.h"
#include "dds_c/dds_transport_support.h"
#include "wire/netio/address.h"
#include "wire/netio/transport_plugin.h"
#include "wire/transports/shmem.h"
#include "wire/transports/udpv4.h"
#include "wire/transports/udpv6.h"

// The intra-process record: the head and two values no transport here reads.
struct VORN_Transport_Intra_Property {
    VORN_Transport_Property parent;
    int32_t message_count_max;
    int32_t buffer_size;
};

extern const VORN_Transport_Intra_Property VORN_TRANSPORT_INTRA_PROPERTY_DEFAULT;

// Which interface lists of a record the reading allocated, in head order.
constexpr int32_t VORN_TRANSPORT_PROPERTY_LIST_COUNT = 4;
struct VORN_Transport_ListOwnership {
    DDS_Boolean owned[VORN_TRANSPORT_PROPERTY_LIST_COUNT];
};

// The class id named by text: a name of the class id table (whole, case-sensitive), else the
// text read as a number.
int32_t VORN_Transport_classidFromString(const char *text);

// Readers: the policy's names are already relative to the record's prefix. A key that is absent
// leaves its field as it was.
void DDS_DomainParticipantConfigurator_setupParentTransportProperty(VORN_Transport_Property *property,
                                                                    VORN_Transport_ListOwnership *flags,
                                                                    DDS_PropertyQosPolicy *policy);
void VORN_Transport_setupUDPv4Property(VORN_Transport_UDPv4_Property *property,
                                       VORN_Transport_ListOwnership *flags, DDS_PropertyQosPolicy *policy);
void VORN_Transport_setupUDPv6Property(VORN_Transport_UDPv6_Property *property,
                                       VORN_Transport_ListOwnership *flags, DDS_PropertyQosPolicy *policy);
void VORN_Transport_setupShmemProperty(VORN_Transport_Shmem_Property *property,
                                       VORN_Transport_ListOwnership *flags, DDS_PropertyQosPolicy *policy);

// Frees each flagged list (its strings, then the array), makes it NULL with length 0 and clears
// its flag. The second does nothing for a NULL record.
void DDS_DomainParticipantConfigurator_finalizeParentTransportProperty(VORN_Transport_Property *property,
                                                                       VORN_Transport_ListOwnership *flags);
void DDS_DomainParticipantConfigurator_finalizeTransportProperty(VORN_Transport_Property *property,
                                                                 VORN_Transport_ListOwnership *flags);

// Create functions of the built-in kinds (the signature of VORN_Transport_Plugin_CreateFunction):
// the kind's defaults, then the properties; the plug-in or NULL. The network address is not
// written.
VORN_Transport_Plugin *VORN_Transport_UDPv4_new_from_properties(QAVNetioAddress *network_address_out,
                                                                DDS_PropertyQosPolicy *properties);
VORN_Transport_Plugin *VORN_Transport_UDPv6_new_from_properties(QAVNetioAddress *network_address_out,
                                                                DDS_PropertyQosPolicy *properties);
VORN_Transport_Plugin *VORN_Transport_Shmem_new_from_properties(QAVNetioAddress *network_address_out,
                                                                DDS_PropertyQosPolicy *properties);

// The create function registered under name (VORN_Transport_Support_register_create_function),
// or NULL.
VORN_Transport_Plugin_CreateFunction VORN_Transport_Support_lookup_create_functionI(const char *name);

// VORN_Transport_Support_register_transport with the given worker, for callers that hold one
// (the configurator registers custom plug-ins while its worker holds the table area).
VORN_Transport_Handle VORN_Transport_Support_register_transportI(DDS_DomainParticipant *participant,
                                                                 VORN_Transport_Plugin *transport,
                                                                 DDS_StringSeq *aliases,
                                                                 const QAVNetioAddress *network_address,
                                                                 REDAWorker *worker);
