#pragma once
/* The opaque data policies (user data of participants, writers and readers; group data of
 * publishers and subscribers; topic data of topics), the partition of publishers and
 * subscribers, the participant's entity name and the resource limits of topics, writers and
 * readers, with the resource limits' check against the history depth, and the asynchronous
 * publisher policy of a publisher (the threads that publish and flush batches for its writers).
 *
 * The data and partition policies own their sequences: initialize them before use and finalize
 * them after. The entity name starts as a pointer to the constant placeholder "[ENTITY]", which
 * is never freed or written; any other name is an owned DDS string of at most 255 characters.
 *
 * Consistency checks log the first rule they find broken as a warning and answer
 * DDS_BOOLEAN_FALSE, so the entity operation that asked refuses the QoS. The conversions to and
 * from the presentation layer's forms are internal to the library. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_qos_policy.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/dds_thread_qos.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- user, group and topic data: opaque octets, empty by default ---- */

typedef struct DDS_UserDataQosPolicy {
    struct DDS_OctetSeq value;
} DDS_UserDataQosPolicy;

typedef struct DDS_GroupDataQosPolicy {
    struct DDS_OctetSeq value;
} DDS_GroupDataQosPolicy;

typedef struct DDS_TopicDataQosPolicy {
    struct DDS_OctetSeq value;
} DDS_TopicDataQosPolicy;

#define DDS_UserDataQosPolicy_INITIALIZER \
    { DDS_SEQUENCE_INITIALIZER }
#define DDS_GroupDataQosPolicy_INITIALIZER \
    { DDS_SEQUENCE_INITIALIZER }
#define DDS_TopicDataQosPolicy_INITIALIZER \
    { DDS_SEQUENCE_INITIALIZER }

/* An empty owned sequence: TRUE, or FALSE for NULL. */
DDS_Boolean DDS_UserDataQosPolicy_initialize(DDS_UserDataQosPolicy *self);
DDS_Boolean DDS_GroupDataQosPolicy_initialize(DDS_GroupDataQosPolicy *self);
DDS_Boolean DDS_TopicDataQosPolicy_initialize(DDS_TopicDataQosPolicy *self);

/* Releases the octets (maximum 0). 0 OK, 3 for NULL, 1 when the sequence would not let go of its
 * buffer (a loan). */
DDS_ReturnCode_t DDS_UserDataQosPolicy_finalize(DDS_UserDataQosPolicy *self);
DDS_ReturnCode_t DDS_GroupDataQosPolicy_finalize(DDS_GroupDataQosPolicy *self);
DDS_ReturnCode_t DDS_TopicDataQosPolicy_finalize(DDS_TopicDataQosPolicy *self);
/* The user data finalize, for the built-in topic data's finalizers. */
DDS_ReturnCode_t DDS_UserDataQosPolicy_finalizeI(DDS_UserDataQosPolicy *self);

/* Octet-sequence copy into an initialized policy; self, or NULL. */
DDS_UserDataQosPolicy *DDS_UserDataQosPolicy_copy(DDS_UserDataQosPolicy *self,
                                                  const DDS_UserDataQosPolicy *src);
DDS_GroupDataQosPolicy *DDS_GroupDataQosPolicy_copy(DDS_GroupDataQosPolicy *self,
                                                    const DDS_GroupDataQosPolicy *src);
DDS_TopicDataQosPolicy *DDS_TopicDataQosPolicy_copy(DDS_TopicDataQosPolicy *self,
                                                    const DDS_TopicDataQosPolicy *src);

/* ---- partition: the names of the partitions the entity belongs to, empty by default ---- */

typedef struct DDS_PartitionQosPolicy {
    struct DDS_StringSeq name; /* no name may contain ',' */
} DDS_PartitionQosPolicy;

#define DDS_PartitionQosPolicy_INITIALIZER \
    { DDS_SEQUENCE_INITIALIZER }

/* An empty owned list. 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_PartitionQosPolicy_initialize(DDS_PartitionQosPolicy *self);
/* Frees the names and the list. 0 OK, 3 for NULL, 1 for a loaned list. */
DDS_ReturnCode_t DDS_PartitionQosPolicy_finalize(DDS_PartitionQosPolicy *self);
/* Deep copy into an initialized policy; self, or NULL. */
DDS_PartitionQosPolicy *DDS_PartitionQosPolicy_copy(DDS_PartitionQosPolicy *self,
                                                    const DDS_PartitionQosPolicy *from);
/* TRUE when there are at most max_partitions names, none NULL or holding ',', and the names
 * with one octet each for their separator hold at most max_cumulative_characters. */
DDS_Boolean DDS_PartitionQosPolicy_is_consistent(const DDS_PartitionQosPolicy *self, DDS_Long max_partitions,
                                                 DDS_Long max_cumulative_characters);

/* ---- entity name: the participant's name ---- */

typedef struct DDS_EntityNameQosPolicy {
    char *name; /* the placeholder, an owned string, or NULL */
} DDS_EntityNameQosPolicy;

/* The placeholder a policy holds until it is given a name. */
extern const char DDS_ENTITY_NAME_QOS_POLICY_PLACEHOLDER[];
#define DDS_ENTITY_NAME_QOS_POLICY_NAME_MAX_LENGTH 255

#define DDS_EntityNameQosPolicy_INITIALIZER \
    { (char *)DDS_ENTITY_NAME_QOS_POLICY_PLACEHOLDER }

/* The placeholder. 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_EntityNameQosPolicy_initialize(DDS_EntityNameQosPolicy *self);
/* Frees an owned name (the placeholder is spared); the name becomes NULL. 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_EntityNameQosPolicy_finalize(DDS_EntityNameQosPolicy *self);
/* The finalize of the built-in topic data, whose names are always owned. */
DDS_ReturnCode_t DDS_EntityNameQosPolicy_finalizeI(DDS_EntityNameQosPolicy *self);
/* Makes self's name a copy of from's (a NULL source frees it); the placeholder is dropped, never
 * freed. self, or NULL for a NULL argument or when the copy cannot be allocated. */
DDS_EntityNameQosPolicy *DDS_EntityNameQosPolicy_copy(DDS_EntityNameQosPolicy *self,
                                                      const DDS_EntityNameQosPolicy *from);
/* Copies from's name into self's existing owned buffer, which must hold 256 octets. 0, or 1 when
 * self has no owned buffer or the name is longer than 255 characters. A NULL source empties an
 * owned buffer. */
int DDS_EntityNameQosPolicy_copy_no_allocI(DDS_EntityNameQosPolicy *self,
                                           const DDS_EntityNameQosPolicy *from);
/* FALSE only for a name longer than 255 characters (nothing is logged). */
DDS_Boolean DDS_EntityNameQosPolicy_is_consistentI(const DDS_EntityNameQosPolicy *self);

/* ---- asynchronous publisher ---- */

/* How a batch flush waits for the writer it flushes. */
typedef DDS_Long DDS_ThreadBlockingKind;
enum { DDS_SEMAPHORE_BLOCKING_KIND = 0, DDS_SPIN_BLOCKING_KIND = 1 };

typedef struct DDS_AsynchronousPublisherQosPolicy {
    DDS_Long disable_asynchronous_write; /* a boolean */
    DDS_ThreadSettings_t thread;         /* the asynchronous publishing thread */
    DDS_Long disable_asynchronous_batch; /* a boolean */
    DDS_ThreadSettings_t asynchronous_batch_thread;
    DDS_ThreadBlockingKind asynchronous_batch_blocking_kind;
} DDS_AsynchronousPublisherQosPolicy;

#define DDS_AsynchronousPublisherQosPolicy_INITIALIZER                          \
    {                                                                           \
        DDS_BOOLEAN_FALSE, DDS_ThreadSettings_t_INITIALIZER, DDS_BOOLEAN_FALSE, \
            DDS_ThreadSettings_t_INITIALIZER, DDS_SEMAPHORE_BLOCKING_KIND       \
    }

/* The initial values (both threads with initial settings). 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_AsynchronousPublisherQosPolicy_initialize(DDS_AsynchronousPublisherQosPolicy *self);
/* Finalizes both thread settings. 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_AsynchronousPublisherQosPolicy_finalize(DDS_AsynchronousPublisherQosPolicy *self);

/* ---- resource limits: -1 is unlimited wherever a maximum or the bucket count accepts it ---- */

typedef struct DDS_ResourceLimitsQosPolicy {
    DDS_Long max_samples;
    DDS_Long max_instances;
    DDS_Long max_samples_per_instance;
    DDS_Long initial_samples;
    DDS_Long initial_instances;
    DDS_Long instance_hash_buckets;
} DDS_ResourceLimitsQosPolicy;

#define DDS_ResourceLimitsQosPolicy_INITIALIZER \
    { DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED, 32, 32, 1 }

void DDS_ResourceLimitsQosPolicy_get_default(DDS_ResourceLimitsQosPolicy *self);
/* Bounds of each field and the orders between them. */
DDS_Boolean DDS_ResourceLimitsQosPolicy_is_consistentI(const DDS_ResourceLimitsQosPolicy *self);
/* Whether the history's depth fits: in max_samples_per_instance, or, when that is unlimited, in
 * max_samples. The history kind is not consulted. */
DDS_Boolean DDS_ResourceLimitsQosPolicy_is_consistent_w_historyI(const DDS_ResourceLimitsQosPolicy *self,
                                                                 const DDS_HistoryQosPolicy *history);

#ifdef __cplusplus
}
#endif
