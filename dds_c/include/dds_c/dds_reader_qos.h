#pragma once
/* The QoS of a data reader: the standard policies it shares with topics and writers, its own
 * resource limits, its protocol settings (how its reliable side answers heartbeats and asks for
 * repairs), its transports and its properties. The participant keeps a default reader QoS that
 * readers created without one copy; the built-in readers start from the same values.
 *
 * The record owns its user data, the four transport lists and the property list: initialize it
 * before use (or give it DDS_DataReaderQos_INITIALIZER), copy into an initialized record, and
 * finalize it afterwards. A reader QoS starts best-effort.
 *
 * The consistency checks name the first rule they find broken as a warning and answer
 * DDS_BOOLEAN_FALSE; the entity operation that asked then refuses the QoS. The conversions to and
 * from the presentation layer's reader property are internal to the library. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_data_qos.h"
#include "dds_c/dds_discovery_config_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_qos_policy.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/dds_transport_qos.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DDS_DomainParticipantResourceLimitsQosPolicy;
struct DDS_TopicQos;

/* ---- type support: what the type's plug-in gives every reader and writer of the type ---- */

/* Shared with the data writer and participant QoS: whichever header comes first declares it. */
/* The reliable reader protocol (DDS_RtpsReliableReaderProtocol_t, how a reliable reader answers
 * heartbeats and asks for repairs) and the limits of a discovery reader
 * (DDS_BuiltinTopicReaderResourceLimits_t) are shared with the discovery configuration and
 * declared with it, their checks and the built-in readers' defaults too. */

/* ---- reader protocol ---- */

typedef struct DDS_DataReaderProtocolQosPolicy {
    DDS_GUID_t virtual_guid; /* all zero: the reader's own GUID */
    DDS_UnsignedLong rtps_object_id;
    DDS_Boolean expects_inline_qos;
    DDS_Boolean disable_positive_acks;
    DDS_Boolean propagate_dispose_of_unregistered_instances;
    DDS_RtpsReliableReaderProtocol_t rtps_reliable_reader;
    DDS_Boolean vendor_specific_entity;
} DDS_DataReaderProtocolQosPolicy;

#define DDS_DataReaderProtocolQosPolicy_INITIALIZER                         \
    {                                                                       \
        {{0}}, 0u, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE, \
            DDS_RtpsReliableReaderProtocol_t_INITIALIZER, DDS_BOOLEAN_FALSE \
    }

DDS_Boolean DDS_DataReaderProtocolQosPolicy_is_consistentI(const DDS_DataReaderProtocolQosPolicy *self);

/* ---- reader resource limits ---- */

/* max_total_instances: the resource limits' max_instances decides. */
#define DDS_AUTO_MAX_TOTAL_INSTANCES 0

typedef struct DDS_DataReaderResourceLimitsQosPolicy {
    DDS_Long max_remote_writers; /* -1 unlimited, as every max_ below that accepts it */
    DDS_Long max_remote_writers_per_instance;
    DDS_Long max_samples_per_remote_writer;
    DDS_Long max_infos;
    DDS_Long initial_remote_writers;
    DDS_Long initial_remote_writers_per_instance;
    DDS_Long initial_infos;
    DDS_Long initial_outstanding_reads;
    DDS_Long max_outstanding_reads;
    DDS_Long max_samples_per_read;
    DDS_Boolean disable_fragmentation_support;
    DDS_Long max_fragmented_samples;
    DDS_Long initial_fragmented_samples;
    DDS_Long max_fragmented_samples_per_remote_writer;
    DDS_Long max_fragments_per_sample;
    DDS_Boolean dynamically_allocate_fragmented_samples;
    DDS_Long max_total_instances; /* -1 unlimited, 0 DDS_AUTO_MAX_TOTAL_INSTANCES */
    DDS_Long max_remote_virtual_writers_per_instance;
    DDS_Long initial_remote_virtual_writers_per_instance;
    DDS_Long max_query_condition_filters;
} DDS_DataReaderResourceLimitsQosPolicy;

#define DDS_DataReaderResourceLimitsQosPolicy_INITIALIZER                                                    \
    {                                                                                                        \
        DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED, 2, 2, 32, 2, \
            DDS_LENGTH_UNLIMITED, 1024, DDS_BOOLEAN_FALSE, 1024, 4, 256, 512, DDS_BOOLEAN_FALSE,             \
            DDS_AUTO_MAX_TOTAL_INSTANCES, DDS_LENGTH_UNLIMITED, 2, 4                                         \
    }

DDS_Boolean DDS_DataReaderResourceLimitsQosPolicy_is_consistentI(
    const DDS_DataReaderResourceLimitsQosPolicy *self);

/* ---- the data reader QoS ---- */

typedef struct DDS_DataReaderQos {
    DDS_DurabilityQosPolicy durability;
    DDS_DeadlineQosPolicy deadline;
    DDS_LatencyBudgetQosPolicy latency_budget;
    DDS_LivelinessQosPolicy liveliness;
    DDS_ReliabilityQosPolicy reliability;
    DDS_DestinationOrderQosPolicy destination_order;
    DDS_HistoryQosPolicy history;
    DDS_ResourceLimitsQosPolicy resource_limits;
    DDS_UserDataQosPolicy user_data;
    DDS_OwnershipQosPolicy ownership;
    DDS_TimeBasedFilterQosPolicy time_based_filter;
    DDS_ReaderDataLifecycleQosPolicy reader_data_lifecycle;
    DDS_DataReaderResourceLimitsQosPolicy reader_resource_limits;
    DDS_DataReaderProtocolQosPolicy protocol;
    DDS_TransportSelectionQosPolicy transport_selection;
    DDS_TransportUnicastQosPolicy unicast;
    DDS_TransportMulticastQosPolicy multicast;
    DDS_TransportEncapsulationQosPolicy encapsulation;
    DDS_PropertyQosPolicy property;
    DDS_ServiceQosPolicy service;
    DDS_TypeSupportQosPolicy type_support;
} DDS_DataReaderQos;

#define DDS_DataReaderQos_INITIALIZER                                                                       \
    {                                                                                                       \
        DDS_DurabilityQosPolicy_INITIALIZER, DDS_DeadlineQosPolicy_INITIALIZER,                             \
            DDS_LatencyBudgetQosPolicy_INITIALIZER, DDS_LivelinessQosPolicy_INITIALIZER,                    \
            DDS_ReliabilityQosPolicy_INITIALIZER, DDS_DestinationOrderQosPolicy_INITIALIZER,                \
            DDS_HistoryQosPolicy_INITIALIZER, DDS_ResourceLimitsQosPolicy_INITIALIZER,                      \
            DDS_UserDataQosPolicy_INITIALIZER, DDS_OwnershipQosPolicy_INITIALIZER,                          \
            DDS_TimeBasedFilterQosPolicy_INITIALIZER, DDS_ReaderDataLifecycleQosPolicy_INITIALIZER,         \
            DDS_DataReaderResourceLimitsQosPolicy_INITIALIZER, DDS_DataReaderProtocolQosPolicy_INITIALIZER, \
            DDS_TransportSelectionQosPolicy_INITIALIZER, DDS_TransportUnicastQosPolicy_INITIALIZER,         \
            DDS_TransportMulticastQosPolicy_INITIALIZER, DDS_TransportEncapsulationQosPolicy_INITIALIZER,   \
            {DDS_SEQUENCE_INITIALIZER}, DDS_ServiceQosPolicy_INITIALIZER,                                   \
            DDS_TypeSupportQosPolicy_INITIALIZER                                                            \
    }

/* The initial values with every owned member empty and owned. 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_DataReaderQos_initialize(DDS_DataReaderQos *self);
/* The same values, written over a record that holds no buffers: the sequence headers become
 * empty without their buffers being freed. */
void DDS_DataReaderQos_get_defaultI(DDS_DataReaderQos *self);
/* Deep copy of from into the initialized self. 0 OK; 3 for a NULL argument; 1 when a member could
 * not be copied (named in the log): the members before it hold their new values. */
DDS_ReturnCode_t DDS_DataReaderQos_copy(DDS_DataReaderQos *self, const DDS_DataReaderQos *from);
/* Frees what the record owns. 0 OK, 3 for NULL, or the failure of a member that would not let
 * go of a buffer lent to it (the other members are released all the same). */
DDS_ReturnCode_t DDS_DataReaderQos_finalize(DDS_DataReaderQos *self);
/* TRUE when both records hold the same settings (two NULLs are equal). The transport lists are
 * compared last, by their own equality, which logs a difference as an attempt to change an
 * immutable policy: they cannot change once the reader is enabled. */
DDS_Boolean DDS_DataReaderQos_equals(const DDS_DataReaderQos *left, const DDS_DataReaderQos *right);
/* Takes the topic-level policies (durability to resource limits, and ownership) from a topic QoS. */
void DDS_DataReaderQos_copy_from_topic_qosI(DDS_DataReaderQos *self, const struct DDS_TopicQos *topic_qos);
/* Every rule of a reader QoS against the resource limits of the participant that will hold it
 * (NULL: refused as a missing participant). */
DDS_Boolean DDS_DataReaderQos_is_consistentI(
    const DDS_DataReaderQos *qos, const struct DDS_DomainParticipantResourceLimitsQosPolicy *participant);

#ifdef __cplusplus
}
#endif
