// The monotonic clock reads the tick counter without a lock and adds the offset.
// A reading whose seconds fall far below the last seconds returned means the
// counter wrapped: the first reader to see it adds the range to the offset under
// the mutex, with generation -1 during the update and one more than before after
// it. A reader that finds the generation changed between reading it and finishing
// its reading may have used an old offset, so it waits for the update and reads
// again.
//
// The wrap is recognised only when the reading is more than half the range behind
// the last seconds: two readers that read the counter a moment apart may store and
// compare their seconds in the other order, and that must not count as a wrap.

#include "platform/osapi/clock.h"

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"
#include "platform/port/time.h"

const QAVLogMessageTemplate QAVCLOCK_EPOCH_RANGE_xXd = {0x02030000,
                                                        "epoch range {%08x,%08X}, frequency %d Hz\n"};
// The seconds are passed as unsigned and shown as raw 32-bit hex, so a reading of -1 s prints as
// ffffffff, not as a negative number.
const QAVLogMessageTemplate QAVCLOCK_NOW_NEGATIVE_xX = {0x02030001, "now {%08x,%08X} < 0\n"};
const QAVLogMessageTemplate QAVCLOCK_ROLLOVER_xXxX = {0x02032000, "rollover {%08x,%08X} + {%08x,%08X}\n"};

// Seconds and fraction must be loaded together as one eight-byte value, or a reader could pair old
// seconds with a new fraction. Without this assertion, std::atomic could fall back to a hidden
// lock on some platforms.
static_assert(std::atomic<QAVClockTime>::is_always_lock_free, "the offset is read without a lock");

namespace {

constexpr const char *QAVSystemClock_INIT_NAME = "QAVSystemClock_init";
constexpr const char *QAVSystemClock_GET_TIME_NAME = "QAVSystemClock_getTime";
constexpr const char *QAVMonotonicClock_NEW_NAME = "QAVMonotonicClock_new";
constexpr const char *QAVMonotonicClock_GET_TIME_NAME = "QAVMonotonicClock_getTime";

// Both clocks count whole milliseconds, so the frequency and the resolution below state the same
// step and must change together.
constexpr int32_t QAVClock_FREQUENCY = 1000;
constexpr QAVClockTime QAVClock_RESOLUTION = {0, QAVClockTime_FRACTION_PER_MILLISECOND};
// 2^32 ms less one millisecond: the tick counter's largest value.
constexpr QAVClockTime QAVMonotonicClock_RANGE_LESS_RESOLUTION = {0x418937, 0x4b84df00};

// Seconds and fraction added with a carry out of the fraction; the seconds wrap
// as 32-bit integers, so an overflow shows as a negative result.
QAVClockTime QAVClockTime_addWithCarry(const QAVClockTime &left, const QAVClockTime &right) {
    // Added in 64 bits, so that the carry lands in bit 32 and can be shifted down into the
    // seconds.
    const uint64_t fraction = static_cast<uint64_t>(left.frac) + right.frac;
    // Unsigned, because signed overflow is undefined in C++; the cast back to int32_t makes the
    // negative result that getTime tests for.
    const uint32_t seconds = static_cast<uint32_t>(left.sec) + static_cast<uint32_t>(right.sec) +
                             static_cast<uint32_t>(fraction >> 32);
    return QAVClockTime{static_cast<int32_t>(seconds), static_cast<uint32_t>(fraction)};
}

// Narrows a 64-bit second count for add and subtract. Reaching 0x7fffffff yields infinity, so the
// largest finite seconds value is 0x7ffffffe; below INT32_MIN the result is pinned to that second
// with a zero fraction.
QAVClockTime QAVClockTime_ofSeconds(int64_t seconds, uint32_t fraction) {
    if (seconds >= QAVClockTime_INFINITE_SEC) {
        return QAVClockTime_INFINITE;
    }
    if (seconds < INT32_MIN) {
        return QAVClockTime{INT32_MIN, 0};
    }
    return QAVClockTime{static_cast<int32_t>(seconds), fraction};
}

int QAVClock_reservedOperation(QAVClock *) {
    return 0;
}

// Reports success without doing anything: this clock keeps no offset or last reading that could be
// cleared.
int QAVSystemClock_reset(QAVClock *) {
    return 1;
}

void QAVClock_logCreation(const char *methodName, uint32_t submoduleBit, const QAVClock *clock) {
    QAVLog_logIf(QAVLog_g_maskClock, submoduleBit, QAVLog_LEVEL_LOCAL, methodName, &QAVCLOCK_EPOCH_RANGE_xXd,
                 static_cast<unsigned int>(clock->range.sec), clock->range.frac, clock->frequency);
}

// Requires: the mutex is not held.
bool QAVMonotonicClock_waitForUpdate(QAVMonotonicClock *clock) {
    // Nothing is read or changed while the mutex is held. Taking it is just the way to wait until
    // the thread that is moving the offset has given it back.
    if (QAVOsapiSemaphore_take(clock->mutex, nullptr) != QAVOsapiSemaphore_STATUS_OK) {
        QAVLog_logIf(QAVLog_g_maskClock, QAVClock_SUBMODULE_MONOTONIC, QAVLog_LEVEL_ERROR,
                     QAVMonotonicClock_GET_TIME_NAME, &QAVLOG_MUTEX_TAKE_FAILURE);
        return false;
    }
    if (QAVOsapiSemaphore_give(clock->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        QAVLog_logIf(QAVLog_g_maskClock, QAVClock_SUBMODULE_MONOTONIC, QAVLog_LEVEL_ERROR,
                     QAVMonotonicClock_GET_TIME_NAME, &QAVLOG_MUTEX_GIVE_FAILURE);
        return false;
    }
    return true;
}

}  // namespace

int QAVClockTime_isInfinite(const QAVClockTime *time) {
    return time->sec == QAVClockTime_INFINITE_SEC ? 1 : 0;
}

// Infinity is settled before any field is compared, so two infinite times are equal even when
// their fractions differ.
int QAVClockTime_compare(const QAVClockTime *left, const QAVClockTime *right) {
    const bool leftInfinite = QAVClockTime_isInfinite(left) != 0;
    const bool rightInfinite = QAVClockTime_isInfinite(right) != 0;
    if (leftInfinite || rightInfinite) {
        return leftInfinite == rightInfinite ? 0 : (leftInfinite ? 1 : -1);
    }
    if (left->sec != right->sec) {
        return left->sec < right->sec ? -1 : 1;
    }
    // The fraction counts upward from the seconds even when they are negative: {-1, 0x80000000} is
    // -0.5 s and so greater than {-1, 0}.
    if (left->frac != right->frac) {
        return left->frac < right->frac ? -1 : 1;
    }
    return 0;
}

void QAVClockTime_add(QAVClockTime *out, const QAVClockTime *left, const QAVClockTime *right) {
    if (QAVClockTime_isInfinite(left) || QAVClockTime_isInfinite(right)) {
        *out = QAVClockTime_INFINITE;
        return;
    }
    // The carry moves into the seconds: {1, 0xc0000000} + {2, 0x80000000}, or 1.75 s + 2.5 s,
    // gives {4, 0x40000000}, which is 4.25 s. The whole result is computed before *out is
    // assigned, which is what lets out be an operand.
    const uint64_t fraction = static_cast<uint64_t>(left->frac) + right->frac;
    *out = QAVClockTime_ofSeconds(
        static_cast<int64_t>(left->sec) + right->sec + static_cast<int64_t>(fraction >> 32),
        static_cast<uint32_t>(fraction));
}

void QAVClockTime_subtract(QAVClockTime *out, const QAVClockTime *left, const QAVClockTime *right) {
    if (QAVClockTime_isInfinite(left)) {
        *out = QAVClockTime_INFINITE;
        return;
    }
    // The unsigned fraction difference wraps by itself, and the borrow pays for it: {3,
    // 0x40000000} - {1, 0x80000000}, or 3.25 s - 1.5 s, gives {1, 0xc0000000}, which is 1.75 s.
    const int64_t borrow = left->frac < right->frac ? 1 : 0;
    *out = QAVClockTime_ofSeconds(static_cast<int64_t>(left->sec) - right->sec - borrow,
                                  left->frac - right->frac);
}

// No input overflows: the largest count gives 4294967 seconds, and 999 fraction units still fit in
// 32 bits. For example, 2500 ms becomes 2 seconds and 500 units.
void QAVClockTime_fromMilliseconds(QAVClockTime *out, uint32_t milliseconds) {
    out->sec = static_cast<int32_t>(milliseconds / 1000);
    out->frac = (milliseconds % 1000) * QAVClockTime_FRACTION_PER_MILLISECOND;
}

uint32_t QAVClockTime_toMilliseconds(const QAVClockTime *time) {
    if (QAVClockTime_isInfinite(time)) {
        return 0xffffffff;
    }
    if (time->sec < 0) {
        return 0;
    }
    // f * 1000 / 2^32 rounded, in 32 bits: f / 2^22 is f * 1024 / 2^32, and
    // 1 - 1/128 - 1/64 is 1000/1024. The sum cannot pass 2^32.
    const uint32_t fraction = time->frac;
    // Adding 2^21, half of the divisor 2^22, rounds to the nearest millisecond. The fraction unit
    // is slightly less than a true millisecond, so plain truncation could lose one on the way back
    // from QAVClockTime_fromMilliseconds.
    uint32_t milliseconds = (fraction - (fraction >> 7) - (fraction >> 6) + (1u << 21)) >> 22;
    uint64_t seconds = static_cast<uint64_t>(time->sec);
    // A fraction close to a full second rounds to 1000: {1, 0xffffffff} becomes 2 seconds and 0
    // ms, so 2000.
    if (milliseconds >= 1000) {
        milliseconds -= 1000;
        seconds += 1;
    }
    const uint64_t total = seconds * 1000u + milliseconds;
    // The cap stops one short of 0xffffffff, so that a long finite time is not mistaken for the
    // infinite one.
    return total > 0xfffffffeu ? 0xfffffffeu : static_cast<uint32_t>(total);
}

// Derived from the range alone, without reading the clock. For the system clock's infinite range
// this gives {0x7ffffffe, 0xffffffff}, the largest finite time.
int QAVClock_getMaxTime(QAVClock *clock, QAVClockTime *outTime) {
    outTime->sec = clock->range.sec - 1;
    outTime->frac = clock->range.frac;
    return 1;
}

QAVClock *QAVSystemClock_init(void) {
    QAVClock *clock = nullptr;
    if (QAVOsapiHeap_allocateStructure(&clock, QAVClock) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskClock, QAVClock_SUBMODULE_SYSTEM, QAVLog_LEVEL_ERROR,
                     QAVSystemClock_INIT_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                     static_cast<int>(sizeof(QAVClock)));
        return nullptr;
    }
    clock->getTime = QAVSystemClock_getTime;
    clock->reserved = QAVClock_reservedOperation;
    clock->getMaxTime = QAVClock_getMaxTime;
    clock->reset = QAVSystemClock_reset;
    clock->range = QAVClockTime_INFINITE;
    clock->resolution = QAVClock_RESOLUTION;
    clock->frequency = QAVClock_FREQUENCY;
    QAVClock_logCreation(QAVSystemClock_INIT_NAME, QAVClock_SUBMODULE_SYSTEM, clock);
    return clock;
}

void QAVSystemClock_delete(QAVClock *clock) {
    if (clock == nullptr) {
        return;
    }
    memset(static_cast<void *>(clock), 0, sizeof(*clock));
    QAVOsapiHeap_freeStructure(clock);
}

// The clock argument is not used. On failure *outTime is left as it was, and a failed port call
// returns 0 without a log line.
int QAVSystemClock_getTime(QAVClock *, QAVClockTime *outTime) {
    int64_t seconds = 0;
    int32_t milliseconds = 0;
    if (QAVPortTime_getWallClock(&seconds, &milliseconds) != 0) {
        return 0;
    }
    // The seconds are cut to 32 bits, so a count from 0x80000000 on turns negative and is refused
    // below.
    const QAVClockTime now = {static_cast<int32_t>(static_cast<uint32_t>(seconds)),
                              static_cast<uint32_t>(milliseconds) * QAVClockTime_FRACTION_PER_MILLISECOND};
    if (now.sec < 0) {
        QAVLog_logIf(QAVLog_g_maskClock, QAVClock_SUBMODULE_SYSTEM, QAVLog_LEVEL_ERROR,
                     QAVSystemClock_GET_TIME_NAME, &QAVCLOCK_NOW_NEGATIVE_xX,
                     static_cast<unsigned int>(now.sec), now.frac);
        return 0;
    }
    *outTime = now;
    return 1;
}

QAVClock *QAVMonotonicClock_new(void) {
    QAVMonotonicClock *clock = nullptr;
    if (QAVOsapiHeap_allocateStructure(&clock, QAVMonotonicClock) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskClock, QAVClock_SUBMODULE_MONOTONIC, QAVLog_LEVEL_ERROR,
                     QAVMonotonicClock_NEW_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                     static_cast<int>(sizeof(QAVMonotonicClock)));
        return nullptr;
    }
    // The heap hands out zero-filled memory, and zero is a valid state of every
    // atomic field here.
    clock->mutex = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr);
    // The mutex is made before the operations are filled in, so on failure just the structure has
    // to be freed.
    if (clock->mutex == nullptr) {
        QAVLog_logIf(QAVLog_g_maskClock, QAVClock_SUBMODULE_MONOTONIC, QAVLog_LEVEL_ERROR,
                     QAVMonotonicClock_NEW_NAME, &QAVLOG_CREATION_FAILURE_s, "mutex");
        QAVOsapiHeap_freeStructure(clock);
        return nullptr;
    }
    clock->parent.getTime = QAVMonotonicClock_getTime;
    clock->parent.reserved = QAVClock_reservedOperation;
    clock->parent.getMaxTime = QAVClock_getMaxTime;
    clock->parent.reset = QAVMonotonicClock_reset;
    clock->parent.resolution = QAVClock_RESOLUTION;
    // {4294967, 295 units} plus one unit gives {4294967, 296 units}, that is 4294967.296 s or 2^32
    // ms. Built from the same units as the readings, it makes tick 0 after a wrap follow tick
    // 0xffffffff by exactly one unit.
    clock->parent.range =
        QAVClockTime_addWithCarry(QAVMonotonicClock_RANGE_LESS_RESOLUTION, clock->parent.resolution);
    clock->parent.frequency = QAVClock_FREQUENCY;
    QAVMonotonicClock_reset(&clock->parent);
    QAVClock_logCreation(QAVMonotonicClock_NEW_NAME, QAVClock_SUBMODULE_MONOTONIC, &clock->parent);
    // parent is the first member, so this is also the address of the whole structure; the casts in
    // delete, reset and getTime depend on that.
    return &clock->parent;
}

// No other thread may still be using the clock. The mutex is deleted first, because the memset
// wipes the pointer to it.
void QAVMonotonicClock_delete(QAVClock *clock) {
    if (clock == nullptr) {
        return;
    }
    auto *monotonic = reinterpret_cast<QAVMonotonicClock *>(clock);
    QAVOsapiSemaphore_delete(monotonic->mutex);
    memset(static_cast<void *>(monotonic), 0, sizeof(*monotonic));
    QAVOsapiHeap_freeStructure(monotonic);
}

// The stores are separate and made without the mutex, so a getTime running at the same time could
// combine old and new values. Afterwards readings start again from the bare tick counter, with
// earlier wraps forgotten.
int QAVMonotonicClock_reset(QAVClock *clock) {
    auto *monotonic = reinterpret_cast<QAVMonotonicClock *>(clock);
    monotonic->offset.store(QAVClockTime_ZERO);
    monotonic->lastSec.store(0);
    monotonic->generation.store(0);
    return 1;
}

int QAVMonotonicClock_getTime(QAVClock *clock, QAVClockTime *outTime) {
    auto *monotonic = reinterpret_cast<QAVMonotonicClock *>(clock);
    // Loaded before the counter and the offset, so that an offset update after this point shows up
    // as a changed generation in the check below.
    int32_t generation = monotonic->generation.load();
    int32_t lastSec = monotonic->lastSec.load();
    QAVClockTime reading;

    for (;;) {
        QAVClockTime ticks;
        QAVClockTime_fromMilliseconds(&ticks, QAVPortTime_getTickCount());
        reading = QAVClockTime_addWithCarry(ticks, monotonic->offset.load());

        // -1 means the generation was captured in the middle of an update; a mismatch means an
        // update began or finished since. Either way the offset just used may not fit the ticks.
        if (generation == -1 || monotonic->generation.load() != generation) {
            // Another thread is updating or has updated the offset.
            if (!QAVMonotonicClock_waitForUpdate(monotonic)) {
                return 0;
            }
            // Both values are taken afresh, since the old last seconds belong to the time before
            // the update, and then the counter is read again.
            generation = monotonic->generation.load();
            lastSec = monotonic->lastSec.load();
            continue;
        }
        // Half the range is 2147483 s. If the last seconds were 4294967 and the counter restarted
        // at 5 ms, the difference of 4294967 is a wrap; a reader overtaken by another sees a
        // difference of a second or so and is not. The subtraction is widened so that it cannot
        // overflow.
        if (static_cast<int64_t>(lastSec) - reading.sec <= clock->range.sec / 2) {
            // Stored just when it advances, so a slower reader does not normally pull the last
            // seconds back; a small step back from racing stores stays within the half-range
            // margin.
            if (reading.sec > lastSec) {
                monotonic->lastSec.store(reading.sec);
            }
            break;
        }

        // The counter wrapped since the last reading.
        if (QAVOsapiSemaphore_take(monotonic->mutex, nullptr) != QAVOsapiSemaphore_STATUS_OK) {
            QAVLog_logIf(QAVLog_g_maskClock, QAVClock_SUBMODULE_MONOTONIC, QAVLog_LEVEL_ERROR,
                         QAVMonotonicClock_GET_TIME_NAME, &QAVLOG_MUTEX_TAKE_FAILURE);
            return 0;
        }
        // Several readers may notice the same wrap. Whoever gets the mutex later finds the
        // generation changed and skips the update; adding the range twice would throw the clock
        // about 49.7 days ahead.
        if (monotonic->generation.load() == generation) {
            // The order matters: -1 goes out before the new offset and the next generation after
            // it, so a reader that picked up the new offset cannot still find its old generation.
            monotonic->generation.store(-1);
            monotonic->offset.store(QAVClockTime_addWithCarry(monotonic->offset.load(), clock->range));
            monotonic->generation.store(generation + 1);
            QAVLog_logIf(QAVLog_g_maskClock, QAVClock_SUBMODULE_MONOTONIC, QAVLog_LEVEL_PERIODIC,
                         QAVMonotonicClock_GET_TIME_NAME, &QAVCLOCK_ROLLOVER_xXxX,
                         static_cast<unsigned int>(reading.sec), reading.frac,
                         static_cast<unsigned int>(clock->range.sec), clock->range.frac);
        }
        if (QAVOsapiSemaphore_give(monotonic->mutex) != QAVOsapiSemaphore_STATUS_OK) {
            QAVLog_logIf(QAVLog_g_maskClock, QAVClock_SUBMODULE_MONOTONIC, QAVLog_LEVEL_ERROR,
                         QAVMonotonicClock_GET_TIME_NAME, &QAVLOG_MUTEX_GIVE_FAILURE);
            return 0;
        }
        // This reading was made with the old offset, whether this thread or another did the
        // update, so the range is added here once. At 5 ms after the restart, {0, 5 units} becomes
        // {4294967, 301 units}, six units past the last tick before the wrap.
        reading = QAVClockTime_addWithCarry(reading, clock->range);
        monotonic->lastSec.store(reading.sec);
        break;
    }

    // Every added range brings the seconds nearer to the 32-bit limit; a sum beyond it comes out
    // negative and is reported as a failure, with *outTime left unwritten.
    if (reading.sec < 0) {
        QAVLog_logIf(QAVLog_g_maskClock, QAVClock_SUBMODULE_MONOTONIC, QAVLog_LEVEL_ERROR,
                     QAVMonotonicClock_GET_TIME_NAME, &QAVCLOCK_NOW_NEGATIVE_xX,
                     static_cast<unsigned int>(reading.sec), reading.frac);
        return 0;
    }
    *outTime = reading;
    return 1;
}
