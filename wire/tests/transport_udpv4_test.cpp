// The UDPv4 transport. Tests that open sockets run only inside the private network namespace
// of scripts/netns (loopback is its only interface, with multicast on), and use 127.0.0.1 and
// 239.255.x.x only. Every blocking receive runs on a helper thread with a bounded wait; on
// timeout the transport's own unblock releases it.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/osapi/host.h"
#include "platform/osapi/socket.h"
#include "platform/tests/log_capture.h"
#include "wire/tests/transport_udp_fixture.h"
#include "wire/transports/udp_common.h"
#include "wire/transports/udpv4.h"

namespace {

constexpr uint32_t LOOPBACK = 0x7f000001;

#define REQUIRE_PRIVATE_NETNS()                                                               \
    do {                                                                                      \
        const char *inNamespace = getenv("VORN_IN_PRIVATE_NETNS");                            \
        if (inNamespace == nullptr || strcmp(inNamespace, "1") != 0) {                        \
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)"; \
        }                                                                                     \
    } while (0)

QAVNetioAddress ipv4Address(uint32_t address) {
    QAVNetioAddress out{};
    out.octets[12] = (uint8_t)(address >> 24);
    out.octets[13] = (uint8_t)(address >> 16);
    out.octets[14] = (uint8_t)(address >> 8);
    out.octets[15] = (uint8_t)address;
    return out;
}

VORN_Transport_UDPv4_Property defaults() {
    VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    property.ignore_loopback_interface = 0;  // what the participant layer puts in place of -1
    return property;
}

// A UDPv4 transport with typed access to its record and resources.
class Transport : public UdpTestTypedTransport<VORN_Transport_UDPv4, VORN_Transport_UDPv4_RecvResource,
                                               VORN_Transport_UDPv4_SendResource> {
public:
    explicit Transport(const VORN_Transport_UDPv4_Property &property = defaults(),
                       VORN_Transport_UDPv4_InterfaceListener *listener = nullptr)
        : UdpTestTypedTransport(VORN_Transport_UDPv4_newI(&property, nullptr, listener, nullptr)) {}
};

using TestSocket = UdpTestSocket;

std::string pingOctets() {
    return UdpTest_pingOctets();
}

std::string unblockOctets(const VORN_Transport_UDPv4 *me) {
    return UdpTest_unblockOctets(me->_unblockMessage);
}

uint32_t littleEndianWord(const uint8_t *octets) {
    return UdpTest_littleEndianWord(octets);
}

int countLinesContaining(const LogCapture &capture, const std::string &part) {
    return UdpTest_countLinesContaining(capture, part);
}

// The port a socket is bound to, 0 when it is not a bound IPv4 socket.
uint16_t localPort(QAVOsapiSocket socket) {
    struct sockaddr_in address {};
    socklen_t length = sizeof(address);
    if (getsockname(socket, (struct sockaddr *)&address, &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// Property, pure helpers and the interface filter: no sockets ------------------------------

TEST(TransportUdpv4PropertyTest, DefaultsAreTheDesignedOnes) {
    const VORN_Transport_UDPv4_Property &p = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    EXPECT_EQ(p.parent.classid, 1);
    EXPECT_EQ(p.parent.address_bit_count, 32);
    EXPECT_EQ(p.parent.properties_bitmap, 0u);
    EXPECT_EQ(p.parent.gather_send_buffer_count_max, 16);
    EXPECT_EQ(p.parent.message_size_max, 9216);
    EXPECT_EQ(p.parent.allow_interfaces_list_length, 0);
    EXPECT_EQ(p.parent.deny_multicast_interfaces_list_length, 0);
    EXPECT_EQ(p.send_socket_buffer_size, 9216);
    EXPECT_EQ(p.recv_socket_buffer_size, 1 << 20);
    EXPECT_EQ(p.unicast_enabled, 1);
    EXPECT_EQ(p.multicast_enabled, 1);
    EXPECT_EQ(p.multicast_ttl, 1);
    EXPECT_EQ(p.multicast_loopback_disabled, 0);
    EXPECT_EQ(p.ignore_loopback_interface, -1);
    EXPECT_EQ(p.send_blocking, 1);
    EXPECT_EQ(p.transport_priority_mask, 0u);
    EXPECT_EQ(p.transport_priority_mapping_low, 0u);
    EXPECT_EQ(p.transport_priority_mapping_high, 0xffu);
    EXPECT_EQ(p.send_ping, 1);
    EXPECT_TRUE(VORN_Transport_UDPv4_Property_verify(&p));
}

TEST(TransportUdpv4PropertyTest, VerifyReportsEveryProblem) {
    struct Case {
        const char *name;
        void (*change)(VORN_Transport_UDPv4_Property *);
        bool ok;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"receive buffer below the message size",
         [](VORN_Transport_UDPv4_Property *p) { p->recv_socket_buffer_size = 4096; },
         false,
         {"recv_socket_buffer_size < message_size_max"}},
        {"OS default buffers",
         [](VORN_Transport_UDPv4_Property *p) {
             p->recv_socket_buffer_size = -1;
             p->send_socket_buffer_size = -1;
         },
         true,
         {}},
        {"send buffer below the message size",
         [](VORN_Transport_UDPv4_Property *p) { p->send_socket_buffer_size = 9215; },
         false,
         {"send_socket_buffer_size < message_size_max"}},
        {"another class id",
         [](VORN_Transport_UDPv4_Property *p) { p->parent.classid = 5; },
         false,
         {"classid is incorrect"}},
        {"address bit count of IPv6",
         [](VORN_Transport_UDPv4_Property *p) { p->parent.address_bit_count = 128; },
         false,
         {"address_bit_count is incorrect"}},
        {"nothing enabled",
         [](VORN_Transport_UDPv4_Property *p) {
             p->unicast_enabled = 0;
             p->multicast_enabled = 0;
         },
         false,
         {"Neither unicast or multicast enabled for plugin"}},
        {"multicast only", [](VORN_Transport_UDPv4_Property *p) { p->unicast_enabled = 0; }, true, {}},
        {"all at once",
         [](VORN_Transport_UDPv4_Property *p) {
             p->parent.classid = -1;
             p->recv_socket_buffer_size = 4096;
             p->unicast_enabled = 0;
             p->multicast_enabled = 0;
         },
         false,
         {"classid is incorrect", "recv_socket_buffer_size < message_size_max",
          "Neither unicast or multicast enabled for plugin"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture(&QAVLog_g_maskTransport);
        VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
        c.change(&property);
        EXPECT_EQ(VORN_Transport_UDPv4_Property_verify(&property), c.ok);
        for (const std::string &error : c.errors) {
            EXPECT_TRUE(capture.contains("VORN_Transport_UDPv4_Property_verify:" + error + "\n"))
                << capture.text();
        }
        EXPECT_EQ(countLinesContaining(capture, "VORN_Transport_UDPv4_Property_verify:"),
                  (int)c.errors.size());
    }
}

TEST(TransportUdpv4PropertyTest, CreationRefusesABadPropertyOrAnIncompleteFactory) {
    LogCapture capture(&QAVLog_g_maskTransport);
    VORN_Transport_UDPv4_Property property = defaults();
    property.recv_socket_buffer_size = 4096;
    EXPECT_EQ(VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(capture.contains("VORN_Transport_UDPv4_newI:Invalid transport properties.\n"))
        << capture.text();

    capture.clear();
    VORN_Transport_UDPv4_SocketFactory incomplete = {nullptr, nullptr, nullptr};
    property = defaults();
    EXPECT_EQ(VORN_Transport_UDPv4_newI(&property, &incomplete, nullptr, nullptr), nullptr);
    EXPECT_TRUE(
        capture.contains("VORN_Transport_UDPv4_newI:!precondition: "
                         "!VORN_Transport_UDPv4_SocketFactory_is_valid(me->_socketFactory)\n"))
        << capture.text();
}

TEST(TransportUdpv4PropertyTest, PriorityMapsToTypeOfService) {
    struct Case {
        uint32_t mask, low, high;
        int32_t priority;
        uint32_t tos;
    };
    const Case cases[] = {
        {0xff, 0, 0xff, 0x80, 0x80},       {0xff, 0, 0xff, 0x1ff, 0xff},  // bits outside the mask ignored
        {0xff, 0x20, 0x40, 0xff, 0x40},                                   // highest priority gives high
        {0xff, 0x20, 0x40, 0, 0x20},                                      // lowest gives low
        {0xfffff, 0, 0xff, 0x80000, 0x7f},  // mask scaled to 16 bits: 0x8000 * 0xff / 0xffff
        {0xffffffff, 0, 0xff, -1, 0xff},
    };
    for (const Case &c : cases) {
        VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
        property.transport_priority_mask = c.mask;
        property.transport_priority_mapping_low = c.low;
        property.transport_priority_mapping_high = c.high;
        EXPECT_EQ(VORN_Transport_UDPv4_priorityToTos(&property, c.priority), c.tos)
            << "mask " << c.mask << " priority " << c.priority;
    }
}

TEST(TransportUdpv4PropertyTest, MulticastAddresses) {
    struct Case {
        QAVNetioAddress address;
        bool multicast;
    };
    QAVNetioAddress ipv6Multicast{};
    ipv6Multicast.octets[0] = 0xFF;
    QAVNetioAddress mappedLooking = ipv4Address(0xE0000001);
    mappedLooking.octets[10] = 0xFF;
    const Case cases[] = {
        {ipv4Address(0xE0000000), true},  {ipv4Address(0xEFFFFFFF), true}, {ipv4Address(0xDFFFFFFF), false},
        {ipv4Address(0xF0000000), false}, {ipv4Address(LOOPBACK), false},  {ipv6Multicast, true},
        {mappedLooking, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VORN_Transport_UDPv4_isMulticastAddress(&c.address), c.multicast)
            << QAVNetioAddress_getIpv4(&c.address);
    }
}

// A record with two interfaces, enough for the operations that only read the list.
struct FakeTransport {
    VORN_Transport_UDPv4 record{};
    VORN_Transport_Interface interfaces[2];
    uint32_t flags[2] = {0x31, 0x31};

    FakeTransport() {
        record._property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
        record._property.ignore_loopback_interface = 0;
        const uint32_t addresses[2] = {0x0A000005, 0xC0A80107};  // 10.0.0.5, 192.168.1.7
        for (int i = 0; i < 2; ++i) {
            interfaces[i] = VORN_Transport_Interface{};
            interfaces[i].transport_classid = 1;
            interfaces[i].address = ipv4Address(addresses[i]);
        }
        record._interfaces = interfaces;
        record._interfaceFlags = flags;
        record._interfacesCount = 2;
    }
};

TEST(TransportUdpv4PropertyTest, OwnAddressesGoThroughLoopbackOrNowhere) {
    FakeTransport fake;
    const QAVNetioAddress own = ipv4Address(0xC0A80107);
    const QAVNetioAddress other = ipv4Address(0x0A000006);
    EXPECT_EQ(VORN_Transport_UDPv4_mapLocalAddress(&fake.record, &own), LOOPBACK);
    EXPECT_EQ(VORN_Transport_UDPv4_mapLocalAddress(&fake.record, &other), 0x0A000006u);
    fake.record._property.ignore_loopback_interface = 1;
    EXPECT_EQ(VORN_Transport_UDPv4_mapLocalAddress(&fake.record, &own), 0u);
    EXPECT_EQ(VORN_Transport_UDPv4_mapLocalAddress(&fake.record, &other), 0x0A000006u);
}

TEST(TransportUdpv4PropertyTest, InterfaceFilterReadsAllowAndDenyLists) {
    struct Case {
        const char *name;
        std::vector<const char *> allow, deny, allowMulticast, denyMulticast;
        const char *interfaceName;
        bool enabled, multicast;
    };
    // The interface is 10.0.0.5.
    const Case cases[] = {
        {"no lists", {}, {}, {}, {}, nullptr, true, true},
        {"allowed by address pattern", {"10.*"}, {}, {}, {}, nullptr, true, true},
        {"not allowed", {"192.168.*"}, {}, {}, {}, nullptr, false, false},
        {"allowed by an element of a comma list", {"192.168.*,10.0.0.5"}, {}, {}, {}, nullptr, true, true},
        {"allowed by a later entry", {"192.168.*", "10.0.0.?"}, {}, {}, {}, nullptr, true, true},
        {"allowed by name", {"eth*"}, {}, {}, {}, "eth0", true, true},
        {"empty name matches nothing", {"*"}, {}, {}, {}, "", true, true},
        {"denied by address", {}, {"10.0.0.5"}, {}, {}, nullptr, false, false},
        {"deny wins over allow", {"10.*"}, {"eth0"}, {}, {}, "eth0", false, false},
        {"multicast not allowed", {}, {}, {"192.*"}, {}, nullptr, true, false},
        {"multicast allowed", {}, {}, {"10.*"}, {}, nullptr, true, true},
        {"multicast denied", {}, {}, {}, {"10.0.*"}, nullptr, true, false},
        {"multicast lists don't enable", {"192.*"}, {}, {"10.*"}, {}, nullptr, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransport fake;
        std::vector<char *> allow, deny, allowMulticast, denyMulticast;
        for (const char *p : c.allow)
            allow.push_back(const_cast<char *>(p));
        for (const char *p : c.deny)
            deny.push_back(const_cast<char *>(p));
        for (const char *p : c.allowMulticast)
            allowMulticast.push_back(const_cast<char *>(p));
        for (const char *p : c.denyMulticast)
            denyMulticast.push_back(const_cast<char *>(p));
        VORN_Transport_Property &head = fake.record._property.parent;
        head.allow_interfaces_list = allow.data();
        head.allow_interfaces_list_length = (int32_t)allow.size();
        head.deny_interfaces_list = deny.data();
        head.deny_interfaces_list_length = (int32_t)deny.size();
        head.allow_multicast_interfaces_list = allowMulticast.data();
        head.allow_multicast_interfaces_list_length = (int32_t)allowMulticast.size();
        head.deny_multicast_interfaces_list = denyMulticast.data();
        head.deny_multicast_interfaces_list_length = (int32_t)denyMulticast.size();

        LogCapture capture(&QAVLog_g_maskTransport);
        bool multicast = !c.multicast;  // whatever comes in is overwritten
        EXPECT_EQ(VORN_Transport_UDPv4_InterfaceListener_onInterface(nullptr, &fake.record, &multicast,
                                                                     &fake.interfaces[0], c.interfaceName),
                  c.enabled);
        EXPECT_EQ(multicast, c.multicast);
        std::string expected =
            std::string("VORN_Transport_UDPv4_InterfaceListener_onInterface:interface 10.0.0.5") +
            (c.interfaceName != nullptr ? std::string(" (") + c.interfaceName + ")" : "") +
            ", enabled=" + (c.enabled ? "1" : "0") + ", multicast=" + (c.multicast ? "1" : "0") + "\n";
        EXPECT_TRUE(capture.contains(expected)) << capture.text();
    }
}

// Sockets, inside the private namespace ------------------------------------------------------

TEST(TransportUdpv4Test, LoopbackIsUsedWhenItIsTheOnlyInterface) {
    REQUIRE_PRIVATE_NETNS();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    VORN_Transport_UDPv4 *me = transport.me();
    EXPECT_STREQ(transport.plugin()->get_class_name_cEA(transport.plugin()), "udpv4");
    EXPECT_EQ(transport.plugin()->property->classid, VORN_TRANSPORT_CLASSID_UDPv4);
    EXPECT_EQ(transport.plugin()->return_receive_loan_rEA, nullptr);

    VORN_Transport_Interface out[3];
    for (VORN_Transport_Interface &entry : out) {
        entry.reserved = 0xDEADBEEF;
    }
    bool overflow = true;
    int32_t count = -1;
    ASSERT_TRUE(
        transport.plugin()->get_receive_interfaces_cEA(transport.plugin(), &overflow, &count, out, 3));
    ASSERT_EQ(count, 1);
    EXPECT_FALSE(overflow);
    EXPECT_EQ(out[0].transport_classid, VORN_TRANSPORT_CLASSID_UDPv4);
    EXPECT_EQ(QAVNetioAddress_getIpv4(&out[0].address), LOOPBACK);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(out[0].address.octets[i], 0);
    }
    EXPECT_EQ(out[0].reserved, 0xDEADBEEFu);  // the caller's word is left alone
    ASSERT_TRUE(
        transport.plugin()->get_receive_interfaces_cEA(transport.plugin(), &overflow, &count, out, 0));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(overflow);

    // scripts/netns turns multicast on for lo, so loopback carries multicast too.
    EXPECT_EQ(me->_interfaceFlags[0], 0x1u | 0x4u | 0x10u | 0x20u);
    ASSERT_NE(me->_multicastSockets, nullptr);
    EXPECT_NE(me->_multicastSockets[0], QAVOsapiSocket_INVALID);
    EXPECT_NE(me->_unicastSocket, QAVOsapiSocket_INVALID);
    EXPECT_GT(me->_unicastPort, 0);

    // Unblock message: the first interface's address, the process id, a random word that is
    // not the record's address.
    EXPECT_EQ(me->_unblockMessage[0], 127);
    EXPECT_EQ(me->_unblockMessage[1], 0);
    EXPECT_EQ(me->_unblockMessage[2], 0);
    EXPECT_EQ(me->_unblockMessage[3], 1);
    EXPECT_EQ(littleEndianWord(&me->_unblockMessage[4]), (uint32_t)QAVOsapiProcess_getId());
    EXPECT_NE(littleEndianWord(&me->_unblockMessage[8]), (uint32_t)(uintptr_t)me);
}

TEST(TransportUdpv4Test, InterfaceListsDecideWhetherLoopbackIsUsed) {
    REQUIRE_PRIVATE_NETNS();
    struct Case {
        const char *name;
        int32_t ignoreLoopback;
        const char *allow, *deny, *denyMulticast;
        int32_t interfaces;
        bool multicast;
    };
    const Case cases[] = {
        {"default", 0, nullptr, nullptr, nullptr, 1, true},
        {"loopback ignored", 1, nullptr, nullptr, nullptr, 0, false},
        {"allowed by its name", 0, "loopback", nullptr, nullptr, 1, true},
        {"allowed by its address", 0, "127.0.0.*", nullptr, nullptr, 1, true},
        {"not allowed", 0, "10.*", nullptr, nullptr, 0, false},
        {"denied", 0, nullptr, "127.0.0.1", nullptr, 0, false},
        {"no multicast on it", 0, nullptr, nullptr, "loopback", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VORN_Transport_UDPv4_Property property = defaults();
        property.ignore_loopback_interface = c.ignoreLoopback;
        char *allow[] = {const_cast<char *>(c.allow)};
        char *deny[] = {const_cast<char *>(c.deny)};
        char *denyMulticast[] = {const_cast<char *>(c.denyMulticast)};
        if (c.allow != nullptr) {
            property.parent.allow_interfaces_list = allow;
            property.parent.allow_interfaces_list_length = 1;
        }
        if (c.deny != nullptr) {
            property.parent.deny_interfaces_list = deny;
            property.parent.deny_interfaces_list_length = 1;
        }
        if (c.denyMulticast != nullptr) {
            property.parent.deny_multicast_interfaces_list = denyMulticast;
            property.parent.deny_multicast_interfaces_list_length = 1;
        }
        Transport transport(property);
        ASSERT_NE(transport.plugin(), nullptr);
        EXPECT_EQ(transport.me()->_interfacesCount, c.interfaces);
        if (c.interfaces > 0) {
            EXPECT_EQ(
                (transport.me()->_interfaceFlags[0] & VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_MULTICAST) != 0,
                c.multicast);
            EXPECT_EQ(transport.me()->_multicastSockets[0] != QAVOsapiSocket_INVALID, c.multicast);
        } else {
            // Without an interface, the unblock message starts with four zero octets.
            EXPECT_EQ(littleEndianWord(transport.me()->_unblockMessage), 0u);
        }
    }
}

TEST(TransportUdpv4Test, GatheredUnicastDatagramArrivesWhole) {
    REQUIRE_PRIVATE_NETNS();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    uint32_t port = 0;
    VORN_Transport_UDPv4_RecvResource *recv = transport.createRecv(&port);
    ASSERT_NE(recv, nullptr);
    EXPECT_GT(port, 0u);
    EXPECT_EQ((uint32_t)recv->_port, port);
    const QAVNetioAddress destination = ipv4Address(LOOPBACK);
    VORN_Transport_UDPv4_SendResource *send = transport.createSend(destination, port);
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->_socket, QAVOsapiSocket_INVALID);  // priority 0: no socket for other destinations

    // The ping that the send resource sent first is dropped by the receiving side.
    const std::vector<std::string> parts = {"RTPS header 20 bytes", "", std::string(300, 'x'), "tail"};
    ASSERT_TRUE(transport.send(send, destination, port, parts));
    Transport::Received received = transport.receive(recv);
    EXPECT_EQ(received.result, VORN_TRANSPORT_RECEIVE_OK);
    EXPECT_EQ(received.octets, parts[0] + parts[1] + parts[2] + parts[3]);
    EXPECT_EQ(received.loanHandle, VORN_TRANSPORT_MESSAGE_NOT_LOANED);
    EXPECT_TRUE(received.inCallerBuffer);
    EXPECT_EQ(ntohs(recv->_fromAddress.sin_port), localPort(send->_connectedSocket));
}

// A writer's repairs come as a burst of full datagrams, the heartbeat in the last: a receive
// resource with the default property keeps a burst of them until its thread takes them.
TEST(TransportUdpv4Test, ABurstOfFullDatagramsWaitsWholeInTheDefaultReceiveBuffer) {
    REQUIRE_PRIVATE_NETNS();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    uint32_t port = 0;
    VORN_Transport_UDPv4_RecvResource *recv = transport.createRecv(&port);
    ASSERT_NE(recv, nullptr);
    const QAVNetioAddress destination = ipv4Address(LOOPBACK);
    VORN_Transport_UDPv4_SendResource *send = transport.createSend(destination, port);
    ASSERT_NE(send, nullptr);
    constexpr int BURST = 24;
    for (int i = 0; i < BURST; ++i) {
        ASSERT_TRUE(
            transport.send(send, destination, port, {std::string(8000, static_cast<char>('a' + i % 26))}));
    }
    for (int i = 0; i < BURST; ++i) {
        const Transport::Received received = transport.receive(recv);
        ASSERT_EQ(received.result, VORN_TRANSPORT_RECEIVE_OK) << "datagram " << i;
        EXPECT_EQ(received.octets, std::string(8000, static_cast<char>('a' + i % 26))) << "datagram " << i;
    }
}

TEST(TransportUdpv4Test, GatheredMulticastDatagramArrivesAndASharedGroupToo) {
    REQUIRE_PRIVATE_NETNS();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    const QAVNetioAddress group = ipv4Address(0xEFFF0A01);  // 239.255.10.1
    const QAVNetioAddress otherGroup = ipv4Address(0xEFFF0A02);
    uint32_t port = 0;
    VORN_Transport_UDPv4_RecvResource *recv = transport.createRecv(&port, &group);
    ASSERT_NE(recv, nullptr);
    EXPECT_TRUE(recv->_isMulticast);
    EXPECT_EQ(recv->_multicastAddress, 0xEFFF0A01u);
    VORN_Transport_UDPv4_SendResource *send = transport.createSend(group, port);
    ASSERT_NE(send, nullptr);

    const std::vector<std::string> parts = {std::string(20, 'h'), std::string(64, 'm')};
    ASSERT_TRUE(transport.send(send, group, port, parts));
    Transport::Received received = transport.receive(recv);
    EXPECT_EQ(received.result, VORN_TRANSPORT_RECEIVE_OK);
    EXPECT_EQ(received.octets, parts[0] + parts[1]);

    // Sharing for another group unblocks the resource (to the group and to 127.0.0.1) and
    // joins the group.
    ASSERT_TRUE(transport.plugin()->share_recvresource_rrEA(transport.plugin(), recv, port, &otherGroup, 0));
    EXPECT_EQ(transport.receive(recv).result, VORN_TRANSPORT_RECEIVE_UNBLOCKED);
    EXPECT_EQ(transport.receive(recv).result, VORN_TRANSPORT_RECEIVE_UNBLOCKED);
    const std::vector<std::string> second = {std::string(40, 's')};
    ASSERT_TRUE(transport.send(send, otherGroup, port, second));
    received = transport.receive(recv);
    EXPECT_EQ(received.result, VORN_TRANSPORT_RECEIVE_OK);
    EXPECT_EQ(received.octets, second[0]);
}

TEST(TransportUdpv4Test, UnblockWakesABlockedReceive) {
    REQUIRE_PRIVATE_NETNS();
    const QAVNetioAddress group = ipv4Address(0xEFFF0A03);
    for (bool multicast : {false, true}) {
        SCOPED_TRACE(multicast ? "multicast" : "unicast");
        Transport transport;
        ASSERT_NE(transport.plugin(), nullptr);
        uint32_t port = 0;
        VORN_Transport_UDPv4_RecvResource *recv = transport.createRecv(&port, multicast ? &group : nullptr);
        ASSERT_NE(recv, nullptr);

        bool sawBlocking = false;
        const UdpTestTransport::Received received = transport.receiveUnblocked(recv, &sawBlocking);
        EXPECT_TRUE(sawBlocking);
        EXPECT_EQ(received.result, VORN_TRANSPORT_RECEIVE_UNBLOCKED);
        EXPECT_TRUE(received.octets.empty());
    }
}

// A group's port is shared with every participant of the host that joined the group, and a
// datagram sent to the port on loopback reaches one socket only, perhaps another's: the unblock
// of a group's resource, which comes when its last entry port has gone, stops the socket's
// reading instead. Every receive then returns at once, even after the group has been sent to,
// and the resource is shared no more: a new entry port of that group gets a socket of its own.
TEST(TransportUdpv4Test, AGroupsUnblockStopsItsSocketForGood) {
    REQUIRE_PRIVATE_NETNS();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    UdpTest_expectGroupUnblockStopsItsSocket(transport, ipv4Address(0xEFFF0A04));  // 239.255.10.4
}

// One thread receives in a row, as a receive thread does, so that after a datagram it looks for
// the next one a while before it sleeps: datagrams that come at once, soon after the last, long
// after it and the transport's unblock message each reach it once, whole, with their sender.
TEST(TransportUdpv4Test, ReceivesInARowGetEveryDatagramWhetherItComesSoonOrLate) {
    REQUIRE_PRIVATE_NETNS();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    uint32_t port = 0;
    VORN_Transport_UDPv4_RecvResource *recv = transport.createRecv(&port);
    ASSERT_NE(recv, nullptr);
    const QAVNetioAddress destination = ipv4Address(LOOPBACK);
    VORN_Transport_UDPv4_SendResource *send = transport.createSend(destination, port);
    ASSERT_NE(send, nullptr);
    const int senderPort = localPort(send->_connectedSocket);

    constexpr int RECEIVES = 6;  // five datagrams, then the unblock message
    std::vector<UdpTestTransport::Received> received;
    std::vector<int> senders;
    std::atomic<int> done{0};
    std::thread receiver([&] {
        for (int i = 0; i < RECEIVES; ++i) {
            received.push_back(transport.receiveOnce(recv));
            senders.push_back(ntohs(recv->_fromAddress.sin_port));
            done.store(i + 1);
        }
    });
    const auto waitFor = [&](int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (done.load() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return done.load() >= count;
    };
    const auto sendText = [&](const std::string &text) {
        EXPECT_TRUE(transport.send(send, destination, port, {text, std::string(40, 'p')}));
    };
    sendText("first");
    bool inTime = waitFor(1);
    sendText("second, at once");
    sendText("third, at once");
    inTime = inTime && waitFor(3);
    sendText("fourth, soon");
    inTime = inTime && waitFor(4);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sendText("fifth, late");
    inTime = inTime && waitFor(5);
    EXPECT_TRUE(transport.plugin()->unblock_receive_rrEA(transport.plugin(), recv, nullptr));
    inTime = inTime && waitFor(RECEIVES);
    while (!waitFor(RECEIVES)) {  // frees a receiver that is still waiting for a lost datagram
        transport.plugin()->unblock_receive_rrEA(transport.plugin(), recv, nullptr);
    }
    receiver.join();
    EXPECT_TRUE(inTime);
    const std::vector<std::string> texts = {"first", "second, at once", "third, at once", "fourth, soon",
                                            "fifth, late"};
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(received[i].result, VORN_TRANSPORT_RECEIVE_OK);
        EXPECT_EQ(received[i].octets, texts[i] + std::string(40, 'p'));
        EXPECT_EQ(senders[i], senderPort);
    }
    EXPECT_EQ(received[RECEIVES - 1].result, VORN_TRANSPORT_RECEIVE_UNBLOCKED);
}

TEST(TransportUdpv4Test, ControlDatagramsAreNeverDelivered) {
    REQUIRE_PRIVATE_NETNS();
    Transport transport;
    Transport other;  // another instance: its unblock message is not ours
    ASSERT_NE(transport.plugin(), nullptr);
    ASSERT_NE(other.plugin(), nullptr);
    const std::string ours = unblockOctets(transport.me());
    const std::string theirs = unblockOctets(other.me());
    EXPECT_EQ(ours.substr(0, 8), theirs.substr(0, 8));  // same address and process
    EXPECT_NE(ours.substr(8), theirs.substr(8));        // different random words

    uint32_t port = 0;
    VORN_Transport_UDPv4_RecvResource *recv = transport.createRecv(&port);
    ASSERT_NE(recv, nullptr);
    TestSocket peer;
    LogCapture capture(&QAVLog_g_maskTransport, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);

    const std::string legacyPing = pingOctets().substr(0, 16);
    std::string notPing = legacyPing;
    notPing[15] = 'X';
    std::string nearPing = pingOctets();
    nearPing[20] = 0x09;                      // an INFO_TS where the PAD stands: a message
    peer.sendTo(pingOctets(), port);          // dropped silently
    peer.sendTo(legacyPing, port);            // an earlier release's ping, dropped silently
    peer.sendTo(notPing, port);               // 16 octets, unknown
    peer.sendTo(theirs, port);                // 12 octets, unknown
    peer.sendTo(std::string(17, 'a'), port);  // the shortest delivered datagram
    Transport::Received first = transport.receive(recv);
    EXPECT_EQ(first.result, VORN_TRANSPORT_RECEIVE_OK);
    EXPECT_EQ(first.octets, std::string(17, 'a'));
    peer.sendTo(nearPing, port);
    Transport::Received second = transport.receive(recv);
    EXPECT_EQ(second.result, VORN_TRANSPORT_RECEIVE_OK);
    EXPECT_EQ(second.octets, nearPing);

    char expected[160];
    snprintf(expected, sizeof(expected),
             "VORN_Transport_UDPv4_receive_rEA: got unknown message on port %u from 127.0.0.1:%u\n", port,
             peer.port());
    EXPECT_EQ(countLinesContaining(capture, expected), 2) << capture.text();
    EXPECT_EQ(countLinesContaining(capture, "got unknown message"), 2) << capture.text();

    // Our own message, from anyone, unblocks.
    peer.sendTo(ours, port);
    EXPECT_EQ(transport.receive(recv).result, VORN_TRANSPORT_RECEIVE_UNBLOCKED);
}

TEST(TransportUdpv4Test, PingGoesToEachNewUnicastDestination) {
    REQUIRE_PRIVATE_NETNS();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    const uint8_t expectedPing[24] = {
        0x52, 0x54, 0x50, 0x53,                          // "RTPS"
        0x02, 0x01,                                      // version 2.1
        0x01, 0x01,                                      // vendor id
        0x56, 0x4F, 0x52, 0x4E, 0x50, 0x49, 0x4E, 0x47,  // "VORNPING"
        0x00, 0x00, 0x00, 0x00,                          // the rest of the prefix
        0x01, 0x01, 0x00, 0x00                           // PAD
    };
    const std::string ping((const char *)expectedPing, sizeof(expectedPing));

    TestSocket first;
    TestSocket second;
    const QAVNetioAddress destination = ipv4Address(LOOPBACK);
    VORN_Transport_UDPv4_SendResource *send = transport.createSend(destination, first.port());
    ASSERT_NE(send, nullptr);
    std::string octets;
    uint32_t fromPort = 0;
    ASSERT_TRUE(first.receive(&octets, &fromPort));
    EXPECT_EQ(octets, ping);
    EXPECT_EQ(UdpTest_rtpsMessageFaults(octets), "");  // a peer's dissector takes it as it is
    EXPECT_EQ(fromPort, (uint32_t)transport.me()->_unicastPort);

    // A resource that takes another destination pings it as well (one of a priority, since a
    // priority-0 resource keeps to its own destination while connected sockets are left).
    VORN_Transport_UDPv4_SendResource *urgent = transport.createSend(destination, first.port(), 1);
    ASSERT_NE(urgent, nullptr);
    ASSERT_TRUE(first.receive(&octets));
    EXPECT_EQ(octets, ping);
    EXPECT_TRUE(transport.plugin()->share_sendresource_srEA(transport.plugin(), urgent, &destination,
                                                            second.port(), 1));
    ASSERT_TRUE(second.receive(&octets));
    EXPECT_EQ(octets, ping);

    // send_ping 0: the first datagram the destination sees is the data.
    VORN_Transport_UDPv4_Property property = defaults();
    property.send_ping = 0;
    Transport quiet(property);
    ASSERT_NE(quiet.plugin(), nullptr);
    TestSocket third;
    VORN_Transport_UDPv4_SendResource *quietSend = quiet.createSend(destination, third.port());
    ASSERT_NE(quietSend, nullptr);
    ASSERT_TRUE(quiet.send(quietSend, destination, third.port(), {std::string(30, 'd')}));
    ASSERT_TRUE(third.receive(&octets));
    EXPECT_EQ(octets, std::string(30, 'd'));
}

// A send resource made for one unicast destination sends to it from a socket connected there,
// keeps to that destination, and gives the socket back with itself.
TEST(TransportUdpv4Test, AUnicastDestinationGetsAConnectedSocketOfItsOwn) {
    REQUIRE_PRIVATE_NETNS();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    VORN_Transport_Plugin *plugin = transport.plugin();
    TestSocket peer;
    TestSocket other;
    const QAVNetioAddress destination = ipv4Address(LOOPBACK);
    const QAVNetioAddress group = ipv4Address(0xEFFF0A07);

    VORN_Transport_SendResource resource = nullptr;
    ASSERT_TRUE(plugin->create_sendresource_srEA(plugin, &resource, &destination, peer.port(), 0));
    auto *send = (VORN_Transport_UDPv4_SendResource *)resource;
    ASSERT_NE(send->_connectedSocket, QAVOsapiSocket_INVALID);
    EXPECT_EQ(transport.me()->_connectedSendSocketCount, 1);
    std::string octets;
    uint32_t fromPort = 0;
    ASSERT_TRUE(peer.receive(&octets, &fromPort));
    EXPECT_EQ(octets, pingOctets());
    EXPECT_EQ(fromPort, (uint32_t)transport.me()->_unicastPort);  // the ping: the default socket
    ASSERT_TRUE(transport.send(resource, destination, peer.port(), {"RTPS", std::string(28, 'c')}));
    ASSERT_TRUE(peer.receive(&octets, &fromPort));
    EXPECT_EQ(octets, "RTPS" + std::string(28, 'c'));
    EXPECT_EQ(fromPort, localPort(send->_connectedSocket));
    EXPECT_NE(fromPort, (uint32_t)transport.me()->_unicastPort);

    // Its own destination and groups share it; another unicast destination gets its own, and so
    // does a resource made for a group while connected sockets are left.
    VORN_Transport_SendResource groupResource = transport.createSendResource(group, peer.port());
    ASSERT_NE(groupResource, nullptr);
    struct Case {
        const char *name;
        VORN_Transport_SendResource resource;
        const QAVNetioAddress *address;
        uint32_t port;
        bool shared;
    };
    const Case cases[] = {
        {"its own destination", resource, &destination, peer.port(), true},
        {"another port", resource, &destination, other.port(), false},
        {"a group", resource, &group, peer.port(), true},
        {"a group's resource, a unicast destination", groupResource, &destination, other.port(), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(plugin->share_sendresource_srEA(plugin, c.resource, c.address, c.port, 0), c.shared)
            << c.name;
    }
    ASSERT_TRUE(transport.send(resource, destination, other.port(), {"to the other"}));
    do {
        ASSERT_TRUE(other.receive(&octets, &fromPort));
    } while (octets == pingOctets());
    EXPECT_EQ(octets, "to the other");
    EXPECT_EQ(fromPort, (uint32_t)transport.me()->_unicastPort);

    // Another address at the resource's port is not its destination either: the datagram goes
    // there (where nothing listens), not out of the socket connected to the peer.
    const QAVNetioAddress elsewhere = ipv4Address(LOOPBACK + 1);
    ASSERT_TRUE(transport.send(resource, elsewhere, peer.port(), {"elsewhere"}));
    ASSERT_TRUE(transport.send(resource, destination, peer.port(), {"home"}));
    do {
        ASSERT_TRUE(peer.receive(&octets, &fromPort));
    } while (octets == pingOctets());
    EXPECT_EQ(octets, "home");
    EXPECT_EQ(fromPort, localPort(send->_connectedSocket));

    const QAVOsapiSocket connected = send->_connectedSocket;
    plugin->destroy_sendresource_srEA(plugin, resource);
    EXPECT_EQ(transport.me()->_connectedSendSocketCount, 0);
    EXPECT_EQ(localPort(connected), 0);  // closed
}

// The connected socket's gather list, one entry per buffer up to the transport's gather maximum:
// buffers of different lengths arrive as one datagram, whole and in order.
TEST(TransportUdpv4Test, AConnectedSendGathersEveryBufferInOrder) {
    REQUIRE_PRIVATE_NETNS();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    VORN_Transport_Plugin *plugin = transport.plugin();
    TestSocket peer;
    const QAVNetioAddress destination = ipv4Address(LOOPBACK);
    VORN_Transport_SendResource resource = nullptr;
    ASSERT_TRUE(plugin->create_sendresource_srEA(plugin, &resource, &destination, peer.port(), 0));
    auto *send = (VORN_Transport_UDPv4_SendResource *)resource;
    ASSERT_NE(send->_connectedSocket, QAVOsapiSocket_INVALID);
    std::string octets;
    uint32_t fromPort = 0;
    ASSERT_TRUE(peer.receive(&octets, &fromPort));
    ASSERT_EQ(octets, pingOctets());

    std::vector<std::string> parts;
    std::string expected;
    for (int count = 1; count <= VORN_TRANSPORT_UDPv4_GATHER_SEND_BUFFER_COUNT_MAX_DEFAULT; ++count) {
        parts.push_back(std::string((size_t)(count * 3 % 7 + 1), (char)('a' + count - 1)));
        expected += parts.back();
        ASSERT_TRUE(transport.send(resource, destination, peer.port(), parts)) << count;
        ASSERT_TRUE(peer.receive(&octets, &fromPort)) << count;
        EXPECT_EQ(octets, expected) << count;
        EXPECT_EQ(fromPort, localPort(send->_connectedSocket)) << count;
    }
    plugin->destroy_sendresource_srEA(plugin, resource);
}

// Connected sockets are bounded per transport: the destinations beyond share a resource without
// one, as all did before, until a connected socket is given back.
TEST(TransportUdpv4Test, DestinationsBeyondTheConnectedSocketBudgetShareTheDefaultSocket) {
    REQUIRE_PRIVATE_NETNS();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    VORN_Transport_Plugin *plugin = transport.plugin();
    const QAVNetioAddress destination = ipv4Address(LOOPBACK);
    // Nothing listens on these ports in the namespace; the pings are answered by ICMP only.
    constexpr uint32_t FIRST_PORT = 47000;
    VORN_Transport_SendResource first = nullptr;
    ASSERT_TRUE(plugin->create_sendresource_srEA(plugin, &first, &destination, FIRST_PORT, 0));
    for (uint32_t i = 1; i < (uint32_t)VORN_TRANSPORT_UDPv4_CONNECTED_SEND_SOCKET_COUNT_MAX; ++i) {
        ASSERT_NE(transport.createSend(destination, FIRST_PORT + i), nullptr);
    }
    EXPECT_EQ(transport.me()->_connectedSendSocketCount,
              VORN_TRANSPORT_UDPv4_CONNECTED_SEND_SOCKET_COUNT_MAX);

    TestSocket peer;
    VORN_Transport_UDPv4_SendResource *beyond = transport.createSend(destination, peer.port());
    ASSERT_NE(beyond, nullptr);
    EXPECT_EQ(beyond->_connectedSocket, QAVOsapiSocket_INVALID);
    EXPECT_EQ(transport.me()->_connectedSendSocketCount,
              VORN_TRANSPORT_UDPv4_CONNECTED_SEND_SOCKET_COUNT_MAX);
    EXPECT_TRUE(plugin->share_sendresource_srEA(plugin, beyond, &destination, FIRST_PORT + 100, 0));
    std::string octets;
    uint32_t fromPort = 0;
    ASSERT_TRUE(transport.send(beyond, destination, peer.port(), {"beyond"}));
    do {
        ASSERT_TRUE(peer.receive(&octets, &fromPort));
    } while (octets == pingOctets());
    EXPECT_EQ(octets, "beyond");
    EXPECT_EQ(fromPort, (uint32_t)transport.me()->_unicastPort);

    plugin->destroy_sendresource_srEA(plugin, first);
    EXPECT_FALSE(plugin->share_sendresource_srEA(plugin, beyond, &destination, FIRST_PORT + 101, 0));
}

// A connected socket hears the ICMP answer of a closed port and fails its next send with it,
// without sending. That datagram must still reach a receiver that opened the port since, and
// the send must neither fail nor log.
TEST(TransportUdpv4Test, AClosedPortLosesNoLaterDatagramOfAConnectedSocket) {
    REQUIRE_PRIVATE_NETNS();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    uint32_t port = 0;
    {
        TestSocket gone;
        port = gone.port();
    }
    const QAVNetioAddress destination = ipv4Address(LOOPBACK);
    VORN_Transport_UDPv4_SendResource *send = transport.createSend(destination, port);
    ASSERT_NE(send, nullptr);
    ASSERT_NE(send->_connectedSocket, QAVOsapiSocket_INVALID);
    ASSERT_TRUE(transport.send(send, destination, port, {"into the void"}));
    struct pollfd pending = {send->_connectedSocket, 0, 0};
    ASSERT_EQ(poll(&pending, 1, 5000), 1) << "no ICMP error reached the connected socket";
    ASSERT_NE(pending.revents & POLLERR, 0);

    // The port is open again, the error still waits on the socket.
    QAVOsapiSocket receiver = QAVOsapiSocket_create(QAVOsapiSocket_KIND_UDP_V4);
    ASSERT_NE(receiver, QAVOsapiSocket_INVALID);
    ASSERT_EQ(VORN_Transport_UDPv4_Socket_bind(receiver, (int32_t)port), (int32_t)port);
    LogCapture capture(&QAVLog_g_maskTransport, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    EXPECT_TRUE(transport.send(send, destination, port, {"after the refusal"}));
    char buffer[64];
    struct pollfd readable = {receiver, POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 5000), 1) << "the datagram was lost";
    const ssize_t length = recv(receiver, buffer, sizeof(buffer), 0);
    EXPECT_EQ(std::string(buffer, length > 0 ? (size_t)length : 0), "after the refusal");
    EXPECT_EQ(capture.text(), "");
    QAVOsapiSocket_close(receiver);
}

TEST(TransportUdpv4Test, NothingGoesOutWithoutAnInterface) {
    REQUIRE_PRIVATE_NETNS();
    VORN_Transport_UDPv4_Property property = defaults();
    property.ignore_loopback_interface = 1;
    Transport transport(property);
    ASSERT_NE(transport.plugin(), nullptr);
    ASSERT_EQ(transport.me()->_interfacesCount, 0);
    TestSocket watcher;
    TestSocket marker;
    const QAVNetioAddress destination = ipv4Address(LOOPBACK);
    VORN_Transport_UDPv4_SendResource *send = transport.createSend(destination, watcher.port());
    ASSERT_NE(send, nullptr);
    std::string octets;
    ASSERT_TRUE(watcher.receive(&octets));  // the ping still goes out
    ASSERT_EQ(octets, pingOctets());
    ASSERT_TRUE(transport.send(send, destination, watcher.port(), {std::string(40, 'n')}));
    marker.sendTo("marker after the send", watcher.port());
    ASSERT_TRUE(watcher.receive(&octets));
    EXPECT_EQ(octets, "marker after the send");
}

TEST(TransportUdpv4Test, SendResourcesByPriority) {
    REQUIRE_PRIVATE_NETNS();
    VORN_Transport_UDPv4_Property property = defaults();
    property.transport_priority_mask = 0xff;
    Transport transport(property);
    ASSERT_NE(transport.plugin(), nullptr);
    VORN_Transport_Plugin *plugin = transport.plugin();
    TestSocket peer;
    const QAVNetioAddress destination = ipv4Address(LOOPBACK);
    const QAVNetioAddress group = ipv4Address(0xEFFF0A04);

    VORN_Transport_UDPv4_SendResource *plain = transport.createSend(destination, peer.port(), 0);
    VORN_Transport_UDPv4_SendResource *urgent = transport.createSend(destination, peer.port(), 0x80);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(urgent, nullptr);
    EXPECT_EQ(plain->_socket, QAVOsapiSocket_INVALID);
    ASSERT_NE(urgent->_socket, QAVOsapiSocket_INVALID);
    EXPECT_GT(urgent->_port, 0);
    int tos = -1;
    socklen_t length = sizeof(tos);
    ASSERT_EQ(getsockopt(urgent->_socket, IPPROTO_IP, IP_TOS, &tos, &length), 0);
    EXPECT_EQ(tos, 0x80);

    EXPECT_FALSE(plugin->share_sendresource_srEA(plugin, plain, &destination, peer.port(), 0x80));
    EXPECT_TRUE(plugin->share_sendresource_srEA(plugin, urgent, &destination, peer.port(), 0x80));
    EXPECT_FALSE(plugin->share_sendresource_srEA(plugin, urgent, &group, peer.port(), 0));
    EXPECT_TRUE(plugin->share_sendresource_srEA(plugin, plain, &group, peer.port(), 0));

    // Data of the urgent resource leaves from its own socket.
    std::string octets;
    uint32_t fromPort = 0;
    ASSERT_TRUE(transport.send(urgent, destination, peer.port(), {std::string(50, 'u')}));
    do {
        ASSERT_TRUE(peer.receive(&octets, &fromPort));
    } while (octets == pingOctets());
    EXPECT_EQ(octets, std::string(50, 'u'));
    EXPECT_EQ(fromPort, (uint32_t)urgent->_port);

    // A multicast destination with a priority gets one socket per multicast interface.
    VORN_Transport_UDPv4_SendResource *multicast = transport.createSend(group, peer.port(), 3);
    ASSERT_NE(multicast, nullptr);
    EXPECT_EQ(multicast->_socket, QAVOsapiSocket_INVALID);
    ASSERT_NE(multicast->_multicastSockets, nullptr);
    EXPECT_NE(multicast->_multicastSockets[0], QAVOsapiSocket_INVALID);
    EXPECT_NE(multicast->_multicastSockets[0], transport.me()->_multicastSockets[0]);

    // The unspecified address cannot be reached.
    EXPECT_EQ(transport.createSend(ipv4Address(0), peer.port()), nullptr);
}

TEST(TransportUdpv4Test, DisabledKindsRefuseResources) {
    REQUIRE_PRIVATE_NETNS();
    const QAVNetioAddress destination = ipv4Address(LOOPBACK);
    const QAVNetioAddress group = ipv4Address(0xEFFF0A05);
    {
        VORN_Transport_UDPv4_Property property = defaults();
        property.unicast_enabled = 0;
        Transport transport(property);
        ASSERT_NE(transport.plugin(), nullptr);
        uint32_t port = 0;
        EXPECT_EQ(transport.createRecv(&port), nullptr);
        EXPECT_EQ(transport.createSend(destination, 7400), nullptr);
        EXPECT_NE(transport.createSend(group, 7400), nullptr);
        EXPECT_FALSE(transport.plugin()->share_sendresource_srEA(
            transport.plugin(), transport.createSend(group, 7400), &destination, 7400, 0));
    }
    {
        VORN_Transport_UDPv4_Property property = defaults();
        property.multicast_enabled = 0;
        Transport transport(property);
        ASSERT_NE(transport.plugin(), nullptr);
        EXPECT_EQ(transport.me()->_multicastSockets, nullptr);
        uint32_t port = 0;
        EXPECT_EQ(transport.createRecv(&port, &group), nullptr);
        EXPECT_EQ(transport.createSend(group, 7400), nullptr);
    }
}

TEST(TransportUdpv4Test, ReceiveResourcesShareByPortAndKind) {
    REQUIRE_PRIVATE_NETNS();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    VORN_Transport_Plugin *plugin = transport.plugin();
    const QAVNetioAddress group = ipv4Address(0xEFFF0A06);
    const QAVNetioAddress unicastAddress = ipv4Address(LOOPBACK);
    uint32_t port = 0;
    VORN_Transport_UDPv4_RecvResource *unicast = transport.createRecv(&port);
    ASSERT_NE(unicast, nullptr);

    LogCapture capture(&QAVLog_g_maskTransport, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    EXPECT_TRUE(plugin->share_recvresource_rrEA(plugin, unicast, port, nullptr, 0));
    EXPECT_TRUE(plugin->share_recvresource_rrEA(plugin, unicast, port, &unicastAddress, 0));
    EXPECT_FALSE(plugin->share_recvresource_rrEA(plugin, unicast, port + 1, nullptr, 0));
    EXPECT_FALSE(plugin->share_recvresource_rrEA(plugin, unicast, port, &group, 0));

    EXPECT_TRUE(plugin->unshare_recvresource_rrEA(plugin, unicast, port, nullptr, 0));
    EXPECT_FALSE(plugin->unshare_recvresource_rrEA(plugin, unicast, port + 1, nullptr, 0));
    EXPECT_TRUE(
        capture.contains("VORN_Transport_UDPv4_unshare_recvresource_rrEA:recv_port does not match\n"));
    EXPECT_FALSE(plugin->unshare_recvresource_rrEA(plugin, unicast, port, &group, 0));
    EXPECT_TRUE(
        capture.contains("VORN_Transport_UDPv4_unshare_recvresource_rrEA:does not support multicast\n"));

    // The port is taken: a second unicast resource on it fails. That is what a participant's index
    // search expects to meet (it takes the next index and says so), so nothing comes at error or
    // warning level; the trace level tells the port and the refusal.
    uint32_t samePort = port;
    capture.clear();
    EXPECT_EQ(transport.createRecv(&samePort), nullptr);
    EXPECT_EQ(capture.text(), "");
    capture.preserveMask(&QAVLog_g_maskTransport);
    QAVLog_setMask(&QAVLog_g_maskTransport, 0xffffffff, QAVLog_LEVEL_LOCAL);
    EXPECT_EQ(transport.createRecv(&samePort), nullptr);
    EXPECT_EQ(countLinesContaining(capture, "in use\n"), 1) << capture.text();
    EXPECT_TRUE(capture.contains("VORN_Transport_UDPv4_create_recvresource_rrEA:!create socket\n"));
    QAVLog_setMask(&QAVLog_g_maskTransport, 0xffffffff, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);

    // Multicast resources of one port coexist (address reuse), and unsharing keeps them.
    uint32_t multicastPort = 0;
    VORN_Transport_UDPv4_RecvResource *first = transport.createRecv(&multicastPort, &group);
    ASSERT_NE(first, nullptr);
    uint32_t again = multicastPort;
    EXPECT_NE(transport.createRecv(&again, &group), nullptr);
    EXPECT_EQ(again, multicastPort);
    EXPECT_TRUE(plugin->unshare_recvresource_rrEA(plugin, first, multicastPort, &group, 0));
}

TEST(TransportUdpv4Test, NonBlockingReceiveReturnsAnEmptyMessage) {
    REQUIRE_PRIVATE_NETNS();
    VORN_Transport_UDPv4_Property property = defaults();
    property.parent.properties_bitmap = VORN_TRANSPORT_PROPERTY_BIT_NONBLOCKING_RECEIVE;
    Transport transport(property);
    ASSERT_NE(transport.plugin(), nullptr);
    uint32_t port = 0;
    VORN_Transport_UDPv4_RecvResource *recv = transport.createRecv(&port);
    ASSERT_NE(recv, nullptr);
    Transport::Received received = transport.receive(recv);
    EXPECT_EQ(received.result, VORN_TRANSPORT_RECEIVE_OK);
    EXPECT_TRUE(received.octets.empty());
}

TEST(TransportUdpv4Test, AddressTexts) {
    REQUIRE_PRIVATE_NETNS();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    VORN_Transport_Plugin *plugin = transport.plugin();
    QAVNetioAddress address;
    ASSERT_TRUE(plugin->string_to_address_cEA(plugin, &address, "10.1.2.3"));
    EXPECT_EQ(QAVNetioAddress_getIpv4(&address), 0x0A010203u);
    memset(&address, 0xAB, sizeof(address));
    ASSERT_TRUE(plugin->string_to_address_cEA(plugin, &address, "localhost"));
    EXPECT_EQ(QAVNetioAddress_getIpv4(&address), LOOPBACK);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(address.octets[i], 0);
    }
}

}  // namespace

namespace {

// A poller driven by a fake clock and processor count, each read counted.
struct PollerRig {
    VORN_Transport_UdpPoller poller;
    int64_t clock = 1000000000;
    int32_t processors = 1;
    int clockReads = 0;
    int processorReads = 0;

    // One receive: whether it looks before sleeping, then the datagram it gets, arrivesAfter
    // nanoseconds later, noted.
    bool receive(int64_t arrivesAfter = 0) {
        int64_t start = 0;
        auto now = [this] {
            ++clockReads;
            return clock;
        };
        auto count = [this] {
            ++processorReads;
            return processors;
        };
        const bool looks = VORN_Transport_UdpPoller_shouldLook(poller, now, count, &start);
        clock += arrivesAfter;
        VORN_Transport_UdpPoller_noteDatagram(poller, now);
        return looks;
    }
};

}  // namespace

TEST(TransportUdpPollerTest, APinnedThreadReadsNoClockAndNoticesWhenLetOntoMoreProcessors) {
    PollerRig rig;
    EXPECT_FALSE(rig.receive());  // the first receive reads the processors: one
    EXPECT_EQ(rig.processorReads, 1);
    const int clockReads = rig.clockReads;
    for (int32_t i = 1; i < VORN_Transport_Udp_AFFINITY_RECEIVES; ++i) {
        EXPECT_FALSE(rig.receive());
    }
    EXPECT_EQ(rig.clockReads, clockReads) << "a thread held to one processor reads no clock per datagram";
    EXPECT_EQ(rig.processorReads, 1);

    rig.processors = 4;           // let onto more processors from outside
    EXPECT_FALSE(rig.receive());  // noticed at the end of the count; no datagram noted yet
    EXPECT_EQ(rig.processorReads, 2);
    rig.clock += 1000;
    EXPECT_FALSE(rig.receive());  // one datagram noted: how close they come is not known yet
    rig.clock += 1000;
    EXPECT_TRUE(rig.receive());  // two a microsecond apart: the next receive looks
    rig.clock += VORN_Transport_Udp_POLL_NANOSECONDS + 1;
    EXPECT_FALSE(rig.receive());  // after a quiet spell it sleeps at once
}

TEST(TransportUdpPollerTest, AThreadOnSeveralProcessorsLooksWhileDatagramsComeCloseAndNoticesBeingPinned) {
    PollerRig rig;
    rig.processors = 2;
    EXPECT_FALSE(rig.receive());  // no datagram before the first
    rig.clock += VORN_Transport_Udp_POLL_NANOSECONDS;
    EXPECT_FALSE(rig.receive());  // the gap between two not known yet
    rig.clock += VORN_Transport_Udp_POLL_NANOSECONDS;
    EXPECT_TRUE(rig.receive());
    EXPECT_EQ(rig.processorReads, 1);

    rig.processors = 1;  // pinned after it started: noticed on the clock
    rig.clock += 10;
    EXPECT_TRUE(rig.receive());
    EXPECT_EQ(rig.processorReads, 1);
    for (int64_t spent = 0; spent <= VORN_Transport_Udp_AFFINITY_NANOSECONDS; spent += 50000) {
        rig.clock += 50000;
        if (!rig.receive()) {
            break;
        }
    }
    EXPECT_EQ(rig.processorReads, 2);
    const int clockReads = rig.clockReads;
    EXPECT_FALSE(rig.receive());
    EXPECT_EQ(rig.clockReads, clockReads);
}

// Datagrams further apart than the polling span (acknowledgements every few hundred
// microseconds): each receive, though it comes right after a datagram, sleeps on the socket at
// once, since a look would end empty and take the processor from the thread that is to send.
// Two datagrams within the span bring the looks back; one wide gap ends them.
TEST(TransportUdpPollerTest, AThreadLooksOnlyWhileItsDatagramsComeWithinTheSpan) {
    constexpr int64_t PROCESSING = 5000;  // from a datagram to the next receive
    PollerRig rig;
    rig.processors = 2;
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(rig.receive(170000)) << i;
        rig.clock += PROCESSING;
    }
    EXPECT_FALSE(rig.receive(20000));  // the gap before it was wide
    rig.clock += PROCESSING;
    EXPECT_TRUE(rig.receive(20000));
    rig.clock += PROCESSING;
    EXPECT_TRUE(rig.receive(170000));  // looks in vain: this one comes late
    rig.clock += PROCESSING;
    EXPECT_FALSE(rig.receive(20000));
}
