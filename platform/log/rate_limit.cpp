#include "platform/log/rate_limit.h"

#include <chrono>

namespace {

std::atomic<uint32_t> g_opening{0};
std::atomic<QAVLogRateLimitClock> g_clock{nullptr};

int64_t QAVLogRateLimit_nowMs() {
    const QAVLogRateLimitClock clock = g_clock.load(std::memory_order_relaxed);
    if (clock != nullptr) {
        return clock();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool QAVLogRateLimit_admit(QAVLogRateLimit *limit, int32_t *unlogged) {
    const uint32_t opening = g_opening.load(std::memory_order_relaxed);
    // The last line's time is read before the clock: another thread's admission after this read
    // makes the exchange below fail, however the two calls interleave.
    int64_t last = limit->lastLine.load();
    const int64_t now = QAVLogRateLimit_nowMs();
    if (limit->opening.load(std::memory_order_relaxed) != opening) {
        // The first line since the limits were opened: what was counted before is forgotten.
        limit->opening.store(opening, std::memory_order_relaxed);
        limit->unlogged.store(0);
        limit->lastLine.store(now);
        *unlogged = 0;
        return true;
    }
    if ((last != INT64_MIN && now - last < 1000) || !limit->lastLine.compare_exchange_strong(last, now)) {
        limit->unlogged.fetch_add(1);
        return false;
    }
    *unlogged = limit->unlogged.exchange(0);
    return true;
}

void QAVLogRateLimit_setClock(QAVLogRateLimitClock clock) {
    g_clock.store(clock, std::memory_order_relaxed);
}

void QAVLogRateLimit_reopenAll(void) {
    g_opening.fetch_add(1);
}
