// Making and deleting a participant of the C++ API: its user-object sizes, the middleware's own
// data types and filters, and the order in which its implicit and built-in entities go.

#include <strings.h>
#include <new>

#include "dds_c/dds_property.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/participant/participant_create_internal.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_factory_internal.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_lookup.h"
#include "dds_c/sql/sql_filter.h"
#include "dds_cpp/dds_type_support.h"
#include "dds_cpp/entity/cpp_log.h"
#include "dds_cpp/flow_controller/flow_controller_impl.h"
#include "dds_cpp/listener/listener_forwarding.h"
#include "dds_cpp/participant/participant_impl.h"
#include "dds_cpp/publication/data_writer_impl.h"
#include "dds_cpp/publication/publisher_impl.h"
#include "dds_cpp/subscription/data_reader_impl.h"
#include "dds_cpp/subscription/subscriber_impl.h"
#include "dds_cpp/topic/topic_impl.h"

namespace {

// Goes out with the size of each wrapper type in settings_for, in bytes. The wrappers are
// constructed in memory laid out from these figures, so a wrapper type that needs stricter
// alignment than 8 would require a larger value here.
constexpr DDS_Long USER_OBJECT_ALIGNMENT = 8;

void log_error(const char *method, const QAVLogMessageTemplate *message, const char *what) {
    DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, method, message, what);
}

void log_warning(const char *method, const QAVLogMessageTemplate *message, const char *what) {
    DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_WARNING, method, message, what);
}

// The size comes from the type at compile time, so adding a field to a wrapper enlarges its
// requested area with no edit here. A 48-byte Impl gives {48, 8}.
template <typename Impl>
DDS_UserObjectSettings_t settings_for() {
    return {static_cast<DDS_Long>(sizeof(Impl)), USER_OBJECT_ALIGNMENT};
}

// Only "0", "false" and "no", in any case, keep the predefined types out.
bool auto_register_allowed(DDS_DomainParticipantQos &qos) {
    const DDS_Property_t *property =
        DDS_PropertyQosPolicyHelper_lookup_property(&qos.property, "dds.builtin_type.auto_register");
    // A property that is absent, or present without a value, counts as consent, so registration is
    // the default.
    if (property == nullptr || property->value == nullptr) {
        return true;
    }
    // strcasecmp gives 0 on a match, so the value must differ from all three words to allow
    // registration. "FALSE" matches the second and yields false; "off" matches none and yields
    // true.
    return strcasecmp(property->value, "0") != 0 && strcasecmp(property->value, "false") != 0 &&
           strcasecmp(property->value, "no") != 0;
}

// The QoS the participant is made with: the factory's default for the sentinel, else a copy.
bool fill_local_qos(DDSDomainParticipantFactory *factory, const DDS_DomainParticipantQos &qos,
                    DDS_DomainParticipantQos &local) {
    // The sentinel is recognised by its address, not by its contents: a QoS record copied from it
    // would take the copy path below.
    if (&qos == DDS_PARTICIPANT_QOS_DEFAULT) {
        return DDS_DomainParticipantFactory_get_default_participant_qos(factory->get_c_factoryI(), &local) ==
               DDS_RETCODE_OK;
    }
    // A private copy is needed because create_disabledI writes the user-object sizes into the
    // record, and the caller's record is const.
    return DDS_DomainParticipantQos_copy(&local, &qos) == DDS_RETCODE_OK;
}

// The two SQL filters every participant offers, registered through the C++ filter bridge.
void register_sql_filters(DDSDomainParticipant_impl *participant, DDSContentFilter *filter) {
    const char *const METHOD_NAME = "DDSDomainParticipant_impl::create_disabledI";
    // One filter object serves both names, and both registrations pass the same functions for
    // serialized evaluation and for the program word. A failure is only logged, so creation goes
    // on and the participant exists without that filter name.
    if (participant->register_contentfilter("DDSSQL", filter, DDS_SqlFilter_evaluate_serializedI,
                                            DDS_SqlFilter_get_program_wordI) != DDS_RETCODE_OK) {
        log_warning(METHOD_NAME, &DDS_LOG_FAILURE_s, "register sql filter");
    }
    if (participant->register_contentfilter("DDSSTRINGMATCH", filter, DDS_SqlFilter_evaluate_serializedI,
                                            DDS_SqlFilter_get_program_wordI) != DDS_RETCODE_OK) {
        log_warning(METHOD_NAME, &DDS_LOG_FAILURE_s, "register stringmatch filter");
    }
}

// The compile entry of the record that register_contentfilter builds. It passes its arguments on
// unchanged and in the same order; the filter_data it receives stands for the filter object in
// that record.
DDS_ReturnCode_t forward_compile(void *filter_data, void **new_compile_data, const char *expression,
                                 const DDS_StringSeq *parameters, const DDS_TypeCode *type_code,
                                 const char *type_class_name, void *old_compile_data) {
    return DDSContentFilter_forward_compileI(filter_data, new_compile_data, expression, parameters, type_code,
                                             type_class_name, old_compile_data);
}

// How many entries a C listing gives (0 when it fails); Seq is the C sequence family.
template <typename Seq, typename List, typename Length, typename Finalize>
DDS_Long listed(DDS_DomainParticipant *c_participant, List list, Length length, Finalize finalize) {
    Seq seq = DDS_SEQUENCE_INITIALIZER;
    // The length is read only after a successful listing, since a failed one says nothing reliable
    // about the sequence.
    const DDS_Long count = list(c_participant, &seq) == DDS_RETCODE_OK ? length(&seq) : 0;
    // Runs on both outcomes, and after the count is taken, because finalizing gives up the
    // sequence's contents.
    finalize(&seq);
    return count;
}

// Whether the application still has topics, or publishers or subscribers beside the implicit
// ones: the deletion would then stop half-way, after the built-in entities and types are gone.
// The listings hold user entities only (the implicit publisher and subscriber among them).
bool has_user_entities(DDS_DomainParticipant *c_participant) {
    // The sum still includes the implicit pair, which is taken off below. With one application
    // publisher and both implicit entities it is 2 + 1 = 3, then 3 - 2 = 1, so the deletion is
    // refused; with the implicit pair alone it ends at 0.
    DDS_Long groups = listed<DDS_PublisherSeq>(c_participant, DDS_DomainParticipant_get_publishers,
                                               DDS_PublisherSeq_get_length, DDS_PublisherSeq_finalize) +
                      listed<DDS_SubscriberSeq>(c_participant, DDS_DomainParticipant_get_subscribers,
                                                DDS_SubscriberSeq_get_length, DDS_SubscriberSeq_finalize);
    // The last argument asks for no creation, which is also why the two output pointers may be
    // null. Otherwise this check would bring into being the publisher it wants to discount.
    if (DDS_DomainParticipant_get_implicit_publisherI(c_participant, nullptr, nullptr, DDS_BOOLEAN_FALSE) !=
        nullptr) {
        --groups;
    }
    if (DDS_DomainParticipant_get_implicit_subscriberI(c_participant, nullptr, nullptr, DDS_BOOLEAN_FALSE) !=
        nullptr) {
        --groups;
    }
    // The topics are listed only when no application publisher or subscriber was found, as one
    // remaining entity of any of these kinds is enough.
    return groups > 0 || listed<DDS_TopicSeq>(c_participant, DDS_DomainParticipant_get_topics,
                                              DDS_TopicSeq_get_length, DDS_TopicSeq_finalize) > 0;
}

}  // namespace

// Must be applied to the QoS before the C participant is made from it, as create_disabledI does,
// because the wrappers are constructed in user-object areas of these sizes. A wrapper type paired
// with the wrong field would get an area measured for another class.
void DDSDomainParticipant_impl_set_user_object_settingsI(DDS_UserObjectQosPolicy &settings) {
    settings.participant_user_object = settings_for<DDSDomainParticipant_impl>();
    settings.topic_user_object = settings_for<DDSTopic_impl>();
    settings.content_filtered_topic_user_object = settings_for<DDSContentFilteredTopic_impl>();
    settings.publisher_user_object = settings_for<DDSPublisher_impl>();
    settings.data_writer_user_object = settings_for<DDSDataWriter_impl>();
    settings.subscriber_user_object = settings_for<DDSSubscriber_impl>();
    settings.data_reader_user_object = settings_for<DDSDataReader_impl>();
    settings.read_condition_user_object = settings_for<DDSReadCondition_impl>();
    settings.query_condition_user_object = settings_for<DDSQueryCondition_impl>();
    settings.flow_controller_user_object = settings_for<DDSFlowController_impl>();
}

// Makes the C participant first, constructs the wrapper inside its user-object area, then
// registers types and filters through that wrapper. The participant is not enabled here:
// need_enable tells the caller whether to do so, as createI does. On failure the result is null,
// and what was made so far is taken down.
DDSDomainParticipant_impl *DDSDomainParticipant_impl::create_disabledI(
    DDSDomainParticipantFactory *factory, DDS_Boolean &need_enable, DDS_Boolean register_predefined_types,
    DDS_DomainId_t domain_id, const DDS_DomainParticipantQos &qos, DDSDomainParticipantListener *listener,
    DDS_StatusMask mask) {
    const char *const METHOD_NAME = "DDSDomainParticipant_impl::create_disabledI";
    DDS_DomainParticipantListener record;
    // The record is filled only for a given listener, and the creation call below passes null in
    // the other case, so an unfilled record is not read.
    if (listener != nullptr) {
        DDSDomainParticipantListener_to_c_listenerI(record, listener);
    }
    DDS_DomainParticipantQos local;
    // Comes before fill_local_qos so that finalizing is valid even when the fill fails.
    DDS_DomainParticipantQos_initialize(&local);
    if (!fill_local_qos(factory, qos, local)) {
        log_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "participant");
        DDS_DomainParticipantQos_finalize(&local);
        return nullptr;
    }
    // Done after the copy, so these sizes replace any user-object settings that came with the
    // caller's QoS or the factory default.
    DDSDomainParticipant_impl_set_user_object_settingsI(local.user_object);

    DDS_DomainParticipant *c_participant = DDS_DomainParticipantFactory_create_participant_disabledI(
        factory->get_c_factoryI(), &need_enable, domain_id, &local, listener != nullptr ? &record : nullptr,
        mask, nullptr, nullptr, nullptr, nullptr, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE);
    void *area = c_participant != nullptr
                     ? DDS_Entity_get_user_objectI(DDS_DomainParticipant_as_entity(c_participant))
                     : nullptr;
    // Covers two cases: no C participant at all, or one without an area for the wrapper. In the
    // second the C participant is deleted directly through the C factory, since there is no
    // wrapper yet for deleteI to work on.
    if (area == nullptr) {
        log_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "participant");
        if (c_participant != nullptr) {
            DDS_DomainParticipantFactory_delete_participant(factory->get_c_factoryI(), c_participant);
        }
        DDS_DomainParticipantQos_finalize(&local);
        return nullptr;
    }
    // Placement new: the wrapper lives in memory owned by the C participant, so it must not be
    // released with delete and its address is good only as long as that participant exists.
    auto *participant = new (area) DDSDomainParticipant_impl(factory, c_participant, local.user_object);

    // Failure here is a warning and the participant is kept, unlike a failure of the predefined
    // types below, which ends the creation.
    if (DDSBuiltinTopicTypes_registerI(participant) != DDS_RETCODE_OK) {
        log_warning(METHOD_NAME, &DDS_LOG_FAILURE_s, "register built-in type(s)");
    }
    // The caller's flag is tested first, then the property, and registration runs only when both
    // agree. When either says no, that is not an error.
    if (register_predefined_types && auto_register_allowed(local) &&
        DDSBuiltinDataTypes_registerI(participant) != DDS_RETCODE_OK) {
        log_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "register predef types");
        // From here on a wrapper exists, so the undoing goes through the C++ factory rather than
        // the C one.
        factory->delete_participant(participant);
        DDS_DomainParticipantQos_finalize(&local);
        return nullptr;
    }
    // The filter is a member of the participant, so the registered pointer is tied to the
    // wrapper's lifetime; deleteI unregisters both names before that memory goes.
    register_sql_filters(participant, &participant->sql_filter_);
    DDS_DomainParticipantQos_finalize(&local);
    return participant;
}

// Asks for the predefined types and completes the enabling that create_disabledI leaves open. The
// caller gets null when the participant could not be made or could not be enabled.
DDSDomainParticipant_impl *DDSDomainParticipant_impl::createI(DDSDomainParticipantFactory *factory,
                                                              DDS_DomainId_t domain_id,
                                                              const DDS_DomainParticipantQos &qos,
                                                              DDSDomainParticipantListener *listener,
                                                              DDS_StatusMask mask) {
    const char *const METHOD_NAME = "DDSDomainParticipant_impl::createI";
    DDS_Boolean need_enable = DDS_BOOLEAN_FALSE;
    DDSDomainParticipant_impl *participant =
        create_disabledI(factory, need_enable, DDS_BOOLEAN_TRUE, domain_id, qos, listener, mask);
    if (participant == nullptr) {
        log_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "participant");
        return nullptr;
    }
    // When the C layer did not ask for enabling, the participant is returned as it stands and the
    // application enables it later.
    if (need_enable && participant->enable() != DDS_RETCODE_OK) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_CPP_LOG_AUTO_ENABLE_FAILURE);
        deleteI(participant);
        return nullptr;
    }
    return participant;
}

// Takes things down from the outside in: implicit entities, built-in topics, data types, filters,
// then the C participant. The first of the checked steps to fail returns its code at once, and
// steps already done are not undone. The pointer must not be null, as it is read straight away.
DDS_ReturnCode_t DDSDomainParticipant_impl::deleteI(DDSDomainParticipant_impl *participant) {
    DDS_DomainParticipant *c_participant = participant->c_participant_;
    // Tested before anything is changed, so a refused deletion leaves the participant working and
    // the application can delete its entities and try again.
    if (has_user_entities(c_participant)) {
        log_error("DDSDomainParticipant_impl::deleteI", &DDS_LOG_DELETE_FAILURE_s,
                  "participant: entities remain");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    DDS_ReturnCode_t result = DDS_DomainParticipant_disableI(c_participant);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // The C layer forgets an implicit publisher or subscriber when it is deleted, so nothing is
    // left to reset afterwards.
    DDS_Publisher *implicit_publisher =
        DDS_DomainParticipant_get_implicit_publisherI(c_participant, nullptr, nullptr, DDS_BOOLEAN_FALSE);
    // Null means that no implicit publisher was ever made or that it is gone already; asking
    // without creation keeps the deletion from making one.
    if (implicit_publisher != nullptr) {
        DDSEntity_impl *impl =
            DDSEntity_impl::from_c_entityI(reinterpret_cast<DDS_Entity *>(implicit_publisher));
        // delete_publisher compares application pointers, hence the way from C entity to wrapper
        // to interface. The implicit publisher is among the listed ones, so the search there finds
        // it.
        result = participant->delete_publisher(
            impl != nullptr ? dynamic_cast<DDSPublisher *>(impl->get_interfaceI()) : nullptr);
        if (result != DDS_RETCODE_OK) {
            return result;
        }
    }
    DDS_Subscriber *implicit_subscriber =
        DDS_DomainParticipant_get_implicit_subscriberI(c_participant, nullptr, nullptr, DDS_BOOLEAN_FALSE);
    if (implicit_subscriber != nullptr) {
        DDSEntity_impl *impl =
            DDSEntity_impl::from_c_entityI(reinterpret_cast<DDS_Entity *>(implicit_subscriber));
        result = participant->delete_subscriber(
            impl != nullptr ? dynamic_cast<DDSSubscriber *>(impl->get_interfaceI()) : nullptr);
        if (result != DDS_RETCODE_OK) {
            return result;
        }
    }
    result = DDSBuiltinTopics_cleanupI(participant);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // Follows the removal of the implicit entities and the built-in topics, so these are gone
    // before the types are withdrawn.
    result = DDSBuiltinDataTypes_unregisterI(participant);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // The names must match those in register_sql_filters. Both records point at sql_filter_ inside
    // the participant, so they have to go before its memory does.
    participant->unregister_contentfilter("DDSSQL");
    participant->unregister_contentfilter("DDSSTRINGMATCH");
    DDS_DomainParticipant_reset_builtinI(c_participant);
    // The factory is read from the wrapper before the call is made. The wrapper lies in the C
    // participant's memory, so nothing may touch participant once this succeeds.
    return DDS_DomainParticipantFactory_delete_participant(participant->factory_->get_c_factoryI(),
                                                           c_participant);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::register_contentfilter(
    const char *filter_name, DDSContentFilter *filter,
    DDS_ContentFilterEvaluateSerializedFunction evaluate_serialized,
    DDS_ContentFilterQueryFunction program_word) {
    // A record without a filter would have its bridge functions call through null.
    if (filter == nullptr) {
        log_error("DDSDomainParticipant_impl::register_contentfilter", &DDS_LOG_BAD_PARAMETER_s, "filter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The fields are positional: compile, evaluate, finalize, then the filter object as the data
    // for these functions. Swapping entries would send a call to the wrong bridge.
    const DDS_ContentFilter record = {forward_compile, DDSContentFilter_forward_evaluateI,
                                      DDSContentFilter_forward_finalizeI, filter};
    return DDS_DomainParticipant_register_contentfilterI(c_participant_, filter_name, &record,
                                                         evaluate_serialized, program_word);
}

// The form for filters without functions of their own for serialized evaluation or a program word:
// both go down as null, and the checks and the record are those of the longer form.
DDS_ReturnCode_t DDSDomainParticipant_impl::register_contentfilter(const char *filter_name,
                                                                   DDSContentFilter *filter) {
    return register_contentfilter(filter_name, filter, nullptr, nullptr);
}
