#pragma once
// The properties of local writers and readers: what the layer above (the DDS layer, discovery
// and the participant's liveliness channel) hands to the service when it creates an endpoint
// or changes its QoS, and what the service fills when it reads an endpoint back.
//
// From the unicast locator block to the disable-positive-acknowledgements word each property
// holds the same fields, in the same order, as a remote endpoint of its class, so that a local
// endpoint can be asserted as a remote one of its own service.

#include <cstddef>
#include <cstdint>

#include "platform/osapi/clock.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/participant/flow_controller.h"
#include "pres/participant/participant.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_service.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/netio/address.h"
#include "wire/netio/locator.h"
#include "writer_history/pres_common/pres_sequence.h"

struct DDS_TypeCode;
struct REDAFastBufferPool;
struct VORN_Transport_Plugin;

// ---- values of the policies ----

constexpr int32_t PRES_RELIABILITY_BEST_EFFORT = 1;
constexpr int32_t PRES_RELIABILITY_RELIABLE = 2;
constexpr int32_t PRES_DURABILITY_VOLATILE = 0;
constexpr int32_t PRES_DURABILITY_TRANSIENT_LOCAL = 1;
constexpr int32_t PRES_DURABILITY_TRANSIENT = 2;
constexpr int32_t PRES_DURABILITY_PERSISTENT = 3;
constexpr int32_t PRES_HISTORY_KEEP_LAST = 0;
constexpr int32_t PRES_HISTORY_KEEP_ALL = 1;
constexpr int32_t PRES_LIVELINESS_AUTOMATIC = 0;
constexpr int32_t PRES_LIVELINESS_MANUAL_BY_PARTICIPANT = 1;
constexpr int32_t PRES_LIVELINESS_MANUAL_BY_TOPIC = 2;
constexpr int32_t PRES_DESTINATION_ORDER_BY_RECEPTION = 0;
constexpr int32_t PRES_DESTINATION_ORDER_BY_SOURCE = 1;
constexpr int32_t PRES_OWNERSHIP_SHARED = 0;
constexpr int32_t PRES_OWNERSHIP_EXCLUSIVE = 1;

// Endpoint flags (writer flags, reader flags).
constexpr uint32_t PRES_ENDPOINT_FLAG_MATCHED = 0x1;    // takes part in matching; stateful engine services
constexpr uint32_t PRES_ENDPOINT_FLAG_ANONYMOUS = 0x2;  // anonymous engine services
constexpr uint32_t PRES_WRITER_FLAG_ANONYMOUS_OPTION = 0x4;
constexpr uint32_t PRES_WRITER_FLAG_CLEAR_ANONYMOUS_SETTINGS = 0x10;

constexpr int32_t PRES_TRANSPORT_ALIAS_MAX_LENGTH = 128;  // characters, the NUL not counted
// The enabled transports joined by commas, with the terminator.
constexpr int32_t PRES_TRANSPORT_ALIAS_LIST_SIZE = PRES_TRANSPORT_ALIAS_MAX_LENGTH + 1;
// The topic-name and type-name buffers a caller of getLocalEndpointProperty gives.
constexpr int32_t PRES_ENDPOINT_NAME_BUFFER_SIZE = 256;

// ---- the policies in the service's form ----

// {use-default flag, count, 4 locators}; the flag is 1 while the participant's default unicast
// locators stand for the endpoint's own and 0 once the list has entries.
struct PRESPsUnicastLocatorBlock {
    int32_t useParticipantDefault;
    PRESLocatorQosPolicy locators;
};
static_assert(sizeof(PRESLocatorQosPolicy) == 180, "a multicast locator block is 180 octets");
static_assert(sizeof(PRESPsUnicastLocatorBlock) == 184, "a unicast locator block is 184 octets");

struct PRESPsDurabilityServiceQosPolicy {
    QAVClockTime serviceCleanupDelay;
    int32_t historyKind;
    int32_t word1;
    int32_t historyDepth;
    int32_t word2;
    int32_t maxSamples;
    int32_t words3[2];
    int32_t maxInstances;
    int32_t word4;
    int32_t maxSamplesPerInstance;
    int32_t word5;
};
static_assert(sizeof(PRESPsDurabilityServiceQosPolicy) == 52, "durability service is 52 octets");

struct PRESPsDestinationOrderQosPolicy {
    int32_t kind;  // PRES_DESTINATION_ORDER_*
    int32_t accessScope;
    QAVClockTime sourceTimestampTolerance;
};
static_assert(sizeof(PRESPsDestinationOrderQosPolicy) == 16, "destination order is 16 octets");

struct PRESPsHistoryQosPolicy {
    int32_t kind;  // PRES_HISTORY_*
    int32_t refilterKind;
    int32_t depth;
};
static_assert(sizeof(PRESPsHistoryQosPolicy) == 12, "history is 12 octets");

struct PRESPsResourceLimitsQosPolicy {
    int32_t initialSamples;
    int32_t maxSamples;
    int32_t word1;
    int32_t initialInstances;
    int32_t maxInstances;
    int32_t word2;
    int32_t maxSamplesPerInstance;
    int32_t instanceHashBuckets;
};
static_assert(sizeof(PRESPsResourceLimitsQosPolicy) == 32, "resource limits are 32 octets");

struct PRESPsWriterResourceLimitsQosPolicy {
    int32_t initialConcurrentBlockingThreads;
    int32_t maxConcurrentBlockingThreads;
    int32_t word1;
    int32_t maxRemoteReaderFilters;
    int32_t initialBatches;
    int32_t maxBatches;
    int32_t word2;
    int32_t instanceReplacementKind;
    int32_t replaceEmptyInstances;
    int32_t autoregisterInstances;
};
static_assert(sizeof(PRESPsWriterResourceLimitsQosPolicy) == 40, "writer resource limits are 40 octets");

// The reader resource limits QoS, its fields in the order the DDS layer declares them, then the
// growth steps of the allocations they bound (-1: the pool's own step), then the number of
// query-condition filters. The reader's queue and its reliability-engine readers are sized from
// it when the reader is enabled.
struct PRESPsReaderResourceLimitsQosPolicy {
    int32_t maxRemoteWriters;  // -1 unlimited
    int32_t maxRemoteWritersPerInstance;
    int32_t maxSamplesPerRemoteWriter;
    int32_t maxInfos;
    int32_t initialRemoteWriters;
    int32_t initialRemoteWritersPerInstance;
    int32_t initialInfos;
    int32_t initialOutstandingReads;
    int32_t maxOutstandingReads;
    int32_t maxSamplesPerRead;
    int32_t disableFragmentationSupport;
    int32_t maxFragmentedSamples;
    int32_t initialFragmentedSamples;
    int32_t maxFragmentedSamplesPerRemoteWriter;
    int32_t maxFragmentsPerSample;
    int32_t dynamicallyAllocateFragmentedSamples;
    int32_t maxTotalInstances;  // 0: the resource limits' maximum instances
    int32_t maxRemoteVirtualWritersPerInstance;
    int32_t initialRemoteVirtualWritersPerInstance;
    int32_t remoteWritersIncrement;
    int32_t remoteWritersPerInstanceIncrement;
    int32_t remoteVirtualWritersPerInstanceIncrement;
    int32_t infosIncrement;
    int32_t outstandingReadsIncrement;
    int32_t word1;
    int32_t maxQueryConditionFilters;
};
static_assert(sizeof(PRESPsReaderResourceLimitsQosPolicy) == 104, "reader resource limits are 104 octets");

// How many original writers (virtual writers) a reader keeps records of when its limits allow
// fewer: the samples of any further one are refused.
constexpr int32_t PRES_PS_READER_VIRTUAL_WRITERS_MAX_DEFAULT = 1024;

struct PRESPsBatchQosPolicy {
    int32_t enable;
    int32_t maxDataBytes;
    int32_t maxMetaDataBytes;
    int32_t maxSamples;
    QAVClockTime maxFlushDelay;
    QAVClockTime sourceTimestampResolution;
    int32_t threadSafeWrite;
};
static_assert(sizeof(PRESPsBatchQosPolicy) == 36, "batch is 36 octets");

// One transport-encapsulation setting: the encapsulations a writer serializes with on one
// transport, or on every transport when allTransports is not 0. 44 octets where a pointer has
// 4; here the plug-in reference makes it wider.
struct PRESPsEncapsulationSetting {
    int32_t allTransports;
    VORN_Transport_Plugin *transportPlugin;
    QAVNetioAddress networkAddress;
    int32_t encapsulationCount;  // 0 to 8
    uint16_t encapsulations[QAVNetioLocator_ENCAPSULATION_COUNT_MAX];
};
static_assert(offsetof(PRESPsEncapsulationSetting, encapsulations) + sizeof(uint16_t) * 8 -
                      offsetof(PRESPsEncapsulationSetting, networkAddress) ==
                  36,
              "an encapsulation setting is 44 octets with a 4-octet plug-in reference");

struct PRESPsEncapsulationSettingSeq {
    int32_t maximum;  // entries of settings
    int32_t length;
    PRESPsEncapsulationSetting *settings;
};

// The reliable protocol settings of a matched writer, in the order the service copies them.
struct PRESPsWriterProtocol {
    int32_t lowWatermark;
    int32_t highWatermark;
    QAVClockTime heartbeatPeriod;
    QAVClockTime fastHeartbeatPeriod;  // {-1, 0}: the heartbeat period
    QAVClockTime lateJoinerHeartbeatPeriod;
    int32_t maxHeartbeatRetries;
    QAVClockTime minNackResponseDelay;
    QAVClockTime maxNackResponseDelay;
    QAVClockTime nackSuppressionDuration;
    int32_t heartbeatsPerMaxSamples;
    int32_t maxBytesPerNackResponse;
    int32_t pushOnWrite;
    int32_t inactivateNonprogressingReaders;
    int32_t furtherWords[5];  // handed to the reliability engine as they stand
    QAVClockTime minSampleKeepDuration;
    QAVClockTime maxSampleKeepDuration;
    QAVClockTime sampleMinSeparation;
    int32_t adaptiveKeepDuration;
    int32_t adaptiveKeepDurationSecondFlag;
    int32_t keepDurationIncreaseFactor;
    int32_t keepDurationDecreaseFactor;
    QAVClockTime furtherTime;
    int32_t minSendWindowSize;  // -1 unlimited
    int32_t maxSendWindowSize;
    QAVClockTime sendWindowUpdatePeriod;
    int32_t sendWindowIncreaseFactor;
    int32_t sendWindowDecreaseFactor;
};
static_assert(sizeof(PRESPsWriterProtocol) == 168, "the writer protocol is 168 octets");

// What an anonymous writer keeps in the first words of the writer protocol.
struct PRESPsAnonymousWriterProtocol {
    MIGEntityId destinationReaderObjectId;
    int32_t anonymousSettings[2];
    QAVClockTime anonymousPeriod;
    // Valid only during the call that carries the property; never kept by the service. A plain
    // array rather than a locator policy: participant announcements go to every configured peer
    // locator, more than one policy holds.
    const QAVNetioLocator *destinationLocators;
    int32_t destinationLocatorCount;
};

// ---- the writer's channels ----
// PRESLocatorFilterQosProperty, PRESSequenceLocatorFilterPolicy and their copies are the
// presentation layer's (writer_history/pres_common/pres_sequence.h); the pool operations are
// the service's.

// The octets one "writerLocatorFilterPropertyBufferPool" buffer needs for maximumChannels
// channels whose expressions have at most maximumExpressionLength characters.
int32_t PRESLocatorFilterQosProperty_getPoolBufferSize(int32_t maximumChannels,
                                                       int32_t maximumExpressionLength);
// The octets one "writerLocatorFilterPolicyBufferPool" buffer needs.
int32_t PRESSequenceLocatorFilterPolicy_getPoolBufferSize(int32_t maximumChannels);

// Take one pool buffer and lay the fields over it with count 0; false when the pool has no
// buffer (or its buffers are too small for the layout).
bool PRESLocatorFilterQosProperty_initializeFromPool(PRESLocatorFilterQosProperty *property,
                                                     REDAFastBufferPool *pool, int32_t maximumChannels,
                                                     int32_t maximumExpressionLength);
bool PRESSequenceLocatorFilterPolicy_initializeFromPool(PRESSequenceLocatorFilterPolicy *policy,
                                                        REDAFastBufferPool *pool, int32_t maximumChannels);
// Zero the fields and give the buffer (if any) back to the pool; true.
bool PRESLocatorFilterQosProperty_finalizeToPool(PRESLocatorFilterQosProperty *property,
                                                 REDAFastBufferPool *pool);
bool PRESSequenceLocatorFilterPolicy_finalizeToPool(PRESSequenceLocatorFilterPolicy *policy,
                                                    REDAFastBufferPool *pool);
// A pool buffer for an octet sequence of at most maximum octets, length 0; false when the pool
// is empty or its buffers are smaller than maximum.
bool PRESSequenceOctet_initializeWithMaximum(PRESSequenceOctet *sequence, REDAFastBufferPool *pool,
                                             int32_t maximum);

// ---- the properties ----

struct PRESPsWriterProperty {
    int32_t serviceId;
    int32_t transportPriority;
    char transportAliasList[PRES_TRANSPORT_ALIAS_LIST_SIZE];
    PRESPsUnicastLocatorBlock unicastLocators;
    char *topicName;  // a caller buffer of 256 octets, or NULL
    char *typeName;
    MIGEntityId groupObjectId;
    DDS_TypeCode *typeCode;
    PRESReliabilityQosPolicy reliability;  // kind PRES_RELIABILITY_*, maximum blocking time
    int32_t expectsAcknowledgement;
    int32_t sendQueueSize;  // the resource-limits maximum samples
    int32_t maxSerializedSampleSize;
    int32_t ownershipStrength;
    QAVClockTime persistence;  // copied both ways; not used by the service
    PRESLivelinessQosPolicy liveliness;
    PRESDurabilityQosPolicy durability;
    PRESPsDurabilityServiceQosPolicy durabilityService;
    int32_t ownershipKind;
    PRESPresentationQosPolicy presentation;
    PRESPsDestinationOrderQosPolicy destinationOrder;
    QAVClockTime deadline;
    QAVClockTime latencyBudget;
    QAVClockTime lifespan;
    PRESSequenceOctet userData;
    PRESSequenceOctet groupData;       // for announcements
    PRESSequenceOctet topicData;       // for announcements
    PRESPartitionQosPolicy partition;  // for announcements
    PRESLocatorFilterQosProperty locatorFilter;
    PRESSequenceProperty propertyList;
    MIGGuid virtualGuid;  // all zero: the writer's own GUID
    int32_t serviceKind;
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESProductVersion productVersion;
    int32_t mustUnderstand;  // for announcements
    int32_t disablePositiveAcks;
    uint32_t writerFlags;  // PRES_ENDPOINT_FLAG_*, PRES_WRITER_FLAG_*
    PRESPsHistoryQosPolicy history;
    PRESPsResourceLimitsQosPolicy resourceLimits;
    PRESPsWriterResourceLimitsQosPolicy writerResourceLimits;
    int32_t autodisposeUnregisteredInstances;
    int32_t writerSetting;  // copied both ways
    int32_t assertedAsRemote;
    int32_t historySetting;  // handed to the history driver
    void *typeSupportData;
    PRESFlowController *flowController;  // NULL: synchronous publishing
    PRESPsBatchQosPolicy batch;
    PRESSequenceLocatorFilterPolicy locatorFilterPolicy;
    int32_t disableInlineKeyHash;
    int32_t serializeKeyWithDispose;
    PRESPsEncapsulationSettingSeq encapsulations;
    // Which of the two the writer uses follows from its flags.
    union {
        PRESPsWriterProtocol protocol;                    // PRES_ENDPOINT_FLAG_MATCHED
        PRESPsAnonymousWriterProtocol anonymousProtocol;  // PRES_ENDPOINT_FLAG_ANONYMOUS
    };
};

// The reliable protocol settings of a reader.
struct PRESPsReaderProtocol {
    QAVClockTime minHeartbeatResponseDelay;
    QAVClockTime maxHeartbeatResponseDelay;
    int32_t protocolWord;  // handed to the reliability engine
    QAVClockTime nackPeriod;
    int32_t protocolFlag;
    QAVClockTime heartbeatSuppressionDuration;
    int32_t anonymousWord;  // with reader flags bit 1
};

struct PRESPsReaderProperty {
    int32_t serviceId;
    int32_t transportPriority;
    char transportAliasList[PRES_TRANSPORT_ALIAS_LIST_SIZE];
    PRESPsUnicastLocatorBlock unicastLocators;
    PRESLocatorQosPolicy multicastLocators;  // every entry a multicast address
    char *topicName;
    char *typeName;
    MIGEntityId groupObjectId;
    int32_t announcedExpectsInlineQos;  // neither set nor read by the service
    DDS_TypeCode *typeCode;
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
    PRESSequenceOctet userData;
    PRESSequenceOctet groupData;
    PRESSequenceOctet topicData;
    PRESPartitionQosPolicy partition;
    PRESContentFilterProperty contentFilter;
    PRESSequenceProperty propertyList;
    MIGGuid virtualGuid;  // all zero: the reader's own GUID
    int32_t serviceKind;
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESProductVersion productVersion;
    int32_t mustUnderstand;
    int32_t disablePositiveAcks;
    uint32_t readerFlags;  // PRES_ENDPOINT_FLAG_*
    PRESPsHistoryQosPolicy history;
    PRESPsResourceLimitsQosPolicy resourceLimits;
    PRESPsReaderResourceLimitsQosPolicy readerResourceLimits;
    QAVClockTime autopurgeNoWriterSamplesDelay;  // reader data lifecycle
    QAVClockTime autopurgeDisposedSamplesDelay;
    int32_t dataOnReadersBypass;  // copied both ways
    int32_t assertedAsRemote;
    void *typeSupportData;
    int32_t expectsInlineQos;
    int32_t propagateDisposeOfUnregisteredInstances;
    PRESPsReaderProtocol protocol;
};

static_assert(sizeof(PRESPsWriterProperty::transportAliasList) == 129 &&
                  sizeof(PRESPsReaderProperty::transportAliasList) == 129,
              "a transport alias list is 129 octets");

// What the service uses when it is given no property, and what the layer above starts from.
extern const PRESPsWriterProperty PRES_PS_WRITER_PROPERTY_DEFAULT;
extern const PRESPsReaderProperty PRES_PS_READER_PROPERTY_DEFAULT;
