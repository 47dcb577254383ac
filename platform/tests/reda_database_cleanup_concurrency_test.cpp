// Cleanup passes that run beside each other and beside the threads that make and drop
// tables: the database cleanup thread does so all the time, and an owner runs its own pass
// to learn whether everything is gone before it deletes the database. No pass may destroy
// an area that a table or another pass still uses, and none may report "all gone" while an
// area is still referenced. scripts/test runs these under the thread sanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/ordered_data_type.h"
#include "platform/reda/worker.h"
#include "platform/tests/thread_join_guard.h"

namespace {

// Levels as the participants use them: table areas below record areas below the database.
constexpr int32_t TABLE_LEVEL = 10;
constexpr int32_t RECORD_LEVEL = 40;
constexpr int32_t DATABASE_LEVEL = 50;

class REDADatabaseCleanupConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        factory = REDAWorkerFactory_new(16);
        ASSERT_NE(factory, nullptr);
        worker = newWorker("main");
        databaseArea = REDAWorkerFactory_createExclusiveArea(factory, DATABASE_LEVEL);
        ASSERT_NE(databaseArea, nullptr);
        database = REDADatabase_new(factory, databaseArea, nullptr, worker);
        ASSERT_NE(database, nullptr);
        REDAOrderedDataType_define(&uintKey, 4, 4, REDAOrderedDataType_compareUInt, nullptr);
    }

    // The workers go before the database area: destroying a worker unbinds its cursors,
    // which enter that area.
    void TearDown() override {
        if (database != nullptr) {
            EXPECT_EQ(REDADatabase_delete(database, worker), 1);
        }
        for (REDAWorker *w : workers) {
            REDAWorkerFactory_destroyWorker(factory, w);
        }
        REDAWorkerFactory_destroyExclusiveArea(factory, databaseArea);
        REDAWorkerFactory_delete(factory);
    }

    REDAWorker *newWorker(const char *name) {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, name);
        EXPECT_NE(w, nullptr);
        workers.push_back(w);
        return w;
    }

    // Passes until one reports all gone; the number of passes it took, or -1.
    int cleanupUntilAllGone(int passes) {
        for (int n = 1; n <= passes; ++n) {
            int allGone = 0;
            if (REDADatabase_cleanup(database, &allGone, worker) && allGone) {
                return n;
            }
        }
        return -1;
    }

    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *databaseArea = nullptr;
    REDADatabase *database = nullptr;
    REDAOrderedDataType uintKey{};
    std::vector<REDAWorker *> workers;
};

// A table of its own user: its own table area and record area, both made through the
// database and released by the user once the table holds them, so that only the table
// keeps them alive. A cursor stays bound beside it, to be unbound before or after the
// table is gone.
struct UserTable {
    REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
    std::unique_ptr<REDACursor> cursor = std::make_unique<REDACursor>();
};

// Users make tables, fill them, remove them and unbind their cursors, and run cleanup
// passes of their own, while two cleaners run passes without pause. A pass that walks the
// table of tables may reach a table that another pass has just finalized; the table's
// areas must outlive the table object, or the late pass enters a destroyed area.
TEST_F(REDADatabaseCleanupConcurrencyTest, TablesComeAndGoWhileCleanupsRun) {
    constexpr int USERS = 3, CLEANERS = 2, ROUNDS = 150, LIVE_TABLES = 6;
    std::vector<REDAWorker *> userWorkers, cleanerWorkers;
    for (int i = 0; i < USERS; ++i) {
        userWorkers.push_back(newWorker(("user" + std::to_string(i)).c_str()));
    }
    for (int i = 0; i < CLEANERS; ++i) {
        cleanerWorkers.push_back(newWorker(("cleaner" + std::to_string(i)).c_str()));
    }
    std::atomic<int> usersLeft{USERS};
    std::atomic<int> failures{0}, cleanerFailures{0};
    std::atomic<long> cleanerPasses{0};
    const REDAOrderedDataType value = {8, 8, nullptr, nullptr};

    std::vector<std::thread> threads;
    for (int u = 0; u < USERS; ++u) {
        threads.emplace_back([&, u] {
            REDAWorker *w = userWorkers[u];
            std::vector<std::unique_ptr<UserTable>> live;
            std::vector<std::unique_ptr<UserTable>> removed;  // cursors still bound
            auto removeOldest = [&] {
                std::unique_ptr<UserTable> oldest = std::move(live.front());
                live.erase(live.begin());
                REDACursor *c = oldest->cursor.get();
                if (!REDACursor_start(c, nullptr) || !REDACursor_lockTable(c) ||
                    !REDACursor_removeTable(c, nullptr, nullptr)) {
                    ++failures;
                }
                REDACursor_finish(c);
                removed.push_back(std::move(oldest));
            };
            for (int round = 0; round < ROUNDS; ++round) {
                char name[32];
                snprintf(name, sizeof(name), "u%d.%d", u, round);
                REDAExclusiveArea *tableArea = REDADatabase_createExclusiveArea(database, TABLE_LEVEL, w);
                REDAExclusiveArea *recordArea = REDADatabase_createExclusiveArea(database, RECORD_LEVEL, w);
                auto table = std::make_unique<UserTable>();
                if (tableArea == nullptr || recordArea == nullptr ||
                    !REDADatabase_createTable(database, &table->reference, name, &uintKey, nullptr, &value,
                                              nullptr, tableArea, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, w) ||
                    !REDADatabase_bindCursor(database, table->cursor.get(), &table->reference, w)) {
                    ++failures;
                    break;
                }
                REDACursor *c = table->cursor.get();
                for (uint32_t key = 0; key < 3; ++key) {
                    if (!REDACursor_start(c, nullptr) || !REDACursor_lockTable(c) ||
                        REDACursor_assertAndModifyReadWriteArea(c, nullptr, nullptr, nullptr, &key, nullptr,
                                                                recordArea) == nullptr) {
                        ++failures;
                    }
                    REDACursor_finish(c);
                }
                REDADatabase_releaseExclusiveArea(database, tableArea, w);
                REDADatabase_releaseExclusiveArea(database, recordArea, w);
                live.push_back(std::move(table));
                if ((int)live.size() > LIVE_TABLES) {
                    removeOldest();
                }
                if (round % 3 == 0 && !REDADatabase_cleanup(database, nullptr, w)) {
                    ++failures;
                }
                // Some cursors go while their table may still be there, others once
                // cleanups have had the time to finalize and delete it.
                if (!removed.empty() && (round % 2 == 0 || removed.size() > 4)) {
                    REDACursor_unbind(removed.front()->cursor.get());
                    removed.erase(removed.begin());
                }
            }
            while (!live.empty()) {
                removeOldest();
            }
            if (!REDADatabase_cleanup(database, nullptr, w)) {
                ++failures;
            }
            for (std::unique_ptr<UserTable> &table : removed) {
                REDACursor_unbind(table->cursor.get());
            }
            --usersLeft;
        });
    }
    for (int c = 0; c < CLEANERS; ++c) {
        threads.emplace_back([&, c] {
            while (usersLeft.load() > 0) {
                if (!REDADatabase_cleanup(database, nullptr, cleanerWorkers[c])) {
                    ++cleanerFailures;
                }
                ++cleanerPasses;
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(cleanerFailures.load(), 0);
    EXPECT_GT(cleanerPasses.load(), 0);

    // Everything was removed and released: a few passes take the rest.
    EXPECT_GT(cleanupUntilAllGone(5), 0);
    EXPECT_EQ(REDAInlineList_getSize(&database->exclusiveAreas), 0);
    EXPECT_EQ(database->tableOfTables->records->nodeCount, 0);
}

// One pass checks areas that another is checking too. An area whose reference is still
// held must keep every pass from reporting "all gone", even while another pass has it in
// hand; released areas are destroyed once, whichever pass finds them unused. The main
// thread holds the kept area through a stretch of its passes, so that the cleaner's pass
// stops on it right in the middle of its check.
TEST_F(REDADatabaseCleanupConcurrencyTest, ConcurrentPassesReportAllGoneOnlyWhenNothingIsLeft) {
    constexpr int STRETCHES = 60, PASSES_PER_STRETCH = 40;
    // Below the passing areas, which the main thread releases while it holds this one.
    REDAExclusiveArea *kept = REDADatabase_createExclusiveArea(database, TABLE_LEVEL, worker);
    ASSERT_NE(kept, nullptr);
    REDAWorker *cleaner = newWorker("cleaner");
    std::atomic<bool> stop{false};
    std::atomic<int> cleanerFailures{0};
    std::atomic<long> cleanerPasses{0};
    std::thread other([&] {
        while (!stop.load()) {
            if (!REDADatabase_cleanup(database, nullptr, cleaner)) {
                ++cleanerFailures;
            }
            ++cleanerPasses;
        }
    });
    const ThreadJoinGuard joinOther(other, [&] { stop = true; });

    // On a loaded machine the cleaner may not run during the stretches at all: they go on (for a
    // bounded time) until it has made passes beside them.
    int falseAllGone = 0, failures = 0;
    const long passesBefore = cleanerPasses.load();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int stretch = 0; stretch < STRETCHES || (cleanerPasses.load() - passesBefore < 2 &&
                                                  std::chrono::steady_clock::now() < giveUp);
         ++stretch) {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, kept));
        for (int pass = 0; pass < PASSES_PER_STRETCH; ++pass) {
            // Released at once: whichever pass sees it first destroys it, and only once.
            REDAExclusiveArea *passing = REDADatabase_createExclusiveArea(database, RECORD_LEVEL, worker);
            if (passing == nullptr || !REDADatabase_releaseExclusiveArea(database, passing, worker)) {
                ++failures;
            }
            int allGone = 0;
            if (!REDADatabase_cleanup(database, &allGone, worker)) {
                ++failures;
            }
            falseAllGone += allGone;
        }
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, kept));
    }
    EXPECT_EQ(falseAllGone, 0) << "a pass reported all gone while an area was still referenced";
    EXPECT_EQ(failures, 0);

    stop = true;
    other.join();
    EXPECT_EQ(cleanerFailures.load(), 0);
    EXPECT_GT(cleanerPasses.load(), 0);
    int allGone = 1;
    ASSERT_TRUE(REDADatabase_cleanup(database, &allGone, worker));
    EXPECT_EQ(allGone, 0);
    ASSERT_TRUE(REDADatabase_releaseExclusiveArea(database, kept, worker));
    EXPECT_EQ(cleanupUntilAllGone(1), 1);
}

}  // namespace
