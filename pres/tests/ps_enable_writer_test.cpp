// Enabling a local writer: the per-encapsulation buffer settings read from the writer's
// fast-pool properties, the choice of the history plug-in, and whole enablings on a real
// service: a writer's history and its engine writers per channel, refusals, what a failure
// gives back, the RTPS overhead and the heartbeat spacing the engine writers get.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commend/anonymous/anon_writer_service.h"
#include "commend/bew/be_writer_service.h"
#include "commend/srw/srw_service.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/flow_controller.h"
#include "pres/participant/participant_internal.h"
#include "pres/service/ps_enable_writer.h"
#include "pres/service/ps_reliable_queue.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_service_fixture.h"
#include "writer_history/driver/driver.h"
#include "writer_history/registry/plugin_list.h"

namespace prestest {
namespace {

// A writer record holding only a property list of (name, value) pairs.
class WriterProperties {
public:
    explicit WriterProperties(std::vector<std::pair<std::string, std::string>> properties)
        : texts_(std::move(properties)), writer_(std::make_unique<PRESPsServiceWriterRW>()) {
        for (auto &[name, value] : texts_) {
            entries_.push_back({name.data(), value.data(), 0});
        }
        writer_->propertyList.maximum = static_cast<int32_t>(entries_.size());
        writer_->propertyList.length = static_cast<int32_t>(entries_.size());
        writer_->propertyList.entries = entries_.data();
    }
    PRESPsServiceWriterRW *writer() { return writer_.get(); }

private:
    std::vector<std::pair<std::string, std::string>> texts_;
    std::vector<PRESProperty> entries_;
    std::unique_ptr<PRESPsServiceWriterRW> writer_;
};

struct EncapsulationCase {
    const char *what;
    std::vector<std::pair<std::string, std::string>> properties;
    bool ok;
    // get mode, return mode and zero copy of ids 1, 0 and 2, in that order
    std::vector<int32_t> modes;
    const char *logLine;  // expected among the service's messages, or NULL
};

TEST(PsEnableWriterEncapsulationTest, FastPoolPropertiesSetTheEntriesOrRefuseTheWriter) {
    const std::string get = PRES_PS_WRITER_BUFFER_GET_MODE_PROPERTY;
    const std::string ret = PRES_PS_WRITER_BUFFER_RETURN_MODE_PROPERTY;
    const std::string zero = PRES_PS_WRITER_ZERO_COPY_PROPERTY;
    const std::string method = "PRESPsService_getEncapsulationInfoFromProperties:";
    const std::string longList = "(2,LAZY)" + std::string(600, ' ') + "(1,LAZY)";
    const std::vector<EncapsulationCase> cases = {
        {"no properties", {}, true, {0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr},
        {"one mode for all, any case",
         {{get, "lazy"}, {ret, "Immediate"}, {zero, "1"}},
         true,
         {1, 1, 1, 1, 1, 1, 1, 1, 1},
         nullptr},
        {"pairs",
         {{get, "(1,LAZY) (2,immediate)"}, {ret, "(0,IMMEDIATE)"}, {zero, "(2,1),(1,0)"}},
         true,
         {1, 0, 0, 0, 1, 0, 0, 0, 1},
         nullptr},
        {"an invalid get mode skips its pair",
         {{get, "(1,SOON),(2,LAZY)"}},
         true,
         {0, 0, 0, 0, 0, 0, 1, 0, 0},
         "!invalid get_mode property\n"},
        {"an invalid return mode skips its pair",
         {{ret, "(1,NEVER),(0,IMMEDIATE)"}},
         true,
         {0, 0, 0, 0, 1, 0, 0, 0, 0},
         "!invalid return_mode property\n"},
        {"an id the writer lacks in buffer_get_mode",
         {{get, "(5,LAZY)"}},
         false,
         {},
         "unsupported encapsulation ID specified by buffer_get_mode property\n"},
        {"an id the writer lacks in buffer_return_mode", {{ret, "(5,LAZY)"}}, false, {}, nullptr},
        {"an id the writer lacks in zero_copy", {{zero, "(5,1)"}}, false, {}, nullptr},
        {"an id that does not parse", {{get, "(one,LAZY)"}}, false, {}, nullptr},
        {"an id that does not parse in zero_copy", {{zero, "(x1,1)"}}, false, {}, nullptr},
        {"a value longer than the local buffer",
         {{get, longList}},
         true,
         {1, 0, 0, 0, 0, 0, 1, 0, 0},
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriterProperties properties(c.properties);
        PRESPsServiceEncapsulationInfo entries[3] = {{1, 0, 0, 0}, {0, 0, 0, 0}, {2, 0, 0, 0}};
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_EQ(PRESPsService_getEncapsulationInfoFromProperties(nullptr, entries, 3, properties.writer()),
                  c.ok);
        if (c.ok) {
            const std::vector<int32_t> modes = {
                entries[0].getMode, entries[0].returnMode, entries[0].zeroCopy,
                entries[1].getMode, entries[1].returnMode, entries[1].zeroCopy,
                entries[2].getMode, entries[2].returnMode, entries[2].zeroCopy,
            };
            EXPECT_EQ(modes, c.modes);
        }
        if (c.logLine != nullptr) {
            EXPECT_TRUE(capture.contains(method + c.logLine)) << capture.text();
        }
    }
}

struct HistoryPluginCase {
    const char *what;
    const char *pluginName;  // the writer's property, or NULL
    bool batching;
    bool channels;
    bool lazyEntry;
    const char *logLine;  // NULL: the in-memory plug-in is chosen
};

TEST(PsEnableWriterHistoryPluginTest, TheNamedPluginIsFoundOrTheWritersSettingsRefuseIt) {
    PsServiceFixture fixture;
    ASSERT_NE(fixture.create(), nullptr);
    const char *odbc = PRES_PS_WRITER_HISTORY_ODBC_PLUGIN_NAME;
    const std::vector<HistoryPluginCase> cases = {
        {"the default", nullptr, false, false, false, nullptr},
        {"the in-memory plug-in by name with batching", PRES_PS_WRITER_HISTORY_MEMORY_PLUGIN_NAME, true,
         false, false, nullptr},
        {"an unknown name", "my.history", false, false, false,
         "Requested writer history plugin does not exist\n"},
        {"durable with batching", odbc, true, false, true,
         "unsupported durable writer history and batching\n"},
        {"durable with channels", odbc, false, true, false,
         "unsupported durable writer history and multi-channel\n"},
        {"lazy buffers with batching", nullptr, true, false, true,
         "!Invalid allocation mode when batches are enabled\n"},
        {"lazy buffers with the durable plug-in", odbc, false, false, true,
         "!Invalid allocation mode when ODBC plugin is used\n"},
        {"durable, not linked in", odbc, false, false, false,
         "durable writer history unavailable: the ODBC durable state is not linked into this program (link "
         "Vorn::odbc_history, or pkg-config vorn-odbc-history; the libraries hold it when built where "
         "unixODBC's headers are found)\n"},
    };
    const std::string method = "Test:";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> list;
        if (c.pluginName != nullptr) {
            list.emplace_back(PRES_PS_WRITER_HISTORY_PLUGIN_NAME_PROPERTY, c.pluginName);
        }
        WriterProperties properties(list);
        properties.writer()->batch.enable = c.batching ? 1 : 0;
        properties.writer()->locatorFilterPolicy.length = c.channels ? 2 : 0;
        PRESPsServiceEncapsulationInfo entries[2] = {{1, 0, 0, 0}, {0, c.lazyEntry ? 1 : 0, 0, 0}};
        const char *name = nullptr;
        LogCapture capture(&QAVLog_g_maskPres);
        WriterHistoryPlugin *plugin = PRESPsService_getWriterHistoryPlugin(
            fixture.service, &name, properties.writer(), entries, 2, "Test");
        if (c.logLine == nullptr) {
            EXPECT_EQ(plugin,
                      PRESPsWriterHistoryPluginList_findPlugin(&fixture.service->writerHistoryPluginList,
                                                               PRES_PS_WRITER_HISTORY_MEMORY_PLUGIN_NAME));
            EXPECT_NE(plugin, nullptr);
            EXPECT_STREQ(name, PRES_PS_WRITER_HISTORY_MEMORY_PLUGIN_NAME);
        } else {
            EXPECT_EQ(plugin, nullptr);
            EXPECT_TRUE(capture.contains(method + c.logLine)) << capture.text();
        }
    }
}

// ---- whole enablings ----

// The records of one engine writer, copied out of its service's table.
struct EngineWriter {
    bool found = false;
    uint32_t key = 0;
    COMMENDPresHandle handle = {};
    int32_t rtpsOverhead = 0;
    int32_t samplesPerHeartbeat = 0;  // reliable ones only
    std::string topicName;            // reliable ones only: what their warnings name
};

class PsEnableWriterTest : public PsEndpointTest {
protected:
    void SetUp() override {
        PsEndpointTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
        publisher = enabledGroup(true);
        ASSERT_NE(publisher, nullptr);
    }
    void TearDown() override {
        // Leave the participant's own list as it was made.
        if (savedParticipantList) {
            service()->participant->property.propertyList = participantList;
        }
        PsEndpointTest::TearDown();
    }

    // A keyed writer of the test's publisher; channels > 0 gives it that many channels.
    PRESLocalEndpoint *writer(int32_t reliability, int32_t channels = 0,
                              const std::vector<PRESProperty> &properties = {}) {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = reliability;
        char filterName[] = "DDSSQL";
        char expression[] = "x > 1";
        std::vector<PRESLocatorFilter> filters((size_t)channels);
        std::vector<PRESLocatorFilterPolicy> policies((size_t)channels);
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
        std::vector<PRESProperty> entries = properties;
        property.propertyList.maximum = (int32_t)entries.size();
        property.propertyList.length = (int32_t)entries.size();
        property.propertyList.entries = entries.data();
        return create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
    }
    bool enable(PRESLocalEndpoint *endpoint) {
        return table()->enableLocalEndpoint(table(), nullptr, endpoint, worker());
    }
    // The participant's property list for the rest of the test.
    void setParticipantProperties(std::vector<PRESProperty> entries) {
        if (!savedParticipantList) {
            participantList = service()->participant->property.propertyList;
            savedParticipantList = true;
        }
        participantEntries = std::move(entries);
        PRESSequenceProperty &list = service()->participant->property.propertyList;
        list.maximum = (int32_t)participantEntries.size();
        list.length = (int32_t)participantEntries.size();
        list.entries = participantEntries.data();
    }

    REDACursor *cursorOf(REDACursorPerWorker *cursorPerWorker) {
        return static_cast<REDACursor *>(REDAWorker_assertObject(worker(), cursorPerWorker->objectPerWorker));
    }
    int32_t records(REDACursorPerWorker *cursorPerWorker) {
        REDACursor *cursor = cursorOf(cursorPerWorker);
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        const int32_t count = REDACursor_getTableRecordCount(cursor);
        REDACursor_finish(cursor);
        return count;
    }
    COMMENDSrWriterService *srw() {
        return reinterpret_cast<COMMENDSrWriterService *>(service()->srWriterService);
    }
    COMMENDBeWriterService *bew() {
        return reinterpret_cast<COMMENDBeWriterService *>(service()->beWriterService);
    }
    int32_t srwWriters() { return records(srw()->writerCursorPerWorker[0]); }
    int32_t bewWriters() { return records(bew()->writerCursorPerWorker[0]); }

    EngineWriter reliableWriter(const REDAWeakReference &reference) {
        EngineWriter out;
        REDACursor *cursor = cursorOf(srw()->writerCursorPerWorker[0]);
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        if (REDACursor_gotoWeakReference(cursor, nullptr, &reference)) {
            out.found = true;
            out.key = *static_cast<const uint32_t *>(REDACursor_getKey(cursor));
            const auto *ro = static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(cursor));
            out.handle = ro->writerHandle;
            out.rtpsOverhead = ro->rtpsOverhead;
            out.topicName = ro->topicName;
            auto rw = std::make_unique<COMMENDSrwWriterRW>();
            EXPECT_TRUE(REDACursor_copyReadWriteArea(cursor, nullptr, rw.get(), (int32_t)sizeof(*rw), 0, 0));
            out.samplesPerHeartbeat = rw->samplesPerHeartbeat;
        }
        REDACursor_finish(cursor);
        return out;
    }
    EngineWriter bestEffortWriter(const REDAWeakReference &reference) {
        EngineWriter out;
        REDACursor *cursor = cursorOf(bew()->writerCursorPerWorker[0]);
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        if (REDACursor_gotoWeakReference(cursor, nullptr, &reference)) {
            out.found = true;
            out.key = *static_cast<const uint32_t *>(REDACursor_getKey(cursor));
            const auto *ro = static_cast<const COMMENDBeWriterRO *>(REDACursor_getReadOnlyArea(cursor));
            out.handle = ro->writerGuid;
            out.rtpsOverhead = ro->rtpsOverhead;
        }
        REDACursor_finish(cursor);
        return out;
    }

    struct AnonymousEngineWriter {
        bool found = false;
        uint32_t key = 0;
        COMMENDPresHandle handle = {};
        int32_t push = 0;
        int32_t replyMode = 0;
        QAVClockTime heartbeatPeriod = {};
        QAVClockTime broadcastPeriod = {};
        int32_t responseByteLimit = 0;
    };
    COMMENDAnonWriterService *anonw() {
        return reinterpret_cast<COMMENDAnonWriterService *>(service()->anonWriterService);
    }
    int32_t anonwWriters() { return records(anonw()->writerCursorPerWorker); }
    AnonymousEngineWriter anonymousWriter(const REDAWeakReference &reference) {
        AnonymousEngineWriter out;
        REDACursor *cursor = cursorOf(anonw()->writerCursorPerWorker);
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        if (REDACursor_gotoWeakReference(cursor, nullptr, &reference)) {
            out.found = true;
            out.key = *static_cast<const uint32_t *>(REDACursor_getKey(cursor));
            const auto *ro = static_cast<const COMMENDAnonWriterRO *>(REDACursor_getReadOnlyArea(cursor));
            out.handle = ro->writerHandle;
            out.push = ro->push;
            out.replyMode = ro->replyMode;
            COMMENDAnonWriterRW rw = {};
            EXPECT_TRUE(REDACursor_copyReadWriteArea(cursor, nullptr, &rw, (int32_t)sizeof(rw), 0, 0));
            out.heartbeatPeriod = rw.heartbeatPeriod;
            out.broadcastPeriod = rw.broadcastPeriod;
            out.responseByteLimit = rw.responseByteLimit;
        }
        REDACursor_finish(cursor);
        return out;
    }
    // The best-effort engine writer's asynchronous settings.
    std::pair<void *, void *> bestEffortAsynchronous(const REDAWeakReference &reference) {
        std::pair<void *, void *> out = {};
        REDACursor *cursor = cursorOf(bew()->writerCursorPerWorker[0]);
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        if (REDACursor_gotoWeakReference(cursor, nullptr, &reference)) {
            const auto *ro = static_cast<const COMMENDBeWriterRO *>(REDACursor_getReadOnlyArea(cursor));
            out = {ro->tokenBucket, ro->agentThread};
        }
        REDACursor_finish(cursor);
        return out;
    }

    PRESGroup *publisher = nullptr;
    bool savedParticipantList = false;
    PRESSequenceProperty participantList = {};
    std::vector<PRESProperty> participantEntries;
};

bool PsEnableWriter_sameReference(const REDAWeakReference &a, const REDAWeakReference &b) {
    return a.manager == b.manager && a.index == b.index && a.epoch == b.epoch;
}

TEST_F(PsEnableWriterTest, AThreeChannelReliableWriterGetsItsHistoryAndEngineWritersPerChannelOnce) {
    const int32_t srwBefore = srwWriters();
    const int32_t bewBefore = bewWriters();
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE, 3);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(enable(w));
    EXPECT_EQ(w->state, PRES_ENTITY_STATE_ENABLED);
    PRESPsServiceWriterRW *rw = writerRecord(w);

    // The history runs on the in-memory plug-in, found under its registered name.
    ASSERT_NE(rw->historyDriver, nullptr);
    WriterHistoryPlugin *memory = PRESPsWriterHistoryPluginList_findPlugin(
        &service()->writerHistoryPluginList, PRES_PS_WRITER_HISTORY_MEMORY_PLUGIN_NAME);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(rw->historyDriver->plugin, memory);
    EXPECT_EQ(rw->effectiveMaximum, rw->effectiveSendWindows[2]);

    // Per channel i a reliable and a best-effort engine writer keyed id + 256 i, each handed
    // {the record, i}.
    ASSERT_EQ(rw->channels.count, 3);
    const uint32_t id = w->guid.objectId;
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rw->channels.indexes[i], i);
        const EngineWriter reliable = reliableWriter(rw->channels.engineWriters[i].reliable);
        const EngineWriter bestEffort = bestEffortWriter(rw->channels.engineWriters[i].bestEffort);
        for (const EngineWriter &engine : {reliable, bestEffort}) {
            ASSERT_TRUE(engine.found);
            EXPECT_EQ(engine.key, id + 256u * (uint32_t)i);
            EXPECT_TRUE(PsEnableWriter_sameReference(engine.handle.record, rw->handleStorage.recordWR));
            EXPECT_EQ(engine.handle.word, i);
            EXPECT_EQ(engine.rtpsOverhead, 512);
        }
        EXPECT_EQ(reliable.topicName, "Topic");
    }
    EXPECT_EQ(srwWriters(), srwBefore + 3);
    EXPECT_EQ(bewWriters(), bewBefore + 3);
    EXPECT_EQ(rw->anonymousEngineWriter.manager, nullptr);

    // A second enabling makes nothing new.
    PRESWriterHistoryDriver *history = rw->historyDriver;
    const REDAWeakReference firstReliable = rw->channels.engineWriters[0].reliable;
    EXPECT_TRUE(enable(w));
    EXPECT_EQ(rw->historyDriver, history);
    EXPECT_TRUE(PsEnableWriter_sameReference(rw->channels.engineWriters[0].reliable, firstReliable));
    EXPECT_EQ(srwWriters(), srwBefore + 3);
    EXPECT_EQ(bewWriters(), bewBefore + 3);

    // A best-effort writer has no reliable engine writer; one without channels keeps its id.
    PRESLocalEndpoint *plain = writer(PRES_RELIABILITY_BEST_EFFORT);
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(enable(plain));
    ASSERT_EQ(writerRecord(plain)->channels.count, 1);
    const EngineWriter only = bestEffortWriter(writerRecord(plain)->channels.engineWriters[0].bestEffort);
    ASSERT_TRUE(only.found);
    EXPECT_EQ(only.key, plain->guid.objectId);
    EXPECT_EQ(srwWriters(), srwBefore + 3);
    EXPECT_EQ(bewWriters(), bewBefore + 4);
}

TEST_F(PsEnableWriterTest, LazyBuffersWithBatchingRefuseTheEnablingBeforeAnyHistory) {
    char getMode[] = "dds.data_writer.history.memory_manager.fast_pool.buffer_get_mode";
    char lazy[] = "(1,LAZY)";
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE, 0, {{getMode, lazy, 0}});
    ASSERT_NE(w, nullptr);
    PRESPsServiceWriterRW *rw = writerRecord(w);
    rw->batch.enable = 1;
    const int32_t srwBefore = srwWriters();
    const int32_t bewBefore = bewWriters();

    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(enable(w));
    EXPECT_TRUE(capture.contains(
        "PRESPsService_enableLocalEndpointWithCursor:!Invalid allocation mode when batches are enabled\n"))
        << capture.text();
    EXPECT_EQ(w->state, PRES_ENTITY_STATE_CREATED);
    EXPECT_EQ(rw->historyDriver, nullptr);
    EXPECT_EQ(rw->waitForAcknowledgementPool, nullptr);
    EXPECT_EQ(rw->encapsulationInfo, nullptr);
    EXPECT_EQ(srwWriters(), srwBefore);
    EXPECT_EQ(bewWriters(), bewBefore);

    // The same writer without batching takes the lazy buffers.
    rw->batch.enable = 0;
    EXPECT_TRUE(enable(w));
    EXPECT_NE(rw->historyDriver, nullptr);
}

// The last best-effort engine writer cannot be made (its key is taken): everything made before
// is given back, and the writer enables once the key is free.
TEST_F(PsEnableWriterTest, AFailureAfterTheHistoryGivesBackWhatTheEnablingMade) {
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE, 3);
    ASSERT_NE(w, nullptr);
    PRESPsServiceWriterRW *rw = writerRecord(w);
    const uint32_t takenKey = w->guid.objectId + 512u;
    REDAWeakReference blocker = REDA_WEAK_REFERENCE_INVALID;
    const COMMENDPresHandle blockerHandle = {REDA_WEAK_REFERENCE_INVALID, 0};
    ASSERT_TRUE(service()->beWriterService->createWriter(
        service()->beWriterService, &blocker, takenKey, &service()->writerSampleListener, nullptr,
        &service()->writerStatusListener, &blockerHandle, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, f.remoteEndpointArea, worker()));
    const int32_t srwBefore = srwWriters();
    const int32_t bewBefore = bewWriters();

    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(enable(w));
    EXPECT_TRUE(
        capture.contains("PRESPsService_enableLocalEndpointWithCursor:!create Writer in bewService\n"))
        << capture.text();
    EXPECT_EQ(w->state, PRES_ENTITY_STATE_CREATED);
    EXPECT_EQ(srwWriters(), srwBefore) << "the three reliable engine writers are destroyed";
    EXPECT_EQ(bewWriters(), bewBefore) << "and the two best-effort ones";
    EXPECT_EQ(rw->historyDriver, nullptr);
    EXPECT_EQ(rw->waitForAcknowledgementPool, nullptr);
    EXPECT_EQ(rw->cachedCookiePool, nullptr);
    EXPECT_EQ(rw->encapsulationInfo, nullptr);
    EXPECT_EQ(rw->attached, 0);
    EXPECT_EQ(rw->channels.count, 0);
    EXPECT_EQ(rw->channels.engineWriters, nullptr);

    ASSERT_TRUE(service()->beWriterService->destroyWriter(service()->beWriterService, takenKey, worker()));
    ASSERT_TRUE(enable(w));
    EXPECT_EQ(srwWriters(), srwBefore + 3);
    EXPECT_EQ(bewWriters(), bewBefore + 3 - 1);  // the blocker is gone
}

TEST_F(PsEnableWriterTest, TheRtpsOverheadComesFromTheParticipantAndANegativeOneIsTheDefault) {
    char name[] = "dds.participant.protocol.rtps_overhead";
    struct Case {
        const char *value;  // NULL: no such property
        int32_t expected;
    };
    const Case cases[] = {{nullptr, 512}, {"-4", 512}, {"100", 100}, {"0x40", 64}, {"0", 0}, {"many", 512}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "absent");
        std::string value = c.value != nullptr ? c.value : "";
        std::vector<PRESProperty> entries;
        if (c.value != nullptr) {
            entries.push_back({name, value.data(), 0});
        }
        setParticipantProperties(entries);
        PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(enable(w));
        const PRESPsServiceWriterChannels &channels = writerRecord(w)->channels;
        EXPECT_EQ(reliableWriter(channels.engineWriters[0].reliable).rtpsOverhead, c.expected);
        EXPECT_EQ(bestEffortWriter(channels.engineWriters[0].bestEffort).rtpsOverhead, c.expected);
    }
}

// The reliable engine writer gets its heartbeat spacing when it is made and again with every
// switch of its heartbeat rate at the watermarks: both times batches for a batching writer
// without channels, samples for one with channels, capped by the history depth.
TEST_F(PsEnableWriterTest, HeartbeatSpacingIsTheSameAtEnablingAndAtEveryHeartbeatRateSwitch) {
    struct Case {
        const char *what;
        int32_t channels;
        bool batching;
        int32_t maxSamples;
        int32_t maxBatches;
        int32_t heartbeatsPerMaxSamples;
        int32_t window;  // the send window, minimum and maximum
        int32_t expected;
    };
    const Case cases[] = {
        {"unlimited samples and window: the unlimited count", 0, false, -1, -1, 8, -1, 100000000 / 8},
        {"a window of 40 is the depth", 0, false, -1, -1, 8, 40, 40},
        {"batching without channels counts batches", 0, true, 100, 10, 2, -1, 5},
        {"batching on three channels counts samples", 3, true, 100, 10, 2, -1, 50},
    };
    QAVEventGeneratorListener *queueEvent = &service()->eventListeners.writerCallReliableQueueStatus;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE, c.channels);
        ASSERT_NE(w, nullptr);
        PRESPsServiceWriterRW *rw = writerRecord(w);
        rw->heartbeatsPerMaxSamples = c.heartbeatsPerMaxSamples;
        rw->resourceLimits.maxSamples = c.maxSamples;
        rw->writerResourceLimits.maxBatches = c.maxBatches;
        rw->batch.enable = c.batching ? 1 : 0;
        rw->maxSendWindowSize = c.window;
        rw->minSendWindowSize = c.window;
        ASSERT_TRUE(enable(w));
        const REDAWeakReference &engine = rw->channels.engineWriters[0].reliable;
        EXPECT_EQ(reliableWriter(engine).samplesPerHeartbeat, c.expected);

        // Up to the high watermark: the event switches the engine writer to the fast rate and
        // hands it the spacing again.
        ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service(), rw, rw->effectiveHighWatermark - 1,
                                                         rw->effectiveHighWatermark, worker()),
                  1);
        const std::vector<EventStorage> events = takeEvents(queueEvent);
        ASSERT_EQ(events.size(), 1u);
        QAVClockTime newTime = {};
        QAVClockTime newSnooze = {};
        const QAVClockTime now = {100, 0};
        EXPECT_EQ(queueEvent->onEvent(queueEvent, &newTime, &newSnooze, &now, &now, &QAVClockTime_ZERO,
                                      events[0].data(), worker()),
                  0);
        EXPECT_EQ(rw->fastHeartbeatMode, 1);
        EXPECT_EQ(reliableWriter(engine).samplesPerHeartbeat, c.expected);
    }
}

// An anonymous writer is carried by one engine writer of the anonymous writer service, under
// the writer's own id, with the writer's anonymous settings; it gets no best-effort or reliable
// engine writers. A key already taken there refuses the enabling and leaves nothing made.
TEST_F(PsEnableWriterTest, AnAnonymousWriterGetsOneAnonymousEngineWriterWithItsSettings) {
    struct Case {
        const char *what;
        uint32_t flags;
        int32_t push;
        QAVClockTime broadcastPeriod;
    };
    // Not matched: the anonymous settings share their place in the property with the protocol.
    const uint32_t anonymous = PRES_ENDPOINT_FLAG_ANONYMOUS;
    const Case cases[] = {
        {"push with a broadcast period", anonymous | PRES_WRITER_FLAG_ANONYMOUS_OPTION, 1, {2, 0}},
        {"settings cleared: answers replies only",
         anonymous | PRES_WRITER_FLAG_CLEAR_ANONYMOUS_SETTINGS,
         0,
         {0, 0}},
    };
    const int32_t srwBefore = srwWriters();
    const int32_t bewBefore = bewWriters();
    int32_t anonwBefore = anonwWriters();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.liveliness = {PRES_LIVELINESS_MANUAL_BY_TOPIC, {7, 0}};
        property.writerFlags = c.flags;
        property.anonymousProtocol = {0x1234c7, {5, 6}, {2, 0}, nullptr, 0};
        PRESLocalEndpoint *w = create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
        ASSERT_NE(w, nullptr);
        PRESPsServiceWriterRW *rw = writerRecord(w);
        rw->maxBytesPerNackResponse = 777;
        ASSERT_TRUE(enable(w));
        EXPECT_EQ(w->state, PRES_ENTITY_STATE_ENABLED);
        EXPECT_NE(rw->historyDriver, nullptr);

        const AnonymousEngineWriter engine = anonymousWriter(rw->anonymousEngineWriter);
        ASSERT_TRUE(engine.found);
        EXPECT_EQ(engine.key, w->guid.objectId);
        EXPECT_TRUE(PsEnableWriter_sameReference(engine.handle.record, rw->handleStorage.recordWR));
        EXPECT_EQ(engine.handle.word, 0);
        EXPECT_EQ(engine.push, c.push);
        EXPECT_EQ(engine.replyMode, c.broadcastPeriod.sec == 0 ? 1 : 0);
        EXPECT_EQ(engine.broadcastPeriod.sec, c.broadcastPeriod.sec);
        EXPECT_EQ(engine.heartbeatPeriod.sec, 7);  // the liveliness lease
        EXPECT_EQ(engine.responseByteLimit, 777);
        EXPECT_EQ(anonwWriters(), ++anonwBefore);
        EXPECT_EQ(rw->channels.count, 1);
        EXPECT_EQ(rw->channels.engineWriters[0].bestEffort.manager, nullptr);
        EXPECT_EQ(rw->channels.engineWriters[0].reliable.manager, nullptr);
    }
    EXPECT_EQ(srwWriters(), srwBefore);
    EXPECT_EQ(bewWriters(), bewBefore);

    // The anonymous writer service already has a writer under the next writer's key.
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.writerFlags = anonymous;
    property.anonymousProtocol = {0, {0, 0}, {1, 0}, nullptr, 0};
    PRESLocalEndpoint *w = create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
    ASSERT_NE(w, nullptr);
    REDAWeakReference blocker = REDA_WEAK_REFERENCE_INVALID;
    const COMMENDPresHandle blockerHandle = {REDA_WEAK_REFERENCE_INVALID, 0};
    const COMMENDAnonWriterProperty blockerProperty = COMMEND_ANON_WRITER_PROPERTY_DEFAULT;
    ASSERT_TRUE(service()->anonWriterService->createWriter(
        service()->anonWriterService, &blocker, w->guid.objectId, &service()->writerSampleListener, nullptr,
        nullptr, &blockerHandle, &blockerProperty, nullptr, nullptr, nullptr, nullptr, nullptr,
        f.remoteEndpointArea, worker()));
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(enable(w));
    EXPECT_TRUE(
        capture.contains("PRESPsService_enableLocalEndpointWithCursor:!create Writer in anonwService\n"))
        << capture.text();
    PRESPsServiceWriterRW *rw = writerRecord(w);
    EXPECT_EQ(w->state, PRES_ENTITY_STATE_CREATED);
    EXPECT_EQ(rw->historyDriver, nullptr);
    EXPECT_EQ(rw->anonymousEngineWriter.manager, nullptr);
    EXPECT_EQ(anonwWriters(), anonwBefore + 1);  // the blocker only
    ASSERT_TRUE(service()->anonWriterService->destroyWriter(service()->anonWriterService, w->guid.objectId,
                                                            worker()));
    EXPECT_TRUE(enable(w));
    EXPECT_TRUE(anonymousWriter(rw->anonymousEngineWriter).found);
}

// A writer with a flow controller publishes asynchronously: its history knows it, and its
// engine writers get the flow controller's token bucket and the publisher's publishing thread,
// one thread per publisher shared by its writers. A publisher whose policy disables
// asynchronous writing refuses such a writer.
TEST_F(PsEnableWriterTest, AFlowControlledWriterPublishesOnItsPublishersThread) {
    PRESFlowController *flowController =
        PRESParticipant_createFlowController(f.participant, nullptr, "fc", 0, nullptr, worker());
    ASSERT_NE(flowController, nullptr);
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.reliability.kind = PRES_RELIABILITY_RELIABLE;
    property.flowController = flowController;
    PRESGroup *otherPublisher = enabledGroup(true);
    ASSERT_NE(otherPublisher, nullptr);
    PRESLocalEndpoint *writers[] = {create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property),
                                    create(publisher, PRES_ENTITY_KIND_WRITER_NO_KEY, &property),
                                    create(otherPublisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property)};
    std::vector<PRESPsServiceWriterRW *> records;
    for (PRESLocalEndpoint *w : writers) {
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(enable(w));
        records.push_back(writerRecord(w));
    }
    for (PRESPsServiceWriterRW *rw : records) {
        ASSERT_NE(rw->asynchronousPublishingAgent, nullptr);
        EXPECT_EQ(rw->historyDriver->property.asynchronousPublication, 1);
        EXPECT_EQ(bestEffortAsynchronous(rw->channels.engineWriters[0].bestEffort),
                  std::make_pair(flowController->tokenBucket,
                                 static_cast<void *>(rw->asynchronousPublishingAgent)));
    }
    EXPECT_EQ(records[0]->asynchronousPublishingAgent, records[1]->asynchronousPublishingAgent);
    EXPECT_NE(records[0]->asynchronousPublishingAgent, records[2]->asynchronousPublishingAgent);

    // Without a flow controller: synchronous.
    PRESLocalEndpoint *plain = writer(PRES_RELIABILITY_RELIABLE);
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(enable(plain));
    EXPECT_EQ(writerRecord(plain)->asynchronousPublishingAgent, nullptr);
    EXPECT_EQ(writerRecord(plain)->historyDriver->property.asynchronousPublication, 0);
    EXPECT_EQ(bestEffortAsynchronous(writerRecord(plain)->channels.engineWriters[0].bestEffort),
              std::make_pair(static_cast<void *>(nullptr), static_cast<void *>(nullptr)));

    // A publisher that disables asynchronous writing.
    PRESPsWriterGroupProperty groupProperty = {};
    groupProperty.asynchronousPublisher.disableAsynchronousWrite = 1;
    groupProperty.partition = {1, 0, const_cast<char *>("")};
    PRESGroup *synchronousOnly =
        table()->createGroup(table(), nullptr, nullptr, PRES_ENTITY_KIND_WRITER_GROUP, &groupProperty,
                             nullptr, 0, nullptr, worker());
    ASSERT_NE(synchronousOnly, nullptr);
    ASSERT_TRUE(table()->enableGroup(table(), nullptr, synchronousOnly, worker()));
    PRESLocalEndpoint *refused = create(synchronousOnly, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
    ASSERT_NE(refused, nullptr);
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(enable(refused));
    EXPECT_TRUE(
        capture.contains("PRESPsService_enableLocalEndpointWithCursor:!create disabled asynchPubThread\n"))
        << capture.text();
    EXPECT_EQ(refused->state, PRES_ENTITY_STATE_CREATED);
    EXPECT_EQ(writerRecord(refused)->asynchronousPublishingAgent, nullptr);
    EXPECT_EQ(writerRecord(refused)->historyDriver, nullptr);
    // Destroying the writers gives their uses of the flow controller back, so that it goes with
    // the participant.
    EXPECT_TRUE(PRESPsService_destroyAllEntities(table(), nullptr, worker()));
    EXPECT_EQ(flowController->writerCount, 0);
}

}  // namespace
}  // namespace prestest
