// Batches: every session gets an open batch sample (kind 5) that the driver serializes many
// samples into; each run of samples of one instance becomes one batch entry of the history,
// attached to the open batch of every session it goes to; flushing lists the batches in their
// sessions.
//
// A batch entry covers sampleCount consecutive numbers and keeps one time per sample, oldest
// first, so that lifespan and keep-last can cut its oldest samples without dropping the rest.
// Samples dropped from a group before it is stored still use up their numbers: the entry's first
// number is that of its oldest kept sample.

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/reda/fast_buffer_pool.h"
#include "writer_history/memory/memory_history.h"
#include "writer_history/session/session_manager.h"

namespace {

// The helpers that carry out one group addition log under the name of the public call, so a
// message points to the operation that the driver asked for and not to the internal step.
const char *const ADD_GROUP_METHOD = "WriterHistoryMemoryPlugin_addBatchSampleGroup";
const char *const FLUSH_METHOD = "WriterHistoryMemoryPlugin_flushBatch";
const char *const DROP_BATCH_METHOD = "WriterHistoryMemoryPlugin_dropBatchSessionSamples";

// Takes count samples of an entry out of the non-reclaimable totals of the history and of its
// instance. Callers run it before they cut or remove the entry, while its fields still describe
// the samples about to go. It is the counterpart of the additions at the end of
// settleGroupInstance.
void WriterHistoryMemoryPlugin_forgetGroupNonReclaimable(WriterHistoryMemoryHistory *history,
                                                         WriterHistoryMemoryEntry *entry, int32_t count) {
    // A reclaimable entry is skipped, so its samples are not subtracted here. An end of coherent
    // set is skipped too: addBatchSampleGroup hands that kind over before settleGroupInstance
    // could count it.
    if (WriterHistoryMemoryEntry_isReclaimable(entry) ||
        entry->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        return;
    }
    history->nonReclaimableCount -= count;
    // An entry without an instance changes the history total only.
    if (entry->instance != nullptr) {
        entry->instance->nonReclaimableCount -= count;
    }
}

// Builds an entry for count samples but does not put it into the history; storeGroupEntry does
// that later. On success the samples are already included in history->sampleCount. On failure
// *entryOut stays null, so a caller cannot pick up a half-built entry.
int32_t WriterHistoryMemoryPlugin_getBatchSampleGroupEntry(const QAVClockTime *groupTimestamp,
                                                           WriterHistoryMemoryHistory *history,
                                                           WriterHistoryMemoryEntry **entryOut,
                                                           int32_t sessionCount, int32_t count, int32_t kind,
                                                           const QAVClockTime *times) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_getBatchSampleGroupEntry";
    *entryOut = nullptr;
    const int32_t maxSamples = history->property.samples.maximal;
    // A negative maximum means no limit. The sum is taken in 64 bits so that a large count cannot
    // wrap around. With a maximum of 10 and 8 samples held, a group of 2 fits exactly, while a
    // group of 3 makes 11 and is refused. The caller treats this code as a request to make room
    // and try again.
    if (maxSamples >= 0 && (int64_t)maxSamples < (int64_t)history->sampleCount + count) {
        WriterHistoryMemoryPlugin_logWarning(METHOD_NAME, &WRITERHISTORY_EXCEEDED_MAX_ENTRIES);
        return WRITERHISTORY_MEMORY_EXCEEDED_MAX_ENTRIES;
    }
    WriterHistoryMemoryEntry *entry =
        static_cast<WriterHistoryMemoryEntry *>(REDAFastBufferPool_getBuffer(history->entryPool));
    if (entry == nullptr) {
        WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "entry");
        return WRITERHISTORY_MEMORY_OUT_OF_RESOURCES;
    }
    // Zeroing first leaves the pointers that are not filled in here, such as the instance and the
    // session samples, as null, which later code tests for.
    memset(entry, 0, sizeof(*entry));
    entry->kind = kind;
    // The entry takes the next free number, but nextSn is not advanced here. Samples dropped by
    // keep-last must therefore have moved nextSn on before this call.
    entry->sn = history->nextSn;
    entry->sampleCount = count;
    // Every session that the group goes to starts out as one that still needs the entry.
    entry->nonReclaimableSessions = sessionCount;
    entry->receptionTime = *groupTimestamp;
    // Without sample times no list is made, and the group timestamp set above stands for all the
    // samples.
    if (history->property.batching && times != nullptr) {
        entry->batchSampleTimes =
            static_cast<REDAInlineList *>(REDAFastBufferPool_getBuffer(history->virtualSampleInfoListPool));
        if (entry->batchSampleTimes == nullptr) {
            WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                               "virtual sample info list");
            WriterHistoryMemoryPlugin_freeEntry(history, entry);
            return WRITERHISTORY_MEMORY_OUT_OF_RESOURCES;
        }
        REDAInlineList_init(entry->batchSampleTimes);
        // One node is taken per sample, so the list is as long as sampleCount. Adding at the back
        // keeps the order of the times array, oldest first, which is what lets the oldest samples
        // be cut from the front.
        for (int32_t i = 0; i < count; ++i) {
            WriterHistoryMemorySampleTime *time = static_cast<WriterHistoryMemorySampleTime *>(
                REDAFastBufferPool_getBuffer(history->virtualSampleInfoPool));
            if (time == nullptr) {
                WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_GET_FAILURE_s, "virtual sample info");
                WriterHistoryMemoryPlugin_freeEntry(history, entry);
                return WRITERHISTORY_MEMORY_OUT_OF_RESOURCES;
            }
            REDAInlineListNode_init(&time->node);
            time->time = times[i];
            REDAInlineList_addNodeToBack(entry->batchSampleTimes, &time->node);
        }
        // The entry is dated by its oldest sample, which is the first one in the array.
        entry->receptionTime = times[0];
    }
    // The total is raised only after the last point of failure, so a failed attempt in this
    // function adds nothing to it.
    history->sampleCount += count;
    WriterHistoryMemoryPlugin_updateStatistics(history);
    *entryOut = entry;
    return WRITERHISTORY_RETCODE_OK;
}

// Keep-last: the instance's oldest samples make way for the group's count samples.
int32_t WriterHistoryMemoryPlugin_makeDepthRoom(WriterHistoryMemoryHistory *history,
                                                WriterHistoryMemoryInstance *instance, int32_t count) {
    const int32_t depth = history->property.historyDepth;
    // Each round either removes a whole entry or cuts one and stops. The loop depends on
    // removeEntry lowering instance->sampleCount. keepLastForGroup passes a count no larger than
    // the depth, so an instance with nothing left always satisfies the condition.
    while (depth < instance->sampleCount + count) {
        WriterHistoryMemoryEntry *oldest =
            WriterHistoryMemoryPlugin_getOldestInstanceEntry(history, instance);
        // Ends the loop when the instance has no entry left to give up, whatever its count says.
        if (oldest == nullptr) {
            break;
        }
        const int32_t held = oldest->sampleCount;
        // True when removing the whole entry would free more than needed, so only part of it goes.
        // With depth 5, 4 samples held and 3 coming, an oldest entry of 3 would leave 4 in total,
        // which is below 5. The cut is then 4 + 3 - 5 = 2, leaving 2 old samples and 3 new ones.
        // An oldest entry of 2 gives exactly 5 and is removed whole.
        if (instance->sampleCount + count - held < depth) {
            const int32_t cut = instance->sampleCount + count - depth;
            // Only the samples being cut leave the totals; the rest of the entry stays counted.
            WriterHistoryMemoryPlugin_forgetGroupNonReclaimable(history, oldest, cut);
            if (WriterHistoryMemoryPlugin_removeSampleFromEntry(history, oldest, cut) !=
                WRITERHISTORY_RETCODE_OK) {
                WriterHistoryMemoryPlugin_logError(ADD_GROUP_METHOD, &QAVLOG_ANY_FAILURE_s,
                                                   "remove virtual sample from group entry");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            // The cut was sized to reach the depth exactly, so no further round is needed.
            break;
        }
        // The counters are corrected before removeEntry gets the entry, because afterwards its
        // kind, count and instance may no longer be read.
        WriterHistoryMemoryPlugin_forgetGroupNonReclaimable(history, oldest, held);
        int32_t freed = 0;
        if (history->removeEntry(history, &freed, oldest, 0, 1) != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryMemoryPlugin_logError(ADD_GROUP_METHOD, &QAVLOG_ANY_FAILURE_s,
                                               "remove virtual sample");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Keep-last: a group larger than the depth loses its own oldest samples before it is stored.
int32_t WriterHistoryMemoryPlugin_dropGroupSamples(WriterHistoryMemoryHistory *history,
                                                   WriterHistoryBatchSampleGroup *group, int32_t dropCount) {
    // The driver has already put the dropped samples into the batch of each session, so each of
    // those batches must account for them, although no entry will stand for them.
    for (int32_t i = 0; i < group->sessionCount; ++i) {
        const int32_t session = group->sessionId[i];
        WriterHistorySample *batch = history->sessionManager->sessions[session].batchInProgress;
        if (batch == nullptr) {
            return WriterHistoryMemoryPlugin_preconditionFailed(ADD_GROUP_METHOD);
        }
        // Dropped samples count as part of the batch. For a group of 5 with depth 3 this adds 2,
        // and addBatchSampleGroupEntryToSessions later adds the 3 kept ones, which makes 5. The
        // count can thus be above zero while the batch has no live entry.
        batch->batchSampleCount += dropCount;
        // The callback is optional. When it is set, it gets the place of this group in the batch
        // of this session, since groupSampleInfo runs parallel to sessionId.
        if (history->callbacks.finalizeBatchSample != nullptr &&
            history->callbacks.finalizeBatchSample(&history->callbacks, batch, &group->groupSampleInfo[i],
                                                   dropCount) != 0) {
            WriterHistoryMemoryPlugin_logError(ADD_GROUP_METHOD, &QAVLOG_ANY_FAILURE_s,
                                               "finalize sample in batch");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    // The caller's group is changed in place: afterwards its count and its times describe the kept
    // samples only. Moving the pointer on by dropCount makes the oldest kept sample the first,
    // which getGroupEntry relies on.
    group->sampleCount -= dropCount;
    if (group->sampleTimes != nullptr) {
        group->sampleTimes += dropCount;
    }
    // The dropped samples were the oldest: their numbers are used up before the kept ones.
    const REDASequenceNumber dropped = {0, (uint32_t)dropCount};
    // With nextSn at 10 and 2 samples dropped, the entry built next starts at 12. Without this
    // step the kept samples would take the numbers of the dropped ones.
    REDASequenceNumber_add(&history->nextSn, &history->nextSn, &dropped);
    return WRITERHISTORY_RETCODE_OK;
}

// Checks the parts of a group that later steps use without testing them again. sampleTimes is not
// checked because it may be null, in which case the group timestamp is used.
bool WriterHistoryMemoryPlugin_groupIsValid(const WriterHistoryMemoryHistory *history,
                                            const WriterHistoryBatchSampleGroup *group) {
    // The kind is tested as a range, so this check depends on the order of the kind constants,
    // with write as the lowest and end of coherent set as the highest one accepted.
    if (group->sampleCount < 1 || group->sessionCount < 1 ||
        group->sessionCount > history->property.sessionCount || group->sessionId == nullptr ||
        group->groupSampleInfo == nullptr || group->kind < WRITERHISTORY_SAMPLE_KIND_WRITE ||
        group->kind > WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        return false;
    }
    // These values are used directly as indexes into the session manager's array, so each one must
    // lie within it.
    for (int32_t i = 0; i < group->sessionCount; ++i) {
        if (group->sessionId[i] < 0 || group->sessionId[i] >= history->property.sessionCount) {
            return false;
        }
    }
    return true;
}

// A session holds room for one more batch sample.
bool WriterHistoryMemoryPlugin_sessionHasBatchRoom(const WriterHistoryMemoryHistory *history,
                                                   int32_t session) {
    // A maximum of -1 means no limit. The test is strict because one batch is about to be listed:
    // with a maximum of 4, a session that lists 3 has room and one that lists 4 has not. The open
    // batch is not yet among the listed ones.
    const WriterHistoryProperty *property = &history->property;
    return !property->batching || property->maxBatches == -1 ||
           history->sessionManager->sessions[session].samples.nodeCount < property->maxBatches;
}

// Removes entries oldest first until the session has room; filter picks the candidates.
template <typename Filter>
int32_t WriterHistoryMemoryPlugin_removeUntilBatchRoom(WriterHistoryMemoryHistory *history,
                                                       int32_t *droppedOut, int32_t session,
                                                       bool subtractNonReclaimable, Filter filter) {
    // Returns OK once there is room, an error if a removal fails, and -1 when the whole list was
    // walked without gaining room. Callers use -1 to move on to their next choice, so it must stay
    // distinct from the return codes.
    REDAInlineListNode *node = REDAInlineList_getFirst(&history->entries);
    while (node != nullptr) {
        // The next node is read before the entry can be removed, since the removal may unlink the
        // current node.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        WriterHistoryMemoryEntry *entry = WriterHistoryMemoryEntry_ofHistoryNode(node);
        node = next;
        if (!filter(entry)) {
            continue;
        }
        // Set only for the pass that may remove entries still needed by a session. The helper
        // leaves reclaimable entries alone, so a mix of both kinds is counted correctly.
        if (subtractNonReclaimable) {
            WriterHistoryMemoryPlugin_forgetGroupNonReclaimable(history, entry, entry->sampleCount);
        }
        int32_t freed = 0;
        if (history->removeEntry(history, &freed, entry, 0, 1) != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryMemoryPlugin_logError(DROP_BATCH_METHOD, &QAVLOG_ANY_FAILURE_s,
                                               "remove virtual sample");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // A batch can hold several entries, so removing one of them need not free a place in the
        // session. Testing after each removal stops the walk as soon as enough has gone.
        if (WriterHistoryMemoryPlugin_sessionHasBatchRoom(history, session)) {
            *droppedOut = 1;
            return WRITERHISTORY_RETCODE_OK;
        }
    }
    return -1;
}

// Makes room for one more batch in a session, from the mildest measure to the harshest: expired
// samples, then those past their keep duration, then reclaimable entries of a durable history, and
// last, for keep-last, entries that are still needed. The session is tested again after each
// stage, so no more is removed than the stages up to that point require.
int32_t WriterHistoryMemoryPlugin_dropBatchSessionSamples(const QAVClockTime *now,
                                                          WriterHistoryMemoryHistory *history,
                                                          int32_t *droppedOut, int32_t session) {
    const WriterHistoryProperty *property = &history->property;
    const bool durable = property->durabilityKind != WRITERHISTORY_DURABILITY_KIND_VOLATILE;
    *droppedOut = 0;
    // Sets *droppedOut to 1 whenever the session has room, even if nothing had to be removed.
    // Callers should read it as room available and not as a number of samples.
    auto room = [&]() {
        if (WriterHistoryMemoryPlugin_sessionHasBatchRoom(history, session)) {
            *droppedOut = 1;
            return true;
        }
        return false;
    };
    if (room()) {
        return WRITERHISTORY_RETCODE_OK;
    }
    // The number pruned is not used; only the room test that follows decides whether to go on.
    int32_t pruned = 0;
    if (WriterHistoryMemoryPlugin_pruneExpired(history, &pruned, now, 0) != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(DROP_BATCH_METHOD, &QAVLOG_ANY_FAILURE_s, "prune expired samples");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (room()) {
        return WRITERHISTORY_RETCODE_OK;
    }
    // Runs over all sessions of the history and not just the full one, since an entry may be
    // shared by the batches of several sessions.
    int32_t reclaimed = 0;
    if (WriterHistoryMemoryPlugin_checkKeepDuration(history, &reclaimed, nullptr, nullptr,
                                                    property->sessionCount, history->sessionIds,
                                                    now) != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(DROP_BATCH_METHOD, &QAVLOG_ANY_FAILURE_s,
                                           "prune sample keep duration expired samples");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (room()) {
        return WRITERHISTORY_RETCODE_OK;
    }
    // An end of coherent set is kept out of this removal even when it is reclaimable;
    // addBatchSampleGroup deals with it through removeSpentCoherentEnd.
    auto reclaimable = [&](WriterHistoryMemoryEntry *entry) {
        return WriterHistoryMemoryEntry_isReclaimable(entry) &&
               entry->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET;
    };
    int32_t code = -1;
    // Keep-all never gives up an entry that a session still needs. If no reclaimable one makes
    // room, the call fails, and the code tells the caller why.
    if (property->historyKind == WRITERHISTORY_HISTORY_KIND_KEEP_ALL) {
        if (durable) {
            code = WriterHistoryMemoryPlugin_removeUntilBatchRoom(history, droppedOut, session, false,
                                                                  reclaimable);
            if (code != -1) {
                return code;
            }
        }
        // When every sample is still non-reclaimable, the history really is full. Otherwise some
        // samples could go but did not make room, which is reported as a loaned entry, and
        // flushBatch turns that into resource contention.
        if (history->sampleCount == history->nonReclaimableCount) {
            WriterHistoryMemoryPlugin_logWarning(DROP_BATCH_METHOD, &WRITERHISTORY_WRITER_HISTORY_FULL);
            return WRITERHISTORY_RETCODE_HISTORY_FULL;
        }
        WriterHistoryMemoryPlugin_logWarning(DROP_BATCH_METHOD, &WRITERHISTORY_LOANED_ENTRY);
        return WRITERHISTORY_MEMORY_LOANED_ENTRY;
    }
    // Unlike the keep-all pass, this one passes over loaned entries, so the walk goes on to the
    // next candidate instead of asking for an entry that is in use.
    if (durable) {
        code = WriterHistoryMemoryPlugin_removeUntilBatchRoom(
            history, droppedOut, session, false, [&](WriterHistoryMemoryEntry *entry) {
                return reclaimable(entry) && !WriterHistoryMemoryEntry_isLoaned(entry);
            });
        if (code != -1) {
            return code;
        }
    }
    if (!property->bestEffortSynchronous) {
        // Replacing samples that are not yet acknowledged has to be allowed by the property;
        // without it, a reliable keep-last writer reports a full history here.
        if (!property->keepLastReplacesUnacknowledged) {
            WriterHistoryMemoryPlugin_logWarning(DROP_BATCH_METHOD, &WRITERHISTORY_WRITER_HISTORY_FULL);
            return WRITERHISTORY_RETCODE_HISTORY_FULL;
        }
        // Entries still needed may go now, so the walk also corrects the non-reclaimable totals.
        // The history's own coherent end entry is excluded by address, and loaned entries stay.
        code = WriterHistoryMemoryPlugin_removeUntilBatchRoom(
            history, droppedOut, session, true, [&](WriterHistoryMemoryEntry *entry) {
                return entry != &history->coherentEndEntry && !WriterHistoryMemoryEntry_isLoaned(entry);
            });
        if (code != -1) {
            return code;
        }
    } else if (history->sampleCount == history->nonReclaimableCount) {
        WriterHistoryMemoryPlugin_logWarning(DROP_BATCH_METHOD, &WRITERHISTORY_WRITER_HISTORY_FULL);
        return WRITERHISTORY_RETCODE_HISTORY_FULL;
    }
    WriterHistoryMemoryPlugin_logWarning(DROP_BATCH_METHOD, &WRITERHISTORY_LOANED_ENTRY);
    return WRITERHISTORY_MEMORY_LOANED_ENTRY;
}

// Reads the batch's receptionTime on every path, so flushBatch must set that time first. It also
// updates the session's expiryBase, which carries over from one flushed batch to the next, so it
// should run once per batch and in flush order.
void WriterHistoryMemoryPlugin_setFlushedKeepDurationExpiry(WriterHistoryMemoryHistory *history,
                                                            WriterHistorySample *batch) {
    WriterHistorySessionManager *manager = history->sessionManager;
    WriterHistorySession *session = &manager->sessions[batch->historySessionIndex];
    // Without keep duration mode the expiry equals the reception time, so the batch is not held
    // any longer on this account.
    if (!session->keepDurationMode) {
        batch->keepDurationExpiry = batch->receptionTime;
        return;
    }
    const QAVClockTime *minimum = &manager->property.minSampleKeepDuration;
    const REDASequenceNumber first = {0, 1};
    if (REDASequenceNumber_compare(&batch->sn, &first) == 0) {
        QAVClockTime_add(&session->expiryBase, &batch->receptionTime, minimum);
        batch->keepDurationExpiry = session->expiryBase;
        return;
    }
    // The base left by the previous batch is used here before the next line replaces it, so these
    // two lines must not be swapped.
    QAVClockTime_add(&batch->keepDurationExpiry, &session->expiryBase, &manager->sampleSeparation);
    QAVClockTime_add(&session->expiryBase, &batch->receptionTime, minimum);
}

}  // namespace

// Makes sure that each listed session has an open batch and hands out those newly made. A failure
// ends the loop at once, and sessions handled earlier keep their batches.
int32_t WriterHistoryMemoryPlugin_getBatchInProgressFcn(
    WriterHistoryPlugin *, WriterHistorySample **batchSamplesOut, WriterHistoryPluginHistory *handle,
    int32_t sessionCount, const int32_t *sessions, int32_t byteOrder, const unsigned char *relatedIdentity,
    int32_t inCoherentSet, const QAVClockTime *sourceTimestamp, const QAVClockTime *now) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_getBatchInProgressFcn";
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || batchSamplesOut == nullptr || !history->property.batching ||
        !WriterHistoryMemoryPlugin_sessionsAreValid(history, sessionCount, sessions, false)) {
        return WriterHistoryMemoryPlugin_preconditionFailed(METHOD_NAME);
    }
    history->inCoherentSet = inCoherentSet;
    QAVClockTime time;
    WriterHistoryMemoryPlugin_now(history, &time, now);
    // Without a source timestamp from the caller, the batch takes the last one the history
    // recorded.
    const QAVClockTime timestamp =
        sourceTimestamp != nullptr ? *sourceTimestamp : history->lastSourceTimestamp;
    // Reads the flag stored just above, so the batch is tied to the coherent set that the caller
    // says is open now.
    const REDASequenceNumber coherentSetSn =
        history->inCoherentSet ? history->coherentSetFirstSn : REDA_SEQUENCE_NUMBER_UNKNOWN;
    const MIGKeyHash zeroKey = {{0}, 16};
    const uint32_t zeroMasks[2] = {0, 0};
    for (int32_t i = 0; i < sessionCount; ++i) {
        WriterHistorySession *session = &history->sessionManager->sessions[sessions[i]];
        // A session that already has an open batch keeps it, and batchSamplesOut[i] is not
        // written. Callers must set the array beforehand if they want to tell such sessions apart.
        if (session->batchInProgress != nullptr) {
            continue;
        }
        int32_t code = WRITERHISTORY_RETCODE_ERROR;
        WriterHistorySample *batch = WriterHistorySessionManager_getNewSample(
            history->sessionManager, &code, sessions[i], &history->nextSn, WRITERHISTORY_SAMPLE_KIND_BATCH,
            &zeroKey, &coherentSetSn, &timestamp, &time, relatedIdentity, zeroMasks, 0, nullptr, nullptr,
            nullptr, nullptr);
        if (batch == nullptr) {
            // Running out of samples is passed on without an error message, unlike the other
            // failures.
            if (code != WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
                WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_GET_FAILURE_s, "session sample");
            }
            return code;
        }
        batchSamplesOut[i] = batch;
        if (history->callbacks.initializeSample(&history->callbacks, batch, nullptr, 1, byteOrder, nullptr,
                                                nullptr) != 0) {
            WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                               "initialize session sample");
            // A sample that could not be initialized goes back to the session manager, and its
            // output slot is cleared so that the caller does not keep a pointer to it.
            WriterHistorySessionManager_returnSample(history->sessionManager, batch);
            batchSamplesOut[i] = nullptr;
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Links one entry with the open batch of each session, in both directions: the entry records the
// batch and its slot there, and the batch records the entry in that slot. sampleInfo, sessions and
// entry->sessionSamples are all indexed by the same i.
int32_t WriterHistoryMemoryPlugin_addBatchSampleGroupEntryToSessions(
    WriterHistoryMemoryEntry *entry, const WriterHistoryBatchSampleInfo *sampleInfo,
    WriterHistoryMemoryHistory *history, int32_t sessionCount, const int32_t *sessions) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_addBatchSampleGroupEntryToSessions";
    for (int32_t i = 0; i < sessionCount; ++i) {
        WriterHistorySample *batch = history->sessionManager->sessions[sessions[i]].batchInProgress;
        // The entries array is sized for the batch: a driver that puts more into one batch is
        // refused rather than written past it.
        if (batch == nullptr || i >= entry->sessionSampleCapacity ||
            batch->entrySlots >=
                WriterHistorySessionManager_getEntryCapacity(history->sessionManager, batch)) {
            return WriterHistoryMemoryPlugin_preconditionFailed(METHOD_NAME);
        }
        WriterHistoryMemorySessionSample *link = &entry->sessionSamples[i];
        link->sample = batch;
        // The slot is recorded before entrySlots is raised below, so position is the index at
        // which the batch holds this entry.
        link->position = batch->entrySlots;
        if (sampleInfo != nullptr) {
            link->sampleInfo = sampleInfo[i];
        } else {
            link->sampleInfo.length = 0;
            link->sampleInfo.start = 0;
        }
        batch->entries[batch->entrySlots++] = entry;
        // entrySlots tells how far the array is used, while liveEntries tells how many entries are
        // still attached. flushBatch uses the first to walk the slots and the second to see
        // whether anything is left to send.
        ++batch->liveEntries;
        // Raised link by link, so if a later session is refused, the count covers exactly the
        // links that were filled in.
        ++entry->sessionSampleCount;
        batch->batchSampleCount += entry->sampleCount;
    }
    return WRITERHISTORY_RETCODE_OK;
}

namespace {

// What the steps of adding one batch sample group share.
struct WriterHistoryMemoryGroupAddition {
    WriterHistoryMemoryHistory *history;
    WriterHistoryBatchSampleGroup *group;
    // Dates the entry when the group has no sample times, and always dates the instance's state.
    const QAVClockTime *groupTimestamp;
    QAVClockTime now;
    WriterHistoryMemoryInstance *instance;
    bool newInstance;  // made by this addition, removed again when the entry cannot be stored
    int32_t count;     // the group's samples kept after keep-last
    WriterHistoryMemoryEntry *entry;
};

// Step 3: the group's instance, found or added.
int32_t WriterHistoryMemoryPlugin_assertGroupInstance(WriterHistoryMemoryGroupAddition &a) {
    WriterHistoryMemoryHistory *history = a.history;
    int32_t code = WriterHistoryMemoryPlugin_lookupInstance(history, &a.group->keyHash, &a.instance);
    // Only a missing instance leads to an addition; any other failed lookup is an error.
    if (code == WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND) {
        code = WriterHistoryMemoryPlugin_addInstance(history, &a.instance, &a.group->keyHash, nullptr,
                                                     a.group->serializedKeyArray, &a.now);
        if (code == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
            WriterHistoryMemoryPlugin_logWarning(ADD_GROUP_METHOD, &WRITERHISTORY_OUT_OF_RESOURCES);
            return code;
        }
        if (code == WRITERHISTORY_RETCODE_HISTORY_FULL) {
            WriterHistoryMemoryPlugin_logWarning(ADD_GROUP_METHOD, &WRITERHISTORY_WRITER_HISTORY_FULL);
            return code;
        }
        if (code != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryMemoryPlugin_logError(ADD_GROUP_METHOD, &QAVLOG_ANY_FAILURE_s, "add instance");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // Set only after the addition succeeded, so that storeGroupEntry never removes an instance
        // that was there before.
        a.newInstance = true;
    } else if (code != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(ADD_GROUP_METHOD, &QAVLOG_ANY_FAILURE_s, "find instance entry");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Steps 4, 5 and 8: keep-last depth, from the instance's older samples, then from the group itself.
int32_t WriterHistoryMemoryPlugin_keepLastForGroup(WriterHistoryMemoryGroupAddition &a) {
    WriterHistoryMemoryHistory *history = a.history;
    // Set before the history kind is tested, because the later steps need the count for keep-all
    // as well.
    a.count = a.group->sampleCount;
    if (history->property.historyKind != WRITERHISTORY_HISTORY_KIND_KEEP_LAST) {
        return WRITERHISTORY_RETCODE_OK;
    }
    const int32_t depth = history->property.historyDepth;
    // The room asked for is capped at the depth. With depth 4 and a group of 6, the instance's
    // older samples make way for 4, then the group loses its own 2 oldest, and a.count becomes 4.
    // Older samples go first because each of them is older than the whole group.
    int32_t code =
        WriterHistoryMemoryPlugin_makeDepthRoom(history, a.instance, a.count < depth ? a.count : depth);
    if (code != WRITERHISTORY_RETCODE_OK) {
        return code;
    }
    if (a.count > depth) {
        code = WriterHistoryMemoryPlugin_dropGroupSamples(history, a.group, a.count - depth);
        if (code != WRITERHISTORY_RETCODE_OK) {
            return code;
        }
        a.count = depth;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Reads sampleTimes at the moment of the call, after dropGroupSamples may have moved it on, so the
// first time is that of the oldest kept sample.
int32_t WriterHistoryMemoryPlugin_getGroupEntry(WriterHistoryMemoryGroupAddition &a) {
    const QAVClockTime *times = a.group->sampleTimes;
    return WriterHistoryMemoryPlugin_getBatchSampleGroupEntry(times != nullptr ? times : a.groupTimestamp,
                                                              a.history, &a.entry, a.group->sessionCount,
                                                              a.count, a.group->kind, times);
}

// Step 6: the entry, making room once when the history is full.
int32_t WriterHistoryMemoryPlugin_takeGroupEntry(WriterHistoryMemoryGroupAddition &a) {
    WriterHistoryMemoryHistory *history = a.history;
    int32_t code = WriterHistoryMemoryPlugin_getGroupEntry(a);
    if (code == WRITERHISTORY_MEMORY_EXCEEDED_MAX_ENTRIES) {
        int32_t dropped = 0;
        // The shortfall and not the size of the group: with 98 samples held, 5 to add and a
        // maximum of 100, this asks for 3. It is positive here, because the first attempt failed
        // on this very limit.
        const int32_t needed = history->sampleCount + a.count - history->property.samples.maximal;
        const int32_t dropCode = history->dropSamples(history, &dropped, needed, a.instance, &a.now);
        if (dropCode != WRITERHISTORY_RETCODE_OK) {
            // Memory-specific codes are turned into the general ones that callers of the plugin
            // know. Other codes, such as a full history, are passed on unchanged at the end of
            // this block.
            if (dropCode == WRITERHISTORY_MEMORY_LOANED_ENTRY) {
                WriterHistoryMemoryPlugin_logWarning(ADD_GROUP_METHOD, &WRITERHISTORY_RESOURCE_CONTENTION);
                return WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
            }
            if (dropCode == WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET ||
                dropCode == WRITERHISTORY_RETCODE_ERROR) {
                WriterHistoryMemoryPlugin_logError(ADD_GROUP_METHOD, &QAVLOG_ANY_FAILURE_s, "drop entry");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            return dropCode;
        }
        // Tried once more only: if the limit is still exceeded after a successful drop, the
        // history is reported as full instead of looping.
        code = WriterHistoryMemoryPlugin_getGroupEntry(a);
        if (code == WRITERHISTORY_MEMORY_EXCEEDED_MAX_ENTRIES) {
            WriterHistoryMemoryPlugin_logWarning(ADD_GROUP_METHOD, &WRITERHISTORY_WRITER_HISTORY_FULL);
            return WRITERHISTORY_RETCODE_HISTORY_FULL;
        }
    }
    if (code != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(ADD_GROUP_METHOD, &QAVLOG_ANY_FAILURE_s, "get entry");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Step 7: into the history; a failure gives back the entry and an instance made for it.
int32_t WriterHistoryMemoryPlugin_storeGroupEntry(WriterHistoryMemoryGroupAddition &a) {
    int32_t code = WriterHistoryMemoryPlugin_addSampleToWH(a.history, a.entry, a.instance);
    if (code != WRITERHISTORY_RETCODE_OK) {
        code = WriterHistoryMemoryPlugin_addToHistoryFailure(code, ADD_GROUP_METHOD);
        // The entry did not get into the history, so it is handed back directly. From
        // attachGroupToSessions on, a failure has to go through removeEntry instead.
        WriterHistoryMemoryPlugin_returnEntry(a.history, a.entry);
        if (a.newInstance) {
            WriterHistoryMemoryPlugin_removeInstanceEntry(a.history, a.instance);
        }
    }
    return code;
}

// Step 10: attached to every session's batch in progress; a failure removes the stored entry.
int32_t WriterHistoryMemoryPlugin_attachGroupToSessions(WriterHistoryMemoryGroupAddition &a) {
    WriterHistoryMemoryHistory *history = a.history;
    WriterHistoryBatchSampleGroup *group = a.group;
    WriterHistoryMemoryEntry *entry = a.entry;
    // The capacity is recorded along with the array, because addBatchSampleGroupEntryToSessions
    // checks each index against it.
    entry->sessionSampleCapacity = group->sessionCount;
    entry->sessionSamples = static_cast<WriterHistoryMemorySessionSample *>(REDAFastBufferPoolSet_getBuffer(
        history->sessionSampleInfoPoolSet,
        (int32_t)sizeof(WriterHistoryMemorySessionSample) * group->sessionCount));
    int32_t freed = 0;
    if (entry->sessionSamples == nullptr) {
        WriterHistoryMemoryPlugin_logError(ADD_GROUP_METHOD, &QAVLOG_GET_FAILURE_s,
                                           "session sample info array");
        // The entry is already part of the history and of its instance, so it must be removed from
        // there and not just given back to the pool.
        history->removeEntry(history, &freed, entry, 1, 0);
        return WRITERHISTORY_MEMORY_OUT_OF_RESOURCES;
    }
    // Links not filled in yet have a null batch, so a removal after a partial failure does not
    // find stale pointers in them.
    memset(entry->sessionSamples, 0, sizeof(WriterHistoryMemorySessionSample) * (size_t)group->sessionCount);
    if (WriterHistoryMemoryPlugin_addBatchSampleGroupEntryToSessions(entry, group->groupSampleInfo, history,
                                                                     group->sessionCount, group->sessionId) !=
        WRITERHISTORY_RETCODE_OK) {
        WriterHistoryMemoryPlugin_logError(ADD_GROUP_METHOD, &QAVLOG_ADD_FAILURE_s,
                                           "virtual sample to sessions");
        history->removeEntry(history, &freed, entry, 1, 0);
        return WRITERHISTORY_MEMORY_OUT_OF_RESOURCES;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Steps 11 and 12: the instance's state, from the group's time and the related identity of its
// batch; then a group whose samples had all expired leaves nothing, and a kept one counts as not
// yet reclaimable.
void WriterHistoryMemoryPlugin_settleGroupInstance(WriterHistoryMemoryGroupAddition &a) {
    WriterHistoryMemoryHistory *history = a.history;
    const int32_t kind = a.group->kind;
    // The batch cannot be null: attachGroupToSessions has just succeeded, and it refuses a session
    // that has no open batch.
    const WriterHistorySample *firstBatch =
        history->sessionManager->sessions[a.group->sessionId[0]].batchInProgress;
    // Done before the lifespan test, so a group whose samples have all expired still updates the
    // state of its instance.
    WriterHistoryMemoryPlugin_setInstanceState(history, a.instance, kind, firstBatch->relatedIdentity,
                                               a.groupTimestamp, &a.now);
    // Lifespan is applied to written samples only, not to the other kinds. The entry goes only if
    // all its samples have expired: with 2 of 3 expired it stays, with 3 of 3 it is removed.
    if (kind == WRITERHISTORY_SAMPLE_KIND_WRITE &&
        WriterHistoryMemoryPlugin_countLifespanExpired(history, a.entry, &a.now) == a.entry->sampleCount) {
        WriterHistoryMemoryPlugin_logWarning(ADD_GROUP_METHOD, &WRITERHISTORY_LIFESPAN_EXPIRED);
        int32_t freed = 0;
        history->removeEntry(history, &freed, a.entry, 1, 0);
        return;
    }
    // Raised last, so neither the expired group above nor an earlier failure has to take these
    // samples out again.
    history->nonReclaimableCount += a.count;
    a.instance->nonReclaimableCount += a.count;
}

}  // namespace

// Stores one run of samples of a single instance. The order matters: keep-last may shrink the
// group and move nextSn, the entry is built from that result, and only a stored entry is attached
// to the sessions. The sessions must have open batches, which getBatchInProgressFcn provides.
int32_t WriterHistoryMemoryPlugin_addBatchSampleGroup(WriterHistoryPlugin *,
                                                      WriterHistoryBatchSampleGroup *group,
                                                      WriterHistoryPluginHistory *handle,
                                                      const QAVClockTime *groupTimestamp,
                                                      const QAVClockTime *receptionTime) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || group == nullptr || groupTimestamp == nullptr || !history->property.batching ||
        !WriterHistoryMemoryPlugin_groupIsValid(history, group)) {
        return WriterHistoryMemoryPlugin_preconditionFailed(ADD_GROUP_METHOD);
    }
    // The values follow the order of the struct's fields, so a field added or moved there must be
    // matched here.
    WriterHistoryMemoryGroupAddition a = {history, group, groupTimestamp, {}, nullptr, false, 0, nullptr};
    WriterHistoryMemoryPlugin_now(history, &a.now, receptionTime);
    // This kind carries no samples of an instance, so it takes its own path and none of the steps
    // below runs.
    if (group->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        int32_t count = 0;
        WriterHistorySample *none[1] = {nullptr};
        return WriterHistoryMemoryPlugin_addEndCoherentChangeSample(history, &count, none, nullptr, nullptr,
                                                                    &a.now);
    }
    // Each step runs only if the one before it succeeded, since it uses what that step left in a:
    // the instance, then the count, then the entry.
    int32_t code = WriterHistoryMemoryPlugin_assertGroupInstance(a);
    if (code == WRITERHISTORY_RETCODE_OK) {
        code = WriterHistoryMemoryPlugin_keepLastForGroup(a);
    }
    if (code == WRITERHISTORY_RETCODE_OK) {
        code = WriterHistoryMemoryPlugin_takeGroupEntry(a);
    }
    if (code == WRITERHISTORY_RETCODE_OK) {
        code = WriterHistoryMemoryPlugin_storeGroupEntry(a);
    }
    if (code != WRITERHISTORY_RETCODE_OK) {
        return code;
    }
    // Step 9: an end of coherent set nobody needs any more.
    if (!WriterHistoryMemoryPlugin_removeSpentCoherentEnd(history, 1, ADD_GROUP_METHOD)) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    code = WriterHistoryMemoryPlugin_attachGroupToSessions(a);
    if (code != WRITERHISTORY_RETCODE_OK) {
        return code;
    }
    WriterHistoryMemoryPlugin_settleGroupInstance(a);
    return WRITERHISTORY_RETCODE_OK;
}

// Works in two passes. The first makes room in every session, the second closes, lists and lends
// the batches. A session that cannot get room thus ends the call before any batch has been closed
// or handed out.
int32_t WriterHistoryMemoryPlugin_flushBatch(WriterHistoryPlugin *, int32_t *sampleCountOut,
                                             WriterHistorySample **samplesOut, int32_t *sessionIndicesOut,
                                             REDASequenceNumber *firstSnsOut,
                                             REDASequenceNumber *firstVirtualSnsOut,
                                             WriterHistoryPluginHistory *handle, int32_t sessionCount,
                                             const int32_t *sessions) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    // Cleared before the arguments are checked, so a refused call also reports no samples.
    if (sampleCountOut != nullptr) {
        *sampleCountOut = 0;
    }
    if (history == nullptr || sampleCountOut == nullptr || samplesOut == nullptr ||
        sessionIndicesOut == nullptr ||
        !WriterHistoryMemoryPlugin_sessionsAreValid(history, sessionCount, sessions, false)) {
        return WriterHistoryMemoryPlugin_preconditionFailed(FLUSH_METHOD);
    }
    WriterHistorySessionManager *manager = history->sessionManager;
    QAVClockTime now;
    WriterHistoryMemoryPlugin_now(history, &now, nullptr);
    for (int32_t i = 0; i < sessionCount; ++i) {
        const WriterHistorySample *batch = manager->sessions[sessions[i]].batchInProgress;
        // Sessions with no open batch, with an empty one or with room already need nothing from
        // this pass.
        if (batch == nullptr || batch->batchSampleCount == 0 ||
            WriterHistoryMemoryPlugin_sessionHasBatchRoom(history, sessions[i])) {
            continue;
        }
        int32_t dropped = 0;
        const int32_t code =
            WriterHistoryMemoryPlugin_dropBatchSessionSamples(&now, history, &dropped, sessions[i]);
        if (code == WRITERHISTORY_RETCODE_OK) {
            continue;
        }
        if (code == WRITERHISTORY_MEMORY_LOANED_ENTRY) {
            WriterHistoryMemoryPlugin_logWarning(FLUSH_METHOD, &WRITERHISTORY_RESOURCE_CONTENTION);
            return WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
        }
        if (code == WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET || code == WRITERHISTORY_RETCODE_ERROR) {
            WriterHistoryMemoryPlugin_logError(FLUSH_METHOD, &QAVLOG_ANY_FAILURE_s, "drop entry");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // Codes such as a full history already have a meaning for the caller and are returned
        // unchanged.
        return code;
    }
    for (int32_t i = 0; i < sessionCount; ++i) {
        WriterHistorySample *batch = manager->sessions[sessions[i]].batchInProgress;
        if (batch == nullptr) {
            continue;
        }
        // A batch whose entries all left again (expired before being stored) has nothing to send.
        if (batch->batchSampleCount == 0 || batch->liveEntries == 0) {
            // The batch is about to be returned, so both directions of the link are cut first.
            // Otherwise an entry that is still attached would point to a sample that may be reused
            // for another batch.
            for (int32_t slot = 0; slot < batch->entrySlots; ++slot) {
                if (batch->entries[slot] != nullptr) {
                    WriterHistoryMemoryEntry *held =
                        static_cast<WriterHistoryMemoryEntry *>(batch->entries[slot]);
                    for (int32_t k = 0; k < held->sessionSampleCount; ++k) {
                        // Only the link to this batch is cleared; the entry's links to the batches
                        // of other sessions stay valid.
                        if (held->sessionSamples[k].sample == batch) {
                            held->sessionSamples[k].sample = nullptr;
                        }
                    }
                    batch->entries[slot] = nullptr;
                }
            }
            WriterHistorySessionManager_returnSample(manager, batch);
            continue;
        }
        if (history->callbacks.closeBatch(&history->callbacks) != 0) {
            WriterHistoryMemoryPlugin_logError(FLUSH_METHOD, &QAVLOG_ANY_FAILURE_s, "close batch");
            // Batches listed earlier in this loop are already lent to the caller through
            // samplesOut. On failure those loans are taken back, since the caller is told that the
            // flush failed.
            WriterHistoryMemoryPlugin_takeBackLoans(history, samplesOut, sampleCountOut);
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // The time of the flush replaces the time at which the batch was opened, and the expiry
        // below is worked out from it, so this must come before that call and before the batch is
        // listed.
        batch->receptionTime = now;
        WriterHistoryMemoryPlugin_setFlushedKeepDurationExpiry(history, batch);
        if (!WriterHistorySessionManager_addSessionSample(manager, batch)) {
            WriterHistoryMemoryPlugin_logError(FLUSH_METHOD, &QAVLOG_ADD_FAILURE_s, "session sample");
            WriterHistoryMemoryPlugin_takeBackLoans(history, samplesOut, sampleCountOut);
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // The caller now holds the batch until it gives back the loan, and an entry of a lent
        // batch is not free to be removed in the meantime.
        ++batch->loanCount;
        // Results are packed without gaps, so position can differ from i. For sessions 0, 1 and 2
        // with nothing to send in 1, the output has two batches at positions 0 and 1, with session
        // indexes 0 and 2. The arrays need room for up to sessionCount results.
        const int32_t position = (*sampleCountOut)++;
        samplesOut[position] = batch;
        sessionIndicesOut[position] = batch->historySessionIndex;
        // Both number arrays are optional and independent of each other. They are filled after the
        // batch was listed, so the first available numbers already take it into account.
        if (firstSnsOut != nullptr || firstVirtualSnsOut != nullptr) {
            WriterHistorySessionManager_getFirstAvailableSn(
                manager, firstSnsOut != nullptr ? &firstSnsOut[position] : nullptr,
                firstVirtualSnsOut != nullptr ? &firstVirtualSnsOut[position] : nullptr,
                batch->historySessionIndex);
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}
