// A durable writer that comes back: its history is rebuilt from the tables a killed process left,
// on SQLite and MariaDB. The writing process is a child that kills itself with SIGKILL, so
// nothing of the orderly teardown runs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/tests/odbc_history_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

// A binding whose column binds fail on a statement whose last direct text begins with a given
// prefix: a bind that fails after its query ran.
struct BindFault {
    DLDRIVEROdbcBindColFunction bindCol = nullptr;
    DLDRIVEROdbcExecDirectFunction execDirect = nullptr;
    std::map<SQLHSTMT, std::string> lastText;
    const char *failAfter = nullptr;
};
BindFault bindFault;

SQLRETURN BindFault_bindCol(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER value,
                            SQLLEN length, SQLLEN *indicator) {
    if (bindFault.failAfter != nullptr && bindFault.lastText[statement].rfind(bindFault.failAfter, 0) == 0) {
        return SQL_ERROR;
    }
    return bindFault.bindCol(statement, column, type, value, length, indicator);
}

SQLRETURN BindFault_execDirect(SQLHSTMT statement, SQLCHAR *text, SQLINTEGER length) {
    bindFault.lastText[statement] = reinterpret_cast<const char *>(text);
    return bindFault.execDirect(statement, text, length);
}

// Puts the stand-ins into a connection's binding and the real entry points back however the test
// ends.
class BindFaultGuard {
public:
    explicit BindFaultGuard(DLDRIVEROdbc *driver) : driver_(driver) {
        bindFault.bindCol = driver->SQLBindCol;
        bindFault.execDirect = driver->SQLExecDirect;
        driver->SQLBindCol = BindFault_bindCol;
        driver->SQLExecDirect = BindFault_execDirect;
    }
    ~BindFaultGuard() {
        driver_->SQLBindCol = bindFault.bindCol;
        driver_->SQLExecDirect = bindFault.execDirect;
        bindFault = BindFault{};
    }

private:
    DLDRIVEROdbc *driver_;
};

class OdbcHistoryRestoreTest : public OdbcHistoryFixture {
protected:
    void SetUp() override {
        OdbcHistoryFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        hostId_ = 0x7474;
        property_.samples = {4, 32, -1};
        attributes_.push_back({"in_memory_state", "1"});
    }
    // restore "0" starts empty (and drops what an earlier run of the test left); the tables stay
    // after destruction unless cleanup is asked for.
    int32_t create(const char *restore, const char *inMemoryState, const char *cleanup) {
        attributes_[1].value = cleanup;
        attributes_[2].value = restore;
        attributes_[3].value = inMemoryState;
        return OdbcHistoryFixture::create(objectId_);
    }
    // In a child: samples 1-8 alternating over instances 1 and 2, then 9 and 10 inside a coherent
    // set that never ends; then the child kills itself. 0 when it died as planned.
    int writeAndDie() {
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            int failed = create("0", "1", "0") != 0;
            for (uint8_t i = 0; i < 8 && !failed; ++i) {
                failed = add(WRITERHISTORY_SAMPLE_KIND_WRITE, static_cast<uint8_t>(1 + i % 2)) != 0;
            }
            failed = failed || plugin_->beginCoherentChanges(plugin_, history_) != 0 ||
                     add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1) != 0 ||
                     add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2) != 0;
            if (failed) {
                _exit(3);
            }
            raise(SIGKILL);
            _exit(4);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) {
            return -1;
        }
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : status;
    }
    uint32_t lastAvailable() {
        REDASequenceNumber sn = {};
        EXPECT_EQ(0, plugin_->getLastAvailableSn(plugin_, &sn, history_, 1, nullptr));
        return sn.low;
    }

    uint32_t objectId_ = 0x700;
};

// The killed writer's unfinished coherent set goes, its numbers are not given again, and what it
// wrote before counts as delivered; with and without in-memory state.
TEST_P(OdbcHistoryRestoreTest, AWriterKilledInsideACoherentSetContinuesAfterItsLastFinishedSample) {
    for (const char *inMemoryState : {"1", "0"}) {
        SCOPED_TRACE(std::string("in_memory_state ") + inMemoryState);
        ++objectId_;
        ASSERT_EQ(0, writeAndDie());
        ASSERT_EQ(0, create("1", inMemoryState, "1"));
        EXPECT_EQ(8u, lastAvailable());
        EXPECT_EQ("1:4 2:4 3:4 4:4 5:4 6:4 7:4 8:4", sampleStates());
        EXPECT_EQ(2u, h()->instanceCount);
        EXPECT_EQ(2u, h()->registeredInstanceCount) << "unregistering counts down from it";
        REDASequenceNumber first = {};
        EXPECT_EQ(0, plugin_->getFirstAvailableSn(plugin_, &first, nullptr, history_, 1, nullptr));
        EXPECT_EQ(1u, first.low);
        int32_t nonReclaimable = -1;
        EXPECT_EQ(0, plugin_->getNonReclaimableSamplesCount(plugin_, &nonReclaimable, history_, 1, nullptr));
        EXPECT_EQ(0, nonReclaimable);
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
        EXPECT_EQ(11u, lastSn_);
        EXPECT_EQ(11u, lastAvailable());
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
    }
}

// A writer that purged the instance of its newest samples, then restarted, does not give their
// numbers again: with another instance's sample left (the newest row is older than what was given
// out) and with nothing left; with and without in-memory state.
TEST_P(OdbcHistoryRestoreTest, ARestartAfterPurgingTheNewestSamplesNumbersOnAfterThem) {
    for (const bool othersLeft : {true, false}) {
        for (const char *inMemoryState : {"1", "0"}) {
            SCOPED_TRACE(std::string(othersLeft ? "a sample left" : "nothing left") + ", in_memory_state " +
                         inMemoryState);
            ++objectId_;
            ASSERT_EQ(0, create("0", inMemoryState, "0"));
            if (othersLeft) {
                ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
            }
            ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
            ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
            const uint32_t given = lastSn_;
            const MIGKeyHash purged = odbcTestKey(2);
            ASSERT_EQ(0, plugin_->purgeInstance(plugin_, history_, &purged));
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;

            ASSERT_EQ(0, create("1", inMemoryState, "1"));
            EXPECT_EQ(given, lastAvailable());
            ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
            EXPECT_EQ(given + 1, lastSn_);
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;
        }
    }
}

// A sample whose instance row is missing (a commit that never ran left it so) does not keep the
// whole history from being restored, nor is it lost: the restart skips it, saying so in one line
// that names it, keeps it in its table and numbers on after it; once its instance row is mended,
// the next restart restores it. The end of a coherent set has no instance and is restored all
// along. A reader that asks for a skipped sample meanwhile is told it is gone. With and without
// in-memory state.
TEST_P(OdbcHistoryRestoreTest, ARestartKeepsTheSamplesWhoseInstanceRowIsMissingUntilItIsMended) {
    for (const char *inMemoryState : {"1", "0"}) {
        SCOPED_TRACE(std::string("in_memory_state ") + inMemoryState);
        ++objectId_;
        ASSERT_EQ(0, create("0", inMemoryState, "0"));
        for (const uint8_t key : {1, 2, 1}) {
            ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, key));
        }
        ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, history_));
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, 0));  // 5, of no instance
        const std::string id = h()->id;
        const std::string lost =
            " WHERE instance_key_hash NOT IN (SELECT instance_key_hash FROM WS" + id + " WHERE sn_low = 2)";
        {  // a copy of the rows to delete, left by an earlier run or not
            const std::string drop = "DROP TABLE KI" + id;
            h()->connection->driver.SQLExecDirect(h()->hStmt, (SQLCHAR *)drop.c_str(), SQL_NTS);
            h()->connection->driver.SQLFreeStmt(h()->hStmt, SQL_CLOSE);
        }
        execute("CREATE TABLE KI" + id + " AS SELECT * FROM WI" + id + lost);
        execute("DELETE FROM WI" + id + lost);
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;

        {
            LogCapture log(&QAVLog_g_maskWriterHistory);
            ASSERT_EQ(0, create("1", inMemoryState, "0")) << log.text();
            std::vector<std::string> said;
            for (const std::string &line : log.lines()) {
                if (line.find("not restored") != std::string::npos) {
                    said.push_back(line);
                }
            }
            EXPECT_EQ(
                (std::vector<std::string>{
                    "WriterHistoryOdbcRestore_restoreSamples:!2 stored rows are not restored: they stay in "
                    "WS" +
                    id +
                    ", skipped, and are restored once mended: (0,1) has no instance row, "
                    "(0,3) has no instance row\n"}),
                said)
                << log.text();
        }
        EXPECT_EQ(5, queryNumber("SELECT COUNT(*) FROM WS" + id)) << "the skipped rows stay";
        EXPECT_EQ(3u, h()->sampleCount);
        EXPECT_NE(nullptr, h()->pendingEndCoherentSample) << "the end of the coherent set was skipped";
        {
            LogCapture log(&QAVLog_g_maskWriterHistory);
            WriterHistorySample *sample = nullptr;
            REDASequenceNumber first = {}, next = {}, firstVirtual = {}, nextVirtual = {};
            const REDASequenceNumber skipped = {0, 3};
            EXPECT_EQ(WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND,
                      plugin_->findSample(plugin_, &sample, &first, &next, &firstVirtual, &nextVirtual,
                                          history_, 0, &skipped, &clock_.now));
            EXPECT_EQ(nullptr, sample);
            EXPECT_NE(std::string::npos, log.text().find("(0,3) is refused (its instance row is missing)"))
                << log.text();
        }
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
        EXPECT_EQ(6u, lastSn_);
        execute("INSERT INTO WI" + id + " SELECT * FROM KI" + id);  // the operator mends the table
        execute("DROP TABLE KI" + id);
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;

        {
            LogCapture log(&QAVLog_g_maskWriterHistory);
            ASSERT_EQ(0, create("1", inMemoryState, "1")) << log.text();
            EXPECT_EQ(std::string::npos, log.text().find("not restored")) << log.text();
        }
        EXPECT_EQ(6u, h()->sampleCount);
        EXPECT_EQ(2u, h()->instanceCount);
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
        EXPECT_EQ(7u, lastSn_);
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
    }
}

// The line of the rows a restore skips names 8 of them; from the ninth on it counts the rest.
TEST_P(OdbcHistoryRestoreTest, TheLineOfSkippedRowsNamesEightAndCountsTheRest) {
    for (const int skipped : {8, 9}) {
        SCOPED_TRACE(std::to_string(skipped) + " rows skipped");
        ++objectId_;
        ASSERT_EQ(0, create("0", "1", "0"));
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
        for (int i = 0; i < skipped; ++i) {
            ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 3));
        }
        const std::string id = h()->id;
        execute("DELETE FROM WI" + id + " WHERE instance_key_hash IN (SELECT instance_key_hash FROM WS" + id +
                " WHERE sn_low = 2)");
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
        LogCapture log(&QAVLog_g_maskWriterHistory);
        ASSERT_EQ(0, create("1", "1", "1")) << log.text();
        std::string line;
        for (const std::string &l : log.lines()) {
            if (l.find("not restored") != std::string::npos) {
                EXPECT_TRUE(line.empty()) << "a second line: " << l;
                line = l;
            }
        }
        EXPECT_EQ(0u, line.find("WriterHistoryOdbcRestore_restoreSamples:!" + std::to_string(skipped) +
                                " stored rows are not restored"))
            << line;
        size_t named = 0;
        for (size_t at = line.find("has no instance row"); at != std::string::npos;
             at = line.find("has no instance row", at + 1)) {
            ++named;
        }
        EXPECT_EQ(8u, named) << line;
        EXPECT_NE(std::string::npos, line.find("(0,9) has no instance row")) << line;
        // Only rows past the eighth are counted apart: at 8 the line ends with the eighth.
        const std::string end =
            skipped > 8 ? "(0,9) has no instance row, and 1 more\n" : "(0,9) has no instance row\n";
        EXPECT_TRUE(line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0)
            << line;
        EXPECT_EQ(skipped > 8, line.find(" more") != std::string::npos) << line;
        EXPECT_EQ(1u, h()->sampleCount);
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
    }
}

// Numbers given out are never given again, whatever took their rows before a restart: a restore
// that discarded an unfinished coherent set, then a second restart with nothing written; lifespan
// pruning that took the newest write while an older dispose stayed; a volatile history that let its
// newest sample go while an older one still waited for acknowledgement.
TEST_P(OdbcHistoryRestoreTest, ARestartNumbersOnAfterRowsThatWentBeforeIt) {
    for (const char *inMemoryState : {"1", "0"}) {
        SCOPED_TRACE(std::string("in_memory_state ") + inMemoryState);
        {
            SCOPED_TRACE("second restart after a discarded coherent set");
            ++objectId_;
            ASSERT_EQ(0, writeAndDie());
            ASSERT_EQ(0, create("1", inMemoryState, "0"));
            EXPECT_EQ(8u, lastAvailable());
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;
            ASSERT_EQ(0, create("1", inMemoryState, "1"));
            ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
            EXPECT_EQ(11u, lastSn_);
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;
        }
        {
            SCOPED_TRACE("lifespan took the newest write, an older dispose stayed");
            ++objectId_;
            property_.lifespan = odbcTestTime(10);
            ASSERT_EQ(0, create("0", inMemoryState, "0"));
            ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
            ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_DISPOSE, 1));
            ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
            clock_.now = odbcTestTime(120);
            h()->now = clock_.now;
            int instanceRemoved = 0, sampleRemoved = 0;
            ASSERT_EQ(1, WriterHistoryOdbcPlugin_pruneLifespan(&instanceRemoved, &sampleRemoved, h()));
            EXPECT_EQ(2, queryNumber(std::string("SELECT MAX(sn_low) + COUNT(*) - 1 FROM WS") + h()->id))
                << "only the dispose is left";
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;
            property_.lifespan = QAVClockTime_INFINITE;
            clock_.now = odbcTestTime(100);
            ASSERT_EQ(0, create("1", inMemoryState, "1"));
            ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
            EXPECT_EQ(4u, lastSn_);
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;
        }
        {
            SCOPED_TRACE("a volatile history let its newest sample go, an older one waits");
            ++objectId_;
            property_.durabilityKind = 0;
            ASSERT_EQ(0, create("0", inMemoryState, "0"));
            ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
            ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
            int32_t reclaimed = 0;
            const REDASequenceNumber newest = {0, 2};
            ASSERT_EQ(0, plugin_->makeSampleReclaimable(plugin_, &reclaimed, history_, nullptr, 0, &newest,
                                                        nullptr));
            EXPECT_EQ("1:2", sampleStates());  // 1 still waits for acknowledgement
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;
            ASSERT_EQ(0, create("1", inMemoryState, "1"));
            property_.durabilityKind = 1;
            ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
            EXPECT_EQ(3u, lastSn_);
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;
        }
    }
}

// A restart gives each instance back in the state its last sample left it, whatever rows the run
// before had to write for it: an instance written again after a dispose is alive (a restart with
// a deadline checks it), one disposed again after it was disposed and unregistered is registered.
// The first run has no deadline, so no write needs the row for the deadline's sake.
TEST_P(OdbcHistoryRestoreTest, ARestartFindsEachInstanceInTheStateItsLastSampleLeft) {
    struct Case {
        const char *name;
        std::vector<int32_t> kinds;  // of instance 1, in order
        int32_t registered;
        int32_t missesDeadline;
    };
    const int32_t W = WRITERHISTORY_SAMPLE_KIND_WRITE, D = WRITERHISTORY_SAMPLE_KIND_DISPOSE,
                  U = WRITERHISTORY_SAMPLE_KIND_UNREGISTER;
    const Case cases[] = {
        {"written after a dispose", {W, D, W}, 1, 1},
        {"written after an unregister", {W, U, W}, 1, 1},
        {"disposed again after dispose and unregister", {W, D, U, D}, 1, 0},
        {"disposed and unregistered", {W, D, U}, 0, 0},
    };
    for (const char *inMemoryState : {"1", "0"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", in_memory_state " + inMemoryState);
            ++objectId_;
            property_.deadlinePeriod = QAVClockTime_INFINITE;
            clock_.now = odbcTestTime(100);
            ASSERT_EQ(0, create("0", inMemoryState, "0"));
            for (const int32_t kind : c.kinds) {
                ASSERT_EQ(0, add(kind, 1));
            }
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;

            property_.deadlinePeriod = odbcTestTime(1);
            ASSERT_EQ(0, create("1", inMemoryState, "1"));
            WriterHistoryInstance *instance = nullptr;
            const MIGKeyHash key = odbcTestKey(1);
            ASSERT_EQ(0, plugin_->findInstance(plugin_, &instance, history_, &key, 1));
            ASSERT_NE(nullptr, instance);
            EXPECT_EQ(c.registered, instance->registered);
            clock_.now = odbcTestTime(102);
            int32_t missed = -1;
            MIGKeyHash missedKey = {};
            QAVClockTime next = {};
            ASSERT_EQ(0, plugin_->checkDeadline(plugin_, &missed, &missedKey, &next, history_, &clock_.now));
            EXPECT_EQ(c.missesDeadline, missed);
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;
        }
    }
    property_.deadlinePeriod = QAVClockTime_INFINITE;
}

// A restart under tighter limits prunes while restoring: keep last 3 keeps the newest three of
// each instance; more instances stored than allowed refuses the restore.
TEST_P(OdbcHistoryRestoreTest, ARestartUnderTighterLimitsPrunesOrRefuses) {
    ASSERT_EQ(0, writeAndDie());
    property_.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_LAST;
    property_.historyDepth = 3;
    ASSERT_EQ(0, create("1", "1", "0"));
    EXPECT_EQ("3:4 4:4 5:4 6:4 7:4 8:4", sampleStates());
    EXPECT_EQ(8u, lastAvailable());
    EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
    history_ = nullptr;

    property_.instances = {1, 1, -1};
    EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, create("1", "1", "0"));
    EXPECT_EQ(nullptr, history_);
    property_.instances = {4, -1, -1};
    ASSERT_EQ(0, create("1", "1", "1"));  // drops the tables at the end
}

// A restored history continues after the largest number stored, in its newest row or, with
// nothing stored, in its WH row: one below the largest sequence number is restored and the next
// number is the largest; the largest itself, after which there is no number to continue with,
// is refused.
TEST_P(OdbcHistoryRestoreTest, ARestoreNeedsANumberAfterTheLargestStored) {
    const std::string largestHigh = "2147483647";
    const struct {
        const char *name;
        const char *low;
        bool inWriterHistoryRow;  // else in the newest sample row
        int32_t restored;
    } cases[] = {
        {"newest row one below the largest", "4294967294", false, 0},
        {"newest row the largest", "4294967295", false, WRITERHISTORY_RETCODE_ERROR},
        {"WH row one below the largest", "4294967294", true, 0},
        {"WH row the largest", "4294967295", true, WRITERHISTORY_RETCODE_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, create("0", "1", "0"));
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
        const std::string id = h()->id;
        if (c.inWriterHistoryRow) {
            execute("DELETE FROM WS" + id);
            execute("UPDATE WH SET last_available_sn_high=" + largestHigh +
                    ", last_available_sn_low=" + c.low + " WHERE id='" + id + "'");
        } else {
            execute("UPDATE WS" + id + " SET sn_high=" + largestHigh + ", sn_low=" + c.low +
                    " WHERE sn_low=2");
        }
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
        EXPECT_EQ(c.restored, create("1", "1", "0"));
        if (history_ != nullptr) {
            EXPECT_EQ(INT32_MAX, h()->nextSn.high);
            EXPECT_EQ(UINT32_MAX, h()->nextSn.low);
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;
        }
    }
    ASSERT_EQ(0, create("0", "1", "1"));  // drops the tables at the end
}

// A history stores one end of a coherent set at most: tables that hold two are refused at restore
// with a clear error (they made the restored history loop for ever over its entries).
TEST_P(OdbcHistoryRestoreTest, TablesWithTwoEndsOfACoherentSetAreRefused) {
    ASSERT_EQ(0, create("0", "1", "0"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
    }
    execute("UPDATE WS" + std::string(h()->id) +
            " SET kind=" + std::to_string(WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) + " WHERE sn_low >= 2");
    EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
    history_ = nullptr;
    LogCapture log(&QAVLog_g_maskWriterHistory);
    EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, create("1", "1", "0"));
    EXPECT_NE(std::string::npos, log.text().find("more than one end of a coherent set is stored"))
        << log.text();
    if (history_ != nullptr) {
        return;  // its lists may be looped: nothing more is asked of it
    }
    ASSERT_EQ(0, create("0", "1", "1"));  // drops the tables at the end
}

// Pruning prefers rows already possible (state 4) when asked, else takes the oldest: for one
// instance of four rows [1:1 2:1 3:4 4:1] and for the whole table.
TEST_P(OdbcHistoryRestoreTest, PruningKeepsRowsInStatePossibleFirstWhenAsked) {
    struct Case {
        bool perInstance;
        int keepIfPossibleFirst;
        const char *rowsAfter;
    };
    const Case cases[] = {
        {true, 1, "2:1 4:1 5:1"},  // instance 1 (1, 2, 3, 4) down to 2: 3 goes first, then 1
        {true, 0, "3:4 4:1 5:1"},  // oldest first: 1 and 2
        {false, 1, "4:1 5:1"},     // table (5 rows) down to 2: 3, then 1 and 2
        {false, 0, "4:1 5:1"},     // oldest first
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.perInstance ? "per instance" : "whole table") +
                     ", keep-if-possible first " + std::to_string(c.keepIfPossibleFirst));
        ++objectId_;
        ASSERT_EQ(0, create("0", "0", "1"));
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
        }
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
        // The states a previous run may have left: only sample 3 was acknowledged.
        execute(std::string("UPDATE WS") + h()->id + " SET sample_state=1");
        execute(std::string("UPDATE WS") + h()->id + " SET sample_state=4 WHERE sn_low=3");
        ASSERT_EQ("1:1 2:1 3:4 4:1 5:1", sampleStates());
        EXPECT_EQ(1, c.perInstance
                         ? WriterHistoryOdbcRestore_pruneInstanceSamples(h(), 2, c.keepIfPossibleFirst)
                         : WriterHistoryOdbcRestore_pruneSamples(h(), 2, c.keepIfPossibleFirst));
        EXPECT_EQ(c.rowsAfter, sampleStates());
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
    }
}

// A column bind that fails after its query ran fails the restore and closes that query's cursor: a
// fetch then finds no cursor (a cursor left open holds SQLite's read lock against the history's
// other connection). Keyless with in-memory state, so that each failed restore can run again
// over the same history.
TEST_P(OdbcHistoryRestoreTest, ABindThatFailsAfterItsQueryRanLeavesNoCursorOpen) {
    property_.keyless = 1;
    ASSERT_EQ(0, create("0", "1", "1"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 5));
    }
    const std::string count = std::string("SELECT COUNT(*) FROM WS") + h()->id;
    BindFaultGuard guard(&h()->connection->driver);
    for (const char *query : {"SELECT COUNT(*) FROM WS", "SELECT sn_high,sn_low,source_timestamp_sec",
                              "SELECT sn_high,sn_low,kind", "SELECT sn_high,sn_low, kind"}) {
        SCOPED_TRACE(query);
        bindFault.failAfter = query;
        EXPECT_EQ(0, WriterHistoryOdbcRestore_restoreSamples(h()));
        bindFault.failAfter = nullptr;
        const DLDRIVEROdbc &odbc = h()->connection->driver;
        EXPECT_EQ(SQL_ERROR, odbc.SQLFetch(h()->hStmt)) << "the query's cursor is still open";
        odbc.SQLFreeStmt(h()->hStmt, SQL_CLOSE);
        EXPECT_EQ(3, queryNumber(count));
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, OdbcHistoryRestoreTest, ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));

}  // namespace
