// The writer history driver's creation: the history property it derives from the writer's,
// creation failures, where the per-session sequence numbers start, the buffer functions, and the
// translation of the plug-in's codes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/tests/log_capture.h"
#include "writer_history/tests/driver_fixture.h"

namespace whdtest {
namespace {

// A driver record with just what the property conversion reads.
struct ConversionDriver {
    // The driver record points at this object's own members, so the object must stay where it was
    // built, and the type must outlive it. With one encapsulation, the single size records serve
    // as arrays of length 1.
    ConversionDriver(ReadingType *type, bool keyless) : plugin(Reading_plugin(keyless)) {
        driver.typePlugin = &plugin;
        driver.typePluginEndpointData = type;
        driver.keyKind = plugin.getKeyKind();
        driver.encapsulationCount = 1;
        driver.encapsulations = &encapsulation;
        driver.maxSampleSizes = &sampleSize;
        driver.maxKeySizes = &keySize;
        driver.nonCacheableSessionIds = nonCacheable;
    }
    PRESTypePlugin plugin;
    PRESWriterHistoryDriver driver{};
    PRESPsServiceEncapsulationInfo encapsulation{QAVCdr_ENCAPSULATION_ID_CDR_LE, 0, 0, 0};
    // Written by the conversion through maxSampleSizes, as keySize is through maxKeySizes; the
    // tests read both back as results.
    WriterHistorySizeAndAlignment sampleSize{};
    WriterHistorySizeAndAlignment keySize{};
    int32_t nonCacheable[4]{};
};

TEST(WriterHistoryDriverProperty, BatchLimitsFromBytesSamplesAndTheSmallestSample) {
    struct Case {
        int32_t maxDataBytes;
        int32_t maxSamples;
        int32_t minSize;
        // With 1 the byte limit holds even where it is below the largest sample; with 0 the data
        // buffer is raised to fit one such sample.
        int32_t enforce;
        // A given sample count is used as it stands. Without one it follows from the bytes: 1000 /
        // 300 rounds up to 4. In the last two rows the given 2 stays, although 6 / 8 would round
        // up to 1.
        int32_t expectedSamples;
        // The byte limit plus 4 octets for the encapsulation header: 1000 + 4 = 1004. Without a
        // byte limit the count decides: 8 * 5 + 4 = 44. A limit of 6 gives 6 + 4 = 10, less than
        // the 12 of one sample, so it becomes 12 unless enforced.
        int32_t expectedDataBytes;  // the data buffer
        // One M for each sample plus the 4-octet length word, so 4 samples need 4 * 40 + 4 = 164.
        int32_t expectedMetaBytes;
    } cases[] = {
        // ceil(bytes / smallest sample); S = 12 (8 + header), M = 40 for a keyed type
        {1000, -1, 300, 0, 4, 1004, 4 * 40 + 4},
        {1000, -1, 250, 0, 4, 1004, 4 * 40 + 4},
        {1000, -1, 1000, 0, 1, 1004, 44},
        {-1, 5, 8, 0, 5, (12 - 4) * 5 + 4, 5 * 40 + 4},
        // fewer bytes than one sample: one sample of the largest size still fits, unless enforced
        {6, 2, 8, 0, 2, 12, 84},
        {6, 2, 8, 1, 2, 10, 84},
    };
    for (const Case &c : cases) {
        // A fresh type for each row, declared before the conversion record because that record
        // keeps a pointer to it.
        ReadingType type;
        type.minSize = c.minSize;
        ConversionDriver conversion(&type, false);
        PRESWriterHistoryDriverProperty p = PRES_WRITER_HISTORY_DRIVER_PROPERTY_DEFAULT;
        p.batchEnable = 1;
        p.batchMaxDataBytes = c.maxDataBytes;
        p.batchMaxSamples = c.maxSamples;
        p.batchEnforceMaxDataBytes = c.enforce;
        WriterHistoryProperty h{};
        // The last argument is the M of the table, the sample information's size for one sample,
        // which the caller supplies.
        ASSERT_EQ(1, PRESWriterHistoryDriver_propertyToWriterHistoryProperty(&conversion.driver, &h, &p, 40));
        EXPECT_EQ(c.expectedSamples, h.batchMaxSamples) << c.maxDataBytes << "/" << c.minSize;
        EXPECT_EQ(c.expectedDataBytes, h.batchMaxDataBytes) << c.maxDataBytes << "/" << c.minSize;
        EXPECT_EQ(c.expectedMetaBytes, h.batchMaxMetaDataBytes) << c.maxDataBytes << "/" << c.minSize;
        EXPECT_EQ(1, h.batching);
        EXPECT_EQ(-1, h.reserved);
    }
}

TEST(WriterHistoryDriverProperty, KeylessTypesHoldOneInstanceAndKeyedTypesTheirKeys) {
    ReadingType type;
    PRESWriterHistoryDriverProperty p = PRES_WRITER_HISTORY_DRIVER_PROPERTY_DEFAULT;
    p.maxSamples = 40;
    p.maxSamplesPerInstance = 3;
    p.initialInstances = 5;
    p.maxInstances = 9;
    p.instancesIncrement = 2;

    ConversionDriver keyless(&type, true);
    WriterHistoryProperty h{};
    ASSERT_EQ(1, PRESWriterHistoryDriver_propertyToWriterHistoryProperty(&keyless.driver, &h, &p, 8));
    EXPECT_EQ(1, h.keyless);
    // The instance settings 5, 9 and 2 are set aside for a keyless type. Its one instance may hold
    // everything, so the limit per instance becomes maxSamples, 40, instead of 3.
    EXPECT_EQ(1, h.instances.initial);
    EXPECT_EQ(1, h.instances.maximal);
    EXPECT_EQ(1, h.instances.increment);
    EXPECT_EQ(40, h.maxSamplesPerInstance);
    EXPECT_EQ(0, keyless.keySize.size) << "no serialized keys without a key";
    // 8 octets of data plus the 4 of the encapsulation header.
    EXPECT_EQ(12, keyless.sampleSize.size);
    EXPECT_EQ(1, h.bestEffortSynchronous) << "best effort, published synchronously";
    EXPECT_EQ(124, h.inlineQosMaxSize);
    EXPECT_EQ(0, h.batching);

    ConversionDriver keyed(&type, false);
    // Both h and p are reused from the keyless case, so the expectations below also show that the
    // conversion overwrites an earlier result.
    p.reliabilityKind = PRES_WRITER_HISTORY_DRIVER_RELIABLE;
    p.maxSerializedSampleSize = 100;
    ASSERT_EQ(1, PRESWriterHistoryDriver_propertyToWriterHistoryProperty(&keyed.driver, &h, &p, 40));
    EXPECT_EQ(0, h.keyless);
    EXPECT_EQ(5, h.instances.initial);
    EXPECT_EQ(9, h.instances.maximal);
    EXPECT_EQ(3, h.maxSamplesPerInstance);
    // 4 octets of key plus the 4 of the encapsulation header.
    EXPECT_EQ(8, keyed.keySize.size);
    EXPECT_EQ(100, keyed.sampleSize.size) << "the property's size wins over the type's";
    EXPECT_EQ(0, h.bestEffortSynchronous);
}

TEST_F(DriverTest, BatchingWithoutAnyLimitIsRefused) {
    property.batchEnable = 1;
    // With both limits at -1 nothing bounds the size of a batch's buffers, so the conversion fails
    // and creation fails with it. Each of the two logs its own line, the conversion naming the
    // precondition and the creation naming the step that failed.
    property.batchMaxDataBytes = -1;
    property.batchMaxSamples = -1;
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(tryCreate(), nullptr);
    EXPECT_TRUE(capture.contains("PRESWriterHistoryDriver_propertyToWriterHistoryProperty:!precondition\n"));
    EXPECT_TRUE(capture.contains("PRESWriterHistoryDriver_new:!propertyToWriterHistoryProperty\n"));
}

TEST_F(DriverTest, TypeBufferFunctionsComeInPairs) {
    PRESTypePlugin half = typePlugin;
    // Only one function of the pair is replaced, and that alone makes creation fail; what the
    // lambda does is of no importance. It must stay without captures to convert to a plain
    // function pointer.
    half.getBuffer = [](PRESTypePluginEndpointData, PRESTypePluginSerializationBuffer *, uint16_t,
                        const void *) { return 1; };
    typePlugin = half;
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(tryCreate(), nullptr);
    EXPECT_TRUE(
        capture.contains("PRESWriterHistoryDriver_new:!create typePlugin: getBuffer/returnBuffer can be "
                         "either both NULL or both "
                         "not NULL\n"));
}

// A plug-in registered before all its operations exist (the durable history's first stage has
// no createHistory) must refuse its writers by name, not crash them at the first NULL slot: one
// the creation calls first, one it calls after the history exists, and ones only writing calls.
TEST_F(DriverTest, APlugInWithoutAnOperationTheWriterNeedsIsNotAvailable) {
    // The offset lets one loop clear operations whose function types all differ; the name is what
    // the log line must give.
    struct Slot {
        const char *name;
        size_t offset;
    } slots[] = {
        {"createHistory", offsetof(WriterHistoryPlugin, createHistory)},
        {"getFirstNonReclaimableSn", offsetof(WriterHistoryPlugin, getFirstNonReclaimableSn)},
        {"addSample", offsetof(WriterHistoryPlugin, addSample)},
        {"getStatistics", offsetof(WriterHistoryPlugin, getStatistics)},
        {"returnSerializationBuffer", offsetof(WriterHistoryPlugin, returnSerializationBuffer)},
    };
    for (const Slot &slot : slots) {
        SCOPED_TRACE(slot.name);
        // Cleared in the fixture's own table and put back on every path.
        struct Cleared {
            // The destructor puts the operation back at the end of each pass, also when the pass
            // is left early. Otherwise the next pass would run with two operations missing and the
            // final create() would fail.
            char *at;
            void *saved;
            ~Cleared() { memcpy(at, &saved, sizeof(saved)); }
        } cleared{reinterpret_cast<char *>(plugin) + slot.offset, nullptr};
        // The pointer has to be saved before the slot is cleared, because the destructor writes
        // back whatever is stored here. It is copied as raw octets since the slot's function type
        // changes from row to row.
        memcpy(&cleared.saved, cleared.at, sizeof(void *));
        memset(cleared.at, 0, sizeof(void *));
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_EQ(tryCreate(), nullptr);
        EXPECT_TRUE(capture.contains(std::string("PRESWriterHistoryDriver_new:!writer history plugin ") +
                                     WRITERHISTORY_MEMORY_PLUGIN_NAME + " not available: no " + slot.name +
                                     "\n"));
    }
    create();  // the whole table again: the same fixture makes its writer
    EXPECT_EQ(write(1, 10), 1);
}

TEST_F(DriverTest, CreationStartsEverySessionAtTheHistorysFirstNumbers) {
    sessionCount = 2;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(1, driver->encapsulationCount) << "no encapsulation given: CDR little-endian";
    EXPECT_EQ(QAVCdr_ENCAPSULATION_ID_CDR_LE, driver->encapsulations[0].encapsulationId);
    EXPECT_EQ(1, driver->hasCdrEncapsulation);
    EXPECT_EQ(0, driver->cdrEncapsulationIndex);
    for (int32_t s = 0; s < 2; ++s) {
        // An empty history is shown by a last number one below the first: first 1, last 0.
        EXPECT_EQ(1, value(firstAvailable[s]));
        EXPECT_EQ(0, value(lastAvailable[s]));
        EXPECT_EQ(1, value(firstNonReclaimableAtStart[s]));
        EXPECT_EQ(0, value(driver->lastAcknowledgedSn[s])) << "one before the first non-reclaimable";
        EXPECT_EQ(0, value(driver->lastAsyncPublishedSn[s]));
        EXPECT_EQ(s, driver->sessionIndices[s]);
    }
    EXPECT_EQ(1, PRESWriterHistoryDriver_isAlignmentIndependent(driver));
    EXPECT_EQ(0, PRESWriterHistoryDriver_isTypePluginTagged(driver));
    WriterHistoryStatistics statistics{};
    ASSERT_EQ(1, PRESWriterHistoryDriver_getStatistics(driver, &statistics));
    EXPECT_EQ(0, statistics.sampleCount);
}

TEST_F(DriverTest, KeylessWriterRegistersItsOneInstanceWhenEnabled) {
    type.keyed = false;
    ASSERT_NO_FATAL_FAILURE(create());
    EXPECT_EQ(PRES_TYPEPLUGIN_NO_KEY, PRESWriterHistoryDriver_getKeyKind(driver));
    // In a keyed type the ids 1 and 2 would make two instances; the iteration below finds a single
    // one.
    ASSERT_EQ(1, write(1, 10));
    ASSERT_EQ(1, write(2, 20)) << "every keyless write goes to the one instance";
    EXPECT_EQ(0, (int)(last()->flags & 0x2)) << "no key hash, no inline QoS";
    // Each get moves the iteration on and gives nullptr after the last instance, so the second
    // call proves that there is just one. The iteration is closed with its end call once the
    // instance has been looked at.
    PRESWriterHistoryDriver_beginInstanceIteration(driver);
    WriterHistoryInstance *instance = PRESWriterHistoryDriver_getInstanceIteration(driver);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(PRES_INSTANCE_HANDLE_NIL.keyHash.length, instance->keyHash.length);
    EXPECT_EQ(nullptr, PRESWriterHistoryDriver_getInstanceIteration(driver));
    PRESWriterHistoryDriver_endInstanceIteration(driver);
}

TEST(WriterHistoryDriverCodes, PlugInCodesBecomeFailureReasonsAtTheirLevels) {
    struct Case {
        int32_t code;
        // Not simply the code again: 4 becomes 2, 5 becomes 4 and 12 becomes 10, while 3, 13, 15
        // and 16 keep their number. Callers compare against the reason, so the two must not be
        // mixed up.
        int32_t reason;
        // The text before the colon is the method name passed in. The step name passed in appears
        // only for codes without a text of their own, here 7, 11 and 102. A nullptr means that
        // nothing may be logged.
        const char *line;
        uint32_t level;
    } cases[] = {
        {3, 3, "m:!history full\n", QAVLog_LEVEL_WARNING},
        {4, 2, "m:!resource contention\n", QAVLog_LEVEL_WARNING},
        {5, 4, "m:!out of resources\n", QAVLog_LEVEL_WARNING},
        {6, 5, "m:!instance not found\n", QAVLog_LEVEL_WARNING},
        {8, 7, "m:!timestamp order\n", QAVLog_LEVEL_WARNING},
        {9, 8, "m:!lifespan expired\n", QAVLog_LEVEL_WARNING},
        {12, 10, "m:!batch full\n", QAVLog_LEVEL_LOCAL},
        {13, 13, "m:!instance history full\n", QAVLog_LEVEL_WARNING},
        {15, 15, "m:!send window full\n", QAVLog_LEVEL_LOCAL},
        {7, 1, "m:!add_sample\n", QAVLog_LEVEL_ERROR},
        {11, 1, "m:!add_sample\n", QAVLog_LEVEL_ERROR},
        {102, 1, "m:!add_sample\n", QAVLog_LEVEL_ERROR},
        // Unreachable store: the history logs it (at most once a second), the driver never.
        {16, 16, nullptr, 0xff},
    };
    LogCapture capture(&QAVLog_g_maskPres);
    for (const Case &c : cases) {
        // Only the row's level is on: the line shows that it is logged at that level.
        QAVLog_g_maskPres.levelMask = c.level;
        // Drops the previous row's line, so that each comparison sees the output of one call.
        capture.clear();
        EXPECT_EQ(c.reason, PRESWriterHistoryDriver_translateReturnCode("m", c.code, "add_sample"));
        EXPECT_EQ(c.line != nullptr ? std::vector<std::string>{c.line} : std::vector<std::string>{},
                  capture.lines())
            << c.code;
    }
}

// A history that fails every call alike (a durable one whose database fails) is said at most once
// a second for the same method and step, however often it fails.
TEST(WriterHistoryDriverCodes, AFailingHistoryIsSaidAtMostOnceASecond) {
    LogCapture capture(&QAVLog_g_maskPres);
    // A steady clock is used because a change of the system time would falsify the number of lines
    // allowed below.
    const auto start = std::chrono::steady_clock::now();
    // The limit applies per method and step, so the name "failing" keeps these calls apart from
    // the "m" of the table test. Each call returns the reason, whether or not its line was logged.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(PRES_WRITER_HISTORY_DRIVER_FAIL_SAID,
                  PRESWriterHistoryDriver_translateReturnCode("failing", WRITERHISTORY_RETCODE_ERROR,
                                                              "add_sample"));
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    size_t said = 0;
    for (const std::string &line : capture.lines()) {
        said += line == "failing:!add_sample\n" ? 1 : 0;
    }
    EXPECT_GE(said, 1u);
    // One line at the start and one more for each full second that passed. A run shorter than a
    // second allows exactly one line, and a slow run of 2.4 seconds allows up to three.
    EXPECT_LE(said, static_cast<size_t>(seconds + 1)) << capture.text();
}

TEST(WriterHistoryDriverBuffers, PoolAdaptersHandOutWholeBuffersAndRefuseAMissingPool) {
    void *pool = PRESWriterHistoryDriver_createBufferPool(nullptr, 20, 4, 1);
    ASSERT_NE(pool, nullptr);
    // Asks for 5 octets on purpose: the pool's buffers are 20 octets long, and the length is
    // overwritten with that.
    WriterHistoryBuffer buffer{5, nullptr};
    ASSERT_EQ(1, PRESWriterHistoryDriver_getBuffer(pool, &buffer, 1, nullptr));
    EXPECT_NE(nullptr, buffer.pointer);
    EXPECT_EQ(20, buffer.length) << "the pool's buffer size, whatever was asked";
    // Handed back before the pool is destroyed, since the buffer belongs to the pool.
    PRESWriterHistoryDriver_returnBuffer(pool, &buffer, 1);
    WriterHistoryBuffer none{0, nullptr};
    // A null pool is reported as a failure through the result, while destroying a null pool, as in
    // the last call, is accepted.
    EXPECT_EQ(0, PRESWriterHistoryDriver_getBuffer(nullptr, &none, 1, nullptr));
    PRESWriterHistoryDriver_destroyBufferPool(pool);
    PRESWriterHistoryDriver_destroyBufferPool(nullptr);
}

}  // namespace
}  // namespace whdtest
