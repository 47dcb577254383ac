// The participant's stored default QoS of its entities: set with their checks, read back, or read
// through the profile the topic, data writer and data reader defaults are bound to.
//
// The stored records have no lock of their own: the caller keeps one thread at a time on a
// participant's defaults. Each operation that touches a stored record pushes the participant's
// activity entry and one naming the operation, and pops both on every exit.

#include "dds_c/dds_participant_default_qos.h"

#include "dds_c/dds_qos_profiles.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_factory_profiles.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/qos/entity_qos_participant.h"
#include "dds_c/qos/flow_controller_property.h"
#include "dds_c/qos/writer_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "platform/log/advlog.h"

// The five QoS setters recognise their default argument by its address alone and work on a freshly
// built default instead, so the empty contents here are not the default values. A copy of one of
// these records has another address and is checked and stored like any other QoS.
const DDS_TopicQos DDS_TOPIC_QOS_DEFAULT_RECORD = {};
const DDS_PublisherQos DDS_PUBLISHER_QOS_DEFAULT_RECORD = {};
const DDS_SubscriberQos DDS_SUBSCRIBER_QOS_DEFAULT_RECORD = {};
const DDS_DataWriterQos DDS_DATAWRITER_QOS_DEFAULT_RECORD = {};
const DDS_DataReaderQos DDS_DATAREADER_QOS_DEFAULT_RECORD = {};

// The first template takes the name of the refused setting, as the publisher check gives it; the
// second has no argument and serves the data writer check, which only learns that something in the
// QoS is unsupported.
const QAVLogMessageTemplate DDS_DEFAULT_QOS_LOG_UNSUPPORTED_s = {0x020F8C22, "unsupported %s\n"};
const QAVLogMessageTemplate DDS_DEFAULT_QOS_LOG_UNSUPPORTED = {0x020F8C23, "unsupported\n"};

namespace {

// Fixes the submodule and the level, so a caller passes only the method name, the message template
// and that template's arguments. The arguments must match the template's format, since they are
// handed on as they are.
#define DDSDefaultQos_error(method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, method, __VA_ARGS__)

// The participant's entry and "SET_DEFAULT_QOS <kind>" (or GET_) on the calling worker's logger
// context while the operation runs.
class DDSDefaultQosActivity {
public:
    // The participant's entry goes on first and the operation's second, on the worker that the
    // first push returns. The initializers rely on the member order: context_ is set before the
    // body reads it.
    DDSDefaultQosActivity(DDS_DomainParticipant *participant, const QAVLogMessageTemplate *operation,
                          const char *kind)
        : context_(DDS_DomainParticipant_push_activity_contextI(
              participant, DDS_DomainParticipant_get_workerI(participant))),
          operation_(operation) {
        // Without a context there is no logger stack to add to, so the operation's entry is left
        // out as well and the QoS operation itself still runs.
        if (context_ != nullptr) {
            operationPushed_ = ADVLOGLogger_enterContext(context_, operation, 0, kind) != nullptr;
        }
    }
    // Undoes the constructor in reverse order, the operation's entry before the participant's, and
    // only as far as the constructor got: nothing without a context, and only the participant's
    // entry when the second push failed.
    ~DDSDefaultQosActivity() {
        if (context_ == nullptr) {
            return;
        }
        if (operationPushed_) {
            ADVLOGLogger_leaveContext(context_, operation_);
        }
        DDS_DomainParticipant_pop_activity_contextI(context_);
    }
    // A copy would pop the same entries a second time when it is destroyed, so the object stays
    // bound to the one scope that made it.
    DDSDefaultQosActivity(const DDSDefaultQosActivity &) = delete;
    DDSDefaultQosActivity &operator=(const DDSDefaultQosActivity &) = delete;

private:
    REDAWorker *context_;
    const QAVLogMessageTemplate *operation_;
    // Starts false and becomes true only when the logger accepted the entry, so that the
    // destructor never leaves a context that was not entered.
    bool operationPushed_ = false;
};

// One kind's set: the sentinel replaced by the built-in default, the checks, then the copy.
template <typename Qos>
struct DDSDefaultQosKind {
    // Used as the method name in each message the set logs, including those of the check, so an
    // error names the public function the caller used and not the shared template.
    const char *setMethod;
    const char *kindName;
    // Run on the local record before getDefault fills it; finalize is the counterpart that
    // releases the record at the end of the set.
    DDS_ReturnCode_t (*initialize)(Qos *qos);
    DDS_ReturnCode_t (*getDefault)(Qos *qos);
    // DDS_RETCODE_OK, or the code the checks refuse the QoS with (logged).
    DDS_ReturnCode_t (*check)(const Qos *qos, DDS_DomainParticipant *participant, const char *method);
    // Its result becomes the result of the whole set, so a copy that fails is reported to the
    // caller and leaves the profile binding as it was.
    DDS_ReturnCode_t (*copy)(Qos *to, const Qos *from);
    DDS_ReturnCode_t (*finalize)(Qos *qos);
};

// One body serves all five kinds: stored and profileSet are pointers to members that pick the
// participant's record and its binding flag, and kind supplies the functions. profileSet is null
// for the kinds without a profile binding. The stored record is written only after the check has
// accepted the QoS, so a refused set leaves the previous default in force.
template <typename Qos>
DDS_ReturnCode_t DDSDefaultQos_set(DDS_DomainParticipant *participant, const Qos *qos, const Qos *sentinel,
                                   Qos DDS_DomainParticipantImpl::*stored,
                                   int32_t DDS_DomainParticipantImpl::*profileSet,
                                   const DDSDefaultQosKind<Qos> &kind) {
    // Must come before the activity object, whose constructor already uses the participant. When
    // both pointers are null the message names "self".
    if (participant == nullptr || qos == nullptr) {
        DDSDefaultQos_error(kind.setMethod, &DDS_LOG_BAD_PARAMETER_s,
                            participant == nullptr ? "self" : "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Lives until the function returns, so whatever the check or the copy logs is still logged
    // inside this context, and each return below pops it.
    DDSDefaultQosActivity activity(participant, &DDS_ACTIVITY_SET_DEFAULT_QOS_s, kind.kindName);
    Qos builtin;
    // Remembered in a flag because qos is redirected to the local record below; comparing it with
    // the sentinel again at the end would no longer match, and the local record would not be
    // finalized.
    const bool useBuiltin = qos == sentinel;
    if (useBuiltin) {
        kind.initialize(&builtin);
        kind.getDefault(&builtin);
        qos = &builtin;
    }
    // The built-in default takes the same check as a caller's QoS. It is measured against this
    // participant's resource limits, so asking for the default can also be refused.
    DDS_ReturnCode_t result = kind.check(qos, participant, kind.setMethod);
    if (result == DDS_RETCODE_OK) {
        result = kind.copy(&(participant->*stored), qos);
        // An explicitly set default replaces the profile binding, but only once it is stored. For
        // example, with topic_profile_set at 1 a successful set makes it 0 and the next read
        // returns the stored record; after a refused set it is still 1 and reads go on through the
        // profile.
        if (result == DDS_RETCODE_OK && profileSet != nullptr) {
            participant->*profileSet = 0;
        }
    }
    // Reached after a refused check or a failed copy too, since neither returns early. A QoS
    // passed by the caller is not finalized here and remains the caller's.
    if (useBuiltin) {
        kind.finalize(&builtin);
    }
    return result;
}

// Logs and returns the code in one expression, which lets the checks below use it as the failing
// branch of a conditional.
DDS_ReturnCode_t DDSDefaultQos_inconsistent(const char *method) {
    DDSDefaultQos_error(method, &DDS_LOG_INCONSISTENT_QOS);
    return DDS_RETCODE_INCONSISTENT_POLICY;
}

// The initializers follow the member order of DDSDefaultQosKind: method name, kind name,
// initialize, getDefault, check, copy, finalize. The check is a lambda without captures because
// the member is a plain function pointer; what it needs comes in through its parameters.
const DDSDefaultQosKind<DDS_TopicQos> DDS_DEFAULT_QOS_TOPIC = {
    "DDS_DomainParticipant_set_default_topic_qos",
    "Topic",
    DDS_TopicQos_initialize,
    DDS_TopicQos_get_defaultI,
    [](const DDS_TopicQos *qos, DDS_DomainParticipant *participant, const char *method) {
        // A local copy of the limits whose address is passed on for the duration of the
        // consistency call only.
        DDS_DomainParticipantResourceLimitsQosPolicy limits =
            DDS_DomainParticipant_get_resource_limitsI(participant);
        return DDS_TopicQos_is_consistentI(qos, &limits) ? DDS_RETCODE_OK
                                                         : DDSDefaultQos_inconsistent(method);
    },
    DDS_TopicQos_copy,
    DDS_TopicQos_finalize};

// The publisher check has two stages with different codes: an inconsistent QoS gives
// DDS_RETCODE_INCONSISTENT_POLICY, and a consistent one that asks for an unsupported batch setting
// gives DDS_RETCODE_UNSUPPORTED. A QoS that fails both reports the first.
const DDSDefaultQosKind<DDS_PublisherQos> DDS_DEFAULT_QOS_PUBLISHER = {
    "DDS_DomainParticipant_set_default_publisher_qos",
    "Pub",
    DDS_PublisherQos_initialize,
    DDS_PublisherQos_get_defaultI,
    [](const DDS_PublisherQos *qos, DDS_DomainParticipant *participant, const char *method) {
        DDS_DomainParticipantResourceLimitsQosPolicy limits =
            DDS_DomainParticipant_get_resource_limitsI(participant);
        if (!DDS_PublisherQos_is_consistentI(qos, &limits)) {
            return DDSDefaultQos_inconsistent(method);
        }
        // The blocking kind matters only while asynchronous batching is enabled. With
        // disable_asynchronous_batch 0 and a blocking kind of 1 the QoS is refused; with
        // disable_asynchronous_batch 1 the same kind passes, and kind 0 passes either way.
        if (!qos->asynchronous_publisher.disable_asynchronous_batch &&
            qos->asynchronous_publisher.asynchronous_batch_blocking_kind != 0) {
            DDSDefaultQos_error(method, &DDS_DEFAULT_QOS_LOG_UNSUPPORTED_s, "batch blocking kind");
            return DDS_RETCODE_UNSUPPORTED;
        }
        return DDS_RETCODE_OK;
    },
    DDS_PublisherQos_copy,
    DDS_PublisherQos_finalize};

const DDSDefaultQosKind<DDS_SubscriberQos> DDS_DEFAULT_QOS_SUBSCRIBER = {
    "DDS_DomainParticipant_set_default_subscriber_qos",
    "Sub",
    DDS_SubscriberQos_initialize,
    DDS_SubscriberQos_get_defaultI,
    [](const DDS_SubscriberQos *qos, DDS_DomainParticipant *participant, const char *method) {
        DDS_DomainParticipantResourceLimitsQosPolicy limits =
            DDS_DomainParticipant_get_resource_limitsI(participant);
        return DDS_SubscriberQos_is_consistentI(qos, &limits) ? DDS_RETCODE_OK
                                                              : DDSDefaultQos_inconsistent(method);
    },
    DDS_SubscriberQos_copy,
    DDS_SubscriberQos_finalize};

// The only check that goes through a DDSEntityQosParticipant record instead of taking the limits
// directly. Acceptance here is therefore not the last word on a writer QoS: creating the writer
// can still refuse it.
const DDSDefaultQosKind<DDS_DataWriterQos> DDS_DEFAULT_QOS_DATAWRITER = {
    "DDS_DomainParticipant_set_default_datawriter_qos",
    "Writer",
    DDS_DataWriterQos_initialize,
    DDS_DataWriterQos_get_defaultI,
    [](const DDS_DataWriterQos *qos, DDS_DomainParticipant *participant, const char *method) {
        DDS_DomainParticipantResourceLimitsQosPolicy limits =
            DDS_DomainParticipant_get_resource_limitsI(participant);
        // The rules that need the presentation participant (flow controllers by name) are left
        // to writer creation, which has it enabled.
        DDSEntityQosParticipant entityParticipant = {};
        // The one member filled in; the others keep the zero values of the initializer. The record
        // points at the local limits, so it must not outlive this call.
        entityParticipant.resourceLimits = &limits;
        if (!DDS_DataWriterQos_is_consistentI(qos, &entityParticipant, nullptr)) {
            return DDSDefaultQos_inconsistent(method);
        }
        // Asked only of a QoS already found consistent, so a caller can tell contradictory
        // settings from settings that are valid but not available.
        if (!DDS_DataWriterQos_is_supportedI(qos)) {
            DDSDefaultQos_error(method, &DDS_DEFAULT_QOS_LOG_UNSUPPORTED);
            return DDS_RETCODE_UNSUPPORTED;
        }
        return DDS_RETCODE_OK;
    },
    DDS_DataWriterQos_copy,
    DDS_DataWriterQos_finalize};

// Here getDefault is a small lambda, because the table needs a function that returns a code; it
// fills the record and reports DDS_RETCODE_OK.
const DDSDefaultQosKind<DDS_DataReaderQos> DDS_DEFAULT_QOS_DATAREADER = {
    "DDS_DomainParticipant_set_default_datareader_qos",
    "Reader",
    DDS_DataReaderQos_initialize,
    [](DDS_DataReaderQos *qos) {
        DDS_DataReaderQos_get_defaultI(qos);
        return DDS_RETCODE_OK;
    },
    [](const DDS_DataReaderQos *qos, DDS_DomainParticipant *participant, const char *method) {
        DDS_DomainParticipantResourceLimitsQosPolicy limits =
            DDS_DomainParticipant_get_resource_limitsI(participant);
        // Only the resource limits are needed besides the QoS, as for topics and subscribers;
        // there is no separate test for unsupported settings.
        return DDS_DataReaderQos_is_consistentI(qos, &limits) ? DDS_RETCODE_OK
                                                              : DDSDefaultQos_inconsistent(method);
    },
    DDS_DataReaderQos_copy,
    DDS_DataReaderQos_finalize};

// A plain read of a stored record.
template <typename Qos>
DDS_ReturnCode_t DDSDefaultQos_get(DDS_DomainParticipant *participant, Qos *qos,
                                   const Qos DDS_DomainParticipantImpl::*stored, const char *kindName,
                                   DDS_ReturnCode_t (*copy)(Qos *, const Qos *), const char *method) {
    if (participant == nullptr || qos == nullptr) {
        DDSDefaultQos_error(method, &DDS_LOG_BAD_PARAMETER_s, participant == nullptr ? "self" : "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Declared before the return expression, so the copy runs inside the context and the entries
    // are popped only after its result is known.
    DDSDefaultQosActivity activity(participant, &DDS_ACTIVITY_GET_DEFAULT_QOS_s, kindName);
    return copy(qos, &(participant->*stored));
}

// A read by topic name: through the bound profile while the binding is set.
template <typename Qos>
DDS_ReturnCode_t DDSDefaultQos_getForTopic(
    DDS_DomainParticipant *participant, Qos *qos, const char *topicName,
    const Qos DDS_DomainParticipantImpl::*stored, int32_t DDS_DomainParticipantImpl::*profileSet,
    char *DDS_DomainParticipantImpl::*library, char *DDS_DomainParticipantImpl::*profile,
    const char *kindName, DDS_ReturnCode_t (*copy)(Qos *, const Qos *),
    DDS_ReturnCode_t (*fromProfile)(DDS_DomainParticipantFactory *, Qos *, const char *, const char *,
                                    const char *),
    const char *failure, const char *method) {
    if (participant == nullptr || qos == nullptr) {
        DDSDefaultQos_error(method, &DDS_LOG_BAD_PARAMETER_s, participant == nullptr ? "self" : "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // While the binding is set the stored record is not consulted, so it may differ from what the
    // caller receives. This path returns before the activity object is made and pushes no entries
    // of its own here.
    if (participant->*profileSet) {
        // The profile is looked up anew on each read from the stored library and profile names;
        // the result is not written back into the participant's record.
        DDS_ReturnCode_t result = fromProfile(DDS_DomainParticipant_get_participant_factoryI(participant),
                                              qos, participant->*library, participant->*profile, topicName);
        // The message only adds which lookup failed; the factory's own code goes back to the
        // caller unchanged, with no fallback to the stored record.
        if (result != DDS_RETCODE_OK) {
            DDSDefaultQos_error(method, &DDS_PROFILES_LOG_TEXT_s, failure);
        }
        return result;
    }
    // Without a binding the topic name plays no part: each name, and null, gets the same stored
    // record.
    DDSDefaultQosActivity activity(participant, &DDS_ACTIVITY_GET_DEFAULT_QOS_s, kindName);
    return copy(qos, &(participant->*stored));
}

using Participant = DDS_DomainParticipantImpl;

}  // namespace

DDS_ReturnCode_t DDS_DomainParticipant_set_default_topic_qos(DDS_DomainParticipant *self,
                                                             const DDS_TopicQos *qos) {
    return DDSDefaultQos_set(self, qos, DDS_TOPIC_QOS_DEFAULT, &Participant::default_topic_qos,
                             &Participant::topic_profile_set, DDS_DEFAULT_QOS_TOPIC);
}

DDS_ReturnCode_t DDS_DomainParticipant_set_default_publisher_qos(DDS_DomainParticipant *self,
                                                                 const DDS_PublisherQos *qos) {
    // The null member pointer says that publishers have no binding flag to clear; their getter
    // likewise reads the stored record directly.
    return DDSDefaultQos_set<DDS_PublisherQos>(self, qos, DDS_PUBLISHER_QOS_DEFAULT,
                                               &Participant::default_publisher_qos, nullptr,
                                               DDS_DEFAULT_QOS_PUBLISHER);
}

DDS_ReturnCode_t DDS_DomainParticipant_set_default_subscriber_qos(DDS_DomainParticipant *self,
                                                                  const DDS_SubscriberQos *qos) {
    return DDSDefaultQos_set<DDS_SubscriberQos>(self, qos, DDS_SUBSCRIBER_QOS_DEFAULT,
                                                &Participant::default_subscriber_qos, nullptr,
                                                DDS_DEFAULT_QOS_SUBSCRIBER);
}

DDS_ReturnCode_t DDS_DomainParticipant_set_default_datawriter_qos(DDS_DomainParticipant *self,
                                                                  const DDS_DataWriterQos *qos) {
    return DDSDefaultQos_set(self, qos, DDS_DATAWRITER_QOS_DEFAULT, &Participant::default_datawriter_qos,
                             &Participant::writer_profile_set, DDS_DEFAULT_QOS_DATAWRITER);
}

DDS_ReturnCode_t DDS_DomainParticipant_set_default_datareader_qos(DDS_DomainParticipant *self,
                                                                  const DDS_DataReaderQos *qos) {
    return DDSDefaultQos_set(self, qos, DDS_DATAREADER_QOS_DEFAULT, &Participant::default_datareader_qos,
                             &Participant::reader_profile_set, DDS_DEFAULT_QOS_DATAREADER);
}

DDS_ReturnCode_t DDS_DomainParticipant_get_default_publisher_qos(DDS_DomainParticipant *self,
                                                                 DDS_PublisherQos *qos) {
    return DDSDefaultQos_get<DDS_PublisherQos>(self, qos, &Participant::default_publisher_qos, "Pub",
                                               DDS_PublisherQos_copy,
                                               "DDS_DomainParticipant_get_default_publisher_qos");
}

DDS_ReturnCode_t DDS_DomainParticipant_get_default_subscriber_qos(DDS_DomainParticipant *self,
                                                                  DDS_SubscriberQos *qos) {
    return DDSDefaultQos_get<DDS_SubscriberQos>(self, qos, &Participant::default_subscriber_qos, "Sub",
                                                DDS_SubscriberQos_copy,
                                                "DDS_DomainParticipant_get_default_subscriber_qos");
}

DDS_ReturnCode_t DDS_DomainParticipant_get_default_topic_qos_w_topic_name(DDS_DomainParticipant *self,
                                                                          DDS_TopicQos *qos,
                                                                          const char *topic_name) {
    // The stored record, flag, library, profile name and the two functions must all belong to the
    // same kind. The types catch a wrong record or function, but the flags and names have the same
    // types for all three kinds, so a mix-up among those would compile.
    return DDSDefaultQos_getForTopic<DDS_TopicQos>(
        self, qos, topic_name, &Participant::default_topic_qos, &Participant::topic_profile_set,
        &Participant::topic_profile_library, &Participant::topic_profile, "Topic", DDS_TopicQos_copy,
        DDS_DomainParticipantFactory_get_topic_qos_from_profile, "get topic qos from profile with topic name",
        "DDS_DomainParticipant_get_default_topic_qos_w_topic_name");
}

DDS_ReturnCode_t DDS_DomainParticipant_get_default_datawriter_qos_w_topic_name(DDS_DomainParticipant *self,
                                                                               DDS_DataWriterQos *qos,
                                                                               const char *topic_name) {
    return DDSDefaultQos_getForTopic<DDS_DataWriterQos>(
        self, qos, topic_name, &Participant::default_datawriter_qos, &Participant::writer_profile_set,
        &Participant::writer_profile_library, &Participant::writer_profile, "Writer", DDS_DataWriterQos_copy,
        DDS_DomainParticipantFactory_get_datawriter_qos_from_profile,
        "get datawriter qos from profile with topic name",
        "DDS_DomainParticipant_get_default_datawriter_qos_w_topic_name");
}

DDS_ReturnCode_t DDS_DomainParticipant_get_default_datareader_qos_w_topic_name(DDS_DomainParticipant *self,
                                                                               DDS_DataReaderQos *qos,
                                                                               const char *topic_name) {
    return DDSDefaultQos_getForTopic<DDS_DataReaderQos>(
        self, qos, topic_name, &Participant::default_datareader_qos, &Participant::reader_profile_set,
        &Participant::reader_profile_library, &Participant::reader_profile, "Reader", DDS_DataReaderQos_copy,
        DDS_DomainParticipantFactory_get_datareader_qos_from_profile,
        "get datareader qos from profile with topic name",
        "DDS_DomainParticipant_get_default_datareader_qos_w_topic_name");
}

// Passes a null topic name, so a bound profile is still honoured and the lookup runs without a
// topic to select by.
DDS_ReturnCode_t DDS_DomainParticipant_get_default_topic_qos(DDS_DomainParticipant *self, DDS_TopicQos *qos) {
    return DDS_DomainParticipant_get_default_topic_qos_w_topic_name(self, qos, nullptr);
}

DDS_ReturnCode_t DDS_DomainParticipant_get_default_datawriter_qos(DDS_DomainParticipant *self,
                                                                  DDS_DataWriterQos *qos) {
    return DDS_DomainParticipant_get_default_datawriter_qos_w_topic_name(self, qos, nullptr);
}

DDS_ReturnCode_t DDS_DomainParticipant_get_default_datareader_qos(DDS_DomainParticipant *self,
                                                                  DDS_DataReaderQos *qos) {
    return DDS_DomainParticipant_get_default_datareader_qos_w_topic_name(self, qos, nullptr);
}

// Flow controller properties have no profile binding, so this is a plain read of the stored
// property. It is written out instead of using DDSDefaultQos_get so that a bad argument is
// reported as "property" and not "qos".
DDS_ReturnCode_t DDS_DomainParticipant_get_default_flowcontroller_property(
    DDS_DomainParticipant *self, DDS_FlowControllerProperty_t *property) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_get_default_flowcontroller_property";
    if (self == nullptr || property == nullptr) {
        DDSDefaultQos_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "property");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDSDefaultQosActivity activity(self, &DDS_ACTIVITY_GET_DEFAULT_QOS_s, "FlowController");
    return DDS_FlowControllerProperty_copy(property, &self->default_flowcontroller_property);
}

DDS_ReturnCode_t DDS_DomainParticipant_set_default_flowcontroller_property(
    DDS_DomainParticipant *self, const DDS_FlowControllerProperty_t *property) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_set_default_flowcontroller_property";
    if (self == nullptr || property == nullptr) {
        DDSDefaultQos_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "property");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (property == DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT) {
        return DDS_RETCODE_OK;
    }
    DDSDefaultQosActivity activity(self, &DDS_ACTIVITY_SET_DEFAULT_QOS_s, "FlowController");
    // The check needs the participant's rtps_overhead besides the property itself, so the verdict
    // belongs to this participant. A refused property is not copied and the stored one stays in
    // force.
    if (!DDS_FlowControllerProperty_is_consistentI(property, self->rtps_overhead)) {
        return DDSDefaultQos_inconsistent(METHOD_NAME);
    }
    return DDS_FlowControllerProperty_copy(&self->default_flowcontroller_property, property);
}
