// The resource limits and user objects as the presentation participant's tables, pools and
// lengths, and back.

#include <cstdint>

#include "dds_c/qos/resource_limits_qos_presentation.h"

namespace {

using Limits = DDS_DomainParticipantResourceLimitsQosPolicy;

// The writer-reader pool holds this many records per matched pair.
constexpr DDS_Long DDS_PARTICIPANT_MATCHED_POOL_FACTOR = 5;

// Only the upper end is clamped, and a negative value passes through unchanged. Callers must widen
// to 64 bits before they add or multiply, otherwise the overflow has already happened when the
// value arrives here.
int32_t DDSParticipant_saturate(int64_t value) {
    return value > INT32_MAX ? INT32_MAX : (int32_t)value;
}

int32_t DDSParticipant_larger(int32_t a, int32_t b) {
    return a > b ? a : b;
}

// The sum of two limits, -1 (unlimited, doubling) when either is.
int32_t DDSParticipant_sumOrUnlimited(int32_t a, int32_t b) {
    // The sign test has to come before the addition: limits of 10 and -1 would otherwise add up to
    // 9, a real bound, instead of staying unlimited.
    return a < 0 || b < 0 ? -1 : DDSParticipant_saturate((int64_t)a + b);
}

// The values are placed by position, so their order must follow the declaration of
// PRESTableSizing. DDSParticipant_fromTable undoes this by field name.
PRESTableSizing DDSParticipant_table(const DDS_AllocationSettings_t &allocation, DDS_Long hashBuckets) {
    return {allocation.initial_count, allocation.max_count, allocation.incremental_count, hashBuckets};
}

void DDSParticipant_fromTable(DDS_AllocationSettings_t *allocation, DDS_Long *hashBuckets,
                              const PRESTableSizing &table) {
    *allocation = {table.initial, table.maximal, table.increment};
    *hashBuckets = table.hashBucketCount;
}

// A participant table and the limits it is sized from, both ways.
struct DDSParticipantTableRule {
    // Member pointers name the fields without an object, so one row can drive both the write into
    // a property and the read back from it.
    PRESTableSizing PRESParticipantProperty::*table;
    DDS_AllocationSettings_t Limits::*allocation;
    DDS_Long Limits::*hashBuckets;
};

// A row added here takes part in both conversions at once. Limits that are merged, scaled or
// halved on the way do not fit this one-to-one form and go through DDSParticipant_fillPools and
// DDSParticipant_readPools instead.
constexpr DDSParticipantTableRule DDS_PARTICIPANT_TABLE_RULES[] = {
    {&PRESParticipantProperty::flowControllerTable, &Limits::flow_controller_allocation,
     &Limits::flow_controller_hash_buckets},
    {&PRESParticipantProperty::localTopicTable, &Limits::local_topic_allocation,
     &Limits::local_topic_hash_buckets},
    {&PRESParticipantProperty::remoteParticipantTable, &Limits::remote_participant_allocation,
     &Limits::remote_participant_hash_buckets},
    {&PRESParticipantProperty::ignoredEntityTable, &Limits::ignored_entity_allocation,
     &Limits::ignored_entity_hash_buckets},
    {&PRESParticipantProperty::contentFilteredTopicTable, &Limits::content_filtered_topic_allocation,
     &Limits::content_filtered_topic_hash_buckets},
    {&PRESParticipantProperty::contentFilterTypeTable, &Limits::content_filter_allocation,
     &Limits::content_filter_hash_buckets},
};

// A length that is copied unchanged in both directions, with no scaling or range check.
struct DDSParticipantLengthRule {
    int32_t PRESParticipantProperty::*length;
    DDS_Long Limits::*field;
};

constexpr DDSParticipantLengthRule DDS_PARTICIPANT_LENGTH_RULES[] = {
    {&PRESParticipantProperty::topicDataMaxLength, &Limits::topic_data_max_length},
    {&PRESParticipantProperty::participantUserDataMaxLength, &Limits::participant_user_data_max_length},
    {&PRESParticipantProperty::typeCodeMaxSerializedLength, &Limits::type_code_max_serialized_length},
    {&PRESParticipantProperty::contentFilterPropertyMaxLength, &Limits::contentfilter_property_max_length},
    {&PRESParticipantProperty::participantPropertyListMaxLength,
     &Limits::participant_property_list_max_length},
    {&PRESParticipantProperty::participantPropertyStringMaxLength,
     &Limits::participant_property_string_max_length},
    {&PRESParticipantProperty::channelSeqMaxLength, &Limits::channel_seq_max_length},
    {&PRESParticipantProperty::channelFilterExpressionMaxLength,
     &Limits::channel_filter_expression_max_length},
};

// The participant's user object slots and the record each is sized as; flow controllers carry
// a record of the read condition's size.
struct DDSParticipantUserObjectRule {
    int32_t PRESParticipantProperty::*size;
    int32_t PRESParticipantProperty::*alignment;
    DDS_UserObjectSettings_t DDS_UserObjectQosPolicy::*settings;
    // Used only on the way down, where the bare record is added to the object. The way back has no
    // sizes to subtract and ignores it.
    int32_t DDSEntityRecordSizes::*recordSize;
};

// The kinds not listed here keep their settings untouched when a policy is read back from the
// participant.
constexpr DDSParticipantUserObjectRule DDS_PARTICIPANT_USER_OBJECT_RULES[] = {
    {&PRESParticipantProperty::participantUserObjectSize,
     &PRESParticipantProperty::participantUserObjectAlignment,
     &DDS_UserObjectQosPolicy::participant_user_object, &DDSEntityRecordSizes::participantStorage},
    {&PRESParticipantProperty::topicUserObjectSize, &PRESParticipantProperty::topicUserObjectAlignment,
     &DDS_UserObjectQosPolicy::topic_user_object, &DDSEntityRecordSizes::topic},
    {&PRESParticipantProperty::contentFilteredTopicUserObjectSize,
     &PRESParticipantProperty::contentFilteredTopicUserObjectAlignment,
     &DDS_UserObjectQosPolicy::content_filtered_topic_user_object,
     &DDSEntityRecordSizes::contentFilteredTopic},
    {&PRESParticipantProperty::flowControllerUserObjectSize,
     &PRESParticipantProperty::flowControllerUserObjectAlignment,
     &DDS_UserObjectQosPolicy::flow_controller_user_object, &DDSEntityRecordSizes::readCondition},
};

// Both matching-pair tables live in one table of the participant.
PRESTableSizing DDSParticipant_matchedPairTable(const Limits &limits) {
    const DDS_AllocationSettings_t &wr = limits.matching_writer_reader_pair_allocation;
    const DDS_AllocationSettings_t &rw = limits.matching_reader_writer_pair_allocation;
    // Initial counts and buckets are plain saturated sums, while an unlimited maximum or increment
    // on either side makes the sum unlimited. For example, {32, -1, -1} and {16, 100, 8} give
    // initial 48, maximum -1 and increment -1.
    return {DDSParticipant_saturate((int64_t)wr.initial_count + rw.initial_count),
            DDSParticipant_sumOrUnlimited(wr.max_count, rw.max_count),
            DDSParticipant_sumOrUnlimited(wr.incremental_count, rw.incremental_count),
            DDSParticipant_saturate((int64_t)limits.matching_writer_reader_pair_hash_buckets +
                                    limits.matching_reader_writer_pair_hash_buckets)};
}

// The remote writers and readers share one endpoint table, sized for the larger kind.
PRESTableSizing DDSParticipant_remoteEndpointTable(const Limits &limits) {
    // Only the initial count and the buckets follow the limits: 64 writers and 128 readers start
    // the table at 128. Maximum and increment are -1 whatever the allocations say, so a bounded
    // remote writer or reader count does not bound this table.
    return {DDSParticipant_larger(limits.remote_writer_allocation.initial_count,
                                  limits.remote_reader_allocation.initial_count),
            -1, -1,
            DDSParticipant_larger(limits.remote_writer_hash_buckets, limits.remote_reader_hash_buckets)};
}

// Writes every field of the pools record, so nothing in it needs to be set beforehand.
void DDSParticipant_fillPools(const Limits &limits, DDSParticipantResourcePools *pools) {
    pools->matchedPairTable = DDSParticipant_matchedPairTable(limits);
    const int32_t initialParticipants = limits.remote_participant_allocation.initial_count;
    const int32_t scales[3] = {2, 4, 16};
    for (int i = 0; i < 3; ++i) {
        // The cast comes before the multiplication so that the product is formed in 64 bits. An
        // initial count of 3 gives 6, 12 and 48.
        pools->remoteParticipantScaledSizes[i] =
            DDSParticipant_saturate((int64_t)scales[i] * initialParticipants);
    }
    DDS_AllocationSettings_to_scaled(&limits.outstanding_asynchronous_sample_allocation,
                                     &pools->asynchronousSamplePools[0], 2);
    // Per matched pair; an unlimited pair count (factor -1) leaves the pool unlimited.
    const int32_t pairMax = limits.matching_writer_reader_pair_allocation.max_count;
    // A pair maximum of 10 gives a factor of 50, so 64 initial samples become 3200 initial records
    // in the second pool.
    const DDS_Long perPairFactor =
        pairMax < 0 ? -1 : DDSParticipant_saturate((int64_t)DDS_PARTICIPANT_MATCHED_POOL_FACTOR * pairMax);
    DDS_AllocationSettings_to_scaled(&limits.outstanding_asynchronous_sample_allocation,
                                     &pools->asynchronousSamplePools[1], perPairFactor);
    DDS_AllocationSettings_to_scaled(&limits.local_writer_allocation, &pools->localWriterPool, 4);
    DDS_AllocationSettings_to_scaled(&limits.local_publisher_allocation, &pools->localPublisherPool, 1);
    DDS_AllocationSettings_to_scaled(&limits.flow_controller_allocation, &pools->flowControllerPool, 1);
    DDS_AllocationSettings_to_scaled(&limits.matching_writer_reader_pair_allocation,
                                     &pools->matchedWriterReaderPool, DDS_PARTICIPANT_MATCHED_POOL_FACTOR);
    pools->remoteEndpointTables[0] = DDSParticipant_remoteEndpointTable(limits);
    // Both tables are the same size, and only the first is consulted when the limits are read
    // back.
    pools->remoteEndpointTables[1] = pools->remoteEndpointTables[0];
    pools->secondLocalTopicTable =
        DDSParticipant_table(limits.local_topic_allocation, limits.local_topic_hash_buckets);
}

// Half of a sum of two, -1 when the sum is unlimited.
int32_t DDSParticipant_half(int32_t sum) {
    // The sign is tested first because -1 / 2 is 0 in integer division, which would turn unlimited
    // into zero. An odd sum loses its remainder, so 5 gives 2.
    return sum < 0 ? -1 : sum / 2;
}

// Recovers only part of what DDSParticipant_fillPools derived. The initial and maximum counts of
// the pair and remote endpoint allocations stay as the caller had them, as do the local writer and
// publisher allocations.
void DDSParticipant_readPools(Limits *limits, const DDSParticipantResourcePools &pools) {
    const PRESTableSizing &pairs = pools.matchedPairTable;
    // Halving restores the increments exactly when both were equal. Increments of 10 and 20 come
    // back as 15 each, and if either was unlimited both come back as -1.
    limits->matching_writer_reader_pair_allocation.incremental_count = DDSParticipant_half(pairs.increment);
    limits->matching_reader_writer_pair_allocation.incremental_count = DDSParticipant_half(pairs.increment);
    // Bucket counts have no unlimited value to preserve, so they are halved directly: 32 and 64
    // come back as 48 each.
    limits->matching_writer_reader_pair_hash_buckets = pairs.hashBucketCount / 2;
    limits->matching_reader_writer_pair_hash_buckets = pairs.hashBucketCount / 2;
    // The divisor must stay equal to the factor with which DDSParticipant_fillPools scales pool 0,
    // or the allocation changes on each round trip.
    DDS_AllocationSettings_from_scaled(&limits->outstanding_asynchronous_sample_allocation,
                                       &pools.asynchronousSamplePools[0], 2);
    const PRESTableSizing &endpoints = pools.remoteEndpointTables[0];
    // Both kinds receive the shared table's increment, which is -1 for a table built by
    // DDSParticipant_fillPools.
    limits->remote_writer_allocation.incremental_count = endpoints.increment;
    limits->remote_reader_allocation.incremental_count = endpoints.increment;
    // Both kinds receive the larger of the two original bucket counts, since the smaller one is
    // not kept.
    limits->remote_writer_hash_buckets = endpoints.hashBucketCount;
    limits->remote_reader_hash_buckets = endpoints.hashBucketCount;
}

}  // namespace

DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_to_presentation_qos(
    const DDS_DomainParticipantResourceLimitsQosPolicy *self, PRESParticipantProperty *property,
    DDSParticipantResourcePools *pools) {
    DDSParticipant_fillPools(*self, pools);
    for (const DDSParticipantTableRule &rule : DDS_PARTICIPANT_TABLE_RULES) {
        // The dot binds tighter than the member pointer operator, so the rule's pointer is fetched
        // first and then applied to the object.
        property->*rule.table = DDSParticipant_table(self->*rule.allocation, self->*rule.hashBuckets);
    }
    for (const DDSParticipantLengthRule &rule : DDS_PARTICIPANT_LENGTH_RULES) {
        property->*rule.length = self->*rule.field;
    }
    return DDS_RETCODE_OK;
}

// The pools and the two rule tables write different limits, so the order of the three steps does
// not matter.
DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_from_presentation_qos(
    DDS_DomainParticipantResourceLimitsQosPolicy *self, const PRESParticipantProperty *property,
    const DDSParticipantResourcePools *pools) {
    DDSParticipant_readPools(self, *pools);
    for (const DDSParticipantTableRule &rule : DDS_PARTICIPANT_TABLE_RULES) {
        DDSParticipant_fromTable(&(self->*rule.allocation), &(self->*rule.hashBuckets),
                                 property->*rule.table);
    }
    for (const DDSParticipantLengthRule &rule : DDS_PARTICIPANT_LENGTH_RULES) {
        self->*rule.field = property->*rule.length;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_UserObjectQosPolicy_to_presentation_qos(const DDS_UserObjectQosPolicy *self,
                                                             PRESParticipantProperty *property,
                                                             const DDSEntityRecordSizes *sizes) {
    for (const DDSParticipantUserObjectRule &rule : DDS_PARTICIPANT_USER_OBJECT_RULES) {
        const DDS_UserObjectSettings_t *settings = &(self->*rule.settings);
        // The size handed down covers the record and the object together. A bare record of 100
        // bytes with a 24-byte object aligned to 8 gives 104 + 24 = 128; without an object it
        // stays 100.
        property->*rule.size = DDS_UserObjectSettings_get_record_sizeI(settings, sizes->*rule.recordSize);
        property->*rule.alignment = DDS_Entity_get_user_object_alignmentI(settings);
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_UserObjectQosPolicy_from_presentation_qos(DDS_UserObjectQosPolicy *self,
                                                               const PRESParticipantProperty *property) {
    for (const DDSParticipantUserObjectRule &rule : DDS_PARTICIPANT_USER_OBJECT_RULES) {
        // The settings receive the combined record size, not the application's object size: the
        // 24-byte object above comes back as 128. Converting such settings down again would count
        // the record a second time.
        self->*rule.settings = {property->*rule.size, property->*rule.alignment};
    }
    return DDS_RETCODE_OK;
}
