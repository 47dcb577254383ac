#pragma once
// The record through which a participant and its entities report to the monitoring support: 25
// callbacks, each called as (entity, listener data), then the listener data. The monitoring
// support installs it on the participant before enabling; the participant hands the whole record
// to the topics, publishers and subscribers it creates, which call the slots of their own events.
// A NULL slot is skipped.

typedef void (*DDS_DomainParticipantMonitoringCallback)(void *entity, void *listener_data);

struct DDS_DomainParticipantMonitoringListener {
    DDS_DomainParticipantMonitoringCallback participant_enable_after;
    DDS_DomainParticipantMonitoringCallback participant_set_qos_after;
    DDS_DomainParticipantMonitoringCallback participant_delete_contained_entities_before;
    DDS_DomainParticipantMonitoringCallback topic_create_after;
    DDS_DomainParticipantMonitoringCallback topic_enable_after;
    DDS_DomainParticipantMonitoringCallback topic_set_qos_after;
    DDS_DomainParticipantMonitoringCallback topic_delete_before;
    DDS_DomainParticipantMonitoringCallback publisher_create_after;
    DDS_DomainParticipantMonitoringCallback publisher_enable_after;
    DDS_DomainParticipantMonitoringCallback publisher_set_qos_after;
    DDS_DomainParticipantMonitoringCallback publisher_delete_before;
    DDS_DomainParticipantMonitoringCallback publisher_delete_contained_entities_before;
    DDS_DomainParticipantMonitoringCallback subscriber_create_after;
    DDS_DomainParticipantMonitoringCallback subscriber_enable_after;
    DDS_DomainParticipantMonitoringCallback subscriber_set_qos_after;
    DDS_DomainParticipantMonitoringCallback subscriber_delete_before;
    DDS_DomainParticipantMonitoringCallback subscriber_delete_contained_entities_before;
    DDS_DomainParticipantMonitoringCallback datawriter_create_after;
    DDS_DomainParticipantMonitoringCallback datawriter_enable_after;
    DDS_DomainParticipantMonitoringCallback datawriter_set_qos_after;
    DDS_DomainParticipantMonitoringCallback datawriter_delete_before;
    DDS_DomainParticipantMonitoringCallback datareader_create_after;
    DDS_DomainParticipantMonitoringCallback datareader_enable_after;
    DDS_DomainParticipantMonitoringCallback datareader_set_qos_after;
    DDS_DomainParticipantMonitoringCallback datareader_delete_before;
    void *listener_data;
};

// Calls one slot when the listener and the slot exist.
#define DDS_DomainParticipantMonitoringListener_call(listener, slot, entity)             \
    do {                                                                                 \
        const DDS_DomainParticipantMonitoringListener *monitoringListener_ = (listener); \
        if (monitoringListener_ != nullptr && monitoringListener_->slot != nullptr) {    \
            monitoringListener_->slot((entity), monitoringListener_->listener_data);     \
        }                                                                                \
    } while (0)
