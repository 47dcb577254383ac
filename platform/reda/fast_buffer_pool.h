#pragma once
// Fixed-size buffers from a stack of free buffers that grows in blocks from the heap and
// gives nothing back before the pool is deleted.
//
// Growth happens only when the free stack is empty: one more block of "next growth step"
// buffers, the step doubling up to the property's increment and clipped to its maximal.
// The stack is last-in first-out: the buffer returned last is handed out next.
//
// A pool without multi-threaded access must be used by one thread at a time (or under an
// exclusive area its owner holds); with it, a mutex covers growth, pop and push.

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "platform/log/log.h"

struct QAVOsapiSemaphore;

// Submodule bit of QAVLog_g_maskReda for the fast buffer pools.
constexpr uint32_t REDAFastBufferPool_SUBMODULE = 0x2;

struct REDAFastBufferPoolGrowthProperty {
    int32_t initial;    // buffers of the first block, at least 1
    int32_t maximal;    // most buffers the pool may hold; -1 no limit
    int32_t increment;  // largest growth step; -1 keeps doubling, 0 no growth after the first block
};

struct REDAFastBufferPoolProperty {
    REDAFastBufferPoolGrowthProperty growth;
    int multiThreadedAccess;  // the pool makes a mutex and holds it in get and return
    int zeroBufferContent;    // every buffer handed out is filled with zeros
    int growthLimitsIgnored;  // keep growing past maximal and past an increment of 0
};

// The property used all over the middleware: {2, -1, -1}, flags clear.
constexpr REDAFastBufferPoolProperty REDAFastBufferPoolProperty_DEFAULT = {{2, -1, -1}, 0, 0, 0};

// Run once on every new buffer (in address order) and, at deletion, on every buffer that is
// back on the free stack.
typedef void (*REDAFastBufferPoolBufferInitializeFunction)(void *buffer, void *parameter);
typedef void (*REDAFastBufferPoolBufferFinalizeFunction)(void *buffer, void *parameter);

// One allocation of step × buffer size bytes at the pool's alignment.
struct REDAFastBufferPoolBlock {
    void *buffers;                  // QAVOsapiHeap_allocateUntouchedBlock
    std::size_t mappedLength;       // what QAVOsapiHeap_freeUntouchedBlock takes with buffers
    REDAFastBufferPoolBlock *next;  // older blocks
};

// Fields below the property change only under the mutex when the pool has one.
struct REDAFastBufferPool {
    REDAFastBufferPoolProperty property;
    int32_t bufferSize;       // bytes; the requested size raised to a multiple of the alignment
    int32_t bufferAlignment;  // bytes; a power of two
    REDAFastBufferPoolBufferInitializeFunction bufferInitializeFnc;  // may be NULL
    void *bufferInitializeParam;
    REDAFastBufferPoolBufferFinalizeFunction bufferFinalizeFnc;  // may be NULL
    void *bufferFinalizeParam;
    int32_t bufferCount;                 // buffers in all blocks, out or free
    int32_t nextGrowthStep;              // buffers of the next block; 0 when the pool may not grow any more
    REDAFastBufferPoolBlock *blockList;  // newest first
    QAVOsapiSemaphore *mutex;            // only with multi-threaded access, else NULL
    void **freeStack;                    // room for bufferCount pointers
    void **freeStackTop;                 // one past the top free buffer; == freeStack when empty
};

// Pools of increasing buffer sizes for requests of varying size.
struct REDAFastBufferPoolSet {
    int32_t poolCount;
    int32_t largestBufferSize;   // the last size given at creation
    REDAFastBufferPool **pools;  // poolCount pools in the order of the sizes given
};

// Checks the arguments (each failure: "!precondition: %s\n" with the failed condition,
// QAVLog_onPreconditionFailure, NULL), then creates the pool, its mutex when asked and a
// first block of growth.initial buffers. The property is copied. NULL on any failure, with
// everything made so far freed.
REDAFastBufferPool *REDAFastBufferPool_newWithNotification(
    int32_t bufferSize, int32_t bufferAlignment,
    REDAFastBufferPoolBufferInitializeFunction bufferInitializeFnc, void *bufferInitializeParam,
    REDAFastBufferPoolBufferFinalizeFunction bufferFinalizeFnc, void *bufferFinalizeParam,
    const REDAFastBufferPoolProperty *propertyIn);
REDAFastBufferPool *REDAFastBufferPool_new(int32_t bufferSize, int32_t bufferAlignment,
                                           const REDAFastBufferPoolProperty *propertyIn);

// The general get and return: under the mutex when the pool has one, growing when empty,
// zero-filling when the property says so. Callers use the two below.
void *REDAFastBufferPool_getBufferGeneral(REDAFastBufferPool *pool);
void REDAFastBufferPool_returnBufferGeneral(REDAFastBufferPool *pool, void *buffer);

// A buffer of getBufferSize bytes at the pool's alignment; NULL when the pool is exhausted
// and may not (or cannot) grow. Zero-filled when the property says so.
// Inline for the common case, a single-threaded pool with a free buffer and nothing to fill:
// most samples take and give back several buffers, and the call cost more than the pop.
inline void *REDAFastBufferPool_getBuffer(REDAFastBufferPool *pool) {
    if (pool->mutex == nullptr && pool->freeStackTop != pool->freeStack && !pool->property.zeroBufferContent) {
        return *--pool->freeStackTop;
    }
    return REDAFastBufferPool_getBufferGeneral(pool);
}
// Requires: buffer came from this pool and is not already back. Not checked.
inline void REDAFastBufferPool_returnBuffer(REDAFastBufferPool *pool, void *buffer) {
    if (pool->mutex == nullptr) {
        // More pushes than buffers means a buffer came back twice or from elsewhere.
        assert(pool->freeStackTop - pool->freeStack < pool->bufferCount);
        *pool->freeStackTop++ = buffer;
        return;
    }
    REDAFastBufferPool_returnBufferGeneral(pool, buffer);
}
int32_t REDAFastBufferPool_getBufferSize(const REDAFastBufferPool *pool);
// NULL is ignored. Finalizes the free buffers (bottom of the stack first); warns "all
// buffers returned" when some are still out; those are freed with their block, unfinalized.
void REDAFastBufferPool_delete(REDAFastBufferPool *pool);

// bufferSizes: poolCount sizes in increasing order; every pool gets the same property.
REDAFastBufferPoolSet *REDAFastBufferPoolSet_new(int32_t poolCount, const int32_t *bufferSizes,
                                                 int32_t bufferAlignment,
                                                 const REDAFastBufferPoolProperty *propertyIn);
// From the first pool whose buffer size is at least size; NULL when none is large enough.
void *REDAFastBufferPoolSet_getBuffer(REDAFastBufferPoolSet *set, int32_t size);
// Requires: size is the one given to get the buffer.
void REDAFastBufferPoolSet_returnBuffer(REDAFastBufferPoolSet *set, void *buffer, int32_t size);
// NULL is ignored.
void REDAFastBufferPoolSet_delete(REDAFastBufferPoolSet *set);
