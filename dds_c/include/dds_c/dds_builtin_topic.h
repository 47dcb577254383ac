#pragma once
/* The sample type of the built-in topic "DCPSTopic": a topic known to the domain, keyed by the
 * topic's GUID. Discovery delivers no topic samples to the built-in reader; the record serves the
 * participant's lookup of discovered topic data, which fills a caller's record.
 *
 * name and type_name, when set, are DDS strings with room for 255 characters: initialize leaves
 * them NULL, the pooled samples of the built-in reader and copy into a NULL name allocate that
 * room, and copy refuses a longer name. finalize frees them. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_builtin_topic_key.h"
#include "dds_c/dds_data_qos.h"
#include "dds_c/dds_qos_policy.h"
#include "dds_c/dds_sequence.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Characters a topic or type name of the record may hold. */
#define DDS_TOPIC_BUILTIN_TOPIC_NAME_MAX_LENGTH 255

typedef struct DDS_TopicBuiltinTopicData {
    DDS_BuiltinTopicKey_t key; /* the topic's GUID */
    char *name;
    char *type_name;
    DDS_DurabilityQosPolicy durability;
    DDS_DurabilityServiceQosPolicy durability_service;
    DDS_DeadlineQosPolicy deadline;
    DDS_LatencyBudgetQosPolicy latency_budget;
    DDS_LivelinessQosPolicy liveliness;
    DDS_ReliabilityQosPolicy reliability;
    DDS_TransportPriorityQosPolicy transport_priority;
    DDS_LifespanQosPolicy lifespan;
    DDS_DestinationOrderQosPolicy destination_order;
    DDS_HistoryQosPolicy history;
    DDS_ResourceLimitsQosPolicy resource_limits;
    DDS_OwnershipQosPolicy ownership;
    DDS_TopicDataQosPolicy topic_data;
} DDS_TopicBuiltinTopicData;

/* Zero key, NULL names, every policy at its default, empty topic data. A NULL sample is
 * logged. */
void DDS_TopicBuiltinTopicData_initialize(DDS_TopicBuiltinTopicData *self);
/* Frees the names (NULL afterwards) and the topic data. A NULL sample is logged. */
void DDS_TopicBuiltinTopicData_finalize(DDS_TopicBuiltinTopicData *self);
/* Deep copy into an initialized record; a NULL source name makes the destination's NULL. self,
 * or NULL when an argument is NULL or a member cannot be copied. */
DDS_TopicBuiltinTopicData *DDS_TopicBuiltinTopicData_copy(DDS_TopicBuiltinTopicData *self,
                                                          const DDS_TopicBuiltinTopicData *src);

/* Samples of the built-in topic reader (elements initialized, copied and finalized with the
 * functions above). */
DDS_SEQUENCE_DECLARE(DDS_TopicBuiltinTopicDataSeq, DDS_TopicBuiltinTopicData);

#ifdef __cplusplus
}
#endif
