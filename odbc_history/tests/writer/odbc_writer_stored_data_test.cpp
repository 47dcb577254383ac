// A writer of the presentation layer whose durable history holds stored rows whose data was cut
// short (still within its column): a reader that joins late is sent what the history reads back,
// and data the type does not read back to its stored length is taken as not stored, said once.
//
// Opens sockets: runs only inside scripts/netns. Needs the databases scripts/test starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/tests/odbc_database_fixture.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/reader/reader_state.h"
#include "pres/service/ps_enable_writer.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/writer/ps_writer_instance.h"

namespace {

using namespace prestest;

constexpr uint32_t ODBC_WRITER_STORED_DATA_PORT = 24950;  // and the next, per data source two more, per test four
constexpr int32_t LAST = 42;                              // the history caches 32: 1 to 10 are read back

// Every octet of the value is set, so that a value cut short and made up by padding is another.
int32_t valueOf(int64_t sn) {
    return 0x0D0C0B00 + static_cast<int32_t>(sn);
}

class OdbcWriterStoredDataTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        if (!PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        ODBC_TEST_REQUIRE_DSN(GetParam(), dsn);
        dsn_ = dsn;
        ASSERT_TRUE(logger_.ok());
        // ctest runs each test in a process of its own, side by side: each test has ports of its own,
        // and participants of its own, whose writer's tables are its own in the shared database.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const uint32_t second = test.rfind("ARowWithANull", 0) == 0 ? 1 : 0;
        const uint32_t port =
            ODBC_WRITER_STORED_DATA_PORT + 4 * second + (std::string(GetParam()) == ODBC_TEST_DSN_VARIABLES[0] ? 0 : 2);
        writing_ = std::make_unique<PsEndToEndParticipant>(0x51 + 2 * second, port);
        reading_ = std::make_unique<PsEndToEndParticipant>(0x52 + 2 * second, port + 1);
        // The writer's type reads data back as the reader's does.
        ASSERT_TRUE(writing_->start(PsEndToEnd_readerPlugin()));
        ASSERT_TRUE(reading_->start(PsEndToEnd_readerPlugin()));
        ASSERT_TRUE(writing_->announceParticipantTo(*reading_));
        ASSERT_TRUE(reading_->announceParticipantTo(*writing_));
    }
    void TearDown() override {
        reading_.reset();
        writing_.reset();
    }

    PRESLocalEndpoint *writer() {
        entries_[0] = {const_cast<char *>(PRES_PS_WRITER_HISTORY_PLUGIN_NAME_PROPERTY),
                       const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin"), 0};
        entries_[1] = {const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin.dsn"), dsn_.data(), 0};
        entries_[2] = {const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin.cleanup_on_destroy"),
                       const_cast<char *>("1"), 0};
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.reliability.maxBlockingTime = {1, 0};
        property.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {64, 64, -1, 8, 8, -1, -1, 1};
        property.serializeKeyWithDispose = 1;
        property.protocol.heartbeatPeriod = {0, 0x0CCCCCCC};
        property.protocol.lateJoinerHeartbeatPeriod = {0, 0x0CCCCCCC};
        property.protocol.maxHeartbeatRetries = -1;
        property.propertyList = {3, 3, entries_, 0, 0, nullptr};
        return writing_->writer(property, &writerSpy_);
    }
    PRESLocalEndpoint *lateReader() {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 16};
        property.resourceLimits = {64, 64, -1, 8, 8, -1, 64, 1};
        return reading_->reader(property, &readerSpy_);
    }
    // Runs a statement on the writer's database through its own history; whether it ran.
    bool execute(PRESLocalEndpoint *w, const std::string &sql) {
        PsEndToEndParticipant::WriterClaim claim(*writing_, w);
        if (claim.record == nullptr) {
            return false;
        }
        auto *h = static_cast<WriterHistoryOdbcHistory *>(claim.record->historyDriver->_whHnd);
        const DLDRIVEROdbc &odbc = h->connection->driver;
        const bool ran = SQL_SUCCEEDED(odbc.SQLExecDirect(h->hStmt, (SQLCHAR *)sql.c_str(), SQL_NTS));
        odbc.SQLFreeStmt(h->hStmt, SQL_CLOSE);
        return ran;
    }
    std::string samplesTable(PRESLocalEndpoint *w) {
        PsEndToEndParticipant::WriterClaim claim(*writing_, w);
        if (claim.record == nullptr) {
            return "";
        }
        return "WS" +
               std::string(static_cast<WriterHistoryOdbcHistory *>(claim.record->historyDriver->_whHnd)->id);
    }

    PsEndToEndLogger logger_;
    std::string dsn_;
    std::unique_ptr<PsEndToEndParticipant> writing_;
    std::unique_ptr<PsEndToEndParticipant> reading_;
    PsEndToEndWriterSpy writerSpy_;
    PsEndToEndReaderSpy readerSpy_;
    PRESProperty entries_[3] = {};
};

// Stored samples whose data was cut: a write's by 3 octets off the end (within the value, which
// the padding a reader makes up would turn into another value), a write's and a dispose's inside
// the key (which the reader cannot read). A reader that joins late gets every other sample in
// order, with its value, and none of these; each is said once.
TEST_P(OdbcWriterStoredDataTest, DataThatDoesNotReadBackToItsStoredLengthIsTakenAsNotStoredAndSaidOnce) {
    PRESLocalEndpoint *w = writer();
    ASSERT_NE(w, nullptr) << "the writer with the ODBC history was refused";
    // 1 writes instance 3, 2 disposes it (its data the serialized key), 3 on write instances 1 and 2.
    const Pair disposed = {3, valueOf(1)};
    ASSERT_TRUE(PsEndToEnd_write(*writing_, w, &disposed));
    int32_t failReason = 0;
    const PRESPsWriterWriteParams params = {nullptr, nullptr, nullptr};
    ASSERT_TRUE(PRESPsWriter_disposeInternal(reinterpret_cast<PRESPsWriter *>(w), &failReason, nullptr,
                                             nullptr, &disposed, &params, writing_->worker()))
        << std::hex << failReason;
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int32_t sn = 3; sn <= LAST; ++sn) {
        pairs.push_back(std::make_unique<Pair>(Pair{1 + sn % 2, valueOf(sn)}));
        ASSERT_TRUE(PsEndToEnd_write(*writing_, w, pairs.back().get())) << sn;
    }
    const std::string table = samplesTable(w);
    ASSERT_FALSE(table.empty());
    const struct {
        int sn;
        const char *cut;
    } cuts[] = {
        {2, "SUBSTR(user_data_1, 1, 6)"},                        // within the dispose's key
        {4, "SUBSTR(user_data_1, 1, LENGTH(user_data_1) - 3)"},  // the value's last 3 octets
        {7, "SUBSTR(user_data_1, 1, 6)"},                        // within the key
    };
    for (const auto &c : cuts) {
        ASSERT_TRUE(execute(w, "UPDATE " + table + " SET user_data_1 = " + c.cut +
                                   " WHERE sn_high = 0 AND sn_low = " + std::to_string(c.sn)))
            << c.sn;
    }

    LogCapture log(&QAVLog_g_maskWriterHistory);
    PRESLocalEndpoint *reader = lateReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(writing_->announceTo(*reading_, w));
    ASSERT_TRUE(reading_->announceTo(*writing_, reader));
    ASSERT_TRUE(writerSpy_.matches.waitFor(1)) << "the writer never matched the late reader";
    std::vector<int64_t> expected = {1};
    for (int64_t sn = 3; sn <= LAST; ++sn) {
        if (sn != 4 && sn != 7) {
            expected.push_back(sn);
        }
    }
    std::vector<PsEndToEndTaken> taken;
    EXPECT_TRUE(PsEndToEnd_takeUntil(*reading_, reader, &taken,
                                     [&](const std::vector<PsEndToEndTaken> &t) {
                                         return PsEndToEnd_numbers(t).size() >= expected.size();
                                     }))
        << "the late reader took " << taken.size() << " samples";

    // The reader gives each instance's samples in order, and those of one writer in its order:
    // what came after a cut sample shows that the cut one was not sent.
    std::vector<int64_t> numbers = PsEndToEnd_numbers(taken);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(expected, numbers);
    int64_t lastOf[4] = {};
    for (const PsEndToEndTaken &t : taken) {
        const int32_t id = t.keyHash.value[3];
        ASSERT_TRUE(id >= 1 && id <= 3) << "sample " << t.sn;
        EXPECT_NE(PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE, t.instanceState)
            << "the dispose whose key was cut was taken";
        if (t.validData) {
            EXPECT_EQ(valueOf(t.sn), t.pair.value) << "sample " << t.sn << " was taken with another value";
            EXPECT_EQ(id, t.pair.id) << "sample " << t.sn;
            EXPECT_LT(lastOf[id], t.sn) << "out of order within instance " << id;
            lastOf[id] = t.sn;
        }
    }
    for (const auto &c : cuts) {
        size_t said = 0;
        const std::string refused = "(0," + std::to_string(c.sn) + ") is refused";
        for (const std::string &line : log.lines()) {
            said += line.find(refused) != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(1u, said) << c.sn << ":\n" << log.text();
    }
}

// Stored rows with a NULL where a value must be (a table made by other hands lets the columns be
// NULL): the flags of one, the bitmap of another. A reader that joins late gets every other sample
// in order and then the samples written after it joined: the two are taken as not stored, each
// said once, where the reader stalled at the first of them for good.
TEST_P(OdbcWriterStoredDataTest, ARowWithANullWhereAValueMustBeIsTakenAsNotStored) {
    PRESLocalEndpoint *w = writer();
    ASSERT_NE(w, nullptr) << "the writer with the ODBC history was refused";
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int32_t sn = 1; sn <= LAST; ++sn) {
        pairs.push_back(std::make_unique<Pair>(Pair{1 + sn % 2, valueOf(sn)}));
        ASSERT_TRUE(PsEndToEnd_write(*writing_, w, pairs.back().get())) << sn;
    }
    const std::string table = samplesTable(w);
    ASSERT_FALSE(table.empty());
    if (std::string(GetParam()) == ODBC_TEST_DSN_VARIABLES[0]) {  // SQLite: a copy has no constraints
        ASSERT_TRUE(execute(w, "CREATE TABLE nullable_" + table + " AS SELECT * FROM " + table));
        ASSERT_TRUE(execute(w, "DROP TABLE " + table));
        ASSERT_TRUE(execute(w, "ALTER TABLE nullable_" + table + " RENAME TO " + table));
    } else {
        ASSERT_TRUE(execute(w, "ALTER TABLE " + table + " MODIFY flags TINYINT NULL, MODIFY bitmap INT NULL"));
    }
    ASSERT_TRUE(execute(w, "UPDATE " + table + " SET flags = NULL WHERE sn_high = 0 AND sn_low = 4"));
    ASSERT_TRUE(execute(w, "UPDATE " + table + " SET bitmap = NULL WHERE sn_high = 0 AND sn_low = 7"));

    LogCapture log(&QAVLog_g_maskWriterHistory);
    PRESLocalEndpoint *reader = lateReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(writing_->announceTo(*reading_, w));
    ASSERT_TRUE(reading_->announceTo(*writing_, reader));
    ASSERT_TRUE(writerSpy_.matches.waitFor(1)) << "the writer never matched the late reader";
    std::vector<int64_t> expected;
    for (int64_t sn = 1; sn <= LAST + 2; ++sn) {
        if (sn != 4 && sn != 7) {
            expected.push_back(sn);
        }
    }
    std::vector<PsEndToEndTaken> taken;
    PsEndToEnd_takeUntil(*reading_, reader, &taken, [&](const std::vector<PsEndToEndTaken> &t) {
        return PsEndToEnd_numbers(t).size() >= expected.size() - 2;
    });
    for (int32_t sn = LAST + 1; sn <= LAST + 2; ++sn) {
        pairs.push_back(std::make_unique<Pair>(Pair{1 + sn % 2, valueOf(sn)}));
        ASSERT_TRUE(PsEndToEnd_write(*writing_, w, pairs.back().get())) << sn;
    }
    EXPECT_TRUE(PsEndToEnd_takeUntil(*reading_, reader, &taken,
                                     [&](const std::vector<PsEndToEndTaken> &t) {
                                         return PsEndToEnd_numbers(t).size() >= expected.size();
                                     }))
        << "the late reader took " << taken.size() << " samples";
    std::vector<int64_t> numbers = PsEndToEnd_numbers(taken);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(expected, numbers);
    for (const PsEndToEndTaken &t : taken) {
        if (t.validData) {
            EXPECT_EQ(valueOf(t.sn), t.pair.value) << "sample " << t.sn << " was taken with another value";
        }
    }
    for (const char *column : {"flags", "bitmap"}) {
        size_t said = 0;
        for (const std::string &line : log.lines()) {
            said += line.find(std::string("NULL in ") + column) != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(1u, said) << column << ":\n" << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, OdbcWriterStoredDataTest, ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));

}  // namespace
