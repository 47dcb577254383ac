// The write operation over the real writer history, reliability engine and service: how the
// history's refusals become the write's failure reasons, waiting for room within the writer's
// maximum blocking time, and what a successful write changes besides the history.
//
// The end-to-end cases open sockets: they run only inside scripts/netns, each on ports of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "commend/tests/support/inprocess_transport.h"
#include "platform/log/advlog.h"
#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/flow_controller.h"
#include "pres/participant/participant.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_reliable_queue.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/ps_enable_fakes.h"
#include "pres/tests/ps_enable_reader_fakes.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_group_fakes.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/tests/ps_wlisten_fakes.h"
#include "pres/tests/ps_writer_ops_fixture.h"
#include "pres/writer/ps_writer.h"
#include "pres/writer/ps_writer_common.h"
#include "pres/writer/ps_writer_status.h"
#include "writer_history/driver/driver.h"

namespace prestest {
namespace {

// ---- the history's reasons ----

struct WriteReasonCase {
    int32_t historyReason;
    bool sourceTimestampGiven;
    bool waits;
    int32_t failReason;  // of a reason the write does not wait on
    const char *logged;
};

TEST(PsWriterWriteReasonTest, HistoryReasonsBecomeWaitsOrTheWritesFailureReasons) {
    const WriteReasonCase cases[] = {
        {PRES_WRITER_HISTORY_DRIVER_FAIL_RESOURCE_CONTENTION, false, true, 0, nullptr},
        {PRES_WRITER_HISTORY_DRIVER_FAIL_HISTORY_FULL, false, true, 0, nullptr},
        {PRES_WRITER_HISTORY_DRIVER_FAIL_INSTANCE_HISTORY_FULL, false, true, 0, nullptr},
        {PRES_WRITER_HISTORY_DRIVER_FAIL_SEND_WINDOW_FULL, false, true, 0, nullptr},
        {PRES_WRITER_HISTORY_DRIVER_FAIL_OUT_OF_RESOURCES, false, false, 0x020D1003,
         "PRESPsWriter_write:collator out of resources"},
        {PRES_WRITER_HISTORY_DRIVER_FAIL_INSTANCE_NOT_FOUND, false, false, 0x020D1009,
         "PRESPsWriter_write:!collator write no instance"},
        {PRES_WRITER_HISTORY_DRIVER_FAIL_TIMESTAMP_ORDER, false, false, 0x020D100C,
         "PRESPsWriter_write:!timestamp order"},
        {PRES_WRITER_HISTORY_DRIVER_FAIL_TIMESTAMP_ORDER, true, false, 0x020D100D,
         "PRESPsWriter_write:!timestamp order"},
        {PRES_WRITER_HISTORY_DRIVER_FAIL_ERROR, false, false, 0x020D1001,
         "PRESPsWriter_write:!collator addWrite"},
        {PRES_WRITER_HISTORY_DRIVER_FAIL_KEY_HASH, false, false, 0x020D1001,
         "PRESPsWriter_write:!collator addWrite"},
        // The history says this one itself, at most once a second: an error without a line here.
        {PRES_WRITER_HISTORY_DRIVER_FAIL_UNAVAILABLE, false, false, 0x020D1001, nullptr},
        // A sample the type plug-in refused: said once where it was refused.
        {PRES_WRITER_HISTORY_DRIVER_FAIL_NOT_SERIALIZED, false, false, 0x020D1001, nullptr},
        // A history's failure, said by the history and its driver at most once a second.
        {PRES_WRITER_HISTORY_DRIVER_FAIL_SAID, false, false, 0x020D1001, nullptr},
    };
    for (const WriteReasonCase &c : cases) {
        SCOPED_TRACE(c.historyReason);
        EXPECT_EQ(PRESPsWriter_isWaitReason(c.historyReason), c.waits);
        if (c.waits) {
            continue;
        }
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_EQ(PRESPsWriter_getWriteFailReason(c.historyReason, c.sourceTimestampGiven), c.failReason);
        if (c.logged == nullptr) {
            EXPECT_TRUE(capture.lines().empty()) << capture.text();
        } else {
            EXPECT_TRUE(capture.contains(std::string(c.logged) + "\n")) << capture.text();
        }
    }
}

TEST(PsWriterWriteReasonTest, TheBlockingTimeLeftCountsFromTheStartOfTheCall) {
    const QAVClockTime start = {100, 0};
    const struct {
        QAVClockTime maximum;
        QAVClockTime now;
        QAVClockTime left;
    } cases[] = {
        {{2, 0}, {100, 0x80000000}, {1, 0x80000000}},
        {{2, 0}, {102, 0}, {0, 0}},  // used up exactly
        {{2, 0}, {105, 0}, {0, 0}},  // long gone
        {{2, 0}, {99, 0}, {2, 0}},   // a clock read before the start counts as no time passed
        {{0, 0}, {100, 0}, {0, 0}},  // never blocks
        {{2, 0x40000000}, {100, 0}, {2, 0x40000000}},  // read at the start: all of it is left
        {{-1, 0x80000000}, {100, 0}, {0, 0}},          // a negative maximum leaves none
        {{2, 0}, {100, 1}, {1, 0xFFFFFFFF}},           // the least step after the start counts
        {QAVClockTime_INFINITE, {5000, 0}, QAVClockTime_INFINITE},
    };
    for (const auto &c : cases) {
        const QAVClockTime left = PRESPsWriter_getRemainingBlockingTime(c.maximum, start, c.now);
        EXPECT_EQ(left.sec, c.left.sec) << c.now.sec << " " << c.maximum.sec;
        EXPECT_EQ(left.frac, c.left.frac) << c.now.sec << " " << c.maximum.sec;
    }
}

// ---- over the real service ----

// A writing participant and, where the case needs one, a reading participant whose reliable
// reader is matched with the writer and whose queue, full of samples of its own participant,
// refuses every sample: nothing the writer sends is acknowledged, so a keep-all history fills up.
class PsWriterWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        // Every stand-in starts as built (fakes_reset_listener.cpp).
        ASSERT_TRUE(logger.ok());
        // Made before any participant's threads start, which read the mask it widens, and gone
        // after they stopped.
        log = std::make_unique<LogCapture>(&QAVLog_g_maskPres);
    }
    void TearDown() override {
        if (writing != nullptr) {
            EXPECT_EQ(semaphoreRecords(), 0) << "a write left its \"pres semaphore\" record behind";
        }
        reading.reset();
        writing.reset();
        psWlistenFakes().reset();
    }

    static PRESPsWriterProperty keepAllOfTwo(const QAVClockTime &maxBlockingTime) {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.reliability.maxBlockingTime = maxBlockingTime;
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {2, 2, -1, 8, 8, -1, -1, 1};
        return property;
    }

    // With a loss seed, the writing side's transport is a DroppingTransport (writing->loss()).
    void startWriting(uint32_t port, std::optional<uint32_t> lossSeed = std::nullopt) {
        writing = std::make_unique<PsEndToEndParticipant>(0x21, port, lossSeed);
        ASSERT_TRUE(writing->start(Pair_plugin()));
    }
    void startWriter(const PRESPsWriterProperty &property) {
        writerSpy = std::make_unique<PsEndToEndWriterSpy>();
        ASSERT_NE(writerEndpoint = writing->writer(property, writerSpy.get()), nullptr);
    }
    // The writer of the property, matched with a reliable reader whose queue refuses everything.
    void connect(uint32_t port, const PRESPsWriterProperty &property,
                 std::optional<uint32_t> lossSeed = std::nullopt) {
        startWriting(port, lossSeed);
        if (!HasFatalFailure()) {
            matchWriter(port, property);
        }
    }
    // The rest of connect() once the writing side runs: the reading side on port + 1.
    void matchWriter(uint32_t port, const PRESPsWriterProperty &property) {
        reading = std::make_unique<PsEndToEndParticipant>(0x22, port + 1);
        ASSERT_TRUE(reading->start(PsEndToEnd_readerPlugin()));
        ASSERT_TRUE(writing->announceParticipantTo(*reading));
        ASSERT_TRUE(reading->announceParticipantTo(*writing));
        startWriter(property);
        constexpr int32_t ROOM = 16;
        readerSpy = std::make_unique<PsEndToEndReaderSpy>();
        ASSERT_NE(readerEndpoint = reading->reader(PsEndToEnd_fullReaderProperty(ROOM), readerSpy.get()),
                  nullptr);
        ASSERT_TRUE(PsEndToEnd_fill(*reading, readerEndpoint, ROOM));
        ASSERT_TRUE(writing->announceTo(*reading, writerEndpoint));
        ASSERT_TRUE(reading->announceTo(*writing, readerEndpoint));
        ASSERT_TRUE(writerSpy->matches.waitFor(1)) << "the writer never matched the remote reader";
        ASSERT_TRUE(readerSpy->matches.waitFor(1)) << "the reader never matched the remote writer";
    }

    bool write(int32_t id, int32_t *failReason, const QAVClockTime *sourceTimestamp = nullptr) {
        pairs.push_back(std::make_unique<Pair>(Pair{id, id * 10}));
        PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
        const PRESPsWriterWriteParams params = {sourceTimestamp, nullptr, &instance};
        return PRESPsWriter_write(reinterpret_cast<PRESPsWriter *>(writerEndpoint), failReason, -1, nullptr,
                                  nullptr, pairs.back().get(), &params, writing->worker());
    }

    int32_t semaphoreRecords() {
        PRESPsServiceCursorStack cursors;
        // Locked: a waiting write of another thread may be asserting its record meanwhile.
        REDACursor *cursor = cursors.push(PRESPsService_startCursor(&writing->service()->semaphoreTable, 0,
                                                                    PRES_PS_SERVICE_SEMAPHORE_TABLE, true,
                                                                    "test", writing->worker()));
        return cursor != nullptr ? REDACursor_getTableRecordCount(cursor) : -1;
    }
    // A write of pair (id, id * 10) on a thread and worker of its own, which may wait: result is
    // -1 while it runs, then 1 or 0. Joined, and its worker destroyed, when it goes.
    class OtherThreadWrite {
    public:
        OtherThreadWrite(PsWriterWriteTest &test, const char *name, int32_t id)
            : side_(*test.writing), worker_(REDAWorkerFactory_createWorker(side_.workerFactory(), name)) {
            if (worker_ == nullptr) {
                ADD_FAILURE() << "no worker for " << name;
                return;
            }
            test.pairs.push_back(std::make_unique<Pair>(Pair{id, id * 10}));
            thread_ = std::thread([this, endpoint = test.writerEndpoint, pair = test.pairs.back().get()] {
                ADVLOGLogger_setCurrentWorker(worker_);
                PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
                const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
                result = PRESPsWriter_write(reinterpret_cast<PRESPsWriter *>(endpoint), &reason, -1, nullptr,
                                            nullptr, pair, &params, worker_)
                             ? 1
                             : 0;
                ADVLOGLogger_setCurrentWorker(nullptr);
            });
        }
        OtherThreadWrite(const OtherThreadWrite &) = delete;
        OtherThreadWrite &operator=(const OtherThreadWrite &) = delete;
        ~OtherThreadWrite() {
            join();
            if (worker_ != nullptr) {
                REDAWorkerFactory_destroyWorker(side_.workerFactory(), worker_);
            }
        }
        void join() {
            if (thread_.joinable()) {
                thread_.join();
            }
        }

        std::atomic<int> result{-1};
        int32_t reason = 0;  // read after join() or once result is set

    private:
        PsEndToEndParticipant &side_;
        REDAWorker *worker_;
        std::thread thread_;
    };
    // Waits (bounded) until the write waits (its "pres semaphore" record is there) or ended.
    void waitUntilWaitingOrDone(const OtherThreadWrite &other) {
        const auto bound = std::chrono::steady_clock::now() + PS_END_TO_END_BOUND;
        while (semaphoreRecords() == 0 && other.result == -1 && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The highest number the writes handed to the writer services.
    int64_t lastAvailable() {
        PsEndToEndParticipant::WriterClaim claim(*writing, writerEndpoint);
        if (claim.record == nullptr || claim.record->channels.count < 1) {
            ADD_FAILURE() << "the writer has no record";
            return -1;
        }
        return REDASequenceNumber_toInt64(&claim.record->channels.sendSn[0]);
    }

    PsEndToEndLogger logger;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<PsEndToEndParticipant> writing;
    std::unique_ptr<PsEndToEndParticipant> reading;
    // Made again for each writer and reader: a spy's match count starts at 0.
    std::unique_ptr<PsEndToEndWriterSpy> writerSpy;
    std::unique_ptr<PsEndToEndReaderSpy> readerSpy;
    PRESLocalEndpoint *writerEndpoint = nullptr;
    PRESLocalEndpoint *readerEndpoint = nullptr;
    std::vector<std::unique_ptr<Pair>> pairs;
};

struct FullHistoryCase {
    const char *name;
    QAVClockTime maxBlockingTime;
    uint32_t port;
};

TEST_F(PsWriterWriteTest, AWriteIntoAFullHistoryTimesOutNoEarlierThanTheMaximumBlockingTime) {
    const FullHistoryCase cases[] = {
        {"may not block", {0, 0}, 24510},
        {"blocks 100 ms", {0, 0x1999999A}, 24520},
    };
    for (const FullHistoryCase &c : cases) {
        SCOPED_TRACE(c.name);
        connect(c.port, keepAllOfTwo(c.maxBlockingTime));
        if (HasFatalFailure()) {
            return;
        }
        int32_t failReason = 0;
        ASSERT_TRUE(write(1, &failReason)) << std::hex << failReason;
        ASSERT_TRUE(write(2, &failReason)) << std::hex << failReason;
        log->clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(write(3, &failReason));
        const auto blocked = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(failReason, 0x020D100A);
        EXPECT_TRUE(log->contains("PRESPsWriter_write:max blocking time expired\n")) << log->text();
        // Less the system clock's resolution (a millisecond), by which the writer measures it.
        EXPECT_GE(blocked + std::chrono::milliseconds(1),
                  std::chrono::milliseconds((int64_t)c.maxBlockingTime.frac * 1000 >> 32));
        EXPECT_EQ(lastAvailable(), 2) << "the refused sample was handed to nobody";
        EXPECT_EQ(semaphoreRecords(), 0);
        reading.reset();
        writing.reset();
    }
}

TEST_F(PsWriterWriteTest, AWriteWhoseLifespanHasPassedSucceedsAndSendsNothing) {
    startWriting(24530);
    PRESPsWriterProperty property = keepAllOfTwo({0, 0});
    property.lifespan = QAVClockTime_ZERO;
    startWriter(property);
    if (HasFatalFailure()) {
        return;
    }
    int32_t failReason = 0;
    log->clear();
    EXPECT_TRUE(write(1, &failReason)) << std::hex << failReason;
    EXPECT_EQ(lastAvailable(), 0);
    // The history took the dropped sample's loan back itself: nothing is given back twice.
    EXPECT_EQ(log->text().find("!return_sample_loan"), std::string::npos) << log->text();
}

TEST_F(PsWriterWriteTest, AnOlderSourceTimestampIsRefusedWhenReadersOrderBySourceTimestamp) {
    startWriting(24540);
    PRESPsWriterProperty property = keepAllOfTwo({0, 0});
    property.resourceLimits = {8, 8, -1, 8, 8, -1, -1, 1};
    property.destinationOrder.kind = PRES_DESTINATION_ORDER_BY_SOURCE;
    property.destinationOrder.sourceTimestampTolerance = {1, 0};
    startWriter(property);
    if (HasFatalFailure()) {
        return;
    }
    int32_t failReason = 0;
    const QAVClockTime later = {2000000000, 0};
    const QAVClockTime earlier = {1000000000, 0};
    ASSERT_TRUE(write(1, &failReason, &later)) << std::hex << failReason;
    log->clear();
    EXPECT_FALSE(write(2, &failReason, &earlier));
    EXPECT_EQ(failReason, 0x020D100D);
    EXPECT_TRUE(log->contains("PRESPsWriter_write:!timestamp order\n")) << log->text();
    EXPECT_FALSE(write(3, &failReason)) << "the write's own time is earlier than the one given before";
    EXPECT_EQ(failReason, 0x020D100C);
    EXPECT_EQ(lastAvailable(), 1);
}

TEST_F(PsWriterWriteTest, AUserWritersWriteAssertsItsParticipantsLiveliness) {
    startWriting(24550);
    startWriter(keepAllOfTwo({0, 0}));
    if (HasFatalFailure()) {
        return;
    }
    PRESParticipant *participant = writing->service()->participant;
    QAVClockTime before = {};
    ASSERT_TRUE(PRESParticipant_getLastLivelinessUpdate(participant, &before, writing->worker()));
    int32_t failReason = 0;
    ASSERT_TRUE(write(1, &failReason)) << std::hex << failReason;
    QAVClockTime after = {};
    ASSERT_TRUE(PRESParticipant_getLastLivelinessUpdate(participant, &after, writing->worker()));
    EXPECT_GT(QAVClockTime_compare(&after, &before), 0);
    EXPECT_EQ(lastAvailable(), 1);
}

// A writer without filtered readers takes none of the remote-reader table's cursors: a caller
// that writes while it holds every one of its worker's (a listener walking the remote readers)
// still writes.
TEST_F(PsWriterWriteTest, AnUnfilteredWriteNeedsNoRemoteReaderCursor) {
    startWriting(24620);
    startWriter(keepAllOfTwo({0, 0}));
    if (HasFatalFailure()) {
        return;
    }
    PRESPsServiceCursorStack held;
    const PRESPsServiceTable &table = writing->service()->remoteReaderTable;
    for (int32_t slot = 0; slot < PRES_PS_SERVICE_CURSOR_SLOTS_MAX && table.cursors[slot] != nullptr;
         ++slot) {
        ASSERT_NE(held.push(PRESPsService_startCursor(&table, slot, PRES_PS_SERVICE_REMOTE_READER_TABLE,
                                                      false, "test", writing->worker())),
                  nullptr);
    }
    int32_t failReason = 0;
    EXPECT_TRUE(write(1, &failReason)) << std::hex << failReason;
    held.finishAll();
    EXPECT_EQ(lastAvailable(), 1);
}

// A keep-last writer that may block is refused by a full send window (nothing is acknowledged),
// waits, and then writes all the same: the retry skips the send-window test, as the history
// makes room by replacing old samples.
TEST_F(PsWriterWriteTest, AKeepLastWriterRetriesAFullSendWindowWithoutTheWindowTest) {
    PRESPsWriterProperty property = keepAllOfTwo({0, 0x0CCCCCCD});  // 50 ms
    property.history.kind = PRES_HISTORY_KEEP_LAST;
    property.history.depth = 8;
    property.resourceLimits = {8, 8, -1, 8, 8, -1, -1, 1};
    property.protocol.minSendWindowSize = 2;
    property.protocol.maxSendWindowSize = 2;
    connect(24590, property);
    if (HasFatalFailure()) {
        return;
    }
    int32_t failReason = 0;
    ASSERT_TRUE(write(1, &failReason)) << std::hex << failReason;
    ASSERT_TRUE(write(2, &failReason)) << std::hex << failReason;
    {
        // The third write starts with the window full: its first attempt is refused.
        PsEndToEndParticipant::WriterClaim claim(*writing, writerEndpoint);
        ASSERT_NE(claim.record, nullptr);
        ASSERT_EQ(claim.record->historyDriver->sendWindowMinimum, 2);
        ASSERT_EQ(PRESPsService_getNonReclaimableCount(claim.record->historyDriver), 2);
    }
    // Woken or timed out, the retry must not meet the window again, or the write would wait
    // until its blocking time ran out and fail.
    QAVClock *clock = writing->service()->facade->clock;
    QAVClockTime started = {};
    ASSERT_TRUE(clock->getTime(clock, &started));
    const auto callStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(write(3, &failReason)) << std::hex << failReason;
    const auto call = std::chrono::steady_clock::now() - callStart;
    EXPECT_EQ(lastAvailable(), 3);
    EXPECT_EQ(semaphoreRecords(), 0);
    // The retry reads the clock again after its wait: the time it asserts the participant's
    // liveliness at (the time its sample is stamped with) is after the wait, not the call's start.
    QAVClockTime asserted = {};
    ASSERT_TRUE(PRESParticipant_getLastLivelinessUpdate(writing->service()->participant, &asserted,
                                                        writing->worker()));
    QAVClockTime sinceStart = QAVClockTime_ZERO;
    if (QAVClockTime_compare(&asserted, &started) > 0) {
        QAVClockTime_subtract(&sinceStart, &asserted, &started);
    }
    const int64_t sinceStartMs = int64_t{sinceStart.sec} * 1000 + (int64_t{sinceStart.frac} * 1000 >> 32);
    const int64_t callMs = std::chrono::duration_cast<std::chrono::milliseconds>(call).count();
    ASSERT_GE(callMs, 40) << "the third write did not wait";
    EXPECT_GE(sinceStartMs, callMs - 25) << "the retry kept the reading of the call's start";
}

// The clean-up that follows a successful hand-off may itself fail: the operation's frame then
// says so (and the "pres semaphore" record stays for the worker's next wait, which asserts it
// again), while the write reports the sample as written, which it is: a caller that retried
// would send it twice.
TEST_F(PsWriterWriteTest, AFailedRemovalOfTheSemaphoreRecordIsReportedByTheCleanUpAlone) {
    startWriting(24560);
    startWriter(keepAllOfTwo({0, 0x051EB852}));  // 20 ms
    if (HasFatalFailure()) {
        return;
    }
    REDAWorker *worker = writing->worker();
    int32_t failReason = 0;
    {
        PRESPsWriterOperation op;
        ASSERT_TRUE(PRESPsWriterOperation_begin(&op, reinterpret_cast<PRESPsWriter *>(writerEndpoint),
                                                &failReason, "test", worker));
        // Nobody makes room: the wait times out and the caller is to try again.
        ASSERT_TRUE(PRESPsWriterOperation_waitForRoom(&op, PRES_WRITER_HISTORY_DRIVER_FAIL_HISTORY_FULL));
        ASSERT_TRUE(op.semaphoreAsserted);
        ASSERT_NE(op.record, nullptr);
        // A worker that holds an area above the semaphore table's may not lock that table.
        REDAExclusiveArea *higher = writing->service()->remoteEndpointExclusiveArea;
        ASSERT_EQ(REDAWorker_enterExclusiveArea(worker, nullptr, higher), 1);
        log->clear();
        const bool clean = PRESPsWriterOperation_end(&op, true);
        EXPECT_EQ(REDAWorker_leaveExclusiveArea(worker, nullptr, higher), 1);
        EXPECT_FALSE(clean);
        EXPECT_TRUE(log->contains("test:!remove record pres semaphore\n")) << log->text();
        EXPECT_EQ(op.record, nullptr) << "the writer's record is left all the same";
    }
    EXPECT_EQ(semaphoreRecords(), 1);
    // The worker's next wait finds its record and takes it away at the end.
    PRESPsWriterOperation next;
    ASSERT_TRUE(PRESPsWriterOperation_begin(&next, reinterpret_cast<PRESPsWriter *>(writerEndpoint),
                                            &failReason, "test", worker));
    ASSERT_TRUE(PRESPsWriterOperation_waitForRoom(&next, PRES_WRITER_HISTORY_DRIVER_FAIL_HISTORY_FULL));
    EXPECT_TRUE(PRESPsWriterOperation_end(&next, true));
    EXPECT_EQ(semaphoreRecords(), 0);
}

// The writer is destroyed while a write of another thread waits for room: the write notices when
// it tries to take the record again after its wait, fails, and leaves nothing behind.
TEST_F(PsWriterWriteTest, AWriterDestroyedWhileAWriteWaitsFailsThatWrite) {
    connect(24570, keepAllOfTwo({0, 0x80000000}));  // 500 ms
    if (HasFatalFailure()) {
        return;
    }
    int32_t failReason = 0;
    ASSERT_TRUE(write(1, &failReason)) << std::hex << failReason;
    ASSERT_TRUE(write(2, &failReason)) << std::hex << failReason;
    log->clear();
    OtherThreadWrite third(*this, "waiting writer", 3);
    waitUntilWaitingOrDone(third);
    PRESGroup *publisher = &reinterpret_cast<PRESPsWriter *>(writerEndpoint)->group->head;
    PRESService *service = writing->table();
    EXPECT_TRUE(
        service->destroyLocalEndpoint(service, nullptr, publisher, writerEndpoint, writing->worker()));
    third.join();
    EXPECT_EQ(third.result, 0);
    EXPECT_EQ(third.reason, 0x020D1001);
    EXPECT_TRUE(log->contains("PRESPsWriter_write:!goto WR pres psWriter\n") ||
                log->contains("PRESPsWriter_write:pres psWriter already destroyed\n"))
        << log->text();
    writerEndpoint = nullptr;
}

// The messages of a write go to the transport once the writing thread has left the writer's
// area, so the threads taking acknowledgements never wait for a socket send.
TEST_F(PsWriterWriteTest, AWriteSendsItsMessagesOnceItHasLeftTheWritersArea) {
    connect(24640, keepAllOfTwo({1, 0}), 1u);
    if (HasFatalFailure()) {
        return;
    }
    const REDAExclusiveArea *area = reinterpret_cast<PRESPsWriter *>(writerEndpoint)->group->exclusiveArea;
    const REDAWorker *worker = writing->worker();
    const std::thread::id self = std::this_thread::get_id();
    std::atomic<int> sent{0};
    std::atomic<int> sentInside{0};
    writing->loss()->setDropRule([&](const char *, int32_t) {
        if (std::this_thread::get_id() == self) {
            ++sent;
            sentInside += area->owner.load() == worker ? 1 : 0;
        }
        return false;
    });
    int32_t failReason = 0;
    EXPECT_TRUE(write(1, &failReason)) << std::hex << failReason;
    EXPECT_TRUE(write(2, &failReason)) << std::hex << failReason;
    writing->loss()->setDropRule(nullptr);
    EXPECT_GE(sent.load(), 2) << "each write sends its DATA";
    EXPECT_EQ(sentInside.load(), 0);
}

// Once it has the writer, a write waits until the messages the write before it made after leaving
// the area are out: the writer's messages leave in the order of its writes. Here that earlier
// write is made to look as if it were still sending.
TEST_F(PsWriterWriteTest, AWriteWaitsUntilTheSendsOfTheWriteBeforeItAreOut) {
    connect(24650, keepAllOfTwo({1, 0}));
    if (HasFatalFailure()) {
        return;
    }
    PRESPsWriter *handle = reinterpret_cast<PRESPsWriter *>(writerEndpoint);
    std::atomic_ref<int32_t> sending(handle->sending);
    {
        PsEndToEndParticipant::WriterClaim claim(*writing, writerEndpoint);
        ASSERT_NE(claim.record, nullptr);
        sending.store(1);
    }
    OtherThreadWrite waiting(*this, "after a sending write", 1);
    const auto bound = std::chrono::steady_clock::now() + PS_END_TO_END_BOUND;
    while (handle->group->exclusiveArea->owner.load() == nullptr && waiting.result == -1 &&
           std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(waiting.result, -1) << "the write went on while the one before it was sending";
    sending.store(0);
    waiting.join();
    EXPECT_EQ(waiting.result, 1) << std::hex << waiting.reason;
    EXPECT_EQ(sending.load(), 0);
    EXPECT_EQ(lastAvailable(), 1);
}

// Pacing on unacknowledged data: six samples in flight, each counted as 128 KiB (the running
// mean set so), are past the high mark of 512 KiB. The seventh write waits (its blocking time is
// long) while the reader, its queue full, acknowledges nothing; once the application takes, the
// reader has the six repaired and acknowledges them, and the write goes on, released by the
// acknowledgement (the next mark is back at the high mark; a wait that ran out would have moved
// it). Every sample arrives once, in order.
TEST_F(PsWriterWriteTest, AReliableWriterWaitsAtItsMarkUntilAcknowledgementsReleaseIt) {
    PRESPsWriterProperty property = keepAllOfTwo({20, 0});
    property.resourceLimits = {16, 16, -1, 8, 8, -1, -1, 1};
    connect(24770, property);
    if (HasFatalFailure()) {
        return;
    }
    for (int32_t i = 1; i <= 6; ++i) {
        int32_t failReason = 0;
        ASSERT_TRUE(write(i, &failReason)) << std::hex << failReason;
    }
    {
        PsEndToEndParticipant::WriterClaim claim(*writing, writerEndpoint);
        ASSERT_NE(claim.record, nullptr);
        claim.record->pacingMean16 = int64_t{128 * 1024} * 16;
    }
    OtherThreadWrite seventh(*this, "paced writer", 7);
    waitUntilWaitingOrDone(seventh);
    EXPECT_EQ(seventh.result, -1) << "the seventh write did not wait";
    EXPECT_EQ(lastAvailable(), 6) << "the waiting sample was handed over";
    std::vector<PsEndToEndTaken> taken;
    ASSERT_TRUE(PsEndToEnd_take(*reading, readerEndpoint, &taken));  // the reader's own: room made
    const auto bound = std::chrono::steady_clock::now() + PS_END_TO_END_BOUND;
    while (seventh.result == -1 && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(seventh.result, 1) << std::hex << seventh.reason;
    {
        PsEndToEndParticipant::WriterClaim claim(*writing, writerEndpoint);
        ASSERT_NE(claim.record, nullptr);
        EXPECT_EQ(claim.record->pacingNextMark, 0) << "the wait ran out instead of being released";
    }
    const auto written = [](const std::vector<PsEndToEndTaken> &all) {
        std::vector<int32_t> ids;
        for (const PsEndToEndTaken &t : all) {
            if (t.validData && t.pair.id != PS_END_TO_END_OWN_ID) {
                ids.push_back(t.pair.id);
            }
        }
        return ids;
    };
    EXPECT_TRUE(PsEndToEnd_takeUntil(
        *reading, readerEndpoint, &taken,
        [&](const std::vector<PsEndToEndTaken> &all) { return written(all).size() >= 7; }));
    EXPECT_EQ(written(taken), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

// An asynchronous writer is not held at the mark: its flow controller paces what goes on the
// wire, and its unacknowledged samples include those still queued for it. Six samples counted
// as 128 KiB each, unacknowledged, and the seventh write goes on at once (a wait that ran out
// would have moved the next mark).
TEST_F(PsWriterWriteTest, AnAsynchronousWriterIsNotHeldAtTheMark) {
    startWriting(24850);
    ASSERT_FALSE(HasFatalFailure());
    const PRESFlowControllerProperty unlimited = {0, 0, -1, -1, -1, -1, {0, 0x01000000}};
    int32_t failReason = 0;
    PRESPsWriterProperty property = keepAllOfTwo({1, 0});
    property.resourceLimits = {16, 16, -1, 8, 8, -1, -1, 1};
    property.flowController = PRESParticipant_createFlowController(
        writing->fixture().participant, &failReason, "asynchronous", 0, &unlimited, writing->worker());
    ASSERT_NE(property.flowController, nullptr) << failReason;
    matchWriter(24850, property);
    ASSERT_FALSE(HasFatalFailure());
    for (int32_t i = 1; i <= 6; ++i) {
        ASSERT_TRUE(write(i, &failReason)) << std::hex << failReason;
    }
    {
        PsEndToEndParticipant::WriterClaim claim(*writing, writerEndpoint);
        ASSERT_NE(claim.record, nullptr);
        claim.record->pacingMean16 = int64_t{128 * 1024} * 16;
    }
    ASSERT_TRUE(write(7, &failReason)) << std::hex << failReason;
    PsEndToEndParticipant::WriterClaim claim(*writing, writerEndpoint);
    ASSERT_NE(claim.record, nullptr);
    EXPECT_EQ(claim.record->pacingNextMark, 0) << "the seventh write waited";
    EXPECT_EQ(lastAvailable(), 7);
}

// A best-effort writer and a reliable writer without a reader are never held, however large
// their samples count: no write waits (a wait that ran out would have moved the next mark).
TEST_F(PsWriterWriteTest, ABestEffortWriterOrOneWithoutReadersIsNotPaced) {
    struct Case {
        const char *name;
        int32_t reliability;
        uint32_t port;
    };
    const Case cases[] = {
        {"best effort", PRES_RELIABILITY_BEST_EFFORT, 24780},
        {"reliable without readers", PRES_RELIABILITY_RELIABLE, 24790},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsWriterProperty property = keepAllOfTwo({0, 0x051EB852});  // 20 ms
        property.reliability.kind = c.reliability;
        property.resourceLimits = {16, 16, -1, 8, 8, -1, -1, 1};
        startWriting(c.port);
        startWriter(property);
        if (HasFatalFailure()) {
            return;
        }
        for (int32_t i = 1; i <= 8; ++i) {
            {
                PsEndToEndParticipant::WriterClaim claim(*writing, writerEndpoint);
                ASSERT_NE(claim.record, nullptr);
                claim.record->pacingMean16 = int64_t{1024 * 1024} * 16;
            }
            int32_t failReason = 0;
            ASSERT_TRUE(write(i, &failReason)) << std::hex << failReason;
            PsEndToEndParticipant::WriterClaim claim(*writing, writerEndpoint);
            ASSERT_NE(claim.record, nullptr);
            EXPECT_EQ(claim.record->pacingNextMark, 0) << "write " << i << " waited";
        }
        EXPECT_EQ(lastAvailable(), 8);
        writing.reset();
    }
}

// A reliable writer without readers has each sample acknowledged by the engine as it is handed
// off: the write's own queue check (one more unacknowledged) comes before that acknowledgement's
// (back to none), so the queue reads empty after every write, with one empty event per write.
TEST_F(PsWriterWriteTest, AReliableWriterWithoutReadersReadsAnEmptyQueueAfterEachWrite) {
    PRESPsWriterProperty property = keepAllOfTwo({0, 0x051EB852});  // 20 ms
    property.resourceLimits = {16, 16, -1, 8, 8, -1, -1, 1};
    startWriting(24830);
    startWriter(property);
    if (HasFatalFailure()) {
        return;
    }
    auto *writer = reinterpret_cast<PRESPsWriter *>(writerEndpoint);
    for (int32_t i = 1; i <= 3; ++i) {
        int32_t failReason = 0;
        ASSERT_TRUE(write(i, &failReason)) << std::hex << failReason;
        PRESReliableQueueStatus status{};
        ASSERT_TRUE(
            PRESPsWriter_getPublicationReliableQueueStatus(writer, &status, false, writing->worker()));
        EXPECT_EQ(status.unacknowledgedSampleCount, 0) << "write " << i;
        EXPECT_EQ(status.unacknowledgedSampleCountPeak, 1) << "write " << i;
        EXPECT_EQ(status.events[PRES_RELIABLE_QUEUE_EMPTY].totalCount, i) << "write " << i;
        EXPECT_EQ(status.lastKind, PRES_RELIABLE_QUEUE_EMPTY) << "write " << i;
    }
}

// After a successful operation in keep-duration mode, a writer whose unacknowledged samples
// reached the spin threshold leaves its record and spins for the spin duration; any condition
// missing, it neither spins nor leaves the record.
TEST_F(PsWriterWriteTest, TheSpinThrottleSpinsOnlyAtTheThresholdInKeepDurationMode) {
    startWriting(24580);
    startWriter(keepAllOfTwo({0, 0}));
    if (HasFatalFailure()) {
        return;
    }
    const QAVClockTime fiftyMilliseconds = {0, 0x0CCCCCCD};
    const struct {
        const char *name;
        int32_t keepDurationMode;
        int32_t spinWaitEnabled;
        int32_t threshold;
        int32_t unacknowledged;
        QAVClockTime duration;
        bool spins;
    } cases[] = {
        {"at the threshold", 1, 1, 3, 3, fiftyMilliseconds, true},
        {"past the threshold", 1, 1, 3, 5, fiftyMilliseconds, true},
        {"below the threshold", 1, 1, 3, 2, fiftyMilliseconds, false},
        {"threshold off", 1, 1, -1, 5, fiftyMilliseconds, false},
        {"spin-wait off", 1, 0, 3, 5, fiftyMilliseconds, false},
        {"acknowledged positively", 0, 1, 3, 5, fiftyMilliseconds, false},
        {"an infinite duration spins not at all", 1, 1, 3, 5, QAVClockTime_INFINITE, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t failReason = 0;
        PRESPsWriterOperation op;
        ASSERT_TRUE(PRESPsWriterOperation_begin(&op, reinterpret_cast<PRESPsWriter *>(writerEndpoint),
                                                &failReason, "test", writing->worker()));
        PRESPsServiceWriterRW *record = op.record;
        const PRESPsServiceWriterRW saved = *record;
        record->acknowledgementMode = c.keepDurationMode;
        record->spinWaitEnabled = c.spinWaitEnabled;
        record->spinThreshold = c.threshold;
        record->unacknowledgedCount = c.unacknowledged;
        record->spinDuration = c.duration;
        const auto start = std::chrono::steady_clock::now();
        PRESPsWriterOperation_spinThrottle(&op);
        const auto spun = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(op.record == nullptr, c.spins) << "a spinning writer leaves its record";
        if (c.spins && !QAVClockTime_isInfinite(&c.duration)) {
            // It spun for about the duration: the service's clock and this one are read at
            // different instants and resolutions, so only most of it is asked for.
            EXPECT_GE(spun, std::chrono::milliseconds(40));
        }
        // What the case changed goes back, within the record's area.
        ASSERT_TRUE(PRESPsWriterOperation_reclaim(&op));
        op.record->acknowledgementMode = saved.acknowledgementMode;
        op.record->spinWaitEnabled = saved.spinWaitEnabled;
        op.record->spinThreshold = saved.spinThreshold;
        op.record->unacknowledgedCount = saved.unacknowledgedCount;
        op.record->spinDuration = saved.spinDuration;
        EXPECT_TRUE(PRESPsWriterOperation_end(&op, false));
    }
}

// ---- the writer services a write reaches ----

// An anonymous writer's samples go to the anonymous writer service alone, with a zero filter
// result; a reliable writer's go to the best-effort and then the strict reliable service. The
// services are recording stand-ins passing every write on to the real ones.
class PsWriterHandOffTest : public PsWriterOpsTest {};

TEST_F(PsWriterHandOffTest, EachWriterHandsItsSamplesToItsOwnServices) {
    const struct {
        const char *name;
        uint32_t flags;
        std::vector<std::string> calls;
        std::vector<std::vector<uint32_t>> anonymousFilterResults;
    } cases[] = {
        {"anonymous", PRES_ENDPOINT_FLAG_ANONYMOUS, {"anonw.write"}, {{0, 0}}},
        {"reliable", 0, {"bew.write", "srw.write"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.reliability.maxBlockingTime = {0, 0};
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {8, 8, -1, 8, 8, -1, -1, 1};
        property.writerFlags |= c.flags;
        PRESPsWriter *w = writer(property);
        ASSERT_NE(w, nullptr);
        EngineSwap swap(service());
        std::vector<std::string> calls;
        RecordingEngine bew, srw, anonw;
        for (auto [engine, name, real] : {std::tuple{&bew, "bew", service()->beWriterService},
                                          {&srw, "srw", service()->srWriterService},
                                          {&anonw, "anonw", service()->anonWriterService}}) {
            engine->name = name;
            engine->calls = &calls;
            engine->real = real;
        }
        service()->beWriterService = &bew.table;
        service()->srWriterService = &srw.table;
        service()->anonWriterService = &anonw.table;

        const Pair sample = {4, 40};
        PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
        const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
        int32_t failReason = 0;
        EXPECT_TRUE(PRESPsWriter_write(w, &failReason, -1, nullptr, nullptr, &sample, &params, worker()))
            << std::hex << failReason;
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(anonw.writtenFilterResults, c.anonymousFilterResults);
    }
}

}  // namespace
}  // namespace prestest
