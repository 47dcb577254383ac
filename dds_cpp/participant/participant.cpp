// The participant operations that forward one to one to the C participant.

#include "dds_c/dds_content_filter.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_cpp/listener/listener_forwarding.h"
#include "dds_cpp/participant/participant_impl.h"

// Wraps one C participant: nearly every operation passes c_participant_ and its arguments to a C
// function and returns the result unchanged. References become addresses, while strings and other
// pointers go through as they came, with no checks or locks in this layer. The exceptions are
// start_database_interactive_shellI, which does not reach the C layer, and the listener pair,
// which converts between a C++ listener and a C record. The constructor creates no C participant;
// it keeps the handle it is given, and the other methods depend on that handle staying valid.
DDSDomainParticipant_impl::DDSDomainParticipant_impl(DDSDomainParticipantFactory *factory,
                                                     DDS_DomainParticipant *c_participant,
                                                     const DDS_UserObjectQosPolicy &user_object)
    : DDSEntity_impl(DDS_DomainParticipant_as_entity(c_participant)), user_object_(user_object) {
    factory_ = factory;
    c_participant_ = c_participant;
}

// The caller supplies the QoS object and the C call writes into it through its address. The return
// code has to be checked before the contents are used, since nothing here resets them on failure.
DDS_ReturnCode_t DDSDomainParticipant_impl::get_default_datawriter_qos(DDS_DataWriterQos &qos) {
    return DDS_DomainParticipant_get_default_datawriter_qos(c_participant_, &qos);
}

// topic_name is not tested here, so a null or unknown name gets whatever answer the C layer gives.
// Note the order: the QoS to fill comes before the name.
DDS_ReturnCode_t DDSDomainParticipant_impl::get_default_datawriter_qos_w_topic_name(DDS_DataWriterQos &qos,
                                                                                    const char *topic_name) {
    return DDS_DomainParticipant_get_default_datawriter_qos_w_topic_name(c_participant_, &qos, topic_name);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::set_default_datawriter_qos(const DDS_DataWriterQos &qos) {
    return DDS_DomainParticipant_set_default_datawriter_qos(c_participant_, &qos);
}

// Library first, then profile, as in the other operations with a profile. Both are plain strings,
// so swapping them would compile and name the wrong profile.
DDS_ReturnCode_t DDSDomainParticipant_impl::set_default_datawriter_qos_with_profile(
    const char *library_name, const char *profile_name) {
    return DDS_DomainParticipant_set_default_datawriter_qos_with_profile(c_participant_, library_name,
                                                                         profile_name);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::get_default_datareader_qos(DDS_DataReaderQos &qos) {
    return DDS_DomainParticipant_get_default_datareader_qos(c_participant_, &qos);
}

// Reader counterpart of the writer lookup by topic name, with the same argument order; the QoS
// type is what tells the two apart at compile time.
DDS_ReturnCode_t DDSDomainParticipant_impl::get_default_datareader_qos_w_topic_name(DDS_DataReaderQos &qos,
                                                                                    const char *topic_name) {
    return DDS_DomainParticipant_get_default_datareader_qos_w_topic_name(c_participant_, &qos, topic_name);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::set_default_datareader_qos(const DDS_DataReaderQos &qos) {
    return DDS_DomainParticipant_set_default_datareader_qos(c_participant_, &qos);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::set_default_datareader_qos_with_profile(
    const char *library_name, const char *profile_name) {
    return DDS_DomainParticipant_set_default_datareader_qos_with_profile(c_participant_, library_name,
                                                                         profile_name);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::get_default_flowcontroller_property(
    DDS_FlowControllerProperty_t &property) {
    return DDS_DomainParticipant_get_default_flowcontroller_property(c_participant_, &property);
}

// The property is passed by address for the duration of the call, so this layer keeps no copy that
// could drift from the C participant's default.
DDS_ReturnCode_t DDSDomainParticipant_impl::set_default_flowcontroller_property(
    const DDS_FlowControllerProperty_t &property) {
    return DDS_DomainParticipant_set_default_flowcontroller_property(c_participant_, &property);
}

// The result is the C filter structure itself, not a C++ wrapper. It is returned as the C layer
// gives it, so a caller must be ready for null when no filter has that name.
DDS_ContentFilter *DDSDomainParticipant_impl::lookup_contentfilter(const char *filter_name) {
    return DDS_DomainParticipant_lookup_contentfilter(c_participant_, filter_name);
}

// Filters are identified by name alone here; a pointer obtained from lookup_contentfilter plays no
// part in removing one.
DDS_ReturnCode_t DDSDomainParticipant_impl::unregister_contentfilter(const char *filter_name) {
    return DDS_DomainParticipant_unregister_contentfilter(c_participant_, filter_name);
}

// The string belongs to the C layer and is not copied here, so a caller that wants to keep it past
// a change of the default should make its own copy.
const char *DDSDomainParticipant_impl::get_default_library() {
    return DDS_DomainParticipant_get_default_library(c_participant_);
}

const char *DDSDomainParticipant_impl::get_default_profile() {
    return DDS_DomainParticipant_get_default_profile(c_participant_);
}

// A default profile is set as a library and profile pair, but read back through two calls:
// get_default_profile for the profile and this one for its library. The two reads are not one
// atomic step, so a change between them can give a mixed pair.
const char *DDSDomainParticipant_impl::get_default_profile_library() {
    return DDS_DomainParticipant_get_default_profile_library(c_participant_);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::set_default_library(const char *library_name) {
    return DDS_DomainParticipant_set_default_library(c_participant_, library_name);
}

// Unlike set_default_library, this takes both names, library first.
DDS_ReturnCode_t DDSDomainParticipant_impl::set_default_profile(const char *library_name,
                                                                const char *profile_name) {
    return DDS_DomainParticipant_set_default_profile(c_participant_, library_name, profile_name);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::get_default_topic_qos(DDS_TopicQos &qos) {
    return DDS_DomainParticipant_get_default_topic_qos(c_participant_, &qos);
}

// Topics, like writers and readers, have a lookup by topic name; the publisher and subscriber
// defaults below have none.
DDS_ReturnCode_t DDSDomainParticipant_impl::get_default_topic_qos_w_topic_name(DDS_TopicQos &qos,
                                                                               const char *topic_name) {
    return DDS_DomainParticipant_get_default_topic_qos_w_topic_name(c_participant_, &qos, topic_name);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::set_default_topic_qos(const DDS_TopicQos &qos) {
    return DDS_DomainParticipant_set_default_topic_qos(c_participant_, &qos);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::set_default_topic_qos_with_profile(const char *library_name,
                                                                               const char *profile_name) {
    return DDS_DomainParticipant_set_default_topic_qos_with_profile(c_participant_, library_name,
                                                                    profile_name);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::get_default_publisher_qos(DDS_PublisherQos &qos) {
    return DDS_DomainParticipant_get_default_publisher_qos(c_participant_, &qos);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::set_default_publisher_qos(const DDS_PublisherQos &qos) {
    return DDS_DomainParticipant_set_default_publisher_qos(c_participant_, &qos);
}

// The names are resolved by the C layer, so a profile that cannot be found shows up only in the
// return code.
DDS_ReturnCode_t DDSDomainParticipant_impl::set_default_publisher_qos_with_profile(const char *library_name,
                                                                                   const char *profile_name) {
    return DDS_DomainParticipant_set_default_publisher_qos_with_profile(c_participant_, library_name,
                                                                        profile_name);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::get_default_subscriber_qos(DDS_SubscriberQos &qos) {
    return DDS_DomainParticipant_get_default_subscriber_qos(c_participant_, &qos);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::set_default_subscriber_qos(const DDS_SubscriberQos &qos) {
    return DDS_DomainParticipant_set_default_subscriber_qos(c_participant_, &qos);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::set_default_subscriber_qos_with_profile(
    const char *library_name, const char *profile_name) {
    return DDS_DomainParticipant_set_default_subscriber_qos_with_profile(c_participant_, library_name,
                                                                         profile_name);
}

// The four ignore operations take the same handle type, so the compiler cannot tell a
// publication's handle from a subscription's. The caller must match the handle to the operation.
// In DDS, ignoring an entity cannot be undone for the life of the participant.
DDS_ReturnCode_t DDSDomainParticipant_impl::ignore_participant(const DDS_InstanceHandle_t &handle) {
    return DDS_DomainParticipant_ignore_participant(c_participant_, &handle);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::ignore_topic(const DDS_InstanceHandle_t &handle) {
    return DDS_DomainParticipant_ignore_topic(c_participant_, &handle);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::ignore_publication(const DDS_InstanceHandle_t &handle) {
    return DDS_DomainParticipant_ignore_publication(c_participant_, &handle);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::ignore_subscription(const DDS_InstanceHandle_t &handle) {
    return DDS_DomainParticipant_ignore_subscription(c_participant_, &handle);
}

// Returns the id directly, leaving no separate return code for a failure, unlike get_current_time
// below, which gives the time through its argument and the outcome as the result.
DDS_DomainId_t DDSDomainParticipant_impl::get_domain_id() {
    return DDS_DomainParticipant_get_domain_id(c_participant_);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::get_current_time(DDS_Time_t &current_time) {
    return DDS_DomainParticipant_get_current_time(c_participant_, &current_time);
}

// In DDS this matters for writers whose liveliness is asserted manually by participant; it has to
// be repeated within their lease duration to keep them alive.
DDS_ReturnCode_t DDSDomainParticipant_impl::assert_liveliness() {
    return DDS_DomainParticipant_assert_liveliness(c_participant_);
}

// The participant itself remains and still has to be deleted through its factory. Pointers to the
// publishers, subscribers, topics and other entities it contained must not be used after this
// succeeds. This method does no work on C++ wrappers itself; it only makes the C call.
DDS_ReturnCode_t DDSDomainParticipant_impl::delete_contained_entities() {
    return DDS_DomainParticipant_delete_contained_entities(c_participant_);
}

// First half of a two-step query: the handles collected here are then given one by one to
// get_discovered_participant_data. A participant can vanish between the two steps, so the second
// call may fail for a handle that was just listed.
DDS_ReturnCode_t DDSDomainParticipant_impl::get_discovered_participants(
    DDS_InstanceHandleSeq &participant_handles) {
    return DDS_DomainParticipant_get_discovered_participants(c_participant_, &participant_handles);
}

// The output comes first and the key second, matching the C call; the handle is only read.
DDS_ReturnCode_t DDSDomainParticipant_impl::get_discovered_participant_data(
    DDS_ParticipantBuiltinTopicData &participant_data, const DDS_InstanceHandle_t &participant_handle) {
    return DDS_DomainParticipant_get_discovered_participant_data(c_participant_, &participant_data,
                                                                 &participant_handle);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::get_discovered_topics(DDS_InstanceHandleSeq &topic_handles) {
    return DDS_DomainParticipant_get_discovered_topics(c_participant_, &topic_handles);
}

// Takes a handle from get_discovered_topics. The data is written into the caller's object, so
// reusing one object in a loop overwrites the previous topic's data.
DDS_ReturnCode_t DDSDomainParticipant_impl::get_discovered_topic_data(
    DDS_TopicBuiltinTopicData &topic_data, const DDS_InstanceHandle_t &topic_handle) {
    return DDS_DomainParticipant_get_discovered_topic_data(c_participant_, &topic_data, &topic_handle);
}

// The flag is forwarded untouched; the choice of which publications to list is made entirely in
// the C layer.
DDS_ReturnCode_t DDSDomainParticipant_impl::get_publications(DDS_InstanceHandleSeq &publication_handles,
                                                             DDS_Boolean include_contained_entities) {
    return DDS_DomainParticipant_get_publications(c_participant_, &publication_handles,
                                                  include_contained_entities);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::get_publication_data(
    DDS_PublicationBuiltinTopicData &publication_data, const DDS_InstanceHandle_t &publication_handle) {
    return DDS_DomainParticipant_get_publication_data(c_participant_, &publication_data, &publication_handle);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::get_subscriptions(DDS_InstanceHandleSeq &subscription_handles,
                                                              DDS_Boolean include_contained_entities) {
    return DDS_DomainParticipant_get_subscriptions(c_participant_, &subscription_handles,
                                                   include_contained_entities);
}

// Expects a handle of a subscription, as listed by get_subscriptions; a publication handle has the
// same type and would compile as well.
DDS_ReturnCode_t DDSDomainParticipant_impl::get_subscription_data(
    DDS_SubscriptionBuiltinTopicData &subscription_data, const DDS_InstanceHandle_t &subscription_handle) {
    return DDS_DomainParticipant_get_subscription_data(c_participant_, &subscription_data,
                                                       &subscription_handle);
}

// Gives a plain yes or no, so a failure inside the C call cannot be told apart from a false answer
// here.
DDS_Boolean DDSDomainParticipant_impl::contains_entity(const DDS_InstanceHandle_t &a_handle) {
    return DDS_DomainParticipant_contains_entity(c_participant_, &a_handle);
}

// The plugin and the registration data are passed on as pointers, with no copy or change of
// ownership in this layer. The name is the key that unregister_type later uses.
DDS_ReturnCode_t DDSDomainParticipant_impl::register_type(const char *type_name,
                                                          const PRESTypePlugin *type_plugin,
                                                          void *registered_type_data) {
    return DDS_DomainParticipant_register_type(c_participant_, type_name, type_plugin, registered_type_data);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::unregister_type(const char *type_name) {
    return DDS_DomainParticipant_unregister_type(c_participant_, type_name);
}

// This system keeps its database in memory and offers no interactive shell over it.
DDS_ReturnCode_t DDSDomainParticipant_impl::start_database_interactive_shellI() {
    // The answer is the same in every state of the participant, since c_participant_ is not
    // consulted.
    return DDS_RETCODE_UNSUPPORTED;
}

// Changes this participant's own QoS, whereas the set_default operations above change what later
// created entities start from. In DDS some policies cannot change once an entity is enabled, so
// the return code matters.
DDS_ReturnCode_t DDSDomainParticipant_impl::set_qos(const DDS_DomainParticipantQos &qos) {
    return DDS_DomainParticipant_set_qos(c_participant_, &qos);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::set_qos_with_profile(const char *library_name,
                                                                 const char *profile_name) {
    return DDS_DomainParticipant_set_qos_with_profile(c_participant_, library_name, profile_name);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::get_qos(DDS_DomainParticipantQos &qos) {
    return DDS_DomainParticipant_get_qos(c_participant_, &qos);
}

// The peer description is parsed by the C layer; a malformed one is reported only through the
// return code.
DDS_ReturnCode_t DDSDomainParticipant_impl::add_peer(const char *peer_desc_string) {
    return DDS_DomainParticipant_add_peer(c_participant_, peer_desc_string);
}

DDS_ReturnCode_t DDSDomainParticipant_impl::set_listener(DDSDomainParticipantListener *listener,
                                                         DDS_StatusMask mask) {
    // Null has to be caught before the conversion, because the filler would otherwise set every
    // callback over a null listener_data. The mask is still passed on in this case.
    if (listener == nullptr) {
        return DDS_DomainParticipant_set_listener(c_participant_, nullptr, mask);
    }
    // Left uninitialized on purpose of the next line: the topic, writer and reader fillers assign
    // the initializer to their parts before setting callbacks. The record lives on the stack, so
    // its address is good only until this method returns.
    DDS_DomainParticipantListener record;
    DDSDomainParticipantListener_to_c_listenerI(record, listener);
    return DDS_DomainParticipant_set_listener(c_participant_, &record, mask);
}

DDSDomainParticipantListener *DDSDomainParticipant_impl::get_listener() {
    // Initialized first, so that listener_data has a defined value even if the call below writes
    // nothing.
    DDS_DomainParticipantListener record = DDS_DomainParticipantListener_INITIALIZER;
    DDS_DomainParticipant_get_listenerX(c_participant_, &record);
    // The cast is valid because set_listener stored the pointer as exactly this type; casting the
    // void* to one of its base interfaces would be wrong. Reading the topic part is enough, as the
    // filler puts the same pointer in the writer and subscriber parts.
    return static_cast<DDSDomainParticipantListener *>(record.as_topiclistener.listener_data);
}
