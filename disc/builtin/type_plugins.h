#pragma once
// The type plug-ins of the three discovery topics: their process-wide tables, the endpoint
// data each builds when a discovery writer or reader is attached, and sample and buffer
// handling.
//
// Endpoint data: every slot but the attach receives a DISCBuiltinTopicPluginEndpointData
// (disc_parameter.h), the default endpoint data with the plug-in's pools record. The pools
// are sized from the endpoint's properties ("DiscBuiltin...MaxLength"); a limit that is
// absent or below 1 leaves its pool out, and a received value of that kind then fails.
//
// Ownership: a sample, its parameter record and every buffer the record points to come from
// the pools of the endpoint data that produced them and go back there together through the
// return-sample slot. A buffer the record points to that came from anywhere else must be
// cleared from the record before the sample is returned.
//
// Tables: each lives in a process-wide slot, built on the first get and freed when the
// discovery plug-in that owns it finalizes. The slots are guarded by one mutex, so that
// participants created on several threads at once still build each table once; the
// operations on one endpoint data take no lock (the caller holds the endpoint's exclusive
// area).

#include <cstdint>

#include "wire/cdr/type_plugin.h"

constexpr const char *DISC_BUILTIN_TOPIC_PARTICIPANT_TYPE_NAME = "DISCBuiltinTopicParticipant";
constexpr const char *DISC_BUILTIN_TOPIC_PUBLICATION_TYPE_NAME = "DISCBuiltinTopicPublication";
constexpr const char *DISC_BUILTIN_TOPIC_SUBSCRIPTION_TYPE_NAME = "DISCBuiltinTopicSubscription";

// The limits, read from the endpoint's properties as decimal numbers (absent: 0).
extern const char *const DISC_BUILTIN_USER_DATA_MAX_LENGTH_PROPERTY;  // "DiscBuiltinUserDataMaxLength"
extern const char
    *const DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH_PROPERTY;  // "DiscBuiltinPropertyListMaxLength"
extern const char
    *const DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH_PROPERTY;           // "DiscBuiltinPropertyStringMaxLength"
extern const char *const DISC_BUILTIN_TOPIC_DATA_MAX_LENGTH_PROPERTY;  // "DiscBuiltinTopicDataMaxLength"
extern const char *const DISC_BUILTIN_GROUP_DATA_MAX_LENGTH_PROPERTY;  // "DiscBuiltinTopicGroupDataMaxLength"
extern const char *const DISC_BUILTIN_PARTITION_MAX_LENGTH_PROPERTY;   // "DiscBuiltinPartitionMaxLength"
extern const char *const DISC_BUILTIN_MAX_PARTITIONS_PROPERTY;         // "DiscBuiltinMaxPartitions"
extern const char *const DISC_BUILTIN_TYPE_CODE_MAX_LENGTH_PROPERTY;   // "DiscBuiltinTypeCodeMaxLength"
extern const char *const DISC_BUILTIN_CFT_PROPERTY_MAX_LENGTH_PROPERTY;  // "DiscBuiltinCFTPropertyMaxLength"
extern const char
    *const DISC_BUILTIN_LOCATOR_FILTER_SEQ_MAX_LENGTH_PROPERTY;  // "DiscBuiltinLocatorFilterSeqMaxLength"
extern const char
    *const DISC_BUILTIN_LOCATOR_FILTER_EXP_MAX_LENGTH_PROPERTY;  // "DiscBuiltinLocatorFilterExpMaxLength"

// ---- process-wide tables ----

// The address of the topic's table slot; on the first call (slot empty) the table is built
// and stored. NULL only when the table cannot be allocated. The slot holds the table until
// DISCBuiltinTopicDataPlugin_deleteFromSlot.
PRESTypePlugin **DISCBuiltinTopicParticipantDataPlugin_get(void);
PRESTypePlugin **DISCBuiltinTopicPublicationDataPlugin_get(void);
PRESTypePlugin **DISCBuiltinTopicSubscriptionDataPlugin_get(void);
// Frees a table; NULL is ignored.
void DISCBuiltinTopicDataPlugin_delete(PRESTypePlugin *plugin);
// Frees the table a slot holds and empties the slot, under the lock the gets take, so that a
// later get builds a new table. NULL slots are ignored.
void DISCBuiltinTopicDataPlugin_deleteFromSlot(PRESTypePlugin **slot);

// ---- samples ----

// The sample creator of the participant plug-in's sample pool: a zeroed sample, freed with
// DISCBuiltin_freeStructure. NULL when the heap has no room. (The publication and subscription
// plug-ins use DISCBuiltinTopicEndpointData_createSample.)
void *DISCBuiltinTopicParticipantData_createSample(void);

// ---- endpoint data ----

// NULL on failure, logged "!create %s" with what could not be made; nothing is left behind.
PRESTypePluginEndpointData DISCBuiltinTopicParticipantDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    int isTopLevel, void *containerContext);
PRESTypePluginEndpointData DISCBuiltinTopicPublicationDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    int isTopLevel, void *containerContext);
PRESTypePluginEndpointData DISCBuiltinTopicSubscriptionDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    int isTopLevel, void *containerContext);
// Requires: every sample got from the endpoint data is back. NULL is ignored.
void DISCBuiltinTopicParticipantDataPlugin_onEndpointDetached(PRESTypePluginEndpointData endpointData);
// The publication and subscription plug-ins share it.
void DISCBuiltinTopicEndpointDataPlugin_onEndpointDetached(PRESTypePluginEndpointData endpointData);

// A sample with its parameter record: participant records are left as the pool gives them
// (the reader initializes them); publication and subscription records hold their get-sample
// defaults, with empty topic and type name buffers. NULL (logged "!create %s" with "sample",
// "parameter", "topic name" or "type name") when a pool is missing or exhausted; nothing is
// then kept from the pools.
void *DISCBuiltinTopicParticipantDataPlugin_getSample(PRESTypePluginEndpointData endpointData, void **handle);
void *DISCBuiltinTopicPublicationDataPool_getSample(PRESTypePluginEndpointData endpointData, void **handle);
void *DISCBuiltinTopicSubscriptionDataPool_getSample(PRESTypePluginEndpointData endpointData, void **handle);
// Every pooled buffer of the sample's record goes back to its pool (and its pointer, length
// and maximum are cleared), then the record and the sample.
void DISCBuiltinTopicParticipantDataPlugin_returnSample(PRESTypePluginEndpointData endpointData, void *sample,
                                                        void *handle);
void DISCBuiltinTopicPublicationDataPool_returnSample(PRESTypePluginEndpointData endpointData, void *sample,
                                                      void *handle);
void DISCBuiltinTopicSubscriptionDataPool_returnSample(PRESTypePluginEndpointData endpointData, void *sample,
                                                       void *handle);

// A writer's serialization buffers, from the default endpoint data.
int DISCBuiltinTopicDataPlugin_getBuffer(PRESTypePluginEndpointData endpointData,
                                         PRESTypePluginSerializationBuffer *buffer, uint16_t encapsulationId,
                                         const void *sample);
void DISCBuiltinTopicDataPlugin_returnBuffer(PRESTypePluginEndpointData endpointData,
                                             PRESTypePluginSerializationBuffer *buffer,
                                             uint16_t encapsulationId);

// A key list: the encapsulation header when included, one GUID parameter and the sentinel,
// counted from currentAlignment (28 octets from 0 with the header, 24 without).
uint32_t DISCBuiltinTopicEndpointDataPlugin_getSerializedKeyMaxSize(PRESTypePluginEndpointData endpointData,
                                                                    int includeEncapsulation,
                                                                    uint16_t encapsulationId,
                                                                    uint32_t currentAlignment);

// ---- sizing properties ----

// The endpoint's property of that name read as a decimal number; absent or not a number gives 0,
// out of range saturates to 32 bits.
int32_t DISCBuiltinTopicDataPlugin_readLimit(const PRESTypePluginEndpointInfo *endpointInfo,
                                             const char *name);

// ---- process finalization ----

// Frees every discovery type plug-in table of the process (participant, publication,
// subscription and participant state) and empties their slots. The tables are shared by every
// participant of the process, so no discovery plug-in frees them when it is deleted: the
// participant factory calls this once, when it is finalized and no participant is left. A later
// get builds a table again.
void DISCBuiltin_finalizeTypePlugins(void);
