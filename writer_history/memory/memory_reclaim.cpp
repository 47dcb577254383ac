// Reclaiming: how samples become reclaimable (acknowledgement, keep duration, the return of a
// best-effort loan), what the history then does with them (a volatile history removes them at
// once, a durable one keeps them for late joiners until their space is needed), lifespan
// pruning, finding samples, and the primitives that remove entries and instances.
//
// Letting a sample go in its session has four steps: (1) it is acknowledged, (2) outside
// keep-duration mode its keep duration is over, (3) once both hold, the session's count and
// each carried entry's count of sessions still waiting drop, and an entry no session waits for
// leaves the history's and its instance's counts, (4) every such entry is acknowledged
// (ackSample), which may remove it.
//
// While an operation works on a sample (step 4, the return of a loan) the sample is pinned: the
// removals it triggers unlink the sample but never free it under the caller, who finishes it
// once done.

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/reda/fast_buffer_pool.h"
#include "writer_history/memory/memory_history.h"
#include "writer_history/session/session_manager.h"

namespace {

// Two helpers below, releaseHeldEntry and finalizeAndReturnSample, log under this name too, and
// they also run from acknowledgements, keep-duration checks and plain removals. A log line with
// this name therefore does not prove that a loan was being returned.
const char *const RETURN_SAMPLE_LOAN_METHOD = "WriterHistoryMemoryPlugin_returnSampleLoan";
const char *const PRUNE_LIFESPAN_METHOD = "WriterHistoryMemoryPlugin_pruneLifespanExpiredSamples";
const char *const KEEP_DURATION_METHOD = "WriterHistoryMemoryPlugin_pruneSampleKeepDurationExpiredSamples";
const char *const REMOVE_ENTRY_FROM_SESSION_METHOD = "WriterHistoryMemoryPlugin_removeEntryFromSession";

// The value goes to history->removeEntry as removeUnregisteredInstance. It is 1 without batching,
// so removing an unregister entry may take its emptied instance along, and 0 with batching, where
// removing the entry leaves the instance in the index.
int32_t WriterHistoryMemoryPlugin_removeUnregisteredFlag(const WriterHistoryMemoryHistory *history) {
    return history->property.batching ? 0 : 1;
}

// Step 3 of letting a sample go: the counts.
void WriterHistoryMemoryPlugin_countReleased(WriterHistoryMemoryHistory *history,
                                             WriterHistorySample *sample) {
    // This must run once per sample, at the moment it becomes both acknowledged and past its keep
    // duration. The callers test those flags before they get here; a second run would lower the
    // session's count again for the same sample.
    WriterHistorySession *session = &history->sessionManager->sessions[sample->historySessionIndex];
    // A detached sample has already left its session's list and the end of a coherent set is not
    // counted, so neither lowers the session's count. The walk over the carried entries below
    // still runs for both.
    if (sample->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET && !sample->detached) {
        --session->nonReclaimableCount;
    }
    for (int32_t i = 0; i < sample->entrySlots; ++i) {
        WriterHistoryMemoryEntry *entry = static_cast<WriterHistoryMemoryEntry *>(sample->entries[i]);
        // A count already at zero is left alone, so it cannot go negative and the entry's samples
        // cannot be subtracted from the totals twice.
        if (entry == nullptr || entry->nonReclaimableSessions == 0) {
            continue;
        }
        // With an entry of 5 samples carried in two sessions, the first release takes the count
        // from 2 to 1 and changes nothing else; the second takes it to 0 and subtracts 5 from both
        // the history's and the instance's totals. A removed entry is skipped because the code
        // that removes an entry still waited for settles those totals first, as pruneExpired does
        // through forgetNonReclaimableSamples.
        if (--entry->nonReclaimableSessions == 0 &&
            entry->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET && !entry->removed) {
            history->nonReclaimableCount -= entry->sampleCount;
            if (entry->instance != nullptr) {
                entry->instance->nonReclaimableCount -= entry->sampleCount;
            }
        }
    }
}

// This sets the flag and the session's high mark but touches no counts; releaseSample and
// checkKeepDuration lower those once the keep duration is over as well. The high mark only rises:
// acknowledging 5 after 9 leaves it at 9.
void WriterHistoryMemoryPlugin_acknowledge(WriterHistoryMemoryHistory *history, WriterHistorySample *sample) {
    WriterHistorySession *session = &history->sessionManager->sessions[sample->historySessionIndex];
    sample->acknowledged = 1;
    if (REDASequenceNumber_compare(&sample->sn, &session->highestAcknowledgedSn) > 0) {
        session->highestAcknowledgedSn = sample->sn;
    }
}

// The sample is reclaimable from now on, whatever it still waited for. A sample that was
// acknowledged but still waited for its keep duration gets its counts released as well, so
// that no count keeps a sample that is gone.
void WriterHistoryMemoryPlugin_markReclaimable(WriterHistoryMemoryHistory *history,
                                               WriterHistorySample *sample) {
    // The early return makes a repeated call harmless: a sample that is already reclaimable had
    // its counts released when it became so.
    if (WriterHistorySample_isReclaimable(sample)) {
        return;
    }
    // This flag has to be set before releaseSample runs. In a session with keep-duration mode
    // releaseSample does not set it, and with the flag still 0 it would acknowledge the sample
    // without releasing any count.
    sample->keepDurationElapsed = 1;
    if (!sample->acknowledged) {
        WriterHistoryMemoryPlugin_releaseSample(history, sample);
    } else {
        WriterHistoryMemoryPlugin_countReleased(history, sample);
    }
}

// Unlinks an entry from the sample's side and the sample from the entry's side.
void WriterHistoryMemoryPlugin_unlink(WriterHistoryMemoryEntry *entry, WriterHistorySample *sample) {
    // Both directions have to be cleared before either buffer goes back to its pool, otherwise the
    // survivor would hold a pointer into memory that the pool may hand out again. The loop does
    // not stop at the first match, so several links to the same sample are cleared together.
    for (int32_t i = 0; i < entry->sessionSampleCount; ++i) {
        WriterHistoryMemorySessionSample *link = &entry->sessionSamples[i];
        if (link->sample == sample) {
            // The slot is cleared only if it still names this entry. A position outside the
            // sample's slots, or a slot that names another entry, is left untouched.
            if (link->position < sample->entrySlots && sample->entries[link->position] == entry) {
                sample->entries[link->position] = nullptr;
            }
            link->sample = nullptr;
        }
    }
}

void WriterHistoryMemoryPlugin_dropEntrySamples(WriterHistoryMemoryHistory *history,
                                                WriterHistoryMemoryEntry *entry) {
    // The history's total falls when an entry's space really comes back, not when the entry is
    // removed. A removed entry that is still lent has already left its instance's sampleCount but
    // is still counted here, so the history keeps seeing the room it takes up.
    history->sampleCount -= entry->sampleCount;
    WriterHistoryMemoryPlugin_updateStatistics(history);
}

// A removed entry that no loan holds any more: its instance may go, then the entry.
int32_t WriterHistoryMemoryPlugin_releaseHeldEntry(WriterHistoryMemoryHistory *history,
                                                   WriterHistoryMemoryEntry *entry) {
    if (entry == &history->coherentEndEntry) {
        return WRITERHISTORY_RETCODE_OK;  // reused for the next set, never freed
    }
    WriterHistoryMemoryInstance *instance = entry->instance;
    int32_t result = WRITERHISTORY_RETCODE_OK;
    // Not each entry that arrives here was parked on the held list, so the node is taken off only
    // when it is on that list.
    if (entry->historyNode.list == &history->heldEntries) {
        REDAInlineList_removeNode(&history->heldEntries, &entry->historyNode);
    }
    if (instance != nullptr) {
        // The entry stops counting itself before the instance is examined. removeInstanceEntry
        // parks an instance whose removedEntryCount is above zero, so with this as the last held
        // entry the count has to go from 1 to 0 first for the instance to be freed at once.
        --instance->removedEntryCount;
        const bool unregisterKind = entry->kind == WRITERHISTORY_SAMPLE_KIND_UNREGISTER ||
                                    entry->kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER;
        if (unregisterKind && instance->sampleCount == 0 && !instance->parent.registered &&
            !instance->removed) {
            const int32_t code = WriterHistoryMemoryPlugin_removeInstanceEntry(history, instance);
            if (code != WRITERHISTORY_RETCODE_OK && code != WRITERHISTORY_MEMORY_LOANED_ENTRY) {
                WriterHistoryMemoryPlugin_logError(RETURN_SAMPLE_LOAN_METHOD, &QAVLOG_ANY_FAILURE_s,
                                                   "remove instance");
            }
            // OK and ERROR both mean the instance was freed with its entry: nothing below may
            // touch it again (it would be freed a second time).
            if (code == WRITERHISTORY_RETCODE_OK || code == WRITERHISTORY_RETCODE_ERROR) {
                instance = nullptr;
            }
        }
    }
    // freeEntry clears the links from samples to this entry, so after this the slots that named it
    // are null and the callers' loops over a sample's slots skip them.
    WriterHistoryMemoryPlugin_dropEntrySamples(history, entry);
    WriterHistoryMemoryPlugin_freeEntry(history, entry);
    // This serves an instance that was removed earlier and was waiting for this held entry. For an
    // instance that is still in the index, or that has other loans or held entries, the call
    // returns OK without doing anything.
    if (instance != nullptr &&
        WriterHistoryMemoryPlugin_freeInstanceIfDone(history, instance) != WRITERHISTORY_RETCODE_OK) {
        result = WRITERHISTORY_RETCODE_ERROR;
    }
    return result;
}

// The sample's owner hears it goes (when it asked to), then the sample goes back to its pool;
// false when the owner failed to finalize it (logged, the sample returned anyway).
bool WriterHistoryMemoryPlugin_finalizeAndReturnSample(WriterHistoryMemoryHistory *history,
                                                       WriterHistorySample *sample) {
    bool finished = true;
    if (history->callbacks.finalizeSample != nullptr &&
        history->callbacks.finalizeSample(&history->callbacks, sample) != 0) {
        WriterHistoryMemoryPlugin_logError(RETURN_SAMPLE_LOAN_METHOD, &QAVLOG_ANY_FAILURE_s,
                                           "finalize sample");
        finished = false;
    }
    // The callers must not touch the sample after this, whether the result is true or false: it is
    // back in the pool even when the callback failed, so a failing owner does not cost the pool a
    // buffer.
    WriterHistorySessionManager_returnSample(history->sessionManager, sample);
    return finished;
}

// Lifespan limit: now - lifespan; false for an infinite lifespan (nothing expires).
bool WriterHistoryMemoryPlugin_lifespanLimit(const WriterHistoryMemoryHistory *history,
                                             const QAVClockTime *now, QAVClockTime *limitOut) {
    if (history->property.lifespan.sec == QAVClockTime_INFINITE_SEC) {
        return false;
    }
    // At time 100 with a lifespan of 30 the limit is 70. The callers treat a reception time later
    // than the limit as alive, so something received at exactly 70 has expired. When the function
    // returns false the limit is not written and must not be read.
    QAVClockTime_subtract(limitOut, now, &history->property.lifespan);
    return true;
}

void WriterHistoryMemoryPlugin_forgetNonReclaimableSamples(WriterHistoryMemoryHistory *history,
                                                           WriterHistoryMemoryEntry *entry, int32_t count) {
    // An entry no session waits for has already left these totals, and the end of a coherent set
    // never enters this subtraction, so both return early. Take an entry of 10 samples of which 3
    // expire while a session still waits: 3 are subtracted here, removeSampleFromEntry shrinks the
    // entry to 7, and countReleased later subtracts those 7. The sum is 10 either way.
    if (WriterHistoryMemoryEntry_isReclaimable(entry) ||
        entry->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        return;
    }
    history->nonReclaimableCount -= count;
    if (entry->instance != nullptr) {
        entry->instance->nonReclaimableCount -= count;
    }
}

}  // namespace

WriterHistorySample *WriterHistoryMemoryPlugin_soleFreeSample(const WriterHistoryMemoryHistory *history,
                                                              const WriterHistoryMemoryEntry *entry) {
    // A result other than null means that the entry and the sample belong to each other alone: one
    // inline link, slot 0, no batch times, no loan and no pin. removeEntryCommon relies on this to
    // skip the walks over links and batch times. If a condition does not hold, null sends the
    // entry down the general path, which handles the other cases.
    if (history->property.batching || entry->sessionSampleCount != 1 ||
        entry->sessionSamples != &entry->singleSessionSample || entry->batchSampleTimes != nullptr ||
        entry->singleSessionSample.position != 0) {
        return nullptr;
    }
    WriterHistorySample *sample = entry->singleSessionSample.sample;
    // The link is checked from the sample's side as well. A sample with further slots or live
    // entries has to outlive this entry, and a lent or pinned one is still in use by a caller.
    if (sample == nullptr || sample->loanCount != 0 || sample == history->pinnedSample ||
        sample->entrySlots != 1 || sample->entries[0] != entry || sample->liveEntries != 1) {
        return nullptr;
    }
    return sample;
}

namespace {

// removeEntryFromSession for that sample: it leaves its session and goes.
int32_t WriterHistoryMemoryPlugin_removeSoleSample(WriterHistoryMemoryHistory *history,
                                                   WriterHistoryMemoryEntry *entry,
                                                   WriterHistorySample *sample) {
    // The count and both links are cleared before the sample is finished. finishSampleIfDone
    // leaves a sample with live entries alone, and with slot 0 empty it finds no entry to release,
    // so the entry is left for removeEntryCommon to free.
    sample->liveEntries = 0;
    sample->entries[0] = nullptr;
    entry->singleSessionSample.sample = nullptr;
    // The kept sample now has liveEntries 0. If the write does not take it over, that zero is how
    // dropKeptSample recognises that the entry went and the sample must follow.
    if (sample == history->keptSample) {
        return WRITERHISTORY_RETCODE_OK;  // stays listed for the write that replaces it
    }
    // Leaving the session has to come first, because finishSampleIfDone hands back only a detached
    // sample and answers true without doing anything for one that is still listed.
    if (!sample->detached) {
        WriterHistorySessionManager_removeSessionSample(history->sessionManager, sample);
    }
    return WriterHistoryMemoryPlugin_finishSampleIfDone(history, sample, nullptr)
               ? WRITERHISTORY_RETCODE_OK
               : WRITERHISTORY_RETCODE_ERROR;
}

// freeEntry for an entry whose sample went with it: no link or batch times left to walk.
void WriterHistoryMemoryPlugin_freeUnlinkedEntry(WriterHistoryMemoryHistory *history,
                                                 WriterHistoryMemoryEntry *entry) {
    // The single link lived inside the entry itself, so there is no array to give back to
    // sessionSampleInfoPoolSet. As in freeEntry, the pointer is null before the entry returns to
    // its pool.
    entry->sessionSamples = nullptr;
    if (entry->historyNode.list != nullptr) {
        REDAInlineList_removeNode(entry->historyNode.list, &entry->historyNode);
    }
    REDAFastBufferPool_returnBuffer(history->entryPool, entry);
}

// Both keyed and keyless removal; the keyless history keeps no per-instance entry list and never
// removes its instance here.
int32_t WriterHistoryMemoryPlugin_removeEntryCommon(WriterHistoryMemoryHistory *history, int32_t *freedOut,
                                                    WriterHistoryMemoryEntry *entry,
                                                    int32_t removeUnregisteredInstance, int32_t notify,
                                                    bool keyed, const char *method) {
    *freedOut = 0;
    // Removing an entry a second time succeeds, changes no count and reports freed as 0. This lets
    // walks over a sample's slots meet an entry that another step has already removed.
    if (entry->removed) {
        return WRITERHISTORY_RETCODE_OK;
    }
    // The driver hears of the cookie first, so that a refusal leaves the entry where it was.
    if (notify && entry->kind == WRITERHISTORY_SAMPLE_KIND_WRITE && entry->sessionSampleCount > 0 &&
        entry->sessionSamples[0].sample != nullptr && entry->sessionSamples[0].sample->cookieLength > 0 &&
        history->callbacks.onRemoveSample != nullptr) {
        const WriterHistorySample *first = entry->sessionSamples[0].sample;
        // The buffer only borrows the bytes held in the sample, so it is valid for the length of
        // this call. When the entry is carried in several sessions, the cookie is taken from the
        // first link alone and the driver hears of it once.
        const WriterHistoryBuffer cookie = {first->cookieLength, first->cookie};
        // At this point no list, link or count has changed, so after a refusal the entry is still
        // listed and a later call can try to remove it again.
        if (history->callbacks.onRemoveSample(&history->callbacks, &cookie) != 0) {
            WriterHistoryMemoryPlugin_logError(method, &QAVLOG_ANY_FAILURE_s, "on remove sample");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    if (entry->historyNode.list == &history->entries) {
        REDAInlineList_removeNode(&history->entries, &entry->historyNode);
    }
    // The common entry: one sample of its own, lent to nobody, that goes with it. A sample a
    // keep-last write keeps was found so by sampleToTakeOver just before (only the cookie's
    // callback, which cannot reach the history, ran since).
    WriterHistorySample *sole = history->keptSample != nullptr &&
                                        entry->sessionSamples == &entry->singleSessionSample &&
                                        entry->singleSessionSample.sample == history->keptSample
                                    ? history->keptSample
                                    : WriterHistoryMemoryPlugin_soleFreeSample(history, entry);
    // Both ways take the entry out of its sessions. The short one is for a sample that goes with
    // its entry; the general one walks all links and leaves a lent or pinned sample linked for its
    // holder to finish.
    const int32_t sessionCode = sole != nullptr
                                    ? WriterHistoryMemoryPlugin_removeSoleSample(history, entry, sole)
                                    : WriterHistoryMemoryPlugin_removeEntryFromSession(history, entry);
    if (sessionCode != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(method, &QAVLOG_ANY_FAILURE_s, "remove session samples");
        entry->removed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The end of a coherent set gets the flag and nothing more. It is not subtracted from an
    // instance or from the history's total, it is not freed here, and freedOut stays 0.
    if (entry->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        entry->removed = 1;
        return WRITERHISTORY_RETCODE_OK;
    }
    WriterHistoryMemoryInstance *instance = entry->instance;
    // A keyless history keeps no such list, so its entries have no list here and the step is
    // skipped.
    if (instance != nullptr && entry->instanceNode.list == &instance->entries) {
        REDAInlineList_removeNode(&instance->entries, &entry->instanceNode);
    }
    entry->removed = 1;
    if (instance != nullptr) {
        // The instance's count drops now even if the entry is lent, since the entry no longer
        // counts as one of its samples. The empty list is updated afterwards because it has to see
        // the lowered count.
        instance->sampleCount -= entry->sampleCount;
        if (keyed) {
            WriterHistoryMemoryPlugin_updateEmptyList(history, instance);
        }
    }
    // A sample found by the short way was lent to nobody and has left the entry, so the loan test
    // is needed only after the general way.
    if (sole == nullptr && WriterHistoryMemoryEntry_isLoaned(entry)) {
        // Its space comes back with the loan (return_sample_loan frees it).
        REDAInlineList_addNodeToBack(&history->heldEntries, &entry->historyNode);
        // The held entry still points to its instance. This count keeps the instance's memory
        // until releaseHeldEntry has finished with the entry, even if the instance is removed from
        // the index in between. freedOut stays 0 because no space has come back yet.
        if (instance != nullptr) {
            ++instance->removedEntryCount;
        }
        return WRITERHISTORY_RETCODE_OK;
    }
    const bool unregisterKind = entry->kind == WRITERHISTORY_SAMPLE_KIND_UNREGISTER ||
                                entry->kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER;
    int32_t result = WRITERHISTORY_RETCODE_OK;
    // An unregistered instance is kept while its unregister entry is in the history. When that
    // entry goes, no samples are left and the writer has not registered the instance again, the
    // instance goes too. The keyless history and a caller passing 0 skip this.
    if (keyed && removeUnregisteredInstance && unregisterKind && instance != nullptr &&
        instance->sampleCount == 0 && !instance->parent.registered && !instance->removed) {
        const int32_t code = WriterHistoryMemoryPlugin_removeInstanceEntry(history, instance);
        // The loaned result is not a failure: the instance is out of the index and waits on
        // removedInstances. After a real failure the entry is still freed below, so a caller can
        // see an ERROR result together with freedOut 1.
        if (code != WRITERHISTORY_RETCODE_OK && code != WRITERHISTORY_MEMORY_LOANED_ENTRY) {
            WriterHistoryMemoryPlugin_logError(method, &QAVLOG_ANY_FAILURE_s, "remove instance");
            result = WRITERHISTORY_RETCODE_ERROR;
        }
    }
    WriterHistoryMemoryPlugin_dropEntrySamples(history, entry);
    // When the sample went with the entry, its link was already cut and there are no batch times,
    // so the short release is enough. Otherwise freeEntry has to walk the links and give back the
    // arrays.
    if (sole != nullptr) {
        WriterHistoryMemoryPlugin_freeUnlinkedEntry(history, entry);
    } else {
        WriterHistoryMemoryPlugin_freeEntry(history, entry);
    }
    *freedOut = 1;
    return result;
}

// ---- the acknowledged run ----
//
// Nearly every sample an acknowledgement releases is the plain case: a write for one session,
// carried by one entry of its own, lent to nobody, in a volatile history without batching,
// lifespan or keep duration. Such a sample is acknowledged, released, removed and freed in one
// step that makes the same changes as releaseSample, ackSampleEntries and removeEntry, without
// the pin, the walks over entries and session links, and the checks the conditions settled.

// The conditions that hold for every sample of one walk.
bool WriterHistoryMemoryPlugin_reclaimsPlainly(const WriterHistoryMemoryHistory *history,
                                               const WriterHistorySession *session) {
    // This is evaluated once, before the walk, because none of it depends on a sample. A durable
    // history would keep the entry, batching has per-sample callbacks and times, a lifespan needs
    // the clock, and keep-duration mode delays the release; the plain step handles none of these.
    // Comparing the removal function makes sure that the step copies the behaviour of the function
    // in use.
    return history->property.durabilityKind == WRITERHISTORY_DURABILITY_KIND_VOLATILE &&
           !history->property.batching && history->property.lifespan.sec == QAVClockTime_INFINITE_SEC &&
           !session->keepDurationMode &&
           (history->removeEntry == WriterHistoryMemoryPlugin_removeEntry ||
            history->removeEntry == WriterHistoryMemoryPlugin_removeSingleInstanceEntry);
}

// The entry of a sample the one step can take, else NULL: a write not yet acknowledged, listed,
// lent to nobody, whose entry carries it alone, waits for this session alone and has no cookie
// for the remove callback (which may refuse).
WriterHistoryMemoryEntry *WriterHistoryMemoryPlugin_plainEntryOf(const WriterHistoryMemoryHistory *history,
                                                                 const WriterHistorySample *sample) {
    // A cookie matters only together with the remove callback: a sample that carries a cookie in a
    // history without that callback still takes the plain step. An acknowledged sample is refused
    // because its counts were, or will be, released elsewhere.
    if (sample->acknowledged || sample->detached || sample->loanCount != 0 ||
        sample == history->pinnedSample || sample->kind != WRITERHISTORY_SAMPLE_KIND_WRITE ||
        sample->entrySlots != 1 || sample->liveEntries != 1 ||
        (sample->cookieLength > 0 && history->callbacks.onRemoveSample != nullptr)) {
        return nullptr;
    }
    auto *entry = static_cast<WriterHistoryMemoryEntry *>(sample->entries[0]);
    // The entry must point back at this sample through its own inline link and wait for exactly
    // one session. If something does not match, the sample goes through acknowledgeSample, which
    // walks the links, so a null here costs time but loses nothing.
    if (entry == nullptr || entry->removed || entry->kind != WRITERHISTORY_SAMPLE_KIND_WRITE ||
        entry->nonReclaimableSessions != 1 || entry->sessionSampleCount != 1 ||
        entry->sessionSamples != &entry->singleSessionSample || entry->singleSessionSample.sample != sample ||
        entry->singleSessionSample.position != 0 || entry->batchSampleTimes != nullptr) {
        return nullptr;
    }
    return entry;
}

// The sample's numbers and counts, its entry's removal from the history and its instance, then
// both freed. The session's highest acknowledged number and the history's statistics are the
// walk's to update once it ends. False when the sample's finalize callback failed (logged).
bool WriterHistoryMemoryPlugin_reclaimPlainSample(WriterHistoryMemoryHistory *history,
                                                  WriterHistorySession *session, WriterHistorySample *sample,
                                                  WriterHistoryMemoryEntry *entry, int32_t *reclaimedOut) {
    // These lines do the work of acknowledge and countReleased for one session and one entry. The
    // session's count falls by one sample, while the instance's and the history's fall by the
    // entry's sampleCount. Both flags are set before the sample leaves its session, which the
    // removal below depends on.
    sample->acknowledged = 1;
    sample->keepDurationElapsed = 1;
    --session->nonReclaimableCount;
    entry->nonReclaimableSessions = 0;
    WriterHistoryMemoryInstance *instance = entry->instance;
    if (instance != nullptr) {
        instance->nonReclaimableCount -= entry->sampleCount;
    }
    history->nonReclaimableCount -= entry->sampleCount;
    if (entry->historyNode.list == &history->entries) {
        REDAInlineList_removeNode(&history->entries, &entry->historyNode);
    }
    sample->liveEntries = 0;
    // Reclaimable by now, so the session's count is not lowered a second time. The walk meets
    // the samples in order and each leaves, so the sample nearly always leads its list: it
    // leaves from the front without a search.
    const REDASkiplistNode *front = REDASkiplist_getFirstNode(&session->samples);
    if (front != nullptr && front->userData == sample) {
        WriterHistorySessionManager_removeLeadingSample(history->sessionManager, sample);
    } else {
        WriterHistorySessionManager_removeSessionSample(history->sessionManager, sample);
    }
    if (instance != nullptr) {
        if (entry->instanceNode.list == &instance->entries) {
            REDAInlineList_removeNode(&instance->entries, &entry->instanceNode);
        }
        instance->sampleCount -= entry->sampleCount;
        // The empty list is updated only in a history that uses the keyed removal, just as
        // removeEntryCommon does it only when keyed is true.
        if (history->removeEntry == WriterHistoryMemoryPlugin_removeEntry) {
            WriterHistoryMemoryPlugin_updateEmptyList(history, instance);
        }
    }
    entry->removed = 1;
    history->sampleCount -= entry->sampleCount;
    // The sample outlives the entry by a few lines and its finalize callback still sees it, so its
    // slot has to be null before the entry returns to the pool.
    sample->entries[0] = nullptr;
    entry->singleSessionSample.sample = nullptr;
    entry->sessionSamples = nullptr;
    REDAFastBufferPool_returnBuffer(history->entryPool, entry);
    *reclaimedOut = 1;
    if (!sample->detached) {
        return true;  // still listed (its session did not know it): finishSampleIfDone keeps it too
    }
    // Nothing left that finishSampleIfDone would look at: no loan, pin, entry or batch.
    return WriterHistoryMemoryPlugin_finalizeAndReturnSample(history, sample);
}

// The sample the acknowledged walk goes on with after current: the one leading the list when
// the samples up to current have left it (the plain case), else the search.
WriterHistorySample *WriterHistoryMemoryPlugin_nextInWalk(const WriterHistorySessionManager *manager,
                                                          const WriterHistorySession *session,
                                                          int32_t sessionIndex,
                                                          const REDASequenceNumber *current) {
    // current is a copied number because the sample it came from may be back in the pool. If 5 was
    // reclaimed and the list now starts with 6, or with 8 after a gap, that sample is the answer
    // without a search. If 5 stayed listed, because it is lent for instance, the front is not past
    // 5 and the search finds the next one.
    const REDASkiplistNode *front = REDASkiplist_getFirstNode(&session->samples);
    if (front == nullptr) {
        return nullptr;
    }
    WriterHistorySample *first = static_cast<WriterHistorySample *>(front->userData);
    if (REDASequenceNumber_compare(&first->sn, current) > 0) {
        return first;
    }
    return WriterHistorySessionManager_getSampleAfter(manager, sessionIndex, current);
}

// The acknowledged walk starts at the first sample not yet reclaimable, which is never after the
// first one not acknowledged: a sample acknowledged alone ahead of the others (make_sample_
// reclaimable) does not make the walk skip the ones before it. A sample becomes reclaimable and
// never goes back, so when the list's first sample is not, it is that sample (the common case,
// the ones before it having left): no search.
WriterHistorySample *WriterHistoryMemoryPlugin_walkStart(WriterHistorySessionManager *manager,
                                                         const WriterHistorySession *session,
                                                         int32_t sessionIndex) {
    const REDASkiplistNode *front = REDASkiplist_getFirstNode(&session->samples);
    // An empty list and a list led by a reclaimable sample both go on to the search below. The
    // second happens when reclaimable samples stay listed, as in a durable history or while they
    // are lent.
    if (front != nullptr &&
        !WriterHistorySample_isReclaimable(static_cast<const WriterHistorySample *>(front->userData))) {
        return static_cast<WriterHistorySample *>(front->userData);
    }
    REDASequenceNumber start;
    QAVClockTime ignored;
    WriterHistorySessionManager_getFirstNonReclaimableSn(manager, &start, &ignored, sessionIndex);
    // getSampleAfter looks for a number greater than the one given, so the start is lowered by one
    // to include the start itself. With a start of 7 the search runs after 6 and finds 7, or the
    // next listed number if 7 is not there.
    REDASequenceNumber before = start;
    REDASequenceNumber_minusminus(&before);
    return WriterHistorySessionManager_getSampleAfter(manager, sessionIndex, &before);
}

// The return of a write's own loan, nearly always: a sample neither reclaimable nor made so by
// the return (no best-effort synchronous history), whose one entry is a live write not yet
// reclaimable, in a history without lifespan. Nothing expires, is removed or released then, and
// the sample stays (its entry is live): the return needs no clock and no walk.
bool WriterHistoryMemoryPlugin_returnsPlainly(const WriterHistoryMemoryHistory *history,
                                              const WriterHistorySample *sample) {
    // Each condition that fails stands for work the plain return would miss: a best-effort
    // synchronous history releases the sample on return, a finite lifespan may have expired during
    // the loan, several slots need a walk, and a sample without live entries has to be finished.
    if (history->property.bestEffortSynchronous || WriterHistorySample_isReclaimable(sample) ||
        history->property.lifespan.sec != QAVClockTime_INFINITE_SEC || sample->entrySlots != 1 ||
        sample->liveEntries < 1) {
        return false;
    }
    const auto *entry = static_cast<const WriterHistoryMemoryEntry *>(sample->entries[0]);
    // A removed entry may have been waiting for this very loan to end, and a reclaimable one may
    // have to be removed now. Both need the full walk in returnSampleLoan.
    return entry != nullptr && entry->kind == WRITERHISTORY_SAMPLE_KIND_WRITE && !entry->removed &&
           !WriterHistoryMemoryEntry_isReclaimable(entry);
}

// One sample of the acknowledged walk the general way.
int32_t WriterHistoryMemoryPlugin_acknowledgeSample(WriterHistoryMemoryHistory *history,
                                                    int32_t *reclaimedOut, WriterHistorySample *sample,
                                                    const QAVClockTime *now) {
    // In a session with keep-duration mode this only records the acknowledgement while the
    // duration is still running: the entries are then not reclaimable and ackSampleEntries passes
    // over them.
    if (!sample->acknowledged) {
        WriterHistoryMemoryPlugin_releaseSample(history, sample);
        return WriterHistoryMemoryPlugin_ackSampleEntries(history, reclaimedOut, sample, now);
    }
    // A sample that was fully released earlier can still be listed, for instance because it was
    // lent then, so its entries get another chance. One that is acknowledged but still inside its
    // keep duration is left to checkKeepDuration.
    if (sample->keepDurationElapsed) {
        return WriterHistoryMemoryPlugin_ackSampleEntries(history, reclaimedOut, sample, now);
    }
    return WRITERHISTORY_RETCODE_OK;
}

}  // namespace

// The removed entries a sample holds that no other loan holds go.
void WriterHistoryMemoryPlugin_releaseHeldEntriesOf(WriterHistoryMemoryHistory *history,
                                                    WriterHistorySample *sample, int32_t *reclaimedOut) {
    for (int32_t i = 0; i < sample->entrySlots; ++i) {
        WriterHistoryMemoryEntry *entry = static_cast<WriterHistoryMemoryEntry *>(sample->entries[i]);
        // An entry can be carried by samples of several sessions. If another of them is still
        // lent, the entry is skipped here and goes with that loan.
        if (entry != nullptr && entry->removed && !WriterHistoryMemoryEntry_isLoaned(entry)) {
            // The coherent set's end entry is reused and not freed, so it is enough to cut the
            // link. Left linked, it would go on pointing to a sample that may return to its pool.
            if (entry == &history->coherentEndEntry) {
                WriterHistoryMemoryPlugin_unlink(entry, sample);
                continue;
            }
            WriterHistoryMemoryPlugin_releaseHeldEntry(history, entry);
            if (reclaimedOut != nullptr) {
                *reclaimedOut = 1;
            }
        }
    }
}

void WriterHistoryMemoryPlugin_releaseSample(WriterHistoryMemoryHistory *history,
                                             WriterHistorySample *sample) {
    // The sample must not be acknowledged yet, as markReclaimable and acknowledgeSample check, or
    // its counts could be released twice. In keep-duration mode, with the duration still running,
    // the work ends after the acknowledgement, and checkKeepDuration lowers the counts once the
    // time is over.
    WriterHistoryMemoryPlugin_acknowledge(history, sample);
    if (!history->sessionManager->sessions[sample->historySessionIndex].keepDurationMode) {
        sample->keepDurationElapsed = 1;
    }
    if (sample->keepDurationElapsed) {
        WriterHistoryMemoryPlugin_countReleased(history, sample);
    }
}

int32_t WriterHistoryMemoryPlugin_ackSampleEntries(WriterHistoryMemoryHistory *history, int32_t *reclaimedOut,
                                                   WriterHistorySample *sample, const QAVClockTime *now) {
    // The earlier pin is kept and restored, so when this runs inside an operation that has pinned
    // a sample of its own, that sample is still protected afterwards.
    WriterHistorySample *const saved = history->pinnedSample;
    history->pinnedSample = sample;
    int32_t result = WRITERHISTORY_RETCODE_OK;
    for (int32_t i = 0; i < sample->entrySlots; ++i) {
        WriterHistoryMemoryEntry *entry = static_cast<WriterHistoryMemoryEntry *>(sample->entries[i]);
        // An entry that another session still waits for is passed over. It is taken up when the
        // last of those sessions releases its own sample.
        if (entry == nullptr || entry->removed || !WriterHistoryMemoryEntry_isReclaimable(entry)) {
            continue;
        }
        int32_t freed = 0;
        if (WriterHistoryMemoryPlugin_ackSample(history, &freed, entry, now) != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryMemoryPlugin_logError("WriterHistoryMemoryPlugin_ackSampleEntries",
                                               &QAVLOG_ANY_FAILURE_s, "ack virtual sample");
            result = WRITERHISTORY_RETCODE_ERROR;
            // Leaving the loop instead of returning matters: the pin still has to be restored and
            // the sample still has to be finished if its entries are gone.
            break;
        }
        if (freed && reclaimedOut != nullptr) {
            *reclaimedOut = 1;
        }
    }
    history->pinnedSample = saved;
    // The pin has to be off by now, because finishSampleIfDone ignores a pinned sample. The sample
    // may be back in its pool after this call, so the callers must not use the pointer again;
    // checkKeepDuration and the acknowledged walk continue from a copied number instead.
    if (!WriterHistoryMemoryPlugin_finishSampleIfDone(history, sample, reclaimedOut)) {
        result = WRITERHISTORY_RETCODE_ERROR;
    }
    return result;
}

bool WriterHistoryMemoryPlugin_finishSampleIfDone(WriterHistoryMemoryHistory *history,
                                                  WriterHistorySample *sample, int32_t *reclaimedOut) {
    // True means either that the sample was finished or that it has to stay for now; false means
    // that its finalize callback failed. The sample stays while someone has it pinned or lent,
    // while an entry is live, while its session lists it, or while it is the batch still being
    // filled.
    if (sample == history->pinnedSample || sample->loanCount > 0 || sample->liveEntries > 0 ||
        !sample->detached ||
        history->sessionManager->sessions[sample->historySessionIndex].batchInProgress == sample) {
        return true;
    }
    for (int32_t i = 0; i < sample->entrySlots; ++i) {
        WriterHistoryMemoryEntry *entry = static_cast<WriterHistoryMemoryEntry *>(sample->entries[i]);
        if (entry == nullptr) {
            continue;
        }
        // The link is cut before the loan test so that this sample no longer counts among the
        // entry's holders. An entry that another sample still lends is then left for that loan.
        WriterHistoryMemoryPlugin_unlink(entry, sample);
        if (entry->removed && !WriterHistoryMemoryEntry_isLoaned(entry)) {
            WriterHistoryMemoryPlugin_releaseHeldEntry(history, entry);
            if (reclaimedOut != nullptr) {
                *reclaimedOut = 1;
            }
        }
    }
    return WriterHistoryMemoryPlugin_finalizeAndReturnSample(history, sample);
}

bool WriterHistoryMemoryPlugin_dropKeptSample(WriterHistoryMemoryHistory *history) {
    WriterHistorySample *sample = history->keptSample;
    if (sample == nullptr) {
        return true;
    }
    // The pointer is cleared before anything else, so the history does not keep a reference to a
    // sample that may go back to its pool a few lines below.
    history->keptSample = nullptr;
    if (sample->liveEntries > 0) {
        return true;  // its entry was not removed: it stays as it was
    }
    // removeSoleSample left the sample listed in its session for the write that was to replace it.
    // Since that did not happen, it has to leave the list here before it can be finished.
    WriterHistorySessionManager_removeSessionSample(history->sessionManager, sample);
    if (!WriterHistoryMemoryPlugin_finishSampleIfDone(history, sample, nullptr)) {
        WriterHistoryMemoryPlugin_logError("WriterHistoryMemoryPlugin_dropKeptSample", &QAVLOG_ANY_FAILURE_s,
                                           "finish replaced sample");
        return false;
    }
    return true;
}

int32_t WriterHistoryMemoryPlugin_ackSample(WriterHistoryMemoryHistory *history, int32_t *freedOut,
                                            WriterHistoryMemoryEntry *entry, const QAVClockTime *now) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_ackSample";
    *freedOut = 0;
    bool goesEntirely = false;
    if (entry->kind == WRITERHISTORY_SAMPLE_KIND_WRITE) {
        const int32_t expired = WriterHistoryMemoryPlugin_countLifespanExpired(history, entry, now);
        // This is decided before the trim below changes sampleCount. With 2 of 5 samples expired,
        // two are cut off and the entry stays with 3; with 5 of 5 expired nothing is trimmed and
        // the whole entry is removed, even from a durable history.
        goesEntirely = expired == entry->sampleCount;
        if (expired > 0 && expired < entry->sampleCount &&
            WriterHistoryMemoryPlugin_removeSampleFromEntry(history, entry, expired) !=
                WRITERHISTORY_RETCODE_OK) {
            WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                               "remove virtual sample from group entry");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    // The removal goes through the function pointer, so keyed and keyless histories each get their
    // own variant. If the entry is lent, the removal succeeds with freedOut 0 and the space comes
    // back later.
    if (history->property.durabilityKind == WRITERHISTORY_DURABILITY_KIND_VOLATILE || goesEntirely) {
        if (history->removeEntry(history, freedOut, entry,
                                 WriterHistoryMemoryPlugin_removeUnregisteredFlag(history),
                                 1) != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "remove virtual sample");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        return WRITERHISTORY_RETCODE_OK;
    }
    // Durable: the entry stays for late joiners until its space is needed.
    if (WriterHistoryMemoryEntry_isLoaned(entry)) {
        return WRITERHISTORY_RETCODE_OK;
    }
    // For a durable history freedOut 1 means that the entry's space can be had when needed, not
    // that the entry is gone: it is still listed and its pointer remains valid.
    if (entry->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        *freedOut = 1;
        return WRITERHISTORY_RETCODE_OK;
    }
    // In a durable history the end of a coherent set is removed only when it leads the list, that
    // is, when no older entry is left before it. Until then it stays and freedOut remains 0.
    if (!entry->removed && REDAInlineList_getFirst(&history->entries) == &entry->historyNode &&
        history->removeEntry(history, freedOut, entry,
                             WriterHistoryMemoryPlugin_removeUnregisteredFlag(history),
                             1) != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "remove virtual sample");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// This is the keyed variant: it also takes the entry off its instance's list, keeps the empty list
// current and may remove an unregistered instance. The plain acknowledged walk compares
// history->removeEntry with this function to choose its own bookkeeping, so a change here has to
// be matched in reclaimPlainSample.
int32_t WriterHistoryMemoryPlugin_removeEntry(WriterHistoryMemoryHistory *history, int32_t *freedOut,
                                              WriterHistoryMemoryEntry *entry,
                                              int32_t removeUnregisteredInstance, int32_t notify) {
    return WriterHistoryMemoryPlugin_removeEntryCommon(history, freedOut, entry, removeUnregisteredInstance,
                                                       notify, true, "WriterHistoryMemoryPlugin_removeEntry");
}

// In this variant removeUnregisteredInstance has no effect, since the instance is not removed here
// whatever the caller passes.
int32_t WriterHistoryMemoryPlugin_removeSingleInstanceEntry(WriterHistoryMemoryHistory *history,
                                                            int32_t *freedOut,
                                                            WriterHistoryMemoryEntry *entry,
                                                            int32_t removeUnregisteredInstance,
                                                            int32_t notify) {
    return WriterHistoryMemoryPlugin_removeEntryCommon(history, freedOut, entry, removeUnregisteredInstance,
                                                       notify, false,
                                                       "WriterHistoryMemoryPlugin_removeSingleInstanceEntry");
}

// The entry is freed at once: the driver is not told of a cookie and the held list is not used.
// The instance's counts and the non-reclaimable totals are not touched, so settling them is up to
// the caller. The entry is freed even when the session step fails, so its pointer is dead after
// both results.
int32_t WriterHistoryMemoryPlugin_returnEntry(WriterHistoryMemoryHistory *history,
                                              WriterHistoryMemoryEntry *entry) {
    if (entry->historyNode.list != nullptr) {
        REDAInlineList_removeNode(entry->historyNode.list, &entry->historyNode);
    }
    if (entry->instanceNode.list != nullptr) {
        REDAInlineList_removeNode(entry->instanceNode.list, &entry->instanceNode);
    }
    const int32_t result = WriterHistoryMemoryPlugin_removeEntryFromSession(history, entry);
    if (result != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError("WriterHistoryMemoryPlugin_returnEntry", &QAVLOG_ANY_FAILURE_s,
                                           "remove session samples");
    }
    WriterHistoryMemoryPlugin_dropEntrySamples(history, entry);
    WriterHistoryMemoryPlugin_freeEntry(history, entry);
    return result;
}

int32_t WriterHistoryMemoryPlugin_removeEntryFromSession(WriterHistoryMemoryHistory *history,
                                                         WriterHistoryMemoryEntry *entry) {
    int32_t result = WRITERHISTORY_RETCODE_OK;
    for (int32_t i = 0; i < entry->sessionSampleCount; ++i) {
        WriterHistoryMemorySessionSample *link = &entry->sessionSamples[i];
        WriterHistorySample *sample = link->sample;
        if (sample == nullptr) {
            continue;
        }
        // With batching, the owner is told for each sample that carries the entry which part of
        // the batch goes. A failure is remembered but does not stop the loop, because stopping
        // halfway would leave some sessions linked to the entry and others not.
        if (history->property.batching && history->callbacks.finalizeBatchSample != nullptr &&
            history->callbacks.finalizeBatchSample(&history->callbacks, sample, &link->sampleInfo,
                                                   entry->sampleCount) != 0) {
            WriterHistoryMemoryPlugin_logError(REMOVE_ENTRY_FROM_SESSION_METHOD, &QAVLOG_ANY_FAILURE_s,
                                               "finalize sample in batch");
            result = WRITERHISTORY_RETCODE_ERROR;
        }
        --sample->liveEntries;
        // A lent sample keeps its link: the entry's space comes back with the loan.
        const bool keep = sample->loanCount > 0 || sample == history->pinnedSample;
        if (!keep) {
            WriterHistoryMemoryPlugin_unlink(entry, sample);
        }
        // A sample that carries a batch outlives its single entries. With three entries, removing
        // the first takes liveEntries from 3 to 2 and the sample stays listed; only the removal
        // that brings it to 0 takes it out of the session.
        if (sample->liveEntries > 0) {
            continue;
        }
        if (!sample->detached) {
            WriterHistorySessionManager_removeSessionSample(history->sessionManager, sample);
        }
        // A lent or pinned sample has left its session by now but is not finished here. Whoever
        // holds it does that later through finishSampleIfDone, when the loan is returned or the
        // pin comes off.
        if (!keep && !WriterHistoryMemoryPlugin_finishSampleIfDone(history, sample, nullptr)) {
            result = WRITERHISTORY_RETCODE_ERROR;
        }
    }
    return result;
}

// This cuts the oldest samples off an entry that keeps at least one; the callers send an entry
// that expires completely to removeEntry instead. The entry stays listed and linked.
int32_t WriterHistoryMemoryPlugin_removeSampleFromEntry(WriterHistoryMemoryHistory *history,
                                                        WriterHistoryMemoryEntry *entry, int32_t count) {
    int32_t result = WRITERHISTORY_RETCODE_OK;
    for (int32_t i = 0; i < entry->sessionSampleCount; ++i) {
        WriterHistoryMemorySessionSample *link = &entry->sessionSamples[i];
        if (link->sample != nullptr && history->callbacks.finalizeBatchSample != nullptr &&
            history->callbacks.finalizeBatchSample(&history->callbacks, link->sample, &link->sampleInfo,
                                                   count) != 0) {
            WriterHistoryMemoryPlugin_logError("WriterHistoryMemoryPlugin_removeSampleFromEntry",
                                               &QAVLOG_ANY_FAILURE_s, "finalize sample in batch");
            result = WRITERHISTORY_RETCODE_ERROR;
        }
    }
    if (entry->batchSampleTimes != nullptr) {
        for (int32_t i = 0; i < count; ++i) {
            // The times are listed from oldest to newest, so dropping from the front matches the
            // samples that go. If the list runs out early the loop simply ends.
            REDAInlineListNode *oldest = REDAInlineList_getFirst(entry->batchSampleTimes);
            if (oldest == nullptr) {
                break;
            }
            REDAInlineList_removeNode(entry->batchSampleTimes, oldest);
            REDAFastBufferPool_returnBuffer(history->virtualSampleInfoPool, oldest);
        }
        REDAInlineListNode *oldest = REDAInlineList_getFirst(entry->batchSampleTimes);
        if (oldest != nullptr) {
            // The expiry checks look at the entry's receptionTime first, so it has to follow its
            // oldest remaining sample. With times 60, 65 and 80, dropping two moves it to 80; left
            // at 60, the entry would still look expired although its last sample is alive.
            entry->receptionTime = REDAInlineListNode_getRecord<WriterHistoryMemorySampleTime>(oldest)->time;
        }
    }
    // The numbers of the dropped samples are behind the entry now.
    const REDASequenceNumber dropped = {0, (uint32_t)count};
    // The entry's number is that of its first sample. An entry at 10 with 5 samples covers 10 to
    // 14; after 2 are dropped it starts at 12 and covers 12 to 14.
    REDASequenceNumber_add(&entry->sn, &entry->sn, &dropped);
    if (entry->instance != nullptr) {
        entry->instance->sampleCount -= count;
        WriterHistoryMemoryPlugin_updateEmptyList(history, entry->instance);
    }
    // Only the sample counts change here. If a session still waits for the entry, the caller has
    // to lower the non-reclaimable totals first with forgetNonReclaimableSamples; ackSample has no
    // need to, since it only gets reclaimable entries.
    entry->sampleCount -= count;
    history->sampleCount -= count;
    WriterHistoryMemoryPlugin_updateStatistics(history);
    return result;
}

int32_t WriterHistoryMemoryPlugin_removeInstanceEntry(WriterHistoryMemoryHistory *history,
                                                      WriterHistoryMemoryInstance *instance) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_removeInstanceEntry";
    // An instance that was removed earlier has already left the index and is waiting for its last
    // holder. The loaned result tells the caller that this call did not free it.
    if (instance->removed) {
        return WRITERHISTORY_MEMORY_LOANED_ENTRY;
    }
    REDASkiplistNode *node = REDAHashedSkiplist_findNodeEA(history->instances, &instance->parent.keyHash);
    // The key has to lead back to this very instance. Without the check, a different instance
    // stored under the same key could be dropped from the index in its place.
    if (node == nullptr || node->userData != instance) {
        return WriterHistoryMemoryPlugin_preconditionFailed(METHOD_NAME);
    }
    // The cursor remembers a position in the index between calls. It is cleared before the node is
    // deleted so that it cannot point to a node that no longer exists.
    if (history->instanceWalkCursor == node) {
        history->instanceWalkCursor = nullptr;
    }
    REDAHashedSkiplist_deleteNode(
        history->instances, REDAHashedSkiplist_removeNodeEA(history->instances, &instance->parent.keyHash));
    --history->instanceCount;
    // These two pointers are shortcuts to an instance. They are cleared because the instance can
    // no longer be found by key from here on and its memory may be returned to the pool further
    // down.
    if (history->singleInstance == instance) {
        history->singleInstance = nullptr;
    }
    if (history->lastFoundInstance == instance) {
        history->lastFoundInstance = nullptr;
    }
    instance->removed = 1;
    // The instance has to leave its state list first because the same stateNode is used below to
    // put it on removedInstances, and a node can be on one list at a time.
    WriterHistoryMemoryPlugin_moveToStateList(history, instance, nullptr);
    if (instance->emptyNode.list != nullptr) {
        REDAInlineList_removeNode(instance->emptyNode.list, &instance->emptyNode);
    }
    if (instance->loanCount > 0 || instance->removedEntryCount > 0) {
        // Unreachable by key from now on; freed with its last loan or held entry.
        REDAInlineList_addNodeToBack(&history->removedInstances, &instance->stateNode);
        return WRITERHISTORY_MEMORY_LOANED_ENTRY;
    }
    int32_t result = WRITERHISTORY_RETCODE_OK;
    // The owner is told while the key data is still there, before freeInstance gives it back. A
    // failing callback changes the result to ERROR but the instance is freed all the same, which
    // is why releaseHeldEntry treats both results as gone.
    if (history->callbacks.finalizeInstance != nullptr &&
        history->callbacks.finalizeInstance(&history->callbacks, &instance->parent) != 0) {
        WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finalize instance");
        result = WRITERHISTORY_RETCODE_ERROR;
    }
    WriterHistoryMemoryPlugin_freeInstance(history, instance);
    return result;
}

void WriterHistoryMemoryPlugin_freeInstance(WriterHistoryMemoryHistory *history,
                                            WriterHistoryMemoryInstance *instance) {
    // Small arrays can live inside the instance itself. Only an array that came from the pool is
    // returned; handing the inline slot to the pool would give it a pointer into the middle of
    // another buffer.
    if (instance->parent.cachedSessions != nullptr &&
        instance->parent.cachedSessions != &instance->inlineSessionSlot) {
        REDAFastBufferPool_returnBuffer(history->sessionIdArrayPool, instance->parent.cachedSessions);
    }
    if (instance->parent.keyData != nullptr) {
        // There is one key buffer and one pool per encapsulation, so buffer i has to go back to
        // pool i. The buffers go first because the array that holds their pointers may itself
        // return to a pool right after.
        for (int32_t i = 0; i < history->property.encapsulationCount; ++i) {
            if (instance->parent.keyData[i].pointer != nullptr && history->keyedDataPoolArray[i] != nullptr) {
                REDAFastBufferPool_returnBuffer(history->keyedDataPoolArray[i],
                                                instance->parent.keyData[i].pointer);
            }
        }
        if (instance->parent.keyData != &instance->parent.inlineKeyData) {
            REDAFastBufferPool_returnBuffer(history->keyDataArrayPool, instance->parent.keyData);
        }
    }
    REDAFastBufferPool_returnBuffer(history->keyedEntryPool, instance);
}

int32_t WriterHistoryMemoryPlugin_freeInstanceIfDone(WriterHistoryMemoryHistory *history,
                                                     WriterHistoryMemoryInstance *instance) {
    // This finishes what removeInstanceEntry put off when the instance was lent or had held
    // entries. OK is returned both when the instance stays and when it has just been freed, so a
    // caller cannot tell from the result and should not use the pointer afterwards.
    if (!instance->removed || instance->loanCount > 0 || instance->removedEntryCount > 0) {
        return WRITERHISTORY_RETCODE_OK;
    }
    if (instance->stateNode.list == &history->removedInstances) {
        REDAInlineList_removeNode(&history->removedInstances, &instance->stateNode);
    }
    int32_t result = WRITERHISTORY_RETCODE_OK;
    if (history->callbacks.finalizeInstance != nullptr &&
        history->callbacks.finalizeInstance(&history->callbacks, &instance->parent) != 0) {
        WriterHistoryMemoryPlugin_logError("WriterHistoryMemoryPlugin_freeInstanceIfDone",
                                           &QAVLOG_ANY_FAILURE_s, "finalize instance");
        result = WRITERHISTORY_RETCODE_ERROR;
    }
    WriterHistoryMemoryPlugin_freeInstance(history, instance);
    return result;
}

void WriterHistoryMemoryPlugin_freeEntry(WriterHistoryMemoryHistory *history,
                                         WriterHistoryMemoryEntry *entry) {
    // A sample may outlive the entry, as a pinned one does, so its slot is cleared before the
    // entry's memory is given back.
    for (int32_t i = 0; i < entry->sessionSampleCount; ++i) {
        WriterHistorySample *sample = entry->sessionSamples[i].sample;
        if (sample != nullptr) {
            WriterHistoryMemoryPlugin_unlink(entry, sample);
        }
    }
    if (entry->sessionSamples != nullptr && entry->sessionSamples != &entry->singleSessionSample) {
        // The size is worked out from the capacity, not from the number of links in use, because
        // it has to describe the buffer as it was taken from the pool set.
        REDAFastBufferPoolSet_returnBuffer(
            history->sessionSampleInfoPoolSet, entry->sessionSamples,
            (int32_t)sizeof(WriterHistoryMemorySessionSample) * entry->sessionSampleCapacity);
    }
    entry->sessionSamples = nullptr;
    if (entry->batchSampleTimes != nullptr) {
        // The time nodes come from a pool of their own, so they are returned one by one before the
        // list that strings them together goes back to its pool.
        while (REDAInlineList_getFirst(entry->batchSampleTimes) != nullptr) {
            REDAInlineListNode *node = REDAInlineList_getFirst(entry->batchSampleTimes);
            REDAInlineList_removeNode(entry->batchSampleTimes, node);
            REDAFastBufferPool_returnBuffer(history->virtualSampleInfoPool, node);
        }
        REDAFastBufferPool_returnBuffer(history->virtualSampleInfoListPool, entry->batchSampleTimes);
        entry->batchSampleTimes = nullptr;
    }
    if (entry->historyNode.list != nullptr) {
        REDAInlineList_removeNode(entry->historyNode.list, &entry->historyNode);
    }
    REDAFastBufferPool_returnBuffer(history->entryPool, entry);
}

int32_t WriterHistoryMemoryPlugin_countLifespanExpired(WriterHistoryMemoryHistory *history,
                                                       const WriterHistoryMemoryEntry *entry,
                                                       const QAVClockTime *now) {
    QAVClockTime limit;
    // The entry's receptionTime is that of its oldest sample, so if that one is still alive none
    // has expired and the list need not be walked.
    if (!WriterHistoryMemoryPlugin_lifespanLimit(history, now, &limit) ||
        QAVClockTime_compare(&entry->receptionTime, &limit) > 0) {
        return 0;
    }
    // Without separate times the samples of an entry share one reception time, so they expire
    // together.
    if (entry->batchSampleTimes == nullptr) {
        return entry->sampleCount;
    }
    int32_t expired = 0;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(entry->batchSampleTimes); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        // The times run from oldest to newest, so the first one still alive ends the count. With a
        // limit of 70 and times 60, 65, 70 and 80 the result is 3, because a time equal to the
        // limit has expired.
        if (QAVClockTime_compare(&REDAInlineListNode_getRecord<WriterHistoryMemorySampleTime>(node)->time,
                                 &limit) > 0) {
            break;
        }
        ++expired;
    }
    return expired;
}

int32_t WriterHistoryMemoryPlugin_pruneExpired(WriterHistoryMemoryHistory *history, int32_t *prunedOut,
                                               const QAVClockTime *now, int32_t stopAfterFirst) {
    *prunedOut = 0;
    QAVClockTime limit;
    if (!WriterHistoryMemoryPlugin_lifespanLimit(history, now, &limit)) {
        return WRITERHISTORY_RETCODE_OK;
    }
    REDAInlineListNode *node = REDAInlineList_getFirst(&history->entries);
    while (node != nullptr) {
        // The successor is read before anything is removed, since a removal can free the entry
        // together with the node inside it.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        WriterHistoryMemoryEntry *entry = WriterHistoryMemoryEntry_ofHistoryNode(node);
        node = next;
        // The walk relies on the list running from older to newer reception times: once an entry
        // is alive, those after it are taken to be alive too.
        if (QAVClockTime_compare(&entry->receptionTime, &limit) > 0) {
            break;
        }
        // Only writes have a lifespan. Other entries, such as an unregister or the end of a
        // coherent set, are stepped over and do not stop the walk.
        if (entry->kind != WRITERHISTORY_SAMPLE_KIND_WRITE) {
            continue;
        }
        if (entry->batchSampleTimes != nullptr) {
            const WriterHistoryMemorySampleTime *newest =
                REDAInlineListNode_getRecord<WriterHistoryMemorySampleTime>(
                    REDAInlineList_getLast(entry->batchSampleTimes));
            // The oldest sample has expired but the newest has not, so the entry is trimmed
            // instead of removed. The walk also ends here, because the entries behind it are
            // newer.
            if (newest != nullptr && QAVClockTime_compare(&newest->time, &limit) > 0) {
                if (!WriterHistoryMemoryEntry_isLoaned(entry)) {
                    *prunedOut = 1;
                }
                // A caller that needs room for one sample gets just that. With 2 of 6 samples
                // expired, one goes when stopAfterFirst is set, and both go otherwise.
                const int32_t count =
                    stopAfterFirst ? 1 : WriterHistoryMemoryPlugin_countLifespanExpired(history, entry, now);
                WriterHistoryMemoryPlugin_forgetNonReclaimableSamples(history, entry, count);
                if (WriterHistoryMemoryPlugin_removeSampleFromEntry(history, entry, count) !=
                    WRITERHISTORY_RETCODE_OK) {
                    WriterHistoryMemoryPlugin_logError(PRUNE_LIFESPAN_METHOD, &QAVLOG_ANY_FAILURE_s,
                                                       "remove virtual sample from group entry");
                    return WRITERHISTORY_RETCODE_ERROR;
                }
                return WRITERHISTORY_RETCODE_OK;
            }
        }
        // The totals have to be settled before the removal, because removeEntry may free the entry
        // and does not lower the non-reclaimable totals itself.
        WriterHistoryMemoryPlugin_forgetNonReclaimableSamples(history, entry, entry->sampleCount);
        int32_t freed = 0;
        if (history->removeEntry(history, &freed, entry,
                                 WriterHistoryMemoryPlugin_removeUnregisteredFlag(history),
                                 1) != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryMemoryPlugin_logError(PRUNE_LIFESPAN_METHOD, &QAVLOG_ANY_FAILURE_s,
                                               "remove virtual sample");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // A lent entry is removed but gives no space yet, so it is not reported, and even with
        // stopAfterFirst the walk goes on to look for an entry whose space really comes back.
        if (freed) {
            *prunedOut = 1;
            if (stopAfterFirst) {
                break;
            }
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryMemoryPlugin_pruneLifespanExpiredSamples(WriterHistoryPlugin *, int32_t *prunedOut,
                                                              WriterHistoryPluginHistory *handle,
                                                              const QAVClockTime *now,
                                                              int32_t stopAfterFirst) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || prunedOut == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed(PRUNE_LIFESPAN_METHOD);
    }
    QAVClockTime time;
    WriterHistoryMemoryPlugin_now(history, &time, now);
    return WriterHistoryMemoryPlugin_pruneExpired(history, prunedOut, &time, stopAfterFirst);
}

int32_t WriterHistoryMemoryPlugin_setLifespan(WriterHistoryPlugin *, WriterHistoryPluginHistory *handle,
                                              const QAVClockTime *lifespan, const QAVClockTime *now) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_setLifespan";
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || lifespan == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed(METHOD_NAME);
    }
    const QAVClockTime *current = &history->property.lifespan;
    // With a lifespan of 10 an entry aged 15 has expired; raising the lifespan to 20 would make it
    // count as alive again if it were still listed. A shorter lifespan needs no pruning here,
    // since the next check with the new limit catches whatever has expired. If pruning fails, the
    // old lifespan stays in force.
    if (current->sec != QAVClockTime_INFINITE_SEC &&
        (lifespan->sec == QAVClockTime_INFINITE_SEC || QAVClockTime_compare(lifespan, current) > 0)) {
        // What expired under the old lifespan does not come back to life under the new one.
        QAVClockTime time;
        WriterHistoryMemoryPlugin_now(history, &time, now);
        int32_t pruned = 0;
        if (WriterHistoryMemoryPlugin_pruneExpired(history, &pruned, &time, 0) != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "prune expired samples");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    history->property.lifespan = *lifespan;
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryMemoryPlugin_returnSampleLoan(WriterHistoryPlugin *, int32_t *reclaimedOut,
                                                   WriterHistoryPluginHistory *handle,
                                                   WriterHistorySample *sample, const QAVClockTime *now) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    // A sample without an outstanding loan is refused, so returning a loan twice cannot push the
    // count below zero.
    if (history == nullptr || reclaimedOut == nullptr || sample == nullptr || sample->loanCount < 1) {
        return WriterHistoryMemoryPlugin_preconditionFailed(RETURN_SAMPLE_LOAN_METHOD);
    }
    *reclaimedOut = 0;
    // The count drops before anything else is looked at, because the loan tests and
    // finishSampleIfDone below have to see the sample without this loan.
    --sample->loanCount;
    if (WriterHistoryMemoryPlugin_returnsPlainly(history, sample)) {
        // What the walk below comes to for it: only a keep-last history's entry that nobody
        // lends any more has room to give.
        if (history->property.historyKind == WRITERHISTORY_HISTORY_KIND_KEEP_LAST &&
            !WriterHistoryMemoryEntry_isLoaned(static_cast<WriterHistoryMemoryEntry *>(sample->entries[0]))) {
            *reclaimedOut = 1;
        }
        return WRITERHISTORY_RETCODE_OK;
    }
    // In a best-effort synchronous history the return of the loan takes the place of the
    // acknowledgement. Elsewhere a sample still waited for keeps its state, and its loan merely
    // ends.
    if (history->property.bestEffortSynchronous || WriterHistorySample_isReclaimable(sample)) {
        WriterHistoryMemoryPlugin_markReclaimable(history, sample);
    }
    QAVClockTime time;
    WriterHistoryMemoryPlugin_now(history, &time, now);
    // The entries were removed while the sample was lent, so what is left is to release the held
    // entries and give back the sample itself. Without live entries no lifespan check is needed.
    if (sample->liveEntries == 0) {
        return WriterHistoryMemoryPlugin_finishSampleIfDone(history, sample, reclaimedOut)
                   ? WRITERHISTORY_RETCODE_OK
                   : WRITERHISTORY_RETCODE_ERROR;
    }
    const bool durable = history->property.durabilityKind != WRITERHISTORY_DURABILITY_KIND_VOLATILE;
    const int32_t removeUnregistered = WriterHistoryMemoryPlugin_removeUnregisteredFlag(history);
    WriterHistorySample *const saved = history->pinnedSample;
    // The pin lets the loop remove entries, even the last live one, while the sample's slots are
    // still being read. Without it, that removal could finish the sample in the middle of the
    // walk.
    history->pinnedSample = sample;
    int32_t result = WRITERHISTORY_RETCODE_OK;
    for (int32_t i = 0; i < sample->entrySlots && result == WRITERHISTORY_RETCODE_OK; ++i) {
        WriterHistoryMemoryEntry *entry = static_cast<WriterHistoryMemoryEntry *>(sample->entries[i]);
        if (entry == nullptr) {
            continue;
        }
        int32_t freed = 0;
        if (entry->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
            if (WriterHistoryMemoryEntry_isReclaimable(entry) && !entry->removed && !durable &&
                history->removeEntry(history, &freed, entry, removeUnregistered, 1) !=
                    WRITERHISTORY_RETCODE_OK) {
                WriterHistoryMemoryPlugin_logError(RETURN_SAMPLE_LOAN_METHOD, &QAVLOG_ANY_FAILURE_s,
                                                   "remove virtual sample");
                result = WRITERHISTORY_RETCODE_ERROR;
            }
        } else if (entry->kind == WRITERHISTORY_SAMPLE_KIND_WRITE && !entry->removed) {
            const int32_t expired = WriterHistoryMemoryPlugin_countLifespanExpired(history, entry, &time);
            if (expired > 0) {
                // Samples that expire while a session still waits for them have to leave the
                // non-reclaimable totals first. For an entry that is already reclaimable this call
                // does nothing.
                WriterHistoryMemoryPlugin_forgetNonReclaimableSamples(history, entry, expired);
                const int32_t code =
                    expired == entry->sampleCount
                        ? history->removeEntry(history, &freed, entry, removeUnregistered, 1)
                        : WriterHistoryMemoryPlugin_removeSampleFromEntry(history, entry, expired);
                if (code != WRITERHISTORY_RETCODE_OK) {
                    WriterHistoryMemoryPlugin_logError(RETURN_SAMPLE_LOAN_METHOD, &QAVLOG_ANY_FAILURE_s,
                                                       "remove virtual sample from group entry");
                    result = WRITERHISTORY_RETCODE_ERROR;
                }
            }
        }
        if (freed) {
            *reclaimedOut = 1;
        }
        // The slot is read again because the removal above may have freed the entry. In that case
        // it is null now, and the earlier pointer must not be used.
        entry = static_cast<WriterHistoryMemoryEntry *>(sample->entries[i]);
        if (entry == nullptr || result != WRITERHISTORY_RETCODE_OK) {
            continue;
        }
        // This was the entry's last loan. If the entry was removed while lent, its space comes
        // back now; if it is still live, what follows only decides whether to report that there is
        // room to be had.
        if (!WriterHistoryMemoryEntry_isLoaned(entry)) {
            if (entry->removed) {
                if (entry != &history->coherentEndEntry) {
                    if (WriterHistoryMemoryPlugin_releaseHeldEntry(history, entry) !=
                        WRITERHISTORY_RETCODE_OK) {
                        WriterHistoryMemoryPlugin_logError(RETURN_SAMPLE_LOAN_METHOD, &QAVLOG_ANY_FAILURE_s,
                                                           "return entry");
                        result = WRITERHISTORY_RETCODE_ERROR;
                    }
                    *reclaimedOut = 1;
                }
                continue;
            }
            // A reclaimable entry can make way for a new write. In a keep-last history a write may
            // also replace an entry that is still waited for once nobody lends it, so that counts
            // as room too.
            if (WriterHistoryMemoryEntry_isReclaimable(entry) ||
                (history->property.historyKind == WRITERHISTORY_HISTORY_KIND_KEEP_LAST &&
                 !history->property.bestEffortSynchronous)) {
                *reclaimedOut = 1;
            }
        }
        // A volatile history removes the reclaimable entry at once. A durable one leaves it listed
        // for late joiners, yet still reports room, since the entry can be taken when space runs
        // short.
        if (WriterHistoryMemoryEntry_isReclaimable(entry) && !entry->removed) {
            if (!durable && history->removeEntry(history, &freed, entry, removeUnregistered, 1) !=
                                WRITERHISTORY_RETCODE_OK) {
                WriterHistoryMemoryPlugin_logError(RETURN_SAMPLE_LOAN_METHOD, &QAVLOG_ANY_FAILURE_s,
                                                   "remove virtual sample");
                result = WRITERHISTORY_RETCODE_ERROR;
            }
            *reclaimedOut = 1;
        }
    }
    history->pinnedSample = saved;
    // With the pin off, the sample goes if this was its last loan and no live entry is left. The
    // caller must therefore treat the sample as gone once this function has returned.
    if (!WriterHistoryMemoryPlugin_finishSampleIfDone(history, sample, reclaimedOut)) {
        result = WRITERHISTORY_RETCODE_ERROR;
    }
    return result;
}

int32_t WriterHistoryMemoryPlugin_findSample(WriterHistoryPlugin *, WriterHistorySample **sampleOut,
                                             REDASequenceNumber *firstSnOut, REDASequenceNumber *lastSnOut,
                                             REDASequenceNumber *firstVirtualSnOut,
                                             REDASequenceNumber *lastVirtualSnOut,
                                             WriterHistoryPluginHistory *handle, int32_t sessionIndex,
                                             const REDASequenceNumber *sn, const QAVClockTime *now) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_findSample";
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || sampleOut == nullptr || sn == nullptr || sessionIndex < 0 ||
        sessionIndex >= history->property.sessionCount) {
        return WriterHistoryMemoryPlugin_preconditionFailed(METHOD_NAME);
    }
    *sampleOut = nullptr;
    QAVClockTime time;
    WriterHistoryMemoryPlugin_now(history, &time, now);
    int32_t pruned = 0;
    // Expired samples are removed before the search, so the search cannot hand out one whose
    // lifespan is over. A failure here ends the call with no sample and no loan.
    if (WriterHistoryMemoryPlugin_pruneExpired(history, &pruned, &time, 0) != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "prune expired samples");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (!WriterHistoryMemoryPlugin_removeSpentCoherentEnd(
            history, WriterHistoryMemoryPlugin_removeUnregisteredFlag(history), METHOD_NAME)) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    const int32_t code =
        WriterHistorySessionManager_findSample(history->sessionManager, sampleOut, firstSnOut, lastSnOut,
                                               firstVirtualSnOut, lastVirtualSnOut, sessionIndex, sn);
    if (code == WRITERHISTORY_RETCODE_OK) {
        // Success hands out a loan. Until it is given back through returnSampleLoan, the sample is
        // not finished and its removed entries keep their space.
        ++(*sampleOut)->loanCount;
    }
    return code;
}

int32_t WriterHistoryMemoryPlugin_getFirstNonReclaimableSn(WriterHistoryPlugin *, REDASequenceNumber *snsOut,
                                                           QAVClockTime *timesOut,
                                                           WriterHistoryPluginHistory *handle,
                                                           int32_t sessionCount, const int32_t *sessions) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || snsOut == nullptr || timesOut == nullptr ||
        !WriterHistoryMemoryPlugin_sessionsAreValid(history, sessionCount, sessions, true)) {
        return WriterHistoryMemoryPlugin_preconditionFailed(
            "WriterHistoryMemoryPlugin_getFirstNonReclaimableSn");
    }
    for (int32_t i = 0; i < sessionCount; ++i) {
        if (sessions[i] != WRITERHISTORY_SESSION_ALL) {
            WriterHistorySessionManager_getFirstNonReclaimableSn(history->sessionManager, &snsOut[i],
                                                                 &timesOut[i], sessions[i]);
            continue;
        }
        // These are the answers when nothing is outstanding. With entries 4, 5 and 6 and nextSn 7,
        // the result is 5 with its reception time if only 4 is reclaimable, and 7 with an infinite
        // time if all three are.
        snsOut[i] = history->nextSn;
        timesOut[i] = QAVClockTime_INFINITE;
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&history->entries); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            const WriterHistoryMemoryEntry *entry = WriterHistoryMemoryEntry_ofHistoryNode(node);
            if (!WriterHistoryMemoryEntry_isReclaimable(entry) && !entry->removed) {
                snsOut[i] = entry->sn;
                timesOut[i] = entry->receptionTime;
                break;
            }
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryMemoryPlugin_checkKeepDuration(WriterHistoryMemoryHistory *history,
                                                    int32_t *reclaimedOut, REDASequenceNumber *snsOut,
                                                    QAVClockTime *expiryTimesOut, int32_t sessionCount,
                                                    const int32_t *sessions, const QAVClockTime *now) {
    *reclaimedOut = 0;
    WriterHistorySessionManager *manager = history->sessionManager;
    for (int32_t i = 0; i < sessionCount; ++i) {
        if (expiryTimesOut != nullptr) {
            // Infinity stands for a session without keep-duration mode or without a waiting
            // sample. snsOut is written only when a waiting sample is found, so a caller should go
            // by the expiry time to know whether the number means anything.
            expiryTimesOut[i] = QAVClockTime_INFINITE;
        }
        WriterHistorySession *session = &manager->sessions[sessions[i]];
        if (!session->keepDurationMode) {
            continue;
        }
        // The cursor marks where the previous check stopped, so samples whose duration was already
        // handled are not walked again. Without one the walk starts at the session's first sample.
        WriterHistorySample *sample = session->keepDurationCursor != nullptr
                                          ? session->keepDurationCursor
                                          : WriterHistorySessionManager_getFirstSample(manager, sessions[i]);
        bool walked = false;
        REDASequenceNumber lastSn = REDA_SEQUENCE_NUMBER_ZERO;
        // The samples met below may be finished and returned to the pool, so the cursor is cleared
        // for the length of the walk and set again once it is known where the walk ended.
        session->keepDurationCursor = nullptr;
        while (sample != nullptr) {
            QAVClockTime expiry;
            QAVClockTime_add(&expiry, &sample->receptionTime, &session->keepDuration);
            // The later of the two times counts. A sample received at 100 in a session with a
            // duration of 5 would be done at 105, but an expiry of its own at 108 holds it until
            // then: at 106 it still waits, and at 108 its time is up.
            if (QAVClockTime_compare(&sample->keepDurationExpiry, &expiry) > 0) {
                expiry = sample->keepDurationExpiry;
            }
            if (QAVClockTime_compare(&expiry, now) > 0) {
                if (snsOut != nullptr) {
                    snsOut[i] = sample->sn;
                }
                if (expiryTimesOut != nullptr) {
                    expiryTimesOut[i] = expiry;
                }
                session->keepDurationCursor = sample;
                // The cursor is already set to the sample that still waits. Clearing the flag
                // keeps the code after the loop from replacing it with the last expired one.
                walked = false;
                break;
            }
            lastSn = sample->sn;
            walked = true;
            int32_t code = WRITERHISTORY_RETCODE_OK;
            if (!sample->keepDurationElapsed) {
                sample->keepDurationElapsed = 1;
                // In a session that needs no acknowledgements, the passing of the keep duration
                // stands in for one. Otherwise the sample waits on, and releaseSample lowers its
                // counts when the acknowledgement arrives.
                if (!session->acknowledgementsRequired) {
                    WriterHistoryMemoryPlugin_acknowledge(history, sample);
                }
                if (WriterHistorySample_isReclaimable(sample)) {
                    // The sample has just become reclaimable, so this is the single point on this
                    // path where its counts drop. They have to drop before ackSampleEntries, which
                    // passes over entries that a session still waits for.
                    WriterHistoryMemoryPlugin_countReleased(history, sample);
                    code = WriterHistoryMemoryPlugin_ackSampleEntries(history, reclaimedOut, sample, now);
                }
            } else if (sample->acknowledged) {
                // The counts were released earlier, but entries may have stayed, for instance
                // because they were lent, so they are tried again.
                code = WriterHistoryMemoryPlugin_ackSampleEntries(history, reclaimedOut, sample, now);
            }
            if (code != WRITERHISTORY_RETCODE_OK) {
                WriterHistoryMemoryPlugin_logError(KEEP_DURATION_METHOD, &QAVLOG_ANY_FAILURE_s,
                                                   "ack virtual sample");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            // The sample may be gone now: go on from its number.
            sample = WriterHistorySessionManager_getSampleAfter(manager, sessions[i], &lastSn);
        }
        if (walked) {
            // Every sample has let its keep duration pass: the next check starts at the last one
            // still listed instead of walking them all again.
            WriterHistorySample *last = nullptr;
            // If the last sample has left the list, the cursor stays null and the next check
            // starts at whatever leads the list by then.
            WriterHistorySessionManager_findSample(manager, &last, nullptr, nullptr, nullptr, nullptr,
                                                   sessions[i], &lastSn);
            session->keepDurationCursor = last;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryMemoryPlugin_pruneSampleKeepDurationExpiredSamples(
    WriterHistoryPlugin *, int32_t *reclaimedOut, REDASequenceNumber *snsOut, QAVClockTime *expiryTimesOut,
    WriterHistoryPluginHistory *handle, int32_t sessionCount, const int32_t *sessions,
    const QAVClockTime *now) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || reclaimedOut == nullptr ||
        !WriterHistoryMemoryPlugin_sessionsAreValid(history, sessionCount, sessions, false)) {
        return WriterHistoryMemoryPlugin_preconditionFailed(KEEP_DURATION_METHOD);
    }
    QAVClockTime time;
    // The time is settled once, so the sessions of one call are all measured against the same
    // moment.
    WriterHistoryMemoryPlugin_now(history, &time, now);
    return WriterHistoryMemoryPlugin_checkKeepDuration(history, reclaimedOut, snsOut, expiryTimesOut,
                                                       sessionCount, sessions, &time);
}

int32_t WriterHistoryMemoryPlugin_changeFirstReclaimableSn(WriterHistoryPlugin *, int32_t *reclaimedOut,
                                                           REDASequenceNumber *firstVirtualSnOut,
                                                           WriterHistoryPluginHistory *handle,
                                                           int32_t sessionIndex, const REDASequenceNumber *sn,
                                                           const QAVClockTime *now) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_changeFirstReclaimableSn";
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || reclaimedOut == nullptr || sn == nullptr || sessionIndex < 0 ||
        sessionIndex >= history->property.sessionCount) {
        return WriterHistoryMemoryPlugin_preconditionFailed(METHOD_NAME);
    }
    *reclaimedOut = 0;
    // The time is read only for a sample that goes the general way (its lifespan): the plain
    // walk needs none, and a clock read per acknowledgement is saved.
    QAVClockTime time;
    bool timeRead = false;
    WriterHistorySessionManager *manager = history->sessionManager;
    WriterHistorySession *session = &manager->sessions[sessionIndex];
    // The walk covers the numbers below sn. With 5, 6, 7 and 8 listed and an sn of 8, it
    // acknowledges 5, 6 and 7 and stops at 8.
    WriterHistorySample *sample = WriterHistoryMemoryPlugin_walkStart(manager, session, sessionIndex);
    const bool plainHistory = WriterHistoryMemoryPlugin_reclaimsPlainly(history, session);
    const REDASequenceNumber noneAcknowledged = REDA_SEQUENCE_NUMBER_ZERO;
    // Zero means that no sample took the plain step. It is tested after the walk to decide whether
    // the updates those steps put off are due.
    REDASequenceNumber lastPlain = noneAcknowledged;
    bool failed = false;
    while (!failed && sample != nullptr && REDASequenceNumber_compare(&sample->sn, sn) < 0) {
        // The number is copied because the sample may be back in its pool before nextInWalk needs
        // to know where the walk was.
        const REDASequenceNumber current = sample->sn;
        // The choice is made sample by sample. One lent sample in the middle of a run goes the
        // general way, and those before and after it still take the plain step.
        WriterHistoryMemoryEntry *entry =
            plainHistory ? WriterHistoryMemoryPlugin_plainEntryOf(history, sample) : nullptr;
        if (entry != nullptr) {
            lastPlain = current;
            failed =
                !WriterHistoryMemoryPlugin_reclaimPlainSample(history, session, sample, entry, reclaimedOut);
        } else {
            if (!timeRead) {
                WriterHistoryMemoryPlugin_now(history, &time, now);
                timeRead = true;
            }
            failed = WriterHistoryMemoryPlugin_acknowledgeSample(history, reclaimedOut, sample, &time) !=
                     WRITERHISTORY_RETCODE_OK;
        }
        sample =
            failed ? nullptr : WriterHistoryMemoryPlugin_nextInWalk(manager, session, sessionIndex, &current);
    }
    // The plain step leaves the high mark and the statistics to this point, so they are updated
    // once per walk. This comes before the failure test because samples taken before a failure are
    // really gone.
    if (REDASequenceNumber_compare(&lastPlain, &noneAcknowledged) != 0) {
        // A sample that went the general way may have raised the mark further. If 5 and 6 were
        // plain and 7 was not, the mark is already at 7 and must not fall back to 6.
        if (REDASequenceNumber_compare(&lastPlain, &session->highestAcknowledgedSn) > 0) {
            session->highestAcknowledgedSn = lastPlain;
        }
        WriterHistoryMemoryPlugin_updateStatistics(history);
    }
    if (failed) {
        WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "ack virtual sample");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The walk ended at the first sample it did not acknowledge, whose virtual number is reported.
    // When no sample is left the answer is nextSn.
    if (firstVirtualSnOut != nullptr) {
        *firstVirtualSnOut = sample != nullptr ? sample->virtualSn : history->nextSn;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryMemoryPlugin_makeReclaimable(WriterHistoryPlugin *, int32_t *reclaimedOut,
                                                  WriterHistoryPluginHistory *handle,
                                                  WriterHistorySample *sample, int32_t sessionIndex,
                                                  const REDASequenceNumber *sn, const QAVClockTime *now) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_makeReclaimable";
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || reclaimedOut == nullptr || (sample == nullptr && sn == nullptr) ||
        sessionIndex < 0 || sessionIndex >= history->property.sessionCount) {
        return WriterHistoryMemoryPlugin_preconditionFailed(METHOD_NAME);
    }
    *reclaimedOut = 0;
    // A sample passed in takes precedence and sn is then ignored. The search goes to the session
    // manager directly, so unlike the plug-in's own findSample it takes no loan that would have to
    // be returned.
    if (sample == nullptr &&
        WriterHistorySessionManager_findSample(history->sessionManager, &sample, nullptr, nullptr, nullptr,
                                               nullptr, sessionIndex, sn) != WRITERHISTORY_RETCODE_OK) {
        // A missing sample gets a warning and a result of its own, not an error, so the caller can
        // tell it apart from a failed release.
        WriterHistoryMemoryPlugin_logWarning(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "find session sample");
        return WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND;
    }
    QAVClockTime time;
    WriterHistoryMemoryPlugin_now(history, &time, now);
    // This ends both waits of the sample at once, the acknowledgement and the keep duration,
    // whatever the samples before it are doing. It has to come first, because the next step acts
    // only on entries no session waits for.
    WriterHistoryMemoryPlugin_markReclaimable(history, sample);
    // The sample may be finished in this call, so a caller that passed one in must not use it
    // afterwards unless it holds a loan on it.
    if (WriterHistoryMemoryPlugin_ackSampleEntries(history, reclaimedOut, sample, &time) !=
        WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "ack virtual sample");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}
