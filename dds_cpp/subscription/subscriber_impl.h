#pragma once
// The subscriber wrapper, constructed in the user-object area of its C subscriber.

#include "dds_c/dds_subscriber.h"
#include "dds_cpp/dds_participant.h"
#include "dds_cpp/dds_subscription.h"

class DDSSubscriber_impl : public DDSDomainEntity_impl, public DDSSubscriber {
public:
    explicit DDSSubscriber_impl(DDS_Subscriber *c_subscriber);

    DDS_CPP_ENTITY_IMPL_FORWARDS(DDSDomainEntity_impl)
    DDSEntity *get_interfaceI() override { return static_cast<DDSSubscriber *>(this); }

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
    DDS_ReturnCode_t set_default_library(const char *library_name) override;
    const char *get_default_library() override;
    DDS_ReturnCode_t set_default_profile(const char *library_name, const char *profile_name) override;
    const char *get_default_profile() override;
    const char *get_default_profile_library() override;
    DDSDataReader *create_datareader(DDSTopicDescription *topic, const DDS_DataReaderQos &qos,
                                     DDSDataReaderListener *listener, DDS_StatusMask mask) override;
    DDSDataReader *create_datareader_with_profile(DDSTopicDescription *topic, const char *library_name,
                                                  const char *profile_name, DDSDataReaderListener *listener,
                                                  DDS_StatusMask mask) override;
    DDS_ReturnCode_t delete_datareader(DDSDataReader *reader) override;
    DDS_ReturnCode_t delete_contained_entities() override;
    DDSDataReader *lookup_datareader(const char *topic_name) override;
    DDS_ReturnCode_t begin_access() override;
    DDS_ReturnCode_t end_access() override;
    DDS_ReturnCode_t get_datareaders(DDSDataReaderSeq &readers, DDS_SampleStateMask sample_states,
                                     DDS_ViewStateMask view_states,
                                     DDS_InstanceStateMask instance_states) override;
    DDS_ReturnCode_t get_all_datareaders(DDSDataReaderSeq &readers) override;
    DDS_ReturnCode_t notify_datareaders() override;
    DDSDomainParticipant *get_participant() override;
    DDS_ReturnCode_t copy_from_topic_qos(DDS_DataReaderQos &reader_qos,
                                         const DDS_TopicQos &topic_qos) override;
    DDS_ReturnCode_t set_qos(const DDS_SubscriberQos &qos) override;
    DDS_ReturnCode_t set_qos_with_profile(const char *library_name, const char *profile_name) override;
    DDS_ReturnCode_t get_qos(DDS_SubscriberQos &qos) override;
    DDS_ReturnCode_t set_listener(DDSSubscriberListener *listener, DDS_StatusMask mask) override;
    DDSSubscriberListener *get_listener() override;

    DDS_Subscriber *get_c_subscriberI() const { return c_subscriber_; }

    static DDSSubscriber_impl *create_disabledI(DDS_DomainParticipant *c_participant,
                                                DDS_Boolean &need_enable, const DDS_SubscriberQos &qos,
                                                DDSSubscriberListener *listener, DDS_StatusMask mask);
    static DDSSubscriber_impl *createI(DDS_DomainParticipant *c_participant, const DDS_SubscriberQos &qos,
                                       DDSSubscriberListener *listener, DDS_StatusMask mask);
    // Wraps a subscriber the C layer made by itself (implicit or built-in); null for null.
    static DDSSubscriber_impl *initializeI(DDS_Subscriber *c_subscriber);
};
