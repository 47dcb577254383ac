// The ODBC writer history's lookups, walks and removals through its plug-in table on SQLite and
// MariaDB: find_sample's next numbers, samples read back from the table, lifespan expiry with
// and without in-memory state (and while a sample is on loan), unregister_instance, find_instance,
// and the sample and instance walks with their loans.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/tests/odbc_history_fixture.h"
#include "platform/tests/log_capture.h"
#include "writer_history/registry/plugin_list.h"

namespace {

REDASequenceNumber sn(uint32_t low) {
    return {0, low};
}

// The driver's check of read-back data, made up: data whose first octet is 0xEE is what the type
// does not read back. Counts the data it refused.
int OdbcLookup_dataRefusals = 0;
const char *OdbcLookup_checkStoredData(WriterHistoryCallbacks *, uint32_t, int32_t,
                                       const WriterHistoryBuffer *data) {
    if (data->length > 0 && static_cast<unsigned char>(data->pointer[0]) == 0xEE) {
        ++OdbcLookup_dataRefusals;
        return "stored sample data does not deserialize";
    }
    return nullptr;
}

// Keep-all, with in_memory_state as create() is told; samples are stamped with the clock.
class OdbcHistoryLookupTest : public OdbcHistoryStateFixture {
protected:
    OdbcHistoryLookupTest() : OdbcHistoryStateFixture(0x5174) {}
    void write(int count, uint8_t keys = 1) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(0,
                      add(WRITERHISTORY_SAMPLE_KIND_WRITE, static_cast<uint8_t>(1 + i % keys), &clock_.now))
                << i;
        }
    }
    long long rows(const std::string &where = "") {
        return queryNumber("SELECT COUNT(*) FROM WS" + std::string(h()->id) + where);
    }
    int cached(uint32_t low) {
        WriterHistorySample probe = {};
        probe.sn = sn(low);
        void *entry = nullptr;
        return WriterHistoryOdbcCache_find(&entry, &h()->sampleCache, &probe);
    }
    // find_sample: the code, the sample's number (0 for none) and the next number to ask for.
    struct Found {
        int32_t code;
        uint32_t sample;
        uint32_t next;
        uint32_t first;
    };
    Found find(uint32_t low, bool keepLoan = false) {
        WriterHistorySample *sample = nullptr;
        REDASequenceNumber first = {}, next = {}, firstCopy = {}, nextCopy = {};
        const REDASequenceNumber wanted = sn(low);
        Found found = {plugin_->findSample(plugin_, &sample, &first, &next, &firstCopy, &nextCopy, history_,
                                           0, &wanted, &clock_.now),
                       sample != nullptr ? sample->sn.low : 0, next.low, first.low};
        EXPECT_EQ(first.low, firstCopy.low);
        EXPECT_EQ(next.low, nextCopy.low);
        if (sample != nullptr && !keepLoan) {
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, nullptr, history_, sample, &clock_.now));
        }
        lent_ = keepLoan ? sample : nullptr;
        return found;
    }
    std::vector<uint32_t> walkSamples(const REDASequenceNumber *from) {
        std::vector<uint32_t> numbers;
        EXPECT_EQ(0, plugin_->beginSampleIteration(plugin_, history_, 0, from));
        WriterHistorySample *sample = nullptr;
        while (plugin_->nextSample(plugin_, &sample, history_, 0) == 0 && sample != nullptr) {
            EXPECT_EQ(1, reinterpret_cast<WriterHistoryOdbcSample *>(sample)->loanCount) << sample->sn.low;
            numbers.push_back(sample->sn.low);
        }
        EXPECT_EQ(0, plugin_->endSampleIteration(plugin_, history_, 0));
        return numbers;
    }
    std::vector<uint8_t> walkInstances(const MIGKeyHash *from) {
        std::vector<uint8_t> keys;
        EXPECT_EQ(0, plugin_->beginInstanceIteration(plugin_, history_, from));
        WriterHistoryInstance *instance = nullptr;
        while (plugin_->nextInstance(plugin_, &instance, history_) == 0 && instance != nullptr) {
            EXPECT_EQ(1, reinterpret_cast<WriterHistoryOdbcInstance *>(instance)->loanCount);
            keys.push_back(instance->keyHash.value[0]);
        }
        EXPECT_EQ(0, plugin_->endInstanceIteration(plugin_, history_));
        return keys;
    }

    // Lets a column of a table take NULL ("name TYPE", the type for MariaDB): SQLite copies the
    // table without its constraints.
    void makeNullable(const std::string &table, const char *column) {
        if (h()->connection->databaseKind == WriterHistoryOdbc_KIND_SQLITE) {
            execute("CREATE TABLE nullable_" + table + " AS SELECT * FROM " + table);
            execute("DROP TABLE " + table);
            execute("ALTER TABLE nullable_" + table + " RENAME TO " + table);
        } else {
            execute("ALTER TABLE " + table + " MODIFY " + column + " NULL");
        }
    }

    WriterHistorySample *lent_ = nullptr;
};

// Keep-last 2 of one instance after five writes stores 4 and 5; 6 is the next to be written.
// Below the first available number a reader is sent to it, at or past the next number to it.
TEST_P(OdbcHistoryLookupTest, FindSampleTellsWhichNumberToAskForNext) {
    property_.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_LAST;
    property_.historyDepth = 2;
    ASSERT_EQ(0, create(0x401));
    write(5);
    const struct {
        uint32_t asked;
        int32_t code;
        uint32_t sample;
        uint32_t next;
    } cases[] = {
        {2, WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND, 0, 4},
        {3, WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND, 0, 4},
        {4, 0, 4, 5},
        {5, 0, 5, 6},
        {6, WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND, 0, 6},
        {9, WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND, 0, 6},
    };
    for (const auto &c : cases) {
        const Found found = find(c.asked);
        EXPECT_EQ(c.code, found.code) << c.asked;
        EXPECT_EQ(c.sample, found.sample) << c.asked;
        EXPECT_EQ(c.next, found.next) << c.asked;
        EXPECT_EQ(4u, found.first) << c.asked;
    }
}

// The first available sample's row gone from under the history: asking for it moves the first
// available number on by one and reports the new one.
TEST_P(OdbcHistoryLookupTest, FindSampleOfAGoneFirstSampleMovesTheFirstAvailableOn) {
    ASSERT_EQ(0, create(0x402));
    write(40);  // the cache keeps 32: 1 to 8 are read from the table
    ASSERT_FALSE(cached(1));
    execute("DELETE FROM WS" + std::string(h()->id) + " WHERE sn_low = 1");
    const Found found = find(1);
    EXPECT_EQ(WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND, found.code);
    EXPECT_EQ(2u, found.first);
    EXPECT_EQ(2u, found.next);
    REDASequenceNumber first = {};
    ASSERT_EQ(0, plugin_->getFirstAvailableSn(plugin_, &first, nullptr, history_, 1, nullptr));
    EXPECT_EQ(2u, first.low);
}

// A stored row the read-back check refuses is taken as not stored: a reader asking for it is
// told it is gone and to ask for the next one (as for a row deleted from under the history, but
// the first available number stays: the row goes when its time comes), the walk passes it, the
// samples after it are served, and it is said once however often it is asked for. Data the
// driver's check refuses is checked once for each number: the type's own line about it is not said
// again either. A NULL in any column that must hold a value is such a fault, on both databases (a
// table made by other hands lets the column be NULL); after it, the next write is stored and
// served whole, with the values its row was given: the indicators that told the NULL apart are
// never bound to the write's parameters.
TEST_P(OdbcHistoryLookupTest, AStoredRowTheCheckRefusesIsTakenAsNotStoredAndSaidOnce) {
    const struct {
        const char *name;
        const char *set;
        bool sqliteOnly;         // MariaDB refuses the value itself, or pads it
        const char *nullColumn;  // made nullable first (with its MariaDB type), or NULL
    } cases[] = {
        {"a kind out of range", "kind = 99", false, nullptr},
        {"a state out of range", "sample_state = 9", false, nullptr},
        {"a reader GUID of 3 octets", "reader_guid = X'010203'", true, nullptr},
        {"data longer than its column", "user_data_1 = zeroblob(65)", true, nullptr},
        {"inline QoS longer than its column", "protocol_parameters = zeroblob(125)", true, nullptr},
        {"data the driver's check refuses", "user_data_1 = X'EE0000'", false, nullptr},
        {"a NULL kind", "kind = NULL", false, "kind TINYINT"},
        {"a NULL set_first_sn_high", "set_first_sn_high = NULL", false, "set_first_sn_high INT"},
        {"a NULL set_first_sn_low", "set_first_sn_low = NULL", false, "set_first_sn_low BIGINT"},
        {"a NULL instance_key_hash", "instance_key_hash = NULL", false, "instance_key_hash BINARY(20)"},
        {"a NULL source_timestamp_sec", "source_timestamp_sec = NULL", false, "source_timestamp_sec INT"},
        {"a NULL source_timestamp_frac", "source_timestamp_frac = NULL", false,
         "source_timestamp_frac BIGINT"},
        {"a NULL writer_timestamp_sec", "writer_timestamp_sec = NULL", false, "writer_timestamp_sec INT"},
        {"a NULL writer_timestamp_frac", "writer_timestamp_frac = NULL", false,
         "writer_timestamp_frac BIGINT"},
        {"a NULL deadline_sec", "deadline_sec = NULL", false, "deadline_sec INT"},
        {"a NULL deadline_frac", "deadline_frac = NULL", false, "deadline_frac BIGINT"},
        {"a NULL flags", "flags = NULL", false, "flags TINYINT"},
        {"a NULL signature_offset", "signature_offset = NULL", false, "signature_offset INT"},
        {"a NULL bitmap", "bitmap = NULL", false, "bitmap INT"},
        {"a NULL sample_state", "sample_state = NULL", false, "sample_state TINYINT"},
    };
    callbacks_.checkStoredData = OdbcLookup_checkStoredData;
    uint32_t objectId = 0x440;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OdbcLookup_dataRefusals = 0;
        ASSERT_EQ(0, create(objectId++));
        if (c.sqliteOnly && h()->connection->databaseKind != WriterHistoryOdbc_KIND_SQLITE) {
            ASSERT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;
            continue;
        }
        write(40);  // the cache keeps 32: 1 to 8 are read from the table
        ASSERT_FALSE(cached(3));
        const std::string table = "WS" + std::string(h()->id);
        if (c.nullColumn != nullptr) {
            makeNullable(table, c.nullColumn);
        }
        execute("UPDATE " + table + " SET " + c.set + " WHERE sn_low = 3");
        LogCapture log(&QAVLog_g_maskWriterHistory);
        for (int asked = 0; asked < 2; ++asked) {
            const Found found = find(3);
            EXPECT_EQ(WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND, found.code);
            EXPECT_EQ(4u, found.next);
            EXPECT_EQ(1u, found.first);
        }
        std::vector<uint32_t> walked = {2};
        for (uint32_t n = 4; n <= 40; ++n) {
            walked.push_back(n);
        }
        const REDASequenceNumber from = sn(2);
        EXPECT_EQ(walked, walkSamples(&from));
        EXPECT_EQ(4u, find(4).sample);
        // Read outside a slot, where the once-a-second limit of repeated lines does not hold: the
        // history's own memory of the rows it refused keeps it to one line.
        for (int asked = 0; asked < 2; ++asked) {
            WriterHistoryOdbcSample *sample = nullptr;
            int refused = 0;
            EXPECT_EQ(0, WriterHistoryOdbc_readSample(&sample, h(), sn(3), "read", &refused));
            EXPECT_EQ(1, refused);
            EXPECT_EQ(nullptr, sample);
        }
        size_t said = 0;
        for (const std::string &line : log.lines()) {
            said += line.find("(0,3) is refused") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(1u, said) << log.text();
        if (c.nullColumn != nullptr) {
            const std::string column(c.nullColumn, strchr(c.nullColumn, ' '));
            EXPECT_NE(std::string::npos, log.text().find("NULL in " + column)) << log.text();
        }
        // A refused row at the first available number is still stored: the number stays first.
        ASSERT_FALSE(cached(1));
        execute("UPDATE WS" + std::string(h()->id) + " SET " + c.set + " WHERE sn_low = 1");
        for (int asked = 0; asked < 2; ++asked) {
            const Found found = find(1);
            EXPECT_EQ(WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND, found.code);
            EXPECT_EQ(2u, found.next);
            EXPECT_EQ(1u, found.first) << "the refused row's number was given up";
        }
        EXPECT_EQ(std::string(c.set).find("X'EE") != std::string::npos ? 2 : 0, OdbcLookup_dataRefusals)
            << "data checked again after its number was refused";
        // The next write after the refusals: stored with every value.
        write(1);
        EXPECT_EQ(1, rows(" WHERE sn_low = 41 AND kind = 0 AND sample_state IS NOT NULL AND flags IS NOT NULL "
                          "AND set_first_sn_high IS NOT NULL AND set_first_sn_low IS NOT NULL AND "
                          "instance_key_hash IS NOT NULL AND source_timestamp_sec IS NOT NULL AND "
                          "source_timestamp_frac IS NOT NULL AND writer_timestamp_sec IS NOT NULL AND "
                          "writer_timestamp_frac IS NOT NULL AND deadline_sec IS NOT NULL AND deadline_frac "
                          "IS NOT NULL AND signature_offset IS NOT NULL AND bitmap IS NOT NULL"));
        ASSERT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
    }
}

// An instance row with a NULL where a value must be (a table made by other hands) does not stop
// a restore: the restore mends it (one line when it had to) and its samples are served; the
// instance takes new samples. Both kinds of state, both databases.
TEST_P(OdbcHistoryLookupTest, ARestoreMendsAnInstanceRowWithANull) {
    const struct {
        const char *column;  // with its MariaDB type
        bool said;           // a line about it (the times are reset by every restore)
    } cases[] = {
        {"registered INT", true},       {"disposed TINYINT", true},   {"next_deadline_sec INT", true},
        {"next_deadline_frac BIGINT", true}, {"dispose_sec INT", false}, {"dispose_frac BIGINT", false},
        {"alive_sec INT", false},       {"alive_frac BIGINT", false},
    };
    uint32_t objectId = 0x470;
    for (const auto &c : cases) {
        for (const int inMemoryState : {1, 0}) {
            const std::string column(c.column, strchr(c.column, ' '));
            SCOPED_TRACE(column + (inMemoryState ? "" : ", without in-memory state"));
            attributes_[1].value = "0";  // the tables stay for the restore
            attributes_[2].value = "0";
            ASSERT_EQ(0, create(objectId, inMemoryState));
            write(4, 2);
            const std::string id = h()->id;
            makeNullable("WI" + id, c.column);
            execute("UPDATE WI" + id + " SET " + column + " = NULL");
            ASSERT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;
            attributes_[1].value = "1";
            attributes_[2].value = "1";
            LogCapture log(&QAVLog_g_maskWriterHistory);
            ASSERT_EQ(0, create(objectId, inMemoryState)) << log.text();
            EXPECT_EQ(c.said, log.text().find("held NULL") != std::string::npos) << log.text();
            for (uint32_t n = 1; n <= 4; ++n) {
                EXPECT_EQ(n, find(n).sample);
            }
            EXPECT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1, &clock_.now));
            EXPECT_EQ(0, queryNumber("SELECT COUNT(*) FROM WI" + id + " WHERE " + column + " IS NULL"))
                << "left NULL";
            ASSERT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;
            ++objectId;
        }
    }
}

// The filter status may be NULL (it is the one pair of fixed-size sample columns that may): such
// a row is served, its status read as cleared, as a restore leaves it.
TEST_P(OdbcHistoryLookupTest, AStoredRowWithANullFilterStatusIsServedCleared) {
    ASSERT_EQ(0, create(0x460));
    write(40);
    ASSERT_FALSE(cached(3));
    execute("UPDATE WS" + std::string(h()->id) +
            " SET filter_status_status = NULL, filter_status_state = NULL WHERE sn_low = 3");
    ASSERT_EQ(0, find(3, true).code);
    ASSERT_NE(nullptr, lent_);
    EXPECT_EQ(3u, lent_->sn.low);
    EXPECT_EQ(0, reinterpret_cast<WriterHistoryOdbcSample *>(lent_)->filterStatus.status);
    EXPECT_EQ(0, reinterpret_cast<WriterHistoryOdbcSample *>(lent_)->filterStatus.state);
    EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, nullptr, history_, lent_, nullptr));
}

// A sample no longer cached is read back from its row, joins its instance and the cache, and its
// loan keeps it there.
TEST_P(OdbcHistoryLookupTest, ASampleOutOfTheCacheIsReadBackWithItsInstance) {
    ASSERT_EQ(0, create(0x403));
    write(40, 2);
    ASSERT_FALSE(cached(3));
    const Found found = find(3, true);
    ASSERT_EQ(0, found.code);
    ASSERT_NE(nullptr, lent_);
    EXPECT_EQ(WRITERHISTORY_SAMPLE_KIND_WRITE, lent_->kind);
    ASSERT_NE(nullptr, lent_->instance);
    EXPECT_EQ(odbcTestKey(1).value[0], lent_->instance->keyHash.value[0]);
    EXPECT_EQ(1, reinterpret_cast<WriterHistoryOdbcInstance *>(lent_->instance)->sampleLoanCount);
    EXPECT_TRUE(cached(3));
    EXPECT_EQ(4u, found.next);
    EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, nullptr, history_, lent_, nullptr));
    EXPECT_EQ(0, reinterpret_cast<WriterHistoryOdbcInstance *>(lent_->instance)->sampleLoanCount);
}

// Lifespan 10 s: sample 1 of t=100 expires at t=110, sample 2 of t=115 at t=125. A sample lent
// before it expired goes when its last loan comes back, and counts until then; with in-memory
// state its row goes at once, without it with the sample.
TEST_P(OdbcHistoryLookupTest, AnExpiredSampleGoesWhenItsLoanReturns) {
    property_.lifespan = odbcTestTime(10);
    forEachStateKind(0x404, [&](int inMemoryState) {
        write(1);
        clock_.now = odbcTestTime(105);
        ASSERT_EQ(0, find(1, true).code);
        WriterHistorySample *first = lent_;
        ASSERT_EQ(0, find(1, true).code);  // a second loan of the same sample
        clock_.now = odbcTestTime(115);
        write(1);
        clock_.now = odbcTestTime(120);
        int32_t reclaimed = -1;
        ASSERT_EQ(0, plugin_->returnSampleLoan(plugin_, &reclaimed, history_, first, &clock_.now));
        EXPECT_EQ(0, reclaimed);
        EXPECT_EQ(2u, h()->sampleCount);
        EXPECT_TRUE(cached(1));
        EXPECT_EQ(inMemoryState ? 1 : 2, rows());
        ASSERT_EQ(0, plugin_->returnSampleLoan(plugin_, &reclaimed, history_, first, &clock_.now));
        EXPECT_EQ(1, reclaimed);
        EXPECT_FALSE(cached(1));
        EXPECT_EQ(1u, h()->sampleCount);
        EXPECT_EQ(1, rows());
        EXPECT_EQ(WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND, find(1).code);
        EXPECT_EQ(0, find(2).code);
        clock_.now = odbcTestTime(125);
        EXPECT_EQ(WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND, find(2).code) << "expired: not lent";
        EXPECT_EQ(inMemoryState ? 1 : 0, rows()) << "without in-memory state it goes at once";
        h()->now = clock_.now;
        int instanceRemoved = 0, sampleRemoved = 0;
        ASSERT_EQ(1, WriterHistoryOdbcPlugin_pruneLifespan(&instanceRemoved, &sampleRemoved, h()));
        EXPECT_EQ(0, rows());
        EXPECT_EQ(0u, h()->sampleCount);
        REDASequenceNumber firstAvailable = {};
        ASSERT_EQ(0, plugin_->getFirstAvailableSn(plugin_, &firstAvailable, nullptr, history_, 1, nullptr));
        EXPECT_EQ(3u, firstAvailable.low);
    });
}

// Pruning stops at the first write younger than the marker; expired rows go whether cached or
// not, a sample on loan is deleted from the table but stays cached in state 5 and counted, and
// the WH row keeps the last number once the history is empty.
TEST_P(OdbcHistoryLookupTest, LifespanPruningTakesTheExpiredRowsCachedOrNot) {
    property_.lifespan = odbcTestTime(10);
    property_.samples = {4, 100, -1};  // a bound: rows keep their states, and the table counts
    forEachStateKind(0x406, [&](int) {
        write(40, 3);  // 1..8 out of the cache
        clock_.now = odbcTestTime(101);
        write(2, 3);  // 41, 42 younger
        ASSERT_EQ(0, find(40, true).code);
        WriterHistorySample *onLoan = lent_;
        clock_.now = odbcTestTime(110);
        h()->now = clock_.now;
        int instanceRemoved = 0, sampleRemoved = 0;
        ASSERT_EQ(1, WriterHistoryOdbcPlugin_pruneLifespan(&instanceRemoved, &sampleRemoved, h()));
        EXPECT_EQ(1, sampleRemoved);
        EXPECT_EQ(2, rows());
        EXPECT_EQ(41, queryNumber("SELECT MIN(sn_low) FROM WS" + std::string(h()->id)));
        EXPECT_EQ(3u, h()->sampleCount) << "41, 42 and the lent 40";
        int32_t nonReclaimable = -1;
        ASSERT_EQ(0, plugin_->getNonReclaimableSamplesCount(plugin_, &nonReclaimable, history_, 1, nullptr));
        EXPECT_EQ(2, nonReclaimable);
        EXPECT_EQ(WriterHistoryOdbc_SAMPLE_STATE_REMOVED,
                  reinterpret_cast<WriterHistoryOdbcSample *>(onLoan)->sampleState);
        ASSERT_EQ(0, plugin_->returnSampleLoan(plugin_, nullptr, history_, onLoan, nullptr));
        EXPECT_EQ(2u, h()->sampleCount);
        EXPECT_EQ(41u, find(41).first);
        clock_.now = odbcTestTime(111);
        h()->now = clock_.now;
        ASSERT_EQ(1, WriterHistoryOdbcPlugin_pruneLifespan(&instanceRemoved, &sampleRemoved, h()));
        EXPECT_EQ(0, rows());
        EXPECT_EQ(
            42, queryNumber("SELECT last_available_sn_low FROM WH WHERE id='" + std::string(h()->id) + "'"));
    });
}

// A keyed instance whose last sample goes (deadline infinite, history not volatile) has its WI row
// rewritten in the transaction that deletes the sample: a second write of instance 1 at t=105
// leaves the row's alive time behind, and once that write is gone the row must say 105, for a
// restart finds the instance only there. Made to fail, the rewrite takes the delete back with it.
TEST_P(OdbcHistoryLookupTest, AnInstanceThatLosesItsLastSampleHasItsRowRewritten) {
    enum Removal { LifespanPruning, MakingRoom };
    const struct {
        Removal removal;
        int inMemoryState;
        const char *name;
    } cases[] = {
        {LifespanPruning, 0, "lifespan pruning without in-memory state"},
        {LifespanPruning, 1, "lifespan pruning with in-memory state"},
        {MakingRoom, 1, "making room"},
    };
    uint32_t objectId = 0x440;
    for (const auto &c : cases) {
        for (bool refused : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (refused ? ", the row update refused" : ""));
            property_.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_LAST;
            property_.samples = c.removal == MakingRoom ? WriterHistoryAllocationSettings{2, 2, -1}
                                                        : WriterHistoryAllocationSettings{4, 100, -1};
            property_.lifespan = c.removal == LifespanPruning ? odbcTestTime(10) : QAVClockTime_INFINITE;
            ASSERT_EQ(0, create(++objectId, c.inMemoryState));
            const std::string table = "WI" + std::string(h()->id);
            const std::string aliveAt105 = "SELECT COUNT(*) FROM " + table + " WHERE alive_sec = 105";
            write(1);
            clock_.now = odbcTestTime(105);
            write(1);  // 2 replaces 1
            if (c.removal == MakingRoom) {
                ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2, &clock_.now));
            }
            const long long before = queryNumber(aliveAt105);
            if (refused) {  // the table goes with the history, and its trigger with it
                refuse("refuse" + table, "UPDATE", table);
            }
            LogCapture log(&QAVLog_g_maskWriterHistory);
            int removed = 0;
            if (c.removal == LifespanPruning) {
                clock_.now = h()->now = odbcTestTime(116);
                int instanceRemoved = 0, sampleRemoved = 0;
                removed = WriterHistoryOdbcPlugin_pruneLifespan(&instanceRemoved, &sampleRemoved, h());
            } else {
                const REDASequenceNumber acknowledged = sn(4);
                ASSERT_EQ(0, plugin_->changeFirstNonReclaimableSn(plugin_, nullptr, nullptr, history_, 0,
                                                                  &acknowledged, &clock_.now));
                removed = add(WRITERHISTORY_SAMPLE_KIND_WRITE, 3, &clock_.now) == 0;  // 2 goes for 4
            }
            EXPECT_EQ(!refused, removed) << log.text();
            EXPECT_EQ(refused ? 1 : 0, rows(" WHERE sn_low = 2"));
            EXPECT_EQ(refused ? before : before + 1, queryNumber(aliveAt105)) << "before: " << before;
            ASSERT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;
            clock_.now = odbcTestTime(100);
        }
    }
}

// An infinite lifespan prunes nothing.
TEST_P(OdbcHistoryLookupTest, AnInfiniteLifespanPrunesNothing) {
    forEachStateKind(0x408, [&](int) {
        write(3);
        clock_.now = odbcTestTime(1000000);
        int instanceRemoved = -1, sampleRemoved = -1;
        ASSERT_EQ(1, WriterHistoryOdbcPlugin_pruneLifespan(&instanceRemoved, &sampleRemoved, h()));
        EXPECT_EQ(0, sampleRemoved);
        EXPECT_EQ(0, instanceRemoved);
        EXPECT_EQ(3, rows());
    });
}

// unregister_instance: an instance not registered is left alone; with samples the instance stays
// (its WI row says unregistered); without samples it goes; by source timestamp an older
// timestamp beyond the tolerance is refused, and accepted when the history does not order so.
TEST_P(OdbcHistoryLookupTest, UnregisterInstance) {
    property_.bySourceTimestamp = 1;
    property_.sourceTimestampTolerance = odbcTestTime(1);
    ASSERT_EQ(0, create(0x40a));
    write(1);
    const MIGKeyHash one = odbcTestKey(1);
    const MIGKeyHash two = odbcTestKey(2);
    int userSample = 0;
    ASSERT_EQ(0, plugin_->registerInstance(plugin_, history_, &two, &userSample, &clock_.now, &clock_.now));
    const std::string instances = "SELECT COUNT(*) FROM WI" + std::string(h()->id);
    ASSERT_EQ(2, queryNumber(instances));

    LogCapture log(&QAVLog_g_maskWriterHistory);
    const QAVClockTime old = odbcTestTime(98);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OUT_OF_ORDER,
              plugin_->unregisterInstance(plugin_, history_, &one, &old, &clock_.now));
    EXPECT_EQ(2u, h()->registeredInstanceCount);
    const QAVClockTime withinTolerance = odbcTestTime(99);
    EXPECT_EQ(0, plugin_->unregisterInstance(plugin_, history_, &one, &withinTolerance, &clock_.now));
    EXPECT_EQ(1u, h()->registeredInstanceCount);
    EXPECT_EQ(1, queryNumber(instances + " WHERE registered=0"));
    EXPECT_EQ(0, plugin_->unregisterInstance(plugin_, history_, &one, &clock_.now, &clock_.now));
    EXPECT_EQ(1u, h()->registeredInstanceCount) << "not registered: nothing changes";

    EXPECT_EQ(0, plugin_->unregisterInstance(plugin_, history_, &two, &clock_.now, &clock_.now));
    EXPECT_EQ(1, queryNumber(instances)) << "an unregistered instance without samples goes";
    EXPECT_EQ(1u, h()->instanceCount);
    const MIGKeyHash three = odbcTestKey(3);
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND,
              plugin_->unregisterInstance(plugin_, history_, &three, &clock_.now, &clock_.now));

    ASSERT_EQ(0, plugin_->destroyHistory(plugin_, history_));
    history_ = nullptr;
    property_.bySourceTimestamp = 0;
    ASSERT_EQ(0, create(0x40b));
    write(1);
    EXPECT_EQ(0, plugin_->unregisterInstance(plugin_, history_, &one, &old, &clock_.now));
}

// find_instance lends unless told not to; the loan's return lets an unregistered instance
// without samples go.
TEST_P(OdbcHistoryLookupTest, FindInstanceLendsAndItsReturnMayRemove) {
    ASSERT_EQ(0, create(0x40c));
    const MIGKeyHash one = odbcTestKey(1);
    int userSample = 0;
    ASSERT_EQ(0, plugin_->registerInstance(plugin_, history_, &one, &userSample, &clock_.now, &clock_.now));
    WriterHistoryInstance *instance = nullptr;
    ASSERT_EQ(0, plugin_->findInstance(plugin_, &instance, history_, &one, 1));
    EXPECT_EQ(0, reinterpret_cast<WriterHistoryOdbcInstance *>(instance)->loanCount);
    ASSERT_EQ(0, plugin_->findInstance(plugin_, &instance, history_, &one, 0));
    EXPECT_EQ(1, reinterpret_cast<WriterHistoryOdbcInstance *>(instance)->loanCount);
    const MIGKeyHash two = odbcTestKey(2);
    WriterHistoryInstance *none = reinterpret_cast<WriterHistoryInstance *>(&userSample);
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND,
              plugin_->findInstance(plugin_, &none, history_, &two, 0));
    EXPECT_EQ(nullptr, none);

    ASSERT_EQ(0, plugin_->unregisterInstance(plugin_, history_, &one, &clock_.now, &clock_.now));
    EXPECT_EQ(1u, h()->instanceCount) << "lent: it stays";
    int32_t removed = -1;
    ASSERT_EQ(0, plugin_->returnInstanceLoan(plugin_, &removed, history_, instance));
    EXPECT_EQ(1, removed);
    EXPECT_EQ(0u, h()->instanceCount);
    EXPECT_EQ(0, queryNumber("SELECT COUNT(*) FROM WI" + std::string(h()->id)));
}

// The sample walk yields every stored sample from its start in order, read from the table when
// not cached, each lent until the next step; purge_instance waits for the walk's end.
TEST_P(OdbcHistoryLookupTest, TheSampleWalkLendsEachSampleInTurn) {
    ASSERT_EQ(0, create(0x40d));
    write(40, 2);
    std::vector<uint32_t> all(40);
    for (uint32_t i = 0; i < 40; ++i) {
        all[i] = i + 1;
    }
    EXPECT_EQ(all, walkSamples(nullptr));
    const REDASequenceNumber from = sn(37);
    EXPECT_EQ((std::vector<uint32_t>{37, 38, 39, 40}), walkSamples(&from));

    ASSERT_EQ(0, plugin_->beginSampleIteration(plugin_, history_, 0, nullptr));
    WriterHistorySample *sample = nullptr;
    ASSERT_EQ(0, plugin_->nextSample(plugin_, &sample, history_, 0));
    ASSERT_NE(nullptr, sample);
    const MIGKeyHash one = odbcTestKey(1);
    EXPECT_EQ(WRITERHISTORY_RETCODE_RESOURCE_CONTENTION, plugin_->purgeInstance(plugin_, history_, &one));
    EXPECT_EQ(40, rows());
    ASSERT_EQ(0, plugin_->endSampleIteration(plugin_, history_, 0));
    EXPECT_EQ(0, reinterpret_cast<WriterHistoryOdbcSample *>(sample)->loanCount);
    EXPECT_EQ(0, plugin_->purgeInstance(plugin_, history_, &one));
    EXPECT_EQ(20, rows());
}

// The instance walk goes in key-hash order from its start, and purge_instance waits for its end;
// a keyless history yields its single instance once, and nothing from another key hash.
TEST_P(OdbcHistoryLookupTest, TheInstanceWalkGoesInKeyOrder) {
    ASSERT_EQ(0, create(0x40e));
    for (uint8_t k : {3, 1, 2}) {
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, k, &clock_.now));
    }
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), walkInstances(nullptr));
    const MIGKeyHash two = odbcTestKey(2);
    EXPECT_EQ((std::vector<uint8_t>{2, 3}), walkInstances(&two));
    ASSERT_EQ(0, plugin_->beginInstanceIteration(plugin_, history_, nullptr));
    EXPECT_EQ(WRITERHISTORY_RETCODE_RESOURCE_CONTENTION, plugin_->purgeInstance(plugin_, history_, &two));
    ASSERT_EQ(0, plugin_->endInstanceIteration(plugin_, history_));
    EXPECT_EQ(3u, h()->instanceCount);
    ASSERT_EQ(0, plugin_->destroyHistory(plugin_, history_));
    history_ = nullptr;

    property_.keyless = 1;
    ASSERT_EQ(0, create(0x40f));
    EXPECT_TRUE(walkInstances(nullptr).empty()) << "no instance yet";
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 5, &clock_.now));
    const MIGKeyHash five = odbcTestKey(5);
    EXPECT_EQ(std::vector<uint8_t>{5}, walkInstances(nullptr));
    EXPECT_EQ(std::vector<uint8_t>{5}, walkInstances(&five));
    EXPECT_TRUE(walkInstances(&two).empty());
    WriterHistoryInstance *instance = nullptr;
    EXPECT_EQ(0, plugin_->findInstance(plugin_, &instance, history_, &five, 1));
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND,
              plugin_->findInstance(plugin_, &instance, history_, &two, 1));
}

// purge_instance with in-memory state steps the first non-reclaimable and first non-elapsed bounds
// past each purged sample that stood on them: an acknowledgement that moves nothing then reports
// the first sample still unacknowledged, not a purged one. Samples 1 and 3 are instance 1's; the
// non-elapsed bound stands on 1 only while samples are kept for a duration.
TEST_P(OdbcHistoryLookupTest, PurgeWithInMemoryStateStepsTheBoundsPastItsSamples) {
    const struct {
        int32_t keepDurationMode;
        uint32_t nonElapsedBefore;
        uint32_t nonElapsedAfter;
    } cases[] = {{0, 5, 5}, {1, 1, 2}};
    uint32_t objectId = 0x411;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "keepDurationMode " << c.keepDurationMode);
        ASSERT_EQ(0, create(++objectId));
        const QAVClockTime keep = odbcTestTime(10);
        ASSERT_EQ(0, plugin_->setSampleKeepDuration(plugin_, history_, &keep, &keep));
        ASSERT_EQ(0,
                  plugin_->setSampleKeepDurationMode(plugin_, history_, 1, nullptr, 1, c.keepDurationMode));
        write(4, 2);
        const REDASequenceNumber nothingNew = sn(1);
        REDASequenceNumber firstVirtual = {};
        ASSERT_EQ(0, plugin_->changeFirstNonReclaimableSn(plugin_, nullptr, &firstVirtual, history_, 0,
                                                          &nothingNew, &clock_.now));
        EXPECT_EQ(1u, firstVirtual.low);
        EXPECT_EQ(c.nonElapsedBefore, h()->firstNonElapsedSn.low);
        const MIGKeyHash one = odbcTestKey(1);
        ASSERT_EQ(0, plugin_->purgeInstance(plugin_, history_, &one));
        EXPECT_EQ(2u, h()->firstNonReclaimableSn.low);
        EXPECT_EQ(c.nonElapsedAfter, h()->firstNonElapsedSn.low);
        EXPECT_EQ(2, h()->nonReclaimableCount);
        ASSERT_EQ(0, plugin_->changeFirstNonReclaimableSn(plugin_, nullptr, &firstVirtual, history_, 0,
                                                          &nothingNew, &clock_.now));
        EXPECT_EQ(2u, firstVirtual.low);
        ASSERT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
    }
}

// purge_instance without in-memory state: the instance's cached samples leave the cache, its
// rows and its WI row go, and the counts follow the table; a sample of it on loan refuses (4).
TEST_P(OdbcHistoryLookupTest, PurgeWithoutInMemoryState) {
    property_.samples = {4, 100, -1};
    ASSERT_EQ(0, create(0x410, 0));
    write(40, 2);  // odd numbers are instance 1's; 1..8 are out of the cache
    const MIGKeyHash one = odbcTestKey(1);
    ASSERT_EQ(0, find(39, true).code);
    EXPECT_EQ(WRITERHISTORY_RETCODE_RESOURCE_CONTENTION, plugin_->purgeInstance(plugin_, history_, &one));
    ASSERT_EQ(0, plugin_->returnSampleLoan(plugin_, nullptr, history_, lent_, nullptr));
    ASSERT_EQ(0, plugin_->purgeInstance(plugin_, history_, &one));
    EXPECT_EQ(20, rows());
    EXPECT_EQ(0, rows(" WHERE MOD(sn_low, 2) = 1"));
    EXPECT_EQ(20u, h()->sampleCount);
    EXPECT_EQ(1u, h()->instanceCount);
    EXPECT_EQ(1, queryNumber("SELECT COUNT(*) FROM WI" + std::string(h()->id)));
    for (uint32_t n = 9; n <= 40; n += 2) {
        EXPECT_FALSE(cached(n)) << n;
    }
    int32_t nonReclaimable = -1;
    ASSERT_EQ(0, plugin_->getNonReclaimableSamplesCount(plugin_, &nonReclaimable, history_, 1, nullptr));
    EXPECT_EQ(20, nonReclaimable);
    REDASequenceNumber first = {};
    ASSERT_EQ(0, plugin_->getFirstAvailableSn(plugin_, &first, nullptr, history_, 1, nullptr));
    EXPECT_EQ(2u, first.low);
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND, plugin_->purgeInstance(plugin_, history_, &one));
}

// A keyless history's purge deletes its single instance's samples (all but an end of a coherent
// set, which is no instance's) and counts what is left; the next write numbers on.
TEST_P(OdbcHistoryLookupTest, AKeylessPurgeDeletesItsInstanceSamples) {
    property_.keyless = 1;
    forEachStateKind(0x416, [&](int) {
        write(2);
        ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, history_));
        write(1);
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, 0, &clock_.now));
        const MIGKeyHash key = odbcTestKey(1);
        ASSERT_EQ(0, plugin_->purgeInstance(plugin_, history_, &key));
        EXPECT_EQ(1, rows());
        EXPECT_EQ(1, rows(" WHERE sn_low = 4")) << "the end of the coherent set is kept";
        EXPECT_EQ(1u, h()->sampleCount);
        write(1);
        EXPECT_EQ(5u, lastSn_);
        EXPECT_EQ(2, rows());
    });
}

// Keep duration 10 s without in-memory state: writes of t=100 elapse at t=110, cached or read
// only from the table. Not needing acknowledgement they become reclaimable (a volatile history
// deletes them); needing it they become elapsed and stay non-reclaimable. The oldest sample
// still kept and its expiry are reported.
TEST_P(OdbcHistoryLookupTest, KeepDurationAgesTheRowsWithoutInMemoryState) {
    const struct {
        int32_t durability;
        int32_t ackMode;
        long long rowsLeft;
        long long possible;
        int32_t nonReclaimable;
    } cases[] = {
        {1, 0, 42, 40, 2},
        {1, 1, 42, 0, 42},
        {0, 0, 2, 0, 2},
    };
    uint32_t objectId = 0x420;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "durability " << c.durability << ", ackMode " << c.ackMode);
        property_.samples = {4, 100, -1};
        property_.durabilityKind = c.durability;
        ASSERT_EQ(0, create(++objectId, 0));
        const QAVClockTime keep = odbcTestTime(10);
        ASSERT_EQ(0, plugin_->setSampleKeepDuration(plugin_, history_, &keep, &keep));
        ASSERT_EQ(0, plugin_->setSampleKeepDurationMode(plugin_, history_, 1, nullptr, c.ackMode, 1));
        write(40, 3);
        clock_.now = odbcTestTime(105);
        write(2, 3);
        clock_.now = odbcTestTime(111);
        int32_t nonReclaimable = -1;
        ASSERT_EQ(0, plugin_->getNonReclaimableSamplesCount(plugin_, &nonReclaimable, history_, 1, nullptr));
        EXPECT_EQ(c.nonReclaimable, nonReclaimable);
        EXPECT_EQ(c.rowsLeft, rows());
        EXPECT_EQ(c.possible, rows(" WHERE sample_state = 4"));
        EXPECT_EQ(static_cast<uint32_t>(c.rowsLeft), h()->sampleCount);
        REDASequenceNumber oldest = {};
        QAVClockTime expiry = {};
        int reclaimed = -1;
        ASSERT_EQ(0, WriterHistoryOdbcPlugin_updateSampleKeepDuration(&oldest, &clock_.now, h(), &reclaimed,
                                                                      &expiry));
        EXPECT_EQ(41u, oldest.low);
        EXPECT_EQ(115, expiry.sec);
        ASSERT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
        clock_.now = odbcTestTime(100);
    }
}

// check_sample_keep_duration, the slot the writer's driver calls once an acknowledgement delay
// may have passed: without in-memory state it ages the rows whose keep duration ended and gives
// every session the oldest sample still kept and when it ends; with keep durations off nothing
// ages and the bound is the next number, never ending.
TEST_P(OdbcHistoryLookupTest, CheckSampleKeepDurationAgesAndReportsTheBoundToEverySession) {
    ASSERT_NE(nullptr, plugin_->checkSampleKeepDuration);
    property_.samples = {4, 100, -1};
    uint32_t objectId = 0x440;
    for (const int32_t keepDurationMode : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "keepDurationMode " << keepDurationMode);
        ASSERT_EQ(0, create(++objectId, 0));
        const QAVClockTime keep = odbcTestTime(10);
        ASSERT_EQ(0, plugin_->setSampleKeepDuration(plugin_, history_, &keep, &keep));
        ASSERT_EQ(0, plugin_->setSampleKeepDurationMode(plugin_, history_, 1, nullptr, 0, keepDurationMode));
        write(5, 2);
        clock_.now = odbcTestTime(105);
        write(3, 2);
        const QAVClockTime at = odbcTestTime(111);
        int32_t reclaimed = -1;
        REDASequenceNumber sns[2] = {};
        QAVClockTime expiries[2] = {};
        ASSERT_EQ(0, plugin_->checkSampleKeepDuration(plugin_, &reclaimed, sns, expiries, history_, 2,
                                                      nullptr, &at));
        const bool ages = keepDurationMode == 1;
        EXPECT_EQ(ages ? 1 : 0, reclaimed);
        EXPECT_EQ(ages ? 5 : 0, rows(" WHERE sample_state = 4"));
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(ages ? 6u : 9u, sns[i].low) << i;
            EXPECT_EQ(ages ? 115 : QAVClockTime_INFINITE.sec, expiries[i].sec) << i;
        }
        ASSERT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
        clock_.now = odbcTestTime(100);
    }
}

// Without in-memory state the unused instances are found in the table: an unregistered instance
// row without samples that is not cached goes, one per call, lowest key first, and the driver is
// told; instances with samples stay.
TEST_P(OdbcHistoryLookupTest, UnusedInstanceRowsGoOnePerCallWithoutInMemoryState) {
    attributes_.push_back({"instance_cache_max_size", "32"});
    ASSERT_EQ(0, create(0x430, 0));
    for (uint8_t k = 1; k <= 40; ++k) {
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, k, &clock_.now));  // sample k is key k's
    }
    const std::string id = h()->id;
    execute("UPDATE WI" + id + " SET registered=0");
    execute("DELETE FROM WS" + id + " WHERE sn_low <= 2");
    for (uint8_t expected : {1, 2}) {
        int removed = 0;
        ASSERT_EQ(1, WriterHistoryOdbcPlugin_deleteUnusedInstances(&removed, h(), 0));
        EXPECT_EQ(1, removed);
        EXPECT_EQ(expected, replaced_.back());
    }
    int removed = -1;
    ASSERT_EQ(1, WriterHistoryOdbcPlugin_deleteUnusedInstances(&removed, h(), 0));
    EXPECT_EQ(0, removed);
    EXPECT_EQ(2u, replaced_.size());
    EXPECT_EQ(38, queryNumber("SELECT COUNT(*) FROM WI" + id));
    EXPECT_EQ(38u, h()->instanceCount);
}

INSTANTIATE_TEST_SUITE_P(Sources, OdbcHistoryLookupTest, ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));

}  // namespace
