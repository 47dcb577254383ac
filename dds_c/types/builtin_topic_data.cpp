// The topic built-in topic data record: initialize, finalize, copy and the conversion from the
// presentation layer's topic property.

#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/qos/topic_qos_presentation.h"
#include "dds_c/types/builtin_topic_data_plugin.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/sequence_impl.h"

namespace {

// Manages the life of a topic record and fills its policies from a presentation property.
// Initialize sets defaults with null names, a variant also allocates the name buffers, and
// finalize releases what the record holds. Copying reuses existing name buffers and allocates
// missing ones at full size, so records from either initializer can be a destination. The
// conversion walks a table of steps and stops at the first failure, leaving the key and both names
// to its caller. An adapter at the end offers the same three life-cycle functions to the sequence
// type.
constexpr size_t DDS_TOPIC_NAME_BUFFER_SIZE = DDS_TOPIC_BUILTIN_TOPIC_NAME_MAX_LENGTH + 1;

void DDSTopicData_log(const char *methodName, const QAVLogMessageTemplate &message, const char *argument) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, methodName, &message, argument);
}

// Every name the record holds has room for 255 characters, so a copy never writes past a buffer
// that an earlier, shorter copy made.
bool DDSTopicData_copyName(char **destination, const char *source, const char *methodName, const char *what) {
    // A null source is a valid name state and not a failure: the call is made with null and its
    // result is not looked at, since a null result could not be told from an error.
    if (source == nullptr) {
        DDS_String_copy_or_dupI(destination, DDS_TOPIC_NAME_BUFFER_SIZE, nullptr, methodName, what);
        return true;
    }
    // Allocation takes the number of characters and the copy below takes the buffer size including
    // the terminator, hence the two constants that differ by one. Allocating for the full length,
    // not for the length of this source, is what makes the size passed below true for later copies
    // too.
    if (*destination == nullptr) {
        *destination = DDS_String_alloc(DDS_TOPIC_BUILTIN_TOPIC_NAME_MAX_LENGTH);
        if (*destination == nullptr) {
            return false;
        }
    }
    return DDS_String_copy_or_dupI(destination, DDS_TOPIC_NAME_BUFFER_SIZE, source, methodName, what) !=
           nullptr;
}

}  // namespace

// Expects raw or finalized memory. The name pointers are overwritten without being freed, so
// calling this on a record that still holds names would lose their buffers.
extern "C" void DDS_TopicBuiltinTopicData_initialize(DDS_TopicBuiltinTopicData *self) {
    if (self == nullptr) {
        DDSTopicData_log("DDS_TopicBuiltinTopicData_initialize", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    memset(&self->key, 0, sizeof(self->key));
    self->name = nullptr;
    self->type_name = nullptr;
    DDS_DurabilityQosPolicy_get_default(&self->durability);
    DDS_DurabilityServiceQosPolicy_get_default(&self->durability_service);
    self->deadline = DDS_DeadlineQosPolicy_INITIALIZER;
    self->latency_budget = DDS_LatencyBudgetQosPolicy_INITIALIZER;
    DDS_LivelinessQosPolicy_get_default(&self->liveliness);
    DDS_ReliabilityQosPolicy_get_default(&self->reliability);
    self->transport_priority = DDS_TransportPriorityQosPolicy_INITIALIZER;
    self->lifespan = DDS_LifespanQosPolicy_INITIALIZER;
    DDS_DestinationOrderQosPolicy_get_default(&self->destination_order);
    DDS_HistoryQosPolicy_get_default(&self->history);
    DDS_ResourceLimitsQosPolicy_get_default(&self->resource_limits);
    DDS_OwnershipQosPolicy_get_default(&self->ownership);
    DDS_TopicDataQosPolicy_initialize(&self->topic_data);
}

// Has no result, so a failed allocation shows only in the log and as a null pointer in the record.
// Such a record stays usable as a copy destination, because DDSTopicData_copyName allocates a
// missing buffer itself. A null self is logged by the initialize call before the return here.
void DDS_TopicBuiltinTopicData_initialize_with_namesI(DDS_TopicBuiltinTopicData *self) {
    const char *const METHOD_NAME = "DDS_TopicBuiltinTopicData_initialize_with_namesI";
    DDS_TopicBuiltinTopicData_initialize(self);
    if (self == nullptr) {
        return;
    }
    self->name = DDS_String_alloc(DDS_TOPIC_BUILTIN_TOPIC_NAME_MAX_LENGTH);
    if (self->name == nullptr) {
        DDSTopicData_log(METHOD_NAME, DDS_LOG_FAILURE_s, "allocate name");
    }
    self->type_name = DDS_String_alloc(DDS_TOPIC_BUILTIN_TOPIC_NAME_MAX_LENGTH);
    if (self->type_name == nullptr) {
        DDSTopicData_log(METHOD_NAME, DDS_LOG_FAILURE_s, "allocate type_name");
    }
}

// Pairs with either initializer. Both name pointers are set to null after the release, so a later
// copy into this record allocates fresh buffers instead of writing into freed ones.
extern "C" void DDS_TopicBuiltinTopicData_finalize(DDS_TopicBuiltinTopicData *self) {
    if (self == nullptr) {
        DDSTopicData_log("DDS_TopicBuiltinTopicData_finalize", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    DDS_String_free(self->name);
    self->name = nullptr;
    DDS_String_free(self->type_name);
    self->type_name = nullptr;
    DDS_TopicDataQosPolicy_finalize(&self->topic_data);
}

// Returns self, or null on the first failure. A failed copy is not rolled back: if type_name
// fails, the key and name are already the source's while the policies are still the old ones. The
// destination must have been initialized, because its name pointers are read to decide whether to
// allocate.
extern "C" DDS_TopicBuiltinTopicData *DDS_TopicBuiltinTopicData_copy(DDS_TopicBuiltinTopicData *self,
                                                                     const DDS_TopicBuiltinTopicData *src) {
    const char *const METHOD_NAME = "DDS_TopicBuiltinTopicData_copy";
    if (self == nullptr || src == nullptr) {
        DDSTopicData_log(METHOD_NAME, DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "src");
        return nullptr;
    }
    DDS_BuiltinTopicKey_copy(&self->key, &src->key);
    if (!DDSTopicData_copyName(&self->name, src->name, METHOD_NAME, "name")) {
        DDSTopicData_log(METHOD_NAME, DDS_LOG_COPY_FAILURE_s, "name");
        return nullptr;
    }
    if (!DDSTopicData_copyName(&self->type_name, src->type_name, METHOD_NAME, "type_name")) {
        DDSTopicData_log(METHOD_NAME, DDS_LOG_COPY_FAILURE_s, "type_name");
        return nullptr;
    }
    // These policies are copied by plain assignment. The topic data holds an octet sequence, so it
    // goes through its own copy function below, which can fail.
    self->durability = src->durability;
    self->durability_service = src->durability_service;
    self->deadline = src->deadline;
    self->latency_budget = src->latency_budget;
    self->liveliness = src->liveliness;
    self->reliability = src->reliability;
    self->transport_priority = src->transport_priority;
    self->lifespan = src->lifespan;
    self->destination_order = src->destination_order;
    self->history = src->history;
    self->resource_limits = src->resource_limits;
    self->ownership = src->ownership;
    if (DDS_TopicDataQosPolicy_copy(&self->topic_data, &src->topic_data) == nullptr) {
        DDSTopicData_log(METHOD_NAME, DDS_LOG_COPY_FAILURE_s, "topic_data");
        return nullptr;
    }
    return self;
}

namespace {

using TopicData = DDS_TopicBuiltinTopicData;
using Property = PRESTopicProperty;

DDS_ReturnCode_t fromTopicData(TopicData &t, const Property &p) {
    // A caller-owned record grows to the topic data; a view that claims more than it holds is
    // refused before anything is read.
    if (p.topicData.length < 0 || p.topicData.length > p.topicData.maximum) {
        return DDS_RETCODE_ERROR;
    }
    // Growing applies only to a sequence that owns its memory. One that holds a lent buffer is
    // left at its size, because that buffer belongs to someone else.
    if (DDS_OctetSeq_has_ownership(&t.topic_data.value) &&
        DDS_OctetSeq_ensure_maximumI(&t.topic_data.value, p.topicData.length) != 0) {
        return DDS_RETCODE_ERROR;
    }
    return DDS_GroupDataQosPolicy_from_presentation_qos_policy(&t.topic_data, &p.topicData);
}

// Pairs a conversion with the text to log when it fails. The function member is a plain pointer,
// so a step cannot capture anything and works solely on the two references it is given.
struct DDSTopicDataStep {
    const char *label;  // NULL: the step cannot fail
    DDS_ReturnCode_t (*from)(TopicData &t, const Property &p);
};

// The steps run in this order. The topic data comes last, so a failing fixed-size policy ends the
// conversion before the octet sequence is grown or written. A new policy needs just one more entry
// here, as the loop takes its bounds from the array.
const DDSTopicDataStep DDS_TOPIC_DATA_STEPS[] = {
    {"durability",
     [](TopicData &t, const Property &p) {
         return DDS_DurabilityQosPolicy_from_presentation_qos_policy(&t.durability, &p.durability);
     }},
    {"durability_service",
     [](TopicData &t, const Property &p) {
         return DDS_DurabilityServiceQosPolicy_from_presentation_qos_policy(&t.durability_service,
                                                                            &p.durabilityService);
     }},
    {"deadline",
     [](TopicData &t, const Property &p) {
         return DDS_DeadlineQosPolicy_from_presentation_qos_policy(&t.deadline, &p.deadline);
     }},
    {"latency_budget",
     [](TopicData &t, const Property &p) {
         return DDS_LatencyBudgetQosPolicy_from_presentation_qos_policy(&t.latency_budget, &p.latencyBudget);
     }},
    {"liveliness",
     [](TopicData &t, const Property &p) {
         return LivelinessQosPolicy_from_presentation_qos_policy(&t.liveliness, &p.liveliness);
     }},
    {"reliability",
     [](TopicData &t, const Property &p) {
         return DDS_ReliabilityQosPolicy_from_presentation_qos_policy(&t.reliability, &p.reliability);
     }},
    {"transport_priority",
     [](TopicData &t, const Property &p) {
         return DDS_TransportPriorityQosPolicy_from_presentation_qos_policy(&t.transport_priority,
                                                                            &p.transportPriority);
     }},
    {"lifespan",
     [](TopicData &t, const Property &p) {
         return DDS_LifespanQosPolicy_from_presentation_qos_policy(&t.lifespan, &p.lifespan);
     }},
    {"destination_order",
     [](TopicData &t, const Property &p) {
         return DDS_DestinationOrderQosPolicy_from_presentation_qos_policy(&t.destination_order,
                                                                           &p.destinationOrder);
     }},
    {"history",
     [](TopicData &t, const Property &p) {
         return DDS_HistoryQosPolicy_from_presentation_qos_policy(&t.history, &p.history);
     }},
    {"resource_limits",
     [](TopicData &t, const Property &p) {
         return DDS_ResourceLimitsQosPolicy_from_presentation_qos_policy(&t.resource_limits,
                                                                         &p.resourceLimits);
     }},
    {"ownership",
     [](TopicData &t, const Property &p) {
         return OwnershipQosPolicy_from_presentation_qos_policy(&t.ownership, &p.ownership);
     }},
    {"topic_data", fromTopicData},
};

}  // namespace

// Returns the code of the first failing step unchanged and logs its label. Results of earlier
// steps stay in the record: a failure at "history" leaves durability through destination_order
// already converted. Both pointers are dereferenced without a check, so neither may be null, and
// self must be initialized because the last step asks its sequence about ownership.
DDS_ReturnCode_t DDS_TopicBuiltinTopicData_copy_from_presentation_propertyI(
    DDS_TopicBuiltinTopicData *self, const PRESTopicProperty *property) {
    for (const DDSTopicDataStep &step : DDS_TOPIC_DATA_STEPS) {
        const DDS_ReturnCode_t result = step.from(*self, *property);
        if (result != DDS_RETCODE_OK) {
            DDSTopicData_log("DDS_TopicBuiltinTopicData_copy_from_presentation_propertyI",
                             DDS_LOG_GET_FAILURE_s, step.label);
            return result;
        }
    }
    return DDS_RETCODE_OK;
}

namespace {

// Adapts the record to the sequence template. It is marked as not plain because a record owns name
// buffers: a bytewise copy would leave two elements pointing at the same strings, and finalizing
// both would free them twice. The copy has no result, so a failure is visible in the log alone.
struct DDS_TopicBuiltinTopicDataElement {
    static constexpr bool plain = false;
    static void initialize(DDS_TopicBuiltinTopicData *e) { DDS_TopicBuiltinTopicData_initialize(e); }
    static void copy(DDS_TopicBuiltinTopicData *dst, const DDS_TopicBuiltinTopicData *src) {
        DDS_TopicBuiltinTopicData_copy(dst, src);
    }
    static void finalize(DDS_TopicBuiltinTopicData *e) { DDS_TopicBuiltinTopicData_finalize(e); }
};

}  // namespace

// Generates the sequence type's functions with the adapter above, so elements are initialized,
// copied and finalized by the record's own functions.
DDS_SEQUENCE_DEFINE(DDS_TopicBuiltinTopicDataSeq, DDS_TopicBuiltinTopicData,
                    DDS_TopicBuiltinTopicDataElement);
