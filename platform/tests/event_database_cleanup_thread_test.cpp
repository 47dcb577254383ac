// The database cleanup thread over a real database. Its period is long (30 s by default), so
// every pass a test needs is asked for by waking the thread's timer, and the tests wait for
// what the pass does (finalized records, the thread's stop), never for time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event/database_cleanup_thread.h"
#include "platform/event/timer.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/ordered_data_type.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/reda_database_fixture.h"

namespace {

// Upper bound of the waits below. It is spent in full only when something fails, and it is shorter
// than the default 30 s cleanup period, so a pass that nobody woke the thread for makes a wait
// fail rather than pass late.
constexpr auto QAVEventTest_WAIT = std::chrono::seconds(20);

// Bounded wait for a condition that another thread makes true and that has no signal of
// its own (the finalize log of a table).
bool eventually(const std::function<bool()> &condition) {
    // The steady clock keeps the limit independent of wall-clock changes. The condition is tested
    // before the deadline in each round, so one that already holds returns true without sleeping,
    // and it gets a last look after the final sleep.
    const auto deadline = std::chrono::steady_clock::now() + QAVEventTest_WAIT;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The thread listener, recording what the thread reports.
struct CleanupEvents {
    QAVEventActiveDatabaseThreadListener parent;  // first: onCleanup gets it back
    std::mutex mutex;
    std::condition_variable changed;
    // The counters and the name are written on the cleanup thread under mutex. They add up over a
    // test's databases until the test resets them.
    int started = 0;
    int stopped = 0;
    int cleanups = 0;
    std::string startedName;

    // The initializer follows the listener's field order: stopped callback and its argument,
    // started callback and its argument, then the cleanup callback, which has no argument of its
    // own. The stored pointers to this tie the object to its address.
    CleanupEvents() : parent{onStopped, this, onStarted, this, onCleanup} {}

    // Wakes nobody, because neither wait below looks at started. The name is copied, so it can
    // still be compared after the worker is gone.
    static void onStarted(QAVEventActiveDatabase *, void *self, REDAWorker *worker) {
        CleanupEvents *events = static_cast<CleanupEvents *>(self);
        std::lock_guard<std::mutex> lock(events->mutex);
        ++events->started;
        events->startedName = worker->name;
    }
    static void onStopped(QAVEventActiveDatabase *, void *self, REDAWorker *) {
        CleanupEvents *events = static_cast<CleanupEvents *>(self);
        std::lock_guard<std::mutex> lock(events->mutex);
        ++events->stopped;
        events->changed.notify_all();
    }
    static void onCleanup(QAVEventActiveDatabaseThreadListener *listener, REDAWorker *) {
        CleanupEvents *events = reinterpret_cast<CleanupEvents *>(listener);
        std::lock_guard<std::mutex> lock(events->mutex);
        ++events->cleanups;
        events->changed.notify_all();
    }
    // Waits on a count, not on the notification itself, so a stop reported before the call is seen
    // at once and a second call returns true as well. False means the time ran out.
    bool waitStopped() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, QAVEventTest_WAIT, [&] { return stopped > 0; });
    }
    int cleanupCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return cleanups;
    }
    // The count is the total since the last reset, not the number of further passes. To wait for
    // one more pass, take cleanupCount() first: with 2 passes seen so far, ask for 3.
    bool waitCleanups(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, QAVEventTest_WAIT, [&] { return cleanups >= count; });
    }
};

// Holds what a cleanup thread needs around it: the worker factory, the main worker, the database
// area and the timer. A test starts the database itself with start(). One that also deletes it
// must set activeDatabase to null afterwards, or TearDown would shut down and delete it again.
class EventDatabaseCleanupTest : public ::testing::Test {
protected:
    void SetUp() override {
        factory = REDAWorkerFactory_new(16);
        ASSERT_NE(factory, nullptr);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        databaseArea = REDAWorkerFactory_createExclusiveArea(factory, 50);
        timer = QAVEventSmartTimer_new();
        ASSERT_NE(timer, nullptr);
        // The two 4s fit the uint32_t keys whose addresses insert and remove pass to the cursor.
        REDAOrderedDataType_define(&uintKey, 4, 4, REDAOrderedDataType_compareUInt,
                                   REDAOrderedDataType_printUInt);
    }

    // Has to work from wherever a failed assertion left the test. The order matters: tables go
    // first because the thread stops only on an empty database, then shutdown, then the wait for
    // the stop, because delete refuses a database that is still shutting down.
    void TearDown() override {
        if (activeDatabase != nullptr) {
            dropTables();
            if (QAVEventActiveDatabase_getState(activeDatabase) == QAVEventActiveDatabase_STATE_RUNNING) {
                QAVEventActiveDatabase_shutdown(activeDatabase, worker);
            }
            // Needed even if the test had already shut the database down: the thread may have gone
            // back to sleep for 30 s because tables were left, which is longer than the 20 s that
            // waitStopped allows.
            timer->wakeup(timer);
            EXPECT_TRUE(events.waitStopped());
            EXPECT_EQ(QAVEventActiveDatabase_delete(activeDatabase, worker), 1);
        }
        // Only after the delete, since the cleanup thread sleeps on this timer until it ends.
        QAVEventSmartTimer_delete(timer);
        // The workers before the database area: destroying a worker unbinds the cursors it
        // still has, which enters that area.
        for (REDAWorker *w : extraWorkers) {
            REDAWorkerFactory_destroyWorker(factory, w);
        }
        REDAWorkerFactory_destroyWorker(factory, worker);
        REDAWorkerFactory_destroyExclusiveArea(factory, databaseArea);
        REDAWorkerFactory_delete(factory);
    }

    void start(const QAVEventActiveDatabaseProperty *property = nullptr) {
        activeDatabase = QAVEventActiveDatabase_new(factory, databaseArea, timer, &events.parent, property,
                                                    nullptr, worker);
        ASSERT_NE(activeDatabase, nullptr);
        database = activeDatabase->database;
    }

    // A table of uint32 keys with an 8-byte read-write area, finalizing into log.
    REDAWeakReference createTable(const char *name) {
        // The two areas belong to the database, so they cannot be made before start(). The first
        // table creates them and later ones share them, until dropTables gives them back and
        // clears the pointers.
        if (tableArea == nullptr) {
            tableArea = REDADatabase_createExclusiveArea(database, 10, worker);
            recordArea = REDADatabase_createExclusiveArea(database, 40, worker);
        }
        REDAOrderedDataType rwType = {8, 8, nullptr, nullptr};
        REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
        // The table and record finalizers write to the same log, so its counts run across the
        // tables of a test.
        EXPECT_EQ(REDADatabase_createTable(database, &table, name, &uintKey, nullptr, &rwType, nullptr,
                                           tableArea, REDATestFinalizeLog::onTable, &log,
                                           REDATestFinalizeLog::onRecord, &log, nullptr, nullptr, worker),
                  1);
        tables.push_back(table);
        return table;
    }

    // Each call registers a new per-worker cursor for the table and returns the instance that
    // belongs to w. The registration is remembered for dropTables, which destroys it; the returned
    // cursor must not be used after that.
    REDACursor *cursorFor(const REDAWeakReference &table, REDAWorker *w) {
        REDACursorPerWorker *perWorker = REDADatabase_createCursorPerWorker(database, &table);
        EXPECT_NE(perWorker, nullptr);
        std::lock_guard<std::mutex> lock(cursorsMutex);
        cursorsPerWorker.push_back(perWorker);
        return static_cast<REDACursor *>(REDAWorker_assertObject(w, perWorker->objectPerWorker));
    }

    void insert(REDACursor *cursor, uint32_t key) {
        ASSERT_TRUE(REDACursor_start(cursor, nullptr));
        // Finished on every path: a cursor left started would hold its areas into the tear-down.
        int existed = -1;
        // The && keeps the record from being touched without the table lock. The outcome is only
        // stored here and asserted after the finish, because a fatal assertion returns at once and
        // would skip it.
        const bool inserted = REDACursor_lockTable(cursor) &&
                              REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &existed, nullptr,
                                                                      &key, nullptr, recordArea) != nullptr;
        REDACursor_finish(cursor);
        ASSERT_TRUE(inserted);
    }

    // Returns 1 if the key was found and its record removed, 0 if either step failed. The checks
    // are EXPECTs because gtest's fatal assertions cannot be used in a function that returns a
    // value.
    int remove(REDACursor *cursor, uint32_t key) {
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        EXPECT_TRUE(REDACursor_lockTable(cursor));
        int removed = REDACursor_gotoKeyEqual(cursor, nullptr, &key) &&
                      REDACursor_removeRecord(cursor, nullptr, nullptr);
        REDACursor_finish(cursor);
        return removed;
    }

    // Removes every table made here and gives back the areas: what the owner does before
    // the database can be emptied.
    void dropTables() {
        // The workers' cursors go before the tables they are bound to. A second call finds empty
        // lists and null areas and does nothing, which lets TearDown call this after a test
        // already has.
        for (REDACursorPerWorker *perWorker : cursorsPerWorker) {
            REDADatabase_destroyCursorPerWorker(database, perWorker);
        }
        cursorsPerWorker.clear();
        for (const REDAWeakReference &table : tables) {
            // A temporary cursor on the main worker replaces the ones just destroyed. Its steps
            // are undone in reverse, finish before unbind, before it leaves the scope.
            REDACursor cursor{};
            if (REDADatabase_bindCursor(database, &cursor, &table, worker)) {
                if (REDACursor_start(&cursor, nullptr)) {
                    REDACursor_lockTable(&cursor);
                    // Records still live go with the table and reach the finalize log in a later
                    // cleanup pass, not here.
                    REDACursor_removeTable(&cursor, nullptr, nullptr);
                    REDACursor_finish(&cursor);
                }
                REDACursor_unbind(&cursor);
            }
        }
        tables.clear();
        // Released only once the tables that were created with them have been removed.
        if (tableArea != nullptr) {
            REDADatabase_releaseExclusiveArea(database, tableArea, worker);
            REDADatabase_releaseExclusiveArea(database, recordArea, worker);
            tableArea = nullptr;
            recordArea = nullptr;
        }
    }

    // Gives a thread a worker of its own. The list is not locked, so call this from the test's
    // thread before the others start.
    REDAWorker *newWorker(const char *name) {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, name);
        extraWorkers.push_back(w);
        return w;
    }

    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *databaseArea = nullptr;
    QAVEventTimer *timer = nullptr;
    CleanupEvents events;
    REDATestFinalizeLog log;  // outlives the database, which finalizes into it
    QAVEventActiveDatabase *activeDatabase = nullptr;
    REDADatabase *database = nullptr;
    REDAExclusiveArea *tableArea = nullptr;
    REDAExclusiveArea *recordArea = nullptr;
    REDAOrderedDataType uintKey{};
    std::mutex cursorsMutex;
    std::vector<REDAWeakReference> tables;
    std::vector<REDACursorPerWorker *> cursorsPerWorker;
    std::vector<REDAWorker *> extraWorkers;
};

TEST_F(EventDatabaseCleanupTest, WakeupReclaimsRemovedRecordsAndShutdownWaitsForAnEmptyDatabase) {
    LogCapture capture(&QAVLog_g_maskEvent);
    start();
    const REDAWeakReference table = createTable("records");
    REDACursor *cursor = cursorFor(table, worker);
    for (uint32_t key = 1; key <= 3; ++key) {
        insert(cursor, key);
    }
    // Keys 1 and 3 are removed and key 2 stays live, so the pass below must finalize exactly two
    // records, and the third only after the table is dropped.
    ASSERT_EQ(remove(cursor, 1), 1);
    ASSERT_EQ(remove(cursor, 3), 1);
    EXPECT_EQ(log.recordCount(), 0);  // removal only marks them

    ASSERT_EQ(timer->wakeup(timer), 1);
    ASSERT_TRUE(eventually([&] { return log.recordCount() == 2; }));
    {
        // The log is copied under its mutex because the cleanup thread writes to it. The keys are
        // sorted since the order in which a pass finalizes records is not what is tested.
        std::lock_guard<std::mutex> lock(log.mutex);
        std::vector<uint32_t> keys = log.recordKeys;
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, (std::vector<uint32_t>{1, 3}));
    }

    // Shutdown wakes the thread at once; with a table left it goes on cleaning.
    const int cleanupsAtShutdown = events.cleanupCount();
    ASSERT_EQ(QAVEventActiveDatabase_shutdown(activeDatabase, worker), 1);
    EXPECT_TRUE(capture.contains("QAVEventActiveDatabase_shutdown:main shutting down\n"));
    ASSERT_TRUE(events.waitCleanups(cleanupsAtShutdown + 1));
    EXPECT_EQ(QAVEventActiveDatabase_getState(activeDatabase), QAVEventActiveDatabase_STATE_SHUTTING_DOWN);
    // Both refusals leave the database as it was; the steps below go on using it.
    EXPECT_EQ(QAVEventActiveDatabase_delete(activeDatabase, worker), 0);
    EXPECT_EQ(QAVEventActiveDatabase_shutdown(activeDatabase, worker), 0);
    EXPECT_TRUE(capture.contains("QAVEventActiveDatabase_delete:!precondition\n"));
    EXPECT_TRUE(capture.contains("QAVEventActiveDatabase_shutdown:!precondition\n"));

    // Once the owner has removed its tables and areas, the next pass empties the database
    // and the thread stops.
    dropTables();
    ASSERT_EQ(timer->wakeup(timer), 1);
    ASSERT_TRUE(events.waitStopped());
    // Set right after onThreadStopped, under the area that delete takes too.
    EXPECT_TRUE(eventually([&] {
        return QAVEventActiveDatabase_getState(activeDatabase) == QAVEventActiveDatabase_STATE_STOPPED;
    }));
    // Keys 1 and 3 from the first pass, plus key 2, which went with its table.
    EXPECT_EQ(log.recordCount(), 3);
    EXPECT_EQ(log.tableFinalizeCount.load(), 1);
    EXPECT_EQ(QAVEventActiveDatabase_shutdown(activeDatabase, worker), 0);  // state 8

    EXPECT_EQ(QAVEventActiveDatabase_delete(activeDatabase, worker), 1);
    activeDatabase = nullptr;
    // Traced after onThreadStopped; delete waited for the thread to end.
    EXPECT_TRUE(capture.contains("QAVEventActiveDatabaseThread_loop:stopped rDtb0000\n"));
}

TEST_F(EventDatabaseCleanupTest, ThreadIsNamedFromThePropertyAndSleepsOnePeriod) {
    struct Case {
        int32_t kind;
        int32_t a;
        int32_t b;
        QAVClockTime period;
        const char *expectedName;
        const char *expectedSleep;
    };
    // Kind 0 pads the first number to three digits and appends the second in hexadecimal: 3 and
    // 0x2a give 003 and 2a. Kind 1 puts a p between them and writes the second in decimal, 003p42.
    // The period is traced in hexadecimal as seconds and 2^-32 fractions: 30 s is 1e, and {2,
    // 0x80000000} is 2.5 s.
    const Case cases[] = {
        {0, 0, 0, {30, 0}, "rDtb0000", "rDtb0000 sleeping {0000001e,00000000}\n"},  // the defaults
        {0, 3, 0x2a, {2, 0x80000000u}, "rDtb0032a", "rDtb0032a sleeping {00000002,80000000}\n"},
        {1, 3, 42, {30, 0}, "rDtb003p42", "rDtb003p42 sleeping {0000001e,00000000}\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expectedName);
        // Made before start so that the start-up line is captured too.
        LogCapture capture(&QAVLog_g_maskEvent);
        QAVEventActiveDatabaseProperty property = QAVEventActiveDatabaseProperty_DEFAULT;
        property.nameKind = c.kind;
        property.nameNumberA = c.a;
        property.nameNumberB = c.b;
        property.cleanupPeriod = c.period;
        property.threadSettings.priority = 1;
        // No thread runs at this point, as the previous round's delete waited for its end, so the
        // mutex is not needed. Without the reset, waitStopped would return at once on the previous
        // round's stop.
        events.stopped = 0;
        events.cleanups = 0;
        start(&property);
        EXPECT_STREQ(activeDatabase->threadRecord.worker->name, c.expectedName);
        EXPECT_STREQ(activeDatabase->threadRecord.thread->name, c.expectedName);

        QAVEventActiveDatabaseProperty read{};
        QAVEventActiveDatabase_getProperty(activeDatabase, &read);
        EXPECT_EQ(read.cleanupPeriod.sec, c.period.sec);
        EXPECT_EQ(read.cleanupPeriod.frac, c.period.frac);
        EXPECT_EQ(read.threadSettings.priority, 1);
        // This value and the two below were not set above: they show that the defaults come
        // through unchanged next to the fields that were.
        EXPECT_EQ(read.threadSettings.options, 0x12u);
        EXPECT_EQ(read.database.skiplistMaximumLevel, 7);
        EXPECT_EQ(read.database.expectedNodes, 128);

        ASSERT_EQ(timer->wakeup(timer), 1);
        ASSERT_TRUE(events.waitCleanups(1));
        // The sleep before the pass is traced; the database is empty, yet the thread runs on.
        EXPECT_TRUE(capture.contains(std::string("QAVEventActiveDatabaseThread_loop:") + c.expectedSleep));
        EXPECT_TRUE(capture.contains(std::string("QAVEventActiveDatabaseThread_loop:") + c.expectedName +
                                     " collecting garbage\n"));
        EXPECT_TRUE(
            capture.contains(std::string("QAVEventActiveDatabase_new:database gc thread starting up: name=") +
                             c.expectedName + ", priority=1, stack=0B\n"));
        EXPECT_EQ(QAVEventActiveDatabase_getState(activeDatabase), QAVEventActiveDatabase_STATE_RUNNING);
        EXPECT_EQ(events.startedName, c.expectedName);

        ASSERT_EQ(QAVEventActiveDatabase_shutdown(activeDatabase, worker), 1);
        ASSERT_TRUE(events.waitStopped());
        ASSERT_EQ(QAVEventActiveDatabase_delete(activeDatabase, worker), 1);
        activeDatabase = nullptr;
    }
}

TEST_F(EventDatabaseCleanupTest, RequiredArgumentsAndStates) {
    LogCapture capture(&QAVLog_g_maskEvent);
    // Each of the four calls leaves out one required argument: factory, area, timer, listener. The
    // property and the argument after it may be null, as start() shows.
    EXPECT_EQ(
        QAVEventActiveDatabase_new(nullptr, databaseArea, timer, &events.parent, nullptr, nullptr, worker),
        nullptr);
    EXPECT_EQ(QAVEventActiveDatabase_new(factory, nullptr, timer, &events.parent, nullptr, nullptr, worker),
              nullptr);
    EXPECT_EQ(
        QAVEventActiveDatabase_new(factory, databaseArea, nullptr, &events.parent, nullptr, nullptr, worker),
        nullptr);
    EXPECT_EQ(QAVEventActiveDatabase_new(factory, databaseArea, timer, nullptr, nullptr, nullptr, worker),
              nullptr);
    EXPECT_TRUE(capture.contains("QAVEventActiveDatabase_new:!precondition\n"));
    EXPECT_EQ(QAVEventActiveDatabase_shutdown(nullptr, worker), 0);
    // Deleting null counts as success, while shutting down null is refused.
    EXPECT_EQ(QAVEventActiveDatabase_delete(nullptr, worker), 1);
    EXPECT_EQ(events.started, 0);
}

TEST_F(EventDatabaseCleanupTest, EmptyDatabaseStopsAtTheFirstPassAfterShutdown) {
    start();
    ASSERT_TRUE(eventually([&] { return QAVEventActiveDatabase_getState(activeDatabase) != 0; }));
    ASSERT_EQ(QAVEventActiveDatabase_shutdown(activeDatabase, worker), 1);
    ASSERT_TRUE(events.waitStopped());
    // Exactly one pass: the period is far from over and the test never wakes the timer, so the
    // only wake-up is the one from shutdown, and that pass finds nothing left and ends the thread.
    EXPECT_EQ(events.cleanupCount(), 1);
    EXPECT_EQ(QAVEventActiveDatabase_delete(activeDatabase, worker), 1);
    activeDatabase = nullptr;
}

// Adds nothing to the fixture; the separate class gives the threaded tests their own suite name to
// filter by.
class EventDatabaseCleanupConcurrencyTest : public EventDatabaseCleanupTest {};

// Records are removed by several threads, each waking the cleanup, while it runs.
TEST_F(EventDatabaseCleanupConcurrencyTest, RemovalsOnSeveralThreadsAreReclaimedWhileTheThreadRuns) {
    start();
    const REDAWeakReference table = createTable("shared");
    constexpr int WRITERS = 3;
    constexpr uint32_t RECORDS_PER_WRITER = 200;
    std::vector<REDACursor *> cursors;
    for (int w = 0; w < WRITERS; ++w) {
        // Cursors and workers are all made here, before any writer runs, one pair per thread, so
        // that no two threads share a worker.
        cursors.push_back(cursorFor(table, newWorker(("writer" + std::to_string(w)).c_str())));
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&, w] {
            for (uint32_t i = 0; i < RECORDS_PER_WRITER; ++i) {
                // The key ranges cannot meet, as 200 records fit in a step of 1000: writer 2 uses
                // 2000 to 2199.
                const uint32_t key = (uint32_t)w * 1000 + i;
                insert(cursors[(size_t)w], key);
                if (i % 2 == 0) {
                    EXPECT_EQ(remove(cursors[(size_t)w], key), 1);
                    // Wakes the thread while the other writers are still inserting and removing,
                    // so that passes overlap with their work.
                    timer->wakeup(timer);
                }
            }
        });
    }
    for (std::thread &writer : writers) {
        writer.join();
    }
    // Half of each writer's records, those with even i: 3 * 200 / 2 = 300.
    const int removed = WRITERS * (int)RECORDS_PER_WRITER / 2;
    // With the writers joined, the pass this asks for sees every removal.
    timer->wakeup(timer);
    // Equality also checks that live records are left alone: if one were finalized too, the count
    // would pass 300 and the wait would fail.
    ASSERT_TRUE(eventually([&] { return log.recordCount() == removed; }));

    // Dropped before the shutdown here, so the pass that shutdown itself triggers can empty the
    // database and no further wake-up is needed.
    dropTables();
    ASSERT_EQ(QAVEventActiveDatabase_shutdown(activeDatabase, worker), 1);
    ASSERT_TRUE(events.waitStopped());
    // The 300 removed one by one and the 300 that went with the table, each finalized once.
    EXPECT_EQ(log.recordCount(), WRITERS * (int)RECORDS_PER_WRITER);
    EXPECT_EQ(QAVEventActiveDatabase_delete(activeDatabase, worker), 1);
    activeDatabase = nullptr;
}

}  // namespace
