/*
 * Derives a 32-bit millisecond tick from CLOCK_MONOTONIC and reads CLOCK_REALTIME for the wall
 * clock. Tick readers call through one atomic function pointer; it starts at the system counter
 * and is never null, because the setter puts that counter in place of a null source.
 */
#include "platform/port/time.h"

#include <cerrno>
#include <ctime>

#include <atomic>

#include "platform/port/thread.h"

namespace {

std::atomic<QAVPortTickSource> QAVPortTime_tickSource{&QAVPortTime_getSystemTickCount};

}  // namespace

uint32_t QAVPortTime_getSystemTickCount(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t milliseconds =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Keeps the low 32 bits: 4294967296 ms reads as 0, so elapsed time needs unsigned subtraction.
    return static_cast<uint32_t>(milliseconds);
}

uint32_t QAVPortTime_getTickCount(void) {
    return QAVPortTime_tickSource.load(std::memory_order_acquire)();
}

QAVPortTickSource QAVPortTime_setTickSource(QAVPortTickSource source) {
    if (source == nullptr) {
        source = &QAVPortTime_getSystemTickCount;
    }
    return QAVPortTime_tickSource.exchange(source, std::memory_order_acq_rel);
}

int QAVPortTime_getWallClock(int64_t *outSeconds, int32_t *outMilliseconds) {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        const int error = errno;
        QAVPort_setLastError(error);
        return error;
    }
    *outSeconds = static_cast<int64_t>(now.tv_sec);
    *outMilliseconds = static_cast<int32_t>(now.tv_nsec / 1000000L);
    return 0;
}
