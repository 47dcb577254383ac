// Topics and the part every topic description shares. A topic's wrapper is constructed in the
// user-object area of the C topic's entity; the C layer frees that memory with the topic.

#include <new>

#include "dds_c/entity/entity_impl.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_cpp/entity/cpp_log.h"
#include "dds_cpp/listener/listener_forwarding.h"
#include "dds_cpp/topic/topic_impl.h"

// The three shared getters ask the C description on each call. The wrapper caches no name, type or
// participant that could go stale.
const char *DDSTopicDescription_impl::get_type_name() {
    return DDS_TopicDescription_get_type_name(c_description_);
}

const char *DDSTopicDescription_impl::get_name() {
    return DDS_TopicDescription_get_name(c_description_);
}

// Goes from the C participant to its entity, then to the C++ wrapper, then to the interface the
// application knows. Null comes back if the C layer gives no participant or no wrapper is found.
DDSDomainParticipant *DDSTopicDescription_impl::get_participant() {
    DDS_DomainParticipant *c_participant = DDS_TopicDescription_get_participant(c_description_);
    if (c_participant == nullptr) {
        return nullptr;
    }
    DDSEntity_impl *impl = DDSEntity_impl::from_c_entityI(DDS_DomainParticipant_as_entity(c_participant));
    // get_interfaceI returns the interface part as a DDSEntity, which may lie at another address
    // than impl. The cast therefore starts from that result and not from impl itself.
    return impl == nullptr ? nullptr : static_cast<DDSDomainParticipant *>(impl->get_interfaceI());
}

// One C topic is seen three ways: as an entity for the entity base, as a description for the
// description base, and as itself for the topic calls.
DDSTopic_impl::DDSTopic_impl(DDS_Topic *c_topic)
    : DDSDomainEntity_impl(DDS_Topic_as_entity(c_topic)),
      DDSTopicDescription_impl(DDS_Topic_as_topicdescription(c_topic)),
      c_topic_(c_topic) {}

DDS_ReturnCode_t DDSTopic_impl::get_inconsistent_topic_status(DDS_InconsistentTopicStatus &status) {
    return DDS_Topic_get_inconsistent_topic_status(c_topic_, &status);
}

DDS_ReturnCode_t DDSTopic_impl::set_qos(const DDS_TopicQos &qos) {
    return DDS_Topic_set_qos(c_topic_, &qos);
}

DDS_ReturnCode_t DDSTopic_impl::set_qos_with_profile(const char *library_name, const char *profile_name) {
    return DDS_Topic_set_qos_with_profile(c_topic_, library_name, profile_name);
}

DDS_ReturnCode_t DDSTopic_impl::get_qos(DDS_TopicQos &qos) {
    return DDS_Topic_get_qos(c_topic_, &qos);
}

// A null listener is passed on as a null record together with the mask. Otherwise the C++ listener
// is first expressed as a C listener record.
DDS_ReturnCode_t DDSTopic_impl::set_listener(DDSTopicListener *listener, DDS_StatusMask mask) {
    if (listener == nullptr) {
        return DDS_Topic_set_listener(c_topic_, nullptr, mask);
    }
    DDS_TopicListener record;
    DDSTopicListener_to_c_listenerI(record, listener);
    return DDS_Topic_set_listener(c_topic_, &record, mask);
}

// The wrapper keeps no listener of its own; the C++ pointer is recovered from listener_data in the
// C record. This relies on listener_data holding a DDSTopicListener pointer.
DDSTopicListener *DDSTopic_impl::get_listener() {
    DDS_TopicListener record = DDS_TopicListener_INITIALIZER;
    DDS_Topic_get_listenerX(c_topic_, &record);
    return static_cast<DDSTopicListener *>(record.listener_data);
}

DDSTopic_impl *DDSTopic_impl::initializeI(DDS_Topic *c_topic) {
    if (c_topic == nullptr) {
        return nullptr;
    }
    // The wrapper is built in place in memory that belongs to the C entity, so a null area means
    // no wrapper can be made.
    void *area = DDS_Entity_get_user_objectI(DDS_Topic_as_entity(c_topic));
    return area == nullptr ? nullptr : new (area) DDSTopic_impl(c_topic);
}

// Makes the C topic and its wrapper but leaves enabling to the caller, who learns through
// need_enable whether it is wanted.
DDSTopic_impl *DDSTopic_impl::create_disabledI(DDS_DomainParticipant *c_participant, DDS_Boolean &need_enable,
                                               const char *topic_name, const char *type_name,
                                               const DDS_TopicQos &qos, DDSTopicListener *listener,
                                               DDS_StatusMask mask) {
    // The record is filled only when there is a listener. Otherwise a null pointer is passed
    // below, so its unset contents are never read.
    DDS_TopicListener record;
    if (listener != nullptr) {
        DDSTopicListener_to_c_listenerI(record, listener);
    }
    DDS_Topic *c_topic =
        DDS_DomainParticipant_create_topic_disabledI(c_participant, &need_enable, topic_name, type_name, &qos,
                                                     listener != nullptr ? &record : nullptr, mask);
    if (c_topic == nullptr) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_TOPIC, QAVLog_LEVEL_WARNING, "DDSTopic_impl::create_disabledI",
                     &DDS_LOG_CREATE_FAILURE_s, "topic");
        return nullptr;
    }
    return initializeI(c_topic);
}

// Creates first and enables second, so the wrapper is already in place when the topic becomes
// enabled.
DDSTopic_impl *DDSTopic_impl::createI(DDS_DomainParticipant *c_participant, const char *topic_name,
                                      const char *type_name, const DDS_TopicQos &qos,
                                      DDSTopicListener *listener, DDS_StatusMask mask) {
    const char *const METHOD_NAME = "DDSTopic_impl::createI";
    DDS_Boolean need_enable = DDS_BOOLEAN_FALSE;
    DDSTopic_impl *topic =
        create_disabledI(c_participant, need_enable, topic_name, type_name, qos, listener, mask);
    if (topic == nullptr) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_TOPIC, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s,
                     "topic");
        return nullptr;
    }
    // With need_enable false the topic is returned as it is, still disabled. With it true, the
    // topic is returned only if enable succeeds.
    if (need_enable && topic->enable() != DDS_RETCODE_OK) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_TOPIC, QAVLog_LEVEL_WARNING, METHOD_NAME,
                     &DDS_CPP_LOG_AUTO_ENABLE_FAILURE);
        // A topic that could not be enabled is not handed out. Deleting the C topic also disposes
        // of the wrapper's memory, so topic is dead after this call.
        DDS_DomainParticipant_delete_topic(c_participant, topic->get_c_topicI());
        return nullptr;
    }
    return topic;
}

// The wrapper is not deleted separately, and the caller must drop the pointer once this succeeds.
// A null topic is not accepted, as it is dereferenced at once.
DDS_ReturnCode_t DDSTopic_impl::deleteI(DDS_DomainParticipant *c_participant, DDSTopic_impl *topic) {
    return DDS_DomainParticipant_delete_topic(c_participant, topic->get_c_topicI());
}
