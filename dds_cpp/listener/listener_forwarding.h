#pragma once
// How a C++ listener becomes a C listener record. Every installer (entity creation and
// set_listener) fills a record on its stack with one of these and hands it to the C layer, which
// copies it; a null listener is handed over as no record at all.
//
// The record's listener_data is the listener as the installer's own type (the participant listener
// for a participant record, the publisher listener for a publisher record, ...): each record kind
// has its own forwarders, which convert it to the interface that declares the callback. The
// forwarders run on the middleware's threads; whatever a listener throws stops there, is logged
// and goes no further, since the C layer above them cannot unwind.
//
// Every callback field is filled, set_listener's included: the C layer refuses a mask that names
// destination-unreachable or sample-removed when those callbacks are empty, so a record without
// them would refuse a listener set for every status (DDS_STATUS_MASK_ALL).

#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_cpp/dds_listener.h"

void DDSTopicListener_to_c_listenerI(DDS_TopicListener &record, DDSTopicListener *listener);
void DDSDataWriterListener_to_c_listenerI(DDS_DataWriterListener &record, DDSDataWriterListener *listener);
void DDSPublisherListener_to_c_listenerI(DDS_PublisherListener &record, DDSPublisherListener *listener);
void DDSDataReaderListener_to_c_listenerI(DDS_DataReaderListener &record, DDSDataReaderListener *listener);
void DDSSubscriberListener_to_c_listenerI(DDS_SubscriberListener &record, DDSSubscriberListener *listener);
void DDSDomainParticipantListener_to_c_listenerI(DDS_DomainParticipantListener &record,
                                                 DDSDomainParticipantListener *listener);
