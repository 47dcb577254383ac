/*
 * Declares the functions that move samples of string, octets, keyed string and keyed octets types
 * between memory and CDR streams, and that report the space they take. The table constructors find
 * them by pasting a type prefix onto a fixed suffix, so a function's name and signature are both
 * part of the contract. Endpoint attach also hands the maximum and actual sample size functions to
 * a writer's buffer pool. The keyed types have a second path for the key alone, which goes through
 * a key holder, and a key hash is taken from an instance or from a serialized sample.
 */
#pragma once
// The CDR slots of the built-in data types' plug-in tables (builtin_type_cdr.cpp): serialization,
// deserialization, serialized sizes and, for the keyed types, the key and key-hash operations.
// Each takes the endpoint data its type's endpoint attach made.

#include "dds_c/types/builtin_type_plugin.h"

// Pool samples of this type are DDS_String objects, so sample points to the character pointer and
// not to the characters.
int DDS_StringPlugin_serialize(PRESTypePluginEndpointData endpointData, const void *sample,
                               QAVCdrStream *stream, int serializeEncapsulation, uint16_t encapsulationId,
                               int serializeSample, void *);
// Pool samples here are DDS_Octets, whose length field counts the bytes. No terminator marks the
// end, unlike in the string types.
int DDS_OctetsPlugin_serialize(PRESTypePluginEndpointData endpointData, const void *sample,
                               QAVCdrStream *stream, int serializeEncapsulation, uint16_t encapsulationId,
                               int serializeSample, void *);
int DDS_KeyedStringPlugin_serialize(PRESTypePluginEndpointData endpointData, const void *sample,
                                    QAVCdrStream *stream, int serializeEncapsulation,
                                    uint16_t encapsulationId, int serializeSample, void *);
int DDS_KeyedOctetsPlugin_serialize(PRESTypePluginEndpointData endpointData, const void *sample,
                                    QAVCdrStream *stream, int serializeEncapsulation,
                                    uint16_t encapsulationId, int serializeSample, void *);
// The sample goes in as the address of its pointer, where serialize takes the pointer itself. The
// limits of a pool sample's buffers can be read with
// DDS_BuiltinTypePlugin_getEndpointSizes(endpointData).
int DDS_StringPlugin_deserialize(PRESTypePluginEndpointData endpointData, void **sample, void **,
                                 QAVCdrStream *stream, int deserializeEncapsulation, int deserializeSample,
                                 void *);
int DDS_OctetsPlugin_deserialize(PRESTypePluginEndpointData endpointData, void **sample, void **,
                                 QAVCdrStream *stream, int deserializeEncapsulation, int deserializeSample,
                                 void *);
int DDS_KeyedStringPlugin_deserialize(PRESTypePluginEndpointData endpointData, void **sample, void **,
                                      QAVCdrStream *stream, int deserializeEncapsulation,
                                      int deserializeSample, void *);
int DDS_KeyedOctetsPlugin_deserialize(PRESTypePluginEndpointData endpointData, void **sample, void **,
                                      QAVCdrStream *stream, int deserializeEncapsulation,
                                      int deserializeSample, void *);
// There is no sample argument, so the answer has to hold for whatever the endpoint may send.
// Endpoint attach passes this function to the writer pool with the endpoint data as its parameter,
// at a point where the sizes are already stored there.
uint32_t DDS_StringPlugin_get_serialized_sample_max_size(PRESTypePluginEndpointData endpointData,
                                                         int includeEncapsulation, uint16_t encapsulationId,
                                                         uint32_t currentAlignment);
// Reached through the plug-in table alone: endpoint attach uses the maximum and the actual size
// but not the minimum.
uint32_t DDS_StringPlugin_get_serialized_sample_min_size(PRESTypePluginEndpointData endpointData,
                                                         int includeEncapsulation, uint16_t encapsulationId,
                                                         uint32_t currentAlignment);
// The position matters because CDR aligns a 4-byte length to a multiple of 4. The string "abc"
// takes 4 + 4 = 8 bytes at offset 0, its terminator included, but 3 + 8 = 11 bytes at offset 1.
uint32_t DDS_StringPlugin_get_serialized_sample_size(PRESTypePluginEndpointData endpointData,
                                                     int includeEncapsulation, uint16_t encapsulationId,
                                                     uint32_t currentAlignment, const void *sample);
uint32_t DDS_OctetsPlugin_get_serialized_sample_max_size(PRESTypePluginEndpointData endpointData,
                                                         int includeEncapsulation, uint16_t encapsulationId,
                                                         uint32_t currentAlignment);
uint32_t DDS_OctetsPlugin_get_serialized_sample_min_size(PRESTypePluginEndpointData endpointData,
                                                         int includeEncapsulation, uint16_t encapsulationId,
                                                         uint32_t currentAlignment);
// In CDR an octet sequence is a 4-byte length followed by the bytes, without a terminator: 3
// octets take 7 bytes where a 3-character string takes 8.
uint32_t DDS_OctetsPlugin_get_serialized_sample_size(PRESTypePluginEndpointData endpointData,
                                                     int includeEncapsulation, uint16_t encapsulationId,
                                                     uint32_t currentAlignment, const void *sample);
uint32_t DDS_KeyedStringPlugin_get_serialized_sample_max_size(PRESTypePluginEndpointData endpointData,
                                                              int includeEncapsulation,
                                                              uint16_t encapsulationId,
                                                              uint32_t currentAlignment);
uint32_t DDS_KeyedStringPlugin_get_serialized_sample_min_size(PRESTypePluginEndpointData endpointData,
                                                              int includeEncapsulation,
                                                              uint16_t encapsulationId,
                                                              uint32_t currentAlignment);
// A keyed string holds two strings, and CDR pads between them. If the first is "ab" at offset 0,
// it ends at 4 + 3 = 7, and the next length starts at 8.
uint32_t DDS_KeyedStringPlugin_get_serialized_sample_size(PRESTypePluginEndpointData endpointData,
                                                          int includeEncapsulation, uint16_t encapsulationId,
                                                          uint32_t currentAlignment, const void *sample);
uint32_t DDS_KeyedOctetsPlugin_get_serialized_sample_max_size(PRESTypePluginEndpointData endpointData,
                                                              int includeEncapsulation,
                                                              uint16_t encapsulationId,
                                                              uint32_t currentAlignment);
uint32_t DDS_KeyedOctetsPlugin_get_serialized_sample_min_size(PRESTypePluginEndpointData endpointData,
                                                              int includeEncapsulation,
                                                              uint16_t encapsulationId,
                                                              uint32_t currentAlignment);
uint32_t DDS_KeyedOctetsPlugin_get_serialized_sample_size(PRESTypePluginEndpointData endpointData,
                                                          int includeEncapsulation, uint16_t encapsulationId,
                                                          uint32_t currentAlignment, const void *sample);
// Endpoint attach does not call this to size the key-hash stream; it computes 4 + allocKeySize
// itself. A change to the serialized form of the key must be carried over there too.
uint32_t DDS_KeyedStringPlugin_get_serialized_key_max_size(PRESTypePluginEndpointData endpointData,
                                                           int includeEncapsulation, uint16_t encapsulationId,
                                                           uint32_t currentAlignment);
uint32_t DDS_KeyedOctetsPlugin_get_serialized_key_max_size(PRESTypePluginEndpointData endpointData,
                                                           int includeEncapsulation, uint16_t encapsulationId,
                                                           uint32_t currentAlignment);
// The key holder has the same struct type as a sample, but the endpoint's key pool makes it with
// DDS_KeyedStringPluginSupport_create_key_exI.
int DDS_KeyedStringPlugin_serialize_key(PRESTypePluginEndpointData endpointData, const void *keyHolder,
                                        QAVCdrStream *stream, int serializeEncapsulation,
                                        uint16_t encapsulationId, int serializeKey, void *endpointPluginQos);
int DDS_KeyedStringPlugin_deserialize_key(PRESTypePluginEndpointData endpointData, void **keyHolder,
                                          void **auxiliaryResult, QAVCdrStream *stream,
                                          int deserializeEncapsulation, int deserializeKey,
                                          void *endpointPluginQos);
// The destination comes first: the key holder is written and the const instance is read.
int DDS_KeyedStringPlugin_instance_to_key(PRESTypePluginEndpointData endpointData, void *keyHolder,
                                          const void *instance);
// The reverse of instance_to_key, again with the destination first, so the two calls take their
// pointers in opposite roles.
int DDS_KeyedStringPlugin_key_to_instance(PRESTypePluginEndpointData endpointData, void *instance,
                                          const void *keyHolder);
// The string and octets types have no such slot, and endpoint attach makes the MD5 stream for
// keyed types only.
int DDS_KeyedStringPlugin_instance_to_keyhash(PRESTypePluginEndpointData endpointData, MIGKeyHash *keyHash,
                                              const void *instance);
// Starts from the serialized form, with no instance passed in. For one key it must give the same
// hash as instance_to_keyhash, since a key hash identifies an instance. Note that the stream
// precedes keyHash here.
int DDS_KeyedStringPlugin_serialized_sample_to_keyhash(PRESTypePluginEndpointData endpointData,
                                                       QAVCdrStream *stream, MIGKeyHash *keyHash,
                                                       int deserializeEncapsulation, void *endpointPluginQos);
// The key of a keyed octets sample is a terminated string, as in the keyed string type; just the
// value differs.
int DDS_KeyedOctetsPlugin_serialize_key(PRESTypePluginEndpointData endpointData, const void *keyHolder,
                                        QAVCdrStream *stream, int serializeEncapsulation,
                                        uint16_t encapsulationId, int serializeKey, void *endpointPluginQos);
int DDS_KeyedOctetsPlugin_deserialize_key(PRESTypePluginEndpointData endpointData, void **keyHolder,
                                          void **auxiliaryResult, QAVCdrStream *stream,
                                          int deserializeEncapsulation, int deserializeKey,
                                          void *endpointPluginQos);
int DDS_KeyedOctetsPlugin_instance_to_key(PRESTypePluginEndpointData endpointData, void *keyHolder,
                                          const void *instance);
int DDS_KeyedOctetsPlugin_key_to_instance(PRESTypePluginEndpointData endpointData, void *instance,
                                          const void *keyHolder);
int DDS_KeyedOctetsPlugin_instance_to_keyhash(PRESTypePluginEndpointData endpointData, MIGKeyHash *keyHash,
                                              const void *instance);
int DDS_KeyedOctetsPlugin_serialized_sample_to_keyhash(PRESTypePluginEndpointData endpointData,
                                                       QAVCdrStream *stream, MIGKeyHash *keyHash,
                                                       int deserializeEncapsulation, void *endpointPluginQos);
