// The publication discovery list: round trips in both byte orders, the writer's order, the
// type code that does not fit, the vendor gating of received vendor parameters, the endpoint
// key operations (shared with the subscription), the maximum size and the copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disc/builtin/endpoint_data.h"
#include "disc/tests/endpoint_data_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

// Each test takes records from the fixture's pools, gives them values with fillPublication or
// feeds them octets built by hand in a DISCTestList, and compares what the plugin functions return
// with fixed expectations. Hand-built lists end with sentinel() before octets() is taken. The
// pools are shared state of the fixture, so where a test ends with expectAllReturned, the records
// it took are released first, and the check then catches a pooled buffer that a read, a refusal or
// a failed copy kept. The GUID below is the key used in the hand-built lists; its prefix octets
// all differ, so a swapped or shifted octet shows up in a comparison.
constexpr MIGGuid WRITER_GUID = {{0x0a0b0c0d, 0x11121314, 0x21222324}, 0x00000302};

class PublicationDataTest : public DISCEndpointPoolsFixture {};

// Carries the byte order as the test parameter, so the same body runs once for each order and
// GetParam() returns the value to hand to serialize.
class PublicationRoundTrip : public DISCEndpointPoolsFixture,
                             public ::testing::WithParamInterface<uint8_t> {};

// Writes a filled record, reads the octets into a second record and compares the two field by
// field. Two records are needed because reading back into the written one would hide a field that
// the reader leaves alone.
TEST_P(PublicationRoundTrip, EveryFieldSurvivesAWriteAndARead) {
    DISCBuiltinTopicPublicationData *written = newPublication();
    DISCBuiltinTopicPublicationData *read = newPublication();
    ASSERT_TRUE(written != nullptr && written->parameter != nullptr && read != nullptr &&
                read->parameter != nullptr);
    fillPublication(written);

    const std::vector<char> octets = serialize(written, GetParam());
    ASSERT_FALSE(octets.empty());
    // The second octet of the encapsulation header names the format: 2 is a big-endian parameter
    // list, 3 a little-endian one. The emptiness check above has to stay ahead of this index.
    EXPECT_EQ(GetParam() == QAVCdr_BIG_ENDIAN ? 2 : 3, octets[1])
        << "the encapsulation follows the byte order";
    ASSERT_TRUE(deserialize(read, octets));
    DISCTest_expectSamePublication(written, read);

    release(written);
    release(read);
    // Valid only after both releases, since a record that is still held counts as a missing
    // buffer.
    expectAllReturned();
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, PublicationRoundTrip,
                         ::testing::Values(QAVCdr_BIG_ENDIAN, QAVCdr_LITTLE_ENDIAN),
                         [](const ::testing::TestParamInfo<uint8_t> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique within the suite.
                             return info.param == QAVCdr_BIG_ENDIAN ? "BigEndian" : "LittleEndian";
                         });

// Compares the whole sequence of parameter ids, so a parameter that is moved, added or dropped by
// the writer fails here, even if the reader would still accept the list.
TEST_F(PublicationDataTest, WritesItsParametersInTheFixedOrderAndOnlyTheOnesThatHoldSomething) {
    // The 34 ids of a filled record. The endpoint GUID, 0x005a, leads, and 0x002f appears twice
    // because a list of locators is written as one parameter per locator. The sentinel is not part
    // of the result.
    const std::vector<uint16_t> full = {
        0x005a, 0x002f, 0x002f, 0x0005, 0x0007, 0x001a, 0x0010, 0x0013, 0x0006, 0x0003, 0x001b, 0x001d,
        0x001e, 0x001f, 0x0021, 0x0025, 0x0023, 0x0027, 0x002b, 0x002c, 0x002d, 0x002e, 0x0029, 0x0053,
        0x0059, 0x8006, 0x0060, 0x8002, 0x8003, 0x0015, 0x0016, 0x8000, 0x8004, 0x8005};
    // The 25 ids of a record straight from newPublication. Against the full list it lacks both
    // 0x002f entries, 0x002c, 0x002d, 0x002e, 0x0029, 0x0059, 0x8006 and 0x8004, which is 9 fewer;
    // the others are written even when they hold their initial value.
    const std::vector<uint16_t> minimal = {0x005a, 0x0005, 0x0007, 0x001a, 0x0010, 0x0013, 0x0006,
                                           0x0003, 0x001b, 0x001d, 0x001e, 0x001f, 0x0021, 0x0025,
                                           0x0023, 0x0027, 0x002b, 0x0053, 0x0060, 0x8002, 0x8003,
                                           0x0015, 0x0016, 0x8000, 0x8005};
    DISCBuiltinTopicPublicationData *filled = newPublication();
    DISCBuiltinTopicPublicationData *empty = newPublication();
    ASSERT_TRUE(filled != nullptr && empty != nullptr);
    fillPublication(filled);
    // The two records are written in different byte orders, and the expected ids are the same
    // plain numbers in both cases, because the helper decodes them.
    EXPECT_EQ(full, DISCTest_parameterIds(serialize(filled, QAVCdr_LITTLE_ENDIAN)));
    EXPECT_EQ(minimal, DISCTest_parameterIds(serialize(empty, QAVCdr_BIG_ENDIAN)));
}

// Both entries are held back by the writer, so the parameter 0x0059 must be missing altogether
// instead of being sent with a count of zero.
TEST_F(PublicationDataTest, APropertyListWithNothingToSendIsLeftOut) {
    char local[] = "dds.sys_info.hostname", host[] = "node7";
    char key[] = "dds.sec.auth.private_key", pem[] = "k";
    // The entries differ in their last field, 0 and 1, so the second one shows that a 1 there is
    // not enough to get a private key into the announcement.
    PRESProperty entries[] = {{local, host, 0}, {key, pem, 1}};
    DISCBuiltinTopicPublicationData *sample = newPublication();
    ASSERT_TRUE(sample != nullptr && sample->parameter != nullptr);
    sample->parameter->property.maximum = 2;
    sample->parameter->property.length = 2;
    sample->parameter->property.entries = entries;
    const std::vector<uint16_t> ids = DISCTest_parameterIds(serialize(sample, QAVCdr_LITTLE_ENDIAN));
    // Detached before the first assertion that could leave the test early; otherwise the record
    // would keep a pointer into a local array and might hand it to the pool on release.
    sample->parameter->property = {};  // the entries are the test's
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), 0x0059));
}

// An oversized type code costs only that one parameter: the write succeeds, a warning is logged,
// and the list stays readable.
TEST_F(PublicationDataTest, ATypeCodeOverItsMaximumIsLeftOutWithAWarningNamingTheTopic) {
    DISCBuiltinTopicPublicationData *sample = newPublication();
    ASSERT_TRUE(sample != nullptr);
    fillPublication(sample);
    // Lowered after the record is filled, so the record already holds a type code that the
    // writer's limit no longer admits.
    publicationPools_.typeCodeMaxLength = 8;  // the filled type code takes 16
    LogCapture capture(&QAVLog_g_maskDisc);

    const std::vector<char> octets = serialize(sample, QAVCdr_LITTLE_ENDIAN);
    const std::vector<uint16_t> ids = DISCTest_parameterIds(octets);
    // Guards the subtraction from ids.end() in the next check, which would be undefined on a
    // shorter list.
    ASSERT_GE(ids.size(), 2u);
    // In the full order 0x8004 stands between these two ids. Finding them side by side at the end
    // shows that the type code was dropped and that the writer carried on with what follows it.
    EXPECT_EQ(std::vector<uint16_t>({0x8000, 0x8005}), std::vector<uint16_t>(ids.end() - 2, ids.end()));
    EXPECT_NE(
        std::string::npos,
        capture.text().find("Problems sending the type code information associated with the topic Square\n"))
        << capture.text();

    // The rest of the announcement still reads back whole.
    DISCBuiltinTopicPublicationData *read = newPublication();
    ASSERT_TRUE(read != nullptr && deserialize(read, octets));
    EXPECT_EQ(nullptr, read->parameter->typeCode);
    EXPECT_EQ(1, read->parameter->vendorFlag);
}

// Runs each bad list through both readers, since publications and subscriptions have to refuse the
// same things and differ only in the name that the warning carries.
TEST_F(PublicationDataTest, AnnouncementsThatNameNoEndpointOrCannotBeUnderstoodAreRefusedWithAWarning) {
    // A case adds its parameters through a plain function pointer, so its lambda cannot capture;
    // WRITER_GUID is usable inside because it is a namespace-scope constant.
    struct Case {
        const char *name;
        void (*add)(DISCTestList &list);
        const char *warning;
    };
    // The first three cases lack a usable key: a GUID of all zeros counts the same as none. The
    // last one has a valid GUID, so only the unknown id can cause the refusal. 0x7777 has bit
    // 0x4000 set, RTPS's must-understand mark, and bit 0x8000 clear, so it is not vendor specific
    // and cannot be skipped on that ground.
    const Case cases[] = {
        {"header and sentinel only", [](DISCTestList &) {}, "sample: no GUID"},
        {"no GUID among other values", [](DISCTestList &l) { l.word(DISC_PID_OWNERSHIP, 1); },
         "sample: no GUID"},
        {"the unknown GUID", [](DISCTestList &l) { l.guid(DISC_PID_ENDPOINT_GUID, MIGGuid{}); },
         "sample: no GUID"},
        {"an unknown must-understand parameter",
         [](DISCTestList &l) { l.guid(DISC_PID_ENDPOINT_GUID, WRITER_GUID).word(0x7777, 1); },
         "sample: must-understand parameter 0x7777 not understood"},
    };
    for (const Case &c : cases) {
        for (bool subscription : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (subscription ? ", subscription" : ", publication"));
            DISCTestList list(false);
            c.add(list);
            const std::vector<char> octets = list.sentinel().octets();
            // Created anew for every run, so that a warning from an earlier case cannot satisfy
            // the search below.
            LogCapture capture(&QAVLog_g_maskDisc);
            if (subscription) {
                DISCBuiltinTopicSubscriptionData *sample = newSubscription();
                ASSERT_TRUE(sample != nullptr);
                EXPECT_FALSE(deserialize(sample, octets));
                // A refused record is released like any other. The final expectAllReturned then
                // shows that a refusal halfway through a list leaves no buffer behind.
                release(sample);
            } else {
                DISCBuiltinTopicPublicationData *sample = newPublication();
                ASSERT_TRUE(sample != nullptr);
                EXPECT_FALSE(deserialize(sample, octets));
                release(sample);
            }
            // For the first case and a publication this gives "!read DISCPublication sample: no
            // GUID".
            const std::string expected =
                std::string("!read ") + (subscription ? "DISCSubscription " : "DISCPublication ") + c.warning;
            EXPECT_NE(std::string::npos, capture.text().find(expected)) << capture.text();
        }
    }
    expectAllReturned();
}

// A serialized type code of kind 0 with a 4-octet body, in the list's byte order.
std::vector<uint8_t> typeCodeValue(bool bigEndian) {
    // The value is a 4-octet word with its top bit set, a 2-octet body length and the body, 10
    // octets in all. Big-endian that is 80 00 00 00, 00 04, then 1 2 3 4; little-endian the word
    // becomes 00 00 00 80 and the length 04 00, while the body octets stay as they are.
    if (bigEndian) {
        return {0x80, 0, 0, 0, 0, 4, 1, 2, 3, 4};
    }
    return {0, 0, 0, 0x80, 4, 0, 1, 2, 3, 4};
}

// One sender as the reader sees it. When withVendorId or withProductVersion is false the parameter
// is left out of the list and the matching array is ignored, which is how the reader's own
// defaults get tested.
struct GatingCase {
    const char *name;
    bool withVendorId;
    uint8_t vendor[2];
    bool withProductVersion;
    int8_t productVersion[4];
    bool typeCodeRead;
};

// A type code is read only if both conditions hold, the vendor and the release. When either fails
// it is passed over quietly: the sample is still accepted and typeCode stays null.
TEST_F(PublicationDataTest, TypeCodesAreReadOnlyFromThisVendorFromReleaseFourTwoD) {
    // The rows sit on both sides of the limit. 4.2c is refused and 4.2d is accepted; 4.3a is
    // accepted although its letter is lower than d, so the numbers are compared before the letter.
    // Without a product version the type code is not read even from this vendor.
    const GatingCase cases[] = {
        {"another vendor", true, {1, 2}, true, {4, 3, 'a', 0}, false},
        {"own vendor, 4.2c", true, {1, 1}, true, {4, 2, 'c', 0}, false},
        {"own vendor, 4.2d", true, {1, 1}, true, {4, 2, 'd', 0}, true},
        {"own vendor, 4.3a", true, {1, 1}, true, {4, 3, 'a', 0}, true},
        {"no product version before it", true, {1, 1}, false, {}, false},
        {"no vendor id: the default is this vendor", false, {}, true, {4, 2, 'd', 0}, true},
    };
    for (bool bigEndian : {true, false}) {
        for (const GatingCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (bigEndian ? ", big-endian" : ", little-endian"));
            DISCTestList list(bigEndian);
            // The order of the list matters: vendor id and product version go in ahead of the type
            // code whose reading they decide.
            list.guid(DISC_PID_ENDPOINT_GUID, WRITER_GUID);
            if (c.withVendorId) {
                list.twoOctets(DISC_PID_VENDOR_ID, c.vendor[0], c.vendor[1]);
            }
            if (c.withProductVersion) {
                list.parameter(
                    DISC_PID_PRODUCT_VERSION,
                    {static_cast<uint8_t>(c.productVersion[0]), static_cast<uint8_t>(c.productVersion[1]),
                     static_cast<uint8_t>(c.productVersion[2]), static_cast<uint8_t>(c.productVersion[3])});
            }
            list.parameter(DISC_PID_TYPE_CODE, typeCodeValue(bigEndian)).sentinel();

            DISCBuiltinTopicPublicationData *sample = newPublication();
            ASSERT_TRUE(sample != nullptr);
            ASSERT_TRUE(deserialize(sample, list.octets()));
            EXPECT_EQ(c.typeCodeRead, sample->parameter->typeCode != nullptr);
            // A type code passed over by the gating must not be reported as an unsupported
            // parameter.
            EXPECT_EQ(0, sample->parameter->unsupportedParameterFlag);
            release(sample);
        }
    }
    expectAllReturned();
}

// Each value here is malformed in a different way, and in each case the reader must drop the
// value, go on with the next parameter and accept the sample.
TEST_F(PublicationDataTest, AnUnreadableTypeCodeIsDroppedAndTheSampleKept) {
    const std::vector<std::vector<uint8_t>> typeCodes = {
        {0, 0, 0, 0, 4, 0, 1, 2, 3, 4},  // no mark of a serialized type code
        [] {
            // A body longer than the type code buffers.
            std::vector<uint8_t> value = {0, 0, 0, 0x80, 0, 1};
            // The length octets 0, 1 are 256 in little-endian order, and the value grows to 6 +
            // 256 = 262 octets. The body is therefore all there, and its size alone is the reason
            // to drop it.
            value.resize(6 + 256, 7);
            return value;
        }(),
        {0, 0, 0, 0x80, 40, 0, 1, 2},  // a body past the end of its parameter
    };
    for (const std::vector<uint8_t> &typeCode : typeCodes) {
        DISCTestList list(false);
        // No vendor id is given, so the default, this vendor, applies, and 4.2d passes the release
        // limit. The type code is thus really examined and not just skipped by the gating. The
        // vendor flag is placed after it to show that the reader finds the next parameter.
        list.guid(DISC_PID_ENDPOINT_GUID, WRITER_GUID)
            .parameter(DISC_PID_PRODUCT_VERSION, {4, 2, 'd', 0})
            .parameter(DISC_PID_TYPE_CODE, typeCode)
            .parameter(DISC_PID_VENDOR_FLAG, {1});
        DISCBuiltinTopicPublicationData *sample = newPublication();
        ASSERT_TRUE(sample != nullptr);
        ASSERT_TRUE(deserialize(sample, list.sentinel().octets()));
        EXPECT_EQ(nullptr, sample->parameter->typeCode);
        EXPECT_EQ(1, sample->parameter->vendorFlag);
        release(sample);
    }
    expectAllReturned();
}

// The same two vendor parameters are sent under different vendor ids. Whether the sample is
// accepted tells if they were interpreted, because the short vendor GUID makes a reader that
// interprets them refuse the list.
TEST_F(PublicationDataTest, VendorParametersOfAnotherVendorAreSkippedWhereverItNamesItself) {
    struct Case {
        const char *name;
        uint8_t vendor;
        bool vendorIdFirst;
        int accepted;
    };
    // A vendor GUID of 4 octets would be malformed from this vendor.
    const Case cases[] = {
        {"another vendor", 0x10, true, 1},
        {"another vendor naming itself last", 0x10, false, 1},
        {"this vendor", 0x01, true, 0},
        {"this vendor naming itself last", 0x01, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DISCTestList list(false);
        list.guid(DISC_PID_ENDPOINT_GUID, WRITER_GUID);
        if (c.vendorIdFirst) {
            list.twoOctets(DISC_PID_VENDOR_ID, 1, c.vendor);
        }
        list.word(DISC_PID_SERVICE_KIND, 99).parameter(DISC_PID_VENDOR_GUID, {1, 2, 3, 4});
        if (!c.vendorIdFirst) {
            list.twoOctets(DISC_PID_VENDOR_ID, 1, c.vendor);
        }
        DISCBuiltinTopicPublicationData *sample = newPublication();
        ASSERT_TRUE(sample != nullptr);
        EXPECT_EQ(c.accepted, deserialize(sample, list.sentinel().octets()));
        if (c.accepted) {
            // The list says 99, so a 0 here shows that the service kind was skipped and kept its
            // default.
            EXPECT_EQ(0, sample->parameter->serviceKind);
            EXPECT_EQ(0u, sample->parameter->vendorGuid.prefix.hostId);
            // The octets 1 and 0x10 make 0x0110, first octet high, although the list is
            // little-endian: the vendor id is a pair of octets and not a number in the list's byte
            // order.
            EXPECT_EQ(0x0110, sample->parameter->vendorId);
        }
        release(sample);
    }
}

// Pins down the values a reader supplies for parameters that a sender leaves out. Changing one of
// them changes how every announcement without that parameter is understood.
TEST_F(PublicationDataTest, AListWithOnlyTheKeyLeavesEveryDefault) {
    DISCTestList list(true);
    list.guid(DISC_PID_ENDPOINT_GUID, WRITER_GUID).sentinel();
    DISCBuiltinTopicPublicationData *sample = newPublication();
    ASSERT_TRUE(sample != nullptr);
    fillPublication(sample);  // whatever the record held before is replaced
    sample->parameter->typeCode = nullptr;
    release(sample);
    // Taking a record again after the release may hand back the one just filled, in which case a
    // value left over from it would show up in the checks below.
    sample = newPublication();
    ASSERT_TRUE(sample != nullptr && deserialize(sample, list.octets()));

    const DISCPublicationParameter *p = sample->parameter;
    EXPECT_EQ(0, MIGGuid_compare(&WRITER_GUID, &sample->endpointGuid));
    EXPECT_EQ(1, p->endpointLocatorsDefaulted);
    EXPECT_EQ(0, p->unicastLocators.count);
    // Index 3 is the last slot of the locator array. Unused slots have to be marked invalid too,
    // not merely left outside a count of 0.
    EXPECT_EQ(VORN_TRANSPORT_CLASSID_INVALID, p->unicastLocators.locators[3].transport);
    EXPECT_STREQ("DefaultTopic", p->topicName);
    EXPECT_STREQ("", p->typeName);
    EXPECT_EQ(PRES_RELIABILITY_RELIABLE, p->reliability.kind);
    EXPECT_EQ(0, p->reliability.maxBlockingTime.sec);
    // This default and the source timestamp tolerance further down differ in their last digit,
    // 0x1999999a against 0x19999999, so they cannot be folded into one constant.
    EXPECT_EQ(0x1999999au, p->reliability.maxBlockingTime.frac);
    EXPECT_EQ(1, p->expectsAcknowledgement);
    EXPECT_EQ(1, p->sendQueueSize);
    EXPECT_EQ(1, p->ownershipStrength);
    EXPECT_EQ(QAVClockTime_INFINITE_SEC, p->liveliness.leaseDuration.sec);
    EXPECT_EQ(1, p->durability.directCommunication);
    EXPECT_EQ(1, p->durabilityService.historyDepth);
    EXPECT_EQ(-1, p->durabilityService.maxSamples);
    EXPECT_EQ(1, p->durabilityService.word5);
    EXPECT_EQ(0x19999999u, p->destinationOrder.sourceTimestampTolerance.frac);
    EXPECT_EQ(QAVClockTime_INFINITE_SEC, p->deadline.sec);
    EXPECT_EQ(QAVClockTime_INFINITE_SEC, p->lifespan.sec);
    EXPECT_EQ(0x0201, p->protocolVersion);
    EXPECT_EQ(0x0101, p->vendorId);
    // The release is the character '0', not the number zero.
    EXPECT_EQ('0', p->productVersion.release);
    EXPECT_EQ(nullptr, p->typeCode);
}

// A parameter that takes a pool buffer may occur more than once in a received list. The last one
// wins, and the buffer of the one before it has to go back, or a single announcement could empty
// the pool.
TEST_F(PublicationDataTest, ARepeatedPooledParameterGivesItsFormerBufferBack) {
    DISCTestList list(false);
    list.guid(DISC_PID_ENDPOINT_GUID, WRITER_GUID);
    // The value is a 4-octet length in the list's byte order followed by that many octets: 2, 0,
    // 0, 0, 'h', 'i'.
    std::vector<uint8_t> userData = list.wordOctets(2);
    userData.insert(userData.end(), {'h', 'i'});
    // More repetitions than the pool has buffers.
    for (int i = 0; i < DISC_TEST_POOL_BUFFERS + 2; ++i) {
        list.parameter(DISC_PID_USER_DATA, userData);
    }
    const std::vector<char> octets = list.sentinel().octets();
    DISCBuiltinTopicPublicationData *sample = newPublication();
    ASSERT_TRUE(sample != nullptr);
    ASSERT_TRUE(deserialize(sample, octets));
    EXPECT_EQ(2, sample->parameter->userData.length);
    // Exactly one buffer is still in use, the one the record holds. Had the repeats kept theirs,
    // the pool would have run dry before the list ended and the read above would have failed.
    EXPECT_EQ(DISC_TEST_POOL_BUFFERS - 1, DISCTest_freeBuffers(publicationPools_.userDataPool));
    release(sample);
    expectAllReturned();
}

// Calls the plugin directly, because the point is to pass a null endpoint data pointer. Without it
// there are no pools to take buffers from: user data then fails the whole sample, whereas a type
// code is given up and the sample is accepted.
TEST_F(PublicationDataTest, PooledValuesNeedTheEndpointDataButATypeCodeNeverFailsTheSample) {
    DISCBuiltinTopicPublicationData *sample = newPublication();
    ASSERT_TRUE(sample != nullptr);
    struct Case {
        const char *name;
        DISCTestList list;
        int accepted;
    };
    Case cases[] = {
        {"user data", DISCTestList(true), 0},
        {"type code", DISCTestList(true), 1},
    };
    // Both lists are big-endian, so 0, 0, 0, 1 is a length of 1 for the single octet 'x'.
    cases[0]
        .list.guid(DISC_PID_ENDPOINT_GUID, WRITER_GUID)
        .parameter(DISC_PID_USER_DATA, {0, 0, 0, 1, 'x'})
        .sentinel();
    // The product version is needed for the type code to get past the release limit; without it
    // the type code would be skipped before a buffer was ever wanted.
    cases[1]
        .list.guid(DISC_PID_ENDPOINT_GUID, WRITER_GUID)
        .parameter(DISC_PID_PRODUCT_VERSION, {4, 2, 'd', 0})
        .parameter(DISC_PID_TYPE_CODE, typeCodeValue(true))
        .sentinel();
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A named copy, because the stream works on this memory without owning it; the vector has
        // to live until the read is done.
        std::vector<char> octets = c.list.octets();
        QAVCdrStream stream = {};
        QAVCdrStream_setBuffer(&stream, octets.data(), static_cast<int32_t>(octets.size()));
        void *target = sample;
        EXPECT_EQ(c.accepted, DISCBuiltinTopicPublicationDataPlugin_deserialize(nullptr, &target, nullptr,
                                                                                &stream, 1, 1, nullptr));
    }
}

// ---- the endpoint key, shared by both topics ----

TEST_F(PublicationDataTest, TheKeyListHoldsTheEndpointGuidInNetworkOrderInEitherByteOrder) {
    DISCBuiltinTopicPublicationData *sample = newPublication();
    ASSERT_TRUE(sample != nullptr);
    sample->endpointGuid = WRITER_GUID;
    // The four words of the GUID with their high octet first: 0x0a0b0c0d gives 0a 0b 0c 0d, and
    // the last word, 0x00000302, gives 00 00 03 02.
    const std::vector<uint8_t> guidOctets = {0x0a, 0x0b, 0x0c, 0x0d, 0x11, 0x12, 0x13, 0x14,
                                             0x21, 0x22, 0x23, 0x24, 0x00, 0x00, 0x03, 0x02};
    for (uint8_t order : {QAVCdr_BIG_ENDIAN, QAVCdr_LITTLE_ENDIAN}) {
        SCOPED_TRACE(order);
        const bool big = order == QAVCdr_BIG_ENDIAN;
        std::vector<char> buffer(64);
        QAVCdrStream stream = {};
        QAVCdrStream_setBuffer(&stream, buffer.data(), static_cast<int32_t>(buffer.size()));
        QAVCdrStream_setByteOrder(&stream, order);
        ASSERT_TRUE(
            DISCBuiltinTopicEndpointDataPlugin_serializeKey(nullptr, sample, &stream, 1, 0, 1, nullptr));
        // Cut down to what was written, 4 + 4 + 16 + 4 = 28 of the 64 octets, so that comparing
        // whole vectors also catches surplus output.
        buffer.resize(static_cast<size_t>(QAVCdrStream_getCurrentPositionOffset(&stream)));
        std::vector<char> expected = {0, static_cast<char>(big ? 2 : 3), 0, 0};
        // The parameter id 0x005a and the length 16 follow the stream's byte order, unlike the
        // GUID octets after them.
        const std::vector<uint8_t> header =
            big ? std::vector<uint8_t>{0x00, 0x5a, 0x00, 0x10} : std::vector<uint8_t>{0x5a, 0x00, 0x10, 0x00};
        expected.insert(expected.end(), header.begin(), header.end());
        expected.insert(expected.end(), guidOctets.begin(), guidOctets.end());
        // The closing sentinel is id 1 with length 0, again in the stream's byte order.
        const std::vector<uint8_t> sentinel =
            big ? std::vector<uint8_t>{0, 1, 0, 0} : std::vector<uint8_t>{1, 0, 0, 0};
        expected.insert(expected.end(), sentinel.begin(), sentinel.end());
        EXPECT_EQ(expected, buffer);

        DISCBuiltinTopicPublicationData *key = newPublication();
        ASSERT_TRUE(key != nullptr);
        QAVCdrStream in = {};
        QAVCdrStream_setBuffer(&in, buffer.data(), static_cast<int32_t>(buffer.size()));
        // The plugin takes the address of the sample pointer, so a separate variable is passed and
        // key itself stays unchanged.
        void *target = key;
        ASSERT_TRUE(DISCBuiltinTopicPublicationDataPlugin_deserializeKey(&publicationEndpoint_, &target,
                                                                         nullptr, &in, 1, 1, nullptr));
        EXPECT_EQ(0, MIGGuid_compare(&WRITER_GUID, &key->endpointGuid));
    }

    MIGKeyHash hash = {};
    ASSERT_TRUE(DISCBuiltinTopicEndpointDataPlugin_instanceToKeyHash(nullptr, &hash, sample));
    EXPECT_EQ(16u, hash.length);
    // The hash is the 16 GUID octets themselves, in network order and not digested, so both sides
    // get the same hash whatever byte order they use.
    EXPECT_EQ(0, memcmp(guidOctets.data(), hash.value, 16));
}

// Compares two ways to get the key. deserializeKey expects a list of nothing but the key and
// refuses any other parameter, while serializedSampleToKeyHash walks past other parameters until
// it meets the GUID.
TEST_F(PublicationDataTest, TheKeyReadersAcceptTheEndpointGuidAlone) {
    struct Case {
        const char *name;
        bool withOtherParameter;
        bool withGuid;
        int keyRead;
        int hashFound;
    };
    // The last row separates the two further: an empty list is a readable key list, yet there is
    // no GUID in it to make a hash from.
    const Case cases[] = {
        {"guid only", false, true, 1, 1},
        {"another parameter before the guid", true, true, 0, 1},
        {"no guid", false, false, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DISCTestList list(false);
        if (c.withOtherParameter) {
            // With its length word and NUL this string takes 4 + 21 = 25 octets, more than the 16
            // of a GUID. A reader that checked only the size and not the id would take its first
            // octets for the key.
            list.string(DISC_PID_TOPIC_NAME, "SquaresOfEveryColour");  // long enough to pass for a GUID
        }
        if (c.withGuid) {
            list.guid(DISC_PID_ENDPOINT_GUID, WRITER_GUID);
        }
        std::vector<char> octets = list.sentinel().octets();

        DISCBuiltinTopicSubscriptionData *key = newSubscription();
        ASSERT_TRUE(key != nullptr);
        QAVCdrStream in = {};
        QAVCdrStream_setBuffer(&in, octets.data(), static_cast<int32_t>(octets.size()));
        void *target = key;
        EXPECT_EQ(c.keyRead, DISCBuiltinTopicSubscriptionDataPlugin_deserializeKey(
                                 &subscriptionEndpoint_, &target, nullptr, &in, 1, 1, nullptr));

        MIGKeyHash hash = {};
        // A second stream over the same octets, so the walk begins at the start of the list and
        // not where the key reader stopped.
        QAVCdrStream walk = {};
        QAVCdrStream_setBuffer(&walk, octets.data(), static_cast<int32_t>(octets.size()));
        EXPECT_EQ(c.hashFound, DISCBuiltinTopicEndpointDataPlugin_serializedSampleToKeyHash(
                                   nullptr, &walk, &hash, 1, nullptr));
        if (c.hashFound) {
            // The first and the last octet of the GUID; together they show that the value was
            // taken from the right place and in full.
            EXPECT_EQ(0x0a, hash.value[0]);
            EXPECT_EQ(0x02, hash.value[15]);
        }
    }
}

// Looks for the hash with the GUID at the front of a full announcement and at the end of a short
// list. Both must give what instanceToKeyHash computes from the record itself.
TEST_F(PublicationDataTest, TheKeyHashIsFoundInAWholeAnnouncementAndNotPastATruncatedOne) {
    DISCBuiltinTopicPublicationData *sample = newPublication();
    ASSERT_TRUE(sample != nullptr);
    fillPublication(sample);
    // Replaces the GUID that fillPublication set, because the hand-built list carries WRITER_GUID
    // and both are checked against one expected hash.
    sample->endpointGuid = WRITER_GUID;
    std::vector<char> octets = serialize(sample, QAVCdr_BIG_ENDIAN);
    MIGKeyHash expected = {};
    DISCBuiltinTopicEndpointDataPlugin_instanceToKeyHash(nullptr, &expected, sample);
    // The GUID comes first: move it to the end to make the walk skip everything else.
    DISCTestList list(true);
    list.string(DISC_PID_TOPIC_NAME, "Square")
        .word(DISC_PID_OWNERSHIP, 1)
        .guid(DISC_PID_ENDPOINT_GUID, WRITER_GUID);
    std::vector<char> late = list.sentinel().octets();
    for (std::vector<char> *candidate : {&octets, &late}) {
        MIGKeyHash hash = {};
        QAVCdrStream walk = {};
        QAVCdrStream_setBuffer(&walk, candidate->data(), static_cast<int32_t>(candidate->size()));
        ASSERT_TRUE(
            DISCBuiltinTopicEndpointDataPlugin_serializedSampleToKeyHash(nullptr, &walk, &hash, 1, nullptr));
        EXPECT_EQ(0, memcmp(expected.value, hash.value, 16));
    }
    // Cut inside the GUID's value: the walk stops at the end of what was received.
    late.resize(late.size() - 12);
    MIGKeyHash hash = {};
    QAVCdrStream walk = {};
    QAVCdrStream_setBuffer(&walk, late.data(), static_cast<int32_t>(late.size()));
    EXPECT_FALSE(
        DISCBuiltinTopicEndpointDataPlugin_serializedSampleToKeyHash(nullptr, &walk, &hash, 1, nullptr));
}

// ---- sizes and copies ----

TEST_F(PublicationDataTest, AFilledPublicationFitsItsMaximumSize) {
    DISCBuiltinTopicPublicationData *sample = newPublication();
    ASSERT_TRUE(sample != nullptr);
    fillPublication(sample);
    memset(sample->parameter->topicName, 't', 255);
    sample->parameter->topicName[255] = '\0';
    memset(sample->parameter->typeName, 'y', 255);
    sample->parameter->typeName[255] = '\0';
    const std::vector<char> octets = serialize(sample, QAVCdr_LITTLE_ENDIAN);
    ASSERT_FALSE(octets.empty());
    EXPECT_LE(octets.size(), DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSize(
                                 &publicationEndpoint_, 1, 0, 0));
}

// The destination gets its own buffers from giveBuffers before the copy, which fills them instead
// of pointing into the source.
TEST_F(PublicationDataTest, ACopyHoldsEveryValueInTheDestinationsOwnBuffers) {
    DISCBuiltinTopicPublicationData *source = newPublication();
    DISCBuiltinTopicPublicationData *copy = newPublication();
    ASSERT_TRUE(source != nullptr && copy != nullptr);
    fillPublication(source);
    giveBuffers(copy);
    source->parameter->unsupportedParameterFlag = 1;
    // A destination copied into again and again (as pooled samples are) still holds the copy.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(DISCBuiltinTopicPublicationDataPlugin_copySample(&publicationEndpoint_, copy, source));
    }
    // Neither the type code nor the must-understand mark is copied.
    EXPECT_EQ(nullptr, copy->parameter->typeCode);
    EXPECT_EQ(0, copy->parameter->unsupportedParameterFlag);
    // The two fields that are not copied are set by hand, so that the full comparison can be used
    // for all the others.
    copy->parameter->typeCode = source->parameter->typeCode;
    copy->parameter->unsupportedParameterFlag = 1;
    DISCTest_expectSamePublication(source, copy);
    // Equal contents alone would also pass if the copy shared the source's buffer, hence the check
    // on the address.
    EXPECT_NE(source->parameter->userData.buffer, copy->parameter->userData.buffer);
    // The pointer was borrowed from the source. Left in place, both records would hold the same
    // type code, and it could be returned twice.
    copy->parameter->typeCode = nullptr;
}

// Each row changes one thing in an otherwise good pair, and the first row, which changes nothing,
// shows that the pair does copy. A failure in a later row is therefore due to its own change.
TEST_F(PublicationDataTest, ACopyFailsOnWhatTheDestinationCannotHold) {
    struct Case {
        const char *name;
        void (*spoil)(DISCPublicationParameter *source, DISCPublicationParameter *destination);
        int copied;
    };
    // The limits are tested from both sides where that is possible: 255 characters and a NUL fill
    // the 256 octets and are copied, while 256 characters without a NUL are refused. The fifth
    // locator is one more than the array holds.
    const Case cases[] = {
        {"nothing wrong", [](DISCPublicationParameter *, DISCPublicationParameter *) {}, 1},
        {"five unicast locators",
         [](DISCPublicationParameter *s, DISCPublicationParameter *) { s->unicastLocators.count = 5; }, 0},
        {"a type name of 255 characters",
         [](DISCPublicationParameter *s, DISCPublicationParameter *) {
             memset(s->typeName, 'n', 255);
             s->typeName[255] = '\0';
         },
         1},
        {"a type name without its NUL",
         [](DISCPublicationParameter *s, DISCPublicationParameter *) { memset(s->typeName, 'n', 256); }, 0},
        {"a destination without a topic name buffer",
         [](DISCPublicationParameter *, DISCPublicationParameter *d) { d->topicName = nullptr; }, 0},
        {"user data longer than the destination's buffer",
         [](DISCPublicationParameter *, DISCPublicationParameter *d) { d->userData.maximum = 2; }, 0},
        {"a destination without a locator filter buffer",
         [](DISCPublicationParameter *, DISCPublicationParameter *d) { d->locatorFilter.maximum = 0; }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DISCBuiltinTopicPublicationData *source = newPublication();
        DISCBuiltinTopicPublicationData *copy = newPublication();
        ASSERT_TRUE(source != nullptr && copy != nullptr);
        // A fresh pair for every case, so the damage done by one spoil function does not reach the
        // next.
        fillPublication(source);
        giveBuffers(copy);
        char *const topicName = copy->parameter->topicName;  // put back for the release
        c.spoil(source->parameter, copy->parameter);
        // An EXPECT and not an ASSERT, so that after a mismatch the name buffer is still put back
        // and both records are released.
        EXPECT_EQ(c.copied,
                  DISCBuiltinTopicPublicationDataPlugin_copySample(&publicationEndpoint_, copy, source));
        copy->parameter->topicName = topicName;
        // After a refused copy the contents of the destination are left unchecked; only a
        // successful one is compared.
        if (c.copied) {
            EXPECT_STREQ(source->parameter->typeName, copy->parameter->typeName);
        }
        release(source);
        release(copy);
    }
    expectAllReturned();
}

}  // namespace
