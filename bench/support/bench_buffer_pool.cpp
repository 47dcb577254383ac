/*
 * Adapts a REDA fast buffer pool to the buffer callbacks of a writer history. Install must come
 * before the history creates its pool, because create finds the BenchBufferPool through
 * listenerData and returns it as the allocator that the other callbacks receive.
 */
#include "bench/support/bench_buffer_pool.h"

namespace benchsupport {

namespace {

void *BenchBufferPool_create(WriterHistoryCallbacks *callbacks, int32_t size, int32_t alignment,
                             int32_t initial) {
    BenchBufferPool *buffers = static_cast<BenchBufferPool *>(callbacks->listenerData);
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    // The pool starts with at least one buffer, even if the history asks for 0.
    property.growth.initial = initial < 1 ? 1 : initial;
    buffers->size = size;
    buffers->pool = REDAFastBufferPool_new(size, alignment, &property);
    return buffers->pool != nullptr ? buffers : nullptr;
}

void BenchBufferPool_destroy(void *allocator) {
    // Frees only the inner pool; the BenchBufferPool itself stays with whoever installed it.
    REDAFastBufferPool_delete(static_cast<BenchBufferPool *>(allocator)->pool);
}

int BenchBufferPool_getBuffer(void *allocator, WriterHistoryBuffer *buffer, uint16_t, const void *) {
    BenchBufferPool *buffers = static_cast<BenchBufferPool *>(allocator);
    buffer->pointer = static_cast<char *>(REDAFastBufferPool_getBuffer(buffers->pool));
    // When no buffer is had, the pointer is null and the length 0, while the return value stays 1.
    buffer->length = buffer->pointer != nullptr ? buffers->size : 0;
    return 1;
}

void BenchBufferPool_returnBuffer(void *allocator, WriterHistoryBuffer *buffer, uint16_t) {
    REDAFastBufferPool_returnBuffer(static_cast<BenchBufferPool *>(allocator)->pool, buffer->pointer);
}

}  // namespace

void BenchBufferPool_install(WriterHistoryCallbacks *callbacks, BenchBufferPool *pool) {
    callbacks->listenerData = pool;
    callbacks->createBufferPool = BenchBufferPool_create;
    callbacks->destroyBufferPool = BenchBufferPool_destroy;
    callbacks->getBuffer = BenchBufferPool_getBuffer;
    callbacks->returnBuffer = BenchBufferPool_returnBuffer;
}

}  // namespace benchsupport
