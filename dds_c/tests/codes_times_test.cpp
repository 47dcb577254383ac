// The conversions between the API and the presentation layer: return codes, durations and
// times (bit-exact, with their carries, saturation and infinity), status masks, policy ids,
// the incompatible-QoS count sequence, and the handle and exclusive-area comparisons.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dds_c/dds_status.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/tests/log_capture.h"
#include "pres/service/ps_status.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/cdr/stream.h"

namespace ddsctest {
namespace {

// Pins conversions between API values and presentation-layer values, mostly with tables whose rows
// hold an input, the expected result and often a name for the failure message. The duration tests
// build on one another: the tables fix single values, the sweep checks the rounding arithmetic,
// and the wire test judges its round trips with DDS_Duration_compare, which has a table of its
// own. STATUS_BITS serves both status mask tests. The count sequence tests share a fixture that
// owns one sequence, and the ids they expect follow the policy id mapping tested just before them.
constexpr int32_t INF_SEC = 0x7fffffff;
// Either field alone makes a duration infinite: {5, INF_NSEC} and {INF_SEC, 0} both convert to the
// infinite clock time. The test for nanosec is for this exact value, not for a range, so
// 0x80000000 nanoseconds is still a finite span.
constexpr uint32_t INF_NSEC = 0x7fffffffu;

// ---- return codes ----

TEST(ReturnCodeTest, PresentationCodesMapOntoTheApiCodes) {
    // Success on the presentation side is 0x020D1000, not 0, so a plain 0 has to come out as an
    // error. The rows run through the family from 0x1000 to 0x1015 without a gap, then take the
    // neighbour on each side (0x020D0FFF and 0x020D1016) and the extremes of int32_t, to show that
    // a code outside the family gives DDS_RETCODE_ERROR.
    const struct {
        int32_t presentation;
        DDS_ReturnCode_t expected;
    } cases[] = {
        {0x020D1000, DDS_RETCODE_OK},
        {0x020D1001, DDS_RETCODE_ERROR},
        {0x020D1002, DDS_RETCODE_UNSUPPORTED},
        {0x020D1003, DDS_RETCODE_OUT_OF_RESOURCES},
        {0x020D1004, DDS_RETCODE_NOT_ENABLED},
        {0x020D1005, DDS_RETCODE_IMMUTABLE_POLICY},
        {0x020D1006, DDS_RETCODE_INCONSISTENT_POLICY},
        {0x020D1007, DDS_RETCODE_PRECONDITION_NOT_MET},
        {0x020D1008, DDS_RETCODE_ERROR},
        {0x020D1009, DDS_RETCODE_BAD_PARAMETER},
        {0x020D100A, DDS_RETCODE_TIMEOUT},
        {0x020D100B, DDS_RETCODE_ERROR},
        {0x020D100C, DDS_RETCODE_PRECONDITION_NOT_MET},
        {0x020D100D, DDS_RETCODE_BAD_PARAMETER},
        {0x020D100E, DDS_RETCODE_PRECONDITION_NOT_MET},
        {0x020D100F, DDS_RETCODE_PRECONDITION_NOT_MET},
        {0x020D1010, DDS_RETCODE_PRECONDITION_NOT_MET},
        {0x020D1011, DDS_RETCODE_PRECONDITION_NOT_MET},
        {0x020D1012, DDS_RETCODE_PRECONDITION_NOT_MET},
        {0x020D1013, DDS_RETCODE_ERROR},
        {0x020D1014, DDS_RETCODE_PRECONDITION_NOT_MET},
        {0x020D1015, DDS_RETCODE_ERROR},
        // outside the family
        {0x020D1016, DDS_RETCODE_ERROR},
        {0x020D0FFF, DDS_RETCODE_ERROR},
        {0, DDS_RETCODE_ERROR},
        {4, DDS_RETCODE_ERROR},
        {-1, DDS_RETCODE_ERROR},
        {INT32_MIN, DDS_RETCODE_ERROR},
        {INT32_MAX, DDS_RETCODE_ERROR},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, DDS_ReturnCode_from_presentation_return_codeI(c.presentation))
            << std::hex << "0x" << c.presentation;
    }
}

// ---- durations and times ----

struct DurationToClockCase {
    // Printed with a failed expectation, since the loop checks all rows from the same source line.
    const char *name;
    DDS_Duration_t duration;
    QAVClockTime clock;
};

// A clock fraction counts units of 2^-32 second, so one nanosecond is 4.29 units and rounds to 4.
// Nanoseconds of a second or more carry into the seconds: {-3, 2000000001} becomes -1 s with 1 ns
// left, fraction 4. When the carry passes the largest second, only the seconds saturate:
// 0xFFFFFFFF ns is 4 s and 294967295 ns, and the fraction 0x4B82FA05 is still that remainder.
TEST(DurationTest, ToClockTimeCarriesSaturatesAndKeepsInfinity) {
    const DurationToClockCase cases[] = {
        {"zero", {0, 0}, {0, 0}},
        {"one nanosecond", {0, 1}, {0, 4}},
        {"half a second", {0, 500000000u}, {0, 0x80000000u}},
        {"largest nanosecond", {0, 999999999u}, {0, 0xFFFFFFFCu}},
        {"a whole second in nanosec is carried", {1, 1500000000u}, {2, 0x80000000u}},
        {"carry reaching the largest second", {0x7FFFFFFE, 1500000000u}, {0x7FFFFFFF, 0x80000000u}},
        {"carry overflowing saturates", {0x7FFFFFFE, 0xFFFFFFFFu}, {0x7FFFFFFF, 0x4B82FA05u}},
        {"negative seconds carried unchanged", {-2, 500000000u}, {-2, 0x80000000u}},
        {"negative seconds take the carry", {-3, 2000000001u}, {-1, 4}},
        {"infinite nanosec", {5, INF_NSEC}, {0x7FFFFFFF, 0xFFFFFFFFu}},
        {"infinite seconds", {INF_SEC, 0}, {0x7FFFFFFF, 0xFFFFFFFFu}},
        {"infinite constant", {INF_SEC, INF_NSEC}, {0x7FFFFFFF, 0xFFFFFFFFu}},
    };
    for (const DurationToClockCase &c : cases) {
        // Starts from values that no row expects, so a field the conversion leaves unwritten fails
        // the comparison.
        QAVClockTime clock = {123, 456};
        DDS_Duration_to_clock_time(&c.duration, &clock);
        EXPECT_EQ(c.clock.sec, clock.sec) << c.name;
        EXPECT_EQ(c.clock.frac, clock.frac) << std::hex << c.name << " 0x" << clock.frac;
    }
}

struct ClockToDurationCase {
    const char *name;
    QAVClockTime clock;
    DDS_Duration_t duration;
};

// One fraction unit is about 0.23 ns, so the top fractions can round up to a full second.
// 0xFFFFFFFD lies 0.70 ns below the second and gives 999999999, while 0xFFFFFFFE lies 0.47 ns
// below and must carry, giving {4, 0} from 3 seconds. Seconds of 0x7FFFFFFF mean infinite whatever
// the fraction, so even a zero fraction gives INF_NSEC.
TEST(DurationTest, FromClockTimeRoundsCarriesAndKeepsInfinity) {
    const ClockToDurationCase cases[] = {
        {"zero", {0, 0}, {0, 0}},
        {"four units", {0, 4}, {0, 1}},
        {"back from the largest nanosecond", {0, 0xFFFFFFFCu}, {0, 999999999u}},
        {"half", {7, 0x80000000u}, {7, 500000000u}},
        {"third largest fraction stays below the second", {3, 0xFFFFFFFDu}, {3, 999999999u}},
        {"largest fraction carries", {3, 0xFFFFFFFFu}, {4, 0}},
        {"second largest fraction carries", {3, 0xFFFFFFFEu}, {4, 0}},
        {"carry into the largest second", {0x7FFFFFFE, 0xFFFFFFFFu}, {0x7FFFFFFF, 0}},
        {"negative seconds kept", {-5, 0x80000000u}, {-5, 500000000u}},
        {"infinite seconds whatever the fraction", {0x7FFFFFFF, 0}, {INF_SEC, INF_NSEC}},
        {"infinite clock time", {0x7FFFFFFF, 0xFFFFFFFFu}, {INF_SEC, INF_NSEC}},
    };
    for (const ClockToDurationCase &c : cases) {
        DDS_Duration_t duration = {123, 456};
        DDS_Duration_from_clock_time(&duration, &c.clock);
        EXPECT_EQ(c.duration.sec, duration.sec) << c.name;
        EXPECT_EQ(c.duration.nanosec, duration.nanosec) << c.name;
    }
    // A null clock time reads as infinite. The duration starts finite, so both fields must be
    // written for the expectations to hold.
    DDS_Duration_t duration = {1, 2};
    DDS_Duration_from_clock_time(&duration, nullptr);
    EXPECT_EQ(INF_SEC, duration.sec);
    EXPECT_EQ(INF_NSEC, duration.nanosec);
}

// Infinite spans are equal to each other whichever field marks them, and above the largest finite
// one. Finite spans compare by their total length, not field by field: {2, 1} is below {0,
// 2000000002}, which is 2 s and 2 ns. The last row carries 4 s into 0x7FFFFFFE seconds, a sum that
// no longer fits in int32_t, so the comparison must not wrap there.
TEST(DurationTest, CompareOrdersFiniteSpansBelowEveryInfiniteOne) {
    const struct {
        DDS_Duration_t a;
        DDS_Duration_t b;
        int expected;
    } cases[] = {
        {{1, 0}, {INF_SEC, 0}, -1},
        {{INF_SEC, 5}, {3, INF_NSEC}, 0},
        {{INF_SEC, 0}, {INF_SEC, INF_NSEC}, 0},
        {{3, INF_NSEC}, {0x7FFFFFFE, 999999999u}, 1},
        {{2, 5}, {2, 7}, -1},
        {{2, 7}, {2, 5}, 1},
        {{2, 5}, {2, 5}, 0},
        {{-1, 0}, {0, 0}, -1},          // seconds are signed
        {{0, 0x80000000u}, {0, 1}, 1},  // nanoseconds are unsigned
        {{3, 0}, {2, 999999999u}, 1},   // seconds first
        // whole seconds in nanosec count as seconds
        {{0, 1500000000u}, {1, 0}, 1},
        {{1, 0}, {0, 1000000000u}, 0},
        {{2, 1}, {0, 2000000002u}, -1},
        {{31535999, 2000000000u}, {31536000, 0}, 1},  // a year and a second is above a year
        {{-1, 1000000000u}, {0, 0}, 0},
        {{0x7FFFFFFE, 4000000000u}, {0x7FFFFFFE, 999999999u}, 1},
    };
    // The result is compared with exactly -1, 0 or 1, so returning some other number of the right
    // sign would fail here.
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, DDS_Duration_compare(&c.a, &c.b))
            << "{" << c.a.sec << ", " << c.a.nanosec << "} vs {" << c.b.sec << ", " << c.b.nanosec << "}";
    }
}

// Negative seconds of any size become {-1, 0} and their nanoseconds are dropped. Otherwise the
// seconds pass through untouched and only the part of nanosec below a second reaches the fraction:
// 0x7FFFFFFF ns is 2 s and 147483647 ns, and the 2 s are lost, leaving {3, 0x25C17D01}. The
// duration conversion would carry the 2 s, or here take the value as infinite, so the two
// functions cannot stand in for each other.
TEST(TimeTest, ToPresentationTimeMarksInvalidTimesAndDoesNotNormalize) {
    const struct {
        const char *name;
        DDS_Time_t time;
        QAVClockTime clock;
    } cases[] = {
        {"zero", {0, 0}, {0, 0}},
        {"one nanosecond", {0, 1}, {0, 4}},
        {"largest nanosecond", {0, 999999999u}, {0, 0xFFFFFFFCu}},
        {"invalid", {-3, 0}, {-1, 0}},
        {"invalid with nanoseconds", {-1, 999u}, {-1, 0}},
        // A time is not a span: no carry, and 0x7fffffff seconds are just a time.
        {"nanosec beyond a second wraps its whole seconds away", {5, 1500000000u}, {5, 0x80000000u}},
        {"largest seconds", {0x7FFFFFFF, 500000000u}, {0x7FFFFFFF, 0x80000000u}},
        {"nanosec 0x7fffffff is not infinite", {3, 0x7FFFFFFFu}, {3, 0x25C17D01u}},
    };
    for (const auto &c : cases) {
        QAVClockTime clock = {123, 456};
        DDS_Time_to_presentation_timeI(&c.time, &clock);
        EXPECT_EQ(c.clock.sec, clock.sec) << c.name;
        EXPECT_EQ(c.clock.frac, clock.frac) << std::hex << c.name << " 0x" << clock.frac;
    }
}

// The reader-side direction is the presentation layer's own function; this checks it against
// what the API promises.
TEST(TimeTest, FromPresentationTimeMarksInvalidTimesAndNeverTreatsThemAsInfinite) {
    // Any negative seconds become {-1, 0}, the same mark the other direction writes. Rounding up
    // carries as it does for durations, except at 0x7FFFFFFF seconds, where there is no higher
    // second: the result keeps the seconds and holds 1000000000 nanoseconds. Code that reads such
    // a time can therefore meet a nanosec equal to a whole second.
    const struct {
        const char *name;
        QAVClockTime clock;
        DDS_Time_t time;
    } cases[] = {
        {"invalid", {-1, 0}, {-1, 0}},
        {"negative with fraction", {-7, 0x80000000u}, {-1, 0}},
        {"back from the largest nanosecond", {0, 0xFFFFFFFCu}, {0, 999999999u}},
        {"carry", {9, 0xFFFFFFFFu}, {10, 0}},
        {"largest seconds do not carry", {0x7FFFFFFF, 0xFFFFFFFFu}, {0x7FFFFFFF, 1000000000u}},
        {"largest seconds are a time", {0x7FFFFFFF, 0}, {0x7FFFFFFF, 0}},
    };
    for (const auto &c : cases) {
        DDS_Time_t time = {123, 456};
        DDS_Time_from_presentation_timeI(&time, &c.clock);
        EXPECT_EQ(c.time.sec, time.sec) << c.name;
        EXPECT_EQ(c.time.nanosec, time.nanosec) << c.name;
    }
}

// Both directions round to the nearest unit: every nanosecond value below a second goes to the
// fraction nearest its exact value and comes back unchanged, and every fraction comes back as
// the nanosecond nearest its exact value. A wrong rounding moves some values by a unit; the
// sweep over small values, the values just below the top, a stride over the whole range and
// random ones finds them.
TEST(TimeTest, ConversionsRoundToTheNearestUnitAndNanosecondsSurviveTheRoundTrip) {
    // The fixed seed makes each run draw the same values, so a failure can be repeated.
    std::mt19937 random(37);
    constexpr uint32_t BLOCK = 1u << 20;
    // Splits the index into four blocks of 2^20: counting up from 0, counting down from top,
    // striding, then random. The strides are chosen so that the third block nearly spans the range
    // without passing it: 953 * 2^20 is 999292928, below 10^9, and 4093 * 2^20 is 4291821568,
    // below 2^32.
    auto sample = [&random](uint32_t i, uint32_t top, uint32_t stride) -> uint32_t {
        if (i < BLOCK) {
            return i;
        }
        if (i < 2 * BLOCK) {
            return top - (i - BLOCK);
        }
        if (i < 3 * BLOCK) {
            return (i - 2 * BLOCK) * stride;
        }
        // For the full 32-bit range top + 1 would wrap to 0 and the remainder would divide by
        // zero, so the modulus is top itself there. That leaves out only 0xFFFFFFFF, which the
        // second block has already tried as its first value.
        return static_cast<uint32_t>(random()) % (top == 0xFFFFFFFFu ? 0xFFFFFFFFu : top + 1);
    };
    // A nanosecond spans more than four fraction units, so an error of at most half a unit stays
    // well inside half a nanosecond and the value must come back exactly.
    for (uint32_t i = 0; i < 4 * BLOCK; ++i) {
        const uint32_t n = sample(i, 999999999u, 953u);
        const DDS_Duration_t duration = {0, n};
        QAVClockTime clock{};
        DDS_Duration_to_clock_time(&duration, &clock);
        // (fraction - exact) scaled by 10^9: within half a unit
        const int64_t offScaled =
            static_cast<int64_t>(clock.frac) * 1000000000 - (static_cast<int64_t>(n) << 32);
        // For n = 1 the fraction 4 gives 4000000000 - 4294967296 = -294967296, within the bound,
        // while 5 would give 705032704 and fail. Both products stay near 4.3 * 10^18 at most, so
        // the int64_t arithmetic is exact and needs no floating point.
        ASSERT_LE(std::llabs(offScaled), 500000000) << "not the nearest fraction for " << n;
        ASSERT_EQ(0, clock.sec) << n;
        DDS_Duration_t back{};
        DDS_Duration_from_clock_time(&back, &clock);
        ASSERT_EQ(0, back.sec) << n;
        ASSERT_EQ(n, back.nanosec) << "changed by the round trip";
    }
    for (uint32_t i = 0; i < 4 * BLOCK; ++i) {
        const uint32_t f = sample(i, 0xFFFFFFFFu, 4093u);
        const QAVClockTime clock = {0, f};
        DDS_Duration_t duration{};
        DDS_Duration_from_clock_time(&duration, &clock);
        // The seconds are counted in because a top fraction may carry: 0xFFFFFFFF comes back as
        // {1, 0}, and its nanosec alone would look a whole second off.
        const int64_t nanoseconds = int64_t{duration.sec} * 1000000000 + duration.nanosec;
        // (result - exact) scaled by 2^32: within half a nanosecond
        const int64_t offScaled = (nanoseconds << 32) - static_cast<int64_t>(f) * 1000000000;
        // Half a nanosecond in this scale is 2^31. For f = 4 the result of 1 ns gives 2^32 -
        // 4000000000 = 294967296, well inside it.
        ASSERT_LE(std::llabs(offScaled), int64_t{1} << 31) << "not the nearest nanosecond for " << f;
        // A result rounded to a full second without the carry would be near enough for the check
        // above, but would leave 1000000000 here.
        ASSERT_LT(duration.nanosec, 1000000000u) << "fraction " << f;
    }
}

// What another vendor puts on the wire for a duration (the deadline parameter's value, little-endian
// seconds then fraction, as a Cyclone DDS 0.10 reader announced it in a capture on loopback;
// infinite from its reliability's maximum blocking time, since it leaves an infinite deadline out)
// against ours. That vendor rounds up where we round to the nearest unit, so the two may differ by
// one unit and never more; its value converts back to the very duration it was made from, and so
// does ours.
TEST(DurationTest, WireValuesMatchAnotherVendorsWithinOneUnitAndSurviveTheRoundTrip) {
    // The two sides differ where the exact fraction is not whole and lies nearer the lower unit: 1
    // ms is 4294967.296 units, 4294967 for us and 4294968 (0x00418938) for them. For 1 us,
    // 4294.967 units, rounding up and rounding to nearest meet at 4295.
    const struct {
        const char *name;
        DDS_Duration_t duration;
        uint32_t ourFraction;
        uint8_t theirs[8];
    } cases[] = {
        {"1 ns", {0, 1}, 4, {0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}},
        {"1 us", {0, 1000}, 4295, {0x00, 0x00, 0x00, 0x00, 0xc7, 0x10, 0x00, 0x00}},
        {"1 ms", {0, 1000000}, 4294967, {0x00, 0x00, 0x00, 0x00, 0x38, 0x89, 0x41, 0x00}},
        {"100 ms", {0, 100000000}, 0x1999999Au, {0x00, 0x00, 0x00, 0x00, 0x9a, 0x99, 0x99, 0x19}},
        {"300 ms", {0, 300000000}, 1288490189u, {0x00, 0x00, 0x00, 0x00, 0xcd, 0xcc, 0xcc, 0x4c}},
        {"500 ms", {0, 500000000}, 0x80000000u, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
        {"999999999 ns", {0, 999999999}, 0xFFFFFFFCu, {0x00, 0x00, 0x00, 0x00, 0xfc, 0xff, 0xff, 0xff}},
        {"1 s", {1, 0}, 0, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"a day and 123456789 ns",
         {86400, 123456789},
         0x1F9ADD37u,
         {0x80, 0x51, 0x01, 0x00, 0x38, 0xdd, 0x9a, 0x1f}},
        {"infinite", {INF_SEC, INF_NSEC}, 0xFFFFFFFFu, {0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff}},
    };
    for (const auto &c : cases) {
        // Adds the row's name to each failure in this pass, including those whose own message does
        // not carry it.
        SCOPED_TRACE(c.name);
        QAVClockTime ours{};
        DDS_Duration_to_clock_time(&c.duration, &ours);
        EXPECT_EQ(c.ourFraction, ours.frac);
        char octets[8] = {};
        QAVCdrStream out = {};
        QAVCdrStream_setBuffer(&out, octets, sizeof(octets));
        // The byte order is set on both streams because the captured octets are little-endian
        // whatever the host is. A clock time travels as a pair of 32-bit words, seconds first.
        QAVCdrStream_setByteOrder(&out, QAVCdr_LITTLE_ENDIAN);
        ASSERT_TRUE(QAVCdrStream_serializeWordPair(nullptr, &ours, &out, 0, 0, 0, nullptr));

        // The row is const and holds uint8_t, so its octets are copied into a writable char buffer
        // for the stream.
        char theirOctets[8];
        memcpy(theirOctets, c.theirs, sizeof(theirOctets));
        QAVCdrStream in = {};
        QAVCdrStream_setBuffer(&in, theirOctets, sizeof(theirOctets));
        QAVCdrStream_setByteOrder(&in, QAVCdr_LITTLE_ENDIAN);
        QAVClockTime theirs{};
        ASSERT_TRUE(QAVCdrStream_deserializeWordPair(nullptr, &theirs, &in, 0, 0, 0, nullptr));
        EXPECT_EQ(theirs.sec, ours.sec);
        // The subtraction is unsigned, so this one check bounds both sides: theirs must equal ours
        // or be one above. If theirs were one below, the difference would wrap to 0xFFFFFFFF and
        // fail.
        EXPECT_LE(theirs.frac - ours.frac, 1u) << "ours " << ours.frac << ", theirs " << theirs.frac;
        if (ours.frac == theirs.frac) {
            // Where the fractions agree, and the seconds were just compared, our serialized octets
            // must match the captured ones byte for byte. This checks word order and byte order,
            // not only the numbers.
            EXPECT_EQ(0, memcmp(octets, c.theirs, sizeof(octets)));
        }

        // Both values must lead back to the same duration. For 1 ns, fraction 4 is 0.93 ns and
        // fraction 5 is 1.16 ns, and each rounds to 1.
        for (const QAVClockTime &wire : {ours, theirs}) {
            DDS_Duration_t back{};
            DDS_Duration_from_clock_time(&back, &wire);
            EXPECT_EQ(0, DDS_Duration_compare(&back, &c.duration))
                << "{" << back.sec << ", " << back.nanosec << "} from fraction " << wire.frac;
        }
    }
}

// ---- status masks ----

struct StatusBitCase {
    // One bit in the API's numbering, paired below with the bit that carries the same status in
    // the presentation layer's numbering.
    DDS_StatusMask dds;
    uint32_t presentation;
};

// The two numberings follow different orders, so the mapping cannot be a shift and each pair is
// listed. The last two rows have no named status: they are the top two bits of the API mask and
// sit at 0x10000 and 0x20000 on the other side. Presentation bit 0x1000 is absent on purpose,
// since it has no counterpart in the API. A newly mapped bit needs a row here and new expected
// values in the whole-mask test.
constexpr StatusBitCase STATUS_BITS[] = {
    {DDS_INCONSISTENT_TOPIC_STATUS, 0x00001u},
    {DDS_OFFERED_DEADLINE_MISSED_STATUS, 0x00200u},
    {DDS_REQUESTED_DEADLINE_MISSED_STATUS, 0x00020u},
    {DDS_OFFERED_INCOMPATIBLE_QOS_STATUS, 0x00400u},
    {DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS, 0x00040u},
    {DDS_SAMPLE_LOST_STATUS, 0x00002u},
    {DDS_SAMPLE_REJECTED_STATUS, 0x00008u},
    {DDS_DATA_ON_READERS_STATUS, 0x00004u},
    {DDS_DATA_AVAILABLE_STATUS, 0x00080u},
    {DDS_LIVELINESS_LOST_STATUS, 0x00100u},
    {DDS_LIVELINESS_CHANGED_STATUS, 0x00010u},
    {DDS_PUBLICATION_MATCHED_STATUS, 0x02000u},
    {DDS_SUBSCRIPTION_MATCHED_STATUS, 0x04000u},
    {DDS_DATA_WRITER_INSTANCE_REPLACED_STATUS, 0x40000u},
    {DDS_RELIABLE_WRITER_CACHE_CHANGED_STATUS, 0x08000u},
    {DDS_RELIABLE_READER_ACTIVITY_CHANGED_STATUS, 0x00800u},
    {0x40000000u, 0x10000u},
    {0x80000000u, 0x20000u},
};

// Sends each bit through alone, in both directions, so two bits that were swapped, which a full
// mask would hide, show up as a wrong result.
TEST(StatusMaskTest, EachMappedBitMovesBothWays) {
    // The standard's status kinds keep the standard's values.
    EXPECT_EQ(0x1u, DDS_INCONSISTENT_TOPIC_STATUS);
    EXPECT_EQ(0x4000u, DDS_SUBSCRIPTION_MATCHED_STATUS);
    for (const StatusBitCase &c : STATUS_BITS) {
        EXPECT_EQ(c.presentation, DDS_StatusMask_to_presentation_maskI(c.dds)) << std::hex << "0x" << c.dds;
        EXPECT_EQ(c.dds, DDS_StatusMask_from_presentation_maskI(c.presentation))
            << std::hex << "0x" << c.presentation;
    }
}

// Bits without a partner are dropped silently in either direction. 0xFFFFFFFF gives 0x7EFFF: the
// nineteen lowest bits without 0x1000. In the other direction 0x6FFFF contains 0x1000, which adds
// nothing to the result.
TEST(StatusMaskTest, WholeMasksKeepOnlyTheMappedBits) {
    const struct {
        const char *name;
        uint32_t in;
        bool toPresentation;
        uint32_t expected;
    } cases[] = {
        {"data available alone", 0x00000400u, true, 0x80u},
        {"every bit below the two carried ones", 0x3FFFFFFFu, true, 0x4EFFFu},
        {"all", 0xFFFFFFFFu, true, 0x7EFFFu},
        {"unmapped only", 0x00000018u | 0x00008000u | 0x00400000u | 0x3C000000u, true, 0},
        {"presentation all but 0x10000", 0x6FFFFu, false, 0x83807FE7u},
        {"presentation remote writer active only", 0x01000u, false, 0},
        {"presentation above its bits", 0xFFF80000u, false, 0},
        {"none", 0, true, 0},
    };
    for (const auto &c : cases) {
        const uint32_t got = c.toPresentation ? DDS_StatusMask_to_presentation_maskI(c.in)
                                              : DDS_StatusMask_from_presentation_maskI(c.in);
        EXPECT_EQ(c.expected, got) << c.name << std::hex << ": 0x" << got;
    }
    // The sixteen mapped DDS bits below 0x40000000, and every mapped bit but 0x40000000, spelled out.
    uint32_t below = 0;
    // Collected from STATUS_BITS rather than written as a number, so the two checks at the end tie
    // the whole-mask results to the single-bit table.
    uint32_t allButCarried = 0;
    for (const StatusBitCase &c : STATUS_BITS) {
        below |= c.dds < 0x40000000u ? c.dds : 0;
        allButCarried |= c.dds != 0x40000000u ? c.dds : 0;
    }
    // A trip to the presentation side and back acts as a filter: of the thirty bits set in
    // 0x3FFFFFFF only those listed in the table return.
    EXPECT_EQ(below,
              DDS_StatusMask_from_presentation_maskI(DDS_StatusMask_to_presentation_maskI(0x3FFFFFFFu)));
    EXPECT_EQ(allButCarried, DDS_StatusMask_from_presentation_maskI(0x6FFFFu));
}

// ---- policy ids and the count sequence ----

TEST(QosPolicyIdTest, PresentationIdsMapAndUnknownOnesAreLogged) {
    // Above 14 the numberings drift apart. The presentation side leaves 15 unused, so 16 to 20 map
    // one lower, and 21 goes to an id above 1000, so 22 to 24 map two lower. From 25 to 28 the ids
    // are above 1000 again, and 29 returns to the low range as 23.
    const struct {
        int32_t presentation;
        DDS_QosPolicyId_t expected;
    } cases[] = {
        // 0 .. 14 are the standard's ids on both sides
        {0, 0},     {1, 1},     {2, 2},     {3, 3},     {4, 4},   {5, 5},   {6, 6},   {7, 7},
        {8, 8},     {9, 9},     {10, 10},   {11, 11},   {12, 12}, {13, 13}, {14, 14}, {16, 15},
        {17, 16},   {18, 17},   {19, 18},   {20, 19},   {22, 20}, {23, 21}, {24, 22}, {21, 1022},
        {25, 1021}, {26, 1025}, {27, 1026}, {28, 1028}, {29, 23},
    };
    for (const auto &c : cases) {
        // A new capture for each id ties an unexpected line to the id that caused it. A known id
        // must convert without logging anything.
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_EQ(c.expected, DDS_QosPolicyId_from_presentation_idI(c.presentation)) << c.presentation;
        EXPECT_TRUE(capture.lines().empty()) << c.presentation << ": " << capture.text();
    }
    // The names carry the standard's numbers.
    EXPECT_EQ(5, DDS_LATENCYBUDGET_QOS_POLICY_ID);
    EXPECT_EQ(15, DDS_ENTITYFACTORY_QOS_POLICY_ID);
    EXPECT_EQ(22, DDS_DURABILITYSERVICE_QOS_POLICY_ID);
    EXPECT_EQ(23, DDS_DATAREPRESENTATION_QOS_POLICY_ID);
    // Takes the hole at 15, the first values outside the range on either side (-1 and 30) and the
    // int32_t extremes. The result is -1 and an error line; the caller gets no other sign.
    for (int32_t unknown : {15, -1, 30, INT32_MIN, INT32_MAX}) {
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_EQ(-1, DDS_QosPolicyId_from_presentation_idI(unknown)) << unknown;
        EXPECT_TRUE(capture.contains(
            "DDS_QosPolicyId_from_presentation_idI:ERROR: Failed to get policy ID (unknown ID)\n"))
            << unknown << ": " << capture.text();
    }
}

// Owns a count sequence for one test and finalizes it whatever happens.
class QosPolicyCountSeqTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so neither contents nor capacity pass from one
    // test to the next.
    void SetUp() override { DDS_QosPolicyCountSeq_initialize(&seq_); }
    // A test may end with a lent buffer still in place, as the refusal test does. The loan is
    // given back first, so that finalize meets a sequence that owns its storage. gtest also calls
    // this after a failed ASSERT has left the test body early.
    void TearDown() override {
        if (!DDS_QosPolicyCountSeq_has_ownership(&seq_)) {
            DDS_QosPolicyCountSeq_unloan(&seq_);
        }
        DDS_QosPolicyCountSeq_finalize(&seq_);
    }
    // {policy id, count} of every element in use.
    std::string contents() {
        // Puts order, ids, counts and length into one string, so a single comparison covers them
        // all and a failure prints the whole sequence. Only elements within the length are read,
        // not the spare room up to the maximum; an empty string means length 0.
        std::string text;
        for (DDS_Long i = 0; i < DDS_QosPolicyCountSeq_get_length(&seq_); ++i) {
            const DDS_QosPolicyCount *entry = DDS_QosPolicyCountSeq_get_reference(&seq_, i);
            text += "(" + std::to_string(entry->policy_id) + "," + std::to_string(entry->count) + ")";
        }
        return text;
    }
    DDS_QosPolicyCountSeq seq_ = DDS_SEQUENCE_INITIALIZER;
};

// All rows convert into the same sequence, so each conversion must replace what the one before
// left: after three entries, the unknown id row must give just "(-1,7)". A pair is kept only if
// its count is above zero. An unknown id does not fail the conversion; its count is kept under -1.
TEST_F(QosPolicyCountSeqTest, KeepsThePositiveCountsInOrderWithTheirIdsMapped) {
    const struct {
        const char *name;
        std::vector<PRESQosPolicyCount> pairs;
        const char *expected;
    } cases[] = {
        {"zero counts are skipped", {{2, 3}, {4, 0}, {11, 1}}, "(2,3)(11,1)"},
        {"negative counts are skipped", {{11, -2}, {6, 4}}, "(6,4)"},
        {"own and moved ids", {{21, 1}, {16, 2}, {28, 5}}, "(1022,1)(15,2)(1028,5)"},
        {"an unknown id is kept as -1", {{15, 7}}, "(-1,7)"},
        {"nothing incompatible", {{11, 0}, {6, 0}}, ""},
        {"no pairs", {}, ""},
    };
    for (const auto &c : cases) {
        // The row with id 15 makes the id mapping log an error. The capture is here to take that
        // line; nothing is checked on it.
        LogCapture capture(&QAVLog_g_maskDds);
        const int32_t n = static_cast<int32_t>(c.pairs.size());
        // For the row without pairs data() may be null; a null pointer is accepted when the count
        // is 0.
        EXPECT_EQ(DDS_RETCODE_OK, DDS_QosPolicyCountSeq_from_presentation_sequence(&seq_, c.pairs.data(), n))
            << c.name;
        EXPECT_EQ(c.expected, contents()) << c.name;
        // Grown to hold every pair, exactly, and kept for the next conversion.
        EXPECT_GE(DDS_QosPolicyCountSeq_get_maximum(&seq_), n) << c.name;
    }
}

// Capacity follows the number of pairs passed in, not the number kept: only two of the counts are
// positive here, yet the maximum becomes PRES_QOS_POLICY_COUNT.
TEST_F(QosPolicyCountSeqTest, GrowsToExactlyThePairCountAndNeverShrinksItsMaximum) {
    PRESIncompatibleQosStatus status{};
    // Fills the status in the order of the presentation layer's own id table. The entries at
    // positions 0 and 4 get a count, and the expected text shows their ids to be 11 and 2, in
    // table order rather than sorted by id.
    for (int32_t i = 0; i < PRES_QOS_POLICY_COUNT; ++i) {
        status.policies[i] = {PRES_INCOMPATIBLE_QOS_POLICY_IDS[i], i == 0 || i == 4 ? 1 : 0};
    }
    ASSERT_EQ(DDS_RETCODE_OK, DDS_QosPolicyCountSeq_from_presentation_sequence(&seq_, status.policies,
                                                                               PRES_QOS_POLICY_COUNT));
    EXPECT_EQ(PRES_QOS_POLICY_COUNT, DDS_QosPolicyCountSeq_get_maximum(&seq_));
    EXPECT_EQ("(11,1)(2,1)", contents());

    // A shorter conversion into the grown sequence lowers the length to 1 and leaves the maximum
    // alone, so a sequence that is reused does not allocate again for fewer pairs.
    const PRESQosPolicyCount one[] = {{5, 9}};
    ASSERT_EQ(DDS_RETCODE_OK, DDS_QosPolicyCountSeq_from_presentation_sequence(&seq_, one, 1));
    EXPECT_EQ(PRES_QOS_POLICY_COUNT, DDS_QosPolicyCountSeq_get_maximum(&seq_));
    EXPECT_EQ("(5,9)", contents());
}

TEST_F(QosPolicyCountSeqTest, ASequenceThatCannotHoldThePairsIsRefused) {
    // Lends two elements, both in use, from an array the test can inspect. The sequence does not
    // own this memory, so it cannot grow it.
    DDS_QosPolicyCount lent[2] = {{1, 1}, {2, 2}};
    ASSERT_TRUE(DDS_QosPolicyCountSeq_loan_contiguous(&seq_, lent, 2, 2));
    const PRESQosPolicyCount pairs[] = {{2, 3}, {4, 0}, {11, 1}};
    {
        LogCapture capture(&QAVLog_g_maskDds);
        // The three pairs hold only two positive counts, which would fit in the two lent elements.
        // The request is refused all the same, because room is needed for every pair before any is
        // filtered out.
        EXPECT_EQ(DDS_RETCODE_OUT_OF_RESOURCES,
                  DDS_QosPolicyCountSeq_from_presentation_sequence(&seq_, pairs, 3));
        EXPECT_TRUE(
            capture.contains("DDS_QosPolicyCountSeq_from_presentation_sequence:!unable to resize sequence\n"))
            << capture.text();
    }
    // A lent buffer with room is filled like an owned one.
    EXPECT_EQ(DDS_RETCODE_OK, DDS_QosPolicyCountSeq_from_presentation_sequence(&seq_, pairs + 1, 2));
    // Of the two pairs passed, {4, 0} is skipped, so {11, 1} lands in the first element and the
    // length falls from 2 to 1.
    EXPECT_EQ("(11,1)", contents());
    // Reads the test's own array to show that the entry was written into the lent memory and not
    // into a new buffer.
    EXPECT_EQ(11, lent[0].policy_id);
}

TEST_F(QosPolicyCountSeqTest, MissingPairsAreABadParameter) {
    LogCapture capture(&QAVLog_g_maskDds);
    // A null pointer is an error only together with a count above zero; with 0 the same pointer
    // succeeds, as the last line of this test shows.
    EXPECT_EQ(DDS_RETCODE_BAD_PARAMETER, DDS_QosPolicyCountSeq_from_presentation_sequence(&seq_, nullptr, 3));
    EXPECT_TRUE(
        capture.contains("DDS_QosPolicyCountSeq_from_presentation_sequence:ERROR: Bad parameter: pairs\n"))
        << capture.text();
    EXPECT_EQ(DDS_RETCODE_OK, DDS_QosPolicyCountSeq_from_presentation_sequence(&seq_, nullptr, 0));
}

// ---- instance handles and the exclusive-area policy ----

TEST(InstanceHandleTest, EqualityComparesValidityLengthAndSignificantOctets) {
    // All sixteen octets are distinct and none is zero, so setting any one of them to 0 is a real
    // change.
    DDS_InstanceHandle_t a = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 16, 1};
    const struct {
        const char *name;
        // Lambdas without captures convert to this plain function pointer, which lets a row hold
        // its own edit. Each edit works on a copy of the handle, so the rows do not affect each
        // other.
        void (*change)(DDS_InstanceHandle_t *h);
        bool equal;
    } cases[] = {
        {"identical", [](DDS_InstanceHandle_t *) {}, true},
        {"valid word differs", [](DDS_InstanceHandle_t *h) { h->is_valid = 2; }, false},
        {"length differs", [](DDS_InstanceHandle_t *h) { h->length = 15; }, false},
        {"last octet differs", [](DDS_InstanceHandle_t *h) { h->value[15] = 0; }, false},
        {"first octet differs", [](DDS_InstanceHandle_t *h) { h->value[0] = 0; }, false},
    };
    // Both argument orders are tried, so a comparison that trusts only one side's length or
    // validity would be caught. Setting is_valid to 2 must make the handles unequal although both
    // values are nonzero: the word is compared as it is, not as true or false.
    for (const auto &c : cases) {
        DDS_InstanceHandle_t b = a;
        c.change(&b);
        EXPECT_EQ(c.equal, DDS_InstanceHandle_equals(&a, &b) == DDS_BOOLEAN_TRUE) << c.name;
        EXPECT_EQ(c.equal, DDS_InstanceHandle_equals(&b, &a) == DDS_BOOLEAN_TRUE) << c.name;
    }
    // Octets beyond the length do not count.
    DDS_InstanceHandle_t shortA = a;
    DDS_InstanceHandle_t shortB = a;
    shortA.length = shortB.length = 4;
    // With length 4 the significant octets are 0 to 3. Index 4 is the first that must be ignored,
    // and index 3, changed next, is the last that must count, which pins the limit from both
    // sides.
    shortB.value[4] = 0xFF;
    EXPECT_TRUE(DDS_InstanceHandle_equals(&shortA, &shortB));
    shortB.value[3] = 0xFF;
    EXPECT_FALSE(DDS_InstanceHandle_equals(&shortA, &shortB));
    // With no significant octets the difference left at index 3 no longer matters, and validity
    // and length alone decide.
    shortA.length = shortB.length = 0;
    EXPECT_TRUE(DDS_InstanceHandle_equals(&shortA, &shortB));

    // The nil handle keeps the full length of 16 with zero octets and is marked invalid, so its
    // length does not tell it apart from a real handle.
    const DDS_InstanceHandle_t nil = {{0}, 16, 0};
    EXPECT_TRUE(DDS_InstanceHandle_equals(&DDS_HANDLE_NIL, &nil));
    EXPECT_FALSE(DDS_InstanceHandle_equals(&DDS_HANDLE_NIL, &a));
    // Two null pointers count as equal, and a null never equals a handle, so callers may compare
    // optional handles without checking them first.
    EXPECT_TRUE(DDS_InstanceHandle_equals(nullptr, nullptr));
    EXPECT_FALSE(DDS_InstanceHandle_equals(&a, nullptr));
}

TEST(ExclusiveAreaTest, DefaultAndEquality) {
    // Starts with both fields away from their defaults, so the test sees each one being written:
    // false and level -1. The initializer returns the pointer it was given.
    DDS_ExclusiveAreaQosPolicy policy = {DDS_BOOLEAN_TRUE, 40};
    EXPECT_EQ(&policy, DDS_BooleanLong_initializeI(&policy));
    EXPECT_EQ(DDS_BOOLEAN_FALSE, policy.use_shared_exclusive_area);
    EXPECT_EQ(-1, policy.level);

    // The other policies each differ from base in at most one field, so leaving either field out
    // of the comparison would fail one of the checks. Null follows the same rule as for instance
    // handles: equal to null, unequal to a policy, in either argument order.
    const DDS_ExclusiveAreaQosPolicy base = {DDS_BOOLEAN_FALSE, 10};
    const DDS_ExclusiveAreaQosPolicy same = {DDS_BOOLEAN_FALSE, 10};
    const DDS_ExclusiveAreaQosPolicy shared = {DDS_BOOLEAN_TRUE, 10};
    const DDS_ExclusiveAreaQosPolicy level = {DDS_BOOLEAN_FALSE, 11};
    EXPECT_TRUE(DDS_LongPair_equalsI(&base, &same));
    EXPECT_FALSE(DDS_LongPair_equalsI(&base, &shared));
    EXPECT_FALSE(DDS_LongPair_equalsI(&base, &level));
    EXPECT_TRUE(DDS_LongPair_equalsI(nullptr, nullptr));
    EXPECT_FALSE(DDS_LongPair_equalsI(&base, nullptr));
    EXPECT_FALSE(DDS_LongPair_equalsI(nullptr, &base));
}

}  // namespace
}  // namespace ddsctest
