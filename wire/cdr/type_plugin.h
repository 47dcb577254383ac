#pragma once
// The table through which the presentation layer handles every data type, and the
// bookkeeping that every type shares: default participant data, default endpoint data
// (sample pool, lazily made key pool, key-hash stream, per-encapsulation pools of writer
// serialization buffers), the properties that size those pools and the size properties
// of the built-in types.
//
// The table lives in the wire layer because the type-specific slots are CDR code; the
// records the presentation layer fills for it (participant and endpoint information,
// property lists, encapsulation entries) are defined here so that both layers share them.
//
// Every operation on one endpoint's data is called under that endpoint's exclusive area:
// the pools have no mutex and the dynamic-memory counters are plain integers.

#include <cstdint>

#include "platform/log/log.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/stream.h"

struct DDS_TypeCode;
struct REDAFastBufferPool;

// Submodule bit of QAVLog_g_maskPres under which the type plug-in code logs.
constexpr uint32_t PRES_SUBMODULE_MASK_TYPEPLUGIN = 0x2;

extern const QAVLogMessageTemplate PRES_TYPEPLUGIN_PROPERTY_PARSE_FAILURE_s;  // 0x020D2000
extern const QAVLogMessageTemplate PRES_TYPEPLUGIN_INCONSISTENT_VALUE_s;      // 0x020D2001
extern const QAVLogMessageTemplate PRES_TYPEPLUGIN_INCONSISTENT_VALUES_ss;    // 0x020D2002
extern const QAVLogMessageTemplate PRES_TYPEPLUGIN_INVALID_PROPERTY_s;        // 0x020D2003

// ---- properties ----

struct PRESPropertyEntry {
    const char *name;
    const char *value;
    int32_t propagate;  // sent to remote participants in discovery
};

// Not owned: the entries and their texts belong to whoever filled the list.
struct PRESPropertyList {
    int32_t count;
    const PRESPropertyEntry *entries;
};

// "dds.data_writer.history.plugin_name", and the value naming the ODBC history.
extern const char *const PRES_TYPEPLUGIN_HISTORY_PLUGIN_NAME_PROPERTY;
extern const char *const PRES_TYPEPLUGIN_ODBC_HISTORY_PLUGIN_NAME;
// The writer buffer pool settings, "dds.data_writer.history.memory_manager.fast_pool." followed by
// "pool_buffer_max_size", "pool_initial_buffers", "pool_max_buffers", "dynamic_memory_max_bytes".
extern const char *const PRES_TYPEPLUGIN_POOL_BUFFER_MAX_SIZE_PROPERTY;
extern const char *const PRES_TYPEPLUGIN_POOL_INITIAL_BUFFERS_PROPERTY;
extern const char *const PRES_TYPEPLUGIN_POOL_MAX_BUFFERS_PROPERTY;
extern const char *const PRES_TYPEPLUGIN_DYNAMIC_MEMORY_MAX_BYTES_PROPERTY;

// ---- what the presentation layer hands to the table ----

typedef void *PRESTypePluginParticipantData;
typedef void *PRESTypePluginEndpointData;

constexpr int32_t PRES_TYPEPLUGIN_ENDPOINT_READER = 1;
constexpr int32_t PRES_TYPEPLUGIN_ENDPOINT_WRITER = 2;

// What get_key_kind answers.
constexpr int32_t PRES_TYPEPLUGIN_NO_KEY = 0;
constexpr int32_t PRES_TYPEPLUGIN_GUID_KEY = 1;  // the discovery types of publications and subscriptions
constexpr int32_t PRES_TYPEPLUGIN_USER_KEY = 2;  // keyed by the type's own key members

// Tag word: every plug-in built here carries the first; the second marks a type whose
// writer-side filters run on serialized data.
constexpr int32_t PRES_TYPEPLUGIN_TAG_DEFAULT = 0x561234;
constexpr int32_t PRES_TYPEPLUGIN_TAG_SERIALIZED_FILTER = 0x982467;

// One encapsulation a writer serializes with; the presentation layer keeps an array of
// these per writer and hands the same array to the history and the reliability engine.
struct PRESPsServiceEncapsulationInfo {
    uint16_t encapsulationId;  // in a 32-bit slot
    int32_t getMode;           // 0 immediate, 1 lazy
    int32_t returnMode;        // 1 immediate, 0 lazy
    int32_t zeroCopy;
};

// Built on the stack when a type is registered with a participant.
struct PRESTypePluginParticipantInfo {
    PRESPropertyList propertyList;
    void *typeSupportPluginData;
    void *userObject;
};

// The endpoint's own instance handle (the API's handle layout: key hash, valid flag).
struct PRESTypePluginEndpointHandle {
    MIGKeyHash keyHash;  // the 16 GUID octets in network order, length 16
    int32_t isValid;
};

// Filled by the presentation layer for a local writer or reader before the endpoint is
// attached; the default endpoint data keeps a copy. The pointers in it (properties,
// encapsulations) belong to the caller: the defaults follow them only during the attach.
struct PRESTypePluginEndpointInfo {
    int32_t endpointKind;  // PRES_TYPEPLUGIN_ENDPOINT_READER or _WRITER
    PRESTypePluginEndpointHandle endpointHandle;
    // Growth of a reader's sample pool (none when the maximum is 0) and of the writer
    // buffer pools without batching (a maximum of 0 is unlimited there). -1 unlimited.
    int32_t initialSamples;
    int32_t maxSamples;
    int32_t keyPoolEnabled;  // the type is keyed: readers keep a key pool
    int32_t initialKeys;
    int32_t maxKeys;
    int32_t batchingEnabled;
    // The writer's enforce-max-data-bytes setting. 0: a batch may pass its byte limit by one
    // sample, so a limit smaller than a sample still gives a buffer for one sample.
    int32_t batchEnforceMaxDataBytes;
    int32_t batchMaxSamples;
    int32_t batchMaxDataBytes;  // -1 unlimited
    int32_t initialBatches;     // growth of the writer buffer pools with batching
    int32_t maxBatches;
    PRESPropertyList properties;
    void *typeSupportData;
    int32_t encapsulationCount;  // a reader has none
    const PRESPsServiceEncapsulationInfo *encapsulations;
    void *userObject;
};

// A writer's serialization buffer: length octets at pointer.
struct PRESTypePluginSerializationBuffer {
    int32_t length;
    char *pointer;
};

// ---- the table ----

typedef PRESTypePluginParticipantData (*PRESTypePluginOnParticipantAttachedCallback)(
    void *registrationData, const PRESTypePluginParticipantInfo *participantInfo, int isTopLevel,
    void *containerContext, DDS_TypeCode *typeCode);
typedef void (*PRESTypePluginOnParticipantDetachedCallback)(PRESTypePluginParticipantData participantData);
typedef PRESTypePluginEndpointData (*PRESTypePluginOnEndpointAttachedCallback)(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    int isTopLevel, void *containerContext);
typedef void (*PRESTypePluginOnEndpointDetachedCallback)(PRESTypePluginEndpointData endpointData);
typedef int (*PRESTypePluginCopySampleFunction)(PRESTypePluginEndpointData endpointData, void *destination,
                                                const void *source);
typedef void *(*PRESTypePluginCreateSampleFunction)(PRESTypePluginEndpointData endpointData);
typedef void (*PRESTypePluginDestroySampleFunction)(PRESTypePluginEndpointData endpointData, void *sample);
typedef int (*PRESTypePluginInstanceToKeyHashFunction)(PRESTypePluginEndpointData endpointData,
                                                       MIGKeyHash *keyHash, const void *instance);
typedef int (*PRESTypePluginSerializedSampleToKeyHashFunction)(PRESTypePluginEndpointData endpointData,
                                                               QAVCdrStream *stream, MIGKeyHash *keyHash,
                                                               int deserializeEncapsulation,
                                                               void *endpointPluginQos);
typedef int (*PRESTypePluginSerializeFunction)(PRESTypePluginEndpointData endpointData, const void *sample,
                                               QAVCdrStream *stream, int serializeEncapsulation,
                                               uint16_t encapsulationId, int serializeSample,
                                               void *endpointPluginQos);
// auxiliaryResult: the caller sets the word it points to to NULL.
typedef int (*PRESTypePluginDeserializeFunction)(PRESTypePluginEndpointData endpointData, void **sample,
                                                 void **auxiliaryResult, QAVCdrStream *stream,
                                                 int deserializeEncapsulation, int deserializeSample,
                                                 void *endpointPluginQos);
typedef void *(*PRESTypePluginGetSampleFunction)(PRESTypePluginEndpointData endpointData, void **handle);
typedef void (*PRESTypePluginReturnSampleFunction)(PRESTypePluginEndpointData endpointData, void *sample,
                                                   void *handle);
// Octets; alignment measured from the stream's origin.
typedef uint32_t (*PRESTypePluginGetSerializedSampleMaxSizeFunction)(PRESTypePluginEndpointData endpointData,
                                                                     int includeEncapsulation,
                                                                     uint16_t encapsulationId,
                                                                     uint32_t currentAlignment);
typedef uint32_t (*PRESTypePluginGetSerializedSampleSizeFunction)(PRESTypePluginEndpointData endpointData,
                                                                  int includeEncapsulation,
                                                                  uint16_t encapsulationId,
                                                                  uint32_t currentAlignment,
                                                                  const void *sample);
typedef int32_t (*PRESTypePluginGetKeyKindFunction)(void);
typedef void *(*PRESTypePluginGetKeyFunction)(PRESTypePluginEndpointData endpointData, void **handle);
typedef void (*PRESTypePluginReturnKeyFunction)(PRESTypePluginEndpointData endpointData, void *key,
                                                void *handle);
typedef int (*PRESTypePluginInstanceToKeyFunction)(PRESTypePluginEndpointData endpointData, void *key,
                                                   const void *instance);
typedef int (*PRESTypePluginKeyToInstanceFunction)(PRESTypePluginEndpointData endpointData, void *instance,
                                                   const void *key);
typedef int (*PRESTypePluginSerializedSampleToKeyFunction)(PRESTypePluginEndpointData endpointData,
                                                           void *sample, QAVCdrStream *stream,
                                                           int deserializeEncapsulation, int deserializeKey,
                                                           void *endpointPluginQos);
// 1 with *buffer set ({0, NULL} when out of buffers); 0 on failure.
typedef int (*PRESTypePluginGetBufferFunction)(PRESTypePluginEndpointData endpointData,
                                               PRESTypePluginSerializationBuffer *buffer,
                                               uint16_t encapsulationId, const void *sample);
typedef void (*PRESTypePluginReturnBufferFunction)(PRESTypePluginEndpointData endpointData,
                                                   PRESTypePluginSerializationBuffer *buffer,
                                                   uint16_t encapsulationId);

struct PRESTypePluginVersion {
    int8_t major;  // 2
    int8_t minor;  // 0
    int8_t release;
    int8_t revision;
};

// Slot order is fixed: the presentation layer copies and stores the table whole.
// Operations take the endpoint data first unless the type says otherwise.
struct PRESTypePlugin {
    PRESTypePluginOnParticipantAttachedCallback onParticipantAttached;  // 0
    PRESTypePluginOnParticipantDetachedCallback onParticipantDetached;
    PRESTypePluginOnEndpointAttachedCallback onEndpointAttached;
    PRESTypePluginOnEndpointDetachedCallback onEndpointDetached;
    PRESTypePluginCopySampleFunction copySample;
    PRESTypePluginCreateSampleFunction createSample;  // 5
    PRESTypePluginDestroySampleFunction destroySample;
    PRESTypePluginInstanceToKeyHashFunction instanceToKeyHash;
    PRESTypePluginSerializedSampleToKeyHashFunction serializedSampleToKeyHash;
    PRESTypePluginSerializeFunction serialize;
    PRESTypePluginDeserializeFunction deserialize;  // 10
    PRESTypePluginGetSampleFunction getSample;
    PRESTypePluginReturnSampleFunction returnSample;
    PRESTypePluginGetSerializedSampleMaxSizeFunction getSerializedSampleMaxSize;
    PRESTypePluginGetSerializedSampleMaxSizeFunction getSerializedSampleMinSize;
    PRESTypePluginGetSerializedSampleSizeFunction getSerializedSampleSize;  // 15
    PRESTypePluginGetKeyKindFunction getKeyKind;
    PRESTypePluginGetKeyFunction getKey;
    PRESTypePluginReturnKeyFunction returnKey;
    PRESTypePluginGetSerializedSampleMaxSizeFunction getSerializedKeyMaxSize;
    PRESTypePluginInstanceToKeyFunction instanceToKey;  // 20
    PRESTypePluginKeyToInstanceFunction keyToInstance;
    PRESTypePluginSerializeFunction serializeKey;
    PRESTypePluginDeserializeFunction deserializeKey;
    PRESTypePluginSerializedSampleToKeyFunction serializedSampleToKey;
    void *reserved;  // 25, always NULL
    DDS_TypeCode *typeCode;
    void *typeSupport;  // the language binding's type-support object
    int32_t tag;        // PRES_TYPEPLUGIN_TAG_DEFAULT
    PRESTypePluginVersion version;
    PRESTypePluginGetBufferFunction getBuffer;  // 30; set together with returnBuffer or not at all
    PRESTypePluginReturnBufferFunction returnBuffer;
    const char *typeName;  // 32
};

constexpr PRESTypePluginVersion PRES_TYPEPLUGIN_VERSION = {2, 0, 0, 0};

void PRESTypePlugin_copy(PRESTypePlugin *destination, const PRESTypePlugin *source);
const char *PRESTypePlugin_getTypeName(const PRESTypePlugin *plugin);
void *PRESTypePlugin_getTypeSupport(const PRESTypePlugin *plugin);
// 1 when the type name is one of the four built-in names, letter case ignored; 0 for
// other names, a NULL name or a NULL plug-in.
int PRESTypePlugin_isBuiltinType(const PRESTypePlugin *plugin);

// The value of the first entry whose name is a prefix of key (the entry's name compared
// over its own length); NULL when no entry matches or the list is NULL.
const char *PRESTypePlugin_lookupProperty(const PRESPropertyList *list, const char *key);

// "[DDS_]ENCAPSULATION_ID_CDR_NATIVE" and "_LE" give 1, "_BE" 0 (any case); otherwise a
// decimal number 0..65535. 1 on success; 0 logged "!create invalid encapsulation id".
int PRESTypePlugin_tokenToEncapsulationId(uint16_t *encapsulationId, const char *token);

// values[i] for ids[i], i < count: -1 unless the property says otherwise. The value is
// "[DDS_]LENGTH_UNLIMITED", one number (decimal, 0x hexadecimal or 0 octal, at least -1)
// for every id, or pairs "(id,value),(id,value)" for some. *found (may be NULL) tells
// whether the property is in the list. 0 (logged) on a malformed value.
int PRESTypePlugin_getEncapsulationPropertyValueAsInt(int32_t *values, int *found, const char *propertyName,
                                                      const PRESPropertyList *list, int32_t count,
                                                      const uint16_t *ids);
// The smaller pool buffer threshold of CDR big- and little-endian from
// "...fast_pool.pool_buffer_max_size", plus 4 when positive; -1 when unlimited or malformed.
int32_t PRESTypePlugin_getPoolBufferMaxSize(const PRESPropertyList *list);

// ---- default participant data ----

struct PRESTypePluginDefaultParticipantData {
    REDAFastBufferPool *bufferPool;  // NULL when made; deleted with the record when set
    int32_t reserved1;               // -2
    int32_t reserved2;               // 0
    int32_t reserved3;               // -2
    int32_t odbcHistory;             // the participant's writers keep their history in ODBC
    void *typeConfigData;            // the built-in types keep their size configuration here
    int32_t reserved4;               // 0
};

PRESTypePluginParticipantData PRESTypePluginDefaultParticipantData_new(const PRESPropertyList *propertyList);
// NULL is ignored.
void PRESTypePluginDefaultParticipantData_delete(PRESTypePluginParticipantData participantData);

// ---- default endpoint data ----

typedef void *(*PRESTypePluginDefaultCreateFunction)(void);
typedef void (*PRESTypePluginDefaultDestroyFunction)(void *object);
// Store the new object through object; return 1, or 0 (object left NULL) on failure.
typedef int (*PRESTypePluginDefaultCreateWithParamsFunction)(void **object, void *parameter);
typedef void (*PRESTypePluginDefaultDestroyWithParamsFunction)(void **object, void *parameter);

// Kept under the endpoint's exclusive area.
struct PRESTypePluginDefaultEndpointDataPools {
    int32_t encapsulationCount;  // 0 until createWriterPool
    uint16_t *encapsulationIds;
    REDAFastBufferPool *samplePool;  // slots each holding one sample pointer; readers with limits only
    REDAFastBufferPool *keyPool;     // made on the first getKey
    PRESTypePluginEndpointInfo endpointInfo;
    // Per encapsulation, in the order of encapsulationIds:
    REDAFastBufferPool **writerPools;  // NULL for threshold 0: every buffer is allocated
    int32_t *poolThresholds;           // largest needed size served from the pool; -1 unlimited
    int32_t *dynamicMemoryLimits;      // octets of allocated buffers at once; -1 unlimited
    int32_t *dynamicBytesInUse;        // counted only under a positive limit
    int32_t *batchBufferSizes;         // 0 without batching
    PRESTypePluginDefaultCreateFunction createSample;
    PRESTypePluginDefaultDestroyFunction destroySample;
    PRESTypePluginDefaultCreateFunction createKey;
    PRESTypePluginDefaultDestroyFunction destroyKey;
    PRESTypePluginGetSerializedSampleSizeFunction getSerializedSampleSize;
    void *getSerializedSampleSizeParam;
    PRESTypePluginDefaultCreateWithParamsFunction createSampleWithParams;
    void *createSampleParam;
    PRESTypePluginDefaultDestroyWithParamsFunction destroySampleWithParams;
    void *destroySampleParam;
    PRESTypePluginDefaultCreateWithParamsFunction createKeyWithParams;
    void *createKeyParam;
    PRESTypePluginDefaultDestroyWithParamsFunction destroyKeyWithParams;
    void *destroyKeyParam;
};

struct PRESTypePluginDefaultEndpointData {
    PRESTypePluginDefaultEndpointDataPools *pools;
    // Scratch for key hashes: big-endian over a buffer of keyMaxSize octets.
    QAVCdrStream md5Stream;
    void *keyHashSample;  // serialized keys are read into it for hashing
    int32_t keyMaxSize;   // 0: unkeyed, no key-hash stream
    int32_t reserved1;
    PRESTypePluginParticipantData participantData;
    void *typeSpecificData;  // the built-in types keep their endpoint size configuration here
    int32_t reserved2;
};

PRESTypePluginEndpointData PRESTypePluginDefaultEndpointData_newWithKeyPool(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    PRESTypePluginDefaultCreateFunction createSample, PRESTypePluginDefaultDestroyFunction destroySample,
    PRESTypePluginDefaultCreateFunction createKey, PRESTypePluginDefaultDestroyFunction destroyKey);
PRESTypePluginEndpointData PRESTypePluginDefaultEndpointData_newWithParams(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    PRESTypePluginDefaultCreateWithParamsFunction createSample, void *createSampleParam,
    PRESTypePluginDefaultDestroyWithParamsFunction destroySample, void *destroySampleParam,
    PRESTypePluginDefaultCreateWithParamsFunction createKey, void *createKeyParam,
    PRESTypePluginDefaultDestroyWithParamsFunction destroyKey, void *destroyKeyParam);
// Frees a complete or partly built endpoint data; NULL is ignored.
void PRESTypePluginDefaultEndpointData_delete(PRESTypePluginEndpointData endpointData);

// keyMaxSize 0 (unkeyed) makes nothing. 1 on success.
int PRESTypePluginDefaultEndpointData_createMD5Stream(PRESTypePluginEndpointData endpointData,
                                                      uint32_t keyMaxSize);
// A writer's serialization buffer pools, one per encapsulation of the endpoint info (id 1
// when it lists none), sized by the type's maximum and the "...fast_pool.*" properties;
// none when an ODBC history keeps the writer's buffers. A NULL size-function parameter
// stands for the endpoint data. 0 (logged) on failure: the caller deletes the endpoint data.
int PRESTypePluginDefaultEndpointData_createWriterPool(
    PRESTypePluginEndpointData endpointData, const PRESTypePluginEndpointInfo *endpointInfo,
    PRESTypePluginGetSerializedSampleMaxSizeFunction getSerializedSampleMaxSize,
    PRESTypePluginEndpointData getSerializedSampleMaxSizeParam,
    PRESTypePluginGetSerializedSampleSizeFunction getSerializedSampleSize,
    PRESTypePluginEndpointData getSerializedSampleSizeParam);

void *PRESTypePluginDefaultEndpointData_createSample(PRESTypePluginEndpointData endpointData);
void PRESTypePluginDefaultEndpointData_destroySample(PRESTypePluginEndpointData endpointData, void *sample);
// NULL when the endpoint has no sample pool or it is exhausted.
void *PRESTypePluginDefaultEndpointData_getSample(PRESTypePluginEndpointData endpointData, void **handle);
void PRESTypePluginDefaultEndpointData_returnSample(PRESTypePluginEndpointData endpointData, void *sample,
                                                    void *handle);
void *PRESTypePluginDefaultEndpointData_getKey(PRESTypePluginEndpointData endpointData, void **handle);
void PRESTypePluginDefaultEndpointData_returnKey(PRESTypePluginEndpointData endpointData, void *key,
                                                 void *handle);
// sample may be NULL: the needed size is then buffer->length as given.
int PRESTypePluginDefaultEndpointData_getBuffer(PRESTypePluginEndpointData endpointData,
                                                PRESTypePluginSerializationBuffer *buffer,
                                                uint16_t encapsulationId, const void *sample);
void PRESTypePluginDefaultEndpointData_returnBuffer(PRESTypePluginEndpointData endpointData,
                                                    PRESTypePluginSerializationBuffer *buffer,
                                                    uint16_t encapsulationId);

// ---- built-in type sizes ----

constexpr int32_t PRES_TYPEPLUGIN_BUILTIN_STRING = 0;        // "DDS::String"
constexpr int32_t PRES_TYPEPLUGIN_BUILTIN_OCTETS = 1;        // "DDS::Octets"
constexpr int32_t PRES_TYPEPLUGIN_BUILTIN_KEYED_STRING = 2;  // "DDS::KeyedString"
constexpr int32_t PRES_TYPEPLUGIN_BUILTIN_KEYED_OCTETS = 3;  // "DDS::KeyedOctets"
constexpr int32_t PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT = 4;

// Per participant, indexed by the built-in type. Key sizes are -1 for the unkeyed types.
struct PRESTypePluginBuiltinTypeConfig {
    int32_t maxSize[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT];
    int32_t maxKeySize[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT];
    int32_t allocSize[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT];
    int32_t allocKeySize[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT];
    DDS_TypeCode *typeCode;  // the type code cloned for the participant
};

struct PRESTypePluginEndpointBuiltinTypeConfig {
    int32_t allocSize;
    int32_t allocKeySize;  // -1 when unkeyed
    int32_t maxSize;
    int32_t maxKeySize;
};

// Fills config's entries of typeIndex from "dds.builtin_type.<type>.*". 1 on success.
int PRESTypePluginDefaultParticipantBuiltinTypeConfigData_initialize(PRESTypePluginBuiltinTypeConfig *config,
                                                                     const PRESPropertyList *propertyList,
                                                                     int32_t typeIndex);
// The maxima may only be set per participant; allocation sizes may be lowered per endpoint.
int PRESTypePluginDefaultEndpointBuiltinTypeConfigData_initialize(
    PRESTypePluginEndpointBuiltinTypeConfig *config, const PRESTypePluginBuiltinTypeConfig *participantConfig,
    const PRESTypePluginEndpointInfo *endpointInfo, int32_t typeIndex);
