// Creation and deletion of the keyless reader queue.
//
// Every record of the queue comes from a pool made here. The pools grow without limit: the
// queue itself applies max_samples and the maximum of remote writers, so the property's maxima
// are moved out before the pools are made. Creation runs as a list of steps over one zero-filled
// record; the first failure logs, deletes what was built (delete copes with a half-built queue)
// and returns NULL.
#include <cstring>

#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/reader/reader_queue_steps.h"
#include "pres/reader/virtual_writer_list.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/type_plugin.h"

namespace {

// Builds a queue record with its own copy of the settings, its pools, streams and optional parts,
// and takes it apart again. A step that fails returns false, which stops the chain of steps, and
// the delete function then runs on whatever was made so far. The steps share the queue record and
// depend on their order: the settings are copied first, and the entry pool step corrects growth
// values that the query slot step reads later. Deletion begins with the committed entries, because
// giving them back uses pools, statistics and virtual writer records that are deleted afterwards.
const char *const NEW_METHOD = "PRESPsReaderQueue_new";

constexpr uint8_t PENDING_ENTRIES_LEVEL = 31;
constexpr int32_t POOL_ALIGNMENT = 8;
// Eleven 64-bit counters: the size the heap message reports when the statistics cannot be had.
constexpr int32_t STATISTICS_SIZE = 88;

// Returns false in every case, so a step can log and fail in a single return statement.
bool PRESPsReaderQueue_logCreateFailure(const char *what) {
    PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_CREATION_FAILURE_s, what);
    return false;
}

// Sums and products of settings are worked out in 64 bits and brought back to 32 here. Doubling
// 2,000,000,000 gives 4,000,000,000, which becomes 2,147,483,647 instead of wrapping to a negative
// size.
int32_t PRESPsReaderQueue_clip(int64_t value) {
    return value > INT32_MAX ? INT32_MAX : (value < INT32_MIN ? INT32_MIN : (int32_t)value);
}

REDAFastBufferPool *PRESPsReaderQueue_newPool(int32_t bufferSize, const PRESReaderQueueAllocation *growth,
                                              const char *logWord) {
    return PRESReaderQueue_newPool(bufferSize, growth->initial, growth->max, growth->increment, NEW_METHOD,
                                   logWord);
}

// ---- creation steps ----

bool PRESPsReaderQueue_copyProperty(PRESPsReaderQueue *queue, const PRESPsReaderQueueProperty *property) {
    // The queue works on its own copy because makeEntryPools overwrites the maxima and may change
    // the increments; the caller's property stays as it was. NULL selects the defaults.
    if (property != NULL) {
        queue->property = *property;
    } else {
        PRESPsReaderQueueProperty_setDefault(&queue->property);
    }
    const PRESReaderQueueQos *qos = &queue->property.qos;
    queue->expirationInUse = PRESReaderQueueQos_hasFiniteAutopurge(qos);
    return PRESReaderQueueQos_checkQuerySlotCount(qos, NEW_METHOD);
}

// The expected entry count is the sum of the initial remote writers and samples, at least 1. With
// the defaults that is 2 + 32 = 34.
bool PRESPsReaderQueue_makeSkiplistDescription(PRESPsReaderQueue *queue) {
    const PRESPsReaderQueueProperty *p = &queue->property;
    const int64_t expected = (int64_t)p->remoteWriters.initial + p->samples.initial;
    if (!REDASkiplist_newDefaultAllocator(&queue->skiplistDescription, PENDING_ENTRIES_LEVEL,
                                          expected < 1 ? 1 : PRESPsReaderQueue_clip(expected))) {
        // Delete looks at createNodeParameter to decide whether there is an allocator to give
        // back, so a failed attempt must leave nothing behind in the description.
        std::memset(&queue->skiplistDescription, 0, sizeof(queue->skiplistDescription));
        return PRESPsReaderQueue_logCreateFailure("skiplistDescription");
    }
    return true;
}

// The queue keeps the maxima of samples and remote writers; the pools grow without limit.
bool PRESPsReaderQueue_makeEntryPools(PRESPsReaderQueue *queue) {
    PRESPsReaderQueueProperty *p = &queue->property;
    // The pools have no maximum of their own, so an increment of 0 is raised to 1 to give them a
    // step to grow by. Other values, such as the default of -1, pass unchanged.
    if (p->samples.increment == 0) {
        p->samples.increment = 1;
    }
    // The limit has to be saved before the next line overwrites it. From here on maxSamples holds
    // the real limit, and samples.max in the queue's property is always -1.
    queue->maxSamples = p->samples.max;
    p->samples.max = -1;
    queue->entryPool =
        PRESPsReaderQueue_newPool((int32_t)sizeof(PRESPsReaderQueueEntry), &p->samples, "entryPool");
    if (queue->entryPool == NULL) {
        return false;
    }
    queue->samplePool =
        PRESPsReaderQueue_newPool((int32_t)sizeof(PRESPsReaderQueueSample), &p->samples, "samplePool");
    if (queue->samplePool == NULL) {
        return false;
    }
    if (p->remoteWriters.increment == 0) {
        p->remoteWriters.increment = 1;
    }
    // Same exchange as for the samples: maxRemoteWriters keeps the limit, and the property then
    // holds -1 for the pool.
    queue->maxRemoteWriters = p->remoteWriters.max;
    p->remoteWriters.max = -1;
    queue->remoteWriterPool = PRESPsReaderQueue_newPool((int32_t)sizeof(PRESPsReaderQueueRemoteWriterQueue),
                                                        &p->remoteWriters, "remoteWriterPool");
    return queue->remoteWriterPool != NULL;
}

// Infos are made as the property says; each read or take takes two pointer arrays (samples and
// infos), one pointer longer than the most a read returns.
bool PRESPsReaderQueue_makeLoanPools(PRESPsReaderQueue *queue,
                                     const PRESPsReaderQueueInfoCallbacks *callbacks) {
    const PRESPsReaderQueueProperty *p = &queue->property;
    // The callbacks are copied into the queue, so the hooks given to the pool point at memory that
    // lives as long as the queue and not at the caller's structure. Without callbacks
    // infoCallbacks stays NULL and the pool gets no hooks.
    if (callbacks != NULL) {
        queue->infoCallbacksStorage = *callbacks;
        queue->infoCallbacks = &queue->infoCallbacksStorage;
    }
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth = {p->infos.initial, p->infos.max, p->infos.increment};
    void *hooks = queue->infoCallbacks;
    queue->infoPool = REDAFastBufferPool_newWithNotification(
        (int32_t)sizeof(PRESSampleInfo), POOL_ALIGNMENT,
        hooks != NULL ? PRESPsReaderQueue_initializeInfo : NULL, hooks,
        hooks != NULL ? PRESPsReaderQueue_finalizeInfo : NULL, hooks, &property);
    if (queue->infoPool == NULL) {
        return PRESPsReaderQueue_logCreateFailure("infoPool");
    }
    const PRESReaderQueueAllocation *reads = &p->outstandingReads;
    // Both counts are doubled because a read takes two arrays. A maximum of -1 doubles to -2 and
    // is put back to -1, while a maximum of 10 reads gives 20 arrays. The default of 1 initial
    // read makes 2 arrays.
    const int64_t doubledMax = 2 * (int64_t)reads->max;
    const PRESReaderQueueAllocation arrays = {PRESPsReaderQueue_clip(2 * (int64_t)reads->initial),
                                              doubledMax < 0 ? -1 : PRESPsReaderQueue_clip(doubledMax),
                                              reads->increment};
    // The size is worked out in 64 bits before clipping. With the default of 256 samples per read
    // and 8-byte pointers, one array takes 257 * 8 = 2056 bytes.
    queue->pointerArrayPool = PRESPsReaderQueue_newPool(
        PRESPsReaderQueue_clip(((int64_t)p->maxSamplesPerRead + 1) * (int64_t)sizeof(void *)), &arrays,
        "ptrArrayPool");
    return queue->pointerArrayPool != NULL;
}

// Without query condition filters this step succeeds and makes nothing, so querySlots and
// filterMemberNodePool both stay NULL.
bool PRESPsReaderQueue_makeQuerySlots(PRESPsReaderQueue *queue) {
    const PRESPsReaderQueueProperty *p = &queue->property;
    const int32_t slots = p->qos.maxQueryConditionFilters;
    if (slots < 1) {
        return true;
    }
    if (QAVOsapiHeap_allocateArray(&queue->querySlots, slots, PRESPsReaderQueueQueryFilterInfo) == NULL) {
        return PRESPsReaderQueue_logCreateFailure("_queryConditionFilterInfo");
    }
    for (int32_t i = 0; i < slots; ++i) {
        REDAInlineList_init(&queue->querySlots[i].members);
    }
    // The node pool starts and grows like the sample pool. The increment read here has already
    // been raised from 0 by makeEntryPools, so that step must come first.
    const PRESReaderQueueAllocation nodes = {p->samples.initial, -1, p->samples.increment};
    queue->filterMemberNodePool = PRESPsReaderQueue_newPool(
        (int32_t)sizeof(PRESPsReaderQueueSampleFilterMemberNode), &nodes, "sampleFilterMemberNodePool");
    return queue->filterMemberNodePool != NULL;
}

// Fills the fields that need no pool and cannot fail the creation. If the type plugin yields no
// shared sample, the queue is still made, and prepareFirstSample reports the lack when an entry
// without data asks for it.
void PRESPsReaderQueue_takeTypeAndState(PRESPsReaderQueue *queue, QAVClock *clock,
                                        const PRESContentFilterPolicy *contentFilter) {
    queue->clock = clock;
    if (queue->typePlugin->createSample != NULL) {
        queue->sharedSample = queue->typePlugin->createSample(queue->endpointData);
    }
    queue->ownerStrength = PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH;
    queue->contentFilter = contentFilter;
    // Only the seconds are compared, so a period counts as infinite by its sec field alone. The
    // default period leaves the deadline off.
    queue->deadlineEnabled = queue->property.qos.deadlinePeriod.sec != QAVClockTime_INFINITE_SEC;
    queue->receptionSequenceCounter = {0, 1};
    queue->placeholderExpiration = QAVClockTime_INFINITE;
}

// Ordering by source timestamp across restarts: the implicit instance's last accepted timestamp
// comes back from the durable state, or a row for it is made. None of this fails the creation.
void PRESPsReaderQueue_restoreInstanceState(PRESPsReaderQueue *queue) {
    // There are three outcomes: the lookup fails and is only logged, a stored row is found and its
    // timestamp taken over, or no row exists and one is written with time zero. In the first and
    // last case lastSourceTimestamp keeps the zero from the queue's allocation.
    PRESReaderQueueVirtualWriterInstance instance{};
    instance.length = 16;
    int found = 0;
    if (!PRESReaderQueueVirtualWriterList_restoreInstanceEntry(queue->virtualWriterList, &instance, &found)) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_ANY_FAILURE_s,
                                "restore instance state");
    } else if (found) {
        queue->lastSourceTimestamp = instance.lastSourceTime;
    } else {
        instance.lastSourceTime = QAVClockTime_ZERO;
        if (!PRESReaderQueueVirtualWriterList_persistInstanceEntry(queue->virtualWriterList, &instance, 0)) {
            PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_ANY_FAILURE_s,
                                    "persist instance state");
        }
    }
}

bool PRESPsReaderQueue_makeVirtualWriterList(PRESPsReaderQueue *queue,
                                             PRESOdbcDatabaseConnection *connection) {
    const PRESPsReaderQueueProperty *p = &queue->property;
    // When redundant samples are not filtered there is no list at all, and virtualWriterList stays
    // NULL for the life of the queue. The defaults end here, since they leave this flag at 0.
    if (!p->durableState.filterRedundantSamples) {
        return true;
    }
    const PRESReaderQueueVirtualWriterListProperty listProperty = {
        p->virtualWriters,          p->durableState.restore,    p->durableState.checkpointFrequency,
        p->qos.destinationOrder[0], p->qos.destinationOrder[1], p->qos.sourceTimestampTolerance};
    unsigned char key[16];
    PRESReaderQueueVirtualWriterList_keyOfGuid(key, &p->virtualGuid);
    queue->virtualWriterList = PRESReaderQueueVirtualWriterList_new(key, &listProperty, connection);
    if (queue->virtualWriterList == NULL) {
        return PRESPsReaderQueue_logCreateFailure("virtual writer list");
    }
    // The timestamp is restored only for this destination order and only when the list is
    // persistent; otherwise there is no stored row to read or write.
    if (p->qos.destinationOrder[0] == 1 &&
        PRESReaderQueueVirtualWriterList_isPersistent(queue->virtualWriterList)) {
        PRESPsReaderQueue_restoreInstanceState(queue);
    }
    return true;
}

// ---- deletion steps ----

void PRESPsReaderQueue_returnCommittedEntries(PRESPsReaderQueue *queue) {
    // A queue whose creation stopped before the entry pool was made cannot have any entries.
    if (queue->entryPool == NULL) {
        return;
    }
    for (PRESPsReaderQueueEntry *entry = queue->committedHead; entry != NULL;) {
        // The link is read first because returning the entry hands its memory back to the pool.
        PRESPsReaderQueueEntry *next = entry->committedNext;
        // Filter nodes are taken off while the entry's samples still exist; returnQueueEntry does
        // not deal with them.
        PRESPsReaderQueue_removeSampleFilterNodesOfEntry(queue, entry);
        PRESPsReaderQueue_returnQueueEntry(entry, queue);
        entry = next;
    }
    queue->committedHead = queue->committedTail = NULL;
    queue->firstUnreadEntry = NULL;
}

}  // namespace

// Clearing first makes 0 the default of every field not set below, which turns off query slots and
// the virtual writer list. A max of -1 stands for no limit.
void PRESPsReaderQueueProperty_setDefault(PRESPsReaderQueueProperty *property) {
    std::memset(property, 0, sizeof(*property));
    property->samples = {32, -1, -1};
    property->maxSamplesPerRemoteWriter = 32;
    property->remoteWriters = {2, -1, -1};
    property->virtualWriters = {2, -1, -1};
    property->infos = {32, -1, -1};
    property->outstandingReads = {1, -1, -1};
    property->maxSamplesPerRead = 256;
    PRESReaderQueueQos *qos = &property->qos;
    qos->reliability = 1;
    qos->presentation = {1, 0, 1};
    qos->deadlinePeriod = QAVClockTime_INFINITE;
    qos->sourceTimestampTolerance = {30, 0};
    qos->minimumSeparation = QAVClockTime_ZERO;
    qos->history[0] = 0;
    qos->history[1] = 1;
    qos->history[2] = 1;
    qos->autopurgeNoWriterSamplesDelay = QAVClockTime_INFINITE;
    qos->autopurgeDisposedSamplesDelay = QAVClockTime_INFINITE;
    qos->durability[0] = 0;
    qos->durability[1] = 1;
    property->durableState.checkpointFrequency = 1;
}

// Returns a queue the caller must pass to PRESPsReaderQueue_delete, or NULL with nothing left to
// free. The property and info callbacks are copied, but the type plugin, endpoint data, clock and
// content filter are kept as pointers and must outlive the queue. The type plugin must not be
// NULL.
PRESPsReaderQueue *PRESPsReaderQueue_new(const PRESPsReaderQueueProperty *property,
                                         const PRESTypePlugin *typePlugin, void *endpointData,
                                         QAVClock *clock, const PRESContentFilterPolicy *contentFilter,
                                         const PRESPsReaderQueueInfoCallbacks *infoCallbacks,
                                         PRESOdbcDatabaseConnection *connection) {
    PRESPsReaderQueue *queue = NULL;
    if (QAVOsapiHeap_allocateStructure(&queue, PRESPsReaderQueue) == NULL) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                (int)sizeof(PRESPsReaderQueue));
        return NULL;
    }
    if (QAVOsapiHeap_allocateStructure(&queue->statistics, PRESPsReaderQueueStatistics) == NULL) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                STATISTICS_SIZE);
        QAVOsapiHeap_freeStructure(queue);
        return NULL;
    }
    // Set before the steps, because the shared sample is made with both and deletion uses both to
    // destroy it.
    queue->typePlugin = typePlugin;
    queue->endpointData = endpointData;
    if (!PRESPsReaderQueue_copyProperty(queue, property) ||
        !PRESPsReaderQueue_makeSkiplistDescription(queue) || !PRESPsReaderQueue_makeEntryPools(queue) ||
        !PRESPsReaderQueue_makeLoanPools(queue, infoCallbacks) || !PRESPsReaderQueue_makeQuerySlots(queue) ||
        !PRESReaderQueue_newStreams(&queue->dataStream, &queue->batchInfoStream, NEW_METHOD)) {
        PRESPsReaderQueue_delete(queue);
        return NULL;
    }
    PRESPsReaderQueue_takeTypeAndState(queue, clock, contentFilter);
    if (!PRESPsReaderQueue_makeVirtualWriterList(queue, connection)) {
        PRESPsReaderQueue_delete(queue);
        return NULL;
    }
    queue->encapsulationIsPrefix = PRESReaderQueue_isEncapsulationPrefix(typePlugin, endpointData);
    return queue;
}

// Remote writer queues were given back by the service before; entries still on loan went with
// the reader (the service refuses to delete a reader with loans out).
void PRESPsReaderQueue_delete(PRESPsReaderQueue *queue) {
    if (queue == NULL) {
        return;
    }
    // Must run before anything else is freed: returning a sample may call the type plugin, and it
    // updates the statistics and uses the sample pool.
    PRESPsReaderQueue_returnCommittedEntries(queue);
    QAVCdrStream_delete(queue->dataStream);
    QAVCdrStream_delete(queue->batchInfoStream);
    QAVOsapiHeap_freeArray(queue->querySlots);
    REDAFastBufferPool *pools[] = {queue->filterMemberNodePool, queue->pointerArrayPool, queue->infoPool,
                                   queue->remoteWriterPool, queue->entryPool};
    for (REDAFastBufferPool *pool : pools) {
        REDAFastBufferPool_delete(pool);
    }
    // The shared sample belongs to the queue and not to the entries that point at it, so it is
    // destroyed once, after those entries are gone.
    if (queue->sharedSample != NULL && queue->typePlugin->destroySample != NULL) {
        queue->typePlugin->destroySample(queue->endpointData, queue->sharedSample);
    }
    REDAFastBufferPool_delete(queue->samplePool);
    QAVOsapiHeap_freeStructure(queue->statistics);
    if (queue->skiplistDescription.createNodeParameter != NULL) {
        REDASkiplist_deleteDefaultAllocator(&queue->skiplistDescription);
    }
    // Deleted after the entries were returned, since returnQueueEntry reads the virtual writer
    // record an entry points at.
    PRESReaderQueueVirtualWriterList_delete(queue->virtualWriterList);
    std::memset(queue, 0, sizeof(*queue));
    QAVOsapiHeap_freeStructure(queue);
}
