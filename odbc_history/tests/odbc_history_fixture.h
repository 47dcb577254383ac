#pragma once
// Test fixture: one ODBC writer history reached through the writer-history plug-in table, on the
// data source the test parameter names, with a clock the test sets by hand, a driver that fills
// every sample with "abc" and remembers which instances were given up for room, and a keep-all
// property of small limits the test may change before create(). The history is destroyed (and
// with cleanup_on_destroy its tables dropped) and the plug-in table deleted on tear-down.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/tests/odbc_database_fixture.h"
#include "writer_history/registry/plugin_list.h"

inline QAVClockTime odbcTestTime(int32_t s) {
    return {s, 0};
}

// Instances are told apart by the first byte of their key hash.
inline MIGKeyHash odbcTestKey(uint8_t n) {
    MIGKeyHash k = {};
    k.value[0] = n;
    k.length = 16;
    return k;
}

struct OdbcTestClock {
    QAVClock clock;  // first: the history is given &clock
    QAVClockTime now;
};

inline int OdbcTestClock_getTime(QAVClock *clock, QAVClockTime *out) {
    *out = reinterpret_cast<OdbcTestClock *>(clock)->now;
    return 1;
}

// Fills the sample's first buffer, when it has one, so that stored rows carry data.
inline int32_t OdbcTest_initializeSample(WriterHistoryCallbacks *, WriterHistorySample *sample,
                                         WriterHistoryInstance *instance, int32_t, int32_t, const void *,
                                         const void *) {
    if (instance != nullptr) {
        sample->instance = instance;
    }
    if (sample->serializedData != nullptr && sample->serializedData[0].buffer.pointer != nullptr) {
        memcpy(sample->serializedData[0].buffer.pointer, "abc", 3);
        sample->serializedData[0].buffer.length = 3;
    }
    return 0;
}

inline int32_t OdbcTest_initializeInstance(WriterHistoryCallbacks *, WriterHistoryInstance *, int32_t,
                                           const void *) {
    return 0;
}

// Registers the built-in plug-ins with the property that selects the ODBC one; 1 on success.
inline int odbcTestRegisterPlugins(PRESPsWriterHistoryPluginList *registry) {
    if (PRESPsWriterHistoryPluginList_initialize(registry) != 1) {
        return 0;
    }
    PRESProperty entry = {const_cast<char *>("dds.data_writer.history.plugin_name"),
                          const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin"), 0};
    PRESSequenceProperty properties = {1, 1, &entry, 0, 0, nullptr};
    return PRESPsWriterHistoryPluginList_registerBuiltinPlugins(registry, nullptr, &properties);
}

class OdbcHistoryFixture : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        ODBC_TEST_REQUIRE_DSN(GetParam(), dsn);
        dsn_ = dsn;
        ASSERT_EQ(1, odbcTestRegisterPlugins(&registry_));
        plugin_ = PRESPsWriterHistoryPluginList_findPlugin(&registry_, WRITERHISTORY_ODBC_PLUGIN_NAME);
        ASSERT_NE(nullptr, plugin_);
        clock_.clock.getTime = OdbcTestClock_getTime;
        clock_.now = odbcTestTime(100);
        callbacks_.listenerData = &replaced_;
        callbacks_.initializeSample = OdbcTest_initializeSample;
        callbacks_.initializeInstance = OdbcTest_initializeInstance;
        callbacks_.onReplaceInstance = OdbcHistoryFixture_onReplaceInstance;
        encapsulation_.encapsulationId = 1;
        property_.samples = {4, -1, -1};
        property_.instances = {4, -1, -1};
        property_.maxSamplesPerInstance = -1;
        property_.deadlinePeriod = QAVClockTime_INFINITE;
        property_.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
        property_.historyDepth = 1;
        property_.durabilityKind = 1;
        property_.lifespan = QAVClockTime_INFINITE;
        property_.inlineQosMaxSize = 124;
        property_.inlineQosAlignment = 4;
        property_.sessionCount = 1;
        property_.encapsulationCount = 1;
        property_.encapsulations = &encapsulation_;
        property_.maxSampleSizes = &sampleSize_;
        property_.maxKeySizes = &keySize_;
        attributes_ = {{"dsn", dsn_}, {"cleanup_on_destroy", "1"}, {"restore", "0"}};
    }
    void TearDown() override {
        if (history_ != nullptr) {
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        }
        if (plugin_ != nullptr) {
            PRESPsWriterHistoryPluginList_delete(&registry_);
        }
    }
    // The object id names the history's tables: each test takes its own.
    int32_t create(uint32_t objectId) {
        MIGGuid guid = {};
        guid.prefix.hostId = hostId_;
        guid.objectId = objectId;
        const WriterHistoryAttributeSeq seq = {static_cast<int32_t>(attributes_.size()),
                                               static_cast<int32_t>(attributes_.size()), attributes_.data()};
        return plugin_->createHistory(plugin_, &history_, &property_, &callbacks_, &guid, &seq, &clock_.clock,
                                      &registry_);
    }
    WriterHistoryOdbcHistory *h() { return static_cast<WriterHistoryOdbcHistory *>(history_); }
    // add_sample of a kind; the loan goes back at once, last_ is the sample (or null) and lastSn_
    // its sequence number (read before the loan goes back, which may free the sample).
    int32_t add(int32_t kind, uint8_t k, const QAVClockTime *sourceTimestamp = nullptr) {
        int32_t count = 0;
        WriterHistorySample *sample = nullptr;
        const MIGKeyHash keyHash = odbcTestKey(k);
        const int32_t code =
            plugin_->addSample(plugin_, &count, &sample, nullptr, nullptr, nullptr, history_, kind, &keyHash,
                               sourceTimestamp, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
        last_ = sample;
        lastSn_ = sample != nullptr ? sample->sn.low : 0;
        if (code == 0) {
            EXPECT_EQ(1, count);
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, nullptr, history_, sample, nullptr));
        }
        return code;
    }
    // The first column of the first row of a query on the history's connection.
    long long queryNumber(const std::string &sql) {
        const DLDRIVEROdbc &odbc = h()->connection->driver;
        long long value = -1;
        SQLLEN indicator = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLExecDirect(h()->hStmt, (SQLCHAR *)sql.c_str(), SQL_NTS))) << sql;
        odbc.SQLBindCol(h()->hStmt, 1, SQL_C_SBIGINT, &value, 0, &indicator);
        EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLFetch(h()->hStmt))) << sql;
        odbc.SQLFreeStmt(h()->hStmt, SQL_UNBIND);
        odbc.SQLFreeStmt(h()->hStmt, SQL_CLOSE);
        return value;
    }
    // "sn:state" of every stored sample row, oldest first.
    std::string sampleStates() {
        const DLDRIVEROdbc &odbc = h()->connection->driver;
        const std::string sql =
            std::string("SELECT sn_low, sample_state FROM WS") + h()->id + " ORDER BY sn_low";
        long long sn = 0;
        long long state = 0;
        SQLLEN indicators[2] = {};
        std::string text;
        EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLExecDirect(h()->hStmt, (SQLCHAR *)sql.c_str(), SQL_NTS))) << sql;
        odbc.SQLBindCol(h()->hStmt, 1, SQL_C_SBIGINT, &sn, 0, &indicators[0]);
        odbc.SQLBindCol(h()->hStmt, 2, SQL_C_SBIGINT, &state, 0, &indicators[1]);
        while (SQL_SUCCEEDED(odbc.SQLFetch(h()->hStmt))) {
            text += (text.empty() ? "" : " ") + std::to_string(sn) + ":" + std::to_string(state);
        }
        odbc.SQLFreeStmt(h()->hStmt, SQL_UNBIND);
        odbc.SQLFreeStmt(h()->hStmt, SQL_CLOSE);
        return text;
    }
    void execute(const std::string &sql) {
        EXPECT_TRUE(
            SQL_SUCCEEDED(h()->connection->driver.SQLExecDirect(h()->hStmt, (SQLCHAR *)sql.c_str(), SQL_NTS)))
            << sql;
        h()->connection->driver.SQLFreeStmt(h()->hStmt, SQL_CLOSE);
    }
    // The database refuses `operation` (INSERT, UPDATE or DELETE) on the table's rows for which the
    // condition holds (NEW.column or OLD.column; empty: every row), through the trigger `name`, which
    // goes with the table.
    void refuse(const std::string &name, const char *operation, const std::string &table,
                const std::string &when = "") {
        const std::string trigger = "CREATE TRIGGER " + name + " BEFORE " + operation + " ON " + table;
        if (h()->connection->databaseKind == WriterHistoryOdbc_KIND_SQLITE) {
            execute(trigger + (when.empty() ? "" : " WHEN " + when) +
                    " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
        } else {
            const std::string signal = "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'";
            execute(trigger + " FOR EACH ROW " +
                    (when.empty() ? signal : "BEGIN IF " + when + " THEN " + signal + "; END IF; END"));
        }
    }

    const char *dsn_ = nullptr;
    uint32_t hostId_ = 0x5150;  // a suite that shares its object ids with another takes its own
    PRESPsWriterHistoryPluginList registry_{};
    WriterHistoryPlugin *plugin_ = nullptr;
    WriterHistoryPluginHistory *history_ = nullptr;
    WriterHistorySample *last_ = nullptr;
    uint32_t lastSn_ = 0;
    OdbcTestClock clock_{};
    WriterHistoryCallbacks callbacks_{};
    PRESPsServiceEncapsulationInfo encapsulation_{};
    WriterHistorySizeAndAlignment sampleSize_ = {64, 4};
    WriterHistorySizeAndAlignment keySize_ = {20, 4};
    WriterHistoryProperty property_{};
    std::vector<WriterHistoryAttribute> attributes_;
    std::vector<uint8_t> replaced_;  // keys given to onReplaceInstance, in order

private:
    static int32_t OdbcHistoryFixture_onReplaceInstance(WriterHistoryCallbacks *callbacks,
                                                        const MIGKeyHash *keyHash) {
        static_cast<std::vector<uint8_t> *>(callbacks->listenerData)->push_back(keyHash->value[0]);
        return 0;
    }
};

// A history whose in-memory state create() chooses (the attribute "in_memory_state"), of tables
// named after the suite's own host id.
class OdbcHistoryStateFixture : public OdbcHistoryFixture {
protected:
    explicit OdbcHistoryStateFixture(uint32_t hostId) { hostId_ = hostId; }
    void SetUp() override {
        OdbcHistoryFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        attributes_.push_back({"in_memory_state", "1"});
    }
    int32_t create(uint32_t objectId, int inMemoryState = 1) {
        attributes_[STATE_ATTRIBUTE].value = inMemoryState ? "1" : "0";
        return OdbcHistoryFixture::create(objectId);
    }
    // Runs check(inMemoryState) on a history made with in-memory state, then on one without (of
    // object ids objectId and the next), each under a trace that names it, at the clock's time of
    // the call; the history is destroyed after each. A fatal failure ends it.
    template <typename Check>
    void forEachStateKind(uint32_t objectId, Check check) {
        const QAVClockTime start = clock_.now;
        for (const int inMemoryState : {1, 0}) {
            SCOPED_TRACE(inMemoryState ? "in-memory state" : "without in-memory state");
            clock_.now = start;
            ASSERT_EQ(0, create(objectId++, inMemoryState));
            check(inMemoryState);
            if (HasFatalFailure()) {
                return;
            }
            ASSERT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;
        }
        clock_.now = start;
    }

private:
    static constexpr size_t STATE_ATTRIBUTE = 3;  // after dsn, cleanup_on_destroy and restore
};
