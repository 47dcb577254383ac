// The API's views of a GUID and of a presentation time, shared by both reader queues and by
// the C API's time conversions.
//
// Nanoseconds and 2^-32 s fractions convert into each other rounded to the nearest unit, so that
// a value that is exact in the other unit stays exact (half a second is 0x80000000, as every
// vendor puts it on the wire) and a duration survives a round trip through the wire: a
// nanosecond is more than four fraction units, so rounding to the nearest fraction and back to
// the nearest nanosecond gives the nanoseconds we started from.

#include "pres/reader/dds_conversions.h"

#include <cstdint>

#include "pres/reader/reader_state.h"

uint32_t DDS_Time_nanosecondsToFractionI(uint32_t nanoseconds) {
    constexpr uint64_t nanosecondsPerSecond = 1000000000u;
    // Whole seconds in a larger value wrap away, as they would in a 32-bit fraction; below a
    // second the rounded product stays below 2^32 (999999999 gives 0xFFFFFFFC).
    const uint64_t below = nanoseconds % nanosecondsPerSecond;
    return static_cast<uint32_t>(((below << 32) + nanosecondsPerSecond / 2) / nanosecondsPerSecond);
}

void DDS_GUID_to_octetsI(DDS_GUID_t *out, const uint32_t words[4]) {
    for (int word = 0; word < 4; ++word) {
        for (int octet = 0; octet < 4; ++octet) {
            out->value[word * 4 + octet] = static_cast<unsigned char>(words[word] >> (24 - 8 * octet));
        }
    }
}

void DDS_Time_from_presentation_timeI(DDS_Time_t *out, const QAVClockTime *time) {
    if (time->sec < 0) {
        out->sec = -1;
        out->nanosec = 0;
        return;
    }
    DDS_Time_from_queue_timeI(out, time);
}
