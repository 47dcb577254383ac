// The discovery parameter values on the wire: golden octets in both byte orders, read-back,
// and the limits a hostile list runs into.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disc/builtin/builtin_values.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/tests/log_capture.h"

namespace {

using Octets = std::vector<unsigned char>;

constexpr uint8_t BIG = QAVCdr_BIG_ENDIAN;
constexpr uint8_t LITTLE = QAVCdr_LITTLE_ENDIAN;

// A stream over a buffer of its own, in the byte order asked for.
struct TestStream {
    explicit TestStream(uint8_t byteOrder, Octets initial = Octets(1024, 0xee)) : octets(std::move(initial)) {
        QAVCdrStream_setBuffer(&stream, (char *)octets.data(), (int32_t)octets.size());
        QAVCdrStream_setByteOrder(&stream, byteOrder);
    }
    Octets written() const {
        return Octets(octets.begin(), octets.begin() + QAVCdrStream_getCurrentPositionOffset(&stream));
    }
    Octets octets;
    QAVCdrStream stream{};
};

// A pool of `count` buffers that cannot grow, deleted with the test.
struct TestPool {
    TestPool(int32_t bufferSize, int32_t count) {
        REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
        property.growth = {count, count, 0};
        pool = REDAFastBufferPool_new(bufferSize, 8, &property);
    }
    ~TestPool() { REDAFastBufferPool_delete(pool); }
    TestPool(const TestPool &) = delete;
    TestPool &operator=(const TestPool &) = delete;
    // Whether every buffer is back: all can be taken again.
    bool allBuffersBack(int32_t count) {
        std::vector<void *> taken;
        for (int32_t i = 0; i < count; ++i) {
            void *buffer = REDAFastBufferPool_getBuffer(pool);
            if (buffer == NULL)
                break;
            taken.push_back(buffer);
        }
        const bool all = (int32_t)taken.size() == count;
        for (void *buffer : taken)
            REDAFastBufferPool_returnBuffer(pool, buffer);
        return all;
    }
    REDAFastBufferPool *pool = NULL;
};

// Octets in the stream's byte order, written word by word.
struct WireBuilder {
    explicit WireBuilder(uint8_t byteOrder) : big(byteOrder == BIG) {}
    WireBuilder &word(uint32_t value) {
        align(4);
        for (int i = 0; i < 4; ++i)
            octets.push_back((unsigned char)(value >> (big ? 24 - 8 * i : 8 * i)));
        return *this;
    }
    WireBuilder &text(const std::string &characters) {  // CDR string with its NUL
        word((uint32_t)characters.size() + 1);
        octets.insert(octets.end(), characters.begin(), characters.end());
        octets.push_back(0);
        return *this;
    }
    WireBuilder &raw(const Octets &more) {
        octets.insert(octets.end(), more.begin(), more.end());
        return *this;
    }
    WireBuilder &align(size_t to) {
        while (octets.size() % to != 0)
            octets.push_back(0);
        return *this;
    }
    bool big;
    Octets octets;
};

typedef int (*ValueReader)(void *, void *, QAVCdrStream *, int, int, int, void *);

// Reads one value from exactly these octets (the window a parameter of that length gives).
int readValue(ValueReader reader, void *value, uint8_t order, const Octets &octets, void *parameter) {
    Octets copy = octets;
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, copy.empty() ? NULL : (char *)copy.data(), (int32_t)copy.size());
    QAVCdrStream_setByteOrder(&stream, order);
    return reader(NULL, value, &stream, 0, 0, 0, parameter);
}

const char *orderName(uint8_t order) {
    return order == BIG ? "big-endian" : "little-endian";
}

// ---- fixed-size values ----

TEST(DiscBuiltinValues, GuidAndEntityIdAreWrittenMostSignificantOctetFirstInEitherByteOrder) {
    const MIGGuid guid = {{0x01020304, 0x05060708, 0x090a0b0c}, 0x000001c1};
    const Octets expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 1, 0xc1, 0, 0, 1, 0xc1};
    for (uint8_t order : {BIG, LITTLE}) {
        SCOPED_TRACE(orderName(order));
        TestStream out(order);
        ASSERT_TRUE(DISCBuiltin_serializeGuid(NULL, &guid, &out.stream, 0, 0, 0, NULL));
        ASSERT_TRUE(DISCBuiltin_serializeEntityId(NULL, &guid.objectId, &out.stream, 0, 0, 0, NULL));
        EXPECT_EQ(out.written(), expected);

        TestStream in(order, out.written());
        MIGGuid read = {};
        MIGEntityId entityId = 0;
        ASSERT_TRUE(DISCBuiltin_deserializeGuid(NULL, &read, &in.stream, 0, 0, 0, NULL));
        ASSERT_TRUE(DISCBuiltin_deserializeEntityId(NULL, &entityId, &in.stream, 0, 0, 0, NULL));
        EXPECT_EQ(MIGGuid_compare(&read, &guid), 0);
        EXPECT_EQ(entityId, guid.objectId);
    }
}

TEST(DiscBuiltinValues, QosRecordsTravelAsTheirWordsAndReadBack) {
    PRESPsDurabilityServiceQosPolicy service = {{5, 0x80000000u}, 1,  77, 3,  77, 100,
                                                {77, 77},         10, 77, 20, 77};
    const PRESReliabilityQosPolicy reliability = {2, {0x7fffffff, 0xffffffffu}};
    for (uint8_t order : {BIG, LITTLE}) {
        SCOPED_TRACE(orderName(order));
        TestStream out(order);
        ASSERT_TRUE(
            DISCBuiltin_serializeDurabilityServiceQosPolicy(NULL, &service, &out.stream, 0, 0, 0, NULL));
        ASSERT_TRUE(DISCBuiltin_serializeKindAndDuration(NULL, &reliability, &out.stream, 0, 0, 0, NULL));
        const Octets expected = WireBuilder(order)
                                    .word(5)
                                    .word(0x80000000u)
                                    .word(1)
                                    .word(3)
                                    .word(100)
                                    .word(10)
                                    .word(20)
                                    .word(2)
                                    .word(0x7fffffff)
                                    .word(0xffffffffu)
                                    .octets;
        EXPECT_EQ(out.written(), expected);

        // The members that do not travel are kept as the record held them.
        PRESPsDurabilityServiceQosPolicy readService = {{0, 0}, 0, -9, 0, -9, 0, {-9, -9}, 0, -9, 0, -9};
        PRESReliabilityQosPolicy readReliability = {};
        TestStream in(order, out.written());
        ASSERT_TRUE(
            DISCBuiltin_deserializeDurabilityServiceQosPolicy(NULL, &readService, &in.stream, 0, 0, 0, NULL));
        ASSERT_TRUE(
            DISCBuiltin_deserializeKindAndDuration(NULL, &readReliability, &in.stream, 0, 0, 0, NULL));
        EXPECT_EQ(readService.serviceCleanupDelay.sec, 5);
        EXPECT_EQ(readService.serviceCleanupDelay.frac, 0x80000000u);
        EXPECT_EQ(readService.historyKind, 1);
        EXPECT_EQ(readService.historyDepth, 3);
        EXPECT_EQ(readService.maxSamples, 100);
        EXPECT_EQ(readService.maxInstances, 10);
        EXPECT_EQ(readService.maxSamplesPerInstance, 20);
        EXPECT_EQ(readService.word1, -9);
        EXPECT_EQ(readService.word5, -9);
        EXPECT_EQ(readReliability.kind, 2);
        EXPECT_EQ(readReliability.maxBlockingTime.frac, 0xffffffffu);
    }
}

TEST(DiscBuiltinValues, BooleanOctetsReadAsOneOnlyForOneAndDurabilityGetsItsSecondMember) {
    PRESPresentationQosPolicy presentation = {};
    ASSERT_TRUE(readValue(DISCBuiltin_deserializePresentationQosPolicy, &presentation, BIG,
                          {0, 0, 0, 2, 1, 2}, NULL));
    EXPECT_EQ(presentation.access_scope, 2);
    EXPECT_EQ(presentation.coherent_access, 1);
    EXPECT_EQ(presentation.ordered_access, 0);

    int32_t flag = 7;
    ASSERT_TRUE(readValue(DISCBuiltin_deserializeBoolean, &flag, LITTLE, {0xff}, NULL));
    EXPECT_EQ(flag, 0);

    PRESDurabilityQosPolicy durability = {0, 0};
    ASSERT_TRUE(
        readValue(DISCBuiltin_deserializeDurabilityQosPolicy, &durability, LITTLE, {3, 0, 0, 0}, NULL));
    EXPECT_EQ(durability.kind, 3);
    EXPECT_EQ(durability.directCommunication, 1);
}

TEST(DiscBuiltinValues, MaximumSizesCountThePaddingFromTheirOffset) {
    struct Case {
        const char *name;
        int32_t atZero;
        int32_t atOne;
    };
    const Case cases[] = {
        {"duration", DISCBuiltin_getDurationMaxSizeSerialized(0),
         DISCBuiltin_getDurationMaxSizeSerialized(1)},
        {"kind and duration", DISCBuiltin_getKindAndDurationMaxSizeSerialized(0),
         DISCBuiltin_getKindAndDurationMaxSizeSerialized(1)},
        {"durability service", DISCBuiltin_getDurabilityServiceMaxSizeSerialized(0),
         DISCBuiltin_getDurabilityServiceMaxSizeSerialized(1)},
        {"presentation", DISCBuiltin_getPresentationMaxSizeSerialized(0),
         DISCBuiltin_getPresentationMaxSizeSerialized(1)},
        {"guid", DISCBuiltin_getGuidMaxSizeSerialized(0), DISCBuiltin_getGuidMaxSizeSerialized(1)},
        {"entity name", DISCBuiltin_getEntityNameMaxSizeSerialized(0),
         DISCBuiltin_getEntityNameMaxSizeSerialized(1)},
        {"octet sequence", DISCBuiltin_getOctetSequenceMaxSizeSerialized(0, 10),
         DISCBuiltin_getOctetSequenceMaxSizeSerialized(1, 10)},
        {"partition", DISCBuiltin_getPartitionMaxSizeSerialized(0, 2, 10),
         DISCBuiltin_getPartitionMaxSizeSerialized(1, 2, 10)},
        {"content filter", DISCBuiltin_getContentFilterPropertyMaxSizeSerialized(0, 100),
         DISCBuiltin_getContentFilterPropertyMaxSizeSerialized(1, 100)},
        {"property list", DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(0, 2, 50),
         DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(1, 2, 50)},
        {"locator filter", DISCBuiltin_getLocatorFilterMaxSizeSerialized(0, 2, 20),
         DISCBuiltin_getLocatorFilterMaxSizeSerialized(1, 2, 20)},
    };
    const int32_t expected[] = {8, 12, 28, 6, 16, 260, 14, 28, 167, 86, 4 + 260 + 2 * 148};
    ASSERT_EQ(std::size(cases), std::size(expected));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(cases[i].atZero, expected[i]);
        EXPECT_EQ(cases[i].atOne, expected[i] + 3);
    }
}

}  // namespace
