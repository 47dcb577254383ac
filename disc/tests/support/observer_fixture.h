#pragma once
// The fixture of the tests in which one long-lived participant, the observer, watches remote
// participants come, talk and go: the logger and the spies the participants report to, made
// before them, and the observer started on the test's domain inside scripts/netns.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "disc/tests/support/disc_participant.h"

namespace disctest {

struct DiscObserverStart {
    uint32_t domainId = 0;
    // How often the observer looks for remote participants whose lease ran out.
    std::chrono::milliseconds livelinessCheckPeriod = DiscParticipantOptions().livelinessCheckPeriod;
    // Whether SetUp waits for the observer's own announcement to come back through multicast into
    // its participant queue, where it stays: the starting point of a test that compares queue
    // counts holds it.
    bool ownAnnouncementBack = false;
};

class DiscObserverFixture : public ::testing::Test {
protected:
    explicit DiscObserverFixture(const DiscObserverStart &start) : start_(start) {}

    // Skips outside the private namespace; otherwise starts the observer.
    void SetUp() override;
    // The observer goes here, before the members of a derived fixture (a log capture whose mask
    // the observer's threads read) and before the spies it reports to.
    void TearDown() override;

    prestest::PsEndToEndLogger logger;
    prestest::PsEndToEndWriterSpy writerSpy;  // before the participants, which report to them as they go
    prestest::PsEndToEndReaderSpy readerSpy;
    std::unique_ptr<DiscParticipant> observer;

private:
    DiscObserverStart start_;
};

}  // namespace disctest
