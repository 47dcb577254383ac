// Liveliness, re-sending, locking and the matched readers of writers enabled by a real service.
// The engine's writer services are swapped for recording stand-ins where a test needs to see
// what the writer asked of them; the re-send event is read off the service's passive event
// generator.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commend/facade/facade.h"
#include "platform/event/event_generator.h"
#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/ps_writer_ops_fixture.h"
#include "pres/writer/ps_writer_liveliness.h"
#include "wire/netio/locator.h"

namespace prestest {
namespace {

constexpr int32_t FAIL_ERROR = 0x020D1001;

bool sameTime(const QAVClockTime &a, const QAVClockTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

class PsWriterLivelinessTest : public PsWriterOpsTest {
protected:
    PRESPsWriter *writerOf(int32_t reliability, int32_t livelinessKind) {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = reliability;
        property.liveliness.kind = livelinessKind;
        return writer(property);
    }
};

// Restores a value of a record when it goes, whatever the test did with it.
template <typename T>
class Restore {
public:
    explicit Restore(T *place) : place_(place), saved_(*place) {}
    ~Restore() { *place_ = saved_; }
    Restore(const Restore &) = delete;
    Restore &operator=(const Restore &) = delete;

private:
    T *place_;
    T saved_;
};

// Asserting liveliness moves the writer's last write time and its participant's liveliness to
// now (a built-in writer leaves the participant alone); only a writer asserting by topic asks
// its engine writers, in the order anonymous alone, else reliable ones of every session, then
// best-effort ones. A refused engine call fails the assertion.
TEST_F(PsWriterLivelinessTest, AssertingLivelinessRefreshesTimesAndAsksTheEngineOnlyByTopic) {
    struct Case {
        const char *name;
        int32_t reliability;
        int32_t kind;
        int32_t sessions;  // engine writer pairs the writer has
        bool anonymous;
        bool builtin;
        bool refuse;
        std::vector<std::string> calls;
    } cases[] = {
        {"automatic", PRES_RELIABILITY_RELIABLE, PRES_LIVELINESS_AUTOMATIC, 1, false, false, false, {}},
        {"by participant",
         PRES_RELIABILITY_RELIABLE,
         PRES_LIVELINESS_MANUAL_BY_PARTICIPANT,
         1,
         false,
         false,
         false,
         {}},
        {"by topic, best effort",
         PRES_RELIABILITY_BEST_EFFORT,
         PRES_LIVELINESS_MANUAL_BY_TOPIC,
         1,
         false,
         false,
         false,
         {"bew.assertLiveliness#0"}},
        {"by topic, reliable, two sessions",
         PRES_RELIABILITY_RELIABLE,
         PRES_LIVELINESS_MANUAL_BY_TOPIC,
         2,
         false,
         false,
         false,
         {"srw.assertLiveliness#1", "srw.assertLiveliness#3", "bew.assertLiveliness#0",
          "bew.assertLiveliness#2"}},
        {"by topic, anonymous",
         PRES_RELIABILITY_RELIABLE,
         PRES_LIVELINESS_MANUAL_BY_TOPIC,
         1,
         true,
         false,
         false,
         {"anonw.assertLiveliness#4"}},
        {"built in, by topic",
         PRES_RELIABILITY_BEST_EFFORT,
         PRES_LIVELINESS_MANUAL_BY_TOPIC,
         1,
         false,
         true,
         false,
         {"bew.assertLiveliness#0"}},
        {"refused",
         PRES_RELIABILITY_RELIABLE,
         PRES_LIVELINESS_MANUAL_BY_TOPIC,
         1,
         false,
         false,
         true,
         {"srw.assertLiveliness#1"}},
    };
    int32_t second = 2000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsWriter *w = writerOf(c.reliability, c.kind);
        ASSERT_NE(w, nullptr);
        PRESPsServiceWriterRW *record = recordOf(w);
        Restore<PRESPsServiceWriterChannels> channels(&record->channels);
        Restore<uint32_t> flags(&record->writerFlags);
        Restore<MIGGuid> guid(&w->head.guid);
        // Engine writer references the stand-ins tell apart: session s has 2s (best effort) and
        // 2s + 1 (reliable); 4 is the anonymous one.
        std::vector<REDAWeakReference> references;
        for (int32_t i = 0; i < 5; ++i) {
            references.push_back({reinterpret_cast<REDAWeakReferenceManager *>(0x1000), i, 7});
        }
        PRESPsServiceChannelEngineWriters sessions[2] = {{references[0], references[1]},
                                                         {references[2], references[3]}};
        record->channels.count = c.sessions;
        record->channels.engineWriters = sessions;
        Restore<REDAWeakReference> anonymousWriter(&record->anonymousEngineWriter);
        record->anonymousEngineWriter = references[4];
        if (c.anonymous) {
            record->writerFlags |= PRES_ENDPOINT_FLAG_ANONYMOUS;
        }
        if (c.builtin) {
            w->head.guid.objectId |= 0x80;
        }
        EngineSwap swap(service());
        std::vector<std::string> calls;
        RecordingEngine bew, srw, anonw;
        for (auto [engine, name] : {std::pair{&bew, "bew"}, {&srw, "srw"}, {&anonw, "anonw"}}) {
            engine->name = name;
            engine->calls = &calls;
            engine->writerIndexes = references;
            engine->refuse = c.refuse;
        }
        service()->beWriterService = &bew.table;
        service()->srWriterService = &srw.table;
        service()->anonWriterService = &anonw.table;

        const QAVClockTime before = participantLiveliness();
        const QAVClockTime now = setNow(++second, 0x8000);
        LogCapture capture;
        int32_t failReason = 0;
        EXPECT_EQ(PRESPsWriter_assertLiveliness(w, &failReason, worker()), !c.refuse);
        EXPECT_EQ(failReason, FAIL_ERROR);
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(sameTime(record->lastLivelinessAssertionTime, now));
        EXPECT_TRUE(sameTime(participantLiveliness(), c.builtin ? before : now));
        if (c.refuse) {
            EXPECT_TRUE(capture.contains("PRESPsWriter_assertLiveliness:!srw->assertLiveliness\n"))
                << capture.text();
        }
    }
}

// The re-send event's identity is the whole {weak reference, epoch} it carries: a second
// request for the same writer and epoch moves the pending event, one after the service moved
// the epoch adds its own. The event is due now and snoozes between the window's bounds.
class PsWriterResendTest : public PsWriterLivelinessTest {
protected:
    struct Queued {
        PRESPsServiceEndpointEventStorage storage;
        QAVClockTime time;
        QAVClockTime snooze;
        std::vector<unsigned char> octets;
    };
    std::vector<Queued> queued() {
        std::vector<std::pair<QAVClockTime, QAVClockTime>> times;
        const std::vector<EventStorage> storages =
            takeEvents(&service()->eventListeners.writerResend, &times);
        std::vector<Queued> result;
        for (size_t i = 0; i < storages.size() && i < times.size(); ++i) {
            Queued q = {};
            memcpy(&q.storage, storages[i].data(), sizeof(q.storage));
            q.time = times[i].first;
            q.snooze = times[i].second;
            q.octets = storages[i];
            result.push_back(q);
        }
        return result;
    }
    static bool resend(PRESPsWriter *w, QAVClockTime minimum, QAVClockTime maximum, int32_t count,
                       REDAWorker *worker, int32_t *failReason = nullptr) {
        return PRESPsWriter_resend(w, failReason, &minimum, &maximum, count, worker);
    }
};

TEST_F(PsWriterResendTest, ANewWindowSchedulesTheEventOneContainingThePendingOneOnlyRaisesTheCount) {
    PRESPsWriter *w = writerOf(PRES_RELIABILITY_RELIABLE, PRES_LIVELINESS_AUTOMATIC);
    ASSERT_NE(w, nullptr);
    PRESPsServiceWriterRW *record = recordOf(w);
    const QAVClockTime now = setNow(3000);
    int32_t failReason = 0;
    ASSERT_TRUE(resend(w, {1, 0}, {3, 0}, 2, worker(), &failReason));
    EXPECT_EQ(failReason, FAIL_ERROR);
    EXPECT_TRUE(sameTime(record->lastLivelinessAssertionTime, now));
    EXPECT_TRUE(sameTime(record->resendMinimumDelay, {1, 0}));
    EXPECT_TRUE(sameTime(record->resendMaximumDelay, {3, 0}));
    EXPECT_EQ(record->resendCount, 2);

    // A window containing the pending one: a higher count only, the event stands.
    ASSERT_TRUE(resend(w, {0, 0}, {5, 0}, 4, worker()));
    EXPECT_EQ(record->resendCount, 4);
    EXPECT_TRUE(sameTime(record->resendMinimumDelay, {1, 0}));
    EXPECT_TRUE(sameTime(record->resendMaximumDelay, {3, 0}));
    // A window inside the pending one replaces it and moves the same event; a lower count
    // leaves the pending count.
    ASSERT_TRUE(resend(w, {2, 0}, {2, 0}, 1, worker()));
    EXPECT_EQ(record->resendCount, 4);
    EXPECT_TRUE(sameTime(record->resendMinimumDelay, {2, 0}));
    EXPECT_TRUE(sameTime(record->resendMaximumDelay, {2, 0}));

    std::vector<Queued> events = queued();
    ASSERT_EQ(events.size(), 1u) << "a request of the same epoch moves the pending event";
    EXPECT_EQ(memcmp(&events[0].storage.recordWR, &w->recordWR, sizeof(REDAWeakReference)), 0);
    EXPECT_EQ(events[0].storage.epoch, record->resendEpoch);
    for (size_t i = offsetof(PRESPsServiceEndpointEventStorage, epoch) + sizeof(uint32_t);
         i < events[0].octets.size(); ++i) {
        EXPECT_EQ(events[0].octets[i], 0) << "octet " << i;
    }
    EXPECT_TRUE(sameTime(events[0].time, now));
    EXPECT_TRUE(sameTime(events[0].snooze, {2, 0}));  // no span to draw from

    // The service moves the epoch (as it does when it resets the writer's re-send state): the
    // old event, which will fall silent, stays, and the new request gets an event of its own.
    record->resendCount = 0;  // as after the last send of the pending request
    ASSERT_TRUE(resend(w, {1, 0}, {3, 0}, 2, worker()));
    record->resendCount = 0;
    ++record->resendEpoch;
    ASSERT_TRUE(resend(w, {1, 0}, {3, 0}, 2, worker()));
    events = queued();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].storage.epoch, events[1].storage.epoch);
    for (const Queued &event : events) {
        EXPECT_GE(QAVClockTime_compare(&event.snooze, &record->resendMinimumDelay), 0);
        EXPECT_LE(QAVClockTime_compare(&event.snooze, &record->resendMaximumDelay), 0);
    }
}

// A request for a first re-send at once moves the pending event of the same epoch to now
// without a snooze, even when its window contains the pending one; the rest of the re-sends
// keep the window (the event reschedules itself from it after each send).
TEST_F(PsWriterResendTest, AFirstResendAtOnceMovesThePendingEventToNow) {
    PRESPsWriter *w = writerOf(PRES_RELIABILITY_RELIABLE, PRES_LIVELINESS_AUTOMATIC);
    ASSERT_NE(w, nullptr);
    PRESPsServiceWriterRW *record = recordOf(w);
    setNow(3000);
    ASSERT_TRUE(resend(w, {1, 0}, {3, 0}, 2, worker()));
    const QAVClockTime now = setNow(3500);
    int32_t failReason = 0;
    const QAVClockTime minimum = {1, 0};
    const QAVClockTime maximum = {3, 0};
    ASSERT_TRUE(PRESPsWriter_resendAtOnce(w, &failReason, &minimum, &maximum, 5, worker()));
    EXPECT_EQ(failReason, FAIL_ERROR);
    EXPECT_EQ(record->resendCount, 5);
    EXPECT_TRUE(sameTime(record->resendMinimumDelay, minimum));
    EXPECT_TRUE(sameTime(record->resendMaximumDelay, maximum));
    EXPECT_TRUE(sameTime(record->lastLivelinessAssertionTime, now));
    const std::vector<Queued> events = queued();
    ASSERT_EQ(events.size(), 1u) << "the pending event moves";
    EXPECT_TRUE(sameTime(events[0].time, now));
    EXPECT_TRUE(sameTime(events[0].snooze, QAVClockTime_ZERO));
    // A request for nothing stays one.
    const QAVClockTime zero = QAVClockTime_ZERO;
    EXPECT_TRUE(PRESPsWriter_resendAtOnce(w, nullptr, &minimum, &zero, 3, worker()));
    EXPECT_TRUE(queued().empty());
}

// A request for nothing (maximum delay zero, or count 0) changes nothing, not even the write time.
TEST_F(PsWriterResendTest, ARequestForNothingChangesNothing) {
    PRESPsWriter *w = writerOf(PRES_RELIABILITY_RELIABLE, PRES_LIVELINESS_AUTOMATIC);
    ASSERT_NE(w, nullptr);
    PRESPsServiceWriterRW *record = recordOf(w);
    const QAVClockTime written = record->lastLivelinessAssertionTime;
    setNow(4000);
    EXPECT_TRUE(resend(w, {1, 0}, {0, 0}, 3, worker()));
    EXPECT_TRUE(resend(w, {1, 0}, {3, 0}, 0, worker()));
    EXPECT_EQ(record->resendCount, 0);
    EXPECT_TRUE(sameTime(record->lastLivelinessAssertionTime, written));
    EXPECT_TRUE(queued().empty());
}

// An event generator that refuses every post.
int RefusingGenerator_postEvent(QAVEventGenerator *, const QAVClockTime *, const QAVClockTime *,
                                QAVEventGeneratorListener *, const void *, int32_t) {
    return 0;
}

// When the event cannot be posted the request fails with "!add event", and the pending window
// and count stay what the live event was scheduled with.
TEST_F(PsWriterResendTest, AFailedPostKeepsThePendingWindowAndCount) {
    PRESPsWriter *w = writerOf(PRES_RELIABILITY_RELIABLE, PRES_LIVELINESS_AUTOMATIC);
    ASSERT_NE(w, nullptr);
    PRESPsServiceWriterRW *record = recordOf(w);
    ASSERT_TRUE(resend(w, {4, 0}, {6, 0}, 2, worker()));
    QAVEventGenerator refusing = {RefusingGenerator_postEvent};
    LogCapture capture;
    {
        Restore<QAVEventGenerator *> generator(&service()->facade->eventGenerator);
        service()->facade->eventGenerator = &refusing;
        int32_t failReason = 0;
        EXPECT_FALSE(resend(w, {1, 0}, {2, 0}, 9, worker(), &failReason));
        EXPECT_EQ(failReason, FAIL_ERROR);
    }
    EXPECT_TRUE(capture.contains("PRESPsWriter_resend:!add event\n")) << capture.text();
    EXPECT_EQ(record->resendCount, 2);
    EXPECT_TRUE(sameTime(record->resendMinimumDelay, {4, 0}));
    EXPECT_TRUE(sameTime(record->resendMaximumDelay, {6, 0}));
    EXPECT_EQ(queued().size(), 1u);
}

// A writer being destroyed refuses the operations that need it alive; its area cannot be had.
TEST_F(PsWriterLivelinessTest, AWriterNotAliveRefusesTheOperations) {
    PRESPsWriter *w = writerOf(PRES_RELIABILITY_RELIABLE, PRES_LIVELINESS_MANUAL_BY_TOPIC);
    ASSERT_NE(w, nullptr);
    Restore<int32_t> state(&w->head.state);
    w->head.state = PRES_ENTITY_STATE_BEING_DESTROYED;
    LogCapture capture;
    int32_t failReason = 0;
    const QAVClockTime one = {1, 0};
    EXPECT_FALSE(PRESPsWriter_assertLiveliness(w, &failReason, worker()));
    EXPECT_FALSE(PRESPsWriter_resend(w, &failReason, &one, &one, 1, worker()));
    EXPECT_EQ(PRESPsWriter_getEA(w, worker()), nullptr);
    EXPECT_FALSE(PRESPsWriter_lock(w, worker()));
    EXPECT_EQ(PRESPsWriter_getMatchedDestinations(w, nullptr, worker()), 0);
    EXPECT_TRUE(capture.contains("PRESPsWriter_assertLiveliness:pres psWriter already destroyed\n"))
        << capture.text();
    EXPECT_TRUE(capture.contains("PRESPsWriter_lock:!take semaphore\n"));
}

// A worker of the participant's factory for a second thread, destroyed when it goes.
class OtherWorker {
public:
    explicit OtherWorker(REDAWorkerFactory *factory)
        : factory_(factory), worker(REDAWorkerFactory_createWorker(factory, "other")) {}
    ~OtherWorker() {
        if (worker != nullptr) {
            REDAWorkerFactory_destroyWorker(factory_, worker);
        }
    }
    OtherWorker(const OtherWorker &) = delete;
    OtherWorker &operator=(const OtherWorker &) = delete;

private:
    REDAWorkerFactory *factory_;

public:
    REDAWorker *worker;
};

// Locking the writer holds its record's area across calls: the holder's own operations still
// run (the area is re-entrant for it), another thread's operation on the writer waits until the
// holder unlocks.
TEST_F(PsWriterLivelinessTest, ALockedWriterMakesOtherThreadsWait) {
    PRESPsWriter *w = writerOf(PRES_RELIABILITY_RELIABLE, PRES_LIVELINESS_AUTOMATIC);
    ASSERT_NE(w, nullptr);
    OtherWorker other(f.base.workerFactory);
    ASSERT_NE(other.worker, nullptr);
    ASSERT_TRUE(PRESPsWriter_lock(w, worker()));
    int32_t failReason = 0;
    EXPECT_TRUE(PRESPsWriter_assertLiveliness(w, &failReason, worker()));
    std::atomic<bool> asserted{false};
    std::thread asserting([&] { asserted = PRESPsWriter_assertLiveliness(w, nullptr, other.worker); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(asserted.load()) << "another thread went past the lock";
    EXPECT_TRUE(PRESPsWriter_unlock(w, worker()));
    asserting.join();
    EXPECT_TRUE(asserted.load());
}

// Records of "pres writer matching remote reader", put in and taken out again by the test.
class MatchRecords {
public:
    MatchRecords(PRESPsService *service, REDAWorker *worker) : service_(service), worker_(worker) {}
    ~MatchRecords() {
        REDACursor *cursor = start();
        if (cursor == nullptr) {
            return;
        }
        for (const PRESPsServiceWriterMatchKey &key : keys_) {
            if (REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
                REDACursor_removeRecord(cursor, nullptr, nullptr);
            }
        }
        REDACursor_finish(cursor);
    }
    MatchRecords(const MatchRecords &) = delete;
    MatchRecords &operator=(const MatchRecords &) = delete;

    bool add(uint32_t readerObjectId, uint32_t writerObjectId, uint32_t state, int32_t matched) {
        const PRESPsServiceWriterMatchKey key = {{0x11, 0x22, 0x33, readerObjectId}, writerObjectId};
        const PRESPsServiceWriterMatchRO ro = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID};
        PRESPsServiceWriterMatchRW rw = {};
        rw.state = state;
        rw.matched = matched;
        REDACursor *cursor = start();
        const bool added =
            cursor != nullptr && REDACursor_assertRecordWithReadWriteArea(cursor, nullptr, nullptr, nullptr,
                                                                          &key, &ro, &rw, nullptr);
        if (cursor != nullptr) {
            REDACursor_finish(cursor);
        }
        if (added) {
            keys_.push_back(key);
        }
        return added;
    }

private:
    REDACursor *start() {
        return PRESPsService_startCursor(&service_->writerMatchingRemoteReaderTable, 1,
                                         PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE, true, "test",
                                         worker_);
    }
    PRESPsService *service_;
    REDAWorker *worker_;
    std::vector<PRESPsServiceWriterMatchKey> keys_;
};

// Listing the matched readers gives the GUID of every active, matched record of this writer,
// most significant octet first, and skips the records of other writers, inactive ones and
// those whose match is not complete; the count is the service's remote-reader count.
TEST_F(PsWriterLivelinessTest, ListingMatchesSkipsOtherWritersAndIncompleteMatches) {
    PRESPsWriter *w = writerOf(PRES_RELIABILITY_RELIABLE, PRES_LIVELINESS_AUTOMATIC);
    ASSERT_NE(w, nullptr);
    const uint32_t writerId = w->head.guid.objectId;
    MatchRecords records(service(), worker());
    ASSERT_TRUE(records.add(0xA07, writerId, PRES_MATCH_STATE_ACTIVE, 1));
    ASSERT_TRUE(records.add(0xB07, writerId, PRES_MATCH_STATE_ACTIVE, 0));
    ASSERT_TRUE(records.add(0xC07, writerId + 0x100, PRES_MATCH_STATE_ACTIVE, 1));
    ASSERT_TRUE(records.add(0xD07, writerId, PRES_MATCH_STATE_INACTIVE, 1));
    ASSERT_TRUE(records.add(0xE07, writerId, PRES_MATCH_STATE_ACTIVE, 1));

    REDACursor *iterator = nullptr;
    int32_t count = -1;
    ASSERT_TRUE(PRESPsWriter_beginGetMatchingPsReaders(w, &iterator, &count, worker()));
    EXPECT_EQ(count, service()->count[PRES_PS_SERVICE_REMOTE_READER]);
    std::vector<uint32_t> listed;
    PRESInstanceHandle handle = {};
    int32_t failReason = 0;
    while (PRESPsWriter_getNextMatchingPsReader(w, &failReason, iterator, &handle, worker())) {
        EXPECT_EQ(handle.isValid, 1);
        EXPECT_EQ(handle.keyHash.length, 16u);
        EXPECT_EQ(handle.keyHash.value[3], 0x11);
        EXPECT_EQ(handle.keyHash.value[11], 0x33);
        listed.push_back((uint32_t)handle.keyHash.value[12] << 24 | (uint32_t)handle.keyHash.value[13] << 16 |
                         (uint32_t)handle.keyHash.value[14] << 8 | handle.keyHash.value[15]);
    }
    EXPECT_TRUE(PRESPsWriter_endGetMatchingPsReaders(w, iterator, worker()));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<uint32_t>{0xA07, 0xE07}));
}

// The destinations of the best-effort engine writer of the first session come first, then,
// for a reliable writer, the reliable one's behind them; with no array they are only counted.
TEST_F(PsWriterLivelinessTest, MatchedDestinationsAreThoseOfBothEngineWriters) {
    struct Case {
        const char *name;
        int32_t reliability;
        int32_t expected;
        std::vector<uint32_t> ports;
    } cases[] = {
        {"reliable", PRES_RELIABILITY_RELIABLE, 5, {100, 101, 200, 201, 202}},
        {"best effort", PRES_RELIABILITY_BEST_EFFORT, 2, {100, 101}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsWriter *w = writerOf(c.reliability, PRES_LIVELINESS_AUTOMATIC);
        ASSERT_NE(w, nullptr);
        EngineSwap swap(service());
        RecordingEngine bew, srw;
        bew.destinations = 2;
        bew.firstPort = 100;
        srw.destinations = 3;
        srw.firstPort = 200;
        service()->beWriterService = &bew.table;
        service()->srWriterService = &srw.table;
        EXPECT_EQ(PRESPsWriter_getMatchedDestinations(w, nullptr, worker()), c.expected);
        QAVNetioLocator locators[8] = {};
        ASSERT_EQ(PRESPsWriter_getMatchedDestinations(w, locators, worker()), c.expected);
        std::vector<uint32_t> ports;
        for (int32_t i = 0; i < c.expected; ++i) {
            ports.push_back(locators[i].port);
        }
        EXPECT_EQ(ports, c.ports);
    }
}

}  // namespace
}  // namespace prestest
