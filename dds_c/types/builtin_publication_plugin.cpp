// The publication built-in topic's converter from discovery data and its type plug-in.
//
// The converter runs in the built-in reader's worker under the reader's exclusive area and fills
// a pooled sample in place: the names go into the sample's own 255-character buffers, every
// variable-length member borrows a buffer of this endpoint data's pools. It stops at the first
// member that does not fit; whatever it lent so far stays in the sample and goes back with it.

#include <algorithm>
#include <cstring>

#include "dds_c/dds_typecode.h"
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

// Turns a discovered writer's record into a DDS_PublicationBuiltinTopicData sample and supplies
// the plug-in table that creates, copies, lends out and takes back such samples. Attach reads the
// reader's limits into the endpoint data and derives the pool sizes from them, so the limits must
// be set before the pool specs are built. The transform then borrows buffers from those pools, and
// returnSample hands each one back to the pool it came from. Detach builds the same specs again
// from the stored limits to release the pools. Loaned sequences are how the return path tells a
// borrowed buffer from an owned one.
const char *const DDS_PUBLICATION_TRANSFORM_NAME = "DDS_PublicationBuiltinTopicDataTransform";

using PublicationPools = DDS_PublicationBuiltinTopicDataPluginEndpointData;

void DDSPublicationTransform_log(uint32_t level, const QAVLogMessageTemplate &message, const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, level, DDS_PUBLICATION_TRANSFORM_NAME, &message, what);
}

// Gives back false whatever it is passed, so a caller can log the error and fail in a single
// return statement.
bool DDSPublicationTransform_fail(const QAVLogMessageTemplate &message, const char *what) {
    DDSPublicationTransform_log(QAVLog_LEVEL_ERROR, message, what);
    return false;
}

// Fills the three keys, then the two names. The && means that a topic name that fails leaves the
// type name untouched. A name missing from the record becomes an empty string, while a missing
// buffer in the sample or a name that is too long is a failure.
bool DDSPublicationTransform_keys(DDS_PublicationBuiltinTopicData *s,
                                  const DISCBuiltinTopicPublicationData *d) {
    DDSBuiltinTopic_keyFromGuid(&s->key, d->endpointGuid);
    DDSBuiltinTopic_keyFromGuid(&s->participant_key, d->participantGuid);
    // A publisher shares its participant's GUID prefix, so its key is the participant's with only
    // the last word replaced. Participant words {1, 2, 3, 0x1c1} and group entity id 0x80000008
    // give {1, 2, 3, 0x80000008}.
    s->publisher_key = s->participant_key;
    s->publisher_key.value[3] = d->parameter->groupEntityId;
    return DDSBuiltinEndpoint_transformName(s->topic_name, d->parameter->topicName,
                                            DDS_PUBLICATION_TRANSFORM_NAME, DDS_LOG_BAD_PARAMETER_s,
                                            "NULL topic name") &&
           DDSBuiltinEndpoint_transformName(s->type_name, d->parameter->typeName,
                                            DDS_PUBLICATION_TRANSFORM_NAME, DDS_LOG_BAD_PARAMETER_s,
                                            "NULL type name");
}

// Converts the fixed-size policies, which need no pool. Conversions that report a status stop the
// transform when it is not zero, and the label names the policy in the log. The clock time
// conversions are called without looking at a result. Members set before a failure keep their new
// values.
bool DDSPublicationTransform_policies(DDS_PublicationBuiltinTopicData *s, const DISCPublicationParameter *p) {
    s->type_max_size_serialized = p->typeMaxSizeSerialized;
    if (DDS_DurabilityQosPolicy_from_presentation_qos_policy(&s->durability, &p->durability) != 0) {
        return DDSPublicationTransform_fail(DDS_LOG_GET_FAILURE_s, "durability");
    }
    if (DDS_DurabilityServiceQosPolicy_from_presentation_qos_policy(&s->durability_service,
                                                                    &p->durabilityService) != 0) {
        return DDSPublicationTransform_fail(DDS_LOG_GET_FAILURE_s, "durability_service");
    }
    DDS_Duration_from_clock_time(&s->deadline.period, &p->deadline);
    DDS_Duration_from_clock_time(&s->latency_budget.duration, &p->latencyBudget);
    if (LivelinessQosPolicy_from_presentation_qos_policy(&s->liveliness, &p->liveliness) != 0) {
        return DDSPublicationTransform_fail(DDS_LOG_GET_FAILURE_s, "liveliness");
    }
    if (DDS_ReliabilityQosPolicy_from_presentation_qos_policy(&s->reliability, &p->reliability) != 0) {
        return DDSPublicationTransform_fail(DDS_LOG_GET_FAILURE_s, "reliability");
    }
    DDS_Duration_from_clock_time(&s->lifespan.duration, &p->lifespan);
    return true;
}

// Second batch of fixed-size policies, run after the user data has been lent. It follows the same
// rule as the first batch: a nonzero status logs the policy's name and ends the transform.
bool DDSPublicationTransform_group(DDS_PublicationBuiltinTopicData *s, const DISCPublicationParameter *p) {
    if (OwnershipQosPolicy_from_presentation_qos_policy(&s->ownership, &p->ownership) != 0) {
        return DDSPublicationTransform_fail(DDS_LOG_GET_FAILURE_s, "ownership");
    }
    s->ownership_strength.value = p->ownershipStrength;
    if (DDS_DestinationOrderQosPolicy_from_presentation_qos_policy(&s->destination_order,
                                                                   &p->destinationOrder) != 0) {
        return DDSPublicationTransform_fail(DDS_LOG_GET_FAILURE_s, "destination_order");
    }
    if (PresentationQosPolicy_from_presentation_qos_policy(&s->presentation, &p->presentation) != 0) {
        return DDSPublicationTransform_fail(DDS_LOG_GET_FAILURE_s, "presentation");
    }
    return true;
}


// One filter's locators into a buffer of the filter locators pool.
bool DDSPublicationTransform_lendFilterLocators(DDS_LocatorFilter_t *filter, const PRESLocatorFilter &entry,
                                                const PublicationPools *pools) {
    // A filter without locators borrows nothing and still succeeds. Its sequence stays as the
    // initialization left it, so the way back finds no loan there.
    if (entry.locators.count < 1) {
        return true;
    }
    // The capacity comes from the pool's real buffer size, rounded down to whole locators, so it
    // follows whatever size the pool specs chose. If buffers hold 4 locators, a filter announcing
    // 5 is refused before a buffer is taken.
    const int32_t capacity =
        static_cast<int32_t>(REDAFastBufferPool_getBufferSize(pools->locatorFilterLocatorsPool) /
                             static_cast<int32_t>(sizeof(DDS_Locator_t)));
    if (entry.locators.count > capacity || entry.locators.count > PRES_LOCATOR_QOS_POLICY_MAX_COUNT) {
        return DDSPublicationTransform_fail(DDS_LOG_FAILURE_s,
                                            "unmatche locators max length in locatorFilter");
    }
    void *buffer = REDAFastBufferPool_getBuffer(pools->locatorFilterLocatorsPool);
    if (buffer == nullptr) {
        // An exhausted pool is logged as a warning, not as an error like the length mismatch
        // above, yet it ends the transform just the same.
        DDSPublicationTransform_log(QAVLog_LEVEL_WARNING, DDS_LOG_OUT_OF_RESOURCES_s,
                                    "locatorFilter locators data");
        return false;
    }
    // The loan starts at length 0 with the whole capacity as its maximum; the locators themselves
    // are not written here but left to the policy conversion that runs once all filters have their
    // buffers.
    if (!DDS_LocatorSeq_loan_contiguous(&filter->locators, static_cast<DDS_Locator_t *>(buffer), 0,
                                        capacity)) {
        // After a failed loan the sequence does not refer to the buffer, so returnSample could not
        // find it. It has to go back to the pool here or it would be lost.
        REDAFastBufferPool_returnBuffer(pools->locatorFilterLocatorsPool, buffer);
        return DDSPublicationTransform_fail(DDS_LOG_FAILURE_s, "loan contiguous locatorFilterLocatorsPool");
    }
    return true;
}

// The filters and their expressions must fit the filter buffer as the reader was sized: at most
// the sequence maximum of filters, each expression (with its terminator) within the expression
// maximum.
bool DDSPublicationTransform_filtersFit(const PRESLocatorFilterQosProperty &source,
                                        const PublicationPools *pools) {
    // The caller has already dealt with a length below 1, so a NULL entry array at this point
    // contradicts the announced length and is refused before the loop reads it.
    if (source.length > pools->locatorFilterSeqMaxLength || source.entries == nullptr) {
        return false;
    }
    for (int32_t i = 0; i < source.length; ++i) {
        const PRESLocatorFilterExpression &expression = source.entries[i].expression;
        // The expression length counts the terminator, hence the extra 1. With a maximum of 10, a
        // length of 11 passes and 12 is refused. Negative lengths are refused as well, since they
        // would slip under the upper bound.
        if (expression.length < 0 || expression.length > pools->locatorFilterExpMaxLength + 1) {
            return false;
        }
    }
    return true;
}

// Works in two stages: first one buffer for the filter array and one locator buffer for each
// filter that has locators, then a single policy conversion into that storage. All sizes are
// checked before the first buffer is taken, except each filter's locator count, which is checked
// just before its own buffer is borrowed.
bool DDSPublicationTransform_locatorFilter(DDS_PublicationBuiltinTopicData *s,
                                           const DISCPublicationParameter *p, const PublicationPools *pools) {
    DDS_LocatorFilterSeq *filters = &s->locator_filter.locator_filters;
    // Emptied first, so that a refusal before the loan leaves no filters in the sample.
    DDS_LocatorFilterSeq_set_length(filters, 0);
    const PRESLocatorFilterQosProperty &source = p->locatorFilter;
    // With no filters to store, the policy is converted without any pool. A reader whose filter
    // limits are 0 therefore still accepts writers that announce no filters.
    if (source.length < 1) {
        return DDS_LocatorFilterQosPolicy_from_presentation_qos_property(&s->locator_filter, &source) == 0 ||
               DDSPublicationTransform_fail(DDS_LOG_GET_FAILURE_s, "locator_filter");
    }
    // Reached only when the writer does announce filters. A reader that has no filter pools then
    // refuses the whole publication instead of dropping the filters.
    if (pools->locatorFilterPool == nullptr || pools->locatorFilterLocatorsPool == nullptr) {
        return DDSPublicationTransform_fail(DDS_LOG_FAILURE_s,
                                            "NULL locatorFilterPool/locatorFilterLocatorsPool");
    }
    if (!DDSPublicationTransform_filtersFit(source, pools)) {
        return DDSPublicationTransform_fail(DDS_LOG_FAILURE_s, "unmatched locator filter max length");
    }
    void *buffer = REDAFastBufferPool_getBuffer(pools->locatorFilterPool);
    if (buffer == nullptr) {
        DDSPublicationTransform_log(QAVLog_LEVEL_WARNING, DDS_LOG_OUT_OF_RESOURCES_s, "locator filter data");
        return false;
    }
    // Every filter slot is made a valid empty filter, so that the way back may look at all of
    // them whatever happens below.
    DDS_LocatorFilter_t *elements = static_cast<DDS_LocatorFilter_t *>(buffer);
    for (int32_t i = 0; i < pools->locatorFilterSeqMaxLength; ++i) {
        DDS_LocatorFilter_t_initialize(&elements[i]);
    }
    // The loan's maximum is the configured limit, not the number of filters received, because the
    // way back walks the slots up to the maximum. With a limit of 4 and 2 filters received, all 4
    // slots are visited on return.
    if (!DDS_LocatorFilterSeq_loan_contiguous(filters, elements, 0, pools->locatorFilterSeqMaxLength)) {
        REDAFastBufferPool_returnBuffer(pools->locatorFilterPool, buffer);
        return DDSPublicationTransform_fail(DDS_LOG_FAILURE_s, "loan contiguous locatorFilterPool");
    }
    // The length covers the received filters while their locator buffers are attached. If one of
    // them cannot be lent, the early return leaves the loan in place, and returnSample collects
    // the buffers already attached.
    DDS_LocatorFilterSeq_set_length(filters, source.length);
    for (int32_t i = 0; i < source.length; ++i) {
        if (!DDSPublicationTransform_lendFilterLocators(&elements[i], source.entries[i], pools)) {
            return false;
        }
    }
    // Only the length is reset; the loaned array, with the locator buffers attached to its
    // elements, stays behind it for the conversion to fill.
    DDS_LocatorFilterSeq_set_length(filters, 0);
    if (DDS_LocatorFilterQosPolicy_from_presentation_qos_property(&s->locator_filter, &source) != 0) {
        return DDSPublicationTransform_fail(DDS_LOG_GET_FAILURE_s, "locator_filter");
    }
    return true;
}

// Last step of the transform: locators, identity and version fields, the filters and the plain
// flags. Two members borrow from pools here, the unicast locators and the locator filters.
bool DDSPublicationTransform_endpoint(DDS_PublicationBuiltinTopicData *s, const DISCPublicationParameter *p,
                                      const PublicationPools *pools) {
    // When the writer uses default locators the list is left empty and no buffer is borrowed, so
    // an empty list in the sample can mean defaulted locators.
    if (p->endpointLocatorsDefaulted != 0) {
        DDS_LocatorSeq_set_length(&s->unicast_locators, 0);
    } else if (!DDSBuiltinTopic_lendLocators(&s->unicast_locators, &p->unicastLocators,
                                             pools->unicastLocatorsPool, DDS_UNICAST_LABELS,
                                             DDS_PUBLICATION_TRANSFORM_NAME)) {
        return false;
    }
    DDSBuiltinTopic_octetsFromGuid(&s->virtual_guid, p->vendorGuid);
    if (DDS_ServiceQosPolicy_from_presentation_qos_policy(&s->service, &p->serviceKind) != 0) {
        return DDSPublicationTransform_fail(DDS_LOG_GET_FAILURE_s, "service");
    }
    // Version and vendor id each arrive as one number with the first octet in the high part. A
    // protocolVersion of 0x0203 gives major 2 and minor 3.
    s->protocol_version.major = static_cast<DDS_Octet>(p->protocolVersion >> 8);
    s->protocol_version.minor = static_cast<DDS_Octet>(p->protocolVersion & 0xff);
    s->vendor_id.vendorId[0] = static_cast<DDS_Octet>(p->vendorId >> 8);
    s->vendor_id.vendorId[1] = static_cast<DDS_Octet>(p->vendorId & 0xff);
    DDS_ProductVersion_from_presentation(&s->product_version, &p->productVersion);
    if (!DDSPublicationTransform_locatorFilter(s, p, pools)) {
        return false;
    }
    s->disable_positive_acks = p->vendorFlag != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    s->send_queue_size = p->sendQueueSize;
    s->has_unknown_parameters = p->unsupportedParameterFlag != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    return true;
}

}  // namespace

// Entry point of the conversion. The untyped pointers must be exactly the types cast to below, as
// nothing here can check them beyond NULL.
bool DDS_PublicationBuiltinTopicDataTransform(void *sample, const void *discovered, void *endpointData) {
    auto *s = static_cast<DDS_PublicationBuiltinTopicData *>(sample);
    const auto *d = static_cast<const DISCBuiltinTopicPublicationData *>(discovered);
    const auto *pools = static_cast<const PublicationPools *>(endpointData);
    if (s == nullptr || d == nullptr || d->parameter == nullptr || pools == nullptr) {
        // The second text stands for three cases: a missing record, a record without its
        // parameter, and missing endpoint data.
        return DDSPublicationTransform_fail(DDS_LOG_BAD_PARAMETER_s,
                                            s == nullptr ? "sample" : "discovered data");
    }
    const DISCPublicationParameter *p = d->parameter;
    const char *method = DDS_PUBLICATION_TRANSFORM_NAME;
    // The && chain fixes the order and stops at the first step that returns false. No step undoes
    // the earlier ones: the caller must still pass the sample to returnSample after a false
    // result, since that is where buffers already lent go back.
    return DDSPublicationTransform_keys(s, d) && DDSPublicationTransform_policies(s, p) &&
           DDSBuiltinTopic_lendOctets(&s->user_data.value, &p->userData, pools->userDataPool,
                                      DDS_USER_DATA_LABELS, method) &&
           DDSPublicationTransform_group(s, p) &&
           DDSBuiltinTopic_lendPartition(&s->partition, &p->partition, pools->partitionPtrPool,
                                         pools->partitionStringsPool, pools->maxPartitions, method) &&
           DDSBuiltinTopic_lendOctets(&s->topic_data.value, &p->topicData, pools->topicDataPool,
                                      DDS_TOPIC_DATA_LABELS, method) &&
           DDSBuiltinTopic_lendOctets(&s->group_data.value, &p->groupData, pools->groupDataPool,
                                      DDS_GROUP_DATA_LABELS, method) &&
           DDSBuiltinTopic_lendTypeCode(&s->type_code, p->typeCode, pools->typeCodePool, method) &&
           DDSBuiltinTopic_lendProperty(&s->property, &p->property, pools->propertyPool,
                                        pools->propertyListMaxLength, nullptr, method) &&
           DDSPublicationTransform_endpoint(s, p, pools);
}

// ---- the type plug-in ----

namespace {

const char *const DDS_PUBLICATION_ATTACH_NAME = "DDS_PublicationBuiltinTopicDataPlugin_onEndpointAttached";

// Octets of one property buffer: the string limit and, per entry, the larger of the record the
// list was first sized for (14 octets) and this platform's element.
int64_t DDSPublicationPlugin_propertyBufferSize(int32_t listMax, int32_t stringMax) {
    const int64_t entry = std::max<int64_t>(14, static_cast<int64_t>(sizeof(DDS_Property_t)));
    return static_cast<int64_t>(stringMax) + entry * listMax;
}

// Sizes the spec arrays in the shared attach and detach templates, so it must change together with
// the list of specs.
constexpr int32_t DDS_PUBLICATION_POOL_COUNT = 10;

// The pools in the order they are made; the limits must be read before.
int32_t DDSPublicationPlugin_poolSpecs(PublicationPools *e, DDSBuiltinTopicPoolSpec *specs) {
    const int64_t filterSeq = e->locatorFilterSeqMaxLength;
    // Room for the filter records plus one expression with its terminator for each. A sequence
    // limit of 4 and an expression limit of 10 give 4 * (sizeof(DDS_LocatorFilter_t) + 11) octets.
    const int64_t filterBuffer =
        filterSeq * (static_cast<int64_t>(sizeof(DDS_LocatorFilter_t)) + e->locatorFilterExpMaxLength + 1);
    // The buffer callbacks touch the first DDS_BUILTIN_TOPIC_LOCATOR_BUFFER_COUNT locators, so a
    // buffer may not be smaller: a sequence limit of 2 still gives 4 locators, and a limit of 8
    // gives 8. The test for a limit below 1 comes first, as otherwise that minimum would ask for
    // storage even with filters switched off.
    const int64_t filterLocators =
        filterSeq < 1 ? 0
                      : std::max<int64_t>(filterSeq, DDS_BUILTIN_TOPIC_LOCATOR_BUFFER_COUNT) *
                            static_cast<int64_t>(sizeof(DDS_Locator_t));
    const DDSBuiltinTopicPoolSpec all[] = {
        {&e->userDataPool, e->userDataMaxLength, 1, "user data pool", nullptr, nullptr, 0},
        {&e->groupDataPool, e->groupDataMaxLength, 1, "group data pool", nullptr, nullptr, 0},
        {&e->topicDataPool, e->topicDataMaxLength, 1, "topic data pool", nullptr, nullptr, 0},
        {&e->partitionPtrPool, static_cast<int64_t>(e->maxPartitions) * static_cast<int64_t>(sizeof(char *)),
         alignof(char *), "partition string ptr pool", nullptr, nullptr, 0},
        {&e->partitionStringsPool, e->partitionMaxLength, 1, "partition strings pool", nullptr, nullptr, 0},
        {&e->typeCodePool, e->typeCodeMaxLength, 4, "type code pool", nullptr, nullptr, 0},
        {&e->propertyPool,
         DDSPublicationPlugin_propertyBufferSize(e->propertyListMaxLength, e->propertyStringMaxLength),
         alignof(DDS_Property_t), "property pool", nullptr, nullptr, 0},
        {&e->unicastLocatorsPool,
         DDS_BUILTIN_TOPIC_LOCATOR_BUFFER_COUNT * static_cast<int64_t>(sizeof(DDS_Locator_t)),
         alignof(DDS_Locator_t), "unicast locators pool", &DDSBuiltinTopic_initializeLocatorBuffer,
         &DDSBuiltinTopic_finalizeLocatorBuffer, 0},
        {&e->locatorFilterPool, filterBuffer, alignof(DDS_LocatorFilter_t), "locator filter pool", nullptr,
         nullptr, 0},
        {&e->locatorFilterLocatorsPool, filterLocators, alignof(DDS_Locator_t),
         "locator filter locators pool", &DDSBuiltinTopic_initializeLocatorBuffer,
         &DDSBuiltinTopic_finalizeLocatorBuffer, 0},
    };
    const int32_t count = static_cast<int32_t>(sizeof(all) / sizeof(all[0]));
    // Callers pass an array of exactly this many specs, so the check also keeps the copy below
    // from running past its end.
    static_assert(sizeof(all) / sizeof(all[0]) == DDS_PUBLICATION_POOL_COUNT, "one spec per pool");
    std::copy(all, all + count, specs);
    return count;
}

// Adds the two filter limits, which only the publication record has, to those shared with
// subscriptions. The attach template runs this before it asks for the pool specs.
void DDSPublicationPlugin_readLimits(PublicationPools *e, const PRESTypePluginEndpointInfo *info) {
    DDSBuiltinEndpoint_readCommonLimits(e, info);
    e->locatorFilterSeqMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(info, "DiscBuiltinLocatorFilterSeqMaxLength");
    e->locatorFilterExpMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(info, "DiscBuiltinLocatorFilterExpMaxLength");
}

// Undoes the filter loans from the inside out: the locator buffers go back first, because the
// sequences that refer to them live in the filter buffer, and then the filter buffer itself.
void DDSPublicationPlugin_returnLocatorFilter(DDS_LocatorFilterQosPolicy *policy, const PublicationPools *e) {
    DDS_LocatorFilterSeq *filters = &policy->locator_filters;
    // An owning sequence was never given a pool buffer, for instance when the writer had no
    // filters, so there is nothing to return.
    if (DDS_LocatorFilterSeq_has_ownership(filters)) {
        return;
    }
    // The buffer pointer has to be read before the unloan, which detaches it from the sequence.
    DDS_LocatorFilter_t *elements = DDS_LocatorFilterSeq_get_contiguous_bufferI(filters);
    // Walks to the maximum because the length cannot be relied on: the transform sets it to 0
    // before converting, and a failure there may leave locator buffers attached. Slots that
    // received no buffer own their locators and are passed over.
    const DDS_Long maximum = DDS_LocatorFilterSeq_get_maximum(filters);
    for (DDS_Long i = 0; elements != nullptr && i < maximum; ++i) {
        DDSBuiltinTopic_returnLocators(&elements[i].locators, e->locatorFilterLocatorsPool);
    }
    DDS_LocatorFilterSeq_unloan(filters);
    if (elements != nullptr && e->locatorFilterPool != nullptr) {
        REDAFastBufferPool_returnBuffer(e->locatorFilterPool, elements);
    }
}

}  // namespace

void *DDS_PublicationBuiltinTopicDataPlugin_createSample(void) {
    DDS_PublicationBuiltinTopicData *sample = nullptr;
    if (QAVOsapiHeap_allocateStructure(&sample, DDS_PublicationBuiltinTopicData) == nullptr) {
        return nullptr;
    }
    // Gives the sample the name buffers that the transform writes into. If one of them cannot be
    // allocated the sample is still returned, and the transform then fails on the NULL name.
    DDS_PublicationBuiltinTopicData_initialize_with_namesI(sample);
    return sample;
}

void DDS_PublicationBuiltinTopicDataPlugin_destroySample(void *sample) {
    if (sample == nullptr) {
        return;
    }
    // Finalized before it is freed, so that what the sample owns, such as its names, is released
    // first.
    DDS_PublicationBuiltinTopicData_finalize(static_cast<DDS_PublicationBuiltinTopicData *>(sample));
    QAVOsapiHeap_freeStructure(sample);
}

namespace {

// Supplies the publication's own parts to the shared attach and detach templates. Both must be
// given this same record, so that detach describes the pools that attach made.
const DDSBuiltinEndpointPoolsType<PublicationPools> DDS_PUBLICATION_POOLS_TYPE = {
    &DDSPublicationPlugin_readLimits, &DDSPublicationPlugin_poolSpecs,
    &DDS_PublicationBuiltinTopicDataPlugin_createSample, &DDS_PublicationBuiltinTopicDataPlugin_destroySample,
    DDS_PUBLICATION_ATTACH_NAME};

}  // namespace

// Allocates the endpoint data, reads the limits and makes the pools. NULL means failure, with any
// partly made pools already released. The last two arguments are not used.
PRESTypePluginEndpointData DDS_PublicationBuiltinTopicDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    int /* isTopLevel */, void * /* containerContext */) {
    return DDSBuiltinEndpoint_attach<PublicationPools, DDS_PUBLICATION_POOL_COUNT>(
        DDS_PUBLICATION_POOLS_TYPE, participantData, endpointInfo);
}

// Releases the pools and then the endpoint data that holds their pointers. NULL is accepted and
// ignored.
void DDS_PublicationBuiltinTopicDataPlugin_onEndpointDetached(PRESTypePluginEndpointData endpointData) {
    DDSBuiltinEndpoint_detach<PublicationPools, DDS_PUBLICATION_POOL_COUNT>(DDS_PUBLICATION_POOLS_TYPE,
                                                                            endpointData);
}

// Returns 1 on success and 0 on failure, translating the copy function's NULL result. The endpoint
// data is unused, so this function itself takes nothing from the pools.
int DDS_PublicationBuiltinTopicDataPlugin_copy(PRESTypePluginEndpointData /* endpointData */,
                                               void *destination, const void *source) {
    if (DDS_PublicationBuiltinTopicData_copy(static_cast<DDS_PublicationBuiltinTopicData *>(destination),
                                             static_cast<const DDS_PublicationBuiltinTopicData *>(source)) ==
        nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR,
                     "DDS_PublicationBuiltinTopicDataPlugin_copy", &DDS_LOG_COPY_FAILURE_s,
                     "publication built-in topic data");
        return 0;
    }
    return 1;
}

// The handle filled in here belongs to the sample and must be given to returnSample along with it.
void *DDS_PublicationBuiltinTopicDataPlugin_getSample(PRESTypePluginEndpointData endpointData,
                                                      void **handle) {
    return DDSBuiltinTopicPlugin_getSample(endpointData, handle,
                                           "DDS_PublicationBuiltinTopicDataDataPool_getSample");
}

// Serves complete samples and those of a failed transform alike, since each helper leaves a member
// that was not lent as it is.
void DDS_PublicationBuiltinTopicDataPlugin_returnSample(PRESTypePluginEndpointData endpointData, void *sample,
                                                        void *handle) {
    auto *e = static_cast<PublicationPools *>(endpointData);
    auto *s = static_cast<DDS_PublicationBuiltinTopicData *>(sample);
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
    DDSPublicationPlugin_returnLocatorFilter(&s->locator_filter, e);
    // Must come last: once the sample is back in its pool it can be handed out again, and it may
    // not still hold borrowed buffers then.
    DDSBuiltinTopicPlugin_returnSample(endpointData, sample, handle);
}

PRESTypePlugin *DDS_PublicationBuiltinTopicDataPlugin_new(void) {
    // Static storage keeps the slots valid after this function returns, and each call uses the
    // same ones to build a new table.
    static const DDSBuiltinTopicPluginTypeSlots slots = {
        &DDS_PublicationBuiltinTopicDataPlugin_onEndpointAttached,
        &DDS_PublicationBuiltinTopicDataPlugin_onEndpointDetached,
        &DDS_PublicationBuiltinTopicDataPlugin_copy,
        &DDS_PublicationBuiltinTopicDataPlugin_getSample,
        &DDS_PublicationBuiltinTopicDataPlugin_returnSample,
        "DDS_PublicationBuiltinTopicData"};
    return DDSBuiltinTopicPlugin_newTable(&slots);
}
