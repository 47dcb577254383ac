#pragma once
// Workers, per-worker objects and exclusive areas.
//
// Every thread that runs middleware code does so as its own REDAWorker; a worker is never
// shared between threads. The worker carries the thread's name, its per-worker objects
// (above all one cursor per table) and the exclusive areas it holds.
//
// A REDAExclusiveArea is the lock of the system: a re-entrant mutex with a level. The owner
// enters again at once whatever the level. Any other entry must be to an area whose level
// is strictly above the highest level the worker holds; an entry against that order is
// refused with a log line instead of blocking. As every thread takes areas in increasing
// level, no two threads can wait for each other. Areas in use have a level of at least 1
// (a worker holding nothing is at level 0 and cannot enter a level-0 area).
//
// Locks: the factory's worker list and descriptor table are changed only under the factory
// mutex (a plain mutex outside the level order). A worker's object array, held-area list
// and level are touched only by the worker's own thread, except that
// REDAWorkerFactory_destroyObjectPerWorker empties one slot of every array under the
// factory mutex, which callers do only when no thread uses that descriptor any more.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/log/log.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/inline_list.h"

struct REDAWorker;
struct REDAExclusiveArea;

// Submodule bit of QAVLog_g_maskReda that the worker statements test.
constexpr uint32_t REDA_SUBMODULE_WORKER = 0x100;

// The fail reason that REDAWorker_enterExclusiveArea and REDAWorker_leaveExclusiveArea
// store when taking or releasing the area's mutex failed.
constexpr int32_t REDA_EXCLUSIVE_AREA_FAIL_REASON_MUTEX = 2;

// The worker messages, REDA module, worker submodule.
extern const QAVLogMessageTemplate REDA_WORKER_EA_FAILURE_s;           // 0x02048000 "worker %s !EA\n"
extern const QAVLogMessageTemplate REDA_WORKER_GET_OBJECT_FAILURE;     // 0x02048001
extern const QAVLogMessageTemplate REDA_WORKER_CREATE_OBJECT_FAILURE;  // 0x02048002
extern const QAVLogMessageTemplate REDA_WORKER_DEADLOCK_RISK_spdd;     // 0x02048003

// Makes the worker's object of a descriptor; NULL when it cannot.
typedef void *(*REDAObjectPerWorkerCreateFunction)(void *createParameter, REDAWorker *worker);
// Destroys an object that the create function made for this worker.
typedef void (*REDAObjectPerWorkerDestroyFunction)(void *object, void *destroyParameter, REDAWorker *worker);

// Describes one kind of per-worker object; its index is its slot in the factory's
// descriptor table and in every worker's object array.
struct REDAObjectPerWorker {
    const char *name;  // not copied: the creator keeps it alive
    int32_t index;
    REDAObjectPerWorkerCreateFunction createFunction;
    void *createParameter;
    REDAObjectPerWorkerDestroyFunction destroyFunction;  // NULL: objects need no destruction
    void *destroyParameter;
};

// One per participant.
struct REDAWorkerFactory {
    QAVOsapiSemaphore *mutex;           // mutex kind; guards workers and descriptors
    REDAInlineList workers;             // REDAWorker records, the newest first
    int32_t descriptorCapacity;         // the most per-worker objects a worker can have
    REDAObjectPerWorker **descriptors;  // descriptorCapacity entries, NULL when free; NULL when 0
};

// Work a worker put off until it lets go of an area (REDAWorker_deferUntilLeft).
typedef void (*REDAWorkerDeferredFunction)(void *parameter);
struct REDAWorkerDeferredAction {
    const REDAExclusiveArea *area;  // run once the worker no longer holds it
    REDAWorkerDeferredFunction function;
    void *parameter;
};
// Actions a worker can have put off at once; more are refused (the caller acts at once).
constexpr int32_t REDA_WORKER_DEFERRED_ACTION_MAX = 4;

struct REDAWorker {
    REDAInlineListNode node;  // in factory->workers; must stay first
    char *name;               // the worker's own heap copy, or NULL
    REDAWorkerFactory *factory;
    void **objects;  // factory->descriptorCapacity entries by descriptor index, NULL when not made
    // Held areas, the most recently entered first; count is the number of different areas.
    // Because entries go up in level, the list is also in decreasing level.
    REDAInlineList exclusiveAreas;
    int32_t currentLevel;  // highest level among the held areas, 0 when none
    // Put off until their area is left, in the order put off; the worker's own thread only.
    int32_t deferredCount;
    REDAWorkerDeferredAction deferred[REDA_WORKER_DEFERRED_ACTION_MAX];
};

struct REDAExclusiveArea {
    REDAInlineListNode node;  // in owner->exclusiveAreas while held; must stay first
    // Written only by the owner, under mutex. Atomic because every entering worker reads it
    // to recognise re-entry; relaxed order suffices since a worker only ever compares it
    // with itself, and only it writes itself there.
    std::atomic<REDAWorker *> owner;
    int32_t enterCount;        // entries of the owner not yet left; owner's thread only
    QAVOsapiSemaphore *mutex;  // mutex kind; held by the owner's thread while owner is set
    int32_t level;             // fixed at creation
    // The owners that keep the area alive: its creator, the tables that use it (until their
    // objects are freed) and the records it guards. Atomic: it changes under different
    // areas (a record's reference is added under its table's area and dropped under the
    // area itself; a table's are dropped where its object is freed, under the database's
    // area) while the database's cleanup reads it to decide on the area's destruction.
    std::atomic<int32_t> referenceCount;
};

static_assert(offsetof(REDAWorker, node) == 0, "a worker's list node converts back to the worker");
static_assert(offsetof(REDAExclusiveArea, node) == 0, "an area's list node converts back to the area");

// Factory and workers ---------------------------------------------------------------------

// descriptorCapacity >= 0. NULL on any failure.
REDAWorkerFactory *REDAWorkerFactory_new(int32_t descriptorCapacity);

// Destroys every remaining worker (their objects through the descriptors' destroy
// functions), the remaining descriptors, the descriptor table, the mutex and the factory.
// NULL is ignored. Requires: no thread uses the factory or any of its workers.
void REDAWorkerFactory_delete(REDAWorkerFactory *factory);

// The first free slot of the descriptor table, filled with a new descriptor. name is not
// copied. NULL when the table is full or on failure.
REDAObjectPerWorker *REDAWorkerFactory_createObjectPerWorker(
    REDAWorkerFactory *factory, const char *name, REDAObjectPerWorkerCreateFunction createFunction,
    void *createParameter, REDAObjectPerWorkerDestroyFunction destroyFunction, void *destroyParameter);

// Destroys the object of every worker that made one for the descriptor (once per such
// worker, for no other), clears those slots, frees the table slot and the descriptor.
// NULL is ignored. Requires: no thread uses the descriptor any more.
void REDAWorkerFactory_destroyObjectPerWorker(REDAWorkerFactory *factory, REDAObjectPerWorker *descriptor);

// A worker with a copy of name (NULL allowed), an empty object array, no areas, level 0, at
// the front of the factory's workers. NULL on failure, with everything made freed.
REDAWorker *REDAWorkerFactory_createWorker(REDAWorkerFactory *factory, const char *name);

// Unlinks the worker, destroys its objects, frees it. Requires: the worker holds no area
// (checked in debug builds) and its thread no longer runs middleware code.
void REDAWorkerFactory_destroyWorker(REDAWorkerFactory *factory, REDAWorker *worker);

// The worker's object for the descriptor, made on first use through the descriptor's create
// function and kept; NULL when making it failed (a later call tries again). No lock: the
// array belongs to the worker's thread. Callers log REDA_WORKER_GET_OBJECT_FAILURE or
// REDA_WORKER_CREATE_OBJECT_FAILURE on NULL.
// Requires: the descriptor belongs to the worker's factory.
inline void *REDAWorker_assertObject(REDAWorker *worker, const REDAObjectPerWorker *descriptor) {
    void **slot = &worker->objects[descriptor->index];
    if (*slot == nullptr) {
        *slot = descriptor->createFunction(descriptor->createParameter, worker);
    }
    return *slot;
}

// Exclusive areas --------------------------------------------------------------------------

// A free area (no owner, enter count 0) with its mutex, the level and reference count 0.
// NULL on failure. The factory is not otherwise involved.
REDAExclusiveArea *REDAWorkerFactory_createExclusiveArea(REDAWorkerFactory *factory, int32_t level);

// Deletes the mutex and frees the area. NULL is ignored. Requires: the area is free.
void REDAWorkerFactory_destroyExclusiveArea(REDAWorkerFactory *factory, REDAExclusiveArea *area);

// Atomic: no area needs to be held. Whoever drops the last reference must be done with the
// area, since a cleanup may destroy it from then on.
void REDAExclusiveArea_addReference(REDAExclusiveArea *area);
void REDAExclusiveArea_removeReference(REDAExclusiveArea *area);

// The out-of-line halves of the two below (the first entry, the last leave); call those.
int REDAWorker_enterExclusiveAreaFirst(REDAWorker *worker, int32_t *failReason, REDAExclusiveArea *area);
int REDAWorker_leaveExclusiveAreaLast(REDAWorker *worker, int32_t *failReason, REDAExclusiveArea *area);

// 1 when the worker holds the area afterwards. Re-entry by the owner always succeeds.
// Otherwise the area's level must be strictly above worker->currentLevel, else the entry
// is refused without blocking: REDA_WORKER_DEADLOCK_RISK_spdd is logged, *failReason is left
// untouched, 0. A failure to take the mutex stores REDA_EXCLUSIVE_AREA_FAIL_REASON_MUTEX
// (when failReason is not NULL), logs REDA_WORKER_EA_FAILURE_s, 0. Blocks while another
// worker holds the area. Inline for the owner's re-entry, which is only a count.
inline int REDAWorker_enterExclusiveArea(REDAWorker *worker, int32_t *failReason, REDAExclusiveArea *area) {
    // Only this worker ever stores itself as owner, so a stale value read here can never
    // be this worker: the relaxed load answers "do I hold it" exactly.
    if (area->owner.load(std::memory_order_relaxed) == worker) {
        ++area->enterCount;
        return 1;
    }
    return REDAWorker_enterExclusiveAreaFirst(worker, failReason, area);
}

// 1 on success. The last matching leave frees the area and lowers the worker's level to the
// highest it still holds (0 when none). A failure to release the mutex stores
// REDA_EXCLUSIVE_AREA_FAIL_REASON_MUTEX, logs REDA_WORKER_EA_FAILURE_s, 0 (the area is then
// already marked free). Requires: the worker holds the area (not tested). Inline while
// entries remain.
inline int REDAWorker_leaveExclusiveArea(REDAWorker *worker, int32_t *failReason, REDAExclusiveArea *area) {
    if (area->enterCount > 1) {
        --area->enterCount;
        return 1;
    }
    return REDAWorker_leaveExclusiveAreaLast(worker, failReason, area);
}

// Puts function(parameter) off until the worker's last leave of area, which runs it right after
// giving the area's mutex (whatever the leave's outcome), so that a thread it wakes to enter
// that area finds it free. For a wake-up decided under an area the woken thread needs next:
// given under the area, a woken thread on the same or a busy core runs at once, only to block
// on the area and switch back. The function must not enter an area the worker may hold. 1 when
// put off; 0 (nothing kept) when the worker does not hold the area or already has
// REDA_WORKER_DEFERRED_ACTION_MAX actions pending: the caller then acts at once.
int REDAWorker_deferUntilLeft(REDAWorker *worker, const REDAExclusiveArea *area,
                              REDAWorkerDeferredFunction function, void *parameter);

// Takes and gives the area's mutex for the calling thread without any worker's bookkeeping.
// For a thread that tears down another worker's per-worker object (a cursor bound to a table):
// acting as that worker would race with the worker's own thread, which may be entering and
// leaving areas at the same moment, and could even take the area as re-entered while that
// thread holds it. The mutex is re-entrant per thread, so a thread that already holds the area
// through its own worker passes; one that does not blocks while any worker holds it. 1 on
// success; a failure logs REDA_WORKER_EA_FAILURE_s and returns 0.
int REDAExclusiveArea_take(REDAExclusiveArea *area);
int REDAExclusiveArea_give(REDAExclusiveArea *area);

// 1 when the worker holds the area. Meant for "Requires: the worker holds area X" checks:
//   assert(REDAWorker_holdsExclusiveArea(worker, cursor->table->tableEA));
// Exact when asked by the worker's own thread; from another thread it answers for the
// moment of the read only.
int REDAWorker_holdsExclusiveArea(const REDAWorker *worker, const REDAExclusiveArea *area);

// Reports -----------------------------------------------------------------------------------
// Snapshots are read without locking (numbers as they stand), built on the heap, NULL when
// the heap has no room. Printers write through QAVLog_print, every line of their own
// indented by indent blanks and nested reports by indent + 2; the last argument is ignored.

struct REDAWorkerFactoryInfo {
    const REDAWorkerFactory *workerFactory;
    int32_t workerCount;
    int32_t descriptorCapacity;
    int32_t descriptorsInUse;
};

struct REDAWorkerInfo {
    const REDAWorker *worker;
    const char *name;  // the worker's own copy (not copied again), or NULL
    int32_t exclusiveAreaCount;
    int32_t currentLevel;
    int32_t objectCount;  // per-worker objects present
};

struct REDAExclusiveAreaInfo {
    const REDAExclusiveArea *exclusiveArea;
    REDAWorkerInfo *ownerInfo;  // NULL when the area was free
    int32_t enterCount;
    int32_t level;
    int32_t referenceCount;
};

// Freed as one record: QAVOsapiHeap_freeStructure.
REDAWorkerFactoryInfo *REDAWorkerFactory_getInfo(const REDAWorkerFactory *factory);
void REDAWorkerFactory_printInfo(const REDAWorkerFactoryInfo *info, int indent, void *ignored);

// Freed as one record (QAVOsapiHeap_freeStructure), or with the area report that holds it.
REDAWorkerInfo *REDAWorker_getInfo(const REDAWorker *worker);
void REDAWorker_printInfo(const REDAWorkerInfo *info, int indent, void *ignored);

REDAExclusiveAreaInfo *REDAExclusiveArea_getInfo(const REDAExclusiveArea *area);
void REDAExclusiveArea_printInfo(const REDAExclusiveAreaInfo *info, int indent, void *ignored);
// Frees the owner's report too. NULL is ignored.
void REDAExclusiveArea_deleteInfo(REDAExclusiveAreaInfo *info);
