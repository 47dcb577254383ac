// Instances of the in-memory history: finding, registering, unregistering and purging them,
// lending them out, walking over them and checking the offered deadline; and the walk over a
// session's samples, which the session manager keeps.
//
// The instance walk lends the instance it stands on (and the one it was asked to start at), so
// that an instance removed from the index under the walk stays allocated: the walk then finds
// its place again by key in the instance's bucket and goes on from there. A walk that reached
// the end stays there until it begins again.

#include <cstring>

#include "platform/log/common_messages.h"
#include "writer_history/common/comparators.h"
#include "writer_history/memory/memory_history.h"
#include "writer_history/session/session_manager.h"

namespace {

// The names below go into log messages. A constant must be changed together with its function,
// since nothing ties the two but the spelling.
const char *const REGISTER_METHOD = "WriterHistoryMemoryPlugin_registerInstance";
const char *const UNREGISTER_METHOD = "WriterHistoryMemoryPlugin_unregisterInstance";
// Shared by purge and purgeInstance, so a failure in either is logged under the same name.
const char *const PURGE_METHOD = "WriterHistoryMemoryPlugin_purgeInstance";
const char *const RETURN_INSTANCE_LOAN_METHOD = "WriterHistoryPlugin_returnInstanceLoan";

// Maps a null node to a null instance, so the result of a failed index search can be passed
// straight in without a check of its own.
WriterHistoryMemoryInstance *WriterHistoryMemoryPlugin_instanceOf(const REDASkiplistNode *node) {
    return node != nullptr ? static_cast<WriterHistoryMemoryInstance *>(node->userData) : nullptr;
}

// The source-timestamp check of register and unregister: 0 with the timestamp to use, or 8.
int32_t WriterHistoryMemoryPlugin_checkTimestamp(WriterHistoryMemoryHistory *history, QAVClockTime *timestamp,
                                                 const char *method) {
    // With batching the order check is skipped altogether and the timestamp stays as the caller
    // gave it. Otherwise orderTimestamp gets the timestamp by pointer and decides whether it can
    // be used.
    if (history->property.batching || WriterHistoryMemoryPlugin_orderTimestamp(history, timestamp, method)) {
        return WRITERHISTORY_RETCODE_OK;
    }
    return WRITERHISTORY_RETCODE_OUT_OF_ORDER;
}

// The entries of an instance, oldest first: its own list, or for the keyless history the
// history's entries of that instance.
template <typename Visit>
bool WriterHistoryMemoryPlugin_forEachEntry(WriterHistoryMemoryHistory *history,
                                            WriterHistoryMemoryInstance *instance, Visit visit) {
    // Returns false as soon as the visitor does, and true when the list ran out, so an instance
    // without entries gives true.
    if (!history->property.keyless) {
        REDAInlineListNode *node = REDAInlineList_getFirst(&instance->entries);
        while (node != nullptr) {
            // The next node is read before the visit because the visitor may remove the entry, as
            // purge does. A visitor may therefore drop the entry it is given, but must not drop
            // the one after it.
            REDAInlineListNode *next = REDAInlineListNode_getNext(node);
            if (!visit(WriterHistoryMemoryEntry_ofInstanceNode(node))) {
                return false;
            }
            node = next;
        }
        return true;
    }
    REDAInlineListNode *node = REDAInlineList_getFirst(&history->entries);
    while (node != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        WriterHistoryMemoryEntry *entry = WriterHistoryMemoryEntry_ofHistoryNode(node);
        // The history's list mixes the entries of whatever instance they belong to, so others are
        // passed over here without calling the visitor and without ending the walk.
        if (entry->instance == instance && !visit(entry)) {
            return false;
        }
        node = next;
    }
    return true;
}

// Gives back the walk's loans on the instance it stands on and on the one it starts at.
void WriterHistoryMemoryPlugin_releaseWalkLoans(WriterHistoryMemoryHistory *history) {
    WriterHistoryMemoryInstance *current = history->instanceWalkCurrent;
    WriterHistoryMemoryInstance *start = history->instanceWalkStart;
    // Both fields are cleared before a loan is given back, because the release may free the
    // instance and the history must not keep a pointer to it. When both name the same instance,
    // each stands for a loan of its own, so two releases are right.
    history->instanceWalkCurrent = nullptr;
    history->instanceWalkStart = nullptr;
    if (current != nullptr) {
        WriterHistoryMemoryPlugin_releaseInstanceLoan(history, current);
    }
    if (start != nullptr) {
        WriterHistoryMemoryPlugin_releaseInstanceLoan(history, start);
    }
}

// The node the walk goes on after: the current instance's node, or, when the instance left the
// index, the node before its key in its bucket (that bucket's head when none).
REDASkiplistNode *WriterHistoryMemoryPlugin_walkPosition(WriterHistoryMemoryHistory *history) {
    // The cursor is good while the current instance is still indexed, and also when there is none:
    // then it is the head set by begin, or null once the walk is over. After a removal the
    // cursor's node may be gone, so the place is found by key. With keys 10, 20 and 30 in a bucket
    // and 20 removed, this gives the node of 10, and the step after it leads to 30.
    WriterHistoryMemoryInstance *current = history->instanceWalkCurrent;
    if (current == nullptr || !current->removed) {
        return history->instanceWalkCursor;
    }
    REDAHashedSkiplist *index = history->instances;
    const int32_t bucket = REDAHashedSkiplist_getBucketIndex(index, &current->parent.keyHash);
    return REDASkiplist_findGreatestNodeBelowEA(&index->buckets[bucket], &current->parent.keyHash);
}

// After a walk gave a sample's loan back: what the loan still held may go now.
void WriterHistoryMemoryPlugin_afterWalkLoan(WriterHistoryMemoryHistory *history,
                                             WriterHistorySample *sample) {
    // Nothing is done when the walk stood on no sample, or when a loan remains, be it another
    // borrower's or the walk's own because it did not move off the sample.
    if (sample == nullptr || sample->loanCount > 0) {
        return;
    }
    WriterHistoryMemoryPlugin_releaseHeldEntriesOf(history, sample, nullptr);
    WriterHistoryMemoryPlugin_finishSampleIfDone(history, sample, nullptr);
}

// The index's own equality (WriterHistoryOdbcPlugin_compareKeyHash), with the full 16 octets of
// every computed key hash compared in place.
bool WriterHistoryMemoryPlugin_sameKeyHash(const MIGKeyHash &left, const MIGKeyHash &right) {
    // Hashes of different length are never equal. Full-length ones are settled by memcmp, and
    // shorter ones go to the comparator, which keeps the result in line with the index's ordering.
    if (left.length != right.length) {
        return false;
    }
    if (left.length == sizeof(left.value)) {
        return memcmp(left.value, right.value, sizeof(left.value)) == 0;
    }
    return WriterHistoryOdbcPlugin_compareKeyHash(&left, &right) == 0;
}

}  // namespace

// The search by key that the functions below share. It takes no loan: a caller that keeps the
// instance beyond its own call has to raise loanCount itself.
int32_t WriterHistoryMemoryPlugin_lookupInstance(WriterHistoryMemoryHistory *history,
                                                 const MIGKeyHash *keyHash,
                                                 WriterHistoryMemoryInstance **instanceOut) {
    *instanceOut = nullptr;
    // A keyless history has a single instance, which is returned whatever key is passed, null
    // included. In a keyed history a null key finds nothing and ends as INSTANCE_NOT_FOUND.
    if (history->property.keyless) {
        *instanceOut = history->singleInstance;
    } else if (keyHash != nullptr) {
        // Repeated calls for the same key are answered from the last instance found, without
        // searching the index. A hit is returned without looking at its removed flag, so
        // lastFoundInstance must be reset whenever that instance leaves the index; otherwise a
        // removed or freed instance would be handed out.
        WriterHistoryMemoryInstance *last = history->lastFoundInstance;
        if (last != nullptr && WriterHistoryMemoryPlugin_sameKeyHash(last->parent.keyHash, *keyHash)) {
            *instanceOut = last;
        } else {
            *instanceOut = WriterHistoryMemoryPlugin_instanceOf(
                REDAHashedSkiplist_findNodeEA(history->instances, keyHash));
            // A failed search leaves the remembered instance in place, as it is still valid for
            // its own key.
            if (*instanceOut != nullptr) {
                history->lastFoundInstance = *instanceOut;
            }
        }
    }
    return *instanceOut != nullptr ? WRITERHISTORY_RETCODE_OK : WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND;
}

int32_t WriterHistoryMemoryPlugin_findInstance(WriterHistoryPlugin *, WriterHistoryInstance **instanceOut,
                                               WriterHistoryPluginHistory *handle, const MIGKeyHash *keyHash,
                                               int32_t withoutLoan) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || instanceOut == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed("WriterHistoryMemoryPlugin_findInstance");
    }
    *instanceOut = nullptr;
    WriterHistoryMemoryInstance *instance = nullptr;
    const int32_t code = WriterHistoryMemoryPlugin_lookupInstance(history, keyHash, &instance);
    if (code != WRITERHISTORY_RETCODE_OK) {
        return code;
    }
    // Unless the caller declines it, the instance is lent and stays allocated until
    // returnInstanceLoan is called for it. A caller that passes a nonzero withoutLoan must not
    // return a loan, since it would give back someone else's.
    if (!withoutLoan) {
        ++instance->loanCount;
    }
    *instanceOut = &instance->parent;
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryMemoryPlugin_registerInstance(WriterHistoryPlugin *, WriterHistoryPluginHistory *handle,
                                                   const MIGKeyHash *keyHash, const void *userSample,
                                                   const QAVClockTime *sourceTimestamp,
                                                   const QAVClockTime *now) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    // A key is required only when the history is keyed.
    if (history == nullptr || (keyHash == nullptr && !history->property.keyless)) {
        return WriterHistoryMemoryPlugin_preconditionFailed(REGISTER_METHOD);
    }
    const MIGKeyHash zeroKey = {{0}, 16};
    // The keyless history may be registered without a key, and addInstance still gets a valid
    // pointer then.
    if (keyHash == nullptr) {
        keyHash = &zeroKey;
    }
    // Without a source timestamp the last accepted one is used again.
    QAVClockTime timestamp = sourceTimestamp != nullptr ? *sourceTimestamp : history->lastSourceTimestamp;
    QAVClockTime time;
    WriterHistoryMemoryPlugin_now(history, &time, now);
    // Checked before anything is changed, so a register that comes out of order leaves the
    // instance, its state list and lastSourceTimestamp as they were.
    int32_t code = WriterHistoryMemoryPlugin_checkTimestamp(history, &timestamp, REGISTER_METHOD);
    if (code != WRITERHISTORY_RETCODE_OK) {
        return code;
    }
    WriterHistoryMemoryInstance *instance = nullptr;
    // Only a new instance is added and has its sessions evaluated. One that is already known keeps
    // the sessions cached for it and just becomes registered again below.
    if (WriterHistoryMemoryPlugin_lookupInstance(history, keyHash, &instance) != WRITERHISTORY_RETCODE_OK) {
        code = WriterHistoryMemoryPlugin_addInstance(history, &instance, keyHash, userSample, nullptr, &time);
        // Running out of resources and a full history are limits the caller can react to, so they
        // are logged as warnings and returned unchanged. Other failures are folded into ERROR.
        if (code == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
            WriterHistoryMemoryPlugin_logWarning(REGISTER_METHOD, &WRITERHISTORY_OUT_OF_RESOURCES);
            return code;
        }
        if (code == WRITERHISTORY_RETCODE_HISTORY_FULL) {
            WriterHistoryMemoryPlugin_logWarning(REGISTER_METHOD, &WRITERHISTORY_WRITER_HISTORY_FULL);
            return code;
        }
        if (code != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryMemoryPlugin_logError(REGISTER_METHOD, &QAVLOG_ANY_FAILURE_s, "add instance");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        WriterHistoryCallbacks *callbacks = &history->callbacks;
        // Collects the sessions that accept the instance, judged by the sample given at
        // registration. Without an evaluateSample callback the loop body never runs and no session
        // is added.
        for (int32_t session = 0;
             callbacks->evaluateSample != nullptr && session < history->property.sessionCount; ++session) {
            if (history->nonCacheableSessionIdsMap[session]) {
                continue;
            }
            int32_t accepted = 0;
            int32_t cacheable = 0;
            // Only the accepted answer is used here; cacheable is asked for because the callback
            // fills both.
            if (callbacks->evaluateSample(callbacks, userSample, session, &accepted, &cacheable) != 0) {
                WriterHistoryMemoryPlugin_logError(REGISTER_METHOD, &QAVLOG_ANY_FAILURE_s, "evaluate_sample");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            if (!accepted) {
                continue;
            }
            // Keeps the append below within sessionCount elements. Starting from an empty list
            // with three sessions, of which 0 and 2 accept, cachedSessions becomes 0, 2 and the
            // count 2, so the list is dense and its positions are not session numbers.
            if (instance->parent.cachedSessionCount >= history->property.sessionCount) {
                WriterHistoryMemoryPlugin_logError(REGISTER_METHOD, &WRITERHISTORY_OUT_OF_RESOURCES);
                return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
            }
            instance->parent.cachedSessions[instance->parent.cachedSessionCount++] = session;
        }
    }
    // Reached by new and known instances alike: an instance that was unregistered earlier goes
    // back to the alive list here.
    instance->parent.registered = 1;
    WriterHistoryMemoryPlugin_moveToStateList(history, instance, &history->aliveInstances);
    // An instance without samples also has to be brought up to date in the list of empty
    // instances, after its state has changed.
    if (instance->sampleCount == 0) {
        WriterHistoryMemoryPlugin_updateEmptyList(history, instance);
    }
    // Stored only once the registration has succeeded. It is the default for later register and
    // unregister calls that come without a timestamp.
    history->lastSourceTimestamp = timestamp;
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryMemoryPlugin_unregisterInstance(WriterHistoryPlugin *,
                                                     WriterHistoryPluginHistory *handle,
                                                     const MIGKeyHash *keyHash,
                                                     const QAVClockTime *sourceTimestamp,
                                                     const QAVClockTime *now) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed(UNREGISTER_METHOD);
    }
    QAVClockTime timestamp = sourceTimestamp != nullptr ? *sourceTimestamp : history->lastSourceTimestamp;
    QAVClockTime time;
    WriterHistoryMemoryPlugin_now(history, &time, now);
    const int32_t code = WriterHistoryMemoryPlugin_checkTimestamp(history, &timestamp, UNREGISTER_METHOD);
    if (code != WRITERHISTORY_RETCODE_OK) {
        return code;
    }
    // Unlike register, a missing instance is an error here and none is created.
    WriterHistoryMemoryInstance *instance = nullptr;
    if (WriterHistoryMemoryPlugin_lookupInstance(history, keyHash, &instance) != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(UNREGISTER_METHOD, &WRITERHISTORY_INSTANCE_NOT_FOUND);
        return WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND;
    }
    instance->parent.registered = 0;
    instance->unregisterTime = timestamp;
    // With no samples left there is nothing to wait for, so the instance is removed at once.
    // LOANED_ENTRY counts as success: the instance is out of use but stays allocated until its
    // loans are back, and the caller has nothing more to do.
    if (instance->sampleCount == 0) {
        const int32_t removed = WriterHistoryMemoryPlugin_removeInstanceEntry(history, instance);
        if (removed != WRITERHISTORY_RETCODE_OK && removed != WRITERHISTORY_MEMORY_LOANED_ENTRY) {
            WriterHistoryMemoryPlugin_logError(UNREGISTER_METHOD, &QAVLOG_ANY_FAILURE_s, "remove instance");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        return WRITERHISTORY_RETCODE_OK;
    }
    // Samples remain, so the instance stays and only changes its state list. It can be dropped
    // later, for instance when its last loan is returned and its samples are fully acknowledged.
    WriterHistoryMemoryPlugin_moveToStateList(history, instance, &history->unregisteredInstances);
    return WRITERHISTORY_RETCODE_OK;
}

// Forces the instance's entries to become reclaimable by releasing the samples that are not yet
// acknowledged, oldest entry first. Returns 1 once nonReclaimableCount has reached zero and 0 if
// entries remain that could not be brought there.
int32_t WriterHistoryMemoryPlugin_ackInstance(WriterHistoryMemoryHistory *history,
                                              WriterHistoryMemoryInstance *instance) {
    if (instance->nonReclaimableCount == 0) {
        return 1;
    }
    int32_t done = 0;
    WriterHistoryMemoryPlugin_forEachEntry(history, instance, [&](WriterHistoryMemoryEntry *entry) {
        // Whether the entry is reclaimable is asked again after each release, so the loop stops at
        // the first session that makes it so and leaves the entry's other sessions alone. A
        // session slot may hold no sample and is then skipped.
        for (int32_t i = 0; i < entry->sessionSampleCount && !WriterHistoryMemoryEntry_isReclaimable(entry);
             ++i) {
            WriterHistorySample *sample = entry->sessionSamples[i].sample;
            if (sample != nullptr && !sample->acknowledged) {
                WriterHistoryMemoryPlugin_releaseSample(history, sample);
            }
        }
        // The counter is lowered as a result of the releases above. At zero the walk is cut short
        // by returning false, which is why the result is carried in done and not taken from
        // forEachEntry.
        if (instance->nonReclaimableCount == 0) {
            done = 1;
            return false;
        }
        return true;
    });
    return done;
}

// Empties the instance and then removes it, in this order: acknowledge, remove the entries, remove
// the instance. A failing step ends the purge, and what the earlier steps did is not undone, so
// the instance may be left with only part of its entries.
int32_t WriterHistoryMemoryPlugin_purge(WriterHistoryMemoryHistory *history,
                                        WriterHistoryMemoryInstance *instance) {
    if (instance->nonReclaimableCount > 0 && !WriterHistoryMemoryPlugin_ackInstance(history, instance)) {
        WriterHistoryMemoryPlugin_logError(PURGE_METHOD, &QAVLOG_ANY_FAILURE_s, "ack instance");
        return WRITERHISTORY_RETCODE_HISTORY_FULL;
    }
    // The removal has to succeed and also report the entry as freed. If either fails, the instance
    // cannot be removed, since an entry would still refer to it.
    bool removedAll =
        WriterHistoryMemoryPlugin_forEachEntry(history, instance, [&](WriterHistoryMemoryEntry *entry) {
            int32_t freed = 0;
            if (history->removeEntry(history, &freed, entry, 0, 1) != WRITERHISTORY_RETCODE_OK || !freed) {
                WriterHistoryMemoryPlugin_logError(PURGE_METHOD, &QAVLOG_ANY_FAILURE_s,
                                                   "remove virtual sample");
                return false;
            }
            return true;
        });
    if (!removedAll) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    const int32_t code = WriterHistoryMemoryPlugin_removeInstanceEntry(history, instance);
    // LOANED_ENTRY is not logged but is returned as it is, so a caller can tell an instance that
    // is gone from one that still waits for its loans.
    if (code != WRITERHISTORY_RETCODE_OK && code != WRITERHISTORY_MEMORY_LOANED_ENTRY) {
        WriterHistoryMemoryPlugin_logError(PURGE_METHOD, &QAVLOG_ANY_FAILURE_s, "remove instance entry");
    }
    return code;
}

int32_t WriterHistoryMemoryPlugin_purgeInstance(WriterHistoryPlugin *, WriterHistoryPluginHistory *handle,
                                                const MIGKeyHash *keyHash) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed(PURGE_METHOD);
    }
    WriterHistoryMemoryInstance *instance = nullptr;
    const int32_t code = WriterHistoryMemoryPlugin_lookupInstance(history, keyHash, &instance);
    if (code != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(PURGE_METHOD, &QAVLOG_ANY_FAILURE_s, "find instance entry");
        return code;
    }
    return WriterHistoryMemoryPlugin_purge(history, instance);
}

// Gives back one loan for internal users such as the instance walk. The instance may be freed in
// this call, so the caller must not touch it afterwards unless it holds another loan.
void WriterHistoryMemoryPlugin_releaseInstanceLoan(WriterHistoryMemoryHistory *history,
                                                   WriterHistoryMemoryInstance *instance) {
    if (instance->loanCount > 0) {
        --instance->loanCount;
    }
    WriterHistoryMemoryPlugin_freeInstanceIfDone(history, instance);
}

int32_t WriterHistoryPlugin_returnInstanceLoan(WriterHistoryPlugin *, int32_t *removedOut,
                                               WriterHistoryPluginHistory *handle,
                                               WriterHistoryInstance *parent) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    // Callers hold a pointer to the parent part handed out by findInstance or nextInstance. The
    // cast back is valid only while parent is the first member of WriterHistoryMemoryInstance.
    WriterHistoryMemoryInstance *instance = reinterpret_cast<WriterHistoryMemoryInstance *>(parent);
    // Returning a loan that was never taken is refused here, where the internal release merely
    // leaves the count at zero.
    if (history == nullptr || removedOut == nullptr || instance == nullptr || instance->loanCount < 1) {
        return WriterHistoryMemoryPlugin_preconditionFailed(RETURN_INSTANCE_LOAN_METHOD);
    }
    *removedOut = 0;
    --instance->loanCount;
    if (instance->removed) {
        // Already out of the index: it goes with its last loan (or its last held entry).
        const bool last = instance->loanCount == 0 && instance->removedEntryCount == 0;
        // Whether this was the last hold is worked out above, before the call, because the
        // instance may no longer exist after it.
        const int32_t code = WriterHistoryMemoryPlugin_freeInstanceIfDone(history, instance);
        *removedOut = last ? 1 : 0;
        return code;
    }
    // Other borrowers still need the instance, or it is the single instance of a keyless history,
    // which is not dropped here. With two loans out, the first return ends at this point and the
    // second goes on to the drop.
    if (instance->loanCount > 0 || history->property.keyless) {
        return WRITERHISTORY_RETCODE_OK;
    }
    // The last loan may have been all that kept an unregistered instance, so the drop is tried
    // now.
    int32_t dropped = 0;
    const int32_t code =
        WriterHistoryMemoryPlugin_dropFullyAckedUnregisteredInstance(history, &dropped, instance);
    if (code == WRITERHISTORY_RETCODE_OK) {
        *removedOut = dropped;
        return WRITERHISTORY_RETCODE_OK;
    }
    // Both codes mean that the instance has to stay for now, because it is not unregistered or
    // still has unacknowledged samples. The loan was returned all the same, so this is a success
    // with removedOut at 0.
    if (code == WRITERHISTORY_MEMORY_UNREGISTERED_NOT_ACKED || code == WRITERHISTORY_MEMORY_NO_UNREGISTERED) {
        return WRITERHISTORY_RETCODE_OK;
    }
    WriterHistoryMemoryPlugin_logError(RETURN_INSTANCE_LOAN_METHOD, &QAVLOG_ANY_FAILURE_s,
                                       "drop fully ack unregistered instance");
    return WRITERHISTORY_RETCODE_ERROR;
}

int32_t WriterHistoryMemoryPlugin_beginInstanceIteration(WriterHistoryPlugin *,
                                                         WriterHistoryPluginHistory *handle,
                                                         const MIGKeyHash *keyHash) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_beginInstanceIteration";
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed(METHOD_NAME);
    }
    // An earlier walk is closed first, so its loans are not lost when the fields are set again. As
    // the cursor is cleared too, a failed begin leaves a finished walk and nextInstance then
    // yields no instance.
    WriterHistoryMemoryPlugin_releaseWalkLoans(history);
    history->instanceWalkCursor = nullptr;
    WriterHistoryMemoryInstance *start = nullptr;
    if (keyHash != nullptr &&
        WriterHistoryMemoryPlugin_lookupInstance(history, keyHash, &start) != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(METHOD_NAME, &WRITERHISTORY_INSTANCE_NOT_FOUND);
        return WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND;
    }
    // The head of the first bucket is not an instance but the place before the first one, so a
    // walk without a start key gets the first instance from its first step. With a start key the
    // cursor is replaced when nextInstance reaches the start.
    history->instanceWalkCursor = history->instances->buckets[0].head;
    if (start != nullptr) {
        // Lent from now on, so that it cannot be freed before the walk reaches it.
        ++start->loanCount;
        history->instanceWalkStart = start;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryMemoryPlugin_nextInstance(WriterHistoryPlugin *, WriterHistoryInstance **instanceOut,
                                               WriterHistoryPluginHistory *handle) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || instanceOut == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed("WriterHistoryMemoryPlugin_nextInstance");
    }
    *instanceOut = nullptr;
    WriterHistoryMemoryInstance *start = history->instanceWalkStart;
    // The first step after a begin with a key returns the start itself, not the one after it. The
    // field is cleared at once, so this happens a single time for each begin.
    if (start != nullptr) {
        history->instanceWalkStart = nullptr;
        WriterHistoryMemoryInstance *previous = history->instanceWalkCurrent;
        history->instanceWalkCurrent = start;  // the start's loan becomes the walk's
        if (previous != nullptr) {
            WriterHistoryMemoryPlugin_releaseInstanceLoan(history, previous);
        }
        if (!start->removed) {
            // The cursor is set to the start's own node, from which the next call goes on.
            // Instances that come earlier in the index are not visited.
            history->instanceWalkCursor =
                REDAHashedSkiplist_findNodeEA(history->instances, &start->parent.keyHash);
            *instanceOut = &start->parent;
            return WRITERHISTORY_RETCODE_OK;
        }
        // The start left the index before the walk reached it: go on from its place.
    }
    // Must run before the previous instance's loan is released, because it may read that
    // instance's key to find the place again.
    REDASkiplistNode *position = WriterHistoryMemoryPlugin_walkPosition(history);
    if (position == nullptr) {
        return WRITERHISTORY_RETCODE_OK;  // the walk is over (or never began)
    }
    REDASkiplistNode *next = REDASkiplistNode_getNext(position);
    // At the end of a bucket the walk moves to the first node of a later one. With buckets holding
    // A, nothing and B, the steps give A, then B, skipping the empty bucket, and then null.
    if (next == nullptr) {
        next = position;
        if (!REDAHashedSkiplist_nextBucketNode(history->instances, &next)) {
            next = nullptr;
        }
    }
    // The walk is moved on before the old loan goes back, as the release may free the previous
    // instance and its node. A null cursor together with a null current is the mark of a finished
    // walk, and later calls stop at the check above.
    WriterHistoryMemoryInstance *previous = history->instanceWalkCurrent;
    history->instanceWalkCurrent = nullptr;
    history->instanceWalkCursor = next;
    if (previous != nullptr) {
        WriterHistoryMemoryPlugin_releaseInstanceLoan(history, previous);
    }
    if (next == nullptr) {
        return WRITERHISTORY_RETCODE_OK;
    }
    WriterHistoryMemoryInstance *instance = WriterHistoryMemoryPlugin_instanceOf(next);
    // This loan belongs to the walk, which gives it back on the next step, on a new begin or at
    // the end. A caller that needs the instance for longer has to take a loan of its own with
    // findInstance.
    ++instance->loanCount;
    history->instanceWalkCurrent = instance;
    *instanceOut = &instance->parent;
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryMemoryPlugin_endInstanceIteration(WriterHistoryPlugin *,
                                                       WriterHistoryPluginHistory *handle) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed("WriterHistoryMemoryPlugin_endInstanceIteration");
    }
    // Also right after a walk that was left halfway or never begun, since only the loans actually
    // held are released.
    WriterHistoryMemoryPlugin_releaseWalkLoans(history);
    history->instanceWalkCursor = nullptr;
    return WRITERHISTORY_RETCODE_OK;
}

void WriterHistoryMemoryPlugin_checkInstanceDeadline(WriterHistoryMemoryHistory *history,
                                                     WriterHistoryMemoryInstance *instance,
                                                     const QAVClockTime *now, QAVClockTime *nextDeadlineOut,
                                                     int32_t *missedOut) {
    const QAVClockTime *period = &history->property.deadlinePeriod;
    *missedOut = 0;
    *nextDeadlineOut = QAVClockTime_INFINITE;
    // An infinite period or a disposed instance has no deadline: nothing is missed, and the next
    // deadline stays infinite.
    if (period->sec == QAVClockTime_INFINITE_SEC || instance->parent.disposed) {
        return;
    }
    // The period runs from the later of the last update and the last reported miss. Counting from
    // the update alone would report the same miss again on each check.
    const QAVClockTime *base =
        QAVClockTime_compare(&instance->lastDeadlineMissTime, &instance->lastUpdateTime) < 0
            ? &instance->lastUpdateTime
            : &instance->lastDeadlineMissTime;
    QAVClockTime deadline;
    QAVClockTime_add(&deadline, base, period);
    // A deadline that falls exactly on now is already missed. With a period of 10 and the last
    // update at 100, a check at 109 gives the deadline 110, while a check at 110 reports a miss
    // and gives 120.
    if (QAVClockTime_compare(&deadline, now) <= 0) {
        *missedOut = 1;
        // The new period starts at the time of the check, not at the deadline that passed, so a
        // late check reports one miss however many periods went by. In the same example a first
        // check at 135 counts one miss and gives 145.
        instance->lastDeadlineMissTime = *now;
        QAVClockTime_add(nextDeadlineOut, now, period);
        return;
    }
    *nextDeadlineOut = deadline;
}

int32_t WriterHistoryMemoryPlugin_checkDeadline(WriterHistoryPlugin *, int32_t *missedCountOut,
                                                MIGKeyHash *keyHashOut, QAVClockTime *nextDeadlineOut,
                                                WriterHistoryPluginHistory *handle, const QAVClockTime *now) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || missedCountOut == nullptr || keyHashOut == nullptr ||
        nextDeadlineOut == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed("WriterHistoryMemoryPlugin_checkDeadline");
    }
    *missedCountOut = 0;
    // The outputs are set before the search, so they are defined even when no instance is
    // registered. The key hash names an instance only if missedCountOut ends above zero.
    memset(keyHashOut->value, 0, sizeof(keyHashOut->value));
    keyHashOut->length = 16;
    *nextDeadlineOut = QAVClockTime_INFINITE;
    QAVClockTime time;
    WriterHistoryMemoryPlugin_now(history, &time, now);
    // Goes through the buckets directly instead of using the instance walk, so a walk in progress
    // keeps its place and no loans are taken. Nothing may be removed from the index inside this
    // loop.
    for (int32_t b = 0; b < history->instances->bucketCount; ++b) {
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&history->instances->buckets[b]);
             node != nullptr; node = REDASkiplistNode_getNext(node)) {
            WriterHistoryMemoryInstance *instance = WriterHistoryMemoryPlugin_instanceOf(node);
            // Unregistered instances are no longer expected to be updated, so they neither miss
            // deadlines nor affect the next one.
            if (!instance->parent.registered) {
                continue;
            }
            QAVClockTime next;
            int32_t missed = 0;
            WriterHistoryMemoryPlugin_checkInstanceDeadline(history, instance, &time, &next, &missed);
            if (missed) {
                // Each miss overwrites the key hash. With three misses the count is 3 and the key
                // is that of the last one in index order.
                ++*missedCountOut;
                *keyHashOut = instance->parent.keyHash;
            }
            // Keeps the earliest of the next deadlines, where an instance that has just missed
            // contributes its restarted one. The result is the time by which the caller should
            // check again.
            if (QAVClockTime_compare(&next, nextDeadlineOut) < 0) {
                *nextDeadlineOut = next;
            }
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryMemoryPlugin_beginSampleIteration(WriterHistoryPlugin *,
                                                       WriterHistoryPluginHistory *handle,
                                                       int32_t sessionIndex, const REDASequenceNumber *sn) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_beginSampleIteration";
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    // Valid session indexes run from 0 to sessionCount - 1; with four sessions, 4 is refused.
    if (history == nullptr || sessionIndex < 0 || sessionIndex >= history->property.sessionCount) {
        return WriterHistoryMemoryPlugin_preconditionFailed(METHOD_NAME);
    }
    // The sample has to be fetched before the session manager starts the new walk, because
    // afterwards the manager no longer tells which sample the old walk stood on.
    WriterHistorySample *previous =
        WriterHistorySessionManager_getWalkSample(history->sessionManager, sessionIndex);
    const int32_t code =
        WriterHistorySessionManager_beginSampleIteration(history->sessionManager, sessionIndex, sn);
    // Done before the result is looked at, as the old loan may have been given back even if the
    // new walk failed to begin. The helper reads the sample's loanCount, so the manager must
    // return the loan without freeing the sample.
    WriterHistoryMemoryPlugin_afterWalkLoan(history, previous);
    if (code != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                           "begin session sample iteration");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryMemoryPlugin_nextSample(WriterHistoryPlugin *, WriterHistorySample **sampleOut,
                                             WriterHistoryPluginHistory *handle, int32_t sessionIndex) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_nextSample";
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || sampleOut == nullptr || sessionIndex < 0 ||
        sessionIndex >= history->property.sessionCount) {
        return WriterHistoryMemoryPlugin_preconditionFailed(METHOD_NAME);
    }
    // Remembered before the step for the same reason as in beginSampleIteration: the step may give
    // back the loan on this sample, and entries held only by that loan have to be released
    // afterwards.
    WriterHistorySample *previous =
        WriterHistorySessionManager_getWalkSample(history->sessionManager, sessionIndex);
    const int32_t code =
        WriterHistorySessionManager_nextSample(history->sessionManager, sampleOut, sessionIndex);
    // Affects only the sample the walk has left. The new one in sampleOut is not touched.
    WriterHistoryMemoryPlugin_afterWalkLoan(history, previous);
    if (code != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "next session sample");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryMemoryPlugin_endSampleIteration(WriterHistoryPlugin *,
                                                     WriterHistoryPluginHistory *handle,
                                                     int32_t sessionIndex) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_endSampleIteration";
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || sessionIndex < 0 || sessionIndex >= history->property.sessionCount) {
        return WriterHistoryMemoryPlugin_preconditionFailed(METHOD_NAME);
    }
    // Ending the walk can return its last loan too, so the sample it stands on is fetched first
    // and cleaned up after the manager's call, whether or not that call succeeds.
    WriterHistorySample *previous =
        WriterHistorySessionManager_getWalkSample(history->sessionManager, sessionIndex);
    const int32_t code =
        WriterHistorySessionManager_endSampleIteration(history->sessionManager, sessionIndex);
    WriterHistoryMemoryPlugin_afterWalkLoan(history, previous);
    if (code != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                           "end session sample iteration");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}
