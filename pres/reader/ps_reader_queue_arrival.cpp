// Arrival of remote writers' samples in the keyless reader queue: the per-writer queues in which a
// reliable reader's entries wait in writer sequence order until everything older of that writer
// has arrived or been given up, the commit that makes them visible in that order, coherent sets
// held until complete, and the writers' liveliness.
//
// Nothing here locks: the caller holds the reader's exclusive area.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "commend/reader/reader_service.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/reader/virtual_writer_list.h"

namespace {

using Entry = PRESPsReaderQueueEntry;
using WriterQueue = PRESPsReaderQueueRemoteWriterQueue;

constexpr REDASequenceNumber NO_COHERENT_SET = {-1, 0xffffffff};
constexpr int32_t OWNERSHIP_EXCLUSIVE = 1;
constexpr int32_t GET_WRITER_OUT_OF_RESOURCES = 1;

inline Entry *PRESPsReaderQueue_entryOfNode(const REDASkiplistNode *node) {
    return static_cast<Entry *>(node->userData);
}

inline bool PRESPsReaderQueue_inSet(const REDASequenceNumber &set) {
    return REDASequenceNumber_compare(&set, &NO_COHERENT_SET) != 0;
}

inline int32_t PRESPsReaderQueue_compareSn(const REDASequenceNumber &left, const REDASequenceNumber &right) {
    return REDASequenceNumber_compare(&left, &right);
}

inline int32_t PRESPsReaderQueue_samplesOf(const Entry *entry) {
    return REDAInlineList_getSize(&entry->samples);
}

inline bool PRESPsReaderQueue_coherent(const PRESPsReaderQueue *queue) {
    return queue->property.qos.presentation.coherent_access != 0;
}

// Pending entries order by writer sequence number, then by their run of a batch.
int32_t PRESPsReaderQueue_comparePendingEntry(const void *left, const void *right) {
    const Entry *l = static_cast<const Entry *>(left);
    const Entry *r = static_cast<const Entry *>(right);
    const int32_t order = REDASequenceNumber_compare(&l->sn, &r->sn);
    if (order != 0) {
        return order;
    }
    return l->batchIndex < r->batchIndex ? -1 : (l->batchIndex > r->batchIndex ? 1 : 0);
}

// What one ordering call reports back, and what it is given for it.
struct Delivery {
    PRESPsReaderQueue *queue;
    WriterQueue *writerQueue;
    int32_t *dropped;
    const QAVClockTime *receptionTime;
    const QAVClockTime *now;
    PRESReaderStateMask *stateMask;
    PRESQuerySlotChanges *changes;
    int dataAvailable;
};

// The entry leaves the writer's pending entries and their counts.
void PRESPsReaderQueue_unqueueEntry(Delivery &d, Entry *entry) {
    const char *const METHOD_NAME = "PRESPsReaderQueue_unqueueEntry";
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&d.writerQueue->pendingEntries, entry);
    if (node == NULL) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_REMOVE_FAILURE_s, "node");
    } else {
        REDASkiplist_deleteNode(&d.writerQueue->pendingEntries, node);
    }
    const int32_t samples = PRESPsReaderQueue_samplesOf(entry);
    d.writerQueue->heldSampleCount -= samples;
    d.writerQueue->pendingSampleCount -= samples;
}

// A pending entry given up: its samples are no longer counted against the limits.
void PRESPsReaderQueue_discardEntry(Delivery &d, Entry *entry) {
    PRESPsReaderQueue_unqueueEntry(d, entry);
    d.queue->countedSampleCount -= PRESPsReaderQueue_samplesOf(entry);
    PRESPsReaderQueue_returnQueueEntry(entry, d.queue);
}

// The coherent set seen before the last change of set among the pending entries the walk covers
// is complete: later data of the writer has begun another set.
void PRESPsReaderQueue_noteCompleteSets(WriterQueue *writerQueue, const REDASequenceNumber &limit,
                                        bool contiguousFromLimit) {
    REDASequenceNumber current = NO_COHERENT_SET;
    REDASequenceNumber complete = NO_COHERENT_SET;
    REDASequenceNumber expected = limit;
    bool first = true;
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&writerQueue->pendingEntries); node != NULL;
         node = REDASkiplistNode_getNext(node)) {
        const Entry *entry = PRESPsReaderQueue_entryOfNode(node);
        if (PRESPsReaderQueue_compareSn(entry->sn, limit) >= 0) {
            if (!contiguousFromLimit || PRESPsReaderQueue_compareSn(entry->sn, expected) != 0) {
                break;
            }
            REDASequenceNumber_plusplus(&expected);
        }
        if (!first && PRESPsReaderQueue_compareSn(entry->coherentSetSn, current) != 0) {
            complete = current;
        }
        current = entry->coherentSetSn;
        first = false;
    }
    if (PRESPsReaderQueue_inSet(complete) &&
        (!PRESPsReaderQueue_inSet(writerQueue->lastCompleteCoherentSn) ||
         PRESPsReaderQueue_compareSn(complete, writerQueue->lastCompleteCoherentSn) > 0)) {
        writerQueue->lastCompleteCoherentSn = complete;
    }
}

enum class Step { TAKEN, WAITS };

// One pending entry taken in order: dropped with a set that can no longer complete, left waiting
// with a set not yet complete, else made visible.
Step PRESPsReaderQueue_takeInOrder(Delivery &d, Entry *entry) {
    WriterQueue *w = d.writerQueue;
    if (PRESPsReaderQueue_coherent(d.queue) && PRESPsReaderQueue_inSet(entry->coherentSetSn)) {
        if (PRESPsReaderQueue_inSet(w->firstRelevantCoherentSn) &&
            PRESPsReaderQueue_compareSn(entry->coherentSetSn, w->firstRelevantCoherentSn) < 0) {
            *d.dropped += PRESPsReaderQueue_samplesOf(entry);
            PRESPsReaderQueue_discardEntry(d, entry);
            return Step::TAKEN;
        }
        if (!PRESPsReaderQueue_inSet(w->lastCompleteCoherentSn) ||
            PRESPsReaderQueue_compareSn(entry->coherentSetSn, w->lastCompleteCoherentSn) > 0) {
            w->committedSn = entry->sn;
            return Step::WAITS;
        }
    }
    PRESPsReaderQueue_unqueueEntry(d, entry);
    d.dataAvailable |= PRESPsReaderQueue_addQueueEntryToPolled(d.stateMask, d.changes, d.queue, entry,
                                                               d.receptionTime, d.now, w);
    return Step::TAKEN;
}

void PRESPsReaderQueue_raiseCommittedSn(WriterQueue *writerQueue, const REDASequenceNumber &sn) {
    if (PRESPsReaderQueue_compareSn(sn, writerQueue->committedSn) > 0) {
        writerQueue->committedSn = sn;
    }
}

void PRESPsReaderQueue_advanceFirstRelevant(Delivery &d, const REDASequenceNumber &sn, bool lost) {
    WriterQueue *w = d.writerQueue;
    if (PRESPsReaderQueue_coherent(d.queue)) {
        if (lost || !PRESPsReaderQueue_inSet(w->firstRelevantCoherentSn)) {
            w->firstRelevantCoherentSn = sn;
        }
        if (!lost) {
            PRESPsReaderQueue_noteCompleteSets(w, sn, false);
        }
    }
    REDASkiplistNode *node;
    while ((node = REDASkiplist_getFirstNode(&w->pendingEntries)) != NULL) {
        Entry *entry = PRESPsReaderQueue_entryOfNode(node);
        if (PRESPsReaderQueue_compareSn(entry->sn, sn) >= 0) {
            break;
        }
        if (lost) {
            PRESPsReaderQueue_discardEntry(d, entry);
        } else if (PRESPsReaderQueue_takeInOrder(d, entry) == Step::WAITS) {
            return;
        }
    }
    PRESPsReaderQueue_raiseCommittedSn(w, sn);
}

// A coherent set that fills the writer's whole allowance while still open can never complete.
void PRESPsReaderQueue_giveUpOversizedSet(Delivery &d, const REDASequenceNumber &sn) {
    WriterQueue *w = d.writerQueue;
    const int32_t limit = d.queue->property.maxSamplesPerRemoteWriter;
    REDASkiplistNode *node = REDASkiplist_getFirstNode(&w->pendingEntries);
    if (node == NULL || limit < 0 || (w->pendingSampleCount >= 0 && w->pendingSampleCount < limit)) {
        return;
    }
    const Entry *first = PRESPsReaderQueue_entryOfNode(node);
    const Entry *last = first;
    REDASequenceNumber expected = sn;
    for (; node != NULL; node = REDASkiplistNode_getNext(node)) {
        const Entry *entry = PRESPsReaderQueue_entryOfNode(node);
        if (PRESPsReaderQueue_compareSn(entry->sn, sn) >= 0) {
            if (PRESPsReaderQueue_compareSn(entry->sn, expected) != 0) {
                break;
            }
            REDASequenceNumber_plusplus(&expected);
        }
        last = entry;
    }
    if (PRESPsReaderQueue_inSet(first->coherentSetSn) &&
        PRESPsReaderQueue_compareSn(first->coherentSetSn, last->coherentSetSn) == 0) {
        w->firstRelevantCoherentSn = first->coherentSetSn;
        REDASequenceNumber_plusplus(&w->firstRelevantCoherentSn);
    }
}

void PRESPsReaderQueue_commitUpTo(Delivery &d, const REDASequenceNumber &sn) {
    WriterQueue *w = d.writerQueue;
    if (PRESPsReaderQueue_coherent(d.queue)) {
        PRESPsReaderQueue_noteCompleteSets(w, sn, true);
        PRESPsReaderQueue_giveUpOversizedSet(d, sn);
    }
    REDASequenceNumber expected = sn;
    REDASkiplistNode *node;
    while ((node = REDASkiplist_getFirstNode(&w->pendingEntries)) != NULL) {
        Entry *entry = PRESPsReaderQueue_entryOfNode(node);
        const bool below = PRESPsReaderQueue_compareSn(entry->sn, sn) < 0;
        if (!below && PRESPsReaderQueue_compareSn(entry->sn, expected) != 0) {
            break;
        }
        const REDASequenceNumber entrySn = entry->sn;
        if (PRESPsReaderQueue_takeInOrder(d, entry) == Step::WAITS) {
            return;
        }
        if (!below) {
            expected = entrySn;
            REDASequenceNumber_plusplus(&expected);
        }
    }
    PRESPsReaderQueue_raiseCommittedSn(w, expected);
}

Delivery PRESPsReaderQueue_delivery(PRESPsReaderQueue *queue, WriterQueue *writerQueue, int32_t *dropped,
                                    const QAVClockTime *receptionTime, const QAVClockTime *now,
                                    PRESReaderStateMask *stateMask, PRESQuerySlotChanges *changes) {
    return Delivery{queue, writerQueue, dropped, receptionTime, now, stateMask, changes, 0};
}

// The engine says how many of the writer's samples it holds: the writer's held count and the
// queue's counted samples follow.
void PRESPsReaderQueue_reaccountHeld(PRESPsReaderQueue *queue, WriterQueue *writerQueue, int32_t engineHeld) {
    if (engineHeld == -1) {
        return;
    }
    const int32_t held = engineHeld + writerQueue->pendingSampleCount;
    queue->countedSampleCount += held - writerQueue->heldSampleCount;
    writerQueue->heldSampleCount = held;
}

int PRESPsReaderQueue_advanceWriter(PRESPsReaderQueue *queue, int32_t *lostCount, WriterQueue *writerQueue,
                                    const REDASequenceNumber *sn, int32_t engineHeld, bool lost,
                                    const QAVClockTime *receptionTime, const QAVClockTime *now,
                                    uint16_t *stateMask, PRESQuerySlotChanges *changes) {
    PRESReaderStateMask mask = 0;
    int32_t droppedByUpdate = 0;
    int32_t droppedByCommit = 0;
    PRESPsReaderQueue_reaccountHeld(queue, writerQueue, engineHeld);
    int available = PRESPsReaderQueue_updateRemoteWriterQueueFirstRelevant(
        writerQueue, queue, &droppedByUpdate, sn, lost ? 1 : 0, receptionTime, now, &mask, changes);
    available |= PRESPsReaderQueue_commitRemoteWriterQueue(queue, &droppedByCommit, writerQueue, sn,
                                                           receptionTime, now, &mask, changes);
    if (lostCount != NULL) {
        *lostCount = droppedByUpdate + droppedByCommit;
    }
    if (stateMask != NULL) {
        *stateMask = PRESPsReaderQueue_getStateMask(queue);
    }
    return available;
}

bool PRESPsReaderQueue_exclusive(const PRESPsReaderQueue *queue) {
    return queue->property.qos.ownershipKind == OWNERSHIP_EXCLUSIVE;
}

bool PRESPsReaderQueue_lifespanDiffers(const PRESPsReaderQueue *queue, const QAVClockTime *lifespan,
                                       const WriterQueue *except) {
    for (const WriterQueue *w = queue->remoteWriterHead; w != NULL; w = w->next) {
        if (w != except && QAVClockTime_compare(&w->lifespan, lifespan) != 0) {
            return true;
        }
    }
    return false;
}

void PRESPsReaderQueue_warnInconsistentLifespan(const PRESPsReaderQueue *queue, const QAVClockTime *lifespan,
                                                const WriterQueue *except, const char *method) {
    if (PRESPsReaderQueue_lifespanDiffers(queue, lifespan, except)) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_WARNING, method, &QAVLOG_ANY_s,
                                "inconsistent lifespan between writers of the same instance");
    }
}

// The writer no longer counts as alive: the last alive writer leaving an alive instance makes it
// NO_WRITERS, and an owner leaving hands ownership on. 1 when the instance went NO_WRITERS.
int PRESPsReaderQueue_loseAliveWriter(PRESPsReaderQueue *queue, WriterQueue *writerQueue,
                                      const QAVClockTime *receptionTime, const QAVClockTime *now,
                                      PRESQuerySlotChanges *changes) {
    int result = 0;
    --queue->aliveWriterCount;
    if (queue->aliveWriterCount == 0 && queue->instanceState == PRES_ALIVE_INSTANCE_STATE) {
        PRESPsReaderQueue_createPlaceholder(queue, &writerQueue->writerGuid, &writerQueue->virtualWriterGuid,
                                            1, receptionTime, now, changes);
        result = 1;
    }
    if (PRESPsReaderQueue_exclusive(queue) &&
        MIGGuid_compare(&queue->ownerGuid, &writerQueue->writerGuid) == 0) {
        if (queue->deadlineEnabled) {
            PRESPsReaderQueue_selectOwner(queue, 0);
        } else {
            queue->ownerGuid = MIGGuid{};
            queue->ownerStrength = PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH;
        }
    }
    return result;
}

void PRESPsReaderQueue_unlinkWriter(PRESPsReaderQueue *queue, WriterQueue *writerQueue) {
    (writerQueue->prev != NULL ? writerQueue->prev->next : queue->remoteWriterHead) = writerQueue->next;
    (writerQueue->next != NULL ? writerQueue->next->prev : queue->remoteWriterTail) = writerQueue->prev;
    writerQueue->next = writerQueue->prev = NULL;
}

void PRESPsReaderQueue_appendWriter(PRESPsReaderQueue *queue, WriterQueue *writerQueue) {
    writerQueue->prev = queue->remoteWriterTail;
    writerQueue->next = NULL;
    (queue->remoteWriterTail != NULL ? queue->remoteWriterTail->next : queue->remoteWriterHead) = writerQueue;
    queue->remoteWriterTail = writerQueue;
}

// Pending entries never reached the committed list, so they hold no place in its read counts or
// the query slots: only the counted samples and the records go back.
void PRESPsReaderQueue_returnPendingEntries(PRESPsReaderQueue *queue, WriterQueue *writerQueue) {
    REDASkiplistNode *node;
    while ((node = REDASkiplist_getFirstNode(&writerQueue->pendingEntries)) != NULL) {
        Entry *entry = PRESPsReaderQueue_entryOfNode(node);
        REDASkiplist_deleteNode(&writerQueue->pendingEntries,
                                REDASkiplist_removeNodeEA(&writerQueue->pendingEntries, entry));
        queue->countedSampleCount -= PRESPsReaderQueue_samplesOf(entry);
        PRESPsReaderQueue_removeSampleFilterNodesOfEntry(queue, entry);
        PRESPsReaderQueue_returnQueueEntry(entry, queue);
    }
}

}  // namespace

// ---- ordering of a writer's pending entries ----

int PRESPsReaderQueue_updateRemoteWriterQueueFirstRelevant(
    WriterQueue *writerQueue, PRESPsReaderQueue *queue, int32_t *droppedCount, const REDASequenceNumber *sn,
    int lost, const QAVClockTime *receptionTime, const QAVClockTime *now, PRESReaderStateMask *stateMask,
    PRESQuerySlotChanges *changes) {
    *droppedCount = 0;
    Delivery d =
        PRESPsReaderQueue_delivery(queue, writerQueue, droppedCount, receptionTime, now, stateMask, changes);
    PRESPsReaderQueue_advanceFirstRelevant(d, *sn, lost != 0);
    if (stateMask != NULL) {
        *stateMask = PRESPsReaderQueue_getStateMask(queue);
    }
    return d.dataAvailable;
}

int PRESPsReaderQueue_commitRemoteWriterQueue(PRESPsReaderQueue *queue, int32_t *droppedCount,
                                              WriterQueue *writerQueue, const REDASequenceNumber *sn,
                                              const QAVClockTime *receptionTime, const QAVClockTime *now,
                                              PRESReaderStateMask *stateMask, PRESQuerySlotChanges *changes) {
    *droppedCount = 0;
    Delivery d =
        PRESPsReaderQueue_delivery(queue, writerQueue, droppedCount, receptionTime, now, stateMask, changes);
    PRESPsReaderQueue_commitUpTo(d, *sn);
    if (stateMask != NULL) {
        *stateMask = PRESPsReaderQueue_getStateMask(queue);
    }
    return d.dataAvailable;
}

int PRESPsReaderQueue_lostData(PRESPsReaderQueue *queue, int32_t *lostCount, WriterQueue *writerQueue,
                               const REDASequenceNumber *sn, int32_t missingCount,
                               const QAVClockTime *timestampTime, const QAVClockTime *time,
                               uint16_t *stateMask, PRESQuerySlotChanges *changedSlots,
                               REDAWorker * /*worker*/) {
    return PRESPsReaderQueue_advanceWriter(queue, lostCount, writerQueue, sn, missingCount, true,
                                           timestampTime, time, stateMask, changedSlots);
}

int PRESPsReaderQueue_commitData(PRESPsReaderQueue *queue, int32_t *lostCount, WriterQueue *writerQueue,
                                 const REDASequenceNumber *sn, int32_t missingCount,
                                 const QAVClockTime *timestampTime, const QAVClockTime *time,
                                 uint16_t *stateMask, PRESQuerySlotChanges *changedSlots,
                                 REDAWorker * /*worker*/) {
    return PRESPsReaderQueue_advanceWriter(queue, lostCount, writerQueue, sn, missingCount, false,
                                           timestampTime, time, stateMask, changedSlots);
}

void PRESPsReaderQueue_getRemoteWriterQueueCommittedSn(PRESPsReaderQueue * /*queue*/,
                                                       REDASequenceNumber *snOut, WriterQueue *writerQueue) {
    *snOut = writerQueue->committedSn;
}

// ---- remote writer queues ----

WriterQueue *PRESPsReaderQueue_getRemoteWriterQueue(PRESPsReaderQueue *queue, int32_t *failReason,
                                                    REDASequenceNumber *firstSnOut, const MIGGuid *writerGuid,
                                                    const MIGGuid *virtualWriterGuid,
                                                    const QAVClockTime *lifespan,
                                                    const PRESDurabilityQosPolicy * /*durability*/,
                                                    int32_t serviceKind, int32_t channelFlag) {
    const char *const METHOD_NAME = "PRESPsReaderQueue_getRemoteWriterQueue";
    const MIGGuid virtualGuid = PRESReaderQueue_virtualWriterGuid(writerGuid, virtualWriterGuid);
    *firstSnOut = REDA_SEQUENCE_NUMBER_UNKNOWN;
    if (!channelFlag && queue->maxRemoteWriters >= 0 && queue->remoteWriterCount >= queue->maxRemoteWriters) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_LOG_EXCEEDED_MAX_s, "remoteWriters");
        *failReason = PRES_READER_QUEUE_REMOTE_WRITER_LIMIT;
        return NULL;
    }
    PRESReaderQueueVirtualWriter *virtualWriter = NULL;
    if (queue->virtualWriterList != NULL) {
        virtualWriter =
            PRESReaderQueueVirtualWriterList_assertEntry(queue->virtualWriterList, &virtualGuid, 1);
        if (virtualWriter == NULL) {
            PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                    "virtual writer entry");
            *failReason = PRES_READER_QUEUE_REMOTE_WRITER_LIMIT;
            return NULL;
        }
        *firstSnOut = virtualWriter->lastSn;
    }
    auto *writerQueue = static_cast<WriterQueue *>(REDAFastBufferPool_getBuffer(queue->remoteWriterPool));
    if (writerQueue == NULL) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                "remoteWriterQueue");
        *failReason = GET_WRITER_OUT_OF_RESOURCES;
        return NULL;
    }
    std::memset(writerQueue, 0, sizeof(*writerQueue));
    if (!REDASkiplist_init(&writerQueue->pendingEntries, &queue->skiplistDescription,
                           PRESPsReaderQueue_comparePendingEntry, NULL, 0, 0)) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_INITIALIZATION_FAILURE_s,
                                "remoteWriterQueue");
        REDAFastBufferPool_returnBuffer(queue->remoteWriterPool, writerQueue);
        *failReason = GET_WRITER_OUT_OF_RESOURCES;
        return NULL;
    }
    writerQueue->writerGuid = *writerGuid;
    writerQueue->virtualWriterGuid = virtualGuid;
    writerQueue->virtualWriterRecord = virtualWriter;
    if (virtualWriter != NULL) {
        ++virtualWriter->writerQueues;
        if (MIGGuid_compare(&virtualGuid, writerGuid) != 0) {
            queue->relayedDataMet = 1;
        }
    }
    writerQueue->ownershipStrength = PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH;
    writerQueue->alive = 1;
    writerQueue->lifespan = *lifespan;
    if (!QAVClockTime_isInfinite(lifespan)) {
        queue->expirationInUse = 1;
    }
    writerQueue->serviceKind = serviceKind;
    writerQueue->committedSn = {0, 1};
    writerQueue->firstRelevantCoherentSn = writerQueue->lastCompleteCoherentSn = NO_COHERENT_SET;
    writerQueue->uncounted = channelFlag != 0;
    PRESPsReaderQueue_appendWriter(queue, writerQueue);
    if (!writerQueue->uncounted) {
        ++queue->remoteWriterCount;
        if (queue->statistics->peakRemoteWriters < queue->remoteWriterCount) {
            queue->statistics->peakRemoteWriters = queue->remoteWriterCount;
        }
    }
    ++queue->aliveWriterCount;
    PRESPsReaderQueue_warnInconsistentLifespan(queue, lifespan, writerQueue, METHOD_NAME);
    return writerQueue;
}

bool PRESPsReaderQueue_returnRemoteWriterQueue(PRESPsReaderQueue *queue, WriterQueue *writerQueue,
                                               uint16_t *stateMaskOut, PRESQuerySlotChanges *changes,
                                               const QAVClockTime *timestampTime, const QAVClockTime *time) {
    PRESPsReaderQueue_unlinkWriter(queue, writerQueue);
    // What the engine still held for the writer will never arrive: it no longer takes room.
    queue->countedSampleCount -= writerQueue->heldSampleCount - writerQueue->pendingSampleCount;
    PRESPsReaderQueue_returnPendingEntries(queue, writerQueue);
    REDASkiplist_finalize(&writerQueue->pendingEntries);
    int result = 0;
    if (writerQueue->alive) {
        result = PRESPsReaderQueue_loseAliveWriter(queue, writerQueue, timestampTime, time, changes);
    }
    if (!writerQueue->uncounted) {
        --queue->remoteWriterCount;
    }
    if (writerQueue->virtualWriterRecord != NULL) {
        --writerQueue->virtualWriterRecord->writerQueues;
    }
    REDAFastBufferPool_returnBuffer(queue->remoteWriterPool, writerQueue);
    if (stateMaskOut != NULL) {
        *stateMaskOut = PRESPsReaderQueue_getStateMask(queue);
    }
    return result != 0;
}

namespace {

// The durable-state records that the entry and its samples point to.
void PRESPsReaderQueue_addEntryRecords(const PRESPsReaderQueueEntry *entry,
                                       std::vector<const PRESReaderQueueVirtualWriter *> *used) {
    if (entry->virtualWriterRecord != NULL) {
        used->push_back(entry->virtualWriterRecord);
    }
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != NULL;
         node = REDAInlineListNode_getNext(node)) {
        const auto *sample = REDAInlineListNode_getRecord<PRESPsReaderQueueSample>(node);
        const int32_t extras =
            std::min(sample->extraVirtualWriterCount, (int32_t)PRES_PS_READER_QUEUE_EXTRA_VIRTUAL_WRITERS);
        for (int32_t k = 0; k < extras; ++k) {
            used->push_back(sample->extraVirtualWriters[k].virtualWriter);
        }
    }
}

// Every durable-state record that a committed or pending entry of the queue points to, sorted by
// address (the writers' queues count theirs in the records).
void PRESPsReaderQueue_usedVirtualWriters(const PRESPsReaderQueue *queue,
                                          std::vector<const PRESReaderQueueVirtualWriter *> *used) {
    for (const PRESPsReaderQueueEntry *entry = queue->committedHead; entry != NULL;
         entry = entry->committedNext) {
        PRESPsReaderQueue_addEntryRecords(entry, used);
    }
    for (const WriterQueue *writer = queue->remoteWriterHead; writer != NULL; writer = writer->next) {
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&writer->pendingEntries); node != NULL;
             node = REDASkiplistNode_getNext(node)) {
            PRESPsReaderQueue_addEntryRecords(static_cast<const PRESPsReaderQueueEntry *>(node->userData),
                                              used);
        }
    }
    std::sort(used->begin(), used->end(), std::less<const PRESReaderQueueVirtualWriter *>());
    used->erase(std::unique(used->begin(), used->end()), used->end());
}

}  // namespace

void PRESPsReaderQueue_forgetDepartedWriters(PRESPsReaderQueue *queue) {
    PRESReaderQueueVirtualWriterList *list = queue->virtualWriterList;
    if (list == NULL || queue->relayedDataMet || PRESReaderQueueVirtualWriterList_isPersistent(list)) {
        queue->forgetPending = 0;
        return;
    }
    // An entry that left the queue while on loan is in no list until its loan ends, and still
    // points to its record: the end of the last loan looks again.
    if (queue->loanedSampleCount != 0) {
        queue->forgetPending = 1;
        return;
    }
    queue->forgetPending = 0;
    if (!PRESReaderQueueVirtualWriterList_hasUnheldEntries(list)) {
        return;
    }
    std::vector<const PRESReaderQueueVirtualWriter *> used;
    try {
        PRESPsReaderQueue_usedVirtualWriters(queue, &used);
    } catch (const std::bad_alloc &) {
        return;  // kept until a later departure finds the memory to look
    }
    PRESReaderQueueVirtualWriterList_forgetUnheldEntries(list, used.data(), (int32_t)used.size(), NULL, 0);
}

// The instance does not leave NO_WRITERS here: the writer's next committed sample does that.
void PRESPsReaderQueue_activateRemoteWriterQueue(PRESPsReaderQueue *queue, WriterQueue *writerQueue) {
    if (writerQueue->alive) {
        return;
    }
    writerQueue->alive = 1;
    ++queue->aliveWriterCount;
    if (PRESPsReaderQueue_exclusive(queue)) {
        writerQueue->deadlineMissed = 0;
        if (queue->deadlineEnabled && PRESPsReaderQueue_canTakeOwnership(queue, writerQueue)) {
            queue->ownerGuid = writerQueue->writerGuid;
            queue->ownerStrength = writerQueue->ownershipStrength;
        }
    }
}

int PRESPsReaderQueue_inactivateRemoteWriterQueue(PRESPsReaderQueue *queue, WriterQueue *writerQueue,
                                                  uint16_t *stateMaskOut, PRESQuerySlotChanges *changesOut,
                                                  const QAVClockTime *timestamp, const QAVClockTime *now) {
    int result = 0;
    if (writerQueue->alive) {
        writerQueue->alive = 0;
        result = PRESPsReaderQueue_loseAliveWriter(queue, writerQueue, timestamp, now, changesOut);
    }
    if (stateMaskOut != NULL) {
        *stateMaskOut = PRESPsReaderQueue_getStateMask(queue);
    }
    return result;
}

// ---- keep-last replacement and per-writer lifespan ----

// A sample on loan leaves the committed list with the others but stays allocated until its loan
// ends, so it does not make room and is not counted.
int PRESPsReaderQueue_removeOldestSamples(PRESPsReaderQueue *queue, int32_t *removed, int32_t n,
                                          PRESReaderStateMask *stateMask, PRESQuerySlotChanges *changes) {
    int32_t count = 0;
    PRESPsReaderQueueEntry *entry = queue->committedHead;
    while (entry != NULL && count < n) {
        PRESPsReaderQueueEntry *next = entry->committedNext;
        REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples);
        while (node != NULL && count < n) {
            REDAInlineListNode *nextNode = REDAInlineListNode_getNext(node);
            auto *sample = REDAInlineListNode_getRecord<PRESPsReaderQueueSample>(node);
            PRESPsReaderQueue_unlinkSampleFromEntry(queue, sample, changes);
            sample->removed = 1;
            --queue->committedSampleCount;
            if (sample->loanCount == 0) {
                PRESPsReaderQueue_returnSample(queue, sample);
                --queue->countedSampleCount;
                ++count;
            }
            node = nextNode;
        }
        if (REDAInlineList_getSize(&entry->samples) == 0) {
            PRESPsReaderQueue_removeCommittedEntry(queue, entry, changes);
        }
        entry = next;
    }
    if (removed != NULL) {
        *removed = count;
    }
    if (stateMask != NULL) {
        *stateMask = PRESPsReaderQueue_getStateMask(queue);
    }
    return count == n ? 1 : 0;
}

void PRESPsReaderQueue_setRemoteWriterLifespan(PRESPsReaderQueue *queue, const MIGGuid *writerGuid,
                                               const QAVClockTime *lifespan, const QAVClockTime *now,
                                               uint16_t *stateMaskOut, PRESQuerySlotChanges *changesOut) {
    const char *const METHOD_NAME = "PRESPsReaderQueue_setRemoteWriterLifespan";
    if (!QAVClockTime_isInfinite(lifespan)) {
        queue->expirationInUse = 1;
    }
    PRESPsReaderQueue_pruneAndUpdate(queue, now, 0, 1, writerGuid, PRES_PS_READER_QUEUE_EXPIRE_LIFESPAN,
                                     lifespan, 0, stateMaskOut, changesOut);
    for (WriterQueue *w = queue->remoteWriterHead; w != NULL; w = w->next) {
        if (MIGGuid_compare(&w->writerGuid, writerGuid) == 0) {
            w->lifespan = *lifespan;
        }
    }
    PRESPsReaderQueue_warnInconsistentLifespan(queue, lifespan, NULL, METHOD_NAME);
}

// ---- new data ----

namespace {

constexpr int32_t RELIABLE = 2;
constexpr int32_t HISTORY_KEEP_LAST = 0;
constexpr int32_t REJECTED_SAMPLES_LIMIT = 2;
constexpr int32_t REJECTED_SAMPLES_PER_REMOTE_WRITER_LIMIT = 6;
const char *const NEW_DATA_METHOD = "PRESPsReaderQueue_newData";

// One DATA on its way in.
struct Arrival {
    Delivery d;
    COMMENDReceivedSample *received;
    int32_t ownershipStrength;
    int32_t sampleCount;
    bool reliable;
    REDASequenceNumber first;  // the first relevant sequence number
    REDASequenceNumber next;   // the next one, after this DATA
    bool nextBeyond;           // next lies more than one beyond first
    REDAInlineList *entries;   // the DATA's entries until each is placed
    // The writer's counts once its first relevant sample is settled: what a refused DATA puts back.
    int32_t heldBefore;
    int32_t pendingBefore;
    bool pruneFailed;
    bool firstPass;
    int32_t firstPassSamples;  // allocated by the first pass, already inside allocatedSampleCount
};

bool PRESPsReaderQueue_keepLast(const PRESPsReaderQueue *queue) {
    return queue->property.qos.history[0] == HISTORY_KEEP_LAST;
}

// Commits what the DATA completed; with a window beyond it, the writer moves on first.
void PRESPsReaderQueue_commitArrival(Arrival &a) {
    if (a.nextBeyond) {
        PRESPsReaderQueue_advanceFirstRelevant(a.d, a.next, false);
    }
    PRESPsReaderQueue_commitUpTo(a.d, a.nextBeyond ? a.next : a.first);
}

// The DATA is not stored (refused by the caller's flag or larger than the writer's share). A
// reliable reader's coherent set that lost a sample for good can never be delivered; one above
// the first relevant sample may still be repaired, so nothing is counted for it.
int PRESPsReaderQueue_skipMessage(Arrival &a) {
    if (!a.reliable) {
        *a.d.dropped += a.sampleCount;
        return 1;
    }
    WriterQueue *writerQueue = a.d.writerQueue;
    const REDASequenceNumber set = a.received->coherentSetSequenceNumber;
    const bool inSet = PRESPsReaderQueue_inSet(set);
    const bool counted = !inSet || PRESPsReaderQueue_compareSn(set, a.first) <= 0;
    if (counted) {
        *a.d.dropped += a.sampleCount;
        if (inSet) {
            writerQueue->firstRelevantCoherentSn = set;
            REDASequenceNumber_plusplus(&writerQueue->firstRelevantCoherentSn);
        }
    }
    PRESPsReaderQueue_commitUpTo(a.d, a.nextBeyond ? a.next : a.first);
    return counted ? 1 : 0;
}

// The DATA is refused (reason non-zero) or could not be stored: its entries go back, taken out of
// the writer's pending entries where they were already placed, and the writer's counts are put
// back. Samples removed to make room are gone for good and stay uncounted.
int PRESPsReaderQueue_endMessage(Arrival &a, int32_t reason, int32_t *rejectedCount,
                                 int32_t *rejectedReason) {
    PRESPsReaderQueue *queue = a.d.queue;
    WriterQueue *writerQueue = a.d.writerQueue;
    if (reason != 0) {
        *rejectedCount += a.sampleCount;
        *rejectedReason = reason;
    }
    PRESPsReaderQueue_returnEntryList(queue, a.entries, NULL, writerQueue);
    queue->countedSampleCount -= writerQueue->heldSampleCount - a.heldBefore;
    writerQueue->heldSampleCount = a.heldBefore;
    writerQueue->pendingSampleCount = a.pendingBefore;
    return 0;
}

// A reliable keep-last reader replaces old samples only with the writer's next DATA in order;
// any other is repaired later.
bool PRESPsReaderQueue_inOrder(const Arrival &a) {
    if (!a.reliable) {
        return true;
    }
    const REDASequenceNumber &sn = a.received->sample.sequenceNumber;
    if (PRESPsReaderQueue_compareSn(sn, a.first) > 0) {
        return false;
    }
    const REDASkiplistNode *node = REDASkiplist_getFirstNode(&a.d.writerQueue->pendingEntries);
    return node == NULL || PRESPsReaderQueue_compareSn(PRESPsReaderQueue_entryOfNode(node)->sn, sn) >= 0;
}

// Which of the two sample limits room is made for.
enum class Limit { COUNTED, ALLOCATED };

// Room for the DATA when the samples the limit counts and the DATA's own exceed the maximum:
// expired samples first, then under keep last the oldest ones. The allocated samples include
// those a first pass took for this very DATA, which it does not need twice. A reject reason, or 0.
int32_t PRESPsReaderQueue_makeRoom(Arrival &a, Limit limit) {
    PRESPsReaderQueue *queue = a.d.queue;
    const int32_t maxSamples = queue->maxSamples;
    const auto excessOf = [&]() {
        const int32_t current = limit == Limit::COUNTED ? queue->countedSampleCount
                                                        : queue->allocatedSampleCount - a.firstPassSamples;
        return current + a.sampleCount - maxSamples;
    };
    if (maxSamples < 0 || excessOf() <= 0) {
        return 0;
    }
    if (!a.pruneFailed) {
        a.pruneFailed = !PRESPsReaderQueue_pruneAndUpdate(queue, a.d.now, excessOf(), 0, NULL,
                                                          PRES_PS_READER_QUEUE_EXPIRE_LIFESPAN, NULL, 0,
                                                          a.d.stateMask, a.d.changes);
    }
    const int32_t excess = excessOf();
    if (excess <= 0) {
        return 0;
    }
    // Beyond the DATA's own size the counted excess is samples the engine still holds, which no
    // removal of committed ones can make room for.
    if (!PRESPsReaderQueue_keepLast(queue) || (limit == Limit::COUNTED && excess > a.sampleCount) ||
        !PRESPsReaderQueue_inOrder(a)) {
        return REJECTED_SAMPLES_LIMIT;
    }
    int32_t removed = 0;
    const int all =
        PRESPsReaderQueue_removeOldestSamples(queue, &removed, excess, a.d.stateMask, a.d.changes);
    if (!all && limit == Limit::COUNTED) {
        return REJECTED_SAMPLES_LIMIT;
    }
    if (excessOf() > 0) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_WARNING, NEW_DATA_METHOD, &QAVLOG_CREATION_FAILURE_s, "entry");
        return REJECTED_SAMPLES_LIMIT;
    }
    return 0;
}

// Under keep last a full queue makes room by removing old samples; first the DATA is read without
// deserializing to learn whether anything of it is new, so that a DATA already delivered through
// another writer of the same virtual writer removes nothing. False when the pass failed.
bool PRESPsReaderQueue_readFirstPass(Arrival &a) {
    PRESPsReaderQueue *queue = a.d.queue;
    if (!PRESPsReaderQueue_keepLast(queue) || queue->maxSamples < 0 ||
        queue->countedSampleCount + a.sampleCount <= queue->maxSamples) {
        return true;
    }
    a.firstPass = true;
    int32_t reason = 0;
    if (!PRESPsReaderQueue_storeSampleToEntry(queue, &reason, &a.firstPassSamples, a.entries, a.d.writerQueue,
                                              a.received, a.ownershipStrength,
                                              PRESReaderQueue_isBatch(a.received) ? 1 : 0, 1, 1, 0)) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, NEW_DATA_METHOD, &QAVLOG_GET_FAILURE_s, "entries");
        return false;
    }
    return true;
}

// The writer's held count from the engine, then the limits. The engine's count includes this
// DATA, which is counted once stored: reserving it as well would refuse the last sample that
// fits. Without a count (a repair) only the samples that exist are limited. A reject reason, or 0.
int32_t PRESPsReaderQueue_admitMessage(Arrival &a, int32_t engineHeld) {
    PRESPsReaderQueue *queue = a.d.queue;
    WriterQueue *writerQueue = a.d.writerQueue;
    if (engineHeld != -1) {
        PRESPsReaderQueue_reaccountHeld(queue, writerQueue,
                                        engineHeld > a.sampleCount ? engineHeld - a.sampleCount : 0);
        const int32_t perWriter = queue->property.maxSamplesPerRemoteWriter;
        if (perWriter >= 0 &&
            (writerQueue->heldSampleCount < 0 || writerQueue->heldSampleCount + a.sampleCount > perWriter)) {
            return REJECTED_SAMPLES_PER_REMOTE_WRITER_LIMIT;
        }
        const int32_t reason = PRESPsReaderQueue_makeRoom(a, Limit::COUNTED);
        if (reason != 0) {
            return reason;
        }
    }
    return PRESPsReaderQueue_makeRoom(a, Limit::ALLOCATED);
}

// Deserializes the DATA into new entries, or into the first pass's.
bool PRESPsReaderQueue_storeMessage(Arrival &a) {
    int32_t reason = 0;
    if (!PRESPsReaderQueue_storeSampleToEntry(
            a.d.queue, &reason, NULL, a.entries, a.d.writerQueue, a.received, a.ownershipStrength,
            PRESReaderQueue_isBatch(a.received) ? 1 : 0, 0, a.firstPass ? 0 : 1, 1)) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, NEW_DATA_METHOD, &QAVLOG_GET_FAILURE_s, "entries");
        return false;
    }
    return true;
}

// A best-effort reader's entry becomes visible at once; one in a coherent set cannot, as such a
// reader never delivers sets: the call fails with the entry still in the list.
bool PRESPsReaderQueue_showAtOnce(Arrival &a, Entry *entry) {
    if (PRESPsReaderQueue_coherent(a.d.queue) && PRESPsReaderQueue_inSet(entry->coherentSetSn)) {
        return false;
    }
    REDAInlineList_removeNode(a.entries, &entry->node);
    a.d.queue->countedSampleCount += PRESPsReaderQueue_samplesOf(entry);
    a.d.dataAvailable = PRESPsReaderQueue_addQueueEntryToPolled(a.d.stateMask, a.d.changes, a.d.queue, entry,
                                                                a.d.receptionTime, a.d.now, a.d.writerQueue);
    return true;
}

// A reliable reader's entry waits in the writer's queue, staying in the list until every entry is
// placed; a second copy of a pending sequence number is given back.
bool PRESPsReaderQueue_queueEntry(Arrival &a, Entry *entry) {
    WriterQueue *writerQueue = a.d.writerQueue;
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&writerQueue->pendingEntries, &existed, entry, 0, 0) == NULL) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, NEW_DATA_METHOD, &QAVLOG_ASSERT_FAILURE_s, "node");
        return false;
    }
    if (existed) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_WARNING, NEW_DATA_METHOD, &QAVLOG_ALREADY_CREATED_s, "node");
        REDAInlineList_removeNode(a.entries, &entry->node);
        PRESPsReaderQueue_returnQueueEntry(entry, a.d.queue);
        return true;
    }
    const int32_t samples = PRESPsReaderQueue_samplesOf(entry);
    writerQueue->pendingSampleCount += samples;
    writerQueue->heldSampleCount += samples;
    a.d.queue->countedSampleCount += samples;
    return true;
}

// Hands the stored entries on in list order. False when the call fails; what was not made
// visible is then still in the list.
bool PRESPsReaderQueue_placeEntries(Arrival &a, uint32_t *inlineQosMask) {
    REDAInlineListNode *node = REDAInlineList_getFirst(a.entries);
    if (node != NULL && inlineQosMask != NULL) {
        *inlineQosMask = REDAInlineListNode_getRecord<Entry>(node)->inlineQosMask;
    }
    while (node != NULL) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        Entry *entry = REDAInlineListNode_getRecord<Entry>(node);
        if (!(a.reliable ? PRESPsReaderQueue_queueEntry(a, entry) : PRESPsReaderQueue_showAtOnce(a, entry))) {
            return false;
        }
        node = next;
    }
    while ((node = REDAInlineList_getFirst(a.entries)) != NULL) {
        REDAInlineList_removeNode(a.entries, node);
    }
    return true;
}

void PRESPsReaderQueue_raiseSamplesPerData(PRESPsReaderQueue *queue, WriterQueue *writerQueue, int32_t n) {
    if (writerQueue->maxSamplesPerData < n) {
        writerQueue->maxSamplesPerData = n;
    }
    if (queue->maxSamplesPerData < n) {
        queue->maxSamplesPerData = n;
    }
}

// Stores the DATA within the limits and places its entries. 1 stored (or nothing of it new), 0
// refused or failed.
int PRESPsReaderQueue_acceptMessage(Arrival &a, int32_t engineHeld, int32_t *rejectedCount,
                                    int32_t *rejectedReason, uint32_t *inlineQosMask) {
    if (!PRESPsReaderQueue_readFirstPass(a)) {
        return PRESPsReaderQueue_endMessage(a, 0, rejectedCount, rejectedReason);
    }
    if (a.firstPass && a.firstPassSamples == 0) {
        PRESPsReaderQueue_returnEntryList(a.d.queue, a.entries, NULL, NULL);
        return 1;
    }
    if (const int32_t reason = PRESPsReaderQueue_admitMessage(a, engineHeld); reason != 0) {
        return PRESPsReaderQueue_endMessage(a, reason, rejectedCount, rejectedReason);
    }
    if (!PRESPsReaderQueue_storeMessage(a) || !PRESPsReaderQueue_placeEntries(a, inlineQosMask)) {
        return PRESPsReaderQueue_endMessage(a, 0, rejectedCount, rejectedReason);
    }
    if (a.reliable) {
        PRESPsReaderQueue_commitArrival(a);
    }
    if (PRESReaderQueue_isBatch(a.received)) {
        PRESPsReaderQueue_raiseSamplesPerData(a.d.queue, a.d.writerQueue, a.sampleCount);
    }
    return 1;
}

}  // namespace

int PRESPsReaderQueue_newData(PRESPsReaderQueue *queue, int *dataAvailable, int32_t *lostCount,
                              int32_t *rejectedCount, int32_t *rejectedReason, int32_t *outWord,
                              WriterQueue *writerQueue, const MIGSequenceNumberSet *receivedSet,
                              const REDASequenceNumber *firstMissingSn, int32_t one,
                              COMMENDReceivedSample *sample, int32_t ownershipStrength, int32_t missingCount,
                              const QAVClockTime *timestampTime, const QAVClockTime *receptionTime,
                              uint16_t *stateMask, PRESQuerySlotChanges *changedSlots,
                              REDAWorker * /*worker*/) {
    *dataAvailable = 0;
    *lostCount = *rejectedCount = *rejectedReason = 0;
    if (outWord != NULL) {
        *outWord = 0;
    }
    PRESReaderStateMask mask = 0;
    REDAInlineList entries;
    REDAInlineList_init(&entries);
    Arrival a{PRESPsReaderQueue_delivery(queue, writerQueue, lostCount, timestampTime, receptionTime, &mask,
                                         changedSlots),
              sample,
              ownershipStrength,
              sample->sampleCount > 0 ? sample->sampleCount : 1,
              queue->property.qos.reliability == RELIABLE,
              REDA_SEQUENCE_NUMBER_UNKNOWN,
              REDA_SEQUENCE_NUMBER_UNKNOWN,
              false,
              &entries,
              0,
              0,
              false,
              false,
              0};
    if (a.reliable) {
        a.nextBeyond = PRESReaderQueue_readWindow(&a.first, &a.next, &sample->sample.sequenceNumber,
                                                  receivedSet, firstMissingSn);
        PRESPsReaderQueue_advanceFirstRelevant(a.d, a.first, false);
    }
    a.heldBefore = writerQueue->heldSampleCount;
    a.pendingBefore = writerQueue->pendingSampleCount;
    const int32_t perWriter = queue->property.maxSamplesPerRemoteWriter;
    const int result = !one || (perWriter >= 0 && perWriter < a.sampleCount)
                           ? PRESPsReaderQueue_skipMessage(a)
                           : PRESPsReaderQueue_acceptMessage(a, missingCount, rejectedCount, rejectedReason,
                                                             reinterpret_cast<uint32_t *>(outWord));
    *dataAvailable = a.d.dataAvailable;
    if (stateMask != NULL) {
        *stateMask = PRESPsReaderQueue_getStateMask(queue);
    }
    return result;
}
