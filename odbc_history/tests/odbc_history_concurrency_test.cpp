// Two durable writers whose histories share one connection, each written from a thread of its own
// at the same time. The binding the connection is made with watches its manual-commit connection:
// a commit or rollback must end only the statements of the thread that issues it, never another
// history's transaction still open on the same connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/tests/odbc_history_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

// Stand-ins around the real driver manager's entry points. The manual-commit connection is the one
// whose autocommit is turned off; its statements are those allocated on it.
struct TransactionWatch {
    DLDRIVEROdbc real{};
    std::mutex mutex;
    std::set<SQLHDBC> manualConnections;
    std::set<SQLHSTMT> manualStatements;
    bool open = false;  // a statement ran on a manual connection since the last commit or rollback
    std::thread::id owner;
    int foreignStatements = 0;  // statements that joined another thread's open transaction
    int foreignEnds = 0;        // commits or rollbacks that ended another thread's transaction
};
TransactionWatch watch;

SQLRETURN TransactionWatch_setConnectOption(SQLHDBC connection, SQLUSMALLINT option, SQLULEN value) {
    if (option == SQL_AUTOCOMMIT) {
        std::lock_guard<std::mutex> lock(watch.mutex);
        if (value == SQL_AUTOCOMMIT_OFF) {
            watch.manualConnections.insert(connection);
        }
    }
    return watch.real.SQLSetConnectOption(connection, option, value);
}

SQLRETURN TransactionWatch_allocStmt(SQLHDBC connection, SQLHSTMT *statement) {
    const SQLRETURN result = watch.real.SQLAllocStmt(connection, statement);
    std::lock_guard<std::mutex> lock(watch.mutex);
    if (SQL_SUCCEEDED(result) && watch.manualConnections.count(connection) != 0) {
        watch.manualStatements.insert(*statement);
    }
    return result;
}

SQLRETURN TransactionWatch_execute(SQLHSTMT statement) {
    {
        std::lock_guard<std::mutex> lock(watch.mutex);
        if (watch.manualStatements.count(statement) != 0) {
            if (!watch.open) {
                watch.open = true;
                watch.owner = std::this_thread::get_id();
            } else if (watch.owner != std::this_thread::get_id()) {
                ++watch.foreignStatements;
            }
        }
    }
    return watch.real.SQLExecute(statement);
}

SQLRETURN TransactionWatch_transact(SQLHENV environment, SQLHDBC connection, SQLUSMALLINT completion) {
    {
        std::lock_guard<std::mutex> lock(watch.mutex);
        if (watch.manualConnections.count(connection) != 0) {
            if (watch.open && watch.owner != std::this_thread::get_id()) {
                ++watch.foreignEnds;
            }
            watch.open = false;
        }
    }
    return watch.real.SQLTransact(environment, connection, completion);
}

class OdbcSharedConnectionConcurrencyTest : public OdbcHistoryFixture {
protected:
    void SetUp() override {
        OdbcHistoryFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(1, DLDRIVEROdbc_load(&watch.real, DLDRIVEROdbc_DEFAULT_LIBRARY));
        binding_ = watch.real;
        binding_.SQLSetConnectOption = TransactionWatch_setConnectOption;
        binding_.SQLAllocStmt = TransactionWatch_allocStmt;
        binding_.SQLExecute = TransactionWatch_execute;
        binding_.SQLTransact = TransactionWatch_transact;
        snprintf(bindingAddress_, sizeof(bindingAddress_), "%p", static_cast<void *>(&binding_));
        hostId_ = 0xc0c0;
    }
    void TearDown() override {
        for (WriterHistoryPluginHistory *history : histories_) {
            static_cast<WriterHistoryOdbcHistory *>(history)->cleanupOnDestroy = 1;
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history));
        }
        history_ = nullptr;
        OdbcHistoryFixture::TearDown();  // the plug-in's connections go before the library
        if (watch.real.library != nullptr) {
            DLDRIVEROdbc_unload(&watch.real);
        }
        watch.manualConnections.clear();
        watch.manualStatements.clear();
        watch.open = false;
        watch.foreignStatements = watch.foreignEnds = 0;
    }
    // A history on the shared connection (the fixture's scope), its tables kept on destruction.
    WriterHistoryPluginHistory *createShared(uint32_t objectId, const char *restore) {
        attributes_ = {{"dsn", dsn_},
                       {"cleanup_on_destroy", "0"},
                       {"restore", restore},
                       {"shared", "1"},
                       {"driver_ptr", bindingAddress_}};
        history_ = nullptr;
        EXPECT_EQ(0, create(objectId));
        WriterHistoryPluginHistory *history = history_;
        history_ = nullptr;
        if (history != nullptr) {
            histories_.push_back(history);
        }
        return history;
    }
    void destroy(WriterHistoryPluginHistory *history) {
        histories_.erase(std::find(histories_.begin(), histories_.end(), history));
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history));
    }
    // count writes over four instances; the number of writes refused.
    int writeMany(WriterHistoryPluginHistory *history, int count) {
        int refused = 0;
        for (int i = 0; i < count; ++i) {
            const MIGKeyHash keyHash = odbcTestKey(static_cast<uint8_t>(1 + i % 4));
            int32_t samples = 0;
            WriterHistorySample *sample = nullptr;
            if (plugin_->addSample(plugin_, &samples, &sample, nullptr, nullptr, nullptr, history,
                                   WRITERHISTORY_SAMPLE_KIND_WRITE, &keyHash, nullptr, 0, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, 1) != 0 ||
                samples != 1) {
                ++refused;
                continue;
            }
            if (plugin_->returnSampleLoan(plugin_, nullptr, history, sample, nullptr) != 0) {
                ++refused;
            }
        }
        return refused;
    }
    // An aggregate over a history's sample rows.
    long long ofSamples(WriterHistoryPluginHistory *history, const std::string &aggregate) {
        history_ = history;
        const long long value = queryNumber("SELECT " + aggregate + " FROM WS" + std::string(h()->id));
        history_ = nullptr;
        return value;
    }

    DLDRIVEROdbc binding_{};
    char bindingAddress_[32] = "";
    std::vector<WriterHistoryPluginHistory *> histories_;
};

// Every sample is stored once under its own number, no write is refused and no driver error is
// logged; after a restart each history finds all its samples and numbers on after them.
TEST_P(OdbcSharedConnectionConcurrencyTest, TwoWritersOnOneSharedConnectionKeepTheirTransactionsApart) {
    constexpr int WRITES = 150;
    const uint32_t objectIds[2] = {0xc01, 0xc02};
    WriterHistoryPluginHistory *histories[2] = {createShared(objectIds[0], "0"),
                                                createShared(objectIds[1], "0")};
    ASSERT_NE(nullptr, histories[0]);
    ASSERT_NE(nullptr, histories[1]);
    ASSERT_EQ(static_cast<WriterHistoryOdbcHistory *>(histories[0])->connection,
              static_cast<WriterHistoryOdbcHistory *>(histories[1])->connection);
    int refused[2] = {0, 0};
    {
        LogCapture log(&QAVLog_g_maskWriterHistory);
        std::thread second([&]() { refused[1] = writeMany(histories[1], WRITES); });
        refused[0] = writeMany(histories[0], WRITES);
        second.join();
        EXPECT_EQ(0u, log.lines().size()) << log.text();
    }
    EXPECT_EQ(0, refused[0]);
    EXPECT_EQ(0, refused[1]);
    EXPECT_EQ(0, watch.foreignStatements) << "statements ran inside another history's transaction";
    EXPECT_EQ(0, watch.foreignEnds) << "a commit or rollback ended another history's transaction";
    for (WriterHistoryPluginHistory *history : histories) {
        EXPECT_EQ(WRITES, ofSamples(history, "COUNT(*)"));
        EXPECT_EQ(WRITES, ofSamples(history, "COUNT(DISTINCT sn_low)"));
        EXPECT_EQ(WRITES, ofSamples(history, "MAX(sn_low)"));
    }

    destroy(histories[0]);
    destroy(histories[1]);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        WriterHistoryPluginHistory *restored = createShared(objectIds[i], "1");
        ASSERT_NE(nullptr, restored);
        auto *h = static_cast<WriterHistoryOdbcHistory *>(restored);
        EXPECT_EQ(WRITES, h->sampleCount);
        REDASequenceNumber last = {};
        EXPECT_EQ(0, plugin_->getLastAvailableSn(plugin_, &last, restored, 1, nullptr));
        EXPECT_EQ(static_cast<uint32_t>(WRITES), last.low);
        REDASequenceNumber next = {};
        EXPECT_EQ(0, plugin_->getNextSn(plugin_, &next, restored, 1, nullptr));
        EXPECT_EQ(static_cast<uint32_t>(WRITES + 1), next.low);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, OdbcSharedConnectionConcurrencyTest,
                         ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));

}  // namespace
