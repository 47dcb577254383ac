#pragma once
// What the tests of locator conversions share: a database with a network configurator over it,
// and the locators a conversion wrote, as comparable and printable values.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/tests/reda_database_fixture.h"
#include "wire/netio/configurator.h"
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
        EXPECT_EQ(configurator->state, QAV_NETIO_CONFIGURATOR_STATE_FINALIZED);
        QAVNetioConfigurator_delete(configurator);
        configurator = nullptr;
    }

    QAVNetioConfigurator *configurator = nullptr;
};
