// The timed events of writers on a real service, each writer record made by the service and
// given a real history driver over the in-memory history: the resend event handing the
// newest sample to the engine's writers, the writer deadline counted per instance by the
// history, and the clean-up pruning the expired samples of enabled writers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commend/writer/writer_property.h"
#include "commend/writer/writer_service.h"
#include "platform/event/event_generator.h"
#include "platform/reda/cursor.h"
#include "platform/tests/log_capture.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_sample.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/writer/ps_writer_common.h"
#include "pres/writer/ps_writer_liveliness.h"
#include "writer_history/driver/driver.h"
#include "writer_history/memory/memory_plugin.h"

namespace {

using Storage = std::vector<unsigned char>;

using prestest::Pair;
using prestest::Pair_plugin;
using prestest::Pair_serialized;

// ---- what the engine's writers were handed ----

struct EngineWrite {
    std::string service;  // "bew", "srw" or "anonw"
    REDAWeakReference engineWriter;
    int64_t sn;
    MIGGuid directedReader;
    uint8_t flags;
    std::string payload;
    WriterHistorySample *historySample;
};

struct RecordingWriterService {
    COMMENDWriterService table = {};  // first: the slots convert back to the record
    const char *name = "";
    COMMENDWriterService *real = nullptr;  // forwarded to when set
    bool refuse = false;
    std::vector<EngineWrite> *writes = nullptr;
};

bool RecordingWriterService_write(COMMENDWriterService *table, REDASequenceNumber *completed,
                                  const REDAWeakReference *engineWriter, const REDASequenceNumber *firstSn,
                                  const REDASequenceNumber *firstVirtualSn, MIGGeneratorSample *sample,
                                  const QAVClockTime *now, void *jobParameter, const uint32_t *filterResult,
                                  REDAWorker *worker) {
    auto *recording = reinterpret_cast<RecordingWriterService *>(table);
    const MIGGeneratorSamplePayload &payload = sample->payloads[0];
    recording->writes->push_back(
        {recording->name, *engineWriter, REDASequenceNumber_toInt64(&sample->sequenceNumber),
         sample->directedReaderGuid, sample->flags,
         payload.pointer != nullptr ? std::string(payload.pointer, payload.length) : "",
         PRESPsServiceWriterSample_of(sample)->historySample});
    if (recording->refuse) {
        return false;
    }
    if (recording->real != nullptr) {
        return recording->real->write(recording->real, completed, engineWriter, firstSn, firstVirtualSn,
                                      sample, now, jobParameter, filterResult, worker);
    }
    return true;
}

class PsWriterEventTest : public prestest::PsEndpointTest {
protected:
    void SetUp() override {
        PsEndpointTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        typePlugin = Pair_plugin();
        ASSERT_EQ(VORN_WriterHistory_MemoryPlugin_create(&historyPlugin), WRITERHISTORY_RETCODE_OK);
        for (RecordingWriterService *recording : {&bew, &srw, &anonw}) {
            recording->table.write = RecordingWriterService_write;
            recording->writes = &writes;
        }
        bew.name = "bew";
        srw.name = "srw";
        anonw.name = "anonw";
    }
    void TearDown() override {
        if (realBew != nullptr) {
            service()->beWriterService = realBew;
            service()->srWriterService = realSrw;
            service()->anonWriterService = realAnonw;
        }
        for (Writer &writer : writers) {
            writer.record->historyDriver = nullptr;
            PRESWriterHistoryDriver_delete(writer.driver);
        }
        if (historyPlugin != nullptr) {
            historyPlugin->destroy(historyPlugin);
        }
        PsEndpointTest::TearDown();
    }

    struct Writer {
        PRESPsServiceWriterRW *record;
        PRESWriterHistoryDriver *driver;
    };

    // An enabled keyed writer made by the service, with a history driver over the in-memory
    // history (keep all, durable, the given lifespan) and one channel.
    PRESPsServiceWriterRW *writer(QAVClockTime lifespan = QAVClockTime_INFINITE) {
        const PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        PRESLocalEndpoint *endpoint = create(writerGroup(), PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
        EXPECT_NE(endpoint, nullptr);
        if (endpoint == nullptr) {
            return nullptr;
        }
        endpoint->state = PRES_ENTITY_STATE_ENABLED;  // the enabling is not used here
        PRESPsServiceWriterRW *record = writerRecord(endpoint);
        PRESWriterHistoryDriverProperty historyProperty = PRES_WRITER_HISTORY_DRIVER_PROPERTY_DEFAULT;
        historyProperty.maxSamples = 16;
        historyProperty.initialSamples = 4;
        historyProperty.maxInstances = 8;
        historyProperty.initialInstances = 2;
        historyProperty.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
        historyProperty.cookieMaxLength = 0;
        historyProperty.lifespan = lifespan;
        historyProperty.durabilityKind = 1;  // kept for late joiners, not only until sent
        REDASequenceNumber first[1] = {};
        REDASequenceNumber last[1] = {};
        REDASequenceNumber firstNonReclaimable[1] = {};
        PRESWriterHistoryDriver *driver = PRESWriterHistoryDriver_new(
            first, last, firstNonReclaimable, &historyProperty, &record->handle->head.guid, nullptr, nullptr,
            &typePlugin, nullptr, WRITERHISTORY_MEMORY_PLUGIN_NAME, historyPlugin, 1, nullptr,
            service()->facade->clock, service()->facade->clock, 0, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(driver, nullptr);
        if (driver == nullptr) {
            return nullptr;
        }
        record->historyDriver = driver;
        record->lifespan = lifespan;
        record->channels.count = 1;  // as enabling leaves a writer of one channel
        record->channels.engineWriters = &record->channels.inlineEngineWriters;
        record->channels.inlineEngineWriters.bestEffort = {nullptr, 11, 1};
        record->channels.inlineEngineWriters.reliable = {nullptr, 12, 1};
        record->anonymousEngineWriter = {nullptr, 13, 1};
        writers.push_back({record, driver});
        return record;
    }

    // Writes {id, value} at time into the writer's history; 1 or 0 as the driver answers.
    int write(PRESPsServiceWriterRW *record, int32_t id, int32_t value, QAVClockTime time) {
        pairs.push_back(new Pair{id, value});
        return prestest::Pair_addWrite(record->historyDriver, pairs.back(), time, nullptr, nullptr, worker());
    }

    int32_t heldSamples(PRESPsServiceWriterRW *record) {
        WriterHistoryStatistics statistics = {};
        EXPECT_EQ(PRESWriterHistoryDriver_getStatistics(record->historyDriver, &statistics), 1);
        return statistics.sampleCount;
    }

    void arm(PRESPsServiceWriterRW *record, int32_t count, uint32_t epoch) {
        record->resendCount = count;
        record->resendEpoch = epoch;
        record->resendMinimumDelay = {1, 0};
        record->resendMaximumDelay = {3, 0};
    }

    int runResend(PRESPsServiceWriterRW *record, uint32_t epoch, QAVClockTime now = {100, 0}) {
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
        const PRESPsServiceEndpointEventStorage event = {record->handle->recordWR, epoch};
        memcpy(storage, &event, sizeof(event));
        QAVEventGeneratorListener *listener = &service()->eventListeners.writerResend;
        newTime = {};
        newSnooze = {};
        const QAVClockTime zero = QAVClockTime_ZERO;
        return listener->onEvent(listener, &newTime, &newSnooze, &now, &now, &zero, storage, worker());
    }

    int run(QAVEventGeneratorListener *listener, const Storage &storage, QAVClockTime now) {
        newTime = {};
        newSnooze = {};
        const QAVClockTime zero = QAVClockTime_ZERO;
        return listener->onEvent(listener, &newTime, &newSnooze, &now, &now, &zero, storage.data(), worker());
    }

    // The service's engine writers replaced by the recording ones; the best-effort one forwards
    // to the service's own best-effort writer service when real is set.
    void recordEngineWrites(bool real) {
        realBew = service()->beWriterService;
        realSrw = service()->srWriterService;
        realAnonw = service()->anonWriterService;
        bew.real = real ? realBew : nullptr;
        service()->beWriterService = &bew.table;
        service()->srWriterService = &srw.table;
        service()->anonWriterService = &anonw.table;
    }

    ~PsWriterEventTest() override {
        for (Pair *pair : pairs) {
            delete pair;
        }
    }

    PRESTypePlugin typePlugin = {};
    WriterHistoryPlugin *historyPlugin = nullptr;
    std::vector<Writer> writers;
    std::vector<Pair *> pairs;
    std::vector<EngineWrite> writes;
    RecordingWriterService bew;
    RecordingWriterService srw;
    RecordingWriterService anonw;
    COMMENDWriterService *realBew = nullptr;
    COMMENDWriterService *realSrw = nullptr;
    COMMENDWriterService *realAnonw = nullptr;
    QAVClockTime newTime = {};
    QAVClockTime newSnooze = {};
};

bool sameWR(const REDAWeakReference &a, const REDAWeakReference &b) {
    return a.manager == b.manager && a.index == b.index && a.epoch == b.epoch;
}

TEST_F(PsWriterEventTest, ResendHandsTheNewestSampleToTheEngineAndComesBackWithinTheDelays) {
    PRESPsServiceWriterRW *record = writer();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(write(record, 1, 10, {50, 0}), 1);
    ASSERT_EQ(write(record, 2, 20, {51, 0}), 1);
    recordEngineWrites(false);
    arm(record, 3, 7);

    ASSERT_EQ(runResend(record, 7), 1);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].service, "bew");
    EXPECT_TRUE(sameWR(writes[0].engineWriter, record->channels.inlineEngineWriters.bestEffort));
    EXPECT_EQ(writes[0].sn, 2);
    EXPECT_EQ(writes[0].payload, Pair_serialized(2, 20));
    EXPECT_EQ(writes[0].flags & MIG_DATA_FLAG_DATA, MIG_DATA_FLAG_DATA);
    EXPECT_EQ(writes[0].directedReader.objectId, 0u);  // every matched reader
    EXPECT_EQ(writes[0].historySample->loanCount, 0);  // the loan went back
    EXPECT_EQ(record->resendCount, 2);
    EXPECT_EQ(newTime.sec, 101);  // now + the minimum delay
    EXPECT_EQ(newTime.frac, 0u);
    EXPECT_LE(QAVClockTime_compare(&newSnooze, &record->resendMaximumDelay), 0);
    const QAVClockTime span = {2, 0};
    EXPECT_LE(QAVClockTime_compare(&newSnooze, &span), 0);  // at most maximum - minimum

    // A reliable writer also hands it to the strict reliable writer, after the best-effort one;
    // listed readers each get a directed send.
    writes.clear();
    record->reliable = 1;
    record->resendDestinations.count = 2;
    record->resendDestinations.readers[0] = {{1, 2, 3}, 0x107};
    record->resendDestinations.readers[1] = {{4, 5, 6}, 0x207};
    ASSERT_EQ(runResend(record, 7), 1);
    ASSERT_EQ(writes.size(), 4u);
    const char *order[] = {"bew", "srw", "bew", "srw"};
    const MIGEntityId readers[] = {0x107, 0x107, 0x207, 0x207};
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].service, order[i]) << i;
        EXPECT_EQ(writes[i].directedReader.objectId, readers[i]) << i;
        EXPECT_EQ(writes[i].sn, 2) << i;
    }
    EXPECT_TRUE(sameWR(writes[1].engineWriter, record->channels.inlineEngineWriters.reliable));
    EXPECT_EQ(record->resendCount, 1);

    // An anonymous writer sends through the anonymous writer service only.
    writes.clear();
    record->resendDestinations.count = 0;
    record->writerFlags |= PRES_ENDPOINT_FLAG_ANONYMOUS;
    ASSERT_EQ(runResend(record, 7), 1);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].service, "anonw");
    EXPECT_TRUE(sameWR(writes[0].engineWriter, record->anonymousEngineWriter));
    EXPECT_EQ(record->resendCount, 0);

    // The count used up ends the event.
    writes.clear();
    EXPECT_EQ(runResend(record, 7), 0);
    EXPECT_TRUE(writes.empty());
}

// The destinations decide how many writes one resend makes: the best-effort and strict reliable
// writers take one directed send per listed reader, never more than the list holds, while the
// anonymous writer reaches its whole destination group with one write whatever is listed.
TEST_F(PsWriterEventTest, ResendWritesOncePerListedReaderUpToTheListsSizeAndOnceForAnAnonymousWriter) {
    PRESPsServiceWriterRW *record = writer();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(write(record, 1, 10, {50, 0}), 1);
    recordEngineWrites(false);
    const uint32_t flags = record->writerFlags;
    for (int32_t i = 0; i < PRES_PS_WRITER_RESEND_DESTINATION_MAX; ++i) {
        record->resendDestinations.readers[i] = {{1, 2, 3}, static_cast<MIGEntityId>(0x107 + (i << 8))};
    }
    struct Case {
        const char *what;
        int32_t listed;
        bool anonymous;
        const char *service;
        size_t writes;
        bool directed;  // to the listed readers in list order, else to every matched reader
    };
    const Case cases[] = {
        {"one listed reader", 1, false, "bew", 1, true},
        {"a count above the list's size reads no further than the list", 9, false, "bew", 8, true},
        {"a negative count lists nobody: every matched reader", -3, false, "bew", 1, false},
        {"an anonymous writer writes once to its destination group", 3, true, "anonw", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writes.clear();
        record->writerFlags =
            c.anonymous ? (flags | PRES_ENDPOINT_FLAG_ANONYMOUS) : (flags & ~PRES_ENDPOINT_FLAG_ANONYMOUS);
        record->resendDestinations.count = c.listed;
        arm(record, 1, 7);
        ASSERT_EQ(runResend(record, 7), 1);
        EXPECT_EQ(record->resendCount, 0);  // one resend, however many writes
        EXPECT_EQ(writes.size(), c.writes);
        for (size_t i = 0; i < writes.size() && i < c.writes; ++i) {
            EXPECT_EQ(writes[i].service, c.service) << i;
            const MIGEntityId expected = c.directed ? record->resendDestinations.readers[i].objectId : 0u;
            EXPECT_EQ(writes[i].directedReader.objectId, expected) << i;
        }
    }
}

TEST_F(PsWriterEventTest, ResendReachesTheServicesBestEffortWriterService) {
    PRESPsServiceWriterRW *record = writer();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(write(record, 4, 40, {50, 0}), 1);
    recordEngineWrites(true);
    ASSERT_NE(bew.real, nullptr);

    // The service's own best-effort writer for this writer, sharing the writer record's area.
    REDAExclusiveArea *area = nullptr;
    {
        PRESPsServiceCursorStack cursors;
        REDACursor *cursor = cursors.push(PRESPsService_startCursor(
            &service()->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE, false, "test", worker()));
        ASSERT_NE(cursor, nullptr);
        ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &record->handle->recordWR));
        area = REDACursor_getRecordExclusiveArea(cursor);
    }
    ASSERT_NE(area, nullptr);
    COMMENDEncapsulationInfo encapsulation = {QAVCdr_ENCAPSULATION_ID_CDR_LE, 0, 0, 0, 0};
    COMMENDWriterProperty property;
    memset(&property, 0, sizeof(property));
    property.keyedWriter = 1;
    property.livelinessPeriod = QAVClockTime_INFINITE;
    property.maxAsynchronousFragmentSize = -1;
    property.jobGroupMaximalJobs = -1;
    property.encapsulationInfoCount = 1;
    property.encapsulationInfo = &encapsulation;
    property.rtpsOverhead = 512;
    const COMMENDPresHandle handle = {record->handle->recordWR, 0};
    ASSERT_TRUE(bew.real->createWriter(bew.real, &record->channels.inlineEngineWriters.bestEffort,
                                       record->handle->head.guid.objectId, &service()->writerSampleListener,
                                       nullptr, &service()->writerStatusListener, &handle, &property, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, area, worker()));
    arm(record, 1, 1);
    EXPECT_EQ(runResend(record, 1), 1);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].payload, Pair_serialized(4, 40));
    EXPECT_EQ(record->resendCount, 0);
    bew.real->destroyWriter(bew.real, record->handle->head.guid.objectId, worker());
}

TEST_F(PsWriterEventTest, ResendEndsOnAStaleEpochARefusedWriteOrADisabledWriter) {
    PRESPsServiceWriterRW *record = writer();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(write(record, 1, 10, {50, 0}), 1);
    recordEngineWrites(false);
    arm(record, 3, 7);

    EXPECT_EQ(runResend(record, 6), 0);  // a later request moved the epoch
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(record->resendCount, 3);

    record->handle->head.state = PRES_ENTITY_STATE_CREATED;
    EXPECT_EQ(runResend(record, 7), 0);
    EXPECT_TRUE(writes.empty());
    record->handle->head.state = PRES_ENTITY_STATE_ENABLED;

    bew.refuse = true;
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    EXPECT_EQ(runResend(record, 7), 0);
    EXPECT_TRUE(capture.contains("PRESPsService_onWriterResendEvent:!bew->write\n")) << capture.text();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].historySample->loanCount, 0);  // the loan went back all the same
    // The ended event leaves no count behind: a later request with a window inside the last one
    // posts an event again instead of taking the ended one for pending.
    EXPECT_EQ(record->resendCount, 0);
    takeEvents(&service()->eventListeners.writerResend);
    const QAVClockTime minimum = record->resendMinimumDelay;
    const QAVClockTime maximum = record->resendMaximumDelay;
    ASSERT_TRUE(PRESPsWriter_resend(reinterpret_cast<PRESPsWriter *>(record->handle), nullptr, &minimum, &maximum, 1,
                                    worker()));
    EXPECT_EQ(takeEvents(&service()->eventListeners.writerResend).size(), 1u);
    EXPECT_EQ(record->resendCount, 1);
}

TEST_F(PsWriterEventTest, ResendWithAnEmptyHistoryKeepsFiringWithoutUsingTheCount) {
    PRESPsServiceWriterRW *record = writer();
    ASSERT_NE(record, nullptr);
    recordEngineWrites(false);
    arm(record, 3, 1);
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(runResend(record, 1), 1);
    }
    EXPECT_EQ(capture.lines().size(), 2u) << capture.text();
    EXPECT_TRUE(capture.contains("PRESPsService_onWriterResendEvent:!get last sample\n")) << capture.text();
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(record->resendCount, 3);
    EXPECT_EQ(newTime.sec, 101);

    // An infinite minimum delay parks the event.
    record->resendMinimumDelay = QAVClockTime_INFINITE;
    EXPECT_EQ(runResend(record, 1), 1);
    EXPECT_EQ(newTime.sec, QAVClockTime_INFINITE_SEC);
    EXPECT_EQ(newSnooze.sec, 0);
}

TEST_F(PsWriterEventTest, GeneratorSampleCarriesTheHistorySample) {
    PRESPsServiceWriterRW *record = writer({5, 0});
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(write(record, 3, 30, {50, 0}), 1);
    WriterHistorySample *sample = nullptr;
    int32_t found = 0;
    const REDASequenceNumber one = {0, 1};
    const QAVClockTime at = {51, 0};  // within the lifespan
    ASSERT_EQ(PRESWriterHistoryDriver_requestData(record->historyDriver, &sample, &found, nullptr, nullptr,
                                                  nullptr, nullptr, &one, &at, COMMEND_FILTER_INDEX_NONE,
                                                  nullptr, nullptr, 0, worker()),
              1);
    ASSERT_EQ(found, 1);
    char pieceOctets[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const VORN_Transport_Buffer piece = {sizeof(pieceOctets), pieceOctets};
    PRESPsServiceWriterSample converted;
    ASSERT_TRUE(PRESPsService_toGeneratorSample(&converted, sample, 1, &record->lifespan, &piece));
    MIGGeneratorSample &g = converted.generatorSample;
    EXPECT_EQ(PRESPsServiceWriterSample_of(&g), &converted);
    EXPECT_EQ(PRESPsServiceWriterSample_of(&g)->historySample, sample);
    EXPECT_EQ(REDASequenceNumber_toInt64(&g.sequenceNumber), 1);
    EXPECT_EQ(g.keyHash.value[3], 3);
    EXPECT_EQ(g.timestampValid, 1);
    EXPECT_EQ(g.sourceTimestamp.sec, 50);
    EXPECT_EQ(g.expiryTime.sec, 55);  // received at 50, lifespan 5 s
    EXPECT_EQ(g.flags, static_cast<uint8_t>(sample->flags));
    EXPECT_EQ(g.status, 0u);
    ASSERT_EQ(g.payloads, converted.payloads);
    EXPECT_EQ(std::string(g.payloads[0].pointer, g.payloads[0].length), Pair_serialized(3, 30));
    EXPECT_EQ(g.inlineQos.pointer, sample->inlineQos);  // the key hash parameter of the sample
    EXPECT_EQ(g.inlineQos.length, static_cast<uint32_t>(sample->inlineQosLength));
    ASSERT_NE(g.inlinePieceA, nullptr);
    EXPECT_EQ(g.inlinePieceA->pointer, pieceOctets);
    EXPECT_EQ(g.inlinePieceAFlag, 0);  // the engine decides per reader
    EXPECT_EQ(g.directedReaderGuid.objectId, 0u);

    // More encapsulations than one sample offers is refused.
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR);
    EXPECT_FALSE(PRESPsService_toGeneratorSample(
        &converted, sample, PRES_PS_SERVICE_WRITER_SAMPLE_ENCAPSULATION_MAX + 1, &record->lifespan, nullptr));
    EXPECT_TRUE(capture.contains("PRESPsService_toGeneratorSample:!precondition\n")) << capture.text();
    PRESWriterHistoryDriver_finish(record->historyDriver, sample, nullptr, worker());
}

TEST_F(PsWriterEventTest, WriterDeadlineCountsEveryMissedInstanceOfTheHistory) {
    PRESPsServiceWriterRW *record = writer();
    ASSERT_NE(record, nullptr);
    // The update reads the service's clock: the history's times are taken from it, and the
    // period is long enough for the update to come well within it.
    QAVClock *clock = service()->facade->clock;
    QAVClockTime base = {};
    ASSERT_EQ(clock->getTime(clock, &base), 1);
    const auto at = [&base](int32_t seconds) { return QAVClockTime{base.sec + seconds, base.frac}; };
    record->deadline = {100, 0};
    ASSERT_EQ(write(record, 1, 10, at(0)), 1);
    ASSERT_EQ(write(record, 2, 20, at(0)), 1);
    ASSERT_EQ(
        PRESPsService_updateDeadline(service(), record, PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER, worker()), 1);
    EXPECT_EQ(record->status.offeredDeadlineMissed.totalCount, 0);
    std::vector<Storage> events = takeEvents(&service()->eventListeners.writerDeadline);
    ASSERT_EQ(events.size(), 1u);

    // Both instances passed their deadline.
    ASSERT_EQ(run(&service()->eventListeners.writerDeadline, events[0], at(150)), 1);
    EXPECT_EQ(record->status.offeredDeadlineMissed.totalCount, 2);
    EXPECT_EQ(record->status.offeredDeadlineMissed.totalCountChange, 2);  // nobody took it
    EXPECT_EQ(record->status.offeredDeadlineMissed.lastInstanceHandle.isValid, 1);
    EXPECT_EQ(QAVClockTime_compare(&newTime, &QAVClockTime_INFINITE), -1);

    // Instance 2 is written again in time; only instance 1 misses its next deadline.
    ASSERT_EQ(write(record, 2, 21, at(160)), 1);
    ASSERT_EQ(run(&service()->eventListeners.writerDeadline, events[0], at(255)), 1);
    EXPECT_EQ(record->status.offeredDeadlineMissed.totalCount, 3);
    EXPECT_EQ(record->status.offeredDeadlineMissed.lastInstanceHandle.keyHash.value[3], 1);

    // An infinite period ends the live event at its next firing.
    record->deadline = QAVClockTime_INFINITE;
    ASSERT_EQ(
        PRESPsService_updateDeadline(service(), record, PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER, worker()), 1);
    EXPECT_TRUE(takeEvents(&service()->eventListeners.writerDeadline).empty());
    EXPECT_EQ(run(&service()->eventListeners.writerDeadline, events[0], at(300)), 0);
}

TEST_F(PsWriterEventTest, WriterDeadlineEventFlushesOnlyAThreadSafeBatchAndKeepsWatchingAfterAFailedFlush) {
    PRESPsServiceWriterRW *record = writer();
    ASSERT_NE(record, nullptr);
    record->deadline = {100, 0};
    ASSERT_EQ(
        PRESPsService_updateDeadline(service(), record, PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER, worker()), 1);
    std::vector<Storage> events = takeEvents(&service()->eventListeners.writerDeadline);
    ASSERT_EQ(events.size(), 1u);
    struct Case {
        int32_t batch;
        int32_t threadSafe;
        int32_t channels;  // more than a writer operation takes makes the flush refuse
        bool flushed;      // a flush sets the last write time
        bool logged;       // "!flush batch"
    };
    const Case cases[] = {
        {0, 1, 1, false, false},  // no batching
        {1, 0, 1, false, false},  // the writing thread flushes
        {1, 1, 1, true, false},   // flushed, then checked
        // A failed flush never ends the watch: the deadlines are checked and the event comes back.
        {1, 1, PRES_PS_WRITER_PRODUCED_MAX + 1, false, true},
    };
    const int32_t channels = record->channels.count;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channels);
        record->batch.enable = c.batch;
        record->batch.threadSafeWrite = c.threadSafe;
        record->channels.count = c.channels;
        record->lastLivelinessAssertionTime = QAVClockTime_ZERO;
        LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR);
        const int result = run(&service()->eventListeners.writerDeadline, events[0], {200, 0});
        record->channels.count = channels;
        EXPECT_EQ(result, 1);
        EXPECT_EQ(
            record->lastLivelinessAssertionTime.sec != 0 || record->lastLivelinessAssertionTime.frac != 0,
            c.flushed);
        EXPECT_EQ(capture.contains("PRESPsService_onWriterDeadlineEvent:!flush batch\n"), c.logged)
            << capture.text();
        const QAVClockTime expected = {300, 0};  // the next check, a period later
        EXPECT_EQ(QAVClockTime_compare(&newTime, &expected), 0);
    }
    record->batch.enable = 0;
}

TEST_F(PsWriterEventTest, CleanupPrunesExpiredSamplesOfEnabledWritersOnly) {
    PRESPsServiceWriterRW *enabled = writer({1, 0});
    PRESPsServiceWriterRW *idle = writer({1, 0});
    ASSERT_NE(enabled, nullptr);
    ASSERT_NE(idle, nullptr);
    ASSERT_EQ(write(enabled, 1, 10, {10, 0}), 1);
    ASSERT_EQ(write(idle, 1, 10, {10, 0}), 1);
    idle->handle->head.state = PRES_ENTITY_STATE_CREATED;

    table()->cleanup(table(), worker());
    std::vector<Storage> events = takeEvents(&service()->eventListeners.cleanup);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(run(&service()->eventListeners.cleanup, events[0], {10, 0x80000000}), 0);
    EXPECT_EQ(heldSamples(enabled), 1);  // not expired yet
    EXPECT_EQ(run(&service()->eventListeners.cleanup, events[0], {20, 0}), 0);
    EXPECT_EQ(heldSamples(enabled), 0);
    EXPECT_EQ(heldSamples(idle), 1);
    idle->handle->head.state = PRES_ENTITY_STATE_ENABLED;
}

}  // namespace
