// The shape interoperability cases against a Cyclone DDS peer, each a run of the shape_interop
// program (tests/interop/shape_interop.cpp, over the C++ API) that must end in PASSED; its report
// (what the case expected, what it saw) is shown when it does not.
// Needs scripts/netns and the Cyclone peer.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dds_c/tests/participant_layers_fixture.h"
#include "disc/tests/support/shape_peer_process.h"

namespace {

std::string ShapeInterop_path() {
#ifdef VORN_SHAPE_INTEROP
    return VORN_SHAPE_INTEROP;
#else
    return "";
#endif
}

class ShapeInterop : public ::testing::TestWithParam<const char *> {};

TEST_P(ShapeInterop, PlaysTheCaseAgainstACycloneDdsPeer) {
    if (!ddstest::ParticipantLayers_inPrivateNetns()) {
        GTEST_SKIP() << "needs scripts/netns";
    }
    if (ShapeInterop_path().empty()) {
        GTEST_SKIP() << "the Cyclone DDS peer was not built";
    }
    disctest::ShapePeerProcess program;
    ASSERT_TRUE(program.startProgram(ShapeInterop_path(), {GetParam()}));
    const int status = program.waitForExit(std::chrono::seconds(60));
    EXPECT_EQ(status, 0) << program.transcript();
    EXPECT_FALSE(program.linesStartingWith("PASSED").empty()) << program.transcript();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShapeInterop,
    ::testing::Values("reliable_pub", "reliable_sub", "best_effort_pub", "best_effort_sub",
                      "reliability_incompatible_pub", "reliability_incompatible_sub", "volatile_pub",
                      "volatile_sub", "transient_local_pub", "transient_local_sub",
                      "durability_incompatible_pub", "durability_incompatible_sub", "history_depth_pub",
                      "history_depth_sub", "partition_pub", "partition_sub", "ownership_shared_pub",
                      "ownership_shared_sub", "ownership_exclusive_pub", "ownership_exclusive_sub",
                      "deadline_pub", "deadline_sub", "liveliness_pub", "liveliness_sub",
                      "content_filter_sub", "instances_pub", "instances_sub"),
    [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

}  // namespace
