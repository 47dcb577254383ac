// Type plug-ins of the discovery topics.
//
// The three plug-ins differ only in their pools and names, so one description per topic
// (its sample creator, its maximum-size slot, its pools) drives one attach, one detach and
// one pool walk. The pools record of an endpoint data is listed as an array of pool specs in
// the order the pools are created; deletion walks the same list, so a partly built endpoint
// data is rolled back by the detach itself.
//
// Every buffer size is computed in 64 bits from properties that a configuration may set to
// anything: a size that does not fit a pool's 32-bit buffer size fails the attach ("!create"
// with the pool's name) instead of making a pool of wrapped size.

#include "disc/builtin/type_plugins.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "disc/builtin/builtin_topic_slots.h"
#include "disc/builtin/builtin_values.h"
#include "disc/builtin/disc_log.h"
#include "disc/builtin/disc_parameter.h"
#include "disc/builtin/endpoint_data.h"
#include "disc/builtin/participant_data.h"
#include "disc/builtin/participant_state_plugin.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "wire/cdr/disc_builtin.h"

// These texts are the keys under which an endpoint's properties are searched for its limits. A key
// that is not found reads as a limit of 0, so a changed spelling raises no error: the value it
// bounds simply gets no pool. The texts do not all follow the names of their constants; the group
// data key, for one, has an extra "Topic" in it.
const char *const DISC_BUILTIN_USER_DATA_MAX_LENGTH_PROPERTY = "DiscBuiltinUserDataMaxLength";
const char *const DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH_PROPERTY = "DiscBuiltinPropertyListMaxLength";
const char *const DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH_PROPERTY = "DiscBuiltinPropertyStringMaxLength";
const char *const DISC_BUILTIN_TOPIC_DATA_MAX_LENGTH_PROPERTY = "DiscBuiltinTopicDataMaxLength";
const char *const DISC_BUILTIN_GROUP_DATA_MAX_LENGTH_PROPERTY = "DiscBuiltinTopicGroupDataMaxLength";
const char *const DISC_BUILTIN_PARTITION_MAX_LENGTH_PROPERTY = "DiscBuiltinPartitionMaxLength";
const char *const DISC_BUILTIN_MAX_PARTITIONS_PROPERTY = "DiscBuiltinMaxPartitions";
const char *const DISC_BUILTIN_TYPE_CODE_MAX_LENGTH_PROPERTY = "DiscBuiltinTypeCodeMaxLength";
const char *const DISC_BUILTIN_CFT_PROPERTY_MAX_LENGTH_PROPERTY = "DiscBuiltinCFTPropertyMaxLength";
const char *const DISC_BUILTIN_LOCATOR_FILTER_SEQ_MAX_LENGTH_PROPERTY =
    "DiscBuiltinLocatorFilterSeqMaxLength";
const char *const DISC_BUILTIN_LOCATOR_FILTER_EXP_MAX_LENGTH_PROPERTY =
    "DiscBuiltinLocatorFilterExpMaxLength";

namespace {

// Fixes the level, so callers give the method name, the message and its arguments. As a macro it
// is not confined to the namespace around it.
#define DISCTypePlugin_logError(methodName, ...) \
    DISCBuiltin_logIf(QAVLog_LEVEL_ERROR, methodName, __VA_ARGS__)

// Selects the type behind the untyped pools pointer. A new kind needs a case in both newPools and
// poolSpecs: without the first the attach fails on "pools", and without the second its pools are
// neither made nor deleted.
enum class DISCBuiltinTopicKind { PARTICIPANT, PUBLICATION, SUBSCRIPTION };

// What the slots receive is the public record; the kind tells the shared detach of the
// publication and subscription plug-ins which pools record it holds.
struct DISCBuiltinTopicPluginEndpointDataHolder {
    DISCBuiltinTopicPluginEndpointData data;  // first: the slots see only this
    DISCBuiltinTopicKind kind;
};

// The cast is valid because attach returns the holder itself as the endpoint data. A pointer from
// anywhere else must not come here; null stays null.
DISCBuiltinTopicPluginEndpointDataHolder *DISCBuiltinTopicDataPlugin_holderOf(
    PRESTypePluginEndpointData data) {
    return static_cast<DISCBuiltinTopicPluginEndpointDataHolder *>(data);
}

// A slot handed the NULL of a failed attach finds no default endpoint data and fails as if its
// pools were empty, as getting a sample always has.
PRESTypePluginDefaultEndpointData *DISCBuiltinTopicDataPlugin_defaultOf(PRESTypePluginEndpointData data) {
    return data != NULL ? static_cast<DISCBuiltinTopicPluginEndpointData *>(data)->defaultEndpointData : NULL;
}

// ---- limits ----

}  // namespace

// Reads a decimal limit and clamps it to 32 bits. An absent property and a text without digits
// both give 0. Text after the digits is ignored, so "64k" gives 64, and "5000000000" gives
// 2147483647. A negative number is returned as it is, and the callers treat it as no room at all.
int32_t DISCBuiltinTopicDataPlugin_readLimit(const PRESTypePluginEndpointInfo *endpointInfo,
                                             const char *name) {
    const char *text = PRESTypePlugin_lookupProperty(&endpointInfo->properties, name);
    if (text == NULL) {
        return 0;
    }
    char *end = NULL;
    errno = 0;
    const long value = strtol(text, &end, 10);
    // strtol leaves end at the start of the text when it found no number, which separates "abc"
    // from a written "0", though both give 0 here.
    if (end == text) {
        return 0;
    }
    // Where long has 64 bits a value can lie outside 32 bits without strtol noticing, so the range
    // is checked before the narrowing cast.
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return (int32_t)value;
}

namespace {

// Returns 64 bits so that sums and products built on the result are computed wide as well.
int64_t DISCBuiltinTopicDataPlugin_nonNegative(int32_t value) {
    return value < 0 ? 0 : value;
}

// Entries first, then the strings with two NULs per entry: the layout the property reader
// builds in one buffer.
int64_t DISCBuiltinTopicDataPlugin_propertyPoolSize(int32_t listMaximum, int32_t stringMaximum) {
    // Without entries there is no list, so a string limit alone makes no pool: a list limit of 0
    // with a string limit of 2048 gives 0.
    if (listMaximum < 1) {
        return 0;
    }
    // The count is widened before the multiplication, which would otherwise wrap in 32 bits. If an
    // entry took 24 octets, 32 entries and a string limit of 2048 would need 32 * 26 + 2048 = 2880
    // octets.
    return (int64_t)listMaximum * ((int64_t)sizeof(PRESProperty) + 2) +
           DISCBuiltinTopicDataPlugin_nonNegative(stringMaximum);
}

// The filter entries, the filter name area and each filter's expression: the reader's own
// measure, once the 64-bit size shows it fits a word.
int64_t DISCBuiltinTopicDataPlugin_locatorFilterPoolSize(int32_t sequenceMaximum, int32_t expressionMaximum) {
    // An expression limit without any filter to carry it makes no pool.
    if (sequenceMaximum < 1) {
        return 0;
    }
    const int64_t expression = DISCBuiltinTopicDataPlugin_nonNegative(expressionMaximum);
    const int64_t size = (int64_t)sequenceMaximum * ((int64_t)sizeof(PRESLocatorFilter) + expression + 2) +
                         PRES_LOCATOR_FILTER_NAME_MAX_LENGTH;
    // Too large a size is returned unchanged, so that createPools sees that it exceeds 32 bits and
    // refuses it. A million filters with expressions of 10000 octets come to over 10^10 and stop
    // here; the 32-bit measure below is not given such limits.
    if (size > INT32_MAX) {
        return size;
    }
    return DISCBuiltin_getLocatorFilterPoolBufferSize(sequenceMaximum, (int32_t)expression);
}

// The bound of a written property list. Limits too large for their pool are left at 0: the
// attach fails on the pool when pools are made, and the size would not fit a word anyway.
int32_t DISCBuiltinTopicDataPlugin_propertyListMaxSerializedSize(int32_t listMaximum, int32_t stringMaximum) {
    // Four octets per entry for each of the name's and value's length words, plus padding.
    const int64_t bound = 4 + 16 * DISCBuiltinTopicDataPlugin_nonNegative(listMaximum) +
                          DISCBuiltinTopicDataPlugin_nonNegative(stringMaximum);
    // Both sizes must fit, the one on the wire and the one of the pool. For 32 entries and 2048
    // octets of strings the bound is 4 + 512 + 2048 = 2564 and passes. For 200000000 entries it is
    // over 3200000000, so the result is 0.
    if (bound > INT32_MAX ||
        DISCBuiltinTopicDataPlugin_propertyPoolSize(listMaximum, stringMaximum) > INT32_MAX) {
        return 0;
    }
    return DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(0, listMaximum, stringMaximum);
}

// ---- pools ----

struct DISCBuiltinPoolSpec {
    // The address of the pointer inside the pools record, not the pool, so that creation can store
    // through it and detach can clear it. A spec is therefore usable only while its pools record
    // exists.
    REDAFastBufferPool **pool;
    // Kept in 64 bits up to the test in createPools, the one place where it is narrowed.
    int64_t bufferSize;  // below 1: the pool is not made
    // Plain octets and text need 1; buffers that begin with structures need the alignment of those
    // structures.
    int32_t alignment;
    const char *name;  // for "!create %s"
};

// The length of the local arrays into which the list functions copy without a bound. The two
// longest lists have 10 entries, so this leaves one free; a list of more than 11 would write past
// the array.
constexpr int32_t DISC_BUILTIN_MAX_POOLS = 11;

// Rebuilds the list from the limits in the record on each call, so nothing but the record has to
// be kept between attach and detach. The parameter pool and the name pool have fixed sizes; the
// user data and property pools follow their limits and are skipped when those are below 1.
int32_t DISCBuiltinTopicDataPlugin_participantPoolSpecs(DISCParticipantDataPools *pools,
                                                        DISCBuiltinPoolSpec *specs) {
    const DISCBuiltinPoolSpec list[] = {
        {&pools->parameterPool, (int64_t)sizeof(DISCParticipantParameter),
         (int32_t)alignof(DISCParticipantParameter), "participant parameter data pool"},
        {&pools->userDataPool, pools->userDataMaxLength, 1, "user data pool"},
        {&pools->participantNamePool, DISC_BUILTIN_NAME_BUFFER_SIZE, 1, "participant name pool"},
        {&pools->propertyPool,
         DISCBuiltinTopicDataPlugin_propertyPoolSize(pools->propertyListMaxLength,
                                                     pools->propertyStringMaxLength),
         (int32_t)alignof(PRESProperty), "property list pool"},
    };
    memcpy(specs, list, sizeof(list));
    // The count follows from the array, so adding an entry needs no second change here, only room
    // within DISC_BUILTIN_MAX_POOLS.
    return (int32_t)(sizeof(list) / sizeof(list[0]));
}

// The limits of the octet values are used directly as buffer sizes, so a limit of 0 or less means
// no pool and no buffer for that value. Properties and locator filters hold structures with their
// strings behind them and need a computed size instead.
int32_t DISCBuiltinTopicDataPlugin_publicationPoolSpecs(DISCPublicationDataPools *pools,
                                                        DISCBuiltinPoolSpec *specs) {
    const DISCBuiltinPoolSpec list[] = {
        {&pools->parameterPool, (int64_t)sizeof(DISCPublicationParameter),
         (int32_t)alignof(DISCPublicationParameter), "publication parameter pool"},
        {&pools->topicNamePool, DISC_BUILTIN_NAME_BUFFER_SIZE, 1, "topic name pool"},
        {&pools->typeNamePool, DISC_BUILTIN_NAME_BUFFER_SIZE, 1, "type name pool"},
        {&pools->userDataPool, pools->userDataMaxLength, 1, "user data pool"},
        {&pools->topicDataPool, pools->topicDataMaxLength, 1, "topic data pool"},
        {&pools->groupDataPool, pools->groupDataMaxLength, 1, "group data pool"},
        {&pools->partitionPool, pools->partitionMaxLength, 1, "partition pool"},
        {&pools->typeCodePool, pools->typeCodeMaxLength, 4, "type code pool"},
        {&pools->propertyPool,
         DISCBuiltinTopicDataPlugin_propertyPoolSize(pools->propertyListMaxLength,
                                                     pools->propertyStringMaxLength),
         (int32_t)alignof(PRESProperty), "property pool"},
        {&pools->locatorFilterPool,
         DISCBuiltinTopicDataPlugin_locatorFilterPoolSize(pools->locatorFilterSeqMaxLength,
                                                          pools->locatorFilterExpMaxLength),
         (int32_t)alignof(PRESLocatorFilter), "locatorFilter pool"},
    };
    memcpy(specs, list, sizeof(list));
    return (int32_t)(sizeof(list) / sizeof(list[0]));
}

// Matches the publication's list except that a content filter pool takes the place of the locator
// filter pool. That one is a plain run of octets whose limit is its size, so it has no formula of
// its own.
int32_t DISCBuiltinTopicDataPlugin_subscriptionPoolSpecs(DISCSubscriptionDataPools *pools,
                                                         DISCBuiltinPoolSpec *specs) {
    const DISCBuiltinPoolSpec list[] = {
        {&pools->parameterPool, (int64_t)sizeof(DISCSubscriptionParameter),
         (int32_t)alignof(DISCSubscriptionParameter), "subscription parameter pool"},
        {&pools->topicNamePool, DISC_BUILTIN_NAME_BUFFER_SIZE, 1, "topic name pool"},
        {&pools->typeNamePool, DISC_BUILTIN_NAME_BUFFER_SIZE, 1, "type name pool"},
        {&pools->userDataPool, pools->userDataMaxLength, 1, "user data pool"},
        {&pools->topicDataPool, pools->topicDataMaxLength, 1, "topic data pool"},
        {&pools->groupDataPool, pools->groupDataMaxLength, 1, "group data pool"},
        {&pools->partitionPool, pools->partitionMaxLength, 1, "partition pool"},
        {&pools->contentFilterPropertyPool, pools->contentFilterPropertyMaxLength, 1,
         "content filter property pool"},
        {&pools->typeCodePool, pools->typeCodeMaxLength, 4, "type code pool"},
        {&pools->propertyPool,
         DISCBuiltinTopicDataPlugin_propertyPoolSize(pools->propertyListMaxLength,
                                                     pools->propertyStringMaxLength),
         (int32_t)alignof(PRESProperty), "property pool"},
    };
    memcpy(specs, list, sizeof(list));
    return (int32_t)(sizeof(list) / sizeof(list[0]));
}

// The holder's pools in creation order; 0 when it has no pools record yet.
int32_t DISCBuiltinTopicDataPlugin_poolSpecs(DISCBuiltinTopicPluginEndpointDataHolder *holder,
                                             DISCBuiltinPoolSpec *specs) {
    // This is the state of an attach that failed before its pools record existed; detach then has
    // no pools to walk.
    if (holder->data.pools == NULL) {
        return 0;
    }
    // The kind alone justifies these casts, so it must be set before a pools record is hung on the
    // holder. There is no default case, which lets a compiler that checks enum switches report a
    // kind that was forgotten.
    switch (holder->kind) {
        case DISCBuiltinTopicKind::PARTICIPANT:
            return DISCBuiltinTopicDataPlugin_participantPoolSpecs(
                static_cast<DISCParticipantDataPools *>(holder->data.pools), specs);
        case DISCBuiltinTopicKind::PUBLICATION:
            return DISCBuiltinTopicDataPlugin_publicationPoolSpecs(
                static_cast<DISCPublicationDataPools *>(holder->data.pools), specs);
        case DISCBuiltinTopicKind::SUBSCRIPTION:
            return DISCBuiltinTopicDataPlugin_subscriptionPoolSpecs(
                static_cast<DISCSubscriptionDataPools *>(holder->data.pools), specs);
    }
    return 0;
}

// Every pool grows with the endpoint's sample counts.
bool DISCBuiltinTopicDataPlugin_createPools(DISCBuiltinTopicPluginEndpointDataHolder *holder,
                                            const PRESTypePluginEndpointInfo *endpointInfo,
                                            const char *methodName) {
    DISCBuiltinPoolSpec specs[DISC_BUILTIN_MAX_POOLS];
    const int32_t count = DISCBuiltinTopicDataPlugin_poolSpecs(holder, specs);
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    // Buffers are provided per sample: each pool holds at most one buffer for each sample the
    // endpoint may have.
    property.growth.initial = endpointInfo->initialSamples;
    property.growth.maximal = endpointInfo->maxSamples;
    property.growth.increment = -1;
    for (int32_t i = 0; i < count; ++i) {
        const DISCBuiltinPoolSpec *spec = &specs[i];
        // A value without a limit gets no pool and its pointer stays null. Taking a buffer from it
        // later fails, and giving one back does nothing.
        if (spec->bufferSize < 1) {
            continue;
        }
        // A size beyond 32 bits skips the creation, so the pointer keeps the null of its
        // zero-filled record and the next test reports it like any other failure. With entries of
        // 24 octets, 100000000 properties would need 2600000000 octets and end here.
        if (spec->bufferSize <= INT32_MAX) {
            *spec->pool = REDAFastBufferPool_new((int32_t)spec->bufferSize, spec->alignment, &property);
        }
        // Stops at the first failure and leaves the pools made so far in the record; the caller's
        // detach deletes them.
        if (*spec->pool == NULL) {
            DISCTypePlugin_logError(methodName, &QAVLOG_CREATION_FAILURE_s, spec->name);
            return false;
        }
    }
    return true;
}

// ---- the topics ----

struct DISCBuiltinTopicDescription {
    // One constant of this type exists for each topic, and attach works from it alone. The kind
    // chooses the pools, createSample feeds the sample pool of the default endpoint data, and the
    // size function bounds the writer's buffers.
    DISCBuiltinTopicKind kind;
    PRESTypePluginDefaultCreateFunction createSample;
    PRESTypePluginGetSerializedSampleMaxSizeFunction getSerializedSampleMaxSize;
};

// Allocates the topic's pools record (zero-filled) and reads its limits; NULL when the heap
// has no room.
void *DISCBuiltinTopicDataPlugin_newParticipantPools(const PRESTypePluginEndpointInfo *info) {
    // Only limits are read here. The pools themselves are made later by createPools, so the record
    // is complete enough for a size computation even when no pool is made.
    DISCParticipantDataPools *pools = NULL;
    if (QAVOsapiHeap_allocateStructure(&pools, DISCParticipantDataPools) == NULL) {
        return NULL;
    }
    pools->propertyListMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(info, DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH_PROPERTY);
    pools->propertyStringMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(info, DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH_PROPERTY);
    pools->userDataMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(info, DISC_BUILTIN_USER_DATA_MAX_LENGTH_PROPERTY);
    // Without a property list the size keeps the 0 of the zero-filled record.
    if (pools->propertyListMaxLength > 0) {
        pools->propertyListMaxSerializedSize = DISCBuiltinTopicDataPlugin_propertyListMaxSerializedSize(
            pools->propertyListMaxLength, pools->propertyStringMaxLength);
    }
    return pools;
}

// The limits the publication and subscription records share, read in the same order.
template <typename Pools>
void DISCBuiltinTopicDataPlugin_readEndpointLimits(Pools *pools, const PRESTypePluginEndpointInfo *info) {
    // A template because the two records are separate types that merely have members of the same
    // names. The limits that only one of them has are read by the caller afterwards.
    pools->propertyListMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(info, DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH_PROPERTY);
    pools->propertyStringMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(info, DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH_PROPERTY);
    pools->userDataMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(info, DISC_BUILTIN_USER_DATA_MAX_LENGTH_PROPERTY);
    pools->topicDataMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(info, DISC_BUILTIN_TOPIC_DATA_MAX_LENGTH_PROPERTY);
    pools->groupDataMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(info, DISC_BUILTIN_GROUP_DATA_MAX_LENGTH_PROPERTY);
    pools->partitionMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(info, DISC_BUILTIN_PARTITION_MAX_LENGTH_PROPERTY);
    pools->maxPartitions = DISCBuiltinTopicDataPlugin_readLimit(info, DISC_BUILTIN_MAX_PARTITIONS_PROPERTY);
    pools->typeCodeMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(info, DISC_BUILTIN_TYPE_CODE_MAX_LENGTH_PROPERTY);
    // Has to follow the two property limits above, from which it is computed.
    pools->propertyListMaxSerializedSize = DISCBuiltinTopicDataPlugin_propertyListMaxSerializedSize(
        pools->propertyListMaxLength, pools->propertyStringMaxLength);
}

// Allocates the writer's record, then adds to the shared limits the two that size the locator
// filter pool. On failure nothing is left behind to free.
void *DISCBuiltinTopicDataPlugin_newPublicationPools(const PRESTypePluginEndpointInfo *info) {
    DISCPublicationDataPools *pools = NULL;
    if (QAVOsapiHeap_allocateStructure(&pools, DISCPublicationDataPools) == NULL) {
        return NULL;
    }
    DISCBuiltinTopicDataPlugin_readEndpointLimits(pools, info);
    pools->locatorFilterSeqMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(info, DISC_BUILTIN_LOCATOR_FILTER_SEQ_MAX_LENGTH_PROPERTY);
    pools->locatorFilterExpMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(info, DISC_BUILTIN_LOCATOR_FILTER_EXP_MAX_LENGTH_PROPERTY);
    return pools;
}

// The reader's counterpart: it adds the content filter limit and knows no locator filters.
void *DISCBuiltinTopicDataPlugin_newSubscriptionPools(const PRESTypePluginEndpointInfo *info) {
    DISCSubscriptionDataPools *pools = NULL;
    if (QAVOsapiHeap_allocateStructure(&pools, DISCSubscriptionDataPools) == NULL) {
        return NULL;
    }
    DISCBuiltinTopicDataPlugin_readEndpointLimits(pools, info);
    pools->contentFilterPropertyMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(info, DISC_BUILTIN_CFT_PROPERTY_MAX_LENGTH_PROPERTY);
    return pools;
}

// Expects the default endpoint data to be in the holder already, because its pointer is copied
// into the new record. Called earlier, it would store null there.
bool DISCBuiltinTopicDataPlugin_newPools(DISCBuiltinTopicPluginEndpointDataHolder *holder,
                                         const PRESTypePluginEndpointInfo *info) {
    switch (holder->kind) {
        case DISCBuiltinTopicKind::PARTICIPANT:
            holder->data.pools = DISCBuiltinTopicDataPlugin_newParticipantPools(info);
            break;
        case DISCBuiltinTopicKind::PUBLICATION:
            holder->data.pools = DISCBuiltinTopicDataPlugin_newPublicationPools(info);
            break;
        case DISCBuiltinTopicKind::SUBSCRIPTION:
            holder->data.pools = DISCBuiltinTopicDataPlugin_newSubscriptionPools(info);
            break;
    }
    // One test covers both a failed allocation and a kind that no case matched.
    if (holder->data.pools == NULL) {
        return false;
    }
    // Every pools record begins with its reference to the default endpoint data.
    *static_cast<PRESTypePluginDefaultEndpointData **>(holder->data.pools) = holder->data.defaultEndpointData;
    return true;
}

// Deletes the pools that exist, the pools record, the default endpoint data and the holder;
// copes with every partial state of the attach.
void DISCBuiltinTopicDataPlugin_detach(DISCBuiltinTopicPluginEndpointDataHolder *holder) {
    // A failed attach returns null, and detaching that result does nothing.
    if (holder == NULL) {
        return;
    }
    DISCBuiltinPoolSpec specs[DISC_BUILTIN_MAX_POOLS];
    const int32_t count = DISCBuiltinTopicDataPlugin_poolSpecs(holder, specs);
    // The walk has to come before the pools record is freed, since the specs point into it. Pools
    // that were skipped or never reached are still null and are handed to the delete like the
    // others.
    for (int32_t i = 0; i < count; ++i) {
        REDAFastBufferPool_delete(*specs[i].pool);
        *specs[i].pool = NULL;
    }
    if (holder->data.pools != NULL) {
        QAVOsapiHeap_freeStructure(holder->data.pools);
    }
    // Goes after the pools record, which refers to it, and before the holder, through which it is
    // reached. The writer pool was made through the default endpoint data and has no step of its
    // own here.
    PRESTypePluginDefaultEndpointData_delete(holder->data.defaultEndpointData);
    QAVOsapiHeap_freeStructure(holder);
}

// Builds in the order of dependence: holder, default endpoint data, pools record with its limits,
// pools, and for a writer its buffer pool. Once the holder exists, each failure goes through
// detach, which frees just what was built. The result is the holder, passed on as opaque endpoint
// data, and the topic's detach slot must get it back.
PRESTypePluginEndpointData DISCBuiltinTopicDataPlugin_attach(PRESTypePluginParticipantData participantData,
                                                             const PRESTypePluginEndpointInfo *endpointInfo,
                                                             const DISCBuiltinTopicDescription *topic,
                                                             const char *methodName) {
    if (endpointInfo == NULL) {
        DISCTypePlugin_logError(methodName, &QAVLOG_CREATION_FAILURE_s, "endpoint data");
        return NULL;
    }
    DISCBuiltinTopicPluginEndpointDataHolder *holder = NULL;
    if (QAVOsapiHeap_allocateStructure(&holder, DISCBuiltinTopicPluginEndpointDataHolder) == NULL) {
        DISCTypePlugin_logError(methodName, &QAVLOG_CREATION_FAILURE_s, "endpoint data");
        return NULL;
    }
    // Set at once, since newPools and the pool walk in detach both choose by it.
    holder->kind = topic->kind;
    // Samples come from the topic's own creator, keys from one common to the topics, and both are
    // released with the same free function. A creator that needed more than a plain free would
    // need its own destroy function here.
    holder->data.defaultEndpointData =
        static_cast<PRESTypePluginDefaultEndpointData *>(PRESTypePluginDefaultEndpointData_newWithKeyPool(
            participantData, endpointInfo, topic->createSample, DISCBuiltin_freeStructure,
            DISCBuiltinTopicDataPlugin_createKey, DISCBuiltin_freeStructure));
    if (holder->data.defaultEndpointData == NULL) {
        DISCTypePlugin_logError(methodName, &QAVLOG_CREATION_FAILURE_s, "default endpoint data");
        DISCBuiltinTopicDataPlugin_detach(holder);
        return NULL;
    }
    if (!DISCBuiltinTopicDataPlugin_newPools(holder, endpointInfo)) {
        DISCTypePlugin_logError(methodName, &QAVLOG_CREATION_FAILURE_s, "pools");
        DISCBuiltinTopicDataPlugin_detach(holder);
        return NULL;
    }
    // With maxSamples at 0 no pools are made, but the limits have been read, so maximum sizes can
    // still be computed. Getting a sample from such endpoint data fails for lack of a parameter
    // pool. createPools logs the pool's name itself, which is why nothing is logged here.
    if (endpointInfo->maxSamples != 0 &&
        !DISCBuiltinTopicDataPlugin_createPools(holder, endpointInfo, methodName)) {
        DISCBuiltinTopicDataPlugin_detach(holder);
        return NULL;
    }
    // Comes after newPools because the size function receives the holder and takes its limits from
    // the pools record. With no record there it would compute with limits of zero and give too
    // small a bound. Other endpoint kinds skip this step.
    if (endpointInfo->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_WRITER &&
        !PRESTypePluginDefaultEndpointData_createWriterPool(holder->data.defaultEndpointData, endpointInfo,
                                                            topic->getSerializedSampleMaxSize, holder, NULL,
                                                            NULL)) {
        DISCTypePlugin_logError(methodName, &QAVLOG_CREATION_FAILURE_s, "writer pool");
        DISCBuiltinTopicDataPlugin_detach(holder);
        return NULL;
    }
    return holder;
}

// ---- samples ----

// A pooled buffer back to its pool. A buffer without its pool cannot have come from this
// endpoint data and is only forgotten.
void DISCBuiltinTopicDataPlugin_giveBack(REDAFastBufferPool *pool, void *buffer) {
    if (buffer != NULL && pool != NULL) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
    }
}

// Returns the buffer and then clears the sequence. The helpers below do the same for their types,
// so returning a value twice is harmless: the second time its pointer is null. The pool must be
// the one the buffer came from, as nothing here checks it.
void DISCBuiltinTopicDataPlugin_giveBackOctets(REDAFastBufferPool *pool, PRESSequenceOctet *octets) {
    DISCBuiltinTopicDataPlugin_giveBack(pool, octets->buffer);
    *octets = PRESSequenceOctet{};
}

void DISCBuiltinTopicDataPlugin_giveBackName(REDAFastBufferPool *pool, char **name) {
    DISCBuiltinTopicDataPlugin_giveBack(pool, *name);
    *name = NULL;
}

void DISCBuiltinTopicDataPlugin_giveBackPartition(REDAFastBufferPool *pool,
                                                  PRESPartitionQosPolicy *partition) {
    DISCBuiltinTopicDataPlugin_giveBack(pool, partition->buffer);
    *partition = PRESPartitionQosPolicy{};
}

// The entries pointer is the start of the pooled buffer and the strings lie behind the entries in
// it, so this one return covers the whole list.
void DISCBuiltinTopicDataPlugin_giveBackProperty(REDAFastBufferPool *pool, PRESSequenceProperty *property) {
    DISCBuiltinTopicDataPlugin_giveBack(pool, property->entries);
    *property = PRESSequenceProperty{};
}

void DISCBuiltinTopicDataPlugin_giveBackTypeCode(REDAFastBufferPool *pool, DDS_TypeCode **typeCode) {
    DISCBuiltinTopicDataPlugin_giveBack(pool, *typeCode);
    *typeCode = NULL;
}

// The sample from the default endpoint data's sample pool, zeroed; NULL logged "sample".
void *DISCBuiltinTopicDataPlugin_takeSample(PRESTypePluginEndpointData endpointData, void **handle,
                                            size_t size, const char *methodName) {
    // Stays null for null endpoint data, so that case and an exhausted pool share one message and
    // one result.
    void *sample = NULL;
    if (endpointData != NULL) {
        sample = PRESTypePluginDefaultEndpointData_getSample(
            DISCBuiltinTopicDataPlugin_defaultOf(endpointData), handle);
    }
    if (sample == NULL) {
        DISCTypePlugin_logError(methodName, &QAVLOG_CREATION_FAILURE_s, "sample");
        return NULL;
    }
    // A sample from the pool may still carry the pointers of its last use. The rollback paths tell
    // what was taken by which pointers are not null, so the clearing must come before anything is
    // attached. The size must not exceed what the topic's createSample allocates.
    memset(sample, 0, size);
    return sample;
}

// A zeroed buffer of pool; NULL logged with what.
void *DISCBuiltinTopicDataPlugin_takeBuffer(REDAFastBufferPool *pool, size_t zeroSize, const char *what,
                                            const char *methodName) {
    // A pool that was not made counts as a pool without buffers.
    void *buffer = pool != NULL ? REDAFastBufferPool_getBuffer(pool) : NULL;
    if (buffer == NULL) {
        DISCTypePlugin_logError(methodName, &QAVLOG_CREATION_FAILURE_s, what);
        return NULL;
    }
    // Clears only as much as the caller asks: the whole structure for a parameter record, a single
    // octet for a name, which is enough to make it an empty string. The size must not exceed the
    // pool's buffer size.
    memset(buffer, 0, zeroSize);
    return buffer;
}

// The parts the publication and subscription records share: both names and the pooled
// values. The same code returns a record whatever was taken for it so far.
template <typename Parameter, typename Pools>
void DISCBuiltinTopicDataPlugin_giveBackEndpointValues(Pools *pools, Parameter *parameter) {
    // No test for a partly filled record is needed: takeBuffer zeroed it, so whatever was not
    // taken is null and is passed over.
    DISCBuiltinTopicDataPlugin_giveBackName(pools->topicNamePool, &parameter->topicName);
    DISCBuiltinTopicDataPlugin_giveBackName(pools->typeNamePool, &parameter->typeName);
    DISCBuiltinTopicDataPlugin_giveBackOctets(pools->userDataPool, &parameter->userData);
    DISCBuiltinTopicDataPlugin_giveBackOctets(pools->groupDataPool, &parameter->groupData);
    DISCBuiltinTopicDataPlugin_giveBackOctets(pools->topicDataPool, &parameter->topicData);
    DISCBuiltinTopicDataPlugin_giveBackPartition(pools->partitionPool, &parameter->partition);
}

// Gives a whole sample back, from the inside out. The values go first, because their pointers live
// in the parameter record, then the record, and the sample last. What only one topic has is
// returned by giveBackOwnValues. The same function is the rollback of getEndpointSample.
template <typename Sample, typename Pools>
void DISCBuiltinTopicDataPlugin_returnEndpointSample(PRESTypePluginEndpointData endpointData, Sample *sample,
                                                     void *handle,
                                                     void (*giveBackOwnValues)(Pools *,
                                                                               decltype(sample->parameter))) {
    if (endpointData == NULL || sample == NULL) {
        return;
    }
    Pools *pools =
        static_cast<Pools *>(static_cast<DISCBuiltinTopicPluginEndpointData *>(endpointData)->pools);
    // The record is null when getting the sample failed before it was taken. Only then can pools
    // be null as well, so the members of pools are used inside this block without a test.
    if (sample->parameter != NULL) {
        DISCBuiltinTopicDataPlugin_giveBackEndpointValues(pools, sample->parameter);
        giveBackOwnValues(pools, sample->parameter);
        DISCBuiltinTopicDataPlugin_giveBackTypeCode(pools->typeCodePool, &sample->parameter->typeCode);
        DISCBuiltinTopicDataPlugin_giveBackProperty(pools->propertyPool, &sample->parameter->property);
        DISCBuiltinTopicDataPlugin_giveBack(pools->parameterPool, sample->parameter);
        // Cleared before the sample goes back, so that no pointer to a returned record stays in
        // the sample pool.
        sample->parameter = NULL;
    }
    PRESTypePluginDefaultEndpointData_returnSample(DISCBuiltinTopicDataPlugin_defaultOf(endpointData), sample,
                                                   handle);
}

void DISCBuiltinTopicDataPlugin_giveBackPublicationValues(DISCPublicationDataPools *pools,
                                                          DISCPublicationParameter *parameter) {
    // The filter entries, the name and the expressions all live in the one pooled buffer.
    DISCBuiltinTopicDataPlugin_giveBack(pools->locatorFilterPool, parameter->locatorFilter.buffer);
    // Reset as a whole, so that neither the buffer pointer nor the other members outlive the
    // buffer.
    parameter->locatorFilter = PRESLocatorFilterQosProperty{};
}

// The pooled buffer is released through the one pointer to it, and clearing the struct removes
// what else described it.
void DISCBuiltinTopicDataPlugin_giveBackSubscriptionValues(DISCSubscriptionDataPools *pools,
                                                           DISCSubscriptionParameter *parameter) {
    DISCBuiltinTopicDataPlugin_giveBack(pools->contentFilterPropertyPool,
                                        parameter->contentFilterProperty.buffer);
    parameter->contentFilterProperty = PRESContentFilterProperty{};
}

// Sample, record and both names, the record holding the get-sample defaults: those of the
// reader's initializer except an unknown vendor (0) and an empty topic name.
template <typename Sample, typename Parameter, typename Pools>
Sample *DISCBuiltinTopicDataPlugin_getEndpointSample(
    PRESTypePluginEndpointData endpointData, void **handle, int (*initializeSample)(void *),
    void (*returnSample)(PRESTypePluginEndpointData, void *, void *), const char *methodName) {
    // From here on the sample is owned by this function until it is returned to the caller; each
    // failure below has to give it back with its handle.
    Sample *sample = static_cast<Sample *>(
        DISCBuiltinTopicDataPlugin_takeSample(endpointData, handle, sizeof(Sample), methodName));
    if (sample == NULL) {
        return NULL;
    }
    Pools *pools =
        static_cast<Pools *>(static_cast<DISCBuiltinTopicPluginEndpointData *>(endpointData)->pools);
    // The pools record itself may be absent, so it is tested here. Once a parameter record has
    // been obtained pools cannot be null, and the name pools are used below without a test.
    sample->parameter = static_cast<Parameter *>(DISCBuiltinTopicDataPlugin_takeBuffer(
        pools != NULL ? pools->parameterPool : NULL, sizeof(Parameter), "parameter", methodName));
    if (sample->parameter == NULL) {
        // The topic's own return function does the rollback: it finds a null parameter and returns
        // the bare sample.
        returnSample(endpointData, sample, *handle);
        return NULL;
    }
    Parameter *parameter = sample->parameter;
    parameter->topicName = static_cast<char *>(
        DISCBuiltinTopicDataPlugin_takeBuffer(pools->topicNamePool, 1, "topic name", methodName));
    // The type name is tried only after the topic name succeeded. When either is missing typeName
    // is still null from the zero fill, so the single test below covers both cases, and the
    // rollback returns a topic name that was taken.
    if (parameter->topicName != NULL) {
        parameter->typeName = static_cast<char *>(
            DISCBuiltinTopicDataPlugin_takeBuffer(pools->typeNamePool, 1, "type name", methodName));
    }
    if (parameter->typeName == NULL) {
        returnSample(endpointData, sample, *handle);
        return NULL;
    }
    // Runs after both names are attached, because it writes into name buffers only where they
    // exist and leaves their pointers alone. It nulls the other value pointers, which loses
    // nothing here: no other buffer has been taken yet. Its result is 1 in both topics and is not
    // tested.
    initializeSample(sample);
    // These must follow the initializer, which would otherwise put its own vendor id and the
    // default topic name back.
    parameter->vendorId = 0;
    parameter->topicName[0] = '\0';
    parameter->typeName[0] = '\0';
    parameter->typeCode = NULL;
    return sample;
}

// ---- tables ----

int32_t DISCBuiltinTopicDataPlugin_getKeyKind(void) {
    // The same answer for the three tables: instances are told apart by a GUID.
    return PRES_TYPEPLUGIN_GUID_KEY;
}

// The create- and destroy-sample slots receive the plug-in's endpoint data; the sample
// functions of the default endpoint data want the default endpoint data itself.
void *DISCBuiltinTopicDataPlugin_createPluginSample(PRESTypePluginEndpointData endpointData) {
    // Unwraps the plug-in's endpoint data first. Without default endpoint data, as after a failed
    // attach, no sample is created.
    PRESTypePluginDefaultEndpointData *defaultData = DISCBuiltinTopicDataPlugin_defaultOf(endpointData);
    return defaultData != NULL ? DISCBuiltinTopicDataPlugin_createSample(defaultData) : NULL;
}

void DISCBuiltinTopicDataPlugin_finalizePluginSample(PRESTypePluginEndpointData endpointData, void *sample) {
    DDS_BuiltinTopicDataPlugin_finalizeSample(DISCBuiltinTopicDataPlugin_defaultOf(endpointData), sample);
}

// The slots in which the three tables differ.
struct DISCBuiltinTopicTableSlots {
    // The tables below fill this by position. The compiler catches a slot of the wrong type, but
    // serialize and serializeKey share one type, as do deserialize and deserializeKey, so a swap
    // within either pair would go unnoticed.
    PRESTypePluginOnEndpointAttachedCallback onEndpointAttached;
    PRESTypePluginOnEndpointDetachedCallback onEndpointDetached;
    PRESTypePluginCopySampleFunction copySample;
    PRESTypePluginInstanceToKeyHashFunction instanceToKeyHash;
    PRESTypePluginSerializedSampleToKeyHashFunction serializedSampleToKeyHash;
    PRESTypePluginSerializeFunction serialize;
    PRESTypePluginDeserializeFunction deserialize;
    PRESTypePluginGetSampleFunction getSample;
    PRESTypePluginReturnSampleFunction returnSample;
    PRESTypePluginGetSerializedSampleMaxSizeFunction getSerializedSampleMaxSize;
    PRESTypePluginSerializeFunction serializeKey;
    PRESTypePluginDeserializeFunction deserializeKey;
    const char *typeName;
};

// The participant uses functions of its own in all its slots, key functions included, where the
// two endpoint topics share several.
const DISCBuiltinTopicTableSlots DISC_BUILTIN_PARTICIPANT_TABLE_SLOTS = {
    DISCBuiltinTopicParticipantDataPlugin_onEndpointAttached,
    DISCBuiltinTopicParticipantDataPlugin_onEndpointDetached,
    DISCBuiltinTopicParticipantDataPlugin_copySample,
    DISCBuiltinTopicParticipantDataPlugin_instanceToKeyHash,
    DISCBuiltinTopicParticipantDataPlugin_serializedSampleToKeyHash,
    DISCBuiltinTopicParticipantDataPlugin_serialize,
    DISCBuiltinTopicParticipantDataPlugin_deserialize,
    DISCBuiltinTopicParticipantDataPlugin_getSample,
    DISCBuiltinTopicParticipantDataPlugin_returnSample,
    DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSize,
    DISCBuiltinTopicParticipantDataPlugin_serializeKey,
    DISCBuiltinTopicParticipantDataPlugin_deserializeKey,
    DISC_BUILTIN_TOPIC_PARTICIPANT_TYPE_NAME,
};

// Detach, both key hashes and key serialization are the functions common to the endpoint topics.
// Key deserialization is not, since it has to initialize a record of the publication's type.
const DISCBuiltinTopicTableSlots DISC_BUILTIN_PUBLICATION_TABLE_SLOTS = {
    DISCBuiltinTopicPublicationDataPlugin_onEndpointAttached,
    DISCBuiltinTopicEndpointDataPlugin_onEndpointDetached,
    DISCBuiltinTopicPublicationDataPlugin_copySample,
    DISCBuiltinTopicEndpointDataPlugin_instanceToKeyHash,
    DISCBuiltinTopicEndpointDataPlugin_serializedSampleToKeyHash,
    DISCBuiltinTopicPublicationDataPlugin_serialize,
    DISCBuiltinTopicPublicationDataPlugin_deserialize,
    DISCBuiltinTopicPublicationDataPool_getSample,
    DISCBuiltinTopicPublicationDataPool_returnSample,
    DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSize,
    DISCBuiltinTopicEndpointDataPlugin_serializeKey,
    DISCBuiltinTopicPublicationDataPlugin_deserializeKey,
    DISC_BUILTIN_TOPIC_PUBLICATION_TYPE_NAME,
};

// Mirrors the publication's table. Getting and returning a sample must come from the same topic,
// because each casts the pools record to its own type.
const DISCBuiltinTopicTableSlots DISC_BUILTIN_SUBSCRIPTION_TABLE_SLOTS = {
    DISCBuiltinTopicSubscriptionDataPlugin_onEndpointAttached,
    DISCBuiltinTopicEndpointDataPlugin_onEndpointDetached,
    DISCBuiltinTopicSubscriptionDataPlugin_copySample,
    DISCBuiltinTopicEndpointDataPlugin_instanceToKeyHash,
    DISCBuiltinTopicEndpointDataPlugin_serializedSampleToKeyHash,
    DISCBuiltinTopicSubscriptionDataPlugin_serialize,
    DISCBuiltinTopicSubscriptionDataPlugin_deserialize,
    DISCBuiltinTopicSubscriptionDataPool_getSample,
    DISCBuiltinTopicSubscriptionDataPool_returnSample,
    DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSize,
    DISCBuiltinTopicEndpointDataPlugin_serializeKey,
    DISCBuiltinTopicSubscriptionDataPlugin_deserializeKey,
    DISC_BUILTIN_TOPIC_SUBSCRIPTION_TYPE_NAME,
};

// A zero-filled table with the shared slots and the topic's own; the slots not named stay
// empty.
PRESTypePlugin *DISCBuiltinTopicDataPlugin_newTable(const DISCBuiltinTopicTableSlots *slots) {
    // Puts a table together from the slots common to the topics and those in the argument. The
    // caller owns the result; nothing here stores it in a slot.
    PRESTypePlugin *plugin = NULL;
    if (QAVOsapiHeap_allocateStructure(&plugin, PRESTypePlugin) == NULL) {
        return NULL;
    }
    memset(plugin, 0, sizeof(*plugin));
    plugin->onParticipantAttached = DDS_BuiltinTopicDataPlugin_onParticipantAttached;
    plugin->onParticipantDetached = PRESTypePluginDefaultParticipantData_delete;
    plugin->onEndpointAttached = slots->onEndpointAttached;
    plugin->onEndpointDetached = slots->onEndpointDetached;
    plugin->copySample = slots->copySample;
    // The wrappers are used because the framework passes the endpoint data of this plug-in, not
    // the default one inside it.
    plugin->createSample = DISCBuiltinTopicDataPlugin_createPluginSample;
    plugin->destroySample = DISCBuiltinTopicDataPlugin_finalizePluginSample;
    plugin->instanceToKeyHash = slots->instanceToKeyHash;
    plugin->serializedSampleToKeyHash = slots->serializedSampleToKeyHash;
    plugin->serialize = slots->serialize;
    plugin->deserialize = slots->deserialize;
    plugin->getSample = slots->getSample;
    plugin->returnSample = slots->returnSample;
    plugin->getSerializedSampleMaxSize = slots->getSerializedSampleMaxSize;
    plugin->getKeyKind = DISCBuiltinTopicDataPlugin_getKeyKind;
    // One size function serves the participant as well, since the bound depends only on the GUID
    // and the headers around it.
    plugin->getSerializedKeyMaxSize = DISCBuiltinTopicEndpointDataPlugin_getSerializedKeyMaxSize;
    plugin->serializeKey = slots->serializeKey;
    plugin->deserializeKey = slots->deserializeKey;
    plugin->tag = PRES_TYPEPLUGIN_TAG_DEFAULT;
    plugin->version = PRES_TYPEPLUGIN_VERSION;
    plugin->getBuffer = DISCBuiltinTopicDataPlugin_getBuffer;
    plugin->returnBuffer = DISCBuiltinTopicDataPlugin_returnBuffer;
    plugin->typeName = slots->typeName;
    return plugin;
}

// Guards the three slots: a get that finds its slot empty builds the table under it, and a
// delete from a slot empties it under it.
std::mutex DISC_BUILTIN_TABLE_SLOTS_MUTEX;
// Callers are given the addresses of these pointers, not their values. Emptying a slot is
// therefore seen by whoever holds its address, and the next get fills the same slot again.
PRESTypePlugin *DISC_BUILTIN_PARTICIPANT_TABLE = NULL;
PRESTypePlugin *DISC_BUILTIN_PUBLICATION_TABLE = NULL;
PRESTypePlugin *DISC_BUILTIN_SUBSCRIPTION_TABLE = NULL;

// The test and the build happen under one lock, so of two first callers the second finds the table
// of the first. When the allocation fails the slot stays empty and null is returned, so a later
// call tries again.
PRESTypePlugin **DISCBuiltinTopicDataPlugin_getSlot(PRESTypePlugin **slot,
                                                    const DISCBuiltinTopicTableSlots *slots) {
    std::lock_guard<std::mutex> guard(DISC_BUILTIN_TABLE_SLOTS_MUTEX);
    if (*slot == NULL) {
        *slot = DISCBuiltinTopicDataPlugin_newTable(slots);
    }
    // Returns the slot's address, or null instead of the address of an empty slot; a caller needs
    // just one test.
    return *slot != NULL ? slot : NULL;
}

// Ties the participant's kind to its sample creator and size function. The three must belong
// together: the kind decides which pools record the size function will cast to.
const DISCBuiltinTopicDescription DISC_BUILTIN_PARTICIPANT_TOPIC = {
    DISCBuiltinTopicKind::PARTICIPANT, DISCBuiltinTopicParticipantData_createSample,
    DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSize};
// The two endpoint topics share a sample creator, so what it allocates has to hold either sample
// type, each of which is cleared at its own size when taken.
const DISCBuiltinTopicDescription DISC_BUILTIN_PUBLICATION_TOPIC = {
    DISCBuiltinTopicKind::PUBLICATION, DISCBuiltinTopicEndpointData_createSample,
    DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSize};
const DISCBuiltinTopicDescription DISC_BUILTIN_SUBSCRIPTION_TOPIC = {
    DISCBuiltinTopicKind::SUBSCRIPTION, DISCBuiltinTopicEndpointData_createSample,
    DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSize};

// Rounds up to a multiple of the alignment, which must be a power of two for the mask to work: 5
// with alignment 4 gives (5 + 3) & ~3 = 8, and 8 stays 8.
uint32_t DISCBuiltinTopicDataPlugin_alignUp(uint32_t offset, uint32_t alignment) {
    return (offset + alignment - 1) & ~(alignment - 1);
}

}  // namespace

// ---- process-wide tables ----

PRESTypePlugin **DISCBuiltinTopicParticipantDataPlugin_get(void) {
    // The first call builds the table, later ones find it in the slot. The two gets below work the
    // same way, each with its own slot, under the one mutex.
    return DISCBuiltinTopicDataPlugin_getSlot(&DISC_BUILTIN_PARTICIPANT_TABLE,
                                              &DISC_BUILTIN_PARTICIPANT_TABLE_SLOTS);
}

PRESTypePlugin **DISCBuiltinTopicPublicationDataPlugin_get(void) {
    return DISCBuiltinTopicDataPlugin_getSlot(&DISC_BUILTIN_PUBLICATION_TABLE,
                                              &DISC_BUILTIN_PUBLICATION_TABLE_SLOTS);
}

PRESTypePlugin **DISCBuiltinTopicSubscriptionDataPlugin_get(void) {
    return DISCBuiltinTopicDataPlugin_getSlot(&DISC_BUILTIN_SUBSCRIPTION_TABLE,
                                              &DISC_BUILTIN_SUBSCRIPTION_TABLE_SLOTS);
}

// Frees the memory only. A table that sits in a process-wide slot has to be deleted through
// deleteFromSlot, or the slot would go on pointing at freed memory.
void DISCBuiltinTopicDataPlugin_delete(PRESTypePlugin *plugin) {
    DISCBuiltin_freeStructure(plugin);
}

// An empty slot is allowed, and a null address is ignored. No endpoint may still be using the
// table, because its functions are reached through it.
void DISCBuiltinTopicDataPlugin_deleteFromSlot(PRESTypePlugin **slot) {
    if (slot == NULL) {
        return;
    }
    // The mutex is not recursive: the lock is taken here, and the delete called under it takes
    // none.
    std::lock_guard<std::mutex> guard(DISC_BUILTIN_TABLE_SLOTS_MUTEX);
    DISCBuiltinTopicDataPlugin_delete(*slot);
    *slot = NULL;
}

// ---- samples ----

void *DISCBuiltinTopicParticipantData_createSample(void) {
    // Allocates the bare sample for the sample pool. Its parameter record is not made here but
    // comes from a pool each time the sample is handed out.
    DISCBuiltinTopicParticipantData *sample = NULL;
    return QAVOsapiHeap_allocateStructure(&sample, DISCBuiltinTopicParticipantData);
}

// ---- endpoint data ----

PRESTypePluginEndpointData DISCBuiltinTopicParticipantDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo, int,
    void *) {
    // The flags for top level and container are not used. The method name is passed so that errors
    // in the shared attach are logged under the slot that was called.
    return DISCBuiltinTopicDataPlugin_attach(participantData, endpointInfo, &DISC_BUILTIN_PARTICIPANT_TOPIC,
                                             "DISCBuiltinTopicParticipantDataPlugin_onEndpointAttached");
}

PRESTypePluginEndpointData DISCBuiltinTopicPublicationDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo, int,
    void *) {
    // Only the topic description and the logged name differ from the participant's attach.
    return DISCBuiltinTopicDataPlugin_attach(participantData, endpointInfo, &DISC_BUILTIN_PUBLICATION_TOPIC,
                                             "DISCBuiltinTopicPublicationDataPlugin_onEndpointAttached");
}

PRESTypePluginEndpointData DISCBuiltinTopicSubscriptionDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo, int,
    void *) {
    // The description makes the holder a subscription's, on which the casts in this topic's other
    // slots rely.
    return DISCBuiltinTopicDataPlugin_attach(participantData, endpointInfo, &DISC_BUILTIN_SUBSCRIPTION_TOPIC,
                                             "DISCBuiltinTopicSubscriptionDataPlugin_onEndpointAttached");
}

void DISCBuiltinTopicParticipantDataPlugin_onEndpointDetached(PRESTypePluginEndpointData endpointData) {
    DISCBuiltinTopicDataPlugin_detach(DISCBuiltinTopicDataPlugin_holderOf(endpointData));
}

// One function can serve both endpoint topics because the holder carries its kind.
void DISCBuiltinTopicEndpointDataPlugin_onEndpointDetached(PRESTypePluginEndpointData endpointData) {
    DISCBuiltinTopicDataPlugin_detach(DISCBuiltinTopicDataPlugin_holderOf(endpointData));
}

// ---- get and return sample ----

void *DISCBuiltinTopicParticipantDataPlugin_getSample(PRESTypePluginEndpointData endpointData,
                                                      void **handle) {
    static const char *const METHOD_NAME = "DISCBuiltinTopicParticipantDataPlugin_getSample";
    // Takes the sample and its parameter record and nothing else: unlike the endpoint topics, no
    // name buffer is attached and no defaults are set at this point.
    DISCBuiltinTopicParticipantData *sample =
        static_cast<DISCBuiltinTopicParticipantData *>(DISCBuiltinTopicDataPlugin_takeSample(
            endpointData, handle, sizeof(DISCBuiltinTopicParticipantData), METHOD_NAME));
    if (sample == NULL) {
        return NULL;
    }
    // The endpoint data cannot be null here, since takeSample would have failed on it.
    DISCParticipantDataPools *pools = static_cast<DISCParticipantDataPools *>(
        static_cast<DISCBuiltinTopicPluginEndpointData *>(endpointData)->pools);
    // Zeroed although the reader initializes it: a sample whose list fails before the
    // initializer runs is returned with this record, and its pointers must be null then.
    sample->parameter = static_cast<DISCParticipantParameter *>(
        DISCBuiltinTopicDataPlugin_takeBuffer(pools != NULL ? pools->parameterPool : NULL,
                                              sizeof(DISCParticipantParameter), "parameter", METHOD_NAME));
    // Nothing but the sample has been taken at this point, so it goes straight back to its pool
    // with the handle it came with.
    if (sample->parameter == NULL) {
        PRESTypePluginDefaultEndpointData_returnSample(DISCBuiltinTopicDataPlugin_defaultOf(endpointData),
                                                       sample, *handle);
        return NULL;
    }
    return sample;
}

void DISCBuiltinTopicParticipantDataPlugin_returnSample(PRESTypePluginEndpointData endpointData,
                                                        void *sampleIn, void *handle) {
    DISCBuiltinTopicParticipantData *sample = static_cast<DISCBuiltinTopicParticipantData *>(sampleIn);
    // Returning nothing, or returning to the null of a failed attach, has no effect.
    if (endpointData == NULL || sample == NULL) {
        return;
    }
    DISCParticipantDataPools *pools = static_cast<DISCParticipantDataPools *>(
        static_cast<DISCBuiltinTopicPluginEndpointData *>(endpointData)->pools);
    DISCParticipantParameter *parameter = sample->parameter;
    // A sample without a record has no pooled values, and pools is not touched for it. Otherwise
    // the values are given back before the record that holds their pointers.
    if (parameter != NULL) {
        DISCBuiltinTopicDataPlugin_giveBackOctets(pools->userDataPool, &parameter->userData);
        DISCBuiltinTopicDataPlugin_giveBackProperty(pools->propertyPool, &parameter->property);
        DISCBuiltinTopicDataPlugin_giveBackName(pools->participantNamePool, &parameter->participantName);
        DISCBuiltinTopicDataPlugin_giveBack(pools->parameterPool, parameter);
        sample->parameter = NULL;
    }
    PRESTypePluginDefaultEndpointData_returnSample(DISCBuiltinTopicDataPlugin_defaultOf(endpointData), sample,
                                                   handle);
}

// Instantiates the shared code with the publication's types. The return function is passed along
// for the rollback and must be the one that matches these types.
void *DISCBuiltinTopicPublicationDataPool_getSample(PRESTypePluginEndpointData endpointData, void **handle) {
    return DISCBuiltinTopicDataPlugin_getEndpointSample<DISCBuiltinTopicPublicationData,
                                                        DISCPublicationParameter, DISCPublicationDataPools>(
        endpointData, handle, DISCBuiltinTopicPublicationDataPlugin_initializeSample,
        DISCBuiltinTopicPublicationDataPool_returnSample, "DISCBuiltinTopicPublicationDataPool_getSample");
}

// The same with the subscription's types; initializer, return function and pools type have to
// change together.
void *DISCBuiltinTopicSubscriptionDataPool_getSample(PRESTypePluginEndpointData endpointData, void **handle) {
    return DISCBuiltinTopicDataPlugin_getEndpointSample<DISCBuiltinTopicSubscriptionData,
                                                        DISCSubscriptionParameter, DISCSubscriptionDataPools>(
        endpointData, handle, DISCBuiltinTopicSubscriptionDataPlugin_initializeSample,
        DISCBuiltinTopicSubscriptionDataPool_returnSample, "DISCBuiltinTopicSubscriptionDataPool_getSample");
}

// Needs the handle that getSample gave out with this sample. The last argument returns the locator
// filter, which only this topic has.
void DISCBuiltinTopicPublicationDataPool_returnSample(PRESTypePluginEndpointData endpointData, void *sample,
                                                      void *handle) {
    DISCBuiltinTopicDataPlugin_returnEndpointSample<DISCBuiltinTopicPublicationData,
                                                    DISCPublicationDataPools>(
        endpointData, static_cast<DISCBuiltinTopicPublicationData *>(sample), handle,
        DISCBuiltinTopicDataPlugin_giveBackPublicationValues);
}

// Here the value of its own is the content filter; the rest of the return is common to both
// topics.
void DISCBuiltinTopicSubscriptionDataPool_returnSample(PRESTypePluginEndpointData endpointData, void *sample,
                                                       void *handle) {
    DISCBuiltinTopicDataPlugin_returnEndpointSample<DISCBuiltinTopicSubscriptionData,
                                                    DISCSubscriptionDataPools>(
        endpointData, static_cast<DISCBuiltinTopicSubscriptionData *>(sample), handle,
        DISCBuiltinTopicDataPlugin_giveBackSubscriptionValues);
}

// ---- buffers and sizes ----

int DISCBuiltinTopicDataPlugin_getBuffer(PRESTypePluginEndpointData endpointData,
                                         PRESTypePluginSerializationBuffer *buffer, uint16_t encapsulationId,
                                         const void *sample) {
    // The buffers belong to the writer pool of the default endpoint data, so the call is passed on
    // to that. Null endpoint data gives 0, a failure.
    PRESTypePluginDefaultEndpointData *defaultData = DISCBuiltinTopicDataPlugin_defaultOf(endpointData);
    if (defaultData == NULL) {
        return 0;
    }
    return PRESTypePluginDefaultEndpointData_getBuffer(defaultData, buffer, encapsulationId, sample);
}

void DISCBuiltinTopicDataPlugin_returnBuffer(PRESTypePluginEndpointData endpointData,
                                             PRESTypePluginSerializationBuffer *buffer,
                                             uint16_t encapsulationId) {
    // Has to be called with the same endpoint data as getBuffer, whose pool gets the buffer back.
    // Null endpoint data is ignored, as no buffer can have come from it.
    PRESTypePluginDefaultEndpointData *defaultData = DISCBuiltinTopicDataPlugin_defaultOf(endpointData);
    if (defaultData != NULL) {
        PRESTypePluginDefaultEndpointData_returnBuffer(defaultData, buffer, encapsulationId);
    }
}

uint32_t DISCBuiltinTopicEndpointDataPlugin_getSerializedKeyMaxSize(PRESTypePluginEndpointData,
                                                                    int includeEncapsulation, uint16_t,
                                                                    uint32_t currentAlignment) {
    // Works with absolute offsets, because padding depends on where the key starts, and takes the
    // start off at the end. With a header and a start at offset 1, the id is padded to 2 and ends
    // at 4, and the options end at 6: 5 octets so far, one of them padding.
    uint32_t offset = currentAlignment;
    if (includeEncapsulation) {
        // Encapsulation id and options, two octets each.
        offset = DISCBuiltinTopicDataPlugin_alignUp(offset, 2) + 2;
        offset = DISCBuiltinTopicDataPlugin_alignUp(offset, 2) + 2;
    }
    // The padding before a parameter header depends on the offset, so the current one is passed
    // each time. If a header took 4 octets, a key that starts at 0 with encapsulation would come
    // to 4 + 4 + 16 + 4 = 28.
    offset += (uint32_t)DISCBuiltin_getParameterHeaderPaddedSize((int32_t)offset);
    offset += 16;                                                                   // the GUID
    offset += (uint32_t)DISCBuiltin_getParameterHeaderPaddedSize((int32_t)offset);  // the sentinel
    return offset - currentAlignment;
}

// Empties the slots one at a time, each under its own locking, so the whole is not a single step
// for other threads. No endpoint may still use the tables. Slots that were never filled are passed
// over without harm, and a later get builds a new table.
void DISCBuiltin_finalizeTypePlugins(void) {
    // The slots themselves, not the gets: a get would build a table only to free it.
    DISCBuiltinTopicDataPlugin_deleteFromSlot(&DISC_BUILTIN_PARTICIPANT_TABLE);
    DISCBuiltinTopicDataPlugin_deleteFromSlot(&DISC_BUILTIN_PUBLICATION_TABLE);
    DISCBuiltinTopicDataPlugin_deleteFromSlot(&DISC_BUILTIN_SUBSCRIPTION_TABLE);
    DISCParticipantStateParameterPlugin_delete();
}
