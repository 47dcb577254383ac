// The shape interoperability cases against a Cyclone DDS peer, and those that use the peers' newer
// options against a Fast DDS peer, each a run of the shape_interop program
// (tests/interop/shape_interop.cpp, over the C++ API) that must end in PASSED; its report (what
// the case expected, what it saw) is shown when it does not. Needs scripts/netns and the peers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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

std::string FastddsPeer_built() {
#ifdef VORN_FASTDDS_PEER
    return VORN_FASTDDS_PEER;
#else
    return "";
#endif
}

// Runs the case against the peer and shows its report when it does not pass.
void ShapeInterop_play(const char *name, const char *vendor) {
    if (!ddstest::ParticipantLayers_inPrivateNetns()) {
        GTEST_SKIP() << "needs scripts/netns";
    }
    if (ShapeInterop_path().empty() || (strcmp(vendor, "fastdds") == 0 && FastddsPeer_built().empty())) {
        GTEST_SKIP() << "the " << vendor << " peer was not built";
    }
    disctest::ShapePeerProcess program;
    ASSERT_TRUE(program.startProgram(ShapeInterop_path(), {name, vendor}));
    const int status = program.waitForExit(std::chrono::seconds(60));
    EXPECT_EQ(status, 0) << program.transcript();
    EXPECT_FALSE(program.linesStartingWith("PASSED").empty()) << program.transcript();
}

std::string ShapeInterop_name(const ::testing::TestParamInfo<const char *> &info) {
    return info.param;
}

class ShapeInterop : public ::testing::TestWithParam<const char *> {};

TEST_P(ShapeInterop, PlaysTheCaseAgainstACycloneDdsPeer) {
    ShapeInterop_play(GetParam(), "cyclone");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShapeInterop,
    ::testing::Values("reliable_pub", "reliable_sub", "best_effort_pub", "best_effort_sub",
                      "reliability_incompatible_pub", "reliability_incompatible_sub", "volatile_pub",
                      "volatile_sub", "transient_local_pub", "transient_local_sub",
                      "durability_incompatible_pub", "durability_incompatible_sub", "history_depth_pub",
                      "history_depth_sub", "partition_pub", "partition_sub", "ownership_shared_pub",
                      "ownership_shared_sub", "ownership_exclusive_pub", "ownership_exclusive_sub",
                      "deadline_pub", "deadline_sub", "deadline_300_pub", "deadline_300_sub",
                      "deadline_500_pub", "deadline_500_sub", "representation_incompatible_pub",
                      "representation_incompatible_sub", "liveliness_pub", "liveliness_sub",
                      "content_filter_sub", "instances_pub", "instances_sub"),
    ShapeInterop_name);

// The cases that use the peers' colour lists, ownership strengths, liveliness leases, deadlines and
// report lines, against the Fast DDS peer (its command line has no data representation). instances_pub is not
// among them: our dispose of a ShapeType instance carries the serialized key beside the key hash (the hash is
// a digest, and a Cyclone DDS reader needs the key), and the Fast DDS 2.9 reader copies a key-only payload of
// 16 octets or less (header included, so colours of up to 7 characters) over the instance handle it took from
// the key hash, which then names no instance it knows.
class ShapeInteropFastdds : public ::testing::TestWithParam<const char *> {};

TEST_P(ShapeInteropFastdds, PlaysTheCaseAgainstAFastDdsPeer) {
    ShapeInterop_play(GetParam(), "fastdds");
}

INSTANTIATE_TEST_SUITE_P(Cases, ShapeInteropFastdds,
                         ::testing::Values("reliability_incompatible_pub", "reliability_incompatible_sub",
                                           "durability_incompatible_pub", "durability_incompatible_sub",
                                           "ownership_exclusive_pub", "ownership_exclusive_sub",
                                           "deadline_pub", "deadline_sub", "deadline_300_pub",
                                           "deadline_300_sub", "deadline_500_pub", "deadline_500_sub",
                                           "liveliness_pub", "liveliness_sub", "content_filter_sub",
                                           "instances_sub"),
                         ShapeInterop_name);

}  // namespace
