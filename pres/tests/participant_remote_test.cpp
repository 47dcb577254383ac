// Remote participants: asserted once and refreshed, refused when their immutable part changes,
// ignored, unregistered and removed; the purge pass that removes the unregistered ones whose
// lease lapsed, and its period.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/reda/database.h"
#include "platform/reda/inline_list.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/purge_listener.h"
#include "pres/tests/participant_fixture.h"
#include "pres/tests/participant_fixture_util.h"

namespace prestest {
namespace {

// Follows remote participants from their first assertion through refresh, unregistering, ignoring
// and removal, and checks the purge that clears out those whose lease ran out. The tests set the
// fixture's clock to place each step against a lease, then read the participant's record table
// back. A listener and a fake service note what the participant tells them about creations,
// removals and endpoints to drop. PurgeTest reuses that setup and runs single purge passes by hand
// with a chosen time, while the last test leaves the work to the facade's event thread and the
// monotonic clock.
struct CreationListener {
    // Must stay the first member: the callbacks get a pointer to this table and cast it back to
    // the whole record.
    PRESParticipantConfigListener table{};
    std::vector<uint32_t> created;
    std::vector<uint32_t> removed;
    // When set, each call enters this area (of a level below the participant's, as the services'
    // record areas are) and notes whether it could.
    REDAExclusiveArea *lowerArea = nullptr;
    // Gains one entry per callback while lowerArea is set, and stays empty otherwise.
    std::vector<bool> enteredLowerArea;
    void tryLowerArea(REDAWorker *worker) {
        if (lowerArea != nullptr) {
            // A worker that holds an area cannot enter one of a lower level, so this fails if the
            // participant's area is still held during the callback. The outcome is recorded for
            // the test to judge, and the area is left only if it was entered.
            const bool entered = REDAWorker_enterExclusiveArea(worker, nullptr, lowerArea) != 0;
            enteredLowerArea.push_back(entered);
            if (entered) {
                REDAWorker_leaveExclusiveArea(worker, nullptr, lowerArea);
            }
        }
    }
    CreationListener() {
        table.onAfterRemoteParticipantCreation =
            [](PRESParticipantConfigListener *l, const MIGGuidPrefix *prefix,
               const PRESRemoteParticipantProperty *, REDAWorker *worker) {
                reinterpret_cast<CreationListener *>(l)->created.push_back(prefix->hostId);
                reinterpret_cast<CreationListener *>(l)->tryLowerArea(worker);
            };
        table.onAfterRemoteParticipantRemoval = [](PRESParticipantConfigListener *l,
                                                   const MIGGuidPrefix *prefix, REDAWorker *worker) {
            reinterpret_cast<CreationListener *>(l)->removed.push_back(prefix->hostId);
            reinterpret_cast<CreationListener *>(l)->tryLowerArea(worker);
        };
    }
};

// Counts how often the participant reports an ignored remote. The table comes first for the same
// cast as in CreationListener.
struct IgnoreListener {
    PRESLocalParticipantConfigListener table{};
    int ignored = 0;
    IgnoreListener() {
        table.onAfterRemoteParticipantIgnored = [](PRESLocalParticipantConfigListener *l, const MIGGuid *,
                                                   REDAWorker *) {
            ++reinterpret_cast<IgnoreListener *>(l)->ignored;
        };
    }
};

class RemoteParticipantTest : public ::testing::Test {
protected:
    void SetUp() override { create(PRES_PARTICIPANT_PROPERTY_DEFAULT); }
    // Replaces the participant, so a test can call it again after SetUp to start over with another
    // property and an empty table. A failed ASSERT in here ends this helper, not the test that
    // called it.
    void create(PRESParticipantProperty property) {
        f.destroy();
        ASSERT_NE(f.create(&property), nullptr);
        ASSERT_TRUE(PRESParticipant_setParticipantConfigListener(p(), &listener.table, f.worker));
        // The fake takes service slot 1; when a remote participant is removed, the request to drop
        // its endpoints arrives there as a matcher.
        ASSERT_TRUE(PRESParticipant_assertService(p(), 1, &service.table, f.worker));
    }
    void TearDown() override {
        if (p() != nullptr) {
            // Taken off while the service still exists, since that member is destroyed before the
            // fixture deletes the participant. The result is ignored because a test may have
            // removed the service already.
            PRESParticipant_removeService(p(), nullptr, 1, f.worker);
        }
    }
    PRESParticipant *p() { return f.participant; }
    // Two announcements with the same lease have equal immutable parts, so the second one is a
    // refresh; a different lease makes it a conflict.
    static PRESRemoteParticipantProperty announcement(int32_t leaseSeconds = 10) {
        PRESRemoteParticipantProperty remote{};
        remote.protocolVersion = 0x0201;
        remote.vendorId = 0x0101;
        remote.leaseDuration = {leaseSeconds, 0};
        remote.defaultUnicastLocators = {1, {Pres_locator(22, 7410)}};
        remote.lastSn = {-1, 0xFFFFFFFF};
        return remote;
    }
    // Returns the result instead of expecting success, because many tests want the refusal.
    bool assertRemote(const MIGGuidPrefix &prefix, const PRESRemoteParticipantProperty &remote,
                      int32_t *failReason = nullptr) {
        return PRESParticipant_assertRemoteParticipant(p(), failReason, &prefix, &remote, f.worker);
    }
    // For records that must be there: a missing one fails the test and gives zeros. To ask whether
    // there is one, use exists().
    PRESRemoteParticipantRW record(const MIGGuidPrefix &prefix) {
        PRESRemoteParticipantRW rw{};
        EXPECT_TRUE(
            Pres_readAreaByKey(p(), PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT, prefix, &rw, f.worker));
        return rw;
    }
    bool exists(const MIGGuidPrefix &prefix) {
        PRESRemoteParticipantRW rw{};
        return Pres_readAreaByKey(p(), PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT, prefix, &rw, f.worker);
    }

    ParticipantFixture f;
    CreationListener listener;
    FakeService service;
    const MIGGuidPrefix prefix = {0x11, 0x22, 0x33};
};

TEST_F(RemoteParticipantTest, ASecondAssertionRefreshesTheRecordWithoutTellingTheListener) {
    f.testClock.set(100);
    int32_t failReason = 0;
    ASSERT_TRUE(assertRemote(prefix, announcement(), &failReason));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    // No time has passed on the lease of 10, so this only marks the record and does not remove it.
    ASSERT_TRUE(PRESParticipant_unregisterRemoteParticipant(p(), &failReason, &prefix, f.worker));
    EXPECT_EQ(record(prefix).unregistered, 1);
    f.testClock.set(105);
    PRESRemoteParticipantProperty again = announcement();
    again.defaultMulticastLocators = {1, {Pres_locator(99, 1)}};  // takes no part in the comparison
    ASSERT_TRUE(assertRemote(prefix, again));
    const PRESRemoteParticipantRW rw = record(prefix);
    // The second assertion clears the mark and moves the liveliness time from 100 to 105, while
    // the listener's list below still holds one creation.
    EXPECT_EQ(rw.unregistered, 0);
    EXPECT_EQ(rw.autoLivelinessTs.sec, 105);
    EXPECT_EQ(listener.created, std::vector<uint32_t>{0x11});
    EXPECT_EQ(Pres_recordCount(p(), PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT, f.worker), 1);
    PRESRemoteParticipantProperty read{};
    ASSERT_TRUE(PRESParticipant_getRemoteParticipantProperty(p(), &read, &prefix, f.worker));
    EXPECT_EQ(read.defaultMulticastLocators.count, 0) << "the first announcement's list stays";
    EXPECT_EQ(read.lastSn.high, -1);

    // Another lease is another participant: refused, the record untouched.
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(assertRemote(prefix, announcement(20), &failReason));
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
    EXPECT_TRUE(
        capture.contains("PRESParticipant_assertRemoteParticipant:!assert remote participant 11 22 33 due to "
                         "different ro area\n"));
    // The lease is still 10 and not 20: the refused announcement changed nothing.
    ASSERT_TRUE(PRESParticipant_getRemoteParticipantProperty(p(), &read, &prefix, f.worker));
    EXPECT_EQ(read.leaseDuration.sec, 10);
}

// The listener (the liveliness channel) asserts and removes remote endpoints through the
// services, whose record areas are below the participant's: it is called outside that area.
TEST_F(RemoteParticipantTest, TheListenerIsToldOfCreationAndRemovalOutsideTheParticipantsArea) {
    // Level 44 is just under the participant's 45, so being able to enter it in both callbacks
    // proves that the participant's area was not held.
    listener.lowerArea = REDADatabase_createExclusiveArea(f.database, 44, f.worker);
    ASSERT_NE(listener.lowerArea, nullptr);
    f.testClock.set(100);
    ASSERT_TRUE(assertRemote(prefix, announcement()));
    ASSERT_TRUE(PRESParticipant_removeRemoteParticipant(p(), nullptr, &prefix, f.worker));
    EXPECT_EQ(listener.created, std::vector<uint32_t>{0x11});
    EXPECT_EQ(listener.removed, std::vector<uint32_t>{0x11});
    EXPECT_EQ(listener.enteredLowerArea, std::vector<bool>({true, true}));
    REDADatabase_releaseExclusiveArea(f.database, listener.lowerArea, f.worker);
    // Cleared along with the release, so that a later callback cannot enter an area that is gone.
    listener.lowerArea = nullptr;
}

TEST_F(RemoteParticipantTest, UserDataAndNamesLiveInPoolBuffersWithinTheirLimits) {
    unsigned char octets[4] = {1, 2, 3, 4};
    char name[] = "remote one";
    PRESRemoteParticipantProperty remote = announcement();
    remote.userData = {4, 4, octets};
    remote.participantName = name;
    REDAFastBufferPool *userDataPool = p()->remoteParticipantUserDataFastBufferPool;
    REDAFastBufferPool *namePool = p()->remoteParticipantParticipantNameFastBufferPool;
    // The counts before the assertion serve as the baseline; the checks below look at differences
    // and do not depend on what else the pools have lent out.
    const int32_t userDataOut = Pres_buffersOut(userDataPool);
    const int32_t namesOut = Pres_buffersOut(namePool);
    ASSERT_TRUE(assertRemote(prefix, remote));
    EXPECT_EQ(Pres_buffersOut(userDataPool), userDataOut + 1);
    EXPECT_EQ(Pres_buffersOut(namePool), namesOut + 1);
    unsigned char buffer[257] = {};
    char nameBuffer[256] = {};
    PRESRemoteParticipantProperty read{};
    read.userData = {257, 0, buffer};
    read.participantName = nameBuffer;
    ASSERT_TRUE(PRESParticipant_getRemoteParticipantProperty(p(), &read, &prefix, f.worker));
    EXPECT_EQ(read.userData.length, 4);
    EXPECT_EQ(buffer[3], 4);
    EXPECT_STREQ(nameBuffer, "remote one");

    // Refused, never copied past the buffers: user data past the participant's maximum and a
    // name past 255 characters. The assertion itself still succeeds with what was there.
    LogCapture capture(&QAVLog_g_maskPres);
    std::vector<unsigned char> large(258, 0xEE);
    // 256 characters need 257 bytes with the terminator, one character more than a name may have.
    std::string longName(256, 'n');
    remote.userData = {258, 258, large.data()};
    remote.participantName = longName.data();
    // A failed copy of user data or name does not fail the assertion: each is logged on its own
    // and the earlier contents stay.
    ASSERT_TRUE(assertRemote(prefix, remote));
    EXPECT_TRUE(capture.contains(
        "PRESParticipant_copyMutableRemoteParticipantPropertyToRW:!copy sequence for remoteParticipant\n"));
    EXPECT_TRUE(capture.contains(
        "PRESParticipant_copyMutableRemoteParticipantPropertyToRW:!copy sequence for Participant\n"));
    ASSERT_TRUE(PRESParticipant_getRemoteParticipantProperty(p(), &read, &prefix, f.worker));
    EXPECT_EQ(read.userData.length, 4);
    EXPECT_STREQ(nameBuffer, "remote one");

    // Empty user data and no name give the buffers back; later ones take new buffers.
    remote.userData = {0, 0, nullptr};
    remote.participantName = nullptr;
    ASSERT_TRUE(assertRemote(prefix, remote));
    // Both pools are back at their baseline, so clearing the values returned the buffers instead
    // of keeping empty ones.
    EXPECT_EQ(Pres_buffersOut(userDataPool), userDataOut);
    EXPECT_EQ(Pres_buffersOut(namePool), namesOut);
    remote.userData = {4, 4, octets};
    ASSERT_TRUE(assertRemote(prefix, remote));
    // Only the user data takes a buffer again, as the name is still null here.
    EXPECT_EQ(Pres_buffersOut(userDataPool), userDataOut + 1);

    // Lists and keys past their room are refused whole.
    PRESRemoteParticipantProperty bogus = announcement();
    bogus.metatrafficUnicastLocators.count = 5;
    // A prefix without a record, so the check at the end can show that a refused announcement does
    // not leave a half-made one behind.
    const MIGGuidPrefix other = {0x44, 0x55, 0x66};
    EXPECT_FALSE(assertRemote(other, bogus));
    bogus = announcement();
    bogus.managerKeyCount = 5;
    EXPECT_FALSE(assertRemote(other, bogus));
    EXPECT_FALSE(exists(other));
}

TEST_F(RemoteParticipantTest, TheTableMaximumRefusesNewParticipants) {
    // 0 allows none, 1 allows one and -1 sets no limit. For a and b in turn that gives refused and
    // refused, accepted and refused, accepted and accepted.
    for (int32_t maximum : {0, 1, -1}) {
        SCOPED_TRACE(maximum);
        PRESParticipantProperty property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
        property.remoteParticipantTable.maximal = maximum;
        // Starts each maximum with a new participant, so records of the round before do not count
        // against it.
        create(property);
        LogCapture capture(&QAVLog_g_maskPres);
        const MIGGuidPrefix a = {1, 1, 1};
        const MIGGuidPrefix b = {2, 1, 1};
        EXPECT_EQ(assertRemote(a, announcement()), maximum != 0);
        EXPECT_EQ(assertRemote(b, announcement()), maximum < 0);
        if (maximum >= 0) {
            EXPECT_TRUE(
                capture.contains("PRESParticipant_assertRemoteParticipant:remoteParticipant exceed maximum "
                                 "count " +
                                 std::to_string(maximum) + "\n"));
        }
        // With a maximum of 1 the table is full, yet a passes again because a refresh needs no new
        // record. With 0 the first half is false and the second half carries the check.
        EXPECT_TRUE(assertRemote(a, announcement()) || maximum == 0) << "a known one is refreshed";
        // Must come before the next round, whose create() deletes this participant.
        PRESParticipant_removeService(p(), nullptr, 1, f.worker);
    }
}

TEST_F(RemoteParticipantTest, AnIgnoredParticipantIsRefusedAndIgnoringAgainTellsTheListenerAgain) {
    IgnoreListener ignore;
    ASSERT_TRUE(PRESParticipant_setLocalParticipantConfigListener(p(), &ignore.table, f.worker));
    ASSERT_TRUE(assertRemote(prefix, announcement()));
    const MIGGuid guid = {prefix, 0x1C1};
    // Ignoring removes the existing record at once and has the service drop the endpoints, which
    // leaves one matcher.
    ASSERT_TRUE(PRESParticipant_ignoreRemoteParticipant(p(), &guid, f.worker));
    EXPECT_FALSE(exists(prefix));
    ASSERT_EQ(service.matchers.size(), 1u);
    EXPECT_EQ(service.matchers[0].prefix.hostId, prefix.hostId);
    int32_t failReason = 0;
    EXPECT_FALSE(assertRemote(prefix, announcement(), &failReason));
    EXPECT_EQ(failReason, PRES_RETCODE_IGNORED);
    EXPECT_FALSE(exists(prefix));
    // There is no record left to remove, so the service is not asked again and its count stays at
    // 1, but the listener is told a second time.
    ASSERT_TRUE(PRESParticipant_ignoreRemoteParticipant(p(), &guid, f.worker));
    EXPECT_EQ(ignore.ignored, 2);
    EXPECT_EQ(service.matchers.size(), 1u);
}

TEST_F(RemoteParticipantTest, UnregisteringMarksAndRemovesOnlyWhenTheLeaseLapsedAndTheCheckIsOn) {
    f.testClock.set(100);
    ASSERT_TRUE(assertRemote(prefix, announcement(10)));
    f.testClock.set(109);
    int32_t failReason = 0;
    // Asserted at 100 with a lease of 10, the remote has one second left at 109, so it is marked
    // and kept.
    ASSERT_TRUE(PRESParticipant_unregisterRemoteParticipant(p(), &failReason, &prefix, f.worker));
    EXPECT_TRUE(exists(prefix));
    ASSERT_TRUE(assertRemote(prefix, announcement(10)));  // alive again at 109
    f.testClock.set(119);                                 // 109 + 10: lapsed exactly now
    {
        LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_WARNING);
        // Heard from at 109 and now 119: the lease counts as lapsed at equality, so unregistering
        // removes the record itself without waiting for a purge pass.
        ASSERT_TRUE(PRESParticipant_unregisterRemoteParticipant(p(), &failReason, &prefix, f.worker));
        // All captured lines are compared, so one removal must log exactly one warning. The 10000
        // ms are the seconds from 109 to 119.
        EXPECT_EQ(
            capture.lines(),
            std::vector<std::string>({"PRESParticipant_unregisterRemoteParticipant:remote participant "
                                      "00000011,00000022,00000033 removed with its endpoints: nothing heard "
                                      "from it for 10000 ms, its lease is 10000 ms\n"}));
    }
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_FALSE(exists(prefix));
    EXPECT_EQ(service.matchers.size(), 1u) << "its endpoints went first";
    EXPECT_EQ(listener.removed, std::vector<uint32_t>({prefix.hostId})) << "the channel hears of the removal";

    EXPECT_FALSE(PRESParticipant_unregisterRemoteParticipant(p(), &failReason, &prefix, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_NOT_FOUND);
    EXPECT_FALSE(PRESParticipant_removeRemoteParticipant(p(), &failReason, &prefix, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_NOT_FOUND);
    EXPECT_EQ(listener.removed.size(), 1u) << "nothing removed, nothing reported";

    PRESParticipantProperty property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
    property.remoteParticipantLivelinessCheck = 0;
    // Starts over with the lease check off. The same steps at 500, 390 seconds past the deadline
    // of 110, then leave the record in place.
    create(property);
    f.testClock.set(100);
    ASSERT_TRUE(assertRemote(prefix, announcement(10)));
    f.testClock.set(500);
    ASSERT_TRUE(PRESParticipant_unregisterRemoteParticipant(p(), &failReason, &prefix, f.worker));
    PRESRemoteParticipantProperty read{};
    ASSERT_TRUE(PRESParticipant_getRemoteParticipantProperty(p(), &read, &prefix, f.worker));
}

TEST_F(RemoteParticipantTest, LeasesExpireAtTheirDeadlineAndInfiniteOnesNever) {
    f.testClock.set(200, 4);
    const QAVClockTime lease = {5, 0xFFFFFFF0};
    const QAVClockTime livelinessAt = {194, 20};  // deadline {200, 4} with the fraction's carry
    // The fractions add up to 0xFFFFFFF0 + 20 = 2^32 + 4, which carries one second: 194 + 5 + 1 =
    // 200 with fraction 4, exactly the clock's time, and equality counts as expired.
    EXPECT_TRUE(PRESParticipant_isRemoteParticipantLeaseExpired(p(), &livelinessAt, &lease));
    // One unit of the fraction before the deadline is enough to keep the lease alive.
    f.testClock.set(200, 3);
    EXPECT_FALSE(PRESParticipant_isRemoteParticipantLeaseExpired(p(), &livelinessAt, &lease));
    // An infinite lease, an infinite liveliness time and a null lease each mean that nothing can
    // expire.
    EXPECT_FALSE(PRESParticipant_isRemoteParticipantLeaseExpired(p(), &livelinessAt, &QAVClockTime_INFINITE));
    EXPECT_FALSE(PRESParticipant_isRemoteParticipantLeaseExpired(p(), &QAVClockTime_INFINITE, &lease));
    EXPECT_FALSE(PRESParticipant_isRemoteParticipantLeaseExpired(p(), &livelinessAt, nullptr));
}

// ---- the purge ----

class PurgeTest : public RemoteParticipantTest {
protected:
    // Runs one purge pass on the calling thread as if its event had fired at now. It returns the
    // listener's answer, nonzero to be scheduled again, and keeps the next time in lastNext. That
    // time counts from now, not from the test clock, so tests that let leases lapse set both.
    int pass(const QAVClockTime &now) {
        QAVClockTime next{};
        QAVClockTime snooze{};
        const QAVClockTime zero = QAVClockTime_ZERO;
        const int again = PRESRemoteParticipantPurgeListener_onEvent(
            &p()->purgeListener->parent, &next, &snooze, &now, &now, &zero, nullptr, f.worker);
        lastNext = next;
        return again;
    }
    // The pending purge event's time on the passive facade's generator, or {-1, 0} when none.
    QAVClockTime pendingEventTime() {
        // The cast holds because this fixture is created passive; an active facade has another
        // generator.
        auto *generator = reinterpret_cast<QAVEventPassiveGenerator *>(p()->facade->eventGenerator);
        // Hides the fixture's member of the same name. The search below is given the address and
        // size of this pointer, so it compares the pointer itself and not the listener's contents.
        const PRESRemoteParticipantPurgeListener *listener = p()->purgeListener;
        QAVEventGeneratorEvent *event = QAVEventGenerator_findEvent(
            &generator->pendingList, &listener->parent, &listener, (int32_t)sizeof(listener));
        return event != nullptr ? event->time : QAVClockTime{-1, 0};
    }
    // Whether the purge's period is the time given.
    bool periodIs(const QAVClockTime &t) {
        // Loaded into a local first, as the comparison takes addresses. Fractions are compared
        // too, so 2.5 seconds does not pass for 2.
        const QAVClockTime period = p()->purgeListener->detectionPeriod.load();
        return QAVClockTime_compare(&period, &t) == 0;
    }
    QAVClockTime lastNext{};
};

TEST_F(PurgeTest, APassRemovesTheUnregisteredWhoseLeaseLapsedAndFollowsTheShortestLease) {
    const MIGGuidPrefix quiet = {1, 1, 1};      // never unregistered
    const MIGGuidPrefix leaving = {2, 1, 1};    // unregistered, lease 10
    const MIGGuidPrefix forever = {3, 1, 1};    // unregistered, infinite lease
    const MIGGuidPrefix returning = {4, 1, 1};  // unregistered, then announced again
    // The fraction counts in units of 2^-32 seconds, so 0x80000000 is a half and this is 10 / 4 =
    // 2.5 seconds.
    const QAVClockTime quarterOfTen = {2, 0x80000000};
    f.testClock.set(100);
    ASSERT_TRUE(assertRemote(quiet, announcement(30)));
    ASSERT_TRUE(assertRemote(leaving, announcement(10)));
    ASSERT_TRUE(assertRemote(forever, announcement(QAVClockTime_INFINITE_SEC)));
    ASSERT_TRUE(assertRemote(returning, announcement(10)));
    for (const MIGGuidPrefix &prefix : {leaving, forever, returning}) {
        // At 100 none of the three leases has lapsed, so each is only marked and all four records
        // stay for the passes below.
        ASSERT_TRUE(PRESParticipant_unregisterRemoteParticipant(p(), nullptr, &prefix, f.worker));
    }
    // A quarter of the shortest lease asserted: removal within the lease and a quarter of it.
    EXPECT_TRUE(periodIs(quarterOfTen));

    f.testClock.set(105);
    // Announcing itself again clears the mark on returning, which takes it out of the purge's
    // reach even after its new deadline of 115.
    ASSERT_TRUE(assertRemote(returning, announcement(10)));
    // The earliest deadline is 110, so the pass at 109 removes nothing and asks to run again.
    EXPECT_EQ(pass({109, 0}), 1);
    EXPECT_EQ(Pres_recordCount(p(), PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT, f.worker), 4);
    EXPECT_EQ(lastNext.sec, 111);  // 109 + 2.5

    f.testClock.set(110);  // 100 + 10: lapsed at equality
    {
        LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_WARNING);
        // Of the two marked records, forever cannot expire, so only leaving goes.
        EXPECT_EQ(pass({110, 0}), 1);
        EXPECT_EQ(
            capture.lines(),
            std::vector<std::string>({"PRESRemoteParticipantPurgeListener_onEvent:remote participant "
                                      "00000002,00000001,00000001 removed with its endpoints: nothing heard "
                                      "from it for 10000 ms, its lease is 10000 ms\n"}));
    }
    EXPECT_FALSE(exists(leaving));
    EXPECT_TRUE(exists(quiet));
    EXPECT_TRUE(exists(forever));
    EXPECT_TRUE(exists(returning));
    ASSERT_FALSE(service.matchers.empty());
    EXPECT_EQ(service.matchers.back().prefix.hostId, 2u);
    EXPECT_TRUE(periodIs(quarterOfTen));  // returning's lease

    // At 10000 the finite leases are long over, but quiet was never unregistered and returning is
    // no longer marked; forever is marked but has no deadline.
    f.testClock.set(10000);  // the never-unregistered, the infinite lease, the returned stay
    EXPECT_EQ(pass({10000, 0}), 1);
    EXPECT_TRUE(exists(quiet));
    EXPECT_TRUE(exists(forever));
    EXPECT_TRUE(exists(returning));
    EXPECT_TRUE(periodIs(quarterOfTen));
    EXPECT_EQ(lastNext.sec, 10002);
    // Takes away the last lease of 10, so the next pass has to find a new shortest one.
    ASSERT_TRUE(PRESParticipant_removeRemoteParticipant(p(), nullptr, &returning, f.worker));
    // The pass works out the period anew from the records left: 30 / 4 = 7.5, which puts the next
    // one at 10008.5. The test clock still stands at 10000.
    EXPECT_EQ(pass({10001, 0}), 1);
    const QAVClockTime quarterOfThirty = {7, 0x80000000};  // the infinite lease does not count
    EXPECT_TRUE(periodIs(quarterOfThirty));
    EXPECT_EQ(lastNext.sec, 10008);

    for (const MIGGuidPrefix &prefix : {quiet, forever}) {
        ASSERT_TRUE(PRESParticipant_removeRemoteParticipant(p(), nullptr, &prefix, f.worker));
    }
    // With the table empty there is no lease to follow.
    EXPECT_EQ(pass({10002, 0}), 1);
    EXPECT_EQ(p()->purgeListener->detectionPeriod.load().sec, 100) << "back to the property's period";
}

TEST_F(PurgeTest, AShorterLeaseMovesThePendingPassAQuarterLeaseFromItsAssertion) {
    f.testClock.set(1000);
    ASSERT_TRUE(PRESRemoteParticipantPurgeListener_start(p()->purgeListener));
    // With no remote known, the first pass is due one property period of 100 seconds after the
    // start.
    EXPECT_EQ(pendingEventTime().sec, 1100);
    f.testClock.set(1020);
    // A quarter of 7 is 1.75, less than the current period, so the pending event is moved forward
    // from 1100 to 1021.75 instead of waiting for its old time.
    ASSERT_TRUE(assertRemote(prefix, announcement(7)));
    EXPECT_EQ(pendingEventTime().sec, 1021);  // 1020 + 1.75
    f.testClock.set(1030);
    const MIGGuidPrefix longer = {7, 7, 7};
    // A quarter of 50 is 12.5, which would be due at 1042.5, later than the pending pass. That
    // pass is still pending at 1030 because nothing runs the passive facade's events here.
    ASSERT_TRUE(assertRemote(longer, announcement(50)));
    EXPECT_EQ(pendingEventTime().sec, 1021);  // a longer lease changes nothing
    ASSERT_TRUE(assertRemote({8, 8, 8}, announcement(QAVClockTime_INFINITE_SEC)));
    // 7 / 4 = 1.75 seconds, with 0xC0000000 as three quarters of 2^32; neither the longer nor the
    // infinite lease has replaced it.
    const QAVClockTime quarterOfSeven = {1, 0xC0000000};
    EXPECT_TRUE(periodIs(quarterOfSeven));
}

// The purge on a running participant: the facade's event thread removes an unregistered remote
// participant once its lease lapses.
TEST(PurgeConcurrency, TheEventThreadRemovesALapsedParticipant) {
    // An active database and real clocks, since this test needs time to pass by itself.
    ParticipantFixture f(false, true);
    ASSERT_NE(f.create(), nullptr);
    PRESParticipant *p = f.participant;
    FakeService service;
    ASSERT_TRUE(PRESParticipant_assertService(p, 1, &service.table, f.worker));
    ASSERT_TRUE(PRESRemoteParticipantPurgeListener_start(p->purgeListener));
    PRESRemoteParticipantProperty remote{};
    // 0x20000000 is an eighth of 2^32, and a quarter of this lease gives passes about 31 ms apart.
    remote.leaseDuration = {0, 0x20000000};  // 125 ms
    const MIGGuidPrefix prefix = {0x51, 0x52, 0x53};
    ASSERT_TRUE(PRESParticipant_assertRemoteParticipant(p, nullptr, &prefix, &remote, f.worker));
    // Should this thread be held up for more than 125 ms, the call removes the record itself, and
    // the checks below hold just the same.
    ASSERT_TRUE(PRESParticipant_unregisterRemoteParticipant(p, nullptr, &prefix, f.worker));
    bool gone = false;
    // Polls for up to about ten seconds and stops as soon as the record is gone, so a slow machine
    // has time and a fast one does not wait.
    for (int i = 0; i < 1000 && !gone; ++i) {
        PRESRemoteParticipantRW rw{};
        gone = !Pres_readAreaByKey(p, PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT, prefix, &rw, f.worker);
        if (!gone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(gone);
    // The service is declared after the fixture and would be destroyed first, so the participant
    // has to go explicitly before the scope ends. It also means that no other thread is adding to
    // matchers when the next line reads it.
    f.destroy();  // the event thread stops with the facade; then the service may go
    EXPECT_FALSE(service.matchers.empty());
}

}  // namespace
}  // namespace prestest
