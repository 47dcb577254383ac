// The presentation part of a participant: the presentation participant's creation from the QoS,
// the participant index search over the well-known ports, enabling with the index's locators,
// QoS reads and changes, and the shutdown steps.

#include "dds_c/participant/participant_presentation.h"

#include <cstring>

#include "commend/facade/facade.h"
#include "dds_c/participant/version_internal.h"
#include "dds_c/qos/discovery_qos_presentation.h"
#include "dds_c/qos/participant_qos_presentation.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/event/database_cleanup_thread.h"
#include "pres/participant/lifecycle.h"
#include "wire/netio/address.h"

namespace {

// Each template pairs a numeric id with a printf-style format. DDSPresentation_log passes its
// arguments on unchecked, so a change to a format must be matched at its call sites, in count,
// order and type. This is why callers cast to int or unsigned first.
const QAVLogMessageTemplate DDS_PRESENTATION_LOG_TRYING_dd = {
    0x020F8A00, "Domain %d:Trying to reserve participant index=%d...\n"};
const QAVLogMessageTemplate DDS_PRESENTATION_LOG_USING_dd = {0x020F8A01,
                                                             "Domain %d:USING PARTICIPANT INDEX=%d\n"};
const QAVLogMessageTemplate DDS_PRESENTATION_LOG_UNICAST_LOCATORS = {
    0x020F8A02, "!determine unicast transport locators\n"};
const QAVLogMessageTemplate DDS_PRESENTATION_LOG_MULTICAST_LOCATORS = {
    0x020F8A03, "!determine multicast transport locators\n"};
const QAVLogMessageTemplate DDS_PRESENTATION_LOG_NO_DEFAULT_UNICAST = {0x020F8A04,
                                                                       "no default unicast locators\n"};
const QAVLogMessageTemplate DDS_PRESENTATION_LOG_NO_DISCOVERY_LOCATORS = {0x020F8A05,
                                                                          "no locators for discovery\n"};
const QAVLogMessageTemplate DDS_PRESENTATION_LOG_INVALID_MULTICAST_s = {
    0x020F8A06, "ignoring invalid multicast group address: %s\n"};
const QAVLogMessageTemplate DDS_PRESENTATION_LOG_IMMUTABLE_s = {
    0x020F8A07, "ERROR: Trying to change immutable policy %s\n"};
// Takes six arguments: the domain, the first busy port, the first index tried, the index taken,
// and that index's built-in and user unicast ports.
const QAVLogMessageTemplate DDS_PRESENTATION_LOG_PORT_BUSY_duddd = {
    0x020F8A08,
    "Domain %d: port %u of participant index %d is in use: took participant index %d "
    "(ports %d and %d)\n"};

// The count and the highest index are separate arguments: logNoFreeIndex passes last + 1 and last,
// so a highest index of 119 reads as room for 120 participants.
const QAVLogMessageTemplate DDS_PRESENTATION_LOG_NO_FREE_INDEX_ddddddd = {
    0x020F8A09,
    "ERROR: Domain %d: no participant index is free on this host: the well-known ports leave room for %d "
    "participants of a domain on one host (indexes 0 to %d; port_base %d, domain_id_gain %d, "
    "participant_id_gain %d), and each is taken by another participant of domain %d. Delete one, use another "
    "domain id, or change wire_protocol.rtps_well_known_ports (a smaller participant_id_gain or a larger "
    "domain_id_gain leaves room for more)\n"};
const QAVLogMessageTemplate DDS_PRESENTATION_LOG_GIVEN_INDEX_TAKEN_dddd = {
    0x020F8A0A,
    "ERROR: Domain %d: participant index %d (wire_protocol.participant_id) is not free on this host: its "
    "ports "
    "%d and %d are held by another participant. Give another participant_id, or -1 to take the lowest free "
    "index\n"};

// The participant's own entity id in its GUID.
constexpr uint32_t DDS_PRESENTATION_PARTICIPANT_ENTITY_ID = 0x000001C1;
// The message generator's gather entries per message that every participant gets.
constexpr int32_t DDS_PRESENTATION_GATHER_ENTRY_COUNT = 128;
// Position at which enable cuts an address's text before logging it. It is written as an array
// index, so it must stay within the QAVNetioAddress_STRING_SIZE + 1 buffer there.
constexpr int32_t DDS_PRESENTATION_INVALID_MULTICAST_TEXT_MAX = 40;

// The value an empty reservation slot holds. hasReservation recognises it by its null manager, so
// the release functions can be called on slots that were never filled.
const REDAWeakReference DDS_PRESENTATION_NO_RESERVATION = REDA_WEAK_REFERENCE_INVALID;

// Files the messages sent through it under the domain submodule, so callers choose just the level,
// the method name and the template.
template <typename... Args>
void DDSPresentation_log(uint32_t level, const char *methodName, const QAVLogMessageTemplate *message,
                         Args... args) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, level, methodName, message, args...);
}

// ---- entry-port reservations ----

bool DDSPresentation_hasReservation(const REDAWeakReference *port) {
    // The manager pointer alone decides. A slot cleared with memset therefore counts as empty too,
    // which matters after finalize has zeroed the whole structure.
    return port->manager != nullptr;
}

// Opens the receive resource of the locator through the facade's add-entry-port slot.
bool DDSPresentation_reserve(DDS_DomainParticipantPresentation *self, REDAWeakReference *port,
                             const QAVNetioLocator *locator, REDAWorker *worker) {
    // The facade belongs to the presentation participant, so a port can be reserved only after
    // initialize has created that participant.
    COMMENDFacade *facade = PRESParticipant_getFacade(self->participant);
    QAVNetioLocatorInfo descriptor;
    // Zeroed first because only the locator is filled in; the other descriptor fields reach the
    // facade as zero.
    memset(&descriptor, 0, sizeof(descriptor));
    descriptor.locator = *locator;
    *port = DDS_PRESENTATION_NO_RESERVATION;
    // A missing facade and a refused port look the same to the caller. The slot is reset again
    // after a failure, so whatever addEntryport may have written there is not released later as a
    // real reservation.
    if (facade == nullptr || !facade->addEntryport(facade, port, &descriptor, worker)) {
        *port = DDS_PRESENTATION_NO_RESERVATION;
        return false;
    }
    return true;
}

// Gives one reservation back and empties its slot. A second call finds no reservation and does
// nothing, which lets the list and shutdown functions overlap without tracking what was released
// before.
void DDSPresentation_release(DDS_DomainParticipantPresentation *self, REDAWeakReference *port,
                             REDAWorker *worker) {
    if (!DDSPresentation_hasReservation(port)) {
        return;
    }
    // Without a participant there is no facade to hand the port back to; the slot is then just
    // cleared. Callers that want the port really closed must come here before finalize.
    COMMENDFacade *facade =
        self->participant != nullptr ? PRESParticipant_getFacade(self->participant) : nullptr;
    if (facade != nullptr) {
        facade->removeEntryport(facade, port, worker);
    }
    *port = DDS_PRESENTATION_NO_RESERVATION;
}

void DDSPresentation_releaseList(DDS_DomainParticipantPresentation *self,
                                 DDS_DomainParticipantPresentationPortList *list, REDAWorker *worker) {
    // The second bound keeps the walk inside the ports array even if count were larger than the
    // array.
    for (int32_t i = 0; i < list->count && i < DDS_DOMAIN_PARTICIPANT_PRESENTATION_UNICAST_PORT_MAX; ++i) {
        DDSPresentation_release(self, &list->ports[i], worker);
    }
    // The index search relies on this: the next index fills the list again from slot 0.
    list->count = 0;
}

// Writes all the slots, not just the first count of them, because initialize calls it when no slot
// has a meaningful value yet. It releases nothing, so it must not be used on a list that holds
// reservations.
void DDSPresentation_resetList(DDS_DomainParticipantPresentationPortList *list) {
    list->count = 0;
    for (REDAWeakReference &port : list->ports) {
        port = DDS_PRESENTATION_NO_RESERVATION;
    }
}

// The first port of the search that could not be reserved (another program holds it), for the
// line that says which index was taken instead.
void DDSPresentation_noteBusy(uint32_t *busyPort, uint32_t port) {
    // Zero means that no port has failed yet, so the first failure wins. If 7410 fails at index 0
    // and 7412 at index 1, the value stays 7410.
    if (*busyPort == 0) {
        *busyPort = port;
    }
}

// Every locator of the list into the reservation list; the first failure releases what was
// reserved; *busyPort: the port that failed, when none failed before.
bool DDSPresentation_reserveAll(DDS_DomainParticipantPresentation *self, const PRESLocatorQosPolicy *locators,
                                DDS_DomainParticipantPresentationPortList *list, uint32_t *busyPort,
                                REDAWorker *worker) {
    const int32_t count = DDSTransportQos_locatorRoom(locators->count);
    for (int32_t i = 0; i < count; ++i) {
        // The slot is chosen by list->count, not by i, and a failure releases the whole list. The
        // list must therefore be empty on entry, or earlier reservations would be given up along
        // with the new ones.
        if (!DDSPresentation_reserve(self, &list->ports[list->count], &locators->locators[i], worker)) {
            DDSPresentation_noteBusy(busyPort, locators->locators[i].port);
            DDSPresentation_releaseList(self, list, worker);
            return false;
        }
        // Counted only after success, so releaseList sees exactly the slots that hold a port. If
        // the third of three locators fails, count is 2 and the first two are released.
        ++list->count;
    }
    return true;
}

// The locator of the lowest transport class only: enough to hold the index without user ports.
bool DDSPresentation_reserveLowestClass(DDS_DomainParticipantPresentation *self,
                                        const PRESLocatorQosPolicy *locators,
                                        DDS_DomainParticipantPresentationPortList *list, uint32_t *busyPort,
                                        REDAWorker *worker) {
    // The caller must have at least one locator: lowest starts at 0 and that entry is used without
    // a further check. tryBuiltinUnicast returns earlier when the list is empty.
    const int32_t count = DDSTransportQos_locatorRoom(locators->count);
    int32_t lowest = 0;
    for (int32_t i = 1; i < count; ++i) {
        // The strict comparison keeps the earliest entry among equals. With transport values 3, 1,
        // 1 the second locator is chosen.
        if (locators->locators[i].transport < locators->locators[lowest].transport) {
            lowest = i;
        }
    }
    // Uses slot 0 directly, so the list must hold nothing yet. On failure count stays 0 and there
    // is nothing to undo.
    if (!DDSPresentation_reserve(self, &list->ports[0], &locators->locators[lowest], worker)) {
        DDSPresentation_noteBusy(busyPort, locators->locators[lowest].port);
        return false;
    }
    list->count = 1;
    return true;
}

// ---- the index search ----

// The multicast reservations the mask asks for. 0, or 1.
int DDSPresentation_reserveMulticast(DDS_DomainParticipantPresentation *self, REDAWorker *worker) {
    // The helpers of the search log under the name of the public function that runs them, so the
    // lines of one search carry one method name.
    const char *const METHOD_NAME = "DDS_DomainParticipantPresentation_reserve_participant_indexI";
    const int32_t mask = self->reserved_port_mask;
    // Multicast ports are reserved only on request. Without either bit the locators are not even
    // computed, and the search goes on with unicast.
    if ((mask & (DDS_RTPS_RESERVED_PORT_BUILTIN_MULTICAST | DDS_RTPS_RESERVED_PORT_USER_MULTICAST)) == 0) {
        return 0;
    }
    PRESLocatorQosPolicy multicast;
    if (DDS_DiscoveryQosPolicy_to_multicast_locators(&self->discovery, &multicast, nullptr,
                                                     &self->well_known_ports, 1, self->domain_id,
                                                     self->netio_configurator, worker) != 0) {
        DDSPresentation_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_PRESENTATION_LOG_MULTICAST_LOCATORS);
        return 1;
    }
    // Having no multicast locator is not an error here: the mask asks for a reservation, but there
    // is no address to make it for.
    if (multicast.count < 1) {
        return 0;
    }
    // A failed reservation ends the whole search with 1. Multicast ports depend on the domain and
    // not on the participant index, so trying another index would not help.
    if ((mask & DDS_RTPS_RESERVED_PORT_BUILTIN_MULTICAST) != 0 &&
        !DDSPresentation_reserve(self, &self->builtin_multicast_port, &multicast.locators[0], worker)) {
        return 1;
    }
    if ((mask & DDS_RTPS_RESERVED_PORT_USER_MULTICAST) != 0) {
        // User multicast takes the address and transport of the first discovery multicast locator
        // and changes only the port, to the one the mapping gives for user multicast in this
        // domain.
        QAVNetioLocator user = multicast.locators[0];
        user.port =
            (uint32_t)DDS_RtpsWellKnownPorts_userMulticastPortI(&self->well_known_ports, self->domain_id);
        if (!DDSPresentation_reserve(self, &self->user_multicast_port, &user, worker)) {
            // Undoes the built-in reservation so that a failure leaves neither multicast port
            // held. If the mask did not ask for the built-in one, the slot is empty and this does
            // nothing.
            DDSPresentation_release(self, &self->builtin_multicast_port, worker);
            return 1;
        }
    }
    return 0;
}

// How trying one index ended.
enum DDSPresentationTry {
    // A port of this index could not be reserved. The ports already taken for the index have been
    // released, and the search moves to the next one.
    DDS_PRESENTATION_TRY_TAKEN,
    // The step found no obstacle. It is also returned when there was nothing to reserve, so
    // foundLocator is needed to tell whether the index has any locator at all.
    DDS_PRESENTATION_TRY_RESERVED,
    // The locators could not be computed. The search stops, since this is not a matter of one busy
    // index.
    DDS_PRESENTATION_TRY_FAILED
};

// The built-in unicast ports of index i (step a of the search).
DDSPresentationTry DDSPresentation_tryBuiltinUnicast(DDS_DomainParticipantPresentation *self, int32_t index,
                                                     bool *foundLocator, uint32_t *busyPort,
                                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantPresentation_reserve_participant_indexI";
    const int32_t mask = self->reserved_port_mask;
    PRESLocatorQosPolicy builtin;
    // The limit passed in is the size of the reservation list, so the locators asked for do not
    // outnumber the slots of builtin_unicast_ports.
    if (DDS_DiscoveryQosPolicy_to_unicast_locators(
            &self->discovery, &builtin, nullptr, &self->well_known_ports,
            DDS_DOMAIN_PARTICIPANT_PRESENTATION_UNICAST_PORT_MAX, self->domain_id, index,
            self->netio_configurator, worker) != 0) {
        DDSPresentation_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_PRESENTATION_LOG_UNICAST_LOCATORS);
        return DDS_PRESENTATION_TRY_FAILED;
    }
    // No discovery unicast locator is tolerated at this step: foundLocator stays false and the
    // user unicast step decides whether the index is usable.
    if (builtin.count < 1) {
        return DDS_PRESENTATION_TRY_RESERVED;
    }
    *foundLocator = true;
    DDSPresentation_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_PRESENTATION_LOG_TRYING_dd,
                        (int)self->domain_id, (int)index);
    // With the built-in bit set, all the locators must be free for the index to count. One busy
    // port makes the index taken, and reserveAll has by then released the others.
    if ((mask & DDS_RTPS_RESERVED_PORT_BUILTIN_UNICAST) != 0) {
        return DDSPresentation_reserveAll(self, &builtin, &self->builtin_unicast_ports, busyPort, worker)
                   ? DDS_PRESENTATION_TRY_RESERVED
                   : DDS_PRESENTATION_TRY_TAKEN;
    }
    // Neither unicast bit is set, a case that gets here only when the index is to be searched for.
    // One built-in port is still reserved, because without it nothing would mark the index as used
    // and two participants could settle on the same one.
    if ((mask & DDS_RTPS_RESERVED_PORT_USER_UNICAST) == 0) {
        return DDSPresentation_reserveLowestClass(self, &builtin, &self->builtin_unicast_ports, busyPort,
                                                  worker)
                   ? DDS_PRESENTATION_TRY_RESERVED
                   : DDS_PRESENTATION_TRY_TAKEN;
    }
    // Only the user bit is set: the built-in ports are left unreserved and the user ports, tried
    // next, hold the index.
    return DDS_PRESENTATION_TRY_RESERVED;
}

// The user unicast ports of index i (step b); taken releases the built-in ones of i too.
DDSPresentationTry DDSPresentation_tryUserUnicast(DDS_DomainParticipantPresentation *self, int32_t index,
                                                  bool *foundLocator, uint32_t *busyPort,
                                                  REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantPresentation_reserve_participant_indexI";
    // The index then rests on what the built-in step reserved, and foundLocator keeps the value
    // that step gave it.
    if ((self->reserved_port_mask & DDS_RTPS_RESERVED_PORT_USER_UNICAST) == 0) {
        return DDS_PRESENTATION_TRY_RESERVED;
    }
    PRESLocatorQosPolicy user;
    if (DDS_TransportUnicastQosPolicy_to_default_locators(
            &self->default_unicast, &user, DDS_DOMAIN_PARTICIPANT_PRESENTATION_UNICAST_PORT_MAX,
            self->domain_id, index, &self->well_known_ports, "", self->netio_configurator,
            worker) != DDS_RETCODE_OK) {
        DDSPresentation_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_PRESENTATION_LOG_UNICAST_LOCATORS);
        return DDS_PRESENTATION_TRY_FAILED;
    }
    // The ports reserved by the built-in step stay held, since the index is still accepted.
    if (user.count < 1) {
        return DDS_PRESENTATION_TRY_RESERVED;
    }
    *foundLocator = true;
    DDSPresentation_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_PRESENTATION_LOG_TRYING_dd,
                        (int)self->domain_id, (int)index);
    // reserveAll has emptied the user list by itself, but the built-in ports of this index were
    // taken one step earlier. They must go back here, otherwise they would stay blocked and the
    // next index would start on a list that is not empty.
    if (!DDSPresentation_reserveAll(self, &user, &self->user_unicast_ports, busyPort, worker)) {
        DDSPresentation_releaseList(self, &self->builtin_unicast_ports, worker);
        return DDS_PRESENTATION_TRY_TAKEN;
    }
    return DDS_PRESENTATION_TRY_RESERVED;
}

// The first and last index to try; false (logged) when the mapping leaves none.
bool DDSPresentation_indexRange(const DDS_DomainParticipantPresentation *self, int32_t index, int32_t *first,
                                int32_t *last) {
    // A given index becomes a range of one, so the same loop serves both cases. It is taken as it
    // stands, without a comparison with the mapping's maximum.
    if (index != -1) {
        *first = *last = index;
        return true;
    }
    *first = 0;
    *last = DDS_RtpsWellKnownPorts_get_max_participant_indexI(&self->well_known_ports);
    // The maximum is negative when the mapping has no room even for index 0. For example a domain
    // gain of 20, a participant gain of 10 and a largest offset of 30 give 20 / 10 - 1 - 3 = -2.
    if (*last < 0) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR,
                            "DDS_DomainParticipantPresentation_reserve_participant_indexI",
                            &DDS_LOG_ENABLE_FAILURE_s, "reserve participant index");
        return false;
    }
    return true;
}

// Every index the search may take is held by other participants of the domain on this host (or
// the given one is): the line says so, how many the port mapping leaves room for, and what to change.
void DDSPresentation_logNoFreeIndex(const DDS_DomainParticipantPresentation *self, int32_t first,
                                    int32_t last, bool given) {
    const char *const METHOD_NAME = "DDS_DomainParticipantPresentation_reserve_participant_indexI";
    // For a given index the range holds just that index, so the line names its two ports. They are
    // worked out from the port mapping, not read from the locators that were tried.
    if (given) {
        DDSPresentation_log(
            QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PRESENTATION_LOG_GIVEN_INDEX_TAKEN_dddd,
            (int)self->domain_id, (int)first,
            (int)DDS_RtpsWellKnownPorts_builtinUnicastPortI(&self->well_known_ports, self->domain_id, first),
            (int)DDS_RtpsWellKnownPorts_userUnicastPortI(&self->well_known_ports, self->domain_id, first));
        return;
    }
    const DDS_RtpsWellKnownPorts_t &ports = self->well_known_ports;
    // Indexes start at 0, so last + 1 is the number of participants. The three mapping values are
    // printed because they, with the offsets, decide that number.
    DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PRESENTATION_LOG_NO_FREE_INDEX_ddddddd,
                        (int)self->domain_id, (int)(last + 1), (int)last, (int)ports.port_base,
                        (int)ports.domain_id_gain, (int)ports.participant_id_gain, (int)self->domain_id);
}

// ---- the property ----

// The presentation participant's property from the QoS: its current property when it exists,
// the QoS's conversion, the GUID prefix and the facade threads' naming.
int DDSPresentation_fillProperty(DDS_DomainParticipantPresentation *self, const DDS_DomainParticipantQos *qos,
                                 DDSParticipantPresentationQos *property, const MIGGuid *guid,
                                 REDAWorker *worker) {
    // On a QoS change the current property is loaded first, so that fields the conversion does not
    // write keep their values. During creation there is no participant yet and the caller's
    // defaults take that role.
    if (self->participant != nullptr &&
        !PRESParticipant_getProperty(self->participant, &property->property, worker)) {
        return 1;
    }
    // A conversion that fails may have built part of its view of the QoS. It is released here, so
    // callers have nothing to clean up when this function returns 1.
    if (DDS_DomainParticipantQos_to_presentation_qos(qos, property, &self->record_sizes) != DDS_RETCODE_OK) {
        DDS_DomainParticipantQos_release_presentation_viewI(property);
        return 1;
    }
    // The ids come from the participant's GUID and not from the QoS, whose ids may be set to
    // automatic. The facade gets the same three below, so both describe one prefix.
    property->rtpsHostId = guid->prefix.hostId;
    property->rtpsAppId = guid->prefix.appId;
    property->rtpsInstanceId = guid->prefix.instanceId;
    COMMENDFacadeProperty *facade = &property->property.activeFacadeProperty;
    facade->hostId = guid->prefix.hostId;
    facade->appId = guid->prefix.appId;
    facade->instanceId = guid->prefix.instanceId;
    // Every thread of the facade is named after the domain and the participant: receive threads,
    // the job dispatcher's and the event thread.
    facade->threadNameNumberA = self->domain_id;
    // The same three values go to the facade, its job dispatcher and its event generator. A change
    // to the naming must be made in all three places, or the threads of one participant would be
    // named differently.
    facade->threadNameNumberB = self->identity;
    facade->threadNameKind = self->index_given;
    facade->jobDispatcher.nameNumberA = self->domain_id;
    facade->jobDispatcher.nameNumberB = self->identity;
    facade->jobDispatcher.nameKind = self->index_given;
    // Set after the conversion on both creation and QoS change, so it replaces whatever count the
    // property had before.
    facade->messageGenerator.gatherEntryCount = DDS_PRESENTATION_GATHER_ENTRY_COUNT;
    facade->activeEventGenerator.nameNumberA = self->domain_id;
    facade->activeEventGenerator.nameNumberB = self->identity;
    facade->activeEventGenerator.nameKind = self->index_given;
    return 0;
}

// PRES_PARTICIPANT_PROPERTY_DEFAULT with the current product version.
bool DDSPresentation_defaultProperty(DDSParticipantPresentationQos *property) {
    // The zeroing covers the fields around the inner property, which has its own default value.
    // The members emptied next then start without data or pointers, whatever that default
    // contains.
    memset(static_cast<void *>(property), 0, sizeof(*property));
    property->property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
    property->property.userData = {};
    property->property.propertyList = {};
    property->property.participantName = nullptr;
    DDS_ProductVersion_t version;
    // Without a product version there is no complete property, and initialize gives up before
    // creating the participant.
    if (DDS_ProductVersion_get_current(&version) == nullptr) {
        return false;
    }
    DDS_ProductVersion_to_presentation(&version, &property->property.productVersion);
    return true;
}

// Fails the creation: prefinalize and finalize the part.
int DDSPresentation_failInitialization(DDS_DomainParticipantPresentation *self, REDAWorker *worker) {
    // Shutdown works on an existing participant, so it is skipped when creation failed before or
    // inside PRESParticipant_new. Finalize accepts a null participant and is called either way.
    if (self->participant != nullptr) {
        (void)DDS_DomainParticipantPresentation_prefinalize(self, worker);
    }
    (void)DDS_DomainParticipantPresentation_finalize(self, worker);
    // Always 1, so that initialize can return this call directly. The results of the two cleanup
    // steps are dropped, since the creation has failed already.
    return 1;
}

// ---- the GUID prefix check of a QoS change ----

bool DDSPresentation_prefixMatches(const DDS_WireProtocolQosPolicy *wire, const MIGGuidPrefix *prefix,
                                   const DDS_RtpsAppIdGenerator *ids) {
    // An automatic host id cannot be compared as it is. For the address-based and hardware-based
    // kinds it is replaced by the id the generator gives, or by 0 when there is no generator, and
    // then compared with the prefix in use.
    uint32_t host = wire->rtps_host_id;
    if (host == DDS_RTPS_AUTO_ID) {
        if (wire->rtps_auto_id_kind == DDS_RTPS_AUTO_ID_FROM_IP) {
            host = ids != nullptr ? DDS_RtpsAppIdGenerator_get_host_idI(ids) : 0;
        } else if (wire->rtps_auto_id_kind == DDS_RTPS_AUTO_ID_FROM_MAC) {
            host = ids != nullptr ? DDS_RtpsAppIdGenerator_get_hardware_address_highI(ids) : 0;
        }
    }
    // An automatic application or instance id means no demand, so it matches whatever was
    // assigned. With appId 4242 in the prefix, automatic and 4242 both pass, while 7 makes set_qos
    // refuse the change.
    return host == prefix->hostId &&
           (wire->rtps_app_id == DDS_RTPS_AUTO_ID || wire->rtps_app_id == prefix->appId) &&
           (wire->rtps_instance_id == DDS_RTPS_AUTO_ID || wire->rtps_instance_id == prefix->instanceId);
}

// Tells the two address forms apart by the first twelve octets. All zero means an IPv4 address in
// the last four, otherwise the address is read as IPv6.
bool DDSPresentation_isMulticast(const QAVNetioAddress *address) {
    static const uint8_t zeros[12] = {};
    if (memcmp(address->octets, zeros, sizeof(zeros)) == 0) {
        // IPv4 multicast is the range with a first octet of 224 to 239. That octet sits at
        // position 12 here: 239 passes, 192 does not.
        return address->octets[12] >= 224 && address->octets[12] <= 239;
    }
    // IPv6 multicast addresses all begin with the octet ff.
    return address->octets[0] == 0xff;
}

// The three locator lists of the index; DDS_RETCODE_OK or the failed computation's result (logged).
DDS_ReturnCode_t DDSPresentation_enableLocators(DDS_DomainParticipantPresentation *self, DDS_Long index,
                                                PRESLocatorQosPolicy *user, PRESLocatorQosPolicy *unicast,
                                                PRESLocatorQosPolicy *multicast, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantPresentation_enable";
    // The lists are computed afresh from the cached policies rather than read back from the
    // reservations. The index must therefore be the one that was reserved, or the participant
    // would announce ports it does not hold.
    const DDS_ReturnCode_t userResult = DDS_TransportUnicastQosPolicy_to_default_locators(
        &self->default_unicast, user, DDS_DOMAIN_PARTICIPANT_PRESENTATION_UNICAST_PORT_MAX, self->domain_id,
        index, &self->well_known_ports, "", self->netio_configurator, worker);
    if (userResult != DDS_RETCODE_OK) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PRESENTATION_LOG_UNICAST_LOCATORS);
        return userResult;
    }
    const int unicastResult = DDS_DiscoveryQosPolicy_to_unicast_locators(
        &self->discovery, unicast, nullptr, &self->well_known_ports,
        DDS_DOMAIN_PARTICIPANT_PRESENTATION_UNICAST_PORT_MAX, self->domain_id, index,
        self->netio_configurator, worker);
    if (unicastResult != 0) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PRESENTATION_LOG_UNICAST_LOCATORS);
        return unicastResult;
    }
    // No participant index is passed: multicast ports are shared by the participants of a domain.
    // One locator per address is requested by the limit of 1, as in the index search.
    const int multicastResult = DDS_DiscoveryQosPolicy_to_multicast_locators(
        &self->discovery, multicast, nullptr, &self->well_known_ports, 1, self->domain_id,
        self->netio_configurator, worker);
    if (multicastResult != 0) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PRESENTATION_LOG_MULTICAST_LOCATORS);
        return multicastResult;
    }
    return DDS_RETCODE_OK;
}

}  // namespace

// Works out how many participants fit before their ports run into the next domain's, and returns
// the highest index, or a negative number when there is no room. The domain id itself plays no
// part.
int32_t DDS_RtpsWellKnownPorts_get_max_participant_indexI(const DDS_RtpsWellKnownPorts_t *ports) {
    const int32_t gain = ports->participant_id_gain;
    // Also keeps the divisions below from dividing by zero.
    if (gain < 1) {
        return -1;
    }
    // When the domain gain is larger than the participant gain, a domain owns a block of
    // domain_id_gain ports. Otherwise the blocks do not separate participants, and the room is
    // what lies between port_base and 65535.
    const int32_t span = ports->domain_id_gain > gain ? ports->domain_id_gain : 65535 - ports->port_base;
    // One less than the quotient because indexes start at 0: with a domain gain of 250 and a
    // participant gain of 2, 250 / 2 - 1 = 124.
    int32_t limit = span / gain - 1;
    const int32_t offset = ports->builtin_unicast_port_offset > ports->user_unicast_port_offset
                               ? ports->builtin_unicast_port_offset
                               : ports->user_unicast_port_offset;
    // The unicast ports start at an offset inside the block, which uses up some of the room. With
    // offsets 10 and 11 and a gain of 2, 11 / 2 = 5 is taken off 124, leaving 119. Index 119 then
    // uses 248 and 249 of the 250 ports, while index 120 would reach 251, in the next domain's
    // block.
    if (offset > gain) {
        limit -= offset / gain;
    }
    return limit;
}

// Keeps the settings that the locator computations and the index search read later, and that
// get_qos hands back from here. Returns 0, or 1 when a policy copy fails, in which case the fields
// after it keep their old values.
int DDS_DomainParticipantPresentation_cache_irreversible_qos(const DDS_DomainParticipantQos *qos,
                                                             DDS_DomainParticipantPresentation *self) {
    const char *const METHOD_NAME = "DDS_DomainParticipantPresentation_cache_irreversible_qos";
    if (DDS_TransportUnicastQosPolicy_copy(&self->default_unicast, &qos->default_unicast) == nullptr) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s, "default_unicast");
        return 1;
    }
    if (DDS_DiscoveryQosPolicy_copy(&self->discovery, &qos->discovery) == nullptr) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s, "discovery");
        return 1;
    }
    // The port mapping and the mask are plain values and are assigned, unlike the two policies
    // above, which go through their copy functions.
    self->well_known_ports = qos->wire_protocol.rtps_well_known_ports;
    self->reserved_port_mask = qos->wire_protocol.rtps_reserved_port_mask;
    return 0;
}

// Builds the part in an order that lets a failure at any point go through failInitialization:
// first the fields finalize relies on, then the property, the participant and last the cached QoS.
// Returns 0 or 1; after a 1 the structure is zeroed again. It reserves no ports, which is left to
// the index search.
int DDS_DomainParticipantPresentation_initialize(
    DDS_DomainParticipantPresentation *self, const PRESParticipantFinalizerHooks *finalizer_hooks,
    DDS_Long domain_id, const DDS_DomainParticipantQos *qos, uint32_t host_id, uint32_t app_id,
    uint32_t instance_id, int32_t identity, int32_t index_given, PRESParticipantListener *listener,
    DDS_StatusMask mask, QAVEventActiveDatabase *active_database, REDAExclusiveArea *table_ea,
    REDAExclusiveArea *record_ea, QAVClock *internal_clock, QAVClock *external_clock,
    QAVNetioConfigurator *netio_configurator, REDAWorkerFactory *worker_factory,
    QAVOsapiThreadFactory *option1, QAVOsapiThreadFactory *option2, QAVOsapiThreadFactory *option3,
    const DDSEntityRecordSizes *record_sizes, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantPresentation_initialize";
    // Overwrites whatever the structure held without releasing it, so it must not be called on a
    // part that is still in use.
    memset(static_cast<void *>(self), 0, sizeof(*self));
    self->domain_id = domain_id;
    self->identity = identity;
    self->index_given = index_given;
    self->netio_configurator = netio_configurator;
    // The two policies need their initial values before the first possible failure, because
    // finalize runs their finalize functions and cache_irreversible_qos copies into them.
    self->default_unicast = DDS_TransportUnicastQosPolicy_INITIALIZER;
    self->discovery = DDS_DiscoveryQosPolicy_INITIALIZER;
    self->builtin_multicast_port = DDS_PRESENTATION_NO_RESERVATION;
    self->user_multicast_port = DDS_PRESENTATION_NO_RESERVATION;
    DDSPresentation_resetList(&self->builtin_unicast_ports);
    DDSPresentation_resetList(&self->user_unicast_ports);
    // Without record sizes the field keeps the zeros from the memset above.
    if (record_sizes != nullptr) {
        self->record_sizes = *record_sizes;
    }
    const uint32_t presentationMask = (uint32_t)DDS_StatusMask_to_presentation_maskI(mask);

    // The same GUID goes into the property and into PRESParticipant_new, so the ids in the
    // property agree with the participant's identity.
    const MIGGuid guid = {{host_id, app_id, instance_id}, DDS_PRESENTATION_PARTICIPANT_ENTITY_ID};
    DDSParticipantPresentationQos property;
    if (!DDSPresentation_defaultProperty(&property)) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "productVersion");
        return DDSPresentation_failInitialization(self, worker);
    }
    if (DDSPresentation_fillProperty(self, qos, &property, &guid, worker) != 0) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "QoS");
        return DDSPresentation_failInitialization(self, worker);
    }
    // Kept because get_qos puts the pools back into its property from here. It must be read before
    // the property's view of the QoS is released below.
    self->resource_pools = property.pools;
    self->participant =
        PRESParticipant_new(&guid, netio_configurator, worker_factory, active_database, internal_clock,
                            external_clock, table_ea, record_ea, nullptr, finalizer_hooks, &property.property,
                            listener, presentationMask, option1, option2, option3, worker);
    // Released before the null check, so the view goes away whether or not the participant was
    // created.
    DDS_DomainParticipantQos_release_presentation_viewI(&property);
    if (self->participant == nullptr) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "participant core");
        return DDSPresentation_failInitialization(self, worker);
    }
    // The participant exists by now, so a failure here shuts it down and deletes it through
    // failInitialization.
    if (DDS_DomainParticipantPresentation_cache_irreversible_qos(qos, self) != 0) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "QoS");
        return DDSPresentation_failInitialization(self, worker);
    }
    return 0;
}

// Takes -1 to search for the lowest free index, or one index to reserve. Returns 0 with
// *participant_index set, or 1 with it unchanged. Needs the participant and the cached QoS, so it
// runs after initialize and before enable, which wants the index found here.
int DDS_DomainParticipantPresentation_reserve_participant_indexI(DDS_DomainParticipantPresentation *self,
                                                                 DDS_Long *participant_index,
                                                                 REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantPresentation_reserve_participant_indexI";
    // With a participant gain of 0 all indexes would map to the same ports, and with a domain gain
    // of 0 all domains would. Moving to another index could then not resolve a clash.
    if (self->well_known_ports.domain_id_gain < 1 || self->well_known_ports.participant_id_gain < 1) {
        DDSPresentation_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_INCONSISTENT_POLICY_s,
                            "wire_protocol.rtps_well_known_ports must have gains > 0");
        return 1;
    }
    // Done once, ahead of the loop, because these ports are the same for all indexes of the
    // domain.
    if (DDSPresentation_reserveMulticast(self, worker) != 0) {
        return 1;
    }
    const int32_t unicastBits = DDS_RTPS_RESERVED_PORT_BUILTIN_UNICAST | DDS_RTPS_RESERVED_PORT_USER_UNICAST;
    // A given index with no unicast bit in the mask needs no port to prove it. With -1 the search
    // goes on even then, since an index can only be found by holding one of its ports.
    if (*participant_index != -1 && (self->reserved_port_mask & unicastBits) == 0) {
        return 0;
    }
    int32_t first = 0;
    int32_t last = 0;
    if (!DDSPresentation_indexRange(self, *participant_index, &first, &last)) {
        return 1;
    }
    int32_t index = first;
    bool foundLocator = false;
    uint32_t busyPort = 0;
    // Ascending order yields the lowest free index. If 7410 is held at index 0, that try ends as
    // taken; at index 1 ports 7412 and 7413 are free, and the loop stops with index 1 and busyPort
    // 7410.
    for (; index <= last; ++index) {
        // Reset for each index, so after the loop it speaks of the last index tried and not of an
        // earlier one.
        foundLocator = false;
        DDSPresentationTry tried =
            DDSPresentation_tryBuiltinUnicast(self, index, &foundLocator, &busyPort, worker);
        // User ports are tried only once the built-in step has let the index through; a taken
        // index goes straight to the next round.
        if (tried == DDS_PRESENTATION_TRY_RESERVED) {
            tried = DDSPresentation_tryUserUnicast(self, index, &foundLocator, &busyPort, worker);
        }
        // Ends the search at once: a failure to compute locators is not treated as a busy index.
        if (tried == DDS_PRESENTATION_TRY_FAILED) {
            return 1;
        }
        if (tried == DDS_PRESENTATION_TRY_RESERVED) {
            break;
        }
    }
    // Reached with false when the index was accepted although neither step had a locator, so no
    // port stands behind it. It does not hide the case of no free index, because a step reports an
    // index as taken only after it has set foundLocator.
    if (!foundLocator) {
        return 1;
    }
    // The loop ran to its end without a break, so the tries all ended as taken. A given index gets
    // its own message.
    if (index > last) {
        DDSPresentation_logNoFreeIndex(self, first, last, *participant_index != -1);
        return 1;
    }
    if (busyPort != 0) {
        // Another program on the host (another vendor's participant, say) holds the first index's
        // ports: expected, and said once, at the level of the index in use.
        DDSPresentation_log(
            QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_PRESENTATION_LOG_PORT_BUSY_duddd, (int)self->domain_id,
            (unsigned)busyPort, (int)first, (int)index,
            (int)DDS_RtpsWellKnownPorts_builtinUnicastPortI(&self->well_known_ports, self->domain_id, index),
            (int)DDS_RtpsWellKnownPorts_userUnicastPortI(&self->well_known_ports, self->domain_id, index));
    } else if (*participant_index != index) {
        // Logged only when the search chose the index. When the caller gave it, the two values are
        // equal and there is nothing new to tell.
        DDSPresentation_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_PRESENTATION_LOG_USING_dd,
                            (int)self->domain_id, (int)index);
    }
    *participant_index = index;
    return 0;
}

// Computes the locators for the index, checks them and only then enables the participant, so a
// rejected configuration leaves the participant as it was. The index must be a real one, as
// returned by the reservation, and not -1.
DDS_ReturnCode_t DDS_DomainParticipantPresentation_enable(DDS_DomainParticipantPresentation *self,
                                                          DDS_Long participant_index, DDS_Boolean *autoenable,
                                                          REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantPresentation_enable";
    PRESLocatorQosPolicy user;
    PRESLocatorQosPolicy unicast;
    PRESLocatorQosPolicy multicast;
    const DDS_ReturnCode_t located =
        DDSPresentation_enableLocators(self, participant_index, &user, &unicast, &multicast, worker);
    if (located != DDS_RETCODE_OK) {
        return located;
    }
    // A default unicast locator is required whatever the reserved port mask says: the mask governs
    // reservations, not where user data is received.
    if (user.count < 1) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PRESENTATION_LOG_NO_DEFAULT_UNICAST);
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    // Discovery needs one way in, either unicast or multicast. Having just one of the two is
    // accepted.
    if (unicast.count < 1 && multicast.count < 1) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PRESENTATION_LOG_NO_DISCOVERY_LOCATORS);
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    // Checked before the participant sees the list: an address outside the multicast ranges makes
    // enabling fail as a whole, despite the word "ignoring" in the logged text.
    for (int32_t i = 0; i < DDSTransportQos_locatorRoom(multicast.count); ++i) {
        if (!DDSPresentation_isMulticast(&multicast.locators[i].address)) {
            char text[QAVNetioAddress_STRING_SIZE + 1] = {};
            QAVNetioAddress_toString(&multicast.locators[i].address, text, sizeof(text));
            // Cuts long address texts for the log line. Shorter ones already end before this
            // position and are unaffected.
            text[DDS_PRESENTATION_INVALID_MULTICAST_TEXT_MAX] = '\0';
            DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PRESENTATION_LOG_INVALID_MULTICAST_s,
                                text);
            return DDS_RETCODE_ERROR;
        }
    }
    int32_t enabledAutoenable = 0;
    if (!PRESParticipant_enable(self->participant, &enabledAutoenable, &user, &unicast, &multicast, worker)) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "enable");
        return DDS_RETCODE_ERROR;
    }
    // Callers that do not need the flag may pass null. It is written only on success.
    if (autoenable != nullptr) {
        *autoenable = enabledAutoenable != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    return DDS_RETCODE_OK;
}

// Assembles the QoS from two sources: the participant's property, and the policies and port
// settings cached in this part. Returns 0 or 1; after a 1, qos may be partly filled. The
// participant is a separate argument and is used here instead of self->participant.
int DDS_DomainParticipantPresentation_get_qos(DDS_DomainParticipantPresentation *self,
                                              PRESParticipant *participant, DDS_DomainParticipantQos *qos,
                                              int sizing, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantPresentation_get_qos";
    DDSParticipantPresentationQos property;
    // Zeroed so that the finalize call on the exits finds empty members where nothing was set up.
    memset(static_cast<void *>(&property), 0, sizeof(property));
    int result = 0;
    // When sizing is requested, the property is first set up with the participant's own length
    // limits for user data and the property list, before getProperty fills it.
    if (sizing != 0) {
        const PRESParticipantProperty &limits = participant->property;
        if (DDS_DomainParticipantQos_setup_presentation_qosI(
                qos, &property, limits.participantUserDataMaxLength, limits.participantPropertyListMaxLength,
                limits.participantPropertyStringMaxLength) != DDS_RETCODE_OK) {
            DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "DDS_DomainParticipantQos");
            DDS_DomainParticipantQos_finalize_presentation_qosI(&property);
            return 1;
        }
    }
    MIGGuid guid;
    PRESParticipant_getGuid(participant, &guid);
    if (!PRESParticipant_getProperty(participant, &property.property, worker)) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "QoS");
        DDS_DomainParticipantQos_finalize_presentation_qosI(&property);
        return 1;
    }
    property.rtpsHostId = guid.prefix.hostId;
    property.rtpsAppId = guid.prefix.appId;
    property.rtpsInstanceId = guid.prefix.instanceId;
    // Taken from the caller's qos and not from the participant, so the conversion below gives back
    // the kind the caller passed in.
    property.rtpsAutoIdKind = qos->wire_protocol.rtps_auto_id_kind;
    property.pools = self->resource_pools;
    if (DDS_DomainParticipantQos_from_presentation_qos(qos, &property) != DDS_RETCODE_OK) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "QoS");
        result = 1;
    }
    // From here on a failure sets result instead of returning. Later copies are skipped, but the
    // port settings are still written and the property is still finalized at the end.
    if (result == 0 &&
        DDS_TransportUnicastQosPolicy_copy(&qos->default_unicast, &self->default_unicast) == nullptr) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s, "default_unicast");
        result = 1;
    }
    if (result == 0 && DDS_DiscoveryQosPolicy_copy(&qos->discovery, &self->discovery) == nullptr) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s, "discovery");
        result = 1;
    }
    qos->wire_protocol.rtps_well_known_ports = self->well_known_ports;
    qos->wire_protocol.rtps_reserved_port_mask = self->reserved_port_mask;
    DDS_DomainParticipantQos_finalize_presentation_qosI(&property);
    return result;
}

// Refuses changes to the immutable policies before touching anything, then applies the new
// property to the participant, and last refreshes the cached settings. This order keeps the cache
// in step with the participant when a change is refused.
DDS_ReturnCode_t DDS_DomainParticipantPresentation_set_qos(DDS_DomainParticipantPresentation *self,
                                                           const DDS_RtpsAppIdGenerator *id_generator,
                                                           const DDS_DomainParticipantQos *qos,
                                                           REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantPresentation_set_qos";
    // The cast is needed because the comparison takes a non-const first argument. The default
    // unicast policy cannot change here because the reserved ports and announced locators were
    // derived from it.
    if (!DDS_TransportUnicastQosPolicy_is_equalI(
            const_cast<DDS_TransportUnicastQosPolicy *>(&qos->default_unicast), &self->default_unicast)) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PRESENTATION_LOG_IMMUTABLE_s,
                            "default_unicast");
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    MIGGuid guid;
    PRESParticipant_getGuid(self->participant, &guid);
    // The prefix identifies the participant to others, so ids in the new QoS must be automatic or
    // agree with the ones in use.
    if (!DDSPresentation_prefixMatches(&qos->wire_protocol, &guid.prefix, id_generator)) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PRESENTATION_LOG_IMMUTABLE_s,
                            "wire_protocol");
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    DDSParticipantPresentationQos property;
    memset(static_cast<void *>(&property), 0, sizeof(property));
    // The participant exists here, so its current property is loaded first and the new QoS is
    // converted on top of it.
    if (DDSPresentation_fillProperty(self, qos, &property, &guid, worker) != 0) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s, "QoS");
        return DDS_RETCODE_ERROR;
    }
    int32_t failReason = PRES_RETCODE_OK;
    // The participant frees the property list's entry block, whatever the outcome.
    const bool applied =
        PRESParticipant_setProperty(self->participant, &failReason, &property.property, worker);
    // Drops the pointer to the block the participant has taken over, so nothing here can use or
    // free it again.
    property.property.propertyList.entries = nullptr;
    if (!applied) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "participant QoS");
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    // Runs only after the participant accepted the property. If a copy fails now, the error is
    // returned although the participant already works with the new property.
    if (DDS_DomainParticipantPresentation_cache_irreversible_qos(qos, self) != 0) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s, "QoS");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// One of the shutdown steps. It needs a live participant, because self->participant is passed on
// without a null check; a failure is translated from the presentation layer's reason.
DDS_ReturnCode_t DDS_DomainParticipantPresentation_wakeup(DDS_DomainParticipantPresentation *self,
                                                          REDAWorker *worker) {
    int32_t failReason = PRES_RETCODE_OK;
    if (!PRESParticipant_preShutdownWakeup(self->participant, &failReason, worker)) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, "DDS_DomainParticipantPresentation_wakeup",
                            &DDS_LOG_FAILURE_s, "wake up participant core for shutdown");
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

// A query that changes nothing: the participant must have no topics left before it is shut down,
// and the caller can delete them and ask again.
DDS_ReturnCode_t DDS_DomainParticipantPresentation_checkShutdownPrecondition(
    DDS_DomainParticipantPresentation *self, REDAWorker *worker) {
    if (PRESParticipant_hasTopic(self->participant, worker)) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, "DDS_DomainParticipantPresentation_checkShutdownPrecondition",
                            &DDS_LOG_FAILURE_s, "participant has outstanding topics");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    return DDS_RETCODE_OK;
}

// Shuts the participant down but does not delete it; finalize does that afterwards.
// self->participant must not be null, which is why failInitialization tests it first.
DDS_ReturnCode_t DDS_DomainParticipantPresentation_prefinalize(DDS_DomainParticipantPresentation *self,
                                                               REDAWorker *worker) {
    int32_t failReason = PRES_RETCODE_OK;
    if (!PRESParticipant_shutdown(self->participant, &failReason, worker)) {
        DDSPresentation_log(QAVLog_LEVEL_ERROR, "DDS_DomainParticipantPresentation_prefinalize",
                            &DDS_LOG_FAILURE_s, "shut down participant core");
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

// Deletes the participant, if there is one, and returns the structure to zero. Ports still
// reserved are not given back here, so release_ports has to come earlier, while the facade can
// still be reached.
DDS_ReturnCode_t DDS_DomainParticipantPresentation_finalize(DDS_DomainParticipantPresentation *self,
                                                            REDAWorker *worker) {
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    if (self->participant != nullptr) {
        int32_t failReason = PRES_RETCODE_OK;
        if (!PRESParticipant_delete(self->participant, &failReason, worker)) {
            DDSPresentation_log(QAVLog_LEVEL_ERROR, "DDS_DomainParticipantPresentation_finalize",
                                &DDS_LOG_DELETE_FAILURE_s, "participant core");
            // The error is remembered, not returned at once, so that the policies are finalized as
            // well. The pointer is zeroed below in any case, so the deletion cannot be tried again
            // through this structure.
            result = DDS_ReturnCode_from_presentation_return_codeI(failReason);
        }
    }
    // Both policies must be finalized before the memset, which would otherwise wipe out the
    // references to whatever they hold.
    DDS_TransportUnicastQosPolicy_finalize(&self->default_unicast);
    DDS_DiscoveryQosPolicy_finalize(&self->discovery);
    memset(static_cast<void *>(self), 0, sizeof(*self));
    return result;
}

// Gives back the discovery ports alone, leaving the user ports reserved. Needs the participant to
// exist still, since the facade that closes the ports is reached through it.
void DDS_DomainParticipantPresentation_release_builtin_ports(DDS_DomainParticipantPresentation *self,
                                                             REDAWorker *worker) {
    DDSPresentation_releaseList(self, &self->builtin_unicast_ports, worker);
    DDSPresentation_release(self, &self->builtin_multicast_port, worker);
}

// Gives back the four kinds of reservation. It may follow an earlier release_builtin_ports: the
// slots emptied then are skipped.
void DDS_DomainParticipantPresentation_release_ports(DDS_DomainParticipantPresentation *self,
                                                     REDAWorker *worker) {
    DDS_DomainParticipantPresentation_release_builtin_ports(self, worker);
    DDSPresentation_releaseList(self, &self->user_unicast_ports, worker);
    DDSPresentation_release(self, &self->user_multicast_port, worker);
}
