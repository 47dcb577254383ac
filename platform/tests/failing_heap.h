#pragma once
// Test guard: while alive, the heap refuses its n-th allocation made by the thread that made
// the guard (other threads, such as a cleanup thread started meanwhile, are served as usual),
// and counts the blocks that thread gets and the blocks given back, so a test can see that a
// failed operation returned everything it made.

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/osapi/heap_test_support.h"

class FailingHeap {
public:
    explicit FailingHeap(int failAt) {
        owner_ = std::this_thread::get_id();
        failAt_ = failAt;
        calls_ = 0;
        live_ = 0;
        QAVOsapiHeap_setSystemAllocator(&kSystem);
    }
    ~FailingHeap() { QAVOsapiHeap_setSystemAllocator(nullptr); }
    FailingHeap(const FailingHeap &) = delete;
    FailingHeap &operator=(const FailingHeap &) = delete;

    // Blocks the owner's thread got and nobody gave back yet.
    static int live() { return live_; }
    // Whether the refusal came: false once the operation needed fewer allocations than n.
    static bool refused() { return calls_ >= failAt_; }

private:
    static bool mine() { return std::this_thread::get_id() == owner_; }
    static bool refuse() { return mine() && ++calls_ == failAt_; }
    static void *allocate(size_t size) {
        void *block = refuse() ? nullptr : calloc(1, size);
        if (block != nullptr && mine()) {
            ++live_;
        }
        return block;
    }
    static void *reallocate(void *old, size_t size) {
        void *block = refuse() ? nullptr : realloc(old, size);
        if (old == nullptr && block != nullptr && mine()) {
            ++live_;
        }
        return block;
    }
    static void release(void *block) {
        if (block != nullptr && mine()) {
            --live_;
        }
        free(block);
    }
    static constexpr QAVOsapiHeapSystemAllocator kSystem = {allocate, reallocate, release};
    static inline std::thread::id owner_;
    static inline int failAt_ = 0;
    static inline int calls_ = 0;
    static inline std::atomic<int> live_{0};
};
