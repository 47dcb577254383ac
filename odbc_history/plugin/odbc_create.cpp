// create_history: the record and its connection, the pools and caches every cached instance and
// sample draws from, the row records the statements bind, the tables and the statements.

#include <cstdint>
#include <cstring>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/plugin/odbc_log.h"
#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"

namespace {

constexpr const char *WriterHistoryOdbc_CREATE_NAME = "WriterHistoryOdbcPlugin_createHistory";

// Small values are raised rather than refused: an initial count or a size below 1 becomes 1, an
// alignment below 1 becomes 4. An inline QoS size of 0 thus still gives a valid pool, with buffers
// of one byte.
REDAFastBufferPool *WriterHistoryOdbc_pool(int32_t size, int32_t alignment, int32_t initial,
                                           int32_t maximal) {
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth = {initial < 1 ? 1 : initial, maximal, -1};
    property.zeroBufferContent = 1;
    return REDAFastBufferPool_new(size < 1 ? 1 : size, alignment < 1 ? 4 : alignment, &property);
}

// Growth of a pool that follows a cache: initial + 1, maximal + 2 (unlimited stays unlimited).
int32_t WriterHistoryOdbc_cacheMaximal(int32_t cacheMax) {
    // A limit of 10 gives 12. Without the test for -1, an unlimited cache would get -1 + 2 = 1, a
    // pool of a single buffer.
    return cacheMax == -1 ? -1 : cacheMax + 2;
}

// Returns 0 so that a caller can log and fail in one statement.
int WriterHistoryOdbc_fail(const char *text) {
    WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, text);
    return 0;
}

// One pool per encapsulation whose size is not 0.
int WriterHistoryOdbc_encapsulationPools(WriterHistoryOdbcHistory *h, REDAFastBufferPool ***pools, int key,
                                         int32_t initial, int32_t maximal) {
    // The extra element keeps the request above zero when there are no encapsulations, so a null
    // pointer here means only that memory ran out.
    QAVOsapiHeap_allocateArray(pools, h->encapsulationCount + 1, REDAFastBufferPool *);
    if (*pools == nullptr) {
        return WriterHistoryOdbc_fail(key ? "allocate key data buffer pool array"
                                          : "allocate user data buffer pool");
    }
    for (int32_t e = 0; e < h->encapsulationCount; ++e) {
        const WriterHistoryOdbcEncapsulation &encapsulation = h->encapsulations[e];
        const int32_t size = key ? encapsulation.maxKeySize : encapsulation.maxSampleSize;
        // An encapsulation of size 0 gets no pool but keeps its place, so the index e means the
        // same encapsulation in both arrays.
        if (size == 0) {
            continue;
        }
        (*pools)[e] = WriterHistoryOdbc_pool(
            size, key ? encapsulation.keyAlignment : encapsulation.sampleAlignment, initial, maximal);
        // Pools made before the failure stay reachable through the history, so there is nothing to
        // undo here.
        if ((*pools)[e] == nullptr) {
            return WriterHistoryOdbc_fail(key ? "allocate key data buffer pool"
                                              : "allocate user data buffer pool");
        }
    }
    return 1;
}

// Sizes everything per instance from the instance cache. With an initial size of 4 and a limit of
// 10, the pools start with 5 buffers and grow to 12. A keyless history gets a single buffer and no
// cache.
int WriterHistoryOdbc_instancePools(WriterHistoryOdbcHistory *h) {
    const int keyless = h->property.keyless;
    const int32_t initial = keyless ? 1 : h->instanceCacheInitial + 1;
    const int32_t maximal = keyless ? 1 : WriterHistoryOdbc_cacheMaximal(h->instanceCacheMax);
    h->instancePool = WriterHistoryOdbc_pool(sizeof(WriterHistoryOdbcInstance), 4, initial, maximal);
    if (h->instancePool == nullptr) {
        return WriterHistoryOdbc_fail("allocate instance buffer pool");
    }
    if (!keyless) {
        if (!WriterHistoryOdbcCache_new(&h->instanceCache, WriterHistoryOdbcPlugin_compareKeyHash,
                                        WriterHistoryOdbcPlugin_instanceCanRemove,
                                        WriterHistoryOdbcPlugin_instanceCacheOnRemove, h,
                                        h->instanceCacheMax)) {
            return WriterHistoryOdbc_fail("create instance cache");
        }
        // Set only after the cache exists. In a keyless history it is not set here, so code that
        // uses or releases the instance cache has to look at this flag first.
        h->instanceCacheCreated = 1;
    }
    if (!WriterHistoryOdbc_encapsulationPools(h, &h->keyDataPools, 1, initial, maximal)) {
        return 0;
    }
    // Arrays of key buffers are pooled only for two encapsulations or more; with 3, each buffer of
    // this pool holds three WriterHistoryBuffer entries. With fewer, keyDataArrayPool is not
    // created, and code that draws from it must make the same test.
    if (h->encapsulationCount >= 2) {
        h->keyDataArrayPool = WriterHistoryOdbc_pool(
            static_cast<int32_t>(sizeof(WriterHistoryBuffer)) * h->encapsulationCount, 4, initial, maximal);
        if (h->keyDataArrayPool == nullptr) {
            return WriterHistoryOdbc_fail("allocate key data array pool");
        }
    }
    return 1;
}

// The counterpart of instancePools for samples, sized from the sample cache. There is no keyless
// exception here, so the sample cache is always created.
int WriterHistoryOdbc_samplePools(WriterHistoryOdbcHistory *h) {
    const int32_t initial = h->sampleCacheInitial + 1;
    const int32_t maximal = WriterHistoryOdbc_cacheMaximal(h->sampleCacheMax);
    h->samplePool = WriterHistoryOdbc_pool(sizeof(WriterHistoryOdbcSample), 4, initial, maximal);
    if (h->samplePool == nullptr) {
        return WriterHistoryOdbc_fail("allocate sample buffer pool");
    }
    if (!WriterHistoryOdbcCache_new(&h->sampleCache, WriterHistoryOdbcPlugin_compareSequenceNumber,
                                    WriterHistoryOdbcPlugin_sampleCanRemove,
                                    WriterHistoryOdbcPlugin_sampleCacheOnRemove, h, h->sampleCacheMax)) {
        return WriterHistoryOdbc_fail("create sample cache");
    }
    h->sampleCacheCreated = 1;
    // Each array has one entry more than there are encapsulations: with 2 encapsulations a sample
    // gets 3 entries.
    h->serializedDataArrayPool = WriterHistoryOdbc_pool(
        static_cast<int32_t>(sizeof(WriterHistorySampleData)) * (h->encapsulationCount + 1), 4, initial,
        maximal);
    if (h->serializedDataArrayPool == nullptr) {
        return WriterHistoryOdbc_fail("allocate serialized data buffer pool");
    }
    if (!WriterHistoryOdbc_encapsulationPools(h, &h->userDataPools, 0, initial, maximal)) {
        return 0;
    }
    // Every sample may hold a buffer and the snapshot of it.
    h->protocolParameterPool =
        WriterHistoryOdbc_pool(h->property.inlineQosMaxSize, h->property.inlineQosAlignment, initial,
                               maximal == -1 ? -1 : 2 * maximal);
    // The doubling applies to the limit already enlarged: a cache limit of 10 gives 12 samples and
    // so 24 buffers. The unlimited value is passed on as it is, since doubling would turn -1 into
    // -2.
    if (h->protocolParameterPool == nullptr) {
        return WriterHistoryOdbc_fail("allocate protocol parameter pool");
    }
    // This pool follows the sample limits of the history's property, not the size of the cache,
    // and gets no extra buffers. Without the in-memory state it is not created.
    if (h->inMemoryState) {
        h->sampleInfoPool = WriterHistoryOdbc_pool(sizeof(WriterHistoryOdbcSampleInfo), 4,
                                                   h->property.samples.initial, h->property.samples.maximal);
        if (h->sampleInfoPool == nullptr) {
            return WriterHistoryOdbc_fail("allocate sample info pool");
        }
    }
    return 1;
}

// A history whose WH row existed continues from its tables.
int WriterHistoryOdbc_restore(WriterHistoryOdbcHistory *h) {
    // A keyless history has one instance, so it is registered anew instead of being read from the
    // instance table. In both branches the instances are in place before the samples are restored.
    if (h->property.keyless) {
        const MIGKeyHash zero = {};
        const QAVClockTime never = {0, 0};
        if (WriterHistoryOdbcPlugin_registerInstance(&h->plugin->table, h, &zero, nullptr, &never, &never) !=
            WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, "register instance (0,0,0)");
            return 0;
        }
    } else if (!WriterHistoryOdbcRestore_restoreInstances(h)) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, "restore instances");
        return 0;
    }
    if (!WriterHistoryOdbcRestore_restoreSamples(h)) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, "restore samples");
        return 0;
    }
    // Computed only when the start of the scan is still undetermined after the samples are
    // restored; a value already found is kept. The && makes sure of this, as the query on its
    // right is then not run.
    if (WriterHistoryOdbc_snIsUndetermined(h->scanStartSn) &&
        !WriterHistoryOdbcPlugin_computeFirstAvailableSn(&h->scanStartSn, h)) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, "compute first available sn");
        return 0;
    }
    return 1;
}

// The tables and statements, then what a restore finds in the tables; 1, or 0 (logged).
int WriterHistoryOdbc_buildFromDatabase(WriterHistoryOdbcHistory *h) {
    // The tables must exist and the statements be prepared before a restore can read anything, so
    // this comes first.
    if (!WriterHistoryOdbcPlugin_createTablesAndStatements(h)) {
        return 0;
    }
    h->parameters.sn = {0, 0};
    h->parameters.coherentSetFirstSn = WriterHistoryOdbc_SN_UNDETERMINED;
    // A new history gives 1 here without calling the restore; for one that continues from its
    // tables, the restore's result decides.
    return !h->restoring || WriterHistoryOdbc_restore(h);
}

}  // namespace

// Works in the order of dependence: the length arrays, the pools, and last the one instance and
// one sample that serve as row records. On 0, what was made stays in the history for its release.
int WriterHistoryOdbcPlugin_createPools(WriterHistoryOdbcHistory *h) {
    QAVOsapiHeap_allocateArray(&h->keyDataLengths, h->encapsulationCount + 1, SQLLEN);
    QAVOsapiHeap_allocateArray(&h->userDataLengths, h->encapsulationCount + 1, SQLLEN);
    if (h->keyDataLengths == nullptr || h->userDataLengths == nullptr) {
        WriterHistoryOdbc_log(QAVLog_LEVEL_ERROR, WriterHistoryOdbc_CREATE_NAME,
                              &WRITERHISTORY_ODBC_LOG_NO_SPACE_ARRAY_dd, h->encapsulationCount, 16);
        return 0;
    }
    // Key hash and reader GUID have a fixed size, so their lengths are set once here, for the
    // values sent and for those fetched.
    h->keyHashLength = h->fetchedKeyHashLength = WriterHistoryOdbc_KEY_HASH_SIZE;
    h->readerGuidLength = h->fetchedReaderGuidLength = WriterHistoryOdbc_GUID_SIZE;
    if (!WriterHistoryOdbc_instancePools(h) || !WriterHistoryOdbc_samplePools(h)) {
        return 0;
    }
    // Must come after the pools, which supply the buffers.
    if (!WriterHistoryOdbcPlugin_allocateInstance(&h->odbcInstance, h)) {
        return WriterHistoryOdbc_fail("allocate ODBC instance");
    }
    // Both nodes point back to the instance that contains them, so code that holds only a node can
    // get to its instance.
    h->odbcInstance->stateNode.owner = h->odbcInstance->emptyNode.owner = h->odbcInstance;
    if (!WriterHistoryOdbcPlugin_allocateSample(&h->odbcSample, h, 1, 1)) {
        return WriterHistoryOdbc_fail("allocate ODBC sample");
    }
    return 1;
}

// Refuses unsupported settings first, before anything is allocated, then makes the record with its
// connection, and only then works on the database. From the record on, a failure releases the
// whole history. historyOut stays null unless everything succeeded.
int32_t WriterHistoryOdbcPlugin_createHistory(
    WriterHistoryPlugin *plugin, WriterHistoryPluginHistory **historyOut,
    const WriterHistoryProperty *property, const WriterHistoryCallbacks *callbacks, const MIGGuid *writerGuid,
    const WriterHistoryAttributeSeq *attributes, QAVClock *clock, void *scope) {
    *historyOut = nullptr;
    if (property->batching) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME,
                                  "batching is not supported for ODBC writer history");
        return WRITERHISTORY_RETCODE_UNSUPPORTED;
    }
    // A session count of 0 or 1 passes; only 2 or more means several channels.
    if (property->sessionCount > 1) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME,
                                  "multi-channel is not supported for ODBC writer history");
        return WRITERHISTORY_RETCODE_UNSUPPORTED;
    }
    // Connections are shared by the scope's identity; its low 32 bits are the connection's key.
    const auto scopeWord = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(scope));
    WriterHistoryOdbcHistory *h = nullptr;
    if (!WriterHistoryOdbcPlugin_createHistoryRecord(reinterpret_cast<WriterHistoryOdbcPlugin *>(plugin), &h,
                                                     property, writerGuid, attributes, scopeWord)) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The callbacks are copied, so the caller's structure may go away after this call. The clock
    // is kept as a pointer and must live as long as the history.
    h->listener = *callbacks;
    h->clock = clock;
    // The other histories of a shared connection may be writing meanwhile.
    WriterHistoryOdbcDatabaseConnection *connection = h->connection;
    // The turn belongs to the connection, so it can be taken only once the record has one. If that
    // fails, the history is released without giving a turn that was not taken.
    if (!WriterHistoryOdbc_takeTurn(connection, WriterHistoryOdbc_CREATE_NAME)) {
        WriterHistoryOdbcPlugin_releaseHistoryRecord(h, 1);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The turn is held over the whole build, restore included, so no other history's operation on
    // a shared connection falls in between.
    const int built = WriterHistoryOdbc_buildFromDatabase(h);
    // Given back before the result is looked at: a failed history is released next, and the
    // cleanup of its connection deletes the semaphore, which must not happen while it is held.
    WriterHistoryOdbc_giveTurn(connection);
    if (!built) {
        WriterHistoryOdbcPlugin_releaseHistoryRecord(h, 1);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    *historyOut = h;
    return WRITERHISTORY_RETCODE_OK;
}
