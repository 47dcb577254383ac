// The inter-participant liveliness channel over a real publish-subscribe service: its writer is a
// real one, and what it writes is read back from the writer's history (the key of the newest
// sample); its reader's real collator is given messages as samples of remote writers, which the
// channel's data-available callback takes. The channel's own facade is a clock the test sets and an event
// generator that keeps what is posted, so that the test fires the liveliness events itself.
//
// Opens sockets (the service's participant listens on 127.0.0.1): runs only inside scripts/netns.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commend/writer/writer_service.h"
#include "platform/log/advlog.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/inter_participant.h"
#include "pres/participant/inter_participant_channel.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/ps_enable_fakes.h"
#include "pres/tests/ps_enable_reader_fakes.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_group_fakes.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/tests/ps_reader_listener_fakes.h"
#include "pres/tests/ps_wlisten_fakes.h"
#include "pres/writer/ps_writer_liveliness.h"
#include "writer_history/driver/driver.h"

namespace prestest {
namespace {

struct ChannelClock {
    QAVClock parent;  // first: handed out as the clock
    std::atomic<int32_t> sec{1000};
    static int getTime(QAVClock *clock, QAVClockTime *out) {
        *out = {reinterpret_cast<ChannelClock *>(clock)->sec.load(), 0};
        return 1;
    }
    ChannelClock() {
        parent = {};
        parent.getTime = getTime;
    }
};

struct ChannelEvents {
    QAVEventGenerator parent;  // first: handed out as the generator
    struct Post {
        QAVClockTime time;
        QAVClockTime snooze;
        QAVEventGeneratorListener *listener;
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE];
        int32_t storageSize;
    };
    std::vector<Post> posts;
    ChannelEvents() {
        parent = {};
        parent.postEvent = [](QAVEventGenerator *g, const QAVClockTime *time, const QAVClockTime *snooze,
                              QAVEventGeneratorListener *listener, const void *storage, int32_t storageSize) {
            Post post{*time, *snooze, listener, {}, storageSize};
            memcpy(post.storage, storage, sizeof(post.storage));
            reinterpret_cast<ChannelEvents *>(g)->posts.push_back(post);
            return 1;
        };
    }
};

class InterParticipantWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        // Every stand-in starts as built (fakes_reset_listener.cpp).
        ASSERT_TRUE(logger.ok());
        // Made before the participant's threads start, which read the mask it widens, and gone
        // after they stopped.
        log = std::make_unique<LogCapture>(&QAVLog_g_maskPres);
        side = std::make_unique<PsEndToEndParticipant>(0x31, 24600 + (uint32_t)portOffset());
        ASSERT_TRUE(side->start(Pair_plugin()));
        facade.clock = &clock.parent;
        facade.eventGenerator = &events.parent;
        // The channel takes only the limits and the protocol from its templates.
        config.writerTemplate = PRES_PS_WRITER_PROPERTY_DEFAULT;
        config.writerTemplate.resourceLimits = {64, 64, -1, 8, 8, -1, 1, 1};
        config.readerTemplate = PRES_PS_READER_PROPERTY_DEFAULT;
        config.readerTemplate.resourceLimits = {64, 64, -1, 8, 8, -1, 1, 1};
        config.serviceId = 1;
        config.maxDataLength = 256;
        channel = PRESInterParticipant_new(participant(), &facade, &readerUserObject, &writerUserObject,
                                           &config, side->worker());
        ASSERT_NE(channel, nullptr);
        ASSERT_TRUE(PRESInterParticipant_enable(channel, side->worker()));
    }
    void TearDown() override {
        if (channel != nullptr) {
            PRESInterParticipant_shutdown(channel, side->worker());
            PRESInterParticipant_delete(channel, side->worker());
            PRESParticipant_unregisterType(participant(), nullptr, PRES_INTER_PARTICIPANT_TYPE_NAME,
                                           side->worker());
        }
        side.reset();
    }
    // Each test its own ports: ctest runs them in parallel processes in one namespace.
    virtual int32_t portOffset() const = 0;

    PRESParticipant *participant() { return side->service()->participant; }
    void setRate(int32_t seconds) {
        const QAVClockTime rate = {seconds, seconds == QAVClockTime_INFINITE_SEC ? 0xFFFFFFFFu : 0u};
        ASSERT_TRUE(
            PRESParticipant_setLivelinessUpdateRate(participant(), side->table(), &rate, side->worker()));
    }
    int fire(const ChannelEvents::Post &post, QAVClockTime now, QAVClockTime *next) {
        QAVClockTime snooze = {9, 9};
        return post.listener->onEvent(post.listener, next, &snooze, &now, &post.time, &post.snooze,
                                      post.storage, side->worker());
    }

    // The writer's samples so far, and the key of the newest: {host, app, instance, kind}.
    int64_t written(PRESInterParticipantKey *newest = nullptr) {
        PsEndToEndParticipant::WriterClaim claim(*side, &channel->writer->writer->head);
        if (claim.record == nullptr || claim.record->channels.count < 1) {
            ADD_FAILURE() << "the channel's writer has no record";
            return -1;
        }
        const REDASequenceNumber last = claim.record->channels.sendSn[0];
        if (newest == nullptr || REDASequenceNumber_toInt64(&last) < 1) {
            return REDASequenceNumber_toInt64(&last);
        }
        PRESWriterHistoryDriver *driver = claim.record->historyDriver;
        WriterHistorySample *sample = nullptr;
        int32_t found = 0;
        REDASequenceNumber numbers[4];
        const QAVClockTime now = {clock.sec.load(), 0};
        if (!PRESWriterHistoryDriver_requestData(
                driver, &sample, &found, &numbers[0], &numbers[1], &numbers[2], &numbers[3], &last, &now,
                COMMEND_FILTER_INDEX_NONE, nullptr, nullptr, 0, side->worker()) ||
            !found || sample == nullptr) {
            ADD_FAILURE() << "the newest sample is not in the history";
            return -1;
        }
        // The key hash of a key of sixteen octets is the key itself, big-endian.
        uint32_t words[4];
        for (int i = 0; i < 4; ++i) {
            const unsigned char *o = sample->keyHash.value + 4 * i;
            words[i] = (uint32_t)o[0] << 24 | (uint32_t)o[1] << 16 | (uint32_t)o[2] << 8 | o[3];
        }
        *newest = {words[0], words[1], words[2], words[3]};
        PRESWriterHistoryDriver_finish(driver, sample, &now, side->worker());
        return REDASequenceNumber_toInt64(&last);
    }
    // A message of the writer of writerPrefix's participant in the channel reader's collator, as
    // received from that writer; valid false: a dispose of the message's instance. The record is
    // claimed as the reception path claims it. (Entries of remote writers carry the writer's
    // information, which a sample added inside the participant has not: it is set here as the
    // arrival path from remote writers sets it.)
    void receive(const MIGGuidPrefix &key, uint32_t kind, const MIGGuidPrefix &writerPrefix,
                 bool valid = true) {
        PRESPsService *service = side->service();
        REDACursor *cursor = PRESPsService_startCursor(&service->readerTable, 1, PRES_PS_SERVICE_READER_TABLE,
                                                       false, "test", side->worker());
        ASSERT_NE(cursor, nullptr);
        auto *record = REDACursor_gotoWeakReference(cursor, nullptr, &channel->reader->reader->recordWR)
                           ? static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(cursor))
                           : nullptr;
        if (record == nullptr || record->collator == nullptr) {
            REDACursor_finish(cursor);
            FAIL() << "the channel's reader has no collator";
        }
        const PRESInterParticipantParameter sample = {{key.hostId, key.appId, key.instanceId, kind},
                                                      {0, 0, nullptr}};
        // The key hash of a key of sixteen octets is the key itself, big-endian.
        MIGKeyHash keyHash = {{}, 16};
        const uint32_t words[4] = {key.hostId, key.appId, key.instanceId, kind};
        for (int i = 0; i < 16; ++i) {
            keyHash.value[i] = (unsigned char)(words[i / 4] >> (24 - 8 * (i % 4)));
        }
        const MIGGuid writer = {writerPrefix, PRES_INTER_PARTICIPANT_WRITER_OBJECT_ID};
        const QAVClockTime now = {clock.sec.load(), 0};
        int dataAvailable = 0, lost = 0, rejected = 0;
        int32_t reason = 0;
        PRESInstanceHandle rejectedInstance = PRES_INSTANCE_HANDLE_NIL;
        PRESReaderStateMask stateMask = 0;
        PRESQuerySlotChanges changes = {};
        auto copy = [](void *to, const void *from, void *) {
            // The key only: the lent sample keeps its own data buffer.
            static_cast<PRESInterParticipantParameter *>(to)->key =
                static_cast<const PRESInterParticipantParameter *>(from)->key;
            static_cast<PRESInterParticipantParameter *>(to)->data.length = 0;
            return true;
        };
        EXPECT_TRUE(PRESCstReaderCollator_addSample(
            record->collator, &dataAvailable, &lost, &rejected, &reason, &rejectedInstance, copy,
            valid ? &sample : nullptr, nullptr, &writer, &keyHash, nullptr,
            valid ? PRES_CST_READER_COLLATOR_CHANGE_WRITE : PRES_CST_READER_COLLATOR_CHANGE_DISPOSE, &now,
            &now, &stateMask, &changes));
        EXPECT_EQ(rejected, 0);
        for (PRESCstReaderCollatorEntry *e = record->collator->visibleHead; e != nullptr;
             e = e->visibleNext) {
            e->writerInfoValid = 1;
        }
        REDACursor_finish(cursor);
    }
    void dataAvailable() {
        PRESPsReaderListener *listener = &channel->reader->listener;
        listener->onDataAvailable(listener, channel->reader->reader, side->worker());
    }
    std::pair<QAVClockTime, QAVClockTime> livelinessOf(const MIGGuidPrefix &prefix) {
        QAVClockTime manual{}, automatic{};
        EXPECT_TRUE(PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
            participant(), &manual, &automatic, &prefix, side->worker()));
        return {manual, automatic};
    }

    // Any write of the channel fails while its worker holds an area above the writer records'.
    struct FailingWrites {
        REDAWorker *worker;
        REDAExclusiveArea *area;
        FailingWrites(PsEndToEndParticipant &side)
            : worker(side.worker()), area(side.service()->remoteEndpointExclusiveArea) {
            EXPECT_EQ(REDAWorker_enterExclusiveArea(worker, nullptr, area), 1);
        }
        ~FailingWrites() { EXPECT_EQ(REDAWorker_leaveExclusiveArea(worker, nullptr, area), 1); }
    };

    PsEndToEndLogger logger;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<PsEndToEndParticipant> side;
    ChannelClock clock;
    ChannelEvents events;
    COMMENDFacade facade = {};
    PRESInterParticipantProperty config = {};
    PRESInterParticipant *channel = nullptr;
    int readerUserObject = 0;
    int writerUserObject = 0;
};

#define INTER_PARTICIPANT_WRITE_TEST(name, offset)             \
    class name##Fixture : public InterParticipantWriteTest {   \
        int32_t portOffset() const override { return offset; } \
    };                                                         \
    TEST_F(name##Fixture, name)

INTER_PARTICIPANT_WRITE_TEST(AutomaticLivelinessFollowsTheLatestPeriod, 0) {
    setRate(5);
    clock.sec = 100;
    setRate(10);
    ASSERT_FALSE(events.posts.empty());
    const ChannelEvents::Post first = events.posts.back();
    EXPECT_EQ(first.time.sec, 110);
    EXPECT_EQ(first.storageSize, 0);  // never replaces a pending event

    QAVClockTime next{};
    ASSERT_EQ(fire(first, {110, 0x01000000}, &next), 1);  // a dispatch that woke a little late
    EXPECT_EQ(next.sec, 120);
    EXPECT_EQ(next.frac, 0x01000000u);
    PRESInterParticipantKey key{};
    ASSERT_EQ(written(&key), 1);
    MIGGuid guid{};
    PRESParticipant_getGuid(participant(), &guid);
    const MIGGuidPrefix prefix = guid.prefix;
    EXPECT_EQ(key.hostId, prefix.hostId);
    EXPECT_EQ(key.appId, prefix.appId);
    EXPECT_EQ(key.instanceId, prefix.instanceId);
    EXPECT_EQ(key.kind, PRES_INTER_PARTICIPANT_KIND_AUTOMATIC);
    // The fraction's carry goes into the seconds.
    ASSERT_EQ(fire(first, {120, 0xF0000000}, &next), 1);
    EXPECT_EQ(next.sec, 130);
    EXPECT_EQ(written(), 2);

    // A shorter period at 115 s: the old chain ends at its next firing, the new one runs.
    clock.sec = 115;
    const size_t posted = events.posts.size();
    setRate(2);
    ASSERT_EQ(events.posts.size(), posted + 1);
    EXPECT_EQ(events.posts.back().time.sec, 117);
    EXPECT_EQ(fire(first, {120, 0}, &next), 0);
    EXPECT_EQ(written(), 2);
    ASSERT_EQ(fire(events.posts.back(), {117, 0}, &next), 1);
    EXPECT_EQ(next.sec, 119);
    EXPECT_EQ(written(), 3);

    // A failed write still reschedules; shutting down makes the chain stale.
    const ChannelEvents::Post second = events.posts.back();
    {
        FailingWrites failing(*side);
        log->clear();
        EXPECT_EQ(fire(second, {119, 0}, &next), 1);
        EXPECT_TRUE(log->contains("PRESInterParticipantWriter_writeSample:Write of liveliness VAR failed\n"))
            << log->text();
    }
    EXPECT_EQ(written(), 3);
    ASSERT_TRUE(PRESInterParticipant_shutdown(channel, side->worker()));
    EXPECT_EQ(fire(second, {121, 0}, &next), 0);
}

// A timed message fired on the event thread while the channel shuts down on another: once past
// its epoch check it is written whole before shutdown makes anything stale or destroys the
// writer. The test holds the writer's area, which stops the message at its write, past its check;
// shutdown waits for it, and goes on once the test lets the write through.
INTER_PARTICIPANT_WRITE_TEST(ShutdownConcurrencyWaitsForATimedMessagePastItsCheck, 10) {
    REDAWorkerFactory *factory = side->workerFactory();
    // The body on a thread of its own, with a worker of its own.
    auto onThread = [factory](const char *name, std::function<void(REDAWorker *)> body) {
        return std::thread([=] {
            REDAWorker *worker = REDAWorkerFactory_createWorker(factory, name);
            ADVLOGLogger_setCurrentWorker(worker);
            body(worker);
            ADVLOGLogger_setCurrentWorker(nullptr);
            REDAWorkerFactory_destroyWorker(factory, worker);
        });
    };
    setRate(1);
    ASSERT_FALSE(events.posts.empty());
    const ChannelEvents::Post post = events.posts.back();
    const uint32_t epoch = channel->livelinessEpoch;
    ASSERT_TRUE(PRESPsWriter_lock(channel->writer->writer, side->worker()));
    std::atomic<int> fired{-1};
    std::thread timed = onThread("rTimed", [&, post](REDAWorker *worker) {
        QAVClockTime next{}, snooze{};
        const QAVClockTime now = {clock.sec.load(), 0};
        fired = post.listener->onEvent(post.listener, &next, &snooze, &now, &post.time, &post.snooze,
                                       post.storage, worker);
    });
    // The message is past its check once it holds the channel's timed-write lock (it then waits
    // for the writer's area).
    auto messageHoldsTheLock = [&] {
        if (!channel->timedWriteMutex.try_lock()) {
            return true;
        }
        channel->timedWriteMutex.unlock();
        return false;
    };
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!messageHoldsTheLock() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::yield();
    }
    std::atomic<bool> shutDown{false};
    std::thread shutting = onThread("rShut", [&](REDAWorker *worker) {
        EXPECT_TRUE(PRESInterParticipant_shutdown(channel, worker));
        shutDown = true;
    });
    // Shutdown must not get as far as the epoch: a while for it to get there if it would.
    const auto awhile = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::atomic_ref<uint32_t>(channel->livelinessEpoch).load() == epoch && !shutDown &&
           std::chrono::steady_clock::now() < awhile) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(std::atomic_ref<uint32_t>(channel->livelinessEpoch).load(), epoch)
        << "shutdown made the epoch stale under a timed write past its check";
    EXPECT_TRUE(PRESPsWriter_unlock(channel->writer->writer, side->worker()));
    timed.join();
    shutting.join();
    EXPECT_EQ(fired.load(), 1);
    EXPECT_NE(std::atomic_ref<uint32_t>(channel->livelinessEpoch).load(), epoch);
    EXPECT_FALSE(log->contains("PRESInterParticipantWriter_writeSample:Write of liveliness VAR failed\n"))
        << log->text();
    EXPECT_EQ(log->text().find("already destroyed"), std::string::npos) << log->text();
}

INTER_PARTICIPANT_WRITE_TEST(AStaleEpochIsToldBySignedDifferenceAcrossTheWrap, 2) {
    channel->livelinessEpoch = 0xFFFFFFFEu;
    setRate(1);  // epoch wraps to 0xFFFFFFFF
    const ChannelEvents::Post before = events.posts.back();
    setRate(2);  // epoch wraps to 0
    QAVClockTime next{};
    EXPECT_EQ(fire(before, {1, 0}, &next), 0);
    EXPECT_EQ(written(), 0);
    EXPECT_EQ(fire(events.posts.back(), {1, 0}, &next), 1);
    EXPECT_EQ(written(), 1);
}

INTER_PARTICIPANT_WRITE_TEST(AManualAssertionWritesAKindTwoMessageAtOnce, 4) {
    // What the participant's refresh calls after a manual assertion (it calls it inside its own
    // area, above the writer records', where no write can claim its writer: called here directly).
    ASSERT_TRUE(PRESInterParticipantParticipantConfigListener_onManualLivelinessAsserted(
        &channel->configListener.slots, side->worker()));
    PRESInterParticipantKey key{};
    ASSERT_EQ(written(&key), 1);
    EXPECT_EQ(key.kind, PRES_INTER_PARTICIPANT_KIND_MANUAL);
    EXPECT_TRUE(events.posts.empty());
    FailingWrites failing(*side);
    log->clear();
    EXPECT_FALSE(PRESInterParticipantParticipantConfigListener_onManualLivelinessAsserted(
        &channel->configListener.slots, side->worker()));
    EXPECT_TRUE(log->contains("PRESInterParticipantWriter_writeSample:Write of liveliness VAR failed\n"));
}

// Of what arrives, only a valid message of a participant's own writer, of a kind this system
// writes, moves that participant's liveliness (manual time only for a manual message); the
// callback takes everything and finishes its loan.
INTER_PARTICIPANT_WRITE_TEST(ReceivedMessagesCreditOnlyTheirOwnWritersParticipant, 6) {
    const MIGGuidPrefix a = {0xA1, 0xA2, 0xA3};
    const MIGGuidPrefix b = {0xB1, 0xB2, 0xB3};
    const MIGGuidPrefix unknown = {0xC1, 0xC2, 0xC3};
    PRESRemoteParticipantProperty announced{};
    announced.protocolVersion = 0x0201;
    announced.vendorId = 0x0101;
    announced.leaseDuration = QAVClockTime_INFINITE;
    announced.lastSn = {-1, 0xFFFFFFFF};
    ASSERT_TRUE(
        PRESParticipant_assertRemoteParticipant(participant(), nullptr, &a, &announced, side->worker()));
    ASSERT_TRUE(
        PRESParticipant_assertRemoteParticipant(participant(), nullptr, &b, &announced, side->worker()));
    const auto aBefore = livelinessOf(a);
    const auto bBefore = livelinessOf(b);
    auto same = [](const QAVClockTime &x, const QAVClockTime &y) {
        return x.sec == y.sec && x.frac == y.frac;
    };
    // The participant's clock is the machine's: a moved time is seen once it has ticked.
    auto tick = [&](const QAVClockTime &after) {
        QAVClock *participantClock = side->service()->facade->clock;
        QAVClockTime now = after;
        for (int i = 0; i < 2000 && QAVClockTime_compare(&now, &after) <= 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(participantClock->getTime(participantClock, &now));
        }
        ASSERT_GT(QAVClockTime_compare(&now, &after), 0);
    };
    tick(bBefore.second);

    receive(a, 7, a);                                   // another vendor's kind: skipped, the walk goes on
    receive(a, PRES_INTER_PARTICIPANT_KIND_MANUAL, b);  // a writer speaking for another participant
    receive(a, PRES_INTER_PARTICIPANT_KIND_AUTOMATIC, a);
    receive(unknown, PRES_INTER_PARTICIPANT_KIND_MANUAL, unknown);
    receive(b, PRES_INTER_PARTICIPANT_KIND_MANUAL, b);
    ASSERT_FALSE(HasFatalFailure());
    dataAvailable();
    const auto aAfter = livelinessOf(a);
    const auto bAfter = livelinessOf(b);
    EXPECT_TRUE(same(aAfter.first, aBefore.first));  // only the automatic message counted for a
    EXPECT_FALSE(same(aAfter.second, aBefore.second));
    EXPECT_FALSE(
        same(bAfter.first, bBefore.first));  // b's own manual message, after the unknown sender's failure
    EXPECT_FALSE(same(bAfter.second, bBefore.second));
    EXPECT_TRUE(
        log->contains("PRESInterParticipantReaderGroupListener_onDataAvailable:Updating liveliness failed\n"))
        << log->text();
    const PRESCstReaderCollator *collator =
        reinterpret_cast<PRESPsServiceReaderRW *>(reinterpret_cast<char *>(channel->reader->reader) -
                                                  offsetof(PRESPsServiceReaderRW, handleStorage))
            ->collator;
    ASSERT_NE(collator, nullptr);
    EXPECT_EQ(collator->visibleEntryCount, 0) << "everything was taken";
    EXPECT_EQ(collator->loanedSamples, 0) << "and the loan finished";

    // A message without valid data (the instance disposed) credits nobody.
    tick(aAfter.second);
    receive(a, PRES_INTER_PARTICIPANT_KIND_MANUAL, a);
    dataAvailable();
    const auto aManual = livelinessOf(a);
    EXPECT_FALSE(same(aManual.first, aAfter.first));
    tick(aManual.second);
    receive(a, PRES_INTER_PARTICIPANT_KIND_MANUAL, a, false);
    dataAvailable();
    EXPECT_TRUE(same(livelinessOf(a).first, aManual.first));
    EXPECT_TRUE(same(livelinessOf(a).second, aManual.second));
}

// The channel's own messages come back to its reader (its writer matches it like any other
// writer of the topic): they are no remote participant's, and no failure.
INTER_PARTICIPANT_WRITE_TEST(TheOwnParticipantsMessagesAreTakenWithoutAFailure, 8) {
    MIGGuid own{};
    PRESParticipant_getGuid(participant(), &own);
    log->clear();
    receive(own.prefix, PRES_INTER_PARTICIPANT_KIND_AUTOMATIC, own.prefix);
    receive(own.prefix, PRES_INTER_PARTICIPANT_KIND_MANUAL, own.prefix);
    ASSERT_FALSE(HasFatalFailure());
    dataAvailable();
    EXPECT_EQ(log->text().find("!goto key remoteParticipant"), std::string::npos) << log->text();
    EXPECT_EQ(log->text().find("Updating liveliness failed"), std::string::npos) << log->text();
}

}  // namespace
}  // namespace prestest
