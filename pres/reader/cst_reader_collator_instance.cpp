// Instances of the keyed reader queue: the instance index, instance entries and instances,
// ownership under exclusive ownership, the writers of an instance, and the removal of expired
// entries.
//
// An instance entry is the index node of one key hash; it outlives the instance's state when
// the reader keeps durable state at instance scope, so that the key and its per-virtual-writer
// sequence numbers survive: it then waits, without instance, on the free list, oldest first,
// and is recycled from there once max_total_instances is reached.
//
// Lifecycle of an instance entry:
//   (none) --addInstanceEntry--> indexed with instance
//   indexed with instance --removeInstance(keep key, durable state at instance scope)--> free
//   free --addRegisteredInstanceEntry (assertInstance with create)--> indexed with instance
//   free --addInstanceEntry of another key at max_total_instances--> recycled for that key
//   any --removeInstanceEntry, or removeInstance otherwise--> (none)
#include <cstddef>
#include <cstring>

#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/hashed_skiplist.h"
#include "pres/reader/cst_reader_collator_log.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/service/ps_neighbours.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/type_plugin.h"

// Keeps an index record for each key hash of a keyed reader and hangs the key's current state
// below it, with the storage taken from buffer pools. A received entry comes in through
// assertInstance, which tries the pointer cached in the entry, then the index, then
// addInstanceEntry, which builds the state before it indexes the key. Removal goes the other way
// through dropInstanceRecord and returnVirtualWriters, which give the buffers back. These paths
// share the collator's counts, state list, free list and removal counter, which have to change
// together. selectOwner and updateOwner consider just the writers that assertRemoteWriterInstance
// has attached to an instance.
static_assert(offsetof(PRESCstReaderCollatorInstanceEntry, node) == 0, "free-list node first");
static_assert(offsetof(PRESCstReaderCollatorInstance, node) == 0, "instances-with-entries node first");
// returnWriterNodes hands the list node's address to the pool as if it were the record's, which
// holds only while the node is the first member.
static_assert(offsetof(PRESCstReaderCollatorRemoteWriterInstance, node) == 0, "writer node first");

namespace {

const char *const ASSERT_METHOD = "PRESCstReaderCollator_assertInstance";
const char *const ADD_ENTRY_METHOD = "PRESCstReaderCollator_addInstanceEntry";
const char *const ADD_INSTANCE_METHOD = "PRESCstReaderCollator_addRegisteredInstanceEntry";
const char *const REMOVE_ENTRY_METHOD = "PRESCstReaderCollator_removeInstanceEntry";
const char *const LOOKUP_METHOD = "PRESCstReaderCollator_lookupInstance";
const char *const ATTACH_METHOD = "PRESCstReaderCollator_assertRemoteWriterInstance";

// Matches the ownerGuid that the zeroing of a new instance leaves, so a fresh instance counts as
// having no owner without an explicit assignment.
constexpr MIGGuid NO_OWNER = {{0, 0, 0}, 0};

bool PRESCstReaderCollator_isNoOwner(const MIGGuid *guid) {
    return MIGGuid_compare(guid, &NO_OWNER) == 0;
}

PRESCstReaderCollatorRemoteWriterInstance *PRESCstReaderCollator_writerNode(REDAInlineListNode *node) {
    return REDAInlineListNode_getRecord<PRESCstReaderCollatorRemoteWriterInstance>(node);
}

// NULL for an entry without samples; assertInstance then passes a NULL user sample on, from which
// a serialized key cannot be made.
PRESCstReaderCollatorSample *PRESCstReaderCollator_firstSampleOf(PRESCstReaderCollatorEntry *entry) {
    REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples);
    return node != NULL ? REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node) : NULL;
}

// ---- instance records ----

// Key kind 2 keeps the key serialized, little-endian CDR (encapsulation 1) without header, in a
// buffer of the serialized-key pool; getKey reads it back the same way.
bool PRESCstReaderCollator_storeSerializedKey(PRESCstReaderCollator *collator,
                                              PRESCstReaderCollatorInstance *instance,
                                              const void *userSample) {
    // Without a pool the reader keeps no serialized keys: this is success, and instance->key stays
    // NULL.
    if (collator->serializedKeyPool == NULL) {
        return true;
    }
    char *buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(collator->serializedKeyPool));
    if (buffer == NULL) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, ADD_INSTANCE_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                    "serialized key");
        return false;
    }
    QAVCdrStream stream{};
    // The stream writes straight into the pool buffer, and serializedKeySize is the bound it is
    // given, so it has to match the buffer size of that pool.
    QAVCdrStream_setBuffer(&stream, buffer, collator->serializedKeySize);
    QAVCdrStream_setByteOrder(&stream, QAVCdr_LITTLE_ENDIAN);
    const PRESTypePlugin *plugin = collator->typePlugin;
    if (plugin->serializeKey == NULL || userSample == NULL ||
        !plugin->serializeKey(collator->endpointData, userSample, &stream, 0, 1, 1,
                              collator->property.qos.typeSupportData)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, ADD_INSTANCE_METHOD, &QAVLOG_ANY_FAILURE_s,
                                    "serialize key");
        // The buffer is not yet attached to the instance here, so it has to be returned on the
        // spot; dropInstanceRecord would never see it.
        REDAFastBufferPool_returnBuffer(collator->serializedKeyPool, buffer);
        return false;
    }
    // Set only after serializing has succeeded. A failure therefore leaves the key as it was, and
    // the instance never points at a returned or half-written buffer.
    instance->key = buffer;
    return true;
}

// The key by the type's key kind: 1 the key hash itself, 2 the serialized key.
bool PRESCstReaderCollator_storeKey(PRESCstReaderCollator *collator, PRESCstReaderCollatorInstance *instance,
                                    const void *userSample) {
    const PRESTypePlugin *plugin = collator->typePlugin;
    // A plugin without getKeyKind counts as having no key, which ends in the precondition failure
    // below: callers may ask for a key to be stored only for keyed types.
    const int32_t keyKind = plugin->getKeyKind != NULL ? plugin->getKeyKind() : PRES_TYPEPLUGIN_NO_KEY;
    if (keyKind == PRES_TYPEPLUGIN_GUID_KEY) {
        // Points into the instance entry instead of copying. The entry outlives the instance, so
        // the pointer stays good, but it is no pool buffer: the code that releases keys compares
        // against this address first.
        instance->key = &instance->instanceEntry->keyHash;
        return true;
    }
    if (keyKind == PRES_TYPEPLUGIN_USER_KEY) {
        return PRESCstReaderCollator_storeSerializedKey(collator, instance, userSample);
    }
    PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, ADD_INSTANCE_METHOD, &QAVLOG_PRECONDITION_FAILURE);
    return false;
}

// Takes the first node until the list is empty, so no iterator is held across the return of a
// buffer. The alive count is cleared with the list because it counts a subset of these nodes.
void PRESCstReaderCollator_returnWriterNodes(PRESCstReaderCollator *collator,
                                             PRESCstReaderCollatorInstance *instance) {
    REDAInlineListNode *node;
    while ((node = REDAInlineList_getFirst(&instance->writers)) != NULL) {
        REDAInlineList_removeNode(&instance->writers, node);
        REDAFastBufferPool_returnBuffer(collator->remoteWriterPerInstancePool, node);
    }
    instance->aliveWriterCount = 0;
}

// Takes the instance out of the queue's lists and counts and gives back all it holds; its
// instance entry is left without instance.
void PRESCstReaderCollator_dropInstanceRecord(PRESCstReaderCollator *collator,
                                              PRESCstReaderCollatorInstance *instance) {
    // Unlinks from the doubly linked state list. A NULL neighbour means either the end of the list
    // or an instance that is not linked, so head and tail move only if they really are this
    // instance. For a sole instance both neighbours are NULL and head and tail both become NULL.
    if (instance->statePrevious != NULL) {
        instance->statePrevious->stateNext = instance->stateNext;
    } else if (collator->stateHead == instance) {
        collator->stateHead = instance->stateNext;
    }
    if (instance->stateNext != NULL) {
        instance->stateNext->statePrevious = instance->statePrevious;
    } else if (collator->stateTail == instance) {
        collator->stateTail = instance->statePrevious;
    }
    // The node knows the list it is on; an instance on none has a NULL list here and needs no
    // removal.
    if (instance->node.list != NULL) {
        REDAInlineList_removeNode(instance->node.list, &instance->node);
    }
    --collator->instanceCount;
    // Only a key from the serialized-key pool goes back to it. A key that is the entry's own key
    // hash belongs to the entry and must not be returned.
    if (collator->serializedKeyPool != NULL && instance->key != NULL &&
        instance->key != &instance->instanceEntry->keyHash) {
        REDAFastBufferPool_returnBuffer(collator->serializedKeyPool, instance->key);
    }
    if (instance->filteredSampleCounters != NULL) {
        REDAFastBufferPool_returnBuffer(collator->filteredSampleCounterPool,
                                        instance->filteredSampleCounters);
    }
    PRESCstReaderCollator_returnWriterNodes(collator, instance);
    if (PRESCstReaderCollator_isSetGuid(instance->anonymousWriterGuid)) {
        // Only a mark: forgetInstance looks at it after the removal and then runs
        // forgetDepartedWriters.
        collator->forgetPending = 1;  // the instance kept its anonymous writer's record
    }
    // Must come after the key comparison above, which still goes through instanceEntry, and before
    // the buffer is returned, so that the entry is not left pointing at a returned instance.
    instance->instanceEntry->instance = NULL;
    REDAFastBufferPool_returnBuffer(collator->instancePool, instance);
}

// ---- instance entries ----

void PRESCstReaderCollator_returnVirtualWriters(PRESCstReaderCollator *collator,
                                                PRESCstReaderCollatorInstanceEntry *instanceEntry) {
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&instanceEntry->virtualWriters); node != NULL;
         node = REDASkiplistNode_getNext(node)) {
        const PRESReaderQueueVirtualWriter *record =
            static_cast<const PRESCstReaderCollatorInstanceVirtualWriter *>(node->userData)->virtualWriter;
        // A record with no writer queue left may have been kept just for this instance, so its
        // removal is worth a pass over the departed writers.
        if (record != NULL && record->writerQueues <= 0) {
            collator->forgetPending = 1;  // the instance kept a departed writer's record
        }
        REDAFastBufferPool_returnBuffer(collator->virtualWriterPerInstancePool, node->userData);
    }
    REDASkiplist_finalize(&instanceEntry->virtualWriters);
}

// At max_total_instances the oldest key without state makes room.
PRESCstReaderCollatorInstanceEntry *PRESCstReaderCollator_recycleInstanceEntry(
    PRESCstReaderCollator *collator) {
    PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, ADD_ENTRY_METHOD, &PRES_LOG_EXCEEDED_MAX_s,
                                "total instances");
    REDAInlineListNode *oldest = REDAInlineList_getFirst(&collator->freeInstanceEntries);
    if (oldest == NULL) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, ADD_ENTRY_METHOD, &QAVLOG_ANY_s, "unexpected error");
        return NULL;
    }
    PRESCstReaderCollatorInstanceEntry *instanceEntry =
        REDAInlineListNode_getRecord<PRESCstReaderCollatorInstanceEntry>(oldest);
    // The index is searched by the key hash inside the entry, so this has to happen before the
    // caller overwrites it. It also comes before the free-list removal: if it fails, the entry is
    // still on the free list and nothing has changed.
    REDASkiplistNode *node =
        REDAHashedSkiplist_removeNodeEA(collator->instanceIndex, &instanceEntry->keyHash);
    if (node == NULL) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, ADD_ENTRY_METHOD, &QAVLOG_REMOVE_FAILURE_s, "node");
        return NULL;
    }
    REDAInlineList_removeNode(&collator->freeInstanceEntries, oldest);
    REDAHashedSkiplist_deleteNode(collator->instanceIndex, node);
    PRESCstReaderCollator_returnVirtualWriters(collator, instanceEntry);
    // Makes the entry pointers cached in reader entries stale; without it checkedInstanceEntryOf
    // could accept a buffer that now serves another key.
    ++collator->instanceEntryRemovals;
    return instanceEntry;
}

// The instance's last accepted source time comes back from the durable state, or is stored there.
void PRESCstReaderCollator_restoreInstanceState(PRESCstReaderCollator *collator,
                                                PRESCstReaderCollatorInstanceEntry *instanceEntry) {
    // Nothing is restored or stored unless destinationOrder[0] is 1 and the durable state is
    // persistent; lastSourceTime then keeps the zero of the cleared entry.
    if (collator->property.qos.destinationOrder[0] != 1 || collator->durableState == NULL ||
        !PRESReaderQueueVirtualWriterList_isPersistent(collator->durableState)) {
        return;
    }
    PRESReaderQueueVirtualWriterInstance stored{};
    // The stored record has its own form of the key, octets and length apart, and is looked up by
    // both.
    std::memcpy(stored.keyHash, instanceEntry->keyHash.value, sizeof(stored.keyHash));
    stored.length = (int32_t)instanceEntry->keyHash.length;
    int found = 0;
    if (!PRESReaderQueueVirtualWriterList_restoreInstanceEntry(collator->durableState, &stored, &found)) {
        // A failure here or in storing is logged and goes no further: the instance entry is
        // already indexed and stays in use with the time it has.
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, ADD_ENTRY_METHOD, &QAVLOG_ANY_FAILURE_s,
                                    "restore instance state");
    } else if (found) {
        instanceEntry->lastSourceTime = stored.lastSourceTime;
    } else {
        stored.lastSourceTime = instanceEntry->lastSourceTime;
        if (!PRESReaderQueueVirtualWriterList_persistInstanceEntry(collator->durableState, &stored, 0)) {
            PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, ADD_ENTRY_METHOD, &QAVLOG_ANY_FAILURE_s,
                                        "persist instance state");
        }
    }
}

// ---- expired entries ----

// Gives back what the withdrawn entry holds: all of it, or with loans only its samples not lent.
int32_t PRESCstReaderCollator_giveBackExpired(PRESCstReaderCollator *collator,
                                              PRESCstReaderCollatorEntry *entry) {
    PRESCstReaderCollatorInstance *instance = entry->instance;
    int32_t given = 0;
    if (entry->loanCount == 0) {
        // The size is read before the entry is returned, since the entry may not be touched
        // afterwards. entryCount and countedSampleCount are reduced by samples, not by entries: an
        // entry with three samples lowers them by 3.
        given = REDAInlineList_getSize(&entry->samples);
        instance->entryCount -= given;
        if (entry->counted) {
            instance->countedSampleCount -= given;
            collator->countedSamples -= given;
        }
        PRESCstReaderCollator_returnCollatorEntry(entry, collator);
        return given;
    }
    REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples);
    while (node != NULL) {
        // The successor is fetched first because freeSample may end the life of the current node.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        PRESCstReaderCollatorSample *sample = REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node);
        if (sample->loanCount == 0) {
            sample->taken = 1;
            PRESCstReaderCollator_freeSample(collator, sample);
            ++given;
        }
        node = next;
    }
    return given;
}

}  // namespace

// Steps through the whole index, bucket by bucket, in no order of keys across buckets. A NULL node
// starts at the head of bucket 0, whose successor is the first real node.
REDASkiplistNode *PRESCstReaderCollator_nextIndexNode(const PRESCstReaderCollator *collator,
                                                      const REDASkiplistNode *node) {
    const REDAHashedSkiplist *index = collator->instanceIndex;
    REDASkiplistNode *from = const_cast<REDASkiplistNode *>(node != NULL ? node : index->buckets[0].head);
    REDASkiplistNode *next = REDASkiplistNode_getNext(from);
    if (next == NULL) {
        // At the end of a bucket the search for the next one starts from the last node reached,
        // passed in and replaced through the same variable. This also covers an empty bucket 0,
        // where that node is the head itself.
        next = from;
        REDAHashedSkiplist_nextBucketNode(index, &next);
    }
    return next;
}

// Orders the virtual writers of an instance by the GUID in the record they point to. That pointer
// must be set before a record is compared, and the GUID must not change while the record is in the
// skiplist.
int32_t PRESCstReaderCollator_compareInstanceVirtualWriter(const void *left, const void *right) {
    const PRESCstReaderCollatorInstanceVirtualWriter *l =
        static_cast<const PRESCstReaderCollatorInstanceVirtualWriter *>(left);
    const PRESCstReaderCollatorInstanceVirtualWriter *r =
        static_cast<const PRESCstReaderCollatorInstanceVirtualWriter *>(right);
    return MIGGuid_compare(&l->virtualWriter->virtualWriterGuid, &r->virtualWriter->virtualWriterGuid);
}

// Finds or makes the instance entry for a received entry. found tells that the key was indexed
// before the call, existed that it also had an instance, so a key revived from the free list gives
// found 1 and existed 0. An unknown key gets an entry with an instance whatever create says;
// create matters only for a known key. NULL means that a limit or an allocation failed.
PRESCstReaderCollatorInstanceEntry *PRESCstReaderCollator_assertInstance(
    const QAVClockTime *now, int *found, PRESCstReaderCollator *collator, int *existed,
    PRESCstReaderCollatorEntry *entry, const MIGGuid *writerGuid, int create) {
    if (found != NULL) {
        *found = 0;
    }
    if (existed != NULL) {
        *existed = 0;
    }
    const int hasKeyData = entry->hasData || entry->hasKey;
    PRESCstReaderCollatorSample *first = PRESCstReaderCollator_firstSampleOf(entry);
    const void *userSample = first != NULL ? first->userSample : NULL;
    // The pointer cached in the entry saves the index search when it is still valid; otherwise the
    // index decides.
    PRESCstReaderCollatorInstanceEntry *instanceEntry =
        PRESCstReaderCollator_checkedInstanceEntryOf(collator, entry);
    if (instanceEntry == NULL) {
        instanceEntry = PRESCstReaderCollator_findInstanceEntry(collator, &entry->keyHash);
    }
    if (instanceEntry == NULL) {
        instanceEntry =
            PRESCstReaderCollator_addInstanceEntry(collator, &entry->keyHash, hasKeyData, userSample, now);
        if (instanceEntry == NULL) {
            PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, ASSERT_METHOD, &QAVLOG_ADD_FAILURE_s,
                                        "instance entry");
        } else if (writerGuid != NULL && instanceEntry->instance != NULL) {
            instanceEntry->instance->anonymousWriterGuid = *writerGuid;
        }
        return instanceEntry;
    }
    if (found != NULL) {
        *found = 1;
    }
    // The key is known but its state was dropped. Without create the entry is returned as it is,
    // with a NULL instance, which the caller has to expect.
    if (create && instanceEntry->instance == NULL) {
        if (PRESCstReaderCollator_addRegisteredInstanceEntry(collator, instanceEntry, hasKeyData, userSample,
                                                             now) == NULL) {
            PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, ASSERT_METHOD, &QAVLOG_ADD_FAILURE_s,
                                        "instance entry");
            return NULL;
        }
    } else if (instanceEntry->instance != NULL && existed != NULL) {
        *existed = 1;
    }
    PRESCstReaderCollatorInstance *instance = instanceEntry->instance;
    // An instance first made without key data gets its key from a later sample that carries it. If
    // storing fails the key stays NULL, and the next call with key data tries again.
    if (create && instance != NULL && instance->key == NULL && hasKeyData) {
        PRESCstReaderCollator_storeKey(collator, instance, userSample);
    }
    if (writerGuid != NULL && instance != NULL) {
        instance->anonymousWriterGuid = *writerGuid;
    }
    return instanceEntry;
}

// Makes an index entry together with its instance. Two limits apply: instances.max counts the keys
// that have state, totalInstances.max the indexed keys including those on the free list. A
// negative limit means unlimited.
PRESCstReaderCollatorInstanceEntry *PRESCstReaderCollator_addInstanceEntry(PRESCstReaderCollator *collator,
                                                                           const MIGKeyHash *key,
                                                                           int hasKeyData,
                                                                           const void *userSample,
                                                                           const QAVClockTime *now) {
    const PRESCstReaderCollatorProperty *p = &collator->property;
    // Checked before an entry is obtained, although addRegisteredInstanceEntry checks it again:
    // otherwise recycling could throw away a remembered key for an instance that is then refused.
    if (p->instances.max >= 0 && collator->instanceCount >= p->instances.max) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, ADD_ENTRY_METHOD, &PRES_LOG_EXCEEDED_MAX_s,
                                    "total registered instances");
        return NULL;
    }
    PRESCstReaderCollatorInstanceEntry *instanceEntry = NULL;
    // With totalInstances.max 3 and two keys indexed, a third takes a buffer from the pool; a
    // fourth has to take over the oldest entry on the free list.
    if (p->totalInstances.max < 0 || collator->instanceIndex->nodeCount < p->totalInstances.max) {
        instanceEntry = static_cast<PRESCstReaderCollatorInstanceEntry *>(
            REDAFastBufferPool_getBuffer(collator->instanceEntryPool));
        if (instanceEntry == NULL) {
            PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, ADD_ENTRY_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                        "entry");
            return NULL;
        }
    } else if ((instanceEntry = PRESCstReaderCollator_recycleInstanceEntry(collator)) == NULL) {
        return NULL;
    }
    // A recycled buffer still holds the old key's source time and list pointers. Clearing it also
    // sets node.list to NULL, so addRegisteredInstanceEntry does not try to take it off the free
    // list.
    std::memset(instanceEntry, 0, sizeof(*instanceEntry));
    instanceEntry->keyHash = *key;
    if (!REDASkiplist_init(&instanceEntry->virtualWriters, &collator->instanceVirtualWritersDescription,
                           PRESCstReaderCollator_compareInstanceVirtualWriter, NULL, 0, 0)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, ADD_ENTRY_METHOD, &QAVLOG_INITIALIZATION_FAILURE_s,
                                    "entry skiplist");
        REDAFastBufferPool_returnBuffer(collator->instanceEntryPool, instanceEntry);
        return NULL;
    }
    // The instance comes before the index node, so a key becomes findable only when its state is
    // complete, and a failure here leaves the index untouched.
    PRESCstReaderCollatorInstance *instance = PRESCstReaderCollator_addRegisteredInstanceEntry(
        collator, instanceEntry, hasKeyData, userSample, now);
    int alreadyExisted = 0;
    REDASkiplistNode *node = instance == NULL
                                 ? NULL
                                 : REDAHashedSkiplist_assertNodeEA(collator->instanceIndex, &alreadyExisted,
                                                                   &instanceEntry->keyHash, 0);
    // Undoes the steps in reverse: the instance if there is one, then the skiplist, then the entry
    // buffer. When the key already existed, the node belongs to another entry and is left in the
    // index.
    if (instance == NULL || node == NULL || alreadyExisted) {
        if (instance == NULL) {
            PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, ADD_ENTRY_METHOD, &QAVLOG_ADD_FAILURE_s,
                                        "registered instance");
        } else {
            PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, ADD_ENTRY_METHOD,
                                        alreadyExisted ? &QAVLOG_ALREADY_CREATED_s : &QAVLOG_ASSERT_FAILURE_s,
                                        "node");
            PRESCstReaderCollator_dropInstanceRecord(collator, instance);
        }
        REDASkiplist_finalize(&instanceEntry->virtualWriters);
        REDAFastBufferPool_returnBuffer(collator->instanceEntryPool, instanceEntry);
        return NULL;
    }
    PRESCstReaderCollator_restoreInstanceState(collator, instanceEntry);
    return instanceEntry;
}

// Gives an instance entry its state, whether the entry is new or comes back from the free list.
// Whatever can fail is done before the count and the lists change, so an early return has only
// buffers to give back. On failure the entry remains the caller's and is still without instance.
PRESCstReaderCollatorInstance *PRESCstReaderCollator_addRegisteredInstanceEntry(
    PRESCstReaderCollator *collator, PRESCstReaderCollatorInstanceEntry *instanceEntry, int hasKeyData,
    const void *userSample, const QAVClockTime *now) {
    // Needed here as well because assertInstance calls this directly for a known key.
    if (collator->property.instances.max >= 0 &&
        collator->instanceCount >= collator->property.instances.max) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, ADD_INSTANCE_METHOD, &PRES_LOG_EXCEEDED_MAX_s,
                                    "total registered instances");
        return NULL;
    }
    PRESCstReaderCollatorInstance *instance =
        static_cast<PRESCstReaderCollatorInstance *>(REDAFastBufferPool_getBuffer(collator->instancePool));
    if (instance == NULL) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, ADD_INSTANCE_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                    "entry");
        return NULL;
    }
    std::memset(instance, 0, sizeof(*instance));
    REDAInlineList_init(&instance->writers);
    REDAInlineList_init(&instance->entries);
    instance->instanceEntry = instanceEntry;
    // Goes with the cleared ownerGuid: together they are the state without owner that selectOwner
    // also starts from.
    instance->ownerStrength = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
    // Without a current time the deadline base starts at zero.
    instance->deadlineBase = now != NULL ? *now : QAVClockTime_ZERO;
    if (hasKeyData && !PRESCstReaderCollator_storeKey(collator, instance, userSample)) {
        REDAFastBufferPool_returnBuffer(collator->instancePool, instance);
        return NULL;
    }
    const int32_t slots = collator->property.qos.maxQueryConditionFilters;
    if (collator->filteredSampleCounterPool != NULL) {
        instance->filteredSampleCounters = static_cast<PRESCstReaderCollatorFilteredSampleCounter *>(
            REDAFastBufferPool_getBuffer(collator->filteredSampleCounterPool));
        if (instance->filteredSampleCounters == NULL) {
            PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, ADD_INSTANCE_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                        "filteredSampleCounters");
            // The same test as in dropInstanceRecord, which cannot be used here: the instance is
            // not yet counted or linked, and dropping it would lower instanceCount by one too
            // many.
            if (collator->serializedKeyPool != NULL && instance->key != NULL &&
                instance->key != &instanceEntry->keyHash) {
                REDAFastBufferPool_returnBuffer(collator->serializedKeyPool, instance->key);
            }
            REDAFastBufferPool_returnBuffer(collator->instancePool, instance);
            return NULL;
        }
        // Pool buffers come back with their old contents, so the counter of each query condition
        // slot has to start from zero.
        std::memset(instance->filteredSampleCounters, 0,
                    slots * sizeof(PRESCstReaderCollatorFilteredSampleCounter));
    }
    ++collator->instanceCount;
    // New instances join at the tail, so the state list runs in the order in which the instances
    // got their state.
    instance->statePrevious = collator->stateTail;
    if (collator->stateTail != NULL) {
        collator->stateTail->stateNext = instance;
    } else {
        collator->stateHead = instance;
    }
    collator->stateTail = instance;
    instanceEntry->instance = instance;
    // A key kept without state waits on the free list for recycling; with state again it must
    // leave it, or it would be recycled under its instance and linked twice when removed again.
    if (instanceEntry->node.list == &collator->freeInstanceEntries) {
        REDAInlineList_removeNode(&collator->freeInstanceEntries, &instanceEntry->node);
    }
    return instance;
}

// Keeps the key only if there is durable state, access_scope is not 1 and the caller asks for it;
// otherwise the whole entry goes, and instanceEntry must not be used after the call. Since the
// caller cannot tell the cases apart by the result, it should treat the pointer as gone unless it
// knows these settings.
int PRESCstReaderCollator_removeInstance(PRESCstReaderCollatorInstanceEntry *instanceEntry,
                                         PRESCstReaderCollator *collator, int keepKey) {
    PRESCstReaderCollatorInstance *instance = instanceEntry->instance;
    if (collator->durableState == NULL || collator->property.qos.presentation.access_scope == 1 || !keepKey) {
        return PRESCstReaderCollator_removeInstanceEntry(collator, &instanceEntry->keyHash);
    }
    // An entry without instance is already waiting on the free list; adding it a second time would
    // corrupt the list. Adding at the back keeps the oldest key in front, where recycling takes
    // it.
    if (instance != NULL) {
        PRESCstReaderCollator_dropInstanceRecord(collator, instance);
        REDAInlineList_addNodeToBack(&collator->freeInstanceEntries, &instanceEntry->node);
    }
    return 1;
}

// Removes the key and whatever hangs on it, with or without instance, and returns 0 if the key is
// not indexed.
int PRESCstReaderCollator_removeInstanceEntry(PRESCstReaderCollator *collator, const MIGKeyHash *key) {
    // key may lie inside the entry that is being removed, as in the call from removeInstance, so
    // it is used only here and not after the entry's buffer has been returned.
    REDASkiplistNode *node = REDAHashedSkiplist_removeNodeEA(collator->instanceIndex, key);
    if (node == NULL) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, REMOVE_ENTRY_METHOD, &QAVLOG_REMOVE_FAILURE_s,
                                    "node");
        return 0;
    }
    PRESCstReaderCollatorInstanceEntry *instanceEntry =
        PRESCstReaderCollator_instanceEntryOfKey(node->userData);
    if (instanceEntry->instance != NULL) {
        PRESCstReaderCollator_dropInstanceRecord(collator, instanceEntry->instance);
    }
    PRESCstReaderCollator_returnVirtualWriters(collator, instanceEntry);
    // Takes an entry without instance off the free list. Left there, its returned buffer could
    // later be recycled as if it were still an entry.
    if (instanceEntry->node.list != NULL) {
        REDAInlineList_removeNode(instanceEntry->node.list, &instanceEntry->node);
    }
    REDAFastBufferPool_returnBuffer(collator->instanceEntryPool, instanceEntry);
    REDAHashedSkiplist_deleteNode(collator->instanceIndex, node);
    ++collator->instanceEntryRemovals;
    return 1;
}

// Returns 1 if the key is gone afterwards, also when it was never known, and 0 if it may not go
// yet: while a sample of the reader is on loan, or while the instance is alive or still has
// entries.
int PRESCstReaderCollator_forgetInstance(PRESCstReaderCollator *collator, const MIGKeyHash *keyHash) {
    PRESCstReaderCollatorInstanceEntry *instanceEntry =
        PRESCstReaderCollator_findInstanceEntry(collator, keyHash);
    if (instanceEntry == NULL) {
        return 1;
    }
    // Entries on loan point at their instance until the loan ends.
    const PRESCstReaderCollatorInstance *instance = instanceEntry->instance;
    if (collator->loanedSamples != 0 ||
        (instance != NULL &&
         (instance->instanceState == PRES_ALIVE_INSTANCE_STATE || instance->entryCount != 0))) {
        return 0;
    }
    const int removed = PRESCstReaderCollator_removeInstanceEntry(collator, keyHash);
    // The removal may have released the last use of a departed writer's record, so the pass comes
    // after it and only if something was marked.
    if (collator->forgetPending) {
        PRESCstReaderCollator_forgetDepartedWriters(collator);
    }
    return removed;
}

PRESCstReaderCollatorInstanceEntry *PRESCstReaderCollator_findInstanceEntry(PRESCstReaderCollator *collator,
                                                                            const MIGKeyHash *key) {
    REDASkiplistNode *node = REDAHashedSkiplist_findNodeEA(collator->instanceIndex, key);
    return node != NULL ? PRESCstReaderCollator_instanceEntryOfKey(node->userData) : NULL;
}

// The order of the tests matters. An unchanged removal counter shows that no entry has been
// removed or recycled since the pointer was cached, and only then may its key hash be read. If the
// entry was cached at count 7 and the counter is now 8, the pointer is refused unread and the
// caller searches the index.
PRESCstReaderCollatorInstanceEntry *PRESCstReaderCollator_checkedInstanceEntryOf(
    const PRESCstReaderCollator *collator, const PRESCstReaderCollatorEntry *entry) {
    PRESCstReaderCollatorInstanceEntry *instanceEntry = entry->checkedInstanceEntry;
    if (instanceEntry == NULL || entry->checkedRemovals != collator->instanceEntryRemovals ||
        std::memcmp(&instanceEntry->keyHash, &entry->keyHash, sizeof(MIGKeyHash)) != 0) {
        return NULL;
    }
    return instanceEntry;
}

// A key that is remembered without state gives the nil handle, just like an unknown one.
static void PRESCstReaderCollator_handleOf(PRESCstReaderCollator *collator, const MIGKeyHash *keyHash,
                                           PRESInstanceHandle *handleOut) {
    PRESCstReaderCollatorInstanceEntry *instanceEntry =
        PRESCstReaderCollator_findInstanceEntry(collator, keyHash);
    if (instanceEntry != NULL && instanceEntry->instance != NULL) {
        handleOut->keyHash = *keyHash;
        handleOut->isValid = 1;
    } else {
        *handleOut = PRES_INSTANCE_HANDLE_NIL;
    }
}

// If the key hash cannot be computed, the error is logged and handleOut keeps its former value, so
// the caller should set it to nil beforehand.
void PRESCstReaderCollator_lookupInstance(PRESCstReaderCollator *collator, const void *userSample,
                                          PRESInstanceHandle *handleOut) {
    MIGKeyHash keyHash{};
    const PRESTypePlugin *plugin = collator->typePlugin;
    if (plugin->instanceToKeyHash == NULL ||
        !plugin->instanceToKeyHash(collator->endpointData, &keyHash, userSample)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, LOOKUP_METHOD, &QAVLOG_ANY_FAILURE_s,
                                    "instanceToKeyHash");
        return;
    }
    PRESCstReaderCollator_handleOf(collator, &keyHash, handleOut);
}

// The key's words are host-order numbers; the key hash holds each most significant octet first,
// whatever the host's order.
void PRESCstReaderCollator_lookupInstanceFromKey(PRESCstReaderCollator *collator, const uint32_t key[4],
                                                 PRESInstanceHandle *handleOut) {
    MIGKeyHash keyHash{};
    for (int word = 0; word < 4; ++word) {
        for (int octet = 0; octet < 4; ++octet) {
            // For key[0] = 0x01020304 the shifts are 24, 16, 8 and 0, which gives the octets 1, 2,
            // 3 and 4 in value[0] to value[3]. Shifting numbers instead of copying memory makes
            // this independent of the host.
            keyHash.value[4 * word + octet] = (unsigned char)(key[word] >> (24 - 8 * octet));
        }
    }
    keyHash.length = 16;
    PRESCstReaderCollator_handleOf(collator, &keyHash, handleOut);
}

// ---- ownership ----

int PRESCstReaderCollator_isStrongerWriter(const PRESCstReaderCollatorInstance *instance,
                                           const PRESCstReaderCollatorRemoteWriterQueue *writerQueue) {
    if (writerQueue->ownershipStrength != instance->ownerStrength) {
        return writerQueue->ownershipStrength > instance->ownerStrength;
    }
    return PRESCstReaderCollator_isNoOwner(&instance->ownerGuid) ||
           MIGGuid_compare(&writerQueue->writerGuid, &instance->ownerGuid) <= 0;
}

// Chooses the owner anew in one pass over the attached writers, each compared with the best so
// far. If no writer qualifies, the instance is left without owner.
void PRESCstReaderCollator_selectOwner(PRESCstReaderCollatorInstance *instance, int excludeCurrentOwner) {
    // Copied because the next lines reset the instance, while the loop still has to recognize the
    // former owner.
    const MIGGuid previousOwner = instance->ownerGuid;
    instance->ownerGuid = NO_OWNER;
    instance->ownerStrength = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&instance->writers); node != NULL;
         node = REDAInlineListNode_getNext(node)) {
        PRESCstReaderCollatorRemoteWriterInstance *writer = PRESCstReaderCollator_writerNode(node);
        const PRESCstReaderCollatorRemoteWriterQueue *queue = writer->writerQueue;
        if (excludeCurrentOwner && !PRESCstReaderCollator_isNoOwner(&previousOwner) &&
            MIGGuid_compare(&queue->writerGuid, &previousOwner) == 0) {
            // The mark outlasts this call: later selections and updateOwner pass the writer over
            // until assertRemoteWriterInstance clears it when the writer is asserted for this
            // instance again.
            writer->excluded = 1;
        } else if (queue->active && !writer->excluded &&
                   PRESCstReaderCollator_isStrongerWriter(instance, queue)) {
            instance->ownerGuid = queue->writerGuid;
            instance->ownerStrength = queue->ownershipStrength;
        }
    }
}

// Applies a change of one writer to each instance it is attached to. An owner, or a writer that
// now beats the owner, is recorded with its current strength; a leaving owner triggers a new
// selection. An excluded writer changes nothing.
void PRESCstReaderCollator_updateOwner(PRESCstReaderCollator *collator,
                                       PRESCstReaderCollatorRemoteWriterQueue *writerQueue, int writerLeft) {
    for (PRESCstReaderCollatorInstance *instance = collator->stateHead; instance != NULL;
         instance = instance->stateNext) {
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&instance->writers); node != NULL;
             node = REDAInlineListNode_getNext(node)) {
            const PRESCstReaderCollatorRemoteWriterInstance *writer = PRESCstReaderCollator_writerNode(node);
            if (writer->writerQueue != writerQueue || writer->excluded) {
                continue;
            }
            const bool isOwner = MIGGuid_compare(&instance->ownerGuid, &writerQueue->writerGuid) == 0;
            if (!writerLeft && (isOwner || PRESCstReaderCollator_isStrongerWriter(instance, writerQueue))) {
                instance->ownerGuid = writerQueue->writerGuid;
                instance->ownerStrength = writerQueue->ownershipStrength;
            } else if (writerLeft && isOwner) {
                // selectOwner skips writers that are not active, so the queue's active flag has to
                // be cleared before this call, or the leaving writer could be chosen again.
                PRESCstReaderCollator_selectOwner(instance, 0);
            }
            // assertRemoteWriterInstance attaches a queue at most once per instance, so the rest
            // of the list need not be searched.
            break;
        }
    }
}

// Attaches a writer to an instance, or finds it already attached and makes it eligible as owner
// again. Returns 0 if the limit or the pool refuses it.
int PRESCstReaderCollator_assertRemoteWriterInstance(PRESCstReaderCollator *collator,
                                                     PRESCstReaderCollatorInstance *instance,
                                                     PRESCstReaderCollatorRemoteWriterQueue *writerQueue) {
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&instance->writers); node != NULL;
         node = REDAInlineListNode_getNext(node)) {
        PRESCstReaderCollatorRemoteWriterInstance *writer = PRESCstReaderCollator_writerNode(node);
        if (writer->writerQueue == writerQueue) {
            writer->excluded = 0;
            return 1;
        }
    }
    const int32_t limit = collator->property.remoteWritersPerInstance.max;
    // The limit is compared with the alive writers, not with the length of the list. With a limit
    // of 2 and two alive writers a further one is refused, unless its queue is exempt; a negative
    // limit admits any number.
    if (!writerQueue->exempt && limit >= 0 && instance->aliveWriterCount >= limit) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, ATTACH_METHOD, &PRES_LOG_EXCEEDED_MAX_s,
                                    "remoteWritersPerInstance");
        return 0;
    }
    PRESCstReaderCollatorRemoteWriterInstance *writer =
        static_cast<PRESCstReaderCollatorRemoteWriterInstance *>(
            REDAFastBufferPool_getBuffer(collator->remoteWriterPerInstancePool));
    if (writer == NULL) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, ATTACH_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                    "remote writer");
        return 0;
    }
    std::memset(writer, 0, sizeof(*writer));
    writer->writerQueue = writerQueue;
    REDAInlineList_addNodeToBack(&instance->writers, &writer->node);
    // A quiet writer's sample attaches it without making it alive: its activation counts it then.
    if (writerQueue->active) {
        ++instance->aliveWriterCount;
    }
    // Differing lifespans are only reported, and the writer stays attached. The new writer is in
    // the list too but equals itself; the first difference ends the search, so one attachment logs
    // at most one warning.
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&instance->writers); node != NULL;
         node = REDAInlineListNode_getNext(node)) {
        const PRESCstReaderCollatorRemoteWriterQueue *other =
            PRESCstReaderCollator_writerNode(node)->writerQueue;
        if (QAVClockTime_compare(&other->lifespan, &writerQueue->lifespan) != 0) {
            PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, ATTACH_METHOD, &QAVLOG_ANY_s,
                                        "inconsistent lifespan between writers of the same instance");
            break;
        }
    }
    return 1;
}

// Removes the entries of one instance whose time has come, and returns 1 if it stopped at
// maxSamples, 0 if it went through the whole list. With maxSamples 0 or less there is no limit.
int PRESCstReaderCollator_removeExpiredInstanceEntries(PRESCstReaderCollator *collator,
                                                       PRESCstReaderCollatorInstance *instance,
                                                       const QAVClockTime *now, int32_t maxSamples,
                                                       PRESQuerySlotChanges *report) {
    int32_t removed = 0;
    REDAInlineListNode *node = REDAInlineList_getFirst(&instance->entries);
    while (node != NULL) {
        // Fetched before the entry is withdrawn, because afterwards the entry may be off the list
        // and its buffer returned.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        PRESCstReaderCollatorEntry *entry = REDAInlineListNode_getRecord<PRESCstReaderCollatorEntry>(node);
        node = next;
        // An entry that expires exactly at now is already expired. The list is not taken to be in
        // order of expiration, so a later entry is still looked at after one that stays.
        if (QAVClockTime_compare(&entry->expirationTime, now) > 0) {
            continue;
        }
        // Has to precede the withdrawal and the giving back, while the entry still holds its
        // samples and their number can be read.
        if (entry->counted) {
            instance->historyCount -= REDAInlineList_getSize(&entry->samples);
        }
        PRESCstReaderCollator_withdrawEntry(collator, entry, report);
        removed += PRESCstReaderCollator_giveBackExpired(collator, entry);
        // The limit is checked after whole entries, so it can be passed: with maxSamples 3 and
        // entries of two samples each, the count goes 2, then 4, and the call returns 1.
        if (maxSamples > 0 && removed >= maxSamples) {
            return 1;
        }
    }
    return 0;
}
