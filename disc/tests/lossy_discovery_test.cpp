// Discovery over a link that loses most of what is sent: two participants, each dropping 60% of
// the datagrams it sends (seeded, so that a failing run replays; VORN_TEST_DROP_SEED picks
// another seed), still find each other and match a writer of one with a reader of the other
// within the tests' bounded wait. The time it took is printed, for the record.
//
// Opens sockets: runs only inside scripts/netns.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "commend/tests/support/inprocess_transport.h"
#include "disc/tests/support/disc_participant.h"

namespace disctest {
namespace {

using prestest::PsEndToEndReaderSpy;
using prestest::PsEndToEndWriterSpy;

constexpr uint32_t DISC_LOSSY_DOMAIN = 53;
constexpr int DISC_LOSSY_DROP_PERCENT = 60;
constexpr uint32_t DISC_LOSSY_SEED = 7;

uint32_t Disc_lossySeed() {
    const char *replay = getenv("VORN_TEST_DROP_SEED");
    return replay != nullptr ? (uint32_t)strtoul(replay, nullptr, 0) : DISC_LOSSY_SEED;
}

class DiscLossy : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Disc_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns";
        }
        ASSERT_TRUE(logger.ok());
    }
    void TearDown() override {
        if (HasFailure()) {
            std::cout << "[   SEED   ] fault seed " << seed << " (VORN_TEST_DROP_SEED=" << seed
                      << " replays it)" << std::endl;
        }
    }

    std::unique_ptr<DiscParticipant> make(uint32_t index) {
        DiscParticipantOptions options;
        options.domainId = DISC_LOSSY_DOMAIN;
        options.participantIndex = index;
        options.instanceId = 0x70 + index;
        // Each side's own faults: the two never drop the same datagrams by design.
        options.lossSeed = seed * 2 + index;
        options.dropPercent = DISC_LOSSY_DROP_PERCENT;
        return std::make_unique<DiscParticipant>(options);
    }

    const uint32_t seed = Disc_lossySeed();
    prestest::PsEndToEndLogger logger;
    PsEndToEndWriterSpy writerSpy;  // before the participants, which report to them as they go
    PsEndToEndReaderSpy readerSpy;
};

TEST_F(DiscLossy, TwoParticipantsMatchTheirEndpointsAtSixtyPercentLoss) {
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<DiscParticipant> a = make(0);
    std::unique_ptr<DiscParticipant> b = make(1);
    ASSERT_TRUE(a->start());
    ASSERT_TRUE(b->start());
    ASSERT_NE(a->writer(Disc_writerProperty(true), &writerSpy), nullptr);
    ASSERT_NE(b->reader(Disc_readerProperty(true), &readerSpy), nullptr);
    // Both waits run side by side: the two matches together get one bound, not one each.
    bool readerMatched = false;
    std::thread readerWait([&] { readerMatched = readerSpy.matches.waitFor(1); });
    EXPECT_TRUE(writerSpy.matches.waitFor(1));
    readerWait.join();
    EXPECT_TRUE(readerMatched);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::cout << "[  lossy   ] seed " << seed << ": matched in " << took.count() << " ms, sent "
              << a->loss()->sentCount() << " + " << b->loss()->sentCount() << ", dropped "
              << a->loss()->droppedCount() << " + " << b->loss()->droppedCount() << std::endl;
    EXPECT_GT(a->loss()->droppedCount() + b->loss()->droppedCount(), 0) << "the link lost nothing";
}

}  // namespace
}  // namespace disctest
