// Which samples the writer may give up and when instances miss their deadlines.
//
// Sample states: 1 keep, 2 elapsed (keep duration over, unacknowledged), 3 not elapsed
// (acknowledged, keep duration running), 4 possible, 5 removed (in memory only, while on loan).
// With in-memory state the bounds firstNonReclaimableSn and firstNonElapsedSn decide; without it
// the row's sample_state does, and an acknowledgement moves the rows below it in one transaction.
//
// Deadlines: every instance row carries its next deadline; the check moves every due instance's
// deadline with one statement and reports the highest due key hash, so a writer with many
// instances learns how many it missed without reading them one by one.

#include <arpa/inet.h>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/plugin/odbc_log.h"

namespace {

// Valid only for histories created as WriterHistoryOdbcHistory: static_cast checks nothing at run
// time, so a history of another plugin would be read with the wrong layout.
WriterHistoryOdbcHistory *WriterHistoryOdbcHistory_of(WriterHistoryPluginHistory *history) {
    return static_cast<WriterHistoryOdbcHistory *>(history);
}

// Works only while base is the first member of WriterHistoryOdbcSample. reinterpret_cast adjusts
// no offset, so a member placed before base would shift every field read through the result.
WriterHistoryOdbcSample *WriterHistoryOdbc_sampleOf(WriterHistorySample *sample) {
    return reinterpret_cast<WriterHistoryOdbcSample *>(sample);
}

// The moment a sample's minimum keep time ends: written at 100 s with a minSampleKeepDuration of 5
// s gives 105 s. The ageing further down adds sampleKeepDuration instead, which is a separate
// field.
QAVClockTime WriterHistoryOdbc_expiryOf(const WriterHistoryOdbcHistory *h, const QAVClockTime &written) {
    return WriterHistoryOdbc_timeAdd(written, h->minSampleKeepDuration);
}

// A deadline that equals now counts as missed: with nextDeadline 10 s the instance is due at 10 s,
// not just after it. Unregistered and disposed instances are not due, however old their deadline
// is.
int WriterHistoryOdbc_due(const WriterHistoryOdbcInstance *instance, const QAVClockTime &now) {
    return instance->base.registered && !instance->disposed &&
           !WriterHistoryOdbc_timeBefore(now, instance->nextDeadline);
}

// The oldest row not yet reclaimable; *found 0 when every row is.
int WriterHistoryOdbc_oldestNonReclaimable(WriterHistoryOdbcHistory *h, int *found, const char *methodName) {
    // The row found is left in the shared h->odbcSample buffer, where the caller reads its number
    // and timestamp, so nothing may reuse that buffer in between.
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_findOldestNonReclaimableSampleStmt, methodName,
                                   "select oldest nonreclaimable sample")) {
        return 0;
    }
    // The result is held back instead of returned at once, because the cursor has to be closed
    // after a failed fetch too.
    const int fetched = WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_findOldestNonReclaimableSampleStmt,
                                                found, methodName, "fetch oldest nonreclaimable sample");
    if (fetched && *found) {
        WriterHistoryOdbcPlugin_copySampleBigints(h);
    }
    // closeCursor stands to the left of && so that it runs whatever the fetch returned; with the
    // operands swapped, a failed fetch would leave the cursor open.
    return WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_findOldestNonReclaimableSampleStmt,
                                         methodName) &&
           fetched;
}

// Executes a state-change statement and adds the rows it changed.
int WriterHistoryOdbc_changeRows(WriterHistoryOdbcHistory *h, WriterHistoryOdbcStatementIndex index,
                                 SQLLEN *total, const char *methodName, const char *text) {
    // On failure *total stays as it was. On success the count is added, not assigned, so one total
    // can run through several statements: 3 rows and then 2 rows give 5.
    if (!WriterHistoryOdbc_execute(h, index, methodName, text)) {
        return 0;
    }
    // A negative count means the number of changed rows is unknown. That is treated as a failure,
    // since the callers subtract this number from their counters.
    const SQLLEN rows = WriterHistoryOdbc_rowCount(h, index, methodName);
    if (rows < 0) {
        return 0;
    }
    *total += rows;
    return 1;
}

// Steps 1-4 of an acknowledgement without in-memory state: the cached samples below sn.
// A volatile history removes them, which changes the cache, so the walk starts again after
// each removal.
int WriterHistoryOdbc_acknowledgeCached(WriterHistoryOdbcHistory *h, int32_t *reclaimed,
                                        const REDASequenceNumber &sn, const char *methodName) {
    int restart = 1;
    while (restart) {
        restart = 0;
        // Each pass begins at the front of the cache. Samples handled by an earlier pass and still
        // cached are met again, but their state no longer matches a case below, so they are not
        // counted twice.
        if (!WriterHistoryOdbcCache_beginIteration(&h->sampleCache)) {
            WriterHistoryOdbc_logText(methodName, "reset sample cache iteration");
            return 0;
        }
        void *entry = nullptr;
        while (!restart && WriterHistoryOdbcCache_next(&entry, &h->sampleCache) && entry != nullptr) {
            auto *sample = static_cast<WriterHistoryOdbcSample *>(entry);
            // sn itself is excluded: with sn 10, sample 9 is the last one handled. Stopping here
            // instead of skipping relies on the cache handing out samples in ascending sequence
            // number.
            if (WriterHistoryOdbc_snCompare(sample->base.sn, sn) >= 0) {
                break;
            }
            // The old state is kept because the branches below overwrite sampleState, and the
            // decision at the end of the loop compares the two.
            const uint8_t before = sample->sampleState;
            auto *instance = reinterpret_cast<WriterHistoryOdbcInstance *>(sample->base.instance);
            // An end-of-coherent-set sample is not counted against an instance, so the pointer is
            // cleared and the per-instance counters below are skipped.
            if (sample->base.kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
                instance = nullptr;
            }
            // An acknowledgement frees a sample whose keep duration is over, and also a kept one
            // when the history has no keep durations. A kept sample in keep-duration mode only
            // moves to not elapsed further down and stays held until its time has run out.
            const int goes = before == WriterHistoryOdbc_SAMPLE_STATE_ELAPSED ||
                             (before == WriterHistoryOdbc_SAMPLE_STATE_KEEP && !h->keepDurationMode);
            // The history keeps reclaimable samples, so nothing leaves the cache: only the state
            // in memory changes here, and the matching row is changed by the statements that the
            // caller runs afterwards.
            if (goes && h->keepReclaimableSamples) {
                sample->sampleState = WriterHistoryOdbc_SAMPLE_STATE_POSSIBLE;
            } else if (goes) {
                int instanceRemoved = 0;
                int sampleRemoved = 0;
                // Read before the removal, because the sample may not be touched once
                // checkRemoveSample has run.
                const int onLoan = sample->loanCount != 0;
                if (!WriterHistoryOdbcPlugin_checkRemoveSample(sample, &instanceRemoved, &sampleRemoved, h, 1,
                                                               1)) {
                    WriterHistoryOdbc_logText(methodName, "check sample removal");
                    return 0;
                }
                // The row went with the sample: the statements below no longer count it.
                --h->nonReclaimableCount;
                // The removal can take the instance along with its last sample, in which case the
                // pointer is no longer usable and there is no counter left to lower.
                if (instance != nullptr && !instanceRemoved) {
                    --instance->nonReclaimableCount;
                }
                *reclaimed = *reclaimed || !onLoan;
                // The removal has invalidated the iteration. The flag ends the inner loop and
                // makes the outer one reset the cache iteration before the next sample is read.
                restart = 1;
                continue;
            } else if (before == WriterHistoryOdbc_SAMPLE_STATE_KEEP) {
                sample->sampleState = WriterHistoryOdbc_SAMPLE_STATE_NOT_ELAPSED;
            }
            // Only samples that stay in the cache get here, as the removal branch has already
            // continued. One with a row is left out of the history count, because the state-change
            // statement will count that row in total; subtracting it here too would take it off
            // twice. The instance count is not covered by total, so it is lowered in either case.
            if (goes) {
                if (!sample->inDatabase) {
                    --h->nonReclaimableCount;
                }
                if (instance != nullptr) {
                    --instance->nonReclaimableCount;
                }
            }
            if (sample->sampleState != before && sample->loanCount == 0) {
                *reclaimed = 1;
            }
        }
    }
    return 1;
}

}  // namespace

// Every sample below sn is acknowledged; without in-memory state the rows below it change state
// (a volatile history deletes them) in one transaction.
int WriterHistoryOdbcPlugin_changeFirstNonReclaimableSnI(WriterHistoryOdbcHistory *h, int32_t *reclaimedOut,
                                                         const REDASequenceNumber &sn) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_changeFirstNonReclaimableSnI";
    int32_t reclaimed = 0;
    // The cached samples go first: in a history that does not keep reclaimable samples their rows
    // leave with them, and the statements below then count only what is left in the table.
    if (!WriterHistoryOdbc_acknowledgeCached(h, &reclaimed, sn, METHOD_NAME)) {
        return 0;
    }
    REDASequenceNumber first;
    if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "get first available sn");
        return 0;
    }
    // The statements below take their upper limit from this shared row buffer, so it has to be set
    // after the calls above, which may use the buffer themselves.
    h->odbcSample->base.sn = sn;
    SQLLEN total = 0;
    int ok = 1;
    if (h->keepSamplesPresent) {
        // With keep durations the rows move to not elapsed and remain non-reclaimable, so they are
        // executed without being counted. Without them the rows become reclaimable at once and go
        // into total. For 3 keep rows and 2 elapsed rows below sn, total ends at 2 in the first
        // case and at 5 in the second.
        ok = h->keepDurationMode
                 ? WriterHistoryOdbc_execute(h, WriterHistoryOdbc_changeKeepToNotElapsedForReclaimSnStmt,
                                             METHOD_NAME, "change sample states from keep to not elapsed")
                 : WriterHistoryOdbc_changeRows(h, WriterHistoryOdbc_changeKeepToPossibleForReclaimSnStmt,
                                                &total, METHOD_NAME,
                                                "change sample states from keep to if_possible (or delete "
                                                "samples for volatile durability)");
    }
    // Runs in both modes, since an elapsed row was waiting only for this acknowledgement. After a
    // failure of the statement before it, the && skips it and the transaction is rolled back.
    ok = ok &&
         WriterHistoryOdbc_changeRows(h, WriterHistoryOdbc_changeElapsedToPossibleForReclaimSnStmt, &total,
                                      METHOD_NAME, "change sample states from elapsed to if_possible");
    // Needed only when rows were really deleted. It runs before the commit, so the deletion and
    // this step take effect together or not at all.
    if (ok && !h->keepReclaimableSamples && total > 0) {
        ok = WriterHistoryOdbc_keepNumbering(h, METHOD_NAME);
    }
    if (!ok || !WriterHistoryOdbc_commit(h, METHOD_NAME)) {
        WriterHistoryOdbc_rollback(h, METHOD_NAME);
        return 0;
    }
    h->keepSamplesPresent = 0;
    // The row counters change only after the commit has succeeded; a rolled back transaction
    // leaves its rows in the table, and they must still be counted. sampleCount shrinks only where
    // the rows were deleted, not where they merely changed state.
    if (total > 0) {
        h->nonReclaimableCount -= static_cast<int32_t>(total);
        if (!h->keepReclaimableSamples) {
            h->sampleCount -= static_cast<uint32_t>(total);
        }
        reclaimed = 1;
    }
    // The lowest sample may have gone, so the remembered number can no longer be relied on. This
    // happens even when total is 0, because the cache walk may have removed samples of its own.
    if (!h->keepReclaimableSamples) {
        h->firstAvailableSn = WriterHistoryOdbc_SN_UNDETERMINED;
    }
    if (reclaimedOut != nullptr) {
        *reclaimedOut = reclaimed;
    }
    return 1;
}

namespace {

// The cursor only moves forward, past the entries the bounds have made reclaimable.
void WriterHistoryOdbc_advanceReclaimCursor(WriterHistoryOdbcHistory *h) {
    // Stops at the first entry still held, or at null when there is none. Callers have to handle
    // null, which here means that nothing in the list is non-reclaimable.
    while (h->reclaimCursor != nullptr &&
           !WriterHistoryOdbcPlugin_isSnNonReclaimable(h, h->reclaimCursor->sn)) {
        // The list links nodes and not entries; owner leads from a node back to the sample info
        // that contains it.
        WriterHistoryOdbcListNode *next = h->reclaimCursor->historyNode.next;
        h->reclaimCursor =
            next != nullptr ? static_cast<WriterHistoryOdbcSampleInfo *>(next->owner) : nullptr;
    }
}

}  // namespace

// Reports the oldest sample still held and the time its minimum keep duration ends. With in-memory
// state the answer comes from the reclaim cursor, otherwise from a query on the table. Neither
// output array is written when the call fails.
int32_t WriterHistoryOdbcPlugin_getFirstNonReclaimableSn(WriterHistoryPlugin *, REDASequenceNumber *snsOut,
                                                         QAVClockTime *timesOut,
                                                         WriterHistoryPluginHistory *history,
                                                         int32_t sessionCount, const int32_t *) {
    const char *const METHOD_NAME = "WriterHistory_getFirstNonReclaimableSn";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, nullptr, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    // The answer when nothing is held: the number the next sample will get, paired with a time
    // that never comes.
    REDASequenceNumber sn = h->nextSn;
    QAVClockTime expiry = QAVClockTime_INFINITE;
    if (h->inMemoryState) {
        (void)WriterHistoryOdbc_removeInvalidSampleInfo(h);
        // The cursor may still stand on entries that became reclaimable since the last call, so it
        // is moved up before it is read.
        WriterHistoryOdbc_advanceReclaimCursor(h);
        if (h->reclaimCursor != nullptr) {
            sn = h->reclaimCursor->sn;
            expiry = WriterHistoryOdbc_expiryOf(h, h->reclaimCursor->writerTimestamp);
        }
    } else {
        int found = 0;
        if (!WriterHistoryOdbc_oldestNonReclaimable(h, &found, METHOD_NAME)) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (found) {
            sn = h->odbcSample->base.sn;
            expiry = WriterHistoryOdbc_expiryOf(h, h->odbcSample->writerTimestamp);
        }
    }
    // One slot is filled even for a sessionCount of 0 or less, so an array passed in needs room
    // for at least one element. With 3 sessions all three slots get the same values.
    for (int32_t i = 0; i < (sessionCount < 1 ? 1 : sessionCount); ++i) {
        if (snsOut != nullptr) {
            snsOut[i] = sn;
        }
        if (timesOut != nullptr) {
            timesOut[i] = expiry;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

namespace {

// A sample that is not cached: its row alone changes (a volatile history deletes it).
int32_t WriterHistoryOdbc_makeRowReclaimable(WriterHistoryOdbcHistory *h, int32_t *reclaimed,
                                             const REDASequenceNumber &sn, const char *methodName) {
    // Stays null for a keyed history without instance replacement, or when the sample has no row.
    // Then only the counters of the history are adjusted at the end.
    WriterHistoryOdbcInstance *instance = nullptr;
    if (h->property.keyless) {
        instance = h->odbcInstance;
    } else if (h->property.instanceReplacement != 0) {
        // A row does not say in memory which instance it belongs to, so its key hash is fetched by
        // sequence number and the instance is looked up from that.
        h->parameters.sn = sn;
        int found = 0;
        const int ok = WriterHistoryOdbc_execute(h, WriterHistoryOdbc_getSampleInstanceStmt, methodName,
                                                 "get sample instance") &&
                       WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_getSampleInstanceStmt, &found, methodName,
                                               "fetch instance");
        // The close is tested first so that it also runs after a failed execute or fetch.
        if (!WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_getSampleInstanceStmt, methodName) || !ok) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (found) {
            // The length is stored in network byte order. It is converted in a copy, which leaves
            // the bound parameter buffer as the database filled it.
            MIGKeyHash keyHash = h->parameters.keyHash;
            keyHash.length = ntohl(keyHash.length);
            // Only an error ends the call. With another result the work goes on, and a null
            // instance simply means that no instance counter is adjusted.
            if (WriterHistoryOdbcPlugin_instancePresent(&instance, h, &keyHash) ==
                WRITERHISTORY_RETCODE_ERROR) {
                WriterHistoryOdbc_logText(methodName, "instance present");
                return WRITERHISTORY_RETCODE_ERROR;
            }
        }
    }
    h->odbcSample->base.sn = sn;
    SQLLEN rows = 0;
    // rows is 0 when the statement matches nothing. The call then still succeeds, but all counters
    // stay put and the sample is not reported as reclaimed.
    int ok = WriterHistoryOdbc_changeRows(h, WriterHistoryOdbc_setReclaimableStmt, &rows, methodName,
                                          "set sample to reclaimable");
    if (ok && !h->keepReclaimableSamples && rows > 0) {
        ok = WriterHistoryOdbc_keepNumbering(h, methodName);
    }
    if (!ok || !WriterHistoryOdbc_commit(h, methodName)) {
        WriterHistoryOdbc_rollback(h, methodName);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    *reclaimed = rows > 0;
    // Applied after the commit and by the number of rows changed, not by a fixed 1, so the
    // counters follow what the table really did.
    h->nonReclaimableCount -= static_cast<int32_t>(rows);
    if (instance != nullptr) {
        instance->nonReclaimableCount -= static_cast<int32_t>(rows);
    }
    if (!h->keepReclaimableSamples) {
        h->sampleCount -= static_cast<uint32_t>(rows);
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Moves a bound only if it points exactly at the removed sample. With sn 7, a bound of 7 becomes
// 8, while a bound of 5 stays because sample 5 may still be held.
void WriterHistoryOdbc_forgetBounds(WriterHistoryOdbcHistory *h, const REDASequenceNumber &sn) {
    if (WriterHistoryOdbc_snCompare(h->firstNonReclaimableSn, sn) == 0) {
        h->firstNonReclaimableSn = WriterHistoryOdbc_snNext(sn);
    }
    if (WriterHistoryOdbc_snCompare(h->firstNonElapsedSn, sn) == 0) {
        h->firstNonElapsedSn = WriterHistoryOdbc_snNext(sn);
    }
}

// A cached (or given) sample that is still non-reclaimable becomes reclaimable.
int32_t WriterHistoryOdbc_makeSampleReclaimable(WriterHistoryOdbcHistory *h, WriterHistoryOdbcSample *sample,
                                                const char *methodName) {
    // The caller must have checked that the sample is still non-reclaimable. The counters are
    // lowered without a further test, so a second call for the same sample would count it twice.
    auto *instance = sample->base.kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET
                         ? nullptr
                         : reinterpret_cast<WriterHistoryOdbcInstance *>(sample->base.instance);
    // Copied because the bounds are adjusted after checkRemoveSample, when the sample itself may
    // be gone.
    const REDASequenceNumber sn = sample->base.sn;
    // Lowered before the removal, while the instance pointer is certainly valid; the call below
    // can remove the instance too. If it fails, the counts are put back.
    --h->nonReclaimableCount;
    if (instance != nullptr) {
        --instance->nonReclaimableCount;
    }
    if (!h->keepReclaimableSamples) {
        int instanceRemoved = 0;
        int sampleRemoved = 0;
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(sample, &instanceRemoved, &sampleRemoved, h, 0, 1)) {
            // Only a sample that is still there is counted again. If the call failed after
            // removing it, the lowered counts are already right, and an instance that was removed
            // must not be touched.
            if (!sampleRemoved) {
                ++h->nonReclaimableCount;
                if (instance != nullptr && !instanceRemoved) {
                    ++instance->nonReclaimableCount;
                }
            }
            WriterHistoryOdbc_logText(methodName, "check sample removal");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (h->inMemoryState) {
            WriterHistoryOdbc_forgetBounds(h, sn);
        }
        return WRITERHISTORY_RETCODE_OK;
    }
    sample->sampleState = WriterHistoryOdbc_SAMPLE_STATE_POSSIBLE;
    // With in-memory state the bounds decide and the row's state is not consulted, so no write is
    // needed. A sample without a row has nothing to update either.
    if (!h->inMemoryState && sample->inDatabase) {
        WriterHistoryOdbcPlugin_copySampleToRowForUpdate(h, sample);
        if (!WriterHistoryOdbc_executeWrite(h, WriterHistoryOdbc_updateSampleStmt, methodName,
                                            "update sample")) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        WriterHistoryOdbcPlugin_snapshotSample(sample);
    }
    return WRITERHISTORY_RETCODE_OK;
}

}  // namespace

// Gives up one sample out of turn, named either by base or by *sn. At least one must be given: sn
// is read only when base is null, and it is not checked for null itself. A sample found in memory
// is handled through its object, otherwise its row is changed directly, and finally the in-memory
// bounds are brought into line.
int32_t WriterHistoryOdbcPlugin_makeSampleReclaimable(WriterHistoryPlugin *, int32_t *reclaimedOut,
                                                      WriterHistoryPluginHistory *history,
                                                      WriterHistorySample *base, int32_t,
                                                      const REDASequenceNumber *sn, const QAVClockTime *now) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_makeSampleReclaimable";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    int32_t reclaimed = 0;
    // Cleared before the first step that can fail, so every error return leaves 0 in the output.
    if (reclaimedOut != nullptr) {
        *reclaimedOut = 0;
    }
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, now, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    // Copied by value, since the sample behind base may be removed before target is used for the
    // last time.
    const REDASequenceNumber target = base != nullptr ? base->sn : *sn;
    WriterHistoryOdbcSample *sample = base != nullptr ? WriterHistoryOdbc_sampleOf(base) : nullptr;
    if (sample == nullptr) {
        sample = WriterHistoryOdbc_cachedSample(h, target);
    }
    if (sample == nullptr) {
        const int32_t code = WriterHistoryOdbc_makeRowReclaimable(h, &reclaimed, target, METHOD_NAME);
        if (code != WRITERHISTORY_RETCODE_OK) {
            return code;
        }
    } else {
        // Read now because the removal below may take the sample away. A sample on loan is still
        // in use by its borrower and is not reported as reclaimed.
        reclaimed = sample->loanCount == 0;
        if (WriterHistoryOdbcPlugin_isSampleNonReclaimable(h, sample)) {
            const int32_t code = WriterHistoryOdbc_makeSampleReclaimable(h, sample, METHOD_NAME);
            if (code != WRITERHISTORY_RETCODE_OK) {
                return code;
            }
        }
    }
    // Where reclaimable samples are not kept, the target was the oldest available one, so the
    // first available number has to move on. A failure is only logged: the sample has already been
    // given up and that cannot be taken back here.
    if (!h->keepReclaimableSamples && WriterHistoryOdbc_snCompare(target, h->firstAvailableSn) == 0 &&
        !WriterHistoryOdbc_advanceFirstAvailableSn(h)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "advance first available sn");
    }
    // The bound steps past the sample only when it is the oldest one not yet reclaimable, and
    // never back below what an acknowledgement has passed: a cursor left behind on an
    // acknowledged entry would otherwise take the bound back and hold those samples again.
    WriterHistoryOdbc_advanceReclaimCursor(h);
    if (h->inMemoryState && h->reclaimCursor != nullptr &&
        WriterHistoryOdbc_snCompare(h->reclaimCursor->sn, target) == 0) {
        WriterHistoryOdbcListNode *next = h->reclaimCursor->historyNode.next;
        h->reclaimCursor =
            next != nullptr ? static_cast<WriterHistoryOdbcSampleInfo *>(next->owner) : nullptr;
        // The next listed entry sets the new bound, so gaps are skipped: with entries 5 and 8 and
        // target 5, a bound of 5 becomes 8. If an acknowledgement has already taken the bound to
        // 10, it stays at 10. Without a further entry nothing below nextSn is held.
        const REDASequenceNumber after = h->reclaimCursor != nullptr ? h->reclaimCursor->sn : h->nextSn;
        if (WriterHistoryOdbc_snCompare(after, h->firstNonReclaimableSn) > 0) {
            h->firstNonReclaimableSn = after;
        }
    }
    if (reclaimedOut != nullptr) {
        *reclaimedOut = reclaimed;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// ---- lifespan ----

int32_t WriterHistoryOdbcPlugin_pruneLifespanExpiredSamples(WriterHistoryPlugin *, int32_t *prunedOut,
                                                            WriterHistoryPluginHistory *history,
                                                            const QAVClockTime *now, int32_t) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_pruneLifespanExpiredSamples";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    if (prunedOut != nullptr) {
        *prunedOut = 0;
    }
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, now, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    // Nothing can expire under an infinite lifespan, so the call succeeds with 0 pruned and never
    // starts a prune.
    if (WriterHistoryOdbc_timeIsInfinite(h->property.lifespan)) {
        return WRITERHISTORY_RETCODE_OK;
    }
    int instanceRemoved = 0;
    int sampleRemoved = 0;
    // Both flags are needed for the call, but only sampleRemoved is passed on to the caller.
    if (!WriterHistoryOdbcPlugin_pruneLifespan(&instanceRemoved, &sampleRemoved, h)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "prune lifespan");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (prunedOut != nullptr) {
        *prunedOut = sampleRemoved;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Replaces the lifespan and prunes in the order that treats samples consistently. Going from 10 s
// to 5 s, a sample 8 s old expires under the new value. Going from 5 s to 10 s, the same sample
// had already expired under the old value and is pruned before the change, so a longer lifespan
// does not bring it back.
int32_t WriterHistoryOdbcPlugin_setLifespan(WriterHistoryPlugin *, WriterHistoryPluginHistory *history,
                                            const QAVClockTime *lifespan, const QAVClockTime *now) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_setLifespan";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, now, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    const QAVClockTime current = h->property.lifespan;
    if (current.sec == lifespan->sec && current.frac == lifespan->frac) {
        return WRITERHISTORY_RETCODE_OK;
    }
    int instanceRemoved = 0;
    int sampleRemoved = 0;
    // A shorter lifespan is in force before the prune; a longer one only after the old one pruned.
    if (WriterHistoryOdbc_timeBefore(*lifespan, current)) {
        h->property.lifespan = *lifespan;
        // A failed prune does not undo the change: the shorter lifespan stays in force, the
        // failure is logged, and the call still returns OK. A later prune works with the new
        // value.
        if (!WriterHistoryOdbcPlugin_pruneLifespan(&instanceRemoved, &sampleRemoved, h)) {
            WriterHistoryOdbc_logText(METHOD_NAME, "prune lifespan expired samples (lifespan has been set)");
        }
        return WRITERHISTORY_RETCODE_OK;
    }
    // With an infinite old lifespan no sample can have expired, so the prune is skipped. Otherwise
    // a failure returns before the assignment below and the old lifespan stays in force.
    if (!WriterHistoryOdbc_timeIsInfinite(current) &&
        !WriterHistoryOdbcPlugin_pruneLifespan(&instanceRemoved, &sampleRemoved, h)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "prune lifespan expired samples (lifespan has not been set)");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    h->property.lifespan = *lifespan;
    return WRITERHISTORY_RETCODE_OK;
}

// ---- keep duration ----

namespace {

// Follows the history order and gives null after the last entry. info itself must not be null.
WriterHistoryOdbcSampleInfo *WriterHistoryOdbc_nextInfo(const WriterHistoryOdbcSampleInfo *info) {
    WriterHistoryOdbcListNode *next = info->historyNode.next;
    return next != nullptr ? static_cast<WriterHistoryOdbcSampleInfo *>(next->owner) : nullptr;
}

}  // namespace

// The walk starts at the reclaim cursor: every entry before it is reclaimable already, so below
// both bounds that keep-duration mode consults.
void WriterHistoryOdbcPlugin_updateSampleKeepDurationWithInMemoryState(int *reclaimedOut,
                                                                       REDASequenceNumber *firstNotElapsedOut,
                                                                       QAVClockTime *nextExpiryOut,
                                                                       WriterHistoryOdbcHistory *h,
                                                                       const QAVClockTime &now) {
    (void)WriterHistoryOdbc_removeInvalidSampleInfo(h);
    // A sample has elapsed when it was written at or before this marker. At 100 s with a duration
    // of 30 s the marker is 70 s: a sample written at 70 s has elapsed, one written at 71 s has
    // not. An infinite duration puts the marker at time zero, so that samples written later do not
    // elapse.
    const QAVClockTime marker = WriterHistoryOdbc_timeIsInfinite(h->sampleKeepDuration)
                                    ? QAVClockTime{0, 0}
                                    : WriterHistoryOdbc_timeSubtract(now, h->sampleKeepDuration);
    const REDASequenceNumber before = h->firstNonElapsedSn;
    WriterHistoryOdbcSampleInfo *bound = h->keepDurationMode ? h->reclaimCursor : nullptr;
    // Passes entries below the old bound or old enough, and stops at the first younger one. With
    // marker 70 s, old bound 4 and samples 4, 5, 6 written at 60, 75 and 65 s, it stops at 5;
    // sample 6 has to wait behind it although its own time is over.
    while (bound != nullptr && (WriterHistoryOdbc_snCompare(bound->sn, before) < 0 ||
                                !WriterHistoryOdbc_timeBefore(marker, bound->writerTimestamp))) {
        bound = WriterHistoryOdbc_nextInfo(bound);
    }
    // Everything below this number has elapsed. When the walk ran off the end, that covers all
    // samples written so far.
    const REDASequenceNumber after = bound != nullptr ? bound->sn : h->nextSn;
    int reclaimed = 0;
    for (WriterHistoryOdbcSampleInfo *info = h->reclaimCursor;
         info != nullptr && WriterHistoryOdbc_snCompare(info->sn, after) < 0;
         info = WriterHistoryOdbc_nextInfo(info)) {
        // Entries below the old bound were dealt with by an earlier ageing, and reclaimable ones
        // have left the counters already; counting either again would make the counters too low.
        if (WriterHistoryOdbc_snCompare(info->sn, before) < 0 ||
            !WriterHistoryOdbcPlugin_isSnNonReclaimable(h, info->sn)) {
            continue;
        }
        // The new bound is put in place just long enough to ask whether it frees this entry, then
        // the old one is restored, because the check at the top of the loop must see the old state
        // for the next entry. An elapsed sample can still be held, for instance while it is
        // unacknowledged.
        h->firstNonElapsedSn = after;
        const int stillHeld = WriterHistoryOdbcPlugin_isSnNonReclaimable(h, info->sn);
        h->firstNonElapsedSn = before;
        if (!stillHeld) {
            WriterHistoryOdbc_noteInstance(h, info->instance);
            --h->nonReclaimableCount;
            if (info->instance != nullptr) {
                --info->instance->nonReclaimableCount;
            }
            reclaimed = 1;
        }
    }
    // The bound only moves up; lowering it would hold samples again that have already been taken
    // out of the counters.
    if (WriterHistoryOdbc_snCompare(after, before) > 0) {
        h->firstNonElapsedSn = after;
    }
    if (reclaimedOut != nullptr) {
        *reclaimedOut = reclaimed;
    }
    if (firstNotElapsedOut != nullptr) {
        *firstNotElapsedOut = h->firstNonElapsedSn;
    }
    // The next ageing has work to do when the sample at the bound runs out: written at 75 s with a
    // duration of 30 s, that is 105 s. Without such a sample there is no time to wait for.
    if (nextExpiryOut != nullptr) {
        *nextExpiryOut = bound != nullptr
                             ? WriterHistoryOdbc_timeAdd(bound->writerTimestamp, h->sampleKeepDuration)
                             : QAVClockTime_INFINITE;
    }
}

// The ageing reports one bound for the history, which every session shares: the sessions of a
// durable writer all read the same table.
int32_t WriterHistoryOdbcPlugin_checkSampleKeepDuration(
    WriterHistoryPlugin *, int32_t *reclaimedOut, REDASequenceNumber *snsOut, QAVClockTime *expiryTimesOut,
    WriterHistoryPluginHistory *history, int32_t sessionCount, const int32_t *, const QAVClockTime *now) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_checkSampleKeepDuration";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    if (reclaimedOut != nullptr) {
        *reclaimedOut = 0;
    }
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, now, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    // Nothing ages without keep durations: the next number, never expiring, is the bound.
    REDASequenceNumber firstNotElapsed = h->nextSn;
    QAVClockTime nextExpiry = QAVClockTime_INFINITE;
    // Both ways give the same three results. With in-memory state the bounds are moved, which
    // cannot fail; otherwise the table is updated, and an error there returns before the session
    // arrays are filled.
    if (h->keepDurationMode && h->inMemoryState) {
        int reclaimed = 0;
        // Ageing is measured against h->now and not against the now argument, as in the row-based
        // branch below.
        WriterHistoryOdbcPlugin_updateSampleKeepDurationWithInMemoryState(&reclaimed, &firstNotElapsed,
                                                                          &nextExpiry, h, h->now);
        if (reclaimedOut != nullptr) {
            *reclaimedOut = reclaimed;
        }
    } else if (h->keepDurationMode) {
        int reclaimed = 0;
        if (WriterHistoryOdbcPlugin_updateSampleKeepDuration(&firstNotElapsed, &h->now, h, &reclaimed,
                                                             &nextExpiry) != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbc_logText(METHOD_NAME, "prune sample keep duration");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (reclaimedOut != nullptr) {
            *reclaimedOut = reclaimed;
        }
    }
    // Unlike getFirstNonReclaimableSn, a sessionCount of 0 writes nothing here.
    for (int32_t i = 0; i < sessionCount; ++i) {
        if (snsOut != nullptr) {
            snsOut[i] = firstNotElapsed;
        }
        if (expiryTimesOut != nullptr) {
            expiryTimesOut[i] = nextExpiry;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

// ---- deadlines ----

namespace {

// Every instance row gets its next deadline moved to the new period, then every cached instance.
int WriterHistoryOdbc_shiftInstanceRows(WriterHistoryOdbcHistory *h, const QAVClockTime &period,
                                        const char *methodName) {
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_selectInstanceStmt, methodName, "select instances")) {
        return 0;
    }
    int ok = 1;
    int found = 1;
    while (ok) {
        ok = WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_selectInstanceStmt, &found, methodName,
                                     "fetch instance");
        if (!ok || !found) {
            break;
        }
        // Has to come before nextDeadline is read from the row buffer, and again for every fetched
        // row.
        WriterHistoryOdbcPlugin_copyInstanceBigints(h);
        QAVClockTime shifted;
        WriterHistoryOdbcPlugin_shiftDeadline(&shifted, &h->odbcInstance->nextDeadline,
                                              &h->property.deadlinePeriod, &period);
        // The update statement takes its values from the same buffer the fetch filled, so the new
        // deadline is written back there before it runs.
        h->odbcInstance->nextDeadline = shifted;
        ok = WriterHistoryOdbc_execute(h, WriterHistoryOdbc_updateInstanceManualStmt, methodName,
                                       "update instance");
    }
    // Closed even when the loop ended in an error, and before the commit or rollback that follows.
    ok = WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_selectInstanceStmt, methodName) && ok;
    // Reset before the commit because this is the last step that can fail. A failure can still
    // roll the rows back; after the commit it would leave the table and the cache on different
    // periods.
    if (ok && !WriterHistoryOdbcCache_beginIteration(&h->instanceCache)) {
        WriterHistoryOdbc_logText(methodName, "reset instance cache iteration");
        ok = 0;
    }
    if (!ok || !WriterHistoryOdbc_commit(h, methodName)) {
        WriterHistoryOdbc_rollback(h, methodName);
        return 0;
    }
    // The cached instances follow only once the rows are committed, so after a rollback they still
    // agree with the table.
    void *entry = nullptr;
    while (WriterHistoryOdbcCache_next(&entry, &h->instanceCache) && entry != nullptr) {
        auto *instance = static_cast<WriterHistoryOdbcInstance *>(entry);
        QAVClockTime shifted;
        // Shifts from the period still stored in the history, which is why the caller may replace
        // deadlinePeriod only after this function has returned.
        WriterHistoryOdbcPlugin_shiftDeadline(&shifted, &instance->nextDeadline, &h->property.deadlinePeriod,
                                              &period);
        instance->nextDeadline = shifted;
    }
    return 1;
}

// Keyed: one statement moves every due instance; the highest due key hash is reported.
int WriterHistoryOdbc_checkInstanceRows(WriterHistoryOdbcHistory *h, int32_t *missed, MIGKeyHash *keyHash,
                                        const QAVClockTime &next, const char *methodName) {
    h->parameters.now = h->now;
    int found = 0;
    int ok = WriterHistoryOdbc_execute(h, WriterHistoryOdbc_lastInstanceDeadlineExpiredStmt, methodName,
                                       "execute select last instance deadline expired statement") &&
             WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_lastInstanceDeadlineExpiredStmt, &found, methodName,
                                     "fetch last instance with deadline expired");
    // The cursor is closed before the update below, and also when the select failed.
    if (!WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_lastInstanceDeadlineExpiredStmt, methodName) ||
        !ok) {
        return 0;
    }
    // No instance is due: missed and keyHash keep the defaults the caller set, and neither the
    // rows nor the cache are touched.
    if (!found) {
        return 1;
    }
    *keyHash = h->odbcInstance->base.keyHash;
    // The row holds the length in network byte order; the caller expects it in host order.
    keyHash->length = ntohl(keyHash->length);
    h->odbcInstance->nextDeadline = next;
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_updateNextDeadlineStmt, methodName,
                                   "update next deadlines")) {
        return 0;
    }
    // The number of rows moved is the number of instances that missed. With three due instances
    // *missed is 3, while keyHash names only the highest of them.
    const SQLLEN rows = WriterHistoryOdbc_rowCount(h, WriterHistoryOdbc_updateNextDeadlineStmt, methodName);
    if (rows < 0) {
        WriterHistoryOdbc_logText(methodName, "rowcount");
        return 0;
    }
    *missed = static_cast<int32_t>(rows);
    if (!WriterHistoryOdbcCache_beginIteration(&h->instanceCache)) {
        WriterHistoryOdbc_logText(methodName, "reset instance cache iteration");
        return 0;
    }
    // Cached copies of the moved rows need the same new deadline, or the cache and the table would
    // disagree about which instances are due.
    void *entry = nullptr;
    while (WriterHistoryOdbcCache_next(&entry, &h->instanceCache) && entry != nullptr) {
        auto *instance = static_cast<WriterHistoryOdbcInstance *>(entry);
        if (WriterHistoryOdbc_due(instance, h->now)) {
            instance->nextDeadline = next;
        }
    }
    return 1;
}

// Without a matching row *earliest is left alone, so the caller must set a default first;
// checkDeadline passes in infinity.
int WriterHistoryOdbc_earliestDeadline(WriterHistoryOdbcHistory *h, QAVClockTime *earliest,
                                       const char *methodName) {
    int found = 0;
    const int ok = WriterHistoryOdbc_execute(h, WriterHistoryOdbc_earliestDeadlineStmt, methodName,
                                             "select the earliest deadline") &&
                   WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_earliestDeadlineStmt, &found, methodName,
                                           "fetch earliest deadline");
    if (!WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_earliestDeadlineStmt, methodName) || !ok) {
        return 0;
    }
    if (found) {
        // The result arrives in the shared instance buffer and has to pass through this call
        // before nextDeadline is read from it.
        WriterHistoryOdbcPlugin_copyInstanceBigints(h);
        *earliest = h->odbcInstance->nextDeadline;
    }
    return 1;
}

}  // namespace

// Changes the deadline period and moves the pending deadlines with it, so that instances already
// waiting are measured by the new period. An unchanged period returns early without touching a
// row.
int32_t WriterHistoryOdbcPlugin_setDeadline(WriterHistoryPlugin *, WriterHistoryPluginHistory *history,
                                            const QAVClockTime *period) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_setDeadline";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, nullptr, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    if (period->sec == h->property.deadlinePeriod.sec && period->frac == h->property.deadlinePeriod.frac) {
        return WRITERHISTORY_RETCODE_OK;
    }
    // A keyless history has a single instance held in odbcInstance, so its deadline is shifted in
    // memory without a statement. With keys, the rows and the cached instances both have to move.
    if (h->property.keyless) {
        QAVClockTime shifted;
        WriterHistoryOdbcPlugin_shiftDeadline(&shifted, &h->odbcInstance->nextDeadline,
                                              &h->property.deadlinePeriod, period);
        h->odbcInstance->nextDeadline = shifted;
    } else if (!WriterHistoryOdbc_shiftInstanceRows(h, *period, METHOD_NAME)) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // Assigned last: the shift needs the old period to work from, and after an error the old
    // period must stay valid for the deadlines that were not moved.
    h->property.deadlinePeriod = *period;
    return WRITERHISTORY_RETCODE_OK;
}

// Counts the instances whose deadline has passed, gives them a new one and tells the caller when
// to check again. The outputs are written only on success; an error return leaves them as the
// caller had them.
int32_t WriterHistoryOdbcPlugin_checkDeadline(WriterHistoryPlugin *, int32_t *missedOut,
                                              MIGKeyHash *keyHashOut, QAVClockTime *nextCheckOut,
                                              WriterHistoryPluginHistory *history, const QAVClockTime *now) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_checkDeadline";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    int32_t missed = 0;
    // Reported when no deadline was missed: a zeroed hash with length 16. Callers should go by the
    // missed count and not by the hash.
    MIGKeyHash keyHash = {};
    keyHash.length = 16;
    QAVClockTime nextCheck = QAVClockTime_INFINITE;
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, now, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    // Counted from now and not from the missed deadline, so a late check reports one miss per
    // instance. With a period of 10 s, a deadline at 100 s and a check at 125 s, one miss is
    // reported and the next deadline is 135 s.
    const QAVClockTime next = WriterHistoryOdbc_timeAdd(h->now, h->property.deadlinePeriod);
    // Without instances or with an infinite period there is nothing to miss, and the defaults go
    // out: 0 missed and a next check that never comes.
    if (h->instanceCount != 0 && !WriterHistoryOdbc_timeIsInfinite(h->property.deadlinePeriod)) {
        if (h->property.keyless) {
            WriterHistoryOdbcInstance *instance = h->odbcInstance;
            if (WriterHistoryOdbc_due(instance, h->now)) {
                keyHash = instance->base.keyHash;
                missed = 1;
                instance->nextDeadline = next;
            }
            // Read after the move above, so a deadline just missed is not handed back as the next
            // time to check.
            nextCheck = instance->nextDeadline;
        } else if (!WriterHistoryOdbc_checkInstanceRows(h, &missed, &keyHash, next, METHOD_NAME) ||
                   !WriterHistoryOdbc_earliestDeadline(h, &nextCheck, METHOD_NAME)) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    if (missedOut != nullptr) {
        *missedOut = missed;
    }
    if (keyHashOut != nullptr) {
        *keyHashOut = keyHash;
    }
    if (nextCheckOut != nullptr) {
        *nextCheckOut = nextCheck;
    }
    return WRITERHISTORY_RETCODE_OK;
}
