/*
 * Builds and tears down the buffer pools that pending fragmented samples draw on. Creation copies
 * the settings, then makes the node pool, the bitmap pool and, unless their sizes are -1, the
 * pools for sample data and inline QoS, stopping at the first that fails. Tables count themselves
 * in tableCount, and deletion is refused while that count is above zero.
 */
#include "commend/fragment/fragmented_sample_table.h"

#include <cstddef>

#include "commend/common/log.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"

#define COMMENDFragmentedSampleTable_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskCommend, COMMEND_SUBMODULE_FRAGMENTED_SAMPLE_TABLE, level, __VA_ARGS__)

namespace {

// A zero-filled, single-threaded pool of the growth {initial, maximal, doubling}.
REDAFastBufferPool *COMMENDFragmentedSampleTable_newPoolI(int32_t bufferSize, int32_t alignment,
                                                          int32_t initial, int32_t maximal) {
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth = {initial, maximal, -1};
    property.zeroBufferContent = 1;
    return REDAFastBufferPool_new(bufferSize, alignment, &property);
}

}  // namespace

COMMENDFragmentedSampleTableResourcePool *COMMENDFragmentedSampleTableResourcePool_new(
    const COMMENDFragmentedSampleTableProperty *property) {
    const char *const METHOD_NAME = "COMMENDFragmentedSampleTableResourcePool_new";
    COMMENDFragmentedSampleTableResourcePool *pool = NULL;
    if (QAVOsapiHeap_allocateStructure(&pool, COMMENDFragmentedSampleTableResourcePool) == NULL) {
        COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                         (int)sizeof(COMMENDFragmentedSampleTableResourcePool));
        return NULL;
    }
    // The settings are copied, so the caller's structure need not outlive the call; the tables
    // read their limits from this copy.
    pool->property = *property;
    const int32_t initial = property->initialFragmentedSamples;
    const int32_t maximal = property->maxFragmentedSamples;
    // Each later step runs only while this is NULL, so the log names the first pool that could not
    // be made.
    const char *failed = NULL;
    pool->sampleInfoNodePool = COMMENDFragmentedSampleTable_newPoolI(
        (int32_t)sizeof(FragmentedSampleNode), (int32_t)alignof(FragmentedSampleNode), initial, maximal);
    if (pool->sampleInfoNodePool == NULL) {
        failed = "sampleInfoNodePool";
    }
    if (failed == NULL) {
        // A limit of fragments per sample reserves that many 256-fragment blocks per sample (one
        // more than the quotient, so 256 fragments take two).
        const int32_t perSample = property->maxFragmentsPerSample / 256 + 1;
        const bool limited = property->maxFragmentsPerSample > 0;
        // Example: a limit of 1000 gives 1000 / 256 + 1 = 4 blocks, so 8 initial samples start
        // with 32. Without a limit the start is 3 blocks per initial sample, enough for 768
        // fragments each, and the number of blocks is unbounded, as it also is when the number of
        // samples has no limit.
        pool->bitmapNodePool = COMMENDFragmentedSampleTable_newPoolI(
            (int32_t)sizeof(FragmentBitmapNode), (int32_t)alignof(FragmentBitmapNode),
            limited ? perSample * initial : 3 * initial, limited && maximal >= 0 ? perSample * maximal : -1);
        failed = pool->bitmapNodePool == NULL ? "bitmapNodePool" : NULL;
    }
    if (failed == NULL && property->sampleDataSize != -1) {
        pool->sampleDataPool =
            COMMENDFragmentedSampleTable_newPoolI(property->sampleDataSize, 8, initial, maximal);
        failed = pool->sampleDataPool == NULL ? "sampleDataPool" : NULL;
    }
    if (failed == NULL && property->sampleInlineQosSize != -1) {
        pool->sampleParamsPool =
            COMMENDFragmentedSampleTable_newPoolI(property->sampleInlineQosSize, 8, initial, maximal);
        failed = pool->sampleParamsPool == NULL ? "sampleParamsPool" : NULL;
    }
    if (failed != NULL) {
        COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, failed);
        COMMENDFragmentedSampleTableResourcePool_delete(pool);
        return NULL;
    }
    return pool;
}

void COMMENDFragmentedSampleTableResourcePool_delete(COMMENDFragmentedSampleTableResourcePool *pool) {
    if (pool == NULL) {
        return;
    }
    // A table keeps a plain pointer to the pool and gives its buffers back through it, so the pool
    // stays whole until the last table is deleted. The caller learns of the refusal only from the
    // log.
    if (pool->tableCount > 0) {
        COMMENDFragmentedSampleTable_log(
            QAVLog_LEVEL_ERROR, "COMMENDFragmentedSampleTableResourcePool_delete", &QAVLOG_DELETION_FAILURE_s,
            "COMMENDFragmentedSampleTableResourcePool");
        return;
    }
    REDAFastBufferPool_delete(pool->bitmapNodePool);
    REDAFastBufferPool_delete(pool->sampleDataPool);
    REDAFastBufferPool_delete(pool->sampleParamsPool);
    REDAFastBufferPool_delete(pool->sampleInfoNodePool);
    QAVOsapiHeap_freeStructure(pool);
}
