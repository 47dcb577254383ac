#include "pres/participant/status_condition.h"

#include <atomic>
#include <cstddef>

#include "commend/facade/receive_lend.h"
#include "platform/log/common_messages.h"
#include "platform/log/log.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"
#include "platform/port/sync.h"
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

template <typename T>
std::atomic_ref<T> PRESWaitSet_atomic(T &field) {
    return std::atomic_ref<T>(field);
}

// Marks the condition fired during the current wait (once per wait) and counts the event; the
// count of events so far in the wait.
int32_t PRESWaitSet_countPulse(PRESWaitSet *waitSet, PRESWaitSetConditionNode *node) {
    if (PRESWaitSet_atomic(waitSet->state).load(std::memory_order_relaxed) == PRES_WAITSET_STATE_WAITING) {
        const int32_t wait = PRESWaitSet_atomic(waitSet->waitNumber).load(std::memory_order_relaxed);
        if (PRESWaitSet_atomic(node->fired).exchange(wait, std::memory_order_relaxed) != wait) {
            PRESWaitSet_atomic(waitSet->firedCount).fetch_add(1, std::memory_order_relaxed);
        }
    }
    return PRESWaitSet_atomic(waitSet->eventCount).fetch_add(1, std::memory_order_relaxed) + 1;
}

// Whether the waiter is to be woken now, events counted in its wait: at most once per wait, the
// woken flag staying set until the waiter starts its next wait. The state is read after the
// true count was changed (both sequentially consistent, see PRESWaitSet). The caller gives the
// semaphore once it has left the condition's area (PRESWaitSet_wake): the woken thread enters
// it to take what woke it first thing, and on a busy or single core it runs before the waker
// has left it, only to block and switch back.
bool PRESWaitSet_wakeIfDue(PRESWaitSet *waitSet, int32_t events) {
    return events >= PRESWaitSet_atomic(waitSet->eventThreshold).load(std::memory_order_relaxed) &&
           PRESWaitSet_atomic(waitSet->state).load(std::memory_order_seq_cst) == PRES_WAITSET_STATE_WAITING &&
           PRESWaitSet_atomic(waitSet->woken).exchange(1, std::memory_order_relaxed) == 0;
}

// A give put off by PRESWaitSet_wake, and the hold it kept.
void PRESWaitSet_giveHeld(void *parameter) {
    auto *waitSet = static_cast<PRESWaitSet *>(parameter);
    const uint32_t loop = COMMENDReceiveLend_currentHandle();
    std::atomic_ref<uint32_t> lender(waitSet->lender);
    if (loop != 0 && lender.load(std::memory_order_relaxed) != loop) {
        lender.store(loop, std::memory_order_relaxed);
    }
    // The waiter about to be woken no longer relies on the loop it is counted on: its thread may
    // lend it again. Before the give: after it, the waiter may have gone on to a later wait,
    // counted anew, which this give does not end.
    std::atomic_ref<uint32_t> outsideOf(waitSet->outsideOf);
    if (outsideOf.load(std::memory_order_relaxed) != 0) {
        const uint32_t counted = outsideOf.exchange(0, std::memory_order_acq_rel);
        if (counted != 0) {
            COMMENDReceiveLend_leaveOutside(counted);
        }
    }
    (void)QAVOsapiSemaphore_give(waitSet->semaphore);
    // Read by a read-modify-write, as the guest announces itself by one before its last look at
    // the semaphore: either this reads the announcement, or the guest's exchange reads after
    // this and so sees the give.
    const uint32_t guest = std::atomic_ref<uint32_t>(waitSet->guest).fetch_or(0, std::memory_order_seq_cst);
    if (guest != 0) {
        COMMENDReceiveLend_wakeGuest(guest);
    }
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

// The trigger change itself, under the condition's area.
void PRESCondition_changeTrigger(PRESCondition *condition, PRESConditionTriggerValue value,
                                 REDAWorker *worker) {
    bool changed = false;
    if ((value == PRES_CONDITION_TRIGGER_TRUE || value == PRES_CONDITION_TRIGGER_FALSE) &&
        condition->triggerValue != value) {
        std::atomic_ref<PRESConditionTriggerValue>(condition->triggerValue)
            .store(value, std::memory_order_relaxed);
        changed = true;
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&condition->waitSets); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESWaitSet_trigger_actionI(REDAInlineListNode_getRecord<PRESConditionWaitSetNode>(n), condition,
                                    value, changed, worker);
    }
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
    // Entering again an area the worker holds would only count the entry (and its leave, not the
    // last, would run nothing put off): most changes come from inside the condition's area.
    if (condition->exclusiveArea == nullptr ||
        REDAWorker_holdsExclusiveArea(worker, condition->exclusiveArea)) {
        PRESCondition_changeTrigger(condition, value, worker);
        return true;
    }
    if (!PRESCondition_enterArea(condition->exclusiveArea, METHOD_NAME, worker)) {
        return false;
    }
    PRESCondition_changeTrigger(condition, value, worker);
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

void PRESWaitSet_trigger_actionI(PRESConditionWaitSetNode *link, PRESCondition *condition,
                                 PRESConditionTriggerValue value, bool changed, REDAWorker *worker) {
    // The node stays while the caller holds the condition's area: the wait set frees it only
    // under that area, after clearing the link's pointer to it.
    PRESWaitSetConditionNode *node = link->waitSetNode;
    PRESWaitSet *waitSet = link->waitSet;
    if (node == nullptr) {
        return;
    }
    // isTrue changes only under the condition's area: it can be read plainly here.
    auto isTrue = PRESWaitSet_atomic(node->isTrue);
    if (value == PRES_CONDITION_TRIGGER_FALSE) {
        if (changed && isTrue.load(std::memory_order_relaxed) != 0) {
            isTrue.store(0, std::memory_order_relaxed);
            PRESWaitSet_atomic(waitSet->trueCount).fetch_sub(1, std::memory_order_seq_cst);
        }
        return;
    }
    int32_t events = 0;
    if (value == PRES_CONDITION_TRIGGER_TRUE && !changed) {
        events = PRESWaitSet_atomic(waitSet->eventCount).fetch_add(1, std::memory_order_relaxed) + 1;
    } else if (value == PRES_CONDITION_TRIGGER_TRUE || value == PRES_CONDITION_TRIGGER_PULSE) {
        // The true count counts nodes that say true, so a node already true is not counted twice.
        if (value == PRES_CONDITION_TRIGGER_TRUE && isTrue.load(std::memory_order_relaxed) == 0) {
            isTrue.store(1, std::memory_order_relaxed);
            PRESWaitSet_atomic(waitSet->trueCount).fetch_add(1, std::memory_order_seq_cst);
        }
        events = PRESWaitSet_countPulse(waitSet, node);
    } else {
        events = PRESWaitSet_atomic(waitSet->eventCount).load(std::memory_order_relaxed);
    }
    if (PRESWaitSet_wakeIfDue(waitSet, events)) {
        PRESWaitSet_wake(waitSet, condition->exclusiveArea, worker);
    }
}

bool PRESWaitSet_beginWait(PRESWaitSet *waitSet, int32_t eventThreshold) {
    PRESWaitSet_atomic(waitSet->woken).store(0, std::memory_order_relaxed);
    PRESWaitSet_atomic(waitSet->eventThreshold).store(eventThreshold, std::memory_order_relaxed);
    PRESWaitSet_atomic(waitSet->eventCount).store(0, std::memory_order_relaxed);
    PRESWaitSet_atomic(waitSet->firedCount).store(0, std::memory_order_relaxed);
    // A new number instead of clearing every node's fired mark, which would need the list.
    auto number = PRESWaitSet_atomic(waitSet->waitNumber);
    const int32_t next = number.load(std::memory_order_relaxed) + 1;
    number.store(next > 0 ? next : 1, std::memory_order_relaxed);
    PRESWaitSet_atomic(waitSet->state).store(PRES_WAITSET_STATE_WAITING, std::memory_order_seq_cst);
    return PRESWaitSet_atomic(waitSet->trueCount).load(std::memory_order_seq_cst) > 0;
}

void PRESWaitSet_endWait(PRESWaitSet *waitSet) {
    PRESWaitSet_atomic(waitSet->state).store(0, std::memory_order_relaxed);
}

int32_t PRESWaitSet_getTrueCount(const PRESWaitSet *waitSet) {
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(waitSet->trueCount))
        .load(std::memory_order_seq_cst);
}

void PRESWaitSet_lockList(PRESWaitSet *waitSet) {
    int32_t seen = 0;
    if (waitSet->listLock.compare_exchange_strong(seen, 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed)) {
        return;
    }
    // Held: mark a sleeper (2) and sleep until it is given; a thread that wins the word this way
    // leaves 2 behind, as another may still sleep.
    while (waitSet->listLock.exchange(2, std::memory_order_acquire) != 0) {
        QAVPortWord_waitWhileEqual(&waitSet->listLock, 2, QAVPort_WAIT_FOREVER);
    }
}

void PRESWaitSet_unlockList(PRESWaitSet *waitSet) {
    if (waitSet->listLock.exchange(0, std::memory_order_release) == 2) {
        QAVPortWord_wakeAll(&waitSet->listLock);
    }
}

bool PRESWaitSetConditionNode_isTrue(const PRESWaitSetConditionNode *node) {
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(node->isTrue)).load(std::memory_order_relaxed) != 0;
}

bool PRESWaitSet_countLinkedNode(PRESWaitSet *waitSet, PRESWaitSetConditionNode *node) {
    if (node->isTrue == 0) {
        return false;
    }
    PRESWaitSet_atomic(waitSet->trueCount).fetch_add(1, std::memory_order_seq_cst);
    return PRESWaitSet_atomic(waitSet->state).load(std::memory_order_seq_cst) == PRES_WAITSET_STATE_WAITING &&
           PRESWaitSet_atomic(waitSet->woken).exchange(1, std::memory_order_relaxed) == 0;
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
        PRESWaitSet_atomic(waitSet->trueCount).fetch_sub(1, std::memory_order_seq_cst);
    }
    // The condition's node of the link (when still linked) no longer reaches this node.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&condition->waitSets); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        auto *link = REDAInlineListNode_getRecord<PRESConditionWaitSetNode>(n);
        if (link->waitSetNode == node) {
            link->waitSetNode = nullptr;
        }
    }
    PRESWaitSet_lockList(waitSet);
    REDAInlineList_removeNode(&waitSet->conditions, &node->node);
    PRESWaitSet_unlockList(waitSet);
    QAVOsapiHeap_freeStructure(node);
    return PRESCondition_leaveArea(waitSet->exclusiveArea, METHOD_NAME, worker) ? PRES_RETCODE_OK
                                                                                : PRES_RETCODE_ERROR;
}
