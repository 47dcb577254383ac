#pragma once
/* The sample of the built-in topic "DCPSPublication": one per data writer that discovery found,
 * keyed by the writer's GUID. A data reader also returns it for a matched writer, and the
 * participant for a discovered publication.
 *
 * A record filled by the built-in reader points into buffers that the reader's pools lend
 * (names, data, partitions, type code, locators, filters); the reader takes them back when the
 * sample is returned. A record of the application owns everything it holds. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_builtin_participant.h" /* the protocol version and vendor id */
#include "dds_c/dds_builtin_topic_key.h"
#include "dds_c/dds_data_qos.h"
#include "dds_c/dds_filter_property.h"
#include "dds_c/dds_locator.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_qos_policy.h"
#include "dds_c/dds_registry.h"
#include "dds_c/dds_sequence.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DDS_TypeCode;

typedef struct DDS_PublicationBuiltinTopicData {
    DDS_BuiltinTopicKey_t key;             /* the writer's GUID */
    DDS_BuiltinTopicKey_t participant_key; /* its participant's GUID */
    char *topic_name;
    char *type_name;
    DDS_Long type_max_size_serialized; /* largest serialized sample the writer announces */
    DDS_DurabilityQosPolicy durability;
    DDS_DurabilityServiceQosPolicy durability_service;
    DDS_DeadlineQosPolicy deadline;
    DDS_LatencyBudgetQosPolicy latency_budget;
    DDS_LivelinessQosPolicy liveliness;
    DDS_ReliabilityQosPolicy reliability;
    DDS_LifespanQosPolicy lifespan;
    DDS_UserDataQosPolicy user_data;
    DDS_OwnershipQosPolicy ownership;
    DDS_OwnershipStrengthQosPolicy ownership_strength;
    DDS_DestinationOrderQosPolicy destination_order;
    DDS_PresentationQosPolicy presentation; /* of the publisher */
    DDS_PartitionQosPolicy partition;       /* of the publisher */
    DDS_TopicDataQosPolicy topic_data;
    DDS_GroupDataQosPolicy group_data; /* of the publisher */
    struct DDS_TypeCode *type_code;    /* the writer's type when it announced one, else NULL */
    DDS_BuiltinTopicKey_t publisher_key;
    DDS_PropertyQosPolicy property;  /* the properties the writer propagates */
    DDS_LocatorSeq unicast_locators; /* the writer's own; empty when it uses its participant's */
    DDS_GUID_t virtual_guid;
    DDS_ServiceQosPolicy service;
    DDS_ProtocolVersion_t protocol_version;
    DDS_VendorId_t vendor_id;
    DDS_ProductVersion_t product_version;
    DDS_LocatorFilterQosPolicy locator_filter;
    DDS_Boolean disable_positive_acks;
    DDS_Long send_queue_size;
    /* The discovery data held a parameter that could not be interpreted. */
    DDS_Boolean has_unknown_parameters;
} DDS_PublicationBuiltinTopicData;

/* Built-in topic data only ever travels on loan from a built-in reader: the family has the
 * three operations a loan needs, with the behaviour of every sequence. */
typedef struct DDS_PublicationBuiltinTopicDataSeq {
    DDS_SEQUENCE_FIELDS(DDS_PublicationBuiltinTopicData);
} DDS_PublicationBuiltinTopicDataSeq;

DDS_Boolean DDS_PublicationBuiltinTopicDataSeq_set_length(DDS_PublicationBuiltinTopicDataSeq *self,
                                                          DDS_Long new_length);
DDS_Boolean DDS_PublicationBuiltinTopicDataSeq_loan_discontiguous(DDS_PublicationBuiltinTopicDataSeq *self,
                                                                  DDS_PublicationBuiltinTopicData **buffer,
                                                                  DDS_Long new_length, DDS_Long new_max);
DDS_Boolean DDS_PublicationBuiltinTopicDataSeq_unloan(DDS_PublicationBuiltinTopicDataSeq *self);

/* The initial values: every policy at its default, no names, no type code, empty lists. */
void DDS_PublicationBuiltinTopicData_initialize(DDS_PublicationBuiltinTopicData *self);
/* Releases what the record owns (names, lists, type code) and leaves it initialized-empty. A
 * record filled by a built-in reader goes back to it instead. */
void DDS_PublicationBuiltinTopicData_finalize(DDS_PublicationBuiltinTopicData *self);
/* Deep copy. The names are copied into self's own name buffers (a record made by
 * DDS_PublicationBuiltinTopicData_initialize has none, and the copy is then refused). self, or
 * NULL on failure. */
DDS_PublicationBuiltinTopicData *DDS_PublicationBuiltinTopicData_copy(
    DDS_PublicationBuiltinTopicData *self, const DDS_PublicationBuiltinTopicData *src);

#ifdef __cplusplus
}
#endif
