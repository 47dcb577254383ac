#pragma once
/* The QoS of topics, publishers and subscribers: the records a topic, a publisher and a
 * subscriber hold, and that the participant keeps as the defaults for new ones.
 *
 * Each record owns memory (the topic data; the partition names, the group data and, for a
 * publisher, the CPU lists of its asynchronous threads): initialize it before use, finalize it
 * after, and copy it only into an initialized record. The _INITIALIZER macros give the same
 * values as _initialize and as _get_defaultI; _get_defaultI differs in that it keeps the buffers
 * a record already has and only empties them, so it suits a record that is being reset.
 *
 * The consistency checks take the participant's resource limits, against which the data lengths
 * and the partition are measured; they log the first rule broken as a warning and return
 * DDS_BOOLEAN_FALSE, and the entity operation that asked refuses the QoS. The conversions to and
 * from the presentation layer's forms are internal to the library. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_data_qos.h"
#include "dds_c/dds_qos_policy.h"
#include "dds_c/dds_resource_limits_qos.h"
#include "dds_c/dds_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the policies only these records carry ---- */

/* The exclusive area policy (dds_c/dds_status.h) has no presentation form: entity creation
 * reads it directly. */
#ifndef DDS_ExclusiveAreaQosPolicy_INITIALIZER
#define DDS_ExclusiveAreaQosPolicy_INITIALIZER \
    { DDS_BOOLEAN_FALSE, -1 }
#endif

/* TRUE marks an entity of the middleware's own (left alone when the application's entities are
 * swept away). */
typedef struct DDS_TopicProtocolQosPolicy {
    DDS_Boolean vendor_specific_entity;
} DDS_TopicProtocolQosPolicy;
#define DDS_TopicProtocolQosPolicy_INITIALIZER \
    { DDS_BOOLEAN_FALSE }

typedef struct DDS_PublisherProtocolQosPolicy {
    DDS_Boolean vendor_specific_entity;
} DDS_PublisherProtocolQosPolicy;
#define DDS_PublisherProtocolQosPolicy_INITIALIZER \
    { DDS_BOOLEAN_FALSE }

typedef struct DDS_SubscriberProtocolQosPolicy {
    DDS_Boolean vendor_specific_entity;
} DDS_SubscriberProtocolQosPolicy;
#define DDS_SubscriberProtocolQosPolicy_INITIALIZER \
    { DDS_BOOLEAN_FALSE }

/* ---- the records, members in order ---- */

typedef struct DDS_TopicQos {
    DDS_TopicDataQosPolicy topic_data;
    DDS_DurabilityQosPolicy durability;
    DDS_DurabilityServiceQosPolicy durability_service;
    DDS_DeadlineQosPolicy deadline;
    DDS_LatencyBudgetQosPolicy latency_budget;
    DDS_LivelinessQosPolicy liveliness;
    DDS_ReliabilityQosPolicy reliability;
    DDS_DestinationOrderQosPolicy destination_order;
    DDS_HistoryQosPolicy history;
    DDS_ResourceLimitsQosPolicy resource_limits;
    DDS_TransportPriorityQosPolicy transport_priority;
    DDS_LifespanQosPolicy lifespan;
    DDS_OwnershipQosPolicy ownership;
    DDS_TopicProtocolQosPolicy protocol;
} DDS_TopicQos;

#define DDS_TopicQos_INITIALIZER                                                             \
    {                                                                                        \
        DDS_TopicDataQosPolicy_INITIALIZER, DDS_DurabilityQosPolicy_INITIALIZER,             \
            DDS_DurabilityServiceQosPolicy_INITIALIZER, DDS_DeadlineQosPolicy_INITIALIZER,   \
            DDS_LatencyBudgetQosPolicy_INITIALIZER, DDS_LivelinessQosPolicy_INITIALIZER,     \
            DDS_ReliabilityQosPolicy_INITIALIZER, DDS_DestinationOrderQosPolicy_INITIALIZER, \
            DDS_HistoryQosPolicy_INITIALIZER, DDS_ResourceLimitsQosPolicy_INITIALIZER,       \
            DDS_TransportPriorityQosPolicy_INITIALIZER, DDS_LifespanQosPolicy_INITIALIZER,   \
            DDS_OwnershipQosPolicy_INITIALIZER, DDS_TopicProtocolQosPolicy_INITIALIZER       \
    }

typedef struct DDS_PublisherQos {
    DDS_PresentationQosPolicy presentation;
    DDS_PartitionQosPolicy partition;
    DDS_GroupDataQosPolicy group_data;
    DDS_EntityFactoryQosPolicy entity_factory;
    DDS_AsynchronousPublisherQosPolicy asynchronous_publisher;
    DDS_ExclusiveAreaQosPolicy exclusive_area;
    DDS_PublisherProtocolQosPolicy protocol;
} DDS_PublisherQos;

#define DDS_PublisherQos_INITIALIZER                                                                \
    {                                                                                               \
        DDS_PresentationQosPolicy_INITIALIZER, DDS_PartitionQosPolicy_INITIALIZER,                  \
            DDS_GroupDataQosPolicy_INITIALIZER, DDS_EntityFactoryQosPolicy_INITIALIZER,             \
            DDS_AsynchronousPublisherQosPolicy_INITIALIZER, DDS_ExclusiveAreaQosPolicy_INITIALIZER, \
            DDS_PublisherProtocolQosPolicy_INITIALIZER                                              \
    }

typedef struct DDS_SubscriberQos {
    DDS_PresentationQosPolicy presentation;
    DDS_PartitionQosPolicy partition;
    DDS_GroupDataQosPolicy group_data;
    DDS_EntityFactoryQosPolicy entity_factory;
    DDS_ExclusiveAreaQosPolicy exclusive_area;
    DDS_SubscriberProtocolQosPolicy protocol;
} DDS_SubscriberQos;

#define DDS_SubscriberQos_INITIALIZER                                                           \
    {                                                                                           \
        DDS_PresentationQosPolicy_INITIALIZER, DDS_PartitionQosPolicy_INITIALIZER,              \
            DDS_GroupDataQosPolicy_INITIALIZER, DDS_EntityFactoryQosPolicy_INITIALIZER,         \
            DDS_ExclusiveAreaQosPolicy_INITIALIZER, DDS_SubscriberProtocolQosPolicy_INITIALIZER \
    }

/* ---- operations ----
 * initialize: the initializer values, every sequence empty and owned (whatever the record held
 *   is not freed: use it on a fresh record). DDS_RETCODE_OK, DDS_RETCODE_BAD_PARAMETER for NULL.
 * get_defaultI: the default values written over an initialized record; data buffers are kept
 *   with length 0 and the partition list is emptied without being freed. DDS_RETCODE_OK, or
 *   DDS_RETCODE_ERROR when a length could not be set.
 * copy: a deep copy of from into the initialized self, reusing or growing self's buffers.
 *   DDS_RETCODE_OK; DDS_RETCODE_BAD_PARAMETER for NULL ("out" / "in"); DDS_RETCODE_ERROR when an
 *   owned member could not be copied, which is logged and named. Members before the failing one
 *   hold their new values.
 * finalize: frees what the record owns. DDS_RETCODE_OK, DDS_RETCODE_BAD_PARAMETER for NULL,
 *   DDS_RETCODE_ERROR when a member would not let go of its buffers (a loan).
 * is_consistentI: TRUE, or FALSE after a warning naming the first rule broken; NULL arguments
 *   give FALSE after "Bad parameter". */

DDS_ReturnCode_t DDS_TopicQos_initialize(DDS_TopicQos *self);
DDS_ReturnCode_t DDS_TopicQos_get_defaultI(DDS_TopicQos *self);
DDS_ReturnCode_t DDS_TopicQos_copy(DDS_TopicQos *self, const DDS_TopicQos *from);
DDS_ReturnCode_t DDS_TopicQos_finalize(DDS_TopicQos *self);
DDS_Boolean DDS_TopicQos_is_consistentI(
    const DDS_TopicQos *qos, const DDS_DomainParticipantResourceLimitsQosPolicy *participant_limits);

DDS_ReturnCode_t DDS_PublisherQos_initialize(DDS_PublisherQos *self);
DDS_ReturnCode_t DDS_PublisherQos_get_defaultI(DDS_PublisherQos *self);
DDS_ReturnCode_t DDS_PublisherQos_copy(DDS_PublisherQos *self, const DDS_PublisherQos *from);
DDS_ReturnCode_t DDS_PublisherQos_finalize(DDS_PublisherQos *self);
DDS_Boolean DDS_PublisherQos_is_consistentI(
    const DDS_PublisherQos *qos, const DDS_DomainParticipantResourceLimitsQosPolicy *participant_limits);

DDS_ReturnCode_t DDS_SubscriberQos_initialize(DDS_SubscriberQos *self);
DDS_ReturnCode_t DDS_SubscriberQos_get_defaultI(DDS_SubscriberQos *self);
DDS_ReturnCode_t DDS_SubscriberQos_copy(DDS_SubscriberQos *self, const DDS_SubscriberQos *from);
DDS_ReturnCode_t DDS_SubscriberQos_finalize(DDS_SubscriberQos *self);
DDS_Boolean DDS_SubscriberQos_is_consistentI(
    const DDS_SubscriberQos *qos, const DDS_DomainParticipantResourceLimitsQosPolicy *participant_limits);

#ifdef __cplusplus
}
#endif
