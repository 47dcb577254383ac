// The ODBC writer history through its plug-in table on SQLite and MariaDB (creation, adding,
// making room), and its in-memory decisions (caches, sample states, replacement) on bare records.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/tests/odbc_history_fixture.h"
#include "platform/tests/log_capture.h"
#include "writer_history/registry/plugin_list.h"

namespace {

// Keep-last 1 unless a test says otherwise.
class OdbcHistoryAddTest : public OdbcHistoryFixture {
protected:
    void SetUp() override {
        OdbcHistoryFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        property_.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_LAST;
    }
};

// A writer whose property names the durable plug-in keeps, with keep-last 1, one row per instance
// and the newest sequence number in its WH row.
TEST_P(OdbcHistoryAddTest, KeepLastOneKeepsOneRowPerInstance) {
    ASSERT_EQ(0, create(0x201));
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, static_cast<uint8_t>(i % 3))) << i;
    }
    const std::string id = h()->id;
    EXPECT_EQ(3, queryNumber("SELECT COUNT(*) FROM WS" + id));
    EXPECT_EQ(3, queryNumber("SELECT COUNT(*) FROM WI" + id));
    REDASequenceNumber last = {};
    ASSERT_EQ(0, plugin_->getLastAvailableSn(plugin_, &last, history_, 1, nullptr));
    EXPECT_EQ(20u, last.low);
    EXPECT_EQ(20, queryNumber("SELECT MAX(sn_low) FROM WS" + id));
    EXPECT_EQ(18, queryNumber("SELECT MIN(sn_low) FROM WS" + id));
    EXPECT_EQ(3, queryNumber("SELECT COUNT(*) FROM WS" + id + " WHERE user_data_1 IS NOT NULL"));
    REDASequenceNumber first = {};
    ASSERT_EQ(0, plugin_->getFirstAvailableSn(plugin_, &first, nullptr, history_, 1, nullptr));
    EXPECT_EQ(18u, first.low);
    EXPECT_EQ(3u, h()->sampleCount);
}

// A writer's cache status reads what the tables hold: keep-last 1 over three instances written
// seven times holds 3 samples, its peak 3 (the room made for each write is gone before it counts),
// and a history restored from the tables reads the same. Destroying a history that holds samples
// returns every buffer to its pool before the pool goes, which otherwise says something leaked.
TEST_P(OdbcHistoryAddTest, TheStatusReadsTheStoredSamplesAndDestroyingReturnsEveryBuffer) {
    attributes_[1].value = "0";  // the tables stay for the restore
    for (const char *restore : {"0", "1"}) {
        SCOPED_TRACE(std::string("restore ") + restore);
        attributes_[2].value = restore;
        ASSERT_EQ(0, create(0x20f));
        if (std::string(restore) == "0") {
            for (int i = 0; i < 7; ++i) {
                ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, static_cast<uint8_t>(i % 3))) << i;
            }
        }
        WriterHistoryStatistics statistics = {-1, -1};
        LogCapture said(&QAVLog_g_maskWriterHistory);
        ASSERT_EQ(0, plugin_->getStatistics(plugin_, &statistics, history_));
        EXPECT_EQ(3, statistics.sampleCount);
        EXPECT_EQ(3, statistics.sampleCountPeak);
        EXPECT_EQ("", said.text());
        LogCapture pools(&QAVLog_g_maskReda);
        if (std::string(restore) == "1") {
            h()->cleanupOnDestroy = 1;
        }
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
        EXPECT_EQ(std::string::npos, pools.text().find("all buffers returned")) << pools.text();
    }
}

// Keep-all with max_samples reached and nothing acknowledged: the scan stops at the oldest
// sample, which may not go, and the new sample is refused without a trace in the table.
TEST_P(OdbcHistoryAddTest, AFullHistoryOfUnacknowledgedSamplesRefusesTheNext) {
    property_.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
    property_.samples = {4, 5, -1};
    ASSERT_EQ(0, create(0x202));
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, static_cast<uint8_t>(i % 2)));
    }
    LogCapture log(&QAVLog_g_maskWriterHistory);
    EXPECT_EQ(WRITERHISTORY_RETCODE_HISTORY_FULL, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 0));
    EXPECT_TRUE(log.contains("WriterHistoryOdbcPlugin_addSample:writer history full\n")) << log.text();
    EXPECT_EQ(nullptr, last_);
    EXPECT_EQ(5, queryNumber(std::string("SELECT COUNT(*) FROM WS") + h()->id));
    EXPECT_EQ(5u, h()->sampleCount);

    // Once the first two are acknowledged the oldest goes to make room.
    const REDASequenceNumber acknowledged = {0, 3};
    ASSERT_EQ(0, plugin_->changeFirstNonReclaimableSn(plugin_, nullptr, nullptr, history_, 0, &acknowledged,
                                                      nullptr));
    EXPECT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
    EXPECT_EQ(2, queryNumber(std::string("SELECT MIN(sn_low) FROM WS") + h()->id));
    EXPECT_EQ(5, queryNumber(std::string("SELECT COUNT(*) FROM WS") + h()->id));
}

// With the instance limit reached, a new instance takes the room of an unregistered instance
// whose samples are all acknowledged: the scan of the oldest samples goes on through that
// instance's write and unregister until the instance goes with its last sample, and stops there.
TEST_P(OdbcHistoryAddTest, ANewInstanceTakesTheRoomOfAFullyAcknowledgedUnregisteredOne) {
    property_.instances = {2, 2, -1};
    property_.historyDepth = 2;
    ASSERT_EQ(0, create(0x206));
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_UNREGISTER, 1));
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
    const REDASequenceNumber acknowledged = {0, 4};
    ASSERT_EQ(0, plugin_->changeFirstNonReclaimableSn(plugin_, nullptr, nullptr, history_, 0, &acknowledged,
                                                      nullptr));
    const MIGKeyHash third = odbcTestKey(3);
    int userSample = 0;
    const QAVClockTime now = odbcTestTime(101);
    EXPECT_EQ(0, plugin_->registerInstance(plugin_, history_, &third, &userSample, &now, &now));
    EXPECT_EQ(std::vector<uint8_t>{1}, replaced_);
    const std::string id = h()->id;
    EXPECT_EQ(3, queryNumber("SELECT MIN(sn_low) FROM WS" + id));
    EXPECT_EQ(1, queryNumber("SELECT COUNT(*) FROM WS" + id));
    EXPECT_EQ(2u, h()->instanceCount);
}

// With the instance limit reached and every stored sample unacknowledged, a new instance is
// refused and the samples stay, though the rows of a history that never needs room for samples
// are stored as reclaimable: acknowledgement is judged by the history's bounds, not the rows.
TEST_P(OdbcHistoryAddTest, ARefusedInstanceLeavesTheUnacknowledgedSamples) {
    property_.instances = {2, 2, -1};
    ASSERT_EQ(0, create(0x207));
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
    const MIGKeyHash third = odbcTestKey(3);
    int userSample = 0;
    const QAVClockTime now = odbcTestTime(101);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OUT_OF_RESOURCES,
              plugin_->registerInstance(plugin_, history_, &third, &userSample, &now, &now));
    EXPECT_EQ(2, queryNumber(std::string("SELECT COUNT(*) FROM WS") + h()->id));
    int32_t nonReclaimable = -1;
    ASSERT_EQ(0, plugin_->getNonReclaimableSamplesCount(plugin_, &nonReclaimable, history_, 1, nullptr));
    EXPECT_EQ(2, nonReclaimable);
    EXPECT_TRUE(replaced_.empty());
}

TEST_P(OdbcHistoryAddTest, SourceTimestampsOlderThanTheToleranceAreRefused) {
    property_.bySourceTimestamp = 1;
    property_.sourceTimestampTolerance = odbcTestTime(1);
    ASSERT_EQ(0, create(0x203));
    const QAVClockTime newest = odbcTestTime(50);
    const QAVClockTime older = odbcTestTime(48);
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1, &newest));
    EXPECT_EQ(WRITERHISTORY_RETCODE_OUT_OF_ORDER, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1, &older));
    h()->property.sourceTimestampTolerance = odbcTestTime(3);
    int32_t count = 0;
    WriterHistorySample *sample = nullptr;
    const MIGKeyHash k = odbcTestKey(1);
    ASSERT_EQ(0, plugin_->addSample(plugin_, &count, &sample, nullptr, nullptr, nullptr, history_, 0, &k,
                                    &older, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1));
    EXPECT_EQ(50, sample->sourceTimestamp.sec)
        << "a sample within the tolerance carries the newest timestamp";
    EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, nullptr, history_, sample, nullptr));
}

TEST_P(OdbcHistoryAddTest, AnEmptyCoherentSetIsRefused) {
    ASSERT_EQ(0, create(0x204));
    ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, history_));
    LogCapture log(&QAVLog_g_maskWriterHistory);
    EXPECT_EQ(WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET, add(WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, 0));
    EXPECT_TRUE(log.contains("WriterHistoryOdbcPlugin_addSample:empty coherent set\n")) << log.text();
    EXPECT_EQ(0u, h()->sampleCount);
    // A set with a sample in it closes, and its samples carry the set's first number.
    ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, history_));
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
    EXPECT_EQ(1u, last_->coherentSetSn.low);
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, 0));
    EXPECT_EQ(2, queryNumber(std::string("SELECT COUNT(*) FROM WS") + h()->id));
}

TEST_P(OdbcHistoryAddTest, AttributesAreCheckedAsTheyAreRead) {
    struct Case {
        const char *name;
        const char *value;
        const char *inMemoryState;
        int32_t result;
        int32_t instanceCacheMax;  // when created
        const char *message;
    };
    const Case cases[] = {
        {"instance_cache_max_size", "5", "0", 0, 32, nullptr},
        {"instance_cache_max_size", "5", "1", 0, -1, nullptr},
        {"instance_cache_max_size", "0", "0", 2, 0, "instanceCacheMax is too small"},
        {"sample_cache_init_size", "0", "1", 2, 0, "sampleCacheInitial is too small"},
        {"instance_cache_init_size", "0", "1", 0, -1, nullptr},
        {"restore", "2", "1", 2, 0, "restore is not 0 or 1"},
    };
    uint32_t objectId = 0x210;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        attributes_ = {{"dsn", dsn_},
                       {"cleanup_on_destroy", "1"},
                       {"in_memory_state", c.inMemoryState},
                       {c.name, c.value}};
        LogCapture log(&QAVLog_g_maskWriterHistory);
        EXPECT_EQ(c.result, create(++objectId));
        if (c.message != nullptr) {
            EXPECT_TRUE(
                log.contains(std::string("WriterHistoryOdbcPlugin_createHistory:!") + c.message + "\n"))
                << log.text();
        }
        if (history_ != nullptr) {
            EXPECT_EQ(c.instanceCacheMax, h()->instanceCacheMax);
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;
        }
    }
    property_.batching = 1;
    EXPECT_EQ(WRITERHISTORY_RETCODE_UNSUPPORTED, create(0x220));
    property_.batching = 0;
    property_.sessionCount = 2;
    EXPECT_EQ(WRITERHISTORY_RETCODE_UNSUPPORTED, create(0x221));
    EXPECT_EQ(nullptr, history_);
}

// Serialized data of 10 octets for odd numbers and 3 for even ones, and inline QoS that grows
// with the number.
int32_t OdbcHistoryAddTest_variableLengths(WriterHistoryCallbacks *, WriterHistorySample *sample,
                                           WriterHistoryInstance *instance, int32_t, int32_t, const void *,
                                           const void *) {
    if (instance != nullptr) {
        sample->instance = instance;
    }
    const int32_t length = (sample->sn.low & 1) ? 10 : 3;
    memset(sample->serializedData[0].buffer.pointer, 'a' + static_cast<int>(sample->sn.low), 10);
    sample->serializedData[0].buffer.length = length;
    if (sample->inlineQos != nullptr) {
        memset(sample->inlineQos, 0x11, 4 * sample->sn.low);
        sample->inlineQosLength = static_cast<int32_t>(4 * sample->sn.low);
    }
    return 0;
}

// Each row keeps the lengths of its own sample: a driver that kept the lengths of the statement's
// first execution stored a shorter sample with octets of the one before, and cut a longer one.
TEST_P(OdbcHistoryAddTest, EachRowStoresItsOwnDataLengths) {
    callbacks_.initializeSample = OdbcHistoryAddTest_variableLengths;
    ASSERT_EQ(0, create(0x20a));
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, static_cast<uint8_t>(i))) << i;  // one row each
    }
    const std::string table = std::string("WS") + h()->id;
    for (uint32_t sn = 1; sn <= 4; ++sn) {
        const std::string where = " FROM " + table + " WHERE sn_low=" + std::to_string(sn);
        EXPECT_EQ((sn & 1) ? 10 : 3, queryNumber("SELECT LENGTH(user_data_1)" + where)) << sn;
    }
}

int32_t OdbcHistoryAddTest_refuseToSerialize(WriterHistoryCallbacks *, WriterHistorySample *,
                                             WriterHistoryInstance *, int32_t, int32_t, const void *,
                                             const void *) {
    return WRITERHISTORY_RETCODE_SAMPLE_NOT_SERIALIZED;
}

// A sample the driver could not serialize (it said why) is refused with that code and no line of
// the history's own, and takes no sequence number from the next sample.
TEST_P(OdbcHistoryAddTest, ASampleThatDoesNotSerializeIsRefusedWithoutALine) {
    ASSERT_EQ(0, create(0x20b));
    h()->listener.initializeSample = OdbcHistoryAddTest_refuseToSerialize;
    {
        LogCapture log;
        EXPECT_EQ(WRITERHISTORY_RETCODE_SAMPLE_NOT_SERIALIZED, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
        EXPECT_EQ(log.lines(), std::vector<std::string>{});
    }
    h()->listener.initializeSample = OdbcTest_initializeSample;
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
    EXPECT_EQ(1u, lastSn_);
}

INSTANTIATE_TEST_SUITE_P(Sources, OdbcHistoryAddTest, ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));

// ---- decisions on bare records ----

int WriterHistoryOdbcTest_recordRemoval(void *entry, void *removed) {
    static_cast<std::vector<uint32_t> *>(removed)->push_back(
        static_cast<WriterHistorySample *>(entry)->sn.low);
    return 1;
}

TEST(OdbcHistoryCache, EvictsTheOldestSampleNotOnLoanAndNeverAnEndOfCoherentSet) {
    std::vector<uint32_t> removed;
    WriterHistoryOdbcCache cache;
    ASSERT_EQ(1, WriterHistoryOdbcCache_new(&cache, WriterHistoryOdbcPlugin_compareSequenceNumber,
                                            WriterHistoryOdbcPlugin_sampleCanRemove,
                                            WriterHistoryOdbcTest_recordRemoval, &removed, 32));
    std::vector<WriterHistoryOdbcSample> samples(34);
    for (uint32_t i = 0; i < 34; ++i) {
        samples[i].base.sn = {0, i + 1};
        samples[i].loanCount = 1;
    }
    for (uint32_t i = 0; i < 32; ++i) {
        ASSERT_EQ(1, WriterHistoryOdbcCache_addNode(&cache, &samples[i]));
    }
    {
        LogCapture log(&QAVLog_g_maskWriterHistory);
        EXPECT_EQ(0, WriterHistoryOdbcCache_addNode(&cache, &samples[32]));
        EXPECT_TRUE(log.contains("WriterHistoryOdbcCache:!cache full\n")) << log.text();
    }
    samples[0].loanCount = 0;
    samples[0].base.kind = WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET;
    samples[2].loanCount = 0;
    samples[3].loanCount = 0;
    ASSERT_EQ(1, WriterHistoryOdbcCache_addNode(&cache, &samples[32]));
    EXPECT_EQ(std::vector<uint32_t>{3}, removed) << "sn 1 ends a coherent set, sn 2 is on loan";
    {
        LogCapture log(&QAVLog_g_maskWriterHistory);
        WriterHistoryOdbcSample duplicate = samples[5];
        EXPECT_EQ(0, WriterHistoryOdbcCache_addNode(&cache, &duplicate));
        EXPECT_TRUE(log.contains("WriterHistoryOdbcCache:!node already in cache\n")) << log.text();
    }
    EXPECT_EQ(32u, cache.count);
    void *found = nullptr;
    EXPECT_EQ(1, WriterHistoryOdbcCache_find(&found, &cache, &samples[5]));
    EXPECT_EQ(&samples[5], found) << "the duplicate left the cached entry in place";
    WriterHistoryOdbcCache_delete(&cache);
}

TEST(OdbcHistoryStates, TheInitialSampleStateFollowsReclaimabilityAndTheModes) {
    struct Case {
        int32_t immediately, keep, keepDurationMode, ackMode;
        uint8_t state;
        int32_t keepPresent;
    };
    const Case cases[] = {
        {1, 1, 0, 1, 4, 0}, {1, 0, 1, 1, 5, 0}, {0, 1, 1, 1, 1, 1},
        {0, 0, 1, 0, 3, 0}, {0, 1, 0, 1, 2, 0}, {0, 0, 0, 0, 1, 1},
    };
    for (const Case &c : cases) {
        WriterHistoryOdbcHistory history{};
        history.immediatelyReclaimable = c.immediately;
        history.keepReclaimableSamples = c.keep;
        history.keepDurationMode = c.keepDurationMode;
        history.ackMode = c.ackMode;
        EXPECT_EQ(c.state, WriterHistoryOdbcPlugin_initialSampleState(&history))
            << c.immediately << c.keep << c.keepDurationMode << c.ackMode;
        EXPECT_EQ(c.keepPresent, history.keepSamplesPresent);
    }
}

TEST(OdbcHistoryReplacement, TheKindChoosesAmongAliveAndDisposedInstances) {
    // Alive: key 1 (alive at 10, unacknowledged), key 2 (alive at 20); disposed: key 3
    // (disposed at 15), key 4 (disposed at 20).
    WriterHistoryOdbcInstance instances[4] = {};
    const int32_t times[4] = {10, 20, 15, 20};
    struct Case {
        int32_t kind;
        int32_t result;
        uint8_t chosen;
    };
    const Case cases[] = {
        {1, 0, 2}, {2, 0, 3}, {3, 0, 2}, {4, 0, 3}, {5, 0, 3},
    };
    for (const Case &c : cases) {
        WriterHistoryOdbcHistory history{};
        history.inMemoryState = 1;  // the lists are the in-memory state's
        history.property.instanceReplacement = c.kind;
        for (int i = 0; i < 4; ++i) {
            instances[i] = {};
            instances[i].base.keyHash = odbcTestKey(static_cast<uint8_t>(i + 1));
            instances[i].stateNode.owner = &instances[i];
            instances[i].aliveTime = instances[i].disposeTime = odbcTestTime(times[i]);
            WriterHistoryOdbcList_append(i < 2 ? &history.aliveInstances : &history.disposedInstances,
                                         &instances[i].stateNode);
        }
        instances[0].nonReclaimableCount = 1;
        MIGKeyHash chosen = {};
        EXPECT_EQ(c.result, WriterHistoryOdbcPlugin_getInstanceToReplace(&chosen, &history)) << c.kind;
        EXPECT_EQ(c.chosen, chosen.value[0]) << c.kind;
    }
    // Ties: with 5 the disposed candidate wins at equal times; with 4 the alive one.
    WriterHistoryOdbcHistory history{};
    history.inMemoryState = 1;
    WriterHistoryOdbcInstance alive = {}, disposed = {};
    alive.base.keyHash = odbcTestKey(7);
    disposed.base.keyHash = odbcTestKey(8);
    alive.stateNode.owner = &alive;
    disposed.stateNode.owner = &disposed;
    alive.aliveTime = alive.disposeTime = disposed.aliveTime = disposed.disposeTime = odbcTestTime(30);
    WriterHistoryOdbcList_append(&history.aliveInstances, &alive.stateNode);
    WriterHistoryOdbcList_append(&history.disposedInstances, &disposed.stateNode);
    MIGKeyHash chosen = {};
    history.property.instanceReplacement = 5;
    ASSERT_EQ(0, WriterHistoryOdbcPlugin_getInstanceToReplace(&chosen, &history));
    EXPECT_EQ(8, chosen.value[0]);
    // Nothing may go: every instance has an unacknowledged sample; nothing at all to choose from.
    alive.nonReclaimableCount = disposed.nonReclaimableCount = 1;
    EXPECT_EQ(WRITERHISTORY_RETCODE_HISTORY_FULL,
              WriterHistoryOdbcPlugin_getInstanceToReplace(&chosen, &history));
    WriterHistoryOdbcHistory empty{};
    empty.inMemoryState = 1;
    empty.property.instanceReplacement = 1;
    EXPECT_EQ(WRITERHISTORY_RETCODE_OUT_OF_RESOURCES,
              WriterHistoryOdbcPlugin_getInstanceToReplace(&chosen, &empty));
}

}  // namespace
