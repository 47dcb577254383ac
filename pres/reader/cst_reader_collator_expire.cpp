// Expiration, autopurge and dropping: the two ways samples leave the keyed reader queue without a
// read or take.
//
// Pruning walks the visible list oldest first. An entry's expiration time is set where it becomes
// visible and recomputed here for one group at a time (a writer whose lifespan changed, an
// instance that came back to ALIVE, instances that went NOT_ALIVE under an autopurge delay); an
// entry outside the group keeps the time it has. Whatever is expired at the time handed in goes,
// group or not.
//
// Dropping makes room under keep-last history. It prefers the instance about to receive a sample
// (its oldest entry), else takes the oldest samples of instances that keep at least one, and only
// then the oldest samples of any instance.
//
// Nothing on loan is given back here: a lent sample leaves the visible list at once (taken, its
// counts withdrawn) and stays valid until the reader's finish frees it together with its entry.

#include <cstring>

#include "pres/reader/cst_reader_collator_read.h"
#include "pres/reader/cst_reader_collator_records.h"

namespace {

// What a pruning pass recomputes before it removes what expired.
struct PRESCstReaderCollatorPruneGroup {
    int32_t mode;           // PRES_CST_READER_COLLATOR_PRUNE_*
    const void *key;        // writer GUID, or 16 key-hash octets (may be NULL in the state modes)
    QAVClockTime duration;  // the new lifespan, or the autopurge delay
};

QAVClockTime PRESCstReaderCollatorExpire_sum(const QAVClockTime &left, const QAVClockTime &right) {
    QAVClockTime sum = {};
    QAVClockTime_add(&sum, &left, &right);
    return sum;
}

QAVClockTime PRESCstReaderCollatorExpire_earlier(const QAVClockTime &left, const QAVClockTime &right) {
    return QAVClockTime_compare(&right, &left) < 0 ? right : left;
}

// An entry that never expires stays whatever time is handed in (the reader group's walk may hand
// in any time it has).
bool PRESCstReaderCollatorExpire_isExpired(const PRESCstReaderCollatorEntry *entry,
                                           const QAVClockTime *time) {
    return !QAVClockTime_isInfinite(&entry->expirationTime) &&
           QAVClockTime_compare(time, &entry->expirationTime) >= 0;
}

bool PRESCstReaderCollatorExpire_hasInstanceKey(const PRESCstReaderCollatorInstance *instance,
                                                const void *key) {
    return key == nullptr || std::memcmp(instance->instanceEntry->keyHash.value, key,
                                         sizeof(instance->instanceEntry->keyHash.value)) == 0;
}

bool PRESCstReaderCollatorExpire_isInGroup(const PRESCstReaderCollatorEntry *entry,
                                           const PRESCstReaderCollatorPruneGroup &group) {
    const PRESCstReaderCollatorInstance *instance = entry->instance;
    switch (group.mode) {
        case PRES_CST_READER_COLLATOR_PRUNE_WRITER:
            return group.key != nullptr &&
                   MIGGuid_compare(&entry->writerGuid, static_cast<const MIGGuid *>(group.key)) == 0;
        case PRES_CST_READER_COLLATOR_PRUNE_ALIVE:
            return group.key != nullptr && instance != nullptr &&
                   PRESCstReaderCollatorExpire_hasInstanceKey(instance, group.key);
        case PRES_CST_READER_COLLATOR_PRUNE_DISPOSED:
        case PRES_CST_READER_COLLATOR_PRUNE_NO_WRITERS:
            return instance != nullptr && instance->instanceState == group.mode &&
                   PRESCstReaderCollatorExpire_hasInstanceKey(instance, group.key);
        default:
            return false;
    }
}

// The expiration rules: data expires at arrival + lifespan; under autopurge at the earlier of
// that and state change + delay; the not-alive entry at state change + delay, or never once its
// instance is ALIVE again.
void PRESCstReaderCollatorExpire_recompute(PRESCstReaderCollatorEntry *entry,
                                           const PRESCstReaderCollatorPruneGroup &group) {
    const QAVClockTime lifespanEnd =
        PRESCstReaderCollatorExpire_sum(entry->arrivalTimestamp, entry->lifespan);
    switch (group.mode) {
        case PRES_CST_READER_COLLATOR_PRUNE_WRITER:
            entry->lifespan = group.duration;
            if (entry->hasData) {
                entry->expirationTime =
                    PRESCstReaderCollatorExpire_sum(entry->arrivalTimestamp, entry->lifespan);
            }
            break;
        case PRES_CST_READER_COLLATOR_PRUNE_ALIVE:
            entry->expirationTime = entry->hasData ? lifespanEnd : QAVClockTime_INFINITE;
            break;
        default: {
            const QAVClockTime purge =
                PRESCstReaderCollatorExpire_sum(entry->instance->stateChangeTime, group.duration);
            entry->expirationTime =
                entry->hasData ? PRESCstReaderCollatorExpire_earlier(purge, lifespanEnd) : purge;
            break;
        }
    }
}

// Takes a visible entry out of the queue (the deferred frees of a lent entry are the finish's).
// The number of samples the entry showed.
int32_t PRESCstReaderCollatorExpire_removeEntry(PRESCstReaderCollator *collator,
                                                PRESCstReaderCollatorEntry *entry,
                                                PRESQuerySlotChanges *report) {
    const int32_t sampleCount = REDAInlineList_getSize(&entry->samples);
    PRESCstReaderCollator_removeVisibleEntry(collator, entry, report);
    return sampleCount;
}

void PRESCstReaderCollatorExpire_storeStateMask(const PRESCstReaderCollator *collator,
                                                PRESReaderStateMask *stateMask) {
    if (stateMask != nullptr) {
        *stateMask = collator->counters.mask;
    }
}

// ---- dropping ----

// Drops one sample with data: it leaves the counts, the query slots and its entry at once and
// goes back unless it is on loan.
void PRESCstReaderCollatorExpire_dropSample(PRESCstReaderCollator *collator,
                                            PRESCstReaderCollatorSample *sample) {
    PRESCstReaderCollator_withdrawSample(collator, sample, nullptr);
    if (sample->loanCount == 0) {
        PRESCstReaderCollator_freeSample(collator, sample);
    }
}

// Which samples of an entry a walk may drop.
enum class PRESCstReaderCollatorDropScope {
    ALL_WITH_DATA,             // every sample with data
    SPARING_LAST_OF_INSTANCE,  // samples with data of instances holding more than one
    UP_TO_FIRST_WITHOUT_DATA,  // from the first sample up to the first without data
};

// Drops samples of one entry, first to last, while fewer than count were dropped; removes the
// entry when it is left empty. The samples dropped; a lent one counts, as it has left what the
// reader sees (its room comes back at finish).
int32_t PRESCstReaderCollatorExpire_dropFromEntry(PRESCstReaderCollator *collator,
                                                  PRESCstReaderCollatorEntry *entry, int32_t count,
                                                  PRESCstReaderCollatorDropScope scope) {
    int32_t dropped = 0;
    REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples);
    while (node != nullptr && dropped < count) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        PRESCstReaderCollatorSample *sample = REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node);
        if (!sample->hasSerializedData) {
            if (scope == PRESCstReaderCollatorDropScope::UP_TO_FIRST_WITHOUT_DATA) {
                break;
            }
        } else if (scope != PRESCstReaderCollatorDropScope::SPARING_LAST_OF_INSTANCE ||
                   entry->instance->historyCount > 1) {
            PRESCstReaderCollatorExpire_dropSample(collator, sample);
            dropped += 1;
        }
        node = next;
    }
    // An entry whose samples were all dropped leaves the queue; it goes back unless on loan.
    if (REDAInlineList_getSize(&entry->samples) == 0) {
        PRESCstReaderCollator_removeVisibleEntry(collator, entry, nullptr);
    }
    return dropped;
}

// Walks the visible list oldest first, dropping within each entry as scope allows.
int32_t PRESCstReaderCollatorExpire_dropOldest(PRESCstReaderCollator *collator, int32_t count,
                                               PRESCstReaderCollatorDropScope scope) {
    int32_t dropped = 0;
    PRESCstReaderCollatorEntry *entry = collator->visibleHead;
    while (entry != nullptr && dropped < count) {
        PRESCstReaderCollatorEntry *next = entry->visibleNext;
        if (entry->hasData) {
            dropped += PRESCstReaderCollatorExpire_dropFromEntry(collator, entry, count - dropped, scope);
        }
        entry = next;
    }
    return dropped;
}

// The instance of the key when it holds samples toward its history, else NULL.
PRESCstReaderCollatorInstance *PRESCstReaderCollatorExpire_findQueuedInstance(PRESCstReaderCollator *collator,
                                                                              const MIGKeyHash *key) {
    if (key == nullptr) {
        return nullptr;
    }
    PRESCstReaderCollatorInstanceEntry *instanceEntry =
        PRESCstReaderCollator_findInstanceEntry(collator, key);
    if (instanceEntry == nullptr || instanceEntry->instance == nullptr) {
        return nullptr;
    }
    PRESCstReaderCollatorInstance *instance = instanceEntry->instance;
    if (instance->historyCount <= 0 || REDAInlineList_getFirst(&instance->entries) == nullptr) {
        return nullptr;
    }
    return instance;
}

PRESCstReaderCollatorEntry *PRESCstReaderCollatorExpire_firstEntry(PRESCstReaderCollatorInstance *instance) {
    return REDAInlineListNode_getRecord<PRESCstReaderCollatorEntry>(
        REDAInlineList_getFirst(&instance->entries));
}

// Single-sample mode: the instance's first entry goes as a whole. It counts as dropped only
// when it went back at once; one on loan keeps its room until the finish.
int32_t PRESCstReaderCollatorExpire_dropFirstEntry(PRESCstReaderCollator *collator,
                                                   PRESCstReaderCollatorInstance *instance) {
    PRESCstReaderCollatorEntry *entry = PRESCstReaderCollatorExpire_firstEntry(instance);
    const bool onLoan = entry->loanCount > 0;
    PRESCstReaderCollatorExpire_removeEntry(collator, entry, nullptr);
    return onLoan ? 0 : 1;
}

}  // namespace

int PRESCstReaderCollator_pruneAndUpdate(PRESCstReaderCollator *collator, const QAVClockTime *time,
                                         int32_t minimumCount, int recompute, const void *key, int32_t mode,
                                         const QAVClockTime *duration, int force,
                                         PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    int32_t removed = 0;
    if (collator->expirationChecksEnabled || force) {
        PRESCstReaderCollatorPruneGroup group = {mode, key,
                                                 duration != nullptr ? *duration : QAVClockTime_INFINITE};
        PRESCstReaderCollatorEntry *entry = collator->visibleHead;
        while (entry != nullptr) {
            PRESCstReaderCollatorEntry *next = entry->visibleNext;
            if (!PRESCstReaderCollatorExpire_isExpired(entry, time) && recompute &&
                PRESCstReaderCollatorExpire_isInGroup(entry, group)) {
                PRESCstReaderCollatorExpire_recompute(entry, group);
            }
            if (PRESCstReaderCollatorExpire_isExpired(entry, time)) {
                removed += PRESCstReaderCollatorExpire_removeEntry(collator, entry, report);
                if (minimumCount > 0 && removed >= minimumCount) {
                    break;
                }
            }
            entry = next;
        }
    }
    PRESCstReaderCollatorExpire_storeStateMask(collator, stateMask);
    return removed >= (minimumCount > 1 ? minimumCount : 1) ? 1 : 0;
}

int PRESCstReaderCollator_dropCollatorEntries(PRESReaderStateMask *stateMask, PRESCstReaderCollator *collator,
                                              int32_t *droppedCount, const MIGKeyHash *key, int32_t count,
                                              int batch) {
    int32_t dropped = 0;
    PRESCstReaderCollatorInstance *instance = PRESCstReaderCollatorExpire_findQueuedInstance(collator, key);
    if (instance != nullptr) {
        dropped = batch ? PRESCstReaderCollatorExpire_dropFromEntry(
                              collator, PRESCstReaderCollatorExpire_firstEntry(instance), count,
                              PRESCstReaderCollatorDropScope::ALL_WITH_DATA)
                        : PRESCstReaderCollatorExpire_dropFirstEntry(collator, instance);
    } else {
        dropped = PRESCstReaderCollatorExpire_dropOldest(
            collator, count, PRESCstReaderCollatorDropScope::SPARING_LAST_OF_INSTANCE);
        if (dropped < count) {
            dropped += PRESCstReaderCollatorExpire_dropOldest(
                collator, count - dropped, PRESCstReaderCollatorDropScope::UP_TO_FIRST_WITHOUT_DATA);
        }
    }
    PRESCstReaderCollatorExpire_storeStateMask(collator, stateMask);
    if (droppedCount != nullptr) {
        *droppedCount = dropped;
    }
    return dropped == count ? 1 : 0;
}
