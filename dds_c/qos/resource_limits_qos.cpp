// Defaults and bounds of the participant resource limits and user objects, and the scaled form
// of an allocation.
//
// The bounds are rows of tables walked in field order, so the first field outside its bounds is
// the one reported, exactly once, and a bound is changed in one place.

#include <climits>
#include <cstdint>

#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "dds_c/types/dds_log.h"

namespace {

using Limits = DDS_DomainParticipantResourceLimitsQosPolicy;

// Upper bound shared by an allocation's initial, maximum and incremental counts, and also the top
// of the max_gather_destinations row, so changing it moves the limit for both kinds of rule.
constexpr DDS_Long DDS_ALLOCATION_COUNT_MAX = 1000000;
constexpr DDS_Long DDS_HASH_BUCKETS_MAX = 10000;
constexpr DDS_Long DDS_LENGTH_MAX = 65535;
constexpr DDS_Long DDS_USER_OBJECT_ALIGNMENT_MAX = 1024;

const Limits DDS_RESOURCE_LIMITS_DEFAULT = DDS_DomainParticipantResourceLimitsQosPolicy_INITIALIZER;

// Logs the field and hands back false, so a check can report and fail in one return statement.
// When checks are nested, each level calls this with its own field name, which gives the log a
// path from the inner member to the outer one.
DDS_Boolean DDSResourceLimits_reportInconsistent(const char *methodName, const char *field) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_INCONSISTENT_POLICY_s,
                 field);
    return DDS_BOOLEAN_FALSE;
}

// A null argument is logged as an error, while a value out of bounds is only a warning. The caller
// gets the same false for both, so only the log tells them apart.
DDS_Boolean DDSResourceLimits_refuseNull(const char *methodName) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s, "self");
    return DDS_BOOLEAN_FALSE;
}

// Both ends are accepted. With a maximum of INT32_MAX, as in the user data rows, only the minimum
// can refuse a value.
bool DDSResourceLimits_within(DDS_Long value, DDS_Long minimum, DDS_Long maximum) {
    return value >= minimum && value <= maximum;
}

// The member pointer lets one loop reach each allocation in any policy instance. Nothing ties the
// name to the member except the row itself, and the name is what gets logged, so the two must be
// edited together.
struct DDSAllocationRule {
    DDS_AllocationSettings_t Limits::*member;
    const char *field;
};

// The allocations in field order.
constexpr DDSAllocationRule DDS_RESOURCE_LIMITS_ALLOCATION_RULES[] = {
    {&Limits::local_writer_allocation, "local_writer_allocation"},
    {&Limits::local_reader_allocation, "local_reader_allocation"},
    {&Limits::local_publisher_allocation, "local_publisher_allocation"},
    {&Limits::local_subscriber_allocation, "local_subscriber_allocation"},
    {&Limits::local_topic_allocation, "local_topic_allocation"},
    {&Limits::remote_writer_allocation, "remote_writer_allocation"},
    {&Limits::remote_reader_allocation, "remote_reader_allocation"},
    {&Limits::remote_participant_allocation, "remote_participant_allocation"},
    {&Limits::matching_writer_reader_pair_allocation, "matching_writer_reader_pair_allocation"},
    {&Limits::matching_reader_writer_pair_allocation, "matching_reader_writer_pair_allocation"},
    {&Limits::ignored_entity_allocation, "ignored_entity_allocation"},
    {&Limits::content_filtered_topic_allocation, "content_filtered_topic_allocation"},
    {&Limits::content_filter_allocation, "content_filter_allocation"},
    {&Limits::read_condition_allocation, "read_condition_allocation"},
    {&Limits::query_condition_allocation, "query_condition_allocation"},
    {&Limits::outstanding_asynchronous_sample_allocation, "outstanding_asynchronous_sample_allocation"},
    {&Limits::flow_controller_allocation, "flow_controller_allocation"},
};

// The member pointer type admits only DDS_Long members of the policy; a setting of another type
// can't be given a row here. Minimum and maximum are both allowed values.
struct DDSCountRule {
    DDS_Long Limits::*member;
    DDS_Long minimum;
    DDS_Long maximum;
    const char *field;
};

// The counts and lengths that are checked, in the order they are checked. The participant
// message data length, the channel sequence length, the service options and the discovery
// plug-in limit are left to the layers that read them.
constexpr DDSCountRule DDS_RESOURCE_LIMITS_COUNT_RULES[] = {
    {&Limits::local_writer_hash_buckets, 1, DDS_HASH_BUCKETS_MAX, "local_writer_hash_buckets"},
    {&Limits::local_reader_hash_buckets, 1, DDS_HASH_BUCKETS_MAX, "local_reader_hash_buckets"},
    {&Limits::local_publisher_hash_buckets, 1, DDS_HASH_BUCKETS_MAX, "local_publisher_hash_buckets"},
    {&Limits::local_subscriber_hash_buckets, 1, DDS_HASH_BUCKETS_MAX, "local_subscriber_hash_buckets"},
    {&Limits::local_topic_hash_buckets, 1, DDS_HASH_BUCKETS_MAX, "local_topic_hash_buckets"},
    {&Limits::remote_writer_hash_buckets, 1, DDS_HASH_BUCKETS_MAX, "remote_writer_hash_buckets"},
    {&Limits::remote_reader_hash_buckets, 1, DDS_HASH_BUCKETS_MAX, "remote_reader_hash_buckets"},
    {&Limits::remote_participant_hash_buckets, 1, DDS_HASH_BUCKETS_MAX, "remote_participant_hash_buckets"},
    {&Limits::matching_writer_reader_pair_hash_buckets, 1, DDS_HASH_BUCKETS_MAX,
     "matching_writer_reader_pair_hash_buckets"},
    {&Limits::matching_reader_writer_pair_hash_buckets, 1, DDS_HASH_BUCKETS_MAX,
     "matching_reader_writer_pair_hash_buckets"},
    {&Limits::ignored_entity_hash_buckets, 1, DDS_HASH_BUCKETS_MAX, "ignored_entity_hash_buckets"},
    {&Limits::content_filtered_topic_hash_buckets, 1, DDS_HASH_BUCKETS_MAX,
     "content_filtered_topic_hash_buckets"},
    {&Limits::content_filter_hash_buckets, 1, DDS_HASH_BUCKETS_MAX, "content_filter_hash_buckets"},
    {&Limits::flow_controller_hash_buckets, 1, DDS_HASH_BUCKETS_MAX, "flow_controller_hash_buckets"},
    {&Limits::max_gather_destinations, 4, DDS_ALLOCATION_COUNT_MAX, "max_gather_destinations"},
    {&Limits::participant_user_data_max_length, 0, INT32_MAX, "participant_user_data_max_length"},
    {&Limits::topic_data_max_length, 0, INT32_MAX, "topic_data_max_length"},
    {&Limits::publisher_group_data_max_length, 0, INT32_MAX, "publisher_group_data_max_length"},
    {&Limits::subscriber_group_data_max_length, 0, INT32_MAX, "subscriber_group_data_max_length"},
    {&Limits::writer_user_data_max_length, 0, INT32_MAX, "writer_user_data_max_length"},
    {&Limits::reader_user_data_max_length, 0, INT32_MAX, "reader_user_data_max_length"},
    {&Limits::max_partitions, 0, 64, "max_partitions"},
    {&Limits::max_partition_cumulative_characters, 0, 256, "max_partition_cumulative_characters"},
    {&Limits::contentfilter_property_max_length, 0, DDS_LENGTH_MAX, "contentfilter_property_max_length"},
    {&Limits::channel_filter_expression_max_length, 0, DDS_LENGTH_MAX,
     "channel_filter_expression_max_length"},
    {&Limits::type_code_max_serialized_length, 0, DDS_LENGTH_MAX, "type_code_max_serialized_length"},
    {&Limits::participant_property_list_max_length, 0, DDS_LENGTH_MAX,
     "participant_property_list_max_length"},
    {&Limits::participant_property_string_max_length, 0, DDS_LENGTH_MAX,
     "participant_property_string_max_length"},
    {&Limits::writer_property_list_max_length, 0, DDS_LENGTH_MAX, "writer_property_list_max_length"},
    {&Limits::writer_property_string_max_length, 0, DDS_LENGTH_MAX, "writer_property_string_max_length"},
    {&Limits::reader_property_list_max_length, 0, DDS_LENGTH_MAX, "reader_property_list_max_length"},
    {&Limits::reader_property_string_max_length, 0, DDS_LENGTH_MAX, "reader_property_string_max_length"},
};

// These rows drive both the defaults and the consistency check, so a setting added to the policy
// without a row would get neither.
struct DDSUserObjectRule {
    DDS_UserObjectSettings_t DDS_UserObjectQosPolicy::*member;
    const char *field;
};

// The order in which the settings are checked, which is not their field order: the endpoint
// kinds come before the content filtered topic.
constexpr DDSUserObjectRule DDS_USER_OBJECT_RULES[] = {
    {&DDS_UserObjectQosPolicy::participant_user_object, "participant_user_object"},
    {&DDS_UserObjectQosPolicy::topic_user_object, "topic_user_object"},
    {&DDS_UserObjectQosPolicy::publisher_user_object, "publisher_user_object"},
    {&DDS_UserObjectQosPolicy::data_writer_user_object, "data_writer_user_object"},
    {&DDS_UserObjectQosPolicy::subscriber_user_object, "subscriber_user_object"},
    {&DDS_UserObjectQosPolicy::data_reader_user_object, "data_reader_user_object"},
    {&DDS_UserObjectQosPolicy::content_filtered_topic_user_object, "content_filtered_topic_user_object"},
    {&DDS_UserObjectQosPolicy::read_condition_user_object, "read_condition_user_object"},
    {&DDS_UserObjectQosPolicy::query_condition_user_object, "query_condition_user_object"},
    {&DDS_UserObjectQosPolicy::flow_controller_user_object, "flow_controller_user_object"},
};

// value times factor, with a negative value (unlimited, doubling) staying -1.
int32_t DDSAllocation_scale(int32_t value, DDS_Long factor) {
    // Any negative input is normalized to -1, so -5 also comes out as -1 whatever the factor.
    if (value < 0) {
        return -1;
    }
    // The product is formed in 64 bits because valid inputs can exceed 32: a count of 1000000 with
    // factor 3000 gives 3000000000, which is then held at INT32_MAX, 2147483647, instead of
    // wrapping to a negative number that would read as unlimited.
    const int64_t product = (int64_t)value * (int64_t)factor;
    return product > INT32_MAX ? INT32_MAX : (int32_t)product;
}

}  // namespace

// ---- defaults ----

void DDS_DomainParticipantResourceLimitsQosPolicy_get_default(
    DDS_DomainParticipantResourceLimitsQosPolicy *policy) {
    if (policy != nullptr) {
        *policy = DDS_RESOURCE_LIMITS_DEFAULT;
    }
}

// Size 0 means no user object, and then the alignment of 8 has no effect on a record's size. It
// still has to be a valid alignment, because the consistency check tests it whatever the size is.
void DDS_UserObjectSettings_get_default(DDS_UserObjectSettings_t *settings) {
    if (settings != nullptr) {
        settings->size = 0;
        settings->alignment = 8;
    }
}

void DDS_UserObjectQosPolicy_get_default(DDS_UserObjectQosPolicy *policy) {
    if (policy == nullptr) {
        return;
    }
    // Visits the settings through the rule table, so the order is that of the checks; it doesn't
    // matter here since each setting is filled independently.
    for (const DDSUserObjectRule &rule : DDS_USER_OBJECT_RULES) {
        DDS_UserObjectSettings_get_default(&(policy->*rule.member));
    }
}

// ---- bounds ----

DDS_Boolean DDS_AllocationSettings_is_consistentI(const DDS_AllocationSettings_t *settings) {
    static const char *const METHOD_NAME = "DDS_AllocationSettings_is_consistentI";
    if (settings == nullptr) {
        return DDSResourceLimits_refuseNull(METHOD_NAME);
    }
    // Zero is allowed, meaning nothing is set aside at the start. Unlike the other two counts, the
    // initial count has no -1 form, and the later comparisons rely on it being non-negative from
    // here on.
    if (!DDSResourceLimits_within(settings->initial_count, 0, DDS_ALLOCATION_COUNT_MAX)) {
        return DDSResourceLimits_reportInconsistent(METHOD_NAME, "initial_count");
    }
    // -1 is the one negative value let through and stands for no upper limit. A bounded maximum
    // must be at least 1, so 0 is refused.
    if (settings->max_count != -1 &&
        !DDSResourceLimits_within(settings->max_count, 1, DDS_ALLOCATION_COUNT_MAX)) {
        return DDSResourceLimits_reportInconsistent(METHOD_NAME, "max_count");
    }
    // The sign test keeps the unlimited case out of the comparison: with a maximum of -1 and an
    // initial count of 10, -1 < 10 would otherwise be reported. Equal counts pass and are dealt
    // with by the increment rule below.
    if (settings->max_count >= 0 && settings->max_count < settings->initial_count) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, METHOD_NAME,
                     &DDS_LOG_INCONSISTENT_POLICIES_ss, "max_count", "initial_count");
        return DDS_BOOLEAN_FALSE;
    }
    // A table that starts full cannot grow, so any increment but 0 is a contradiction.
    const bool incrementValid =
        settings->initial_count == settings->max_count
            ? settings->incremental_count == 0
            : (settings->incremental_count == -1 ||
               DDSResourceLimits_within(settings->incremental_count, 1, DDS_ALLOCATION_COUNT_MAX));
    // Written as initial, maximum, increment: 10, 10, 0 passes and 10, 10, -1 fails; 10, 100, -1
    // and 10, -1, 5 pass, but 10, 100, 0 fails, because a table with room to grow needs a step to
    // grow by.
    if (!incrementValid) {
        return DDSResourceLimits_reportInconsistent(METHOD_NAME, "incremental_count");
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_DomainParticipantResourceLimitsQosPolicy_is_consistent(
    const DDS_DomainParticipantResourceLimitsQosPolicy *policy) {
    static const char *const METHOD_NAME = "DDS_DomainParticipantResourceLimitsQosPolicy_is_consistent";
    if (policy == nullptr) {
        return DDSResourceLimits_refuseNull(METHOD_NAME);
    }
    for (const DDSAllocationRule &rule : DDS_RESOURCE_LIMITS_ALLOCATION_RULES) {
        // The nested check has already logged the count that failed, so this adds which allocation
        // it belongs to. A bad maximum for remote readers gives "max_count" and then
        // "remote_reader_allocation".
        if (!DDS_AllocationSettings_is_consistentI(&(policy->*rule.member))) {
            return DDSResourceLimits_reportInconsistent(METHOD_NAME, rule.field);
        }
    }
    // Reached only when all the allocations have passed, so a policy with both a bad allocation
    // and a bad count reports just the allocation.
    for (const DDSCountRule &rule : DDS_RESOURCE_LIMITS_COUNT_RULES) {
        if (!DDSResourceLimits_within(policy->*rule.member, rule.minimum, rule.maximum)) {
            return DDSResourceLimits_reportInconsistent(METHOD_NAME, rule.field);
        }
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_UserObjectSettings_is_consistentI(const DDS_UserObjectSettings_t *settings) {
    static const char *const METHOD_NAME = "DDS_UserObjectSettings_is_consistentI";
    if (settings == nullptr) {
        return DDSResourceLimits_refuseNull(METHOD_NAME);
    }
    if (settings->size < 0) {
        return DDSResourceLimits_reportInconsistent(METHOD_NAME, "size");
    }
    const DDS_Long alignment = settings->alignment;
    // This must come before the power-of-two test: for 0 the expression 0 & -1 is 0, so zero would
    // pass as a power of two, and it would then be accepted as an alignment.
    if (alignment <= 0) {
        return DDSResourceLimits_reportInconsistent(METHOD_NAME, "alignment range");
    }
    // A power of two has a single bit set, so clearing the lowest set bit leaves nothing: 8 & 7 is
    // 0, while 12 & 11 is 8 and is refused. Values above the maximum are refused under the same
    // name, so 2048 is reported here as well.
    if (alignment > DDS_USER_OBJECT_ALIGNMENT_MAX || (alignment & (alignment - 1)) != 0) {
        return DDSResourceLimits_reportInconsistent(METHOD_NAME, "alignment!= 2^x");
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_UserObjectQosPolicy_is_consistentI(const DDS_UserObjectQosPolicy *policy) {
    static const char *const METHOD_NAME = "DDS_UserObjectQosPolicy_is_consistentI";
    if (policy == nullptr) {
        return DDSResourceLimits_refuseNull(METHOD_NAME);
    }
    // Stops at the first setting that fails; its size or alignment has been logged by the nested
    // check, and the setting's own name follows.
    for (const DDSUserObjectRule &rule : DDS_USER_OBJECT_RULES) {
        if (!DDS_UserObjectSettings_is_consistentI(&(policy->*rule.member))) {
            return DDSResourceLimits_reportInconsistent(METHOD_NAME, rule.field);
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- scaled allocations ----

void DDS_AllocationSettings_to_scaled(const DDS_AllocationSettings_t *settings,
                                      REDAFastBufferPoolGrowthProperty *out, DDS_Long factor) {
    // With a factor below 1 only the initial count is carried over, unscaled. The maximum and
    // increment become -1 even when the settings bound them.
    if (factor < 1) {
        *out = {settings->initial_count, -1, -1};
        return;
    }
    // With a factor of 4, counts of 8, 100 and -1 become 32, 400 and -1. Each field is scaled and
    // capped on its own.
    out->initial = DDSAllocation_scale(settings->initial_count, factor);
    out->maximal = DDSAllocation_scale(settings->max_count, factor);
    out->increment = DDSAllocation_scale(settings->incremental_count, factor);
}

void DDS_AllocationSettings_from_scaled(DDS_AllocationSettings_t *settings,
                                        const REDAFastBufferPoolGrowthProperty *in, DDS_Long factor) {
    // Mirrors the unscaled form: the initial count is taken as it is, and the other two become -1
    // without looking at the input.
    if (factor < 1) {
        *settings = {in->initial, -1, -1};
        return;
    }
    // Integer division undoes the scaling exactly when the same factor is used and no field was
    // capped: 32, 400 and -1 with factor 4 return to 8, 100 and -1. A value that isn't a multiple
    // of the factor is rounded down. Negative limits are tested first because -1 / 4 would give 0
    // and lose the unlimited meaning.
    settings->initial_count = in->initial / factor;
    settings->max_count = in->maximal < 0 ? -1 : in->maximal / factor;
    settings->incremental_count = in->increment < 0 ? -1 : in->increment / factor;
}

// ---- user objects ----

DDS_Long DDS_Entity_get_user_object_alignmentI(const DDS_UserObjectSettings_t *settings) {
    // Without a user object the configured alignment is ignored and the floor of 4 is returned.
    // The settings pointer is read without a null test, so callers must pass a real one.
    if (settings->size <= 0) {
        return 4;
    }
    return settings->alignment > 4 ? settings->alignment : 4;
}

DDS_Long DDS_UserObjectSettings_get_record_sizeI(const DDS_UserObjectSettings_t *settings,
                                                 DDS_Long bareSize) {
    // No object means no padding either: the record keeps its bare size even if that isn't a
    // multiple of 4.
    if (settings->size <= 0) {
        return bareSize;
    }
    // The object follows the record at its own alignment; the handed-down alignment is at least
    // 4 and, for a consistent setting, a power of two, but the arithmetic does not rely on it.
    const int64_t alignment = DDS_Entity_get_user_object_alignmentI(settings);
    // Rounds the bare size up to the next multiple of the alignment. With a bare size of 50,
    // alignment 8 and an object of 10, (50 + 7) / 8 * 8 is 56, where the object starts, and the
    // total is 66; the end isn't padded. The 64-bit type keeps the additions from overflowing for
    // sizes near INT32_MAX.
    const int64_t aligned = ((int64_t)bareSize + alignment - 1) / alignment * alignment;
    const int64_t total = aligned + settings->size;
    return total > INT32_MAX ? INT32_MAX : (DDS_Long)total;
}
