// The shape interoperability cases against a Cyclone DDS peer and against a Fast DDS peer, each a
// run of the shape_interop program (tests/interop/shape_interop.cpp, over the C++ API) that must
// end in PASSED; its report (what the case expected, what it saw, what the peers printed) is shown
// when it does not. Needs scripts/netns and the peers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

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
void ShapeInterop_play(const std::string &name, const std::string &vendor) {
    if (!ddstest::ParticipantLayers_inPrivateNetns()) {
        GTEST_SKIP() << "needs scripts/netns";
    }
    if (ShapeInterop_path().empty() || (vendor == "fastdds" && FastddsPeer_built().empty())) {
        GTEST_SKIP() << "the " << vendor << " peer was not built";
    }
    disctest::ShapePeerProcess program;
    ASSERT_TRUE(program.startProgram(ShapeInterop_path(), {name, vendor}));
    const int status = program.waitForExit(std::chrono::seconds(60));
    EXPECT_EQ(status, 0) << program.transcript();
    EXPECT_FALSE(program.linesStartingWith("PASSED").empty()) << program.transcript();
}

// Every case of the program, each against both peers.
const std::vector<std::string> CASES = {"reliable_pub",
                                        "reliable_sub",
                                        "best_effort_pub",
                                        "best_effort_sub",
                                        "reliability_incompatible_pub",
                                        "reliability_incompatible_sub",
                                        "volatile_pub",
                                        "volatile_sub",
                                        "transient_local_pub",
                                        "transient_local_sub",
                                        "durability_incompatible_pub",
                                        "durability_incompatible_sub",
                                        "history_depth_pub",
                                        "history_depth_sub",
                                        "partition_pub",
                                        "partition_sub",
                                        "ownership_shared_pub",
                                        "ownership_shared_sub",
                                        "ownership_exclusive_pub",
                                        "ownership_exclusive_sub",
                                        "deadline_pub",
                                        "deadline_sub",
                                        "deadline_300_pub",
                                        "deadline_300_sub",
                                        "deadline_500_pub",
                                        "deadline_500_sub",
                                        "representation_incompatible_pub",
                                        "representation_incompatible_sub",
                                        "liveliness_pub",
                                        "liveliness_sub",
                                        "content_filter_sub",
                                        "instances_pub",
                                        "instances_sub"};

// The cases a peer cannot pass, and why. instances_pub against Fast DDS: our dispose of a
// ShapeType instance carries the serialized key beside the key hash (the hash is a digest of the
// key, and a Cyclone DDS reader needs the key itself). A Fast DDS 2.9 reader takes a key-only
// payload of 16 octets or less (the 4 of the header included, so colours of up to 7 characters) as
// the instance handle, in place of the key hash beside it: the dispose names an instance it never
// saw, and its reader prints "disposed ?". Captured: our DATA of flags 0x0b (serialized key, inline
// QoS) with PID_KEY_HASH d36de865 fac29515 5f18df71 57b217e6 (the digest of RED, which the peer
// computes alike), PID_STATUS_INFO 1 (disposed) and the 12 octets 00010000 04000000 52454400 as the
// key; the same case disposing a colour of 8 characters (a key of 17 octets) passes.
// representation_incompatible_*: a Fast DDS 2.9 endpoint given XCDR2 alone (the peer's -R xcdr2)
// announces no data representation at all, so by the standard's default it offers or requests
// XCDR, and ours match it; its side matches ours as well (it prints "matched 1" and exchanges the
// samples), so the representation plays no part in its matching. Captured: its publication and
// subscription announcements of "Square" carry no PID_DATA_REPRESENTATION (0x0073), ours carry
// [XCDR].
const std::vector<std::pair<std::string, std::string>> CANNOT_PASS = {
    {"instances_pub", "fastdds"},
    {"representation_incompatible_pub", "fastdds"},
    {"representation_incompatible_sub", "fastdds"}};

struct Play {
    std::string name;
    std::string vendor;
};

void PrintTo(const Play &play, std::ostream *out) {
    *out << play.name << " against " << play.vendor;
}

std::vector<Play> ShapeInterop_plays() {
    std::vector<Play> plays;
    for (const char *vendor : {"cyclone", "fastdds"}) {
        for (const std::string &name : CASES) {
            if (std::find(CANNOT_PASS.begin(), CANNOT_PASS.end(),
                          std::make_pair(name, std::string(vendor))) == CANNOT_PASS.end()) {
                plays.push_back({name, vendor});
            }
        }
    }
    return plays;
}

class ShapeInterop : public ::testing::TestWithParam<Play> {};

TEST_P(ShapeInterop, PlaysTheCaseAgainstThePeer) {
    ShapeInterop_play(GetParam().name, GetParam().vendor);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShapeInterop, ::testing::ValuesIn(ShapeInterop_plays()),
                         [](const ::testing::TestParamInfo<Play> &info) {
                             return info.param.name + "_" + info.param.vendor;
                         });

// A case the program gains runs here too: the list above is the program's.
TEST(ShapeInteropList, NamesEveryCaseOfTheProgram) {
    if (ShapeInterop_path().empty()) {
        GTEST_SKIP() << "the cyclone peer was not built";
    }
    disctest::ShapePeerProcess program;
    ASSERT_TRUE(program.startProgram(ShapeInterop_path(), {}));
    ASSERT_EQ(program.waitForExit(std::chrono::seconds(20)), 0) << program.transcript();
    std::string listed;
    for (const std::string &name : CASES) {
        listed += name + "\n";
    }
    EXPECT_EQ(program.transcript(), listed);
}

}  // namespace
