#pragma once
/* The QoS a participant gives the topics, publishers, subscribers, data writers, data readers and
 * flow controllers created with a default sentinel, and its own default library and profile,
 * which take precedence over the factory's. C99 and C++.
 *
 * The default topic, data writer and data reader QoS may instead be bound to a profile
 * (library::profile): they are then read from the profile at every get, for the topic asked
 * about, so that the profile's topic filters apply. The publisher and subscriber defaults are
 * read from a profile once, when it is set. A plain set ends a binding.
 *
 * A caller does not change a participant's defaults while another thread reads or changes them.
 * Errors: DDS_RETCODE_BAD_PARAMETER for a NULL argument; DDS_RETCODE_INCONSISTENT_POLICY for a
 * QoS that breaks a rule; DDS_RETCODE_ERROR for a profile or library that is not loaded. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_flow_controller.h"
#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/dds_writer_qos.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Recognized by address: passed to a set, they restore the built-in default. */
extern const DDS_TopicQos DDS_TOPIC_QOS_DEFAULT_RECORD;
extern const DDS_PublisherQos DDS_PUBLISHER_QOS_DEFAULT_RECORD;
extern const DDS_SubscriberQos DDS_SUBSCRIBER_QOS_DEFAULT_RECORD;
extern const DDS_DataWriterQos DDS_DATAWRITER_QOS_DEFAULT_RECORD;
extern const DDS_DataReaderQos DDS_DATAREADER_QOS_DEFAULT_RECORD;
#define DDS_TOPIC_QOS_DEFAULT (&DDS_TOPIC_QOS_DEFAULT_RECORD)
#define DDS_PUBLISHER_QOS_DEFAULT (&DDS_PUBLISHER_QOS_DEFAULT_RECORD)
#define DDS_SUBSCRIBER_QOS_DEFAULT (&DDS_SUBSCRIBER_QOS_DEFAULT_RECORD)
#define DDS_DATAWRITER_QOS_DEFAULT (&DDS_DATAWRITER_QOS_DEFAULT_RECORD)
#define DDS_DATAREADER_QOS_DEFAULT (&DDS_DATAREADER_QOS_DEFAULT_RECORD)
/* DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT: dds_c/dds_flow_controller.h. */

DDS_ReturnCode_t DDS_DomainParticipant_set_default_topic_qos(DDS_DomainParticipant *self,
                                                             const DDS_TopicQos *qos);
/* DDS_RETCODE_UNSUPPORTED for asynchronous batching with a non-zero batch blocking kind. */
DDS_ReturnCode_t DDS_DomainParticipant_set_default_publisher_qos(DDS_DomainParticipant *self,
                                                                 const DDS_PublisherQos *qos);
DDS_ReturnCode_t DDS_DomainParticipant_set_default_subscriber_qos(DDS_DomainParticipant *self,
                                                                  const DDS_SubscriberQos *qos);
/* DDS_RETCODE_UNSUPPORTED for what the writer histories cannot do. */
DDS_ReturnCode_t DDS_DomainParticipant_set_default_datawriter_qos(DDS_DomainParticipant *self,
                                                                  const DDS_DataWriterQos *qos);
DDS_ReturnCode_t DDS_DomainParticipant_set_default_datareader_qos(DDS_DomainParticipant *self,
                                                                  const DDS_DataReaderQos *qos);

/* Copies the default into qos (initialized by the caller). topic_name (may be NULL) selects the
 * element of a bound profile by its topic filter. */
DDS_ReturnCode_t DDS_DomainParticipant_get_default_publisher_qos(DDS_DomainParticipant *self,
                                                                 DDS_PublisherQos *qos);
DDS_ReturnCode_t DDS_DomainParticipant_get_default_subscriber_qos(DDS_DomainParticipant *self,
                                                                  DDS_SubscriberQos *qos);
DDS_ReturnCode_t DDS_DomainParticipant_get_default_topic_qos_w_topic_name(DDS_DomainParticipant *self,
                                                                          DDS_TopicQos *qos,
                                                                          const char *topic_name);
DDS_ReturnCode_t DDS_DomainParticipant_get_default_datawriter_qos_w_topic_name(DDS_DomainParticipant *self,
                                                                               DDS_DataWriterQos *qos,
                                                                               const char *topic_name);
DDS_ReturnCode_t DDS_DomainParticipant_get_default_datareader_qos_w_topic_name(DDS_DomainParticipant *self,
                                                                               DDS_DataReaderQos *qos,
                                                                               const char *topic_name);
DDS_ReturnCode_t DDS_DomainParticipant_get_default_topic_qos(DDS_DomainParticipant *self, DDS_TopicQos *qos);
DDS_ReturnCode_t DDS_DomainParticipant_get_default_datawriter_qos(DDS_DomainParticipant *self,
                                                                  DDS_DataWriterQos *qos);
DDS_ReturnCode_t DDS_DomainParticipant_get_default_datareader_qos(DDS_DomainParticipant *self,
                                                                  DDS_DataReaderQos *qos);

DDS_ReturnCode_t DDS_DomainParticipant_get_default_flowcontroller_property(
    DDS_DomainParticipant *self, DDS_FlowControllerProperty_t *property);
/* DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT leaves the stored property as it is. */
DDS_ReturnCode_t DDS_DomainParticipant_set_default_flowcontroller_property(
    DDS_DomainParticipant *self, const DDS_FlowControllerProperty_t *property);

/* Bind the default topic, data writer or data reader QoS to library::profile (profile NULL: the
 * default profile; library NULL: the default library). */
DDS_ReturnCode_t DDS_DomainParticipant_set_default_topic_qos_with_profile(DDS_DomainParticipant *self,
                                                                          const char *library_name,
                                                                          const char *profile_name);
DDS_ReturnCode_t DDS_DomainParticipant_set_default_datawriter_qos_with_profile(DDS_DomainParticipant *self,
                                                                               const char *library_name,
                                                                               const char *profile_name);
DDS_ReturnCode_t DDS_DomainParticipant_set_default_datareader_qos_with_profile(DDS_DomainParticipant *self,
                                                                               const char *library_name,
                                                                               const char *profile_name);
/* Store the publisher or subscriber QoS library::profile gives now. */
DDS_ReturnCode_t DDS_DomainParticipant_set_default_publisher_qos_with_profile(DDS_DomainParticipant *self,
                                                                              const char *library_name,
                                                                              const char *profile_name);
DDS_ReturnCode_t DDS_DomainParticipant_set_default_subscriber_qos_with_profile(DDS_DomainParticipant *self,
                                                                               const char *library_name,
                                                                               const char *profile_name);

/* The participant's own default library (a loaded qos_library; NULL: the factory's applies
 * again) and default profile (profile NULL clears it). */
DDS_ReturnCode_t DDS_DomainParticipant_set_default_library(DDS_DomainParticipant *self,
                                                           const char *library_name);
DDS_ReturnCode_t DDS_DomainParticipant_set_default_profile(DDS_DomainParticipant *self,
                                                           const char *library_name,
                                                           const char *profile_name);
/* The participant's own name, else the factory's; not a copy. */
const char *DDS_DomainParticipant_get_default_library(DDS_DomainParticipant *self);
const char *DDS_DomainParticipant_get_default_profile(DDS_DomainParticipant *self);
const char *DDS_DomainParticipant_get_default_profile_library(DDS_DomainParticipant *self);

#ifdef __cplusplus
}
#endif
