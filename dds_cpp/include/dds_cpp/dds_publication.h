/*
 * Declares the two sending-side interfaces of the C++ API. A publisher creates, looks up and
 * deletes writers, and supplies the default QoS they can be created with. A writer then takes
 * samples and instance keys as untyped pointers and passes them to the writer it holds. Results
 * come back as return codes, with data placed in records the caller supplies by reference. Both
 * classes sit on top of C objects: the writer hands its own out through a virtual getter, the
 * publisher keeps a protected pointer.
 */
#pragma once
// Publishers and data writers. DDSDataWriter is not abstract: every operation it implements
// itself forwards to the untyped writer it holds, so a typed writer that derives from it and sets
// that member gets all of them. In the untyped implementation the member points to itself.

#include "dds_c/dds_basic.h"
#include "dds_c/dds_builtin_subscription.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_locator.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_status.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/dds_writer_qos.h"
#include "dds_cpp/dds_entity.h"
#include "dds_cpp/dds_listener.h"

// Incomplete types are enough here because the declarations below use them only through pointers
// and references. A caller that creates a DDSDataWriterSeq for get_all_datawriters needs
// dds_sequences.h, where the struct is defined.
class DDSTopic;
class DDSDomainParticipant;
class DDSPublisher;
struct DDSDataWriterSeq;

class DDSDataWriter : public DDSDomainEntity {
public:
    // Only stores the pointer. With the default null there is nothing to forward to, so a derived
    // class must set the member before a forwarding operation is called. A class whose member
    // points to itself must override those operations, or the forward would come back to the same
    // function without end.
    explicit DDSDataWriter(DDSDataWriter *untyped_writer = nullptr) : untyped_writer_(untyped_writer) {}

    DDSEntity *get_implI() override;
    DDS_ReturnCode_t enable() override;
    DDSStatusCondition *get_statuscondition() override;
    DDS_StatusMask get_status_changes() override;
    DDS_InstanceHandle_t get_instance_handle() override;

    virtual DDS_DataWriter *get_c_datawriterI();
    virtual DDS_ReturnCode_t get_liveliness_lost_status(DDS_LivelinessLostStatus &status);
    virtual DDS_ReturnCode_t get_offered_deadline_missed_status(DDS_OfferedDeadlineMissedStatus &status);
    virtual DDS_ReturnCode_t get_offered_incompatible_qos_status(DDS_OfferedIncompatibleQosStatus &status);
    virtual DDS_ReturnCode_t get_publication_matched_status(DDS_PublicationMatchedStatus &status);
    virtual DDS_ReturnCode_t get_reliable_writer_cache_changed_status(
        DDS_ReliableWriterCacheChangedStatus &status);
    virtual DDS_ReturnCode_t get_reliable_reader_activity_changed_status(
        DDS_ReliableReaderActivityChangedStatus &status);
    virtual DDS_ReturnCode_t get_datawriter_cache_status(DDS_DataWriterCacheStatus &status);
    virtual DDS_ReturnCode_t get_datawriter_protocol_status(DDS_DataWriterProtocolStatus &status);
    // The handle selects one matched reader; get_matched_subscriptions supplies such handles. The
    // variant below selects by network address instead, with locators as listed by
    // get_matched_subscription_locators.
    virtual DDS_ReturnCode_t get_matched_subscription_datawriter_protocol_status(
        DDS_DataWriterProtocolStatus &status, const DDS_InstanceHandle_t &subscription_handle);
    virtual DDS_ReturnCode_t get_matched_subscription_datawriter_protocol_status_by_locator(
        DDS_DataWriterProtocolStatus &status, const DDS_Locator_t &locator);
    virtual DDS_ReturnCode_t assert_liveliness();
    virtual DDS_ReturnCode_t get_matched_subscription_locators(DDS_LocatorSeq &locators);
    virtual DDS_ReturnCode_t get_matched_subscriptions(DDS_InstanceHandleSeq &subscription_handles);
    virtual DDS_ReturnCode_t get_matched_subscription_data(
        DDS_SubscriptionBuiltinTopicData &subscription_data, const DDS_InstanceHandle_t &subscription_handle);
    virtual DDSTopic *get_topic();
    virtual DDSPublisher *get_publisher();
    // Blocks the calling thread for at most max_wait, so a timeout is a normal result to handle
    // and does not mean that samples were lost.
    virtual DDS_ReturnCode_t wait_for_acknowledgments(const DDS_Duration_t &max_wait);
    virtual DDS_ReturnCode_t wait_for_asynchronous_publishing(const DDS_Duration_t &max_wait);
    virtual DDS_ReturnCode_t set_qos(const DDS_DataWriterQos &qos);
    virtual DDS_ReturnCode_t set_qos_with_profile(const char *library_name, const char *profile_name);
    virtual DDS_ReturnCode_t get_qos(DDS_DataWriterQos &qos);
    virtual DDS_ReturnCode_t set_listener(DDSDataWriterListener *listener, DDS_StatusMask mask);
    virtual DDSDataWriterListener *get_listener();
    virtual DDS_ReturnCode_t flush();
    virtual DDS_Boolean is_type_nameI(const char *type_name);
    // The const void pointer removes compile-time type checking: the caller must pass an object of
    // the type this writer was created for. The register calls return a handle and not a return
    // code, so failure shows as the nil handle.
    virtual DDS_InstanceHandle_t register_instance_untyped(const void *key_holder);
    virtual DDS_InstanceHandle_t register_instance_w_timestamp_untyped(const void *key_holder,
                                                                       const DDS_Time_t &source_timestamp);
    // params is a non-const reference in the w_params calls, so the callee may write results into
    // it. Do not share one object between concurrent calls or assume it is unchanged afterwards.
    virtual DDS_InstanceHandle_t register_instance_w_params_untyped(const void *key_holder,
                                                                    DDS_WriteParameters_t &params);
    virtual DDS_ReturnCode_t unregister_instance_untyped(const void *key_holder,
                                                         const DDS_InstanceHandle_t &handle);
    virtual DDS_ReturnCode_t unregister_instance_w_timestamp_untyped(const void *key_holder,
                                                                     const DDS_InstanceHandle_t &handle,
                                                                     const DDS_Time_t &source_timestamp);
    // Unlike the two unregister calls above, this takes no separate handle, so the instance has to
    // be identified by key_holder or by the contents of params. The w_params forms of write and
    // dispose follow the same pattern.
    virtual DDS_ReturnCode_t unregister_instance_w_params_untyped(const void *key_holder,
                                                                  DDS_WriteParameters_t &params);
    virtual DDS_ReturnCode_t write_untyped(const void *sample, const DDS_InstanceHandle_t &handle);
    virtual DDS_ReturnCode_t write_w_timestamp_untyped(const void *sample, const DDS_InstanceHandle_t &handle,
                                                       const DDS_Time_t &source_timestamp);
    virtual DDS_ReturnCode_t write_w_params_untyped(const void *sample, DDS_WriteParameters_t &params);
    // Disposing declares the instance itself gone, while unregistering only says that this writer
    // will no longer update it.
    virtual DDS_ReturnCode_t dispose_untyped(const void *key_holder, const DDS_InstanceHandle_t &handle);
    virtual DDS_ReturnCode_t dispose_w_timestamp_untyped(const void *key_holder,
                                                         const DDS_InstanceHandle_t &handle,
                                                         const DDS_Time_t &source_timestamp);
    virtual DDS_ReturnCode_t dispose_w_params_untyped(const void *key_holder, DDS_WriteParameters_t &params);
    // The reverse of lookup_instance_untyped: a handle goes in and the key fields are written to
    // key_holder, which is therefore not const and must point to an object of the writer's type.
    virtual DDS_ReturnCode_t get_key_value_untyped(void *key_holder, const DDS_InstanceHandle_t &handle);
    virtual DDS_InstanceHandle_t lookup_instance_untyped(const void *key_holder);
    // These are virtual and so take up vtable slots. Removing or reordering them shifts the slots
    // of derived classes, which breaks binaries built against the earlier layout.
    virtual DDS_ReturnCode_t reserved_operation1I();
    virtual DDS_Boolean reserved_operation2I();
    virtual DDS_Boolean reserved_operation3I();
    virtual DDS_Boolean reserved_operation4I();

protected:
    // A plain pointer, and no destructor is declared here to release it, so the untyped writer's
    // lifetime must be managed elsewhere and must cover the use of this object.
    DDSDataWriter *untyped_writer_;
};

class DDSPublisher : public DDSDomainEntity {
public:
    // Writes into a record the caller has already initialized, such as a DDS::DataWriterQos. The
    // usual order is to fetch the defaults, adjust them, then pass the record to
    // create_datawriter.
    virtual DDS_ReturnCode_t get_default_datawriter_qos(DDS_DataWriterQos &qos) = 0;
    virtual DDS_ReturnCode_t get_default_datawriter_qos_w_topic_name(DDS_DataWriterQos &qos,
                                                                     const char *topic_name) = 0;
    virtual DDS_ReturnCode_t set_default_datawriter_qos(const DDS_DataWriterQos &qos) = 0;
    virtual DDS_ReturnCode_t set_default_datawriter_qos_with_profile(const char *library_name,
                                                                     const char *profile_name) = 0;
    virtual DDS_ReturnCode_t set_default_library(const char *library_name) = 0;
    virtual const char *get_default_library() = 0;
    virtual DDS_ReturnCode_t set_default_profile(const char *library_name, const char *profile_name) = 0;
    virtual const char *get_default_profile() = 0;
    virtual const char *get_default_profile_library() = 0;
    virtual DDSDataWriter *create_datawriter(DDSTopic *topic, const DDS_DataWriterQos &qos,
                                             DDSDataWriterListener *listener, DDS_StatusMask mask) = 0;
    // Takes no QoS record: the library and profile names select the settings instead.
    virtual DDSDataWriter *create_datawriter_with_profile(DDSTopic *topic, const char *library_name,
                                                          const char *profile_name,
                                                          DDSDataWriterListener *listener,
                                                          DDS_StatusMask mask) = 0;
    virtual DDS_ReturnCode_t delete_datawriter(DDSDataWriter *writer) = 0;
    virtual DDSDataWriter *lookup_datawriter(const char *topic_name) = 0;
    // The sequence receives pointers without owning the writers, so an element dangles once its
    // writer is deleted.
    virtual DDS_ReturnCode_t get_all_datawriters(DDSDataWriterSeq &writers) = 0;
    virtual DDS_ReturnCode_t suspend_publications() = 0;
    virtual DDS_ReturnCode_t resume_publications() = 0;
    // Each begin needs a matching end_coherent_changes, including on error paths, since the end
    // marks the set of changes as complete for readers.
    virtual DDS_ReturnCode_t begin_coherent_changes() = 0;
    virtual DDS_ReturnCode_t end_coherent_changes() = 0;
    virtual DDSDomainParticipant *get_participant() = 0;
    // Pointers to writers obtained earlier from this publisher must not be used after this
    // succeeds.
    virtual DDS_ReturnCode_t delete_contained_entities() = 0;
    virtual DDS_ReturnCode_t copy_from_topic_qos(DDS_DataWriterQos &writer_qos,
                                                 const DDS_TopicQos &topic_qos) = 0;
    virtual DDS_ReturnCode_t wait_for_acknowledgments(const DDS_Duration_t &max_wait) = 0;
    virtual DDS_ReturnCode_t wait_for_asynchronous_publishing(const DDS_Duration_t &max_wait) = 0;
    virtual DDS_ReturnCode_t set_qos(const DDS_PublisherQos &qos) = 0;
    virtual DDS_ReturnCode_t set_qos_with_profile(const char *library_name, const char *profile_name) = 0;
    virtual DDS_ReturnCode_t get_qos(DDS_PublisherQos &qos) = 0;
    virtual DDS_ReturnCode_t set_listener(DDSPublisherListener *listener, DDS_StatusMask mask) = 0;
    virtual DDSPublisherListener *get_listener() = 0;

protected:
    // Null until a derived class sets it. It is not released by this class, which declares no
    // destructor.
    DDS_Publisher *c_publisher_ = nullptr;
};
