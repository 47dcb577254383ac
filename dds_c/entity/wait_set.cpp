// Wait sets and guard conditions. Attaching links a node into the condition's list of wait sets
// and one into the wait set's list of conditions; the presentation layer's trigger action keeps
// each node's true flag and wakes the waiting thread through the wait set's semaphore; the waiter
// then reports the conditions whose node says true.
//
// The wait set's area guards its list of conditions (attach, detach, listing); a change of the
// list also takes the presentation layer's list lock, under which alone a wait reports the true
// conditions: one compare-and-swap where entering the area is a mutex and a worker's bookkeeping.
// A wait starts and ends without either, over the presentation layer's atomic counts
// (PRESWaitSet_beginWait), as trigger changes count without them.

#include "dds_c/entity/wait_set_impl.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <new>

#include "commend/facade/facade.h"
#include "commend/facade/receive_lend.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/participant/participant_factory_internal.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "dds_c/types/sequence_impl.h"
#include "platform/osapi/clock.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"
#include "platform/osapi/thread.h"
#include "platform/reda/worker.h"
#include "writer_history/pres_common/pres_common.h"

DDS_SEQUENCE_DEFINE(DDS_ConditionSeq, DDS_Condition *, DDSPlainElement<DDS_Condition *>);

#define DDSWaitSet_logError(method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, method, __VA_ARGS__)

namespace {

DDS_ReturnCode_t DDSWaitSet_badParameter(const char *methodName, const char *argument) {
    DDSWaitSet_logError(methodName, &DDS_LOG_BAD_PARAMETER_s, argument);
    return DDS_RETCODE_BAD_PARAMETER;
}

// Enters area (NULL: nothing to enter).
bool DDSWaitSet_enter(REDAExclusiveArea *area, REDAWorker *worker, const char *methodName) {
    if (area == nullptr || REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
        return true;
    }
    DDSWaitSet_logError(methodName, &DDS_LOG_TAKE_MUTEX_FAILURE);
    return false;
}

void DDSWaitSet_leave(REDAExclusiveArea *area, REDAWorker *worker, const char *methodName) {
    if (area != nullptr && !REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        DDSWaitSet_logError(methodName, &DDS_LOG_GIVE_MUTEX_FAILURE);
    }
}

PRESWaitSetConditionNode *DDSWaitSet_findNode(DDS_WaitSet *self, const PRESCondition *condition) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&self->presentation.conditions); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        auto *node = REDAInlineListNode_getRecord<PRESWaitSetConditionNode>(n);
        if (node->condition == condition) {
            return node;
        }
    }
    return nullptr;
}

PRESConditionWaitSetNode *DDSWaitSet_findConditionSide(DDS_WaitSet *self, PRESCondition *condition) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&condition->waitSets); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        auto *node = REDAInlineListNode_getRecord<PRESConditionWaitSetNode>(n);
        if (node->waitSet == &self->presentation) {
            return node;
        }
    }
    return nullptr;
}

// The wait set's worker: the calling thread's of the factory its area was made with.
REDAWorker *DDSWaitSet_worker(DDS_WaitSet *self) {
    return self->factory == nullptr ? nullptr : DDS_DomainParticipantFactory_get_workerI(self->factory);
}

// The area is made with the first condition's factory: a wait set belongs to no participant, and
// its waiting thread must use the same workers as the threads that raise its conditions.
bool DDSWaitSet_ensureArea(DDS_WaitSet *self, DDS_Condition *condition, const char *methodName) {
    if (self->presentation.exclusiveArea != nullptr) {
        return true;
    }
    DDS_DomainParticipantFactory *factory = DDS_Condition_get_factoryI(condition);
    REDAWorkerFactory *workerFactory =
        factory == nullptr ? nullptr : DDS_DomainParticipantFactory_get_worker_factoryI(factory, nullptr);
    REDAExclusiveArea *area =
        workerFactory == nullptr ? nullptr
                                 : REDAWorkerFactory_createExclusiveArea(workerFactory, DDS_WAITSET_EA_LEVEL);
    if (area == nullptr) {
        DDSWaitSet_logError(methodName, &DDS_LOG_CREATE_FAILURE_s, "exclusive area");
        return false;
    }
    self->factory = factory;
    self->worker_factory = workerFactory;
    self->presentation.exclusiveArea = area;
    return true;
}

// Both nodes linked, under the condition's area and the wait set's; a true condition counts as
// an event of a wait in progress: *wake is set when the waiter is to be woken, which the caller
// does once it has left the wait set's area (still holding the condition's).
DDS_ReturnCode_t DDSWaitSet_link(DDS_WaitSet *self, PRESCondition *condition, bool *wake) {
    if (DDSWaitSet_findNode(self, condition) != nullptr) {
        return DDS_RETCODE_OK;
    }
    PRESConditionWaitSetNode *conditionSide = nullptr;
    PRESWaitSetConditionNode *waitSetSide = nullptr;
    if (QAVOsapiHeap_allocateStructure(&conditionSide, PRESConditionWaitSetNode) == nullptr ||
        QAVOsapiHeap_allocateStructure(&waitSetSide, PRESWaitSetConditionNode) == nullptr) {
        QAVOsapiHeap_freeStructure(conditionSide);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    REDAInlineListNode_init(&waitSetSide->node);
    waitSetSide->condition = condition;
    waitSetSide->isTrue = condition->triggerValue == PRES_CONDITION_TRIGGER_TRUE ? 1 : 0;
    waitSetSide->fired = 0;
    PRESWaitSet_lockList(&self->presentation);
    REDAInlineList_addNodeToBack(&self->presentation.conditions, &waitSetSide->node);
    PRESWaitSet_unlockList(&self->presentation);
    REDAInlineListNode_init(&conditionSide->node);
    conditionSide->waitSet = &self->presentation;
    conditionSide->waitSetNode = waitSetSide;
    PRESCondition_linkWaitSetNode(condition, conditionSide);
    *wake = PRESWaitSet_countLinkedNode(&self->presentation, waitSetSide);
    return DDS_RETCODE_OK;
}

// The application's condition of a presentation condition: every kind keeps its record as the
// presentation condition's user object, with the condition first.
DDS_Condition *DDSWaitSet_conditionOf(PRESCondition *condition) {
    return static_cast<DDS_Condition *>(PRESCondition_getUserObject(condition));
}

// Whether node goes into the sequence: every node, or with trueOnly the nodes that say true.
bool DDSWaitSet_reported(REDAInlineListNode *n, bool trueOnly) {
    return !trueOnly ||
           PRESWaitSetConditionNode_isTrue(REDAInlineListNode_getRecord<PRESWaitSetConditionNode>(n));
}

// One pass straight into the buffer of an initialized sequence that owns it and has room for
// the conditions reported: their count, or -1 when the sequence is not such (the caller then
// goes through the sequence operations, which grow it).
DDS_Long DDSWaitSet_fillInPlace(DDS_WaitSet *self, DDS_ConditionSeq *sequence, bool trueOnly) {
    if (sequence->init_magic != DDS_SEQUENCE_MAGIC_NUMBER || sequence->owned != DDS_BOOLEAN_TRUE ||
        sequence->contiguous_buffer == nullptr || sequence->discontiguous_buffer != nullptr) {
        return -1;
    }
    DDS_Long count = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&self->presentation.conditions); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        if (!DDSWaitSet_reported(n, trueOnly)) {
            continue;
        }
        if (count == sequence->maximum) {
            return -1;
        }
        sequence->contiguous_buffer[count++] =
            DDSWaitSet_conditionOf(REDAInlineListNode_getRecord<PRESWaitSetConditionNode>(n)->condition);
    }
    sequence->length = count;
    return count;
}

// The conditions whose node says true (all of them with trueOnly false) into sequence; the caller
// holds the wait set's area or its list lock, either of which keeps the list, while the nodes'
// true flags may change meanwhile: in one pass those that say true when it looks, else (the
// sequence to be grown first) those that said true in the first pass and still do in the second.
// The count of those reported, or -1 when the sequence cannot hold them.
DDS_Long DDSWaitSet_fill(DDS_WaitSet *self, DDS_ConditionSeq *sequence, bool trueOnly) {
    const DDS_Long inPlace = DDSWaitSet_fillInPlace(self, sequence, trueOnly);
    if (inPlace >= 0) {
        return inPlace;
    }
    DDS_Long count = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&self->presentation.conditions); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        count += DDSWaitSet_reported(n, trueOnly) ? 1 : 0;
    }
    if (!DDS_ConditionSeq_ensure_length(sequence, count, count)) {
        return -1;
    }
    DDS_Long i = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&self->presentation.conditions);
         n != nullptr && i < count; n = REDAInlineListNode_getNext(n)) {
        if (DDSWaitSet_reported(n, trueOnly)) {
            *DDS_ConditionSeq_get_reference(sequence, i++) =
                DDSWaitSet_conditionOf(REDAInlineListNode_getRecord<PRESWaitSetConditionNode>(n)->condition);
        }
    }
    if (i < count) {
        (void)DDS_ConditionSeq_set_length(sequence, i);
    }
    return i;
}

// The true conditions into active under the list lock: how many (0 when the one that made the
// count true has turned false meanwhile), or -1 when active cannot hold them.
DDS_Long DDSWaitSet_report(DDS_WaitSet *self, DDS_ConditionSeq *active) {
    PRESWaitSet_lockList(&self->presentation);
    const DDS_Long count = DDSWaitSet_fill(self, active, true);
    PRESWaitSet_unlockList(&self->presentation);
    return count;
}

// Whether a wait has no limit: an infinite duration, or one whose seconds reach the infinite
// count once its whole seconds of nanoseconds are carried (as the clock's conversion of
// durations makes them).
bool DDSWaitSet_isInfinite(const DDS_Duration_t *timeout) {
    if (timeout->sec == DDS_DURATION_INFINITE_SEC || timeout->nanosec == DDS_DURATION_INFINITE_NSEC) {
        return true;
    }
    return timeout->sec > DDS_DURATION_INFINITE_SEC - static_cast<DDS_Long>(timeout->nanosec / 1000000000u);
}

// Polls for a give until spinEnd, yielding the processor between looks (on a processor of its
// own the receive thread that gives runs at once). Whether it was taken.
bool DDSWaitSet_poll(QAVOsapiSemaphore *semaphore, int64_t spinEnd) {
    for (;;) {
        if (QAVOsapiSemaphore_poll(semaphore) == QAVOsapiSemaphore_STATUS_OK) {
            return true;
        }
        if (QAVOsapiSemaphore_now() >= spinEnd) {
            return false;
        }
        (void)QAVOsapiThread_sleep(&QAVClockTime_ZERO);
    }
}

// How a wait as a receive loop's guest ended.
enum class DDSWaitSetGuestEnd { NOT_LENT, GIVEN, TIMEOUT };

// The guest's passes of the loop until the semaphore is given or the deadline passes; NOT_LENT
// (the loop given back) when the loop stops.
DDSWaitSetGuestEnd DDSWaitSet_receiveUntilGiven(DDS_WaitSet *self, uint32_t loop,
                                                COMMENDActiveFacadeReceiverContext *context,
                                                const int64_t *deadline) {
    for (;;) {
        if (QAVOsapiSemaphore_poll(self->presentation.semaphore) == QAVOsapiSemaphore_STATUS_OK) {
            return DDSWaitSetGuestEnd::GIVEN;
        }
        if (deadline != nullptr && QAVOsapiSemaphore_now() >= *deadline) {
            return DDSWaitSetGuestEnd::TIMEOUT;
        }
        if (COMMENDReceiveLend_receiveAsGuest(loop, context) < 0) {
            return DDSWaitSetGuestEnd::NOT_LENT;
        }
    }
}

// Waits by running the loop of the receive thread that last woke the wait set, receiving what
// it would (see commend/facade/receive_lend.h): the datagram that carries the sample wakes this
// thread, not the receive thread that would then have to wake it. NOT_LENT when the loop is not
// lent now (it is asked for; the caller waits as before), *outsideOf set to the loop when the
// caller is counted as relying on its receive.
DDSWaitSetGuestEnd DDSWaitSet_waitAsGuest(DDS_WaitSet *self, const int64_t *deadline, uint32_t *outsideOf) {
    const uint32_t loop =
        std::atomic_ref<uint32_t>(self->presentation.lender).load(std::memory_order_relaxed);
    if (loop == 0) {
        return DDSWaitSetGuestEnd::NOT_LENT;
    }
    bool outside = false;
    COMMENDActiveFacadeReceiverContext *context =
        COMMENDReceiveLend_beginGuest(loop, deadline != nullptr ? *deadline : INT64_MAX, &outside);
    if (context == nullptr) {
        *outsideOf = outside ? loop : 0;
        return DDSWaitSetGuestEnd::NOT_LENT;
    }
    DDS_DomainParticipantGlobals *globals = DDS_DomainParticipantFactory_get_globalsI(self->factory);
    REDAWorker *own = nullptr;
    if (context->worker->factory != self->worker_factory ||
        !DDS_DomainParticipantGlobals_lend_worker_per_threadI(globals, context->worker, &own)) {
        // The caller waits as before: the loop goes back to its thread, which receives for it.
        COMMENDReceiveLend_endGuest(loop, true);
        return DDSWaitSetGuestEnd::NOT_LENT;
    }
    // Announced before the last look at the semaphore (DDSWaitSet_receiveUntilGiven): a give from
    // another thread either is seen there or sees this and wakes the receive.
    (void)std::atomic_ref<uint32_t>(self->presentation.guest).exchange(loop, std::memory_order_seq_cst);
    const DDSWaitSetGuestEnd end = DDSWaitSet_receiveUntilGiven(self, loop, context, deadline);
    std::atomic_ref<uint32_t>(self->presentation.guest).store(0, std::memory_order_relaxed);
    DDS_DomainParticipantGlobals_restore_worker_per_threadI(globals, own);
    COMMENDReceiveLend_endGuest(loop, end == DDSWaitSetGuestEnd::NOT_LENT);
    return end;
}

// Blocks until the semaphore is given or deadline (NULL: none) passes; start is now, when known
// (0: not read yet). A give that comes while the waiter still polls costs neither side a
// system call (the giver finds no sleeper mark), nor the waiter a wake-up from sleep: in an
// exchange of answers that is two calls into the kernel and a wake-up per answer. The waiter
// polls only while its waits end that soon (given within the polling span), so a wait set whose
// events are far apart sleeps at once. The wait has begun (the presentation wait set's state),
// so a condition that is true only for a moment still gives.
QAVOsapiSemaphoreStatus DDSWaitSet_blockAsBefore(DDS_WaitSet *self, const int64_t *deadline, int64_t start) {
    QAVOsapiSemaphore *semaphore = self->presentation.semaphore;
    if (start == 0) {
        start = QAVOsapiSemaphore_now();
    }
    if (self->spin) {
        int64_t spinEnd = start + DDS_WAITSET_SPIN_NANOSECONDS;
        if (deadline != nullptr && *deadline < spinEnd) {
            spinEnd = *deadline;
        }
        if (DDSWaitSet_poll(semaphore, spinEnd)) {
            return QAVOsapiSemaphore_STATUS_OK;
        }
        if (deadline != nullptr && *deadline <= spinEnd) {
            self->spin = false;
            return QAVOsapiSemaphore_STATUS_TIMEOUT;
        }
    }
    const QAVOsapiSemaphoreStatus status = QAVOsapiSemaphore_takeUntil(semaphore, deadline);
    self->spin = status == QAVOsapiSemaphore_STATUS_OK &&
                 QAVOsapiSemaphore_now() - start <= DDS_WAITSET_SPIN_NANOSECONDS;
    return status;
}

// Blocks until the semaphore is given or deadline (NULL: none) passes: as the guest of a
// receive loop when one is lent, else as before (counted, when the loop's receive is what the
// waiter relies on, until a give wakes it or the wait ends).
QAVOsapiSemaphoreStatus DDSWaitSet_block(DDS_WaitSet *self, const int64_t *deadline, int64_t start) {
    uint32_t outsideOf = 0;
    switch (DDSWaitSet_waitAsGuest(self, deadline, &outsideOf)) {
        case DDSWaitSetGuestEnd::GIVEN:
            return QAVOsapiSemaphore_STATUS_OK;
        case DDSWaitSetGuestEnd::TIMEOUT:
            return QAVOsapiSemaphore_STATUS_TIMEOUT;
        case DDSWaitSetGuestEnd::NOT_LENT:
            break;
    }
    std::atomic_ref<uint32_t> counted(self->presentation.outsideOf);
    if (outsideOf != 0) {
        counted.store(outsideOf, std::memory_order_release);
    }
    const QAVOsapiSemaphoreStatus status = DDSWaitSet_blockAsBefore(self, deadline, start);
    if (outsideOf != 0) {
        const uint32_t left = counted.exchange(0, std::memory_order_acq_rel);
        if (left != 0) {
            COMMENDReceiveLend_leaveOutside(left);
        }
    }
    return status;
}

// The waiting loop: a wake-up with no condition true (a pulse, a condition true only for a
// moment) waits again for what is left. The list lock is taken only to report the true
// conditions: the wait itself goes by the presentation layer's atomic counts. The clock is read
// once, when the waiter first has to block: the semaphore waits until that deadline, however
// often it is woken for nothing.
DDS_ReturnCode_t DDSWaitSet_waitLoop(DDS_WaitSet *self, DDS_ConditionSeq *active,
                                     const DDS_Duration_t *timeout) {
    const bool infinite = DDSWaitSet_isInfinite(timeout);
    // Negative seconds are carried as they are: such a wait, as one of 0, only looks.
    const int64_t span =
        infinite ? 0
                 : static_cast<int64_t>(timeout->sec) * 1000000000LL + static_cast<int64_t>(timeout->nanosec);
    int64_t deadline = 0;
    bool timed = false;  // the deadline is set
    PRESWaitSet *waitSet = &self->presentation;
    QAVOsapiSemaphoreStatus status = QAVOsapiSemaphore_STATUS_OK;
    for (;;) {
        if (PRESWaitSet_getTrueCount(waitSet) > 0) {
            const DDS_Long count = DDSWaitSet_report(self, active);
            if (count != 0) {
                return count < 0 ? DDS_RETCODE_OUT_OF_RESOURCES : DDS_RETCODE_OK;
            }
        }
        if (status == QAVOsapiSemaphore_STATUS_TIMEOUT || (!infinite && span <= 0)) {
            (void)DDS_ConditionSeq_set_length(active, 0);
            return DDS_RETCODE_TIMEOUT;
        }
        if (!infinite && !timed) {
            deadline = QAVOsapiSemaphore_now() + span;
            timed = true;
        }
        if (PRESWaitSet_beginWait(waitSet, 1)) {
            PRESWaitSet_endWait(waitSet);
            continue;
        }
        status = DDSWaitSet_block(self, timed ? &deadline : nullptr, timed ? deadline - span : 0);
        PRESWaitSet_endWait(waitSet);
        if (status != QAVOsapiSemaphore_STATUS_OK && status != QAVOsapiSemaphore_STATUS_TIMEOUT) {
            return DDS_RETCODE_ERROR;
        }
    }
}

// Whether a thread is in DDS_WaitSet_wait: set by the waiter without the area, read by delete.
std::atomic_ref<DDS_Boolean> DDSWaitSet_waiting(DDS_WaitSet *self) {
    return std::atomic_ref<DDS_Boolean>(self->waiting);
}

// The last hold of the wait set went (its owner's, or a give put off past its deletion).
void DDSWaitSet_finalize(PRESWaitSet *waitSet) {
    DDS_WaitSet *self = reinterpret_cast<DDS_WaitSet *>(waitSet);
    QAVOsapiSemaphore_delete(self->presentation.semaphore);
    QAVOsapiHeap_freeStructure(self);
}

static_assert(offsetof(DDS_WaitSetImpl, presentation) == 0, "the presentation wait set converts back");

}  // namespace

DDS_WaitSet *DDS_WaitSet_new(void) {
    DDS_WaitSet *self = nullptr;
    if (QAVOsapiHeap_allocateStructure(&self, DDS_WaitSet) == nullptr) {
        DDSWaitSet_logError("DDS_WaitSet_new", &DDS_LOG_CREATE_FAILURE_s, "wait set");
        return nullptr;
    }
    new (self) DDS_WaitSet{};
    REDAInlineList_init(&self->presentation.conditions);
    self->presentation.eventThreshold = 1;
    self->presentation.holdCount = 1;
    self->presentation.finalize = DDSWaitSet_finalize;
    self->spin = true;
    // Given by receive threads right after they leave their reader's area: a give that took a
    // lock of its own would have the woken waiter block on it at once wherever it preempts the
    // giver.
    self->presentation.semaphore = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_SIGNAL, nullptr);
    if (self->presentation.semaphore == nullptr) {
        DDSWaitSet_logError("DDS_WaitSet_new", &DDS_LOG_CREATE_FAILURE_s, "semaphore");
        QAVOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

DDS_ReturnCode_t DDS_WaitSet_delete(DDS_WaitSet *self) {
    static const char *const METHOD_NAME = "DDS_WaitSet_delete";
    if (self == nullptr) {
        return DDSWaitSet_badParameter(METHOD_NAME, "self");
    }
    REDAWorker *worker = DDSWaitSet_worker(self);
    // One condition at a time: its area comes before the wait set's, so the wait set's is left
    // before each detach.
    for (;;) {
        if (!DDSWaitSet_enter(self->presentation.exclusiveArea, worker, METHOD_NAME)) {
            return DDS_RETCODE_ERROR;
        }
        if (DDSWaitSet_waiting(self).load(std::memory_order_acquire)) {
            DDSWaitSet_leave(self->presentation.exclusiveArea, worker, METHOD_NAME);
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        REDAInlineListNode *first = REDAInlineList_getFirst(&self->presentation.conditions);
        PRESCondition *condition =
            first == nullptr ? nullptr
                             : REDAInlineListNode_getRecord<PRESWaitSetConditionNode>(first)->condition;
        DDSWaitSet_leave(self->presentation.exclusiveArea, worker, METHOD_NAME);
        if (condition == nullptr) {
            break;
        }
        const DDS_ReturnCode_t detached =
            DDS_WaitSet_detach_condition(self, DDSWaitSet_conditionOf(condition));
        if (detached != DDS_RETCODE_OK) {
            return detached;
        }
    }
    if (self->presentation.exclusiveArea != nullptr) {
        REDAWorkerFactory_destroyExclusiveArea(self->worker_factory, self->presentation.exclusiveArea);
        self->presentation.exclusiveArea = nullptr;
    }
    // A give that a thread put off until it leaves a condition's area may still be to come
    // (the condition detached meanwhile): then that give finalizes the wait set.
    PRESWaitSet_release(&self->presentation);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_WaitSet_attach_condition(DDS_WaitSet *self, DDS_Condition *condition) {
    static const char *const METHOD_NAME = "DDS_WaitSet_attach_condition";
    if (self == nullptr || condition == nullptr || condition->presentation_condition == nullptr) {
        return DDSWaitSet_badParameter(METHOD_NAME, self == nullptr ? "self" : "condition");
    }
    if (!DDSWaitSet_ensureArea(self, condition, METHOD_NAME)) {
        return DDS_RETCODE_ERROR;
    }
    REDAWorker *worker = DDSWaitSet_worker(self);
    PRESCondition *presentation = condition->presentation_condition;
    if (worker == nullptr || !DDSWaitSet_enter(presentation->exclusiveArea, worker, METHOD_NAME)) {
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_ERROR;
    bool wake = false;
    if (DDSWaitSet_enter(self->presentation.exclusiveArea, worker, METHOD_NAME)) {
        result = DDSWaitSet_link(self, presentation, &wake);
        DDSWaitSet_leave(self->presentation.exclusiveArea, worker, METHOD_NAME);
    }
    if (wake) {
        PRESWaitSet_wake(&self->presentation, presentation->exclusiveArea, worker);
    }
    DDSWaitSet_leave(presentation->exclusiveArea, worker, METHOD_NAME);
    return result;
}

DDS_ReturnCode_t DDS_WaitSet_detach_condition(DDS_WaitSet *self, DDS_Condition *condition) {
    static const char *const METHOD_NAME = "DDS_WaitSet_detach_condition";
    if (self == nullptr || condition == nullptr || condition->presentation_condition == nullptr) {
        return DDSWaitSet_badParameter(METHOD_NAME, self == nullptr ? "self" : "condition");
    }
    REDAWorker *worker = DDSWaitSet_worker(self);
    if (worker == nullptr) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;  // nothing was ever attached
    }
    PRESCondition *presentation = condition->presentation_condition;
    if (!DDSWaitSet_enter(presentation->exclusiveArea, worker, METHOD_NAME)) {
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_PRECONDITION_NOT_MET;
    PRESConditionWaitSetNode *conditionSide = DDSWaitSet_findConditionSide(self, presentation);
    if (conditionSide != nullptr) {
        PRESCondition_unlinkWaitSetNode(presentation, conditionSide);
        QAVOsapiHeap_freeStructure(conditionSide);
        const int32_t removed = PRESWaitSet_remove_condition(&self->presentation, presentation, worker);
        result = removed == PRES_RETCODE_OK ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
    }
    DDSWaitSet_leave(presentation->exclusiveArea, worker, METHOD_NAME);
    return result;
}

DDS_ReturnCode_t DDS_WaitSet_wait(DDS_WaitSet *self, DDS_ConditionSeq *active_conditions,
                                  const DDS_Duration_t *timeout) {
    static const char *const METHOD_NAME = "DDS_WaitSet_wait";
    if (self == nullptr || active_conditions == nullptr || timeout == nullptr) {
        return DDSWaitSet_badParameter(METHOD_NAME, self == nullptr                ? "self"
                                                    : active_conditions == nullptr ? "active_conditions"
                                                                                   : "timeout");
    }
    // The waiter needs no worker: it enters no area (see DDSWaitSet_waitLoop).
    if (self->presentation.exclusiveArea == nullptr) {
        // Nothing was ever attached: nothing can wake the waiter before the timeout.
        QAVClockTime span = QAVClockTime_ZERO;
        DDS_Duration_to_clock_time(timeout, &span);
        (void)QAVOsapiSemaphore_take(self->presentation.semaphore,
                                     QAVClockTime_isInfinite(&span) ? nullptr : &span);
        (void)DDS_ConditionSeq_set_length(active_conditions, 0);
        return DDS_RETCODE_TIMEOUT;
    }
    // One waiter at a time: the presentation layer's counts of a wait are the wait set's.
    if (DDSWaitSet_waiting(self).exchange(DDS_BOOLEAN_TRUE, std::memory_order_acq_rel)) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    const DDS_ReturnCode_t result = DDSWaitSet_waitLoop(self, active_conditions, timeout);
    DDSWaitSet_waiting(self).store(DDS_BOOLEAN_FALSE, std::memory_order_release);
    return result;
}

DDS_ReturnCode_t DDS_WaitSet_get_conditions(DDS_WaitSet *self, DDS_ConditionSeq *attached_conditions) {
    static const char *const METHOD_NAME = "DDS_WaitSet_get_conditions";
    if (self == nullptr || attached_conditions == nullptr) {
        return DDSWaitSet_badParameter(METHOD_NAME, self == nullptr ? "self" : "attached_conditions");
    }
    REDAWorker *worker = DDSWaitSet_worker(self);
    if (worker == nullptr) {
        return DDS_ConditionSeq_set_length(attached_conditions, 0) ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
    }
    if (!DDSWaitSet_enter(self->presentation.exclusiveArea, worker, METHOD_NAME)) {
        return DDS_RETCODE_ERROR;
    }
    const DDS_Long count = DDSWaitSet_fill(self, attached_conditions, false);
    DDSWaitSet_leave(self->presentation.exclusiveArea, worker, METHOD_NAME);
    return count < 0 ? DDS_RETCODE_OUT_OF_RESOURCES : DDS_RETCODE_OK;
}

DDS_Condition *DDS_StatusCondition_as_condition(DDS_StatusCondition *self) {
    return self == nullptr ? nullptr : &self->as_condition;
}

// ---- guard conditions ----

DDS_GuardCondition *DDS_GuardCondition_new_w_factoryI(DDS_DomainParticipantFactory *factory) {
    static const char *const METHOD_NAME = "DDS_GuardCondition_new";
    REDAWorkerFactory *workerFactory =
        factory == nullptr ? nullptr : DDS_DomainParticipantFactory_get_worker_factoryI(factory, nullptr);
    REDAWorker *worker = factory == nullptr ? nullptr : DDS_DomainParticipantFactory_get_workerI(factory);
    if (workerFactory == nullptr || worker == nullptr) {
        DDSWaitSet_logError(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "factory");
        return nullptr;
    }
    DDS_GuardCondition *self = nullptr;
    if (QAVOsapiHeap_allocateStructure(&self, DDS_GuardCondition) == nullptr) {
        DDSWaitSet_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "guard condition");
        return nullptr;
    }
    *self = DDS_GuardCondition{};
    REDAExclusiveArea *area =
        REDAWorkerFactory_createExclusiveArea(workerFactory, DDS_GUARD_CONDITION_EA_LEVEL);
    if (area == nullptr) {
        DDSWaitSet_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "exclusive area");
        QAVOsapiHeap_freeStructure(self);
        return nullptr;
    }
    self->worker_factory = workerFactory;
    PRESCondition_init(&self->presentation, self, area, worker);
    DDS_Condition_initializeI(&self->as_condition, factory, &self->presentation);
    self->as_condition.user_object = nullptr;
    return self;
}

DDS_GuardCondition *DDS_GuardCondition_new(void) {
    return DDS_GuardCondition_new_w_factoryI(DDS_DomainParticipantFactory_get_instance());
}

DDS_ReturnCode_t DDS_GuardCondition_delete(DDS_GuardCondition *self) {
    if (self == nullptr) {
        return DDSWaitSet_badParameter("DDS_GuardCondition_delete", "self");
    }
    REDAWorker *worker = DDS_Condition_get_workerI(&self->as_condition);
    if (worker == nullptr || !PRESCondition_detach(&self->presentation, worker)) {
        return DDS_RETCODE_ERROR;
    }
    REDAWorkerFactory_destroyExclusiveArea(self->worker_factory, self->presentation.exclusiveArea);
    QAVOsapiHeap_freeStructure(self);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_GuardCondition_set_trigger_value(DDS_GuardCondition *self, DDS_Boolean value) {
    if (self == nullptr) {
        return DDSWaitSet_badParameter("DDS_GuardCondition_set_trigger_value", "self");
    }
    REDAWorker *worker = DDS_Condition_get_workerI(&self->as_condition);
    const bool set =
        worker != nullptr &&
        PRESCondition_set_trigger_valueI(
            &self->presentation, value ? PRES_CONDITION_TRIGGER_TRUE : PRES_CONDITION_TRIGGER_FALSE, worker);
    return set ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
}

DDS_Condition *DDS_GuardCondition_as_condition(DDS_GuardCondition *self) {
    return self == nullptr ? nullptr : &self->as_condition;
}
