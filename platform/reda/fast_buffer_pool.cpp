// A pool is a stack of free buffer pointers over blocks of buffers. The stack always has
// room for every buffer of the pool, so a return never allocates; it is replaced (not
// extended) by a growth, which happens only when it is empty. Blocks are never released
// before the pool is deleted, so a buffer's address stays valid for the pool's life.
// With a mutex, the mutex covers growth, pop and push; zero filling is done after it is
// released, on a buffer that no other thread can reach.
#include "platform/reda/fast_buffer_pool.h"

#include <cassert>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"

namespace {

// Also names the pool set's creation errors, so a log line with this name can come from either
// kind of creation.
const char *const REDAFastBufferPool_NEW_METHOD = "REDAFastBufferPool_newWithNotification";
const char *const REDAFastBufferPool_GROW_METHOD = "REDAFastBufferPool_growEmptyPoolEA";

#define REDAFastBufferPool_logIf(levelBit, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskReda, REDAFastBufferPool_SUBMODULE, levelBit, methodName, __VA_ARGS__)

// QAVLog_print takes no level or submodule, so the direct prints in the growth are guarded by this
// test instead.
bool REDAFastBufferPool_isPrintEnabled(uint32_t levelBit) {
    return QAVLog_isEnabled(QAVLog_g_maskReda, REDAFastBufferPool_SUBMODULE, levelBit);
}

// Logs the failed condition; always returns NULL so that checks read as one line each.
REDAFastBufferPool *REDAFastBufferPool_preconditionFailed(const char *condition) {
    REDAFastBufferPool_logIf(QAVLog_LEVEL_ERROR, REDAFastBufferPool_NEW_METHOD,
                             &QAVLOG_PRECONDITION_FAILURE_s, condition);
    QAVLog_onPreconditionFailure();
    return NULL;
}

// A power of two has one bit set, so clearing the lowest set bit leaves nothing: 8 & 7 is 0, while
// 12 & 11 is 8. Testing for a positive value first rejects 0 and keeps the subtraction from
// overflowing on the most negative number.
bool REDAFastBufferPool_isPowerOfTwo(int32_t alignment) {
    return alignment > 0 && (alignment & (alignment - 1)) == 0;
}

// The step of the growth after one that took the pool to bufferCount buffers with step s.
int32_t REDAFastBufferPool_computeNextGrowthStep(const REDAFastBufferPoolProperty *property,
                                                 int32_t bufferCount, int32_t step) {
    const REDAFastBufferPoolGrowthProperty *growth = &property->growth;
    // 64-bit so that doubling cannot overflow; the result is clipped to what the count can hold.
    int64_t next = 2 * (int64_t)step;
    // A positive increment caps the doubling: with increment 8 the steps run 2, 4, 8, 8. A first
    // block larger than the increment is followed by smaller ones. A negative increment takes
    // neither branch and keeps doubling.
    if (growth->increment >= 1) {
        if (next > growth->increment) {
            next = growth->increment;
        }
    } else if (growth->increment == 0 && !property->growthLimitsIgnored) {
        // With the limits ignored this branch is skipped, and an increment of 0 then behaves like
        // unlimited doubling.
        next = 0;
    }
    if (!property->growthLimitsIgnored && growth->maximal >= 0) {
        if (bufferCount >= growth->maximal) {
            next = 0;
        } else {
            const int64_t room = (int64_t)growth->maximal - bufferCount;
            // The last step takes all the remaining room when less than half a step would be left
            // over. With 6 buffers, maximal 17 and next 8, the room is 11, below 12, so the step
            // becomes 11 rather than 8 and a later 3. It can therefore exceed the increment. With
            // maximal 20 the room is 14 and the step stays 8.
            if (room < (3 * next) / 2) {
                next = room;
            }
        }
    }
    // This clip is what lets the next growth add its step to the count in 32 bits. At INT32_MAX
    // buffers it yields 0, which ends growth even when the limits are ignored.
    const int64_t countRoom = (int64_t)INT32_MAX - bufferCount;
    return (int32_t)(next < countRoom ? next : countRoom);
}

// Requires: the free stack is empty; the pool's mutex (if any) is held.
// 1 when the stack holds the new block's buffers; 0 with the pool unchanged.
int REDAFastBufferPool_growEmptyPoolEA(REDAFastBufferPool *pool) {
    const int32_t step = pool->nextGrowthStep;
    // A step of 0 is the normal end of growth, not an error, so nothing is logged and the get that
    // led here returns NULL.
    if (step <= 0) {
        return 0;
    }
    const int32_t oldCount = pool->bufferCount;
    // Cannot overflow: the first growth starts from a count of 0, and later steps were clipped to
    // the room left below INT32_MAX.
    const int32_t newCount = oldCount + step;
    // Multiplied in 64 bits because both factors may be large: 1048576 buffers of 4096 bytes make
    // 2^32 bytes, which would wrap to 0 in 32 bits and pass the size check below.
    const uint64_t blockBytes = (uint64_t)step * (uint64_t)pool->bufferSize;
    // Sized for the whole pool, not just the new block, since the buffers now out will come back
    // to this same stack.
    const uint64_t stackBytes = (uint64_t)newCount * sizeof(void *);

    if (REDAFastBufferPool_isPrintEnabled(QAVLog_LEVEL_LOCAL)) {
        QAVLog_print("%s: attempting to resize from %u to %u buffers (%lu more bytes)\n",
                     REDAFastBufferPool_GROW_METHOD, (unsigned)oldCount, (unsigned)newCount,
                     (unsigned long)blockBytes);
    }

    // All three allocations are made before the pool is touched. Each failure frees the ones
    // before it and leaves nextGrowthStep alone, so a later get on the empty pool tries the same
    // step again.
    REDAFastBufferPoolBlock *block = NULL;
    if (QAVOsapiHeap_allocateStructure(&block, REDAFastBufferPoolBlock) == NULL) {
        if (REDAFastBufferPool_isPrintEnabled(QAVLog_LEVEL_ERROR)) {
            QAVLog_print("%s: !allocate container for buffer for %lu bytes\n", REDAFastBufferPool_GROW_METHOD,
                         (unsigned long)blockBytes);
        }
        return 0;
    }
    // Untouched: most pools hand out few of the buffers they take up front, and the pages of
    // the others then never become resident (each first touch of a page costs a fault).
    // The heap takes 32-bit sizes: a block or stack beyond that cannot be allocated.
    void *buffers = NULL;
    size_t mappedLength = 0;
    // The size test must stay first: it guards the narrowing cast in the call after it.
    if (blockBytes > (uint64_t)INT32_MAX ||
        QAVOsapiHeap_allocateUntouchedBlock(&buffers, (int32_t)blockBytes, pool->bufferAlignment,
                                            &mappedLength) == NULL) {
        if (REDAFastBufferPool_isPrintEnabled(QAVLog_LEVEL_ERROR)) {
            QAVLog_print("%s: !allocate buffer of %lu bytes\n", REDAFastBufferPool_GROW_METHOD,
                         (unsigned long)blockBytes);
        }
        QAVOsapiHeap_freeStructure(block);
        return 0;
    }
    void **stack = NULL;
    // With 8-byte pointers this limit is reached at 268435456 buffers, whose stack would take
    // 2147483648 bytes.
    if (stackBytes > (uint64_t)INT32_MAX || QAVOsapiHeap_allocateArray(&stack, newCount, void *) == NULL) {
        if (REDAFastBufferPool_isPrintEnabled(QAVLog_LEVEL_ERROR)) {
            QAVLog_print("%s: !allocate stack of %u buffers\n", REDAFastBufferPool_GROW_METHOD,
                         (unsigned)newCount);
        }
        QAVOsapiHeap_freeUntouchedBlock(buffers, mappedLength);
        QAVOsapiHeap_freeStructure(block);
        return 0;
    }

    char *const first = static_cast<char *>(buffers);
    // Runs before the new stack is installed, and under the mutex if there is one. The callback
    // must not get a buffer from this pool: the stack is still the empty one, so such a get could
    // not be served without another growth.
    if (pool->bufferInitializeFnc != NULL) {
        for (int32_t i = 0; i < step; ++i) {
            pool->bufferInitializeFnc(first + (size_t)i * (size_t)pool->bufferSize,
                                      pool->bufferInitializeParam);
        }
    }

    // From here on nothing can fail, so the pool goes from its old state to the new one without a
    // path that leaves it half changed.
    block->buffers = buffers;
    block->mappedLength = mappedLength;
    block->next = pool->blockList;
    pool->blockList = block;
    pool->bufferCount = newCount;
    // The old stack is empty by precondition, so there are no pointers to carry over. On the first
    // growth it is NULL.
    QAVOsapiHeap_freeArray(pool->freeStack);
    pool->freeStack = stack;
    // Lowest address on top, so that consecutive gets walk the block upwards.
    for (int32_t i = 0; i < step; ++i) {
        // With a step of 4 and 64-byte buffers, the entries from the bottom are first + 192, 128,
        // 64 and 0, so the next pop gives first itself. The slots above the step stay unset until
        // buffers that were out are pushed there.
        stack[i] = first + (size_t)(step - 1 - i) * (size_t)pool->bufferSize;
    }
    // Only the new block's buffers are free now; the top stands below the end of the array by the
    // number of buffers still out.
    pool->freeStackTop = stack + step;
    // Worked out once per growth and stored for the next one. With the default property the steps
    // are 2, 4, 8 and the counts 2, 6, 14.
    pool->nextGrowthStep = REDAFastBufferPool_computeNextGrowthStep(&pool->property, newCount, step);

    if (REDAFastBufferPool_isPrintEnabled(QAVLog_LEVEL_LOCAL)) {
        QAVLog_print("%s: successfully resized from %u to %u buffers\n", REDAFastBufferPool_GROW_METHOD,
                     (unsigned)oldCount, (unsigned)newCount);
    }
    return 1;
}

// Frees what a pool holds; buffers still out go with their block, unfinalized.
void REDAFastBufferPool_freeContents(REDAFastBufferPool *pool) {
    // Also used by the failure paths of creation, so it must cope with a pool whose stack, block
    // list or mutex is still NULL. The pool pointer is dangling afterwards.
    QAVOsapiHeap_freeArray(pool->freeStack);
    for (REDAFastBufferPoolBlock *block = pool->blockList; block != NULL;) {
        // Read before the block record is freed, since the link lives inside that record.
        REDAFastBufferPoolBlock *next = block->next;
        QAVOsapiHeap_freeUntouchedBlock(block->buffers, block->mappedLength);
        QAVOsapiHeap_freeStructure(block);
        block = next;
    }
    QAVOsapiSemaphore_delete(pool->mutex);
    QAVOsapiHeap_freeStructure(pool);
}

}  // namespace

// All argument checks come before the first allocation, so their returns have nothing to free.
// After that the fields are put in an empty state, which lets one cleanup function serve both
// later failures.
REDAFastBufferPool *REDAFastBufferPool_newWithNotification(
    int32_t bufferSize, int32_t bufferAlignment,
    REDAFastBufferPoolBufferInitializeFunction bufferInitializeFnc, void *bufferInitializeParam,
    REDAFastBufferPoolBufferFinalizeFunction bufferFinalizeFnc, void *bufferFinalizeParam,
    const REDAFastBufferPoolProperty *propertyIn) {
    // Must come first, because the checks below read through this pointer.
    if (propertyIn == NULL) {
        return REDAFastBufferPool_preconditionFailed("propertyIn == ((void *)0)");
    }
    if (propertyIn->growth.initial < 1) {
        return REDAFastBufferPool_preconditionFailed("propertyIn->growth.initial < 1");
    }
    // A negative maximal means no limit, so the comparison is made only for 0 and above. A maximal
    // of 0 always fails here, since initial is at least 1.
    if (propertyIn->growth.maximal >= 0 && propertyIn->growth.initial > propertyIn->growth.maximal) {
        return REDAFastBufferPool_preconditionFailed(
            "(((&propertyIn->growth)->maximal >= 0) && ((propertyIn->growth.initial) > "
            "(&propertyIn->growth)->maximal))");
    }
    if (bufferSize < 1) {
        return REDAFastBufferPool_preconditionFailed("bufferSize < 1");
    }
    if (!REDAFastBufferPool_isPowerOfTwo(bufferAlignment)) {
        return REDAFastBufferPool_preconditionFailed(
            "!( ((bufferAlignment) > 0) && (((bufferAlignment) & (-bufferAlignment)) == (bufferAlignment)) "
            ")");
    }
    // An increment of 0 means the first block is the whole pool, so the maximal must say the same:
    // {8, 8, 0} passes, {8, -1, 0} and {8, 16, 0} fail. The check holds even when
    // growthLimitsIgnored is set.
    if (propertyIn->growth.increment == 0 && propertyIn->growth.maximal != propertyIn->growth.initial) {
        return REDAFastBufferPool_preconditionFailed(
            "propertyIn->growth.increment == 0 && propertyIn->growth.maximal != propertyIn->growth.initial");
    }
    // The two exclude each other because zero filling happens on each get and would wipe out what
    // the initialize function wrote once.
    if (bufferInitializeFnc != NULL && propertyIn->zeroBufferContent != 0) {
        return REDAFastBufferPool_preconditionFailed(
            "bufferInitializeFnc != ((void *)0) && propertyIn->zeroBufferContent != 0");
    }

    // Rounds up to a multiple of the alignment, so that when a block's first buffer is aligned,
    // the ones after it are too: 100 bytes at alignment 64 give 163 & ~63 = 128. The sum is 64-bit
    // because a size near INT32_MAX would overflow.
    const int64_t alignedSize = ((int64_t)bufferSize + bufferAlignment - 1) & ~((int64_t)bufferAlignment - 1);
    REDAFastBufferPool *pool = NULL;
    // Rounding can push a valid size out of range: 2147483647 bytes at alignment 8 become
    // 2147483648, which bufferSize cannot hold.
    if (alignedSize > INT32_MAX || QAVOsapiHeap_allocateStructure(&pool, REDAFastBufferPool) == NULL) {
        REDAFastBufferPool_logIf(QAVLog_LEVEL_ERROR, REDAFastBufferPool_NEW_METHOD,
                                 &QAVLOG_CREATION_FAILURE_s, "fast buffer pool");
        return NULL;
    }
    pool->property = *propertyIn;
    pool->bufferSize = (int32_t)alignedSize;
    pool->bufferAlignment = bufferAlignment;
    pool->bufferInitializeFnc = bufferInitializeFnc;
    pool->bufferInitializeParam = bufferInitializeParam;
    pool->bufferFinalizeFnc = bufferFinalizeFnc;
    pool->bufferFinalizeParam = bufferFinalizeParam;
    pool->bufferCount = 0;
    // The first block goes through the ordinary growth path, with initial as its step and no
    // doubling or increment applied to it.
    pool->nextGrowthStep = propertyIn->growth.initial;
    pool->blockList = NULL;
    // These must be NULL before the mutex is made, since its failure path frees the contents. Two
    // equal stack pointers also count as an empty stack, which is what the growth requires.
    pool->mutex = NULL;
    pool->freeStack = NULL;
    pool->freeStackTop = NULL;

    if (propertyIn->multiThreadedAccess) {
        pool->mutex = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, NULL);
        if (pool->mutex == NULL) {
            REDAFastBufferPool_logIf(QAVLog_LEVEL_ERROR, REDAFastBufferPool_NEW_METHOD,
                                     &QAVLOG_CREATION_FAILURE_s, "mutex");
            REDAFastBufferPool_freeContents(pool);
            return NULL;
        }
    }
    // Called without taking the mutex: no other thread can know the pool before it is returned.
    if (!REDAFastBufferPool_growEmptyPoolEA(pool)) {
        REDAFastBufferPool_logIf(QAVLog_LEVEL_ERROR, REDAFastBufferPool_NEW_METHOD,
                                 &QAVLOG_CREATION_FAILURE_s, "fast buffer pool buffers");
        REDAFastBufferPool_freeContents(pool);
        return NULL;
    }
    return pool;
}

REDAFastBufferPool *REDAFastBufferPool_new(int32_t bufferSize, int32_t bufferAlignment,
                                           const REDAFastBufferPoolProperty *propertyIn) {
    return REDAFastBufferPool_newWithNotification(bufferSize, bufferAlignment, NULL, NULL, NULL, NULL,
                                                  propertyIn);
}

// Returns NULL for a failed mutex take as well as for an exhausted pool; only the log tells them
// apart.
void *REDAFastBufferPool_getBufferGeneral(REDAFastBufferPool *pool) {
    const char *const METHOD_NAME = "REDAFastBufferPool_getBuffer";
    if (pool->mutex != NULL && QAVOsapiSemaphore_take(pool->mutex, NULL) != QAVOsapiSemaphore_STATUS_OK) {
        REDAFastBufferPool_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_MUTEX_TAKE_FAILURE);
        return NULL;
    }
    void *buffer = NULL;
    // The growth is tried only when the stack is empty, and success means at least one buffer is
    // on it, so the pop needs no further check.
    if (pool->freeStackTop != pool->freeStack || REDAFastBufferPool_growEmptyPoolEA(pool)) {
        buffer = *--pool->freeStackTop;
    }
    if (pool->mutex != NULL && QAVOsapiSemaphore_give(pool->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        REDAFastBufferPool_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_MUTEX_GIVE_FAILURE);
        return buffer;
    }
    // Clears the rounded size, not just the bytes asked for at creation, because users may rely on
    // all of getBufferSize.
    if (buffer != NULL && pool->property.zeroBufferContent) {
        memset(buffer, 0, (size_t)pool->bufferSize);
    }
    return buffer;
}

// The contents are left as the user wrote them: neither callback runs here, so an initialized
// buffer is handed out again in the state in which it came back.
void REDAFastBufferPool_returnBufferGeneral(REDAFastBufferPool *pool, void *buffer) {
    const char *const METHOD_NAME = "REDAFastBufferPool_returnBuffer";
    // When the take fails the buffer is not pushed. It goes on counting as out, and its memory is
    // freed with its block at deletion.
    if (pool->mutex != NULL && QAVOsapiSemaphore_take(pool->mutex, NULL) != QAVOsapiSemaphore_STATUS_OK) {
        REDAFastBufferPool_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_MUTEX_TAKE_FAILURE);
        return;
    }
    // More pushes than buffers means a buffer came back twice or from elsewhere.
    assert(pool->freeStackTop - pool->freeStack < pool->bufferCount);
    *pool->freeStackTop++ = buffer;
    if (pool->mutex != NULL && QAVOsapiSemaphore_give(pool->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        REDAFastBufferPool_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_MUTEX_GIVE_FAILURE);
    }
}

// The rounded size, which may exceed the one requested: 128 for a pool made with 100 bytes at
// alignment 64.
int32_t REDAFastBufferPool_getBufferSize(const REDAFastBufferPool *pool) {
    return pool->bufferSize;
}

// Takes no lock and ends by deleting the mutex, so every other thread must have stopped using the
// pool and its buffers before the call.
void REDAFastBufferPool_delete(REDAFastBufferPool *pool) {
    if (pool == NULL) {
        return;
    }
    // Has to run before the contents are freed, as the callback receives pointers into the blocks.
    if (pool->bufferFinalizeFnc != NULL) {
        for (void **entry = pool->freeStack; entry != pool->freeStackTop; ++entry) {
            pool->bufferFinalizeFnc(*entry, pool->bufferFinalizeParam);
        }
    }
    // With 14 buffers in the pool and 12 on the stack, 2 are still out. This is only a warning;
    // the blocks are freed all the same, so those pointers become invalid.
    if (pool->freeStackTop - pool->freeStack != pool->bufferCount) {
        REDAFastBufferPool_logIf(QAVLog_LEVEL_WARNING, "REDAFastBufferPool_delete", &QAVLOG_ANY_FAILURE_s,
                                 "all buffers returned");
    }
    REDAFastBufferPool_freeContents(pool);
}

REDAFastBufferPoolSet *REDAFastBufferPoolSet_new(int32_t poolCount, const int32_t *bufferSizes,
                                                 int32_t bufferAlignment,
                                                 const REDAFastBufferPoolProperty *propertyIn) {
    // Besides rejecting empty sets, this makes reading the last entry of bufferSizes below valid.
    if (poolCount < 1) {
        REDAFastBufferPool_preconditionFailed("poolCount < 1");
        return NULL;
    }
    if (propertyIn == NULL) {
        REDAFastBufferPool_preconditionFailed("propertyIn == ((void *)0)");
        return NULL;
    }
    // Only positive sizes are checked. The increasing order is the caller's to keep, and both the
    // lookup and largestBufferSize depend on it.
    for (int32_t i = 0; i < poolCount; ++i) {
        if (bufferSizes[i] < 1) {
            REDAFastBufferPool_preconditionFailed("bufferSizes[i] < 1");
            return NULL;
        }
    }
    if (!REDAFastBufferPool_isPowerOfTwo(bufferAlignment)) {
        REDAFastBufferPool_preconditionFailed(
            "!( ((bufferAlignment) > 0) && (((bufferAlignment) & (-bufferAlignment)) == (bufferAlignment)) "
            ")");
        return NULL;
    }

    REDAFastBufferPoolSet *set = NULL;
    if (QAVOsapiHeap_allocateStructure(&set, REDAFastBufferPoolSet) == NULL) {
        REDAFastBufferPool_logIf(QAVLog_LEVEL_ERROR, REDAFastBufferPool_NEW_METHOD,
                                 &QAVLOG_CREATION_FAILURE_s, "fast buffer pool set");
        return NULL;
    }
    if (QAVOsapiHeap_allocateArray(&set->pools, poolCount, REDAFastBufferPool *) == NULL) {
        REDAFastBufferPool_logIf(QAVLog_LEVEL_ERROR, REDAFastBufferPool_NEW_METHOD,
                                 &QAVLOG_CREATION_FAILURE_s, "fast buffer pool array");
        QAVOsapiHeap_freeStructure(set);
        return NULL;
    }
    // Set before any pool exists, so that deleting a partly built set walks the whole array.
    set->poolCount = poolCount;
    // The size as given, not the pool's rounded one: for a last size of 100 at alignment 64 this
    // holds 100, while that pool serves requests up to 128.
    set->largestBufferSize = bufferSizes[poolCount - 1];
    for (int32_t i = 0; i < poolCount; ++i) {
        set->pools[i] = REDAFastBufferPool_new(bufferSizes[i], bufferAlignment, propertyIn);
        if (set->pools[i] == NULL) {
            REDAFastBufferPool_logIf(QAVLog_LEVEL_ERROR, REDAFastBufferPool_NEW_METHOD,
                                     &QAVLOG_CREATION_FAILURE_s, "fast buffer pool");
            REDAFastBufferPoolSet_delete(set);
            return NULL;
        }
    }
    return set;
}

// Compares with the rounded sizes: sizes 100 and 300 at alignment 64 make pools of 128 and 320, so
// 120 goes to the first, 200 to the second and 321 gets NULL. An exhausted pool does not fall
// through to a larger one, since the return finds the pool from the size alone.
void *REDAFastBufferPoolSet_getBuffer(REDAFastBufferPoolSet *set, int32_t size) {
    for (int32_t i = 0; i < set->poolCount; ++i) {
        if (set->pools[i]->bufferSize >= size) {
            return REDAFastBufferPool_getBuffer(set->pools[i]);
        }
    }
    return NULL;
}

// Repeats the search of the get, so the same size leads to the same pool. With pools of 128 and
// 320 bytes, a buffer taken for 120 but returned with 200 would land on the wrong stack.
void REDAFastBufferPoolSet_returnBuffer(REDAFastBufferPoolSet *set, void *buffer, int32_t size) {
    for (int32_t i = 0; i < set->poolCount; ++i) {
        if (set->pools[i]->bufferSize >= size) {
            REDAFastBufferPool_returnBuffer(set->pools[i], buffer);
            return;
        }
    }
    // No pool holds buffers of that size, so the buffer cannot have come from this set.
    assert(false);
}

void REDAFastBufferPoolSet_delete(REDAFastBufferPoolSet *set) {
    if (set == NULL) {
        return;
    }
    // A set whose creation failed half-way has NULL entries (the array is zero-filled).
    for (int32_t i = 0; i < set->poolCount; ++i) {
        REDAFastBufferPool_delete(set->pools[i]);
    }
    QAVOsapiHeap_freeArray(set->pools);
    QAVOsapiHeap_freeStructure(set);
}
