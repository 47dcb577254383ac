#pragma once
// The type of "DISCParticipantState": by a participant-state sample a client of a discovery
// server tells the server which participants it has taken on. A small keyed type whose key is
// the subject GUID; its table is process-wide, built on first use.
//
// Serialized form: the optional 4-octet encapsulation header (plain CDR, id 0 or 1), then the
// kind as a 4-octet integer in the stream's byte order, then the participant GUID and the
// subject GUID, 16 octets each with every word most significant octet first whatever the byte
// order: 40 octets from offset 0 with the header. The serialized key is the header and the
// subject GUID.

#include <cstdint>

#include "disc/builtin/disc_parameter.h"
#include "wire/cdr/type_plugin.h"

// Kinds of a participant-state sample.
constexpr int32_t DISC_PARTICIPANT_STATE_KIND_ACCEPTED = 0;  // written by a client
constexpr int32_t DISC_PARTICIPANT_STATE_KIND_FROM_KEY = 2;  // a sample rebuilt from its key

// The address of the process-wide slot holding the table; the table is built when the slot is
// empty, and the slot stays empty when that allocation fails. Safe to call from any thread: a
// mutex makes the check and the build one step, so two first callers get the same table.
PRESTypePlugin **DISCParticipantStateParameterPlugin_get(void);

// Frees the table and empties the slot under the same mutex, so that a later get builds a new
// one. Requires: no endpoint still uses the table.
void DISCParticipantStateParameterPlugin_delete(void);

// The slots, for the table and for callers that serialize without it.
PRESTypePluginEndpointData DISCParticipantStateParameterPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    int isTopLevel, void *containerContext);
int DISCParticipantStateParameterPlugin_serialize(PRESTypePluginEndpointData endpointData, const void *sample,
                                                  QAVCdrStream *stream, int serializeEncapsulation,
                                                  uint16_t encapsulationId, int serializeSample,
                                                  void *endpointPluginQos);
int DISCParticipantStateParameterPlugin_deserialize(PRESTypePluginEndpointData endpointData, void **sample,
                                                    void **auxiliaryResult, QAVCdrStream *stream,
                                                    int deserializeEncapsulation, int deserializeSample,
                                                    void *endpointPluginQos);
int DISCParticipantStateParameterPlugin_serializeKey(PRESTypePluginEndpointData endpointData,
                                                     const void *sample, QAVCdrStream *stream,
                                                     int serializeEncapsulation, uint16_t encapsulationId,
                                                     int serializeKey, void *endpointPluginQos);
int DISCParticipantStateParameterPlugin_deserializeKey(PRESTypePluginEndpointData endpointData, void **sample,
                                                       void **auxiliaryResult, QAVCdrStream *stream,
                                                       int deserializeEncapsulation, int deserializeKey,
                                                       void *endpointPluginQos);
int DISCParticipantStateParameterPlugin_instanceToKeyHash(PRESTypePluginEndpointData endpointData,
                                                          MIGKeyHash *keyHash, const void *instance);
int DISCParticipantStateParameterPlugin_serializedSampleToKeyHash(PRESTypePluginEndpointData endpointData,
                                                                  QAVCdrStream *stream, MIGKeyHash *keyHash,
                                                                  int deserializeEncapsulation,
                                                                  void *endpointPluginQos);
uint32_t DISCParticipantStateParameterPlugin_getSerializedSampleMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
uint32_t DISCParticipantStateParameterPlugin_getSerializedKeyMaxSize(PRESTypePluginEndpointData endpointData,
                                                                     int includeEncapsulation,
                                                                     uint16_t encapsulationId,
                                                                     uint32_t currentAlignment);
