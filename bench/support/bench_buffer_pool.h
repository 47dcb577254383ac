#pragma once
// The sample buffers a writer-history benchmark lends its history, as the writer would: one fast
// buffer pool of the size the history asks for, reached through the callbacks' listener data.

#include <cstdint>

#include "platform/reda/fast_buffer_pool.h"
#include "writer_history/plugin/plugin.h"

namespace benchsupport {

struct BenchBufferPool {
    REDAFastBufferPool *pool = nullptr;
    int32_t size = 0;  // octets of each buffer
};

// Points callbacks' listener data at pool and its buffer slots at the pool's operations.
void BenchBufferPool_install(WriterHistoryCallbacks *callbacks, BenchBufferPool *pool);

}  // namespace benchsupport
