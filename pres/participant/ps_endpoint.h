#pragma once
// What the participant's own channels use of the publish-subscribe service's endpoints: the
// local writer and reader properties given to createLocalEndpoint, the remote endpoint key and
// property given to assertRemoteEndpoint, the reader listener, and writing and taking. The
// service defines the functions; each record holds the fields the channels fill, in the
// service's order, and every further word the channels leave at the default.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "pres/participant/service.h"
#include "pres/participant/topic.h"
#include "wire/cdr/rtps_primitives.h"
#include "writer_history/pres_common/pres_sequence.h"

struct REDAWorker;

constexpr int32_t PRES_RELIABILITY_BEST_EFFORT = 0;
constexpr int32_t PRES_RELIABILITY_RELIABLE = 1;
constexpr int32_t PRES_DURABILITY_VOLATILE = 0;
constexpr int32_t PRES_DURABILITY_TRANSIENT_LOCAL = 1;
constexpr int32_t PRES_HISTORY_KEEP_LAST = 0;
constexpr int32_t PRES_LIVELINESS_AUTOMATIC = 0;
constexpr int32_t PRES_DESTINATION_ORDER_BY_RECEPTION = 0;
constexpr int32_t PRES_OWNERSHIP_SHARED = 0;

constexpr int32_t PRES_TRANSPORT_ALIAS_MAX_LENGTH = 128;  // characters, the NUL not counted

constexpr uint32_t PRES_STATUS_DATA_AVAILABLE = 0x80;

// The writer's reliability-protocol settings, in the order the service reads them.
struct PRESPsWriterProtocol {
    int32_t lowWatermark;
    int32_t highWatermark;
    QAVClockTime heartbeatPeriod;
    QAVClockTime fastHeartbeatPeriod;
    QAVClockTime lateJoinerHeartbeatPeriod;
    int32_t maxHeartbeatRetries;
    QAVClockTime minNackResponseDelay;
    QAVClockTime maxNackResponseDelay;
    QAVClockTime nackSuppressionDuration;
    int32_t heartbeatsPerMaxSamples;
    int32_t maxBytesPerNackResponse;
    int32_t pushOnWrite;
    int32_t inactivateNonprogressingReaders;
    int32_t furtherA[5];
    QAVClockTime minKeepDuration;
    QAVClockTime maxKeepDuration;
    QAVClockTime sampleMinSeparation;
    int32_t disablePositiveAcks;
    int32_t disablePositiveAcksForReader;
    int32_t keepDurationIncreaseFactor;
    int32_t keepDurationDecreaseFactor;
    int32_t furtherB[2];
    int32_t minSendWindowSize;
    int32_t maxSendWindowSize;
    QAVClockTime sendWindowUpdatePeriod;
    int32_t sendWindowIncreaseFactor;
    int32_t sendWindowDecreaseFactor;
};

// The reader's reliability-protocol settings; the first is the size of its receive queue.
struct PRESPsReaderProtocol {
    int32_t receiveWindowSize;
    QAVClockTime minHeartbeatResponseDelay;
    QAVClockTime maxHeartbeatResponseDelay;
};

// The writer's further limits; the first is its initial number of concurrently blocking threads.
struct PRESPsWriterResourceLimits {
    int32_t initialConcurrentBlockingThreads;
    int32_t further[7];
};
struct PRESPsReaderResourceLimits {
    int32_t further[8];
};

struct PRESPsWriterProperty {
    PRESReliabilityQosPolicy reliability;
    PRESDurabilityQosPolicy durability;
    PRESHistoryQosPolicy history;
    PRESLivelinessQosPolicy liveliness;
    QAVClockTime deadline;
    QAVClockTime lifespan;
    int32_t autodisposeUnregisteredInstances;  // writer data lifecycle
    PRESResourceLimitsQosPolicy resourceLimits;
    PRESPsWriterResourceLimits writerResourceLimits;
    PRESPsWriterProtocol protocol;
    int32_t transportPriority;
    char transportAliases[PRES_TRANSPORT_ALIAS_MAX_LENGTH + 1];
    PRESSequenceProperty propertyList;
};

struct PRESPsReaderProperty {
    PRESReliabilityQosPolicy reliability;
    PRESDurabilityQosPolicy durability;
    PRESHistoryQosPolicy history;
    PRESLivelinessQosPolicy liveliness;
    QAVClockTime deadline;
    PRESResourceLimitsQosPolicy resourceLimits;
    PRESPsReaderResourceLimits readerResourceLimits;
    PRESPsReaderProtocol protocol;
    int32_t transportPriority;
    char transportAliases[PRES_TRANSPORT_ALIAS_MAX_LENGTH + 1];
    PRESSequenceProperty propertyList;
};

// The group property given to createGroup.
struct PRESPsGroupProperty {
    int32_t words[2];
    int32_t flags[2];
};

// A remote endpoint's key (its GUID) and property.
struct PRESPsRemoteEndpointProperty {
    const char *topicName;
    const char *typeName;
    int32_t reserved;                       // 0
    int32_t locatorsAreParticipantDefault;  // 1
    PRESLocatorQosPolicy unicastLocators;
    PRESLocatorQosPolicy multicastLocators;  // a reader's only
    PRESReliabilityQosPolicy reliability;
    PRESDurabilityQosPolicy durability;
    PRESLivelinessQosPolicy liveliness;
    QAVClockTime deadline;
    QAVClockTime lifespan;  // a writer's only
    QAVClockTime latencyBudget;
    QAVClockTime timeBasedFilter;  // a reader's only
    PRESDestinationOrderQosPolicy destinationOrder;
    PRESOwnershipQosPolicy ownership;
    int32_t ownershipStrength;
    PRESDurabilityServiceQosPolicy durabilityService;  // a writer's only
    int32_t expectsAcknowledgements;
    int32_t sendQueueSize;     // a writer's
    int32_t receiveQueueSize;  // a reader's
    uint16_t protocolVersion;  // major in the high octet
    uint16_t vendorId;
    PRESProductVersion productVersion;
    PRESSequenceOctet userData;
    PRESSequenceOctet groupData;
    PRESSequenceOctet topicData;
    PRESSequenceProperty propertyList;
    void *partition;
    void *contentFilter;
    void *typeCode;
};

// ---- local endpoints ----

struct PRESPsWriter {
    PRESLocalEndpoint head;
};
struct PRESPsReader {
    PRESLocalEndpoint head;
};

struct PRESPsReaderListener;
typedef void (*PRESPsReaderListenerOnDataAvailable)(PRESPsReaderListener *listener, PRESPsReader *reader,
                                                    REDAWorker *worker);
struct PRESPsReaderListener {
    void *onRequestedDeadlineMissed;
    void *onRequestedIncompatibleQos;
    void *onSampleRejected;
    void *onLivelinessChanged;
    void *onSampleLost;
    void *onSubscriptionMatched;
    PRESPsReaderListenerOnDataAvailable onDataAvailable;
    void *further;
    void *listenerData;
};

struct PRESPsWriteParams {
    PRESInstanceHandle instanceHandle;
};

// The information of one taken sample.
struct PRESPsSampleInfo {
    int32_t validData;        // 1 when the sample carries data
    MIGGuid publicationGuid;  // the writer that sent it
    QAVClockTime receptionTimestamp;
};

bool PRESPsWriter_write(PRESPsWriter *writer, int32_t *failReason, int32_t handleKind,
                        const unsigned char *relatedWriterIdentity, const QAVClockTime *sourceTimestamp,
                        const void *sample, const PRESPsWriteParams *params, REDAWorker *worker);
// maximumCount and the three masks -1: everything the reader holds.
bool PRESPsReader_take(PRESPsReader *reader, int32_t *failReason, void ***samplesOut, int32_t *countOut,
                       PRESPsSampleInfo ***infosOut, void **loanOut, int32_t maximumCount,
                       int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                       REDAWorker *worker);
bool PRESPsReader_finish(PRESPsReader *reader, void **samples, int32_t count, PRESPsSampleInfo **infos,
                         void *loan, REDAWorker *worker);
