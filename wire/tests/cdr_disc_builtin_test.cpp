// The helpers the built-in discovery types share with the presentation layer and the writer
// history: a parameter carrying two words, the parameter header's padded size, keys.

#include "wire/cdr/disc_builtin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "wire/cdr/parameter_list.h"

namespace {

// One parameter takes 12 of the 16 octets: a 4-octet header and two 4-octet words. The check is an
// EXPECT because a fatal ASSERT does not compile in a function that returns a value.
std::string written(uint8_t byteOrder, const void *value) {
    char buffer[16] = {};
    QAVCdrStream stream{};
    QAVCdrStream_setByteOrder(&stream, byteOrder);
    QAVCdrStream_setBuffer(&stream, buffer, sizeof(buffer));
    EXPECT_TRUE(QAVCdrStream_serializeParameter(&stream, value, DISCBuiltin_serializeDuration, 0x56, 0, 1, 1,
                                                nullptr, nullptr));
    // Built from a pointer range, since the zeros among the octets would end a C string early.
    return std::string(buffer, buffer + QAVCdrStream_getCurrentPositionOffset(&stream));
}

// The same value writer serves both types, because each is passed as two 32-bit words. The words
// keep their order in either byte order; only the octets inside a word are reversed.
TEST(DiscBuiltin, TwoWordsFirstWordFirstInTheStreamsOrder) {
    const REDASequenceNumber coherentSet = {1, 0x02030405};
    EXPECT_EQ(std::string("\x56\x00\x08\x00\x01\x00\x00\x00\x05\x04\x03\x02", 12),
              written(QAVCdr_LITTLE_ENDIAN, &coherentSet))
        << "high, then low";
    const QAVClockTime duration = {-1, 0x80000000};
    EXPECT_EQ(std::string("\x00\x56\x00\x08\xff\xff\xff\xff\x80\x00\x00\x00", 12),
              written(QAVCdr_BIG_ENDIAN, &duration))
        << "seconds, then fraction";

    char small[10] = {};
    QAVCdrStream stream{};
    QAVCdrStream_setByteOrder(&stream, QAVCdr_LITTLE_ENDIAN);
    QAVCdrStream_setBuffer(&stream, small, sizeof(small));
    EXPECT_FALSE(QAVCdrStream_serializeParameter(&stream, &duration, DISCBuiltin_serializeDuration, 0x56, 0,
                                                 1, 1, nullptr, nullptr))
        << "12 octets do not fit in 10";
}

TEST(DiscBuiltin, HeaderPaddingAndKeys) {
    // Pairs of offset and expected size: the padding up to the next multiple of 4, plus the
    // 4-octet header. Offset 13 needs 3 octets to reach 16, so 7.
    const int32_t cases[][2] = {{0, 4}, {1, 7}, {2, 6}, {3, 5}, {4, 4}, {13, 7}};
    for (const auto &c : cases) {
        EXPECT_EQ(c[1], DISCBuiltin_getParameterHeaderPaddedSize(c[0])) << c[0];
    }
    unsigned char *key = static_cast<unsigned char *>(DISCBuiltinTopicDataPlugin_createKey());
    ASSERT_NE(key, nullptr);
    const unsigned char zeros[16] = {};
    EXPECT_EQ(0, memcmp(key, zeros, 16));
    DISCBuiltin_freeStructure(key);
    // There is no result to check here: the test passes if the call with null returns.
    DISCBuiltin_freeStructure(nullptr);
}

}  // namespace
