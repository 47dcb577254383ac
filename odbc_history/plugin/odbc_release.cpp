// What a history gives back: a cached instance or sample leaving its cache, a sample's loan, an
// instance purged or replaced, acknowledged samples, and the whole history at its end.

#include <cstdio>
#include <cstring>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/plugin/odbc_log.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/fast_buffer_pool.h"

namespace {

// The downcast has no run-time check: a history that this plugin did not make would be read as the
// wrong type. The caller must pass one of its own.
WriterHistoryOdbcHistory *WriterHistoryOdbcHistory_of(WriterHistoryPluginHistory *history) {
    return static_cast<WriterHistoryOdbcHistory *>(history);
}

// The generic sample is the `base` member of the ODBC sample, and this cast gets from the member
// to the whole. It holds while `base` stays at the very start of the record; a member put before
// it would shift every field read through the result.
WriterHistoryOdbcSample *WriterHistoryOdbc_sampleOf(WriterHistorySample *sample) {
    return reinterpret_cast<WriterHistoryOdbcSample *>(sample);
}

}  // namespace

// ---- leaving the caches ----

int WriterHistoryOdbcPlugin_instanceCacheOnRemove(void *entry, void *history) {
    // The instance is taken apart in order of dependence: first the cached samples that point at
    // it, then its stored row, its entries and list links, and last the listener's hook and the
    // memory. A return of 0 means that a step failed; the steps before it stay done and the
    // instance is not freed by the ones after.
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_instanceCacheOnRemove";
    auto *instance = static_cast<WriterHistoryOdbcInstance *>(entry);
    auto *h = static_cast<WriterHistoryOdbcHistory *>(history);
    if (instance->cachedSampleCount != 0) {
        // This walk relies on sampleCacheOnRemove to lower cachedSampleCount as a sample leaves,
        // so it can stop early. With two samples of this instance at positions 3 and 5 of a cache
        // of 100, the count reaches 0 at position 5 and the other 95 are not looked at.
        WriterHistoryOdbcCache_beginIteration(&h->sampleCache);
        void *current = nullptr;
        WriterHistoryOdbcCache_next(&current, &h->sampleCache);
        while (current != nullptr && instance->cachedSampleCount != 0) {
            // The following sample is fetched before the current one is removed, because removal
            // frees the record the walk stands on. Starting from null makes the loop end once the
            // cache has nothing more to hand out.
            void *next = nullptr;
            WriterHistoryOdbcCache_next(&next, &h->sampleCache);
            auto *sample = static_cast<WriterHistoryOdbcSample *>(current);
            if (sample->base.instance == &instance->base &&
                !WriterHistoryOdbcCache_removeNode(&h->sampleCache, sample)) {
                WriterHistoryOdbc_logText(METHOD_NAME, "remove instance from cache");
                return 0;
            }
            current = next;
        }
        // A count still above zero after the full walk means that the cache and the instance
        // disagree. Going on would free an instance that a cached sample may still point at, so
        // the removal is refused.
        if (instance->cachedSampleCount != 0) {
            WriterHistoryOdbc_logText(METHOD_NAME, "remove samples from cache");
            return 0;
        }
    }
    // The row is rewritten for an instance that leaves memory while samples of it stay stored, so
    // that what memory knew about it is not lost. An instance without a row is skipped, as there
    // is nothing to update; purgeInstance uses this by clearing inDatabase and sampleCount before
    // the instance leaves.
    if (WriterHistoryOdbc_timeIsInfinite(h->property.deadlinePeriod) && h->keepReclaimableSamples &&
        instance->sampleCount != 0 && instance->inDatabase) {
        // The update statement takes its values from the row buffer, so the instance has to be
        // copied there before either form of the statement runs.
        WriterHistoryOdbcPlugin_copyInstanceToRowForUpdate(h, instance);
        // Inside a write's held transaction another connection would wait for its locks (SQLite
        // locks the whole file): the row goes in that transaction.
        if (!WriterHistoryOdbc_execute(h,
                                       h->transactionHeld ? WriterHistoryOdbc_updateInstanceManualStmt
                                                          : WriterHistoryOdbc_updateInstanceAutoStmt,
                                       METHOD_NAME, "update instance")) {
            return 0;
        }
    }
    // The entries outlive the instance: they stay on the history's own list and lose just the link
    // and the pointer to it. Code that walks that list has to test info->instance for null, as
    // changeFirstNonReclaimableSn does.
    while (instance->sampleInfos.first != nullptr) {
        auto *info = static_cast<WriterHistoryOdbcSampleInfo *>(instance->sampleInfos.first->owner);
        WriterHistoryOdbcList_remove(&info->instanceNode);
        info->instance = nullptr;
    }
    // The instance can be linked in a state list and, once it has run out of samples, in an
    // empty-instance list. Both links go before the memory does, or the neighbours in those lists
    // would point at a freed record.
    WriterHistoryOdbcList_remove(&instance->stateNode);
    WriterHistoryOdbcList_remove(&instance->emptyNode);
    // The hook is optional and runs while the instance is still whole, since it is handed the
    // record itself. A nonzero answer counts as a failure, and the instance is then not freed.
    if (h->listener.finalizeInstance != nullptr &&
        h->listener.finalizeInstance(&h->listener, &instance->base) != 0) {
        WriterHistoryOdbc_logText(METHOD_NAME, "finalize instance");
        return 0;
    }
    return WriterHistoryOdbcPlugin_freeInstance(h, instance);
}

// The order matters here: the history's notes drop the sample first, so that none refers to a
// freed record, the listener then sees it intact, and its memory goes last. If the listener fails,
// the sample keeps its memory and the instance's count is not lowered.
int WriterHistoryOdbcPlugin_sampleCacheOnRemove(void *entry, void *history) {
    auto *sample = static_cast<WriterHistoryOdbcSample *>(entry);
    auto *h = static_cast<WriterHistoryOdbcHistory *>(history);
    WriterHistoryOdbc_forgetNotedSample(h, sample);
    if (h->listener.finalizeSample != nullptr &&
        h->listener.finalizeSample(&h->listener, &sample->base) != 0) {
        WriterHistoryOdbc_logText("WriterHistoryOdbcPlugin_sampleCacheOnRemove", "finalize sample");
        return 0;
    }
    // An end-of-coherent-set sample belongs to no instance, so its instance pointer is not
    // followed. The test for a positive count keeps the number from dropping below zero, which
    // instanceCacheOnRemove would take for samples still cached.
    auto *instance = reinterpret_cast<WriterHistoryOdbcInstance *>(sample->base.instance);
    if (sample->base.kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET && instance != nullptr &&
        instance->cachedSampleCount > 0) {
        --instance->cachedSampleCount;
    }
    return WriterHistoryOdbcPlugin_freeSample(h, sample);
}

// ---- loans, acknowledgements, first available ----

int32_t WriterHistoryOdbcPlugin_returnSampleLoan(WriterHistoryPlugin *, int32_t *reclaimedOut,
                                                 WriterHistoryPluginHistory *history,
                                                 WriterHistorySample *base, const QAVClockTime *now) {
    // A returned loan ends in one of three ways: the sample has expired and is pruned, it was
    // already marked as removed and goes with its last loan, or it stays and its row is brought up
    // to date if it changed. *reclaimedOut, when asked for, is 1 if room was made and 0 otherwise.
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_returnSampleLoan";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    WriterHistoryOdbcSample *sample = WriterHistoryOdbc_sampleOf(base);
    if (reclaimedOut != nullptr) {
        *reclaimedOut = 0;
    }
    // This comes before the loan counts are touched. If the operation cannot begin, the caller
    // gets the error with the sample still counted as on loan, and may return it again.
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, now, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    // For an end-of-coherent-set sample the instance stays null, and the counting below is skipped
    // for it.
    auto *instance = sample->base.kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET
                         ? nullptr
                         : reinterpret_cast<WriterHistoryOdbcInstance *>(sample->base.instance);
    --sample->loanCount;
    // The instance counts samples on loan, not loans. For a sample lent twice, the first return
    // takes loanCount from 2 to 1 and leaves the instance alone; the second takes it to 0 and
    // lowers the instance's count by one.
    if (sample->loanCount == 0 && instance != nullptr) {
        --instance->sampleLoanCount;
    }
    // An expired write goes now, or with its last loan. One already removed only waits for that.
    if (sample->sampleState != WriterHistoryOdbc_SAMPLE_STATE_REMOVED &&
        WriterHistoryOdbc_lifespanExpired(h, sample)) {
        // With in-memory state the pruning walks the entry list from the oldest, so it may remove
        // other expired samples besides this one, and *reclaimedOut tells whether something went.
        // The sample may be freed by then, which is why this branch returns without looking at it
        // again.
        if (h->inMemoryState) {
            int instanceRemoved = 0;
            int sampleRemoved = 0;
            if (!WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState(&instanceRemoved, &sampleRemoved,
                                                                        h)) {
                WriterHistoryOdbc_logText(METHOD_NAME, "prune instance lifespan");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            if (reclaimedOut != nullptr) {
                *reclaimedOut = sampleRemoved;
            }
            return WRITERHISTORY_RETCODE_OK;
        }
        // The question has to be asked before the state becomes REMOVED, while the sample still
        // shows what it was. A sample already in that state does not enter this block, so the two
        // counts are not lowered twice for it.
        if (WriterHistoryOdbcPlugin_isSampleNonReclaimable(h, sample)) {
            --h->nonReclaimableCount;
            if (instance != nullptr) {
                --instance->nonReclaimableCount;
            }
        }
        sample->sampleState = WriterHistoryOdbc_SAMPLE_STATE_REMOVED;
    }
    // This covers both a sample marked just above and one marked earlier while it was lent. If
    // other loans remain, the removal waits for the last of them and the code goes on to the row
    // update.
    if (sample->loanCount == 0 && sample->sampleState == WriterHistoryOdbc_SAMPLE_STATE_REMOVED) {
        int instanceRemoved = 0;
        int sampleRemoved = 0;
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(sample, &instanceRemoved, &sampleRemoved, h, 1, 1)) {
            WriterHistoryOdbc_logText(METHOD_NAME, "check sample removal");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // The check can succeed without removing the sample. Once it is removed the record must
        // not be used again, hence the return; otherwise it is still valid and its row may need
        // the update below.
        if (sampleRemoved) {
            if (reclaimedOut != nullptr) {
                *reclaimedOut = 1;
            }
            return WRITERHISTORY_RETCODE_OK;
        }
    }
    // The row is written only if the sample differs from its last snapshot, which spares a
    // transaction on a plain return. The new snapshot is taken after the write has succeeded, so a
    // failed write leaves the sample looking changed and a later return tries again.
    if (sample->inDatabase && WriterHistoryOdbcPlugin_sampleChanged(sample)) {
        WriterHistoryOdbcPlugin_copySampleToRowForUpdate(h, sample);
        if (!WriterHistoryOdbc_executeWrite(h, WriterHistoryOdbc_updateSampleStmt, METHOD_NAME,
                                            "update sample")) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        WriterHistoryOdbcPlugin_snapshotSample(sample);
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryOdbcPlugin_getFirstAvailableSn(WriterHistoryPlugin *, REDASequenceNumber *snsOut,
                                                    REDASequenceNumber *virtualSnsOut,
                                                    WriterHistoryPluginHistory *history, int32_t sessionCount,
                                                    const int32_t *) {
    // A known number is answered without needing the database. If it is undetermined, as after a
    // bulk deletion, a connection is required first, and the caller gets UNAVAILABLE when there is
    // none.
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    // Undetermined, the number is read from the table.
    if (WriterHistoryOdbc_snIsUndetermined(h->firstAvailableSn) &&
        !WriterHistoryOdbc_ensureConnected(h, "WriterHistoryOdbcPlugin_getFirstAvailableSn")) {
        return WRITERHISTORY_RETCODE_UNAVAILABLE;
    }
    REDASequenceNumber first;
    if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h)) {
        WriterHistoryOdbc_logText("WriterHistoryOdbcPlugin_getFirstAvailableSn",
                                  "compute first available sn");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // At least one element is filled, even for a session count of 0 or less; a count of 3 fills
    // elements 0 to 2 with the same number. The arrays must therefore have room for the larger of
    // 1 and sessionCount. Virtual and real numbers are the same here.
    for (int32_t i = 0; i < (sessionCount < 1 ? 1 : sessionCount); ++i) {
        if (snsOut != nullptr) {
            snsOut[i] = first;
        }
        if (virtualSnsOut != nullptr) {
            virtualSnsOut[i] = first;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Every sample below sn is acknowledged. With in-memory state the bound moves and every entry it
// passes stops counting as non-reclaimable; a volatile history then lets those samples go.
int32_t WriterHistoryOdbcPlugin_changeFirstNonReclaimableSn(WriterHistoryPlugin *, int32_t *reclaimedOut,
                                                            REDASequenceNumber *firstVirtualSnOut,
                                                            WriterHistoryPluginHistory *history, int32_t,
                                                            const REDASequenceNumber *sn,
                                                            const QAVClockTime *now) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_changeFirstNonReclaimableSn";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    if (reclaimedOut != nullptr) {
        *reclaimedOut = 0;
    }
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, now, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    // Without in-memory state the samples' states live in the cache and the table, and the helper
    // changes them there. The virtual number reported back is then the caller's own, whereas the
    // in-memory path below reports the bound after it has been limited to nextSn.
    if (!h->inMemoryState) {
        if (!WriterHistoryOdbcPlugin_changeFirstNonReclaimableSnI(h, reclaimedOut, *sn)) {
            WriterHistoryOdbc_logText(METHOD_NAME, "adjust first non reclaimable sn");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (firstVirtualSnOut != nullptr) {
            *firstVirtualSnOut = *sn;
        }
        return WRITERHISTORY_RETCODE_OK;
    }
    // The bound moves forward only. An acknowledgement that repeats the current number or comes
    // late with a lower one changes neither the bound nor the counts.
    if (WriterHistoryOdbc_snCompare(*sn, h->firstNonReclaimableSn) > 0) {
        // The list is in sequence-number order, so the walk can stop at the first entry at or
        // above the new bound. With entries 5, 6, 7 and 9 and sn 8, it looks at 5, 6 and 7 and
        // stops at 9.
        for (WriterHistoryOdbcListNode *node = h->sampleInfos.first; node != nullptr; node = node->next) {
            auto *info = static_cast<WriterHistoryOdbcSampleInfo *>(node->owner);
            if (WriterHistoryOdbc_snCompare(info->sn, *sn) >= 0) {
                break;
            }
            // Entries are judged against the old bound, which moves after the loop. Moving it
            // first would make the passed entries look reclaimable already, and the counts would
            // stay too high.
            if (WriterHistoryOdbcPlugin_isSnNonReclaimable(h, info->sn)) {
                --h->nonReclaimableCount;
                if (info->instance != nullptr) {
                    --info->instance->nonReclaimableCount;
                }
            }
        }
        h->firstNonReclaimableSn = *sn;
        // An acknowledgement past the next number to be given out is cut back to it: with nextSn
        // 10 and sn 15 the bound becomes 10. Otherwise samples not yet written would count as
        // acknowledged.
        if (WriterHistoryOdbc_snCompare(h->firstNonReclaimableSn, h->nextSn) > 0) {
            h->firstNonReclaimableSn = h->nextSn;
        }
    }
    if (firstVirtualSnOut != nullptr) {
        *firstVirtualSnOut = h->firstNonReclaimableSn;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// ---- instances that go ----

namespace {

// The purge up to its commit and the instance's leaving; *committedOut once the commit is made.
int32_t WriterHistoryOdbc_purgeInstanceSteps(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance,
                                             int *committedOut) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_purgeInstance";
    // The instance is noted while its counts are still untouched, so that the undo opened by
    // purgeInstance has its former state to put back if the commit is not reached.
    WriterHistoryOdbc_noteInstance(h, instance);
    if (!h->inMemoryState) {
        const int32_t code = WriterHistoryOdbc_purgeCachedSamples(h, instance);
        if (code != WRITERHISTORY_RETCODE_OK) {
            return code;
        }
    }
    // RESOURCE_CONTENTION comes back from here when a sample is on loan. Entries before it have
    // already been taken out, and it is the caller's undo that returns them.
    const int32_t purged = WriterHistoryOdbc_purgeSampleInfos(h, instance);
    if (purged != WRITERHISTORY_RETCODE_OK) {
        return purged;
    }
    // The purged samples may be the newest the writer gave out, and a restart numbers on from the
    // larger of the WH row and the newest row left: the WH row keeps their numbers, in the
    // transaction that deletes them.
    if (instance->sampleCount != 0 && !WriterHistoryOdbc_keepNumbering(h, METHOD_NAME)) {
        WriterHistoryOdbc_rollback(h, METHOD_NAME);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The key hash is bound after the steps above, whose own statements may have used the
    // parameter, and it serves both deletions below.
    WriterHistoryOdbc_setKeyHashParameter(h, instance->base.keyHash);
    int ok = 1;
    if (instance->sampleCount != 0) {
        ok = WriterHistoryOdbc_execute(h, WriterHistoryOdbc_deleteInstanceSamplesStmt, METHOD_NAME,
                                       "delete instance samples");
        // A failed execution gives -1 without asking the driver, and a negative count from the
        // driver is treated the same way. Zero rows are accepted.
        const SQLLEN rows =
            ok ? WriterHistoryOdbc_rowCount(h, WriterHistoryOdbc_deleteInstanceSamplesStmt, METHOD_NAME) : -1;
        ok = ok && rows >= 0;
        if (ok) {
            // These counts change before the commit, so they hold just if it succeeds; otherwise
            // the caller's undo restores them. The first available number becomes undetermined
            // because the oldest row of the history may have been among those deleted.
            h->sampleCount -= static_cast<uint32_t>(instance->sampleCount);
            instance->sampleCount = 0;
            h->firstAvailableSn = WriterHistoryOdbc_SN_UNDETERMINED;
        }
    }
    if (ok && !h->property.keyless && instance->inDatabase) {
        ok = WriterHistoryOdbc_execute(h, WriterHistoryOdbc_deleteInstanceStmt, METHOD_NAME,
                                       "delete instance");
        // With the flag cleared, instanceCacheOnRemove does not try to update a row that no longer
        // exists when the instance leaves the cache below.
        instance->inDatabase = ok ? 0 : instance->inDatabase;
    }
    if (!ok) {
        WriterHistoryOdbc_rollback(h, METHOD_NAME);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (!WriterHistoryOdbc_commit(h, METHOD_NAME)) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    *committedOut = 1;
    // A keyless history keeps its one instance record for later samples, so its counts are zeroed
    // but the record stays. With keys the instance itself leaves memory.
    if (!h->property.keyless) {
        // This is read ahead of the cache removal, which may free the instance, because the
        // registered count further down still needs it.
        const int registered = instance->base.registered;
        instance->loanCount = instance->sampleLoanCount = 0;
        // A failure is logged and not returned: the rows are already committed away, so the purge
        // has taken place and the instance counts have to follow it.
        if (!WriterHistoryOdbc_instanceLeavesCache(h, instance)) {
            WriterHistoryOdbc_logText(METHOD_NAME, "remove instance from cache");
        }
        --h->instanceCount;
        if (registered) {
            --h->registeredInstanceCount;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

}  // namespace

int32_t WriterHistoryOdbcPlugin_purgeInstance(WriterHistoryPlugin *, WriterHistoryPluginHistory *history,
                                              const MIGKeyHash *keyHash) {
    // The purge runs in three stages: find the instance, take it from memory and table under an
    // undo, then settle the numbers that depended on its rows. A failure in the last stage is
    // reported although the deletion is already committed.
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_purgeInstance";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    // A purge during an open iteration could take away the very sample or instance the iteration
    // stands on, so it is refused before anything changes.
    if (h->sampleIterationOpen || h->instanceIterationOpen) {
        return WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
    }
    if (!WriterHistoryOdbc_ensureConnected(h, METHOD_NAME)) {
        return WRITERHISTORY_RETCODE_UNAVAILABLE;
    }
    WriterHistoryOdbcInstance *instance = nullptr;
    // Without keys the hash passed in is not looked at. The single record exists even when no
    // instance has been registered, so instanceCount decides whether there is one to purge.
    if (h->property.keyless) {
        instance = h->instanceCount != 0 ? h->odbcInstance : nullptr;
    } else {
        const int32_t code = WriterHistoryOdbcPlugin_instancePresent(&instance, h, keyHash);
        if (code != WRITERHISTORY_RETCODE_OK) {
            return code;
        }
    }
    if (instance == nullptr) {
        return WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND;
    }
    // Memory goes before the rows do: a purge that fails before its commit, or that finds a sample
    // on loan, puts it back (inside a write the write's own undo does).
    const int ownUndo = !h->roomUndo.active;
    if (ownUndo) {
        WriterHistoryOdbc_beginRoomUndo(h);
    }
    int committed = 0;
    const int32_t code = WriterHistoryOdbc_purgeInstanceSteps(h, instance, &committed);
    // The undo is closed by the call that opened it. It restores memory when no commit was made;
    // after a commit the rows are gone, and putting their samples back would leave memory
    // describing data that the table no longer has.
    if (ownUndo) {
        WriterHistoryOdbc_endRoomUndo(h, !committed, WriterHistoryOdbc_SN_UNDETERMINED);
    }
    if (code != WRITERHISTORY_RETCODE_OK) {
        return code;
    }
    // Entries 4 and 9 remaining give 4 as the first available number. With no entry left it is
    // nextSn, since the next sample written will be the oldest.
    if (h->inMemoryState) {
        // The entries say what is left; the table read on the other connection would not yet,
        // while a write's transaction holds the deletion (an instance replaced for its sample).
        h->firstAvailableSn =
            h->sampleInfos.first != nullptr
                ? static_cast<WriterHistoryOdbcSampleInfo *>(h->sampleInfos.first->owner)->sn
                : h->nextSn;
    }
    if (h->transactionHeld) {
        // Asked of the table once the transaction is committed; the scan for room starts at the
        // oldest row, which its one query finds.
        if (!h->inMemoryState) {
            h->firstAvailableSn = WriterHistoryOdbc_SN_UNDETERMINED;
        }
        h->scanStartSn = WriterHistoryOdbc_SN_UNDETERMINED;
    } else if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&h->scanStartSn, h)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "compute first available sn");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    int32_t nonReclaimable = 0;
    if (!h->inMemoryState) {
        h->nonReclaimableCount = -1;  // undetermined: the count is read from the table
    }
    if (!h->inMemoryState && WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(h, &nonReclaimable) !=
                                 WRITERHISTORY_RETCODE_OK) {
        WriterHistoryOdbc_logText(METHOD_NAME, "get non reclaimable sample count");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_deleteUnusedInstances(int *removedOut, WriterHistoryOdbcHistory *h, int replace) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_deleteUnusedInstances";
    *removedOut = 0;
    // The two modes search differently: with in-memory state the empty instances are already on
    // lists, and without it they have to be looked up in the instance table.
    if (!h->inMemoryState) {
        return WriterHistoryOdbc_deleteUnusedStoredInstances(removedOut, h, replace);
    }
    // With in-memory state this function does nothing unless the caller asks for a replacement and
    // the history permits it. It still returns 1, since finding nothing to remove is not an error;
    // *removedOut carries the outcome.
    if (!replace || !h->property.replaceEmptyInstances) {
        return 1;
    }
    // The order of the lists is the order of preference: an unregistered instance goes before a
    // disposed one, and a live one is given up last. At most one instance is removed in a call.
    WriterHistoryOdbcList *lists[] = {&h->emptyUnregisteredInstances, &h->emptyDisposedInstances,
                                      &h->emptyAliveInstances};
    for (WriterHistoryOdbcList *list : lists) {
        if (list->first == nullptr) {
            continue;
        }
        // The hash is copied by value because the purge frees the instance it comes from, while
        // the hash is still passed by address to the listener and to the purge.
        const MIGKeyHash keyHash = static_cast<WriterHistoryOdbcInstance *>(list->first->owner)->base.keyHash;
        if (h->listener.onReplaceInstance(&h->listener, &keyHash) != 0) {
            WriterHistoryOdbc_logText(METHOD_NAME, "on replace instance");
            return 0;
        }
        // The plugin argument can be null because purgeInstance leaves that parameter unnamed and
        // does not use it.
        if (WriterHistoryOdbcPlugin_purgeInstance(nullptr, h, &keyHash) != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbc_logText(METHOD_NAME, "purge instance");
            return 0;
        }
        *removedOut = 1;
        return 1;
    }
    return 1;
}

// Reports a removal only when samples left the history: samples merely made reclaimable make no
// room by themselves.
int WriterHistoryOdbcPlugin_pruneKeepDuration(int *sampleRemovedOut, WriterHistoryOdbcHistory *h) {
    *sampleRemovedOut = 0;
    if (h->inMemoryState) {
        WriterHistoryOdbcPlugin_updateSampleKeepDurationWithInMemoryState(nullptr, nullptr, nullptr, h,
                                                                          h->now);
    } else {
        // The `reclaimed` flag is also set for samples that merely became reclaimable, so the
        // count decides. If 3 of 10 samples age, a history that keeps them still has 10 and
        // reports 0, while a volatile one is down to 7 and reports 1.
        const uint32_t before = h->sampleCount;
        int reclaimed = 0;
        if (WriterHistoryOdbcPlugin_updateSampleKeepDuration(nullptr, &h->now, h, &reclaimed, nullptr) !=
            WRITERHISTORY_RETCODE_OK) {
            return 0;
        }
        *sampleRemovedOut = h->sampleCount < before;
    }
    return 1;
}

// ---- the whole history ----

namespace {

// The names are looked up by statement index when a handle is dropped, so their order must match
// WriterHistoryOdbcStatementIndex. A statement added to the enumeration needs its name at the same
// position here; a missing one would shift the names after it and leave a null pointer at the end.
constexpr const char *WriterHistoryOdbc_STATEMENT_NAMES[WriterHistoryOdbc_STATEMENT_COUNT] = {
    "selectInstanceStmt",
    "selectInstanceIterationStmt",
    "selectUnregisteredInstanceStmt",
    "selectAliveOrDisposedInstanceStmt",
    "findInstanceStmt",
    "getInstancesStmt",
    "insertInstanceStmt",
    "updateInstanceAutoStmt",
    "updateInstanceManualStmt",
    "deleteInstanceStmt",
    "deleteInstanceSamplesStmt",
    "selectSampleStmt",
    "selectSamplePerInstanceStmt",
    "selectSampleIterationStmt",
    "insertSampleStmt",
    "findSampleStmt",
    "updateSampleStmt",
    "deleteSampleStmt",
    "countInstanceSamplesStmt",
    "findOldestInstanceSampleStmt",
    "findOldestKeepIfPossibleSampleStmt",
    "findOldestKeepIfPossibleInstanceSampleStmt",
    "pruneLifespanExpiredPerInstanceStmt",
    "pruneLifespanExpiredStmt",
    "countNonReclaimableSamplesStmt",
    "setReclaimableStmt",
    "updateNextDeadlineStmt",
    "earliestDeadlineStmt",
    "lastInstanceDeadlineExpiredStmt",
    "findOldestNonReclaimableSampleStmt",
    "findOldestNonExpiredSampleStmt",
    "updateWriterHistoryRowStmt",
    "changeNotElapsedToPossibleForKeepDurationStmt",
    "changeKeepToPossibleForKeepDurationStmt",
    "changeKeepToElapsedForKeepDurationStmt",
    "changeElapsedToPossibleForReclaimSnStmt",
    "changeKeepToPossibleForReclaimSnStmt",
    "changeKeepToNotElapsedForReclaimSnStmt",
    "countInstanceNonReclaimableSamplesStmt",
    "findOldestDisposedInstanceStmt",
    "findOldestAliveInstanceStmt",
    "getSampleInstanceStmt"};

constexpr const char *WriterHistoryOdbc_CLEANUP_NAME = "WriterHistoryOdbcPlugin_handleCleanup";

// Clean-up goes on after a failed step, and this is how the failure is remembered: *result drops
// to 0 and nothing sets it back. A forced clean-up neither logs nor records failures that are
// passed with its `force` value.
void WriterHistoryOdbc_check(int ok, int force, int *result, const char *text) {
    if (!ok && !force) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CLEANUP_NAME, text);
        *result = 0;
    }
}

void WriterHistoryOdbc_dropTablesAndStatements(WriterHistoryOdbcHistory *h, int force, int *result) {
    // A history that has no connection has neither statements nor tables to release.
    if (h->connection == nullptr) {
        return;
    }
    // Tables dropped on destruction need a connection, and so does the row of a write of unknown
    // outcome in tables kept for a restart: one that went away is tried again (unless a try failed
    // within the last second).
    if (!force &&
        ((h->cleanupOnDestroy && !WriterHistoryOdbc_statementsCurrent(h)) || h->unknownOutcomeRowPending)) {
        // The result is not needed, as the tests below look at the state that the attempt leaves
        // behind: whether the row is still pending and whether the statements are current.
        WriterHistoryOdbc_ensureConnected(h, WriterHistoryOdbc_CLEANUP_NAME);
    }
    // The row matters just for tables that are kept, since dropping them takes it along. It is
    // named by both halves of its sequence number, so number 42 appears as (0,42).
    if (!force && h->unknownOutcomeRowPending && !h->cleanupOnDestroy) {
        char text[256];
        snprintf(text, sizeof(text),
                 "the row sample (%d,%u) may have stored (its commit was cut off) could not be deleted: "
                 "a history restored from these tables takes it as written",
                 static_cast<int>(h->unknownOutcomeSn.high), static_cast<unsigned>(h->unknownOutcomeSn.low));
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CLEANUP_NAME, text);
    }
    // A writer's deletion disposes of its registered instances through this history first: with
    // the database unreachable its walk of them was refused, and nothing else says how many.
    if (!force && !h->property.keyless && h->registeredInstanceCount != 0 &&
        !WriterHistoryOdbc_statementsCurrent(h)) {
        char text[256];
        snprintf(text, sizeof(text),
                 "the database is unreachable: instances still registered: %u; their final disposals were "
                 "not stored, and a history restored from these tables finds them alive",
                 static_cast<unsigned>(h->registeredInstanceCount));
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CLEANUP_NAME, text);
    }
    // Handles made on an earlier connection must not be passed to the driver again. They are let
    // go here, before the drops below would use them.
    if (h->connectionGeneration != h->connection->generation) {
        WriterHistoryOdbc_dropStatements(h);  // freed with the connections they were made on
    }
    // A forced clean-up after a failed creation keeps the tables: they may hold a history that
    // a restore found and must not lose.
    if (h->hStmt != SQL_NULL_HSTMT && h->cleanupOnDestroy && !force) {
        // For TimesTen the drops run under the plugin's mutex, so histories of the same plugin do
        // not make these changes at the same time. If the mutex cannot be taken, the tables stay
        // and the clean-up reports failure, but the statements are still freed.
        const int timesTen = h->connection->databaseKind == WriterHistoryOdbc_KIND_TIMESTEN;
        WriterHistoryOdbcPlugin *plugin = h->plugin;
        if (timesTen && plugin->mutex != nullptr &&
            QAVOsapiSemaphore_take(plugin->mutex, &plugin->mutexTimeout) != QAVOsapiSemaphore_STATUS_OK) {
            WriterHistoryOdbc_check(0, 0, result, "take plugin mutex");
        } else {
            // A keyless history has no instance table. The drops are independent: when one fails,
            // the failure is recorded and the next is still tried.
            if (!h->property.keyless) {
                WriterHistoryOdbc_check(WriterHistoryOdbcPlugin_dropInstanceTable(h, 0), 0, result,
                                        "dropInstanceTable");
            }
            WriterHistoryOdbc_check(WriterHistoryOdbcPlugin_dropSampleTable(h, 0), 0, result,
                                    "dropSampleTable");
            WriterHistoryOdbc_check(WriterHistoryOdbcPlugin_deleteWriterHistoryRow(h, 0), 0, result,
                                    "delete writer history row");
            if (timesTen && plugin->mutex != nullptr) {
                WriterHistoryOdbc_check(QAVOsapiSemaphore_give(plugin->mutex) == QAVOsapiSemaphore_STATUS_OK,
                                        0, result, "give plugin mutex");
            }
        }
    }
    const DLDRIVEROdbc &odbc = h->connection->driver;
    // The longest name in the table has 45 characters, so with "drop " and the terminator the text
    // takes 51 of the 96 bytes.
    char text[96];
    if (h->hStmt != SQL_NULL_HSTMT) {
        // SQL_DROP releases the handle itself, not just its cursor. The field is set to null even
        // if the driver reports an error, so the handle is not passed to it a second time.
        WriterHistoryOdbc_check(SQL_SUCCEEDED(odbc.SQLFreeStmt(h->hStmt, SQL_DROP)), force, result,
                                "drop hStmt");
        h->hStmt = SQL_NULL_HSTMT;
    }
    for (int i = 0; i < WriterHistoryOdbc_STATEMENT_COUNT; ++i) {
        if (h->statements[i] != SQL_NULL_HSTMT) {
            snprintf(text, sizeof(text), "drop %s", WriterHistoryOdbc_STATEMENT_NAMES[i]);
            WriterHistoryOdbc_check(SQL_SUCCEEDED(odbc.SQLFreeStmt(h->statements[i], SQL_DROP)), force,
                                    result, text);
            h->statements[i] = SQL_NULL_HSTMT;
        }
    }
}

// The array pointer is taken by reference so that the caller's field becomes null along with the
// memory. `count` must be the number of pools the array holds, which is why encapsulationCount has
// to stay valid until both arrays have gone.
void WriterHistoryOdbc_deletePoolArray(REDAFastBufferPool **&pools, int32_t count) {
    if (pools == nullptr) {
        return;
    }
    for (int32_t e = 0; e < count; ++e) {
        REDAFastBufferPool_delete(pools[e]);
    }
    QAVOsapiHeap_freeArray(pools);
    pools = nullptr;
}

// The in-memory index of the stored samples (one entry per sample, linked in the history's list
// and its instance's) goes back to its pool before the pool goes: deleting a pool with buffers
// out says that something leaked.
void WriterHistoryOdbc_returnSampleInfos(WriterHistoryOdbcHistory *h) {
    // Unlinking moves the head of the list on, so taking the first entry repeatedly visits the
    // whole list without needing a saved successor.
    while (h->sampleInfos.first != nullptr) {
        auto *info = static_cast<WriterHistoryOdbcSampleInfo *>(h->sampleInfos.first->owner);
        WriterHistoryOdbcList_remove(&info->instanceNode);
        WriterHistoryOdbcList_remove(&info->historyNode);
        // The end-of-coherent-set entry is a member of the history, not a buffer from the pool. It
        // is unlinked like the others but must not be returned.
        if (info != &h->endCoherentSampleInfo && h->sampleInfoPool != nullptr) {
            REDAFastBufferPool_returnBuffer(h->sampleInfoPool, info);
        }
    }
}

// Steps 3 to 7: the rows, the cached records and the pools.
void WriterHistoryOdbc_releaseRecords(WriterHistoryOdbcHistory *h, int force, int *result) {
    WriterHistoryOdbc_deleteRoomUndo(h);
    // The two single records go back before the pools are deleted further down, since their
    // buffers would otherwise still be out.
    if (h->odbcInstance != nullptr) {
        WriterHistoryOdbc_check(WriterHistoryOdbcPlugin_freeInstance(h, h->odbcInstance), force, result,
                                "free ODBC instance");
        h->odbcInstance = nullptr;
    }
    if (h->odbcSample != nullptr) {
        WriterHistoryOdbc_check(WriterHistoryOdbcPlugin_freeSample(h, h->odbcSample), force, result,
                                "free ODBC sample");
        h->odbcSample = nullptr;
    }
    int sampleIteration = 1;
    if (h->sampleCacheCreated) {
        sampleIteration = WriterHistoryOdbcCache_beginIteration(&h->sampleCache);
        void *entry = nullptr;
        while (sampleIteration && WriterHistoryOdbcCache_next(&entry, &h->sampleCache)) {
            WriterHistoryOdbc_check(
                WriterHistoryOdbcPlugin_freeSample(h, static_cast<WriterHistoryOdbcSample *>(entry)), force,
                result, "free sample");
        }
        WriterHistoryOdbc_check(WriterHistoryOdbcCache_delete(&h->sampleCache), force, result,
                                "delete sample cache");
        h->sampleCacheCreated = 0;
    }
    // The pools for sample data can go now that the samples have been freed. Key data and
    // instances keep theirs until the instances have been released further down.
    WriterHistoryOdbc_deletePoolArray(h->userDataPools, h->encapsulationCount);
    REDAFastBufferPool_delete(h->serializedDataArrayPool);
    REDAFastBufferPool_delete(h->protocolParameterPool);
    REDAFastBufferPool_delete(h->samplePool);
    // This has to come before the instances are freed: taking an entry off its instance's list
    // writes to that list, which lives in the instance. It also has to come before the next line
    // deletes the pool the entries return to.
    WriterHistoryOdbc_returnSampleInfos(h);
    REDAFastBufferPool_delete(h->sampleInfoPool);
    h->serializedDataArrayPool = h->protocolParameterPool = h->samplePool = h->sampleInfoPool = nullptr;
    // sampleIteration is still 1 when there was no sample cache to walk, so the instances of a
    // history that was only partly created are released too.
    if (h->instanceCacheCreated && sampleIteration) {
        WriterHistoryOdbcCache_beginIteration(&h->instanceCache);
        void *entry = nullptr;
        while (WriterHistoryOdbcCache_next(&entry, &h->instanceCache)) {
            WriterHistoryOdbc_check(
                WriterHistoryOdbcPlugin_freeInstance(h, static_cast<WriterHistoryOdbcInstance *>(entry)),
                force, result, "free instance");
        }
        WriterHistoryOdbc_check(WriterHistoryOdbcCache_delete(&h->instanceCache), force, result,
                                "delete instance cache");
        h->instanceCacheCreated = 0;
    }
    // Freeing an instance gives back its key buffers, so these pools are deleted after the
    // instance walk.
    WriterHistoryOdbc_deletePoolArray(h->keyDataPools, h->encapsulationCount);
    REDAFastBufferPool_delete(h->keyDataArrayPool);
    REDAFastBufferPool_delete(h->instancePool);
    h->keyDataArrayPool = h->instancePool = nullptr;
}

}  // namespace

// The history is dismantled from the outside in: first what it has in the database, then its
// records and pools, and finally the history itself, which returns to the plugin's pool. `force`
// serves the clean-up after a failed creation, where tables are kept and failures of the release
// steps are not reported. The result is 1 if no step recorded a failure.
int WriterHistoryOdbcPlugin_handleCleanup(int force, WriterHistoryOdbcHistory *h) {
    int result = 1;
    WriterHistoryOdbc_dropTablesAndStatements(h, force, &result);
    WriterHistoryOdbc_releaseRecords(h, force, &result);
    // The pointer is copied out because the mutex is given back after the history has been
    // returned to its pool, when `h` must no longer be read.
    WriterHistoryOdbcPlugin *plugin = h->plugin;
    // The history pool belongs to the plugin and is shared by its histories, so the return is made
    // under the plugin's mutex. Without the mutex the function reports failure and leaves the pool
    // alone.
    if (plugin->mutex != nullptr &&
        QAVOsapiSemaphore_take(plugin->mutex, &plugin->mutexTimeout) != QAVOsapiSemaphore_STATUS_OK) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CLEANUP_NAME, "take plugin mutex");
        return 0;
    }
    if (h->encapsulations != nullptr) {
        QAVOsapiHeap_freeArray(h->encapsulations);
    }
    if (h->keyDataLengths != nullptr) {
        QAVOsapiHeap_freeArray(h->keyDataLengths);
    }
    if (h->userDataLengths != nullptr) {
        QAVOsapiHeap_freeArray(h->userDataLengths);
    }
    // The buffer will be handed out again for another history, and clearing the properties keeps
    // the old settings from showing up there. It has to happen before the return, after which the
    // memory is no longer this function's to write.
    memset(&h->property, 0, sizeof(h->property));
    REDAFastBufferPool_returnBuffer(plugin->historyPool, h);
    if (plugin->mutex != nullptr && QAVOsapiSemaphore_give(plugin->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CLEANUP_NAME, "give plugin mutex");
        return 0;
    }
    return result;
}
