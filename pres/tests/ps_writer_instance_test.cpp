// Instance operations of writers enabled by a real service: what registering, disposing and
// unregistering put into the writer's real history and hand to the reliability engine's writer
// services (recording stand-ins that pass every sample on to the real services), and how they
// fail.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/advlog.h"
#include "platform/reda/inline_list.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/tests/ps_writer_ops_fixture.h"
#include "pres/writer/ps_writer_instance.h"
#include "pres/writer/ps_writer_liveliness.h"
#include "wire/cdr/stream.h"
#include "writer_history/driver/driver.h"

namespace prestest {
namespace {

constexpr int32_t FAIL_ERROR = 0x020D1001;
constexpr int32_t FAIL_NO_INSTANCE = 0x020D1009;
constexpr int32_t FAIL_TIMEOUT = 0x020D100A;
constexpr uint32_t STATUS_DISPOSED = 0x1;
constexpr uint32_t STATUS_UNREGISTERED = 0x2;

// The key of a Pair back from its serialized key: the id.
int Pair_serializedSampleToKey(PRESTypePluginEndpointData, void *sample, QAVCdrStream *stream,
                               int deserializeEncapsulation, int, void *) {
    char *origin = nullptr;
    if (deserializeEncapsulation && !QAVCdrStream_deserializeEncapsulationHeader(stream, &origin)) {
        return 0;
    }
    return QAVCdrStream_deserializeLong(stream, &static_cast<Pair *>(sample)->id);
}

class PsWriterInstanceTest : public PsWriterOpsTest {
protected:
    void configure() override {
        PsWriterOpsTest::configure();
        plugin.serializedSampleToKey = Pair_serializedSampleToKey;
    }
    // From now until the guard goes, the engine writers' writes are recorded on their way to the
    // real services (enabling and destroying writers use the real services alone).
    std::unique_ptr<EngineSwap> recordEngineWrites() {
        auto swap = std::make_unique<EngineSwap>(service());
        bew = RecordingEngine();
        srw = RecordingEngine();
        calls.clear();
        bew.name = "bew";
        srw.name = "srw";
        bew.real = service()->beWriterService;
        srw.real = service()->srWriterService;
        bew.calls = &calls;
        srw.calls = &calls;
        service()->beWriterService = &bew.table;
        service()->srWriterService = &srw.table;
        return swap;
    }

    // A reliable keyed writer keeping all of at most maxSamples samples, never blocking.
    PRESPsWriter *keyedWriter(int32_t maxSamples = 16, int32_t autodispose = 0,
                              MIGEntityId kind = PRES_ENTITY_KIND_WRITER_WITH_KEY) {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.reliability.maxBlockingTime = {0, 0};
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {maxSamples, maxSamples, -1, 8, 8, -1, -1, 1};
        property.autodisposeUnregisteredInstances = autodispose;
        return writer(property, kind);
    }
    int32_t heldSamples(PRESPsWriter *w) {
        WriterHistoryStatistics statistics = {};
        EXPECT_EQ(PRESWriterHistoryDriver_getStatistics(recordOf(w)->historyDriver, &statistics), 1);
        return statistics.sampleCount;
    }
    static PRESInstanceHandle handleOf(int32_t id) {
        PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
        handle.keyHash.value[3] = (unsigned char)id;
        handle.isValid = 1;
        return handle;
    }

    RecordingEngine bew, srw;
    std::vector<std::string> calls;
};

// Registering adds no sample and sends nothing, and gives the instance's handle; dispose and
// unregister add one sample each, marked disposed or unregistered and carrying the instance's
// key hash, which goes to the best-effort and then the reliable engine writer. An unregister of
// an autodisposing writer first disposes. A nil handle takes the instance from the sample.
TEST_F(PsWriterInstanceTest, InstanceSamplesGoIntoTheHistoryAndToTheEngineWriters) {
    struct Case {
        const char *name;
        int32_t autodispose;
        bool dispose;                    // else unregister
        bool byHandle;                   // else by the key sample, with a nil handle
        std::vector<uint32_t> statuses;  // of the samples the reliable writer got
    } cases[] = {
        {"dispose", 0, true, true, {STATUS_DISPOSED}},
        {"dispose by sample", 0, true, false, {STATUS_DISPOSED}},
        {"unregister", 0, false, true, {STATUS_UNREGISTERED}},
        {"unregister with autodispose", 1, false, false, {STATUS_DISPOSED, STATUS_UNREGISTERED}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsWriter *w = keyedWriter(16, c.autodispose);
        ASSERT_NE(w, nullptr);
        const std::unique_ptr<EngineSwap> swap = recordEngineWrites();
        const Pair key = {7, 0};
        PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
        ASSERT_TRUE(PRESPsWriter_registerInstance(w, &handle, &key, nullptr, worker()));
        EXPECT_EQ(handle.isValid, 1);
        EXPECT_EQ(handle.keyHash.value[3], 7);
        EXPECT_EQ(heldSamples(w), 0);
        EXPECT_TRUE(calls.empty());

        const PRESInstanceHandle given = c.byHandle ? handle : PRES_INSTANCE_HANDLE_NIL;
        int32_t failReason = 0;
        const QAVClockTime now = setNow(5000 + (int32_t)c.statuses.size());
        if (c.dispose) {
            PRESPsWriterWriteParams params = {nullptr, nullptr, const_cast<PRESInstanceHandle *>(&given)};
            ASSERT_TRUE(
                PRESPsWriter_disposeInternal(w, &failReason, nullptr, nullptr, &key, &params, worker()));
        } else {
            ASSERT_TRUE(
                PRESPsWriter_unregisterInstance(w, &failReason, nullptr, &key, &given, nullptr, worker()));
        }
        EXPECT_EQ(srw.writtenStatus, c.statuses);
        ASSERT_EQ(srw.writtenKeyHashes.size(), c.statuses.size());
        for (const MIGKeyHash &keyHash : srw.writtenKeyHashes) {
            EXPECT_EQ(keyHash.value[3], 7);
        }
        std::vector<std::string> expected;
        for (size_t i = 0; i < c.statuses.size(); ++i) {
            expected.insert(expected.end(), {"bew.write", "srw.write"});
        }
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(recordOf(w)->lastLivelinessAssertionTime.sec, now.sec);
        EXPECT_EQ(participantLiveliness().sec, now.sec);
    }
}

// The key of a known instance comes back; an unknown instance is no instance to get the key of,
// dispose or unregister (0x020D1009 with the history's words), and looks up as the nil handle.
// An autodisposing unregister whose dispose fails adds nothing.
TEST_F(PsWriterInstanceTest, UnknownInstancesFailWithNoSuchInstance) {
    PRESPsWriter *w = keyedWriter(16, 1);
    ASSERT_NE(w, nullptr);
    const std::unique_ptr<EngineSwap> swap = recordEngineWrites();
    const Pair key = {3, 0};
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    ASSERT_TRUE(PRESPsWriter_registerInstance(w, &handle, &key, nullptr, worker()));
    Pair found = {0, 0};
    int32_t failReason = 0;
    EXPECT_TRUE(PRESPsWriter_getWriterKey(w, &failReason, &found, &handle, worker()));
    EXPECT_EQ(found.id, 3);
    PRESInstanceHandle looked = {};
    PRESPsWriter_lookupInstance(w, &key, &looked, worker());
    EXPECT_EQ(looked.isValid, 1);
    EXPECT_EQ(looked.keyHash.value[3], 3);

    LogCapture capture(&QAVLog_g_maskPres);
    const PRESInstanceHandle unknown = handleOf(9);
    const Pair unknownKey = {9, 0};
    EXPECT_FALSE(PRESPsWriter_getWriterKey(w, &failReason, &found, &unknown, worker()));
    EXPECT_EQ(failReason, FAIL_NO_INSTANCE);
    EXPECT_TRUE(capture.contains("PRESPsWriter_getWriterKey:!collator getKey no instance\n"))
        << capture.text();
    PRESPsWriter_lookupInstance(w, &unknownKey, &looked, worker());
    EXPECT_EQ(looked.isValid, 0);

    PRESPsWriterWriteParams params = {nullptr, nullptr, const_cast<PRESInstanceHandle *>(&unknown)};
    EXPECT_FALSE(
        PRESPsWriter_disposeInternal(w, &failReason, nullptr, nullptr, &unknownKey, &params, worker()));
    EXPECT_EQ(failReason, FAIL_NO_INSTANCE);
    EXPECT_TRUE(capture.contains("PRESPsWriter_disposeInternal:!collator dispose no instance\n"))
        << capture.text();
    EXPECT_FALSE(
        PRESPsWriter_unregisterInstance(w, &failReason, nullptr, &unknownKey, &unknown, nullptr, worker()));
    EXPECT_EQ(failReason, FAIL_NO_INSTANCE);
    recordOf(w)->autodisposeUnregisteredInstances = 0;
    EXPECT_FALSE(
        PRESPsWriter_unregisterInstance(w, &failReason, nullptr, &unknownKey, &unknown, nullptr, worker()));
    EXPECT_EQ(failReason, FAIL_NO_INSTANCE);
    EXPECT_TRUE(
        capture.contains("PRESPsWriter_unregisterInstance:!collator unregisterInstance no instance\n"))
        << capture.text();
    EXPECT_EQ(heldSamples(w), 0);
    EXPECT_TRUE(calls.empty());
}

// A writer whose history is full and that may not block fails the dispose at once with a
// timeout ("max blocking time expired"), as does the dispose the service makes without blocking
// ("would have blocked"); nothing more is added to the history.
TEST_F(PsWriterInstanceTest, ADisposeWithoutRoomTimesOut) {
    PRESPsWriter *w = keyedWriter(2);
    ASSERT_NE(w, nullptr);
    const std::unique_ptr<EngineSwap> swap = recordEngineWrites();
    PRESPsServiceWriterRW *record = recordOf(w);
    const Pair first = {1, 10};
    const Pair second = {2, 20};
    ASSERT_EQ(Pair_addWrite(record->historyDriver, &first, {10, 0}, nullptr, nullptr, worker()), 1);
    ASSERT_EQ(Pair_addWrite(record->historyDriver, &second, {11, 0}, nullptr, nullptr, worker()), 1);
    LogCapture capture(&QAVLog_g_maskPres);
    const PRESInstanceHandle handle = handleOf(1);
    PRESPsWriterWriteParams params = {nullptr, nullptr, const_cast<PRESInstanceHandle *>(&handle)};
    int32_t failReason = 0;
    EXPECT_FALSE(PRESPsWriter_disposeInternal(w, &failReason, nullptr, nullptr, &first, &params, worker()));
    EXPECT_EQ(failReason, FAIL_TIMEOUT);
    EXPECT_TRUE(capture.contains("PRESPsWriter_disposeInternal:max blocking time expired\n"))
        << capture.text();
    EXPECT_EQ(heldSamples(w), 2);
    EXPECT_TRUE(calls.empty());
}

// A dispose (alone, or the one an autodisposing unregister starts with) that finds the history
// full waits for room, and ends with a timeout once the maximum blocking time has passed since
// the call began (the clock moved on while it waited); the writer is free again afterwards. The
// call runs on a thread of its own; the clock moves once the call waits, never before it read its
// start time, and the call's end is awaited with a bound.
TEST_F(PsWriterInstanceTest, ADisposeThatWaitsInVainEndsAtTheMaximumBlockingTime) {
    const auto within = [](const std::function<bool()> &holds) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!holds()) {
            if (std::chrono::steady_clock::now() >= bound) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    };
    for (const bool unregister : {false, true}) {
        SCOPED_TRACE(unregister ? "unregister with autodispose" : "dispose");
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.reliability.maxBlockingTime = {0, 0x19999999};  // 0.1 s
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {1, 1, -1, 8, 8, -1, -1, 1};
        property.autodisposeUnregisteredInstances = unregister ? 1 : 0;
        PRESPsWriter *w = writer(property);
        ASSERT_NE(w, nullptr);
        PRESPsServiceWriterRW *record = recordOf(w);
        const std::unique_ptr<EngineSwap> swap = recordEngineWrites();
        const Pair sample = {8, 80};
        ASSERT_EQ(Pair_addWrite(record->historyDriver, &sample, {10, 0}, nullptr, nullptr, worker()), 1);
        const QAVClockTime start = setNow(6000);
        REDAWorker *calling = REDAWorkerFactory_createWorker(f.base.workerFactory, "calling");
        ASSERT_NE(calling, nullptr);
        std::atomic<bool> finished{false};
        bool done = false;
        int32_t failReason = 0;
        std::thread call([&] {
            ADVLOGLogger_setCurrentWorker(calling);
            PRESInstanceHandle handle = handleOf(8);
            if (unregister) {
                done = PRESPsWriter_unregisterInstance(w, &failReason, nullptr, &sample, &handle, nullptr,
                                                       calling);
            } else {
                PRESPsWriterWriteParams params = {nullptr, nullptr, &handle};
                done =
                    PRESPsWriter_disposeInternal(w, &failReason, nullptr, nullptr, &sample, &params, calling);
            }
            ADVLOGLogger_setCurrentWorker(nullptr);
            finished = true;
        });
        // The call waits once it has registered its unblock request with the history (read under
        // the writer's lock).
        const bool waits = within([&] {
            EXPECT_TRUE(PRESPsWriter_lock(w, worker()));
            const bool registered = REDAInlineList_getSize(&record->historyDriver->unblockRequestList) > 0;
            EXPECT_TRUE(PRESPsWriter_unlock(w, worker()));
            return registered || finished.load();
        });
        EXPECT_TRUE(waits) << "the call neither waited nor ended";
        EXPECT_FALSE(finished.load()) << "the call did not wait for room";
        setNow(start.sec + 2);
        const bool ended = within([&] { return finished.load(); });
        EXPECT_TRUE(ended) << "the call still waits past its maximum blocking time";
        if (!ended) {
            setNow(start.sec + 100000);  // lets it go, so that the test ends
        }
        call.join();
        REDAWorkerFactory_destroyWorker(f.base.workerFactory, calling);
        EXPECT_FALSE(done);
        EXPECT_EQ(failReason, FAIL_TIMEOUT);
        EXPECT_EQ(heldSamples(w), 1);
        EXPECT_TRUE(calls.empty());
        PRESInstanceHandle handle = handleOf(8);
        Pair found = {0, 0};
        EXPECT_TRUE(PRESPsWriter_getWriterKey(w, &failReason, &found, &handle, worker()));
        EXPECT_EQ(found.id, 8);
    }
}

// A dispose waiting for room goes on as soon as an acknowledgement makes room: the history wakes
// the waiting worker's semaphore and the retried dispose is taken and sent.
TEST_F(PsWriterInstanceTest, AWaitingDisposeGoesOnOnceAnAcknowledgementMakesRoom) {
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.reliability.kind = PRES_RELIABILITY_RELIABLE;
    property.reliability.maxBlockingTime = {20, 0};
    property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
    property.resourceLimits = {1, 1, -1, 8, 8, -1, -1, 1};
    property.autodisposeUnregisteredInstances = 0;
    PRESPsWriter *w = writer(property);
    ASSERT_NE(w, nullptr);
    PRESPsServiceWriterRW *record = recordOf(w);
    const Pair sample = {9, 90};
    ASSERT_EQ(Pair_addWrite(record->historyDriver, &sample, {10, 0}, nullptr, nullptr, worker()), 1);
    REDAWorker *disposing = REDAWorkerFactory_createWorker(f.base.workerFactory, "disposing");
    ASSERT_NE(disposing, nullptr);
    const std::unique_ptr<EngineSwap> swap = recordEngineWrites();
    std::atomic<bool> finished{false};
    bool disposed = false;
    int32_t failReason = 0;
    std::thread disposer([&] {
        ADVLOGLogger_setCurrentWorker(disposing);
        PRESInstanceHandle handle = handleOf(9);
        PRESPsWriterWriteParams params = {nullptr, nullptr, &handle};
        disposed =
            PRESPsWriter_disposeInternal(w, &failReason, nullptr, nullptr, &sample, &params, disposing);
        finished = true;
    });
    // The dispose waits once it has registered its unblock request with the history.
    // The request list is the writer's: it is read under the writer's lock.
    const auto waiting = [&] {
        EXPECT_TRUE(PRESPsWriter_lock(w, worker()));
        const bool registered = REDAInlineList_getSize(&record->historyDriver->unblockRequestList) > 0;
        EXPECT_TRUE(PRESPsWriter_unlock(w, worker()));
        return registered;
    };
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!waiting() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(finished.load());
    {
        // Every reader acknowledged sample 1, as the reliable engine writer reports it.
        ASSERT_TRUE(PRESPsWriter_lock(w, worker()));
        const REDASequenceNumber firstUnacknowledged = {0, 2};
        const QAVClockTime now = {1000, 0};
        EXPECT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(record->historyDriver, nullptr,
                                                               &firstUnacknowledged, 0, &now, worker()),
                  1);
        EXPECT_TRUE(PRESPsWriter_unlock(w, worker()));
    }
    disposer.join();
    REDAWorkerFactory_destroyWorker(f.base.workerFactory, disposing);
    EXPECT_TRUE(disposed) << std::hex << failReason;
    EXPECT_EQ(srw.writtenStatus, (std::vector<uint32_t>{STATUS_DISPOSED}));
    EXPECT_EQ(REDAInlineList_getSize(&record->historyDriver->unblockRequestList), 0);
}

// A writer ordering by source time refuses a dispose or unregister older than its last sample
// beyond the tolerance: 0x020D100C when the time was the clock's, 0x020D100D when the caller gave
// it; nothing is sent.
TEST_F(PsWriterInstanceTest, AnOlderDisposeOrUnregisterFailsWithTheTimestampOrderCode) {
    struct Case {
        const char *name;
        bool dispose;
        bool sourceTimestampGiven;
        int32_t failReason;
    } cases[] = {
        {"dispose at the clock's time", true, false, 0x020D100C},
        {"dispose at a given time", true, true, 0x020D100D},
        {"unregister at the clock's time", false, false, 0x020D100C},
        {"unregister at a given time", false, true, 0x020D100D},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {16, 16, -1, 8, 8, -1, -1, 1};
        property.destinationOrder.kind = PRES_DESTINATION_ORDER_BY_SOURCE;
        property.destinationOrder.sourceTimestampTolerance = {0, 0};
        property.autodisposeUnregisteredInstances = 0;
        PRESPsWriter *w = writer(property);
        ASSERT_NE(w, nullptr);
        const std::unique_ptr<EngineSwap> swap = recordEngineWrites();
        const Pair sample = {6, 60};
        int32_t addReason = 0;
        ASSERT_EQ(
            Pair_addWrite(recordOf(w)->historyDriver, &sample, {3000, 0}, nullptr, &addReason, worker()), 1)
            << addReason;
        setNow(2000);
        const QAVClockTime older = {2500, 0};
        const QAVClockTime *given = c.sourceTimestampGiven ? &older : nullptr;
        PRESInstanceHandle handle = handleOf(6);
        LogCapture capture(&QAVLog_g_maskPres);
        int32_t failReason = 0;
        if (c.dispose) {
            PRESPsWriterWriteParams params = {given, nullptr, &handle};
            EXPECT_FALSE(
                PRESPsWriter_disposeInternal(w, &failReason, nullptr, nullptr, &sample, &params, worker()));
        } else {
            EXPECT_FALSE(
                PRESPsWriter_unregisterInstance(w, &failReason, nullptr, &sample, &handle, given, worker()));
        }
        EXPECT_EQ(failReason, c.failReason);
        EXPECT_TRUE(capture.text().find(":!timestamp order\n") != std::string::npos) << capture.text();
        EXPECT_TRUE(calls.empty());
    }
}

// A keyless writer registers, disposes and unregisters nothing: each succeeds with its warning,
// registration gives the nil handle, and the history stays empty.
TEST_F(PsWriterInstanceTest, AKeylessWriterHasNoInstancesToChange) {
    PRESPsWriter *w = keyedWriter(16, 1, PRES_ENTITY_KIND_WRITER_NO_KEY);
    ASSERT_NE(w, nullptr);
    const std::unique_ptr<EngineSwap> swap = recordEngineWrites();
    LogCapture capture(&QAVLog_g_maskPres);
    const Pair key = {4, 0};
    PRESInstanceHandle handle = handleOf(4);
    EXPECT_TRUE(PRESPsWriter_registerInstance(w, &handle, &key, nullptr, worker()));
    EXPECT_EQ(handle.isValid, 0);
    int32_t failReason = 0;
    PRESPsWriterWriteParams params = {nullptr, nullptr, &handle};
    EXPECT_TRUE(PRESPsWriter_disposeInternal(w, &failReason, nullptr, nullptr, &key, &params, worker()));
    EXPECT_TRUE(PRESPsWriter_unregisterInstance(w, &failReason, nullptr, &key, &handle, nullptr, worker()));
    EXPECT_EQ(failReason, FAIL_ERROR);
    Pair found = {0, 0};
    EXPECT_TRUE(PRESPsWriter_getWriterKey(w, &failReason, &found, &handle, worker()));
    EXPECT_EQ(found.id, 0);
    EXPECT_EQ(heldSamples(w), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(capture.contains("PRESPsWriter_registerInstance:no registerInstance\n")) << capture.text();
    EXPECT_TRUE(capture.contains("PRESPsWriter_disposeInternal:!add dispose\n"));
    EXPECT_TRUE(capture.contains("PRESPsWriter_unregisterInstance:unregisterInstance unnecessary\n"));
}

}  // namespace
}  // namespace prestest
