#pragma once
// The system's millisecond tick counter and wall clock.
//
// What callers rely on:
// - QAVPortTime_getTickCount is milliseconds of CLOCK_MONOTONIC truncated to 32
//   bits: it never goes back except when it wraps to 0 after 2^32 - 1 (about 49.7
//   days). It is read through a replaceable tick source so that tests can force
//   the wrap; replacing it is safe while other threads read it.
// - QAVPortTime_getWallClock is CLOCK_REALTIME: seconds since 1970 and the
//   milliseconds of the current second (0..999). It may jump when the system
//   time is set.

#include <cstdint>

typedef uint32_t (*QAVPortTickSource)(void);

uint32_t QAVPortTime_getTickCount(void);

// NULL restores the system's counter. Returns the source that was in use.
QAVPortTickSource QAVPortTime_setTickSource(QAVPortTickSource source);

// The system's own counter, whatever source is installed.
uint32_t QAVPortTime_getSystemTickCount(void);

// 0, or an errno value.
int QAVPortTime_getWallClock(int64_t *outSeconds, int32_t *outMilliseconds);
