/*
 * Tests of cursors on one small table, mostly with two cursors that share one worker, so that what
 * keeps them apart is ownership of a record and not the worker's exclusive areas. A cursor is
 * started, moved to a record by key or weak reference, may claim the read-write area, and is
 * finished, which gives up what it still holds. The record's modification epoch ties the tests
 * together: it is 0 while a modification runs and takes the next non-zero value when that ends,
 * and lock-free copies depend on it. Many tests close by checking that the entries of the areas
 * are balanced.
 */
#include "platform/reda/cursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/tests/reda_database_fixture.h"

namespace {

// Both cursors are bound to the same table before each test but not started, so a test chooses
// when each one starts and must finish it again.
class REDACursorTest : public REDADatabaseFixture {
protected:
    void SetUp() override {
        REDADatabaseFixture::SetUp();
        // A fatal assertion in the base SetUp returns only from that function. Without this check
        // the code below would go on with a half-built fixture.
        ASSERT_FALSE(HasFatalFailure());
        table = createTable("things", 16);
        a = cursorFor(table);
        b = cursorFor(table);
    }

    // Leaves the cursor started and on the record, without a table lock. The assertions here
    // return only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test
    // as well.
    void startOn(REDACursor *cursor, uint32_t key) {
        ASSERT_TRUE(REDACursor_start(cursor, nullptr));
        ASSERT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &key));
    }

    // The worker holds no area at all: every use was balanced.
    void expectNothingHeld() {
        // The worker's own bookkeeping and the enter counts of the areas are checked separately,
        // because an unbalanced entry could show in one and not in the other.
        EXPECT_EQ(REDAInlineList_getSize(&worker->exclusiveAreas), 0);
        EXPECT_EQ(worker->currentLevel, 0);
        EXPECT_EQ(recordArea->enterCount, 0);
        EXPECT_EQ(tableArea->enterCount, 0);
    }

    REDAWeakReference table{};
    REDACursor *a = nullptr;
    REDACursor *b = nullptr;
};

TEST_F(REDACursorTest, EmptyTable) {
    ASSERT_TRUE(REDACursor_start(a, nullptr));
    REDACursor_gotoTop(a);
    // Asked twice, because reaching the end must be a stable state: a further step must not wrap
    // around or fail differently.
    EXPECT_EQ(REDACursor_gotoNext(a), 0);
    EXPECT_EQ(REDACursor_gotoNext(a), 0);
    // The cursor is started but on no record, so both accessors answer null instead of pointing at
    // anything.
    EXPECT_EQ(REDACursor_getKey(a), nullptr);
    EXPECT_EQ(REDACursor_modifyReadWriteArea(a), nullptr);
    const uint32_t key = 1;
    int32_t failReason = 0;
    EXPECT_EQ(REDACursor_gotoKeyEqual(a, &failReason, &key), 0);
    EXPECT_EQ(failReason, REDA_CURSOR_FAIL_REASON_KEY_NOT_FOUND);
    EXPECT_EQ(REDACursor_getTableRecordCount(a), 0);
    REDACursor_finish(a);
}

TEST_F(REDACursorTest, SecondCursorOfTheSameWorkerCannotModifyAClaimedRecord) {
    insert(a, 1);
    ASSERT_NO_FATAL_FAILURE(startOn(a, 1));
    ASSERT_NO_FATAL_FAILURE(startOn(b, 1));
    void *area = REDACursor_modifyReadWriteArea(a);
    ASSERT_NE(area, nullptr);
    // The worker already holds the record area and could enter it again, so it is the owner stored
    // in the record that turns b away.
    EXPECT_EQ(REDACursor_modifyReadWriteArea(b), nullptr);
    EXPECT_EQ(recordArea->enterCount, 1);  // b left the area it entered
    const int32_t published = REDACursor_finishReadWriteArea(a);
    // The insert published epoch 1, so the end of this modification publishes 2.
    EXPECT_EQ(published, 2);
    // Ownership is free once a has finished its modification. b gets the very same memory, and now
    // a is the one refused.
    EXPECT_EQ(REDACursor_modifyReadWriteArea(b), area);
    EXPECT_EQ(REDACursor_modifyReadWriteArea(a), nullptr);
    REDACursor_finish(b);
    REDACursor_finish(a);
    expectNothingHeld();
}

TEST_F(REDACursorTest, FinishEndsAModificationAndPublishesItsEpoch) {
    insert(a, 1);
    ASSERT_NO_FATAL_FAILURE(startOn(a, 1));
    // Fetched while the cursor is on the record, since the pointer is needed after finish, when
    // the cursor no longer leads to it.
    REDARecordAdminArea *admin = adminOf(a);
    const int32_t before = admin->modificationEpoch.load();
    ASSERT_NE(REDACursor_modifyReadWriteArea(a), nullptr);
    // Epoch 0 marks the record as being modified. The previous value is not lost: finish publishes
    // its successor, here 1 + 1 = 2.
    EXPECT_EQ(admin->modificationEpoch.load(), 0);
    EXPECT_EQ(admin->ownerCursor.load(), a);
    EXPECT_TRUE(REDAWorker_holdsExclusiveArea(worker, recordArea));
    REDACursor_finish(a);
    EXPECT_EQ(admin->modificationEpoch.load(), before + 1);
    EXPECT_EQ(admin->ownerCursor.load(), nullptr);
    expectNothingHeld();
}

TEST_F(REDACursorTest, ModificationEpochSkipsZero) {
    insert(a, 1);
    ASSERT_NO_FATAL_FAILURE(startOn(a, 1));
    // Puts the epoch one step before the wrap: -1 + 1 would be 0, which readers take for a
    // modification in progress or a record never modified, so the next published value has to be
    // 1.
    adminOf(a)->modificationEpoch.store(-1);
    ASSERT_NE(REDACursor_modifyReadWriteArea(a), nullptr);
    EXPECT_EQ(REDACursor_finishReadWriteArea(a), 1);
    EXPECT_EQ(adminOf(a)->modificationEpoch.load(), 1);
    REDACursor_finish(a);
}

// Each state bit stands for one entry of its area: claiming again or locking again does not
// enter a second time, and moving the cursor ends the modification, so finish balances all.
TEST_F(REDACursorTest, RepeatedClaimsAndLocksEnterOnce) {
    insert(a, 1);
    insert(a, 2);
    ASSERT_NO_FATAL_FAILURE(startOn(a, 1));
    ASSERT_TRUE(REDACursor_lockTable(a));
    ASSERT_TRUE(REDACursor_lockTable(a));
    EXPECT_EQ(tableArea->enterCount, 1);
    void *area = REDACursor_modifyReadWriteArea(a);
    ASSERT_EQ(REDACursor_modifyReadWriteArea(a), area);
    EXPECT_EQ(recordArea->enterCount, 1);
    // Gives up the ownership but not the entry of the record area. The claim that follows gets the
    // same memory and the count stays at 1.
    REDACursor_clearReadWriteAreaOwner(a);
    ASSERT_EQ(REDACursor_modifyReadWriteArea(a), area);
    EXPECT_EQ(recordArea->enterCount, 1);
    // Taken before the move, because adminOf(a) would afterwards give the admin area of record 2.
    REDARecordAdminArea *first = adminOf(a);
    const uint32_t two = 2;
    ASSERT_TRUE(REDACursor_gotoKeyEqual(a, nullptr, &two));
    // The insert published 1, and the three claims together publish only one more step, because
    // they form a single modification that ends with the move.
    EXPECT_EQ(first->modificationEpoch.load(), 2);
    EXPECT_EQ(first->ownerCursor.load(), nullptr);
    EXPECT_EQ(recordArea->enterCount, 0);
    REDACursor_finish(a);
    expectNothingHeld();
}

TEST_F(REDACursorTest, CopyReadWriteArea) {
    const uint64_t value[2] = {0x1111, 0x2222};
    insert(a, 1, value);
    ASSERT_NO_FATAL_FAILURE(startOn(a, 1));
    ASSERT_NO_FATAL_FAILURE(startOn(b, 1));
    uint64_t copy[2] = {};
    // The last argument selects the kind of copy: 1 copies without a lock and relies on the
    // modification epoch, 0 enters the record area first. The two before it are length and offset
    // in bytes.
    ASSERT_TRUE(REDACursor_copyReadWriteArea(b, nullptr, copy, sizeof(copy), 0, 1));
    EXPECT_EQ(copy[0], 0x1111u);
    EXPECT_EQ(copy[1], 0x2222u);
    uint64_t second = 0;
    ASSERT_TRUE(REDACursor_copyReadWriteArea(b, nullptr, &second, sizeof(second), 8, 1));
    EXPECT_EQ(second, 0x2222u);
    // The area has 16 bytes: offset 8 with length 8 ends exactly at 16 and is accepted above,
    // while offset 9 would end at 17. A negative offset is refused as well. Nothing is being
    // modified here, so the range alone decides.
    EXPECT_FALSE(REDACursor_copyReadWriteArea(b, nullptr, &second, sizeof(second), 9, 0));
    EXPECT_FALSE(REDACursor_copyReadWriteArea(b, nullptr, &second, sizeof(second), -1, 0));

    // While a modifies: no lock-free copy; with the lock (re-entered by the same worker) the
    // copy sees the bytes being written.
    uint64_t *area = static_cast<uint64_t *>(REDACursor_modifyReadWriteArea(a));
    area[0] = 0x3333;
    EXPECT_FALSE(REDACursor_copyReadWriteArea(b, nullptr, copy, sizeof(copy), 0, 1));
    // Entering succeeds only because both cursors share the worker. The price is that b sees
    // 0x3333 before a has published it.
    ASSERT_TRUE(REDACursor_copyReadWriteArea(b, nullptr, copy, sizeof(copy), 0, 0));
    EXPECT_EQ(copy[0], 0x3333u);
    REDACursor_finishReadWriteArea(a);
    ASSERT_TRUE(REDACursor_copyReadWriteArea(b, nullptr, copy, sizeof(copy), 0, 1));
    EXPECT_EQ(copy[0], 0x3333u);
    REDACursor_finish(b);
    REDACursor_finish(a);
    expectNothingHeld();
}

TEST_F(REDACursorTest, RecordWithoutAreaAndNeverModified) {
    ASSERT_TRUE(REDACursor_start(a, nullptr));
    ASSERT_TRUE(REDACursor_lockTable(a));
    const uint32_t key = 9;
    REDAWeakReference reference;
    // Starts at a value that the call does not report, so that the 0 expected below proves the
    // output was written.
    int existed = -1;
    ASSERT_TRUE(REDACursor_assertRecord(a, nullptr, &existed, &reference, &key, nullptr));
    EXPECT_EQ(existed, 0);
    EXPECT_EQ(*static_cast<const uint32_t *>(REDACursor_getKey(a)), 9u);
    // The record was asserted without an exclusive area, so the copy with the lock further down
    // has none to enter and still succeeds.
    EXPECT_EQ(REDACursor_getRecordExclusiveArea(a), nullptr);
    uint64_t copy;
    EXPECT_FALSE(REDACursor_copyReadWriteArea(a, nullptr, &copy, sizeof(copy), 0, 1));  // epoch still 0
    EXPECT_TRUE(REDACursor_copyReadWriteArea(a, nullptr, &copy, sizeof(copy), 0, 0));
    REDACursor_finish(a);
    ASSERT_TRUE(REDACursor_start(b, nullptr));
    // The reference was handed out by a and is resolved by another cursor after a has finished, so
    // it depends on the record and not on the cursor that made it.
    ASSERT_TRUE(REDACursor_gotoWeakReference(b, nullptr, &reference));
    EXPECT_EQ(*static_cast<const uint32_t *>(REDACursor_getKey(b)), 9u);
    REDACursor_finish(b);
    expectNothingHeld();
}

TEST_F(REDACursorTest, AssertAndModify) {
    // All bits are set so that bytes left over from record 1 would show up as non-zero in the
    // record made next.
    const uint64_t ones[2] = {~0ULL, ~0ULL};
    insert(a, 1, ones);
    ASSERT_TRUE(remove(a, 1));
    ASSERT_TRUE(cleanup());

    // A new record gets zeros, even in a record buffer that was used before.
    ASSERT_TRUE(REDACursor_start(a, nullptr));
    ASSERT_TRUE(REDACursor_lockTable(a));
    const uint32_t key = 2;
    int existed = -1;
    REDAWeakReference reference;
    const uint64_t *area = static_cast<const uint64_t *>(
        REDACursor_assertAndModifyReadWriteArea(a, nullptr, &existed, &reference, &key, nullptr, recordArea));
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(existed, 0);
    EXPECT_EQ(area[0], 0u);
    EXPECT_EQ(area[1], 0u);
    // Compared as a whole and not bit by bit, so a missing bit and an extra one both fail the
    // test.
    EXPECT_EQ(a->state, REDA_CURSOR_STATE_BOUND | REDA_CURSOR_STATE_STARTED | REDA_CURSOR_STATE_ON_RECORD |
                            REDA_CURSOR_STATE_TABLE_LOCKED | REDA_CURSOR_STATE_MODIFYING);
    EXPECT_EQ(REDACursor_getRecordExclusiveArea(a), recordArea);

    // Claimed by a: b's assertion fails but keeps its table lock.
    ASSERT_TRUE(REDACursor_start(b, nullptr));
    ASSERT_TRUE(REDACursor_lockTable(b));
    EXPECT_EQ(
        REDACursor_assertAndModifyReadWriteArea(b, nullptr, &existed, nullptr, &key, nullptr, recordArea),
        nullptr);
    // The record exists and b could find it, yet after the refused claim the on-record bit is
    // clear. b is back where it stood before the call, started and with the table locked.
    EXPECT_EQ(b->state, REDA_CURSOR_STATE_BOUND | REDA_CURSOR_STATE_STARTED | REDA_CURSOR_STATE_TABLE_LOCKED);
    EXPECT_EQ(recordArea->enterCount, 1);
    REDACursor_finish(b);
    REDACursor_finish(a);
    expectNothingHeld();

    ASSERT_TRUE(REDACursor_start(b, nullptr));
    ASSERT_TRUE(REDACursor_gotoWeakReference(b, nullptr, &reference));
    EXPECT_EQ(*static_cast<const uint32_t *>(REDACursor_getKey(b)), 2u);
    REDACursor_finish(b);
}

TEST_F(REDACursorTest, AssertRecordWithReadWriteArea) {
    ASSERT_TRUE(REDACursor_start(a, nullptr));
    ASSERT_TRUE(REDACursor_lockTable(a));
    const uint32_t key = 3;
    const uint64_t value[2] = {7, 8};
    REDAWeakReference reference;
    int existed = -1;
    ASSERT_TRUE(REDACursor_assertRecordWithReadWriteArea(a, nullptr, &existed, &reference, &key, nullptr,
                                                         value, recordArea));
    EXPECT_EQ(existed, 0);
    EXPECT_EQ(*static_cast<const uint32_t *>(REDACursor_getKey(a)), 3u);
    // Insert, write and publication happen in one call: the epoch has gone from 0 to 1 and no
    // owner remains, although the cursor is still started and on the record.
    EXPECT_EQ(adminOf(a)->modificationEpoch.load(), 1);
    EXPECT_EQ(adminOf(a)->ownerCursor.load(), nullptr);
    const uint64_t newer[2] = {9, 10};
    // The same key again replaces the contents in place and moves the epoch to 2. The reference
    // from the first call stays valid, as the last part of the test shows.
    ASSERT_TRUE(REDACursor_assertRecordWithReadWriteArea(a, nullptr, &existed, nullptr, &key, nullptr, newer,
                                                         recordArea));
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(adminOf(a)->modificationEpoch.load(), 2);
    REDACursor_finish(a);
    expectNothingHeld();

    ASSERT_TRUE(REDACursor_start(b, nullptr));
    ASSERT_TRUE(REDACursor_gotoWeakReference(b, nullptr, &reference));
    uint64_t copy[2];
    ASSERT_TRUE(REDACursor_copyReadWriteArea(b, nullptr, copy, sizeof(copy), 0, 1));
    EXPECT_EQ(copy[0], 9u);
    EXPECT_EQ(copy[1], 10u);
    REDACursor_finish(b);
}

TEST_F(REDACursorTest, AnUnusableCursorDoesNotStart) {
    int32_t failReason = 0;
    a->unusable.store(1);
    EXPECT_EQ(REDACursor_start(a, &failReason), 0);
    EXPECT_EQ(failReason, REDA_CURSOR_FAIL_REASON_TABLE_REMOVED);
    // A refused start must leave no trace, or the cursor would count as started in the table's
    // current epoch.
    EXPECT_EQ(a->startEpoch.load(), REDA_CURSOR_EPOCH_NOT_STARTED);
    a->unusable.store(0);
    ASSERT_TRUE(REDACursor_start(a, nullptr));
    // A started cursor carries the table epoch of the moment it started, and finish puts the
    // not-started value back.
    EXPECT_EQ(a->startEpoch.load(), a->table->tableEpoch.load());
    REDACursor_finish(a);
    EXPECT_EQ(a->startEpoch.load(), REDA_CURSOR_EPOCH_NOT_STARTED);
}

// Going to a record by reference: a modification in progress ends first (its epoch published,
// the record area left), a stale reference leaves the cursor on no record, and a valid one
// lands on its record while a claim elsewhere stays untouched.
TEST_F(REDACursorTest, GoingByReferenceEndsTheModificationInProgressAndStaleLeavesNoRecord) {
    REDAWeakReference one{};
    REDAWeakReference two{};
    ASSERT_NO_FATAL_FAILURE(insert(a, 1, nullptr, &one));
    ASSERT_NO_FATAL_FAILURE(insert(a, 2, nullptr, &two));
    ASSERT_TRUE(REDACursor_start(a, nullptr));
    ASSERT_TRUE(REDACursor_gotoWeakReference(a, nullptr, &one));
    ASSERT_NE(REDACursor_modifyReadWriteArea(a), nullptr);
    REDARecordAdminArea *first = adminOf(a);
    EXPECT_EQ(first->modificationEpoch.load(), 0);
    EXPECT_EQ(recordArea->enterCount, 1);

    ASSERT_TRUE(REDACursor_gotoWeakReference(a, nullptr, &two));
    EXPECT_EQ(*static_cast<const uint32_t *>(REDACursor_getKey(a)), 2u);
    EXPECT_EQ(a->state & REDA_CURSOR_STATE_MODIFYING, 0);
    EXPECT_EQ(recordArea->enterCount, 0);
    EXPECT_NE(first->modificationEpoch.load(), 0);
    EXPECT_EQ(first->ownerCursor.load(), nullptr);

    REDAWeakReference stale = two;
    // Names the same record with an epoch it does not have, so only the epoch comparison can
    // reject it.
    stale.epoch += 2;
    int32_t failReason = 0;
    EXPECT_EQ(REDACursor_gotoWeakReference(a, &failReason, &stale), 0);
    EXPECT_EQ(failReason, REDA_CURSOR_FAIL_REASON_STALE_WEAK_REFERENCE);
    // The cursor stood on record 2 before the failed move. It must not stay there, or a caller
    // that missed the failure would read or modify the wrong record.
    EXPECT_EQ(REDACursor_getKey(a), nullptr);
    EXPECT_EQ(REDACursor_getReadOnlyArea(a), nullptr);
    EXPECT_EQ(REDACursor_modifyReadWriteArea(a), nullptr);

    // The failed move did not end the cursor's start: a valid reference works again without
    // another REDACursor_start.
    ASSERT_TRUE(REDACursor_gotoWeakReference(a, nullptr, &one));
    EXPECT_EQ(*static_cast<const uint32_t *>(REDACursor_getKey(a)), 1u);
    REDACursor_finish(a);
    expectNothingHeld();
}

// A claim without a cursor is made only for a worker that holds the record's area and while no
// cursor owns the record; it holds the modification epoch at 0 until it ends, and publishes the
// next one then (not over a cursor that claimed the record meanwhile and publishes its own).
TEST_F(REDACursorTest, AClaimWithoutCursorNeedsTheHeldAreaAndKeepsTheSeqlock) {
    REDAWeakReference one{};
    const uint64_t value[2] = {5, 6};
    ASSERT_NO_FATAL_FAILURE(insert(a, 1, value, &one));
    ASSERT_TRUE(REDACursor_start(b, nullptr));
    ASSERT_TRUE(REDACursor_gotoWeakReference(b, nullptr, &one));
    // b stays on the record throughout, so it serves as the reader that watches the claim from
    // outside.
    REDARecordAdminArea *admin = adminOf(b);
    const int32_t published = admin->modificationEpoch.load();
    ASSERT_NE(published, 0);
    REDARecordClaim claim{};
    const void *key = nullptr;
    const void *readOnly = nullptr;
    void *readWrite = nullptr;
    EXPECT_EQ(REDARecordClaim_begin(&claim, &one, worker, &key, &readOnly, &readWrite), 0);  // not held
    EXPECT_EQ(claim.admin, nullptr);

    // Entered by the test itself: a claim checks that the worker holds the area but does not enter
    // it. The matching leave is at the end of the test.
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, recordArea));
    ASSERT_EQ(REDARecordClaim_begin(&claim, &one, worker, &key, &readOnly, &readWrite), 1);
    EXPECT_EQ(*static_cast<const uint32_t *>(key), 1u);
    EXPECT_EQ(static_cast<uint64_t *>(readWrite)[1], 6u);
    EXPECT_EQ(admin->modificationEpoch.load(), 0);
    // Unlike a cursor's modification, the claim records no owner, so epoch 0 alone makes the
    // lock-free copy below fail.
    EXPECT_EQ(admin->ownerCursor.load(), nullptr);
    uint64_t copy[2];
    EXPECT_FALSE(REDACursor_copyReadWriteArea(b, nullptr, copy, sizeof(copy), 0, 1));
    static_cast<uint64_t *>(readWrite)[1] = 7;
    REDARecordClaim_end(&claim);
    EXPECT_EQ(claim.admin, nullptr);
    EXPECT_EQ(admin->modificationEpoch.load(), published + 1);
    ASSERT_TRUE(REDACursor_copyReadWriteArea(b, nullptr, copy, sizeof(copy), 0, 1));
    EXPECT_EQ(copy[1], 7u);
    // The first end cleared claim.admin, which makes a second end do nothing. Otherwise the epoch
    // would advance twice for one modification.
    REDARecordClaim_end(&claim);  // ended: nothing more
    EXPECT_EQ(admin->modificationEpoch.load(), published + 1);

    // Owned by a cursor: no claim.
    ASSERT_NE(REDACursor_modifyReadWriteArea(b), nullptr);
    EXPECT_EQ(REDARecordClaim_begin(&claim, &one, worker, &key, &readOnly, &readWrite), 0);
    REDACursor_finish(b);
    // A stale reference: no claim.
    REDAWeakReference stale = one;
    stale.epoch += 2;
    EXPECT_EQ(REDARecordClaim_begin(&claim, &stale, worker, &key, &readOnly, &readWrite), 0);
    // One leave matches the one enter above. The counts then reach zero only if neither the claims
    // nor b's modification left an entry behind.
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, recordArea));
    expectNothingHeld();
}

}  // namespace
