#pragma once
/* The standard QoS policies that the entity QoS records share: their kinds, their records with
 * the fields in wire order, the values they start from, their defaults and their bounds.
 *
 * Every record here is a plain value that owns no memory: it is copied by assignment and needs
 * no finalization. Its initializer (the _INITIALIZER macros) and its default (the _get_default
 * operations) hold the same values; an entity QoS record that starts a policy elsewhere (the
 * data writer's reliable reliability, for one) says so where it is defined.
 *
 * Time spans are DDS_Duration_t; a span with either field 0x7fffffff is infinite. The bounds
 * checks take one nanosecond, one day and one year (365 days) as their limits. A check that
 * fails logs the offending field's name as a warning ("inconsistent QoS policy: %s") and returns
 * DDS_BOOLEAN_FALSE; the entity operation that called it refuses the QoS.
 *
 * The conversions to and from the presentation layer's forms are internal to the library. */

#include "dds_c/dds_basic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- kinds (signed 32-bit; the names are those of configuration text) ---- */

typedef DDS_Long DDS_DurabilityQosPolicyKind;
enum {
    DDS_VOLATILE_DURABILITY_QOS = 0,
    DDS_TRANSIENT_LOCAL_DURABILITY_QOS = 1,
    DDS_TRANSIENT_DURABILITY_QOS = 2,
    DDS_PERSISTENT_DURABILITY_QOS = 3
};

typedef DDS_Long DDS_HistoryQosPolicyKind;
enum { DDS_KEEP_LAST_HISTORY_QOS = 0, DDS_KEEP_ALL_HISTORY_QOS = 1 };

typedef DDS_Long DDS_RefilterQosPolicyKind;
enum { DDS_NONE_REFILTER_QOS = 0, DDS_ALL_REFILTER_QOS = 1, DDS_ON_DEMAND_REFILTER_QOS = 2 };

typedef DDS_Long DDS_LivelinessQosPolicyKind;
enum {
    DDS_AUTOMATIC_LIVELINESS_QOS = 0,
    DDS_MANUAL_BY_PARTICIPANT_LIVELINESS_QOS = 1,
    DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS = 2
};

typedef DDS_Long DDS_ReliabilityQosPolicyKind;
enum { DDS_BEST_EFFORT_RELIABILITY_QOS = 0, DDS_RELIABLE_RELIABILITY_QOS = 1 };

typedef DDS_Long DDS_DestinationOrderQosPolicyKind;
enum {
    DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS = 0,
    DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS = 1
};

typedef DDS_Long DDS_OwnershipQosPolicyKind;
enum { DDS_SHARED_OWNERSHIP_QOS = 0, DDS_EXCLUSIVE_OWNERSHIP_QOS = 1 };

typedef DDS_Long DDS_PresentationQosPolicyAccessScopeKind;
enum { DDS_INSTANCE_PRESENTATION_QOS = 0, DDS_TOPIC_PRESENTATION_QOS = 1, DDS_GROUP_PRESENTATION_QOS = 2 };

/* The infinite span this subsystem writes, and zero. */
#define DDS_QOS_POLICY_DURATION_INFINITE \
    { DDS_DURATION_INFINITE_SEC, DDS_DURATION_INFINITE_NSEC }
#define DDS_QOS_POLICY_DURATION_ZERO \
    { DDS_DURATION_ZERO_SEC, DDS_DURATION_ZERO_NSEC }

/* ---- the records, their fields in order ---- */

typedef struct DDS_DurabilityQosPolicy {
    DDS_DurabilityQosPolicyKind kind;
    DDS_Boolean direct_communication;
} DDS_DurabilityQosPolicy;
#define DDS_DurabilityQosPolicy_INITIALIZER \
    { DDS_VOLATILE_DURABILITY_QOS, DDS_BOOLEAN_TRUE }

typedef struct DDS_DurabilityServiceQosPolicy {
    DDS_Duration_t service_cleanup_delay;
    DDS_HistoryQosPolicyKind history_kind;
    DDS_Long history_depth;
    DDS_Long max_samples; /* -1: unlimited, as the three counts below */
    DDS_Long max_instances;
    DDS_Long max_samples_per_instance;
} DDS_DurabilityServiceQosPolicy;
#define DDS_DurabilityServiceQosPolicy_INITIALIZER                                        \
    {                                                                                     \
        DDS_QOS_POLICY_DURATION_ZERO, DDS_KEEP_LAST_HISTORY_QOS, 1, DDS_LENGTH_UNLIMITED, \
            DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED                                    \
    }

typedef struct DDS_DeadlineQosPolicy {
    DDS_Duration_t period;
} DDS_DeadlineQosPolicy;
#define DDS_DeadlineQosPolicy_INITIALIZER \
    { DDS_QOS_POLICY_DURATION_INFINITE }

typedef struct DDS_LatencyBudgetQosPolicy {
    DDS_Duration_t duration;
} DDS_LatencyBudgetQosPolicy;
#define DDS_LatencyBudgetQosPolicy_INITIALIZER \
    { DDS_QOS_POLICY_DURATION_ZERO }

typedef struct DDS_LivelinessQosPolicy {
    DDS_LivelinessQosPolicyKind kind;
    DDS_Duration_t lease_duration;
} DDS_LivelinessQosPolicy;
#define DDS_LivelinessQosPolicy_INITIALIZER \
    { DDS_AUTOMATIC_LIVELINESS_QOS, DDS_QOS_POLICY_DURATION_INFINITE }

typedef struct DDS_ReliabilityQosPolicy {
    DDS_ReliabilityQosPolicyKind kind;
    DDS_Duration_t max_blocking_time;
} DDS_ReliabilityQosPolicy;
#define DDS_ReliabilityQosPolicy_INITIALIZER \
    {                                        \
        DDS_BEST_EFFORT_RELIABILITY_QOS, {   \
            0, 100000000u                    \
        }                                    \
    }

typedef struct DDS_DestinationOrderQosPolicy {
    DDS_DestinationOrderQosPolicyKind kind;
    DDS_Long scope; /* 0 or 1, carried to the presentation layer as it is */
    DDS_Duration_t source_timestamp_tolerance;
} DDS_DestinationOrderQosPolicy;
#define DDS_DestinationOrderQosPolicy_INITIALIZER             \
    {                                                         \
        DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS, 0, { \
            30, 0u                                            \
        }                                                     \
    }

typedef struct DDS_HistoryQosPolicy {
    DDS_HistoryQosPolicyKind kind;
    DDS_Long depth;
    DDS_RefilterQosPolicyKind refilter;
} DDS_HistoryQosPolicy;
#define DDS_HistoryQosPolicy_INITIALIZER \
    { DDS_KEEP_LAST_HISTORY_QOS, 1, DDS_NONE_REFILTER_QOS }

typedef struct DDS_TransportPriorityQosPolicy {
    DDS_Long value;
} DDS_TransportPriorityQosPolicy;
#define DDS_TransportPriorityQosPolicy_INITIALIZER \
    { 0 }

typedef struct DDS_LifespanQosPolicy {
    DDS_Duration_t duration;
} DDS_LifespanQosPolicy;
#define DDS_LifespanQosPolicy_INITIALIZER \
    { DDS_QOS_POLICY_DURATION_INFINITE }

typedef struct DDS_OwnershipQosPolicy {
    DDS_OwnershipQosPolicyKind kind;
} DDS_OwnershipQosPolicy;
#define DDS_OwnershipQosPolicy_INITIALIZER \
    { DDS_SHARED_OWNERSHIP_QOS }

typedef struct DDS_OwnershipStrengthQosPolicy {
    DDS_Long value;
} DDS_OwnershipStrengthQosPolicy;
#define DDS_OwnershipStrengthQosPolicy_INITIALIZER \
    { 0 }

typedef struct DDS_WriterDataLifecycleQosPolicy {
    DDS_Boolean autodispose_unregistered_instances;
} DDS_WriterDataLifecycleQosPolicy;
#define DDS_WriterDataLifecycleQosPolicy_INITIALIZER \
    { DDS_BOOLEAN_TRUE }

typedef struct DDS_ReaderDataLifecycleQosPolicy {
    DDS_Duration_t autopurge_nowriter_samples_delay;
    DDS_Duration_t autopurge_disposed_samples_delay;
} DDS_ReaderDataLifecycleQosPolicy;
#define DDS_ReaderDataLifecycleQosPolicy_INITIALIZER \
    { DDS_QOS_POLICY_DURATION_INFINITE, DDS_QOS_POLICY_DURATION_INFINITE }

typedef struct DDS_TimeBasedFilterQosPolicy {
    DDS_Duration_t minimum_separation;
} DDS_TimeBasedFilterQosPolicy;
#define DDS_TimeBasedFilterQosPolicy_INITIALIZER \
    { DDS_QOS_POLICY_DURATION_ZERO }

typedef struct DDS_PresentationQosPolicy {
    DDS_PresentationQosPolicyAccessScopeKind access_scope;
    DDS_Boolean coherent_access;
    DDS_Boolean ordered_access;
} DDS_PresentationQosPolicy;
#define DDS_PresentationQosPolicy_INITIALIZER \
    { DDS_INSTANCE_PRESENTATION_QOS, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE }

typedef struct DDS_EntityFactoryQosPolicy {
    DDS_Boolean autoenable_created_entities;
} DDS_EntityFactoryQosPolicy;
#define DDS_EntityFactoryQosPolicy_INITIALIZER \
    { DDS_BOOLEAN_TRUE }

typedef struct DDS_ServiceQosPolicy {
    DDS_Long kind; /* 0 or 1, carried to the presentation layer as it is */
} DDS_ServiceQosPolicy;
#define DDS_ServiceQosPolicy_INITIALIZER \
    { 0 }

/* ---- defaults: the initializer values, written without an argument check ---- */

void DDS_HistoryQosPolicy_get_default(DDS_HistoryQosPolicy *self);
void DDS_DestinationOrderQosPolicy_get_default(DDS_DestinationOrderQosPolicy *self);
void DDS_ReliabilityQosPolicy_get_default(DDS_ReliabilityQosPolicy *self);
void DDS_LivelinessQosPolicy_get_default(DDS_LivelinessQosPolicy *self);
void DDS_DurabilityServiceQosPolicy_get_default(DDS_DurabilityServiceQosPolicy *self);
void DDS_DurabilityQosPolicy_get_default(DDS_DurabilityQosPolicy *self);
void DDS_PresentationQosPolicy_get_default(DDS_PresentationQosPolicy *self);
void DDS_TimeBasedFilterQosPolicy_get_default(DDS_TimeBasedFilterQosPolicy *self);
void DDS_OwnershipQosPolicy_get_default(DDS_OwnershipQosPolicy *self);

/* ---- bounds: TRUE when every field is within them; the first field outside is logged ---- */

DDS_Boolean DDS_HistoryQosPolicy_is_consistentI(const DDS_HistoryQosPolicy *self);
DDS_Boolean DDS_ReliabilityQosPolicy_is_consistentI(const DDS_ReliabilityQosPolicy *self);
DDS_Boolean DDS_LivelinessQosPolicy_is_consistentI(const DDS_LivelinessQosPolicy *self);
DDS_Boolean DDS_DeadlineQosPolicy_is_consistentI(const DDS_DeadlineQosPolicy *self);
DDS_Boolean DDS_LifespanQosPolicy_is_consistentI(const DDS_LifespanQosPolicy *self);
DDS_Boolean DDS_TimeBasedFilterQosPolicy_is_consistentI(const DDS_TimeBasedFilterQosPolicy *self);
DDS_Boolean DDS_OwnershipStrengthQosPolicy_is_consistentI(const DDS_OwnershipStrengthQosPolicy *self);
DDS_Boolean DDS_ReaderDataLifecycleQosPolicy_is_consistentI(const DDS_ReaderDataLifecycleQosPolicy *self);

/* ---- type support: what the application hands its type plug-in through an entity's QoS ---- */

typedef struct DDS_TypeSupportQosPolicy {
    void *plugin_data; /* handed to the type plug-in as it is; never freed here */
} DDS_TypeSupportQosPolicy;
#define DDS_TypeSupportQosPolicy_INITIALIZER \
    { NULL }

#ifdef __cplusplus
}
#endif
