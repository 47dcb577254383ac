#pragma once
// Waiting for what another thread or participant brings about: the condition is polled until it
// holds or the bound passes, so that a test waits for an event, never for a fixed time. The wait
// is the discovery tests' own, under the name the C API's tests use.

#include <chrono>

#include "disc/tests/support/disc_participant.h"

namespace ddstest {

template <typename Predicate>
bool eventually(Predicate holds, std::chrono::steady_clock::duration bound = std::chrono::seconds(20)) {
    return disctest::Disc_eventually(holds, bound);
}

}  // namespace ddstest
