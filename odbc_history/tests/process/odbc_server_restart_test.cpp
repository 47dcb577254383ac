// A durable writer on a MariaDB server of the test's own that is killed and started again while
// the writer keeps writing, and that is paused for a while: the writes refused while the server
// is gone say so at most once a second, the writes go on once it is back (the history connects
// again and prepares its statements again), no number is given twice and every acknowledged
// sample is stored; a paused server holds a write until it answers again.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/tests/odbc_history_fixture.h"
#include "odbc_history/tests/process/odbc_private_server.h"
#include "platform/tests/log_capture.h"

namespace {

// Stand-ins for the driver's SQLTransact and SQLError: once armed, a commit reaches the server
// and is made there, and then the server is killed before the answer comes back (or, with
// neverRun, the server is killed before the commit reaches it, which its restart rolls back); the
// driver's error is then a lost connection, as when a connection drops during COMMIT.
struct CommitCutOff {
    DLDRIVEROdbcTransactFunction transact = nullptr;
    DLDRIVEROdbcErrorFunction error = nullptr;
    OdbcPrivateMariaDb *server = nullptr;
    bool armed = false;
    bool lost = false;
    bool neverRun = false;
};
CommitCutOff commitCutOff;

SQLRETURN CommitCutOff_transact(SQLHENV environment, SQLHDBC connection, SQLUSMALLINT completion) {
    if (commitCutOff.armed && commitCutOff.neverRun && completion == SQL_COMMIT) {
        commitCutOff.armed = false;
        commitCutOff.server->crash();
        commitCutOff.transact(environment, connection, completion);
        commitCutOff.lost = true;
        return SQL_ERROR;
    }
    const SQLRETURN result = commitCutOff.transact(environment, connection, completion);
    if (!commitCutOff.armed || completion != SQL_COMMIT || !SQL_SUCCEEDED(result)) {
        return result;
    }
    commitCutOff.armed = false;
    commitCutOff.lost = true;
    commitCutOff.server->crash();
    return SQL_ERROR;
}

SQLRETURN CommitCutOff_error(SQLHENV environment, SQLHDBC connection, SQLHSTMT statement, SQLCHAR *state,
                             SQLINTEGER *nativeError, SQLCHAR *message, SQLSMALLINT messageSize,
                             SQLSMALLINT *length) {
    if (!commitCutOff.lost) {
        return commitCutOff.error(environment, connection, statement, state, nativeError, message,
                                  messageSize, length);
    }
    commitCutOff.lost = false;
    memcpy(state, "08S01", 6);
    *nativeError = 2013;
    snprintf(reinterpret_cast<char *>(message), static_cast<size_t>(messageSize),
             "Lost connection to server during query");
    *length = static_cast<SQLSMALLINT>(strlen(reinterpret_cast<char *>(message)));
    return SQL_SUCCESS;
}

// The histories of one case, each with the numbers it had acknowledged.
struct RestartedWriter {
    WriterHistoryPluginHistory *history = nullptr;
    std::set<uint32_t> acknowledged;
};

// A stand-in for the driver's SQLConnect that counts the tries to connect.
struct ConnectCount {
    DLDRIVEROdbcConnectFunction connect = nullptr;
    int tries = 0;
};
ConnectCount connectCount;

SQLRETURN ConnectCount_connect(SQLHDBC connection, SQLCHAR *dsn, SQLSMALLINT dsnLength, SQLCHAR *user,
                               SQLSMALLINT userLength, SQLCHAR *password, SQLSMALLINT passwordLength) {
    ++connectCount.tries;
    return connectCount.connect(connection, dsn, dsnLength, user, userLength, password, passwordLength);
}

class OdbcServerRestartTest : public OdbcHistoryFixture {
protected:
    void SetUp() override {
        OdbcHistoryFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const std::string problem = server_.make(GetParam());
        if (!problem.empty()) {
            GTEST_SKIP() << problem;
        }
        dsn_ = server_.dsn();
        attributes_ = {{"dsn", dsn_}, {"cleanup_on_destroy", "1"}, {"restore", "0"}};
    }
    void TearDown() override {
        destroyHistories();
        OdbcHistoryFixture::TearDown();
        history_ = nullptr;
    }
    void destroyHistories() {
        for (WriterHistoryPluginHistory *history : histories_) {
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history));
        }
        histories_.clear();
    }
    // One write; its number when acknowledged.
    bool write() {
        if (add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1) != 0) {
            return false;
        }
        EXPECT_TRUE(acknowledged_.insert(lastSn_).second) << "number " << lastSn_ << " given twice";
        return true;
    }

    // One write to a history of the test's own list.
    bool writeTo(RestartedWriter &w) {
        history_ = w.history;
        const bool written = add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1) == 0;
        history_ = nullptr;
        if (written) {
            EXPECT_TRUE(w.acknowledged.insert(lastSn_).second) << "number " << lastSn_ << " given twice";
        }
        return written;
    }

    OdbcPrivateMariaDb server_;
    std::set<uint32_t> acknowledged_;
    std::vector<WriterHistoryPluginHistory *> histories_;  // destroyed before the fixture's
};

// Histories on a connection of their own and two histories on one shared connection (the first
// to write after the restart connects it again, the other then prepares its statements again).
TEST_P(OdbcServerRestartTest, WritesResumeAfterTheServerIsKilledAndStartedAgain) {
    const struct {
        const char *name;
        const char *shared;
        int histories;
    } cases[] = {{"a connection of its own", "0", 1}, {"a shared connection", "1", 2}};
    uint32_t objectId = 0x9a0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        attributes_ = {{"dsn", dsn_}, {"cleanup_on_destroy", "1"}, {"restore", "0"}, {"shared", c.shared}};
        std::vector<RestartedWriter> writers(static_cast<size_t>(c.histories));
        for (RestartedWriter &w : writers) {
            ASSERT_EQ(0, create(objectId++));
            w.history = history_;
            histories_.push_back(history_);
            history_ = nullptr;
        }
        const auto writeEach = [&]() {
            int refused = 0;
            for (RestartedWriter &w : writers) {
                refused += writeTo(w) ? 0 : 1;
            }
            return refused;
        };
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(0, writeEach()) << i;
        }
        server_.crash();
        {
            LogCapture log(&QAVLog_g_maskWriterHistory);
            // The histories of the case share one connection or have one each: every table counts.
            std::vector<DLDRIVEROdbc *> drivers;
            for (RestartedWriter &w : writers) {
                DLDRIVEROdbc &driver = static_cast<WriterHistoryOdbcHistory *>(w.history)->connection->driver;
                if (driver.SQLConnect != ConnectCount_connect) {
                    connectCount.connect = driver.SQLConnect;
                    driver.SQLConnect = ConnectCount_connect;
                    drivers.push_back(&driver);
                }
            }
            connectCount.tries = 0;
            const auto start = std::chrono::steady_clock::now();
            int refused = 0;
            for (int i = 0; i < 20; ++i) {
                refused += writeEach();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            EXPECT_EQ(20 * c.histories, refused) << "writes while the server is gone";
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            for (DLDRIVEROdbc *driver : drivers) {
                driver->SQLConnect = connectCount.connect;
            }
            // Each history tries to connect again once a second, not at each refused write.
            EXPECT_LE(connectCount.tries, (static_cast<int>(seconds) + 1) * c.histories);
            size_t unreachable = 0;
            for (const std::string &line : log.lines()) {
                unreachable += line.find("the database is unreachable") != std::string::npos ? 1 : 0;
            }
            const size_t histories = static_cast<size_t>(c.histories);
            EXPECT_GE(unreachable, histories) << log.text();
            EXPECT_LE(unreachable, (static_cast<size_t>(seconds) + 1) * histories) << log.text();
            // The write that met the loss logs its statement's failure; every later one is refused
            // before it reaches the database.
            EXPECT_LE(log.lines().size(), unreachable + 8 * histories) << log.text();
        }
        ASSERT_TRUE(server_.start());
        for (RestartedWriter &w : writers) {
            bool resumed = false;
            for (int i = 0; i < 100 && !resumed; ++i) {
                resumed = writeTo(w);
                if (!resumed) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
            }
            ASSERT_TRUE(resumed) << "no write succeeded once the server was back";
        }
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(0, writeEach()) << i;
        }
        for (RestartedWriter &w : writers) {
            history_ = w.history;
            EXPECT_EQ(static_cast<long long>(w.acknowledged.size()),
                      queryNumber("SELECT COUNT(*) FROM WS" + std::string(h()->id)));
            history_ = nullptr;
        }
        destroyHistories();
    }
}

TEST_P(OdbcServerRestartTest, AWriteToAPausedServerWaitsAndSucceeds) {
    ASSERT_EQ(0, create(0x9a1));
    ASSERT_TRUE(write());
    server_.pause();
    std::thread resume([this]() {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        server_.resume();
    });
    const bool written = write();
    resume.join();
    EXPECT_TRUE(written) << "a write to a paused server fails instead of waiting for it";
    ASSERT_TRUE(write());
    EXPECT_EQ(3, queryNumber("SELECT COUNT(*) FROM WS" + std::string(h()->id)));
}

// The connection drops during the COMMIT of sample 4, which the server made: the write fails and
// says its outcome is unknown. Whatever the history runs first once the server is back (a write, or
// its end with the tables kept) deletes the row of 4 before anything else and keeps the numbering
// past it: a restart never brings back the sample whose write failed, nor gives its number again.
TEST_P(OdbcServerRestartTest, ACommitCutOffWithItsConnectionIsOfUnknownOutcomeAndItsSampleNeverShowsUp) {
    const struct {
        const char *name;
        bool writeFirst;
        uint32_t objectId;
    } cases[] = {{"a write first", true, 0x9a2}, {"the writer's end first", false, 0x9a4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        acknowledged_.clear();
        attributes_ = {{"dsn", dsn_}, {"cleanup_on_destroy", "1"}, {"restore", "0"}};
        ASSERT_EQ(0, create(c.objectId));
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(write());
        }
        DLDRIVEROdbc &driver = h()->connection->driver;
        commitCutOff = {driver.SQLTransact, driver.SQLError, &server_, true, false};
        driver.SQLTransact = CommitCutOff_transact;
        driver.SQLError = CommitCutOff_error;
        {
            LogCapture log(&QAVLog_g_maskWriterHistory);
            EXPECT_FALSE(write());
            EXPECT_NE(std::string::npos, log.text().find("outcome is unknown")) << log.text();
        }
        driver.SQLTransact = commitCutOff.transact;
        driver.SQLError = commitCutOff.error;
        ASSERT_TRUE(server_.start());
        const std::string id = h()->id;
        uint32_t next = 5;
        if (c.writeFirst) {
            bool resumed = false;
            LogCapture log(&QAVLog_g_maskWriterHistory);
            for (int i = 0; i < 100 && !resumed; ++i) {
                resumed = write();
                if (!resumed) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
            }
            ASSERT_TRUE(resumed);
            EXPECT_NE(
                std::string::npos,
                log.text().find("sample (0,4), of unknown outcome, was made: its stored row is deleted"))
                << log.text();
            EXPECT_EQ(5u, lastSn_) << "the number of the write of unknown outcome was given again";
            EXPECT_EQ(0, queryNumber("SELECT COUNT(*) FROM WS" + id + " WHERE sn_low=4"))
                << "the row of the failed write, which the server made, is still stored";
            next = 6;
        }

        h()->cleanupOnDestroy = 0;  // the tables stay
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
        attributes_[2].value = "1";  // restore
        ASSERT_EQ(0, create(c.objectId));
        EXPECT_EQ(0, queryNumber("SELECT COUNT(*) FROM WS" + id + " WHERE sn_low=4"))
            << "a restart brings back the sample whose write failed";
        EXPECT_EQ(static_cast<long long>(acknowledged_.size()), queryNumber("SELECT COUNT(*) FROM WS" + id));
        ASSERT_TRUE(write());
        EXPECT_EQ(next, lastSn_);
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
    }
}

// The commit cut off is that of a write that replaced an instance to make room for its own: the
// server made it, so the replaced instance is gone with its row. Once the server is back a write
// of the replaced key makes the instance and its row again, and a restart finds an instance row
// for every stored sample.
TEST_P(OdbcServerRestartTest, TheRoomMadeByACommitOfUnknownOutcomeStaysMade) {
    property_.instances = {1, 1, -1};
    property_.instanceReplacement = 1;  // alive instances
    attributes_.push_back({"in_memory_state", "1"});
    ASSERT_EQ(0, create(0x9a3));
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
    const auto acknowledge = [this](uint32_t sn) {
        const REDASequenceNumber bound = {0, sn};
        ASSERT_EQ(
            0, plugin_->changeFirstNonReclaimableSn(plugin_, nullptr, nullptr, history_, 0, &bound, nullptr));
    };
    acknowledge(2);
    DLDRIVEROdbc &driver = h()->connection->driver;
    commitCutOff = {driver.SQLTransact, driver.SQLError, &server_, true, false};
    driver.SQLTransact = CommitCutOff_transact;
    driver.SQLError = CommitCutOff_error;
    {
        LogCapture log(&QAVLog_g_maskWriterHistory);
        EXPECT_NE(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
        EXPECT_NE(std::string::npos, log.text().find("outcome is unknown")) << log.text();
    }
    driver.SQLTransact = commitCutOff.transact;
    driver.SQLError = commitCutOff.error;
    ASSERT_TRUE(server_.start());
    int32_t code = -1;
    for (int i = 0; i < 100 && code != 0; ++i) {
        if ((code = add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2)) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ASSERT_EQ(0, code);
    acknowledge(lastSn_ + 1);
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
    const std::string id = h()->id;
    const std::string orphans = "SELECT COUNT(*) FROM WS" + id +
                                " WHERE instance_key_hash NOT IN (SELECT instance_key_hash FROM WI" + id +
                                ")";
    EXPECT_EQ(0, queryNumber(orphans)) << "a stored sample has no instance row";
    EXPECT_EQ(1, queryNumber("SELECT COUNT(*) FROM WI" + id));

    h()->cleanupOnDestroy = 0;  // the tables stay
    EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
    history_ = nullptr;
    attributes_[2].value = "1";  // restore
    ASSERT_EQ(0, create(0x9a3)) << "the restart cannot restore the history";
    h()->cleanupOnDestroy = 1;
}

// A history destroyed while its server is gone says nothing of closing connections it knows are
// gone (the driver answers that they are not open): the one the server's loss broke, and the ones
// a try to connect again left unconnected. It says how many instances it ends with registered.
TEST_P(OdbcServerRestartTest, AHistoryDestroyedWhileItsServerIsGoneDoesNotSayItsConnectionsAreNotOpen) {
    attributes_[1].value = "0";  // no tables to drop: nothing to connect again for
    ASSERT_EQ(0, create(0x9a7));
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
    server_.crash();
    EXPECT_NE(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
    EXPECT_NE(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));  // tries to connect again, and fails
    ASSERT_TRUE(h()->connection->lost);
    LogCapture log(&QAVLog_g_maskWriterHistory);
    EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
    history_ = nullptr;
    EXPECT_EQ(std::string::npos, log.text().find("disconnect")) << log.text();
    // The writer's deletion could not walk its instances to dispose of them: the history says how
    // many it ends with, undisposed.
    EXPECT_NE(std::string::npos,
              log.text().find("instances still registered: 1; their final disposals were not stored"))
        << log.text();
}

// The commit cut off is that of the first sample of a new instance, and the server never ran it:
// its instance row is gone with the rollback while memory keeps the instance as stored. Once the
// server is back the history stores the row again, so the instance's later samples and its dispose
// have their instance row, and a restart restores them all; with and without in-memory state.
TEST_P(OdbcServerRestartTest, AnInstanceWhoseCreationWasNeverCommittedIsStoredOnReconnection) {
    uint32_t objectId = 0x9a8;
    for (const char *inMemoryState : {"1", "0"}) {
        SCOPED_TRACE(std::string("in_memory_state ") + inMemoryState);
        attributes_ = {
            {"dsn", dsn_}, {"cleanup_on_destroy", "1"}, {"restore", "0"}, {"in_memory_state", inMemoryState}};
        ASSERT_EQ(0, create(++objectId));
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
        DLDRIVEROdbc &driver = h()->connection->driver;
        commitCutOff = {driver.SQLTransact, driver.SQLError, &server_, true, false, true};
        driver.SQLTransact = CommitCutOff_transact;
        driver.SQLError = CommitCutOff_error;
        {
            LogCapture log(&QAVLog_g_maskWriterHistory);
            EXPECT_NE(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
            EXPECT_NE(std::string::npos, log.text().find("outcome is unknown")) << log.text();
        }
        driver.SQLTransact = commitCutOff.transact;
        driver.SQLError = commitCutOff.error;
        ASSERT_TRUE(server_.start());
        int32_t code = -1;
        {
            // Said at the level of the errors before it, which a user sees by default.
            LogCapture log(&QAVLog_g_maskWriterHistory, QAVLog_LEVEL_ERROR);
            for (int i = 0; i < 100 && code != 0; ++i) {
                if ((code = add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2)) != 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
            }
            ASSERT_EQ(0, code);
            EXPECT_NE(std::string::npos,
                      log.text().find("of unknown outcome, was not made: its instance's row is stored now"))
                << log.text();
        }
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_DISPOSE, 2));
        const std::string id = h()->id;
        const std::string orphans = "SELECT COUNT(*) FROM WS" + id +
                                    " WHERE instance_key_hash NOT IN (SELECT instance_key_hash FROM WI" + id +
                                    ")";
        EXPECT_EQ(0, queryNumber(orphans)) << "a stored sample has no instance row";
        EXPECT_EQ(1, queryNumber("SELECT COUNT(*) FROM WI" + id + " WHERE disposed = 1"));

        h()->cleanupOnDestroy = 0;  // the tables stay
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
        attributes_[2].value = "1";  // restore
        {
            LogCapture log(&QAVLog_g_maskWriterHistory);
            ASSERT_EQ(0, create(objectId)) << log.text();
            EXPECT_EQ(std::string::npos, log.text().find("not restored")) << log.text();
        }
        EXPECT_EQ(4, queryNumber("SELECT COUNT(*) FROM WS" + id)) << "the samples written after the cut";
        WriterHistoryInstance *instance = nullptr;
        const MIGKeyHash key = odbcTestKey(2);
        ASSERT_EQ(0, plugin_->findInstance(plugin_, &instance, history_, &key, 1));
        EXPECT_EQ(1, reinterpret_cast<WriterHistoryOdbcInstance *>(instance)->disposed);
        h()->cleanupOnDestroy = 1;
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P(MariaDb, OdbcServerRestartTest, ::testing::Values("VORN_TEST_ODBC_MARIADB_DSN"));

}  // namespace
