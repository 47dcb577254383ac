#pragma once
// Operations the service calls that belong to its neighbours: the writers, readers and reader
// queues of the presentation layer, the durable state kept through ODBC, and the service's own
// enabling and destruction of local endpoints. Each is defined with the object it works on.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_service.h"
#include "wire/cdr/rtps_primitives.h"
#include "writer_history/pres_common/pres_sequence.h"

struct COMMENDReceivedSample;
struct MIGKeyHash;
struct MIGSequenceNumberSet;
struct PRESCstReaderCollator;
struct PRESCstReaderCollatorRemoteWriterQueue;
struct PRESOdbcDatabaseConnectionGroup;
struct PRESPsReaderQueue;
struct PRESPsReaderQueueRemoteWriterQueue;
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

// ---- durable state ----

// An empty pool of database connections; NULL on failure.
PRESOdbcDatabaseConnectionGroup *PRESOdbcDatabaseConnectionGroup_new(void);
// Closes every pooled connection and frees the group.
void PRESOdbcDatabaseConnectionGroup_delete(PRESOdbcDatabaseConnectionGroup *group);
// The pooled connection to a data source, opened on first use; NULL when it cannot be opened.
// userName, password and driver may be NULL. A driver is named, never handed over as an address:
// driverBinding is always NULL from this service.
PRESOdbcDatabaseConnection *PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
    PRESOdbcDatabaseConnectionGroup *group, const char *dsn, const char *userName, const char *password,
    void *driverBinding, const char *driver);

// ---- reader queues ----

// An allocation {initial, max, increment}; -1 unlimited.
struct PRESReaderQueueAllocation {
    int32_t initial;
    int32_t max;
    int32_t increment;
};

// What a reader's durable state asks of its queue.
struct PRESReaderQueueDurableState {
    int32_t restore;
    int32_t filterRedundantSamples;
    int32_t filterOldSamples;
    int32_t requestDepth;
    int32_t checkpointFrequency;
};

// The settings shared by both kinds of queue, in the order both records hold them.
struct PRESReaderQueueQos {
    int32_t maxQueryConditionFilters;
    int32_t reliability;  // 2 reliable, 1 best effort
    int32_t notSet2[2];
    PRESPresentationQosPolicy presentation;
    QAVClockTime deadlinePeriod;
    int32_t ownershipKind;
    int32_t destinationOrder[2];
    QAVClockTime sourceTimestampTolerance;
    QAVClockTime minimumSeparation;
    int32_t history[3];
    QAVClockTime autopurgeNoWriterSamplesDelay;
    QAVClockTime autopurgeDisposedSamplesDelay;
    int32_t durability[2];
    int32_t serviceKind;
    void *typeSupportData;
};

struct PRESCstReaderCollatorProperty {
    MIGGuid guid;
    MIGGuid virtualGuid;
    PRESReaderQueueAllocation samples;
    int32_t maxSamplesPerRemoteWriter;
    PRESReaderQueueAllocation remoteWriters;
    int32_t notSet3[3];
    int32_t maxSamplesPerInstance;
    int32_t instanceHashBuckets;
    PRESReaderQueueAllocation instances;
    PRESReaderQueueAllocation totalInstances;
    PRESReaderQueueAllocation remoteWritersPerInstance;
    PRESReaderQueueAllocation virtualWritersPerInstance;
    PRESReaderQueueAllocation infos;
    PRESReaderQueueAllocation outstandingReads;
    int32_t maxSamplesPerRead;
    PRESReaderQueueQos qos;
    PRESReaderQueueDurableState durableState;
    int32_t instanceOrderByKeyHash;
    int32_t propagateDisposeOfUnregisteredInstances;
    int32_t replaceNotAliveEmptyInstances;
};

struct PRESPsReaderQueueProperty {
    MIGGuid guid;
    MIGGuid virtualGuid;
    PRESReaderQueueAllocation samples;
    int32_t maxSamplesPerRemoteWriter;
    PRESReaderQueueAllocation remoteWriters;
    int32_t notSet3[3];
    PRESReaderQueueAllocation infos;
    PRESReaderQueueAllocation outstandingReads;
    int32_t maxSamplesPerRead;
    PRESReaderQueueQos qos;
    PRESReaderQueueDurableState durableState;
};

// Both take the reader's content filter, the value the service hands to every reader queue and
// the durable state's connection (or NULL); NULL on failure.
PRESCstReaderCollator *PRESCstReaderCollator_new(const PRESCstReaderCollatorProperty *property,
                                                 const PRESTypePlugin *typePlugin, void *endpointData,
                                                 QAVClock *clock, void *contentFilter, void *readerQueueValue,
                                                 PRESOdbcDatabaseConnection *connection);
PRESPsReaderQueue *PRESPsReaderQueue_new(const PRESPsReaderQueueProperty *property,
                                         const PRESTypePlugin *typePlugin, void *endpointData,
                                         QAVClock *clock, void *contentFilter, void *readerQueueValue,
                                         PRESOdbcDatabaseConnection *connection);
// The deadline base time of a keyless reader's single instance.
void PRESPsReaderQueue_startDeadline(PRESPsReaderQueue *queue, const QAVClockTime *time);

// ---- writers and readers ----

// Deletes every read and query condition of the reader the cursor stands on.
bool PRESPsReader_destroyAllConditionsWithCursor(PRESPsService *service, void *innerState,
                                                 REDACursor *readerCursor, REDAWorker *worker);
// Writes the writer's immutable inline-QoS parameter list into a buffer of the pool and
// stores it in inlineQos[0] (the list) and inlineQos[1] (the pool buffer).
bool PRESPsWriter_serializeImmutableInlineQos(PRESPsServiceWriterRW *writer, const char *topicName,
                                              void *inlineQos[2], REDAFastBufferPool *pool, int32_t zero,
                                              void *endpointData, void *typeSupportData, REDAWorker *worker);

// ---- deadlines of readers ----

// Sets the reader's deadline period (infinite: no checking).
void PRESPsReaderQueue_setDeadline(PRESPsReaderQueue *queue, const QAVClockTime *period);
// 1 when the single implicit instance of a keyless reader missed its deadline; lowers next to
// the queue's next deadline.
int PRESPsReaderQueue_checkDeadline(PRESPsReaderQueue *queue, QAVClockTime *next, const QAVClockTime *now);
void PRESCstReaderCollator_setDeadline(PRESCstReaderCollator *collator, const QAVClockTime *period);
// The instances of a keyed reader, one at a time between begin and end; nextInstance gives
// NULL after the last.
void PRESCstReaderCollator_beginInstanceIteration(PRESCstReaderCollator *collator);
void *PRESCstReaderCollator_nextInstance(PRESCstReaderCollator *collator);
void PRESCstReaderCollator_endInstanceIteration(PRESCstReaderCollator *collator);
// 1 when the instance missed its deadline; instanceNext receives its next deadline.
int PRESCstReaderCollator_checkInstanceDeadline(PRESCstReaderCollator *collator, QAVClockTime *instanceNext,
                                                const QAVClockTime *now, void *instance);
PRESInstanceHandle PRESCstReaderCollator_getInstanceHandle(PRESCstReaderCollator *collator, void *instance);

// ---- the periodic clean-up of readers ----

// The query-condition slots whose state changed: bit i of mask names slot i, states[i] its state.
struct PRESPsReaderQuerySlotChanges {
    uint32_t mask;
    uint16_t states[32];
};
// Prune the queue as of now (no sample to add); the reader's new state mask and the changed
// query slots come back. False on failure.
bool PRESPsReaderQueue_pruneAndUpdate(PRESPsReaderQueue *queue, const QAVClockTime *now,
                                      uint16_t *stateMaskOut, PRESPsReaderQuerySlotChanges *changesOut,
                                      REDAWorker *worker);
bool PRESCstReaderCollator_pruneAndUpdate(PRESCstReaderCollator *collator, const QAVClockTime *now,
                                          uint16_t *stateMaskOut, PRESPsReaderQuerySlotChanges *changesOut,
                                          REDAWorker *worker);
// Recompute the trigger values of the reader's read conditions from its state mask, and of
// the query conditions of one slot from that slot's state.
void PRESPsReader_updateReadConditionTriggers(PRESPsServiceReaderRW *reader, REDAWorker *worker);
bool PRESPsReader_updateQueryConditionTriggers(PRESPsServiceReaderRW *reader, int32_t slot,
                                               REDAWorker *worker);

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
                              uint16_t *stateMask, PRESPsReaderQuerySlotChanges *changedSlots,
                              REDAWorker *worker);
int PRESCstReaderCollator_newData(PRESCstReaderCollator *collator, int *dataAvailable, int32_t *lostCount,
                                  int32_t *rejectedCount, int32_t *rejectedReason, MIGKeyHash *keyHash,
                                  int32_t *outWord, PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                  const MIGSequenceNumberSet *receivedSet,
                                  const REDASequenceNumber *firstMissingSn, int32_t one,
                                  COMMENDReceivedSample *sample, int32_t ownershipStrength,
                                  int32_t missingCount, const QAVClockTime *timestampTime,
                                  const QAVClockTime *receptionTime, uint16_t *stateMask,
                                  PRESPsReaderQuerySlotChanges *changedSlots, REDAWorker *worker);
// A sample of the anonymous reader service, which has no writer queue; non-zero when taken in.
int PRESCstReaderCollator_newAnonData(PRESCstReaderCollator *collator, int *dataAvailable, int32_t *lostCount,
                                      int32_t *rejectedCount, int32_t *rejectedReason, MIGKeyHash *keyHash,
                                      COMMENDReceivedSample *sample, const QAVClockTime *timestampTime,
                                      const QAVClockTime *receptionTime, uint16_t *stateMask,
                                      PRESPsReaderQuerySlotChanges *changedSlots, REDAWorker *worker);
// The samples from sn on are lost (lostData), or every sample up to sn was received
// (commitData); the result says whether data became available.
int PRESPsReaderQueue_lostData(PRESPsReaderQueue *queue, int32_t *lostCount,
                               PRESPsReaderQueueRemoteWriterQueue *writerQueue, const REDASequenceNumber *sn,
                               int32_t missingCount, const QAVClockTime *timestampTime,
                               const QAVClockTime *time, uint16_t *stateMask,
                               PRESPsReaderQuerySlotChanges *changedSlots, REDAWorker *worker);
int PRESPsReaderQueue_commitData(PRESPsReaderQueue *queue, int32_t *lostCount,
                                 PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                                 const REDASequenceNumber *sn, int32_t missingCount,
                                 const QAVClockTime *timestampTime, const QAVClockTime *time,
                                 uint16_t *stateMask, PRESPsReaderQuerySlotChanges *changedSlots,
                                 REDAWorker *worker);
int PRESCstReaderCollator_lostData(PRESCstReaderCollator *collator, int32_t *lostCount,
                                   int32_t *rejectedCount, int32_t *rejectedReason, MIGKeyHash *keyHash,
                                   PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                   const REDASequenceNumber *sn, int32_t missingCount,
                                   const QAVClockTime *timestampTime, const QAVClockTime *time,
                                   uint16_t *stateMask, PRESPsReaderQuerySlotChanges *changedSlots,
                                   REDAWorker *worker);
int PRESCstReaderCollator_commitData(PRESCstReaderCollator *collator, int32_t *lostCount,
                                     int32_t *rejectedCount, int32_t *rejectedReason, MIGKeyHash *keyHash,
                                     PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                     const REDASequenceNumber *sn, int32_t missingCount,
                                     const QAVClockTime *timestampTime, const QAVClockTime *time,
                                     uint16_t *stateMask, PRESPsReaderQuerySlotChanges *changedSlots,
                                     REDAWorker *worker);
// Commits what the collator's writer queues hold back (a coherent set completed by another
// writer's data); the result says whether more data became available.
int PRESCstReaderCollator_commitPendingRemoteWriterQueues(
    PRESCstReaderCollator *collator, int32_t *lostCount, int32_t *rejectedCount, int32_t *rejectedReason,
    MIGKeyHash *keyHash, const QAVClockTime *timestampTime, const QAVClockTime *time, uint16_t *stateMask,
    PRESPsReaderQuerySlotChanges *changedSlots, REDAWorker *worker);
// The further samples the remote writer may deliver.
int32_t PRESPsReaderQueue_getFreeCount(PRESPsReaderQueue *queue,
                                       PRESPsReaderQueueRemoteWriterQueue *writerQueue);
int32_t PRESCstReaderCollator_getFreeCount(PRESCstReaderCollator *collator,
                                           PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                           REDAWorker *worker);
// The remote writer counts as alive again in the reader.
void PRESPsReaderQueue_activateRemoteWriterQueue(PRESPsReaderQueue *queue,
                                                 PRESPsReaderQueueRemoteWriterQueue *writerQueue);
void PRESCstReaderCollator_activateRemoteWriterQueue(PRESCstReaderCollator *collator,
                                                     PRESCstReaderCollatorRemoteWriterQueue *writerQueue);
// The committed sequence number of the remote writer's queue.
void PRESPsReaderQueue_getRemoteWriterQueueCommittedSn(PRESPsReaderQueue *queue, REDASequenceNumber *sn,
                                                       PRESPsReaderQueueRemoteWriterQueue *writerQueue);
void PRESCstReaderCollator_getRemoteWriterQueueCommittedSn(
    PRESCstReaderCollator *collator, REDASequenceNumber *sn,
    PRESCstReaderCollatorRemoteWriterQueue *writerQueue);

// ---- read and query condition triggers ----

// Recomputes the read-condition triggers from the reader's state mask, only marking the newly
// matching ones pending; true when some are pending.
bool PRESPsReader_markReadConditionTriggers(PRESPsServiceReaderRW *reader, REDAWorker *worker);
// Sets the trigger of every pending read and query condition of the reader.
void PRESPsReader_firePendingConditionTriggers(PRESPsServiceReaderRW *reader, REDAWorker *worker);

// ---- linking ----

// How a match changed; the matched and liveliness-changed statuses count by it.
enum PRESMatchChangeKind : int32_t {
    PRES_MATCH_CHANGE_NEW_ACTIVE = 0,
    PRES_MATCH_CHANGE_BECAME_ACTIVE = 1,
    PRES_MATCH_CHANGE_ACTIVE_DELETED = 2,
    PRES_MATCH_CHANGE_BECAME_INACTIVE = 3,
    PRES_MATCH_CHANGE_INACTIVE_DROPPED = 4,
};
// Updates the reader's subscription-matched and liveliness-changed statuses for a change of its
// match with the remote writer (one channel's GUID) and delivers them. The caller holds the
// reader's area, its cursor's claim dropped.
void PRESPsService_updateReaderMatchStatus(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                           const MIGGuid *remoteWriterGuid, PRESMatchChangeKind changeKind,
                                           REDAWorker *worker);

// ---- batches of writers ----

// Flushes the writer's open batch into its history; false on failure, with failReason
// PRES_RETCODE_TIMEOUT when it timed out waiting for room in the history.
bool PRESPsWriter_flushBatchWithCursor(int32_t *failReason, PRESPsService *service,
                                       PRESPsServiceWriterRW *writer, REDACursor *cursor, int32_t first,
                                       int32_t second, const QAVClockTime *now, REDAWorker *worker);

// The batch event generator of a publisher stopped (parameter: the PRESPsWriterGroup).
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
// endpointClass 1 reader, 2 writer; the cursor is started, its table locked and on the record.
bool PRESPsService_destroyLocalEndpointWithCursor(PRESPsService *service, int32_t *failReason,
                                                  int32_t endpointClass, void *groupRecord,
                                                  REDACursor *endpointCursor, REDAWorker *worker);

// ---- writer- and reader-specific enabling, liveliness, remote endpoints and linking ----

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
// Takes a local endpoint's lease into the service's minimum leases; endpointClass 2 writer,
// 1 reader.
bool PRESPsService_updateMinLeaseDuration(PRESPsService *service, const QAVClockTime *previousLease,
                                          const QAVClockTime *newLease, int32_t endpointClass,
                                          int32_t livelinessKind, REDAWorker *worker);
// Slot assertRemoteEndpoint: the key is a PRESPsServiceRemoteEndpointKey (the GUID).
bool PRESPsService_assertRemoteEndpoint(PRESService *service, int32_t *failReason,
                                        const void *remoteEndpointKey, const void *remoteEndpointProperty,
                                        REDAWorker *worker);
// The link event of an enabled local endpoint (storage: PRESPsServiceLinkEventStorage).
int PRESPsService_onLinkToRemoteEndpointEvent(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                              QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                              const QAVClockTime *time, const QAVClockTime *snooze,
                                              const void *storage, REDAWorker *worker);
