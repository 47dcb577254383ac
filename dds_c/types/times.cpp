// Durations and times between the API's {seconds, nanoseconds} and the presentation layer's
// clock time {seconds, 2^-32 s fraction}.
//
// The nanoseconds and the fraction convert into each other rounded to the nearest unit (the
// shared helpers of pres/reader/dds_conversions.h), so what another vendor puts on the wire for
// a duration is what we put there for the same duration. Infinity is a property of durations
// only: a time whose seconds are 0x7fffffff is an ordinary (far) time.

#include <cstdint>

#include "dds_c/types/presentation_conversions.h"

namespace {

constexpr uint32_t DDS_NANOSECONDS_PER_SECOND = 1000000000u;
constexpr int32_t DDS_INFINITE_SECONDS = 0x7fffffff;
constexpr uint32_t DDS_INFINITE_NANOSECONDS = 0x7fffffffu;

bool DDS_Duration_isInfinite(const DDS_Duration_t *duration) {
    return duration->sec == DDS_INFINITE_SECONDS || duration->nanosec == DDS_INFINITE_NANOSECONDS;
}

}  // namespace

void DDS_Duration_to_clock_time(const DDS_Duration_t *duration, QAVClockTime *clockTime) {
    if (DDS_Duration_isInfinite(duration)) {
        *clockTime = QAVClockTime_INFINITE;
        return;
    }
    // nanosec may hold up to four whole seconds; they move into the seconds, which stop at the
    // largest value rather than wrap into the past. Negative seconds are carried as they are.
    const int32_t carried = static_cast<int32_t>(duration->nanosec / DDS_NANOSECONDS_PER_SECOND);
    clockTime->sec =
        duration->sec > DDS_INFINITE_SECONDS - carried ? DDS_INFINITE_SECONDS : duration->sec + carried;
    clockTime->frac = DDS_Time_nanosecondsToFractionI(duration->nanosec % DDS_NANOSECONDS_PER_SECOND);
}

void DDS_Duration_from_clock_time(DDS_Duration_t *duration, const QAVClockTime *clockTime) {
    if (clockTime == nullptr || clockTime->sec == QAVClockTime_INFINITE_SEC) {
        duration->sec = DDS_INFINITE_SECONDS;
        duration->nanosec = DDS_INFINITE_NANOSECONDS;
        return;
    }
    duration->sec = clockTime->sec;
    duration->nanosec = DDS_Time_fractionToNanosecondsI(clockTime->frac);
    // The largest fractions round up to a whole second.
    if (duration->nanosec >= DDS_NANOSECONDS_PER_SECOND && duration->sec != DDS_INFINITE_SECONDS) {
        duration->nanosec -= DDS_NANOSECONDS_PER_SECOND;
        duration->sec += 1;
    }
}

int DDS_Duration_compare(const DDS_Duration_t *a, const DDS_Duration_t *b) {
    if (DDS_Duration_isInfinite(a)) {
        return DDS_Duration_isInfinite(b) ? 0 : 1;
    }
    if (DDS_Duration_isInfinite(b)) {
        return -1;
    }
    // Whole seconds in nanosec count as seconds, as the conversion to clock time carries them:
    // {0, 1500000000} is longer than {1, 0}, and a QoS check must not take it for shorter.
    const int64_t aSec = int64_t{a->sec} + a->nanosec / DDS_NANOSECONDS_PER_SECOND;
    const int64_t bSec = int64_t{b->sec} + b->nanosec / DDS_NANOSECONDS_PER_SECOND;
    if (aSec != bSec) {
        return aSec > bSec ? 1 : -1;
    }
    const DDS_UnsignedLong aNano = a->nanosec % DDS_NANOSECONDS_PER_SECOND;
    const DDS_UnsignedLong bNano = b->nanosec % DDS_NANOSECONDS_PER_SECOND;
    if (aNano != bNano) {
        return aNano > bNano ? 1 : -1;
    }
    return 0;
}

void DDS_Time_to_presentation_timeI(const DDS_Time_t *time, QAVClockTime *clockTime) {
    if (time->sec < 0) {
        clockTime->sec = -1;
        clockTime->frac = 0;
        return;
    }
    // Unlike a duration's, a time's nanosec is taken as it stands, without carrying whole
    // seconds out of it: a nanosec of a second or more gives a wrapped fraction.
    clockTime->sec = time->sec;
    clockTime->frac = DDS_Time_nanosecondsToFractionI(time->nanosec);
}
