// A durable writer whose SQLite file is on a disk that fills up: the write that no longer fits
// fails and leaves nothing behind, its number is not given again, and writes go on once there is
// room. Mounts a tmpfs: runs inside scripts/netns (a private mount namespace).

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/tests/odbc_history_fixture.h"
#include "odbc_history/tests/process/odbc_small_disk.h"
#include "platform/tests/log_capture.h"

namespace {

constexpr int32_t DATA_SIZE = 1000;

// Samples of DATA_SIZE octets, so that a small disk fills after a few hundred.
int32_t OdbcFullDisk_initializeSample(WriterHistoryCallbacks *, WriterHistorySample *sample,
                                      WriterHistoryInstance *instance, int32_t, int32_t, const void *,
                                      const void *) {
    if (instance != nullptr) {
        sample->instance = instance;
    }
    if (sample->serializedData != nullptr && sample->serializedData[0].buffer.pointer != nullptr) {
        memset(sample->serializedData[0].buffer.pointer, static_cast<int>(sample->sn.low & 0x7f), DATA_SIZE);
        sample->serializedData[0].buffer.length = DATA_SIZE;
    }
    return 0;
}

class OdbcFullDiskTest : public OdbcHistoryFixture {
protected:
    void SetUp() override {
        OdbcHistoryFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const std::string problem = disk_.make(GetParam(), 640);
        if (!problem.empty()) {
            GTEST_SKIP() << problem;
        }
        dsn_ = OdbcSmallDisk::DSN;
        attributes_ = {{"dsn", dsn_}, {"cleanup_on_destroy", "1"}, {"restore", "0"}};
        sampleSize_ = {DATA_SIZE, 4};
        callbacks_.initializeSample = OdbcFullDisk_initializeSample;
    }
    void TearDown() override {
        OdbcHistoryFixture::TearDown();
        history_ = nullptr;
    }
    long long rows(const std::string &where) {
        return queryNumber("SELECT COUNT(*) FROM WS" + std::string(h()->id) + where);
    }

    OdbcSmallDisk disk_;
};

TEST_P(OdbcFullDiskTest, AWriteThatDoesNotFitLeavesNoRowAndWritesResumeOnceThereIsRoom) {
    ASSERT_EQ(0, create(0x990));
    std::vector<uint32_t> acknowledged;
    int32_t code = 0;
    for (int i = 0; i < 5000 && (code = add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1)) == 0; ++i) {
        acknowledged.push_back(lastSn_);
    }
    ASSERT_EQ(WRITERHISTORY_RETCODE_ERROR, code) << "the disk never filled";
    ASSERT_FALSE(acknowledged.empty());
    const uint32_t failed = acknowledged.back() + 1;
    EXPECT_EQ(0, rows(" WHERE sn_low=" + std::to_string(failed))) << "the failed write's row stayed";
    EXPECT_EQ(static_cast<long long>(acknowledged.size()), rows(""));

    ASSERT_TRUE(disk_.resize(16384));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1)) << "write " << i << " once there is room";
        EXPECT_GT(lastSn_, failed) << "a number given up was given again";
        acknowledged.push_back(lastSn_);
    }
    EXPECT_EQ(static_cast<long long>(acknowledged.size()), rows(""));
    EXPECT_EQ(0, rows(" WHERE sn_low=" + std::to_string(failed)));

    // A restart finds every acknowledged sample and numbers on after them.
    h()->cleanupOnDestroy = 0;  // the tables stay
    EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
    history_ = nullptr;
    attributes_[2].value = "1";  // restore
    ASSERT_EQ(0, create(0x990));
    EXPECT_EQ(static_cast<long long>(acknowledged.size()), rows(""));
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
    EXPECT_EQ(acknowledged.back() + 1, lastSn_);
}

// Keep-last 2 of three instances, every instance at its depth, then the disk is filled: a write
// that deletes its instance's oldest row for its own fails with the transaction, and the history
// goes on serving the oldest row it kept; once there is room the next write removes that row.
TEST_P(OdbcFullDiskTest, AKeepLastWriteThatDoesNotFitKeepsTheSampleItMadeRoomWith) {
    property_.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_LAST;
    property_.historyDepth = 2;
    attributes_.push_back({"in_memory_state", "1"});
    ASSERT_EQ(0, create(0x991));
    for (uint8_t i = 0; i < 6; ++i) {
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, static_cast<uint8_t>(1 + i % 3)));
    }
    ASSERT_TRUE(disk_.fill());
    int32_t code = 0;
    for (int i = 0; i < 50 && (code = add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1)) == 0; ++i) {
    }
    ASSERT_EQ(WRITERHISTORY_RETCODE_ERROR, code) << "the full disk took every write";
    const long long oldest =
        queryNumber("SELECT MIN(sn_low) FROM WS" + std::string(h()->id) + " WHERE sn_low % 3 = 1");
    EXPECT_EQ(6, rows(""));
    EXPECT_EQ(6u, h()->sampleCount);
    REDASequenceNumber first = {};
    ASSERT_EQ(0, plugin_->getFirstAvailableSn(plugin_, &first, nullptr, history_, 1, nullptr));
    EXPECT_EQ(queryNumber("SELECT MIN(sn_low) FROM WS" + std::string(h()->id)), first.low);

    disk_.unfill();
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
    EXPECT_EQ(0, rows(" WHERE sn_low=" + std::to_string(oldest)))
        << "the oldest sample of the instance stayed";
    EXPECT_EQ(6, rows(""));
    EXPECT_EQ(6u, h()->sampleCount);
}

// Every write of a full disk fails alike: each line of the history is said at most once a second
// (the lines not said are counted for the next one), not once per write, and the rollback SQLite
// refuses after it ended the transaction itself is not said at all.
TEST_P(OdbcFullDiskTest, FailedWritesOfAFullDiskSayEachLineAtMostOnceASecond) {
    ASSERT_EQ(0, create(0x992));
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
    ASSERT_TRUE(disk_.fill());
    LogCapture log(&QAVLog_g_maskWriterHistory);
    const auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (int i = 0; i < 40; ++i) {
        failed += add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1) != 0 ? 1 : 0;
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(40, failed) << "the full disk took a write";
    std::map<std::string, int> said;
    for (const std::string &line : log.lines()) {
        ++said[line];
        EXPECT_EQ(std::string::npos, line.find("cannot rollback")) << line;
    }
    ASSERT_FALSE(said.empty());
    for (const auto &[line, times] : said) {
        EXPECT_LE(times, seconds + 1) << line;
    }
    // Once a second has gone, a failure said again tells how many were not said in between.
    bool counted = false;
    for (int i = 0; i < 60 && !counted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_NE(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
        counted = log.text().find("more times since it was said last") != std::string::npos;
    }
    EXPECT_TRUE(counted) << log.text();
    disk_.unfill();
}

INSTANTIATE_TEST_SUITE_P(Sqlite, OdbcFullDiskTest, ::testing::Values("VORN_TEST_ODBC_SQLITE_DSN"));

}  // namespace
