// The configurator over a real REDA database, with fake transports: each fake is a
// VORN_Transport_Plugin over a little in-memory state (class name, interfaces, a name table
// for address texts) with knobs for the faults a transport may show. Slots the configurator
// never calls stay NULL, so a wrong call fails loudly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/osapi/heap_test_support.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/reda_database_fixture.h"
#include "wire/netio/configurator.h"

namespace {

using Octets16 = std::array<uint8_t, 16>;

QAVNetioAddress addressOf(const Octets16 &octets) {
    QAVNetioAddress address;
    memcpy(address.octets, octets.data(), 16);
    return address;
}

// The twelve leading zeros agree with the all-zero network address that udpv4 is installed with by
// default, so its default routes accept addresses built here.
QAVNetioAddress ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return addressOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, a, b, c, d});
}

// A text that does not parse is recorded as a test failure naming the text, but the caller still
// gets an address and goes on.
QAVNetioAddress parse(const char *text) {
    QAVNetioAddress address;
    EXPECT_TRUE(QAVNetioAddress_fromString(&address, text)) << text;
    return address;
}

// Comparing texts instead of octets makes a failed expectation readable. The form is the full one,
// eight groups of four upper-case digits.
std::string textOf(const QAVNetioAddress &address) {
    char text[QAVNetioAddress_STRING_SIZE];
    QAVNetioAddress_toString(&address, text, sizeof(text));
    return text;
}

// Must exceed the 64 interfaces the configurator asks for at once, and hold the 70 that the
// capacity test sets up. initFake does not check it.
constexpr int32_t FAKE_INTERFACE_MAX = 80;

// Standard layout, the table first: the configurator hands the table pointer back.
struct FakeTransport {
    VORN_Transport_Plugin plugin;
    // plugin.property points at this member, so a fake must stay where initFake set it up; a copy
    // would still refer to the original's property.
    VORN_Transport_Property property;
    const char *className;
    QAVNetioAddress interfaces[FAKE_INTERFACE_MAX];
    // Number of entries of interfaces in use. Tests may change it after initFake to present
    // another set of interfaces.
    int32_t interfaceCount;
    // Fault knobs.
    bool interfacesOverflow;  // reports more interfaces than it returned
    int32_t countLie;         // added to the reported interface count
    bool failAddressTexts;    // string_to_address_cEA refuses every text
};

// The cast relies on plugin being the first member of a standard-layout struct, which gives both
// the same address. Moving that member would break the fake callbacks that go through here.
FakeTransport *fakeOf(VORN_Transport_Plugin *plugin) {
    return reinterpret_cast<FakeTransport *>(plugin);
}

const char *fakeClassName(VORN_Transport_Plugin *plugin) {
    return fakeOf(plugin)->className;
}

// Dotted or colon texts as addresses, "localhost" as 127.0.0.1, nothing else.
bool fakeStringToAddress(VORN_Transport_Plugin *plugin, QAVNetioAddress *address, const char *text) {
    // The knob is tested first, so that even "localhost" fails when it is set.
    if (fakeOf(plugin)->failAddressTexts) {
        return false;
    }
    if (strcmp(text, "localhost") == 0) {
        *address = ipv4(127, 0, 0, 1);
        return true;
    }
    return QAVNetioAddress_fromString(address, text);
}

// Copies at most capacity entries and reports through overflow that there were more. The fault
// knobs change just what is reported, not how much is written, so the caller's array is respected
// even when the count lies.
bool fakeGetReceiveInterfaces(VORN_Transport_Plugin *plugin, bool *overflow, int32_t *count,
                              VORN_Transport_Interface *interfaces, int32_t capacity) {
    FakeTransport *fake = fakeOf(plugin);
    // With 70 interfaces and room for 64, n is 64 and overflow is set. A countLie of 1000 would
    // then report 1064 although 64 entries were written.
    const int32_t n = std::min(fake->interfaceCount, capacity);
    for (int32_t i = 0; i < n; ++i) {
        interfaces[i].transport_classid = fake->property.classid;
        interfaces[i].address = fake->interfaces[i];
    }
    *count = n + fake->countLie;
    *overflow = fake->interfacesOverflow || fake->interfaceCount > capacity;
    return true;
}

// addressBitCount is the number of low address bits the transport assigns itself: 32 for the UDPv4
// fake, 128 for UDPv6 and 0 for shared memory. The remaining high bits come from the network
// address given at installation.
void initFake(FakeTransport *fake, const char *className, int32_t classid, int32_t addressBitCount,
              int32_t messageSizeMax, std::initializer_list<QAVNetioAddress> interfaces) {
    // Clears the callback slots, the fault knobs and interfaceCount together. The slots set below
    // are the ones the configurator may call, and the loop at the end needs the count to start at
    // zero.
    memset(fake, 0, sizeof(*fake));
    fake->property.classid = classid;
    fake->property.address_bit_count = addressBitCount;
    fake->property.gather_send_buffer_count_max = 16;
    fake->property.message_size_max = messageSizeMax;
    fake->plugin.property = &fake->property;
    fake->plugin.unshare_recvresource_rrEA = VORN_Transport_Plugin_unshareRecvResourceTrue;
    fake->plugin.unshare_sendresource_srEA = VORN_Transport_Plugin_unshareSendResourceTrue;
    fake->plugin.get_class_name_cEA = fakeClassName;
    fake->plugin.string_to_address_cEA = fakeStringToAddress;
    fake->plugin.get_receive_interfaces_cEA = fakeGetReceiveInterfaces;
    fake->plugin.reserved = VORN_Transport_Plugin_reservedTrue;
    // The text is not duplicated, so it has to outlive the fake; the tests pass string literals.
    fake->className = className;
    for (const QAVNetioAddress &address : interfaces) {
        fake->interfaces[fake->interfaceCount++] = address;
    }
}

// Cleared first because alias lists are compared whole, not just up to the terminator. strncpy
// copies at most QAVNetioAliasList_LENGTH_MAX characters, so a text of full length is ended by a
// zero from the memset.
QAVNetioAliasList aliasListOf(const std::string &text) {
    QAVNetioAliasList list;
    memset(&list, 0, sizeof(list));
    strncpy(list.value, text.c_str(), QAVNetioAliasList_LENGTH_MAX);
    return list;
}

// Octal digits of the shared-memory network address of host 0xC0D: 0, 2, 6, 0, 1, 5, then zeros.
const QAVNetioAddress SHMEM_NETWORK_ADDRESS = addressOf({0, 2, 6, 0, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

// 10.0.0.0/8 in IPv4 form.
QAVNetioAddressRange tenSlash8Range() {
    const QAVNetioAddress zero = {};
    QAVNetioAddressRange range;
    // 24 free bits leave a prefix of 104: the 96 bits that are zero in IPv4 form plus the 8 bits
    // of the leading 10.
    QAVNetioAddressRange_fromNetworkAddress(&range, &zero, 24);
    range.address = ipv4(10, 0, 0, 0);
    return range;
}

// SetUp puts it back to zero for each test, and TearDown expects exactly one call by the time the
// tables are gone.
int g_stateChanges = 0;

void countStateChange(QAVNetioConfigurator *, void *, REDAWorker *) {
    ++g_stateChanges;
}

// Gives each test an enabled configurator without plug-ins, plus three prepared fakes to install
// as needed. TearDown runs the full shutdown and checks its outcome, so every test here also tests
// that its plug-ins and routes can be torn down.
class NetioConfiguratorTest : public REDADatabaseFixture {
protected:
    void SetUp() override {
        // Comes first because the base fixture supplies the database, table area and worker that
        // the configurator is created with.
        REDADatabaseFixture::SetUp();
        // A fatal assertion in the base SetUp ends just that function, so the failure has to be
        // passed on here before its results are used.
        ASSERT_FALSE(HasFatalFailure());
        g_stateChanges = 0;
        const QAVNetioConfiguratorActivityListener listener = {countStateChange, nullptr};
        configurator = QAVNetioConfigurator_new(nullptr, database, tableArea, &listener, worker);
        ASSERT_NE(configurator, nullptr);
        // The three message sizes differ, with 9216 the smallest, so the size test can tell which
        // plug-ins were considered.
        initFake(&udpv4, "udpv4", VORN_TRANSPORT_CLASSID_UDPv4, 32, 9216,
                 {ipv4(10, 0, 0, 1), ipv4(192, 168, 1, 5)});
        initFake(&udpv6, "udpv6", VORN_TRANSPORT_CLASSID_UDPv6, 128, 65000, {parse("fe80::1")});
        // The interface address is all zeros. Since this transport assigns no address bits,
        // locators for it show the installed network address instead.
        initFake(&shmem, "shmem", VORN_TRANSPORT_CLASSID_SHMEM, 0, 65536, {QAVNetioAddress{}});
    }

    void TearDown() override {
        // Null when SetUp stopped early; there is then nothing to shut down but the base fixture.
        if (configurator != nullptr) {
            // The order matters. Disabling begins the shutdown, cleanup finalizes the tables and
            // thereby moves the state to FINALIZED, and delete is refused while the configurator
            // is still enabled. A test that has already disabled the tables loses nothing by the
            // second call.
            QAVNetioConfigurator_disableTables(configurator, worker);
            cleanup();
            EXPECT_EQ(configurator->state, QAV_NETIO_CONFIGURATOR_STATE_FINALIZED);
            EXPECT_EQ(g_stateChanges, 1);
            QAVNetioConfigurator_delete(configurator);
        }
        // The configurator's tables live in the base fixture's database, so that goes last.
        REDADatabaseFixture::TearDown();
    }

    REDAWeakReference install(FakeTransport &fake, const char *aliases,
                              const QAVNetioAddress &networkAddress = QAVNetioAddress{}) {
        const QAVNetioAliasList list = aliasListOf(aliases);
        // Starts out invalid. A failed installation is a non-fatal failure, so the test carries on
        // with whatever handle is returned here.
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(QAVNetioConfigurator_installTransportPlugin(configurator, &handle, &fake.plugin, &list,
                                                                &networkAddress, worker));
        return handle;
    }

    // The three built-in kinds with their default routes, as a participant sets them up.
    void installBuiltins() {
        udpv4Handle = install(udpv4, "builtin.udpv4");
        udpv6Handle = install(udpv6, "builtin.udpv6");
        shmemHandle = install(shmem, "builtin.shmem", SHMEM_NETWORK_ADDRESS);
        // Must follow the installations, because default routes are made for the plug-ins
        // installed at that moment. Each of the three gets one destination route and one
        // entry-port route, and the uninstall test relies on that count.
        ASSERT_TRUE(QAVNetioConfigurator_addDefaultRoutes(configurator, worker));
    }

    // A copy of one installed record. A null plugin means that the handle no longer leads to a
    // record, and aliasList is then empty.
    struct Installed {
        VORN_Transport_Plugin *plugin;
        std::string aliasList;
        QAVNetioAddress networkAddress;
    };

    Installed installed(const REDAWeakReference &handle) {
        REDACursor *cursor = workerCursor(configurator->installedPluginsCursorPerWorker);
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        QAVNetioAliasList list;
        Installed result = {};
        result.plugin = QAVNetioConfigurator_getTransportPlugin(configurator, &list, &result.networkAddress,
                                                                &handle, cursor);
        REDACursor_finish(cursor);
        // list is not initialised beforehand, so it may be read only after the lookup has found a
        // record.
        if (result.plugin != nullptr) {
            result.aliasList = list.value;
        }
        return result;
    }

    // The configurator's own cursor of this worker; free between its operations.
    REDACursor *workerCursor(const REDACursorPerWorker *table) {
        return static_cast<REDACursor *>(REDAWorker_assertObject(worker, table->objectPerWorker));
    }

    // Counts the records of the table behind the given cursor. The cursor is finished before
    // returning, as the configurator uses the same one in its own operations.
    int32_t routeCount(const REDACursorPerWorker *routingTable) {
        REDACursor *cursor = workerCursor(routingTable);
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        const int32_t count = REDACursor_getTableRecordCount(cursor);
        REDACursor_finish(cursor);
        return count;
    }

    // The plug-ins the match walk returns, in order.
    std::vector<VORN_Transport_Plugin *> matches(const char *tableName, int32_t transport,
                                                 const QAVNetioAddress &address, const char *aliases = "") {
        QAVNetioLocatorInfo info;
        // Clears the locator fields that are not set below, so the walk sees no leftover stack
        // contents.
        memset(&info, 0, sizeof(info));
        info.locator.transport = transport;
        info.locator.address = address;
        info.locator.port = 7400;
        info.aliasList = aliasListOf(aliases);
        // startMatch records here the cursors it has started, and stackCount says how many there
        // are. Both stay valid when it fails part way.
        REDACursor *stack[2];
        int32_t stackCount = 0;
        REDACursor *routing = nullptr;
        REDACursor *installedCursor = nullptr;
        std::vector<VORN_Transport_Plugin *> found;
        // A refused table name or a failed start is not reported separately; the caller just sees
        // an empty vector.
        if (QAVNetioConfigurator_startMatch(configurator, &routing, &installedCursor, stack, &stackCount,
                                            tableName, worker)) {
            REDAWeakReference handle;
            while (QAVNetioConfigurator_gotoNextMatch(configurator, &handle, &info, routing, installedCursor,
                                                      worker)) {
                // Looked up at once, while installedCursor is still started. A plug-in is added
                // once per matching route, so it can occur more than once.
                found.push_back(QAVNetioConfigurator_getTransportPlugin(configurator, nullptr, nullptr,
                                                                        &handle, installedCursor));
            }
        }
        // Runs after success and failure alike and finishes the cursors in reverse order of
        // starting. Leaving one started would disturb the next operation on the same worker.
        while (stackCount > 0) {
            REDACursor_finish(stack[--stackCount]);
        }
        return found;
    }

    QAVNetioConfigurator *configurator = nullptr;
    FakeTransport udpv4;
    FakeTransport udpv6;
    FakeTransport shmem;
    REDAWeakReference udpv4Handle = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference udpv6Handle = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference shmemHandle = REDA_WEAK_REFERENCE_INVALID;
};

// Installation -------------------------------------------------------------------------------------

TEST_F(NetioConfiguratorTest, InstallationPutsTheClassNameFirstInTheAliasList) {
    // Exactly as long as an alias list may be. The prefix "udpv4," takes six characters, which
    // leaves room for 122 of the 128.
    const std::string long128(128, 'a');
    struct Case {
        std::string given;
        std::string stored;
        bool warned;
    };
    const Case cases[] = {
        {"builtin.udpv4", "udpv4,builtin.udpv4", false},
        {"", "udpv4", false},
        {"a,b", "udpv4,a,b", false},
        {long128, "udpv4," + long128.substr(0, 122), true},
    };
    for (const Case &c : cases) {
        // Created anew in each round, so that a warning from one case cannot satisfy or spoil the
        // check of the next.
        LogCapture capture(&QAVLog_g_maskNetio);
        FakeTransport fake;
        initFake(&fake, "udpv4", VORN_TRANSPORT_CLASSID_UDPv4, 32, 9216, {});
        // A network address other than the default zero shows that the record keeps the one it was
        // given.
        const REDAWeakReference handle = install(fake, c.given.c_str(), ipv4(0, 0, 0, 9));
        const Installed record = installed(handle);
        EXPECT_EQ(record.plugin, &fake.plugin);
        EXPECT_EQ(record.aliasList, c.stored);
        EXPECT_EQ(textOf(record.networkAddress), textOf(ipv4(0, 0, 0, 9)));
        // Compares presence with the expectation, so the cases that fit also prove that no such
        // warning is logged for them.
        EXPECT_EQ(capture.contains("QAVNetioAliasList_append:alias list \"" + c.stored + "\" appended by \"" +
                                   c.given + "\" is too long\n"),
                  c.warned)
            << c.given;
        // The next round's fake may well get the same stack address. With this record still there,
        // its installation would count as a reinstallation with other aliases and be refused.
        ASSERT_TRUE(QAVNetioConfigurator_uninstallTransportPlugin(configurator, &handle, worker));
    }
}

TEST_F(NetioConfiguratorTest, SameNetworkAddressForTheSameClassWarnsAndInstallsBoth) {
    FakeTransport second;
    // Same class as udpv4 and, by the default argument of install, the same zero network address;
    // the plug-in pointer and the aliases differ.
    initFake(&second, "udpv4", VORN_TRANSPORT_CLASSID_UDPv4, 32, 1400, {});
    install(udpv4, "builtin.udpv4");
    install(udpv6, "");  // same address, other class: no warning for it
    // Started after the first two installations, so the exact list below covers the third alone.
    // It names the record of udpv4 and not that of udpv6, which has the same address but another
    // class.
    LogCapture capture(&QAVLog_g_maskNetio);
    install(second, "extra");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                   "QAVNetioConfigurator_installTransportPlugin:!network address "
                                   "\"0000:0000:0000:0000:0000:0000:0000:0000\" previously used for plugin "
                                   "installed with alias list \"udpv4,builtin.udpv4\"\n"});
    int32_t count = 0;
    ASSERT_TRUE(QAVNetioConfigurator_getInstalledTransportPluginCount(configurator, &count, worker));
    // The warning does not stop the installation: all three plug-ins are counted.
    EXPECT_EQ(count, 3);
}

// The same plug-in with the same aliases gives back the existing handle, whereas other aliases are
// an error and not an update.
TEST_F(NetioConfiguratorTest, ReinstallingKeepsTheFirstRecordAndRefusesOtherAliases) {
    const REDAWeakReference first = install(udpv4, "builtin.udpv4");
    const REDAWeakReference again = install(udpv4, "builtin.udpv4");
    EXPECT_EQ(REDAWeakReference_compare(&first, &again), 0);

    LogCapture capture(&QAVLog_g_maskNetio);
    const QAVNetioAliasList other = aliasListOf("other");
    const QAVNetioAddress zero = {};
    REDAWeakReference handle;
    EXPECT_FALSE(QAVNetioConfigurator_installTransportPlugin(configurator, &handle, &udpv4.plugin, &other,
                                                             &zero, worker));
    // handle was left uninitialised above, so the -1 shows that a failed installation sets it to
    // an invalid reference.
    EXPECT_EQ(handle.index, -1);
    EXPECT_TRUE(capture.contains(
        "QAVNetioConfigurator_installTransportPlugin:!assert NetioConfigurator_InstalledPlugins\n"));
    EXPECT_EQ(installed(first).aliasList, "udpv4,builtin.udpv4");
}

TEST_F(NetioConfiguratorTest, PluginsAreFoundByAliasAndEnumeratedInTableOrder) {
    installBuiltins();
    QAVNetioAddress address;
    // "udpv6" is not among the aliases passed to install; it is found because installation puts
    // the class name into the list.
    EXPECT_EQ(QAVNetioConfigurator_getTransportPluginFromAlias(configurator, &address, "udpv6", worker),
              &udpv6.plugin);
    EXPECT_EQ(
        QAVNetioConfigurator_getTransportPluginFromAlias(configurator, &address, "builtin.shmem", worker),
        &shmem.plugin);
    EXPECT_EQ(textOf(address), textOf(SHMEM_NETWORK_ADDRESS));
    // The address output is optional, and a list without any known alias gives a null plug-in.
    EXPECT_EQ(QAVNetioConfigurator_getTransportPluginFromAlias(configurator, nullptr, "nosuch,other", worker),
              nullptr);

    // Table order is the order of the plug-ins' addresses.
    std::vector<VORN_Transport_Plugin *> expected = {&udpv4.plugin, &udpv6.plugin, &shmem.plugin};
    std::sort(expected.begin(), expected.end());
    // An empty alias list selects every plug-in, so the first one in table order is returned. That
    // order depends on where the fakes lie in memory, which is why the expectation is sorted and
    // not written out.
    EXPECT_EQ(QAVNetioConfigurator_getTransportPluginFromAlias(configurator, nullptr, "", worker),
              expected[0]);

    VORN_Transport_Plugin *plugins[3] = {};
    EXPECT_TRUE(QAVNetioConfigurator_getInstalledTransportPlugins(configurator, plugins, 3, worker));
    EXPECT_EQ(std::vector<VORN_Transport_Plugin *>(plugins, plugins + 3), expected);
    VORN_Transport_Plugin *two[2] = {};
    // Three plug-ins do not fit into two entries, and this is reported as a failure.
    EXPECT_FALSE(QAVNetioConfigurator_getInstalledTransportPlugins(configurator, two, 2, worker));
}

TEST_F(NetioConfiguratorTest, SmallestMessageSizeOfTheSelectedPlugins) {
    installBuiltins();
    FakeTransport anonymous;  // no class name, no aliases: every list selects it
    initFake(&anonymous, "", 77, 128, 100000, {});
    struct Case {
        const char *aliases;
        int32_t size;
    };
    // The empty list gives the minimum of 9216, 65000 and 65536. "shmem,udpv6" leaves out udpv4
    // and gives 65000. A list that selects nothing gives 0 and still counts as success.
    const Case withoutAnonymous[] = {
        {"", 9216}, {"udpv6", 65000}, {"shmem,udpv6", 65000}, {"builtin.shmem", 65536}, {"nosuch", 0}};
    for (const Case &c : withoutAnonymous) {
        // -1 is no result the function gives here, so the 0 expected for "nosuch" has to be
        // written by the call.
        int32_t size = -1;
        EXPECT_TRUE(QAVNetioConfigurator_getMinMaxMessageSize(configurator, c.aliases, &size, worker));
        EXPECT_EQ(size, c.size) << c.aliases;
    }
    install(anonymous, "");
    int32_t size = -1;
    EXPECT_TRUE(QAVNetioConfigurator_getMinMaxMessageSize(configurator, "nosuch", &size, worker));
    // "nosuch" gave 0 before. Now the plug-in without aliases is selected as well, and its 100000
    // is the one candidate.
    EXPECT_EQ(size, 100000);
}

// Routes --------------------------------------------------------------------------------------

TEST_F(NetioConfiguratorTest, DefaultRoutesDecideWhichPluginsServeALocator) {
    // A plug-in serves a locator when three things agree: the class of the route, its address
    // range, and the aliases. The cases vary one of them at a time, starting from a locator that
    // matches.
    installBuiltins();
    struct Case {
        int32_t transport;
        QAVNetioAddress address;
        const char *aliases;
        std::vector<VORN_Transport_Plugin *> plugins;
    };
    // An empty alias list fits any plug-in; otherwise one common alias is enough, as in
    // "other,builtin.udpv4". The width of the default range follows from the address bits of the
    // transport: UDPv6 takes any address, UDPv4 needs twelve leading octets equal to its network
    // address, and shared memory takes its network address alone.
    const Case cases[] = {
        {VORN_TRANSPORT_CLASSID_UDPv4, ipv4(10, 0, 0, 1), "", {&udpv4.plugin}},
        {VORN_TRANSPORT_CLASSID_UDPv4, ipv4(239, 255, 0, 1), "udpv4", {&udpv4.plugin}},
        {VORN_TRANSPORT_CLASSID_UDPv4, ipv4(10, 0, 0, 1), "other,builtin.udpv4", {&udpv4.plugin}},
        {VORN_TRANSPORT_CLASSID_UDPv4, ipv4(10, 0, 0, 1), "shmem", {}},
        {VORN_TRANSPORT_CLASSID_UDPv4, parse("fe80::1"), "", {}},  // not an IPv4-form address
        {VORN_TRANSPORT_CLASSID_UDPv6, parse("fe80::1"), "", {&udpv6.plugin}},
        {VORN_TRANSPORT_CLASSID_UDPv6, ipv4(10, 0, 0, 1), "udpv6", {&udpv6.plugin}},
        {VORN_TRANSPORT_CLASSID_SHMEM, SHMEM_NETWORK_ADDRESS, "", {&shmem.plugin}},
        {VORN_TRANSPORT_CLASSID_SHMEM, addressOf({0, 2, 6, 0, 1, 4}), "", {}},  // another host
        {VORN_TRANSPORT_CLASSID_ANY, ipv4(10, 0, 0, 1), "", {}},
        {VORN_TRANSPORT_CLASSID_WAN, ipv4(10, 0, 0, 1), "", {}},
    };
    // Default routes are alike in both tables, so the same cases hold for destinations and entry
    // ports.
    for (const char *table : {QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME,
                              QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME}) {
        for (const Case &c : cases) {
            EXPECT_EQ(matches(table, c.transport, c.address, c.aliases), c.plugins)
                << table << " " << c.transport << " " << textOf(c.address) << " " << c.aliases;
        }
    }
}

TEST_F(NetioConfiguratorTest, ExplicitRoutesAddClassesAndRangesAndAreNotDuplicatedByDefaults) {
    // Installed one by one and not through installBuiltins, because the explicit routes have to
    // exist before the default ones are added.
    udpv4Handle = install(udpv4, "builtin.udpv4");
    udpv6Handle = install(udpv6, "builtin.udpv6");
    // WAN locators of 10.0.0.0/8 go out through the UDPv4 plug-in.
    const QAVNetioAddressRange tenSlash8 = tenSlash8Range();
    ASSERT_TRUE(QAVNetioConfigurator_addDestinationRoute(configurator, VORN_TRANSPORT_CLASSID_WAN, &tenSlash8,
                                                         &udpv4Handle, true, worker));
    // The class comes from the plug-in unless asked for.
    ASSERT_TRUE(QAVNetioConfigurator_addDestinationRoute(configurator, VORN_TRANSPORT_CLASSID_WAN, &tenSlash8,
                                                         &udpv6Handle, false, worker));
    // UDPv4 receives on 10.0.0.0/8 only.
    ASSERT_TRUE(QAVNetioConfigurator_addEntryportRoute(configurator, &tenSlash8, &udpv4Handle, worker));

    // Called twice to show that repeating it adds nothing. A plug-in that already has a route in a
    // table gets no default route in that table.
    ASSERT_TRUE(QAVNetioConfigurator_addDefaultRoutes(configurator, worker));
    ASSERT_TRUE(QAVNetioConfigurator_addDefaultRoutes(configurator, worker));
    // Destinations: the two explicit routes only (each plug-in had one). Entry ports: UDPv4's
    // explicit one and UDPv6's default.
    EXPECT_EQ(routeCount(configurator->destinationRoutingCursorPerWorker), 2);
    // The tables are looked at separately: udpv6 has an explicit destination route but no
    // entry-port route, so it still gets a default one here.
    EXPECT_EQ(routeCount(configurator->entryportRoutingCursorPerWorker), 2);

    const char *destinations = QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME;
    const char *entryports = QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME;
    using Plugins = std::vector<VORN_Transport_Plugin *>;
    EXPECT_EQ(matches(destinations, VORN_TRANSPORT_CLASSID_WAN, ipv4(10, 1, 2, 3)), Plugins{&udpv4.plugin});
    EXPECT_EQ(matches(destinations, VORN_TRANSPORT_CLASSID_WAN, ipv4(11, 1, 2, 3)), Plugins{});
    // The route asked for WAN with the flag off, so it was stored under the plug-in's own class
    // and answers to UDPv6 locators.
    EXPECT_EQ(matches(destinations, VORN_TRANSPORT_CLASSID_UDPv6, ipv4(10, 1, 2, 3)), Plugins{&udpv6.plugin});
    // The WAN route counts as udpv4's destination route and kept the default one away, so ordinary
    // UDPv4 destinations now find no plug-in.
    EXPECT_EQ(matches(destinations, VORN_TRANSPORT_CLASSID_UDPv4, ipv4(10, 1, 2, 3)), Plugins{});
    EXPECT_EQ(matches(entryports, VORN_TRANSPORT_CLASSID_UDPv4, ipv4(10, 1, 2, 3)), Plugins{&udpv4.plugin});
    EXPECT_EQ(matches(entryports, VORN_TRANSPORT_CLASSID_UDPv4, ipv4(192, 168, 1, 5)), Plugins{});

    // A second matching route of the same plug-in returns it once more.
    ASSERT_TRUE(QAVNetioConfigurator_addEntryportRoute(configurator, nullptr, &udpv4Handle, worker));
    EXPECT_EQ(matches(entryports, VORN_TRANSPORT_CLASSID_UDPv4, ipv4(10, 1, 2, 3)),
              (Plugins{&udpv4.plugin, &udpv4.plugin}));
}

TEST_F(NetioConfiguratorTest, RoutingTablesAreChosenByTheirConstantsOnly) {
    installBuiltins();
    // Same characters at another address. The tables are told apart by pointer, so callers have to
    // pass the constants themselves and not a text that equals one.
    const std::string copy = QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME;
    LogCapture capture(&QAVLog_g_maskNetio);
    EXPECT_TRUE(matches(copy.c_str(), VORN_TRANSPORT_CLASSID_UDPv4, ipv4(10, 0, 0, 1)).empty());
    const QAVNetioAddress address = ipv4(10, 0, 0, 1);
    // The single-address check follows the same rule: false with the copy, true with the constant
    // for the same address and plug-in.
    EXPECT_FALSE(QAVNetioConfigurator_isAddressAllowedByRoutingTable(configurator, worker, &address,
                                                                     copy.c_str(), &udpv4Handle));
    EXPECT_TRUE(QAVNetioConfigurator_isAddressAllowedByRoutingTable(
        configurator, worker, &address, QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME, &udpv4Handle));
    EXPECT_TRUE(
        capture.contains("QAVNetioConfigurator_startMatch:routingTableIn must be either "
                         "QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME or "
                         "QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME\n"));
}

TEST_F(NetioConfiguratorTest, RouteForAStaleHandleIsRefused) {
    const REDAWeakReference handle = install(udpv4, "");
    // The handle keeps its value but no longer leads to a record, which is what makes it stale.
    ASSERT_TRUE(QAVNetioConfigurator_uninstallTransportPlugin(configurator, &handle, worker));
    LogCapture capture(&QAVLog_g_maskNetio);
    EXPECT_FALSE(QAVNetioConfigurator_addEntryportRoute(configurator, nullptr, &handle, worker));
    // The lookup logs first and the route function after it, so the innermost cause stands at the
    // top.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "QAVNetioConfigurator_getTransportPlugin:!goto WR invalid pluginHandleIn\n",
                  "QAVNetioConfigurator_addEntryportRouteWithCursorsI:could not retrieve an installed plugin "
                  "instance\n"}));
    // The handle is checked before anything is inserted, so the refusal leaves no route behind.
    EXPECT_EQ(routeCount(configurator->entryportRoutingCursorPerWorker), 0);
}

TEST_F(NetioConfiguratorTest, UninstallRemovesThePluginAndItsRoutes) {
    installBuiltins();
    ASSERT_TRUE(QAVNetioConfigurator_uninstallTransportPlugin(configurator, &udpv4Handle, worker));
    int32_t count = 0;
    ASSERT_TRUE(QAVNetioConfigurator_getInstalledTransportPluginCount(configurator, &count, worker));
    EXPECT_EQ(count, 2);
    // Each table had three default routes; the one of udpv4 goes together with the plug-in,
    // without a separate call.
    EXPECT_EQ(routeCount(configurator->destinationRoutingCursorPerWorker), 2);
    EXPECT_EQ(routeCount(configurator->entryportRoutingCursorPerWorker), 2);
    EXPECT_TRUE(matches(QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME, VORN_TRANSPORT_CLASSID_UDPv4,
                        ipv4(10, 0, 0, 1))
                    .empty());
    EXPECT_EQ(QAVNetioConfigurator_getTransportPluginFromAlias(configurator, nullptr, "udpv4", worker),
              nullptr);

    LogCapture capture(&QAVLog_g_maskNetio);
    // The first call made the handle stale, so uninstalling again is an error and not a silent
    // success.
    EXPECT_FALSE(QAVNetioConfigurator_uninstallTransportPlugin(configurator, &udpv4Handle, worker));
    EXPECT_TRUE(
        capture.contains("QAVNetioConfigurator_uninstallTransportPlugin:!goto WR invalid pluginHandleIn\n"));
    // The record is finalized by the next cleanup.
    cleanup();
    // The message contains the alias list, so the contents of the record have to last until this
    // point, after the plug-in has already disappeared from lookups.
    EXPECT_TRUE(
        capture.contains("QAVNetioConfigurator_onInstalledPluginFinalizedI:stopped udpv4,builtin.udpv4\n"));
}

// Locators ------------------------------------------------------------------------------------------

struct LocatorCase {
    const char *text;
    const char *defaultAliases;
    // When set, unicast locators are left out of the result, both those named by an address and
    // those taken from interfaces.
    bool multicastOnly;
    bool ok;
    std::vector<std::pair<int32_t, std::string>> locators;  // transport, address text
};

// Starts with the built-in plug-ins and their default routes in place, and keeps one locator array
// that the helpers fill and read.
class NetioConfiguratorLocatorTest : public NetioConfiguratorTest {
protected:
    void SetUp() override {
        NetioConfiguratorTest::SetUp();
        // The base SetUp can stop early without a configurator, and installBuiltins needs one.
        ASSERT_FALSE(HasFatalFailure());
        installBuiltins();
    }

    // Reduces the first count locators to what the cases compare. The port must be the 7410 that
    // the calls pass in, so it is checked here and not repeated in the expectations.
    std::vector<std::pair<int32_t, std::string>> describe(int32_t count) {
        std::vector<std::pair<int32_t, std::string>> described;
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(locators[i].port, 7410u);
            EXPECT_EQ(locators[i].encapsulationCount, 0);
            described.emplace_back(locators[i].transport, textOf(locators[i].address));
        }
        return described;
    }

    // count is both input and output: locators are added behind the entries already there. Callers
    // set it to 0 for a fresh start and must keep capacity within the size of locators.
    bool fromLocatorString(const char *text, int32_t *count, bool *truncated, const char *defaultAliases = "",
                           bool multicastOnly = false, int32_t capacity = 8) {
        return QAVNetioConfigurator_populateLocatorsFromLocatorString(
            configurator, truncated, count, locators, capacity, text, 7410, defaultAliases, "", true, false,
            multicastOnly, worker);
    }

    // Large enough for the interface test, which passes a capacity of 80 so that the limit on
    // interfaces is reached before that of the array.
    QAVNetioLocator locators[80];
};

const std::string V4_10_0_0_1 = "0000:0000:0000:0000:0000:0000:0A00:0001";
const std::string V4_192_168_1_5 = "0000:0000:0000:0000:0000:0000:C0A8:0105";
const std::string V4_239_255_0_1 = "0000:0000:0000:0000:0000:0000:EFFF:0001";
const std::string V4_127_0_0_1 = "0000:0000:0000:0000:0000:0000:7F00:0001";
const std::string V6_FE80_1 = "FE80:0000:0000:0000:0000:0000:0000:0001";
const std::string SHMEM_TEXT = "0002:0600:0105:0000:0000:0000:0000:0000";

TEST_F(NetioConfiguratorLocatorTest, LocatorStringsPopulateLocatorsAsAsked) {
    const int32_t V4 = VORN_TRANSPORT_CLASSID_UDPv4;
    const int32_t V6 = VORN_TRANSPORT_CLASSID_UDPv6;
    const int32_t SHM = VORN_TRANSPORT_CLASSID_SHMEM;
    const LocatorCase cases[] = {
        {"udpv4://", "", false, true, {{V4, V4_10_0_0_1}, {V4, V4_192_168_1_5}}},
        {"builtin.shmem://", "", false, true, {{SHM, SHMEM_TEXT}}},
        {"udpv6,udpv4://", "", false, true, {{V4, V4_10_0_0_1}, {V4, V4_192_168_1_5}, {V6, V6_FE80_1}}},
        {"udpv4://", "", true, true, {}},  // multicast only: no unicast locators
        {"udpv4://239.255.0.1", "", true, true, {{V4, V4_239_255_0_1}}},
        {"udpv4://10.0.0.1", "", true, true, {}},
        {"udpv4://localhost", "", false, true, {{V4, V4_127_0_0_1}}},
        {"udpv4://#localhost", "", false, true, {{V4, V4_127_0_0_1}}},
        {"udpv6://fe80::1", "", false, true, {{V6, V6_FE80_1}}},
        // No aliases: the default list applies.
        {"10.0.0.1", "udpv4", false, true, {{V4, V4_10_0_0_1}}},
        {"udpv4://", "shmem", false, true, {{V4, V4_10_0_0_1}, {V4, V4_192_168_1_5}}},
        // The shared-memory entry-port route holds only its own network address.
        {"shmem://10.0.0.1", "", false, true, {}},
        {"nosuch://10.0.0.1", "", false, true, {}},
        {"ff02::1", "udpv6", true, true, {{V6, "FF02:0000:0000:0000:0000:0000:0000:0001"}}},
    };
    for (const LocatorCase &c : cases) {
        int32_t count = 0;
        // Starts as true so that the call has to clear it when nothing was left out.
        bool truncated = true;
        EXPECT_EQ(fromLocatorString(c.text, &count, &truncated, c.defaultAliases, c.multicastOnly), c.ok)
            << c.text;
        EXPECT_FALSE(truncated) << c.text;
        std::vector<std::pair<int32_t, std::string>> found = describe(count);
        // Locators come in table order, which depends on the addresses of the fakes and not on the
        // order of the aliases, so they are sorted before the comparison.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.locators) << c.text;
    }
}

TEST_F(NetioConfiguratorLocatorTest, NetworkAndTransportAddressesMerge) {
    struct Case {
        const char *aliases;
        const char *addressString;
        std::string address;
    };
    // The text before '#' is the network address and the text behind it the transport's own. How
    // many bits are taken from each depends on the address bits of the plug-in, so the same string
    // gives different results for udpv4 and udpv6.
    const Case cases[] = {
        // UDPv4: twelve octets of network address, four of the transport's.
        {"udpv4", "fe80::#10.0.0.1", "FE80:0000:0000:0000:0000:0000:0A00:0001"},
        // UDPv6 assigns all 128 bits itself.
        {"udpv6", "fe80::#10.0.0.1", V4_10_0_0_1},
        // Shared memory assigns none: a given network address is the whole address.
        {"shmem", "2:600:105::#1.2.3.4", SHMEM_TEXT},
        // Without a network address the plug-in's own stands in.
        {"shmem", "#1.2.3.4", SHMEM_TEXT},
    };
    for (const Case &c : cases) {
        int32_t count = 0;
        bool truncated = true;
        // Calls the address-string function directly; the aliases are an argument here and not a
        // part of the text.
        ASSERT_TRUE(QAVNetioConfigurator_populateLocatorsFromAddressString(
            configurator, &truncated, &count, locators, 8, c.addressString, 7410, c.aliases, "", false, false,
            false, worker))
            << c.addressString;
        // Fatal, because the next line reads the first locator, which is set only if one was
        // added.
        ASSERT_EQ(count, 1) << c.aliases << " " << c.addressString;
        EXPECT_EQ(textOf(locators[0].address), c.address) << c.aliases << " " << c.addressString;
    }
}

TEST(NetioAddressMergeTest, PrefixBitsFromTheNetworkTheRestFromTheTransport) {
    // 0xAA and 0x55 have opposite bits in every position, so each bit of the result shows which of
    // the two addresses it came from.
    const QAVNetioAddress network = addressOf(
        {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
    const QAVNetioAddress transport = addressOf(
        {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55});
    struct Case {
        int32_t addressBitCount;
        std::string merged;
    };
    // With 4 address bits the prefix has 124 bits, so the last octet takes its upper half from the
    // network and its lower half from the transport: 0xA5. With 20 bits the split falls in the
    // middle of octet 13 in the same way.
    const Case cases[] = {
        {32, "AAAA:AAAA:AAAA:AAAA:AAAA:AAAA:5555:5555"}, {128, "5555:5555:5555:5555:5555:5555:5555:5555"},
        {0, "AAAA:AAAA:AAAA:AAAA:AAAA:AAAA:AAAA:AAAA"},  {4, "AAAA:AAAA:AAAA:AAAA:AAAA:AAAA:AAAA:AAA5"},
        {20, "AAAA:AAAA:AAAA:AAAA:AAAA:AAAA:AAA5:5555"},  // 108 prefix bits: half an octet each
    };
    for (const Case &c : cases) {
        QAVNetioAddress merged;
        QAVNetioAddress_merge(&merged, &network, &transport, c.addressBitCount);
        EXPECT_EQ(textOf(merged), c.merged) << c.addressBitCount;
    }
}

TEST_F(NetioConfiguratorLocatorTest, MalformedStringsGiveTheDesignedErrors) {
    const std::string alias129(129, 'a');
    // The longest alias part that still fits. It splits without error, and since no plug-in has
    // this alias, the call succeeds with no locators.
    const std::string alias128(128, 'a');
    // One character more than the 40 available for the network part, so it is refused for its
    // length before it is parsed.
    const std::string network41 = std::string(41, '1') + "#1.2.3.4";
    struct Case {
        std::string text;
        bool ok;
        // Each function on the way out adds its own line, so the innermost cause comes first. The
        // whole list is compared, which also rules out extra errors.
        std::vector<std::string> lines;  // error lines, in order
    };
    const std::string LOCATOR = "QAVNetioConfigurator_populateLocatorsFromLocatorString:";
    const std::string ADDRESS = "QAVNetioConfigurator_populateLocatorsFromAddressString:";
    const std::string SPLIT = "QAVNetioConfigurator_splitLocatorString:";
    const std::string SPLIT_FAILED = LOCATOR + "!split locator into alias and address\n";
    const Case cases[] = {
        {"", false, {LOCATOR + "<locator> format is unrecognized, string value = \"\"\n"}},
        {"://1.2.3.4",
         false,
         {SPLIT + "<alias> format is unrecognized, string value = \"://1.2.3.4\"\n", SPLIT_FAILED}},
        {alias129 + "://1.2.3.4", false, {SPLIT + "available space 128 < 129\n", SPLIT_FAILED}},
        {alias128 + "://1.2.3.4", true, {}},
        {"udpv4://#",
         false,
         {ADDRESS + "<transport_address> format is unrecognized, string value = \"#\"\n",
          LOCATOR + "<address_string> format is unrecognized, string value = \"udpv4://#\"\n"}},
        {"udpv4://zzz#1.2.3.4",
         false,
         {ADDRESS + "<network_address> format is unrecognized, string value = \"zzz\"\n",
          LOCATOR + "<address_string> format is unrecognized, string value = \"udpv4://zzz#1.2.3.4\"\n"}},
        {"udpv4://" + network41,
         false,
         {ADDRESS + "available space 40 < 41\n",
          LOCATOR + "<address_string> format is unrecognized, string value = \"udpv4://" + network41 +
              "\"\n"}},
    };
    for (const Case &c : cases) {
        // Limited to the error level, so that warnings do not appear in the exact comparison
        // below.
        LogCapture capture(&QAVLog_g_maskNetio, QAVLog_LEVEL_ERROR);
        int32_t count = 0;
        bool truncated = false;
        EXPECT_EQ(fromLocatorString(c.text.c_str(), &count, &truncated), c.ok) << c.text;
        EXPECT_EQ(count, 0) << c.text;
        EXPECT_EQ(capture.lines(), c.lines) << c.text;
    }

    LogCapture capture(&QAVLog_g_maskNetio, QAVLog_LEVEL_ERROR);
    int32_t count = 0;
    bool truncated = false;
    EXPECT_FALSE(QAVNetioConfigurator_populateLocatorsFromAddressString(
        configurator, &truncated, &count, locators, 8, "", 7410, "", "", true, false, false, worker));
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{ADDRESS + "<address> format is unrecognized, string value = \"\"\n"});
}

TEST_F(NetioConfiguratorLocatorTest, UnparsableTransportAddressSkipsThePluginWithAWarning) {
    // Just the fake of udpv4 refuses texts; udpv6 still understands "localhost" and gives it in
    // IPv4 form, which its default route accepts.
    udpv4.failAddressTexts = true;
    LogCapture capture(&QAVLog_g_maskNetio);
    int32_t count = 0;
    bool truncated = false;
    // One plug-in that cannot read the address does not fail the call; the others still contribute
    // their locators.
    EXPECT_TRUE(fromLocatorString("udpv4,udpv6://localhost", &count, &truncated));
    EXPECT_EQ(describe(count),
              (std::vector<std::pair<int32_t, std::string>>{{VORN_TRANSPORT_CLASSID_UDPv6, V4_127_0_0_1}}));
    EXPECT_TRUE(
        capture.contains("QAVNetioConfigurator_populateLocators:udpv4,builtin.udpv4 format is "
                         "unrecognized, string value = \"localhost\"\n"));
}

TEST(NetioConfiguratorSplitTest, LocatorStringsSplitAtTheFirstSeparator) {
    struct Case {
        const char *text;
        bool ok;
        const char *alias;  // NULL: no alias part
        const char *address;
    };
    const Case cases[] = {
        {"udpv4://1.2.3.4", true, "udpv4", "1.2.3.4"},
        {"a,b://", true, "a,b", ""},
        {"1.2.3.4", true, nullptr, "1.2.3.4"},
        {"udpv4://x://y", true, "udpv4", "x://y"},
        {"udpv4:/1.2.3.4", true, nullptr, "udpv4:/1.2.3.4"},
        {"://", false, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        char buffer[QAVNetioAliasList_LENGTH_MAX + 1];
        // Filled with a non-zero value, so that the zeros checked behind the alias must have been
        // written by the split.
        memset(buffer, 0x7f, sizeof(buffer));
        // Neither null nor an expected value, so the null for a text without aliases has to be
        // stored by the call.
        const char *alias = "unset";
        const char *address = "unset";
        EXPECT_EQ(QAVNetioConfigurator_splitLocatorString(&alias, &address, buffer, c.text, "://"), c.ok)
            << c.text;
        // After a failure the outputs are not specified by this test, so they are not looked at.
        if (!c.ok) {
            continue;
        }
        if (c.alias == nullptr) {
            EXPECT_EQ(alias, nullptr) << c.text;
        } else {
            // The alias is copied into the caller's buffer and ended there, so it stays valid just
            // as long as that buffer.
            ASSERT_EQ(alias, buffer) << c.text;
            EXPECT_STREQ(alias, c.alias);
            // The rest of the buffer is zero-filled, as alias lists are compared whole.
            for (size_t i = strlen(c.alias); i < sizeof(buffer); ++i) {
                EXPECT_EQ(buffer[i], 0) << c.text << " octet " << i;
            }
        }
        EXPECT_STREQ(address, c.address);
    }
}

TEST_F(NetioConfiguratorLocatorTest, FullArraysTruncateWithoutFailing) {
    LogCapture capture(&QAVLog_g_maskNetio);
    // One free entry: the first UDPv4 interface fits, the second does not.
    int32_t count = 0;
    bool truncated = false;
    // A capacity of 1 with two UDPv4 interfaces: the call still succeeds, and truncated is how the
    // caller learns that something is missing.
    EXPECT_TRUE(fromLocatorString("udpv4://", &count, &truncated, "", false, 1));
    EXPECT_TRUE(truncated);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(capture.contains(
        "QAVNetioConfigurator_populateUnicastLocators:\"udpv4\" ignoring excess locators > capacity 1\n"));
    EXPECT_TRUE(
        capture.contains("QAVNetioConfigurator_populateLocatorsFromLocatorString:\"udpv4://\" ignoring "
                         "excess locators > capacity 1\n"));

    // Already full: nothing added, and the entries there stay.
    const QAVNetioLocator before = locators[0];
    // count is still 1 from the call before, so the array is full on entry.
    EXPECT_TRUE(fromLocatorString("udpv4://10.0.0.9", &count, &truncated, "", false, 1));
    EXPECT_TRUE(truncated);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(QAVNetioLocator_compare(&locators[0], &before, true), 0);

    // A locator the array already holds is no excess.
    count = 0;
    EXPECT_TRUE(fromLocatorString("udpv4://10.0.0.1", &count, &truncated, "", false, 1));
    // The second call meets a full array, but its locator is already there. Duplicates must
    // therefore be recognised before room is checked, or truncated would be set.
    EXPECT_TRUE(fromLocatorString("udpv4://10.0.0.1", &count, &truncated, "", false, 1));
    EXPECT_FALSE(truncated);
    EXPECT_EQ(count, 1);
}

TEST_F(NetioConfiguratorLocatorTest, InterfacesBeyondCapacityAndDuplicatesAreLeftOut) {
    // 70 interfaces, the first twice: 64 are asked for, one of them a duplicate.
    udpv4.interfaceCount = 0;
    udpv4.interfaces[udpv4.interfaceCount++] = ipv4(10, 0, 0, 1);
    for (uint8_t i = 0; i < 69; ++i) {
        // Together with the entry above this makes 70 interfaces, within the 80 that a fake can
        // hold.
        udpv4.interfaces[udpv4.interfaceCount++] = ipv4(10, 0, 1, i);
    }
    udpv4.interfaces[1] = ipv4(10, 0, 0, 1);
    LogCapture capture(&QAVLog_g_maskNetio);
    int32_t count = 0;
    bool truncated = false;
    EXPECT_TRUE(fromLocatorString("udpv4://", &count, &truncated, "", false, 80));
    EXPECT_TRUE(truncated);
    // 64 interfaces are returned and one is a repeat, which leaves 63. The array has room for 80,
    // so truncated comes from the limit on interfaces alone.
    EXPECT_EQ(count, 63);
    EXPECT_TRUE(capture.contains(
        "QAVNetioConfigurator_populateUnicastLocators:\"udpv4\" ignoring excess interfaces > capacity 64\n"));

    // A transport that reports more interfaces than it was asked for is read only up to capacity.
    udpv4.countLie = 1000;
    count = 0;
    EXPECT_TRUE(fromLocatorString("udpv4://", &count, &truncated, "", false, 80));
    EXPECT_EQ(count, 63);
}

TEST_F(NetioConfiguratorLocatorTest, EntryportRoutesFilterUnicastLocators) {
    // A plug-in whose only entry-port route is 10.0.0.0/8 announces nothing else.
    FakeTransport narrow;
    initFake(&narrow, "narrow", 1001, 32, 9216, {ipv4(10, 0, 0, 7), ipv4(192, 168, 9, 9)});
    const REDAWeakReference handle = install(narrow, "");
    const QAVNetioAddressRange tenSlash8 = tenSlash8Range();
    ASSERT_TRUE(QAVNetioConfigurator_addEntryportRoute(configurator, &tenSlash8, &handle, worker));
    int32_t count = 0;
    bool truncated = false;
    ASSERT_TRUE(QAVNetioConfigurator_populateUnicastLocators(configurator, &truncated, &count, locators, 8,
                                                             "narrow", 7410, nullptr, worker));
    EXPECT_EQ(
        describe(count),
        (std::vector<std::pair<int32_t, std::string>>{{1001, "0000:0000:0000:0000:0000:0000:0A00:0007"}}));
}

TEST_F(NetioConfiguratorLocatorTest, HostileStringsStayInBounds) {
    // Deterministic noise over the separators and address characters, with long runs; the
    // sanitizers catch any read past a string or write past the array.
    std::mt19937 random(20240611);
    // Holds the pieces of valid strings, so that many rounds get past the first checks. The last
    // character is negative where char is signed, which matters for code that classifies
    // characters or uses them as an index.
    const std::string alphabet = ":/#.,0123456789abcdefudpv4shm \x7f\xff";
    for (int round = 0; round < 2000; ++round) {
        // Every fiftieth round may reach 399 characters, beyond the limits for aliases and
        // addresses; the others stay below 40.
        const size_t length = random() % (round % 50 == 0 ? 400 : 40);
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            text += alphabet[random() % alphabet.size()];
        }
        // Random text seldom contains "://", so every seventh round supplies it, behind a run of
        // up to 299 characters that is often longer than the 128 allowed for aliases.
        if (round % 7 == 0) {
            text = std::string(random() % 300, 'u') + "://" + text;
        }
        int32_t count = 0;
        bool truncated = false;
        // Zero to three entries, so both an array without any room and one that fills up are
        // covered.
        const int32_t capacity = (int32_t)(random() % 4);
        // The result is ignored because noise may be valid or not; what counts is that count never
        // exceeds capacity.
        fromLocatorString(text.c_str(), &count, &truncated, "", round % 3 == 0, capacity);
        ASSERT_LE(count, capacity) << text;
        // Reset because count is also an input; otherwise the second function would add to the
        // locators of the first.
        count = 0;
        QAVNetioConfigurator_populateLocatorsFromAddressString(configurator, &truncated, &count, locators,
                                                               capacity, text.c_str(), 7410, "", "", false,
                                                               true, false, worker);
        ASSERT_LE(count, capacity) << text;
    }
}

// Lifecycle -------------------------------------------------------------------------------------------

TEST_F(NetioConfiguratorTest, DeleteWhileEnabledIsRefusedAndTheConfiguratorStaysUsable) {
    LogCapture capture(&QAVLog_g_maskNetio);
    // The refused call frees nothing, so the pointer stays valid and TearDown can carry out the
    // real shutdown later.
    QAVNetioConfigurator_delete(configurator);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"QAVNetioConfigurator_delete:!precondition\n"});
    EXPECT_EQ(configurator->state, QAV_NETIO_CONFIGURATOR_STATE_ENABLED);
    // A working installation proves that the refusal left the tables intact and not just the state
    // field.
    install(udpv4, "");
    int32_t count = 0;
    EXPECT_TRUE(QAVNetioConfigurator_getInstalledTransportPluginCount(configurator, &count, worker));
    EXPECT_EQ(count, 1);
}

TEST_F(NetioConfiguratorTest, DisablingFinalizesTheTablesThenTellsTheListenerOnce) {
    installBuiltins();
    LogCapture capture(&QAVLog_g_maskNetio);
    // Disabling just begins the shutdown. The state stays at DISABLING until the tables have been
    // finalized, which happens in cleanup.
    EXPECT_TRUE(QAVNetioConfigurator_disableTables(configurator, worker));
    EXPECT_EQ(configurator->state, QAV_NETIO_CONFIGURATOR_STATE_DISABLING);
    EXPECT_TRUE(QAVNetioConfigurator_disableTables(configurator, worker));  // nothing more to do
    // Disabled tables refuse further work.
    int32_t size = -1;
    // Work arriving between the two phases must fail cleanly; the failed start is logged and
    // checked at the end.
    EXPECT_FALSE(QAVNetioConfigurator_getMinMaxMessageSize(configurator, "", &size, worker));
    // The listener is not told yet: its call means that the shutdown has finished, not that it was
    // requested.
    EXPECT_EQ(g_stateChanges, 0);

    cleanup();
    EXPECT_EQ(configurator->state, QAV_NETIO_CONFIGURATOR_STATE_FINALIZED);
    // TearDown disables and cleans up once more and expects the count to be still 1, so the
    // finished configurator must not notify again.
    EXPECT_EQ(g_stateChanges, 1);
    EXPECT_TRUE(
        capture.contains("QAVNetioConfigurator_onInstalledPluginsTableFinalizedI:stopped "
                         "NetioConfigurator_InstalledPlugins\n"));
    EXPECT_TRUE(capture.contains("QAVNetioConfigurator_onRoutingTableFinalizedI:stopped Routing Table\n"));
    EXPECT_TRUE(capture.contains("QAVNetioConfigurator_updateActivityStateI:stopped configurator\n"));
    EXPECT_TRUE(
        capture.contains("QAVNetioConfigurator_getMinMaxMessageSize:!start "
                         "NetioConfigurator_InstalledPlugins\n"));
}

// The system allocator fails its nth allocation from now on.
int g_allocationsBeforeFailure = -1;

// A negative counter means that no failure is planned. A positive one is the number of allocations
// that still succeed. Once it reaches 0 it stays there, so later allocations fail as well until
// the test resets it.
void *failingCalloc(size_t size) {
    if (g_allocationsBeforeFailure == 0) {
        return nullptr;
    }
    if (g_allocationsBeforeFailure > 0) {
        --g_allocationsBeforeFailure;
    }
    return calloc(1, size);
}

// Just fresh allocations can be made to fail. Resizing and freeing go to the C library, so code
// that undoes a partial creation can still release its memory.
const QAVOsapiHeapSystemAllocator FAILING_ALLOCATOR = {failingCalloc, realloc, free};

TEST_F(NetioConfiguratorTest, CreationFailingAtAnyAllocationLeavesNothingBehind) {
    // Every allocation new makes fails once in turn; the leak checker and the fixture's
    // database deletion (which needs every table gone) see what a failure leaves.
    bool created = false;
    // n is the number of allocations that succeed before the failure, so each round gets one step
    // further into creation. The loop ends with the first complete one; 200 is a limit against
    // running on.
    for (int n = 0; n < 200 && !created; ++n) {
        LogCapture capture;
        g_allocationsBeforeFailure = n;
        QAVOsapiHeap_setSystemAllocator(&FAILING_ALLOCATOR);
        // Created without a listener, so these rounds leave g_stateChanges alone and TearDown
        // still counts just the fixture's own configurator.
        QAVNetioConfigurator *other = QAVNetioConfigurator_new(nullptr, database, tableArea, nullptr, worker);
        // Put back right after creation, so that the shutdown and the checks below do not run into
        // planned failures.
        QAVOsapiHeap_setSystemAllocator(nullptr);
        g_allocationsBeforeFailure = -1;
        if (other != nullptr) {
            created = true;
            QAVNetioConfigurator_disableTables(other, worker);
        }
        // Needed after a failed creation too, since tables made before the failure are finalized
        // here.
        cleanup();
        if (other != nullptr) {
            EXPECT_EQ(other->state, QAV_NETIO_CONFIGURATOR_STATE_FINALIZED);
            QAVNetioConfigurator_delete(other);
        }
    }
    // Without this the test could pass with creation failing in all 200 rounds, never having
    // reached the later allocations.
    EXPECT_TRUE(created);
}

}  // namespace
