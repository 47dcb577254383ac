// A writer of the presentation layer whose durable history's SQLite file is on a disk that fills
// up: every write fails, and the history and its driver say so at most once a second with a
// count; the writer adds no line of its own for each failed write, and its deletion with the disk
// still full says in one line how many final disposals it could not record.
//
// Opens sockets and mounts a tmpfs: runs only inside scripts/netns. Needs the databases
// scripts/test starts.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "odbc_history/tests/odbc_database_fixture.h"
#include "odbc_history/tests/process/odbc_small_disk.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_enable_writer.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/writer/ps_writer_common.h"

namespace {

using namespace prestest;

// A reliable writer with the ODBC history first stores one sample for each of a hundred instances
// on a small tmpfs, which is then filled so that three hundred further writes must fail. Lines
// logged meanwhile are tallied by their text and held against the elapsed seconds. Deleting the
// writer while the disk is still full must log a count of the unrecorded disposals, not a line for
// each.
constexpr uint32_t ODBC_WRITER_FULL_DISK_PORT = 24940;
constexpr int32_t INSTANCES = 100;

class OdbcWriterFullDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        // This must come before any participant exists, because make() points ODBCINI at the file
        // that names the data source. The size has to hold the first hundred writes, which the
        // test requires to succeed.
        const std::string problem = disk_.make("VORN_TEST_ODBC_SQLITE_DSN", 640);
        if (!problem.empty()) {
            GTEST_SKIP() << problem;
        }
        ASSERT_TRUE(logger_.ok());
    }
    // The participant goes first, while pairs_ still holds the samples and the disk is still
    // mounted. Member destruction alone would free pairs_ before writing_, as it is declared
    // later.
    void TearDown() override { writing_.reset(); }

    // Returns whether the writer took the sample. The pair is kept in pairs_ even when the write
    // fails, so its address stays valid until the fixture goes.
    bool write(int32_t id, int32_t value) {
        pairs_.push_back(std::make_unique<Pair>(Pair{id, value}));
        PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
        const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
        int32_t failReason = 0;
        return PRESPsWriter_write(reinterpret_cast<PRESPsWriter *>(writer_), &failReason, -1, nullptr,
                                  nullptr, pairs_.back().get(), &params, writing_->worker());
    }

    OdbcSmallDisk disk_;
    PsEndToEndLogger logger_;
    std::unique_ptr<PsEndToEndParticipant> writing_;
    PRESLocalEndpoint *writer_ = nullptr;
    std::vector<std::unique_ptr<Pair>> pairs_;
};

TEST_F(OdbcWriterFullDiskTest, FailedWritesAndTheDeletionsDisposalsAreNotSaidOnceEach) {
    PRESProperty entries[] = {
        {const_cast<char *>(PRES_PS_WRITER_HISTORY_PLUGIN_NAME_PROPERTY),
         const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin"), 0},
        {const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin.dsn"),
         const_cast<char *>(OdbcSmallDisk::DSN), 0},
        {const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin.cleanup_on_destroy"),
         const_cast<char *>("0"), 0},
    };
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.reliability.kind = PRES_RELIABILITY_RELIABLE;
    property.reliability.maxBlockingTime = {0, 0};
    property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
    property.propertyList = {3, 3, entries, 0, 0, nullptr};
    writing_ = std::make_unique<PsEndToEndParticipant>(0x35, ODBC_WRITER_FULL_DISK_PORT);
    ASSERT_TRUE(writing_->start(Pair_plugin()));
    PsEndToEndWriterSpy writerSpy;
    writer_ = writing_->writer(property, &writerSpy);
    ASSERT_NE(writer_, nullptr) << "the writer with the ODBC history was refused";
    // Every instance gets its first sample while there is room, so the later failures concern
    // instances the writer already knows.
    for (int32_t id = 0; id < INSTANCES; ++id) {
        ASSERT_TRUE(write(id, 0)) << id;
    }
    ASSERT_TRUE(disk_.fill());

    // Capture starts after the setup and the fill, so what those logged is not counted.
    LogCapture log;
    QAVLogModuleMask *masks[] = {&QAVLog_g_maskPres, &QAVLog_g_maskWriterHistory, &QAVLog_g_maskDds};
    for (QAVLogModuleMask *mask : masks) {
        log.preserveMask(mask);
        QAVLog_setMask(mask, 0xffffffff, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    }
    const auto start = std::chrono::steady_clock::now();
    constexpr int WRITES = 300;
    int refused = 0;
    // Three rounds over the same instances: i = 0 writes value 1 to id 0, and i = 299 writes value
    // 300 to id 99.
    for (int i = 0; i < WRITES; ++i) {
        refused += write(i % INSTANCES, i + 1) ? 0 : 1;
    }
    // The cast drops the fraction, hence the one added to the limit below: a run of 2.7 seconds
    // gives 2 and allows a line three times, at about 0, 1 and 2 seconds.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(WRITES, refused) << "the full disk took a write";
    std::map<std::string, int> said;
    for (const std::string &line : log.lines()) {
        ++said[line];
    }
    ASSERT_FALSE(said.empty()) << "nothing said the writes failed";
    for (const auto &[line, times] : said) {
        EXPECT_LE(times, seconds + 1) << line;
    }

    // Without this the lines of the failed writes would be searched along with those of the
    // deletion.
    log.clear();
    int32_t failReason = 0;
    ASSERT_TRUE(writing_->table()->destroyLocalEndpoint(writing_->table(), &failReason, nullptr, writer_,
                                                        writing_->worker()))
        << std::hex << failReason;
    writer_ = nullptr;
    size_t disposals = 0;
    bool counted = false;
    for (const std::string &line : log.lines()) {
        // A line that ends in "dispose" stands for a single disposal, and none is accepted.
        disposals += line.find("dispose\n") != std::string::npos ? 1 : 0;
        counted = counted || line.find("record the final dispose of " + std::to_string(INSTANCES) +
                                       " of the "
                                       "writer's instances") != std::string::npos;
    }
    EXPECT_EQ(0u, disposals) << log.text();
    EXPECT_TRUE(counted) << log.text();
    disk_.unfill();
}

}  // namespace
