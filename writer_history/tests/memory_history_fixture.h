#pragma once
// Test fixture for the in-memory writer history: a fake driver behind the callbacks, a clock the
// test sets, a property with small defaults, verbs that drive the plug-in table, and a check of
// every count (history, instances, entries, sessions) against the records, run after each verb.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/osapi/clock.h"
#include "platform/reda/fast_buffer_pool.h"
#include "writer_history/memory/memory_history.h"
#include "writer_history/memory/memory_plugin.h"
#include "writer_history/session/session_manager.h"

namespace whtest {

inline QAVClockTime ms(int64_t milliseconds) {
    QAVClockTime time;
    time.sec = (int32_t)(milliseconds / 1000);
    time.frac = (uint32_t)(((uint64_t)(milliseconds % 1000) << 32) / 1000);
    return time;
}

inline REDASequenceNumber sn(int64_t value) {
    REDASequenceNumber number;
    REDASequenceNumber_fromInt64(&number, value);
    return number;
}

inline int64_t value(const REDASequenceNumber &number) {
    return REDASequenceNumber_toInt64(&number);
}

inline MIGKeyHash key(uint32_t n) {
    MIGKeyHash keyHash = {};
    keyHash.value[0] = (unsigned char)(n >> 24);
    keyHash.value[1] = (unsigned char)(n >> 16);
    keyHash.value[2] = (unsigned char)(n >> 8);
    keyHash.value[3] = (unsigned char)n;
    keyHash.length = 16;
    return keyHash;
}

inline uint32_t keyNumber(const MIGKeyHash &keyHash) {
    return ((uint32_t)keyHash.value[0] << 24) | ((uint32_t)keyHash.value[1] << 16) |
           ((uint32_t)keyHash.value[2] << 8) | keyHash.value[3];
}

struct ManualClock {
    QAVClock clock;  // first: handed out as the QAVClock
    QAVClockTime now;
};

// The driver's side of the callbacks, recording what the history asks of it.
struct FakeDriver {
    REDAFastBufferPool *bufferPool = nullptr;
    int32_t bufferSize = 0;
    int32_t buffersOut = 0;
    bool buffersExhausted = false;
    std::vector<int32_t> requestedLengths;  // the length asked of every getBuffer
    int32_t initializeSampleCalls = 0;
    int32_t finalizeSampleCalls = 0;
    int32_t initializeInstanceCalls = 0;
    int32_t finalizeInstanceCalls = 0;
    int32_t closeBatchCalls = 0;
    bool failInitializeSample = false;
    bool serializeSn = false;            // initializeSample writes the sample's number as its data
    std::vector<int32_t> lengthsFilled;  // the buffer length initializeSample found, when it serializes
    std::vector<int32_t> finalizedBatchCounts;
    // Acceptance per session: {accepted, cacheable}; sessions absent accept, cacheable.
    std::map<int32_t, std::pair<int32_t, int32_t>> acceptance;
    bool evaluate = false;
    int32_t evaluateCalls = 0;
    std::vector<std::string> removedCookies;
    std::vector<uint32_t> replacedKeys;
    std::function<void(const MIGKeyHash &)> onReplace;  // runs inside onReplaceInstance
};

// Fills a callbacks record with the fake driver's functions (no evaluateSample).
void FakeDriver_install(WriterHistoryCallbacks *callbacks, FakeDriver *driver);
// The fake evaluateSample, for tests that install it themselves.
int32_t FakeDriver_evaluateSample(WriterHistoryCallbacks *callbacks, const void *userSample, int32_t session,
                                  int32_t *acceptedOut, int32_t *cacheableOut);

class MemoryHistoryTest : public ::testing::Test {
protected:
    MemoryHistoryTest();
    ~MemoryHistoryTest() override;

    // Creates the history from property (asserting success).
    void create();
    int32_t tryCreate();
    void destroy();

    WriterHistoryMemoryHistory *memory() const { return WriterHistoryMemoryPlugin_historyOf(history); }

    // add_sample of one kind for key k (a user sample is given unless noUserSample).
    int32_t add(int32_t kind, uint32_t k, bool noUserSample = false,
                const WriterHistoryBuffer *cookie = nullptr, const QAVClockTime *sourceTimestamp = nullptr,
                int32_t mayCreate = 1, const unsigned char *relatedIdentity = nullptr);
    int32_t write(uint32_t k) { return add(WRITERHISTORY_SAMPLE_KIND_WRITE, k); }
    // Gives back the loans of the samples the last add (or flush) returned.
    void returnLast(int32_t *reclaimedOut = nullptr);
    int32_t returnLoan(WriterHistorySample *sample, int32_t *reclaimedOut = nullptr);
    // change_first_non_reclaimable_sn: acknowledges a session's samples below number.
    int32_t acknowledge(int32_t session, int64_t below, int32_t *reclaimedOut = nullptr);

    int64_t firstAvailable(int32_t session = WRITERHISTORY_SESSION_ALL);
    int64_t lastAvailable(int32_t session = WRITERHISTORY_SESSION_ALL);
    int32_t nonReclaimable(int32_t session = WRITERHISTORY_SESSION_ALL);
    int32_t findInstance(uint32_t k, WriterHistoryInstance **instanceOut = nullptr, int32_t withoutLoan = 1);
    WriterHistoryMemoryInstance *instanceOf(uint32_t k);
    // Sequence numbers of a session's listed samples, oldest first.
    std::vector<int64_t> sessionSns(int32_t session);
    // The numbers of the history's entries, oldest first.
    std::vector<int64_t> entrySns();

    // Every count at every level against the records.
    void checkCounts();

    WriterHistoryProperty property{};
    WriterHistoryCallbacks callbacks{};
    PRESPsServiceEncapsulationInfo encapsulations[2]{};
    WriterHistorySizeAndAlignment maxSampleSizes[2]{};
    WriterHistorySizeAndAlignment maxKeySizes[2]{};
    int32_t nonCacheable[4]{};
    FakeDriver driver;
    ManualClock clock{};
    WriterHistoryPlugin *plugin = nullptr;
    WriterHistoryPluginHistory *history = nullptr;
    int userSample = 7;  // what the history hands back to the driver; never read

    // What the last add or flush returned.
    int32_t count = 0;
    WriterHistorySample *samples[8]{};
    int32_t sessionIndices[8]{};
    REDASequenceNumber firstSns[8]{};
    REDASequenceNumber firstVirtualSns[8]{};
};

}  // namespace whtest
