#pragma once
// The protocol settings with which the presentation layer creates a writer of the strict
// reliable or the best-effort writer service (createWriter copies the record; setWriterProperty
// changes part of it). Each service reads the fields it needs and ignores the others; the
// arrays are the caller's and are copied by createWriter.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "wire/netio/alias_list.h"
#include "wire/netio/locator.h"

struct QAVEventJobDispatcherThread;
struct QAVEventJobDispatcherTokenBucket;

constexpr int32_t COMMEND_WRITER_PROPERTY_UNICAST_LOCATOR_MAX = 4;
constexpr int32_t COMMEND_TRANSPORT_ENCAPSULATION_ID_MAX = 8;

// The encapsulation ids a writer may use over one transport class.
struct COMMENDTransportEncapsulationInfo {
    int32_t transportClass;
    int32_t encapsulationCount;  // 0 to COMMEND_TRANSPORT_ENCAPSULATION_ID_MAX
    uint16_t encapsulations[COMMEND_TRANSPORT_ENCAPSULATION_ID_MAX];
};

// One data encapsulation of the writer; a sample's payloads follow the writer's order of them.
struct COMMENDEncapsulationInfo {
    uint16_t encapsulationId;
    int32_t reserved1;
    int32_t returnBufferAfterWrite;  // 1: the serialization buffer goes back after every write
    int32_t reserved2;
};

struct COMMENDWriterProperty {
    // The best-effort writer reads it as its protect-instance-changes flag.
    int32_t keyedWriter;
    QAVClockTime livelinessPeriod;
    int32_t transportPriority;
    QAVNetioAliasList aliasList;
    QAVNetioLocator unicastLocator[COMMEND_WRITER_PROPERTY_UNICAST_LOCATOR_MAX];
    int32_t unicastLocatorCount;
    int32_t reserved1;
    int32_t fragmentationEnabled;
    // The flow controller's bucket and the dispatcher thread that runs the writer's jobs; both
    // NULL for a synchronous writer. The thread is asserted with the writer's exclusive area as
    // the area entered before its job functions, so that the writer's records are taken in the
    // same order by the writing thread and by the agents.
    QAVEventJobDispatcherTokenBucket *tokenBucket;
    QAVEventJobDispatcherThread *asynchronousThread;
    int32_t maxAsynchronousFragmentSize;  // not positive: no limit
    int32_t maxOutstandingJobs;           // defined jobs of the writer's job group; -1 no limit
    int32_t heartbeatBatchMode;
    int32_t heartbeatSessionMode;  // also turns fragmentation off
    int32_t fragmentKeepDataFlag;  // handed to every DATA_FRAG
    int32_t transportEncapsulationInfoCount;
    const COMMENDTransportEncapsulationInfo *transportEncapsulationInfo;
    int32_t encapsulationInfoCount;
    const COMMENDEncapsulationInfo *encapsulationInfo;
    int32_t rtpsOverhead;
    int32_t pushOnWrite;
    QAVClockTime heartbeatPeriod;
    QAVClockTime fastHeartbeatPeriod;
    QAVClockTime lateJoinerHeartbeatPeriod;
    int32_t reserved2;
    int32_t useFastHeartbeat;
    int32_t maxHeartbeatRetries;
    int32_t maxBytesPerNackResponse;
    int32_t samplesPerHeartbeat;
    QAVClockTime nackSuppressionDuration;
    int32_t disablePositiveAcks;
    QAVClockTime minSampleKeepDuration;
    QAVClockTime maxSampleKeepDuration;
    QAVClockTime sampleMinSeparation;
    int32_t adaptiveKeepDuration;
    int32_t keepDurationDecreaseFactor;
    int32_t keepDurationIncreaseFactor;
    int32_t reserved3;
    int32_t reserved4;
    int32_t reserved5;
    int32_t ackDelayUpdateDivisor;
    int32_t reserved6;
    int32_t skipUnchangedAck;
    int32_t disablePreemptiveHeartbeat;
    int32_t minSendWindowSize;
    int32_t maxSendWindowSize;
    QAVClockTime sendWindowUpdatePeriod;
    int32_t sendWindowIncreaseFactor;
    int32_t sendWindowDecreaseFactor;
    int32_t multicastPeriodicHeartbeats;
    int32_t multicastRepairThreshold;
    int32_t sendWindowRatioThreshold;
};
