// The strict reliable reader fed the captured traffic of a reliable Cyclone DDS writer
// (wire/tests/corpus/reliable_writer_*): a transient-local history with a hole that the writer
// fills with a GAP, then live samples. After each message the reader acknowledges what the
// independent implementation's own reader acknowledged in the same capture.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commend/srr/sr_reader_service.h"
#include "commend/tests/reader_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

const MIGGuidPrefix CYCLONE_WRITER = {0x0110b746, 0x6fa04185, 0x4fd887b1};
const MIGGuidPrefix CYCLONE_READER = {0x01103691, 0x62f9370e, 0x6933fff1};

std::vector<char> corpusFile(const std::string &name) {
    const std::filesystem::path path =
        std::filesystem::path(VORN_SOURCE_DIR) / "wire" / "tests" / "corpus" / name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The CDR of the capture's samples {int32 key, int32 value}, little-endian.
std::string sampleOctets(int32_t key, int32_t value) {
    std::string octets("\x00\x01\x00\x00", 4);
    octets.append(reinterpret_cast<const char *>(&key), 4);
    octets.append(reinterpret_cast<const char *>(&value), 4);
    return octets;
}

class CommendSrReaderReplayTest : public CommendReaderFixture {
protected:
    CommendSrReaderReplayTest() : CommendReaderFixture(CYCLONE_READER) {}
    void SetUp() override {
        ASSERT_TRUE(participant->ok());
        service = COMMENDSrReaderService_new(participant->database, participant->facade, nullptr,
                                             participant->serviceArea, participant->worker);
        ASSERT_NE(service, nullptr);
    }
    void matchCycloneWriter() {
        ASSERT_TRUE(createReader());
        const COMMENDRemoteWriterProperty property = CommendTest_remoteWriterProperty();
        const MIGGuid writer = {CYCLONE_WRITER, 0x00000102};
        ASSERT_TRUE(service->assertRemoteWriter(service, READER, &writer, &writerHandle, &activityHandle,
                                                &property, participant->worker));
    }
};

TEST_F(CommendSrReaderReplayTest, AcknowledgesACycloneWritersHistoryGapAndLiveSamplesAsItsOwnReaderDid) {
    matchCycloneWriter();
    // What the capture's own reader answered to each message: base and the numbers asked for.
    struct Step {
        const char *file;
        uint32_t base;
        std::vector<uint32_t> asked;
    } steps[] = {
        {"reliable_writer_1_first_heartbeat", 3, {3, 4, 5, 6}},
        {"reliable_writer_2_history_with_gap", 7, {}},
        {"reliable_writer_3_live_data", 8, {}},
        {"reliable_writer_4_live_data", 9, {}},
        {"reliable_writer_5_live_data", 10, {}},
    };
    LogCapture log(&QAVLog_g_maskCommend, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    for (const Step &step : steps) {
        SCOPED_TRACE(step.file);
        network.clearSent();
        parse(corpusFile(step.file));
        const std::vector<CommendSentAck> sent = acks();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, MIG_SUBMESSAGE_ID_ACK);
        EXPECT_EQ(sent[0].ack.readerId, READER);
        EXPECT_EQ(sent[0].ack.writerId, 0x00000102u);
        EXPECT_EQ(sent[0].ack.readerSnState.base.low, step.base);
        EXPECT_EQ(sent[0].bits, step.asked);
        EXPECT_EQ((sent[0].flags & 0x02) != 0, step.asked.empty());
    }
    EXPECT_TRUE(log.lines().empty()) << log.text();

    // The history 3, 5 and 6 (4 declared irrelevant by the GAP), then 7 to 9 live.
    const std::vector<CommendReaderCall> news = recorder.of("new");
    ASSERT_EQ(news.size(), 6u);
    const uint32_t sns[] = {3, 5, 6, 7, 8, 9};
    const int32_t keys[] = {2, 3, 1, 7, 8, 9};
    for (size_t i = 0; i < news.size(); ++i) {
        EXPECT_EQ(news[i].sn.low, sns[i]);
        EXPECT_EQ(news[i].data, sampleOctets(keys[i], (int32_t)sns[i]));
    }
    EXPECT_EQ(news[0].commitSn.low, 4u);
    EXPECT_EQ(news[1].commitSn.low, 4u);  // 4 not yet given up
    ASSERT_GE(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].kind, "commit");  // the first HEARTBEAT starts the window at 3
    EXPECT_EQ(recorder.calls[0].sn.low, 3u);
    const std::vector<CommendReaderCall> commits = recorder.of("commit");
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[1].sn.low, 7u);  // the GAP commits past 6
}

TEST_F(CommendSrReaderReplayTest, ALostLiveSampleIsAskedForByTheNextHeartbeat) {
    matchCycloneWriter();
    for (const char *file : {"reliable_writer_1_first_heartbeat", "reliable_writer_2_history_with_gap"}) {
        parse(corpusFile(file));
    }
    network.clearSent();
    parse(corpusFile("reliable_writer_4_live_data"));  // DATA 8 and HEARTBEAT 3-8; 7 was lost
    std::vector<CommendSentAck> sent = acks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ack.readerSnState.base.low, 7u);
    EXPECT_EQ(sent[0].bits, (std::vector<uint32_t>{7}));
    const std::vector<CommendReaderCall> news = recorder.of("new");
    ASSERT_FALSE(news.empty());
    EXPECT_EQ(news.back().commitSn.low, 7u);  // 8 is taken, nothing commits past 7
    network.clearSent();
    // The repair: its HEARTBEAT's count is older than the one already taken, so only the
    // DATA counts; the next HEARTBEAT is answered with everything acknowledged.
    parse(corpusFile("reliable_writer_3_live_data"));
    EXPECT_TRUE(acks().empty());
    parse(corpusFile("reliable_writer_5_live_data"));
    sent = acks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ack.readerSnState.base.low, 10u);
    EXPECT_EQ(sent[0].ack.readerSnState.numBits, 0);
}

}  // namespace
