#pragma once
// The listener classes of the C++ API. They derive virtually from their bases so that one object
// can be several kinds of listener at once: a participant listener is a topic, publisher and
// subscriber listener. Every operation has an empty body, so an application overrides only what
// it needs. The entity passed is the pointer the application holds (the topic, the typed writer or
// reader, the subscriber); the remaining arguments are the C callback's, by reference.

#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_locator.h"
#include "dds_c/dds_topic.h"

class DDSTopic;
class DDSDataWriter;
class DDSDataReader;
class DDSSubscriber;

class DDSListener {
public:
    virtual ~DDSListener() = default;
};

class DDSTopicListener : public virtual DDSListener {
public:
    virtual void on_inconsistent_topic(DDSTopic * /*topic*/, const DDS_InconsistentTopicStatus & /*status*/) {
    }
};

class DDSDataWriterListener : public virtual DDSListener {
public:
    virtual void on_offered_deadline_missed(DDSDataWriter * /*writer*/,
                                            const DDS_OfferedDeadlineMissedStatus & /*status*/) {}
    virtual void on_liveliness_lost(DDSDataWriter * /*writer*/, const DDS_LivelinessLostStatus & /*status*/) {
    }
    virtual void on_offered_incompatible_qos(DDSDataWriter * /*writer*/,
                                             const DDS_OfferedIncompatibleQosStatus & /*status*/) {}
    virtual void on_publication_matched(DDSDataWriter * /*writer*/,
                                        const DDS_PublicationMatchedStatus & /*status*/) {}
    virtual void on_reliable_writer_cache_changed(DDSDataWriter * /*writer*/,
                                                  const DDS_ReliableWriterCacheChangedStatus & /*status*/) {}
    virtual void on_reliable_reader_activity_changed(
        DDSDataWriter * /*writer*/, const DDS_ReliableReaderActivityChangedStatus & /*status*/) {}
    virtual void on_destination_unreachable(DDSDataWriter * /*writer*/,
                                            const DDS_InstanceHandle_t & /*handle*/,
                                            const DDS_Locator_t & /*destination*/) {}
    virtual void *on_data_request(DDSDataWriter * /*writer*/, const DDS_Cookie_t & /*cookie*/) {
        return nullptr;
    }
    virtual void on_data_return(DDSDataWriter * /*writer*/, void * /*instance_data*/,
                                const DDS_Cookie_t & /*cookie*/) {}
    virtual void on_sample_removed(DDSDataWriter * /*writer*/, const DDS_Cookie_t & /*cookie*/) {}
    virtual void on_instance_replaced(DDSDataWriter * /*writer*/, const DDS_InstanceHandle_t & /*handle*/) {}
};

class DDSPublisherListener : public virtual DDSDataWriterListener {};

class DDSDataReaderListener : public virtual DDSListener {
public:
    virtual void on_requested_deadline_missed(DDSDataReader * /*reader*/,
                                              const DDS_RequestedDeadlineMissedStatus & /*status*/) {}
    virtual void on_liveliness_changed(DDSDataReader * /*reader*/,
                                       const DDS_LivelinessChangedStatus & /*status*/) {}
    virtual void on_requested_incompatible_qos(DDSDataReader * /*reader*/,
                                               const DDS_RequestedIncompatibleQosStatus & /*status*/) {}
    virtual void on_sample_rejected(DDSDataReader * /*reader*/, const DDS_SampleRejectedStatus & /*status*/) {
    }
    virtual void on_data_available(DDSDataReader * /*reader*/) {}
    virtual void on_sample_lost(DDSDataReader * /*reader*/, const DDS_SampleLostStatus & /*status*/) {}
    virtual void on_subscription_matched(DDSDataReader * /*reader*/,
                                         const DDS_SubscriptionMatchedStatus & /*status*/) {}
};

class DDSSubscriberListener : public virtual DDSDataReaderListener {
public:
    virtual void on_data_on_readers(DDSSubscriber * /*subscriber*/) {}
};

class DDSDomainParticipantListener : public virtual DDSTopicListener,
                                     public virtual DDSPublisherListener,
                                     public virtual DDSSubscriberListener {};
