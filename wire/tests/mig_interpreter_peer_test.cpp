// Live exchange with an independent RTPS implementation: two Cyclone DDS ddsperf processes
// (a publisher and a subscriber) run inside the private network namespace; their discovery
// multicast reaches us through our own UDPv4 transport, and what they send each other over
// loopback is recorded by a sniffer. Every message is then parsed by an interpreter standing
// for the participant it was meant for.
//
// With VORN_RTPS_CAPTURE_DIR set, every captured message is also written to that folder (how
// the replay corpus in wire/tests/corpus/ was made).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/log_capture.h"
#include "wire/tests/mig_interpreter_fixture.h"
#include "wire/tests/rtps_peer_capture.h"
#include "wire/transports/udpv4.h"

namespace {

const char *const DDSPERF = "/usr/bin/ddsperf";
// A domain of its own, so that tests running at the same time stay apart.
const char *const PEER_DOMAIN = "87";
constexpr uint32_t DISCOVERY_PORT = 7400 + 250 * 87;  // the domain's discovery multicast port
constexpr uint32_t DISCOVERY_GROUP = 0xEFFF0001;      // 239.255.0.1

bool isSamePrefix(const MIGGuidPrefix &a, const MIGGuidPrefix &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

bool sourceOf(const std::vector<char> &message, MIGGuidPrefix *prefix) {
    MIGMessageHeader header;
    if (MIGMessageHeader_deserialize(&header, message.data(), (int32_t)message.size()) !=
        MIG_MESSAGE_HEADER_OK) {
        return false;
    }
    *prefix = header.guidPrefix;
    return true;
}

// Our receive path for the discovery multicast: a UDPv4 transport receive resource joined to
// the group, serviced by one thread until it is unblocked.
class DiscoveryReceiver {
public:
    explicit DiscoveryReceiver(REDAWorker *worker) : worker_(worker) {
        VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
        property.ignore_loopback_interface = 0;  // loopback is the only interface here
        transport_ = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
        if (transport_ == nullptr) {
            return;
        }
        QAVNetioAddress group = {};
        group.octets[12] = (uint8_t)(DISCOVERY_GROUP >> 24);
        group.octets[13] = (uint8_t)(DISCOVERY_GROUP >> 16);
        group.octets[14] = (uint8_t)(DISCOVERY_GROUP >> 8);
        group.octets[15] = (uint8_t)DISCOVERY_GROUP;
        uint32_t port = DISCOVERY_PORT;
        if (!transport_->create_recvresource_rrEA(transport_, &resource_, &port, &group, 0)) {
            resource_ = nullptr;
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~DiscoveryReceiver() {
        stop();
        if (transport_ != nullptr) {
            if (resource_ != nullptr) {
                transport_->destroy_recvresource_rrEA(transport_, resource_);
            }
            transport_->delete_cEA(transport_, nullptr);
        }
    }
    bool ok() const { return resource_ != nullptr; }
    void stop() {
        if (thread_.joinable()) {
            transport_->unblock_receive_rrEA(transport_, resource_, worker_);
            thread_.join();
        }
    }
    std::vector<std::vector<char>> messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    void run() {
        std::vector<char> storage((size_t)transport_->property->message_size_max);
        for (;;) {
            VORN_Transport_Buffer buffer = {(uint32_t)storage.size(), storage.data()};
            VORN_Transport_Message message = {{0, nullptr}, 0};
            const int32_t result = transport_->receive_rEA(transport_, &message, &buffer, resource_, worker_);
            if (result != VORN_TRANSPORT_RECEIVE_OK) {
                return;  // unblocked, or the socket failed
            }
            if (message.buffer.length > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                messages_.emplace_back(message.buffer.pointer,
                                       message.buffer.pointer + message.buffer.length);
            }
            if (message.loan_handle != VORN_TRANSPORT_MESSAGE_NOT_LOANED &&
                transport_->return_receive_loan_rEA != nullptr) {
                transport_->return_receive_loan_rEA(transport_, resource_, &message, worker_);
            }
        }
    }

    REDAWorker *worker_;
    VORN_Transport_Plugin *transport_ = nullptr;
    VORN_Transport_RecvResource resource_ = nullptr;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::vector<char>> messages_;
};

class MIGInterpreterPeerTest : public MIGInterpreterFixture {};

TEST_F(MIGInterpreterPeerTest, CycloneDdsperfMessagesParseWithEverySubmessageAccepted) {
    if (access(DDSPERF, X_OK) != 0) {
        // scripts/setup installs it: under CI a missing peer is a broken setup, not a skip.
        if (getenv("CI") != nullptr) {
            FAIL() << DDSPERF << " is not installed (cyclonedds-tools)";
        }
        GTEST_SKIP() << DDSPERF << " is not installed (cyclonedds-tools)";
    }
    if (!RtpsTest_isInPrivateNetworkNamespace()) {
        GTEST_SKIP() << "runs only inside scripts/netns, where nothing can leave the machine";
    }
    DiscoveryReceiver discovery(newWorker("rR00"));
    ASSERT_TRUE(discovery.ok());
    RtpsTestLoopbackSniffer sniffer;
    sniffer.start();
    {
        // ddsperf ends by itself after -D seconds; a peer still running after the bound is stopped.
        RtpsTestPeerProcess publisher({DDSPERF, "-i", PEER_DOMAIN, "-D", "3", "pub", "10Hz"});
        RtpsTestPeerProcess subscriber({DDSPERF, "-i", PEER_DOMAIN, "-D", "3", "sub"});
        ASSERT_TRUE(publisher.started());
        ASSERT_TRUE(subscriber.started());
        EXPECT_TRUE(publisher.waitForExit(15000));
        EXPECT_TRUE(subscriber.waitForExit(15000));
    }
    discovery.stop();
    sniffer.stop();

    // The participants are the sources of the discovery messages of the domain; of what
    // crossed loopback, only what they sent each other is kept.
    std::vector<RtpsTestDatagram> captured;
    std::vector<MIGGuidPrefix> participants;
    for (const std::vector<char> &message : discovery.messages()) {
        MIGGuidPrefix source;
        ASSERT_TRUE(sourceOf(message, &source));
        bool known = false;
        for (const MIGGuidPrefix &p : participants) {
            known = known || isSamePrefix(p, source);
        }
        if (!known) {
            participants.push_back(source);
        }
        captured.push_back({DISCOVERY_GROUP, (uint16_t)DISCOVERY_PORT, message});
    }
    const size_t discoveryCount = captured.size();
    ASSERT_EQ(participants.size(), 2u) << "no discovery from both peers within the bound";
    for (const RtpsTestDatagram &datagram : sniffer.datagrams()) {
        MIGGuidPrefix source;
        const bool fromPeer = sourceOf(datagram.octets, &source) && (isSamePrefix(source, participants[0]) ||
                                                                     isSamePrefix(source, participants[1]));
        if (fromPeer && (datagram.destinationAddress >> 28) != 0xE) {  // multicast came through the transport
            captured.push_back(datagram);
        }
    }
    if (const char *directory = getenv("VORN_RTPS_CAPTURE_DIR")) {
        EXPECT_TRUE(RtpsTest_saveDatagrams(captured, directory));
    }

    // Each message is parsed by the participant it was meant for: the other one.
    std::vector<MIGInterpreter *> receivers;
    for (const MIGGuidPrefix &p : participants) {
        receivers.push_back(addInterpreter(p));
        ASSERT_NE(receivers.back(), nullptr);
        listenToEndpoints(MIG_TEST_BUILTIN_ENDPOINTS, receivers.back());
    }

    LogCapture log(&QAVLog_g_maskMig, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    for (const RtpsTestDatagram &datagram : captured) {
        MIGGuidPrefix source;
        sourceOf(datagram.octets, &source);
        parse(datagram.octets, isSamePrefix(source, participants[0]) ? receivers[1] : receivers[0]);
    }

    int32_t walked = 0;
    std::map<std::string, int> submessages;
    for (MIGInterpreter *receiver : receivers) {
        const MIGInterpreterStatistics &s = receiver->statistics;
        walked += s.walkedMessageCount.load();
        EXPECT_EQ(s.badSubmessageCount.load(), 0);
        EXPECT_EQ(s.badVersionCount.load(), 0);
        EXPECT_EQ(s.notRtpsMessageCount.load(), 0);
        EXPECT_EQ(s.shortMessageCount.load(), 0);
        for (int32_t id = 0; id < MIG_SUBMESSAGE_ID_COUNT; ++id) {
            if (s.submessageCount[id].load() > 0) {
                submessages[MIGSubmessageId_getName(id)] += s.submessageCount[id].load();
            }
        }
    }
    EXPECT_EQ(walked, (int32_t)captured.size());
    EXPECT_TRUE(log.lines().empty()) << log.text();

    std::map<std::string, int> delivered;
    for (const MIGTestCall &call : calls) {
        ++delivered[call.listener + " <- " + MIGSubmessageId_getName(call.context.submessageId)];
        EXPECT_TRUE(readsAsItsKind(call)) << call.listener << " " << call.context.submessageId;
    }
    EXPECT_GE(delivered["SPDP reader <- DATA"], 2);
    if (sniffer.ok()) {
        EXPECT_GT(delivered["SEDP publications reader <- DATA"], 0);
        EXPECT_GT(delivered["SEDP publications reader <- HEARTBEAT"], 0);
        EXPECT_GT(delivered["SEDP publications writer <- ACK"], 0);
    }

    std::cout << "ddsperf: " << captured.size() << " messages (" << discoveryCount
              << " through the UDPv4 transport, the rest sniffed"
              << (sniffer.ok() ? "" : ": sniffer unavailable") << ")\n  submessages:";
    for (const auto &[name, count] : submessages) {
        std::cout << " " << name << " " << count;
    }
    std::cout << "\n  delivered:";
    for (const auto &[name, count] : delivered) {
        std::cout << "\n    " << name << ": " << count;
    }
    std::cout << "\n";
}

}  // namespace
