// Creation and deletion of the keyed reader queue, and the hashing and ordering of its instance
// index.
//
// Every record of the queue comes from a pool the queue makes here and owns; the sizes follow
// from the reader's resource limits so that a reader within its limits never allocates after
// creation. Creation runs as a list of steps over one record: the first failure logs, deletes
// what was built (delete copes with a half-built queue) and returns NULL.
#include <cstddef>
#include <cstring>

#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/hashed_skiplist.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/reader/cst_reader_collator_log.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/reader_queue_steps.h"
#include "pres/reader/virtual_writer_list.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/type_plugin.h"

// Builds a keyed reader queue from a property record, tears it down again, and supplies the hash
// and compare functions that place a key hash in the instance index. Limits are first settled in
// the queue's own copy of the property; the index, pools, streams, scratch samples and durable
// state are then made from that copy, each step leaving its result in the collator for later ones.
// Success is reported by bool, and the first false stops the chain. Deletion goes the other way
// round: entries and instances return their buffers while the pools still exist, and the collator
// record goes last.
const QAVLogMessageTemplate PRES_LOG_EXCEEDED_MAX_s = {0x020D3030, "exceeded max %s\n"};

namespace {

const char *const NEW_METHOD = "PRESCstReaderCollator_new";

constexpr int32_t INDEX_LEVEL_CAP = 31;
constexpr int32_t INSTANCE_VIRTUAL_WRITERS_LEVEL_CAP = 10;
constexpr int32_t WRITER_ENTRIES_LEVEL_CAP = 31;
constexpr int32_t POOL_ALIGNMENT = 8;

// Products and sums of limits: -1 (unlimited) when any operand is negative, clipped to 32 bits.
int32_t PRESCstReaderCollator_limitOf(int64_t value, bool unlimited) {
    // The flag is tested before the value because callers compute the product even when an operand
    // is -1. Two unlimited operands show why: (-1) * (-1) is 1, which would otherwise pass for a
    // real limit of one buffer.
    if (unlimited) {
        return -1;
    }
    return value > INT32_MAX ? INT32_MAX : (int32_t)value;
}

// The smallest level l >= 1 with 2^l not below the maximum, capped; unlimited takes the cap.
uint8_t PRESCstReaderCollator_skiplistLevel(int32_t maximum, int32_t cap) {
    // Only the level matters here, not an exact size. A maximum of 100 gives 7, since 64 is below
    // 100 and 128 is not; a maximum of 1 or 2 gives 1; with a cap of 10, a maximum of 5000 stops
    // at 10 instead of reaching 13.
    if (maximum < 1) {
        return (uint8_t)cap;
    }
    int32_t level = 1;
    while (level < cap && ((int64_t)1 << level) < maximum) {
        ++level;
    }
    return (uint8_t)level;
}

// Brings a 64-bit node estimate into the range 1 to INT32_MAX, so an initial limit of 0 still asks
// for one node and a large product cannot wrap when narrowed.
int32_t PRESCstReaderCollator_expectedNodes(int64_t count) {
    return count < 1 ? 1 : (count > INT32_MAX ? INT32_MAX : (int32_t)count);
}

// Returns false in every case, so that a creation step can log and fail in a single return
// statement.
bool PRESCstReaderCollator_logCreateFailure(const char *what) {
    PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_CREATION_FAILURE_s, what);
    return false;
}

// Fixes the method name for the log. Steps that get NULL from here just return false and log
// nothing more themselves.
REDAFastBufferPool *PRESCstReaderCollator_newPool(int32_t bufferSize, int32_t initial, int32_t maximum,
                                                  int32_t increment, const char *logWord) {
    return PRESReaderQueue_newPool(bufferSize, initial, maximum, increment, NEW_METHOD, logWord);
}

// ---- creation steps ----

bool PRESCstReaderCollator_copyProperty(PRESCstReaderCollator *collator,
                                        const PRESCstReaderCollatorProperty *property) {
    // Must be the first step, because the later ones read their sizes from collator->property and
    // not from the caller's record. The caller's property is copied, so the changes made to it
    // later in creation stay inside the queue.
    if (property != NULL) {
        collator->property = *property;
    } else {
        PRESCstReaderCollatorProperty_setDefault(&collator->property);
    }
    const PRESReaderQueueQos *qos = &collator->property.qos;
    collator->deadlineEnabled = !QAVClockTime_isInfinite(&qos->deadlinePeriod);
    collator->expirationChecksEnabled = PRESReaderQueueQos_hasFiniteAutopurge(qos);
    // Checked on the copy, so defaults and caller values pass the same test. A refusal here ends
    // creation before any pool is made.
    return PRESReaderQueueQos_checkQuerySlotCount(qos, NEW_METHOD);
}

// Prepares the node allocators for three skiplists: the instance index, the virtual writers of an
// instance and the entries of a writer. They have to exist before the index is built, which takes
// the address of its description.
bool PRESCstReaderCollator_makeSkiplistDescriptions(PRESCstReaderCollator *collator) {
    const PRESCstReaderCollatorProperty *p = &collator->property;
    const int64_t initialTotal = p->totalInstances.initial;
    if (!REDASkiplist_newDefaultAllocator(
            &collator->instanceIndexDescription,
            PRESCstReaderCollator_skiplistLevel(p->totalInstances.max, INDEX_LEVEL_CAP),
            PRESCstReaderCollator_expectedNodes(initialTotal + 1))) {
        return PRESCstReaderCollator_logCreateFailure("skiplistDescription");
    }
    if (!REDASkiplist_newDefaultAllocator(
            &collator->instanceVirtualWritersDescription,
            PRESCstReaderCollator_skiplistLevel(p->virtualWritersPerInstance.max,
                                                INSTANCE_VIRTUAL_WRITERS_LEVEL_CAP),
            PRESCstReaderCollator_expectedNodes((int64_t)p->virtualWritersPerInstance.initial *
                                                initialTotal))) {
        // A description that was already made is deleted and then zeroed. The caller still runs
        // PRESCstReaderCollator_deleteRecords after this failure, and that deletes any description
        // whose createNodeParameter is not NULL; without the zeroing it would be deleted twice.
        REDASkiplist_deleteDefaultAllocator(&collator->instanceIndexDescription);
        std::memset(&collator->instanceIndexDescription, 0, sizeof(REDASkiplistDescription));
        return PRESCstReaderCollator_logCreateFailure("skiplistDescription");
    }
    // The node estimate is the initial remote writers plus twice the initial samples; with the
    // defaults that is 2 + 2 * 32 = 66.
    if (!REDASkiplist_newDefaultAllocator(
            &collator->writerEntriesDescription,
            PRESCstReaderCollator_skiplistLevel(p->maxSamplesPerRemoteWriter, WRITER_ENTRIES_LEVEL_CAP),
            PRESCstReaderCollator_expectedNodes((int64_t)p->remoteWriters.initial +
                                                2 * (int64_t)p->samples.initial))) {
        REDASkiplist_deleteDefaultAllocator(&collator->instanceIndexDescription);
        REDASkiplist_deleteDefaultAllocator(&collator->instanceVirtualWritersDescription);
        std::memset(&collator->instanceIndexDescription, 0, sizeof(REDASkiplistDescription));
        std::memset(&collator->instanceVirtualWritersDescription, 0, sizeof(REDASkiplistDescription));
        return PRESCstReaderCollator_logCreateFailure("skiplistDescription");
    }
    return true;
}

// The hash chooses a bucket and the compare function orders the keys. The default property has one
// bucket, so every key then shares one skiplist.
bool PRESCstReaderCollator_makeInstanceIndex(PRESCstReaderCollator *collator) {
    const REDAHashedSkiplistHashDescription hash = {PRESCstReaderCollator_hashKeyHash,
                                                    collator->property.instanceHashBuckets};
    collator->instanceIndex = REDAHashedSkiplist_new(&collator->instanceIndexDescription,
                                                     PRESCstReaderCollator_compareKeyHash, &hash);
    if (collator->instanceIndex == NULL) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_INITIALIZATION_FAILURE_s,
                                    "keyedList");
        return false;
    }
    return true;
}

// The queue keeps max_samples itself; the property's copy becomes unlimited so that nothing
// else applies it a second time.
void PRESCstReaderCollator_takeSampleLimits(PRESCstReaderCollator *collator) {
    PRESCstReaderCollatorProperty *p = &collator->property;
    // The entry, sample and sample filter node pools are all made with maximum -1 and this
    // increment, so a zero is replaced before they see it. The remote writer pool gets the same
    // treatment where it is made.
    if (p->samples.increment == 0) {
        p->samples.increment = 1;
    }
    // Both limits have to be read before samples.max is overwritten below; taken afterwards they
    // would always come out unlimited. With 100 samples, 4 outstanding reads and 10 instances,
    // maxEntries is 100 + (4 + 1) * 10 = 150. One negative operand makes it -1.
    collator->maxSamples = p->samples.max;
    collator->maxEntries = PRESCstReaderCollator_limitOf(
        (int64_t)p->samples.max + ((int64_t)p->outstandingReads.max + 1) * p->instances.max,
        p->samples.max < 0 || p->outstandingReads.max < 0 || p->instances.max < 0);
    p->samples.max = -1;
}

// The entry, sample and remote writer pools are created without a maximum. Their limits are held
// in maxEntries, maxSamples and maxRemoteWriters instead, so reaching a limit does not show up as
// an exhausted pool. The instance pool, by contrast, carries its own maximum.
bool PRESCstReaderCollator_makeEntryPools(PRESCstReaderCollator *collator) {
    const PRESCstReaderCollatorProperty *p = &collator->property;
    const int32_t increment = p->samples.increment;
    // With the default property the pool starts with 32 + (1 + 1) * 8 = 48 entries.
    collator->entryPool = PRESCstReaderCollator_newPool(
        (int32_t)sizeof(PRESCstReaderCollatorEntry),
        PRESCstReaderCollator_limitOf(
            (int64_t)p->samples.initial + ((int64_t)p->outstandingReads.initial + 1) * p->instances.initial,
            false),
        -1, increment, "entryPool");
    if (collator->entryPool == NULL) {
        return false;
    }
    // An entry embeds its first sample, and PRESCstReaderCollator_freeSample returns a sample to
    // this pool only when it is not that embedded one. The pool therefore serves the second and
    // later samples of an entry.
    collator->samplePool = PRESCstReaderCollator_newPool((int32_t)sizeof(PRESCstReaderCollatorSample),
                                                         p->samples.initial, -1, increment, "samplePool");
    if (collator->samplePool == NULL) {
        return false;
    }
    collator->maxRemoteWriters = p->remoteWriters.max;
    collator->remoteWriterPool = PRESCstReaderCollator_newPool(
        (int32_t)sizeof(PRESCstReaderCollatorRemoteWriterQueue), p->remoteWriters.initial, -1,
        p->remoteWriters.increment == 0 ? 1 : p->remoteWriters.increment, "remoteWriterPool");
    if (collator->remoteWriterPool == NULL) {
        return false;
    }
    collator->instancePool =
        PRESCstReaderCollator_newPool((int32_t)sizeof(PRESCstReaderCollatorInstance), p->instances.initial,
                                      p->instances.max, p->instances.increment, "keyedEntryPool");
    return collator->instancePool != NULL;
}

bool PRESCstReaderCollator_makeQuerySlotPools(PRESCstReaderCollator *collator) {
    const PRESCstReaderCollatorProperty *p = &collator->property;
    const int32_t slots = p->qos.maxQueryConditionFilters;
    // Without query slots the array and its pools stay NULL. That is a valid finished state: the
    // loops over the slots run zero times, and PRESCstReaderCollator_cellOf answers NULL for any
    // slot number.
    if (slots == 0) {
        return true;
    }
    if (QAVOsapiHeap_allocateArray(&collator->querySlots, slots, PRESCstReaderCollatorQueryFilterInfo) ==
        NULL) {
        return PRESCstReaderCollator_logCreateFailure("_queryConditionFilterInfo");
    }
    for (int32_t i = 0; i < slots; ++i) {
        REDAInlineList_init(&collator->querySlots[i].members);
    }
    // One buffer holds the counters of all slots for one instance, and
    // PRESCstReaderCollator_cellOf indexes it by slot number. The slot count must therefore not
    // change once this pool exists.
    collator->filteredSampleCounterPool = PRESCstReaderCollator_newPool(
        (int32_t)(slots * sizeof(PRESCstReaderCollatorFilteredSampleCounter)), p->instances.initial,
        p->instances.max, p->instances.increment, "filteredSampleCountPerInstancePool");
    if (collator->filteredSampleCounterPool == NULL) {
        return false;
    }
    // Ordered access over a topic or group keeps one flat member list per slot.
    const bool flat = p->qos.presentation.ordered_access && p->qos.presentation.access_scope != 0;
    // A flat queue leaves instanceFilterNodePool NULL, so code that uses per-instance filter nodes
    // must follow the same condition. Otherwise the maximum allows one node for each pair of slot
    // and instance: 4 slots and 100 instances give 400.
    if (!flat) {
        collator->instanceFilterNodePool = PRESCstReaderCollator_newPool(
            (int32_t)sizeof(PRESCstReaderCollatorInstanceFilterNode), p->instances.initial,
            PRESCstReaderCollator_limitOf((int64_t)slots * p->instances.max, p->instances.max < 0),
            p->instances.increment, "instanceFilterMemberNodePool");
        if (collator->instanceFilterNodePool == NULL) {
            return false;
        }
    }
    collator->sampleFilterNodePool = PRESCstReaderCollator_newPool(
        (int32_t)sizeof(PRESCstReaderCollatorSampleFilterNode), p->samples.initial, -1, p->samples.increment,
        "sampleFilterMemberNodePool");
    return collator->sampleFilterNodePool != NULL;
}

bool PRESCstReaderCollator_makeInstanceEntryPools(PRESCstReaderCollator *collator) {
    const PRESCstReaderCollatorProperty *p = &collator->property;
    const PRESReaderQueueAllocation *total = &p->totalInstances;
    // Instance entries are sized by totalInstances and instances by their own limit, because an
    // entry may exist without an instance; deletion below tests for exactly that case.
    collator->instanceEntryPool =
        PRESCstReaderCollator_newPool((int32_t)sizeof(PRESCstReaderCollatorInstanceEntry), total->initial,
                                      total->max, total->increment, "keyedEntryPool");
    if (collator->instanceEntryPool == NULL) {
        return false;
    }
    const PRESTypePlugin *plugin = collator->typePlugin;
    // The plugin is read without a NULL test, so a queue cannot be created without one, though its
    // single functions may be NULL. Serialized keys get a pool only for a type with a user key and
    // a positive key size; in other cases serializedKeyPool stays NULL, and deletion uses that to
    // decide whether an instance's key is a pool buffer.
    if (plugin->getKeyKind != NULL && plugin->getKeyKind() == PRES_TYPEPLUGIN_USER_KEY &&
        plugin->getSerializedKeyMaxSize != NULL) {
        collator->serializedKeySize =
            (int32_t)plugin->getSerializedKeyMaxSize(collator->endpointData, 0, 1, 0);
        if (collator->serializedKeySize > 0) {
            collator->serializedKeyPool =
                PRESCstReaderCollator_newPool(collator->serializedKeySize, total->initial, total->max,
                                              total->increment, "serializedKeyPool");
            if (collator->serializedKeyPool == NULL) {
                return false;
            }
        }
    }
    const PRESReaderQueueAllocation *writers = &p->remoteWritersPerInstance;
    // No maximum is passed on here, so remoteWritersPerInstance.max is not enforced by this pool;
    // only its initial count and increment are used.
    collator->remoteWriterPerInstancePool = PRESCstReaderCollator_newPool(
        (int32_t)sizeof(PRESCstReaderCollatorRemoteWriterInstance),
        PRESCstReaderCollator_limitOf((int64_t)p->instances.initial * writers->initial, false), -1,
        writers->increment, "remoteWriterPerInstancePool");
    if (collator->remoteWriterPerInstancePool == NULL) {
        return false;
    }
    const PRESReaderQueueAllocation *virtualWriters = &p->virtualWritersPerInstance;
    // Sized for all instance entries, not just those with an instance, since the virtual writer
    // list belongs to the entry. An unlimited operand on either side makes the whole pool
    // unlimited.
    collator->virtualWriterPerInstancePool = PRESCstReaderCollator_newPool(
        (int32_t)sizeof(PRESCstReaderCollatorInstanceVirtualWriter),
        PRESCstReaderCollator_limitOf((int64_t)total->initial * virtualWriters->initial, false),
        PRESCstReaderCollator_limitOf((int64_t)virtualWriters->max * total->max,
                                      virtualWriters->max < 0 || total->max < 0),
        virtualWriters->increment, "virtualWriterPerInstancePool");
    return collator->virtualWriterPerInstancePool != NULL;
}

bool PRESCstReaderCollator_makeLoanPools(PRESCstReaderCollator *collator) {
    const PRESCstReaderCollatorProperty *p = &collator->property;
    const PRESReaderQueueAllocation *reads = &p->outstandingReads;
    // One unlimited operand lifts the pool's maximum and both budgets below together, even when
    // infos.max itself is finite.
    const bool unlimited = p->infos.max < 0 || reads->max < 0 || p->instances.max < 0;
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth = {
        PRESCstReaderCollator_limitOf(
            (int64_t)p->infos.initial + ((int64_t)reads->initial + 1) * p->instances.initial, false),
        PRESCstReaderCollator_limitOf((int64_t)p->infos.max + ((int64_t)reads->max + 1) * p->instances.max,
                                      unlimited),
        p->infos.increment};
    // The pool is given the address of the collator's own copy of the callbacks, so the caller's
    // record may go away after creation. The pool in turn must be deleted before the collator is
    // freed. Without callbacks the infos get no initialize or finalize function.
    void *callbacks = collator->hasInfoCallbacks ? &collator->infoCallbacks : NULL;
    collator->infoPool = REDAFastBufferPool_newWithNotification(
        (int32_t)sizeof(PRESSampleInfo), POOL_ALIGNMENT,
        callbacks ? PRESPsReaderQueue_initializeInfo : NULL, callbacks,
        callbacks ? PRESPsReaderQueue_finalizeInfo : NULL, callbacks, &property);
    if (collator->infoPool == NULL) {
        return PRESCstReaderCollator_logCreateFailure("infoPool");
    }
    // The two budgets split the pool's maximum. With 100 infos, 4 outstanding reads and 10
    // instances the pool may hold 150, of which 100 are for valid infos and (4 + 1) * 10 = 50 for
    // invalid ones, so neither kind can use up the other's share.
    collator->validInfoBudget = unlimited ? -1 : p->infos.max;
    collator->invalidInfoBudget =
        PRESCstReaderCollator_limitOf(((int64_t)reads->max + 1) * p->instances.max, unlimited);
    // Each buffer is an array of maxSamplesPerRead pointers, and the pool is sized for two arrays
    // per outstanding read. The default of 256 gives 2048 bytes per array where a pointer has 8
    // bytes.
    collator->pointerArrayPool = PRESCstReaderCollator_newPool(
        PRESCstReaderCollator_limitOf((int64_t)p->maxSamplesPerRead * (int64_t)sizeof(void *), false),
        PRESCstReaderCollator_limitOf(2 * (int64_t)reads->initial, false),
        PRESCstReaderCollator_limitOf(2 * (int64_t)reads->max, reads->max < 0), reads->increment,
        "ptrArrayPool");
    return collator->pointerArrayPool != NULL;
}

bool PRESCstReaderCollator_takeTypeAndFilter(PRESCstReaderCollator *collator, QAVClock *clock,
                                             const PRESContentFilterPolicy *contentFilter) {
    collator->clock = clock;
    const PRESTypePlugin *plugin = collator->typePlugin;
    // If only one of the two samples can be made, the other is left in the collator for
    // PRESCstReaderCollator_deleteRecords to destroy. PRESCstReaderCollator_freeSample compares
    // against scratchSample so that this one is not handed back to the plugin as if it were a
    // sample's own data.
    if (plugin->createSample != NULL) {
        collator->scratchSample = plugin->createSample(collator->endpointData);
        collator->scratchKeySample = plugin->createSample(collator->endpointData);
        if (collator->scratchSample == NULL || collator->scratchKeySample == NULL) {
            return PRESCstReaderCollator_logCreateFailure("userData");
        }
    }
    collator->contentFilter = contentFilter;
    // The filter is asked once and its answer kept as 0 or 1; no filter, or a filter without this
    // function, counts as 0.
    collator->contentFilterPerInstanceCacheable =
        contentFilter != NULL && contentFilter->fourthFunction != NULL
            ? contentFilter->fourthFunction(contentFilter->owner, contentFilter->filterData,
                                            contentFilter->handle) != 0
            : 0;
    collator->contentFilterGeneration = 1;
    // These start values have to be set before PRESCstReaderCollator_makeDurableState runs, which
    // may replace lastSourceTime with a restored one; in the opposite order the restored time
    // would be lost.
    collator->lastSourceTime = QAVClockTime_ZERO;
    collator->lastSourceWriterGuid = MIGGuid{};
    // PRESCstReaderCollator_appendVisibleEntry stamps an entry with the current value and only
    // then advances it, so the first visible entry carries exactly this stamp.
    collator->arrivalCounter = {0, 1};
    collator->instanceIterator = NULL;
    return true;
}

bool PRESCstReaderCollator_makeDurableState(PRESCstReaderCollator *collator,
                                            PRESOdbcDatabaseConnection *connection) {
    const PRESCstReaderCollatorProperty *p = &collator->property;
    // Leaving durableState NULL is a success, not a failure: the queue then simply has no virtual
    // writer list. The default property takes this path.
    if (!p->durableState.filterRedundantSamples) {
        return true;
    }
    const PRESReaderQueueVirtualWriterListProperty listProperty = {
        p->virtualWriters,          p->durableState.restore,          p->durableState.checkpointFrequency,
        p->qos.destinationOrder[0], p->qos.presentation.access_scope, p->qos.sourceTimestampTolerance};
    unsigned char key[16];
    PRESReaderQueueVirtualWriterList_keyOfGuid(key, &p->virtualGuid);
    collator->durableState = PRESReaderQueueVirtualWriterList_new(key, &listProperty, connection);
    if (collator->durableState == NULL) {
        return PRESCstReaderCollator_logCreateFailure("virtual writer list");
    }
    // The last source time of the topic is restored only when both settings are 1 and the list is
    // persistent. A list that is not persistent has nothing to bring back from an earlier run.
    if (p->qos.destinationOrder[0] == 1 && p->qos.presentation.access_scope == 1 &&
        PRESReaderQueueVirtualWriterList_isPersistent(collator->durableState)) {
        PRESReaderQueueVirtualWriterInstance topic{};
        topic.length = 16;
        int found = 0;
        // A failed restore is logged but does not stop creation; the queue then starts from the
        // zero source time set earlier, just as when no record is found.
        if (!PRESReaderQueueVirtualWriterList_restoreInstanceEntry(collator->durableState, &topic, &found)) {
            PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_ANY_FAILURE_s,
                                        "restore queue state");
        } else if (found) {
            collator->lastSourceTime = topic.lastSourceTime;
        }
    }
    return true;
}

// ---- deletion steps ----

void PRESCstReaderCollator_returnVirtualWriterNodes(PRESCstReaderCollator *collator,
                                                    PRESCstReaderCollatorInstanceEntry *instanceEntry) {
    // The nodes' user data comes from the queue's pool while the nodes belong to the skiplist, so
    // the records are returned first and the list is finalized after the walk, which still needs
    // the nodes.
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&instanceEntry->virtualWriters); node != NULL;
         node = REDASkiplistNode_getNext(node)) {
        REDAFastBufferPool_returnBuffer(collator->virtualWriterPerInstancePool, node->userData);
    }
    REDASkiplist_finalize(&instanceEntry->virtualWriters);
}

// Gives back every instance entry with its instance; the index nodes go with the index.
void PRESCstReaderCollator_deleteInstances(PRESCstReaderCollator *collator) {
    // Creation may fail before the index exists. No instance can have been added by then, so there
    // is nothing to give back.
    if (collator->instanceIndex == NULL) {
        return;
    }
    for (REDASkiplistNode *node = PRESCstReaderCollator_nextIndexNode(collator, NULL); node != NULL;
         node = PRESCstReaderCollator_nextIndexNode(collator, node)) {
        // The index stores the address of the key inside an instance entry, and this call gets
        // from that key back to the entry around it.
        PRESCstReaderCollatorInstanceEntry *instanceEntry =
            PRESCstReaderCollator_instanceEntryOfKey(node->userData);
        PRESCstReaderCollatorInstance *instance = instanceEntry->instance;
        if (instance != NULL) {
            // Buffers hanging off the instance go back before the instance itself, because their
            // pointers are read from it. The key is returned only when the queue has a key pool.
            if (collator->serializedKeyPool != NULL && instance->key != NULL) {
                REDAFastBufferPool_returnBuffer(collator->serializedKeyPool, instance->key);
            }
            if (instance->filteredSampleCounters != NULL) {
                REDAFastBufferPool_returnBuffer(collator->filteredSampleCounterPool,
                                                instance->filteredSampleCounters);
            }
            REDAFastBufferPool_returnBuffer(collator->instancePool, instance);
        }
        PRESCstReaderCollator_returnVirtualWriterNodes(collator, instanceEntry);
        REDAFastBufferPool_returnBuffer(collator->instanceEntryPool, instanceEntry);
    }
    REDAHashedSkiplist_delete(collator->instanceIndex);
    collator->instanceIndex = NULL;
}

// Covers the two places an entry can be in. PRESCstReaderCollator_withdrawEntry takes an entry off
// the visible list before it puts a loaned one on deferredEntries, so no entry is met in both
// loops and returned twice.
void PRESCstReaderCollator_deleteEntries(PRESCstReaderCollator *collator) {
    for (PRESCstReaderCollatorEntry *entry = collator->visibleHead; entry != NULL;) {
        // The link is read first because the entry must not be touched once it is back in its
        // pool.
        PRESCstReaderCollatorEntry *next = entry->visibleNext;
        PRESCstReaderCollator_returnCollatorEntry(entry, collator);
        entry = next;
    }
    collator->visibleHead = collator->visibleTail = NULL;
    REDAInlineListNode *node;
    // The first node is fetched anew each time, so the loop ends only because returning an entry
    // takes it off this list. A change to PRESCstReaderCollator_returnCollatorEntry has to keep
    // that.
    while ((node = REDAInlineList_getFirst(&collator->deferredEntries)) != NULL) {
        PRESCstReaderCollator_returnCollatorEntry(
            REDAInlineListNode_getRecord<PRESCstReaderCollatorEntry>(node), collator);
    }
}

void PRESCstReaderCollator_deletePools(PRESCstReaderCollator *collator) {
    // Some of these pointers are NULL even in a fully built queue, such as the serialized key pool
    // of an unkeyed type, so the delete call has to accept NULL. A pool added to the collator must
    // be added here too, or it is never deleted.
    REDAFastBufferPool *pools[] = {collator->entryPool,
                                   collator->samplePool,
                                   collator->remoteWriterPool,
                                   collator->instancePool,
                                   collator->filteredSampleCounterPool,
                                   collator->instanceFilterNodePool,
                                   collator->sampleFilterNodePool,
                                   collator->instanceEntryPool,
                                   collator->serializedKeyPool,
                                   collator->remoteWriterPerInstancePool,
                                   collator->virtualWriterPerInstancePool,
                                   collator->infoPool,
                                   collator->pointerArrayPool};
    for (REDAFastBufferPool *pool : pools) {
        REDAFastBufferPool_delete(pool);
    }
}

void PRESCstReaderCollator_deleteSkiplistDescriptions(PRESCstReaderCollator *collator) {
    REDASkiplistDescription *descriptions[] = {&collator->instanceIndexDescription,
                                               &collator->instanceVirtualWritersDescription,
                                               &collator->writerEntriesDescription};
    for (REDASkiplistDescription *description : descriptions) {
        // createNodeParameter marks a description that was really built. Descriptions never
        // reached, or zeroed after a failed step, are skipped.
        if (description->createNodeParameter != NULL) {
            REDASkiplist_deleteDefaultAllocator(description);
        }
    }
}

}  // namespace

void PRESCstReaderCollatorProperty_setDefault(PRESCstReaderCollatorProperty *property) {
    // Fields not named below stay zero, among them durableState.filterRedundantSamples, so a
    // default queue keeps no durable state.
    std::memset(property, 0, sizeof(*property));
    // The first number is the initial count; the maximum is -1, unlimited, here and in the other
    // allocations below.
    property->samples = {32, -1, -1};
    property->maxSamplesPerRemoteWriter = -1;
    property->remoteWriters = {2, -1, -1};
    property->virtualWriters = {2, -1, -1};
    property->maxSamplesPerInstance = -1;
    property->instanceHashBuckets = 1;
    property->instances = {8, -1, -1};
    property->totalInstances = {8, -1, -1};
    property->remoteWritersPerInstance = {1, -1, -1};
    property->virtualWritersPerInstance = {1, -1, -1};
    property->infos = {32, -1, -1};
    property->outstandingReads = {1, -1, -1};
    property->maxSamplesPerRead = 256;
    PRESReaderQueueQos *qos = &property->qos;
    // No query slots by default, so creation makes neither the slot array nor the filter pools.
    qos->maxQueryConditionFilters = 0;
    qos->reliability = 1;
    qos->presentation = {1, 0, 1};
    // An infinite period leaves deadlineEnabled off in PRESCstReaderCollator_copyProperty.
    qos->deadlinePeriod = QAVClockTime_INFINITE;
    qos->ownershipKind = 0;
    qos->destinationOrder[0] = 0;
    qos->destinationOrder[1] = 0;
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

// h = h * 65599 + octet over the meaningful octets, unsigned 32-bit; never past the 16 octets.
int32_t PRESCstReaderCollator_hashKeyHash(const void *keyHash, int32_t bucketCount) {
    // Octets 1 and 2 with length 2 give 1 * 65599 + 2 = 65601, which falls in bucket 1 of 8. The
    // remainder is taken while h is still unsigned; as a signed number a large h could give a
    // negative bucket. A bucket count of 0 or less answers 0 instead of dividing by it.
    const MIGKeyHash *key = static_cast<const MIGKeyHash *>(keyHash);
    const uint32_t length = key->length < 16 ? key->length : 16;
    uint32_t h = 0;
    for (uint32_t i = 0; i < length; ++i) {
        h = h * 65599u + key->value[i];
    }
    return bucketCount > 0 ? (int32_t)(h % (uint32_t)bucketCount) : 0;
}

// The shorter key hash first; equal lengths by their octets as unsigned bytes.
int32_t PRESCstReaderCollator_compareKeyHash(const void *left, const void *right) {
    const MIGKeyHash *l = static_cast<const MIGKeyHash *>(left);
    const MIGKeyHash *r = static_cast<const MIGKeyHash *>(right);
    // A key of length 4 comes before one of length 16 whatever their octets. Past this point the
    // lengths are equal, so the left one bounds the memcmp for both. Keys that compare equal also
    // hash equally, since both functions look at the same first 16 octets at most; a lookup
    // depends on that.
    if (l->length != r->length) {
        return l->length < r->length ? -1 : 1;
    }
    const int order = std::memcmp(l->value, r->value, l->length < 16 ? l->length : 16);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// The plugin, endpoint data, clock and content filter are kept as plain pointers and must outlive
// the queue; the property and the info callbacks are copied. The caller owns the result and gives
// it back through PRESCstReaderCollator_deleteRecords.
PRESCstReaderCollator *PRESCstReaderCollator_new(const PRESCstReaderCollatorProperty *property,
                                                 const PRESTypePlugin *typePlugin, void *endpointData,
                                                 QAVClock *clock,
                                                 const PRESContentFilterPolicy *contentFilter,
                                                 const PRESPsReaderQueueInfoCallbacks *infoCallbacks,
                                                 PRESOdbcDatabaseConnection *connection) {
    PRESCstReaderCollator *collator = NULL;
    // The steps and the deletion test pointers that may never have been set, so they count on this
    // record starting out zeroed.
    if (QAVOsapiHeap_allocateStructure(&collator, PRESCstReaderCollator) == NULL) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                    (int)sizeof(PRESCstReaderCollator));
        return NULL;
    }
    if (QAVOsapiHeap_allocateStructure(&collator->statistics, PRESCstReaderCollatorStatistics) == NULL) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                    (int)sizeof(PRESCstReaderCollatorStatistics));
        // Nothing but the record itself exists yet, so it is freed directly instead of through the
        // full deletion.
        QAVOsapiHeap_freeStructure(collator);
        return NULL;
    }
    collator->typePlugin = typePlugin;
    collator->endpointData = endpointData;
    if (infoCallbacks != NULL) {
        collator->infoCallbacks = *infoCallbacks;
        collator->hasInfoCallbacks = 1;
    }
    // The lists are set up before the first step that can fail, because deletion may walk
    // deferredEntries.
    REDAInlineList_init(&collator->freeInstanceEntries);
    REDAInlineList_init(&collator->instancesWithEntries);
    REDAInlineList_init(&collator->deferredEntries);
    if (!PRESCstReaderCollator_copyProperty(collator, property) ||
        !PRESCstReaderCollator_makeSkiplistDescriptions(collator)) {
        PRESCstReaderCollator_deleteRecords(collator);
        return NULL;
    }
    // Has to come before the pools, which use the corrected sample increment.
    PRESCstReaderCollator_takeSampleLimits(collator);
    // The order matters and the chain stops at the first false. Type and filter come before the
    // durable state, whose restored source time they would otherwise reset.
    if (!PRESCstReaderCollator_makeInstanceIndex(collator) ||
        !PRESCstReaderCollator_makeEntryPools(collator) ||
        !PRESCstReaderCollator_makeQuerySlotPools(collator) ||
        !PRESCstReaderCollator_makeInstanceEntryPools(collator) ||
        !PRESCstReaderCollator_makeLoanPools(collator) ||
        !PRESReaderQueue_newStreams(&collator->dataStream, &collator->batchInfoStream, NEW_METHOD) ||
        !PRESCstReaderCollator_takeTypeAndFilter(collator, clock, contentFilter) ||
        !PRESCstReaderCollator_makeDurableState(collator, connection)) {
        PRESCstReaderCollator_deleteRecords(collator);
        return NULL;
    }
    collator->encapsulationSizeFlag = PRESReaderQueue_isEncapsulationPrefix(typePlugin, endpointData);
    return collator;
}

// Accepts NULL and a queue at any stage of creation. It is also the normal way to delete a
// complete queue, so every step's result must be released here.
void PRESCstReaderCollator_deleteRecords(PRESCstReaderCollator *collator) {
    if (collator == NULL) {
        return;
    }
    // Entries first: they are linked into the instances' lists.
    if (collator->entryPool != NULL) {
        PRESCstReaderCollator_deleteEntries(collator);
    }
    // Runs before the pools are deleted, because it returns buffers to them, and before the
    // skiplist descriptions, because the index was built on one of them.
    PRESCstReaderCollator_deleteInstances(collator);
    QAVCdrStream_delete(collator->dataStream);
    QAVCdrStream_delete(collator->batchInfoStream);
    PRESCstReaderCollator_deletePools(collator);
    const PRESTypePlugin *plugin = collator->typePlugin;
    // The scratch samples came from the plugin's createSample, so they go back through
    // destroySample with the same endpoint data. Each is tested alone, since creation can stop
    // with only one of them made.
    if (plugin != NULL && plugin->destroySample != NULL) {
        if (collator->scratchSample != NULL) {
            plugin->destroySample(collator->endpointData, collator->scratchSample);
        }
        if (collator->scratchKeySample != NULL) {
            plugin->destroySample(collator->endpointData, collator->scratchKeySample);
        }
    }
    QAVOsapiHeap_freeStructure(collator->statistics);
    QAVOsapiHeap_freeArray(collator->querySlots);
    PRESCstReaderCollator_deleteSkiplistDescriptions(collator);
    PRESReaderQueueVirtualWriterList_delete(collator->durableState);
    // Must stay last: the calls above read their pointers from this record, and the info pool
    // refers to the callbacks stored in it.
    QAVOsapiHeap_freeStructure(collator);
}
