// Default endpoint data: what every type's endpoint-attached slot builds.
//
// Pools of samples and keys hold one pointer per slot; the slot's object is made by the
// type's creator when the pool grows and destroyed by its destroyer when the pool is
// deleted, so a handle is the slot's address and getting a sample costs no allocation.
//
// Writer serialization buffers: each buffer is preceded by one 32-bit word that tells
// where it came from, so return needs no lookup. -1 marks a buffer of the
// encapsulation's pool; any other value is the size of a heap block, counted against the
// encapsulation's dynamic memory limit while it is out.
//
// Every size is checked in 64-bit arithmetic before it becomes a 32-bit pool or block
// size: a type's maximum size or a configured count may be anything, and a failure to
// create the pools is better than a pool of wrapped size.
//
// A creation that fails leaves the endpoint data partly built; the caller deletes it, and
// delete copes with every partial state.

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "wire/cdr/type_plugin.h"
#include "wire/cdr/type_plugin_internal.h"

namespace {

// The word before every writer buffer handed out.
constexpr int32_t PRES_TYPEPLUGIN_BUFFER_HEADER_SIZE = 4;
// A heap block's marker is its size, at least the 4 octets of the word itself, so it cannot be
// mistaken for -1.
constexpr int32_t PRES_TYPEPLUGIN_BUFFER_FROM_POOL = -1;
// The payload starts one 4-octet word after a block aligned to 4, so it is aligned to 4 as well. A
// wider header or alignment has to keep the two in step.
constexpr int32_t PRES_TYPEPLUGIN_BUFFER_ALIGNMENT = 4;
constexpr int32_t PRES_TYPEPLUGIN_MD5_STREAM_ALIGNMENT = 8;
// The largest octet count a writer buffer may report: header word and pool rounding fit.
constexpr int64_t PRES_TYPEPLUGIN_MAX_BUFFER_LENGTH = INT32_MAX - 2 * PRES_TYPEPLUGIN_BUFFER_HEADER_SIZE;

const char *const PRES_TYPEPLUGIN_WRITER_POOL = "writer buffer pool";

// A NULL handle stays NULL through the cast, which is what delete, createMD5Stream and
// createWriterPool test for. The sample, key and buffer methods dereference the result at once and
// need a live endpoint.
PRESTypePluginDefaultEndpointData *PRESTypePluginDefaultEndpointData_of(PRESTypePluginEndpointData data) {
    return static_cast<PRESTypePluginDefaultEndpointData *>(data);
}

void **PRESTypePluginDefaultEndpointData_slotOf(void *buffer) {
    return static_cast<void **>(buffer);
}

// ---- pool slots: the object is made and destroyed with the slot ----

void PRESTypePluginDefaultEndpointData_initializeSampleSlot(void *buffer, void *parameter) {
    // The pool hands back the parameter given to newSlotPool, so the creator functions must
    // already be stored in the structure when the pool makes its first slots.
    const PRESTypePluginDefaultEndpointDataPools *pools =
        static_cast<const PRESTypePluginDefaultEndpointDataPools *>(parameter);
    void **slot = PRESTypePluginDefaultEndpointData_slotOf(buffer);
    *slot = NULL;
    // The initializer returns nothing, so a failed creator shows up as an empty slot. Both kinds
    // of creator end the same way: the plain one returns NULL, the one with a parameter reports
    // failure and whatever it wrote to the slot is dropped.
    if (pools->createSample != NULL) {
        *slot = pools->createSample();
    } else if (!pools->createSampleWithParams(slot, pools->createSampleParam)) {
        *slot = NULL;
    }
}

// Runs for every slot when the pool is deleted. It reads the destroyer from the pools structure,
// so that structure has to outlive the pool.
void PRESTypePluginDefaultEndpointData_finalizeSampleSlot(void *buffer, void *parameter) {
    const PRESTypePluginDefaultEndpointDataPools *pools =
        static_cast<const PRESTypePluginDefaultEndpointDataPools *>(parameter);
    void **slot = PRESTypePluginDefaultEndpointData_slotOf(buffer);
    // The creator failed for this slot and no later take filled it, so there is no object to hand
    // to a destroyer.
    if (*slot == NULL) {
        return;
    }
    if (pools->destroySample != NULL) {
        pools->destroySample(*slot);
    } else {
        // This destroyer takes the address of the pointer, mirroring its creator, while the plain
        // one takes the object itself.
        pools->destroySampleWithParams(slot, pools->destroySampleParam);
    }
    *slot = NULL;
}

// The key counterpart of the sample initializer: an empty slot again stands for a creator that
// failed, and takeSlot tries it once more.
void PRESTypePluginDefaultEndpointData_initializeKeySlot(void *buffer, void *parameter) {
    const PRESTypePluginDefaultEndpointDataPools *pools =
        static_cast<const PRESTypePluginDefaultEndpointDataPools *>(parameter);
    void **slot = PRESTypePluginDefaultEndpointData_slotOf(buffer);
    *slot = NULL;
    if (pools->createKey != NULL) {
        *slot = pools->createKey();
    } else if (!pools->createKeyWithParams(slot, pools->createKeyParam)) {
        *slot = NULL;
    }
}

// Must use the key destroyer that matches the creator of the slot; hasKeyFunctions lets a key pool
// exist only when such a pair was supplied.
void PRESTypePluginDefaultEndpointData_finalizeKeySlot(void *buffer, void *parameter) {
    const PRESTypePluginDefaultEndpointDataPools *pools =
        static_cast<const PRESTypePluginDefaultEndpointDataPools *>(parameter);
    void **slot = PRESTypePluginDefaultEndpointData_slotOf(buffer);
    if (*slot == NULL) {
        return;
    }
    if (pools->destroyKey != NULL) {
        pools->destroyKey(*slot);
    } else {
        pools->destroyKeyWithParams(slot, pools->destroyKeyParam);
    }
    *slot = NULL;
}

// The object of a free slot, the slot becoming the handle. A slot whose creator failed when
// the pool grew gets another try; still empty, it goes back and the pool counts as exhausted.
void *PRESTypePluginDefaultEndpointData_takeSlot(REDAFastBufferPool *pool,
                                                 REDAFastBufferPoolBufferInitializeFunction initialize,
                                                 PRESTypePluginDefaultEndpointDataPools *pools,
                                                 void **handle) {
    // NULL from the pool means it has no free slot and could not grow. The caller's handle is left
    // unwritten in this case, as it is when the creator fails below.
    void **slot = static_cast<void **>(REDAFastBufferPool_getBuffer(pool));
    if (slot == NULL) {
        return NULL;
    }
    // A slot that already holds an object skips the creator, so a sample or key comes back with
    // the contents its last user left in it.
    if (*slot == NULL) {
        initialize(slot, pools);
    }
    if (*slot == NULL) {
        // Without this the slot would stay taken although nobody holds its handle, and each failed
        // attempt would shrink the pool by one.
        REDAFastBufferPool_returnBuffer(pool, slot);
        return NULL;
    }
    *handle = slot;
    return *slot;
}

// Creator and destroyer count only as a pair of the same kind. With just one of them no pool is
// made, and getSample then reports that no sample is available instead of building objects that
// could not be destroyed.
bool PRESTypePluginDefaultEndpointData_hasSampleFunctions(
    const PRESTypePluginDefaultEndpointDataPools *pools) {
    return (pools->createSample != NULL && pools->destroySample != NULL) ||
           (pools->createSampleWithParams != NULL && pools->destroySampleWithParams != NULL);
}

bool PRESTypePluginDefaultEndpointData_hasKeyFunctions(const PRESTypePluginDefaultEndpointDataPools *pools) {
    return (pools->createKey != NULL && pools->destroyKey != NULL) ||
           (pools->createKeyWithParams != NULL && pools->destroyKeyWithParams != NULL);
}

// A pool of one-pointer slots, without mutex: the endpoint's exclusive area guards it.
REDAFastBufferPool *PRESTypePluginDefaultEndpointData_newSlotPool(
    int32_t initial, int32_t maximal, REDAFastBufferPoolBufferInitializeFunction initialize,
    REDAFastBufferPoolBufferFinalizeFunction finalize, PRESTypePluginDefaultEndpointDataPools *pools) {
    // The same pools structure is the parameter of both callbacks. It is therefore filled before
    // this call and freed after the pool is deleted.
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth.initial = initial;
    property.growth.maximal = maximal;
    property.growth.increment = -1;
    return REDAFastBufferPool_newWithNotification((int32_t)sizeof(void *), (int32_t)alignof(void *),
                                                  initialize, pools, finalize, pools, &property);
}

// Common part of both constructors. It allocates the endpoint data and its pools structure, copies
// the creator and destroyer set into it, prepares an empty key stream, and gives a reader its
// sample pool. Key pool, key buffer and writer pools come later, from getKey, createMD5Stream and
// createWriterPool.
PRESTypePluginEndpointData PRESTypePluginDefaultEndpointData_newCommon(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    const PRESTypePluginDefaultEndpointDataPools *functions, const char *methodName) {
    if (endpointInfo == NULL) {
        PRESTypePlugin_preconditionFailed(methodName, "endpointInfo == NULL");
        return NULL;
    }
    PRESTypePluginDefaultEndpointData *data = NULL;
    if (QAVOsapiHeap_allocateStructure(&data, PRESTypePluginDefaultEndpointData) == NULL) {
        PRESTypePlugin_logError(methodName, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                (int)sizeof(PRESTypePluginDefaultEndpointData));
        return NULL;
    }
    PRESTypePluginDefaultEndpointDataPools *pools = NULL;
    if (QAVOsapiHeap_allocateStructure(&pools, PRESTypePluginDefaultEndpointDataPools) == NULL) {
        PRESTypePlugin_logError(methodName, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                (int)sizeof(PRESTypePluginDefaultEndpointDataPools));
        // The two structures are not linked yet, so the endpoint data is freed directly here.
        // After the link below, failures go through delete.
        QAVOsapiHeap_freeStructure(data);
        return NULL;
    }
    *pools = *functions;
    // The callers zero the set before filling it, so the copy also clears the pool pointers, the
    // arrays and the encapsulation count. Delete and the "writer pools exist" test of
    // createWriterPool rely on those NULLs.
    data->pools = pools;
    // A NULL buffer means the key stream has not been made yet; createMD5Stream tests for it.
    // Big-endian order makes the serialized key the same on every host.
    QAVCdrStream_setBuffer(&data->md5Stream, NULL, 0);
    QAVCdrStream_setByteOrder(&data->md5Stream, QAVCdr_BIG_ENDIAN);
    data->md5Stream.encapsulationId = QAVCdr_ENCAPSULATION_ID_CDR_BE;

    // A writer, a reader with a sample maximum of 0, and a type without a creator and destroyer
    // pair all go without a sample pool. That is not an error here: getSample returns NULL for
    // them.
    if (endpointInfo->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_READER && endpointInfo->maxSamples != 0 &&
        PRESTypePluginDefaultEndpointData_hasSampleFunctions(pools)) {
        pools->samplePool = PRESTypePluginDefaultEndpointData_newSlotPool(
            endpointInfo->initialSamples, endpointInfo->maxSamples,
            PRESTypePluginDefaultEndpointData_initializeSampleSlot,
            PRESTypePluginDefaultEndpointData_finalizeSampleSlot, pools);
        if (pools->samplePool == NULL) {
            PRESTypePlugin_logError(methodName, &QAVLOG_CREATION_FAILURE_s, "sample pool");
            PRESTypePluginDefaultEndpointData_delete(data);
            return NULL;
        }
    }
    // getKey reads this copy when it makes the key pool on first use, long after the caller's
    // structure may be gone.
    pools->endpointInfo = *endpointInfo;
    data->participantData = participantData;
    return data;
}

// ---- writer pools ----

// The temporary arrays of createWriterPool, released on every exit.
struct PRESTypePluginWriterPoolScratch {
    // Kept in 64 bits so that adding header words or comparing with limits cannot wrap, even for a
    // type whose maximum is near the 32-bit top.
    int64_t *maxSampleSizes = NULL;
    ~PRESTypePluginWriterPoolScratch() { QAVOsapiHeap_freeArray(maxSampleSizes); }
};

// Allocates one per-encapsulation array of count elements.
template <typename T>
bool PRESTypePluginDefaultEndpointData_allocateArray(T **array, int32_t count, const char *methodName) {
    // The element type follows from the pointer passed in, so one helper serves the pool, int32
    // and int64 arrays. On failure the arrays already made stay where they are: those of the pools
    // structure for delete, the scratch array for its destructor.
    if (QAVOsapiHeap_allocateArray(array, count, T) == NULL) {
        PRESTypePlugin_logError(methodName, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd, (int)count, (int)sizeof(T));
        return false;
    }
    return true;
}

// A history kept in ODBC keeps its own buffers.
bool PRESTypePluginDefaultEndpointData_usesOdbcHistory(const PRESTypePluginDefaultEndpointData *data,
                                                       const PRESTypePluginEndpointInfo *endpointInfo) {
    // Decides whether createWriterPool makes any pools. The endpoint's own property is asked first
    // and the participant's setting is the fallback.
    const PRESTypePluginDefaultParticipantData *participant =
        static_cast<const PRESTypePluginDefaultParticipantData *>(data->participantData);
    if (participant == NULL) {
        return false;
    }
    const char *historyPlugin = PRESTypePlugin_lookupProperty(&endpointInfo->properties,
                                                              PRES_TYPEPLUGIN_HISTORY_PLUGIN_NAME_PROPERTY);
    // A plugin named on the endpoint settles the question alone: any other name than the ODBC one
    // gives false even when the participant has ODBC history switched on.
    if (historyPlugin != NULL) {
        return strcmp(historyPlugin, PRES_TYPEPLUGIN_ODBC_HISTORY_PLUGIN_NAME) == 0;
    }
    return participant->odbcHistory != 0;
}

// The id array and the five per-encapsulation arrays.
bool PRESTypePluginDefaultEndpointData_allocateWriterArrays(PRESTypePluginDefaultEndpointDataPools *pools,
                                                            const PRESTypePluginEndpointInfo *endpointInfo,
                                                            const char *methodName) {
    // An endpoint that lists no encapsulation is treated as offering one, little-endian CDR, so
    // the later loops run at least once and every index below the count has an id.
    const bool listed = endpointInfo->encapsulationCount > 0;
    const int32_t count = listed ? endpointInfo->encapsulationCount : 1;
    if (QAVOsapiHeap_allocateArray(&pools->encapsulationIds, count, uint16_t) == NULL) {
        PRESTypePlugin_logError(methodName, &QAVLOG_ANY_FAILURE_s, "allocate encapsulations array");
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        pools->encapsulationIds[i] =
            listed ? endpointInfo->encapsulations[i].encapsulationId : QAVCdr_ENCAPSULATION_ID_CDR_LE;
    }
    // Set after the ids are filled in, so a failed id allocation leaves a count of 0 and
    // findEncapsulation has nothing to walk.
    pools->encapsulationCount = count;
    // The chain stops at the first failure, leaving the remaining pointers NULL. All arrays share
    // one index: entry i of each belongs to encapsulationIds[i].
    return PRESTypePluginDefaultEndpointData_allocateArray(&pools->writerPools, count, methodName) &&
           PRESTypePluginDefaultEndpointData_allocateArray(&pools->poolThresholds, count, methodName) &&
           PRESTypePluginDefaultEndpointData_allocateArray(&pools->dynamicMemoryLimits, count, methodName) &&
           PRESTypePluginDefaultEndpointData_allocateArray(&pools->dynamicBytesInUse, count, methodName) &&
           PRESTypePluginDefaultEndpointData_allocateArray(&pools->batchBufferSizes, count, methodName);
}

// The batch buffer size of one encapsulation whose largest sample takes maxSize octets.
// 0 when the dimensions give no usable buffer.
int32_t PRESTypePluginDefaultEndpointData_batchBufferSize(const PRESTypePluginEndpointInfo *info,
                                                          int64_t maxSize, int32_t threshold) {
    // A sample above the threshold does not shape the batch: m is the smaller of the largest
    // sample and the threshold. With a largest sample of 5000 and a threshold of 1004, m is 1004;
    // with a threshold of -1 it stays 5000.
    int64_t m = maxSize;
    if (threshold >= 0 && threshold <= m) {
        m = threshold;
    }
    int64_t size = 0;
    // With -1 the octets do not bound the batch, so the sample count must. For m = 103 and 10
    // samples, the 99 octets after the header round up to 100, as (103 - 1) & ~3 gives, and the
    // size is 1000. The buffer made from it then has 1004 octets, the header counted once.
    if (info->batchMaxDataBytes == -1) {
        if (info->batchMaxSamples < 1 || m < 1) {
            return 0;  // neither dimension bounds the batch
        }
        // Every sample of a full batch but the encapsulation header, which a batch has once.
        size = ((m - 1) & ~(int64_t)3) * (int64_t)info->batchMaxSamples;
    } else if (info->batchMaxDataBytes != 0 && info->batchMaxDataBytes < m &&
               info->batchEnforceMaxDataBytes == 0) {
        // The octet limit is smaller than one largest sample and is not enforced, so the buffer
        // grows to hold that sample. With m = 2000 and a limit of 1024 the size is 1996, and the 4
        // octets added later bring it back to 2000.
        size = m - 4;
    } else {
        // The configured limit is used as it is, either because it holds a largest sample or
        // because it is enforced. A limit of 0 also lands here and is turned into "no usable
        // buffer" below.
        size = info->batchMaxDataBytes;
    }
    // The buffer carries 4 more octets and a header word; an unlimited sample count or a
    // product beyond that cannot be a buffer.
    if (size <= 0 || size > PRES_TYPEPLUGIN_MAX_BUFFER_LENGTH - 4) {
        return 0;
    }
    // The check above keeps size between 1 and the largest buffer length less 4, so the narrowing
    // loses nothing and 0 stays free to mean failure.
    return (int32_t)size;
}

// Initial and maximal buffers of every writer pool, before the properties.
void PRESTypePluginDefaultEndpointData_defaultGrowth(const PRESTypePluginEndpointInfo *info, int32_t *initial,
                                                     int32_t *maximal) {
    // With at most 8 batches the maximum becomes 9; INT32_MAX stays put since adding one would
    // overflow. A batch maximum of 0 or below is passed on unchanged, whereas without batching a
    // sample maximum of 0 becomes -1, unlimited. The values are not checked here:
    // readGrowthProperties does that after the properties had their say.
    if (info->batchingEnabled) {
        *initial = info->initialBatches;
        // One more than the batches the writer may hold: the batch being filled.
        *maximal = info->maxBatches > 0 ? (info->maxBatches == INT32_MAX ? INT32_MAX : info->maxBatches + 1)
                                        : info->maxBatches;
    } else {
        *initial = info->initialSamples;
        *maximal = info->maxSamples == 0 ? -1 : info->maxSamples;
    }
}

// Applies "pool_initial_buffers" and "pool_max_buffers" and checks the pair.
bool PRESTypePluginDefaultEndpointData_readGrowthProperties(const PRESPropertyList *properties,
                                                            int32_t *initial, int32_t *maximal,
                                                            const char *methodName) {
    // On entry both outputs hold the defaults from defaultGrowth, and a property that is absent
    // leaves its default in place. The checks below therefore apply to defaults as well as to
    // configured values.
    const char *initialText =
        PRESTypePlugin_lookupProperty(properties, PRES_TYPEPLUGIN_POOL_INITIAL_BUFFERS_PROPERTY);
    const char *maximalText =
        PRESTypePlugin_lookupProperty(properties, PRES_TYPEPLUGIN_POOL_MAX_BUFFERS_PROPERTY);
    if (initialText != NULL &&
        PRESTypePlugin_parseInt32(initialText, 10, initial) != PRES_TYPEPLUGIN_NUMBER_OK) {
        PRESTypePlugin_logError(methodName, &PRES_TYPEPLUGIN_PROPERTY_PARSE_FAILURE_s,
                                PRES_TYPEPLUGIN_POOL_INITIAL_BUFFERS_PROPERTY);
        return false;
    }
    if (maximalText != NULL &&
        PRESTypePlugin_parseInt32(maximalText, 10, maximal) != PRES_TYPEPLUGIN_NUMBER_OK) {
        PRESTypePlugin_logError(methodName, &PRES_TYPEPLUGIN_PROPERTY_PARSE_FAILURE_s,
                                PRES_TYPEPLUGIN_POOL_MAX_BUFFERS_PROPERTY);
        return false;
    }
    // At least one buffer must exist from the start. An endpoint whose initial sample or batch
    // count is 0 fails here unless the property raises it.
    if (*initial < 1) {
        PRESTypePlugin_logError(methodName, &PRES_TYPEPLUGIN_INCONSISTENT_VALUE_s,
                                PRES_TYPEPLUGIN_POOL_INITIAL_BUFFERS_PROPERTY);
        return false;
    }
    // Covers a maximum that was configured. As the initial count is at least 1 by now, this also
    // rejects a configured 0 or a negative value other than -1, so the two checks that follow can
    // fire only for a default maximum.
    if (maximalText != NULL && *maximal != -1 && *maximal < *initial) {
        PRESTypePlugin_logError(
            methodName, &QAVLOG_INVALID_s,
            "inconsistent writer fast buffer memory limit (cannot be smaller than initial_sample)");
        return false;
    }
    if (*maximal != -1 && *maximal <= 0) {
        PRESTypePlugin_logError(methodName, &PRES_TYPEPLUGIN_INCONSISTENT_VALUE_s,
                                PRES_TYPEPLUGIN_POOL_MAX_BUFFERS_PROPERTY);
        return false;
    }
    // Reached with a default maximum, for example 4 samples at most while the property asks for 10
    // buffers at the start.
    if (*maximal > 0 && *maximal < *initial) {
        PRESTypePlugin_logError(methodName, &PRES_TYPEPLUGIN_INCONSISTENT_VALUES_ss,
                                PRES_TYPEPLUGIN_POOL_INITIAL_BUFFERS_PROPERTY,
                                PRES_TYPEPLUGIN_POOL_MAX_BUFFERS_PROPERTY);
        return false;
    }
    return true;
}

// Thresholds from "pool_buffer_max_size", each positive one raised by the encapsulation
// header that the buffer also holds.
bool PRESTypePluginDefaultEndpointData_readThresholds(PRESTypePluginDefaultEndpointDataPools *pools,
                                                      const PRESPropertyList *properties,
                                                      const char *methodName) {
    // The thresholds decide per encapsulation where a buffer comes from: -1 means from the pool
    // whatever the size, 0 means no pool at all, and a positive value means the pool up to that
    // many octets and the heap above.
    if (!PRESTypePlugin_getEncapsulationPropertyValueAsInt(
            pools->poolThresholds, NULL, PRES_TYPEPLUGIN_POOL_BUFFER_MAX_SIZE_PROPERTY, properties,
            pools->encapsulationCount, pools->encapsulationIds)) {
        PRESTypePlugin_logError(methodName, &PRES_TYPEPLUGIN_PROPERTY_PARSE_FAILURE_s,
                                PRES_TYPEPLUGIN_POOL_BUFFER_MAX_SIZE_PROPERTY);
        return false;
    }
    for (int32_t i = 0; i < pools->encapsulationCount; ++i) {
        // The property counts sample octets without the encapsulation header, while getBuffer
        // compares against a size that includes it. 0 and -1 are meanings, not sizes, so they are
        // not raised.
        int32_t *threshold = &pools->poolThresholds[i];
        if (*threshold > 0) {
            // A threshold near the top stays at the top.
            *threshold = *threshold > INT32_MAX - QAVCdr_ENCAPSULATION_HEADER_SIZE
                             ? INT32_MAX
                             : *threshold + QAVCdr_ENCAPSULATION_HEADER_SIZE;
        }
        // Choosing between pool and heap needs each sample's size.
        if (*threshold != -1 && pools->getSerializedSampleSize == NULL) {
            // Found at creation, not at the first write: without the size function getBuffer could
            // not tell a small sample from one that exceeds the threshold.
            PRESTypePlugin_logError(methodName, &QAVLOG_CREATION_FAILURE_s,
                                    "writer buffer pool (getSerializedSampleSizeFnc not provided but "
                                    "bufferPoolThreshold != UNLIMITED)");
            return false;
        }
    }
    return true;
}

// Fills the batch size of each encapsulation. It reads the thresholds, so readThresholds has to
// run first.
bool PRESTypePluginDefaultEndpointData_sizeBatches(PRESTypePluginDefaultEndpointDataPools *pools,
                                                   const PRESTypePluginEndpointInfo *info,
                                                   const PRESTypePluginWriterPoolScratch *scratch,
                                                   const char *methodName) {
    // The sizes stay 0, and that 0 is how createBufferPools and getBuffer recognize that there is
    // no batching.
    if (!info->batchingEnabled) {
        return true;
    }
    for (int32_t i = 0; i < pools->encapsulationCount; ++i) {
        pools->batchBufferSizes[i] = PRESTypePluginDefaultEndpointData_batchBufferSize(
            info, scratch->maxSampleSizes[i], pools->poolThresholds[i]);
        // One encapsulation without a usable size fails the whole creation. If it went on, the 0
        // would be read as "not batching" and buffers would be sized for a single sample.
        if (pools->batchBufferSizes[i] == 0) {
            PRESTypePlugin_logError(methodName, &QAVLOG_CREATION_FAILURE_s,
                                    "writer buffer pool (inconsistent batch dimension values)");
            return false;
        }
    }
    return true;
}

// Limits from "dynamic_memory_max_bytes"; a limit must leave room for the largest sample.
bool PRESTypePluginDefaultEndpointData_readDynamicLimits(PRESTypePluginDefaultEndpointDataPools *pools,
                                                         const PRESPropertyList *properties,
                                                         const PRESTypePluginWriterPoolScratch *scratch,
                                                         const char *methodName) {
    // Each encapsulation has its own limit and its own count of octets in use. -1 means no limit,
    // and getBuffer then does not count at all.
    if (!PRESTypePlugin_getEncapsulationPropertyValueAsInt(
            pools->dynamicMemoryLimits, NULL, PRES_TYPEPLUGIN_DYNAMIC_MEMORY_MAX_BYTES_PROPERTY, properties,
            pools->encapsulationCount, pools->encapsulationIds)) {
        PRESTypePlugin_logError(methodName, &PRES_TYPEPLUGIN_PROPERTY_PARSE_FAILURE_s,
                                PRES_TYPEPLUGIN_DYNAMIC_MEMORY_MAX_BYTES_PROPERTY);
        return false;
    }
    for (int32_t i = 0; i < pools->encapsulationCount; ++i) {
        // The comparison is made in 64 bits because the largest size is. A limit of 1000 with a
        // largest sample of 1200 is refused here, before any sample that big is written.
        if (pools->dynamicMemoryLimits[i] != -1 &&
            pools->dynamicMemoryLimits[i] < scratch->maxSampleSizes[i]) {
            PRESTypePlugin_logError(methodName, &QAVLOG_INVALID_s,
                                    "inconsistent writer dynamic buffer memory limit (cannot be smaller than "
                                    "serializesSampleMaxSize)");
            return false;
        }
    }
    return true;
}

// One pool per encapsulation whose threshold is not 0: a batch buffer, or the largest sample
// cut to the threshold, after the header word.
bool PRESTypePluginDefaultEndpointData_createBufferPools(PRESTypePluginDefaultEndpointDataPools *pools,
                                                         const REDAFastBufferPoolProperty *property,
                                                         const PRESTypePluginWriterPoolScratch *scratch,
                                                         const char *methodName) {
    for (int32_t i = 0; i < pools->encapsulationCount; ++i) {
        const int32_t threshold = pools->poolThresholds[i];
        // getBuffer sees the NULL left in writerPools and takes every buffer from the heap, batch
        // buffers included.
        if (threshold == 0) {
            continue;  // every buffer of this encapsulation is allocated
        }
        // With a largest sample of 5000 and a threshold of 1004, length is 1004 and each block has
        // 1008 octets. With a threshold of -1 it is 5000 and 5004. A batch size of 1000 gives 1004
        // and 1008, the 4 extra octets being for the encapsulation header.
        int64_t length = scratch->maxSampleSizes[i];
        if (pools->batchBufferSizes[i] != 0) {
            length = (int64_t)pools->batchBufferSizes[i] + 4;
        } else if (threshold > 0 && threshold < length) {
            length = threshold;
        }
        // A type whose largest size is INT32_MAX fails here when its threshold is -1, since the
        // limit is INT32_MAX - 8. A positive threshold such as 64000 cuts the length and lets the
        // pool be made.
        if (length > PRES_TYPEPLUGIN_MAX_BUFFER_LENGTH) {
            PRESTypePlugin_logError(methodName, &QAVLOG_CREATION_FAILURE_s, PRES_TYPEPLUGIN_WRITER_POOL);
            return false;
        }
        pools->writerPools[i] = REDAFastBufferPool_new((int32_t)length + PRES_TYPEPLUGIN_BUFFER_HEADER_SIZE,
                                                       PRES_TYPEPLUGIN_BUFFER_ALIGNMENT, property);
        // Pools of earlier encapsulations stay in the array; delete walks the whole array and
        // releases them.
        if (pools->writerPools[i] == NULL) {
            PRESTypePlugin_logError(methodName, &QAVLOG_CREATION_FAILURE_s, PRES_TYPEPLUGIN_WRITER_POOL);
            return false;
        }
    }
    return true;
}

// A linear search that returns the first match, so with an id listed twice both getBuffer and
// returnBuffer settle on the same entry. Before createWriterPool, or with ODBC history, the count
// is 0 and the result is -1.
int32_t PRESTypePluginDefaultEndpointData_findEncapsulation(
    const PRESTypePluginDefaultEndpointDataPools *pools, uint16_t encapsulationId) {
    for (int32_t i = 0; i < pools->encapsulationCount; ++i) {
        if (pools->encapsulationIds[i] == encapsulationId) {
            return i;
        }
    }
    return -1;
}

}  // namespace

PRESTypePluginEndpointData PRESTypePluginDefaultEndpointData_newWithKeyPool(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    PRESTypePluginDefaultCreateFunction createSample, PRESTypePluginDefaultDestroyFunction destroySample,
    PRESTypePluginDefaultCreateFunction createKey, PRESTypePluginDefaultDestroyFunction destroyKey) {
    PRESTypePluginDefaultEndpointDataPools functions;
    // Zeroing leaves the functions with parameters NULL, which is how the slot callbacks know to
    // use the plain ones.
    memset(&functions, 0, sizeof(functions));
    functions.createSample = createSample;
    functions.destroySample = destroySample;
    functions.createKey = createKey;
    functions.destroyKey = destroyKey;
    return PRESTypePluginDefaultEndpointData_newCommon(participantData, endpointInfo, &functions,
                                                       "PRESTypePluginDefaultEndpointData_newWithKeyPool");
}

// The same endpoint data for creators and destroyers that take a parameter. The four parameter
// pointers are stored as they are and used whenever a pool grows or is deleted, so what they point
// to must live as long as the endpoint data.
PRESTypePluginEndpointData PRESTypePluginDefaultEndpointData_newWithParams(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    PRESTypePluginDefaultCreateWithParamsFunction createSample, void *createSampleParam,
    PRESTypePluginDefaultDestroyWithParamsFunction destroySample, void *destroySampleParam,
    PRESTypePluginDefaultCreateWithParamsFunction createKey, void *createKeyParam,
    PRESTypePluginDefaultDestroyWithParamsFunction destroyKey, void *destroyKeyParam) {
    PRESTypePluginDefaultEndpointDataPools functions;
    memset(&functions, 0, sizeof(functions));
    functions.createSampleWithParams = createSample;
    functions.createSampleParam = createSampleParam;
    functions.destroySampleWithParams = destroySample;
    functions.destroySampleParam = destroySampleParam;
    functions.createKeyWithParams = createKey;
    functions.createKeyParam = createKeyParam;
    functions.destroyKeyWithParams = destroyKey;
    functions.destroyKeyParam = destroyKeyParam;
    // The local set may go out of scope after the call because newCommon copies it into its own
    // allocation.
    return PRESTypePluginDefaultEndpointData_newCommon(participantData, endpointInfo, &functions,
                                                       "PRESTypePluginDefaultEndpointData_newWithParams");
}

// Releases everything the endpoint owns in an order that respects who still needs what. Buffers on
// loan from the heap are not listed anywhere, so they must be given back with returnBuffer before
// this call.
void PRESTypePluginDefaultEndpointData_delete(PRESTypePluginEndpointData endpointData) {
    PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_of(endpointData);
    if (data == NULL) {
        return;
    }
    PRESTypePluginDefaultEndpointDataPools *pools = data->pools;
    // The stream holds the only pointer to the key buffer, so the buffer is freed before the
    // stream is reset.
    QAVOsapiHeap_freeBufferAligned(data->md5Stream.buffer);
    QAVCdrStream_setBuffer(&data->md5Stream, NULL, 0);
    QAVCdrStream_setByteOrder(&data->md5Stream, QAVCdr_LITTLE_ENDIAN);
    data->md5Stream.encapsulationId = QAVCdr_ENCAPSULATION_ID_CDR_LE;
    // This sample was made directly by the creator and belongs to no pool. It goes first because
    // destroySample finds the destroyer through the pools structure, which is freed further down.
    if (data->keyHashSample != NULL) {
        PRESTypePluginDefaultEndpointData_destroySample(data, data->keyHashSample);
        data->keyHashSample = NULL;
    }
    if (pools != NULL) {
        // Deleting these pools runs the slot finalizers, which read the destroyers from the pools
        // structure. That is why the structure itself is freed last.
        REDAFastBufferPool_delete(pools->samplePool);
        REDAFastBufferPool_delete(pools->keyPool);
        // When the array could not be allocated the count is already set, so the count alone does
        // not tell whether there is anything to walk.
        if (pools->writerPools != NULL) {
            for (int32_t i = 0; i < pools->encapsulationCount; ++i) {
                REDAFastBufferPool_delete(pools->writerPools[i]);
            }
        }
        QAVOsapiHeap_freeArray(pools->writerPools);
        QAVOsapiHeap_freeArray(pools->poolThresholds);
        QAVOsapiHeap_freeArray(pools->dynamicMemoryLimits);
        QAVOsapiHeap_freeArray(pools->dynamicBytesInUse);
        QAVOsapiHeap_freeArray(pools->batchBufferSizes);
        QAVOsapiHeap_freeArray(pools->encapsulationIds);
        QAVOsapiHeap_freeStructure(pools);
    }
    QAVOsapiHeap_freeStructure(data);
}

// Prepares what is needed to serialize a key for its hash: a buffer for the largest key and a
// sample to work on. It may succeed once per endpoint; an existing buffer makes a second call
// fail.
int PRESTypePluginDefaultEndpointData_createMD5Stream(PRESTypePluginEndpointData endpointData,
                                                      uint32_t keyMaxSize) {
    static const char *const METHOD_NAME = "PRESTypePluginDefaultEndpointData_createMD5Stream";
    PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_of(endpointData);
    if (data == NULL || data->md5Stream.buffer != NULL || keyMaxSize > (uint32_t)INT32_MAX) {
        PRESTypePlugin_preconditionFailed(METHOD_NAME,
                                          "endpointData == NULL || stream exists || keyMaxSize > INT32_MAX");
        return 0;
    }
    // Recorded even for 0. A type with an empty key then succeeds without a buffer or a key hash
    // sample, so users of either must expect NULL.
    data->keyMaxSize = (int32_t)keyMaxSize;
    if (keyMaxSize == 0) {
        return 1;
    }
    char *buffer = NULL;
    if (QAVOsapiHeap_allocateBufferAligned(&buffer, keyMaxSize, PRES_TYPEPLUGIN_MD5_STREAM_ALIGNMENT) ==
        NULL) {
        PRESTypePlugin_logError(METHOD_NAME, &QAVOSAPI_HEAP_ALIGNED_STRUCTURE_FAILURE_dd, (int)keyMaxSize,
                                (int)PRES_TYPEPLUGIN_MD5_STREAM_ALIGNMENT);
        return 0;
    }
    // From here the stream owns the buffer and delete frees it through md5Stream.buffer, also when
    // the sample below cannot be made.
    QAVCdrStream_setBuffer(&data->md5Stream, buffer, (int32_t)keyMaxSize);
    data->md5Stream.reserved1 = 0;
    data->md5Stream.reserved2 = 0;
    data->md5Stream.reserved3 = 0;
    // Taken from the creator and not from the sample pool, so it works for writers, which have no
    // such pool, and does not use up one of a reader's slots.
    data->keyHashSample = PRESTypePluginDefaultEndpointData_createSample(data);
    if (data->keyHashSample == NULL) {
        PRESTypePlugin_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "sample");
        // The buffer stays attached to the stream, so calling again is refused as "stream exists";
        // the endpoint data is to be deleted instead.
        return 0;
    }
    return 1;
}

// Sets up the writer side: one entry per encapsulation with its id, threshold, dynamic limit and
// batch size, and a buffer pool where the threshold allows one. Returns 0 on failure and leaves
// the partial state for delete.
int PRESTypePluginDefaultEndpointData_createWriterPool(
    PRESTypePluginEndpointData endpointData, const PRESTypePluginEndpointInfo *endpointInfo,
    PRESTypePluginGetSerializedSampleMaxSizeFunction getSerializedSampleMaxSize,
    PRESTypePluginEndpointData getSerializedSampleMaxSizeParam,
    PRESTypePluginGetSerializedSampleSizeFunction getSerializedSampleSize,
    PRESTypePluginEndpointData getSerializedSampleSizeParam) {
    static const char *const METHOD_NAME = "PRESTypePluginDefaultEndpointData_createWriterPool";
    PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_of(endpointData);
    // The id array marks that this ran before, so a call that got as far as allocating it cannot
    // be repeated, even if a later step failed.
    if (data == NULL || endpointInfo == NULL || getSerializedSampleMaxSize == NULL ||
        endpointInfo->encapsulationCount < 0 ||
        (endpointInfo->encapsulationCount > 0 && endpointInfo->encapsulations == NULL) ||
        data->pools->encapsulationIds != NULL) {
        PRESTypePlugin_preconditionFailed(METHOD_NAME,
                                          "NULL argument || bad encapsulation list || writer pools exist");
        return 0;
    }
    // Success without any pool or encapsulation entry. getBuffer on such an endpoint finds no
    // encapsulation and returns 0.
    if (PRESTypePluginDefaultEndpointData_usesOdbcHistory(data, endpointInfo)) {
        return 1;
    }
    PRESTypePluginDefaultEndpointDataPools *pools = data->pools;
    if (!PRESTypePluginDefaultEndpointData_allocateWriterArrays(pools, endpointInfo, METHOD_NAME)) {
        return 0;
    }
    const int32_t count = pools->encapsulationCount;
    PRESTypePluginWriterPoolScratch scratch;
    if (!PRESTypePluginDefaultEndpointData_allocateArray(&scratch.maxSampleSizes, count, METHOD_NAME)) {
        return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        // The values for an endpoint without properties: pool whatever the size, no dynamic limit,
        // nothing in use, no batching. They are set for every entry before the property readers
        // run over the arrays.
        pools->poolThresholds[i] = -1;
        pools->dynamicMemoryLimits[i] = -1;
        pools->dynamicBytesInUse[i] = 0;
        pools->batchBufferSizes[i] = 0;
        scratch.maxSampleSizes[i] =
            getSerializedSampleMaxSize(getSerializedSampleMaxSizeParam, 1, pools->encapsulationIds[i], 0);
    }
    pools->getSerializedSampleSize = getSerializedSampleSize;
    // Without a parameter of its own the size function is given this endpoint data, so a type's
    // ordinary size function can be passed as it is.
    pools->getSerializedSampleSizeParam =
        getSerializedSampleSizeParam != NULL ? getSerializedSampleSizeParam : endpointData;

    const PRESPropertyList *properties = &endpointInfo->properties;
    REDAFastBufferPoolProperty growth = REDAFastBufferPoolProperty_DEFAULT;
    growth.growth.increment = -1;
    PRESTypePluginDefaultEndpointData_defaultGrowth(endpointInfo, &growth.growth.initial,
                                                    &growth.growth.maximal);
    // The order matters: the batch sizes need the thresholds, and the pools need thresholds, batch
    // sizes and growth. The pools come last so that a bad property is found before any buffer
    // memory is reserved, and the first failing step ends the chain.
    return PRESTypePluginDefaultEndpointData_readThresholds(pools, properties, METHOD_NAME) &&
           PRESTypePluginDefaultEndpointData_sizeBatches(pools, endpointInfo, &scratch, METHOD_NAME) &&
           PRESTypePluginDefaultEndpointData_readGrowthProperties(properties, &growth.growth.initial,
                                                                  &growth.growth.maximal, METHOD_NAME) &&
           PRESTypePluginDefaultEndpointData_readDynamicLimits(pools, properties, &scratch, METHOD_NAME) &&
           PRESTypePluginDefaultEndpointData_createBufferPools(pools, &growth, &scratch, METHOD_NAME);
}

// ---- samples and keys ----

void *PRESTypePluginDefaultEndpointData_createSample(PRESTypePluginEndpointData endpointData) {
    // Makes a sample outside the pool. The caller owns it and gives it back to destroySample, not
    // to returnSample. The result is NULL when the creator fails and also when no creator was
    // supplied.
    const PRESTypePluginDefaultEndpointDataPools *pools =
        PRESTypePluginDefaultEndpointData_of(endpointData)->pools;
    if (pools->createSample != NULL) {
        return pools->createSample();
    }
    void *sample = NULL;
    if (pools->createSampleWithParams != NULL &&
        !pools->createSampleWithParams(&sample, pools->createSampleParam)) {
        // Whatever a failing creator may have written to the local pointer is not passed on.
        return NULL;
    }
    return sample;
}

// For samples from createSample. A pooled sample must not come here, since its slot would keep a
// pointer to the destroyed object and hand it out again.
void PRESTypePluginDefaultEndpointData_destroySample(PRESTypePluginEndpointData endpointData, void *sample) {
    const PRESTypePluginDefaultEndpointDataPools *pools =
        PRESTypePluginDefaultEndpointData_of(endpointData)->pools;
    if (pools->destroySample != NULL) {
        pools->destroySample(sample);
    } else if (pools->destroySampleWithParams != NULL) {
        // The destroyer gets the address of this function's own copy of the pointer, so the
        // caller's pointer keeps its old value and has to be cleared by the caller, as delete does
        // for keyHashSample.
        pools->destroySampleWithParams(&sample, pools->destroySampleParam);
    }
}

// Lends a pooled sample to a reader. NULL means there is no pool, no free slot, or a creator that
// failed twice for the slot. The handle is written on success alone and is what returnSample
// needs.
void *PRESTypePluginDefaultEndpointData_getSample(PRESTypePluginEndpointData endpointData, void **handle) {
    PRESTypePluginDefaultEndpointDataPools *pools = PRESTypePluginDefaultEndpointData_of(endpointData)->pools;
    if (pools->samplePool == NULL) {
        return NULL;
    }
    return PRESTypePluginDefaultEndpointData_takeSlot(
        pools->samplePool, PRESTypePluginDefaultEndpointData_initializeSampleSlot, pools, handle);
}

// Goes by the handle and ignores the sample pointer. The slot becomes free again while its object
// stays in place for the next getSample.
void PRESTypePluginDefaultEndpointData_returnSample(PRESTypePluginEndpointData endpointData,
                                                    void * /*sample*/, void *handle) {
    const PRESTypePluginDefaultEndpointDataPools *pools =
        PRESTypePluginDefaultEndpointData_of(endpointData)->pools;
    // A NULL handle is ignored, so a caller that sets its handle to NULL before getSample can
    // return it without checking whether the take succeeded.
    if (pools->samplePool != NULL && handle != NULL) {
        REDAFastBufferPool_returnBuffer(pools->samplePool, handle);
    }
}

void *PRESTypePluginDefaultEndpointData_getKey(PRESTypePluginEndpointData endpointData, void **handle) {
    static const char *const METHOD_NAME = "PRESTypePluginDefaultEndpointData_getKey";
    PRESTypePluginDefaultEndpointDataPools *pools = PRESTypePluginDefaultEndpointData_of(endpointData)->pools;
    const PRESTypePluginEndpointInfo *info = &pools->endpointInfo;
    // Made on first use: most readers of keyed types never ask for a key.
    if (pools->keyPool == NULL && info->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_READER &&
        info->keyPoolEnabled && info->maxKeys != 0 &&
        PRESTypePluginDefaultEndpointData_hasKeyFunctions(pools)) {
        pools->keyPool = PRESTypePluginDefaultEndpointData_newSlotPool(
            info->initialKeys, info->maxKeys, PRESTypePluginDefaultEndpointData_initializeKeySlot,
            PRESTypePluginDefaultEndpointData_finalizeKeySlot, pools);
        // keyPool is still NULL after this failure, so the next getKey tries again to create the
        // pool.
        if (pools->keyPool == NULL) {
            PRESTypePlugin_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "key pool");
            return NULL;
        }
    }
    if (pools->keyPool == NULL) {
        return NULL;
    }
    return PRESTypePluginDefaultEndpointData_takeSlot(
        pools->keyPool, PRESTypePluginDefaultEndpointData_initializeKeySlot, pools, handle);
}

// As with samples, the handle alone identifies the slot and the key object stays in it for reuse.
void PRESTypePluginDefaultEndpointData_returnKey(PRESTypePluginEndpointData endpointData, void * /*key*/,
                                                 void *handle) {
    const PRESTypePluginDefaultEndpointDataPools *pools =
        PRESTypePluginDefaultEndpointData_of(endpointData)->pools;
    if (pools->keyPool != NULL && handle != NULL) {
        REDAFastBufferPool_returnBuffer(pools->keyPool, handle);
    }
}

// ---- writer buffers ----

int PRESTypePluginDefaultEndpointData_getBuffer(PRESTypePluginEndpointData endpointData,
                                                PRESTypePluginSerializationBuffer *buffer,
                                                uint16_t encapsulationId, const void *sample) {
    // There are two ways of not getting a buffer. A return of 0 is an error, while 1 with a NULL
    // pointer and length 0 means that the pool or the dynamic limit is used up for now. Callers
    // must check the pointer even after success.
    static const char *const METHOD_NAME = "PRESTypePluginDefaultEndpointData_getBuffer";
    PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_of(endpointData);
    PRESTypePluginDefaultEndpointDataPools *pools = data->pools;
    const int32_t i = PRESTypePluginDefaultEndpointData_findEncapsulation(pools, encapsulationId);
    if (i < 0) {
        return 0;
    }
    const int32_t threshold = pools->poolThresholds[i];
    const int32_t batchSize = pools->batchBufferSizes[i];
    int64_t needed = 0;
    // The size matters only when there is a threshold to compare with. For -1 and for batches it
    // stays 0 and the size function is not called.
    if (threshold >= 0 && batchSize == 0) {
        // Without a sample, buffer->length is an input: the number of octets the caller wants. On
        // every successful return it is overwritten with the length actually provided.
        if (sample == NULL) {
            needed = buffer->length;
        } else if (pools->getSerializedSampleSize != NULL) {
            needed = pools->getSerializedSampleSize(pools->getSerializedSampleSizeParam, 1, encapsulationId,
                                                    0, sample);
        }
        if (needed < 0) {
            return 0;
        }
    }
    REDAFastBufferPool *pool = pools->writerPools[i];
    // With a threshold of 1004, a sample of 900 octets takes a pool buffer and one of 3001 goes to
    // the heap. A threshold of 0 has no pool, so even an empty sample is allocated.
    if (pool != NULL && (threshold == -1 || batchSize != 0 || threshold >= needed)) {
        char *block = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
        // An exhausted pool does not fall back to the heap. That keeps the configured maximum of
        // buffers a real bound on what the writer can have out.
        if (block == NULL) {
            buffer->length = 0;
            buffer->pointer = NULL;
            return 1;
        }
        const int32_t marker = PRES_TYPEPLUGIN_BUFFER_FROM_POOL;
        memcpy(block, &marker, sizeof(marker));
        // The length is all the room the pool buffer has after the header word, not the size of
        // this sample, and may exceed the requested length.
        buffer->length = REDAFastBufferPool_getBufferSize(pool) - PRES_TYPEPLUGIN_BUFFER_HEADER_SIZE;
        buffer->pointer = block + PRES_TYPEPLUGIN_BUFFER_HEADER_SIZE;
        return 1;
    }

    // A sample of 3001 octets is rounded up to 3004, and with the header word the block has 3008.
    // A batch comes here when the threshold is 0 and gets the same length it would have in a pool.
    const int64_t length = batchSize != 0 ? (int64_t)batchSize + 4 : (needed + 3) & ~(int64_t)3;
    if (length > PRES_TYPEPLUGIN_MAX_BUFFER_LENGTH) {
        PRESTypePlugin_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                "Out of dynamic memory (malloc failure)");
        return 0;
    }
    const int32_t blockSize = (int32_t)length + PRES_TYPEPLUGIN_BUFFER_HEADER_SIZE;
    const int32_t limit = pools->dynamicMemoryLimits[i];
    if (limit > 0) {
        // The whole block is charged, header word and rounding included. With a limit of 10000 and
        // 8000 in use, a block of 3008 would reach 11008, so the caller gets the empty buffer. The
        // sum is taken in 64 bits so it cannot wrap near the top.
        if ((int64_t)pools->dynamicBytesInUse[i] + blockSize > limit) {
            buffer->length = 0;
            buffer->pointer = NULL;
            return 1;
        }
    }
    char *block = NULL;
    if (QAVOsapiHeap_allocateBufferAligned(&block, blockSize, PRES_TYPEPLUGIN_BUFFER_ALIGNMENT) == NULL) {
        PRESTypePlugin_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                "Out of dynamic memory (malloc failure)");
        return 0;
    }
    // Charged after the allocation succeeded, so a failed one leaves the count as it was.
    // returnBuffer subtracts under the same condition.
    if (limit > 0) {
        pools->dynamicBytesInUse[i] += blockSize;
    }
    // The block's own size goes in front of the payload, so returnBuffer knows both that it is a
    // heap block and how much to take off the count.
    memcpy(block, &blockSize, sizeof(blockSize));
    buffer->length = (int32_t)length;
    buffer->pointer = block + PRES_TYPEPLUGIN_BUFFER_HEADER_SIZE;
    return 1;
}

// Gives back what getBuffer provided. The encapsulation id must be the one used to get the buffer,
// because it selects the pool or the counter that is credited. The caller's structure is not
// cleared, and a buffer may be returned once.
void PRESTypePluginDefaultEndpointData_returnBuffer(PRESTypePluginEndpointData endpointData,
                                                    PRESTypePluginSerializationBuffer *buffer,
                                                    uint16_t encapsulationId) {
    PRESTypePluginDefaultEndpointDataPools *pools = PRESTypePluginDefaultEndpointData_of(endpointData)->pools;
    const int32_t i = PRESTypePluginDefaultEndpointData_findEncapsulation(pools, encapsulationId);
    if (i < 0 || buffer == NULL || buffer->pointer == NULL) {
        return;  // an empty buffer stands for "none was available"
    }
    // The pointer must be exactly the one getBuffer set. If the caller had moved it forward,
    // payload octets would be read as the marker.
    char *block = buffer->pointer - PRES_TYPEPLUGIN_BUFFER_HEADER_SIZE;
    int32_t marker = 0;
    memcpy(&marker, block, sizeof(marker));
    if (marker == PRES_TYPEPLUGIN_BUFFER_FROM_POOL) {
        REDAFastBufferPool_returnBuffer(pools->writerPools[i], block);
        return;
    }
    // Limits are fixed once createWriterPool is done, so this test gives the same answer as when
    // the block was charged, and the marker is exactly the amount added then.
    if (pools->dynamicMemoryLimits[i] > 0) {
        pools->dynamicBytesInUse[i] -= marker;
    }
    // The allocation began at the header word, so it is the block that is freed and not the
    // payload pointer.
    QAVOsapiHeap_freeBufferAligned(block);
}
