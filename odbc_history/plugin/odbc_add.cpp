// Taking in new data: register_instance, the creation of an instance, and add_sample with its
// sequence numbers, sample states, coherent sets and the one transaction per sample that writes
// its WS row, its instance's WI row and, when nothing else is stored, the WH row.

#include <chrono>
#include <cstdio>
#include <cstring>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/plugin/odbc_log.h"
#include "platform/reda/fast_buffer_pool.h"

namespace {

WriterHistoryOdbcHistory *WriterHistoryOdbcHistory_of(WriterHistoryPluginHistory *history) {
    return static_cast<WriterHistoryOdbcHistory *>(history);
}

void WriterHistoryOdbc_warn(const char *methodName, const QAVLogMessageTemplate &message) {
    WriterHistoryOdbc_log(QAVLog_LEVEL_WARNING, methodName, &message);
}

int WriterHistoryOdbc_isZeroGuid(const unsigned char *guid) {
    if (guid == nullptr) {
        return 1;
    }
    for (int i = 0; i < WriterHistoryOdbc_GUID_SIZE; ++i) {
        if (guid[i] != 0) {
            return 0;
        }
    }
    return 1;
}

QAVClockTime WriterHistoryOdbc_deadlineFrom(const WriterHistoryOdbcHistory *h, const QAVClockTime &time) {
    return WriterHistoryOdbc_timeIsInfinite(h->property.deadlinePeriod)
               ? time
               : WriterHistoryOdbc_timeAdd(time, h->property.deadlinePeriod);
}

void WriterHistoryOdbc_moveToList(WriterHistoryOdbcList *list, WriterHistoryOdbcInstance *instance) {
    WriterHistoryOdbcList_remove(&instance->stateNode);
    WriterHistoryOdbcList_append(list, &instance->stateNode);
}

int WriterHistoryOdbc_replacementWritesOnWrite(int32_t kind) {
    return kind == 1 || kind == 3 || kind == 4 || kind == 5;
}

// Milliseconds of the steady clock: the pauses of a history whose database is unreachable.
int64_t WriterHistoryOdbc_steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---- common steps and rules ----

namespace {

// The connection, made again when it went away; 1 when the history's statements may run.
int WriterHistoryOdbc_connectIfLost(WriterHistoryOdbcHistory *h, const char *methodName) {
    if (WriterHistoryOdbc_statementsCurrent(h)) {
        return 1;
    }
    int64_t now = WriterHistoryOdbc_steadyMilliseconds();
    // A connection is tried again a second after the last try failed at the soonest: the other
    // operations of a write (and the writes in between) are refused at once rather than each wait
    // for a server that may not answer. Statements another history's connecting freed are prepared
    // again at once.
    if (!h->connection->lost || h->reconnectFailedAt == 0 || now - h->reconnectFailedAt >= 1000) {
        if (WriterHistoryOdbcPlugin_reconnect(h)) {
            WriterHistoryOdbc_logText(methodName,
                                      "connected to the database again; statements prepared again");
            h->unreachableLoggedAt = 0;
            h->unreachableRefusals = 0;
            h->reconnectFailedAt = 0;
            return 1;
        }
        now = WriterHistoryOdbc_steadyMilliseconds();
        h->reconnectFailedAt = now;
    }
    if (h->unreachableLoggedAt != 0 && now - h->unreachableLoggedAt < 1000) {
        ++h->unreachableRefusals;
        return 0;
    }
    char refusals[64] = "";
    if (h->unreachableRefusals != 0) {
        snprintf(refusals, sizeof(refusals), "; %lld refused since the last line",
                 static_cast<long long>(h->unreachableRefusals));
    }
    char text[256];
    snprintf(text, sizeof(text),
             "the database is unreachable: the operation is refused until it can be connected to again "
             "(said at most once a second%s)",
             refusals);
    WriterHistoryOdbc_logText(methodName, text);
    h->unreachableLoggedAt = now;
    h->unreachableRefusals = 0;
    return 0;
}

// The cached instance of the write of unknown outcome whose row is missing (the commit that was
// to insert it never ran); NULL when its row is there or it is no longer cached. 0 on failure.
int WriterHistoryOdbc_unknownOutcomeInstanceToInsert(WriterHistoryOdbcHistory *h,
                                                     WriterHistoryOdbcInstance **instanceOut,
                                                     const char *methodName) {
    *instanceOut = nullptr;
    if (!h->unknownOutcomeInstancePending) {
        return 1;
    }
    WriterHistoryInstance key = {};
    key.keyHash = h->unknownOutcomeKeyHash;
    void *cached = nullptr;
    if (!WriterHistoryOdbcCache_find(&cached, &h->instanceCache, &key)) {
        return 1;
    }
    WriterHistoryOdbc_setKeyHashParameter(h, h->unknownOutcomeKeyHash);
    int found = 0;
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_findInstanceStmt, methodName,
                                   "execute select instance statement")) {
        return 0;
    }
    const int fetched =
        WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_findInstanceStmt, &found, methodName, "fetch instance");
    if (!WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_findInstanceStmt, methodName) || !fetched) {
        return 0;
    }
    *instanceOut = found ? nullptr : static_cast<WriterHistoryOdbcInstance *>(cached);
    return 1;
}

// After a write of unknown outcome the tables are made to say what memory took: the commit done.
// Its sample row goes (the write failed), and its instance's row is inserted should the commit
// not have run, in a transaction of its own, the WH row keeping the numbering past the sample; a
// failure (the connection lost again) leaves it all for the next operation.
int WriterHistoryOdbc_settleUnknownOutcome(WriterHistoryOdbcHistory *h, const char *methodName) {
    if (!h->unknownOutcomeRowPending) {
        return 1;
    }
    WriterHistoryOdbcInstance *missing = nullptr;
    if (!WriterHistoryOdbc_unknownOutcomeInstanceToInsert(h, &missing, methodName)) {
        return 0;
    }
    h->parameters.sn = h->unknownOutcomeSn;
    int ok = WriterHistoryOdbc_execute(h, WriterHistoryOdbc_deleteSampleStmt, methodName,
                                       "delete the row of a write whose commit was of unknown outcome");
    const SQLLEN deleted =
        ok ? WriterHistoryOdbc_rowCount(h, WriterHistoryOdbc_deleteSampleStmt, methodName) : 0;
    if (ok && missing != nullptr) {
        WriterHistoryOdbcPlugin_copyInstanceToRow(h, missing);
        ok =
            WriterHistoryOdbc_execute(h, WriterHistoryOdbc_insertInstanceStmt, methodName, "insert instance");
    }
    if (!ok || !WriterHistoryOdbc_keepNumbering(h, methodName) || !WriterHistoryOdbc_commit(h, methodName)) {
        WriterHistoryOdbc_rollback(h, methodName);
        return 0;
    }
    h->unknownOutcomeRowPending = 0;
    h->unknownOutcomeInstancePending = 0;
    char text[256];
    snprintf(text, sizeof(text), "the commit of sample (%d,%u), of unknown outcome, was %s: %s",
             static_cast<int>(h->unknownOutcomeSn.high), static_cast<unsigned>(h->unknownOutcomeSn.low),
             deleted > 0 ? "made" : "not made",
             deleted > 0          ? "its stored row is deleted"
             : missing != nullptr ? "its instance's row is stored now"
                                  : "nothing of it is stored");
    // At the level of the errors that said the outcome was unknown: whoever saw those sees how
    // it ended.
    WriterHistoryOdbc_logText(methodName, text);
    return 1;
}

}  // namespace

int WriterHistoryOdbc_ensureConnected(WriterHistoryOdbcHistory *h, const char *methodName) {
    return WriterHistoryOdbc_connectIfLost(h, methodName) &&
           WriterHistoryOdbc_settleUnknownOutcome(h, methodName);
}

int32_t WriterHistoryOdbcPlugin_beginOperation(WriterHistoryOdbcHistory *h, const QAVClockTime *time,
                                               const char *methodName) {
    if (!WriterHistoryOdbc_ensureConnected(h, methodName)) {
        return WRITERHISTORY_RETCODE_UNAVAILABLE;
    }
    if (h->stateInconsistent && !WriterHistoryOdbc_checkStateConsistency(h)) {
        WriterHistoryOdbc_logText(methodName, "repair inconsistent state");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (time != nullptr) {
        h->now = *time;
    } else {
        h->clock->getTime(h->clock, &h->now);
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryOdbcPlugin_checkSourceTimestamp(WriterHistoryOdbcHistory *h,
                                                     const QAVClockTime *timestamp, const char *methodName) {
    if (timestamp == nullptr) {
        return WRITERHISTORY_RETCODE_OK;
    }
    if (h->property.bySourceTimestamp && WriterHistoryOdbc_timeBefore(*timestamp, h->lastSourceTimestamp)) {
        const QAVClockTime limit = WriterHistoryOdbc_timeIsInfinite(h->property.sourceTimestampTolerance)
                                       ? QAVClockTime{0, 0}
                                       : WriterHistoryOdbc_timeSubtract(h->lastSourceTimestamp,
                                                                        h->property.sourceTimestampTolerance);
        if (WriterHistoryOdbc_timeBefore(*timestamp, limit)) {
            WriterHistoryOdbc_warn(methodName, WRITERHISTORY_OUT_OF_ORDER);
            return WRITERHISTORY_RETCODE_OUT_OF_ORDER;
        }
        return WRITERHISTORY_RETCODE_OK;  // within the tolerance: the newest timestamp stays
    }
    h->lastSourceTimestamp = *timestamp;
    return WRITERHISTORY_RETCODE_OK;
}

uint8_t WriterHistoryOdbcPlugin_initialSampleState(WriterHistoryOdbcHistory *h) {
    if (h->immediatelyReclaimable) {
        return h->keepReclaimableSamples ? WriterHistoryOdbc_SAMPLE_STATE_POSSIBLE
                                         : WriterHistoryOdbc_SAMPLE_STATE_REMOVED;
    }
    if (h->keepDurationMode == h->ackMode) {
        h->keepSamplesPresent = 1;
        return WriterHistoryOdbc_SAMPLE_STATE_KEEP;
    }
    return h->keepDurationMode ? WriterHistoryOdbc_SAMPLE_STATE_NOT_ELAPSED
                               : WriterHistoryOdbc_SAMPLE_STATE_ELAPSED;
}

int WriterHistoryOdbcPlugin_isSnNonReclaimable(const WriterHistoryOdbcHistory *h,
                                               const REDASequenceNumber &sn) {
    const int beyondAck = WriterHistoryOdbc_snCompare(sn, h->firstNonReclaimableSn) >= 0;
    const int beyondKeep = WriterHistoryOdbc_snCompare(sn, h->firstNonElapsedSn) >= 0;
    if (!h->keepDurationMode) {
        return beyondAck;
    }
    return h->ackMode ? (beyondAck || beyondKeep) : beyondKeep;
}

int WriterHistoryOdbcPlugin_isSampleNonReclaimable(const WriterHistoryOdbcHistory *h,
                                                   const WriterHistoryOdbcSample *sample) {
    if (!h->inMemoryState) {
        return sample->sampleState >= WriterHistoryOdbc_SAMPLE_STATE_KEEP &&
               sample->sampleState <= WriterHistoryOdbc_SAMPLE_STATE_NOT_ELAPSED;
    }
    if (sample->sampleState == WriterHistoryOdbc_SAMPLE_STATE_POSSIBLE ||
        sample->sampleState == WriterHistoryOdbc_SAMPLE_STATE_REMOVED) {
        return 0;
    }
    return WriterHistoryOdbcPlugin_isSnNonReclaimable(h, sample->base.sn);
}

int WriterHistoryOdbcPlugin_computeFirstAvailableSn(REDASequenceNumber *snOut, WriterHistoryOdbcHistory *h) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_computeFirstAvailableSn";
    if (WriterHistoryOdbc_snIsUndetermined(h->firstAvailableSn)) {
        h->parameters.sn = {0, 1};
        if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_selectSampleStmt, METHOD_NAME, "select sample")) {
            return 0;
        }
        int found = 0;
        const int fetched = WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_selectSampleStmt, &found,
                                                    METHOD_NAME, "fetch sample");
        if (fetched && found) {
            WriterHistoryOdbcPlugin_copySampleBigints(h);
        }
        if (!WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_selectSampleStmt, METHOD_NAME) || !fetched) {
            return 0;
        }
        h->firstAvailableSn = found ? h->odbcSample->base.sn : h->nextSn;
    }
    *snOut = h->firstAvailableSn;
    return 1;
}

int32_t WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(WriterHistoryOdbcHistory *h,
                                                               int32_t *countOut) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI";
    if (h->nonReclaimableCount == -1 && h->transactionHeld) {
        // The count is read on another connection, which does not see the rows the held
        // transaction deleted: the next operation counts them once they are committed.
        h->stateInconsistent = 1;
        *countOut = -1;
        return WRITERHISTORY_RETCODE_OK;
    }
    if (h->nonReclaimableCount == -1) {
        int found = 0;
        const int ok = WriterHistoryOdbc_execute(h, WriterHistoryOdbc_countNonReclaimableSamplesStmt,
                                                 METHOD_NAME, "select nonreclaimable samples count") &&
                       WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_countNonReclaimableSamplesStmt, &found,
                                               METHOD_NAME, "fetch nonreclaimable samples count");
        if (!WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_countNonReclaimableSamplesStmt,
                                           METHOD_NAME) ||
            !ok || !found) {
            h->nonReclaimableCount = -1;
            h->stateInconsistent = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // A driver's answer, checked: no count of rows is negative, nor near the largest number
        // (the history counts on from it).
        if (h->nonReclaimableCount < 0 || h->nonReclaimableCount > INT32_MAX / 2) {
            WriterHistoryOdbc_logText(METHOD_NAME,
                                      "the count of nonreclaimable samples read back is out of range");
            h->nonReclaimableCount = -1;
            h->stateInconsistent = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    *countOut = h->nonReclaimableCount;
    return WRITERHISTORY_RETCODE_OK;
}

// ---- instances ----

namespace {

// The code of a failed room-making for a new instance: full (3) when instances hold samples a
// reader lacks, out of resources (5) when none may go by the replacement kind, as the room-making
// said; a failure on the way by what the history holds.
int32_t WriterHistoryOdbc_instanceRoomRefusal(WriterHistoryOdbcHistory *h, int32_t code,
                                              const char *methodName) {
    if (code == WRITERHISTORY_RETCODE_HISTORY_FULL || code == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES ||
        code == WRITERHISTORY_RETCODE_ERROR) {
        return code;
    }
    if (h->registeredInstanceCount == static_cast<uint32_t>(h->property.instances.maximal)) {
        WriterHistoryOdbc_warn(methodName, WRITERHISTORY_OUT_OF_RESOURCES);
        return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
    }
    if (h->removedSampleCount != 0) {
        WriterHistoryOdbc_warn(methodName, WRITERHISTORY_RESOURCE_CONTENTION);
        return WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
    }
    WriterHistoryOdbc_warn(methodName, WRITERHISTORY_WRITER_HISTORY_FULL);
    return WRITERHISTORY_RETCODE_HISTORY_FULL;
}

int WriterHistoryOdbc_insertInstanceRow(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance,
                                        const char *methodName) {
    WriterHistoryOdbcPlugin_copyInstanceToRow(h, instance);
    if (!WriterHistoryOdbc_executeWrite(h, WriterHistoryOdbc_insertInstanceStmt, methodName,
                                        "insert instance")) {
        return 0;
    }
    instance->inDatabase = 1;
    return 1;
}

}  // namespace

int32_t WriterHistoryOdbcPlugin_addInstance(const void *userSample, const MIGKeyHash *keyHash,
                                            WriterHistoryOdbcInstance **instanceOut,
                                            WriterHistoryOdbcHistory *h) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_addInstance";
    *instanceOut = nullptr;
    if (h->property.instances.maximal != -1 &&
        h->instanceCount == static_cast<uint32_t>(h->property.instances.maximal)) {
        const int32_t code = WriterHistoryOdbcPlugin_createResources(h, 1, 0, 1, 1);
        if (code != WRITERHISTORY_RETCODE_OK) {
            return WriterHistoryOdbc_instanceRoomRefusal(h, code, METHOD_NAME);
        }
    }
    WriterHistoryOdbcInstance *instance = nullptr;
    if (h->property.keyless) {
        instance = h->odbcInstance;
        WriterHistoryOdbc_noteCreatedInstance(h, instance);
        instance->base.keyHash = *keyHash;
        const int32_t code = h->listener.initializeInstance(&h->listener, &instance->base, 1, userSample);
        if (code != WRITERHISTORY_RETCODE_OK) {
            return code;
        }
        instance->stateNode.owner = instance->emptyNode.owner = instance;
    } else {
        const int32_t code =
            WriterHistoryOdbcPlugin_instanceCacheAdd(&instance, h, 1, userSample, keyHash, 0);
        if (code != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbc_logText(METHOD_NAME, "add instance to cache");
            return code;
        }
        WriterHistoryOdbc_noteCreatedInstance(h, instance);
    }
    instance->base.registered = 1;
    instance->nonReclaimableCount = 0;
    if (h->inMemoryState) {
        WriterHistoryOdbcList_append(&h->aliveInstances, &instance->stateNode);
        if (h->property.replaceEmptyInstances) {
            WriterHistoryOdbcList_append(&h->emptyAliveInstances, &instance->emptyNode);
        }
    }
    instance->nextDeadline = WriterHistoryOdbc_deadlineFrom(h, h->now);
    if (!h->property.keyless && !WriterHistoryOdbc_insertInstanceRow(h, instance, METHOD_NAME)) {
        if (h->roomUndo.active) {
            return WRITERHISTORY_RETCODE_ERROR;  // the write's rollback takes it out again
        }
        WriterHistoryOdbcList_remove(&instance->stateNode);
        WriterHistoryOdbcList_remove(&instance->emptyNode);
        if (!WriterHistoryOdbcCache_removeNode(&h->instanceCache, instance)) {
            WriterHistoryOdbc_logText(METHOD_NAME, "remove instance from cache");
        }
        return WRITERHISTORY_RETCODE_ERROR;
    }
    ++h->instanceCount;
    ++h->registeredInstanceCount;
    *instanceOut = instance;
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryOdbcPlugin_registerInstance(WriterHistoryPlugin *, WriterHistoryPluginHistory *history,
                                                 const MIGKeyHash *keyHash, const void *userSample,
                                                 const QAVClockTime *sourceTimestamp,
                                                 const QAVClockTime *now) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_registerInstance";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    if (h->stateInconsistent && !WriterHistoryOdbc_checkStateConsistency(h)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "repair inconsistent state");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (h->property.keyless && h->instanceCount != 0) {
        return WRITERHISTORY_RETCODE_OK;
    }
    int32_t code = WriterHistoryOdbcPlugin_beginOperation(h, now, METHOD_NAME);
    if (code == WRITERHISTORY_RETCODE_OK) {
        code = WriterHistoryOdbcPlugin_checkSourceTimestamp(h, sourceTimestamp, METHOD_NAME);
    }
    if (code != WRITERHISTORY_RETCODE_OK) {
        return code;
    }
    WriterHistoryOdbcInstance *instance = nullptr;
    if (h->property.keyless) {
        return WriterHistoryOdbcPlugin_addInstance(userSample, keyHash, &instance, h);
    }
    code = WriterHistoryOdbcPlugin_instancePresent(&instance, h, keyHash);
    if (code == WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND) {
        return WriterHistoryOdbcPlugin_addInstance(userSample, keyHash, &instance, h);
    }
    if (code != WRITERHISTORY_RETCODE_OK) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    const int changed = !instance->base.registered;
    const QAVClockTime oldAliveTime = instance->aliveTime;
    if (changed) {
        instance->base.registered = 1;
        ++h->registeredInstanceCount;
        instance->aliveTime = sourceTimestamp != nullptr ? *sourceTimestamp : h->lastSourceTimestamp;
    }
    int written = 1;
    if (instance->inDatabase && changed) {
        WriterHistoryOdbcPlugin_copyInstanceToRowForUpdate(h, instance);
        written = WriterHistoryOdbc_execute(h, WriterHistoryOdbc_updateInstanceAutoStmt, METHOD_NAME,
                                            "update instance");
    } else if (!instance->inDatabase) {
        written = WriterHistoryOdbc_insertInstanceRow(h, instance, METHOD_NAME);
    }
    if (!written) {
        if (changed) {
            instance->base.registered = 0;
            --h->registeredInstanceCount;
            instance->aliveTime = oldAliveTime;
        }
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (h->inMemoryState) {
        // Registered again, a disposed instance too is among the alive ones (disposed still) and
        // the most recent of them, for the order of replacement.
        WriterHistoryOdbc_moveToList(&h->aliveInstances, instance);
    }
    return WRITERHISTORY_RETCODE_OK;
}

// ---- add_sample ----

namespace {

constexpr const char *WriterHistoryOdbc_ADD_NAME = "WriterHistoryOdbcPlugin_addSample";

// What one add_sample carries between its steps and what its failure path undoes.
struct WriterHistoryOdbcAdd {
    WriterHistoryOdbcHistory *h;
    int32_t kind;
    const MIGKeyHash *keyHash;
    const unsigned char *readerGuid;  // NULL when all zero
    WriterHistoryOdbcWriteContext context;
    int32_t mayCreateInstance;
    WriterHistoryOdbcSample *sample;
    WriterHistoryOdbcInstance *instance;
    int sampleCounted;    // the history's sampleCount holds it
    int instanceCounted;  // the instance's sampleCount holds it
    int removedCounted;   // stored as removed
    int writeInstanceRow;
    int numberGivenUp;       // its transaction failed: its row may be stored all the same
    int rolledBack;          // its transaction was rolled back (or its commit failed)
    int coherentSetChanged;  // it ended the open coherent set, or began its numbering
    int32_t oldInCoherentSet;
    REDASequenceNumber oldCoherentSetFirstSn;
    REDASequenceNumber oldLastAvailableSn;
};

// The coherent set as it was before the sample, for its failure path: a set it opened the
// numbering of, or ended, is as open as before.
void WriterHistoryOdbc_noteCoherentSet(WriterHistoryOdbcAdd &a) {
    a.oldInCoherentSet = a.h->inCoherentSet;
    a.oldCoherentSetFirstSn = a.h->parameters.coherentSetFirstSn;
    a.coherentSetChanged = 1;
}

int32_t WriterHistoryOdbc_addFindInstance(WriterHistoryOdbcAdd &a) {
    WriterHistoryOdbcHistory *h = a.h;
    int32_t code = WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND;
    if (h->property.keyless) {
        if (h->instanceCount != 0) {
            a.instance = h->odbcInstance;
            code = WRITERHISTORY_RETCODE_OK;
        }
    } else {
        code = WriterHistoryOdbcPlugin_instancePresent(&a.instance, h, a.keyHash);
        if (code != WRITERHISTORY_RETCODE_OK && code != WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    if (code == WRITERHISTORY_RETCODE_OK) {
        return code;
    }
    if (!a.mayCreateInstance) {
        WriterHistoryOdbc_warn(WriterHistoryOdbc_ADD_NAME, WRITERHISTORY_INSTANCE_NOT_FOUND);
        return WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND;
    }
    code = WriterHistoryOdbcPlugin_addInstance(a.context.userSample, a.keyHash, &a.instance, h);
    if (code == WRITERHISTORY_RETCODE_ERROR) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_ADD_NAME, "add instance");
    }
    return code;
}

// Steps 8 to 11: the sample joins its instance, which keeps its depth and its limit.
int32_t WriterHistoryOdbc_addToInstance(WriterHistoryOdbcAdd &a) {
    WriterHistoryOdbcHistory *h = a.h;
    WriterHistoryOdbcInstance *instance = a.instance;
    WriterHistoryOdbc_noteInstance(h, instance);
    a.sample->base.instance = &instance->base;
    ++instance->sampleCount;
    a.instanceCounted = 1;
    if (h->inMemoryState && h->property.replaceEmptyInstances) {
        WriterHistoryOdbcList_remove(&instance->emptyNode);
    }
    if (a.kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE ||
        a.kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER ||
        a.kind == WRITERHISTORY_SAMPLE_KIND_UNREGISTER) {
        const int32_t code = h->listener.initializeSample(&h->listener, &a.sample->base, &instance->base, 1,
                                                          a.context.byteOrder, a.context.originalWriterInfo,
                                                          a.context.userSample);
        if (code != WRITERHISTORY_RETCODE_OK) {
            return code;
        }
        WriterHistoryOdbcPlugin_snapshotSample(a.sample);
    }
    if (h->property.historyKind == WRITERHISTORY_HISTORY_KIND_KEEP_LAST &&
        instance->sampleCount > h->property.historyDepth &&
        !WriterHistoryOdbcPlugin_removeOldestInstanceSample(h, instance)) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_ADD_NAME, "remove oldest instance sample");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (h->property.maxSamplesPerInstance != -1 &&
        h->property.maxSamplesPerInstance < instance->sampleCount) {
        const int made = h->property.keyless ? WriterHistoryOdbcPlugin_createResources(h, 0, 1, 0, 0) ==
                                                   WRITERHISTORY_RETCODE_OK
                                             : WriterHistoryOdbcPlugin_createInstanceResources(instance, h);
        if (!made) {
            if (instance->removedSampleCount != 0) {
                WriterHistoryOdbc_warn(WriterHistoryOdbc_ADD_NAME, WRITERHISTORY_RESOURCE_CONTENTION);
                return WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
            }
            WriterHistoryOdbc_warn(WriterHistoryOdbc_ADD_NAME, WRITERHISTORY_WRITER_HISTORY_FULL);
            return WRITERHISTORY_RETCODE_HISTORY_FULL;
        }
    }
    if (h->inCoherentSet && WriterHistoryOdbc_snIsUndetermined(h->parameters.coherentSetFirstSn)) {
        WriterHistoryOdbc_noteCoherentSet(a);
        h->parameters.coherentSetFirstSn = a.sample->base.sn;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryOdbc_addCountSample(WriterHistoryOdbcAdd &a) {
    WriterHistoryOdbcHistory *h = a.h;
    ++h->sampleCount;
    a.sampleCounted = 1;
    if (h->property.samples.maximal != -1 &&
        static_cast<uint32_t>(h->property.samples.maximal) < h->sampleCount &&
        WriterHistoryOdbcPlugin_createResources(h, 0, 1, 0, 0) != WRITERHISTORY_RETCODE_OK) {
        if (h->removedSampleCount != 0) {
            WriterHistoryOdbc_warn(WriterHistoryOdbc_ADD_NAME, WRITERHISTORY_RESOURCE_CONTENTION);
            return WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
        }
        WriterHistoryOdbc_warn(WriterHistoryOdbc_ADD_NAME, WRITERHISTORY_WRITER_HISTORY_FULL);
        return WRITERHISTORY_RETCODE_HISTORY_FULL;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// A write or a dispose of an unregistered instance registers it again. Its row is written with
// the sample whatever else changes (a row that stays unregistered would come back unregistered
// after a restart; a dispose of an instance disposed before it was unregistered changes nothing
// else in it), and made again when the instance lost it while its samples were on loan.
int WriterHistoryOdbc_addRegisterAgain(WriterHistoryOdbcAdd &a) {
    WriterHistoryOdbcHistory *h = a.h;
    WriterHistoryOdbcInstance *instance = a.instance;
    const int keyed = !h->property.keyless;
    instance->base.registered = 1;
    if (keyed && !instance->inDatabase &&
        !WriterHistoryOdbc_insertInstanceRow(h, instance, WriterHistoryOdbc_ADD_NAME)) {
        instance->base.registered = 0;
        return 0;
    }
    a.writeInstanceRow = keyed;
    ++h->registeredInstanceCount;
    return 1;
}

// Step 13: what the sample does to its instance's state.
int32_t WriterHistoryOdbc_addChangeInstance(WriterHistoryOdbcAdd &a) {
    WriterHistoryOdbcHistory *h = a.h;
    WriterHistoryOdbcInstance *instance = a.instance;
    const int keyed = !h->property.keyless;
    const int32_t replacement = h->property.instanceReplacement;
    WriterHistoryOdbcList *target = nullptr;
    if (a.kind == WRITERHISTORY_SAMPLE_KIND_UNREGISTER ||
        a.kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER) {
        if (instance->base.registered && a.readerGuid == nullptr) {
            instance->base.registered = 0;
            --h->registeredInstanceCount;
            // An unregistered instance's alive time is when it was unregistered: the oldest of
            // them is given up first for a new instance, the table's order without in-memory state.
            instance->aliveTime = h->lastSourceTimestamp;
            int removed = 0;
            if (!WriterHistoryOdbcPlugin_checkRemoveInstance(instance, &removed, h, 0)) {
                WriterHistoryOdbc_logText(WriterHistoryOdbc_ADD_NAME, "check instance removal");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            a.writeInstanceRow = keyed;
            target = &h->unregisteredInstances;
        }
    }
    if (a.kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE ||
        a.kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER) {
        // Disposed again, it is as recently disposed as a newly disposed one: it goes to the end
        // of the order in which disposed instances are replaced.
        instance->disposed = 1;
        instance->base.disposed = 1;
        instance->disposeTime = h->lastSourceTimestamp;
        a.writeInstanceRow = keyed;
        if (target == nullptr) {
            target = &h->disposedInstances;
        }
        if (!instance->base.registered &&
            (a.kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE || a.readerGuid != nullptr)) {
            if (!WriterHistoryOdbc_addRegisterAgain(a)) {
                return WRITERHISTORY_RETCODE_ERROR;
            }
            if (target == nullptr) {
                target = &h->disposedInstances;
            }
        }
    }
    if (a.kind == WRITERHISTORY_SAMPLE_KIND_WRITE) {
        a.writeInstanceRow = keyed && (!WriterHistoryOdbc_timeIsInfinite(h->property.deadlinePeriod) ||
                                       !h->keepReclaimableSamples);
        if (!instance->base.registered && !WriterHistoryOdbc_addRegisterAgain(a)) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (instance->disposed) {
            instance->disposed = 0;
            instance->base.disposed = 0;
            // Whatever the deadline and the replacement kind ask: the deadline statements and a
            // restore read the row's disposed flag, so a row left disposed would never miss a
            // deadline again, in this run or after a restart with a deadline.
            a.writeInstanceRow = keyed;
        }
        instance->nextDeadline = WriterHistoryOdbc_deadlineFrom(h, h->now);
        if (keyed) {
            instance->aliveTime = h->lastSourceTimestamp;
            target = &h->aliveInstances;
            a.writeInstanceRow =
                a.writeInstanceRow || WriterHistoryOdbc_replacementWritesOnWrite(replacement);
        }
    }
    if (h->inMemoryState && keyed && target != nullptr) {
        WriterHistoryOdbc_moveToList(target, instance);
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Step 15: the sample's transaction.
int32_t WriterHistoryOdbc_addWriteDatabase(WriterHistoryOdbcAdd &a) {
    WriterHistoryOdbcHistory *h = a.h;
    WriterHistoryOdbcSample *sample = a.sample;
    const int stored = sample->sampleState != WriterHistoryOdbc_SAMPLE_STATE_REMOVED;
    int ok = 1;
    if (stored) {
        WriterHistoryOdbcPlugin_copySampleToRow(h, sample);
        ok = WriterHistoryOdbc_execute(h, WriterHistoryOdbc_insertSampleStmt, WriterHistoryOdbc_ADD_NAME,
                                       "insert sample");
        if (ok) {
            sample->inDatabase = 1;
            WriterHistoryOdbcPlugin_snapshotSample(sample);
        }
    }
    if (ok && a.writeInstanceRow) {
        WriterHistoryOdbcPlugin_copyInstanceToRowForUpdate(h, a.instance);
        ok = WriterHistoryOdbc_execute(h, WriterHistoryOdbc_updateInstanceManualStmt,
                                       WriterHistoryOdbc_ADD_NAME, "update instance");
    }
    if (ok && !stored) {
        sample->inDatabase = 0;
        ++h->removedSampleCount;
        if (a.instance != nullptr) {
            ++a.instance->removedSampleCount;
        }
        a.removedCounted = 1;
    }
    a.oldLastAvailableSn = h->lastAvailableSn;
    if (ok) {
        h->lastAvailableSn = sample->base.sn;
    }
    // A number given out without a row of its own is kept by the WH row.
    if (ok && !stored) {
        ok = WriterHistoryOdbc_keepNumbering(h, WriterHistoryOdbc_ADD_NAME);
    }
    if (!ok) {
        WriterHistoryOdbc_releaseHeldTransaction(h);
        WriterHistoryOdbc_rollback(h, WriterHistoryOdbc_ADD_NAME);
        a.numberGivenUp = 1;
        a.rolledBack = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // One commit for the sample's row, its instance's, the WH row and whatever was deleted to make
    // room for it.
    const int failedBefore = h->transactionFailed;
    if (!WriterHistoryOdbc_commitHeldTransaction(h, WriterHistoryOdbc_ADD_NAME)) {
        // A connection lost during the commit leaves its outcome unknown: the row may be stored.
        // The write fails either way, so a stored row should not show up later (a restart would
        // take it as written): it is deleted once connected again, which a writer that goes
        // first never is (its destruction says so). Its number is never given to another sample.
        WriterHistoryOdbc_logText(WriterHistoryOdbc_ADD_NAME,
                                  h->connection->lost
                                      ? "sample not written: the connection went away during its commit, "
                                        "whose outcome is unknown; its sequence number is given up. A row "
                                        "stored by it is deleted when the history connects again; should "
                                        "the writer go before that, the row may stay, and a history "
                                        "restored from the tables takes it as written"
                                      : "sample not written: its commit failed; its sequence number is "
                                        "given up");
        if (!failedBefore && h->connection->lost) {
            h->unknownOutcomeSn = sample->base.sn;
            h->unknownOutcomeRowPending = 1;
            h->unknownOutcomeInstancePending = !h->property.keyless && a.instance != nullptr;
            if (h->unknownOutcomeInstancePending) {
                h->unknownOutcomeKeyHash = a.instance->base.keyHash;
            }
        }
        a.numberGivenUp = 1;
        // Of a commit of unknown outcome, memory takes what the database most likely did, as the
        // request reached it: the room made stays made (an instance it removed is read from its
        // row again should the row be there; one kept whose row was gone would never get it back).
        a.rolledBack = failedBefore || !h->connection->lost;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // Counted once stored, with the room made for it gone.
    const uint32_t storedCount = h->sampleCount - h->removedSampleCount;
    if (storedCount > h->sampleCountPeak) {
        h->sampleCountPeak = storedCount;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Step 19: the sample's in-memory entry and the reclaim bounds.
int32_t WriterHistoryOdbc_addSampleInfo(WriterHistoryOdbcAdd &a) {
    WriterHistoryOdbcHistory *h = a.h;
    WriterHistoryOdbcSample *sample = a.sample;
    WriterHistoryOdbcSampleInfo *info = nullptr;
    if (a.instance == nullptr) {
        info = &h->endCoherentSampleInfo;
        WriterHistoryOdbcList_remove(&info->historyNode);
    } else {
        info = static_cast<WriterHistoryOdbcSampleInfo *>(REDAFastBufferPool_getBuffer(h->sampleInfoPool));
        if (info == nullptr) {
            if (!WriterHistoryOdbc_removeInvalidSampleInfo(h)) {
                WriterHistoryOdbc_logText(WriterHistoryOdbc_ADD_NAME, "remove invalid sample info");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            info =
                static_cast<WriterHistoryOdbcSampleInfo *>(REDAFastBufferPool_getBuffer(h->sampleInfoPool));
            if (info == nullptr) {
                WriterHistoryOdbc_logText(WriterHistoryOdbc_ADD_NAME, "get sample info");
                return WRITERHISTORY_RETCODE_ERROR;
            }
        }
    }
    memset(info, 0, sizeof(*info));
    info->instanceNode.owner = info->historyNode.owner = info;
    info->sn = sample->base.sn;
    info->kind = sample->base.kind;
    info->writerTimestamp = sample->writerTimestamp;
    info->instance = a.instance;
    if (sample->base.sn.high == 0 && sample->base.sn.low == 1) {
        info->keepDeadline = WriterHistoryOdbc_timeAdd(info->writerTimestamp, h->sampleKeepDuration);
    } else {
        info->keepDeadline = WriterHistoryOdbc_timeAdd(h->lastKeepDeadline, h->keepDurationSpacing);
    }
    h->lastKeepDeadline = WriterHistoryOdbc_timeAdd(info->writerTimestamp, h->sampleKeepDuration);
    if (a.instance != nullptr) {
        WriterHistoryOdbcList_append(&a.instance->sampleInfos, &info->instanceNode);
    }
    WriterHistoryOdbcList_append(&h->sampleInfos, &info->historyNode);
    const uint8_t state = sample->sampleState;
    if (WriterHistoryOdbc_snCompare(h->firstNonReclaimableSn, info->sn) == 0 &&
        state != WriterHistoryOdbc_SAMPLE_STATE_KEEP && state != WriterHistoryOdbc_SAMPLE_STATE_ELAPSED) {
        h->firstNonReclaimableSn = h->nextSn;
    }
    if (WriterHistoryOdbc_snCompare(h->firstNonElapsedSn, info->sn) == 0 &&
        state != WriterHistoryOdbc_SAMPLE_STATE_KEEP && state != WriterHistoryOdbc_SAMPLE_STATE_NOT_ELAPSED) {
        h->firstNonElapsedSn = h->nextSn;
    }
    if (h->reclaimCursor == nullptr && state != WriterHistoryOdbc_SAMPLE_STATE_POSSIBLE &&
        state != WriterHistoryOdbc_SAMPLE_STATE_REMOVED) {
        h->reclaimCursor = info;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// The failure path after the sample was created: the history as it was before it. After a
// rollback the room's undo puts the counts back (WriterHistoryOdbc_endRoomUndo), so only the
// sample itself goes here.
void WriterHistoryOdbc_addUndo(WriterHistoryOdbcAdd &a) {
    WriterHistoryOdbcHistory *h = a.h;
    WriterHistoryOdbcSample *sample = a.sample;
    if (a.numberGivenUp) {
        h->nextSn = WriterHistoryOdbc_snNext(sample->base.sn);
    }
    if (h->pendingEndCoherentSample == sample) {
        h->pendingEndCoherentSample = nullptr;
    }
    if (a.coherentSetChanged) {
        h->inCoherentSet = a.oldInCoherentSet;
        h->parameters.coherentSetFirstSn = a.oldCoherentSetFirstSn;
    }
    if (WriterHistoryOdbc_snCompare(h->lastAvailableSn, sample->base.sn) == 0) {
        h->lastAvailableSn = a.oldLastAvailableSn;
    }
    sample->loanCount = 0;
    if (a.rolledBack) {
        if (!WriterHistoryOdbcCache_removeNode(&h->sampleCache, sample)) {
            WriterHistoryOdbc_logText(WriterHistoryOdbc_ADD_NAME, "remove sample from cache");
        }
        return;
    }
    if (WriterHistoryOdbc_snCompare(h->firstAvailableSn, sample->base.sn) == 0) {
        h->firstAvailableSn = WriterHistoryOdbc_SN_UNDETERMINED;
    }
    if (a.removedCounted) {
        --h->removedSampleCount;
    }
    if (a.sampleCounted) {
        --h->sampleCount;
    }
    if (a.instance != nullptr && a.instanceCounted) {
        --a.instance->sampleCount;
        if (a.removedCounted) {
            --a.instance->removedSampleCount;
        }
        if (h->inMemoryState && h->property.replaceEmptyInstances && a.instance->sampleCount == 0) {
            WriterHistoryOdbc_appendToEmptyList(h, a.instance);
        }
    }
    if (!WriterHistoryOdbcCache_removeNode(&h->sampleCache, sample)) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_ADD_NAME, "remove sample from cache");
    }
}

int32_t WriterHistoryOdbc_addEndCoherentSet(WriterHistoryOdbcAdd &a) {
    WriterHistoryOdbcHistory *h = a.h;
    h->inCoherentSet = 0;
    if (WriterHistoryOdbc_snIsUndetermined(h->parameters.coherentSetFirstSn)) {
        WriterHistoryOdbc_warn(WriterHistoryOdbc_ADD_NAME, WRITERHISTORY_EMPTY_COHERENT_SET);
        return WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET;
    }
    a.oldInCoherentSet = 1;
    a.oldCoherentSetFirstSn = h->parameters.coherentSetFirstSn;
    a.coherentSetChanged = 1;
    h->parameters.coherentSetFirstSn = WriterHistoryOdbc_SN_UNDETERMINED;
    if (h->pendingEndCoherentSample != nullptr) {
        int instanceRemoved = 0;
        int sampleRemoved = 0;
        WriterHistoryOdbcSample *pending = h->pendingEndCoherentSample;
        if (h->endCoherentSampleInfo.historyNode.list == &h->sampleInfos) {
            WriterHistoryOdbc_moveSampleInfoOut(h, &h->endCoherentSampleInfo);
        }
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(pending, &instanceRemoved, &sampleRemoved, h, 1, 0)) {
            WriterHistoryOdbc_logText(WriterHistoryOdbc_ADD_NAME, "check sample removal");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    h->pendingEndCoherentSample = a.sample;
    return WRITERHISTORY_RETCODE_OK;
}

// Steps 4 to 15; the sample exists from step 4 on and the failure path undoes it.
int32_t WriterHistoryOdbc_addSteps(WriterHistoryOdbcAdd &a) {
    WriterHistoryOdbcHistory *h = a.h;
    if (a.kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        const int32_t code = WriterHistoryOdbc_addEndCoherentSet(a);
        if (code != WRITERHISTORY_RETCODE_OK) {
            return code;
        }
    } else {
        int32_t code = WriterHistoryOdbc_addFindInstance(a);
        if (code == WRITERHISTORY_RETCODE_OK) {
            code = WriterHistoryOdbc_addToInstance(a);
        }
        if (code != WRITERHISTORY_RETCODE_OK) {
            return code;
        }
    }
    int32_t code = WriterHistoryOdbc_addCountSample(a);
    if (code == WRITERHISTORY_RETCODE_OK && a.instance != nullptr) {
        code = WriterHistoryOdbc_addChangeInstance(a);
    }
    if (code == WRITERHISTORY_RETCODE_OK) {
        code = WriterHistoryOdbc_addWriteDatabase(a);
    }
    (void)h;
    return code;
}

}  // namespace

int32_t WriterHistoryOdbcPlugin_addSample(
    WriterHistoryPlugin *, int32_t *sampleCountOut, WriterHistorySample **samplesOut,
    int32_t *sessionIndicesOut, REDASequenceNumber *firstAvailableSnsOut,
    REDASequenceNumber *firstAvailableVirtualSnsOut, WriterHistoryPluginHistory *history, int32_t kind,
    const MIGKeyHash *keyHash, const QAVClockTime *sourceTimestamp, int32_t byteOrder, const void *userSample,
    const WriterHistoryBuffer *, const uint32_t *, const unsigned char *relatedIdentity,
    const void *originalWriterInfo, const QAVClockTime *receptionTime, int32_t mayCreateInstance) {
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    if (sampleCountOut != nullptr) {
        *sampleCountOut = 0;
    }
    if (samplesOut != nullptr) {
        samplesOut[0] = nullptr;
    }
    int32_t code = WriterHistoryOdbcPlugin_beginOperation(h, receptionTime, WriterHistoryOdbc_ADD_NAME);
    if (code == WRITERHISTORY_RETCODE_OK && kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        code = WriterHistoryOdbcPlugin_checkSourceTimestamp(h, sourceTimestamp, WriterHistoryOdbc_ADD_NAME);
    }
    if (code != WRITERHISTORY_RETCODE_OK) {
        return code;
    }
    // A lifespan is never shorter than nothing: a sample cannot be expired when it is added, so
    // the threshold only serves the pruning that comes later.
    if (!WriterHistoryOdbc_timeIsInfinite(h->property.lifespan) && kind == WRITERHISTORY_SAMPLE_KIND_WRITE) {
        h->parameters.lifespanLimit = WriterHistoryOdbc_timeSubtract(h->now, h->property.lifespan);
    }
    WriterHistoryOdbcAdd a = {};
    a.h = h;
    a.kind = kind;
    a.keyHash = keyHash;
    a.readerGuid = WriterHistoryOdbc_isZeroGuid(relatedIdentity) ? nullptr : relatedIdentity;
    a.context = {byteOrder, userSample, originalWriterInfo};
    a.mayCreateInstance = mayCreateInstance;
    a.oldLastAvailableSn = h->lastAvailableSn;
    code = WriterHistoryOdbcPlugin_sampleCacheAdd(&a.sample, h, 1, &a.context, keyHash, kind, &h->nextSn,
                                                  &h->lastSourceTimestamp, &h->now, a.readerGuid);
    if (code == WRITERHISTORY_RETCODE_SAMPLE_NOT_SERIALIZED) {
        return code;  // the refusal has been said where the sample was serialized
    }
    if (code != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_ADD_NAME, "add sample to cache");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    ++a.sample->loanCount;
    a.sample->sampleState = WriterHistoryOdbcPlugin_initialSampleState(h);
    WriterHistoryOdbc_holdTransaction(h);
    WriterHistoryOdbc_beginRoomUndo(h);
    code = WriterHistoryOdbc_addSteps(a);
    if (h->transactionHeld) {
        // Ended before its own transaction: a failure takes back the rows deleted for it, a refusal
        // keeps the room it made (the samples it removed are gone from the history already).
        if (code == WRITERHISTORY_RETCODE_ERROR) {
            WriterHistoryOdbc_releaseHeldTransaction(h);
            WriterHistoryOdbc_rollback(h, WriterHistoryOdbc_ADD_NAME);
            a.rolledBack = 1;
        } else if (!WriterHistoryOdbc_commitHeldTransaction(h, WriterHistoryOdbc_ADD_NAME)) {
            a.rolledBack = 1;
            if (code == WRITERHISTORY_RETCODE_OK) {
                code = WRITERHISTORY_RETCODE_ERROR;
            }
        }
    }
    const REDASequenceNumber sn = a.sample->base.sn;
    if (a.rolledBack) {
        // Memory as the tables have it: the room made for the sample is put back with its rows.
        WriterHistoryOdbc_addUndo(a);
        WriterHistoryOdbc_endRoomUndo(h, 1, sn);
        return code;
    }
    WriterHistoryOdbc_endRoomUndo(h, 0, sn);
    REDASequenceNumber firstAvailable = h->firstAvailableSn;
    if (code == WRITERHISTORY_RETCODE_OK &&
        (firstAvailableSnsOut != nullptr || firstAvailableVirtualSnsOut != nullptr) &&
        !WriterHistoryOdbcPlugin_computeFirstAvailableSn(&firstAvailable, h)) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_ADD_NAME, "compute first available sn");
        code = WRITERHISTORY_RETCODE_ERROR;
    }
    if (code != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryOdbc_addUndo(a);
        return code;
    }
    if (firstAvailableSnsOut != nullptr) {
        firstAvailableSnsOut[0] = firstAvailable;
    }
    if (firstAvailableVirtualSnsOut != nullptr) {
        firstAvailableVirtualSnsOut[0] = firstAvailable;
    }
    h->nextSn = WriterHistoryOdbc_snNext(h->nextSn);
    if (WriterHistoryOdbcPlugin_isSampleNonReclaimable(h, a.sample)) {
        if (h->nonReclaimableCount != -1) {  // undetermined: the repair counts this one too
            ++h->nonReclaimableCount;
        }
        if (a.instance != nullptr) {
            ++a.instance->nonReclaimableCount;
        }
    }
    if (h->inMemoryState && WriterHistoryOdbc_addSampleInfo(a) != WRITERHISTORY_RETCODE_OK) {
        // The row is committed: the entry is rebuilt from the table when the state is repaired.
        h->stateInconsistent = 1;
    }
    if (a.instance != nullptr) {
        ++a.instance->cachedSampleCount;
        ++a.instance->sampleLoanCount;
    }
    if (sampleCountOut != nullptr) {
        *sampleCountOut = 1;
    }
    if (samplesOut != nullptr) {
        samplesOut[0] = &a.sample->base;
    }
    if (sessionIndicesOut != nullptr) {
        sessionIndicesOut[0] = 0;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// ---- counts and keep-duration modes ----

int32_t WriterHistoryOdbcPlugin_getNonReclaimableSamplesCount(WriterHistoryPlugin *, int32_t *countsOut,
                                                              WriterHistoryPluginHistory *history, int32_t,
                                                              const int32_t *) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_getNonReclaimableSamplesCount";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, nullptr, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    int instanceRemoved = 0;
    int sampleRemoved = 0;
    if (!WriterHistoryOdbcPlugin_pruneLifespan(&instanceRemoved, &sampleRemoved, h)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "prune lifespan");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (h->keepDurationMode && !WriterHistoryOdbcPlugin_pruneKeepDuration(&sampleRemoved, h)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "prune sample keep duration");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(h, countsOut);
}

int32_t WriterHistoryOdbcPlugin_setSampleKeepDurationMode(WriterHistoryPlugin *,
                                                          WriterHistoryPluginHistory *history, int32_t,
                                                          const int32_t *, int32_t acknowledgementsRequired,
                                                          int32_t keepDurationMode) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_setSampleKeepDurationMode";
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    const int32_t begun = WriterHistoryOdbcPlugin_beginOperation(h, nullptr, METHOD_NAME);
    if (begun != WRITERHISTORY_RETCODE_OK) {
        return begun;
    }
    h->keepDurationMode = keepDurationMode;
    h->ackMode = acknowledgementsRequired;
    int sampleRemoved = 0;
    if (!WriterHistoryOdbcPlugin_pruneKeepDuration(&sampleRemoved, h)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "prune sample keep duration");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}
