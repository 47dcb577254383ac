#pragma once
// Each round trip's time, in a histogram of 100 ns buckets up to 20 ms (the rest counted above):
// filled without allocating, its median, other percentiles and mean read at the end of a run.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchsupport {

class BenchLatencies {
public:
    using Clock = std::chrono::steady_clock;
    BenchLatencies() : buckets_(BUCKETS + 1, 0) {}

    void add(Clock::time_point start) {
        addNs(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    }
    void addNs(int64_t ns) {
        ns = std::max<int64_t>(ns, 0);
        ++buckets_[std::min<size_t>((size_t)ns / BUCKET_NS, BUCKETS)];
        ++count_;
        sumNs_ += (uint64_t)ns;
    }
    void clear() {
        std::fill(buckets_.begin(), buckets_.end(), 0);
        count_ = 0;
        sumNs_ = 0;
    }
    uint64_t count() const { return count_; }
    // The median in microseconds, at the middle of its bucket; 0 when nothing was added.
    double medianUs() const { return percentileUs(0.5); }
    // The time at or under which the share `fraction` of the round trips took, in microseconds,
    // at the middle of its bucket (the last bucket's start for those past the histogram); 0 when
    // nothing was added.
    double percentileUs(double fraction) const {
        uint64_t seen = 0;
        for (size_t i = 0; i < buckets_.size() && count_ > 0; ++i) {
            seen += buckets_[i];
            if ((double)seen >= fraction * (double)count_) {
                return (i == BUCKETS ? (double)i : (double)i + 0.5) * BUCKET_NS / 1e3;
            }
        }
        return 0;
    }
    double meanUs() const { return count_ > 0 ? (double)sumNs_ / (double)count_ / 1e3 : 0; }

private:
    static constexpr size_t BUCKET_NS = 100;
    static constexpr size_t BUCKETS = 200000;
    std::vector<uint64_t> buckets_;
    uint64_t count_ = 0;
    uint64_t sumNs_ = 0;
};

}  // namespace benchsupport
