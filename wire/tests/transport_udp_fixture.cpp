/*
 * Drives a UDP transport plugin from tests and checks what it puts on the wire. Resources made
 * through the transport wrapper are recorded and released by its destructor, so tests hold plain
 * handles they do not own. Blocking receives run on a second thread with a time limit, and the
 * unblock call is what frees that thread when nothing arrives. A plain loopback socket acts as the
 * peer, sending raw octets and reading datagrams without the plugin. The free functions check
 * captured octets, count log lines and run a shared multicast unblock scenario.
 */
#include "wire/tests/transport_udp_fixture.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "wire/mig/submessage_format.h"
#include "wire/tests/tshark_capture.h"
#include "wire/transports/udpv4.h"

namespace {

constexpr auto UDP_TEST_BOUND = std::chrono::seconds(5);
// Larger than the biggest UDP payload over IPv4 (65535 - 20 - 8 = 65507 octets), so a datagram
// read into it is not cut short.
constexpr int32_t UDP_TEST_RECEIVE_SIZE = 65536;

}  // namespace

UdpTestTransport::~UdpTestTransport() {
    if (plugin_ == nullptr) {
        return;
    }
    // Resources go before the plugin, because destroying them calls through the plugin's own
    // function table.
    for (VORN_Transport_RecvResource resource : recvResources_) {
        plugin_->destroy_recvresource_rrEA(plugin_, resource);
    }
    for (VORN_Transport_SendResource resource : sendResources_) {
        plugin_->destroy_sendresource_srEA(plugin_, resource);
    }
    plugin_->delete_cEA(plugin_, nullptr);
}

// The port is passed by pointer so the plugin can write back the one it chose: the group scenario
// below passes 0 and then sends to the value it finds there. On failure the result is null and
// nothing is recorded for the destructor.
VORN_Transport_RecvResource UdpTestTransport::createRecvResource(uint32_t *port,
                                                                 const QAVNetioAddress *group) {
    VORN_Transport_RecvResource resource = nullptr;
    if (!plugin_->create_recvresource_rrEA(plugin_, &resource, port, group, 0)) {
        return nullptr;
    }
    recvResources_.push_back(resource);
    return resource;
}

VORN_Transport_SendResource UdpTestTransport::createSendResource(const QAVNetioAddress &destination,
                                                                 uint32_t port, int32_t priority) {
    VORN_Transport_SendResource resource = nullptr;
    if (!plugin_->create_sendresource_srEA(plugin_, &resource, &destination, port, priority)) {
        return nullptr;
    }
    sendResources_.push_back(resource);
    return resource;
}

// Each part becomes its own buffer of one message, so {"ab", "cde"} is handed over as buffers of 2
// and 3 octets. The buffers point into the strings without copying, so the strings must stay
// unchanged until the plugin's send returns.
bool UdpTestTransport::send(VORN_Transport_SendResource resource, const QAVNetioAddress &destination,
                            uint32_t port, const std::vector<std::string> &parts) {
    std::vector<VORN_Transport_Buffer> buffers;
    for (const std::string &part : parts) {
        buffers.push_back({(uint32_t)part.size(), const_cast<char *>(part.data())});
    }
    return plugin_->send(plugin_, resource, &destination, port, 0, buffers.data(), (int32_t)buffers.size(),
                         nullptr);
}

// Blocks for as long as the plugin's receive does; the time limit is added by the callers that run
// it on another thread. The octets are copied out because the storage ends with this call.
// Comparing pointers afterwards shows whether the plugin delivered into that storage or into
// memory of its own.
UdpTestTransport::Received UdpTestTransport::receiveOnce(VORN_Transport_RecvResource resource) {
    std::vector<char> storage((size_t)plugin_->property->message_size_max);
    VORN_Transport_Buffer buffer = {(uint32_t)storage.size(), storage.data()};
    // A stale record: the transport must write what it delivers, or the empty message.
    VORN_Transport_Message message = {{1, storage.data()}, 0};
    Received out;
    out.result = plugin_->receive_rEA(plugin_, &message, &buffer, resource, nullptr);
    // A null pointer is swapped for an empty literal, since assign needs a valid pointer even for
    // zero octets.
    out.octets.assign(message.buffer.pointer != nullptr ? message.buffer.pointer : "", message.buffer.length);
    out.loanHandle = message.loan_handle;
    out.inCallerBuffer = message.buffer.pointer == storage.data();
    return out;
}

// Returns a default Received if nothing arrives within the bound. The pending call must be
// unblocked first, because get() would otherwise wait forever; whatever that call then returns is
// dropped.
UdpTestTransport::Received UdpTestTransport::receive(VORN_Transport_RecvResource resource) {
    auto future = std::async(std::launch::async, [this, resource] { return receiveOnce(resource); });
    if (future.wait_for(UDP_TEST_BOUND) == std::future_status::ready) {
        return future.get();
    }
    plugin_->unblock_receive_rrEA(plugin_, resource, nullptr);
    future.get();
    return Received{};
}

UdpTestTransport::Received UdpTestTransport::receiveUnblocked(VORN_Transport_RecvResource resource,
                                                              bool *sawBlocking) {
    // Capturing starts before the receiving thread does, so its blocking line cannot be missed.
    LogCapture capture(&QAVLog_g_maskTransport);
    auto future = std::async(std::launch::async, [this, resource] { return receiveOnce(resource); });
    // Wait until the receive has announced that it blocks.
    const auto deadline = std::chrono::steady_clock::now() + UDP_TEST_BOUND;
    while (UdpTest_countLinesContaining(capture, "blocking on") == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    *sawBlocking = UdpTest_countLinesContaining(capture, "blocking on") > 0;
    const bool unblocked = plugin_->unblock_receive_rrEA(plugin_, resource, nullptr);
    // A failed unblock also discards the result, even if the receive has finished. The second
    // unblock is there to release a thread that is still waiting before get() joins it.
    if (future.wait_for(UDP_TEST_BOUND) != std::future_status::ready || !unblocked) {
        plugin_->unblock_receive_rrEA(plugin_, resource, nullptr);
        future.get();
        return Received{};
    }
    return future.get();
}

UdpTestSocket::UdpTestSocket(bool ipv6)
    : ipv6_(ipv6),
      socket_(QAVOsapiSocket_create(ipv6 ? QAVOsapiSocket_KIND_UDP_V6 : QAVOsapiSocket_KIND_UDP_V4)) {
    if (ipv6) {
        struct sockaddr_in6 bound {};
        bound.sin6_family = AF_INET6;
        bound.sin6_addr = in6addr_loopback;
        // The zeroed port asks the system for a free one, which getsockname then reads back. If
        // bind fails, the port stays -1.
        port_ = ::bind(socket_, (struct sockaddr *)&bound, sizeof(bound)) == 0 ? 0 : -1;
        socklen_t length = sizeof(bound);
        if (port_ == 0 && getsockname(socket_, (struct sockaddr *)&bound, &length) == 0) {
            port_ = ntohs(bound.sin6_port);
        }
    } else {
        struct sockaddr_in bound;
        port_ = QAVOsapiSocket_bindWithIP(socket_, &bound, INADDR_LOOPBACK, 0);
    }
}

UdpTestSocket::~UdpTestSocket() {
    QAVOsapiSocket_close(socket_);
}

void UdpTestSocket::sendTo(const std::string &octets, uint32_t port) const {
    struct sockaddr_storage to {};
    int32_t length;
    if (ipv6_) {
        struct sockaddr_in6 *address = (struct sockaddr_in6 *)&to;
        address->sin6_family = AF_INET6;
        address->sin6_port = htons((uint16_t)port);
        address->sin6_addr = in6addr_loopback;
        length = (int32_t)sizeof(*address);
    } else {
        struct sockaddr_in *address = (struct sockaddr_in *)&to;
        address->sin_family = AF_INET;
        address->sin_port = htons((uint16_t)port);
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = (int32_t)sizeof(*address);
    }
    // A fatal assertion leaves only this function, so the calling test carries on unless it checks
    // for the failure.
    ASSERT_EQ(
        QAVOsapiSocket_sendTo(socket_, octets.data(), (int32_t)octets.size(), (struct sockaddr *)&to, length),
        (int32_t)octets.size());
}

bool UdpTestSocket::receive(std::string *octets, uint32_t *fromPort) const {
    if (QAVOsapiSocket_waitForData(socket_, (int32_t)std::chrono::milliseconds(UDP_TEST_BOUND).count()) !=
        1) {
        return false;
    }
    std::vector<char> buffer(UDP_TEST_RECEIVE_SIZE);
    struct sockaddr_storage from {};
    int32_t fromLength = (int32_t)sizeof(from);
    int32_t length = QAVOsapiSocket_recvFrom(socket_, buffer.data(), (int32_t)buffer.size(),
                                             (struct sockaddr *)&from, &fromLength);
    // Only a negative length is a failure: an empty datagram gives 0 and is reported as received
    // with no octets.
    if (length < 0) {
        return false;
    }
    octets->assign(buffer.data(), (size_t)length);
    if (fromPort != nullptr) {
        *fromPort = ipv6_ ? ntohs(((struct sockaddr_in6 *)&from)->sin6_port)
                          : ntohs(((struct sockaddr_in *)&from)->sin_port);
    }
    return true;
}

std::string UdpTest_pingOctets() {
    return std::string((const char *)VORN_TRANSPORT_UDPv4_PING, VORN_TRANSPORT_UDPv4_PING_SIZE);
}

// Returns an empty string when no fault is found, otherwise a description for the test output. The
// project's own parser runs first, so a bad header or submessage is reported without starting
// tshark.
std::string UdpTest_rtpsMessageFaults(const std::string &octets) {
    const int32_t length = (int32_t)octets.size();
    MIGMessageHeader header{};
    const int headerResult = MIGMessageHeader_deserialize(&header, octets.data(), length);
    if (headerResult != MIG_MESSAGE_HEADER_OK) {
        return "header refused (" + std::to_string(headerResult) + ") in " + std::to_string(length) +
               " octets";
    }
    MIGMessageWalk walk;
    MIGMessageWalk_start(&walk, octets.data(), length);
    MIGSubmessage submessage{};
    int submessages = 0;
    int walked = MIG_MESSAGE_WALK_END;
    while ((walked = MIGMessageWalk_next(&walk, &submessage)) == MIG_MESSAGE_WALK_SUBMESSAGE) {
        ++submessages;
    }
    if (walked != MIG_MESSAGE_WALK_END) {
        return "submessage walk stopped (" + std::to_string(walked) + ")";
    }
    if (submessages == 0) {
        return "no submessage";
    }

    // The process id keeps test processes running side by side from overwriting each other's
    // capture.
    const std::string path = ::testing::TempDir() + "udp_rtps_message_" + std::to_string(getpid()) + ".pcap";
    {
        // The inner scope closes and flushes the file before tshark opens it.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        const std::string pcap = pcapOf({octets});
        file.write(pcap.data(), (std::streamsize)pcap.size());
    }
    bool ok = false;
    // The heuristic lets tshark recognise RTPS by content, whatever the port numbers are.
    const std::string verbose = runTshark({"-n", "-r", path, "--enable-heuristic", "rtps_udp", "-V"}, &ok);
    unlink(path.c_str());
    if (!ok) {
        return "tshark did not run";
    }
    // The expert entries leave the bracket open so that they match whatever group name follows the
    // severity.
    for (const char *fault : {"Malformed", "Expert Info (Warning", "Expert Info (Error"}) {
        if (verbose.find(fault) != std::string::npos) {
            return std::string("tshark: ") + fault + "\n" + verbose;
        }
    }
    if (verbose.find("Real-Time Publish-Subscribe") == std::string::npos) {
        return "tshark did not take it for RTPS\n" + verbose;
    }
    return "";
}

std::string UdpTest_unblockOctets(const uint8_t *message) {
    return std::string((const char *)message, VORN_TRANSPORT_UDPv4_UNBLOCK_MESSAGE_SIZE);
}

uint32_t UdpTest_littleEndianWord(const uint8_t *octets) {
    // Octets 01 02 00 00 give 1 + (2 << 8) = 513. Widening before the shift keeps a top octet of
    // 0x80 or more out of the sign bit of an int.
    return (uint32_t)octets[0] | ((uint32_t)octets[1] << 8) | ((uint32_t)octets[2] << 16) |
           ((uint32_t)octets[3] << 24);
}

// Counts lines, not occurrences: a line holding the text twice adds one.
int UdpTest_countLinesContaining(const LogCapture &capture, const std::string &part) {
    int count = 0;
    for (const std::string &line : capture.lines()) {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

void UdpTest_expectGroupUnblockStopsItsSocket(UdpTestTransport &transport, const QAVNetioAddress &group) {
    VORN_Transport_Plugin *plugin = transport.plugin();
    uint32_t port = 0;
    VORN_Transport_RecvResource recv = transport.createRecvResource(&port, &group);
    ASSERT_NE(recv, nullptr);
    VORN_Transport_SendResource send = transport.createSendResource(group, port);
    ASSERT_NE(send, nullptr);

    // The unblock comes before the datagram, so the receives below must report it even though data
    // was sent to the group afterwards.
    ASSERT_TRUE(plugin->unblock_receive_rrEA(plugin, recv, nullptr));
    ASSERT_TRUE(transport.send(send, group, port, {std::string(40, 'a')}));
    // Repeating the receive shows that the unblocked state lasts and is not used up by the first
    // call.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(transport.receive(recv).result, VORN_TRANSPORT_RECEIVE_UNBLOCKED);
    }
    EXPECT_FALSE(plugin->share_recvresource_rrEA(plugin, recv, port, &group, 0));

    // The old resource still exists here, yet a new one must get the same port. Its first delivery
    // has to be the 'b' message, so the earlier 'a' message must not reach it.
    uint32_t samePort = port;
    VORN_Transport_RecvResource again = transport.createRecvResource(&samePort, &group);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(samePort, port);
    ASSERT_TRUE(transport.send(send, group, port, {std::string(40, 'b')}));
    const UdpTestTransport::Received received = transport.receive(again);
    EXPECT_EQ(received.result, VORN_TRANSPORT_RECEIVE_OK);
    EXPECT_EQ(received.octets, std::string(40, 'b'));
}
