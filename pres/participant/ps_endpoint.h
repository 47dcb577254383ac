#pragma once
// What the participant's own channels use of the publish-subscribe service's endpoints beyond
// the service's records (pres/service): the remote endpoint key and property given to
// assertRemoteEndpoint, and writing and taking with their small records. The service defines
// the functions.

#include <cstdint>

#include "platform/osapi/clock.h"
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

// ---- writing and taking ----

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
