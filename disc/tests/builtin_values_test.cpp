// The discovery parameter values on the wire: golden octets in both byte orders, read-back,
// and the limits a hostile list runs into.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc/builtin/builtin_values.h"

namespace {

using Octets = std::vector<unsigned char>;

// A stream over a buffer of its own, in the byte order asked for.
struct TestStream {
    explicit TestStream(uint8_t byteOrder, Octets initial = Octets(512, 0xee)) : octets(std::move(initial)) {
        QAVCdrStream_setBuffer(&stream, (char *)octets.data(), (int32_t)octets.size());
        QAVCdrStream_setByteOrder(&stream, byteOrder);
    }
    Octets written() const {
        return Octets(octets.begin(), octets.begin() + QAVCdrStream_getCurrentPositionOffset(&stream));
    }
    Octets octets;
    QAVCdrStream stream{};
};

constexpr uint8_t BIG = QAVCdr_BIG_ENDIAN;
constexpr uint8_t LITTLE = QAVCdr_LITTLE_ENDIAN;

TEST(DiscBuiltinValues, GuidAndEntityIdAreWrittenMostSignificantOctetFirstInEitherByteOrder) {
    const MIGGuid guid = {{0x01020304, 0x05060708, 0x090a0b0c}, 0x000001c1};
    const Octets expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 1, 0xc1};
    for (uint8_t order : {BIG, LITTLE}) {
        SCOPED_TRACE(order == BIG ? "big-endian" : "little-endian");
        TestStream out(order);
        ASSERT_TRUE(DISCBuiltin_serializeGuid(NULL, &guid, &out.stream, 0, 0, 0, NULL));
        ASSERT_TRUE(DISCBuiltin_serializeEntityId(NULL, &guid.objectId, &out.stream, 0, 0, 0, NULL));
        Octets both = expected;
        both.insert(both.end(), {0, 0, 1, 0xc1});
        EXPECT_EQ(out.written(), both);

        TestStream in(order, out.written());
        MIGGuid read = {};
        MIGEntityId entityId = 0;
        ASSERT_TRUE(DISCBuiltin_deserializeGuid(NULL, &read, &in.stream, 0, 0, 0, NULL));
        ASSERT_TRUE(DISCBuiltin_deserializeEntityId(NULL, &entityId, &in.stream, 0, 0, 0, NULL));
        EXPECT_EQ(MIGGuid_compare(&read, &guid), 0);
        EXPECT_EQ(entityId, guid.objectId);
    }
}

}  // namespace
