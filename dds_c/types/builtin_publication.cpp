// The publication built-in topic sample: its life, its copy, its sequence family, and its
// conversion from a remote writer's presentation property.

#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/dds_typecode.h"
#include "dds_c/participant/version_internal.h"
#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/qos/filter_property_presentation.h"
#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/types/builtin_publication_plugin.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/locator_presentation.h"
#include "dds_c/types/presentation_conversions.h"
#include "dds_c/types/sequence_impl.h"

namespace {

// Shared by the copy and its list helper, so a failure in either is logged under the public
// function's name.
const char *const DDS_PUBLICATION_COPY_NAME = "DDS_PublicationBuiltinTopicData_copy";
const char *const DDS_PUBLICATION_FROM_PROPERTY_NAME =
    "DDS_PublicationBuiltinTopicData_copy_from_presentation_propertyI";

// The message is a template with one %s, which what fills. Callers choose the template by kind of
// failure: bad parameter, get failure or copy failure.
void DDSPublication_error(const char *methodName, const QAVLogMessageTemplate &message, const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, methodName, &message, what);
}

// The by-value members, in the order of the copy.
void DDSPublication_copyValues(DDS_PublicationBuiltinTopicData *self,
                               const DDS_PublicationBuiltinTopicData *src) {
    // Plain assignment suits these because finalize releases nothing of theirs. A member that owns
    // memory does not belong in this list: both records would point at the same memory and
    // finalize would free it twice. The keys and names are copied in
    // DDS_PublicationBuiltinTopicData_copy, the sequences and the type code in
    // DDSPublication_copyLists.
    self->type_max_size_serialized = src->type_max_size_serialized;
    self->durability = src->durability;
    self->durability_service = src->durability_service;
    self->deadline = src->deadline;
    self->latency_budget = src->latency_budget;
    self->liveliness = src->liveliness;
    self->reliability = src->reliability;
    self->lifespan = src->lifespan;
    self->ownership = src->ownership;
    self->ownership_strength = src->ownership_strength;
    self->destination_order = src->destination_order;
    self->presentation = src->presentation;
    self->service = src->service;
    self->protocol_version = src->protocol_version;
    self->vendor_id = src->vendor_id;
    self->disable_positive_acks = src->disable_positive_acks;
    self->send_queue_size = src->send_queue_size;
    self->has_unknown_parameters = src->has_unknown_parameters;
    self->virtual_guid = src->virtual_guid;
    self->product_version = src->product_version;
}

// Copies the members that may need memory. It stops at the first failure, logs that member and
// returns false; members copied before it keep their new contents, so the destination is then a
// mix of both records but can still be finalized.
bool DDSPublication_copyLists(DDS_PublicationBuiltinTopicData *self,
                              const DDS_PublicationBuiltinTopicData *src) {
    // Returns the label of the policy that failed, or null when all were copied. The same
    // convention is used for failed below, so one log call serves both sources of failure.
    const char *failed = DDSBuiltinEndpoint_copyDataPolicies(self, src);
    // The type code is tried only when the policies succeeded. It logs and returns here because it
    // uses the get-failure template, while the other members share the copy-failure one at the
    // end.
    if (failed == nullptr && !DDSBuiltinEndpoint_copyTypeCode(&self->type_code, src->type_code)) {
        DDSPublication_error(DDS_PUBLICATION_COPY_NAME, DDS_LOG_GET_FAILURE_s, "clone typecode");
        return false;
    }
    // The empty branch skips the remaining copies when a policy has already failed, so that its
    // label reaches the log below and is not replaced by a later one.
    if (failed != nullptr) {
    } else if (DDS_PropertyQosPolicy_copy(&self->property, &src->property) == nullptr) {
        failed = "property";
    } else if (DDS_LocatorSeq_copy(&self->unicast_locators, &src->unicast_locators) == nullptr) {
        failed = "unicast_locators";
    } else if (DDS_LocatorFilterQosPolicy_copy(&self->locator_filter, &src->locator_filter) == nullptr) {
        failed = "locator_filter";
    }
    if (failed != nullptr) {
        DDSPublication_error(DDS_PUBLICATION_COPY_NAME, DDS_LOG_COPY_FAILURE_s, failed);
        return false;
    }
    return true;
}

// The family's element: records are only ever lent, so these serve no owned buffer in practice.
struct DDSPublicationElement {
    // Not plain: a record owns its names, sequences and type code, so a byte copy of an element
    // would leave two records owning the same memory.
    static constexpr bool plain = false;
    static void initialize(DDS_PublicationBuiltinTopicData *e) {
        DDS_PublicationBuiltinTopicData_initialize(e);
    }
    static void copy(DDS_PublicationBuiltinTopicData *dst, const DDS_PublicationBuiltinTopicData *src) {
        DDS_PublicationBuiltinTopicData_copy(dst, src);
    }
    static void finalize(DDS_PublicationBuiltinTopicData *e) { DDS_PublicationBuiltinTopicData_finalize(e); }
};

// The generic sequence code works on untyped elements; this table gives it the element size and
// the three element operations. The set_length, loan and unloan functions below must pass the same
// table, as they act on the same sequences.
const DDSSequenceFamily DDS_PublicationBuiltinTopicDataSeq_g_family = {
    sizeof(DDS_PublicationBuiltinTopicData),
    DDSPublicationElement::plain,
    &DDSSequenceElement_initialize<DDS_PublicationBuiltinTopicData, DDSPublicationElement>,
    &DDSSequenceElement_copy<DDS_PublicationBuiltinTopicData, DDSPublicationElement>,
    &DDSSequenceElement_finalize<DDS_PublicationBuiltinTopicData, DDSPublicationElement>,
    DDS_SEQUENCE_NAMES_(DDS_PublicationBuiltinTopicDataSeq)};

}  // namespace

// The functions below hand the typed sequence to generic code as a DDS_Sequence. A member added to
// one layout alone would make that code misread the other, so a size difference stops the build.
static_assert(sizeof(DDS_PublicationBuiltinTopicDataSeq) == sizeof(DDS_Sequence),
              "the publication family shares the sequence layout");

extern "C" DDS_Boolean DDS_PublicationBuiltinTopicDataSeq_set_length(DDS_PublicationBuiltinTopicDataSeq *self,
                                                                     DDS_Long new_length) {
    return DDSSequence_setLength(&DDS_PublicationBuiltinTopicDataSeq_g_family, DDS_SEQUENCE_BASE_(self),
                                 new_length);
}

// The buffer is an array of pointers to records, so the lent records may lie anywhere in memory.
// The generic code sees it as an array of void pointers. The records stay the lender's, and unloan
// must end the loan before they are reused.
extern "C" DDS_Boolean DDS_PublicationBuiltinTopicDataSeq_loan_discontiguous(
    DDS_PublicationBuiltinTopicDataSeq *self, DDS_PublicationBuiltinTopicData **buffer, DDS_Long new_length,
    DDS_Long new_max) {
    return DDSSequence_loanDiscontiguous(&DDS_PublicationBuiltinTopicDataSeq_g_family,
                                         DDS_SEQUENCE_BASE_(self), reinterpret_cast<void **>(buffer),
                                         new_length, new_max);
}

extern "C" DDS_Boolean DDS_PublicationBuiltinTopicDataSeq_unloan(DDS_PublicationBuiltinTopicDataSeq *self) {
    return DDSSequence_unloan(&DDS_PublicationBuiltinTopicDataSeq_g_family, DDS_SEQUENCE_BASE_(self));
}

// Meant for raw or finalized memory: pointers are overwritten with null and sequences are set up
// afresh without releasing what they held, so calling it on a live record would leak its names,
// type code and sequence buffers. The names stay null afterwards, and
// DDS_PublicationBuiltinTopicData_copy refuses a record in that state until name buffers are
// supplied.
extern "C" void DDS_PublicationBuiltinTopicData_initialize(DDS_PublicationBuiltinTopicData *self) {
    if (self == nullptr) {
        DDSPublication_error("DDS_PublicationBuiltinTopicData_initialize", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    // The initializer macros are brace lists, usable in a declaration but not in an assignment;
    // the static constants give the assignments below something to copy from.
    static const DDS_DeadlineQosPolicy deadline = DDS_DeadlineQosPolicy_INITIALIZER;
    static const DDS_LatencyBudgetQosPolicy latencyBudget = DDS_LatencyBudgetQosPolicy_INITIALIZER;
    static const DDS_LifespanQosPolicy lifespan = DDS_LifespanQosPolicy_INITIALIZER;
    static const DDS_ProductVersion_t productVersion = {0, 0, '0', 0};
    memset(&self->key, 0, sizeof(self->key));
    memset(&self->participant_key, 0, sizeof(self->participant_key));
    self->topic_name = nullptr;
    self->type_name = nullptr;
    self->type_max_size_serialized = 0;
    DDS_DurabilityQosPolicy_get_default(&self->durability);
    DDS_DurabilityServiceQosPolicy_get_default(&self->durability_service);
    self->deadline = deadline;
    self->latency_budget = latencyBudget;
    DDS_LivelinessQosPolicy_get_default(&self->liveliness);
    DDS_ReliabilityQosPolicy_get_default(&self->reliability);
    self->lifespan = lifespan;
    DDS_UserDataQosPolicy_initialize(&self->user_data);
    DDS_OwnershipQosPolicy_get_default(&self->ownership);
    self->ownership_strength.value = 0;
    DDS_DestinationOrderQosPolicy_get_default(&self->destination_order);
    DDS_PresentationQosPolicy_get_default(&self->presentation);
    DDS_PartitionQosPolicy_initialize(&self->partition);
    DDS_TopicDataQosPolicy_initialize(&self->topic_data);
    DDS_GroupDataQosPolicy_initialize(&self->group_data);
    // Null means no type code. Both finalize and the type code copy test for it before deleting,
    // so a record whose memory was not set up here would have them delete a stray pointer.
    self->type_code = nullptr;
    memset(&self->publisher_key, 0, sizeof(self->publisher_key));
    DDS_PropertyQosPolicy_initialize(&self->property);
    DDS_LocatorSeq_initialize(&self->unicast_locators);
    memset(&self->virtual_guid, 0, sizeof(self->virtual_guid));
    self->service.kind = 0;
    memset(&self->protocol_version, 0, sizeof(self->protocol_version));
    memset(&self->vendor_id, 0, sizeof(self->vendor_id));
    self->product_version = productVersion;
    DDS_LocatorFilterQosPolicy_initialize(&self->locator_filter);
    self->disable_positive_acks = DDS_BOOLEAN_FALSE;
    self->send_queue_size = 1;
    self->has_unknown_parameters = DDS_BOOLEAN_FALSE;
}

// Gives the record name buffers of the maximum length, which makes it a valid destination for
// DDS_PublicationBuiltinTopicData_copy. Nothing is returned: if an allocation fails it is logged
// and the name stays null, and a later copy then fails on that name.
void DDS_PublicationBuiltinTopicData_initialize_with_namesI(DDS_PublicationBuiltinTopicData *self) {
    DDS_PublicationBuiltinTopicData_initialize(self);
    // The call above has already logged a null record, so this just leaves before the names are
    // dereferenced.
    if (self == nullptr) {
        return;
    }
    DDSBuiltinEndpoint_allocateNames(&self->topic_name, &self->type_name,
                                     "DDS_PublicationBuiltinTopicData_initialize_with_namesI",
                                     DDS_LOG_INIT_FAILURE_s, "topic_name", "type_name");
}

// Releases what the record owns: names, policy sequences, type code, properties and locators. The
// record must not hold lent pool buffers at this point; those go back through the return functions
// first. Keys and most by-value members keep their old values, so the record needs initializing
// before it is used again.
extern "C" void DDS_PublicationBuiltinTopicData_finalize(DDS_PublicationBuiltinTopicData *self) {
    if (self == nullptr) {
        DDSPublication_error("DDS_PublicationBuiltinTopicData_finalize", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    DDS_String_free(self->topic_name);
    self->topic_name = nullptr;
    DDS_String_free(self->type_name);
    self->type_name = nullptr;
    self->type_max_size_serialized = 0;
    DDS_UserDataQosPolicy_finalize(&self->user_data);
    DDS_PartitionQosPolicy_finalize(&self->partition);
    DDS_TopicDataQosPolicy_finalize(&self->topic_data);
    DDS_GroupDataQosPolicy_finalize(&self->group_data);
    // The type code was cloned by the factory, so the factory deletes it. Clearing the pointer
    // keeps a second finalize from deleting it again.
    if (self->type_code != nullptr) {
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), self->type_code, nullptr);
        self->type_code = nullptr;
    }
    DDS_PropertyQosPolicy_finalizeI(&self->property);
    DDS_LocatorSeq_finalize(&self->unicast_locators);
    DDS_LocatorFilterQosPolicy_finalize(&self->locator_filter);
}

// Deep copy into an initialized record whose two name buffers are already allocated. Returns self,
// or null after logging the first failure. Keys are written before anything can fail, so after a
// null result the destination may hold the new keys beside older members and should not be read as
// a valid record.
extern "C" DDS_PublicationBuiltinTopicData *DDS_PublicationBuiltinTopicData_copy(
    DDS_PublicationBuiltinTopicData *self, const DDS_PublicationBuiltinTopicData *src) {
    if (self == nullptr || src == nullptr) {
        // When both arguments are null, self is the one reported.
        DDSPublication_error(DDS_PUBLICATION_COPY_NAME, DDS_LOG_BAD_PARAMETER_s,
                             self == nullptr ? "self" : "src");
        return nullptr;
    }
    self->key = src->key;
    self->participant_key = src->participant_key;
    self->publisher_key = src->publisher_key;
    // The text is copied into the existing buffer, which is not reallocated. A null buffer on
    // either side or a source name over the maximum length is refused, and reported as a bad
    // parameter.
    if (!DDSBuiltinEndpoint_copyName(self->topic_name, src->topic_name)) {
        DDSPublication_error(DDS_PUBLICATION_COPY_NAME, DDS_LOG_BAD_PARAMETER_s, "topic_name");
        return nullptr;
    }
    if (!DDSBuiltinEndpoint_copyName(self->type_name, src->type_name)) {
        DDSPublication_error(DDS_PUBLICATION_COPY_NAME, DDS_LOG_BAD_PARAMETER_s, "type_name");
        return nullptr;
    }
    // Values come after the names and before the lists: they cannot fail, so they need no check of
    // their own.
    DDSPublication_copyValues(self, src);
    return DDSPublication_copyLists(self, src) ? self : nullptr;
}

// ---- from the remote writer's property ----

namespace {

// The first failing step's label; the steps run in the order the record lists its members.
DDS_ReturnCode_t DDSPublication_fromPolicies(DDS_PublicationBuiltinTopicData *self,
                                             const PRESPsRemoteWriterProperty *p, const char **failed) {
    // Each step in the chains below assigns rc and tests it at once, so the first nonzero code
    // ends the chain with its label in failed. A step added here must set a label too, as the
    // caller logs failed whenever the code is not OK.
    DDS_ReturnCode_t rc = DDS_RETCODE_OK;
    self->type_max_size_serialized = p->maxSerializedSampleSize;
    if ((rc = DDS_DurabilityQosPolicy_from_presentation_qos_policy(&self->durability, &p->durability)) != 0) {
        *failed = "durability";
    } else if ((rc = DDS_DurabilityServiceQosPolicy_from_presentation_qos_policy(
                    &self->durability_service, &p->durabilityService)) != 0) {
        *failed = "durability_service";
    }
    // The chain is broken here because the two duration conversions that follow give no code to
    // test. Leaving now keeps the members after a failed one untouched.
    if (rc != DDS_RETCODE_OK) {
        return rc;
    }
    DDS_Duration_from_clock_time(&self->deadline.period, &p->deadline);
    DDS_Duration_from_clock_time(&self->latency_budget.duration, &p->latencyBudget);
    if ((rc = LivelinessQosPolicy_from_presentation_qos_policy(&self->liveliness, &p->liveliness)) != 0) {
        *failed = "liveliness";
    } else if ((rc = DDS_ReliabilityQosPolicy_from_presentation_qos_policy(&self->reliability,
                                                                           &p->reliability)) != 0) {
        *failed = "reliability";
    } else if ((rc = DDS_LifespanQosPolicy_from_presentation_qos_policy(&self->lifespan, &p->lifespan)) !=
               0) {
        *failed = "lifespan";
    } else if ((rc = DDSBuiltinTopic_octetsFromView(&self->user_data.value, &p->userData)) != 0) {
        *failed = "user_data";
    } else {
        // The property holds the bare kind while the conversion takes a policy, so the kind is
        // wrapped in a temporary one.
        const PRESOwnershipQosPolicy ownership = {p->ownershipKind};
        if ((rc = OwnershipQosPolicy_from_presentation_qos_policy(&self->ownership, &ownership)) != 0) {
            *failed = "ownership";
        }
    }
    return rc;
}

// Second stage, run when the policies converted. Partition, topic data and group data go into
// sequences that may have to grow, so these steps can fail for lack of memory as well as for bad
// values.
DDS_ReturnCode_t DDSPublication_fromGroup(DDS_PublicationBuiltinTopicData *self,
                                          const PRESPsRemoteWriterProperty *p, const char **failed) {
    DDS_ReturnCode_t rc = DDS_RETCODE_OK;
    if ((rc = DDS_OwnershipStrengthQosPolicy_from_presentation_qos_policy(&self->ownership_strength,
                                                                          &p->ownershipStrength)) != 0) {
        *failed = "ownership_strength";
    } else if ((rc = DDS_DestinationOrderQosPolicy_from_presentation_qos_policy(&self->destination_order,
                                                                                &p->destinationOrder)) != 0) {
        *failed = "destination_order";
    } else if ((rc = PresentationQosPolicy_from_presentation_qos_policy(&self->presentation,
                                                                        &p->presentation)) != 0) {
        *failed = "presentation";
    } else if ((rc = DDS_PartitionQosPolicy_from_presentation_policy(&self->partition, &p->partition)) != 0) {
        *failed = "partition";
    } else if ((rc = DDSBuiltinTopic_octetsFromView(&self->topic_data.value, &p->topicData)) != 0) {
        *failed = "topic_data";
    } else if ((rc = DDSBuiltinTopic_octetsFromView(&self->group_data.value, &p->groupData)) != 0) {
        *failed = "group_data";
    }
    return rc;
}

DDS_ReturnCode_t DDSPublication_fromEndpoint(DDS_PublicationBuiltinTopicData *self,
                                             const PRESPsRemoteWriterProperty *p, const char **failed) {
    DDS_ReturnCode_t rc = DDS_RETCODE_OK;
    // A reused record may still own a type code from an earlier conversion. It is deleted and left
    // null, since this conversion does not take a type code from the property.
    if (self->type_code != nullptr) {
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), self->type_code, nullptr);
    }
    self->type_code = nullptr;
    // Finalizing and then initializing empties the property list, so properties of an earlier
    // writer do not show up in this record.
    DDS_PropertyQosPolicy_finalizeI(&self->property);
    DDS_PropertyQosPolicy_initialize(&self->property);
    // Sets just the last word of the key, the position that DDSBuiltinTopic_keyFromGuid gives the
    // object id. The other three words are not touched by this conversion, so the caller has to
    // supply them.
    self->publisher_key.value[3] = p->groupObjectId;
    // A writer that uses its participant's default locators has none of its own to convert. The
    // sequence is then left as it was, so a reused record should come with it empty.
    if (p->unicastLocators.useParticipantDefault == 0 &&
        (rc = DDSBuiltinTopic_locatorsFromList(&self->unicast_locators, &p->unicastLocators.locators)) != 0) {
        *failed = "unicast_locator";
        return rc;
    }
    if ((rc = DDS_ServiceQosPolicy_from_presentation_qos_policy(&self->service, &p->serviceKind)) != 0) {
        *failed = "service";
        return rc;
    }
    DDSBuiltinTopic_octetsFromGuid(&self->virtual_guid, p->virtualGuid);
    // The high octet is the major version and the low octet the minor: 0x0203 gives major 2, minor
    // 3. The vendor id below is split the same way, so its first octet is the high one.
    self->protocol_version.major = static_cast<DDS_Octet>(p->protocolVersion >> 8);
    self->protocol_version.minor = static_cast<DDS_Octet>(p->protocolVersion & 0xff);
    self->vendor_id.vendorId[0] = static_cast<DDS_Octet>(p->vendorId >> 8);
    self->vendor_id.vendorId[1] = static_cast<DDS_Octet>(p->vendorId & 0xff);
    DDS_ProductVersion_from_presentation(&self->product_version, &p->productVersion);
    if ((rc = DDS_LocatorFilterQosPolicy_from_presentation_qos_property(&self->locator_filter,
                                                                        &p->channels)) != 0) {
        *failed = "locator_filter";
        return rc;
    }
    // The presentation flags are integers where any nonzero value means set; they are reduced to
    // the two DDS boolean values.
    self->disable_positive_acks = p->disablePositiveAcks != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    self->send_queue_size = p->sendQueueSize;
    self->has_unknown_parameters = p->mustUnderstand != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    return DDS_RETCODE_OK;
}

}  // namespace

// Runs the three stages in order, each one only if those before it succeeded, and logs the label
// of the failing member. The record must be initialized, since sequences are grown in place and
// the old type code is deleted. Names, key, participant key and the first three words of the
// publisher key are left to the caller. On failure the members already converted stay.
DDS_ReturnCode_t DDS_PublicationBuiltinTopicData_copy_from_presentation_propertyI(
    DDS_PublicationBuiltinTopicData *self, const PRESPsRemoteWriterProperty *property) {
    const char *failed = nullptr;
    DDS_ReturnCode_t rc = DDSPublication_fromPolicies(self, property, &failed);
    if (rc == DDS_RETCODE_OK) {
        rc = DDSPublication_fromGroup(self, property, &failed);
    }
    if (rc == DDS_RETCODE_OK) {
        rc = DDSPublication_fromEndpoint(self, property, &failed);
    }
    if (rc != DDS_RETCODE_OK) {
        DDSPublication_error(DDS_PUBLICATION_FROM_PROPERTY_NAME, DDS_LOG_GET_FAILURE_s, failed);
    }
    return rc;
}
