// Making room when a limit is reached (for a sample, the oldest reclaimable samples; for an
// instance, an empty one, an acknowledged unregistered one or the one the writer's replacement kind
// names, with its samples), and the removals of one sample, one instance's oldest sample and a
// whole instance that room-making and the write path need.

#include <arpa/inet.h>

#include <cstring>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/plugin/odbc_log.h"
#include "platform/reda/fast_buffer_pool.h"

namespace {

void WriterHistoryOdbc_warn(const char *methodName, const QAVLogMessageTemplate &message) {
    WriterHistoryOdbc_log(QAVLog_LEVEL_WARNING, methodName, &message);
}

}  // namespace

// ---- in-memory entries ----

WriterHistoryOdbcSampleInfo *WriterHistoryOdbc_findSampleInfo(WriterHistoryOdbcHistory *h,
                                                              const REDASequenceNumber &sn) {
    // The early stop relies on sampleInfos being in ascending number order. Looking for 7 in a
    // list of 5, 8, 9 compares with 5, then meets 8, which is already past it, and gives up
    // without reading 9.
    for (WriterHistoryOdbcListNode *node = h->sampleInfos.first; node != nullptr; node = node->next) {
        auto *info = static_cast<WriterHistoryOdbcSampleInfo *>(node->owner);
        const int order = WriterHistoryOdbc_snCompare(info->sn, sn);
        if (order == 0) {
            return info;
        }
        if (order > 0) {
            break;
        }
    }
    return nullptr;
}

// Takes an entry off both its history list and its instance list, then either parks it for a
// rollback or gives it back to the pool. Callers must copy what they still need from the entry,
// such as its number, before this call, because its memory may be reused afterwards.
void WriterHistoryOdbc_moveSampleInfoOut(WriterHistoryOdbcHistory *h, WriterHistoryOdbcSampleInfo *info) {
    // The cursor has to step to the following entry while historyNode.next is still linked; left
    // alone, it would point at an entry that is no longer in the list. At the tail it becomes
    // null.
    if (h->reclaimCursor == info) {
        WriterHistoryOdbcListNode *next = info->historyNode.next;
        h->reclaimCursor =
            next != nullptr ? static_cast<WriterHistoryOdbcSampleInfo *>(next->owner) : nullptr;
    }
    // Both nodes are unlinked before anything else, since historyNode is used again below to chain
    // the entry into asideInfos.
    WriterHistoryOdbcList_remove(&info->instanceNode);
    WriterHistoryOdbcList_remove(&info->historyNode);
    if (h->roomUndo.active) {
        // Until the write's transaction ends: a rollback keeps its row, and the entry goes back
        // to its instance, which stays cached until then.
        WriterHistoryOdbc_noteInstance(h, info->instance);
        WriterHistoryOdbcList_append(&h->roomUndo.asideInfos, &info->historyNode);
        return;
    }
    // The entry for the end of a coherent set is a member of the history itself and did not come
    // from sampleInfoPool, so it must not be returned there.
    if (info != &h->endCoherentSampleInfo) {
        REDAFastBufferPool_returnBuffer(h->sampleInfoPool, info);
    }
}

// Offers an instance without samples for replacement. A non-null emptyNode.list means it is
// already on one of the lists, so a repeated call changes nothing and cannot link the node twice.
void WriterHistoryOdbc_appendToEmptyList(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance) {
    if (!h->inMemoryState || !h->property.replaceEmptyInstances || instance->emptyNode.list != nullptr ||
        h->property.keyless) {
        return;
    }
    WriterHistoryOdbc_noteInstance(h, instance);
    // Registration is tested before disposal: an instance that is both disposed and unregistered
    // goes to the unregistered list, and the disposed list receives registered ones.
    WriterHistoryOdbcList *list = !instance->base.registered ? &h->emptyUnregisteredInstances
                                  : instance->disposed       ? &h->emptyDisposedInstances
                                                             : &h->emptyAliveInstances;
    WriterHistoryOdbcList_append(list, &instance->emptyNode);
}

// A nonReclaimableCount of -1 means the count is unknown and has to be established first. If that
// fails, stateInconsistent keeps its value and the caller gets 0, so a later call can try again.
int WriterHistoryOdbc_checkStateConsistency(WriterHistoryOdbcHistory *h) {
    int32_t count = 0;
    if (h->nonReclaimableCount == -1 &&
        WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(h, &count) != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryOdbc_logText("WriterHistoryOdbc_checkStateConsistency",
                                  "get non reclaimable sample count");
        return 0;
    }
    h->stateInconsistent = 0;
    return 1;
}

// Drops the in-memory entries whose numbers lie below the first available one. With a first
// available number of 12 and entries 9, 11, 12 and 15, the entries 9 and 11 leave and the loop
// stops at 12.
int WriterHistoryOdbc_removeInvalidSampleInfo(WriterHistoryOdbcHistory *h) {
    REDASequenceNumber first;
    if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h)) {
        WriterHistoryOdbc_logText("WriterHistoryOdbc_removeInvalidSampleInfo", "get first available sn");
        return 0;
    }
    // The head is read afresh on each turn, because moving the current head out makes its
    // successor the new head.
    while (h->sampleInfos.first != nullptr) {
        auto *info = static_cast<WriterHistoryOdbcSampleInfo *>(h->sampleInfos.first->owner);
        if (WriterHistoryOdbc_snCompare(info->sn, first) >= 0) {
            break;
        }
        WriterHistoryOdbc_moveSampleInfoOut(h, info);
    }
    return 1;
}

// Moves firstAvailableSn on after the sample holding it has gone. With in-memory state the next
// entry supplies the new value; without it, the value is only marked as undetermined.
int WriterHistoryOdbc_advanceFirstAvailableSn(WriterHistoryOdbcHistory *h) {
    if (!h->inMemoryState) {
        // The next number may have no row (purged, removed for room): the table says, when asked.
        h->firstAvailableSn = WriterHistoryOdbc_SN_UNDETERMINED;
        return 1;
    }
    if (!WriterHistoryOdbc_removeInvalidSampleInfo(h)) {
        WriterHistoryOdbc_logText("WriterHistoryOdbc_advanceFirstAvailableSn", "advance first available sn");
        return 0;
    }
    WriterHistoryOdbcListNode *head = h->sampleInfos.first;
    if (head != nullptr) {
        auto *info = static_cast<WriterHistoryOdbcSampleInfo *>(head->owner);
        // The entry of the departed sample may or may not still be listed, depending on the
        // caller. A head above firstAvailableSn means it has gone already, and the head is the
        // answer. Otherwise the head is the departed entry itself: with first 5 and entries 5 and
        // 8, 5 is moved out and 8 becomes the first.
        if (WriterHistoryOdbc_snCompare(info->sn, h->firstAvailableSn) > 0) {
            h->firstAvailableSn = info->sn;
            return 1;
        }
        WriterHistoryOdbc_moveSampleInfoOut(h, info);
        head = h->sampleInfos.first;
    }
    // With no entry left, the first available number is the one the next write will take, which
    // expresses an empty history.
    h->firstAvailableSn =
        head != nullptr ? static_cast<WriterHistoryOdbcSampleInfo *>(head->owner)->sn : h->nextSn;
    return 1;
}

// ---- removing rows ----

int WriterHistoryOdbc_refreshRowsForDelete(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance,
                                           const REDASequenceNumber &sn, const char *methodName) {
    // Detects that the row being deleted is the instance's last one. The counts are still those
    // from before the removal: with sampleCount 3 and removedSampleCount 2, two samples are merely
    // held by loans and the third is the one going now. The instance row is then rewritten in the
    // same transaction as the delete.
    if (instance != nullptr && !h->property.keyless && instance->inDatabase &&
        instance->sampleCount == instance->removedSampleCount + 1 &&
        WriterHistoryOdbc_timeIsInfinite(h->property.deadlinePeriod) && h->keepReclaimableSamples) {
        WriterHistoryOdbcPlugin_copyInstanceToRowForUpdate(h, instance);
        if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_updateInstanceManualStmt, methodName,
                                       "update instance")) {
            return 0;
        }
    }
    // This step runs for each deleted row, including one without an instance, and its result
    // decides whether deleteRow commits.
    return WriterHistoryOdbc_keepNumberingForDelete(h, sn, methodName);
}

namespace {

// Deletes one row by sequence number with the refreshes, in one transaction.
int WriterHistoryOdbc_deleteRow(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance,
                                const REDASequenceNumber &sn, const char *methodName, const char *text) {
    // The delete, the instance refresh and the numbering step stand or fall together: a failure in
    // one of them, or in the commit, rolls back. Callers therefore lower sampleCount and change
    // removedSampleCount only after this has returned 1.
    h->parameters.sn = sn;
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_deleteSampleStmt, methodName, text) ||
        !WriterHistoryOdbc_refreshRowsForDelete(h, instance, sn, methodName) ||
        !WriterHistoryOdbc_commit(h, methodName)) {
        WriterHistoryOdbc_rollback(h, methodName);
        return 0;
    }
    return 1;
}

// Accounts for one sample that has left both table and cache. The instance is noted before its
// count changes, and it is null for a sample that belongs to none, in which case only the
// history's total falls.
void WriterHistoryOdbc_dropStored(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance) {
    WriterHistoryOdbc_noteInstance(h, instance);
    --h->sampleCount;
    if (instance != nullptr) {
        --instance->sampleCount;
        // Reaching zero is the moment at which the instance becomes a candidate for replacement by
        // a new one.
        if (instance->sampleCount == 0) {
            WriterHistoryOdbc_appendToEmptyList(h, instance);
        }
    }
}

}  // namespace

// Removes a sample in two stages, row first and cache entry second. A loaned sample of an instance
// holding 4 loses its row, raising removedSampleCount to 1 while sampleCount stays 4. A later call
// with the loan returned skips the row and brings the counts to 0 and 3. The return value 1 means
// no failure; only *sampleRemovedOut tells that the sample really left.
int WriterHistoryOdbcPlugin_checkRemoveSample(WriterHistoryOdbcSample *sample, int *instanceRemovedOut,
                                              int *sampleRemovedOut, WriterHistoryOdbcHistory *h, int advance,
                                              int checkInstance) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_checkRemoveSample";
    *instanceRemovedOut = 0;
    *sampleRemovedOut = 0;
    // The number is copied because the comparison with firstAvailableSn below comes after the
    // cache may have given the sample up.
    const REDASequenceNumber sn = sample->base.sn;
    auto *instance = reinterpret_cast<WriterHistoryOdbcInstance *>(sample->base.instance);
    // An end-of-coherent-set sample belongs to no instance, so its instance field is disregarded
    // and the per-instance counts are left alone.
    if (sample->base.kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        instance = nullptr;
    }
    WriterHistoryOdbc_noteInstance(h, instance);
    if (sample->loanCount != 0) {
        WriterHistoryOdbc_noteSample(h, sample);  // it stays cached, marked removed
    }
    // Clearing inDatabase after a successful delete keeps a second call for the same sample from
    // deleting and counting it twice.
    if (sample->inDatabase) {
        if (!WriterHistoryOdbc_deleteRow(h, instance, sn, METHOD_NAME, "delete sample")) {
            return 0;
        }
        sample->inDatabase = 0;
        ++h->removedSampleCount;
        if (instance != nullptr) {
            ++instance->removedSampleCount;
        }
    }
    sample->sampleState = WriterHistoryOdbc_SAMPLE_STATE_REMOVED;
    if (sample->loanCount == 0) {
        // The history's own pointer to the sample is cleared before the cache lets the sample go,
        // so it cannot dangle. The flag records this for a write whose undo is active.
        if (h->pendingEndCoherentSample == sample) {
            h->pendingEndCoherentSample = nullptr;
            h->roomUndo.pendingLeftCache |= h->roomUndo.active;
        }
        if (!WriterHistoryOdbcCache_removeNode(&h->sampleCache, sample)) {
            WriterHistoryOdbc_logText(METHOD_NAME, "remove sample from cache");
            return 0;
        }
        *sampleRemovedOut = 1;
        // Balances the increment made when the row was deleted: the sample is no longer a removed
        // one still held in the cache, it is gone.
        --h->removedSampleCount;
        if (instance != nullptr) {
            --instance->removedSampleCount;
        }
        WriterHistoryOdbc_dropStored(h, instance);
    }
    // Callers that set firstAvailableSn themselves pass advance as 0. A failure here is logged and
    // does not stop the instance check that follows.
    if (advance && WriterHistoryOdbc_snCompare(sn, h->firstAvailableSn) == 0 &&
        !WriterHistoryOdbc_advanceFirstAvailableSn(h)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "advance first available sn");
    }
    // Equal counts mean that what the instance still has is held by loans alone, or that it has
    // nothing. The last argument is 0, so the listener is not told of a replacement on this path.
    if (checkInstance && instance != nullptr && !h->property.keyless &&
        instance->sampleCount == instance->removedSampleCount &&
        !WriterHistoryOdbcPlugin_checkRemoveInstance(instance, instanceRemovedOut, h, 0)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "check instance removal");
        return 0;
    }
    return 1;
}

// Removes a sample that has a row but no cached copy, so there is no loan to respect and no
// removed state to pass through. The entry is optional: without in-memory state callers pass null.
int WriterHistoryOdbcPlugin_deleteDatabaseSample(WriterHistoryOdbcSampleInfo *info,
                                                 WriterHistoryOdbcInstance *instance,
                                                 WriterHistoryOdbcHistory *h, const REDASequenceNumber &sn) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_deleteDatabaseSample";
    if (!WriterHistoryOdbc_deleteRow(h, instance, sn, METHOD_NAME,
                                     "delete oldest keepIfPossible instance sample")) {
        return 0;
    }
    WriterHistoryOdbc_dropStored(h, instance);
    // The entry leaves before firstAvailableSn is advanced, so that the advance finds the
    // following sample at the head of the list.
    if (info != nullptr) {
        WriterHistoryOdbc_moveSampleInfoOut(h, info);
    }
    if (WriterHistoryOdbc_snCompare(sn, h->firstAvailableSn) == 0 &&
        !WriterHistoryOdbc_advanceFirstAvailableSn(h)) {
        return 0;
    }
    return 1;
}

// Takes one sample that readers still lacked out of the count for the history and for its
// instance. It must be called once per such sample, as nothing here detects a repeat.
void WriterHistoryOdbc_forgetNonReclaimable(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance,
                                            const REDASequenceNumber &sn) {
    WriterHistoryOdbc_noteInstance(h, instance);
    --h->nonReclaimableCount;
    if (instance != nullptr) {
        --instance->nonReclaimableCount;
    }
    if (h->inMemoryState) {
        // A bound moves only when it sits exactly on the removed number. If firstNonReclaimableSn
        // is 10, forgetting 10 moves it to 11, while forgetting 12 leaves it at 10, because 10 is
        // still outstanding. The non-elapsed bound follows the same rule independently.
        if (WriterHistoryOdbc_snCompare(h->firstNonReclaimableSn, sn) == 0) {
            h->firstNonReclaimableSn = WriterHistoryOdbc_snNext(sn);
        }
        if (WriterHistoryOdbc_snCompare(h->firstNonElapsedSn, sn) == 0) {
            h->firstNonElapsedSn = WriterHistoryOdbc_snNext(sn);
        }
    }
}

// Removes the instance's oldest sample whether or not readers still need it; a needed one is taken
// out of the non-reclaimable counts instead of being refused. An instance without samples also
// yields 1, so success does not prove that something was removed.
int WriterHistoryOdbcPlugin_removeOldestInstanceSample(WriterHistoryOdbcHistory *h,
                                                       WriterHistoryOdbcInstance *instance) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_removeOldestInstanceSample";
    REDASequenceNumber first;
    if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "get first available sn");
        return 0;
    }
    REDASequenceNumber sn;
    if (h->inMemoryState) {
        // Entries below the first available number are cleared out first, so that the head of the
        // instance's list stands for a sample that still counts as available.
        if (!WriterHistoryOdbc_removeInvalidSampleInfo(h)) {
            WriterHistoryOdbc_logText(METHOD_NAME, "remove invalid sample info");
            return 0;
        }
        if (instance->sampleInfos.first == nullptr) {
            return 1;
        }
        auto *info = static_cast<WriterHistoryOdbcSampleInfo *>(instance->sampleInfos.first->owner);
        // Copied before the entry is moved out, since the entry may go straight back to the pool.
        sn = info->sn;
        WriterHistoryOdbc_moveSampleInfoOut(h, info);
    } else {
        // A keyless history has a single instance, so its oldest sample is simply the oldest row,
        // found by the general query starting from number 0. A keyed history needs the query that
        // also filters by key hash.
        const WriterHistoryOdbcStatementIndex index = h->property.keyless
                                                          ? WriterHistoryOdbc_selectSampleStmt
                                                          : WriterHistoryOdbc_findOldestInstanceSampleStmt;
        h->parameters.sn = {0, 0};
        WriterHistoryOdbc_setKeyHashParameter(h, instance->base.keyHash);
        int found = 0;
        const int ok = WriterHistoryOdbc_execute(h, index, METHOD_NAME, "select oldest instance sample") &&
                       WriterHistoryOdbc_fetch(h, index, &found, METHOD_NAME, "fetch sample");
        // The close comes first in the condition so that the cursor is closed even when the
        // execute or fetch failed; otherwise the statement would stay open for its next use.
        if (!WriterHistoryOdbc_closeCursor(h, index, METHOD_NAME) || !ok) {
            return 0;
        }
        if (!found) {
            return 1;
        }
        WriterHistoryOdbcPlugin_copySampleBigints(h);
        sn = h->odbcSample->base.sn;
    }
    WriterHistoryOdbcSample *cached = WriterHistoryOdbc_cachedSample(h, sn);
    if (cached != nullptr) {
        // This has to be decided before checkRemoveSample, which sets the state to removed and may
        // release the sample. With in-memory state the bounds can also mark a number as needed,
        // but a sample whose own state already says reclaimable or removed must not be subtracted
        // from the counts.
        const int nonReclaimable = WriterHistoryOdbcPlugin_isSampleNonReclaimable(h, cached) ||
                                   (h->inMemoryState && WriterHistoryOdbcPlugin_isSnNonReclaimable(h, sn) &&
                                    cached->sampleState != WriterHistoryOdbc_SAMPLE_STATE_POSSIBLE &&
                                    cached->sampleState != WriterHistoryOdbc_SAMPLE_STATE_REMOVED);
        if (nonReclaimable) {
            WriterHistoryOdbc_forgetNonReclaimable(h, instance, sn);
        }
        int instanceRemoved = 0;
        int sampleRemoved = 0;
        // Both switches are on: firstAvailableSn moves past this number if it was the first, and
        // an instance left without samples is examined for removal.
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(cached, &instanceRemoved, &sampleRemoved, h, 1, 1)) {
            WriterHistoryOdbc_logText(METHOD_NAME, "remove sample");
            return 0;
        }
        return 1;
    }
    // From here on the sample exists only as a row, so the counters are corrected here instead of
    // in checkRemoveSample.
    if (!WriterHistoryOdbc_deleteRow(h, instance, sn, METHOD_NAME, "delete sample")) {
        return 0;
    }
    WriterHistoryOdbc_dropStored(h, instance);
    // When reclaimable samples are not kept, the deleted row is counted as a non-reclaimable one.
    // With in-memory state the bounds give the answer.
    if (!h->keepReclaimableSamples ||
        (h->inMemoryState && WriterHistoryOdbcPlugin_isSnNonReclaimable(h, sn))) {
        WriterHistoryOdbc_forgetNonReclaimable(h, instance, sn);
    } else if (!h->inMemoryState) {
        // Neither the bounds nor a cached state can tell whether the deleted row was still needed,
        // so the count is declared unknown with -1 and then established again.
        h->nonReclaimableCount = -1;
        int32_t count = 0;
        if (WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(h, &count) != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbc_logText(METHOD_NAME, "get non reclaimable sample count");
            return 0;
        }
    }
    if (h->inMemoryState) {
        // The sample's entry was moved out above, so the head of the list is already the next
        // available sample.
        h->firstAvailableSn =
            h->sampleInfos.first != nullptr
                ? static_cast<WriterHistoryOdbcSampleInfo *>(h->sampleInfos.first->owner)->sn
                : h->nextSn;
    } else if (WriterHistoryOdbc_snCompare(sn, h->firstAvailableSn) == 0) {
        // The result needs no test: without in-memory state the advance just marks the number as
        // undetermined and returns 1.
        WriterHistoryOdbc_advanceFirstAvailableSn(h);
    }
    return 1;
}

// ---- room ----

namespace {

// The oldest stored number at or after scanStartSn, whatever gap of numbers without rows lies
// before it: one query. *foundOut 0 when no row lies there.
int WriterHistoryOdbc_nextStoredSn(WriterHistoryOdbcHistory *h, REDASequenceNumber *snOut, int *foundOut,
                                   const char *methodName) {
    // parameters.sn is shared by the statements that select by number, so it is set right before
    // the query. *snOut stays untouched when no row is found, and callers must look at *foundOut
    // first.
    h->parameters.sn = h->scanStartSn;
    const int ok =
        WriterHistoryOdbc_execute(h, WriterHistoryOdbc_selectSampleStmt, methodName, "find oldest sample") &&
        WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_selectSampleStmt, foundOut, methodName,
                                "fetch oldest sample");
    // Closing comes before the test of ok, so a failed fetch does not leave the cursor open.
    if (!WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_selectSampleStmt, methodName) || !ok) {
        return 0;
    }
    if (*foundOut) {
        WriterHistoryOdbcPlugin_copySampleBigints(h);
        *snOut = h->odbcSample->base.sn;
    }
    return 1;
}

// Step 4 of createResources: the oldest stored samples, while they may go and a sample is needed.
// Each is found by one query from scanStartSn, so that numbers without rows cost nothing.
int32_t WriterHistoryOdbc_removeOldestSamples(WriterHistoryOdbcHistory *h, int *sampleRemovedOut) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_createResources";
    // scanStartSn lives in the history, so a later call resumes where this one stopped. Suppose it
    // is 4 and the rows are 7 and 9, with 7 on loan: 7 loses its row but stays cached, the scan
    // moves to 8, finds 9 and removes it. The loop then ends because one sample has really gone.
    while (!*sampleRemovedOut && WriterHistoryOdbc_snCompare(h->scanStartSn, h->nextSn) <= 0) {
        REDASequenceNumber sn;
        int stored = 0;
        if (!WriterHistoryOdbc_nextStoredSn(h, &sn, &stored, METHOD_NAME)) {
            return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
        }
        // Nothing is stored up to nextSn, so the scan start jumps there and the next call need not
        // search the same empty range.
        if (!stored || WriterHistoryOdbc_snCompare(sn, h->nextSn) > 0) {
            h->scanStartSn = h->nextSn;
            break;
        }
        if (WriterHistoryOdbc_snCompare(sn, h->scanStartSn) < 0) {
            return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;  // a driver's answer against its query
        }
        // The start is set to the number found, not past it. If the sample proves to be still
        // needed, the loop ends with the start on it, and the next call examines the same sample
        // again.
        h->scanStartSn = sn;
        // The first query supplied only the position; this one loads the row for exactly that
        // number into the row buffers, from which the state and key hash are read below.
        h->parameters.sn = sn;
        int found = 0;
        const int ok =
            WriterHistoryOdbc_execute(h, WriterHistoryOdbc_findSampleStmt, METHOD_NAME, "find sample") &&
            WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_findSampleStmt, &found, METHOD_NAME,
                                    "fetch find sample");
        if (!WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_findSampleStmt, METHOD_NAME) || !ok) {
            return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
        }
        // A number that the second query does not find is skipped by moving the start past it,
        // which also keeps the loop from asking for it forever.
        if (!found) {
            h->scanStartSn = WriterHistoryOdbc_snNext(sn);
            continue;
        }
        // Without in-memory state a row whose state cannot be read (a NULL where a value must be) is
        // taken as still needed: room is not made from what may be unacknowledged.
        if (!h->inMemoryState && WriterHistoryOdbcPlugin_checkSampleRow(h) != nullptr) {
            break;
        }
        WriterHistoryOdbcPlugin_copySampleBigints(h);
        // With in-memory state the row's state says nothing: a history that never needs room for
        // its own limits stores every row as reclaimable, and acknowledgements move only the bounds.
        const int nonReclaimable = h->inMemoryState
                                       ? WriterHistoryOdbcPlugin_isSnNonReclaimable(h, sn)
                                       : h->odbcSample->sampleState < WriterHistoryOdbc_SAMPLE_STATE_POSSIBLE;
        // Samples are given up strictly from the oldest, so the first one still needed ends the
        // search even if later ones could go. The code is still OK, and createResources sees from
        // sampleRemoved that no room was made.
        if (nonReclaimable) {
            break;
        }
        WriterHistoryOdbcSample *cached = WriterHistoryOdbc_cachedSample(h, sn);
        if (cached != nullptr) {
            int instanceRemoved = 0;
            int sampleRemoved = 0;
            // The instance is taken from the sample beforehand, because the sample may no longer
            // exist once checkRemoveSample returns.
            auto *instance = cached->base.kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET
                                 ? nullptr
                                 : reinterpret_cast<WriterHistoryOdbcInstance *>(cached->base.instance);
            WriterHistoryOdbcSampleInfo *info =
                h->inMemoryState ? WriterHistoryOdbc_findSampleInfo(h, sn) : nullptr;
            // Both switches are off: this function sets firstAvailableSn itself below, and it
            // makes the instance check itself so that the listener is told when the instance goes.
            if (!WriterHistoryOdbcPlugin_checkRemoveSample(cached, &instanceRemoved, &sampleRemoved, h, 0,
                                                           0)) {
                WriterHistoryOdbc_logText(METHOD_NAME, "check sample removal");
                return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
            }
            if (info != nullptr) {
                WriterHistoryOdbc_moveSampleInfoOut(h, info);
            }
            *sampleRemovedOut |= sampleRemoved;
            // A sample kept by a loan still counts towards its instance, so the instance is
            // examined only when the sample really left.
            if (sampleRemoved && instance != nullptr && !h->property.keyless &&
                instance->sampleCount == instance->removedSampleCount) {
                if (!WriterHistoryOdbcPlugin_checkRemoveInstance(instance, &instanceRemoved, h, 1)) {
                    WriterHistoryOdbc_logText(METHOD_NAME, "check sample instance");
                    return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
                }
            }
        } else {
            // A keyless history has the one instance in odbcInstance. Otherwise the cache is asked
            // by the row's key hash first, and instancePresent is the fallback for an instance
            // that is not cached.
            WriterHistoryOdbcInstance *instance =
                h->property.keyless ? h->odbcInstance
                                    : WriterHistoryOdbc_cachedInstance(h, h->odbcSample->base.keyHash);
            if (!h->property.keyless && instance == nullptr) {
                MIGKeyHash keyHash = h->odbcSample->base.keyHash;
                // The length is stored in network byte order. A length of 16 is held as the bytes
                // 00 00 00 10, which a little-endian machine would read as 268435456; ntohl turns
                // it back into 16.
                keyHash.length = ntohl(keyHash.length);
                if (WriterHistoryOdbcPlugin_instancePresent(&instance, h, &keyHash) !=
                    WRITERHISTORY_RETCODE_OK) {
                    return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
                }
            }
            WriterHistoryOdbcSampleInfo *info =
                h->inMemoryState ? WriterHistoryOdbc_findSampleInfo(h, sn) : nullptr;
            if (!WriterHistoryOdbcPlugin_deleteDatabaseSample(info, instance, h, sn)) {
                return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
            }
            *sampleRemovedOut = 1;
            int removed = 0;
            // The deleted row may have been the instance's last. The check itself decides whether
            // the instance can go, and returns at once for a keyless history.
            if (!WriterHistoryOdbcPlugin_checkRemoveInstance(instance, &removed, h, 1)) {
                WriterHistoryOdbc_logText(METHOD_NAME, "check sample instance");
                return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
            }
        }
        // The entry of the handled sample was moved out above, so the head now names the first
        // available sample. Without in-memory state firstAvailableSn was dealt with in
        // deleteDatabaseSample, or is left as it is.
        if (h->inMemoryState) {
            h->firstAvailableSn =
                h->sampleInfos.first != nullptr
                    ? static_cast<WriterHistoryOdbcSampleInfo *>(h->sampleInfos.first->owner)->sn
                    : h->nextSn;
        }
        h->scanStartSn = WriterHistoryOdbc_snNext(sn);
    }
    return WRITERHISTORY_RETCODE_OK;
}

}  // namespace

namespace {

// The instance an in-memory state list offers: its first (oldest) whose samples every reader has.
WriterHistoryOdbcInstance *WriterHistoryOdbc_listCandidate(const WriterHistoryOdbcList *list) {
    // Instances with outstanding samples are passed over and keep their place, so they are offered
    // again, in the same order, once readers have caught up. A null list yields no candidate.
    for (WriterHistoryOdbcListNode *node = list != nullptr ? list->first : nullptr; node != nullptr;
         node = node->next) {
        auto *instance = static_cast<WriterHistoryOdbcInstance *>(node->owner);
        if (instance->nonReclaimableCount == 0) {
            return instance;
        }
    }
    return nullptr;
}

// What one pass over the instances of one state found.
struct WriterHistoryOdbcCandidate {
    int any;    // the state holds an instance
    int found;  // one of them holds no sample a reader still lacks
    MIGKeyHash keyHash;
    QAVClockTime time;  // its alive time (alive and unregistered passes) or dispose time
};

// Without in-memory state: the rows of `index`, oldest first, up to the first whose instance holds
// no non-reclaimable sample in the table. One statement for the state, one count per row passed.
int WriterHistoryOdbc_storedCandidate(WriterHistoryOdbcHistory *h, WriterHistoryOdbcStatementIndex index,
                                      WriterHistoryOdbcCandidate *c, const char *methodName,
                                      const char *text) {
    *c = {};
    if (!WriterHistoryOdbc_execute(h, index, methodName, text)) {
        WriterHistoryOdbc_rollback(h, methodName);
        return 0;
    }
    int ok = 1;
    // The count statement runs inside the loop while the cursor of the outer statement stays open,
    // so each of the two has its own close.
    while (ok && !c->found) {
        int fetched = 0;
        ok = WriterHistoryOdbc_fetch(h, index, &fetched, methodName, text);
        if (!ok || !fetched) {
            break;
        }
        // Set before the row is checked, so a state holding nothing but damaged rows reports any 1
        // and found 0, which callers treat as full and not as empty.
        c->any = 1;
        const char *fault = WriterHistoryOdbcPlugin_checkInstanceRow(h);
        if (fault != nullptr) {
            continue;  // a damaged row is no candidate; reading it back says so where it matters
        }
        WriterHistoryOdbcPlugin_copyInstanceBigints(h);
        const WriterHistoryOdbcInstance *row = h->odbcInstance;
        // Key hash and time are copied out of the shared row buffer now, because the count query
        // below delivers its result into the same odbcInstance.
        MIGKeyHash keyHash = row->base.keyHash;
        keyHash.length = ntohl(keyHash.length);
        const QAVClockTime time = index == WriterHistoryOdbc_findOldestDisposedInstanceStmt ? row->disposeTime
                                                                                            : row->aliveTime;
        WriterHistoryOdbc_setKeyHashParameter(h, keyHash);
        int counted = 0;
        ok = WriterHistoryOdbc_execute(h, WriterHistoryOdbc_countInstanceNonReclaimableSamplesStmt, methodName,
                                       "count instance nonreclaimable samples") &&
             WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_countInstanceNonReclaimableSamplesStmt, &counted,
                                     methodName, "fetch count instance nonreclaimable samples");
        // The close is evaluated first so that it happens in any case. A count query that returns
        // no row is a failure too: without a count the instance cannot be offered.
        ok = WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_countInstanceNonReclaimableSamplesStmt,
                                           methodName) &&
             ok && counted;
        if (ok && h->odbcInstance->nonReclaimableCount == 0) {
            c->found = 1;
            c->keyHash = keyHash;
            c->time = time;
        }
    }
    // Reached after a hit, after the last row and after an error alike, so the outer cursor is
    // closed on each of these ways out.
    return WriterHistoryOdbc_closeCursor(h, index, methodName) && ok;
}

void WriterHistoryOdbc_listCandidateOf(const WriterHistoryOdbcList *list, int useDisposeTime,
                                       WriterHistoryOdbcCandidate *c) {
    *c = {};
    // An occupied list without a candidate leaves any at 1 and found at 0, the difference between
    // instances that must wait for readers and no instances at all.
    c->any = list->count != 0;
    const WriterHistoryOdbcInstance *instance = WriterHistoryOdbc_listCandidate(list);
    if (instance != nullptr) {
        c->found = 1;
        c->keyHash = instance->base.keyHash;
        c->time = useDisposeTime ? instance->disposeTime : instance->aliveTime;
    }
}

// The oldest unregistered instance whose samples every reader has, with its samples, after the
// driver is told: 0 with *removedOut 1; else 5 when no instance is unregistered, 3 when each
// unregistered one holds a sample a reader lacks; 2 on failure.
int32_t WriterHistoryOdbc_dropAcknowledgedUnregisteredInstance(WriterHistoryOdbcHistory *h, int *removedOut) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_createResources";
    *removedOut = 0;
    WriterHistoryOdbcCandidate c;
    if (h->inMemoryState) {
        // The 0 selects the alive time, matching what the stored pass takes for this statement.
        // The time plays no part here, as only one candidate is considered.
        WriterHistoryOdbc_listCandidateOf(&h->unregisteredInstances, 0, &c);
    } else if (!WriterHistoryOdbc_storedCandidate(h, WriterHistoryOdbc_selectUnregisteredInstanceStmt, &c,
                                                  METHOD_NAME, "select unregistered instances")) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (!c.any) {
        return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
    }
    if (!c.found) {
        return WRITERHISTORY_RETCODE_HISTORY_FULL;
    }
    // The listener hears of the replacement before the purge destroys the instance, and its
    // refusal leaves the instance in place. The key hash passed on is a copy in c, so it outlives
    // the instance.
    if (h->listener.onReplaceInstance(&h->listener, &c.keyHash) != WRITERHISTORY_RETCODE_OK ||
        WriterHistoryOdbcPlugin_purgeInstance(nullptr, h, &c.keyHash) != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryOdbc_logText(METHOD_NAME, "drop fully acknowledged unregistered instance");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    *removedOut = 1;
    return WRITERHISTORY_RETCODE_OK;
}

// The instance the replacement kind names goes, with its samples, after the driver is told.
int32_t WriterHistoryOdbc_replaceInstance(WriterHistoryOdbcHistory *h) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_createResources";
    MIGKeyHash keyHash;
    // A plain error is passed up as it is. The two refusals are also logged as warnings: history
    // full when candidates exist but readers lack their samples, out of resources when there is
    // nothing to choose from.
    const int32_t chosen = WriterHistoryOdbcPlugin_getInstanceToReplace(&keyHash, h);
    if (chosen == WRITERHISTORY_RETCODE_OK) {
        if (h->listener.onReplaceInstance(&h->listener, &keyHash) == WRITERHISTORY_RETCODE_OK &&
            WriterHistoryOdbcPlugin_purgeInstance(nullptr, h, &keyHash) == WRITERHISTORY_RETCODE_OK) {
            return WRITERHISTORY_RETCODE_OK;
        }
        WriterHistoryOdbc_logText(METHOD_NAME, "on replace instance");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (chosen == WRITERHISTORY_RETCODE_HISTORY_FULL) {
        WriterHistoryOdbc_warn(METHOD_NAME, WRITERHISTORY_WRITER_HISTORY_FULL);
        return WRITERHISTORY_RETCODE_HISTORY_FULL;
    }
    if (chosen == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
        WriterHistoryOdbc_warn(METHOD_NAME, WRITERHISTORY_OUT_OF_RESOURCES);
    }
    return chosen;
}

// Room for one more instance, as the in-memory history makes it: an empty instance when they may
// be replaced, else an unregistered one whose samples every reader has, else the one the
// replacement kind names. Only the instance that goes loses its samples: the samples of the others
// stay, and a refusal leaves every stored sample where it is.
int32_t WriterHistoryOdbc_makeRoomForInstance(WriterHistoryOdbcHistory *h, int mayReplace, int deleteUnused) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_createResources";
    int removed = 0;
    // The steps go from the least loss to the greatest: an instance without samples first, then
    // one whose samples all readers have, and only then the one chosen by the replacement kind.
    // The first step that frees an instance ends the function.
    if (!WriterHistoryOdbcPlugin_deleteUnusedInstances(&removed, h, deleteUnused)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "delete unused instances");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (removed) {
        return WRITERHISTORY_RETCODE_OK;
    }
    // The code is kept even when it is not an error, because it becomes the final answer if no
    // replacement is allowed: 3 when unregistered instances exist but are still needed, 5 when
    // there are none.
    const int32_t dropped = WriterHistoryOdbc_dropAcknowledgedUnregisteredInstance(h, &removed);
    if (dropped == WRITERHISTORY_RETCODE_ERROR) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (removed) {
        return WRITERHISTORY_RETCODE_OK;
    }
    // When the kind is limited to unregistered instances there is nothing further to try, as the
    // step above has just searched those.
    if (mayReplace && h->property.instanceReplacement != WRITERHISTORY_REPLACE_UNREGISTERED) {
        return WriterHistoryOdbc_replaceInstance(h);
    }
    WriterHistoryOdbc_warn(METHOD_NAME, dropped == WRITERHISTORY_RETCODE_HISTORY_FULL
                                            ? WRITERHISTORY_WRITER_HISTORY_FULL
                                            : WRITERHISTORY_OUT_OF_RESOURCES);
    return dropped;
}

}  // namespace

// Tries the expired samples first, then those past their keep duration, and only then gives up
// live data. When both an instance and a sample are asked for, the instance branch decides the
// result and the search for the oldest sample is not reached.
int32_t WriterHistoryOdbcPlugin_createResources(WriterHistoryOdbcHistory *h, int needInstance, int needSample,
                                                int mayReplace, int deleteUnused) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_createResources";
    int instanceRemoved = 0;
    int sampleRemoved = 0;
    if (!WriterHistoryOdbcPlugin_pruneLifespan(&instanceRemoved, &sampleRemoved, h)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "prune lifespan");
        return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
    }
    // Expiry counts only if it freed the kind that is needed. If an instance is wanted and pruning
    // removed two samples but no instance, the function goes on.
    if ((needInstance && instanceRemoved) || (needSample && sampleRemoved)) {
        return WRITERHISTORY_RETCODE_OK;
    }
    if (h->keepDurationMode) {
        // The current time is read just before pruning, so that keep durations are measured
        // against now and not against an earlier operation.
        h->clock->getTime(h->clock, &h->now);
        if (!WriterHistoryOdbcPlugin_pruneKeepDuration(&sampleRemoved, h)) {
            WriterHistoryOdbc_logText(METHOD_NAME, "prune sample keep duration");
            return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
        }
        if (needSample && sampleRemoved) {
            return WRITERHISTORY_RETCODE_OK;
        }
    }
    if (needInstance) {
        // The single instance of a keyless history is not replaceable, so room for another cannot
        // be made.
        if (h->property.keyless) {
            return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
        }
        return WriterHistoryOdbc_makeRoomForInstance(h, mayReplace, deleteUnused);
    }
    const int32_t code = WriterHistoryOdbc_removeOldestSamples(h, &sampleRemoved);
    if (code != WRITERHISTORY_RETCODE_OK) {
        return code;
    }
    // With needSample 0 the removal above is an attempt without obligation, and finding nothing to
    // remove is still a success.
    return sampleRemoved || !needSample ? WRITERHISTORY_RETCODE_OK : WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
}

// Makes room within one instance's own limit, where createResources serves the limits of the whole
// history. It gives up at most one sample beyond what lifespan pruning takes, and refuses when the
// oldest is still needed.
int WriterHistoryOdbcPlugin_createInstanceResources(WriterHistoryOdbcInstance *instance,
                                                    WriterHistoryOdbcHistory *h) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_createInstanceResources";
    int instanceRemoved = 0;
    int sampleRemoved = 0;
    if (!WriterHistoryOdbcPlugin_pruneLifespan(&instanceRemoved, &sampleRemoved, h)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "prune instance lifespan");
        return 0;
    }
    // Pruning works on the whole history, so a removed sample may have belonged to another
    // instance; this instance's count has to be compared as well. With a limit of 10, a count of
    // 10 passes and 11 does not. A limit of -1 means unlimited.
    const auto roomExists = [&]() {
        return sampleRemoved && (h->property.maxSamplesPerInstance == -1 ||
                                 h->property.maxSamplesPerInstance >= instance->sampleCount);
    };
    if (roomExists()) {
        return 1;
    }
    if (!h->inMemoryState) {
        return 0;  // the walk over the table's rows of one instance needs in-memory state here
    }
    for (WriterHistoryOdbcListNode *node = instance->sampleInfos.first; node != nullptr;) {
        auto *info = static_cast<WriterHistoryOdbcSampleInfo *>(node->owner);
        // The successor is taken before the entry is handled, because removing the entry unlinks
        // it.
        node = node->next;
        // The list runs from the oldest sample on, so meeting one that readers still lack ends the
        // search; later ones are not sacrificed in its place.
        if (WriterHistoryOdbcPlugin_isSnNonReclaimable(h, info->sn)) {
            return 0;
        }
        WriterHistoryOdbcSample *cached = WriterHistoryOdbc_cachedSample(h, info->sn);
        // Without a cached copy no loan can hold the sample back, so one delete settles the matter
        // and its result is the answer.
        if (cached == nullptr) {
            return WriterHistoryOdbcPlugin_deleteDatabaseSample(info, instance, h, info->sn) ? 1 : 0;
        }
        int removed = 0;
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(cached, &instanceRemoved, &removed, h, 0, 0)) {
            WriterHistoryOdbc_logText(METHOD_NAME, "remove sample");
            return 0;
        }
        // A sample on loan has lost its row but still occupies its place in the instance, so the
        // walk goes on to the next oldest until one really leaves.
        if (removed) {
            // The number is copied before its entry may return to the pool, as the comparison with
            // firstAvailableSn still needs it.
            const REDASequenceNumber sn = info->sn;
            WriterHistoryOdbc_moveSampleInfoOut(h, info);
            if (WriterHistoryOdbc_snCompare(h->firstAvailableSn, sn) == 0 &&
                !WriterHistoryOdbc_advanceFirstAvailableSn(h)) {
                return 0;
            }
            return 1;
        }
    }
    return 1;
}

// Kinds 2 and 4 look at disposed instances first, the others at alive ones. Kinds 3 to 5 may look
// at both states; the remaining kinds make do with one pass and never fall back to the other
// state.
int32_t WriterHistoryOdbcPlugin_getInstanceToReplace(MIGKeyHash *keyHashOut, WriterHistoryOdbcHistory *h) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_getInstanceToReplace";
    const int32_t kind = h->property.instanceReplacement;
    const int disposedFirst = kind == 2 || kind == 4;
    const int twoPasses = kind >= 3 && kind <= 5;
    // A pass over the alive or the disposed instances: the in-memory lists, or the table.
    const auto pass = [&](int disposed, WriterHistoryOdbcCandidate *c) {
        if (h->inMemoryState) {
            WriterHistoryOdbc_listCandidateOf(disposed ? &h->disposedInstances : &h->aliveInstances, disposed,
                                              c);
            return 1;
        }
        return WriterHistoryOdbc_storedCandidate(
            h, disposed ? WriterHistoryOdbc_findOldestDisposedInstanceStmt
                        : WriterHistoryOdbc_findOldestAliveInstanceStmt,
            c, METHOD_NAME, disposed ? "find oldest disposed instance" : "find oldest alive instance");
    };
    WriterHistoryOdbcCandidate first;
    WriterHistoryOdbcCandidate second = {};
    // The second pass runs for kinds 3 and 4 only if the first found no candidate, and for kind 5
    // regardless, since that kind has to compare the two. The short circuit also saves the table
    // query where it is not needed.
    if (!pass(disposedFirst, &first) ||
        (twoPasses && (!first.found || kind == 5) && !pass(!disposedFirst, &second))) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // No instance in the states examined gives out of resources. Instances that exist but all hold
    // outstanding samples give history full further down, which can change as readers acknowledge.
    if (!first.any && !second.any) {
        return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;  // nothing to choose from
    }
    const WriterHistoryOdbcCandidate *chosen = first.found ? &first : nullptr;
    if (second.found) {
        // 3 and 5 compare an alive candidate's alive time with a disposed one's dispose time;
        // 4 the other way round. The second wins ties.
        if (chosen == nullptr || !WriterHistoryOdbc_timeBefore(first.time, second.time)) {
            chosen = &second;
        }
    }
    if (chosen == nullptr) {
        return WRITERHISTORY_RETCODE_HISTORY_FULL;
    }
    *keyHashOut = chosen->keyHash;
    return WRITERHISTORY_RETCODE_OK;
}

// Removes an instance in two stages like a sample: the row goes once the instance is unregistered
// and has no samples beyond those held by loans, the cache entry once the loans are returned too.
// Keeping the instance is not a failure, so only *removedOut shows whether it went.
int WriterHistoryOdbcPlugin_checkRemoveInstance(WriterHistoryOdbcInstance *instance, int *removedOut,
                                                WriterHistoryOdbcHistory *h, int notifyReplace) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_checkRemoveInstance";
    *removedOut = 0;
    if (h->property.keyless || instance->leaving) {
        return 1;  // the single instance stays for the history's life; a leaving one is gone
    }
    WriterHistoryOdbc_noteInstance(h, instance);
    if (instance->inDatabase) {
        // sampleCount still includes removed samples that are on loan. With 2 counted and 2
        // removed no stored sample refers to the row any more, and it can be deleted; with 2 and 1
        // it must stay.
        if (instance->base.registered || instance->sampleCount != instance->removedSampleCount) {
            return 1;
        }
        WriterHistoryOdbc_setKeyHashParameter(h, instance->base.keyHash);
        if (!WriterHistoryOdbc_executeWrite(h, WriterHistoryOdbc_deleteInstanceStmt, METHOD_NAME,
                                            "delete instance")) {
            return 0;
        }
        // Cleared so that a later call, made when the last loan is back, skips the delete and goes
        // straight to the cache entry.
        instance->inDatabase = 0;
    }
    // Someone may still hold a pointer to the instance or to one of its samples, so the object
    // stays cached although its row is gone.
    if (instance->loanCount != 0 || instance->sampleLoanCount != 0 || instance->sampleCount != 0) {
        return 1;
    }
    // Callers that remove instances to make room pass 1 here; a refusal by the listener keeps the
    // instance in the cache.
    if (notifyReplace && h->listener.onReplaceInstance(&h->listener, &instance->base.keyHash) != 0) {
        WriterHistoryOdbc_logText(METHOD_NAME, "on replace instance");
        return 0;
    }
    // The instance is taken off its state list and its empty list before it leaves the cache, as
    // those lists would otherwise lead to an object that is no longer there.
    WriterHistoryOdbcList_remove(&instance->stateNode);
    WriterHistoryOdbcList_remove(&instance->emptyNode);
    if (!WriterHistoryOdbc_instanceLeavesCache(h, instance)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "remove instance from cache");
        return 1;
    }
    *removedOut = 1;
    // The history's count covers cached instances, so it falls here and not when the row was
    // deleted: an instance waiting for its loans still takes up a place.
    --h->instanceCount;
    return 1;
}
