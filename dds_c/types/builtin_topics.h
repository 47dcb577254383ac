#pragma once
// The four built-in topics inside the library: the table that ties each topic name to its type
// name, its type plug-in and its converter from discovery data; the record of a participant's
// built-in entities; the QoS its built-in subscriber, topics and readers receive; and the
// registration of the built-in types with a presentation participant and of the built-in
// readers with the discovery plug-in manager.
//
// The readers' registration takes the discovery plug-in manager directly: the participant's
// discovery part calls it when the built-in subscriber has made a reader.

#include <cstdint>

#include "dds_c/dds_builtin_topics.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_topic_qos.h"
#include "disc/manager/plugin_manager.h"
#include "pres/participant/participant.h"
#include "pres/reader/cst_reader_collator.h"

// The index of a built-in topic is also its slot in the discovery plug-in manager.
constexpr int32_t DDS_BUILTIN_TOPIC_INDEX_PARTICIPANT = 0;
constexpr int32_t DDS_BUILTIN_TOPIC_INDEX_PUBLICATION = 1;
constexpr int32_t DDS_BUILTIN_TOPIC_INDEX_SUBSCRIPTION = 2;
constexpr int32_t DDS_BUILTIN_TOPIC_INDEX_TOPIC = 3;
constexpr int32_t DDS_BUILTIN_TOPIC_COUNT = 4;
static_assert(DDS_BUILTIN_TOPIC_INDEX_PARTICIPANT == DISC_ENTITY_KIND_INDEX_PARTICIPANT &&
                  DDS_BUILTIN_TOPIC_INDEX_PUBLICATION == DISC_ENTITY_KIND_INDEX_PUBLICATION &&
                  DDS_BUILTIN_TOPIC_INDEX_SUBSCRIPTION == DISC_ENTITY_KIND_INDEX_SUBSCRIPTION &&
                  DDS_BUILTIN_TOPIC_INDEX_TOPIC == DISC_ENTITY_KIND_INDEX_TOPIC &&
                  DDS_BUILTIN_TOPIC_COUNT == DISC_ENTITY_KIND_INDEX_COUNT,
              "the built-in topic indexes are the discovery plug-in manager's slots");

// A converter: fills the reader's pooled sample from the discovery layer's sample (GUIDs, then a
// pointer to the discovered record), with the endpoint data of the reader's type plug-in; true
// when the sample was filled. The presentation reader's copy function has this form.
typedef PRESCstReaderCollatorCopyFunction DDS_BuiltinTopicTransform;

// The built-in entities every participant embeds. None is owned by the record: the participant
// owns the entities; the record only finds them by topic name.
struct DDS_Builtin {
    DDS_Subscriber *subscriber;
    DDS_Topic *participantTopic;
    DDS_Topic *publicationTopic;
    DDS_Topic *subscriptionTopic;
    DDS_Topic *topicTopic;
    DDS_DataReader *participantReader;
    DDS_DataReader *publicationReader;
    DDS_DataReader *subscriptionReader;
    DDS_DataReader *topicReader;
};

// ---- name lookups (a name that is none of the four: the "not found" result) ----

DDS_Boolean DDS_Builtin_is_builtin_topicI(const char *name);
// The type name of the topic, or NULL.
const char *DDS_Builtin_get_type_nameI(const char *name);
// Stores the index and gives TRUE; FALSE, nothing stored, for other names.
DDS_Boolean DDS_Builtin_get_topic_indexI(int32_t *index, const char *name);
// The converter of the index; NULL outside 0 to 3. The topic's converts nothing and gives false,
// so the "DCPSTopic" reader receives nothing from discovery.
DDS_BuiltinTopicTransform DDS_Builtin_get_transformI(int32_t index);

// ---- the record ----

void DDS_Builtin_initializeI(DDS_Builtin *self);
DDS_Topic *DDS_Builtin_lookup_topicI(DDS_Builtin *self, const char *name);
DDS_DataReader *DDS_Builtin_lookup_datareaderI(DDS_Builtin *self, const char *name);
// Store the entity in the slot of the name; other names store nothing.
void DDS_Builtin_set_topicI(DDS_Builtin *self, DDS_Topic *topic, const char *name);
void DDS_Builtin_set_datareaderI(DDS_Builtin *self, const char *name, DDS_DataReader *reader);

// Enables each built-in entity that exists: the subscription, publication, topic and participant
// topics, the subscriber, then the subscription, publication, topic and participant readers. The
// first failure ends the walk (logged, its code returned); the entities before it stay enabled.
DDS_ReturnCode_t DDS_Builtin_enableI(DDS_Builtin *self);
// Deletes the built-in entities of the participant that exist: the subscription, publication,
// topic and participant readers through the subscriber, then the subscriber, then the
// subscription, publication, topic and participant topics. Each slot is emptied as its entity
// goes. The first refusal ends the walk (logged with the entity's label, its code returned): it
// and the entities after it stay in their slots. Readers stored without a subscriber are left.
DDS_ReturnCode_t DDS_Builtin_shutdownI(DDS_Builtin *self, DDS_DomainParticipant *participant);

// ---- default QoS of the built-in entities ----

void DDS_Builtin_get_default_subscriber_qosI(DDS_SubscriberQos *qos);
void DDS_Builtin_get_default_topic_qosI(DDS_TopicQos *qos);
// The built-in reader QoS of the topic name, its limits taken from the participant's current QoS
// (the first argument is not used). A name that is not built in gets the part every built-in
// reader shares and TRUE. FALSE, logged, when the participant's QoS cannot be read or a sizing
// property cannot be added (those added before stay).
DDS_Boolean DDS_Builtin_get_default_datareader_qosI(DDS_Builtin *self, DDS_DataReaderQos *qos,
                                                    const char *topicName,
                                                    DDS_DomainParticipant *participant);
// The same from a participant QoS the caller has already read.
DDS_Boolean DDS_Builtin_get_default_datareader_qos_from_participant_qosI(
    DDS_DataReaderQos *qos, const char *topicName, const DDS_DomainParticipantQos *participantQos);

// The properties that size the built-in type plug-ins' buffer pools, added in this order; each
// value the decimal text of its limit. FALSE, logged, at the first that cannot be added (the
// ones before stay). The endpoint operation adds the content-filter property and the two
// locator-filter properties only when their value is above 0.
DDS_Boolean DDS_Builtin_create_participant_propertiesI(DDS_PropertyQosPolicy *policy,
                                                       DDS_Long userDataMaxLength,
                                                       DDS_Long propertyListMaxLength,
                                                       DDS_Long propertyStringMaxLength);
DDS_Boolean DDS_Builtin_create_endpoint_propertiesI(
    DDS_PropertyQosPolicy *policy, DDS_Long userDataMaxLength, DDS_Long groupDataMaxLength,
    DDS_Long topicDataMaxLength, DDS_Long maxPartitions, DDS_Long partitionMaxLength,
    DDS_Long typeCodeMaxLength, DDS_Long propertyListMaxLength, DDS_Long propertyStringMaxLength,
    DDS_Long contentFilterPropertyMaxLength, DDS_Long locatorFilterSeqMaxLength,
    DDS_Long locatorFilterExpressionMaxLength);
DDS_Boolean DDS_Builtin_create_topic_propertiesI(DDS_PropertyQosPolicy *policy, DDS_Long topicDataMaxLength);

// The property names the type plug-ins read back.
extern const char *const DDS_BUILTIN_PROPERTY_USER_DATA_MAX_LENGTH;   // "DiscBuiltinUserDataMaxLength"
extern const char *const DDS_BUILTIN_PROPERTY_GROUP_DATA_MAX_LENGTH;  // "DiscBuiltinTopicGroupDataMaxLength"
extern const char *const DDS_BUILTIN_PROPERTY_TOPIC_DATA_MAX_LENGTH;  // "DiscBuiltinTopicDataMaxLength"
extern const char *const DDS_BUILTIN_PROPERTY_MAX_PARTITIONS;         // "DiscBuiltinMaxPartitions"
extern const char *const DDS_BUILTIN_PROPERTY_PARTITION_MAX_LENGTH;   // "DiscBuiltinPartitionMaxLength"
extern const char *const DDS_BUILTIN_PROPERTY_TYPE_CODE_MAX_LENGTH;   // "DiscBuiltinTypeCodeMaxLength"
extern const char *const DDS_BUILTIN_PROPERTY_PROPERTY_LIST_MAX_LENGTH;  // "DiscBuiltinPropertyListMaxLength"
extern const char
    *const DDS_BUILTIN_PROPERTY_PROPERTY_STRING_MAX_LENGTH;  // "DiscBuiltinPropertyStringMaxLength"
extern const char *const DDS_BUILTIN_PROPERTY_CFT_PROPERTY_MAX_LENGTH;  // "DiscBuiltinCFTPropertyMaxLength"
extern const char
    *const DDS_BUILTIN_PROPERTY_LOCATOR_FILTER_SEQ_MAX_LENGTH;  // "DiscBuiltinLocatorFilterSeqMaxLength"
extern const char
    *const DDS_BUILTIN_PROPERTY_LOCATOR_FILTER_EXP_MAX_LENGTH;  // "DiscBuiltinLocatorFilterExpMaxLength"

// ---- registration ----

// Registers the four built-in topic types with a new participant, in the order participant,
// publication, subscription, topic, each under its type name; stops at and gives the first code
// other than DDS_RETCODE_OK.
DDS_ReturnCode_t DDS_Builtin_register_typesI(DDS_DomainParticipant *participant);

// Registers the presentation reader of the built-in topic of the index with the discovery
// plug-in manager, with the converter of that index. A slot already taken keeps its first
// reader and converter (the manager says so in its log). FALSE for a NULL manager or reader, an
// index outside 0 to 3, or when the manager fails.
DDS_Boolean DDS_Builtin_register_reader_with_discoveryI(DISCPluginManager *manager, int32_t index,
                                                        PRESPsReader *reader, REDAWorker *worker);
