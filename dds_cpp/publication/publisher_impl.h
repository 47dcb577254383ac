#pragma once
// The publisher wrapper, constructed in the user-object area of its C publisher.

#include "dds_c/dds_publisher.h"
#include "dds_cpp/dds_participant.h"
#include "dds_cpp/dds_publication.h"

class DDSPublisher_impl : public DDSDomainEntity_impl, public DDSPublisher {
public:
    explicit DDSPublisher_impl(DDS_Publisher *c_publisher);

    DDS_CPP_ENTITY_IMPL_FORWARDS(DDSDomainEntity_impl)
    DDSEntity *get_interfaceI() override { return static_cast<DDSPublisher *>(this); }

    virtual DDSDataWriter *create_datawriter_disabled(DDS_Boolean &need_enable, DDSTopic *topic,
                                                      const DDS_DataWriterQos &qos,
                                                      DDSDataWriterListener *listener, DDS_StatusMask mask);
    virtual DDSDataWriter *create_datawriter_disabled_with_profile(DDS_Boolean &need_enable, DDSTopic *topic,
                                                                   const char *library_name,
                                                                   const char *profile_name,
                                                                   DDSDataWriterListener *listener,
                                                                   DDS_StatusMask mask);
    virtual DDSDataWriter *create_datawriter_for_topic_nameI(const char *method_name, const char *word,
                                                             const char *topic_name, const char *type_name,
                                                             const DDS_DataWriterQos &qos,
                                                             DDSDataWriterListener *listener,
                                                             DDS_StatusMask mask);
    virtual DDS_ReturnCode_t delete_datawriter_and_topicI(const char *method_name, const char *word,
                                                          DDSDataWriter *writer);

    DDS_ReturnCode_t get_default_datawriter_qos(DDS_DataWriterQos &qos) override;
    DDS_ReturnCode_t get_default_datawriter_qos_w_topic_name(DDS_DataWriterQos &qos,
                                                             const char *topic_name) override;
    DDS_ReturnCode_t set_default_datawriter_qos(const DDS_DataWriterQos &qos) override;
    DDS_ReturnCode_t set_default_datawriter_qos_with_profile(const char *library_name,
                                                             const char *profile_name) override;
    DDS_ReturnCode_t set_default_library(const char *library_name) override;
    const char *get_default_library() override;
    DDS_ReturnCode_t set_default_profile(const char *library_name, const char *profile_name) override;
    const char *get_default_profile() override;
    const char *get_default_profile_library() override;
    DDSDataWriter *create_datawriter(DDSTopic *topic, const DDS_DataWriterQos &qos,
                                     DDSDataWriterListener *listener, DDS_StatusMask mask) override;
    DDSDataWriter *create_datawriter_with_profile(DDSTopic *topic, const char *library_name,
                                                  const char *profile_name, DDSDataWriterListener *listener,
                                                  DDS_StatusMask mask) override;
    DDS_ReturnCode_t delete_datawriter(DDSDataWriter *writer) override;
    DDSDataWriter *lookup_datawriter(const char *topic_name) override;
    DDS_ReturnCode_t get_all_datawriters(DDSDataWriterSeq &writers) override;
    DDS_ReturnCode_t suspend_publications() override;
    DDS_ReturnCode_t resume_publications() override;
    DDS_ReturnCode_t begin_coherent_changes() override;
    DDS_ReturnCode_t end_coherent_changes() override;
    DDSDomainParticipant *get_participant() override;
    DDS_ReturnCode_t delete_contained_entities() override;
    DDS_ReturnCode_t copy_from_topic_qos(DDS_DataWriterQos &writer_qos,
                                         const DDS_TopicQos &topic_qos) override;
    DDS_ReturnCode_t wait_for_acknowledgments(const DDS_Duration_t &max_wait) override;
    DDS_ReturnCode_t wait_for_asynchronous_publishing(const DDS_Duration_t &max_wait) override;
    DDS_ReturnCode_t set_qos(const DDS_PublisherQos &qos) override;
    DDS_ReturnCode_t set_qos_with_profile(const char *library_name, const char *profile_name) override;
    DDS_ReturnCode_t get_qos(DDS_PublisherQos &qos) override;
    DDS_ReturnCode_t set_listener(DDSPublisherListener *listener, DDS_StatusMask mask) override;
    DDSPublisherListener *get_listener() override;

    DDS_Publisher *get_c_publisherI() const { return c_publisher_; }

    // need_enable is set when the participant's entity-factory QoS asks for enabling.
    static DDSPublisher_impl *create_disabledI(DDS_DomainParticipant *c_participant, DDS_Boolean &need_enable,
                                               const DDS_PublisherQos &qos, DDSPublisherListener *listener,
                                               DDS_StatusMask mask);
    static DDSPublisher_impl *createI(DDS_DomainParticipant *c_participant, const DDS_PublisherQos &qos,
                                      DDSPublisherListener *listener, DDS_StatusMask mask);
    // Wraps a publisher the C layer made by itself (the implicit one); null for null.
    static DDSPublisher_impl *initializeI(DDS_Publisher *c_publisher);
};
