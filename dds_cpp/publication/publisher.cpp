// The publisher wrapper: its writers (made through their type support, listed, looked up and
// deleted) and the forwarding of everything else to the C publisher.

#include <new>

#include "dds_c/dds_qos_profiles.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_lookup.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_cpp/dds_sequences.h"
#include "dds_cpp/entity/cpp_log.h"
#include "dds_cpp/publication/data_writer_impl.h"
#include "dds_cpp/publication/endpoint_support.h"
#include "dds_cpp/publication/group_listing.h"
#include "dds_cpp/publication/publisher_impl.h"
#include "dds_cpp/topic/topic_impl.h"

namespace {

constexpr uint32_t PUB = DDS_CPP_SUBMODULE_MASK_PUBLICATION;

void DDSPublisher_logError(const char *method, const QAVLogMessageTemplate *message, const char *what) {
    DDSLog_logIf(PUB, QAVLog_LEVEL_ERROR, method, message, what);
}

DDSDataWriter *DDSPublisher_typedWriterOf(DDS_DataWriter *c_writer) {
    DDSDataWriter_impl *impl = DDSDataWriter_impl::from_c_writerI(c_writer);
    return impl != nullptr ? impl->get_typed_datawriterI() : nullptr;
}

}  // namespace

DDSPublisher_impl::DDSPublisher_impl(DDS_Publisher *c_publisher)
    : DDSDomainEntity_impl(DDS_Publisher_as_entity(c_publisher)) {
    c_publisher_ = c_publisher;
}

DDSPublisher_impl *DDSPublisher_impl::initializeI(DDS_Publisher *c_publisher) {
    void *area =
        c_publisher != nullptr ? DDS_Entity_get_user_objectI(DDS_Publisher_as_entity(c_publisher)) : nullptr;
    return area != nullptr ? new (area) DDSPublisher_impl(c_publisher) : nullptr;
}

DDSPublisher_impl *DDSPublisher_impl::create_disabledI(DDS_DomainParticipant *c_participant,
                                                       DDS_Boolean &need_enable, const DDS_PublisherQos &qos,
                                                       DDSPublisherListener *listener, DDS_StatusMask mask) {
    const char *const METHOD_NAME = "DDSPublisher_impl::create_disabledI";
    DDS_PublisherListener record;
    DDS_Publisher *c_publisher = DDS_DomainParticipant_create_publisher_disabledI(
        c_participant, &need_enable, &qos, DDSEndpoint_publisher_listener_recordI(&record, listener), mask);
    if (c_publisher == nullptr) {
        DDSPublisher_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "publisher");
        return nullptr;
    }
    DDSPublisher_impl *impl = initializeI(c_publisher);
    if (impl == nullptr) {
        DDSPublisher_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "wrapper");
    }
    return impl;
}

DDSPublisher_impl *DDSPublisher_impl::createI(DDS_DomainParticipant *c_participant,
                                              const DDS_PublisherQos &qos, DDSPublisherListener *listener,
                                              DDS_StatusMask mask) {
    const char *const METHOD_NAME = "DDSPublisher_impl::createI";
    DDS_Boolean need_enable = DDS_BOOLEAN_FALSE;
    DDSPublisher_impl *impl = create_disabledI(c_participant, need_enable, qos, listener, mask);
    if (impl == nullptr) {
        DDSPublisher_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "publisher");
        return nullptr;
    }
    if (need_enable && impl->enable() != DDS_RETCODE_OK) {
        DDSLog_logIf(PUB, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_CPP_LOG_AUTO_ENABLE_FAILURE);
        DDS_DomainParticipant_delete_publisher(c_participant, impl->c_publisher_);
        return nullptr;
    }
    return impl;
}

// ---- writers ----

DDSDataWriter *DDSPublisher_impl::create_datawriter_disabled(DDS_Boolean &need_enable, DDSTopic *topic,
                                                             const DDS_DataWriterQos &qos,
                                                             DDSDataWriterListener *listener,
                                                             DDS_StatusMask mask) {
    if (topic == nullptr) {
        DDSPublisher_logError("DDSPublisher_impl::create_datawriter_disabled", &DDS_LOG_BAD_PARAMETER_s,
                              "a_topic");
        return nullptr;
    }
    DDSDataWriter_impl *impl =
        DDSDataWriter_impl::create_disabledI(c_publisher_, need_enable, topic, qos, listener, mask);
    return impl != nullptr ? impl->get_typed_datawriterI() : nullptr;
}

DDSDataWriter *DDSPublisher_impl::create_datawriter(DDSTopic *topic, const DDS_DataWriterQos &qos,
                                                    DDSDataWriterListener *listener, DDS_StatusMask mask) {
    if (topic == nullptr) {
        DDSPublisher_logError("DDSPublisher_impl::create_datawriter", &DDS_LOG_BAD_PARAMETER_s, "a_topic");
        return nullptr;
    }
    return DDSDataWriter_impl::createI(c_publisher_, topic, qos, listener, mask);
}

namespace {

// The writer QoS of a profile (this publisher's defaults standing in for what is not named),
// with the topic's name so that the profile's topic filters apply. False (logged) when there is
// no profile or library to take, or the lookup fails.
bool DDSPublisher_qosFromProfile(DDSPublisher_impl *self, DDS_DataWriterQos *qos, DDSTopic *topic,
                                 const char *library_name, const char *profile_name, const char *method) {
    if (profile_name == nullptr) {
        profile_name = self->get_default_profile();
        library_name = self->get_default_profile_library();
        if (profile_name == nullptr) {
            DDSPublisher_logError(method, &DDS_CPP_LOG_CREATE_FAILURE_s, "profile");
            return false;
        }
    }
    if (library_name == nullptr) {
        library_name = self->get_default_library();
        if (library_name == nullptr) {
            DDSPublisher_logError(method, &DDS_CPP_LOG_CREATE_FAILURE_s, "library");
            return false;
        }
    }
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipant_get_participant_factoryI(
        DDS_Publisher_get_participant(self->get_c_publisherI()));
    if (DDS_DomainParticipantFactory_get_datawriter_qos_from_profile(factory, qos, library_name, profile_name,
                                                                     topic->get_name()) != DDS_RETCODE_OK) {
        DDSPublisher_logError(method, &DDS_LOG_GET_s, "datawriter qos from a given profile");
        return false;
    }
    return true;
}

// Runs create with the profile's QoS, finalized on every path.
template <class Create>
DDSDataWriter *DDSPublisher_createWithProfile(DDSPublisher_impl *self, DDSTopic *topic,
                                              const char *library_name, const char *profile_name,
                                              const char *method, Create create) {
    DDS_DataWriterQos qos;
    DDS_DataWriterQos_initialize(&qos);
    DDSDataWriter *writer = nullptr;
    if (topic == nullptr) {
        DDSPublisher_logError(method, &DDS_LOG_BAD_PARAMETER_s, "a_topic");
    } else if (DDSPublisher_qosFromProfile(self, &qos, topic, library_name, profile_name, method)) {
        writer = create(qos);
        if (writer == nullptr) {
            DDSPublisher_logError(method, &DDS_CPP_LOG_CREATE_FAILURE_s,
                                  "datawriter qos from a given profile");
        }
    }
    DDS_DataWriterQos_finalize(&qos);
    return writer;
}

}  // namespace

DDSDataWriter *DDSPublisher_impl::create_datawriter_with_profile(DDSTopic *topic, const char *library_name,
                                                                 const char *profile_name,
                                                                 DDSDataWriterListener *listener,
                                                                 DDS_StatusMask mask) {
    return DDSPublisher_createWithProfile(
        this, topic, library_name, profile_name, "DDSPublisher_impl::create_datawriter_with_profile",
        [&](const DDS_DataWriterQos &qos) { return create_datawriter(topic, qos, listener, mask); });
}

DDSDataWriter *DDSPublisher_impl::create_datawriter_disabled_with_profile(
    DDS_Boolean &need_enable, DDSTopic *topic, const char *library_name, const char *profile_name,
    DDSDataWriterListener *listener, DDS_StatusMask mask) {
    return DDSPublisher_createWithProfile(
        this, topic, library_name, profile_name, "DDSPublisher_impl::create_datawriter_disabled_with_profile",
        [&](const DDS_DataWriterQos &qos) {
            return create_datawriter_disabled(need_enable, topic, qos, listener, mask);
        });
}

DDSDataWriter *DDSPublisher_impl::create_datawriter_for_topic_nameI(
    const char *method_name, const char *word, const char *topic_name, const char *type_name,
    const DDS_DataWriterQos &qos, DDSDataWriterListener *listener, DDS_StatusMask mask) {
    if (topic_name == nullptr) {
        DDSPublisher_logError(method_name, &DDS_LOG_BAD_PARAMETER_s, "topic_name");
        return nullptr;
    }
    DDS_Boolean created = DDS_BOOLEAN_FALSE;
    DDS_Boolean need_enable = DDS_BOOLEAN_FALSE;
    DDS_Topic *c_topic = DDS_DomainParticipant_check_and_create_topic_if_no_existI(
        DDS_Publisher_get_participant(c_publisher_), &created, &need_enable, topic_name, type_name);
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
        DDSPublisher_logError(method_name, &DDS_LOG_CREATE_FAILURE_s, "topic");
        return nullptr;
    }
    DDSDataWriter *writer = create_datawriter(static_cast<DDSTopic *>(topic), qos, listener, mask);
    if (writer == nullptr) {
        DDSPublisher_logError(method_name, &DDS_LOG_CREATE_FAILURE_s, word);
    }
    return writer;
}

DDS_ReturnCode_t DDSPublisher_impl::delete_datawriter_and_topicI(const char *method_name, const char *word,
                                                                 DDSDataWriter *writer) {
    if (writer == nullptr) {
        DDSPublisher_logError(method_name, &DDS_LOG_BAD_PARAMETER_s, word);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDSTopic *topic = writer->get_topic();
    DDS_ReturnCode_t result = delete_datawriter(writer);
    if (result != DDS_RETCODE_OK) {
        DDSPublisher_logError(method_name, &DDS_LOG_DELETE_FAILURE_s, word);
        return result;
    }
    DDSDomainParticipant *participant = get_participant();
    return participant != nullptr ? participant->delete_topic(topic) : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDSPublisher_impl::delete_datawriter(DDSDataWriter *writer) {
    if (writer == nullptr) {
        return DDS_RETCODE_OK;
    }
    return DDS_Publisher_delete_datawriter(c_publisher_, writer->get_c_datawriterI());
}

DDSDataWriter *DDSPublisher_impl::lookup_datawriter(const char *topic_name) {
    return DDSPublisher_typedWriterOf(DDS_Publisher_lookup_datawriter(c_publisher_, topic_name));
}

DDS_ReturnCode_t DDSPublisher_impl::get_all_datawriters(DDSDataWriterSeq &writers) {
    const char *const METHOD_NAME = "DDSPublisher_impl::get_all_datawriters";
    const bool was_owned = writers.has_ownership() != DDS_BOOLEAN_FALSE;
    REDACursor *iterator = nullptr;
    DDS_Long count = 0;
    if (DDS_Publisher_begin_get_datawritersI(c_publisher_, &iterator, &count) != DDS_RETCODE_OK) {
        DDSPublisher_logError(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "DDS_Publisher_begin_get_datawritersI");
        return DDS_RETCODE_ERROR;
    }
    const DDS_ReturnCode_t result = DDSGroup_fillSequenceI(
        writers, count, was_owned,
        [&](DDS_ReturnCode_t *error, bool *found) -> DDSDataWriter * {
            DDS_DataWriter *c_writer = DDS_Publisher_get_next_writerI(c_publisher_, error, iterator);
            *found = c_writer != nullptr;
            return DDSPublisher_typedWriterOf(c_writer);
        },
        PUB, METHOD_NAME, "get_typed_datawriterI", "DDS_Publisher_get_next_writerI",
        "writerCount inconsistent with sequenceMaxLength");
    const DDS_ReturnCode_t ended = DDS_Publisher_end_get_datawritersI(c_publisher_, iterator);
    if (ended != DDS_RETCODE_OK) {
        DDSPublisher_logError(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "DDS_Publisher_end_get_datawritersI");
        return ended;
    }
    return result;
}

// ---- forwarded to the C publisher ----

DDS_ReturnCode_t DDSPublisher_impl::get_default_datawriter_qos(DDS_DataWriterQos &qos) {
    return DDS_Publisher_get_default_datawriter_qos(c_publisher_, &qos);
}
DDS_ReturnCode_t DDSPublisher_impl::get_default_datawriter_qos_w_topic_name(DDS_DataWriterQos &qos,
                                                                            const char *topic_name) {
    return DDS_Publisher_get_default_datawriter_qos_w_topic_name(c_publisher_, &qos, topic_name);
}
DDS_ReturnCode_t DDSPublisher_impl::set_default_datawriter_qos(const DDS_DataWriterQos &qos) {
    return DDS_Publisher_set_default_datawriter_qos(c_publisher_, &qos);
}
DDS_ReturnCode_t DDSPublisher_impl::set_default_datawriter_qos_with_profile(const char *library_name,
                                                                            const char *profile_name) {
    return DDS_Publisher_set_default_datawriter_qos_with_profile(c_publisher_, library_name, profile_name);
}
DDS_ReturnCode_t DDSPublisher_impl::set_default_library(const char *library_name) {
    return DDS_Publisher_set_default_library(c_publisher_, library_name);
}
const char *DDSPublisher_impl::get_default_library() {
    return DDS_Publisher_get_default_library(c_publisher_);
}
DDS_ReturnCode_t DDSPublisher_impl::set_default_profile(const char *library_name, const char *profile_name) {
    return DDS_Publisher_set_default_profile(c_publisher_, library_name, profile_name);
}
const char *DDSPublisher_impl::get_default_profile() {
    return DDS_Publisher_get_default_profile(c_publisher_);
}
const char *DDSPublisher_impl::get_default_profile_library() {
    return DDS_Publisher_get_default_profile_library(c_publisher_);
}
DDS_ReturnCode_t DDSPublisher_impl::suspend_publications() {
    return DDS_Publisher_suspend_publications(c_publisher_);
}
DDS_ReturnCode_t DDSPublisher_impl::resume_publications() {
    return DDS_Publisher_resume_publications(c_publisher_);
}
DDS_ReturnCode_t DDSPublisher_impl::begin_coherent_changes() {
    return DDS_Publisher_begin_coherent_changes(c_publisher_);
}
DDS_ReturnCode_t DDSPublisher_impl::end_coherent_changes() {
    return DDS_Publisher_end_coherent_changes(c_publisher_);
}
DDSDomainParticipant *DDSPublisher_impl::get_participant() {
    DDS_DomainParticipant *c_participant = DDS_Publisher_get_participant(c_publisher_);
    return c_participant != nullptr ? dynamic_cast<DDSDomainParticipant *>(DDSEndpoint_interface_ofI(
                                          DDS_DomainParticipant_as_entity(c_participant)))
                                    : nullptr;
}
DDS_ReturnCode_t DDSPublisher_impl::delete_contained_entities() {
    return DDS_Publisher_delete_contained_entities(c_publisher_);
}
DDS_ReturnCode_t DDSPublisher_impl::copy_from_topic_qos(DDS_DataWriterQos &writer_qos,
                                                        const DDS_TopicQos &topic_qos) {
    return DDS_Publisher_copy_from_topic_qos(c_publisher_, &writer_qos, &topic_qos);
}
DDS_ReturnCode_t DDSPublisher_impl::wait_for_acknowledgments(const DDS_Duration_t &max_wait) {
    return DDS_Publisher_wait_for_acknowledgments(c_publisher_, &max_wait);
}
DDS_ReturnCode_t DDSPublisher_impl::wait_for_asynchronous_publishing(const DDS_Duration_t &max_wait) {
    return DDS_Publisher_wait_for_asynchronous_publishing(c_publisher_, &max_wait);
}
DDS_ReturnCode_t DDSPublisher_impl::set_qos(const DDS_PublisherQos &qos) {
    return DDS_Publisher_set_qos(c_publisher_, &qos);
}
DDS_ReturnCode_t DDSPublisher_impl::set_qos_with_profile(const char *library_name, const char *profile_name) {
    return DDS_Publisher_set_qos_with_profile(c_publisher_, library_name, profile_name);
}
DDS_ReturnCode_t DDSPublisher_impl::get_qos(DDS_PublisherQos &qos) {
    return DDS_Publisher_get_qos(c_publisher_, &qos);
}
DDS_ReturnCode_t DDSPublisher_impl::set_listener(DDSPublisherListener *listener, DDS_StatusMask mask) {
    DDS_PublisherListener record;
    return DDS_Publisher_set_listener(c_publisher_, DDSEndpoint_publisher_listener_recordI(&record, listener),
                                      mask);
}
DDSPublisherListener *DDSPublisher_impl::get_listener() {
    DDS_PublisherListener record;
    if (DDS_Publisher_get_listenerX(c_publisher_, &record) != DDS_RETCODE_OK ||
        record.listener_data == nullptr) {
        return nullptr;
    }
    // The record names the listener as the publisher listener it was installed as.
    return static_cast<DDSPublisherListener *>(record.listener_data);
}
