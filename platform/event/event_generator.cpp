// Event records, the active generator with its event thread, and the passive generator.
//
// The event thread works in passes. Under the mutex it moves the due events (time at or
// before now) from the pending list to the firing list and notes the earliest fire time of
// the rest; then, without the mutex, it calls their listeners; then, under the mutex again,
// it puts the kept events back at the head of the pending list and decides how long to
// sleep. While the listeners run, the firing flag tells posters that the thread is awake:
// a post that lowers the next wake time then leaves the wake-up to the end of the pass
// instead of waking the timer. Only the event thread changes the firing list, so it walks
// that list without the mutex; posters only read it (under the mutex) to clear the keep
// flag of an event they replace, which is why keep alone is atomic.

#include "platform/event/event_generator.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/log/advlog.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/port/sync.h"
#include "platform/port/thread.h"
#include "platform/reda/worker.h"

// The format takes one string and two ints through a variadic call, so the call site in creation
// casts priority and stackSize to int to match the two %d.
const QAVLogMessageTemplate QAVEVENT_ACTIVE_GENERATOR_STARTING_sdd = {
    0x02065000, "event thread starting up: name=%s, priority=%d, stack=%dB\n"};
const QAVLogMessageTemplate QAVEVENT_ACTIVE_GENERATOR_GATHERING_s = {0x02065001, "%s gathering events\n"};
const QAVLogMessageTemplate QAVEVENT_ACTIVE_GENERATOR_FIRING_s = {0x02065002, "%s firing events\n"};
const QAVLogMessageTemplate QAVEVENT_ACTIVE_GENERATOR_RESCHEDULING_s = {0x02065003,
                                                                        "%s rescheduling events\n"};

static_assert(offsetof(QAVEventGeneratorEvent, node) == 0, "an event's list node converts back to the event");
// The fromGenerator helpers are plain reinterpret_casts with no offset adjustment. If parent were
// moved off the first position, a call through the parent pointer would read and write the wrong
// fields, so the build stops instead.
static_assert(offsetof(QAVEventActiveGenerator, parent) == 0,
              "an active generator is handed out as its parent");
static_assert(offsetof(QAVEventPassiveGenerator, parent) == 0,
              "a passive generator is handed out as its parent");

namespace {

constexpr const char *QAVEventGenerator_CREATE_EVENT_NAME = "QAVEventGenerator_createEvent";
constexpr const char *QAVEventActiveGenerator_NEW_NAME = "QAVEventActiveGenerator_new";
constexpr const char *QAVEventActiveGenerator_SHUTDOWN_NAME = "QAVEventActiveGenerator_shutdown";
constexpr const char *QAVEventActiveGenerator_DELETE_NAME = "QAVEventActiveGenerator_delete";
constexpr const char *QAVEventActiveGenerator_POST_EVENT_NAME = "QAVEventActiveGenerator_postEvent";
constexpr const char *QAVEventActiveGeneratorThread_LOOP_NAME = "QAVEventActiveGeneratorThread_loop";
constexpr const char *QAVEventPassiveGenerator_NEW_NAME = "QAVEventPassiveGenerator_new";
constexpr const char *QAVEventPassiveGenerator_POST_EVENT_NAME = "QAVEventPassiveGenerator_postEvent";

// The longest sleep on the state while creation waits for the event thread: from 1 ms, doubled
// after each look up to 250 ms. The thread wakes the creator when it sets the state, so these
// only bound a sleep (for the still-waiting warning); a creation that slept a fixed pause before
// its first look again cost every generator that pause, the thread being up long before.
constexpr uint32_t QAVEventActiveGenerator_START_POLL_FIRST_MS = 1;
constexpr uint32_t QAVEventActiveGenerator_START_POLL_MAX_MS = 250;

// Fills in the event module's mask and the submodule of the active generator. At least the message
// template has to follow the method, since an empty tail would leave a stray comma in the
// expansion.
#define QAVEventActiveGenerator_log(level, method, ...) \
    QAVLog_logIf(QAVLog_g_maskEvent, QAVEvent_SUBMODULE_ACTIVE_GENERATOR, level, method, __VA_ARGS__)
#define QAVEventPassiveGenerator_log(level, method, ...) \
    QAVLog_logIf(QAVLog_g_maskEvent, QAVEvent_SUBMODULE_PASSIVE_GENERATOR, level, method, __VA_ARGS__)

// Valid only for a parent pointer that QAVEventActiveGenerator_new handed out: the cast can't tell
// an active generator from a passive one. NULL stays NULL, so callers may test before or after it.
QAVEventActiveGenerator *QAVEventActiveGenerator_fromGenerator(QAVEventGenerator *generator) {
    return reinterpret_cast<QAVEventActiveGenerator *>(generator);
}

QAVEventPassiveGenerator *QAVEventPassiveGenerator_fromGenerator(QAVEventGenerator *generator) {
    return reinterpret_cast<QAVEventPassiveGenerator *>(generator);
}

QAVEventGeneratorEvent *QAVEventGeneratorEvent_fromNode(REDAInlineListNode *node) {
    return REDAInlineListNode_getRecord<QAVEventGeneratorEvent>(node);
}

// Gives the empty string rather than NULL, so the result can go straight to a %s. The text still
// belongs to the worker and must not be used after the worker is destroyed.
const char *QAVEventActiveGenerator_workerName(const REDAWorker *worker) {
    return (worker != nullptr && worker->name != nullptr) ? worker->name : "";
}

// NULL storage is accepted only with size 0. The size counts just the leading bytes that identify
// an event; it does not limit what is copied, see QAVEventGenerator_copyEventStorage.
int QAVEventGenerator_isPostValid(QAVEventGenerator *generator, const QAVClockTime *time,
                                  const QAVClockTime *snooze, const QAVEventGeneratorListener *listener,
                                  const void *storage, int32_t storageSize) {
    return generator != nullptr && time != nullptr && snooze != nullptr && listener != nullptr &&
           storageSize >= 0 && storageSize <= QAVEventGenerator_STORAGE_SIZE &&
           (storage != nullptr || storageSize == 0);
}

// Posting steps shared by both generators, mutex held: moves the pending event of the same
// identity or adds a new one at the head of the pending list (cancelling the reschedule of
// a firing event of that identity). NULL when no event record could be had.
QAVEventGeneratorEvent *QAVEventGenerator_queueEvent(REDAFastBufferPool *pool, REDAInlineList *pendingList,
                                                     const REDAInlineList *firingList,
                                                     const QAVClockTime *time, const QAVClockTime *snooze,
                                                     QAVEventGeneratorListener *listener, const void *storage,
                                                     int32_t storageSize) {
    // Size 0 means the event has no identity: nothing is searched or replaced, and each such post
    // adds another event, even for the same listener.
    if (storageSize != 0) {
        QAVEventGeneratorEvent *event =
            QAVEventGenerator_findEvent(pendingList, listener, storage, storageSize);
        if (event != nullptr) {
            // The event is changed in place and keeps its position in the list. That is enough
            // because the pending list is not sorted; a pass looks at every node to find the due
            // ones.
            QAVEventGenerator_setEventTime(event, time, snooze);
            QAVEventGenerator_copyEventStorage(event, storage);
            return event;
        }
        QAVEventGeneratorEvent *firingEvent =
            QAVEventGenerator_findEvent(firingList, listener, storage, storageSize);
        if (firingEvent != nullptr) {
            // A firing event can't be unlinked here, since the event thread walks that list
            // without the mutex. Clearing keep only stops its return to the pending list: if its
            // listener has not run yet in this pass, it still runs once with the old time. The
            // clearing also stands when creating the new event fails.
            firingEvent->keep.store(0, std::memory_order_relaxed);
        }
    }
    QAVEventGeneratorEvent *event = QAVEventGenerator_createEvent(pool, time, snooze, listener, storage);
    if (event != nullptr) {
        REDAInlineList_addNodeToFront(pendingList, &event->node);
    }
    return event;
}

// Takes the first node again on each round instead of stepping to the next, because returnEvent
// unlinks the node and gives its memory back. That unlinking is also what ends the loop. The
// caller must hold the mutex or be the last user of the list.
void QAVEventGenerator_returnAllEvents(REDAFastBufferPool *pool, REDAInlineList *list) {
    REDAInlineListNode *node;
    while ((node = REDAInlineList_getFirst(list)) != nullptr) {
        QAVEventGenerator_returnEvent(pool, QAVEventGeneratorEvent_fromNode(node));
    }
}

REDAFastBufferPool *QAVEventGenerator_newEventPool(const REDAFastBufferPoolGrowthProperty *growth) {
    // The generator's mutex covers every get and return, so the pool needs no lock of its own.
    REDAFastBufferPoolProperty poolProperty = REDAFastBufferPoolProperty_DEFAULT;
    // The growth record is copied and must not be NULL; both creators substitute their defaults
    // before they call this.
    poolProperty.growth = *growth;
    return REDAFastBufferPool_new((int32_t)sizeof(QAVEventGeneratorEvent),
                                  (int32_t)alignof(QAVEventGeneratorEvent), &poolProperty);
}

// The thread has ended (or never ran) when this returns; the record is then destroyed.
void QAVEventActiveGenerator_destroyThread(QAVEventActiveGenerator *generator) {
    QAVOsapiThread *thread = generator->threadRecord.thread;
    if (thread == nullptr) {
        return;
    }
    // The thread still logs and calls onThreadStopped after it set state 8, with the
    // worker and the generator that are freed next: wait for it to have returned.
    if (thread->joinable) {
        QAVOsapiThread_join(thread, nullptr);
    }
    // The thread goes back to the factory that made it, which is why destroy must call this before
    // it deletes an owned factory. Clearing the pointer afterwards turns a second call into a
    // no-op.
    QAVOsapiThreadFactory_destroyThread(generator->threadFactory, thread);
    generator->threadRecord.thread = nullptr;
}

// Frees whatever of the generator exists. Requires: its thread is not running.
void QAVEventActiveGenerator_destroy(QAVEventActiveGenerator *generator) {
    // The order matters. The thread uses the worker, the mutex, the pool and both lists, so it has
    // to be gone first. Creation calls this after any failed step, so members that it had not
    // reached yet must still be null or 0 for the tests below to skip them.
    QAVEventActiveGenerator_destroyThread(generator);
    if (generator->threadRecord.worker != nullptr) {
        REDAWorkerFactory_destroyWorker(generator->workerFactory, generator->threadRecord.worker);
    }
    // Set only when creation made a default factory itself; a factory passed in stays with its
    // caller.
    if (generator->threadFactoryCreated) {
        QAVOsapiThreadFactory_delete(generator->threadFactory);
    }
    if (generator->eventPool != nullptr) {
        // Both lists are emptied while the pool still exists, because their events live in the
        // pool's buffers.
        QAVEventGenerator_returnAllEvents(generator->eventPool, &generator->firingList);
        QAVEventGenerator_returnAllEvents(generator->eventPool, &generator->pendingList);
        REDAFastBufferPool_delete(generator->eventPool);
    }
    QAVOsapiSemaphore_delete(generator->mutex);
    // The generator was built by placement new in heap memory, so freeing the block would not run
    // its destructor.
    generator->~QAVEventActiveGenerator();
    QAVOsapiHeap_freeStructure(generator);
}

// Waits until the event thread has left state 0; logs every few seconds while that lasts,
// since the wait has no limit (a thread factory may start its threads late).
int32_t QAVEventActiveGenerator_waitForThread(QAVEventActiveGenerator *generator, const char *name) {
    const uint32_t warnEveryMs = (uint32_t)QAVEvent_STILL_WAITING_PERIOD_SEC * 1000u;
    uint32_t pollMs = QAVEventActiveGenerator_START_POLL_FIRST_MS;
    uint32_t waitedMs = 0;
    uint32_t warnedAtMs = 0;
    int32_t state;
    while ((state = generator->state.load(std::memory_order_acquire)) ==
           QAVEventActiveGenerator_STATE_CREATED) {
        // Sleeps on the state word itself, which the thread wakes as it leaves state 0: the
        // portable sleep makes every pause of 10 ms or less 10 ms, and any fixed pause is paid by
        // each generator of each participant although the thread starts in a fraction of it.
        QAVPortWord_waitWhileEqual(&generator->state, QAVEventActiveGenerator_STATE_CREATED, pollMs);
        // Adds the sleep that was asked for, not the time that really passed, so waitedMs and the
        // seconds in the warning are an estimate. An early return with the state still 0 simply
        // starts another round.
        waitedMs += pollMs;
        // The sleeps are 1, 2, 4 and so on up to 128 ms, 255 ms in sum after eight of them, and
        // then 250 ms each, since doubling 128 gives 256 and the limit cuts it.
        pollMs = std::min(2 * pollMs, QAVEventActiveGenerator_START_POLL_MAX_MS);
        if (waitedMs - warnedAtMs >= warnEveryMs) {
            // Rounds down to a whole period so that the warnings don't drift. If the period were 5
            // s, the first warning would come at waitedMs 5005 (255 + 19 * 250) and warnedAtMs
            // would become 5000, so the next one is due from 10000 on, not from 10005.
            warnedAtMs = waitedMs - waitedMs % warnEveryMs;
            // The fixed text around the name takes 22 characters, and creation refuses names that
            // don't fit NAME_SIZE_MAX, so the extra 32 bytes leave room for the whole message and
            // its terminator.
            char what[QAVEventActiveGenerator_NAME_SIZE_MAX + 32];
            snprintf(what, sizeof(what), "event thread %s to start", name);
            QAVEventActiveGenerator_log(QAVLog_LEVEL_WARNING, QAVEventActiveGenerator_NEW_NAME,
                                        &QAVEVENT_THREAD_STILL_WAITING_sd, what, (int)(waitedMs / 1000u));
        }
    }
    return state;
}

// One pass of the event thread; 0 when the loop must stop.
int QAVEventActiveGeneratorThread_runPass(QAVEventActiveGenerator *generator, REDAWorker *worker) {
    const char *name = QAVEventActiveGenerator_workerName(worker);
    // Stays infinite when no event is left waiting. Any later post with a finite fire time is then
    // earlier than the noted wake time and wakes the thread.
    QAVClockTime min = QAVClockTime_INFINITE;
    QAVClockTime now;
    // One reading serves the whole pass: the due test, the value that the listeners get, and the
    // length of the sleep. An event that becomes due while the listeners run is taken by the next
    // pass.
    if (!generator->clock->getTime(generator->clock, &now)) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGeneratorThread_LOOP_NAME,
                                    &QAVLOG_ANY_FAILURE_s, "getTime");
        return 0;
    }
    QAVEventActiveGenerator_log(QAVLog_LEVEL_PERIODIC, QAVEventActiveGeneratorThread_LOOP_NAME,
                                &QAVEVENT_ACTIVE_GENERATOR_GATHERING_s, name);

    if (QAVOsapiSemaphore_take(generator->mutex, nullptr) != QAVOsapiSemaphore_STATUS_OK) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGeneratorThread_LOOP_NAME,
                                    &QAVLOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    REDAInlineListNode *next;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&generator->pendingList); node != nullptr;
         node = next) {
        // Read before the node may move to the firing list, because its link would then lead into
        // that list.
        next = REDAInlineListNode_getNext(node);
        QAVEventGeneratorEvent *event = QAVEventGeneratorEvent_fromNode(node);
        // Due by its time, not its fire time: the snooze only delays the wake-up.
        if (QAVClockTime_compare(&event->time, &now) <= 0) {
            REDAInlineList_removeNode(&generator->pendingList, node);
            // Moving each due node to the front reverses the order. New events are posted at the
            // head, so with C, B, A pending (A posted first) and all due, the firing list becomes
            // A, B, C and A fires first. Putting kept events back at the head one by one restores
            // C, B, A. The due times play no part in this order.
            REDAInlineList_addNodeToFront(&generator->firingList, node);
        } else if (QAVClockTime_compare(&event->fireTime, &min) < 0) {
            // Example: an event with time 10.0 and snooze 0.5, within the cap, has fire time 10.5.
            // Alone, it lets the thread sleep until 10.5; if another event wakes the thread at
            // 10.2, it is already due by its time and fires in the same pass.
            min = event->fireTime;
        }
    }
    // The wake time and the firing flag change under the same hold of the mutex that emptied the
    // due events out of the pending list. A post right after it therefore compares with the new
    // wake time and sees that the thread is awake.
    generator->nextWakeTime = min;
    generator->firing = 1;
    if (QAVOsapiSemaphore_give(generator->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGeneratorThread_LOOP_NAME,
                                    &QAVLOG_MUTEX_GIVE_FAILURE);
        return 0;
    }

    QAVEventActiveGenerator_log(QAVLog_LEVEL_PERIODIC, QAVEventActiveGeneratorThread_LOOP_NAME,
                                &QAVEVENT_ACTIVE_GENERATOR_FIRING_s, name);
    // The mutex is free during this walk, so a listener may itself post to this generator. Such an
    // event goes to the pending list, not into this walk, and is looked at in the next pass at the
    // earliest.
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&generator->firingList); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        QAVEventGeneratorEvent *event = QAVEventGeneratorEvent_fromNode(node);
        // A listener that asks to fire again but writes no time is never fired again,
        // rather than fired in a tight loop.
        QAVClockTime newTime = QAVClockTime_INFINITE;
        QAVClockTime newSnooze = QAVClockTime_ZERO;
        // The listener gets both the pass's now and the time the event was due. It can thus
        // reschedule from the due time and keep a steady period: due at 10.0, fired at 10.2 and
        // period 1 gives 11.0 rather than 11.2.
        int again = event->listener->onEvent(event->listener, &newTime, &newSnooze, &now, &event->time,
                                             &event->snooze, event->storage, worker);
        if (!again) {
            // A zero return ends the event: it stays linked until the walk is over and then goes
            // back to the pool.
            event->keep.store(0, std::memory_order_relaxed);
        } else if (event->keep.load(std::memory_order_relaxed)) {
            // Written without the mutex, which works because a poster that searches the firing
            // list compares only listener and storage, not the times. When keep is already 0, a
            // post has replaced this event, so its new time is dropped and must not lower min.
            QAVEventGenerator_setEventTime(event, &newTime, &newSnooze);
            if (QAVClockTime_compare(&event->fireTime, &min) < 0) {
                // A post may still clear keep after the test above. Then min counts an event that
                // is dropped below, and the cost is one early wake-up with possibly nothing to
                // fire.
                min = event->fireTime;
            }
        }
    }
    QAVEventActiveGenerator_log(QAVLog_LEVEL_PERIODIC, QAVEventActiveGeneratorThread_LOOP_NAME,
                                &QAVEVENT_ACTIVE_GENERATOR_RESCHEDULING_s, name);

    if (QAVOsapiSemaphore_take(generator->mutex, nullptr) != QAVOsapiSemaphore_STATUS_OK) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGeneratorThread_LOOP_NAME,
                                    &QAVLOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    REDAInlineListNode *node;
    while ((node = REDAInlineList_getFirst(&generator->firingList)) != nullptr) {
        QAVEventGeneratorEvent *event = QAVEventGeneratorEvent_fromNode(node);
        REDAInlineList_removeNode(&generator->firingList, node);
        // This reading decides, since posters clear keep only under the mutex that is held here.
        // An event replaced at any moment of the firing is caught, whatever its listener returned.
        if (event->keep.load(std::memory_order_relaxed)) {
            REDAInlineList_addNodeToFront(&generator->pendingList, node);
        } else {
            QAVEventGenerator_returnEvent(generator->eventPool, event);
        }
    }
    // min started equal to nextWakeTime, so it is lower here only if a rescheduled event comes
    // first. Example: gathering noted 20, a listener asked for 15 and a post during the firing
    // lowered nextWakeTime to 12; 15 is not below 12, so the thread takes 12.
    if (QAVClockTime_compare(&min, &generator->nextWakeTime) < 0) {
        generator->nextWakeTime = min;
    } else {
        // A post during the firing may have lowered the wake time without waking us.
        min = generator->nextWakeTime;
        // Such a post can be due already. With now 10 and a posted fire time of 9, both values
        // become 10, the sleep comes out as zero and the next pass fires the event at once.
        if (QAVClockTime_compare(&min, &now) <= 0) {
            min = now;
            generator->nextWakeTime = now;
        }
    }
    // Cleared in the same hold that settles the wake time, so no post falls between the two: an
    // earlier one has been merged above, a later one wakes the timer itself. That wake-up can come
    // before the sleep below has begun, so the timer must not lose it.
    generator->firing = 0;
    if (QAVOsapiSemaphore_give(generator->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGeneratorThread_LOOP_NAME,
                                    &QAVLOG_MUTEX_GIVE_FAILURE);
        return 0;
    }

    QAVClockTime sleep = QAVClockTime_ZERO;
    // With an infinite now the difference would mean nothing; sleep then stays zero and the pass
    // ends without sleeping.
    if (!QAVClockTime_isInfinite(&now)) {
        QAVClockTime_subtract(&sleep, &min, &now);
    }
    if (QAVClockTime_compare(&sleep, &QAVClockTime_ZERO) > 0) {
        char duration[QAVEventTime_FORMAT_SIZE];
        QAVEventActiveGenerator_log(QAVLog_LEVEL_PERIODIC, QAVEventActiveGeneratorThread_LOOP_NAME,
                                    &QAVEVENT_THREAD_SLEEPING_ss, name,
                                    QAVEventTime_format(duration, &sleep));
        // A wake-up from a post or from shutdown is meant to end this sleep before its time. The
        // pass doesn't care why it ended: the loop tests the state again and the next pass reads
        // the clock afresh.
        if (!generator->timer->sleep(generator->timer, &sleep)) {
            QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGeneratorThread_LOOP_NAME,
                                        &QAVLOG_SLEEP_FAILURE_s, QAVEventTime_format(duration, &sleep));
            return 0;
        }
    }
    return 1;
}

}  // namespace

// Event records ---------------------------------------------------------------------------

QAVEventGeneratorEvent *QAVEventGenerator_createEvent(REDAFastBufferPool *pool, const QAVClockTime *time,
                                                      const QAVClockTime *snooze,
                                                      QAVEventGeneratorListener *listener,
                                                      const void *storage) {
    // The pool has no lock, so the caller must hold the generator's mutex. NULL means that the
    // pool could give no buffer; nothing has been queued then.
    void *buffer = REDAFastBufferPool_getBuffer(pool);
    if (buffer == nullptr) {
        QAVLog_logIf(QAVLog_g_maskEvent, QAVEvent_SUBMODULE_EVENT, QAVLog_LEVEL_ERROR,
                     QAVEventGenerator_CREATE_EVENT_NAME, &QAVLOG_CREATION_FAILURE_s, "event");
        QAVLog_onPreconditionFailure();
        return nullptr;
    }
    QAVEventGeneratorEvent *event = new (buffer) QAVEventGeneratorEvent();
    // The buffer may have served an earlier event. The node must start as unlinked, because
    // returnEvent decides by that whether it has a list to leave.
    REDAInlineListNode_init(&event->node);
    QAVEventGenerator_setEventTime(event, time, snooze);
    event->listener = listener;
    QAVEventGenerator_copyEventStorage(event, storage);
    // This file sets keep to 1 nowhere else. Once cleared, it stays 0 until the buffer is used for
    // a new event, so a cancelled reschedule can't be revived by the listener's return value.
    event->keep.store(1, std::memory_order_relaxed);
    return event;
}

// The cap limits only how far the wake-up is delayed; the full snooze is stored and later shown to
// the listener. If the cap were 2 s, time 10 s and snooze 3 s would give fireTime 12 s while
// event->snooze stays 3 s. fireTime is derived from the other two, so set all three through this
// function.
void QAVEventGenerator_setEventTime(QAVEventGeneratorEvent *event, const QAVClockTime *time,
                                    const QAVClockTime *snooze) {
    event->time = *time;
    event->snooze = *snooze;
    const QAVClockTime *slack = QAVClockTime_compare(snooze, &QAVEventGenerator_SNOOZE_MAX) > 0
                                    ? &QAVEventGenerator_SNOOZE_MAX
                                    : snooze;
    QAVClockTime_add(&event->fireTime, time, slack);
}

// Copies the whole storage array whatever storageSize the post gave, so a non-NULL block must be
// at least that large. Without storage the array is zeroed, so that a reused buffer doesn't show
// the listener an earlier event's bytes.
void QAVEventGenerator_copyEventStorage(QAVEventGeneratorEvent *event, const void *storage) {
    if (storage != nullptr) {
        memcpy(event->storage, storage, sizeof(event->storage));
    } else {
        memset(event->storage, 0, sizeof(event->storage));
    }
}

// Two events are the same when the listener pointer and the first storageSize bytes are equal. The
// bytes are compared raw, so padding inside a caller's struct counts and must be filled the same
// way each time. With size 0 the first event of the listener would match, which is why queueEvent
// doesn't search then.
QAVEventGeneratorEvent *QAVEventGenerator_findEvent(const REDAInlineList *list,
                                                    const QAVEventGeneratorListener *listener,
                                                    const void *storage, int32_t storageSize) {
    for (REDAInlineListNode *node = REDAInlineList_getFirst(list); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        QAVEventGeneratorEvent *event = QAVEventGeneratorEvent_fromNode(node);
        if (event->listener == listener && memcmp(event->storage, storage, (size_t)storageSize) == 0) {
            return event;
        }
    }
    return nullptr;
}

// Takes an event that is still in a list, as when a generator is destroyed, or one already
// unlinked, as at the end of a pass. The node itself knows its list, so the caller need not say
// which one. The event must not be touched afterwards.
void QAVEventGenerator_returnEvent(REDAFastBufferPool *pool, QAVEventGeneratorEvent *event) {
    if (REDAInlineListNode_isLinked(&event->node)) {
        REDAInlineList_removeNode(event->node.list, &event->node);
    }
    REDAFastBufferPool_returnBuffer(pool, event);
}

// Active generator ------------------------------------------------------------------------

QAVEventGenerator *QAVEventActiveGenerator_new(const char *name, REDAWorkerFactory *workerFactory,
                                               QAVClock *clock, QAVEventTimer *timer,
                                               const QAVEventGeneratorThreadListener *threadListener,
                                               const QAVEventActiveGeneratorProperty *property,
                                               QAVOsapiThreadFactory *threadFactory) {
    // The clock, the timer and the worker factory are kept as pointers and must outlive the
    // generator. The listener record is copied below, so it may be a local of the caller, but the
    // parameters it points to must stay valid until the thread has ended. The name and the
    // property may be NULL.
    if (clock == nullptr || timer == nullptr || workerFactory == nullptr || threadListener == nullptr) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGenerator_NEW_NAME,
                                    &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return nullptr;
    }
    QAVEventActiveGenerator *block = nullptr;
    if (QAVOsapiHeap_allocateStructure(&block, QAVEventActiveGenerator) == nullptr) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGenerator_NEW_NAME,
                                    &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d, (int)sizeof(QAVEventActiveGenerator));
        return nullptr;
    }
    QAVEventActiveGenerator *generator = new (block) QAVEventActiveGenerator();
    REDAInlineList_init(&generator->pendingList);
    REDAInlineList_init(&generator->firingList);
    generator->state.store(QAVEventActiveGenerator_STATE_STOPPED, std::memory_order_relaxed);
    generator->clock = clock;
    generator->timer = timer;
    generator->workerFactory = workerFactory;
    generator->threadListener = *threadListener;
    generator->property = property != nullptr ? *property : QAVEventActiveGeneratorProperty_DEFAULT;
    generator->threadRecord.generator = generator;

    generator->threadFactory = threadFactory;
    if (threadFactory == nullptr) {
        generator->threadFactory = QAVOsapiThreadFactory_newDefault();
        if (generator->threadFactory == nullptr) {
            QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGenerator_NEW_NAME,
                                        &QAVLOG_CREATION_FAILURE_s, "thread factory");
            QAVEventActiveGenerator_destroy(generator);
            return nullptr;
        }
        // Set only after the factory exists, so that destroy doesn't try to delete one that could
        // not be made.
        generator->threadFactoryCreated = 1;
    }

    generator->eventPool = QAVEventGenerator_newEventPool(&generator->property.eventPoolGrowth);
    if (generator->eventPool == nullptr) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGenerator_NEW_NAME,
                                    &QAVLOG_CREATION_FAILURE_s, "fast buffer pool");
        QAVEventActiveGenerator_destroy(generator);
        return nullptr;
    }
    generator->mutex = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr);
    if (generator->mutex == nullptr) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGenerator_NEW_NAME,
                                    &QAVLOG_CREATION_FAILURE_s, "mutex");
        QAVEventActiveGenerator_destroy(generator);
        return nullptr;
    }
    // Until the first pass has run, a post with a fire time above zero does not count as earlier
    // and wakes nobody. Nothing is lost by that, because the first pass scans the whole pending
    // list before it sleeps.
    generator->nextWakeTime = QAVClockTime_ZERO;

    char threadName[QAVEventActiveGenerator_NAME_SIZE_MAX];
    if (name != nullptr) {
        // A name that is too long is refused, not cut. The test is >= because the terminator needs
        // a place too.
        if (strlen(name) >= sizeof(threadName)) {
            QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGenerator_NEW_NAME, &QAVLOG_ANY_s,
                                        "active generator name too long");
            QAVEventActiveGenerator_destroy(generator);
            return nullptr;
        }
        strcpy(threadName, name);
    } else if (generator->property.nameKind == 1) {
        // Example: numbers 7 and 12 give "rEvt007p12".
        snprintf(threadName, sizeof(threadName), "rEvt%03dp%d", (int)generator->property.nameNumberA,
                 (int)generator->property.nameNumberB);
    } else {
        // The second number is written in hexadecimal here: 7 and 26 give "rEvt0071a".
        snprintf(threadName, sizeof(threadName), "rEvt%03d%x", (int)generator->property.nameNumberA,
                 (unsigned)generator->property.nameNumberB);
    }

    generator->threadRecord.worker = REDAWorkerFactory_createWorker(workerFactory, threadName);
    if (generator->threadRecord.worker == nullptr) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGenerator_NEW_NAME,
                                    &QAVLOG_CREATION_FAILURE_s, threadName);
        QAVEventActiveGenerator_destroy(generator);
        return nullptr;
    }
    // Must come before the thread is created. Stored afterwards, it could overwrite the 1 that the
    // thread had already set, and waitForThread would then wait without end.
    generator->state.store(QAVEventActiveGenerator_STATE_CREATED, std::memory_order_release);
    const QAVEventThreadSettings *settings = &generator->property.threadSettings;
    QAVEventActiveGenerator_log(QAVLog_LEVEL_LOCAL, QAVEventActiveGenerator_NEW_NAME,
                                &QAVEVENT_ACTIVE_GENERATOR_STARTING_sdd, threadName, (int)settings->priority,
                                (int)settings->stackSize);

    // The thread gets a pointer into the generator and reads the generator and worker fields of
    // the record at once, so both are filled before this call. The thread field is assigned only
    // after the call returns, and the loop doesn't read it.
    generator->threadRecord.thread = QAVOsapiThreadFactory_createThread(
        generator->threadFactory, threadName, settings->priority, settings->options, settings->stackSize,
        &settings->cpuBitmap, QAVEventActiveGeneratorThread_loop, &generator->threadRecord);
    if (generator->threadRecord.thread == nullptr) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGenerator_NEW_NAME,
                                    &QAVLOG_CREATION_FAILURE_s, threadName);
        generator->state.store(QAVEventActiveGenerator_STATE_STOPPED, std::memory_order_relaxed);
        QAVEventActiveGenerator_destroy(generator);
        return nullptr;
    }

    // The thread sets 1 first thing; a thread that failed at once (timer start) is at 8.
    if ((QAVEventActiveGenerator_waitForThread(generator, threadName) &
         QAVEventActiveGenerator_STATE_RUNNING) == 0) {
        // The thread has set state 8 or is about to return, so the join inside destroy comes to an
        // end.
        QAVEventActiveGenerator_destroy(generator);
        return nullptr;
    }
    // Set last, when the thread is known to run. onThreadStarted is called on the event thread and
    // may run before this line, so it can't count on postEvent being set.
    generator->parent.postEvent = QAVEventActiveGenerator_postEvent;
    return &generator->parent;
}

// Only asks the thread to stop and returns without waiting for it. A pass in progress still calls
// all its listeners, since the state is tested between passes. The caller has to see state 8
// before it deletes the generator.
int QAVEventActiveGenerator_shutdown(QAVEventGenerator *generatorIn, REDAWorker *worker) {
    if (generatorIn == nullptr) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGenerator_SHUTDOWN_NAME,
                                    &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return 0;
    }
    QAVEventActiveGenerator *generator = QAVEventActiveGenerator_fromGenerator(generatorIn);
    int32_t state = QAVEventActiveGenerator_STATE_RUNNING;
    // Only one caller can make the change from running to shutting down. When the exchange fails,
    // it writes the state it found into the local variable, which the test for the stopped state
    // below relies on.
    if (generator->state.compare_exchange_strong(state, QAVEventActiveGenerator_STATE_SHUTTING_DOWN,
                                                 std::memory_order_acq_rel)) {
        if (worker != nullptr) {
            QAVEventActiveGenerator_log(QAVLog_LEVEL_LOCAL, QAVEventActiveGenerator_SHUTDOWN_NAME,
                                        &QAVEVENT_THREAD_SHUTTING_DOWN_s,
                                        QAVEventActiveGenerator_workerName(worker));
        }
        // With no events pending the thread may sleep without limit, so the new state alone would
        // go unnoticed. The state is stored first, so the woken thread finds it when it tests the
        // loop condition.
        if (!generator->timer->wakeup(generator->timer)) {
            QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGenerator_SHUTDOWN_NAME,
                                        &QAVLOG_ANY_FAILURE_s, "wakeup");
            return 0;
        }
        return 1;
    }
    // A thread that ended by itself, after a failed pass or timer start, leaves nothing to shut
    // down, so this counts as success.
    if (state == QAVEventActiveGenerator_STATE_STOPPED) {
        return 1;
    }
    QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGenerator_SHUTDOWN_NAME,
                                &QAVLOG_PRECONDITION_FAILURE);
    QAVLog_onPreconditionFailure();
    return 0;
}

int QAVEventActiveGenerator_delete(QAVEventGenerator *generatorIn, REDAWorker *worker) {
    (void)worker;
    // NULL is mapped to the running state, so that it takes the same refusal path as a generator
    // whose thread may still be at work.
    int32_t state =
        generatorIn != nullptr
            ? QAVEventActiveGenerator_fromGenerator(generatorIn)->state.load(std::memory_order_acquire)
            : QAVEventActiveGenerator_STATE_RUNNING;
    if (state == QAVEventActiveGenerator_STATE_RUNNING ||
        state == QAVEventActiveGenerator_STATE_SHUTTING_DOWN) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGenerator_DELETE_NAME,
                                    &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return 0;
    }
    // State 8 is set shortly before the thread returns; destroy joins it first, so deleting right
    // after seeing that state is allowed.
    QAVEventActiveGenerator_destroy(QAVEventActiveGenerator_fromGenerator(generatorIn));
    return 1;
}

// The generator must not be NULL, which is not tested here. The answer is a snapshot: a running
// state may be out of date on return, while the stopped state is final.
int32_t QAVEventActiveGenerator_getState(const QAVEventGenerator *generator) {
    return reinterpret_cast<const QAVEventActiveGenerator *>(generator)->state.load(
        std::memory_order_acquire);
}

void *QAVEventActiveGeneratorThread_loop(void *threadRecord) {
    QAVEventActiveGeneratorThread *record = static_cast<QAVEventActiveGeneratorThread *>(threadRecord);
    QAVEventActiveGenerator *generator = record->generator;
    REDAWorker *worker = record->worker;
    const char *name = QAVEventActiveGenerator_workerName(worker);

    generator->state.store(QAVEventActiveGenerator_STATE_RUNNING, std::memory_order_release);
    // The creator sleeps on the state until this; it cannot delete the generator before the
    // thread has stopped, so the word is still there.
    QAVPortWord_wakeAll(&generator->state);
    ADVLOGLogger_setCurrentWorker(worker);
    QAVEventActiveGenerator_log(QAVLog_LEVEL_LOCAL, QAVEventActiveGeneratorThread_LOOP_NAME,
                                &QAVLOG_CREATED_s, name);
    if (generator->threadListener.onThreadStarted != nullptr) {
        generator->threadListener.onThreadStarted(&generator->parent,
                                                  generator->threadListener.onThreadStartedParam, worker);
    }
    // Runs on the event thread itself. A failure skips the loop and goes straight to state 8,
    // which creation may see instead of 1 and then reports by returning NULL.
    if (!generator->timer->start(generator->timer, nullptr)) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGeneratorThread_LOOP_NAME,
                                    &QAVLOG_ANY_FAILURE_s, "start timer");
    } else {
        // Shutdown replaces 1 by 4, which clears the tested bit. A pass that returns 0 leaves the
        // loop as well, with the state still at 1 until the store below.
        while ((generator->state.load(std::memory_order_acquire) & QAVEventActiveGenerator_STATE_RUNNING) !=
               0) {
            if (!QAVEventActiveGeneratorThread_runPass(generator, worker)) {
                break;
            }
        }
    }

    // Every way out of the loop comes through here, so the generator can be deleted after a
    // failure without a shutdown first.
    generator->state.store(QAVEventActiveGenerator_STATE_STOPPED, std::memory_order_release);
    QAVEventActiveGenerator_log(QAVLog_LEVEL_LOCAL, QAVEventActiveGeneratorThread_LOOP_NAME,
                                &QAVLOG_STOPPED_s, name);
    if (generator->threadListener.onThreadStopped != nullptr) {
        // Other threads may already see state 8 while this runs. The callback must not delete the
        // generator, because destroy would join the very thread it runs on.
        generator->threadListener.onThreadStopped(&generator->parent,
                                                  generator->threadListener.onThreadStoppedParam, worker);
    }
    return nullptr;
}

// May be called from any thread, listeners included, since no mutex is held while they run. The
// state is not looked at: an event posted after the thread has stopped is accepted, but stays
// pending until destroy returns it to the pool.
int QAVEventActiveGenerator_postEvent(QAVEventGenerator *generatorIn, const QAVClockTime *time,
                                      const QAVClockTime *snooze, QAVEventGeneratorListener *listener,
                                      const void *storage, int32_t storageSize) {
    if (!QAVEventGenerator_isPostValid(generatorIn, time, snooze, listener, storage, storageSize)) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGenerator_POST_EVENT_NAME,
                                    &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return 0;
    }
    QAVEventActiveGenerator *generator = QAVEventActiveGenerator_fromGenerator(generatorIn);
    if (QAVOsapiSemaphore_take(generator->mutex, nullptr) != QAVOsapiSemaphore_STATUS_OK) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGenerator_POST_EVENT_NAME,
                                    &QAVLOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    // Decided under the mutex but carried out after its release, so the woken thread doesn't run
    // straight into a mutex that is still held.
    int wakeup = 0;
    QAVEventGeneratorEvent *event =
        QAVEventGenerator_queueEvent(generator->eventPool, &generator->pendingList, &generator->firingList,
                                     time, snooze, listener, storage, storageSize);
    if (event == nullptr) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGenerator_POST_EVENT_NAME,
                                    &QAVLOG_CREATION_FAILURE_s, "event");
    } else if (QAVClockTime_compare(&event->fireTime, &generator->nextWakeTime) < 0) {
        // Example: the thread sleeps until 20. A fire time of 15 lowers the wake time and wakes
        // it; one of 25 changes nothing, as the pass at 20 will find the event. Moving a pending
        // event to a later time never raises the wake time, so the thread may wake once with
        // nothing due.
        generator->nextWakeTime = event->fireTime;
        // A firing thread picks the new wake time up at the end of its pass.
        wakeup = !generator->firing;
    }
    if (QAVOsapiSemaphore_give(generator->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGenerator_POST_EVENT_NAME,
                                    &QAVLOG_MUTEX_GIVE_FAILURE);
        return 0;
    }
    // Tested only now, so that the mutex is released on the failure path too.
    if (event == nullptr) {
        return 0;
    }
    // The event is queued by this point, so a 0 returned for a failed wake-up doesn't mean that
    // the post was undone.
    if (wakeup && !generator->timer->wakeup(generator->timer)) {
        QAVEventActiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventActiveGenerator_POST_EVENT_NAME,
                                    &QAVLOG_ANY_FAILURE_s, "wakeup");
        return 0;
    }
    return 1;
}

// Passive generator -----------------------------------------------------------------------

QAVEventGenerator *QAVEventPassiveGenerator_new(QAVClock *clock,
                                                const REDAFastBufferPoolGrowthProperty *growth) {
    // Only the clock is required, and it must outlive the generator. There is no thread, timer or
    // worker here: a post queues the event and nothing more.
    if (clock == nullptr) {
        QAVEventPassiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventPassiveGenerator_NEW_NAME,
                                     &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return nullptr;
    }
    QAVEventPassiveGenerator *generator = nullptr;
    if (QAVOsapiHeap_allocateStructure(&generator, QAVEventPassiveGenerator) == nullptr) {
        QAVEventPassiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventPassiveGenerator_NEW_NAME,
                                     &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                     (int)sizeof(QAVEventPassiveGenerator));
        return nullptr;
    }
    generator->parent.postEvent = QAVEventPassiveGenerator_postEvent;
    REDAInlineList_init(&generator->pendingList);
    REDAInlineList_init(&generator->firingList);
    generator->clock = clock;
    generator->eventPoolGrowth =
        growth != nullptr ? *growth : QAVEventPassiveGenerator_EVENT_POOL_GROWTH_DEFAULT;
    generator->eventPool = QAVEventGenerator_newEventPool(&generator->eventPoolGrowth);
    if (generator->eventPool == nullptr) {
        QAVEventPassiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventPassiveGenerator_NEW_NAME,
                                     &QAVLOG_CREATION_FAILURE_s, "fast buffer pool");
        QAVEventPassiveGenerator_delete(&generator->parent);
        return nullptr;
    }
    generator->mutex = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr);
    if (generator->mutex == nullptr) {
        QAVEventPassiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventPassiveGenerator_NEW_NAME,
                                     &QAVLOG_CREATION_FAILURE_s, "mutex");
        QAVEventPassiveGenerator_delete(&generator->parent);
        return nullptr;
    }
    return &generator->parent;
}

// Unlike the active generator's delete, this accepts NULL and has no state to test. The caller
// must make sure that no post is under way, as the lists are emptied without taking the mutex that
// is deleted next. Creation also uses it to undo a failed start.
void QAVEventPassiveGenerator_delete(QAVEventGenerator *generatorIn) {
    if (generatorIn == nullptr) {
        return;
    }
    QAVEventPassiveGenerator *generator = QAVEventPassiveGenerator_fromGenerator(generatorIn);
    if (generator->eventPool != nullptr) {
        QAVEventGenerator_returnAllEvents(generator->eventPool, &generator->firingList);
        QAVEventGenerator_returnAllEvents(generator->eventPool, &generator->pendingList);
        REDAFastBufferPool_delete(generator->eventPool);
    }
    QAVOsapiSemaphore_delete(generator->mutex);
    QAVOsapiHeap_freeStructure(generator);
}

int QAVEventPassiveGenerator_postEvent(QAVEventGenerator *generatorIn, const QAVClockTime *time,
                                       const QAVClockTime *snooze, QAVEventGeneratorListener *listener,
                                       const void *storage, int32_t storageSize) {
    if (!QAVEventGenerator_isPostValid(generatorIn, time, snooze, listener, storage, storageSize)) {
        QAVEventPassiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventPassiveGenerator_POST_EVENT_NAME,
                                     &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return 0;
    }
    QAVEventPassiveGenerator *generator = QAVEventPassiveGenerator_fromGenerator(generatorIn);
    if (QAVOsapiSemaphore_take(generator->mutex, nullptr) != QAVOsapiSemaphore_STATUS_OK) {
        QAVEventPassiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventPassiveGenerator_POST_EVENT_NAME,
                                     &QAVLOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    // Uses the same identity rule as the active generator, so a repeated post moves the pending
    // event instead of adding one. No wake time is kept, since there is nobody to wake.
    QAVEventGeneratorEvent *event =
        QAVEventGenerator_queueEvent(generator->eventPool, &generator->pendingList, &generator->firingList,
                                     time, snooze, listener, storage, storageSize);
    if (event == nullptr) {
        QAVEventPassiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventPassiveGenerator_POST_EVENT_NAME,
                                     &QAVLOG_CREATION_FAILURE_s, "event");
    }
    if (QAVOsapiSemaphore_give(generator->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        QAVEventPassiveGenerator_log(QAVLog_LEVEL_ERROR, QAVEventPassiveGenerator_POST_EVENT_NAME,
                                     &QAVLOG_MUTEX_GIVE_FAILURE);
        return 0;
    }
    // A failed creation still passes through the release of the mutex above before it is reported
    // here.
    return event != nullptr ? 1 : 0;
}
