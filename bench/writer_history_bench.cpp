// The in-memory writer history's publish and reclaim road, per sample: add_sample, the return of
// its loan and the cumulative acknowledgement that lets the oldest outstanding sample go, for
// keep-last and keep-all histories over 1 000 and 100 000 instances.
//
// Steady state: one sample outstanding per instance (a window of N unacknowledged samples), the
// instances written in turn, so every iteration adds one sample to a history of N and reclaims
// the oldest. The instance index is a single skiplist (no hash buckets), the worst case of the
// lookup. The cost should grow with log N, not with N.
//
// Second argument: 1 when the instances' keys are scattered over the index (each lookup walks a
// different path, so at 100 000 instances most steps miss the caches), 0 when they are written in
// the index's order (successive lookups share their path): the difference is the memory
// hierarchy's, the ordered figure the algorithm's.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/support/bench_buffer_pool.h"
#include "writer_history/memory/memory_plugin.h"

namespace {

int32_t Bench_initializeSample(WriterHistoryCallbacks *, WriterHistorySample *, WriterHistoryInstance *,
                               int32_t, int32_t, const void *, const void *) {
    return 0;
}

int32_t Bench_initializeInstance(WriterHistoryCallbacks *, WriterHistoryInstance *, int32_t, const void *) {
    return 0;
}

int32_t Bench_clockTime(QAVClock *, QAVClockTime *out) {
    *out = {100, 0};
    return 1;
}

MIGKeyHash Bench_key(uint32_t n) {
    MIGKeyHash keyHash = {};
    keyHash.value[0] = (unsigned char)(n >> 24);
    keyHash.value[1] = (unsigned char)(n >> 16);
    keyHash.value[2] = (unsigned char)(n >> 8);
    keyHash.value[3] = (unsigned char)n;
    keyHash.length = 16;
    return keyHash;
}

class HistoryUnderLoad {
public:
    HistoryUnderLoad(int32_t historyKind, int32_t instanceCount, bool scattered)
        : instanceCount_(instanceCount) {
        encapsulation_.encapsulationId = 1;
        sampleSize_ = {64, 4};
        keySize_ = {20, 4};
        WriterHistoryProperty property{};
        property.samples = {instanceCount + 16, -1, -1};
        property.instances = {instanceCount, -1, -1};
        property.maxSamplesPerInstance = -1;
        property.instanceHashBuckets = 1;
        property.deadlinePeriod = QAVClockTime_INFINITE;
        property.historyKind = historyKind;
        property.historyDepth = 2;
        property.lifespan = QAVClockTime_INFINITE;
        property.inlineQosMaxSize = 124;
        property.inlineQosAlignment = 4;
        property.sessionCount = 1;
        property.reserved = -1;
        property.encapsulationCount = 1;
        property.encapsulations = &encapsulation_;
        property.maxSampleSizes = &sampleSize_;
        property.maxKeySizes = &keySize_;
        WriterHistoryCallbacks callbacks{};
        benchsupport::BenchBufferPool_install(&callbacks, &driver_);
        callbacks.initializeSample = Bench_initializeSample;
        callbacks.initializeInstance = Bench_initializeInstance;
        clock_.getTime = Bench_clockTime;
        VORN_WriterHistory_MemoryPlugin_create(&plugin_);
        MIGGuid guid{};
        plugin_->createHistory(plugin_, &history_, &property, &callbacks, &guid, nullptr, &clock_, nullptr);
        keys_.reserve((size_t)instanceCount);
        for (int32_t i = 0; i < instanceCount; ++i) {
            keys_.push_back(Bench_key(scattered ? (uint32_t)i * 2654435761u : (uint32_t)i));
        }
        // One outstanding sample per instance.
        for (int32_t i = 0; i < instanceCount; ++i) {
            addAndReturn();
        }
    }
    ~HistoryUnderLoad() {
        plugin_->destroyHistory(plugin_, history_);
        plugin_->destroy(plugin_);
    }

    // One sample of the next instance in turn; its loan back at once.
    bool addAndReturn() {
        const MIGKeyHash *keyHash = &keys_[(size_t)(written_ % instanceCount_)];
        int32_t count = 0;
        WriterHistorySample *sample = nullptr;
        int32_t session = 0;
        const int32_t code = plugin_->addSample(
            plugin_, &count, &sample, &session, nullptr, nullptr, history_, WRITERHISTORY_SAMPLE_KIND_WRITE,
            keyHash, nullptr, 0, &userSample_, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
        if (code != WRITERHISTORY_RETCODE_OK || count != 1) {
            return false;
        }
        ++written_;
        int32_t reclaimed = 0;
        return plugin_->returnSampleLoan(plugin_, &reclaimed, history_, sample, nullptr) ==
               WRITERHISTORY_RETCODE_OK;
    }

    // Every reader has the oldest outstanding sample: the window moves on by one.
    bool reclaimOldest() {
        REDASequenceNumber below;
        REDASequenceNumber_fromInt64(&below, written_ - instanceCount_ + 1);
        int32_t reclaimed = 0;
        return plugin_->changeFirstNonReclaimableSn(plugin_, &reclaimed, nullptr, history_, 0, &below,
                                                    nullptr) == WRITERHISTORY_RETCODE_OK;
    }

    int32_t nonReclaimable() {
        int32_t session = WRITERHISTORY_SESSION_ALL;
        int32_t count = -1;
        plugin_->getNonReclaimableSamplesCount(plugin_, &count, history_, 1, &session);
        return count;
    }

private:
    int32_t instanceCount_;
    int64_t written_ = 0;
    int userSample_ = 0;
    benchsupport::BenchBufferPool driver_;
    PRESPsServiceEncapsulationInfo encapsulation_{};
    WriterHistorySizeAndAlignment sampleSize_{};
    WriterHistorySizeAndAlignment keySize_{};
    QAVClock clock_{};
    WriterHistoryPlugin *plugin_ = nullptr;
    WriterHistoryPluginHistory *history_ = nullptr;
    std::vector<MIGKeyHash> keys_;
};

void BM_WriterHistoryAddAndReclaim(benchmark::State &state, int32_t historyKind) {
    const int32_t instanceCount = (int32_t)state.range(0);
    HistoryUnderLoad load(historyKind, instanceCount, state.range(1) != 0);
    for (auto _ : state) {
        if (!load.addAndReturn() || !load.reclaimOldest()) {
            state.SkipWithError("the history refused a sample");
            break;
        }
    }
    if (load.nonReclaimable() != instanceCount) {
        state.SkipWithError("the window of outstanding samples drifted");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_WriterHistoryKeepLast(benchmark::State &state) {
    BM_WriterHistoryAddAndReclaim(state, WRITERHISTORY_HISTORY_KIND_KEEP_LAST);
}
void BM_WriterHistoryKeepAll(benchmark::State &state) {
    BM_WriterHistoryAddAndReclaim(state, WRITERHISTORY_HISTORY_KIND_KEEP_ALL);
}
BENCHMARK(BM_WriterHistoryKeepLast)
    ->ArgsProduct({{1000, 100000}, {0, 1}})
    ->ArgNames({"instances", "scattered"});
BENCHMARK(BM_WriterHistoryKeepAll)
    ->ArgsProduct({{1000, 100000}, {0, 1}})
    ->ArgNames({"instances", "scattered"});

}  // namespace
