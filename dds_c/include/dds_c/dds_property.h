#pragma once
/* Properties: free-form name/value pairs that configure what has no QoS field of its own
 * (transport plug-ins, the writer history plug-in, discovery details), their sequence, the
 * property QoS policy that holds one, and the helpers that add, find, remove and select
 * properties by name prefix.
 *
 * An owned DDS_PropertySeq owns both strings of every element up to its maximum; elements past
 * the length may still hold strings from earlier use, and the helpers reuse those blocks. A
 * loaned sequence's strings belong to whoever lent the buffer. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_sequence.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DDS_Property_t {
    char *name;
    char *value;
    DDS_Boolean propagate; /* TRUE: sent to remote participants in discovery */
} DDS_Property_t;

DDS_SEQUENCE_DECLARE(DDS_PropertySeq, DDS_Property_t);

/* Copies name, value and flag. A slot whose string is at least as long as the new one is
 * reused in place; a shorter one is freed and the string duplicated. A NULL source string makes
 * the slot NULL (what it held is freed). NULL when a string could not be allocated: the
 * destination keeps its old contents when the name failed, and loses its name when the value
 * failed. */
DDS_Property_t *DDS_Property_t_copy(DDS_Property_t *self, const DDS_Property_t *src);
/* As DDS_Property_t_copy, with prefix cut from the front of the copied name. NULL, with self
 * untouched, when prefix is NULL or src's name does not begin with it (an empty prefix matches
 * every name). */
DDS_Property_t *DDS_Property_t_copy_without_prefixI(DDS_Property_t *self, const DDS_Property_t *src,
                                                    const char *prefix);
/* Frees name and value and clears both pointers. */
void DDS_Property_t_finalize(DDS_Property_t *self);

/* ---- the property QoS policy ---- */

typedef struct DDS_PropertyQosPolicy {
    struct DDS_PropertySeq value;
} DDS_PropertyQosPolicy;

/* Makes value an empty owned sequence. 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_PropertyQosPolicy_initialize(DDS_PropertyQosPolicy *self);
/* Writes the default, an empty owned sequence, without freeing what the record held. */
void DDS_PropertyQosPolicy_det_default(DDS_PropertyQosPolicy *self);
/* Deep copy into an initialized policy; self, or NULL when an argument is NULL or a copy fails. */
DDS_PropertyQosPolicy *DDS_PropertyQosPolicy_copy(DDS_PropertyQosPolicy *self,
                                                  const DDS_PropertyQosPolicy *from);
/* Frees every string and the buffer of an owned sequence; a loaned buffer is only dropped.
 * Either way the policy is empty and owned afterwards. 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_PropertyQosPolicy_finalize(DDS_PropertyQosPolicy *self);
/* DDS_PropertyQosPolicy_finalize, for the built-in topic data's finalizers. */
DDS_ReturnCode_t DDS_PropertyQosPolicy_finalizeI(DDS_PropertyQosPolicy *self);

/* The number of properties, -1 for a NULL policy. */
DDS_Long DDS_PropertyQosPolicyHelper_get_number_of_properties(DDS_PropertyQosPolicy *policy);
/* The property named name (compared byte for byte), or NULL. */
DDS_Property_t *DDS_PropertyQosPolicyHelper_lookup_property(DDS_PropertyQosPolicy *policy, const char *name);
/* Appends a property. 0 OK; 3 for a NULL argument; 4 when the name is already there; 1 when the
 * sequence cannot be lengthened (a full owned sequence grows by ten slots); 5 when a string
 * cannot be allocated. A failed add leaves the length unchanged. */
DDS_ReturnCode_t DDS_PropertyQosPolicyHelper_add_property(DDS_PropertyQosPolicy *policy, const char *name,
                                                          const char *value, DDS_Boolean propagate);
/* Removes the named property, keeping the order of the others. 0 OK; 3 for a NULL argument; 4
 * when the name is absent; 1 when the sequence fails. */
DDS_ReturnCode_t DDS_PropertyQosPolicyHelper_remove_property(DDS_PropertyQosPolicy *policy, const char *name);
/* Copies every property whose name begins with name_prefix into properties, in order. An owned
 * output grows to the policy's maximum; a loaned one keeps its own and gives 5 once full. With no
 * match the output's length is left as it was. 0 OK, 1 ERROR, 3 BAD_PARAMETER. */
DDS_ReturnCode_t DDS_PropertyQosPolicyHelper_get_properties(DDS_PropertyQosPolicy *policy,
                                                            struct DDS_PropertySeq *properties,
                                                            const char *name_prefix);
/* As DDS_PropertyQosPolicyHelper_get_properties, with the prefix cut from each copied name. */
DDS_ReturnCode_t DDS_PropertyQosPolicyHelper_get_properties_without_prefix(DDS_PropertyQosPolicy *policy,
                                                                           struct DDS_PropertySeq *properties,
                                                                           const char *name_prefix);

/* Entity kinds of DDS_PropertyQosPolicy_is_consistentI: the participant's, a reader's, and any
 * other (a writer's) property resource limits. */
#define DDS_PROPERTY_QOS_POLICY_PARTICIPANT_KIND 1
#define DDS_PROPERTY_QOS_POLICY_READER_KIND 5
#define DDS_PROPERTY_QOS_POLICY_WRITER_KIND 6

/* TRUE when the list holds at most listMaximum properties whose names and values (without
 * terminators) hold at most stringMaximum characters in all, and none of them is NULL. */
DDS_Boolean DDS_PropertyQosPolicy_is_consistentI(struct DDS_PropertySeq *properties, DDS_Long entityKind,
                                                 DDS_Long listMaximum, DDS_Long stringMaximum);

#ifdef __cplusplus
}
#endif
