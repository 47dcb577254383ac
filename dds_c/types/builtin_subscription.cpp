// The subscription built-in topic sample: its life, its copy, its sequence family, and its
// conversion from a remote reader's presentation property.

#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/dds_typecode.h"
#include "dds_c/participant/version_internal.h"
#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/types/builtin_publication_plugin.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/locator_presentation.h"
#include "dds_c/types/presentation_conversions.h"
#include "dds_c/types/sequence_impl.h"

namespace {

// Both the public copy and its helper log under this name, so a failure in the helper is reported
// as coming from the call the user made.
const char *const DDS_SUBSCRIPTION_COPY_NAME = "DDS_SubscriptionBuiltinTopicData_copy";
const char *const DDS_SUBSCRIPTION_FROM_PROPERTY_NAME =
    "DDS_SubscriptionBuiltinTopicData_copy_from_presentation_propertyI";

// Sends one error through the built-in topic log category. The text in what fills the message
// template, so callers pass the name of the argument, member or step that failed.
void DDSSubscription_error(const char *methodName, const QAVLogMessageTemplate &message, const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, methodName, &message, what);
}

// Covers the members that plain assignment can copy, so there is no failure to report. The keys,
// the names and the members whose copy can fail are handled by the caller and by
// DDSSubscription_copyLists; a new sample field has to be added to one of these places or a copy
// will leave it out.
void DDSSubscription_copyValues(DDS_SubscriptionBuiltinTopicData *self,
                                const DDS_SubscriptionBuiltinTopicData *src) {
    self->durability = src->durability;
    self->deadline = src->deadline;
    self->latency_budget = src->latency_budget;
    self->liveliness = src->liveliness;
    self->reliability = src->reliability;
    self->ownership = src->ownership;
    self->destination_order = src->destination_order;
    self->time_based_filter = src->time_based_filter;
    self->presentation = src->presentation;
    self->service = src->service;
    self->protocol_version = src->protocol_version;
    self->vendor_id = src->vendor_id;
    self->disable_positive_acks = src->disable_positive_acks;
    self->expects_inline_qos = src->expects_inline_qos;
    self->receive_queue_size = src->receive_queue_size;
    self->has_unknown_parameters = src->has_unknown_parameters;
    self->virtual_guid = src->virtual_guid;
    self->product_version = src->product_version;
}

// Copies the members whose copy can fail, stopping at the first failure and logging it before
// returning false. Members copied before that point keep their new values, so after a failure the
// destination is a mix of old and new content.
bool DDSSubscription_copyLists(DDS_SubscriptionBuiltinTopicData *self,
                               const DDS_SubscriptionBuiltinTopicData *src) {
    // The result is null on success and otherwise the name of the policy that failed, which is
    // what the log line below prints.
    const char *failed = DDSBuiltinEndpoint_copyDataPolicies(self, src);
    // The type code is attempted only if the policies succeeded. Its failure uses a different
    // message template, so it is logged and returned here instead of going through failed.
    if (failed == nullptr && !DDSBuiltinEndpoint_copyTypeCode(&self->type_code, src->type_code)) {
        DDSSubscription_error(DDS_SUBSCRIPTION_COPY_NAME, DDS_LOG_GET_FAILURE_s, "clone typecode");
        return false;
    }
    // The empty branch is deliberate: an earlier failure skips the remaining copies, and its name
    // is not overwritten by a later one.
    if (failed != nullptr) {
    } else if (DDS_LocatorSeq_copy(&self->unicast_locators, &src->unicast_locators) == nullptr ||
               DDS_LocatorSeq_copy(&self->multicast_locators, &src->multicast_locators) == nullptr) {
        failed = "unicast_locators";
    } else if (DDS_ContentFilterProperty_copy(&self->content_filter_property,
                                              &src->content_filter_property) == nullptr) {
        failed = "content_filter_property";
    } else if (DDS_PropertyQosPolicy_copy(&self->property, &src->property) == nullptr) {
        failed = "property";
    }
    if (failed != nullptr) {
        DDSSubscription_error(DDS_SUBSCRIPTION_COPY_NAME, DDS_LOG_COPY_FAILURE_s, failed);
        return false;
    }
    return true;
}

// Adapts the public sample functions to the static interface that the generic sequence element
// templates expect. With plain set to false, the family table marks the elements as needing these
// calls, since a sample owns strings, lists and a type code.
struct DDSSubscriptionElement {
    static constexpr bool plain = false;
    static void initialize(DDS_SubscriptionBuiltinTopicData *e) {
        DDS_SubscriptionBuiltinTopicData_initialize(e);
    }
    static void copy(DDS_SubscriptionBuiltinTopicData *dst, const DDS_SubscriptionBuiltinTopicData *src) {
        DDS_SubscriptionBuiltinTopicData_copy(dst, src);
    }
    static void finalize(DDS_SubscriptionBuiltinTopicData *e) {
        DDS_SubscriptionBuiltinTopicData_finalize(e);
    }
};

// One table describes the element type to the untyped sequence code: its size, the plain flag, the
// three element operations and the names. Each sequence function below passes this same table, so
// they all agree on how an element is created, copied and released.
const DDSSequenceFamily DDS_SubscriptionBuiltinTopicDataSeq_g_family = {
    sizeof(DDS_SubscriptionBuiltinTopicData),
    DDSSubscriptionElement::plain,
    &DDSSequenceElement_initialize<DDS_SubscriptionBuiltinTopicData, DDSSubscriptionElement>,
    &DDSSequenceElement_copy<DDS_SubscriptionBuiltinTopicData, DDSSubscriptionElement>,
    &DDSSequenceElement_finalize<DDS_SubscriptionBuiltinTopicData, DDSSubscriptionElement>,
    DDS_SEQUENCE_NAMES_(DDS_SubscriptionBuiltinTopicDataSeq)};

}  // namespace

// The functions below hand a typed sequence to code that works on DDS_Sequence. A size difference
// would make that view invalid, so it stops the build. Only the size is checked; member order must
// be kept equal by hand.
static_assert(sizeof(DDS_SubscriptionBuiltinTopicDataSeq) == sizeof(DDS_Sequence),
              "the subscription family shares the sequence layout");

extern "C" DDS_Boolean DDS_SubscriptionBuiltinTopicDataSeq_set_length(
    DDS_SubscriptionBuiltinTopicDataSeq *self, DDS_Long new_length) {
    return DDSSequence_setLength(&DDS_SubscriptionBuiltinTopicDataSeq_g_family, DDS_SEQUENCE_BASE_(self),
                                 new_length);
}

// The buffer is an array of pointers to samples, not an array of samples, so the elements may lie
// anywhere in memory. The cast only drops the element type for the shared implementation.
extern "C" DDS_Boolean DDS_SubscriptionBuiltinTopicDataSeq_loan_discontiguous(
    DDS_SubscriptionBuiltinTopicDataSeq *self, DDS_SubscriptionBuiltinTopicData **buffer, DDS_Long new_length,
    DDS_Long new_max) {
    return DDSSequence_loanDiscontiguous(&DDS_SubscriptionBuiltinTopicDataSeq_g_family,
                                         DDS_SEQUENCE_BASE_(self), reinterpret_cast<void **>(buffer),
                                         new_length, new_max);
}

extern "C" DDS_Boolean DDS_SubscriptionBuiltinTopicDataSeq_unloan(DDS_SubscriptionBuiltinTopicDataSeq *self) {
    return DDSSequence_unloan(&DDS_SubscriptionBuiltinTopicDataSeq_g_family, DDS_SEQUENCE_BASE_(self));
}

// Gives every member a starting value without releasing what was there. Use it on raw or finalized
// storage; running it on a sample that still owns strings, lists or a type code loses those
// resources. A null self is logged and ignored.
extern "C" void DDS_SubscriptionBuiltinTopicData_initialize(DDS_SubscriptionBuiltinTopicData *self) {
    if (self == nullptr) {
        DDSSubscription_error("DDS_SubscriptionBuiltinTopicData_initialize", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    // The initializer macros are brace lists, which can initialize an object but not be assigned
    // to one, so constant objects hold the defaults and are assigned to the members below.
    static const DDS_DeadlineQosPolicy deadline = DDS_DeadlineQosPolicy_INITIALIZER;
    static const DDS_LatencyBudgetQosPolicy latencyBudget = DDS_LatencyBudgetQosPolicy_INITIALIZER;
    // The third component is the character '0', not the number zero, unlike its neighbours.
    static const DDS_ProductVersion_t productVersion = {0, 0, '0', 0};
    memset(&self->key, 0, sizeof(self->key));
    memset(&self->participant_key, 0, sizeof(self->participant_key));
    // Null here means that no name storage exists yet.
    // DDS_SubscriptionBuiltinTopicData_initialize_with_namesI is the variant that goes on to
    // allocate it.
    self->topic_name = nullptr;
    self->type_name = nullptr;
    DDS_DurabilityQosPolicy_get_default(&self->durability);
    self->deadline = deadline;
    self->latency_budget = latencyBudget;
    DDS_LivelinessQosPolicy_get_default(&self->liveliness);
    DDS_ReliabilityQosPolicy_get_default(&self->reliability);
    DDS_OwnershipQosPolicy_get_default(&self->ownership);
    DDS_DestinationOrderQosPolicy_get_default(&self->destination_order);
    DDS_UserDataQosPolicy_initialize(&self->user_data);
    DDS_TimeBasedFilterQosPolicy_get_default(&self->time_based_filter);
    DDS_PresentationQosPolicy_get_default(&self->presentation);
    DDS_PartitionQosPolicy_initialize(&self->partition);
    DDS_TopicDataQosPolicy_initialize(&self->topic_data);
    DDS_GroupDataQosPolicy_initialize(&self->group_data);
    // Finalize and the conversion from a reader property both test this pointer before deleting,
    // so it must be null and not left undefined.
    self->type_code = nullptr;
    memset(&self->subscriber_key, 0, sizeof(self->subscriber_key));
    DDS_PropertyQosPolicy_initialize(&self->property);
    DDS_LocatorSeq_initialize(&self->unicast_locators);
    DDS_LocatorSeq_initialize(&self->multicast_locators);
    DDS_ContentFilterProperty_initialize(&self->content_filter_property);
    memset(&self->virtual_guid, 0, sizeof(self->virtual_guid));
    self->service.kind = 0;
    memset(&self->protocol_version, 0, sizeof(self->protocol_version));
    memset(&self->vendor_id, 0, sizeof(self->vendor_id));
    self->product_version = productVersion;
    self->disable_positive_acks = DDS_BOOLEAN_FALSE;
    self->expects_inline_qos = DDS_BOOLEAN_FALSE;
    // The queue size starts at one, while the other counters and flags set here start at zero or
    // false.
    self->receive_queue_size = 1;
    self->has_unknown_parameters = DDS_BOOLEAN_FALSE;
}

void DDS_SubscriptionBuiltinTopicData_initialize_with_namesI(DDS_SubscriptionBuiltinTopicData *self) {
    DDS_SubscriptionBuiltinTopicData_initialize(self);
    // The initialize call above has already logged a null self, so this check only prevents the
    // member accesses below.
    if (self == nullptr) {
        return;
    }
    // The addresses of both name pointers are passed so that the helper can store the new strings
    // in the sample. The last two texts tell the two allocations apart in the log.
    DDSBuiltinEndpoint_allocateNames(&self->topic_name, &self->type_name,
                                     "DDS_SubscriptionBuiltinTopicData_initialize_with_namesI",
                                     DDS_LOG_FAILURE_s, "allocate topic_name", "allocate type_name");
}

// Releases what the sample owns but leaves plain values such as the keys and durations as they
// were. Initialize the sample again before reusing it.
extern "C" void DDS_SubscriptionBuiltinTopicData_finalize(DDS_SubscriptionBuiltinTopicData *self) {
    if (self == nullptr) {
        DDSSubscription_error("DDS_SubscriptionBuiltinTopicData_finalize", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    // The names are passed on without a null test, although plain initialization leaves them null.
    // Clearing each pointer afterwards keeps the sample from referring to freed memory.
    DDS_String_free(self->topic_name);
    self->topic_name = nullptr;
    DDS_String_free(self->type_name);
    self->type_name = nullptr;
    DDS_UserDataQosPolicy_finalize(&self->user_data);
    DDS_PartitionQosPolicy_finalize(&self->partition);
    DDS_TopicDataQosPolicy_finalize(&self->topic_data);
    DDS_GroupDataQosPolicy_finalize(&self->group_data);
    DDS_LocatorSeq_finalize(&self->unicast_locators);
    DDS_LocatorSeq_finalize(&self->multicast_locators);
    DDS_ContentFilterProperty_finalize(&self->content_filter_property);
    if (self->type_code != nullptr) {
        // The last argument is where the factory would store an error; passing null means a failed
        // deletion goes unnoticed here.
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), self->type_code, nullptr);
        self->type_code = nullptr;
    }
    DDS_PropertyQosPolicy_finalizeI(&self->property);
}

// Copies in stages: keys, names, plain values, then the members whose copy can fail. It returns
// self on success and null after the first failure, without undoing earlier stages. For example,
// if type_name fails, the keys and topic_name already come from src while durability is still the
// old value. The destination must be initialized, because its existing members are used as copy
// targets.
extern "C" DDS_SubscriptionBuiltinTopicData *DDS_SubscriptionBuiltinTopicData_copy(
    DDS_SubscriptionBuiltinTopicData *self, const DDS_SubscriptionBuiltinTopicData *src) {
    if (self == nullptr || src == nullptr) {
        // If both pointers are null, only self is named in the log.
        DDSSubscription_error(DDS_SUBSCRIPTION_COPY_NAME, DDS_LOG_BAD_PARAMETER_s,
                              self == nullptr ? "self" : "src");
        return nullptr;
    }
    self->key = src->key;
    self->participant_key = src->participant_key;
    self->subscriber_key = src->subscriber_key;
    // The names come before the bulk of the sample, so a name that cannot be copied leaves the
    // policies untouched.
    if (!DDSBuiltinEndpoint_copyName(self->topic_name, src->topic_name)) {
        DDSSubscription_error(DDS_SUBSCRIPTION_COPY_NAME, DDS_LOG_BAD_PARAMETER_s, "topic_name");
        return nullptr;
    }
    if (!DDSBuiltinEndpoint_copyName(self->type_name, src->type_name)) {
        DDSSubscription_error(DDS_SUBSCRIPTION_COPY_NAME, DDS_LOG_BAD_PARAMETER_s, "type_name");
        return nullptr;
    }
    DDSSubscription_copyValues(self, src);
    return DDSSubscription_copyLists(self, src) ? self : nullptr;
}

// ---- from the remote reader's property ----

namespace {

// First of three conversion stages. Each returns the first error code it meets and stores the name
// of the member in failed, which is left alone on success.
DDS_ReturnCode_t DDSSubscription_fromPolicies(DDS_SubscriptionBuiltinTopicData *self,
                                              const PRESPsRemoteReaderProperty *p, const char **failed) {
    DDS_ReturnCode_t rc = DDS_RETCODE_OK;
    // Durability is checked apart from the chain below, so if it fails the deadline and latency
    // budget are not yet changed.
    if ((rc = DDS_DurabilityQosPolicy_from_presentation_qos_policy(&self->durability, &p->durability)) != 0) {
        *failed = "durability";
        return rc;
    }
    // These two conversions are outside the error chain: their results are not examined, so they
    // cannot stop the stage.
    DDS_Duration_from_clock_time(&self->deadline.period, &p->deadline);
    DDS_Duration_from_clock_time(&self->latency_budget.duration, &p->latencyBudget);
    // The property carries only the ownership kind, while the converter takes a whole policy, so
    // the kind is wrapped in a temporary one.
    const PRESOwnershipQosPolicy ownership = {p->ownershipKind};
    // Each condition both runs a conversion and tests its result, so the order of the branches is
    // the order of the work, and a later conversion runs only if all earlier ones returned zero.
    if ((rc = LivelinessQosPolicy_from_presentation_qos_policy(&self->liveliness, &p->liveliness)) != 0) {
        *failed = "liveliness";
    } else if ((rc = DDS_ReliabilityQosPolicy_from_presentation_qos_policy(&self->reliability,
                                                                           &p->reliability)) != 0) {
        *failed = "reliability";
    } else if ((rc = OwnershipQosPolicy_from_presentation_qos_policy(&self->ownership, &ownership)) != 0) {
        *failed = "ownership";
    } else if ((rc = DDS_DestinationOrderQosPolicy_from_presentation_qos_policy(&self->destination_order,
                                                                                &p->destinationOrder)) != 0) {
        *failed = "destination_order";
    } else if ((rc = DDSBuiltinTopic_octetsFromView(&self->user_data.value, &p->userData)) != 0) {
        *failed = "user_data";
    } else if ((rc = DDS_TimeBasedFilterQosPolicy_from_presentation_qos_policy(
                    &self->time_based_filter, &p->timeBasedFilterMinimumSeparation)) != 0) {
        *failed = "time_based_filter";
    }
    return rc;
}

// Second stage, covering presentation, partition, topic and group data, and locators. If the
// reader uses its participant's default unicast locators, the test on that flag skips the
// conversion: unicast_locators keeps its earlier content, no error is raised, and the chain goes
// on to the multicast locators.
DDS_ReturnCode_t DDSSubscription_fromGroup(DDS_SubscriptionBuiltinTopicData *self,
                                           const PRESPsRemoteReaderProperty *p, const char **failed) {
    DDS_ReturnCode_t rc = DDS_RETCODE_OK;
    if ((rc = PresentationQosPolicy_from_presentation_qos_policy(&self->presentation, &p->presentation)) !=
        0) {
        *failed = "presentation";
    } else if ((rc = DDS_PartitionQosPolicy_from_presentation_policy(&self->partition, &p->partition)) != 0) {
        *failed = "partition";
    } else if ((rc = DDSBuiltinTopic_octetsFromView(&self->topic_data.value, &p->topicData)) != 0) {
        *failed = "topic_data";
    } else if ((rc = DDSBuiltinTopic_octetsFromView(&self->group_data.value, &p->groupData)) != 0) {
        *failed = "group_data";
    } else if (p->unicastLocators.useParticipantDefault == 0 &&
               (rc = DDSBuiltinTopic_locatorsFromList(&self->unicast_locators,
                                                      &p->unicastLocators.locators)) != 0) {
        *failed = "unicast_locator";
    } else if ((rc = DDSBuiltinTopic_locatorsFromList(&self->multicast_locators, &p->multicastLocators)) !=
               0) {
        *failed = "multicast_locator";
    }
    return rc;
}

// Last stage. It drops the old type code and property list, then fills the endpoint details. Only
// the service conversion can fail, and by then the type code and properties are already gone.
DDS_ReturnCode_t DDSSubscription_fromEndpoint(DDS_SubscriptionBuiltinTopicData *self,
                                              const PRESPsRemoteReaderProperty *p, const char **failed) {
    if (self->type_code != nullptr) {
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), self->type_code, nullptr);
    }
    // No type code is taken from the reader property, so the sample ends up without one; null also
    // keeps finalize from deleting the old one twice.
    self->type_code = nullptr;
    DDS_PropertyQosPolicy_finalizeI(&self->property);
    // Finalizing releases the old entries, and initializing again leaves an empty list that later
    // calls can use.
    DDS_PropertyQosPolicy_initialize(&self->property);
    // Only the fourth element of the key is written here; the first three keep the values they had
    // before the call.
    self->subscriber_key.value[3] = p->groupObjectId;
    const DDS_ReturnCode_t rc =
        DDS_ServiceQosPolicy_from_presentation_qos_policy(&self->service, &p->serviceKind);
    if (rc != DDS_RETCODE_OK) {
        *failed = "service";
        return rc;
    }
    DDSBuiltinTopic_octetsFromGuid(&self->virtual_guid, p->virtualGuid);
    // The version packs major in the high byte and minor in the low byte: 0x0203 gives major 2 and
    // minor 3.
    self->protocol_version.major = static_cast<DDS_Octet>(p->protocolVersion >> 8);
    self->protocol_version.minor = static_cast<DDS_Octet>(p->protocolVersion & 0xff);
    // The vendor id is split the same way, high byte first, so 0x0A0B becomes 0x0A then 0x0B
    // whatever the byte order of the host.
    self->vendor_id.vendorId[0] = static_cast<DDS_Octet>(p->vendorId >> 8);
    self->vendor_id.vendorId[1] = static_cast<DDS_Octet>(p->vendorId & 0xff);
    DDS_ProductVersion_from_presentation(&self->product_version, &p->productVersion);
    // Comparing with zero turns any nonzero flag into DDS_BOOLEAN_TRUE; a value of 4, for
    // instance, is not stored as 4.
    self->disable_positive_acks = p->disablePositiveAcks != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    self->expects_inline_qos = p->expectsInlineQos != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    self->receive_queue_size = p->receiveQueueSize;
    self->has_unknown_parameters = p->mustUnderstand != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    return DDS_RETCODE_OK;
}

}  // namespace

// Runs the three stages in order and stops at the first that fails, returning its code with the
// sample partly updated. Both pointers must be valid, and self must be initialized because old
// contents are released along the way. The key, participant_key, both names and
// content_filter_property are not written here, so they keep their earlier values.
DDS_ReturnCode_t DDS_SubscriptionBuiltinTopicData_copy_from_presentation_propertyI(
    DDS_SubscriptionBuiltinTopicData *self, const PRESPsRemoteReaderProperty *property) {
    // Every error return in the stages sets this first, so it is never null when it reaches the
    // log below.
    const char *failed = nullptr;
    DDS_ReturnCode_t rc = DDSSubscription_fromPolicies(self, property, &failed);
    if (rc == DDS_RETCODE_OK) {
        rc = DDSSubscription_fromGroup(self, property, &failed);
    }
    if (rc == DDS_RETCODE_OK) {
        rc = DDSSubscription_fromEndpoint(self, property, &failed);
    }
    if (rc != DDS_RETCODE_OK) {
        DDSSubscription_error(DDS_SUBSCRIPTION_FROM_PROPERTY_NAME, DDS_LOG_GET_FAILURE_s, failed);
    }
    return rc;
}
