#pragma once
// The inter-participant data type: the liveliness messages that participants exchange on the
// topic "PRESInterParticipantTopic". A message is keyed by the writing participant's GUID
// prefix and the kind of liveliness it asserts; its key travels most significant octet first
// whatever the stream's byte order, so the key hash is the key's own sixteen octets.

#include <cstdint>

#include "wire/cdr/type_plugin.h"
#include "writer_history/pres_common/pres_sequence.h"

// Submodule bit of QAVLog_g_maskPres under which the inter-participant channel logs.
constexpr uint32_t PRES_SUBMODULE_MASK_LIVELINESS = 0x200;

constexpr uint32_t PRES_INTER_PARTICIPANT_KIND_AUTOMATIC = 1;
constexpr uint32_t PRES_INTER_PARTICIPANT_KIND_MANUAL = 2;

// The type name the plug-in table carries, and the endpoint property that bounds the data.
extern const char *const PRES_INTER_PARTICIPANT_TYPE_PLUGIN_NAME;  // "PRESInterParticipant"
extern const char *const PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH;   // "PRESInterParticipantDataMaxLength"

struct PRESInterParticipantKey {
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
    uint32_t kind;  // PRES_INTER_PARTICIPANT_KIND_*
};

struct PRESInterParticipantParameter {
    PRESInterParticipantKey key;
    PRESSequenceOctet data;  // opaque; empty in every message this system writes
};

// The plug-in's own part of an endpoint's data (the default endpoint data's type-specific data).
struct PRESInterParticipantEndpointData {
    int32_t maxDataLength;                  // "PRESInterParticipantDataMaxLength", 0 without it
    REDAFastBufferPool *dataPool;           // buffers of maxDataLength octets; none below 1
    PRESInterParticipantParameter scratch;  // serialized samples are read into it for key hashes
};

// A new table (the process remembers the last one made), or NULL.
PRESTypePlugin *PRESInterParticipantDataTypePlugin_new();
// Forgets the last table made; a channel frees its own table.
void PRESInterParticipantDataTypePlugin_delete();
void PRESInterParticipantDataTypePlugin_deleteTable(PRESTypePlugin *plugin);

bool PRESInterParticipantKey_serialize(PRESTypePluginEndpointData endpointData,
                                       const PRESInterParticipantKey *key, QAVCdrStream *stream);
bool PRESInterParticipantKey_deserialize(PRESTypePluginEndpointData endpointData,
                                         PRESInterParticipantKey *keyOut, QAVCdrStream *stream);
uint32_t PRESInterParticipantKey_getMaxSizeSerialized(uint32_t alignment);

PRESTypePluginEndpointData PRESInterParticipantDataTypePlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    int isTopLevel, void *containerContext);
