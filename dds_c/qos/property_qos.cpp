// The property QoS policy and its helpers.
//
// The policy owns every string of its sequence, also in the slots past the length: a removed
// property's slot is cleared, and an added one reuses whatever block its slot still holds when it
// is long enough. Adding grows a full owned sequence by ten slots at a time, so a run of adds
// reallocates the buffer once per ten properties rather than once per property.

#include <cstdio>
#include <cstring>

#include "dds_c/dds_property.h"
#include "dds_c/dds_string.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/property_impl.h"
#include "dds_c/types/property_presentation.h"

namespace {

// Slots a full owned sequence gains beyond the one being added.
constexpr DDS_Long DDS_PROPERTY_QOS_POLICY_GROWTH = 10;

// The template is passed by name and its address is taken here, so TEMPLATE must be an lvalue such
// as a DDS_LOG_ constant or a reference to one. The expansion has no closing semicolon: the caller
// supplies it. ARG fills the one string that the template takes.
#define DDSPropertyQos_error(METHOD, TEMPLATE, ARG) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD, &TEMPLATE, ARG)
// Same shape as the error form but at warning level. The policy operations and the consistency
// check report through this one, while the helper operations mostly report errors.
#define DDSPropertyQos_warn(METHOD, TEMPLATE, ARG) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, METHOD, &TEMPLATE, ARG)

// An add that cannot finish takes its element back out of the sequence.
DDS_ReturnCode_t DDSPropertyQos_undoAdd(DDS_PropertyQosPolicy *policy, DDS_Long length,
                                        const char *methodName, const QAVLogMessageTemplate &message,
                                        const char *what, DDS_ReturnCode_t result) {
    // The length goes back to what it was before the add, so the half-filled slot falls outside
    // the sequence and lookups no longer reach it. Any strings stored in that slot must already
    // have been dealt with by the caller.
    DDS_PropertySeq_set_length(&policy->value, length);
    DDSPropertyQos_error(methodName, message, what);
    // The result is handed straight back so that a failing step in the add can undo, log and
    // return in a single statement.
    return result;
}

// A nameless property matches no prefix. The comparison is case-sensitive and covers
// strlen(prefix) characters, so a name shorter than the prefix fails at its terminator, and a name
// equal to the prefix matches.
bool DDSPropertyQos_hasPrefix(const char *name, const char *prefix) {
    return name != nullptr && strncmp(name, prefix, strlen(prefix)) == 0;
}

// The worker behind both get_properties operations; its messages carry the caller's name.
DDS_ReturnCode_t DDSPropertyQos_selectByPrefix(DDS_PropertyQosPolicy *policy, DDS_PropertySeq *properties,
                                               const char *prefix, const char *methodName, bool keepPrefix) {
    // The three pointers are tested in the order in which the message picks its text, so the first
    // null one is the one named.
    if (policy == nullptr || properties == nullptr || prefix == nullptr) {
        DDSPropertyQos_error(
            methodName, DDS_LOG_BAD_PARAMETER_s,
            policy == nullptr ? "policy" : (properties == nullptr ? "properties" : "name_prefix"));
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The destination is sized by the policy's maximum, which is at least its length, so an owned
    // destination has room even if every property matches and the loop never has to grow it.
    const DDS_Long policyMaximum = DDS_PropertySeq_get_maximum(&policy->value);
    // Only an owned destination may be reallocated; a loaned buffer keeps the size its lender gave
    // it. With a policy maximum of 20, an owned destination of 5 grows to 20, while a loaned one
    // of 5 stays at 5 and can run out in the loop below.
    if (DDS_PropertySeq_has_ownership(properties) &&
        DDS_PropertySeq_get_maximum(properties) < policyMaximum &&
        !DDS_PropertySeq_set_maximum(properties, policyMaximum)) {
        DDSPropertyQos_error(methodName, DDS_LOG_SET_FAILURE_s, "maximum");
        return DDS_RETCODE_ERROR;
    }
    // Read after the possible growth, so it is the real limit for owned and loaned destinations
    // alike.
    const DDS_Long capacity = DDS_PropertySeq_get_maximum(properties);
    const DDS_Long length = DDS_PropertySeq_get_length(&policy->value);
    DDS_Long matches = 0;
    for (DDS_Long i = 0; i < length; ++i) {
        const DDS_Property_t *property = DDS_PropertySeq_get_reference(&policy->value, i);
        if (property == nullptr || !DDSPropertyQos_hasPrefix(property->name, prefix)) {
            continue;
        }
        // Tested only once a further match is found, so exactly as many matches as there are slots
        // still succeeds. With 5 slots, the sixth match ends the call with
        // DDS_RETCODE_OUT_OF_RESOURCES, and the first five copies stay in the destination.
        if (matches == capacity) {
            DDSPropertyQos_warn(methodName, DDS_LOG_FAILURE_s, "sequence out of space");
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        // The length grows by one per match, because the slot at index matches has to lie inside
        // the sequence before a reference to it is requested.
        if (!DDS_PropertySeq_set_length(properties, matches + 1)) {
            DDSPropertyQos_error(methodName, DDS_LOG_SET_FAILURE_s, "length");
            return DDS_RETCODE_ERROR;
        }
        DDS_Property_t *target = DDS_PropertySeq_get_reference(properties, matches);
        // Both copies write into the destination's own element, leaving the policy's property
        // unchanged. The prefix is passed only to the variant that drops it from the name.
        const DDS_Property_t *copied = keepPrefix
                                           ? DDS_Property_t_copy(target, property)
                                           : DDS_Property_t_copy_without_prefixI(target, property, prefix);
        if (copied == nullptr) {
            DDSPropertyQos_error(methodName, DDS_LOG_FAILURE_s, "copy");
            return DDS_RETCODE_ERROR;
        }
        ++matches;
    }
    return DDS_RETCODE_OK;
}

}  // namespace

// Meant for a policy that holds nothing yet: the sequence is reset without releasing earlier
// contents, which is why finalize can use the same call to drop a loan.
extern "C" DDS_ReturnCode_t DDS_PropertyQosPolicy_initialize(DDS_PropertyQosPolicy *self) {
    if (self == nullptr) {
        DDSPropertyQos_warn("DDS_PropertyQosPolicy_initialize", DDS_LOG_FAILURE_s, "bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_PropertySeq_initialize(&self->value);
    return DDS_RETCODE_OK;
}

// The default policy is an empty property list. As with initialize, nothing already held is freed,
// so a policy in use must be finalized first.
extern "C" void DDS_PropertyQosPolicy_det_default(DDS_PropertyQosPolicy *self) {
    if (self == nullptr) {
        DDSPropertyQos_warn("DDS_PropertyQosPolicy_det_default", DDS_LOG_FAILURE_s, "bad parameter");
        return;
    }
    DDS_PropertySeq_initialize(&self->value);
}

// Returns self on success and null on failure, so callers can test the result directly. The
// elements go through the sequence's own copy.
extern "C" DDS_PropertyQosPolicy *DDS_PropertyQosPolicy_copy(DDS_PropertyQosPolicy *self,
                                                             const DDS_PropertyQosPolicy *from) {
    const char *const METHOD_NAME = "DDS_PropertyQosPolicy_copy";
    if (self == nullptr || from == nullptr) {
        DDSPropertyQos_warn(METHOD_NAME, DDS_LOG_FAILURE_s, "bad parameter");
        return nullptr;
    }
    if (DDS_PropertySeq_copy(&self->value, &from->value) == nullptr) {
        DDSPropertyQos_warn(METHOD_NAME, DDS_LOG_FAILURE_s, "copy policy");
        return nullptr;
    }
    return self;
}

// Ownership decides what is released: an owned sequence is finalized, a loaned one is merely
// detached.
extern "C" DDS_ReturnCode_t DDS_PropertyQosPolicy_finalize(DDS_PropertyQosPolicy *self) {
    if (self == nullptr) {
        DDSPropertyQos_warn("DDS_PropertyQosPolicy_finalize", DDS_LOG_FAILURE_s, "bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (DDS_PropertySeq_has_ownership(&self->value)) {
        DDS_PropertySeq_finalize(&self->value);
    } else {
        // The lender owns the buffer and its strings: only the loan is dropped.
        DDS_PropertySeq_initialize(&self->value);
    }
    return DDS_RETCODE_OK;
}

// Same operation under a second name; it adds no behaviour of its own.
extern "C" DDS_ReturnCode_t DDS_PropertyQosPolicy_finalizeI(DDS_PropertyQosPolicy *self) {
    return DDS_PropertyQosPolicy_finalize(self);
}

// A null policy gives -1, which keeps it distinct from an empty policy, whose count is 0.
extern "C" DDS_Long DDS_PropertyQosPolicyHelper_get_number_of_properties(DDS_PropertyQosPolicy *policy) {
    if (policy == nullptr) {
        DDSPropertyQos_error("DDS_PropertyQosPolicyHelper_get_number_of_properties", DDS_LOG_BAD_PARAMETER_s,
                             "policy");
        return -1;
    }
    return DDS_PropertySeq_get_length(&policy->value);
}

// Linear search by exact, case-sensitive name. The result points into the policy's own sequence,
// so it must not be kept across an add, which may reallocate the buffer, or a remove, which shifts
// later properties down. Null is returned both for a missing name and for a failure; only the
// failures are logged.
extern "C" DDS_Property_t *DDS_PropertyQosPolicyHelper_lookup_property(DDS_PropertyQosPolicy *policy,
                                                                       const char *name) {
    const char *const METHOD_NAME = "DDS_PropertyQosPolicyHelper_lookup_property";
    if (policy == nullptr || name == nullptr) {
        DDSPropertyQos_error(METHOD_NAME, DDS_LOG_BAD_PARAMETER_s, policy == nullptr ? "policy" : "name");
        return nullptr;
    }
    const DDS_Long length = DDS_PropertySeq_get_length(&policy->value);
    for (DDS_Long i = 0; i < length; ++i) {
        DDS_Property_t *property = DDS_PropertySeq_get_reference(&policy->value, i);
        if (property == nullptr) {
            DDSPropertyQos_error(METHOD_NAME, DDS_LOG_FAILURE_s, "get property");
            return nullptr;
        }
        if (property->name == nullptr) {
            return nullptr;
        }
        if (strcmp(property->name, name) == 0) {
            return property;
        }
    }
    return nullptr;
}

// Adds in three steps: refuse a duplicate, extend the sequence by one slot, then store both
// strings and the flag. A failure after the extension goes through DDSPropertyQos_undoAdd, so the
// length is as before.
extern "C" DDS_ReturnCode_t DDS_PropertyQosPolicyHelper_add_property(DDS_PropertyQosPolicy *policy,
                                                                     const char *name, const char *value,
                                                                     DDS_Boolean propagate) {
    const char *const METHOD_NAME = "DDS_PropertyQosPolicyHelper_add_property";
    if (policy == nullptr || name == nullptr || value == nullptr) {
        DDSPropertyQos_error(METHOD_NAME, DDS_LOG_BAD_PARAMETER_s,
                             policy == nullptr ? "policy" : (name == nullptr ? "name" : "value"));
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // An existing name is refused and its value left as it was. To change a value, edit the
    // property that lookup returns, or remove it and add it again.
    if (DDS_PropertyQosPolicyHelper_lookup_property(policy, name) != nullptr) {
        DDSPropertyQos_error(METHOD_NAME, DDS_LOG_FAILURE_s, "property");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    // The old length serves twice: as the index of the new slot and as the length to restore if
    // the add fails.
    const DDS_Long length = DDS_PropertySeq_get_length(&policy->value);
    // The second argument is the new length and the third the maximum to allocate if the buffer is
    // too small. A full sequence of 4 asks for length 5 and maximum 14, so the nine adds after
    // this one need no reallocation.
    if (!DDS_PropertySeq_ensure_length(&policy->value, length + 1, length + DDS_PROPERTY_QOS_POLICY_GROWTH)) {
        DDSPropertyQos_error(METHOD_NAME, DDS_LOG_SET_FAILURE_s, "length");
        return DDS_RETCODE_ERROR;
    }
    DDS_Property_t *property = DDS_PropertySeq_get_reference(&policy->value, length);
    if (property == nullptr) {
        return DDSPropertyQos_undoAdd(policy, length, METHOD_NAME, DDS_LOG_GET_FAILURE_s, "reference",
                                      DDS_RETCODE_ERROR);
    }
    // The slot may still hold a block from earlier use, so the string is stored through the helper
    // that can reuse it; assigning a fresh pointer directly would lose that block.
    if (!DDSProperty_storeString(&property->name, name)) {
        return DDSPropertyQos_undoAdd(policy, length, METHOD_NAME, DDS_LOG_OUT_OF_RESOURCES_s, "name",
                                      DDS_RETCODE_OUT_OF_RESOURCES);
    }
    if (!DDSProperty_storeString(&property->value, value)) {
        // The name was already stored, so it is released before the undo. Clearing the pointer
        // matters because the slot stays in the buffer past the length, where a later add would
        // otherwise find a freed block.
        DDS_String_free(property->name);
        property->name = nullptr;
        return DDSPropertyQos_undoAdd(policy, length, METHOD_NAME, DDS_LOG_OUT_OF_RESOURCES_s, "value",
                                      DDS_RETCODE_OUT_OF_RESOURCES);
    }
    // Written on every successful add, since a reused slot can still carry the flag of an earlier
    // property.
    property->propagate = propagate;
    return DDS_RETCODE_OK;
}

// Removes the first property with this name and closes the gap, so the order of the others is
// kept. Pointers obtained earlier from lookup may then refer to a different property.
extern "C" DDS_ReturnCode_t DDS_PropertyQosPolicyHelper_remove_property(DDS_PropertyQosPolicy *policy,
                                                                        const char *name) {
    const char *const METHOD_NAME = "DDS_PropertyQosPolicyHelper_remove_property";
    if (policy == nullptr || name == nullptr) {
        DDSPropertyQos_error(METHOD_NAME, DDS_LOG_BAD_PARAMETER_s, policy == nullptr ? "policy" : "name");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_PropertySeq *sequence = &policy->value;
    const DDS_Long length = DDS_PropertySeq_get_length(sequence);
    for (DDS_Long i = 0; i < length; ++i) {
        DDS_Property_t *found = DDS_PropertySeq_get_reference(sequence, i);
        if (found == nullptr) {
            DDSPropertyQos_error(METHOD_NAME, DDS_LOG_GET_FAILURE_s, "reference");
            return DDS_RETCODE_ERROR;
        }
        // A slot without a name (left so by a caller writing the sequence directly) matches nothing.
        if (found->name == nullptr || strcmp(found->name, name) != 0) {
            continue;
        }
        // The strings are released before the shift, because the next property's pointers
        // overwrite this slot and the blocks would otherwise be lost. Removing index 1 of 4
        // finalizes slot 1, moves slot 2 to 1 and slot 3 to 2, and leaves length 3.
        DDS_Property_t_finalize(found);
        // Pointers move down one place and the vacated slot is cleared, so no string is freed or
        // copied twice.
        for (DDS_Long k = i + 1; k < length; ++k) {
            DDS_Property_t *from = DDS_PropertySeq_get_reference(sequence, k);
            DDS_Property_t *to = DDS_PropertySeq_get_reference(sequence, k - 1);
            if (from == nullptr || to == nullptr) {
                DDSPropertyQos_error(METHOD_NAME, DDS_LOG_GET_FAILURE_s, "reference");
                return DDS_RETCODE_ERROR;
            }
            *to = *from;
            from->name = nullptr;
            from->value = nullptr;
        }
        // Shortened only after the shift, while the last slot is still inside the sequence and can
        // be referenced.
        if (!DDS_PropertySeq_set_length(sequence, length - 1)) {
            DDSPropertyQos_error(METHOD_NAME, DDS_LOG_SET_FAILURE_s, "length");
            return DDS_RETCODE_ERROR;
        }
        return DDS_RETCODE_OK;
    }
    // Reached when no name matched, which includes an empty policy; nothing has been changed and
    // nothing is logged.
    return DDS_RETCODE_PRECONDITION_NOT_MET;
}

// Copies matching properties with their full names; properties is the destination and may be owned
// or loaned.
extern "C" DDS_ReturnCode_t DDS_PropertyQosPolicyHelper_get_properties(DDS_PropertyQosPolicy *policy,
                                                                       DDS_PropertySeq *properties,
                                                                       const char *name_prefix) {
    return DDSPropertyQos_selectByPrefix(policy, properties, name_prefix,
                                         "DDS_PropertyQosPolicyHelper_get_properties", true);
}

// Selects the same properties as the operation above, but each copy is made without the prefix in
// its name.
extern "C" DDS_ReturnCode_t DDS_PropertyQosPolicyHelper_get_properties_without_prefix(
    DDS_PropertyQosPolicy *policy, DDS_PropertySeq *properties, const char *name_prefix) {
    return DDSPropertyQos_selectByPrefix(policy, properties, name_prefix,
                                         "DDS_PropertyQosPolicyHelper_get_properties_without_prefix", false);
}

// Checks a property list against two limits: the number of entries, and the summed length of names
// and values. Both limits are inclusive. The sequence is passed directly and is not tested for
// null.
extern "C" DDS_Boolean DDS_PropertyQosPolicy_is_consistentI(DDS_PropertySeq *properties, DDS_Long entityKind,
                                                            DDS_Long listMaximum, DDS_Long stringMaximum) {
    // The resource limits own these bounds, so the messages name their check.
    const char *const METHOD_NAME = "DDS_ResourceLimitsQosPolicy_is_consistentI";
    // The entity kind affects only the wording of the warning, not the checks. Any kind other than
    // participant or reader is reported as writer.
    const char *prefix = entityKind == DDS_PROPERTY_QOS_POLICY_PARTICIPANT_KIND
                             ? "DDS_DomainParticipantQos.resource_limits.participant_"
                             : (entityKind == DDS_PROPERTY_QOS_POLICY_READER_KIND
                                    ? "DDS_DomainParticipantQos.resource_limits.reader_"
                                    : "DDS_DomainParticipantQos.resource_limits.writer_");
    // Holds the prefix plus the limit's name; snprintf bounds the write to this size.
    char limitName[128];
    const DDS_Long length = DDS_PropertySeq_get_length(properties);
    if (length > listMaximum) {
        snprintf(limitName, sizeof(limitName), "%sproperty_list_max_length", prefix);
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, METHOD_NAME,
                     &DDS_LOG_INCONSISTENT_POLICIES_ss, "number of properties", limitName);
        return DDS_BOOLEAN_FALSE;
    }
    // Summed in 64 bits so that many long strings cannot wrap the total before it is compared with
    // the 32-bit limit.
    int64_t stringLength = 0;
    for (DDS_Long i = 0; i < length; ++i) {
        const DDS_Property_t *property = DDS_PropertySeq_get_reference(properties, i);
        // Both strings must be present, since strlen below needs non-null pointers. A list written
        // directly by a caller, not through the add helper, can contain such a gap.
        if (property == nullptr || property->name == nullptr || property->value == nullptr) {
            DDSPropertyQos_warn(METHOD_NAME, DDS_LOG_INCONSISTENT_POLICY_s, "property");
            return DDS_BOOLEAN_FALSE;
        }
        // Terminators are not counted: a property named "ab" with value "xyz" adds 5.
        stringLength += static_cast<int64_t>(strlen(property->name) + strlen(property->value));
    }
    if (stringLength > stringMaximum) {
        snprintf(limitName, sizeof(limitName), "%sproperty_string_max_length", prefix);
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, METHOD_NAME,
                     &DDS_LOG_INCONSISTENT_POLICIES_ss, "cumulative string length of the properties",
                     limitName);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Prepares the list to receive entryCount properties and stringSize characters. The work and the
// result are those of the sequence operation, and the first argument is simply forwarded.
DDS_ReturnCode_t DDS_PropertyQosPolicy_setup_presentation_policyI(void *unused, PRESSequenceProperty *list,
                                                                  DDS_Long entryCount, DDS_Long stringSize) {
    return DDS_PropertySeq_setup_presentation_qosI(unused, list, entryCount, stringSize);
}

// Counterpart of the setup above: call it once the list that was set up is no longer needed.
DDS_ReturnCode_t DDS_PropertyQosPolicy_finalize_presentation_policyI(PRESSequenceProperty *list) {
    return DDS_PropertySeq_finalize_presentation_qosI(list);
}

// Checks both pointers and leaves the conversion to the sequence. The participant's list views the
// policy's buffers, so the policy has to outlive the list and stay unmodified while it is in use.
DDS_ReturnCode_t DDS_PropertyQosPolicy_to_presentation_qos_policy(DDS_PropertyQosPolicy *self,
                                                                  PRESSequenceProperty *list) {
    if (self == nullptr || list == nullptr) {
        DDSPropertyQos_warn("DDS_PropertyQosPolicy_to_presentation_qos_policy", DDS_LOG_FAILURE_s,
                            "bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDS_PropertySeq_to_presentation_sequence(&self->value, list);
}

// The reverse direction: the list is only read, and self's sequence receives the properties. The
// sequence operation's return code is passed on unchanged.
DDS_ReturnCode_t DDS_PropertyQosPolicy_from_presentation_qos_policy(DDS_PropertyQosPolicy *self,
                                                                    const PRESSequenceProperty *list) {
    if (self == nullptr || list == nullptr) {
        DDSPropertyQos_warn("DDS_PropertyQosPolicy_from_presentation_qos_policy", DDS_LOG_FAILURE_s,
                            "bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDS_PropertySeq_from_presentation_sequence(&self->value, list);
}
