#pragma once
/* Status bits, QoS policy ids, incompatible-QoS counts, instance handles and the exclusive-area
 * record of the C API, with the small operations that compare them. C99 and C++.
 *
 * The conversions to and from the presentation layer's forms (its return codes, clock times,
 * listener masks and policy numbering) take presentation-layer types and are internal to the
 * library. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_sequence.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status bits (DDS_StatusMask) ---- */

/* The DDS standard's status kinds, with the standard's values. */
#define DDS_INCONSISTENT_TOPIC_STATUS 0x00000001u
#define DDS_OFFERED_DEADLINE_MISSED_STATUS 0x00000002u
#define DDS_REQUESTED_DEADLINE_MISSED_STATUS 0x00000004u
#define DDS_OFFERED_INCOMPATIBLE_QOS_STATUS 0x00000020u
#define DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS 0x00000040u
#define DDS_SAMPLE_LOST_STATUS 0x00000080u
#define DDS_SAMPLE_REJECTED_STATUS 0x00000100u
#define DDS_DATA_ON_READERS_STATUS 0x00000200u
#define DDS_DATA_AVAILABLE_STATUS 0x00000400u
#define DDS_LIVELINESS_LOST_STATUS 0x00000800u
#define DDS_LIVELINESS_CHANGED_STATUS 0x00001000u
#define DDS_PUBLICATION_MATCHED_STATUS 0x00002000u
#define DDS_SUBSCRIPTION_MATCHED_STATUS 0x00004000u
/* This middleware's own statuses. Bits 0x40000000 and 0x80000000 are carried to and from the
 * presentation layer but no event of this system raises them. */
#define DDS_DATA_WRITER_INSTANCE_REPLACED_STATUS 0x00800000u
#define DDS_RELIABLE_WRITER_CACHE_CHANGED_STATUS 0x01000000u
#define DDS_RELIABLE_READER_ACTIVITY_CHANGED_STATUS 0x02000000u

#define DDS_STATUS_MASK_NONE ((DDS_StatusMask)0u)
#define DDS_STATUS_MASK_ALL ((DDS_StatusMask)0xFFFFFFFFu)

/* ---- QoS policy ids (DDS_QosPolicyId_t) ---- */

/* The DDS standard's policy ids. */
#define DDS_INVALID_QOS_POLICY_ID 0
#define DDS_USERDATA_QOS_POLICY_ID 1
#define DDS_DURABILITY_QOS_POLICY_ID 2
#define DDS_PRESENTATION_QOS_POLICY_ID 3
#define DDS_DEADLINE_QOS_POLICY_ID 4
#define DDS_LATENCYBUDGET_QOS_POLICY_ID 5
#define DDS_OWNERSHIP_QOS_POLICY_ID 6
#define DDS_OWNERSHIPSTRENGTH_QOS_POLICY_ID 7
#define DDS_LIVELINESS_QOS_POLICY_ID 8
#define DDS_TIMEBASEDFILTER_QOS_POLICY_ID 9
#define DDS_PARTITION_QOS_POLICY_ID 10
#define DDS_RELIABILITY_QOS_POLICY_ID 11
#define DDS_DESTINATIONORDER_QOS_POLICY_ID 12
#define DDS_HISTORY_QOS_POLICY_ID 13
#define DDS_RESOURCELIMITS_QOS_POLICY_ID 14
#define DDS_ENTITYFACTORY_QOS_POLICY_ID 15
#define DDS_WRITERDATALIFECYCLE_QOS_POLICY_ID 16
#define DDS_READERDATALIFECYCLE_QOS_POLICY_ID 17
#define DDS_TOPICDATA_QOS_POLICY_ID 18
#define DDS_GROUPDATA_QOS_POLICY_ID 19
#define DDS_TRANSPORTPRIORITY_QOS_POLICY_ID 20
#define DDS_LIFESPAN_QOS_POLICY_ID 21
#define DDS_DURABILITYSERVICE_QOS_POLICY_ID 22
/* The DDS-XTypes standard's. */
#define DDS_DATAREPRESENTATION_QOS_POLICY_ID 23
/* This middleware's own policies that an incompatible-QoS status can name (above 1000). */
#define DDS_PUBLISHMODE_QOS_POLICY_ID 1021
#define DDS_ASYNCHRONOUSPUBLISHER_QOS_POLICY_ID 1022
#define DDS_BATCH_QOS_POLICY_ID 1026
#define DDS_MULTICHANNEL_QOS_POLICY_ID 1028

/* One entry of an incompatible-QoS status: how many times the policy was found incompatible. */
typedef struct DDS_QosPolicyCount {
    DDS_QosPolicyId_t policy_id;
    DDS_Long count;
} DDS_QosPolicyCount;

DDS_SEQUENCE_DECLARE(DDS_QosPolicyCountSeq, DDS_QosPolicyCount);

/* ---- durations ---- */

/* -1, 0 or 1. Every infinite duration (either field 0x7fffffff) is equal to every other and
 * larger than every finite one; finite ones compare by signed seconds, then nanoseconds. */
int DDS_Duration_compare(const DDS_Duration_t *a, const DDS_Duration_t *b);

/* ---- instance handles ---- */

/* The handle that names nothing: sixteen zero octets, length 16, not valid. */
extern const DDS_InstanceHandle_t DDS_HANDLE_NIL;

/* TRUE when the is_valid words and the lengths are equal and so are the first length octets of
 * the values; octets beyond length do not matter. */
DDS_Boolean DDS_InstanceHandle_equals(const DDS_InstanceHandle_t *a, const DDS_InstanceHandle_t *b);

DDS_SEQUENCE_DECLARE(DDS_InstanceHandleSeq, DDS_InstanceHandle_t);

/* ---- exclusive-area policy ---- */

/* Whether an entity shares its participant's exclusive area, and the level of its own area
 * (-1: the participant chooses). Immutable once the entity exists. */
typedef struct DDS_ExclusiveAreaQosPolicy {
    DDS_Boolean use_shared_exclusive_area;
    DDS_Long level;
} DDS_ExclusiveAreaQosPolicy;

/* The default {FALSE, -1}; returns policy. */
DDS_ExclusiveAreaQosPolicy *DDS_BooleanLong_initializeI(DDS_ExclusiveAreaQosPolicy *policy);
/* Two NULLs are equal, one NULL is not; otherwise both fields must be equal. */
DDS_Boolean DDS_LongPair_equalsI(const DDS_ExclusiveAreaQosPolicy *a, const DDS_ExclusiveAreaQosPolicy *b);

#ifdef __cplusplus
}
#endif
