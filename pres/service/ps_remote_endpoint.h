#pragma once
// The records of the remote writers and readers that discovery reports ("pres psRemoteWriter",
// "pres psRemoteReader"), of the matches between local and remote endpoints ("pres writer
// matching remote reader", "pres reader matching remote writer") and of the writer-side filter
// indexes ("pres filtered writer remote reader"). Fields are in the order the service's parts
// list them; everything not named at creation starts at zero.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "platform/reda/weak_reference.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/participant/participant.h"
#include "pres/participant/topic.h"
#include "wire/cdr/rtps_primitives.h"
#include "writer_history/pres_common/pres_sequence.h"

struct PRESPsReaderQueueRemoteWriterQueue;
struct PRESCstReaderCollatorRemoteWriterQueue;

// ---- remote endpoints ----

// Key of both remote endpoint tables: the GUID as four host-order words.
struct PRESPsServiceRemoteEndpointKey {
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
    uint32_t objectId;
};

// A locator list with the word that says where it came from: 0 announced by the endpoint,
// 1 taken from its participant.
struct PRESPsServiceRemoteLocators {
    int32_t isParticipantDefault;
    PRESLocatorQosPolicy locators;
};

// The read-only area of "pres psRemoteWriter", fixed when the record is created.
struct PRESPsServiceRemoteWriterRO {
    REDAWeakReference topicTypeWR;  // the participant's remote topic/type pair
    int32_t reliable;               // 1 when the announced reliability kind is reliable
    QAVClockTime maxBlockingTime;
    PRESPsServiceRemoteLocators unicast;
    int32_t sendQueueSize;
    int32_t typeMaxSerializedSize;
    PRESLivelinessQosPolicy liveliness;
    PRESDurabilityQosPolicy durability;
    PRESDurabilityServiceQosPolicy durabilityService;
    PRESOwnershipQosPolicy ownership;
    PRESPresentationQosPolicy presentation;
    int32_t destinationOrderKind;
    int32_t destinationOrderAccessScope;
    QAVClockTime sourceTimestampTolerance;
    uint32_t groupObjectId;
    int32_t serviceKind;
    MIGGuid virtualGuid;
    uint16_t protocolVersion;  // major in the high octet
    uint16_t vendorId;
    PRESProductVersion productVersion;
};

// The read-write area of "pres psRemoteWriter".
struct PRESPsServiceRemoteWriterRW {
    QAVClockTime lastLivelinessAssertion;  // the service clock's time at creation
    int32_t ownershipStrength;
    QAVClockTime legacyDuration;
    REDASequenceNumber *channelLastAvailableSn;  // one per channel; inlineSn[0] up to one channel
    int32_t previousOwnershipStrength;
    REDASequenceNumber *channelSnCopy;  // inlineSn[1] up to one channel
    REDASequenceNumber inlineSn[2];
    QAVClockTime deadline;
    QAVClockTime lifespan;
    int32_t lifespanChanged;
    PRESSequenceOctet userData;   // "remoteWriterUserDataBufferPool"
    PRESSequenceOctet groupData;  // "remoteWriterGroupDataBufferPool"
    PRESSequenceOctet topicData;  // "remoteWriterTopicDataBufferPool"
    QAVClockTime latencyBudget;
    REDAWeakReference partitionWR;
    PRESLocatorFilterQosProperty channels;  // buffer from "writerLocatorFilterPropertyBufferPool"
    int32_t channelCount;                   // 1 when the writer has no channels
    int32_t valid;                          // 1 after a complete assertion
    int32_t mustUnderstand;
    int32_t disablePositiveAcks;
    int32_t aliveMatchCount;  // matches with local readers in state 1
};

// The read-only area of "pres psRemoteReader".
struct PRESPsServiceRemoteReaderRO {
    REDAWeakReference topicTypeWR;
    int32_t reliable;
    int32_t expectsInlineQos;
    QAVClockTime maxBlockingTime;
    PRESPsServiceRemoteLocators unicast;
    PRESPsServiceRemoteLocators multicast;
    int32_t receiveQueueSize;
    PRESLivelinessQosPolicy liveliness;
    PRESDurabilityQosPolicy durability;
    PRESOwnershipQosPolicy ownership;
    PRESPresentationQosPolicy presentation;
    int32_t destinationOrderKind;
    int32_t destinationOrderAccessScope;
    QAVClockTime sourceTimestampTolerance;
    uint32_t groupObjectId;
    int32_t serviceKind;
    MIGGuid virtualGuid;
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESProductVersion productVersion;
};

// The read-write area of "pres psRemoteReader".
struct PRESPsServiceRemoteReaderRW {
    QAVClockTime timeBasedFilterMinimumSeparation;
    QAVClockTime deadline;
    PRESSequenceOctet userData;   // "remoteReaderUserDataBufferPool"
    PRESSequenceOctet groupData;  // "remoteReaderGroupDataBufferPool"
    PRESSequenceOctet topicData;  // "remoteReaderTopicDataBufferPool"
    QAVClockTime latencyBudget;
    // A buffer of "readerContentFilterPolicyBufferPool"; NULL when the reader is not filtered.
    PRESContentFilterPolicy *contentFilterPolicy;
    PRESContentFilterProperty contentFilter;  // text from "readerFilterPropertyBufferPool"
    REDAWeakReference partitionWR;
    int32_t valid;
    int32_t disablePositiveAcks;
};

// ---- matches ----

// States of a match record.
constexpr uint32_t PRES_MATCH_STATE_CREATED = 0x40000000;  // not linked yet
constexpr uint32_t PRES_MATCH_STATE_ACTIVE = 1;
constexpr uint32_t PRES_MATCH_STATE_INACTIVE = 2;
constexpr uint32_t PRES_MATCH_STATE_REMOVED = 0x40000004;

// Bits of a match's asserted-services word.
constexpr uint32_t PRES_MATCH_SERVICE_BEST_EFFORT = 0x1;
constexpr uint32_t PRES_MATCH_SERVICE_RELIABLE = 0x2;

// Key of "pres writer matching remote reader": the remote reader's GUID, then the local
// writer's object id.
struct PRESPsServiceWriterMatchKey {
    PRESPsServiceRemoteEndpointKey remoteReaderGuid;
    uint32_t writerObjectId;
};

struct PRESPsServiceWriterMatchRO {
    REDAWeakReference writerWR;        // in "pres psWriter"
    REDAWeakReference remoteReaderWR;  // in "pres psRemoteReader"
};

struct PRESPsServiceWriterMatchRW {
    uint32_t state;
    int32_t matched;  // partition, filter and QoS all matched
    uint32_t assertedServices;
    REDAWeakReference engineRemoteReaderWR;  // filled by the reliable writer service
    PRESSequenceOctet channelMatchState;     // buffer from "locatorFilterMatchStatusBufferPool"
};

// Key of "pres reader matching remote writer": the remote writer's GUID with the channel
// index added to the object id shifted left by 8, then the local reader's object id.
struct PRESPsServiceReaderMatchKey {
    PRESPsServiceRemoteEndpointKey channelWriterGuid;
    uint32_t readerObjectId;
};

struct PRESPsServiceReaderMatchRO {
    REDAWeakReference readerWR;        // in "pres psReader"
    REDAWeakReference remoteWriterWR;  // in "pres psRemoteWriter"
};

struct PRESPsServiceReaderMatchRW {
    uint32_t state;
    int32_t matched;
    uint32_t assertedServices;
    PRESPsReaderQueueRemoteWriterQueue *keylessWriterQueue;
    PRESCstReaderCollatorRemoteWriterQueue *keyedWriterQueue;
    PRESPsServiceRemoteEndpointKey remoteWriterGuid;  // without the channel
    int32_t firstChannel;
    REDASequenceNumber awaitedSn;  // {0xffffffff, 0xffffffff}: unknown
    REDASequenceNumber committedSn;
};

// ---- writer-side filtering ----

// Key of "pres filtered writer remote reader": the local writer's key, then the remote
// reader's record, ordered by index, epoch and manager.
struct PRESPsServiceFilteredWriterKey {
    uint32_t writerGroupObjectId;
    uint32_t writerObjectId;
    REDAWeakReference remoteReaderWR;
};

// The read-only area: the filter index, 0 to 31.
struct PRESPsServiceFilteredWriterRO {
    int32_t filterIndex;
};
