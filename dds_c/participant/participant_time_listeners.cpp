// The participant operations that talk to one lower-layer service each: the current time of its
// external clock (and the choice of clocks by name), the manual assertion of its liveliness, its
// listener, the monitoring listener, discovery peers added at run time, and the transports that
// reserving a participant index early needs.
//
// The participant listener is changed under the participant's entity lock; the forwarding records
// handed to the presentation participant and the service read the stored copy.

#include <cstring>

#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_property.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_time_listeners.h"
#include "dds_c/publication/data_writer_impl.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/log/advlog.h"
#include "pres/participant/topic.h"
#include "pres/reader/reader_state.h"
#include "pres/service/ps_status.h"

// Carries out participant-level calls by checking the arguments and then handing the work to the
// presentation participant, the publish/subscribe service, the discovery part or the transport
// configurator. Clock choice is shared code: reading the time and enabling the transports early
// both fetch the participant's QoS, look up a clock property and search its list of names. A
// listener change has two halves, installing fixed forwarding records in the lower layers and
// storing the user's record in the participant, where the forwarders look when an event arrives.
// Monitoring must be set before the participant is enabled, and only once until it is unset.
const char *const DDS_CLOCK_EXTERNAL_PROPERTY = "dds.clock.external_clock";
const char *const DDS_CLOCK_INTERNAL_PROPERTY = "dds.clock.internal_clock";
const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_ALREADY_ENABLED = {
    0x020F8B09, "ERROR: participant has already beed enabled\n"};
const QAVLogMessageTemplate DDS_ACTIVITY_ADD_PEER_s = {0x020F0012, "ADD_PEER %s"};

// The message template is the first of the variable arguments, so one macro serves messages with
// and without parameters.
#define DDSParticipantServices_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, level, method, __VA_ARGS__)

namespace {

// The longest clock list token compared; longer ones name no clock.
constexpr size_t DDS_CLOCK_NAME_MAX = 16;

QAVClock *DDSParticipantServices_clockByName(DDS_DomainParticipantGlobals *globals, const char *name,
                                             size_t length) {
    // The name points into the middle of a clock list and has no terminator at its end, so the
    // lengths must agree before the characters are compared. The token "real" has length 4 and
    // does not match "realtime" with 8, although its characters agree.
    const auto is = [&](const char *known) {
        return std::strlen(known) == length && std::strncmp(name, known, length) == 0;
    };
    if (is("monotonic")) {
        return globals->monotonic_clock;
    }
    // Both names select the same clock. The comparison is exact, so "System" with a capital letter
    // matches nothing.
    if (is("realtime") || is("system")) {
        return globals->system_clock;
    }
    return nullptr;
}

// The clock a QoS property names, else (no property) the system clock.
QAVClock *DDSParticipantServices_clockFromProperty(DDS_DomainParticipantGlobals *globals,
                                                   const DDS_DomainParticipantQos *qos,
                                                   const char *propertyName) {
    // The cast is there because the lookup is declared for a non-const policy, while this function
    // promises its callers a const QoS.
    const DDS_Property_t *property = DDS_PropertyQosPolicyHelper_lookup_property(
        const_cast<DDS_PropertyQosPolicy *>(&qos->property), propertyName);
    if (property == nullptr) {
        return globals->system_clock;
    }
    // A property that is present but has no value or names no known clock gives NULL, not the
    // system clock, so callers must handle NULL.
    return DDS_DomainParticipant_select_clockI(globals, property->value);
}

DDS_DomainParticipantGlobals *DDSParticipantServices_globals(DDS_DomainParticipant *participant) {
    // A participant without globals of its own falls back to the shared instance, so the clock
    // functions get one set of clocks in either case.
    return participant->globals != nullptr ? participant->globals
                                           : DDS_DomainParticipantGlobals_get_instanceI();
}

// ---- the forwarding records ----

// The participant's listener hears the inconsistent-topic status of topics whose own listener did
// not take it.
void DDSParticipantServices_forwardOnInconsistentTopic(PRESParticipantListener *,
                                                       PRESTopic *presentationTopic,
                                                       const PRESInconsistentTopicStatus *status,
                                                       REDAWorker *worker) {
    // The presentation topic carries the API topic as its user object. Without one, or without a
    // participant behind it, nobody can be told and the event is dropped.
    auto *topic = static_cast<DDS_Topic *>(PRESEntity_getUserObject(presentationTopic));
    if (topic == nullptr || topic->entity.participant == nullptr) {
        return;
    }
    DDS_DomainParticipant *participant = topic->entity.participant;
    // The listener is copied once, so the callback tested below is the one called, with the data
    // that belongs to it, even if the participant's listener is replaced in between.
    const DDS_TopicListener listener = participant->listener.as_topiclistener;
    const DDS_InconsistentTopicStatus copy = {status->totalCount, status->totalCountChange};
    // The callback test stands first so that callback information is recorded only when a call
    // will follow. If recording fails, the listener is not called.
    if (listener.on_inconsistent_topic == nullptr ||
        !DDS_Entity_set_callback_infoI(&topic->entity, PRES_STATUS_INCONSISTENT_TOPIC, DDS_BOOLEAN_TRUE,
                                       worker)) {
        return;
    }
    listener.on_inconsistent_topic(listener.listener_data, topic, &copy);
    // Undoes the successful DDS_Entity_set_callback_infoI above. Both early returns happen without
    // that information being set, so they need no clearing.
    DDS_Entity_clear_callback_infoI(&topic->entity, worker);
}

}  // namespace

// One record serves any participant that sets a listener. It holds no participant, and the
// callback ignores its record argument and finds the participant through the topic.
PRESParticipantListener DDS_PARTICIPANT_FORWARDING_LISTENER = {
    DDSParticipantServices_forwardOnInconsistentTopic};
// The reader-group slots are the data readers' forwarders with the participant's subscriber
// listener; the writer-group slots the data writers' with its publisher listener.
PRESPsServiceListener DDS_PARTICIPANT_SERVICE_FORWARDING_LISTENER = {DDS_PARTICIPANT_READER_GROUP_LISTENER,
                                                                     DDS_PARTICIPANT_WRITER_GROUP_LISTENER};

// ---- clocks and time ----

QAVClock *DDS_DomainParticipant_select_clockI(DDS_DomainParticipantGlobals *globals, const char *clock_list) {
    // A missing list gives NULL and not a default clock; the system clock as default is chosen
    // only by the caller that finds no property at all.
    if (clock_list == nullptr) {
        return nullptr;
    }
    const char *token = clock_list;
    // Takes the comma-separated names from left to right and returns the first usable clock. For
    // "foo, monotonic ,system" the token "foo" finds nothing, " monotonic " is trimmed to 9
    // characters and returns the monotonic clock, and "system" is not looked at.
    for (;;) {
        const char *end = std::strchr(token, ',');
        const char *tokenEnd = end != nullptr ? end : token + std::strlen(token);
        const char *first = token;
        // Only spaces are trimmed; a tab stays part of the name and keeps it from matching.
        while (first < tokenEnd && *first == ' ') {
            ++first;
        }
        const char *last = tokenEnd;
        // The bound first keeps the trimming inside the token. A token of spaces only has already
        // moved first to its end, so its length is 0 and it names no clock.
        while (last > first && last[-1] == ' ') {
            --last;
        }
        const size_t length = static_cast<size_t>(last - first);
        // The limit cuts off no valid name, since the longest known one, "monotonic", has 9
        // characters. A longer token is treated like an unknown name and the search goes on.
        QAVClock *clock = length <= DDS_CLOCK_NAME_MAX
                              ? DDSParticipantServices_clockByName(globals, first, length)
                              : nullptr;
        // A known name whose clock is NULL in the globals is passed over like an unknown one, so a
        // later name in the list can still supply a clock.
        if (clock != nullptr) {
            return clock;
        }
        // No comma after this token means it was the last. A list that ends in a comma gets one
        // more round with an empty token, which matches nothing.
        if (end == nullptr) {
            return nullptr;
        }
        token = end + 1;
    }
}

QAVClock *DDS_DomainParticipant_get_external_clockI(DDS_DomainParticipantGlobals *globals,
                                                    const DDS_DomainParticipantQos *qos) {
    return DDSParticipantServices_clockFromProperty(globals, qos, DDS_CLOCK_EXTERNAL_PROPERTY);
}

QAVClock *DDS_DomainParticipant_get_internal_clockI(DDS_DomainParticipantGlobals *globals,
                                                    const DDS_DomainParticipantQos *qos) {
    // The same rules apply as for the external clock, but the property is another one, so the two
    // clocks of a participant can differ.
    return DDSParticipantServices_clockFromProperty(globals, qos, DDS_CLOCK_INTERNAL_PROPERTY);
}

DDS_ReturnCode_t DDS_DomainParticipant_get_current_time(DDS_DomainParticipant *self,
                                                        DDS_Time_t *current_time) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_get_current_time";
    if (self == nullptr || current_time == nullptr) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                   self == nullptr ? "self" : "current_time");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Initialized before any step that can fail, because every path from here on reaches the one
    // finalize call at the end.
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    QAVClockTime now = {};
    // Each branch runs only when the step before it succeeded: QoS, clock, time, conversion. The
    // caller's current_time is written in the last branch alone, so a failure leaves it as it was.
    if (DDS_DomainParticipantPresentation_get_qos(&self->presentation, self->presentation.participant, &qos,
                                                  1, DDS_DomainParticipant_get_workerI(self)) != 0) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s,
                                   "participant QoS");
        result = DDS_RETCODE_ERROR;
    } else if (QAVClock *clock =
                   DDS_DomainParticipant_get_external_clockI(DDSParticipantServices_globals(self), &qos);
               clock == nullptr) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "external clock");
        result = DDS_RETCODE_ERROR;
    } else if (!clock->getTime(clock, &now)) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "time");
        result = DDS_RETCODE_ERROR;
    } else {
        DDS_Time_from_presentation_timeI(current_time, &now);
    }
    // The QoS holds the property text that chose the clock, so it is released only after the
    // lookup. The clock itself comes from the globals and does not depend on it.
    DDS_DomainParticipantQos_finalize(&qos);
    return result;
}

// ---- liveliness ----

DDS_ReturnCode_t DDS_DomainParticipant_assert_liveliness(DDS_DomainParticipant *self) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_assert_liveliness";
    if (self == nullptr) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Liveliness cannot be asserted before the participant is enabled, and the caller gets a code
    // of its own for that case.
    if (!DDS_DomainParticipant_is_enabledI(self)) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    // Whatever code the check gives, the caller sees DDS_RETCODE_ILLEGAL_OPERATION. This function
    // logs nothing itself here and passes its name to the check.
    if (DDS_DomainParticipant_check_entity_legalI(self, nullptr, METHOD_NAME) != DDS_RETCODE_OK) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    // The guard is a local object, so the activity label covers everything up to the return,
    // including the error path.
    DDS_ParticipantActivityGuard labels(self, &DDS_ACTIVITY_ASSERT_LIVELINESS);
    if (!PRESParticipant_assertLiveliness(self->presentation.participant,
                                          DDS_DomainParticipant_get_workerI(self))) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s, "assert liveliness");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// ---- listener ----

DDS_Boolean DDS_DomainParticipantListener_check_maskI(const DDS_DomainParticipantListener *listener,
                                                      DDS_StatusMask mask) {
    // The participant's listener is made of three parts, and each must accept the same mask. A
    // NULL listener is passed on as NULL, because the address of a member must not be formed from
    // it.
    return DDS_TopicListener_check_maskI(listener != nullptr ? &listener->as_topiclistener : nullptr, mask) &&
                   DDS_PublisherListener_check_maskI(
                       listener != nullptr ? &listener->as_publisherlistener : nullptr, mask) &&
                   DDS_SubscriberListener_check_maskI(
                       listener != nullptr ? &listener->as_subscriberlistener : nullptr, mask)
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

int DDS_DomainParticipant_refresh_presentation_listenerI(DDS_DomainParticipant *participant,
                                                         const DDS_DomainParticipantListener *listener,
                                                         DDS_StatusMask presentation_mask) {
    // The result is kept instead of returning at once, so the service below is updated even when
    // this call fails. A NULL listener takes the forwarding record out.
    const bool installed = PRESParticipant_setListener(
        participant->presentation.participant,
        listener != nullptr ? &DDS_PARTICIPANT_FORWARDING_LISTENER : nullptr, presentation_mask);
    // The cast leaves a NULL service NULL, so it can be tested afterwards. It relies on the base
    // table standing at the start of PRESPsService.
    PRESService *service = reinterpret_cast<PRESService *>(participant->service.service);
    const bool serviceInstalled =
        service != nullptr &&
        service->setServiceListener(
            service, listener != nullptr ? &DDS_PARTICIPANT_SERVICE_FORWARDING_LISTENER : nullptr,
            presentation_mask);
    // Both halves must succeed. A participant without a service counts as a failure here, even if
    // the presentation participant accepted its listener.
    if (!installed || !serviceInstalled) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, "DDS_DomainParticipant_refresh_presentation_listenerI",
                                   &DDS_LOG_SET_FAILURE_s, "listener");
        return 1;
    }
    return 0;
}

DDS_ReturnCode_t DDS_DomainParticipant_set_listener(DDS_DomainParticipant *self,
                                                    const DDS_DomainParticipantListener *listener,
                                                    DDS_StatusMask mask) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_set_listener";
    const DDS_StatusMask presentationMask = DDS_StatusMask_to_presentation_maskI(mask);
    // The listener is checked against the mask as the caller gave it, in API bits; the converted
    // mask is only for the lower layers.
    if (self == nullptr || !DDS_DomainParticipantListener_check_maskI(listener, mask)) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                   self == nullptr ? "self" : "listener");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_ParticipantActivityGuard labels(self, &DDS_ACTIVITY_SET_LISTENER);
    if (DDS_DomainParticipant_check_entity_legalI(self, nullptr, METHOD_NAME) != DDS_RETCODE_OK) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    // The lock covers both the installation and the storing, so two concurrent calls cannot leave
    // the mask of one with the listener record of the other.
    if (DDS_Entity_lockI(&self->as_entity) != DDS_RETCODE_OK) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_LOCK_ENTITY_FAILURE);
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_ERROR;
    // The new record is stored only after the lower layers accepted the change, so a failure keeps
    // the old one. An event that arrives between the two steps still finds the old record.
    if (DDS_DomainParticipant_refresh_presentation_listenerI(self, listener, presentationMask) == 0) {
        // NULL stores an empty record. Its callbacks are NULL, which the forwarder for
        // inconsistent topics takes as nobody to call.
        self->listener = listener != nullptr ? *listener : DDS_DomainParticipantListener{};
        result = DDS_RETCODE_OK;
    }
    // An unlock failure is logged but does not change the result, since by then the listener has
    // been either installed or refused.
    if (DDS_Entity_unlockI(&self->as_entity) != DDS_RETCODE_OK) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_UNLOCK_ENTITY_FAILURE);
    }
    return result;
}

// The caller receives the record by value, so a later set_listener does not alter it, and editing
// it has no effect on the participant.
DDS_ReturnCode_t DDS_DomainParticipant_get_listenerX(DDS_DomainParticipant *self,
                                                     DDS_DomainParticipantListener *listener) {
    if (self == nullptr || listener == nullptr) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, "DDS_DomainParticipant_get_listenerX",
                                   &DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "listener");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    *listener = self->listener;
    return DDS_RETCODE_OK;
}

// ---- monitoring ----

DDS_ReturnCode_t DDS_DomainParticipant_set_monitoring_listener(
    DDS_DomainParticipant *self, const DDS_DomainParticipantMonitoringListener *monitoring_listener) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_set_monitoring_listener";
    if (self == nullptr || monitoring_listener == nullptr) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                   self == nullptr ? "self" : "listener");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Monitoring has to be in place before the participant is enabled; afterwards the call is
    // refused and nothing is changed.
    if (DDS_DomainParticipant_is_enabledI(self)) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PARTICIPANT_LOG_ALREADY_ENABLED);
        return DDS_RETCODE_ERROR;
    }
    // A second listener is refused, not swapped in. The first stays until
    // unset_monitoring_listener clears the flag, and the enabled test above still applies then.
    if (self->monitoring_listener_set) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s,
                                   "monitoring listener");
        return DDS_RETCODE_ERROR;
    }
    // The record is stored first because the status listener below takes its context from the
    // stored copy. The caller's own struct is not needed after the call.
    self->monitoring_listener = *monitoring_listener;
    // The pair events of the service reach the monitoring support through its data; the
    // support's own pair callbacks come with it, none until then.
    if (DDS_DomainParticipantService_set_status_listener(&self->service,
                                                         self->monitoring_listener.listener_data, nullptr,
                                                         DDS_DomainParticipant_get_workerI(self)) != 0) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s,
                                   "monitoring listener");
        return DDS_RETCODE_ERROR;
    }
    // The flag is raised last, so it stands only when the status listener was installed as well.
    self->monitoring_listener_set = 1;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipant_unset_monitoring_listener(DDS_DomainParticipant *self) {
    if (self == nullptr) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, "DDS_DomainParticipant_unset_monitoring_listener",
                                   &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Neither the flag nor the enabled state is tested, so unlike setting, removal is also
    // possible on an enabled participant.
    self->monitoring_listener_set = 0;
    DDS_DomainParticipantService_unset_status_listener(&self->service, self->presentation.participant,
                                                       DDS_DomainParticipant_get_workerI(self));
    // The builtin subscriber has a monitoring listener of its own to drop, separate from the one
    // at the service. It may not exist, hence the test.
    if (self->builtin.subscriber != nullptr) {
        DDS_Subscriber_unset_monitoring_listenerI(self->builtin.subscriber);
    }
    return DDS_RETCODE_OK;
}

// ---- peers ----

DDS_ReturnCode_t DDS_DomainParticipant_add_peer(DDS_DomainParticipant *self,
                                                const char *peer_descriptor_string) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_add_peer";
    // An empty string is refused like NULL. The pointer tests must come first, because the last
    // test reads the first character.
    if (self == nullptr || peer_descriptor_string == nullptr || peer_descriptor_string[0] == '\0') {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                   self == nullptr ? "self" : "peer_descriptor_string");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The label includes the peer text, for example "ADD_PEER" followed by the descriptor, so it
    // is created only after the string has been checked.
    DDS_ParticipantActivityGuard labels(self, &DDS_ACTIVITY_ADD_PEER_s, peer_descriptor_string);
    // Discovery reports success as 0. Every other value becomes DDS_RETCODE_ERROR, so the caller
    // does not learn the exact cause.
    return DDS_DomainParticipantDiscovery_add_peer(&self->discovery, nullptr, peer_descriptor_string,
                                                   &self->presentation.well_known_ports,
                                                   DDS_DomainParticipant_get_netio_configuratorI(self),
                                                   DDS_DomainParticipant_get_workerI(self)) == 0
               ? DDS_RETCODE_OK
               : DDS_RETCODE_ERROR;
}

// ---- participant index ----

DDS_Long DDS_DomainParticipant_get_participant_indexI(DDS_DomainParticipant *participant) {
    // A negative index means that none is reserved yet. With -1, a reservation that yields 2
    // stores and returns 2, and later calls return 2 without asking again.
    if (participant->participant_index < 0) {
        // The reservation works on a local copy, so a failed attempt leaves the participant's
        // index negative and the next call tries again.
        DDS_Long index = participant->participant_index;
        if (DDS_DomainParticipantPresentation_reserve_participant_indexI(
                &participant->presentation, &index, DDS_DomainParticipant_get_workerI(participant)) == 0) {
            participant->participant_index = index;
        }
    }
    // After a failed reservation this is still the negative value and no message is logged here,
    // so callers have to test the sign.
    return participant->participant_index;
}

// Enables the transport configurator ahead of the participant itself. Nothing needs doing when an
// index is already held or the transports are already installed, so repeated calls are allowed.
DDS_ReturnCode_t DDS_DomainParticipant_before_get_participant_indexI(DDS_DomainParticipant *participant) {
    static const char *const METHOD_NAME = "DDS_DomainParticipant_before_get_participant_indexI";
    // The configurator's state is 1 once its transports are installed.
    if (participant->participant_index >= 0 || participant->configurator.state == 1) {
        return DDS_RETCODE_OK;
    }
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_PropertyQosPolicy transportProperties;
    // The property policy is initialized before it is filled, since the collecting call writes
    // into its value and the finalize at the end releases it.
    DDS_PropertyQosPolicy_initialize(&transportProperties);
    if (DDS_DomainParticipantPresentation_get_qos(
            &participant->presentation, participant->presentation.participant, &qos, 1, worker) != 0) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s,
                                   "participant QoS");
    }
    // Only the properties under the "dds.transport." prefix are collected, and the configurator
    // gets this separate policy in place of the whole participant QoS.
    if (DDS_PropertyQosPolicyHelper_get_properties(&qos.property, &transportProperties.value,
                                                   "dds.transport.") != DDS_RETCODE_OK) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s,
                                   "transport properties from property qos");
    }
    // The configurator needs the participant's GUID to be enabled, so it is read from the
    // presentation participant first.
    MIGGuid guid = {};
    PRESParticipant_getGuid(participant->presentation.participant, &guid);
    // The clock comes from the same QoS by the internal clock property, and is the system clock
    // when that property is absent.
    QAVClock *clock =
        DDS_DomainParticipant_get_internal_clockI(DDSParticipantServices_globals(participant), &qos);
    // A property that names no known clock ends here: the message is logged and the configurator
    // is not enabled, since it is handed a clock to work with.
    if (clock == nullptr) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "internal clock");
    } else if (DDS_DomainParticipantConfigurator_enable(&participant->configurator, &guid, clock, participant,
                                                        &transportProperties, worker) != DDS_RETCODE_OK) {
        DDSParticipantServices_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ENABLE_FAILURE_s,
                                   "transport configurator");
    }
    // The collected properties are released only now because the configurator reads them while it
    // is being enabled.
    DDS_PropertyQosPolicy_finalize(&transportProperties);
    return DDS_DomainParticipantQos_finalize(&qos);
}
