#pragma once
// Waiting for what another thread or participant brings about: the condition is polled until it
// holds or the bound passes, so that a test waits for an event, never for a fixed time.

#include <chrono>
#include <thread>

namespace ddstest {

template <typename Predicate>
bool eventually(Predicate holds, std::chrono::steady_clock::duration bound = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace ddstest
