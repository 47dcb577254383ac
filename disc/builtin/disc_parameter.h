#pragma once
// The discovery samples as this participant holds them: the participant, publication and
// subscription samples (a key GUID and a pointer to a parameter record), their parameter
// records, the pools records of the discovery type plug-ins and the ids of the parameters
// the discovery lists carry.
//
// A parameter record is one buffer of its plug-in's parameter pool; every pointer in it
// (names, octet sequences, partition, filters, property list, type code) borrows a buffer of
// that plug-in's other pools, and all of them go back together when the sample is returned.
// Everything in a received record came from the network: counts are bounded (locator lists
// and manager keys hold at most 4) before anything is stored.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/participant/participant.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_endpoint_property.h"
#include "pres/service/ps_service.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/cdr/type_plugin.h"
#include "writer_history/pres_common/pres_sequence.h"

struct DDS_TypeCode;
struct REDAFastBufferPool;

// ---- parameter ids ----
// Standard ids of the discovery lists (including the deprecated ones still read), then the
// vendor ids this system writes and reads only from its own vendor.

constexpr uint16_t DISC_PID_PAD = 0x0000;
constexpr uint16_t DISC_PID_SENTINEL = 0x0001;
constexpr uint16_t DISC_PID_PARTICIPANT_LEASE_DURATION = 0x0002;
constexpr uint16_t DISC_PID_PERSISTENCE = 0x0003;  // deprecated
constexpr uint16_t DISC_PID_TIME_BASED_FILTER = 0x0004;
constexpr uint16_t DISC_PID_TOPIC_NAME = 0x0005;
constexpr uint16_t DISC_PID_OWNERSHIP_STRENGTH = 0x0006;
constexpr uint16_t DISC_PID_TYPE_NAME = 0x0007;
constexpr uint16_t DISC_PID_METATRAFFIC_MULTICAST_IPADDRESS = 0x000b;  // deprecated
constexpr uint16_t DISC_PID_DEFAULT_UNICAST_IPADDRESS = 0x000c;        // deprecated
constexpr uint16_t DISC_PID_METATRAFFIC_UNICAST_PORT = 0x000d;         // deprecated
constexpr uint16_t DISC_PID_DEFAULT_UNICAST_PORT = 0x000e;             // deprecated
constexpr uint16_t DISC_PID_EXPECTS_ACK = 0x0010;                      // deprecated
constexpr uint16_t DISC_PID_MANAGER_KEY = 0x0012;                      // deprecated
constexpr uint16_t DISC_PID_SEND_QUEUE_SIZE = 0x0013;                  // deprecated
constexpr uint16_t DISC_PID_PROTOCOL_VERSION = 0x0015;
constexpr uint16_t DISC_PID_VENDOR_ID = 0x0016;
constexpr uint16_t DISC_PID_RECV_QUEUE_SIZE = 0x0018;  // deprecated
constexpr uint16_t DISC_PID_RELIABILITY = 0x001a;
constexpr uint16_t DISC_PID_LIVELINESS = 0x001b;
constexpr uint16_t DISC_PID_DURABILITY = 0x001d;
constexpr uint16_t DISC_PID_DURABILITY_SERVICE = 0x001e;
constexpr uint16_t DISC_PID_OWNERSHIP = 0x001f;
constexpr uint16_t DISC_PID_PRESENTATION = 0x0021;
constexpr uint16_t DISC_PID_DEADLINE = 0x0023;
constexpr uint16_t DISC_PID_DESTINATION_ORDER = 0x0025;
constexpr uint16_t DISC_PID_LATENCY_BUDGET = 0x0027;
constexpr uint16_t DISC_PID_PARTITION = 0x0029;
constexpr uint16_t DISC_PID_LIFESPAN = 0x002b;
constexpr uint16_t DISC_PID_USER_DATA = 0x002c;
constexpr uint16_t DISC_PID_GROUP_DATA = 0x002d;
constexpr uint16_t DISC_PID_TOPIC_DATA = 0x002e;
constexpr uint16_t DISC_PID_UNICAST_LOCATOR = 0x002f;
constexpr uint16_t DISC_PID_MULTICAST_LOCATOR = 0x0030;
constexpr uint16_t DISC_PID_DEFAULT_UNICAST_LOCATOR = 0x0031;
constexpr uint16_t DISC_PID_METATRAFFIC_UNICAST_LOCATOR = 0x0032;
constexpr uint16_t DISC_PID_METATRAFFIC_MULTICAST_LOCATOR = 0x0033;
constexpr uint16_t DISC_PID_CONTENT_FILTER_PROPERTY = 0x0035;
constexpr uint16_t DISC_PID_EXPECTS_INLINE_QOS = 0x0043;
constexpr uint16_t DISC_PID_DEFAULT_MULTICAST_LOCATOR = 0x0048;
constexpr uint16_t DISC_PID_PARTICIPANT_GUID = 0x0050;
constexpr uint16_t DISC_PID_GROUP_ENTITY_ID = 0x0053;
constexpr uint16_t DISC_PID_BUILTIN_ENDPOINT_SET = 0x0058;
constexpr uint16_t DISC_PID_PROPERTY_LIST = 0x0059;
constexpr uint16_t DISC_PID_ENDPOINT_GUID = 0x005a;
constexpr uint16_t DISC_PID_TYPE_MAX_SIZE_SERIALIZED = 0x0060;
constexpr uint16_t DISC_PID_ENTITY_NAME = 0x0062;

constexpr uint16_t DISC_PID_PRODUCT_VERSION = 0x8000;
constexpr uint16_t DISC_PID_PARTICIPANT_VENDOR_WORD = 0x8001;
constexpr uint16_t DISC_PID_VENDOR_GUID = 0x8002;
constexpr uint16_t DISC_PID_SERVICE_KIND = 0x8003;
constexpr uint16_t DISC_PID_TYPE_CODE = 0x8004;
constexpr uint16_t DISC_PID_VENDOR_FLAG = 0x8005;
constexpr uint16_t DISC_PID_LOCATOR_FILTER = 0x8006;
constexpr uint16_t DISC_PID_UNICAST_LOCATOR_WITH_ENCAPSULATIONS = 0x8007;
constexpr uint16_t DISC_PID_MULTICAST_LOCATOR_WITH_ENCAPSULATIONS = 0x8008;

// Bit of an id that asks the receiver to refuse what it cannot understand; ids from
// DISC_PID_VENDOR_FIRST on belong to the vendor named by the list's vendor id.
constexpr uint16_t DISC_PID_MUST_UNDERSTAND_BIT = 0x4000;
constexpr uint16_t DISC_PID_VENDOR_FIRST = 0x8000;

// Encapsulation ids of a discovery list (the plain CDR ids 0 and 1 are refused).
constexpr uint16_t DISC_ENCAPSULATION_ID_PL_CDR_BE = 0x0002;
constexpr uint16_t DISC_ENCAPSULATION_ID_PL_CDR_LE = 0x0003;

// Names and texts (topic, type, entity name, locator filter name): at most this many octets
// including the NUL, so 255 characters.
constexpr int32_t DISC_BUILTIN_NAME_BUFFER_SIZE = 256;

// Entity id of a participant in its GUID.
constexpr MIGEntityId DISC_ENTITY_ID_PARTICIPANT = 0x000001c1;

// ---- participant ----

constexpr int32_t DISC_PARTICIPANT_MANAGER_KEY_MAX = 4;

struct DISCParticipantManagerKeys {
    int32_t count;  // 0 to 4
    uint32_t keys[DISC_PARTICIPANT_MANAGER_KEY_MAX];
};

struct DISCParticipantParameter {
    uint16_t protocolVersion;  // major in the high octet
    uint16_t vendorId;         // first octet in the high octet
    PRESLocatorQosPolicy metatrafficUnicastLocators;
    PRESLocatorQosPolicy metatrafficMulticastLocators;
    PRESLocatorQosPolicy defaultUnicastLocators;
    PRESLocatorQosPolicy defaultMulticastLocators;
    DISCParticipantManagerKeys managerKeys;
    QAVClockTime leaseDuration;
    PRESSequenceOctet userData;
    PRESSequenceProperty property;
    PRESProductVersion productVersion;
    uint32_t participantVendorWord;
    uint32_t builtinEndpoints;  // the built-in endpoint set
    char *participantName;      // a 256-octet buffer of the participant name pool, or NULL
};

struct DISCBuiltinTopicParticipantData {
    MIGGuid participantGuid;  // the key
    DISCParticipantParameter *parameter;
};

// ---- publication ----

struct DISCPublicationParameter {
    int32_t endpointLocatorsDefaulted;  // 1 until the first unicast locator is received
    PRESLocatorQosPolicy unicastLocators;
    char *topicName;  // a 256-octet buffer of the topic name pool
    char *typeName;   // a 256-octet buffer of the type name pool
    MIGEntityId groupEntityId;
    DDS_TypeCode *typeCode;  // in a buffer of the type code pool, or NULL
    PRESReliabilityQosPolicy reliability;
    int32_t expectsAcknowledgement;
    int32_t sendQueueSize;
    int32_t typeMaxSizeSerialized;
    int32_t ownershipStrength;
    QAVClockTime persistence;
    PRESLivelinessQosPolicy liveliness;
    PRESDurabilityQosPolicy durability;
    // Only the cleanup delay, history kind and depth, and the three maxima travel; the other
    // members are kept and copied.
    PRESPsDurabilityServiceQosPolicy durabilityService;
    PRESOwnershipQosPolicy ownership;
    PRESPresentationQosPolicy presentation;
    PRESPsDestinationOrderQosPolicy destinationOrder;  // only the kind travels
    QAVClockTime deadline;
    QAVClockTime latencyBudget;
    QAVClockTime lifespan;
    PRESDataRepresentationQosPolicy dataRepresentation;  // empty: XCDR
    PRESSequenceOctet userData;
    PRESSequenceOctet groupData;
    PRESSequenceOctet topicData;
    PRESPartitionQosPolicy partition;
    PRESLocatorFilterQosProperty locatorFilter;
    PRESSequenceProperty property;
    MIGGuid vendorGuid;
    int32_t serviceKind;
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESProductVersion productVersion;
    int32_t unsupportedParameterFlag;  // a must-understand parameter was not understood
    int32_t vendorFlag;
};

struct DISCBuiltinTopicPublicationData {
    MIGGuid participantGuid;  // not carried in the list: filled from the key
    MIGGuid endpointGuid;     // the key
    DISCPublicationParameter *parameter;
};

// ---- subscription ----

struct DISCSubscriptionParameter {
    int32_t endpointLocatorsDefaulted;
    PRESLocatorQosPolicy unicastLocators;
    PRESLocatorQosPolicy multicastLocators;
    char *topicName;
    char *typeName;
    MIGEntityId groupEntityId;
    int32_t expectsInlineQos;
    DDS_TypeCode *typeCode;
    PRESDurabilityQosPolicy durability;
    PRESReliabilityQosPolicy reliability;
    int32_t receiveQueueSize;
    QAVClockTime timeBasedFilter;  // minimum separation
    PRESLivelinessQosPolicy liveliness;
    PRESOwnershipQosPolicy ownership;
    PRESPresentationQosPolicy presentation;
    PRESPsDestinationOrderQosPolicy destinationOrder;
    QAVClockTime deadline;
    QAVClockTime latencyBudget;
    PRESDataRepresentationQosPolicy dataRepresentation;  // empty: XCDR
    PRESSequenceOctet userData;
    PRESSequenceOctet groupData;
    PRESSequenceOctet topicData;
    PRESPartitionQosPolicy partition;
    PRESContentFilterProperty contentFilterProperty;
    PRESSequenceProperty property;
    MIGGuid vendorGuid;
    int32_t serviceKind;
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESProductVersion productVersion;
    int32_t unsupportedParameterFlag;
    int32_t vendorFlag;
};

struct DISCBuiltinTopicSubscriptionData {
    MIGGuid participantGuid;
    MIGGuid endpointGuid;
    DISCSubscriptionParameter *parameter;
};

// ---- participant state ----

struct DISCParticipantStateParameter {
    int32_t kind;  // 0 written by a client for a participant taken on; 2 rebuilt from a key
    MIGGuid participantGuid;
    MIGGuid subjectGuid;  // the key
};

// ---- pools of the discovery type plug-ins ----
// Sized at endpoint attach from the endpoint's properties; a limit of 0 leaves its pool NULL,
// and a value of that kind then cannot be received.

struct DISCParticipantDataPools {
    PRESTypePluginDefaultEndpointData *defaultEndpointData;
    REDAFastBufferPool *parameterPool;
    REDAFastBufferPool *userDataPool;
    REDAFastBufferPool *propertyPool;
    REDAFastBufferPool *participantNamePool;
    int32_t propertyListMaxLength;
    int32_t propertyStringMaxLength;
    int32_t userDataMaxLength;
    int32_t propertyListMaxSerializedSize;
};

struct DISCPublicationDataPools {
    PRESTypePluginDefaultEndpointData *defaultEndpointData;
    REDAFastBufferPool *parameterPool;
    REDAFastBufferPool *topicNamePool;
    REDAFastBufferPool *typeNamePool;
    REDAFastBufferPool *userDataPool;
    REDAFastBufferPool *groupDataPool;
    REDAFastBufferPool *topicDataPool;
    REDAFastBufferPool *partitionPool;
    REDAFastBufferPool *typeCodePool;
    REDAFastBufferPool *propertyPool;
    REDAFastBufferPool *locatorFilterPool;
    int32_t propertyListMaxLength;
    int32_t propertyStringMaxLength;
    int32_t userDataMaxLength;
    int32_t groupDataMaxLength;
    int32_t topicDataMaxLength;
    int32_t maxPartitions;
    int32_t partitionMaxLength;
    int32_t propertyListMaxSerializedSize;
    int32_t typeCodeMaxLength;
    int32_t locatorFilterSeqMaxLength;
    int32_t locatorFilterExpMaxLength;
};

struct DISCSubscriptionDataPools {
    PRESTypePluginDefaultEndpointData *defaultEndpointData;
    REDAFastBufferPool *parameterPool;
    REDAFastBufferPool *topicNamePool;
    REDAFastBufferPool *typeNamePool;
    REDAFastBufferPool *userDataPool;
    REDAFastBufferPool *groupDataPool;
    REDAFastBufferPool *topicDataPool;
    REDAFastBufferPool *partitionPool;
    REDAFastBufferPool *contentFilterPropertyPool;
    REDAFastBufferPool *typeCodePool;
    REDAFastBufferPool *propertyPool;
    int32_t propertyListMaxLength;
    int32_t propertyStringMaxLength;
    int32_t propertyListMaxSerializedSize;
    int32_t typeCodeMaxLength;
    int32_t userDataMaxLength;
    int32_t groupDataMaxLength;
    int32_t topicDataMaxLength;
    int32_t maxPartitions;
    int32_t partitionMaxLength;
    int32_t contentFilterPropertyMaxLength;
};

// What on endpoint attached returns and every other slot of a discovery type plug-in
// receives: the default endpoint data and the plug-in's pools record (a
// DISCParticipantDataPools, DISCPublicationDataPools or DISCSubscriptionDataPools).
struct DISCBuiltinTopicPluginEndpointData {
    PRESTypePluginDefaultEndpointData *defaultEndpointData;
    void *pools;
};
