#pragma once
// The participant discovery sample as a parameter list: its defaults, the parameters written
// (in a fixed order) and read (including deprecated ones and this vendor's own), its key and
// key hash, its maximum serialized size and its copy. These are the encoding slots of the
// participant type plug-in; the table, pools and sample handling are in type_plugins.h.
//
// endpointData is the plug-in's DISCBuiltinTopicPluginEndpointData (its pools record a
// DISCParticipantDataPools). The writers need none; a reader without it can still read every
// value that takes no pooled buffer (user data, property list and name then fail).
//
// Lists travel with the parameter-list encapsulations 0x0002 (big-endian) and 0x0003
// (little-endian); the writer takes the id from its stream's byte order, the reader takes the
// byte order from the id and refuses every other id.

#include <cstdint>

#include "disc/builtin/disc_parameter.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/type_plugin.h"

// The vendor id under which vendor parameters 0x8000 and 0x8001 are read.
constexpr uint16_t DISC_PARTICIPANT_OWN_VENDOR_ID = 0x0101;
// The vendor word a participant has unless told otherwise; it is not written.
constexpr uint32_t DISC_PARTICIPANT_DEFAULT_VENDOR_WORD = 1;

// Zeroes the GUID and, when the sample has a parameter record, overwrites it with the defaults
// (clearing its buffer pointers without returning them). sample: DISCBuiltinTopicParticipantData.
// Returns 1. The defaults initializer of every list read.
int DISCBuiltinTopicParticipantDataPlugin_initializeSample(void *sample);

// Writes the parameters in their fixed order; 1, or 0 when one does not fit (the stream is
// then left at the start of that parameter). No sentinel.
int DISCBuiltinTopicParticipantDataPlugin_serializeParameters(PRESTypePluginEndpointData endpointData,
                                                              const DISCBuiltinTopicParticipantData *sample,
                                                              QAVCdrStream *stream);
// The serialize slot: the header when asked (the id follows the stream's byte order; the
// encapsulationId argument is not used), then, when asked, the parameters and the sentinel.
int DISCBuiltinTopicParticipantDataPlugin_serialize(PRESTypePluginEndpointData endpointData,
                                                    const void *sample, QAVCdrStream *stream,
                                                    int serializeEncapsulation, uint16_t encapsulationId,
                                                    int serializeSample, void *endpointPluginQos);

// The per-parameter reader: leaves *ok set, or clears it to fail the list. context: the
// endpoint data; sample: DISCBuiltinTopicParticipantData with its parameter record.
int DISCBuiltinTopicParticipantDataPlugin_deserializeParameter(void *context, int *ok, void *sample,
                                                               QAVCdrStream *stream, uint16_t parameterId,
                                                               uint16_t length, int flag1, int flag2,
                                                               void *parameter);
// The deserialize slot: the header when asked, then the list with the defaults first. 0 when
// the sample has no parameter record, the header is unknown or the list is refused.
int DISCBuiltinTopicParticipantDataPlugin_deserialize(PRESTypePluginEndpointData endpointData, void **sample,
                                                      void **auxiliaryResult, QAVCdrStream *stream,
                                                      int deserializeEncapsulation, int deserializeSample,
                                                      void *endpointPluginQos);

// Key lists: the participant GUID (0x0050) alone.
int DISCBuiltinTopicParticipantDataPlugin_serializeKeyParameters(
    PRESTypePluginEndpointData endpointData, const DISCBuiltinTopicParticipantData *sample,
    QAVCdrStream *stream);
int DISCBuiltinTopicParticipantDataPlugin_serializeKey(PRESTypePluginEndpointData endpointData,
                                                       const void *sample, QAVCdrStream *stream,
                                                       int serializeEncapsulation, uint16_t encapsulationId,
                                                       int serializeKey, void *endpointPluginQos);
// Accepts 0x0050 and fails on any other parameter before the sentinel.
int DISCBuiltinTopicParticipantDataPlugin_deserializeKeyParameter(void *context, int *ok, void *sample,
                                                                  QAVCdrStream *stream, uint16_t parameterId,
                                                                  uint16_t length, int flag1, int flag2,
                                                                  void *parameter);
int DISCBuiltinTopicParticipantDataPlugin_deserializeKey(PRESTypePluginEndpointData endpointData,
                                                         void **sample, void **auxiliaryResult,
                                                         QAVCdrStream *stream, int deserializeEncapsulation,
                                                         int deserializeKey, void *endpointPluginQos);

// The key hash: the GUID's four words, each most significant octet first; length 16.
int DISCBuiltinTopicParticipantDataPlugin_instanceToKeyHash(PRESTypePluginEndpointData endpointData,
                                                            MIGKeyHash *keyHash, const void *instance);
// Reads the header (when asked), then walks the parameters for 0x0050, skipping the others by
// their length; fails at the sentinel, or when a header or value passes the end of the stream.
int DISCBuiltinTopicParticipantDataPlugin_serializedSampleToKeyHash(PRESTypePluginEndpointData endpointData,
                                                                    QAVCdrStream *stream, MIGKeyHash *keyHash,
                                                                    int deserializeEncapsulation,
                                                                    void *endpointPluginQos);

// The largest list the writer can produce under these limits, counted from currentOffset.
uint32_t DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSizeWithLimits(
    uint32_t currentOffset, int includeEncapsulation, int32_t userDataMaxLength,
    int32_t propertyListMaxLength, int32_t propertyStringMaxLength);
// The slot: the limits of the endpoint data's pools record.
uint32_t DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentOffset);

// Copies into a destination whose record owns its buffers. 0 when either sample lacks its
// record, a count is out of range, or user data, property list or name do not fit; the
// destination may then be partly written.
int DISCBuiltinTopicParticipantDataPlugin_copySample(PRESTypePluginEndpointData endpointData,
                                                     void *destination, const void *source);
