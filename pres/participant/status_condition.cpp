#include "pres/participant/status_condition.h"

#include <atomic>
#include <cstddef>

#include "platform/log/common_messages.h"
#include "platform/log/log.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/worker.h"
#include "pres/service/ps_service.h"
#include "writer_history/pres_common/pres_common.h"

#define PRESCondition_log(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_PS_SERVICE, level, methodName, __VA_ARGS__)

static_assert(offsetof(PRESCondition, triggerValue) == 0,
              "the layer above reads the trigger as the first word");
static_assert(offsetof(PRESStatusCondition, base) == 0, "a status condition is a condition first");
static_assert(offsetof(PRESConditionWaitSetNode, node) == 0, "a node converts back to its record");
static_assert(offsetof(PRESWaitSetConditionNode, node) == 0, "a node converts back to its record");

namespace {

// Enters an area on behalf of methodName ("!take semaphore" when it cannot); a NULL area is
// not guarded here.
bool PRESCondition_enterArea(REDAExclusiveArea *area, const char *methodName, REDAWorker *worker) {
    if (area == nullptr || REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
        return true;
    }
    PRESCondition_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
    return false;
}

bool PRESCondition_leaveArea(REDAExclusiveArea *area, const char *methodName, REDAWorker *worker) {
    if (area == nullptr || REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        return true;
    }
    PRESCondition_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
    return false;
}

PRESWaitSetConditionNode *PRESWaitSet_findNode(PRESWaitSet *waitSet, const PRESCondition *condition) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&waitSet->conditions); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        auto *node = REDAInlineListNode_getRecord<PRESWaitSetConditionNode>(n);
        if (node->condition == condition) {
            return node;
        }
    }
    return nullptr;
}

// Marks the condition fired during the current wait (once per wait) and counts the event.
void PRESWaitSet_countPulse(PRESWaitSet *waitSet, PRESWaitSetConditionNode *node) {
    if (node->fired == 0 && waitSet->state == PRES_WAITSET_STATE_WAITING) {
        node->fired = 1;
        ++waitSet->firedCount;
    }
    ++waitSet->eventCount;
}

// Whether the waiter is to be woken now: at most once per wait, the woken flag staying set until
// the waiter starts its next wait. The caller gives the semaphore once it has left the wait set's
// area and the condition's (PRESWaitSet_wake): the woken thread enters the first and, to take
// what woke it, the second first thing, and on a busy or single core it runs before the waker
// has left them, only to block and switch back.
bool PRESWaitSet_wakeIfDue(PRESWaitSet *waitSet) {
    if (waitSet->eventCount >= waitSet->eventThreshold && waitSet->state == PRES_WAITSET_STATE_WAITING &&
        waitSet->woken == 0) {
        waitSet->woken = 1;
        return true;
    }
    return false;
}

// A give put off by PRESWaitSet_wake, and the hold it kept.
void PRESWaitSet_giveHeld(void *parameter) {
    auto *waitSet = static_cast<PRESWaitSet *>(parameter);
    (void)QAVOsapiSemaphore_give(waitSet->semaphore);
    PRESWaitSet_release(waitSet);
}

// Whether a trigger change can be left without entering the area: no wait set to tell and
// nothing to change. A wait set linked concurrently is ordered after this change; it reads the
// trigger when it links.
bool PRESCondition_changesNothing(PRESCondition *condition, PRESConditionTriggerValue value) {
    if (std::atomic_ref<int32_t>(condition->attachedWaitSetCount).load(std::memory_order_acquire) != 0) {
        return false;
    }
    return (value != PRES_CONDITION_TRIGGER_TRUE && value != PRES_CONDITION_TRIGGER_FALSE) ||
           std::atomic_ref<PRESConditionTriggerValue>(condition->triggerValue)
                   .load(std::memory_order_relaxed) == value;
}

}  // namespace

// ---- conditions ----

void PRESCondition_init(PRESCondition *condition, void *userObject, REDAExclusiveArea *exclusiveArea,
                        REDAWorker *worker) {
    (void)worker;
    condition->triggerValue = PRES_CONDITION_TRIGGER_FALSE;
    REDAInlineList_init(&condition->waitSets);
    condition->exclusiveArea = exclusiveArea;
    condition->userObject = userObject;
    condition->attachedWaitSetCount = 0;
}

void PRESCondition_linkWaitSetNode(PRESCondition *condition, PRESConditionWaitSetNode *node) {
    REDAInlineList_addNodeToBack(&condition->waitSets, &node->node);
    std::atomic_ref<int32_t>(condition->attachedWaitSetCount)
        .store(REDAInlineList_getSize(&condition->waitSets), std::memory_order_release);
}

void PRESCondition_unlinkWaitSetNode(PRESCondition *condition, PRESConditionWaitSetNode *node) {
    REDAInlineList_removeNode(&condition->waitSets, &node->node);
    std::atomic_ref<int32_t>(condition->attachedWaitSetCount)
        .store(REDAInlineList_getSize(&condition->waitSets), std::memory_order_release);
}

bool PRESCondition_set_trigger_valueI(PRESCondition *condition, PRESConditionTriggerValue value,
                                      REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESCondition_set_trigger_valueI";
    if (PRESCondition_changesNothing(condition, value)) {
        return true;
    }
    if (!PRESCondition_enterArea(condition->exclusiveArea, METHOD_NAME, worker)) {
        return false;
    }
    bool changed = false;
    if ((value == PRES_CONDITION_TRIGGER_TRUE || value == PRES_CONDITION_TRIGGER_FALSE) &&
        condition->triggerValue != value) {
        std::atomic_ref<PRESConditionTriggerValue>(condition->triggerValue)
            .store(value, std::memory_order_relaxed);
        changed = true;
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&condition->waitSets); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESWaitSet_trigger_actionI(REDAInlineListNode_getRecord<PRESConditionWaitSetNode>(n)->waitSet,
                                    condition, value, changed, worker);
    }
    return PRESCondition_leaveArea(condition->exclusiveArea, METHOD_NAME, worker);
}

bool PRESCondition_detach(PRESCondition *condition, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESCondition_detach";
    if (!PRESCondition_enterArea(condition->exclusiveArea, METHOD_NAME, worker)) {
        return false;
    }
    REDAInlineListNode *n = REDAInlineList_getFirst(&condition->waitSets);
    while (n != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        auto *node = REDAInlineListNode_getRecord<PRESConditionWaitSetNode>(n);
        // A wait set that no longer knows the condition has nothing to undo: either way the
        // condition's own node goes.
        (void)PRESWaitSet_remove_condition(node->waitSet, condition, worker);
        PRESCondition_unlinkWaitSetNode(condition, node);
        QAVOsapiHeap_freeStructure(node);
        n = next;
    }
    return PRESCondition_leaveArea(condition->exclusiveArea, METHOD_NAME, worker);
}

void *PRESCondition_getUserObject(const PRESCondition *condition) {
    return condition->userObject;
}

void PRESCondition_setUserObject(PRESCondition *condition, void *userObject) {
    condition->userObject = userObject;
}

// ---- status conditions ----

int32_t PRESStatusCondition_initialize(PRESStatusCondition *condition, REDAExclusiveArea *exclusiveArea,
                                       REDAWorker *worker) {
    PRESCondition_init(&condition->base, nullptr, exclusiveArea, worker);
    condition->enabledStatuses = 0;
    condition->changedStatuses = 0;
    return PRESStatusCondition_set_enabled_statuses(condition, PRES_STATUS_CONDITION_ALL_STATUSES, 0, worker);
}

int32_t PRESStatusCondition_set_enabled_statuses(PRESStatusCondition *condition, PRESStatusKind enabled,
                                                 PRESStatusKind currentChanges, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESStatusCondition_set_enabled_statuses";
    if (!PRESCondition_enterArea(condition->base.exclusiveArea, METHOD_NAME, worker)) {
        return PRES_RETCODE_ERROR;
    }
    const PRESStatusKind old = condition->enabledStatuses;
    condition->enabledStatuses = enabled;

    const PRESStatusKind removed = old & ~enabled & currentChanges;
    if (removed != 0) {
        condition->changedStatuses &= ~removed;
        if (condition->changedStatuses == 0) {
            (void)PRESCondition_set_trigger_valueI(&condition->base, PRES_CONDITION_TRIGGER_FALSE, worker);
        }
    }
    const PRESStatusKind added = enabled & ~old & currentChanges;
    if (added != 0) {
        (void)PRESCondition_set_trigger_valueI(&condition->base, PRES_CONDITION_TRIGGER_TRUE, worker);
        condition->changedStatuses |= added;
    }
    return PRESCondition_leaveArea(condition->base.exclusiveArea, METHOD_NAME, worker) ? PRES_RETCODE_OK
                                                                                       : PRES_RETCODE_ERROR;
}

PRESStatusKind PRESStatusCondition_getEnabledStatuses(const PRESStatusCondition *condition) {
    return condition->enabledStatuses;
}

void PRESStatusCondition_setStatusChanges(PRESStatusCondition *condition, PRESStatusKind statuses, bool pulse,
                                          REDAWorker *worker) {
    if ((statuses & condition->enabledStatuses) == 0) {
        return;
    }
    if (pulse) {
        (void)PRESCondition_set_trigger_valueI(&condition->base, PRES_CONDITION_TRIGGER_PULSE, worker);
        return;
    }
    // The bits first: a trigger that cannot be set still leaves the change on record.
    condition->changedStatuses |= statuses;
    (void)PRESCondition_set_trigger_valueI(&condition->base, PRES_CONDITION_TRIGGER_TRUE, worker);
}

void PRESStatusCondition_resetStatusChanges(PRESStatusCondition *condition, PRESStatusKind statuses,
                                            REDAWorker *worker) {
    condition->changedStatuses &= ~statuses;
    if (condition->changedStatuses == 0) {
        (void)PRESCondition_set_trigger_valueI(&condition->base, PRES_CONDITION_TRIGGER_FALSE, worker);
    }
}

bool PRESStatusCondition_finalize(PRESStatusCondition *condition, REDAWorker *worker) {
    return PRESCondition_detach(&condition->base, worker);
}

// ---- the condition side of wait sets ----

void PRESWaitSet_trigger_actionI(PRESWaitSet *waitSet, PRESCondition *condition,
                                 PRESConditionTriggerValue value, bool changed, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESWaitSet_trigger_actionI";
    if (!PRESCondition_enterArea(waitSet->exclusiveArea, METHOD_NAME, worker)) {
        return;
    }
    PRESWaitSetConditionNode *node = PRESWaitSet_findNode(waitSet, condition);
    bool wake = false;
    if (node != nullptr && value != PRES_CONDITION_TRIGGER_FALSE) {
        if (value == PRES_CONDITION_TRIGGER_TRUE && !changed) {
            ++waitSet->eventCount;
        } else if (value == PRES_CONDITION_TRIGGER_TRUE || value == PRES_CONDITION_TRIGGER_PULSE) {
            // The true count counts nodes that say true, so a node already true is not
            // counted twice.
            if (value == PRES_CONDITION_TRIGGER_TRUE && node->isTrue == 0) {
                node->isTrue = 1;
                ++waitSet->trueCount;
            }
            PRESWaitSet_countPulse(waitSet, node);
        }
        wake = PRESWaitSet_wakeIfDue(waitSet);
    } else if (node != nullptr && changed && node->isTrue != 0) {
        node->isTrue = 0;
        --waitSet->trueCount;
    }
    (void)PRESCondition_leaveArea(waitSet->exclusiveArea, METHOD_NAME, worker);
    if (wake) {
        PRESWaitSet_wake(waitSet, condition->exclusiveArea, worker);
    }
}

void PRESWaitSet_wake(PRESWaitSet *waitSet, const REDAExclusiveArea *conditionArea, REDAWorker *worker) {
    // The hold is taken while the caller still holds the condition's area, without which the
    // wait set can neither drop the condition nor be deleted: it cannot be finalized before.
    std::atomic_ref<int32_t>(waitSet->holdCount).fetch_add(1, std::memory_order_relaxed);
    if (conditionArea == nullptr ||
        !REDAWorker_deferUntilLeft(worker, conditionArea, PRESWaitSet_giveHeld, waitSet)) {
        PRESWaitSet_giveHeld(waitSet);
    }
}

void PRESWaitSet_release(PRESWaitSet *waitSet) {
    if (std::atomic_ref<int32_t>(waitSet->holdCount).fetch_sub(1, std::memory_order_acq_rel) == 1 &&
        waitSet->finalize != nullptr) {
        waitSet->finalize(waitSet);
    }
}

int32_t PRESWaitSet_remove_condition(PRESWaitSet *waitSet, PRESCondition *condition, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESWaitSet_remove_condition";
    if (!PRESCondition_enterArea(waitSet->exclusiveArea, METHOD_NAME, worker)) {
        return PRES_RETCODE_ERROR;
    }
    PRESWaitSetConditionNode *node = PRESWaitSet_findNode(waitSet, condition);
    if (node == nullptr) {
        (void)PRESCondition_leaveArea(waitSet->exclusiveArea, METHOD_NAME, worker);
        PRESCondition_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "condition no instance");
        return PRES_RETCODE_CONDITION_NOT_ATTACHED;
    }
    if (node->isTrue != 0) {
        --waitSet->trueCount;
    }
    REDAInlineList_removeNode(&waitSet->conditions, &node->node);
    QAVOsapiHeap_freeStructure(node);
    return PRESCondition_leaveArea(waitSet->exclusiveArea, METHOD_NAME, worker) ? PRES_RETCODE_OK
                                                                                : PRES_RETCODE_ERROR;
}
