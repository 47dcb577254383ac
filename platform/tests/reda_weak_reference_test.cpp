/*
 * Checks weak references to database records: slots handed out by a manager and named by index and
 * epoch, so that a removed record can be told from a later one in the same slot. The first tests
 * call the manager, the comparison and the printing directly; the rest go through a fixture's
 * database, where cursors insert, find and remove records. Two derived fixtures change the limits
 * to get a manager that runs out early or one with a big first block. Creating a table takes a
 * reference too, so counts are one above the records'.
 */
#include "platform/reda/weak_reference.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/osapi/heap.h"
#include "platform/osapi/heap_test_support.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/reda_database_fixture.h"

namespace {

// The base size is the larger of the initial count and the maximum divided by 0x1FFFF, rounded up.
// A maximum of 0x1FFFF * 3 gives 3, one more gives 4, and an initial 5000 beats the 2049 of the
// default cap. A maximum of -1 or above 0x0FFFFFFF ends up as 0x0FFFFFFF.
TEST(REDAWeakReferenceManagerCreation, BaseBlockSizeAndFirstBlock) {
    const struct {
        int32_t initial;
        int32_t maximum;
        int32_t base;
        int32_t cap;
    } cases[] = {
        // 0x0FFFFFFF / 0x1FFFF rounded up.
        {1, -1, 2049, 0x0FFFFFFF},
        {5000, -1, 5000, 0x0FFFFFFF},
        {1, 0x1FFFF * 3, 3, 0x1FFFF * 3},
        {1, 0x1FFFF * 3 + 1, 4, 0x1FFFF * 3 + 1},
        {1, 5, 1, 5},
        {2, 0x7FFFFFFF, 2049, 0x0FFFFFFF},
    };
    for (const auto &c : cases) {
        REDAWeakReferenceManager *manager = REDAWeakReferenceManager_new(c.initial, c.maximum, nullptr);
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->baseBlockSize, c.base) << c.initial << "/" << c.maximum;
        EXPECT_EQ(manager->maximum, c.cap);
        // Block 0 holds one slot more than may be used before the next growth.
        EXPECT_EQ(manager->blockCount, 1);
        EXPECT_EQ(manager->blockSizes[0], c.base + 1);
        EXPECT_EQ(manager->allocated, c.base);
        EXPECT_EQ(manager->inUse, 0);
        REDAWeakReferenceManager_delete(manager);
    }
}

// References are ordered by signed index, then by unsigned epoch, then by manager address.
// Signedness matters at both ends: index -1 sorts before 0x7FFFFFFF, while epoch 0xFFFFFFFF sorts
// after 1.
TEST(REDAWeakReferenceCompare, OrdersIndexThenEpochThenManager) {
    // Made-up addresses are enough because the comparison may look at the manager pointers but not
    // through them.
    REDAWeakReferenceManager *low = reinterpret_cast<REDAWeakReferenceManager *>(0x1000);
    REDAWeakReferenceManager *high = reinterpret_cast<REDAWeakReferenceManager *>(0x2000);
    const struct {
        const char *name;
        REDAWeakReference left;
        REDAWeakReference right;
        int32_t expected;
    } cases[] = {
        {"invalid before every valid index", REDA_WEAK_REFERENCE_INVALID, {low, 0, 1}, -1},
        {"index signed", {high, -1, 9}, {low, 0x7FFFFFFF, 0}, -1},
        {"index before epoch", {high, 1, 9}, {low, 2, 1}, -1},
        {"epoch unsigned", {low, 3, 0xFFFFFFFF}, {low, 3, 1}, 1},
        {"manager last", {high, 3, 5}, {low, 3, 5}, 1},
        {"equal", {low, 3, 5}, {low, 3, 5}, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(REDAWeakReference_compare(&c.left, &c.right), c.expected) << c.name;
        EXPECT_EQ(REDAWeakReference_compare(&c.right, &c.left), -c.expected) << c.name;
    }
}

TEST(REDAWeakReferencePrint, LabelIndentAndFields) {
    LogCapture capture;
    REDAWeakReferenceManager *manager = reinterpret_cast<REDAWeakReferenceManager *>(0xabc0);
    const REDAWeakReference reference = {manager, 0x10000002, 7};
    // Indent 1 comes out as three spaces and the index as upper-case hex without a prefix, so the
    // invalid index -1 shows as FFFFFFFF. A null label drops the name and its colon.
    REDAWeakReference_print(&reference, "writer", 1);
    REDAWeakReference_print(&REDA_WEAK_REFERENCE_INVALID, nullptr, 0);
    char expected[128];
    snprintf(expected, sizeof(expected), "   writer: (%p,10000002,7)\n(%p,FFFFFFFF,0)\n", (void *)manager,
             (void *)nullptr);
    EXPECT_EQ(capture.text(), expected);
}

class REDAWeakReferenceTest : public REDADatabaseFixture {
protected:
    REDAWeakReferenceManager *manager() const { return database->weakReferenceManager; }
};

TEST_F(REDAWeakReferenceTest, SameRecordTwiceGivesOneReference) {
    const REDAWeakReference table = createTable("things", 8);
    REDACursor *cursor = cursorFor(table);
    // Read after the table exists, because the table's own record has taken a slot by then and the
    // test wants the growth from one record alone.
    const int32_t inUseBefore = manager()->inUse;
    REDAWeakReference first;
    // Passing a place for the reference makes the insert take a slot. The get and the lookup
    // further down must find that slot again and not take another.
    insert(cursor, 1, nullptr, &first);

    ASSERT_TRUE(REDACursor_start(cursor, nullptr));
    const uint32_t key = 1;
    ASSERT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &key));
    REDAWeakReference second, looked;
    ASSERT_TRUE(REDACursor_getWeakReference(cursor, nullptr, &second));
    ASSERT_TRUE(REDACursor_lookupWeakReference(cursor, nullptr, &looked));
    REDACursor_finish(cursor);

    EXPECT_EQ(REDAWeakReference_compare(&first, &second), 0);
    EXPECT_EQ(REDAWeakReference_compare(&first, &looked), 0);
    EXPECT_EQ(first.manager, manager());
    EXPECT_EQ(manager()->inUse, inUseBefore + 1);
}

TEST_F(REDAWeakReferenceTest, RecordWithoutReferenceLooksUpInvalid) {
    const REDAWeakReference table = createTable("things", 8);
    REDACursor *cursor = cursorFor(table);
    insert(cursor, 1);
    ASSERT_TRUE(REDACursor_start(cursor, nullptr));
    const uint32_t key = 1;
    ASSERT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &key));
    // Filled with plausible values so that the failed lookup is seen to overwrite them with the
    // invalid reference.
    REDAWeakReference reference = {manager(), 5, 5};
    EXPECT_EQ(REDACursor_lookupWeakReference(cursor, nullptr, &reference), 0);
    EXPECT_EQ(REDAWeakReference_compare(&reference, &REDA_WEAK_REFERENCE_INVALID), 0);
    int32_t failReason = 0;
    // Going to the invalid reference fails with the same reason as a reference whose record is
    // gone, so callers need no separate case for it.
    EXPECT_EQ(REDACursor_gotoWeakReference(cursor, &failReason, &REDA_WEAK_REFERENCE_INVALID), 0);
    EXPECT_EQ(failReason, REDA_CURSOR_FAIL_REASON_STALE_WEAK_REFERENCE);
    REDACursor_finish(cursor);
}

// A manager with room for three references: one for the table's record in the table of
// tables and two for records.
class REDAWeakReferenceSmallManagerTest : public REDAWeakReferenceTest {
protected:
    // With 1 and 3 the base size is 1, so the first block offers one usable slot, which the table
    // takes; the records' references already need the manager to grow.
    REDADatabaseProperty property() const override {
        REDADatabaseProperty p = REDA_DATABASE_PROPERTY_DEFAULT;
        p.initialWeakReferences = 1;
        p.maximumWeakReferences = 3;
        return p;
    }
};

// Follows one slot through two lives. Removing record 1 queues its slot behind a spare one: d gets
// the spare, and once that is released e gets the slot of a under a new epoch.
TEST_F(REDAWeakReferenceSmallManagerTest, RemovedRecordIsStaleAndReusedSlotGetsNewEpoch) {
    const REDAWeakReference table = createTable("things", 8);
    REDACursor *reader = cursorFor(table);
    REDACursor *writer = cursorFor(table);
    REDAWeakReference a, b, d, e;
    insert(writer, 1, nullptr, &a);
    insert(writer, 2, nullptr, &b);

    // The reader stands on record 1 while it is removed: the record stays, its reference not.
    ASSERT_TRUE(REDACursor_start(reader, nullptr));
    ASSERT_TRUE(REDACursor_gotoWeakReference(reader, nullptr, &a));
    ASSERT_TRUE(remove(writer, 1));
    // The key stays readable because the reader still stands on the record, yet going to the
    // reference again already fails: removal ends the reference at once, not when the last cursor
    // leaves.
    ASSERT_NE(REDACursor_getKey(reader), nullptr);
    EXPECT_EQ(*static_cast<const uint32_t *>(REDACursor_getKey(reader)), 1u);
    int32_t failReason = 0;
    EXPECT_EQ(REDACursor_gotoWeakReference(reader, &failReason, &a), 0);
    EXPECT_EQ(failReason, REDA_CURSOR_FAIL_REASON_STALE_WEAK_REFERENCE);
    REDACursor_finish(reader);

    // Released slots go to the tail of the free list: record 1's slot comes back only after
    // the other free slot was used and released.
    insert(writer, 3, nullptr, &d);
    EXPECT_NE(d.index, a.index);
    ASSERT_TRUE(remove(writer, 3));
    insert(writer, 4, nullptr, &e);
    EXPECT_EQ(e.index, a.index);
    EXPECT_NE(e.epoch, a.epoch);

    ASSERT_TRUE(REDACursor_start(reader, nullptr));
    // The index of a is in use again, by record 4, so only the epoch keeps the old reference from
    // landing on the wrong record. The cursor stays usable after the failure.
    EXPECT_EQ(REDACursor_gotoWeakReference(reader, &failReason, &a), 0);
    ASSERT_TRUE(REDACursor_gotoWeakReference(reader, nullptr, &e));
    EXPECT_EQ(*static_cast<const uint32_t *>(REDACursor_getKey(reader)), 4u);
    ASSERT_TRUE(REDACursor_gotoWeakReference(reader, nullptr, &b));
    EXPECT_EQ(*static_cast<const uint32_t *>(REDACursor_getKey(reader)), 2u);
    REDACursor_finish(reader);
}

TEST_F(REDAWeakReferenceSmallManagerTest, OutOfReferences) {
    const REDAWeakReference table = createTable("things", 8);
    REDACursor *cursor = cursorFor(table);
    REDAWeakReference first, second;
    insert(cursor, 1, nullptr, &first);
    insert(cursor, 2, nullptr, &second);
    EXPECT_EQ(manager()->inUse, 3);
    insert(cursor, 3);

    LogCapture capture(&QAVLog_g_maskReda, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    ASSERT_TRUE(REDACursor_start(cursor, nullptr));
    const uint32_t key = 3;
    ASSERT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &key));
    REDAWeakReference third = {manager(), 1, 1};
    int32_t failReason = 0;
    // Failure leaves four marks: a return of 0, the invalid reference in place of the values set
    // above, the out-of-resources reason and a log line. The counters must stay at 3, as no slot
    // was taken.
    EXPECT_EQ(REDACursor_getWeakReference(cursor, &failReason, &third), 0);
    REDACursor_finish(cursor);
    EXPECT_EQ(REDAWeakReference_compare(&third, &REDA_WEAK_REFERENCE_INVALID), 0);
    EXPECT_EQ(failReason, REDA_CURSOR_FAIL_REASON_OUT_OF_RESOURCES);
    const std::string text = capture.text();
    EXPECT_NE(text.find("out of references\n"), std::string::npos) << text;
    EXPECT_EQ(manager()->inUse, 3);
    EXPECT_EQ(manager()->highestInUse, 3);
}

// A large first block is a free list before a byte of it is written: taking slots walks it in
// index order and makes resident only the pages of the slots taken (and of its last slot, the
// list's end).
class REDAWeakReferenceLargeManagerTest : public REDAWeakReferenceTest {
protected:
    void SetUp() override {
        // Set before the database is created, because its manager allocates the first block then
        // and the block has to be a mapping of its own for its pages to be counted.
        previousThreshold_ = QAVOsapiHeap_setMapThreshold(QAVOsapiHeap_MAP_THRESHOLD);
        REDAWeakReferenceTest::SetUp();
    }
    void TearDown() override {
        REDAWeakReferenceTest::TearDown();
        QAVOsapiHeap_setMapThreshold(previousThreshold_);
    }
    REDADatabaseProperty property() const override {
        REDADatabaseProperty p = REDA_DATABASE_PROPERTY_DEFAULT;
        p.initialWeakReferences = 8191;
        p.maximumWeakReferences = 10000;
        return p;
    }
    // Asks mincore which pages of the block are in memory. That call needs a page-aligned start
    // and fills one byte per page, so the mapped length has to be a whole number of pages.
    size_t residentPagesOfFirstBlock() {
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        char *start = reinterpret_cast<char *>(manager()->blocks[0].load());
        const size_t length = manager()->blockMappedLengths[0];
        EXPECT_GT(length, 0u);
        std::vector<unsigned char> pages(length / page);
        EXPECT_EQ(mincore(start, length, pages.data()), 0);
        size_t count = 0;
        for (unsigned char p : pages) {
            count += p & 1;
        }
        return count;
    }
    size_t previousThreshold_ = 0;
};

TEST_F(REDAWeakReferenceLargeManagerTest, FreshBlockIsTakenInOrderAndTouchedOnlyWhereUsed) {
    EXPECT_EQ(manager()->blockSizes[0], 8192);
    const size_t before = residentPagesOfFirstBlock();
    const REDAWeakReference table = createTable("things", 8);
    REDACursor *cursor = cursorFor(table);
    REDAWeakReference a, b, c;
    insert(cursor, 1, nullptr, &a);
    insert(cursor, 2, nullptr, &b);
    insert(cursor, 3, nullptr, &c);
    EXPECT_EQ(b.index, a.index + 1);
    EXPECT_EQ(c.index, b.index + 1);
    // The end of the list and the first slots' page; the table's own reference took one more.
    EXPECT_LE(before, 2u);
    EXPECT_LE(residentPagesOfFirstBlock(), 2u);
    ASSERT_TRUE(remove(cursor, 2));
    ASSERT_TRUE(REDACursor_start(cursor, nullptr));
    int32_t failReason = 0;
    EXPECT_EQ(REDACursor_gotoWeakReference(cursor, &failReason, &b), 0);
    ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &c));
    EXPECT_EQ(*static_cast<const uint32_t *>(REDACursor_getKey(cursor)), 3u);
    REDACursor_finish(cursor);
}

TEST_F(REDAWeakReferenceTest, ManagerReport) {
    const REDAWeakReference table = createTable("things", 8);
    REDACursor *cursor = cursorFor(table);
    REDAWeakReference reference;
    insert(cursor, 1, nullptr, &reference);
    insert(cursor, 2, nullptr, &reference);
    // Leaves two references in use, the table's and record 1's, while the highest use stays at the
    // 3 reached before the removal.
    ASSERT_TRUE(remove(cursor, 2));

    LogCapture capture;
    REDAWeakReferenceManagerInfo *info = REDAWeakReferenceManager_getInfo(manager());
    ASSERT_NE(info, nullptr);
    REDAWeakReferenceManager_printInfo(info, 2, nullptr);
    QAVOsapiHeap_freeStructure(info);
    char expected[512];
    // The text is compared character by character, so a change of wording in the report needs the
    // same change here. Unlike in the print of a single reference, the indent counts spaces.
    snprintf(expected, sizeof(expected),
             "  WEAKREFERENCEMANAGERINFO FOR WEAKREFERENCEMANAGER 0x%p\n"
             "    weak references in use: 2\n"
             "    higuest use of weak references: 3\n"
             "    currently allocated weak references: 2049\n"
             "    maximum number of weak references permitted: %d\n",
             (void *)manager(), 0x0FFFFFFF);
    EXPECT_EQ(capture.text(), expected);
}

}  // namespace
