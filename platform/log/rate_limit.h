#pragma once
// A kind of line that input from outside provokes at will (a hostile or broken peer's refused
// messages) is printed at most once a second: the next line printed tells how many were not.
// Each kind keeps its own record, a static of the file that prints it; admitting costs a clock
// read and a few atomic operations, and never blocks.

#include <atomic>
#include <climits>
#include <cstdint>

struct QAVLogRateLimit {
    std::atomic<int64_t> lastLine{INT64_MIN};  // milliseconds of the monotonic clock
    std::atomic<int32_t> unlogged{0};
    std::atomic<uint32_t> opening{0};  // the process-wide opening it last printed in
};

// True when a line of this kind may be printed now, with *unlogged the count of those refused
// since the last one printed; false (and counted) within a second of the last.
bool QAVLogRateLimit_admit(QAVLogRateLimit *limit, int32_t *unlogged);

// Opens every limit of the process for its next line and forgets what each counted, so that a
// test which provokes a line sees it whatever an earlier test printed.
void QAVLogRateLimit_reopenAll(void);

// The clock every limit reads, in milliseconds; nullptr (the default) is the monotonic clock. Tests
// replace it to order the admissions of several threads.
typedef int64_t (*QAVLogRateLimitClock)(void);
void QAVLogRateLimit_setClock(QAVLogRateLimitClock clock);
