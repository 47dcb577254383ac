/*
 * Prepares the buffers a remote endpoint's property is read into, and turns the result into names
 * and keys for built-in topic data. The caller prepares the buffers, lets the presentation layer
 * fill the property, then copies the names out into strings made ready beforehand. The property
 * only borrows the buffers, so they must stay in place and unresized while it is in use.
 */
#include "dds_c/entity/matched_endpoint.h"

#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/participant/participant_impl.h"
#include "pres/participant/ps_endpoint.h"

namespace {

// Both remote properties carry the same views under the same names.
template <typename Property>
void DDSMatchedEndpoint_prepare(DDS_MatchedEndpointBuffers *buffers, Property *property,
                                const DDS_DomainParticipant *participant) {
    // The extra element keeps data() pointing at real storage when a limit is 0; the views below
    // still announce the plain limit.
    buffers->userData.resize(static_cast<size_t>(participant->reader_user_data_max_length) + 1);
    buffers->topicData.resize(static_cast<size_t>(participant->topic_data_max_length) + 1);
    buffers->groupData.resize(static_cast<size_t>(participant->subscriber_group_data_max_length) + 1);
    // Adds one character per partition and one more: limits of 256 characters and 64 partitions
    // give 321. The sum is made in size_t to avoid 32-bit overflow.
    buffers->partition.resize(static_cast<size_t>(participant->max_partition_cumulative_characters) +
                              static_cast<size_t>(participant->max_partitions) + 1);
    property->topicName = buffers->topicName;
    property->typeName = buffers->typeName;
    property->userData = {participant->reader_user_data_max_length, 0, buffers->userData.data()};
    property->topicData = {participant->topic_data_max_length, 0, buffers->topicData.data()};
    property->groupData = {participant->subscriber_group_data_max_length, 0, buffers->groupData.data()};
    property->partition = {static_cast<int32_t>(buffers->partition.size()), 0, buffers->partition.data()};
}

void DDSMatchedEndpoint_copyName(char *to, const char *from) {
    // strncpy adds no terminator to a source that fills the count, hence the next line: a
    // 300-character name keeps 255. Short names are padded with zeros, so the target needs all 256
    // bytes.
    strncpy(to, from, DDS_MATCHED_NAME_BUFFER - 1);
    to[DDS_MATCHED_NAME_BUFFER - 1] = '\0';
}

}  // namespace

void DDS_MatchedEndpointBuffers_prepareI(DDS_MatchedEndpointBuffers *buffers,
                                         PRESPsRemoteReaderProperty *property,
                                         const DDS_DomainParticipant *participant) {
    DDSMatchedEndpoint_prepare(buffers, property, participant);
}

void DDS_MatchedEndpointBuffers_prepareI(DDS_MatchedEndpointBuffers *buffers,
                                         PRESPsRemoteWriterProperty *property,
                                         const DDS_DomainParticipant *participant) {
    DDSMatchedEndpoint_prepare(buffers, property, participant);
}

bool DDS_MatchedEndpoint_ensure_namesI(char **topicName, char **typeName, const char *method) {
    // Stops at the first failure; a topic name already allocated is then left with the caller.
    return DDS_String_ensure_allocatedI(topicName, DDS_MATCHED_NAME_BUFFER - 1, method, "topic_name") &&
           DDS_String_ensure_allocatedI(typeName, DDS_MATCHED_NAME_BUFFER - 1, method, "type_name");
}

void DDS_MatchedEndpointBuffers_copy_namesI(const DDS_MatchedEndpointBuffers *buffers, char *topicName,
                                            char *typeName) {
    DDSMatchedEndpoint_copyName(topicName, buffers->topicName);
    DDSMatchedEndpoint_copyName(typeName, buffers->typeName);
}

void DDS_BuiltinTopicKey_set_endpoint_keysI(DDS_BuiltinTopicKey_t *key, DDS_BuiltinTopicKey_t *participantKey,
                                            DDS_BuiltinTopicKey_t *groupKey, const MIGGuid &guid) {
    const DDS_UnsignedLong words[4] = {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId,
                                       guid.objectId};
    for (int32_t i = 0; i < 4; ++i) {
        key->value[i] = words[i];
    }
    // The group key's fourth word is not written here and keeps the caller's value.
    for (int32_t i = 0; i < 3; ++i) {
        participantKey->value[i] = words[i];
        groupKey->value[i] = words[i];
    }
    // For GUID words {1, 2, 3, 0x102} the participant key becomes {1, 2, 3, 0x1C1}.
    participantKey->value[3] = DDS_MATCHED_PARTICIPANT_ENTITY_ID;
}
