// A publisher's QoS, the default data writer QoS its writers start from (a stored record or a
// profile of the loaded documents read per topic name), and its own default library and profile,
// which fall back to the participant's. The profile operations hold the factory mutex, which
// guards the loaded documents and the stored names.

#include <cstring>

#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/dds_string.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_factory_profiles.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_monitoring_listener.h"
#include "dds_c/participant/xml_configuration_services.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/qos/entity_qos_participant.h"
#include "dds_c/qos/topic_qos_presentation.h"
#include "dds_c/qos/writer_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/service/ps_group.h"

// Reads and changes a publisher's QoS in its presentation group, and keeps the defaults for new
// writers and the profile names in the publisher record. A QoS change passes through
// DDSPublisherQos_check and then DDSPublisherQos_apply. The variants that take a profile go
// through DDSPublisherQos_resolve first, which takes the factory mutex and fills in missing names;
// its callers give the mutex back whenever it reports it as locked, even when no element was
// found. The default writer QoS has two sources, a stored record or a pair of names, and one flag
// selects between them.
const QAVLogMessageTemplate DDS_PUBLISHER_LOG_IMMUTABLE_s = {0x020F1D01,
                                                             "ERROR: Trying to change immutable policy %s\n"};
const QAVLogMessageTemplate DDS_PUBLISHER_LOG_UNSUPPORTED_s = {0x020F1D02, "unsupported %s\n"};
const QAVLogMessageTemplate DDS_PUBLISHER_LOG_UNSUPPORTED = {0x020F1D03, "unsupported\n"};
const QAVLogMessageTemplate DDS_PUBLISHER_LOG_TEXT_s = {0x020F1D04, "%s\n"};

#define DDSPublisherQos_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, level, method, __VA_ARGS__)

namespace {

// Size of the stack buffers that carry the partition text to and from the presentation layer. Both
// the arrays and the capacity written into the group property use it, so the two cannot drift
// apart.
constexpr int32_t DDS_PUBLISHER_PARTITION_BUFFER_LENGTH = 256;

REDAWorker *DDSPublisherQos_worker(DDS_Publisher *publisher) {
    return DDS_DomainParticipant_get_workerI(publisher->as_entity.participant);
}

// Builds the limits the consistency checks compare a QoS with, from the values the participant
// record keeps. Only the limits assigned here carry the participant's values and the others stay
// value-initialised, so a consistency rule that starts to use another limit needs its line here.
DDS_DomainParticipantResourceLimitsQosPolicy DDSPublisherQos_limits(
    const DDS_DomainParticipant *participant) {
    DDS_DomainParticipantResourceLimitsQosPolicy limits = DDS_DomainParticipantResourceLimitsQosPolicy{};
    limits.publisher_group_data_max_length = participant->publisher_group_data_max_length;
    limits.writer_user_data_max_length = participant->writer_user_data_max_length;
    limits.max_partitions = participant->max_partitions;
    limits.max_partition_cumulative_characters = participant->max_partition_cumulative_characters;
    limits.channel_seq_max_length = participant->channel_seq_max_length;
    limits.channel_filter_expression_max_length = participant->channel_filter_expression_max_length;
    limits.writer_property_list_max_length = participant->writer_property_list_max_length;
    limits.writer_property_string_max_length = participant->writer_property_string_max_length;
    return limits;
}

// Holds a QoS record for the length of a scope: it is initialised on entry and finalised on every
// exit, which lets the functions below return early without a cleanup path. Both functions are
// template arguments, so one template serves publisher and writer QoS.
template <typename Qos, DDS_ReturnCode_t (*Initialize)(Qos *), DDS_ReturnCode_t (*Finalize)(Qos *)>
struct DDSPublisherQosLocal {
    DDSPublisherQosLocal() { Initialize(&qos); }
    ~DDSPublisherQosLocal() { Finalize(&qos); }
    // Copying is ruled out because two objects would each finalise the same owned parts.
    DDSPublisherQosLocal(const DDSPublisherQosLocal &) = delete;
    DDSPublisherQosLocal &operator=(const DDSPublisherQosLocal &) = delete;
    Qos qos;
};
using DDSPublisherQosCopy =
    DDSPublisherQosLocal<DDS_PublisherQos, DDS_PublisherQos_initialize, DDS_PublisherQos_finalize>;
using DDSWriterQosCopy =
    DDSPublisherQosLocal<DDS_DataWriterQos, DDS_DataWriterQos_initialize, DDS_DataWriterQos_finalize>;

// Steps 4 to 6 of set_qos: what a publisher cannot change, then the QoS's own rules.
DDS_ReturnCode_t DDSPublisherQos_check(DDS_Publisher *publisher, const DDS_PublisherQos *qos,
                                       const char *method) {
    // What the publisher fixed at creation is compared with the request before anything else, so
    // an immutable difference is reported even when the QoS is inconsistent too. Only the first
    // difference found is named.
    const char *immutable = nullptr;
    // Both sides are reduced to 0 or 1 because a DDS_Boolean can hold other non-zero values: 2
    // against 1 counts as unchanged here, where a plain comparison would see a change. The level
    // is a number and is compared as it is.
    if ((qos->exclusive_area.use_shared_exclusive_area ? 1 : 0) !=
            (publisher->exclusive_area.use_shared_exclusive_area ? 1 : 0) ||
        qos->exclusive_area.level != publisher->exclusive_area.level) {
        immutable = "exclusive_area";
    } else if ((qos->asynchronous_publisher.disable_asynchronous_write ? 1 : 0) !=
               (publisher->disable_asynchronous_write ? 1 : 0)) {
        immutable = "disable_asynchronous_write";
    } else if ((qos->protocol.vendor_specific_entity ? 1 : 0) !=
               (publisher->vendor_specific_entity ? 1 : 0)) {
        immutable = "vendor_specific_entity";
    }
    if (immutable != nullptr) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, method, &DDS_PUBLISHER_LOG_IMMUTABLE_s, immutable);
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    const DDS_DomainParticipantResourceLimitsQosPolicy limits =
        DDSPublisherQos_limits(publisher->as_entity.participant);
    if (!DDS_PublisherQos_is_consistentI(qos, &limits)) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_INCONSISTENT_QOS);
        return DDS_RETCODE_INCONSISTENT_POLICY;
    }
    // The blocking kind counts only while asynchronous batching is enabled; with it disabled, any
    // kind passes. Enabled batching is accepted with kind 0 alone.
    if (!qos->asynchronous_publisher.disable_asynchronous_batch &&
        qos->asynchronous_publisher.asynchronous_batch_blocking_kind != 0) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, method, &DDS_PUBLISHER_LOG_UNSUPPORTED_s,
                            "batching blockind kind");
        return DDS_RETCODE_UNSUPPORTED;
    }
    return DDS_RETCODE_OK;
}

// Steps 7 to 9 of set_qos: legality, conversion and the group's change. *applied tells whether
// the group was asked (the hooks hear only of such changes).
DDS_ReturnCode_t DDSPublisherQos_apply(DDS_Publisher *publisher, const DDS_PublisherQos *qos, bool *applied,
                                       const char *method) {
    DDS_DomainParticipant *participant = publisher->as_entity.participant;
    REDAWorker *worker = DDSPublisherQos_worker(publisher);
    // Changing the group needs the participant's table area, so the legality question is put with
    // a null publisher area and DDS_BOOLEAN_TRUE, whereas reading the QoS asks about the
    // publisher's own area.
    if (!DDS_DomainParticipant_is_operation_legalI(participant, nullptr, DDS_BOOLEAN_TRUE, nullptr, worker)) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    char partition[DDS_PUBLISHER_PARTITION_BUFFER_LENGTH] = "";
    PRESPsWriterGroupProperty property = PRES_PS_WRITER_GROUP_PROPERTY_DEFAULT;
    // The property holds a pointer to this stack buffer, so the buffer has to stay in scope until
    // PRESPsService_setGroupProperty has returned.
    property.partition = {DDS_PUBLISHER_PARTITION_BUFFER_LENGTH, 0, partition};
    // The conversion only reads the QoS; the group data view points into it during the change.
    const DDS_ReturnCode_t converted = DDS_PublisherQos_to_presentation_qos(
        const_cast<DDS_PublisherQos *>(qos), &property, participant->service.service_id);
    if (converted != DDS_RETCODE_OK) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_FAILURE_s, "interpret publisher QoS");
        return converted;
    }
    *applied = true;
    int32_t failReason = PRES_RETCODE_OK;
    PRESGroup *group = &publisher->presentation_group->head;
    if (!PRESPsService_setGroupProperty(group->service, &failReason, group, &property, worker)) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_SET_FAILURE_s, "publisher QoS");
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

// The publisher's factory with its mutex taken; NULL (logged) when the mutex could not be taken.
DDS_DomainParticipantFactory *DDSPublisherQos_lockFactory(DDS_Publisher *publisher, const char *method) {
    // The lock call returns 0 on success. The caller holds the mutex only when this function
    // returns a factory, and then owes one DDSPublisherQos_unlock.
    DDS_DomainParticipantFactory *factory =
        DDS_DomainParticipant_get_participant_factoryI(publisher->as_entity.participant);
    if (DDS_DomainParticipantFactory_lockI(factory) != 0) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_FAILURE_s, "lock factory");
        return nullptr;
    }
    return factory;
}

// The factory mutex taken, and the element library::profile names, the missing names taken from
// the publisher's defaults. NULL (logged) when any of it fails; *locked tells whether the caller
// gives the mutex back.
QAVXMLObject *DDSPublisherQos_resolve(DDS_Publisher *publisher, const char **library, const char **profile,
                                      bool *locked, const char *method) {
    // The mutex is taken before the defaults are read, since it guards the stored names, and it
    // stays held on return so that the element and the names remain valid while the caller uses
    // them.
    DDS_DomainParticipantFactory *factory = DDSPublisherQos_lockFactory(publisher, method);
    *locked = factory != nullptr;
    if (!*locked) {
        return nullptr;
    }
    // Without a profile name both names come from the publisher's default pair, and a library
    // passed by the caller is replaced. For example, library "Sensors" with a null profile uses
    // the default profile's library, not "Sensors".
    if (*profile == nullptr) {
        *profile = DDS_Publisher_get_default_profile(publisher);
        *library = DDS_Publisher_get_default_profile_library(publisher);
        if (*profile == nullptr) {
            DDSPublisherQos_log(QAVLog_LEVEL_ERROR, method, &DDS_PROFILES_LOG_NOT_FOUND_s, "profile");
            return nullptr;
        }
    }
    // Reached with a null library when the caller named only a profile, or when the default
    // profile has no library recorded; the default library then fills the gap.
    if (*library == nullptr) {
        *library = DDS_Publisher_get_default_library(publisher);
        if (*library == nullptr) {
            DDSPublisherQos_log(QAVLog_LEVEL_ERROR, method, &DDS_PROFILES_LOG_NOT_FOUND_s, "library");
            return nullptr;
        }
    }
    QAVXMLObject *element = DDS_DomainParticipantFactory_lookup_library_elementI(factory, *library, *profile);
    if (element == nullptr) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, method, &DDS_PROFILES_LOG_PROFILE_NOT_FOUND_ss, *library,
                            *profile);
    }
    return element;
}

// A failed unlock is logged but does not reach the caller, so the operation's own result stands.
// The text argument is the wording for that log entry.
void DDSPublisherQos_unlock(DDS_Publisher *publisher, const char *text, const char *method) {
    if (DDS_DomainParticipantFactory_unlockI(
            DDS_DomainParticipant_get_participant_factoryI(publisher->as_entity.participant)) != 0) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_FAILURE_s, text);
    }
}

// Replaces *name by a copy of value (NULL: none); false when the copy could not be made.
bool DDSPublisherQos_replace(char **name, const char *value) {
    // The copy is made before the old string is freed, so value may point at the very string being
    // replaced, and a failed copy leaves the old name in place. A null value makes no copy and
    // clears the name.
    char *copy = value != nullptr ? DDS_String_dup(value) : nullptr;
    if (value != nullptr && copy == nullptr) {
        return false;
    }
    DDS_String_free(*name);
    *name = copy;
    return true;
}

// The default name of one kind: the publisher's own, else the participant's.
const char *DDSPublisherQos_defaultName(DDS_Publisher *publisher, const char *own,
                                        const char *(*participantName)(DDS_DomainParticipant *),
                                        const char *method) {
    if (publisher == nullptr) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    // The participant is consulted only when the publisher has no name of its own, and its answer
    // is returned as it is, so callers still test for NULL.
    if (own != nullptr) {
        return own;
    }
    if (publisher->as_entity.participant == nullptr) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_FAILURE_s, "participant");
        return nullptr;
    }
    return participantName(publisher->as_entity.participant);
}

}  // namespace

// ---- the publisher's QoS ----

DDS_ReturnCode_t DDS_Publisher_get_qos(DDS_Publisher *self, DDS_PublisherQos *qos) {
    static const char *const METHOD_NAME = "DDS_Publisher_get_qos";
    if (self == nullptr || qos == nullptr) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                            self == nullptr ? "self" : "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    REDAWorker *worker = DDSPublisherQos_worker(self);
    if (!DDS_DomainParticipant_is_operation_legalI(self->as_entity.participant,
                                                   self->as_entity.exclusive_area, DDS_BOOLEAN_FALSE, nullptr,
                                                   worker)) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    char partition[DDS_PUBLISHER_PARTITION_BUFFER_LENGTH] = "";
    PRESPsWriterGroupProperty property = PRES_PS_WRITER_GROUP_PROPERTY_DEFAULT;
    property.partition = {DDS_PUBLISHER_PARTITION_BUFFER_LENGTH, 0, partition};
    // Has to come before PRESPsService_getGroupProperty, which fills the property prepared here.
    // The participant's limit for the group data is passed in, and a return of 0 means success.
    if (DDS_PublisherQos_setup_presentation_qosI(
            qos, &property, self->as_entity.participant->publisher_group_data_max_length) != 0) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s, "prepare QoS");
        return DDS_RETCODE_ERROR;
    }
    PRESGroup *group = &self->presentation_group->head;
    if (!PRESPsService_getGroupProperty(group->service, &property, group, worker)) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "QoS");
        return DDS_RETCODE_ERROR;
    }
    // These two come from the publisher record, where they were fixed at creation, not from the
    // group. They are written before the conversion below, so a conversion that fails still leaves
    // them changed in the caller's qos.
    qos->exclusive_area = self->exclusive_area;
    qos->protocol.vendor_specific_entity = self->vendor_specific_entity;
    if (DDS_PublisherQos_from_presentation_qos(qos, &property) != DDS_RETCODE_OK) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s, "QoS");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_Publisher_set_qos(DDS_Publisher *self, const DDS_PublisherQos *qos) {
    static const char *const METHOD_NAME = "DDS_Publisher_set_qos";
    if (self == nullptr) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Needs a tested self, since both the guard and the worker lookup read through it; that is why
    // self and qos are checked apart.
    DDS_EntityActivityGuard activity(&self->as_entity, DDSPublisherQos_worker(self), &DDS_ACTIVITY_SET_QOS);
    if (qos == nullptr) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const DDS_EntityHookRecord *hooks = DDS_DomainParticipant_get_entity_hooksI(self->as_entity.participant);
    void *beforeValue = hooks->before_publisher_set_qos != nullptr
                            ? hooks->before_publisher_set_qos(self, qos, hooks->hook_data)
                            : nullptr;
    DDSPublisherQosCopy local;
    // DDS_PUBLISHER_QOS_DEFAULT is a marker recognised by its pointer value, so it is replaced by
    // a real record before the checks read any field. The participant's default is copied into
    // local, which has to outlive the use of qos below.
    if (qos == DDS_PUBLISHER_QOS_DEFAULT) {
        const DDS_ReturnCode_t result =
            DDS_DomainParticipant_get_default_publisher_qos(self->as_entity.participant, &local.qos);
        if (result != DDS_RETCODE_OK) {
            DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "default publisher qos");
            return result;
        }
        qos = &local.qos;
    }
    DDS_ReturnCode_t result = DDSPublisherQos_check(self, qos, METHOD_NAME);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    bool applied = false;
    result = DDSPublisherQos_apply(self, qos, &applied, METHOD_NAME);
    if (result == DDS_RETCODE_OK) {
        if (hooks->after_publisher_set_qos != nullptr) {
            hooks->after_publisher_set_qos(self, result, beforeValue, hooks->hook_data);
        }
        DDS_DomainParticipantMonitoringListener_call(self->monitoring_listener, publisher_set_qos_after,
                                                     self);
    }
    return result;
}

DDS_ReturnCode_t DDS_Publisher_set_qos_with_profile(DDS_Publisher *self, const char *library_name,
                                                    const char *profile_name) {
    static const char *const METHOD_NAME = "DDS_Publisher_set_qos_with_profile";
    if (self == nullptr) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    bool locked = false;
    QAVXMLObject *element = DDSPublisherQos_resolve(self, &library_name, &profile_name, &locked, METHOD_NAME);
    // Stays an error on every path that does not reach DDS_Publisher_set_qos: a failed lock,
    // missing names, a failed lookup or a missing QoS.
    DDS_ReturnCode_t result = DDS_RETCODE_ERROR;
    if (element != nullptr) {
        const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
        const char *tag = xml->get_tag_name(element);
        DDSPublisherQosCopy local;
        // Points at local until the tag chooses another source. A profile and a publisher_qos
        // element each yield a pointer that is not freed here, and any other element falls back to
        // the values DDS_PublisherQos_get_defaultI puts into local.
        const DDS_PublisherQos *qos = &local.qos;
        if (strcmp(tag, "qos_profile") == 0) {
            qos = xml->profile_get_publisher_qos_no_topic(element, nullptr);
        } else if (strcmp(tag, "publisher_qos") == 0) {
            qos = xml->publisher_qos_get_dds_qos(element);
        } else {
            DDS_PublisherQos_get_defaultI(&local.qos);
        }
        if (qos == nullptr) {
            DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PUBLISHER_LOG_TEXT_s,
                                "unexpected error");
        } else if ((result = DDS_Publisher_set_qos(self, qos)) != DDS_RETCODE_OK) {
            DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "qos");
        }
    }
    // The mutex is released only after DDS_Publisher_set_qos has finished, because qos may point
    // into the loaded documents it guards. The test is on locked, not on element, since a failed
    // lookup also returns with the mutex held.
    if (locked) {
        DDSPublisherQos_unlock(self, "unlock factory", METHOD_NAME);
    }
    return result;
}

// ---- the default data writer QoS ----

DDS_ReturnCode_t DDS_Publisher_get_default_datawriter_qos_w_topic_name(DDS_Publisher *self,
                                                                       DDS_DataWriterQos *qos,
                                                                       const char *topic_name) {
    static const char *const METHOD_NAME = "DDS_Publisher_get_default_datawriter_qos_w_topic_name";
    if (self == nullptr || qos == nullptr) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                            self == nullptr ? "self" : "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The flag selects the source. With a profile, the names are looked up at each call together
    // with the topic name, so the answer can differ from topic to topic; with a stored record the
    // topic name plays no part.
    if (self->default_datawriter_qos_from_profile) {
        const DDS_ReturnCode_t result = DDS_DomainParticipantFactory_get_datawriter_qos_from_profile(
            DDS_DomainParticipant_get_participant_factoryI(self->as_entity.participant), qos,
            self->default_datawriter_qos_library, self->default_datawriter_qos_profile, topic_name);
        if (result != DDS_RETCODE_OK) {
            DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PUBLISHER_LOG_TEXT_s,
                                "get datawriter qos from profile with topic name");
        }
        return result;
    }
    DDS_EntityActivityGuard activity(&self->as_entity, DDSPublisherQos_worker(self),
                                     &DDS_ACTIVITY_GET_DEFAULT_QOS_s, 0, "Writer");
    return DDS_DataWriterQos_copy(qos, &self->default_datawriter_qos);
}

DDS_ReturnCode_t DDS_Publisher_get_default_datawriter_qos(DDS_Publisher *self, DDS_DataWriterQos *qos) {
    return DDS_Publisher_get_default_datawriter_qos_w_topic_name(self, qos, nullptr);
}

DDS_ReturnCode_t DDS_Publisher_set_default_datawriter_qos(DDS_Publisher *self, const DDS_DataWriterQos *qos) {
    static const char *const METHOD_NAME = "DDS_Publisher_set_default_datawriter_qos";
    if (self == nullptr) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_EntityActivityGuard activity(&self->as_entity, DDSPublisherQos_worker(self),
                                     &DDS_ACTIVITY_SET_DEFAULT_QOS_s, 0, "Writer");
    if (qos == nullptr) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDSWriterQosCopy builtin;
    // As in DDS_Publisher_set_qos, the marker is swapped for a real record; here it stands for the
    // values DDS_DataWriterQos_get_defaultI gives, not for a default kept by the participant.
    if (qos == DDS_DATAWRITER_QOS_DEFAULT) {
        DDS_DataWriterQos_get_defaultI(&builtin.qos);
        qos = &builtin.qos;
    }
    const DDS_DomainParticipantResourceLimitsQosPolicy limits =
        DDSPublisherQos_limits(self->as_entity.participant);
    // The check takes its limits through this record; only the limits pointer is set and the other
    // members stay value-initialised.
    DDSEntityQosParticipant entityParticipant = {};
    entityParticipant.resourceLimits = &limits;
    if (!DDS_DataWriterQos_is_consistentI(qos, &entityParticipant, nullptr)) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_INCONSISTENT_QOS);
        return DDS_RETCODE_INCONSISTENT_POLICY;
    }
    // Consistency is tested first, so a QoS that is both inconsistent and unsupported returns
    // DDS_RETCODE_INCONSISTENT_POLICY.
    if (!DDS_DataWriterQos_is_supportedI(qos)) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PUBLISHER_LOG_UNSUPPORTED);
        return DDS_RETCODE_UNSUPPORTED;
    }
    // From here the getter reads the stored record; without this line a profile chosen earlier
    // would keep hiding the QoS copied below. The stored profile names stay in place, but the
    // getter does not read them while the flag is false.
    self->default_datawriter_qos_from_profile = DDS_BOOLEAN_FALSE;
    return DDS_DataWriterQos_copy(&self->default_datawriter_qos, qos);
}

DDS_ReturnCode_t DDS_Publisher_set_default_datawriter_qos_with_profile(DDS_Publisher *self,
                                                                       const char *library_name,
                                                                       const char *profile_name) {
    static const char *const METHOD_NAME = "DDS_Publisher_set_default_datawriter_qos_with_profile";
    if (self == nullptr) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    bool locked = false;
    // The names may be the publisher's own strings, which the copies below replace.
    QAVXMLObject *element = DDSPublisherQos_resolve(self, &library_name, &profile_name, &locked, METHOD_NAME);
    DDS_ReturnCode_t result = DDS_RETCODE_ERROR;
    // The element serves only to prove that the profile exists. What gets stored are the two
    // names, so the QoS is looked up again each time the default is asked for.
    if (element != nullptr) {
        char *profileCopy = DDS_String_dup(profile_name);
        char *libraryCopy = DDS_String_dup(library_name);
        result = DDS_RETCODE_OUT_OF_RESOURCES;
        if (!DDSPublisherQos_replace(&self->default_datawriter_qos_profile, profileCopy)) {
            DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "profile name");
        } else if (!DDSPublisherQos_replace(&self->default_datawriter_qos_library, libraryCopy)) {
            DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "library name");
        } else {
            // Set last, after both names have been replaced, so a publisher that used the stored
            // record until now does not switch to a half-replaced pair of names.
            self->default_datawriter_qos_from_profile = DDS_BOOLEAN_TRUE;
            result = DDS_RETCODE_OK;
        }
        // DDSPublisherQos_replace stores copies of its own, so these temporary strings are still
        // owned here and are freed on every path.
        DDS_String_free(profileCopy);
        DDS_String_free(libraryCopy);
    }
    if (locked) {
        DDSPublisherQos_unlock(self, "unlock factory", METHOD_NAME);
    }
    return result;
}

DDS_ReturnCode_t DDS_Publisher_copy_from_topic_qos(DDS_Publisher *self, DDS_DataWriterQos *datawriter_qos,
                                                   const DDS_TopicQos *topic_qos) {
    static const char *const METHOD_NAME = "DDS_Publisher_copy_from_topic_qos";
    if (self == nullptr || datawriter_qos == nullptr || topic_qos == nullptr) {
        DDSPublisherQos_log(
            QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
            self == nullptr ? "self" : (datawriter_qos == nullptr ? "datawriter_qos" : "topic_qos"));
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The publisher is only tested for NULL and takes no other part: the work is on the caller's
    // two records, and the publisher's stored default stays untouched.
    DDS_DataWriterQos_copy_from_topic_qosI(datawriter_qos, topic_qos);
    return DDS_RETCODE_OK;
}

// ---- default library and profile ----

DDS_ReturnCode_t DDS_Publisher_set_default_library(DDS_Publisher *self, const char *library_name) {
    static const char *const METHOD_NAME = "DDS_Publisher_set_default_library";
    if (self == nullptr) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_DomainParticipantFactory *factory = DDSPublisherQos_lockFactory(self, METHOD_NAME);
    if (factory == nullptr) {
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    // A NULL library_name skips the lookup and clears the publisher's own default, after which the
    // participant's applies again. A named library must be found in the loaded documents;
    // otherwise the old default stays.
    if (library_name != nullptr &&
        DDS_DomainParticipantFactory_lookup_qos_libraryI(factory, library_name) == nullptr) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PROFILES_LOG_LIBRARY_NOT_FOUND_s,
                            library_name);
        result = DDS_RETCODE_ERROR;
    } else if (!DDSPublisherQos_replace(&self->default_library, library_name)) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "library name");
        result = DDS_RETCODE_OUT_OF_RESOURCES;
    }
    // Reached on every path after the lock, so the mutex is given back on failure too.
    DDSPublisherQos_unlock(self, "unblock factory", METHOD_NAME);
    return result;
}

DDS_ReturnCode_t DDS_Publisher_set_default_profile(DDS_Publisher *self, const char *library_name,
                                                   const char *profile_name) {
    static const char *const METHOD_NAME = "DDS_Publisher_set_default_profile";
    if (self == nullptr) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_DomainParticipantFactory *factory = DDSPublisherQos_lockFactory(self, METHOD_NAME);
    if (factory == nullptr) {
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_ERROR;
    // Without a profile the pair is cleared as a whole and library_name is ignored. Clearing both
    // lets the getters fall through to the participant's pair; a library left behind would be
    // combined with the participant's profile. Replacing by NULL makes no copy and so cannot fail.
    if (profile_name == nullptr) {
        DDSPublisherQos_replace(&self->default_profile, nullptr);
        DDSPublisherQos_replace(&self->default_profile_library, nullptr);
        result = DDS_RETCODE_OK;
    } else if (library_name == nullptr &&
               (library_name = DDS_Publisher_get_default_library(self)) == nullptr) {
        // Reached when neither the caller nor the defaults supply a library. The condition above
        // assigns library_name, so the later branches see the default: with default library
        // "Sensors" and profile "Fast" passed alone, the lookup and the stored pair use "Sensors"
        // and "Fast".
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PROFILES_LOG_NOT_FOUND_s, "library");
    } else if (DDS_DomainParticipantFactory_lookup_library_elementI(factory, library_name, profile_name) ==
               nullptr) {
        DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PROFILES_LOG_PROFILE_NOT_FOUND_ss,
                            library_name, profile_name);
    } else {
        // The library name may be the publisher's own default library: copied before anything is freed.
        char *libraryCopy = DDS_String_dup(library_name);
        char *profileCopy = DDS_String_dup(profile_name);
        result = DDS_RETCODE_OUT_OF_RESOURCES;
        if (!DDSPublisherQos_replace(&self->default_profile_library, libraryCopy)) {
            DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "library name");
        } else if (!DDSPublisherQos_replace(&self->default_profile, profileCopy)) {
            DDSPublisherQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "profile name");
        } else {
            result = DDS_RETCODE_OK;
        }
        DDS_String_free(libraryCopy);
        DDS_String_free(profileCopy);
    }
    DDSPublisherQos_unlock(self, "unlock factory", METHOD_NAME);
    return result;
}

const char *DDS_Publisher_get_default_library(DDS_Publisher *self) {
    // Arguments are evaluated before the call, so the test for a NULL self is needed here as well
    // as inside the helper, which logs it.
    return DDSPublisherQos_defaultName(self, self != nullptr ? self->default_library : nullptr,
                                       DDS_DomainParticipant_get_default_library,
                                       "Publisher_get_default_library_name");
}

// The answer may be the participant's profile, so a caller that also needs the library has to ask
// DDS_Publisher_get_default_profile_library, as DDSPublisherQos_resolve does, and not go straight
// to the default library.
const char *DDS_Publisher_get_default_profile(DDS_Publisher *self) {
    return DDSPublisherQos_defaultName(self, self != nullptr ? self->default_profile : nullptr,
                                       DDS_DomainParticipant_get_default_profile,
                                       "DS_Publisher_get_default_profile");
}

const char *DDS_Publisher_get_default_profile_library(DDS_Publisher *self) {
    // The profile's library goes with the profile: a publisher with its own profile answers with
    // that profile's library, else the participant's pair applies.
    return DDSPublisherQos_defaultName(self, self != nullptr ? self->default_profile_library : nullptr,
                                       DDS_DomainParticipant_get_default_profile_library,
                                       "DS_Publisher_get_default_profile_library");
}
