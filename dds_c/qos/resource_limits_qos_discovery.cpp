// The resource limits as the sizes of the discovery plug-ins, of the discovery plug-in manager
// and of participant liveliness.
//
// Discovery and liveliness keep, for each kind of remote entity, a group of pools sized from
// that kind's allocation and from the remote participant allocation: how many remote
// participants there may be bounds how many records each holds. Doubled maxima are computed on
// the value as it is, so an unlimited -1 becomes -2 (the receiving layer reads any negative
// maximum as unlimited); only the remote reader group turns it back into -1 first.

#include <cstdint>

#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "disc/manager/plugin_manager.h"
#include "disc/sedp/simple_endpoint_discovery.h"
#include "disc/spdp/simple_participant_plugin.h"
#include "pres/participant/inter_participant_channel.h"

namespace {

using Limits = DDS_DomainParticipantResourceLimitsQosPolicy;

constexpr DDS_Long DDS_DISCOVERY_MAX_PARTITIONS = 64;
constexpr DDS_Long DDS_DISCOVERY_PARTITION_CHARACTERS_MAX = 256;
constexpr DDS_Long DDS_DISCOVERY_PROPERTY_LIST_MIN = 10;
constexpr DDS_Long DDS_DISCOVERY_PROPERTY_STRING_MIN = 640;

int32_t DDSDiscovery_larger(int32_t a, int32_t b) {
    return a > b ? a : b;
}

// Twice value, saturating at the ends of 32 bits (only an inconsistent limit gets there).
int32_t DDSDiscovery_double(int32_t value) {
    const int64_t doubled = 2 * (int64_t)value;
    if (doubled > INT32_MAX) {
        return INT32_MAX;
    }
    return doubled < INT32_MIN ? INT32_MIN : (int32_t)doubled;
}

// Records per remote participant: the total spread over the remote participants, rounded up;
// -1 (no bound) when the total is below 1; the total itself when the participants are unbounded.
int32_t DDSDiscovery_entriesPerParticipant(int32_t total, int32_t participantMax) {
    if (total < 1) {
        return -1;
    }
    if (participantMax <= 0) {
        return total;
    }
    return (int32_t)(((int64_t)total + participantMax - 1) / participantMax);
}

// What a remote entity group is filled with besides the two allocations.
struct DDSRemoteEntityGroupPlan {
    int32_t firstDoubledMax;
    int32_t entryCount;
    int32_t ownerInitial;
    int32_t ownerMax;
};

void DDSDiscovery_fillRemoteEntityGroup(DDSRemoteEntityPoolGroup *group,
                                        const DDS_AllocationSettings_t &entity,
                                        const DDS_AllocationSettings_t &participants,
                                        const DDSRemoteEntityGroupPlan &plan) {
    group->doubledPool.initial = 1;
    group->doubledPool.maximal = plan.firstDoubledMax;
    group->entityPool = {entity.initial_count, entity.max_count, 1};
    group->entryCount = plan.entryCount;
    group->participantPool = {participants.initial_count, participants.max_count, 1};
    group->secondDoubledPool.initial = 1;
    group->secondDoubledPool.maximal = DDSDiscovery_double(entity.max_count);
    group->ownerPool = {plan.ownerInitial, plan.ownerMax, 1};
}

void DDSDiscovery_fillPairGroup(DDSPairPoolGroup *group, const DDS_AllocationSettings_t &pairs) {
    group->firstPool.initial = pairs.initial_count;
    group->firstPool.maximal = pairs.max_count;
    group->secondPool = {pairs.initial_count, pairs.max_count, 1};
}

// The remote participants' own group, as both participant discovery and liveliness keep it.
void DDSDiscovery_fillRemoteParticipantGroup(DDSRemoteEntityPoolGroup *group,
                                             const DDS_AllocationSettings_t &r, int32_t entryCount,
                                             int32_t ownerInitial, int32_t ownerMax) {
    DDSDiscovery_fillRemoteEntityGroup(
        group, r, r, {DDSDiscovery_double(r.max_count), entryCount, ownerInitial, ownerMax});
}

void DDSDiscovery_fillRemoteWriterGroup(DDSRemoteEntityPoolGroup *group, const Limits &limits) {
    const DDS_AllocationSettings_t &w = limits.remote_writer_allocation;
    const int32_t participantMax = limits.remote_participant_allocation.max_count;
    const int32_t entries = w.max_count < 1 ? -1
                                            : DDSDiscovery_entriesPerParticipant(
                                                  DDSDiscovery_double(w.max_count), participantMax);
    DDSDiscovery_fillRemoteEntityGroup(group, w, limits.remote_participant_allocation,
                                       {DDSDiscovery_double(w.max_count), entries, 1, participantMax});
}

void DDSDiscovery_fillRemoteReaderGroup(DDSRemoteEntityPoolGroup *group, const Limits &limits) {
    const DDS_AllocationSettings_t &d = limits.remote_reader_allocation;
    const int32_t participantMax = limits.remote_participant_allocation.max_count;
    const int32_t doubledMax = d.max_count < 0 ? -1 : DDSDiscovery_double(d.max_count);
    DDSDiscovery_fillRemoteEntityGroup(
        group, d, limits.remote_participant_allocation,
        {doubledMax, DDSDiscovery_entriesPerParticipant(doubledMax, participantMax), 1, participantMax});
    group->closingSetting = 1;
}

DDS_ReturnCode_t DDSDiscovery_refusePartitionLimit(const char *methodName, const char *field) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s, field);
    return DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSDiscovery_reportPartitionFailure(const char *methodName) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_INCONSISTENT_POLICY_s,
                 "partition qos policy");
    return DDS_RETCODE_ERROR;
}

}  // namespace

DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_to_simple_discovery_property(
    const DDS_DomainParticipantResourceLimitsQosPolicy *self, DISCSimpleEndpointDiscoveryDataLimits *limits) {
    static const char *const METHOD_NAME =
        "DDS_DomainParticipantResourceLimitsQosPolicy_to_simple_discovery_property";
    // One length serves announcements of writers and of readers alike, so it must hold either.
    limits->userDataMaxLength =
        DDSDiscovery_larger(self->writer_user_data_max_length, self->reader_user_data_max_length);
    limits->topicDataMaxLength = self->topic_data_max_length;
    limits->groupDataMaxLength =
        DDSDiscovery_larger(self->publisher_group_data_max_length, self->subscriber_group_data_max_length);
    if (self->max_partitions < 0 || self->max_partitions > DDS_DISCOVERY_MAX_PARTITIONS) {
        return DDSDiscovery_refusePartitionLimit(METHOD_NAME, "max_partitions");
    }
    limits->maxPartitions = self->max_partitions;
    if (self->max_partition_cumulative_characters < 0 ||
        self->max_partition_cumulative_characters > DDS_DISCOVERY_PARTITION_CHARACTERS_MAX) {
        return DDSDiscovery_refusePartitionLimit(METHOD_NAME, "max_partition_cumulative_characters");
    }
    limits->partitionMaxLength = self->max_partition_cumulative_characters;
    limits->typeCodeMaxLength = self->type_code_max_serialized_length;
    limits->contentFilterPropertyMaxLength = self->contentfilter_property_max_length;
    // A writer's locator filters are its channels.
    limits->locatorFilterSeqMaxLength = self->channel_seq_max_length;
    limits->locatorFilterExpMaxLength = self->channel_filter_expression_max_length;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_property(
    const DDS_DomainParticipantResourceLimitsQosPolicy *self,
    DISCSimpleParticipantDiscoveryPluginProperty *property, DDSParticipantDiscoveryPools *pools) {
    static const char *const METHOD_NAME =
        "DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_property";
    const DDS_AllocationSettings_t &r = self->remote_participant_allocation;
    property->remoteParticipantInitialCount = r.initial_count;
    property->remoteParticipantMaxCount = r.max_count;
    property->participantPropertyListMaxLength = self->participant_property_list_max_length;
    property->participantPropertyStringMaxLength = self->participant_property_string_max_length;
    property->participantUserDataMaxLength = self->participant_user_data_max_length;
    DDSDiscovery_fillRemoteParticipantGroup(&pools->remoteParticipants, r, DDSDiscovery_double(r.max_count),
                                            r.initial_count, r.max_count);
    DDSDiscovery_fillPairGroup(&pools->remoteParticipantPairs, r);
    // Participant discovery keeps only the participant's own lengths; the shared part still
    // refuses partition limits that no announcement could be sized for.
    DISCSimpleEndpointDiscoveryDataLimits shared = {};
    if (DDS_DomainParticipantResourceLimitsQosPolicy_to_simple_discovery_property(self, &shared) !=
        DDS_RETCODE_OK) {
        return DDSDiscovery_reportPartitionFailure(METHOD_NAME);
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_property(
    const DDS_DomainParticipantResourceLimitsQosPolicy *self,
    DISCSimpleEndpointDiscoveryPluginProperty *property, DDSEndpointDiscoveryPools *pools) {
    static const char *const METHOD_NAME =
        "DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_property";
    DDSDiscovery_fillRemoteWriterGroup(&pools->remoteWriters, *self);
    DDSDiscovery_fillRemoteReaderGroup(&pools->remoteReaders, *self);
    DDSDiscovery_fillPairGroup(&pools->localWriters, self->local_writer_allocation);
    DDSDiscovery_fillPairGroup(&pools->localReaders, self->local_reader_allocation);
    if (DDS_DomainParticipantResourceLimitsQosPolicy_to_simple_discovery_property(self, &property->limits) !=
        DDS_RETCODE_OK) {
        return DDSDiscovery_reportPartitionFailure(METHOD_NAME);
    }
    // As with the data lengths, one property length serves writers and readers.
    property->limits.propertyListMaxLength = DDSDiscovery_larger(
        DDSDiscovery_larger(self->writer_property_list_max_length, self->reader_property_list_max_length),
        DDS_DISCOVERY_PROPERTY_LIST_MIN);
    property->limits.propertyStringMaxLength = DDSDiscovery_larger(
        DDSDiscovery_larger(self->writer_property_string_max_length, self->reader_property_string_max_length),
        DDS_DISCOVERY_PROPERTY_STRING_MIN);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_to_liveliness_property(
    const DDS_DomainParticipantResourceLimitsQosPolicy *self, PRESInterParticipantProperty *property,
    DDSLivelinessPools *pools) {
    const DDS_AllocationSettings_t &r = self->remote_participant_allocation;
    // Two entries per remote participant; -1 when the doubled participant maximum is below 1.
    const int32_t entries = DDSDiscovery_double(r.max_count) < 1 ? -1 : 2;
    DDSDiscovery_fillRemoteParticipantGroup(&pools->remoteParticipants, r, entries, 1, 1);
    DDSDiscovery_fillPairGroup(&pools->remoteParticipantPairs, r);
    property->maxDataLength = self->participant_message_data_max_length;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_plugin_property(
    const DDS_DomainParticipantResourceLimitsQosPolicy *self, DISCPluginManagerProperty *property) {
    // The manager keeps the plug-in limit in its first limit word without reading it.
    property->unusedLimits[0] = self->discovery_plugin_limit;
    DDS_AllocationSettings_to_scaled(&self->remote_participant_allocation,
                                     &property->remoteParticipantTableGrowth, 1);
    property->remoteParticipantHashBuckets = self->remote_participant_hash_buckets;
    DDS_AllocationSettings_to_scaled(&self->remote_writer_allocation, &property->remoteWriterTableGrowth, 1);
    property->remoteWriterHashBuckets = self->remote_writer_hash_buckets;
    DDS_AllocationSettings_to_scaled(&self->remote_reader_allocation, &property->remoteReaderTableGrowth, 1);
    property->remoteReaderHashBuckets = self->remote_reader_hash_buckets;
    return DDS_RETCODE_OK;
}
