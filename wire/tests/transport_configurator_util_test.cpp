// The set-up of the built-in transports in a configurator: network addresses of the
// shared-memory transport, installation with aliases and routes, and what happens to a
// transport when its installation or its routes fail. The UDP transports open sockets: those
// tests run inside scripts/netns.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/tests/log_capture.h"
#include "platform/tests/reda_database_fixture.h"
#include "wire/netio/configurator.h"
#include "wire/tests/netio_fake_transport.h"
#include "wire/tests/netns_veth.h"
#include "wire/transports/configurator_util.h"
#include "wire/transports/shmem.h"
#include "wire/transports/udpv4.h"
#include "wire/transports/udpv6.h"

namespace {

// Checks how transports are set up in a configurator by running the set-up helpers against a real
// database fixture and reading the result back through the configurator's lookups, alias lists and
// routing tables. The fixture builds the configurator in SetUp; tests hand the transports they
// create to keep(), and TearDown uninstalls them before the configurator goes and deletes them
// after it. Failure cases break one stage on purpose (property, tables or a single routing table)
// and then look at the return value and the captured log text. A socket-counting factory shows
// that a rejected UDPv4 transport closes what it opened.
char g_vethPattern[] = "vorn6*";
// File scope matters: udpv6Property() returns a struct that still points at this array. The
// element type is a non-const char pointer, so the pattern sits in a writable array instead of a
// string literal.
char *g_denyTestVeths[] = {g_vethPattern};

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A text that does not
// parse is therefore recorded as a failure, with the text, and the test runs on with whatever is
// in the address.
QAVNetioAddress addressOf(const char *text) {
    QAVNetioAddress out{};
    EXPECT_TRUE(QAVNetioAddress_fromString(&out, text)) << text;
    return out;
}

// Starts from a zeroed list, so the text given is the only content appended to it.
QAVNetioAliasList aliases(const char *text) {
    QAVNetioAliasList list{};
    QAVNetioAliasList_append(&list, text);
    return list;
}

// UDPv6 defaults without the veths that tests of other processes make meanwhile.
VORN_Transport_UDPv6_Property udpv6Property() {
    VORN_Transport_UDPv6_Property property = VORN_TRANSPORT_UDPv6_PROPERTY_DEFAULT;
    // Stores a pointer, not a copy of the names. The length below has to match the number of
    // entries in g_denyTestVeths, so change both together.
    property.parent.deny_interfaces_list = g_denyTestVeths;
    property.parent.deny_interfaces_list_length = 1;
    return property;
}

// The default UDPv4 socket factory, counting the sockets it has open.
struct CountingFactory {
    // of() casts a pointer to this member back to the enclosing object, which works only while it
    // stays at offset zero: put no member before it, and give the struct no virtual functions.
    VORN_Transport_UDPv4_SocketFactory factory;  // first: the transport hands this back
    // Goes up for each valid socket created and down for each valid one destroyed, so zero means
    // creation and destruction balance. The other counter only grows, which tells "all closed"
    // from "none ever opened".
    int open = 0;
    int made = 0;

    // Recovers the counters from the plain factory pointer that the callbacks receive; it is valid
    // only for a factory embedded in a CountingFactory.
    static CountingFactory *of(VORN_Transport_UDPv4_SocketFactory *factory) {
        return (CountingFactory *)factory;
    }
    static VORN_Transport_UDPv4_SocketFactory *base() {
        return VORN_Transport_UDPv4_SocketFactory_getDefault();
    }
    static QAVOsapiSocket createSend(VORN_Transport_UDPv4_SocketFactory *factory, int32_t *port,
                                     VORN_Transport_UDPv4 *transport,
                                     const VORN_Transport_Interface *interface) {
        // The default factory is called with itself as the factory argument, not with the counting
        // one, since its functions expect their own object.
        return of(factory)->count(base()->create_send_socket(base(), port, transport, interface));
    }
    static QAVOsapiSocket createReceive(VORN_Transport_UDPv4_SocketFactory *factory, int32_t *port,
                                        VORN_Transport_UDPv4 *transport, const QAVNetioAddress *group) {
        return of(factory)->count(base()->create_receive_socket(base(), port, transport, group));
    }
    static bool destroy(VORN_Transport_UDPv4_SocketFactory *factory, QAVOsapiSocket socket) {
        // Mirrors count(): an invalid socket was not counted when it was made, so it must not
        // lower the balance here. The call is still passed on to the default factory.
        if (socket != QAVOsapiSocket_INVALID) {
            --of(factory)->open;
        }
        return base()->destroy_socket(base(), socket);
    }
    // Passes the socket through unchanged, so a failed creation reaches the transport just as the
    // default factory reported it.
    QAVOsapiSocket count(QAVOsapiSocket socket) {
        if (socket != QAVOsapiSocket_INVALID) {
            ++open;
            ++made;
        }
        return socket;
    }

    // The callbacks are matched to the C struct's members by position: send, receive, destroy.
    CountingFactory() : factory{createSend, createReceive, destroy} {}
};

class ConfiguratorUtilTest : public REDADatabaseFixture {
protected:
    void SetUp() override {
        REDADatabaseFixture::SetUp();
        // A fatal failure inside the base SetUp returns only from that function, so it has to be
        // tested here before the database and worker are used.
        ASSERT_FALSE(HasFatalFailure());
        configurator = QAVNetioConfigurator_new(nullptr, database, tableArea, nullptr, worker);
        ASSERT_NE(configurator, nullptr);
    }

    // The order matters. Transports are uninstalled while the configurator's tables are still
    // usable, then the tables are disabled, cleaned up and the configurator deleted. Only then are
    // the plug-ins deleted, so the configurator does not outlive a plug-in it was given. This also
    // runs after a failed ASSERT in a test, which is why tests register plug-ins at once.
    void TearDown() override {
        // Stays null when SetUp stopped early; nothing can have been installed then, so the second
        // loop has nothing to do.
        if (configurator != nullptr) {
            for (const auto &[plugin, handle] : installed) {
                QAVNetioConfigurator_uninstallTransportPlugin(configurator, &handle, worker);
            }
            QAVNetioConfigurator_disableTables(configurator, worker);
            cleanup();
            QAVNetioConfigurator_delete(configurator);
        }
        for (const auto &[plugin, handle] : installed) {
            if (plugin->delete_cEA != nullptr) {
                plugin->delete_cEA(plugin, worker);
            }
        }
        REDADatabaseFixture::TearDown();
    }

    // Keeps the plug-in for teardown (uninstalled, then deleted).
    VORN_Transport_Plugin *keep(VORN_Transport_Plugin *plugin, const REDAWeakReference &handle) {
        // A failed set-up returns null and leaves nothing to tear down. Returning the argument
        // lets callers wrap the set-up call and check the result afterwards.
        if (plugin != nullptr) {
            installed.emplace_back(plugin, handle);
        }
        return plugin;
    }

    // The answer concerns one transport: the same address can be allowed for one handle and
    // refused for another, as the UDPv4 and UDPv6 checks show.
    bool allowed(const char *table, const QAVNetioAddress &address, const REDAWeakReference &handle) {
        return QAVNetioConfigurator_isAddressAllowedByRoutingTable(configurator, worker, &address, table,
                                                                   &handle);
    }

    // Reads the list from the installed-plugins table through the worker's cursor. If the cursor
    // cannot be had or started it returns an empty string, so the caller's comparison fails
    // instead of crashing.
    std::string aliasListOf(const REDAWeakReference &handle) {
        REDACursor *cursor = (REDACursor *)REDAWorker_assertObject(
            worker, configurator->installedPluginsCursorPerWorker->objectPerWorker);
        QAVNetioAliasList list{};
        if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
            return "";
        }
        QAVNetioConfigurator_getTransportPlugin(configurator, &list, nullptr, &handle, cursor);
        REDACursor_finish(cursor);
        // Converted to std::string here, so the result does not depend on the local list.
        return list.value;
    }

    // Takes a routing table away behind the configurator's back, so that adding a route fails.
    void removeRoutingTable(REDACursorPerWorker *table) {
        // A separate cursor bound on the stack; only the table reference is taken from the
        // per-worker entry. The table is locked before it is removed, and the cursor is finished
        // before it is unbound. An ASSERT that fails here leaves only this helper, not the calling
        // test.
        REDACursor cursor{};
        ASSERT_TRUE(REDADatabase_bindCursor(database, &cursor, &table->tableWeakReference, worker));
        ASSERT_TRUE(REDACursor_start(&cursor, nullptr));
        REDACursor_lockTable(&cursor);
        REDACursor_removeTable(&cursor, nullptr, nullptr);
        REDACursor_finish(&cursor);
        REDACursor_unbind(&cursor);
    }

    QAVNetioConfigurator *configurator = nullptr;
    // Pairs each plug-in with a copy of its handle, because TearDown needs the handle to uninstall
    // and the pointer to delete, and the test's own handle variable is gone by then.
    std::vector<std::pair<VORN_Transport_Plugin *, REDAWeakReference>> installed;
};

const char *const DESTINATIONS = QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME;
const char *const ENTRY_PORTS = QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME;

// The five fields fill twelve octets with 2, 4, 3, 1 and 2 octal digits, most significant digit
// first. Needs no fixture, as the function works on its arguments alone.
TEST(ConfiguratorUtilShmemAddressTest, OneOctalDigitPerOctet) {
    struct Case {
        const char *name;
        uint32_t a, b, c, d, e;
        uint8_t expected[12];
    };
    // Worked example: 0xC0D is 06015 in octal, which gives 6, 0, 1, 5 after the two digits 0, 2 of
    // the first field. In the last case 076543 has five digits, so the leading 7 is lost and 6, 5,
    // 4, 3 remain.
    const Case cases[] = {
        {"the shared-memory class and a host id ending in 0xC0D", 2, 0xC0D, 0, 0, 0, {0, 2, 6, 0, 1, 5}},
        {"only the low twelve bits of the host id count", 2, 0xFFFFFC0D, 0, 0, 0, {0, 2, 6, 0, 1, 5}},
        {"every field", 077, 01234, 0765, 3, 054, {7, 7, 1, 2, 3, 4, 7, 6, 5, 3, 5, 4}},
        {"high digits dropped", 0123, 076543, 04321, 011, 0777, {2, 3, 6, 5, 4, 3, 3, 2, 1, 1, 7, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QAVNetioAddress address;
        // Each written octet is an octal digit from 0 to 7, so 0xAB cannot be mistaken for output
        // and shows which octets were left alone.
        memset(&address, 0xAB, sizeof(address));
        EXPECT_TRUE(QAVNetioConfiguratorUtil_makeShmemNetworkAddress(&address, c.a, c.b, c.c, c.d, c.e));
        EXPECT_EQ(memcmp(address.octets, c.expected, 12), 0);
        for (int i = 12; i < 16; ++i) {
            EXPECT_EQ(address.octets[i], 0xAB) << "octet " << i << " is the caller's";
        }
    }
}

// Runs the common set-up step with a fake transport, so no sockets are needed. It goes through
// twice with the same plug-in: first with aliases and an address, then with neither but with an
// explicit range.
TEST_F(ConfiguratorUtilTest, AnyPluginIsInstalledWithItsAddressAndRoutes) {
    NetioFakeTransport fake("fake", 77, 1000, 8);
    const QAVNetioAliasList list = aliases("mine");
    const QAVNetioAddress networkAddress = addressOf("fd00:1:2:3::");
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(QAVNetioConfiguratorUtil_setupTransportPlugin(&handle, configurator, &list, &networkAddress,
                                                              nullptr, fake.plugin(), worker));
    EXPECT_EQ(aliasListOf(handle), "fake,mine");
    QAVNetioAddress stored{};
    EXPECT_EQ(QAVNetioConfigurator_getTransportPluginFromAlias(configurator, &stored, "mine", worker),
              fake.plugin());
    EXPECT_EQ(memcmp(stored.octets, networkAddress.octets, 16), 0);
    // Without a range, the routes cover the network address's prefix (96 bits here).
    for (const char *table : {DESTINATIONS, ENTRY_PORTS}) {
        // The a:b part lies in the last 32 bits, outside the 96-bit prefix, so it is ignored.
        // Changing the fourth group from 3 to 4 falls inside the prefix and is refused.
        EXPECT_TRUE(allowed(table, addressOf("fd00:1:2:3::a:b"), handle)) << table;
        EXPECT_FALSE(allowed(table, addressOf("fd00:1:2:4::a:b"), handle)) << table;
    }
    // Uninstalled by hand, not through keep(): the fake is a local that is destroyed before
    // TearDown runs, and the plug-in and handle are used again below.
    QAVNetioConfigurator_uninstallTransportPlugin(configurator, &handle, worker);

    // A given range is used instead; a missing alias list and address are empty and zero.
    QAVNetioAddressRange range{};
    range.address = addressOf("10.0.0.0");
    range.mask = addressOf("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00");
    ASSERT_TRUE(QAVNetioConfiguratorUtil_setupTransportPlugin(&handle, configurator, nullptr, nullptr, &range,
                                                              fake.plugin(), worker));
    EXPECT_EQ(aliasListOf(handle), "fake");
    for (const char *table : {DESTINATIONS, ENTRY_PORTS}) {
        EXPECT_TRUE(allowed(table, addressOf("10.0.0.9"), handle)) << table;
        EXPECT_FALSE(allowed(table, addressOf("10.0.1.9"), handle)) << table;
    }
    QAVNetioConfigurator_uninstallTransportPlugin(configurator, &handle, worker);
}

// Installs both UDP transports side by side, so that routes and aliases are seen to be kept apart
// by handle.
TEST_F(ConfiguratorUtilTest, UdpTransportsAreInstalledUnderTheirAliasesAndRouted) {
    NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
    REDAWeakReference handle4 = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference handle6 = REDA_WEAK_REFERENCE_INVALID;
    const QAVNetioAliasList builtin4 = aliases("builtin.udpv4");
    const QAVNetioAliasList builtin6 = aliases("builtin.udpv6");
    const VORN_Transport_UDPv6_Property property6 = udpv6Property();
    // keep() takes the handle by reference and reads it in its body, after the set-up call has
    // filled it in. Taking it by value could copy the handle before that, as C++ does not fix the
    // order in which arguments are evaluated.
    VORN_Transport_Plugin *udpv4 =
        keep(QAVNetioConfiguratorUtil_setupUDPv4Plugin(&handle4, configurator, nullptr, nullptr, &builtin4,
                                                       nullptr, worker),
             handle4);
    VORN_Transport_Plugin *udpv6 =
        keep(QAVNetioConfiguratorUtil_setupUDPv6Plugin(&handle6, configurator, nullptr, nullptr, &builtin6,
                                                       &property6, worker),
             handle6);
    ASSERT_NE(udpv4, nullptr);
    ASSERT_NE(udpv6, nullptr);
    EXPECT_EQ(udpv4->property->classid, VORN_TRANSPORT_CLASSID_UDPv4);
    EXPECT_EQ(udpv6->property->classid, VORN_TRANSPORT_CLASSID_UDPv6);
    EXPECT_EQ(aliasListOf(handle4), "udpv4,builtin.udpv4");
    EXPECT_EQ(aliasListOf(handle6), "udpv6,builtin.udpv6");
    EXPECT_EQ(
        QAVNetioConfigurator_getTransportPluginFromAlias(configurator, nullptr, "builtin.udpv6", worker),
        udpv6);

    // UDPv4 routes every address of the IPv4 form, UDPv6 every address.
    for (const char *table : {DESTINATIONS, ENTRY_PORTS}) {
        EXPECT_TRUE(allowed(table, addressOf("127.0.0.1"), handle4)) << table;
        EXPECT_FALSE(allowed(table, addressOf("fd00::1"), handle4)) << table;
        EXPECT_TRUE(allowed(table, addressOf("fd00::1"), handle6)) << table;
        EXPECT_TRUE(allowed(table, addressOf("127.0.0.1"), handle6)) << table;
    }
}

// Passes null for the alias list, where the test above passes one.
TEST_F(ConfiguratorUtilTest, WithoutAnAliasListTheClassNameIsTheAlias) {
    NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
    REDAWeakReference handle4 = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference handle6 = REDA_WEAK_REFERENCE_INVALID;
    const VORN_Transport_UDPv6_Property property6 = udpv6Property();
    ASSERT_NE(keep(QAVNetioConfiguratorUtil_setupUDPv4Plugin(&handle4, configurator, nullptr, nullptr,
                                                             nullptr, nullptr, worker),
                   handle4),
              nullptr);
    ASSERT_NE(keep(QAVNetioConfiguratorUtil_setupUDPv6Plugin(&handle6, configurator, nullptr, nullptr,
                                                             nullptr, &property6, worker),
                   handle6),
              nullptr);
    // The default alias follows the class name that the configurator puts first.
    EXPECT_EQ(aliasListOf(handle4), "udpv4,udpv4");
    EXPECT_EQ(aliasListOf(handle6), "udpv6,udpv6");
}

// Creation succeeds here and installation fails, so the set-up function itself has to delete the
// transport: the caller gets null and has nothing to delete.
TEST_F(ConfiguratorUtilTest, AFailedInstallationDeletesTheTransport) {
    NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
    CountingFactory counting;
    // TearDown makes this call again for the same configurator.
    QAVNetioConfigurator_disableTables(configurator, worker);  // nothing can be installed now
    LogCapture capture(&QAVLog_g_maskNetio, QAVLog_LEVEL_ERROR);
    EXPECT_EQ(QAVNetioConfiguratorUtil_setupUDPv4Plugin(nullptr, configurator, nullptr, &counting.factory,
                                                        nullptr, nullptr, worker),
              nullptr);
    // Without this, the check for zero open sockets would also pass if the transport had never
    // opened one.
    EXPECT_GT(counting.made, 0);
    EXPECT_EQ(counting.open, 0) << "every socket of the transport is closed again";
    EXPECT_TRUE(capture.contains("QAVNetioConfiguratorUtil_setupTransportPlugin:!install transport plugin\n"))
        << capture.text();
    EXPECT_TRUE(capture.contains("QAVNetioConfiguratorUtil_setupUDPv4Plugin:!setup\n")) << capture.text();

    const VORN_Transport_UDPv6_Property property6 = udpv6Property();
    // Drops the UDPv4 messages, so a failure below prints only what the UDPv6 attempt logged.
    capture.clear();
    EXPECT_EQ(QAVNetioConfiguratorUtil_setupUDPv6Plugin(nullptr, configurator, nullptr, nullptr, nullptr,
                                                        &property6, worker),
              nullptr);
    EXPECT_TRUE(capture.contains("QAVNetioConfiguratorUtil_setupUDPv6Plugin:!setup\n")) << capture.text();
}

// Fails one stage earlier than the test above: the log must say "!create plugin" instead of
// "!setup", which tells a transport that was never made from one that was made and rejected.
TEST_F(ConfiguratorUtilTest, ATransportThatCannotBeCreatedIsReported) {
    LogCapture capture(&QAVLog_g_maskNetio, QAVLog_LEVEL_ERROR);
    VORN_Transport_UDPv4_Property property4 = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    // A class id belonging to the other transport makes the property unacceptable, so creation
    // fails while everything else keeps its default.
    property4.parent.classid = VORN_TRANSPORT_CLASSID_UDPv6;
    EXPECT_EQ(QAVNetioConfiguratorUtil_setupUDPv4Plugin(nullptr, configurator, nullptr, nullptr, nullptr,
                                                        &property4, worker),
              nullptr);
    EXPECT_TRUE(capture.contains("QAVNetioConfiguratorUtil_setupUDPv4Plugin:!create plugin\n"))
        << capture.text();
    VORN_Transport_UDPv6_Property property6 = udpv6Property();
    property6.parent.classid = VORN_TRANSPORT_CLASSID_UDPv4;
    EXPECT_EQ(QAVNetioConfiguratorUtil_setupUDPv6Plugin(nullptr, configurator, nullptr, nullptr, nullptr,
                                                        &property6, worker),
              nullptr);
    EXPECT_TRUE(capture.contains("QAVNetioConfiguratorUtil_setupUDPv6Plugin:!create plugin\n"))
        << capture.text();
    // Starts at -1 so that the expected 0 must have been written by the call.
    int32_t count = -1;
    QAVNetioConfigurator_getInstalledTransportPluginCount(configurator, &count, worker);
    EXPECT_EQ(count, 0);
}

// A missing route is logged but does not undo the installation, unlike a failed install, which
// returns null. The plug-in therefore still belongs to the caller and goes through keep().
TEST_F(ConfiguratorUtilTest, AFailedRouteAfterInstallationStillGivesTheTransport) {
    NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
    removeRoutingTable(configurator->destinationRoutingCursorPerWorker);
    LogCapture capture(&QAVLog_g_maskNetio, QAVLog_LEVEL_ERROR);
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    VORN_Transport_Plugin *udpv4 =
        keep(QAVNetioConfiguratorUtil_setupUDPv4Plugin(&handle, configurator, nullptr, nullptr, nullptr,
                                                       nullptr, worker),
             handle);
    ASSERT_NE(udpv4, nullptr);
    EXPECT_TRUE(capture.contains("QAVNetioConfiguratorUtil_setupTransportPlugin:!add destination route\n"))
        << capture.text();
    // The entry-port route is attempted even though the destination route failed, and it succeeds.
    EXPECT_FALSE(capture.contains("QAVNetioConfiguratorUtil_setupTransportPlugin:!add entryport route\n"));
    // Installed, and its entry-port route is there.
    EXPECT_EQ(QAVNetioConfigurator_getTransportPluginFromAlias(configurator, nullptr, "udpv4", worker),
              udpv4);
    EXPECT_TRUE(allowed(ENTRY_PORTS, addressOf("127.0.0.1"), handle));
}

TEST_F(ConfiguratorUtilTest, AllThreeBuiltinTransportsWithAliasesAddressesAndDefaultRoutes) {
    NETNS_TEST_REQUIRE_PRIVATE_NAMESPACE();
    // In the participant's order: shared memory, UDPv4, UDPv6, then the default routes.
    const QAVNetioAliasList shmemAliases = aliases("builtin.shmem");
    const QAVNetioAliasList udpv4Aliases = aliases("builtin.udpv4");
    const QAVNetioAliasList udpv6Aliases = aliases("builtin.udpv6");
    const VORN_Transport_UDPv6_Property property6 = udpv6Property();
    REDAWeakReference handles[3] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID,
                                    REDA_WEAK_REFERENCE_INVALID};
    // All zero on entry, which asks the set-up to generate an address from the host id; a non-zero
    // one is kept, as AGivenSharedMemoryAddressIsKept shows.
    QAVNetioAddress shmemAddress{};
    VORN_Transport_Plugin *shmem =
        keep(QAVNetioConfiguratorUtil_setupShmemPlugin(&handles[0], &shmemAddress, configurator, 0x7F000C0D,
                                                       nullptr, &shmemAliases, nullptr, worker),
             handles[0]);
    VORN_Transport_Plugin *udpv4 =
        keep(QAVNetioConfiguratorUtil_setupUDPv4Plugin(&handles[1], configurator, nullptr, nullptr,
                                                       &udpv4Aliases, nullptr, worker),
             handles[1]);
    VORN_Transport_Plugin *udpv6 =
        keep(QAVNetioConfiguratorUtil_setupUDPv6Plugin(&handles[2], configurator, nullptr, nullptr,
                                                       &udpv6Aliases, &property6, worker),
             handles[2]);
    ASSERT_NE(shmem, nullptr);
    ASSERT_NE(udpv4, nullptr);
    ASSERT_NE(udpv6, nullptr);
    ASSERT_TRUE(QAVNetioConfigurator_addDefaultRoutes(configurator, worker));

    // The generated shared-memory address went back to the caller.
    const uint8_t expected[16] = {0, 2, 6, 0, 1, 5};
    EXPECT_EQ(memcmp(shmemAddress.octets, expected, 16), 0);
    EXPECT_EQ(shmem->property->classid, VORN_TRANSPORT_CLASSID_SHMEM);

    // One row per transport, in the order of handles, since the loop uses the same index for both.
    // The UDP rows expect an all-zero network address.
    struct Installed {
        const char *alias;
        VORN_Transport_Plugin *plugin;
        const char *aliasList;
        QAVNetioAddress networkAddress;
    };
    const Installed expectations[] = {
        {"builtin.shmem", shmem, "shmem,builtin.shmem", shmemAddress},
        {"builtin.udpv4", udpv4, "udpv4,builtin.udpv4", QAVNetioAddress{}},
        {"builtin.udpv6", udpv6, "udpv6,builtin.udpv6", QAVNetioAddress{}},
    };
    for (int i = 0; i < 3; ++i) {
        const Installed &e = expectations[i];
        SCOPED_TRACE(e.alias);
        QAVNetioAddress networkAddress;
        // Filled with a pattern so that the zero address expected for the UDP transports has to be
        // written by the lookup.
        memset(&networkAddress, 0xAB, sizeof(networkAddress));
        EXPECT_EQ(
            QAVNetioConfigurator_getTransportPluginFromAlias(configurator, &networkAddress, e.alias, worker),
            e.plugin);
        EXPECT_EQ(memcmp(networkAddress.octets, e.networkAddress.octets, 16), 0);
        EXPECT_EQ(aliasListOf(handles[i]), e.aliasList);
    }
    int32_t count = 0;
    ASSERT_TRUE(QAVNetioConfigurator_getInstalledTransportPluginCount(configurator, &count, worker));
    EXPECT_EQ(count, 3);

    // Shared memory routes exactly its network address; each transport's own routes only.
    QAVNetioAddress otherHost = shmemAddress;
    // Changes the last host digit from 5 to 6, the address that a host id ending in 0xC0E would
    // give. It lies within the first twelve octets, so the route must tell the two hosts apart.
    otherHost.octets[5] = 6;
    for (const char *table : {DESTINATIONS, ENTRY_PORTS}) {
        SCOPED_TRACE(table);
        EXPECT_TRUE(allowed(table, shmemAddress, handles[0]));
        EXPECT_FALSE(allowed(table, otherHost, handles[0]));
        EXPECT_TRUE(allowed(table, addressOf("127.0.0.1"), handles[1]));
        EXPECT_TRUE(allowed(table, addressOf("::1"), handles[2]));
    }

    // Locator strings reach each transport through its aliases.
    struct Populated {
        const char *locatorString;
        int32_t transport;
        QAVNetioAddress address;
    };
    const Populated populated[] = {
        {"builtin.shmem://", VORN_TRANSPORT_CLASSID_SHMEM, shmemAddress},
        {"builtin.udpv4://", VORN_TRANSPORT_CLASSID_UDPv4, addressOf("127.0.0.1")},
        {"builtin.udpv6://", VORN_TRANSPORT_CLASSID_UDPv6, addressOf("::1")},
    };
    for (const Populated &p : populated) {
        SCOPED_TRACE(p.locatorString);
        QAVNetioLocator locators[4];
        int32_t located = 0;
        bool truncated = false;
        ASSERT_TRUE(QAVNetioConfigurator_populateLocatorsFromLocatorString(
            configurator, &truncated, &located, locators, 4, p.locatorString, 7411, "", nullptr, true, false,
            false, worker));
        // Must be fatal: the locators array is not initialised, so its first element may be read
        // only once the call reports having filled it.
        ASSERT_EQ(located, 1);
        EXPECT_EQ(locators[0].transport, p.transport);
        EXPECT_EQ(memcmp(locators[0].address.octets, p.address.octets, 16), 0);
        EXPECT_EQ(locators[0].port, 7411u);
    }
}

// Also covers the default alias: with no list given, the transport is found under "shmem".
TEST_F(ConfiguratorUtilTest, AGivenSharedMemoryAddressIsKept) {
    QAVNetioAddress given = addressOf("fd00::5");
    // Copied first because the set-up takes the address by pointer and could overwrite it. Host id
    // 0xC0D would have produced 0, 2, 6, 0, 1, 5, so a replaced address would show.
    const QAVNetioAddress before = given;
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    VORN_Transport_Plugin *shmem =
        keep(QAVNetioConfiguratorUtil_setupShmemPlugin(&handle, &given, configurator, 0xC0D, nullptr, nullptr,
                                                       nullptr, worker),
             handle);
    ASSERT_NE(shmem, nullptr);
    EXPECT_EQ(memcmp(given.octets, before.octets, 16), 0);
    QAVNetioAddress stored{};
    EXPECT_EQ(QAVNetioConfigurator_getTransportPluginFromAlias(configurator, &stored, "shmem", worker),
              shmem);
    EXPECT_EQ(memcmp(stored.octets, before.octets, 16), 0);
    EXPECT_EQ(aliasListOf(handle), "shmem,shmem");
}

// Covers both stages, creation and installation, in turn. Neither call returns a plug-in, so
// nothing is passed to keep().
TEST_F(ConfiguratorUtilTest, SharedMemoryFailuresAreReportedAndTheTransportDeleted) {
    LogCapture capture(&QAVLog_g_maskNetio, QAVLog_LEVEL_ERROR);
    VORN_Transport_Shmem_Property property = VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    property.parent.classid = VORN_TRANSPORT_CLASSID_UDPv4;
    EXPECT_EQ(QAVNetioConfiguratorUtil_setupShmemPlugin(nullptr, nullptr, configurator, 1, nullptr, nullptr,
                                                        &property, worker),
              nullptr);
    // The shared-memory messages carry an extra exclamation mark compared with the UDP ones
    // ("!create !plugin" and "!!setup"), and the expected text has to match that spelling.
    EXPECT_TRUE(capture.contains("QAVNetioConfiguratorUtil_setupShmemPlugin:!create !plugin\n"))
        << capture.text();

    // Nothing can be installed once the tables are gone; the transport made for it goes too
    // (the leak checker of the dev build sees it otherwise).
    QAVNetioConfigurator_disableTables(configurator, worker);
    QAVNetioAddress address{};
    EXPECT_EQ(QAVNetioConfiguratorUtil_setupShmemPlugin(nullptr, &address, configurator, 0xC0D, nullptr,
                                                        nullptr, nullptr, worker),
              nullptr);
    EXPECT_TRUE(capture.contains("QAVNetioConfiguratorUtil_setupShmemPlugin:!!setup\n")) << capture.text();
}

}  // namespace
