/*
 * Gives each test a running observer participant built from the derived fixture's start options,
 * and destroys it before the spies.
 */
#include "disc/tests/support/observer_fixture.h"

namespace disctest {

void DiscObserverFixture::SetUp() {
    if (!Disc_inPrivateNetns()) {
        GTEST_SKIP() << "opens sockets: run inside scripts/netns";
    }
    ASSERT_TRUE(logger.ok());
    DiscParticipantOptions options;
    options.domainId = start_.domainId;
    options.livelinessCheckPeriod = start_.livelinessCheckPeriod;
    observer = std::make_unique<DiscParticipant>(options);
    ASSERT_TRUE(observer->start());
    if (start_.ownAnnouncementBack) {
        // Entry 0 is the participant detector's queue; a remote participant already held there too
        // would make two, not one.
        ASSERT_TRUE(Disc_eventually([&] { return observer->discoveryQueueCounts()[0].instances == 1; }))
            << "the observer's own announcement never came back";
    }
}

void DiscObserverFixture::TearDown() {
    // Still null after a skipped SetUp, when this does nothing.
    observer.reset();
}

}  // namespace disctest
