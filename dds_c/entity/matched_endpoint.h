#pragma once
// What a writer's query of a matched reader's data and a reader's query of a matched writer's
// data share: the buffers the presentation layer reads the remote endpoint's property into,
// the names handed back from them and the keys of the built-in data made from the GUID.

#include <cstdint>
#include <vector>

#include "dds_c/dds_builtin_topic_key.h"
#include "dds_c/dds_entity_types.h"
#include "wire/cdr/rtps_primitives.h"

struct PRESPsRemoteReaderProperty;
struct PRESPsRemoteWriterProperty;

// The participant's entity id, which ends its GUID.
constexpr DDS_UnsignedLong DDS_MATCHED_PARTICIPANT_ENTITY_ID = 0x000001C1;
// Octets of the areas the presentation layer writes the topic and type names into.
constexpr int32_t DDS_MATCHED_NAME_BUFFER = 256;

// The octet sequences and the partition are bounded by the limits a reader of the participant
// accepts (user data, subscriber group data), so that what was matched fits whatever the
// remote side's own limits are.
struct DDS_MatchedEndpointBuffers {
    char topicName[DDS_MATCHED_NAME_BUFFER];
    char typeName[DDS_MATCHED_NAME_BUFFER];
    std::vector<unsigned char> userData, topicData, groupData;
    std::vector<char> partition;
};

// Sizes the buffers by the participant's limits and points the property's views at them.
void DDS_MatchedEndpointBuffers_prepareI(DDS_MatchedEndpointBuffers *buffers,
                                         PRESPsRemoteReaderProperty *property,
                                         const DDS_DomainParticipant *participant);
void DDS_MatchedEndpointBuffers_prepareI(DDS_MatchedEndpointBuffers *buffers,
                                         PRESPsRemoteWriterProperty *property,
                                         const DDS_DomainParticipant *participant);

// The sample's name strings made able to take a name of the buffers; false (logged) when not.
bool DDS_MatchedEndpoint_ensure_namesI(char **topicName, char **typeName, const char *method);

// The names read into the buffers, cut to the strings' room.
void DDS_MatchedEndpointBuffers_copy_namesI(const DDS_MatchedEndpointBuffers *buffers, char *topicName,
                                            char *typeName);

// The endpoint's key is its GUID; its participant's key and its group's key share the GUID's
// prefix, the participant's ending in the participant's entity id.
void DDS_BuiltinTopicKey_set_endpoint_keysI(DDS_BuiltinTopicKey_t *key, DDS_BuiltinTopicKey_t *participantKey,
                                            DDS_BuiltinTopicKey_t *groupKey, const MIGGuid &guid);
