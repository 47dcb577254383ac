// Replays the messages in wire/tests/corpus/: RTPS messages captured from two Cyclone DDS
// ddsperf processes (a subscriber and a publisher of its KS topic) talking over loopback
// (see mig_interpreter_peer_test.cpp for how they were captured), and the reliable_writer_*
// messages of a reliable, transient-local Cyclone DDS writer to a late-joining reader
// (commend/tests/peer/capture_reliable_peer.sh). Each message is parsed by
// an interpreter standing for the participant it was sent to; every submessage must be
// accepted and reach exactly the listeners listed below, which were checked against an
// independent dissection of the same octets. The fuzz target's seeds, these captures and
// messages made for the kinds they lack, are walked here too.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/tests/log_capture.h"
#include "wire/tests/mig_interpreter_fixture.h"

namespace {

// The two participants of the capture.
const MIGGuidPrefix SUBSCRIBER = {0x01109918, 0x148044f3, 0x544c0b32};
const MIGGuidPrefix PUBLISHER = {0x011080c0, 0x67370a34, 0xbb9a56b2};

// The participants of the reliable writer's capture.
const MIGGuidPrefix RELIABLE_WRITER = {0x0110b746, 0x6fa04185, 0x4fd887b1};
const MIGGuidPrefix RELIABLE_READER = {0x01103691, 0x62f9370e, 0x6933fff1};

// The built-in endpoints, and the KS topic's writer (publisher) and reader (subscriber); the
// reliable capture's writer and reader.
const MIGTestEndpointPair USER_ENDPOINTS[] = {{"KS", 0x00000c02, 0x00000b07},
                                              {"ReliableCapture", 0x00000102, 0x00000107}};
constexpr int32_t GAP = MIG_SUBMESSAGE_ID_GAP;

constexpr int32_t ACK = MIG_SUBMESSAGE_ID_ACK;
constexpr int32_t HEARTBEAT = MIG_SUBMESSAGE_ID_HEARTBEAT;
constexpr int32_t DATA = MIG_SUBMESSAGE_ID_DATA;

struct ExpectedCall {
    const char *listener;
    int32_t submessageId;
    MIGEntityId readerId;
    MIGEntityId writerId;
    int32_t timestampValid;
};

struct Replay {
    const char *file;
    MIGGuidPrefix sender;
    std::vector<ExpectedCall> calls;
};

const std::vector<Replay> &replays() {
    static const std::vector<Replay> table = {
        {"spdp_announce_multicast",  // INFO_TS, DATA(p)
         SUBSCRIBER,
         {{"SPDP reader", DATA, 0, 0x000100c2, 1}}},
        {"spdp_dispose_multicast",  // INFO_TS, DATA with key hash and status info inline
         SUBSCRIBER,
         {{"SPDP reader", DATA, 0, 0x000100c2, 1}}},
        {"sedp_heartbeat_spdp_reply",  // INFO_DST, HEARTBEAT, INFO_TS, DATA(p)
         SUBSCRIBER,
         {{"SEDP publications reader", HEARTBEAT, 0, 0x000003c2, 0},
          {"SPDP reader", DATA, 0x000100c7, 0x000100c2, 1}}},
        {"acknacks_builtin",  // INFO_DST, 4 ACKNACK
         PUBLISHER,
         {{"SEDP subscriptions writer", ACK, 0x000004c7, 0x000004c2, 0},
          {"participant message writer", ACK, 0x000200c7, 0x000200c2, 0},
          {"type lookup request writer", ACK, 0x000300c4, 0x000300c3, 0},
          {"type lookup reply writer", ACK, 0x000301c4, 0x000301c3, 0}}},
        {"discovery_mixed",  // INFO_DST, 5 ACKNACK, 4 (INFO_TS, DATA), 2 HEARTBEAT
         SUBSCRIBER,
         {{"SEDP publications writer", ACK, 0x000003c7, 0x000003c2, 0},
          {"SEDP subscriptions writer", ACK, 0x000004c7, 0x000004c2, 0},
          {"participant message writer", ACK, 0x000200c7, 0x000200c2, 0},
          {"type lookup request writer", ACK, 0x000300c4, 0x000300c3, 0},
          {"type lookup reply writer", ACK, 0x000301c4, 0x000301c3, 0},
          {"SEDP subscriptions reader", DATA, 0x000004c7, 0x000004c2, 1},
          {"SEDP subscriptions reader", DATA, 0x000004c7, 0x000004c2, 1},
          {"SEDP subscriptions reader", DATA, 0x000004c7, 0x000004c2, 1},
          {"participant message reader", DATA, 0x000200c7, 0x000200c2, 1},
          {"SEDP subscriptions reader", HEARTBEAT, 0x000004c7, 0x000004c2, 1},
          {"participant message reader", HEARTBEAT, 0x000200c7, 0x000200c2, 1}}},
        {"sedp_data_reader_zero",  // INFO_TS, DATA(r), INFO_TS, DATA(w)
         PUBLISHER,
         {{"SEDP subscriptions reader", DATA, 0, 0x000004c2, 1},
          {"SEDP publications reader", DATA, 0, 0x000003c2, 1}}},
        {"user_data_heartbeat_addressed",  // INFO_DST, INFO_TS, DATA, HEARTBEAT
         PUBLISHER,
         {{"KS reader", DATA, 0x00000b07, 0x00000c02, 1},
          {"KS reader", HEARTBEAT, 0x00000b07, 0x00000c02, 1}}},
        {"user_data_heartbeat_reader_zero",  // INFO_TS, DATA, HEARTBEAT
         PUBLISHER,
         {{"KS reader", DATA, 0, 0x00000c02, 1}, {"KS reader", HEARTBEAT, 0, 0x00000c02, 1}}},
        {"user_acknack",  // INFO_DST, ACKNACK
         SUBSCRIBER,
         {{"KS writer", ACK, 0x00000b07, 0x00000c02, 0}}},
        {"sedp_dispose_inline_qos",  // INFO_TS, DATA with key hash and status info inline
         SUBSCRIBER,
         {{"SEDP publications reader", DATA, 0, 0x000003c2, 1}}},
        {"reliable_writer_1_first_heartbeat",  // INFO_DST, HEARTBEAT 3-6
         RELIABLE_WRITER,
         {{"ReliableCapture reader", HEARTBEAT, 0, 0x00000102, 0}}},
        {"reliable_writer_2_history_with_gap",  // INFO_DST, 3 (INFO_TS, DATA), GAP 4, HEARTBEAT
         RELIABLE_WRITER,
         {{"ReliableCapture reader", DATA, 0x00000107, 0x00000102, 1},
          {"ReliableCapture reader", DATA, 0x00000107, 0x00000102, 1},
          {"ReliableCapture reader", DATA, 0x00000107, 0x00000102, 1},
          {"ReliableCapture reader", GAP, 0x00000107, 0x00000102, 1},
          {"ReliableCapture reader", HEARTBEAT, 0x00000107, 0x00000102, 1}}},
        {"reliable_writer_3_live_data",  // INFO_TS, DATA 7, HEARTBEAT
         RELIABLE_WRITER,
         {{"ReliableCapture reader", DATA, 0, 0x00000102, 1},
          {"ReliableCapture reader", HEARTBEAT, 0, 0x00000102, 1}}},
        {"reliable_writer_4_live_data",  // INFO_TS, DATA 8, HEARTBEAT
         RELIABLE_WRITER,
         {{"ReliableCapture reader", DATA, 0, 0x00000102, 1},
          {"ReliableCapture reader", HEARTBEAT, 0, 0x00000102, 1}}},
        {"reliable_writer_5_live_data",  // INFO_TS, DATA 9, HEARTBEAT
         RELIABLE_WRITER,
         {{"ReliableCapture reader", DATA, 0, 0x00000102, 1},
          {"ReliableCapture reader", HEARTBEAT, 0, 0x00000102, 1}}},
    };
    return table;
}

bool isSamePrefix(const MIGGuidPrefix &a, const MIGGuidPrefix &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

std::filesystem::path corpusDirectory() {
    return std::filesystem::path(VORN_SOURCE_DIR) / "wire" / "tests" / "corpus";
}

std::filesystem::path fuzzSeedDirectory() {
    return std::filesystem::path(VORN_SOURCE_DIR) / "fuzz" / "corpus" / "interpreter";
}

// A unit the fuzzer kept: 40 hexadecimal digits, the SHA-1 of its content.
bool isFuzzerFind(const std::string &name) {
    return name.size() == 40 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::vector<char> readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MIGInterpreterReplayTest : public MIGInterpreterFixture {};

TEST_F(MIGInterpreterReplayTest, EveryCapturedMessageIsAcceptedWholeAndReachesItsListeners) {
    MIGInterpreter *atSubscriber = addInterpreter(SUBSCRIBER);
    MIGInterpreter *atPublisher = addInterpreter(PUBLISHER);
    MIGInterpreter *atReliableReader = addInterpreter(RELIABLE_READER);
    ASSERT_NE(atSubscriber, nullptr);
    ASSERT_NE(atPublisher, nullptr);
    ASSERT_NE(atReliableReader, nullptr);
    for (MIGInterpreter *receiver : {atSubscriber, atPublisher, atReliableReader}) {
        listenToEndpoints(MIG_TEST_BUILTIN_ENDPOINTS, receiver);
        listenToEndpoints(USER_ENDPOINTS, receiver);
    }
    std::map<std::string, const Replay *> byFile;
    for (const Replay &replay : replays()) {
        byFile[replay.file] = &replay;
    }

    std::set<std::string> replayed;
    for (const std::filesystem::directory_entry &entry :
         std::filesystem::directory_iterator(corpusDirectory())) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const auto found = byFile.find(name);
        ASSERT_NE(found, byFile.end()) << "a corpus file without expectations";
        const Replay &replay = *found->second;
        const bool toPublisher = isSamePrefix(replay.sender, SUBSCRIBER);
        const bool toReliableReader = isSamePrefix(replay.sender, RELIABLE_WRITER);
        MIGInterpreter *receiver = toReliableReader ? atReliableReader
                                   : toPublisher    ? atPublisher
                                                    : atSubscriber;
        const MIGGuidPrefix receiverPrefix = toReliableReader ? RELIABLE_READER
                                             : toPublisher    ? PUBLISHER
                                                              : SUBSCRIBER;
        const MIGInterpreterStatistics &statistics = receiver->statistics;
        const int32_t walked = statistics.walkedMessageCount.load();

        LogCapture log(&QAVLog_g_maskMig, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
        calls.clear();
        parse(readFile(entry.path()), receiver);

        EXPECT_EQ(statistics.walkedMessageCount.load(), walked + 1);
        EXPECT_EQ(statistics.badSubmessageCount.load(), 0);
        EXPECT_EQ(statistics.badVersionCount.load(), 0);
        EXPECT_TRUE(log.lines().empty()) << log.text();
        ASSERT_EQ(calls.size(), replay.calls.size())
            << CdrTest_hexDump((const uint8_t *)message.data(), message.size(), SIZE_MAX);
        for (size_t i = 0; i < calls.size(); ++i) {
            const MIGTestCall &call = calls[i];
            const ExpectedCall &expected = replay.calls[i];
            SCOPED_TRACE(testing::Message() << "call " << i << " to " << expected.listener);
            EXPECT_EQ(call.listener, expected.listener);
            EXPECT_EQ(call.context.submessageId, expected.submessageId);
            EXPECT_EQ(call.context.readerId, expected.readerId);
            EXPECT_EQ(call.context.writerId, expected.writerId);
            EXPECT_EQ(call.context.timestampValid, expected.timestampValid);
            EXPECT_TRUE(isSamePrefix(call.context.sourceGuidPrefix, replay.sender));
            EXPECT_TRUE(isSamePrefix(call.context.destinationGuidPrefix, receiverPrefix));
            EXPECT_EQ(call.context.sourceVendorId, 0x0110);
            EXPECT_TRUE(readsAsItsKind(call));
        }
        replayed.insert(name);
    }
    EXPECT_EQ(replayed.size(), replays().size()) << "an expected corpus file is missing";
}

// The seeds of the interpreter's fuzz target: the captures above and messages made for the
// kinds the captures lack. Each must be walked whole by the fuzz target's interpreter (the
// publisher's), so that fuzzing starts from accepted messages of every kind. What the fuzzer
// found and kept (named by its SHA-1, as libFuzzer names it) may be refused: it is not a seed.
TEST_F(MIGInterpreterReplayTest, EveryFuzzSeedIsWalkedWholeAndTheSeedsHoldEveryKind) {
    MIGInterpreter *atPublisher = addInterpreter(PUBLISHER);
    ASSERT_NE(atPublisher, nullptr);
    listenToEndpoints(MIG_TEST_BUILTIN_ENDPOINTS, atPublisher);
    listenToEndpoints(USER_ENDPOINTS, atPublisher);
    const MIGInterpreterStatistics &statistics = atPublisher->statistics;
    std::set<int32_t> dispatched;
    int32_t seeds = 0;
    for (const std::filesystem::directory_entry &entry :
         std::filesystem::directory_iterator(fuzzSeedDirectory())) {
        const std::string name = entry.path().filename().string();
        if (isFuzzerFind(name)) {
            continue;
        }
        SCOPED_TRACE(name);
        const int32_t walked = statistics.walkedMessageCount.load();
        LogCapture log(&QAVLog_g_maskMig, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
        calls.clear();
        parse(readFile(entry.path()), atPublisher);
        EXPECT_EQ(statistics.walkedMessageCount.load(), walked + 1);
        EXPECT_TRUE(log.lines().empty()) << log.text();
        for (const MIGTestCall &call : calls) {
            EXPECT_TRUE(readsAsItsKind(call)) << call.listener;
            dispatched.insert(call.context.submessageId);
        }
        ++seeds;
    }
    EXPECT_GT(seeds, 0);
    EXPECT_EQ(statistics.badSubmessageCount.load(), 0);
    EXPECT_EQ(statistics.badVersionCount.load(), 0);
    // Every entity-addressed kind reaches a listener, and every other kind the interpreter
    // reads or skips by name is walked.
    EXPECT_EQ(dispatched, (std::set<int32_t>{
                              MIG_SUBMESSAGE_ID_ACK,
                              MIG_SUBMESSAGE_ID_HEARTBEAT,
                              MIG_SUBMESSAGE_ID_GAP,
                              MIG_SUBMESSAGE_ID_NACK_FRAG,
                              MIG_SUBMESSAGE_ID_HEARTBEAT_FRAG,
                              MIG_SUBMESSAGE_ID_DATA_SESSION,
                              MIG_SUBMESSAGE_ID_DATA,
                              MIG_SUBMESSAGE_ID_DATA_FRAG_X,
                              MIG_SUBMESSAGE_ID_ACK_BATCH,
                              MIG_SUBMESSAGE_ID_DATA_BATCH,
                              MIG_SUBMESSAGE_ID_HEARTBEAT_BATCH,
                              MIG_SUBMESSAGE_ID_ACK_SESSION,
                              MIG_SUBMESSAGE_ID_HEARTBEAT_SESSION,
                          }));
    for (int32_t kind :
         {MIG_SUBMESSAGE_ID_PAD, MIG_SUBMESSAGE_ID_INFO_TS, MIG_SUBMESSAGE_ID_INFO_SRC,
          MIG_SUBMESSAGE_ID_INFO_REPLY_IP4, MIG_SUBMESSAGE_ID_INFO_DST, MIG_SUBMESSAGE_ID_INFO_REPLY,
          MIG_SUBMESSAGE_ID_DATA_FRAG, MIG_SUBMESSAGE_ID_NOKEY_DATA_FRAG}) {
        EXPECT_GT(statistics.submessageCount[kind].load(), 0) << MIGSubmessageId_getName(kind);
    }
}

}  // namespace
