// Stand-ins of the keyless reader queues used by the service's timed events (see
// ps_event_fakes.h).

#include "pres/tests/ps_event_fakes.h"

#include "pres/service/ps_neighbours.h"

using prestest::PsEventFakeQueue;

namespace {
// The cast is unchecked, so the pointer must really be a PsEventFakeQueue.
PsEventFakeQueue *fake(void *queue) {
    return static_cast<PsEventFakeQueue *>(queue);
}
void lower(QAVClockTime *next, const QAVClockTime &candidate) {
    if (QAVClockTime_compare(&candidate, next) < 0) {
        *next = candidate;
    }
}
}  // namespace

void PRESPsReaderQueue_setDeadline(PRESPsReaderQueue *queue, const QAVClockTime *period) {
    fake(queue)->period = *period;
    ++fake(queue)->setDeadlineCalls;
}
// Only ever lowers next: if it holds 105 s and the fake's deadline is 103 s it becomes 103 s,
// while 107 s leaves it alone.
int PRESPsReaderQueue_checkDeadline(PRESPsReaderQueue *queue, QAVClockTime *next, const QAVClockTime *) {
    lower(next, fake(queue)->next);
    // Reading missed does not clear it, so every check reports the miss again until the test
    // resets it.
    return fake(queue)->missed ? 1 : 0;
}

namespace {
bool prune(void *queue, uint16_t *stateMaskOut, PRESQuerySlotChanges *changesOut) {
    PsEventFakeQueue *entry = fake(queue);
    ++entry->pruneCalls;
    *stateMaskOut = entry->stateMask;
    changesOut->mask = entry->changedSlots;
    for (int32_t slot = 0; slot < 32; ++slot) {
        // Only slots with a set bit are written: changedSlots 0x5 fills states[0] and states[2],
        // and the other entries keep what the caller had there.
        if ((entry->changedSlots & (1u << slot)) != 0) {
            changesOut->states[slot] = entry->slotState;
        }
    }
    return true;
}
}  // namespace

bool PRESPsReaderQueue_pruneAndUpdate(PRESPsReaderQueue *queue, const QAVClockTime *, uint16_t *stateMaskOut,
                                      PRESQuerySlotChanges *changesOut, REDAWorker *) {
    return prune(queue, stateMaskOut, changesOut);
}
