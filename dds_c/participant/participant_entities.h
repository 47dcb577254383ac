#pragma once
// The participant's side of deleting its subscribers and topics, and the exclusive areas it hands
// its subscribers. C++ only, inside the API's sources.

#include "dds_c/dds_domain_participant.h"
#include "platform/log/log.h"

struct REDAExclusiveArea;
struct REDAWorker;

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

extern const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_DELETED_SUBSCRIBER;  // "deleted subscriber\n"
extern const QAVLogMessageTemplate
    DDS_PARTICIPANT_LOG_DELETED_TOPIC_ss;  // "deleted topic: topic=%s, type=%s\n"
