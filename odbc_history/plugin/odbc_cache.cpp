// The bounded caches of a history's instances and samples, the records they hold (every buffer
// from the history's pools, nothing from the heap), the creation of cached records (new, or read
// from a row), and the copies between records and the bound row records.

#include <arpa/inet.h>

#include <cstring>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/plugin/odbc_log.h"
#include "platform/reda/fast_buffer_pool.h"

namespace {

constexpr int32_t WriterHistoryOdbc_SKIPLIST_LEVEL = 31;
constexpr int32_t WriterHistoryOdbc_SKIPLIST_NODES = 10;

void WriterHistoryOdbc_cacheLog(const char *text) {
    WriterHistoryOdbc_logText("WriterHistoryOdbcCache", text);
}

// A key hash in its row form: the length in network order.
void WriterHistoryOdbc_keyHashToRow(MIGKeyHash *row, const MIGKeyHash &keyHash) {
    // The octets have no byte order and are copied as they stand; only the length is swapped. On a
    // little-endian host a length of 16 is stored as the octets 00 00 00 10.
    memcpy(row->value, keyHash.value, sizeof(row->value));
    row->length = htonl(keyHash.length);
}

// Undoes the row form, back to the host order that the cache comparisons and lookups work with.
// The length is taken on trust here, so WriterHistoryOdbc_checkKeyHash has to pass the row first.
void WriterHistoryOdbc_keyHashFromRow(MIGKeyHash *keyHash, const MIGKeyHash &row) {
    memcpy(keyHash->value, row.value, sizeof(keyHash->value));
    keyHash->length = ntohl(row.length);
}

// Stops at the first octet that is not zero. The row copy uses it to tell an unset related
// identity, which is stored as NULL, from a real one.
int WriterHistoryOdbc_isZero(const unsigned char *octets, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (octets[i] != 0) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

// ---- the list ----

void WriterHistoryOdbcList_append(WriterHistoryOdbcList *list, WriterHistoryOdbcListNode *node) {
    // The node must not be in a list already: its links are overwritten here without being undone,
    // which would leave its old neighbours pointing at it.
    node->list = list;
    node->next = nullptr;
    node->previous = list->last;
    // In an empty list there is no last node to link from, so the new node becomes the first as
    // well as the last.
    if (list->last != nullptr) {
        list->last->next = node;
    } else {
        list->first = node;
    }
    list->last = node;
    ++list->count;
}

// Unlinks a node in constant time. The node carries its list, so the caller need not know which
// one it is in, and a node that is in no list is left as it is.
void WriterHistoryOdbcList_remove(WriterHistoryOdbcListNode *node) {
    WriterHistoryOdbcList *list = node->list;
    if (list == nullptr) {
        return;
    }
    (node->previous != nullptr ? node->previous->next : list->first) = node->next;
    (node->next != nullptr ? node->next->previous : list->last) = node->previous;
    // A null list marks the node as unlinked. Without it a second removal would relink neighbours
    // that have moved on and lower the count twice.
    node->list = nullptr;
    node->next = node->previous = nullptr;
    --list->count;
}

// ---- the cache ----

int WriterHistoryOdbcCache_new(WriterHistoryOdbcCache *cache, REDAOrderedDataTypeCompareFunction compare,
                               WriterHistoryOdbcCacheCanRemoveFunction canRemove,
                               WriterHistoryOdbcCacheOnRemoveFunction onRemove, void *parameter,
                               int32_t maximum) {
    // Clears the count, the iteration position and both creation marks, so a failure further down
    // leaves no stale pointer from an earlier use of the structure.
    memset(cache, 0, sizeof(*cache));
    if (!REDASkiplist_newDefaultAllocator(&cache->description, WriterHistoryOdbc_SKIPLIST_LEVEL,
                                          WriterHistoryOdbc_SKIPLIST_NODES)) {
        WriterHistoryOdbc_cacheLog("create cache skiplist");
        return 0;
    }
    // Remembers that the allocator exists, so that WriterHistoryOdbcCache_delete tears it down
    // once and only when there is one.
    cache->descriptionCreated = 1;
    cache->list = REDASkiplist_new(&cache->description, compare, nullptr, 0, 0);
    if (cache->list == nullptr) {
        WriterHistoryOdbc_cacheLog("create cache skiplist");
        // The allocator was made for this list alone, so it goes again when the list cannot be
        // created; the caller gets back a cache that holds nothing.
        REDASkiplist_deleteDefaultAllocator(&cache->description);
        cache->descriptionCreated = 0;
        return 0;
    }
    cache->canRemove = canRemove;
    cache->onRemove = onRemove;
    cache->parameter = parameter;
    // A negative maximum means no bound. A maximum of 0 refuses additions: the count of 0 already
    // reaches it, and there is no entry to evict.
    cache->maximum = maximum;
    return 1;
}

// Frees the list before the allocator its nodes came from. onRemove is not called for entries
// still cached, so entries whose buffers must go back to their pools have to be removed
// beforehand.
int WriterHistoryOdbcCache_delete(WriterHistoryOdbcCache *cache) {
    REDASkiplist_delete(cache->list);
    cache->list = nullptr;
    if (cache->descriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&cache->description);
        cache->descriptionCreated = 0;
    }
    cache->count = 0;
    return 1;
}

// Puts an entry in the order, evicting at most one other to make room. The entry serves as its own
// key, so its key fields must be filled in before the call and must not change while it is cached.
// On failure the entry stays the caller's to free.
int WriterHistoryOdbcCache_addNode(WriterHistoryOdbcCache *cache, void *entry) {
    // A key already cached is refused before anything is evicted for it.
    if (REDASkiplist_findNodeEA(cache->list, entry) != nullptr) {
        WriterHistoryOdbc_cacheLog("node already in cache");
        return 0;
    }
    // With a maximum of 3 and 3 entries cached, one is evicted, the count falls to 2 and the
    // addition brings it back to 3. If no entry may go, or the release of the chosen one fails,
    // the new entry is refused and the bound holds.
    if (cache->maximum >= 0 && cache->count >= static_cast<uint32_t>(cache->maximum) &&
        !WriterHistoryOdbcCache_cleanupOneNode(cache)) {
        WriterHistoryOdbc_cacheLog("cache full");
        return 0;
    }
    int existed = 0;
    REDASkiplistNode *node = REDASkiplist_assertNodeEA(cache->list, &existed, entry, 0, 0);
    if (node == nullptr) {
        WriterHistoryOdbc_cacheLog("REDASkiplist_assertNodeEA");
        return 0;
    }
    // The node returned then belongs to the entry that was there first, so the count does not
    // change.
    if (existed) {
        WriterHistoryOdbc_cacheLog("node already in cache");
        return 0;
    }
    ++cache->count;
    return 1;
}

// Only the key fields of the entry are used to find the node, so a key-only record will do. The
// release callback gets the cached entry from the node, not the argument. canRemove is not asked:
// whoever calls this directly decides that the entry may go.
int WriterHistoryOdbcCache_removeNode(WriterHistoryOdbcCache *cache, void *entry) {
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(cache->list, entry);
    if (node == nullptr) {
        WriterHistoryOdbc_cacheLog("REDASkiplist_removeNodeEA");
        return 0;
    }
    // An iteration standing on this node would otherwise step on from freed memory. The next call
    // of WriterHistoryOdbcCache_next then reports the end, so a caller that removes the entry it
    // has just been given must begin again to see the rest.
    if (cache->iterationNode == node) {
        cache->iterationNode = nullptr;
    }
    // An entry whose release failed has left the order; its node is kept out of the allocator
    // and it still counts, so that the failure shows.
    if (!cache->onRemove(node->userData, cache->parameter)) {
        WriterHistoryOdbc_cacheLog("on remove callback function");
        return 0;
    }
    REDASkiplist_deleteNode(cache->list, node);
    --cache->count;
    return 1;
}

// Evicts the first entry in key order that canRemove allows, so order decides and not age: samples
// go by sequence number, instances by key hash. It returns 0 both when every entry is held and
// when the release of the chosen one fails; no second candidate is tried.
int WriterHistoryOdbcCache_cleanupOneNode(WriterHistoryOdbcCache *cache) {
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(cache->list); node != nullptr;
         node = REDASkiplistNode_getNext(node)) {
        if (cache->canRemove(node->userData)) {
            if (!WriterHistoryOdbcCache_removeNode(cache, node->userData)) {
                WriterHistoryOdbc_cacheLog("remove node from cache");
                return 0;
            }
            return 1;
        }
    }
    return 0;
}

// The key may be a bare base record, as the comparisons read nothing beyond it. When there is no
// match the output is set to null, so callers may test either the result or the pointer.
int WriterHistoryOdbcCache_find(void **entryOut, const WriterHistoryOdbcCache *cache, const void *key) {
    REDASkiplistNode *node = REDASkiplist_findNodeEA(cache->list, key);
    *entryOut = node != nullptr ? node->userData : nullptr;
    return node != nullptr;
}

// Looks in memory only: a null result says nothing about whether the sample has a row in the
// table. The key is a record on the stack with just the sequence number set, which is all that the
// comparison reads.
WriterHistoryOdbcSample *WriterHistoryOdbc_cachedSample(WriterHistoryOdbcHistory *h,
                                                        const REDASequenceNumber &sn) {
    WriterHistorySample key = {};
    key.sn = sn;
    void *entry = nullptr;
    WriterHistoryOdbcCache_find(&entry, &h->sampleCache, &key);
    return static_cast<WriterHistoryOdbcSample *>(entry);
}

// The same lookup for instances, also in memory only. The key hash must be in host form, as cached
// instances hold it; a hash taken straight from a row would not match on a little-endian host.
WriterHistoryOdbcInstance *WriterHistoryOdbc_cachedInstance(WriterHistoryOdbcHistory *h,
                                                            const MIGKeyHash &keyHash) {
    WriterHistoryInstance key = {};
    key.keyHash = keyHash;
    void *entry = nullptr;
    WriterHistoryOdbcCache_find(&entry, &h->instanceCache, &key);
    return static_cast<WriterHistoryOdbcInstance *>(entry);
}

int WriterHistoryOdbcCache_beginIteration(WriterHistoryOdbcCache *cache) {
    // The head is a position before the first entry, not an entry itself:
    // WriterHistoryOdbcCache_next steps on before it reads, so its first call gives the first
    // entry.
    cache->iterationNode = cache->list->head;
    return 1;
}

// Moves one entry on in key order. The position is kept in the cache itself, so a cache supports
// one iteration at a time. Past the end it stays null, and further calls keep returning 0 until a
// new iteration begins.
int WriterHistoryOdbcCache_next(void **entryOut, WriterHistoryOdbcCache *cache) {
    REDASkiplistNode *node =
        cache->iterationNode != nullptr ? REDASkiplistNode_getNext(cache->iterationNode) : nullptr;
    cache->iterationNode = node;
    *entryOut = node != nullptr ? node->userData : nullptr;
    return node != nullptr;
}

// ---- orders and eviction ----

int32_t WriterHistoryOdbcPlugin_compareKeyHash(const void *left, const void *right) {
    // Cached entries and bare lookup keys are both read through the base record, which therefore
    // has to stay at the very start of WriterHistoryOdbcInstance.
    const MIGKeyHash &l = static_cast<const WriterHistoryInstance *>(left)->keyHash;
    const MIGKeyHash &r = static_cast<const WriterHistoryInstance *>(right)->keyHash;
    // The length decides first, so any hash of 4 octets sorts before any of 16. After that the
    // whole value array is compared, not just the first length octets, so unused octets must be
    // the same for two hashes to match.
    if (l.length != r.length) {
        return l.length < r.length ? -1 : 1;
    }
    const int result = memcmp(l.value, r.value, sizeof(l.value));
    // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// Reads both sides through the base sample record, so that record has to stay at the start of
// WriterHistoryOdbcSample, and a key with only sn set is enough for a lookup.
int32_t WriterHistoryOdbcPlugin_compareSequenceNumber(const void *left, const void *right) {
    return WriterHistoryOdbc_snCompare(static_cast<const WriterHistorySample *>(left)->sn,
                                       static_cast<const WriterHistorySample *>(right)->sn);
}

int WriterHistoryOdbcPlugin_instanceCanRemove(const void *entry) {
    const auto *instance = static_cast<const WriterHistoryOdbcInstance *>(entry);
    // Eviction returns the record to its pool, so an instance stays while loans of it or of its
    // samples are counted, since pointers to it may be in use. The leaving and roomNoted marks
    // hold it in the same way.
    return instance->loanCount == 0 && instance->sampleLoanCount == 0 && !instance->leaving &&
           !instance->roomNoted;
}

int WriterHistoryOdbcPlugin_sampleCanRemove(const void *entry) {
    const auto *sample = static_cast<const WriterHistoryOdbcSample *>(entry);
    // An end of coherent set stays cached even with no loans. Eviction passes it over, and it
    // leaves only by a direct WriterHistoryOdbcCache_removeNode.
    return sample->loanCount == 0 && sample->base.kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET;
}

// ---- records ----

int WriterHistoryOdbcPlugin_allocateInstance(WriterHistoryOdbcInstance **instanceOut,
                                             WriterHistoryOdbcHistory *h) {
    *instanceOut = nullptr;
    // The record comes first, then the key data array, then one key buffer for each encapsulation
    // that has a pool. A failure on the way gives back what was taken and leaves the output null.
    auto *instance = static_cast<WriterHistoryOdbcInstance *>(REDAFastBufferPool_getBuffer(h->instancePool));
    if (instance == nullptr) {
        WriterHistoryOdbc_logText("WriterHistoryOdbcPlugin_allocateInstance", "get buffer for instance");
        return 0;
    }
    instance->base.keyHash.length = 16;
    // Eviction reads both marks, so a record must not inherit them from an earlier use of its pool
    // buffer.
    instance->leaving = 0;
    instance->roomNoted = 0;
    // The array comes from a pool only when there are several encapsulations; a single one uses
    // the entry inside the record. WriterHistoryOdbcPlugin_freeInstance tells the two apart by
    // address, so keyData must go on pointing at what is set here.
    if (h->encapsulationCount > 1) {
        instance->base.keyData =
            static_cast<WriterHistoryBuffer *>(REDAFastBufferPool_getBuffer(h->keyDataArrayPool));
        if (instance->base.keyData == nullptr) {
            WriterHistoryOdbc_logText("WriterHistoryOdbcPlugin_allocateInstance", "get buffer for key data");
            REDAFastBufferPool_returnBuffer(h->instancePool, instance);
            return 0;
        }
    } else {
        instance->base.keyData = &instance->base.inlineKeyData;
    }
    for (int32_t e = 0; e < h->encapsulationCount; ++e) {
        WriterHistoryBuffer &entry = instance->base.keyData[e];
        // Cleared before the pool is looked at, so an encapsulation without a key pool keeps a
        // null pointer, which freeing and the row copies skip.
        entry = {0, nullptr};
        if (h->keyDataPools[e] == nullptr) {
            continue;
        }
        entry.pointer = static_cast<char *>(REDAFastBufferPool_getBuffer(h->keyDataPools[e]));
        if (entry.pointer == nullptr) {
            WriterHistoryOdbc_logText("WriterHistoryOdbcPlugin_allocateInstance", "get buffer for key data");
            WriterHistoryOdbcPlugin_freeInstance(h, instance);
            return 0;
        }
        // This is the capacity of the buffer, not the size of a key. For a stored instance
        // WriterHistoryOdbcPlugin_copyInstanceFromRow replaces it with the length of the stored
        // key.
        entry.length = REDAFastBufferPool_getBufferSize(h->keyDataPools[e]);
    }
    *instanceOut = instance;
    return 1;
}

// Returns the buffers from the inside out, the record last because the pointers to the others are
// read from it. It does not touch the cache or the state lists, so the instance must be out of
// them first. Key buffer e must have come from key pool e, as that is where it is returned.
int WriterHistoryOdbcPlugin_freeInstance(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance) {
    if (instance->base.keyData != nullptr) {
        for (int32_t e = 0; e < h->encapsulationCount; ++e) {
            if (instance->base.keyData[e].pointer != nullptr) {
                REDAFastBufferPool_returnBuffer(h->keyDataPools[e], instance->base.keyData[e].pointer);
            }
        }
        if (instance->base.keyData != &instance->base.inlineKeyData) {
            REDAFastBufferPool_returnBuffer(h->keyDataArrayPool, instance->base.keyData);
        }
    }
    REDAFastBufferPool_returnBuffer(h->instancePool, instance);
    return 1;
}

int WriterHistoryOdbcPlugin_allocateSample(WriterHistoryOdbcSample **sampleOut, WriterHistoryOdbcHistory *h,
                                           int withSerializedData, int withProtocolParameters) {
    // The two flags choose the optional buffers. Without serialized data the data pointers stay
    // null, which the row copies take as NULL; the array itself is taken in either case, as it
    // also holds the encapsulation ids.
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_allocateSample";
    *sampleOut = nullptr;
    auto *sample = static_cast<WriterHistoryOdbcSample *>(REDAFastBufferPool_getBuffer(h->samplePool));
    if (sample == nullptr) {
        WriterHistoryOdbc_logText(METHOD_NAME, "get sample buffer");
        return 0;
    }
    // This length stands for samples that get no key hash later: a new one given none, or one read
    // from a row of a keyless history.
    sample->base.keyHash.length = 16;
    sample->base.inlineQosPool = h->protocolParameterPool;
    // Holds the first failure. Each later step runs only while it is null, so that one exit logs
    // it and frees what was taken.
    const char *failure = nullptr;
    sample->base.serializedData =
        static_cast<WriterHistorySampleData *>(REDAFastBufferPool_getBuffer(h->serializedDataArrayPool));
    if (sample->base.serializedData == nullptr) {
        failure = "get sample serializedData buffer";
    }
    for (int32_t e = 0; failure == nullptr && e < h->encapsulationCount; ++e) {
        WriterHistorySampleData &data = sample->base.serializedData[e];
        // Each entry gets its id and an empty buffer whether or not data is wanted, so that
        // freeing and the row copies find a null pointer where no buffer was taken.
        data = {h->encapsulations[e].encapsulationId, {0, nullptr}};
        if (withSerializedData && h->userDataPools[e] != nullptr) {
            data.buffer.pointer = static_cast<char *>(REDAFastBufferPool_getBuffer(h->userDataPools[e]));
            data.buffer.length = REDAFastBufferPool_getBufferSize(h->userDataPools[e]);
            if (data.buffer.pointer == nullptr) {
                failure = "get sample serializedData serializedData buffer";
            }
        }
    }
    if (failure == nullptr && withProtocolParameters) {
        sample->base.inlineQos = static_cast<char *>(REDAFastBufferPool_getBuffer(h->protocolParameterPool));
        // The capacity for now; WriterHistoryOdbcPlugin_copySampleFromRow sets the length actually
        // stored.
        sample->base.inlineQosLength = h->property.inlineQosMaxSize;
        if (sample->base.inlineQos == nullptr) {
            failure = "get sample protocolParameters buffer";
        }
    }
    if (failure == nullptr) {
        // Taken even when no inline QoS buffer was asked for. The sample may have inline QoS by
        // the time it is snapshot, and the old value is copied here so that a later change can be
        // noticed.
        sample->oldInlineQos = static_cast<char *>(REDAFastBufferPool_getBuffer(h->protocolParameterPool));
        if (sample->oldInlineQos == nullptr) {
            failure = "get sample oldProtocolParameters buffer";
        }
    }
    if (failure != nullptr) {
        WriterHistoryOdbc_logText(METHOD_NAME, failure);
        WriterHistoryOdbcPlugin_freeSample(h, sample);
        return 0;
    }
    *sampleOut = sample;
    return 1;
}

// Returns the parts first and the record last, since the record holds their pointers. The sample
// must be out of the cache by then. Data buffer e goes to user data pool e, and both inline QoS
// buffers go to the one protocol parameter pool, so they must have come from there.
int WriterHistoryOdbcPlugin_freeSample(WriterHistoryOdbcHistory *h, WriterHistoryOdbcSample *sample) {
    if (sample->base.serializedData != nullptr) {
        for (int32_t e = 0; e < h->encapsulationCount; ++e) {
            if (sample->base.serializedData[e].buffer.pointer != nullptr) {
                REDAFastBufferPool_returnBuffer(h->userDataPools[e],
                                                sample->base.serializedData[e].buffer.pointer);
            }
        }
        REDAFastBufferPool_returnBuffer(h->serializedDataArrayPool, sample->base.serializedData);
    }
    if (sample->base.inlineQos != nullptr) {
        REDAFastBufferPool_returnBuffer(h->protocolParameterPool, sample->base.inlineQos);
    }
    if (sample->oldInlineQos != nullptr) {
        REDAFastBufferPool_returnBuffer(h->protocolParameterPool, sample->oldInlineQos);
    }
    REDAFastBufferPool_returnBuffer(h->samplePool, sample);
    return 1;
}

// ---- cached records ----

namespace {

// Whether the row sample carries user data in every encapsulation with a column.
int WriterHistoryOdbc_rowHasUserData(const WriterHistoryOdbcHistory *h) {
    // One NULL is enough to say no: with two encapsulations, one stored and one NULL, the cached
    // sample gets no data buffers at all. An encapsulation with a maximum size of 0 has no column
    // and is not asked.
    for (int32_t e = 0; e < h->encapsulationCount; ++e) {
        if (h->encapsulations[e].maxSampleSize != 0 && h->userDataLengths[e] == SQL_NULL_DATA) {
            return 0;
        }
    }
    return 1;
}

// Fills a new sample from the arguments of the write. The key hash and reader GUID may be null and
// are then left alone; the sequence number and both times must be given.
void WriterHistoryOdbc_fillNewSample(WriterHistoryOdbcSample *sample, WriterHistoryOdbcHistory *h,
                                     const MIGKeyHash *keyHash, int32_t kind, const REDASequenceNumber *sn,
                                     const QAVClockTime *sourceTimestamp, const QAVClockTime *time,
                                     const unsigned char *readerGuid) {
    sample->base.kind = kind;
    sample->base.sn = *sn;
    sample->base.virtualSn = *sn;
    if (readerGuid != nullptr) {
        memcpy(sample->base.relatedIdentity, readerGuid, sizeof(sample->base.relatedIdentity));
    }
    if (keyHash != nullptr) {
        sample->base.keyHash = *keyHash;
    }
    sample->writerTimestamp = *time;
    sample->base.receptionTime = *time;
    sample->base.sourceTimestamp = *sourceTimestamp;
    // Outside a coherent set, and for the sample that ends one, the set number stays undetermined.
    // Inside a set it is the number of the first sample: while no first is known, sample 7 takes
    // its own 7, and once the history's first is 7, sample 8 takes 7 too.
    sample->base.coherentSetSn = WriterHistoryOdbc_SN_UNDETERMINED;
    if (h->inCoherentSet && kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        sample->base.coherentSetSn = WriterHistoryOdbc_snIsUndetermined(h->parameters.coherentSetFirstSn)
                                         ? *sn
                                         : h->parameters.coherentSetFirstSn;
    }
}

}  // namespace

int32_t WriterHistoryOdbcPlugin_sampleCacheAdd(WriterHistoryOdbcSample **sampleOut,
                                               WriterHistoryOdbcHistory *h, int isNew,
                                               const WriterHistoryOdbcWriteContext *context,
                                               const MIGKeyHash *keyHash, int32_t kind,
                                               const REDASequenceNumber *sn,
                                               const QAVClockTime *sourceTimestamp, const QAVClockTime *time,
                                               const unsigned char *readerGuid) {
    // Builds a sample record and caches it. When isNew is set it is filled from the arguments;
    // otherwise it comes from the row last fetched into h->odbcSample, and the key hash, kind,
    // number, times and GUID arguments are not read. The output is null unless the result is OK.
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_sampleCacheAdd";
    *sampleOut = nullptr;
    // The row is checked before anything is allocated or copied, because the copy uses the stored
    // lengths as memcpy sizes without looking at them again.
    const char *rowFault = isNew ? nullptr : WriterHistoryOdbcPlugin_checkSampleRow(h);
    if (rowFault != nullptr) {
        WriterHistoryOdbc_logText(METHOD_NAME, rowFault);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // A new sample gets data buffers whatever its kind, while a stored one gets them only if its
    // row has data. Inline QoS is the other way round: it is allocated here only for a stored
    // sample whose column is not NULL.
    const int withData = isNew || WriterHistoryOdbc_rowHasUserData(h);
    const int withParameters = !isNew && h->protocolParametersLength != SQL_NULL_DATA;
    WriterHistoryOdbcSample *sample = nullptr;
    if (!WriterHistoryOdbcPlugin_allocateSample(&sample, h, withData, withParameters)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "allocate sample");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (isNew) {
        WriterHistoryOdbc_fillNewSample(sample, h, keyHash, kind, sn, sourceTimestamp, time, readerGuid);
    } else {
        WriterHistoryOdbcPlugin_copySampleFromRow(sample, h);
        sample->inDatabase = 1;
    }
    sample->reserved = 0;
    for (int32_t e = 0; e < h->encapsulationCount; ++e) {
        sample->base.serializedData[e].encapsulationId = h->encapsulations[e].encapsulationId;
    }
    int32_t code = WRITERHISTORY_RETCODE_OK;
    // A dispose, and a new unregister, are serialized once their instance is known: their payload
    // is the instance's key when the key hash is a digest of it (the add steps call the listener).
    if (sample->base.kind != WRITERHISTORY_SAMPLE_KIND_DISPOSE &&
        sample->base.kind != WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER &&
        !(isNew && sample->base.kind == WRITERHISTORY_SAMPLE_KIND_UNREGISTER)) {
        // The context may be null, as when a row is loaded with no write behind it; the byte order
        // is then passed as 0 and the other two as null.
        code = h->listener.initializeSample(&h->listener, &sample->base, nullptr, isNew,
                                            context != nullptr ? context->byteOrder : 0,
                                            context != nullptr ? context->originalWriterInfo : nullptr,
                                            context != nullptr ? context->userSample : nullptr);
        if (code == WRITERHISTORY_RETCODE_OK) {
            // Taken after the listener has run, so that what it filled in is part of the starting
            // point and WriterHistoryOdbcPlugin_sampleChanged reports only later changes.
            WriterHistoryOdbcPlugin_snapshotSample(sample);
        }
    }
    // Adding may evict another sample to make room. It comes last, when the record is complete, so
    // a sample that failed earlier has not been in the cache.
    if (code == WRITERHISTORY_RETCODE_OK && !WriterHistoryOdbcCache_addNode(&h->sampleCache, sample)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "add node to cache");
        code = WRITERHISTORY_RETCODE_ERROR;
    }
    // Whichever step failed, the sample is not in the cache here, so it can be freed without
    // leaving a node that points at it. A code from the listener is passed on unchanged.
    if (code != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryOdbcPlugin_freeSample(h, sample);
        return code;
    }
    *sampleOut = sample;
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryOdbcPlugin_instanceCacheAdd(WriterHistoryOdbcInstance **instanceOut,
                                                 WriterHistoryOdbcHistory *h, int isNew,
                                                 const void *userSample, const MIGKeyHash *keyHash,
                                                 int countFromTable) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_instanceCacheAdd";
    *instanceOut = nullptr;
    // Checked before the count is fetched, whose fetch forgets what the row's fetch said of NULLs.
    const char *rowFault = isNew ? nullptr : WriterHistoryOdbcPlugin_checkInstanceRow(h);
    if (rowFault != nullptr) {
        WriterHistoryOdbc_logText(METHOD_NAME, rowFault);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The count has to be fetched before the row is copied, because
    // WriterHistoryOdbcPlugin_copyInstanceFromRow takes sampleCount from the row record. Callers
    // that do not want the extra query pass 0.
    if (!isNew && countFromTable) {
        // The hash in the row record is already in row form, so it goes to the parameter without
        // another swap.
        h->parameters.keyHash = h->odbcInstance->base.keyHash;
        int found = 0;
        if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_countInstanceSamplesStmt, METHOD_NAME,
                                       "execute count instance samples statement")) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        const int fetched = WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_countInstanceSamplesStmt, &found,
                                                    METHOD_NAME, "fetch instance samples count");
        // The cursor is closed before the fetch result is looked at, so a failed fetch does not
        // leave it open for the next execution of the statement.
        if (!WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_countInstanceSamplesStmt, METHOD_NAME) ||
            !fetched) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    WriterHistoryOdbcInstance *instance = nullptr;
    if (!WriterHistoryOdbcPlugin_allocateInstance(&instance, h)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "allocate instance");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (isNew) {
        instance->base.keyHash = *keyHash;
    } else {
        WriterHistoryOdbcPlugin_copyInstanceFromRow(instance, h);
        instance->inDatabase = 1;
    }
    // State that exists only in memory starts afresh, for a stored instance too. Both list nodes
    // point back to the instance and belong to no list, so WriterHistoryOdbcList_remove does
    // nothing to them until they are appended.
    instance->sampleInfos = {};
    instance->stateNode = {nullptr, nullptr, nullptr, instance};
    instance->emptyNode = {nullptr, nullptr, nullptr, instance};
    instance->disposeTime = {0, 0};
    instance->aliveTime = {0, 0};
    // The listener sees the instance with its key hash set and, for a stored one, its key data
    // loaded. It runs before the cache is touched, so its failure needs no removal.
    int32_t code = h->listener.initializeInstance(&h->listener, &instance->base, isNew, userSample);
    if (code == WRITERHISTORY_RETCODE_OK && !WriterHistoryOdbcCache_addNode(&h->instanceCache, instance)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "add node to cache");
        code = WRITERHISTORY_RETCODE_ERROR;
    }
    if (code != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryOdbcPlugin_freeInstance(h, instance);
        return code;
    }
    *instanceOut = instance;
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryOdbcPlugin_instancePresent(WriterHistoryOdbcInstance **instanceOut,
                                                WriterHistoryOdbcHistory *h, const MIGKeyHash *keyHash) {
    // Looks in the cache first and asks the table only on a miss, loading the row it finds into
    // the cache. With a null instanceOut it only answers whether the instance exists and caches
    // nothing. No row gives INSTANCE_NOT_FOUND, which callers can tell from a failed statement.
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_instancePresent";
    if (instanceOut != nullptr) {
        *instanceOut = nullptr;
    }
    WriterHistoryInstance key = {};
    key.keyHash = *keyHash;
    void *cached = nullptr;
    if (WriterHistoryOdbcCache_find(&cached, &h->instanceCache, &key)) {
        if (instanceOut != nullptr) {
            *instanceOut = static_cast<WriterHistoryOdbcInstance *>(cached);
        }
        return WRITERHISTORY_RETCODE_OK;
    }
    WriterHistoryOdbc_setKeyHashParameter(h, *keyHash);
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_findInstanceStmt, METHOD_NAME,
                                   "execute select instance statement")) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    int found = 0;
    const int fetched =
        WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_findInstanceStmt, &found, METHOD_NAME, "fetch instance");
    // Closed on every path after the execution, and before
    // WriterHistoryOdbcPlugin_instanceCacheAdd runs its own count query.
    if (!WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_findInstanceStmt, METHOD_NAME) || !fetched) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (!found) {
        return WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND;
    }
    // The fraction fields arrive in the 64-bit staging area, so the row record is not whole until
    // they are copied over. This must happen before the instance is built from it.
    WriterHistoryOdbcPlugin_copyInstanceBigints(h);
    if (instanceOut == nullptr) {
        return WRITERHISTORY_RETCODE_OK;
    }
    if (WriterHistoryOdbcPlugin_instanceCacheAdd(instanceOut, h, 0, nullptr, nullptr, 1) !=
        WRITERHISTORY_RETCODE_OK) {
        WriterHistoryOdbc_logText(METHOD_NAME, "add instance to cache");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// ---- row copies ----

void WriterHistoryOdbcPlugin_copySampleToRowForUpdate(WriterHistoryOdbcHistory *h,
                                                      const WriterHistoryOdbcSample *sample) {
    // Fills the columns an update writes, with the sequence number to name the row. The history
    // has one bound sample row, so the statement has to be executed before another copy or a fetch
    // overwrites it.
    WriterHistoryOdbcSample *row = h->odbcSample;
    row->base.sn = sample->base.sn;
    row->deadline = sample->deadline;
    row->base.flags = sample->base.flags;
    // The row keeps the flags as a signed octet: 200 is stored as -56, and the cast to uint8_t on
    // reading gives 200 again. Only the low eight bits survive.
    row->flags = static_cast<int8_t>(sample->base.flags);
    if (sample->base.inlineQos != nullptr && sample->base.inlineQosLength > 0) {
        // Cut to the size of the bound buffer: with a maximum of 256, a length of 300 stores 256
        // octets. Missing or empty inline QoS is stored as NULL instead, so the sample gets no
        // inline QoS buffer when it is read back.
        const int32_t length = sample->base.inlineQosLength < h->property.inlineQosMaxSize
                                   ? sample->base.inlineQosLength
                                   : h->property.inlineQosMaxSize;
        memcpy(row->base.inlineQos, sample->base.inlineQos, static_cast<size_t>(length));
        h->protocolParametersLength = length;
    } else {
        h->protocolParametersLength = SQL_NULL_DATA;
    }
    row->signatureOffset = sample->signatureOffset;
    row->bitmap = sample->bitmap;
    row->filterStatus = sample->filterStatus;
    row->sampleState = sample->sampleState;
}

void WriterHistoryOdbcPlugin_copySampleToRow(WriterHistoryOdbcHistory *h,
                                             const WriterHistoryOdbcSample *sample) {
    // Called first because it also sets the row's sampleState, which the end of this method may
    // replace.
    WriterHistoryOdbcPlugin_copySampleToRowForUpdate(h, sample);
    WriterHistoryOdbcSample *row = h->odbcSample;
    row->base.coherentSetSn = sample->base.coherentSetSn;
    WriterHistoryOdbc_keyHashToRow(&row->base.keyHash, sample->base.keyHash);
    row->base.sourceTimestamp = sample->base.sourceTimestamp;
    row->writerTimestamp = sample->writerTimestamp;
    row->base.kind = sample->base.kind;
    // An unset identity is stored as NULL and read back as all zeros, so the round trip changes
    // nothing.
    if (WriterHistoryOdbc_isZero(sample->base.relatedIdentity, sizeof(sample->base.relatedIdentity))) {
        h->readerGuidLength = SQL_NULL_DATA;
    } else {
        memcpy(row->base.relatedIdentity, sample->base.relatedIdentity, sizeof(row->base.relatedIdentity));
        h->readerGuidLength = WriterHistoryOdbc_GUID_SIZE;
    }
    for (int32_t e = 0; e < h->encapsulationCount; ++e) {
        const WriterHistoryBuffer &data = sample->base.serializedData[e].buffer;
        const int32_t columnSize = h->encapsulations[e].maxSampleSize;
        // There is no column for this encapsulation, so neither its buffer nor its length is
        // touched.
        if (columnSize == 0) {
            continue;
        }
        // No buffer becomes NULL, while a buffer of length 0 becomes an empty value. The
        // difference matters on reading, where a single NULL means the sample is cached without
        // data buffers.
        if (data.pointer == nullptr) {
            h->userDataLengths[e] = SQL_NULL_DATA;
            continue;
        }
        const int32_t length = data.length < columnSize ? data.length : columnSize;
        memcpy(row->base.serializedData[e].buffer.pointer, data.pointer, static_cast<size_t>(length));
        h->userDataLengths[e] = length;
    }
    // A history that keeps every reclaimable sample and can never need room stores them as
    // reclaimable from the start. Not one without in-memory state: it reads its non-reclaimable
    // count back from the rows' states after rows go in bulk (a purge, lifespan pruning).
    if (h->inMemoryState && h->property.samples.maximal == -1 && h->keepReclaimableSamples &&
        (h->property.instances.maximal == -1 ||
         (h->property.instanceReplacement == 0 && h->property.replaceEmptyInstances == 0))) {
        // Only the row gets this state; the cached sample keeps its own. With unlimited samples
        // but at most 100 instances, for example, this line is reached only if both replacement
        // settings are 0.
        row->sampleState = WriterHistoryOdbc_SAMPLE_STATE_POSSIBLE;
    }
}

namespace {

// A length read back for a column of `size` octets: NULL, or within the column. A driver that
// reports more than the buffer took has cut the value short.
int WriterHistoryOdbc_lengthFits(SQLLEN length, int32_t size) {
    // For a column of 256 octets NULL, 0 and 256 pass, while 257 fails. So does a negative length
    // other than SQL_NULL_DATA, such as SQL_NO_TOTAL, with which a driver says that it does not
    // know the length.
    return length == SQL_NULL_DATA || (length >= 0 && length <= size);
}

// The first of the fetched columns [from, to) that came back NULL where it must hold a value,
// said as the fault of its row; NULL when none did. The filter status may be NULL (it reads as
// cleared, as a restore leaves it).
const char *WriterHistoryOdbc_nullColumn(const WriterHistoryOdbcHistory *h, int32_t from, int32_t to) {
    // Indexed by the same column numbers as fetchedIndicators, so a new column needs its text at
    // the matching place. The two null entries are the filter status columns, which are let
    // through.
    static const char *const FAULTS[WriterHistoryOdbc_FETCHED_COLUMN_COUNT] = {
        "NULL in sn_high, a column that must hold a value",
        "NULL in sn_low, a column that must hold a value",
        "NULL in set_first_sn_high, a column that must hold a value",
        "NULL in set_first_sn_low, a column that must hold a value",
        "NULL in source_timestamp_sec, a column that must hold a value",
        "NULL in source_timestamp_frac, a column that must hold a value",
        "NULL in writer_timestamp_sec, a column that must hold a value",
        "NULL in writer_timestamp_frac, a column that must hold a value",
        "NULL in deadline_sec, a column that must hold a value",
        "NULL in deadline_frac, a column that must hold a value",
        "NULL in flags, a column that must hold a value",
        "NULL in signature_offset, a column that must hold a value",
        "NULL in bitmap, a column that must hold a value",
        "NULL in kind, a column that must hold a value",
        nullptr,
        nullptr,
        "NULL in sample_state, a column that must hold a value",
        "NULL in registered, a column that must hold a value",
        "NULL in disposed, a column that must hold a value",
        "NULL in next_deadline_sec, a column that must hold a value",
        "NULL in next_deadline_frac, a column that must hold a value",
        "NULL in dispose_sec, a column that must hold a value",
        "NULL in dispose_frac, a column that must hold a value",
        "NULL in alive_sec, a column that must hold a value",
        "NULL in alive_frac, a column that must hold a value",
    };
    // The upper end is not included, which lets the sample check stop at the column where the
    // instance check starts. Only the first fault is reported.
    for (int32_t i = from; i < to; ++i) {
        if (h->fetchedIndicators[i] == SQL_NULL_DATA && FAULTS[i] != nullptr) {
            return FAULTS[i];
        }
    }
    return nullptr;
}

// Two lengths are checked: the size of the stored value, which must be exact, and the length held
// inside it, which must not exceed the value array. The inner one is in network order: 16 written
// without the swap on a little-endian host would read as 268435456 and be refused.
const char *WriterHistoryOdbc_checkKeyHash(const MIGKeyHash &rowKeyHash, SQLLEN length) {
    if (length == SQL_NULL_DATA) {
        return "NULL in instance_key_hash, a column that must hold a value";
    }
    if (length != WriterHistoryOdbc_KEY_HASH_SIZE) {
        return "stored key hash has a wrong length";
    }
    if (ntohl(rowKeyHash.length) > sizeof(rowKeyHash.value)) {
        return "stored key hash length out of range";
    }
    return nullptr;
}

}  // namespace

const char *WriterHistoryOdbcPlugin_checkSampleRow(const WriterHistoryOdbcHistory *h) {
    // Lengths are checked first, then NULLs, then values. A driver leaves the bound field as it
    // was when a column is NULL, so the kind, state and number may be judged only once they are
    // known to come from this row. The result is a constant text, or null if the row is good.
    const WriterHistoryOdbcSample *row = h->odbcSample;
    for (int32_t e = 0; e < h->encapsulationCount; ++e) {
        if (h->encapsulations[e].maxSampleSize != 0 &&
            !WriterHistoryOdbc_lengthFits(h->userDataLengths[e], h->encapsulations[e].maxSampleSize)) {
            return "stored sample data length out of its column's bounds";
        }
    }
    if (!WriterHistoryOdbc_lengthFits(h->protocolParametersLength, h->property.inlineQosMaxSize)) {
        return "stored inline QoS length out of its column's bounds";
    }
    // The length must be exact because the copy from the row takes the full GUID whenever the
    // column is not NULL.
    if (h->readerGuidLength != SQL_NULL_DATA && h->readerGuidLength != WriterHistoryOdbc_GUID_SIZE) {
        return "stored reader GUID has a wrong length";
    }
    if (!h->property.keyless) {
        const char *fault = WriterHistoryOdbc_checkKeyHash(row->base.keyHash, h->keyHashLength);
        if (fault != nullptr) {
            return fault;
        }
    }
    const char *nullColumn = WriterHistoryOdbc_nullColumn(h, WriterHistoryOdbc_FETCHED_SN_HIGH,
                                                          WriterHistoryOdbc_FETCHED_REGISTERED);
    if (nullColumn != nullptr) {
        return nullColumn;
    }
    // Relies on the kinds being numbered without gaps from write to end of coherent set; a kind
    // added outside those two would be refused when its row is read.
    if (row->base.kind < WRITERHISTORY_SAMPLE_KIND_WRITE ||
        row->base.kind > WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        return "stored sample kind out of range";
    }
    if (row->sampleState < WriterHistoryOdbc_SAMPLE_STATE_KEEP ||
        row->sampleState > WriterHistoryOdbc_SAMPLE_STATE_POSSIBLE) {
        return "stored sample state out of range";
    }
    // Zero is refused, so the lowest number accepted is high 0 with low 1. The low half comes from
    // the staging area, so WriterHistoryOdbcPlugin_copySampleBigints must have run before this
    // check.
    if (row->base.sn.high < 0 || (row->base.sn.high == 0 && row->base.sn.low == 0)) {
        return "stored sequence number out of range";
    }
    return nullptr;
}

// The same kind of check for an instance row, with NULL allowed for key data. The key hash length
// belongs to the history and is used for sample rows too, so this has to follow the fetch of the
// instance row without another in between.
const char *WriterHistoryOdbcPlugin_checkInstanceRow(const WriterHistoryOdbcHistory *h) {
    for (int32_t e = 0; e < h->encapsulationCount; ++e) {
        if (h->encapsulations[e].maxKeySize != 0 &&
            !WriterHistoryOdbc_lengthFits(h->keyDataLengths[e], h->encapsulations[e].maxKeySize)) {
            return "stored key data length out of its column's bounds";
        }
    }
    const char *nullColumn = WriterHistoryOdbc_nullColumn(h, WriterHistoryOdbc_FETCHED_REGISTERED,
                                                          WriterHistoryOdbc_FETCHED_COLUMN_COUNT);
    if (nullColumn != nullptr) {
        return nullColumn;
    }
    return WriterHistoryOdbc_checkKeyHash(h->odbcInstance->base.keyHash, h->keyHashLength);
}

// Copies the bound row into a cached record. The row must have passed
// WriterHistoryOdbcPlugin_checkSampleRow and have its staged halves copied in, because the lengths
// are used here as they are.
void WriterHistoryOdbcPlugin_copySampleFromRow(WriterHistoryOdbcSample *sample, WriterHistoryOdbcHistory *h) {
    const WriterHistoryOdbcSample *row = h->odbcSample;
    sample->base.sn = row->base.sn;
    sample->base.virtualSn = row->base.sn;
    sample->base.coherentSetSn = row->base.coherentSetSn;
    if (!h->property.keyless) {
        WriterHistoryOdbc_keyHashFromRow(&sample->base.keyHash, row->base.keyHash);
    }
    if (h->readerGuidLength == SQL_NULL_DATA) {
        memset(sample->base.relatedIdentity, 0, sizeof(sample->base.relatedIdentity));
    } else {
        memcpy(sample->base.relatedIdentity, row->base.relatedIdentity, sizeof(sample->base.relatedIdentity));
    }
    sample->base.sourceTimestamp = row->base.sourceTimestamp;
    sample->writerTimestamp = row->writerTimestamp;
    // The reception time has no column of its own. The writer timestamp takes its place, which
    // agrees with a new sample, where both are set to the same time.
    sample->base.receptionTime = row->writerTimestamp;
    sample->deadline = row->deadline;
    sample->base.flags = static_cast<uint8_t>(row->flags);
    for (int32_t e = 0; e < h->encapsulationCount; ++e) {
        WriterHistoryBuffer &data = sample->base.serializedData[e].buffer;
        // The pointer is null when the sample was allocated without data because a column was
        // NULL.
        if (data.pointer == nullptr || h->encapsulations[e].maxSampleSize == 0) {
            continue;
        }
        const SQLLEN length = h->userDataLengths[e];
        // NULL counts as length 0, so that nothing is copied. Passed on as it is, the negative
        // SQL_NULL_DATA would become a huge size in memcpy.
        data.length = length == SQL_NULL_DATA ? 0 : static_cast<int32_t>(length);
        memcpy(data.pointer, row->base.serializedData[e].buffer.pointer, static_cast<size_t>(data.length));
    }
    // The stored inline QoS is whole, sentinel and all: the driver has nothing to cut back (a
    // pooled buffer's old or zero trim position would make it rewrite the sentinel before the start).
    sample->base.trimPosition = -1;
    if (sample->base.inlineQos != nullptr) {
        const SQLLEN length = h->protocolParametersLength;
        sample->base.inlineQosLength = length == SQL_NULL_DATA ? 0 : static_cast<int32_t>(length);
        memcpy(sample->base.inlineQos, row->base.inlineQos,
               static_cast<size_t>(sample->base.inlineQosLength));
    }
    sample->signatureOffset = row->signatureOffset;
    sample->bitmap = row->bitmap;
    sample->filterStatus = row->filterStatus;
    // On NULL the driver does not write the bound field, so the value just copied may belong to a
    // row fetched earlier and is cleared.
    if (h->fetchedIndicators[WriterHistoryOdbc_FETCHED_FILTER_STATUS_STATUS] == SQL_NULL_DATA) {
        sample->filterStatus.status = 0;
    }
    if (h->fetchedIndicators[WriterHistoryOdbc_FETCHED_FILTER_STATUS_STATE] == SQL_NULL_DATA) {
        sample->filterStatus.state = 0;
    }
    sample->base.kind = row->base.kind;
    sample->sampleState = row->sampleState;
}

void WriterHistoryOdbcPlugin_copyInstanceToRowForUpdate(WriterHistoryOdbcHistory *h,
                                                        const WriterHistoryOdbcInstance *instance) {
    // Fills the fields that change during an instance's life, with the key hash in row form to
    // name the row. As with samples, there is one bound instance row, to be used before it is
    // overwritten.
    WriterHistoryOdbcInstance *row = h->odbcInstance;
    row->base.registered = instance->base.registered;
    row->disposed = instance->disposed;
    row->nextDeadline = instance->nextDeadline;
    row->disposeTime = instance->disposeTime;
    row->aliveTime = instance->aliveTime;
    WriterHistoryOdbc_keyHashToRow(&row->base.keyHash, instance->base.keyHash);
}

void WriterHistoryOdbcPlugin_copyInstanceToRow(WriterHistoryOdbcHistory *h,
                                               const WriterHistoryOdbcInstance *instance) {
    // The key data is added only here: a full row needs it, while an update leaves the stored key
    // as it is.
    WriterHistoryOdbcPlugin_copyInstanceToRowForUpdate(h, instance);
    for (int32_t e = 0; e < h->encapsulationCount; ++e) {
        const int32_t columnSize = h->encapsulations[e].maxKeySize;
        if (columnSize == 0) {
            continue;
        }
        const WriterHistoryBuffer &key = instance->base.keyData[e];
        // As with sample data, a missing buffer is stored as NULL and an empty one as an empty
        // value, and a key longer than its column is cut to the column's size.
        if (key.pointer == nullptr) {
            h->keyDataLengths[e] = SQL_NULL_DATA;
            continue;
        }
        const int32_t length = key.length < columnSize ? key.length : columnSize;
        memcpy(h->odbcInstance->base.keyData[e].pointer, key.pointer, static_cast<size_t>(length));
        h->keyDataLengths[e] = length;
    }
}

// The counterpart for instances, with the same conditions: the row checked and its fractions
// copied from the staging area beforehand.
void WriterHistoryOdbcPlugin_copyInstanceFromRow(WriterHistoryOdbcInstance *instance,
                                                 WriterHistoryOdbcHistory *h) {
    const WriterHistoryOdbcInstance *row = h->odbcInstance;
    WriterHistoryOdbc_keyHashFromRow(&instance->base.keyHash, row->base.keyHash);
    instance->base.registered = row->base.registered;
    // The disposed state is held twice, in the record and in its base part, and both are set
    // alike. Only the record's own field is written back to the row.
    instance->disposed = row->disposed;
    instance->base.disposed = row->disposed;
    instance->nextDeadline = row->nextDeadline;
    instance->disposeTime = row->disposeTime;
    instance->aliveTime = row->aliveTime;
    // The value left in the row record by the last fetch that set it, which is why a wanted count
    // is fetched before this copy.
    instance->sampleCount = row->sampleCount;
    for (int32_t e = 0; e < h->encapsulationCount; ++e) {
        WriterHistoryBuffer &key = instance->base.keyData[e];
        if (key.pointer == nullptr || h->encapsulations[e].maxKeySize == 0) {
            continue;
        }
        const SQLLEN length = h->keyDataLengths[e];
        // NULL again counts as length 0, so that no negative size reaches memcpy.
        key.length = length == SQL_NULL_DATA ? 0 : static_cast<int32_t>(length);
        memcpy(key.pointer, row->base.keyData[e].pointer, static_cast<size_t>(key.length));
    }
    instance->inDatabase = 1;
}

// Moves the unsigned 32-bit halves from their 64-bit staging fields to the row record. A value
// such as 4294967295 does not fit a signed 32-bit column, hence the detour. It has to run after
// each fetch of a sample row; otherwise the record joins new high parts with the low parts of an
// earlier row.
void WriterHistoryOdbcPlugin_copySampleBigints(WriterHistoryOdbcHistory *h) {
    WriterHistoryOdbcSample *row = h->odbcSample;
    const WriterHistoryOdbcStaging &st = h->staging;
    row->base.sn.low = static_cast<uint32_t>(st.snLow);
    row->base.coherentSetSn.low = static_cast<uint32_t>(st.setFirstSnLow);
    row->base.sourceTimestamp.frac = static_cast<uint32_t>(st.sourceTimestampFrac);
    row->writerTimestamp.frac = static_cast<uint32_t>(st.writerTimestampFrac);
    row->deadline.frac = static_cast<uint32_t>(st.deadlineFrac);
}

// The same step for the three fractions of an instance row, also due after the fetch and before
// the row is copied.
void WriterHistoryOdbcPlugin_copyInstanceBigints(WriterHistoryOdbcHistory *h) {
    WriterHistoryOdbcInstance *row = h->odbcInstance;
    const WriterHistoryOdbcStaging &st = h->staging;
    row->nextDeadline.frac = static_cast<uint32_t>(st.nextDeadlineFrac);
    row->disposeTime.frac = static_cast<uint32_t>(st.disposeFrac);
    row->aliveTime.frac = static_cast<uint32_t>(st.aliveFrac);
}

// The same step for the history's own row: the low half of its sequence number and the fraction of
// its last source timestamp.
void WriterHistoryOdbcPlugin_copyWhBigints(WriterHistoryOdbcHistory *h) {
    h->writerHistoryRowSn.low = static_cast<uint32_t>(h->staging.lastAvailableSnLow);
    h->lastSourceTimestamp.frac = static_cast<uint32_t>(h->staging.lastSourceTimestampFrac);
}

// Records the current values as the ones that WriterHistoryOdbcPlugin_sampleChanged compares
// against. A field added to one of the two methods has to be added to the other.
void WriterHistoryOdbcPlugin_snapshotSample(WriterHistoryOdbcSample *sample) {
    sample->oldFilterStatus = sample->filterStatus;
    sample->oldFlags = sample->base.flags;
    // Stays 0 when there is no inline QoS, the same length the comparison gives such a sample, so
    // that it does not count as changed.
    sample->oldInlineQosLength = 0;
    if (sample->base.inlineQos != nullptr && sample->oldInlineQos != nullptr &&
        sample->base.inlineQosLength > 0) {
        sample->oldInlineQosLength = sample->base.inlineQosLength;
        memcpy(sample->oldInlineQos, sample->base.inlineQos,
               static_cast<size_t>(sample->base.inlineQosLength));
    }
    sample->oldSignatureOffset = sample->signatureOffset;
    sample->oldBitmap = sample->bitmap;
}

// Tells whether a field covered by the snapshot differs from it. The deadline and the sample state
// are not among them, so a change of those alone gives 0.
int WriterHistoryOdbcPlugin_sampleChanged(const WriterHistoryOdbcSample *sample) {
    const int32_t length = sample->base.inlineQos != nullptr ? sample->base.inlineQosLength : 0;
    // The lengths are compared before the octets: if the old one is 24 and the new one 32, the
    // sample has changed and memcmp is not reached, so it does not compare octets beyond those the
    // snapshot stored.
    return sample->oldFilterStatus.status != sample->filterStatus.status ||
           sample->oldFilterStatus.state != sample->filterStatus.state ||
           sample->oldFlags != sample->base.flags || sample->oldSignatureOffset != sample->signatureOffset ||
           sample->oldBitmap != sample->bitmap || sample->oldInlineQosLength != length ||
           (length > 0 &&
            memcmp(sample->oldInlineQos, sample->base.inlineQos, static_cast<size_t>(length)) != 0);
}
