/*
 * Declares the object that stands between the C++ reader interface and a C reader, one per C
 * reader. It overrides the interface's operations to call the C layer through c_reader_, and its
 * static functions create readers or find the wrapper behind a given pointer. It keeps a link to
 * the typed reader as well, so that the pair can be taken down together: the typed reader goes
 * first, through its type support, while the C reader still holds this object's memory.
 */
#pragma once
// The untyped data reader wrapper, constructed in the user-object area of its C reader. The
// application holds the typed reader its type support made, which forwards to this object.

#include "dds_c/dds_data_reader.h"
#include "dds_cpp/dds_subscription.h"
#include "dds_cpp/publication/endpoint_impl.h"

// The template base supplies what all endpoints share, such as enabling and the status condition,
// and also holds type_support_, which is used here but not declared here. The object's life is
// tied to the C reader whose memory it occupies.
class DDSDataReader_impl : public DDSEndpoint_impl<DDSDataReader> {
public:
    // Only stores the C reader and sets up the base; the object has no typed reader until
    // initializeI finishes the job.
    explicit DDSDataReader_impl(DDS_DataReader *c_reader);

    // The typed reader the application holds; null until the type support has made it.
    virtual DDSDataReader *get_typed_datareaderI() { return typed_reader_; }

    DDS_DataReader *get_c_datareaderI() override;
    DDSReadCondition *create_readcondition(DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                                           DDS_InstanceStateMask instance_states) override;
    DDSQueryCondition *create_querycondition(DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                                             DDS_InstanceStateMask instance_states,
                                             const char *query_expression,
                                             const DDS_StringSeq &query_parameters) override;
    // Accepts null and answers OK.
    DDS_ReturnCode_t delete_readcondition(DDSReadCondition *condition) override;
    DDS_ReturnCode_t delete_contained_entities() override;
    DDS_ReturnCode_t wait_for_historical_data(const DDS_Duration_t &max_wait) override;
    // Always answers UNSUPPORTED.
    DDS_ReturnCode_t set_last_publication_sequence_number(
        const DDS_InstanceHandle_t &publication_handle, const DDS_SequenceNumber_t &sequence_number) override;
    DDS_ReturnCode_t get_matched_publications(DDS_InstanceHandleSeq &publication_handles) override;
    DDS_ReturnCode_t get_matched_publication_data(DDS_PublicationBuiltinTopicData &publication_data,
                                                  const DDS_InstanceHandle_t &publication_handle) override;
    DDSTopicDescription *get_topicdescription() override;
    DDSSubscriber *get_subscriber() override;
    DDS_ReturnCode_t get_sample_rejected_status(DDS_SampleRejectedStatus &status) override;
    DDS_ReturnCode_t get_liveliness_changed_status(DDS_LivelinessChangedStatus &status) override;
    DDS_ReturnCode_t get_requested_deadline_missed_status(DDS_RequestedDeadlineMissedStatus &status) override;
    DDS_ReturnCode_t get_requested_incompatible_qos_status(
        DDS_RequestedIncompatibleQosStatus &status) override;
    DDS_ReturnCode_t get_sample_lost_status(DDS_SampleLostStatus &status) override;
    DDS_ReturnCode_t get_subscription_matched_status(DDS_SubscriptionMatchedStatus &status) override;
    DDS_ReturnCode_t get_datareader_cache_status(DDS_DataReaderCacheStatus &status) override;
    DDS_ReturnCode_t get_datareader_protocol_status(DDS_DataReaderProtocolStatus &status) override;
    DDS_ReturnCode_t get_matched_publication_datareader_protocol_status(
        DDS_DataReaderProtocolStatus &status, const DDS_InstanceHandle_t &publication_handle) override;
    DDS_ReturnCode_t set_qos(const DDS_DataReaderQos &qos) override;
    DDS_ReturnCode_t get_qos(DDS_DataReaderQos &qos) override;
    DDS_ReturnCode_t set_qos_with_profile(const char *library_name, const char *profile_name) override;
    DDS_ReturnCode_t set_listener(DDSDataReaderListener *listener, DDS_StatusMask mask) override;
    // Null if the C reader's listener cannot be fetched.
    DDSDataReaderListener *get_listener() override;
    DDS_Boolean is_type_nameI(const char *type_name) override;
    // The macro expands to the ten buffer and result parameters shared by the multi-sample reads.
    // It must stay in step with the interface's written-out list, which the override keyword makes
    // the compiler check.
    DDS_ReturnCode_t read_or_take_untyped(DDS_CPP_READ_OR_TAKE_ARGUMENTS, DDS_SampleStateMask sample_states,
                                          DDS_ViewStateMask view_states,
                                          DDS_InstanceStateMask instance_states, DDS_Boolean take) override;
    // The condition must not be null, and should be one made by this library, since the C
    // condition is taken from its implementation object.
    DDS_ReturnCode_t read_or_take_w_condition_untyped(DDS_CPP_READ_OR_TAKE_ARGUMENTS,
                                                      DDSReadCondition *condition, DDS_Boolean take) override;
    DDS_ReturnCode_t read_or_take_next_sample_untyped(void *received_data, DDS_SampleInfo &sample_info,
                                                      DDS_Boolean take) override;
    DDS_ReturnCode_t read_or_take_instance_untyped(
        DDS_CPP_READ_OR_TAKE_ARGUMENTS, const DDS_InstanceHandle_t &handle, DDS_SampleStateMask sample_states,
        DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take) override;
    DDS_ReturnCode_t read_or_take_next_instance_untyped(DDS_CPP_READ_OR_TAKE_ARGUMENTS,
                                                        const DDS_InstanceHandle_t &previous_handle,
                                                        DDS_SampleStateMask sample_states,
                                                        DDS_ViewStateMask view_states,
                                                        DDS_InstanceStateMask instance_states,
                                                        DDS_Boolean take) override;
    // Has the same rule for the condition as the other condition-based read.
    DDS_ReturnCode_t read_or_take_next_instance_w_condition_untyped(
        DDS_CPP_READ_OR_TAKE_ARGUMENTS, const DDS_InstanceHandle_t &previous_handle,
        DDSReadCondition *condition, DDS_Boolean take) override;
    // To be called after a read that set is_loan, with that read's own results.
    DDS_ReturnCode_t return_loan_untyped(void **received_data, DDS_Long data_count,
                                         DDS_SampleInfoSeq &info_seq) override;
    DDS_ReturnCode_t get_key_value_untyped(void *key_holder, const DDS_InstanceHandle_t &handle) override;
    DDS_InstanceHandle_t lookup_instance_untyped(const void *key_holder) override;

    // Returns the typed reader before it is enabled. The caller must look at need_enable and call
    // enable() itself, as createI does.
    static DDSDataReader *create_disabledI(DDS_Subscriber *c_subscriber, DDS_Boolean &need_enable,
                                           DDSTopicDescription *topic, const DDS_DataReaderQos &qos,
                                           DDSDataReaderListener *listener, DDS_StatusMask mask);
    // The typed reader, or null.
    static DDSDataReader *createI(DDS_Subscriber *c_subscriber, DDSTopicDescription *topic,
                                  const DDS_DataReaderQos &qos, DDSDataReaderListener *listener,
                                  DDS_StatusMask mask);
    // Wraps a reader the C layer made by itself (a built-in reader); the typed reader, or null.
    static DDSDataReader *initializeI(DDS_DataReader *c_reader);

    // The implementation behind a C reader or any reader pointer, typed or untyped; null for null.
    static DDSDataReader_impl *from_c_readerI(DDS_DataReader *c_reader);
    // Works for both kinds because it asks the reader for its C reader first and starts the search
    // from there.
    static DDSDataReader_impl *from_readerI(DDSDataReader *reader);
    // Deletes the typed reader through the type support that made it; the C reader is going.
    void destroy_typed_readerI();

protected:
    // Set in the constructor and not changed afterwards. This object lives inside that reader's
    // user-object area, so the pointer is good for as long as the object itself.
    DDS_DataReader *c_reader_;
    // Owned through type_support_, not by plain delete. Starting as null lets
    // destroy_typed_readerI run even when initializeI stopped before making a typed reader.
    DDSDataReader *typed_reader_ = nullptr;
};
