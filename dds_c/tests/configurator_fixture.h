#pragma once
// What the tests of locator conversions share: a database with a network configurator over it,
// a fake UDPv4 transport to install in it, and the locators a conversion wrote, as comparable and printable
// values.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "platform/tests/reda_database_fixture.h"
#include "wire/netio/configurator.h"
#include "wire/netio/transport_plugin.h"
#include "writer_history/pres_common/pres_sequence.h"

// One locator of a list: its transport class, its address as text and its port.
struct Located {
    int32_t transport;
    std::string address;
    uint32_t port;
    bool operator==(const Located &o) const {
        return transport == o.transport && address == o.address && port == o.port;
    }
};

inline std::ostream &operator<<(std::ostream &out, const Located &l) {
    return out << "{" << l.transport << " " << l.address << ":" << l.port << "}";
}

// An address as the locator lists print it.
inline std::string addressText(const char *text) {
    QAVNetioAddress address;
    QAVNetioAddress_fromString(&address, text);
    char printed[QAVNetioAddress_STRING_SIZE];
    QAVNetioAddress_toString(&address, printed, sizeof(printed));
    return printed;
}

// The counted locators of the list; a count outside the list's room fails the test and only the
// room is read.
inline std::vector<Located> locatedOf(const PRESLocatorQosPolicy &list) {
    std::vector<Located> result;
    EXPECT_GE(list.count, 0);
    EXPECT_LE(list.count, PRES_LOCATOR_QOS_POLICY_MAX_COUNT);
    for (int32_t i = 0; i < list.count && i < PRES_LOCATOR_QOS_POLICY_MAX_COUNT; ++i) {
        char text[QAVNetioAddress_STRING_SIZE];
        QAVNetioAddress_toString(&list.locators[i].address, text, sizeof(text));
        result.push_back({list.locators[i].transport, text, list.locators[i].port});
    }
    return result;
}

// An IPv4 address in the last four of the sixteen octets of an address.
inline QAVNetioAddress ipv4Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    QAVNetioAddress address = {};
    address.octets[12] = a;
    address.octets[13] = b;
    address.octets[14] = c;
    address.octets[15] = d;
    return address;
}

// Just enough of a UDPv4 transport for the configurator to give locators: it names itself
// "udpv4", parses addresses and reports the receive interfaces it was made with, as many as the
// caller has room for. The table comes first: the configurator hands the table's pointer back,
// which leads to the record.
struct FakeUdpTransport {
    static constexpr int32_t INTERFACE_MAX = 4;
    VORN_Transport_Plugin plugin;
    VORN_Transport_Property property;
    QAVNetioAddress interfaces[INTERFACE_MAX];
    int32_t interfaceCount;

    explicit FakeUdpTransport(std::initializer_list<QAVNetioAddress> addresses) {
        memset(this, 0, sizeof(*this));
        for (const QAVNetioAddress &address : addresses) {
            EXPECT_LT(interfaceCount, INTERFACE_MAX);
            if (interfaceCount < INTERFACE_MAX) {
                interfaces[interfaceCount++] = address;
            }
        }
        property.classid = VORN_TRANSPORT_CLASSID_UDPv4;
        property.address_bit_count = 32;
        property.gather_send_buffer_count_max = 16;
        property.message_size_max = 9216;
        plugin.property = &property;
        plugin.unshare_recvresource_rrEA = VORN_Transport_Plugin_unshareRecvResourceTrue;
        plugin.unshare_sendresource_srEA = VORN_Transport_Plugin_unshareSendResourceTrue;
        plugin.reserved = VORN_Transport_Plugin_reservedTrue;
        plugin.get_class_name_cEA = [](VORN_Transport_Plugin *) { return "udpv4"; };
        plugin.string_to_address_cEA = [](VORN_Transport_Plugin *, QAVNetioAddress *address,
                                          const char *text) {
            return QAVNetioAddress_fromString(address, text);
        };
        plugin.get_receive_interfaces_cEA = [](VORN_Transport_Plugin *self, bool *overflow, int32_t *count,
                                               VORN_Transport_Interface *out, int32_t capacity) {
            const FakeUdpTransport *fake = reinterpret_cast<const FakeUdpTransport *>(self);
            *overflow = false;
            *count = 0;
            for (int32_t i = 0; i < fake->interfaceCount && *count < capacity; ++i) {
                out[*count] = {};
                out[*count].transport_classid = fake->property.classid;
                out[*count].address = fake->interfaces[i];
                ++*count;
            }
            return true;
        };
    }
    // The table points into the record.
    FakeUdpTransport(const FakeUdpTransport &) = delete;
    FakeUdpTransport &operator=(const FakeUdpTransport &) = delete;
};

// The database and an empty configurator over it; the fixtures install their transports.
class ConfiguratorFixture : public REDADatabaseFixture {
protected:
    void SetUp() override {
        REDADatabaseFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        configurator = QAVNetioConfigurator_new(nullptr, database, tableArea, nullptr, worker);
        ASSERT_NE(configurator, nullptr);
    }

    // The configurator's tables disabled and finalized by the database cleanup; only then may it go.
    void deleteConfigurator() {
        if (configurator == nullptr) {
            return;
        }
        QAVNetioConfigurator_disableTables(configurator, worker);
        cleanup();
        EXPECT_TRUE(QAVNetioConfigurator_isFinalized(configurator));
        QAVNetioConfigurator_delete(configurator);
        configurator = nullptr;
    }

    QAVNetioConfigurator *configurator = nullptr;
};
