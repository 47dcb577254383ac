// The discovery parameter values on the wire: golden octets in both byte orders, read-back,
// and the limits a hostile list runs into.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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

// A stream over a zero-filled buffer of its own (padding is skipped, not written), in the byte
// order asked for.
struct TestStream {
    explicit TestStream(uint8_t byteOrder, Octets initial = Octets(1024, 0)) : octets(std::move(initial)) {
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

// The data representation value (parameter 0x0073) is the DDS-XTypes one, a CDR sequence of
// 16-bit ids: what a reader of another vendor announces (XCDR and XCDR2: 02 00 00 00 00 00 02 00
// little-endian, from a capture) reads back as that list, ours writes the same form, a list longer
// than the record keeps its first ids, and a count that promises more ids than the value holds fails
// without touching the record.
TEST(DiscBuiltinValues, DataRepresentationIsACountedSequenceOfShortIds) {
    const Octets theirs = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
    PRESDataRepresentationQosPolicy read = {};
    ASSERT_TRUE(readValue(DISCBuiltin_deserializeDataRepresentationQosPolicy, &read, LITTLE, theirs, NULL));
    ASSERT_EQ(read.count, 2);
    EXPECT_EQ(read.value[0], PRES_DATA_REPRESENTATION_XCDR);
    EXPECT_EQ(read.value[1], PRES_DATA_REPRESENTATION_XCDR2);

    for (uint8_t order : {BIG, LITTLE}) {
        SCOPED_TRACE(orderName(order));
        TestStream out(order);
        ASSERT_TRUE(DISCBuiltin_serializeDataRepresentationQosPolicy(NULL, &PRES_DATA_REPRESENTATION_OWN,
                                                                     &out.stream, 0, 0, 0, NULL));
        EXPECT_EQ(out.written(), WireBuilder(order).word(1).raw({0, 0}).octets);
    }

    WireBuilder many(LITTLE);
    many.word(PRES_DATA_REPRESENTATION_MAX_COUNT + 2);
    for (int i = 0; i < PRES_DATA_REPRESENTATION_MAX_COUNT + 2; ++i) {
        many.raw({static_cast<unsigned char>(i), 0});
    }
    ASSERT_TRUE(
        readValue(DISCBuiltin_deserializeDataRepresentationQosPolicy, &read, LITTLE, many.octets, NULL));
    ASSERT_EQ(read.count, PRES_DATA_REPRESENTATION_MAX_COUNT);
    EXPECT_EQ(read.value[PRES_DATA_REPRESENTATION_MAX_COUNT - 1], PRES_DATA_REPRESENTATION_MAX_COUNT - 1);

    const PRESDataRepresentationQosPolicy before = {1, {PRES_DATA_REPRESENTATION_XML}};
    for (const Octets &bad :
         {Octets{0x03, 0, 0, 0, 0, 0, 2, 0}, Octets{0xff, 0xff, 0xff, 0xff, 0, 0}, Octets{1, 0}}) {
        read = before;
        EXPECT_FALSE(readValue(DISCBuiltin_deserializeDataRepresentationQosPolicy, &read, LITTLE, bad, NULL));
        EXPECT_EQ(read.count, 1);
        EXPECT_EQ(read.value[0], PRES_DATA_REPRESENTATION_XML);
    }
    PRESDataRepresentationQosPolicy tooMany = {PRES_DATA_REPRESENTATION_MAX_COUNT + 1, {}};
    TestStream out(LITTLE);
    EXPECT_FALSE(
        DISCBuiltin_serializeDataRepresentationQosPolicy(NULL, &tooMany, &out.stream, 0, 0, 0, NULL));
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

// ---- partition ----

TEST(DiscBuiltinValues, PartitionTravelsAsCountedNamesAndReadsBackJoined) {
    char joined[] = "A,B";
    const PRESPartitionQosPolicy partition = {4, 3, joined};
    TestPool pool(16, 1);
    for (uint8_t order : {BIG, LITTLE}) {
        SCOPED_TRACE(orderName(order));
        TestStream out(order);
        ASSERT_TRUE(DISCBuiltin_serializePartitionQosPolicy(NULL, &partition, &out.stream, 0, 0, 0, NULL));
        const Octets expected =
            WireBuilder(order).word(2).word(2).raw({'A', 0}).align(4).word(2).raw({'B', 0}).octets;
        EXPECT_EQ(out.written(), expected);

        PRESPartitionQosPolicy read = {};
        ASSERT_TRUE(
            readValue(DISCBuiltin_deserializePartitionQosPolicy, &read, order, out.written(), pool.pool));
        ASSERT_NE(read.buffer, nullptr);
        EXPECT_STREQ(read.buffer, "A,B");
        EXPECT_EQ(read.length, 3);
        REDAFastBufferPool_returnBuffer(pool.pool, read.buffer);
    }
}

TEST(DiscBuiltinValues, PartitionReaderEdgeCases) {
    struct Case {
        const char *name;
        Octets wire;
        int ok;
        const char *text;
    };
    const Case cases[] = {
        {"no names", WireBuilder(LITTLE).word(0).octets, 1, ""},
        {"empty names keep their places", WireBuilder(LITTLE).word(3).text("").text("x").word(0).octets, 1,
         ",x,"},
        {"a name holding ',' reads as two", WireBuilder(LITTLE).word(1).text("a,b").octets, 1, "a,b"},
        {"names longer than the buffer", WireBuilder(LITTLE).word(2).text("abcd").text("efgh").octets, 0,
         NULL},
        {"a name without its NUL", WireBuilder(LITTLE).word(1).word(2).raw({'a', 'b'}).octets, 0, NULL},
        {"a NUL inside a name", WireBuilder(LITTLE).word(1).word(3).raw({'a', 0, 0}).octets, 0, NULL},
        {"more names than octets", WireBuilder(LITTLE).word(0x7fffffff).text("a").octets, 0, NULL},
    };
    TestPool pool(8, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPartitionQosPolicy read = {};
        ASSERT_EQ(readValue(DISCBuiltin_deserializePartitionQosPolicy, &read, LITTLE, c.wire, pool.pool),
                  c.ok);
        if (c.ok) {
            ASSERT_NE(read.buffer, nullptr);
            EXPECT_STREQ(read.buffer, c.text);
            EXPECT_EQ(read.length, (int32_t)strlen(c.text));
            REDAFastBufferPool_returnBuffer(pool.pool, read.buffer);
        } else {
            EXPECT_EQ(read.buffer, nullptr);
        }
        EXPECT_TRUE(pool.allBuffersBack(1));
    }
}

// ---- property list ----

struct PropertyFixture {
    PRESProperty entries[8] = {};
    PRESSequenceProperty list = {8, 0, entries, 0, 0, NULL};
    void add(const char *name, const char *value, int32_t propagate) {
        ASSERT_LT(list.length, 8);
        entries[list.length++] = {(char *)name, (char *)value, propagate};
    }
};

TEST(DiscBuiltinValues, PropertyListWritesOnlyPropagatedEntriesThatHoldNoCredential) {
    PropertyFixture all;
    all.add("a", "1", 0);
    all.add("b", "2", 0);
    for (uint8_t order : {BIG, LITTLE}) {
        TestStream out(order);
        ASSERT_TRUE(DISCBuiltin_serializePropertyQosPolicy(&out.stream, &all.list, 100));
        EXPECT_EQ(out.written(), WireBuilder(order).word(0).octets) << orderName(order);
    }

    PropertyFixture mixed;
    mixed.add("dds.sec.auth.password", "hunter2", 1);
    mixed.add("app.color", "blue", 1);
    mixed.add("app.api_token", "t0k3n", 1);
    mixed.add("app.local", "x", 0);
    mixed.add("dds.sec.auth.private_key_file", "file:/k.pem", 1);
    mixed.add("app.cert", "-----BEGIN PRIVATE KEY-----abc", 1);
    TestStream out(LITTLE);
    ASSERT_TRUE(DISCBuiltin_serializePropertyQosPolicy(&out.stream, &mixed.list, 200));
    EXPECT_EQ(out.written(), WireBuilder(LITTLE).word(1).text("app.color").text("blue").octets);
}

TEST(DiscBuiltinValues, CredentialRuleJudgesTheLastNameComponentAndPrivateKeys) {
    struct Case {
        const char *name;
        const char *value;
        bool credential;
    };
    const Case cases[] = {
        {"dds.sec.auth.password", "x", true},
        {"com.acme.DB_Password", "x", true},
        {"Passphrase", "x", true},
        {"dds.sec.auth.private_key", "file:k.pem", true},
        {"acme.security.PrivateKeyFile", "k", true},
        {"dds.sec.crypto.private", "k", true},
        {"acme.oauth.token", "x", true},
        {"acme.credentials", "x", true},
        {"acme.client_secret", "x", true},
        {"acme.key", "-----BEGIN RSA PRIVATE KEY-----", true},
        {NULL, "x", true},
        {"dds.sec.auth.identity_ca", "file:ca.pem", false},
        {"dds.sec.auth.identity_certificate", "file:c.pem", false},
        {"acme.password_policy", "strict", false},
        {"acme.tokens_per_second", "5", false},
        {"acme.passwordless", "1", false},
        {"acme.private.color", "red", false},
        {"dds.transport.UDPv4.builtin.parent.message_size_max", "65507", false},
    };
    for (const Case &c : cases) {
        const PRESProperty entry = {(char *)c.name, (char *)c.value, 1};
        EXPECT_EQ(DISCBuiltin_isCredentialProperty(&entry), c.credential) << (c.name ? c.name : "(null)");
    }
}

TEST(DiscBuiltinValues, PropertyListReadsUpToItsMaximumAndKeepsWhatItRead) {
    const DISCBuiltinPropertyListReadParameter shape = {NULL, 2, 16};
    TestPool pool(PRESSequenceProperty_getPoolBufferSize(shape.listMaxLength, shape.stringMaxLength), 1);
    DISCBuiltinPropertyListReadParameter limits = shape;
    limits.pool = pool.pool;
    struct Case {
        const char *name;
        Octets wire;
        std::vector<std::string> read;  // name, value, name, value...
        const char *logged;
    };
    const Case cases[] = {
        {"three entries, maximum two",
         WireBuilder(BIG).word(3).text("a").text("1").text("b").text("2").text("c").text("3").octets,
         {"a", "1", "b", "2"},
         "resources to deserialize all the properties"},
        {"strings past the string area",
         WireBuilder(BIG).word(2).text("abcdef").text("123456").text("ghijkl").text("7").octets,
         {"abcdef", "123456"},
         "serialize name"},
        {"a value cut short by the parameter",
         WireBuilder(BIG).word(1).text("a").word(9).raw({'x'}).octets,
         {},
         "serialize value"},
    };
    LogCapture capture(&QAVLog_g_maskDisc);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        PRESSequenceProperty list = {};
        ASSERT_TRUE(readValue(DISCBuiltin_deserializePropertyQosPolicy, &list, BIG, c.wire, &limits));
        ASSERT_EQ((size_t)list.length * 2, c.read.size());
        for (int32_t i = 0; i < list.length; ++i) {
            EXPECT_STREQ(list.entries[i].name, c.read[2 * i].c_str());
            EXPECT_STREQ(list.entries[i].value, c.read[2 * i + 1].c_str());
            EXPECT_EQ(list.entries[i].propagate, 1);
        }
        EXPECT_TRUE(
            capture.contains(std::string("DISCBuiltin_deserializePropertyQosPolicy:!") + c.logged + "\n"))
            << capture.text();
        REDAFastBufferPool_returnBuffer(pool.pool, list.entries);
    }

    PRESSequenceProperty empty = {};
    ASSERT_TRUE(readValue(DISCBuiltin_deserializePropertyQosPolicy, &empty, BIG,
                          WireBuilder(BIG).word(0).octets, NULL));
    EXPECT_EQ(empty.entries, nullptr);  // a count of 0 needs no pool
}

TEST(DiscBuiltinValues, PropertyListRoundTripsAndCopiesOnlyIntoRoomEnough) {
    PropertyFixture local;
    local.add("app.color", "blue", 1);
    local.add("app.size", "", 1);
    TestStream out(LITTLE);
    ASSERT_TRUE(DISCBuiltin_serializePropertyQosPolicy(&out.stream, &local.list, 100));
    TestPool pool(PRESSequenceProperty_getPoolBufferSize(4, 40), 2);
    DISCBuiltinPropertyListReadParameter limits = {pool.pool, 4, 40};
    PRESSequenceProperty read = {};
    ASSERT_TRUE(readValue(DISCBuiltin_deserializePropertyQosPolicy, &read, LITTLE, out.written(), &limits));
    ASSERT_EQ(read.length, 2);
    EXPECT_STREQ(read.entries[1].name, "app.size");
    EXPECT_STREQ(read.entries[1].value, "");

    PRESSequenceProperty copy = {};
    ASSERT_TRUE(PRESSequenceProperty_initializeFromPool(4, 40, &copy, pool.pool));
    ASSERT_TRUE(DISCBuiltin_copyPropertyQosPolicy(&copy, &read));
    ASSERT_EQ(copy.length, 2);
    EXPECT_STREQ(copy.entries[0].value, "blue");
    EXPECT_NE(copy.entries[0].value, read.entries[0].value);
    EXPECT_EQ(copy.stringAreaUsed, read.stringAreaUsed);

    copy.maximum = 1;
    EXPECT_FALSE(DISCBuiltin_copyPropertyQosPolicy(&copy, &read));  // more entries than room
    copy.maximum = 4;
    copy.stringAreaSize = read.stringAreaUsed - 1;
    EXPECT_FALSE(DISCBuiltin_copyPropertyQosPolicy(&copy, &read));  // strings do not fit
    EXPECT_FALSE(DISCBuiltin_copyPropertyQosPolicy(NULL, &read));

    EXPECT_FALSE(
        DISCBuiltin_serializePropertyQosPolicy(&out.stream, &local.list, 12));  // past its maximum size
    REDAFastBufferPool_returnBuffer(pool.pool, read.entries);
    REDAFastBufferPool_returnBuffer(pool.pool, copy.entries);
}

// ---- locator filter ----

struct LocatorFilterFixture {
    PRESLocatorFilter filters[2] = {};
    char name[PRES_LOCATOR_FILTER_NAME_MAX_LENGTH] = "channels";
    char expressions[2][16] = {"x > 1", "y < 2"};
    PRESLocatorFilterQosProperty property = {2, 2, filters, name, 0, 0, NULL};
    LocatorFilterFixture() {
        for (int i = 0; i < 2; ++i) {
            filters[i].locators.count = 1 + i;
            for (int j = 0; j <= i; ++j) {
                QAVNetioLocator &locator = filters[i].locators.locators[j];
                locator.transport = VORN_TRANSPORT_CLASSID_UDPv4;
                locator.address.octets[15] = (unsigned char)(10 + j);
                locator.port = 7400 + i;
            }
            filters[i].expression = {15, (int32_t)strlen(expressions[i]) + 1, expressions[i]};
        }
    }
};

// Room for the entries, the name area and expressions of 15 characters.
int32_t locatorFilterBufferSize(int32_t filters) {
    return DISCBuiltin_getLocatorFilterPoolBufferSize(filters, 15);
}

TEST(DiscBuiltinValues, LocatorFilterRoundTripsInBothByteOrders) {
    LocatorFilterFixture local;
    TestPool pool(locatorFilterBufferSize(2), 1);
    for (uint8_t order : {BIG, LITTLE}) {
        SCOPED_TRACE(orderName(order));
        TestStream out(order);
        ASSERT_TRUE(
            DISCBuiltin_serializeLocatorFilterQosProperty(NULL, &local.property, &out.stream, 0, 0, 0, NULL));
        Octets address(16, 0);
        address[15] = 10;
        Octets second = address;
        second[15] = 11;
        const Octets expected = WireBuilder(order)
                                    .word(2)
                                    .text("channels")
                                    .word(1)
                                    .word(1)
                                    .raw(address)
                                    .word(7400)
                                    .text("x > 1")
                                    .word(2)
                                    .word(1)
                                    .raw(address)
                                    .word(7401)
                                    .word(1)
                                    .raw(second)
                                    .word(7401)
                                    .text("y < 2")
                                    .octets;
        EXPECT_EQ(out.written(), expected);
        EXPECT_LE((int32_t)out.written().size(), DISCBuiltin_getLocatorFilterMaxSizeSerialized(0, 2, 15));

        PRESLocatorFilterQosProperty read = {};
        ASSERT_TRUE(readValue(DISCBuiltin_deserializeLocatorFilterQosProperty, &read, order, out.written(),
                              pool.pool));
        ASSERT_EQ(read.length, 2);
        EXPECT_STREQ(read.filterName, "channels");
        EXPECT_EQ(read.entries[1].locators.count, 2);
        EXPECT_EQ(QAVNetioLocator_compare(&read.entries[1].locators.locators[1],
                                          &local.filters[1].locators.locators[1], false),
                  0);
        EXPECT_STREQ(read.entries[1].expression.buffer, "y < 2");
        EXPECT_EQ(read.entries[1].expression.length, 6);
        // The expressions stay inside the buffer.
        EXPECT_LE(read.entries[1].expression.buffer + read.entries[1].expression.length,
                  read.buffer + read.bufferSize);
        REDAFastBufferPool_returnBuffer(pool.pool, read.buffer);
    }
}

TEST(DiscBuiltinValues, LocatorFilterReaderRefusesWhatItsBufferCannotHold) {
    const int32_t entry = (int32_t)sizeof(PRESLocatorFilter);
    Octets fiveLocators = WireBuilder(LITTLE).word(1).text("f").word(5).octets;
    for (int i = 0; i < 5; ++i)
        fiveLocators = WireBuilder(LITTLE).raw(fiveLocators).word(1).raw(Octets(16, 0)).word(1).octets;
    fiveLocators = WireBuilder(LITTLE).raw(fiveLocators).text("e").octets;
    struct Case {
        const char *name;
        int32_t bufferSize;
        Octets wire;
        int ok;
    };
    const Case cases[] = {
        {"five locators in one filter", locatorFilterBufferSize(1), fiveLocators, 0},
        // Entries and name area alone fill the buffer: the even split would go negative.
        {"no room past the name area", entry + PRES_LOCATOR_FILTER_NAME_MAX_LENGTH,
         WireBuilder(LITTLE).word(1).text("f").word(0).text("e").octets, 0},
        {"a name running past the buffer's end", entry + 16,
         WireBuilder(LITTLE).word(1).text(std::string(100, 'n')).word(0).text("e").octets, 0},
        {"a buffer smaller than the entries", entry,
         WireBuilder(LITTLE).word(1).text("f").word(0).text("e").octets, 0},
        {"a count no buffer holds", locatorFilterBufferSize(2), WireBuilder(LITTLE).word(0x7fffffff).octets,
         0},
        {"an expression longer than its share", locatorFilterBufferSize(1),
         WireBuilder(LITTLE).word(1).text("f").word(0).text(std::string(24, 'e')).octets, 0},
        {"a filter name of 256 characters", locatorFilterBufferSize(1),
         WireBuilder(LITTLE).word(1).text(std::string(256, 'n')).word(0).text("e").octets, 0},
        {"two expressions of the maximum length", locatorFilterBufferSize(2),
         WireBuilder(LITTLE)
             .word(2)
             .text("f")
             .word(0)
             .text(std::string(15, 'a'))
             .word(0)
             .text(std::string(15, 'b'))
             .octets,
         1},
        {"no filters", locatorFilterBufferSize(1), WireBuilder(LITTLE).word(0).octets, 1},
        {"a negative count", locatorFilterBufferSize(1), WireBuilder(LITTLE).word(0xffffffffu).octets, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestPool pool(c.bufferSize, 1);
        PRESLocatorFilterQosProperty read = {};
        EXPECT_EQ(
            readValue(DISCBuiltin_deserializeLocatorFilterQosProperty, &read, LITTLE, c.wire, pool.pool),
            c.ok);
        if (read.length > 0) {  // the one case that reads filters
            ASSERT_EQ(read.length, 2);
            EXPECT_EQ(std::string(read.entries[1].expression.buffer), std::string(15, 'b'));
            REDAFastBufferPool_returnBuffer(pool.pool, read.buffer);
            continue;
        }
        EXPECT_EQ(read.buffer, nullptr);
        EXPECT_TRUE(pool.allBuffersBack(1));
    }
}

// ---- content filter property ----

struct ContentFilterFixture {
    char buffer[64];
    PRESContentFilterProperty property = {};
    ContentFilterFixture() {
        static const char packed[] =
            "cft\0Squares\0SQL\0x > %0 AND y < %1\0"
            "5\0"
            "7";
        memcpy(buffer, packed, sizeof(packed));
        property = {
            64, (int32_t)sizeof(packed), buffer, buffer, buffer + 4, buffer + 12, buffer + 16, buffer + 34,
            2};
    }
};

TEST(DiscBuiltinValues, ContentFilterPropertyRoundTripsAndCopies) {
    ContentFilterFixture local;
    const int32_t configured = 40;
    TestStream out(BIG);
    ASSERT_TRUE(DISCBuiltin_serializeContentFilterProperty(NULL, &local.property, &out.stream, 0, 0, 0,
                                                           (void *)&configured));
    EXPECT_EQ(out.written(), WireBuilder(BIG)
                                 .text("cft")
                                 .text("Squares")
                                 .text("SQL")
                                 .text("x > %0 AND y < %1")
                                 .word(2)
                                 .text("5")
                                 .text("7")
                                 .octets);

    TestPool pool(64, 1);
    PRESContentFilterProperty read = {};
    ASSERT_TRUE(
        readValue(DISCBuiltin_deserializeContentFilterProperty, &read, BIG, out.written(), pool.pool));
    EXPECT_STREQ(read.relatedTopicName, "Squares");
    EXPECT_STREQ(read.filterExpression, "x > %0 AND y < %1");
    ASSERT_EQ(read.parameterCount, 2);
    EXPECT_STREQ(read.parameters, "5");
    EXPECT_STREQ(read.parameters + 2, "7");
    EXPECT_EQ(read.length, local.property.length);

    char copyBuffer[64];
    PRESContentFilterProperty copy = {64, 0, copyBuffer, NULL, NULL, NULL, NULL, NULL, 0};
    ASSERT_TRUE(DISCBuiltin_copyContentFilterProperty(&copy, &read));
    EXPECT_STREQ(copy.filterClassName, "SQL");
    EXPECT_STREQ(copy.parameters + 2, "7");
    EXPECT_EQ(copy.length, read.length);
    copy.maximumLength = read.length - 1;
    EXPECT_FALSE(DISCBuiltin_copyContentFilterProperty(&copy, &read));
    REDAFastBufferPool_returnBuffer(pool.pool, read.buffer);

    // A property without a content-filtered topic travels as four empty names.
    const PRESContentFilterProperty none = {};
    TestStream empty(LITTLE);
    ASSERT_TRUE(
        DISCBuiltin_serializeContentFilterProperty(NULL, &none, &empty.stream, 0, 0, 0, (void *)&configured));
    EXPECT_EQ(empty.written(), WireBuilder(LITTLE).text("").text("").text("").text("").word(0).octets);

    // More than the configured maximum + 64 octets does not go out.
    const int32_t small = 4;  // 70 octets fit the budget of 71 but not the limit of 68
    LogCapture capture(&QAVLog_g_maskDisc);
    TestStream tooLong(BIG);
    EXPECT_FALSE(DISCBuiltin_serializeContentFilterProperty(NULL, &local.property, &tooLong.stream, 0, 0, 0,
                                                            (void *)&small));
    EXPECT_TRUE(
        capture.contains("DISCBuiltin_serializeContentFilterProperty:content filter serialization error\n"))
        << capture.text();
}

TEST(DiscBuiltinValues, ContentFilterReaderRefusesMissingNamesAndGivesItsBufferBack) {
    struct Case {
        const char *name;
        Octets wire;
    };
    const Case cases[] = {
        {"no filter class", WireBuilder(LITTLE).text("cft").text("T").text("").text("x").word(0).octets},
        {"no related topic", WireBuilder(LITTLE).text("cft").text("").text("SQL").text("x").word(0).octets},
        {"strings past the buffer",
         WireBuilder(LITTLE).text("cft").text("T").text("SQL").text(std::string(20, 'x')).word(0).octets},
        {"parameters past the window",
         WireBuilder(LITTLE).text("c").text("T").text("S").text("x").word(1000).octets},
    };
    TestPool pool(24, 1);
    LogCapture capture(&QAVLog_g_maskDisc);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        PRESContentFilterProperty read = {};
        EXPECT_FALSE(
            readValue(DISCBuiltin_deserializeContentFilterProperty, &read, LITTLE, c.wire, pool.pool));
        EXPECT_EQ(read.buffer, nullptr);
        EXPECT_EQ(read.maximumLength, 0);
        EXPECT_TRUE(pool.allBuffersBack(1));
        EXPECT_TRUE(capture.contains(
            "DISCBuiltin_deserializeContentFilterProperty:content filter de-serialization error\n"))
            << capture.text();
    }
}

// ---- what every pooled reader shares ----

// One pooled reader with a small valid value and a value too long for an 8-octet buffer.
struct PooledReaderCase {
    const char *name;
    ValueReader reader;
    Octets valid;
    Octets tooLong;
};

std::vector<PooledReaderCase> pooledReaderCases() {
    return {
        {"DISCBuiltin_deserializeUserDataQosPolicy", DISCBuiltin_deserializeUserDataQosPolicy,
         WireBuilder(LITTLE).word(2).raw({1, 2}).octets,
         WireBuilder(LITTLE).word(9).raw(Octets(9, 1)).octets},
        {"DISCBuiltin_deserializeGroupDataQosPolicy", DISCBuiltin_deserializeGroupDataQosPolicy,
         WireBuilder(LITTLE).word(0).octets, WireBuilder(LITTLE).word(9).raw(Octets(9, 1)).octets},
        {"DISCBuiltin_deserializeTopicDataQosPolicy", DISCBuiltin_deserializeTopicDataQosPolicy,
         WireBuilder(LITTLE).word(1).raw({1}).octets, WireBuilder(LITTLE).word(9).raw(Octets(9, 1)).octets},
        {"DISCBuiltin_deserializePartitionQosPolicy", DISCBuiltin_deserializePartitionQosPolicy,
         WireBuilder(LITTLE).word(1).text("p").octets, WireBuilder(LITTLE).word(1).text("12345678").octets},
    };
}

// The octet sequence, entity name and partition readers share a record layout only in their
// first word; each case reads into a zeroed block big enough for any of them.
struct AnyValue {
    alignas(8) unsigned char octets[sizeof(PRESLocatorFilterQosProperty) + sizeof(PRESSequenceProperty)] = {};
    void *buffer() const {  // every pooled record keeps its buffer pointer after two words
        void *pointer = NULL;
        memcpy(&pointer, octets + 8, sizeof(pointer));
        return pointer;
    }
};

TEST(DiscBuiltinValues, PooledReadersFailWithoutPoolWhenExhaustedAndWhenTooLong) {
    LogCapture capture(&QAVLog_g_maskDisc);
    for (const PooledReaderCase &c : pooledReaderCases()) {
        SCOPED_TRACE(c.name);
        const std::string prefix = std::string(c.name) + ":";
        {
            capture.clear();
            AnyValue value;
            EXPECT_FALSE(readValue(c.reader, value.octets, LITTLE, c.valid, NULL));
            EXPECT_TRUE(capture.contains(prefix + "unmatched max length in sequence: 0\n")) << capture.text();
        }
        TestPool pool(8, 1);
        {
            capture.clear();
            AnyValue value;
            EXPECT_FALSE(readValue(c.reader, value.octets, LITTLE, c.tooLong, pool.pool));
            EXPECT_EQ(value.buffer(), nullptr);
            EXPECT_TRUE(pool.allBuffersBack(1));
            EXPECT_TRUE(capture.contains(prefix + "unmatched max length in sequence: 8\n")) << capture.text();
        }
        AnyValue first;
        ASSERT_TRUE(readValue(c.reader, first.octets, LITTLE, c.valid, pool.pool));
        ASSERT_NE(first.buffer(), nullptr);
        {
            capture.clear();
            AnyValue second;
            EXPECT_FALSE(readValue(c.reader, second.octets, LITTLE, c.valid, pool.pool));
            EXPECT_TRUE(capture.contains(prefix + "out of buffers\n")) << capture.text();
        }
        // The same parameter received twice fills the buffer it already holds.
        void *held = first.buffer();
        ASSERT_TRUE(readValue(c.reader, first.octets, LITTLE, c.valid, pool.pool));
        EXPECT_EQ(first.buffer(), held);
        REDAFastBufferPool_returnBuffer(pool.pool, held);
    }
}

TEST(DiscBuiltinValues, EntityNameTakesAtMost255CharactersFromItsPool) {
    TestPool pool(DISC_BUILTIN_NAME_BUFFER_SIZE, 1);
    const std::string longest(255, 'n');
    for (uint8_t order : {BIG, LITTLE}) {
        SCOPED_TRACE(orderName(order));
        char *name = (char *)longest.c_str();
        TestStream out(order);
        ASSERT_TRUE(DISCBuiltin_serializeEntityNameQosPolicy(NULL, &name, &out.stream, 0, 0, 0, NULL));
        char *read = NULL;
        ASSERT_TRUE(
            readValue(DISCBuiltin_deserializeEntityNameQosPolicy, &read, order, out.written(), pool.pool));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(std::string(read), longest);
        REDAFastBufferPool_returnBuffer(pool.pool, read);
    }
    const std::string tooLong(256, 'n');
    char *name = (char *)tooLong.c_str();
    TestStream out(LITTLE);
    EXPECT_FALSE(DISCBuiltin_serializeEntityNameQosPolicy(NULL, &name, &out.stream, 0, 0, 0, NULL));
    char *read = NULL;
    EXPECT_FALSE(readValue(DISCBuiltin_deserializeEntityNameQosPolicy, &read, LITTLE,
                           WireBuilder(LITTLE).text(tooLong).octets, pool.pool));
    EXPECT_EQ(read, nullptr);
    EXPECT_TRUE(pool.allBuffersBack(1));
}

// Whether the wire reads as a list of one locator filter.
bool readOneLocatorFilter(const Octets &wire) {
    TestPool pool(locatorFilterBufferSize(1), 1);
    PRESLocatorFilterQosProperty read = {};
    const bool ok =
        readValue(DISCBuiltin_deserializeLocatorFilterQosProperty, &read, LITTLE, wire, pool.pool);
    if (read.buffer != NULL) {
        REDAFastBufferPool_returnBuffer(pool.pool, read.buffer);
    }
    return ok && read.length == 1;
}

// A text's first NUL must be its last counted octet, or its stored length and its characters
// disagree. Each reader gets the same value twice: once whole, once with a NUL inside the name.
TEST(DiscBuiltinValues, TextsWhoseFirstNulComesBeforeTheirLastOctetAreRefused) {
    const Octets whole = {'a', 'b', 'c', 0}, early = {'a', 0, 'c', 0};
    auto counted = [](WireBuilder b, const Octets &text) { return b.word((uint32_t)text.size()).raw(text); };
    struct Case {
        const char *name;
        std::function<bool(const Octets &text)> read;  // true when the text was taken
    };
    const Case cases[] = {
        {"entity name",
         [&](const Octets &text) {
             TestPool pool(DISC_BUILTIN_NAME_BUFFER_SIZE, 1);
             char *read = NULL;
             const bool ok = readValue(DISCBuiltin_deserializeEntityNameQosPolicy, &read, LITTLE,
                                       counted(WireBuilder(LITTLE), text).octets, pool.pool);
             if (read != NULL) {
                 REDAFastBufferPool_returnBuffer(pool.pool, read);
             }
             return ok;
         }},
        {"property name",
         [&](const Octets &text) {
             DISCBuiltinPropertyListReadParameter limits = {NULL, 2, 16};
             TestPool pool(
                 PRESSequenceProperty_getPoolBufferSize(limits.listMaxLength, limits.stringMaxLength), 1);
             limits.pool = pool.pool;
             PRESSequenceProperty list = {};
             const Octets wire = counted(WireBuilder(LITTLE).word(1), text).text("v").octets;
             const bool ok =
                 readValue(DISCBuiltin_deserializePropertyQosPolicy, &list, LITTLE, wire, &limits);
             const bool taken = ok && list.length == 1;
             if (list.entries != NULL) {
                 REDAFastBufferPool_returnBuffer(pool.pool, list.entries);
             }
             return taken;
         }},
        {"content filter name",
         [&](const Octets &text) {
             TestPool pool(64, 1);
             PRESContentFilterProperty read = {};
             const Octets wire =
                 counted(WireBuilder(LITTLE), text).text("T").text("SQL").text("x").word(0).octets;
             const bool ok =
                 readValue(DISCBuiltin_deserializeContentFilterProperty, &read, LITTLE, wire, pool.pool);
             if (read.buffer != NULL) {
                 REDAFastBufferPool_returnBuffer(pool.pool, read.buffer);
             }
             return ok;
         }},
        {"locator filter name",
         [&](const Octets &text) {
             return readOneLocatorFilter(counted(WireBuilder(LITTLE).word(1), text).word(0).text("e").octets);
         }},
        {"locator filter expression",
         [&](const Octets &text) {
             return readOneLocatorFilter(counted(WireBuilder(LITTLE).word(1).text("f").word(0), text).octets);
         }},
    };
    LogCapture quiet(&QAVLog_g_maskDisc);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.read(whole));
        EXPECT_FALSE(c.read(early));
    }
}

// ---- bounded by the parameter ----

// A list reader that hands every parameter to one value reader.
struct OneValueList {
    ValueReader reader;
    void *value;
    void *parameter;
    int calls = 0;
};

int readOneValue(void *context, int *ok, void *, QAVCdrStream *stream, uint16_t, uint16_t, int, int, void *) {
    OneValueList *list = (OneValueList *)context;
    ++list->calls;
    if (!list->reader(NULL, list->value, stream, 0, 0, 0, list->parameter)) {
        *ok = 0;
    }
    return 0;
}

TEST(DiscBuiltinValues, AValueLongerThanItsParameterFailsWithoutReadingTheNextOne) {
    // The second parameter holds exactly the octets the first value's claim would run into.
    struct Case {
        const char *name;
        ValueReader reader;
        Octets value;  // padded to 4; the claim runs past it
        Octets next;   // what the claim would find
    };
    const Case cases[] = {
        {"octet sequence", DISCBuiltin_deserializeUserDataQosPolicy,
         WireBuilder(BIG).word(8).raw({1, 2, 3, 4}).octets, Octets(8, 9)},
        {"entity name",
         DISCBuiltin_deserializeEntityNameQosPolicy,
         WireBuilder(BIG).word(6).raw({'a', 'b', 'c', 'd'}).octets,
         {'e', 0, 0, 0}},
        {"duration", DISCBuiltin_deserializeDuration, WireBuilder(BIG).word(1).octets, Octets(4, 0)},
        {"guid", DISCBuiltin_deserializeGuid, WireBuilder(BIG).word(1).word(2).word(3).octets, Octets(4, 0)},
        {"partition",
         DISCBuiltin_deserializePartitionQosPolicy,
         WireBuilder(BIG).word(1).word(6).raw({'a', 'b', 'c', 'd'}).octets,
         {'e', 0, 0, 0}},
    };
    TestPool pool(DISC_BUILTIN_NAME_BUFFER_SIZE, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.value.size() % 4, 0u);
        // {0x0100, length, value} {0x0200, 8, next...} sentinel, big-endian.
        Octets list = {0x01, 0x00, 0, (unsigned char)c.value.size()};
        list.insert(list.end(), c.value.begin(), c.value.end());
        list.insert(list.end(), {0x02, 0x00, 0, (unsigned char)c.next.size()});
        list.insert(list.end(), c.next.begin(), c.next.end());
        list.insert(list.end(), {0, 1, 0, 0});
        AnyValue value;
        OneValueList reader = {c.reader, value.octets, pool.pool};
        TestStream in(BIG, list);
        EXPECT_FALSE(
            QAVCdrStream_deserializeParameterList(NULL, &in.stream, NULL, readOneValue, 0, 0, &reader, NULL));
        EXPECT_EQ(reader.calls, 1);
        EXPECT_TRUE(pool.allBuffersBack(1));
    }
}

}  // namespace
