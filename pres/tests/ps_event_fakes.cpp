// Stand-ins of the reader queues, collators, condition triggers and batch flushes used by the
// service's timed events (see ps_event_fakes.h).

#include "pres/tests/ps_event_fakes.h"

#include "pres/service/ps_neighbours.h"

namespace prestest {
PsEventFakeTriggers g_psEventFakeTriggers;
}  // namespace prestest

using prestest::PsEventFakeQueue;

namespace {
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
int PRESPsReaderQueue_checkDeadline(PRESPsReaderQueue *queue, QAVClockTime *next, const QAVClockTime *) {
    lower(next, fake(queue)->next);
    return fake(queue)->missed ? 1 : 0;
}
void PRESCstReaderCollator_setDeadline(PRESCstReaderCollator *collator, const QAVClockTime *period) {
    fake(collator)->period = *period;
    ++fake(collator)->setDeadlineCalls;
}
void PRESCstReaderCollator_beginInstanceIteration(PRESCstReaderCollator *collator) {
    fake(collator)->iteration = 0;
    fake(collator)->iterating = true;
}
PRESCstReaderCollatorInstance *PRESCstReaderCollator_nextInstance(PRESCstReaderCollator *collator) {
    PsEventFakeQueue *queue = fake(collator);
    if (!queue->iterating || queue->iteration >= queue->instances.size()) {
        return nullptr;
    }
    return reinterpret_cast<PRESCstReaderCollatorInstance *>(&queue->instances[queue->iteration++]);
}
void PRESCstReaderCollator_endInstanceIteration(PRESCstReaderCollator *collator) {
    fake(collator)->iterating = false;
}
int PRESCstReaderCollator_checkInstanceDeadline(PRESCstReaderCollator *, QAVClockTime *instanceNext,
                                                const QAVClockTime *,
                                                PRESCstReaderCollatorInstance *instance) {
    auto *entry = reinterpret_cast<prestest::PsEventFakeInstance *>(instance);
    *instanceNext = entry->next;
    return entry->missed ? 1 : 0;
}
void PRESCstReaderCollator_getInstanceHandle(PRESCstReaderCollator *, PRESInstanceHandle *handleOut,
                                             const PRESCstReaderCollatorInstance *instance) {
    *handleOut = reinterpret_cast<const prestest::PsEventFakeInstance *>(instance)->handle;
}

namespace {
bool prune(void *queue, uint16_t *stateMaskOut, PRESQuerySlotChanges *changesOut) {
    PsEventFakeQueue *entry = fake(queue);
    ++entry->pruneCalls;
    *stateMaskOut = entry->stateMask;
    changesOut->mask = entry->changedSlots;
    for (int32_t slot = 0; slot < 32; ++slot) {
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
int PRESCstReaderCollator_pruneAndUpdate(PRESCstReaderCollator *collator, const QAVClockTime *, int32_t, int,
                                         const void *, int32_t, const QAVClockTime *, int,
                                         PRESReaderStateMask *stateMaskOut,
                                         PRESQuerySlotChanges *changesOut) {
    return prune(collator, stateMaskOut, changesOut) ? 1 : 0;
}
bool PRESPsReader_updateReadConditionTriggers(PRESPsServiceReaderRW *, REDAWorker *) {
    ++prestest::g_psEventFakeTriggers.readConditionUpdates;
    return true;
}
bool PRESPsReader_updateQueryConditionTriggers(PRESPsServiceReaderRW *, int32_t slot, REDAWorker *) {
    prestest::g_psEventFakeTriggers.querySlots.push_back(slot);
    return prestest::g_psEventFakeTriggers.queryAnswer;
}
