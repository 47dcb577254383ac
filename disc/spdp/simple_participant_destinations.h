#pragma once
// The destination list of simple participant discovery: the locators to which the participant
// announcement goes. It holds the configured peers and, when unknown peers are accepted, the
// metatraffic locators that discovered participants announce.
//
// Bounded: the list holds at most DISC_SIMPLE_PARTICIPANT_DESTINATION_MAX locators. The default
// peers alone take 11 (the discovery group, and the local host's five participant indexes on
// UDPv4 and on shared memory), and a peer list of a few hosts needs some tens more; the bound
// leaves room for them and the discovered participants' own locators. A locator that would go past
// the bound is logged ("exceeded max destinations") and not added: a crowd of participants
// announcing distinct locators cannot grow the list (or the announcement fan-out) without limit.
//
// Owned entries: an entry added for a discovered participant remembers that participant's GUID
// prefix (several participants may share one entry, such as a multicast locator); when the
// participant is removed its prefix goes, and an entry left with no owner is dropped. Configured
// peers have no owner and stay for the plug-in's life. An entry whose owner slots are all taken
// is kept for good from then on (logged), as a configured peer is.
//
// Every operation here requires the list's area (the built-in writer group's) to be held by the
// caller; the list itself takes no lock.

#include <cstdint>

#include "disc/builtin/disc_parameter.h"
#include "wire/netio/locator.h"
#include "writer_history/pres_common/pres_sequence.h"

struct REDAExclusiveArea;
struct REDAWorker;

constexpr int32_t DISC_SIMPLE_PARTICIPANT_DESTINATION_MAX = 64;
constexpr int32_t DISC_SIMPLE_PARTICIPANT_DESTINATION_OWNER_MAX = 8;

struct DISCSimpleParticipantDestination {
    QAVNetioLocator locator;
    int32_t kept;        // a configured peer, or an entry whose owner slots overflowed: never dropped
    int32_t ownerCount;  // 0 to DISC_SIMPLE_PARTICIPANT_DESTINATION_OWNER_MAX
    MIGGuidPrefix owners[DISC_SIMPLE_PARTICIPANT_DESTINATION_OWNER_MAX];
};

// Guarded by area (the built-in writer group's exclusive area).
struct DISCSimpleParticipantDestinationList {
    int32_t count;  // 0 to DISC_SIMPLE_PARTICIPANT_DESTINATION_MAX; entries [0, count) are valid
    DISCSimpleParticipantDestination entries[DISC_SIMPLE_PARTICIPANT_DESTINATION_MAX];
    int32_t acceptUnknownPeers;
    REDAExclusiveArea *area;
};

void DISCSimpleParticipantDestinationList_init(DISCSimpleParticipantDestinationList *list,
                                               int32_t acceptUnknownPeers, REDAExclusiveArea *area);

// Adds each locator not yet in the list (equal transport, address and port); owner NULL adds
// configured peers, else the locators of that discovered participant (a locator already present
// then gains the owner). *added is set to 1 when a new locator went in. A locator past the bound
// is logged and left out, and the others are still tried; the call fails only for an invalid
// argument (a negative count, locators NULL with a count).
bool DISCSimpleParticipantDiscoveryPlugin_addToDestinationList(DISCSimpleParticipantDestinationList *list,
                                                               const QAVNetioLocator *locators, int32_t count,
                                                               const MIGGuidPrefix *owner, int32_t *added,
                                                               REDAWorker *worker);

// Whether the participant is a known peer: true at once when unknown peers are accepted; else
// true when one of its metatraffic multicast locators, or else one of its metatraffic unicast
// locators, is in the list. Enters and leaves the list's area itself.
bool DISCSimpleParticipantDiscoveryPlugin_inDestinationList(DISCSimpleParticipantDestinationList *list,
                                                            const DISCParticipantParameter *participant,
                                                            REDAWorker *worker);

// Forgets owner in every entry and drops the entries left with no owner (kept ones stay). Returns
// the number of locators dropped.
int32_t DISCSimpleParticipantDestinationList_removeOwner(DISCSimpleParticipantDestinationList *list,
                                                         const MIGGuidPrefix *owner);

// The list's locators, in order, into out (room for DISC_SIMPLE_PARTICIPANT_DESTINATION_MAX);
// returns their number.
int32_t DISCSimpleParticipantDestinationList_toLocators(const DISCSimpleParticipantDestinationList *list,
                                                        QAVNetioLocator *out);
