#pragma once
// The participant's side of creating and deleting its publishers, subscribers, topics and
// content-filtered topics, its implicit publisher and subscriber, and the exclusive areas it
// hands its publishers and subscribers. C++ only, inside the API's sources.

#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_entity.h"
#include "dds_c/dds_topic_qos.h"
#include "platform/log/log.h"

struct DDS_DomainParticipantMonitoringListener;
struct DDS_EntityHookRecord;
struct REDAExclusiveArea;
struct REDAWorker;

// ---- creation: each returns a disabled entity, or NULL (logged) ----
// *need_enable (may be NULL): the participant is enabled and the new entity is to be enabled at
// once. qos may be the kind's default sentinel: the participant's default then applies (for a
// topic, the default for topic_name). The listener's mask is checked against its callbacks.
DDS_Publisher *DDS_DomainParticipant_create_publisher_disabledI(DDS_DomainParticipant *participant,
                                                                DDS_Boolean *need_enable,
                                                                const DDS_PublisherQos *qos,
                                                                const DDS_PublisherListener *listener,
                                                                DDS_StatusMask mask);
DDS_Subscriber *DDS_DomainParticipant_create_subscriber_disabledI(DDS_DomainParticipant *participant,
                                                                  DDS_Boolean *need_enable,
                                                                  const DDS_SubscriberQos *qos,
                                                                  const DDS_SubscriberListener *listener,
                                                                  DDS_StatusMask mask);
// Names up to 255 characters; the built-in topic names are reserved; the type must be registered.
DDS_Topic *DDS_DomainParticipant_create_topic_disabledI(DDS_DomainParticipant *participant,
                                                        DDS_Boolean *need_enable, const char *topic_name,
                                                        const char *type_name, const DDS_TopicQos *qos,
                                                        const DDS_TopicListener *listener,
                                                        DDS_StatusMask mask);

// The implicit publisher (subscriber): made with the default QoS on the first demand with create
// TRUE (then *created, when given, is TRUE), under the table area so that two threads get the same
// one; NULL without create while none exists.
DDS_Publisher *DDS_DomainParticipant_get_implicit_publisherI(DDS_DomainParticipant *participant,
                                                             DDS_Boolean *created, DDS_Boolean *need_enable,
                                                             DDS_Boolean create);
DDS_Subscriber *DDS_DomainParticipant_get_implicit_subscriberI(DDS_DomainParticipant *participant,
                                                               DDS_Boolean *created, DDS_Boolean *need_enable,
                                                               DDS_Boolean create);
// Deletes the implicit publisher, then the implicit subscriber (participant deletion). The first
// failure is returned; what follows it stays.
DDS_ReturnCode_t DDS_DomainParticipant_deleteImplicitEntities(REDAWorker *worker,
                                                              DDS_DomainParticipant *participant);

// Whether the participant may delete the publisher: DDS_RETCODE_ILLEGAL_OPERATION (logged) from a
// listener callback that forbids it; then DDS_RETCODE_PRECONDITION_NOT_MET (not logged) for a
// publisher of another participant.
DDS_ReturnCode_t DDS_DomainParticipant_get_delete_publisher_permissionI(DDS_DomainParticipant *participant,
                                                                        DDS_Publisher *publisher);
// The area a new publisher is guarded by, as for subscribers below.
REDAExclusiveArea *DDS_DomainParticipant_get_publisher_exclusive_areaI(DDS_DomainParticipant *participant,
                                                                       DDS_Boolean useShared, DDS_Long level);

// ---- shared by the participant's entity operations ----

// The factory's lifecycle hooks.
const DDS_EntityHookRecord *DDS_DomainParticipant_get_entity_hooksI(DDS_DomainParticipant *participant);
// The monitoring listener while one is installed, else NULL.
DDS_DomainParticipantMonitoringListener *DDS_DomainParticipant_get_monitoring_listenerI(
    DDS_DomainParticipant *participant);
// The legality check of the participant's operations: against the participant's own area, with
// entity (may be NULL) as the one whose callback must not delete it. A refusal is logged as a
// warning: DDS_RETCODE_ILLEGAL_OPERATION.
DDS_ReturnCode_t DDS_DomainParticipant_check_entity_legalI(DDS_DomainParticipant *participant, void *entity,
                                                           const char *methodName);

// While alive, the calling worker's log lines carry the participant's entry, then (topicFirst)
// "T=%s", then the operation's label with text, then (!topicFirst) "T=%s"; popped in reverse order
// on leaving.
class DDS_ParticipantActivityGuard {
public:
    DDS_ParticipantActivityGuard(DDS_DomainParticipant *participant, const QAVLogMessageTemplate *operation,
                                 const char *text = nullptr, DDS_TopicDescription *topic = nullptr,
                                 bool topicFirst = true);
    ~DDS_ParticipantActivityGuard();
    DDS_ParticipantActivityGuard(const DDS_ParticipantActivityGuard &) = delete;
    DDS_ParticipantActivityGuard &operator=(const DDS_ParticipantActivityGuard &) = delete;

private:
    REDAWorker *context_;
    const QAVLogMessageTemplate *operation_ = nullptr;
    bool topicPushed_ = false;
    bool topicLast_ = false;
};

// Whether the participant may delete the subscriber: DDS_RETCODE_BAD_PARAMETER for no participant
// or subscriber; DDS_RETCODE_PRECONDITION_NOT_MET (not logged) for a subscriber of another
// participant; DDS_RETCODE_ILLEGAL_OPERATION (logged) from a listener callback that forbids it.
DDS_ReturnCode_t DDS_DomainParticipant_get_delete_subscriber_permissionI(DDS_DomainParticipant *participant,
                                                                         DDS_Subscriber *subscriber);
// The same for a topic.
DDS_ReturnCode_t DDS_DomainParticipant_get_delete_topic_permissionI(DDS_DomainParticipant *participant,
                                                                    DDS_Topic *topic);

// The area a new subscriber is guarded by: the participant's table area when useShared or when
// the participant shares one area, else a counted area of level (-1: the default subscriber
// level) made in the participant's database. NULL (logged) when it cannot be made.
REDAExclusiveArea *DDS_DomainParticipant_get_subscriber_exclusive_areaI(DDS_DomainParticipant *participant,
                                                                        DDS_Boolean useShared,
                                                                        DDS_Long level);
REDAExclusiveArea *DDS_DomainParticipant_get_ref_counting_exclusive_area(DDS_DomainParticipant *participant,
                                                                         DDS_Long level,
                                                                         DDS_Boolean useShared);
// Gives an area of the above back: the database destroys a counted one once nothing uses it; the
// table area and NULL stay. worker: the one the caller runs with (a record finalizer's on the
// database cleanup thread); NULL: the calling thread's worker of the participant.
void DDS_DomainParticipant_release_exclusive_areaI(DDS_DomainParticipant *participant,
                                                   REDAExclusiveArea *exclusiveArea,
                                                   REDAWorker *worker = nullptr);

extern const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_CREATED_SUBSCRIBER;  // "created subscriber\n"
extern const QAVLogMessageTemplate
    DDS_PARTICIPANT_LOG_CREATED_TOPIC_ss;  // "created topic: topic=%s, type=%s\n"
extern const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_DELETED_PUBLISHER;   // "deleted publisher\n"
extern const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_DELETED_SUBSCRIBER;  // "deleted subscriber\n"
extern const QAVLogMessageTemplate
    DDS_PARTICIPANT_LOG_DELETED_TOPIC_ss;  // "deleted topic: topic=%s, type=%s\n"
