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
struct VORN_Transport_Plugin;

constexpr int32_t COMMEND_WRITER_PROPERTY_UNICAST_LOCATOR_MAX = 4;
constexpr int32_t COMMEND_TRANSPORT_ENCAPSULATION_ID_MAX = QAVNetioLocator_ENCAPSULATION_COUNT_MAX;

// One encapsulation the writer serializes in (16 octets in the 32-bit layout).
struct COMMENDEncapsulationInfo {
    uint16_t encapsulationId;
    uint16_t reserved0;
    int32_t reserved1;
    int32_t returnSerializationBuffer;  // buffers serialized for it are handed back after use
    int32_t reserved2;
};

// The encapsulations one transport carries.
struct COMMENDTransportEncapsulationInfo {
    VORN_Transport_Plugin *transport;  // as QAVNetioSender_addDestination lists it
    int32_t encapsulationCount;        // 0 to COMMEND_TRANSPORT_ENCAPSULATION_ID_MAX
    uint16_t encapsulations[COMMEND_TRANSPORT_ENCAPSULATION_ID_MAX];
};

// The protocol settings of a writer. createWriter copies it whole; setWriterProperty changes
// part of it. "Not read" words belong to the layers above.
struct COMMENDWriterProperty {
    int32_t keyedWriter;  // the writer's samples carry keys
    QAVClockTime livelinessPeriod;
    int32_t transportPriority;
    QAVNetioAliasList aliasList;
    QAVNetioLocator unicastLocator[COMMEND_WRITER_PROPERTY_UNICAST_LOCATOR_MAX];  // entry ports of the writer
    int32_t unicastLocatorCount;                                                  // at most 4
    int32_t reserved0;                                                            // not read
    int32_t fragmentationEnabled;
    QAVEventJobDispatcherTokenBucket *tokenBucket;  // the flow controller's; NULL: synchronous writer
    QAVEventJobDispatcherThread *asynchronousThread;
    int32_t maxAsynchronousFragmentSize;  // not positive: no limit
    int32_t jobGroupMaximalJobs;          // handed to the job groups
    int32_t heartbeatBatchMode;
    int32_t heartbeatSessionMode;  // also turns fragmentation off
    int32_t fragmentKeepDataFlag;
    int32_t transportEncapsulationInfoCount;
    const COMMENDTransportEncapsulationInfo *transportEncapsulationInfo;
    int32_t encapsulationInfoCount;
    const COMMENDEncapsulationInfo *encapsulationInfo;
    int32_t rtpsOverhead;  // octets reserved for RTPS headers
    int32_t pushOnWrite;
    QAVClockTime heartbeatPeriod;
    QAVClockTime fastHeartbeatPeriod;
    QAVClockTime lateJoinerHeartbeatPeriod;
    int32_t reserved1;  // not read
    int32_t useFastHeartbeat;
    int32_t maxHeartbeatRetries;      // -1: readers never become inactive
    int32_t maxBytesPerNackResponse;  // octets of sample data one repair response may carry
    int32_t samplesPerHeartbeat;
    QAVClockTime nackSuppressionDuration;
    int32_t disablePositiveAcks;  // the writer asks its readers for no positive acknowledgements
    QAVClockTime minSampleKeepDuration;
    QAVClockTime maxSampleKeepDuration;
    QAVClockTime sampleMinSeparation;
    int32_t adaptiveKeepDuration;
    int32_t keepDurationDecreaseFactor;  // percent
    int32_t keepDurationIncreaseFactor;  // percent
    int32_t keptWord0;                   // kept in the read-write area
    int32_t keptWord1;                   // kept in the read-write area
    int32_t reserved2;                   // not read
    int32_t ackDelayUpdateDivisor;
    int32_t reserved3;  // not read
    int32_t skipUnchangedAck;
    int32_t disablePreemptiveHeartbeat;
    int32_t minSendWindowSize;
    int32_t maxSendWindowSize;
    QAVClockTime sendWindowUpdatePeriod;
    int32_t sendWindowIncreaseFactor;  // percent
    int32_t sendWindowDecreaseFactor;  // percent
    int32_t multicastPeriodicHeartbeats;
    int32_t multicastRepairThreshold;
    int32_t sendWindowRatioThreshold;
    const char *topicName;  // the writer's topic, named in its log lines; NULL: none
};
