// Stand-ins for the reader queue and collator settings a reader's changed property reaches.

#include "pres/tests/ps_chprop_fakes.h"

namespace prestest {
// Replaces two reader queue functions with ones that only record their call in this global object.
// Both pass through a shared helper that counts the call and copies the settings; the lifecycle
// helper also hands back the state mask and changes stored here, so a test must set those before
// the call.
PsChpropFakeQueueCalls g_psChpropFakeQueue;
}  // namespace prestest

namespace {

void PsChpropFakes_timeBasedFilter(const void *target, bool keyed, const QAVClockTime *minimumSeparation) {
    prestest::PsChpropFakeQueueCalls &calls = prestest::g_psChpropFakeQueue;
    ++calls.timeBasedFilterCalls;
    calls.minimumSeparation = *minimumSeparation;
    calls.target = target;
    calls.keyed = keyed;
}

// Both outputs are written without a check, so neither pointer may be null.
void PsChpropFakes_lifecycle(const void *target, bool keyed,
                             const PRESReaderDataLifecycleQosPolicy *lifecycle, uint16_t *stateMaskOut,
                             PRESQuerySlotChanges *changesOut) {
    prestest::PsChpropFakeQueueCalls &calls = prestest::g_psChpropFakeQueue;
    ++calls.lifecycleCalls;
    calls.lifecycle = *lifecycle;
    calls.target = target;
    calls.keyed = keyed;
    *stateMaskOut = calls.stateMask;
    *changesOut = calls.changes;
}

}  // namespace

// Passes false for keyed, which tells a test that the call came through the reader queue.
void PRESPsReaderQueue_setTimeBasedFilter(PRESPsReaderQueue *queue, const QAVClockTime *minimumSeparation) {
    PsChpropFakes_timeBasedFilter(queue, false, minimumSeparation);
}

// The time argument is unnamed and is not recorded.
void PRESPsReaderQueue_setReaderDataLifecycle(PRESPsReaderQueue *queue,
                                              const PRESReaderDataLifecycleQosPolicy *lifecycle,
                                              const QAVClockTime *, uint16_t *stateMaskOut,
                                              PRESQuerySlotChanges *changesOut) {
    PsChpropFakes_lifecycle(queue, false, lifecycle, stateMaskOut, changesOut);
}
