#pragma once
// The presentation part of a participant: it creates and owns the presentation participant
// (tables, facade and facade threads), keeps copies of the QoS policies that cannot change once
// the participant exists (default unicast locators, discovery, the well-known port mapping),
// reserves the participant index by opening the well-known ports on the lowest free index, and
// computes the participant's locators when it is enabled (C++ only, inside the API's sources).
//
// An entry-port reservation is the facade's three-word entry-port handle; {NULL, -1, 0} means
// none. Reserving opens the receive resource of a locator through the facade, so another
// participant on the host that holds the port makes the reservation fail; that moves the index
// search on, it is no error by itself.
//
// RTPS port mapping (PB port_base, DG domain_id_gain, PG participant_id_gain, d0..d3 the four
// offsets, D the domain id, i the participant index):
//   discovery multicast PB + DG*D + d0, discovery unicast PB + DG*D + d1 + PG*i,
//   user multicast PB + DG*D + d2, user unicast PB + DG*D + d3 + PG*i.

#include <cstdint>

#include "dds_c/dds_participant_qos.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "platform/reda/weak_reference.h"
#include "pres/participant/participant.h"

struct QAVClock;
struct QAVEventActiveDatabase;
struct QAVNetioConfigurator;
struct QAVOsapiThreadFactory;
struct REDAExclusiveArea;
struct REDAWorker;
struct REDAWorkerFactory;

// The most unicast locators (and so reservations) of one kind a participant has.
constexpr int32_t DDS_DOMAIN_PARTICIPANT_PRESENTATION_UNICAST_PORT_MAX = 4;

struct DDS_DomainParticipantPresentationPortList {
    int32_t count;
    REDAWeakReference ports[DDS_DOMAIN_PARTICIPANT_PRESENTATION_UNICAST_PORT_MAX];
};

struct DDS_DomainParticipantPresentation {
    PRESParticipant *participant;  // NULL until created
    int32_t domain_id;
    // The thread-naming identity: the participant id when given, else
    // (application id << 8) | instance id.
    int32_t identity;
    int32_t index_given;  // wire_protocol.participant_id was 0 or more
    DDS_TransportUnicastQosPolicy default_unicast;
    DDS_DiscoveryQosPolicy discovery;
    DDS_RtpsWellKnownPorts_t well_known_ports;
    // DDS_RTPS_RESERVED_PORT_*: 0x1 built-in unicast, 0x2 built-in multicast, 0x4 user unicast,
    // 0x8 user multicast.
    int32_t reserved_port_mask;
    REDAWeakReference builtin_multicast_port;
    REDAWeakReference user_multicast_port;
    DDS_DomainParticipantPresentationPortList builtin_unicast_ports;
    DDS_DomainParticipantPresentationPortList user_unicast_ports;
    QAVNetioConfigurator *netio_configurator;
    // The sizes of the API's entity records, which the user objects are laid out after: kept
    // for every conversion of the QoS into the presentation participant's property.
    DDSEntityRecordSizes record_sizes;
    // The pool sizes the resource limits were turned into at creation. The presentation
    // participant's property does not carry them, so reading the QoS back takes them from here.
    DDSParticipantResourcePools resource_pools;
};

// The most participant indexes the mapping leaves distinct ports for, less one: with
// span = DG when DG > PG, else 65535 - PB, the limit is span / PG - 1, reduced by
// max(d1, d3) / PG when max(d1, d3) > PG. Below 0 when the mapping leaves none; the defaults give 119.
int32_t DDS_RtpsWellKnownPorts_get_max_participant_indexI(const DDS_RtpsWellKnownPorts_t *ports);

// 0 or non-zero. finalizer_hooks are the factory's entity-finalize hooks (the topic hook is the one
// the presentation participant calls); listener and mask its presentation listener; option 1 to 3
// the receive, event and job thread factories (NULL: the facade's own). On failure the part is
// finalized.
int DDS_DomainParticipantPresentation_initialize(
    DDS_DomainParticipantPresentation *self, const PRESParticipantFinalizerHooks *finalizer_hooks,
    DDS_Long domain_id, const DDS_DomainParticipantQos *qos, uint32_t host_id, uint32_t app_id,
    uint32_t instance_id, int32_t identity, int32_t index_given, PRESParticipantListener *listener,
    DDS_StatusMask mask, QAVEventActiveDatabase *active_database, REDAExclusiveArea *table_ea,
    REDAExclusiveArea *record_ea, QAVClock *internal_clock, QAVClock *external_clock,
    QAVNetioConfigurator *netio_configurator, REDAWorkerFactory *worker_factory,
    QAVOsapiThreadFactory *option1, QAVOsapiThreadFactory *option2, QAVOsapiThreadFactory *option3,
    const DDSEntityRecordSizes *record_sizes, REDAWorker *worker);

// Opens the well-known ports the mask asks for on the given index (0 or more) or on the lowest
// free one (-1, stored back). 0, or 1 (the gains, the locators or no free index).
int DDS_DomainParticipantPresentation_reserve_participant_indexI(DDS_DomainParticipantPresentation *self,
                                                                 DDS_Long *participant_index,
                                                                 REDAWorker *worker);

// Enables the presentation participant with the locators of the index; *autoenable receives the
// QoS entity_factory.autoenable_created_entities (FALSE when it was already enabled).
DDS_ReturnCode_t DDS_DomainParticipantPresentation_enable(DDS_DomainParticipantPresentation *self,
                                                          DDS_Long participant_index, DDS_Boolean *autoenable,
                                                          REDAWorker *worker);

// The presentation participant's settings and the kept copies into qos. sizing non-zero: the
// user data, property list and name of qos are first sized to the participant's limits. 0 or 1.
int DDS_DomainParticipantPresentation_get_qos(DDS_DomainParticipantPresentation *self,
                                              PRESParticipant *participant, DDS_DomainParticipantQos *qos,
                                              int sizing, REDAWorker *worker);

// Applies qos to the presentation participant. DDS_RETCODE_IMMUTABLE_POLICY when the default
// unicast policy or the GUID prefix it implies differ from the participant's; a zero
// rtps_host_id stands for the id generator's host id (FROM_IP) or the first four octets of its
// hardware address (FROM_MAC).
DDS_ReturnCode_t DDS_DomainParticipantPresentation_set_qos(DDS_DomainParticipantPresentation *self,
                                                           const DDS_RtpsAppIdGenerator *id_generator,
                                                           const DDS_DomainParticipantQos *qos,
                                                           REDAWorker *worker);

// Copies default_unicast, discovery, the well-known ports and the reserved-port mask. 0 or 1.
int DDS_DomainParticipantPresentation_cache_irreversible_qos(const DDS_DomainParticipantQos *qos,
                                                             DDS_DomainParticipantPresentation *self);

DDS_ReturnCode_t DDS_DomainParticipantPresentation_wakeup(DDS_DomainParticipantPresentation *self,
                                                          REDAWorker *worker);
// DDS_RETCODE_PRECONDITION_NOT_MET while the participant has topics.
DDS_ReturnCode_t DDS_DomainParticipantPresentation_checkShutdownPrecondition(
    DDS_DomainParticipantPresentation *self, REDAWorker *worker);
DDS_ReturnCode_t DDS_DomainParticipantPresentation_prefinalize(DDS_DomainParticipantPresentation *self,
                                                               REDAWorker *worker);
DDS_ReturnCode_t DDS_DomainParticipantPresentation_finalize(DDS_DomainParticipantPresentation *self,
                                                            REDAWorker *worker);

// The built-in unicast reservations and the built-in multicast one.
void DDS_DomainParticipantPresentation_release_builtin_ports(DDS_DomainParticipantPresentation *self,
                                                             REDAWorker *worker);
// Those, then the user unicast reservations and the user multicast one.
void DDS_DomainParticipantPresentation_release_ports(DDS_DomainParticipantPresentation *self,
                                                     REDAWorker *worker);
