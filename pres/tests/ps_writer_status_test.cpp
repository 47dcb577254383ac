// What a writer tells of itself, over a real enabled service: its statuses as the listeners keep
// them in its record (each getter returns the change counters and, asked to, clears them and the
// status's bits on the status condition), the counts of its real history, the protocol
// statistics of its real engine writers, and its pending status changes.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commend/srw/srw_service.h"
#include "commend/writer/writer_service.h"
#include "platform/log/advlog.h"
#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/participant/status_condition.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/writer/ps_writer_status.h"

namespace prestest {
namespace {

// The history's callbacks find the calling thread's worker through the logger.
thread_local REDAWorker *t_statusWorker = nullptr;
REDAWorker *PsWriterStatus_getWorker(ADVLOGLoggerWorkerAccessor *) {
    return t_statusWorker;
}
void PsWriterStatus_setWorker(ADVLOGLoggerWorkerAccessor *, REDAWorker *worker) {
    t_statusWorker = worker;
}

class PsWriterStatusTest : public PsEndpointTest {
protected:
    void configure() override { plugin = Pair_plugin(); }
    void SetUp() override {
        PsEndpointTest::SetUp();
        loggerFactory = REDAWorkerFactory_new(4);
        ASSERT_NE(loggerFactory, nullptr);
        const ADVLOGLoggerWorkerAccessor accessor = {PsWriterStatus_getWorker, PsWriterStatus_setWorker,
                                                     nullptr};
        ASSERT_EQ(ADVLOGLogger_init(loggerFactory, &accessor, nullptr, nullptr), 1);
        ADVLOGLogger_setCurrentWorker(worker());
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
        publisher = enabledGroup(true);
        ASSERT_NE(publisher, nullptr);
    }
    void TearDown() override {
        PsEndpointTest::TearDown();
        if (loggerFactory != nullptr) {
            ADVLOGLogger_setCurrentWorker(nullptr);
            ADVLOGLogger_finalize();
            REDAWorkerFactory_delete(loggerFactory);
        }
    }

    // A keyed writer of the test's publisher keeping all of at most 8 samples, for late
    // joiners too (with no reader to acknowledge them they stay); enabled unless asked not to.
    // channels > 0 gives it that many channels (history sessions).
    PRESPsWriter *writer(int32_t reliability, bool enable = true, int32_t channels = 0) {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = reliability;
        property.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {8, 8, -1, 4, 4, -1, -1, 1};
        char filterName[] = "DDSSQL";
        char expression[] = "id > 1";
        std::vector<PRESLocatorFilter> filters(static_cast<size_t>(channels));
        std::vector<PRESLocatorFilterPolicy> policies(static_cast<size_t>(channels));
        for (PRESLocatorFilter &filter : filters) {
            filter = {};
            filter.expression = {(int32_t)sizeof(expression), (int32_t)strlen(expression), expression};
        }
        if (channels > 0) {
            property.locatorFilter = {channels, channels, filters.data(), filterName, 0, 0, nullptr};
            // Channel 0 passes every sample; no filter passes the others any.
            policies[0].passAll = 1;
            property.locatorFilterPolicy = {nullptr, nullptr, nullptr, channels, channels, policies.data()};
        }
        PRESLocalEndpoint *endpoint = create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
        if (endpoint == nullptr ||
            (enable && !table()->enableLocalEndpoint(table(), nullptr, endpoint, worker()))) {
            ADD_FAILURE() << "no writer";
            return nullptr;
        }
        return reinterpret_cast<PRESPsWriter *>(endpoint);
    }
    static PRESPsServiceWriterRW *record(PRESPsWriter *w) {
        return writerRecord(reinterpret_cast<PRESLocalEndpoint *>(w));
    }

    bool write(PRESPsWriter *w, int32_t id, int32_t value) {
        pairs.push_back(std::make_unique<Pair>(Pair{id, value}));
        PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
        const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
        int32_t failReason = 0;
        const bool ok =
            PRESPsWriter_write(w, &failReason, -1, nullptr, nullptr, pairs.back().get(), &params, worker());
        EXPECT_TRUE(ok) << "fail reason " << std::hex << failReason;
        return ok;
    }

    PRESGroup *publisher = nullptr;
    REDAWorkerFactory *loggerFactory = nullptr;
    std::vector<std::unique_ptr<Pair>> pairs;
};

// Puts the writer's endpoint state back on every way out.
class StateGuard {
public:
    StateGuard(PRESPsWriter *writer, int32_t state) : writer_(writer), saved_(writer->head.state) {
        writer_->head.state = state;
    }
    ~StateGuard() { writer_->head.state = saved_; }
    StateGuard(const StateGuard &) = delete;
    StateGuard &operator=(const StateGuard &) = delete;

private:
    PRESPsWriter *writer_;
    int32_t saved_;
};

// One status getter: the change counters it reports (from its output) and the bits it resets.
struct StatusGetterCase {
    const char *name;
    PRESStatusKind bits;
    // Puts changes 1, 2, ... into the status's change counters in the record.
    std::function<void(PRESPsWriterStatusState &)> plant;
    // Calls the getter; the change counters of its output, in the record's order.
    std::function<bool(PRESPsWriter *, bool, std::vector<int32_t> *, REDAWorker *)> get;
    std::vector<int32_t> planted;
};

template <typename Status>
using Getter = bool (*)(PRESPsWriter *, Status *, bool, REDAWorker *);

template <typename Status>
std::function<bool(PRESPsWriter *, bool, std::vector<int32_t> *, REDAWorker *)> getterOf(
    Getter<Status> getter, std::function<std::vector<int32_t>(const Status &)> changes) {
    return [getter, changes](PRESPsWriter *w, bool clear, std::vector<int32_t> *out, REDAWorker *worker) {
        Status status = {};
        const bool ok = getter(w, &status, clear, worker);
        *out = changes(status);
        return ok;
    };
}

std::vector<StatusGetterCase> statusGetterCases() {
    return {
        {"offered deadline missed",
         PRES_STATUS_OFFERED_DEADLINE_MISSED,
         [](PRESPsWriterStatusState &s) {
             s.offeredDeadlineMissed = {5, 1, {}};
         },
         getterOf<PRESDeadlineMissedStatus>(
             PRESPsWriter_getOfferedDeadlineMissedStatus,
             [](const PRESDeadlineMissedStatus &s) { return std::vector<int32_t>{s.totalCountChange}; }),
         {1}},
        {"liveliness lost",
         PRES_STATUS_LIVELINESS_LOST,
         [](PRESPsWriterStatusState &s) {
             s.livelinessLost = {5, 1};
         },
         getterOf<PRESCountStatus>(
             PRESPsWriter_getLivelinessLostStatus,
             [](const PRESCountStatus &s) { return std::vector<int32_t>{s.totalCountChange}; }),
         {1}},
        {"offered incompatible QoS",
         PRES_STATUS_OFFERED_INCOMPATIBLE_QOS,
         [](PRESPsWriterStatusState &s) {
             s.offeredIncompatibleQos.totalCount = 5;
             s.offeredIncompatibleQos.totalCountChange = 1;
         },
         getterOf<PRESIncompatibleQosStatus>(
             PRESPsWriter_getOfferedIncompatibleQosStatus,
             [](const PRESIncompatibleQosStatus &s) { return std::vector<int32_t>{s.totalCountChange}; }),
         {1}},
        {"reliable reader activity (resets the liveliness-changed bit too)",
         PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED | PRES_STATUS_LIVELINESS_CHANGED,
         [](PRESPsWriterStatusState &s) {
             s.reliableReaderActivity.aliveCountChange = 1;
             s.reliableReaderActivity.notAliveCountChange = 2;
         },
         getterOf<PRESLivelinessChangedStatus>(
             PRESPsWriter_getLivelinessChangedStatus,
             [](const PRESLivelinessChangedStatus &s) {
                 return std::vector<int32_t>{s.aliveCountChange, s.notAliveCountChange};
             }),
         {1, 2}},
        {"publication matched",
         PRES_STATUS_PUBLICATION_MATCHED,
         [](PRESPsWriterStatusState &s) {
             s.publicationMatched.totalCountChange = 1;
             s.publicationMatched.currentCountChange = 2;
         },
         getterOf<PRESMatchedStatus>(
             PRESPsWriter_getPublicationMatchStatus,
             [](const PRESMatchedStatus &s) {
                 return std::vector<int32_t>{s.totalCountChange, s.currentCountChange};
             }),
         {1, 2}},
        {"reliable writer cache",
         PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED,
         [](PRESPsWriterStatusState &s) {
             for (int32_t i = 0; i < PRES_RELIABLE_QUEUE_EVENT_KIND_COUNT; ++i) {
                 s.reliableWriterCache.events[i].totalCountChange = i + 1;
             }
         },
         getterOf<PRESReliableQueueStatus>(PRESPsWriter_getPublicationReliableQueueStatus,
                                           [](const PRESReliableQueueStatus &s) {
                                               std::vector<int32_t> changes;
                                               for (const PRESReliableQueueEventCount &e : s.events) {
                                                   changes.push_back(e.totalCountChange);
                                               }
                                               return changes;
                                           }),
         {1, 2, 3, 4}},
    };
}

// Every status has changes and its bits on the condition. Each getter returns the changes;
// without the clear flag it leaves them, with it it clears them and only its own bits, so that
// a second read finds no changes and the condition stays true until the last status is read.
TEST_F(PsWriterStatusTest, EachGetterReturnsItsChangesAndClearsThemWhenAsked) {
    PRESPsWriter *w = writer(PRES_RELIABILITY_RELIABLE);
    ASSERT_NE(w, nullptr);
    const std::vector<StatusGetterCase> cases = statusGetterCases();
    PRESStatusKind all = 0;
    for (const StatusGetterCase &c : cases) {
        c.plant(record(w)->status);
        all |= c.bits;
    }
    PRESStatusCondition &condition = w->statusCondition;
    PRESStatusCondition_setStatusChanges(&condition, all, false, worker());
    ASSERT_EQ(condition.changedStatuses, all);
    EXPECT_EQ(PRESPsWriter_getStatusChange(w, worker()), all & ~PRES_STATUS_LIVELINESS_CHANGED);

    PRESStatusKind left = all;
    for (const StatusGetterCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> changes;
        ASSERT_TRUE(c.get(w, false, &changes, worker()));
        EXPECT_EQ(changes, c.planted) << "read without clearing";
        ASSERT_TRUE(c.get(w, true, &changes, worker()));
        EXPECT_EQ(changes, c.planted) << "the changes as they were before the clear";
        ASSERT_TRUE(c.get(w, true, &changes, worker()));
        EXPECT_EQ(changes, std::vector<int32_t>(c.planted.size(), 0)) << "nothing changed since";
        left &= ~c.bits;
        EXPECT_EQ(condition.changedStatuses, left);
        EXPECT_EQ(condition.base.triggerValue, left != 0 ? 1 : 0);
        EXPECT_EQ(PRESPsWriter_getStatusChange(w, worker()) & c.bits, 0u);
    }
    EXPECT_EQ(PRESPsWriter_getStatusChange(w, worker()), 0u);
}

// A writer being or already destroyed is refused and the output left as it was; one not enabled
// yet is read, but has no changes to tell.
TEST_F(PsWriterStatusTest, TheGettersRefuseADestroyedWriterAndANewOneHasNoChanges) {
    PRESPsWriter *w = writer(PRES_RELIABILITY_RELIABLE, false);
    ASSERT_NE(w, nullptr);
    record(w)->status.livelinessLost = {3, 3};
    EXPECT_EQ(PRESPsWriter_getStatusChange(w, worker()), 0u) << "not enabled";
    PRESCountStatus status = {-1, -1};
    ASSERT_TRUE(PRESPsWriter_getLivelinessLostStatus(w, &status, false, worker()));
    EXPECT_EQ(status.totalCountChange, 3);
    PRESDataWriterCacheStatus cache = {7, 7};
    {
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_FALSE(PRESPsWriter_getDataWriterCacheStatus(w, &cache, false, worker()));
        EXPECT_TRUE(capture.contains("PRESPsWriter_getDataWriterCacheStatus:!WHDriver getStatistics\n"))
            << capture.text();
        EXPECT_EQ(cache.sampleCount, 0) << "zeroed first";
    }
    for (const int32_t state : {PRES_ENTITY_STATE_BEING_DESTROYED, PRES_ENTITY_STATE_DESTROYED}) {
        SCOPED_TRACE(state);
        StateGuard guard(w, state);
        LogCapture capture(&QAVLog_g_maskPres);
        status = {-1, -1};
        EXPECT_FALSE(PRESPsWriter_getLivelinessLostStatus(w, &status, true, worker()));
        EXPECT_EQ(status.totalCount, -1);
        EXPECT_TRUE(
            capture.contains("PRESPsWriter_getLivelinessLostStatus:pres psWriter already destroyed\n"))
            << capture.text();
        EXPECT_EQ(record(w)->status.livelinessLost.totalCountChange, 3) << "nothing cleared";
        EXPECT_EQ(PRESPsWriter_getStatusChange(w, worker()), 0u);
    }
}

// A listener reads a status on the thread of an operation that holds the writer's record: while
// the operation owns the record the read is refused, once it dropped its ownership mark the read
// succeeds; either way the operation's claim stays as it was and ends as it should.
TEST_F(PsWriterStatusTest, AGetterOnTheThreadOfAnOperationHoldingTheRecordLeavesItsClaimAlone) {
    PRESPsWriter *w = writer(PRES_RELIABILITY_RELIABLE);
    ASSERT_NE(w, nullptr);
    record(w)->status.livelinessLost = {2, 1};
    {
        PRESPsServiceCursorStack cursors;
        REDACursor *held = nullptr;
        ASSERT_NE(PRESPsService_claimRecordArea(&service()->writerTable, 0, "pres psWriter", w->recordWR,
                                                cursors, &held, "test", worker()),
                  nullptr);
        REDAExclusiveArea *area = REDACursor_getRecordExclusiveArea(held);
        PRESCountStatus status = {-1, -1};
        {
            LogCapture capture(&QAVLog_g_maskPres);
            EXPECT_FALSE(PRESPsWriter_getLivelinessLostStatus(w, &status, false, worker()));
            EXPECT_TRUE(capture.contains("PRESPsWriter_getLivelinessLostStatus:!modify pres psWriter\n"))
                << capture.text();
        }
        EXPECT_EQ(status.totalCount, -1);
        REDACursor_clearReadWriteAreaOwner(held);
        ASSERT_TRUE(PRESPsWriter_getLivelinessLostStatus(w, &status, true, worker()));
        EXPECT_EQ(status.totalCountChange, 1);
        EXPECT_TRUE(REDAWorker_holdsExclusiveArea(worker(), area)) << "the operation still holds the record";
        EXPECT_EQ(REDACursor_modifyReadWriteArea(held), static_cast<void *>(record(w)))
            << "the operation's cursor still stands on the record";
    }
    EXPECT_EQ(worker()->currentLevel, 0) << "every area left once the operation ended";
    // What a failure left held is left here, so that the fixture can take the service down.
    for (int32_t i = 0; i < 64 && REDAInlineList_getFirst(&worker()->exclusiveAreas) != nullptr; ++i) {
        REDAWorker_leaveExclusiveArea(worker(), nullptr,
                                      REDAInlineListNode_getRecord<REDAExclusiveArea>(
                                          REDAInlineList_getFirst(&worker()->exclusiveAreas)));
    }
}

// The history's counts, through the real write.
TEST_F(PsWriterStatusTest, TheCacheStatusCountsTheHistorysSamples) {
    PRESPsWriter *w = writer(PRES_RELIABILITY_RELIABLE);
    ASSERT_NE(w, nullptr);
    PRESDataWriterCacheStatus cache = {-1, -1};
    ASSERT_TRUE(PRESPsWriter_getDataWriterCacheStatus(w, &cache, false, worker()));
    EXPECT_EQ(cache.sampleCount, 0);
    for (int32_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(write(w, i, 10 * i));
    }
    ASSERT_TRUE(PRESPsWriter_getDataWriterCacheStatus(w, &cache, true, worker()));
    EXPECT_EQ(cache.sampleCount, 3);
    EXPECT_EQ(cache.sampleCountPeak, 3);
}

// Distinct values in each counter pair and behind the counters, so that a sum, a missing part
// or a copied tail shows.
COMMENDLocalWriterStatistics plantedStatistics(int64_t base) {
    COMMENDLocalWriterStatistics statistics = {};
    for (int32_t i = 0; i < COMMEND_WRITER_STATISTICS_PAIRS; ++i) {
        statistics.pairs[i] = {base + i, base + 100 + i};
    }
    return statistics;
}

struct ProtocolCase {
    const char *name;
    int32_t reliability;
    int32_t channels;  // 0: the one channel of a writer without locator filters
};

const ProtocolCase PROTOCOL_CASES[] = {
    {"reliable", PRES_RELIABILITY_RELIABLE, 0},
    {"best effort: only its counters, zeros behind them", PRES_RELIABILITY_BEST_EFFORT, 0},
    {"reliable with two sessions: both summed, the last one's fields", PRES_RELIABILITY_RELIABLE, 2},
};

// The protocol status sums over the writer's sessions the best-effort and, of a reliable
// writer, the strict reliable engine writer's counters, takes the fields behind the counters
// from the last strict reliable one, and passes the clear flag on.
TEST_F(PsWriterStatusTest, TheProtocolStatusSumsTheEngineWritersCounters) {
    for (const ProtocolCase &c : PROTOCOL_CASES) {
        SCOPED_TRACE(c.name);
        const bool reliable = c.reliability == PRES_RELIABILITY_RELIABLE;
        PRESPsWriter *w = writer(c.reliability, true, c.channels);
        ASSERT_NE(w, nullptr);
        const PRESPsServiceWriterChannels &channels = record(w)->channels;
        ASSERT_EQ(channels.count, c.channels > 0 ? c.channels : 1);
        COMMENDLocalWriterStatistics expected = {};
        COMMENDLocalWriterStatistics lastReliable = {};
        for (int32_t session = 0; session < channels.count; ++session) {
            const PRESPsServiceChannelEngineWriters &engine = channels.engineWriters[session];
            const COMMENDLocalWriterStatistics be = plantedStatistics(1000 * (session + 1));
            ASSERT_TRUE(service()->beWriterService->setLocalWriterStatistics(service()->beWriterService, &be,
                                                                             &engine.bestEffort, worker()));
            const COMMENDLocalWriterStatistics sr = plantedStatistics(50000 * (session + 1));
            if (reliable) {
                ASSERT_TRUE(service()->srWriterService->setLocalWriterStatistics(
                    service()->srWriterService, &sr, &engine.reliable, worker()));
                lastReliable = sr;
            }
            for (int32_t i = 0; i < 15; ++i) {
                expected.pairs[i].total += be.pairs[i].total + (reliable ? sr.pairs[i].total : 0);
                expected.pairs[i].change += be.pairs[i].change + (reliable ? sr.pairs[i].change : 0);
            }
        }
        memcpy(reinterpret_cast<unsigned char *>(&expected) + 240,
               reinterpret_cast<const unsigned char *>(&lastReliable) + 240, 19 * 4);

        COMMENDLocalWriterStatistics status;
        memset(&status, 0x5A, sizeof(status));
        ASSERT_TRUE(PRESPsWriter_getDataWriterProtocolStatus(w, &status, true, worker()));
        for (int32_t i = 0; i < 15; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(status.pairs[i].total, expected.pairs[i].total);
            EXPECT_EQ(status.pairs[i].change, expected.pairs[i].change);
        }
        EXPECT_EQ(memcmp(reinterpret_cast<const unsigned char *>(&status) + 240,
                         reinterpret_cast<const unsigned char *>(&expected) + 240, 19 * 4),
                  0);

        // The engine writers cleared their changes when they were read.
        ASSERT_TRUE(PRESPsWriter_getDataWriterProtocolStatus(w, &status, false, worker()));
        EXPECT_EQ(status.pairs[0].total, expected.pairs[0].total);
        EXPECT_EQ(status.pairs[0].change, 0);
    }
}

// Over a real write: the strict reliable engine writer's fields behind the counters tell the
// numbers it has available.
TEST_F(PsWriterStatusTest, TheProtocolStatusShowsWhatTheReliableEngineWriterHolds) {
    PRESPsWriter *w = writer(PRES_RELIABILITY_RELIABLE);
    ASSERT_NE(w, nullptr);
    for (int32_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(write(w, i, i));
    }
    COMMENDLocalWriterStatistics status = {};
    ASSERT_TRUE(PRESPsWriter_getDataWriterProtocolStatus(w, &status, false, worker()));
    COMMENDSrwWriterStats srw = {};
    static_assert(sizeof(srw) <= sizeof(status), "the engine's record fits");
    memcpy(&srw, &status, sizeof(srw));
    EXPECT_EQ(REDASequenceNumber_toInt64(&srw.lastAvailableSn), 3);
    EXPECT_EQ(REDASequenceNumber_toInt64(&srw.firstAvailableSn), 1);
}

// A remote reader the engine writers do not know has no statistics: zeros. An engine writer
// that cannot be reached fails the call with the service's name.
TEST_F(PsWriterStatusTest, TheMatchedSubscriptionStatusOfAStrangerIsZeroAndAnEngineFailureFails) {
    PRESPsWriter *w = writer(PRES_RELIABILITY_RELIABLE);
    ASSERT_NE(w, nullptr);
    const MIGGuid stranger = {{0x0101, 0x0202, 0x0303}, 0x000004c7};
    COMMENDMatchedSubscriptionStatistics matched;
    memset(&matched, 0x5A, sizeof(matched));
    ASSERT_TRUE(
        PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(w, &matched, &stranger, false, worker()));
    const COMMENDMatchedSubscriptionStatistics zeros = {};
    EXPECT_EQ(memcmp(&matched, &zeros, sizeof(zeros)), 0);

    PRESPsServiceChannelEngineWriters &engine = record(w)->channels.engineWriters[0];
    const REDAWeakReference reliable = engine.reliable;
    engine.reliable = REDA_WEAK_REFERENCE_INVALID;
    LogCapture capture(&QAVLog_g_maskPres);
    COMMENDLocalWriterStatistics local = {};
    const bool ok = PRESPsWriter_getDataWriterProtocolStatus(w, &local, false, worker());
    engine.reliable = reliable;
    EXPECT_FALSE(ok);
    EXPECT_TRUE(capture.contains("PRESPsWriter_getDataWriterProtocolStatus:!srw getLocalWriterStatistics\n"))
        << capture.text();
}

}  // namespace
}  // namespace prestest
