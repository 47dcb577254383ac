// The wrapper layer's claim on a flow controller's user-object area: a built-in flow controller
// has an area from the start, but it counts as wrapped only once claimed.

#include <gtest/gtest.h>

#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/entity/flow_controller_user_object.h"
#include "dds_c/participant/participant_create_internal.h"
#include "dds_c/tests/own_factory_fixture.h"
#include "dds_c/tests/participant_layers_fixture.h"

namespace {

// The participant is made inside each test, not in SetUp, because the size of the area differs
// from test to test and has to be known beforehand.
class FlowControllerUserObject : public ddstest::OwnFactoryTest {
protected:
    void SetUp() override {
        if (!ddstest::ParticipantLayers_inPrivateNetns()) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        ASSERT_NO_FATAL_FAILURE(startFactory());
    }
    void TearDown() override {
        if (participant != nullptr) {
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        }
        finishFactory();
    }
    // Puts the area size into the QoS, makes the participant and returns its default flow
    // controller. The QoS has to be set first because the built-in controllers come with the
    // participant. Returns null if that fails.
    DDS_FlowController *builtinFlowController(DDS_Long areaSize) {
        qos.user_object.flow_controller_user_object = {areaSize, 8};
        DDS_Boolean needEnable = DDS_BOOLEAN_FALSE;
        // The participant is never enabled here; the built-in controllers can be looked up without
        // that.
        participant = DDS_DomainParticipantFactory_create_participant_disabledI(
            factory, &needEnable, 0, &qos, nullptr, 0, nullptr, nullptr, nullptr, nullptr, DDS_BOOLEAN_FALSE,
            DDS_BOOLEAN_FALSE);
        EXPECT_NE(participant, nullptr);
        return participant != nullptr ? DDS_DomainParticipant_lookup_flowcontroller(
                                            participant, DDS_DEFAULT_FLOW_CONTROLLER_NAME)
                                      : nullptr;
    }

    DDS_DomainParticipant *participant = nullptr;
};

TEST_F(FlowControllerUserObject, TheAreaCountsAsUsedOnlyOnceClaimed) {
    DDS_FlowController *flowController = builtinFlowController(16);
    ASSERT_NE(flowController, nullptr);
    // Must come before the next call, which claims the area and so changes this answer for good.
    EXPECT_EQ(DDS_FlowController_get_used_user_objectI(flowController), nullptr);
    void *area = DDS_FlowController_get_user_objectI(flowController);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(DDS_FlowController_get_used_user_objectI(flowController), area);
    // Claiming again gives the same area, so a wrapper may ask repeatedly.
    EXPECT_EQ(DDS_FlowController_get_user_objectI(flowController), area);

    EXPECT_EQ(DDS_FlowController_get_user_objectI(nullptr), nullptr);
    EXPECT_EQ(DDS_FlowController_get_used_user_objectI(nullptr), nullptr);
}

// With an area size of 0 the claim returns null and leaves nothing marked as used.
TEST_F(FlowControllerUserObject, WithoutRoomNothingCanBeClaimed) {
    DDS_FlowController *flowController = builtinFlowController(0);
    ASSERT_NE(flowController, nullptr);
    EXPECT_EQ(DDS_FlowController_get_user_objectI(flowController), nullptr);
    EXPECT_EQ(DDS_FlowController_get_used_user_objectI(flowController), nullptr);
}

}  // namespace
