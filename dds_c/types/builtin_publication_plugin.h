#pragma once
// The publication and subscription built-in topic samples inside the library: their pooled
// endpoint data, the conversions from the presentation layer's remote endpoint properties and
// from the discovery layer's records, and the lending of pool buffers that the two converters
// share. C++ only.
//
// Discovery fills built-in samples without allocating: every variable-length member borrows a
// buffer of the reader's pools, sized once from the reader's properties. What a discovered
// endpoint announces comes from the network, so each member is measured against its buffer and
// refused ("unmatched ... max length") before anything is copied. A buffer taken from a pool is
// either lent to the sample, which gives it back when the sample is returned, or given back at
// once: a failed conversion never strands one.

#include <cstdint>

#include "dds_c/dds_builtin_publication.h"
#include "dds_c/dds_builtin_subscription.h"
#include "dds_c/dds_data_qos.h"
#include "dds_c/types/builtin_topic_key_plugin.h"
#include "disc/builtin/disc_parameter.h"
#include "disc/builtin/type_plugins.h"
#include "platform/log/log.h"
#include "platform/osapi/heap.h"
#include "pres/participant/ps_endpoint.h"
#include "wire/cdr/type_plugin.h"

struct REDAFastBufferPool;

// Locators a unicast or multicast locator buffer holds: what a discovered list may carry.
constexpr int32_t DDS_BUILTIN_TOPIC_LOCATOR_BUFFER_COUNT = 4;
// Expression parameter pointers a subscription's parameter buffer holds.
constexpr int32_t DDS_BUILTIN_TOPIC_EXPRESSION_PARAMETER_BUFFER_COUNT = 100;

// The endpoint data of the publication plug-in: the default endpoint data, then the pools
// (NULL when their limit is below 1; the converter then refuses whatever would need them),
// then the limits read from the reader's properties.
struct DDS_PublicationBuiltinTopicDataPluginEndpointData {
    DDSBuiltinTopicPluginEndpointData base;  // the default endpoint data
    REDAFastBufferPool *userDataPool;
    REDAFastBufferPool *groupDataPool;
    REDAFastBufferPool *topicDataPool;
    REDAFastBufferPool *partitionPtrPool;      // maxPartitions name pointers per buffer
    REDAFastBufferPool *partitionStringsPool;  // partitionMaxLength characters per buffer
    REDAFastBufferPool *typeCodePool;
    REDAFastBufferPool *propertyPool;
    REDAFastBufferPool *unicastLocatorsPool;  // four initialized locators per buffer
    REDAFastBufferPool *locatorFilterPool;
    REDAFastBufferPool *locatorFilterLocatorsPool;
    int32_t userDataMaxLength;
    int32_t groupDataMaxLength;
    int32_t topicDataMaxLength;
    int32_t maxPartitions;
    int32_t partitionMaxLength;
    int32_t typeCodeMaxLength;
    int32_t propertyListMaxLength;
    int32_t propertyStringMaxLength;
    int32_t locatorFilterSeqMaxLength;
    int32_t locatorFilterExpMaxLength;
};

struct DDS_SubscriptionBuiltinTopicDataPluginEndpointData {
    DDSBuiltinTopicPluginEndpointData base;  // the default endpoint data
    REDAFastBufferPool *userDataPool;
    REDAFastBufferPool *groupDataPool;
    REDAFastBufferPool *topicDataPool;
    REDAFastBufferPool *partitionPtrPool;
    REDAFastBufferPool *partitionStringsPool;
    REDAFastBufferPool *typeCodePool;
    REDAFastBufferPool *propertyPool;
    REDAFastBufferPool *unicastLocatorsPool;
    REDAFastBufferPool *multicastLocatorsPool;
    REDAFastBufferPool *contentFilterPropertyPool;  // the filter's strings
    REDAFastBufferPool *expressionParametersPtrPool;
    int32_t propertyListMaxLength;
    int32_t propertyStringMaxLength;
    int32_t typeCodeMaxLength;
    int32_t userDataMaxLength;
    int32_t groupDataMaxLength;
    int32_t topicDataMaxLength;
    int32_t maxPartitions;
    int32_t partitionMaxLength;
    int32_t contentFilterPropertyMaxLength;
};

// ---- publication ----

// The initial values, then topic and type name buffers of 255 characters where there are none
// (a failed allocation is logged and leaves the name NULL). Pooled samples are made with it.
void DDS_PublicationBuiltinTopicData_initialize_with_namesI(DDS_PublicationBuiltinTopicData *self);
// The members of a remote writer's property; the caller sets key, participant_key, topic_name
// and type_name. DDS_RETCODE_OK or the first failure's code.
DDS_ReturnCode_t DDS_PublicationBuiltinTopicData_copy_from_presentation_propertyI(
    DDS_PublicationBuiltinTopicData *self, const PRESPsRemoteWriterProperty *property);
// The converter of discovered publications: sample a pooled DDS_PublicationBuiltinTopicData,
// discovered a DISCBuiltinTopicPublicationData, endpointData the plug-in's endpoint data.
// false on the first failure, with what was lent so far left in the sample for its return.
bool DDS_PublicationBuiltinTopicDataTransform(void *sample, const void *discovered, void *endpointData);

// The plug-in table of "DDS_PublicationBuiltinTopicData" (NULL when the heap has no room), freed
// with DISCBuiltin_freeStructure; then the per-type operations it holds.
PRESTypePlugin *DDS_PublicationBuiltinTopicDataPlugin_new(void);
void *DDS_PublicationBuiltinTopicDataPlugin_createSample(void);
void DDS_PublicationBuiltinTopicDataPlugin_destroySample(void *sample);
PRESTypePluginEndpointData DDS_PublicationBuiltinTopicDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    int isTopLevel, void *containerContext);
void DDS_PublicationBuiltinTopicDataPlugin_onEndpointDetached(PRESTypePluginEndpointData endpointData);
int DDS_PublicationBuiltinTopicDataPlugin_copy(PRESTypePluginEndpointData endpointData, void *destination,
                                               const void *source);
void *DDS_PublicationBuiltinTopicDataPlugin_getSample(PRESTypePluginEndpointData endpointData, void **handle);
void DDS_PublicationBuiltinTopicDataPlugin_returnSample(PRESTypePluginEndpointData endpointData, void *sample,
                                                        void *handle);

// ---- subscription ----

void DDS_SubscriptionBuiltinTopicData_initialize_with_namesI(DDS_SubscriptionBuiltinTopicData *self);
// The content filter property is left as it was.
DDS_ReturnCode_t DDS_SubscriptionBuiltinTopicData_copy_from_presentation_propertyI(
    DDS_SubscriptionBuiltinTopicData *self, const PRESPsRemoteReaderProperty *property);
bool DDS_SubscriptionBuiltinTopicDataTransform(void *sample, const void *discovered, void *endpointData);

PRESTypePlugin *DDS_SubscriptionBuiltinTopicDataPlugin_new(void);
void *DDS_SubscriptionBuiltinTopicDataPlugin_createSample(void);
void DDS_SubscriptionBuiltinTopicDataPlugin_destroySample(void *sample);
PRESTypePluginEndpointData DDS_SubscriptionBuiltinTopicDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    int isTopLevel, void *containerContext);
void DDS_SubscriptionBuiltinTopicDataPlugin_onEndpointDetached(PRESTypePluginEndpointData endpointData);
int DDS_SubscriptionBuiltinTopicDataPlugin_copy(PRESTypePluginEndpointData endpointData, void *destination,
                                                const void *source);
void *DDS_SubscriptionBuiltinTopicDataPlugin_getSample(PRESTypePluginEndpointData endpointData,
                                                       void **handle);
void DDS_SubscriptionBuiltinTopicDataPlugin_returnSample(PRESTypePluginEndpointData endpointData,
                                                         void *sample, void *handle);

// ---- what the publication and subscription records share ----

// A name into a sample's own buffer of 255 characters; false for a missing buffer or source
// or a longer name (nothing copied).
bool DDSBuiltinEndpoint_copyName(char *destination, const char *source);
// The topic and type name buffers of 255 characters a pooled sample is given where it has none;
// a failed allocation logs message with topicLabel or typeLabel under methodName and leaves that
// name NULL.
void DDSBuiltinEndpoint_allocateNames(char **topicName, char **typeName, const char *methodName,
                                      const QAVLogMessageTemplate &message, const char *topicLabel,
                                      const char *typeLabel);
// A discovered name into a pooled sample's buffer: a missing buffer fails with missingMessage
// and missing, a longer name with "unmatched name max length", both logged under methodName;
// a missing source gives an empty name.
bool DDSBuiltinEndpoint_transformName(char *destination, const char *source, const char *methodName,
                                      const QAVLogMessageTemplate &missingMessage, const char *missing);
// The destination's type code replaced by a clone of the source's (none for none); false when
// the clone failed.
bool DDSBuiltinEndpoint_copyTypeCode(DDS_TypeCode **destination, const DDS_TypeCode *source);

// Copies partition, user, topic and group data; the name of the first that failed, or NULL.
template <typename Data>
const char *DDSBuiltinEndpoint_copyDataPolicies(Data *self, const Data *src) {
    if (DDS_PartitionQosPolicy_copy(&self->partition, &src->partition) == nullptr) {
        return "partition";
    }
    if (DDS_UserDataQosPolicy_copy(&self->user_data, &src->user_data) == nullptr) {
        return "user_data";
    }
    if (DDS_TopicDataQosPolicy_copy(&self->topic_data, &src->topic_data) == nullptr) {
        return "topic_data";
    }
    if (DDS_GroupDataQosPolicy_copy(&self->group_data, &src->group_data) == nullptr) {
        return "group_data";
    }
    return nullptr;
}

// The limits both endpoint records read from the reader's properties under the same names.
template <typename Pools>
void DDSBuiltinEndpoint_readCommonLimits(Pools *e, const PRESTypePluginEndpointInfo *info) {
    e->topicDataMaxLength = DISCBuiltinTopicDataPlugin_readLimit(info, "DiscBuiltinTopicDataMaxLength");
    e->groupDataMaxLength = DISCBuiltinTopicDataPlugin_readLimit(info, "DiscBuiltinTopicGroupDataMaxLength");
    e->userDataMaxLength = DISCBuiltinTopicDataPlugin_readLimit(info, "DiscBuiltinUserDataMaxLength");
    e->partitionMaxLength = DISCBuiltinTopicDataPlugin_readLimit(info, "DiscBuiltinPartitionMaxLength");
    e->maxPartitions = DISCBuiltinTopicDataPlugin_readLimit(info, "DiscBuiltinMaxPartitions");
    e->typeCodeMaxLength = DISCBuiltinTopicDataPlugin_readLimit(info, "DiscBuiltinTypeCodeMaxLength");
    e->propertyListMaxLength = DISCBuiltinTopicDataPlugin_readLimit(info, "DiscBuiltinPropertyListMaxLength");
    e->propertyStringMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(info, "DiscBuiltinPropertyStringMaxLength");
}

// How one endpoint record is sized and which pools it holds.
template <typename Pools>
struct DDSBuiltinEndpointPoolsType {
    void (*readLimits)(Pools *e, const PRESTypePluginEndpointInfo *info);
    int32_t (*poolSpecs)(Pools *e, DDSBuiltinTopicPoolSpec *specs);  // at most PoolCount
    PRESTypePluginDefaultCreateFunction createSample;
    PRESTypePluginDefaultDestroyFunction destroySample;
    const char *attachName;
};

// The endpoint attach of a publication or subscription reader: the record, its limits and its
// pools; NULL (nothing left behind) on failure.
template <typename Pools, int32_t PoolCount>
PRESTypePluginEndpointData DDSBuiltinEndpoint_attach(const DDSBuiltinEndpointPoolsType<Pools> &type,
                                                     PRESTypePluginParticipantData participantData,
                                                     const PRESTypePluginEndpointInfo *endpointInfo) {
    Pools *e = nullptr;
    if (endpointInfo == nullptr || QAVOsapiHeap_allocateStructure(&e, Pools) == nullptr) {
        return nullptr;
    }
    type.readLimits(e, endpointInfo);
    DDSBuiltinTopicPoolSpec specs[PoolCount];
    const int32_t count = type.poolSpecs(e, specs);
    if (!DDSBuiltinTopicPlugin_attach(&e->base, participantData, endpointInfo, type.createSample,
                                      type.destroySample, specs, count, type.attachName)) {
        DDSBuiltinTopicPlugin_detach(&e->base, specs, count);
        QAVOsapiHeap_freeStructure(e);
        return nullptr;
    }
    return e;
}

template <typename Pools, int32_t PoolCount>
void DDSBuiltinEndpoint_detach(const DDSBuiltinEndpointPoolsType<Pools> &type,
                               PRESTypePluginEndpointData endpointData) {
    auto *e = static_cast<Pools *>(endpointData);
    if (e == nullptr) {
        return;
    }
    DDSBuiltinTopicPoolSpec specs[PoolCount];
    const int32_t count = type.poolSpecs(e, specs);
    DDSBuiltinTopicPlugin_detach(&e->base, specs, count);
    QAVOsapiHeap_freeStructure(e);
}

// ---- lending, shared by the two converters ----
// Each logs under methodName with the labels its caller gives, and returns false on failure.

// The texts of one octet-data member: the missing pool, the unmatched length, the buffer that
// could not be had, and the conversion.
struct DDSBuiltinOctetsLabels {
    const char *nullPool;
    const char *unmatched;
    const char *outOfResources;
    const char *member;
};
// User, group or topic data: a non-empty source borrows a buffer of pool (octetMaxLength
// octets) and is copied into it; an empty one leaves value empty.
bool DDSBuiltinTopic_lendOctets(DDS_OctetSeq *value, const PRESSequenceOctet *source,
                                REDAFastBufferPool *pool, const DDSBuiltinOctetsLabels &labels,
                                const char *methodName);
// The names joined by ',': a pointer buffer (maxPartitions names) and a strings buffer
// (partitionMaxLength characters with the terminator) lent to the name list.
bool DDSBuiltinTopic_lendPartition(DDS_PartitionQosPolicy *partition, const PRESPartitionQosPolicy *source,
                                   REDAFastBufferPool *ptrPool, REDAFastBufferPool *stringsPool,
                                   int32_t maxPartitions, const char *methodName);
// A serialized type code into a type code buffer; one longer than the buffers is dropped with a
// warning (typeCode NULL, true).
bool DDSBuiltinTopic_lendTypeCode(DDS_TypeCode **typeCode, const DDS_TypeCode *source,
                                  REDAFastBufferPool *pool, const char *methodName);
// The property list into a property buffer of listMaxLength entries; the names and values are
// allocated by the conversion and freed when the sample is returned.
bool DDSBuiltinTopic_lendProperty(DDS_PropertyQosPolicy *property, const PRESSequenceProperty *source,
                                  REDAFastBufferPool *pool, int32_t listMaxLength, const char *nullBuffer,
                                  const char *methodName);
// The texts of one locator list member.
struct DDSBuiltinLocatorsLabels {
    const char *nullPool;
    const char *unmatched;
    const char *outOfResources;
    const char *loan;
    const char *member;
};
// The labels of the user, topic and group data and the unicast locators of either record.
extern const DDSBuiltinOctetsLabels DDS_USER_DATA_LABELS;
extern const DDSBuiltinOctetsLabels DDS_TOPIC_DATA_LABELS;
extern const DDSBuiltinOctetsLabels DDS_GROUP_DATA_LABELS;
extern const DDSBuiltinLocatorsLabels DDS_UNICAST_LABELS;
bool DDSBuiltinTopic_lendLocators(DDS_LocatorSeq *locators, const PRESLocatorQosPolicy *source,
                                  REDAFastBufferPool *pool, const DDSBuiltinLocatorsLabels &labels,
                                  const char *methodName);

// The GUID's words as a key, and as the API's sixteen octets (each word most significant
// octet first).
void DDSBuiltinTopic_keyFromGuid(DDS_BuiltinTopicKey_t *key, const MIGGuid &guid);
void DDSBuiltinTopic_octetsFromGuid(DDS_GUID_t *octets, const MIGGuid &guid);

// An application's record from a remote endpoint's property: the owned octets or locators grow
// to what the view holds, then take it. DDS_RETCODE_OK or DDS_RETCODE_ERROR.
DDS_ReturnCode_t DDSBuiltinTopic_octetsFromView(DDS_OctetSeq *value, const PRESSequenceOctet *view);
DDS_ReturnCode_t DDSBuiltinTopic_locatorsFromList(DDS_LocatorSeq *locators, const PRESLocatorQosPolicy *list);

// The way back: a lent buffer is unloaned and returned to its pool; an owned member is left.
void DDSBuiltinTopic_returnOctets(DDS_OctetSeq *value, REDAFastBufferPool *pool);
void DDSBuiltinTopic_returnPartition(DDS_PartitionQosPolicy *partition, REDAFastBufferPool *ptrPool,
                                     REDAFastBufferPool *stringsPool);
void DDSBuiltinTopic_returnTypeCode(DDS_TypeCode **typeCode, REDAFastBufferPool *pool);
void DDSBuiltinTopic_returnProperty(DDS_PropertyQosPolicy *property, REDAFastBufferPool *pool);
void DDSBuiltinTopic_returnLocators(DDS_LocatorSeq *locators, REDAFastBufferPool *pool);

// The pools' buffer callbacks for locator buffers: the first
// DDS_BUILTIN_TOPIC_LOCATOR_BUFFER_COUNT locators are initialized with the buffer and finalized
// with it (every locator buffer holds at least that many).
void DDSBuiltinTopic_initializeLocatorBuffer(void *buffer, void *parameter);
void DDSBuiltinTopic_finalizeLocatorBuffer(void *buffer, void *parameter);
