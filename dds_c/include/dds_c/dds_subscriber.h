#pragma once
/* The subscriber's operations on its data readers, the data reader listener and the subscriber
 * listener. C99 and C++.
 *
 * The status records the callbacks receive come with the data readers; here they are named
 * only. Every callback gets listener_data first. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DDS_RequestedDeadlineMissedStatus;
struct DDS_RequestedIncompatibleQosStatus;
struct DDS_SampleRejectedStatus;
struct DDS_LivelinessChangedStatus;
struct DDS_SubscriptionMatchedStatus;
struct DDS_SampleLostStatus;

typedef struct DDS_DataReaderListener {
    void *listener_data;
    void (*on_requested_deadline_missed)(void *listener_data, DDS_DataReader *reader,
                                         const struct DDS_RequestedDeadlineMissedStatus *status);
    void (*on_requested_incompatible_qos)(void *listener_data, DDS_DataReader *reader,
                                          const struct DDS_RequestedIncompatibleQosStatus *status);
    void (*on_sample_rejected)(void *listener_data, DDS_DataReader *reader,
                               const struct DDS_SampleRejectedStatus *status);
    void (*on_liveliness_changed)(void *listener_data, DDS_DataReader *reader,
                                  const struct DDS_LivelinessChangedStatus *status);
    void (*on_data_available)(void *listener_data, DDS_DataReader *reader);
    void (*on_subscription_matched)(void *listener_data, DDS_DataReader *reader,
                                    const struct DDS_SubscriptionMatchedStatus *status);
    void (*on_sample_lost)(void *listener_data, DDS_DataReader *reader,
                           const struct DDS_SampleLostStatus *status);
} DDS_DataReaderListener;

/* The reader listener's fields, then data on readers. */
typedef struct DDS_SubscriberListener {
    DDS_DataReaderListener as_datareaderlistener;
    void (*on_data_on_readers)(void *listener_data, DDS_Subscriber *subscriber);
} DDS_SubscriberListener;

#define DDS_DataReaderListener_INITIALIZER \
    { NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL }
#define DDS_SubscriberListener_INITIALIZER \
    { DDS_DataReaderListener_INITIALIZER, NULL }

/* Deletes a reader the subscriber made. A NULL reader is no error (DDS_RETCODE_OK).
 * DDS_RETCODE_BAD_PARAMETER for a NULL subscriber; DDS_RETCODE_PRECONDITION_NOT_MET for a reader
 * of another subscriber or one the presentation layer still holds (conditions, loans);
 * DDS_RETCODE_ILLEGAL_OPERATION from within the reader's own listener callback or one that
 * forbids it. A refused reader stays as it was. */
DDS_ReturnCode_t DDS_Subscriber_delete_datareader(DDS_Subscriber *self, DDS_DataReader *a_datareader);

#ifdef __cplusplus
}
#endif
