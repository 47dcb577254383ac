// Samples per second written through the durable (ODBC) writer history on SQLite and on MariaDB,
// beside the in-memory history, for keep-last and keep-all. Each iteration is what the driver
// does for one write of a reliable durable writer: add_sample, the return of its loan, and the
// acknowledgement of everything written so far, so that the history keeps making room for the
// next sample (keep-last by its depth, keep-all by removing the oldest acknowledged sample once
// the sample limit is reached). Rates are in wall time: the databases wait on their disks.
//
// The floor beside them: a plain loop of one INSERT and one COMMIT per row through the same
// driver, on a table of the same data size; no history can write faster than its database
// commits.
//
// Beside each durable rate: the statements executed and the commits per write, counted through
// the history's driver table; they do not depend on the machine's load as the rates do. The rates
// wait on the disk's flushes and move by half from run to run on a busy machine: compare them over
// --benchmark_repetitions=6 --benchmark_enable_random_interleaving=true (medians), or with the
// SQLite file on a tmpfs, where what is left is the history's own work.
//
// The data sources are those scripts/test writes into its odbc.ini: VORN_TEST_ODBC_SQLITE_DSN
// and VORN_TEST_ODBC_MARIADB_DSN (with ODBCINI and ODBCSYSINI pointing at that file). A source
// that is not named, or not reachable, is skipped with the reason.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/bench_buffer_pool.h"
#include "odbc_history/driver/odbc_driver.h"
#include "odbc_history/plugin/odbc_plugin.h"
#include "writer_history/memory/memory_plugin.h"
#include "writer_history/registry/plugin_list.h"

namespace {

constexpr int32_t BENCH_INSTANCES = 16;
constexpr int32_t BENCH_MAX_SAMPLES = 64;

// What the type plug-in would do: 32 octets of serialized data.
int32_t Bench_initializeSample(WriterHistoryCallbacks *, WriterHistorySample *sample,
                               WriterHistoryInstance *instance, int32_t, int32_t, const void *,
                               const void *) {
    if (instance != nullptr) {
        sample->instance = instance;
    }
    if (sample->serializedData != nullptr && sample->serializedData[0].buffer.pointer != nullptr) {
        memset(sample->serializedData[0].buffer.pointer, 0x5a, 32);
        sample->serializedData[0].buffer.length = 32;
    }
    return 0;
}

int32_t Bench_initializeInstance(WriterHistoryCallbacks *, WriterHistoryInstance *, int32_t, const void *) {
    return 0;
}

int32_t Bench_onReplaceInstance(WriterHistoryCallbacks *, const MIGKeyHash *) {
    return 0;
}

int32_t Bench_clockTime(QAVClock *, QAVClockTime *out) {
    *out = {100, 0};
    return 1;
}

MIGKeyHash Bench_key(uint32_t n) {
    MIGKeyHash keyHash = {};
    keyHash.value[0] = static_cast<unsigned char>(n);
    keyHash.length = 16;
    return keyHash;
}

// What the history's connection ran: counted by stand-ins put in its driver table.
struct BenchStatementCount {
    DLDRIVEROdbcExecuteFunction execute = nullptr;
    DLDRIVEROdbcTransactFunction transact = nullptr;
    int64_t executions = 0;
    int64_t commits = 0;
};
BenchStatementCount benchCount;

SQLRETURN Bench_countExecute(SQLHSTMT statement) {
    ++benchCount.executions;
    return benchCount.execute(statement);
}

SQLRETURN Bench_countTransact(SQLHENV environment, SQLHDBC connection, SQLUSMALLINT completion) {
    benchCount.commits += completion == SQL_COMMIT ? 1 : 0;
    return benchCount.transact(environment, connection, completion);
}

const char *Bench_dsn(const char *variable) {
    const char *dsn = getenv(variable);
    return dsn != nullptr && dsn[0] != '\0' ? dsn : nullptr;
}

// One durable writer's history behind the plug-in table; dsn NULL is the in-memory history.
class DurableWriter {
public:
    DurableWriter(const char *dsn, int32_t historyKind, uint32_t objectId) {
        // Linking odbc_history installed the durable plug-in's create function before main.
        if (PRESPsWriterHistoryPluginList_getDurableCreateFunction() == nullptr ||
            PRESPsWriterHistoryPluginList_initialize(&registry_) != 1) {
            error_ = "no plug-in registry";
            return;
        }
        registryMade_ = true;
        PRESProperty entry = {const_cast<char *>("dds.data_writer.history.plugin_name"),
                              const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin"), 0};
        PRESSequenceProperty properties = {1, 1, &entry, 0, 0, nullptr};
        if (PRESPsWriterHistoryPluginList_registerBuiltinPlugins(&registry_, nullptr, &properties) != 1) {
            error_ = "the built-in plug-ins could not be registered";
            return;
        }
        plugin_ = PRESPsWriterHistoryPluginList_findPlugin(
            &registry_, dsn != nullptr ? WRITERHISTORY_ODBC_PLUGIN_NAME : WRITERHISTORY_MEMORY_PLUGIN_NAME);
        if (plugin_ == nullptr) {
            error_ = "the plug-in is not registered";
            return;
        }
        encapsulation_.encapsulationId = 1;
        WriterHistoryProperty property{};
        property.samples = {BENCH_MAX_SAMPLES, BENCH_MAX_SAMPLES, -1};
        property.instances = {BENCH_INSTANCES, BENCH_INSTANCES, -1};
        property.maxSamplesPerInstance = -1;
        property.instanceHashBuckets = 16;
        property.deadlinePeriod = QAVClockTime_INFINITE;
        property.historyKind = historyKind;
        property.historyDepth = 1;
        property.durabilityKind = 1;
        property.lifespan = QAVClockTime_INFINITE;
        property.inlineQosMaxSize = 124;
        property.inlineQosAlignment = 4;
        property.sessionCount = 1;
        property.nonCacheableSessionIds = &noSession_;
        property.initialBatches = 2;
        property.maxBatches = -1;
        property.reserved = -1;
        property.encapsulationCount = 1;
        property.encapsulations = &encapsulation_;
        property.maxSampleSizes = &sampleSize_;
        property.maxKeySizes = &keySize_;
        WriterHistoryCallbacks callbacks{};
        benchsupport::BenchBufferPool_install(&callbacks, &listener_);
        callbacks.initializeSample = Bench_initializeSample;
        callbacks.initializeInstance = Bench_initializeInstance;
        callbacks.onReplaceInstance = Bench_onReplaceInstance;
        clock_.getTime = Bench_clockTime;
        MIGGuid guid{};
        guid.prefix.hostId = 0xbe5c;
        guid.objectId = objectId;
        WriterHistoryAttribute attributes[] = {{"dsn", dsn}, {"cleanup_on_destroy", "1"}, {"restore", "0"}};
        const WriterHistoryAttributeSeq seq = {dsn != nullptr ? 3 : 0, dsn != nullptr ? 3 : 0, attributes};
        if (plugin_->createHistory(plugin_, &history_, &property, &callbacks, &guid, &seq, &clock_,
                                   &registry_) != WRITERHISTORY_RETCODE_OK) {
            error_ = std::string("the history could not be created on ") + (dsn != nullptr ? dsn : "memory");
            history_ = nullptr;
        } else if (dsn != nullptr) {
            DLDRIVEROdbc &driver = static_cast<WriterHistoryOdbcHistory *>(history_)->connection->driver;
            benchCount = {driver.SQLExecute, driver.SQLTransact, 0, 0};
            driver.SQLExecute = Bench_countExecute;
            driver.SQLTransact = Bench_countTransact;
        }
    }
    ~DurableWriter() {
        if (history_ != nullptr) {
            plugin_->destroyHistory(plugin_, history_);
        }
        if (registryMade_) {
            PRESPsWriterHistoryPluginList_delete(&registry_);
        }
    }
    const std::string &error() const { return error_; }

    // One write of the next instance in turn, its loan back, everything acknowledged.
    bool write() {
        const MIGKeyHash keyHash = Bench_key(static_cast<uint32_t>(written_ % BENCH_INSTANCES) + 1);
        int32_t count = 0;
        WriterHistorySample *sample = nullptr;
        int32_t session = 0;
        const uint32_t masks[2] = {0, 0};
        if (plugin_->addSample(plugin_, &count, &sample, &session, nullptr, nullptr, history_,
                               WRITERHISTORY_SAMPLE_KIND_WRITE, &keyHash, nullptr, 0, &userSample_, nullptr,
                               masks, nullptr, nullptr, nullptr, 1) != WRITERHISTORY_RETCODE_OK ||
            sample == nullptr) {
            return false;
        }
        ++written_;
        int32_t reclaimed = 0;
        if (plugin_->returnSampleLoan(plugin_, &reclaimed, history_, sample, nullptr) !=
            WRITERHISTORY_RETCODE_OK) {
            return false;
        }
        REDASequenceNumber next;
        REDASequenceNumber_fromInt64(&next, written_ + 1);
        return plugin_->changeFirstNonReclaimableSn(plugin_, &reclaimed, nullptr, history_, 0, &next,
                                                    nullptr) == WRITERHISTORY_RETCODE_OK;
    }

private:
    PRESPsWriterHistoryPluginList registry_{};
    bool registryMade_ = false;
    WriterHistoryPlugin *plugin_ = nullptr;
    WriterHistoryPluginHistory *history_ = nullptr;
    benchsupport::BenchBufferPool listener_;
    PRESPsServiceEncapsulationInfo encapsulation_{};
    WriterHistorySizeAndAlignment sampleSize_ = {64, 4};
    WriterHistorySizeAndAlignment keySize_ = {20, 4};
    int32_t noSession_ = 0;
    QAVClock clock_{};
    int userSample_ = 0;
    int64_t written_ = 0;
    std::string error_;
};

void BM_Write(benchmark::State &state, const char *dsnVariable, int32_t historyKind) {
    const char *dsn = nullptr;
    if (dsnVariable != nullptr) {
        dsn = Bench_dsn(dsnVariable);
        if (dsn == nullptr) {
            state.SkipWithError((std::string(dsnVariable) + " is not set").c_str());
            for (auto _ : state) {
            }
            return;
        }
    }
    static uint32_t objectId = 0x100;
    DurableWriter writer(dsn, historyKind, ++objectId);
    if (!writer.error().empty()) {
        state.SkipWithError(writer.error().c_str());
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state) {
        if (!writer.write()) {
            state.SkipWithError("the history refused a sample");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (dsn != nullptr && state.iterations() > 0) {
        const double writes = static_cast<double>(state.iterations());
        state.counters["statements_per_write"] = static_cast<double>(benchCount.executions) / writes;
        state.counters["commits_per_write"] = static_cast<double>(benchCount.commits) / writes;
    }
}

// One connection in manual commit with a prepared INSERT of {sequence number, 32 octets}.
class InsertCommitLoop {
public:
    explicit InsertCommitLoop(const char *dsn) {
        if (!DLDRIVEROdbc_load(&odbc_, "odbc")) {
            error_ = "the driver manager could not be loaded";
            return;
        }
        loaded_ = true;
        if (!SQL_SUCCEEDED(odbc_.SQLAllocEnv(&environment_)) ||
            !SQL_SUCCEEDED(odbc_.SQLAllocConnect(environment_, &connection_)) ||
            !SQL_SUCCEEDED(odbc_.SQLConnect(connection_, (SQLCHAR *)dsn, SQL_NTS, (SQLCHAR *)"", SQL_NTS,
                                            (SQLCHAR *)"", SQL_NTS))) {
            error_ = std::string("no connection to ") + dsn;
            return;
        }
        connected_ = true;
        odbc_.SQLSetConnectOption(connection_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
        odbc_.SQLAllocStmt(connection_, &statement_);
        run("DROP TABLE IF EXISTS bench_floor");
        if (!run("CREATE TABLE bench_floor (sn BIGINT NOT NULL PRIMARY KEY, data VARBINARY(64))") ||
            !SQL_SUCCEEDED(
                odbc_.SQLPrepare(statement_, (SQLCHAR *)"INSERT INTO bench_floor VALUES (?,?)", SQL_NTS)) ||
            !SQL_SUCCEEDED(odbc_.SQLBindParameter(statement_, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT,
                                                  0, 0, &sn_, 0, nullptr)) ||
            !SQL_SUCCEEDED(odbc_.SQLBindParameter(statement_, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY,
                                                  64, 0, data_, 64, &dataLength_))) {
            error_ = "the floor's table or statement could not be made";
        }
        memset(data_, 0x5a, sizeof(data_));
    }
    ~InsertCommitLoop() {
        if (statement_ != SQL_NULL_HSTMT) {
            odbc_.SQLFreeStmt(statement_, SQL_DROP);
            statement_ = SQL_NULL_HSTMT;
            odbc_.SQLAllocStmt(connection_, &statement_);
            run("DROP TABLE bench_floor");
            odbc_.SQLFreeStmt(statement_, SQL_DROP);
        }
        if (connected_) {
            odbc_.SQLDisconnect(connection_);
        }
        if (connection_ != SQL_NULL_HDBC) {
            odbc_.SQLFreeConnect(connection_);
        }
        if (environment_ != SQL_NULL_HENV) {
            odbc_.SQLFreeEnv(environment_);
        }
        if (loaded_) {
            DLDRIVEROdbc_unload(&odbc_);
        }
    }
    const std::string &error() const { return error_; }
    bool insert() {
        ++sn_;
        return SQL_SUCCEEDED(odbc_.SQLExecute(statement_)) &&
               SQL_SUCCEEDED(odbc_.SQLTransact(environment_, connection_, SQL_COMMIT));
    }

private:
    bool run(const char *sql) {
        const bool ok = SQL_SUCCEEDED(odbc_.SQLExecDirect(statement_, (SQLCHAR *)sql, SQL_NTS));
        odbc_.SQLFreeStmt(statement_, SQL_CLOSE);
        odbc_.SQLTransact(environment_, connection_, ok ? SQL_COMMIT : SQL_ROLLBACK);
        return ok;
    }

    DLDRIVEROdbc odbc_{};
    bool loaded_ = false;
    bool connected_ = false;
    SQLHENV environment_ = SQL_NULL_HENV;
    SQLHDBC connection_ = SQL_NULL_HDBC;
    SQLHSTMT statement_ = SQL_NULL_HSTMT;
    int64_t sn_ = 0;
    unsigned char data_[64];
    SQLLEN dataLength_ = 32;
    std::string error_;
};

void BM_InsertCommitFloor(benchmark::State &state, const char *dsnVariable) {
    const char *dsn = Bench_dsn(dsnVariable);
    if (dsn == nullptr) {
        state.SkipWithError((std::string(dsnVariable) + " is not set").c_str());
        for (auto _ : state) {
        }
        return;
    }
    InsertCommitLoop loop(dsn);
    if (!loop.error().empty()) {
        state.SkipWithError(loop.error().c_str());
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state) {
        if (!loop.insert()) {
            state.SkipWithError("an insert or its commit failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_Write, memory_keep_last, nullptr, WRITERHISTORY_HISTORY_KIND_KEEP_LAST)->UseRealTime();
BENCHMARK_CAPTURE(BM_Write, memory_keep_all, nullptr, WRITERHISTORY_HISTORY_KIND_KEEP_ALL)->UseRealTime();
BENCHMARK_CAPTURE(BM_Write, sqlite_keep_last, "VORN_TEST_ODBC_SQLITE_DSN",
                  WRITERHISTORY_HISTORY_KIND_KEEP_LAST)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Write, sqlite_keep_all, "VORN_TEST_ODBC_SQLITE_DSN", WRITERHISTORY_HISTORY_KIND_KEEP_ALL)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Write, mariadb_keep_last, "VORN_TEST_ODBC_MARIADB_DSN",
                  WRITERHISTORY_HISTORY_KIND_KEEP_LAST)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Write, mariadb_keep_all, "VORN_TEST_ODBC_MARIADB_DSN",
                  WRITERHISTORY_HISTORY_KIND_KEEP_ALL)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_InsertCommitFloor, sqlite_insert_commit_floor, "VORN_TEST_ODBC_SQLITE_DSN")
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_InsertCommitFloor, mariadb_insert_commit_floor, "VORN_TEST_ODBC_MARIADB_DSN")
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace
