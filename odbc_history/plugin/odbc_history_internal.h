#pragma once
// The operations one ODBC history runs on its own records: the caches and their records, the
// statements' execution, registering and adding, making room, removal and release. All run on
// the writer's thread under the writer's exclusive area; none takes a lock.

#include "odbc_history/plugin/odbc_plugin.h"

// ---- time and sequence-number arithmetic ----

int WriterHistoryOdbc_timeIsInfinite(const QAVClockTime &time);
int WriterHistoryOdbc_timeBefore(const QAVClockTime &left, const QAVClockTime &right);
// Fractions add as unsigned 32 bits with a carry; infinite when either is.
QAVClockTime WriterHistoryOdbc_timeAdd(const QAVClockTime &left, const QAVClockTime &right);
// Borrows a second when the fraction underflows.
QAVClockTime WriterHistoryOdbc_timeSubtract(const QAVClockTime &left, const QAVClockTime &right);
int WriterHistoryOdbc_snCompare(const REDASequenceNumber &left, const REDASequenceNumber &right);
REDASequenceNumber WriterHistoryOdbc_snNext(const REDASequenceNumber &sn);
int WriterHistoryOdbc_snIsUndetermined(const REDASequenceNumber &sn);

// ---- statements ----

// Executes a prepared statement (on SQLite its BIGINT parameters widened first).
int WriterHistoryOdbc_execute(WriterHistoryOdbcHistory *h, WriterHistoryOdbcStatementIndex index,
                              const char *methodName, const char *text);
// Fetches one row; *found 0 when there is none.
int WriterHistoryOdbc_fetch(WriterHistoryOdbcHistory *h, WriterHistoryOdbcStatementIndex index, int *found,
                            const char *methodName, const char *text);
int WriterHistoryOdbc_closeCursor(WriterHistoryOdbcHistory *h, WriterHistoryOdbcStatementIndex index,
                                  const char *methodName);
// The rows the last execution changed; -1 on failure.
SQLLEN WriterHistoryOdbc_rowCount(WriterHistoryOdbcHistory *h, WriterHistoryOdbcStatementIndex index,
                                  const char *methodName);
// Commits the manual-commit connection (while a transaction is held: nothing yet, 0 when a step
// of it rolled back). A commit that fails leaves the connection rolled back and in manual commit.
int WriterHistoryOdbc_commit(WriterHistoryOdbcHistory *h, const char *methodName);
void WriterHistoryOdbc_rollback(WriterHistoryOdbcHistory *h, const char *methodName);
// A write statement that stands alone: executed and committed (rolled back on failure). Every
// write goes on the manual-commit connection, so that a held transaction takes it in.
int WriterHistoryOdbc_executeWrite(WriterHistoryOdbcHistory *h, WriterHistoryOdbcStatementIndex index,
                                   const char *methodName, const char *text);
// One transaction over several steps that each commit: their commits wait for the holder's.
void WriterHistoryOdbc_holdTransaction(WriterHistoryOdbcHistory *h);
// Ends the hold and commits everything since it began; 0 (rolled back) when a step failed.
int WriterHistoryOdbc_commitHeldTransaction(WriterHistoryOdbcHistory *h, const char *methodName);
// Ends the hold without committing; the caller rolls back.
void WriterHistoryOdbc_releaseHeldTransaction(WriterHistoryOdbcHistory *h);
void WriterHistoryOdbc_setKeyHashParameter(WriterHistoryOdbcHistory *h, const MIGKeyHash &keyHash);
// The last sequence number given out (the newest sample's, or one whose row a restore discarded).
REDASequenceNumber WriterHistoryOdbc_lastGivenSn(const WriterHistoryOdbcHistory *h);
// Inside the caller's transaction: the WH row takes the last number given out and the last source
// timestamp, unless it holds that number already.
int WriterHistoryOdbc_keepNumbering(WriterHistoryOdbcHistory *h, const char *methodName);
// The same before the row of `sn` is deleted, when that row may be the one a restart would number
// on from: the newest given out, or the last one stored.
int WriterHistoryOdbc_keepNumberingForDelete(WriterHistoryOdbcHistory *h, const REDASequenceNumber &sn,
                                             const char *methodName);

// ---- caches and records ----

int32_t WriterHistoryOdbcPlugin_compareKeyHash(const void *left, const void *right);
int32_t WriterHistoryOdbcPlugin_compareSequenceNumber(const void *left, const void *right);
int WriterHistoryOdbcPlugin_instanceCanRemove(const void *entry);
int WriterHistoryOdbcPlugin_sampleCanRemove(const void *entry);

int WriterHistoryOdbcPlugin_allocateInstance(WriterHistoryOdbcInstance **instanceOut,
                                             WriterHistoryOdbcHistory *h);
int WriterHistoryOdbcPlugin_freeInstance(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance);
int WriterHistoryOdbcPlugin_allocateSample(WriterHistoryOdbcSample **sampleOut, WriterHistoryOdbcHistory *h,
                                           int withSerializedData, int withProtocolParameters);
int WriterHistoryOdbcPlugin_freeSample(WriterHistoryOdbcHistory *h, WriterHistoryOdbcSample *sample);
// The cached sample of sn, the cached instance of keyHash; null when it is not in the cache.
WriterHistoryOdbcSample *WriterHistoryOdbc_cachedSample(WriterHistoryOdbcHistory *h,
                                                        const REDASequenceNumber &sn);
WriterHistoryOdbcInstance *WriterHistoryOdbc_cachedInstance(WriterHistoryOdbcHistory *h,
                                                            const MIGKeyHash &keyHash);

// What add_sample hands on to the listener unchanged.
struct WriterHistoryOdbcWriteContext {
    int32_t byteOrder;
    const void *userSample;
    const void *originalWriterInfo;
};

int32_t WriterHistoryOdbcPlugin_sampleCacheAdd(WriterHistoryOdbcSample **sampleOut,
                                               WriterHistoryOdbcHistory *h, int isNew,
                                               const WriterHistoryOdbcWriteContext *context,
                                               const MIGKeyHash *keyHash, int32_t kind,
                                               const REDASequenceNumber *sn,
                                               const QAVClockTime *sourceTimestamp, const QAVClockTime *time,
                                               const unsigned char *readerGuid);
int32_t WriterHistoryOdbcPlugin_instanceCacheAdd(WriterHistoryOdbcInstance **instanceOut,
                                                 WriterHistoryOdbcHistory *h, int isNew,
                                                 const void *userSample, const MIGKeyHash *keyHash,
                                                 int countFromTable);
// 0 found (and cached when instanceOut is given), 6 not found, 2 failure.
int32_t WriterHistoryOdbcPlugin_instancePresent(WriterHistoryOdbcInstance **instanceOut,
                                                WriterHistoryOdbcHistory *h, const MIGKeyHash *keyHash);

void WriterHistoryOdbcPlugin_copySampleToRow(WriterHistoryOdbcHistory *h,
                                             const WriterHistoryOdbcSample *sample);
void WriterHistoryOdbcPlugin_copySampleToRowForUpdate(WriterHistoryOdbcHistory *h,
                                                      const WriterHistoryOdbcSample *sample);
// What is wrong with the row sample or the row instance a fetch filled (a length that is negative,
// above its buffer or truncated, a NULL where none may be, a kind or number out of range); null
// when it may be copied.
const char *WriterHistoryOdbcPlugin_checkSampleRow(const WriterHistoryOdbcHistory *h);
const char *WriterHistoryOdbcPlugin_checkInstanceRow(const WriterHistoryOdbcHistory *h);
// Copy a checked row.
void WriterHistoryOdbcPlugin_copySampleFromRow(WriterHistoryOdbcSample *sample, WriterHistoryOdbcHistory *h);
void WriterHistoryOdbcPlugin_copyInstanceToRow(WriterHistoryOdbcHistory *h,
                                               const WriterHistoryOdbcInstance *instance);
void WriterHistoryOdbcPlugin_copyInstanceToRowForUpdate(WriterHistoryOdbcHistory *h,
                                                        const WriterHistoryOdbcInstance *instance);
void WriterHistoryOdbcPlugin_copyInstanceFromRow(WriterHistoryOdbcInstance *instance,
                                                 WriterHistoryOdbcHistory *h);
void WriterHistoryOdbcPlugin_copySampleBigints(WriterHistoryOdbcHistory *h);
void WriterHistoryOdbcPlugin_copyInstanceBigints(WriterHistoryOdbcHistory *h);
void WriterHistoryOdbcPlugin_copyWhBigints(WriterHistoryOdbcHistory *h);
void WriterHistoryOdbcPlugin_snapshotSample(WriterHistoryOdbcSample *sample);
int WriterHistoryOdbcPlugin_sampleChanged(const WriterHistoryOdbcSample *sample);

// ---- registering and adding ----

int32_t WriterHistoryOdbcPlugin_registerInstance(WriterHistoryPlugin *plugin,
                                                 WriterHistoryPluginHistory *history,
                                                 const MIGKeyHash *keyHash, const void *userSample,
                                                 const QAVClockTime *sourceTimestamp,
                                                 const QAVClockTime *now);
int32_t WriterHistoryOdbcPlugin_addSample(
    WriterHistoryPlugin *plugin, int32_t *sampleCountOut, WriterHistorySample **samplesOut,
    int32_t *sessionIndicesOut, REDASequenceNumber *firstAvailableSnsOut,
    REDASequenceNumber *firstAvailableVirtualSnsOut, WriterHistoryPluginHistory *history, int32_t kind,
    const MIGKeyHash *keyHash, const QAVClockTime *sourceTimestamp, int32_t byteOrder, const void *userSample,
    const WriterHistoryBuffer *cookie, const uint32_t *filterMasks, const unsigned char *relatedIdentity,
    const void *originalWriterInfo, const QAVClockTime *receptionTime, int32_t mayCreateInstance);
int32_t WriterHistoryOdbcPlugin_addInstance(const void *userSample, const MIGKeyHash *keyHash,
                                            WriterHistoryOdbcInstance **instanceOut,
                                            WriterHistoryOdbcHistory *h);
int WriterHistoryOdbcPlugin_computeFirstAvailableSn(REDASequenceNumber *snOut, WriterHistoryOdbcHistory *h);
int32_t WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(WriterHistoryOdbcHistory *h,
                                                               int32_t *countOut);
int WriterHistoryOdbcPlugin_isSnNonReclaimable(const WriterHistoryOdbcHistory *h,
                                               const REDASequenceNumber &sn);
int WriterHistoryOdbcPlugin_isSampleNonReclaimable(const WriterHistoryOdbcHistory *h,
                                                   const WriterHistoryOdbcSample *sample);
// The state a stored sample starts in.
uint8_t WriterHistoryOdbcPlugin_initialSampleState(WriterHistoryOdbcHistory *h);
// Source-timestamp order: 0 accepted (lastSourceTimestamp kept or advanced), 8 refused.
int32_t WriterHistoryOdbcPlugin_checkSourceTimestamp(WriterHistoryOdbcHistory *h,
                                                     const QAVClockTime *timestamp, const char *methodName);
// Before an operation of a history whose connection went away: connects again (tried at most once
// a second, each try bounded by a login timeout), or says at most once a second that the database
// is unreachable, with the count of the operations refused since the line before. Once connected,
// the row a write of unknown outcome may have stored is deleted first. 1 when the history may go
// on; else the operation returns WRITERHISTORY_RETCODE_UNAVAILABLE, which its callers log no more.
int WriterHistoryOdbc_ensureConnected(WriterHistoryOdbcHistory *h, const char *methodName);
// The common first steps: connection, repair, then the time of the operation into now. 0, 2, or 16
// (WRITERHISTORY_RETCODE_UNAVAILABLE).
int32_t WriterHistoryOdbcPlugin_beginOperation(WriterHistoryOdbcHistory *h, const QAVClockTime *time,
                                               const char *methodName);

// ---- making room ----

int32_t WriterHistoryOdbcPlugin_createResources(WriterHistoryOdbcHistory *h, int needInstance, int needSample,
                                                int mayReplace, int deleteUnused);
int WriterHistoryOdbcPlugin_createInstanceResources(WriterHistoryOdbcInstance *instance,
                                                    WriterHistoryOdbcHistory *h);
int32_t WriterHistoryOdbcPlugin_getInstanceToReplace(MIGKeyHash *keyHashOut, WriterHistoryOdbcHistory *h);
int WriterHistoryOdbcPlugin_checkRemoveInstance(WriterHistoryOdbcInstance *instance, int *removedOut,
                                                WriterHistoryOdbcHistory *h, int notifyReplace);

// ---- the room a write makes, undone with its transaction ----

// From the start of a write's held transaction: what the room-making changes in memory is noted.
void WriterHistoryOdbc_beginRoomUndo(WriterHistoryOdbcHistory *h);
// Its end. Committed: entries moved out go back to their pool, instances removed leave the cache.
// Rolled back: the history is put back as it was at the start, but for the numbers given out; the
// failed sample's number (failedSn) is not taken as the first available one.
void WriterHistoryOdbc_endRoomUndo(WriterHistoryOdbcHistory *h, int rolledBack,
                                   const REDASequenceNumber &failedSn);
// An instance about to change while the room is made (created: added by it).
void WriterHistoryOdbc_noteInstance(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance);
void WriterHistoryOdbc_noteCreatedInstance(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance);
// A cached sample about to be marked removed while it stays cached (on loan).
void WriterHistoryOdbc_noteSample(WriterHistoryOdbcHistory *h, WriterHistoryOdbcSample *sample);
// Reads the row of a sequence number into the sample cache; *sampleOut NULL when there is none,
// or when the read-back check refuses the row (then *refusedOut, when given, is 1): such a row is
// taken as not stored.
int32_t WriterHistoryOdbc_readSample(WriterHistoryOdbcSample **sampleOut, WriterHistoryOdbcHistory *h,
                                     const REDASequenceNumber &sn, const char *methodName,
                                     int *refusedOut = nullptr);
// A sample leaving the cache (freed): nothing of it is put back.
void WriterHistoryOdbc_forgetNotedSample(WriterHistoryOdbcHistory *h, WriterHistoryOdbcSample *sample);
// An instance that goes leaves the cache, or, while the room is made, waits for the commit.
int WriterHistoryOdbc_instanceLeavesCache(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance);
// At the end of the history.
void WriterHistoryOdbc_deleteRoomUndo(WriterHistoryOdbcHistory *h);

// ---- removal ----

int WriterHistoryOdbc_checkStateConsistency(WriterHistoryOdbcHistory *h);
int WriterHistoryOdbc_removeInvalidSampleInfo(WriterHistoryOdbcHistory *h);
int WriterHistoryOdbc_advanceFirstAvailableSn(WriterHistoryOdbcHistory *h);
// Unlinks an entry from both lists and gives it back (the embedded one is kept).
void WriterHistoryOdbc_moveSampleInfoOut(WriterHistoryOdbcHistory *h, WriterHistoryOdbcSampleInfo *info);
// The empty-instance list an instance joins when its last sample goes.
void WriterHistoryOdbc_appendToEmptyList(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance);
// A non-reclaimable sample that goes leaves the counts, and with in-memory state the bounds that
// stood on it step past it.
void WriterHistoryOdbc_forgetNonReclaimable(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance,
                                            const REDASequenceNumber &sn);
int WriterHistoryOdbcPlugin_checkRemoveSample(WriterHistoryOdbcSample *sample, int *instanceRemovedOut,
                                              int *sampleRemovedOut, WriterHistoryOdbcHistory *h, int advance,
                                              int checkInstance);
int WriterHistoryOdbcPlugin_deleteDatabaseSample(WriterHistoryOdbcSampleInfo *info,
                                                 WriterHistoryOdbcInstance *instance,
                                                 WriterHistoryOdbcHistory *h, const REDASequenceNumber &sn);
int WriterHistoryOdbcPlugin_removeOldestInstanceSample(WriterHistoryOdbcHistory *h,
                                                       WriterHistoryOdbcInstance *instance);
int32_t WriterHistoryOdbcPlugin_purgeInstance(WriterHistoryPlugin *plugin,
                                              WriterHistoryPluginHistory *history, const MIGKeyHash *keyHash);
// Without in-memory state: the cached samples of an instance being purged leave the cache (their
// rows go with the instance's). 4 when one is on loan: those before it are gone.
int32_t WriterHistoryOdbc_purgeCachedSamples(WriterHistoryOdbcHistory *h,
                                             WriterHistoryOdbcInstance *instance);
// With in-memory state: the entries of an instance being purged leave the lists (and their samples
// the cache), and the bounds that stood on them move past. 4 when one is on loan, as above.
int32_t WriterHistoryOdbc_purgeSampleInfos(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance);
// deleteUnusedInstances without in-memory state: the first unregistered instance row without
// samples, else (replacing, when empty instances may be replaced) the first disposed, else alive,
// one.
int WriterHistoryOdbc_deleteUnusedStoredInstances(int *removedOut, WriterHistoryOdbcHistory *h, int replace);
int WriterHistoryOdbcPlugin_deleteUnusedInstances(int *removedOut, WriterHistoryOdbcHistory *h, int replace);
// Lifespan pruning and keep-duration ageing; both report what they removed.
int WriterHistoryOdbcPlugin_pruneLifespan(int *instanceRemovedOut, int *sampleRemovedOut,
                                          WriterHistoryOdbcHistory *h);
// The lifespan pruning of a history with in-memory state (pruneLifespan calls it for one).
int WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState(int *instanceRemovedOut, int *sampleRemovedOut,
                                                           WriterHistoryOdbcHistory *h);
// Keep-duration ageing without in-memory state at now: the cached samples one by one, the other
// rows in bulk; the oldest sample whose keep duration still runs (the next number when none) and
// when it ends, when asked for. 0 or 2.
int32_t WriterHistoryOdbcPlugin_updateSampleKeepDuration(REDASequenceNumber *firstNotElapsedOut,
                                                         const QAVClockTime *now, WriterHistoryOdbcHistory *h,
                                                         int *reclaimedOut, QAVClockTime *nextExpiryOut);
// Keep-duration ageing with in-memory state at now: the first non-elapsed bound moves to the oldest
// entry at or past it written after now minus the keep duration (the next number when none), and
// every entry it passes that no other bound holds stops counting as non-reclaimable. Outputs, when
// given: whether a sample became reclaimable, the new bound and when its keep duration ends.
void WriterHistoryOdbcPlugin_updateSampleKeepDurationWithInMemoryState(int *reclaimedOut,
                                                                       REDASequenceNumber *firstNotElapsedOut,
                                                                       QAVClockTime *nextExpiryOut,
                                                                       WriterHistoryOdbcHistory *h,
                                                                       const QAVClockTime &now);
int WriterHistoryOdbcPlugin_pruneKeepDuration(int *sampleRemovedOut, WriterHistoryOdbcHistory *h);
// The sample-info entry of a sequence number, or NULL.
WriterHistoryOdbcSampleInfo *WriterHistoryOdbc_findSampleInfo(WriterHistoryOdbcHistory *h,
                                                              const REDASequenceNumber &sn);
// The instance row refresh and the WH row refresh inside a transaction that deletes a row.
int WriterHistoryOdbc_refreshRowsForDelete(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance,
                                           const REDASequenceNumber &sn, const char *methodName);

int32_t WriterHistoryOdbcPlugin_returnSampleLoan(WriterHistoryPlugin *plugin, int32_t *reclaimedOut,
                                                 WriterHistoryPluginHistory *history,
                                                 WriterHistorySample *sample, const QAVClockTime *now);
int32_t WriterHistoryOdbcPlugin_getFirstAvailableSn(WriterHistoryPlugin *plugin, REDASequenceNumber *snsOut,
                                                    REDASequenceNumber *virtualSnsOut,
                                                    WriterHistoryPluginHistory *history, int32_t sessionCount,
                                                    const int32_t *sessionIndices);
int32_t WriterHistoryOdbcPlugin_changeFirstNonReclaimableSn(
    WriterHistoryPlugin *plugin, int32_t *reclaimedOut, REDASequenceNumber *firstVirtualSnOut,
    WriterHistoryPluginHistory *history, int32_t sessionIndex, const REDASequenceNumber *sn,
    const QAVClockTime *now);
int32_t WriterHistoryOdbcPlugin_getNonReclaimableSamplesCount(WriterHistoryPlugin *plugin, int32_t *countsOut,
                                                              WriterHistoryPluginHistory *history,
                                                              int32_t sessionCount,
                                                              const int32_t *sessionIndices);
int32_t WriterHistoryOdbcPlugin_setSampleKeepDurationMode(WriterHistoryPlugin *plugin,
                                                          WriterHistoryPluginHistory *history,
                                                          int32_t sessionCount, const int32_t *sessionIndices,
                                                          int32_t acknowledgementsRequired,
                                                          int32_t keepDurationMode);

// ---- reclaiming and deadlines ----

// An acknowledgement up to sn without in-memory state: the cached samples and the rows below sn
// leave the non-reclaimable states in one transaction. 1, or 0 (rolled back).
int WriterHistoryOdbcPlugin_changeFirstNonReclaimableSnI(WriterHistoryOdbcHistory *h, int32_t *reclaimedOut,
                                                         const REDASequenceNumber &sn);
int32_t WriterHistoryOdbcPlugin_getFirstNonReclaimableSn(WriterHistoryPlugin *plugin,
                                                         REDASequenceNumber *snsOut, QAVClockTime *timesOut,
                                                         WriterHistoryPluginHistory *history,
                                                         int32_t sessionCount, const int32_t *sessionIndices);
int32_t WriterHistoryOdbcPlugin_makeSampleReclaimable(WriterHistoryPlugin *plugin, int32_t *reclaimedOut,
                                                      WriterHistoryPluginHistory *history,
                                                      WriterHistorySample *sample, int32_t sessionIndex,
                                                      const REDASequenceNumber *sn, const QAVClockTime *now);
int32_t WriterHistoryOdbcPlugin_pruneLifespanExpiredSamples(WriterHistoryPlugin *plugin, int32_t *prunedOut,
                                                            WriterHistoryPluginHistory *history,
                                                            const QAVClockTime *now, int32_t stopAfterFirst);
int32_t WriterHistoryOdbcPlugin_setLifespan(WriterHistoryPlugin *plugin, WriterHistoryPluginHistory *history,
                                            const QAVClockTime *lifespan, const QAVClockTime *now);
int32_t WriterHistoryOdbcPlugin_checkSampleKeepDuration(WriterHistoryPlugin *plugin, int32_t *reclaimedOut,
                                                        REDASequenceNumber *snsOut,
                                                        QAVClockTime *expiryTimesOut,
                                                        WriterHistoryPluginHistory *history,
                                                        int32_t sessionCount, const int32_t *sessionIndices,
                                                        const QAVClockTime *now);
int32_t WriterHistoryOdbcPlugin_setDeadline(WriterHistoryPlugin *plugin, WriterHistoryPluginHistory *history,
                                            const QAVClockTime *period);
int32_t WriterHistoryOdbcPlugin_checkDeadline(WriterHistoryPlugin *plugin, int32_t *missedOut,
                                              MIGKeyHash *keyHashOut, QAVClockTime *nextCheckOut,
                                              WriterHistoryPluginHistory *history, const QAVClockTime *now);

// ---- restore ----

// Rebuild a history whose WH row existed under "restore" 1; each 1, or 0 (logged).
// The instance count, every next deadline from now, dispose and alive times cleared (keyed).
int WriterHistoryOdbcRestore_restoreInstances(WriterHistoryOdbcHistory *h);
// Counts, next numbers, the unfinished coherent set, pruning to the limits, the pending end of
// coherent set and the in-memory lists.
int WriterHistoryOdbcRestore_restoreSamples(WriterHistoryOdbcHistory *h);
// Deletes the oldest rows of every instance (of the table) above maximum, rows already
// possible first when asked; a negative maximum prunes nothing.
int WriterHistoryOdbcRestore_pruneInstanceSamples(WriterHistoryOdbcHistory *h, int32_t maximum,
                                                  int keepIfPossibleFirst);
// A sequence number read back from a table ({0, 0} only where allowed: a WH row of a writer that
// wrote nothing) that a restored history can number on from.
int WriterHistoryOdbcRestore_storedSnInRange(int64_t high, int64_t low, int zeroAllowed);
int WriterHistoryOdbcRestore_pruneSamples(WriterHistoryOdbcHistory *h, int32_t maximum,
                                          int keepIfPossibleFirst);

// ---- lookup and iteration ----

// A write whose writer timestamp is at or before now minus the lifespan.
int WriterHistoryOdbc_lifespanExpired(const WriterHistoryOdbcHistory *h,
                                      const WriterHistoryOdbcSample *sample);
int32_t WriterHistoryOdbcPlugin_findSample(WriterHistoryPlugin *plugin, WriterHistorySample **sampleOut,
                                           REDASequenceNumber *firstSnOut, REDASequenceNumber *nextSnOut,
                                           REDASequenceNumber *firstVirtualSnOut,
                                           REDASequenceNumber *nextVirtualSnOut,
                                           WriterHistoryPluginHistory *history, int32_t sessionIndex,
                                           const REDASequenceNumber *sn, const QAVClockTime *now);
int32_t WriterHistoryOdbcPlugin_beginSampleIteration(WriterHistoryPlugin *plugin,
                                                     WriterHistoryPluginHistory *history,
                                                     int32_t sessionIndex, const REDASequenceNumber *sn);
int32_t WriterHistoryOdbcPlugin_nextSample(WriterHistoryPlugin *plugin, WriterHistorySample **sampleOut,
                                           WriterHistoryPluginHistory *history, int32_t sessionIndex);
int32_t WriterHistoryOdbcPlugin_endSampleIteration(WriterHistoryPlugin *plugin,
                                                   WriterHistoryPluginHistory *history, int32_t sessionIndex);
int32_t WriterHistoryOdbcPlugin_findInstance(WriterHistoryPlugin *plugin, WriterHistoryInstance **instanceOut,
                                             WriterHistoryPluginHistory *history, const MIGKeyHash *keyHash,
                                             int32_t withoutLoan);
int32_t WriterHistoryOdbcPlugin_returnInstanceLoan(WriterHistoryPlugin *plugin, int32_t *removedOut,
                                                   WriterHistoryPluginHistory *history,
                                                   WriterHistoryInstance *instance);
int32_t WriterHistoryOdbcPlugin_unregisterInstance(WriterHistoryPlugin *plugin,
                                                   WriterHistoryPluginHistory *history,
                                                   const MIGKeyHash *keyHash,
                                                   const QAVClockTime *sourceTimestamp,
                                                   const QAVClockTime *now);
int32_t WriterHistoryOdbcPlugin_beginInstanceIteration(WriterHistoryPlugin *plugin,
                                                       WriterHistoryPluginHistory *history,
                                                       const MIGKeyHash *keyHash);
int32_t WriterHistoryOdbcPlugin_nextInstance(WriterHistoryPlugin *plugin, WriterHistoryInstance **instanceOut,
                                             WriterHistoryPluginHistory *history);
int32_t WriterHistoryOdbcPlugin_endInstanceIteration(WriterHistoryPlugin *plugin,
                                                     WriterHistoryPluginHistory *history);

// ---- release ----

int WriterHistoryOdbcPlugin_instanceCacheOnRemove(void *instance, void *history);
int WriterHistoryOdbcPlugin_sampleCacheOnRemove(void *sample, void *history);
int WriterHistoryOdbcPlugin_handleCleanup(int force, WriterHistoryOdbcHistory *h);

// ---- creation ----

int32_t WriterHistoryOdbcPlugin_createHistory(
    WriterHistoryPlugin *plugin, WriterHistoryPluginHistory **historyOut,
    const WriterHistoryProperty *property, const WriterHistoryCallbacks *callbacks, const MIGGuid *writerGuid,
    const WriterHistoryAttributeSeq *attributes, QAVClock *clock, void *scope);
// The pools, the caches and the row records of a history whose property and attributes are read.
int WriterHistoryOdbcPlugin_createPools(WriterHistoryOdbcHistory *h);
