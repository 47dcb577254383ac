#pragma once
/* How big a participant's tables, pools and variable-length data may grow, and how much room
 * each entity record keeps for the application's own object.
 *
 * An allocation {initial_count, max_count, incremental_count} sizes one table: it starts with
 * initial_count entries and grows by incremental_count up to max_count; -1 as maximum means
 * unlimited, -1 as increment means the table doubles. A table that starts at its maximum does
 * not grow, so its increment is 0.
 *
 * Both policies are plain values that own no memory: copy them by assignment, no finalization.
 * Their bounds are checked, never corrected: a check names the first field outside them as a
 * warning ("inconsistent QoS policy: %s") and returns DDS_BOOLEAN_FALSE.
 *
 * The conversions into the sizes of the presentation participant, the publish-subscribe
 * service, discovery and liveliness are internal to the library. */

#include "dds_c/dds_basic.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DDS_AllocationSettings_t {
    DDS_Long initial_count;
    DDS_Long max_count;         /* -1: unlimited */
    DDS_Long incremental_count; /* -1: doubling; 0 when the table starts at its maximum */
} DDS_AllocationSettings_t;

typedef struct DDS_DomainParticipantResourceLimitsQosPolicy {
    DDS_AllocationSettings_t local_writer_allocation;
    DDS_AllocationSettings_t local_reader_allocation;
    DDS_AllocationSettings_t local_publisher_allocation;
    DDS_AllocationSettings_t local_subscriber_allocation;
    DDS_AllocationSettings_t local_topic_allocation;
    DDS_AllocationSettings_t remote_writer_allocation;
    DDS_AllocationSettings_t remote_reader_allocation;
    DDS_AllocationSettings_t remote_participant_allocation;
    DDS_AllocationSettings_t matching_writer_reader_pair_allocation;
    DDS_AllocationSettings_t matching_reader_writer_pair_allocation;
    DDS_AllocationSettings_t ignored_entity_allocation;
    DDS_AllocationSettings_t content_filtered_topic_allocation;
    DDS_AllocationSettings_t content_filter_allocation;
    DDS_AllocationSettings_t read_condition_allocation;
    DDS_AllocationSettings_t query_condition_allocation;
    DDS_AllocationSettings_t outstanding_asynchronous_sample_allocation;
    DDS_AllocationSettings_t flow_controller_allocation;
    DDS_Long local_writer_hash_buckets;
    DDS_Long local_reader_hash_buckets;
    DDS_Long local_publisher_hash_buckets;
    DDS_Long local_subscriber_hash_buckets;
    DDS_Long local_topic_hash_buckets;
    DDS_Long remote_writer_hash_buckets;
    DDS_Long remote_reader_hash_buckets;
    DDS_Long remote_participant_hash_buckets;
    DDS_Long matching_writer_reader_pair_hash_buckets;
    DDS_Long matching_reader_writer_pair_hash_buckets;
    DDS_Long ignored_entity_hash_buckets;
    DDS_Long content_filtered_topic_hash_buckets;
    DDS_Long content_filter_hash_buckets;
    DDS_Long flow_controller_hash_buckets;
    DDS_Long max_gather_destinations;
    DDS_Long participant_user_data_max_length; /* octets, as every *_max_length below */
    DDS_Long participant_message_data_max_length;
    DDS_Long topic_data_max_length;
    DDS_Long publisher_group_data_max_length;
    DDS_Long subscriber_group_data_max_length;
    DDS_Long writer_user_data_max_length;
    DDS_Long reader_user_data_max_length;
    DDS_Long max_partitions;
    DDS_Long max_partition_cumulative_characters;
    DDS_Boolean service_option_1; /* meaning given by the publish-subscribe service */
    DDS_Boolean service_option_2;
    DDS_Long type_code_max_serialized_length;
    DDS_Long contentfilter_property_max_length;
    DDS_Long channel_seq_max_length;
    DDS_Long channel_filter_expression_max_length;
    DDS_Long participant_property_list_max_length; /* entries */
    DDS_Long participant_property_string_max_length;
    DDS_Long writer_property_list_max_length;
    DDS_Long writer_property_string_max_length;
    DDS_Long reader_property_list_max_length;
    DDS_Long reader_property_string_max_length;
    DDS_Long discovery_plugin_limit; /* meaning given by the discovery plug-in manager */
} DDS_DomainParticipantResourceLimitsQosPolicy;

/* The initial values, which are also the defaults. */
/* clang-format off */
#define DDS_DomainParticipantResourceLimitsQosPolicy_INITIALIZER                                  \
    {                                                                                           \
        {16, -1, -1}, {16, -1, -1}, {4, -1, -1}, {4, -1, -1}, {16, -1, -1}, /* local */         \
        {64, -1, -1}, {64, -1, -1}, {16, -1, -1},    /* remote writers, readers, participants */ \
        {32, -1, -1}, {32, -1, -1}, {8, -1, -1},     /* matching pairs, ignored entities */      \
        {4, -1, -1}, {4, -1, -1},                    /* content filtered topics and filters */   \
        {4, -1, -1}, {4, -1, -1},                    /* read and query conditions */             \
        {64, -1, -1}, {4, -1, -1},                   /* asynchronous samples, flow controllers */\
        4, 4, 1, 1, 4, 16, 16, 4, 32, 32, 1, 1, 1, 1, /* hash buckets */                         \
        8,                                           /* max_gather_destinations */               \
        256, 256, 256, 256, 256, 256, 256,           /* data lengths */                          \
        64, 256,                                     /* partitions */                            \
        DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE,        /* service options */                       \
        2048, 256, 32, 256,                          /* type code, filter property, channels */  \
        32, 1024, 32, 1024, 32, 1024,                /* property lists and strings */            \
        256                                          /* discovery_plugin_limit */                \
    }
/* clang-format on */

/* Room for the application's object in an entity record: size octets (0 or less: none) at an
 * alignment that is a power of two from 1 to 1024. */
typedef struct DDS_UserObjectSettings_t {
    DDS_Long size;
    DDS_Long alignment;
} DDS_UserObjectSettings_t;

typedef struct DDS_UserObjectQosPolicy {
    DDS_UserObjectSettings_t participant_user_object;
    DDS_UserObjectSettings_t topic_user_object;
    DDS_UserObjectSettings_t content_filtered_topic_user_object;
    DDS_UserObjectSettings_t publisher_user_object;
    DDS_UserObjectSettings_t data_writer_user_object;
    DDS_UserObjectSettings_t subscriber_user_object;
    DDS_UserObjectSettings_t data_reader_user_object;
    DDS_UserObjectSettings_t read_condition_user_object;
    DDS_UserObjectSettings_t query_condition_user_object;
    DDS_UserObjectSettings_t flow_controller_user_object;
} DDS_UserObjectQosPolicy;

/* The initial values: no object and no alignment in every setting. The default differs: no
 * object at an alignment of 8 (see DDS_UserObjectQosPolicy_get_default). */
#define DDS_UserObjectQosPolicy_INITIALIZER                                       \
    {                                                                             \
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, { \
            0, 0                                                                  \
        }                                                                         \
    }

/* The defaults; a NULL record is left alone. */
void DDS_DomainParticipantResourceLimitsQosPolicy_get_default(
    DDS_DomainParticipantResourceLimitsQosPolicy *policy);
void DDS_UserObjectSettings_get_default(DDS_UserObjectSettings_t *settings);
void DDS_UserObjectQosPolicy_get_default(DDS_UserObjectQosPolicy *policy);

/* The bounds checks. Each logs the first field outside its bounds as a warning and returns
 * DDS_BOOLEAN_FALSE; the resource limits check names the failing member after the allocation
 * check has named the failing count, and the user object check names the failing setting after
 * the setting check has named "size", "alignment range" or "alignment!= 2^x". NULL is refused
 * ("ERROR: Bad parameter: self"). */
DDS_Boolean DDS_AllocationSettings_is_consistentI(const DDS_AllocationSettings_t *settings);
DDS_Boolean DDS_DomainParticipantResourceLimitsQosPolicy_is_consistent(
    const DDS_DomainParticipantResourceLimitsQosPolicy *policy);
DDS_Boolean DDS_UserObjectSettings_is_consistentI(const DDS_UserObjectSettings_t *settings);
DDS_Boolean DDS_UserObjectQosPolicy_is_consistentI(const DDS_UserObjectQosPolicy *policy);

#ifdef __cplusplus
}
#endif
