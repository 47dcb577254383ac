// The participant's transport configurator over a real database and network configurator:
// built-in and custom transport installation, the property records through the public
// transport-support operations, the QoS checks, and finalization's shutdown wait.
//
// The database's cleanup thread is stood in for by a timer whose wake-up runs one cleanup pass on
// the calling thread, or nothing, so a test decides whether the shutdown callback ever comes.

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>

#include "dds_c/dds_transport_support.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_concurrency.h"
#include "dds_c/participant/participant_configurator.h"
#include "dds_c/participant/participant_database.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/tests/support/property_policy.h"
#include "dds_c/types/dds_log.h"
#include "platform/event/database_cleanup_thread.h"
#include "platform/osapi/library.h"
#include "platform/osapi/semaphore.h"
#include "platform/osapi/socket.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/participant.h"
#include "wire/cdr/rtps_primitives.h"

namespace {

// Tests declare one just before the call whose messages they check, so lines logged during the
// preparation do not count. Several print text() when an expected line is missing.
struct DdsLog : LogCapture {
    DdsLog() : LogCapture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING) {}
};

// The cleanup thread's timer: a wake-up runs one cleanup pass at once, unless the test holds
// the cleanup back.
struct CleanupTimer {
    QAVEventTimer timer;  // first: handed out as the timer
    // Both pointers stay null until the fixture's SetUp fills them in. A wake-up with cleanup on
    // passes them straight to the database, so they have to be set before the configurator can
    // wake the timer.
    REDADatabase *database = nullptr;
    REDAWorker *worker = nullptr;
    bool cleanupOnWakeup = true;

    CleanupTimer() {
        // Start and sleep only report success: there is no thread behind this timer, so nothing
        // happens between wake-ups.
        timer.start = [](QAVEventTimer *, const char *) { return 1; };
        timer.sleep = [](QAVEventTimer *, const QAVClockTime *) { return 1; };
        timer.wakeup = [](QAVEventTimer *t) {
            // The cast holds only because timer is the first member, which gives both objects the
            // same address. A member placed before it would make self point at the wrong memory.
            CleanupTimer *self = reinterpret_cast<CleanupTimer *>(t);
            // The flag is read at each wake-up, so a test can enable its transports first and hold
            // the cleanup back just for the finalization.
            if (self->cleanupOnWakeup) {
                // The pass runs to its end before the wake-up returns, on the fixture's own
                // worker. A shutdown callback it triggers has therefore already run when the
                // caller goes on to wait.
                REDADatabase_cleanup(self->database, nullptr, self->worker);
            }
            return 1;
        };
    }
};

// A custom plug-in of a class of its own; its create function remembers the network address it
// was handed.
struct FakePlugin {
    VORN_Transport_Plugin plugin;  // first: the table leads to the record
    VORN_Transport_Property property;
};

// Written on each call of createFakePlugin, so it holds the address of the latest one. It is not
// reset between tests.
QAVNetioAddress g_addressSeenByCreate;
// Counts the calls of createFakePlugin. It outlives the fixture object, so SetUp puts it back to 0
// for each test.
int g_createCount = 0;

// Makes one heap record holding both the function table and its property, and returns the table.
// The configurator reaches it through the registered name "test.fake"; two tests call it directly
// and then own the result until they put it in a custom plug-in slot.
VORN_Transport_Plugin *createFakePlugin(QAVNetioAddress *address, DDS_PropertyQosPolicy *) {
    // The value is copied, since the pointer belongs to the caller and the tests look at the
    // address after the call has returned.
    g_addressSeenByCreate = *address;
    ++g_createCount;
    FakePlugin *fake = new FakePlugin{};
    // A class id past the reserved range keeps this plug-in apart from the built-in kinds, whose
    // ids the tests compare against.
    fake->property.classid = VORN_TRANSPORT_CLASSID_RESERVED_RANGE + 1;
    fake->property.gather_send_buffer_count_max = 16;
    fake->property.message_size_max = 9216;
    // The property lives in the same allocation as the table, so the pointer stays valid exactly
    // as long as the plug-in does.
    fake->plugin.property = &fake->property;
    fake->plugin.unshare_recvresource_rrEA = VORN_Transport_Plugin_unshareRecvResourceTrue;
    fake->plugin.unshare_sendresource_srEA = VORN_Transport_Plugin_unshareSendResourceTrue;
    fake->plugin.reserved = VORN_Transport_Plugin_reservedTrue;
    // With an empty alias list this class name becomes the alias: a test registers the plug-in
    // without aliases and then finds it as "fake".
    fake->plugin.get_class_name_cEA = [](VORN_Transport_Plugin *) { return "fake"; };
    fake->plugin.string_to_address_cEA = [](VORN_Transport_Plugin *, QAVNetioAddress *out, const char *text) {
        return QAVNetioAddress_fromString(out, text);
    };
    // Reports success with no interfaces and no overflow, so installing the plug-in does not
    // depend on the host's network.
    fake->plugin.get_receive_interfaces_cEA = [](VORN_Transport_Plugin *, bool *overflow, int32_t *count,
                                                 VORN_Transport_Interface *, int32_t) {
        *overflow = false;
        *count = 0;
        return true;
    };
    fake->plugin.delete_cEA = [](VORN_Transport_Plugin *plugin, REDAWorker *) {
        // The table is the record's first member, so the cast gets back the pointer that new
        // returned, and one delete frees the table and the property together.
        delete reinterpret_cast<FakePlugin *>(plugin);
    };
    return &fake->plugin;
}

// Holds everything a configurator needs: worker, database, table area, shutdown semaphore and the
// timer in place of the cleanup thread. A test calls initialize() and then enable(), in that
// order; TearDown finalizes the configurator and gives the rest back in dependency order. Only a
// test that never reaches a successful initialize() is torn down without finalization.
class ConfiguratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        factory = REDAWorkerFactory_new(16);
        // A failed assertion here skips the test body, but GoogleTest still runs TearDown, which
        // is why TearDown checks the factory and the database for null.
        ASSERT_NE(factory, nullptr);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        databaseArea = REDAWorkerFactory_createExclusiveArea(factory, 50);
        const REDADatabaseProperty property = REDA_DATABASE_PROPERTY_DEFAULT;
        database = REDADatabase_new(factory, databaseArea, &property, worker);
        ASSERT_NE(database, nullptr);
        // The area for the tables comes from the database, not from the factory, so it has to be
        // released through the database before that is deleted.
        tableArea = REDADatabase_createExclusiveArea(database, 10, worker);
        ASSERT_NE(tableArea, nullptr);
        shutdownSemaphore = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_BINARY, nullptr);
        ASSERT_NE(shutdownSemaphore, nullptr);
        // The timer needs its database and worker before activeDatabase is handed to a
        // configurator, because from then on a wake-up may come.
        timer.database = database;
        timer.worker = worker;
        // This pair is all the configurator sees of the database side: the database itself and the
        // timer to wake when it wants a cleanup.
        activeDatabase.database = database;
        activeDatabase.timer = &timer.timer;
        DDS_DomainParticipantQos_initialize(&qos);
        guid.prefix.hostId = 0x0a0b0c0d;
        g_createCount = 0;
        // Property lists name the create function by this text. Registration takes no participant,
        // so the name is not tied to the fixture and TearDown has to clear it.
        ASSERT_EQ(VORN_Transport_Support_register_create_function("test.fake", createFakePlugin),
                  DDS_RETCODE_OK);
    }

    // mask: the QoS's transport_builtin mask.
    void initialize(int32_t mask, DDS_Duration_t timeout = {2, 0}) {
        // The mask has to be in the QoS before the call below, since the configurator is given its
        // built-in kinds there and later refuses to change them.
        qos.transport_builtin.mask = mask;
        ASSERT_EQ(DDS_DomainParticipantConfigurator_initialize(
                      configurator(), &qos, &activeDatabase, tableArea, shutdownSemaphore, &timeout, worker),
                  DDS_RETCODE_OK);
        // Reached only when the assertion above held. An assertion failing in a helper leaves just
        // the helper, so this flag is what keeps TearDown from finalizing a configurator that was
        // not set up.
        initialized = true;
    }

    // Hands back the return code instead of asserting it, so that tests can expect failures and
    // can enable more than once.
    DDS_ReturnCode_t enable(DDS_PropertyQosPolicy *property = nullptr) {
        return DDS_DomainParticipantConfigurator_enable(configurator(), &guid, nullptr, &participant,
                                                        property, worker);
    }

    void TearDown() override {
        // Storing null under the name keeps one test's create function from being found by the
        // next.
        VORN_Transport_Support_register_create_function("test.fake", nullptr);
        if (initialized) {
            // A test may have held the cleanup back. With it on again, the wake-up removes the
            // tables and the finalization below completes, even as the second attempt after a
            // timeout.
            timer.cleanupOnWakeup = true;
            // Has to come before the database goes, because the configurator keeps its tables
            // there and waits for them to be removed.
            EXPECT_EQ(DDS_DomainParticipantConfigurator_finalize(configurator(), worker), DDS_RETCODE_OK);
        }
        DDS_DomainParticipantQos_finalize(&qos);
        if (database != nullptr) {
            // The order matters: the area belongs to the database, and the database still needs
            // the worker and the factory, which are therefore destroyed last.
            REDADatabase_releaseExclusiveArea(database, tableArea, worker);
            EXPECT_EQ(REDADatabase_delete(database, worker), 1);
        }
        QAVOsapiSemaphore_delete(shutdownSemaphore);
        if (factory != nullptr) {
            REDAWorkerFactory_destroyWorker(factory, worker);
            REDAWorkerFactory_destroyExclusiveArea(factory, databaseArea);
            REDAWorkerFactory_delete(factory);
        }
    }

    DDS_DomainParticipantConfigurator *configurator() { return &participant.configurator; }

    // The installed plug-in the alias selects, with its network address; NULL when none.
    VORN_Transport_Plugin *pluginOf(const char *alias, QAVNetioAddress *address = nullptr) {
        QAVNetioAddress ignored;
        // The lookup also writes a network address. A local one takes it when the caller passed
        // none, so callers that want only the plug-in need not supply a buffer.
        return QAVNetioConfigurator_getTransportPluginFromAlias(
            configurator()->netio_configurator, address != nullptr ? address : &ignored, alias, worker);
    }

    int32_t installedCount() {
        // Starts at a value no test expects, so a query that fails without writing the count
        // cannot pass for an empty table.
        int32_t count = -1;
        EXPECT_TRUE(QAVNetioConfigurator_getInstalledTransportPluginCount(configurator()->netio_configurator,
                                                                          &count, worker));
        return count;
    }

    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *databaseArea = nullptr;
    REDADatabase *database = nullptr;
    REDAExclusiveArea *tableArea = nullptr;
    QAVOsapiSemaphore *shutdownSemaphore = nullptr;
    CleanupTimer timer;
    // What initialize() passes on as the active database. The configurator is given its address,
    // so it has to live until the finalization in TearDown.
    QAVEventActiveDatabase activeDatabase{};
    DDS_DomainParticipantQos qos;
    MIGGuid guid{};
    // Contains the configurator under test, so the public transport-support operations, which take
    // a participant, work on the same object as the direct calls.
    DDS_DomainParticipantImpl participant{};
    bool initialized = false;
};

// Valid only for a plug-in of the UDPv4 class, whose property pointer leads to a whole UDPv4
// record. For another class the cast would read a foreign layout, so a caller must know which kind
// is in the slot.
int32_t ignoreLoopbackOf(const VORN_Transport_Plugin *plugin) {
    return reinterpret_cast<const VORN_Transport_UDPv4_Property *>(plugin->property)
        ->ignore_loopback_interface;
}

// Method prefixes of the log lines written while built-in and custom transports are set up. The
// tests append the message text and so check which of the two steps complained.
const char *const BUILTIN = "DDS_DomainParticipantConfigurator_setup_builtin_transports:";
const char *const CUSTOM = "DDS_DomainParticipantConfigurator_setup_custom_transports:";

// The private namespace has no IPv4 interface but loopback: UDPv4 beside shared memory keeps it,
// or enabling with the default QoS would find no interface at all.
TEST_F(ConfiguratorTest, SharedMemoryThenUdpv4WhichKeepsLoopbackWhenItIsTheOnlyInterface) {
    QAVOsapiInterfaceInfoV4 entries[16];
    const int32_t count = QAVOsapiSocket_getInterfaceListV4(entries, 16);
    // A negative count means the query failed, and one above 16 would mean the array does not hold
    // the full list. Either would make the next check worthless.
    ASSERT_TRUE(count >= 0 && count <= 16);
    // With another interface up, the undecided value would become 1 and the expectation of 0
    // further down would fail for no visible reason. Stopping here names the cause.
    ASSERT_FALSE(DDS_DomainParticipantConfigurator_other_ipv4_interface_upI(entries, count))
        << "another IPv4 interface is up in the namespace";
    initialize(DDS_TRANSPORTBUILTIN_SHMEM | DDS_TRANSPORTBUILTIN_UDPv4);
    ASSERT_EQ(enable(), DDS_RETCODE_OK);
    EXPECT_EQ(configurator()->state, 1);
    // Slots fill in a fixed order, shared memory before UDPv4, and the checks on classid below
    // rely on it.
    ASSERT_NE(configurator()->builtin_plugins[0], nullptr);
    ASSERT_NE(configurator()->builtin_plugins[1], nullptr);
    EXPECT_EQ(configurator()->builtin_plugins[0]->property->classid, VORN_TRANSPORT_CLASSID_SHMEM);
    EXPECT_EQ(configurator()->builtin_plugins[1]->property->classid, VORN_TRANSPORT_CLASSID_UDPv4);
    // The property starts at -1, undecided. With shared memory present and no other interface up,
    // the rule turns it into 0, so loopback stays in use.
    EXPECT_EQ(ignoreLoopbackOf(configurator()->builtin_plugins[1]), 0);
    EXPECT_EQ(configurator()->udpv4_property.ignore_loopback_interface, -1);  // decided on a copy
    // Each built-in plug-in is also registered under its own alias, and the lookup has to lead to
    // the very object in the slot.
    EXPECT_EQ(pluginOf("builtin.shmem"), configurator()->builtin_plugins[0]);
    EXPECT_EQ(pluginOf("builtin.udpv4"), configurator()->builtin_plugins[1]);
}

// Loopback is passed over beside shared memory only while another interface is up to carry the
// rest; a value the application gave is kept whatever the host has.
TEST(ConfiguratorLoopbackRuleTest, LoopbackIsIgnoredOnlyBesideSharedMemoryAndAnotherInterface) {
    // Only -1 leaves the choice open, and it becomes 1 solely when shmem and other are both true.
    // Any other given value passes through unchanged: 0 stays 0 where the rule alone would say 1,
    // and 2 stays 2 instead of being turned into 1.
    const struct {
        int32_t given;
        bool shmem;
        bool other;
        int32_t expected;
    } cases[] = {
        {-1, true, true, 1}, {-1, true, false, 0}, {-1, false, true, 0}, {-1, false, false, 0},
        {0, true, true, 0},  {1, true, false, 1},  {1, false, false, 1}, {2, true, true, 2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DDS_DomainParticipantConfigurator_decide_ignore_loopbackI(c.given, c.shmem, c.other),
                  c.expected)
            << "given " << c.given << ", shared memory " << c.shmem << ", other interface " << c.other;
    }

    constexpr uint32_t UP = QAVOsapiInterfaceInfoV4_FLAG_UP;
    const QAVOsapiInterfaceInfoV4 loopback = {
        UP | QAVOsapiInterfaceInfoV4_FLAG_LOOPBACK, 0x7F000001, 0, 0xFF000000, 1, "lo"};
    const QAVOsapiInterfaceInfoV4 ethUp = {
        UP | QAVOsapiInterfaceInfoV4_FLAG_MULTICAST, 0x0A000002, 0, 0xFFFFFF00, 2, "eth0"};
    // Differs from ethUp only in the missing UP flag, so a different answer for the two can come
    // from nothing else.
    QAVOsapiInterfaceInfoV4 ethDown = ethUp;
    ethDown.flags = QAVOsapiInterfaceInfoV4_FLAG_MULTICAST;
    const QAVOsapiInterfaceInfoV4 loopbackOnly[] = {loopback};
    const QAVOsapiInterfaceInfoV4 withDown[] = {loopback, ethDown};
    // The interface that counts stands last, behind one that is down and the loopback one, so the
    // search has to go past both.
    const QAVOsapiInterfaceInfoV4 withUp[] = {ethDown, loopback, ethUp};
    EXPECT_FALSE(DDS_DomainParticipantConfigurator_other_ipv4_interface_upI(loopbackOnly, 1));
    EXPECT_FALSE(DDS_DomainParticipantConfigurator_other_ipv4_interface_upI(withDown, 2));
    EXPECT_TRUE(DDS_DomainParticipantConfigurator_other_ipv4_interface_upI(withUp, 3));
    // With a count of 2 only ethDown and loopback are looked at. The third entry would give true,
    // so false shows that the search stopped in time.
    EXPECT_FALSE(DDS_DomainParticipantConfigurator_other_ipv4_interface_upI(withUp, 2))
        << "count bounds the read";

    // IPv6: an interface counts when it is up, not loopback, and has an address of the family.
    sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    // Apart from the family the address stays zero: what matters here is that there is an address
    // and that it is of the IPv6 family.
    auto *any = reinterpret_cast<sockaddr *>(&address);
    constexpr uint32_t NOT_LOOPBACK = QAVOsapiInterface_FLAG_NOT_LOOPBACK;
    const QAVOsapiInterface lo6 = {nullptr, 1, any,
                                   QAVOsapiInterface_FLAG_UP | QAVOsapiInterface_FLAG_LOOPBACK};
    const QAVOsapiInterface noAddress = {nullptr, 2, nullptr, QAVOsapiInterface_FLAG_UP | NOT_LOOPBACK};
    const QAVOsapiInterface down = {nullptr, 3, any, NOT_LOOPBACK};
    const QAVOsapiInterface up = {nullptr, 4, any, QAVOsapiInterface_FLAG_UP | NOT_LOOPBACK};
    // Each entry fails exactly one condition: lo6 is loopback, noAddress has no address, and down
    // is not up. The list below adds an entry that meets all three.
    const QAVOsapiInterface none[] = {lo6, noAddress, down};
    const QAVOsapiInterface some[] = {lo6, noAddress, down, up};
    EXPECT_FALSE(DDS_DomainParticipantConfigurator_other_ipv6_interface_upI(none, 3));
    EXPECT_TRUE(DDS_DomainParticipantConfigurator_other_ipv6_interface_upI(some, 4));
}

TEST_F(ConfiguratorTest, Udpv4AloneKeepsLoopbackAndReadsItsBuiltinProperties) {
    initialize(DDS_TRANSPORTBUILTIN_UDPv4);
    // Values arrive as text under the built-in instance's prefix. "4000" has to end up as the
    // number in the plug-in's parent property, and "lo" becomes the list of allowed interfaces.
    Properties properties({{"dds.transport.UDPv4.builtin.parent.message_size_max", "4000"},
                           {"dds.transport.UDPv4.builtin.parent.allow_interfaces", "lo"}});
    ASSERT_EQ(enable(&properties.policy), DDS_RETCODE_OK);
    ASSERT_NE(configurator()->builtin_plugins[0], nullptr);
    EXPECT_EQ(configurator()->builtin_plugins[1], nullptr);
    // Without shared memory the undecided value becomes 0 whatever other interfaces the host has,
    // so this holds outside a private namespace too.
    EXPECT_EQ(ignoreLoopbackOf(configurator()->builtin_plugins[0]), 0);
    EXPECT_EQ(configurator()->builtin_plugins[0]->property->message_size_max, 4000);
    // The interface list was made from property text, and the flag records that the configurator
    // owns it, unlike a list the application supplied.
    EXPECT_TRUE(configurator()->list_flags[DDS_DOMAINPARTICIPANT_CONFIGURATOR_UDPv4_FLAGS].owned[0]);
}

TEST_F(ConfiguratorTest, AnExplicitIgnoreLoopbackIsKept) {
    initialize(DDS_TRANSPORTBUILTIN_SHMEM | DDS_TRANSPORTBUILTIN_UDPv4);
    // The text "0" counts as a given value, so the rule hands it through: with shared memory
    // present the result is 0 whether or not another interface is up.
    Properties properties({{"dds.transport.UDPv4.builtin.ignore_loopback_interface", "0"}});
    ASSERT_EQ(enable(&properties.policy), DDS_RETCODE_OK);
    ASSERT_NE(configurator()->builtin_plugins[1], nullptr);
    EXPECT_EQ(ignoreLoopbackOf(configurator()->builtin_plugins[1]), 0);
}

TEST_F(ConfiguratorTest, NoBuiltinTransportCreatedFailsEnablingAndInstallsNothing) {
    initialize(DDS_TRANSPORTBUILTIN_SHMEM);
    // Starting from the defaults leaves a single field wrong, so the failure can be traced to the
    // buffer count.
    VORN_Transport_Shmem_Property broken = VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    broken.parent.gather_send_buffer_count_max = 1;  // below what a transport accepts
    // Storing the record succeeds although a transport cannot be made from it: the bad count shows
    // up only when enabling tries to create the plug-in.
    ASSERT_EQ(VORN_Transport_Support_set_builtin_transport_property(&participant, DDS_TRANSPORTBUILTIN_SHMEM,
                                                                    &broken.parent),
              DDS_RETCODE_OK);
    DdsLog log;
    // Shared memory is the only kind asked for, so its failure leaves no built-in transport at
    // all, and that makes enabling fail as a whole.
    EXPECT_EQ(enable(), DDS_RETCODE_ERROR);
    EXPECT_TRUE(log.contains(std::string(BUILTIN) +
                             "!install transport plugin aliases = *. Failed to create builtin transports.\n"))
        << log.text();
    EXPECT_TRUE(
        log.contains("DDS_DomainParticipantConfigurator_enable:!install transport plugin aliases = builtin "
                     "transports\n"));
    // The state moves to 1 only on success. Staying at 0 means that a later enabling tries again
    // instead of returning early.
    EXPECT_EQ(configurator()->state, 0);
    EXPECT_EQ(installedCount(), 0);
}

TEST_F(ConfiguratorTest, AFailedKindIsToleratedWhenAnotherIsInstalled) {
    initialize(DDS_TRANSPORTBUILTIN_SHMEM | DDS_TRANSPORTBUILTIN_UDPv4);
    VORN_Transport_Shmem_Property broken = VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    broken.parent.gather_send_buffer_count_max = 1;
    ASSERT_EQ(VORN_Transport_Support_set_builtin_transport_property(&participant, DDS_TRANSPORTBUILTIN_SHMEM,
                                                                    &broken.parent),
              DDS_RETCODE_OK);
    DdsLog log;
    // One working kind is enough. The failed one is named by its alias in the log, where the total
    // failure in the test above logs "*".
    EXPECT_EQ(enable(), DDS_RETCODE_OK);
    EXPECT_TRUE(log.contains(std::string(BUILTIN) + "!install transport plugin aliases = builtin.shmem\n"))
        << log.text();
    // Built-in slots are filled without gaps: UDPv4, second in the order, takes slot 0 because
    // shared memory produced nothing.
    ASSERT_NE(configurator()->builtin_plugins[0], nullptr);
    EXPECT_EQ(configurator()->builtin_plugins[0]->property->classid, VORN_TRANSPORT_CLASSID_UDPv4);
    // The rule looks at what was really created, not at the mask. Shared memory was asked for but
    // is absent, so the undecided value becomes 0.
    EXPECT_EQ(ignoreLoopbackOf(configurator()->builtin_plugins[0]), 0);  // shared memory did not come up
}

TEST_F(ConfiguratorTest, AZeroMaskInstallsNothingAndEnablingTwiceInstallsOnce) {
    initialize(0);
    // No kind asked for is not the same as every kind failed: enabling succeeds with an empty set
    // of transports.
    EXPECT_EQ(enable(), DDS_RETCODE_OK);
    EXPECT_EQ(installedCount(), 0);

    Properties properties({{"dds.transport.load_plugins", "dds.transport.UDPv4.second"}});
    configurator()->state = 0;  // as fresh: the first enabling installs, the second does nothing
    EXPECT_EQ(enable(&properties.policy), DDS_RETCODE_OK);
    EXPECT_EQ(installedCount(), 1);
    // The state is now 1, so the call returns success without reading the properties again, and
    // the count stays at 1 instead of growing to 2.
    EXPECT_EQ(enable(&properties.policy), DDS_RETCODE_OK);
    EXPECT_EQ(installedCount(), 1);
}

TEST_F(ConfiguratorTest, AThreadThatWaitedForTheTableAreaFindsTheTransportsInstalled) {
    initialize(0);
    // The fake plug-in is used because its create function counts its calls, which makes a second
    // set-up visible even if nothing else shows it.
    Properties properties({{"dds.transport.load_plugins", "dds.transport.fake.only"},
                           {"dds.transport.fake.only.create_function", "test.fake"}});
    // A worker stands for one thread, so the second thread needs its own. It also lets the two
    // compete for the area as separate holders.
    REDAWorker *other = REDAWorkerFactory_createWorker(factory, "other");
    ASSERT_NE(other, nullptr);
    // Holding the table area before the thread starts is what forces it to wait inside enabling.
    ASSERT_EQ(REDAWorker_enterExclusiveArea(worker, nullptr, tableArea), 1);
    // Starts as an error, so that the check after the join cannot pass unless the thread really
    // stored a success.
    DDS_ReturnCode_t otherResult = DDS_RETCODE_ERROR;
    std::thread enabling([&] {
        // Calls the configurator directly because the fixture's enable() would pass the main
        // thread's worker.
        otherResult = DDS_DomainParticipantConfigurator_enable(configurator(), &guid, nullptr, &participant,
                                                               &properties.policy, other);
    });
    // The other thread passes the first state test and waits for the area this one holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Runs while this worker already holds the area, so it can finish the installation before the
    // other thread gets in.
    EXPECT_EQ(enable(&properties.policy), DDS_RETCODE_OK);
    EXPECT_EQ(REDAWorker_leaveExclusiveArea(worker, nullptr, tableArea), 1);
    // The join comes before otherResult is read, since it is what orders the thread's write before
    // the read here.
    enabling.join();
    EXPECT_EQ(otherResult, DDS_RETCODE_OK);
    // One call proves that the state is tested again once the area is entered. Relying on the
    // first test alone, the waiting thread would install a second plug-in.
    EXPECT_EQ(g_createCount, 1);
    EXPECT_EQ(installedCount(), 1);
    REDAWorkerFactory_destroyWorker(factory, other);
}

TEST_F(ConfiguratorTest, AnEntryOfAKindIsASecondPluginWithItsDefaultsUnderItsShortName) {
    initialize(DDS_TRANSPORTBUILTIN_UDPv4);
    // The entry has neither a create function nor a library. The kind in its name, UDPv4, is
    // enough to make the plug-in.
    Properties properties({{"dds.transport.load_plugins", "dds.transport.UDPv4.second"}});
    ASSERT_EQ(enable(&properties.policy), DDS_RETCODE_OK);
    ASSERT_NE(configurator()->custom_plugins[0], nullptr);
    // The alias is the entry's name without the leading "dds.transport.", so
    // "dds.transport.UDPv4.second" is found as "UDPv4.second".
    EXPECT_EQ(pluginOf("UDPv4.second"), configurator()->custom_plugins[0]);
    EXPECT_EQ(pluginOf("builtin.udpv4"), configurator()->builtin_plugins[0]);
    const VORN_Transport_UDPv4_Property *made =
        reinterpret_cast<const VORN_Transport_UDPv4_Property *>(configurator()->custom_plugins[0]->property);
    VORN_Transport_UDPv4_Property expected = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    expected.ignore_loopback_interface = made->ignore_loopback_interface;  // the transport decides -1 itself
    // Comparing the whole record catches a change in any field, such as a value leaking in from
    // the built-in UDPv4 instance.
    EXPECT_EQ(memcmp(made, &expected, sizeof(expected)), 0);
}

TEST_F(ConfiguratorTest, BuiltinInstancesAreSkippedAndOnlyEightEntriesAreRead) {
    initialize(0);
    // The list comes to ten entries: the built-in instance first, then e0 to e8. That is two more
    // than are read, and the first one is to be refused.
    std::string entries = "dds.transport.UDPv4.builtin";
    for (int i = 0; i < 9; ++i) {
        entries += ",dds.transport.fake.e" + std::to_string(i);
    }
    Properties properties({{"dds.transport.load_plugins", entries}});
    // All nine get a valid create function, so a missing plug-in can be due only to the limit and
    // not to its own properties.
    for (int i = 0; i < 9; ++i) {
        DDS_PropertyQosPolicyHelper_add_property(
            &properties.policy, ("dds.transport.fake.e" + std::to_string(i) + ".create_function").c_str(),
            "test.fake", DDS_BOOLEAN_FALSE);
    }
    DdsLog log;
    // Neither the built-in entry nor the surplus ones make enabling fail; each case only leaves a
    // line in the log.
    ASSERT_EQ(enable(&properties.policy), DDS_RETCODE_OK);
    EXPECT_TRUE(
        log.contains(std::string(CUSTOM) +
                     "ERROR: Cannot specify builtin transport instance in dds.transport.load_plugins\n"))
        << log.text();
    EXPECT_TRUE(
        log.contains(std::string(CUSTOM) +
                     "More transport plugins specified than allowed. Only allowed number of plugins will "
                     "be loaded.\n"));
    EXPECT_EQ(g_createCount, 7);  // eight entries: the built-in one skipped, e0 to e6 made
    // A custom slot belongs to the entry's position in the list, so the skipped first entry leaves
    // slot 0 empty. Built-in slots, by contrast, close up.
    EXPECT_EQ(configurator()->custom_plugins[0], nullptr);
    // e6 is the eighth entry and the last one read; e7 is the ninth and is dropped.
    EXPECT_NE(pluginOf("fake.e6"), nullptr);
    EXPECT_EQ(pluginOf("fake.e7"), nullptr);
}

TEST_F(ConfiguratorTest, EveryEntryStartsFromAZeroNetworkAddress) {
    initialize(0);
    // Only the first entry gives a network address and aliases. Anything of these that shows up on
    // the second was carried over from the first.
    Properties properties(
        {{"dds.transport.load_plugins", "dds.transport.fake.first,dds.transport.fake.second"},
         {"dds.transport.fake.first.create_function", "test.fake"},
         {"dds.transport.fake.first.network_address", "10.1.2.3"},
         {"dds.transport.fake.first.aliases", "one,uno"},
         {"dds.transport.fake.second.create_function", "test.fake"}});
    ASSERT_EQ(enable(&properties.policy), DDS_RETCODE_OK);
    ASSERT_EQ(g_createCount, 2);
    const QAVNetioAddress zero = {};
    EXPECT_EQ(memcmp(&g_addressSeenByCreate, &zero, sizeof(zero)), 0);
    QAVNetioAddress first;
    QAVNetioAddress second;
    // "uno" is the second alias in the list, so finding it shows that the text was split at the
    // comma. The second entry gave no aliases and is found by its short name.
    ASSERT_NE(pluginOf("uno", &first), nullptr);
    ASSERT_NE(pluginOf("fake.second", &second), nullptr);
    EXPECT_EQ(first.octets[12], 10);
    EXPECT_EQ(first.octets[15], 3);
    EXPECT_EQ(memcmp(&second, &zero, sizeof(zero)), 0);
}

TEST_F(ConfiguratorTest, CustomEntriesThatCannotBeMadeFailEnabling) {
    // properties is added to a list that already loads dds.transport.x, line is the message
    // expected after the custom set-up's prefix, and result is what enabling returns.
    struct Case {
        const char *name;
        std::initializer_list<std::pair<std::string, std::string>> properties;
        const char *line;
        DDS_ReturnCode_t result;
    };
    // A library that is surely there, named by its absolute path: the C library itself.
    Dl_info info = {};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&gnu_get_libc_version), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    // Required because relative library paths are refused: with one, the cases using libc would
    // stop at that check and not reach the one they are meant for.
    ASSERT_EQ(info.dli_fname[0], '/');
    const std::string libc = info.dli_fname;
    // Each case is built to fail at one particular step. The first also gives a registered name
    // that would work by itself, so the refusal is due to create_function_ptr alone, and the last
    // has a good create function, so only its address can fail.
    const Case cases[] = {
        {"a function address in text is never used",
         {{"dds.transport.x.create_function_ptr", "0x1234"},
          {"dds.transport.x.create_function", "test.fake"}},
         "!create_function_ptr refused: register the create function by name "
         "(VORN_Transport_Support_register_create_function)\n",
         DDS_RETCODE_ERROR},
        {"neither a registered function nor a library",
         {},
         "!get transport plugin library from property\n",
         DDS_RETCODE_ERROR},
        {"a relative library path is refused",
         {{"dds.transport.x.library", "plugins/x"}},
         "!library path refused: give a bare name or an absolute path\n",
         DDS_RETCODE_ERROR},
        {"a library that is not there",
         {{"dds.transport.x.library", "vorn_no_such_plugin"}},
         "!failed to load library\n",
         DDS_RETCODE_ERROR},
        {"a library without the name of a create function",
         {{"dds.transport.x.library", libc}},
         "!get transport plugin create function from property\n",
         DDS_RETCODE_ERROR},
        {"a create function the library does not export",
         {{"dds.transport.x.library", libc}, {"dds.transport.x.create_function", "vorn_no_such_create"}},
         "!get pointer to transport plugin create function\n",
         DDS_RETCODE_ERROR},
        {"a bad network address",
         {{"dds.transport.x.create_function", "test.fake"},
          {"dds.transport.x.network_address", "not an address"}},
         "!get network_address from property qos\n",
         DDS_RETCODE_ERROR},
    };
    // One initialization serves all cases, because a failed enabling leaves the state at 0 and the
    // next call starts over.
    initialize(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new policy for each case keeps the properties of an earlier one from deciding the
        // result.
        Properties properties({{"dds.transport.load_plugins", "dds.transport.x"}});
        for (const auto &[name, value] : c.properties) {
            DDS_PropertyQosPolicyHelper_add_property(&properties.policy, name.c_str(), value.c_str(),
                                                     DDS_BOOLEAN_FALSE);
        }
        DdsLog log;
        EXPECT_EQ(enable(&properties.policy), c.result);
        EXPECT_TRUE(log.contains(std::string(CUSTOM) + c.line)) << log.text();
        EXPECT_TRUE(
            log.contains("DDS_DomainParticipantConfigurator_enable:!install transport plugin aliases = "
                         "custom transports\n"));
        EXPECT_EQ(configurator()->state, 0);
        // A plug-in the failing entry made stays in its slot for finalization; a library whose
        // slot holds none stays loaded, so the test closes it.
        DDS_DomainParticipantConfigurator_finalize_custom_transportsI(configurator(), worker);
        if (configurator()->custom_libraries[0] != nullptr) {
            // The libc cases load the library and then fail to get a create function from it, so
            // the handle is still in the slot. Zero is the close call's success value.
            EXPECT_EQ(QAVOsapiLibrary_close(configurator()->custom_libraries[0]), 0);
            // Cleared so that neither the next round nor the final tear-down closes the same
            // handle again.
            configurator()->custom_libraries[0] = nullptr;
        }
    }
}

TEST_F(ConfiguratorTest, BuiltinRecordsThroughTheParticipant) {
    initialize(DDS_TRANSPORTBUILTIN_UDPv4);
    DdsLog log;
    // The caller says which record it has by setting the class id before the call. A zeroed record
    // with the wrong id has to be refused and not filled in.
    VORN_Transport_UDPv6_Property udpv6 = {};
    udpv6.parent.classid = VORN_TRANSPORT_CLASSID_UDPv4;  // not the kind's class id
    EXPECT_EQ(VORN_Transport_Support_get_builtin_transport_property(&participant, DDS_TRANSPORTBUILTIN_UDPv6,
                                                                    &udpv6.parent),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_TRUE(
        log.contains("DDS_DomainParticipantConfigurator_get_builtin_transport_property:ERROR: Properties for "
                     "transport 'udpv6' not correctly initialized\n"))
        << log.text();
    // An unknown kind is a bad argument, which has its own return code, apart from the unmet
    // precondition of a wrong class id.
    EXPECT_EQ(VORN_Transport_Support_get_builtin_transport_property(&participant, 16, &udpv6.parent),
              DDS_RETCODE_BAD_PARAMETER);
    udpv6.parent.classid = VORN_TRANSPORT_CLASSID_UDPv6;
    ASSERT_EQ(VORN_Transport_Support_get_builtin_transport_property(&participant, DDS_TRANSPORTBUILTIN_UDPv6,
                                                                    &udpv6.parent),
              DDS_RETCODE_OK);
    // No record was set for this kind, so the whole default record has to come back, whether or
    // not the kind is in the mask.
    EXPECT_EQ(memcmp(&udpv6, &VORN_TRANSPORT_UDPv6_PROPERTY_DEFAULT, sizeof(udpv6)), 0);

    VORN_Transport_Intra_Property intra = {};
    intra.parent.classid = VORN_TRANSPORT_CLASSID_INTRA;
    ASSERT_EQ(VORN_Transport_Support_get_builtin_transport_property(&participant, DDS_TRANSPORTBUILTIN_INTRA,
                                                                    &intra.parent),
              DDS_RETCODE_OK);
    EXPECT_EQ(intra.message_count_max, 10);
    EXPECT_EQ(intra.buffer_size, 92160);
    EXPECT_EQ(intra.parent.gather_send_buffer_count_max, 1024);

    VORN_Transport_UDPv4_Property udpv4 = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    // Any value other than the default would do: it shows that enabling builds the plug-in from
    // the stored record.
    udpv4.parent.message_size_max = 5000;
    ASSERT_EQ(VORN_Transport_Support_set_builtin_transport_property(&participant, DDS_TRANSPORTBUILTIN_UDPv4,
                                                                    &udpv4.parent),
              DDS_RETCODE_OK);
    ASSERT_EQ(enable(), DDS_RETCODE_OK);
    ASSERT_NE(configurator()->builtin_plugins[0], nullptr);
    EXPECT_EQ(configurator()->builtin_plugins[0]->property->message_size_max, 5000);

    // Drops the lines of the refused calls above, so the next check can be met only by the call
    // that follows.
    log.clear();
    // The plug-in already exists, so a changed record would have no effect any more. The call is
    // refused instead of being silently ignored.
    EXPECT_EQ(VORN_Transport_Support_set_builtin_transport_property(&participant, DDS_TRANSPORTBUILTIN_UDPv4,
                                                                    &udpv4.parent),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_TRUE(
        log.contains("DDS_DomainParticipantConfigurator_set_builtin_transport_property:ERROR: builtin "
                     "transports already registered\n"))
        << log.text();
}

TEST_F(ConfiguratorTest, AnEnabledParticipantRefusesRegistrationAndReplacement) {
    initialize(0);
    // Only the state is filled in, which is what the refusals below depend on. The object lives on
    // this function's stack while the participant outlives it, so the pointer has to be taken back
    // before the end.
    PRESParticipant enabled{};
    enabled.state = PRES_PARTICIPANT_STATE_ENABLED;
    participant.presentation.participant = &enabled;
    QAVNetioAddress address = {};
    DDS_StringSeq aliases = DDS_SEQUENCE_INITIALIZER;
    VORN_Transport_Plugin *plugin = createFakePlugin(&address, nullptr);
    DdsLog log;
    // A refused registration returns a nil handle and does not take the plug-in: the test still
    // owns it and registers the same one further down.
    VORN_Transport_Handle handle =
        VORN_Transport_Support_register_transport(&participant, plugin, &aliases, &address);
    EXPECT_TRUE(VORN_Transport_Handle_is_nil(&handle));
    VORN_Transport_UDPv4_Property udpv4 = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    EXPECT_EQ(VORN_Transport_Support_set_builtin_transport_property(&participant, DDS_TRANSPORTBUILTIN_UDPv4,
                                                                    &udpv4.parent),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_TRUE(log.contains(
        "VORN_Transport_Support_register_transport:ERROR: participant has already beed enabled\n"))
        << log.text();
    // Besides making the participant count as disabled, this removes the pointer to a local object
    // that TearDown would otherwise still find in the participant.
    participant.presentation.participant = nullptr;

    // Disabled again: the same plug-in installs and the handle names it.
    handle = VORN_Transport_Support_register_transportI(&participant, plugin, &aliases, &address, worker);
    EXPECT_FALSE(VORN_Transport_Handle_is_nil(&handle));
    EXPECT_EQ(handle.participant, &participant);
    EXPECT_EQ(pluginOf("fake"), plugin);
    // The test made the plug-in itself, so nothing else would delete it. Placing it in the slot
    // hands it over to the configurator's finalization.
    configurator()->custom_plugins[0] = plugin;  // deleted with the configurator
}

TEST_F(ConfiguratorTest, RegistrationRefusesMissingArgumentsAndAliasesTooLong) {
    initialize(0);
    QAVNetioAddress address = {};
    VORN_Transport_Plugin *plugin = createFakePlugin(&address, nullptr);
    // Every registration below is refused, so none of them takes the plug-in over. The slot makes
    // sure that it is deleted once.
    configurator()->custom_plugins[0] = plugin;  // deleted with the configurator
    DDS_StringSeq aliases = DDS_SEQUENCE_INITIALIZER;
    DDS_StringSeq tooLong = DDS_SEQUENCE_INITIALIZER;
    // Two aliases of 100 characters each, 201 with the comma. The split into a sequence succeeds,
    // so the refusal comes from registration's own conversion.
    std::string tooLongText(100, 'a');
    tooLongText.append(",").append(100, 'b');
    ASSERT_EQ(DDS_StringSeq_from_delimited_string(&tooLong, tooLongText.c_str(), ','), DDS_RETCODE_OK);
    struct Case {
        VORN_Transport_Plugin *transport;
        DDS_StringSeq *aliases;
        const QAVNetioAddress *address;
        const char *argument;
    };
    // Each case has a single bad argument and valid ones otherwise, so the message has to name
    // just that argument.
    const Case cases[] = {
        {nullptr, &aliases, &address, "transport_in must be non-NULL"},
        {plugin, nullptr, &address, "aliases_in must be non-NULL"},
        {plugin, &aliases, nullptr, "network_address_in must be non-NULL"},
        {plugin, &tooLong, &address, "aliases_in could not be converted to internal format"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argument);
        DdsLog log;
        const VORN_Transport_Handle handle = VORN_Transport_Support_register_transportI(
            &participant, c.transport, c.aliases, c.address, worker);
        EXPECT_TRUE(VORN_Transport_Handle_is_nil(&handle));
        EXPECT_TRUE(
            log.contains(std::string("VORN_Transport_Support_register_transport:ERROR: Bad parameter: ") +
                         c.argument + "\n"))
            << log.text();
    }
    EXPECT_EQ(installedCount(), 0);
    // The sequence holds its own copies of the two strings and has to release them; the empty one
    // never got any.
    DDS_StringSeq_finalize(&tooLong);
}

TEST_F(ConfiguratorTest, QosChangesOfItsTwoValuesAreRefused) {
    // Set before initialize(), which is when the configurator takes the value from the QoS.
    qos.resource_limits.remote_participant_allocation.incremental_count = -1;
    initialize(DDS_TRANSPORTBUILTIN_UDPv4);
    DDS_DomainParticipantQos other;
    DDS_DomainParticipantQos_initialize(&other);
    // Both fields get values that differ from the configurator's, so the checks after get_qos
    // cannot pass unless it wrote them.
    other.transport_builtin.mask = 0;
    other.resource_limits.remote_participant_allocation.incremental_count = 0;
    ASSERT_EQ(DDS_DomainParticipantConfigurator_get_qos(configurator(), &other, worker), DDS_RETCODE_OK);
    EXPECT_EQ(other.transport_builtin.mask, DDS_TRANSPORTBUILTIN_UDPv4);
    EXPECT_EQ(other.resource_limits.remote_participant_allocation.incremental_count, -1);
    EXPECT_EQ(DDS_DomainParticipantConfigurator_set_qos(configurator(), &other, worker), DDS_RETCODE_OK);
    // A negative count means no limit, so -5 and -1 say the same and the change is accepted.
    other.resource_limits.remote_participant_allocation.incremental_count = -5;  // still unlimited
    EXPECT_EQ(DDS_DomainParticipantConfigurator_set_qos(configurator(), &other, worker), DDS_RETCODE_OK);
    DdsLog log;
    // From unlimited to a limit of 4 is a real change, and this value cannot change after
    // initialization.
    other.resource_limits.remote_participant_allocation.incremental_count = 4;
    EXPECT_EQ(DDS_DomainParticipantConfigurator_set_qos(configurator(), &other, worker),
              DDS_RETCODE_IMMUTABLE_POLICY);
    // Putting -1 back leaves the mask as the only difference, so the second refusal can come from
    // nothing but the built-in transports.
    other.resource_limits.remote_participant_allocation.incremental_count = -1;
    other.transport_builtin.mask = DDS_TRANSPORTBUILTIN_SHMEM;
    EXPECT_EQ(DDS_DomainParticipantConfigurator_set_qos(configurator(), &other, worker),
              DDS_RETCODE_IMMUTABLE_POLICY);
    EXPECT_TRUE(
        log.contains("DDS_DomainParticipantConfigurator_set_qos:ERROR: Trying to change immutable policy "
                     "transport_builtin\n"))
        << log.text();
    DDS_DomainParticipantQos_finalize(&other);
}

TEST_F(ConfiguratorTest, WithoutADatabaseNothingIsCreatedAndNothingKept) {
    DdsLog log;
    const DDS_Duration_t timeout = {1, 0};
    // Called directly and not through initialize(), which would assert success. The initialized
    // flag stays false, so TearDown does not finalize the failed configurator.
    EXPECT_EQ(DDS_DomainParticipantConfigurator_initialize(configurator(), &qos, nullptr, tableArea,
                                                           shutdownSemaphore, &timeout, worker),
              DDS_RETCODE_OUT_OF_RESOURCES);
    EXPECT_TRUE(log.contains(
        "DDS_DomainParticipantConfigurator_initialize:!create pluggable transports configurator\n"))
        << log.text();
    EXPECT_EQ(configurator()->netio_configurator, nullptr);
    EXPECT_EQ(configurator()->shutdown_listener, nullptr);  // freed again
}

TEST_F(ConfiguratorTest, FinalizationTimesOutWhenTheTablesAreNotGoneAndFinishesLater) {
    // The second number is nanoseconds: 50000000 is 50 milliseconds, short enough for a test that
    // is meant to run into the timeout.
    initialize(DDS_TRANSPORTBUILTIN_UDPv4, {0, 50000000});
    ASSERT_EQ(enable(), DDS_RETCODE_OK);
    // Switched off only after enabling. The wake-up in finalization still reports success but
    // removes nothing, so the shutdown callback does not come and the wait runs out.
    timer.cleanupOnWakeup = false;
    DdsLog log;
    EXPECT_EQ(DDS_DomainParticipantConfigurator_finalize(configurator(), worker), DDS_RETCODE_TIMEOUT);
    EXPECT_TRUE(
        log.contains("DDS_DomainParticipantConfigurator_finalize:!pluggable transports configurator shutdown "
                     "timeout\n"))
        << log.text();
    // A second finalization therefore starts with the plug-ins gone and only the tables left to
    // wait for, and it has to cope with empty slots.
    EXPECT_EQ(configurator()->builtin_plugins[0], nullptr);  // deleted before the wait
    // Kept on a timeout because its tables still exist. Freeing it now would leave the later
    // cleanup working on a deleted object.
    EXPECT_NE(configurator()->netio_configurator, nullptr);
    // The tear-down's finalization lets the cleanup run and completes.
}

}  // namespace

namespace {

// The participant's own concurrency and database parts under a configurator, as participant
// creation builds them; torn down in deletion's order whatever the test did.
struct ParticipantParts {
    REDAWorkerFactory *factory = REDAWorkerFactory_new(16);
    REDAWorker *worker = nullptr;
    DDS_DomainParticipantConcurrency concurrency = {};
    DDS_DatabaseQosPolicy databaseQos;
    DDS_DomainParticipantDatabase database = {};
    DDS_DomainParticipantQos qos;
    DDS_DomainParticipantImpl participant{};
    bool made = false;

    ParticipantParts() {
        DDS_DatabaseQosPolicy_get_default(&databaseQos);
        DDS_DomainParticipantQos_initialize(&qos);
        // On failure the object stays half built with made false. The destructor still runs, so it
        // checks the configurator, the active database, the worker and the factory before using
        // them.
        if (factory == nullptr || (worker = REDAWorkerFactory_createWorker(factory, "test")) == nullptr) {
            return;
        }
        const DDS_ExclusiveAreaQosPolicy areas = {DDS_BOOLEAN_FALSE, -1};
        // The database takes its area from the concurrency part, so that goes first, and the &&
        // keeps the database from being tried when it failed. Zero is the success value of both
        // calls.
        made = DDS_DomainParticipantConcurrency_initialize(&concurrency, factory, &areas) == 0 &&
               DDS_DomainParticipantDatabase_initialize(&database, 0, 0, 1, &databaseQos,
                                                        concurrency.database_ea, factory, nullptr, nullptr,
                                                        worker) == 0;
    }

    ~ParticipantParts() {
        // Null when the test finalized the configurator itself or never got that far. Otherwise it
        // has to be finalized while the database can still remove its tables.
        if (participant.configurator.netio_configurator != nullptr) {
            EXPECT_EQ(DDS_DomainParticipantConfigurator_finalize(&participant.configurator, worker),
                      DDS_RETCODE_OK);
        }
        if (database.active_database != nullptr) {
            // A generous ten seconds in place of the configured timeout, so a slow machine does
            // not turn tearing down into a failure.
            database.shutdown_timeout = {10, 0};
            EXPECT_EQ(DDS_DomainParticipantDatabase_prefinalize(&database, worker), DDS_RETCODE_OK);
        }
        // Follows the prefinalization and comes before the concurrency part is finalized, because
        // the database was built on an area of that part.
        EXPECT_EQ(DDS_DomainParticipantDatabase_finalize(&database, worker), 0);
        DDS_DomainParticipantConcurrency_finalize(&concurrency, factory);
        DDS_DomainParticipantQos_finalize(&qos);
        DDS_DatabaseQosPolicy_finalize(&databaseQos);
        if (factory != nullptr) {
            if (worker != nullptr) {
                REDAWorkerFactory_destroyWorker(factory, worker);
            }
            REDAWorkerFactory_delete(factory);
        }
    }
    // The object owns the factory, the worker and the parts. A copy would release all of them a
    // second time.
    ParticipantParts(const ParticipantParts &) = delete;
    ParticipantParts &operator=(const ParticipantParts &) = delete;
};

TEST(ConfiguratorOverTheDatabasePart, TheCleanupThreadEndsTheShutdownWait) {
    ParticipantParts parts;
    ASSERT_TRUE(parts.made);
    parts.qos.transport_builtin.mask = DDS_TRANSPORTBUILTIN_SHMEM | DDS_TRANSPORTBUILTIN_UDPv4;
    DDS_DomainParticipantConfigurator *configurator = &parts.participant.configurator;
    // The configurator gets the database part's own semaphore and timeout, so its shutdown wait is
    // bounded by the configured value and not by the ten seconds of the destructor.
    ASSERT_EQ(DDS_DomainParticipantConfigurator_initialize(
                  configurator, &parts.qos, parts.database.active_database, parts.concurrency.table_ea,
                  parts.database.shutdown_semaphore, &parts.database.shutdown_timeout, parts.worker),
              DDS_RETCODE_OK);
    MIGGuid guid{};
    guid.prefix.hostId = 0x7f000001;
    ASSERT_EQ(DDS_DomainParticipantConfigurator_enable(configurator, &guid, nullptr, &parts.participant,
                                                       nullptr, parts.worker),
              DDS_RETCODE_OK);
    // Slots fill without gaps, so a plug-in in slot 1 means that both kinds came up and
    // finalization has two to take down.
    EXPECT_NE(configurator->builtin_plugins[1], nullptr);
    // The database's cleanup period is far longer than the shutdown timeout: only the wake-up
    // makes the thread remove the tables in time.
    EXPECT_EQ(DDS_DomainParticipantConfigurator_finalize(configurator, parts.worker), DDS_RETCODE_OK);
    // Null means that the shutdown really completed, and it also tells the destructor not to
    // finalize again.
    EXPECT_EQ(configurator->netio_configurator, nullptr);
}

}  // namespace
