// A reader's wait for historical data, its matched-publication list and the last received
// sequence number, on readers enabled through a real service. The matches are records of
// "pres reader matching remote writer" made by hand as linking leaves them, each with a real
// writer queue of the reader's collator or keyless queue, and the reception path is the service's reader callbacks, called as the
// engine calls them. The last test runs the whole road between two participants.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/reader/ps_reader.h"
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_historical.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_reader_listener.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_reader_fixture.h"
#include "pres/tests/ps_reader_listener_fakes.h"

namespace prestest {
namespace {

REDASequenceNumber sn(int64_t value) {
    REDASequenceNumber number;
    REDASequenceNumber_fromInt64(&number, value);
    return number;
}

constexpr PRESPsServiceRemoteEndpointKey WRITER_A = {0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C, 0x00001002};
constexpr PRESPsServiceRemoteEndpointKey WRITER_B = {0x01020304, 0x05060708, 0x090A0B0C, 0x00002102};
constexpr QAVClockTime NO_WAIT = {0, 0};
constexpr QAVClockTime SHORT_WAIT = {0, 0x0CCCCCCC};  // 50 ms
constexpr QAVClockTime LONG_WAIT = {20, 0};

// One match record, as linking leaves it.
struct MatchSpec {
    PRESPsServiceRemoteEndpointKey writer = WRITER_A;
    int32_t channel = 0;
    uint32_t state = PRES_MATCH_STATE_ACTIVE;
    int32_t matched = 1;
    int32_t firstChannel = 1;
    REDASequenceNumber announced = REDA_SEQUENCE_NUMBER_UNKNOWN;
};

struct Match {
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    PRESPsServiceReaderMatchRW *rw = nullptr;
};

class PsReaderHistoricalTest : public PsReaderTest {
protected:
    void SetUp() override {
        PsReaderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        psReaderListenerFakes().reset();
    }

    // An enabled reader of the kind with the reliability and durability given.
    PRESPsServiceReaderRW *reader(MIGEntityId kind, bool reliable = true,
                                  int32_t durability = PRES_DURABILITY_TRANSIENT_LOCAL) {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.reliability.kind = reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
        property.durability.kind = durability;
        PRESLocalEndpoint *endpoint = create(subscriber, kind, &property);
        if (endpoint == nullptr || !table()->enableLocalEndpoint(table(), nullptr, endpoint, worker())) {
            ADD_FAILURE() << "reader of kind " << kind;
            return nullptr;
        }
        return readerRecord(endpoint);
    }

    // The match of the reader with a remote writer's channel, made under the reader's area.
    Match match(PRESPsServiceReaderRW *r, const MatchSpec &spec) {
        Match made;
        REDACursor *readers = PRESPsService_startCursor(
            &service()->readerTable, 0, PRES_PS_SERVICE_READER_TABLE, false, "test", worker());
        REDAExclusiveArea *readerArea = nullptr;
        if (readers != nullptr && REDACursor_gotoWeakReference(readers, nullptr, &r->handle->recordWR)) {
            readerArea = REDACursor_getRecordExclusiveArea(readers);
        }
        if (readers != nullptr) {
            REDACursor_finish(readers);
        }
        REDACursor *cursor = PRESPsService_startCursor(&service()->readerMatchingRemoteWriterTable, 0,
                                                       PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE,
                                                       true, "test", worker());
        if (readerArea == nullptr || cursor == nullptr) {
            ADD_FAILURE() << "no match table";
            return made;
        }
        PRESPsServiceReaderMatchKey key = {spec.writer, r->handle->head.guid.objectId};
        key.channelWriterGuid.objectId += (uint32_t)spec.channel << 8;
        const PRESPsServiceReaderMatchRO readOnly = {r->handle->recordWR, REDA_WEAK_REFERENCE_INVALID, 0, 0};
        int existed = 0;
        made.rw = static_cast<PRESPsServiceReaderMatchRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &existed, &made.wr, &key, &readOnly, readerArea));
        EXPECT_NE(made.rw, nullptr);
        if (made.rw != nullptr) {
            made.rw->state = spec.state;
            made.rw->matched = spec.matched;
            made.rw->firstChannel = spec.firstChannel;
            made.rw->remoteWriterGuid = spec.writer;
            made.rw->awaitedSn = spec.announced;
            made.rw->committedSn = REDA_SEQUENCE_NUMBER_ZERO;
            const MIGGuid guid = PRESPsServiceRemoteEndpointKey_toGuid(key.channelWriterGuid);
            const MIGGuid noVirtualGuid = {};
            const QAVClockTime infinite = QAVClockTime_INFINITE;
            const PRESDurabilityQosPolicy durability = {};
            int32_t failReason = 0;
            REDASequenceNumber firstSn = {};
            if (r->collator != nullptr) {
                made.rw->keyedWriterQueue = PRESCstReaderCollator_getRemoteWriterQueue(
                    r->collator, &failReason, &firstSn, &guid, &noVirtualGuid, &infinite, &durability, 0, 0);
                EXPECT_NE(made.rw->keyedWriterQueue, nullptr);
            } else {
                made.rw->keylessWriterQueue = PRESPsReaderQueue_getRemoteWriterQueue(
                    r->queue, &failReason, &firstSn, &guid, &noVirtualGuid, &infinite, &durability, 0, 0);
                EXPECT_NE(made.rw->keylessWriterQueue, nullptr);
            }
        }
        REDACursor_finish(cursor);
        return made;
    }

    // The engine's report that everything up to upTo of the match's writer is committed, and its
    // first HEARTBEAT announcing lastSn: the reception path of a waiting reader.
    int commitData(const Match &m, int64_t upTo) {
        COMMENDReaderSampleListener *listener = &service()->readerSampleListener;
        const REDASequenceNumber committed = sn(upTo);
        const QAVClockTime time = {70, 0};
        const COMMENDPresHandle handle = {m.wr, 0};
        return listener->onCommitData(listener, &committed, 0, &time, &handle, worker());
    }
    int firstHeartbeat(const Match &m, int64_t lastSn) {
        COMMENDReaderActivityListener *listener = &service()->readerActivityListener;
        const REDASequenceNumber last = sn(lastSn);
        const COMMENDPresHandle handle = {m.wr, 0};
        return listener->onFirstHeartbeat(listener, &handle, &last, worker());
    }

    // Whether a thread is registered as the reader's waiter within the bound (read under the lock).
    bool waiterRegistered(PRESPsServiceReaderRW *r) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (!PRESPsReader_lock(r->handle, worker())) {
                return false;
            }
            const bool registered = r->historicalDataSemaphore != nullptr;
            PRESPsReader_unlock(r->handle, worker());
            if (registered) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    static bool wait(PRESPsServiceReaderRW *r, int32_t *reason, const QAVClockTime &maxWait, REDAWorker *w) {
        return PRESPsReader_waitForHistoricalData(r->handle, reason, &maxWait, w);
    }
    bool wait(PRESPsServiceReaderRW *r, int32_t *reason, const QAVClockTime &maxWait) {
        return wait(r, reason, maxWait, worker());
    }

    // The publications listed for the reader, as the C API walks them.
    std::vector<PRESInstanceHandle> listed(PRESPsServiceReaderRW *r, int32_t *sizeHint = nullptr) {
        std::vector<PRESInstanceHandle> handles;
        REDACursor *iterator = nullptr;
        int32_t hint = -1;
        if (!PRESPsReader_beginGetMatchingPsWriters(r->handle, &iterator, &hint, worker())) {
            ADD_FAILURE() << "begin";
            return handles;
        }
        PRESInstanceHandle handle = {};
        while (PRESPsReader_getNextMatchingPsWriter(r->handle, nullptr, iterator, &handle, worker())) {
            handles.push_back(handle);
        }
        EXPECT_TRUE(PRESPsReader_endGetMatchingPsWriters(r->handle, iterator, worker()));
        if (sizeHint != nullptr) {
            *sizeHint = hint;
        }
        return handles;
    }

};

// A thread with a worker of its own that waits for a reader's historical data.
class HistoricalWaiter {
public:
    HistoricalWaiter(REDAWorkerFactory *factory, PRESPsServiceReaderRW *reader) : factory_(factory) {
        worker_ = REDAWorkerFactory_createWorker(factory, "historical waiter");
        if (worker_ == nullptr) {
            return;
        }
        thread_ = std::thread([this, reader] {
            const QAVClockTime bound = LONG_WAIT;
            result_ = PRESPsReader_waitForHistoricalData(reader->handle, &reason_, &bound, worker_);
            done_ = true;
        });
    }
    ~HistoricalWaiter() {
        join();
        if (worker_ != nullptr) {
            REDAWorkerFactory_destroyWorker(factory_, worker_);
        }
    }
    bool started() const { return worker_ != nullptr; }
    bool done() const { return done_; }
    bool join() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return result_;
    }
    int32_t reason() const { return reason_; }

private:
    REDAWorkerFactory *factory_;
    REDAWorker *worker_ = nullptr;
    std::thread thread_;
    std::atomic<bool> done_{false};
    bool result_ = false;
    int32_t reason_ = 0;
};

// ---- historical data ----

// Nothing to wait for: a reader that keeps no history, or whose matched writers have nothing
// outstanding, succeeds at once (with no time to wait at all).
TEST_F(PsReaderHistoricalTest, AWaitWithNothingOutstandingSucceedsAtOnce) {
    struct Case {
        const char *name;
        bool reliable;
        int32_t durability;
        std::vector<MatchSpec> matches;
        int64_t committed;  // the writer queues' committed number
    };
    MatchSpec announced10;
    announced10.announced = sn(10);
    MatchSpec unmatched;
    unmatched.matched = 0;
    MatchSpec inactive;
    inactive.state = PRES_MATCH_STATE_INACTIVE;
    const MatchSpec unknown;  // announcement not heard yet
    const Case cases[] = {
        {"best effort", false, PRES_DURABILITY_TRANSIENT_LOCAL, {unknown}, 0},
        {"volatile", true, PRES_DURABILITY_VOLATILE, {unknown}, 0},
        {"no matched writer", true, PRES_DURABILITY_TRANSIENT_LOCAL, {}, 0},
        {"announced samples committed", true, PRES_DURABILITY_TRANSIENT_LOCAL, {announced10}, 11},
        {"unmatched and inactive writers", true, PRES_DURABILITY_TRANSIENT_LOCAL, {unmatched, inactive}, 0},
    };
    for (MIGEntityId kind : {PRES_ENTITY_KIND_READER_WITH_KEY, PRES_ENTITY_KIND_READER_NO_KEY}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (kind == PRES_ENTITY_KIND_READER_NO_KEY ? ", keyless" : ", keyed"));
            PRESPsServiceReaderRW *r = reader(kind, c.reliable, c.durability);
            ASSERT_NE(r, nullptr);
            for (const MatchSpec &spec : c.matches) {
                const Match m = match(r, spec);
                ASSERT_NE(m.rw, nullptr);
                if (c.committed > 0) {
                    ASSERT_EQ(commitData(m, c.committed), 1);
                }
            }
            int32_t reason = 0;
            EXPECT_TRUE(wait(r, &reason, NO_WAIT)) << std::hex << reason;
            EXPECT_EQ(r->historicalDataSemaphore, nullptr);
        }
    }
}

// A writer whose announced samples are not all committed keeps the wait until its time is up;
// a wait that timed out leaves the writers to be counted again, so the next one does not succeed
// while the data is still missing, and one after the data came in does.
TEST_F(PsReaderHistoricalTest, ATimedOutWaitDoesNotLetTheNextOneSucceedWhileDataIsMissing) {
    for (MIGEntityId kind : {PRES_ENTITY_KIND_READER_WITH_KEY, PRES_ENTITY_KIND_READER_NO_KEY}) {
        SCOPED_TRACE(kind == PRES_ENTITY_KIND_READER_NO_KEY ? "keyless" : "keyed");
        psReaderListenerFakes().reset();
        PRESPsServiceReaderRW *r = reader(kind);
        ASSERT_NE(r, nullptr);
        MatchSpec spec;
        spec.announced = sn(10);
        const Match m = match(r, spec);
        ASSERT_NE(m.rw, nullptr);
        ASSERT_EQ(commitData(m, 5), 1);

        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            int32_t reason = 0;
            EXPECT_FALSE(wait(r, &reason, SHORT_WAIT));
            EXPECT_EQ(reason, PRES_RETCODE_TIMEOUT);
            EXPECT_EQ(r->historicalDataSemaphore, nullptr) << "the waiter is cleared";
            EXPECT_EQ(r->pendingHistoricalWriters, 0);
        }

        // The data comes in while nobody waits: the next wait counts it done.
        ASSERT_EQ(commitData(m, 11), 1);
        int32_t reason = 0;
        EXPECT_TRUE(wait(r, &reason, NO_WAIT)) << std::hex << reason;

        // Once seen in, the reader's historical data is done: a writer matched later is not awaited.
        MatchSpec late;
        late.writer = WRITER_B;
        ASSERT_NE(match(r, late).rw, nullptr);
        EXPECT_TRUE(wait(r, &reason, NO_WAIT)) << std::hex << reason;
    }
}

// The waiting thread sleeps until the reception path has counted every outstanding writer done:
// one whose announcement arrives with its data already committed, one whose data is committed
// later. Meanwhile a second wait on the same reader fails at once.
TEST_F(PsReaderHistoricalTest, TheWaitEndsWhenTheReceptionPathHasCommittedEveryWritersHistory) {
    PRESPsServiceReaderRW *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY);
    ASSERT_NE(r, nullptr);
    MatchSpec first;  // announcement not heard yet
    MatchSpec second;
    second.writer = WRITER_B;
    second.announced = sn(4);
    const Match a = match(r, first);
    const Match b = match(r, second);
    ASSERT_NE(a.rw, nullptr);
    ASSERT_NE(b.rw, nullptr);
    ASSERT_EQ(commitData(a, 8), 1);  // before anyone waits: nothing counted

    HistoricalWaiter waiter(f.base.workerFactory, r);
    ASSERT_TRUE(waiter.started());
    ASSERT_TRUE(waiterRegistered(r));

    int32_t reason = 0;
    EXPECT_FALSE(wait(r, &reason, NO_WAIT)) << "one waiter per reader";
    EXPECT_EQ(reason, PRES_RETCODE_ERROR);

    EXPECT_EQ(firstHeartbeat(a, 7), 1);  // its seven samples are in already
    EXPECT_EQ(commitData(b, 3), 1);      // not yet past what it announced
    EXPECT_FALSE(waiter.done());
    EXPECT_EQ(commitData(b, 5), 1);
    EXPECT_TRUE(waiter.join()) << std::hex << waiter.reason();
    EXPECT_EQ(r->historicalDataSemaphore, nullptr);
}

// A reader destroyed while a thread waits wakes the thread, which reports it no longer enabled.
TEST_F(PsReaderHistoricalTest, AReaderDestroyedDuringTheWaitEndsItAsNotEnabled) {
    PRESPsServiceReaderRW *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(match(r, MatchSpec()).rw, nullptr);
    HistoricalWaiter waiter(f.base.workerFactory, r);
    ASSERT_TRUE(waiter.started());
    ASSERT_TRUE(waiterRegistered(r));

    PRESLocalEndpoint *endpoint = &r->handle->head;
    ASSERT_TRUE(table()->destroyLocalEndpoint(table(), nullptr, subscriber, endpoint, worker()));
    EXPECT_FALSE(waiter.join());
    EXPECT_EQ(waiter.reason(), PRES_RETCODE_NOT_ENABLED);
}

// ---- matched publications ----

// Each remote writer matched and linked with this reader is listed once, by its GUID (most
// significant octet first); other channels' matches, unmatched or inactive writers and other
// readers' matches are not.
TEST_F(PsReaderHistoricalTest, TheMatchedPublicationsAreTheLinkedMatchesOfThisReader) {
    PRESPsServiceReaderRW *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY);
    PRESPsServiceReaderRW *other = reader(PRES_ENTITY_KIND_READER_WITH_KEY);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(listed(r).empty()) << "no matches: the first step ends the list";

    MatchSpec b;
    b.writer = WRITER_B;
    MatchSpec secondChannel;
    secondChannel.channel = 1;
    secondChannel.firstChannel = 0;
    MatchSpec unmatched;
    unmatched.writer = {7, 7, 7, 0x102};
    unmatched.matched = 0;
    MatchSpec inactive;
    inactive.writer = {8, 8, 8, 0x102};
    inactive.state = PRES_MATCH_STATE_INACTIVE;
    MatchSpec othersOnly;
    othersOnly.writer = {9, 9, 9, 0x102};
    for (const MatchSpec &spec : {MatchSpec(), b, secondChannel, unmatched, inactive}) {
        ASSERT_NE(match(r, spec).rw, nullptr);
    }
    ASSERT_NE(match(other, othersOnly).rw, nullptr);

    const std::vector<PRESInstanceHandle> handles = listed(r);
    ASSERT_EQ(handles.size(), 2u);
    const unsigned char a[16] = {0x0A, 0x0A, 0x0A, 0x0A, 0x0B, 0x0B, 0x0B, 0x0B,
                                 0x0C, 0x0C, 0x0C, 0x0C, 0x00, 0x00, 0x10, 0x02};
    const unsigned char bOctets[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x00, 0x00, 0x21, 0x02};
    int found = 0;
    for (const PRESInstanceHandle &h : handles) {
        EXPECT_EQ(h.isValid, 1);
        EXPECT_EQ(h.keyHash.length, 16u);
        found += memcmp(h.keyHash.value, a, 16) == 0 ? 1 : 0;
        found += memcmp(h.keyHash.value, bOctets, 16) == 0 ? 2 : 0;
    }
    EXPECT_EQ(found, 3) << "each of the two writers once";
}

// ---- last received sequence number ----

TEST_F(PsReaderHistoricalTest, TheLastReceivedNumberIsRefusedAsAPreconditionWhereItCannotApply) {
    LogCapture capture(&QAVLog_g_maskPres);
    PRESPsServiceReaderRW *bestEffort = reader(PRES_ENTITY_KIND_READER_WITH_KEY, false);
    PRESPsServiceReaderRW *reliable = reader(PRES_ENTITY_KIND_READER_WITH_KEY);
    ASSERT_NE(bestEffort, nullptr);
    ASSERT_NE(reliable, nullptr);
    const MIGGuid writer = PRESPsServiceRemoteEndpointKey_toGuid(WRITER_A);
    const REDASequenceNumber five = sn(5);
    const REDASequenceNumber negative = {-1, 0};

    struct Case {
        const char *name;
        PRESPsServiceReaderRW *reader;
        const REDASequenceNumber *sn;
        const char *logged;
    };
    const Case cases[] = {
        {"best-effort reader", bestEffort, &five, "PRESPsReader_setLastReceivedSn:!reliable reader\n"},
        {"writer unknown to the engine", reliable, &five,
         "PRESPsReader_setLastReceivedSn:!set last received sequence number in reader\n"},
        {"negative number", reliable, &negative,
         "PRESPsReader_setLastReceivedSn:!set last received sequence number in reader\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        int32_t reason = 0;
        EXPECT_FALSE(PRESPsReader_setLastReceivedSn(c.reader->handle, &reason, &writer, 0, c.sn, worker()));
        EXPECT_EQ(reason, PRES_RETCODE_READER_PRECONDITION_NOT_MET);
        EXPECT_TRUE(capture.contains(c.logged));
    }
}

// ---- with a real remote writer ----

// Two participants over loopback: reliable transient-local writers on one side, a reliable
// transient-local reader on the other.
class PsReaderHistoricalEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        ASSERT_TRUE(logger.ok());
        // One pair of ports per test (the reading side's is the next): ctest runs the tests in
        // parallel processes in one namespace.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const uint32_t port = test == "ALateReaderHasTheWritersHistoryOnceTheWaitSucceeds" ? 24930 : 24940;
        writing = std::make_unique<PsEndToEndParticipant>(0x21, port);
        reading = std::make_unique<PsEndToEndParticipant>(0x22, port + 1);
        ASSERT_TRUE(writing->start(Pair_plugin()));
        ASSERT_TRUE(reading->start(PsEndToEnd_readerPlugin()));
        ASSERT_TRUE(writing->announceParticipantTo(*reading));
        ASSERT_TRUE(reading->announceParticipantTo(*writing));
    }
    void TearDown() override {
        reading.reset();
        writing.reset();
    }

    PRESLocalEndpoint *writer(PsEndToEndWriterSpy *spy) {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
        property.history = {PRES_HISTORY_KEEP_LAST, 1, 8};
        property.resourceLimits = {64, 64, -1, 8, 8, -1, 8, 1};
        // Quick repairs: a late reader is told of the history within 50 ms.
        property.protocol.heartbeatPeriod = {0, 0x0CCCCCCC};
        property.protocol.lateJoinerHeartbeatPeriod = {0, 0x0CCCCCCC};
        property.protocol.maxHeartbeatRetries = -1;
        return writing->writer(property, spy);
    }
    PRESLocalEndpoint *reader() {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
        property.history = {PRES_HISTORY_KEEP_LAST, 1, 16};
        property.resourceLimits = {64, 64, -1, 8, 8, -1, 16, 1};
        return reading->reader(property, &readerSpy);
    }
    // Writes {id, value} through the writer's write operation.
    bool write(PRESLocalEndpoint *w, int32_t id, int32_t value) {
        pairs.push_back(std::make_unique<Pair>(Pair{id, value}));
        return PsEndToEnd_write(*writing, w, pairs.back().get());
    }
    // Each endpoint asserted on the other side; true once the reader has matched that many writers.
    bool connect(PRESLocalEndpoint *w, PRESLocalEndpoint *r, int32_t matchedWriters) {
        return writing->announceTo(*reading, w) && reading->announceTo(*writing, r) &&
               readerSpy.matches.waitFor(matchedWriters);
    }

    PsEndToEndLogger logger;
    std::unique_ptr<PsEndToEndParticipant> writing;
    std::unique_ptr<PsEndToEndParticipant> reading;
    PsEndToEndReaderSpy readerSpy;
    std::vector<std::unique_ptr<Pair>> pairs;
};

// A late reader waits for the history the writer kept; when the wait succeeds every sample of it
// is in the reader's queue. The writer is the reader's one matched publication, and since the
// reader has received from it, the engine refuses a last received number for it.
TEST_F(PsReaderHistoricalEndToEndTest, ALateReaderHasTheWritersHistoryOnceTheWaitSucceeds) {
    PsEndToEndWriterSpy writerSpy;
    PRESLocalEndpoint *writerEndpoint = writer(&writerSpy);
    ASSERT_NE(writerEndpoint, nullptr);
    for (int32_t i = 1; i <= 5; ++i) {
        ASSERT_TRUE(write(writerEndpoint, i, 100 + i)) << i;
    }
    PRESLocalEndpoint *readerEndpoint = reader();
    ASSERT_NE(readerEndpoint, nullptr);
    ASSERT_TRUE(connect(writerEndpoint, readerEndpoint, 1));

    auto *handle = reinterpret_cast<PRESPsReader *>(readerEndpoint);
    REDAWorker *w = reading->worker();
    int32_t reason = 0;
    ASSERT_TRUE(PRESPsReader_waitForHistoricalData(handle, &reason, &LONG_WAIT, w)) << std::hex << reason;
    std::vector<PsEndToEndTaken> taken;
    ASSERT_TRUE(PsEndToEnd_take(*reading, readerEndpoint, &taken));
    EXPECT_EQ(PsEndToEnd_numbers(taken), (std::vector<int64_t>{1, 2, 3, 4, 5}));

    REDACursor *iterator = nullptr;
    int32_t sizeHint = 0;
    ASSERT_TRUE(PRESPsReader_beginGetMatchingPsWriters(handle, &iterator, &sizeHint, w));
    PRESInstanceHandle publication = {};
    EXPECT_TRUE(PRESPsReader_getNextMatchingPsWriter(handle, nullptr, iterator, &publication, w));
    PRESInstanceHandle beyond = {};
    EXPECT_FALSE(PRESPsReader_getNextMatchingPsWriter(handle, nullptr, iterator, &beyond, w));
    EXPECT_TRUE(PRESPsReader_endGetMatchingPsWriters(handle, iterator, w));
    EXPECT_GE(sizeHint, 1);
    const MIGGuid writerGuid = writerEndpoint->guid;
    const PRESInstanceHandle expected = PRESPsService_instanceHandleOfGuid(writerGuid);
    EXPECT_EQ(memcmp(publication.keyHash.value, expected.keyHash.value, 16), 0);
    EXPECT_EQ(publication.isValid, 1);

    const REDASequenceNumber two = sn(2);
    EXPECT_FALSE(PRESPsReader_setLastReceivedSn(handle, &reason, &writerGuid, 0, &two, w));
    EXPECT_EQ(reason, PRES_RETCODE_READER_PRECONDITION_NOT_MET);
}

// The application tells the reader it has a matched writer's samples up to 2 before the writer
// writes: the reader gets only what follows, and a second number for the same writer is refused.
TEST_F(PsReaderHistoricalEndToEndTest, SamplesUpToTheLastReceivedNumberAreNotDeliveredAgain) {
    PsEndToEndWriterSpy writerSpy;
    PRESLocalEndpoint *writerEndpoint = writer(&writerSpy);
    PRESLocalEndpoint *readerEndpoint = reader();
    ASSERT_NE(writerEndpoint, nullptr);
    ASSERT_NE(readerEndpoint, nullptr);
    ASSERT_TRUE(connect(writerEndpoint, readerEndpoint, 1));

    auto *handle = reinterpret_cast<PRESPsReader *>(readerEndpoint);
    REDAWorker *w = reading->worker();
    const MIGGuid writerGuid = writerEndpoint->guid;
    const REDASequenceNumber two = sn(2);
    int32_t reason = 0;
    ASSERT_TRUE(PRESPsReader_setLastReceivedSn(handle, &reason, &writerGuid, 0, &two, w))
        << std::hex << reason;
    EXPECT_FALSE(PRESPsReader_setLastReceivedSn(handle, &reason, &writerGuid, 0, &two, w));
    EXPECT_EQ(reason, PRES_RETCODE_READER_PRECONDITION_NOT_MET);

    for (int32_t i = 1; i <= 4; ++i) {
        ASSERT_TRUE(write(writerEndpoint, i, 100 + i)) << i;
    }
    std::vector<PsEndToEndTaken> taken;
    EXPECT_TRUE(PsEndToEnd_takeUntil(
        *reading, readerEndpoint, &taken,
        [](const std::vector<PsEndToEndTaken> &t) { return !t.empty() && t.back().sn == 4; }));
    EXPECT_EQ(PsEndToEnd_numbers(taken), (std::vector<int64_t>{3, 4}));
}

}  // namespace
}  // namespace prestest
