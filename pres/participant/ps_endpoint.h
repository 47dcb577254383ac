#pragma once
// What the participant's own channels use of the publish-subscribe service's endpoints beyond
// the service's records (pres/service): the remote endpoint properties given to
// assertRemoteEndpoint (whose key is the GUID), and writing and taking with their small
// records. The service defines the functions.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "pres/participant/service.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_endpoint_property.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_status.h"
#include "wire/cdr/rtps_primitives.h"
#include "writer_history/pres_common/pres_sequence.h"

struct REDAWorker;

constexpr uint32_t PRES_STATUS_DATA_AVAILABLE = 0x80;

// ---- remote endpoints ----
// What discovery (and the service itself, for its own endpoints asserted as remote ones) hands
// to the service's assertRemoteEndpoint for a GUID of the writer or reader class, and what the
// service fills when it reads a remote endpoint back. From the unicast locator block to the
// disable-positive-acknowledgements word the fields are those of the local property of the
// same class. Everything here may come from the network: the service bounds every length and
// count against its limits before it copies anything.

struct PRESPsRemoteWriterProperty {
    int32_t reserved;  // not used by the service
    // The flag is not read on assertion (the service works it out); reading back fills it.
    // A count of 0: the writer announced no locators of its own.
    PRESPsUnicastLocatorBlock unicastLocators;
    char *topicName;  // on read-back a caller buffer of 256 octets
    char *typeName;
    MIGEntityId groupObjectId;  // the publisher's object id
    DDS_TypeCode *typeCode;     // not kept
    PRESReliabilityQosPolicy reliability;
    int32_t expectsAcknowledgement;  // not kept
    int32_t sendQueueSize;
    int32_t maxSerializedSampleSize;  // of the writer's type
    int32_t ownershipStrength;
    QAVClockTime legacyDuration;  // kept and returned, not interpreted
    PRESLivelinessQosPolicy liveliness;
    PRESDurabilityQosPolicy durability;
    PRESPsDurabilityServiceQosPolicy durabilityService;
    int32_t ownershipKind;
    PRESPresentationQosPolicy presentation;
    PRESPsDestinationOrderQosPolicy destinationOrder;
    QAVClockTime deadline;
    QAVClockTime latencyBudget;
    QAVClockTime lifespan;
    PRESDataRepresentationQosPolicy dataRepresentation;  // empty: XCDR
    PRESSequenceOctet userData;
    PRESSequenceOctet groupData;
    PRESSequenceOctet topicData;
    PRESPartitionQosPolicy partition;  // the names joined by ','
    // The writer's locator filter: one entry per channel, length 0 without channels.
    PRESLocatorFilterQosProperty channels;
    PRESSequenceProperty propertyList;  // not kept
    MIGGuid virtualGuid;
    int32_t serviceKind;
    uint16_t protocolVersion;  // major in the high octet
    uint16_t vendorId;         // first octet in the high octet
    PRESProductVersion productVersion;
    int32_t mustUnderstand;  // the announcement carried a parameter marked must-understand
    int32_t disablePositiveAcks;
    // channelCount elements (NULL: none): the last available sequence number of each channel.
    // Reading back hands out the record's own array, valid while the record lives.
    REDASequenceNumber *channelLastAvailableSn;
    int32_t channelCount;  // the number of channels, 1 when the writer has none
};

struct PRESPsRemoteReaderProperty {
    int32_t reserved;
    PRESPsUnicastLocatorBlock unicastLocators;
    PRESLocatorQosPolicy multicastLocators;
    char *topicName;
    char *typeName;
    MIGEntityId groupObjectId;  // the subscriber's object id
    int32_t expectsInlineQos;
    DDS_TypeCode *typeCode;  // compiles the reader's content filter; not kept
    PRESDurabilityQosPolicy durability;
    PRESReliabilityQosPolicy reliability;
    int32_t receiveQueueSize;
    QAVClockTime timeBasedFilterMinimumSeparation;
    PRESLivelinessQosPolicy liveliness;
    int32_t ownershipKind;
    PRESPresentationQosPolicy presentation;
    PRESPsDestinationOrderQosPolicy destinationOrder;
    QAVClockTime deadline;
    QAVClockTime latencyBudget;
    PRESDataRepresentationQosPolicy dataRepresentation;  // empty: XCDR
    PRESSequenceOctet userData;
    PRESSequenceOctet groupData;
    PRESSequenceOctet topicData;
    PRESPartitionQosPolicy partition;
    // Empty (no content-filtered topic name) when the reader filters nothing.
    PRESContentFilterProperty contentFilter;
    PRESSequenceProperty propertyList;  // not kept
    MIGGuid virtualGuid;
    int32_t serviceKind;
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESProductVersion productVersion;
    int32_t mustUnderstand;  // not kept
    int32_t disablePositiveAcks;
};

// ---- writing and taking ----

// What a write, dispose or unregister is given besides the sample.
struct PRESPsWriterWriteParams {
    const QAVClockTime *sourceTimestamp;  // NULL: the time of the write
    const PRESSequenceOctet *cookie;      // NULL: none (length 0, no buffer)
    // The instance; the history computes the key hash from the sample when it is not valid and
    // its sixteen octets are all zero.
    PRESInstanceHandle *instanceHandle;
};

// Adds the sample to the writer's history and hands what the history produced to the writer
// services (pres/writer/ps_writer.h). cookieValue: -1 from every caller; identity: four
// host-order words or NULL; originalWriterInfo: NULL but for a persistence service.
bool PRESPsWriter_write(PRESPsWriter *writer, int32_t *failReason, int32_t cookieValue,
                        const uint32_t *identity, const MIGOriginalWriterInfo *originalWriterInfo,
                        const void *sample, const PRESPsWriterWriteParams *params, REDAWorker *worker);
