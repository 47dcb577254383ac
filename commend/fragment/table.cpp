/*
 * Reassembles samples that arrive in fragments. A sample must first be asserted with its sizes,
 * which reserves its buffer and one bit per fragment; fragments are then copied to their offsets
 * and their bits set, and once no bit is clear the sample can be read in place and removed.
 * Pending samples form a doubly linked list from the highest sequence number (head) to the lowest
 * (tail). Nodes and bitmaps come from the shared resource pool, while data and inline QoS come
 * from it or from the heap, the latter counted in heapBytes.
 */
#include "commend/fragment/table.h"

#include <cstdio>
#include <cstring>

#include "commend/common/log.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"

#define COMMENDFragmentedSampleTable_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskCommend, COMMEND_SUBMODULE_FRAGMENTED_SAMPLE_TABLE, level, __VA_ARGS__)

namespace {

// The resource pool reserves its bitmap nodes with the same 256 written out as a number; a smaller
// block here would need more nodes per sample than are reserved there.
constexpr int32_t COMMEND_FRAGMENT_BITMAP_SIZE = 256;
// A DATA_FRAG's data may end with up to 3 octets that pad the submessage to 4.
constexpr int64_t COMMEND_FRAGMENT_PADDING_MAX = 3;

// The pending sample with the sequence number, found from the head (highest first).
FragmentedSampleNode *COMMENDFragmentedSampleTable_findI(COMMENDFragmentedSampleTable *table,
                                                         const REDASequenceNumber *sn) {
    // The list descends, so the first lower number proves the sample is not pending. With 9, 7 and
    // 4 pending, a search for 8 passes 9 and ends at 7.
    for (FragmentedSampleNode *node = table->head; node != NULL; node = node->lower) {
        const int order = REDASequenceNumber_compare(&node->sequenceNumber, sn);
        if (order == 0) {
            return node;
        }
        if (order < 0) {
            return NULL;
        }
    }
    return NULL;
}

void COMMENDFragmentedSampleTable_freeBitmapsI(COMMENDFragmentedSampleTable *table,
                                               FragmentBitmapNode *first) {
    while (first != NULL) {
        // The link is read first because the block belongs to the pool again once it is returned.
        FragmentBitmapNode *next = first->next;
        REDAFastBufferPool_returnBuffer(table->pool->bitmapNodePool, first);
        first = next;
    }
}

// Gives back the buffers of a sample (linked or not) and its node.
void COMMENDFragmentedSampleTable_freeNodeI(COMMENDFragmentedSampleTable *table, FragmentedSampleNode *node) {
    COMMENDFragmentedSampleTableResourcePool *pool = table->pool;
    COMMENDFragmentedSampleTable_freeBitmapsI(table, node->firstBitmap);
    // Whether the pool exists decides where a buffer goes back, the same test that chose its
    // source. Only heap buffers were added to heapBytes, so only they are subtracted, by the size
    // that was added. A NULL pointer means the buffer was not obtained, which lets this also clean
    // up a half-built node.
    if (node->sampleData != NULL) {
        if (pool->sampleDataPool != NULL) {
            REDAFastBufferPool_returnBuffer(pool->sampleDataPool, node->sampleData);
        } else {
            QAVOsapiHeap_freeBufferAligned(node->sampleData);
            table->heapBytes -= node->sampleSize;
        }
    }
    if (node->inlineQos != NULL) {
        if (pool->sampleParamsPool != NULL) {
            REDAFastBufferPool_returnBuffer(pool->sampleParamsPool, node->inlineQos);
        } else {
            QAVOsapiHeap_freeBufferAligned(node->inlineQos);
            table->heapBytes -= node->inlineQosLength;
        }
    }
    REDAFastBufferPool_returnBuffer(pool->sampleInfoNodePool, node);
}

// Takes a linked sample out of the list, moving head or tail when it stood at an end, and frees
// it. The node and the buffers handed out from it must not be used afterwards.
void COMMENDFragmentedSampleTable_unlinkI(COMMENDFragmentedSampleTable *table, FragmentedSampleNode *node) {
    if (node->higher != NULL) {
        node->higher->lower = node->lower;
    } else {
        table->head = node->lower;
    }
    if (node->lower != NULL) {
        node->lower->higher = node->higher;
    } else {
        table->tail = node->higher;
    }
    --table->sampleCount;
    COMMENDFragmentedSampleTable_freeNodeI(table, node);
}

// Clear bits of a block over the indices the sample has.
int32_t COMMENDFragmentedSampleTable_countMissingI(const FragmentBitmapNode *bitmap, int32_t fragmentCount) {
    const int64_t blockFirst = bitmap->bitmap.base.low;
    // The last block usually reaches past the end of the sample. With 300 fragments the second
    // block covers 256 to 511, but last is cut to 299, so the bits from 300 on, which are never
    // set, do not count as missing.
    int64_t last = blockFirst + COMMEND_FRAGMENT_BITMAP_SIZE - 1;
    if (last > fragmentCount - 1) {
        last = fragmentCount - 1;
    }
    const REDASequenceNumber lastSn = {0, (uint32_t)last};
    return MIGSequenceNumberSet_countClearBefore(&bitmap->bitmap, &lastSn);
}

// The first block of the sample that misses a fragment, as a set of missing indices.
bool COMMENDFragmentedSampleTable_missingSetI(const FragmentedSampleNode *node, MIGSequenceNumberSet *set) {
    for (const FragmentBitmapNode *bitmap = node->firstBitmap; bitmap != NULL; bitmap = bitmap->next) {
        // Only one block is reported per call: a gap in a later block shows up once the earlier
        // blocks are full.
        const int32_t missing = COMMENDFragmentedSampleTable_countMissingI(bitmap, node->fragmentCount);
        if (missing == 0) {
            continue;
        }
        *set = bitmap->bitmap;
        // The work is done on the caller's copy, so the sample's own bitmap stays as it is. The
        // base moves up to the first clear bit, and the inversion is needed because a set bit
        // means received in the block but missing in the result. Indices in the result start at 0,
        // while addFragments takes numbers that start at 1.
        REDASequenceNumber firstClear;
        MIGSequenceNumberSet_findFirst(set, &firstClear, 0);
        MIGSequenceNumberSet_shiftBase(set, &firstClear);
        MIGSequenceNumberSet_setLastSn(set, &set->base, missing);
        MIGSequenceNumberSet_invert(set);
        return true;
    }
    return false;
}

}  // namespace

COMMENDFragmentedSampleTable *COMMENDFragmentedSampleTable_new(
    COMMENDFragmentedSampleTableResourcePool *pool) {
    COMMENDFragmentedSampleTable *table = NULL;
    if (QAVOsapiHeap_allocateStructure(&table, COMMENDFragmentedSampleTable) == NULL) {
        COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_ERROR, "COMMENDFragmentedSampleTable_new",
                                         &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                         (int)sizeof(COMMENDFragmentedSampleTable));
        return NULL;
    }
    // All zero is the empty table: no head or tail, no samples and no heap octets in use.
    memset(table, 0, sizeof(*table));
    table->pool = pool;
    // Counting the table here is what keeps the resource pool from being deleted under it.
    ++pool->tableCount;
    return table;
}

void COMMENDFragmentedSampleTable_delete(COMMENDFragmentedSampleTable *table) {
    if (table == NULL) {
        return;
    }
    // Buffers go back before the count drops, since the resource pool may be deleted as soon as no
    // table is counted on it.
    COMMENDFragmentedSampleTable_removeSamplesBefore(table, &REDA_SEQUENCE_NUMBER_MAX);
    --table->pool->tableCount;
    QAVOsapiHeap_freeStructure(table);
}

// Asserting a sample: the steps of COMMENDFragmentedSampleTable_assertSample ------------------

namespace {

// The helpers below log under the name of the public method they work for.
const char *const ASSERT_METHOD_NAME = "COMMENDFragmentedSampleTable_assertSample";

// What the steps of one assertion share; lives on the receive thread's stack for the call.
struct COMMENDFragmentedSampleAssert {
    COMMENDFragmentedSampleTable *table;
    COMMENDFragmentedSampleTableResourcePool *pool;
    const COMMENDFragmentedSampleTableProperty *property;
    const REDASequenceNumber *sequenceNumber;
    int32_t sampleSize;
    int32_t fragmentSize;
    // Zero until checkSizesI has accepted the sizes; the helpers that build a node rely on it.
    int32_t fragmentCount;
    // Never NULL: it points to the caller's variable or to a local one whose value is dropped, so
    // the steps write it without a test.
    int32_t *reason;
    // higher: the lowest pending sample above sequenceNumber; lower: the first not above it.
    FragmentedSampleNode *higher;
    FragmentedSampleNode *lower;
};

// Both sizes come from the wire: a sample of no octets or of a negative size has no
// fragments to reassemble. Sets the fragment count.
bool COMMENDFragmentedSampleTable_checkSizesI(COMMENDFragmentedSampleAssert *a) {
    // Besides refusing useless sizes, this keeps a zero fragment size out of the division below.
    // Such sizes are reported with the same reason as samples that are too large.
    if (a->sampleSize <= 0 || a->fragmentSize <= 0) {
        *a->reason = COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_TOO_LARGE;
        COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_ERROR, ASSERT_METHOD_NAME, &QAVLOG_INVALID_s,
                                         "sample size");
        return false;
    }
    // Rounds up without first adding to the sample size, which could overflow 32 bits. Example:
    // 10000 octets in fragments of 1400 give 7 and a remainder of 200, so 8 fragments; a sample
    // smaller than one fragment gives 1.
    a->fragmentCount = a->sampleSize / a->fragmentSize + (a->sampleSize % a->fragmentSize != 0 ? 1 : 0);
    if (a->property->maxFragmentsPerSample != -1 && a->fragmentCount > a->property->maxFragmentsPerSample) {
        *a->reason = COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_TOO_LARGE;
        COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_ERROR, ASSERT_METHOD_NAME, &QAVLOG_ANY_s,
                                         "max_fragments_per_sample exceeded");
        return false;
    }
    return true;
}

// Walks down from the head until a number is not above the wanted one. With 9, 7 and 4 pending,
// both 8 and 7 end with higher at 9 and lower at 7, and the caller tells the two cases apart by
// comparing lower. In an empty table both are NULL. The result holds only until the list changes.
void COMMENDFragmentedSampleTable_findPlaceI(COMMENDFragmentedSampleAssert *a) {
    a->higher = NULL;
    a->lower = a->table->head;
    while (a->lower != NULL && REDASequenceNumber_compare(&a->lower->sequenceNumber, a->sequenceNumber) > 0) {
        a->higher = a->lower;
        a->lower = a->lower->lower;
    }
}

// The pending sample with the number must have been announced with the same sizes.
bool COMMENDFragmentedSampleTable_matchesPendingI(COMMENDFragmentedSampleAssert *a) {
    // The buffer was sized by the first announcement and every offset is computed from its
    // fragment size, so fragments cut differently would land in the wrong place. The pending
    // sample is left untouched.
    if (a->lower->fragmentSize != a->fragmentSize || a->lower->sampleSize != a->sampleSize) {
        *a->reason = COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_MISMATCH;
        COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_WARNING, ASSERT_METHOD_NAME, &QAVLOG_ANY_s,
                                         "fragments inconsistent with existing data");
        return false;
    }
    return true;
}

// A buffer is sized by the sample the peer announces: it must fit a pooled buffer, or, from the
// heap, stay within the per-sample cap and the table's budget.
bool COMMENDFragmentedSampleTable_admitNewI(COMMENDFragmentedSampleAssert *a) {
    // Runs for new samples only, so a full table still accepts a repeated assertion of a sample it
    // already holds. Inline QoS is not counted here; storeInlineQosI checks it on its own.
    const bool pooled = a->pool->sampleDataPool != NULL;
    if ((pooled && a->sampleSize > a->property->sampleDataSize) ||
        (!pooled && a->sampleSize > COMMEND_FRAGMENTED_SAMPLE_HEAP_SIZE_MAX)) {
        *a->reason = COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_TOO_LARGE;
        COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_ERROR, ASSERT_METHOD_NAME, &QAVLOG_INVALID_s,
                                         "sample size");
        return false;
    }
    // Unlike a size that does not fit, this condition can pass once other samples are removed,
    // hence the different reason. A limit of 0 admits no sample, since the count starts at 0.
    if (a->table->sampleCount >= a->property->maxFragmentedSamplesPerTable ||
        (!pooled && a->table->heapBytes + a->sampleSize > COMMEND_FRAGMENTED_SAMPLE_TABLE_HEAP_BYTES_MAX)) {
        *a->reason = COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_EXHAUSTED;
        COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_WARNING, ASSERT_METHOD_NAME, &QAVLOG_ANY_s,
                                         "maxFragmentedSamplesPerTable exceeded");
        return false;
    }
    return true;
}

// A cleared node for the sample, not linked yet; NULL when the pool has none.
FragmentedSampleNode *COMMENDFragmentedSampleTable_newNodeI(COMMENDFragmentedSampleAssert *a) {
    FragmentedSampleNode *node =
        static_cast<FragmentedSampleNode *>(REDAFastBufferPool_getBuffer(a->pool->sampleInfoNodePool));
    if (node == NULL) {
        *a->reason = COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_EXHAUSTED;
        COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_WARNING, ASSERT_METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                         "newSampleInfoNode");
        return NULL;
    }
    // The cleared pointers matter to freeNodeI, which takes NULL as nothing to give back if a
    // later step fails.
    memset(node, 0, sizeof(*node));
    node->sequenceNumber = *a->sequenceNumber;
    node->fragmentSize = a->fragmentSize;
    node->sampleSize = a->sampleSize;
    node->fragmentCount = a->fragmentCount;
    return node;
}

// The buffer the fragments are copied into: pooled, or zeroed from the heap and counted in the
// table's budget. On failure the node is given back.
bool COMMENDFragmentedSampleTable_attachSampleDataI(COMMENDFragmentedSampleAssert *a,
                                                    FragmentedSampleNode *node) {
    // admitNewI has already checked that the sample fits a pooled buffer. Pooled buffers leave
    // heapBytes alone.
    if (a->pool->sampleDataPool != NULL) {
        node->sampleData = static_cast<char *>(REDAFastBufferPool_getBuffer(a->pool->sampleDataPool));
        if (node->sampleData == NULL) {
            *a->reason = COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_EXHAUSTED;
            COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_WARNING, ASSERT_METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                             "newSampleInfoNode");
            COMMENDFragmentedSampleTable_freeNodeI(a->table, node);
            return false;
        }
        return true;
    }
    if (QAVOsapiHeap_allocateBufferAligned(&node->sampleData, a->sampleSize, 8) == NULL) {
        *a->reason = COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_HEAP;
        COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_WARNING, ASSERT_METHOD_NAME,
                                         &QAVOSAPI_HEAP_ALIGNED_STRUCTURE_FAILURE_dd, a->sampleSize, 8);
        COMMENDFragmentedSampleTable_freeNodeI(a->table, node);
        return false;
    }
    memset(node->sampleData, 0, (size_t)a->sampleSize);
    // Added only once the buffer exists, and by the amount freeNodeI later subtracts, so the
    // budget returns to its old value when the sample goes.
    a->table->heapBytes += a->sampleSize;
    return true;
}

// One cleared block of COMMEND_FRAGMENT_BITMAP_SIZE fragment indices per started block of the
// sample, chained in order. On failure the node is given back with the blocks it has.
bool COMMENDFragmentedSampleTable_attachBitmapsI(COMMENDFragmentedSampleAssert *a,
                                                 FragmentedSampleNode *node) {
    // Rounds up: 256 fragments give 511 / 256 = 1 block, 257 give 512 / 256 = 2. With a limit on
    // fragments per sample, the resource pool reserves at least this many for each sample.
    const int32_t blockCount =
        (a->fragmentCount + COMMEND_FRAGMENT_BITMAP_SIZE - 1) / COMMEND_FRAGMENT_BITMAP_SIZE;
    FragmentBitmapNode *last = NULL;
    for (int32_t k = 0; k < blockCount; ++k) {
        FragmentBitmapNode *bitmap =
            static_cast<FragmentBitmapNode *>(REDAFastBufferPool_getBuffer(a->pool->bitmapNodePool));
        if (bitmap == NULL) {
            *a->reason = COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_EXHAUSTED;
            COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_WARNING, ASSERT_METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                             "newBitmapNode");
            // The blocks made so far already hang on firstBitmap, so freeing the node returns them
            // together with the data buffer.
            COMMENDFragmentedSampleTable_freeNodeI(a->table, node);
            return false;
        }
        memset(bitmap, 0, sizeof(*bitmap));
        // The base is the index of the block's first fragment, 0 for the first block and 256 for
        // the second; counting and marking both work with these absolute indices.
        bitmap->bitmap.base = {0, (uint32_t)(k * COMMEND_FRAGMENT_BITMAP_SIZE)};
        bitmap->bitmap.numBits = COMMEND_FRAGMENT_BITMAP_SIZE;
        bitmap->previous = last;
        if (last == NULL) {
            node->firstBitmap = bitmap;
        } else {
            last->next = bitmap;
        }
        last = bitmap;
    }
    return true;
}

// Links the node between higher and lower, keeping the list in decreasing number order.
void COMMENDFragmentedSampleTable_linkI(COMMENDFragmentedSampleAssert *a, FragmentedSampleNode *node) {
    // Uses the neighbours findPlaceI left in the assertion; nothing between that search and this
    // call may change the list.
    COMMENDFragmentedSampleTable *table = a->table;
    node->higher = a->higher;
    node->lower = a->lower;
    if (a->higher != NULL) {
        a->higher->lower = node;
    } else {
        table->head = node;
    }
    if (a->lower != NULL) {
        a->lower->higher = node;
    } else {
        table->tail = node;
    }
    ++table->sampleCount;
}

// A new pending sample: admitted, with its buffer and bitmaps, linked in its place; NULL (with
// nothing left behind) when it cannot be.
FragmentedSampleNode *COMMENDFragmentedSampleTable_createNodeI(COMMENDFragmentedSampleAssert *a) {
    // The limits are checked before any memory is taken, and linking comes last, so the list holds
    // only fully built samples.
    if (!COMMENDFragmentedSampleTable_admitNewI(a)) {
        return NULL;
    }
    FragmentedSampleNode *node = COMMENDFragmentedSampleTable_newNodeI(a);
    // Each attach step frees the node itself when it fails, so freeing it here again would return
    // it to the pool twice.
    if (node == NULL || !COMMENDFragmentedSampleTable_attachSampleDataI(a, node) ||
        !COMMENDFragmentedSampleTable_attachBitmapsI(a, node)) {
        return NULL;
    }
    COMMENDFragmentedSampleTable_linkI(a, node);
    return node;
}

// The inline QoS is stored once; a later one is neither copied nor recorded, so the length
// always describes the bytes the buffer holds. A sample this call created goes again when its
// inline QoS cannot be stored.
bool COMMENDFragmentedSampleTable_storeInlineQosI(COMMENDFragmentedSampleAssert *a,
                                                  FragmentedSampleNode *node,
                                                  const COMMENDFragmentedSampleTableBuffer *inlineQos,
                                                  bool created) {
    // Having nothing to store counts as success. A pending sample that was asserted without inline
    // QoS can still receive it from a later assertion.
    if (inlineQos == NULL || inlineQos->length <= 0 || node->inlineQos != NULL) {
        return true;
    }
    COMMENDFragmentedSampleTable *table = a->table;
    const int32_t length = inlineQos->length;
    // Stays NULL only when a buffer was obtained; every failing branch sets it, which leads to the
    // common clean-up below.
    const char *failure = NULL;
    if (a->pool->sampleParamsPool != NULL) {
        if (length > a->property->sampleInlineQosSize) {
            *a->reason = COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_TOO_LARGE;
            failure = "inline QoS size";
        } else {
            node->inlineQos = static_cast<char *>(REDAFastBufferPool_getBuffer(a->pool->sampleParamsPool));
            if (node->inlineQos == NULL) {
                *a->reason = COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_EXHAUSTED;
                COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_WARNING, ASSERT_METHOD_NAME,
                                                 &QAVLOG_GET_FAILURE_s, "newSampleInfoNode");
                failure = "";
            }
        }
    } else if (table->heapBytes + length > COMMEND_FRAGMENTED_SAMPLE_TABLE_HEAP_BYTES_MAX) {
        *a->reason = COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_EXHAUSTED;
        failure = "inline QoS size";
    } else if (QAVOsapiHeap_allocateBufferAligned(&node->inlineQos, length, 8) == NULL) {
        *a->reason = COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_HEAP;
        COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_WARNING, ASSERT_METHOD_NAME, &QAVLOG_MALLOC_FAILURE_lu,
                                         (unsigned long)length);
        failure = "";
    } else {
        // Counted by the same length that is recorded in inlineQosLength below, which is what
        // freeNodeI subtracts. No step between the two can fail.
        table->heapBytes += length;
    }
    if (failure != NULL) {
        if (failure[0] != '\0') {
            COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_WARNING, ASSERT_METHOD_NAME, &QAVLOG_INVALID_s,
                                             failure);
        }
        // Cleared before the node may be freed, so that freeNodeI neither returns a buffer that
        // was not obtained nor lowers the budget for it.
        node->inlineQos = NULL;
        // A sample that was pending before this call stays, with the fragments it has, although
        // the assertion reports failure.
        if (created) {
            COMMENDFragmentedSampleTable_unlinkI(table, node);
        }
        return false;
    }
    memcpy(node->inlineQos, inlineQos->pointer, (size_t)length);
    node->inlineQosLength = length;
    return true;
}

}  // namespace

// Makes a sample ready for addFragments, or confirms that it is pending with the same sizes. It
// can be called again for the same sample, in which case only missing inline QoS is added. The
// fail reason is written on failure only.
bool COMMENDFragmentedSampleTable_assertSample(COMMENDFragmentedSampleTable *table,
                                               const REDASequenceNumber *sequenceNumber, int32_t sampleSize,
                                               int32_t fragmentSize,
                                               const COMMENDFragmentedSampleTableBuffer *inlineQos,
                                               int32_t *failReason) {
    int32_t ignored = 0;
    COMMENDFragmentedSampleAssert a;
    a.table = table;
    a.pool = table->pool;
    a.property = &table->pool->property;
    a.sequenceNumber = sequenceNumber;
    a.sampleSize = sampleSize;
    a.fragmentSize = fragmentSize;
    a.fragmentCount = 0;
    a.reason = failReason != NULL ? failReason : &ignored;
    if (!COMMENDFragmentedSampleTable_checkSizesI(&a)) {
        return false;
    }
    COMMENDFragmentedSampleTable_findPlaceI(&a);
    FragmentedSampleNode *node = NULL;
    bool created = false;
    // findPlaceI stops at the first number not above the wanted one, so one comparison tells a
    // pending sample from a free place.
    if (a.lower != NULL && REDASequenceNumber_compare(&a.lower->sequenceNumber, sequenceNumber) == 0) {
        if (!COMMENDFragmentedSampleTable_matchesPendingI(&a)) {
            return false;
        }
        node = a.lower;
    } else {
        node = COMMENDFragmentedSampleTable_createNodeI(&a);
        if (node == NULL) {
            return false;
        }
        created = true;
    }
    return COMMENDFragmentedSampleTable_storeInlineQosI(&a, node, inlineQos, created);
}

bool COMMENDFragmentedSampleTable_addFragments(COMMENDFragmentedSampleTable *table,
                                               const REDASequenceNumber *sequenceNumber,
                                               uint32_t fragmentStartingNum, int32_t fragmentsInSubmessage,
                                               const COMMENDFragmentedSampleTableBuffer *data) {
    const char *const METHOD_NAME = "COMMENDFragmentedSampleTable_addFragments";
    // Fragments do not create a sample: it must have been asserted before, since only the
    // assertion knows its sizes.
    FragmentedSampleNode *node = COMMENDFragmentedSampleTable_findI(table, sequenceNumber);
    if (node == NULL) {
        COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "asserted");
        return false;
    }
    // Every number is the peer's: computed in 64 bits, checked against the sample before any
    // bit is set or octet copied.
    const int64_t first = (int64_t)fragmentStartingNum - 1;
    // Numbers from the wire start at 1, indices at 0: starting number 5 with 3 fragments gives
    // first 4 and last 6. A starting number of 0 would give -1 and is refused below.
    const int64_t last = first + fragmentsInSubmessage - 1;
    const int64_t dataLength = data != NULL ? data->length : 0;
    if (fragmentStartingNum == 0 || fragmentsInSubmessage <= 0 || last >= node->fragmentCount ||
        dataLength < 0) {
        COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_INVALID_s,
                                         "fragment number");
        return false;
    }
    // One past the last index the data can cover, a started fragment counting as whole. With first
    // 4, 2500 octets and fragments of 1000, reach is 4 + 3 = 7, so last may be at most 6. This is
    // tested only when a limit on fragments is set.
    const int64_t reach = first + (dataLength + node->fragmentSize - 1) / node->fragmentSize;
    const int32_t maxFragments = table->pool->property.maxFragmentsPerSample;
    if (maxFragments != -1 && (reach > maxFragments || last >= reach)) {
        char text[128];
        snprintf(text, sizeof(text),
                 "asserted invalid fragment number input, lastFragmentNum = %d >maxfrags = %d\n", (int)last,
                 (int)reach);
        COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, text);
        return false;
    }
    // The octets the fragments hold: all of them but the sample's last, which may be short.
    const int64_t offset = first * node->fragmentSize;
    // Example: for a sample of 10000 octets in fragments of 1400, indices 6 and 7 start at 8400;
    // their end of 11200 is cut to 10000, which leaves 1600 octets expected.
    int64_t expected = (last + 1) * node->fragmentSize;
    if (expected > node->sampleSize) {
        expected = node->sampleSize;
    }
    expected -= offset;
    // In that example 1600 to 1603 octets are accepted. Since last is below the fragment count, at
    // least one octet is expected, so missing data, which counts as length 0, is refused here and
    // its pointer is not read below. Up to this point a refusal leaves the sample unchanged.
    if (dataLength < expected || offset + dataLength > node->sampleSize + COMMEND_FRAGMENT_PADDING_MAX) {
        COMMENDFragmentedSampleTable_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_INVALID_s, "fragment data");
        return false;
    }
    for (FragmentBitmapNode *bitmap = node->firstBitmap; bitmap != NULL; bitmap = bitmap->next) {
        // Blocks are chained by rising base, so none after this one can hold an index of the
        // range. With last 299, the blocks at 0 and 256 are visited and one at 512 ends the loop.
        if ((int64_t)bitmap->bitmap.base.low > last) {
            break;
        }
        const REDASequenceNumber from = {0, (uint32_t)first};
        const REDASequenceNumber to = {0, (uint32_t)last};
        MIGSequenceNumberSet_setRange(&bitmap->bitmap, &from, &to, 1);
    }
    // Only the expected octets are copied; padding or other surplus is dropped. A fragment that
    // arrives twice is written to the same offset again and its bit stays set, so no separate
    // count of received fragments can go wrong.
    if (expected > 0) {
        memcpy(node->sampleData + offset, data->pointer, (size_t)expected);
    }
    return true;
}

// Hands out the sample without copying it: the pointers lead into the table's buffers and hold
// until the sample is removed or the table deleted. The sample stays pending, so the caller has to
// remove it. When it is absent or incomplete, no output is written.
bool COMMENDFragmentedSampleTable_getCompleteSample(COMMENDFragmentedSampleTable *table,
                                                    const REDASequenceNumber *sequenceNumber,
                                                    COMMENDFragmentedSampleTableBuffer *sample,
                                                    int *hasInlineQos,
                                                    COMMENDFragmentedSampleTableBuffer *inlineQos) {
    FragmentedSampleNode *node = COMMENDFragmentedSampleTable_findI(table, sequenceNumber);
    if (node == NULL) {
        return false;
    }
    for (const FragmentBitmapNode *bitmap = node->firstBitmap; bitmap != NULL; bitmap = bitmap->next) {
        if (COMMENDFragmentedSampleTable_countMissingI(bitmap, node->fragmentCount) != 0) {
            return false;
        }
    }
    sample->length = node->sampleSize;
    sample->pointer = node->sampleData;
    *hasInlineQos = node->inlineQos != NULL && node->inlineQosLength > 0 ? 1 : 0;
    // Without inline QoS the caller's inlineQos is left as it was, so hasInlineQos must be tested
    // before it is read.
    if (*hasInlineQos) {
        inlineQos->length = node->inlineQosLength;
        inlineQos->pointer = node->inlineQos;
    }
    return true;
}

// Frees the sample whether or not it is complete, and with it the buffers getCompleteSample handed
// out. A number that is not pending is no error: the result is true either way.
bool COMMENDFragmentedSampleTable_removeSample(COMMENDFragmentedSampleTable *table,
                                               const REDASequenceNumber *sequenceNumber) {
    FragmentedSampleNode *node = COMMENDFragmentedSampleTable_findI(table, sequenceNumber);
    if (node != NULL) {
        COMMENDFragmentedSampleTable_unlinkI(table, node);
    }
    return true;
}

bool COMMENDFragmentedSampleTable_removeSamplesBefore(COMMENDFragmentedSampleTable *table,
                                                      const REDASequenceNumber *sequenceNumber) {
    // The tail holds the lowest number and unlinkI moves it up, so the loop ends at the first
    // sample that is not below the bound. With 4, 7 and 9 pending, a bound of 7 removes 4 and
    // keeps 7.
    while (table->tail != NULL &&
           REDASequenceNumber_compare(&table->tail->sequenceNumber, sequenceNumber) < 0) {
        COMMENDFragmentedSampleTable_unlinkI(table, table->tail);
    }
    return true;
}

// False means either that the sample is not pending or that it misses nothing; the caller cannot
// tell which from the result, and fragmentSet is not written in either case. The search climbs
// from the lowest number and stops at the first higher one.
bool COMMENDFragmentedSampleTable_getMissingFragments(COMMENDFragmentedSampleTable *table,
                                                      const REDASequenceNumber *sequenceNumber,
                                                      MIGSequenceNumberSet *fragmentSet) {
    for (FragmentedSampleNode *node = table->tail; node != NULL; node = node->higher) {
        const int order = REDASequenceNumber_compare(&node->sequenceNumber, sequenceNumber);
        if (order == 0) {
            return COMMENDFragmentedSampleTable_missingSetI(node, fragmentSet);
        }
        if (order > 0) {
            break;
        }
    }
    return false;
}

// Oldest means the lowest sequence number, not the earliest arrival. The output is left alone when
// the table is empty.
bool COMMENDFragmentedSampleTable_getOldestSn(COMMENDFragmentedSampleTable *table,
                                              REDASequenceNumber *sequenceNumber) {
    if (table->tail == NULL) {
        return false;
    }
    *sequenceNumber = table->tail->sequenceNumber;
    return true;
}

// Searches from the lowest number up and passes over complete samples that have not been removed
// yet. The return value is true in every case, so found carries the answer; while it is 0, the
// sequence number and the set have not been written.
bool COMMENDFragmentedSampleTable_getFirstIncompleteSample(COMMENDFragmentedSampleTable *table, int *found,
                                                           REDASequenceNumber *sequenceNumber,
                                                           MIGSequenceNumberSet *fragmentSet) {
    *found = 0;
    for (FragmentedSampleNode *node = table->tail; node != NULL; node = node->higher) {
        if (COMMENDFragmentedSampleTable_missingSetI(node, fragmentSet)) {
            *sequenceNumber = node->sequenceNumber;
            *found = 1;
            break;
        }
    }
    return true;
}
