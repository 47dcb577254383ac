#pragma once
// Time and the two clocks.
//
// One representation, QAVClockTime, serves for instants and durations alike. A
// clock is a record of operations (QAVClock); the wall clock stamps samples, the
// monotonic clock times everything that waits. The monotonic clock is the 32-bit
// millisecond tick counter plus an offset that grows by the counter's range at
// every wrap, so it keeps increasing as long as it is read at least once per wrap
// period (about 49.7 days). Its reading starts at the system's uptime, not at 0.

#include <atomic>
#include <cstdint>

#include "platform/log/log.h"

struct QAVClockTime {
    int32_t sec;    // seconds 0x7fffffff is infinite, whatever the fraction
    uint32_t frac;  // units of 2^-32 s
};

constexpr int32_t QAVClockTime_INFINITE_SEC = 0x7fffffff;
constexpr QAVClockTime QAVClockTime_INFINITE = {0x7fffffff, 0xffffffff};
constexpr QAVClockTime QAVClockTime_ZERO = {0, 0};
// One millisecond as a fraction; m milliseconds below 1000 are m times this.
constexpr uint32_t QAVClockTime_FRACTION_PER_MILLISECOND = 0x418900;

int QAVClockTime_isInfinite(const QAVClockTime *time);
// -1, 0 or 1; infinite times are equal to each other and above every finite time.
int QAVClockTime_compare(const QAVClockTime *left, const QAVClockTime *right);
// A sum with an infinite operand is infinite, and so is a sum whose seconds reach
// 0x7fffffff. out may be one of the operands.
void QAVClockTime_add(QAVClockTime *out, const QAVClockTime *left, const QAVClockTime *right);
// left - right, borrowing from the seconds; an infinite left gives infinite.
void QAVClockTime_subtract(QAVClockTime *out, const QAVClockTime *left, const QAVClockTime *right);
// {ms / 1000, (ms % 1000) * QAVClockTime_FRACTION_PER_MILLISECOND}.
void QAVClockTime_fromMilliseconds(QAVClockTime *out, uint32_t milliseconds);
// The millisecond count that every wait and sleep of the OS layer uses: the fraction
// rounds as (f - f/128 - f/64 + 2^21) >> 22 with 1000 carried into the seconds. A
// negative time gives 0, an infinite one 0xffffffff, and a finite one too large for
// 32 bits 0xfffffffe.
uint32_t QAVClockTime_toMilliseconds(const QAVClockTime *time);

struct QAVClock;

// 1 with the current time, 0 on failure.
typedef int (*QAVClockGetTimeFunction)(QAVClock *clock, QAVClockTime *outTime);
// Returns 0 in both clocks.
typedef int (*QAVClockReservedFunction)(QAVClock *clock);
// 1 with the largest time the clock reaches before its range runs out.
typedef int (*QAVClockGetMaxTimeFunction)(QAVClock *clock, QAVClockTime *outTime);
typedef int (*QAVClockResetFunction)(QAVClock *clock);

struct QAVClock {
    QAVClockGetTimeFunction getTime;
    QAVClockReservedFunction reserved;
    QAVClockGetMaxTimeFunction getMaxTime;
    QAVClockResetFunction reset;
    QAVClockTime range;
    QAVClockTime resolution;
    int32_t frequency;  // Hz
};

struct QAVOsapiSemaphore;

// The fields after the clock are read without the mutex on every getTime; the
// mutex serialises only the offset update at a wrap. generation is -1 while that
// update is in progress and grows by one after it, so that a reader whose
// reading may have used an old offset reads again.
struct QAVMonotonicClock {
    QAVClock parent;  // first: a QAVMonotonicClock is handed out as its QAVClock
    QAVOsapiSemaphore *mutex;
    std::atomic<QAVClockTime> offset;
    std::atomic<int32_t> lastSec;  // seconds of the last reading returned
    std::atomic<int32_t> generation;
};

// The clock module's own messages (module 0x03).
extern const QAVLogMessageTemplate QAVCLOCK_EPOCH_RANGE_xXd;  // 0x02030000
extern const QAVLogMessageTemplate QAVCLOCK_NOW_NEGATIVE_xX;  // 0x02030001
extern const QAVLogMessageTemplate QAVCLOCK_ROLLOVER_xXxX;    // 0x02032000

// Submodule bits of QAVLog_g_maskClock.
constexpr uint32_t QAVClock_SUBMODULE_SYSTEM = 0x1;
constexpr uint32_t QAVClock_SUBMODULE_MONOTONIC = 0x4;

// {range seconds - 1, range fraction}; returns 1.
int QAVClock_getMaxTime(QAVClock *clock, QAVClockTime *outTime);

// Wall clock: range infinite, resolution 1 ms, 1000 Hz. NULL when out of memory.
QAVClock *QAVSystemClock_init(void);
void QAVSystemClock_delete(QAVClock *clock);
int QAVSystemClock_getTime(QAVClock *clock, QAVClockTime *outTime);

// Monotonic clock over the tick counter: range 2^32 ms, resolution 1 ms, 1000 Hz.
QAVClock *QAVMonotonicClock_new(void);
void QAVMonotonicClock_delete(QAVClock *clock);
int QAVMonotonicClock_getTime(QAVClock *clock, QAVClockTime *outTime);
// Offset, last seconds and generation back to 0; returns 1.
int QAVMonotonicClock_reset(QAVClock *clock);
