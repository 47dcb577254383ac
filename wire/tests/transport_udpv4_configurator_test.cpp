// The real UDPv4 transport inside the configurator, as a participant sets it up: installed
// under its aliases and network address, routed by default, reached through locator
// strings, and carrying a datagram to the entry port those strings named.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tests/log_capture.h"
#include "platform/tests/reda_database_fixture.h"
#include "wire/netio/configurator.h"
#include "wire/netio/transport_plugin.h"
#include "wire/transports/udpv4.h"

namespace {

// Only the exact value "1" counts. An unset variable, or any other text such as "true" or "01",
// makes the socket tests skip.
bool inPrivateNamespace() {
    const char *flag = getenv("VORN_IN_PRIVATE_NETNS");
    return flag != nullptr && strcmp(flag, "1") == 0;
}

QAVNetioAddress loopback() {
    QAVNetioAddress address{};
    address.octets[12] = 127;
    address.octets[15] = 1;
    return address;
}

// Each test gets a fresh configurator with one UDPv4 transport installed. The fixture keeps
// ownership of the transport and deletes it itself, after the configurator that refers to it.
class Udpv4ConfiguratorTest : public REDADatabaseFixture {
protected:
    void SetUp() override {
        // The skip comes before the base set-up, so nothing has been made yet. GoogleTest still
        // runs TearDown after a skip or a failed assertion, which is why each step there first
        // tests its pointer.
        if (!inPrivateNamespace()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        REDADatabaseFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only; this check stops the
        // set-up here too.
        ASSERT_FALSE(HasFatalFailure());
        configurator = QAVNetioConfigurator_new(nullptr, database, tableArea, nullptr, worker);
        ASSERT_NE(configurator, nullptr);
        udpv4 = VORN_Transport_UDPv4_newI(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(udpv4, nullptr);

        QAVNetioAliasList aliases{};
        QAVNetioAliasList_append(&aliases, "builtin.udpv4");
        const QAVNetioAddress networkAddress{};
        // The install fills in handle, which TearDown needs to uninstall the transport again.
        ASSERT_TRUE(QAVNetioConfigurator_installTransportPlugin(configurator, &handle, udpv4, &aliases,
                                                                &networkAddress, worker));
        // servedBy searches the destination routing table, so its test depends on these routes.
        ASSERT_TRUE(QAVNetioConfigurator_addDefaultRoutes(configurator, worker));
    }

    void TearDown() override {
        // The order is the reverse of the set-up: the plug-in is uninstalled and the tables are
        // disabled while the configurator exists, then the configurator goes, then the transport,
        // and the database last.
        if (configurator != nullptr) {
            QAVNetioConfigurator_uninstallTransportPlugin(configurator, &handle, worker);
            QAVNetioConfigurator_disableTables(configurator, worker);
            cleanup();
            QAVNetioConfigurator_delete(configurator);
        }
        if (udpv4 != nullptr) {
            udpv4->delete_cEA(udpv4, worker);
        }
        if (database != nullptr) {
            REDADatabaseFixture::TearDown();
        }
    }

    // Parses a locator string with room for eight results. The 7410 passed here is the port the
    // returned locators carry. The count starts at 0, so a call that finds nothing gives an empty
    // vector; *ok passes on the call's own result separately.
    std::vector<QAVNetioLocator> locatorsOf(const char *locatorString, bool *ok) {
        QAVNetioLocator locators[8];
        int32_t count = 0;
        bool truncated = false;
        *ok = QAVNetioConfigurator_populateLocatorsFromLocatorString(configurator, &truncated, &count,
                                                                     locators, 8, locatorString, 7410, "",
                                                                     nullptr, true, false, false, worker);
        return std::vector<QAVNetioLocator>(locators, locators + count);
    }

    // The plug-ins the destination routes give for a locator with an alias list.
    std::vector<VORN_Transport_Plugin *> servedBy(const QAVNetioLocator &locator, const char *aliases) {
        QAVNetioLocatorInfo info;
        memset(&info, 0, sizeof(info));
        info.locator = locator;
        QAVNetioAliasList_append(&info.aliasList, aliases);
        // startMatch records here the cursors it opens, at most two, and counts them in
        // stackCount.
        REDACursor *stack[2];
        int32_t stackCount = 0;
        REDACursor *routing = nullptr;
        REDACursor *installed = nullptr;
        std::vector<VORN_Transport_Plugin *> found;
        if (QAVNetioConfigurator_startMatch(configurator, &routing, &installed, stack, &stackCount,
                                            QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME, worker)) {
            REDAWeakReference plugin;
            while (QAVNetioConfigurator_gotoNextMatch(configurator, &plugin, &info, routing, installed,
                                                      worker)) {
                // The weak reference is turned into a plug-in pointer through the installed
                // cursor, so this has to happen before the cursors are finished below.
                found.push_back(QAVNetioConfigurator_getTransportPlugin(configurator, nullptr, nullptr,
                                                                        &plugin, installed));
            }
        }
        // Standing outside the if, this also finishes cursors left by a start that failed halfway.
        // They go last opened first: with a count of 2, stack[1] and then stack[0].
        while (stackCount > 0) {
            REDACursor_finish(stack[--stackCount]);
        }
        return found;
    }

    QAVNetioConfigurator *configurator = nullptr;
    VORN_Transport_Plugin *udpv4 = nullptr;
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
};

TEST_F(Udpv4ConfiguratorTest, InstalledUnderItsClassNameAndAliases) {
    // SetUp listed only "builtin.udpv4" as an alias; "udpv4" is the transport's class name and is
    // found without being listed.
    for (const char *alias : {"udpv4", "builtin.udpv4"}) {
        QAVNetioAddress networkAddress;
        EXPECT_EQ(
            QAVNetioConfigurator_getTransportPluginFromAlias(configurator, &networkAddress, alias, worker),
            udpv4)
            << alias;
    }
    EXPECT_EQ(QAVNetioConfigurator_getTransportPluginFromAlias(configurator, nullptr, "shmem", worker),
              nullptr);

    // One transport stands behind this alias, so the smallest of the maximum message sizes is
    // simply its own.
    int32_t size = 0;
    ASSERT_TRUE(QAVNetioConfigurator_getMinMaxMessageSize(configurator, "builtin.udpv4", &size, worker));
    EXPECT_EQ(size, udpv4->property->message_size_max);
}

TEST_F(Udpv4ConfiguratorTest, LocatorStringsNameTheLoopbackInterface) {
    bool ok = false;
    // With no address after the scheme, the transport's interfaces supply the locators, one for
    // each.
    std::vector<QAVNetioLocator> locators = locatorsOf("udpv4://", &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(locators.size(), 1u);  // lo is the only interface of the namespace
    EXPECT_EQ(locators[0].transport, VORN_TRANSPORT_CLASSID_UDPv4);
    EXPECT_EQ(memcmp(locators[0].address.octets, loopback().octets, 16), 0);
    EXPECT_EQ(locators[0].port, 7410u);

    locators = locatorsOf("builtin.udpv4://127.0.0.1", &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(locators.size(), 1u);
    EXPECT_EQ(memcmp(locators[0].address.octets, loopback().octets, 16), 0);

    locators = locatorsOf("shmem://127.0.0.1", &ok);  // no installed plug-in has that alias
    EXPECT_TRUE(locators.empty());
}

TEST_F(Udpv4ConfiguratorTest, MalformedLocatorStringIsRefusedWithAMessage) {
    // The capture must exist before the parse to catch its message. The test judges the refusal by
    // the empty list and the log text, not by ok.
    LogCapture capture;
    bool ok = true;
    const std::vector<QAVNetioLocator> locators = locatorsOf("udpv4://not an address", &ok);
    EXPECT_TRUE(locators.empty());
    // The transport could not read the address; the plug-in is skipped, nothing is made up.
    EXPECT_TRUE(
        capture.contains("VORN_Transport_UDPv4_string_to_address_cEA:!QAVOsapiSocket_getHostByName\n"))
        << capture.text();
}

TEST_F(Udpv4ConfiguratorTest, RoutesGiveTheTransportForItsOwnClassOnly) {
    // Address and port stay fixed through the four lookups, so only the class id and the alias
    // list can change the outcome: a foreign alias excludes the transport, and so does a foreign
    // class id.
    QAVNetioLocator locator{};
    locator.transport = VORN_TRANSPORT_CLASSID_UDPv4;
    locator.address = loopback();
    locator.port = 7410;
    EXPECT_EQ(servedBy(locator, ""), std::vector<VORN_Transport_Plugin *>{udpv4});
    EXPECT_EQ(servedBy(locator, "builtin.udpv4"), std::vector<VORN_Transport_Plugin *>{udpv4});
    EXPECT_TRUE(servedBy(locator, "udpv6").empty());
    locator.transport = VORN_TRANSPORT_CLASSID_UDPv6;
    EXPECT_TRUE(servedBy(locator, "").empty());
}

TEST_F(Udpv4ConfiguratorTest, DatagramReachesTheEntryPortTheLocatorStringNamed) {
    bool ok = false;
    const std::vector<QAVNetioLocator> locators = locatorsOf("udpv4://127.0.0.1", &ok);
    ASSERT_EQ(locators.size(), 1u);
    const QAVNetioLocator &entryPort = locators[0];

    VORN_Transport_RecvResource receive = nullptr;
    // The port goes in as a request and comes back as the one bound. The check that it is still
    // 7410 matters, since the send must go to the port the locator named.
    uint32_t port = entryPort.port;
    ASSERT_TRUE(udpv4->create_recvresource_rrEA(udpv4, &receive, &port, nullptr, 0));
    ASSERT_EQ(port, entryPort.port);
    VORN_Transport_SendResource send = nullptr;
    // Created after the receive resource, so that a socket is already bound when the datagram is
    // sent. It then waits in that socket's buffer, which lets one thread send first and receive
    // afterwards.
    ASSERT_TRUE(udpv4->create_sendresource_srEA(udpv4, &send, &entryPort.address, port, 0));

    char first[] = "RTPS";
    char second[] = " through the configurator";
    // The lengths leave out the terminating zeros: 4 + 25 octets, which must arrive as one
    // datagram of 29.
    const VORN_Transport_Buffer gather[2] = {{4, first}, {(uint32_t)strlen(second), second}};
    ASSERT_TRUE(udpv4->send(udpv4, send, &entryPort.address, port, 0, gather, 2, worker));

    char storage[256];
    // The payload is written into storage, so storage must outlive every use of message. The
    // not-loaned handle checked below means there is no buffer to give back.
    const VORN_Transport_Buffer buffer = {sizeof(storage), storage};
    VORN_Transport_Message message{};
    // The first datagram may be the ping the send resource sent to its new destination;
    // the transport drops it and the receive goes on to the data.
    ASSERT_EQ(udpv4->receive_rEA(udpv4, &message, &buffer, receive, worker), VORN_TRANSPORT_RECEIVE_OK);
    EXPECT_EQ(std::string(message.buffer.pointer, message.buffer.length), "RTPS through the configurator");
    EXPECT_EQ(message.loan_handle, VORN_TRANSPORT_MESSAGE_NOT_LOANED);

    // These resources were made directly through the plug-in and the fixture does not know them,
    // so they are destroyed here, before TearDown deletes the transport.
    udpv4->destroy_sendresource_srEA(udpv4, send);
    udpv4->destroy_recvresource_rrEA(udpv4, receive);
}

}  // namespace
