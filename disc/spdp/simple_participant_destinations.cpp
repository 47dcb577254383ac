/*
 * Keeps a fixed array of announcement locators and tracks which participants still need each one.
 * Adding looks up a locator by value, appends it when absent, then records the owner or marks the
 * entry as kept; removing an owner reverses that and closes the gaps in one pass. The membership
 * test runs the same lookup over a participant's announced locators, and the export copies out the
 * packed entries. Init must come first, since the other functions rely on its count and area.
 */
#include "disc/spdp/simple_participant_destinations.h"

#include <cstring>

#include "disc/spdp/simple_participant_log.h"
#include "platform/reda/worker.h"

namespace {

bool DISCSimpleParticipantDestination_samePrefix(const MIGGuidPrefix &a, const MIGGuidPrefix &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

// Linear search over the valid entries. The pointer refers into the array, so it holds only until
// removeOwner next compacts the list.
DISCSimpleParticipantDestination *DISCSimpleParticipantDestinationList_find(
    DISCSimpleParticipantDestinationList *list, const QAVNetioLocator *locator) {
    for (int32_t i = 0; i < list->count; ++i) {
        DISCSimpleParticipantDestination &entry = list->entries[i];
        if (entry.locator.transport == locator->transport && entry.locator.port == locator->port &&
            memcmp(&entry.locator.address, &locator->address, sizeof(locator->address)) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

// An entry that already names the owner keeps one slot for it; one with no free slot is kept for
// good rather than risk dropping it while a participant still needs it.
void DISCSimpleParticipantDestination_addOwner(DISCSimpleParticipantDestination *entry,
                                               const MIGGuidPrefix *owner) {
    if (owner == nullptr) {
        entry->kept = 1;
        return;
    }
    // A kept entry records no owners, because removal never drops it. A configured peer that a
    // participant later announces therefore outlives that participant.
    if (entry->kept) {
        return;
    }
    for (int32_t i = 0; i < entry->ownerCount; ++i) {
        if (DISCSimpleParticipantDestination_samePrefix(entry->owners[i], *owner)) {
            return;
        }
    }
    if (entry->ownerCount == DISC_SIMPLE_PARTICIPANT_DESTINATION_OWNER_MAX) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_WARNING,
                                  "DISCSimpleParticipantDiscoveryPlugin_addToDestinationList",
                                  &DISC_SPDP_EXCEEDED_MAX_s, "destination owners");
        // With 8 owners stored, a ninth distinct one turns the entry into a kept one. The stored
        // prefixes then no longer decide anything, so they are discarded.
        entry->kept = 1;
        entry->ownerCount = 0;
        return;
    }
    entry->owners[entry->ownerCount++] = *owner;
}

bool DISCSimpleParticipantDestination_anyInList(DISCSimpleParticipantDestinationList *list,
                                                const PRESLocatorQosPolicy &locators) {
    // Clamps the announced count to the array's capacity, so the loop cannot read past the
    // locators; a count of zero or less gives no match.
    const int32_t count = locators.count < PRES_LOCATOR_QOS_POLICY_MAX_COUNT
                              ? locators.count
                              : PRES_LOCATOR_QOS_POLICY_MAX_COUNT;
    for (int32_t i = 0; i < count; ++i) {
        if (DISCSimpleParticipantDestinationList_find(list, &locators.locators[i]) != nullptr) {
            return true;
        }
    }
    return false;
}

}  // namespace

void DISCSimpleParticipantDestinationList_init(DISCSimpleParticipantDestinationList *list,
                                               int32_t acceptUnknownPeers, REDAExclusiveArea *area) {
    memset(list, 0, sizeof(*list));
    list->acceptUnknownPeers = acceptUnknownPeers;
    list->area = area;
}

bool DISCSimpleParticipantDiscoveryPlugin_addToDestinationList(DISCSimpleParticipantDestinationList *list,
                                                               const QAVNetioLocator *locators, int32_t count,
                                                               const MIGGuidPrefix *owner, int32_t *added,
                                                               REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCSimpleParticipantDiscoveryPlugin_addToDestinationList";
    (void)worker;
    if (count < 0 || (count > 0 && locators == nullptr)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        DISCSimpleParticipantDestination *entry =
            DISCSimpleParticipantDestinationList_find(list, &locators[i]);
        if (entry == nullptr) {
            if (list->count == DISC_SIMPLE_PARTICIPANT_DESTINATION_MAX) {
                DISCSimpleParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DISC_SPDP_EXCEEDED_MAX_s,
                                          "destinations");
                // Goes on to the next locator rather than stopping, because a later one may
                // already be listed and can still gain the owner in a full list.
                continue;
            }
            entry = &list->entries[list->count++];
            memset(entry, 0, sizeof(*entry));
            entry->locator = locators[i];
            // Only ever set, never cleared here, so the caller must zero it first and may collect
            // the result over several calls.
            if (added != nullptr) {
                *added = 1;
            }
        }
        DISCSimpleParticipantDestination_addOwner(entry, owner);
    }
    return true;
}

bool DISCSimpleParticipantDiscoveryPlugin_inDestinationList(DISCSimpleParticipantDestinationList *list,
                                                            const DISCParticipantParameter *participant,
                                                            REDAWorker *worker) {
    if (list->acceptUnknownPeers) {
        return true;
    }
    // If the area cannot be entered the answer is false, which the caller cannot tell from an
    // unknown participant except by the log.
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, list->area)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR,
                                  "DISCSimpleParticipantDiscoveryPlugin_inDestinationList",
                                  &DISC_SPDP_WORKER_NOT_EA_s, DISCSimpleParticipant_workerName(worker));
        return false;
    }
    // The result is stored before leaving, so the area is released whether or not a match was
    // found.
    const bool known =
        DISCSimpleParticipantDestination_anyInList(list, participant->metatrafficMulticastLocators) ||
        DISCSimpleParticipantDestination_anyInList(list, participant->metatrafficUnicastLocators);
    REDAWorker_leaveExclusiveArea(worker, nullptr, list->area);
    return known;
}

int32_t DISCSimpleParticipantDestinationList_removeOwner(DISCSimpleParticipantDestinationList *list,
                                                         const MIGGuidPrefix *owner) {
    int32_t dropped = 0;
    int32_t kept = 0;
    // Compacts in place, keeping the order. The write index never passes the read index, so no
    // unread entry is overwritten. With A, B, C where only B loses its last owner, A stays at 0, C
    // moves to 1, count becomes 2 and 1 is returned.
    for (int32_t i = 0; i < list->count; ++i) {
        DISCSimpleParticipantDestination entry = list->entries[i];
        int32_t owners = 0;
        // Closes the gap among the owners the same way: removing Q from P, Q, R leaves P, R and a
        // count of 2.
        for (int32_t j = 0; j < entry.ownerCount; ++j) {
            if (!DISCSimpleParticipantDestination_samePrefix(entry.owners[j], *owner)) {
                entry.owners[owners++] = entry.owners[j];
            }
        }
        const bool wasOwned = owners != entry.ownerCount;
        entry.ownerCount = owners;
        // Drops an entry only when this call took its last owner.
        if (!entry.kept && owners == 0 && wasOwned) {
            ++dropped;
            continue;
        }
        list->entries[kept++] = entry;
    }
    list->count = kept;
    return dropped;
}

int32_t DISCSimpleParticipantDestinationList_toLocators(const DISCSimpleParticipantDestinationList *list,
                                                        QAVNetioLocator *out) {
    for (int32_t i = 0; i < list->count; ++i) {
        out[i] = list->entries[i].locator;
    }
    return list->count;
}
