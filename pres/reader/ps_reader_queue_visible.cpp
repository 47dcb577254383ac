// The gate every entry of the keyless reader queue passes to become readable, and the local
// counterpart that stores a sample made in this process. Each gate is a named step; an entry that
// fails one is given back at once, one that passes them all is committed.
#include "pres/participant/content_filtered_topic.h"
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/reader/virtual_writer_list.h"
#include "wire/cdr/type_plugin.h"

namespace {

const char *const POLLED_METHOD = "PRESPsReaderQueue_addQueueEntryToPolled";
const char *const ADD_METHOD = "PRESPsReaderQueue_addSample";
constexpr int32_t OWNERSHIP_EXCLUSIVE = 1;
constexpr int32_t ORDER_BY_SOURCE_TIMESTAMP = 1;
constexpr int32_t HISTORY_KEEP_LAST = 0;
constexpr int32_t REJECTED_BY_SAMPLES_LIMIT = 2;

typedef PRESPsReaderQueueEntry Entry;
typedef PRESPsReaderQueueSample Sample;

// One entry on its way through the gates.
struct Polled {
    PRESPsReaderQueue *queue;
    Entry *entry;
    PRESPsReaderQueueRemoteWriterQueue *writerQueue;
    const QAVClockTime *receptionTime;
    const QAVClockTime *now;
    PRESQuerySlotChanges *changes;
};

// What a gate leaves of the entry: all of it goes on, the whole entry is dropped, or removing
// samples emptied it and it is already given back.
enum class Gate { PASS, DROP, GONE };

Sample *firstSampleOf(const Entry *entry) {
    REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples);
    return node != nullptr ? REDAInlineListNode_getRecord<Sample>(node) : nullptr;
}

bool isSet(const QAVClockTime *time) {
    return QAVClockTime_compare(time, &QAVClockTime_ZERO) != 0;
}

bool sameGuid(const MIGGuid *left, const MIGGuid *right) {
    return MIGGuid_compare(left, right) == 0;
}

// now is earlier than base + separation; an infinite sum is never reached.
bool isWithinSeparation(const QAVClockTime *base, const QAVClockTime *separation, const QAVClockTime *now) {
    if (QAVClockTime_isInfinite(base) || QAVClockTime_isInfinite(separation)) {
        return true;
    }
    QAVClockTime allowed;
    QAVClockTime_add(&allowed, base, separation);
    return QAVClockTime_compare(now, &allowed) < 0;
}

void countFiltered(int64_t *total, int64_t *sinceReset, int64_t amount) {
    *total += amount;
    *sinceReset += amount;
}

int64_t bytesOf(const Sample *sample) {
    return sample->serializedSize > 0 ? sample->serializedSize : 0;
}

void countTimeFiltered(PRESPsReaderQueue *queue, int64_t samples, int64_t bytes) {
    PRESPsReaderQueueStatistics *statistics = queue->statistics;
    countFiltered(&statistics->timeFilteredSamples, &statistics->timeFilteredSamplesSinceReset, samples);
    countFiltered(&statistics->timeFilteredBytes, &statistics->timeFilteredBytesSinceReset, bytes);
}

void countContentFiltered(PRESPsReaderQueue *queue, const Sample *sample) {
    PRESPsReaderQueueStatistics *statistics = queue->statistics;
    countFiltered(&statistics->contentFilteredSamples, &statistics->contentFilteredSamplesSinceReset, 1);
    countFiltered(&statistics->contentFilteredBytes, &statistics->contentFilteredBytesSinceReset,
                  bytesOf(sample));
}

// A sample of an entry that is not committed yet leaves it and the counts.
void removeUncommittedSample(PRESPsReaderQueue *queue, Sample *sample) {
    REDAInlineList_removeNode(&sample->entry->samples, &sample->node);
    PRESPsReaderQueue_returnSample(queue, sample);
    --queue->countedSampleCount;
}

void dropEntry(PRESPsReaderQueue *queue, Entry *entry) {
    queue->countedSampleCount -= REDAInlineList_getSize(&entry->samples);
    PRESPsReaderQueue_returnQueueEntry(entry, queue);
}

// What the walk does with one sample: keep it and go on, remove it and go on, or stop.
enum class Walk { KEEP, REMOVE, STOP };

// Walks the entry's samples with decide; GONE when they were all removed.
template <typename Decide>
Gate walkSamples(Polled *pass, Decide decide) {
    REDAInlineListNode *node = REDAInlineList_getFirst(&pass->entry->samples);
    while (node != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        Sample *sample = REDAInlineListNode_getRecord<Sample>(node);
        const Walk walk = decide(sample);
        if (walk == Walk::STOP) {
            break;
        }
        if (walk == Walk::REMOVE) {
            removeUncommittedSample(pass->queue, sample);
        }
        node = next;
    }
    if (REDAInlineList_getSize(&pass->entry->samples) == 0) {
        PRESPsReaderQueue_returnQueueEntry(pass->entry, pass->queue);
        return Gate::GONE;
    }
    return Gate::PASS;
}

}  // namespace

// ---- the gates, in the order an entry meets them ----

// A reader that refuses direct communication of durable data takes it only from the service.
static Gate PRESPsReaderQueue_checkDirectCommunication(Polled *pass) {
    const int32_t *durability = pass->queue->property.qos.durability;
    if (durability[1] != 0 || (durability[0] != 2 && durability[0] != 3)) {
        return Gate::PASS;
    }
    return pass->writerQueue != nullptr && pass->writerQueue->serviceKind == 1 ? Gate::PASS : Gate::DROP;
}

// A sample delivered again by another writer of the same virtual writer is remembered on the
// committed copy when it has room, else written to the durable state at once.
static void PRESPsReaderQueue_rememberDuplicate(Polled *pass, const Sample *duplicate) {
    PRESPsReaderQueue *queue = pass->queue;
    PRESReaderQueueVirtualWriter *own = pass->writerQueue->virtualWriterRecord;
    Sample *committed = PRESPsReaderQueue_findSampleByVirtualSn(queue, &duplicate->originalSn,
                                                                &duplicate->originalWriterGuid);
    if (committed != nullptr && !committed->persisted &&
        committed->extraVirtualWriterCount < PRES_PS_READER_QUEUE_EXTRA_VIRTUAL_WRITERS) {
        committed->extraVirtualWriters[committed->extraVirtualWriterCount++] = {own, duplicate->sn};
        return;
    }
    if (own == nullptr) {
        return;
    }
    PRESReaderQueueVirtualWriter_setLastSn(own, &duplicate->sn);
    own->lastPersistedSn = duplicate->sn;
    if (!PRESReaderQueueVirtualWriterList_persistVirtualWriterEntry(queue->virtualWriterList, own, 0)) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, POLLED_METHOD, &QAVLOG_ANY_s,
                                "error persisting virtual wirter state");
    }
}

// Samples the durable state already delivered (through this or another writer) are not shown again.
static Gate PRESPsReaderQueue_filterDurableDuplicates(Polled *pass) {
    PRESPsReaderQueue *queue = pass->queue;
    Entry *entry = pass->entry;
    entry->virtualWriterRecord = nullptr;
    if (queue->virtualWriterList == nullptr) {
        return Gate::PASS;
    }
    PRESPsReaderQueueRemoteWriterQueue *writerQueue = pass->writerQueue;
    const bool own =
        writerQueue != nullptr && sameGuid(&entry->originalWriterGuid, &writerQueue->virtualWriterGuid);
    queue->relayedDataMet = own ? queue->relayedDataMet : 1;
    PRESReaderQueueVirtualWriter *record = own ? writerQueue->virtualWriterRecord
                                               : PRESReaderQueueVirtualWriterList_assertEntry(
                                                     queue->virtualWriterList, &entry->originalWriterGuid, 1);
    if (record == nullptr) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, POLLED_METHOD, &QAVLOG_ANY_FAILURE_s,
                                "find virtual writer entry");
        return Gate::DROP;
    }
    entry->virtualWriterRecord = record;
    const bool remember = writerQueue != nullptr && record != writerQueue->virtualWriterRecord &&
                          PRESReaderQueueVirtualWriterList_isPersistent(queue->virtualWriterList);
    return walkSamples(pass, [&](Sample *sample) {
        if (!PRESReaderQueueVirtualWriter_wasShown(record, &sample->originalSn)) {
            return Walk::STOP;
        }
        if (remember) {
            PRESPsReaderQueue_rememberDuplicate(pass, sample);
        }
        return Walk::REMOVE;
    });
}

// With filtering of old samples, nothing stamped at or before the last shown sample is shown.
static Gate PRESPsReaderQueue_filterOldSamples(Polled *pass) {
    PRESPsReaderQueue *queue = pass->queue;
    if (!queue->property.durableState.filterOldSamples) {
        return Gate::PASS;
    }
    return walkSamples(pass, [&](Sample *sample) {
        if (!sample->hasSourceTimestamp) {
            return Walk::KEEP;
        }
        return QAVClockTime_compare(&sample->sourceTimestamp, &queue->lastSourceTimestamp) <= 0 ? Walk::REMOVE
                                                                                                : Walk::STOP;
    });
}

static Gate PRESPsReaderQueue_checkOwnership(Polled *pass) {
    PRESPsReaderQueue *queue = pass->queue;
    PRESPsReaderQueueRemoteWriterQueue *writer = pass->writerQueue;
    if (queue->property.qos.ownershipKind != OWNERSHIP_EXCLUSIVE || writer == nullptr) {
        return Gate::PASS;
    }
    writer->ownershipStrength = pass->entry->ownershipStrength;
    writer->deadlineMissed = 0;
    if (!sameGuid(&writer->writerGuid, &queue->ownerGuid)) {
        if (!PRESPsReaderQueue_canTakeOwnership(queue, writer)) {
            return Gate::DROP;
        }
        queue->ownerGuid = writer->writerGuid;
        queue->ownerStrength = writer->ownershipStrength;
        return Gate::PASS;
    }
    if (writer->ownershipStrength == queue->ownerStrength) {
        return Gate::PASS;
    }
    // A weaker owner keeps its place only if no other writer beats it; without a deadline the
    // others' liveliness is not known, so it keeps it.
    if (writer->ownershipStrength < queue->ownerStrength && queue->deadlineEnabled) {
        PRESPsReaderQueue_selectOwner(queue, 0);
        return sameGuid(&writer->writerGuid, &queue->ownerGuid) ? Gate::PASS : Gate::DROP;
    }
    queue->ownerStrength = writer->ownershipStrength;
    return Gate::PASS;
}

static Gate PRESPsReaderQueue_removeDatalessFirstSample(Polled *pass) {
    const Sample *first = firstSampleOf(pass->entry);
    if (first == nullptr || first->hasData) {
        return Gate::PASS;
    }
    bool removed = false;
    return walkSamples(pass, [&](Sample *) {
        if (removed) {
            return Walk::STOP;
        }
        removed = true;
        return Walk::REMOVE;
    });
}

static Gate PRESPsReaderQueue_filterContent(Polled *pass) {
    PRESPsReaderQueue *queue = pass->queue;
    const PRESContentFilterPolicy *filter = queue->contentFilter;
    if (filter == nullptr) {
        return Gate::PASS;
    }
    // A filter that cannot read serialized samples was not evaluated when the sample was stored,
    // whatever the type: it is evaluated here.
    const bool evaluates = filter->handle != nullptr && filter->evaluate != nullptr &&
                           (queue->typePlugin->tag != PRES_PS_READER_QUEUE_SERIALIZED_FILTER_TAG ||
                            filter->evaluateOnSerialized == nullptr);
    return walkSamples(pass, [&](Sample *sample) {
        if (evaluates && sample->filterResult == PRES_PS_READER_QUEUE_FILTER_NOT_EVALUATED) {
            sample->filterResult =
                filter->evaluate(filter->owner, filter->filterData, filter->handle, sample->data)
                    ? PRES_PS_READER_QUEUE_FILTER_PASSED
                    : PRES_PS_READER_QUEUE_FILTER_FAILED;
        }
        if (sample->filterResult != PRES_PS_READER_QUEUE_FILTER_FAILED) {
            return Walk::KEEP;
        }
        countContentFiltered(queue, sample);
        return Walk::REMOVE;
    });
}

static Gate PRESPsReaderQueue_checkDirected(Polled *pass) {
    return pass->entry->directedToReader ? Gate::PASS : Gate::DROP;
}

// Within the minimum separation of the last accepted DATA nothing is shown; otherwise one sample
// per DATA.
static Gate PRESPsReaderQueue_filterTime(Polled *pass) {
    PRESPsReaderQueue *queue = pass->queue;
    const QAVClockTime *separation = &queue->property.qos.minimumSeparation;
    if (!isSet(separation)) {
        return Gate::PASS;
    }
    if (isSet(&queue->lastAcceptedTime) &&
        isWithinSeparation(&queue->lastAcceptedTime, separation, pass->now)) {
        int64_t bytes = 0;
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&pass->entry->samples); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            bytes += bytesOf(REDAInlineListNode_getRecord<Sample>(node));
        }
        countTimeFiltered(queue, REDAInlineList_getSize(&pass->entry->samples), bytes);
        return Gate::DROP;
    }
    const Sample *first = firstSampleOf(pass->entry);
    return walkSamples(pass, [&](Sample *sample) {
        if (sample == first) {
            return Walk::KEEP;
        }
        countTimeFiltered(queue, 1, bytesOf(sample));
        return Walk::REMOVE;
    });
}

static Gate PRESPsReaderQueue_checkSourceOrder(Polled *pass) {
    PRESPsReaderQueue *queue = pass->queue;
    if (queue->property.qos.destinationOrder[0] != ORDER_BY_SOURCE_TIMESTAMP) {
        return Gate::PASS;
    }
    return walkSamples(pass, [&](Sample *sample) {
        return sample->hasSourceTimestamp &&
                       PRESPsReaderQueue_isSourceTimestampAcceptable(
                           queue, sample, pass->receptionTime, &queue->property.qos.sourceTimestampTolerance)
                   ? Walk::STOP
                   : Walk::REMOVE;
    });
}

// ---- committing ----

// The implicit instance comes back to ALIVE and NEW; true when its state changed.
static bool PRESPsReaderQueue_reviveInstance(PRESPsReaderQueue *queue, PRESQuerySlotChanges *changes) {
    if (queue->instanceState == PRES_ALIVE_INSTANCE_STATE) {
        return false;
    }
    PRESPsReaderQueue_consumePlaceholder(queue, changes);
    queue->placeholderGuidValid = 0;
    if (queue->instanceState == PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE) {
        ++queue->noWritersGenerationCount;
    } else if (queue->instanceState == PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE) {
        ++queue->disposedGenerationCount;
    }
    queue->viewState = PRES_NEW_VIEW_STATE;
    queue->instanceState = PRES_ALIVE_INSTANCE_STATE;
    return true;
}

// Appends the entry to the committed list with the instance's generations and the next
// reception sequence.
static void PRESPsReaderQueue_appendCommitted(PRESPsReaderQueue *queue, Entry *entry,
                                              const QAVClockTime *receptionTime, const QAVClockTime *now) {
    entry->disposedGenerationCount = queue->disposedGenerationCount;
    entry->noWritersGenerationCount = queue->noWritersGenerationCount;
    entry->removed = 0;
    entry->committedNext = nullptr;
    entry->committedPrev = queue->committedTail;
    (queue->committedTail != nullptr ? queue->committedTail->committedNext : queue->committedHead) = entry;
    queue->committedTail = entry;
    const int32_t samples = REDAInlineList_getSize(&entry->samples);
    queue->committedSampleCount += samples;
    if (queue->firstUnreadEntry == nullptr) {
        queue->firstUnreadEntry = entry;
    }
    queue->lastAcceptedTime = *now;
    queue->deadlineBase = *now;
    queue->lastWriterGuid = entry->writerGuid;
    entry->arrivalTime = *now;
    entry->receptionTime = *receptionTime;
    entry->receptionSequence = queue->receptionSequenceCounter;
    REDASequenceNumber_plusplus(&queue->receptionSequenceCounter);
    if (samples > 0) {
        ++queue->entriesWithUnreadSamples;
    }
}

// The new samples join the active query slots they pass; false when a member node could not be
// had (logged by the node step; the entry stays committed).
static bool PRESPsReaderQueue_joinQuerySlots(PRESPsReaderQueue *queue, Entry *entry,
                                             PRESQuerySlotChanges *changes) {
    if (queue->activeQuerySlotMask == 0) {
        return true;
    }
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        Sample *sample = REDAInlineListNode_getRecord<Sample>(node);
        if (queue->typePlugin->tag != PRES_PS_READER_QUEUE_SERIALIZED_FILTER_TAG) {
            sample->querySlotMask = 0;
            PRESPsReaderQueue_evaluateQuerySlots(queue, sample);
        }
        for (int32_t slot = 0; slot < PRES_QUERY_SLOT_MAX; ++slot) {
            if ((sample->querySlotMask & queue->activeQuerySlotMask & (1u << slot)) == 0) {
                continue;
            }
            PRESPsReaderQueue_enterQuerySlot(queue, slot, sample->sampleState, changes);
            if (!PRESPsReaderQueue_addSampleToQueryFilterQueueFnc(queue, sample, slot)) {
                // The slot counts the sample without its node: take both back so they agree.
                PRESPsReaderQueue_leaveQuerySlot(queue, slot, sample->sampleState, changes);
                sample->querySlotMask &= ~(1u << slot);
                return false;
            }
        }
    }
    return true;
}

// The oldest committed sample leaves (one on loan stays allocated, marked removed); an emptied
// entry leaves the committed list.
static void PRESPsReaderQueue_removeHeadSample(PRESPsReaderQueue *queue, PRESQuerySlotChanges *changes) {
    Entry *head = queue->committedHead;
    Sample *sample = firstSampleOf(head);
    if (sample != nullptr) {
        --queue->committedSampleCount;
        sample->removed = 1;
        PRESPsReaderQueue_unlinkSampleFromEntry(queue, sample, changes);
        if (sample->loanCount == 0) {
            PRESPsReaderQueue_returnSample(queue, sample);
            --queue->countedSampleCount;
        }
    }
    if (REDAInlineList_getSize(&head->samples) == 0) {
        PRESPsReaderQueue_removeCommittedEntry(queue, head, changes);
    }
}

static void PRESPsReaderQueue_keepHistoryDepth(PRESPsReaderQueue *queue, PRESQuerySlotChanges *changes) {
    if (queue->property.qos.history[0] != HISTORY_KEEP_LAST) {
        return;
    }
    while (queue->committedSampleCount > queue->property.qos.history[2] && queue->committedHead != nullptr) {
        PRESPsReaderQueue_removeHeadSample(queue, changes);
    }
}

static void PRESPsReaderQueue_setLifespan(Entry *entry, const PRESPsReaderQueueRemoteWriterQueue *writer) {
    entry->lifespan = entry->expiration = QAVClockTime_INFINITE;
    if (writer == nullptr || QAVClockTime_isInfinite(&writer->lifespan)) {
        return;
    }
    entry->lifespan = writer->lifespan;
    QAVClockTime_add(&entry->expiration, &entry->arrivalTime, &writer->lifespan);
}

// The durable state learns the last sample delivered; samples of another writer's virtual writer
// also carry a reference to the writer that brought them.
static void PRESPsReaderQueue_recordDelivered(Polled *pass) {
    Entry *entry = pass->entry;
    PRESReaderQueueVirtualWriter *record = entry->virtualWriterRecord;
    if (record == nullptr) {
        return;
    }
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        PRESReaderQueueVirtualWriter_markShown(record,
                                               &REDAInlineListNode_getRecord<Sample>(node)->originalSn);
    }
    if (pass->writerQueue == nullptr || record == pass->writerQueue->virtualWriterRecord) {
        return;
    }
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        Sample *sample = REDAInlineListNode_getRecord<Sample>(node);
        if (sample->extraVirtualWriterCount < PRES_PS_READER_QUEUE_EXTRA_VIRTUAL_WRITERS) {
            sample->extraVirtualWriters[sample->extraVirtualWriterCount++] = {
                pass->writerQueue->virtualWriterRecord, sample->sn};
        }
    }
}

// Ordering by source timestamp across restarts: the implicit instance's last accepted timestamp
// is written at once. A failed write is logged; the entry still passes.
static void PRESPsReaderQueue_persistSourceTimestamp(PRESPsReaderQueue *queue) {
    if (queue->property.qos.destinationOrder[0] != ORDER_BY_SOURCE_TIMESTAMP ||
        queue->virtualWriterList == nullptr ||
        !PRESReaderQueueVirtualWriterList_isPersistent(queue->virtualWriterList)) {
        return;
    }
    PRESReaderQueueVirtualWriterInstance instance{};
    instance.length = 16;
    instance.lastSourceTime = queue->lastSourceTimestamp;
    if (!PRESReaderQueueVirtualWriterList_persistInstanceEntry(queue->virtualWriterList, &instance, 0)) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, POLLED_METHOD, &QAVLOG_ANY_FAILURE_s,
                                "persist instance state");
    }
}

// Commits an entry that passed every gate; 0 when a query slot could not take a sample.
static int PRESPsReaderQueue_commitPolled(Polled *pass) {
    PRESPsReaderQueue *queue = pass->queue;
    Entry *entry = pass->entry;
    const bool revived = PRESPsReaderQueue_reviveInstance(queue, pass->changes);
    PRESPsReaderQueue_appendCommitted(queue, entry, pass->receptionTime, pass->now);
    REDAInlineListNode *last = REDAInlineList_getLast(&entry->samples);
    if (last != nullptr) {
        queue->lastSourceTimestamp = REDAInlineListNode_getRecord<Sample>(last)->sourceTimestamp;
    }
    PRESPsReaderQueue_persistSourceTimestamp(queue);
    // A slot that could not take a sample makes the call fail, but the entry is committed and
    // must still have its history depth, lifespan and durable state right.
    const int joined = PRESPsReaderQueue_joinQuerySlots(queue, entry, pass->changes) ? 1 : 0;
    PRESPsReaderQueue_keepHistoryDepth(queue, pass->changes);
    PRESPsReaderQueue_setLifespan(entry, pass->writerQueue);
    if (revived) {
        PRESPsReaderQueue_pruneAndUpdate(queue, pass->now, 0, 1, nullptr, PRES_PS_READER_QUEUE_EXPIRE_ALIVE,
                                         nullptr, 0, nullptr, pass->changes);
    }
    PRESPsReaderQueue_recordDelivered(pass);
    return joined;
}

// ---- public operations ----

int PRESPsReaderQueue_addQueueEntryToPolled(PRESReaderStateMask *stateMask, PRESQuerySlotChanges *changes,
                                            PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry,
                                            const QAVClockTime *receptionTime, const QAVClockTime *now,
                                            PRESPsReaderQueueRemoteWriterQueue *writerQueue) {
    typedef Gate (*GateStep)(Polled *);
    static const GateStep GATES[] = {
        PRESPsReaderQueue_checkDirectCommunication,
        PRESPsReaderQueue_filterDurableDuplicates,
        PRESPsReaderQueue_filterOldSamples,
        PRESPsReaderQueue_checkOwnership,
        PRESPsReaderQueue_removeDatalessFirstSample,
        PRESPsReaderQueue_filterContent,
        PRESPsReaderQueue_checkDirected,
        PRESPsReaderQueue_filterTime,
        PRESPsReaderQueue_checkSourceOrder,
    };
    Polled pass = {queue, entry, writerQueue, receptionTime, now, changes};
    int result = 1;
    for (GateStep gate : GATES) {
        const Gate outcome = gate(&pass);
        if (outcome == Gate::DROP) {
            dropEntry(queue, entry);
        }
        if (outcome != Gate::PASS) {
            result = 0;
            break;
        }
    }
    if (result) {
        result = PRESPsReaderQueue_commitPolled(&pass);
    }
    if (stateMask != nullptr) {
        *stateMask = PRESPsReaderQueue_getStateMask(queue);
    }
    return result;
}

int PRESPsReaderQueue_isSourceTimestampAcceptable(PRESPsReaderQueue *queue,
                                                  const PRESPsReaderQueueSample *sample,
                                                  const QAVClockTime *receptionTime,
                                                  const QAVClockTime *tolerance) {
    const int order = QAVClockTime_compare(&sample->sourceTimestamp, &queue->lastSourceTimestamp);
    if (order < 0) {
        return 0;
    }
    if (order == 0 && sample->entry->writerGuidValid &&
        MIGGuid_compare(&sample->entry->writerGuid, &queue->lastWriterGuid) > 0) {
        return 0;
    }
    if (QAVClockTime_isInfinite(tolerance) || QAVClockTime_isInfinite(receptionTime)) {
        return 1;
    }
    // timestamp - tolerance < reception time, without going below zero.
    QAVClockTime latest;
    QAVClockTime_add(&latest, receptionTime, tolerance);
    return QAVClockTime_compare(&sample->sourceTimestamp, &latest) < 0 ? 1 : 0;
}

PRESPsReaderQueueSample *PRESPsReaderQueue_findSampleByVirtualSn(PRESPsReaderQueue *queue,
                                                                 const REDASequenceNumber *virtualSn,
                                                                 const MIGGuid *originalWriterGuid) {
    for (Entry *entry = queue->committedHead; entry != nullptr; entry = entry->committedNext) {
        if (!sameGuid(&entry->originalWriterGuid, originalWriterGuid)) {
            continue;
        }
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            Sample *sample = REDAInlineListNode_getRecord<Sample>(node);
            if (REDASequenceNumber_compare(&sample->originalSn, virtualSn) == 0) {
                return sample;
            }
        }
    }
    return nullptr;
}

// ---- local samples ----

namespace {

bool isAtSampleLimit(const PRESPsReaderQueue *queue) {
    return queue->maxSamples >= 0 && queue->allocatedSampleCount >= queue->maxSamples;
}

Entry *getLocalEntry(PRESPsReaderQueue *queue) {
    return PRESPsReaderQueue_getQueueEntry(queue, nullptr, 1, 1, 1);
}

// A local sample that is not stored: its count undone, its entry given back.
int refuseLocal(PRESPsReaderQueue *queue, Entry *entry) {
    --queue->countedSampleCount;
    PRESPsReaderQueue_returnQueueEntry(entry, queue);
    return 0;
}

}  // namespace

// An entry for a local sample; at the sample limit a keep-last queue makes room by the oldest
// committed sample, once, as a remote DATA does (a sample on loan frees nothing, so the next one
// goes as well). NULL with *rejected set when there is no room.
static Entry *PRESPsReaderQueue_takeLocalEntry(PRESPsReaderQueue *queue, int *rejected,
                                               int32_t *rejectedReason, PRESQuerySlotChanges *changes) {
    if (!isAtSampleLimit(queue)) {
        return getLocalEntry(queue);
    }
    int32_t removed = 0;
    if (queue->property.qos.history[0] == HISTORY_KEEP_LAST &&
        PRESPsReaderQueue_removeOldestSamples(queue, &removed, 1, nullptr, changes)) {
        if (!isAtSampleLimit(queue)) {
            return getLocalEntry(queue);
        }
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_WARNING, ADD_METHOD, &QAVLOG_CREATION_FAILURE_s, "entry");
    }
    *rejected = 1;
    if (rejectedReason != nullptr) {
        *rejectedReason = REJECTED_BY_SAMPLES_LIMIT;
    }
    return nullptr;
}

// The time-based filter and the source-timestamp order refuse a local sample whole.
static bool PRESPsReaderQueue_admitLocal(PRESPsReaderQueue *queue, Entry *entry,
                                         const QAVClockTime *receptionTime, const QAVClockTime *now) {
    // A zero separation still refuses a sample from before the last accepted one.
    if (isSet(&queue->lastAcceptedTime) &&
        isWithinSeparation(&queue->lastAcceptedTime, &queue->property.qos.minimumSeparation, now)) {
        countTimeFiltered(queue, 1, bytesOf(&entry->firstSample));
        return false;
    }
    if (queue->property.qos.destinationOrder[0] != ORDER_BY_SOURCE_TIMESTAMP) {
        return true;
    }
    return entry->firstSample.hasSourceTimestamp &&
           PRESPsReaderQueue_isSourceTimestampAcceptable(queue, &entry->firstSample, receptionTime,
                                                         &queue->property.qos.sourceTimestampTolerance);
}

// A local unregister: an ALIVE instance goes NO_WRITERS with its placeholder; 1 either way.
static int PRESPsReaderQueue_unregisterLocal(PRESPsReaderQueue *queue, int *dataAvailable,
                                             const MIGGuid *writerGuid, const QAVClockTime *receptionTime,
                                             const QAVClockTime *now, PRESReaderStateMask *stateMask,
                                             PRESQuerySlotChanges *changes) {
    if (queue->instanceState == PRES_ALIVE_INSTANCE_STATE) {
        PRESPsReaderQueue_createPlaceholder(queue, writerGuid, writerGuid, 0, receptionTime, now, changes);
        *dataAvailable = 1;
    }
    if (stateMask != nullptr) {
        *stateMask = PRESPsReaderQueue_getStateMask(queue);
    }
    return 1;
}

int PRESPsReaderQueue_addSample(PRESPsReaderQueue *queue, int *dataAvailable, int *rejected,
                                int32_t *rejectedReason, PRESPsReaderQueueFillFunction fill,
                                void *fillArgument, void *fillUserData, const MIGGuid *writerGuid,
                                const QAVClockTime *sourceTimestamp, int unregister,
                                const QAVClockTime *receptionTime, const QAVClockTime *now,
                                PRESReaderStateMask *stateMask, PRESQuerySlotChanges *changes) {
    *dataAvailable = 0;
    *rejected = 0;
    if (unregister) {
        return PRESPsReaderQueue_unregisterLocal(queue, dataAvailable, writerGuid, receptionTime, now,
                                                 stateMask, changes);
    }
    Entry *entry = PRESPsReaderQueue_takeLocalEntry(queue, rejected, rejectedReason, changes);
    if (entry == nullptr) {
        if (!*rejected) {
            PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, ADD_METHOD, &QAVLOG_CREATION_FAILURE_s, "entry");
        }
        return 0;
    }
    ++queue->countedSampleCount;
    Sample *sample = &entry->firstSample;
    if (sourceTimestamp != nullptr) {
        sample->sourceTimestamp = *sourceTimestamp;
        sample->hasSourceTimestamp = 1;
    }
    entry->writerGuidValid = 0;
    entry->writerGuid = entry->virtualWriterGuid = *writerGuid;
    entry->directedToReader = 1;
    if (!fill(sample->data, fillArgument, fillUserData)) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, ADD_METHOD, &QAVLOG_ANY_FAILURE_s, "transform");
        return refuseLocal(queue, entry);
    }
    if (!PRESPsReaderQueue_admitLocal(queue, entry, receptionTime, now)) {
        return refuseLocal(queue, entry);
    }
    if (queue->property.qos.history[0] == HISTORY_KEEP_LAST) {
        while (queue->committedHead != nullptr &&
               queue->committedSampleCount >= queue->property.qos.history[2]) {
            PRESPsReaderQueue_removeHeadSample(queue, changes);
        }
    }
    const bool revived = PRESPsReaderQueue_reviveInstance(queue, changes);
    PRESPsReaderQueue_appendCommitted(queue, entry, receptionTime, now);
    queue->lastSourceTimestamp = sample->sourceTimestamp;
    entry->lifespan = entry->expiration = QAVClockTime_INFINITE;
    const int joined = PRESPsReaderQueue_joinQuerySlots(queue, entry, changes) ? 1 : 0;
    if (revived) {
        PRESPsReaderQueue_pruneAndUpdate(queue, now, 0, 1, nullptr, PRES_PS_READER_QUEUE_EXPIRE_ALIVE,
                                         nullptr, 0, nullptr, changes);
    }
    *dataAvailable = 1;
    if (stateMask != nullptr) {
        *stateMask = PRESPsReaderQueue_getStateMask(queue);
    }
    return joined;
}
