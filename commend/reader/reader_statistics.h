#pragma once
// The statistics a reader service keeps per local reader and per matched remote writer. Each
// counter is a pair {total, change} raised together; a getter asked to clear changes zeroes
// the change halves after copying, so that a caller sees what changed since its last look.
// Byte counters count whole submessages: octetsToNextHeader plus the 4-octet header.

#include <cstdint>

#include "platform/reda/sequence_number.h"

struct COMMENDStatisticsCounter {
    uint64_t total;
    uint64_t change;
};

inline void COMMENDStatisticsCounter_add(COMMENDStatisticsCounter *counter, uint64_t value) {
    counter->total += value;
    counter->change += value;
}

struct COMMENDLocalReaderStatistics {
    COMMENDStatisticsCounter receivedSampleCount;
    COMMENDStatisticsCounter receivedSampleBytes;
    COMMENDStatisticsCounter duplicateSampleCount;
    COMMENDStatisticsCounter duplicateSampleBytes;
    COMMENDStatisticsCounter reserved1;  // never changed by the reader services
    COMMENDStatisticsCounter reserved2;
    COMMENDStatisticsCounter receivedHeartbeatCount;
    COMMENDStatisticsCounter receivedHeartbeatBytes;
    COMMENDStatisticsCounter sentAckCount;
    COMMENDStatisticsCounter sentAckBytes;
    COMMENDStatisticsCounter sentNackCount;
    COMMENDStatisticsCounter sentNackBytes;
    COMMENDStatisticsCounter receivedGapCount;
    COMMENDStatisticsCounter receivedGapBytes;
    COMMENDStatisticsCounter rejectedSampleCount;
};

struct COMMENDMatchedPublicationStatistics {
    COMMENDStatisticsCounter receivedSampleCount;
    COMMENDStatisticsCounter receivedSampleBytes;
    COMMENDStatisticsCounter duplicateSampleCount;
    COMMENDStatisticsCounter duplicateSampleBytes;
    COMMENDStatisticsCounter receivedHeartbeatCount;
    COMMENDStatisticsCounter receivedHeartbeatBytes;
    COMMENDStatisticsCounter sentAckCount;
    COMMENDStatisticsCounter sentAckBytes;
    COMMENDStatisticsCounter sentNackCount;
    COMMENDStatisticsCounter sentNackBytes;
    COMMENDStatisticsCounter receivedGapCount;
    COMMENDStatisticsCounter receivedGapBytes;
    COMMENDStatisticsCounter rejectedSampleCount;
    REDASequenceNumber firstAvailableSn;
    REDASequenceNumber lastAvailableSn;
    REDASequenceNumber lastCommittedSn;
    uint32_t missingSampleCount;
};

// Zero the change half of every counter; the sequence numbers and the missing count stay.
inline void COMMENDLocalReaderStatistics_clearChanges(COMMENDLocalReaderStatistics *statistics) {
    COMMENDStatisticsCounter *counters = &statistics->receivedSampleCount;
    for (int i = 0; i < 15; ++i) {
        counters[i].change = 0;
    }
}

inline void COMMENDMatchedPublicationStatistics_clearChanges(
    COMMENDMatchedPublicationStatistics *statistics) {
    COMMENDStatisticsCounter *counters = &statistics->receivedSampleCount;
    for (int i = 0; i < 13; ++i) {
        counters[i].change = 0;
    }
}

static_assert(sizeof(COMMENDLocalReaderStatistics) == 15 * sizeof(COMMENDStatisticsCounter), "15 counters");
