// The subscription discovery list: round trips in both byte orders, the writer's order, the
// must-understand rules, the locators with encapsulations merged into the locator lists, the
// names at their limit, the maximum size and the copy.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc/builtin/endpoint_data.h"
#include "disc/tests/endpoint_data_fixture.h"

namespace {

// The key that every hand-built list starts with. The tests change the parameters after it, never
// the key itself.
constexpr MIGGuid READER_GUID = {{0x0a0b0c0d, 0x11121314, 0x21222324}, 0x00000407};

// A partition of the one name under parameterId.
void addPartition(DISCTestList &list, uint16_t parameterId, const std::string &name) {
    // The value is a name count of 1, a length word, the characters and a terminating nul. The
    // length includes the nul, so a 39-character name is announced as 40.
    std::vector<uint8_t> value = list.wordOctets(1);
    const std::vector<uint8_t> length = list.wordOctets(static_cast<uint32_t>(name.size() + 1));
    value.insert(value.end(), length.begin(), length.end());
    value.insert(value.end(), name.begin(), name.end());
    value.push_back(0);
    list.parameter(parameterId, value);
}

class SubscriptionDataTest : public DISCEndpointPoolsFixture {
protected:
    // A list that starts with the key, in little-endian order.
    static DISCTestList keyed() {
        // The list is returned by value, so each case of a table starts from a list that holds
        // nothing but the key.
        DISCTestList list(false);
        list.guid(DISC_PID_ENDPOINT_GUID, READER_GUID);
        return list;
    }
    // Reads the list into a new subscription; NULL when it is refused.
    DISCBuiltinTopicSubscriptionData *read(DISCTestList &list) {
        // A sample that is returned belongs to the caller, while a refused one goes back to its
        // pool here, so the refused rows of a table still pass expectAllReturned. NULL also stands
        // for a sample that could not be obtained.
        DISCBuiltinTopicSubscriptionData *sample = newSubscription();
        if (sample == nullptr) {
            return nullptr;
        }
        // The sentinel is appended to the caller's own list, so a list is complete once it has
        // been read and parameters must be added before this call.
        if (sample->parameter == nullptr || !deserialize(sample, list.sentinel().octets())) {
            release(sample);
            return nullptr;
        }
        return sample;
    }
};

class SubscriptionRoundTrip : public DISCEndpointPoolsFixture,
                              public ::testing::WithParamInterface<uint8_t> {};

// Writing from one sample and reading into another means that a field the writer or the reader
// drops shows up as a difference instead of being found in the old memory.
TEST_P(SubscriptionRoundTrip, EveryFieldSurvivesAWriteAndARead) {
    DISCBuiltinTopicSubscriptionData *written = newSubscription();
    DISCBuiltinTopicSubscriptionData *read = newSubscription();
    // Both levels are checked because fillSubscription and the comparison work through the
    // parameter pointer, not only through the sample.
    ASSERT_TRUE(written != nullptr && written->parameter != nullptr && read != nullptr &&
                read->parameter != nullptr);
    fillSubscription(written);

    const std::vector<char> octets = serialize(written, GetParam());
    ASSERT_FALSE(octets.empty());
    // The second octet of the encapsulation header gives the parameter list's byte order: 2 for
    // big-endian, 3 for little-endian. The reader has to pick its order from this header, since
    // deserialize is not told which one was used.
    EXPECT_EQ(GetParam() == QAVCdr_BIG_ENDIAN ? 2 : 3, octets[1]);
    ASSERT_TRUE(deserialize(read, octets));
    DISCTest_expectSameSubscription(written, read);

    release(written);
    release(read);
    expectAllReturned();
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, SubscriptionRoundTrip,
                         ::testing::Values(QAVCdr_BIG_ENDIAN, QAVCdr_LITTLE_ENDIAN),
                         [](const ::testing::TestParamInfo<uint8_t> &info) {
                             // The text becomes the last part of the test's name. GoogleTest needs
                             // it to be unique within the suite and made of alphanumeric
                             // characters.
                             return info.param == QAVCdr_BIG_ENDIAN ? "BigEndian" : "LittleEndian";
                         });

TEST_F(SubscriptionDataTest, WritesItsParametersInTheFixedOrder) {
    // Locators with encapsulation ids travel again at the end, one parameter each.
    const std::vector<uint16_t> expected = {0x005a, 0x002f, 0x002f, 0x0030, 0x0005, 0x0007, 0x001a, 0x0035,
                                            0x0018, 0x0004, 0x001b, 0x001d, 0x001f, 0x0021, 0x0025, 0x0023,
                                            0x0027, 0x002c, 0x002d, 0x002e, 0x0029, 0x0053, 0x0059, 0x8002,
                                            0x8003, 0x0015, 0x0016, 0x8000, 0x8004, 0x8005, 0x8007, 0x8008};
    DISCBuiltinTopicSubscriptionData *sample = newSubscription();
    ASSERT_TRUE(sample != nullptr);
    fillSubscription(sample);
    // The vectors are compared element by element, so a missing, extra or moved parameter fails
    // the test. Repeats count as well: 0x002f has to appear exactly twice in a row.
    EXPECT_EQ(expected, DISCTest_parameterIds(serialize(sample, QAVCdr_BIG_ENDIAN)));
}

// The rows pin down four outcomes. An unknown parameter is skipped unless it carries the
// must-understand bit, which refuses the list. A known one that is malformed refuses the list
// without the bit; with the bit the sample is kept and unsupportedParameterFlag becomes 1.
TEST_F(SubscriptionDataTest, MustUnderstandParametersDecideWhatAFailureDoes) {
    // A partition name of 40 octets does not fit the 32-octet partition buffers.
    const std::string longName(39, 'p');
    struct Case {
        const char *name;
        // A plain function pointer accepts only lambdas that capture nothing, so the long name is
        // handed in as an argument.
        void (*add)(DISCTestList &list, const std::string &longName);
        bool accepted;
        int unsupported;
    };
    const Case cases[] = {
        {"unknown, must understand", [](DISCTestList &l, const std::string &) { l.word(0x4077, 5); }, false,
         0},
        {"unknown", [](DISCTestList &l, const std::string &) { l.word(0x0077, 5); }, true, 0},
        {"a publication's parameter",
         [](DISCTestList &l, const std::string &) { l.word(DISC_PID_OWNERSHIP_STRENGTH, 5); }, true, 0},
        {"a malformed partition",
         [](DISCTestList &l, const std::string &name) { addPartition(l, DISC_PID_PARTITION, name); }, false,
         0},
        {"the same partition, must understand",
         [](DISCTestList &l, const std::string &name) {
             // The octets are the same as in the row before. Only the bit in the id turns a
             // refusal into an accepted sample with the flag set.
             addPartition(l, DISC_PID_PARTITION | DISC_PID_MUST_UNDERSTAND_BIT, name);
         },
         true, 1},
        {"a malformed value after a known must-understand one that failed",
         [](DISCTestList &l, const std::string &name) {
             addPartition(l, DISC_PID_PARTITION | DISC_PID_MUST_UNDERSTAND_BIT, name);
             // Two octets are too short for a reliability value and the id has no must-understand
             // bit. The list is still accepted because the partition before it has already failed
             // under the bit, so the order of these two parameters matters.
             l.parameter(DISC_PID_RELIABILITY, {1, 0});
         },
         true, 1},
        {"a known must-understand parameter that reads",
         [](DISCTestList &l, const std::string &) {
             // The bit alone does not raise the flag; a known parameter that reads well leaves it
             // at 0.
             l.word(DISC_PID_RECV_QUEUE_SIZE | DISC_PID_MUST_UNDERSTAND_BIT, 9);
         },
         true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DISCTestList list = keyed();
        c.add(list, longName);
        list.word(DISC_PID_OWNERSHIP, 1);  // the walk goes on after an absorbed failure
        DISCBuiltinTopicSubscriptionData *sample = read(list);
        // ASSERT leaves the whole test at the first row that disagrees, and the trace above names
        // that row. The unsupported column is compared only for accepted rows.
        ASSERT_EQ(c.accepted, sample != nullptr);
        if (sample != nullptr) {
            EXPECT_EQ(c.unsupported, sample->parameter->unsupportedParameterFlag);
            EXPECT_EQ(1, sample->parameter->ownership.kind);
            // This holds for every accepted row, including those with the long name: a partition
            // that fails to read must leave no partial text behind.
            EXPECT_EQ(0, sample->parameter->partition.length);
            release(sample);
        }
    }
    expectAllReturned();
}

// An encapsulation parameter belongs to a locator already in the list when address and port both
// match, and then only adds its ids. Otherwise it appends a locator, which needs a free place
// among the four.
TEST_F(SubscriptionDataTest, LocatorsWithEncapsulationsMergeIntoTheLocatorLists) {
    struct Case {
        const char *name;
        void (*add)(DISCTestList &list);
        bool accepted;
        int unicastCount;
        // In the row with another address this is 0: the ids 1 and 2 go to the appended second
        // locator and the first one keeps none.
        int firstUnicastIds;  // encapsulation ids of the first unicast locator
        int multicastCount;
        // Expected to be 1 only where no unicast locator arrives; a multicast locator does not
        // clear it.
        int defaulted;
    };
    const Case cases[] = {
        {"locator then its encapsulations",
         [](DISCTestList &l) {
             l.locator(DISC_PID_UNICAST_LOCATOR, 1, 7410, 5)
                 .locator(DISC_PID_UNICAST_LOCATOR_WITH_ENCAPSULATIONS, 1, 7410, 5, {1, 2}, true);
         },
         true, 1, 2, 0, 0},
        {"another address appends",
         [](DISCTestList &l) {
             l.locator(DISC_PID_UNICAST_LOCATOR, 1, 7410, 5)
                 .locator(DISC_PID_UNICAST_LOCATOR_WITH_ENCAPSULATIONS, 1, 7410, 6, {1, 2}, true);
         },
         true, 2, 0, 0, 0},
        {"another port appends",
         [](DISCTestList &l) {
             l.locator(DISC_PID_UNICAST_LOCATOR, 1, 7410, 5)
                 .locator(DISC_PID_UNICAST_LOCATOR_WITH_ENCAPSULATIONS, 1, 7411, 5, {1}, true);
         },
         true, 2, 0, 0, 0},
        {"encapsulations alone add the locator",
         [](DISCTestList &l) {
             l.locator(DISC_PID_UNICAST_LOCATOR_WITH_ENCAPSULATIONS, 1, 7410, 5, {3}, true);
         },
         true, 1, 1, 0, 0},
        {"multicast, the flag untouched",
         [](DISCTestList &l) {
             // Address 239 comes twice and merges into one entry, then 238 is appended, which
             // gives the expected count of 2.
             l.locator(DISC_PID_MULTICAST_LOCATOR, 1, 7400, 239)
                 .locator(DISC_PID_MULTICAST_LOCATOR_WITH_ENCAPSULATIONS, 1, 7400, 239, {1, 2, 3}, true)
                 .locator(DISC_PID_MULTICAST_LOCATOR_WITH_ENCAPSULATIONS, 1, 7400, 238, {1}, true);
         },
         true, 0, 0, 2, 1},
        {"a fifth unicast locator",
         [](DISCTestList &l) {
             // Four locators fit, so the fifth refuses the whole list rather than being dropped.
             for (uint8_t i = 1; i <= 5; ++i) {
                 l.locator(DISC_PID_UNICAST_LOCATOR, 1, 7410, i);
             }
         },
         false, 0, 0, 0, 0},
        {"a fifth multicast locator",
         [](DISCTestList &l) {
             for (uint8_t i = 1; i <= 5; ++i) {
                 l.locator(DISC_PID_MULTICAST_LOCATOR, 1, 7400, i);
             }
         },
         false, 0, 0, 0, 0},
        {"a fifth locator through its encapsulations",
         [](DISCTestList &l) {
             for (uint8_t i = 1; i <= 4; ++i) {
                 l.locator(DISC_PID_UNICAST_LOCATOR, 1, 7410, i);
             }
             // Address 9 matches none of the four held locators, so it would need a fifth place
             // and the list is refused.
             l.locator(DISC_PID_UNICAST_LOCATOR_WITH_ENCAPSULATIONS, 1, 7410, 9, {1}, true);
         },
         false, 0, 0, 0, 0},
        {"encapsulations of a fourth locator already held",
         [](DISCTestList &l) {
             for (uint8_t i = 1; i <= 4; ++i) {
                 l.locator(DISC_PID_UNICAST_LOCATOR, 1, 7410, i);
             }
             // Address 1 matches the first entry, so a full list is no obstacle: the count stays 4
             // and the first locator gets two ids.
             l.locator(DISC_PID_UNICAST_LOCATOR_WITH_ENCAPSULATIONS, 1, 7410, 1, {1, 3}, true);
         },
         true, 4, 2, 0, 0},
        {"nine encapsulation ids",
         [](DISCTestList &l) {
             // One id more than the eight that the maximum size test gives each locator.
             l.locator(DISC_PID_UNICAST_LOCATOR_WITH_ENCAPSULATIONS, 1, 7410, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9},
                       true);
         },
         false, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DISCTestList list = keyed();
        c.add(list);
        DISCBuiltinTopicSubscriptionData *sample = read(list);
        ASSERT_EQ(c.accepted, sample != nullptr);
        if (sample == nullptr) {
            continue;
        }
        const DISCSubscriptionParameter *p = sample->parameter;
        EXPECT_EQ(c.unicastCount, p->unicastLocators.count);
        EXPECT_EQ(c.multicastCount, p->multicastLocators.count);
        EXPECT_EQ(c.defaulted, p->endpointLocatorsDefaulted);
        // The first entry is looked at only when there is one; the multicast row has no unicast
        // locator to check.
        if (p->unicastLocators.count > 0) {
            EXPECT_EQ(c.firstUnicastIds, p->unicastLocators.locators[0].encapsulationCount);
        }
        release(sample);
    }
}

TEST_F(SubscriptionDataTest, EachVendorAndStandardParameterKeepsItsOwnValue) {
    DISCTestList list = keyed();
    list.word(DISC_PID_SERVICE_KIND, 4)
        .twoOctets(DISC_PID_PROTOCOL_VERSION, 2, 3)
        .parameter(DISC_PID_EXPECTS_INLINE_QOS, {2});
    DISCBuiltinTopicSubscriptionData *sample = read(list);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(4, sample->parameter->serviceKind);
    // The first octet becomes the high one: 2 and 3 give 2 * 256 + 3, which is 0x0203.
    EXPECT_EQ(0x0203, sample->parameter->protocolVersion);
    EXPECT_EQ(1, sample->parameter->expectsInlineQos) << "any octet other than 0 asks for inline QoS";
}

TEST_F(SubscriptionDataTest, NamesOfTwoHundredFiftyFiveCharactersAreReadAndCopiedButNotLonger) {
    const std::string longest(255, 'T');
    DISCTestList list = keyed();
    list.string(DISC_PID_TYPE_NAME, longest);
    DISCBuiltinTopicSubscriptionData *sample = read(list);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(longest, sample->parameter->typeName);

    DISCBuiltinTopicSubscriptionData *copy = newSubscription();
    ASSERT_TRUE(copy != nullptr);
    // The destination gets its buffers before the copy, as in the copy test at the end.
    giveBuffers(copy);
    EXPECT_TRUE(DISCBuiltinTopicSubscriptionDataPlugin_copySample(&subscriptionEndpoint_, copy, sample));
    EXPECT_EQ(longest, copy->parameter->typeName);

    DISCTestList tooLong = keyed();
    // The added letter makes 256 characters, one over the limit, and the whole list is refused
    // instead of the name being cut.
    tooLong.string(DISC_PID_TOPIC_NAME, longest + "U");
    EXPECT_EQ(nullptr, read(tooLong));
}

// Fills each variable-length part up to its limit and checks that the written octets stay within
// the size the plugin announces. A new parameter or a raised limit that the announced size leaves
// out can show up here.
TEST_F(SubscriptionDataTest, TheLargestSubscriptionFitsItsMaximumSize) {
    DISCBuiltinTopicSubscriptionData *sample = newSubscription();
    ASSERT_TRUE(sample != nullptr);
    fillSubscription(sample);
    DISCSubscriptionParameter *p = sample->parameter;
    // Every locator set, each with eight encapsulation ids, and every text at its limit.
    for (PRESLocatorQosPolicy *list : {&p->unicastLocators, &p->multicastLocators}) {
        list->count = PRES_LOCATOR_QOS_POLICY_MAX_COUNT;
        for (int32_t i = 0; i < list->count; ++i) {
            list->locators[i].transport = 1;
            list->locators[i].port = 7400 + static_cast<uint32_t>(i);
            list->locators[i].encapsulationCount = 8;
        }
    }
    memset(p->topicName, 't', 255);
    p->topicName[255] = '\0';
    memset(p->typeName, 'y', 255);
    p->typeName[255] = '\0';
    // Only the lengths are raised, since the written size depends on the number of octets and not
    // on their values.
    for (PRESSequenceOctet *data : {&p->userData, &p->groupData, &p->topicData}) {
        data->length = data->maximum;
    }
    // Four partition names filling the text; four properties filling the string area.
    strcpy(p->partition.buffer, "aaaaaaa,bbbbbbb,ccccccc,ddddddd");
    p->partition.length = static_cast<int32_t>(strlen(p->partition.buffer));
    PRESSequenceProperty &property = p->property;
    property.length = 0;
    property.stringAreaUsed = 0;
    for (int i = 0; i < DISC_TEST_PROPERTY_LIST_MAX; ++i) {
        // Each property gets an equal share, split between name and value with a nul after each. A
        // share of 32 gives 15 characters and a nul at octet 15, then a value from octet 16 with
        // its nul at 31. An odd share gives the extra octet to the value.
        const int32_t share = property.stringAreaSize / DISC_TEST_PROPERTY_LIST_MAX;
        char *name = property.stringArea + i * share;
        memset(name, 'a' + i, static_cast<size_t>(share / 2 - 1));
        name[share / 2 - 1] = '\0';
        char *value = name + share / 2;
        memset(value, 'A' + i, static_cast<size_t>(share - share / 2 - 1));
        value[share - share / 2 - 1] = '\0';
        // The entry points into the string area and holds no text of its own, so the area must
        // stay in place as long as the entry is used.
        property.entries[i] = {name, value, 1};
        property.length = i + 1;
        property.stringAreaUsed += share;
    }
    // A content filter filling its buffer; the expression parameter takes what is left.
    PRESContentFilterProperty &filter = p->contentFilterProperty;
    // The parameters pointer lies inside the filter's buffer, so the difference is the room taken
    // by the texts before it. With a maximum of 100 and 40 used, 59 digits fill octets 40 to 98
    // and the nul goes to 99.
    const int32_t used = static_cast<int32_t>(filter.parameters - filter.buffer);
    memset(filter.parameters, '9', static_cast<size_t>(filter.maximumLength - used - 1));
    filter.buffer[filter.maximumLength - 1] = '\0';
    filter.parameterCount = 1;
    filter.length = filter.maximumLength;
    const std::vector<char> octets = serialize(sample, QAVCdr_LITTLE_ENDIAN);
    ASSERT_FALSE(octets.empty());
    // The announced size is an upper bound, so the written sample may be smaller. The octets
    // counted here include the encapsulation header.
    EXPECT_LE(octets.size(), DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSize(
                                 &subscriptionEndpoint_, 1, 0, 0));
}

TEST_F(SubscriptionDataTest, ACopyHoldsEveryValueAndAnAbsentContentFilterStaysAbsent) {
    DISCBuiltinTopicSubscriptionData *source = newSubscription();
    DISCBuiltinTopicSubscriptionData *copy = newSubscription();
    ASSERT_TRUE(source != nullptr && copy != nullptr);
    fillSubscription(source);
    giveBuffers(copy);
    ASSERT_TRUE(DISCBuiltinTopicSubscriptionDataPlugin_copySample(&subscriptionEndpoint_, copy, source));
    // The type code pointer is lent to the copy for the comparison alone and taken back
    // afterwards, so the two samples do not go on sharing it.
    copy->parameter->typeCode = source->parameter->typeCode;
    DISCTest_expectSameSubscription(source, copy);
    copy->parameter->typeCode = nullptr;

    DISCBuiltinTopicSubscriptionData *unfiltered = newSubscription();
    ASSERT_TRUE(unfiltered != nullptr);
    strcpy(unfiltered->parameter->topicName, "Square");
    // The destination still holds the filter and the locators of the first copy. Copying a source
    // without them must clear both, or the old values would pass for the new subscription's.
    ASSERT_TRUE(DISCBuiltinTopicSubscriptionDataPlugin_copySample(&subscriptionEndpoint_, copy, unfiltered));
    EXPECT_EQ(nullptr, copy->parameter->contentFilterProperty.contentFilteredTopicName);
    EXPECT_EQ(0, copy->parameter->contentFilterProperty.length);
    EXPECT_NE(nullptr, copy->parameter->contentFilterProperty.buffer) << "the destination keeps its buffer";
    EXPECT_EQ(0, copy->parameter->multicastLocators.count);
}

}  // namespace
