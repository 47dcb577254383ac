// Exclusive areas: re-entry is counted in the area before its mutex is touched, so the
// mutex is taken once per hold and released by the last leave. The level test is the only
// deadlock avoidance of the system: a worker holds areas in strictly increasing level, so
// its held list (newest first) is also in decreasing level, and a wait for an area can only
// be on a holder that waits, if at all, for a still higher level.
//
// The factory mutex guards the worker list and the descriptor table; it sits outside the
// level order and is never held while waiting for an area, except by the destroy functions
// that the factory calls for per-worker objects.

#include "platform/reda/worker.h"

#include <cassert>
#include <new>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/port/sync.h"
#include "platform/reda/string.h"

// Sets up a factory that owns the workers and a table of per-worker object kinds, and implements
// the slow halves of entering and leaving a lock area plus reports on all three. A descriptor's
// index picks the same slot in the factory's table and in each worker's object array, so both
// creation and destruction work slot by slot. Entering takes the mutex, then records owner, count,
// level and list link; the last leave undoes those records first, gives the mutex, and finally
// runs the actions put off for that area. Reports copy the figures into a heap record that a
// separate printer writes out.
const QAVLogMessageTemplate REDA_WORKER_EA_FAILURE_s = {0x02048000, "worker %s !EA\n"};
const QAVLogMessageTemplate REDA_WORKER_GET_OBJECT_FAILURE = {0x02048001, "!get worker-specific object\n"};
const QAVLogMessageTemplate REDA_WORKER_CREATE_OBJECT_FAILURE = {0x02048002,
                                                                 "!create worker-specific object\n"};
// The call that logs this must pass its arguments in the order of the format: worker name, area
// pointer, the area's level, then the level the worker is at.
const QAVLogMessageTemplate REDA_WORKER_DEADLOCK_RISK_spdd = {
    0x02048003, "worker %s deadlock risk: cannot enter %p of level %d from level %d\n"};

namespace {

// These names go into log lines. The enter and leave entries carry the names of the inline
// functions that callers use, although the statements that log them sit in the out-of-line First
// and Last halves.
constexpr const char *REDAWorkerFactory_NEW_NAME = "REDAWorkerFactory_new";
constexpr const char *REDAWorkerFactory_DELETE_NAME = "REDAWorkerFactory_delete";
constexpr const char *REDAWorkerFactory_CREATE_OBJECT_NAME = "REDAWorkerFactory_createObjectPerWorker";
constexpr const char *REDAWorkerFactory_DESTROY_OBJECT_NAME = "REDAWorkerFactory_destroyObjectPerWorker";
constexpr const char *REDAWorkerFactory_CREATE_WORKER_NAME = "REDAWorkerFactory_createWorker";
constexpr const char *REDAWorkerFactory_DESTROY_WORKER_NAME = "REDAWorkerFactory_destroyWorker";
constexpr const char *REDAWorker_ENTER_NAME = "REDAWorker_enterExclusiveArea";
constexpr const char *REDAWorker_LEAVE_NAME = "REDAWorker_leaveExclusiveArea";

// What a message prints for a worker without a name.
const char *REDAWorker_printableName(const REDAWorker *worker) {
    return worker->name != nullptr ? worker->name : "(null)";
}

// Takes the factory mutex and logs a failure under the caller's name, so a message points at the
// public function that was running. On 0 the mutex is not held and the caller must not touch the
// worker list or the descriptor table.
int REDAWorkerFactory_takeMutex(REDAWorkerFactory *factory, const char *methodName) {
    if (QAVOsapiSemaphore_take(factory->mutex, nullptr) != QAVOsapiSemaphore_STATUS_OK) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_WORKER, QAVLog_LEVEL_ERROR, methodName,
                     &QAVLOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    return 1;
}

// On 0 the create functions undo what they have just added and return NULL, while the delete and
// destroy functions ignore the result because their work is already done.
int REDAWorkerFactory_giveMutex(REDAWorkerFactory *factory, const char *methodName) {
    if (QAVOsapiSemaphore_give(factory->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_WORKER, QAVLog_LEVEL_ERROR, methodName,
                     &QAVLOG_MUTEX_GIVE_FAILURE);
        return 0;
    }
    return 1;
}

REDAWorker *REDAWorker_ofNode(REDAInlineListNode *node) {
    return REDAInlineListNode_getRecord<REDAWorker>(node);
}

// Requires: the factory mutex is held.
void REDAWorker_unlinkAndFree(REDAWorkerFactory *factory, REDAWorker *worker) {
    assert(REDAInlineList_getSize(&worker->exclusiveAreas) == 0 && "a destroyed worker must hold no area");
    assert(worker->deferredCount == 0 && "deferred work waits for an area the worker holds");
    // The worker leaves the list before its objects are destroyed, so a destroy function that
    // walks the factory's workers no longer meets it.
    REDAInlineList_removeNode(&factory->workers, &worker->node);
    for (int32_t i = 0; i < factory->descriptorCapacity; ++i) {
        void *object = worker->objects[i];
        if (object == nullptr) {
            continue;
        }
        // The slot is cleared before the destroy function runs, so the worker's array never points
        // at an object that is being torn down.
        worker->objects[i] = nullptr;
        const REDAObjectPerWorker *descriptor = factory->descriptors[i];
        if (descriptor != nullptr && descriptor->destroyFunction != nullptr) {
            descriptor->destroyFunction(object, descriptor->destroyParameter, worker);
        }
    }
    // The array, the name and the worker are freed only after the loop, because each destroy
    // function is handed the worker and may still read it.
    QAVOsapiHeap_freeArray(worker->objects);
    QAVOsapiHeap_freeString(worker->name);
    QAVOsapiHeap_freeStructure(worker);
}

// The held list is in decreasing level (every entry is above all held areas and goes to the
// front), and removing any node keeps that order: the highest held level is the first's.
int32_t REDAWorker_highestHeldLevel(const REDAWorker *worker) {
    REDAInlineListNode *first = REDAInlineList_getFirst(&worker->exclusiveAreas);
    if (first == nullptr) {
        return 0;
    }
    // Compares just the two newest entries, which is enough to catch an entry made out of order
    // when it is the latest one.
    assert((REDAInlineListNode_getNext(first) == nullptr ||
            REDAInlineListNode_getRecord<REDAExclusiveArea>(REDAInlineListNode_getNext(first))->level <
                REDAInlineListNode_getRecord<REDAExclusiveArea>(first)->level) &&
           "held areas are in decreasing level");
    return REDAInlineListNode_getRecord<REDAExclusiveArea>(first)->level;
}

// An area's mutex is always of the mutex kind, a critical section: taken and given here
// without the semaphore's dispatch on its kind, two calls and a switch per hold. Anything
// else (no mutex at all) goes through the semaphore, which refuses it with its own log line.
bool REDAExclusiveArea_takeMutex(REDAExclusiveArea *area) {
    QAVOsapiSemaphore *mutex = area->mutex;
    if (mutex != nullptr && mutex->kind == QAVOsapiSemaphore_KIND_MUTEX) [[likely]] {
        QAVPortCriticalSection_enter(mutex->criticalSection);
        return true;
    }
    return QAVOsapiSemaphore_take(mutex, nullptr) == QAVOsapiSemaphore_STATUS_OK;
}

// A refused leave changes nothing in the critical section (it is refused before any change), so
// giving again through the semaphore fails the same way and logs the system failure as before.
bool REDAExclusiveArea_giveMutex(REDAExclusiveArea *area) {
    QAVOsapiSemaphore *mutex = area->mutex;
    if (mutex != nullptr && mutex->kind == QAVOsapiSemaphore_KIND_MUTEX &&
        QAVPortCriticalSection_leave(mutex->criticalSection) == 0) [[likely]] {
        return true;
    }
    return QAVOsapiSemaphore_give(mutex) == QAVOsapiSemaphore_STATUS_OK;
}

// Runs, in the order they were put off, the actions waiting for area, which the worker has just
// let go of; the others stay. They are taken out first: an action may enter and leave areas.
void REDAWorker_runDeferred(REDAWorker *worker, const REDAExclusiveArea *area) {
    // Room for the largest possible case, since REDAWorker_deferUntilLeft refuses to store more
    // than this many actions. The copy lives on the stack, so running the actions needs no
    // allocation.
    REDAWorkerDeferredAction due[REDA_WORKER_DEFERRED_ACTION_MAX];
    int32_t dueCount = 0;
    int32_t kept = 0;
    // Splits the list in one pass, keeping the order on both sides. With A1, B1, A2 pending and
    // area A just left, due becomes A1, A2 and the worker keeps B1 with a count of 1. Writing in
    // place is sound because kept never passes i.
    for (int32_t i = 0; i < worker->deferredCount; ++i) {
        if (worker->deferred[i].area == area) {
            due[dueCount++] = worker->deferred[i];
        } else {
            worker->deferred[kept++] = worker->deferred[i];
        }
    }
    // The shortened count is stored before the first action runs. An action that leaves another
    // area can come back into this function, and it must then find a consistent list without the
    // actions already picked.
    worker->deferredCount = kept;
    for (int32_t i = 0; i < dueCount; ++i) {
        due[i].function(due[i].parameter);
    }
}

// Shared by the first entry and the last leave for mutex failures. A refusal by level does not
// come through here, which is how a caller that presets the fail reason can tell the two apart.
void REDAWorker_logEAFailure(const REDAWorker *worker, const char *methodName, int32_t *failReason) {
    if (failReason != nullptr) {
        *failReason = REDA_EXCLUSIVE_AREA_FAIL_REASON_MUTEX;
    }
    QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_WORKER, QAVLog_LEVEL_ERROR, methodName,
                 &REDA_WORKER_EA_FAILURE_s, REDAWorker_printableName(worker));
}

}  // namespace

// Factory and workers ---------------------------------------------------------------------

REDAWorkerFactory *REDAWorkerFactory_new(int32_t descriptorCapacity) {
    if (descriptorCapacity < 0) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_WORKER, QAVLog_LEVEL_ERROR, REDAWorkerFactory_NEW_NAME,
                     &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return nullptr;
    }
    REDAWorkerFactory *factory = nullptr;
    if (QAVOsapiHeap_allocateStructure(&factory, REDAWorkerFactory) == nullptr) {
        return nullptr;
    }
    factory->mutex = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr);
    if (factory->mutex == nullptr) {
        QAVOsapiHeap_freeStructure(factory);
        return nullptr;
    }
    REDAInlineList_init(&factory->workers);
    factory->descriptorCapacity = descriptorCapacity;
    factory->descriptors = nullptr;
    // With capacity 0 the pointer stays NULL. The loops over descriptors elsewhere are bounded by
    // the capacity, so they then never read through it.
    if (descriptorCapacity > 0 && QAVOsapiHeap_allocateArray(&factory->descriptors, descriptorCapacity,
                                                             REDAObjectPerWorker *) == nullptr) {
        QAVOsapiSemaphore_delete(factory->mutex);
        QAVOsapiHeap_freeStructure(factory);
        return nullptr;
    }
    return factory;
}

// Tears down workers first, then descriptors, then the table and the mutex. The order matters
// because freeing a worker looks up the destroy functions in the descriptors.
void REDAWorkerFactory_delete(REDAWorkerFactory *factory) {
    if (factory == nullptr) {
        return;
    }
    if (!REDAWorkerFactory_takeMutex(factory, REDAWorkerFactory_DELETE_NAME)) {
        return;
    }
    // Each pass unlinks the first worker, so the head is read afresh every time instead of
    // following a node that has just been freed.
    while (REDAInlineList_getFirst(&factory->workers) != nullptr) {
        REDAWorker_unlinkAndFree(factory, REDAWorker_ofNode(REDAInlineList_getFirst(&factory->workers)));
    }
    // With every worker gone no descriptor has objects left, so only the records go.
    for (int32_t i = 0; i < factory->descriptorCapacity; ++i) {
        QAVOsapiHeap_freeStructure(factory->descriptors[i]);
        factory->descriptors[i] = nullptr;
    }
    // The mutex is released before it is deleted further down; by this point there are no workers
    // or descriptors left for it to guard.
    REDAWorkerFactory_giveMutex(factory, REDAWorkerFactory_DELETE_NAME);
    QAVOsapiHeap_freeArray(factory->descriptors);
    QAVOsapiSemaphore_delete(factory->mutex);
    QAVOsapiHeap_freeStructure(factory);
}

// Finds a free index and fills in a descriptor under the mutex, so two threads cannot be given the
// same slot. No objects are made here: each worker makes its own on first use in
// REDAWorker_assertObject.
REDAObjectPerWorker *REDAWorkerFactory_createObjectPerWorker(
    REDAWorkerFactory *factory, const char *name, REDAObjectPerWorkerCreateFunction createFunction,
    void *createParameter, REDAObjectPerWorkerDestroyFunction destroyFunction, void *destroyParameter) {
    if (!REDAWorkerFactory_takeMutex(factory, REDAWorkerFactory_CREATE_OBJECT_NAME)) {
        return nullptr;
    }
    int32_t index = 0;
    // Takes the lowest free index, so gaps are reused: with 0, 1 and 2 taken and 1 destroyed, the
    // next descriptor gets 1. When the table is full, index ends equal to the capacity, the block
    // below is skipped and the result is NULL.
    while (index < factory->descriptorCapacity && factory->descriptors[index] != nullptr) {
        ++index;
    }
    REDAObjectPerWorker *descriptor = nullptr;
    if (index < factory->descriptorCapacity &&
        QAVOsapiHeap_allocateStructure(&descriptor, REDAObjectPerWorker) != nullptr) {
        descriptor->name = name;
        descriptor->index = index;
        descriptor->createFunction = createFunction;
        descriptor->createParameter = createParameter;
        descriptor->destroyFunction = destroyFunction;
        descriptor->destroyParameter = destroyParameter;
        // Stored only once every field is set, so a table entry that is not NULL always describes
        // a complete kind of object.
        factory->descriptors[index] = descriptor;
    }
    if (!REDAWorkerFactory_giveMutex(factory, REDAWorkerFactory_CREATE_OBJECT_NAME)) {
        // Still ours: a failed release leaves the mutex held by this thread.
        if (descriptor != nullptr) {
            factory->descriptors[index] = nullptr;
            QAVOsapiHeap_freeStructure(descriptor);
        }
        return nullptr;
    }
    return descriptor;
}

// Walks all workers under the mutex and empties this descriptor's slot in each. The destroy
// functions run with the factory mutex held, for objects that mostly belong to other threads'
// workers.
void REDAWorkerFactory_destroyObjectPerWorker(REDAWorkerFactory *factory, REDAObjectPerWorker *descriptor) {
    if (descriptor == nullptr) {
        return;
    }
    assert(descriptor->index >= 0 && descriptor->index < factory->descriptorCapacity &&
           factory->descriptors[descriptor->index] == descriptor);
    if (!REDAWorkerFactory_takeMutex(factory, REDAWorkerFactory_DESTROY_OBJECT_NAME)) {
        return;
    }
    const int32_t index = descriptor->index;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&factory->workers); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        REDAWorker *worker = REDAWorker_ofNode(node);
        void *object = worker->objects[index];
        // Objects are made lazily, so a worker that never asked for this kind has nothing to
        // destroy.
        if (object == nullptr) {
            continue;
        }
        worker->objects[index] = nullptr;
        if (descriptor->destroyFunction != nullptr) {
            descriptor->destroyFunction(object, descriptor->destroyParameter, worker);
        }
    }
    // The table entry is released only after every worker's slot is empty. Were the index free
    // earlier, a new descriptor could take it and workers would hand out objects of the old kind
    // for it.
    factory->descriptors[index] = nullptr;
    QAVOsapiHeap_freeStructure(descriptor);
    REDAWorkerFactory_giveMutex(factory, REDAWorkerFactory_DESTROY_OBJECT_NAME);
}

// Prepares the worker completely outside the mutex and holds the mutex just to link it into the
// list, which keeps the time under the lock short.
REDAWorker *REDAWorkerFactory_createWorker(REDAWorkerFactory *factory, const char *name) {
    REDAWorker *worker = nullptr;
    if (QAVOsapiHeap_allocateStructure(&worker, REDAWorker) == nullptr) {
        return nullptr;
    }
    REDAInlineListNode_init(&worker->node);
    worker->factory = factory;
    REDAInlineList_init(&worker->exclusiveAreas);
    worker->currentLevel = 0;
    worker->deferredCount = 0;
    // Both pointers are set to NULL before anything can fail, because the shared failure branch
    // below frees them whichever step stopped the chain.
    worker->name = nullptr;
    worker->objects = nullptr;
    // The capacity never changes, so the array is sized before taking the mutex.
    if ((name != nullptr && (worker->name = REDAString_duplicate(name)) == nullptr) ||
        (factory->descriptorCapacity > 0 &&
         QAVOsapiHeap_allocateArray(&worker->objects, factory->descriptorCapacity, void *) == nullptr) ||
        !REDAWorkerFactory_takeMutex(factory, REDAWorkerFactory_CREATE_WORKER_NAME)) {
        QAVOsapiHeap_freeArray(worker->objects);
        QAVOsapiHeap_freeString(worker->name);
        QAVOsapiHeap_freeStructure(worker);
        return nullptr;
    }
    REDAInlineList_addNodeToFront(&factory->workers, &worker->node);
    if (!REDAWorkerFactory_giveMutex(factory, REDAWorkerFactory_CREATE_WORKER_NAME)) {
        // The worker is already linked, so it must come off the list before its memory is freed,
        // or the list would keep a dangling node.
        REDAInlineList_removeNode(&factory->workers, &worker->node);
        QAVOsapiHeap_freeArray(worker->objects);
        QAVOsapiHeap_freeString(worker->name);
        QAVOsapiHeap_freeStructure(worker);
        return nullptr;
    }
    return worker;
}

// Destroys the worker's objects under the factory mutex, so this cannot overlap with
// REDAWorkerFactory_destroyObjectPerWorker emptying the same array.
void REDAWorkerFactory_destroyWorker(REDAWorkerFactory *factory, REDAWorker *worker) {
    if (worker == nullptr) {
        return;
    }
    if (!REDAWorkerFactory_takeMutex(factory, REDAWorkerFactory_DESTROY_WORKER_NAME)) {
        return;
    }
    REDAWorker_unlinkAndFree(factory, worker);
    REDAWorkerFactory_giveMutex(factory, REDAWorkerFactory_DESTROY_WORKER_NAME);
}

// Exclusive areas --------------------------------------------------------------------------

REDAExclusiveArea *REDAWorkerFactory_createExclusiveArea(REDAWorkerFactory *factory, int32_t level) {
    (void)factory;
    REDAExclusiveArea *block = nullptr;
    if (QAVOsapiHeap_allocateStructure(&block, REDAExclusiveArea) == nullptr) {
        return nullptr;
    }
    // The block is raw memory; construct the record (and its atomic owner) in it.
    REDAExclusiveArea *area = new (block) REDAExclusiveArea();
    REDAInlineListNode_init(&area->node);
    area->owner.store(nullptr, std::memory_order_relaxed);
    area->enterCount = 0;
    area->level = level;
    // The count starts at 0, so the creator is not counted by creation itself and has to add its
    // own reference.
    area->referenceCount.store(0, std::memory_order_relaxed);
    area->mutex = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr);
    if (area->mutex == nullptr) {
        area->~REDAExclusiveArea();
        QAVOsapiHeap_freeStructure(area);
        return nullptr;
    }
    return area;
}

void REDAWorkerFactory_destroyExclusiveArea(REDAWorkerFactory *factory, REDAExclusiveArea *area) {
    (void)factory;
    if (area == nullptr) {
        return;
    }
    // Only the owner is checked, not the reference count: deciding that nobody needs the area any
    // more is up to the caller.
    assert(area->owner.load(std::memory_order_relaxed) == nullptr && "a destroyed area must be free");
    QAVOsapiSemaphore_delete(area->mutex);
    area->~REDAExclusiveArea();
    QAVOsapiHeap_freeStructure(area);
}

void REDAExclusiveArea_addReference(REDAExclusiveArea *area) {
    area->referenceCount.fetch_add(1);
}

// The new count is not returned and reaching 0 triggers nothing here; destruction is a separate
// decision made by whoever reads the count.
void REDAExclusiveArea_removeReference(REDAExclusiveArea *area) {
    area->referenceCount.fetch_sub(1);
}

// Reached when the worker is not the owner. The level is tested before the mutex is touched, so a
// refused entry neither blocks nor changes any state.
int REDAWorker_enterExclusiveAreaFirst(REDAWorker *worker, int32_t *failReason, REDAExclusiveArea *area) {
    // Equal levels are refused too. A worker at level 20 may enter an area of level 30, but not
    // another area of level 20 or one of level 10. Two threads taking two areas of the same level
    // in opposite order could otherwise wait for each other.
    if (area->level <= worker->currentLevel) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_WORKER, QAVLog_LEVEL_ERROR, REDAWorker_ENTER_NAME,
                     &REDA_WORKER_DEADLOCK_RISK_spdd, REDAWorker_printableName(worker), (void *)area,
                     area->level, worker->currentLevel);
        return 0;
    }
    if (!REDAExclusiveArea_takeMutex(area)) [[unlikely]] {
        REDAWorker_logEAFailure(worker, REDAWorker_ENTER_NAME, failReason);
        return 0;
    }
    // These records are written only once the mutex is held, because until then owner, count and
    // list node may belong to another worker.
    area->owner.store(worker, std::memory_order_relaxed);
    area->enterCount = 1;
    // No maximum is needed: the test above has shown this level to be higher than the current one.
    worker->currentLevel = area->level;
    // Adding at the front is what keeps the list in decreasing level, which
    // REDAWorker_highestHeldLevel relies on.
    REDAInlineList_addNodeToFront(&worker->exclusiveAreas, &area->node);
    return 1;
}

// Ends a hold in a fixed order: clear the records, give the mutex, run the deferred actions, and
// only then report a failed give.
int REDAWorker_leaveExclusiveAreaLast(REDAWorker *worker, int32_t *failReason, REDAExclusiveArea *area) {
    if (--area->enterCount > 0) {  // a leave of an area held more than once, called directly
        return 1;
    }
    // Owner and list link are cleared while the mutex is still held. Once it is given, another
    // worker may at once store itself as owner and link the same node into its own list, and
    // clearing afterwards would destroy that worker's records.
    area->owner.store(nullptr, std::memory_order_relaxed);
    REDAInlineList_removeNode(&worker->exclusiveAreas, &area->node);
    // Worked out from the list and not restored from a saved value, since areas may be left in an
    // order other than the reverse of entry.
    worker->currentLevel = REDAWorker_highestHeldLevel(worker);
    const bool given = REDAExclusiveArea_giveMutex(area);
    if (worker->deferredCount != 0) [[unlikely]] {
        // From the give onwards the area is used only as an address to compare, never read
        // through, so it does not matter what other threads do with it meanwhile.
        REDAWorker_runDeferred(worker, area);
    }
    if (!given) {
        REDAWorker_logEAFailure(worker, REDAWorker_LEAVE_NAME, failReason);
        return 0;
    }
    return 1;
}

// The action is tied to the last leave, not the next one: if the area is held twice, the first
// leave only lowers the count and the action stays pending.
int REDAWorker_deferUntilLeft(REDAWorker *worker, const REDAExclusiveArea *area,
                              REDAWorkerDeferredFunction function, void *parameter) {
    // Without the owner test, an action put off for an area the worker does not hold would sit in
    // the list until some later hold of that area ended.
    if (area->owner.load(std::memory_order_relaxed) != worker ||
        worker->deferredCount == REDA_WORKER_DEFERRED_ACTION_MAX) {
        return 0;
    }
    worker->deferred[worker->deferredCount++] = {area, function, parameter};
    return 1;
}

// Leaves owner, count and level as they are, so REDAWorker_holdsExclusiveArea does not see this
// hold and no level order is checked. It must be paired with REDAExclusiveArea_give, because a
// worker's leave would alter records that were never made.
int REDAExclusiveArea_take(REDAExclusiveArea *area) {
    if (QAVOsapiSemaphore_take(area->mutex, nullptr) != QAVOsapiSemaphore_STATUS_OK) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_WORKER, QAVLog_LEVEL_ERROR, "REDAExclusiveArea_take",
                     &REDA_WORKER_EA_FAILURE_s, "(none)");
        return 0;
    }
    return 1;
}

int REDAExclusiveArea_give(REDAExclusiveArea *area) {
    if (QAVOsapiSemaphore_give(area->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_WORKER, QAVLog_LEVEL_ERROR, "REDAExclusiveArea_give",
                     &REDA_WORKER_EA_FAILURE_s, "(none)");
        return 0;
    }
    return 1;
}

// The count is read only if the owner matches, so the worker's own thread never reads a count that
// another owner is changing.
int REDAWorker_holdsExclusiveArea(const REDAWorker *worker, const REDAExclusiveArea *area) {
    return (area->owner.load(std::memory_order_relaxed) == worker && area->enterCount > 0) ? 1 : 0;
}

// Reports -----------------------------------------------------------------------------------

REDAWorkerFactoryInfo *REDAWorkerFactory_getInfo(const REDAWorkerFactory *factory) {
    REDAWorkerFactoryInfo *info = nullptr;
    if (QAVOsapiHeap_allocateStructure(&info, REDAWorkerFactoryInfo) == nullptr) {
        return nullptr;
    }
    info->workerFactory = factory;
    info->workerCount = REDAInlineList_getSize(&factory->workers);
    info->descriptorCapacity = factory->descriptorCapacity;
    // Counted entry by entry over the whole table, since destroyed descriptors leave gaps and the
    // index of the last one says nothing about how many are in use.
    info->descriptorsInUse = 0;
    for (int32_t i = 0; i < factory->descriptorCapacity; ++i) {
        if (factory->descriptors[i] != nullptr) {
            ++info->descriptorsInUse;
        }
    }
    return info;
}

// Prints from the snapshot alone. The factory's address is shown but not followed, so the figures
// are those from when the report was made.
void REDAWorkerFactory_printInfo(const REDAWorkerFactoryInfo *info, int indent, void *ignored) {
    (void)ignored;
    REDAString_printSpaces(indent);
    QAVLog_print("WORKERFACTORYINFO FOR WORKERFACTORY 0x%p\n", (const void *)info->workerFactory);
    REDAString_printSpaces(indent);
    QAVLog_print("  there are %d workers in the worker factory\n", info->workerCount);
    REDAString_printSpaces(indent);
    QAVLog_print("  maximum number of object per worker is %d\n", info->descriptorCapacity);
    REDAString_printSpaces(indent);
    QAVLog_print("  there are %d object per worker in the worker factory\n", info->descriptorsInUse);
}

REDAWorkerInfo *REDAWorker_getInfo(const REDAWorker *worker) {
    REDAWorkerInfo *info = nullptr;
    if (QAVOsapiHeap_allocateStructure(&info, REDAWorkerInfo) == nullptr) {
        return nullptr;
    }
    info->worker = worker;
    // Only the pointer is copied, so the report must be printed before the worker and its name are
    // freed.
    info->name = worker->name;
    info->exclusiveAreaCount = REDAInlineList_getSize(&worker->exclusiveAreas);
    info->currentLevel = worker->currentLevel;
    info->objectCount = 0;
    for (int32_t i = 0; i < worker->factory->descriptorCapacity; ++i) {
        if (worker->objects[i] != nullptr) {
            ++info->objectCount;
        }
    }
    return info;
}

void REDAWorker_printInfo(const REDAWorkerInfo *info, int indent, void *ignored) {
    (void)ignored;
    REDAString_printSpaces(indent);
    QAVLog_print("WORKERINFO FOR WORKER 0x%p %s\n", (const void *)info->worker,
                 info->name != nullptr ? info->name : "(null)");
    REDAString_printSpaces(indent);
    QAVLog_print("  this worker has entered %d exclusive areas\n", info->exclusiveAreaCount);
    REDAString_printSpaces(indent);
    QAVLog_print("  highest level of exclusive area entered is %d\n", info->currentLevel);
    REDAString_printSpaces(indent);
    QAVLog_print("  there are %d worker specific objects in this worker\n", info->objectCount);
}

// Builds a report and, for a held area, a nested one on its owner. If the nested one cannot be
// made, the outer one is freed and NULL returned, so a NULL ownerInfo in a finished report always
// means that no owner was seen.
REDAExclusiveAreaInfo *REDAExclusiveArea_getInfo(const REDAExclusiveArea *area) {
    REDAExclusiveAreaInfo *info = nullptr;
    if (QAVOsapiHeap_allocateStructure(&info, REDAExclusiveAreaInfo) == nullptr) {
        return nullptr;
    }
    info->exclusiveArea = area;
    info->ownerInfo = nullptr;
    info->enterCount = area->enterCount;
    info->level = area->level;
    info->referenceCount = area->referenceCount.load();
    // The owner is loaded once into a local, so the test and the nested report use the same worker
    // even if the area changes hands in between.
    const REDAWorker *owner = area->owner.load(std::memory_order_relaxed);
    if (owner != nullptr && (info->ownerInfo = REDAWorker_getInfo(owner)) == nullptr) {
        QAVOsapiHeap_freeStructure(info);
        return nullptr;
    }
    return info;
}

void REDAExclusiveArea_printInfo(const REDAExclusiveAreaInfo *info, int indent, void *ignored) {
    REDAString_printSpaces(indent);
    QAVLog_print("EXCLUSIVEAREAINFO FOR EXCLUSIVEAREA 0x%p\n", (const void *)info->exclusiveArea);
    REDAString_printSpaces(indent);
    QAVLog_print("  level is %d\n", info->level);
    REDAString_printSpaces(indent);
    QAVLog_print("  ref count is %d\n", info->referenceCount);
    // The enter count is printed only with an owner. With indent 2 the area's lines start at 2
    // blanks and the owner's report at 4, after which the output returns to 2.
    if (info->ownerInfo != nullptr) {
        REDAWorker_printInfo(info->ownerInfo, indent + 2, ignored);
        REDAString_printSpaces(indent);
        QAVLog_print("  worker has entered this exclusive area %d times\n", info->enterCount);
    } else {
        REDAString_printSpaces(indent);
        QAVLog_print("  there are no workers in this exclusive area\n");
    }
}

void REDAExclusiveArea_deleteInfo(REDAExclusiveAreaInfo *info) {
    if (info == nullptr) {
        return;
    }
    // The owner's report is reachable only through this record, so it has to be freed first.
    QAVOsapiHeap_freeStructure(info->ownerInfo);
    QAVOsapiHeap_freeStructure(info);
}
