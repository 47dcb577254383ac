#pragma once
/* Publishers: the data writer listener and the publisher listener, which has the same fields;
 * the publisher's operations on its writer group, its QoS, the default data writer QoS its
 * writers start from and its default library and profile. C99 and C++.
 *
 * The status records the callbacks receive come with the data writers; here they are named
 * only. Every callback gets listener_data first. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/dds_writer_qos.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DDS_OfferedDeadlineMissedStatus;
struct DDS_OfferedIncompatibleQosStatus;
struct DDS_LivelinessLostStatus;
struct DDS_PublicationMatchedStatus;
struct DDS_ReliableWriterCacheChangedStatus;
struct DDS_ReliableReaderActivityChangedStatus;
struct DDS_Locator_t;
struct DDS_Cookie_t;
struct DDS_InstanceHandle_t;

typedef struct DDS_DataWriterListener {
    void *listener_data;
    void (*on_offered_deadline_missed)(void *listener_data, DDS_DataWriter *writer,
                                       const struct DDS_OfferedDeadlineMissedStatus *status);
    void (*on_offered_incompatible_qos)(void *listener_data, DDS_DataWriter *writer,
                                        const struct DDS_OfferedIncompatibleQosStatus *status);
    void (*on_liveliness_lost)(void *listener_data, DDS_DataWriter *writer,
                               const struct DDS_LivelinessLostStatus *status);
    void (*on_publication_matched)(void *listener_data, DDS_DataWriter *writer,
                                   const struct DDS_PublicationMatchedStatus *status);
    void (*on_reliable_writer_cache_changed)(void *listener_data, DDS_DataWriter *writer,
                                             const struct DDS_ReliableWriterCacheChangedStatus *status);
    void (*on_reliable_reader_activity_changed)(void *listener_data, DDS_DataWriter *writer,
                                                const struct DDS_ReliableReaderActivityChangedStatus *status);
    void (*on_destination_unreachable)(void *listener_data, DDS_DataWriter *writer,
                                       const struct DDS_InstanceHandle_t *handle,
                                       const struct DDS_Locator_t *destination);
    void *(*on_data_request)(void *listener_data, DDS_DataWriter *writer, const struct DDS_Cookie_t *cookie);
    void (*on_data_return)(void *listener_data, DDS_DataWriter *writer, void *instance_data,
                           const struct DDS_Cookie_t *cookie);
    void (*on_sample_removed)(void *listener_data, DDS_DataWriter *writer, const struct DDS_Cookie_t *cookie);
    void (*on_instance_replaced)(void *listener_data, DDS_DataWriter *writer,
                                 const struct DDS_InstanceHandle_t *handle);
} DDS_DataWriterListener;

/* A publisher's listener hears what its writers' own listeners do not take (by their masks). */
typedef DDS_DataWriterListener DDS_PublisherListener;

#define DDS_DataWriterListener_INITIALIZER \
    { NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL }
#define DDS_PublisherListener_INITIALIZER DDS_DataWriterListener_INITIALIZER

/* Every operation below refuses a NULL publisher (or argument) with DDS_RETCODE_BAD_PARAMETER,
 * or NULL where it returns a pointer. */

DDS_DomainParticipant *DDS_Publisher_get_participant(DDS_Publisher *self);
DDS_Entity *DDS_Publisher_as_entity(DDS_Publisher *self);

DDS_ReturnCode_t DDS_Publisher_get_listenerX(DDS_Publisher *self, DDS_PublisherListener *listener);
/* NULL listener: none. Every status bit of mask that a writer listener handles needs its
 * callback. A refused change keeps the listener as it was. */
DDS_ReturnCode_t DDS_Publisher_set_listener(DDS_Publisher *self, const DDS_PublisherListener *listener,
                                            DDS_StatusMask mask);

/* The publisher's writers. An owned sequence grows to hold them all; a loaned one is filled up
 * to its maximum and then DDS_RETCODE_OUT_OF_RESOURCES. */
DDS_ReturnCode_t DDS_Publisher_get_all_datawriters(DDS_Publisher *self, DDS_DataWriterSeq *writers);
/* Deletes every writer of the publisher. */
DDS_ReturnCode_t DDS_Publisher_delete_contained_entities(DDS_Publisher *self);

/* These need an enabled publisher (DDS_RETCODE_NOT_ENABLED otherwise). Suspensions and coherent
 * sets nest; a resume without a suspend, or an end without a begin, is refused. */
DDS_ReturnCode_t DDS_Publisher_suspend_publications(DDS_Publisher *self);
DDS_ReturnCode_t DDS_Publisher_resume_publications(DDS_Publisher *self);
DDS_ReturnCode_t DDS_Publisher_begin_coherent_changes(DDS_Publisher *self);
DDS_ReturnCode_t DDS_Publisher_end_coherent_changes(DDS_Publisher *self);
/* Block the calling thread until every reliable writer of the publisher has its samples
 * acknowledged by its matched readers (or has sent its queued samples), or max_wait passes:
 * DDS_RETCODE_TIMEOUT. */
DDS_ReturnCode_t DDS_Publisher_wait_for_acknowledgments(DDS_Publisher *self, const DDS_Duration_t *max_wait);
DDS_ReturnCode_t DDS_Publisher_wait_for_asynchronous_publishing(DDS_Publisher *self,
                                                                const DDS_Duration_t *max_wait);

/* The QoS. exclusive_area, asynchronous_publisher.disable_asynchronous_write and
 * protocol.vendor_specific_entity are fixed at creation (DDS_RETCODE_IMMUTABLE_POLICY);
 * DDS_PUBLISHER_QOS_DEFAULT stands for the participant's default publisher QoS. */
DDS_ReturnCode_t DDS_Publisher_get_qos(DDS_Publisher *self, DDS_PublisherQos *qos);
DDS_ReturnCode_t DDS_Publisher_set_qos(DDS_Publisher *self, const DDS_PublisherQos *qos);
/* library::profile, NULL names taken from the publisher's defaults: of a qos_profile its
 * publisher QoS, of a publisher_qos element its QoS, of any other element the built-in default. */
DDS_ReturnCode_t DDS_Publisher_set_qos_with_profile(DDS_Publisher *self, const char *library_name,
                                                    const char *profile_name);

/* The default data writer QoS: the stored record, or while the default is bound to a profile,
 * that profile's writer QoS for the topic name (NULL: for no topic in particular). */
DDS_ReturnCode_t DDS_Publisher_get_default_datawriter_qos_w_topic_name(DDS_Publisher *self,
                                                                       DDS_DataWriterQos *qos,
                                                                       const char *topic_name);
DDS_ReturnCode_t DDS_Publisher_get_default_datawriter_qos(DDS_Publisher *self, DDS_DataWriterQos *qos);
/* Stores a copy and ends a profile binding; DDS_DATAWRITER_QOS_DEFAULT stands for the built-in
 * default data writer QoS (not the participant's). */
DDS_ReturnCode_t DDS_Publisher_set_default_datawriter_qos(DDS_Publisher *self, const DDS_DataWriterQos *qos);
DDS_ReturnCode_t DDS_Publisher_set_default_datawriter_qos_with_profile(DDS_Publisher *self,
                                                                       const char *library_name,
                                                                       const char *profile_name);
/* Overlays the policies a topic QoS holds onto the writer QoS. */
DDS_ReturnCode_t DDS_Publisher_copy_from_topic_qos(DDS_Publisher *self, DDS_DataWriterQos *datawriter_qos,
                                                   const DDS_TopicQos *topic_qos);

/* The publisher's own default library and profile; NULL forgets them. The getters answer with
 * the participant's when the publisher has none. */
DDS_ReturnCode_t DDS_Publisher_set_default_library(DDS_Publisher *self, const char *library_name);
DDS_ReturnCode_t DDS_Publisher_set_default_profile(DDS_Publisher *self, const char *library_name,
                                                   const char *profile_name);
const char *DDS_Publisher_get_default_library(DDS_Publisher *self);
const char *DDS_Publisher_get_default_profile(DDS_Publisher *self);
const char *DDS_Publisher_get_default_profile_library(DDS_Publisher *self);

#ifdef __cplusplus
}
#endif
