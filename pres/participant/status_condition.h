#pragma once
// Conditions of the presentation layer and the condition side of wait sets.
//
// A condition has a trigger value (0 false, 1 true) and a list of the wait sets attached to
// it; setting the value, or pulsing it (2: wake the wait sets without changing the value),
// tells every attached wait set. Every entity with statuses (participant, topic, writer,
// reader, publisher, subscriber) embeds a status condition: a condition with the enabled and
// changed status bits. Read and query conditions embed a plain condition.
//
// Lock order: the condition's exclusive area (for a status condition the entity's record
// area, for a read condition the reader record's), then the wait set's. A trigger change
// enters the condition's area re-entrantly, so a caller that already holds the entity's record
// may change it. It does not enter the wait set's: the wait set's area guards its list of
// conditions (linking and removing, which also take the wait set's list lock), while a trigger change reaches
// the wait set's node of the link through the condition's node and changes the wait set's counts atomically
// (see PRESWaitSet). The changed-status bits are read and changed without entering the area: their callers
// hold the entity's record.
//
// Nothing in this system creates a wait set, attaches a condition or waits: wait sets are made
// by a layer above. Their two sides are linked by nodes from the heap
// (QAVOsapiHeap_allocateStructure), one in the condition's list and one in the wait set's;
// each side frees the node of its own list when the link goes. The condition's side is linked
// and unlinked through PRESCondition_linkWaitSetNode and PRESCondition_unlinkWaitSetNode, which
// keep the count of attached wait sets that a trigger change reads before entering the area:
// with none attached, a pulse or a value the trigger already has tells nobody anything, so the
// area is not entered for it (a wait set attached later reads the trigger value itself).
//
// An object whose exclusive area is NULL is not guarded by this code: its owner keeps every
// use of it on one thread.

#include <atomic>
#include <cstdint>

#include "platform/reda/inline_list.h"

struct QAVOsapiSemaphore;
struct REDAExclusiveArea;
struct REDAWorker;

// Status bits (the PRES_STATUS_* constants: 0x1 inconsistent topic with the topic, 0x80 data
// available with the participant's endpoint view, the others with the endpoint statuses).
typedef uint32_t PRESStatusKind;

// Every status that can make a status condition true after initialization: every bit but
// 0x10000.
constexpr PRESStatusKind PRES_STATUS_CONDITION_ALL_STATUSES = 0x6FFFF;

typedef int32_t PRESConditionTriggerValue;
constexpr PRESConditionTriggerValue PRES_CONDITION_TRIGGER_FALSE = 0;
constexpr PRESConditionTriggerValue PRES_CONDITION_TRIGGER_TRUE = 1;
constexpr PRESConditionTriggerValue PRES_CONDITION_TRIGGER_PULSE = 2;

// What PRESWaitSet_remove_condition answers for a condition that is not attached.
constexpr int32_t PRES_RETCODE_CONDITION_NOT_ATTACHED = 0x020D100F;

struct PRESWaitSet;
struct PRESWaitSetConditionNode;

// The layer above reads the trigger value as the condition's first word.
struct PRESCondition {
    PRESConditionTriggerValue triggerValue;
    REDAInlineList waitSets;  // PRESConditionWaitSetNode
    REDAExclusiveArea *exclusiveArea;
    void *userObject;  // the layer above's object for this condition, or NULL
    // Wait sets in waitSets, written under the area, read atomically outside it.
    int32_t attachedWaitSetCount;
};

// One attached wait set, in the condition's list.
struct PRESConditionWaitSetNode {
    REDAInlineListNode node;  // must stay first
    PRESWaitSet *waitSet;
    // The wait set's node of the same link, or NULL once the wait set has dropped the condition
    // (PRESWaitSet_remove_condition). Set and cleared under the condition's area.
    PRESWaitSetConditionNode *waitSetNode;
};

struct PRESStatusCondition {
    PRESCondition base;
    PRESStatusKind enabledStatuses;  // bits that can make the condition true
    PRESStatusKind changedStatuses;  // raised and not yet cleared
};

// A thread waits on the wait set while its state is PRES_WAITSET_STATE_WAITING.
constexpr int32_t PRES_WAITSET_STATE_WAITING = 1;

// What the operations below use of a wait set.
//
// A trigger change counts into the wait set under its condition's area only, so changes of two
// conditions of one wait set may run at once: trueCount, firedCount, state, woken, eventCount,
// eventThreshold, waitNumber and the nodes' isTrue and fired are read and written atomically
// (std::atomic_ref) wherever another thread may touch them. The waiter announces its wait
// (PRESWaitSet_beginWait: state, then the true count) and a trigger counts a true condition
// before it looks at the state, both in one total order: either the waiter sees the condition
// true and does not block, or the trigger sees the waiter and wakes it.
//
// A wake-up decided under a condition's area is given once the waking worker has left that
// area (PRESWaitSet_wake): the woken thread's first act (a take) needs the same area. Until
// that give the wait set is held (holdCount), as its owner holds it until deleting it: the
// condition may be detached and the wait set deleted meanwhile, and whoever drops the last
// hold finalizes it.
struct PRESWaitSet;
typedef void (*PRESWaitSetFinalizeFunction)(PRESWaitSet *waitSet);

struct PRESWaitSet {
    QAVOsapiSemaphore *semaphore;  // the waiting thread blocks on it
    // PRESWaitSetConditionNode. Linked and unlinked under the area and the list lock together,
    // so either keeps it still: the waiter reports under the list lock alone.
    REDAInlineList conditions;
    // 0 free, 1 held, 2 held and a thread may sleep on it (PRESWaitSet_lockList). Innermost:
    // nothing is taken while it is held.
    std::atomic<int32_t> listLock;
    int32_t trueCount;   // attached conditions whose node says true
    int32_t firedCount;  // distinct conditions that fired during the current wait
    int32_t state;
    int32_t woken;       // the semaphore was given (or its give put off) during the current wait
    int32_t waitNumber;  // waits begun (from 1): a node fired during the current wait holds it
    REDAExclusiveArea *exclusiveArea;
    int32_t eventThreshold;  // events after which the waiter is woken
    int32_t eventCount;      // events counted during the current wait
    // The owner's hold (1 until it releases the wait set; 0 for one that is never finalized)
    // plus one per give put off and not yet done. Atomic: gives are done outside every area.
    int32_t holdCount;
    PRESWaitSetFinalizeFunction finalize;  // called on the last release; NULL: nothing to do
    // The receive loop that last woke the wait set, which its waiter asks to run itself
    // (commend/facade/receive_lend.h); 0: none. Atomic: written by the givers.
    uint32_t lender;
    // The loop the waiter runs as a guest now, blocked in its receive: a give from another
    // thread wakes it out of there; 0: none. Atomic: written by the waiter only.
    uint32_t guest;
    // The loop the waiter, waiting as before, is counted as relying on; the give that wakes it
    // (or the waiter, when its wait ends otherwise) drops the count. 0: none. Atomic.
    uint32_t outsideOf;
};

// One attached condition, in the wait set's list.
struct PRESWaitSetConditionNode {
    REDAInlineListNode node;  // must stay first
    PRESCondition *condition;
    int32_t isTrue;
    int32_t fired;  // the waitNumber of the last wait in which the condition fired; 0: none
};

// ---- conditions ----

// Trigger 0, no wait sets.
void PRESCondition_init(PRESCondition *condition, void *userObject, REDAExclusiveArea *exclusiveArea,
                        REDAWorker *worker);
// value: PRES_CONDITION_TRIGGER_*. A pulse (or any value but 0 and 1) leaves the trigger as it
// is and only wakes the wait sets. False when the condition's area cannot be entered or left
// (what changed before stays changed). A worker that holds the area already (a reader's
// bookkeeping of its conditions, inside its record) does not enter it again.
bool PRESCondition_set_trigger_valueI(PRESCondition *condition, PRESConditionTriggerValue value,
                                      REDAWorker *worker);
// Link or unlink the condition's side of a wait set's link; the caller holds the condition's
// area.
void PRESCondition_linkWaitSetNode(PRESCondition *condition, PRESConditionWaitSetNode *node);
void PRESCondition_unlinkWaitSetNode(PRESCondition *condition, PRESConditionWaitSetNode *node);
// Removes the condition from every wait set it is attached to.
bool PRESCondition_detach(PRESCondition *condition, REDAWorker *worker);
void *PRESCondition_getUserObject(const PRESCondition *condition);
void PRESCondition_setUserObject(PRESCondition *condition, void *userObject);

// ---- status conditions ----

// A condition without user object, every status of PRES_STATUS_CONDITION_ALL_STATUSES enabled,
// none changed. PRES_RETCODE_OK or PRES_RETCODE_ERROR.
int32_t PRESStatusCondition_initialize(PRESStatusCondition *condition, REDAExclusiveArea *exclusiveArea,
                                       REDAWorker *worker);
// currentChanges: the entity's present changed statuses. Disabling a changed status clears its
// change (the trigger goes to 0 when none is left); enabling one sets the trigger at once.
// PRES_RETCODE_OK or PRES_RETCODE_ERROR.
int32_t PRESStatusCondition_set_enabled_statuses(PRESStatusCondition *condition, PRESStatusKind enabled,
                                                 PRESStatusKind currentChanges, REDAWorker *worker);
PRESStatusKind PRESStatusCondition_getEnabledStatuses(const PRESStatusCondition *condition);
// Nothing when none of the bits is enabled. With pulse set (a listener has already handled the
// status) the wait sets are woken and nothing is kept; else the bits stay changed and the
// trigger is 1.
void PRESStatusCondition_setStatusChanges(PRESStatusCondition *condition, PRESStatusKind statuses, bool pulse,
                                          REDAWorker *worker);
// Clears the bits; the trigger goes to 0 when no changed bit is left.
void PRESStatusCondition_resetStatusChanges(PRESStatusCondition *condition, PRESStatusKind statuses,
                                            REDAWorker *worker);
bool PRESStatusCondition_finalize(PRESStatusCondition *condition, REDAWorker *worker);

// ---- the condition side of wait sets ----

// What the wait set of link does when the condition's trigger is set (changed: the value
// differs from the one before) or pulsed: count the true conditions and the events of the
// current wait, and wake the waiting thread once the event threshold is reached. Nothing once
// the wait set has dropped the condition. The caller holds the condition's area (not the wait
// set's); the semaphore is given once the caller has left it (PRESWaitSet_wake).
void PRESWaitSet_trigger_actionI(PRESConditionWaitSetNode *link, PRESCondition *condition,
                                 PRESConditionTriggerValue value, bool changed, REDAWorker *worker);
// A thread starts waiting, woken after eventThreshold events: the counts of the wait start at 0.
// Whether a condition is true already (then the caller need not block; it ends the wait).
bool PRESWaitSet_beginWait(PRESWaitSet *waitSet, int32_t eventThreshold);
// The waiting thread no longer blocks on the semaphore.
void PRESWaitSet_endWait(PRESWaitSet *waitSet);
// Attached conditions that say true now (atomic: may be read without any area).
int32_t PRESWaitSet_getTrueCount(const PRESWaitSet *waitSet);
// The list lock: a word taken with one compare-and-swap when free (the waiter's report, an
// attach or a detach hold it for a walk or a link of the list, never across a block).
void PRESWaitSet_lockList(PRESWaitSet *waitSet);
void PRESWaitSet_unlockList(PRESWaitSet *waitSet);
// Whether the node says true (atomic: the caller holds the wait set's area or its list lock, to
// keep the node).
bool PRESWaitSetConditionNode_isTrue(const PRESWaitSetConditionNode *node);
// Counts a node just linked into the wait set's list whose isTrue is set from the condition's
// trigger (the caller holds the condition's area and the wait set's). Whether the waiter is to
// be woken (PRESWaitSet_wake, by the caller).
bool PRESWaitSet_countLinkedNode(PRESWaitSet *waitSet, PRESWaitSetConditionNode *node);
// Wakes the waiting thread: the semaphore is given once worker has left conditionArea (which
// it holds), or at once when the area is NULL or the worker cannot put more off. The wait set is
// held until then.
void PRESWaitSet_wake(PRESWaitSet *waitSet, const REDAExclusiveArea *conditionArea, REDAWorker *worker);
// Drops the owner's hold: the wait set is finalized now, or by the last give still put off.
// Requires: no condition is attached any more.
void PRESWaitSet_release(PRESWaitSet *waitSet);
// Unlinks and frees the wait set's node of the condition (and forgets it in the condition's node
// of the link, when that is still linked). The caller holds the condition's area.
// PRES_RETCODE_OK, PRES_RETCODE_ERROR, or PRES_RETCODE_CONDITION_NOT_ATTACHED (a warning, the
// wait set unchanged).
int32_t PRESWaitSet_remove_condition(PRESWaitSet *waitSet, PRESCondition *condition, REDAWorker *worker);
