#pragma once
// What the publisher and subscriber wrappers share, written once over the kind of group (Kind is
// DDSPublisherKind or DDSSubscriberKind, declared beside each wrapper): the wrapper's making, the
// operations both kinds forward alike to their C group, and the steps their writer and reader
// operations share. The bodies live in group_impl.cpp, instantiated there for the two kinds only.

#include "dds_cpp/dds_participant.h"

// What a listing of a group's writers or readers selects: a subscriber may list only the readers
// with samples in the given states; a publisher always lists them all.
struct DDSGroupListing {
    DDS_Boolean filter = DDS_BOOLEAN_FALSE;
    DDS_SampleStateMask sample_states = 0;
    DDS_ViewStateMask view_states = 0;
    DDS_InstanceStateMask instance_states = 0;
};

template <class Kind>
class DDSGroup_impl : public DDSDomainEntity_impl, public Kind::Interface {
public:
    using Impl = typename Kind::Impl;
    using CGroup = typename Kind::CGroup;
    using Qos = typename Kind::Qos;
    using Listener = typename Kind::Listener;
    using Endpoint = typename Kind::Endpoint;
    using CEndpoint = typename Kind::CEndpoint;
    using EndpointQos = typename Kind::EndpointQos;
    using EndpointListener = typename Kind::EndpointListener;
    using EndpointSeq = typename Kind::EndpointSeq;
    using Topic = typename Kind::Topic;

    DDS_CPP_ENTITY_IMPL_FORWARDS(DDSDomainEntity_impl)
    DDSEntity *get_interfaceI() override { return static_cast<typename Kind::Interface *>(this); }

    DDS_ReturnCode_t set_default_library(const char *library_name) override;
    const char *get_default_library() override;
    DDS_ReturnCode_t set_default_profile(const char *library_name, const char *profile_name) override;
    const char *get_default_profile() override;
    const char *get_default_profile_library() override;
    DDSDomainParticipant *get_participant() override;
    DDS_ReturnCode_t delete_contained_entities() override;
    DDS_ReturnCode_t copy_from_topic_qos(EndpointQos &endpoint_qos, const DDS_TopicQos &topic_qos) override;
    DDS_ReturnCode_t set_qos(const Qos &qos) override;
    DDS_ReturnCode_t set_qos_with_profile(const char *library_name, const char *profile_name) override;
    DDS_ReturnCode_t get_qos(Qos &qos) override;
    DDS_ReturnCode_t set_listener(Listener *listener, DDS_StatusMask mask) override;
    Listener *get_listener() override;

    // need_enable is set when the participant's entity-factory QoS asks for enabling.
    static Impl *create_disabledI(DDS_DomainParticipant *c_participant, DDS_Boolean &need_enable,
                                  const Qos &qos, Listener *listener, DDS_StatusMask mask);
    static Impl *createI(DDS_DomainParticipant *c_participant, const Qos &qos, Listener *listener,
                         DDS_StatusMask mask);
    // Wraps a group the C layer made by itself (an implicit one, the built-in subscriber); null
    // for null.
    static Impl *initializeI(CGroup *c_group);

protected:
    explicit DDSGroup_impl(CGroup *c_group);

    // The writer or reader made with the QoS of a profile (this group's defaults standing in for
    // what is not named), with the topic's name so that the profile's topic filters apply.
    // need_enable null: made through the enabling creation; otherwise through the disabled one.
    Endpoint *create_with_profileI(const char *method, DDS_Boolean *need_enable, Topic *topic,
                                   const char *library_name, const char *profile_name,
                                   EndpointListener *listener, DDS_StatusMask mask);
    // The writer or reader made on the topic of that name, the topic found or made (and enabled
    // as the participant asks) on the way; word names the endpoint in the failure's log line.
    Endpoint *create_for_topic_nameI(const char *method, const char *word, const char *topic_name,
                                     const char *type_name, const EndpointQos &qos,
                                     EndpointListener *listener, DDS_StatusMask mask);
    // The C writer or reader of this group that the application's pointer (typed or not) stands
    // for, found among the group's by address: one deleted already is none of them and nothing of
    // it is read. NULL, logged under method, when there is none (*refusal: the C layer's code for
    // an endpoint not of the group) or the group cannot be listed (*refusal: the listing's code).
    CEndpoint *live_endpointI(const char *method, const Endpoint *wanted, DDS_ReturnCode_t *refusal);
    // Deletes the writer or reader, then its topic through the participant.
    DDS_ReturnCode_t delete_with_topicI(const char *method, const char *word, Endpoint *endpoint);
    // Fills seq with the typed writers or readers the listing selects, the group locked meanwhile.
    DDS_ReturnCode_t list_endpointsI(EndpointSeq &seq, const DDSGroupListing &listing, const char *method);

private:
    // The design's member of each group interface (c_publisher_, c_subscriber_).
    CGroup *c_groupI() const;
};
