// Writes whose transaction is held across the room they make: an instance that leaves a bounded
// instance cache while a write's transaction holds the database has its row written in that
// transaction.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/tests/odbc_history_fixture.h"
#include "writer_history/registry/plugin_list.h"

namespace {

class OdbcHistoryFailedWriteTest : public OdbcHistoryFixture {
protected:
    void SetUp() override {
        OdbcHistoryFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        hostId_ = 0x5196;
        attributes_.push_back({"in_memory_state", "1"});
    }
    std::string table(const char *prefix) { return prefix + std::string(h()->id); }
    // Every sample below `sn` is acknowledged.
    void acknowledge(uint32_t sn) {
        const REDASequenceNumber bound = {0, sn};
        ASSERT_EQ(
            0, plugin_->changeFirstNonReclaimableSn(plugin_, nullptr, nullptr, history_, 0, &bound, nullptr));
    }
};

// Without in-memory state the instance cache is bounded (32 here). A write of a new instance
// inserts its row, then makes room by the oldest sample, whose instance left the cache long ago:
// reading it back makes another instance leave, whose row is written inside the write's
// transaction. On another connection it would wait for that transaction (SQLite locks the file)
// and fail the write.
TEST_P(OdbcHistoryFailedWriteTest, AnInstanceLeavingTheCacheInsideAWriteHasItsRowWrittenThere) {
    attributes_[3].value = "0";
    attributes_.push_back({"instance_cache_max_size", "32"});
    property_.samples = {4, 40, -1};
    property_.instances = {4, -1, -1};
    ASSERT_EQ(0, create(0x970));
    for (int key = 1; key <= 40; ++key) {
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, static_cast<uint8_t>(key))) << key;
    }
    acknowledge(41);
    for (int key = 41; key <= 45; ++key) {
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, static_cast<uint8_t>(key))) << key;
    }
    EXPECT_EQ(40, queryNumber("SELECT COUNT(*) FROM " + table("WS")));
    EXPECT_EQ(6, queryNumber("SELECT MIN(sn_low) FROM " + table("WS")));
    EXPECT_EQ(45, queryNumber("SELECT COUNT(*) FROM " + table("WI")));
}

INSTANTIATE_TEST_SUITE_P(Sources, OdbcHistoryFailedWriteTest, ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));

}  // namespace
