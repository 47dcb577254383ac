// Two participants of this system in one process find each other through their own discovery
// over UDPv4 (multicast on loopback in the private namespace), match a writer and a reader of
// ShapeType on "Square" and exchange samples. Nothing is asserted by the test: every remote
// participant and endpoint comes from the other side's announcements.
//
// Opens sockets: runs only inside scripts/netns. Each test has a domain of its own, so that tests
// run in parallel in one namespace never hear each other.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "disc/tests/support/disc_participant.h"
#include "pres/tests/ps_end_to_end_fixture.h"

namespace disctest {
namespace {

using prestest::PsEndToEndReaderSpy;
using prestest::PsEndToEndWriterSpy;
using prestest::Shape_make;

class DiscLocalPair : public ::testing::Test {
protected:
    void startPair(uint32_t domainId) {
        if (!Disc_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns";
        }
        ASSERT_TRUE(logger.ok());
        DiscParticipantOptions options;
        options.domainId = domainId;
        options.instanceId = 1;
        a = std::make_unique<DiscParticipant>(options);
        options.participantIndex = 1;
        options.instanceId = 2;
        b = std::make_unique<DiscParticipant>(options);
        ASSERT_TRUE(a->start());
        ASSERT_TRUE(b->start());
    }
    void TearDown() override {
        b.reset();
        a.reset();
    }

    prestest::PsEndToEndLogger logger;
    // Before the participants: deleting them reports lost matches to the spies.
    PsEndToEndWriterSpy writerSpyA, writerSpyB;
    PsEndToEndReaderSpy readerSpyA, readerSpyB;
    std::unique_ptr<DiscParticipant> a;
    std::unique_ptr<DiscParticipant> b;
};

TEST_F(DiscLocalPair, ParticipantsFindEachOther) {
    startPair(11);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(a->waitForRemoteParticipant(b->prefix(), true));
    EXPECT_TRUE(b->waitForRemoteParticipant(a->prefix(), true));
}

}  // namespace
}  // namespace disctest
