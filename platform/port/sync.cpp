// Semaphores and mutexes are built from a pthread mutex and a condition variable
// whose clock is CLOCK_MONOTONIC, so that timed waits and timed locks behave the
// same way and are all visible to the thread sanitizer (which does not follow
// pthread_mutex_clocklock).
//
// Lock order: a semaphore's guard may be held while a QAVPortMutex's guard is
// taken (releaseMutexAndWait), never the reverse.

#include "platform/port/sync.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <new>

#include "platform/port/thread.h"

struct QAVPortSemaphore {
    pthread_mutex_t guard;  // guards count
    pthread_cond_t available;
    int32_t count;
    int32_t maximum;
};

struct QAVPortMutex {
    pthread_mutex_t guard;  // guards owner and depth
    pthread_cond_t released;
    pthread_t owner;  // meaningful while depth > 0
    int32_t depth;    // number of locks the owner holds
};

namespace {

int QAVPort_failWith(int error) {
    QAVPort_setLastError(error);
    return error;
}

// A deadline on CLOCK_MONOTONIC, the clock of every condition variable here.
timespec QAVPort_deadlineAfter(uint32_t milliseconds) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

int QAVPort_initMonotonicCondition(pthread_cond_t *condition) {
    pthread_condattr_t attributes;
    int error = pthread_condattr_init(&attributes);
    if (error != 0) {
        return error;
    }
    error = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    if (error == 0) {
        error = pthread_cond_init(condition, &attributes);
    }
    pthread_condattr_destroy(&attributes);
    return error;
}

// Requires: semaphore->guard held; it is held again on return.
QAVPortWaitResult QAVPortSemaphore_waitGuarded(QAVPortSemaphore *semaphore, uint32_t milliseconds) {
    if (milliseconds == QAVPort_WAIT_FOREVER) {
        while (semaphore->count == 0) {
            int error = pthread_cond_wait(&semaphore->available, &semaphore->guard);
            if (error != 0) {
                QAVPort_failWith(error);
                return QAVPort_WAIT_FAILED;
            }
        }
    } else {
        const timespec deadline = QAVPort_deadlineAfter(milliseconds);
        while (semaphore->count == 0) {
            int error = pthread_cond_timedwait(&semaphore->available, &semaphore->guard, &deadline);
            if (error == ETIMEDOUT) {
                if (semaphore->count == 0) {
                    return QAVPort_WAIT_TIMEOUT;
                }
            } else if (error != 0) {
                QAVPort_failWith(error);
                return QAVPort_WAIT_FAILED;
            }
        }
    }
    --semaphore->count;
    return QAVPort_WAIT_SIGNALED;
}

}  // namespace

QAVPortSemaphore *QAVPortSemaphore_create(int32_t initialCount, int32_t maximumCount) {
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount) {
        QAVPort_failWith(EINVAL);
        return nullptr;
    }
    auto *semaphore = new (std::nothrow) QAVPortSemaphore;
    if (semaphore == nullptr) {
        QAVPort_failWith(ENOMEM);
        return nullptr;
    }
    int error = pthread_mutex_init(&semaphore->guard, nullptr);
    if (error != 0) {
        delete semaphore;
        QAVPort_failWith(error);
        return nullptr;
    }
    error = QAVPort_initMonotonicCondition(&semaphore->available);
    if (error != 0) {
        pthread_mutex_destroy(&semaphore->guard);
        delete semaphore;
        QAVPort_failWith(error);
        return nullptr;
    }
    semaphore->count = initialCount;
    semaphore->maximum = maximumCount;
    return semaphore;
}

QAVPortWaitResult QAVPortSemaphore_wait(QAVPortSemaphore *semaphore, uint32_t milliseconds) {
    pthread_mutex_lock(&semaphore->guard);
    const QAVPortWaitResult result = QAVPortSemaphore_waitGuarded(semaphore, milliseconds);
    pthread_mutex_unlock(&semaphore->guard);
    return result;
}

int QAVPortSemaphore_release(QAVPortSemaphore *semaphore, int32_t count) {
    if (count < 1) {
        return QAVPort_failWith(EINVAL);
    }
    pthread_mutex_lock(&semaphore->guard);
    if (count > semaphore->maximum - semaphore->count) {
        pthread_mutex_unlock(&semaphore->guard);
        return QAVPort_failWith(QAVPort_ERROR_TOO_MANY_POSTS);
    }
    semaphore->count += count;
    if (count == 1) {
        pthread_cond_signal(&semaphore->available);
    } else {
        pthread_cond_broadcast(&semaphore->available);
    }
    pthread_mutex_unlock(&semaphore->guard);
    return 0;
}

int QAVPortSemaphore_close(QAVPortSemaphore *semaphore) {
    int error = pthread_cond_destroy(&semaphore->available);
    if (error == 0) {
        error = pthread_mutex_destroy(&semaphore->guard);
    }
    if (error != 0) {
        return QAVPort_failWith(error);
    }
    delete semaphore;
    return 0;
}

namespace {

// value: the word's value under which the caller sleeps; deadline NULL: no limit. 0, or the
// errno value (ETIMEDOUT, EAGAIN when the word had changed, EINTR).
int QAVPortSignal_sleep(QAVPortSignal *signal, int32_t value, const timespec *deadline) {
    // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC.
    const long result =
        syscall(SYS_futex, reinterpret_cast<int32_t *>(&signal->state),
                FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, value, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    return result == 0 ? 0 : errno;
}

}  // namespace

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free,
              "the futex word is the atomic itself");

void QAVPortSignal_init(QAVPortSignal *signal, bool given) {
    signal->state.store(given ? 1 : 0, std::memory_order_relaxed);
}

QAVPortWaitResult QAVPortSignal_wait(QAVPortSignal *signal, uint32_t milliseconds) {
    if (milliseconds == QAVPort_WAIT_FOREVER) {
        return QAVPortSignal_waitUntil(signal, nullptr);
    }
    const timespec deadline = QAVPort_deadlineAfter(milliseconds);
    return QAVPortSignal_waitUntil(signal, &deadline);
}

QAVPortWaitResult QAVPortSignal_waitUntil(QAVPortSignal *signal, const timespec *deadline) {
    // A taker that has slept leaves 2 behind: another taker may still sleep on the word, and
    // with 0 the next give would not wake it.
    int32_t taken = 0;
    for (;;) {
        int32_t seen = 1;
        if (signal->state.compare_exchange_strong(seen, taken, std::memory_order_acquire,
                                                  std::memory_order_relaxed)) {
            return QAVPort_WAIT_SIGNALED;
        }
        // Announce a sleeper (2) before sleeping, so that the give that follows wakes it.
        if (seen == 0 && !signal->state.compare_exchange_strong(seen, 2, std::memory_order_relaxed)) {
            continue;  // given meanwhile
        }
        taken = 2;
        const int error = QAVPortSignal_sleep(signal, 2, deadline);
        if (error == ETIMEDOUT) {
            // A give that came with the timeout is still taken; else the word may stay 2 (a
            // later give then makes one wake call for nobody).
            seen = 1;
            return signal->state.compare_exchange_strong(seen, 2, std::memory_order_acquire,
                                                         std::memory_order_relaxed)
                       ? QAVPort_WAIT_SIGNALED
                       : QAVPort_WAIT_TIMEOUT;
        }
        if (error != 0 && error != EAGAIN && error != EINTR) {
            QAVPort_failWith(error);
            return QAVPort_WAIT_FAILED;
        }
    }
}

bool QAVPortSignal_tryTake(QAVPortSignal *signal) {
    // Only a pending give (1) is taken: a 2 is a taker's sleeper mark, which the give that
    // follows must still see.
    int32_t seen = 1;
    return signal->state.compare_exchange_strong(seen, 0, std::memory_order_acquire,
                                                 std::memory_order_relaxed);
}

int64_t QAVPort_monotonicNanoseconds(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void QAVPortSignal_release(QAVPortSignal *signal) {
    if (signal->state.exchange(1, std::memory_order_release) == 2) {
        (void)syscall(SYS_futex, reinterpret_cast<int32_t *>(&signal->state), FUTEX_WAKE | FUTEX_PRIVATE_FLAG,
                      1, nullptr, nullptr, 0);
    }
}

void QAVPortWord_waitWhileEqual(std::atomic<int32_t> *word, int32_t value, uint32_t milliseconds) {
    // FUTEX_WAIT takes a relative time and sleeps only while the word still holds value.
    timespec timeout{};
    timeout.tv_sec = (time_t)(milliseconds / 1000u);
    timeout.tv_nsec = (long)(milliseconds % 1000u) * 1000000L;
    (void)syscall(SYS_futex, reinterpret_cast<int32_t *>(word), FUTEX_WAIT | FUTEX_PRIVATE_FLAG, value,
                  milliseconds == QAVPort_WAIT_FOREVER ? nullptr : &timeout, nullptr, 0);
}

void QAVPortWord_wakeAll(std::atomic<int32_t> *word) {
    (void)syscall(SYS_futex, reinterpret_cast<int32_t *>(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT32_MAX,
                  nullptr, nullptr, 0);
}

QAVPortMutex *QAVPortMutex_create(void) {
    auto *mutex = new (std::nothrow) QAVPortMutex;
    if (mutex == nullptr) {
        QAVPort_failWith(ENOMEM);
        return nullptr;
    }
    int error = pthread_mutex_init(&mutex->guard, nullptr);
    if (error != 0) {
        delete mutex;
        QAVPort_failWith(error);
        return nullptr;
    }
    error = QAVPort_initMonotonicCondition(&mutex->released);
    if (error != 0) {
        pthread_mutex_destroy(&mutex->guard);
        delete mutex;
        QAVPort_failWith(error);
        return nullptr;
    }
    mutex->owner = pthread_t{};
    mutex->depth = 0;
    return mutex;
}

QAVPortWaitResult QAVPortMutex_lock(QAVPortMutex *mutex, uint32_t milliseconds) {
    const pthread_t self = pthread_self();
    QAVPortWaitResult result = QAVPort_WAIT_SIGNALED;
    pthread_mutex_lock(&mutex->guard);
    if (mutex->depth > 0 && pthread_equal(mutex->owner, self)) {
        ++mutex->depth;
        pthread_mutex_unlock(&mutex->guard);
        return result;
    }
    const timespec deadline = QAVPort_deadlineAfter(milliseconds == QAVPort_WAIT_FOREVER ? 0 : milliseconds);
    while (mutex->depth > 0) {
        const int error = milliseconds == QAVPort_WAIT_FOREVER
                              ? pthread_cond_wait(&mutex->released, &mutex->guard)
                              : pthread_cond_timedwait(&mutex->released, &mutex->guard, &deadline);
        if (error == ETIMEDOUT) {
            if (mutex->depth > 0) {
                result = QAVPort_WAIT_TIMEOUT;
            }
            break;
        }
        if (error != 0) {
            QAVPort_failWith(error);
            result = QAVPort_WAIT_FAILED;
            break;
        }
    }
    if (result == QAVPort_WAIT_SIGNALED) {
        mutex->owner = self;
        mutex->depth = 1;
    }
    pthread_mutex_unlock(&mutex->guard);
    return result;
}

int QAVPortMutex_unlock(QAVPortMutex *mutex) {
    pthread_mutex_lock(&mutex->guard);
    if (mutex->depth == 0 || !pthread_equal(mutex->owner, pthread_self())) {
        pthread_mutex_unlock(&mutex->guard);
        return QAVPort_failWith(EPERM);
    }
    if (--mutex->depth == 0) {
        pthread_cond_signal(&mutex->released);
    }
    pthread_mutex_unlock(&mutex->guard);
    return 0;
}

int QAVPortMutex_close(QAVPortMutex *mutex) {
    int error = pthread_cond_destroy(&mutex->released);
    if (error == 0) {
        error = pthread_mutex_destroy(&mutex->guard);
    }
    if (error != 0) {
        return QAVPort_failWith(error);
    }
    delete mutex;
    return 0;
}

QAVPortWaitResult QAVPort_releaseMutexAndWait(QAVPortMutex *mutex, QAVPortSemaphore *semaphore,
                                              uint32_t milliseconds) {
    // The semaphore's guard is taken before the mutex is released: a thread that
    // takes the mutex next and then releases the semaphore needs that guard, so it
    // cannot release before this thread is waiting on the condition.
    pthread_mutex_lock(&semaphore->guard);
    if (QAVPortMutex_unlock(mutex) != 0) {
        pthread_mutex_unlock(&semaphore->guard);
        return QAVPort_WAIT_FAILED;
    }
    const QAVPortWaitResult result = QAVPortSemaphore_waitGuarded(semaphore, milliseconds);
    pthread_mutex_unlock(&semaphore->guard);
    return result;
}

int QAVPortCriticalSection_init(QAVPortCriticalSection *section) {
    section->state.store(0, std::memory_order_relaxed);
    section->owner.store(pthread_t{}, std::memory_order_relaxed);
    section->ownerCpu.store(-1, std::memory_order_relaxed);
    section->depth = 0;
    return 0;
}

namespace {

// Tries before an entry sleeps on the lock. The areas guard a few microseconds of work (a
// socket send at most), so a thread that finds one held nearly always finds it free again within
// the spin; sleeping instead costs two system calls and a context switch on each side, and on a
// loaded path (a writer's area between the writing thread and the thread taking its
// acknowledgements) happened for most samples. Bounded, for when the owner is not running.
constexpr int QAVPortCriticalSection_SPIN_COUNT = 2000;

// Yields before an entry sleeps on an area that its owner took on this core. That owner is not
// running while we are (another thread of ours preempted it, as a receive thread woken beside
// the writing thread does), so spinning cannot help; a sleep would make the owner pay a wake
// call (a system call, on its critical path) when it leaves. A yield hands the core to the
// owner when it waits on this core; the owner then leaves without waking anybody, and the yield
// comes back once it blocks or is preempted in turn. Bounded: an owner that moved to another
// core, or a policy under which the yield does not run it, falls back to the sleep.
constexpr int QAVPortCriticalSection_YIELD_COUNT = 8;

inline void QAVPortCriticalSection_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The lock held by another thread: spins while its owner may be running, then sleeps.
void QAVPortCriticalSection_lockContended(QAVPortCriticalSection *section) {
    // Spinning helps only while the owner runs: an owner that took the area on this core is
    // not running while we are (on one core, or pinned beside us), so we yield it the core
    // instead, a few times, and then sleep.
    int cpu = sched_getcpu();
    int yields = QAVPortCriticalSection_YIELD_COUNT;
    for (int spin = QAVPortCriticalSection_SPIN_COUNT; spin > 0; --spin) {
        if (section->ownerCpu.load(std::memory_order_relaxed) == cpu) {
            if (yields == 0) {
                break;
            }
            --yields;
            sched_yield();
            cpu = sched_getcpu();  // the yield may have moved us
        } else {
            QAVPortCriticalSection_pause();
        }
        // A compare-and-swap is a locked write: while the lock is visibly held, each one would
        // pull the line away from the owner (and its leave). Try only once it looks free.
        int32_t seen = section->state.load(std::memory_order_relaxed);
        if (seen == 0 && section->state.compare_exchange_weak(seen, 1, std::memory_order_acquire,
                                                              std::memory_order_relaxed)) {
            return;
        }
    }
    // Marks a sleeper (2) before sleeping, so that the leave that follows wakes one. A thread
    // that takes the lock this way keeps the mark, as another may still sleep: its own leave
    // then makes a wake call, for nobody at worst. FUTEX_WAIT returns at once when the word is
    // no longer 2 (left meanwhile) and on a signal; the exchange then tries again.
    while (section->state.exchange(2, std::memory_order_acquire) != 0) {
        (void)syscall(SYS_futex, reinterpret_cast<int32_t *>(&section->state),
                      FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 2, nullptr, nullptr, 0);
    }
}

}  // namespace

void QAVPortCriticalSection_enter(QAVPortCriticalSection *section) {
    const pthread_t self = pthread_self();
    if (pthread_equal(section->owner.load(std::memory_order_relaxed), self)) {
        ++section->depth;
        return;
    }
    // Acquire: what the previous owner wrote before its release-exchange is seen from here on.
    int32_t free = 0;
    if (!section->state.compare_exchange_strong(free, 1, std::memory_order_acquire,
                                                std::memory_order_relaxed)) [[unlikely]] {
        QAVPortCriticalSection_lockContended(section);
    }
    section->owner.store(self, std::memory_order_relaxed);
    section->ownerCpu.store(sched_getcpu(), std::memory_order_relaxed);
    section->depth = 1;
}

int QAVPortCriticalSection_leave(QAVPortCriticalSection *section) {
    // Only the owner ever stores its own id, so another thread never reads it here.
    if (!pthread_equal(section->owner.load(std::memory_order_relaxed), pthread_self())) {
        return QAVPort_failWith(EPERM);
    }
    if (--section->depth != 0) {
        return 0;
    }
    section->owner.store(pthread_t{}, std::memory_order_relaxed);
    // Release: everything done under the lock happens before the next owner's acquire.
    if (section->state.exchange(0, std::memory_order_release) == 2) {
        (void)syscall(SYS_futex, reinterpret_cast<int32_t *>(&section->state),
                      FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
    }
    return 0;
}

int QAVPortCriticalSection_finalize(QAVPortCriticalSection *section) {
    (void)section;  // nothing of the system's to close
    return 0;
}
