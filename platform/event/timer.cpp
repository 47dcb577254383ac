// The smart timer is a binary semaphore: a give that finds nobody waiting stays pending, so
// a wake-up posted between a thread's decision to sleep and its take is not lost, and any
// number of gives before a take count as one.

#include "platform/event/timer.h"

#include <cstdint>
#include <cstdio>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"

const QAVLogMessageTemplate QAVEVENT_THREAD_SHUTTING_DOWN_s = {0x02060000, "%s shutting down\n"};
const QAVLogMessageTemplate QAVEVENT_THREAD_SLEEPING_ss = {0x02060001, "%s sleeping %s\n"};
const QAVLogMessageTemplate QAVEVENT_THREAD_STILL_WAITING_sd = {0x02060002, "still waiting for %s (%d s)\n"};

namespace {

constexpr const char *QAVEventSmartTimer_NEW_NAME = "QAVEventSmartTimer_new";
constexpr const char *QAVEventSmartTimer_SLEEP_NAME = "QAVEventSmartTimer_sleep";
constexpr const char *QAVEventSmartTimer_WAKEUP_NAME = "QAVEventSmartTimer_wakeup";

QAVEventSmartTimer *QAVEventSmartTimer_fromTimer(QAVEventTimer *timer) {
    return reinterpret_cast<QAVEventSmartTimer *>(timer);
}

}  // namespace

// The durations slept come from clocks that count whole milliseconds: a thread that read tick T
// is somewhere in [T, T + 1 ms), and nothing it waits for can come due between two ticks. Counted
// from now, each sleep carried the wake-up latency and the part of the millisecond already gone
// into the next, and a periodic event (a flow controller's refill every millisecond) drifted
// until, once a millisecond's worth had gathered, it fired a tick late and lost a period (a
// 1-ms bucket ran at 83% of its rate). So a sleep ends at a tick: the duration counted from the
// start of the millisecond read, to the nearest tick (a millisecond as a clock time is a few
// microseconds short of one), and at the next tick at the earliest.
int64_t QAVEventSmartTimer_deadline(int64_t now, const QAVClockTime *duration) {
    constexpr int64_t MILLISECOND = 1000000;
    const int64_t tick = now - now % MILLISECOND;
    const int64_t seconds = duration->sec < 0 ? 0 : duration->sec;
    const int64_t span = seconds * 1000000000 + ((int64_t{duration->frac} * 1000000000) >> 32);
    const int64_t ticks = (span + MILLISECOND / 2) / MILLISECOND;
    return tick + (ticks > 1 ? ticks : 1) * MILLISECOND;
}

const char *QAVEventTime_format(char *buffer, const QAVClockTime *duration) {
    snprintf(buffer, (size_t)QAVEventTime_FORMAT_SIZE, "{%08x,%08X}", (unsigned)duration->sec,
             duration->frac);
    return buffer;
}

QAVEventTimer *QAVEventSmartTimer_new(void) {
    QAVEventSmartTimer *timer = nullptr;
    if (QAVOsapiHeap_allocateStructure(&timer, QAVEventSmartTimer) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskEvent, QAVEvent_SUBMODULE_TIMER, QAVLog_LEVEL_ERROR,
                     QAVEventSmartTimer_NEW_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                     (int)sizeof(QAVEventSmartTimer));
        return nullptr;
    }
    timer->semaphore = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_SIGNAL, nullptr);
    if (timer->semaphore == nullptr) {
        QAVLog_logIf(QAVLog_g_maskEvent, QAVEvent_SUBMODULE_TIMER, QAVLog_LEVEL_ERROR,
                     QAVEventSmartTimer_NEW_NAME, &QAVLOG_CREATION_FAILURE_s, "semaphore");
        QAVOsapiHeap_freeStructure(timer);
        return nullptr;
    }
    timer->parent.start = QAVEventSmartTimer_start;
    timer->parent.sleep = QAVEventSmartTimer_sleep;
    timer->parent.wakeup = QAVEventSmartTimer_wakeup;
    return &timer->parent;
}

void QAVEventSmartTimer_delete(QAVEventTimer *timer) {
    if (timer == nullptr) {
        return;
    }
    QAVEventSmartTimer *smartTimer = QAVEventSmartTimer_fromTimer(timer);
    QAVOsapiSemaphore_delete(smartTimer->semaphore);
    QAVOsapiHeap_freeStructure(smartTimer);
}

int QAVEventSmartTimer_start(QAVEventTimer *timer, const char *threadName) {
    (void)timer;
    (void)threadName;
    return 1;
}

int QAVEventSmartTimer_sleep(QAVEventTimer *timer, const QAVClockTime *duration) {
    QAVOsapiSemaphore *semaphore = QAVEventSmartTimer_fromTimer(timer)->semaphore;
    QAVOsapiSemaphoreStatus status = QAVOsapiSemaphore_STATUS_ERROR;
    if (duration == nullptr || QAVClockTime_isInfinite(duration)) {
        status = QAVOsapiSemaphore_take(semaphore, nullptr);
    } else {
        const int64_t deadline = QAVEventSmartTimer_deadline(QAVOsapiSemaphore_now(), duration);
        status = QAVOsapiSemaphore_takeUntil(semaphore, &deadline);
    }
    if (status != QAVOsapiSemaphore_STATUS_OK && status != QAVOsapiSemaphore_STATUS_TIMEOUT) {
        QAVLog_logIf(QAVLog_g_maskEvent, QAVEvent_SUBMODULE_TIMER, QAVLog_LEVEL_ERROR,
                     QAVEventSmartTimer_SLEEP_NAME, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    return 1;
}

int QAVEventSmartTimer_wakeup(QAVEventTimer *timer) {
    if (QAVOsapiSemaphore_give(QAVEventSmartTimer_fromTimer(timer)->semaphore) !=
        QAVOsapiSemaphore_STATUS_OK) {
        QAVLog_logIf(QAVLog_g_maskEvent, QAVEvent_SUBMODULE_TIMER, QAVLog_LEVEL_ERROR,
                     QAVEventSmartTimer_WAKEUP_NAME, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return 1;
}
