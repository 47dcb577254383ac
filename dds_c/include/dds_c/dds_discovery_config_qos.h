#pragma once
/* The timing and resource settings of a participant's discovery machinery (the discovery
 * configuration policy of the participant QoS), the publish mode policy that picks synchronous
 * or asynchronous publication for a writer, and the reliable protocol records that the
 * discovery readers and writers share with the data reader and data writer QoS.
 *
 * Ownership: a publish mode owns its flow controller name unless the name is one of the three
 * built-in name pointers below, which are never freed. Everything else here is a plain value.
 * The discovery configuration owns exactly its three publish modes.
 *
 * The checks log the first field out of bounds as a warning ("inconsistent QoS policy: %s" or
 * "inconsistent QoS policies: %s and %s") and answer DDS_BOOLEAN_FALSE. The checks that need a
 * participant (its flow controllers) and the conversions into the presentation and discovery
 * layers' properties are internal to the library. */

#include <stddef.h>

#include "dds_c/dds_basic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- publish mode ---- */

typedef DDS_Long DDS_PublishModeQosPolicyKind;
enum { DDS_SYNCHRONOUS_PUBLISH_MODE_QOS = 0, DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS = 1 };

/* The built-in flow controllers' names, recognized by pointer: a publish mode holding one of
 * these pointers does not own it. */
extern const char *const DDS_DEFAULT_FLOW_CONTROLLER_NAME;    /* "DDS_DEFAULT_FLOW_CONTROLLER_NAME" */
extern const char *const DDS_FIXED_RATE_FLOW_CONTROLLER_NAME; /* "DDS_FIXED_RATE_FLOW_CONTROLLER_NAME" */
extern const char *const DDS_ON_DEMAND_FLOW_CONTROLLER_NAME;  /* "DDS_ON_DEMAND_FLOW_CONTROLLER_NAME" */

typedef struct DDS_PublishModeQosPolicy {
    DDS_PublishModeQosPolicyKind kind;
    /* The flow controller of an asynchronous writer; NULL or empty: the default one. */
    char *flow_controller_name;
} DDS_PublishModeQosPolicy;

/* The initial value: synchronous, no name. (The default names the default flow controller.) */
#define DDS_PublishModeQosPolicy_INITIALIZER \
    { DDS_SYNCHRONOUS_PUBLISH_MODE_QOS, NULL }

/* Kind 0 and no name, over whatever the record held. 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_PublishModeQosPolicy_initialize(DDS_PublishModeQosPolicy *self);
/* Frees an owned name, then kind 0 and the built-in default name pointer. 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_PublishModeQosPolicy_get_default(DDS_PublishModeQosPolicy *self);
/* Frees an owned name and leaves NULL. 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_PublishModeQosPolicy_finalize(DDS_PublishModeQosPolicy *self);
/* Copies the kind and, when the two name pointers differ, makes the name an owned copy of
 * src's (a built-in name becomes an owned copy too). self, or NULL for a NULL argument or a
 * name that cannot be copied (self then keeps its old name). */
DDS_PublishModeQosPolicy *DDS_PublishModeQosPolicy_copy(DDS_PublishModeQosPolicy *self,
                                                        const DDS_PublishModeQosPolicy *src);

/* ---- the reliable protocol records ---- */

/* How a reliable writer paces heartbeats, repairs and its send window. */
typedef struct DDS_RtpsReliableWriterProtocol_t {
    DDS_Long low_watermark;
    DDS_Long high_watermark; /* -1: no watermark */
    DDS_Duration_t heartbeat_period;
    DDS_Duration_t fast_heartbeat_period;
    DDS_Duration_t late_joiner_heartbeat_period;
    DDS_Long max_heartbeat_retries; /* -1: unlimited */
    DDS_Boolean inactivate_nonprogressing_readers;
    DDS_Long heartbeats_per_max_samples;
    DDS_Duration_t min_nack_response_delay;
    DDS_Duration_t max_nack_response_delay;
    DDS_Duration_t nack_suppression_duration;
    DDS_Long max_bytes_per_nack_response;
    DDS_Duration_t disable_positive_acks_min_sample_keep_duration;
    DDS_Duration_t disable_positive_acks_max_sample_keep_duration;
    DDS_Duration_t disable_positive_acks_sample_min_separation;
    DDS_Boolean disable_positive_acks_enable_adaptive_sample_keep_duration;
    DDS_Boolean disable_positive_acks_enable_spin_wait;
    DDS_Long disable_positive_acks_decrease_sample_keep_duration_factor; /* percent */
    DDS_Long disable_positive_acks_increase_sample_keep_duration_factor; /* percent */
    DDS_Long min_send_window_size;                                       /* -1: unlimited */
    DDS_Long max_send_window_size;                                       /* -1: unlimited */
    DDS_Duration_t send_window_update_period;
    DDS_Long send_window_increase_factor; /* percent */
    DDS_Long send_window_decrease_factor; /* percent */
} DDS_RtpsReliableWriterProtocol_t;

/* The values of a data writer. */
#define DDS_RtpsReliableWriterProtocol_t_INITIALIZER                                                        \
    {                                                                                                       \
        0, 1, {3, 0u}, {3, 0u}, {3, 0u}, 10, DDS_BOOLEAN_FALSE, 8, {0, 0u}, {0, 200000000u}, {0, 0u},       \
            131072, {0, 1000000u}, {1, 0u}, {0, 100000u}, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, 95, 150, -1, \
            -1, {3, 0u}, 105, 70                                                                            \
    }

/* How a reliable reader answers heartbeats. */
typedef struct DDS_RtpsReliableReaderProtocol_t {
    DDS_Duration_t min_heartbeat_response_delay;
    DDS_Duration_t max_heartbeat_response_delay;
    DDS_Duration_t heartbeat_suppression_duration;
    DDS_Duration_t nack_period;
} DDS_RtpsReliableReaderProtocol_t;

/* The values of a data reader and of the built-in topic readers. */
/* clang-format off */
#define DDS_RtpsReliableReaderProtocol_t_INITIALIZER \
    { {0, 0u}, {0, 500000000u}, {0, 62500000u}, {5, 0u} }
/* clang-format on */

/* The sample and read limits of a discovery reader. */
typedef struct DDS_BuiltinTopicReaderResourceLimits_t {
    DDS_Long initial_samples;
    DDS_Long max_samples; /* -1: unlimited */
    DDS_Long initial_infos;
    DDS_Long max_infos; /* -1: unlimited */
    DDS_Long initial_outstanding_reads;
    DDS_Long max_outstanding_reads; /* -1: unlimited */
    DDS_Long max_samples_per_read;
} DDS_BuiltinTopicReaderResourceLimits_t;

#define DDS_BuiltinTopicReaderResourceLimits_t_INITIALIZER \
    { 64, -1, 64, -1, 2, -1, 1024 }

/* Assign every field; self, or NULL (nothing written) for a NULL argument. */
DDS_RtpsReliableWriterProtocol_t *DDS_RtpsReliableWriterProtocol_copy(
    DDS_RtpsReliableWriterProtocol_t *self, const DDS_RtpsReliableWriterProtocol_t *from);
DDS_RtpsReliableReaderProtocol_t *DDS_RtpsReliableReaderProtocol_copy(
    DDS_RtpsReliableReaderProtocol_t *self, const DDS_RtpsReliableReaderProtocol_t *from);
/* Writes the built-in readers' protocol (the initializer's values). */
void DDS_RtpsReliableReaderProtocol_get_builtin_default(DDS_RtpsReliableReaderProtocol_t *self);

/* The bounds, in their order, each failure named by its field. */
DDS_Boolean DDS_RtpsReliableWriterProtocol_is_consistentI(const DDS_RtpsReliableWriterProtocol_t *self);
DDS_Boolean DDS_RtpsReliableReaderProtocol_is_consistentI(const DDS_RtpsReliableReaderProtocol_t *self);
DDS_Boolean DDS_BuiltinTopicReaderResourceLimits_is_consistent(
    const DDS_BuiltinTopicReaderResourceLimits_t *self);

/* ---- the discovery configuration ---- */

typedef DDS_Long DDS_RemoteParticipantPurgeKind;
enum {
    /* A remote participant whose liveliness is lost is removed. */
    DDS_LIVELINESS_BASED_REMOTE_PARTICIPANT_PURGE = 0,
    /* Remote participants stay until they leave. */
    DDS_NO_REMOTE_PARTICIPANT_PURGE = 1
};

/* The built-in discovery plug-ins a participant runs (a mask). */
typedef DDS_Long DDS_DiscoveryConfigBuiltinPluginKindMask;
enum {
    DDS_DISCOVERYCONFIG_BUILTIN_SPDP = 0x1, /* simple participant discovery */
    DDS_DISCOVERYCONFIG_BUILTIN_SEDP = 0x2, /* simple endpoint discovery */
    DDS_DISCOVERYCONFIG_BUILTIN_SIMPLE = 0x3
};

/* Which remote entities the discovery plug-ins hand to the presentation layer. */
typedef DDS_Long DDS_DiscoveryPluginPromiscuityKind;
enum {
    DDS_DISCOVER_MATCHING_REMOTE_ENTITIES_PROMISCUITY = 1,
    DDS_DISCOVER_ALL_REMOTE_ENTITIES_PROMISCUITY = 0xFFFF
};

/* How a discovery reader reassembles fragmented samples. */
typedef struct DDS_BuiltinReaderFragmentationResourceLimits_t {
    DDS_Boolean disable_fragmentation_support;
    DDS_Long max_fragmented_samples;
    DDS_Long initial_fragmented_samples;
    DDS_Long max_fragmented_samples_per_remote_writer;
    DDS_Long max_fragments_per_sample;
    DDS_Boolean dynamically_allocate_fragmented_samples;
} DDS_BuiltinReaderFragmentationResourceLimits_t;

#define DDS_BuiltinReaderFragmentationResourceLimits_t_INITIALIZER \
    { DDS_BOOLEAN_FALSE, 1024, 4, 256, 512, DDS_BOOLEAN_FALSE }

typedef struct DDS_DiscoveryConfigQosPolicy {
    DDS_Duration_t participant_liveliness_lease_duration;
    DDS_Duration_t participant_liveliness_assert_period;
    DDS_RemoteParticipantPurgeKind remote_participant_purge_kind;
    DDS_Duration_t max_liveliness_loss_detection_period;
    DDS_Long initial_participant_announcements;
    DDS_Duration_t min_initial_participant_announcement_period;
    DDS_Duration_t max_initial_participant_announcement_period;
    DDS_BuiltinTopicReaderResourceLimits_t participant_reader_resource_limits;
    DDS_RtpsReliableReaderProtocol_t publication_reader;
    DDS_BuiltinTopicReaderResourceLimits_t publication_reader_resource_limits;
    DDS_RtpsReliableReaderProtocol_t subscription_reader;
    DDS_BuiltinTopicReaderResourceLimits_t subscription_reader_resource_limits;
    DDS_RtpsReliableWriterProtocol_t publication_writer;
    DDS_RtpsReliableWriterProtocol_t subscription_writer;
    /* Endpoint discovery plug-ins that should accept each new remote participant; -1: no
     * expectation. */
    DDS_Long endpoint_plugin_desired_redundancy;
    DDS_DiscoveryConfigBuiltinPluginKindMask builtin_discovery_plugins;
    DDS_RtpsReliableReaderProtocol_t participant_message_reader;
    DDS_RtpsReliableWriterProtocol_t participant_message_writer;
    DDS_BuiltinReaderFragmentationResourceLimits_t publication_reader_fragmentation;
    DDS_BuiltinReaderFragmentationResourceLimits_t subscription_reader_fragmentation;
    /* TRUE: endpoint discovery takes on only participants that announced themselves to this one. */
    DDS_Boolean endpoint_discovery_announced_participants_only;
    DDS_Duration_t publication_writer_latency_budget;
    DDS_Boolean publication_writer_push_on_write; /* kept and copied; read by no conversion */
    DDS_PublishModeQosPolicy publication_writer_publish_mode;
    DDS_Duration_t subscription_writer_latency_budget;
    DDS_Boolean subscription_writer_push_on_write; /* kept and copied; read by no conversion */
    DDS_PublishModeQosPolicy subscription_writer_publish_mode;
    DDS_RtpsReliableWriterProtocol_t participant_state_writer;
    DDS_Duration_t participant_state_writer_latency_budget;
    DDS_Boolean participant_state_writer_push_on_write; /* kept and copied; read by no conversion */
    DDS_PublishModeQosPolicy participant_state_writer_publish_mode;
    DDS_RtpsReliableReaderProtocol_t participant_proxy_reader;
    DDS_BuiltinReaderFragmentationResourceLimits_t participant_proxy_reader_fragmentation;
    DDS_DiscoveryPluginPromiscuityKind plugin_promiscuity_kind;
} DDS_DiscoveryConfigQosPolicy;

/* The discovery writers' protocol: the publication, subscription and participant state
 * writers (A), and the participant message writer (B). */
#define DDS_DISCOVERY_CONFIG_ENDPOINT_WRITER_PROTOCOL_INITIALIZER                                       \
    {                                                                                                   \
        0, 1, {3, 0u}, {3, 0u}, {3, 0u}, 10, DDS_BOOLEAN_FALSE, 8, {0, 0u}, {0, 0u}, {0, 0u}, 131072,   \
            {0, 1000000u}, {1, 0u}, {0, 100000u}, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, 95, 150, -1, -1, \
            {3, 0u}, 105, 50                                                                            \
    }
#define DDS_DISCOVERY_CONFIG_MESSAGE_WRITER_PROTOCOL_INITIALIZER                                        \
    {                                                                                                   \
        0, 1, {1, 0u}, {1, 0u}, {1, 0u}, 10, DDS_BOOLEAN_FALSE, 1, {0, 0u}, {0, 0u}, {0, 0u}, 9216,     \
            {0, 1000000u}, {1, 0u}, {0, 100000u}, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, 95, 150, -1, -1, \
            {1, 0u}, 105, 50                                                                            \
    }
/* The discovery readers' protocol: no response delay. */
/* clang-format off */
#define DDS_DISCOVERY_CONFIG_READER_PROTOCOL_INITIALIZER \
    { {0, 0u}, {0, 0u}, {0, 62500000u}, {5, 0u} }
/* clang-format on */

/* The initial values. (The default differs in the participant state writer's unlimited
 * heartbeat retries and in the publish modes, which name the default flow controller.) */
#define DDS_DiscoveryConfigQosPolicy_INITIALIZER                                                             \
    {                                                                                                        \
        {100, 0u}, {30, 0u}, DDS_LIVELINESS_BASED_REMOTE_PARTICIPANT_PURGE, {60, 0u}, 5, {1, 0u}, {1, 0u},   \
            DDS_BuiltinTopicReaderResourceLimits_t_INITIALIZER,                                              \
            DDS_DISCOVERY_CONFIG_READER_PROTOCOL_INITIALIZER,                                                \
            DDS_BuiltinTopicReaderResourceLimits_t_INITIALIZER,                                              \
            DDS_DISCOVERY_CONFIG_READER_PROTOCOL_INITIALIZER,                                                \
            DDS_BuiltinTopicReaderResourceLimits_t_INITIALIZER,                                              \
            DDS_DISCOVERY_CONFIG_ENDPOINT_WRITER_PROTOCOL_INITIALIZER,                                       \
            DDS_DISCOVERY_CONFIG_ENDPOINT_WRITER_PROTOCOL_INITIALIZER, -1,                                   \
            DDS_DISCOVERYCONFIG_BUILTIN_SIMPLE, DDS_DISCOVERY_CONFIG_READER_PROTOCOL_INITIALIZER,            \
            DDS_DISCOVERY_CONFIG_MESSAGE_WRITER_PROTOCOL_INITIALIZER,                                        \
            DDS_BuiltinReaderFragmentationResourceLimits_t_INITIALIZER,                                      \
            DDS_BuiltinReaderFragmentationResourceLimits_t_INITIALIZER, DDS_BOOLEAN_FALSE, {0, 0u},          \
            DDS_BOOLEAN_TRUE, DDS_PublishModeQosPolicy_INITIALIZER, {0, 0u}, DDS_BOOLEAN_TRUE,               \
            DDS_PublishModeQosPolicy_INITIALIZER, DDS_DISCOVERY_CONFIG_ENDPOINT_WRITER_PROTOCOL_INITIALIZER, \
            {0, 0u}, DDS_BOOLEAN_TRUE, DDS_PublishModeQosPolicy_INITIALIZER,                                 \
            DDS_DISCOVERY_CONFIG_READER_PROTOCOL_INITIALIZER,                                                \
            DDS_BuiltinReaderFragmentationResourceLimits_t_INITIALIZER,                                      \
            DDS_DISCOVER_MATCHING_REMOTE_ENTITIES_PROMISCUITY                                                \
    }

/* Every field to its initial value; the publish modes hold no name afterwards (whatever they
 * held is not freed). 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_DiscoveryConfigQosPolicy_initialize(DDS_DiscoveryConfigQosPolicy *self);
/* Every field to its default, on an initialized record: the publish modes' owned names are
 * freed as the publish mode's default is written. 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_DiscoveryConfigQosPolicy_get_default(DDS_DiscoveryConfigQosPolicy *self);
/* Frees the publish modes' owned names. 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_DiscoveryConfigQosPolicy_finalize(DDS_DiscoveryConfigQosPolicy *self);
/* Field by field into an initialized record, the publish modes deeply. self, or NULL for a NULL
 * argument or a flow controller name that cannot be copied (every other field is copied). */
DDS_DiscoveryConfigQosPolicy *DDS_DiscoveryConfigQosPolicy_copy(DDS_DiscoveryConfigQosPolicy *self,
                                                                const DDS_DiscoveryConfigQosPolicy *src);

#ifdef __cplusplus
}
#endif
