#pragma once
// The creation properties of the two reader queues, filled by the service from the reader's QoS
// and properties and copied whole into the queue.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "pres/participant/ps_endpoint.h"
#include "wire/cdr/rtps_primitives.h"

// An allocation {initial, max, increment}; -1 unlimited.
struct PRESReaderQueueAllocation {
    int32_t initial;
    int32_t max;
    int32_t increment;
};

// What a reader's durable state asks of its queue.
struct PRESReaderQueueDurableState {
    int32_t restore;
    int32_t filterRedundantSamples;
    int32_t filterOldSamples;
    int32_t requestDepth;
    int32_t checkpointFrequency;
};

// The settings shared by both kinds of queue, in the order both records hold them.
struct PRESReaderQueueQos {
    int32_t maxQueryConditionFilters;
    int32_t reliability;  // 2 reliable, 1 best effort
    int32_t notSet2[2];
    PRESPresentationQosPolicy presentation;
    QAVClockTime deadlinePeriod;
    int32_t ownershipKind;
    int32_t destinationOrder[2];
    QAVClockTime sourceTimestampTolerance;
    QAVClockTime minimumSeparation;
    int32_t history[3];
    QAVClockTime autopurgeNoWriterSamplesDelay;
    QAVClockTime autopurgeDisposedSamplesDelay;
    int32_t durability[2];
    int32_t serviceKind;
    void *typeSupportData;
};

struct PRESCstReaderCollatorProperty {
    MIGGuid guid;
    MIGGuid virtualGuid;
    PRESReaderQueueAllocation samples;
    int32_t maxSamplesPerRemoteWriter;
    PRESReaderQueueAllocation remoteWriters;
    PRESReaderQueueAllocation virtualWriters;  // growth of the durable virtual-writer list
    int32_t maxSamplesPerInstance;
    int32_t instanceHashBuckets;
    PRESReaderQueueAllocation instances;
    PRESReaderQueueAllocation totalInstances;
    PRESReaderQueueAllocation remoteWritersPerInstance;
    PRESReaderQueueAllocation virtualWritersPerInstance;
    PRESReaderQueueAllocation infos;
    PRESReaderQueueAllocation outstandingReads;
    int32_t maxSamplesPerRead;
    PRESReaderQueueQos qos;
    PRESReaderQueueDurableState durableState;
    int32_t instanceOrderByKeyHash;
    int32_t propagateDisposeOfUnregisteredInstances;
    int32_t replaceNotAliveEmptyInstances;
};

struct PRESPsReaderQueueProperty {
    MIGGuid guid;
    MIGGuid virtualGuid;
    PRESReaderQueueAllocation samples;
    int32_t maxSamplesPerRemoteWriter;
    PRESReaderQueueAllocation remoteWriters;
    PRESReaderQueueAllocation virtualWriters;  // growth of the durable virtual-writer list
    PRESReaderQueueAllocation infos;
    PRESReaderQueueAllocation outstandingReads;
    int32_t maxSamplesPerRead;
    PRESReaderQueueQos qos;
    PRESReaderQueueDurableState durableState;
};

// The delays after which a reader purges the samples of instances without writers and of
// disposed instances.
struct PRESReaderDataLifecycleQosPolicy {
    QAVClockTime autopurgeNoWriterSamplesDelay;
    QAVClockTime autopurgeDisposedSamplesDelay;
};
