// The subscriber wrapper: its readers (made through their type support, listed, looked up and
// deleted, the built-in ones made on demand) and the forwarding of everything else to the C
// subscriber.

#include <new>

#include "dds_c/dds_qos_profiles.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_create_internal.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_lookup.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/builtin_topics.h"
#include "dds_cpp/dds_sequences.h"
#include "dds_cpp/entity/cpp_log.h"
#include "dds_cpp/publication/endpoint_support.h"
#include "dds_cpp/publication/group_listing.h"
#include "dds_cpp/subscription/data_reader_impl.h"
#include "dds_cpp/subscription/subscriber_impl.h"
#include "dds_cpp/topic/topic_impl.h"

namespace {

constexpr uint32_t SUB = DDS_CPP_SUBMODULE_MASK_SUBSCRIPTION;

void DDSSubscriber_logError(const char *method, const QAVLogMessageTemplate *message, const char *what) {
    DDSLog_logIf(SUB, QAVLog_LEVEL_ERROR, method, message, what);
}

DDSDataReader *DDSSubscriber_typedReaderOf(DDS_DataReader *c_reader) {
    DDSDataReader_impl *impl = DDSDataReader_impl::from_c_readerI(c_reader);
    return impl != nullptr ? impl->get_typed_datareaderI() : nullptr;
}

bool DDSSubscriber_isBuiltin(DDS_Subscriber *c_subscriber) {
    DDS_DomainParticipant *c_participant = DDS_Subscriber_get_participant(c_subscriber);
    return c_participant != nullptr &&
           DDS_DomainParticipant_get_builtin_subscriberI(c_participant, nullptr, nullptr,
                                                         DDS_BOOLEAN_FALSE) == c_subscriber;
}

}  // namespace

DDSSubscriber_impl::DDSSubscriber_impl(DDS_Subscriber *c_subscriber)
    : DDSDomainEntity_impl(DDS_Subscriber_as_entity(c_subscriber)) {
    c_subscriber_ = c_subscriber;
}

DDSSubscriber_impl *DDSSubscriber_impl::initializeI(DDS_Subscriber *c_subscriber) {
    void *area = c_subscriber != nullptr ? DDS_Entity_get_user_objectI(DDS_Subscriber_as_entity(c_subscriber))
                                         : nullptr;
    return area != nullptr ? new (area) DDSSubscriber_impl(c_subscriber) : nullptr;
}

DDSSubscriber_impl *DDSSubscriber_impl::create_disabledI(DDS_DomainParticipant *c_participant,
                                                         DDS_Boolean &need_enable,
                                                         const DDS_SubscriberQos &qos,
                                                         DDSSubscriberListener *listener,
                                                         DDS_StatusMask mask) {
    const char *const METHOD_NAME = "DDSSubscriber_impl::create_disabledI";
    DDS_SubscriberListener record;
    DDS_Subscriber *c_subscriber = DDS_DomainParticipant_create_subscriber_disabledI(
        c_participant, &need_enable, &qos, DDSEndpoint_subscriber_listener_recordI(&record, listener), mask);
    if (c_subscriber == nullptr) {
        DDSSubscriber_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "subscriber");
        return nullptr;
    }
    DDSSubscriber_impl *impl = initializeI(c_subscriber);
    if (impl == nullptr) {
        DDSSubscriber_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "wrapper");
    }
    return impl;
}

DDSSubscriber_impl *DDSSubscriber_impl::createI(DDS_DomainParticipant *c_participant,
                                                const DDS_SubscriberQos &qos, DDSSubscriberListener *listener,
                                                DDS_StatusMask mask) {
    const char *const METHOD_NAME = "DDSSubscriber_impl::createI";
    DDS_Boolean need_enable = DDS_BOOLEAN_FALSE;
    DDSSubscriber_impl *impl = create_disabledI(c_participant, need_enable, qos, listener, mask);
    if (impl == nullptr) {
        DDSSubscriber_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "subscriber");
        return nullptr;
    }
    if (need_enable && impl->enable() != DDS_RETCODE_OK) {
        DDSLog_logIf(SUB, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_CPP_LOG_AUTO_ENABLE_FAILURE);
        DDS_DomainParticipant_delete_subscriber(c_participant, impl->c_subscriber_);
        return nullptr;
    }
    return impl;
}

// ---- readers ----

DDSDataReader *DDSSubscriber_impl::create_datareader_disabled(DDS_Boolean &need_enable,
                                                              DDSTopicDescription *topic,
                                                              const DDS_DataReaderQos &qos,
                                                              DDSDataReaderListener *listener,
                                                              DDS_StatusMask mask) {
    if (topic == nullptr) {
        DDSSubscriber_logError("DDSSubscriber_impl::create_datareader_disabled", &DDS_LOG_BAD_PARAMETER_s,
                               "a_topic");
        return nullptr;
    }
    return DDSDataReader_impl::create_disabledI(c_subscriber_, need_enable, topic, qos, listener, mask);
}

DDSDataReader *DDSSubscriber_impl::create_datareader(DDSTopicDescription *topic, const DDS_DataReaderQos &qos,
                                                     DDSDataReaderListener *listener, DDS_StatusMask mask) {
    if (topic == nullptr) {
        DDSSubscriber_logError("DDSSubscriber_impl::create_datareader", &DDS_LOG_BAD_PARAMETER_s, "a_topic");
        return nullptr;
    }
    return DDSDataReader_impl::createI(c_subscriber_, topic, qos, listener, mask);
}

namespace {

bool DDSSubscriber_qosFromProfile(DDSSubscriber_impl *self, DDS_DataReaderQos *qos,
                                  DDSTopicDescription *topic, const char *library_name,
                                  const char *profile_name, const char *method) {
    if (profile_name == nullptr) {
        profile_name = self->get_default_profile();
        library_name = self->get_default_profile_library();
        if (profile_name == nullptr) {
            DDSSubscriber_logError(method, &DDS_CPP_LOG_CREATE_FAILURE_s, "profile");
            return false;
        }
    }
    if (library_name == nullptr) {
        library_name = self->get_default_library();
        if (library_name == nullptr) {
            DDSSubscriber_logError(method, &DDS_CPP_LOG_CREATE_FAILURE_s, "library");
            return false;
        }
    }
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipant_get_participant_factoryI(
        DDS_Subscriber_get_participant(self->get_c_subscriberI()));
    if (DDS_DomainParticipantFactory_get_datareader_qos_from_profile(factory, qos, library_name, profile_name,
                                                                     topic->get_name()) != DDS_RETCODE_OK) {
        DDSSubscriber_logError(method, &DDS_LOG_GET_s, "datareader qos from a given profile");
        return false;
    }
    return true;
}

template <class Create>
DDSDataReader *DDSSubscriber_createWithProfile(DDSSubscriber_impl *self, DDSTopicDescription *topic,
                                               const char *library_name, const char *profile_name,
                                               const char *method, Create create) {
    DDS_DataReaderQos qos;
    DDS_DataReaderQos_initialize(&qos);
    DDSDataReader *reader = nullptr;
    if (topic == nullptr) {
        DDSSubscriber_logError(method, &DDS_LOG_BAD_PARAMETER_s, "a_topic");
    } else if (DDSSubscriber_qosFromProfile(self, &qos, topic, library_name, profile_name, method)) {
        reader = create(qos);
        if (reader == nullptr) {
            DDSSubscriber_logError(method, &DDS_CPP_LOG_CREATE_FAILURE_s,
                                   "datareader qos from a given profile");
        }
    }
    DDS_DataReaderQos_finalize(&qos);
    return reader;
}

}  // namespace

DDSDataReader *DDSSubscriber_impl::create_datareader_with_profile(DDSTopicDescription *topic,
                                                                  const char *library_name,
                                                                  const char *profile_name,
                                                                  DDSDataReaderListener *listener,
                                                                  DDS_StatusMask mask) {
    return DDSSubscriber_createWithProfile(
        this, topic, library_name, profile_name, "DDSSubscriber_impl::create_datareader_with_profile",
        [&](const DDS_DataReaderQos &qos) { return create_datareader(topic, qos, listener, mask); });
}

DDSDataReader *DDSSubscriber_impl::create_datareader_disabled_with_profile(
    DDS_Boolean &need_enable, DDSTopicDescription *topic, const char *library_name, const char *profile_name,
    DDSDataReaderListener *listener, DDS_StatusMask mask) {
    return DDSSubscriber_createWithProfile(
        this, topic, library_name, profile_name,
        "DDSSubscriber_impl::create_datareader_disabled_with_profile", [&](const DDS_DataReaderQos &qos) {
            return create_datareader_disabled(need_enable, topic, qos, listener, mask);
        });
}

DDSDataReader *DDSSubscriber_impl::create_datareader_for_topic_nameI(
    const char *method_name, const char *word, const char *topic_name, const char *type_name,
    const DDS_DataReaderQos &qos, DDSDataReaderListener *listener, DDS_StatusMask mask) {
    if (topic_name == nullptr) {
        DDSSubscriber_logError(method_name, &DDS_LOG_BAD_PARAMETER_s, "topic_name");
        return nullptr;
    }
    DDS_Boolean created = DDS_BOOLEAN_FALSE;
    DDS_Boolean need_enable = DDS_BOOLEAN_FALSE;
    DDS_Topic *c_topic = DDS_DomainParticipant_check_and_create_topic_if_no_existI(
        DDS_Subscriber_get_participant(c_subscriber_), &created, &need_enable, topic_name, type_name);
    DDSTopic_impl *topic = nullptr;
    if (c_topic != nullptr) {
        topic =
            created
                ? DDSTopic_impl::initializeI(c_topic)
                : static_cast<DDSTopic_impl *>(DDSEntity_impl::from_c_entityI(DDS_Topic_as_entity(c_topic)));
        if (created && topic != nullptr && need_enable) {
            topic->enable();
        }
    }
    if (topic == nullptr) {
        DDSSubscriber_logError(method_name, &DDS_LOG_CREATE_FAILURE_s, "topic");
        return nullptr;
    }
    DDSDataReader *reader = create_datareader(static_cast<DDSTopic *>(topic), qos, listener, mask);
    if (reader == nullptr) {
        DDSSubscriber_logError(method_name, &DDS_LOG_CREATE_FAILURE_s, word);
    }
    return reader;
}

DDS_ReturnCode_t DDSSubscriber_impl::delete_datareader_and_topicI(const char *method_name, const char *word,
                                                                  DDSDataReader *reader) {
    if (reader == nullptr) {
        DDSSubscriber_logError(method_name, &DDS_LOG_BAD_PARAMETER_s, word);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDSTopic *topic = dynamic_cast<DDSTopic *>(reader->get_topicdescription());
    DDS_ReturnCode_t result = delete_datareader(reader);
    if (result != DDS_RETCODE_OK) {
        DDSSubscriber_logError(method_name, &DDS_LOG_DELETE_FAILURE_s, word);
        return result;
    }
    DDSDomainParticipant *participant = get_participant();
    return participant != nullptr ? participant->delete_topic(topic) : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSSubscriber_impl::delete_datareader(DDSDataReader *reader) {
    if (reader == nullptr) {
        return DDS_RETCODE_OK;
    }
    return DDS_Subscriber_delete_datareader(c_subscriber_, reader->get_c_datareaderI());
}

// On the built-in subscriber a built-in topic's reader is made on demand, once its topic
// description has been found (or made) through the participant.
DDSDataReader *DDSSubscriber_impl::lookup_datareader(const char *topic_name) {
    DDS_TopicDescription *c_builtin_topic = nullptr;
    if (topic_name != nullptr && DDSSubscriber_isBuiltin(c_subscriber_) &&
        DDS_Builtin_is_builtin_topicI(topic_name)) {
        DDSDomainParticipant *participant = get_participant();
        DDSTopicDescription *description =
            participant != nullptr ? participant->lookup_topicdescription(topic_name) : nullptr;
        if (description == nullptr) {
            return nullptr;
        }
        c_builtin_topic = DDSEndpoint_c_topic_descriptionI(description);
    }
    DDS_Boolean created = DDS_BOOLEAN_FALSE;
    DDS_Boolean need_enable = DDS_BOOLEAN_FALSE;
    DDS_DataReader *c_reader =
        DDS_Subscriber_lookup_datareaderI(c_subscriber_, &created, &need_enable, c_builtin_topic, topic_name);
    if (c_reader == nullptr) {
        return nullptr;
    }
    if (!created) {
        return DDSSubscriber_typedReaderOf(c_reader);
    }
    DDSDataReader *reader = DDSDataReader_impl::initializeI(c_reader);
    if (reader != nullptr && need_enable) {
        reader->enable();
    }
    return reader;
}

namespace {

DDS_ReturnCode_t DDSSubscriber_listReaders(DDS_Subscriber *c_subscriber, DDSDataReaderSeq &readers,
                                           DDS_Boolean filter, DDS_SampleStateMask sample_states,
                                           DDS_ViewStateMask view_states,
                                           DDS_InstanceStateMask instance_states, const char *method) {
    const bool was_owned = readers.has_ownership() != DDS_BOOLEAN_FALSE;
    REDACursor *iterator = nullptr;
    DDS_Long count = 0;
    if (DDS_Subscriber_begin_get_datareadersI(c_subscriber, &iterator, &count) != DDS_RETCODE_OK) {
        DDSSubscriber_logError(method, &DDS_LOG_GET_FAILURE_s, "DDS_Subscriber_begin_get_datareadersI");
        return DDS_RETCODE_ERROR;
    }
    const DDS_ReturnCode_t result = DDSGroup_fillSequenceI(
        readers, count, was_owned,
        [&](DDS_ReturnCode_t *error, bool *found) -> DDSDataReader * {
            DDS_DataReader *c_reader = DDS_Subscriber_get_next_readerI(
                c_subscriber, error, iterator, filter, sample_states, view_states, instance_states);
            *found = c_reader != nullptr;
            return DDSSubscriber_typedReaderOf(c_reader);
        },
        SUB, method, "get_typed_datareaderI", "DDS_Subscriber_get_next_readerI",
        "readerCount inconsistent with sequenceMaxLength");
    const DDS_ReturnCode_t ended = DDS_Subscriber_end_get_datareadersI(c_subscriber, iterator);
    if (ended != DDS_RETCODE_OK) {
        DDSSubscriber_logError(method, &DDS_LOG_GET_FAILURE_s, "DDS_Subscriber_end_get_datareadersI");
        return ended;
    }
    return result;
}

}  // namespace

DDS_ReturnCode_t DDSSubscriber_impl::get_datareaders(DDSDataReaderSeq &readers,
                                                     DDS_SampleStateMask sample_states,
                                                     DDS_ViewStateMask view_states,
                                                     DDS_InstanceStateMask instance_states) {
    const char *const METHOD_NAME = "DDSSubscriber_impl::get_datareaders";
    if (!DDS_Entity_is_enabledI(DDS_Subscriber_as_entity(c_subscriber_))) {
        DDSLog_logIf(SUB, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    return DDSSubscriber_listReaders(c_subscriber_, readers, DDS_BOOLEAN_TRUE, sample_states, view_states,
                                     instance_states, METHOD_NAME);
}

DDS_ReturnCode_t DDSSubscriber_impl::get_all_datareaders(DDSDataReaderSeq &readers) {
    return DDSSubscriber_listReaders(c_subscriber_, readers, DDS_BOOLEAN_FALSE, 0, 0, 0,
                                     "DDSSubscriber_impl::get_all_datareaders");
}

// ---- forwarded to the C subscriber ----

DDS_ReturnCode_t DDSSubscriber_impl::get_default_datareader_qos(DDS_DataReaderQos &qos) {
    return DDS_Subscriber_get_default_datareader_qos(c_subscriber_, &qos);
}
DDS_ReturnCode_t DDSSubscriber_impl::get_default_datareader_qos_w_topic_name(DDS_DataReaderQos &qos,
                                                                             const char *topic_name) {
    return DDS_Subscriber_get_default_datareader_qos_w_topic_name(c_subscriber_, &qos, topic_name);
}
DDS_ReturnCode_t DDSSubscriber_impl::set_default_datareader_qos(const DDS_DataReaderQos &qos) {
    return DDS_Subscriber_set_default_datareader_qos(c_subscriber_, &qos);
}
DDS_ReturnCode_t DDSSubscriber_impl::set_default_datareader_qos_with_profile(const char *library_name,
                                                                             const char *profile_name) {
    return DDS_Subscriber_set_default_datareader_qos_with_profile(c_subscriber_, library_name, profile_name);
}
DDS_ReturnCode_t DDSSubscriber_impl::set_default_library(const char *library_name) {
    return DDS_Subscriber_set_default_library(c_subscriber_, library_name);
}
const char *DDSSubscriber_impl::get_default_library() {
    return DDS_Subscriber_get_default_library(c_subscriber_);
}
DDS_ReturnCode_t DDSSubscriber_impl::set_default_profile(const char *library_name, const char *profile_name) {
    return DDS_Subscriber_set_default_profile(c_subscriber_, library_name, profile_name);
}
const char *DDSSubscriber_impl::get_default_profile() {
    return DDS_Subscriber_get_default_profile(c_subscriber_);
}
const char *DDSSubscriber_impl::get_default_profile_library() {
    return DDS_Subscriber_get_default_profile_library(c_subscriber_);
}
DDS_ReturnCode_t DDSSubscriber_impl::set_qos_with_profile(const char *library_name,
                                                          const char *profile_name) {
    return DDS_Subscriber_set_qos_with_profile(c_subscriber_, library_name, profile_name);
}
DDS_ReturnCode_t DDSSubscriber_impl::delete_contained_entities() {
    return DDS_Subscriber_delete_contained_entities(c_subscriber_);
}
DDS_ReturnCode_t DDSSubscriber_impl::begin_access() {
    return DDS_Subscriber_begin_access(c_subscriber_);
}
DDS_ReturnCode_t DDSSubscriber_impl::end_access() {
    return DDS_Subscriber_end_access(c_subscriber_);
}
DDS_ReturnCode_t DDSSubscriber_impl::notify_datareaders() {
    return DDS_Subscriber_notify_datareaders(c_subscriber_);
}
DDSDomainParticipant *DDSSubscriber_impl::get_participant() {
    DDS_DomainParticipant *c_participant = DDS_Subscriber_get_participant(c_subscriber_);
    return c_participant != nullptr ? dynamic_cast<DDSDomainParticipant *>(DDSEndpoint_interface_ofI(
                                          DDS_DomainParticipant_as_entity(c_participant)))
                                    : nullptr;
}
DDS_ReturnCode_t DDSSubscriber_impl::copy_from_topic_qos(DDS_DataReaderQos &reader_qos,
                                                         const DDS_TopicQos &topic_qos) {
    return DDS_Subscriber_copy_from_topic_qos(c_subscriber_, &reader_qos, &topic_qos);
}
DDS_ReturnCode_t DDSSubscriber_impl::set_qos(const DDS_SubscriberQos &qos) {
    return DDS_Subscriber_set_qos(c_subscriber_, &qos);
}
DDS_ReturnCode_t DDSSubscriber_impl::get_qos(DDS_SubscriberQos &qos) {
    return DDS_Subscriber_get_qos(c_subscriber_, &qos);
}
DDS_ReturnCode_t DDSSubscriber_impl::set_listener(DDSSubscriberListener *listener, DDS_StatusMask mask) {
    DDS_SubscriberListener record;
    return DDS_Subscriber_set_listener(c_subscriber_,
                                       DDSEndpoint_subscriber_listener_recordI(&record, listener), mask);
}
DDSSubscriberListener *DDSSubscriber_impl::get_listener() {
    DDS_SubscriberListener record;
    if (DDS_Subscriber_get_listenerX(c_subscriber_, &record) != DDS_RETCODE_OK ||
        record.as_datareaderlistener.listener_data == nullptr) {
        return nullptr;
    }
    // The record names the listener as the subscriber listener it was installed as.
    return static_cast<DDSSubscriberListener *>(record.as_datareaderlistener.listener_data);
}
