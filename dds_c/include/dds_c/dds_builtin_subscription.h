#pragma once
/* The sample of the built-in topic "DCPSSubscription": one per data reader that discovery
 * found, keyed by the reader's GUID. A data writer also returns it for a matched reader, and the
 * participant for a discovered subscription. It mirrors the publication sample with the
 * reader's policies, its multicast locators and its content filter.
 *
 * A record filled by the built-in reader points into buffers that the reader's pools lend; the
 * reader takes them back when the sample is returned. A record of the application owns
 * everything it holds. */

#include "dds_c/dds_builtin_publication.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DDS_SubscriptionBuiltinTopicData {
    DDS_BuiltinTopicKey_t key;             /* the reader's GUID */
    DDS_BuiltinTopicKey_t participant_key; /* its participant's GUID */
    char *topic_name;
    char *type_name;
    DDS_DurabilityQosPolicy durability;
    DDS_DeadlineQosPolicy deadline;
    DDS_LatencyBudgetQosPolicy latency_budget;
    DDS_LivelinessQosPolicy liveliness;
    DDS_ReliabilityQosPolicy reliability;
    DDS_OwnershipQosPolicy ownership;
    DDS_DestinationOrderQosPolicy destination_order;
    DDS_UserDataQosPolicy user_data;
    DDS_TimeBasedFilterQosPolicy time_based_filter;
    DDS_PresentationQosPolicy presentation; /* of the subscriber */
    DDS_PartitionQosPolicy partition;       /* of the subscriber */
    DDS_TopicDataQosPolicy topic_data;
    DDS_GroupDataQosPolicy group_data; /* of the subscriber */
    struct DDS_TypeCode *type_code;    /* the reader's type when it announced one, else NULL */
    DDS_BuiltinTopicKey_t subscriber_key;
    DDS_PropertyQosPolicy property;
    DDS_LocatorSeq unicast_locators; /* the reader's own; empty when it uses its participant's */
    DDS_LocatorSeq multicast_locators;
    DDS_ContentFilterProperty_t content_filter_property; /* the reader's content filter */
    DDS_GUID_t virtual_guid;
    DDS_ServiceQosPolicy service;
    DDS_ProtocolVersion_t protocol_version;
    DDS_VendorId_t vendor_id;
    DDS_ProductVersion_t product_version;
    DDS_Boolean disable_positive_acks;
    DDS_Boolean expects_inline_qos;
    DDS_Long receive_queue_size;
    DDS_Boolean has_unknown_parameters;
} DDS_SubscriptionBuiltinTopicData;

typedef struct DDS_SubscriptionBuiltinTopicDataSeq {
    DDS_SEQUENCE_FIELDS(DDS_SubscriptionBuiltinTopicData);
} DDS_SubscriptionBuiltinTopicDataSeq;

DDS_Boolean DDS_SubscriptionBuiltinTopicDataSeq_set_length(DDS_SubscriptionBuiltinTopicDataSeq *self,
                                                           DDS_Long new_length);
DDS_Boolean DDS_SubscriptionBuiltinTopicDataSeq_loan_discontiguous(DDS_SubscriptionBuiltinTopicDataSeq *self,
                                                                   DDS_SubscriptionBuiltinTopicData **buffer,
                                                                   DDS_Long new_length, DDS_Long new_max);
DDS_Boolean DDS_SubscriptionBuiltinTopicDataSeq_unloan(DDS_SubscriptionBuiltinTopicDataSeq *self);

/* As the publication record's operations. */
void DDS_SubscriptionBuiltinTopicData_initialize(DDS_SubscriptionBuiltinTopicData *self);
void DDS_SubscriptionBuiltinTopicData_finalize(DDS_SubscriptionBuiltinTopicData *self);
DDS_SubscriptionBuiltinTopicData *DDS_SubscriptionBuiltinTopicData_copy(
    DDS_SubscriptionBuiltinTopicData *self, const DDS_SubscriptionBuiltinTopicData *src);

#ifdef __cplusplus
}
#endif
