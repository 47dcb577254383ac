// The ODBC writer history's plug-in, tables and statements on the real drivers, and the texts of
// the dialects no server here speaks (TimesTen's, the generic one) as golden strings.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "odbc_history/plugin/odbc_plugin.h"
#include "odbc_history/tests/odbc_database_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

// Keeps the name and value pairs that seq() points at. The sequence is a view of the vector's own
// storage, so the Attributes object has to outlive it.
struct Attributes {
    std::vector<WriterHistoryAttribute> list;
    // Length and maximum are both the list's size. Adding to the list afterwards may move its
    // storage and leave an earlier sequence dangling, so fill the list first and then call this.
    WriterHistoryAttributeSeq seq() {
        return {static_cast<int32_t>(list.size()), static_cast<int32_t>(list.size()), list.data()};
    }
};

// These three live at namespace scope because property() stores their addresses: the property it
// returns by value stays usable after the call has ended.
const PRESPsServiceEncapsulationInfo ENCAPSULATION = {0, 0, 1, 0};
const WriterHistorySizeAndAlignment SAMPLE_SIZE = {1024, 4};
const WriterHistorySizeAndAlignment KEY_SIZE = {64, 4};

// The limits and sizes here come back in the golden table texts further down: 124 as
// protocol_parameters VARBINARY(124), and the page counts that hashPages gives for 100000
// instances and for -1 samples. Changing one of them means changing those strings.
// encapsulationCount has to stay 1 while the three pointers each lead to a single element.
WriterHistoryProperty property(bool keyless) {
    WriterHistoryProperty p = {};
    p.keyless = keyless ? 1 : 0;
    p.samples = {4, -1, -1};
    p.instances = {4, 100000, -1};
    p.inlineQosMaxSize = 124;
    p.durabilityKind = 1;
    p.encapsulationCount = 1;
    p.encapsulations = &ENCAPSULATION;
    p.maxSampleSizes = &SAMPLE_SIZE;
    p.maxKeySizes = &KEY_SIZE;
    return p;
}

// The prefix is fixed, so objectId alone tells one writer from another. Opening again with the
// same objectId finds the same tables, while tests that must not meet each other's tables need
// different ones.
MIGGuid guid(uint32_t objectId) {
    MIGGuid g = {};
    g.prefix.hostId = 0x0a0b0c0d;
    g.prefix.appId = 0x01020304;
    g.prefix.instanceId = 0xfffffffe;
    g.objectId = objectId;
    return g;
}

// Each test gets a plug-in of its own and opens histories on the data source whose variable name
// is the parameter. A history that open() returned ends in one of two ways: close() destroys it
// within the test, or keep() leaves it to TearDown, which also asks for the cleanup. Doing both
// would destroy it twice.
class WriterHistoryOdbcTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, VORN_WriterHistory_OdbcPlugin_create(&table_));
        // The function table's address is taken as the plug-in's address, which holds only while
        // the table sits at the very start of the plug-in structure.
        plugin_ = reinterpret_cast<WriterHistoryOdbcPlugin *>(table_);
    }
    // Histories go before the plug-in, because they are destroyed through its function table.
    void TearDown() override {
        for (WriterHistoryOdbcHistory *history : histories_) {
            // Set here and not in close(), since the restore test closes a history and then
            // expects to find its row and tables again.
            history->cleanupOnDestroy = 1;
            table_->destroyHistory(table_, history);
        }
        table_->destroy(table_);
    }
    // A history record with its tables and statements; NULL on failure.
    WriterHistoryOdbcHistory *open(const char *dsn, bool keyless, uint32_t objectId, const char *restore) {
        Attributes attributes;
        attributes.list = {{"dsn", dsn}, {"restore", restore}};
        WriterHistoryAttributeSeq seq = attributes.seq();
        const WriterHistoryProperty p = property(keyless);
        const MIGGuid g = guid(objectId);
        WriterHistoryOdbcHistory *history = nullptr;
        // The record comes first and the tables second, as the second step works on the record
        // made by the first. If this one fails there is nothing to release.
        if (!WriterHistoryOdbcPlugin_createHistoryRecord(plugin_, &history, &p, &g, &seq, 7)) {
            return nullptr;
        }
        if (!WriterHistoryOdbcPlugin_createTablesAndStatements(history)) {
            // The record already exists when its tables or statements fail, and the caller gets
            // only NULL, so it has to be released here.
            WriterHistoryOdbcPlugin_releaseHistoryRecord(history, 1);
            return nullptr;
        }
        return history;
    }
    // For histories that were not given to keep(). The pointer is dead afterwards, so copy what is
    // still needed, such as the id, beforehand.
    void close(WriterHistoryOdbcHistory *history) { EXPECT_EQ(0, table_->destroyHistory(table_, history)); }
    void keep(WriterHistoryOdbcHistory *history) { histories_.push_back(history); }
    // The single number a query gives, read on the history's general statement.
    long long queryNumber(WriterHistoryOdbcHistory *history, const std::string &sql) {
        const DLDRIVEROdbc &odbc = history->connection->driver;
        // Stays -1 when the query fails, gives no row or gives NULL. No caller expects -1, so such
        // a case cannot pass for a result. The 64-bit type holds an unsigned 32-bit word without
        // turning it negative.
        long long value = -1;
        SQLLEN indicator = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLExecDirect(history->hStmt, (SQLCHAR *)sql.c_str(), SQL_NTS)))
            << sql;
        odbc.SQLBindCol(history->hStmt, 1, SQL_C_SBIGINT, &value, 0, &indicator);
        EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLFetch(history->hStmt))) << sql;
        // value and indicator are locals of this call. Left bound, they would be written to by a
        // later fetch on the same statement after this function has returned.
        odbc.SQLFreeStmt(history->hStmt, SQL_UNBIND);
        // Closes the cursor so that the history's general statement can be executed again by the
        // next query.
        odbc.SQLFreeStmt(history->hStmt, SQL_CLOSE);
        return value;
    }
    WriterHistoryPlugin *table_ = nullptr;
    WriterHistoryOdbcPlugin *plugin_ = nullptr;
    std::vector<WriterHistoryOdbcHistory *> histories_;
};

TEST_P(WriterHistoryOdbcTest, TablesAndEveryStatementOfAKeyedWriter) {
    ODBC_TEST_REQUIRE_DSN(GetParam(), dsn);
    WriterHistoryOdbcHistory *history = open(dsn, false, 0x102, "0");
    ASSERT_NE(nullptr, history);
    keep(history);
    // The parameter is the name of a variable and not the data source itself, so the expected
    // database kind is read from that name. Anything without MARIADB in it counts as SQLite.
    const bool mariadb = std::string(GetParam()).find("MARIADB") != std::string::npos;
    EXPECT_EQ(mariadb ? WriterHistoryOdbc_KIND_MYSQL : WriterHistoryOdbc_KIND_SQLITE,
              history->connection->databaseKind);
    for (int i = 0; i < WriterHistoryOdbc_STATEMENT_COUNT; ++i) {
        // Compares two truth values, so it fails both when a needed statement is missing and when
        // the one exception has been prepared after all.
        EXPECT_EQ(i != WriterHistoryOdbc_selectSamplePerInstanceStmt, history->statements[i] != nullptr)
            << "statement " << i;
    }
    const std::string id = history->id;
    EXPECT_EQ(0, queryNumber(history, "SELECT COUNT(*) FROM WS" + id));
    EXPECT_EQ(0, queryNumber(history, "SELECT COUNT(*) FROM WI" + id));
    // WH is one table with a row for each history, hence the WHERE on the id; WS and WI carry the
    // id in their names.
    EXPECT_EQ(0, queryNumber(history, "SELECT last_available_sn_low FROM WH WHERE id='" + id + "'"));

    // A sample row goes in through the insert (MySQL's has no column list: its markers follow
    // the table's column order) with the values only in bound parameters.
    WriterHistoryOdbcSample *row = history->odbcSample;
    // The insert takes its parameters from this record and the length fields beside it, so filling
    // them is all that is needed before the execute. The low word is the largest 32-bit value: in
    // a signed column it would come back as -1.
    row->base.sn = {0, 4294967295u};
    row->base.coherentSetSn = {-1, 4294967295u};
    memset(row->base.keyHash.value, 0x5a, 16);
    // The length is kept in network byte order. The 16 octets and this 4-octet length fit the 20
    // of the BINARY(20) column.
    row->base.keyHash.length = htonl(16);
    row->writerTimestamp = {5, 4000000000u};
    row->sampleState = WriterHistoryOdbc_SAMPLE_STATE_KEEP;
    row->base.kind = WRITERHISTORY_SAMPLE_KIND_WRITE;
    // A length of SQL_NULL_DATA makes the bound parameter NULL whatever its buffer holds; the last
    // query of this test counts on it.
    history->readerGuidLength = SQL_NULL_DATA;
    history->userDataLengths[0] = 3;
    // The quote would end a string literal early if the value were ever written into the statement
    // text. As a bound parameter of length 3 it needs no escaping.
    memcpy(row->base.serializedData[0].buffer.pointer, "x'y", 3);
    history->protocolParametersLength = SQL_NULL_DATA;
    // Has to come after the fields are filled and before the execute, or the insert would not see
    // the values set above.
    WriterHistoryOdbcPlugin_stageSampleBigints(history);
    const DLDRIVEROdbc &odbc = history->connection->driver;
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.SQLExecute(history->statements[WriterHistoryOdbc_insertSampleStmt])));
    // The insert belongs to the manual-commit connection, so its row stays in an open transaction
    // until this commit. The queries below come after it.
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.SQLTransact(history->connection->environment,
                                               history->connection->manualCommitConnection, SQL_COMMIT)));
    EXPECT_EQ(4294967295LL, queryNumber(history, "SELECT sn_low FROM WS" + id))
        << "the low word stays unsigned";
    // 4000000000 is above 2147483647, the largest signed 32-bit value, so this too would come back
    // changed from a signed 32-bit column.
    EXPECT_EQ(4000000000LL, queryNumber(history, "SELECT writer_timestamp_frac FROM WS" + id));
    EXPECT_EQ(1, queryNumber(history, "SELECT COUNT(*) FROM WS" + id + " WHERE reader_guid IS NULL"));
}

TEST_P(WriterHistoryOdbcTest, AKeylessWriterHasNoInstanceTableNorInstanceStatements) {
    ODBC_TEST_REQUIRE_DSN(GetParam(), dsn);
    WriterHistoryOdbcHistory *history = open(dsn, true, 0x103, "0");
    ASSERT_NE(nullptr, history);
    keep(history);
    EXPECT_EQ(nullptr, history->statements[WriterHistoryOdbc_insertInstanceStmt]);
    EXPECT_EQ(nullptr, history->statements[WriterHistoryOdbc_countInstanceSamplesStmt]);
    EXPECT_NE(nullptr, history->statements[WriterHistoryOdbc_insertSampleStmt]);
    char sql[WriterHistoryOdbc_SQL_SIZE];
    // Looks at the texts as well as at the prepared statements: neither the table nor the lookup
    // of a sample may name the key column, since a keyless table does not have it.
    ASSERT_EQ(1, WriterHistoryOdbcPlugin_formatSampleTableSql(history, sql));
    EXPECT_EQ(nullptr, strstr(sql, "instance_key_hash"));
    ASSERT_EQ(1, WriterHistoryOdbcPlugin_formatStatementSql(history, WriterHistoryOdbc_findSampleStmt, sql));
    EXPECT_EQ(nullptr, strstr(sql, "instance_key_hash"));
    const DLDRIVEROdbc &odbc = history->connection->driver;
    const std::string probe = std::string("SELECT COUNT(*) FROM WI") + history->id;
    // The failure is the expected result: the table must not exist. That needs an objectId that no
    // keyed test uses on the same database, or a WI table left by that test would answer the
    // probe.
    EXPECT_FALSE(SQL_SUCCEEDED(odbc.SQLExecDirect(history->hStmt, (SQLCHAR *)probe.c_str(), SQL_NTS)));
    odbc.SQLFreeStmt(history->hStmt, SQL_CLOSE);
}

// Creating a history twice: without restore it starts from empty tables and a zero WH row;
// with restore the row and the tables are found and kept; a keyless writer cannot restore from
// a keyed writer's tables.
TEST_P(WriterHistoryOdbcTest, CreatingTwiceWithoutAndWithRestore) {
    ODBC_TEST_REQUIRE_DSN(GetParam(), dsn);
    WriterHistoryOdbcHistory *first = open(dsn, false, 0x104, "0");
    ASSERT_NE(nullptr, first);
    // A copy, because the id is still needed in queries after close() has destroyed the history it
    // came from.
    const std::string id = first->id;
    // The 9 is a mark that a new row cannot have, as new rows start at 0. Reading 9 later proves
    // that the row was kept, and reading 0 that it was started afresh.
    const std::string fill = "UPDATE WH SET last_available_sn_low=9 WHERE id='" + id + "'";
    const DLDRIVEROdbc &odbc = first->connection->driver;
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.SQLExecDirect(first->hStmt, (SQLCHAR *)fill.c_str(), SQL_NTS)));
    odbc.SQLFreeStmt(first->hStmt, SQL_CLOSE);
    // Closed and not kept: the tables have to survive for the next open, which uses the same
    // objectId.
    close(first);

    WriterHistoryOdbcHistory *restored = open(dsn, false, 0x104, "1");
    ASSERT_NE(nullptr, restored);
    EXPECT_EQ(1, restored->restoring);
    EXPECT_EQ(9, queryNumber(restored, "SELECT last_available_sn_low FROM WH WHERE id='" + id + "'"));
    close(restored);

    WriterHistoryOdbcHistory *fresh = open(dsn, false, 0x104, "0");
    ASSERT_NE(nullptr, fresh);
    // The last history of this id is the one handed to TearDown, so the cleanup happens once,
    // after all the openings.
    keep(fresh);
    EXPECT_EQ(0, fresh->restoring);
    EXPECT_EQ(0, queryNumber(fresh, "SELECT last_available_sn_low FROM WH WHERE id='" + id + "'"));

    LogCapture log(&QAVLog_g_maskWriterHistory);
    // Runs while the keyed tables of the history above still exist, which is what makes the
    // keyless restore fail. open() releases the half-made record itself, so there is nothing to
    // keep or close.
    EXPECT_EQ(nullptr, open(dsn, true, 0x104, "1"));
    EXPECT_TRUE(
        log.contains("WriterHistoryOdbcPlugin_createSampleTable:!attempt to restore on a keyed topic with an "
                     "unkeyed topic\n"))
        << log.text();
}

// Runs each TEST_P of the fixture once for every variable name in the list.
INSTANTIATE_TEST_SUITE_P(Sources, WriterHistoryOdbcTest, ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));

// A history record over a connection of the given kind that reaches no database: for texts.
struct TextHistory {
    // The history points at the connection and the encapsulation in the same object. A copy would
    // still point into the original, so use it as a local variable and do not copy it.
    WriterHistoryOdbcDatabaseConnection connection = {};
    // The 64 and the 1024 match the key_data_0 VARBINARY(64) and user_data_0 VARBINARY(1024) in
    // the expected texts.
    WriterHistoryOdbcEncapsulation encapsulation = {0, 64, 4, 1024, 4};
    WriterHistoryOdbcHistory history = {};
    TextHistory(int32_t kind, int32_t major, int32_t minor) {
        connection.databaseKind = kind;
        connection.version = {major, minor};
        history.connection = &connection;
        history.property = property(false);
        history.encapsulationCount = 1;
        history.encapsulations = &encapsulation;
        // Becomes the tail of the table names, as in WI0ABC and WS0ABC.
        strcpy(history.id, "0ABC");
    }
};

TEST(WriterHistoryOdbcDialects, TimesTenAndGenericTableTexts) {
    char sql[WriterHistoryOdbc_SQL_SIZE];
    TextHistory timesTen(WriterHistoryOdbc_KIND_TIMESTEN, 11, 2);
    // PAGES =390 in this text is what hashPages gives for 100000, the instance limit set in
    // property().
    ASSERT_EQ(1, WriterHistoryOdbcPlugin_formatInstanceTableSql(&timesTen.history, sql));
    EXPECT_STREQ(
        "CREATE TABLE WI0ABC (instance_key_hash BINARY(20) NOT NULL,registered TT_INT NOT NULL,disposed "
        "TT_TINYINT NOT "
        "NULL,key_data_0 VARBINARY(64),next_deadline_sec TT_INT NOT NULL,next_deadline_frac TT_BIGINT NOT "
        "NULL,dispose_sec TT_INT NOT NULL,dispose_frac TT_BIGINT NOT NULL,alive_sec TT_INT NOT "
        "NULL,alive_frac "
        "TT_BIGINT NOT NULL,primary key (instance_key_hash))  UNIQUE HASH ON (instance_key_hash) PAGES =390 ",
        sql);
    // PAGES =7812 is what hashPages gives for -1, the sample limit set in property().
    ASSERT_EQ(1, WriterHistoryOdbcPlugin_formatSampleTableSql(&timesTen.history, sql));
    EXPECT_STREQ(
        "CREATE TABLE WS0ABC (sn_high TT_INT NOT NULL,sn_low TT_BIGINT NOT NULL,set_first_sn_high TT_INT NOT "
        "NULL,set_first_sn_low TT_BIGINT NOT NULL,instance_key_hash BINARY(20) NOT NULL,reader_guid "
        "BINARY(16),source_timestamp_sec TT_INT NOT NULL,source_timestamp_frac TT_BIGINT NOT "
        "NULL,writer_timestamp_sec "
        "TT_INT NOT NULL,writer_timestamp_frac TT_BIGINT NOT NULL,deadline_sec TT_INT NOT NULL,deadline_frac "
        "TT_BIGINT "
        "NOT NULL,flags TT_TINYINT NOT NULL,user_data_0 VARBINARY(1024),protocol_parameters "
        "VARBINARY(124),signature_offset TT_INT NOT NULL,bitmap TT_INT NOT NULL,kind TT_TINYINT NOT "
        "NULL,filter_status_status TT_INT,filter_status_state TT_INT,sample_state TT_TINYINT NOT NULL, "
        "primary key "
        "(sn_high, sn_low))  UNIQUE HASH ON (sn_high, sn_low) PAGES =7812 ",
        sql);
    // For version 12.1 the WH text has plain INT and BIGINT, without the TT_ prefix seen in the
    // 11.2 texts above, and no hash clause.
    TextHistory olderTimesTen(WriterHistoryOdbc_KIND_TIMESTEN, 12, 1);
    ASSERT_EQ(1, WriterHistoryOdbcPlugin_formatWriterHistoryTableSql(&olderTimesTen.history, sql));
    EXPECT_STREQ(
        "CREATE TABLE WH (id CHAR(28),last_available_sn_high INT NOT NULL,last_available_sn_low BIGINT NOT "
        "NULL,last_source_timestamp_sec INT NOT NULL,last_source_timestamp_frac BIGINT NOT NULL,primary key "
        "(id))",
        sql);
    // The row limit is written as FIRST 1 straight after SELECT, so the oldest number comes from
    // the ORDER BY together with that limit.
    ASSERT_EQ(1, WriterHistoryOdbcPlugin_formatStatementSql(
                     &olderTimesTen.history, WriterHistoryOdbc_findOldestNonReclaimableSampleStmt, sql));
    EXPECT_STREQ(
        "SELECT FIRST 1 sn_high, sn_low FROM WS0ABC WHERE sample_state != 4  ORDER BY sn_high, sn_low ASC",
        sql);

    TextHistory generic(WriterHistoryOdbc_KIND_OTHER, 1, 0);
    ASSERT_EQ(1, WriterHistoryOdbcPlugin_formatInstanceTableSql(&generic.history, sql));
    EXPECT_STREQ(
        "CREATE TABLE WI0ABC (instance_key_hash BINARY(20) NOT NULL,registered INT NOT NULL,disposed TINYINT "
        "NOT "
        "NULL,key_data_0 VARBINARY(64),next_deadline_sec INT NOT NULL,next_deadline_frac BIGINT NOT "
        "NULL,dispose_sec "
        "INT NOT NULL,dispose_frac BIGINT NOT NULL,alive_sec INT NOT NULL,alive_frac BIGINT NOT NULL,primary "
        "key "
        "(instance_key_hash)) ",
        sql);
    // The connection's driver entries are all null, so an attempt to run the text would crash.
    // Returning 1 therefore shows that for this kind the call succeeds without touching the
    // driver.
    EXPECT_EQ(1, WriterHistoryOdbcPlugin_createIndexWithRetry(&generic.history, "CREATE INDEX I1"))
        << "nothing runs";
    ASSERT_EQ(1, WriterHistoryOdbcPlugin_formatStatementSql(&generic.history,
                                                            WriterHistoryOdbc_insertSampleStmt, sql));
    EXPECT_NE(nullptr, strstr(sql, "INSERT INTO WS0ABC (sn_high,sn_low,"));
    TextHistory mysql(WriterHistoryOdbc_KIND_MYSQL, 10, 11);
    // Without a column list the markers are matched by position: 21 of them for the 21 columns of
    // a keyed sample table with one encapsulation. Adding or moving a column changes what each
    // marker means.
    ASSERT_EQ(1, WriterHistoryOdbcPlugin_formatStatementSql(&mysql.history,
                                                            WriterHistoryOdbc_insertSampleStmt, sql));
    EXPECT_STREQ("INSERT INTO WS0ABC  VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", sql);
}

// Results are whole numbers, rounded down: 100000 / 256 is 390.6 and gives 390, and 255 rows give
// 0. More rows do not always mean more pages: 100096 is 391 times 256, yet the result drops to 78,
// which is 391 / 5 rounded down.
TEST(WriterHistoryOdbcDialects, HashPages) {
    EXPECT_EQ(7812, WriterHistoryOdbcPlugin_hashPages(-1));
    EXPECT_EQ(390, WriterHistoryOdbcPlugin_hashPages(100000));
    EXPECT_EQ(78, WriterHistoryOdbcPlugin_hashPages(100096));
    EXPECT_EQ(0, WriterHistoryOdbcPlugin_hashPages(255));
}

TEST(WriterHistoryOdbcPlugin, CreatedAndInitialised) {
    WriterHistoryPlugin *table = nullptr;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, VORN_WriterHistory_OdbcPlugin_create(&table));
    auto *plugin = reinterpret_cast<WriterHistoryOdbcPlugin *>(table);
    EXPECT_EQ(2, table->version);
    WriterHistoryAttributeSeq none = {0, 0, nullptr};
    // An empty attribute list is accepted and leaves the mutex timeout at its default of 10
    // seconds.
    EXPECT_EQ(0, table->initialize(table, &none));
    EXPECT_EQ(10, plugin->mutexTimeout.sec);
    WriterHistoryAttribute negative[] = {{"TIMEOUT", "-1"}};
    WriterHistoryAttributeSeq negativeSeq = {1, 1, negative};
    LogCapture log(&QAVLog_g_maskWriterHistory);
    // The same plug-in is initialised a second time, now with a value it must refuse: the call
    // returns 2 and logs the reason.
    EXPECT_EQ(2, table->initialize(table, &negativeSeq));
    EXPECT_TRUE(log.contains("WriterHistoryOdbcPlugin_initialize:!timeout should be nonnegative\n"))
        << log.text();
    WriterHistoryBuffer buffer = {};
    // The buffer calls and flushBatch get null for nearly everything, so these entries have to
    // answer with their codes without following the pointers.
    EXPECT_EQ(2, table->getSerializationBuffer(table, &buffer, nullptr, 0, nullptr));
    EXPECT_EQ(2, table->returnSerializationBuffer(table, &buffer, nullptr, 0));
    EXPECT_EQ(11, table->flushBatch(table, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(0, table->destroy(table));
}

// The limit is tried from both sides: a user name of 30 characters is refused and one of 29 gets
// past the check. Both calls return 0, so only the log tells a refused name from a failed
// connection.
TEST(WriterHistoryOdbcPlugin, LongCredentialsAreRefusedAndThePasswordNeverShown) {
    WriterHistoryPlugin *table = nullptr;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, VORN_WriterHistory_OdbcPlugin_create(&table));
    auto *plugin = reinterpret_cast<WriterHistoryOdbcPlugin *>(table);
    const std::string user30(30, 'u');
    WriterHistoryAttribute attributes[] = {
        {"dsn", "nowhere"}, {"username", user30.c_str()}, {"password", "hunter2"}};
    WriterHistoryAttributeSeq seq = {3, 3, attributes};
    LogCapture log(&QAVLog_g_maskWriterHistory);
    WriterHistoryOdbcDatabaseConnection *connection = nullptr;
    EXPECT_EQ(0, WriterHistoryOdbcPlugin_createDatabaseConnection(&seq, &connection, plugin, 0, 0));
    EXPECT_TRUE(log.contains("WriterHistoryOdbcPlugin_createDatabaseConnection:!UID too long\n"))
        << log.text();
    const std::string user29(29, 'u');
    // seq points at this array, so replacing the value here is enough for the second call. user29
    // has to live until then.
    attributes[1].value = user29.c_str();
    // Without this the message of the first call would still be in the log and the EXPECT_FALSE
    // below would fail.
    log.clear();
    // Now the connection itself is attempted and fails, which gets to error reporting that runs
    // with the password in hand. The log must not contain it.
    EXPECT_EQ(0, WriterHistoryOdbcPlugin_createDatabaseConnection(&seq, &connection, plugin, 0, 0))
        << "no such source";
    EXPECT_FALSE(log.contains("WriterHistoryOdbcPlugin_createDatabaseConnection:!UID too long\n"));
    EXPECT_EQ(std::string::npos, log.text().find("hunter2")) << log.text();
    EXPECT_EQ(0, table->destroy(table));
}

TEST(WriterHistoryOdbcPlugin, KeepDurationsAndDeadlineShift) {
    WriterHistoryPlugin *table = nullptr;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, VORN_WriterHistory_OdbcPlugin_create(&table));
    // A zeroed record without a connection is enough, since the calls below work on its fields
    // alone.
    WriterHistoryOdbcHistory history = {};
    history.sampleKeepDuration = {30, 0};
    const QAVClockTime two = {2, 0};
    const QAVClockTime ten = {10, 0};
    // The second duration becomes the keep duration and the extension is the difference between
    // the two: 10 - 2 = 8 seconds.
    EXPECT_EQ(0, table->setSampleKeepDuration(table, &history, &two, &ten));
    EXPECT_EQ(10, history.sampleKeepDuration.sec);
    EXPECT_EQ(8, history.keepDurationExtension.sec);
    const QAVClockTime infinite = {0x7fffffff, 0};
    // Two infinite durations must give an extension of 0.
    EXPECT_EQ(0, table->setSampleKeepDuration(table, &history, &infinite, &infinite));
    EXPECT_EQ(0, history.keepDurationExtension.sec);
    history.nextSn = {0, 42};
    REDASequenceNumber sns[3] = {};
    // Asks for three numbers and gets 42 in each of them, not 42, 43 and 44.
    EXPECT_EQ(0, table->getNextSn(table, sns, &history, 3, nullptr));
    for (const REDASequenceNumber &sn : sns) {
        EXPECT_EQ(42u, sn.low);
    }
    QAVClockTime shifted = {};
    const QAVClockTime next = {100, 0x80000000u};
    const QAVClockTime oldPeriod = {1, 0xc0000000u};
    const QAVClockTime newPeriod = {3, 0};
    // The new deadline is next - old period + new period, with fractions in units of 1/2^32: 100.5
    // - 1.75 + 3 = 101.75, which is 101 seconds and 0xc0000000. The fraction being taken away is
    // the larger one, so the subtraction has to borrow a second.
    WriterHistoryOdbcPlugin_shiftDeadline(&shifted, &next, &oldPeriod, &newPeriod);
    EXPECT_EQ(101, shifted.sec);
    EXPECT_EQ(0xc0000000u, shifted.frac);
    // An infinite old period is not subtracted: 100.5 + 3 = 103.5, so the seconds are 103.
    WriterHistoryOdbcPlugin_shiftDeadline(&shifted, &next, &infinite, &newPeriod);
    EXPECT_EQ(103, shifted.sec);
    EXPECT_EQ(0, table->destroy(table));
}

}  // namespace

namespace {

// What the stand-in of the driver's SQLError reports.
struct ReportedError {
    const char *state;
    SQLINTEGER nativeError;
};
// Global because SQLError's signature has no room for a context pointer. The test sets it before
// each case.
ReportedError reportedError = {"00000", 0};

// Has the signature of the driver's SQLError so that it can take its place in the driver table.
// The handles are ignored, so any value may be passed for them.
SQLRETURN OdbcTest_reportError(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR *state, SQLINTEGER *nativeError,
                               SQLCHAR *message, SQLSMALLINT messageSize, SQLSMALLINT *length) {
    // Six is the five characters of an SQLSTATE and the terminating zero.
    snprintf(reinterpret_cast<char *>(state), 6, "%s", reportedError.state);
    *nativeError = reportedError.nativeError;
    snprintf(reinterpret_cast<char *>(message), static_cast<size_t>(messageSize), "reported by the test");
    *length = static_cast<SQLSMALLINT>(strlen(reinterpret_cast<char *>(message)));
    return SQL_SUCCESS;
}

}  // namespace

// An error that says the connection went away (SQLSTATE class 08, or MySQL's and MariaDB's
// "server has gone away" 2006 and "lost connection" 2013 under another state) marks it lost, so
// that the history connects again; another error, or a warning with those numbers, does not.
TEST(WriterHistoryOdbcPlugin, ErrorsOfAConnectionThatWentAwayMarkItLost) {
    // The last row has both signs of a lost connection, state 08S01 and number 2013, and still
    // expects 0: the result code decides before the state and the number count.
    const struct {
        SQLRETURN result;
        ReportedError error;
        int lost;
    } cases[] = {
        {SQL_ERROR, {"08S01", 0}, 1},
        {SQL_ERROR, {"HY000", 2006}, 1},
        {SQL_ERROR, {"HY000", 2013}, 1},
        {SQL_ERROR, {"HY000", 1062}, 0},
        {SQL_ERROR, {"23000", 2005}, 0},
        {SQL_SUCCESS_WITH_INFO, {"01000", 2006}, 0},
        {SQL_SUCCESS_WITH_INFO, {"08S01", 2013}, 0},
    };
    LogCapture capture(&QAVLog_g_maskWriterHistory);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.error.state) + " " + std::to_string(c.error.nativeError));
        // A new connection for each case, because a lost mark set by one case would otherwise
        // carry over into the next.
        WriterHistoryOdbcDatabaseConnection connection = {};
        // The other driver entries stay null, so handling the error may call nothing but SQLError.
        connection.driver.SQLError = OdbcTest_reportError;
        connection.databaseKind = WriterHistoryOdbc_KIND_MYSQL;
        reportedError = c.error;
        int stamp = 0;
        WriterHistoryOdbcPlugin_handleOdbcError(nullptr, c.result, SQL_HANDLE_STMT, &stamp, &connection, 0, 1,
                                                "test", "execute");
        EXPECT_EQ(c.lost, connection.lost);
    }
}
