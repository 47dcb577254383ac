#pragma once
/* Data readers: creating them on a subscriber, their QoS and listener, reading and taking
 * samples (untyped: a typed layer passes its data sequence's properties), and the statuses a
 * reader reports. C99 and C++.
 *
 * Reading on loan: pass a data sequence and an information sequence that both have maximum 0;
 * the reader lends its own samples and sample infos until DDS_DataReader_return_loan_untypedI.
 * Reading by copy: pass sequences that own buffers of a positive maximum. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_builtin_publication.h"
#include "dds_c/dds_entity.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_sample_info_seq.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/dds_status.h"
#include "dds_c/dds_subscriber.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A read condition; a query condition is a read condition with a query. */
typedef struct DDS_ReadConditionImpl DDS_ReadCondition;
typedef struct DDS_ReadConditionImpl DDS_QueryCondition;

/* ---- sample, view and instance states ---- */

typedef DDS_UnsignedLong DDS_SampleStateMask;
typedef DDS_UnsignedLong DDS_ViewStateMask;
typedef DDS_UnsignedLong DDS_InstanceStateMask;
#define DDS_READ_SAMPLE_STATE 0x1u
#define DDS_NOT_READ_SAMPLE_STATE 0x2u
#define DDS_ANY_SAMPLE_STATE 0xffffu
#define DDS_NEW_VIEW_STATE 0x1u
#define DDS_NOT_NEW_VIEW_STATE 0x2u
#define DDS_ANY_VIEW_STATE 0xffffu
#define DDS_ALIVE_INSTANCE_STATE 0x1u
#define DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE 0x2u
#define DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE 0x4u
#define DDS_NOT_ALIVE_INSTANCE_STATE 0x6u
#define DDS_ANY_INSTANCE_STATE 0xffffu

/* ---- statuses ---- */

typedef struct DDS_RequestedDeadlineMissedStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
    DDS_InstanceHandle_t last_instance_handle;
} DDS_RequestedDeadlineMissedStatus;

typedef struct DDS_RequestedIncompatibleQosStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
    DDS_QosPolicyId_t last_policy_id;
    DDS_QosPolicyCountSeq policies; /* owned: DDS_RequestedIncompatibleQosStatus_finalize */
} DDS_RequestedIncompatibleQosStatus;

/* Why the last sample was rejected. */
typedef enum DDS_SampleRejectedStatusKind {
    DDS_NOT_REJECTED = 0,
    DDS_REJECTED_BY_INSTANCES_LIMIT = 1,
    DDS_REJECTED_BY_SAMPLES_LIMIT = 2,
    DDS_REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT = 3,
    DDS_REJECTED_BY_REMOTE_WRITERS_LIMIT = 4,
    DDS_REJECTED_BY_REMOTE_WRITERS_PER_INSTANCE_LIMIT = 5,
    DDS_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT = 6
} DDS_SampleRejectedStatusKind;

typedef struct DDS_SampleRejectedStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
    DDS_SampleRejectedStatusKind last_reason;
    DDS_InstanceHandle_t last_instance_handle;
} DDS_SampleRejectedStatus;

typedef struct DDS_LivelinessChangedStatus {
    DDS_Long alive_count;
    DDS_Long not_alive_count;
    DDS_Long alive_count_change;
    DDS_Long not_alive_count_change;
    DDS_InstanceHandle_t last_publication_handle;
} DDS_LivelinessChangedStatus;

typedef struct DDS_SampleLostStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
} DDS_SampleLostStatus;

typedef struct DDS_SubscriptionMatchedStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
    DDS_Long current_count;
    DDS_Long current_count_max; /* kept by the reader; reading does not reset it */
    DDS_Long current_count_change;
    DDS_InstanceHandle_t last_publication_handle;
} DDS_SubscriptionMatchedStatus;

#define DDS_RequestedIncompatibleQosStatus_INITIALIZER \
    { 0, 0, 0, DDS_SEQUENCE_INITIALIZER }

/* Each returns DDS_RETCODE_OK, or DDS_RETCODE_BAD_PARAMETER for NULL; only the incompatible-QoS
 * status owns anything (its policies). */
DDS_ReturnCode_t DDS_RequestedIncompatibleQosStatus_finalize(DDS_RequestedIncompatibleQosStatus *self);
DDS_ReturnCode_t DDS_SampleRejectedStatus_finalize(DDS_SampleRejectedStatus *self);
DDS_ReturnCode_t DDS_LivelinessChangedStatus_finalize(DDS_LivelinessChangedStatus *self);
DDS_ReturnCode_t DDS_RequestedDeadlineMissedStatus_finalize(DDS_RequestedDeadlineMissedStatus *self);
DDS_ReturnCode_t DDS_SampleLostStatus_finalize(DDS_SampleLostStatus *self);
DDS_ReturnCode_t DDS_SubscriptionMatchedStatus_finalize(DDS_SubscriptionMatchedStatus *self);

/* ---- creating and deleting readers ---- */

/* Recognised by address: the subscriber's default data reader QoS with the topic's QoS laid over
 * it (DDS_DATAREADER_QOS_DEFAULT, dds_c/dds_participant_default_qos.h, is the default alone). */
extern const DDS_DataReaderQos DDS_DATAREADER_QOS_USE_TOPIC_QOS_RECORD;
#define DDS_DATAREADER_QOS_USE_TOPIC_QOS (&DDS_DATAREADER_QOS_USE_TOPIC_QOS_RECORD)

/* Creates a reader of the topic (or content-filtered topic) and enables it when the subscriber
 * is enabled and enables what it creates. NULL, logged, on a bad argument, an inconsistent QoS,
 * a topic of another participant, or a listener whose mask names a callback it lacks. */
DDS_DataReader *DDS_Subscriber_create_datareader(DDS_Subscriber *self, DDS_TopicDescription *topic,
                                                 const DDS_DataReaderQos *qos,
                                                 const DDS_DataReaderListener *listener, DDS_StatusMask mask);
/* The reader of the subscriber on the topic of that name, NULL when there is none. On the
 * built-in subscriber the built-in topics' readers are made on the first look-up. */
DDS_DataReader *DDS_Subscriber_lookup_datareader(DDS_Subscriber *self, const char *topic_name);
/* The participant's built-in subscriber, made on first demand; its readers of "DCPSParticipant",
 * "DCPSPublication", "DCPSSubscription" and "DCPSTopic" are made by DDS_Subscriber_lookup_datareader
 * and list what discovery finds. */
DDS_Subscriber *DDS_DomainParticipant_get_builtin_subscriber(DDS_DomainParticipant *self);
/* Deletes every reader of the subscriber, each one's conditions first. */
DDS_ReturnCode_t DDS_Subscriber_delete_contained_entities(DDS_Subscriber *self);
/* Fills readers with the subscriber's readers: a sequence that owns its buffer grows; a loaned one
 * that is too short gets the first maximum-many and DDS_RETCODE_OUT_OF_RESOURCES. */
DDS_ReturnCode_t DDS_Subscriber_get_all_datareaders(DDS_Subscriber *self, DDS_DataReaderSeq *readers);
/* Delivers the pending data notifications of the subscriber's readers as on_data_available, on
 * the middleware's event thread; returns at once. DDS_RETCODE_NOT_ENABLED while disabled. */
DDS_ReturnCode_t DDS_Subscriber_notify_datareaders(DDS_Subscriber *self);
DDS_ReturnCode_t DDS_Subscriber_begin_access(DDS_Subscriber *self);
DDS_ReturnCode_t DDS_Subscriber_end_access(DDS_Subscriber *self);
/* A NULL listener with any mask is accepted: statuses then stop at the subscriber. */
DDS_ReturnCode_t DDS_Subscriber_set_listener(DDS_Subscriber *self, const DDS_SubscriberListener *listener,
                                             DDS_StatusMask mask);
DDS_ReturnCode_t DDS_Subscriber_get_listenerX(DDS_Subscriber *self, DDS_SubscriberListener *listener);
DDS_DomainParticipant *DDS_Subscriber_get_participant(DDS_Subscriber *self);
/* The subscriber's QoS; exclusive_area and protocol.vendor_specific_entity are fixed at creation
 * (DDS_RETCODE_IMMUTABLE_POLICY). DDS_SUBSCRIBER_QOS_DEFAULT stands for the participant's default. */
DDS_ReturnCode_t DDS_Subscriber_get_qos(DDS_Subscriber *self, DDS_SubscriberQos *qos);
DDS_ReturnCode_t DDS_Subscriber_set_qos(DDS_Subscriber *self, const DDS_SubscriberQos *qos);
/* The QoS new readers get with DDS_DATAREADER_QOS_DEFAULT: the stored one, or the profile's reader
 * QoS for topic_name when the default was set from a profile. */
DDS_ReturnCode_t DDS_Subscriber_get_default_datareader_qos_w_topic_name(DDS_Subscriber *self,
                                                                        DDS_DataReaderQos *qos,
                                                                        const char *topic_name);
DDS_ReturnCode_t DDS_Subscriber_get_default_datareader_qos(DDS_Subscriber *self, DDS_DataReaderQos *qos);
/* DDS_DATAREADER_QOS_DEFAULT restores the built-in default; DDS_RETCODE_INCONSISTENT_POLICY for an
 * inconsistent QoS, which changes nothing. */
DDS_ReturnCode_t DDS_Subscriber_set_default_datareader_qos(DDS_Subscriber *self,
                                                           const DDS_DataReaderQos *qos);
/* Lays the topic-level policies of topic_qos over qos. */
DDS_ReturnCode_t DDS_Subscriber_copy_from_topic_qos(DDS_Subscriber *self, DDS_DataReaderQos *qos,
                                                    const struct DDS_TopicQos *topic_qos);
DDS_Entity *DDS_Subscriber_as_entity(DDS_Subscriber *self);
/* The subscriber's own default library and profile; NULL forgets them. The getters answer with
 * the participant's when the subscriber has none. A library or profile the loaded profiles lack
 * is DDS_RETCODE_ERROR. */
DDS_ReturnCode_t DDS_Subscriber_set_default_library(DDS_Subscriber *self, const char *library_name);
DDS_ReturnCode_t DDS_Subscriber_set_default_profile(DDS_Subscriber *self, const char *library_name,
                                                    const char *profile_name);
const char *DDS_Subscriber_get_default_library(DDS_Subscriber *self);
const char *DDS_Subscriber_get_default_profile(DDS_Subscriber *self);
const char *DDS_Subscriber_get_default_profile_library(DDS_Subscriber *self);
/* The subscriber QoS of a profile; NULL names are the subscriber's defaults. DDS_RETCODE_ERROR
 * when no profile is found. */
DDS_ReturnCode_t DDS_Subscriber_set_qos_with_profile(DDS_Subscriber *self, const char *library_name,
                                                     const char *profile_name);
/* The profile's reader QoS without topic filter becomes the default reader QoS (copied now, not
 * looked up again per topic); NULL names are the subscriber's defaults. */
DDS_ReturnCode_t DDS_Subscriber_set_default_datareader_qos_with_profile(DDS_Subscriber *self,
                                                                        const char *library_name,
                                                                        const char *profile_name);

/* ---- the reader itself ---- */

DDS_Entity *DDS_DataReader_as_entity(DDS_DataReader *self);
DDS_TopicDescription *DDS_DataReader_get_topicdescription(DDS_DataReader *self);
DDS_Subscriber *DDS_DataReader_get_subscriber(DDS_DataReader *self);
DDS_ReturnCode_t DDS_DataReader_get_qos(DDS_DataReader *self, DDS_DataReaderQos *qos);
/* The transport policies and protocol.vendor_specific_entity are fixed at creation
 * (DDS_RETCODE_IMMUTABLE_POLICY); protocol.rtps_object_id may be 0 or the reader's own key. */
DDS_ReturnCode_t DDS_DataReader_set_qos(DDS_DataReader *self, const DDS_DataReaderQos *qos);
/* The reader QoS of a profile for the reader's topic (the profile's reader QoS without topic
 * filter when none names the topic; the built-in default for an element of another kind); NULL
 * names are the subscriber's defaults. DDS_RETCODE_ERROR when no profile is found. */
DDS_ReturnCode_t DDS_DataReader_set_qos_with_profile(DDS_DataReader *self, const char *library_name,
                                                     const char *profile_name);
DDS_ReturnCode_t DDS_DataReader_set_listener(DDS_DataReader *self, const DDS_DataReaderListener *listener,
                                             DDS_StatusMask mask);
DDS_ReturnCode_t DDS_DataReader_get_listenerX(DDS_DataReader *self, DDS_DataReaderListener *listener);
/* Deletes the reader's read and query conditions. */
DDS_ReturnCode_t DDS_DataReader_delete_contained_entities(DDS_DataReader *self);
/* Blocks until every matched reliable writer delivered its historical samples:
 * DDS_RETCODE_TIMEOUT when max_wait ran out first. */
DDS_ReturnCode_t DDS_DataReader_wait_for_historical_data(DDS_DataReader *self,
                                                         const DDS_Duration_t *max_wait);

/* ---- read and query conditions ---- */

/* NULL for an empty mask. */
DDS_ReadCondition *DDS_DataReader_create_readcondition(DDS_DataReader *self,
                                                       DDS_SampleStateMask sample_states,
                                                       DDS_ViewStateMask view_states,
                                                       DDS_InstanceStateMask instance_states);
/* At most 100 parameters, referred to as %0 to %99 in the SQL-like expression. */
DDS_QueryCondition *DDS_DataReader_create_querycondition(
    DDS_DataReader *self, DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
    DDS_InstanceStateMask instance_states, const char *query_expression, DDS_StringSeq *query_parameters);
/* DDS_RETCODE_PRECONDITION_NOT_MET for a condition of another reader. */
DDS_ReturnCode_t DDS_DataReader_delete_readcondition(DDS_DataReader *self, DDS_ReadCondition *condition);
DDS_Condition *DDS_ReadCondition_as_condition(DDS_ReadCondition *self);
DDS_DataReader *DDS_ReadCondition_get_datareader(DDS_ReadCondition *self);
DDS_SampleStateMask DDS_ReadCondition_get_sample_state_mask(DDS_ReadCondition *self);
DDS_ViewStateMask DDS_ReadCondition_get_view_state_mask(DDS_ReadCondition *self);
DDS_InstanceStateMask DDS_ReadCondition_get_instance_state_mask(DDS_ReadCondition *self);
const char *DDS_QueryCondition_get_query_expression(DDS_QueryCondition *self);
DDS_ReturnCode_t DDS_QueryCondition_get_query_parameters(DDS_QueryCondition *self,
                                                         DDS_StringSeq *query_parameters);
DDS_ReturnCode_t DDS_QueryCondition_set_query_parameters(DDS_QueryCondition *self,
                                                         DDS_StringSeq *query_parameters);

/* ---- reading and taking (untyped) ----
 *
 * received_data gets the address of an array of pointers to the samples (loan or copy);
 * data_count their number. data_seq_len/max/owned describe the caller's data sequence;
 * data_seq_contiguous_buffer_for_copy (copy mode) receives sample_size bytes per sample.
 * max_samples: most samples, DDS_LENGTH_UNLIMITED for any. */
DDS_ReturnCode_t DDS_DataReader_read_or_take_untypedI(
    DDS_DataReader *self, DDS_Boolean *is_loan, void ***received_data, DDS_Long *data_count,
    DDS_SampleInfoSeq *info_seq, DDS_Long data_seq_len, DDS_Long data_seq_max,
    DDS_Boolean data_seq_has_ownership, void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size,
    DDS_Long max_samples, DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
    DDS_InstanceStateMask instance_states, DDS_Boolean take);
DDS_ReturnCode_t DDS_DataReader_read_or_take_instance_untypedI(
    DDS_DataReader *self, DDS_Boolean *is_loan, void ***received_data, DDS_Long *data_count,
    DDS_SampleInfoSeq *info_seq, DDS_Long data_seq_len, DDS_Long data_seq_max,
    DDS_Boolean data_seq_has_ownership, void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size,
    DDS_Long max_samples, const DDS_InstanceHandle_t *a_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take);
DDS_ReturnCode_t DDS_DataReader_read_or_take_next_instance_untypedI(
    DDS_DataReader *self, DDS_Boolean *is_loan, void ***received_data, DDS_Long *data_count,
    DDS_SampleInfoSeq *info_seq, DDS_Long data_seq_len, DDS_Long data_seq_max,
    DDS_Boolean data_seq_has_ownership, void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size,
    DDS_Long max_samples, const DDS_InstanceHandle_t *previous_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take);
/* Through a read or query condition of this reader (another reader's: DDS_RETCODE_PRECONDITION_NOT_MET). */
DDS_ReturnCode_t DDS_DataReader_read_or_take_w_condition_untypedI(
    DDS_DataReader *self, DDS_Boolean *is_loan, void ***received_data, DDS_Long *data_count,
    DDS_SampleInfoSeq *info_seq, DDS_Long data_seq_len, DDS_Long data_seq_max,
    DDS_Boolean data_seq_has_ownership, void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size,
    DDS_Long max_samples, DDS_ReadCondition *condition, DDS_Boolean take);
DDS_ReturnCode_t DDS_DataReader_read_or_take_next_instance_w_condition_untypedI(
    DDS_DataReader *self, DDS_Boolean *is_loan, void ***received_data, DDS_Long *data_count,
    DDS_SampleInfoSeq *info_seq, DDS_Long data_seq_len, DDS_Long data_seq_max,
    DDS_Boolean data_seq_has_ownership, void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size,
    DDS_Long max_samples, const DDS_InstanceHandle_t *previous_handle, DDS_ReadCondition *condition,
    DDS_Boolean take);
/* Copies the next not-read sample and its info into the caller's records; nothing to return. */
DDS_ReturnCode_t DDS_DataReader_read_or_take_next_sample_untypedI(DDS_DataReader *self, void *received_data,
                                                                  DDS_SampleInfo *sample_info,
                                                                  DDS_Boolean take);
/* Gives back the loan recorded in info_seq: received_data must be the array that loan lent. */
DDS_ReturnCode_t DDS_DataReader_return_loan_untypedI(DDS_DataReader *self, void **received_data,
                                                     DDS_Long data_count, DDS_SampleInfoSeq *info_seq);
DDS_ReturnCode_t DDS_DataReader_get_key_value_untypedI(DDS_DataReader *self, void *key_holder,
                                                       const DDS_InstanceHandle_t *handle);
DDS_InstanceHandle_t DDS_DataReader_lookup_instance_untypedI(DDS_DataReader *self, const void *key_holder);

/* ---- statuses and matched writers ---- */

DDS_ReturnCode_t DDS_DataReader_get_requested_deadline_missed_status(
    DDS_DataReader *self, DDS_RequestedDeadlineMissedStatus *status);
DDS_ReturnCode_t DDS_DataReader_get_requested_incompatible_qos_status(
    DDS_DataReader *self, DDS_RequestedIncompatibleQosStatus *status);
DDS_ReturnCode_t DDS_DataReader_get_sample_rejected_status(DDS_DataReader *self,
                                                           DDS_SampleRejectedStatus *status);
DDS_ReturnCode_t DDS_DataReader_get_liveliness_changed_status(DDS_DataReader *self,
                                                              DDS_LivelinessChangedStatus *status);
DDS_ReturnCode_t DDS_DataReader_get_sample_lost_status(DDS_DataReader *self, DDS_SampleLostStatus *status);
DDS_ReturnCode_t DDS_DataReader_get_subscription_matched_status(DDS_DataReader *self,
                                                                DDS_SubscriptionMatchedStatus *status);
/* The handles of the writers the reader is matched with (an empty sequence when none). */
DDS_ReturnCode_t DDS_DataReader_get_matched_publications(DDS_DataReader *self,
                                                         DDS_InstanceHandleSeq *publication_handles);
/* What a writer the reader is matched with announced. BAD_PARAMETER for a nil handle,
 * PRECONDITION_NOT_MET for a handle of no writer matched with this reader. */
DDS_ReturnCode_t DDS_DataReader_get_matched_publication_data(
    DDS_DataReader *self, DDS_PublicationBuiltinTopicData *publication_data,
    const DDS_InstanceHandle_t *publication_handle);

#ifdef __cplusplus
}
#endif
