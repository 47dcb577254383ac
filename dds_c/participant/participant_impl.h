#pragma once
// The participant record, with the fields whose parts exist so far, in the order of the full
// record. It gains the rest with participant creation: the default QoS records of the entities
// it creates, its implicit publisher, the monitoring part and listener, the
// participant and remote-endpoint listeners, the factory list node and the profile names.
//
// The record lives in the user-object area of its presentation participant (creation builds
// the parts first and copies them in), so it dies with it: whoever deletes the presentation
// participant finalizes a copy of the presentation part, never the record's own.

#include <cstdint>

#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_flow_controller.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/dds_writer_qos.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_c/participant/participant_concurrency.h"
#include "dds_c/participant/participant_configurator.h"
#include "dds_c/participant/participant_database.h"
#include "dds_c/participant/participant_discovery.h"
#include "dds_c/participant/participant_factory.h"
#include "dds_c/participant/participant_liveliness.h"
#include "dds_c/participant/participant_monitoring.h"
#include "dds_c/participant/participant_monitoring_listener.h"
#include "dds_c/participant/participant_presentation.h"
#include "dds_c/participant/participant_service.h"
#include "dds_c/types/builtin_topics.h"

struct DDS_DomainParticipantGlobals;

struct DDS_DomainParticipantImpl {
    // First, as in every entity record: the participant is an entity without participant.
    DDS_Entity as_entity;
    // What entities created with a default-QoS sentinel get; bound to a profile instead when the
    // kind's *_profile_set below is set.
    DDS_TopicQos default_topic_qos;
    DDS_PublisherQos default_publisher_qos;
    DDS_SubscriberQos default_subscriber_qos;
    DDS_DataWriterQos default_datawriter_qos;
    DDS_DataReaderQos default_datareader_qos;
    DDS_FlowControllerProperty_t default_flowcontroller_property;
    // Made on first demand; NULL until then and again once they are deleted.
    DDS_Publisher *implicit_publisher;
    DDS_Subscriber *implicit_subscriber;
    int32_t domain_id;
    DDS_DomainParticipantService service;
    DDS_DomainParticipantDiscovery discovery;
    DDS_DomainParticipantLiveliness liveliness;
    DDS_DomainParticipantMonitoring monitoring;
    // Fixed at creation: the wrapper areas of the participant and its entities.
    DDS_UserObjectQosPolicy user_object_qos;
    DDS_Boolean use_shared_exclusive_area;
    // The QoS resource limits that entity creation and the discovered-data reads check.
    int32_t participant_user_data_max_length;
    int32_t topic_data_max_length;
    int32_t publisher_group_data_max_length;
    int32_t subscriber_group_data_max_length;
    int32_t writer_user_data_max_length;
    int32_t reader_user_data_max_length;
    int32_t max_partitions;
    int32_t max_partition_cumulative_characters;
    int32_t channel_seq_max_length;
    int32_t channel_filter_expression_max_length;
    int32_t participant_property_string_max_length;
    int32_t participant_property_list_max_length;
    int32_t writer_property_string_max_length;
    int32_t writer_property_list_max_length;
    int32_t reader_property_string_max_length;
    int32_t reader_property_list_max_length;
    // "dds.participant.protocol.rtps_overhead"; -1 when absent, not a number or negative.
    int32_t rtps_overhead;
    DDS_DomainParticipantGlobals *globals;  // NULL: the process's
    // The table area (concurrency.table_ea) is the participant's own entity area; it replaces an
    // operation's own area in the re-entry guard when the operation asks for the participant's.
    DDS_DomainParticipantConcurrency concurrency;
    DDS_DomainParticipantDatabase database;
    DDS_DomainParticipantConfigurator configurator;
    // Its first field is the presentation participant: the participant counts as enabled when
    // that one is.
    DDS_DomainParticipantPresentation presentation;
    DDS_Builtin builtin;  // zero at creation
    // The wire protocol's participant index (-1: automatic until one is reserved); the activity
    // entry shows index * 100 + domain id while it is 0 to 99.
    int32_t participant_index;
    DDS_DomainParticipantFactoryNode factory_node;
    int32_t filters_registered;  // the SQL and string-match filters are registered
    // The participant's own default library and profile; NULL: the factory's apply.
    char *default_library;
    char *default_profile_library;
    char *default_profile;
    // Profiles the default topic, data writer and data reader QoS are read from, with the topic
    // name, while the *_profile_set flag is set.
    char *topic_profile_library;
    char *topic_profile;
    int32_t topic_profile_set;
    char *writer_profile_library;
    char *writer_profile;
    int32_t writer_profile_set;
    char *reader_profile_library;
    char *reader_profile;
    int32_t reader_profile_set;
    // The participant's listener (all zero: none), changed under the participant's entity lock.
    DDS_DomainParticipantListener listener;
    // Installed by the monitoring support before enabling; handed to the entities it creates
    // while monitoring_listener_set.
    DDS_DomainParticipantMonitoringListener monitoring_listener;
    int32_t monitoring_listener_set;
    int32_t vendor_specific_entity;         // the participant QoS's protocol flag
    DDS_DomainParticipantFactory *factory;  // NULL: the process's
};
