// The "pres partition" table of the publish-subscribe service on a real database: shared
// records with reference counts, copying a text out, and the partition rule under its two
// switches.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/service/ps_service.h"
#include "pres/tests/participant_fixture.h"

namespace {

using prestest::ParticipantFixture;

// A service record holding only the partition table, keyed by keySize octets.
class PartitionTable {
public:
    explicit PartitionTable(int32_t keySize = 256) {
        service.database = fixture.database;
        service.serviceExclusiveArea = fixture.participantArea;
        service.remoteEndpointExclusiveArea = fixture.recordArea;
        PRESPsServiceProperty property = {};
        property.partitionMaxCumulativeCharacters = keySize;
        service.partitionMaxCumulativeCharacters = keySize;  // kept by the service as it is made
        created = PRESPsQosTable_createPartitionTable(&service, &property, fixture.database,
                                                      fixture.participantArea, fixture.worker);
    }
    ~PartitionTable() { PRESPsQosTable_deletePartitionTable(&service, fixture.worker); }

    // A reference to the text's record, added; none for NULL.
    REDAWeakReference add(const char *text) {
        REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
        if (text != nullptr) {
            std::string copy(text);
            PRESPartitionQosPolicy partition = {(int32_t)copy.size() + 1, (int32_t)copy.size(), copy.data()};
            int32_t failReason = 0;
            EXPECT_TRUE(
                PRESPsQosPolicy_addPartition(&service, &failReason, &reference, &partition, fixture.worker))
                << text;
            EXPECT_EQ(failReason, PRES_RETCODE_OK);
        }
        return reference;
    }
    void remove(const REDAWeakReference &reference) {
        if (!PRESPsService_isNoPartition(&reference)) {
            EXPECT_TRUE(PRESPsQosTable_removePartition(&service, &reference, fixture.worker));
        }
    }
    // The record's count of holders; -1 when the reference designates no record.
    int32_t holders(const REDAWeakReference &reference) {
        auto *cursor = static_cast<REDACursor *>(
            REDAWorker_assertObject(fixture.worker, service.partitionCursorPerWorker->objectPerWorker));
        if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
            return -1;
        }
        uint32_t count = 0;
        const bool found =
            REDACursor_gotoWeakReference(cursor, nullptr, &reference) &&
            REDACursor_copyReadWriteArea(cursor, nullptr, &count, (int32_t)sizeof(count), 0, 0);
        REDACursor_finish(cursor);
        return found ? (int32_t)count : -1;
    }
    bool exists(const std::string &text, REDAWeakReference *reference = nullptr) {
        std::string copy(text);
        PRESPartitionQosPolicy partition = {(int32_t)copy.size() + 1, (int32_t)copy.size(), copy.data()};
        REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
        const bool result = PRESPsQosTable_lookupPartition(&service, &found, &partition, fixture.worker);
        if (reference != nullptr) {
            *reference = found;
        }
        return result;
    }

    ParticipantFixture fixture;
    PRESPsService service = {};
    bool created = false;
};

struct MatchCase {
    const char *writer;  // NULL: no partition
    const char *reader;
    bool defaultPartitionMatchesAll;
    bool wildcardsExcludeDefaultPartition;
    bool match;
};

TEST(PsPartitionTest, MatchingFollowsNamesPatternsAndTheTwoSwitches) {
    const MatchCase cases[] = {
        {"A,B", "D,B", false, false, true},      // a common name
        {"A,B", "D,E", false, false, false},     // none
        {"A*", "AB", false, false, true},        // the pattern matches the name
        {"AB", "A*", false, false, true},        // on either side
        {"A*", "B", false, false, false},        // nor when it does not
        {"A*", "B*", false, false, true},        // both only patterns: both in the default partition
        {"A*", "B*", false, true, false},        // unless patterns leave the default partition
        {"A*", nullptr, false, false, true},     // patterns only against no partition
        {nullptr, "A*", false, false, true},     // either way round
        {"A*", nullptr, false, true, false},     //
        {"A*,X", nullptr, false, false, false},  // a name among the patterns: not default
        {"X", "A*", false, false, false},        // a name the pattern does not match
        {"A\\*", "A*", false, false, true},      // an escaped star is a name the pattern matches
        {nullptr, "X", false, false, false},     // no partition is the default partition only
        {nullptr, "X", true, false, true},       // which matches every partition when asked
        {"X", nullptr, true, false, true},       //
        {nullptr, nullptr, false, false, true},  // both in the default partition
        {",X", "Y", false, false, false},        // the empty name and X against Y
        {",X", "Y", true, false, true},          // the empty name matches all when asked
        {"Y", "X,", true, false, true},          // on the reader's side too
        {"Y", "X", true, false, false},          // but names still have to agree
        {"A*", "B*", true, true, false},         // patterns never match patterns
    };
    PartitionTable table;
    ASSERT_TRUE(table.created);
    for (const MatchCase &c : cases) {
        SCOPED_TRACE(std::string(c.writer ? c.writer : "(none)") + " / " + (c.reader ? c.reader : "(none)") +
                     " all=" + std::to_string(c.defaultPartitionMatchesAll) +
                     " exclude=" + std::to_string(c.wildcardsExcludeDefaultPartition));
        table.service.defaultPartitionMatchesAll = c.defaultPartitionMatchesAll;
        table.service.wildcardsExcludeDefaultPartition = c.wildcardsExcludeDefaultPartition;
        const REDAWeakReference writer = table.add(c.writer);
        const REDAWeakReference reader = table.add(c.reader);
        EXPECT_EQ(PRESPsQosTable_hasMatchingStringElement(&table.service, &writer, &reader, ',',
                                                          table.fixture.worker),
                  c.match);
        table.remove(writer);
        table.remove(reader);
    }
}

TEST(PsPartitionTest, OneRecordPerTextCountsItsHolders) {
    PartitionTable table;
    ASSERT_TRUE(table.created);
    const REDAWeakReference first = table.add("A,B");
    const REDAWeakReference second = table.add("A,B");
    EXPECT_EQ(first.manager, second.manager);
    EXPECT_EQ(first.index, second.index);
    EXPECT_EQ(first.epoch, second.epoch);
    REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(table.exists("A,B", &found));
    EXPECT_EQ(found.index, first.index);
    EXPECT_FALSE(table.exists("B,A"));   // texts, not sets of names
    EXPECT_FALSE(table.exists("A,B,"));  // a longer text

    // Two added, one by reference: three removals take the record away, not two.
    ASSERT_TRUE(
        PRESPsQosTable_incrementPartitionReferenceCount(&table.service, &first, table.fixture.worker));
    table.remove(first);
    table.remove(first);
    EXPECT_TRUE(table.exists("A,B"));
    table.remove(first);
    EXPECT_FALSE(table.exists("A,B"));

    // The stale reference is refused everywhere, each with its own message.
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(PRESPsQosTable_removePartition(&table.service, &first, table.fixture.worker));
    EXPECT_TRUE(capture.contains("PRESPsQosTable_removePartition:!goto WR pres partition\n"));
    EXPECT_FALSE(
        PRESPsQosTable_incrementPartitionReferenceCount(&table.service, &first, table.fixture.worker));
    EXPECT_TRUE(
        capture.contains("PRESPsQosTable_incrementPartitionReferenceCount:!create WR pres partition\n"));
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_FALSE(
        PRESPsQosTable_hasMatchingStringElement(&table.service, &first, &none, ',', table.fixture.worker));
    EXPECT_TRUE(capture.contains("PRESPsQosTable_hasMatchingStringElement:!goto WR pres partition\n"));
}

TEST(PsPartitionTest, CopyNeedsRoomBeyondTheTerminatorAndTheLongestKeyFits) {
    PartitionTable table;
    ASSERT_TRUE(table.created);
    const REDAWeakReference reference = table.add("ab,cd");
    char buffer[300] = {};
    PRESPartitionQosPolicy destination = {6, 0, buffer};
    {
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_FALSE(PRESPsQosTable_copyPartitionString(&table.service, &destination, &reference,
                                                        table.fixture.worker));
        EXPECT_TRUE(capture.contains(
            "PRESPsQosTable_copyPartitionString:!partition sequence not large enough to be copied\n"));
        EXPECT_EQ(destination.length, 0);
    }
    destination.maximum = 7;
    ASSERT_TRUE(
        PRESPsQosTable_copyPartitionString(&table.service, &destination, &reference, table.fixture.worker));
    EXPECT_EQ(destination.length, 5);
    EXPECT_STREQ(buffer, "ab,cd");
    table.remove(reference);

    // 255 characters fill a 256-octet key; one more is refused rather than cut.
    const std::string longest(255, 'p');
    const REDAWeakReference longReference = table.add(longest.c_str());
    EXPECT_TRUE(table.exists(longest));
    destination = {257, 0, buffer};
    ASSERT_TRUE(PRESPsQosTable_copyPartitionString(&table.service, &destination, &longReference,
                                                   table.fixture.worker));
    EXPECT_EQ(destination.length, 255);
    EXPECT_EQ(std::string(buffer), longest);
    table.remove(longReference);

    std::string tooLong(256, 'q');
    PRESPartitionQosPolicy partition = {257, 256, tooLong.data()};
    REDAWeakReference refused = REDA_WEAK_REFERENCE_INVALID;
    int32_t failReason = 0;
    EXPECT_FALSE(PRESPsQosPolicy_addPartition(&table.service, &failReason, &refused, &partition,
                                              table.fixture.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
    EXPECT_FALSE(table.exists(tooLong));
}

TEST(PsPartitionTest, KeysShorterThanTheLongestStillCompareByLengthFirst) {
    PartitionTable table(8);
    ASSERT_TRUE(table.created);
    const REDAWeakReference b = table.add("b");
    const REDAWeakReference aa = table.add("aa");
    const REDAWeakReference a = table.add("a");
    EXPECT_TRUE(table.exists("a"));
    EXPECT_TRUE(table.exists("b"));
    EXPECT_TRUE(table.exists("aa"));
    EXPECT_FALSE(table.exists("ab"));
    EXPECT_FALSE(table.exists("1234567"));   // fits but absent
    EXPECT_FALSE(table.exists("12345678"));  // cannot fit
    for (const REDAWeakReference &r : {a, aa, b}) {
        table.remove(r);
    }
    EXPECT_FALSE(table.exists("a"));
}

}  // namespace

namespace {

// A holder's partition reference, changed through the property as a group or endpoint would.
struct Holder {
    PartitionTable &table;
    REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
    bool apply(const std::string &text) {
        std::string copy(text);
        PRESPartitionQosPolicy partition = {(int32_t)copy.size() + 1, (int32_t)copy.size(), copy.data()};
        return PRESPsService_copyPartitionFromProperty(&table.service, &reference, &partition,
                                                       table.fixture.worker);
    }
    std::string text() {
        char buffer[300] = "unchanged";
        PRESPartitionQosPolicy partition = {(int32_t)sizeof(buffer), -1, buffer};
        EXPECT_TRUE(PRESPsService_copyPartitionToProperty(&table.service, &partition, &reference,
                                                          table.fixture.worker));
        return partition.length == 0 ? std::string() : std::string(buffer, (size_t)partition.length);
    }
};

TEST(PsPartitionTest, AHolderTakesTheNewPartitionBeforeDroppingTheOld) {
    PartitionTable table(8);
    ASSERT_TRUE(table.created);
    Holder first{table};
    Holder second{table};
    EXPECT_TRUE(first.apply(""));  // none stays none
    EXPECT_TRUE(PRESPsService_isNoPartition(&first.reference));
    EXPECT_EQ(first.text(), "");

    ASSERT_TRUE(first.apply("A,B"));
    ASSERT_TRUE(second.apply("A,B"));
    EXPECT_EQ(first.text(), "A,B");

    // The same partition again keeps the count at two: two holders leaving remove the record.
    const REDAWeakReference before = first.reference;
    ASSERT_TRUE(first.apply("A,B"));
    EXPECT_EQ(first.reference.index, before.index);

    // Moving to another partition leaves the shared one to the other holder.
    ASSERT_TRUE(first.apply("C"));
    EXPECT_EQ(first.text(), "C");
    EXPECT_TRUE(table.exists("A,B"));
    ASSERT_TRUE(second.apply(""));
    EXPECT_TRUE(PRESPsService_isNoPartition(&second.reference));
    EXPECT_FALSE(table.exists("A,B"));

    // One character too long for the 8-octet key: refused, silently, the holder unchanged.
    {
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_FALSE(first.apply("12345678"));
        EXPECT_TRUE(capture.lines().empty()) << capture.text();
    }
    EXPECT_EQ(first.text(), "C");
    EXPECT_TRUE(first.apply("1234567"));
    EXPECT_FALSE(table.exists("C"));
    ASSERT_TRUE(first.apply(""));
    EXPECT_FALSE(table.exists("1234567"));
}

// A change whose old reference cannot be dropped fails and leaves the holder as it was: the
// reference it took on the new partition goes back, so a record made for it is gone and a
// shared one keeps its former count.
TEST(PsPartitionTest, AFailedChangeGivesBackTheNewReference) {
    PartitionTable table(8);
    ASSERT_TRUE(table.created);
    Holder holder{table};
    Holder other{table};
    ASSERT_TRUE(holder.apply("A"));
    ASSERT_TRUE(other.apply("B"));
    // The holder's record goes from under it, so its old reference can no longer be dropped.
    table.remove(holder.reference);
    ASSERT_FALSE(table.exists("A"));
    const REDAWeakReference stale = holder.reference;
    for (const char *text : {"C", "B"}) {
        SCOPED_TRACE(text);
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_FALSE(holder.apply(text));
        EXPECT_TRUE(capture.contains("PRESPsQosTable_removePartition:!goto WR pres partition\n"))
            << capture.text();
        EXPECT_EQ(holder.reference.manager, stale.manager);
        EXPECT_EQ(holder.reference.index, stale.index);
        EXPECT_EQ(holder.reference.epoch, stale.epoch);
    }
    EXPECT_FALSE(table.exists("C"));
    EXPECT_EQ(table.holders(other.reference), 1);
    EXPECT_TRUE(other.apply(""));
    EXPECT_FALSE(table.exists("B"));
}

}  // namespace
