// Services registered with the participant, the operations forwarded to them, the lookups and
// the remote participant iteration; the liveliness bookkeeping that follows the services'
// update periods.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/log_capture.h"
#include "pres/tests/participant_fixture.h"

namespace prestest {
namespace {

// Drives a participant through its public calls and checks what reaches two fake services, which
// record each call and answer as a test tells them. Services are registered under an ID by the
// address of their table; later calls find one by that ID, through a group or endpoint, or by
// walking the registered services. Other tests cover ignored participants and endpoints, iteration
// over remote participants, and the liveliness times and update rate. Time comes from a settable
// test clock, so expected timestamps are exact, and the order in which a test sets the clock and
// makes its calls decides the result.
class ParticipantServiceTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests use p() without checking
    // it for null.
    void SetUp() override { ASSERT_NE(f.create(), nullptr); }
    PRESParticipant *p() { return f.participant; }
    // Only the host varies between remotes: the other two prefix words are fixed at 2 and 3, so
    // assertRemote(9) is later found under {9, 2, 3}. A failed ASSERT returns from this helper
    // only, not from the calling test.
    void assertRemote(uint32_t host) {
        PRESRemoteParticipantProperty remote{};
        remote.leaseDuration = {10, 0};
        const MIGGuidPrefix prefix = {host, 2, 3};
        ASSERT_TRUE(PRESParticipant_assertRemoteParticipant(p(), nullptr, &prefix, &remote, f.worker));
    }

    ParticipantFixture f;
    FakeService first;
    FakeService second;
};

TEST_F(ParticipantServiceTest, AServiceIdIsTakenOnceAndAServiceWithGroupsStays) {
    ASSERT_TRUE(PRESParticipant_assertService(p(), 1, &first.table, f.worker));
    // Repeating the same ID with the same table succeeds but adds nothing, so the count stays at
    // 1. A different table under that ID is refused below, and the lookup still yields the first
    // one.
    ASSERT_TRUE(PRESParticipant_assertService(p(), 1, &first.table, f.worker));
    EXPECT_EQ(p()->services.count, 1);
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(PRESParticipant_assertService(p(), 1, &second.table, f.worker));
    EXPECT_TRUE(capture.contains("PRESParticipant_assertService:service with ID 1 already exists\n"));
    EXPECT_EQ(PRESParticipant_lookupService(p(), 1), &first.table);

    int32_t failReason = 0;
    // Removal depends on the service's own answer about groups. While it says yes, the service
    // stays registered and the reason is a failed precondition, distinct from the reason for an
    // unknown ID.
    first.hasGroupAnswer = true;
    EXPECT_FALSE(PRESParticipant_removeService(p(), &failReason, 1, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_TRUE(capture.contains("PRESParticipant_removeService:service has group\n"));
    EXPECT_EQ(p()->services.count, 1);
    EXPECT_FALSE(PRESParticipant_removeService(p(), &failReason, 2, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_NOT_FOUND);
    first.hasGroupAnswer = false;
    // The same call succeeds once the service reports no groups, and success overwrites the reason
    // left by the failed call before it.
    ASSERT_TRUE(PRESParticipant_removeService(p(), &failReason, 1, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_EQ(p()->services.count, 0);
}

TEST_F(ParticipantServiceTest, OperationsGoToTheServiceOfTheIdOrOfTheEntity) {
    LogCapture capture(&QAVLog_g_maskPres);
    int32_t failReason = 0;
    // A start value that is neither 0 nor 1 shows that a successful createGroup really writes the
    // setting.
    int32_t autoenable = -1;
    // With no service under ID 1 the result is null and the reason is the general error, not the
    // not-found code that removeService gives for an unknown ID.
    EXPECT_EQ(PRESParticipant_createGroup(p(), &failReason, &autoenable, 1, 0x08, nullptr, nullptr, 0,
                                          nullptr, f.worker),
              nullptr);
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
    EXPECT_TRUE(capture.contains("PRESParticipant_createGroup:no service with ID 1\n"));

    ASSERT_TRUE(PRESParticipant_assertService(p(), 1, &first.table, f.worker));
    PRESGroup *group = PRESParticipant_createGroup(p(), &failReason, &autoenable, 1, 0x08, nullptr, nullptr,
                                                   0, nullptr, f.worker);
    // The participant hands back the service's own group object, not a wrapper around it.
    ASSERT_EQ(group, &first.group);
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_EQ(autoenable, 1);  // the participant's own setting
    ASSERT_TRUE(PRESParticipant_destroyGroup(p(), &failReason, group, f.worker));
    // No service ID is passed when a group or a local endpoint is destroyed. The endpoint carries
    // the table of its service instead, so this member must be set for the call to be forwarded.
    PRESLocalEndpoint endpoint{0, {}, &first.table};
    ASSERT_TRUE(PRESParticipant_destroyLocalEndpoint(p(), &failReason, group, &endpoint, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    const MIGGuid remote = {{5, 6, 7}, 0x102};
    EXPECT_TRUE(PRESParticipant_assertRemoteEndpoint(p(), &failReason, 1, &remote, nullptr, f.worker));
    EXPECT_TRUE(PRESParticipant_removeRemoteEndpoint(p(), &failReason, 1, &remote, f.worker));
    EXPECT_TRUE(PRESParticipant_unregisterRemoteEndpoint(p(), &failReason, 1, nullptr, nullptr, f.worker));
    // ID 3 is not registered, so the call fails before any service is reached; this is why
    // removeRemoteEndpoint appears only once in the list below.
    EXPECT_FALSE(PRESParticipant_removeRemoteEndpoint(p(), &failReason, 3, &remote, f.worker));
    EXPECT_EQ(first.calls, (std::vector<std::string>{"createGroup", "destroyGroup", "destroyLocalEndpoint",
                                                     "assertRemoteEndpoint", "removeRemoteEndpoint",
                                                     "unregisterRemoteEndpoint"}));
}

TEST_F(ParticipantServiceTest, CallsOnEveryServiceAskAllOrStopAsTheirKindSays) {
    int32_t failReason = 0;
    int32_t removed = -1;
    // With no services registered both kinds of call succeed, and the removed count is written as
    // 0 rather than left at -1.
    ASSERT_TRUE(PRESParticipant_removeRemoteEndpointsByTopic(p(), &failReason, &removed, nullptr, f.worker));
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(PRESParticipant_finalizeFilteredRemoteReaders(p(), nullptr, nullptr, f.worker));

    ASSERT_TRUE(PRESParticipant_assertService(p(), 1, &first.table, f.worker));
    ASSERT_TRUE(PRESParticipant_assertService(p(), 2, &second.table, f.worker));
    first.removedPerCall = 2;
    second.removedPerCall = 3;
    // The counts of the services are added up: 2 from the first and 3 from the second give 5.
    ASSERT_TRUE(PRESParticipant_removeRemoteEndpointsByTopic(p(), &failReason, &removed, nullptr, f.worker));
    EXPECT_EQ(removed, 5);
    EXPECT_EQ(failReason, PRES_RETCODE_OK);

    // The newest service is asked first; a failing one stops the filter walk but not the others.
    second.answer = false;
    // The second service was registered last, so it is asked first, and its false ends the walk.
    // The last call the first service saw is therefore still the topic removal from above.
    EXPECT_FALSE(PRESParticipant_finalizeFilteredRemoteReaders(p(), nullptr, nullptr, f.worker));
    // Calling back() on an empty vector is undefined, so this has to be a fatal check.
    ASSERT_FALSE(first.calls.empty());
    EXPECT_EQ(first.calls.back(), "removeRemoteEndpointsByTopic");
    // Here the result is false as well, yet the first service is still called: the failure is
    // remembered while the walk goes on.
    EXPECT_FALSE(PRESParticipant_notifyOfTopicDataChange(p(), nullptr, nullptr, f.worker));
    EXPECT_EQ(first.calls.back(), "notifyOfTopicDataChange");
    const MIGGuidPrefix prefix = {5, 6, 7};
    // Both removals hand the services a matcher with one part filled in. By participant the prefix
    // is set and the object ID is 0; by object ID it is the other way round.
    EXPECT_FALSE(PRESParticipant_removeRemoteEndpointsOfParticipant(p(), &prefix, f.worker));
    ASSERT_EQ(first.matchers.size(), 1u);
    EXPECT_EQ(first.matchers[0].prefix.instanceId, 7u);
    EXPECT_EQ(first.matchers[0].objectId, 0u);
    EXPECT_FALSE(PRESParticipant_removeRemoteEndpointsByObjectId(p(), 0x102, f.worker));
    ASSERT_EQ(first.matchers.size(), 2u);
    EXPECT_EQ(first.matchers[1].prefix.hostId, 0u);
    EXPECT_EQ(first.matchers[1].objectId, 0x102u);

    int entityOfFirst = 0;
    int entityOfSecond = 0;
    first.entity = &entityOfFirst;
    // The second service has been given no entity yet, so the lookup moves on to the first. Once
    // both have one, the newer service's entity wins because it is asked first.
    EXPECT_EQ(PRESParticipant_lookupEntity(p(), nullptr, &f.guid, f.worker), &entityOfFirst);
    second.entity = &entityOfSecond;
    EXPECT_EQ(PRESParticipant_lookupEntity(p(), nullptr, &f.guid, f.worker), &entityOfSecond);
    ASSERT_TRUE(PRESParticipant_removeService(p(), nullptr, 1, f.worker));
    ASSERT_TRUE(PRESParticipant_removeService(p(), nullptr, 2, f.worker));
}

TEST_F(ParticipantServiceTest, IgnoringAParticipantIgnoresEveryEndpointOfIt) {
    ASSERT_TRUE(PRESParticipant_assertService(p(), 1, &first.table, f.worker));
    const MIGGuid endpoint = {{5, 6, 7}, 0x102};
    EXPECT_FALSE(PRESParticipant_isEndpointIgnored(p(), &endpoint, f.worker));
    const MIGGuid participantGuid = {{5, 6, 7}, 0x1C1};
    // Ignoring works on the prefix: the GUID given here has object ID 0x1C1, yet the endpoint
    // 0x102 with the same prefix {5, 6, 7} becomes ignored too.
    ASSERT_TRUE(PRESParticipant_ignoreRemoteParticipant(p(), &participantGuid, f.worker));
    EXPECT_TRUE(PRESParticipant_isEndpointIgnored(p(), &endpoint, f.worker));
    // Differs from the ignored participant only in the last prefix word, which shows that the
    // whole prefix is compared.
    const MIGGuid other = {{5, 6, 8}, 0x102};
    EXPECT_FALSE(PRESParticipant_isEndpointIgnored(p(), &other, f.worker));
    ASSERT_TRUE(PRESParticipant_ignoreRemoteEndpoint(p(), 1, &other, f.worker));
    EXPECT_TRUE(PRESParticipant_isEndpointIgnored(p(), &other, f.worker));
    // Ignoring a participant removes its endpoints through a matcher, while ignoring one endpoint
    // removes just that one. The isEndpointIgnored queries in between reach no service.
    EXPECT_EQ(first.calls,
              (std::vector<std::string>{"removeMatchingRemoteEndpoints", "removeRemoteEndpoint"}));
    ASSERT_TRUE(PRESParticipant_ignoreRemoteEndpoint(p(), 1, &other, f.worker));  // known: nothing more
    EXPECT_EQ(first.calls.size(), 2u);

    // An entity belongs to the participant if it has the participant's prefix and is not the
    // participant itself. The cast to a const reference allows taking the address of the
    // temporary, which lives until the end of the full expression.
    EXPECT_TRUE(PRESParticipant_containsEntity(p(), &(const MIGGuid &)MIGGuid{f.guid.prefix, 0x102}));
    EXPECT_FALSE(PRESParticipant_containsEntity(p(), &f.guid));
    EXPECT_FALSE(PRESParticipant_containsEntity(p(), &endpoint));
    ASSERT_TRUE(PRESParticipant_removeService(p(), nullptr, 1, f.worker));
}

TEST_F(ParticipantServiceTest, TheRemoteParticipantIterationVisitsEachOnceAndStartsAgain) {
    void *iterator = nullptr;
    int32_t count = -1;
    int32_t failReason = 0;
    MIGGuidPrefix prefix{};
    ASSERT_TRUE(PRESParticipant_beginGetRemoteParticipants(p(), &iterator, &count, f.worker));
    EXPECT_EQ(count, 0);
    // False together with an OK reason means the end of the iteration, not an error; callers need
    // the reason to tell the two apart.
    EXPECT_FALSE(PRESParticipant_getNextRemoteParticipant(p(), &failReason, iterator, &prefix));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    ASSERT_TRUE(PRESParticipant_endGetRemoteParticipants(p(), iterator, f.worker));

    // Added as 3, 1, 2 but expected back as 1, 2, 3: the iteration follows the order of the
    // prefixes, not of insertion.
    for (uint32_t host : {3u, 1u, 2u}) {
        assertRemote(host);
    }
    ASSERT_TRUE(PRESParticipant_beginGetRemoteParticipants(p(), &iterator, &count, f.worker));
    EXPECT_EQ(count, 3);
    // The second round reuses the iterator without another begin. The call that returns false at
    // the end also puts it back to the start, so a further loop sees all three again.
    for (int round = 0; round < 2; ++round) {
        std::vector<uint32_t> hosts;
        while (PRESParticipant_getNextRemoteParticipant(p(), &failReason, iterator, &prefix)) {
            hosts.push_back(prefix.hostId);
        }
        EXPECT_EQ(failReason, PRES_RETCODE_OK);
        EXPECT_EQ(hosts, (std::vector<uint32_t>{1, 2, 3}));
    }
    ASSERT_TRUE(PRESParticipant_endGetRemoteParticipants(p(), iterator, f.worker));
}

// ---- liveliness ----

struct LivelinessListener {
    // Must stay the first member: the callbacks receive a pointer to this table and cast it back
    // to the enclosing struct.
    PRESParticipantConfigListener table{};
    int refreshes = 0;
    std::vector<QAVClockTime> rates;
    LivelinessListener() {
        // The lambda captures nothing and reaches its counters only through the listener pointer
        // it is passed.
        table.onManualLivelinessRefresh = [](PRESParticipantConfigListener *l, REDAWorker *) {
            ++reinterpret_cast<LivelinessListener *>(l)->refreshes;
        };
        table.onLivelinessUpdateRateChanged = [](PRESParticipantConfigListener *l, const QAVClockTime *rate,
                                                 REDAWorker *) {
            reinterpret_cast<LivelinessListener *>(l)->rates.push_back(*rate);
        };
    }
};

TEST_F(ParticipantServiceTest, ARefreshTakesAPendingAssertionOnce) {
    LivelinessListener listener;
    ASSERT_TRUE(PRESParticipant_setParticipantConfigListener(p(), &listener.table, f.worker));
    f.testClock.set(2000);
    ASSERT_TRUE(PRESParticipant_refreshInternal(p(), nullptr, f.worker));
    EXPECT_EQ(listener.refreshes, 1);
    f.testClock.set(2010);
    QAVClockTime refreshed{};
    // The refresh at 2000 left no assertion pending, so this one at 2010 does no work: it reports
    // 2000 and does not call the listener.
    ASSERT_TRUE(PRESParticipant_refresh(p(), &refreshed, f.worker));
    EXPECT_EQ(refreshed.sec, 2000);  // nothing pending: the previous refresh
    EXPECT_EQ(listener.refreshes, 1);

    // Asserting stamps the current time, 2010, and leaves an assertion pending without calling the
    // listener. The refresh at 2020 takes it, moves the time to 2020 and calls the listener; the
    // refresh after that finds nothing left.
    ASSERT_TRUE(PRESParticipant_assertLiveliness(p(), f.worker));
    QAVClockTime last{};
    ASSERT_TRUE(PRESParticipant_getLastLivelinessUpdate(p(), &last, f.worker));
    EXPECT_EQ(last.sec, 2010);
    f.testClock.set(2020);
    ASSERT_TRUE(PRESParticipant_refresh(p(), &refreshed, f.worker));
    EXPECT_EQ(refreshed.sec, 2020);
    EXPECT_EQ(listener.refreshes, 2);
    ASSERT_TRUE(PRESParticipant_refresh(p(), &refreshed, f.worker));
    EXPECT_EQ(listener.refreshes, 2);

    // The caller's time is stored as given, even though it lies before the last refresh at 2020,
    // and the update counts as a pending assertion for the next refresh.
    const QAVClockTime written = {1999, 5};
    ASSERT_TRUE(PRESParticipant_updateLiveliness(p(), &written, f.worker));
    ASSERT_TRUE(PRESParticipant_getLastLivelinessUpdate(p(), &last, f.worker));
    EXPECT_EQ(last.frac, 5u);
    EXPECT_EQ(p()->manualLivelinessPending.load(), 1);
}

// The refresh's listener writes the participant's liveliness message: it claims a writer whose
// area ranks below the participant's, so it must be called with the participant's area left.
struct ClaimingLivelinessListener {
    // First member for the same reason as in LivelinessListener: the callback casts the table
    // pointer back to the struct.
    PRESParticipantConfigListener table{};
    REDAExclusiveArea *writerArea = nullptr;
    int claims = 0;
    int refused = 0;
    ClaimingLivelinessListener() {
        table.onManualLivelinessRefresh = [](PRESParticipantConfigListener *l, REDAWorker *worker) {
            auto *self = reinterpret_cast<ClaimingLivelinessListener *>(l);
            // The area is left again inside the callback, so the worker's level returns to what it
            // was on entry. A refused claim is counted rather than asserted, and the test checks
            // both counters afterwards.
            if (REDAWorker_enterExclusiveArea(worker, nullptr, self->writerArea)) {
                ++self->claims;
                REDAWorker_leaveExclusiveArea(worker, nullptr, self->writerArea);
            } else {
                ++self->refused;
            }
        };
    }
};

TEST_F(ParticipantServiceTest, TheRefreshListenerMayClaimAWriterBelowTheParticipantsArea) {
    ClaimingLivelinessListener listener;
    listener.writerArea = f.configuratorArea;  // a publisher's level, below the participant's
    // The test depends on this order of levels; if the writer's area ranked above the
    // participant's, a successful claim would prove nothing.
    ASSERT_LT(f.configuratorArea->level, f.participantArea->level);
    ASSERT_TRUE(PRESParticipant_setParticipantConfigListener(p(), &listener.table, f.worker));
    // Makes an assertion pending, without which the refresh would not call the listener and no
    // claim would be tried.
    ASSERT_TRUE(PRESParticipant_assertLiveliness(p(), f.worker));
    QAVClockTime refreshed{};
    ASSERT_TRUE(PRESParticipant_refresh(p(), &refreshed, f.worker));
    EXPECT_EQ(listener.claims, 1);
    EXPECT_EQ(listener.refused, 0);
    EXPECT_EQ(f.worker->currentLevel, 0);  // nothing is left held
    ASSERT_TRUE(PRESParticipant_setParticipantConfigListener(p(), nullptr, f.worker));
}

TEST_F(ParticipantServiceTest, TheUpdateRateIsTheSmallestAnyServiceAsksFor) {
    LivelinessListener listener;
    ASSERT_TRUE(PRESParticipant_setParticipantConfigListener(p(), &listener.table, f.worker));
    ASSERT_TRUE(PRESParticipant_assertService(p(), 1, &first.table, f.worker));
    ASSERT_TRUE(PRESParticipant_assertService(p(), 2, &second.table, f.worker));
    const QAVClockTime infinite = {QAVClockTime_INFINITE_SEC, 0};
    // An infinite period asks for no updates and leaves the smallest rate unchanged, so the
    // listener hears nothing.
    ASSERT_TRUE(PRESParticipant_setLivelinessUpdateRate(p(), &first.table, &infinite, f.worker));
    EXPECT_TRUE(listener.rates.empty());
    const QAVClockTime ten = {10, 0};
    const QAVClockTime four = {4, 0};
    ASSERT_TRUE(PRESParticipant_setLivelinessUpdateRate(p(), &first.table, &ten, f.worker));
    ASSERT_TRUE(PRESParticipant_setLivelinessUpdateRate(p(), &second.table, &four, f.worker));
    // The listener is told only when the smallest period changes. Ten replaces infinite and four
    // replaces ten, which makes two reports; asking for four again adds none.
    ASSERT_TRUE(PRESParticipant_setLivelinessUpdateRate(p(), &second.table, &four, f.worker));
    ASSERT_EQ(listener.rates.size(), 2u);
    EXPECT_EQ(listener.rates[0].sec, 10);
    EXPECT_EQ(listener.rates[1].sec, 4);
    EXPECT_EQ(p()->livelinessUpdateRate.sec, 4);

    // A service removed while it still asks for a period is reported.
    LogCapture capture(&QAVLog_g_maskPres);
    // The first service still asks for ten seconds. That is logged, but the removal succeeds.
    ASSERT_TRUE(PRESParticipant_removeService(p(), nullptr, 1, f.worker));
    EXPECT_TRUE(capture.contains("PRESParticipant_removeService:service update rate error\n"));
    // The ten seconds of the removed service no longer count, so the rate goes to infinite instead
    // of back to ten. This is the third report, so the removal itself made none.
    ASSERT_TRUE(PRESParticipant_setLivelinessUpdateRate(p(), &second.table, &infinite, f.worker));
    EXPECT_EQ(p()->livelinessUpdateRate.sec, QAVClockTime_INFINITE_SEC);
    EXPECT_EQ(listener.rates.size(), 3u);
    ASSERT_TRUE(PRESParticipant_removeService(p(), nullptr, 2, f.worker));
}

TEST_F(ParticipantServiceTest, LivelinessTimesComeFromTheClockOrTheRemoteRecord) {
    f.testClock.set(3000);
    ASSERT_TRUE(PRESParticipant_refreshInternal(p(), nullptr, f.worker));
    f.testClock.set(3005);
    QAVClockTime manual{};
    QAVClockTime automatic{};
    // For the participant's own prefix the manual time is that of the last refresh, 3000, while
    // the automatic time is simply the clock's present value, 3005.
    ASSERT_TRUE(PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(p(), &manual, &automatic,
                                                                        &f.guid.prefix, f.worker));
    EXPECT_EQ(manual.sec, 3000);
    EXPECT_EQ(automatic.sec, 3005);

    assertRemote(9);
    const MIGGuidPrefix prefix = {9, 2, 3};
    f.testClock.set(3010);
    // The flag picks which time of the remote record is stamped: true the manual one, false the
    // automatic one. The second update at 3020 therefore leaves the manual time at 3010.
    ASSERT_TRUE(PRESParticipant_updateRemoteParticipantLiveliness(p(), nullptr, &prefix, true, f.worker));
    f.testClock.set(3020);
    ASSERT_TRUE(PRESParticipant_updateRemoteParticipantLiveliness(p(), nullptr, &prefix, false, f.worker));
    ASSERT_TRUE(
        PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(p(), &manual, &automatic, &prefix, f.worker));
    EXPECT_EQ(manual.sec, 3010);
    EXPECT_EQ(automatic.sec, 3020);

    LogCapture capture(&QAVLog_g_maskPres);
    // Neither the participant's own prefix nor one that was asserted, so there is no record to
    // read and the call fails with a log message.
    const MIGGuidPrefix unknown = {8, 2, 3};
    EXPECT_FALSE(PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(p(), &manual, &automatic, &unknown,
                                                                         f.worker));
    EXPECT_TRUE(capture.contains(
        "PRESParticipant_getLocalOrRemoteParticipantLivelinessTs:!goto key remoteParticipant\n"));
}

}  // namespace
}  // namespace prestest
