#pragma once
// The resource limits and user objects of a participant in the terms of the layers below: the
// sizes of the presentation participant's tables and pools, of the publish-subscribe service,
// of the simple participant and endpoint discovery plug-ins, of the discovery plug-in manager
// and of participant liveliness.
//
// Some sizes have no field yet in the lower layer's property (the remote-entity pools of
// discovery and liveliness, and several pools of the presentation participant). They are filled
// into the records below, which the participant keeps beside the property it hands down, so
// that the whole derivation stays in one place and is checked as a whole.
//
// Conversions return DDS_RETCODE_OK or DDS_RETCODE_ERROR; the liveliness, plug-in manager and
// presentation participant conversions cannot fail and always return DDS_RETCODE_OK.

#include <cstdint>

#include "dds_c/dds_resource_limits_qos.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/participant/participant.h"

struct DISCPluginManagerProperty;
struct DISCSimpleEndpointDiscoveryDataLimits;
struct DISCSimpleEndpointDiscoveryPluginProperty;
struct DISCSimpleParticipantDiscoveryPluginProperty;
struct PRESInterParticipantProperty;
struct PRESPsServiceProperty;

// ---- allocations as growth settings ----

// factor >= 1: every count times factor (a negative maximum or increment stays -1; products
// beyond 32 bits saturate at 0x7fffffff); factor < 1: the initial count only, unlimited
// doubling growth.
void DDS_AllocationSettings_to_scaled(const DDS_AllocationSettings_t *settings,
                                      REDAFastBufferPoolGrowthProperty *out, DDS_Long factor);
// The reverse: factor >= 1 divides each value (-1 stays -1 for maximum and increment);
// factor < 1 copies the initial count and makes the rest -1.
void DDS_AllocationSettings_from_scaled(DDS_AllocationSettings_t *settings,
                                        const REDAFastBufferPoolGrowthProperty *in, DDS_Long factor);

// ---- user objects and record sizes ----

// The bare sizes of the records the layer above keeps inside presentation records, without the
// application's object. Flow controllers and query conditions are sized as read conditions.
struct DDSEntityRecordSizes {
    int32_t participantStorage;
    int32_t topic;
    int32_t contentFilteredTopic;
    int32_t publisher;
    int32_t dataWriter;
    int32_t subscriber;
    int32_t dataReader;
    int32_t readCondition;
};

// The alignment handed down with a user object: 4 when there is no object, else the larger of
// its alignment and 4.
DDS_Long DDS_Entity_get_user_object_alignmentI(const DDS_UserObjectSettings_t *settings);
// The record bareSize rounded up to the handed-down alignment, plus the object; bareSize itself
// when there is no object. Saturates at 0x7fffffff.
DDS_Long DDS_UserObjectSettings_get_record_sizeI(const DDS_UserObjectSettings_t *settings, DDS_Long bareSize);

// ---- the publish-subscribe service ----

// Fails (logging "ERROR: Bad parameter: max_partition_cumulative_characters") when the
// partition characters are outside 0..256; the partition characters, service options, content
// filter property length, channel lengths and condition pools are then left unwritten.
DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_to_service_property(
    const DDS_DomainParticipantResourceLimitsQosPolicy *self, PRESPsServiceProperty *property);
DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_from_service_property(
    DDS_DomainParticipantResourceLimitsQosPolicy *self, const PRESPsServiceProperty *property);
// TRUE when the service built from b would be the one built from a. strict FALSE lets b's
// writer and reader property string lengths exceed a's.
DDS_Boolean DDS_DomainParticipantResourceLimitsQosPolicy_is_service_equal(
    const DDS_DomainParticipantResourceLimitsQosPolicy *a,
    const DDS_DomainParticipantResourceLimitsQosPolicy *b, DDS_Boolean strict);

DDS_ReturnCode_t DDS_UserObjectQosPolicy_to_service_property(const DDS_UserObjectQosPolicy *self,
                                                             PRESPsServiceProperty *property,
                                                             const DDSEntityRecordSizes *sizes);
// The settings receive the service's record sizes and alignments as they are.
DDS_ReturnCode_t DDS_UserObjectQosPolicy_from_service_property(DDS_UserObjectQosPolicy *self,
                                                               const PRESPsServiceProperty *property);
// The six service kinds compared; a size (alignment) matches the same value or the record size
// (handed-down alignment) computed from the other side, so a policy read back from the service
// equals the one it was built from.
DDS_Boolean DDS_UserObjectQosPolicy_is_service_equal(const DDS_UserObjectQosPolicy *a,
                                                     const DDS_UserObjectQosPolicy *b,
                                                     const DDSEntityRecordSizes *sizes);

// ---- discovery and liveliness ----

// The pools a layer keeps for one kind of remote entity, in their order. The entries written by
// the conversions are listed with their derivation (X the entity kind's allocation, r the remote
// participant allocation); what each pool holds is the receiving layer's business. Increments
// marked "kept" keep the value the owner put there.
struct DDSRemoteEntityPoolGroup {
    REDAFastBufferPoolGrowthProperty doubledPool;        // {1, 2·X.max, kept}
    REDAFastBufferPoolGrowthProperty entityPool;         // {X.initial, X.max, 1}
    int32_t entryCount;                                  // per owning property
    REDAFastBufferPoolGrowthProperty participantPool;    // {r.initial, r.max, 1}
    REDAFastBufferPoolGrowthProperty secondDoubledPool;  // {1, 2·X.max, kept}
    REDAFastBufferPoolGrowthProperty ownerPool;          // two settings per owning property, then 1
    int32_t closingSetting;                              // written (1) for remote readers only
};

// The pools of one matched pair kind, from an allocation Y: {Y.initial, Y.max, kept} and
// {Y.initial, Y.max, 1}.
struct DDSPairPoolGroup {
    REDAFastBufferPoolGrowthProperty firstPool;
    REDAFastBufferPoolGrowthProperty secondPool;
};

struct DDSParticipantDiscoveryPools {
    DDSRemoteEntityPoolGroup remoteParticipants;
    DDSPairPoolGroup remoteParticipantPairs;
};

struct DDSEndpointDiscoveryPools {
    DDSRemoteEntityPoolGroup remoteWriters;
    DDSRemoteEntityPoolGroup remoteReaders;
    DDSPairPoolGroup localWriters;
    DDSPairPoolGroup localReaders;
};

struct DDSLivelinessPools {
    DDSRemoteEntityPoolGroup remoteParticipants;
    DDSPairPoolGroup remoteParticipantPairs;
};

// The lengths and partition limits both discovery plug-ins share. The endpoint discovery keeps
// one length for writers and readers alike, so it receives the larger of each pair. Fails
// (logging "ERROR: Bad parameter: %s" with "max_partitions" or
// "max_partition_cumulative_characters") when a partition limit is outside its bounds.
DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_to_simple_discovery_property(
    const DDS_DomainParticipantResourceLimitsQosPolicy *self, DISCSimpleEndpointDiscoveryDataLimits *limits);
// Participant discovery: the remote participant limits, property lengths, user data length and
// pools, then the shared part, whose failure logs "inconsistent QoS policy: partition qos policy"
// as an error and is returned.
DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_property(
    const DDS_DomainParticipantResourceLimitsQosPolicy *self,
    DISCSimpleParticipantDiscoveryPluginProperty *property, DDSParticipantDiscoveryPools *pools);
// Endpoint discovery: the pools, then the shared part (a failure is logged as above and returned
// before anything further is written), then the property lengths raised to at least 10 entries
// and 640 characters.
DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_property(
    const DDS_DomainParticipantResourceLimitsQosPolicy *self,
    DISCSimpleEndpointDiscoveryPluginProperty *property, DDSEndpointDiscoveryPools *pools);
DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_to_liveliness_property(
    const DDS_DomainParticipantResourceLimitsQosPolicy *self, PRESInterParticipantProperty *property,
    DDSLivelinessPools *pools);
DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_plugin_property(
    const DDS_DomainParticipantResourceLimitsQosPolicy *self, DISCPluginManagerProperty *property);

// ---- the presentation participant ----

// The participant's pools and tables that its property has no field for yet.
struct DDSParticipantResourcePools {
    PRESTableSizing matchedPairTable;         // both matching pairs together
    int32_t remoteParticipantScaledSizes[3];  // 2, 4 and 16 times the initial remote participants
    REDAFastBufferPoolGrowthProperty asynchronousSamplePools[2];
    REDAFastBufferPoolGrowthProperty localWriterPool;
    REDAFastBufferPoolGrowthProperty localPublisherPool;
    REDAFastBufferPoolGrowthProperty flowControllerPool;
    REDAFastBufferPoolGrowthProperty matchedWriterReaderPool;
    PRESTableSizing remoteEndpointTables[2];
    PRESTableSizing secondLocalTopicTable;
};

DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_to_presentation_qos(
    const DDS_DomainParticipantResourceLimitsQosPolicy *self, PRESParticipantProperty *property,
    DDSParticipantResourcePools *pools);
// Fields the presentation participant does not keep are left as they are.
DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_from_presentation_qos(
    DDS_DomainParticipantResourceLimitsQosPolicy *self, const PRESParticipantProperty *property,
    const DDSParticipantResourcePools *pools);

DDS_ReturnCode_t DDS_UserObjectQosPolicy_to_presentation_qos(const DDS_UserObjectQosPolicy *self,
                                                             PRESParticipantProperty *property,
                                                             const DDSEntityRecordSizes *sizes);
DDS_ReturnCode_t DDS_UserObjectQosPolicy_from_presentation_qos(DDS_UserObjectQosPolicy *self,
                                                               const PRESParticipantProperty *property);
