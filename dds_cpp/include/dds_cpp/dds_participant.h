/*
 * Declares the interfaces through which an application starts, configures and ends its use of DDS.
 * Control begins at the factory singleton, which creates participants; a participant then creates
 * topics, publishers, subscribers and flow controllers and takes them back through the matching
 * delete calls. Create and lookup calls return a pointer, while calls returning DDS_ReturnCode_t
 * hand data back through reference parameters. Teardown runs in the opposite order: contained
 * entities, then the participant, then finalize_instance. Transport properties are reached through
 * a participant, whereas the logger and version objects stand apart from it.
 */
#pragma once
// The domain participant, the participant factory singleton, and the transport-support, logger and
// version singletons of the C++ API.

#include "dds_c/dds_basic.h"
#include "dds_c/dds_builtin_participant.h"
#include "dds_c/dds_builtin_publication.h"
#include "dds_c/dds_builtin_subscription.h"
#include "dds_c/dds_builtin_topic.h"
#include "dds_c/dds_config.h"
#include "dds_c/dds_content_filter.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_flow_controller.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_registry.h"
#include "dds_c/dds_status.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/dds_transport_support.h"
#include "dds_c/dds_typecode.h"
#include "dds_c/dds_writer_qos.h"
#include "dds_cpp/dds_entity.h"
#include "dds_cpp/dds_flow_controller.h"
#include "dds_cpp/dds_listener.h"
#include "dds_cpp/dds_publication.h"
#include "dds_cpp/dds_sequences.h"
#include "dds_cpp/dds_subscription.h"
#include "dds_cpp/dds_topic.h"

// Named only through a pointer in register_type, so the incomplete type is enough here.
struct PRESTypePlugin;
// The participant and factory interfaces name each other, so one of them has to be declared ahead
// of its definition.
class DDSDomainParticipantFactory;

// An implementation that also derives from DDSEntity_impl gets two separate DDSEntity parts. It
// needs DDS_CPP_ENTITY_IMPL_FORWARDS, or the entity methods inherited through this interface stay
// pure.
class DDSDomainParticipant : public DDSEntity {
public:
    virtual DDSDomainParticipantFactory *get_participant_factoryI() = 0;
    // Fills the caller's structure with the current default. Editing that structure changes
    // nothing until it is passed to set_default_datawriter_qos or to a create call.
    virtual DDS_ReturnCode_t get_default_datawriter_qos(DDS_DataWriterQos &qos) = 0;
    // Topic names matter for reading only: the setters below take no topic name, so a default
    // cannot be set for one topic through this interface.
    virtual DDS_ReturnCode_t get_default_datawriter_qos_w_topic_name(DDS_DataWriterQos &qos,
                                                                     const char *topic_name) = 0;
    // Applies to writers created later with the default QoS. Writers that already exist keep the
    // QoS they have.
    virtual DDS_ReturnCode_t set_default_datawriter_qos(const DDS_DataWriterQos &qos) = 0;
    virtual DDS_ReturnCode_t set_default_datawriter_qos_with_profile(const char *library_name,
                                                                     const char *profile_name) = 0;
    virtual DDS_ReturnCode_t get_default_datareader_qos(DDS_DataReaderQos &qos) = 0;
    virtual DDS_ReturnCode_t get_default_datareader_qos_w_topic_name(DDS_DataReaderQos &qos,
                                                                     const char *topic_name) = 0;
    virtual DDS_ReturnCode_t set_default_datareader_qos(const DDS_DataReaderQos &qos) = 0;
    virtual DDS_ReturnCode_t set_default_datareader_qos_with_profile(const char *library_name,
                                                                     const char *profile_name) = 0;
    virtual DDS_ReturnCode_t get_default_flowcontroller_property(DDS_FlowControllerProperty_t &property) = 0;
    virtual DDS_ReturnCode_t set_default_flowcontroller_property(
        const DDS_FlowControllerProperty_t &property) = 0;
    // filter_name is the key for everything that follows: create_contentfilteredtopic_with_filter,
    // lookup_contentfilter and unregister_contentfilter all refer to the filter by this name.
    virtual DDS_ReturnCode_t register_contentfilter(const char *filter_name, DDSContentFilter *filter) = 0;
    // Returns the C filter type, not the DDSContentFilter pointer that register_contentfilter
    // took, so the two cannot be used interchangeably.
    virtual DDS_ContentFilter *lookup_contentfilter(const char *filter_name) = 0;
    virtual DDS_ReturnCode_t unregister_contentfilter(const char *filter_name) = 0;
    virtual const char *get_default_library() = 0;
    virtual const char *get_default_profile() = 0;
    virtual const char *get_default_profile_library() = 0;
    virtual DDS_ReturnCode_t set_default_library(const char *library_name) = 0;
    virtual DDS_ReturnCode_t set_default_profile(const char *library_name, const char *profile_name) = 0;
    virtual DDS_ReturnCode_t get_default_topic_qos(DDS_TopicQos &qos) = 0;
    virtual DDS_ReturnCode_t get_default_topic_qos_w_topic_name(DDS_TopicQos &qos,
                                                                const char *topic_name) = 0;
    virtual DDS_ReturnCode_t set_default_topic_qos(const DDS_TopicQos &qos) = 0;
    virtual DDS_ReturnCode_t set_default_topic_qos_with_profile(const char *library_name,
                                                                const char *profile_name) = 0;
    virtual DDS_ReturnCode_t get_default_publisher_qos(DDS_PublisherQos &qos) = 0;
    virtual DDS_ReturnCode_t set_default_publisher_qos(const DDS_PublisherQos &qos) = 0;
    virtual DDS_ReturnCode_t set_default_publisher_qos_with_profile(const char *library_name,
                                                                    const char *profile_name) = 0;
    virtual DDS_ReturnCode_t get_default_subscriber_qos(DDS_SubscriberQos &qos) = 0;
    virtual DDS_ReturnCode_t set_default_subscriber_qos(const DDS_SubscriberQos &qos) = 0;
    virtual DDS_ReturnCode_t set_default_subscriber_qos_with_profile(const char *library_name,
                                                                     const char *profile_name) = 0;
    // Returns null on failure, so check the result before use. The mask selects the statuses for
    // which the listener is called; with a null listener there is no object to call.
    virtual DDSPublisher *create_publisher(const DDS_PublisherQos &qos, DDSPublisherListener *listener,
                                           DDS_StatusMask mask) = 0;
    virtual DDSPublisher *create_publisher_with_profile(const char *library_name, const char *profile_name,
                                                        DDSPublisherListener *listener,
                                                        DDS_StatusMask mask) = 0;
    // The publisher must come from this participant and have no writers left; otherwise DDS
    // answers PRECONDITION_NOT_MET and the publisher stays.
    virtual DDS_ReturnCode_t delete_publisher(DDSPublisher *publisher) = 0;
    virtual DDSSubscriber *create_subscriber(const DDS_SubscriberQos &qos, DDSSubscriberListener *listener,
                                             DDS_StatusMask mask) = 0;
    virtual DDSSubscriber *create_subscriber_with_profile(const char *library_name, const char *profile_name,
                                                          DDSSubscriberListener *listener,
                                                          DDS_StatusMask mask) = 0;
    // The same rule as for publishers: delete the subscriber's readers first, and call this on the
    // participant that created it.
    virtual DDS_ReturnCode_t delete_subscriber(DDSSubscriber *subscriber) = 0;
    virtual DDS_ReturnCode_t get_publishers(DDSPublisherSeq &publishers) = 0;
    virtual DDS_ReturnCode_t get_subscribers(DDSSubscriberSeq &subscribers) = 0;
    // type_name must already be registered with this participant, so register_type comes first. It
    // is the registered name that is matched here, which need not equal the name of the C++ type.
    virtual DDSTopic *create_topic(const char *topic_name, const char *type_name, const DDS_TopicQos &qos,
                                   DDSTopicListener *listener, DDS_StatusMask mask) = 0;
    virtual DDSTopic *create_topic_with_profile(const char *topic_name, const char *type_name,
                                                const char *library_name, const char *profile_name,
                                                DDSTopicListener *listener, DDS_StatusMask mask) = 0;
    // Refused while a reader, a writer or a content-filtered topic still uses the topic, so delete
    // those beforehand.
    virtual DDS_ReturnCode_t delete_topic(DDSTopic *topic) = 0;
    // Parameters fill the numbered places in the expression, counted from zero. With the
    // expression "x > %0" and the single parameter "5", a reader on this topic receives only
    // samples whose x is above 5.
    virtual DDSContentFilteredTopic *create_contentfilteredtopic(
        const char *name, DDSTopic *related_topic, const char *filter_expression,
        const DDS_StringSeq &expression_parameters) = 0;
    // Differs from the call above in naming the filter that interprets the expression. A filter of
    // the application's own must be registered before this call.
    virtual DDSContentFilteredTopic *create_contentfilteredtopic_with_filter(
        const char *name, DDSTopic *related_topic, const char *filter_expression,
        const DDS_StringSeq &expression_parameters, const char *filter_name) = 0;
    // Readers on the filtered topic have to go first, and the filtered topic has to go before its
    // related topic.
    virtual DDS_ReturnCode_t delete_contentfilteredtopic(DDSContentFilteredTopic *topic) = 0;
    virtual DDSMultiTopic *create_multitopic(const char *name, const char *type_name,
                                             const char *subscription_expression,
                                             const DDS_StringSeq &expression_parameters) = 0;
    virtual DDS_ReturnCode_t delete_multitopic(DDSMultiTopic *topic) = 0;
    // Can block the calling thread until the topic is known or the timeout expires, and then
    // returns null. Each successful find needs its own delete_topic: one create_topic and one
    // find_topic of the same topic take two deletes.
    virtual DDSTopic *find_topic(const char *topic_name, const DDS_Duration_t &timeout) = 0;
    // Looks only at what this participant already has and does not wait. Unlike find_topic, the
    // result calls for no extra delete.
    virtual DDSTopicDescription *lookup_topicdescription(const char *topic_name) = 0;
    virtual DDSFlowController *create_flowcontroller(const char *name,
                                                     const DDS_FlowControllerProperty_t &property) = 0;
    virtual DDS_ReturnCode_t delete_flowcontroller(DDSFlowController *flow_controller) = 0;
    // Finds a controller by the name given to create_flowcontroller, so that name is what ties the
    // two calls together.
    virtual DDSFlowController *lookup_flowcontroller(const char *name) = 0;
    // Gives access to the readers of the built-in topics. It belongs to the participant, so the
    // application does not delete it.
    virtual DDSSubscriber *get_builtin_subscriber() = 0;
    // Ignoring cannot be taken back: DDS has no call to undo it for the life of this participant.
    // That holds for the three ignore calls that follow as well.
    virtual DDS_ReturnCode_t ignore_participant(const DDS_InstanceHandle_t &handle) = 0;
    virtual DDS_ReturnCode_t ignore_topic(const DDS_InstanceHandle_t &handle) = 0;
    virtual DDS_ReturnCode_t ignore_publication(const DDS_InstanceHandle_t &handle) = 0;
    virtual DDS_ReturnCode_t ignore_subscription(const DDS_InstanceHandle_t &handle) = 0;
    virtual DDS_DomainId_t get_domain_id() = 0;
    virtual DDS_ReturnCode_t get_current_time(DDS_Time_t &current_time) = 0;
    // Matters for writers whose liveliness is manual by participant. Writing data also counts as a
    // sign of life, so the call is needed when such a participant has nothing to write.
    virtual DDS_ReturnCode_t assert_liveliness() = 0;
    // Works through nested entities too, such as the writers inside a publisher. After success
    // every pointer to them is dead, and the participant itself can be deleted; if something
    // cannot be deleted the result is PRECONDITION_NOT_MET.
    virtual DDS_ReturnCode_t delete_contained_entities() = 0;
    virtual DDS_ReturnCode_t get_discovered_participants(DDS_InstanceHandleSeq &participant_handles) = 0;
    // Takes a handle from get_discovered_participants. The remote participant may have left
    // between the two calls, so a failure here is a normal case to handle.
    virtual DDS_ReturnCode_t get_discovered_participant_data(
        DDS_ParticipantBuiltinTopicData &participant_data,
        const DDS_InstanceHandle_t &participant_handle) = 0;
    virtual DDS_ReturnCode_t get_discovered_topics(DDS_InstanceHandleSeq &topic_handles) = 0;
    virtual DDS_ReturnCode_t get_discovered_topic_data(DDS_TopicBuiltinTopicData &topic_data,
                                                       const DDS_InstanceHandle_t &topic_handle) = 0;
    virtual DDS_ReturnCode_t get_publications(DDS_InstanceHandleSeq &publication_handles,
                                              DDS_Boolean include_contained_entities) = 0;
    virtual DDS_ReturnCode_t get_publication_data(DDS_PublicationBuiltinTopicData &publication_data,
                                                  const DDS_InstanceHandle_t &publication_handle) = 0;
    virtual DDS_ReturnCode_t get_subscriptions(DDS_InstanceHandleSeq &subscription_handles,
                                               DDS_Boolean include_contained_entities) = 0;
    virtual DDS_ReturnCode_t get_subscription_data(DDS_SubscriptionBuiltinTopicData &subscription_data,
                                                   const DDS_InstanceHandle_t &subscription_handle) = 0;
    // Searches nested entities as well as direct children, so a writer's handle is found although
    // its publisher lies in between.
    virtual DDS_Boolean contains_entity(const DDS_InstanceHandle_t &a_handle) = 0;
    // Has to precede create_topic for the same type_name. The plugin and the registered data
    // arrive as bare pointers, without any transfer of ownership in the signature.
    virtual DDS_ReturnCode_t register_type(const char *type_name, const PRESTypePlugin *type_plugin,
                                           void *registered_type_data) = 0;
    virtual DDS_ReturnCode_t unregister_type(const char *type_name) = 0;
    virtual DDS_DomainParticipant *get_c_participantI() = 0;
    virtual DDS_ReturnCode_t start_database_interactive_shellI() = 0;
    // Some policies are fixed once the participant is enabled, and changing one then fails with
    // IMMUTABLE_POLICY. Start from get_qos and alter only what is needed.
    virtual DDS_ReturnCode_t set_qos(const DDS_DomainParticipantQos &qos) = 0;
    virtual DDS_ReturnCode_t set_qos_with_profile(const char *library_name, const char *profile_name) = 0;
    virtual DDS_ReturnCode_t get_qos(DDS_DomainParticipantQos &qos) = 0;
    virtual DDS_ReturnCode_t add_peer(const char *peer_desc_string) = 0;
    // There is one listener per participant, so this replaces the earlier one, and null removes
    // it. The participant's listener comes last in line, after those of the reader or writer and
    // of its subscriber or publisher. Keep the object alive while it is installed.
    virtual DDS_ReturnCode_t set_listener(DDSDomainParticipantListener *listener, DDS_StatusMask mask) = 0;
    virtual DDSDomainParticipantListener *get_listener() = 0;
    virtual DDSPublisher *get_implicit_publisher() = 0;
    virtual DDSSubscriber *get_implicit_subscriber() = 0;
    // A DDS writer has to belong to a publisher, and this call names none; the implicit publisher
    // fills that role.
    virtual DDSDataWriter *create_datawriter(DDSTopic *topic, const DDS_DataWriterQos &qos,
                                             DDSDataWriterListener *listener, DDS_StatusMask mask) = 0;
    virtual DDSDataWriter *create_datawriter_with_profile(DDSTopic *topic, const char *library_name,
                                                          const char *profile_name,
                                                          DDSDataWriterListener *listener,
                                                          DDS_StatusMask mask) = 0;
    virtual DDS_ReturnCode_t delete_datawriter(DDSDataWriter *writer) = 0;
    // Takes a DDSTopicDescription where create_datawriter takes a DDSTopic, so a reader can also
    // be made on a content-filtered topic, which a writer cannot use.
    virtual DDSDataReader *create_datareader(DDSTopicDescription *topic, const DDS_DataReaderQos &qos,
                                             DDSDataReaderListener *listener, DDS_StatusMask mask) = 0;
    virtual DDSDataReader *create_datareader_with_profile(DDSTopicDescription *topic,
                                                          const char *library_name, const char *profile_name,
                                                          DDSDataReaderListener *listener,
                                                          DDS_StatusMask mask) = 0;
    virtual DDS_ReturnCode_t delete_datareader(DDSDataReader *reader) = 0;

protected:
    // Both pointers start null and the interface has no setter for them, so an implementation must
    // fill them before its accessors can give out anything useful.
    DDSDomainParticipantFactory *factory_ = nullptr;
    DDS_DomainParticipant *c_participant_ = nullptr;
};

// The static calls manage the single factory object, and the virtual ones are its interface. Since
// every operation is pure, the object behind the pointer is always a derived implementation.
class DDSDomainParticipantFactory {
public:
    // The process-wide factory, made on first call; null when it cannot be made.
    static DDSDomainParticipantFactory *get_instance();
    // OK with no factory; PRECONDITION_NOT_MET while participants exist (the factory stays).
    static DDS_ReturnCode_t finalize_instance();
    static DDSDomainParticipantFactory *create_instanceI(const char *version_string);
    // Acts on the factory it is given, whereas finalize_instance takes no argument. After a
    // successful finalize, pointers obtained earlier from get_instance must not be used again.
    static DDS_ReturnCode_t delete_instanceI(DDSDomainParticipantFactory *factory);

    virtual DDSDomainParticipantFactory *get_implI() = 0;
    virtual DDS_DomainParticipantFactory *get_c_factoryI() = 0;
    virtual DDS_ReturnCode_t set_default_participant_qos(const DDS_DomainParticipantQos &qos) = 0;
    virtual DDS_ReturnCode_t set_default_participant_qos_with_profile(const char *library_name,
                                                                      const char *profile_name) = 0;
    virtual DDS_ReturnCode_t get_default_participant_qos(DDS_DomainParticipantQos &qos) = 0;
    virtual DDS_ReturnCode_t set_default_library(const char *library_name) = 0;
    virtual const char *get_default_library() = 0;
    virtual DDS_ReturnCode_t set_default_profile(const char *library_name, const char *profile_name) = 0;
    virtual const char *get_default_profile() = 0;
    virtual const char *get_default_profile_library() = 0;
    // Only fills qos from the named profile; it neither creates an entity nor changes a default.
    // The caller can adjust the result and pass it to create_participant.
    virtual DDS_ReturnCode_t get_participant_qos_from_profile(DDS_DomainParticipantQos &qos,
                                                              const char *library_name,
                                                              const char *profile_name) = 0;
    virtual DDS_ReturnCode_t get_publisher_qos_from_profile(DDS_PublisherQos &qos, const char *library_name,
                                                            const char *profile_name) = 0;
    virtual DDS_ReturnCode_t get_subscriber_qos_from_profile(DDS_SubscriberQos &qos, const char *library_name,
                                                             const char *profile_name) = 0;
    virtual DDS_ReturnCode_t get_datawriter_qos_from_profile(DDS_DataWriterQos &qos, const char *library_name,
                                                             const char *profile_name) = 0;
    // Overloads the three-argument form above. An implementation that overrides only one of the
    // two hides the other from callers using the derived type, so override both.
    virtual DDS_ReturnCode_t get_datawriter_qos_from_profile(DDS_DataWriterQos &qos, const char *library_name,
                                                             const char *profile_name,
                                                             const char *topic_name) = 0;
    virtual DDS_ReturnCode_t get_datareader_qos_from_profile(DDS_DataReaderQos &qos, const char *library_name,
                                                             const char *profile_name) = 0;
    virtual DDS_ReturnCode_t get_datareader_qos_from_profile(DDS_DataReaderQos &qos, const char *library_name,
                                                             const char *profile_name,
                                                             const char *topic_name) = 0;
    virtual DDS_ReturnCode_t get_topic_qos_from_profile(DDS_TopicQos &qos, const char *library_name,
                                                        const char *profile_name) = 0;
    virtual DDS_ReturnCode_t get_topic_qos_from_profile(DDS_TopicQos &qos, const char *library_name,
                                                        const char *profile_name, const char *topic_name) = 0;
    virtual DDS_ReturnCode_t get_qos_profile_libraries(DDS_StringSeq &library_names) = 0;
    virtual DDS_ReturnCode_t get_qos_profiles(DDS_StringSeq &profile_names, const char *library_name) = 0;
    virtual DDS_ReturnCode_t get_type_libraries(DDS_StringSeq &library_names) = 0;
    // The type code is handed out as const, so callers may read it but not change it.
    virtual const DDS_TypeCode *get_typecode_from_type_library(const char *library_name,
                                                               const char *type_name) = 0;
    // qos may be DDS_PARTICIPANT_QOS_DEFAULT_RECORD, which stands for the factory's default QoS.
    virtual DDSDomainParticipant *create_participant(DDS_DomainId_t domain_id,
                                                     const DDS_DomainParticipantQos &qos,
                                                     DDSDomainParticipantListener *listener,
                                                     DDS_StatusMask mask) = 0;
    // Takes the profile by name in place of a QoS structure. Reading the profile with
    // get_participant_qos_from_profile first is the way to change single values before creation.
    virtual DDSDomainParticipant *create_participant_with_profile(DDS_DomainId_t domain_id,
                                                                  const char *library_name,
                                                                  const char *profile_name,
                                                                  DDSDomainParticipantListener *listener,
                                                                  DDS_StatusMask mask) = 0;
    // Fails with PRECONDITION_NOT_MET while the participant still contains entities, so call
    // delete_contained_entities or the single delete calls first.
    virtual DDS_ReturnCode_t delete_participant(DDSDomainParticipant *participant) = 0;
    // Returns null if this process has no participant in the domain. If there are several, which
    // one comes back is not defined.
    virtual DDSDomainParticipant *lookup_participant(DDS_DomainId_t domain_id) = 0;
    // The factory's entity policy decides whether new participants start enabled. With automatic
    // enabling switched off, the application must call enable() on each participant itself.
    virtual DDS_ReturnCode_t set_qos(const DDS_DomainParticipantFactoryQos &qos) = 0;
    virtual DDS_ReturnCode_t get_qos(DDS_DomainParticipantFactoryQos &qos) = 0;
    virtual DDS_ReturnCode_t load_profiles() = 0;
    virtual DDS_ReturnCode_t reload_profiles() = 0;
    virtual DDS_ReturnCode_t unload_profiles() = 0;
    virtual DDS_ReturnCode_t unregister_thread() = 0;
    virtual ~DDSDomainParticipantFactory() = default;
};

// Reading and changing the properties of a participant's built-in transports.
class VORNTransportSupport {
public:
    // The kind selects which built-in transport's property is filled in. To change one value, read
    // the property here, edit it and pass the whole structure to set_builtin_transport_property.
    static DDS_ReturnCode_t get_builtin_transport_property(
        DDSDomainParticipant *participant_in, DDS_TransportBuiltinKind builtin_transport_kind_in,
        VORN_Transport_Property &builtin_transport_property_inout);
    // Takes the complete property, not a difference, so fields the caller did not fill in are
    // passed along as they are.
    static DDS_ReturnCode_t set_builtin_transport_property(
        DDSDomainParticipant *participant_in, DDS_TransportBuiltinKind builtin_transport_kind_in,
        const VORN_Transport_Property &builtin_transport_property_in);
};

// The logger singleton over the C logger; lives until the process ends.
class VORNConfigLogger {
public:
    // The only way to obtain a logger object, since the constructor is private. Callers share the
    // result and must not delete it.
    static VORNConfigLogger *get_instance();
    void set_verbosity(VORN_Config_LogVerbosity verbosity);
    virtual ~VORNConfigLogger() = default;

private:
    explicit VORNConfigLogger(VORN_Config_Logger *c_logger) : c_logger_(c_logger) {}
    // Held, not owned: the defaulted destructor leaves the C logger untouched.
    VORN_Config_Logger *c_logger_;
};

// The version singleton: the C++ API's version and the version string built once from the C
// API's string and the C++ API's.
class VORNConfigVersion {
public:
    static VORNConfigVersion *get_instance();
    const VORN_Config_LibraryVersion_t &get_cpp_api_version() const { return cpp_api_version_; }
    // Unlike the C++ API version, which is a member, these three have no field in this class and
    // are defined out of line. They return references, so copy the value if it is to be kept
    // separately.
    const VORN_Config_LibraryVersion_t &get_c_api_version() const;
    const VORN_Config_LibraryVersion_t &get_core_version() const;
    const DDS_ProductVersion_t &get_product_version() const;
    // Points into this object, so the text is not the caller's to free.
    const char *get_version_string() const { return version_string_; }
    virtual ~VORNConfigVersion();

private:
    VORNConfigVersion();
    // Must have run before get_version_string is used, because that getter returns the buffer as
    // it stands and does not build it on demand.
    void build_version_string();

    VORN_Config_LibraryVersion_t cpp_api_version_;
    // Room for 95 characters and the terminating zero. Anything that makes the text longer, such
    // as an extra version part, needs a larger array here.
    char version_string_[96];
};
