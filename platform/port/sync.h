#pragma once
// Kernel-style synchronisation objects of one process, over pthreads.
//
// What callers rely on:
// - QAVPortSemaphore counts between 0 and a maximum fixed at creation. A release
//   that would take the count past the maximum changes nothing and reports
//   QAVPort_ERROR_TOO_MANY_POSTS. Waits are timed on CLOCK_MONOTONIC, so setting
//   the wall clock never shortens or stretches a wait.
// - QAVPortMutex is owned by the thread that locked it and is re-entrant for it;
//   only the owner may unlock it.
// - QAVPort_releaseMutexAndWait releases a mutex and starts waiting on a semaphore
//   in one step: a release of the semaphore by a thread that then takes the mutex
//   cannot fall between the two.
// - QAVPortSignal is a binary semaphore over one futex word: a give is one atomic exchange, plus
//   one wake call when a thread may be waiting, and holds no lock that the woken thread must
//   take next (a woken thread that runs at once, as on one core, does not block again on
//   the giver). Waits are timed on CLOCK_MONOTONIC too. Linux only, as sched_getcpu below.
// - QAVPortCriticalSection is a re-entrant lock without timeout that the caller
//   allocates; leaving it from a thread that does not own it fails. Linux only too (a futex).
// Failing calls also store their error number as the calling thread's last error
// (QAVPort_getLastError in platform/port/thread.h).

#include <pthread.h>

#include <atomic>
#include <cstdint>

// A wait of this many milliseconds never times out.
constexpr uint32_t QAVPort_WAIT_FOREVER = 0xffffffff;

// Not an errno value: a release refused because the count would pass its maximum.
constexpr int QAVPort_ERROR_TOO_MANY_POSTS = -298;

enum QAVPortWaitResult { QAVPort_WAIT_SIGNALED = 0, QAVPort_WAIT_TIMEOUT = 1, QAVPort_WAIT_FAILED = 2 };

struct QAVPortSemaphore;
struct QAVPortMutex;

// Requires 0 <= initialCount <= maximumCount and maximumCount >= 1; NULL otherwise
// or when the system has no resources left.
QAVPortSemaphore *QAVPortSemaphore_create(int32_t initialCount, int32_t maximumCount);
// Takes one count, waiting at most milliseconds (QAVPort_WAIT_FOREVER: no limit).
QAVPortWaitResult QAVPortSemaphore_wait(QAVPortSemaphore *semaphore, uint32_t milliseconds);
// Adds count (>= 1) and wakes as many waiters. 0, QAVPort_ERROR_TOO_MANY_POSTS or an errno value.
int QAVPortSemaphore_release(QAVPortSemaphore *semaphore, int32_t count);
// 0 when released; the semaphore must have no waiters.
int QAVPortSemaphore_close(QAVPortSemaphore *semaphore);

struct QAVPortSignal {
    // 0 not given, 1 given, 2 not given and a taker may be sleeping on the word.
    std::atomic<int32_t> state;
};

// given: whether it starts given.
void QAVPortSignal_init(QAVPortSignal *signal, bool given);
// Takes the give, waiting at most milliseconds (QAVPort_WAIT_FOREVER: no limit).
QAVPortWaitResult QAVPortSignal_wait(QAVPortSignal *signal, uint32_t milliseconds);
// Takes the give if it is there, without waiting or a system call.
bool QAVPortSignal_tryTake(QAVPortSignal *signal);
// Takes the give, waiting until deadline at the latest (NULL: no limit), a point on
// CLOCK_MONOTONIC (QAVPort_monotonicNanoseconds): a caller that waits again for what is left
// of one span reads the clock once for all its waits.
QAVPortWaitResult QAVPortSignal_waitUntil(QAVPortSignal *signal, const struct timespec *deadline);
// Now on CLOCK_MONOTONIC, the clock of every timed wait here, in nanoseconds.
int64_t QAVPort_monotonicNanoseconds(void);
// Gives (a give already pending stays one). The word is touched once more after the exchange
// (the wake call), so the caller keeps the signal alive until this returns.
void QAVPortSignal_release(QAVPortSignal *signal);

// A word that one thread changes and another sleeps on until it does (a futex word, Linux only):
// waitWhileEqual returns at once when *word is not value, else sleeps until a wake, a timeout of
// milliseconds or a signal, whichever comes first; the caller looks at the word again.
void QAVPortWord_waitWhileEqual(std::atomic<int32_t> *word, int32_t value, uint32_t milliseconds);
// Wakes every thread sleeping on word; the caller changes the word before.
void QAVPortWord_wakeAll(std::atomic<int32_t> *word);

// Created unowned.
QAVPortMutex *QAVPortMutex_create(void);
QAVPortWaitResult QAVPortMutex_lock(QAVPortMutex *mutex, uint32_t milliseconds);
// 0, or EPERM when the caller does not own it.
int QAVPortMutex_unlock(QAVPortMutex *mutex);
int QAVPortMutex_close(QAVPortMutex *mutex);

// Requires: the caller owns mutex exactly once. The mutex is not owned again on return.
QAVPortWaitResult QAVPort_releaseMutexAndWait(QAVPortMutex *mutex, QAVPortSemaphore *semaphore,
                                              uint32_t milliseconds);

struct QAVPortCriticalSection {
    // Not recursive itself: the owner's re-entries only count in depth. The lock is one futex
    // word (0 free, 1 held, 2 held and a thread may sleep on it): taking a free one is one
    // compare-and-swap and giving it one exchange, with a wake call only when 2 was seen. An
    // entry spins a while before it sleeps.
    std::atomic<int32_t> state;
    std::atomic<pthread_t> owner;  // 0 when free; read by other threads to refuse their leave
    std::atomic<int> ownerCpu;     // the core the owner took it on: whether spinning can help
    int32_t depth;                 // entries of the owner; under the lock
};

// 0 or an errno value.
int QAVPortCriticalSection_init(QAVPortCriticalSection *section);
void QAVPortCriticalSection_enter(QAVPortCriticalSection *section);
// 0, or EPERM when the caller is not inside it.
int QAVPortCriticalSection_leave(QAVPortCriticalSection *section);
int QAVPortCriticalSection_finalize(QAVPortCriticalSection *section);
