#pragma once
// Lets tests stand in for the system allocator, to reach the heap's out-of-memory and
// misaligned-block paths. Production code never calls this.

#include <cstddef>

struct QAVOsapiHeapSystemAllocator {
    void *(*allocateZeroed)(size_t size);  // as calloc(1, size)
    void *(*reallocate)(void *block, size_t size);
    void (*release)(void *block);
};

// NULL restores calloc/realloc/free. The expected system alignment describes the
// allocator being replaced, so it is forgotten: the next allocation starts again at 8.
// Requires: no other thread is using the heap.
void QAVOsapiHeap_setSystemAllocator(const QAVOsapiHeapSystemAllocator *allocator);

// Header blocks of at least threshold bytes are mapped on their own from now on (the
// maximum size_t turns that off); returns the threshold in force before.
size_t QAVOsapiHeap_setMapThreshold(size_t threshold);
