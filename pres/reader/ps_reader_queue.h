#pragma once
// The keyless reader queue: the sample store of a reader whose topic has no key. It keeps one
// implicit instance whose states live in the queue itself. The operations the service calls are
// declared in pres/service/ps_neighbours.h (their shapes are the service's); this header adds the
// rest. Every operation requires the reader's exclusive area; query changes may be NULL.

#include <cstdint>

#include "pres/service/ps_neighbours.h"

struct COMMENDReceivedSample;
struct PRESPsReaderQueueEntry;
struct PRESPsReaderQueueSample;

// ---- creation and settings ----

// (PRESPsReaderQueue_new, _delete, _startDeadline, _setDeadline, _setTimeBasedFilter,
// _setContentFilter, _setReaderDataLifecycle, _getFreeCount, _hasOutstandingLoans and
// _shutdownVirtualWriterList: see ps_neighbours.h.)

// Copies the statistics; with reset and without keep the four counters kept since the last reset
// are cleared.
void PRESPsReaderQueue_getStatistics(PRESPsReaderQueue *queue, PRESCstReaderCollatorStatistics *statistics,
                                     int keep, int reset);

// ---- storing received samples ----

// An entry from the pool (with its first sample and, with getData, that sample's data); NULL
// with *reason set when the pool is exhausted.
PRESPsReaderQueueEntry *PRESPsReaderQueue_getQueueEntry(PRESPsReaderQueue *queue, int32_t *reason,
                                                        int withSample, int hasData, int getData);
void PRESPsReaderQueue_returnQueueEntry(PRESPsReaderQueueEntry *entry, PRESPsReaderQueue *queue);
// Returns every entry of a temporary list from first (NULL: the head) on.
void PRESPsReaderQueue_returnEntryList(PRESPsReaderQueue *queue, REDAInlineList *list,
                                       PRESPsReaderQueueEntry *first,
                                       PRESPsReaderQueueRemoteWriterQueue *writerQueue);
int PRESPsReaderQueue_storeInlineQos(COMMENDReceivedSample *received, PRESPsReaderQueue *queue,
                                     PRESPsReaderQueueEntry *entry,
                                     PRESPsReaderQueueRemoteWriterQueue *writerQueue);
int PRESPsReaderQueue_storeBatchSampleInfo(PRESPsReaderQueue *queue, PRESPsReaderQueueSample *sample,
                                           int32_t *serializedSize, PRESPsReaderQueueEntry *entry,
                                           const COMMENDReceivedSample *received);
int PRESPsReaderQueue_storeSampleData(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry,
                                      PRESPsReaderQueueSample *sample, int32_t serializedSize);
int PRESPsReaderQueue_storeSampleToEntry(PRESPsReaderQueue *queue, int32_t *reason, int32_t *count,
                                         REDAInlineList *entries,
                                         PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                                         COMMENDReceivedSample *received, int32_t ownershipStrength,
                                         int batch, int checkVirtualWriters, int create, int deserialize);

// ---- remote writer queues and commit ----

int PRESPsReaderQueue_updateRemoteWriterQueueFirstRelevant(
    PRESPsReaderQueueRemoteWriterQueue *writerQueue, PRESPsReaderQueue *queue, int32_t *droppedCount,
    const REDASequenceNumber *sn, int lost, const QAVClockTime *receptionTime, const QAVClockTime *now,
    PRESReaderStateMask *stateMask, PRESQuerySlotChanges *changes);
int PRESPsReaderQueue_commitRemoteWriterQueue(PRESPsReaderQueue *queue, int32_t *droppedCount,
                                              PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                                              const REDASequenceNumber *sn, const QAVClockTime *receptionTime,
                                              const QAVClockTime *now, PRESReaderStateMask *stateMask,
                                              PRESQuerySlotChanges *changes);
int PRESPsReaderQueue_removeOldestSamples(PRESPsReaderQueue *queue, int32_t *removed, int32_t n,
                                          PRESReaderStateMask *stateMask, PRESQuerySlotChanges *changes);

// ---- making entries visible, ownership and local samples ----

int PRESPsReaderQueue_addQueueEntryToPolled(PRESReaderStateMask *stateMask, PRESQuerySlotChanges *changes,
                                            PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry,
                                            const QAVClockTime *receptionTime, const QAVClockTime *now,
                                            PRESPsReaderQueueRemoteWriterQueue *writerQueue);
typedef int (*PRESPsReaderQueueFillFunction)(void *data, void *argument, void *userData);
int PRESPsReaderQueue_addSample(PRESPsReaderQueue *queue, int *dataAvailable, int *rejected,
                                int32_t *rejectedReason, PRESPsReaderQueueFillFunction fill,
                                void *fillArgument, void *fillUserData, const MIGGuid *writerGuid,
                                const QAVClockTime *sourceTimestamp, int unregister,
                                const QAVClockTime *receptionTime, const QAVClockTime *now,
                                PRESReaderStateMask *stateMask, PRESQuerySlotChanges *changes);
int PRESPsReaderQueue_canTakeOwnership(PRESPsReaderQueue *queue,
                                       PRESPsReaderQueueRemoteWriterQueue *writerQueue);
void PRESPsReaderQueue_selectOwner(PRESPsReaderQueue *queue, int markOldOwner);
int PRESPsReaderQueue_isSourceTimestampAcceptable(PRESPsReaderQueue *queue,
                                                  const PRESPsReaderQueueSample *sample,
                                                  const QAVClockTime *receptionTime,
                                                  const QAVClockTime *tolerance);
PRESPsReaderQueueSample *PRESPsReaderQueue_findSampleByVirtualSn(PRESPsReaderQueue *queue,
                                                                 const REDASequenceNumber *virtualSn,
                                                                 const MIGGuid *originalWriterGuid);

// ---- instance state, deadline and query slots ----
// PRESPsReaderQueue_checkDeadline, _setQueryCondition and _clearQueryCondition: see
// ps_neighbours.h. The service's periodic clean-up (its pruneAndUpdate shape there) removes what
// expired as of now; the whole form is in ps_reader_queue_records.h.
