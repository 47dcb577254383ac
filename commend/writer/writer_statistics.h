#pragma once
// The protocol statistics records of the writer services, as the presentation layer reads them:
// pairs {total, change since the last read} of 64-bit counters. A reading call that is asked to
// clear the changes clears them in the first pairs only (COMMEND_*_STATISTICS_CLEARED_PAIRS).

#include <cstdint>

struct COMMENDStatisticsPair {
    int64_t total;
    int64_t change;
};

// Pairs of the writer and matched-subscription records.
constexpr int32_t COMMEND_STATISTICS_SAMPLES_SENT = 0;
constexpr int32_t COMMEND_STATISTICS_BYTES_SENT = 1;
constexpr int32_t COMMEND_STATISTICS_SAMPLES_FILTERED = 2;
constexpr int32_t COMMEND_STATISTICS_GAPS_SENT = 12;
constexpr int32_t COMMEND_STATISTICS_GAP_BYTES_SENT = 13;
// Pairs of the by-locator record.
constexpr int32_t COMMEND_LOCATOR_STATISTICS_SAMPLES_SENT = 0;
constexpr int32_t COMMEND_LOCATOR_STATISTICS_BYTES_SENT = 1;
constexpr int32_t COMMEND_LOCATOR_STATISTICS_GAPS_SENT = 8;
constexpr int32_t COMMEND_LOCATOR_STATISTICS_GAP_BYTES_SENT = 9;

constexpr int32_t COMMEND_WRITER_STATISTICS_PAIRS = 20;
constexpr int32_t COMMEND_WRITER_STATISTICS_CLEARED_PAIRS = 15;
constexpr int32_t COMMEND_LOCATOR_STATISTICS_PAIRS = 10;

// The writer's record (320 octets).
struct COMMENDLocalWriterStatistics {
    COMMENDStatisticsPair pairs[COMMEND_WRITER_STATISTICS_PAIRS];
};

// The record of one matched subscription; the by-locator operations use its first
// COMMEND_LOCATOR_STATISTICS_PAIRS pairs as the by-locator record.
struct COMMENDMatchedSubscriptionStatistics {
    COMMENDStatisticsPair pairs[COMMEND_WRITER_STATISTICS_PAIRS];
};

inline void COMMENDStatisticsPair_add(COMMENDStatisticsPair *pair, int64_t amount) {
    pair->total += amount;
    pair->change += amount;
}
