// The plug-in tables of the built-in data types: participant and endpoint attach and detach, the
// copy slot, and the table constructors.
//
// The four types differ in their index in the size configuration, their key, their sample
// functions and their CDR slots; one description per type drives the shared attach code.

#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/types/builtin_type_cdr.h"
#include "dds_c/types/builtin_type_plugin.h"
#include "dds_c/types/dds_log.h"
#include "platform/osapi/heap.h"

// Fixes the submodule and the level, so a caller supplies the method name, a message template and
// that template's arguments.
#define DDSBuiltinType_logError(methodName, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TYPE, QAVLog_LEVEL_ERROR, methodName, __VA_ARGS__)

namespace {

// ---- sample functions of the endpoint pools (the parameter is the endpoint's sizes) ----

template <class Sample, Sample *(*create)(DDS_Boolean, const DDS_BuiltinTypeSizes *)>
int DDSBuiltinType_createForPool(void **object, void *parameter) {
    *object = create(DDS_BOOLEAN_TRUE, static_cast<const DDS_BuiltinTypeSizes *>(parameter));
    // Failure is reported to the pool as 0, and *object is then null.
    return *object != nullptr;
}

// The typed destroy function is a template argument, so each instantiation is a plain callback
// with no state. The same instantiation destroys samples and, for keyed types, key holders.
template <class Sample, void (*destroy)(Sample *)>
void DDSBuiltinType_destroyForPool(void **object, void *) {
    // The pool stores untyped pointers; the cast is right because the matching create callback
    // stored a Sample pointer.
    destroy(static_cast<Sample *>(*object));
    *object = nullptr;
}

// What distinguishes one type's attach from another's.
struct DDSBuiltinTypeDescription {
    // Selects this type's entries in maxSize and maxKeySize, and is passed to both configuration
    // initializers.
    int32_t index;  // PRES_TYPEPLUGIN_BUILTIN_*
    // Decides whether an endpoint gets a key-hash stream. The key pool depends on createKey
    // instead, so the two fields must agree.
    bool keyed;
    // The shared code logs under these names, so a message shows which type's attach failed.
    const char *participantAttachName;
    const char *endpointAttachName;
    // Called with the endpoint's DDS_BuiltinTypeSizes as parameter, which tells it how large to
    // make the buffers.
    PRESTypePluginDefaultCreateWithParamsFunction createSample;
    // Also used for key holders, which have the same struct type as samples.
    PRESTypePluginDefaultDestroyWithParamsFunction destroySample;
    PRESTypePluginDefaultCreateWithParamsFunction createKey;  // NULL unless keyed
    // This function and the next serve the writer pool; a reader's attach does not use them.
    PRESTypePluginGetSerializedSampleMaxSizeFunction getMaxSize;
    PRESTypePluginGetSerializedSampleSizeFunction getSize;
};

// The initializers are positional, so their order must follow the fields of the struct. Without a
// key, keyed is false and createKey is null.
const DDSBuiltinTypeDescription DDS_STRING_DESCRIPTION = {
    PRES_TYPEPLUGIN_BUILTIN_STRING,
    false,
    "DDS_StringPlugin_on_participant_attached",
    "DDS_StringPlugin_on_endpoint_attached",
    DDSBuiltinType_createForPool<DDS_String, DDS_StringPluginSupport_create_data_exI>,
    DDSBuiltinType_destroyForPool<DDS_String, DDS_StringPluginSupport_destroy_data>,
    nullptr,
    DDS_StringPlugin_get_serialized_sample_max_size,
    DDS_StringPlugin_get_serialized_sample_size};

// Differs from the string description in its index, names and functions; the path through the
// attach code is the same.
const DDSBuiltinTypeDescription DDS_OCTETS_DESCRIPTION = {
    PRES_TYPEPLUGIN_BUILTIN_OCTETS,
    false,
    "DDS_OctetsPlugin_on_participant_attached",
    "DDS_OctetsPlugin_on_endpoint_attached",
    DDSBuiltinType_createForPool<DDS_Octets, DDS_OctetsPluginSupport_create_data_exI>,
    DDSBuiltinType_destroyForPool<DDS_Octets, DDS_OctetsPluginSupport_destroy_data>,
    nullptr,
    DDS_OctetsPlugin_get_serialized_sample_max_size,
    DDS_OctetsPlugin_get_serialized_sample_size};

// A keyed type sets keyed and createKey together: the first brings the key-hash stream, the second
// the key pool.
const DDSBuiltinTypeDescription DDS_KEYEDSTRING_DESCRIPTION = {
    PRES_TYPEPLUGIN_BUILTIN_KEYED_STRING,
    true,
    "DDS_KeyedStringPlugin_on_participant_attached",
    "DDS_KeyedStringPlugin_on_endpoint_attached",
    DDSBuiltinType_createForPool<DDS_KeyedString, DDS_KeyedStringPluginSupport_create_data_exI>,
    DDSBuiltinType_destroyForPool<DDS_KeyedString, DDS_KeyedStringPluginSupport_destroy_data>,
    DDSBuiltinType_createForPool<DDS_KeyedString, DDS_KeyedStringPluginSupport_create_key_exI>,
    DDS_KeyedStringPlugin_get_serialized_sample_max_size,
    DDS_KeyedStringPlugin_get_serialized_sample_size};

// The key is created through DDS_KeyedOctetsPluginSupport_create_key_exI, but goes back through
// the destroy function of the samples.
const DDSBuiltinTypeDescription DDS_KEYEDOCTETS_DESCRIPTION = {
    PRES_TYPEPLUGIN_BUILTIN_KEYED_OCTETS,
    true,
    "DDS_KeyedOctetsPlugin_on_participant_attached",
    "DDS_KeyedOctetsPlugin_on_endpoint_attached",
    DDSBuiltinType_createForPool<DDS_KeyedOctets, DDS_KeyedOctetsPluginSupport_create_data_exI>,
    DDSBuiltinType_destroyForPool<DDS_KeyedOctets, DDS_KeyedOctetsPluginSupport_destroy_data>,
    DDSBuiltinType_createForPool<DDS_KeyedOctets, DDS_KeyedOctetsPluginSupport_create_key_exI>,
    DDS_KeyedOctetsPlugin_get_serialized_sample_max_size,
    DDS_KeyedOctetsPlugin_get_serialized_sample_size};

// ---- participant attach ----

// The clone of the type code, its "value" bounded by the maximum size and its "key" by the
// maximum key size.
bool DDSBuiltinType_boundClone(PRESTypePluginBuiltinTypeConfig *config, const DDS_TypeCode *typeCode,
                               int32_t index) {
    // The bounds come from one participant's properties, so they are written into a clone that
    // belongs to this configuration.
    config->typeCode = DDSBuiltinType_cloneTypeCode(typeCode);
    if (config->typeCode == nullptr) {
        return false;
    }
    // A type code with a member_count of 0 passes through unbounded, and the function still
    // succeeds.
    for (uint32_t i = 0; i < config->typeCode->member_count; ++i) {
        DDS_TypeCodeMember *member = &config->typeCode->members[i];
        // Both pointers are used below, the name by strcmp and the type for its length, so a
        // member lacking either is skipped.
        if (member->name == nullptr || member->type == nullptr) {
            continue;
        }
        // Members are matched by name, and one with another name keeps its bound. With
        // maxSize[index] 2048 and maxKeySize[index] 1024, "value" gets the length 2048 and "key"
        // gets 1024.
        if (strcmp(member->name, "value") == 0) {
            member->type->length = (uint32_t)config->maxSize[index];
        } else if (strcmp(member->name, "key") == 0) {
            member->type->length = (uint32_t)config->maxKeySize[index];
        }
    }
    return true;
}

// Builds the configuration first and the participant data second, then hangs the one on the other.
// A failure at any step logs, releases what was built so far and returns null.
PRESTypePluginParticipantData DDSBuiltinType_attachParticipant(const DDSBuiltinTypeDescription *type,
                                                               const PRESTypePluginParticipantInfo *info,
                                                               const DDS_TypeCode *typeCode) {
    const char *const METHOD_NAME = type->participantAttachName;
    PRESTypePluginBuiltinTypeConfig *config = nullptr;
    if (QAVOsapiHeap_allocateStructure(&config, PRESTypePluginBuiltinTypeConfig) == nullptr) {
        DDSBuiltinType_logError(METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "participant data");
        return nullptr;
    }
    // A missing info counts as an empty property list, so the code below needs no separate case
    // for it.
    const PRESPropertyList noProperties = {0, nullptr};
    const PRESPropertyList *properties = info != nullptr ? &info->propertyList : &noProperties;
    // The order of the operands matters: the clone's bounds are read from the sizes that the
    // initializer fills in, and cloning needs a type code.
    if (!PRESTypePluginDefaultParticipantBuiltinTypeConfigData_initialize(config, properties, type->index) ||
        typeCode == nullptr || !DDSBuiltinType_boundClone(config, typeCode, type->index)) {
        DDSBuiltinType_logError(METHOD_NAME, &DDS_BUILTIN_TYPE_LOG_INITIALIZE_FAILURE_s, "participant data");
        // There is no type code to delete here. The clone is the last operand, and boundClone
        // returns false only when it made none.
        QAVOsapiHeap_freeStructure(config);
        return nullptr;
    }
    PRESTypePluginParticipantData participantData = PRESTypePluginDefaultParticipantData_new(properties);
    if (participantData == nullptr) {
        DDSBuiltinType_logError(METHOD_NAME, &DDS_BUILTIN_TYPE_LOG_CREATE_FAILURE_s, "participant data");
        // The configuration now owns a clone, which must go first because the only pointer to it
        // is inside the configuration.
        DDSBuiltinType_deleteTypeCode(config->typeCode);
        QAVOsapiHeap_freeStructure(config);
        return nullptr;
    }
    // From here the participant data carries the configuration. Endpoint attach reads it from this
    // field, and participant detach frees it.
    static_cast<PRESTypePluginDefaultParticipantData *>(participantData)->typeConfigData = config;
    return participantData;
}

// ---- endpoint attach ----

PRESTypePluginEndpointData DDSBuiltinType_attachEndpoint(const DDSBuiltinTypeDescription *type,
                                                         PRESTypePluginParticipantData participantData,
                                                         const PRESTypePluginEndpointInfo *info) {
    const char *const METHOD_NAME = type->endpointAttachName;
    DDS_BuiltinTypeSizes *sizes = nullptr;
    // Each endpoint has its own sizes record, shared by its pools, its copy slot and its CDR
    // functions through the endpoint data.
    if (QAVOsapiHeap_allocateStructure(&sizes, DDS_BuiltinTypeSizes) == nullptr) {
        DDSBuiltinType_logError(METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "endpoint data");
        return nullptr;
    }
    const PRESTypePluginBuiltinTypeConfig *participantConfig =
        DDS_BuiltinTypePlugin_getParticipantConfig(participantData);
    // A null participantData also ends up here, because getParticipantConfig turns it into a null
    // configuration. Checking info before the initializer also covers its use further down.
    if (participantConfig == nullptr || info == nullptr ||
        !PRESTypePluginDefaultEndpointBuiltinTypeConfigData_initialize(sizes, participantConfig, info,
                                                                       type->index)) {
        DDSBuiltinType_logError(METHOD_NAME, &DDS_BUILTIN_TYPE_LOG_INITIALIZE_FAILURE_s, "endpoint data");
        QAVOsapiHeap_freeStructure(sizes);
        return nullptr;
    }
    // The create callbacks receive the sizes as parameter, while the destroy callbacks receive
    // null and ignore it. An unkeyed type passes null for its key functions and their parameter,
    // so nothing is set up for keys.
    PRESTypePluginEndpointData endpointData = PRESTypePluginDefaultEndpointData_newWithParams(
        participantData, info, type->createSample, sizes, type->destroySample, nullptr, type->createKey,
        type->createKey != nullptr ? sizes : nullptr,
        type->createKey != nullptr ? type->destroySample : nullptr, nullptr);
    // Gathers the results of the remaining steps. The key-hash stream is made for keyed types and
    // the writer pool for writers, so an unkeyed reader needs neither. With an allocKeySize of
    // 1024 the stream gets 4 + 1024 = 1028 bytes.
    bool ok = endpointData != nullptr;
    if (ok) {
        // Must precede the writer pool: that call gets the endpoint data as parameter for the size
        // functions, and getEndpointSizes reads this field.
        static_cast<PRESTypePluginDefaultEndpointData *>(endpointData)->typeSpecificData = sizes;
        // The key-hash stream holds a serialized key: its length word and a key of the allocated size.
        ok = (!type->keyed || PRESTypePluginDefaultEndpointData_createMD5Stream(
                                  endpointData, 4u + (uint32_t)sizes->allocKeySize)) &&
             (info->endpointKind != PRES_TYPEPLUGIN_ENDPOINT_WRITER ||
              PRESTypePluginDefaultEndpointData_createWriterPool(endpointData, info, type->getMaxSize,
                                                                 endpointData, type->getSize, endpointData));
    }
    if (!ok) {
        DDSBuiltinType_logError(METHOD_NAME, &DDS_BUILTIN_TYPE_LOG_CREATE_FAILURE_s, "endpoint data");
        PRESTypePluginDefaultEndpointData_delete(endpointData);
        QAVOsapiHeap_freeStructure(sizes);
        return nullptr;
    }
    return endpointData;
}

// ---- copy slots: buffers a destination lacks are allocated first ----

bool DDSBuiltinType_ensureString(char **string, DDS_Long size, const char *methodName,
                                 const QAVLogMessageTemplate *message, const char *what) {
    // A buffer that is already there is kept, and its capacity is not checked. A caller who brings
    // one must have made it at least as large as the endpoint's allocation size.
    if (*string != nullptr) {
        return true;
    }
    // The size counts the terminator, but DDS_String_alloc adds room for it by itself: size 8 asks
    // for 7 characters and yields 8 bytes. A size below 1 allocates nothing and ends in the error
    // below.
    if (size >= 1) {
        *string = DDS_String_alloc((size_t)size - 1);
    }
    // Covers both a size below 1 and a failed allocation. The message is a parameter because the
    // string type logs another template than the keyed types.
    if (*string == nullptr) {
        DDSBuiltinType_logError(methodName, message, what);
        return false;
    }
    return true;
}

// Unlike a string, an octet buffer needs no terminator, so the size is used unchanged.
bool DDSBuiltinType_ensureOctets(DDS_Octet **octets, DDS_Long size, const char *methodName) {
    // A size below 1 succeeds and leaves the buffer null, where ensureString would fail. An empty
    // octet value needs no memory, but even an empty string needs its terminator.
    if (*octets != nullptr || size < 1) {
        return true;
    }
    if (QAVOsapiHeap_allocateArray(octets, size, DDS_Octet) == nullptr) {
        DDSBuiltinType_logError(methodName, &DDS_LOG_OUT_OF_RESOURCES_s, "sample value");
        return false;
    }
    return true;
}

// A source that would not fit the endpoint's buffers is refused rather than copied past them.
bool DDSBuiltinType_fitsString(const char *string, DDS_Long size) {
    // The comparison is strict to leave room for the terminator: with size 8, 7 characters fit and
    // 8 do not. strnlen stops after size bytes, so an overlong string is not read to its end. A
    // null string fits, and the caller decides whether to accept it.
    return string == nullptr || (size >= 1 && strnlen(string, (size_t)size) < (size_t)size);
}

// Always returns false, so a copy slot can log and fail in a single return statement.
bool DDSBuiltinType_refuseCopy(const char *methodName) {
    DDSBuiltinType_logError(methodName, &DDS_LOG_COPY_FAILURE_s, "sample");
    return false;
}

}  // namespace

// ---- sizes of the attached data ----

const DDS_BuiltinTypeSizes *DDS_BuiltinTypePlugin_getEndpointSizes(PRESTypePluginEndpointData endpointData) {
    // There is no null check, so endpointData must come from a successful endpoint attach. The
    // record stays owned by the endpoint and is valid until its detach.
    return static_cast<const DDS_BuiltinTypeSizes *>(
        static_cast<PRESTypePluginDefaultEndpointData *>(endpointData)->typeSpecificData);
}

const PRESTypePluginBuiltinTypeConfig *DDS_BuiltinTypePlugin_getParticipantConfig(
    PRESTypePluginParticipantData participantData) {
    // Endpoint attach relies on this: a null participant becomes a null configuration, which it
    // reports as an initialization failure.
    if (participantData == nullptr) {
        return nullptr;
    }
    return static_cast<const PRESTypePluginBuiltinTypeConfig *>(
        static_cast<PRESTypePluginDefaultParticipantData *>(participantData)->typeConfigData);
}

// ---- attach and detach ----

PRESTypePluginParticipantData DDS_StringPlugin_on_participant_attached(
    void *, const PRESTypePluginParticipantInfo *info, int, void *, DDS_TypeCode *typeCode) {
    // Of the callback's arguments, just the info and the type code are used; the unnamed ones are
    // there to match the slot's signature.
    return DDSBuiltinType_attachParticipant(&DDS_STRING_DESCRIPTION, info, typeCode);
}
PRESTypePluginParticipantData DDS_OctetsPlugin_on_participant_attached(
    void *, const PRESTypePluginParticipantInfo *info, int, void *, DDS_TypeCode *typeCode) {
    return DDSBuiltinType_attachParticipant(&DDS_OCTETS_DESCRIPTION, info, typeCode);
}
PRESTypePluginParticipantData DDS_KeyedStringPlugin_on_participant_attached(
    void *, const PRESTypePluginParticipantInfo *info, int, void *, DDS_TypeCode *typeCode) {
    // For a keyed type the shared code bounds the "key" member as well as the "value" member.
    return DDSBuiltinType_attachParticipant(&DDS_KEYEDSTRING_DESCRIPTION, info, typeCode);
}
PRESTypePluginParticipantData DDS_KeyedOctetsPlugin_on_participant_attached(
    void *, const PRESTypePluginParticipantInfo *info, int, void *, DDS_TypeCode *typeCode) {
    return DDSBuiltinType_attachParticipant(&DDS_KEYEDOCTETS_DESCRIPTION, info, typeCode);
}

// One function serves the four types, because the configuration has the same struct type whichever
// attach made it.
void DDS_BuiltinTypePlugin_on_participant_detached(PRESTypePluginParticipantData participantData) {
    if (participantData == nullptr) {
        return;
    }
    auto *data = static_cast<PRESTypePluginDefaultParticipantData *>(participantData);
    auto *config = static_cast<PRESTypePluginBuiltinTypeConfig *>(data->typeConfigData);
    // Participant data without a configuration is accepted, and just the data itself is then
    // deleted.
    if (config != nullptr) {
        DDSBuiltinType_deleteTypeCode(config->typeCode);
        QAVOsapiHeap_freeStructure(config);
        // Cleared so that the participant data holds no dangling pointer when it is deleted below.
        data->typeConfigData = nullptr;
    }
    PRESTypePluginDefaultParticipantData_delete(participantData);
}

PRESTypePluginEndpointData DDS_StringPlugin_on_endpoint_attached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *info, int, void *) {
    // The type code is not needed again: the limits come from the configuration stored at
    // participant attach.
    return DDSBuiltinType_attachEndpoint(&DDS_STRING_DESCRIPTION, participantData, info);
}
PRESTypePluginEndpointData DDS_OctetsPlugin_on_endpoint_attached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *info, int, void *) {
    return DDSBuiltinType_attachEndpoint(&DDS_OCTETS_DESCRIPTION, participantData, info);
}
PRESTypePluginEndpointData DDS_KeyedStringPlugin_on_endpoint_attached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *info, int, void *) {
    return DDSBuiltinType_attachEndpoint(&DDS_KEYEDSTRING_DESCRIPTION, participantData, info);
}
PRESTypePluginEndpointData DDS_KeyedOctetsPlugin_on_endpoint_attached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *info, int, void *) {
    return DDSBuiltinType_attachEndpoint(&DDS_KEYEDOCTETS_DESCRIPTION, participantData, info);
}

// Undoes the attach of any of the four types; the key pool, key-hash stream and writer pool hang
// on the endpoint data and need no separate step here.
void DDS_BuiltinTypePlugin_on_endpoint_detached(PRESTypePluginEndpointData endpointData) {
    if (endpointData == nullptr) {
        return;
    }
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    // Saved now, because the pointer lives in the object that is about to be deleted.
    void *sizes = data->typeSpecificData;
    // The endpoint data's pools destroy their samples with the sizes as parameter: free them after.
    PRESTypePluginDefaultEndpointData_delete(endpointData);
    QAVOsapiHeap_freeStructure(static_cast<DDS_BuiltinTypeSizes *>(sizes));
}

// ---- copy slots ----

int DDS_StringPlugin_copy(PRESTypePluginEndpointData endpointData, void *destination, const void *source) {
    static const char *const METHOD_NAME = "DDS_StringPlugin_copy";
    auto *dst = static_cast<DDS_String *>(destination);
    const auto *src = static_cast<const DDS_String *>(source);
    // Read before the arguments are checked, so the endpoint data must be valid even for a copy
    // that will be refused.
    const DDS_Long size = DDS_BuiltinTypePlugin_getEndpointSizes(endpointData)->allocSize;
    // A null source string is refused here, whereas the keyed types let null members through to
    // their copy function.
    if (dst == nullptr || src == nullptr || *src == nullptr || !DDSBuiltinType_fitsString(*src, size)) {
        return DDSBuiltinType_refuseCopy(METHOD_NAME);
    }
    // The destination needs a buffer before the characters are copied. If ensureString fails it
    // has already logged, and the copy is not attempted.
    return DDSBuiltinType_ensureString(dst, size, METHOD_NAME, &DDS_BUILTIN_TYPE_LOG_CREATE_FAILURE_s,
                                       "string") &&
           DDS_String_copy(dst, src);
}

int DDS_OctetsPlugin_copy(PRESTypePluginEndpointData endpointData, void *destination, const void *source) {
    static const char *const METHOD_NAME = "DDS_OctetsPlugin_copy";
    auto *dst = static_cast<DDS_Octets *>(destination);
    const auto *src = static_cast<const DDS_Octets *>(source);
    const DDS_Long size = DDS_BuiltinTypePlugin_getEndpointSizes(endpointData)->allocSize;
    // The length may equal the size, as no terminator is stored: with an allocSize of 100, 100
    // octets are accepted and 101 are refused. A null source is not refused here but passed on to
    // DDS_Octets_copy.
    if (dst == nullptr || (src != nullptr && src->length > size)) {
        return DDSBuiltinType_refuseCopy(METHOD_NAME);
    }
    // With an allocSize of 0 the destination may still have a null value here, but a source with a
    // length of 1 or more has been refused above.
    return DDSBuiltinType_ensureOctets(&dst->value, size, METHOD_NAME) && DDS_Octets_copy(dst, src);
}

int DDS_KeyedStringPlugin_copy(PRESTypePluginEndpointData endpointData, void *destination,
                               const void *source) {
    static const char *const METHOD_NAME = "DDS_KeyedStringPlugin_copy";
    auto *dst = static_cast<DDS_KeyedString *>(destination);
    const auto *src = static_cast<const DDS_KeyedString *>(source);
    const DDS_BuiltinTypeSizes *sizes = DDS_BuiltinTypePlugin_getEndpointSizes(endpointData);
    // Key and value are checked against separate limits, and both before the destination is
    // touched, so a refused copy leaves it unchanged.
    if (dst == nullptr || (src != nullptr && (!DDSBuiltinType_fitsString(src->key, sizes->allocKeySize) ||
                                              !DDSBuiltinType_fitsString(src->value, sizes->allocSize)))) {
        return DDSBuiltinType_refuseCopy(METHOD_NAME);
    }
    // The operands run in order and stop at the first failure. If the value cannot be allocated, a
    // key buffer allocated just before stays in the destination, which owns it.
    return DDSBuiltinType_ensureString(&dst->key, sizes->allocKeySize, METHOD_NAME,
                                       &DDS_LOG_OUT_OF_RESOURCES_s, "sample key") &&
           DDSBuiltinType_ensureString(&dst->value, sizes->allocSize, METHOD_NAME,
                                       &DDS_LOG_OUT_OF_RESOURCES_s, "sample value") &&
           DDS_KeyedString_copy(dst, src);
}

int DDS_KeyedOctetsPlugin_copy(PRESTypePluginEndpointData endpointData, void *destination,
                               const void *source) {
    static const char *const METHOD_NAME = "DDS_KeyedOctetsPlugin_copy";
    auto *dst = static_cast<DDS_KeyedOctets *>(destination);
    const auto *src = static_cast<const DDS_KeyedOctets *>(source);
    const DDS_BuiltinTypeSizes *sizes = DDS_BuiltinTypePlugin_getEndpointSizes(endpointData);
    // The two limits count differently. With both sizes at 8, the key may have 7 characters plus
    // its terminator, while the value may have 8 octets.
    if (dst == nullptr || (src != nullptr && (!DDSBuiltinType_fitsString(src->key, sizes->allocKeySize) ||
                                              src->length > sizes->allocSize))) {
        return DDSBuiltinType_refuseCopy(METHOD_NAME);
    }
    // The key needs a buffer of at least one byte, so an allocKeySize of 0 fails for a destination
    // without one. An allocSize of 0 is accepted for the value.
    return DDSBuiltinType_ensureString(&dst->key, sizes->allocKeySize, METHOD_NAME,
                                       &DDS_LOG_OUT_OF_RESOURCES_s, "sample key") &&
           DDSBuiltinType_ensureOctets(&dst->value, sizes->allocSize, METHOD_NAME) &&
           DDS_KeyedOctets_copy(dst, src);
}

// ---- tables ----

namespace {

// The key kind is asked for through a function slot and not stored as a value, hence these two
// small functions.
int32_t DDSBuiltinType_noKey(void) {
    return PRES_TYPEPLUGIN_NO_KEY;
}

int32_t DDSBuiltinType_userKey(void) {
    return PRES_TYPEPLUGIN_USER_KEY;
}

// The slots every table shares.
PRESTypePlugin *DDSBuiltinType_newTable(const char *methodName, const char *typeName,
                                        DDS_TypeCode *typeCode) {
    // Fills in what does not depend on the type. The constructors add the type's own slots
    // afterwards, so a table straight from here is not yet usable.
    PRESTypePlugin *plugin = nullptr;
    if (QAVOsapiHeap_allocateStructure(&plugin, PRESTypePlugin) == nullptr) {
        DDSBuiltinType_logError(methodName, &DDS_LOG_OUT_OF_RESOURCES_s, "plugin");
        return nullptr;
    }
    plugin->onParticipantDetached = DDS_BuiltinTypePlugin_on_participant_detached;
    plugin->onEndpointDetached = DDS_BuiltinTypePlugin_on_endpoint_detached;
    // The generic pool functions can serve every type, because endpoint attach gave the pools the
    // type's own create and destroy callbacks.
    plugin->createSample = PRESTypePluginDefaultEndpointData_createSample;
    plugin->destroySample = PRESTypePluginDefaultEndpointData_destroySample;
    plugin->getSample = PRESTypePluginDefaultEndpointData_getSample;
    plugin->returnSample = PRESTypePluginDefaultEndpointData_returnSample;
    // The default for unkeyed types. The key-slot macro replaces it, so that macro must run after
    // this function.
    plugin->getKeyKind = DDSBuiltinType_noKey;
    plugin->reserved = nullptr;
    // The table keeps the pointer it is given. Participant attach puts its bounds into a clone, so
    // they need not be written here.
    plugin->typeCode = typeCode;
    plugin->typeSupport = nullptr;
    plugin->tag = PRES_TYPEPLUGIN_TAG_DEFAULT;
    plugin->version = PRES_TYPEPLUGIN_VERSION;
    plugin->getBuffer = PRESTypePluginDefaultEndpointData_getBuffer;
    plugin->returnBuffer = PRESTypePluginDefaultEndpointData_returnBuffer;
    // Stored as a pointer, without copying the characters, so the name must live as long as the
    // table.
    plugin->typeName = typeName;
    return plugin;
}

}  // namespace

// Builds the function names by token pasting: the prefix DDS_StringPlugin gives
// DDS_StringPlugin_copy and so on. A type that lacks one of these functions fails to build. The
// do-while wrapper makes the macro a single statement, so it works under an if without braces.
#define DDS_BUILTIN_TYPE_SAMPLE_SLOTS(plugin, Prefix)                                   \
    do {                                                                                \
        (plugin)->onParticipantAttached = Prefix##_on_participant_attached;             \
        (plugin)->onEndpointAttached = Prefix##_on_endpoint_attached;                   \
        (plugin)->copySample = Prefix##_copy;                                           \
        (plugin)->serialize = Prefix##_serialize;                                       \
        (plugin)->deserialize = Prefix##_deserialize;                                   \
        (plugin)->getSerializedSampleMaxSize = Prefix##_get_serialized_sample_max_size; \
        (plugin)->getSerializedSampleMinSize = Prefix##_get_serialized_sample_min_size; \
        (plugin)->getSerializedSampleSize = Prefix##_get_serialized_sample_size;        \
    } while (0)

// For keyed types only. Getting and returning a key holder is generic and works on the endpoint's
// key pool, which exists because the type's description has a createKey. A type using this macro
// must therefore have a keyed description as well.
#define DDS_BUILTIN_TYPE_KEY_SLOTS(plugin, Prefix)                                   \
    do {                                                                             \
        (plugin)->instanceToKeyHash = Prefix##_instance_to_keyhash;                  \
        (plugin)->serializedSampleToKeyHash = Prefix##_serialized_sample_to_keyhash; \
        (plugin)->getKeyKind = DDSBuiltinType_userKey;                               \
        (plugin)->getKey = PRESTypePluginDefaultEndpointData_getKey;                 \
        (plugin)->returnKey = PRESTypePluginDefaultEndpointData_returnKey;           \
        (plugin)->getSerializedKeyMaxSize = Prefix##_get_serialized_key_max_size;    \
        (plugin)->instanceToKey = Prefix##_instance_to_key;                          \
        (plugin)->keyToInstance = Prefix##_key_to_instance;                          \
        (plugin)->serializeKey = Prefix##_serialize_key;                             \
        (plugin)->deserializeKey = Prefix##_deserialize_key;                         \
    } while (0)

PRESTypePlugin *DDS_StringPlugin_new(void) {
    PRESTypePlugin *plugin =
        DDSBuiltinType_newTable("DDS_StringPlugin_new", DDS_STRING_TYPE_NAME, DDS_String_get_typecode());
    // The macro writes through the pointer, so a failed allocation skips it and the null is
    // returned. newTable has already logged it.
    if (plugin != nullptr) {
        DDS_BUILTIN_TYPE_SAMPLE_SLOTS(plugin, DDS_StringPlugin);
    }
    return plugin;
}

PRESTypePlugin *DDS_OctetsPlugin_new(void) {
    PRESTypePlugin *plugin =
        DDSBuiltinType_newTable("DDS_OctetsPlugin_new", DDS_OCTETS_TYPE_NAME, DDS_Octets_get_typecode());
    // Only the sample slots are set, so the key kind stays at the no-key default from newTable.
    if (plugin != nullptr) {
        DDS_BUILTIN_TYPE_SAMPLE_SLOTS(plugin, DDS_OctetsPlugin);
    }
    return plugin;
}

PRESTypePlugin *DDS_KeyedStringPlugin_new(void) {
    PRESTypePlugin *plugin = DDSBuiltinType_newTable("DDS_KeyedStringPlugin_new", DDS_KEYEDSTRING_TYPE_NAME,
                                                     DDS_KeyedString_get_typecode());
    if (plugin != nullptr) {
        DDS_BUILTIN_TYPE_SAMPLE_SLOTS(plugin, DDS_KeyedStringPlugin);
        // Replaces the key kind set by newTable, so that callers see a user key. The order of the
        // two macros does not matter, as they set different slots.
        DDS_BUILTIN_TYPE_KEY_SLOTS(plugin, DDS_KeyedStringPlugin);
    }
    return plugin;
}

PRESTypePlugin *DDS_KeyedOctetsPlugin_new(void) {
    PRESTypePlugin *plugin = DDSBuiltinType_newTable("DDS_KeyedOctetsPlugin_new", DDS_KEYEDOCTETS_TYPE_NAME,
                                                     DDS_KeyedOctets_get_typecode());
    if (plugin != nullptr) {
        DDS_BUILTIN_TYPE_SAMPLE_SLOTS(plugin, DDS_KeyedOctetsPlugin);
        // Has to agree with the keyed octets description: the table announces a user key, and the
        // attach code supplies the key pool and key-hash stream behind it.
        DDS_BUILTIN_TYPE_KEY_SLOTS(plugin, DDS_KeyedOctetsPlugin);
    }
    return plugin;
}
