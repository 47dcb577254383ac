#pragma once
/* The QoS of a data writer: the standard policies, the writer's own resource limits, its RTPS
 * protocol settings (heartbeats, repairs, send window), batching, and its transport and
 * publication settings. The participant keeps a default data writer QoS; a writer created
 * without a QoS of its own copies it.
 *
 * Ownership: user_data, transport_selection, unicast, encapsulation, publish_mode, property and
 * multi_channel own memory. Initialize a record before any other use, copy only into an
 * initialized record, finalize it after. Everything else is a plain value.
 *
 * The checks log the first rule they find broken as a warning ("inconsistent QoS policy: %s" or
 * "inconsistent QoS policies: %s and %s") and answer DDS_BOOLEAN_FALSE; the entity operation
 * that asked refuses the QoS with DDS_RETCODE_INCONSISTENT_POLICY. The record's check against a
 * participant and the conversions to and from the presentation layer are internal to the
 * library. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_data_qos.h"
#include "dds_c/dds_discovery_config_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_qos_policy.h"
#include "dds_c/dds_transport_qos.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- writer resource limits ---- */

/* Which instance a writer whose instances are all in use gives up for a new one. */
typedef DDS_Long DDS_DataWriterResourceLimitsInstanceReplacementKind;
enum {
    DDS_UNREGISTERED_INSTANCE_REPLACEMENT = 0,
    DDS_ALIVE_INSTANCE_REPLACEMENT = 1,
    DDS_DISPOSED_INSTANCE_REPLACEMENT = 2,
    DDS_ALIVE_THEN_DISPOSED_INSTANCE_REPLACEMENT = 3,
    DDS_DISPOSED_THEN_ALIVE_INSTANCE_REPLACEMENT = 4,
    DDS_ALIVE_OR_DISPOSED_INSTANCE_REPLACEMENT = 5
};

typedef struct DDS_DataWriterResourceLimitsQosPolicy {
    DDS_Long initial_concurrent_blocking_threads;
    DDS_Long max_concurrent_blocking_threads; /* -1: unlimited */
    DDS_Long max_remote_reader_filters;
    DDS_Long initial_batches;
    DDS_Long max_batches; /* -1: unlimited */
    /* A limit without a configuration name: not checked, handed to the writer as it is. */
    DDS_Long reserved_limit;
    DDS_DataWriterResourceLimitsInstanceReplacementKind instance_replacement;
    DDS_Boolean replace_empty_instances;
    DDS_Boolean autoregister_instances;
} DDS_DataWriterResourceLimitsQosPolicy;

#define DDS_DataWriterResourceLimitsQosPolicy_INITIALIZER                                                \
    {                                                                                                    \
        1, DDS_LENGTH_UNLIMITED, 32, 8, DDS_LENGTH_UNLIMITED, -1, DDS_UNREGISTERED_INSTANCE_REPLACEMENT, \
            DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE                                                         \
    }

/* ---- writer protocol ---- */

typedef struct DDS_DataWriterProtocolQosPolicy {
    DDS_GUID_t virtual_guid;         /* all zero: the writer's own GUID */
    DDS_UnsignedLong rtps_object_id; /* 0: chosen by the participant */
    DDS_Boolean push_on_write;
    DDS_Boolean disable_positive_acks;
    DDS_Boolean disable_inline_keyhash;
    DDS_Boolean serialize_key_with_dispose;
    DDS_RtpsReliableWriterProtocol_t rtps_reliable_writer;
    DDS_Boolean vendor_specific_entity;
} DDS_DataWriterProtocolQosPolicy;

#define DDS_DataWriterProtocolQosPolicy_INITIALIZER                                           \
    {                                                                                         \
        {{0}}, 0u, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE, \
            DDS_RtpsReliableWriterProtocol_t_INITIALIZER, DDS_BOOLEAN_FALSE                   \
    }

/* ---- batching ---- */

typedef struct DDS_BatchQosPolicy {
    DDS_Boolean enable;
    DDS_Long max_data_bytes;      /* -1: unlimited */
    DDS_Long max_meta_data_bytes; /* -1: unlimited */
    DDS_Long max_samples;         /* -1: unlimited */
    DDS_Duration_t max_flush_delay;
    DDS_Duration_t source_timestamp_resolution;
    DDS_Boolean thread_safe_write;
} DDS_BatchQosPolicy;

#define DDS_BatchQosPolicy_INITIALIZER                                                           \
    {                                                                                            \
        DDS_BOOLEAN_FALSE, 1024, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED,                     \
            DDS_QOS_POLICY_DURATION_INFINITE, DDS_QOS_POLICY_DURATION_INFINITE, DDS_BOOLEAN_TRUE \
    }

/* ---- type support: data handed to the type's plug-in, not owned ---- */

/* The participant, data writer and data reader QoS share this record; whichever header is
 * included first declares it. */
/* ---- the data writer QoS ---- */

typedef struct DDS_DataWriterQos {
    DDS_DurabilityQosPolicy durability;
    DDS_DurabilityServiceQosPolicy durability_service;
    DDS_DeadlineQosPolicy deadline;
    DDS_LatencyBudgetQosPolicy latency_budget;
    DDS_LivelinessQosPolicy liveliness;
    DDS_ReliabilityQosPolicy reliability;            /* RELIABLE, blocking up to 100 ms */
    DDS_DestinationOrderQosPolicy destination_order; /* tolerance 100 ms */
    DDS_HistoryQosPolicy history;
    DDS_ResourceLimitsQosPolicy resource_limits;
    DDS_TransportPriorityQosPolicy transport_priority;
    DDS_LifespanQosPolicy lifespan;
    DDS_UserDataQosPolicy user_data;
    DDS_OwnershipQosPolicy ownership;
    DDS_OwnershipStrengthQosPolicy ownership_strength;
    DDS_WriterDataLifecycleQosPolicy writer_data_lifecycle;
    DDS_DataWriterResourceLimitsQosPolicy writer_resource_limits;
    DDS_DataWriterProtocolQosPolicy protocol;
    DDS_TransportSelectionQosPolicy transport_selection;
    DDS_TransportUnicastQosPolicy unicast;
    DDS_TransportEncapsulationQosPolicy encapsulation;
    DDS_PublishModeQosPolicy publish_mode;
    DDS_PropertyQosPolicy property;
    DDS_ServiceQosPolicy service;
    DDS_BatchQosPolicy batch;
    DDS_MultiChannelQosPolicy multi_channel;
    DDS_TypeSupportQosPolicy type_support;
} DDS_DataWriterQos;

/* The values DDS_DataWriterQos_initialize gives (reliable, blocking up to 100 ms; a source
 * timestamp tolerance of 100 ms; no flow controller named), for a local variable:
 *     DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
 * finalized as an initialized record is. Only records of automatic storage take it (see
 * DDS_MultiChannelQosPolicy_INITIALIZER). */
#define DDS_DataWriterQos_INITIALIZER                                                                           \
    {                                                                                                           \
        DDS_DurabilityQosPolicy_INITIALIZER, DDS_DurabilityServiceQosPolicy_INITIALIZER,                        \
            DDS_DeadlineQosPolicy_INITIALIZER, DDS_LatencyBudgetQosPolicy_INITIALIZER,                          \
            DDS_LivelinessQosPolicy_INITIALIZER, {DDS_RELIABLE_RELIABILITY_QOS, {0, 100000000u}},               \
            {DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS, 0, {0, 100000000u}},                              \
            DDS_HistoryQosPolicy_INITIALIZER, DDS_ResourceLimitsQosPolicy_INITIALIZER,                          \
            DDS_TransportPriorityQosPolicy_INITIALIZER, DDS_LifespanQosPolicy_INITIALIZER,                      \
            DDS_UserDataQosPolicy_INITIALIZER, DDS_OwnershipQosPolicy_INITIALIZER,                              \
            DDS_OwnershipStrengthQosPolicy_INITIALIZER, DDS_WriterDataLifecycleQosPolicy_INITIALIZER,           \
            DDS_DataWriterResourceLimitsQosPolicy_INITIALIZER, DDS_DataWriterProtocolQosPolicy_INITIALIZER,     \
            DDS_TransportSelectionQosPolicy_INITIALIZER, DDS_TransportUnicastQosPolicy_INITIALIZER,             \
            DDS_TransportEncapsulationQosPolicy_INITIALIZER, DDS_PublishModeQosPolicy_INITIALIZER,              \
            {DDS_SEQUENCE_INITIALIZER}, DDS_ServiceQosPolicy_INITIALIZER, DDS_BatchQosPolicy_INITIALIZER,       \
            DDS_MultiChannelQosPolicy_INITIALIZER, DDS_TypeSupportQosPolicy_INITIALIZER                         \
    }

/* The property that names the writer's history plug-in, and the durable history's name. */
extern const char *const DDS_DATAWRITER_HISTORY_PLUGIN_PROPERTY; /* "dds.data_writer.history.plugin_name" */
extern const char
    *const DDS_DATAWRITER_DURABLE_HISTORY_PLUGIN; /* "dds.data_writer.history.odbc_plugin.builtin" */

/* The initial values, every owned member empty; the publish mode names no flow controller.
 * Whatever the record held is overwritten, not freed. 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_DataWriterQos_initialize(DDS_DataWriterQos *self);
/* The default values: the initial ones with the default flow controller's name. Applied to
 * records that hold no buffers: every sequence header is overwritten without being freed. */
DDS_ReturnCode_t DDS_DataWriterQos_get_defaultI(DDS_DataWriterQos *self);
/* Deep copy into an initialized record. 0 OK; 3 for a NULL argument ("out" / "in"); 1 when a
 * member could not be copied (named in the log): the members before it hold their new values,
 * the others their old ones. */
DDS_ReturnCode_t DDS_DataWriterQos_copy(DDS_DataWriterQos *self, const DDS_DataWriterQos *from);
/* Frees every owned member. 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_DataWriterQos_finalize(DDS_DataWriterQos *self);
/* TRUE when the two records hold the same settings, owned members compared by content. */
DDS_Boolean DDS_DataWriterQos_equals(const DDS_DataWriterQos *left, const DDS_DataWriterQos *right);

/* Takes from a topic QoS, each policy whole, the policies both records hold: durability and
 * its service, deadline, latency budget, liveliness, reliability, destination order, history,
 * resource limits, transport priority, lifespan and ownership. (A writer that takes these from a
 * topic with the topic defaults becomes best-effort.) 0 OK, 3 for a NULL argument. */
struct DDS_TopicQos;
DDS_ReturnCode_t DDS_DataWriterQos_copy_from_topic_qosI(DDS_DataWriterQos *self,
                                                        const struct DDS_TopicQos *topic_qos);

/* FALSE (logged as an error) when the QoS asks the durable writer history to batch or to send
 * on channels, which it cannot. */
DDS_Boolean DDS_DataWriterQos_is_supportedI(const DDS_DataWriterQos *qos);

/* The policies' own bounds, in their order. */
DDS_Boolean DDS_DataWriterProtocolQosPolicy_is_consistentI(const DDS_DataWriterProtocolQosPolicy *self);
DDS_Boolean DDS_DataWriterResourceLimitsQosPolicy_is_consistentI(
    const DDS_DataWriterResourceLimitsQosPolicy *self);
/* A disabled batch policy is always consistent. */
DDS_Boolean DDS_BatchQosPolicy_is_consistentI(const DDS_BatchQosPolicy *self);

#ifdef __cplusplus
}
#endif
