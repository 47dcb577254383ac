// An active facade over a real UDPv4 transport takes in datagrams longer than the receiver pool's
// buffer (9216 octets by default) whole: another implementation sends the fragments of a large
// sample in datagrams of 13.5 KB and more, up to the UDP limit.
//
// Opens sockets: runs only inside scripts/netns, on ports of its own.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commend/tests/support/input_loss.h"
#include "commend/tests/support/participant.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/interpreter.h"
#include "wire/mig/submessage_format.h"
#include "wire/transports/udpv4.h"

namespace {

constexpr uint32_t RECEIVE_PORT = 21460;

// An RTPS message of exactly size octets, little-endian: the header, a PAD that fills all but the
// last 12 octets, and an INFO_TS that ends the message, so only a message read to its last octet
// is walked without a rejected submessage.
std::string Udpv4Receive_message(size_t size) {
    std::string message("RTPS\x02\x01\x01\x01", 8);
    message += std::string("\x0A\x0B\x0C\x0D\x01\x02\x03\x04\x00\x00\x00\x77", 12);
    const size_t padLength = size - message.size() - 4 - 12;
    message += std::string("\x01\x01", 2);
    message += (char)(padLength & 0xff);
    message += (char)((padLength >> 8) & 0xff);
    message += std::string(padLength, '\x5a');
    message += std::string("\x09\x01\x08\x00", 4);  // INFO_TS, 8 octets of time
    message += std::string("\x01\x00\x00\x00\x00\x00\x00\x80", 8);
    return message;
}

constexpr MIGGuidPrefix SENDING = {0x0A0B0C0D, 0x01020304, 0x00000077};
constexpr MIGEntityId SENDING_WRITER = 0x00000102;
constexpr MIGEntityId WATCHING_READER = 0x00000107;

// A message from SENDING: optionally an INFO_TS of the given second, then a HEARTBEAT to the
// watching reader, little-endian.
std::string Udpv4Receive_heartbeatMessage(bool timestamped, int32_t second) {
    std::vector<char> octets(128);
    char *cursor = octets.data();
    const char *end = octets.data() + octets.size();
    MIGMessageHeader_serialize(&SENDING, &cursor, end);
    if (timestamped) {
        const MIGInfoTimestampSubmessage info = {0, {second, 0}};
        MIGInfoTimestampSubmessage_serialize(&info, MIG_SUBMESSAGE_FLAG_E, &cursor, end);
    }
    MIGHeartbeatSubmessage heartbeat = {};
    heartbeat.readerId = WATCHING_READER;
    heartbeat.writerId = SENDING_WRITER;
    heartbeat.firstSn = {0, 1};
    heartbeat.lastSn = {0, 1};
    heartbeat.count = 1;
    MIGHeartbeatSubmessage_serialize(&heartbeat, MIG_SUBMESSAGE_ID_HEARTBEAT, MIG_SUBMESSAGE_FLAG_E, &cursor,
                                     end);
    return std::string(octets.data(), cursor);
}

// The source timestamp each submessage it is handed carries (-1: none).
struct TimestampWatcher {
    MIGInterpreterListener listener = {onSubmessage, this};
    std::mutex mutex;
    std::vector<int32_t> seconds;
    static int onSubmessage(MIGInterpreterListener *listener, MIGInterpreterContext *context,
                            const QAVClockTime *, const void *, REDAWorker *) {
        TimestampWatcher *self = static_cast<TimestampWatcher *>(listener->listenerData);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->seconds.push_back(context->timestampValid ? context->sourceTimestamp.sec : -1);
        return 1;
    }
    std::vector<int32_t> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return seconds;
    }
};

class CommendFacadeUdpv4ReceiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *flag = getenv("VORN_IN_PRIVATE_NETNS");
        if (flag == nullptr || strcmp(flag, "1") != 0) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        // The transport's and the receiver pool's defaults: 9216 octets each.
        const VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
        udpv4 = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
        ASSERT_NE(udpv4, nullptr);
        CommendTestParticipantOptions options;
        options.receiveBufferSize = COMMEND_FACADE_PROPERTY_DEFAULT.receiveBufferSize;
        participant = std::make_unique<CommendTestParticipant>(udpv4, options);
        ASSERT_TRUE(participant->ok());
        const QAVNetioLocatorInfo info = CommendTest_locatorInfo(127, 0, 0, 1, RECEIVE_PORT);
        ASSERT_TRUE(
            participant->facade->addEntryport(participant->facade, &entryport, &info, participant->worker));
        entryportAdded = true;
        sender = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(sender, 0);
    }
    void TearDown() override {
        if (sender >= 0) {
            close(sender);
        }
        if (entryportAdded) {
            participant->facade->removeEntryport(participant->facade, &entryport, participant->worker);
        }
        if (participant != nullptr) {
            EXPECT_TRUE(participant->endFacade());
        }
        participant.reset();
        if (udpv4 != nullptr) {
            udpv4->delete_cEA(udpv4, nullptr);
        }
    }

    bool send(const std::string &message) {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)RECEIVE_PORT);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sendto(sender, message.data(), message.size(), 0, (const sockaddr *)&to, sizeof(to)) ==
               (ssize_t)message.size();
    }

    VORN_Transport_Plugin *udpv4 = nullptr;
    std::unique_ptr<CommendTestParticipant> participant;
    REDAWeakReference entryport = REDA_WEAK_REFERENCE_INVALID;
    bool entryportAdded = false;
    int sender = -1;
    // A member: a receive thread may still be inside its callback until the facade has ended.
    TimestampWatcher watcher;
};

TEST_F(CommendFacadeUdpv4ReceiveTest, DatagramsLongerThanTheReceiveBufferSettingArriveWhole) {
    ASSERT_LT(COMMEND_FACADE_PROPERTY_DEFAULT.receiveBufferSize, 13472);
    MIGInterpreterStatistics &statistics = participant->facade->interpreter->statistics;
    // Cyclone DDS's datagrams of a 100 KB sample, a long one, and the longest that whole
    // submessages make within what IPv4 carries (65507 octets).
    const size_t sizes[] = {13472, 60000, 65504};
    int32_t sent = 0;
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(send(Udpv4Receive_message(size)));
        ++sent;
        // One at a time: each is walked, or rejected, before the next is sent.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (statistics.walkedMessageCount.load() + statistics.badSubmessageCount.load() < sent &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(statistics.badSubmessageCount.load(), 0);
        EXPECT_EQ(statistics.walkedMessageCount.load(), sent);
        EXPECT_EQ(statistics.submessageCount[MIG_SUBMESSAGE_ID_INFO_TS].load(), sent);
    }
}

// The receive thread keeps its interpreter context from one message to the next: what a
// message's INFO_TS set ends with that message, and a HEARTBEAT in the next one carries no time.
TEST_F(CommendFacadeUdpv4ReceiveTest, WhatOneMessageSetsEndsWithThatMessage) {
    const MIGInterpreterListenerKey watched = {SENDING, SENDING_WRITER, WATCHING_READER};
    char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
    MIGInterpreter *interpreter = participant->facade->interpreter;
    ASSERT_TRUE(MIGInterpreter_assertListener(interpreter, &watched, &watcher.listener, parameter,
                                              participant->worker));
    const struct {
        bool timestamped;
        int32_t second;
    } messages[] = {{true, 5}, {false, 0}, {true, 7}, {false, 0}};
    size_t sent = 0;
    for (const auto &m : messages) {
        ASSERT_TRUE(send(Udpv4Receive_heartbeatMessage(m.timestamped, m.second)));
        ++sent;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (watcher.seen().size() < sent && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_EQ(watcher.seen(), (std::vector<int32_t>{5, -1, 7, -1}));
    MIGInterpreter_remove(interpreter, &watched, participant->worker);
}

// Every datagram to the receive port dropped on input (as heavy loss does to the one datagram
// that wakes a receive thread for a shutdown): the facade still ends, its thread having seen the
// stop when its receive returned on its own.
TEST_F(CommendFacadeUdpv4ReceiveTest, ShutdownDoesNotWaitForTheWakeUpDatagram) {
    commendtest::InputLoss drop;
    if (!drop.startMatching({"udp", "dport", std::to_string(RECEIVE_PORT)})) {
        GTEST_SKIP() << drop.error();
    }
    participant->facade->removeEntryport(participant->facade, &entryport, participant->worker);
    entryportAdded = false;
    // On a thread of its own, so that a shutdown that never ends fails the test instead of
    // hanging it; the participant is then left to that thread.
    auto done = std::make_shared<std::atomic<int>>(0);
    CommendTestParticipant *ending = participant.get();
    std::thread([ending, done] { done->store(ending->endFacade() ? 1 : 2); }).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (done->load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done->load() == 0) {
        participant.release();  // still in use by the shutdown's thread
        udpv4 = nullptr;
        FAIL() << "the facade's shutdown waits for a datagram that was dropped";
    }
    EXPECT_EQ(done->load(), 1);
}

}  // namespace

namespace {

// A group's port is shared by every participant of the host that joined the group, and what is
// sent to the port on loopback reaches one socket of it only, perhaps another participant's: the
// wake-up datagrams of a shutdown may never reach the group's socket. Here they are dropped on
// input, while other traffic that the transport swallows (pings) keeps arriving, so a thread that
// waits for its wake-up (or for a quiet receive timeout) stays as long as the pings go on. The
// facade's threads still end at once: the group's socket is stopped, not sent to.
TEST_F(CommendFacadeUdpv4ReceiveTest, ThreadsOfASharedGroupPortEndWithoutItsWakeUpDatagram) {
    constexpr uint32_t GROUP_PORT = RECEIVE_PORT + 2;
    const QAVNetioLocatorInfo groupInfo = CommendTest_locatorInfo(239, 255, 0, 77, GROUP_PORT);
    REDAWeakReference groupEntryport = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(participant->facade->addEntryport(participant->facade, &groupEntryport, &groupInfo,
                                                  participant->worker));
    sockaddr_in group = {};
    group.sin_family = AF_INET;
    group.sin_port = htons((uint16_t)GROUP_PORT);
    group.sin_addr.s_addr = htonl(0xEFFF004D);
    // A message to the group walked: the group's thread is in its receive loop.
    MIGInterpreterStatistics &statistics = participant->facade->interpreter->statistics;
    const std::string message = Udpv4Receive_message(64);
    const auto walkedBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (statistics.walkedMessageCount.load() == 0 && std::chrono::steady_clock::now() < walkedBy) {
        sendto(sender, message.data(), message.size(), 0, (const sockaddr *)&group, sizeof(group));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(statistics.walkedMessageCount.load(), 0) << "nothing sent to the group arrived";

    // The wake-up datagrams only: a UDP length of 20 is the header and the 12 octets of the
    // unblock message; the pings are longer.
    commendtest::InputLoss drop;
    if (!drop.startMatching({"udp", "dport", std::to_string(GROUP_PORT), "udp", "length", "20"})) {
        GTEST_SKIP() << drop.error();
    }
    std::atomic<bool> ended{false};
    std::thread pinger([this, &group, &ended] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
        while (!ended.load() && std::chrono::steady_clock::now() < until) {
            sendto(sender, VORN_TRANSPORT_UDPv4_PING, VORN_TRANSPORT_UDPv4_PING_SIZE, 0,
                   (const sockaddr *)&group, sizeof(group));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // As a participant ends: its entry ports removed, then its threads stopped.
    const auto start = std::chrono::steady_clock::now();
    participant->facade->removeEntryport(participant->facade, &groupEntryport, participant->worker);
    participant->facade->removeEntryport(participant->facade, &entryport, participant->worker);
    entryportAdded = false;
    const bool stopped = participant->stopThreads();
    const auto took = std::chrono::steady_clock::now() - start;
    ended.store(true);
    pinger.join();
    EXPECT_TRUE(stopped);
    // Waiting for the pings to stop takes 6 s; four receive timeouts are still far from that.
    EXPECT_LT(took, std::chrono::seconds(2))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

}  // namespace
