#pragma once
/* Data writers: creating and deleting them through their publisher, their QoS and listener,
 * writing untyped samples, their statuses and the readers they are matched with. C99 and C++.
 *
 * A sample, instance or key holder is the application's data of the topic's type, read and
 * written by the type plug-in registered under the topic's type name. Every operation runs on
 * the calling thread; writes may block it up to the reliability policy's max_blocking_time.
 * Operations named below as refused from a listener return DDS_RETCODE_ILLEGAL_OPERATION when
 * called from a callback of the same writer that does not allow it. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_builtin_subscription.h"
#include "dds_c/dds_entity.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_locator.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_status.h"
#include "dds_c/dds_writer_qos.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status records ---- */

typedef struct DDS_LivelinessLostStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
} DDS_LivelinessLostStatus;

typedef struct DDS_OfferedDeadlineMissedStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
    DDS_InstanceHandle_t last_instance_handle;
} DDS_OfferedDeadlineMissedStatus;

/* policies must be initialized (DDS_QosPolicyCountSeq_INITIALIZER) before a getter fills it; it
 * grows as needed and is the caller's to finalize (DDS_OfferedIncompatibleQosStatus_finalize). */
typedef struct DDS_OfferedIncompatibleQosStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
    DDS_QosPolicyId_t last_policy_id;
    DDS_QosPolicyCountSeq policies;
} DDS_OfferedIncompatibleQosStatus;

typedef struct DDS_PublicationMatchedStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
    DDS_Long current_count;
    DDS_Long current_count_peak;
    DDS_Long current_count_change;
    DDS_InstanceHandle_t last_subscription_handle;
} DDS_PublicationMatchedStatus;

typedef struct DDS_ReliableWriterCacheEventCount {
    DDS_Long total_count;
    DDS_Long total_count_change;
} DDS_ReliableWriterCacheEventCount;

typedef struct DDS_ReliableWriterCacheChangedStatus {
    DDS_ReliableWriterCacheEventCount empty_reliable_writer_cache;
    DDS_ReliableWriterCacheEventCount full_reliable_writer_cache;
    DDS_ReliableWriterCacheEventCount low_watermark_reliable_writer_cache;
    DDS_ReliableWriterCacheEventCount high_watermark_reliable_writer_cache;
    DDS_Long unacknowledged_sample_count;
    DDS_Long unacknowledged_sample_count_peak;
} DDS_ReliableWriterCacheChangedStatus;

/* Active and inactive reliable readers of the writer. */
typedef struct DDS_ReliableReaderActivityChangedStatus {
    DDS_Long active_count;
    DDS_Long inactive_count;
    DDS_Long active_count_change;
    DDS_Long inactive_count_change;
    DDS_InstanceHandle_t last_instance_handle;
} DDS_ReliableReaderActivityChangedStatus;

typedef struct DDS_DataWriterCacheStatus {
    DDS_LongLong sample_count_peak;
    DDS_LongLong sample_count;
} DDS_DataWriterCacheStatus;

/* The reliable protocol's counters of the writer, of one matched reader or of one destination
 * locator, as 81 words; words 73 to 78 hold the instance handle of the reader (or the writer)
 * they are about. Where a form has no counter the word is 0, or -1 for the 64-bit values. */
#define DDS_DATAWRITER_PROTOCOL_STATUS_WORDS 81
typedef struct DDS_DataWriterProtocolStatus {
    DDS_Long words[DDS_DATAWRITER_PROTOCOL_STATUS_WORDS];
} DDS_DataWriterProtocolStatus;

/* Each owns nothing but the incompatible-QoS status's policies; DDS_RETCODE_BAD_PARAMETER for
 * NULL. */
DDS_ReturnCode_t DDS_LivelinessLostStatus_finalize(DDS_LivelinessLostStatus *self);
DDS_ReturnCode_t DDS_OfferedDeadlineMissedStatus_finalize(DDS_OfferedDeadlineMissedStatus *self);
DDS_ReturnCode_t DDS_OfferedIncompatibleQosStatus_finalize(DDS_OfferedIncompatibleQosStatus *self);
DDS_ReturnCode_t DDS_PublicationMatchedStatus_finalize(DDS_PublicationMatchedStatus *self);
DDS_ReturnCode_t DDS_ReliableWriterCacheChangedStatus_finalize(DDS_ReliableWriterCacheChangedStatus *self);
DDS_ReturnCode_t DDS_ReliableReaderActivityChangedStatus_finalize(
    DDS_ReliableReaderActivityChangedStatus *self);

/* ---- write parameters ---- */

typedef struct DDS_Cookie_t {
    DDS_OctetSeq value; /* handed on by reference: it must outlive the call */
} DDS_Cookie_t;

/* Start from handle = DDS_HANDLE_NIL and source_timestamp.sec = -1. A zero-filled record is not
 * that: its timestamp is time 0, and its handle (length 0) is not the nil handle, so the sample's
 * key is not used and a keyed write looks for an instance of that handle (BAD_PARAMETER). */
typedef struct DDS_WriteParameters_t {
    DDS_Time_t source_timestamp; /* sec below 0: the time of the call */
    DDS_Cookie_t cookie;
    DDS_InstanceHandle_t handle; /* the instance (register: receives it) */
} DDS_WriteParameters_t;

/* ---- creation and deletion, through the publisher ---- */

/* Stands for the publisher's default writer QoS overlaid with the topic's QoS. */
extern const DDS_DataWriterQos DDS_DATAWRITER_QOS_USE_TOPIC_QOS_RECORD;
#define DDS_DATAWRITER_QOS_USE_TOPIC_QOS (&DDS_DATAWRITER_QOS_USE_TOPIC_QOS_RECORD)

/* A writer of topic in publisher; enabled at once when the publisher is enabled and creates its
 * entities enabled. qos may be DDS_DATAWRITER_QOS_DEFAULT or DDS_DATAWRITER_QOS_USE_TOPIC_QOS.
 * NULL (logged) for NULL arguments, a listener missing a callback of the mask, an inconsistent
 * or unsupported QoS, asynchronous publishing on a publisher that disables it, a topic of
 * another participant, a disabled topic on an enabled publisher. Delete it with
 * DDS_Publisher_delete_datawriter. Refused from a listener. */
DDS_DataWriter *DDS_Publisher_create_datawriter(DDS_Publisher *self, DDS_Topic *topic,
                                                const DDS_DataWriterQos *qos,
                                                const DDS_DataWriterListener *listener, DDS_StatusMask mask);
/* The same with the QoS of a profile (NULL names: the publisher's defaults). */
DDS_DataWriter *DDS_Publisher_create_datawriter_with_profile(DDS_Publisher *self, DDS_Topic *topic,
                                                             const char *library_name,
                                                             const char *profile_name,
                                                             const DDS_DataWriterListener *listener,
                                                             DDS_StatusMask mask);
/* A NULL writer is DDS_RETCODE_OK; another publisher's writer DDS_RETCODE_PRECONDITION_NOT_MET;
 * from the writer's own listener DDS_RETCODE_ILLEGAL_OPERATION. */
DDS_ReturnCode_t DDS_Publisher_delete_datawriter(DDS_Publisher *self, DDS_DataWriter *writer);
/* The publisher's writer of that topic, or NULL. */
DDS_DataWriter *DDS_Publisher_lookup_datawriter(DDS_Publisher *self, const char *topic_name);

/* ---- the writer as an entity, its QoS and listener ---- */

DDS_Entity *DDS_DataWriter_as_entity(DDS_DataWriter *self);
DDS_Topic *DDS_DataWriter_get_topic(DDS_DataWriter *self);
DDS_Publisher *DDS_DataWriter_get_publisher(DDS_DataWriter *self);
/* qos must be initialized; it is filled with what the writer uses (protocol.rtps_object_id is
 * the writer's entity key). */
DDS_ReturnCode_t DDS_DataWriter_get_qos(DDS_DataWriter *self, DDS_DataWriterQos *qos);
/* DDS_RETCODE_INCONSISTENT_POLICY or DDS_RETCODE_UNSUPPORTED for a QoS that cannot be;
 * DDS_RETCODE_IMMUTABLE_POLICY when it changes transport_selection, unicast, encapsulation,
 * multi_channel, protocol.vendor_specific_entity or a non-zero protocol.rtps_object_id, or a
 * policy the presentation layer holds fixed once enabled. A refused QoS leaves the old one. */
DDS_ReturnCode_t DDS_DataWriter_set_qos(DDS_DataWriter *self, const DDS_DataWriterQos *qos);
DDS_ReturnCode_t DDS_DataWriter_set_qos_with_profile(DDS_DataWriter *self, const char *library_name,
                                                     const char *profile_name);
/* The listener is copied; mask bits whose callback is NULL are refused (BAD_PARAMETER). */
DDS_ReturnCode_t DDS_DataWriter_set_listener(DDS_DataWriter *self, const DDS_DataWriterListener *listener,
                                             DDS_StatusMask mask);
DDS_ReturnCode_t DDS_DataWriter_get_listenerX(DDS_DataWriter *self, DDS_DataWriterListener *listener);

/* ---- writing untyped samples ----
 * handle, source_timestamp and params must not be NULL (BAD_PARAMETER); a handle may be
 * DDS_HANDLE_NIL (the instance is the sample's). A disabled writer gives
 * DDS_RETCODE_NOT_ENABLED. A write blocked past max_blocking_time gives DDS_RETCODE_TIMEOUT, a
 * full history DDS_RETCODE_OUT_OF_RESOURCES, an unknown instance or a caller's timestamp out of
 * order DDS_RETCODE_BAD_PARAMETER, the writer's own time out of order
 * DDS_RETCODE_PRECONDITION_NOT_MET. On a topic without key, dispose and unregister do nothing
 * and return DDS_RETCODE_OK. */
DDS_ReturnCode_t DDS_DataWriter_write_untyped(DDS_DataWriter *self, const void *data,
                                              const DDS_InstanceHandle_t *handle);
DDS_ReturnCode_t DDS_DataWriter_write_w_timestamp_untyped(DDS_DataWriter *self, const void *data,
                                                          const DDS_InstanceHandle_t *handle,
                                                          const DDS_Time_t *source_timestamp);
DDS_ReturnCode_t DDS_DataWriter_write_w_params_untyped(DDS_DataWriter *self, const void *data,
                                                       DDS_WriteParameters_t *params);
DDS_ReturnCode_t DDS_DataWriter_dispose_untyped(DDS_DataWriter *self, const void *data,
                                                const DDS_InstanceHandle_t *handle);
DDS_ReturnCode_t DDS_DataWriter_dispose_w_timestamp_untyped(DDS_DataWriter *self, const void *data,
                                                            const DDS_InstanceHandle_t *handle,
                                                            const DDS_Time_t *source_timestamp);
DDS_ReturnCode_t DDS_DataWriter_dispose_w_params_untyped(DDS_DataWriter *self, const void *data,
                                                         DDS_WriteParameters_t *params);
DDS_ReturnCode_t DDS_DataWriter_unregister_instance_untyped(DDS_DataWriter *self, const void *instance,
                                                            const DDS_InstanceHandle_t *handle);
DDS_ReturnCode_t DDS_DataWriter_unregister_instance_w_timestamp_untyped(DDS_DataWriter *self,
                                                                        const void *instance,
                                                                        const DDS_InstanceHandle_t *handle,
                                                                        const DDS_Time_t *source_timestamp);
DDS_ReturnCode_t DDS_DataWriter_unregister_instance_w_params_untyped(DDS_DataWriter *self,
                                                                     const void *instance,
                                                                     DDS_WriteParameters_t *params);
/* DDS_HANDLE_NIL on every failure (logged), and for a topic without key in the plain form. */
DDS_InstanceHandle_t DDS_DataWriter_register_instance_untyped(DDS_DataWriter *self, const void *instance);
DDS_InstanceHandle_t DDS_DataWriter_register_instance_w_timestamp_untyped(DDS_DataWriter *self,
                                                                          const void *instance,
                                                                          const DDS_Time_t *source_timestamp);
/* The handle is also left in params->handle. */
DDS_InstanceHandle_t DDS_DataWriter_register_instance_w_params_untyped(DDS_DataWriter *self,
                                                                       const void *instance,
                                                                       DDS_WriteParameters_t *params);
DDS_InstanceHandle_t DDS_DataWriter_lookup_instance_untyped(DDS_DataWriter *self, const void *key_holder);
DDS_ReturnCode_t DDS_DataWriter_get_key_value_untyped(DDS_DataWriter *self, void *key_holder,
                                                      const DDS_InstanceHandle_t *handle);

/* ---- statuses ----
 * The plain getters clear the change counts (and the status's bit); the _ex forms clear them
 * only with clear_change TRUE. The cache and protocol getters need an enabled writer. */
DDS_ReturnCode_t DDS_DataWriter_get_liveliness_lost_status_ex(DDS_DataWriter *self,
                                                              DDS_LivelinessLostStatus *status,
                                                              DDS_Boolean clear_change);
DDS_ReturnCode_t DDS_DataWriter_get_liveliness_lost_status(DDS_DataWriter *self,
                                                           DDS_LivelinessLostStatus *status);
DDS_ReturnCode_t DDS_DataWriter_get_offered_deadline_missed_status_ex(DDS_DataWriter *self,
                                                                      DDS_OfferedDeadlineMissedStatus *status,
                                                                      DDS_Boolean clear_change);
DDS_ReturnCode_t DDS_DataWriter_get_offered_deadline_missed_status(DDS_DataWriter *self,
                                                                   DDS_OfferedDeadlineMissedStatus *status);
DDS_ReturnCode_t DDS_DataWriter_get_offered_incompatible_qos_status_ex(
    DDS_DataWriter *self, DDS_OfferedIncompatibleQosStatus *status, DDS_Boolean clear_change);
DDS_ReturnCode_t DDS_DataWriter_get_offered_incompatible_qos_status(DDS_DataWriter *self,
                                                                    DDS_OfferedIncompatibleQosStatus *status);
DDS_ReturnCode_t DDS_DataWriter_get_publication_matched_status_ex(DDS_DataWriter *self,
                                                                  DDS_PublicationMatchedStatus *status,
                                                                  DDS_Boolean clear_change);
DDS_ReturnCode_t DDS_DataWriter_get_publication_matched_status(DDS_DataWriter *self,
                                                               DDS_PublicationMatchedStatus *status);
DDS_ReturnCode_t DDS_DataWriter_get_reliable_writer_cache_changed_status_ex(
    DDS_DataWriter *self, DDS_ReliableWriterCacheChangedStatus *status, DDS_Boolean clear_change);
DDS_ReturnCode_t DDS_DataWriter_get_reliable_writer_cache_changed_status(
    DDS_DataWriter *self, DDS_ReliableWriterCacheChangedStatus *status);
DDS_ReturnCode_t DDS_DataWriter_get_reliable_reader_activity_changed_status_ex(
    DDS_DataWriter *self, DDS_ReliableReaderActivityChangedStatus *status, DDS_Boolean clear_change);
DDS_ReturnCode_t DDS_DataWriter_get_reliable_reader_activity_changed_status(
    DDS_DataWriter *self, DDS_ReliableReaderActivityChangedStatus *status);
DDS_ReturnCode_t DDS_DataWriter_get_datawriter_cache_status_ex(DDS_DataWriter *self,
                                                               DDS_DataWriterCacheStatus *status,
                                                               DDS_Boolean clear_change);
DDS_ReturnCode_t DDS_DataWriter_get_datawriter_cache_status(DDS_DataWriter *self,
                                                            DDS_DataWriterCacheStatus *status);
/* The writer's own counters, one matched reader's (by its handle: nil gives BAD_PARAMETER) or
 * those of the readers reached through one locator (words 32-47 and 56-60 are 0 there, the
 * 64-bit values -1 and the handle nil). Words 0-59 are 15 pairs of 64-bit {total, change}
 * counters in the host's order: pushed samples and their bytes, filtered samples and bytes,
 * HEARTBEATs and bytes, repairs and bytes, received ACKs and bytes, received NACKs and bytes, GAPs and
 * bytes, write operations. Of the writer's: word 60 the send window, 61-72 its first, last and
 * lowest unacknowledged sequence numbers and their virtual ones ({high, low}), 73-78 the
 * handle of the reader holding the lowest unacknowledged one, 79-80 the first not elapsed. Of a
 * reader's: 61-62 its first unacknowledged sequence number. A disabled writer gives
 * DDS_RETCODE_NOT_ENABLED; an unknown reader or locator gives zero counters. */
DDS_ReturnCode_t DDS_DataWriter_get_datawriter_protocol_status_ex(DDS_DataWriter *self,
                                                                  DDS_DataWriterProtocolStatus *status,
                                                                  DDS_Boolean clear_change);
DDS_ReturnCode_t DDS_DataWriter_get_datawriter_protocol_status(DDS_DataWriter *self,
                                                               DDS_DataWriterProtocolStatus *status);
DDS_ReturnCode_t DDS_DataWriter_get_matched_subscription_datawriter_protocol_status_ex(
    DDS_DataWriter *self, DDS_DataWriterProtocolStatus *status,
    const DDS_InstanceHandle_t *subscription_handle, DDS_Boolean clear_change);
DDS_ReturnCode_t DDS_DataWriter_get_matched_subscription_datawriter_protocol_status(
    DDS_DataWriter *self, DDS_DataWriterProtocolStatus *status,
    const DDS_InstanceHandle_t *subscription_handle);
DDS_ReturnCode_t DDS_DataWriter_get_matched_subscription_datawriter_protocol_status_by_locator_ex(
    DDS_DataWriter *self, DDS_DataWriterProtocolStatus *status, const DDS_Locator_t *locator,
    DDS_Boolean clear_change);
DDS_ReturnCode_t DDS_DataWriter_get_matched_subscription_datawriter_protocol_status_by_locator(
    DDS_DataWriter *self, DDS_DataWriterProtocolStatus *status, const DDS_Locator_t *locator);

/* Block until every sample is acknowledged by the reliable readers (sent, for the asynchronous
 * form); DDS_RETCODE_TIMEOUT when max_wait passes first. */
DDS_ReturnCode_t DDS_DataWriter_wait_for_acknowledgments(DDS_DataWriter *self,
                                                         const DDS_Duration_t *max_wait);
DDS_ReturnCode_t DDS_DataWriter_wait_for_asynchronous_publishing(DDS_DataWriter *self,
                                                                 const DDS_Duration_t *max_wait);
/* Sends the batch in progress; OK at once for a writer that does not batch. */
DDS_ReturnCode_t DDS_DataWriter_flush(DDS_DataWriter *self);
DDS_ReturnCode_t DDS_DataWriter_assert_liveliness(DDS_DataWriter *self);

/* An owned sequence grows to the number of matched readers; a loaned one too small is filled
 * to its maximum and gives DDS_RETCODE_OUT_OF_RESOURCES. */
DDS_ReturnCode_t DDS_DataWriter_get_matched_subscriptions(DDS_DataWriter *self,
                                                          DDS_InstanceHandleSeq *subscription_handles);

/* The locators the writer sends to (kind, port and address; encapsulations are left as they
 * were). With none the sequence is left as it was. Sizes as for get_matched_subscriptions. */
DDS_ReturnCode_t DDS_DataWriter_get_matched_subscription_locators(DDS_DataWriter *self,
                                                                  DDS_LocatorSeq *locators);
/* What a matched reader announced, into subscription_data (initialized by the caller, who
 * finalizes it). DDS_RETCODE_PRECONDITION_NOT_MET for a reader not matched with this writer,
 * DDS_RETCODE_BAD_PARAMETER for a nil handle, DDS_RETCODE_NOT_ENABLED for a disabled writer. */
DDS_ReturnCode_t DDS_DataWriter_get_matched_subscription_data(
    DDS_DataWriter *self, DDS_SubscriptionBuiltinTopicData *subscription_data,
    const DDS_InstanceHandle_t *subscription_handle);

#ifdef __cplusplus
}
#endif
