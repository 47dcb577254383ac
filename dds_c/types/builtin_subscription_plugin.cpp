// The subscription built-in topic's converter from discovery data and its type plug-in.
//
// As for publications: the converter fills a pooled sample in place under the built-in reader's
// exclusive area, every variable-length member in a buffer of this endpoint data's pools, and
// stops at the first member that does not fit, leaving what it lent for the sample's return. A
// reader's content filter takes two buffers: one for its strings, laid one after the other, and
// one for the pointers to its expression parameters.

#include <algorithm>
#include <cstring>

#include "dds_c/participant/version_internal.h"
#include "dds_c/qos/filter_property_presentation.h"
#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/types/builtin_publication_plugin.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "disc/builtin/type_plugins.h"
#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"

namespace {

// Turns a discovered subscription into a built-in topic sample and supplies the type plug-in table
// through which such samples are obtained, copied and returned. Attaching an endpoint reads its
// limits and derives one pool spec per kind of buffer from them. The conversion then runs as a
// chain of helpers over one sample, taking buffers from those pools through the endpoint data.
// Returning the sample reverses this: lent buffers go back to their pools first, the sample itself
// last. A conversion that gives up halfway depends on that same return for its cleanup, so a
// buffer that was taken must stay reachable from the sample.
const char *const DDS_SUBSCRIPTION_TRANSFORM_NAME = "DDS_SubscriptionBuiltinTopicDataTransform";

using SubscriptionPools = DDS_SubscriptionBuiltinTopicDataPluginEndpointData;

// Fixes the submodule and the method name, so the helpers in this namespace pass just a level, a
// template and a subject. It is called directly for an exhausted pool, which is logged as a
// warning; refusals go through DDSSubscriptionTransform_fail as errors.
void DDSSubscriptionTransform_log(uint32_t level, const QAVLogMessageTemplate &message, const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, level, DDS_SUBSCRIPTION_TRANSFORM_NAME, &message, what);
}

// The result is false on every call, so that a helper can log and leave the conversion chain in a
// single return statement.
bool DDSSubscriptionTransform_fail(const QAVLogMessageTemplate &message, const char *what) {
    DDSSubscriptionTransform_log(QAVLog_LEVEL_ERROR, message, what);
    return false;
}

// Fills the three keys and then the two names. No pool is passed for the names, unlike for the
// other variable-length members, and a name that cannot be transformed ends the whole conversion
// here, before any pool buffer has been taken.
bool DDSSubscriptionTransform_keys(DDS_SubscriptionBuiltinTopicData *s,
                                   const DISCBuiltinTopicSubscriptionData *d) {
    DDSBuiltinTopic_keyFromGuid(&s->key, d->endpointGuid);
    DDSBuiltinTopic_keyFromGuid(&s->participant_key, d->participantGuid);
    // The subscriber's key is the participant's key with the element at index 3 replaced by the
    // group's entity id, so participant_key must already be set. With a participant key of {1, 2,
    // 3, 4} and a group entity id of 9, the subscriber key becomes {1, 2, 3, 9}.
    s->subscriber_key = s->participant_key;
    s->subscriber_key.value[3] = d->parameter->groupEntityId;
    return DDSBuiltinEndpoint_transformName(s->topic_name, d->parameter->topicName,
                                            DDS_SUBSCRIPTION_TRANSFORM_NAME, DDS_LOG_FAILURE_s,
                                            "NULL topic name") &&
           DDSBuiltinEndpoint_transformName(s->type_name, d->parameter->typeName,
                                            DDS_SUBSCRIPTION_TRANSFORM_NAME, DDS_LOG_FAILURE_s,
                                            "NULL type name");
}

// Converts the fixed-size policies straight into the sample, without touching a pool. The first
// conversion that returns nonzero stops the function; policies converted before it keep their new
// values, and those after it keep whatever the sample held, so a sample whose conversion failed
// must not be read as a whole.
bool DDSSubscriptionTransform_policies(DDS_SubscriptionBuiltinTopicData *s,
                                       const DISCSubscriptionParameter *p) {
    if (DDS_DurabilityQosPolicy_from_presentation_qos_policy(&s->durability, &p->durability) != 0) {
        return DDSSubscriptionTransform_fail(DDS_LOG_GET_FAILURE_s, "durability");
    }
    // The two durations have no result that is checked here, so neither of them can stop the
    // conversion.
    DDS_Duration_from_clock_time(&s->deadline.period, &p->deadline);
    DDS_Duration_from_clock_time(&s->latency_budget.duration, &p->latencyBudget);
    if (LivelinessQosPolicy_from_presentation_qos_policy(&s->liveliness, &p->liveliness) != 0) {
        return DDSSubscriptionTransform_fail(DDS_LOG_GET_FAILURE_s, "liveliness");
    }
    if (DDS_ReliabilityQosPolicy_from_presentation_qos_policy(&s->reliability, &p->reliability) != 0) {
        return DDSSubscriptionTransform_fail(DDS_LOG_GET_FAILURE_s, "reliability");
    }
    if (OwnershipQosPolicy_from_presentation_qos_policy(&s->ownership, &p->ownership) != 0) {
        return DDSSubscriptionTransform_fail(DDS_LOG_GET_FAILURE_s, "ownership");
    }
    if (DDS_DestinationOrderQosPolicy_from_presentation_qos_policy(&s->destination_order,
                                                                   &p->destinationOrder) != 0) {
        return DDSSubscriptionTransform_fail(DDS_LOG_GET_FAILURE_s, "destination_order");
    }
    return true;
}

// Of the two policies, just the presentation policy can fail the conversion. The caller runs this
// step after the user data has been lent, so a failure here already leaves a buffer for the
// sample's return to give back.
bool DDSSubscriptionTransform_group(DDS_SubscriptionBuiltinTopicData *s, const DISCSubscriptionParameter *p) {
    DDS_TimeBasedFilterQosPolicy_from_presentation_qos_policy(&s->time_based_filter, &p->timeBasedFilter);
    if (PresentationQosPolicy_from_presentation_qos_policy(&s->presentation, &p->presentation) != 0) {
        return DDSSubscriptionTransform_fail(DDS_LOG_GET_FAILURE_s, "presentation");
    }
    return true;
}

const DDSBuiltinLocatorsLabels DDS_MULTICAST_LABELS = {
    "NULL multicastcastLocatorsPool", "unmatched multicastcast locators max length", "multicast locators",
    "loan multicast_locators", "multicast_locator"};

// Null and the empty string count alike as "not given", which lets the filter code below test its
// strings in one way. The null test has to come first, because the second test reads the first
// character.
bool DDSSubscriptionTransform_isSet(const char *text) {
    return text != nullptr && text[0] != '\0';
}

// The strings buffer, when the filter names a content-filtered topic; it is lent through the
// property's first string, where the conversion lays the strings out.
bool DDSSubscriptionTransform_lendFilterStrings(DDS_ContentFilterProperty_t *filter,
                                                const PRESContentFilterProperty &source,
                                                const SubscriptionPools *pools) {
    // Without a topic name no buffer is taken and the step still succeeds. Whether the filter as a
    // whole can be accepted is decided later, by the conversion in
    // DDSSubscriptionTransform_contentFilter.
    if (!DDSSubscriptionTransform_isSet(source.contentFilteredTopicName)) {
        return true;
    }
    if (pools->contentFilterPropertyPool == nullptr) {
        return DDSSubscriptionTransform_fail(DDS_LOG_FAILURE_s, "NULL contentFilterTopicNamePool");
    }
    // The length comes from the discovered data, so it is checked against the real buffer size
    // before the conversion is told to use it. With buffers of 256 bytes, a length of 256 passes,
    // while 257 and -1 are refused. The check precedes getBuffer, so a refusal has nothing to give
    // back.
    if (source.length < 0 ||
        source.length > REDAFastBufferPool_getBufferSize(pools->contentFilterPropertyPool)) {
        return DDSSubscriptionTransform_fail(DDS_LOG_FAILURE_s,
                                             "unmatched content filter property max length");
    }
    char *buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(pools->contentFilterPropertyPool));
    if (buffer == nullptr) {
        // A pool with no free buffer is a shortage at run time and not a mismatch of limits, hence
        // the warning level. The conversion still ends with false.
        DDSSubscriptionTransform_log(QAVLog_LEVEL_WARNING, DDS_LOG_OUT_OF_RESOURCES_s,
                                     "content filter properties");
        return false;
    }
    // The buffer may hold text from an earlier sample. Terminating it at once makes the name read
    // as empty until the conversion writes the real strings. Storing the pointer in the filter is
    // what allows DDSSubscriptionPlugin_returnContentFilter to find the buffer, even when a later
    // step fails.
    buffer[0] = '\0';
    filter->content_filtered_topic_name = buffer;
    return true;
}

// Lends the array of pointers for the expression parameters, not their text. The buffer is needed
// only when there is at least one parameter, so a filter without parameters passes even if the
// pointer pool does not exist.
bool DDSSubscriptionTransform_lendFilterParameters(DDS_ContentFilterProperty_t *filter,
                                                   const PRESContentFilterProperty &source,
                                                   const SubscriptionPools *pools) {
    // Resetting the length before the early return makes a filter with no parameters show an empty
    // list, not entries left from before.
    DDS_StringSeq_set_length(&filter->expression_parameters, 0);
    if (source.parameterCount < 1) {
        return true;
    }
    if (pools->expressionParametersPtrPool == nullptr) {
        return DDSSubscriptionTransform_fail(DDS_LOG_FAILURE_s, "NULL expressionParametersPtrPool");
    }
    // Each buffer of this pool is sized in DDSSubscriptionPlugin_poolSpecs for exactly this
    // constant number of pointers, so a larger count would run past its end. The constant must
    // stay the same in both places and in the loan below.
    if (source.parameterCount > DDS_BUILTIN_TOPIC_EXPRESSION_PARAMETER_BUFFER_COUNT) {
        return DDSSubscriptionTransform_fail(DDS_LOG_FAILURE_s, "unmatched expression parameters max length");
    }
    char **buffer = static_cast<char **>(REDAFastBufferPool_getBuffer(pools->expressionParametersPtrPool));
    if (buffer == nullptr) {
        DDSSubscriptionTransform_log(QAVLog_LEVEL_WARNING, DDS_LOG_OUT_OF_RESOURCES_s,
                                     "content filter parameters");
        return false;
    }
    // The loan starts at length 0 with the full capacity, so none of the stale pointers in the
    // buffer count as parameters yet.
    if (!DDS_StringSeq_loan_contiguous(&filter->expression_parameters, buffer, 0,
                                       DDS_BUILTIN_TOPIC_EXPRESSION_PARAMETER_BUFFER_COUNT)) {
        // After a refused loan the sequence does not hold the buffer, and the sample's return
        // could not find it. It therefore has to go back to the pool here, unlike buffers that are
        // already attached to the sample.
        REDAFastBufferPool_returnBuffer(pools->expressionParametersPtrPool, buffer);
        return DDSSubscriptionTransform_fail(DDS_LOG_FAILURE_s, "loan expression_parameters");
    }
    return true;
}

// Lends both buffers first and converts afterwards, since the conversion writes into what was
// lent. If the second loan or the conversion fails, the strings buffer stays attached to the
// filter and goes back with the sample.
bool DDSSubscriptionTransform_contentFilter(DDS_SubscriptionBuiltinTopicData *s,
                                            const DISCSubscriptionParameter *p,
                                            const SubscriptionPools *pools) {
    const PRESContentFilterProperty &source = p->contentFilterProperty;
    DDS_ContentFilterProperty_t *filter = &s->content_filter_property;
    // Any one of the four strings or a positive parameter count makes the filter present. An
    // expression given without a topic name, for example, still counts as present, so it reaches
    // the conversion and is not silently dropped.
    const bool present = DDSSubscriptionTransform_isSet(source.contentFilteredTopicName) ||
                         DDSSubscriptionTransform_isSet(source.relatedTopicName) ||
                         DDSSubscriptionTransform_isSet(source.filterClassName) ||
                         DDSSubscriptionTransform_isSet(source.filterExpression) || source.parameterCount > 0;
    // Nothing is written for an absent filter, so the sample must arrive with a clean one.
    // DDSSubscriptionPlugin_returnContentFilter provides for this by clearing the four string
    // pointers whenever a sample is returned.
    if (!present) {
        return true;
    }
    if (!DDSSubscriptionTransform_lendFilterStrings(filter, source, pools) ||
        !DDSSubscriptionTransform_lendFilterParameters(filter, source, pools)) {
        return false;
    }
    // Without the strings buffer there is nowhere to put the filter: the conversion refuses it.
    if (DDS_ContentFilterProperty_from_presentation_qos_policy_w_loansI(filter, &source, source.length) !=
        0) {
        return DDSSubscriptionTransform_fail(DDS_LOG_GET_FAILURE_s, "content_filter_property");
    }
    return true;
}

bool DDSSubscriptionTransform_locators(DDS_SubscriptionBuiltinTopicData *s,
                                       const DISCSubscriptionParameter *p, const SubscriptionPools *pools) {
    // An endpoint that uses defaulted locators shows an empty unicast list and takes no buffer
    // from the unicast pool. The flag has no effect on the multicast locators, which are lent in
    // either case.
    if (p->endpointLocatorsDefaulted != 0) {
        DDS_LocatorSeq_set_length(&s->unicast_locators, 0);
    } else if (!DDSBuiltinTopic_lendLocators(&s->unicast_locators, &p->unicastLocators,
                                             pools->unicastLocatorsPool, DDS_UNICAST_LABELS,
                                             DDS_SUBSCRIPTION_TRANSFORM_NAME)) {
        return false;
    }
    return DDSBuiltinTopic_lendLocators(&s->multicast_locators, &p->multicastLocators,
                                        pools->multicastLocatorsPool, DDS_MULTICAST_LABELS,
                                        DDS_SUBSCRIPTION_TRANSFORM_NAME);
}

// Runs last in the chain and needs no pool. The service kind is the one conversion that can fail
// here, at a point where all the buffers for the sample have already been lent.
bool DDSSubscriptionTransform_endpoint(DDS_SubscriptionBuiltinTopicData *s,
                                       const DISCSubscriptionParameter *p) {
    DDSBuiltinTopic_octetsFromGuid(&s->virtual_guid, p->vendorGuid);
    if (DDS_ServiceQosPolicy_from_presentation_qos_policy(&s->service, &p->serviceKind) != 0) {
        return DDSSubscriptionTransform_fail(DDS_LOG_GET_FAILURE_s, "service");
    }
    // Both two-part numbers arrive packed in one integer with the first part in the higher byte. A
    // protocolVersion of 0x0203 gives major 2 and minor 3; a vendorId of 0x0102 gives the octets 1
    // and 2.
    s->protocol_version.major = static_cast<DDS_Octet>(p->protocolVersion >> 8);
    s->protocol_version.minor = static_cast<DDS_Octet>(p->protocolVersion & 0xff);
    s->vendor_id.vendorId[0] = static_cast<DDS_Octet>(p->vendorId >> 8);
    s->vendor_id.vendorId[1] = static_cast<DDS_Octet>(p->vendorId & 0xff);
    DDS_ProductVersion_from_presentation(&s->product_version, &p->productVersion);
    // The source flags are integers in which any nonzero value means set. They are mapped to the
    // two DDS boolean constants, so that a flag of 4, say, does not reach the sample as 4.
    s->disable_positive_acks = p->vendorFlag != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    s->expects_inline_qos = p->expectsInlineQos != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    s->receive_queue_size = p->receiveQueueSize;
    s->has_unknown_parameters = p->unsupportedParameterFlag != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    return true;
}

}  // namespace

// The && chain is the control flow: the steps run in the written order and the first false skips
// the rest. On false the sample is partly filled and may hold buffers, so it must still go through
// returnSample. A null endpointData is logged with the same text as null discovery data.
bool DDS_SubscriptionBuiltinTopicDataTransform(void *sample, const void *discovered, void *endpointData) {
    auto *s = static_cast<DDS_SubscriptionBuiltinTopicData *>(sample);
    const auto *d = static_cast<const DISCBuiltinTopicSubscriptionData *>(discovered);
    const auto *pools = static_cast<const SubscriptionPools *>(endpointData);
    if (s == nullptr || d == nullptr || d->parameter == nullptr || pools == nullptr) {
        return DDSSubscriptionTransform_fail(DDS_LOG_BAD_PARAMETER_s,
                                             s == nullptr ? "sample" : "discovered data");
    }
    const DISCSubscriptionParameter *p = d->parameter;
    const char *method = DDS_SUBSCRIPTION_TRANSFORM_NAME;
    return DDSSubscriptionTransform_keys(s, d) && DDSSubscriptionTransform_policies(s, p) &&
           DDSBuiltinTopic_lendOctets(&s->user_data.value, &p->userData, pools->userDataPool,
                                      DDS_USER_DATA_LABELS, method) &&
           DDSSubscriptionTransform_group(s, p) &&
           DDSBuiltinTopic_lendPartition(&s->partition, &p->partition, pools->partitionPtrPool,
                                         pools->partitionStringsPool, pools->maxPartitions, method) &&
           DDSBuiltinTopic_lendOctets(&s->topic_data.value, &p->topicData, pools->topicDataPool,
                                      DDS_TOPIC_DATA_LABELS, method) &&
           DDSBuiltinTopic_lendOctets(&s->group_data.value, &p->groupData, pools->groupDataPool,
                                      DDS_GROUP_DATA_LABELS, method) &&
           DDSBuiltinTopic_lendTypeCode(&s->type_code, p->typeCode, pools->typeCodePool, method) &&
           DDSSubscriptionTransform_locators(s, p, pools) &&
           DDSSubscriptionTransform_contentFilter(s, p, pools) &&
           DDSBuiltinTopic_lendProperty(&s->property, &p->property, pools->propertyPool,
                                        pools->propertyListMaxLength, "NULL property buffer", method) &&
           DDSSubscriptionTransform_endpoint(s, p);
}

// ---- the type plug-in ----

namespace {

const char *const DDS_SUBSCRIPTION_ATTACH_NAME = "DDS_SubscriptionBuiltinTopicDataPlugin_onEndpointAttached";

// Also the template argument for attach and detach, so it has to change together with the table in
// DDSSubscriptionPlugin_poolSpecs.
constexpr int32_t DDS_SUBSCRIPTION_POOL_COUNT = 11;

// Derives the pool specs from the limits stored in the endpoint data, so those limits must have
// been read before. Each spec points at the pool field inside e, which ties the specs to this one
// object. The caller's array needs room for all 11 entries.
int32_t DDSSubscriptionPlugin_poolSpecs(SubscriptionPools *e, DDSBuiltinTopicPoolSpec *specs) {
    // A property buffer holds the text plus one entry per property, each counted at no less than
    // 14 bytes. If the structure takes 16 bytes, a string limit of 1000 and a list limit of 10
    // give 1000 + 16 * 10 = 1160 bytes. The entry is 64-bit, so the product is computed in 64
    // bits.
    const int64_t entry = std::max<int64_t>(14, static_cast<int64_t>(sizeof(DDS_Property_t)));
    const int64_t propertyBuffer = e->propertyStringMaxLength + entry * e->propertyListMaxLength;
    const int64_t locatorBuffer =
        DDS_BUILTIN_TOPIC_LOCATOR_BUFFER_COUNT * static_cast<int64_t>(sizeof(DDS_Locator_t));
    // Both filter pools exist only when filters can be received at all.
    const bool filters = e->contentFilterPropertyMaxLength >= 1;
    // Alignment follows the content: 1 for raw octets and text, the element's own alignment for
    // arrays of pointers, properties and locators. Just the two locator pools carry functions to
    // initialize and finalize their buffers. With a filter limit of 0, both filter entries get
    // size 0.
    const DDSBuiltinTopicPoolSpec all[] = {
        {&e->userDataPool, e->userDataMaxLength, 1, "user data pool", nullptr, nullptr, 0},
        {&e->groupDataPool, e->groupDataMaxLength, 1, "group data pool", nullptr, nullptr, 0},
        {&e->topicDataPool, e->topicDataMaxLength, 1, "topic data pool", nullptr, nullptr, 0},
        {&e->partitionPtrPool, static_cast<int64_t>(e->maxPartitions) * static_cast<int64_t>(sizeof(char *)),
         alignof(char *), "partition string ptr pool", nullptr, nullptr, 0},
        {&e->partitionStringsPool, e->partitionMaxLength, 1, "partition strings pool", nullptr, nullptr, 0},
        {&e->typeCodePool, e->typeCodeMaxLength, 4, "type code pool", nullptr, nullptr, 0},
        {&e->propertyPool, propertyBuffer, alignof(DDS_Property_t), "property pool", nullptr, nullptr, 0},
        {&e->unicastLocatorsPool, locatorBuffer, alignof(DDS_Locator_t), "unicast locators pool",
         &DDSBuiltinTopic_initializeLocatorBuffer, &DDSBuiltinTopic_finalizeLocatorBuffer, 0},
        {&e->multicastLocatorsPool, locatorBuffer, alignof(DDS_Locator_t), "multicast locators pool",
         &DDSBuiltinTopic_initializeLocatorBuffer, &DDSBuiltinTopic_finalizeLocatorBuffer, 0},
        {&e->contentFilterPropertyPool, filters ? e->contentFilterPropertyMaxLength : 0, 1,
         "content filter property pool", nullptr, nullptr, 0},
        {&e->expressionParametersPtrPool,
         filters ? DDS_BUILTIN_TOPIC_EXPRESSION_PARAMETER_BUFFER_COUNT * static_cast<int64_t>(sizeof(char *))
                 : 0,
         alignof(char *), "expression parameters ptr pool", nullptr, nullptr, 0},
    };
    const int32_t count = static_cast<int32_t>(sizeof(all) / sizeof(all[0]));
    // Stops the build when a pool is added to the table without raising the constant, because the
    // copy below would then write past an array sized by that constant.
    static_assert(sizeof(all) / sizeof(all[0]) == DDS_SUBSCRIPTION_POOL_COUNT, "one spec per pool");
    std::copy(all, all + count, specs);
    return count;
}

// The content filter limit is specific to subscriptions and is added to the common ones. It
// decides the size of both filter pools, so it must be known before the specs are built.
void DDSSubscriptionPlugin_readLimits(SubscriptionPools *e, const PRESTypePluginEndpointInfo *info) {
    DDSBuiltinEndpoint_readCommonLimits(e, info);
    e->contentFilterPropertyMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(info, "DiscBuiltinCFTPropertyMaxLength");
}

void DDSSubscriptionPlugin_returnContentFilter(DDS_ContentFilterProperty_t *filter,
                                               const SubscriptionPools *e) {
    DDS_StringSeq *parameters = &filter->expression_parameters;
    // A sequence that owns its memory never borrowed from the pool and is left alone. For a lent
    // one, the buffer pointer is fetched before the unloan, which ends the sequence's hold on it.
    if (!DDS_StringSeq_has_ownership(parameters)) {
        char **buffer = DDS_StringSeq_get_contiguous_bufferI(parameters);
        DDS_StringSeq_unloan(parameters);
        if (buffer != nullptr && e->expressionParametersPtrPool != nullptr) {
            REDAFastBufferPool_returnBuffer(e->expressionParametersPtrPool, buffer);
        }
    }
    // The strings buffer starts with the first string; the other three point into it.
    if (filter->content_filtered_topic_name != nullptr && e->contentFilterPropertyPool != nullptr) {
        REDAFastBufferPool_returnBuffer(e->contentFilterPropertyPool, filter->content_filtered_topic_name);
    }
    // Clearing the pointers keeps the next user of this sample from reading a buffer that now
    // belongs to the pool, and keeps a second return from handing the same buffer back twice.
    filter->content_filtered_topic_name = nullptr;
    filter->related_topic_name = nullptr;
    filter->filter_class_name = nullptr;
    filter->filter_expression = nullptr;
}

}  // namespace

void *DDS_SubscriptionBuiltinTopicDataPlugin_createSample(void) {
    DDS_SubscriptionBuiltinTopicData *sample = nullptr;
    if (QAVOsapiHeap_allocateStructure(&sample, DDS_SubscriptionBuiltinTopicData) == nullptr) {
        return nullptr;
    }
    DDS_SubscriptionBuiltinTopicData_initialize_with_namesI(sample);
    return sample;
}

// Accepts null. The record is finalized before its memory is released, since finalizing still
// needs to read the members.
void DDS_SubscriptionBuiltinTopicDataPlugin_destroySample(void *sample) {
    if (sample == nullptr) {
        return;
    }
    DDS_SubscriptionBuiltinTopicData_finalize(static_cast<DDS_SubscriptionBuiltinTopicData *>(sample));
    QAVOsapiHeap_freeStructure(sample);
}

namespace {

// Attach and detach both receive this one object, so the specs used to tear the pools down come
// from the same function as those that created them.
const DDSBuiltinEndpointPoolsType<SubscriptionPools> DDS_SUBSCRIPTION_POOLS_TYPE = {
    &DDSSubscriptionPlugin_readLimits, &DDSSubscriptionPlugin_poolSpecs,
    &DDS_SubscriptionBuiltinTopicDataPlugin_createSample,
    &DDS_SubscriptionBuiltinTopicDataPlugin_destroySample, DDS_SUBSCRIPTION_ATTACH_NAME};

}  // namespace

PRESTypePluginEndpointData DDS_SubscriptionBuiltinTopicDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    int /* isTopLevel */, void * /* containerContext */) {
    return DDSBuiltinEndpoint_attach<SubscriptionPools, DDS_SUBSCRIPTION_POOL_COUNT>(
        DDS_SUBSCRIPTION_POOLS_TYPE, participantData, endpointInfo);
}

void DDS_SubscriptionBuiltinTopicDataPlugin_onEndpointDetached(PRESTypePluginEndpointData endpointData) {
    DDSBuiltinEndpoint_detach<SubscriptionPools, DDS_SUBSCRIPTION_POOL_COUNT>(DDS_SUBSCRIPTION_POOLS_TYPE,
                                                                              endpointData);
}

// Reports success as 1 and failure as 0. The endpoint data is ignored, so no pool of the endpoint
// is handed to the record's copy.
int DDS_SubscriptionBuiltinTopicDataPlugin_copy(PRESTypePluginEndpointData /* endpointData */,
                                                void *destination, const void *source) {
    if (DDS_SubscriptionBuiltinTopicData_copy(
            static_cast<DDS_SubscriptionBuiltinTopicData *>(destination),
            static_cast<const DDS_SubscriptionBuiltinTopicData *>(source)) == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR,
                     "DDS_SubscriptionBuiltinTopicDataPlugin_copy", &DDS_LOG_COPY_FAILURE_s,
                     "subscription built-in topic data");
        return 0;
    }
    return 1;
}

void *DDS_SubscriptionBuiltinTopicDataPlugin_getSample(PRESTypePluginEndpointData endpointData,
                                                       void **handle) {
    return DDSBuiltinTopicPlugin_getSample(endpointData, handle,
                                           "DDS_SubscriptionBuiltinTopicDataPlugin_getSample");
}

// Also serves samples whose conversion stopped early, which is why every pooled member is visited
// whatever was lent. Each member must be paired with the pool it was lent from. The sample goes
// back last, because once returned it may be handed out again while its buffers were still being
// collected.
void DDS_SubscriptionBuiltinTopicDataPlugin_returnSample(PRESTypePluginEndpointData endpointData,
                                                         void *sample, void *handle) {
    auto *e = static_cast<SubscriptionPools *>(endpointData);
    auto *s = static_cast<DDS_SubscriptionBuiltinTopicData *>(sample);
    if (e == nullptr || s == nullptr) {
        return;
    }
    DDSBuiltinTopic_returnOctets(&s->user_data.value, e->userDataPool);
    DDSBuiltinTopic_returnOctets(&s->group_data.value, e->groupDataPool);
    DDSBuiltinTopic_returnOctets(&s->topic_data.value, e->topicDataPool);
    DDSBuiltinTopic_returnPartition(&s->partition, e->partitionPtrPool, e->partitionStringsPool);
    DDSBuiltinTopic_returnTypeCode(&s->type_code, e->typeCodePool);
    DDSBuiltinTopic_returnProperty(&s->property, e->propertyPool);
    DDSBuiltinTopic_returnLocators(&s->unicast_locators, e->unicastLocatorsPool);
    DDSBuiltinTopic_returnLocators(&s->multicast_locators, e->multicastLocatorsPool);
    DDSSubscriptionPlugin_returnContentFilter(&s->content_filter_property, e);
    DDSBuiltinTopicPlugin_returnSample(endpointData, sample, handle);
}

PRESTypePlugin *DDS_SubscriptionBuiltinTopicDataPlugin_new(void) {
    // Static storage keeps the slots valid after this function has returned.
    static const DDSBuiltinTopicPluginTypeSlots slots = {
        &DDS_SubscriptionBuiltinTopicDataPlugin_onEndpointAttached,
        &DDS_SubscriptionBuiltinTopicDataPlugin_onEndpointDetached,
        &DDS_SubscriptionBuiltinTopicDataPlugin_copy,
        &DDS_SubscriptionBuiltinTopicDataPlugin_getSample,
        &DDS_SubscriptionBuiltinTopicDataPlugin_returnSample,
        "DDS_SubscriptionBuiltinTopicData"};
    return DDSBuiltinTopicPlugin_newTable(&slots);
}
