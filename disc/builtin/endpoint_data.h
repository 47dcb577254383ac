#pragma once
// The publication and subscription discovery samples: their defaults, the parameter lists the
// endpoint discovery type plug-ins write and read, their keys, maximum sizes and copies.
//
// The two topics share everything but a few rows, so one set of steps (endpoint_data.cpp)
// serves both records; publication_data.cpp and subscription_data.cpp hold each topic's
// defaults and its named operations. The key of both topics is the endpoint GUID (PID 0x005a).
//
// Reading: the id with its must-understand bit removed selects the action and the bit is
// remembered. A list without the endpoint GUID, or with a must-understand parameter this reader
// does not know, is refused with a warning. A known parameter that cannot be read fails the
// sample, unless the parameter or an earlier one carried the must-understand bit: the sample is
// then kept and marked with unsupportedParameterFlag. Vendor parameters (ids from 0x8000) are read only from
// lists whose vendor id is this system's own: the vendor id the list announces wherever its 0x0016 stands,
// 0x0101 when it has none. Those of other vendors are skipped. The type code (0x8004) further needs a product
// version at or above {4, 2, 'd', 0}, and never fails a sample, neither when written nor when read.
//
// Every operation takes the plug-in's endpoint data (a DISCBuiltinTopicPluginEndpointData,
// may be NULL: pooled values then cannot be read) and runs under the endpoint's exclusive area.

#include <cstdint>

#include "disc/builtin/disc_parameter.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/type_plugin.h"

// A zeroed publication or subscription sample from the heap (both have one layout), freed with
// DISCBuiltin_freeStructure; NULL when the heap has no room. The sample pools' create function.
void *DISCBuiltinTopicEndpointData_createSample(void);

// ---- defaults ----

// Zero both GUIDs and, when the sample has a parameter record, write every default field by
// field: the name buffers keep their pointers (only their text is set) and the pooled values
// are cleared without returning anything to a pool. The initializer of every list read.
int DISCBuiltinTopicPublicationDataPlugin_initializeSample(void *sample);
int DISCBuiltinTopicSubscriptionDataPlugin_initializeSample(void *sample);

// ---- writing ----

// Member writers of the lists: context is the endpoint data, value the sample. 0 when a
// parameter other than the type code does not fit.
int DISCBuiltinTopicPublicationDataPlugin_serializeParameters(void *endpointData, const void *sample,
                                                              QAVCdrStream *stream, int flag1, int flag2,
                                                              int flag3, void *parameter);
int DISCBuiltinTopicSubscriptionDataPlugin_serializeParameters(void *endpointData, const void *sample,
                                                               QAVCdrStream *stream, int flag1, int flag2,
                                                               int flag3, void *parameter);
// The serialize slots: the encapsulation header (0x0002 big-endian, 0x0003 little-endian, after
// the stream's byte order; encapsulationId is not used) when serializeEncapsulation, then the
// list and its sentinel when serializeSample.
int DISCBuiltinTopicPublicationDataPlugin_serialize(PRESTypePluginEndpointData endpointData,
                                                    const void *sample, QAVCdrStream *stream,
                                                    int serializeEncapsulation, uint16_t encapsulationId,
                                                    int serializeSample, void *endpointPluginQos);
int DISCBuiltinTopicSubscriptionDataPlugin_serialize(PRESTypePluginEndpointData endpointData,
                                                     const void *sample, QAVCdrStream *stream,
                                                     int serializeEncapsulation, uint16_t encapsulationId,
                                                     int serializeSample, void *endpointPluginQos);

// ---- reading ----

// The per-parameter readers (context: the endpoint data). They clear *ok to fail the list.
int DISCBuiltinTopicPublicationDataPlugin_deserializeParameter(void *endpointData, int *ok, void *sample,
                                                               QAVCdrStream *stream, uint16_t parameterId,
                                                               uint16_t length, int flag1, int flag2,
                                                               void *parameter);
int DISCBuiltinTopicSubscriptionDataPlugin_deserializeParameter(void *endpointData, int *ok, void *sample,
                                                                QAVCdrStream *stream, uint16_t parameterId,
                                                                uint16_t length, int flag1, int flag2,
                                                                void *parameter);
// The deserialize slots: the encapsulation header when asked (0x0002 or 0x0003, anything else
// fails), then, when asked, the defaults and the list into *sample. 1 on success.
int DISCBuiltinTopicPublicationDataPlugin_deserialize(PRESTypePluginEndpointData endpointData, void **sample,
                                                      void **auxiliaryResult, QAVCdrStream *stream,
                                                      int deserializeEncapsulation, int deserializeSample,
                                                      void *endpointPluginQos);
int DISCBuiltinTopicSubscriptionDataPlugin_deserialize(PRESTypePluginEndpointData endpointData, void **sample,
                                                       void **auxiliaryResult, QAVCdrStream *stream,
                                                       int deserializeEncapsulation, int deserializeSample,
                                                       void *endpointPluginQos);

// ---- keys ----

// The key list: PID 0x005a with the endpoint GUID, then the sentinel.
int DISCBuiltinTopicEndpointDataPlugin_serializeKeyParameters(void *endpointData, const void *sample,
                                                              QAVCdrStream *stream, int flag1, int flag2,
                                                              int flag3, void *parameter);
int DISCBuiltinTopicEndpointDataPlugin_serializeKey(PRESTypePluginEndpointData endpointData,
                                                    const void *sample, QAVCdrStream *stream,
                                                    int serializeEncapsulation, uint16_t encapsulationId,
                                                    int serializeKey, void *endpointPluginQos);
// Accepts PID 0x005a only: any other parameter before the sentinel fails the key.
int DISCBuiltinTopicEndpointDataPlugin_deserializeKeyParameter(void *endpointData, int *ok, void *sample,
                                                               QAVCdrStream *stream, uint16_t parameterId,
                                                               uint16_t length, int flag1, int flag2,
                                                               void *parameter);
// The key readers: the topic's defaults, then the key list.
int DISCBuiltinTopicPublicationDataPlugin_deserializeKey(PRESTypePluginEndpointData endpointData,
                                                         void **sample, void **auxiliaryResult,
                                                         QAVCdrStream *stream, int deserializeEncapsulation,
                                                         int deserializeKey, void *endpointPluginQos);
int DISCBuiltinTopicSubscriptionDataPlugin_deserializeKey(PRESTypePluginEndpointData endpointData,
                                                          void **sample, void **auxiliaryResult,
                                                          QAVCdrStream *stream, int deserializeEncapsulation,
                                                          int deserializeKey, void *endpointPluginQos);
// The endpoint GUID's four words, each most significant octet first; length 16.
int DISCBuiltinTopicEndpointDataPlugin_instanceToKeyHash(PRESTypePluginEndpointData endpointData,
                                                         MIGKeyHash *keyHash, const void *instance);
// Walks a serialized list (its encapsulation header first when asked) for PID 0x005a; fails at
// the sentinel, on a truncated list or on an unknown encapsulation.
int DISCBuiltinTopicEndpointDataPlugin_serializedSampleToKeyHash(PRESTypePluginEndpointData endpointData,
                                                                 QAVCdrStream *stream, MIGKeyHash *keyHash,
                                                                 int deserializeEncapsulation,
                                                                 void *endpointPluginQos);

// ---- sizes ----

// The most octets a sample can take with these limits, from offset on.
uint32_t DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSizeWithLimits(
    uint32_t offset, int includeEncapsulation, const DISCPublicationDataPools *limits);
uint32_t DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSizeWithLimits(
    uint32_t offset, int includeEncapsulation, const DISCSubscriptionDataPools *limits);
// The slots: the limits of the plug-in's endpoint data (all 0 without one).
uint32_t DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
uint32_t DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);

// ---- copies ----

// Copies into a destination that owns its buffers already; 1 on success, 0 at the first value
// that does not fit. The type code pointer and unsupportedParameterFlag are not copied. Topic
// and type names of up to 255 characters are copied (the limit a received name has).
int DISCBuiltinTopicPublicationDataPlugin_copySample(PRESTypePluginEndpointData endpointData,
                                                     void *destination, const void *source);
int DISCBuiltinTopicSubscriptionDataPlugin_copySample(PRESTypePluginEndpointData endpointData,
                                                      void *destination, const void *source);
