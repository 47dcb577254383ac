// What an application calls to make a publisher, subscriber or topic: the disabled creation of
// the participant, then the entity's enabling when the creation asks for it. An entity that
// cannot be enabled is deleted again, so the caller gets either a usable entity or NULL and never
// one it has to clean up.

#include "dds_c/dds_domain_participant.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/dds_log.h"

namespace {

// Shared by the three creators below. The method name is passed in so that the log entry carries
// the public function the application called instead of this helper.
void DDSParticipantPublic_logEnableFailure(const char *method, const char *kind) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, method, &DDS_LOG_ENABLE_FAILURE_s, kind);
}

}  // namespace

// The result points into the participant itself, so it is valid only as long as the participant is
// and is not released separately. NULL in gives NULL out.
DDS_Entity *DDS_DomainParticipant_as_entity(DDS_DomainParticipant *self) {
    return self != nullptr ? &self->as_entity : nullptr;
}

DDS_Publisher *DDS_DomainParticipant_create_publisher(DDS_DomainParticipant *self,
                                                      const DDS_PublisherQos *qos,
                                                      const DDS_PublisherListener *listener,
                                                      DDS_StatusMask mask) {
    // Starts false so that enabling happens only when the creation sets it; a creation that leaves
    // it alone skips DDS_Entity_enable.
    DDS_Boolean needEnable = DDS_BOOLEAN_FALSE;
    DDS_Publisher *publisher =
        DDS_DomainParticipant_create_publisher_disabledI(self, &needEnable, qos, listener, mask);
    // The order of the tests matters: the publisher is checked before its as_entity member is
    // used, and one whose creation asked for no enabling is returned still disabled, which is not
    // an error.
    if (publisher != nullptr && needEnable && DDS_Entity_enable(&publisher->as_entity) != DDS_RETCODE_OK) {
        DDSParticipantPublic_logEnableFailure("DDS_DomainParticipant_create_publisher", "publisher");
        // The result of the deletion is not passed on: the caller sees NULL either way, and the
        // log entry above already gives the cause.
        DDS_DomainParticipant_delete_publisher(self, publisher);
        return nullptr;
    }
    return publisher;
}

DDS_Subscriber *DDS_DomainParticipant_create_subscriber(DDS_DomainParticipant *self,
                                                        const DDS_SubscriberQos *qos,
                                                        const DDS_SubscriberListener *listener,
                                                        DDS_StatusMask mask) {
    DDS_Boolean needEnable = DDS_BOOLEAN_FALSE;
    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_create_subscriber_disabledI(self, &needEnable, qos, listener, mask);
    // A NULL from the creation stops at the first test and is returned as it is, without an enable
    // failure being logged for it.
    if (subscriber != nullptr && needEnable && DDS_Entity_enable(&subscriber->as_entity) != DDS_RETCODE_OK) {
        DDSParticipantPublic_logEnableFailure("DDS_DomainParticipant_create_subscriber", "subscriber");
        DDS_DomainParticipant_delete_subscriber(self, subscriber);
        return nullptr;
    }
    return subscriber;
}

DDS_Topic *DDS_DomainParticipant_create_topic(DDS_DomainParticipant *self, const char *topic_name,
                                              const char *type_name, const DDS_TopicQos *qos,
                                              const DDS_TopicListener *listener, DDS_StatusMask mask) {
    DDS_Boolean needEnable = DDS_BOOLEAN_FALSE;
    DDS_Topic *topic = DDS_DomainParticipant_create_topic_disabledI(self, &needEnable, topic_name, type_name,
                                                                    qos, listener, mask);
    // A topic is turned into an entity by DDS_Topic_as_entityI, not through an as_entity member as
    // above; the conversion runs only after the NULL test.
    if (topic != nullptr && needEnable && DDS_Entity_enable(DDS_Topic_as_entityI(topic)) != DDS_RETCODE_OK) {
        DDSParticipantPublic_logEnableFailure("DDS_DomainParticipant_create_topic", "topic");
        DDS_DomainParticipant_delete_topic(self, topic);
        return nullptr;
    }
    return topic;
}
