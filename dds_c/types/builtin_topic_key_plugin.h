#pragma once
// The type plug-in operations that the four built-in topic types share, and the scaffolding of
// their tables and endpoint data.
//
// Built-in topic samples never travel in CDR form: discovery fills them locally through the
// converters, so the sample serialization slots are empty and only the key has a serialized
// form (four 32-bit words, optionally behind a 4-octet encapsulation header).
//
// Endpoint data: every type's record starts with DDSBuiltinTopicPluginEndpointData (the
// default endpoint data) and goes on with the type's buffer pools and sizing limits; the
// shared slots only look at the first member. The pools are used under the reader's exclusive
// area; nothing here takes a lock.

#include <cstdint>

#include "dds_c/dds_builtin_topic_key.h"
#include "platform/reda/fast_buffer_pool.h"
#include "wire/cdr/type_plugin.h"

// Characters of the name buffers that pooled samples hold (the NUL not counted).
constexpr int32_t DDS_BUILTIN_TOPIC_NAME_MAX_LENGTH = 255;

// The instance-to-key and key-to-instance slots: copies the 16-octet key. 1.
int DDS_BuiltinTopicKey_copyI(PRESTypePluginEndpointData ignored, void *destination, const void *source);

// ---- endpoint data ----

struct DDSBuiltinTopicPluginEndpointData {
    PRESTypePluginEndpointData defaultEndpointData;
};

// The default endpoint data at the start of a built-in type's endpoint data.
PRESTypePluginEndpointData DDSBuiltinTopicPlugin_defaultOf(PRESTypePluginEndpointData endpointData);

// One buffer pool of a type's endpoint data, in the order the type creates them.
struct DDSBuiltinTopicPoolSpec {
    REDAFastBufferPool **pool;
    int64_t bufferSize;  // below 1: the pool is not created
    int32_t alignment;
    const char *label;                                      // "!create %s"
    REDAFastBufferPoolBufferInitializeFunction initialize;  // may be NULL
    REDAFastBufferPoolBufferFinalizeFunction finalize;      // may be NULL
    int zeroBufferContent;                                  // every buffer handed out is zeroed
};

// Makes the default endpoint data (with a key pool of zeroed 16-octet keys) and the pools the
// specs list, then a writer's serialization pools. An endpoint whose maximum sample count is 0
// gets no pools. false, logged under methodName, on the first failure; the caller then deletes
// what was made with DDSBuiltinTopicPlugin_detach.
bool DDSBuiltinTopicPlugin_attach(DDSBuiltinTopicPluginEndpointData *endpointData,
                                  PRESTypePluginParticipantData participantData,
                                  const PRESTypePluginEndpointInfo *endpointInfo,
                                  PRESTypePluginDefaultCreateFunction createSample,
                                  PRESTypePluginDefaultDestroyFunction destroySample,
                                  const DDSBuiltinTopicPoolSpec *specs, int32_t specCount,
                                  const char *methodName);
// Deletes the default endpoint data and every pool the specs point at that exists (its slot is
// then NULL). Does not free endpointData.
void DDSBuiltinTopicPlugin_detach(DDSBuiltinTopicPluginEndpointData *endpointData,
                                  const DDSBuiltinTopicPoolSpec *specs, int32_t specCount);

// A sample from the default endpoint data's sample pool; NULL logged "!create sample" under
// methodName.
void *DDSBuiltinTopicPlugin_getSample(PRESTypePluginEndpointData endpointData, void **handle,
                                      const char *methodName);
// Gives the sample back to the sample pool (the type has already taken its lent buffers back).
void DDSBuiltinTopicPlugin_returnSample(PRESTypePluginEndpointData endpointData, void *sample, void *handle);

// ---- the shared slots ----

void *DDS_BuiltinTopicDataPlugin_createSample(PRESTypePluginEndpointData endpointData);
void DDS_BuiltinTopicDataPlugin_destroySample(PRESTypePluginEndpointData endpointData, void *sample);
// The key's words, most significant octet first, length 16. 1.
int DDS_BuiltinTopicDataPlugin_instanceToKeyHash(PRESTypePluginEndpointData endpointData, MIGKeyHash *keyHash,
                                                 const void *instance);
void *DDS_BuiltinTopicDataPlugin_getKey(PRESTypePluginEndpointData endpointData, void **handle);
void DDS_BuiltinTopicDataPlugin_returnKey(PRESTypePluginEndpointData endpointData, void *key, void *handle);
// Octets of a key from currentAlignment: padding to 4 and 16 without the header; with it, the
// header with its padding and 16.
uint32_t DDS_BuiltinTopicDataPlugin_getSerializedKeyMaxSize(PRESTypePluginEndpointData endpointData,
                                                            int includeEncapsulation,
                                                            uint16_t encapsulationId,
                                                            uint32_t currentAlignment);
// The header (the stream's id and options, most significant octet first) when asked, then the
// four words in the stream's byte order. 0 when the stream has no room.
int DDS_BuiltinTopicDataPlugin_serializeKey(PRESTypePluginEndpointData endpointData, const void *key,
                                            QAVCdrStream *stream, int serializeEncapsulation,
                                            uint16_t encapsulationId, int serializeKey,
                                            void *endpointPluginQos);
// Reads a header of id 0 or 1 (the stream takes its byte order) when asked, then the four
// words. 0, with the key untouched, for another id or a stream that runs out.
int DDS_BuiltinTopicDataPlugin_serializedSampleToKey(PRESTypePluginEndpointData endpointData, void *key,
                                                     QAVCdrStream *stream, int deserializeEncapsulation,
                                                     int deserializeKey, void *endpointPluginQos);
int DDS_BuiltinTopicDataPlugin_deserializeKey(PRESTypePluginEndpointData endpointData, void **key,
                                              void **auxiliaryResult, QAVCdrStream *stream,
                                              int deserializeEncapsulation, int deserializeKey,
                                              void *endpointPluginQos);
int DDS_BuiltinTopicDataPlugin_getBuffer(PRESTypePluginEndpointData endpointData,
                                         PRESTypePluginSerializationBuffer *buffer, uint16_t encapsulationId,
                                         const void *sample);
void DDS_BuiltinTopicDataPlugin_returnBuffer(PRESTypePluginEndpointData endpointData,
                                             PRESTypePluginSerializationBuffer *buffer,
                                             uint16_t encapsulationId);

// ---- tables ----

// The slots in which the four tables differ.
struct DDSBuiltinTopicPluginTypeSlots {
    PRESTypePluginOnEndpointAttachedCallback onEndpointAttached;
    PRESTypePluginOnEndpointDetachedCallback onEndpointDetached;
    PRESTypePluginCopySampleFunction copySample;
    PRESTypePluginGetSampleFunction getSample;
    PRESTypePluginReturnSampleFunction returnSample;
    const char *typeName;
};

// A zero-filled table with the shared slots and the type's own; NULL when the heap has no
// room. Freed with DISCBuiltin_freeStructure.
PRESTypePlugin *DDSBuiltinTopicPlugin_newTable(const DDSBuiltinTopicPluginTypeSlots *slots);
