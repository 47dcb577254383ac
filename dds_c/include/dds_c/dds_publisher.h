#pragma once
/* Publishers: the data writer listener and the publisher listener, which has the same fields.
 * C99 and C++.
 *
 * The status records the callbacks receive come with the data writers; here they are named
 * only. Every callback gets listener_data first. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity_types.h"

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

#ifdef __cplusplus
}
#endif
