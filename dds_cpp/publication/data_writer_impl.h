/*
 * Connects the C++ writer interface to a C writer. A call on the application's typed writer is
 * forwarded to this object, which passes it to the matching C function with its stored C pointer.
 * createI uses create_disabledI to make the C writer, construct the wrapper in its storage and
 * obtain the typed writer, then enables the result if the C publisher asks for it. The static
 * lookups lead back from a C writer or a writer interface to this object. destroy_typed_writerI
 * releases the typed writer and has to run while the wrapper still exists.
 */
#pragma once
// The untyped data writer wrapper, constructed in the user-object area of its C writer. The
// application holds the typed writer its type support made, which forwards to this object.

#include "dds_c/dds_data_writer.h"
#include "dds_cpp/dds_publication.h"
#include "dds_cpp/publication/endpoint_impl.h"

// The base template brings in the DDSDataWriter interface and the parts shared by endpoints, among
// them the status condition and type_support_. An operation added to the interface needs a
// forwarding body in DDSDataWriter and an override here.
class DDSDataWriter_impl : public DDSEndpoint_impl<DDSDataWriter> {
public:
    // c_writer must not be null, because it is converted to its entity view for the base class at
    // once. create_disabledI checks it first and then constructs the object in place.
    explicit DDSDataWriter_impl(DDS_DataWriter *c_writer);

    // The typed writer the application holds; null until the type support has made it.
    virtual DDSDataWriter *get_typed_datawriterI() { return typed_writer_; }

    // This override returns the stored pointer, whereas the interface's own body forwards. That
    // difference lets from_writerI treat typed and untyped writers alike.
    DDS_DataWriter *get_c_datawriterI() override;
    DDS_ReturnCode_t get_liveliness_lost_status(DDS_LivelinessLostStatus &status) override;
    DDS_ReturnCode_t get_offered_deadline_missed_status(DDS_OfferedDeadlineMissedStatus &status) override;
    DDS_ReturnCode_t get_offered_incompatible_qos_status(DDS_OfferedIncompatibleQosStatus &status) override;
    DDS_ReturnCode_t get_publication_matched_status(DDS_PublicationMatchedStatus &status) override;
    DDS_ReturnCode_t get_reliable_writer_cache_changed_status(
        DDS_ReliableWriterCacheChangedStatus &status) override;
    DDS_ReturnCode_t get_reliable_reader_activity_changed_status(
        DDS_ReliableReaderActivityChangedStatus &status) override;
    DDS_ReturnCode_t get_datawriter_cache_status(DDS_DataWriterCacheStatus &status) override;
    DDS_ReturnCode_t get_datawriter_protocol_status(DDS_DataWriterProtocolStatus &status) override;
    DDS_ReturnCode_t get_matched_subscription_datawriter_protocol_status(
        DDS_DataWriterProtocolStatus &status, const DDS_InstanceHandle_t &subscription_handle) override;
    DDS_ReturnCode_t get_matched_subscription_datawriter_protocol_status_by_locator(
        DDS_DataWriterProtocolStatus &status, const DDS_Locator_t &locator) override;
    DDS_ReturnCode_t assert_liveliness() override;
    DDS_ReturnCode_t get_matched_subscription_locators(DDS_LocatorSeq &locators) override;
    DDS_ReturnCode_t get_matched_subscriptions(DDS_InstanceHandleSeq &subscription_handles) override;
    DDS_ReturnCode_t get_matched_subscription_data(DDS_SubscriptionBuiltinTopicData &subscription_data,
                                                   const DDS_InstanceHandle_t &subscription_handle) override;
    DDSTopic *get_topic() override;
    DDSPublisher *get_publisher() override;
    DDS_ReturnCode_t wait_for_acknowledgments(const DDS_Duration_t &max_wait) override;
    DDS_ReturnCode_t wait_for_asynchronous_publishing(const DDS_Duration_t &max_wait) override;
    DDS_ReturnCode_t set_qos(const DDS_DataWriterQos &qos) override;
    DDS_ReturnCode_t set_qos_with_profile(const char *library_name, const char *profile_name) override;
    DDS_ReturnCode_t get_qos(DDS_DataWriterQos &qos) override;
    // The mask selects the statuses the listener is called for. It goes to the C writer unchanged,
    // together with a record built from the listener.
    DDS_ReturnCode_t set_listener(DDSDataWriterListener *listener, DDS_StatusMask mask) override;
    DDSDataWriterListener *get_listener() override;
    DDS_ReturnCode_t flush() override;
    DDS_Boolean is_type_nameI(const char *type_name) override;
    DDS_InstanceHandle_t register_instance_untyped(const void *key_holder) override;
    DDS_InstanceHandle_t register_instance_w_timestamp_untyped(const void *key_holder,
                                                               const DDS_Time_t &source_timestamp) override;
    DDS_InstanceHandle_t register_instance_w_params_untyped(const void *key_holder,
                                                            DDS_WriteParameters_t &params) override;
    DDS_ReturnCode_t unregister_instance_untyped(const void *key_holder,
                                                 const DDS_InstanceHandle_t &handle) override;
    DDS_ReturnCode_t unregister_instance_w_timestamp_untyped(const void *key_holder,
                                                             const DDS_InstanceHandle_t &handle,
                                                             const DDS_Time_t &source_timestamp) override;
    DDS_ReturnCode_t unregister_instance_w_params_untyped(const void *key_holder,
                                                          DDS_WriteParameters_t &params) override;
    DDS_ReturnCode_t write_untyped(const void *sample, const DDS_InstanceHandle_t &handle) override;
    DDS_ReturnCode_t write_w_timestamp_untyped(const void *sample, const DDS_InstanceHandle_t &handle,
                                               const DDS_Time_t &source_timestamp) override;
    DDS_ReturnCode_t write_w_params_untyped(const void *sample, DDS_WriteParameters_t &params) override;
    DDS_ReturnCode_t dispose_untyped(const void *key_holder, const DDS_InstanceHandle_t &handle) override;
    DDS_ReturnCode_t dispose_w_timestamp_untyped(const void *key_holder, const DDS_InstanceHandle_t &handle,
                                                 const DDS_Time_t &source_timestamp) override;
    DDS_ReturnCode_t dispose_w_params_untyped(const void *key_holder, DDS_WriteParameters_t &params) override;
    DDS_ReturnCode_t get_key_value_untyped(void *key_holder, const DDS_InstanceHandle_t &handle) override;
    DDS_InstanceHandle_t lookup_instance_untyped(const void *key_holder) override;

    // Returns the wrapper and not the typed writer, and leaves enabling to the caller. need_enable
    // is an output that the C publisher sets, so it has a meaning only after a successful call.
    static DDSDataWriter_impl *create_disabledI(DDS_Publisher *c_publisher, DDS_Boolean &need_enable,
                                                DDSTopic *topic, const DDS_DataWriterQos &qos,
                                                DDSDataWriterListener *listener, DDS_StatusMask mask);
    // The typed writer, or null.
    static DDSDataWriter *createI(DDS_Publisher *c_publisher, DDSTopic *topic, const DDS_DataWriterQos &qos,
                                  DDSDataWriterListener *listener, DDS_StatusMask mask);

    // The implementation behind a C writer or any writer pointer, typed or untyped; null for null.
    static DDSDataWriter_impl *from_c_writerI(DDS_DataWriter *c_writer);
    // Takes the route through get_c_datawriterI, so the writer must still be alive: a typed writer
    // forwards that call to its wrapper.
    static DDSDataWriter_impl *from_writerI(DDSDataWriter *writer);
    // Deletes the typed writer through the type support that made it; the C writer is going.
    void destroy_typed_writerI();

protected:
    // Set once by the constructor and not changed by the methods here. The C writer provides the
    // storage this object lives in, so the pointer is a link back to the owner and is not released
    // here.
    DDS_DataWriter *c_writer_;
    // Filled in by create_disabledI once the type support has succeeded, and set back to null by
    // destroy_typed_writerI. The typed writer is a separate object, destroyed through the type
    // support and not along with this one.
    DDSDataWriter *typed_writer_ = nullptr;
};
