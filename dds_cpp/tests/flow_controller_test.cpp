// Flow controllers wrapped by the C++ layer: one wrapper per C flow controller, whoever made it.

#include <gtest/gtest.h>

#include "dds_c/dds_discovery_config_qos.h"
#include "dds_cpp/tests/cpp_entity_fixture.h"

namespace {

using CppFlowController = cpptest::CppEntityTest;

TEST_F(CppFlowController, ABuiltinOneGetsItsWrapperOnTheFirstLookupAndKeepsIt) {
    DDSFlowController_impl *first =
        DDSFlowController_impl::lookupI(participant, DDS_DEFAULT_FLOW_CONTROLLER_NAME);
    // The pointer is checked before use; the second lookup then has to return the same address,
    // which shows that the wrapper was kept and not made anew.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(DDSFlowController_impl::lookupI(participant, DDS_DEFAULT_FLOW_CONTROLLER_NAME), first);
    EXPECT_STREQ(first->get_name(), DDS_DEFAULT_FLOW_CONTROLLER_NAME);
    // Going from the implementation to its interface and back must end at the same object.
    EXPECT_EQ(first->get_interfaceI()->get_implI(), first);
    EXPECT_NE(DDSFlowController_impl::lookupI(participant, DDS_ON_DEMAND_FLOW_CONTROLLER_NAME), first);
    EXPECT_EQ(DDSFlowController_impl::lookupI(participant, "no such controller"), nullptr);
}

TEST_F(CppFlowController, OneCreatedIsTheOneLookedUpUntilItIsDeleted) {
    DDS_FlowControllerProperty_t property = DDS_FlowControllerProperty_t_INITIALIZER;
    property.token_bucket.max_tokens = 8;
    property.token_bucket.tokens_added_per_period = 2;
    DDSFlowController_impl *created = DDSFlowController_impl::createI(participant, "paced", property);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(DDSFlowController_impl::lookupI(participant, "paced"), created);
    // The name is still taken, so a second creation yields null even with identical properties.
    EXPECT_EQ(DDSFlowController_impl::createI(participant, "paced", property), nullptr) << "name not unique";

    DDSFlowController *application = created->get_interfaceI();
    // Just one member changes, from 8 to 16. Reading back 16 together with the untouched 2 shows
    // that the whole property makes the trip in both directions.
    property.token_bucket.max_tokens = 16;
    ASSERT_EQ(application->set_property(property), DDS_RETCODE_OK);
    DDS_FlowControllerProperty_t read = DDS_FlowControllerProperty_t_INITIALIZER;
    ASSERT_EQ(application->get_property(read), DDS_RETCODE_OK);
    EXPECT_EQ(read.token_bucket.max_tokens, 16);
    EXPECT_EQ(read.token_bucket.tokens_added_per_period, 2);
    // No integer equals one minus itself, so this asks for a policy other than the one in force,
    // whichever that is.
    property.scheduling_policy = 1 - property.scheduling_policy;
    EXPECT_EQ(application->set_property(property), DDS_RETCODE_INCONSISTENT_POLICY)
        << "the C layer's code, unchanged";
    EXPECT_EQ(application->trigger_flow(), DDS_RETCODE_OK);

    // Deletion ends the life of the wrapper, so neither pointer is used afterwards; the lookup
    // goes by name.
    EXPECT_EQ(DDSFlowController_impl::deleteI(participant, created), DDS_RETCODE_OK);
    EXPECT_EQ(DDSFlowController_impl::lookupI(participant, "paced"), nullptr);
}

}  // namespace
