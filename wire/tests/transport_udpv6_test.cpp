// The UDPv6 transport. Tests that open sockets run only inside the private network namespace
// of scripts/netns, and send only to ::1, 127.0.0.1 or a veth pair the test makes there:
// IPv6 multicast is not carried by the loopback interface, so the group tests use a veth end
// with an fd00:: address. Tests in other processes may make veths in the same namespace at
// the same time: every transport here either allows only its own veth or denies them all.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/osapi/host.h"
#include "platform/tests/log_capture.h"
#include "wire/tests/netns_veth.h"
#include "wire/tests/transport_udp_fixture.h"
#include "wire/transports/udpv4.h"
#include "wire/transports/udpv6.h"

namespace {

// Written in the form textOf() returns, eight groups of four digits with nothing shortened, so it
// can be compared with that result directly. "::1" would not match.
const char *const LOOPBACK_TEXT = "0000:0000:0000:0000:0000:0000:0000:0001";

// A writable array, because the property's interface lists hold char * and a string literal cannot
// be passed as one. Its static lifetime also lets every property returned by defaults() keep
// pointing at it.
char g_vethPattern[] = "vorn6*";
char *g_denyTestVeths[] = {g_vethPattern};

// Uses EXPECT because a function that returns a value cannot use ASSERT. After a text that does
// not parse, the failure is recorded with the text and the test runs on with whatever the parser
// left in the zeroed address.
QAVNetioAddress address6(const char *text) {
    QAVNetioAddress out{};
    EXPECT_TRUE(QAVNetioAddress_fromString(&out, text)) << text;
    return out;
}

// Sets the octets by hand, fifteen zeros and a final 1, so the socket tests that send to ::1 do
// not depend on the text parser.
QAVNetioAddress loopback6() {
    QAVNetioAddress out{};
    out.octets[15] = 1;
    return out;
}

// share_sendresource_srEA takes the address by pointer, and the temporary returned by loopback6()
// has no address to take. This constant gives those calls something to point to.
const QAVNetioAddress g_loopback6 = loopback6();

// Gives the full upper-case form, for example FD00:0000:0000:0000:0000:0000:0000:0005 for fd00::5.
// Comparing texts and not raw octets makes a failed expectation readable.
std::string textOf(const QAVNetioAddress &address) {
    char text[QAVNetioAddress_STRING_SIZE];
    QAVNetioAddress_toString(&address, text, (int32_t)sizeof(text));
    return text;
}

// The defaults as the participant layer passes them, with every test veth left out.
VORN_Transport_UDPv6_Property defaults() {
    // Starts as a copy, so a test may change its own property without touching the shared default.
    // Loopback has to be switched on explicitly: the default of ignore_loopback_interface is -1,
    // not 0, and nearly all the socket tests talk to ::1.
    VORN_Transport_UDPv6_Property property = VORN_TRANSPORT_UDPv6_PROPERTY_DEFAULT;
    property.ignore_loopback_interface = 0;
    property.parent.deny_interfaces_list = g_denyTestVeths;
    property.parent.deny_interfaces_list_length = 1;
    return property;
}

// A UDPv6 transport with typed access to its record and resources.
class Transport : public UdpTestTypedTransport<VORN_Transport_UDPv6, VORN_Transport_UDPv6_RecvResource,
                                               VORN_Transport_UDPv6_SendResource> {
public:
    // VORN_Transport_UDPv6_newI gives null when it refuses a property, so a test has to assert
    // that plugin() is not null before it reads anything through me().
    explicit Transport(const VORN_Transport_UDPv6_Property &property = defaults())
        : UdpTestTypedTransport(VORN_Transport_UDPv6_newI(&property, nullptr, nullptr, nullptr)) {}
};

// Property, pure helpers and the interface filter: no sockets ------------------------------

TEST(TransportUdpv6PropertyTest, DefaultsAreTheDesignedOnes) {
    // The expected values are literals, not the header's constants, so that changing a default has
    // to be confirmed here. The two 9216 values are tied together: verify refuses a send buffer
    // smaller than message_size_max, and equality just passes.
    const VORN_Transport_UDPv6_Property &p = VORN_TRANSPORT_UDPv6_PROPERTY_DEFAULT;
    EXPECT_EQ(p.parent.classid, 5);
    EXPECT_EQ(p.parent.address_bit_count, 128);
    EXPECT_EQ(p.parent.properties_bitmap, 0u);
    EXPECT_EQ(p.parent.gather_send_buffer_count_max, 16);
    EXPECT_EQ(p.parent.message_size_max, 9216);
    EXPECT_EQ(p.send_socket_buffer_size, 9216);
    EXPECT_EQ(p.recv_socket_buffer_size, 1 << 20);
    EXPECT_EQ(p.unicast_enabled, 1);
    EXPECT_EQ(p.multicast_enabled, 1);
    EXPECT_EQ(p.multicast_ttl, 1);
    EXPECT_EQ(p.ignore_loopback_interface, -1);
    EXPECT_EQ(p.send_blocking, 1);
    EXPECT_EQ(p.enable_v4mapped, 0);
    EXPECT_EQ(p.transport_priority_mapping_high, 0xffu);
    EXPECT_TRUE(VORN_Transport_UDPv6_Property_verify(&p));
}

TEST(TransportUdpv6PropertyTest, VerifyReportsEveryProblem) {
    // Each row names one change to a default property and every error it must produce. The change
    // is a plain function pointer, so the lambdas in the table cannot capture anything.
    struct Case {
        const char *name;
        void (*change)(VORN_Transport_UDPv6_Property *);
        bool ok;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"the UDPv4 class id",
         [](VORN_Transport_UDPv6_Property *p) { p->parent.classid = 1; },
         false,
         {"classid is incorrect"}},
        {"the UDPv4 address bit count",
         [](VORN_Transport_UDPv6_Property *p) { p->parent.address_bit_count = 32; },
         false,
         {"address_bit_count is incorrect"}},
        {"receive buffer below the message size",
         [](VORN_Transport_UDPv6_Property *p) { p->recv_socket_buffer_size = 4096; },
         false,
         {"recv_socket_buffer_size < message_size_max"}},
        {"OS default buffers",
         [](VORN_Transport_UDPv6_Property *p) {
             // -1 leaves the size to the system. It is numerically below the message size of 9216,
             // yet verify must accept it, so the size comparison has to exempt this value.
             p->recv_socket_buffer_size = -1;
             p->send_socket_buffer_size = -1;
         },
         true,
         {}},
        {"nothing enabled",
         [](VORN_Transport_UDPv6_Property *p) {
             // Both switches have to be off to get the error: a transport with just one of the two
             // kinds is legitimate, as the unicast-only one in
             // LoopbackIsUsedWhenItIsTheOnlyInterface shows.
             p->unicast_enabled = 0;
             p->multicast_enabled = 0;
         },
         false,
         {"Neither unicast or multicast enabled for plugin"}},
        {"two problems",
         [](VORN_Transport_UDPv6_Property *p) {
             // Two unrelated faults, the class id and a send buffer of 100 against a message size
             // of 9216, prove that verify goes on after the first problem and reports both.
             p->parent.classid = 1;
             p->send_socket_buffer_size = 100;
         },
         false,
         {"classid is incorrect", "send_socket_buffer_size < message_size_max"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A capture for each case, made inside the loop, so that the line count at the end does
        // not include errors of the cases before it.
        LogCapture capture(&QAVLog_g_maskTransport);
        VORN_Transport_UDPv6_Property property = VORN_TRANSPORT_UDPv6_PROPERTY_DEFAULT;
        c.change(&property);
        EXPECT_EQ(VORN_Transport_UDPv6_Property_verify(&property), c.ok);
        for (const std::string &error : c.errors) {
            EXPECT_TRUE(capture.contains("VORN_Transport_UDPv6_Property_verify:" + error + "\n"))
                << capture.text();
        }
        // The loop above finds missing errors and this count finds surplus ones. For the case that
        // passes, it demands that verify wrote nothing at all.
        EXPECT_EQ(UdpTest_countLinesContaining(capture, "VORN_Transport_UDPv6_Property_verify:"),
                  (int)c.errors.size());
    }
}

TEST(TransportUdpv6PropertyTest, CreationRefusesABadPropertyOrAnIncompleteFactory) {
    LogCapture capture(&QAVLog_g_maskTransport);
    VORN_Transport_UDPv6_Property property = defaults();
    property.parent.classid = VORN_TRANSPORT_CLASSID_UDPv4;
    EXPECT_EQ(VORN_Transport_UDPv6_newI(&property, nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(capture.contains("VORN_Transport_UDPv6_newI:Invalid transport properties.\n"))
        << capture.text();

    capture.clear();
    // Copies the default factory before taking a function out of it. Changing the object behind
    // getDefault() would break every later test in the process that creates a transport with it.
    VORN_Transport_UDPv6_SocketFactory incomplete = *VORN_Transport_UDPv6_SocketFactory_getDefault();
    incomplete.destroy_socket = nullptr;
    // The property is made valid again, so that the refusal which follows can come from the
    // factory alone.
    property = defaults();
    EXPECT_EQ(VORN_Transport_UDPv6_newI(&property, &incomplete, nullptr, nullptr), nullptr);
    EXPECT_TRUE(
        capture.contains("VORN_Transport_UDPv6_newI:!precondition: "
                         "!VORN_Transport_UDPv6_SocketFactory_is_valid(me->_socketFactory)\n"))
        << capture.text();
}

TEST(TransportUdpv6PropertyTest, DestinationKinds) {
    struct Case {
        const char *text;
        bool multicast, mapped;
    };
    const Case cases[] = {
        {"ff02::1", true, false},          {"ff05::1:3", true, false},
        {"239.255.0.1", true, false},      {"::efff:1", true, false},
        {"fd00::1", false, false},         {"::1", false, false},
        {"::ffff:10.0.0.1", false, true},  {"::ffff:239.255.0.1", false, true},
        {"::fffe:10.0.0.1", false, false}, {"1::ffff:10.0.0.1", false, false},
    };
    for (const Case &c : cases) {
        const QAVNetioAddress address = address6(c.text);
        EXPECT_EQ(VORN_Transport_UDPv6_isMulticastAddress(&address), c.multicast) << c.text;
        EXPECT_EQ(VORN_Transport_UDPv6_isIpv4MappedAddress(&address), c.mapped) << c.text;
    }
}

// A record with two interfaces, enough for the operations that only read the list.
struct FakeTransport {
    // The record and the arrays it points to live in the same object. Nothing here was allocated
    // by the transport, so the record must not be handed to anything that would delete it or its
    // lists.
    VORN_Transport_UDPv6 record{};
    VORN_Transport_Interface interfaces[2];
    // 0x31 is 0x1 | 0x10 | 0x20, the value the veth test further down expects for an interface
    // with multicast.
    uint32_t flags[2] = {0x31, 0x31};
    uint32_t indices[2] = {7, 9};

    // Stores pointers to the object's own members in the record. A copied FakeTransport would
    // still point into the original, so use it where it was constructed.
    FakeTransport() {
        record._property = VORN_TRANSPORT_UDPv6_PROPERTY_DEFAULT;
        record._property.ignore_loopback_interface = 0;
        const char *addresses[2] = {"fd00::5", "2001:db8::7"};
        for (int i = 0; i < 2; ++i) {
            interfaces[i] = VORN_Transport_Interface{};
            interfaces[i].transport_classid = VORN_TRANSPORT_CLASSID_UDPv6;
            interfaces[i].address = address6(addresses[i]);
        }
        record._interfaces = interfaces;
        record._interfaceFlags = flags;
        record._interfaceIndices = indices;
        record._interfacesCount = 2;
    }
};

TEST(TransportUdpv6PropertyTest, OwnAddressesGoThroughLoopbackOrNowhere) {
    FakeTransport fake;
    // The address of the second fake interface, so the lookup has to go beyond the first entry to
    // recognise it. The address that ends in 8 differs in its last octet alone and must count as
    // foreign.
    const QAVNetioAddress own = address6("2001:db8::7");
    const QAVNetioAddress other = address6("2001:db8::8");
    QAVNetioAddress mapped;
    // mapLocalAddress rewrites a destination that is one of the host's own addresses to ::1 and
    // passes any other through unchanged.
    ASSERT_TRUE(VORN_Transport_UDPv6_mapLocalAddress(&fake.record, &own, &mapped));
    EXPECT_EQ(textOf(mapped), LOOPBACK_TEXT);
    ASSERT_TRUE(VORN_Transport_UDPv6_mapLocalAddress(&fake.record, &other, &mapped));
    EXPECT_EQ(textOf(mapped), textOf(other));
    // With loopback ignored there is no route left to an own address, so the function returns
    // false for it. Foreign destinations must come through as before.
    fake.record._property.ignore_loopback_interface = 1;
    EXPECT_FALSE(VORN_Transport_UDPv6_mapLocalAddress(&fake.record, &own, &mapped));
    ASSERT_TRUE(VORN_Transport_UDPv6_mapLocalAddress(&fake.record, &other, &mapped));
    EXPECT_EQ(textOf(mapped), textOf(other));
}

TEST(TransportUdpv6PropertyTest, InterfaceFilterMatchesTheAddressTextOrTheName) {
    // A null pattern stands for an absent list, and a null interfaceName for an interface whose
    // name is not known. The last two fields are what the filter must decide.
    struct Case {
        const char *name;
        const char *allow, *deny, *denyMulticast;
        const char *interfaceName;
        bool enabled, multicast;
    };
    // The interface is fd00::5, whose text is FD00:0000:0000:0000:0000:0000:0000:0005.
    const Case cases[] = {
        {"no lists", nullptr, nullptr, nullptr, "eth0", true, true},
        {"allowed by the address text", "FD00:*", nullptr, nullptr, "eth0", true, true},
        {"the text is upper case, full form", "fd00::5", nullptr, nullptr, nullptr, false, false},
        {"allowed by name", "eth*", nullptr, nullptr, "eth0", true, true},
        {"denied by name", nullptr, "eth0", nullptr, "eth0", false, false},
        {"no multicast there", nullptr, nullptr, "*:0005", "eth0", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransport fake;
        VORN_Transport_Property &head = fake.record._property.parent;
        // With a null pattern the array holds a null entry, but the length set below is then 0, so
        // the list counts as empty and the entry is not to be read.
        char *allow[] = {const_cast<char *>(c.allow)};
        char *deny[] = {const_cast<char *>(c.deny)};
        char *denyMulticast[] = {const_cast<char *>(c.denyMulticast)};
        head.allow_interfaces_list = allow;
        head.allow_interfaces_list_length = c.allow != nullptr ? 1 : 0;
        head.deny_interfaces_list = deny;
        head.deny_interfaces_list_length = c.deny != nullptr ? 1 : 0;
        head.deny_multicast_interfaces_list = denyMulticast;
        head.deny_multicast_interfaces_list_length = c.denyMulticast != nullptr ? 1 : 0;

        LogCapture capture(&QAVLog_g_maskTransport);
        // Starts as the opposite of the expected answer, so the filter must write the flag itself
        // in every case, also when it refuses the interface.
        bool multicast = !c.multicast;
        // The lists are matched against the address text and the name. Pattern "fd00::5" fails
        // because the text is FD00:0000:...:0005, and an allow list without a match disables the
        // interface and its multicast. "*:0005" in the multicast deny list matches the same text,
        // but takes multicast away and leaves the interface enabled.
        EXPECT_EQ(VORN_Transport_UDPv6_InterfaceListener_onInterface(nullptr, &head, &multicast,
                                                                     &fake.interfaces[0], c.interfaceName),
                  c.enabled);
        EXPECT_EQ(multicast, c.multicast);
        // The decision is logged for refused interfaces too. For the last case the line ends in "
        // (eth0), enabled=1, multicast=0"; without a name the part in parentheses disappears,
        // blank included.
        const std::string expected =
            std::string(
                "VORN_Transport_UDPv6_InterfaceListener_onInterface:interface "
                "FD00:0000:0000:0000:0000:0000:0000:0005") +
            (c.interfaceName != nullptr ? std::string(" (") + c.interfaceName + ")" : "") +
            ", enabled=" + (c.enabled ? "1" : "0") + ", multicast=" + (c.multicast ? "1" : "0") + "\n";
        EXPECT_TRUE(capture.contains(expected)) << capture.text();
    }
}

// Sockets, inside the private namespace ------------------------------------------------------

TEST(TransportUdpv6Test, LoopbackIsUsedWhenItIsTheOnlyInterface) {
    NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    VORN_Transport_UDPv6 *me = transport.me();
    VORN_Transport_Plugin *plugin = transport.plugin();
    EXPECT_STREQ(plugin->get_class_name_cEA(plugin), "udpv6");
    EXPECT_EQ(plugin->property->classid, VORN_TRANSPORT_CLASSID_UDPv6);
    EXPECT_EQ(plugin->property->address_bit_count, 128);
    // No function for giving a loan back: received data is put in the caller's buffer, as
    // GatheredUnicastDatagramArrivesWhole checks, so a receiver has nothing to return.
    EXPECT_EQ(plugin->return_receive_loan_rEA, nullptr);

    VORN_Transport_Interface out[2];
    // A marker in a field the plugin does not own. It must still be there after the call, which
    // shows that the plugin fills in the class id and address and leaves reserved to the caller.
    out[0].reserved = 0xDEADBEEF;
    // Both results start with values the call must replace, so a function that returns true
    // without writing them is caught.
    bool overflow = true;
    int32_t count = -1;
    ASSERT_TRUE(plugin->get_receive_interfaces_cEA(plugin, &overflow, &count, out, 2));
    ASSERT_EQ(count, 1);
    EXPECT_FALSE(overflow);
    EXPECT_EQ(out[0].transport_classid, VORN_TRANSPORT_CLASSID_UDPv6);
    EXPECT_EQ(textOf(out[0].address), LOOPBACK_TEXT);
    EXPECT_EQ(out[0].reserved, 0xDEADBEEFu);

    // The system never offers multicast on the loopback interface for IPv6.
    EXPECT_EQ(me->_interfaceFlags[0], 0x1u | 0x4u | 0x20u);
    EXPECT_EQ(me->_interfaceIndices[0], 1u);  // lo
    ASSERT_NE(me->_multicastSockets, nullptr);
    // The socket array runs parallel to the interface list. With multicast enabled it exists even
    // here, and an interface that cannot carry multicast holds an invalid entry in its place.
    EXPECT_EQ(me->_multicastSockets[0], QAVOsapiSocket_INVALID);
    EXPECT_GT(me->_unicastPort, 0);  // bound, since multicast is enabled

    // The last four octets of ::1, the process id, a random word.
    const uint8_t head[4] = {0, 0, 0, 1};
    EXPECT_EQ(memcmp(me->_unblockMessage, head, 4), 0);
    // The process id follows in octets 4 to 7, lowest octet first: an id of 0x1234 would appear as
    // 34 12 00 00.
    EXPECT_EQ(UdpTest_littleEndianWord(&me->_unblockMessage[4]), (uint32_t)QAVOsapiProcess_getId());

    // Without multicast the default socket stays unbound; without loopback nothing is left.
    VORN_Transport_UDPv6_Property property = defaults();
    property.multicast_enabled = 0;
    Transport unicastOnly(property);
    ASSERT_NE(unicastOnly.plugin(), nullptr);
    // Port 0 means that the socket has not been bound yet. Compare the transport above, which has
    // a port as soon as it is created.
    EXPECT_EQ(unicastOnly.me()->_unicastPort, 0);
    // With multicast off there is no array at all, unlike the array with an invalid entry above.
    // Code that reads it must therefore check the pointer before the element.
    EXPECT_EQ(unicastOnly.me()->_multicastSockets, nullptr);
    property = defaults();
    property.ignore_loopback_interface = 1;
    Transport none(property);
    ASSERT_NE(none.plugin(), nullptr);
    // Creation still succeeds with an empty interface list. With no address to take, the first
    // four octets of the unblock message stay zero.
    EXPECT_EQ(none.me()->_interfacesCount, 0);
    EXPECT_EQ(UdpTest_littleEndianWord(none.me()->_unblockMessage), 0u);
}

TEST(TransportUdpv6Test, GatheredUnicastDatagramArrivesWhole) {
    NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    // Port 0 asks for any free port, and createRecv writes the one chosen back. The tests use this
    // to stay clear of ports that other processes hold.
    uint32_t port = 0;
    VORN_Transport_UDPv6_RecvResource *recv = transport.createRecv(&port);
    ASSERT_NE(recv, nullptr);
    EXPECT_GT(port, 0u);
    EXPECT_FALSE(recv->_isMulticast);
    VORN_Transport_UDPv6_SendResource *send = transport.createSend(loopback6(), port);
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->_socket, QAVOsapiSocket_INVALID);  // priority 0: the default socket
    EXPECT_EQ(send->_port, (int32_t)port);

    // The ping that the send resource sent first is dropped by the receiving side.
    const std::vector<std::string> parts = {"RTPS header 20 bytes", "", std::string(300, 'x'), "tail"};
    LogCapture capture(&QAVLog_g_maskTransport, QAVLog_LEVEL_PERIODIC);
    // The four parts have 20, 0, 300 and 4 octets, 324 together, which is the number the log line
    // must show. The empty part checks that a gather buffer of length zero neither ends the
    // datagram early nor makes the send fail.
    ASSERT_TRUE(transport.send(send, loopback6(), port, parts));
    UdpTestTransport::Received received = transport.receive(recv);
    EXPECT_EQ(received.result, VORN_TRANSPORT_RECEIVE_OK);
    EXPECT_EQ(received.octets, parts[0] + parts[1] + parts[2] + parts[3]);
    EXPECT_EQ(received.loanHandle, VORN_TRANSPORT_MESSAGE_NOT_LOANED);
    EXPECT_TRUE(received.inCallerBuffer);
    EXPECT_TRUE(capture.contains("VORN_Transport_UDPv6_receive_rEA: received 324 bytes\n")) << capture.text();

    // A send resource with a priority gets a socket of its own, unbound until it sends.
    VORN_Transport_UDPv6_SendResource *urgent = transport.createSend(loopback6(), port, 5);
    ASSERT_NE(urgent, nullptr);
    EXPECT_NE(urgent->_socket, QAVOsapiSocket_INVALID);
    // Address and port are the same as those of the resource; the priority alone decides. A
    // resource of priority 0 uses the transport's default socket, so it cannot stand in for
    // priority 5.
    EXPECT_FALSE(
        transport.plugin()->share_sendresource_srEA(transport.plugin(), send, &g_loopback6, port, 5));
    EXPECT_TRUE(
        transport.plugin()->share_sendresource_srEA(transport.plugin(), urgent, &g_loopback6, port, 5));
    ASSERT_TRUE(transport.send(urgent, loopback6(), port, {std::string(40, 'u')}));
    EXPECT_EQ(transport.receive(recv).octets, std::string(40, 'u'));
}

TEST(TransportUdpv6Test, UnblockWakesABlockedReceive) {
    NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    uint32_t port = 0;
    VORN_Transport_UDPv6_RecvResource *recv = transport.createRecv(&port);
    ASSERT_NE(recv, nullptr);

    // The result alone would not tell a receive that was woken from one that found the unblock
    // message already queued. This flag must come back true to show that the call was really
    // waiting.
    bool sawBlocking = false;
    const UdpTestTransport::Received received = transport.receiveUnblocked(recv, &sawBlocking);
    EXPECT_TRUE(sawBlocking);
    EXPECT_EQ(received.result, VORN_TRANSPORT_RECEIVE_UNBLOCKED);
    EXPECT_TRUE(received.octets.empty());
}

TEST(TransportUdpv6Test, ControlDatagramsAreNeverDelivered) {
    NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
    Transport transport;
    Transport other;  // another instance: its unblock message is not ours
    ASSERT_NE(transport.plugin(), nullptr);
    ASSERT_NE(other.plugin(), nullptr);
    const std::string ours = UdpTest_unblockOctets(transport.me()->_unblockMessage);
    const std::string theirs = UdpTest_unblockOctets(other.me()->_unblockMessage);
    // Both transports belong to the same process and use the same loopback address, so the first
    // eight octets are equal and the random word alone tells them apart.
    EXPECT_NE(ours, theirs);

    uint32_t port = 0;
    VORN_Transport_UDPv6_RecvResource *recv = transport.createRecv(&port);
    ASSERT_NE(recv, nullptr);
    UdpTestSocket peer(true);
    LogCapture capture(&QAVLog_g_maskTransport, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);

    // Holds just the first 16 octets of the current ping. The altered copy differs from it in the
    // last octet only, which shows that a short datagram is recognised by its content and not by
    // its length.
    const std::string legacyPing = UdpTest_pingOctets().substr(0, 16);
    std::string notPing = legacyPing;
    notPing[15] = 'X';
    // All five datagrams are queued before the single receive call below, and loopback keeps their
    // order. That call must therefore step over four of them by itself and return the fifth. A
    // limit of 16 octets lies between the two kinds: 16 is treated as control, 17 as data.
    peer.sendTo(UdpTest_pingOctets(), port);  // dropped silently
    peer.sendTo(legacyPing, port);            // an earlier release's ping, dropped silently
    peer.sendTo(notPing, port);               // 16 octets, unknown
    peer.sendTo(theirs, port);                // 12 octets, unknown
    peer.sendTo(std::string(17, 'a'), port);  // the shortest delivered datagram
    UdpTestTransport::Received first = transport.receive(recv);
    EXPECT_EQ(first.result, VORN_TRANSPORT_RECEIVE_OK);
    EXPECT_EQ(first.octets, std::string(17, 'a'));

    const std::string expected = "VORN_Transport_UDPv6_receive_rEA: got unknown message on port " +
                                 std::to_string(port) + " from host " + LOOPBACK_TEXT + " port " +
                                 std::to_string(peer.port()) + "\n";
    // The first count pins the full text with the sender's address and port. The second matches
    // any line about an unknown message, so that a warning for one of the two pings cannot slip by
    // in another form.
    EXPECT_EQ(UdpTest_countLinesContaining(capture, expected), 2) << capture.text();
    EXPECT_EQ(UdpTest_countLinesContaining(capture, "got unknown message"), 2) << capture.text();

    // Our own message, from anyone, unblocks.
    peer.sendTo(ours, port);
    EXPECT_EQ(transport.receive(recv).result, VORN_TRANSPORT_RECEIVE_UNBLOCKED);
}

TEST(TransportUdpv6Test, PingGoesToEachUnicastDestination) {
    NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    UdpTestSocket first(true);
    UdpTestSocket second(true);
    // Creating the resource already sends the ping, so the socket has a datagram to read although
    // the test itself has sent nothing.
    VORN_Transport_UDPv6_SendResource *send = transport.createSend(loopback6(), first.port());
    ASSERT_NE(send, nullptr);
    std::string octets;
    uint32_t fromPort = 0;
    ASSERT_TRUE(first.receive(&octets, &fromPort));
    EXPECT_EQ(octets, UdpTest_pingOctets());
    EXPECT_EQ(UdpTest_rtpsMessageFaults(octets), "");
    // A resource of priority 0 has no socket of its own, so its ping must come from the
    // transport's default socket.
    EXPECT_EQ(fromPort, (uint32_t)transport.me()->_unicastPort);

    // One unicast send resource can serve several destinations. Sharing it for a new port has to
    // send the ping there as well, since no creation follows that would do so.
    EXPECT_TRUE(transport.plugin()->share_sendresource_srEA(transport.plugin(), send, &g_loopback6,
                                                            second.port(), 0));
    ASSERT_TRUE(second.receive(&octets));
    EXPECT_EQ(octets, UdpTest_pingOctets());
}

TEST(TransportUdpv6Test, Ipv4MappedDestinationsNeedTheSwitch) {
    NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
    const QAVNetioAddress mapped = address6("::ffff:10.0.0.1");
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    LogCapture capture(&QAVLog_g_maskTransport, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    // Port 7400 needs no listener in this test, because what is checked is whether the resource is
    // created and not whether anything arrives.
    EXPECT_EQ(transport.createSend(mapped, 7400), nullptr);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();  // refused without a word
    VORN_Transport_UDPv6_SendResource *send = transport.createSend(loopback6(), 7400);
    ASSERT_NE(send, nullptr);
    // The refusal has to hold when sharing too. Otherwise a resource made for an allowed address
    // could be reused for a mapped one, past the check made at creation.
    EXPECT_FALSE(transport.plugin()->share_sendresource_srEA(transport.plugin(), send, &mapped, 7400, 0));

    VORN_Transport_UDPv6_Property property = defaults();
    property.enable_v4mapped = 1;
    Transport enabled(property);
    ASSERT_NE(enabled.plugin(), nullptr);
    // Created; its datagrams cannot leave an IPv6-only socket, which the ping's warning shows.
    EXPECT_NE(enabled.createSend(mapped, 7400), nullptr);
    // 0X65 is 101, ENETUNREACH on Linux. A ping that cannot be sent is logged, but creation goes
    // on and returns the resource.
    EXPECT_TRUE(capture.contains("VORN_Transport_UDPv6_sendPing:OS sendto() failure, error 0X65\n"))
        << capture.text();  // ENETUNREACH
}

TEST(TransportUdpv6Test, ReceiveResourcesJoinOnlyIpv6Groups) {
    NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    VORN_Transport_Plugin *plugin = transport.plugin();
    const QAVNetioAddress ipv4Group = address6("239.255.0.1");
    const QAVNetioAddress ipv6Group = address6("ff02::1");

    // The IPv4 form is no IPv6 group: a unicast resource that ignores the address.
    uint32_t port = 0;
    VORN_Transport_UDPv6_RecvResource *recv = transport.createRecv(&port, &ipv4Group);
    ASSERT_NE(recv, nullptr);
    EXPECT_FALSE(recv->_isMulticast);
    VORN_Transport_UDPv6_SendResource *send = transport.createSend(loopback6(), port);
    ASSERT_TRUE(transport.send(send, loopback6(), port, {std::string(30, 'v')}));
    EXPECT_EQ(transport.receive(recv).octets, std::string(30, 'v'));

    LogCapture capture(&QAVLog_g_maskTransport, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    // The IPv4 group is treated like no address at all, so a unicast resource accepts it on its
    // own port. A real IPv6 group would need a join, and another port another socket, so the next
    // two calls must fail.
    EXPECT_TRUE(plugin->share_recvresource_rrEA(plugin, recv, port, &ipv4Group, 0));
    EXPECT_FALSE(plugin->share_recvresource_rrEA(plugin, recv, port, &ipv6Group, 0));
    EXPECT_FALSE(plugin->share_recvresource_rrEA(plugin, recv, port + 1, nullptr, 0));
    // Unsharing follows the same rules as sharing: what could be shared above can be released, and
    // what was refused is refused here again, this time with a message that gives the reason.
    EXPECT_TRUE(plugin->unshare_recvresource_rrEA(plugin, recv, port, &ipv4Group, 0));
    EXPECT_FALSE(plugin->unshare_recvresource_rrEA(plugin, recv, port, &ipv6Group, 0));
    EXPECT_TRUE(
        capture.contains("VORN_Transport_UDPv6_unshare_recvresource_rrEA:does not support multicast\n"));
    EXPECT_FALSE(plugin->unshare_recvresource_rrEA(plugin, recv, port + 1, nullptr, 0));
    EXPECT_TRUE(
        capture.contains("VORN_Transport_UDPv6_unshare_recvresource_rrEA:recv_port does not match\n"));

    // ff02::1 is a group, but loopback carries no IPv6 multicast: no interface to join on.
    capture.clear();
    uint32_t groupPort = 0;
    EXPECT_EQ(transport.createRecv(&groupPort, &ipv6Group), nullptr);
    EXPECT_TRUE(
        capture.contains("VORN_Transport_UDPv6_SocketFactory_create_receive_socket:No interface found "
                         "enabled for multicast.\n"))
        << capture.text();
}

TEST(TransportUdpv6Test, BindsTheSamePortNumbersAsUdpv4) {
    NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
    VORN_Transport_UDPv4_Property property4 = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    property4.ignore_loopback_interface = 0;
    // Loopback is enabled for UDPv4 as well, because the IPv4 datagram below goes to the local
    // host like the IPv6 one.
    UdpTestTransport udpv4(VORN_Transport_UDPv4_newI(&property4, nullptr, nullptr, nullptr));
    Transport udpv6;
    ASSERT_NE(udpv4.plugin(), nullptr);
    ASSERT_NE(udpv6.plugin(), nullptr);

    uint32_t port = 0;
    VORN_Transport_RecvResource recv4 = udpv4.createRecvResource(&port);
    ASSERT_NE(recv4, nullptr);
    // Works on a copy, so that the comparison below notices if the UDPv6 transport bound some
    // other port and wrote that back. The same number can be used twice because the UDPv6 sockets
    // are IPv6-only and leave the IPv4 side of the port free.
    uint32_t samePort = port;
    VORN_Transport_UDPv6_RecvResource *recv6 = udpv6.createRecv(&samePort);
    ASSERT_NE(recv6, nullptr);
    EXPECT_EQ(samePort, port);

    // Each family's datagram reaches its own transport.
    UdpTestSocket peer4(false);
    UdpTestSocket peer6(true);
    // Twenty octets are enough to count as data; a datagram of 16 or fewer would be taken for a
    // control message and dropped.
    peer4.sendTo(std::string(20, '4'), port);
    peer6.sendTo(std::string(20, '6'), port);
    EXPECT_EQ(udpv4.receive(recv4).octets, std::string(20, '4'));
    EXPECT_EQ(udpv6.receive(recv6).octets, std::string(20, '6'));
}

TEST(TransportUdpv6Test, ASendTheSystemDoesNotTakeWholeFails) {
    NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
    // A datagram above the UDP limit: the system takes none of it. UDPv4 reports success
    // all the same; UDPv6 reports the failure.
    constexpr uint32_t LARGE = 70000;
    VORN_Transport_UDPv6_Property property6 = defaults();
    // The limit is raised to the datagram's size so that the size is left for the system to
    // refuse. The buffers then have to be -1, since the default of 9216 for sending would fail
    // verify against 70000.
    property6.parent.message_size_max = (int32_t)LARGE;
    property6.send_socket_buffer_size = -1;
    property6.recv_socket_buffer_size = -1;
    Transport udpv6(property6);
    VORN_Transport_UDPv4_Property property4 = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    property4.ignore_loopback_interface = 0;
    property4.parent.message_size_max = (int32_t)LARGE;
    property4.send_socket_buffer_size = -1;
    property4.recv_socket_buffer_size = -1;
    UdpTestTransport udpv4(VORN_Transport_UDPv4_newI(&property4, nullptr, nullptr, nullptr));
    ASSERT_NE(udpv6.plugin(), nullptr);
    ASSERT_NE(udpv4.plugin(), nullptr);
    // Neither watcher is read. They just provide bound ports, so that the sends have a real
    // destination.
    UdpTestSocket watcher6(true);
    UdpTestSocket watcher4(false);
    // Each half, 35000 octets, would fit in a UDP datagram; their sum of 70000 does not. The
    // failure therefore depends on the gathered total and not on a single buffer.
    const std::vector<std::string> parts = {std::string(LARGE / 2, 'l'), std::string(LARGE / 2, 'L')};

    LogCapture capture(&QAVLog_g_maskTransport, QAVLog_LEVEL_WARNING);
    VORN_Transport_SendResource send6 = udpv6.createSendResource(loopback6(), watcher6.port());
    ASSERT_NE(send6, nullptr);
    EXPECT_FALSE(udpv6.send(send6, loopback6(), watcher6.port(), parts));
    // 0X5A is 90, EMSGSIZE on Linux.
    EXPECT_TRUE(capture.contains("VORN_Transport_UDPv6_send:OS sendmsg() failure, error 0X5A\n"))
        << capture.text();  // EMSGSIZE
    // The failed send must leave the resource usable: a small datagram through the same one goes
    // out normally.
    EXPECT_TRUE(udpv6.send(send6, loopback6(), watcher6.port(), {std::string(100, 's')}));

    QAVNetioAddress loopback4{};
    loopback4.octets[12] = 127;
    loopback4.octets[15] = 1;
    VORN_Transport_SendResource send4 = udpv4.createSendResource(loopback4, watcher4.port());
    ASSERT_NE(send4, nullptr);
    EXPECT_TRUE(udpv4.send(send4, loopback4, watcher4.port(), parts));
}

// Multicast needs an interface that carries it: a veth pair of the test's own ----------------

class TransportUdpv6VethTest : public ::testing::Test {
protected:
    void SetUp() override {
        NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
        veth_ = std::make_unique<NetnsTestVethPair>();
        // A fatal failure in SetUp keeps the test body from running, so the bodies may use veth_
        // without checking it again.
        ASSERT_TRUE(veth_->ok()) << "could not make a veth pair in the namespace";
        // Keeps a writable copy of the name, because the allow list takes char *. The list points
        // into this string, so allowed_ must not be changed once the pointer is stored.
        allowed_ = veth_->name();
        allowList_[0] = allowed_.data();
    }

    // Only the veth; loopback still serves as ::1.
    VORN_Transport_UDPv6_Property vethOnly() {
        // Starts from the plain default and not from defaults(), whose deny list leaves out the
        // test veths and would leave nothing to use. The returned property points into the
        // fixture, which outlives the transports made in a test body.
        VORN_Transport_UDPv6_Property property = VORN_TRANSPORT_UDPv6_PROPERTY_DEFAULT;
        property.ignore_loopback_interface = 0;
        property.parent.allow_interfaces_list = allowList_;
        property.parent.allow_interfaces_list_length = 1;
        return property;
    }

    // The fixture holds the pair, so the interface stays in place until the transports, which are
    // local to the test body, have closed their sockets.
    std::unique_ptr<NetnsTestVethPair> veth_;
    std::string allowed_;
    char *allowList_[1] = {nullptr};
};

TEST_F(TransportUdpv6VethTest, InterfaceIsKeptWithItsIndexAndMulticast) {
    // Opened before the transport is made, because the filter's decision is logged while the
    // interfaces are collected during creation.
    LogCapture capture(&QAVLog_g_maskTransport, QAVLog_LEVEL_LOCAL);
    Transport transport(vethOnly());
    ASSERT_NE(transport.plugin(), nullptr);
    VORN_Transport_UDPv6 *me = transport.me();
    // One entry and not two: the allow list names the veth alone, so loopback is missing from the
    // list even though ignore_loopback_interface is 0.
    ASSERT_EQ(me->_interfacesCount, 1);
    EXPECT_EQ(textOf(me->_interfaces[0].address), textOf(veth_->address()));
    EXPECT_EQ(me->_interfaceIndices[0], veth_->index());
    EXPECT_EQ(me->_interfaceFlags[0], 0x1u | 0x10u | 0x20u);
    EXPECT_NE(me->_multicastSockets[0], QAVOsapiSocket_INVALID);
    // The message begins with the last four octets of the interface address, here those of the
    // veth, just as it begins with 0 0 0 1 when ::1 is the one interface.
    EXPECT_EQ(memcmp(me->_unblockMessage, &veth_->address().octets[12], 4), 0);
    const std::string decision = "VORN_Transport_UDPv6_InterfaceListener_onInterface:interface " +
                                 textOf(veth_->address()) + " (" + veth_->name() +
                                 "), enabled=1, multicast=1\n";
    EXPECT_TRUE(capture.contains(decision)) << capture.text();
}

// As for UDPv4: a group's unblock, which comes when its last entry port has gone, stops the
// socket's reading rather than sending to a port other sockets share; nothing shares it after.
TEST_F(TransportUdpv6VethTest, AGroupsUnblockStopsItsSocketForGood) {
    Transport transport(vethOnly());
    ASSERT_NE(transport.plugin(), nullptr);
    UdpTest_expectGroupUnblockStopsItsSocket(transport, address6("ff02::1:50"));
}

TEST_F(TransportUdpv6VethTest, GatheredMulticastDatagramArrivesAndASharedGroupToo) {
    Transport transport(vethOnly());
    ASSERT_NE(transport.plugin(), nullptr);
    const QAVNetioAddress group = address6("ff02::1:4e");
    const QAVNetioAddress otherGroup = address6("ff02::1:4f");
    uint32_t port = 0;
    VORN_Transport_UDPv6_RecvResource *recv = transport.createRecv(&port, &group);
    ASSERT_NE(recv, nullptr);
    // Unlike the IPv4 group in ReceiveResourcesJoinOnlyIpv6Groups, this address starts with FF, so
    // the resource really joins and remembers the group.
    EXPECT_TRUE(recv->_isMulticast);
    EXPECT_EQ(textOf(recv->_multicastAddress), textOf(group));
    VORN_Transport_UDPv6_SendResource *send = transport.createSend(group, port);
    ASSERT_NE(send, nullptr);

    const std::vector<std::string> parts = {std::string(20, 'h'), std::string(64, 'm')};
    ASSERT_TRUE(transport.send(send, group, port, parts));
    UdpTestTransport::Received received = transport.receive(recv);
    EXPECT_EQ(received.result, VORN_TRANSPORT_RECEIVE_OK);
    EXPECT_EQ(received.octets, parts[0] + parts[1]);

    // Sharing for another group unblocks the resource (to the group and to ::1) and joins it.
    ASSERT_TRUE(transport.plugin()->share_recvresource_rrEA(transport.plugin(), recv, port, &otherGroup, 0));
    // Two receives, because two unblock messages are queued. If one were left behind, the next
    // receive would report it instead of the datagram sent to the second group.
    EXPECT_EQ(transport.receive(recv).result, VORN_TRANSPORT_RECEIVE_UNBLOCKED);
    EXPECT_EQ(transport.receive(recv).result, VORN_TRANSPORT_RECEIVE_UNBLOCKED);
    // The resource was created for the first group, but the destination is given with every send,
    // so it can reach the second one as well.
    ASSERT_TRUE(transport.send(send, otherGroup, port, {std::string(40, 's')}));
    received = transport.receive(recv);
    EXPECT_EQ(received.result, VORN_TRANSPORT_RECEIVE_OK);
    EXPECT_EQ(received.octets, std::string(40, 's'));

    // A priority buys per-interface sockets of the resource's own; they reach the group too.
    VORN_Transport_UDPv6_SendResource *urgent = transport.createSend(group, port, 2);
    ASSERT_NE(urgent, nullptr);
    // For a group, a priority gives an array with one socket per interface where a unicast
    // resource has its single _socket. Index 0 is the veth, and its socket must not be the one the
    // transport shares among resources of priority 0.
    ASSERT_NE(urgent->_multicastSockets, nullptr);
    EXPECT_NE(urgent->_multicastSockets[0], QAVOsapiSocket_INVALID);
    EXPECT_NE(urgent->_multicastSockets[0], transport.me()->_multicastSockets[0]);
    ASSERT_TRUE(transport.send(urgent, group, port, {std::string(50, 'u')}));
    EXPECT_EQ(transport.receive(recv).octets, std::string(50, 'u'));
}

TEST_F(TransportUdpv6VethTest, OwnAddressIsReachedThroughLoopbackOrNotAtAll) {
    Transport transport(vethOnly());
    ASSERT_NE(transport.plugin(), nullptr);
    uint32_t port = 0;
    VORN_Transport_UDPv6_RecvResource *recv = transport.createRecv(&port);
    ASSERT_NE(recv, nullptr);
    // The destination is the host's own veth address, which the transport maps to ::1 as
    // mapLocalAddress does above. The receive resource gets the datagram there, although loopback
    // is not in the interface list.
    VORN_Transport_UDPv6_SendResource *send = transport.createSend(veth_->address(), port);
    ASSERT_NE(send, nullptr);
    ASSERT_TRUE(transport.send(send, veth_->address(), port, {std::string(25, 'o')}));
    EXPECT_EQ(transport.receive(recv).octets, std::string(25, 'o'));

    VORN_Transport_UDPv6_Property property = vethOnly();
    property.ignore_loopback_interface = 1;
    Transport quiet(property);
    ASSERT_NE(quiet.plugin(), nullptr);
    UdpTestSocket watcher(true);
    // The resource is created even though its destination cannot be reached. Whether an address is
    // usable is decided when something is sent.
    VORN_Transport_SendResource quietSend = quiet.createSendResource(veth_->address(), watcher.port());
    ASSERT_NE(quietSend, nullptr);
    // A datagram for an own address with loopback ignored is dropped, and the send still reports
    // success. Callers cannot tell this case from a real send by the result.
    EXPECT_TRUE(quiet.send(quietSend, veth_->address(), watcher.port(), {std::string(25, 'q')}));
    // Neither the ping nor the data went anywhere: the first datagram is the marker.
    UdpTestSocket marker(true);
    // Datagrams on loopback arrive in order, so anything the transport had sent would be read
    // ahead of this one. That proves the absence directly, without waiting for a receive to time
    // out.
    marker.sendTo("marker after the send", watcher.port());
    std::string octets;
    ASSERT_TRUE(watcher.receive(&octets));
    EXPECT_EQ(octets, "marker after the send");
}

// Address texts and names ---------------------------------------------------------------------

TEST(TransportUdpv6AddressTest, TextsGiveTheirAddress) {
    NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    VORN_Transport_Plugin *plugin = transport.plugin();
    struct Case {
        const char *text, *expected;
    };
    const Case cases[] = {
        {"fd00::1", "FD00:0000:0000:0000:0000:0000:0000:0001"},
        {"::1", LOOPBACK_TEXT},
        {"FF02::1:4E", "FF02:0000:0000:0000:0000:0000:0001:004E"},
        {"::ffff:10.0.0.1", "0000:0000:0000:0000:0000:FFFF:0A00:0001"},
        {"10.1.2.3", "0000:0000:0000:0000:0000:0000:0A01:0203"},  // the IPv4 form
    };
    for (const Case &c : cases) {
        QAVNetioAddress address;
        memset(&address, 0xAB, sizeof(address));
        ASSERT_TRUE(plugin->string_to_address_cEA(plugin, &address, c.text)) << c.text;
        EXPECT_EQ(textOf(address), c.expected) << c.text;
    }
    // Without a transport the socket library is brought up first; the result is the same.
    QAVNetioAddress address;
    ASSERT_TRUE(VORN_Transport_UDPv6_string_to_address_cEA(nullptr, &address, "fd00::1"));
    EXPECT_EQ(textOf(address), "FD00:0000:0000:0000:0000:0000:0000:0001");
}

// Resolves name with VORN_Transport_UDPv6_string_to_address_cEA in a child process that sees
// hostsContent as /etc/hosts (a private mount namespace, so nothing outside the child sees
// it). 1 resolved, 0 not resolved, -1 when the child could not be set up.
int resolveInChild(const std::string &hostsContent, const char *name, QAVNetioAddress *out) {
    // A writable array, because mkstemp replaces the six X characters with the name it chose. The
    // finished path is needed again for the mount and for unlink.
    char path[] = "/tmp/vorn-udpv6-hosts-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) {
        return -1;
    }
    const bool written =
        write(file, hostsContent.data(), hostsContent.size()) == (ssize_t)hostsContent.size();
    close(file);
    int channel[2];
    // The pipe is made only if the file was written in full. Either way of failing leaves no pipe
    // end open, so the file is all there is to remove.
    if (!written || pipe(channel) != 0) {
        unlink(path);
        return -1;
    }
    // The child's log lines must not carry the parent's unwritten output along.
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // One status octet followed by the 16 octets of the address. The status starts at 2,
        // meaning that the setup failed, and becomes 0 or 1 only when the name was really looked
        // up.
        uint8_t report[1 + sizeof(out->octets)] = {2};
        // The order matters. The child first gets its own mount namespace, then makes every mount
        // in it private, and only then covers /etc/hosts. Without the second step the bind mount
        // could propagate back where the root is mounted shared, and change the file for the whole
        // system.
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0) {
            QAVNetioAddress address{};
            report[0] = VORN_Transport_UDPv6_string_to_address_cEA(nullptr, &address, name) ? 1 : 0;
            memcpy(&report[1], address.octets, sizeof(address.octets));
        }
        const ssize_t ignored = write(channel[1], report, sizeof(report));
        (void)ignored;
        // Uses _exit and not exit or return, so the copied process runs no destructors or exit
        // handlers and does not carry on with the parent's remaining tests.
        _exit(0);
    }
    // The parent must give up its write end. A child that dies without reporting then leaves the
    // pipe at end of file: poll wakes at once, read returns 0 and not 17, and the call counts as
    // unanswered.
    close(channel[1]);
    uint8_t report[1 + sizeof(out->octets)] = {2};
    struct pollfd readable = {channel[0], POLLIN, 0};
    // Tests child first, so a failed fork goes straight to the cleanup. The poll limits a hanging
    // lookup to ten seconds.
    const bool answered = child > 0 && poll(&readable, 1, 10000) == 1 &&
                          read(channel[0], report, sizeof(report)) == (ssize_t)sizeof(report);
    close(channel[0]);
    // The check keeps a failed fork, where child is -1, away from kill, for which -1 means every
    // process it may signal.
    if (child > 0) {
        if (!answered) {
            // The child has to be killed before it is waited for; one stuck in the resolver would
            // otherwise block waitpid without limit.
            kill(child, SIGKILL);
        }
        waitpid(child, nullptr, 0);
    }
    unlink(path);
    // A setup failure in the child and a missing answer are both reported as -1, and out is then
    // left untouched. With 0 or 1 it is overwritten, so after 0 its content means nothing.
    if (!answered || report[0] == 2) {
        return -1;
    }
    memcpy(out->octets, &report[1], sizeof(out->octets));
    return report[0];
}

TEST(TransportUdpv6AddressTest, NamesAreResolvedToTheirIpv6Address) {
    NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
    // The .test names are reserved and have no entry in public DNS, so an answer can come only
    // from this text.
    const std::string hosts =
        "127.0.0.1 localhost\n"
        "fd00::42 vorn-six.test\n"
        "10.9.8.7 vorn-four.test\n";
    QAVNetioAddress address{};
    const int resolved = resolveInChild(hosts, "vorn-six.test", &address);
    // Kept apart from an unresolved name, so that a system which does not allow the private mount
    // is not mistaken for a resolver fault.
    ASSERT_NE(resolved, -1) << "no private mount namespace for the hosts file";
    EXPECT_EQ(resolved, 1);
    EXPECT_EQ(textOf(address), "FD00:0000:0000:0000:0000:0000:0000:0042");

    // A name with only an IPv4 address has no IPv6 one.
    EXPECT_EQ(resolveInChild(hosts, "vorn-four.test", &address), 0);
}

TEST(TransportUdpv6AddressTest, AnUnknownNameIsReportedTwice) {
    NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
    Transport transport;
    ASSERT_NE(transport.plugin(), nullptr);
    LogCapture capture(&QAVLog_g_maskTransport, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    QAVNetioAddress address;
    // The .invalid domain is reserved and must not resolve, so the lookup fails wherever the test
    // runs.
    EXPECT_FALSE(
        transport.plugin()->string_to_address_cEA(transport.plugin(), &address, "no-such-host.invalid"));
    // The match stops before the error number, because the code getaddrinfo gives depends on why
    // the lookup failed, for instance an unreachable name server or an unknown name.
    EXPECT_EQ(UdpTest_countLinesContaining(capture,
                                           "VORN_Transport_UDPv6_string_to_address_cEA:OS getaddrinfo() "
                                           "failure, error "),
              1)
        << capture.text();
    EXPECT_EQ(UdpTest_countLinesContaining(capture, "VORN_Transport_UDPv6_string_to_address_cEA:  "), 1)
        << capture.text();
    EXPECT_TRUE(
        capture.contains("VORN_Transport_UDPv6_string_to_address_cEA:Warning: Could not resolve hostname "
                         "\"no-such-host.invalid\" to IPv6 address\n"))
        << capture.text();
}

}  // namespace
