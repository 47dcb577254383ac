/*
 * Puts a C++ object model over the C middleware: one class wraps a C participant, the other wraps
 * the C participant factory and makes those wrappers. A participant is made through the factory's
 * create calls or the static createI and create_disabledI, and is given back through deleteI,
 * which must finish before the factory's own deleteI can succeed. Calls that may leave an entity
 * disabled report this through need_enable, and whoever receives it still has to enable the
 * entity. The factory also carries a table of finalize callbacks, through which the C side has the
 * C++ objects in user-object areas cleaned up.
 */
#pragma once
// The participant wrapper, constructed in the user-object area of its C participant, and the
// factory implementation behind DDSDomainParticipantFactory.

#include "dds_c/dds_content_filter.h"
#include "dds_c/entity/content_filter_impl.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_cpp/dds_participant.h"
#include "dds_cpp/topic/topic_impl.h"

class DDSPublisher_impl;
class DDSSubscriber_impl;

// Has two base classes, so a pointer to the DDSEntity_impl part and one to the
// DDSDomainParticipant part can hold different addresses for the same object. Convert between them
// with typed casts; a round trip through void* must come back to the exact type it started from.
class DDSDomainParticipant_impl : public DDSEntity_impl, public DDSDomainParticipant {
public:
    // Meant for placement construction: the object sits in memory that belongs to c_participant. A
    // plain delete on it would therefore hand the allocator an address it never gave out;
    // destruction goes through deleteI.
    DDSDomainParticipant_impl(DDSDomainParticipantFactory *factory, DDS_DomainParticipant *c_participant,
                              const DDS_UserObjectQosPolicy &user_object);

    // The cast in get_interfaceI fixes which base the DDSEntity pointer is reached through. Code
    // that holds just a DDSEntity_impl can call this virtual and then dynamic_cast the result to
    // the application's type, as the listener forwarders do for topics and subscribers.
    DDS_CPP_ENTITY_IMPL_FORWARDS(DDSEntity_impl)
    DDSEntity *get_interfaceI() override { return static_cast<DDSDomainParticipant *>(this); }

    // need_enable is a non-const reference, so the answer travels back beside the returned
    // pointer. Until a DDS entity is enabled, most of its operations are refused with NOT_ENABLED,
    // so a caller that drops this flag can hand out a publisher that does not communicate.
    virtual DDSPublisher *create_publisher_disabled(DDS_Boolean &need_enable, const DDS_PublisherQos &qos,
                                                    DDSPublisherListener *listener, DDS_StatusMask mask);
    // Takes the QoS as a library and profile name pair instead of a structure; need_enable keeps
    // the same role as in the call above.
    virtual DDSPublisher *create_publisher_disabled_with_profile(DDS_Boolean &need_enable,
                                                                 const char *library_name,
                                                                 const char *profile_name,
                                                                 DDSPublisherListener *listener,
                                                                 DDS_StatusMask mask);
    // Follows the publisher pattern: a null result means there is nothing to enable, so test the
    // pointer before acting on need_enable.
    virtual DDSSubscriber *create_subscriber_disabled(DDS_Boolean &need_enable, const DDS_SubscriberQos &qos,
                                                      DDSSubscriberListener *listener, DDS_StatusMask mask);
    virtual DDSSubscriber *create_subscriber_disabled_with_profile(DDS_Boolean &need_enable,
                                                                   const char *library_name,
                                                                   const char *profile_name,
                                                                   DDSSubscriberListener *listener,
                                                                   DDS_StatusMask mask);
    // The type comes in by name alone. DDS expects that name to have been registered with this
    // participant first, so register_type has to precede this call.
    virtual DDSTopic *create_topic_disabled(DDS_Boolean &need_enable, const char *topic_name,
                                            const char *type_name, const DDS_TopicQos &qos,
                                            DDSTopicListener *listener, DDS_StatusMask mask);
    virtual DDSTopic *create_topic_disabled_with_profile(DDS_Boolean &need_enable, const char *topic_name,
                                                         const char *type_name, const char *library_name,
                                                         const char *profile_name, DDSTopicListener *listener,
                                                         DDS_StatusMask mask);
    // Overload for filters that also bring plain function pointers, one for evaluating serialized
    // data and one passed as program_word. The argument count picks the overload: two arguments
    // reach the interface operation further down, four reach this one.
    virtual DDS_ReturnCode_t register_contentfilter(
        const char *filter_name, DDSContentFilter *filter,
        DDS_ContentFilterEvaluateSerializedFunction evaluate_serialized,
        DDS_ContentFilterQueryFunction program_word);

    // factory_ and c_participant_ are not among this class's own members; they are inherited. This
    // getter returns the stored pointer and performs no lookup.
    DDSDomainParticipantFactory *get_participant_factoryI() override { return factory_; }
    DDS_ReturnCode_t get_default_datawriter_qos(DDS_DataWriterQos &qos) override;
    DDS_ReturnCode_t get_default_datawriter_qos_w_topic_name(DDS_DataWriterQos &qos,
                                                             const char *topic_name) override;
    // A new default affects writers created later with default QoS; writers that already exist
    // keep what they have. The same holds for the other set_default QoS calls of this class.
    DDS_ReturnCode_t set_default_datawriter_qos(const DDS_DataWriterQos &qos) override;
    DDS_ReturnCode_t set_default_datawriter_qos_with_profile(const char *library_name,
                                                             const char *profile_name) override;
    DDS_ReturnCode_t get_default_datareader_qos(DDS_DataReaderQos &qos) override;
    DDS_ReturnCode_t get_default_datareader_qos_w_topic_name(DDS_DataReaderQos &qos,
                                                             const char *topic_name) override;
    DDS_ReturnCode_t set_default_datareader_qos(const DDS_DataReaderQos &qos) override;
    DDS_ReturnCode_t set_default_datareader_qos_with_profile(const char *library_name,
                                                             const char *profile_name) override;
    DDS_ReturnCode_t get_default_flowcontroller_property(DDS_FlowControllerProperty_t &property) override;
    DDS_ReturnCode_t set_default_flowcontroller_property(
        const DDS_FlowControllerProperty_t &property) override;
    // The filter is passed by pointer and registered under a name. Keep the object alive until
    // unregister_contentfilter has succeeded for that name, because evaluation may call into it up
    // to then.
    DDS_ReturnCode_t register_contentfilter(const char *filter_name, DDSContentFilter *filter) override;
    // The result is the C type DDS_ContentFilter, not the C++ DDSContentFilter accepted by
    // register_contentfilter. The two names differ by one underscore and the pointers are not
    // interchangeable.
    DDS_ContentFilter *lookup_contentfilter(const char *filter_name) override;
    DDS_ReturnCode_t unregister_contentfilter(const char *filter_name) override;
    const char *get_default_library() override;
    // A profile is identified by library and profile together, so this name is meaningful just in
    // combination with get_default_profile_library. That library is queried separately from
    // get_default_library, and the two need not agree.
    const char *get_default_profile() override;
    const char *get_default_profile_library() override;
    DDS_ReturnCode_t set_default_library(const char *library_name) override;
    DDS_ReturnCode_t set_default_profile(const char *library_name, const char *profile_name) override;
    DDS_ReturnCode_t get_default_topic_qos(DDS_TopicQos &qos) override;
    DDS_ReturnCode_t get_default_topic_qos_w_topic_name(DDS_TopicQos &qos, const char *topic_name) override;
    DDS_ReturnCode_t set_default_topic_qos(const DDS_TopicQos &qos) override;
    DDS_ReturnCode_t set_default_topic_qos_with_profile(const char *library_name,
                                                        const char *profile_name) override;
    DDS_ReturnCode_t get_default_publisher_qos(DDS_PublisherQos &qos) override;
    DDS_ReturnCode_t set_default_publisher_qos(const DDS_PublisherQos &qos) override;
    DDS_ReturnCode_t set_default_publisher_qos_with_profile(const char *library_name,
                                                            const char *profile_name) override;
    DDS_ReturnCode_t get_default_subscriber_qos(DDS_SubscriberQos &qos) override;
    DDS_ReturnCode_t set_default_subscriber_qos(const DDS_SubscriberQos &qos) override;
    DDS_ReturnCode_t set_default_subscriber_qos_with_profile(const char *library_name,
                                                             const char *profile_name) override;
    // Unlike create_publisher_disabled, this signature has no need_enable, so the caller is not
    // told of any enabling that is still due.
    DDSPublisher *create_publisher(const DDS_PublisherQos &qos, DDSPublisherListener *listener,
                                   DDS_StatusMask mask) override;
    DDSPublisher *create_publisher_with_profile(const char *library_name, const char *profile_name,
                                                DDSPublisherListener *listener, DDS_StatusMask mask) override;
    // DDS refuses to delete a publisher that still contains data writers, and the publisher must
    // belong to this participant. Delete its writers first and check the return code, since a
    // refused publisher stays alive.
    DDS_ReturnCode_t delete_publisher(DDSPublisher *publisher) override;
    DDSSubscriber *create_subscriber(const DDS_SubscriberQos &qos, DDSSubscriberListener *listener,
                                     DDS_StatusMask mask) override;
    DDSSubscriber *create_subscriber_with_profile(const char *library_name, const char *profile_name,
                                                  DDSSubscriberListener *listener,
                                                  DDS_StatusMask mask) override;
    // The matching rule applies here: a subscriber that still holds data readers is refused, so
    // the readers go first.
    DDS_ReturnCode_t delete_subscriber(DDSSubscriber *subscriber) override;
    DDS_ReturnCode_t get_publishers(DDSPublisherSeq &publishers) override;
    DDS_ReturnCode_t get_subscribers(DDSSubscriberSeq &subscribers) override;
    DDSTopic *create_topic(const char *topic_name, const char *type_name, const DDS_TopicQos &qos,
                           DDSTopicListener *listener, DDS_StatusMask mask) override;
    DDSTopic *create_topic_with_profile(const char *topic_name, const char *type_name,
                                        const char *library_name, const char *profile_name,
                                        DDSTopicListener *listener, DDS_StatusMask mask) override;
    // A topic still used by a reader, a writer or a content-filtered topic cannot be deleted. Tear
    // down in the order readers and writers, then content-filtered topics, then the related topic.
    DDS_ReturnCode_t delete_topic(DDSTopic *topic) override;
    // Placeholders in the expression index into expression_parameters from zero. With "x > %0 AND
    // y < %1", the sequence {"5", "10"} makes the filter accept x = 7, y = 3 and reject x = 4, y =
    // 3. A sequence of one element would leave %1 without a value.
    DDSContentFilteredTopic *create_contentfilteredtopic(const char *name, DDSTopic *related_topic,
                                                         const char *filter_expression,
                                                         const DDS_StringSeq &expression_parameters) override;
    // filter_name refers to a filter by its registered name, so a custom filter has to be
    // registered with this participant before this call. The expression is then in that filter's
    // own language, which need not be SQL.
    DDSContentFilteredTopic *create_contentfilteredtopic_with_filter(
        const char *name, DDSTopic *related_topic, const char *filter_expression,
        const DDS_StringSeq &expression_parameters, const char *filter_name) override;
    DDS_ReturnCode_t delete_contentfilteredtopic(DDSContentFilteredTopic *topic) override;
    DDSMultiTopic *create_multitopic(const char *name, const char *type_name,
                                     const char *subscription_expression,
                                     const DDS_StringSeq &expression_parameters) override;
    DDS_ReturnCode_t delete_multitopic(DDSMultiTopic *topic) override;
    // Can block for up to the timeout. Under DDS rules each topic obtained here needs its own
    // delete_topic, even when the same name was found or created before; lookup_topicdescription,
    // by contrast, does not wait and gives the caller nothing extra to delete.
    DDSTopic *find_topic(const char *topic_name, const DDS_Duration_t &timeout) override;
    DDSTopicDescription *lookup_topicdescription(const char *topic_name) override;
    DDSFlowController *create_flowcontroller(const char *name,
                                             const DDS_FlowControllerProperty_t &property) override;
    DDS_ReturnCode_t delete_flowcontroller(DDSFlowController *flow_controller) override;
    DDSFlowController *lookup_flowcontroller(const char *name) override;
    DDSSubscriber *get_builtin_subscriber() override;
    // DDS offers no way to undo an ignore call, for this or the three below. The handle must come
    // from discovery data of this participant, because instance handles are local to it.
    DDS_ReturnCode_t ignore_participant(const DDS_InstanceHandle_t &handle) override;
    DDS_ReturnCode_t ignore_topic(const DDS_InstanceHandle_t &handle) override;
    DDS_ReturnCode_t ignore_publication(const DDS_InstanceHandle_t &handle) override;
    DDS_ReturnCode_t ignore_subscription(const DDS_InstanceHandle_t &handle) override;
    DDS_DomainId_t get_domain_id() override;
    DDS_ReturnCode_t get_current_time(DDS_Time_t &current_time) override;
    // Needed for writers whose liveliness kind is manual by participant; such writers also count
    // as alive when they write data.
    DDS_ReturnCode_t assert_liveliness() override;
    // Deletion is recursive: publishers lose their writers and subscribers their readers before
    // they go themselves. On success, pointers the application still keeps to those entities are
    // dangling; on failure part of the tree may already be gone.
    DDS_ReturnCode_t delete_contained_entities() override;
    // The handles collected here are the keys for get_discovered_participant_data. A remote
    // participant can leave between the two calls, so the second can fail for a handle that was
    // just listed.
    DDS_ReturnCode_t get_discovered_participants(DDS_InstanceHandleSeq &participant_handles) override;
    DDS_ReturnCode_t get_discovered_participant_data(DDS_ParticipantBuiltinTopicData &participant_data,
                                                     const DDS_InstanceHandle_t &participant_handle) override;
    DDS_ReturnCode_t get_discovered_topics(DDS_InstanceHandleSeq &topic_handles) override;
    DDS_ReturnCode_t get_discovered_topic_data(DDS_TopicBuiltinTopicData &topic_data,
                                               const DDS_InstanceHandle_t &topic_handle) override;
    DDS_ReturnCode_t get_publications(DDS_InstanceHandleSeq &publication_handles,
                                      DDS_Boolean include_contained_entities) override;
    DDS_ReturnCode_t get_publication_data(DDS_PublicationBuiltinTopicData &publication_data,
                                          const DDS_InstanceHandle_t &publication_handle) override;
    DDS_ReturnCode_t get_subscriptions(DDS_InstanceHandleSeq &subscription_handles,
                                       DDS_Boolean include_contained_entities) override;
    DDS_ReturnCode_t get_subscription_data(DDS_SubscriptionBuiltinTopicData &subscription_data,
                                           const DDS_InstanceHandle_t &subscription_handle) override;
    // Containment is not limited to direct children: a writer inside one of this participant's
    // publishers counts as well.
    DDS_Boolean contains_entity(const DDS_InstanceHandle_t &a_handle) override;
    // Makes type_name usable in the create_topic calls. The name, not the plugin pointer, is what
    // later calls refer to, so one name must not stand for two different types within a
    // participant.
    DDS_ReturnCode_t register_type(const char *type_name, const PRESTypePlugin *type_plugin,
                                   void *registered_type_data) override;
    DDS_ReturnCode_t unregister_type(const char *type_name) override;
    // Gives access to the C participant without passing on ownership. Deleting that C object
    // directly would take away the memory this wrapper lives in and would bypass the cleanup steps
    // of deleteI.
    DDS_DomainParticipant *get_c_participantI() override { return c_participant_; }
    DDS_ReturnCode_t start_database_interactive_shellI() override;
    // Some policies are fixed once the participant is enabled; changing one of them then fails
    // with IMMUTABLE_POLICY. Set those before enabling, which is one use of the create calls that
    // leave the entity disabled.
    DDS_ReturnCode_t set_qos(const DDS_DomainParticipantQos &qos) override;
    DDS_ReturnCode_t set_qos_with_profile(const char *library_name, const char *profile_name) override;
    DDS_ReturnCode_t get_qos(DDS_DomainParticipantQos &qos) override;
    DDS_ReturnCode_t add_peer(const char *peer_desc_string) override;
    // The C record built for a listener keeps its raw pointer, so the listener must stay alive
    // until it is replaced or the participant is gone. Callbacks arrive on middleware threads, so
    // the object must cope with calls from there.
    DDS_ReturnCode_t set_listener(DDSDomainParticipantListener *listener, DDS_StatusMask mask) override;
    DDSDomainParticipantListener *get_listener() override;
    // In DDS a writer belongs to a publisher and a reader to a subscriber. The create_datawriter
    // and create_datareader calls below name neither, and the implicit pair fills that role;
    // deleteI removes it along with the participant.
    DDSPublisher *get_implicit_publisher() override;
    DDSSubscriber *get_implicit_subscriber() override;
    DDSDataWriter *create_datawriter(DDSTopic *topic, const DDS_DataWriterQos &qos,
                                     DDSDataWriterListener *listener, DDS_StatusMask mask) override;
    DDSDataWriter *create_datawriter_with_profile(DDSTopic *topic, const char *library_name,
                                                  const char *profile_name, DDSDataWriterListener *listener,
                                                  DDS_StatusMask mask) override;
    DDS_ReturnCode_t delete_datawriter(DDSDataWriter *writer) override;
    // Accepts any topic description, where create_datawriter demands a DDSTopic. That is what lets
    // a reader be created on a content-filtered topic, while writing to one is ruled out by the
    // type.
    DDSDataReader *create_datareader(DDSTopicDescription *topic, const DDS_DataReaderQos &qos,
                                     DDSDataReaderListener *listener, DDS_StatusMask mask) override;
    DDSDataReader *create_datareader_with_profile(DDSTopicDescription *topic, const char *library_name,
                                                  const char *profile_name, DDSDataReaderListener *listener,
                                                  DDS_StatusMask mask) override;
    DDS_ReturnCode_t delete_datareader(DDSDataReader *reader) override;

    // The topic of that name, made from the type when the participant has none yet; its DDSTopic.
    DDSTopic *check_and_create_topic_if_no_existI(const char *topic_name, const char *type_name);

    // Returns a reference into this object, so it is valid just as long as the participant. Copy
    // the policy if it is needed after deleteI.
    const DDS_UserObjectQosPolicy &get_user_object_settingsI() const { return user_object_; }

    // need_enable is set when the factory's entity-factory QoS asks for enabling; the participant
    // then still has to be enabled.
    static DDSDomainParticipant_impl *create_disabledI(
        DDSDomainParticipantFactory *factory, DDS_Boolean &need_enable, DDS_Boolean register_predefined_types,
        DDS_DomainId_t domain_id, const DDS_DomainParticipantQos &qos, DDSDomainParticipantListener *listener,
        DDS_StatusMask mask);
    // Lacks both need_enable and register_predefined_types, so those two matters are settled
    // inside instead of by the caller. Use create_disabledI when setup work must happen before the
    // participant is enabled.
    static DDSDomainParticipant_impl *createI(DDSDomainParticipantFactory *factory, DDS_DomainId_t domain_id,
                                              const DDS_DomainParticipantQos &qos,
                                              DDSDomainParticipantListener *listener, DDS_StatusMask mask);
    // Deletes the participant's implicit and built-in entities and registrations, then the C
    // participant; stops at the first failure.
    static DDS_ReturnCode_t deleteI(DDSDomainParticipant_impl *participant);

private:
    // Held by value and lent out by get_user_object_settingsI. The layout has to agree with the
    // area this wrapper was itself constructed in, so the settings must not be altered while the
    // participant exists.
    DDS_UserObjectQosPolicy user_object_;
    // A member by value, so it disappears together with the wrapper. A registration that points to
    // it has to be removed earlier, which fits the order in deleteI: registrations first, the C
    // participant and its memory last.
    DDSSqlFilter sql_filter_;
};

// The user-object settings every participant of the C++ API is made with: each kind's area holds
// that kind's implementation object.
void DDSDomainParticipant_impl_set_user_object_settingsI(DDS_UserObjectQosPolicy &settings);

// State consists of one C factory pointer and one callback table; participants are not tracked
// here, so questions about which ones exist go to the C factory.
class DDSDomainParticipantFactory_impl : public DDSDomainParticipantFactory {
public:
    // The finalize callbacks the C factory calls with each finalized entity's user-object area:
    // topic, content-filtered topic, flow controller, publisher, subscriber, data reader, data
    // writer, read condition.
    using FinalizeCallback = DDS_EntityOnDeleteHook;

    // The return type is the interface, not this class. A caller that needs the members declared
    // here has to downcast the result.
    DDSDomainParticipantFactory *get_implI() override { return this; }
    DDS_DomainParticipantFactory *get_c_factoryI() override { return c_factory_; }
    DDS_ReturnCode_t set_default_participant_qos(const DDS_DomainParticipantQos &qos) override;
    DDS_ReturnCode_t set_default_participant_qos_with_profile(const char *library_name,
                                                              const char *profile_name) override;
    DDS_ReturnCode_t get_default_participant_qos(DDS_DomainParticipantQos &qos) override;
    DDS_ReturnCode_t set_default_library(const char *library_name) override;
    const char *get_default_library() override;
    DDS_ReturnCode_t set_default_profile(const char *library_name, const char *profile_name) override;
    const char *get_default_profile() override;
    const char *get_default_profile_library() override;
    // Reads a profile into the caller's structure and leaves the defaults alone, unlike
    // set_default_participant_qos_with_profile. Check the return code before using qos, as a
    // profile that cannot be found leaves nothing meaningful to apply.
    DDS_ReturnCode_t get_participant_qos_from_profile(DDS_DomainParticipantQos &qos, const char *library_name,
                                                      const char *profile_name) override;
    DDS_ReturnCode_t get_publisher_qos_from_profile(DDS_PublisherQos &qos, const char *library_name,
                                                    const char *profile_name) override;
    DDS_ReturnCode_t get_subscriber_qos_from_profile(DDS_SubscriberQos &qos, const char *library_name,
                                                     const char *profile_name) override;
    DDS_ReturnCode_t get_datawriter_qos_from_profile(DDS_DataWriterQos &qos, const char *library_name,
                                                     const char *profile_name) override;
    DDS_ReturnCode_t get_datawriter_qos_from_profile(DDS_DataWriterQos &qos, const char *library_name,
                                                     const char *profile_name,
                                                     const char *topic_name) override;
    DDS_ReturnCode_t get_datareader_qos_from_profile(DDS_DataReaderQos &qos, const char *library_name,
                                                     const char *profile_name) override;
    DDS_ReturnCode_t get_datareader_qos_from_profile(DDS_DataReaderQos &qos, const char *library_name,
                                                     const char *profile_name,
                                                     const char *topic_name) override;
    DDS_ReturnCode_t get_topic_qos_from_profile(DDS_TopicQos &qos, const char *library_name,
                                                const char *profile_name) override;
    DDS_ReturnCode_t get_topic_qos_from_profile(DDS_TopicQos &qos, const char *library_name,
                                                const char *profile_name, const char *topic_name) override;
    DDS_ReturnCode_t get_qos_profile_libraries(DDS_StringSeq &library_names) override;
    DDS_ReturnCode_t get_qos_profiles(DDS_StringSeq &profile_names, const char *library_name) override;
    DDS_ReturnCode_t get_type_libraries(DDS_StringSeq &library_names) override;
    const DDS_TypeCode *get_typecode_from_type_library(const char *library_name,
                                                       const char *type_name) override;
    DDSDomainParticipant *create_participant(DDS_DomainId_t domain_id, const DDS_DomainParticipantQos &qos,
                                             DDSDomainParticipantListener *listener,
                                             DDS_StatusMask mask) override;
    DDSDomainParticipant *create_participant_with_profile(DDS_DomainId_t domain_id, const char *library_name,
                                                          const char *profile_name,
                                                          DDSDomainParticipantListener *listener,
                                                          DDS_StatusMask mask) override;
    // DDS refuses this while the participant still contains entities the application created, so
    // delete_contained_entities normally comes first. After success the wrapper's memory is gone
    // too.
    DDS_ReturnCode_t delete_participant(DDSDomainParticipant *participant) override;
    // The domain does not identify a participant uniquely. When several exist in one domain, DDS
    // leaves open which is returned; null means there is none.
    DDSDomainParticipant *lookup_participant(DDS_DomainId_t domain_id) override;
    // The entity-factory policy set here decides whether create_disabledI sets need_enable, so a
    // change affects participants made afterwards, not existing ones.
    DDS_ReturnCode_t set_qos(const DDS_DomainParticipantFactoryQos &qos) override;
    DDS_ReturnCode_t get_qos(DDS_DomainParticipantFactoryQos &qos) override;
    DDS_ReturnCode_t load_profiles() override;
    DDS_ReturnCode_t reload_profiles() override;
    DDS_ReturnCode_t unload_profiles() override;
    DDS_ReturnCode_t unregister_thread() override;

    // Takes the same inputs as create_disabledI, but domain_id comes before need_enable here and
    // after register_predefined_types there. Keep this in mind when forwarding arguments from one
    // to the other.
    virtual DDSDomainParticipant *create_participant_disabled(
        DDS_DomainId_t domain_id, DDS_Boolean &need_enable, DDS_Boolean register_predefined_types,
        const DDS_DomainParticipantQos &qos, DDSDomainParticipantListener *listener, DDS_StatusMask mask);
    virtual DDSDomainParticipant *create_participant_disabled_with_profile(
        DDS_DomainId_t domain_id, DDS_Boolean &need_enable, DDS_Boolean register_predefined_types,
        const char *library_name, const char *profile_name, DDSDomainParticipantListener *listener,
        DDS_StatusMask mask);
    // Exposes the table itself, not a copy: the result points at element 0, is writable, and
    // carries no length. Valid indexes are 0 to 7, and the pointer dies with the factory.
    virtual FinalizeCallback *get_internal_recordI() { return finalize_callbacks_; }
    // need_enable is a pointer here, while the other create calls take a reference, so this
    // signature can also express that no answer is wanted. method_name is supplied by the caller,
    // which lets several entry points share this one and still be told apart.
    virtual DDSDomainParticipant *create_participant_with_profileI(
        DDS_DomainId_t domain_id, DDS_Boolean *need_enable, DDS_Boolean register_predefined_types,
        const char *library_name, const char *profile_name, DDSDomainParticipantListener *listener,
        DDS_StatusMask mask, bool enabled, const char *method_name);

    // The constructor is private, so outside code obtains a factory here and pairs it with
    // deleteI, whose result must be checked: on refusal the factory is still alive and in use.
    static DDSDomainParticipantFactory_impl *createI(DDS_DomainParticipantFactory *c_factory);
    // PRECONDITION_NOT_MET while the C factory still has participants; nothing is freed then.
    static DDS_ReturnCode_t deleteI(DDSDomainParticipantFactory_impl *factory);

private:
    explicit DDSDomainParticipantFactory_impl(DDS_DomainParticipantFactory *c_factory);

    DDS_DomainParticipantFactory *c_factory_;
    // Indexed by entity kind in the order given at FinalizeCallback: topic is 0, publisher 3, data
    // writer 6, read condition 7. The size, that order and the code that reads the table must
    // change together, or an area would be finalized as the wrong kind.
    FinalizeCallback finalize_callbacks_[8];
};
