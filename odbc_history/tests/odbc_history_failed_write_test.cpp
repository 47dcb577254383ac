// A write whose transaction fails after it made room leaves the history as the database has it:
// the rollback keeps the rows deleted for it, and the history still serves those samples, counts
// them and removes them first when room is needed again. The database refuses the write's row
// through a trigger the test puts on the sample table, after the room was made in the same
// transaction. Also: an instance that leaves a bounded instance cache while a write's transaction
// holds the database has its row written in that transaction.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/tests/odbc_history_fixture.h"
#include "writer_history/registry/plugin_list.h"

namespace {

// Which limit the failed write made room under.
enum class Room { KEEP_LAST_DEPTH, MAX_SAMPLES, PER_INSTANCE, INSTANCE_LIMIT };

class OdbcHistoryFailedWriteTest : public OdbcHistoryStateFixture {
protected:
    OdbcHistoryFailedWriteTest() : OdbcHistoryStateFixture(0x5196) {}
    std::string table(const char *prefix) { return prefix + std::string(h()->id); }
    // The database refuses the row of sample `sn` (its number is given up with it).
    void refuseRowOf(uint32_t sn) {
        refuse("refuse_" + std::to_string(sn) + "_" + std::string(h()->id), "INSERT", table("WS"),
               "NEW.sn_low = " + std::to_string(sn));
    }
    // The database refuses to delete any instance row.
    void refuseInstanceDeletes() { refuse("keep_" + std::string(h()->id), "DELETE", table("WI")); }
    int32_t nonReclaimable() {
        int32_t count = -1;
        EXPECT_EQ(0, plugin_->getNonReclaimableSamplesCount(plugin_, &count, history_, 1, nullptr));
        return count;
    }
    std::vector<long long> storedSns() {
        std::vector<long long> numbers;
        const long long count = queryNumber("SELECT COUNT(*) FROM " + table("WS"));
        for (long long i = 0; i < count; ++i) {
            numbers.push_back(queryNumber("SELECT sn_low FROM " + table("WS") +
                                          " ORDER BY sn_low LIMIT 1 OFFSET " + std::to_string(i)));
        }
        return numbers;
    }
    uint32_t firstAvailable() {
        REDASequenceNumber first = {};
        EXPECT_EQ(0, plugin_->getFirstAvailableSn(plugin_, &first, nullptr, history_, 1, nullptr));
        return first.low;
    }
    // The samples a late reader gets: from the first available number, each number the history
    // says to ask for next, up to the next number it gives out.
    std::vector<long long> lateReader() {
        std::vector<long long> served;
        REDASequenceNumber ask = {0, firstAvailable()};
        for (int i = 0; i < 64 && ask.low < h()->nextSn.low; ++i) {
            WriterHistorySample *sample = nullptr;
            REDASequenceNumber first = {}, next = {}, firstVirtual = {}, nextVirtual = {};
            if (plugin_->findSample(plugin_, &sample, &first, &next, &firstVirtual, &nextVirtual, history_, 0,
                                    &ask, &clock_.now) == 0) {
                served.push_back(sample->sn.low);
                EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, nullptr, history_, sample, &clock_.now));
            }
            if (next.low <= ask.low) {
                break;
            }
            ask = next;
        }
        return served;
    }
    // Whether the history holds the instance of key k as disposed (-1: it has none).
    int disposed(uint8_t k) {
        const MIGKeyHash keyHash = odbcTestKey(k);
        WriterHistoryInstance *instance = nullptr;
        if (plugin_->findInstance(plugin_, &instance, history_, &keyHash, 0) != 0 || instance == nullptr) {
            return -1;
        }
        const int result = reinterpret_cast<WriterHistoryOdbcInstance *>(instance)->disposed;
        EXPECT_EQ(0, plugin_->returnInstanceLoan(plugin_, nullptr, history_, instance));
        return result;
    }
    // Every sample below `sn` is acknowledged.
    void acknowledge(uint32_t sn) {
        const REDASequenceNumber bound = {0, sn};
        ASSERT_EQ(
            0, plugin_->changeFirstNonReclaimableSn(plugin_, nullptr, nullptr, history_, 0, &bound, nullptr));
    }
    // What the history says of itself matches the tables: the stored samples, what a late reader
    // gets of them, the first of them (where it starts), the instances.
    void expectInStep(const std::vector<long long> &rows, const std::string &when) {
        EXPECT_EQ(rows, storedSns()) << when;
        EXPECT_EQ(rows, lateReader()) << when;
        EXPECT_EQ(rows.size(), h()->sampleCount) << when;
        if (h()->inMemoryState) {
            EXPECT_EQ(static_cast<int32_t>(rows.size()), h()->sampleInfos.count) << when;
        }
        EXPECT_EQ(static_cast<uint32_t>(rows.front()), firstAvailable()) << when;
        if (!h()->property.keyless) {
            EXPECT_EQ(queryNumber("SELECT COUNT(*) FROM " + table("WI")),
                      static_cast<long long>(h()->instanceCount))
                << when;
        }
    }
};

// Two samples are stored and acknowledged; the next write needs room and fails after making it
// (its row is refused); the write after it makes the same room and succeeds. Each limit makes its
// room its own way (the limit of samples per instance only with in-memory state, which walks the
// instance's entries): the instance limit gives up an instance with its samples, an unregistered
// one whose samples are acknowledged, or an alive one replaced (the others' samples stay).
TEST_P(OdbcHistoryFailedWriteTest, AFailedWriteThatMadeRoomLeavesTheHistoryAsTheTablesHaveIt) {
    constexpr int32_t WRITE = WRITERHISTORY_SAMPLE_KIND_WRITE;
    constexpr int32_t UNREGISTER = WRITERHISTORY_SAMPLE_KIND_UNREGISTER;
    const struct {
        const char *name;
        Room room;
        int32_t secondKind;
        uint8_t secondKey;
        uint8_t newKey;  // of the failed write and the one after it
        std::vector<long long> rowsAfter;
        bool inMemoryOnly;
    } cases[] = {
        {"keep-last depth", Room::KEEP_LAST_DEPTH, WRITE, 1, 1, {2, 4}, false},
        {"history-wide max samples", Room::MAX_SAMPLES, WRITE, 2, 1, {2, 4}, false},
        {"samples per instance", Room::PER_INSTANCE, WRITE, 1, 1, {2, 4}, true},
        {"unregistered instance", Room::INSTANCE_LIMIT, UNREGISTER, 1, 3, {4}, false},
        {"alive instance replaced", Room::INSTANCE_LIMIT, WRITE, 2, 3, {2, 4}, false},
    };
    uint32_t objectId = 0x960;
    for (const int inMemoryState : {1, 0}) {
        for (const auto &c : cases) {
            if (c.inMemoryOnly && !inMemoryState) {
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + (inMemoryState ? ", in-memory state" : ", without"));
            property_.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
            property_.samples = {4, -1, -1};
            property_.instances = {4, -1, -1};
            property_.maxSamplesPerInstance = -1;
            property_.instanceReplacement = WRITERHISTORY_REPLACE_UNREGISTERED;
            if (c.room == Room::KEEP_LAST_DEPTH) {
                property_.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_LAST;
                property_.historyDepth = 2;
            } else if (c.room == Room::MAX_SAMPLES) {
                property_.samples = {2, 2, -1};
            } else if (c.room == Room::PER_INSTANCE) {
                property_.maxSamplesPerInstance = 2;
            } else {
                property_.instances = {1, 1, -1};
                property_.instanceReplacement = 1;  // alive instances
            }
            if (c.room == Room::INSTANCE_LIMIT && c.secondKind == WRITE) {
                property_.instances = {2, 2, -1};
            }
            ASSERT_EQ(0, create(objectId++, inMemoryState));
            ASSERT_EQ(0, add(WRITE, 1));
            ASSERT_EQ(0, add(c.secondKind, c.secondKey));
            acknowledge(3);
            refuseRowOf(3);
            EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, add(WRITE, c.newKey));
            expectInStep({1, 2}, "after the failed write");

            ASSERT_EQ(0, add(WRITE, c.newKey));
            EXPECT_EQ(4u, lastSn_) << "the failed write's number was given again";
            expectInStep(c.rowsAfter, "after the next write");
            ASSERT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;
        }
    }
}

// A statement that fails inside a write's transaction (here the deletion of the instance row of
// the unregistered instance the write replaces, after its samples' rows were deleted) rolls back
// what the write's steps did before it: the write fails, and the history keeps the samples whose
// rows came back with the rollback, and serves them.
TEST_P(OdbcHistoryFailedWriteTest, AStatementThatFailsInsideAWritesTransactionTakesTheWriteBack) {
    property_.instances = {1, 1, -1};
    forEachStateKind(0x970, [&](int) {
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_UNREGISTER, 1));
        acknowledge(3);
        refuseInstanceDeletes();
        EXPECT_NE(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 3));
        expectInStep({1, 2}, "after the failed write");
        execute("DROP TRIGGER keep_" + std::string(h()->id));
    });
}

// A failed write leaves its instance as it was: a new instance goes with the rollback of its row
// (the next write of its key makes both again), and a dispose leaves the instance alive.
TEST_P(OdbcHistoryFailedWriteTest, AFailedWriteLeavesItsInstanceAsTheTablesHaveIt) {
    forEachStateKind(0x980, [&](int) {
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
        refuseRowOf(2);
        EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
        EXPECT_EQ(1u, h()->instanceCount);
        EXPECT_EQ(1, queryNumber("SELECT COUNT(*) FROM " + table("WI")));
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
        EXPECT_EQ(2u, h()->instanceCount);
        EXPECT_EQ(2, queryNumber("SELECT COUNT(*) FROM " + table("WI")));

        refuseRowOf(4);
        EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, add(WRITERHISTORY_SAMPLE_KIND_DISPOSE, 1));
        EXPECT_EQ(0, disposed(1));
        EXPECT_EQ(0, queryNumber("SELECT COUNT(*) FROM " + table("WI") + " WHERE disposed = 1"));
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_DISPOSE, 1));
        EXPECT_EQ(1, disposed(1));
        EXPECT_EQ(1, queryNumber("SELECT COUNT(*) FROM " + table("WI") + " WHERE disposed = 1"));
        expectInStep({1, 3, 5}, "after the dispose");
    });
}

// purge_instance takes an instance's samples out of memory before it deletes their rows: a purge
// that fails (here the instance row may not be deleted), or that finds one of the samples on loan,
// leaves the instance and its samples as the tables have them.
TEST_P(OdbcHistoryFailedWriteTest, APurgeThatDoesNotHappenLeavesTheInstanceAndItsSamples) {
    forEachStateKind(0x9b0, [&](int) {
        for (const uint8_t key : {1, 2, 1, 2}) {
            ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, key));
        }
        const MIGKeyHash first = odbcTestKey(1);
        const MIGKeyHash second = odbcTestKey(2);
        refuseInstanceDeletes();
        EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, plugin_->purgeInstance(plugin_, history_, &first));
        expectInStep({1, 2, 3, 4}, "after the failed purge");
        EXPECT_EQ(4, nonReclaimable());
        EXPECT_EQ(0, disposed(1)) << "the instance is gone";
        execute("DROP TRIGGER keep_" + std::string(h()->id));
        ASSERT_EQ(0, plugin_->purgeInstance(plugin_, history_, &first));
        expectInStep({2, 4}, "after the purge");

        WriterHistorySample *lent = nullptr;
        REDASequenceNumber next = {}, firstAvailable = {};
        const REDASequenceNumber newest = {0, 4};
        ASSERT_EQ(0, plugin_->findSample(plugin_, &lent, &firstAvailable, &next, nullptr, nullptr, history_,
                                         0, &newest, &clock_.now));
        EXPECT_EQ(WRITERHISTORY_RETCODE_RESOURCE_CONTENTION,
                  plugin_->purgeInstance(plugin_, history_, &second));
        expectInStep({2, 4}, "after the purge that met a loan");
        EXPECT_EQ(2, nonReclaimable());
        EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, nullptr, history_, lent, &clock_.now));
        ASSERT_EQ(0, plugin_->purgeInstance(plugin_, history_, &second));
        EXPECT_TRUE(storedSns().empty());
        EXPECT_EQ(0u, h()->sampleCount);
    });
}

// A failed write inside a coherent set leaves the set as it was: a refused first sample does not
// number the set (the next one does), and a refused end leaves the set open, to be ended again,
// and the end before it pending: its row, which the refused end's transaction deleted, is back,
// and the next end removes it.
TEST_P(OdbcHistoryFailedWriteTest, AFailedWriteInACoherentSetLeavesTheSetAsItWas) {
    forEachStateKind(0x990, [&](int) {
        ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, history_));
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, 0));
        ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, history_));
        refuseRowOf(3);
        EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
        EXPECT_EQ(4, queryNumber("SELECT set_first_sn_low FROM " + table("WS") + " WHERE sn_low = 4"));
        refuseRowOf(5);
        EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, add(WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, 0));
        expectInStep({1, 2, 4}, "after the failed end");
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, 0));
        expectInStep({1, 4, 6}, "after the next end");
    });
}

// Without in-memory state the instance cache is bounded (32 here). A write of a new instance
// inserts its row, then makes room by the oldest sample, whose instance left the cache long ago:
// reading it back makes another instance leave, whose row is written inside the write's
// transaction. On another connection it would wait for that transaction (SQLite locks the file)
// and fail the write.
TEST_P(OdbcHistoryFailedWriteTest, AnInstanceLeavingTheCacheInsideAWriteHasItsRowWrittenThere) {
    attributes_.push_back({"instance_cache_max_size", "32"});
    property_.samples = {4, 40, -1};
    property_.instances = {4, -1, -1};
    ASSERT_EQ(0, create(0x970, 0));
    for (int key = 1; key <= 40; ++key) {
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, static_cast<uint8_t>(key))) << key;
    }
    acknowledge(41);
    for (int key = 41; key <= 45; ++key) {
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, static_cast<uint8_t>(key))) << key;
    }
    EXPECT_EQ(40, queryNumber("SELECT COUNT(*) FROM " + table("WS")));
    EXPECT_EQ(6, queryNumber("SELECT MIN(sn_low) FROM " + table("WS")));
    EXPECT_EQ(45, queryNumber("SELECT COUNT(*) FROM " + table("WI")));
}

INSTANTIATE_TEST_SUITE_P(Sources, OdbcHistoryFailedWriteTest, ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));

}  // namespace
