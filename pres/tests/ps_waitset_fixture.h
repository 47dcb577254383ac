#pragma once
// A wait set as the layer above makes one, for the tests of conditions: attach links a node
// into the condition's list and one into the wait set's, as the layer above does; what the
// conditions do with them is the code under test. Whatever is still attached when the fixture
// goes is unlinked and freed, so a failed test leaves no condition pointing at it.

#include <cstdint>

#include "pres/participant/status_condition.h"

namespace prestest {

class PsWaitSetFixture {
public:
    // area and semaphore may be NULL (not guarded; nobody to wake).
    explicit PsWaitSetFixture(REDAExclusiveArea *area = nullptr, QAVOsapiSemaphore *semaphore = nullptr);
    ~PsWaitSetFixture();
    PsWaitSetFixture(const PsWaitSetFixture &) = delete;
    PsWaitSetFixture &operator=(const PsWaitSetFixture &) = delete;

    // False when a node cannot be had. The node says true when the condition is.
    bool attach(PRESCondition *condition);
    // Unlinks every condition still attached, on both sides, without the code under test, and
    // sets the counts back to 0.
    void clear();
    // A thread starts waiting with this event threshold: the counts of the wait start at 0.
    void beginWait(int32_t eventThreshold);

    PRESWaitSet waitSet = {};
};

}  // namespace prestest
