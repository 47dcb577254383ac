/*
 * Exercises the database through cursors: table lookup, asserting and removing records, deferred
 * deletion by epoch, table removal, cleanup, walk order, and the text of the reports and of the
 * console. A typical test makes a table with createTable, takes cursors from cursorFor and fills
 * records with insert. The deletion tests then remove something and call cleanup() to see what may
 * be finalized. They observe this through the fixture's log, which counts a record or table when
 * its callback runs, not when it is removed. Some tests store startEpoch or tableEpoch directly,
 * which puts a cursor or table into a chosen state without a second thread. The report tests
 * capture the log and build lines that hold addresses with format().
 */
#include "platform/reda/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/osapi/heap.h"
#include "platform/reda/bucket_hash.h"
#include "platform/tests/cursor_finish_guard.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/reda_database_fixture.h"

namespace {

using REDADatabaseTest = REDADatabaseFixture;

// Builds an expected report line whose address is known only at run time. The format must take a
// pointer first and may take a string second; a format without the string leaves text unused. The
// result is cut at 255 characters.
std::string format(const char *fmt, const void *pointer, const char *text = "") {
    char line[256];
    snprintf(line, sizeof(line), fmt, pointer, text);
    return line;
}

// Returns the keys in walk order. The cursor must not be started on entry, since it is started and
// finished here. gotoTop places it before the first record, so the first gotoNext lands on that
// record and an empty table gives an empty vector. Just the first four bytes of a key are read.
std::vector<uint32_t> walkKeys(REDACursor *cursor) {
    std::vector<uint32_t> keys;
    EXPECT_TRUE(REDACursor_start(cursor, nullptr));
    REDACursor_gotoTop(cursor);
    while (REDACursor_gotoNext(cursor)) {
        keys.push_back(*static_cast<const uint32_t *>(REDACursor_getKey(cursor)));
    }
    REDACursor_finish(cursor);
    return keys;
}

// The fixture passes REDA_DATABASE_PROPERTY_DEFAULT through property(), so the values read back
// are the defaults. A change to a default has to be matched here.
TEST_F(REDADatabaseTest, DefaultPropertyAndTableLookup) {
    REDADatabaseProperty p;
    REDADatabase_getProperty(database, &p);
    EXPECT_EQ(p.recordGrowth.initial, 2);
    EXPECT_EQ(p.recordGrowth.maximal, -1);
    EXPECT_EQ(p.recordGrowth.increment, -1);
    EXPECT_EQ(p.skiplistMaximumLevel, 7);
    EXPECT_EQ(p.expectedNodes, 128);
    EXPECT_EQ(p.initialWeakReferences, 2049);  // the manager's base block size
    EXPECT_EQ(p.maximumWeakReferences, 0x0FFFFFFF);

    const REDAWeakReference alpha = createTable("alpha", 8);
    const REDAWeakReference beta = createTable("beta", 0);
    REDAWeakReference found;
    ASSERT_TRUE(REDADatabase_findTable(database, &found, "beta", worker));
    EXPECT_EQ(REDAWeakReference_compare(&found, &beta), 0);
    // The reference output may be null when the caller just wants to know whether the name exists.
    ASSERT_TRUE(REDADatabase_findTable(database, nullptr, "alpha", worker));
    EXPECT_NE(REDAWeakReference_compare(&alpha, &beta), 0);
    EXPECT_FALSE(REDADatabase_findTable(database, &found, "gamma", worker));
}

TEST_F(REDADatabaseTest, AssertingTheSameKeyTwice) {
    REDACursor *cursor = cursorFor(createTable("things", 8));
    // Taken before the first record exists, so that the checks below measure what the record
    // itself adds to the count.
    const int32_t references = recordArea->referenceCount.load();
    ASSERT_TRUE(REDACursor_start(cursor, nullptr));
    ASSERT_TRUE(REDACursor_lockTable(cursor));
    const uint32_t key = 5;
    int existed = -1;
    void *first = REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &existed, nullptr, &key, nullptr,
                                                          recordArea);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(existed, 0);
    // Ends the first modification but keeps the cursor started and the table locked, so the second
    // assert runs within the same start.
    REDACursor_finishReadWriteArea(cursor);
    EXPECT_EQ(recordArea->referenceCount.load(), references + 1);

    void *second = REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &existed, nullptr, &key, nullptr,
                                                           recordArea);
    // The second assert finds the record instead of making one: same memory, existed set to 1,
    // still one record. A record takes one reference on its area when it is created, so the count
    // stays at references + 1; counting again here would keep the area referenced after the record
    // is gone.
    EXPECT_EQ(second, first);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(recordArea->referenceCount.load(), references + 1);
    EXPECT_EQ(REDACursor_getTableRecordCount(cursor), 1);
    REDACursor_finish(cursor);
}

TEST_F(REDADatabaseTest, AssertingAConflictingRecord) {
    REDAOrderedDataType readOnlyType;
    REDAOrderedDataType_define(&readOnlyType, 4, 4, REDAOrderedDataType_compareUInt, nullptr);
    REDACursor *cursor = cursorFor(createTable("things", 8, nullptr, nullptr, &readOnlyType));
    // Same level as recordArea (40), so a refusal can come only from it being a different area,
    // not from the level order.
    REDAExclusiveArea *otherArea = REDADatabase_createExclusiveArea(database, 40, worker);
    const uint32_t key = 5, readOnly = 100, otherReadOnly = 101;
    ASSERT_TRUE(REDACursor_start(cursor, nullptr));
    ASSERT_TRUE(REDACursor_lockTable(cursor));
    ASSERT_NE(REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, nullptr, nullptr, &key, &readOnly,
                                                      recordArea),
              nullptr);
    REDACursor_finishReadWriteArea(cursor);

    // The record exists with read-only value 100 in recordArea. A null read-only pointer means "do
    // not compare" and is accepted, while 101 is refused. A null area is refused even though the
    // record already has one.
    const struct {
        const char *name;
        REDAExclusiveArea *area;
        const uint32_t *readOnly;
        bool accepted;
    } cases[] = {
        {"other record area", otherArea, &readOnly, false},
        {"other read-only area", recordArea, &otherReadOnly, false},
        {"no area", nullptr, nullptr, false},
        {"same area, no read-only area given", recordArea, nullptr, true},
        {"same area and read-only area", recordArea, &readOnly, true},
    };
    for (const auto &c : cases) {
        int32_t failReason = 0;
        void *area = REDACursor_assertAndModifyReadWriteArea(cursor, &failReason, nullptr, nullptr, &key,
                                                             c.readOnly, c.area);
        EXPECT_EQ(area != nullptr, c.accepted) << c.name;
        if (area != nullptr) {
            REDACursor_finishReadWriteArea(cursor);
        } else {
            EXPECT_EQ(failReason, REDA_CURSOR_FAIL_REASON_RECORD_CONFLICT) << c.name;
        }
        // Refused or accepted, an attempt must leave the worker outside the area once it is over;
        // a failure path that kept it entered would show up here. The case without an area checks
        // recordArea, the one the record belongs to.
        EXPECT_FALSE(REDAWorker_holdsExclusiveArea(worker, c.area != nullptr ? c.area : recordArea))
            << c.name;
    }
    REDACursor_finish(cursor);
    // Teardown releases just tableArea and recordArea, so the reference taken by this test is
    // given back here.
    REDADatabase_releaseExclusiveArea(database, otherArea, worker);
}

TEST_F(REDADatabaseTest, RemovedRecordWaitsForTheCursorsStartedBefore) {
    const REDAWeakReference table = createTable("things", 8, &log);
    // Each cursorFor call makes its own per-worker object, so reader and writer are two separate
    // cursors although both belong to the fixture's worker.
    REDACursor *reader = cursorFor(table);
    REDACursor *writer = cursorFor(table);
    const uint64_t value = 0x1122334455667788;
    insert(writer, 1, &value);

    ASSERT_TRUE(REDACursor_start(reader, nullptr));
    const uint32_t key = 1;
    // The reader has to stand on the record before the removal: afterwards the key can no longer
    // be found, as the writer's lookup below shows.
    ASSERT_TRUE(REDACursor_gotoKeyEqual(reader, nullptr, &key));
    ASSERT_TRUE(remove(writer, 1));

    int32_t failReason = 0;
    ASSERT_TRUE(REDACursor_start(writer, nullptr));
    EXPECT_FALSE(REDACursor_gotoKeyEqual(writer, &failReason, &key));
    EXPECT_EQ(failReason, REDA_CURSOR_FAIL_REASON_KEY_NOT_FOUND);
    REDACursor_finish(writer);

    // The record is out of the list but the reader started before its removal, so cleanup must
    // neither finalize it nor free its memory. The copy through the reader proves that the eight
    // bytes are still intact.
    ASSERT_TRUE(cleanup());
    EXPECT_EQ(log.recordCount(), 0);
    uint64_t copy = 0;
    ASSERT_TRUE(REDACursor_copyReadWriteArea(reader, nullptr, &copy, sizeof(copy), 0, 1));
    EXPECT_EQ(copy, value);
    REDACursor_finish(reader);

    // With the reader finished nothing holds the record back. The second pass checks that it is
    // finalized once and not again.
    ASSERT_TRUE(cleanup());
    ASSERT_TRUE(cleanup());
    ASSERT_EQ(log.recordCount(), 1);
    EXPECT_EQ(log.recordKeys[0], 1u);
}

// A cursor between its "starting" mark and the store of its epoch may have read the table
// epoch before a removal and be walking already (that store is not a full fence): the cleanup
// keeps what was removed while the mark is all it sees.
TEST_F(REDADatabaseTest, ACursorStillStartingHoldsRemovedRecordsBack) {
    const REDAWeakReference table = createTable("things", 8, &log);
    REDACursor *reader = cursorFor(table);
    REDACursor *writer = cursorFor(table);
    const uint64_t value = 7;
    insert(writer, 1, &value);
    insert(writer, 2, &value);

    // The mark is stored by hand, without REDACursor_start, so the cursor's state never says
    // started. Teardown would therefore not finish this cursor, and the test has to put startEpoch
    // back itself at the end.
    reader->startEpoch.store(REDA_CURSOR_EPOCH_STARTING);
    ASSERT_TRUE(remove(writer, 1));
    ASSERT_TRUE(cleanup());
    ASSERT_TRUE(cleanup());
    EXPECT_EQ(log.recordCount(), 0);

    // Its epoch now visible, read after the removal of 1: 1 goes, 2 removed later stays.
    reader->startEpoch.store(reader->table->tableEpoch.load());
    // Traced with numbers: a new table is at epoch 3, removing 1 moves it to 4 and the reader
    // takes 4. Removing 2 moves it to 5. Cleanup finalizes record 1, whose removal epoch 4 is not
    // later than the reader's 4, and keeps record 2, since 5 is later than 4.
    ASSERT_TRUE(remove(writer, 2));
    ASSERT_TRUE(cleanup());
    ASSERT_TRUE(cleanup());
    ASSERT_EQ(log.recordCount(), 1);
    EXPECT_EQ(log.recordKeys[0], 1u);

    // No cursor is started any more, so the record removed at the later epoch goes too.
    reader->startEpoch.store(REDA_CURSOR_EPOCH_NOT_STARTED);
    ASSERT_TRUE(cleanup());
    ASSERT_TRUE(cleanup());
    EXPECT_EQ(log.recordCount(), 2);
}

// Live epochs run 3, 4, ... through the negative values and skip 0, 1, 2; a removed record
// is kept while a cursor started before its removal in serial-number order is started.
TEST_F(REDADatabaseTest, EpochWrapAndDeferredDeletion) {
    const REDAWeakReference table = createTable("things", 8, &log);
    REDACursor *reader = cursorFor(table);
    REDACursor *writer = cursorFor(table);
    // A reference to the live table epoch: storing to it lets a case begin just before a wrap or
    // sign change instead of performing billions of removals.
    std::atomic<int32_t> &tableEpoch = writer->table->tableEpoch;
    const struct {
        const char *name;
        // Zero can serve as the "not used" value because a live epoch is never 0.
        int32_t readerEpochBefore;  // table epoch the reader starts at before the removal; 0: after it
        int32_t epochBeforeRemoval;
        // Expected epoch after the removal, which advances the table by one and skips 0, 1 and 2:
        // 41 gives 42, 0x7FFFFFFF gives INT32_MIN, and -1 gives 3.
        int32_t removalEpoch;
        int32_t readerEpochAfter;  // table epoch the reader starts at after the removal
        // Whether the record must survive the first cleanup, when the reader is still started. The
        // order is decided by the wrapped difference, not by plain comparison: reader 0x7FFFFFF0
        // against removal 0x80000010 differs by +32, so the reader came first and the record is
        // kept, although as signed numbers the reader's epoch is the larger one. Reader 42 against
        // removal 42 differs by 0 and does not hold the record.
        bool kept;
    } cases[] = {
        {"into the negative epochs", 0x7FFFFFFF, 0x7FFFFFFF, INT32_MIN, 0, true},
        {"wrap skips 0, 1 and 2", -1, -1, 3, 0, true},
        {"started long before, across the sign", 0x7FFFFFF0, (int32_t)0x8000000F, (int32_t)0x80000010, 0,
         true},
        {"started at the removal epoch", 0, 41, 42, 42, false},
        {"started after, across the wrap", 0, -1, 3, 5, false},
        {"started after, across the sign", 0, 0x7FFFFFFF, INT32_MIN, INT32_MIN + 10, false},
    };
    uint32_t key = 100;
    for (const auto &c : cases) {
        ++key;
        insert(writer, key);
        // The previous case has finalized its own record by now, so each case is expected to add
        // exactly one to this count.
        const int before = log.recordCount();
        if (c.readerEpochBefore != 0) {
            tableEpoch.store(c.readerEpochBefore);
            ASSERT_TRUE(REDACursor_start(reader, nullptr));
            ASSERT_TRUE(REDACursor_gotoKeyEqual(reader, nullptr, &key));
        }
        // May jump ahead of the epoch the reader started at: in the third case from 0x7FFFFFF0 to
        // 0x8000000F, as if 31 other changes had happened in between.
        tableEpoch.store(c.epochBeforeRemoval);
        ASSERT_TRUE(REDACursor_start(writer, nullptr));
        ASSERT_TRUE(REDACursor_lockTable(writer));
        ASSERT_TRUE(REDACursor_gotoKeyEqual(writer, nullptr, &key));
        // adminOf goes through the cursor's current record, so the pointer is taken before the
        // removal. The memory stays readable afterwards because records are finalized by cleanup,
        // which has not run yet.
        REDARecordAdminArea *admin = adminOf(writer);
        ASSERT_TRUE(REDACursor_removeRecord(writer, nullptr, nullptr));
        EXPECT_EQ(admin->removalEpoch.load(), c.removalEpoch) << c.name;
        EXPECT_EQ(tableEpoch.load(), c.removalEpoch) << c.name;
        REDACursor_finish(writer);
        if (c.readerEpochBefore == 0) {
            tableEpoch.store(c.readerEpochAfter);
            ASSERT_TRUE(REDACursor_start(reader, nullptr));
        }
        // The first pass runs with the reader started and shows whether it holds the record. After
        // the reader's finish the second pass must bring both kinds of case to the same total, one
        // record more than before.
        ASSERT_TRUE(cleanup());
        EXPECT_EQ(log.recordCount(), c.kept ? before : before + 1) << c.name;
        REDACursor_finish(reader);
        ASSERT_TRUE(cleanup());
        EXPECT_EQ(log.recordCount(), before + 1) << c.name;
    }
}

TEST_F(REDADatabaseTest, RemovingARecordTwice) {
    REDACursor *first = cursorFor(createTable("things", 8));
    REDACursor *second = cursorFor(tables.back());
    insert(first, 1);
    const uint32_t key = 1;
    ASSERT_TRUE(REDACursor_start(first, nullptr));
    ASSERT_TRUE(REDACursor_gotoKeyEqual(first, nullptr, &key));
    // Removes the record under the first cursor, which is started and stands on it but does not
    // hold the table lock; remove() takes that lock through the second cursor.
    ASSERT_TRUE(remove(second, 1));

    ASSERT_TRUE(REDACursor_lockTable(first));
    int alreadyRemoved = 0;
    // A cursor already standing on the record may remove it again: the call succeeds and tells
    // through alreadyRemoved that someone else was first. Looking the key up anew fails instead,
    // as the last two checks show.
    EXPECT_EQ(REDACursor_removeRecord(first, nullptr, &alreadyRemoved), 1);
    EXPECT_EQ(alreadyRemoved, 1);
    REDACursor_finish(first);

    int32_t failReason = 0;
    EXPECT_EQ(remove(second, 1, &failReason), 0);
    EXPECT_EQ(failReason, REDA_CURSOR_FAIL_REASON_KEY_NOT_FOUND);
}

// The per-worker cursors of every worker are destroyed by one thread (a plug-in's deletion), here
// one that holds the database area through its own worker. Unbinding another worker's cursor
// must not enter the area as that worker: it would take the area as its own beside the holder
// and unlink the area from the holder's list, whose own leave then finds it unlinked.
TEST_F(REDADatabaseTest, DestroyingEveryWorkersCursorsLeavesTheirAreasAsTheyWere) {
    const REDAWeakReference table = createTable("things", 8);
    REDAWorker *other = REDAWorkerFactory_createWorker(factory, "other");
    ASSERT_NE(other, nullptr);
    extraWorkers.push_back(other);
    // Made directly and not through cursorFor, which would list it for teardown and have it
    // destroyed a second time.
    REDACursorPerWorker *perWorker = REDADatabase_createCursorPerWorker(database, &table);
    ASSERT_NE(perWorker, nullptr);
    // Asserting the object for both workers creates and binds a cursor for each, so the
    // destruction below has to unbind one that belongs to a worker other than the holder.
    ASSERT_NE(REDAWorker_assertObject(worker, perWorker->objectPerWorker), nullptr);
    ASSERT_NE(REDAWorker_assertObject(other, perWorker->objectPerWorker), nullptr);

    ASSERT_EQ(REDAWorker_enterExclusiveArea(worker, nullptr, databaseArea), 1);
    REDADatabase_destroyCursorPerWorker(database, perWorker);
    // The holder must still own the area and the other worker must have nothing in its list. The
    // leave that follows succeeds only if the area is still linked in the holder's own list.
    EXPECT_EQ(REDAWorker_holdsExclusiveArea(worker, databaseArea), 1);
    EXPECT_EQ(REDAWorker_holdsExclusiveArea(other, databaseArea), 0);
    EXPECT_EQ(REDAInlineList_getSize(&other->exclusiveAreas), 0);
    ASSERT_EQ(REDAWorker_leaveExclusiveArea(worker, nullptr, databaseArea), 1);
    EXPECT_EQ(REDAInlineList_getSize(&worker->exclusiveAreas), 0);
    // Free again for any worker, and the table still serves a new cursor.
    ASSERT_EQ(REDAWorker_enterExclusiveArea(other, nullptr, databaseArea), 1);
    EXPECT_EQ(REDAWorker_leaveExclusiveArea(other, nullptr, databaseArea), 1);
    REDACursor *fresh = cursorFor(table);
    insert(fresh, 7);
    EXPECT_EQ(walkKeys(fresh), (std::vector<uint32_t>{7}));
}

TEST_F(REDADatabaseTest, DeleteWithATableLeftFailsAndKeepsTheDatabase) {
    REDACursor *cursor = cursorFor(createTable("alpha", 8));
    insert(cursor, 1);
    // A refused delete must change nothing: the rest of the test makes another table, inserts into
    // both and walks them. Teardown later removes the tables and deletes the database for real.
    EXPECT_EQ(REDADatabase_delete(database, worker), 0);
    int allGone = 1;
    ASSERT_TRUE(cleanup(&allGone));
    EXPECT_EQ(allGone, 0);

    REDACursor *other = cursorFor(createTable("beta", 8));
    insert(other, 2);
    insert(cursor, 3);
    EXPECT_EQ(walkKeys(cursor), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(walkKeys(other), (std::vector<uint32_t>{2}));
    EXPECT_TRUE(REDADatabase_findTable(database, nullptr, "alpha", worker));
}

TEST_F(REDADatabaseTest, RemovedTableRefusesCursorsAndGoesAfterItsLastCursor) {
    const REDAWeakReference table = createTable("doomed", 8, &log);
    REDACursor *reader = cursorFor(table);
    REDACursor *writer = cursorFor(table);
    insert(writer, 1);
    insert(writer, 2);

    ASSERT_TRUE(REDACursor_start(reader, nullptr));
    const CursorFinishGuard finishReader(reader);
    const uint32_t key = 2;
    ASSERT_TRUE(REDACursor_gotoKeyEqual(reader, nullptr, &key));

    ASSERT_TRUE(REDACursor_start(writer, nullptr));
    const CursorFinishGuard finishWriter(writer);
    ASSERT_TRUE(REDACursor_lockTable(writer));
    int alreadyRemoved = -1;
    ASSERT_TRUE(REDACursor_removeTable(writer, nullptr, &alreadyRemoved));
    EXPECT_EQ(alreadyRemoved, 0);
    // Removing a removed table is not an error while the cursor is still started; alreadyRemoved
    // distinguishes the second call from the first.
    ASSERT_TRUE(REDACursor_removeTable(writer, nullptr, &alreadyRemoved));
    EXPECT_EQ(alreadyRemoved, 1);
    REDACursor_finish(writer);

    int32_t failReason = 0;
    // From here on the three ways in are closed: starting a bound cursor, binding a new one, and
    // getting a cursor for another worker. In the last case the per-worker object is still
    // created, and it is the worker's cursor that comes back null.
    EXPECT_FALSE(REDACursor_start(writer, &failReason));
    EXPECT_EQ(failReason, REDA_CURSOR_FAIL_REASON_TABLE_REMOVED);
    REDACursor unbound{};
    EXPECT_FALSE(REDADatabase_bindCursor(database, &unbound, &table, worker));
    REDAWorker *late = newWorker("late");
    EXPECT_EQ(cursorFor(table, late), nullptr);

    // The reader started before the removal still stands on its record.
    EXPECT_EQ(*static_cast<const uint32_t *>(REDACursor_getKey(reader)), 2u);
    // Removal only marks the table. While the reader is started neither callback runs, and the
    // table can still be found by name.
    ASSERT_TRUE(cleanup());
    EXPECT_EQ(log.tableFinalizeCount.load(), 0);
    EXPECT_EQ(log.recordCount(), 0);
    EXPECT_TRUE(REDADatabase_findTable(database, nullptr, "doomed", worker));

    REDACursor_finish(reader);
    // A cursor between its "starting" mark and its look at the table epoch may yet read the
    // table: it holds the finalization back like a started one.
    reader->startEpoch.store(REDA_CURSOR_EPOCH_STARTING);
    ASSERT_TRUE(cleanup());
    EXPECT_EQ(log.tableFinalizeCount.load(), 0);
    EXPECT_TRUE(REDADatabase_findTable(database, nullptr, "doomed", worker));
    reader->startEpoch.store(REDA_CURSOR_EPOCH_NOT_STARTED);  // its start failed on the removed table

    // One pass now finalizes the two records and the table and takes the name out of the database.
    // The pass after it must not call the table's callback again.
    ASSERT_TRUE(cleanup());
    EXPECT_EQ(log.tableFinalizeCount.load(), 1);
    EXPECT_EQ(log.recordCount(), 2);
    EXPECT_FALSE(REDADatabase_findTable(database, nullptr, "doomed", worker));
    ASSERT_TRUE(cleanup());
    EXPECT_EQ(log.tableFinalizeCount.load(), 1);
    EXPECT_FALSE(REDACursor_start(reader, &failReason));
}

TEST_F(REDADatabaseTest, CleanupReportsAllGoneOnceTablesAndAreasAreGone) {
    REDAExclusiveArea *area = REDADatabase_createExclusiveArea(database, 20, worker);
    ASSERT_NE(area, nullptr);
    int allGone = 1;
    ASSERT_TRUE(cleanup(&allGone));
    EXPECT_EQ(allGone, 0);  // the fixture's areas and this one are still referenced
    REDADatabase_releaseExclusiveArea(database, area, worker);
    REDADatabase_releaseExclusiveArea(database, tableArea, worker);
    REDADatabase_releaseExclusiveArea(database, recordArea, worker);
    ASSERT_TRUE(cleanup(&allGone));
    EXPECT_EQ(allGone, 1);
    // allGone needs the areas to be gone as well as the tables. This test makes no table, so the
    // three area references were all that kept it at 0.
    EXPECT_EQ(REDAInlineList_getSize(&database->exclusiveAreas), 0);
    // Teardown releases them again: give it areas to release.
    tableArea = REDADatabase_createExclusiveArea(database, 10, worker);
    recordArea = REDADatabase_createExclusiveArea(database, 40, worker);
}

TEST_F(REDADatabaseTest, WalkInKeyOrderWithinBucketsAndBucketOrderBetween) {
    const std::vector<uint32_t> keys = {42, 7, 19, 1000, 3, 64, 5, 12, 0xFFFFFFF0, 88, 31};
    REDACursor *single = cursorFor(createTable("single", 8));
    // Four buckets, so that the eleven keys share buckets and the order within a bucket is tested
    // too.
    const REDAHashedSkiplistHashDescription hash = {REDAHashedSkiplist_hashUInt, 4};
    REDACursor *hashed = cursorFor(createTable("hashed", 8, nullptr, &hash));
    for (uint32_t key : keys) {
        insert(single, key);
        insert(hashed, key);
    }
    // The keys are compared unsigned: 0xFFFFFFF0 comes last, whereas a signed comparison would put
    // it first.
    std::vector<uint32_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(walkKeys(single), sorted);

    // Expected order of the hashed table, computed with the same hash function and bucket count
    // the table was given: first by bucket number, then by key within a bucket.
    std::vector<uint32_t> byBucket = keys;
    std::stable_sort(byBucket.begin(), byBucket.end(), [](uint32_t a, uint32_t b) {
        const int32_t bucketA = REDAHashedSkiplist_hashUInt(&a, 4),
                      bucketB = REDAHashedSkiplist_hashUInt(&b, 4);
        return bucketA != bucketB ? bucketA < bucketB : a < b;
    });
    EXPECT_EQ(walkKeys(hashed), byBucket);

    // Run on the single list, where the whole table is in key order. Key 13 is absent and lies
    // between 12 and 19, so the search lands on 19; 0 lands on the smallest key, 3. Nothing is at
    // or above 0xFFFFFFF1, so that search fails.
    const struct {
        uint32_t key;
        bool found;
        uint32_t landed;
    } largerOrEqual[] = {
        {0, true, 3}, {13, true, 19}, {42, true, 42}, {0xFFFFFFF0, true, 0xFFFFFFF0}, {0xFFFFFFF1, false, 0}};
    ASSERT_TRUE(REDACursor_start(single, nullptr));
    for (const auto &c : largerOrEqual) {
        int32_t failReason = 0;
        EXPECT_EQ(REDACursor_gotoKeyLargerOrEqual(single, &failReason, &c.key) != 0, c.found) << c.key;
        if (c.found) {
            EXPECT_EQ(*static_cast<const uint32_t *>(REDACursor_getKey(single)), c.landed);
        } else {
            EXPECT_EQ(failReason, REDA_CURSOR_FAIL_REASON_KEY_NOT_FOUND);
            // A failed search leaves the cursor on no record instead of on its previous one.
            EXPECT_EQ(REDACursor_getKey(single), nullptr);
        }
    }
    REDACursor_finish(single);
}

TEST_F(REDADatabaseTest, TableReport) {
    REDAOrderedDataType key16;
    REDAOrderedDataType_define(&key16, 16, 4, REDAOrderedDataType_compareUInt4, nullptr);
    REDACursor *cursor = cursorFor(createTable("report", 8, nullptr, nullptr, nullptr, &key16));
    ASSERT_TRUE(REDACursor_start(cursor, nullptr));
    ASSERT_TRUE(REDACursor_lockTable(cursor));
    for (uint32_t i = 1; i <= 3; ++i) {
        // The key is four words, so the fixture's insert, which passes the address of a single
        // uint32_t, cannot be used for this table.
        const uint32_t key[4] = {i, 0, 0, i};
        ASSERT_NE(REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, nullptr, nullptr, key, nullptr,
                                                          recordArea),
                  nullptr);
        REDACursor_finishReadWriteArea(cursor);
    }
    REDACursor_finish(cursor);
    const REDATable *table = cursor->table;
    REDAHashedSkiplistInfo *listInfo = REDAHashedSkiplist_getInfo(table->records);
    // For three records this is 3 * (16 + 8 + 40) = 192 bytes, plus what the list reports for
    // itself and the table object. The list's own figure is read at run time because it is not
    // fixed by the record count alone.
    const int32_t memory =
        3 * (16 + 8 + (int32_t)sizeof(REDARecordAdminArea)) + listInfo->memory + (int32_t)sizeof(REDATable);
    REDAHashedSkiplist_deleteInfo(listInfo);

    LogCapture capture;
    REDACursor_printTableInfo(cursor, 0, nullptr);
    const std::string text = capture.text();
    const std::vector<std::string> expectedLines = {
        format("TABLEINFO FOR TABLE 0x%p %s\n", table, "report"),
        "  state: alive\n",
        "  there are 3 records in the table\n",
        "  there are 0 removed records pending deletion\n",
        "  total memory usage is " + std::to_string(memory) + " bytes (approx)\n",
        "    key is 16 bytes per record\n",
        "    readOnlyArea is 0 bytes per record\n",
        "    readWriteArea is 8 bytes per record\n",
        // 16 + 0 + 8 + the 40-byte admin area of this platform.
        "    each record requires 64 bytes\n",
        "  there are 1 cursors bound to the table\n",
        "  table epoch is 3\n",
    };
    // Each search starts where the previous match ended, so the lines must appear in this order
    // while other lines may stand between them.
    size_t at = 0;
    for (const std::string &line : expectedLines) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "in\n" << text;
        at = found + line.size();
    }
    EXPECT_NE(text.find("  HASHEDSKIPLISTINFO FOR LIST"), std::string::npos);
    EXPECT_NE(text.find(format("  WEAKREFERENCEMANAGERINFO FOR WEAKREFERENCEMANAGER 0x%p\n",
                               database->weakReferenceManager)),
              std::string::npos);
    // This local hides the fixture member of the same name, hence this->databaseArea in the
    // search. The database's area has to be reported before the table's.
    const size_t databaseArea =
        text.find(format("  EXCLUSIVEAREAINFO FOR EXCLUSIVEAREA 0x%p\n", this->databaseArea));
    const size_t tableAreaAt = text.find(format("  EXCLUSIVEAREAINFO FOR EXCLUSIVEAREA 0x%p\n", tableArea));
    EXPECT_NE(databaseArea, std::string::npos);
    EXPECT_NE(tableAreaAt, std::string::npos);
    EXPECT_LT(databaseArea, tableAreaAt);
    // The literal "64 bytes" above depends on this size; if the admin area grows, both have to
    // change.
    EXPECT_EQ(sizeof(REDARecordAdminArea), 40u);
}

TEST_F(REDADatabaseTest, TableReportStates) {
    REDACursor *cursor = cursorFor(createTable("states", 8));
    insert(cursor, 1);
    ASSERT_TRUE(REDACursor_start(cursor, nullptr));
    ASSERT_TRUE(REDACursor_lockTable(cursor));
    ASSERT_TRUE(REDACursor_removeTable(cursor, nullptr, nullptr));
    REDACursor_finish(cursor);
    REDATable *table = cursor->table;

    LogCapture capture;
    REDATableInfo *info = REDATable_getInfo(table);
    ASSERT_NE(info, nullptr);
    REDATable_printInfo(info, 4, nullptr);
    REDATable_deleteInfo(info);
    std::string text = capture.text();
    // The indent of 4 is added to the two spaces such a line has anyway. Removing the table turns
    // its one record into a removed one awaiting deletion, and the epoch reads 2, a value live
    // epochs skip.
    EXPECT_NE(text.find("      state: removed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("      there are 0 records in the table\n"), std::string::npos) << text;
    EXPECT_NE(text.find("      there are 1 removed records pending deletion\n"), std::string::npos) << text;
    EXPECT_NE(text.find("      table epoch is 2\n"), std::string::npos) << text;

    // Another worker's started table-of-tables cursor keeps the finalized table object.
    REDACursor *tableOfTables = static_cast<REDACursor *>(
        REDAWorker_assertObject(newWorker("holder"), database->tableOfTablesCursorPerWorker));
    ASSERT_TRUE(REDACursor_start(tableOfTables, nullptr));
    // Finalizes the table, but its entry in the table of tables stays while the holder's cursor is
    // started, so the table pointer can still be read for the next report.
    ASSERT_TRUE(cleanup());
    capture.clear();
    info = REDATable_getInfo(table);
    REDATable_printInfo(info, 0, nullptr);
    REDATable_deleteInfo(info);
    // Compared as a whole: a finalized table reports its name and state and nothing about records,
    // memory or epoch.
    EXPECT_EQ(capture.text(),
              format("TABLEINFO FOR TABLE 0x%p %s\n", table, "states") + "  state: ready to be deleted\n");
    // This cursor did not come from cursorFor, so teardown would not finish it. Once it is
    // finished, the next cleanup can drop the entry and the name is gone.
    REDACursor_finish(tableOfTables);
    ASSERT_TRUE(cleanup());
    EXPECT_FALSE(REDADatabase_findTable(database, nullptr, "states", worker));
}

TEST_F(REDADatabaseTest, DatabaseReport) {
    createTable("one", 8);
    LogCapture capture;
    REDADatabaseInfo *info = REDADatabase_getInfo(database);
    ASSERT_NE(info, nullptr);
    REDADatabase_printInfo(info, 0, nullptr);
    REDADatabase_deleteInfo(info);
    const std::string text = capture.text();
    // Tables are themselves records of the table of tables, so its report shows one record for the
    // one table made here.
    const std::vector<std::string> expectedLines = {
        format("DATABASEINFO FOR DATABASE 0x%p\n", database),
        "  there are 1 tables in the database\n",
        "  maximum list level for all tables is 7\n",
        format("  WORKERFACTORYINFO FOR WORKERFACTORY 0x%p\n", factory),
        format("  WEAKREFERENCEMANAGERINFO FOR WEAKREFERENCEMANAGER 0x%p\n", database->weakReferenceManager),
        format("  TABLEINFO FOR TABLE 0x%p %s\n", database->tableOfTables, "tableOfTables"),
        "    there are 1 records in the table\n",
        "    each record requires 48 bytes\n",  // an 8-byte address key and the admin area
        format("  EXCLUSIVEAREAINFO FOR EXCLUSIVEAREA 0x%p\n", databaseArea),
    };
    size_t at = 0;
    for (const std::string &line : expectedLines) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "in\n" << text;
        at = found + line.size();
    }
}

TEST_F(REDADatabaseTest, InteractiveConsole) {
    REDACursor *cursor = cursorFor(createTable("alpha", 8));
    const uint8_t value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    insert(cursor, 7, value);

    // One command per line, with g reading the table name from the line after it. In order: l
    // without a table, g with an unknown name, g alpha, L, l, an empty line that acts as the
    // default h and prints the help, S, s, an unknown command, and e.
    char script[] = "l\ng\nnope\ng\nalpha\nL\nl\n\nS\ns\nxyz\ne\n";
    FILE *input = fmemopen(script, strlen(script), "r");
    ASSERT_NE(input, nullptr);
    LogCapture capture;
    REDADatabase_interactiveFromStream(database, worker, input);
    fclose(input);
    const std::string text = capture.text();

    // The prompt names the current table, so it also shows that the failed g left none selected
    // and that the second g took effect.
    const std::string none = "\nNo current table\ncommand =? [h] ";
    const std::string alpha = "\nCurrent Table Name = alpha\ncommand =? [h] ";
    const std::string expectedStart =
        "Enter interactive\n" + none + "No current table. Use \"g\" to select a table\n" + none +
        "table name to goto = Failed to goto table nope\n" + none + "table name to goto = " + alpha +
        "List of Tables in Database\n"
        "--------------------------\n"
        "1: alpha\n" +
        alpha +
        "List of Records in Table alpha\n"
        "--------------------------------------\n"
        "record 1:\n"
        "   key:\n"
        "      0X7\n"
        "   readWriteArea:\n"
        "      0x0102030405060708\n"
        "   adminArea:\n"
        "      tableEpoch = 0 modificationEpoch = 1\n" +
        alpha +
        "REDADatabase_interactive\n"
        " S -> print status of the database\n"
        " s -> print status of the current table\n"
        " L -> list all tables in the database\n"
        " l -> list all records in the current table\n"
        " g -> go to a table\n"
        " e -> exit\n" +
        alpha + format("DATABASEINFO FOR DATABASE 0x%p\n", database);
    // Exact up to the first line of the database report. The rest of that report is not compared
    // here; the table report is searched for behind it.
    ASSERT_EQ(text.substr(0, expectedStart.size()), expectedStart);
    const size_t tableReport =
        text.find(alpha + format("TABLEINFO FOR TABLE 0x%p %s\n", cursor->table, "alpha"));
    ASSERT_NE(tableReport, std::string::npos) << text;
    // The unknown command changes nothing; e ends the console after its prompt.
    const std::string expectedEnd = "  table epoch is 3\n" + alpha + alpha;
    // Without this check a shorter text would make the unsigned subtraction below wrap, and substr
    // would throw instead of the test failing with a message.
    ASSERT_GE(text.size(), expectedEnd.size());
    EXPECT_EQ(text.substr(text.size() - expectedEnd.size()), expectedEnd);
}

}  // namespace
