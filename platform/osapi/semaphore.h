#pragma once
// The middleware's one thread-synchronisation object, the process-wide lock and
// CPU bitmaps.
//
// A semaphore is one of five kinds: binary (at most one pending give), counting,
// mutex (re-entrant for its owner; the timeout of take does not apply),
// pended-thread (a give releases every thread waiting at that moment, a later
// taker waits for the next give) and signal (binary, but given without taking a
// lock: for a thread woken by a giver that holds other locks, see QAVPortSignal).
// Take and give may come from any thread.

#include <cstdint>

#include "platform/osapi/clock.h"

typedef int32_t QAVOsapiSemaphoreKind;
typedef int32_t QAVOsapiSemaphoreStatus;

constexpr QAVOsapiSemaphoreKind QAVOsapiSemaphore_KIND_BINARY = 0x02020008;
constexpr QAVOsapiSemaphoreKind QAVOsapiSemaphore_KIND_COUNTING = 0x02020009;
constexpr QAVOsapiSemaphoreKind QAVOsapiSemaphore_KIND_MUTEX = 0x0202000A;
constexpr QAVOsapiSemaphoreKind QAVOsapiSemaphore_KIND_PENDED_THREAD = 0x0202000B;
constexpr QAVOsapiSemaphoreKind QAVOsapiSemaphore_KIND_SIGNAL = 0x0202000C;

constexpr QAVOsapiSemaphoreStatus QAVOsapiSemaphore_STATUS_OK = 0x020200F8;
constexpr QAVOsapiSemaphoreStatus QAVOsapiSemaphore_STATUS_TIMEOUT = 0x020200F9;
constexpr QAVOsapiSemaphoreStatus QAVOsapiSemaphore_STATUS_ERROR = 0x020200FF;

// The largest count of the counting and pended-thread kinds.
constexpr int32_t QAVOsapiSemaphore_COUNT_MAX = 0x7fffffff;

// Submodule bit of QAVLog_g_maskOsapi for semaphores, mutexes and the global lock.
constexpr uint32_t QAVOsapi_SUBMODULE_SEMAPHORE = 0x8;

// Creation attributes; NULL stands for an initial count of 0. The binary and
// pended-thread kinds (and the signal kind) start given when initialCount is not 0.
struct QAVOsapiSemaphoreProperty {
    int32_t reserved;  // not read
    int32_t initialCount;
};

struct QAVPortSemaphore;
struct QAVPortMutex;
struct QAVPortCriticalSection;
struct QAVPortSignal;

struct QAVOsapiSemaphore {
    QAVOsapiSemaphoreKind kind;
    QAVPortSemaphore *semaphoreHandle;        // binary, counting, pended-thread
    QAVPortCriticalSection *criticalSection;  // mutex kind
    QAVPortMutex *pendedCountMutex;           // pended-thread kind
    int32_t pendedCount;                      // threads waiting; under pendedCountMutex
    QAVPortSignal *signal;                    // signal kind
};

// NULL for an unknown kind ("!precondition\n") or when a system object cannot be made.
QAVOsapiSemaphore *QAVOsapiSemaphore_new(QAVOsapiSemaphoreKind kind,
                                         const QAVOsapiSemaphoreProperty *property);
// timeout NULL or infinite: no limit; any finite timeout waits at least 1 ms.
QAVOsapiSemaphoreStatus QAVOsapiSemaphore_take(QAVOsapiSemaphore *semaphore, const QAVClockTime *timeout);
// Now on the clock that takes are timed on, in nanoseconds: deadline = now + span.
int64_t QAVOsapiSemaphore_now(void);
// As take, but waits until deadline (a QAVOsapiSemaphore_now point; NULL: no limit) at the
// latest. The signal kind waits to the nanosecond without reading the clock again, so that a
// caller waiting again for what is left of one span reads it once; the other kinds wait the
// milliseconds left, rounded up, at least 1 (a passed deadline: one try).
QAVOsapiSemaphoreStatus QAVOsapiSemaphore_takeUntil(QAVOsapiSemaphore *semaphore, const int64_t *deadline);
// Takes a pending give of a signal semaphore without waiting or entering the system: OK when
// taken, TIMEOUT when none is pending; ERROR for the other kinds, whose take enters the system.
QAVOsapiSemaphoreStatus QAVOsapiSemaphore_poll(QAVOsapiSemaphore *semaphore);
// Giving a binary semaphore that is already given leaves it given (OK).
QAVOsapiSemaphoreStatus QAVOsapiSemaphore_give(QAVOsapiSemaphore *semaphore);
// NULL is ignored. A semaphore whose system objects fail to close stays allocated.
void QAVOsapiSemaphore_delete(QAVOsapiSemaphore *semaphore);

// The milliseconds take waits for timeout: 0xffffffff (no limit) for NULL or
// infinite, else QAVClockTime_toMilliseconds with results below 2 raised to 1.
uint32_t QAVOsapiSemaphore_getTimeoutMilliseconds(const QAVClockTime *timeout);

// The process-wide re-entrant lock that guards the creation of process singletons.
// Both return 0.
int QAVOsapi_global_lock(void);
int QAVOsapi_global_unlock(void);

// CPU j is bit j % 32 of cpuBits[j / 32].
struct QAVOsapiCpuBitmap {
    uint32_t cpuBits[32];
    int32_t cpuRotation;  // 0 no rotation, 1 round-robin
    int32_t cpuCount;     // distinct CPUs in cpuBits; 0 when no CPU list is in use
    int32_t reserved;     // always 0
};

// 1 when the CPU counts, all 32 words and the rotations are equal, else 0.
int QAVOsapiCpuBitmap_equal(const QAVOsapiCpuBitmap *left, const QAVOsapiCpuBitmap *right);
