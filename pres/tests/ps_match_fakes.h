#pragma once
// Stand-ins for what the matching and the writer-side filtering call on parts not built yet:
// a keyless reader queue's new content filter (kept in the stand-in queue of the reader enabling's
// fakes, and counted).

#include <cstdint>

namespace prestest {

struct PsMatchFakes {
    int32_t queueFilterCalls = 0;
    void reset();
};

PsMatchFakes &psMatchFakes();

}  // namespace prestest
