#pragma once
// A database with a worker, the three usual area levels (table 10, record 40, database 50)
// and small helpers for the database, cursor and weak-reference tests. Tables made through
// the fixture are removed and the database deleted (which must succeed) at teardown.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/ordered_data_type.h"
#include "platform/reda/worker.h"

// What the finalize callbacks of a table saw; any thread may record.
struct REDATestFinalizeLog {
    std::mutex mutex;
    std::vector<uint32_t> recordKeys;  // first key word of every finalized record
    std::atomic<int> tableFinalizeCount{0};

    int recordCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return (int)recordKeys.size();
    }
    static void onRecord(void *log, void *key, void *, void *, REDAWorker *) {
        REDATestFinalizeLog *self = static_cast<REDATestFinalizeLog *>(log);
        uint32_t word;
        memcpy(&word, key, sizeof(word));
        std::lock_guard<std::mutex> lock(self->mutex);
        self->recordKeys.push_back(word);
    }
    static void onTable(void *log, void *, void *, REDAWorker *) {
        ++static_cast<REDATestFinalizeLog *>(log)->tableFinalizeCount;
    }
};

class REDADatabaseFixture : public ::testing::Test {
protected:
    void SetUp() override {
        factory = REDAWorkerFactory_new(16);
        ASSERT_NE(factory, nullptr);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        databaseArea = REDAWorkerFactory_createExclusiveArea(factory, 50);
        const REDADatabaseProperty p = property();
        database = REDADatabase_new(factory, databaseArea, &p, worker);
        ASSERT_NE(database, nullptr);
        tableArea = REDADatabase_createExclusiveArea(database, 10, worker);
        recordArea = REDADatabase_createExclusiveArea(database, 40, worker);
        ASSERT_NE(recordArea, nullptr);
        REDAOrderedDataType_define(&uintKey, 4, 4, REDAOrderedDataType_compareUInt,
                                   REDAOrderedDataType_printUInt);
    }

    void TearDown() override {
        if (database == nullptr) {  // the set-up failed before it: only what it made goes
            if (factory != nullptr) {
                REDAWorkerFactory_delete(factory);
            }
            return;
        }
        // A failed assertion may have returned between a start and its finish: finish every
        // cursor handed out that is still started, so that no table lock or record claim
        // outlives the test into the removals below.
        for (REDACursor *cursor : cursorsHandedOut) {
            if ((cursor->state & REDA_CURSOR_STATE_STARTED) != 0) {
                REDACursor_finish(cursor);
            }
        }
        for (REDACursorPerWorker *perWorker : cursorsPerWorker) {
            REDADatabase_destroyCursorPerWorker(database, perWorker);
        }
        for (const REDAWeakReference &table : tables) {
            REDACursor cursor{};
            if (REDADatabase_bindCursor(database, &cursor, &table, worker)) {
                if (REDACursor_start(&cursor, nullptr)) {
                    REDACursor_lockTable(&cursor);
                    REDACursor_removeTable(&cursor, nullptr, nullptr);
                    REDACursor_finish(&cursor);
                }
                REDACursor_unbind(&cursor);
            }
        }
        REDADatabase_releaseExclusiveArea(database, tableArea, worker);
        REDADatabase_releaseExclusiveArea(database, recordArea, worker);
        EXPECT_EQ(REDADatabase_delete(database, worker), 1);
        // The workers before the database area: destroying a worker unbinds the cursors it
        // still has, which enters that area.
        for (REDAWorker *w : extraWorkers) {
            REDAWorkerFactory_destroyWorker(factory, w);
        }
        REDAWorkerFactory_destroyWorker(factory, worker);
        REDAWorkerFactory_destroyExclusiveArea(factory, databaseArea);
        REDAWorkerFactory_delete(factory);
    }

    virtual REDADatabaseProperty property() const { return REDA_DATABASE_PROPERTY_DEFAULT; }

    // A table of uint32 keys and a read-write area of rwSize bytes (8-aligned; none for 0),
    // finalizing into log when given.
    REDAWeakReference createTable(const char *name, int32_t rwSize, REDATestFinalizeLog *log = nullptr,
                                  const REDAHashedSkiplistHashDescription *hash = nullptr,
                                  const REDAOrderedDataType *readOnlyType = nullptr,
                                  const REDAOrderedDataType *keyType = nullptr) {
        REDAOrderedDataType rwType = {rwSize, 8, nullptr, nullptr};
        REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_EQ(REDADatabase_createTable(database, &table, name, keyType != nullptr ? keyType : &uintKey,
                                           readOnlyType, rwSize > 0 ? &rwType : nullptr, hash, tableArea,
                                           log != nullptr ? REDATestFinalizeLog::onTable : nullptr, log,
                                           log != nullptr ? REDATestFinalizeLog::onRecord : nullptr, log,
                                           nullptr, nullptr, worker),
                  1);
        tables.push_back(table);
        return table;
    }

    // The worker's cursor on the table, made on first use.
    REDACursor *cursorFor(const REDAWeakReference &table, REDAWorker *w = nullptr) {
        REDACursorPerWorker *perWorker = REDADatabase_createCursorPerWorker(database, &table);
        EXPECT_NE(perWorker, nullptr);
        cursorsPerWorker.push_back(perWorker);
        auto *cursor = static_cast<REDACursor *>(
            REDAWorker_assertObject(w != nullptr ? w : worker, perWorker->objectPerWorker));
        if (cursor != nullptr) {
            cursorsHandedOut.push_back(cursor);
        }
        return cursor;
    }

    REDAWorker *newWorker(const char *name) {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, name);
        extraWorkers.push_back(w);
        return w;
    }

    // Asserts key with the read-write area filled from value (rw size bytes), as one write.
    void insert(REDACursor *cursor, uint32_t key, const void *value = nullptr,
                REDAWeakReference *reference = nullptr) {
        ASSERT_TRUE(REDACursor_start(cursor, nullptr));
        // Finished on every path: a cursor left started would hold its areas into the tear-down.
        int existed = -1;
        void *area = REDACursor_lockTable(cursor)
                         ? REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &existed, reference, &key,
                                                                   nullptr, recordArea)
                         : nullptr;
        if (area != nullptr && value != nullptr) {
            memcpy(area, value, (size_t)cursor->table->readWriteType->size);
        }
        REDACursor_finish(cursor);
        ASSERT_NE(area, nullptr);
    }

    // Removes the record with the key through the cursor (started and finished here).
    int remove(REDACursor *cursor, uint32_t key, int32_t *failReason = nullptr) {
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        EXPECT_TRUE(REDACursor_lockTable(cursor));
        int removed = REDACursor_gotoKeyEqual(cursor, failReason, &key) &&
                      REDACursor_removeRecord(cursor, failReason, nullptr);
        REDACursor_finish(cursor);
        return removed;
    }

    // The admin area of the cursor's current record.
    static REDARecordAdminArea *adminOf(const REDACursor *cursor) {
        return reinterpret_cast<REDARecordAdminArea *>(static_cast<char *>(cursor->currentNode->userData) +
                                                       cursor->table->adminAreaOffset);
    }

    int cleanup(int *allGone = nullptr) { return REDADatabase_cleanup(database, allGone, worker); }

    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *databaseArea = nullptr;
    REDADatabase *database = nullptr;
    REDAExclusiveArea *tableArea = nullptr;
    REDAExclusiveArea *recordArea = nullptr;
    REDAOrderedDataType uintKey{};
    REDATestFinalizeLog log;  // outlives the teardown, which finalizes what tests left
    std::vector<REDAWeakReference> tables;
    std::vector<REDACursorPerWorker *> cursorsPerWorker;
    std::vector<REDACursor *> cursorsHandedOut;  // by cursorFor, finished at teardown if started
    std::vector<REDAWorker *> extraWorkers;
};
