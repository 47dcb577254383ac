// Live exchange with an independent RTPS implementation: two Cyclone DDS ddsperf processes
// (a publisher and a subscriber) run inside the private network namespace; their discovery
// multicast reaches us through our own UDP transports, and what they send each other over
// loopback is recorded by a sniffer (IPv4). Every message is then parsed by an interpreter
// standing for the participant it was meant for.
//
// Over IPv4 the peers use loopback. Over IPv6 they are told (CYCLONEDDS_URI) to use udp6 on a
// veth pair of the test's own, since loopback carries no IPv6 multicast; our UDPv6 transport
// joins their discovery group on the same veth.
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
#include "wire/tests/netns_veth.h"
#include "wire/tests/rtps_peer_capture.h"
#include "wire/transports/udpv4.h"
#include "wire/transports/udpv6.h"

namespace {

const char *const DDSPERF = "/usr/bin/ddsperf";
// A domain of its own, so that tests running at the same time stay apart.
const char *const PEER_DOMAIN = "87";
constexpr uint32_t DISCOVERY_PORT = 7400 + 250 * 87;  // the domain's discovery multicast port
constexpr uint32_t DISCOVERY_GROUP = 0xEFFF0001;      // 239.255.0.1
// Over IPv6: a domain of its own too, and the peers' default IPv6 discovery group.
const char *const PEER_DOMAIN_V6 = "88";
constexpr uint32_t DISCOVERY_PORT_V6 = 7400 + 250 * 88;
const char *const DISCOVERY_GROUP_V6 = "ff02::ffff:239.255.0.1";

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

// Our receive path for the discovery multicast: a receive resource of one of our transports
// (owned, deleted at the end) joined to the group, serviced by one thread until it is
// unblocked.
class DiscoveryReceiver {
public:
    DiscoveryReceiver(REDAWorker *worker, VORN_Transport_Plugin *transport, const QAVNetioAddress &group,
                      uint32_t port)
        : worker_(worker), transport_(transport) {
        if (transport_ == nullptr) {
            return;
        }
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

VORN_Transport_Plugin *newUdpv4Transport() {
    VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    property.ignore_loopback_interface = 0;  // loopback is the only interface here
    return VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
}

QAVNetioAddress ipv4Group(uint32_t group) {
    QAVNetioAddress address = {};
    address.octets[12] = (uint8_t)(group >> 24);
    address.octets[13] = (uint8_t)(group >> 16);
    address.octets[14] = (uint8_t)(group >> 8);
    address.octets[15] = (uint8_t)group;
    return address;
}

// The distinct sources of the messages, in order of appearance.
std::vector<MIGGuidPrefix> sourcesOf(const std::vector<std::vector<char>> &messages) {
    std::vector<MIGGuidPrefix> participants;
    for (const std::vector<char> &message : messages) {
        MIGGuidPrefix source;
        if (!sourceOf(message, &source)) {
            continue;
        }
        bool known = false;
        for (const MIGGuidPrefix &p : participants) {
            known = known || isSamePrefix(p, source);
        }
        if (!known) {
            participants.push_back(source);
        }
    }
    return participants;
}

// The peer is installed by scripts/setup and runs only inside scripts/netns: under CI a
// missing peer is a broken setup, not a skip.
#define REQUIRE_PEER()                                                                             \
    do {                                                                                           \
        if (access(DDSPERF, X_OK) != 0) {                                                          \
            if (getenv("CI") != nullptr) {                                                         \
                FAIL() << DDSPERF << " is not installed (cyclonedds-tools)";                       \
            }                                                                                      \
            GTEST_SKIP() << DDSPERF << " is not installed (cyclonedds-tools)";                     \
        }                                                                                          \
        if (!RtpsTest_isInPrivateNetworkNamespace()) {                                             \
            GTEST_SKIP() << "runs only inside scripts/netns, where nothing can leave the machine"; \
        }                                                                                          \
    } while (0)

class MIGInterpreterPeerTest : public MIGInterpreterFixture {
protected:
    // Parses every message with an interpreter standing for the participant it was meant for
    // (the other one), checks that every submessage was accepted and every delivery reads as
    // its kind, and returns the deliveries counted per "listener <- kind".
    std::map<std::string, int> parseByTheOtherParticipant(const std::vector<RtpsTestDatagram> &captured,
                                                          const std::vector<MIGGuidPrefix> &participants) {
        std::vector<MIGInterpreter *> receivers;
        for (const MIGGuidPrefix &p : participants) {
            receivers.push_back(addInterpreter(p));
            EXPECT_NE(receivers.back(), nullptr);
            if (receivers.back() == nullptr) {
                return {};
            }
            listenToEndpoints(MIG_TEST_BUILTIN_ENDPOINTS, receivers.back());
        }

        LogCapture log(&QAVLog_g_maskMig, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
        for (const RtpsTestDatagram &datagram : captured) {
            MIGGuidPrefix source{};
            sourceOf(datagram.octets, &source);
            parse(datagram.octets, isSamePrefix(source, participants[0]) ? receivers[1] : receivers[0]);
        }

        int32_t walked = 0;
        for (MIGInterpreter *receiver : receivers) {
            const MIGInterpreterStatistics &s = receiver->statistics;
            walked += s.walkedMessageCount.load();
            EXPECT_EQ(s.badSubmessageCount.load(), 0);
            EXPECT_EQ(s.badVersionCount.load(), 0);
            EXPECT_EQ(s.notRtpsMessageCount.load(), 0);
            EXPECT_EQ(s.shortMessageCount.load(), 0);
            for (int32_t id = 0; id < MIG_SUBMESSAGE_ID_COUNT; ++id) {
                if (s.submessageCount[id].load() > 0) {
                    submessages_[MIGSubmessageId_getName(id)] += s.submessageCount[id].load();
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
        return delivered;
    }

    void report(const std::string &summary, const std::map<std::string, int> &delivered) const {
        std::cout << summary << "\n  submessages:";
        for (const auto &[name, count] : submessages_) {
            std::cout << " " << name << " " << count;
        }
        std::cout << "\n  delivered:";
        for (const auto &[name, count] : delivered) {
            std::cout << "\n    " << name << ": " << count;
        }
        std::cout << "\n";
    }

private:
    std::map<std::string, int> submessages_;
};

TEST_F(MIGInterpreterPeerTest, CycloneDdsperfMessagesParseWithEverySubmessageAccepted) {
    REQUIRE_PEER();
    DiscoveryReceiver discovery(newWorker("rR00"), newUdpv4Transport(), ipv4Group(DISCOVERY_GROUP),
                                DISCOVERY_PORT);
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
    const std::vector<std::vector<char>> messages = discovery.messages();
    const std::vector<MIGGuidPrefix> participants = sourcesOf(messages);
    std::vector<RtpsTestDatagram> captured;
    for (const std::vector<char> &message : messages) {
        MIGGuidPrefix source;
        ASSERT_TRUE(sourceOf(message, &source));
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

    std::map<std::string, int> delivered = parseByTheOtherParticipant(captured, participants);
    EXPECT_GE(delivered["SPDP reader <- DATA"], 2);
    if (sniffer.ok()) {
        EXPECT_GT(delivered["SEDP publications reader <- DATA"], 0);
        EXPECT_GT(delivered["SEDP publications reader <- HEARTBEAT"], 0);
        EXPECT_GT(delivered["SEDP publications writer <- ACK"], 0);
    }
    report("ddsperf: " + std::to_string(captured.size()) + " messages (" + std::to_string(discoveryCount) +
               " through the UDPv4 transport, the rest sniffed" +
               (sniffer.ok() ? "" : ": sniffer unavailable") + ")",
           delivered);
}

TEST_F(MIGInterpreterPeerTest, CycloneDdsperfAnnouncesItselfOverIpv6ToOurUdpv6Transport) {
    REQUIRE_PEER();
    NetnsTestVethPair veth;
    ASSERT_TRUE(veth.ok()) << "could not make a veth pair in the namespace";
    // Our transport uses the veth only (and names it, so the list holds one interface).
    std::string vethName = veth.name();
    char *allow[] = {vethName.data()};
    VORN_Transport_UDPv6_Property property = VORN_TRANSPORT_UDPv6_PROPERTY_DEFAULT;
    property.ignore_loopback_interface = 0;
    property.parent.allow_interfaces_list = allow;
    property.parent.allow_interfaces_list_length = 1;
    QAVNetioAddress group{};
    ASSERT_TRUE(QAVNetioAddress_fromString(&group, DISCOVERY_GROUP_V6));
    DiscoveryReceiver discovery(newWorker("rR00"),
                                VORN_Transport_UDPv6_newI(&property, nullptr, nullptr, nullptr), group,
                                DISCOVERY_PORT_V6);
    ASSERT_TRUE(discovery.ok());

    // The peers' configuration: IPv6 on that veth only.
    const std::string configuration =
        "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"" + vethName +
        "\"/></Interfaces><Transport>udp6</Transport></General></Domain></CycloneDDS>";
    const std::vector<std::string> environment = {"CYCLONEDDS_URI=" + configuration};
    {
        RtpsTestPeerProcess publisher({DDSPERF, "-i", PEER_DOMAIN_V6, "-D", "3", "pub", "10Hz"}, environment);
        RtpsTestPeerProcess subscriber({DDSPERF, "-i", PEER_DOMAIN_V6, "-D", "3", "sub"}, environment);
        EXPECT_TRUE(publisher.started());
        EXPECT_TRUE(subscriber.started());
        EXPECT_TRUE(publisher.waitForExit(15000));
        EXPECT_TRUE(subscriber.waitForExit(15000));
    }
    discovery.stop();

    const std::vector<std::vector<char>> messages = discovery.messages();
    const std::vector<MIGGuidPrefix> participants = sourcesOf(messages);
    ASSERT_EQ(participants.size(), 2u) << "no IPv6 discovery from both peers within the bound";
    std::vector<RtpsTestDatagram> captured;
    for (const std::vector<char> &message : messages) {
        captured.push_back({0, (uint16_t)DISCOVERY_PORT_V6, message});
    }
    std::map<std::string, int> delivered = parseByTheOtherParticipant(captured, participants);
    EXPECT_GE(delivered["SPDP reader <- DATA"], 2);
    report("ddsperf over IPv6: " + std::to_string(captured.size()) + " messages through the UDPv6 transport",
           delivered);
}

}  // namespace
