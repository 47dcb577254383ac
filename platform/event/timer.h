#pragma once
// The sleep-and-wake-up object that the middleware's timed threads wait on, and the
// definitions that every part of the event module shares (submodule bits, the thread
// messages, thread settings).
//
// A QAVEventTimer is a record of operations so that an owner can supply its own (tests use
// one driven by hand). Its contract, which the event thread and the database cleanup thread
// rely on:
// - sleep returns when the duration has passed or when wakeup was called, whichever comes
//   first; a wakeup that arrives while nobody sleeps is kept, so the next sleep returns at
//   once (no wake-up is ever lost between a thread's decision to sleep and its sleep).
//   Several wake-ups before a sleep count as one. An infinite duration waits for a wakeup.
// - only the owning thread calls start and sleep; any thread may call wakeup.
//
// QAVEventSmartTimer implements it over a binary semaphore, created not given: sleep takes it
// until a tick of the millisecond clocks it serves (QAVEventSmartTimer_deadline), wakeup gives
// it.

#include <cstdint>

#include "platform/log/log.h"
#include "platform/osapi/clock.h"
#include "platform/osapi/semaphore.h"

// Submodule bits of QAVLog_g_maskEvent.
constexpr uint32_t QAVEvent_SUBMODULE_TIMER = 0x2;
constexpr uint32_t QAVEvent_SUBMODULE_EVENT = 0x4;  // event records
constexpr uint32_t QAVEvent_SUBMODULE_PASSIVE_GENERATOR = 0x8;
constexpr uint32_t QAVEvent_SUBMODULE_ACTIVE_GENERATOR = 0x10;
constexpr uint32_t QAVEvent_SUBMODULE_DATABASE_CLEANUP = 0x20;
constexpr uint32_t QAVEvent_SUBMODULE_JOB_DISPATCHER = 0x40;

// Messages shared by the event module's threads (module 0x06, submodule 0).
extern const QAVLogMessageTemplate QAVEVENT_THREAD_SHUTTING_DOWN_s;  // 0x02060000 "%s shutting down\n"
extern const QAVLogMessageTemplate QAVEVENT_THREAD_SLEEPING_ss;      // 0x02060001 "%s sleeping %s\n"
// Logged at warning level, every few seconds, while a wait without a time limit goes on:
// "still waiting for %s (%d s)\n" with what is awaited and the seconds waited so far.
extern const QAVLogMessageTemplate QAVEVENT_THREAD_STILL_WAITING_sd;  // 0x02060002

// How often QAVEVENT_THREAD_STILL_WAITING_sd repeats during one wait, in seconds.
constexpr int32_t QAVEvent_STILL_WAITING_PERIOD_SEC = 5;

// The settings every owner of a middleware thread keeps.
struct QAVEventThreadSettings {
    int32_t priority;   // portable, -15 to 15
    int32_t stackSize;  // bytes; 0 is the system default
    uint32_t options;   // DDS_THREAD_SETTINGS_* bits; the middleware's threads use 0x12
    QAVOsapiCpuBitmap cpuBitmap;
};

// {priority 0, stack 0, options 0x12, empty CPU bitmap}
constexpr QAVEventThreadSettings QAVEventThreadSettings_DEFAULT = {0, 0, 0x12, {{0}, 0, 0, 0}};

// Formats a duration as "{%08x,%08X}" (seconds, fraction) into buffer, which holds at least
// QAVEventTime_FORMAT_SIZE bytes; returns buffer. For the sleep traces and failures.
constexpr int QAVEventTime_FORMAT_SIZE = 24;
const char *QAVEventTime_format(char *buffer, const QAVClockTime *duration);

struct QAVEventTimer;

// 1 on success. threadName: the event thread passes NULL, the database cleanup thread its
// worker's name.
typedef int (*QAVEventTimerStartFunction)(QAVEventTimer *timer, const char *threadName);
// 1 when woken or timed out, 0 on error.
typedef int (*QAVEventTimerSleepFunction)(QAVEventTimer *timer, const QAVClockTime *duration);
// 1 on success.
typedef int (*QAVEventTimerWakeupFunction)(QAVEventTimer *timer);

struct QAVEventTimer {
    QAVEventTimerStartFunction start;
    QAVEventTimerSleepFunction sleep;
    QAVEventTimerWakeupFunction wakeup;
};

struct QAVEventSmartTimer {
    QAVEventTimer parent;          // first: a smart timer is handed out as its QAVEventTimer
    QAVOsapiSemaphore *semaphore;  // signal kind (binary, with deadlines), created not given
};

// A new timer or NULL ("!create %s\n" with "semaphore" when the semaphore cannot be made;
// the heap logs its own failure).
QAVEventTimer *QAVEventSmartTimer_new(void);
// Deletes the semaphore and frees the timer. NULL is ignored. Requires: nobody sleeps on it.
void QAVEventSmartTimer_delete(QAVEventTimer *timer);

// When a sleep of the duration begun at now (nanoseconds of the monotonic clock) ends: at the
// millisecond tick nearest to the start of now's millisecond plus the duration, and at the next
// tick at the earliest.
int64_t QAVEventSmartTimer_deadline(int64_t now, const QAVClockTime *duration);
// Returns 1; the name is not used.
int QAVEventSmartTimer_start(QAVEventTimer *timer, const char *threadName);
// Takes the semaphore until the deadline of the duration (NULL or infinite: until woken).
// "!take semaphore\n" and 0 on failure.
int QAVEventSmartTimer_sleep(QAVEventTimer *timer, const QAVClockTime *duration);
// Gives the semaphore. "!give semaphore\n" and 0 on failure.
int QAVEventSmartTimer_wakeup(QAVEventTimer *timer);
