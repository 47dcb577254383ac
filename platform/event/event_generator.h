#pragma once
// Event generators: all timed work of the middleware is an event, a listener to call at a
// given time with 32 bytes of storage handed back to it.
//
// Time and snooze: an event may fire from its time on, but it only wakes the event thread at
// time + snooze (its fire time), so that events with slack are fired together with others.
// Both are absolute/relative QAVClockTime of the generator's clock; an infinite time never
// fires. A snooze counts for QAVEventGenerator_SNOOZE_MAX at most (an infinite one too): the
// middleware posts answers and repairs with the whole window it may take as their snooze (half
// a second for a reader's acknowledgement), and with nothing else to wake the thread they
// would all wait that long.
//
// Identity: posting with storageSize n > 0 makes the listener together with the first n
// storage bytes the event's identity. A pending event with that identity is moved (new time,
// snooze and all 32 storage bytes) instead of a second one being added; an event with that
// identity that is firing at that moment is not rescheduled by its listener, the new post
// wins. n = 0 always adds a new event.
//
// Firing: within one pass of the event thread every due event (time at or before now) fires,
// in the reverse of its order in the pending list, whose head holds the most recently
// created or rescheduled event; so events created one after another and due together fire
// in creation order. Due events are not sorted by time. An event with a long snooze fires in
// the first pass that runs after its time, whichever event woke the thread.
//
// Locks: the generator's mutex guards only its two lists, the next wake time and the firing
// flag. Listeners run on the event thread without it, so a listener may post (also its own
// event again, in which case the post wins over its reschedule). Any thread may post.
//
// Active generator states: 0 created -> 1 running (set by the event thread) -> 4 shutting
// down (QAVEventActiveGenerator_shutdown) -> 8 stopped (set by the thread as it leaves its
// loop) -> deleted. Events still pending at deletion are discarded without being fired.
//
// The passive generator keeps the same queue without a thread; nothing fires its events,
// they are discarded when it is deleted.

#include <atomic>
#include <cstdint>

#include "platform/event/timer.h"
#include "platform/log/log.h"
#include "platform/osapi/clock.h"
#include "platform/osapi/semaphore.h"
#include "platform/osapi/thread.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/inline_list.h"

struct REDAWorker;
struct REDAWorkerFactory;

// Messages of the active generator (module 0x06, submodule 5).
extern const QAVLogMessageTemplate
    QAVEVENT_ACTIVE_GENERATOR_STARTING_sdd;  // 0x02065000 "event thread starting up: name=%s, priority=%d,
                                             // stack=%dB\n"
extern const QAVLogMessageTemplate
    QAVEVENT_ACTIVE_GENERATOR_GATHERING_s;                              // 0x02065001 "%s gathering events\n"
extern const QAVLogMessageTemplate QAVEVENT_ACTIVE_GENERATOR_FIRING_s;  // 0x02065002 "%s firing events\n"
extern const QAVLogMessageTemplate
    QAVEVENT_ACTIVE_GENERATOR_RESCHEDULING_s;  // 0x02065003 "%s rescheduling events\n"

// The longest a due event waits for the event thread: 10 ms, as long as it waited while every
// participant's default flow controller woke the thread every 10 ms.
constexpr QAVClockTime QAVEventGenerator_SNOOZE_MAX = {0, 10 * QAVClockTime_FRACTION_PER_MILLISECOND};

// Bytes of storage every event carries. A poster's storage area is always this long: it is
// copied whole, whatever the identity length.
constexpr int32_t QAVEventGenerator_STORAGE_SIZE = 32;
// The longest name QAVEventActiveGenerator_new accepts is one less.
constexpr int32_t QAVEventActiveGenerator_NAME_SIZE_MAX = 49;

// Active generator states.
constexpr int32_t QAVEventActiveGenerator_STATE_CREATED = 0;
constexpr int32_t QAVEventActiveGenerator_STATE_RUNNING = 1;
constexpr int32_t QAVEventActiveGenerator_STATE_SHUTTING_DOWN = 4;
constexpr int32_t QAVEventActiveGenerator_STATE_STOPPED = 8;

struct QAVEventGenerator;
struct QAVEventGeneratorListener;

// 1 when the event was queued, 0 on failure. time: absolute; snooze: relative. listener is
// kept by address until the event fires for the last time or the generator is deleted.
// storage points at QAVEventGenerator_STORAGE_SIZE readable bytes (NULL: zeros);
// storageSize (0 to 32) leading bytes of it are the event's identity with the listener.
typedef int (*QAVEventGeneratorPostEventFunction)(QAVEventGenerator *generator, const QAVClockTime *time,
                                                  const QAVClockTime *snooze,
                                                  QAVEventGeneratorListener *listener, const void *storage,
                                                  int32_t storageSize);

// The interface every generator is handed out as.
struct QAVEventGenerator {
    QAVEventGeneratorPostEventFunction postEvent;
};

// Called on the event thread, without the generator's mutex, with the time the thread read
// when it woke (now), the event's time and snooze and its storage copy. Non-zero: fire again
// at *outNewTime with *outNewSnooze, which the function must then write; 0: the event ends.
typedef int (*QAVEventGeneratorListenerOnEventFunction)(QAVEventGeneratorListener *listener,
                                                        QAVClockTime *outNewTime, QAVClockTime *outNewSnooze,
                                                        const QAVClockTime *now, const QAVClockTime *time,
                                                        const QAVClockTime *snooze, const void *storage,
                                                        REDAWorker *worker);

// Owners usually embed this record first in their own, or use listenerData.
struct QAVEventGeneratorListener {
    QAVEventGeneratorListenerOnEventFunction onEvent;
    void *listenerData;  // the owner's; the generator never reads it
};

// One queued event, from the generator's pool. Every field but keep changes only under the
// generator's mutex, or on the event thread while the event is on the firing list (where
// posts only read listener and storage and may clear keep).
struct QAVEventGeneratorEvent {
    REDAInlineListNode node;  // in the pending or the firing list; must stay first
    QAVClockTime fireTime;    // time + snooze (at most QAVEventGenerator_SNOOZE_MAX); infinite with time
    QAVClockTime time;
    QAVClockTime snooze;
    QAVEventGeneratorListener *listener;
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE];
    // 1 at creation; cleared when the listener ends the event or a post replaces it while
    // it fires. Atomic: a poster clears it under the mutex while the event thread reads it
    // outside the mutex.
    std::atomic<int32_t> keep;
};

// {onThreadStopped, its parameter, onThreadStarted, its parameter}; either may be NULL.
// Both are called on the event thread with its worker: onThreadStarted before the first
// event, onThreadStopped after the last.
typedef void (*QAVEventGeneratorThreadListenerFunction)(QAVEventGenerator *generator, void *parameter,
                                                        REDAWorker *worker);
struct QAVEventGeneratorThreadListener {
    QAVEventGeneratorThreadListenerFunction onThreadStopped;
    void *onThreadStoppedParam;
    QAVEventGeneratorThreadListenerFunction onThreadStarted;
    void *onThreadStartedParam;
};

struct QAVEventActiveGeneratorProperty {
    REDAFastBufferPoolGrowthProperty eventPoolGrowth;  // {100, -1, -1}
    QAVEventThreadSettings threadSettings;             // {0, 0, 0x12, empty}
    // The thread is named "rEvt%03dp%d" with A and B when nameKind is 1, else "rEvt%03d%x".
    int32_t nameNumberA;
    int32_t nameNumberB;
    int32_t nameKind;
};

constexpr QAVEventActiveGeneratorProperty QAVEventActiveGeneratorProperty_DEFAULT = {
    {100, -1, -1}, QAVEventThreadSettings_DEFAULT, 0, 0, 0};

struct QAVEventActiveGenerator;

struct QAVEventActiveGeneratorThread {
    QAVEventActiveGenerator *generator;
    REDAWorker *worker;      // the event thread's; named as the thread
    QAVOsapiThread *thread;  // from the thread factory
};

struct QAVEventActiveGenerator {
    QAVEventGenerator parent;       // postEvent; first: handed out as its QAVEventGenerator
    REDAFastBufferPool *eventPool;  // QAVEventGeneratorEvent; used under mutex only
    REDAInlineList pendingList;     // under mutex
    REDAInlineList firingList;      // changed under mutex by the event thread only
    QAVClockTime nextWakeTime;      // under mutex; when the thread (will) wake next
    QAVOsapiSemaphore *mutex;       // mutex kind
    QAVClock *clock;
    QAVEventTimer *timer;
    int32_t firing;              // under mutex; 1 while the thread fires outside the mutex
    std::atomic<int32_t> state;  // QAVEventActiveGenerator_STATE_*
    QAVOsapiThreadFactory *threadFactory;
    int32_t threadFactoryCreated;  // 1 when the generator made (and deletes) the factory
    QAVEventActiveGeneratorThread threadRecord;
    REDAWorkerFactory *workerFactory;
    QAVEventGeneratorThreadListener threadListener;  // a copy
    QAVEventActiveGeneratorProperty property;        // a copy
};

struct QAVEventPassiveGenerator {
    QAVEventGenerator parent;  // postEvent; first: handed out as its QAVEventGenerator
    REDAFastBufferPool *eventPool;
    REDAInlineList pendingList;  // under mutex
    REDAInlineList firingList;   // under mutex; always empty, nothing fires
    QAVOsapiSemaphore *mutex;    // mutex kind
    QAVClock *clock;
    REDAFastBufferPoolGrowthProperty eventPoolGrowth;
};

constexpr REDAFastBufferPoolGrowthProperty QAVEventPassiveGenerator_EVENT_POOL_GROWTH_DEFAULT = {100, -1, -1};

// Event records ---------------------------------------------------------------------------

// A filled, unlinked event with keep 1 (storage NULL: zeros). When the pool has no record:
// "!create %s\n" with "event", QAVLog_onPreconditionFailure, NULL.
QAVEventGeneratorEvent *QAVEventGenerator_createEvent(REDAFastBufferPool *pool, const QAVClockTime *time,
                                                      const QAVClockTime *snooze,
                                                      QAVEventGeneratorListener *listener,
                                                      const void *storage);
// Sets time and snooze and the fire time from them (the snooze counting for
// QAVEventGenerator_SNOOZE_MAX at most).
void QAVEventGenerator_setEventTime(QAVEventGeneratorEvent *event, const QAVClockTime *time,
                                    const QAVClockTime *snooze);
// Copies QAVEventGenerator_STORAGE_SIZE bytes (NULL: zeros).
void QAVEventGenerator_copyEventStorage(QAVEventGeneratorEvent *event, const void *storage);
// The first event from the list's head with the listener whose storage starts with the
// storageSize bytes given; NULL when none.
QAVEventGeneratorEvent *QAVEventGenerator_findEvent(const REDAInlineList *list,
                                                    const QAVEventGeneratorListener *listener,
                                                    const void *storage, int32_t storageSize);
// Unlinks the event from its list when it is in one and gives it back to the pool.
void QAVEventGenerator_returnEvent(REDAFastBufferPool *pool, QAVEventGeneratorEvent *event);

// Active generator ------------------------------------------------------------------------

// The running generator (its event thread started and in state 1), or NULL. clock, timer,
// workerFactory and threadListener are required ("!precondition\n"); property NULL: the
// defaults; threadFactory NULL: a default factory that the generator owns. name (NULL: from
// the property's numbers) names the thread and its worker; it must be shorter than
// QAVEventActiveGenerator_NAME_SIZE_MAX characters. Creation waits for the event thread to
// run; while that lasts long, QAVEVENT_THREAD_STILL_WAITING_sd is logged every few seconds.
QAVEventGenerator *QAVEventActiveGenerator_new(const char *name, REDAWorkerFactory *workerFactory,
                                               QAVClock *clock, QAVEventTimer *timer,
                                               const QAVEventGeneratorThreadListener *threadListener,
                                               const QAVEventActiveGeneratorProperty *property,
                                               QAVOsapiThreadFactory *threadFactory);

// Asks the event thread to stop and wakes it; returns at once, before the thread has
// stopped (the thread listener's onThreadStopped, or QAVEventActiveGenerator_getState
// reaching 8, tells when it has). The thread fires no further event after the pass it is in.
// 1 from state 1 (after "%s shutting down\n" with the worker's name when a worker is given)
// and in state 8; 0 with "!precondition\n" in any other state or for NULL; 0 with "!%s\n"
// "wakeup" when the timer cannot be woken.
int QAVEventActiveGenerator_shutdown(QAVEventGenerator *generator, REDAWorker *worker);

// Refused ("!precondition\n", 0) in states 1 and 4: the thread must have stopped. Otherwise
// waits for the event thread to have ended, destroys its worker and thread record, deletes an
// owned thread factory, returns every pending event to the pool unfired, deletes the mutex and
// the pool and frees the generator; 1. NULL is refused.
int QAVEventActiveGenerator_delete(QAVEventGenerator *generator, REDAWorker *worker);

// The generator's state (QAVEventActiveGenerator_STATE_*), read without a lock.
int32_t QAVEventActiveGenerator_getState(const QAVEventGenerator *generator);

// The event thread's loop; its argument is the generator's thread record.
void *QAVEventActiveGeneratorThread_loop(void *threadRecord);

// The postEvent operation of the active generator.
int QAVEventActiveGenerator_postEvent(QAVEventGenerator *generator, const QAVClockTime *time,
                                      const QAVClockTime *snooze, QAVEventGeneratorListener *listener,
                                      const void *storage, int32_t storageSize);

// Passive generator -----------------------------------------------------------------------

// growth NULL: {100, -1, -1}. A NULL clock is refused ("!precondition\n"). NULL on failure.
QAVEventGenerator *QAVEventPassiveGenerator_new(QAVClock *clock,
                                                const REDAFastBufferPoolGrowthProperty *growth);
// Discards the queued events unfired and frees the generator. NULL is ignored.
void QAVEventPassiveGenerator_delete(QAVEventGenerator *generator);
// The postEvent operation of the passive generator: queues (or moves) the event, wakes nobody.
int QAVEventPassiveGenerator_postEvent(QAVEventGenerator *generator, const QAVClockTime *time,
                                       const QAVClockTime *snooze, QAVEventGeneratorListener *listener,
                                       const void *storage, int32_t storageSize);
