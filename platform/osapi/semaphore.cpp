// The four kinds share one record; each uses only its own handles. The
// pended-thread kind counts its waiters under pendedCountMutex and a give
// releases the semaphore by that count; a waiter releases the mutex and starts
// waiting in one step (QAVPort_releaseMutexAndWait), so a give between the two
// cannot be missed.
//
// System call names in the failure messages are those of the kernel services the
// port layer stands in for.

#include "platform/osapi/semaphore.h"

#include <atomic>
#include <ctime>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/port/sync.h"
#include "platform/port/thread.h"

namespace {

// The helpers log under the name of the public operation they serve, so a message names what the
// caller called.
constexpr const char *QAVOsapiSemaphore_NEW_NAME = "QAVOsapiSemaphore_new";
constexpr const char *QAVOsapiSemaphore_TAKE_NAME = "QAVOsapiSemaphore_take";
constexpr const char *QAVOsapiSemaphore_GIVE_NAME = "QAVOsapiSemaphore_give";
constexpr const char *QAVOsapiSemaphore_POLL_NAME = "QAVOsapiSemaphore_poll";
constexpr const char *QAVOsapiSemaphore_DELETE_NAME = "QAVOsapiSemaphore_delete";
constexpr const char *QAVOsapi_GLOBAL_LOCK_NAME = "QAVOsapi_global_lock";

// The error code is a parameter because the port calls report in two ways: some return the code,
// others leave it to be read with QAVPort_getLastError.
void QAVOsapiSemaphore_logOsFailure(const char *methodName, const char *systemCall, int error) {
    QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_SEMAPHORE, QAVLog_LEVEL_ERROR, methodName,
                 &QAVLOG_OS_FAILURE_sX, systemCall, static_cast<unsigned int>(error));
}

void QAVOsapiSemaphore_logPrecondition(const char *methodName) {
    QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_SEMAPHORE, QAVLog_LEVEL_ERROR, methodName,
                 &QAVLOG_PRECONDITION_FAILURE);
    QAVLog_onPreconditionFailure();
}

void QAVOsapiSemaphore_logCreationFailure(const char *what) {
    QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_SEMAPHORE, QAVLog_LEVEL_ERROR,
                 QAVOsapiSemaphore_NEW_NAME, &QAVLOG_CREATION_FAILURE_s, what);
}

// Reads the last error itself when the wait failed, so no call that could change that error may
// come between the wait and this one. A timeout is an ordinary result and is not logged.
QAVOsapiSemaphoreStatus QAVOsapiSemaphore_statusOfWait(QAVPortWaitResult result, const char *methodName,
                                                       const char *systemCall) {
    switch (result) {
        case QAVPort_WAIT_SIGNALED:
            return QAVOsapiSemaphore_STATUS_OK;
        case QAVPort_WAIT_TIMEOUT:
            return QAVOsapiSemaphore_STATUS_TIMEOUT;
        default:
            QAVOsapiSemaphore_logOsFailure(methodName, systemCall, QAVPort_getLastError());
            return QAVOsapiSemaphore_STATUS_ERROR;
    }
}

// Take of the pended-thread kind: counts itself as a waiter under the mutex, waits on the
// semaphore with the mutex released, then takes the mutex back to remove itself from the count.
// The wait's own result is reported last.
QAVOsapiSemaphoreStatus QAVOsapiSemaphore_takePended(QAVOsapiSemaphore *semaphore, uint32_t milliseconds) {
    if (QAVPortMutex_lock(semaphore->pendedCountMutex, QAVPort_WAIT_FOREVER) != QAVPort_WAIT_SIGNALED) {
        QAVOsapiSemaphore_logOsFailure(QAVOsapiSemaphore_TAKE_NAME, "WaitForSingleObject",
                                       QAVPort_getLastError());
        return QAVOsapiSemaphore_STATUS_ERROR;
    }
    // Must happen before the mutex is released: a give that gets the mutex next then finds this
    // waiter in the count and releases the semaphore for it.
    ++semaphore->pendedCount;
    const QAVPortWaitResult waited =
        QAVPort_releaseMutexAndWait(semaphore->pendedCountMutex, semaphore->semaphoreHandle, milliseconds);
    // Kept aside because the mutex calls below may replace the last error before the wait's result
    // is examined.
    const int waitError = QAVPort_getLastError();

    // This lock has no time limit, so a take can return later than its timeout when other threads
    // hold the mutex.
    if (QAVPortMutex_lock(semaphore->pendedCountMutex, QAVPort_WAIT_FOREVER) != QAVPort_WAIT_SIGNALED) {
        QAVOsapiSemaphore_logOsFailure(QAVOsapiSemaphore_TAKE_NAME, "WaitForSingleObject",
                                       QAVPort_getLastError());
        return QAVOsapiSemaphore_STATUS_ERROR;
    }
    // Done whether the wait was signalled, timed out or failed, since this thread is no longer
    // waiting in any of these cases.
    --semaphore->pendedCount;
    if (QAVPortMutex_unlock(semaphore->pendedCountMutex) != 0) {
        QAVOsapiSemaphore_logOsFailure(QAVOsapiSemaphore_TAKE_NAME, "ReleaseMutex", QAVPort_getLastError());
        return QAVOsapiSemaphore_STATUS_ERROR;
    }
    // Puts the wait's error back for QAVOsapiSemaphore_statusOfWait, which reads it if the wait
    // failed.
    QAVPort_setLastError(waitError);
    return QAVOsapiSemaphore_statusOfWait(waited, QAVOsapiSemaphore_TAKE_NAME, "SignalObjectAndWait");
}

// Wakes the threads waiting at this moment. With no waiter counted the loop does not run and the
// give leaves no trace, unlike a give of the binary kind, which the next take finds.
QAVOsapiSemaphoreStatus QAVOsapiSemaphore_givePended(QAVOsapiSemaphore *semaphore) {
    if (QAVPortMutex_lock(semaphore->pendedCountMutex, QAVPort_WAIT_FOREVER) != QAVPort_WAIT_SIGNALED) {
        QAVOsapiSemaphore_logOsFailure(QAVOsapiSemaphore_GIVE_NAME, "WaitForSingleObject",
                                       QAVPort_getLastError());
        return QAVOsapiSemaphore_STATUS_ERROR;
    }
    // A waiter that was released by an earlier give but has not yet taken the
    // mutex back is still counted; the semaphore refuses the release that would
    // pass its maximum, so try one less each time.
    for (int32_t count = semaphore->pendedCount; count > 0; --count) {
        // With three waiters counted, the first try releases 3 at once. If that would pass the
        // maximum it tries 2, then 1; when even 1 is refused the loop ends and the give still
        // succeeds.
        const int error = QAVPortSemaphore_release(semaphore->semaphoreHandle, count);
        if (error == 0) {
            break;
        }
        if (error != QAVPort_ERROR_TOO_MANY_POSTS) {
            QAVOsapiSemaphore_logOsFailure(QAVOsapiSemaphore_GIVE_NAME, "ReleaseSemaphore", error);
            // The mutex must be released on this path too, or later takes and gives would block on
            // it.
            QAVPortMutex_unlock(semaphore->pendedCountMutex);
            return QAVOsapiSemaphore_STATUS_ERROR;
        }
    }
    if (QAVPortMutex_unlock(semaphore->pendedCountMutex) != 0) {
        QAVOsapiSemaphore_logOsFailure(QAVOsapiSemaphore_GIVE_NAME, "ReleaseMutex", QAVPort_getLastError());
        return QAVOsapiSemaphore_STATUS_ERROR;
    }
    return QAVOsapiSemaphore_STATUS_OK;
}

// The process-wide lock. Both counters only grow, through atomic increments.
QAVPortCriticalSection QAVOsapi_g_globalSection;
// Two counters, because being chosen and being finished are different moments: the first picks the
// one thread that initialises the section, the second tells the others that it is ready to enter.
std::atomic<int32_t> QAVOsapi_g_globalInitCount{0};
std::atomic<int32_t> QAVOsapi_g_globalInitialized{0};

}  // namespace

// Converts a timeout for the port's waits. Null and an infinite time wait without limit; a finite
// one gives at least 1, so a time that converts to 0 still waits for 1 millisecond instead of
// returning at once.
uint32_t QAVOsapiSemaphore_getTimeoutMilliseconds(const QAVClockTime *timeout) {
    if (timeout == nullptr || timeout->sec == QAVClockTime_INFINITE_SEC) {
        return QAVPort_WAIT_FOREVER;
    }
    const uint32_t milliseconds = QAVClockTime_toMilliseconds(timeout);
    return milliseconds < 2 ? 1 : milliseconds;
}

// Allocates the record, then only the handles its kind needs. A failure at any step releases what
// was made before it and returns null, so a caller never receives a half-built semaphore.
QAVOsapiSemaphore *QAVOsapiSemaphore_new(QAVOsapiSemaphoreKind kind,
                                         const QAVOsapiSemaphoreProperty *property) {
    // Relies on the binary kind having the lowest value and the signal kind the highest. A kind
    // added between them would pass this test and be built by the default case below.
    if (kind < QAVOsapiSemaphore_KIND_BINARY || kind > QAVOsapiSemaphore_KIND_SIGNAL) {
        QAVOsapiSemaphore_logPrecondition(QAVOsapiSemaphore_NEW_NAME);
        return nullptr;
    }
    QAVOsapiSemaphore *semaphore = nullptr;
    // The block comes zero-filled, so the handles a kind does not use stay null. The cleanup below
    // and QAVOsapiSemaphore_delete depend on that.
    if (QAVOsapiHeap_allocateStructure(&semaphore, QAVOsapiSemaphore) == nullptr) {
        return nullptr;
    }
    semaphore->kind = kind;
    // Without a property the count is 0, so the first take has to wait for a give. The mutex kind
    // does not use the count.
    const int32_t initialCount = property != nullptr ? property->initialCount : 0;

    switch (kind) {
        case QAVOsapiSemaphore_KIND_BINARY:
            // Any count other than 0 becomes 1, the maximum of this kind; the counting kind below
            // passes the count on unchanged.
            semaphore->semaphoreHandle = QAVPortSemaphore_create(initialCount != 0 ? 1 : 0, 1);
            break;
        case QAVOsapiSemaphore_KIND_COUNTING:
            semaphore->semaphoreHandle = QAVPortSemaphore_create(initialCount, QAVOsapiSemaphore_COUNT_MAX);
            break;
        case QAVOsapiSemaphore_KIND_MUTEX:
            if (QAVOsapiHeap_allocateStructure(&semaphore->criticalSection, QAVPortCriticalSection) ==
                nullptr) {
                QAVOsapiHeap_freeStructure(semaphore);
                return nullptr;
            }
            // If this fails the section is only freed, not finalized, because it never came into
            // being.
            if (QAVPortCriticalSection_init(semaphore->criticalSection) != 0) {
                QAVOsapiSemaphore_logCreationFailure("criticalSection");
                QAVOsapiHeap_freeStructure(semaphore->criticalSection);
                QAVOsapiHeap_freeStructure(semaphore);
                return nullptr;
            }
            // Returns from inside the switch, as the signal kind does: neither has a
            // semaphoreHandle, and the check after the switch would take the null for a failure.
            return semaphore;
        case QAVOsapiSemaphore_KIND_SIGNAL:
            if (QAVOsapiHeap_allocateStructure(&semaphore->signal, QAVPortSignal) == nullptr) {
                QAVOsapiHeap_freeStructure(semaphore);
                return nullptr;
            }
            QAVPortSignal_init(semaphore->signal, initialCount != 0);
            return semaphore;
        default:  // pended-thread
            semaphore->pendedCountMutex = QAVPortMutex_create();
            if (semaphore->pendedCountMutex == nullptr) {
                QAVOsapiSemaphore_logCreationFailure("pendedThreadCountMutex");
                QAVOsapiHeap_freeStructure(semaphore);
                return nullptr;
            }
            // An initial 1 lets one take pass before any give. The maximum is not 1 as for the
            // binary kind, since a single give may release one count for each waiter.
            semaphore->semaphoreHandle =
                QAVPortSemaphore_create(initialCount != 0 ? 1 : 0, QAVOsapiSemaphore_COUNT_MAX);
            break;
    }

    if (semaphore->semaphoreHandle == nullptr) {
        QAVOsapiSemaphore_logCreationFailure("handle");
        // Null for the binary and counting kinds, which share this check.
        if (semaphore->pendedCountMutex != nullptr) {
            QAVPortMutex_close(semaphore->pendedCountMutex);
        }
        QAVOsapiHeap_freeStructure(semaphore);
        return nullptr;
    }
    return semaphore;
}

// Waits in the way of the semaphore's kind; timeouts are turned into milliseconds for all kinds
// but the mutex.
QAVOsapiSemaphoreStatus QAVOsapiSemaphore_take(QAVOsapiSemaphore *semaphore, const QAVClockTime *timeout) {
    if (semaphore == nullptr) {
        QAVOsapiSemaphore_logPrecondition(QAVOsapiSemaphore_TAKE_NAME);
        return QAVOsapiSemaphore_STATUS_ERROR;
    }
    switch (semaphore->kind) {
        case QAVOsapiSemaphore_KIND_MUTEX:
            // The timeout is not looked at: a mutex is waited for as long as it takes, and the
            // result is always OK.
            QAVPortCriticalSection_enter(semaphore->criticalSection);
            return QAVOsapiSemaphore_STATUS_OK;
        case QAVOsapiSemaphore_KIND_BINARY:
        case QAVOsapiSemaphore_KIND_COUNTING:
            return QAVOsapiSemaphore_statusOfWait(
                QAVPortSemaphore_wait(semaphore->semaphoreHandle,
                                      QAVOsapiSemaphore_getTimeoutMilliseconds(timeout)),
                QAVOsapiSemaphore_TAKE_NAME, "WaitForSingleObject");
        case QAVOsapiSemaphore_KIND_PENDED_THREAD:
            return QAVOsapiSemaphore_takePended(semaphore, QAVOsapiSemaphore_getTimeoutMilliseconds(timeout));
        case QAVOsapiSemaphore_KIND_SIGNAL:
            return QAVOsapiSemaphore_statusOfWait(
                QAVPortSignal_wait(semaphore->signal, QAVOsapiSemaphore_getTimeoutMilliseconds(timeout)),
                QAVOsapiSemaphore_TAKE_NAME, "futex");
        default:
            return QAVOsapiSemaphore_STATUS_ERROR;
    }
}

// The clock against which QAVOsapiSemaphore_takeUntil measures. Deadlines must be made from this
// value, in nanoseconds, and not from the time of day.
int64_t QAVOsapiSemaphore_now(void) {
    return QAVPort_monotonicNanoseconds();
}

// Take with a point in time instead of a duration. The signal kind waits for that point directly;
// the others get the time left as a timeout, which the mutex kind ignores. A null deadline waits
// without limit, and a null semaphore is left for QAVOsapiSemaphore_take to report.
QAVOsapiSemaphoreStatus QAVOsapiSemaphore_takeUntil(QAVOsapiSemaphore *semaphore, const int64_t *deadline) {
    if (semaphore == nullptr || deadline == nullptr) {
        return QAVOsapiSemaphore_take(semaphore, nullptr);
    }
    if (semaphore->kind == QAVOsapiSemaphore_KIND_SIGNAL) {
        // A deadline before the clock's zero has passed as surely as the zero itself.
        const int64_t point = *deadline < 0 ? 0 : *deadline;
        timespec until{};
        // Splits the nanoseconds: 2500000000 becomes 2 seconds and 500000000 nanoseconds. The
        // clamp above matters here, as the remainder of a negative number would be a negative
        // tv_nsec, which is not valid.
        until.tv_sec = static_cast<time_t>(point / 1000000000LL);
        until.tv_nsec = static_cast<long>(point % 1000000000LL);
        return QAVOsapiSemaphore_statusOfWait(QAVPortSignal_waitUntil(semaphore->signal, &until),
                                              QAVOsapiSemaphore_TAKE_NAME, "futex");
    }
    const int64_t left = *deadline - QAVPort_monotonicNanoseconds();
    // Rounds up so that the wait does not end before the deadline: 1500000 nanoseconds left give 2
    // milliseconds, where plain division would give 1. A deadline already passed gives 0.
    const int64_t milliseconds = left <= 0 ? 0 : (left + 999999) / 1000000;
    QAVClockTime timeout = QAVClockTime_ZERO;
    // The cap of 0x7fffffff milliseconds, nearly 25 days, keeps the value within 32 bits; a
    // deadline further away is cut to it.
    QAVClockTime_fromMilliseconds(
        &timeout, static_cast<uint32_t>(milliseconds > 0x7fffffff ? 0x7fffffff : milliseconds));
    return QAVOsapiSemaphore_take(semaphore, &timeout);
}

// Takes a signal if it is available and never waits. Finding none is reported as a timeout,
// without a message; any other kind is a precondition failure.
QAVOsapiSemaphoreStatus QAVOsapiSemaphore_poll(QAVOsapiSemaphore *semaphore) {
    if (semaphore == nullptr || semaphore->kind != QAVOsapiSemaphore_KIND_SIGNAL) {
        QAVOsapiSemaphore_logPrecondition(QAVOsapiSemaphore_POLL_NAME);
        return QAVOsapiSemaphore_STATUS_ERROR;
    }
    return QAVPortSignal_tryTake(semaphore->signal) ? QAVOsapiSemaphore_STATUS_OK
                                                    : QAVOsapiSemaphore_STATUS_TIMEOUT;
}

QAVOsapiSemaphoreStatus QAVOsapiSemaphore_give(QAVOsapiSemaphore *semaphore) {
    if (semaphore == nullptr) {
        QAVOsapiSemaphore_logPrecondition(QAVOsapiSemaphore_GIVE_NAME);
        return QAVOsapiSemaphore_STATUS_ERROR;
    }
    switch (semaphore->kind) {
        case QAVOsapiSemaphore_KIND_MUTEX:
            // A give from a thread that does not hold the mutex changes nothing.
            if (QAVPortCriticalSection_leave(semaphore->criticalSection) != 0) {
                QAVOsapiSemaphore_logOsFailure(QAVOsapiSemaphore_GIVE_NAME, "LeaveCriticalSection",
                                               QAVPort_getLastError());
                return QAVOsapiSemaphore_STATUS_ERROR;
            }
            return QAVOsapiSemaphore_STATUS_OK;
        case QAVOsapiSemaphore_KIND_BINARY:
        case QAVOsapiSemaphore_KIND_COUNTING: {
            const int error = QAVPortSemaphore_release(semaphore->semaphoreHandle, 1);
            // A full semaphore is not an error: a binary one given twice before a take stays at 1,
            // so the second give is absorbed and only one take passes.
            if (error != 0 && error != QAVPort_ERROR_TOO_MANY_POSTS) {
                QAVOsapiSemaphore_logOsFailure(QAVOsapiSemaphore_GIVE_NAME, "ReleaseSemaphore", error);
                return QAVOsapiSemaphore_STATUS_ERROR;
            }
            return QAVOsapiSemaphore_STATUS_OK;
        }
        case QAVOsapiSemaphore_KIND_PENDED_THREAD:
            return QAVOsapiSemaphore_givePended(semaphore);
        case QAVOsapiSemaphore_KIND_SIGNAL:
            QAVPortSignal_release(semaphore->signal);
            return QAVOsapiSemaphore_STATUS_OK;
        default:
            return QAVOsapiSemaphore_STATUS_ERROR;
    }
}

// Releases the handles first and the record last, since the record holds the pointers to them. No
// thread may still be using the semaphore. If a handle cannot be closed, the failure is logged and
// the record is kept.
void QAVOsapiSemaphore_delete(QAVOsapiSemaphore *semaphore) {
    if (semaphore == nullptr) {
        return;
    }
    if (semaphore->kind == QAVOsapiSemaphore_KIND_SIGNAL) {
        QAVOsapiHeap_freeStructure(semaphore->signal);
        QAVOsapiHeap_freeStructure(semaphore);
        return;
    }
    if (semaphore->kind == QAVOsapiSemaphore_KIND_MUTEX) {
        if (semaphore->criticalSection != nullptr) {
            QAVPortCriticalSection_finalize(semaphore->criticalSection);
            QAVOsapiHeap_freeStructure(semaphore->criticalSection);
        }
        QAVOsapiHeap_freeStructure(semaphore);
        return;
    }
    if (semaphore->semaphoreHandle != nullptr) {
        const int error = QAVPortSemaphore_close(semaphore->semaphoreHandle);
        if (error != 0) {
            QAVOsapiSemaphore_logOsFailure(QAVOsapiSemaphore_DELETE_NAME, "CloseHandle", error);
            return;
        }
        // Cleared because the record survives if closing the mutex below fails; another delete
        // would then skip this handle instead of closing it twice.
        semaphore->semaphoreHandle = nullptr;
    }
    if (semaphore->pendedCountMutex != nullptr) {
        const int error = QAVPortMutex_close(semaphore->pendedCountMutex);
        if (error != 0) {
            QAVOsapiSemaphore_logOsFailure(QAVOsapiSemaphore_DELETE_NAME, "CloseHandle", error);
            return;
        }
        semaphore->pendedCountMutex = nullptr;
    }
    QAVOsapiHeap_freeStructure(semaphore);
}

// Locks the process-wide section, which the first caller initialises, so no start-up call is
// needed.
int QAVOsapi_global_lock(void) {
    if (QAVOsapi_g_globalInitialized.load() == 0) {
        // fetch_add returns the old value, so exactly one thread sees 1 here and initialises the
        // section; a thread arriving at the same time sees 2 or more and waits below.
        if (QAVOsapi_g_globalInitCount.fetch_add(1) + 1 == 1) {
            QAVPortCriticalSection_init(&QAVOsapi_g_globalSection);
            // Must follow the initialisation: once this counter leaves 0, other threads enter the
            // section.
            const int32_t initialized = QAVOsapi_g_globalInitialized.fetch_add(1) + 1;
            if (initialized != 1) {
                QAVOsapiSemaphore_logOsFailure(QAVOsapi_GLOBAL_LOCK_NAME, QAVOsapi_GLOBAL_LOCK_NAME, 1);
            }
        } else {
            // The section may not be entered before the chosen thread has finished, so the others
            // sleep and look again until it has.
            while (QAVOsapi_g_globalInitialized.load() == 0) {
                QAVPortThread_sleep(1);
            }
        }
    }
    QAVPortCriticalSection_enter(&QAVOsapi_g_globalSection);
    return 0;
}

// Only for a thread that holds the lock through QAVOsapi_global_lock; the section is not
// initialised here.
int QAVOsapi_global_unlock(void) {
    QAVPortCriticalSection_leave(&QAVOsapi_g_globalSection);
    return 0;
}

// Returns 1 only when the count, the rotation and the bits all agree; the same bits with another
// rotation are different.
int QAVOsapiCpuBitmap_equal(const QAVOsapiCpuBitmap *left, const QAVOsapiCpuBitmap *right) {
    if (left->cpuCount != right->cpuCount || left->cpuRotation != right->cpuRotation) {
        return 0;
    }
    // All 32 words are compared whatever cpuCount says, so a bit set beyond the CPUs in use also
    // makes two bitmaps differ.
    for (int word = 0; word < 32; ++word) {
        if (left->cpuBits[word] != right->cpuBits[word]) {
            return 0;
        }
    }
    return 1;
}
