// The API's views of GUIDs and times that the reader queues put into every sample information:
// GUID words in network order, and the shift-only fraction-to-nanoseconds conversion with its
// carry into the next second.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "pres/reader/dds_conversions.h"
#include "pres/reader/reader_state.h"

namespace prestest {
namespace {

TEST(DdsConversionsTest, GuidWordsBecomeOctetsMostSignificantFirst) {
    const uint32_t words[4] = {0x01020304u, 0xA0B0C0D0u, 0x00000001u, 0xFF0000C7u};
    DDS_GUID_t guid{};
    DDS_GUID_to_octetsI(&guid, words);
    const unsigned char expected[16] = {0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0,
                                        0x00, 0x00, 0x00, 0x01, 0xFF, 0x00, 0x00, 0xC7};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(expected[i], guid.value[i]) << "octet " << i;
    }
}

struct TimeCase {
    const char *name;
    QAVClockTime time;
    DDS_Time_t presentation;  // DDS_Time_from_presentation_timeI
    DDS_Time_t queue;         // DDS_Time_from_queue_timeI: seconds kept whatever their sign
};

TEST(DdsConversionsTest, TimesConvertWithCarryAndNegativeRule) {
    const TimeCase cases[] = {
        {"zero", {0, 0}, {0, 0}, {0, 0}},
        {"half a second", {7, 0x80000000u}, {7, 500000000u}, {7, 500000000u}},
        {"quarter second", {1, 0x40000000u}, {1, 250000000u}, {1, 250000000u}},
        {"one millisecond", {3, QAVClockTime_FRACTION_PER_MILLISECOND}, {3, 999987u}, {3, 999987u}},
        {"largest fraction is the next second", {5, 0xFFFFFFFFu}, {6, 0}, {6, 0}},
        {"infinite seconds never carry",
         {0x7FFFFFFF, 0xFFFFFFFFu},
         {0x7FFFFFFF, 1000000000u},
         {0x7FFFFFFF, 1000000000u}},
        {"negative seconds", {-3, 0x80000000u}, {-1, 0}, {-3, 500000000u}},
        {"negative seconds carrying", {-1, 0xFFFFFFFFu}, {-1, 0}, {0, 0}},
    };
    for (const TimeCase &c : cases) {
        DDS_Time_t presentation{};
        DDS_Time_t queue{};
        DDS_Time_from_presentation_timeI(&presentation, &c.time);
        DDS_Time_from_queue_timeI(&queue, &c.time);
        EXPECT_EQ(c.presentation.sec, presentation.sec) << c.name;
        EXPECT_EQ(c.presentation.nanosec, presentation.nanosec) << c.name;
        EXPECT_EQ(c.queue.sec, queue.sec) << c.name;
        EXPECT_EQ(c.queue.nanosec, queue.nanosec) << c.name;
    }
}

// The shift formula must stay within 0.625 ns of the exact value for every fraction; a wrong
// shift or a missing rounding term moves some fractions by whole nanoseconds.
TEST(DdsConversionsTest, NanosecondsStayWithinPrecisionOfTheExactValue) {
    std::mt19937 random(31);
    for (int i = 0; i < 200000; ++i) {
        const uint32_t fraction = i < 256 ? static_cast<uint32_t>(i) << 24 | 0xFFFFFFu : random();
        const QAVClockTime time = {100, fraction};
        DDS_Time_t converted{};
        DDS_Time_from_presentation_timeI(&converted, &time);
        const double exact = static_cast<double>(fraction) * 1e9 / 4294967296.0;
        const double got = (converted.sec - 100) * 1e9 + converted.nanosec;
        ASSERT_LE(std::fabs(got - exact), 0.625) << "fraction " << fraction;
        ASSERT_LT(converted.nanosec, 1000000000u) << "fraction " << fraction;
    }
}

}  // namespace
}  // namespace prestest
