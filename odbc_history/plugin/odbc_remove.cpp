// Lifespan pruning, in both modes of the history.
// With in-memory state the expired writes are found on the history's entry list, oldest first,
// and each goes on its own (one transaction per row). Without it the cached samples go one by
// one and the rows nobody holds go in bulk: one statement per cached instance, so that its counts
// follow, then one for the rest of the table. Every walk stops at the first write younger than
// the marker: both the entries and the cache are in sequence-number order, and a writer's
// timestamps do not go back.

#include <arpa/inet.h>

#include <cstring>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/plugin/odbc_log.h"

namespace {

// An end-of-coherent-set sample gets null, as it belongs to no instance. Callers pass that null on
// to helpers that then adjust the history's counts alone.
WriterHistoryOdbcInstance *WriterHistoryOdbc_instanceOfSample(const WriterHistoryOdbcSample *sample) {
    return sample->base.kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET
               ? nullptr
               : reinterpret_cast<WriterHistoryOdbcInstance *>(sample->base.instance);
}

// What a non-reclaimable sample that goes takes with it: the counts and, with in-memory state,
// the bounds that stood on it. Kept so that a failed removal can put them back.
struct WriterHistoryOdbcNonReclaimableUndo {
    // Zero means that the sample was not counted as non-reclaimable, so nothing was lowered and
    // undoForget does nothing.
    int applied;
    // This may be null. When it is not, the instance must still exist at the time of the undo,
    // because its count is raised again.
    WriterHistoryOdbcInstance *instance;
    // Both bounds are kept as they were before the sample was forgotten, since the old values
    // cannot be worked out again from the moved ones.
    REDASequenceNumber firstNonReclaimableSn;
    REDASequenceNumber firstNonElapsedSn;
};

WriterHistoryOdbcNonReclaimableUndo WriterHistoryOdbc_forget(WriterHistoryOdbcHistory *h,
                                                             WriterHistoryOdbcInstance *instance,
                                                             const REDASequenceNumber &sn,
                                                             int nonReclaimable) {
    // The bounds are saved first because forgetNonReclaimable may move them. A caller that has no
    // use for the undo may ignore the returned value, as the purges do.
    WriterHistoryOdbcNonReclaimableUndo undo = {nonReclaimable, instance, h->firstNonReclaimableSn,
                                                h->firstNonElapsedSn};
    if (nonReclaimable) {
        WriterHistoryOdbc_forgetNonReclaimable(h, instance, sn);
    }
    return undo;
}

void WriterHistoryOdbc_undoForget(WriterHistoryOdbcHistory *h,
                                  const WriterHistoryOdbcNonReclaimableUndo &undo) {
    if (!undo.applied) {
        return;
    }
    // The counts are restored by a step of one and the bounds by plain assignment. With a count of
    // 4, forgetting makes it 3 and this makes it 4 again. The undo belongs right after the failed
    // removal: a bound moved by something else in between would be overwritten.
    ++h->nonReclaimableCount;
    if (undo.instance != nullptr) {
        ++undo.instance->nonReclaimableCount;
    }
    h->firstNonReclaimableSn = undo.firstNonReclaimableSn;
    h->firstNonElapsedSn = undo.firstNonElapsedSn;
}

// A sample leaves the stored counts; an instance emptied joins its empty-instance list.
void WriterHistoryOdbc_dropStoredSamples(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance,
                                         int32_t count) {
    // The note is taken while the old counts are still in place, so that the undo of a surrounding
    // write can return to them.
    WriterHistoryOdbc_noteInstance(h, instance);
    h->sampleCount -= static_cast<uint32_t>(count);
    if (instance != nullptr) {
        instance->sampleCount -= count;
        // With 3 samples stored and a count of 3 the instance reaches zero and joins the list. One
        // that still has a removed sample out on loan does not reach zero yet, because such a
        // sample stays in sampleCount.
        if (instance->sampleCount == 0) {
            WriterHistoryOdbc_appendToEmptyList(h, instance);
        }
    }
}

// Inside the transaction that deletes `rows` rows: the instance row keeps what the instance was
// when it empties (a restart finds it as it was), the WH row the numbers (the rows may have held
// the newest, while older ones that are not writes stay).
int WriterHistoryOdbc_refreshAfterBulkDelete(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance,
                                             int32_t rows, const char *methodName) {
    // The instance's count has not been lowered yet, hence the subtraction. With 5 samples, 3 rows
    // deleted and 2 removed samples that have no row, 5 - 3 equals 2: nothing stored is left, and
    // this is the moment to save the instance's own row.
    if (instance != nullptr && !h->property.keyless && instance->inDatabase &&
        instance->sampleCount - rows == instance->removedSampleCount &&
        WriterHistoryOdbc_timeIsInfinite(h->property.deadlinePeriod) && h->keepReclaimableSamples) {
        WriterHistoryOdbcPlugin_copyInstanceToRowForUpdate(h, instance);
        if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_updateInstanceManualStmt, methodName,
                                       "update instance")) {
            return 0;
        }
    }
    // The numbers are saved for every bulk delete that removed rows, whether or not an instance
    // emptied. A failure here makes bulkDelete roll the deletion back.
    return WriterHistoryOdbc_keepNumbering(h, methodName);
}

// Runs a bulk delete that is already bound, refreshes and commits; the rows deleted, -1 on
// failure (rolled back).
SQLLEN WriterHistoryOdbc_bulkDelete(WriterHistoryOdbcHistory *h, WriterHistoryOdbcStatementIndex index,
                                    WriterHistoryOdbcInstance *instance, const char *methodName,
                                    const char *text) {
    // The value stays -1 unless the statement has run and its rows could be counted, so one test
    // below covers both kinds of failure.
    SQLLEN rows = -1;
    if (WriterHistoryOdbc_execute(h, index, methodName, text)) {
        rows = WriterHistoryOdbc_rowCount(h, index, methodName);
    }
    // The parts are evaluated in this order on purpose: the refresh runs after rows were really
    // deleted, and the commit comes last, so deletion and refreshed rows become permanent
    // together. With zero rows there is nothing to refresh, but the commit still ends the
    // transaction.
    if (rows < 0 ||
        (rows > 0 &&
         !WriterHistoryOdbc_refreshAfterBulkDelete(h, instance, static_cast<int32_t>(rows), methodName)) ||
        !WriterHistoryOdbc_commit(h, methodName)) {
        WriterHistoryOdbc_rollback(h, methodName);
        return -1;
    }
    return rows;
}

// After rows left the table in bulk: the non-reclaimable counts. A volatile history stores only
// non-reclaimable rows; otherwise the table says how many are left.
int WriterHistoryOdbc_countAfterBulkDelete(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance,
                                           int32_t rows, const char *methodName) {
    WriterHistoryOdbc_noteInstance(h, instance);
    // Without reclaimable samples in the table, a deleted row was a non-reclaimable one, and the
    // counts can simply be lowered by the number of rows without a query.
    if (!h->keepReclaimableSamples) {
        h->nonReclaimableCount -= rows;
        if (instance != nullptr) {
            instance->nonReclaimableCount -= rows;
        }
        return 1;
    }
    // The old total is saved because the next lines overwrite it, and the difference between old
    // and new is what the instance lost.
    const int32_t before = h->nonReclaimableCount;
    int32_t after = 0;
    h->nonReclaimableCount = -1;  // undetermined: the count is read from the table
    if (WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(h, &after) != WRITERHISTORY_RETCODE_OK) {
        // The rows are already committed away at this point, so the deletion cannot be taken back.
        // The history is marked instead, since its non-reclaimable count is no longer known.
        h->stateInconsistent = 1;
        WriterHistoryOdbc_logText(methodName, "get non reclaimable sample count");
        return 0;
    }
    h->nonReclaimableCount = after;
    // The change in the total is charged to the instance: if it had 4, and the total went from 10
    // to 7, it is left with 4 + 7 - 10 = 1. An earlier total of -1 was itself undetermined and
    // gives no difference to work with.
    if (instance != nullptr && before >= 0 && after >= 0) {
        // In 64 bits, and within what the instance holds: the count read back is the database's,
        // whatever the history believed.
        const int64_t adjusted = static_cast<int64_t>(instance->nonReclaimableCount) + after - before;
        // This is the upper limit of the corrected count. It is taken from sampleCount, which the
        // callers have already lowered by the deleted rows; calling this function before that
        // would allow too high a value.
        const int64_t most = instance->sampleCount > 0 ? instance->sampleCount : 0;
        instance->nonReclaimableCount =
            static_cast<int32_t>(adjusted < 0 ? 0 : (adjusted > most ? most : adjusted));
    }
    return 1;
}

// ---- in-memory state ----

// An expired entry whose sample is cached: the sample goes (or waits in state 5 for its loan).
int WriterHistoryOdbc_pruneCachedEntry(WriterHistoryOdbcHistory *h, WriterHistoryOdbcSampleInfo *info,
                                       WriterHistoryOdbcSample *sample, int *sampleRemovedOut,
                                       const char *methodName) {
    // The counts are lowered ahead of the removal because the sample may be freed by it, and the
    // entry's number is judged while the bounds are still the old ones. The returned record allows
    // this to be reversed.
    const WriterHistoryOdbcNonReclaimableUndo undo = WriterHistoryOdbc_forget(
        h, info->instance, info->sn, WriterHistoryOdbcPlugin_isSnNonReclaimable(h, info->sn));
    int instanceRemoved = 0;
    int sampleRemoved = 0;
    if (!WriterHistoryOdbcPlugin_checkRemoveSample(sample, &instanceRemoved, &sampleRemoved, h, 0, 0)) {
        WriterHistoryOdbc_logText(methodName, "remove sample");
        // A failure can come after the sample has already gone. In that case the lowered counts
        // are right and must stay; they are restored just when the sample is still there.
        if (!sampleRemoved) {
            WriterHistoryOdbc_undoForget(h, undo);
        }
        return 0;
    }
    *sampleRemovedOut |= sampleRemoved;
    return 1;
}

// An expired entry whose sample nobody holds: its row goes.
int WriterHistoryOdbc_pruneStoredEntry(WriterHistoryOdbcHistory *h, WriterHistoryOdbcSampleInfo *info,
                                       int *sampleRemovedOut, const char *methodName) {
    // The deletion statement picks its row by this parameter, so it is set immediately before the
    // statement runs.
    h->parameters.sn = info->sn;
    if (WriterHistoryOdbc_bulkDelete(h, WriterHistoryOdbc_deleteSampleStmt, info->instance, methodName,
                                     "delete sample") < 0) {
        return 0;
    }
    // The counts are touched after the deletion has been committed, so the failure path above
    // needs no undo. In a volatile history a stored row counts as non-reclaimable whatever its
    // number says.
    const int nonReclaimable =
        !h->keepReclaimableSamples || WriterHistoryOdbcPlugin_isSnNonReclaimable(h, info->sn);
    WriterHistoryOdbc_dropStoredSamples(h, info->instance, 1);
    WriterHistoryOdbc_forget(h, info->instance, info->sn, nonReclaimable);
    *sampleRemovedOut = 1;
    return 1;
}

}  // namespace

// Both results are flags and not counts: they become 1 if at least one instance or sample went. On
// failure the walk stops, and what was removed up to then stays removed, with the flags saying so.
int WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState(int *instanceRemovedOut, int *sampleRemovedOut,
                                                           WriterHistoryOdbcHistory *h) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState";
    *instanceRemovedOut = 0;
    *sampleRemovedOut = 0;
    // This runs even when the lifespan is infinite, because it stands before that test.
    if (!WriterHistoryOdbc_removeInvalidSampleInfo(h)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "remove invalid sample info");
        return 0;
    }
    if (WriterHistoryOdbc_timeIsInfinite(h->property.lifespan)) {
        return 1;
    }
    // The marker is the newest timestamp that has expired. With now at 100 s and a lifespan of 30
    // s it is 70 s: a write stamped 70 s goes, and one stamped 71 s ends the walk.
    const QAVClockTime marker = WriterHistoryOdbc_timeSubtract(h->now, h->property.lifespan);
    int kept = 0;  // an entry before the walk's position stays: the first available is settled
    WriterHistoryOdbcListNode *node = h->sampleInfos.first;
    while (node != nullptr) {
        auto *info = static_cast<WriterHistoryOdbcSampleInfo *>(node->owner);
        // The successor is read first, since moving the entry out below takes it off this list.
        WriterHistoryOdbcListNode *next = node->next;
        // An entry that is not a write has no lifespan and stays. The first one met fixes the
        // first available number: for entries 3, 4 and 5 with 4 not a write, removing 3 makes it
        // 4, and removing 5 later leaves it at 4.
        if (info->kind != WRITERHISTORY_SAMPLE_KIND_WRITE) {
            if (!kept) {
                kept = 1;
                h->firstAvailableSn = info->sn;
            }
            node = next;
            continue;
        }
        if (WriterHistoryOdbc_timeBefore(marker, info->writerTimestamp)) {
            break;
        }
        // The instance is read from the entry now because the entry is given up before the
        // instance is examined at the end of this round.
        WriterHistoryOdbcInstance *instance = info->instance;
        WriterHistoryOdbcSample *cached = WriterHistoryOdbc_cachedSample(h, info->sn);
        const int ok =
            cached != nullptr
                ? WriterHistoryOdbc_pruneCachedEntry(h, info, cached, sampleRemovedOut, METHOD_NAME)
                : WriterHistoryOdbc_pruneStoredEntry(h, info, sampleRemovedOut, METHOD_NAME);
        if (!ok) {
            return 0;
        }
        // The entry goes in both cases, even if its cached sample has to wait for a loan to come
        // back. Such a sample is then found through the cache alone.
        WriterHistoryOdbc_moveSampleInfoOut(h, info);
        if (!kept) {
            h->firstAvailableSn =
                h->sampleInfos.first != nullptr
                    ? static_cast<WriterHistoryOdbcSampleInfo *>(h->sampleInfos.first->owner)->sn
                    : h->nextSn;
        }
        // Equal counts mean that nothing stored is left and that what remains are removed samples
        // still in memory. From here the instance may leave as well, which checkRemoveInstance
        // decides.
        if (instance != nullptr && !h->property.keyless &&
            instance->sampleCount == instance->removedSampleCount) {
            int removed = 0;
            if (!WriterHistoryOdbcPlugin_checkRemoveInstance(instance, &removed, h, 1)) {
                WriterHistoryOdbc_logText(METHOD_NAME, "check for instance removal");
                return 0;
            }
            *instanceRemovedOut |= removed;
        }
        node = next;
    }
    return 1;
}

// ---- without in-memory state ----

namespace {

// The cached writes older than the marker go; one on loan waits in state 5. The walk starts over
// after each removal, as an instance leaving the cache walks the sample cache itself.
int WriterHistoryOdbc_pruneCachedSamples(WriterHistoryOdbcHistory *h, const QAVClockTime &marker,
                                         int *instanceRemovedOut, int *sampleRemovedOut,
                                         const char *methodName) {
    // The loop has no end condition of its own. It returns when a pass meets a write younger than
    // the marker or finds nothing expired, and a failure also ends it.
    for (;;) {
        WriterHistoryOdbcSample *expired = nullptr;
        WriterHistoryOdbcCache_beginIteration(&h->sampleCache);
        void *entry = nullptr;
        while (WriterHistoryOdbcCache_next(&entry, &h->sampleCache)) {
            auto *sample = static_cast<WriterHistoryOdbcSample *>(entry);
            // Skipping samples already in the REMOVED state is what lets the loop finish: an
            // expired sample on loan stays in the cache, and without this test the next pass would
            // choose it again.
            if (sample->base.kind != WRITERHISTORY_SAMPLE_KIND_WRITE ||
                sample->sampleState == WriterHistoryOdbc_SAMPLE_STATE_REMOVED) {
                continue;
            }
            if (WriterHistoryOdbc_timeBefore(marker, sample->writerTimestamp)) {
                return 1;
            }
            expired = sample;
            break;
        }
        if (expired == nullptr) {
            return 1;
        }
        // The sample is judged and its counts are lowered while it still exists and still has its
        // old state. After checkRemoveSample it may be freed.
        const WriterHistoryOdbcNonReclaimableUndo undo =
            WriterHistoryOdbc_forget(h, WriterHistoryOdbc_instanceOfSample(expired), expired->base.sn,
                                     WriterHistoryOdbcPlugin_isSampleNonReclaimable(h, expired));
        int instanceRemoved = 0;
        int sampleRemoved = 0;
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(expired, &instanceRemoved, &sampleRemoved, h, 1, 1)) {
            WriterHistoryOdbc_logText(methodName, "remove sample");
            if (!sampleRemoved) {
                WriterHistoryOdbc_undoForget(h, undo);
            }
            return 0;
        }
        *instanceRemovedOut |= instanceRemoved;
        *sampleRemovedOut |= sampleRemoved;
    }
}

// The expired rows of one cached instance, with the instance's counts.
int WriterHistoryOdbc_pruneInstanceRows(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance,
                                        int *instanceRemovedOut, int *sampleRemovedOut,
                                        const char *methodName) {
    // The per-instance statement also uses the lifespan limit, which pruneLifespan binds before it
    // starts this walk.
    WriterHistoryOdbc_setKeyHashParameter(h, instance->base.keyHash);
    const SQLLEN rows = WriterHistoryOdbc_bulkDelete(h, WriterHistoryOdbc_pruneLifespanExpiredPerInstanceStmt,
                                                     instance, methodName, "prune lifespan per instance");
    if (rows < 0) {
        return 0;
    }
    // The instance's count is lowered first and the non-reclaimable count corrected second,
    // because the correction is limited by what the instance still holds. The first available
    // number is dropped since the oldest row may have been deleted.
    if (rows > 0) {
        *sampleRemovedOut = 1;
        h->firstAvailableSn = WriterHistoryOdbc_SN_UNDETERMINED;
        WriterHistoryOdbc_dropStoredSamples(h, instance, static_cast<int32_t>(rows));
        if (!WriterHistoryOdbc_countAfterBulkDelete(h, instance, static_cast<int32_t>(rows), methodName)) {
            return 0;
        }
    }
    // This check runs even when no row was deleted, because the pruning of cached samples just
    // before may already have emptied the instance.
    int removed = 0;
    if (!WriterHistoryOdbcPlugin_checkRemoveInstance(instance, &removed, h, 1)) {
        WriterHistoryOdbc_logText(methodName, "check for instance removal");
        return 0;
    }
    *instanceRemovedOut |= removed;
    return 1;
}

// The transactions are separate for the instances, so a failure at the third leaves the first two
// pruned and committed, with their counts already adjusted.
int WriterHistoryOdbc_pruneCachedInstances(WriterHistoryOdbcHistory *h, int *instanceRemovedOut,
                                           int *sampleRemovedOut, const char *methodName) {
    WriterHistoryOdbcCache_beginIteration(&h->instanceCache);
    void *entry = nullptr;
    WriterHistoryOdbcCache_next(&entry, &h->instanceCache);
    while (entry != nullptr) {
        // The next one is taken first: the current one may leave the cache.
        void *next = nullptr;
        WriterHistoryOdbcCache_next(&next, &h->instanceCache);
        if (!WriterHistoryOdbc_pruneInstanceRows(h, static_cast<WriterHistoryOdbcInstance *>(entry),
                                                 instanceRemovedOut, sampleRemovedOut, methodName)) {
            return 0;
        }
        entry = next;
    }
    return 1;
}

// Every expired row left: those of instances nobody holds, or of the keyless history.
int WriterHistoryOdbc_pruneRemainingRows(WriterHistoryOdbcHistory *h, int *sampleRemovedOut,
                                         const char *methodName) {
    // In a keyless history the remaining rows belong to the single instance record, so its counts
    // are passed along. With keys there is no record in memory to adjust, and null confines the
    // changes to the history's totals.
    WriterHistoryOdbcInstance *single = h->property.keyless ? h->odbcInstance : nullptr;
    const SQLLEN rows = WriterHistoryOdbc_bulkDelete(h, WriterHistoryOdbc_pruneLifespanExpiredStmt, single,
                                                     methodName, "prune lifespan");
    // Zero rows is a success with nothing to report and returns 1; the -1 of a failed and rolled
    // back deletion returns 0.
    if (rows <= 0) {
        return rows == 0;
    }
    *sampleRemovedOut = 1;
    h->sampleCount -= static_cast<uint32_t>(rows);
    h->firstAvailableSn = WriterHistoryOdbc_SN_UNDETERMINED;
    if (single != nullptr) {
        single->sampleCount -= static_cast<int32_t>(rows);
    }
    return WriterHistoryOdbc_countAfterBulkDelete(h, single, static_cast<int32_t>(rows), methodName);
}

}  // namespace

int WriterHistoryOdbcPlugin_pruneLifespan(int *instanceRemovedOut, int *sampleRemovedOut,
                                          WriterHistoryOdbcHistory *h) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_pruneLifespan";
    // The in-memory variant has its own walk over the entries and sets both result flags itself,
    // so the call is simply passed on.
    if (h->inMemoryState) {
        return WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState(instanceRemovedOut, sampleRemovedOut,
                                                                      h);
    }
    *instanceRemovedOut = 0;
    *sampleRemovedOut = 0;
    if (WriterHistoryOdbc_timeIsInfinite(h->property.lifespan)) {
        return 1;
    }
    // A sample has expired when its timestamp is not later than this marker, the current time less
    // the lifespan. The same value serves the cache walk here and the statements further down.
    const QAVClockTime marker = WriterHistoryOdbc_timeSubtract(h->now, h->property.lifespan);
    // The cached samples are dealt with first, one at a time, because loans and counts in memory
    // have to follow. The bulk statements come afterwards.
    if (!WriterHistoryOdbc_pruneCachedSamples(h, marker, instanceRemovedOut, sampleRemovedOut, METHOD_NAME)) {
        return 0;
    }
    // Bound after the cache walk: its statements may have used the parameter.
    h->parameters.lifespanLimit = marker;
    if (!h->property.keyless &&
        !WriterHistoryOdbc_pruneCachedInstances(h, instanceRemovedOut, sampleRemovedOut, METHOD_NAME)) {
        return 0;
    }
    // The limit is set once more for the same reason: the instance walk ran other statements in
    // between.
    h->parameters.lifespanLimit = marker;
    if (!WriterHistoryOdbc_pruneRemainingRows(h, sampleRemovedOut, METHOD_NAME)) {
        return 0;
    }
    int removed = 0;
    // The last argument is 0, so unregistered instances without samples may go, but no instance is
    // replaced to make room.
    if (!h->property.keyless && !WriterHistoryOdbcPlugin_deleteUnusedInstances(&removed, h, 0)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "delete unused instances");
        return 0;
    }
    *instanceRemovedOut |= removed;
    return 1;
}

// Memory is emptied of the instance's samples before its rows are deleted. A sample on loan stops
// this with RESOURCE_CONTENTION; samples taken out before it was met come back through the undo
// that purgeInstance has open.
int32_t WriterHistoryOdbc_purgeCachedSamples(WriterHistoryOdbcHistory *h,
                                             WriterHistoryOdbcInstance *instance) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_purgeInstance";
    // Starts over after each removal: the cache's own walk does not survive one.
    for (;;) {
        WriterHistoryOdbcSample *found = nullptr;
        WriterHistoryOdbcCache_beginIteration(&h->sampleCache);
        void *entry = nullptr;
        while (found == nullptr && WriterHistoryOdbcCache_next(&entry, &h->sampleCache)) {
            auto *sample = static_cast<WriterHistoryOdbcSample *>(entry);
            if (WriterHistoryOdbc_instanceOfSample(sample) == instance) {
                found = sample;
            }
        }
        if (found == nullptr) {
            return WRITERHISTORY_RETCODE_OK;
        }
        if (found->loanCount != 0) {
            return WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
        }
        // The number is copied because the removal frees the sample, and it is compared with the
        // first available number afterwards.
        const REDASequenceNumber sn = found->base.sn;
        // A cached sample without a row is one of those counted in removedSampleCount. It goes now
        // without passing through checkRemoveSample, so both counts are lowered here.
        if (!found->inDatabase) {
            --instance->removedSampleCount;
            --h->removedSampleCount;
        }
        WriterHistoryOdbc_forget(h, instance, sn, WriterHistoryOdbcPlugin_isSampleNonReclaimable(h, found));
        if (!WriterHistoryOdbcCache_removeNode(&h->sampleCache, found)) {
            WriterHistoryOdbc_logText(METHOD_NAME, "remove sample from cache");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // The first available number needs to move only if the sample that stood on it has gone;
        // purging one further on leaves it where it is.
        if (WriterHistoryOdbc_snCompare(sn, h->firstAvailableSn) == 0 &&
            !WriterHistoryOdbc_advanceFirstAvailableSn(h)) {
            WriterHistoryOdbc_logText(METHOD_NAME, "advance first available sn");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
}

int32_t WriterHistoryOdbc_purgeSampleInfos(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_purgeInstance";
    // The head is taken again in each round, since moveSampleInfoOut takes the entry off this
    // list. Leaving an entry in place would make the loop repeat it.
    while (instance->sampleInfos.first != nullptr) {
        auto *info = static_cast<WriterHistoryOdbcSampleInfo *>(instance->sampleInfos.first->owner);
        WriterHistoryOdbcSample *cached = WriterHistoryOdbc_cachedSample(h, info->sn);
        // The loan is checked before the entry or its counts are touched, so the sample on loan is
        // itself left unchanged when the purge is refused.
        if (cached != nullptr && cached->loanCount != 0) {
            return WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
        }
        // An entry whose sample is not cached is judged by its number against the bounds.
        WriterHistoryOdbc_forget(h, instance, info->sn,
                                 WriterHistoryOdbcPlugin_isSnNonReclaimable(h, info->sn));
        if (cached != nullptr) {
            if (!cached->inDatabase) {
                --instance->removedSampleCount;
                --h->removedSampleCount;
            }
            // The cached sample leaves before its entry does. The entry is still needed up to
            // here, as its number is what led to the sample and to the counts.
            if (!WriterHistoryOdbcCache_removeNode(&h->sampleCache, cached)) {
                WriterHistoryOdbc_logText(METHOD_NAME, "remove sample from cache");
                return WRITERHISTORY_RETCODE_ERROR;
            }
        }
        WriterHistoryOdbc_moveSampleInfoOut(h, info);
    }
    return WRITERHISTORY_RETCODE_OK;
}

// ---- keep duration without in-memory state ----

namespace {

// One cached sample whose keep duration has elapsed: acknowledged (3), or not needing it (1
// without ackMode), it becomes reclaimable, and a volatile history lets it go; still awaiting
// acknowledgement (1 with ackMode) it becomes elapsed. A sample still cached has its row written
// back. *leftOut: it left the cache (the walk must start over).
int32_t WriterHistoryOdbc_ageCachedSample(WriterHistoryOdbcHistory *h, WriterHistoryOdbcSample *sample,
                                          int *reclaimedOut, int *leftOut, const char *methodName) {
    *leftOut = 0;
    const uint8_t state = sample->sampleState;
    // A finished keep duration leads to POSSIBLE from NOT_ELAPSED, and from KEEP when no
    // acknowledgements are expected. KEEP with ackMode leads to ELAPSED. A sample in another state
    // is left as it is.
    const int toPossible = state == WriterHistoryOdbc_SAMPLE_STATE_NOT_ELAPSED ||
                           (state == WriterHistoryOdbc_SAMPLE_STATE_KEEP && !h->ackMode);
    if (!toPossible && !(state == WriterHistoryOdbc_SAMPLE_STATE_KEEP && h->ackMode)) {
        return WRITERHISTORY_RETCODE_OK;
    }
    WriterHistoryOdbc_noteSample(h, sample);  // its row's new state goes in the write's transaction
    if (toPossible) {
        // The last argument is a plain 1 because both states that lead here count as
        // non-reclaimable. The ELAPSED branch lowers nothing, as a sample waiting for its
        // acknowledgement is still non-reclaimable.
        WriterHistoryOdbc_forget(h, WriterHistoryOdbc_instanceOfSample(sample), sample->base.sn, 1);
        if (!h->keepReclaimableSamples) {
            int instanceRemoved = 0;
            // If the sample is on loan the check can succeed and leave it in the cache. *leftOut
            // then stays 0, and the caller's walk carries on from where it is.
            if (!WriterHistoryOdbcPlugin_checkRemoveSample(sample, &instanceRemoved, leftOut, h, 1, 1)) {
                WriterHistoryOdbc_logText(methodName, "remove sample");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            *reclaimedOut |= *leftOut;
            return WRITERHISTORY_RETCODE_OK;
        }
        sample->sampleState = WriterHistoryOdbc_SAMPLE_STATE_POSSIBLE;
    } else {
        sample->sampleState = WriterHistoryOdbc_SAMPLE_STATE_ELAPSED;
    }
    WriterHistoryOdbcPlugin_copySampleToRowForUpdate(h, sample);
    if (!WriterHistoryOdbc_executeWrite(h, WriterHistoryOdbc_updateSampleStmt, methodName, "update sample")) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The snapshot is renewed after the row was written, so that returnSampleLoan does not find
    // the sample changed and write the same state again.
    WriterHistoryOdbcPlugin_snapshotSample(sample);
    if (sample->loanCount == 0) {
        *reclaimedOut = 1;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryOdbc_ageCachedSamples(WriterHistoryOdbcHistory *h, const QAVClockTime &marker,
                                           int *reclaimedOut, const char *methodName) {
    // A sample leaving the cache ends the current walk, and a new one begins at the oldest. This
    // comes to an end because each restart follows a removal and leaves the cache one sample
    // smaller.
    int restart = 1;
    while (restart) {
        restart = 0;
        WriterHistoryOdbcCache_beginIteration(&h->sampleCache);
        void *entry = nullptr;
        while (!restart && WriterHistoryOdbcCache_next(&entry, &h->sampleCache)) {
            auto *sample = static_cast<WriterHistoryOdbcSample *>(entry);
            // Samples are in order of age, so the first one younger than the marker ends the work:
            // those after it have not elapsed either.
            if (WriterHistoryOdbc_timeBefore(marker, sample->writerTimestamp)) {
                return WRITERHISTORY_RETCODE_OK;
            }
            const int32_t code =
                WriterHistoryOdbc_ageCachedSample(h, sample, reclaimedOut, &restart, methodName);
            if (code != WRITERHISTORY_RETCODE_OK) {
                return code;
            }
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

// The rows nobody holds, in bulk, in one transaction; the rows made reclaimable (or deleted).
SQLLEN WriterHistoryOdbc_ageRows(WriterHistoryOdbcHistory *h, const char *methodName) {
    // The total counts rows that stopped being non-reclaimable. With 4 rows changed from keep and
    // 3 from not elapsed it is 7, and the caller lowers its counts by that number.
    SQLLEN total = 0;
    int ok = 1;
    if (h->keepSamplesPresent) {
        // With ackMode the rows go from keep to elapsed. They still wait for an acknowledgement
        // and remain non-reclaimable, so they are not added to the total.
        if (h->ackMode) {
            ok = WriterHistoryOdbc_execute(h, WriterHistoryOdbc_changeKeepToElapsedForKeepDurationStmt,
                                           methodName, "change sample states from keep to elapsed");
        } else {
            ok = WriterHistoryOdbc_execute(
                h, WriterHistoryOdbc_changeKeepToPossibleForKeepDurationStmt, methodName,
                "change sample states from keep to if_possible (or delete samples for "
                "volatile durability)");
            const SQLLEN rows =
                ok ? WriterHistoryOdbc_rowCount(h, WriterHistoryOdbc_changeKeepToPossibleForKeepDurationStmt,
                                                methodName)
                   : -1;
            ok = rows >= 0;
            total += ok ? rows : 0;
        }
        h->keepSamplesPresent = 0;
    }
    if (ok) {
        // This second statement runs in either mode: a row whose acknowledgement has come was
        // waiting for nothing but the end of its keep duration.
        ok = WriterHistoryOdbc_execute(h, WriterHistoryOdbc_changeNotElapsedToPossibleForKeepDurationStmt,
                                       methodName, "change sample states from not elapsed to if_possible");
        const SQLLEN rows =
            ok ? WriterHistoryOdbc_rowCount(
                     h, WriterHistoryOdbc_changeNotElapsedToPossibleForKeepDurationStmt, methodName)
               : -1;
        ok = rows >= 0;
        total += ok ? rows : 0;
    }
    // In a volatile history these rows are deleted and not just changed, and the newest number may
    // have been among them. The numbering is therefore saved in the same transaction.
    if (ok && !h->keepReclaimableSamples && total > 0) {
        ok = WriterHistoryOdbc_keepNumbering(h, methodName);
    }
    // Both state changes and the saved numbering are committed together. If one of them failed,
    // the rollback undoes them all and -1 tells the caller not to touch its counts.
    if (!ok || !WriterHistoryOdbc_commit(h, methodName)) {
        WriterHistoryOdbc_rollback(h, methodName);
        return -1;
    }
    return total;
}

// The oldest sample whose keep duration still runs, and when it ends.
int32_t WriterHistoryOdbc_oldestNotElapsed(WriterHistoryOdbcHistory *h, REDASequenceNumber *snOut,
                                           QAVClockTime *expiryOut, const char *methodName) {
    const QAVClockTime infinite = {0x7fffffff, 0xffffffffu};
    int found = 0;
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_findOldestNonExpiredSampleStmt, methodName,
                                   "select oldest keep-duration non-elapsed sample")) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    const int fetched = WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_findOldestNonExpiredSampleStmt, &found,
                                                methodName, "fetch oldest keep-duration non-elapsed sample");
    // The cursor is closed before the fetch result is looked at, so a failed fetch does not leave
    // it open for the next use of the statement.
    if (!WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_findOldestNonExpiredSampleStmt, methodName) ||
        !fetched) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // When no sample is still within its keep duration, the answer is the next number to be
    // written, and there is no time to wait for.
    if (!found) {
        *snOut = h->nextSn;
        if (expiryOut != nullptr) {
            *expiryOut = infinite;
        }
        return WRITERHISTORY_RETCODE_OK;
    }
    // The fetched numbers have to be converted from the row's form before base.sn can be read.
    WriterHistoryOdbcPlugin_copySampleBigints(h);
    *snOut = h->odbcSample->base.sn;
    // A caller that does not ask for the expiry is spared the second query.
    if (expiryOut == nullptr) {
        return WRITERHISTORY_RETCODE_OK;
    }
    // The statement gives the number only: the writer timestamp is the row's.
    h->parameters.sn = *snOut;
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_findSampleStmt, methodName, "select sample")) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    const int read =
        WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_findSampleStmt, &found, methodName, "fetch sample");
    if (!WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_findSampleStmt, methodName) || !read) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The expiry is the timestamp plus the keep duration: a sample written at 50 s with a keep
    // duration of 20 s ends at 70 s. If the second query finds no row, the expiry is reported as
    // infinite.
    WriterHistoryOdbcPlugin_copySampleBigints(h);
    *expiryOut =
        found ? WriterHistoryOdbc_timeAdd(h->odbcSample->writerTimestamp, h->sampleKeepDuration) : infinite;
    return WRITERHISTORY_RETCODE_OK;
}

}  // namespace

int32_t WriterHistoryOdbcPlugin_updateSampleKeepDuration(REDASequenceNumber *firstNotElapsedOut,
                                                         const QAVClockTime *now, WriterHistoryOdbcHistory *h,
                                                         int *reclaimedOut, QAVClockTime *nextExpiryOut) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_updateSampleKeepDuration";
    *reclaimedOut = 0;
    // Without a keep duration there is nothing to age. *reclaimedOut has been set to 0, but the
    // two other outputs are left as the caller had them.
    if (!h->keepDurationMode) {
        return WRITERHISTORY_RETCODE_OK;
    }
    // With now at 100 s and a keep duration of 20 s the marker is 80 s, and samples stamped up to
    // then have elapsed. An infinite duration gives a marker of zero, so samples with a later
    // timestamp do not elapse.
    const QAVClockTime marker = WriterHistoryOdbc_timeIsInfinite(h->sampleKeepDuration)
                                    ? QAVClockTime{0, 0}
                                    : WriterHistoryOdbc_timeSubtract(*now, h->sampleKeepDuration);
    if (WriterHistoryOdbc_ageCachedSamples(h, marker, reclaimedOut, METHOD_NAME) !=
        WRITERHISTORY_RETCODE_OK) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // Bound after the cache walk: its statements may have used the parameter.
    h->parameters.keepDurationLimit = marker;
    const SQLLEN rows = WriterHistoryOdbc_ageRows(h, METHOD_NAME);
    if (rows < 0) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // Rows that became reclaimable leave the non-reclaimable count in both kinds of history. In a
    // volatile one they were deleted, so they leave the sample count too.
    if (rows > 0) {
        *reclaimedOut = 1;
        h->nonReclaimableCount -= static_cast<int32_t>(rows);
        if (!h->keepReclaimableSamples) {
            h->sampleCount -= static_cast<uint32_t>(rows);
        }
    }
    int removed = 0;
    if (!h->property.keyless && !WriterHistoryOdbcPlugin_deleteUnusedInstances(&removed, h, 0)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "delete unused instances");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The deletions may have taken the oldest row, so a volatile history has to ask the table
    // again. Where samples are kept, aging deletes none of them and the known number stays valid.
    if (!h->keepReclaimableSamples) {
        h->firstAvailableSn = WriterHistoryOdbc_SN_UNDETERMINED;
    }
    if (firstNotElapsedOut == nullptr) {
        return WRITERHISTORY_RETCODE_OK;
    }
    return WriterHistoryOdbc_oldestNotElapsed(h, firstNotElapsedOut, nextExpiryOut, METHOD_NAME);
}

// ---- unused instances without in-memory state ----

namespace {

// The key hash of the instance row just fetched, and how many samples the table holds for it.
int WriterHistoryOdbc_fetchedInstanceSamples(WriterHistoryOdbcHistory *h, MIGKeyHash *keyHashOut,
                                             int32_t *countOut, const char *methodName) {
    // The hash is copied out at once because odbcInstance is the shared row buffer: the count
    // fetched below arrives in the same record. The length is stored in network byte order and is
    // converted for use in memory.
    const MIGKeyHash &row = h->odbcInstance->base.keyHash;
    memcpy(keyHashOut->value, row.value, sizeof(keyHashOut->value));
    keyHashOut->length = ntohl(row.length);
    WriterHistoryOdbc_setKeyHashParameter(h, *keyHashOut);
    int found = 0;
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_countInstanceSamplesStmt, methodName,
                                   "execute count instance samples statement")) {
        return 0;
    }
    const int fetched = WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_countInstanceSamplesStmt, &found,
                                                methodName, "fetch instance samples count");
    // A count query gives a row even for zero samples, so finding none is treated as a failure and
    // not as an empty instance. The cursor is closed first in either case, ready for the next
    // instance.
    if (!WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_countInstanceSamplesStmt, methodName) ||
        !fetched || !found) {
        return 0;
    }
    *countOut = h->odbcInstance->sampleCount;
    return 1;
}

// An instance row nobody holds goes after the driver is told.
int WriterHistoryOdbc_replaceStoredInstance(WriterHistoryOdbcHistory *h, const MIGKeyHash &keyHash,
                                            const char *methodName) {
    // The listener is asked before the row is deleted, and a nonzero answer stops the replacement
    // with the row still in place.
    if (h->listener.onReplaceInstance(&h->listener, &keyHash) != 0) {
        WriterHistoryOdbc_logText(methodName, "on replace instance");
        return 0;
    }
    WriterHistoryOdbc_setKeyHashParameter(h, keyHash);
    if (!WriterHistoryOdbc_executeWrite(h, WriterHistoryOdbc_deleteInstanceStmt, methodName,
                                        "delete instance")) {
        return 0;
    }
    // The count is lowered after the deletion has succeeded, so a failed one leaves it in step
    // with the table.
    --h->instanceCount;
    return 1;
}

// First pass: the first unregistered instance without samples goes.
int WriterHistoryOdbc_removeUnregisteredInstance(WriterHistoryOdbcHistory *h, int *removedOut,
                                                 const char *methodName) {
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_selectUnregisteredInstanceStmt, methodName,
                                   "select unregistered instances")) {
        return 0;
    }
    int ok = 1;
    while (ok && !*removedOut) {
        int found = 0;
        ok = WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_selectUnregisteredInstanceStmt, &found, methodName,
                                     "select unregistered instances");
        MIGKeyHash keyHash = {};
        int32_t count = -1;
        // Three cases meet here. Without a further row the loop breaks; an instance that still has
        // samples is passed over and the next row is fetched; a failure has set ok to 0, which
        // ends the loop. The starting value of -1 keeps an unread count from passing as zero.
        if (!ok || !found ||
            !(ok = WriterHistoryOdbc_fetchedInstanceSamples(h, &keyHash, &count, methodName)) || count != 0) {
            if (!found) {
                break;
            }
            continue;
        }
        // An instance that is also in memory cannot go by its row alone, so the two cases part
        // here. One that is stored only is replaced directly.
        WriterHistoryOdbcInstance *cached = WriterHistoryOdbc_cachedInstance(h, keyHash);
        if (cached == nullptr) {
            ok = WriterHistoryOdbc_replaceStoredInstance(h, keyHash, methodName);
            *removedOut = ok;
            continue;
        }
        // The key hash that fetchedInstanceSamples bound for its count is still in place and
        // selects the row to delete.
        ok = WriterHistoryOdbc_executeWrite(h, WriterHistoryOdbc_deleteInstanceStmt, methodName,
                                            "delete instance");
        if (ok) {
            WriterHistoryOdbc_noteInstance(h, cached);
            // The flag is cleared before the instance is checked, so that its leaving the cache
            // does not try to update the deleted row. If the check keeps the instance in memory,
            // *removedOut stays 0 and the search goes on with the next row.
            cached->inDatabase = 0;
            ok = WriterHistoryOdbcPlugin_checkRemoveInstance(cached, removedOut, h, 1);
            if (!ok) {
                WriterHistoryOdbc_logText(methodName, "check remove instance");
            }
        }
    }
    // The close stands first in the expression so that it runs even when the loop has failed; a
    // failed close turns a successful pass into a failure.
    return WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_selectUnregisteredInstanceStmt, methodName) &&
           ok;
}

// Second pass: the first disposed, else alive, instance without samples goes.
int WriterHistoryOdbc_removeEmptyInstances(WriterHistoryOdbcHistory *h, int *removedOut,
                                           const char *methodName) {
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_selectAliveOrDisposedInstanceStmt, methodName,
                                   "select alive or disposed instances")) {
        return 0;
    }
    int ok = 1;
    int found = 1;
    // The loop ends with the first instance removed, at the last row, or on a failure. Instances
    // that still have samples are passed over.
    while (ok && found && !*removedOut) {
        ok = WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_selectAliveOrDisposedInstanceStmt, &found,
                                     methodName, "select alive or disposed instances");
        MIGKeyHash keyHash = {};
        int32_t count = -1;
        if (!ok || !found ||
            !(ok = WriterHistoryOdbc_fetchedInstanceSamples(h, &keyHash, &count, methodName)) || count != 0) {
            continue;
        }
        // A stored instance goes with a single deletion, while one in the cache needs the full
        // purge, which also clears it from memory. In both cases the listener hears of it
        // beforehand.
        if (WriterHistoryOdbc_cachedInstance(h, keyHash) == nullptr) {
            ok = WriterHistoryOdbc_replaceStoredInstance(h, keyHash, methodName);
        } else if (h->listener.onReplaceInstance(&h->listener, &keyHash) != 0) {
            WriterHistoryOdbc_logText(methodName, "on replace instance");
            ok = 0;
        } else if (WriterHistoryOdbcPlugin_purgeInstance(nullptr, h, &keyHash) != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbc_log(QAVLog_LEVEL_WARNING, methodName, &WRITERHISTORY_ODBC_LOG_TEXT_s,
                                  "purge instance");
            ok = 0;
        }
        *removedOut |= ok;
    }
    // As in the first pass, the cursor is closed whatever the loop's outcome, and both results
    // have to be good for the pass to succeed.
    return WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_selectAliveOrDisposedInstanceStmt,
                                         methodName) &&
           ok;
}

}  // namespace

int WriterHistoryOdbc_deleteUnusedStoredInstances(int *removedOut, WriterHistoryOdbcHistory *h, int replace) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_deleteUnusedInstances";
    *removedOut = 0;
    if (!WriterHistoryOdbc_removeUnregisteredInstance(h, removedOut, METHOD_NAME)) {
        return 0;
    }
    // The second pass gives up instances that are still alive or disposed, so it needs the
    // caller's request and the history's permission, and it is skipped when the first pass has
    // already made room.
    if (*removedOut || !replace || !h->property.replaceEmptyInstances) {
        return 1;
    }
    return WriterHistoryOdbc_removeEmptyInstances(h, removedOut, METHOD_NAME);
}
