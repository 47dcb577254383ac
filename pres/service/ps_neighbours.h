#pragma once
// Operations the service calls that belong to its neighbours: the writers, readers and reader
// queues of the presentation layer, the durable state kept through ODBC, and the service's own
// enabling and destruction of local endpoints, matching rules and writer-side filtering. Each is
// defined with the object it works on.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "pres/participant/topic.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/reader/ps_reader_condition.h"
#include "pres/reader/reader_queue_property.h"
#include "pres/reader/reader_state.h"
#include "pres/service/ps_durable_state.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_service.h"
#include "wire/cdr/rtps_primitives.h"
#include "writer_history/pres_common/pres_sequence.h"

struct COMMENDReceivedSample;
struct MIGOriginalWriterInfo;
struct MIGKeyHash;
struct MIGSequenceNumberSet;
struct PRESCstReaderCollator;
struct PRESCstReaderCollatorRemoteWriterQueue;
struct PRESContentFilterProperty;
struct PRESIncompatibleQosStatus;
struct PRESPsReaderQueueRemoteWriterQueue;
struct PRESPsServiceEndpointKey;
struct PRESPsServiceRemoteReaderRO;
struct PRESPsServiceRemoteReaderRW;
struct PRESPsServiceRemoteWriterRO;
struct PRESPsServiceRemoteWriterRW;
struct PRESOdbcDatabaseConnectionGroup;
struct PRESPsReaderQueue;
struct PRESOdbcDatabaseConnection;
struct PRESTypePlugin;
struct QAVClock;
struct PRESPsServiceEndpointEnabling;
struct PRESPsServiceReaderRW;
struct PRESPsServiceWriterRW;
struct QAVEventGenerator;
struct QAVEventGeneratorListener;
struct REDACursor;
struct REDAFastBufferPool;
struct REDAWorker;

// ---- reader queues ----
// The keyed queue's operations are those of pres/reader/cst_reader_collator.h; what follows of
// it are the operations on remote writers' traffic, which keep their declarations here.

// Takes the reader's content filter, the info callbacks the service hands to every reader queue
// and the durable state's connection (or NULL); NULL on failure.
PRESPsReaderQueue *PRESPsReaderQueue_new(const PRESPsReaderQueueProperty *property,
                                         const PRESTypePlugin *typePlugin, void *endpointData,
                                         QAVClock *clock, const PRESContentFilterPolicy *contentFilter,
                                         const PRESPsReaderQueueInfoCallbacks *infoCallbacks,
                                         PRESOdbcDatabaseConnection *connection);
// The deadline base time of a keyless reader's single instance.
void PRESPsReaderQueue_startDeadline(PRESPsReaderQueue *queue, const QAVClockTime *time);

// ---- reading and taking from keyless readers ----
// What the reader's read, take and finish hand to a keyless queue, and how its query slots are
// set up; the same shape as the keyed queue's (cst_reader_collator.h). An instance handle is
// accepted only in its nil form (the implicit instance has no handle of its own).

int PRESPsReaderQueue_readOrTake(int32_t *count, const PRESInstanceHandle *instance, PRESPsReaderQueue *queue,
                                 int32_t *failReason, void ***samples, PRESSampleInfo ***infos,
                                 PRESPsReaderLoanToken *token, int32_t maxSamples, int32_t sampleStateMask,
                                 int32_t viewStateMask, int32_t instanceStateMask, int32_t querySlot,
                                 PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report, int take);
int PRESPsReaderQueue_take(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason, void ***samples,
                           PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                           int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                           int32_t querySlot, PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report);
int PRESPsReaderQueue_read(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason, void ***samples,
                           PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                           int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                           int32_t querySlot, PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report);
int PRESPsReaderQueue_takeInstance(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason,
                                   void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                   int32_t maxSamples, const PRESInstanceHandle *instance,
                                   int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                                   PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report);
int PRESPsReaderQueue_readInstance(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason,
                                   void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                   int32_t maxSamples, const PRESInstanceHandle *instance,
                                   int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                                   PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report);
int PRESPsReaderQueue_takeNextInstance(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason,
                                       void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                       int32_t maxSamples, const PRESInstanceHandle *previousInstance,
                                       int32_t sampleStateMask, int32_t viewStateMask,
                                       int32_t instanceStateMask, int32_t querySlot,
                                       PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report);
int PRESPsReaderQueue_readNextInstance(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason,
                                       void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                       int32_t maxSamples, const PRESInstanceHandle *previousInstance,
                                       int32_t sampleStateMask, int32_t viewStateMask,
                                       int32_t instanceStateMask, int32_t querySlot,
                                       PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report);
// The durable reader state takes the lent samples as consumed (each once): called as a read or
// take returns them, so that what the application was handed is stored before it sees it.
void PRESPsReaderQueue_persistLentSamples(PRESPsReaderQueue *queue, PRESSampleInfo **infos, int32_t count);
// Returns a loan; the result is the state mask also stored in *stateMask.
PRESReaderStateMask PRESPsReaderQueue_finish(PRESPsReaderQueue *queue, void **samples, int32_t sampleCount,
                                             PRESSampleInfo **infos, int32_t infoCount,
                                             PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report);
// One NOT_READ sample copied out (when it carries data) with its info; nothing stays lent.
int PRESPsReaderQueue_readOrTakeNextSample(int take, PRESPsReaderQueue *queue, int *found,
                                           void *destinationSample, DDS_SampleInfo *destinationInfo,
                                           PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report);
int PRESPsReaderQueue_takeNextSample(PRESPsReaderQueue *queue, int *found, void *destinationSample,
                                     DDS_SampleInfo *destinationInfo, PRESReaderStateMask *stateMask,
                                     PRESQuerySlotChanges *report);
int PRESPsReaderQueue_readNextSample(PRESPsReaderQueue *queue, int *found, void *destinationSample,
                                     DDS_SampleInfo *destinationInfo, PRESReaderStateMask *stateMask,
                                     PRESQuerySlotChanges *report);
// Configures query slot `slot` (filter data, argument, the two filter functions, parameters and
// the kept word); with report, evaluates it over the queue at once.
void PRESPsReaderQueue_setQueryCondition(PRESPsReaderQueue *queue, int32_t slot, void *filterData,
                                         void *filterArgument, PRESCstReaderCollatorQueryFunction evaluate,
                                         PRESCstReaderCollatorQueryFunction evaluateOnSerialized,
                                         void *parameters, int32_t keptWord, PRESQuerySlotChanges *report);
void PRESPsReaderQueue_clearQueryCondition(PRESPsReaderQueue *queue, int32_t slot);

// ---- content filters of readers ----

struct PRESContentFilterPolicy;
// Install a local reader's new compiled content filter in its keyless queue or keyed collator.
void PRESPsReaderQueue_setContentFilter(PRESPsReaderQueue *queue, const PRESContentFilterPolicy *policy);

// ---- writers and readers ----

// Writes the writer's immutable inline-QoS parameter list into a buffer of the pool and
// stores it as {length, buffer}: inlineQos[0] holds the list's length in octets (as an
// integer), inlineQos[1] the pool buffer that starts with the list.
bool PRESPsWriter_serializeImmutableInlineQos(PRESPsServiceWriterRW *writer, const char *topicName,
                                              void *inlineQos[2], REDAFastBufferPool *pool, int32_t zero,
                                              void *endpointData, void *typeSupportData, REDAWorker *worker);

// ---- deadlines of readers ----

// Sets the reader's deadline period (infinite: no checking).
void PRESPsReaderQueue_setDeadline(PRESPsReaderQueue *queue, const QAVClockTime *period);
// 1 when the single implicit instance of a keyless reader missed its deadline; lowers next to
// the queue's next deadline.
int PRESPsReaderQueue_checkDeadline(PRESPsReaderQueue *queue, QAVClockTime *next, const QAVClockTime *now);

// ---- the periodic clean-up of readers ----

// Prune the queue as of now (no sample to add); the reader's new state mask and the changed
// query slots come back. False on failure.
bool PRESPsReaderQueue_pruneAndUpdate(PRESPsReaderQueue *queue, const QAVClockTime *now,
                                      uint16_t *stateMaskOut, PRESQuerySlotChanges *changesOut,
                                      REDAWorker *worker);
// ---- a reader's changed property ----

// The minimum separation between the samples the queue accepts.
void PRESPsReaderQueue_setTimeBasedFilter(PRESPsReaderQueue *queue, const QAVClockTime *minimumSeparation);
// The remote writer's samples in the queue live for the new lifespan from now on; what it makes
// due is purged as of now, and the reader's new state mask and the changed query slots come back.
void PRESPsReaderQueue_setRemoteWriterLifespan(PRESPsReaderQueue *queue, const MIGGuid *writerGuid,
                                               const QAVClockTime *lifespan, const QAVClockTime *now,
                                               uint16_t *stateMaskOut, PRESQuerySlotChanges *changesOut);
// The collator's own queue of the writer keeps the lifespan for the writer's samples to come.
void PRESCstReaderCollator_setRemoteWriterLifespan(PRESCstReaderCollator *collator,
                                                   PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                                   const MIGGuid *writerGuid, const QAVClockTime *lifespan,
                                                   const QAVClockTime *now, uint16_t *stateMaskOut,
                                                   PRESQuerySlotChanges *changesOut);
// New autopurge delays; what a changed delay makes due is purged at once (as of now), and the
// reader's new state mask and the changed query slots come back.
void PRESPsReaderQueue_setReaderDataLifecycle(PRESPsReaderQueue *queue,
                                              const PRESReaderDataLifecycleQosPolicy *lifecycle,
                                              const QAVClockTime *now, uint16_t *stateMaskOut,
                                              PRESQuerySlotChanges *changesOut);

// ---- what reader queues are handed of a remote writer's traffic ----
// Each delivering operation reports whether data became available (*dataAvailable, or the
// result where noted), the samples it counted lost and rejected (with the reason and, from a
// collator, the key hash of the rejected instance in keyHash, which the caller presets to 16
// zero octets of length 16), the reader's new state mask and the query slots whose state
// changed. timestampTime is the time-stamp clock's time, time the engine's.

// Non-zero when the sample was taken in. outWord is filled but not read by the service.
int PRESPsReaderQueue_newData(PRESPsReaderQueue *queue, int *dataAvailable, int32_t *lostCount,
                              int32_t *rejectedCount, int32_t *rejectedReason, int32_t *outWord,
                              PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                              const MIGSequenceNumberSet *receivedSet,
                              const REDASequenceNumber *firstMissingSn, int32_t one,
                              COMMENDReceivedSample *sample, int32_t ownershipStrength, int32_t missingCount,
                              const QAVClockTime *timestampTime, const QAVClockTime *receptionTime,
                              uint16_t *stateMask, PRESQuerySlotChanges *changedSlots, REDAWorker *worker);
int PRESCstReaderCollator_newData(PRESCstReaderCollator *collator, int *dataAvailable, int32_t *lostCount,
                                  int32_t *rejectedCount, int32_t *rejectedReason, MIGKeyHash *keyHash,
                                  int32_t *outWord, PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                  const MIGSequenceNumberSet *receivedSet,
                                  const REDASequenceNumber *firstMissingSn, int32_t one,
                                  COMMENDReceivedSample *sample, int32_t ownershipStrength,
                                  int32_t missingCount, const QAVClockTime *timestampTime,
                                  const QAVClockTime *receptionTime, uint16_t *stateMask,
                                  PRESQuerySlotChanges *changedSlots, REDAWorker *worker);
// A sample of the anonymous reader service, which has no writer queue; non-zero when taken in.
int PRESCstReaderCollator_newAnonData(PRESCstReaderCollator *collator, int *dataAvailable, int32_t *lostCount,
                                      int32_t *rejectedCount, int32_t *rejectedReason, MIGKeyHash *keyHash,
                                      COMMENDReceivedSample *sample, const QAVClockTime *timestampTime,
                                      const QAVClockTime *receptionTime, uint16_t *stateMask,
                                      PRESQuerySlotChanges *changedSlots, REDAWorker *worker);
// The samples from sn on are lost (lostData), or every sample up to sn was received
// (commitData); the result says whether data became available.
int PRESPsReaderQueue_lostData(PRESPsReaderQueue *queue, int32_t *lostCount,
                               PRESPsReaderQueueRemoteWriterQueue *writerQueue, const REDASequenceNumber *sn,
                               int32_t missingCount, const QAVClockTime *timestampTime,
                               const QAVClockTime *time, uint16_t *stateMask,
                               PRESQuerySlotChanges *changedSlots, REDAWorker *worker);
int PRESPsReaderQueue_commitData(PRESPsReaderQueue *queue, int32_t *lostCount,
                                 PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                                 const REDASequenceNumber *sn, int32_t missingCount,
                                 const QAVClockTime *timestampTime, const QAVClockTime *time,
                                 uint16_t *stateMask, PRESQuerySlotChanges *changedSlots, REDAWorker *worker);
int PRESCstReaderCollator_lostData(PRESCstReaderCollator *collator, int32_t *lostCount,
                                   int32_t *rejectedCount, int32_t *rejectedReason, MIGKeyHash *keyHash,
                                   PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                   const REDASequenceNumber *sn, int32_t missingCount,
                                   const QAVClockTime *timestampTime, const QAVClockTime *time,
                                   uint16_t *stateMask, PRESQuerySlotChanges *changedSlots,
                                   REDAWorker *worker);
int PRESCstReaderCollator_commitData(PRESCstReaderCollator *collator, int32_t *lostCount,
                                     int32_t *rejectedCount, int32_t *rejectedReason, MIGKeyHash *keyHash,
                                     PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                     const REDASequenceNumber *sn, int32_t missingCount,
                                     const QAVClockTime *timestampTime, const QAVClockTime *time,
                                     uint16_t *stateMask, PRESQuerySlotChanges *changedSlots,
                                     REDAWorker *worker);
// Commits what the collator's writer queues hold back (a coherent set completed by another
// writer's data); the result says whether more data became available.
int PRESCstReaderCollator_commitPendingRemoteWriterQueues(
    PRESCstReaderCollator *collator, int32_t *lostCount, int32_t *rejectedCount, int32_t *rejectedReason,
    MIGKeyHash *keyHash, const QAVClockTime *timestampTime, const QAVClockTime *time, uint16_t *stateMask,
    PRESQuerySlotChanges *changedSlots, REDAWorker *worker);
// The further samples the remote writer may deliver.
int32_t PRESPsReaderQueue_getFreeCount(PRESPsReaderQueue *queue,
                                       PRESPsReaderQueueRemoteWriterQueue *writerQueue);

// ---- liveliness of remote writers in readers ----

// The remote writer counts as alive again in the reader (under exclusive ownership it may
// become the owner).
void PRESPsReaderQueue_activateRemoteWriterQueue(PRESPsReaderQueue *queue,
                                                 PRESPsReaderQueueRemoteWriterQueue *writerQueue);
void PRESCstReaderCollator_activateRemoteWriterQueue(PRESCstReaderCollator *collator,
                                                     PRESCstReaderCollatorRemoteWriterQueue *writerQueue);
// Counts the remote writer out of the reader: instances left without writers become not alive
// (no writers). 1 when that made data available; the reader's new state mask and the changed
// query slots come back.
int PRESPsReaderQueue_inactivateRemoteWriterQueue(PRESPsReaderQueue *queue,
                                                  PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                                                  uint16_t *stateMaskOut, PRESQuerySlotChanges *changesOut,
                                                  const QAVClockTime *timestamp, const QAVClockTime *now);
int PRESCstReaderCollator_inactivateRemoteWriterQueue(PRESCstReaderCollator *collator,
                                                      PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                                      uint16_t *stateMaskOut,
                                                      PRESQuerySlotChanges *changesOut,
                                                      const QAVClockTime *timestamp, const QAVClockTime *now);
// The sequence number up to which the remote writer's queue committed its samples.
void PRESPsReaderQueue_getRemoteWriterQueueCommittedSn(PRESPsReaderQueue *queue, REDASequenceNumber *snOut,
                                                       PRESPsReaderQueueRemoteWriterQueue *writerQueue);

// ---- batches of writers ----

// Flushes the writer's batch in progress into its history and hands what it produced to the
// writer services (record claimed by the caller through cursor; the claim's ownership mark is
// dropped, as the history's callbacks claim the record themselves). blocking: wait for room up
// to the maximum blocking time counted from startTime; else a full history fails at once.
// repark: park the writer's pending flush event at an infinite time. False on failure, with
// failReason PRES_RETCODE_TIMEOUT when there was no room in time.
bool PRESPsWriter_flushBatchWithCursor(int32_t *failReason, PRESPsService *service,
                                       PRESPsServiceWriterRW *writer, REDACursor *cursor, int32_t blocking,
                                       int32_t repark, const QAVClockTime *startTime, REDAWorker *worker);

// The batch event generator of a publisher stopped (parameter: the QAVOsapiSemaphore to give,
// the publisher's batch semaphore).
void PRESPsWriterGroup_onStoppedBatchEventGenerator(QAVEventGenerator *generator, void *parameter,
                                                    REDAWorker *worker);
// The flush event of a batching writer on its publisher's batch event generator.
int PRESPsWriter_onFlushBatch(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                              QAVClockTime *outNewSnooze, const QAVClockTime *now, const QAVClockTime *time,
                              const QAVClockTime *snooze, const void *storage, REDAWorker *worker);

// ---- enabling and destroying local endpoints ----

// Enables every local endpoint of a group with the group's settings (copies taken while the
// group record was claimed); asynchronousPublisher NULL for reader groups.
bool PRESPsService_enableAllLocalEndpointsInGroupWithCursor(
    PRESPsService *service, int32_t groupKind, uint32_t groupObjectId, const PRESSequenceOctet *groupData,
    const REDAWeakReference *groupPartitionWR, const PRESPresentationQosPolicy *groupPresentation,
    const PRESAsynchronousPublisherQosPolicy *asynchronousPublisher, REDAWorker *worker);

// ---- what destroying a local endpoint asks of writers and reader queues ----

// Disposes one instance through the writer whose record the caller holds through cursor (no
// identity, no original writer, the instance's handle in place of a sample, waits counted from
// startTime, the source time now when sourceTimestamp is NULL); with nonBlocking set it does not
// wait for room. False with the fail reason set, PRES_RETCODE_TIMEOUT when there was no room.
// Defined with the writer's instance operations.
bool PRESPsWriter_disposeWithCursor(int32_t *failReason, PRESPsService *service,
                                    PRESPsServiceWriterRW *writer, REDACursor *cursor,
                                    const uint32_t *identity, const MIGOriginalWriterInfo *originalWriterInfo,
                                    const PRESInstanceHandle *instance, const void *sample,
                                    const QAVClockTime *startTime, const QAVClockTime *sourceTimestamp,
                                    int32_t nonBlocking, REDAWorker *worker);
// Unregisters one instance, without disposing it, through the writer whose record the caller
// holds through cursor (no identity, the instance's handle in place of a sample, waits counted
// from startTime, the source time now): what the writer's deletion sends for an instance the
// application already disposed. Fail reasons as the dispose's.
bool PRESPsWriter_unregisterWithCursor(int32_t *failReason, PRESPsServiceWriterRW *writer, REDACursor *cursor,
                                       const PRESInstanceHandle *instance, const QAVClockTime *startTime,
                                       REDAWorker *worker);
// The same for a batching writer, through its batch in progress (record claimed by the caller,
// startTime the caller's time): kind (2 dispose, 1 unregister: written as it is, never made a
// dispose by the writer's autodisposal), cookie value, identity (four words, NULL: none),
// original writer information, sample (NULL: the instance's key), the instance, its source
// timestamp (NULL: the time of the call). Flushes without blocking; posts no flush event.
bool PRESPsWriter_writeBatchWithCursor(int32_t *failReason, PRESPsService *service, int32_t kind,
                                       int32_t cookieValue, const uint32_t *identity,
                                       const MIGOriginalWriterInfo *originalWriterInfo, const void *sample,
                                       const PRESInstanceHandle *instance,
                                       const QAVClockTime *sourceTimestamp, REDACursor *cursor,
                                       PRESPsServiceWriterRW *writer, const QAVClockTime *startTime,
                                       REDAWorker *worker);
// True while samples of the reader are loaned to the application.
bool PRESPsReaderQueue_hasOutstandingLoans(PRESPsReaderQueue *queue, REDAWorker *worker);
// Shut down the queue's list of virtual writers before the queue goes.
void PRESPsReaderQueue_shutdownVirtualWriterList(PRESPsReaderQueue *queue);
void PRESPsReaderQueue_delete(PRESPsReaderQueue *queue);

// ---- writer- and reader-specific enabling ----

// The steps of one class between the common steps and the completion of enabling: they build
// what the endpoint needs, attach it to its type plug-in, set the handle's state to enabled and
// fill the enabling's discovery property, liveliness lease and kind, flags and remote-endpoint
// record. The cursor stands on the record, whose read-write area is claimed.
bool PRESPsService_enableLocalWriterWithCursor(PRESPsService *service,
                                               PRESPsServiceEndpointEnabling *enabling, REDACursor *cursor,
                                               PRESPsServiceWriterRW *writer, REDAWorker *worker);
bool PRESPsService_enableLocalReaderWithCursor(PRESPsService *service,
                                               PRESPsServiceEndpointEnabling *enabling, REDACursor *cursor,
                                               PRESPsServiceReaderRW *reader, REDAWorker *worker);

// ---- remote writer queues of readers ----

// The fail reasons of a queue or collator at its remote-writer limit.
constexpr int32_t PRES_READER_QUEUE_REMOTE_WRITER_LIMIT = 2;
constexpr int32_t PRES_CST_READER_COLLATOR_REMOTE_WRITER_LIMIT = 3;

// Finds or creates the queue of one remote writer (one channel of it) in a keyless reader's
// queue or a keyed reader's collator: the channel writer GUID, the writer's virtual GUID (all
// zero: the writer's own), its lifespan, durability and service kind, and channelFlag 1 for a
// channel other than the writer's first. *firstSnOut receives the first sequence number to
// accept ({-1, 0xffffffff}: any). NULL with *failReason at the limit (above) or 1.
PRESPsReaderQueueRemoteWriterQueue *PRESPsReaderQueue_getRemoteWriterQueue(
    PRESPsReaderQueue *queue, int32_t *failReason, REDASequenceNumber *firstSnOut, const MIGGuid *writerGuid,
    const MIGGuid *virtualWriterGuid, const QAVClockTime *lifespan, const PRESDurabilityQosPolicy *durability,
    int32_t serviceKind, int32_t channelFlag);
PRESCstReaderCollatorRemoteWriterQueue *PRESCstReaderCollator_getRemoteWriterQueue(
    PRESCstReaderCollator *collator, int32_t *failReason, REDASequenceNumber *firstSnOut,
    const MIGGuid *writerGuid, const MIGGuid *virtualWriterGuid, const QAVClockTime *lifespan,
    const PRESDurabilityQosPolicy *durability, int32_t serviceKind, int32_t channelFlag);
// Gives back the queue kept for one remote writer (channel) in a keyless reader's queue or a
// keyed reader's collator, whose match with it ended: the reader's new state mask and the query
// slots whose state changed come back (changes may be NULL). A collator's alive instance whose
// writer count drops to 0 becomes not alive (no writers) only with lastWriter set. True when
// that made data available.
bool PRESPsReaderQueue_returnRemoteWriterQueue(PRESPsReaderQueue *queue,
                                               PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                                               uint16_t *stateMaskOut, PRESQuerySlotChanges *changes,
                                               const QAVClockTime *timestampTime, const QAVClockTime *time);
bool PRESCstReaderCollator_returnRemoteWriterQueue(PRESCstReaderCollator *collator,
                                                   PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                                   uint16_t *stateMaskOut, PRESQuerySlotChanges *changes,
                                                   const QAVClockTime *timestampTime,
                                                   const QAVClockTime *time, int32_t lastWriter);
// After a match ended (and at the end of an operation that gave back samples or instances of a
// departed writer): the durable state forgets the writers that no queue stands for any more and
// that no sample or instance of the reader still refers to (a writer without a queue, whose data
// came anonymously, is kept while an instance it wrote lives), unless the reader met relayed data
// (whose copies the records of writers gone still filter). A reader being deleted need not call
// it.
void PRESCstReaderCollator_forgetDepartedWriters(PRESCstReaderCollator *collator);
// The same for a keyless reader's queue, whose durable state keeps every record once data came
// for a writer other than a queue's own (relayed, or without a queue), and which looks again when
// the last loan ends while samples are on loan.
void PRESPsReaderQueue_forgetDepartedWriters(PRESPsReaderQueue *queue);
