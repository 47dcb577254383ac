// The publisher and subscriber QoS records: their values, copy, finalization and consistency.
// The two records share presentation, partition, group data, entity factory, exclusive area and
// protocol; the publisher adds its asynchronous publisher, whose thread settings own CPU lists.
//
// A copy assigns the value policies first and then copies the owned members one by one; the
// first that cannot be copied is logged and ends the copy with DDS_RETCODE_ERROR, so a half
// copied record is never reported as a copy. Finalization goes on past a member that would not
// let go (a loaned sequence), so the others are still freed, and reports it.

#include "dds_c/dds_topic_qos.h"
#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/types/dds_log.h"

namespace {

#define DDSGroupQos_log(LEVEL, METHOD, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, LEVEL, METHOD, __VA_ARGS__)

using Limits = DDS_DomainParticipantResourceLimitsQosPolicy;

const DDS_PublisherQos DDS_PUBLISHER_QOS_INITIAL = DDS_PublisherQos_INITIALIZER;
const DDS_SubscriberQos DDS_SUBSCRIBER_QOS_INITIAL = DDS_SubscriberQos_INITIALIZER;

DDS_ReturnCode_t DDSGroupQos_badParameter(const char *methodName, const char *argument) {
    DDSGroupQos_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s, argument);
    return DDS_RETCODE_BAD_PARAMETER;
}

// ---- what both records hold ----

template <typename Qos>
DDS_ReturnCode_t DDSGroupQos_getSharedDefaults(Qos *self, const Qos &initial) {
    // Buffers are kept and emptied: a default written over a record in use must not leak them.
    if (DDS_TopicDataQosPolicy_get_default(&self->group_data) != 0 ||
        !DDS_StringSeq_set_length(&self->partition.name, 0)) {
        return DDS_RETCODE_ERROR;
    }
    DDS_PresentationQosPolicy_get_default(&self->presentation);
    self->entity_factory = initial.entity_factory;
    DDS_BooleanLong_initializeI(&self->exclusive_area);
    self->protocol = initial.protocol;
    return DDS_RETCODE_OK;
}

template <typename Qos>
void DDSGroupQos_assignSharedValues(Qos *self, const Qos &from) {
    self->presentation = from.presentation;
    self->entity_factory = from.entity_factory;
    self->exclusive_area = from.exclusive_area;
    self->protocol = from.protocol;
}

// The partition, then the group data. The member that failed, or NULL.
template <typename Qos>
const char *DDSGroupQos_copySharedOwned(Qos *self, const Qos &from) {
    if (DDS_PartitionQosPolicy_copy(&self->partition, &from.partition) == nullptr) {
        return "partition";
    }
    if (DDS_GroupDataQosPolicy_copy(&self->group_data, &from.group_data) == nullptr) {
        return "group_data";
    }
    return nullptr;
}

template <typename Qos>
bool DDSGroupQos_finalizeShared(Qos *self) {
    const bool groupData = DDS_GroupDataQosPolicy_finalize(&self->group_data) == DDS_RETCODE_OK;
    const bool partition = DDS_PartitionQosPolicy_finalize(&self->partition) == DDS_RETCODE_OK;
    return groupData && partition;
}

// A whole copy under methodName: the shared value policies, then the shared owned ones, then
// what copyOwn copies of the record's own (it answers the member it could not copy, or NULL).
// The first member that fails is named and the copy answers ERROR.
template <typename Qos, typename CopyOwn>
DDS_ReturnCode_t DDSGroupQos_copy(const char *methodName, Qos *self, const Qos *from, CopyOwn copyOwn) {
    if (self == nullptr || from == nullptr) {
        return DDSGroupQos_badParameter(methodName, self == nullptr ? "out" : "in");
    }
    if (self == from) {
        return DDS_RETCODE_OK;
    }
    DDSGroupQos_assignSharedValues(self, *from);
    const char *failed = DDSGroupQos_copySharedOwned(self, *from);
    if (failed == nullptr) {
        failed = copyOwn(self, *from);
    }
    if (failed != nullptr) {
        DDSGroupQos_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_COPY_FAILURE_s, failed);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// ---- the asynchronous publisher: plain values and two thread settings with CPU lists ----

void DDSPublisherQos_getThreadDefault(DDS_ThreadSettings_t *thread, const DDS_ThreadSettings_t &initial,
                                      bool *emptied) {
    thread->mask = initial.mask;
    thread->priority = initial.priority;
    thread->stack_size = initial.stack_size;
    thread->cpu_rotation = initial.cpu_rotation;
    *emptied = *emptied && DDS_LongSeq_set_length(&thread->cpu_list, 0);
}

bool DDSPublisherQos_getAsynchronousPublisherDefault(DDS_AsynchronousPublisherQosPolicy *self) {
    const DDS_AsynchronousPublisherQosPolicy &initial = DDS_PUBLISHER_QOS_INITIAL.asynchronous_publisher;
    bool emptied = true;
    self->disable_asynchronous_write = initial.disable_asynchronous_write;
    DDSPublisherQos_getThreadDefault(&self->thread, initial.thread, &emptied);
    self->disable_asynchronous_batch = initial.disable_asynchronous_batch;
    DDSPublisherQos_getThreadDefault(&self->asynchronous_batch_thread, initial.asynchronous_batch_thread,
                                     &emptied);
    self->asynchronous_batch_blocking_kind = initial.asynchronous_batch_blocking_kind;
    return emptied;
}

bool DDSPublisherQos_copyAsynchronousPublisher(DDS_AsynchronousPublisherQosPolicy *self,
                                               const DDS_AsynchronousPublisherQosPolicy &from) {
    self->disable_asynchronous_write = from.disable_asynchronous_write;
    self->disable_asynchronous_batch = from.disable_asynchronous_batch;
    self->asynchronous_batch_blocking_kind = from.asynchronous_batch_blocking_kind;
    return DDS_ThreadSettings_t_copy(&self->thread, &from.thread) != nullptr &&
           DDS_ThreadSettings_t_copy(&self->asynchronous_batch_thread, &from.asynchronous_batch_thread) !=
               nullptr;
}

// ---- consistency: one table per record, in the order the rules are checked ----

template <typename Qos>
struct DDSGroupQosRule {
    bool (*holds)(const Qos &qos, const Limits &limits);
    const char *first;
    const char *second;
};

bool DDSPublisherQos_groupDataFits(const DDS_PublisherQos &qos, const Limits &limits) {
    return qos.group_data.value.length <= limits.publisher_group_data_max_length;
}
bool DDSSubscriberQos_groupDataFits(const DDS_SubscriberQos &qos, const Limits &limits) {
    return qos.group_data.value.length <= limits.subscriber_group_data_max_length;
}
template <typename Qos>
bool DDSGroupQos_partitionFits(const Qos &qos, const Limits &limits) {
    return DDS_PartitionQosPolicy_is_consistent(&qos.partition, limits.max_partitions,
                                                limits.max_partition_cumulative_characters) != 0;
}

const char *const DDS_GROUP_QOS_PARTITION_LIMITS =
    "DDS_DomainParticipantQos.resource_limits.max_partitions/max_partition_cumulative_characters";

const DDSGroupQosRule<DDS_PublisherQos> DDS_PUBLISHER_QOS_RULES[] = {
    {DDSPublisherQos_groupDataFits, "group_data.value.length",
     "DDS_DomainParticipantQos.resource_limits.publisher_group_data_max_length"},
    {DDSGroupQos_partitionFits<DDS_PublisherQos>, "partition", DDS_GROUP_QOS_PARTITION_LIMITS},
};

const DDSGroupQosRule<DDS_SubscriberQos> DDS_SUBSCRIBER_QOS_RULES[] = {
    {DDSSubscriberQos_groupDataFits, "group_data.value.length",
     "DDS_DomainParticipantQos.resource_limits.subscriber_group_data_max_length"},
    {DDSGroupQos_partitionFits<DDS_SubscriberQos>, "partition", DDS_GROUP_QOS_PARTITION_LIMITS},
};

template <typename Qos, size_t N>
DDS_Boolean DDSGroupQos_isConsistent(const Qos *qos, const Limits *limits,
                                     const DDSGroupQosRule<Qos> (&rules)[N], const char *methodName) {
    if (qos == nullptr || limits == nullptr) {
        DDSGroupQos_badParameter(methodName, qos == nullptr ? "self" : "participant");
        return DDS_BOOLEAN_FALSE;
    }
    for (const DDSGroupQosRule<Qos> &rule : rules) {
        if (!rule.holds(*qos, *limits)) {
            DDSGroupQos_log(QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_INCONSISTENT_POLICIES_ss, rule.first,
                            rule.second);
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

}  // namespace

// ---- publisher ----

extern "C" DDS_ReturnCode_t DDS_PublisherQos_initialize(DDS_PublisherQos *self) {
    if (self == nullptr) {
        return DDSGroupQos_badParameter("DDS_PublisherQos_initialize", "self");
    }
    *self = DDS_PUBLISHER_QOS_INITIAL;
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_PublisherQos_get_defaultI(DDS_PublisherQos *self) {
    if (DDSGroupQos_getSharedDefaults(self, DDS_PUBLISHER_QOS_INITIAL) != DDS_RETCODE_OK ||
        !DDSPublisherQos_getAsynchronousPublisherDefault(&self->asynchronous_publisher)) {
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_PublisherQos_copy(DDS_PublisherQos *self, const DDS_PublisherQos *from) {
    return DDSGroupQos_copy("DDS_PublisherQos_copy", self, from,
                            [](DDS_PublisherQos *to, const DDS_PublisherQos &source) -> const char * {
                                return DDSPublisherQos_copyAsynchronousPublisher(
                                           &to->asynchronous_publisher, source.asynchronous_publisher)
                                           ? nullptr
                                           : "asynchronous_publisher";
                            });
}

extern "C" DDS_ReturnCode_t DDS_PublisherQos_finalize(DDS_PublisherQos *self) {
    if (self == nullptr) {
        return DDSGroupQos_badParameter("DDS_PublisherQos_finalize", "self");
    }
    const bool shared = DDSGroupQos_finalizeShared(self);
    const bool asynchronous =
        DDS_AsynchronousPublisherQosPolicy_finalize(&self->asynchronous_publisher) == DDS_RETCODE_OK;
    return shared && asynchronous ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
}

extern "C" DDS_Boolean DDS_PublisherQos_is_consistentI(const DDS_PublisherQos *qos,
                                                       const Limits *participant_limits) {
    return DDSGroupQos_isConsistent(qos, participant_limits, DDS_PUBLISHER_QOS_RULES,
                                    "DDS_PublisherQos_is_consistentI");
}

// ---- subscriber ----

extern "C" DDS_ReturnCode_t DDS_SubscriberQos_initialize(DDS_SubscriberQos *self) {
    if (self == nullptr) {
        return DDSGroupQos_badParameter("DDS_SubscriberQos_initialize", "self");
    }
    *self = DDS_SUBSCRIBER_QOS_INITIAL;
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_SubscriberQos_get_defaultI(DDS_SubscriberQos *self) {
    return DDSGroupQos_getSharedDefaults(self, DDS_SUBSCRIBER_QOS_INITIAL);
}

extern "C" DDS_ReturnCode_t DDS_SubscriberQos_copy(DDS_SubscriberQos *self, const DDS_SubscriberQos *from) {
    // The subscriber has no owned policy of its own.
    return DDSGroupQos_copy(
        "DDS_SubscriberQos_copy", self, from,
        [](DDS_SubscriberQos *, const DDS_SubscriberQos &) -> const char * { return nullptr; });
}

extern "C" DDS_ReturnCode_t DDS_SubscriberQos_finalize(DDS_SubscriberQos *self) {
    if (self == nullptr) {
        return DDSGroupQos_badParameter("DDS_SubscriberQos_finalize", "self");
    }
    return DDSGroupQos_finalizeShared(self) ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
}

extern "C" DDS_Boolean DDS_SubscriberQos_is_consistentI(const DDS_SubscriberQos *qos,
                                                        const Limits *participant_limits) {
    return DDSGroupQos_isConsistent(qos, participant_limits, DDS_SUBSCRIBER_QOS_RULES,
                                    "DDS_SubscriberQos_is_consistentI");
}
