#include "platform/log/rate_limit.h"

#include <chrono>

namespace {

std::atomic<uint32_t> g_opening{0};

int64_t QAVLogRateLimit_nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool QAVLogRateLimit_admit(QAVLogRateLimit *limit, int32_t *unlogged) {
    const int64_t now = QAVLogRateLimit_nowMs();
    const uint32_t opening = g_opening.load(std::memory_order_relaxed);
    int64_t last = limit->lastLine.load();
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

void QAVLogRateLimit_reopenAll(void) {
    g_opening.fetch_add(1);
}
