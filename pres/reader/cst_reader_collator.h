#pragma once
// The keyed reader queue (collator) of a local reader whose type has a key: every received or
// locally added sample as an entry, grouped by instance (16-octet key hash), one ordering queue
// per matched remote writer, the instance, view and sample states and the counters from which
// read conditions, query conditions and the reader's statuses are served.
//
// The queue never locks: every operation runs under the reader record's exclusive area, held by
// the caller.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "pres/reader/reader_queue_property.h"
#include "pres/reader/reader_state.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/rtps_primitives.h"
#include "writer_history/pres_common/pres_common.h"

struct PRESContentFilterPolicy;
struct PRESCstReaderCollator;
struct PRESCstReaderCollatorInstance;
struct PRESCstReaderCollatorRemoteWriterQueue;
struct PRESOdbcDatabaseConnection;
struct PRESReaderDataLifecycleQosPolicy;
struct PRESTypePlugin;
struct QAVClock;
struct REDAWorker;

// Eleven counters, in this order; reading with reset zeroes the four "since reset" ones.
struct PRESCstReaderCollatorStatistics {
    int64_t currentSamples;
    int64_t peakSamples;
    int64_t peakRemoteWriters;
    int64_t contentFilteredSamples;
    int64_t contentFilteredSamplesSinceReset;
    int64_t contentFilteredBytes;
    int64_t contentFilteredBytesSinceReset;
    int64_t timeFilteredSamples;
    int64_t timeFilteredSamplesSinceReset;
    int64_t timeFilteredBytes;
    int64_t timeFilteredBytesSinceReset;
};

// Both reader queues' statistics read: copied to destination (may be NULL); with reset and
// without keep the four "since reset" counters are cleared.
void PRESReaderQueueStatistics_copy(PRESCstReaderCollatorStatistics *statistics,
                                    PRESCstReaderCollatorStatistics *destination, int keep, int reset);

// ---- creation, settings and query slots ----

// property NULL: the defaults (32 initial samples, 256 samples per read, one hash bucket, ...).
// contentFilter and infoCallbacks may be NULL; connection NULL keeps the durable state in
// memory. NULL (logged) on failure, with nothing left allocated.
PRESCstReaderCollator *PRESCstReaderCollator_new(const PRESCstReaderCollatorProperty *property,
                                                 const PRESTypePlugin *typePlugin, void *endpointData,
                                                 QAVClock *clock, const PRESContentFilterPolicy *contentFilter,
                                                 const PRESPsReaderQueueInfoCallbacks *infoCallbacks,
                                                 PRESOdbcDatabaseConnection *connection);
// NULL is ignored.
void PRESCstReaderCollator_delete(PRESCstReaderCollator *collator);

void PRESCstReaderCollator_setDeadline(PRESCstReaderCollator *collator, const QAVClockTime *period);
void PRESCstReaderCollator_setTimeBasedFilter(PRESCstReaderCollator *collator,
                                              const QAVClockTime *minimumSeparation);
// New autopurge delays; a changed delay prunes the instances of its state at once.
void PRESCstReaderCollator_setReaderDataLifecycle(PRESCstReaderCollator *collator, REDAWorker *worker,
                                                  const PRESReaderDataLifecycleQosPolicy *lifecycle,
                                                  PRESReaderStateMask *stateMaskOut,
                                                  PRESQuerySlotChanges *report);
// filter NULL: none. Every cached per-instance filter result becomes stale.
void PRESCstReaderCollator_setContentFilter(PRESCstReaderCollator *collator,
                                            const PRESContentFilterPolicy *filter);

// The instances that have state, in index order; nextInstance gives NULL after the last.
void PRESCstReaderCollator_beginInstanceIteration(PRESCstReaderCollator *collator);
PRESCstReaderCollatorInstance *PRESCstReaderCollator_nextInstance(PRESCstReaderCollator *collator);
void PRESCstReaderCollator_endInstanceIteration(PRESCstReaderCollator *collator);
// The instance's key hash, valid.
void PRESCstReaderCollator_getInstanceHandle(PRESCstReaderCollator *collator, PRESInstanceHandle *handleOut,
                                             const PRESCstReaderCollatorInstance *instance);
// 1 when the ALIVE instance missed its deadline (now at or past base + period); *next gets
// its next deadline (infinite when deadlines are off or the instance is not ALIVE).
int PRESCstReaderCollator_checkInstanceDeadline(PRESCstReaderCollator *collator, QAVClockTime *next,
                                                const QAVClockTime *now, PRESCstReaderCollatorInstance *instance);
// The number of further messages the writer may deliver.
int32_t PRESCstReaderCollator_getFreeCount(PRESCstReaderCollator *collator,
                                           PRESCstReaderCollatorRemoteWriterQueue *writerQueue);
int PRESCstReaderCollator_hasOutstandingLoans(PRESCstReaderCollator *collator);
void PRESCstReaderCollator_getRemoteWriterQueueCommittedSn(PRESCstReaderCollator *collator,
                                                           REDASequenceNumber *snOut,
                                                           PRESCstReaderCollatorRemoteWriterQueue *writerQueue);
void PRESCstReaderCollator_getStatistics(PRESCstReaderCollator *collator,
                                         PRESCstReaderCollatorStatistics *destination, int cacheOnly,
                                         int reset);
void PRESCstReaderCollator_shutdownVirtualWriterList(PRESCstReaderCollator *collator);

typedef bool (*PRESCstReaderCollatorQueryFunction)(void *reserved, void *filterData, void *handle,
                                                   const void *sample);
// Configures query slot `slot`; with a report, evaluates it over the queue at once. 1 on
// success.
int PRESCstReaderCollator_setQueryCondition(PRESCstReaderCollator *collator, int32_t slot, void *filterHandle,
                                            void *filterData, PRESCstReaderCollatorQueryFunction evaluate,
                                            PRESCstReaderCollatorQueryFunction evaluateOnSerialized,
                                            void *parameters, int32_t keyOnly, PRESQuerySlotChanges *report);
void PRESCstReaderCollator_removeQueryCondition(PRESCstReaderCollator *collator, int32_t slot);
int PRESCstReaderCollator_initializeQueryConditionInventory(PRESCstReaderCollator *collator, int32_t slot,
                                                            PRESQuerySlotChanges *report);

// ---- instances ----

// The handle of the instance holding the sample's key (or of the key hash built from four
// host-order words, each written most significant octet first), the nil handle when there is
// none with state.
void PRESCstReaderCollator_lookupInstance(PRESCstReaderCollator *collator, const void *userSample,
                                          PRESInstanceHandle *handleOut);
void PRESCstReaderCollator_lookupInstanceFromKey(PRESCstReaderCollator *collator, const uint32_t key[4],
                                                 PRESInstanceHandle *handleOut);

// Forgets the instance of the key hash for good: its state, its key and what the durable state
// kept of it (the last sequence number of each virtual writer), which the queue otherwise keeps
// for an instance that may come back. Only an instance that is not ALIVE and holds no sample,
// while nothing of the queue is on loan: 1 when it was forgotten or the queue has no such key,
// 0 when it stays.
int PRESCstReaderCollator_forgetInstance(PRESCstReaderCollator *collator, const MIGKeyHash *keyHash);

// ---- samples produced inside the participant ----

// Change kinds of a local add.
constexpr int32_t PRES_CST_READER_COLLATOR_CHANGE_WRITE = 0;
constexpr int32_t PRES_CST_READER_COLLATOR_CHANGE_DISPOSE = 1;
constexpr int32_t PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER = 2;

// Rejected reasons (the sample-rejected kinds).
constexpr int32_t PRES_CST_READER_COLLATOR_REJECTED_NONE = 0;
constexpr int32_t PRES_CST_READER_COLLATOR_REJECTED_INSTANCES_LIMIT = 1;
constexpr int32_t PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_LIMIT = 2;
constexpr int32_t PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_PER_INSTANCE_LIMIT = 3;

// Copies the given sample into the queue's user sample; false on failure.
typedef bool (*PRESCstReaderCollatorCopyFunction)(void *userSample, const void *sample, void *context);

// Adds a sample produced inside the participant (no remote writer). 1 when it was added,
// filtered, ignored, lost or rejected by the instances limit; 0 when rejected by the samples or
// samples-per-instance limit, and on failure. The outs report what the reader's statuses need.
int PRESCstReaderCollator_addSample(PRESCstReaderCollator *collator, int *dataAvailable, int *sampleLost,
                                    int *rejected, int32_t *rejectedReason, PRESInstanceHandle *rejectedInstance,
                                    PRESCstReaderCollatorCopyFunction copy, const void *sample, void *context,
                                    const MIGGuid *writerGuid, const MIGKeyHash *keyHash,
                                    const QAVClockTime *sourceTime, int32_t changeKind,
                                    const QAVClockTime *receptionTime, const QAVClockTime *now,
                                    PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report);

// ---- read, take and loans ----

// Failure codes stored by read and take.
constexpr int32_t PRES_CST_READER_COLLATOR_RETCODE_OK = 0x020D1000;
constexpr int32_t PRES_CST_READER_COLLATOR_RETCODE_ERROR = 0x020D1001;
constexpr int32_t PRES_CST_READER_COLLATOR_RETCODE_UNSUPPORTED = 0x020D1002;
constexpr int32_t PRES_CST_READER_COLLATOR_RETCODE_OUT_OF_RESOURCES = 0x020D1003;
constexpr int32_t PRES_CST_READER_COLLATOR_RETCODE_NOT_FOUND = 0x020D1008;
constexpr int32_t PRES_CST_READER_COLLATOR_RETCODE_NO_INSTANCE = 0x020D1009;

// The body of every read and take: up to maxSamples (-1 no limit) samples whose sample state is
// in sampleStateMask and whose instance's view and instance states are in their masks; of one
// instance (instance given), of the instance after the given one (next set, *nextInstance
// receives it) or of one query slot (querySlot >= 0). The arrays and the token stay with the
// caller until finish; count 0 lends nothing. false on failure (nothing changed).
int PRESCstReaderCollator_readOrTake(PRESCstReaderCollator *collator, int32_t *count, int32_t *detailedFailure,
                                     int32_t *failReason, void ***samples, PRESSampleInfo ***infos,
                                     PRESPsReaderLoanToken *token, int32_t maxSamples,
                                     const PRESInstanceHandle *instance, int32_t sampleStateMask,
                                     int32_t viewStateMask, int32_t instanceStateMask, int32_t querySlot,
                                     PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report,
                                     PRESInstanceHandle *nextInstance, int next, int take);
int PRESCstReaderCollator_take(PRESCstReaderCollator *collator, int32_t *count, int32_t *failReason,
                               void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                               int32_t maxSamples, int32_t sampleStateMask, int32_t viewStateMask,
                               int32_t instanceStateMask, int32_t querySlot, PRESReaderStateMask *stateMask,
                               PRESQuerySlotChanges *report);
int PRESCstReaderCollator_read(PRESCstReaderCollator *collator, int32_t *count, int32_t *failReason,
                               void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                               int32_t maxSamples, int32_t sampleStateMask, int32_t viewStateMask,
                               int32_t instanceStateMask, int32_t querySlot, PRESReaderStateMask *stateMask,
                               PRESQuerySlotChanges *report);
int PRESCstReaderCollator_takeInstance(PRESCstReaderCollator *collator, int32_t *count,
                                       int32_t *detailedFailure, int32_t *failReason, void ***samples,
                                       PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                       int32_t maxSamples, const PRESInstanceHandle *instance,
                                       int32_t sampleStateMask, int32_t viewStateMask,
                                       int32_t instanceStateMask, PRESReaderStateMask *stateMask,
                                       PRESQuerySlotChanges *report);
int PRESCstReaderCollator_readInstance(PRESCstReaderCollator *collator, int32_t *count,
                                       int32_t *detailedFailure, int32_t *failReason, void ***samples,
                                       PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                       int32_t maxSamples, const PRESInstanceHandle *instance,
                                       int32_t sampleStateMask, int32_t viewStateMask,
                                       int32_t instanceStateMask, PRESReaderStateMask *stateMask,
                                       PRESQuerySlotChanges *report);
int PRESCstReaderCollator_takeNextInstance(PRESCstReaderCollator *collator, int32_t *count, int32_t *failReason,
                                           void ***samples, PRESSampleInfo ***infos,
                                           PRESPsReaderLoanToken *token, int32_t maxSamples,
                                           const PRESInstanceHandle *previousInstance, int32_t sampleStateMask,
                                           int32_t viewStateMask, int32_t instanceStateMask, int32_t querySlot,
                                           PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report);
int PRESCstReaderCollator_readNextInstance(PRESCstReaderCollator *collator, int32_t *count, int32_t *failReason,
                                           void ***samples, PRESSampleInfo ***infos,
                                           PRESPsReaderLoanToken *token, int32_t maxSamples,
                                           const PRESInstanceHandle *previousInstance, int32_t sampleStateMask,
                                           int32_t viewStateMask, int32_t instanceStateMask, int32_t querySlot,
                                           PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report);
// One NOT_READ sample of any view and instance state, copied into destinationSample (when it has
// valid data) and destinationInfo; the loan is finished at once. *found tells whether one was.
int PRESCstReaderCollator_readOrTakeNextSample(int take, PRESCstReaderCollator *collator, int *found,
                                               void *destinationSample, DDS_SampleInfo *destinationInfo,
                                               PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report,
                                               REDAWorker *worker);
int PRESCstReaderCollator_takeNextSample(PRESCstReaderCollator *collator, int *found, void *destinationSample,
                                         DDS_SampleInfo *destinationInfo, PRESReaderStateMask *stateMask,
                                         PRESQuerySlotChanges *report, REDAWorker *worker);
int PRESCstReaderCollator_readNextSample(PRESCstReaderCollator *collator, int *found, void *destinationSample,
                                         DDS_SampleInfo *destinationInfo, PRESReaderStateMask *stateMask,
                                         PRESQuerySlotChanges *report, REDAWorker *worker);
// The durable reader state takes the lent samples as consumed (each once): called as a read or
// take returns them, so that what the application was handed is stored before it sees it.
void PRESCstReaderCollator_persistLentSamples(PRESCstReaderCollator *collator, PRESSampleInfo **infos,
                                              int32_t count);
// Returns a loan: frees what read or take only marked while it was lent.
void PRESCstReaderCollator_finish(PRESCstReaderCollator *collator, void **samples, PRESPsReaderLoanToken token,
                                  PRESSampleInfo **infos, int32_t count, PRESReaderStateMask *stateMask,
                                  PRESQuerySlotChanges *report, REDAWorker *worker);

// Fail codes of the key operations.
constexpr int32_t PRES_CST_READER_COLLATOR_KEY_FAILED = 1;
constexpr int32_t PRES_CST_READER_COLLATOR_KEY_NO_INSTANCE = 2;
// The key of an instance into the caller's key holder (key kind 2 types).
int PRESCstReaderCollator_getKey(PRESCstReaderCollator *collator, int32_t *failCode, void *keyHolder,
                                 const PRESInstanceHandle *instance, REDAWorker *worker);
// The instance's key hash with the octets of each 32-bit word reversed (key kind 1 types).
int PRESCstReaderCollator_getKeyX(PRESCstReaderCollator *collator, int32_t *failCode, unsigned char key[16],
                                  const PRESInstanceHandle *instance, REDAWorker *worker);

// ---- expiration, autopurge and dropping ----

// Whether a writer queue of the collator holds samples back that a commit of the pending queues
// could show: without one, that commit would find nothing to do.
bool PRESCstReaderCollator_hasPendingRemoteWriterQueues(const PRESCstReaderCollator *collator);

// What pruneAndUpdate recomputes before removing what expired.
constexpr int32_t PRES_CST_READER_COLLATOR_PRUNE_WRITER = 0;  // the entries of one remote writer
constexpr int32_t PRES_CST_READER_COLLATOR_PRUNE_ALIVE = 1;   // of one instance made ALIVE again
constexpr int32_t PRES_CST_READER_COLLATOR_PRUNE_DISPOSED = 2;
constexpr int32_t PRES_CST_READER_COLLATOR_PRUNE_NO_WRITERS = 4;

// Removes the visible entries expired at time, after recomputing (recompute set) the expiration
// of the chosen group: key is the writer's GUID in writer mode, the instance's 16 key-hash octets
// in the other modes (may be NULL in the state modes); duration the new lifespan or autopurge
// delay. Stops once minimumCount samples went (0: all that qualify). Does nothing unless
// expiration checks are on or force is set. 1 when at least max(minimumCount, 1) samples went.
int PRESCstReaderCollator_pruneAndUpdate(PRESCstReaderCollator *collator, const QAVClockTime *time,
                                         int32_t minimumCount, int recompute, const void *key, int32_t mode,
                                         const QAVClockTime *duration, int force,
                                         PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report);
// Makes room under keep-last history by dropping count samples, oldest first, preferring the
// instance of key (which is about to receive a sample). 1 when exactly count were dropped.
int PRESCstReaderCollator_dropCollatorEntries(PRESReaderStateMask *stateMask, PRESCstReaderCollator *collator,
                                              int32_t *droppedCount, const MIGKeyHash *key, int32_t count,
                                              int batch);
