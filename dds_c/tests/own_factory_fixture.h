#pragma once
// A participant factory of the test's own over globals of its own, for the tests that make
// participants through the factory as an application does: the globals' worker factory and the
// logger they start go with them, while the process's globals may live on (the logger's tests
// expect it stopped). `qos` starts as the default participant QoS with frequent cleanup passes,
// since deletion waits for the cleanup thread's next pass.
//
// The test's SetUp calls startFactory() (under ASSERT_NO_FATAL_FAILURE) and changes `qos` as
// it needs; its TearDown deletes its participants, then calls finishFactory().

#include <gtest/gtest.h>

#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/participant/participant_factory_internal.h"
#include "dds_c/participant/participant_globals.h"

namespace ddstest {

class OwnFactoryTest : public ::testing::Test {
protected:
    void startFactory() {
        ASSERT_EQ(DDS_DomainParticipantGlobals_initializeI(&globals), 0);
        factory = DDS_DomainParticipantFactory_newI(nullptr);
        ASSERT_NE(factory, nullptr);
        factory->globals = &globals;
        ASSERT_EQ(DDS_DomainParticipantQos_get_defaultI(&qos), DDS_RETCODE_OK);
        qos.database.cleanup_period = {0, 125000000};
        qos.database.shutdown_cleanup_period = {0, 10000000};
    }
    // Loopback is the private namespace's only interface, and UDPv4 ignores it by default.
    void useLoopback() {
        ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(
                      &qos.property, "dds.transport.UDPv4.builtin.ignore_loopback_interface", "0",
                      DDS_BOOLEAN_FALSE),
                  DDS_RETCODE_OK);
    }
    void finishFactory() {
        DDS_DomainParticipantQos_finalize(&qos);
        if (factory != nullptr) {
            DDS_DomainParticipantFactory_delete_thread_worker(factory);
            EXPECT_EQ(DDS_DomainParticipantFactory_deleteI(factory), DDS_RETCODE_OK);
        }
        DDS_DomainParticipantGlobals_finalizeI(&globals);
    }

    DDS_DomainParticipantGlobals globals = {};
    DDS_DomainParticipantFactory *factory = nullptr;
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
};

}  // namespace ddstest
