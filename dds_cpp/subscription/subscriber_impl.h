/*
 * Fits the subscriber into the wrapper template it shares with the publisher. A struct of aliases
 * tells the template which subscriber and reader types to work with, a specialized accessor gives
 * it the C subscriber, and the class adds the operations that are named after readers. Calls
 * arrive on the class and end in the template's shared helpers, in the reader wrapper or in the C
 * subscriber. The declarations depend on their order: aliases first, then the accessor, then the
 * extern template and the class built on it.
 */
#pragma once
// The subscriber wrapper, constructed in the user-object area of its C subscriber. What it shares
// with the publisher wrapper is in DDSGroup_impl.

#include "dds_c/dds_subscriber.h"
#include "dds_cpp/dds_participant.h"
#include "dds_cpp/dds_sequences.h"
#include "dds_cpp/dds_subscription.h"
#include "dds_cpp/publication/group_impl.h"

// Declared ahead because the alias struct names the class while the class derives from a template
// over that struct. An alias is content with an incomplete type.
class DDSSubscriber_impl;

// Holds types alone, no data. Topic is the topic description rather than the topic, matching the
// parameter of the create functions below.
struct DDSSubscriberKind {
    using Interface = DDSSubscriber;
    using Impl = DDSSubscriber_impl;
    using CGroup = DDS_Subscriber;
    using Qos = DDS_SubscriberQos;
    using Listener = DDSSubscriberListener;
    using Endpoint = DDSDataReader;
    using CEndpoint = DDS_DataReader;
    using EndpointQos = DDS_DataReaderQos;
    using EndpointListener = DDSDataReaderListener;
    using EndpointSeq = DDSDataReaderSeq;
    using Topic = DDSTopicDescription;
};

// A full specialization must be declared before anything would instantiate the general member, so
// it stands ahead of the class. It is an ordinary function to the linker and needs inline to be
// defined in a header.
template <>
inline DDS_Subscriber *DDSGroup_impl<DDSSubscriberKind>::c_groupI() const {
    return c_subscriber_;
}
// Keeps each including source from instantiating the template's non-inline members itself; one
// source of the program must hold the matching explicit instantiation.
extern template class DDSGroup_impl<DDSSubscriberKind>;

class DDSSubscriber_impl : public DDSGroup_impl<DDSSubscriberKind> {
public:
    explicit DDSSubscriber_impl(DDS_Subscriber *c_subscriber);

    // The four functions marked virtual here carry no override, unlike the ones after them, so the
    // compiler does not check their signatures against a base class.
    virtual DDSDataReader *create_datareader_disabled(DDS_Boolean &need_enable, DDSTopicDescription *topic,
                                                      const DDS_DataReaderQos &qos,
                                                      DDSDataReaderListener *listener, DDS_StatusMask mask);
    virtual DDSDataReader *create_datareader_disabled_with_profile(
        DDS_Boolean &need_enable, DDSTopicDescription *topic, const char *library_name,
        const char *profile_name, DDSDataReaderListener *listener, DDS_StatusMask mask);
    virtual DDSDataReader *create_datareader_for_topic_nameI(const char *method_name, const char *word,
                                                             const char *topic_name, const char *type_name,
                                                             const DDS_DataReaderQos &qos,
                                                             DDSDataReaderListener *listener,
                                                             DDS_StatusMask mask);
    virtual DDS_ReturnCode_t delete_datareader_and_topicI(const char *method_name, const char *word,
                                                          DDSDataReader *reader);

    DDS_ReturnCode_t get_default_datareader_qos(DDS_DataReaderQos &qos) override;
    DDS_ReturnCode_t get_default_datareader_qos_w_topic_name(DDS_DataReaderQos &qos,
                                                             const char *topic_name) override;
    DDS_ReturnCode_t set_default_datareader_qos(const DDS_DataReaderQos &qos) override;
    DDS_ReturnCode_t set_default_datareader_qos_with_profile(const char *library_name,
                                                             const char *profile_name) override;
    DDSDataReader *create_datareader(DDSTopicDescription *topic, const DDS_DataReaderQos &qos,
                                     DDSDataReaderListener *listener, DDS_StatusMask mask) override;
    DDSDataReader *create_datareader_with_profile(DDSTopicDescription *topic, const char *library_name,
                                                  const char *profile_name, DDSDataReaderListener *listener,
                                                  DDS_StatusMask mask) override;
    DDS_ReturnCode_t delete_datareader(DDSDataReader *reader) override;
    DDSDataReader *lookup_datareader(const char *topic_name) override;
    DDS_ReturnCode_t begin_access() override;
    DDS_ReturnCode_t end_access() override;
    DDS_ReturnCode_t get_datareaders(DDSDataReaderSeq &readers, DDS_SampleStateMask sample_states,
                                     DDS_ViewStateMask view_states,
                                     DDS_InstanceStateMask instance_states) override;
    DDS_ReturnCode_t get_all_datareaders(DDSDataReaderSeq &readers) override;
    DDS_ReturnCode_t notify_datareaders() override;

    // Lends the C object for calls the wrapper does not offer; the caller does not come to own it.
    DDS_Subscriber *get_c_subscriberI() const { return c_subscriber_; }
};
