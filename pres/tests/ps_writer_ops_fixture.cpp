#include "pres/tests/ps_writer_ops_fixture.h"

#include <algorithm>
#include <cstring>

#include "commend/facade/facade.h"
#include "platform/log/advlog.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant.h"
#include "pres/service/ps_writer_sample.h"
#include "pres/tests/ps_pair_type.h"

namespace prestest {

namespace {

// One slot per thread: a thread that has set no worker reads null here, whatever the test's main
// thread has set.
thread_local REDAWorker *t_writerOpsWorker = nullptr;
REDAWorker *PsWriterOps_getWorker(ADVLOGLoggerWorkerAccessor *) {
    return t_writerOpsWorker;
}
void PsWriterOps_setWorker(ADVLOGLoggerWorkerAccessor *, REDAWorker *worker) {
    t_writerOpsWorker = worker;
}

RecordingEngine *RecordingEngine_of(COMMENDWriterService *table) {
    return reinterpret_cast<RecordingEngine *>(table);
}

// Appends one line to the shared call log, so engines given the same vector show their relative
// order. With name "be" and the reference equal to writerIndexes[1], a write is logged as
// "be.write#1"; a null or unlisted reference gets no "#" suffix.
void RecordingEngine_record(RecordingEngine *engine, const char *slot, const REDAWeakReference *writerWR) {
    if (engine->calls == nullptr) {
        return;
    }
    std::string call = engine->name + "." + slot;
    for (size_t i = 0; i < engine->writerIndexes.size(); ++i) {
        if (writerWR != nullptr &&
            memcmp(&engine->writerIndexes[i], writerWR, sizeof(REDAWeakReference)) == 0) {
            call += "#" + std::to_string(i);
        }
    }
    engine->calls->push_back(call);
}

bool RecordingEngine_assertLiveliness(COMMENDWriterService *table, const REDAWeakReference *writerWR,
                                      REDAWorker *) {
    RecordingEngine *engine = RecordingEngine_of(table);
    RecordingEngine_record(engine, "assertLiveliness", writerWR);
    return !engine->refuse;
}

bool RecordingEngine_getMatchedDestinations(COMMENDWriterService *table, int32_t *count,
                                            QAVNetioLocator *locators, const REDAWeakReference *writerWR,
                                            REDAWorker *) {
    RecordingEngine *engine = RecordingEngine_of(table);
    RecordingEngine_record(engine, "getMatchedDestinations", writerWR);
    // A refused call is still in the log, but leaves count and locators untouched.
    if (engine->refuse) {
        return false;
    }
    *count = engine->destinations;
    // A null array asks for the count alone. Otherwise the array needs room for all the
    // destinations: with 3 of them and firstPort 7000, the ports are 7000, 7001 and 7002.
    for (int32_t i = 0; locators != nullptr && i < engine->destinations; ++i) {
        locators[i] = QAVNetioLocator{};
        locators[i].port = engine->firstPort + (uint32_t)i;
    }
    return true;
}

bool RecordingEngine_write(COMMENDWriterService *table, REDASequenceNumber *completed,
                           const REDAWeakReference *writerWR, const REDASequenceNumber *firstSn,
                           const REDASequenceNumber *firstVirtualSn, MIGGeneratorSample *sample,
                           const QAVClockTime *now, void *jobParameter, const uint32_t *filterResult,
                           REDAWorker *worker) {
    RecordingEngine *engine = RecordingEngine_of(table);
    RecordingEngine_record(engine, "write", writerWR);
    // The five vectors grow together before the refusal check, so index i describes the same write
    // in each, refused ones included. They fill even when calls is null.
    engine->writtenStatus.push_back(sample->status);
    engine->writtenKeyHashes.push_back(sample->keyHash);
    engine->writtenFirstSns.push_back(firstSn != nullptr ? *firstSn : REDA_SEQUENCE_NUMBER_UNKNOWN);
    engine->writtenFirstVirtualSns.push_back(firstVirtualSn != nullptr ? *firstVirtualSn
                                                                       : REDA_SEQUENCE_NUMBER_UNKNOWN);
    // Two words are copied, so a non-null filterResult must point to at least two.
    engine->writtenFilterResults.push_back(filterResult != nullptr
                                               ? std::vector<uint32_t>{filterResult[0], filterResult[1]}
                                               : std::vector<uint32_t>{});
    if (engine->refuse) {
        return false;
    }
    // The real service gets its own table as first argument, not the recorder's. Without one the
    // write reports success and completed is not set.
    if (engine->real != nullptr) {
        return engine->real->write(engine->real, completed, writerWR, firstSn, firstVirtualSn, sample, now,
                                   jobParameter, filterResult, worker);
    }
    return true;
}

}  // namespace

// Only these slots are filled; the rest of the table stays zeroed, so an operation under test must
// not call through another one.
RecordingEngine::RecordingEngine() {
    table.assertLiveliness = RecordingEngine_assertLiveliness;
    table.getMatchedDestinations = RecordingEngine_getMatchedDestinations;
    table.write = RecordingEngine_write;
}

EngineSwap::EngineSwap(PRESPsService *service)
    : service_(service),
      bestEffort_(service->beWriterService),
      reliable_(service->srWriterService),
      anonymous_(service->anonWriterService) {}

// Writes through the saved service pointer, so the guard must go before the service does.
EngineSwap::~EngineSwap() {
    service_->beWriterService = bestEffort_;
    service_->srWriterService = reliable_;
    service_->anonWriterService = anonymous_;
}

void PsWriterOpsTest::configure() {
    plugin = Pair_plugin();
}

void PsWriterOpsTest::SetUp() {
    PsEndpointTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so the failure has to
    // be checked here before its objects are used.
    if (HasFatalFailure()) {
        return;
    }
    // After the participant, so that the logger serves no worker factory of the fixture's.
    loggerFactory = REDAWorkerFactory_new(4);
    ASSERT_NE(loggerFactory, nullptr);
    const ADVLOGLoggerWorkerAccessor accessor = {PsWriterOps_getWorker, PsWriterOps_setWorker, nullptr};
    ASSERT_EQ(ADVLOGLogger_init(loggerFactory, &accessor, nullptr, nullptr), 1);
    ADVLOGLogger_setCurrentWorker(worker());
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
    publisher = enabledGroup(true);
    ASSERT_NE(publisher, nullptr);
}

void PsWriterOpsTest::TearDown() {
    // The base goes first, while the logger and its current worker are still in place; the factory
    // is deleted last, after the logger initialised with it is finalized. The null check covers a
    // SetUp that ended before creating the factory.
    PsEndpointTest::TearDown();
    if (loggerFactory != nullptr) {
        ADVLOGLogger_setCurrentWorker(nullptr);
        ADVLOGLogger_finalize();
        REDAWorkerFactory_delete(loggerFactory);
        loggerFactory = nullptr;
    }
}

PRESPsWriter *PsWriterOpsTest::writer(const PRESPsWriterProperty &property, MIGEntityId kind) {
    PRESLocalEndpoint *endpoint = create(publisher, kind, &property);
    // EXPECT rather than ASSERT, because a function returning a value cannot use the fatal form;
    // callers must check for null.
    EXPECT_NE(endpoint, nullptr);
    if (endpoint == nullptr || !table()->enableLocalEndpoint(table(), nullptr, endpoint, worker())) {
        ADD_FAILURE() << "the writer is not enabled";
        return nullptr;
    }
    EXPECT_NE(writerRecord(endpoint)->historyDriver, nullptr);
    return reinterpret_cast<PRESPsWriter *>(endpoint);
}

QAVClockTime PsWriterOpsTest::setNow(int32_t sec, uint32_t frac) {
    f.base.testClock.set(sec, frac);
    return {sec, frac};
}

// On failure the test is marked failed and the zero time is returned.
QAVClockTime PsWriterOpsTest::participantLiveliness() {
    QAVClockTime time = {};
    EXPECT_TRUE(PRESParticipant_getLastLivelinessUpdate(f.participant, &time, worker()));
    return time;
}

}  // namespace prestest
