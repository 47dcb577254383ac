/*
 * Exercises the value types that describe network endpoints: a locator, an array of locators over
 * caller-supplied storage, a pooled linked list of them, and a comma-separated alias text. The
 * locator tests build their input with makeLocator, then read public fields or raw storage
 * directly, so layout, insertion order and zero filling are part of what they pin down. Two
 * notions of equality run through them: encapsulation ids count when compare is asked to include
 * them, while lookups and merges leave them out. Calls that fail are checked for what they leave
 * behind as well as for their result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/reda/fast_buffer_pool.h"
#include "platform/tests/log_capture.h"
#include "wire/netio/alias_list.h"
#include "wire/netio/locator.h"

namespace {

// Zeroes the locator first, so the address octets other than the last one and the unused id slots
// are equal in any two results. The ids are copied without a bound check, so pass no more than the
// eight a locator holds.
QAVNetioLocator makeLocator(int32_t transport, uint8_t lastOctet, uint32_t port,
                            std::vector<uint16_t> ids = {}) {
    QAVNetioLocator locator;
    QAVNetioLocator_initialize(&locator);
    locator.transport = transport;
    locator.address.octets[15] = lastOctet;
    locator.port = port;
    locator.encapsulationCount = (int32_t)ids.size();
    for (size_t i = 0; i < ids.size(); ++i) {
        locator.encapsulations[i] = ids[i];
    }
    return locator;
}

// Reads just the first encapsulationCount slots, so whatever lies in the slots after them cannot
// affect a comparison.
std::vector<uint16_t> idsOf(const QAVNetioLocator &locator) {
    return std::vector<uint16_t>(locator.encapsulations, locator.encapsulations + locator.encapsulationCount);
}

TEST(NetioLocatorTest, InitializeZeroesEveryField) {
    QAVNetioLocator locator;
    // A non-zero fill makes a field that initialize skipped show up in the memcmp below; on fresh
    // stack memory it might be zero by chance.
    memset(&locator, 0xAB, sizeof(locator));
    EXPECT_EQ(QAVNetioLocator_initialize(&locator), &locator);
    const QAVNetioLocator zero = {};
    EXPECT_EQ(memcmp(&locator, &zero, sizeof(locator)), 0);
}

// The expected results are for compare(a, b). The loop negates them for the swapped call, so they
// have to be exactly -1, 0 or 1.
struct CompareCase {
    const char *name;
    QAVNetioLocator a;
    QAVNetioLocator b;
    int withoutEncapsulations;
    int withEncapsulations;
};

TEST(NetioLocatorTest, CompareOrdersByTransportAddressPortThenEncapsulations) {
    QAVNetioLocator lowWord = makeLocator(1, 0, 7400);
    QAVNetioLocator highWord = makeLocator(1, 0, 7400);
    // Words are read in host order: octet 3 weighs more than octet 0 within the first word.
    lowWord.address.octets[0] = 2;
    // On a little-endian host the first word is 2 in lowWord and 0x01000000 in highWord, so
    // lowWord sorts first, although a comparison octet by octet would put it last.
    highWord.address.octets[3] = 1;
    QAVNetioLocator laterWord = makeLocator(1, 0, 7400);
    // Here the first word is 0 and the second is 1, so highWord must win on the first word before
    // the second is looked at.
    laterWord.address.octets[4] = 1;

    // Each row after the first lets one rule decide, often with a later field pulling the other
    // way. In "id count first", {9} sorts before {1, 2} because one id is fewer than two, even
    // though 9 is greater than 1. In "port unsigned", 0x80000000 would be negative as a signed
    // number and the result would flip.
    const CompareCase cases[] = {
        {"equal", makeLocator(1, 9, 7400, {1}), makeLocator(1, 9, 7400, {1}), 0, 0},
        {"transport signed", makeLocator(-1, 9, 7400), makeLocator(1, 9, 7400), -1, -1},
        {"transport before address", makeLocator(5, 0, 0), makeLocator(1, 255, 9), 1, 1},
        {"address word in host order", lowWord, highWord, -1, -1},
        {"first word decides", highWord, laterWord, 1, 1},
        {"address before port", makeLocator(1, 2, 1), makeLocator(1, 1, 9), 1, 1},
        {"port unsigned", makeLocator(1, 9, 0x80000000u), makeLocator(1, 9, 1), 1, 1},
        {"ids only", makeLocator(1, 9, 7400, {1, 2}), makeLocator(1, 9, 7400, {1, 3}), 0, -1},
        {"id count first", makeLocator(1, 9, 7400, {9}), makeLocator(1, 9, 7400, {1, 2}), 0, -1},
        {"ids unsigned", makeLocator(1, 9, 7400, {0xffff}), makeLocator(1, 9, 7400, {1}), 0, 1},
        {"ids order matters", makeLocator(1, 9, 7400, {1, 2}), makeLocator(1, 9, 7400, {2, 1}), 0, -1},
    };
    for (const CompareCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QAVNetioLocator_compare(&c.a, &c.b, false), c.withoutEncapsulations);
        // Swapping the arguments must flip the sign; an ordering without this property could not
        // be used for sorted lookups.
        EXPECT_EQ(QAVNetioLocator_compare(&c.b, &c.a, false), -c.withoutEncapsulations);
        EXPECT_EQ(QAVNetioLocator_compare(&c.a, &c.b, true), c.withEncapsulations);
        EXPECT_EQ(QAVNetioLocator_compare(&c.b, &c.a, true), -c.withEncapsulations);
    }
}

TEST(NetioLocatorTest, IsInArrayIgnoresEncapsulations) {
    const QAVNetioLocator array[] = {makeLocator(1, 1, 7400, {1}), makeLocator(2, 1, 7400)};
    const QAVNetioLocator sameWithOtherIds = makeLocator(2, 1, 7400, {4, 5});
    const QAVNetioLocator otherPort = makeLocator(2, 1, 7401);
    EXPECT_TRUE(QAVNetioLocator_isInArray(&sameWithOtherIds, 2, array));
    // The same locator is no longer found once the length stops short of its entry at index 1,
    // which shows that the length bounds the search.
    EXPECT_FALSE(QAVNetioLocator_isInArray(&sameWithOtherIds, 1, array));
    EXPECT_FALSE(QAVNetioLocator_isInArray(&otherPort, 2, array));
    // With a length of 0 the array pointer may be NULL.
    EXPECT_FALSE(QAVNetioLocator_isInArray(&otherPort, 0, NULL));
}

TEST(NetioLocatorTest, AddEncapsulationsMergesInArrivalOrderUpToEight) {
    QAVNetioLocator locator = makeLocator(1, 1, 7400, {5});
    // Starts as true so that the EXPECT_FALSE after the call proves the flag was written and not
    // merely left alone.
    bool overflow = true;
    // Starting from {5}: 3 is appended, 5 is already held, the second 3 is a duplicate, and 1 is
    // appended, which leaves three ids.
    const uint16_t first[] = {3, 5, 3, 1};
    QAVNetioLocator_addEncapsulations(&locator, 4, first, &overflow);
    EXPECT_EQ(idsOf(locator), (std::vector<uint16_t>{5, 3, 1}));
    EXPECT_FALSE(overflow);

    // Three ids are held, so 10 to 14 take the five free slots, 15 is dropped and sets the flag,
    // and the trailing 3 is already present. The flag must survive that last id.
    const uint16_t more[] = {10, 11, 12, 13, 14, 15, 3};
    QAVNetioLocator_addEncapsulations(&locator, 7, more, &overflow);
    EXPECT_EQ(idsOf(locator), (std::vector<uint16_t>{5, 3, 1, 10, 11, 12, 13, 14}));
    EXPECT_TRUE(overflow);
    EXPECT_EQ(locator.port, 7400u);  // nothing spilled past the ids

    // Already held ids are no overflow even on a full locator; the flag is cleared first.
    const uint16_t held[] = {14, 5};
    QAVNetioLocator_addEncapsulations(&locator, 2, held, &overflow);
    EXPECT_FALSE(overflow);
    EXPECT_EQ(locator.encapsulationCount, 8);

    // The overflow pointer is optional: a ninth id is dropped without it and the held ids stay as
    // they were.
    const uint16_t ninth[] = {99};
    QAVNetioLocator_addEncapsulations(&locator, 1, ninth, NULL);
    EXPECT_EQ(idsOf(locator), (std::vector<uint16_t>{5, 3, 1, 10, 11, 12, 13, 14}));
}

TEST(NetioLocatorTest, ListAddsOrMergesAndRefusesWhenFull) {
    // One guard entry after the two the list may use.
    QAVNetioLocator storage[3];
    memset(storage, 0x5A, sizeof(storage));
    const QAVNetioLocator guard = storage[2];
    // Capacity 2, length 0. The storage really has three entries, so a write one past the capacity
    // lands in the guard instead of in foreign memory.
    QAVNetioLocatorList list = {2, 0, storage};
    bool overflow = true;

    QAVNetioLocator source = makeLocator(1, 1, 7400, {77});  // its own ids are not copied
    const uint16_t ids1[] = {1};
    ASSERT_TRUE(QAVNetioLocatorList_addLocator(&list, &source, 1, ids1, true, &overflow));
    EXPECT_FALSE(overflow);
    ASSERT_EQ(list.length, 1u);
    EXPECT_EQ(QAVNetioLocator_compare(&storage[0], &source, false), 0);
    EXPECT_EQ(idsOf(storage[0]), (std::vector<uint16_t>{1}));

    // Merging keeps the held order: 2 is appended after 1, and the repeated 1 is skipped, giving
    // {1, 2}.
    const uint16_t ids2[] = {2, 1};
    ASSERT_TRUE(QAVNetioLocatorList_addLocator(&list, &source, 2, ids2, true, &overflow));
    EXPECT_EQ(list.length, 1u);
    EXPECT_EQ(idsOf(storage[0]), (std::vector<uint16_t>{1, 2}));

    // Without merging an equal locator becomes a second entry.
    ASSERT_TRUE(QAVNetioLocatorList_addLocator(&list, &source, 1, ids1, false, &overflow));
    EXPECT_EQ(list.length, 2u);
    EXPECT_EQ(idsOf(storage[1]), (std::vector<uint16_t>{1}));

    // Full: a new locator is refused and nothing is written past the array...
    const QAVNetioLocator other = makeLocator(1, 2, 7400);
    EXPECT_FALSE(QAVNetioLocatorList_addLocator(&list, &other, 1, ids1, true, &overflow));
    EXPECT_TRUE(overflow);
    // With merging off, an equal entry does not help, because the call needs a free slot and there
    // is none. It also shows that no ids and no overflow pointer are accepted.
    EXPECT_FALSE(QAVNetioLocatorList_addLocator(&list, &source, 0, NULL, false, NULL));
    EXPECT_EQ(list.length, 2u);
    EXPECT_EQ(memcmp(&storage[2], &guard, sizeof(guard)), 0);

    // ...but merging into an existing entry still works.
    const uint16_t ids3[] = {3};
    EXPECT_TRUE(QAVNetioLocatorList_addLocator(&list, &source, 1, ids3, true, &overflow));
    EXPECT_FALSE(overflow);
    // Both entries equal the source when ids are ignored; the merge goes into the first one.
    EXPECT_EQ(idsOf(storage[0]), (std::vector<uint16_t>{1, 2, 3}));

    QAVNetioLocatorList empty = {0, 0, storage};
    EXPECT_FALSE(QAVNetioLocatorList_addLocator(&empty, &source, 0, NULL, true, NULL));
    EXPECT_EQ(empty.length, 0u);
}

class NetioLocatorInlineListTest : public ::testing::Test {
protected:
    void SetUp() override {
        REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
        // The pool can hand out two nodes and no more. The exhaustion test depends on this limit,
        // so raising it would make its third add succeed.
        property.growth = {2, 2, 0};
        pool_ = REDAFastBufferPool_new((int32_t)sizeof(QAVNetioLocatorInlineListNode),
                                       (int32_t)alignof(QAVNetioLocatorInlineListNode), &property);
        ASSERT_NE(pool_, nullptr);
        QAVNetioLocatorInlineList_init(&list_);
    }
    void TearDown() override {
        // The nodes belong to the pool, so they have to go back before it is deleted.
        QAVNetioLocatorInlineList_removeAllEA(&list_, pool_);
        REDAFastBufferPool_delete(pool_);
    }

    REDAFastBufferPool *pool_ = nullptr;
    QAVNetioLocatorInlineList list_;
};

TEST_F(NetioLocatorInlineListTest, AddInsertsAtFrontAndFindIgnoresEncapsulations) {
    const QAVNetioLocator first = makeLocator(1, 1, 7400, {1});
    const QAVNetioLocator second = makeLocator(1, 2, 7400);
    QAVNetioLocatorInlineListNode *firstNode = QAVNetioLocatorInlineList_addEA(&list_, pool_, &first);
    QAVNetioLocatorInlineListNode *secondNode = QAVNetioLocatorInlineList_addEA(&list_, pool_, &second);
    ASSERT_NE(firstNode, nullptr);
    ASSERT_NE(secondNode, nullptr);

    EXPECT_EQ(list_.list.count, 2);
    // Insertion is at the front, so the node added last follows the sentinel and the node added
    // first becomes the list's last. The front node points back to the sentinel, not to null.
    EXPECT_EQ(list_.list.sentinel.next, &secondNode->node);
    EXPECT_EQ(list_.list.last, &firstNode->node);
    EXPECT_EQ(secondNode->node.previous, &list_.list.sentinel);
    EXPECT_EQ(firstNode->node.list, &list_.list);
    EXPECT_EQ(QAVNetioLocator_compare(&firstNode->locator, &first, true), 0);

    const QAVNetioLocator firstWithOtherIds = makeLocator(1, 1, 7400, {2, 3});
    EXPECT_EQ(QAVNetioLocatorInlineList_findEA(&list_, &firstWithOtherIds), firstNode);
    EXPECT_EQ(QAVNetioLocatorInlineList_findEA(&list_, &second), secondNode);
    const QAVNetioLocator absent = makeLocator(2, 1, 7400);
    EXPECT_EQ(QAVNetioLocatorInlineList_findEA(&list_, &absent), nullptr);
}

TEST_F(NetioLocatorInlineListTest, ExhaustedPoolIsLoggedAndRemoveAllGivesNodesBack) {
    const QAVNetioLocator locator = makeLocator(1, 1, 7400);
    ASSERT_NE(QAVNetioLocatorInlineList_addEA(&list_, pool_, &locator), nullptr);
    // The same locator is added twice on purpose: addEA does not look for an equal entry, so each
    // call takes a node from the pool.
    ASSERT_NE(QAVNetioLocatorInlineList_addEA(&list_, pool_, &locator), nullptr);
    {
        LogCapture capture(&QAVLog_g_maskNetio);
        EXPECT_EQ(QAVNetioLocatorInlineList_addEA(&list_, pool_, &locator), nullptr);
        EXPECT_TRUE(capture.contains("QAVNetioLocatorInlineList_addEA:!malloc " +
                                     std::to_string(sizeof(QAVNetioLocatorInlineListNode)) + " bytes\n"))
            << capture.text();
    }
    // The failed add must not have counted or linked anything.
    EXPECT_EQ(list_.list.count, 2);

    QAVNetioLocatorInlineList_removeAllEA(&list_, pool_);
    EXPECT_EQ(list_.list.count, 0);
    EXPECT_EQ(list_.list.last, nullptr);
    EXPECT_EQ(list_.list.sentinel.next, nullptr);
    EXPECT_EQ(QAVNetioLocatorInlineList_findEA(&list_, &locator), nullptr);

    // Both nodes are back in the pool and come out unlinked.
    for (int i = 0; i < 2; ++i) {
        // With a pool of two nodes, a node that removeAll failed to return would make one of these
        // adds yield null.
        QAVNetioLocatorInlineListNode *node = QAVNetioLocatorInlineList_addEA(&list_, pool_, &locator);
        ASSERT_NE(node, nullptr);
    }
    EXPECT_EQ(list_.list.count, 2);
}

TEST(NetioLocatorTest, PrintShowsFieldsOneIndentDeeper) {
    LogCapture capture;
    QAVNetioLocator locator = makeLocator(1, 1, 7400, {0xffff, 2});
    locator.address.octets[12] = 127;
    QAVNetioLocator_print(&locator, "locator", 0);
    const std::string text = capture.text();
    // Searching backwards from position 0 can match just at the start, so this is a prefix check;
    // the layout of the ids after the heading is left open. Octets 12 to 15 are 127, 0, 0, 1,
    // which print as 7F00:0001.
    EXPECT_EQ(text.rfind("locator: \n"
                         "   transport: 1\n"
                         "   address: 0000:0000:0000:0000:0000:0000:7F00:0001\n"
                         "   port: 7400\n"
                         "   encapsulation:\n",
                         0),
              0u)
        << text;
    // As a signed 16-bit number, 0xffff would print as -1.
    EXPECT_NE(text.find("65535"), std::string::npos) << text;  // ids print unsigned
}

// Alias lists travel with every locator the network I/O layer keeps.

std::string valueOf(const QAVNetioAliasList &list) {
    return std::string(list.value);
}

TEST(NetioAliasListTest, AppendBuildsCommaListAndRefusesWhatDoesNotFit) {
    QAVNetioAliasList list = {};
    EXPECT_TRUE(QAVNetioAliasList_append(&list, "udpv4"));
    EXPECT_EQ(valueOf(list), "udpv4");
    EXPECT_TRUE(QAVNetioAliasList_append(&list, "shmem"));
    EXPECT_EQ(valueOf(list), "udpv4,shmem");
    // Appending NULL succeeds and changes nothing, not even by adding a separator.
    EXPECT_TRUE(QAVNetioAliasList_append(&list, NULL));
    EXPECT_EQ(valueOf(list), "udpv4,shmem");

    LogCapture capture(&QAVLog_g_maskNetio);
    const std::string longText(200, 'a');
    // An overlong text is cut rather than refused whole: 128 of the 200 characters are stored, yet
    // the result is false and the full text is logged.
    QAVNetioAliasList cut = {};
    EXPECT_FALSE(QAVNetioAliasList_append(&cut, longText.c_str()));
    EXPECT_EQ(valueOf(cut), std::string(128, 'a'));
    EXPECT_TRUE(capture.contains("QAVNetioAliasList_append:alias list \"" + std::string(128, 'a') +
                                 "\" appended by \"" + longText + "\" is too long\n"))
        << capture.text();

    capture.clear();
    EXPECT_FALSE(QAVNetioAliasList_append(&cut, "b"));  // no room at all: silent
    EXPECT_EQ(valueOf(cut), std::string(128, 'a'));
    EXPECT_TRUE(capture.lines().empty());

    // One character of room goes to the separator; the text no longer fits.
    QAVNetioAliasList almost = {};
    ASSERT_TRUE(QAVNetioAliasList_append(&almost, std::string(127, 'c').c_str()));
    EXPECT_FALSE(QAVNetioAliasList_append(&almost, "x"));
    EXPECT_EQ(valueOf(almost), std::string(127, 'c') + ",");
    // The capture was empty before this part, so the one line comes from the cut append; unlike
    // the full list above, this case is logged.
    EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(NetioAliasListTest, AppendZeroFillsSoWholeBufferCompareSeesEqualLists) {
    QAVNetioAliasList dirty;
    memset(&dirty, 'z', sizeof(dirty));
    // Leaves "abc" and its terminator followed by 'z' octets. After the append the text is
    // "abc,d", and everything from index 5 on must have been zeroed for the compare below to
    // return 0.
    strcpy(dirty.value, "abc");
    ASSERT_TRUE(QAVNetioAliasList_append(&dirty, "d"));

    QAVNetioAliasList clean = {};
    ASSERT_TRUE(QAVNetioAliasList_append(&clean, "abc"));
    ASSERT_TRUE(QAVNetioAliasList_append(&clean, "d"));
    EXPECT_EQ(QAVNetioAliasList_compare(&dirty, &clean), 0);
}

// Set replaces a list that held anything (garbage after its terminator included) with the text,
// zero-filled, so whole-buffer compares see it equal to the same text appended to a clean list;
// a text of 128 characters fits, one more is cut.
TEST(NetioAliasListTest, SetKeepsUpTo128CharactersAndZeroFillsTheRest) {
    for (const size_t length : {size_t{0}, size_t{3}, size_t{128}, size_t{129}}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'a');
        QAVNetioAliasList set;
        memset(&set, 'z', sizeof(set));
        EXPECT_EQ(QAVNetioAliasList_set(&set, text.c_str()), length <= 128);
        QAVNetioAliasList clean = {};
        // The result is ignored because append reports false for 129 characters too; what matters
        // is that both calls cut at the same place.
        QAVNetioAliasList_append(&clean, text.c_str());
        EXPECT_EQ(QAVNetioAliasList_compare(&set, &clean), 0);
        EXPECT_EQ(strlen(set.value), std::min<size_t>(length, 128));
    }
}

TEST(NetioAliasListTest, CompareUsesAllOctetsUnsigned) {
    QAVNetioAliasList a = {};
    QAVNetioAliasList b = {};
    EXPECT_EQ(QAVNetioAliasList_compare(&a, &b), 0);
    a.value[0] = 'a';
    // As a signed char 0xe9 is -23 and would sort before 'a' (97); as an unsigned octet it is 233
    // and sorts after it.
    b.value[0] = (char)0xe9;
    EXPECT_EQ(QAVNetioAliasList_compare(&a, &b), -1);
    EXPECT_EQ(QAVNetioAliasList_compare(&b, &a), 1);
    b.value[0] = 'a';
    b.value[128] = 1;  // past the terminator still counts
    EXPECT_EQ(QAVNetioAliasList_compare(&a, &b), -1);
}

// Only a may be NULL in a row, since the trace text concatenates b directly. The swapped call then
// passes the NULL as the second argument.
struct MatchCase {
    const char *a;
    const char *b;
    bool match;
};

TEST(NetioAliasListTest, EmptyListMatchesEveryTransportOthersNeedACommonAlias) {
    // Aliases have to be equal as a whole between commas: "udpv" is a prefix of "udpv4" and
    // "builtin.udpv4" ends with it, yet neither matches. An empty or NULL list on either side
    // matches whatever the other holds.
    const MatchCase cases[] = {
        {"", "udpv4", true},
        {"udpv4,builtin.udpv4", "", true},
        {NULL, "shmem", true},
        {"", "", true},
        {"udpv4,builtin.udpv4", "udpv4", true},
        {"shmem,builtin.shmem", "udpv6,builtin.shmem", true},
        {"udpv4,builtin.udpv4", "shmem", false},
        {"udpv4", "udpv", false},
        {"udpv4", "builtin.udpv4", false},
    };
    for (const MatchCase &c : cases) {
        SCOPED_TRACE(std::string(c.a != NULL ? c.a : "(null)") + " / " + c.b);
        EXPECT_EQ(QAVNetioAliasList_match(c.a, c.b), c.match);
        EXPECT_EQ(QAVNetioAliasList_match(c.b, c.a), c.match);
    }
}

TEST(NetioAliasListTest, PrintQuotesTheList) {
    LogCapture capture;
    QAVNetioAliasList list = {};
    QAVNetioAliasList_append(&list, "udpv4,shmem");
    // An indent of 2 gives six spaces, three for each level, as in the locator print.
    QAVNetioAliasList_print(&list, "aliasList", 2);
    EXPECT_EQ(capture.text(), "      aliasList: \"udpv4,shmem\"\n");
}

}  // namespace
