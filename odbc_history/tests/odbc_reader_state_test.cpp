// The durable reader state in the tables of a real database (SQLite and MariaDB): what a
// persistent virtual-writer list writes to RS<reader> and RI<reader>, how often, and what a list
// created again for the same reader restores.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "odbc_history/connection/pres_connection.h"
#include "odbc_history/tests/odbc_database_fixture.h"
#include "pres/reader/virtual_writer_list.h"

namespace {

MIGGuid guid(uint32_t objectId) {
    MIGGuid g = {};
    g.prefix.hostId = 0xa1b2c3d4;
    g.prefix.appId = 0x74;
    g.prefix.instanceId = 0x01020304;
    g.objectId = objectId;
    return g;
}

class OdbcReaderStateTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        dsn_ = odbcTestDsn(GetParam());
        if (dsn_ == nullptr) {
            GTEST_SKIP() << GetParam() << " is not set: run through scripts/test, which starts the database";
        }
        ASSERT_TRUE(connect());
        const MIGGuid reader = guid(0x4c7);
        PRESReaderQueueVirtualWriterList_keyOfGuid(key_, &reader);
        char text[MIG_GUID_STRING_LENGTH + 1] = {0};
        MIGGuid_toString(&reader, text);
        rsName_ = std::string("RS") + text;
        riName_ = std::string("RI") + text;
    }
    void TearDown() override {
        PRESReaderQueueVirtualWriterList_delete(list_);
        if (connection_ != nullptr) {
            run("DROP TABLE " + rsName_);
            run("DROP TABLE " + riName_);
        }
        PRESOdbcDatabaseConnectionGroup_delete(group_);
    }
    bool connect() {
        group_ = PRESOdbcDatabaseConnectionGroup_new();
        connection_ = group_ == nullptr ? nullptr
                                        : PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
                                              group_, dsn_, nullptr, nullptr, nullptr, nullptr);
        return connection_ != nullptr;
    }
    void disconnect() {
        PRESReaderQueueVirtualWriterList_delete(list_);
        list_ = nullptr;
        PRESOdbcDatabaseConnectionGroup_delete(group_);
        group_ = nullptr;
        connection_ = nullptr;
    }
    // Runs work in a child with its own connection, which then kills itself: nothing of an
    // orderly teardown runs. 0 when it died as planned.
    int inKilledChild(bool (*work)(OdbcReaderStateTest *test)) {
        disconnect();
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            if (!connect() || !work(this)) {
                _exit(3);
            }
            raise(SIGKILL);
            _exit(4);
        }
        int status = 0;
        const bool waited = child > 0 && waitpid(child, &status, 0) == child;
        if (!connect() || !waited) {
            return -1;
        }
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : status;
    }
    PRESReaderQueueVirtualWriterList *open(int restore, int checkpointFrequency,
                                           int32_t destinationOrder = 0) {
        PRESReaderQueueVirtualWriterList_delete(list_);
        const PRESReaderQueueVirtualWriterListProperty property = {
            {2, -1, -1}, restore, checkpointFrequency, destinationOrder, 0, {30, 0}};
        list_ = PRESReaderQueueVirtualWriterList_new(key_, &property, connection_);
        return list_;
    }
    void run(const std::string &sql) {
        const DLDRIVEROdbc &odbc = connection_->driver;
        SQLHSTMT statement = SQL_NULL_HSTMT;
        odbc.SQLAllocStmt(connection_->connection, &statement);
        odbc.SQLExecDirect(statement, (SQLCHAR *)sql.c_str(), SQL_NTS);
        odbc.SQLFreeStmt(statement, SQL_DROP);
    }
    // "objectId/firstKeyOctet:high.low" of every RS row, in key order.
    std::string rows() {
        const DLDRIVEROdbc &odbc = connection_->driver;
        SQLHSTMT statement = SQL_NULL_HSTMT;
        odbc.SQLAllocStmt(connection_->connection, &statement);
        const std::string sql = "SELECT virtual_guid, instance_key_hash, last_sequence_number FROM " +
                                rsName_ + " ORDER BY virtual_guid, instance_key_hash";
        unsigned char writer[16] = {};
        unsigned char keyHash[16] = {};
        unsigned char sn[8] = {};
        SQLLEN lengths[3] = {};
        std::string text;
        EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLExecDirect(statement, (SQLCHAR *)sql.c_str(), SQL_NTS))) << sql;
        odbc.SQLBindCol(statement, 1, SQL_C_BINARY, writer, 16, &lengths[0]);
        odbc.SQLBindCol(statement, 2, SQL_C_BINARY, keyHash, 16, &lengths[1]);
        odbc.SQLBindCol(statement, 3, SQL_C_BINARY, sn, 8, &lengths[2]);
        while (SQL_SUCCEEDED(odbc.SQLFetch(statement))) {
            const uint32_t high =
                (uint32_t(sn[0]) << 24) | (uint32_t(sn[1]) << 16) | (uint32_t(sn[2]) << 8) | sn[3];
            const uint32_t low =
                (uint32_t(sn[4]) << 24) | (uint32_t(sn[5]) << 16) | (uint32_t(sn[6]) << 8) | sn[7];
            text += (text.empty() ? "" : " ") + std::to_string(writer[15]) + "/" +
                    std::to_string(keyHash[0]) + ":" + std::to_string(high) + "." + std::to_string(low);
        }
        odbc.SQLFreeStmt(statement, SQL_DROP);
        return text;
    }

public:
    bool takeAndDie() {
        const MIGGuid first = guid(1);
        const MIGGuid second = guid(2);
        if (open(0, 1) == nullptr) {
            return false;
        }
        PRESReaderQueueVirtualWriter *entry = PRESReaderQueueVirtualWriterList_assertEntry(list_, &first, 1);
        if (entry == nullptr) {
            return false;
        }
        entry->lastSn = {0, 7};
        MIGKeyHash instance = {};
        instance.value[0] = 0x33;
        instance.length = 16;
        REDASequenceNumber written = {0, 0};
        const REDASequenceNumber five = {0, 5};
        if (!PRESReaderQueueVirtualWriterList_persistVirtualWriterEntry(list_, entry, 0) ||
            !PRESReaderQueueVirtualWriterList_persistConsumption(list_, entry, &instance, &written, &five)) {
            return false;
        }
        entry = PRESReaderQueueVirtualWriterList_assertEntry(list_, &second, 1);
        if (entry == nullptr) {
            return false;
        }
        entry->lastSn = {0, 9};
        return PRESReaderQueueVirtualWriterList_persistVirtualWriterEntry(list_, entry, 0) == 1;
    }

protected:
    const char *dsn_ = nullptr;
    PRESOdbcDatabaseConnectionGroup *group_ = nullptr;
    PRESOdbcDatabaseConnection *connection_ = nullptr;
    PRESReaderQueueVirtualWriterList *list_ = nullptr;
    unsigned char key_[16] = {};
    std::string rsName_;
    std::string riName_;
};

// Period 3: two updates write nothing, the third writes the row; a row added (no checkpoint) is
// written at once, and an undetermined number is stored as 0.
TEST_P(OdbcReaderStateTest, UpdatesReachTheTableEveryPeriodThTimeAndUndeterminedIsStoredAsZero) {
    ASSERT_NE(nullptr, open(0, 3));
    EXPECT_TRUE(PRESReaderQueueVirtualWriterList_isPersistent(list_));
    const MIGGuid writer = guid(1);
    PRESReaderQueueVirtualWriter *entry = PRESReaderQueueVirtualWriterList_assertEntry(list_, &writer, 1);
    ASSERT_NE(nullptr, entry);
    for (uint32_t sn = 1; sn <= 2; ++sn) {
        entry->lastSn = {0, sn};
        ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_persistVirtualWriterEntry(list_, entry, 1));
        EXPECT_EQ("", rows()) << "update " << sn;
    }
    entry->lastSn = {0, 3};
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_persistVirtualWriterEntry(list_, entry, 1));
    EXPECT_EQ("1/0:0.3", rows());

    const MIGGuid other = guid(2);
    PRESReaderQueueVirtualWriter *undetermined =
        PRESReaderQueueVirtualWriterList_assertEntry(list_, &other, 1);
    ASSERT_NE(nullptr, undetermined);
    undetermined->lastSn = {-1, 0xffffffffu};
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_persistVirtualWriterEntry(list_, undetermined, 0));
    EXPECT_EQ("1/0:0.3 2/0:0.0", rows());
    // Written over, not added again.
    undetermined->lastSn = {0, 8};
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_persistVirtualWriterEntry(list_, undetermined, 0));
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_persistVirtualWriterEntry(list_, undetermined, 0));
    EXPECT_EQ("1/0:0.3 2/0:0.8", rows());
}

// A reader that stopped after taking writer 1's topic-wide stream to 7 but one of its instances
// only to 5, and writer 2's to 9, comes back: each writer starts at the smallest number stored
// for it, so nothing it had not taken is skipped, and nothing below is taken again. Without
// restore the tables start empty.
// What a reader process took before it was killed: writer 1's topic-wide stream to 7 but one of its
// instances only to 5, writer 2's to 9.
bool OdbcReaderStateTest_takeAndDie(OdbcReaderStateTest *test);

TEST_P(OdbcReaderStateTest, ARestartedReaderStartsEachWriterAtItsSmallestStoredNumber) {
    const MIGGuid first = guid(1);
    const MIGGuid second = guid(2);
    const MIGGuid unknown = guid(3);
    MIGKeyHash instance = {};
    instance.value[0] = 0x33;
    instance.length = 16;
    ASSERT_EQ(0, inKilledChild(OdbcReaderStateTest_takeAndDie));
    ASSERT_EQ("1/0:0.7 1/51:0.5 2/0:0.9", rows());

    ASSERT_NE(nullptr, open(1, 1));
    EXPECT_EQ(5u, PRESReaderQueueVirtualWriterList_assertEntry(list_, &first, 1)->lastSn.low);
    EXPECT_EQ(9u, PRESReaderQueueVirtualWriterList_assertEntry(list_, &second, 1)->lastSn.low);
    EXPECT_EQ(0u, PRESReaderQueueVirtualWriterList_assertEntry(list_, &unknown, 1)->lastSn.low);
    PRESReaderQueueVirtualWriter perInstance = {};
    perInstance.virtualWriterGuid = first;
    perInstance.instanceKey = instance;
    int found = 0;
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_restoreVirtualWriterEntry(list_, &perInstance, &found));
    EXPECT_EQ(1, found);
    EXPECT_EQ(5u, perInstance.lastSn.low);

    ASSERT_NE(nullptr, open(0, 1));
    EXPECT_EQ("", rows());
    EXPECT_EQ(0u, PRESReaderQueueVirtualWriterList_assertEntry(list_, &first, 1)->lastSn.low);
}

// Source-time order keeps each instance's last source time in RI; an empty key hash reads the
// latest of them, and a list created again restores them.
TEST_P(OdbcReaderStateTest, InstanceTimesAreKeptAndTheEmptyKeyReadsTheLatest) {
    ASSERT_NE(nullptr, open(0, 1, 1));
    PRESReaderQueueVirtualWriterInstance early = {{0x11}, 16, {5, 0}};
    PRESReaderQueueVirtualWriterInstance late = {{0x22}, 16, {9, 1}};
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_persistInstanceEntry(list_, &early, 0));
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_persistInstanceEntry(list_, &late, 0));
    early.lastSourceTime = {6, 0};
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_persistInstanceEntry(list_, &early, 1));

    ASSERT_NE(nullptr, open(1, 1, 1));
    PRESReaderQueueVirtualWriterInstance read = {{0x11}, 16, {0, 0}};
    int found = 0;
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_restoreInstanceEntry(list_, &read, &found));
    EXPECT_EQ(1, found);
    EXPECT_EQ(6, read.lastSourceTime.sec);
    PRESReaderQueueVirtualWriterInstance latest = {{0}, 0, {0, 0}};
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_restoreInstanceEntry(list_, &latest, &found));
    EXPECT_EQ(1, found);
    EXPECT_EQ(9, latest.lastSourceTime.sec);
    EXPECT_EQ(1u, latest.lastSourceTime.frac);
    PRESReaderQueueVirtualWriterInstance missing = {{0x44}, 16, {0, 0}};
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_restoreInstanceEntry(list_, &missing, &found));
    EXPECT_EQ(0, found);
}

// SQLite keeps a value of any length in a BINARY column (MariaDB pads it to the column's): a
// stored number or time shorter than its column is not taken. The restore passes over the
// writer's number, its own read refuses it, and the instance's time reads as not stored.
class OdbcReaderStateSqliteTest : public OdbcReaderStateTest {};

TEST_P(OdbcReaderStateSqliteTest, AStoredNumberOrTimeShorterThanItsColumnIsNotTaken) {
    const MIGGuid first = guid(1);
    ASSERT_NE(nullptr, open(0, 1, 1));
    PRESReaderQueueVirtualWriter *entry = PRESReaderQueueVirtualWriterList_assertEntry(list_, &first, 1);
    ASSERT_NE(nullptr, entry);
    entry->lastSn = {0, 7};
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_persistVirtualWriterEntry(list_, entry, 0));
    PRESReaderQueueVirtualWriterInstance written = {{0x11}, 16, {5, 0}};
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_persistInstanceEntry(list_, &written, 0));
    run("UPDATE " + rsName_ + " SET last_sequence_number = X'0102'");
    run("UPDATE " + riName_ + " SET last_source_timestamp = X'0102'");
    ASSERT_NE(nullptr, open(1, 1, 1));
    EXPECT_EQ(0u, PRESReaderQueueVirtualWriterList_assertEntry(list_, &first, 1)->lastSn.low);
    PRESReaderQueueVirtualWriter read = {};
    read.virtualWriterGuid = first;
    int found = 1;
    EXPECT_EQ(0, PRESReaderQueueVirtualWriterList_restoreVirtualWriterEntry(list_, &read, &found));
    EXPECT_EQ(0, found);
    EXPECT_EQ(0u, read.lastSn.low);
    PRESReaderQueueVirtualWriterInstance time = {{0x11}, 16, {0, 0}};
    found = 1;
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_restoreInstanceEntry(list_, &time, &found));
    EXPECT_EQ(0, found);
    EXPECT_EQ(0, time.lastSourceTime.sec);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, OdbcReaderStateSqliteTest, ::testing::Values("VORN_TEST_ODBC_SQLITE_DSN"));

bool OdbcReaderStateTest_takeAndDie(OdbcReaderStateTest *test) {
    return test->takeAndDie();
}

INSTANTIATE_TEST_SUITE_P(Sources, OdbcReaderStateTest, ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));

}  // namespace
