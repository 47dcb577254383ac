/*
 * Checks the property lists that the discovery plug-ins build from their numeric limits, and the
 * test that tells discovery topic names from others. A builder fills a caller's empty list with
 * name and value strings, expectList compares entries, counts and string area with a table, and
 * PropertyListGuard frees the list when the scope ends. Further cases cover extreme numbers, a
 * refused endpoint type and freeing the same list twice.
 */
#include "disc/builtin/discovery_properties.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/tests/log_capture.h"

namespace {

struct ExpectedEntry {
    const char *name;
    const char *value;
};

// Frees whatever a builder left, also when an assertion returns early.
struct PropertyListGuard {
    // Value-initialised, so the destructor finds null buffers and zero counts when a builder
    // refused and left nothing.
    PRESSequenceProperty list{};
    ~PropertyListGuard() { DISCBuiltin_freePropertyList(&list); }
};

// The order of expected matters, since entries are compared by index. The capacity is the exact
// size of the string area, and used must equal it, so a builder that reserves too much fails as
// well as one that reserves too little.
void expectList(const PRESSequenceProperty &list, const std::vector<ExpectedEntry> &expected,
                int32_t capacity) {
    EXPECT_EQ(list.maximum, (int32_t)expected.size());
    // Fatal, because the loop below indexes entries up to the expected size. It leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(list.length, (int32_t)expected.size());
    EXPECT_EQ(list.stringAreaSize, capacity);
    EXPECT_EQ(list.stringAreaUsed, capacity);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(list.entries[i].name, expected[i].name);
        EXPECT_STREQ(list.entries[i].value, expected[i].value);
        EXPECT_EQ(list.entries[i].propagate, 0);
        // Every name and value lies inside the string area the list owns.
        EXPECT_GE(list.entries[i].name, list.stringArea);
        // Each value has a 32-byte slot, whatever its text length, and the whole slot must fit in
        // the area.
        EXPECT_LE(list.entries[i].value + 32, list.stringArea + list.stringAreaSize);
    }
}

// Each limit gets its own value, so a limit written under another name shows.
TEST(DiscoveryProperties, ParticipantListCarriesItsThreeLimits) {
    PropertyListGuard guard;
    ASSERT_EQ(DISCSimpleParticipantDiscoveryPlugin_createProperties(&guard.list, 11, 12, 13), 1);
    // The capacity is the names with their terminators plus 32 bytes per value: 29 + 33 + 35 = 97,
    // and 3 * 32 = 96, giving 193.
    expectList(guard.list,
               {{"DiscBuiltinUserDataMaxLength", "11"},
                {"DiscBuiltinPropertyListMaxLength", "12"},
                {"DiscBuiltinPropertyStringMaxLength", "13"}},
               193);
}

TEST(DiscoveryProperties, EndpointListsCarryTheirOwnLimitsInOrder) {
    struct Case {
        int32_t endpointType;
        std::vector<ExpectedEntry> entries;
        int32_t capacity;
    };
    // Topic data (3) comes before group data (2) here, the reverse of the argument order.
    const std::vector<ExpectedEntry> common = {
        {"DiscBuiltinUserDataMaxLength", "1"},       {"DiscBuiltinTopicDataMaxLength", "3"},
        {"DiscBuiltinTopicGroupDataMaxLength", "2"}, {"DiscBuiltinPartitionMaxLength", "5"},
        {"DiscBuiltinTypeCodeMaxLength", "7"},       {"DiscBuiltinPropertyListMaxLength", "8"},
        {"DiscBuiltinPropertyStringMaxLength", "9"}};
    std::vector<ExpectedEntry> subscription = common;
    subscription.push_back({"DiscBuiltinCFTPropertyMaxLength", "6"});
    subscription.push_back({"DiscBuiltinMaxPartitions", "10"});
    std::vector<ExpectedEntry> publication = common;
    publication.push_back({"DiscBuiltinMaxPartitions", "10"});
    publication.push_back({"DiscBuiltinLocatorFilterSeqMaxLength", "11"});
    publication.push_back({"DiscBuiltinLocatorFilterExpMaxLength", "12"});
    // The common names take 221 bytes with terminators. Subscription adds 32 + 25 and nine value
    // slots: 278 + 288 = 566. Publication adds 25 + 37 + 37 and ten slots: 320 + 320 = 640.
    const Case cases[] = {{DISC_ENDPOINT_PROPERTIES_SUBSCRIPTION, subscription, 566},
                          {DISC_ENDPOINT_PROPERTIES_PUBLICATION, publication, 640}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.endpointType);
        // Declared inside the loop so that each case builds into an empty list and frees it before
        // the next.
        PropertyListGuard guard;
        // Arguments: user data 1, group data 2, topic data 3, unused 4, partition length 5,
        // content filter 6, type code 7, property list 8, property string 9, partitions 10,
        // locator filters 11, locator filter expression 12.
        ASSERT_EQ(DISCSimpleEndpointDiscoveryPlugin_createProperties(&guard.list, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                                     10, 11, 12, c.endpointType),
                  1);
        expectList(guard.list, c.entries, c.capacity);
    }
}

TEST(DiscoveryProperties, ExtremeLimitsArePrintedAsSignedDecimals) {
    PropertyListGuard guard;
    ASSERT_EQ(DISCSimpleParticipantDiscoveryPlugin_createProperties(&guard.list, -1, INT_MIN, INT_MAX), 1);
    ASSERT_EQ(guard.list.length, 3);
    EXPECT_STREQ(guard.list.entries[0].value, "-1");
    EXPECT_STREQ(guard.list.entries[1].value, "-2147483648");
    EXPECT_STREQ(guard.list.entries[2].value, "2147483647");
}

TEST(DiscoveryProperties, UnknownEndpointTypeIsRefusedAndLogged) {
    for (int32_t endpointType : {0, 3, -1}) {
        SCOPED_TRACE(endpointType);
        // Has to exist before the call, or the message would not be captured.
        LogCapture capture(&QAVLog_g_maskDisc);
        PropertyListGuard guard;
        EXPECT_EQ(DISCSimpleEndpointDiscoveryPlugin_createProperties(&guard.list, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                                     10, 11, 12, endpointType),
                  0);
        // A refusal leaves no buffers behind, so the caller has nothing to release.
        EXPECT_EQ(guard.list.entries, nullptr);
        EXPECT_EQ(guard.list.stringArea, nullptr);
        EXPECT_NE(capture.text().find("!Unknown endpoint type"), std::string::npos) << capture.text();
    }
}

TEST(DiscoveryProperties, FreeReleasesTheBuffersAndClearsTheCounts) {
    // No guard here, as the test itself makes both calls to free.
    PRESSequenceProperty list{};
    ASSERT_EQ(DISCSimpleParticipantDiscoveryPlugin_createProperties(&list, 1, 2, 3), 1);
    DISCBuiltin_freePropertyList(&list);
    EXPECT_EQ(list.entries, nullptr);
    EXPECT_EQ(list.stringArea, nullptr);
    EXPECT_EQ(list.maximum, 0);
    EXPECT_EQ(list.length, 0);
    EXPECT_EQ(list.stringAreaSize, 0);
    EXPECT_EQ(list.stringAreaUsed, 0);
    DISCBuiltin_freePropertyList(&list);  // a second free finds nothing to release
}

// The match covers the whole string and is case-sensitive: a prefix, a trailing space, an empty
// name and null are all turned down.
TEST(DiscoveryTopicName, OnlyTheFiveExactNamesAreDiscoveryTopics) {
    struct Case {
        const char *name;
        bool expected;
    };
    const Case cases[] = {
        {"DISCParticipant", true},
        {"DISCParticipantProxy", true},
        {"DISCParticipantState", true},
        {"DISCPublication", true},
        {"DISCSubscription", true},
        {"DISCParticipantstate", false},
        {"discparticipantstate", false},
        {"DISCParticipantS", false},
        {"DISCPublication ", false},
        {"DISC", false},
        {"", false},
        {nullptr, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DISCBuiltin_isDiscoveryTopicName(c.name), c.expected) << (c.name ? c.name : "NULL");
    }
}

}  // namespace
