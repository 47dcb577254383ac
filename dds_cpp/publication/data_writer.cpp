// The writer interface's forwarding bodies (a typed writer reaches its untyped writer through them)
// and the untyped writer over the C writer.

#include <new>

#include "dds_c/entity/entity_impl.h"
#include "dds_c/publication/data_writer_impl.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_cpp/dds_participant.h"
#include "dds_cpp/entity/cpp_log.h"
#include "dds_cpp/publication/data_writer_impl.h"
#include "dds_cpp/publication/endpoint_support.h"

// ---- DDSDataWriter: every operation goes to the untyped writer ----

DDSEntity *DDSDataWriter::get_implI() {
    // Each typed writer needs its untyped writer in place before the first call, because the
    // forwarding bodies dereference this pointer directly. create_disabledI supplies that object
    // when it asks the type support for the typed writer.
    return untyped_writer_->get_implI();
}
// DDSDataWriter_impl declares no enable of its own, so the behaviour comes from its base,
// DDSEndpoint_impl<DDSDataWriter>. createI calls enable on the typed writer, so automatic enabling
// starts at the same call an application would make.
DDS_ReturnCode_t DDSDataWriter::enable() {
    return untyped_writer_->enable();
}
// create_disabledI sets the typed writer as the entity of the untyped writer's condition, so code
// that starts from the condition is led back to the object the application holds and not to the
// wrapper.
DDSStatusCondition *DDSDataWriter::get_statuscondition() {
    return untyped_writer_->get_statuscondition();
}
DDS_StatusMask DDSDataWriter::get_status_changes() {
    return untyped_writer_->get_status_changes();
}
DDS_InstanceHandle_t DDSDataWriter::get_instance_handle() {
    return untyped_writer_->get_instance_handle();
}
// from_writerI depends on this step to accept a typed writer: the call passes to the untyped
// writer, which answers with the C pointer it was constructed with.
DDS_DataWriter *DDSDataWriter::get_c_datawriterI() {
    return untyped_writer_->get_c_datawriterI();
}
// The caller's own status object is passed down by reference and its address goes to the C writer,
// so no copy has to be brought back here. The same holds for the other status getters.
DDS_ReturnCode_t DDSDataWriter::get_liveliness_lost_status(DDS_LivelinessLostStatus &status) {
    return untyped_writer_->get_liveliness_lost_status(status);
}
DDS_ReturnCode_t DDSDataWriter::get_offered_deadline_missed_status(DDS_OfferedDeadlineMissedStatus &status) {
    return untyped_writer_->get_offered_deadline_missed_status(status);
}
DDS_ReturnCode_t DDSDataWriter::get_offered_incompatible_qos_status(
    DDS_OfferedIncompatibleQosStatus &status) {
    return untyped_writer_->get_offered_incompatible_qos_status(status);
}
DDS_ReturnCode_t DDSDataWriter::get_publication_matched_status(DDS_PublicationMatchedStatus &status) {
    return untyped_writer_->get_publication_matched_status(status);
}
DDS_ReturnCode_t DDSDataWriter::get_reliable_writer_cache_changed_status(
    DDS_ReliableWriterCacheChangedStatus &status) {
    return untyped_writer_->get_reliable_writer_cache_changed_status(status);
}
DDS_ReturnCode_t DDSDataWriter::get_reliable_reader_activity_changed_status(
    DDS_ReliableReaderActivityChangedStatus &status) {
    return untyped_writer_->get_reliable_reader_activity_changed_status(status);
}
DDS_ReturnCode_t DDSDataWriter::get_datawriter_cache_status(DDS_DataWriterCacheStatus &status) {
    return untyped_writer_->get_datawriter_cache_status(status);
}
DDS_ReturnCode_t DDSDataWriter::get_datawriter_protocol_status(DDS_DataWriterProtocolStatus &status) {
    return untyped_writer_->get_datawriter_protocol_status(status);
}
// The status is the output and the handle the input. Both stay references until DDSDataWriter_impl
// takes their addresses for the C call, so neither can be omitted by passing null.
DDS_ReturnCode_t DDSDataWriter::get_matched_subscription_datawriter_protocol_status(
    DDS_DataWriterProtocolStatus &status, const DDS_InstanceHandle_t &subscription_handle) {
    return untyped_writer_->get_matched_subscription_datawriter_protocol_status(status, subscription_handle);
}
DDS_ReturnCode_t DDSDataWriter::get_matched_subscription_datawriter_protocol_status_by_locator(
    DDS_DataWriterProtocolStatus &status, const DDS_Locator_t &locator) {
    return untyped_writer_->get_matched_subscription_datawriter_protocol_status_by_locator(status, locator);
}
DDS_ReturnCode_t DDSDataWriter::assert_liveliness() {
    return untyped_writer_->assert_liveliness();
}
DDS_ReturnCode_t DDSDataWriter::get_matched_subscription_locators(DDS_LocatorSeq &locators) {
    return untyped_writer_->get_matched_subscription_locators(locators);
}
DDS_ReturnCode_t DDSDataWriter::get_matched_subscriptions(DDS_InstanceHandleSeq &subscription_handles) {
    return untyped_writer_->get_matched_subscriptions(subscription_handles);
}
DDS_ReturnCode_t DDSDataWriter::get_matched_subscription_data(
    DDS_SubscriptionBuiltinTopicData &subscription_data, const DDS_InstanceHandle_t &subscription_handle) {
    return untyped_writer_->get_matched_subscription_data(subscription_data, subscription_handle);
}
DDSTopic *DDSDataWriter::get_topic() {
    return untyped_writer_->get_topic();
}
DDSPublisher *DDSDataWriter::get_publisher() {
    return untyped_writer_->get_publisher();
}
// The return code comes back untouched, so a wait that runs out of time, which DDS reports with
// its own timeout code, stays distinct from other failures.
DDS_ReturnCode_t DDSDataWriter::wait_for_acknowledgments(const DDS_Duration_t &max_wait) {
    return untyped_writer_->wait_for_acknowledgments(max_wait);
}
DDS_ReturnCode_t DDSDataWriter::wait_for_asynchronous_publishing(const DDS_Duration_t &max_wait) {
    return untyped_writer_->wait_for_asynchronous_publishing(max_wait);
}
DDS_ReturnCode_t DDSDataWriter::set_qos(const DDS_DataWriterQos &qos) {
    return untyped_writer_->set_qos(qos);
}
DDS_ReturnCode_t DDSDataWriter::set_qos_with_profile(const char *library_name, const char *profile_name) {
    return untyped_writer_->set_qos_with_profile(library_name, profile_name);
}
DDS_ReturnCode_t DDSDataWriter::get_qos(DDS_DataWriterQos &qos) {
    return untyped_writer_->get_qos(qos);
}
// The listener is still a C++ object at this point. DDSDataWriter_impl::set_listener turns it into
// the record of C callbacks that the C writer understands.
DDS_ReturnCode_t DDSDataWriter::set_listener(DDSDataWriterListener *listener, DDS_StatusMask mask) {
    return untyped_writer_->set_listener(listener, mask);
}
DDSDataWriterListener *DDSDataWriter::get_listener() {
    return untyped_writer_->get_listener();
}
DDS_ReturnCode_t DDSDataWriter::flush() {
    return untyped_writer_->flush();
}
// The untyped operations take void pointers, so the compiler cannot compare a sample with the
// topic's type. This query lets a caller ask about the type by name.
DDS_Boolean DDSDataWriter::is_type_nameI(const char *type_name) {
    return untyped_writer_->is_type_nameI(type_name);
}
// key_holder must point to an object of the topic's data type, since the type is lost in the void
// pointer and nothing on the way down to the C writer restores it.
DDS_InstanceHandle_t DDSDataWriter::register_instance_untyped(const void *key_holder) {
    return untyped_writer_->register_instance_untyped(key_holder);
}
DDS_InstanceHandle_t DDSDataWriter::register_instance_w_timestamp_untyped(
    const void *key_holder, const DDS_Time_t &source_timestamp) {
    return untyped_writer_->register_instance_w_timestamp_untyped(key_holder, source_timestamp);
}
// params is a non-const reference handed on as it is, so anything the C writer stores in it lands
// in the caller's object. A copy made here would lose that.
DDS_InstanceHandle_t DDSDataWriter::register_instance_w_params_untyped(const void *key_holder,
                                                                       DDS_WriteParameters_t &params) {
    return untyped_writer_->register_instance_w_params_untyped(key_holder, params);
}
DDS_ReturnCode_t DDSDataWriter::unregister_instance_untyped(const void *key_holder,
                                                            const DDS_InstanceHandle_t &handle) {
    return untyped_writer_->unregister_instance_untyped(key_holder, handle);
}
DDS_ReturnCode_t DDSDataWriter::unregister_instance_w_timestamp_untyped(const void *key_holder,
                                                                        const DDS_InstanceHandle_t &handle,
                                                                        const DDS_Time_t &source_timestamp) {
    return untyped_writer_->unregister_instance_w_timestamp_untyped(key_holder, handle, source_timestamp);
}
DDS_ReturnCode_t DDSDataWriter::unregister_instance_w_params_untyped(const void *key_holder,
                                                                     DDS_WriteParameters_t &params) {
    return untyped_writer_->unregister_instance_w_params_untyped(key_holder, params);
}
DDS_ReturnCode_t DDSDataWriter::write_untyped(const void *sample, const DDS_InstanceHandle_t &handle) {
    return untyped_writer_->write_untyped(sample, handle);
}
DDS_ReturnCode_t DDSDataWriter::write_w_timestamp_untyped(const void *sample,
                                                          const DDS_InstanceHandle_t &handle,
                                                          const DDS_Time_t &source_timestamp) {
    return untyped_writer_->write_w_timestamp_untyped(sample, handle, source_timestamp);
}
DDS_ReturnCode_t DDSDataWriter::write_w_params_untyped(const void *sample, DDS_WriteParameters_t &params) {
    return untyped_writer_->write_w_params_untyped(sample, params);
}
DDS_ReturnCode_t DDSDataWriter::dispose_untyped(const void *key_holder, const DDS_InstanceHandle_t &handle) {
    return untyped_writer_->dispose_untyped(key_holder, handle);
}
DDS_ReturnCode_t DDSDataWriter::dispose_w_timestamp_untyped(const void *key_holder,
                                                            const DDS_InstanceHandle_t &handle,
                                                            const DDS_Time_t &source_timestamp) {
    return untyped_writer_->dispose_w_timestamp_untyped(key_holder, handle, source_timestamp);
}
DDS_ReturnCode_t DDSDataWriter::dispose_w_params_untyped(const void *key_holder,
                                                         DDS_WriteParameters_t &params) {
    return untyped_writer_->dispose_w_params_untyped(key_holder, params);
}
// Here key_holder is the destination, which is why it is not const as in the neighbouring
// operations. The caller provides the object that receives the key.
DDS_ReturnCode_t DDSDataWriter::get_key_value_untyped(void *key_holder, const DDS_InstanceHandle_t &handle) {
    return untyped_writer_->get_key_value_untyped(key_holder, handle);
}
DDS_InstanceHandle_t DDSDataWriter::lookup_instance_untyped(const void *key_holder) {
    return untyped_writer_->lookup_instance_untyped(key_holder);
}
// Reserved for later operations: they answer without reaching the untyped writer.
DDS_ReturnCode_t DDSDataWriter::reserved_operation1I() {
    // The success code is a fixed answer given with no work done, so it tells the caller nothing
    // about the state of the writer.
    return DDS_RETCODE_OK;
}
DDS_Boolean DDSDataWriter::reserved_operation2I() {
    return DDS_BOOLEAN_FALSE;
}
DDS_Boolean DDSDataWriter::reserved_operation3I() {
    return DDS_BOOLEAN_FALSE;
}
DDS_Boolean DDSDataWriter::reserved_operation4I() {
    return DDS_BOOLEAN_FALSE;
}

// ---- DDSDataWriter_impl ----

DDSDataWriter_impl::DDSDataWriter_impl(DDS_DataWriter *c_writer)
    : DDSEndpoint_impl(DDS_DataWriter_as_entity(c_writer)), c_writer_(c_writer) {}

// This ends the forwarding chain: a typed writer's call arrives here, and a call made directly on
// the wrapper gets the same pointer.
DDS_DataWriter *DDSDataWriter_impl::get_c_datawriterI() {
    return c_writer_;
}
// Goes from the C writer to its entity view and from there to the C++ wrapper of that entity. Null
// is answered before the conversion, so callers may pass on the result of a failed lookup.
DDSDataWriter_impl *DDSDataWriter_impl::from_c_writerI(DDS_DataWriter *c_writer) {
    if (c_writer == nullptr) {
        return nullptr;
    }
    // The static_cast makes no check at run time. It relies on the wrapper of a C writer being the
    // DDSDataWriter_impl that create_disabledI constructs, so the C writer must have been set up
    // that way.
    return static_cast<DDSDataWriter_impl *>(
        DDSEntity_impl::from_c_entityI(DDS_DataWriter_as_entity(c_writer)));
}

// A typed writer is not itself a DDSDataWriter_impl, so casting the pointer would be wrong. Going
// through the C writer works for both kinds, because both answer get_c_datawriterI with the same
// pointer.
DDSDataWriter_impl *DDSDataWriter_impl::from_writerI(DDSDataWriter *writer) {
    if (writer == nullptr) {
        return nullptr;
    }
    return from_c_writerI(writer->get_c_datawriterI());
}

namespace {

// The type support of the C writer's topic type, found through the type plug-in the participant
// registered under that name; null when the type was registered without one.
DDSTypeSupport *DDSDataWriter_findTypeSupport(DDS_DataWriter *c_writer) {
    // The C writer is asked for its topic and publisher, so the lookup needs nothing but c_writer
    // and uses the topic the writer was really created with.
    DDS_Topic *c_topic = DDS_DataWriter_get_topic(c_writer);
    DDS_Publisher *c_publisher = DDS_DataWriter_get_publisher(c_writer);
    // Both are needed below, the publisher to reach the participant and the topic to name the
    // type. If either is missing, the result is the same null as for a type without type support.
    if (c_topic == nullptr || c_publisher == nullptr) {
        return nullptr;
    }
    // The type name alone is not enough, because registrations belong to a participant: the same
    // name has to be looked up in the participant that owns this writer's publisher.
    return DDSEndpoint_find_type_supportI(
        DDS_Publisher_get_participant(c_publisher),
        DDS_TopicDescription_get_type_name(DDS_Topic_as_topicdescription(c_topic)));
}

}  // namespace

// Builds the writer in three layers: the C writer, the untyped wrapper inside it, and the typed
// writer around the wrapper. Each needs the one before it, so the order is fixed. The result is
// left disabled, and needs_enable tells the caller whether to enable it. Null is returned when any
// layer cannot be made.
DDSDataWriter_impl *DDSDataWriter_impl::create_disabledI(DDS_Publisher *c_publisher,
                                                         DDS_Boolean &needs_enable, DDSTopic *topic,
                                                         const DDS_DataWriterQos &qos,
                                                         DDSDataWriterListener *listener,
                                                         DDS_StatusMask mask) {
    const char *const METHOD_NAME = "DDSDataWriter_impl::create_disabledI";
    DDS_DataWriterListener record;
    // The record is a local variable that the helper fills from the C++ listener. The pointer to
    // it is therefore good only until this method returns.
    const DDS_DataWriterListener *c_listener = DDSEndpoint_writer_listener_recordI(&record, listener);
    // The C publisher wants a topic, while the helper yields the more general topic description,
    // hence the narrowing step.
    DDS_Topic *c_topic = DDS_Topic_narrow(DDSEndpoint_c_topic_descriptionI(topic));
    // needs_enable is written by the C publisher through its address. Enabling waits until later
    // because the C++ layers do not exist yet, and a writer enabled now could be active before its
    // wrapper was ready.
    DDS_DataWriter *c_writer = DDS_Publisher_create_datawriter_disabledI(c_publisher, &needs_enable, c_topic,
                                                                         &qos, c_listener, mask);
    if (c_writer == nullptr) {
        return nullptr;
    }
    // The C entity carries storage for its C++ wrapper, so the wrapper needs no allocation of its
    // own and can be found again from the C pointer.
    void *area = DDS_Entity_get_user_objectI(DDS_DataWriter_as_entity(c_writer));
    if (area == nullptr) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_LOG_CREATE_FAILURE_s, "wrapper");
        return nullptr;
    }
    // Placement new runs the constructor in that storage without allocating. The memory stays with
    // the C writer, so the wrapper must not be released with delete.
    auto *impl = new (area) DDSDataWriter_impl(c_writer);
    DDSTypeSupport *typeSupport = DDSDataWriter_findTypeSupport(c_writer);
    // The type support receives the finished wrapper, because the typed writer forwards to it. A
    // missing type support and a failure to create the typed writer both end as null and share the
    // branch below.
    DDSDataWriter *typed = typeSupport != nullptr ? typeSupport->create_datawriterI(impl) : nullptr;
    if (typed == nullptr) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_WARNING, METHOD_NAME,
                     &DDS_CPP_LOG_INVALID_s, "user type not registered with participant");
        return nullptr;
    }
    // The typed writer and its type support are stored together, since destroy_typed_writerI needs
    // both: one is the object to destroy, the other knows how to destroy it.
    impl->typed_writer_ = typed;
    impl->type_support_ = typeSupport;
    // This can happen only now, as the condition came into being with the wrapper, before there
    // was a typed writer to name as its entity.
    impl->get_statuscondition_implI()->set_entityI(typed);
    return impl;
}

// Adds the enabling step to create_disabledI and hands out the typed writer in place of the
// wrapper. The caller gets either a writer for which any requested enabling succeeded, or null.
DDSDataWriter *DDSDataWriter_impl::createI(DDS_Publisher *c_publisher, DDSTopic *topic,
                                           const DDS_DataWriterQos &qos, DDSDataWriterListener *listener,
                                           DDS_StatusMask mask) {
    const char *const METHOD_NAME = "DDSDataWriter_impl::createI";
    DDS_Boolean needs_enable = DDS_BOOLEAN_FALSE;
    DDSDataWriter_impl *impl = create_disabledI(c_publisher, needs_enable, topic, qos, listener, mask);
    // The wrapper is tested before its field is read, so a failed creation becomes a null writer
    // and one check below covers both cases.
    DDSDataWriter *writer = impl != nullptr ? impl->typed_writer_ : nullptr;
    if (writer == nullptr) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_LOG_CREATE_FAILURE_s, "writer");
        return nullptr;
    }
    // The order of the test matters. With needs_enable false, enable is not called and the writer
    // is returned still disabled. With it true, enable runs, and any code other than
    // DDS_RETCODE_OK leads to the clean-up.
    if (needs_enable && writer->enable() != DDS_RETCODE_OK) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_CPP_LOG_AUTO_ENABLE_FAILURE);
        // Removal goes through the C publisher that created the writer, not through delete on a
        // C++ object, because the wrapper lives in the C writer's storage. The C pointer is
        // fetched while the typed writer still exists.
        DDS_Publisher_delete_datawriter(c_publisher, writer->get_c_datawriterI());
        return nullptr;
    }
    return writer;
}

// The typed writer goes back to the type support that created it, as only that knows its concrete
// type. Clearing the pointer makes a second call harmless: the test then fails and nothing is
// destroyed twice. The wrapper itself is left alone.
void DDSDataWriter_impl::destroy_typed_writerI() {
    if (typed_writer_ != nullptr && type_support_ != nullptr) {
        type_support_->destroy_datawriterI(typed_writer_);
    }
    typed_writer_ = nullptr;
}

// Under the DDS standard, reading this status also resets its change count. An extra read added
// here, for example for logging, would take those changes away from the application.
DDS_ReturnCode_t DDSDataWriter_impl::get_liveliness_lost_status(DDS_LivelinessLostStatus &status) {
    return DDS_DataWriter_get_liveliness_lost_status(c_writer_, &status);
}
DDS_ReturnCode_t DDSDataWriter_impl::get_offered_deadline_missed_status(
    DDS_OfferedDeadlineMissedStatus &status) {
    return DDS_DataWriter_get_offered_deadline_missed_status(c_writer_, &status);
}
DDS_ReturnCode_t DDSDataWriter_impl::get_offered_incompatible_qos_status(
    DDS_OfferedIncompatibleQosStatus &status) {
    return DDS_DataWriter_get_offered_incompatible_qos_status(c_writer_, &status);
}
DDS_ReturnCode_t DDSDataWriter_impl::get_publication_matched_status(DDS_PublicationMatchedStatus &status) {
    return DDS_DataWriter_get_publication_matched_status(c_writer_, &status);
}
DDS_ReturnCode_t DDSDataWriter_impl::get_reliable_writer_cache_changed_status(
    DDS_ReliableWriterCacheChangedStatus &status) {
    return DDS_DataWriter_get_reliable_writer_cache_changed_status(c_writer_, &status);
}
DDS_ReturnCode_t DDSDataWriter_impl::get_reliable_reader_activity_changed_status(
    DDS_ReliableReaderActivityChangedStatus &status) {
    return DDS_DataWriter_get_reliable_reader_activity_changed_status(c_writer_, &status);
}
DDS_ReturnCode_t DDSDataWriter_impl::get_datawriter_cache_status(DDS_DataWriterCacheStatus &status) {
    return DDS_DataWriter_get_datawriter_cache_status(c_writer_, &status);
}
DDS_ReturnCode_t DDSDataWriter_impl::get_datawriter_protocol_status(DDS_DataWriterProtocolStatus &status) {
    return DDS_DataWriter_get_datawriter_protocol_status(c_writer_, &status);
}
// Taking the address of each reference gives the C function the pointers it expects, and they are
// never null. The handle selects which matched subscription the figures are for.
DDS_ReturnCode_t DDSDataWriter_impl::get_matched_subscription_datawriter_protocol_status(
    DDS_DataWriterProtocolStatus &status, const DDS_InstanceHandle_t &subscription_handle) {
    return DDS_DataWriter_get_matched_subscription_datawriter_protocol_status(c_writer_, &status,
                                                                              &subscription_handle);
}
// Same status type as the lookup by handle, but the destination is chosen by its locator, so the
// two calls can describe different sets of traffic.
DDS_ReturnCode_t DDSDataWriter_impl::get_matched_subscription_datawriter_protocol_status_by_locator(
    DDS_DataWriterProtocolStatus &status, const DDS_Locator_t &locator) {
    return DDS_DataWriter_get_matched_subscription_datawriter_protocol_status_by_locator(c_writer_, &status,
                                                                                         &locator);
}
DDS_ReturnCode_t DDSDataWriter_impl::assert_liveliness() {
    return DDS_DataWriter_assert_liveliness(c_writer_);
}
DDS_ReturnCode_t DDSDataWriter_impl::get_matched_subscription_locators(DDS_LocatorSeq &locators) {
    return DDS_DataWriter_get_matched_subscription_locators(c_writer_, &locators);
}
// The sequence belongs to the caller and is passed by address. Its handles can be given to
// get_matched_subscription_data to learn about each subscription.
DDS_ReturnCode_t DDSDataWriter_impl::get_matched_subscriptions(DDS_InstanceHandleSeq &subscription_handles) {
    return DDS_DataWriter_get_matched_subscriptions(c_writer_, &subscription_handles);
}
DDS_ReturnCode_t DDSDataWriter_impl::get_matched_subscription_data(
    DDS_SubscriptionBuiltinTopicData &subscription_data, const DDS_InstanceHandle_t &subscription_handle) {
    return DDS_DataWriter_get_matched_subscription_data(c_writer_, &subscription_data, &subscription_handle);
}
DDSTopic *DDSDataWriter_impl::get_topic() {
    DDS_Topic *c_topic = DDS_DataWriter_get_topic(c_writer_);
    // A C topic leads only to a general entity interface, so dynamic_cast checks that it really is
    // a DDSTopic. The result is null if there is no C topic, no interface for it, or one of
    // another kind.
    return c_topic != nullptr
               ? dynamic_cast<DDSTopic *>(DDSEndpoint_interface_ofI(DDS_Topic_as_entity(c_topic)))
               : nullptr;
}
// Works like get_topic: the C writer is asked on each call, so no C++ publisher pointer is kept
// here that could go stale.
DDSPublisher *DDSDataWriter_impl::get_publisher() {
    DDS_Publisher *c_publisher = DDS_DataWriter_get_publisher(c_writer_);
    return c_publisher != nullptr
               ? dynamic_cast<DDSPublisher *>(DDSEndpoint_interface_ofI(DDS_Publisher_as_entity(c_publisher)))
               : nullptr;
}
DDS_ReturnCode_t DDSDataWriter_impl::wait_for_acknowledgments(const DDS_Duration_t &max_wait) {
    return DDS_DataWriter_wait_for_acknowledgments(c_writer_, &max_wait);
}
DDS_ReturnCode_t DDSDataWriter_impl::wait_for_asynchronous_publishing(const DDS_Duration_t &max_wait) {
    return DDS_DataWriter_wait_for_asynchronous_publishing(c_writer_, &max_wait);
}
// No copy of the QoS is kept in the wrapper. The C writer decides whether the change is allowed,
// and get_qos reads the values back from there.
DDS_ReturnCode_t DDSDataWriter_impl::set_qos(const DDS_DataWriterQos &qos) {
    return DDS_DataWriter_set_qos(c_writer_, &qos);
}
DDS_ReturnCode_t DDSDataWriter_impl::set_qos_with_profile(const char *library_name,
                                                          const char *profile_name) {
    return DDS_DataWriter_set_qos_with_profile(c_writer_, library_name, profile_name);
}
DDS_ReturnCode_t DDSDataWriter_impl::get_qos(DDS_DataWriterQos &qos) {
    return DDS_DataWriter_get_qos(c_writer_, &qos);
}
// A listener installed later gets every callback, as one given at creation does: the C layer
// refuses a mask naming destination-unreachable or sample-removed when those callbacks are empty,
// so a record without them would refuse a listener set for every status.
DDS_ReturnCode_t DDSDataWriter_impl::set_listener(DDSDataWriterListener *listener, DDS_StatusMask mask) {
    DDS_DataWriterListener record;
    // The same helper as in create_disabledI builds the record, so both ways of installing a
    // listener give the C writer the same set of callbacks.
    const DDS_DataWriterListener *c_listener = DDSEndpoint_writer_listener_recordI(&record, listener);
    return DDS_DataWriter_set_listener(c_writer_, c_listener, mask);
}
// The wrapper stores no listener pointer. It asks the C writer for its current record and takes
// the C++ object from it, so the answer follows the latest successful set_listener.
DDSDataWriterListener *DDSDataWriter_impl::get_listener() {
    DDS_DataWriterListener record;
    // When the call fails, the local record may hold nothing usable, so it must not be read. The
    // caller sees null and cannot tell this from having no listener.
    if (DDS_DataWriter_get_listenerX(c_writer_, &record) != DDS_RETCODE_OK) {
        return nullptr;
    }
    // The cast from void pointer is correct only if listener_data was stored as a
    // DDSDataWriterListener pointer. Storing a derived pointer instead could give a wrong address
    // under multiple inheritance.
    return static_cast<DDSDataWriterListener *>(record.listener_data);
}
DDS_ReturnCode_t DDSDataWriter_impl::flush() {
    return DDS_DataWriter_flush(c_writer_);
}
DDS_Boolean DDSDataWriter_impl::is_type_nameI(const char *type_name) {
    return DDS_DataWriter_is_type_nameI(c_writer_, type_name);
}
DDS_InstanceHandle_t DDSDataWriter_impl::register_instance_untyped(const void *key_holder) {
    return DDS_DataWriter_register_instance_untyped(c_writer_, key_holder);
}
DDS_InstanceHandle_t DDSDataWriter_impl::register_instance_w_timestamp_untyped(
    const void *key_holder, const DDS_Time_t &source_timestamp) {
    return DDS_DataWriter_register_instance_w_timestamp_untyped(c_writer_, key_holder, &source_timestamp);
}
// Unlike the timestamp variant, params is passed to C as a writable pointer, so it can carry
// results as well as input.
DDS_InstanceHandle_t DDSDataWriter_impl::register_instance_w_params_untyped(const void *key_holder,
                                                                            DDS_WriteParameters_t &params) {
    return DDS_DataWriter_register_instance_w_params_untyped(c_writer_, key_holder, &params);
}
// The handle is passed by address even when it is the nil handle, so the C writer sees a nil value
// and not a null pointer.
DDS_ReturnCode_t DDSDataWriter_impl::unregister_instance_untyped(const void *key_holder,
                                                                 const DDS_InstanceHandle_t &handle) {
    return DDS_DataWriter_unregister_instance_untyped(c_writer_, key_holder, &handle);
}
DDS_ReturnCode_t DDSDataWriter_impl::unregister_instance_w_timestamp_untyped(
    const void *key_holder, const DDS_InstanceHandle_t &handle, const DDS_Time_t &source_timestamp) {
    return DDS_DataWriter_unregister_instance_w_timestamp_untyped(c_writer_, key_holder, &handle,
                                                                  &source_timestamp);
}
DDS_ReturnCode_t DDSDataWriter_impl::unregister_instance_w_params_untyped(const void *key_holder,
                                                                          DDS_WriteParameters_t &params) {
    return DDS_DataWriter_unregister_instance_w_params_untyped(c_writer_, key_holder, &params);
}
// The sample pointer is handed on uninspected. Checks on the sample, the handle and the writer's
// state are left to the C writer, whose return code is the answer.
DDS_ReturnCode_t DDSDataWriter_impl::write_untyped(const void *sample, const DDS_InstanceHandle_t &handle) {
    return DDS_DataWriter_write_untyped(c_writer_, sample, &handle);
}
DDS_ReturnCode_t DDSDataWriter_impl::write_w_timestamp_untyped(const void *sample,
                                                               const DDS_InstanceHandle_t &handle,
                                                               const DDS_Time_t &source_timestamp) {
    return DDS_DataWriter_write_w_timestamp_untyped(c_writer_, sample, &handle, &source_timestamp);
}
DDS_ReturnCode_t DDSDataWriter_impl::write_w_params_untyped(const void *sample,
                                                            DDS_WriteParameters_t &params) {
    return DDS_DataWriter_write_w_params_untyped(c_writer_, sample, &params);
}
DDS_ReturnCode_t DDSDataWriter_impl::dispose_untyped(const void *key_holder,
                                                     const DDS_InstanceHandle_t &handle) {
    return DDS_DataWriter_dispose_untyped(c_writer_, key_holder, &handle);
}
// The caller's timestamp takes the place of the one the middleware would otherwise assign, so
// callers are responsible for giving times in a sensible order.
DDS_ReturnCode_t DDSDataWriter_impl::dispose_w_timestamp_untyped(const void *key_holder,
                                                                 const DDS_InstanceHandle_t &handle,
                                                                 const DDS_Time_t &source_timestamp) {
    return DDS_DataWriter_dispose_w_timestamp_untyped(c_writer_, key_holder, &handle, &source_timestamp);
}
DDS_ReturnCode_t DDSDataWriter_impl::dispose_w_params_untyped(const void *key_holder,
                                                              DDS_WriteParameters_t &params) {
    return DDS_DataWriter_dispose_w_params_untyped(c_writer_, key_holder, &params);
}
DDS_ReturnCode_t DDSDataWriter_impl::get_key_value_untyped(void *key_holder,
                                                           const DDS_InstanceHandle_t &handle) {
    return DDS_DataWriter_get_key_value_untyped(c_writer_, key_holder, &handle);
}
// The result is a handle and not a return code, so an unknown instance can show only as a nil
// handle, which callers should test for before using it.
DDS_InstanceHandle_t DDSDataWriter_impl::lookup_instance_untyped(const void *key_holder) {
    return DDS_DataWriter_lookup_instance_untyped(c_writer_, key_holder);
}
