#pragma once
// What the writer and reader wrappers and their groups share: finding the type support of a
// topic's type, the C topic description behind a C++ one, the application's pointer of a C
// entity, and the C listener records made from C++ listeners.

#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_cpp/dds_listener.h"
#include "dds_cpp/dds_topic.h"
#include "dds_cpp/dds_type_support.h"

class DDSEntity;

// The DDSTypeSupport the participant keeps in the plug-in of type_name; null when the type is not
// registered or was registered without one.
DDSTypeSupport *DDSEndpoint_find_type_supportI(DDS_DomainParticipant *c_participant, const char *type_name);

// The C topic description behind a topic, content-filtered topic or multitopic; null for null.
DDS_TopicDescription *DDSEndpoint_c_topic_descriptionI(DDSTopicDescription *topic);

// The interface pointer the application holds for the entity a C entity carries; null for null or
// an entity without wrapper.
DDSEntity *DDSEndpoint_interface_ofI(DDS_Entity *c_entity);

// The description the application holds for a C topic or content-filtered topic; null for null or
// a description without wrapper.
DDSTopicDescription *DDSEndpoint_description_ofI(DDS_TopicDescription *c_description);

// The C listener record of a C++ listener, filled in *record, which is returned; null for a null
// listener. Every callback field is filled, for creation and set_listener alike.
const DDS_DataWriterListener *DDSEndpoint_writer_listener_recordI(DDS_DataWriterListener *record,
                                                                  DDSDataWriterListener *listener);
const DDS_DataReaderListener *DDSEndpoint_reader_listener_recordI(DDS_DataReaderListener *record,
                                                                  DDSDataReaderListener *listener);
const DDS_PublisherListener *DDSEndpoint_publisher_listener_recordI(DDS_PublisherListener *record,
                                                                    DDSPublisherListener *listener);
const DDS_SubscriberListener *DDSEndpoint_subscriber_listener_recordI(DDS_SubscriberListener *record,
                                                                      DDSSubscriberListener *listener);
