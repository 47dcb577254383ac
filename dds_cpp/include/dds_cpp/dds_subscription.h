/*
 * Declares the receiving half of the C++ interface: a subscriber that makes and looks up readers,
 * and a reader class that is the base of both the untyped reader and the typed ones. A typed call
 * enters a derived class, goes through the held reader pointer to one of the untyped operations
 * declared here, and comes back as a return code plus output arguments. Samples lent on the way
 * belong to the reader until return_loan_untyped hands them back. The subscriber's own operations
 * are pure virtual, so the object an application holds is of a derived class.
 */
#pragma once
// Subscribers and data readers. DDSDataReader is not abstract: every operation it implements
// itself forwards to the untyped reader it holds (in the untyped implementation, itself). The
// read-or-take operations take the raw fields of the caller's data sequence; the typed readers
// read them from their own sequence and loan or copy the results back into it.

#include "dds_c/dds_basic.h"
#include "dds_c/dds_builtin_publication.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_reader_statistics.h"
#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_sample_info_seq.h"
#include "dds_c/dds_status.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_cpp/dds_condition.h"
#include "dds_cpp/dds_entity.h"
#include "dds_cpp/dds_listener.h"

// Pointers and references are all this header needs of these types, so declarations are enough.
// DDSSubscriber has to be declared here because DDSDataReader names it before its definition
// further down.
class DDSTopicDescription;
class DDSDomainParticipant;
class DDSSubscriber;
struct DDSDataReaderSeq;

// The caller's data sequence as the untyped read and take operations see it. is_loan is set true
// by the caller before the call; received_data and data_count come back.
#define DDS_CPP_READ_OR_TAKE_ARGUMENTS                                                              \
    DDS_Boolean &is_loan, void **&received_data, DDS_Long &data_count, DDS_SampleInfoSeq &info_seq, \
        DDS_Long data_seq_len, DDS_Long data_seq_max, DDS_Boolean data_seq_has_ownership,           \
        void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size, DDS_Long max_samples

// Since the held pointer is the object itself in the untyped implementation, an operation that
// merely forwards would there call itself without end. A new virtual operation added here
// therefore needs an override in that implementation as well.
class DDSDataReader : public DDSDomainEntity {
public:
    // Stores the pointer and nothing more. With the default null there is no reader to forward to,
    // so a derived class built that way has to set untyped_reader_ before the first forwarded
    // call. Being explicit keeps a plain reader pointer from turning silently into a new reader.
    explicit DDSDataReader(DDSDataReader *untyped_reader = nullptr) : untyped_reader_(untyped_reader) {}

    DDSEntity *get_implI() override;
    DDS_ReturnCode_t enable() override;
    DDSStatusCondition *get_statuscondition() override;
    DDS_StatusMask get_status_changes() override;
    DDS_InstanceHandle_t get_instance_handle() override;

    virtual DDS_DataReader *get_c_datareaderI();
    // The three masks are given once, at creation; that is why the reads that take a condition
    // have no mask arguments of their own.
    virtual DDSReadCondition *create_readcondition(DDS_SampleStateMask sample_states,
                                                   DDS_ViewStateMask view_states,
                                                   DDS_InstanceStateMask instance_states);
    virtual DDSQueryCondition *create_querycondition(DDS_SampleStateMask sample_states,
                                                     DDS_ViewStateMask view_states,
                                                     DDS_InstanceStateMask instance_states,
                                                     const char *query_expression,
                                                     const DDS_StringSeq &query_parameters);
    // In DDS a query condition is a kind of read condition, so conditions from both create
    // operations are deleted through this one.
    virtual DDS_ReturnCode_t delete_readcondition(DDSReadCondition *condition);
    virtual DDS_ReturnCode_t delete_contained_entities();
    virtual DDS_ReturnCode_t wait_for_historical_data(const DDS_Duration_t &max_wait);
    virtual DDS_ReturnCode_t set_last_publication_sequence_number(
        const DDS_InstanceHandle_t &publication_handle, const DDS_SequenceNumber_t &sequence_number);
    virtual DDS_ReturnCode_t get_matched_publications(DDS_InstanceHandleSeq &publication_handles);
    // The handle names one matched writer and is normally one of those filled in by
    // get_matched_publications; the description is written into the first argument.
    virtual DDS_ReturnCode_t get_matched_publication_data(DDS_PublicationBuiltinTopicData &publication_data,
                                                          const DDS_InstanceHandle_t &publication_handle);
    virtual DDSTopicDescription *get_topicdescription();
    virtual DDSSubscriber *get_subscriber();
    // In DDS, fetching a communication status through its getter also clears its changed flag, so
    // calling one of these merely to look, for instance while logging, affects what other code
    // sees as changed.
    virtual DDS_ReturnCode_t get_sample_rejected_status(DDS_SampleRejectedStatus &status);
    virtual DDS_ReturnCode_t get_liveliness_changed_status(DDS_LivelinessChangedStatus &status);
    virtual DDS_ReturnCode_t get_requested_deadline_missed_status(DDS_RequestedDeadlineMissedStatus &status);
    virtual DDS_ReturnCode_t get_requested_incompatible_qos_status(
        DDS_RequestedIncompatibleQosStatus &status);
    virtual DDS_ReturnCode_t get_sample_lost_status(DDS_SampleLostStatus &status);
    virtual DDS_ReturnCode_t get_subscription_matched_status(DDS_SubscriptionMatchedStatus &status);
    virtual DDS_ReturnCode_t get_datareader_cache_status(DDS_DataReaderCacheStatus &status);
    virtual DDS_ReturnCode_t get_datareader_protocol_status(DDS_DataReaderProtocolStatus &status);
    virtual DDS_ReturnCode_t get_matched_publication_datareader_protocol_status(
        DDS_DataReaderProtocolStatus &status, const DDS_InstanceHandle_t &publication_handle);
    virtual DDS_ReturnCode_t set_qos(const DDS_DataReaderQos &qos);
    virtual DDS_ReturnCode_t get_qos(DDS_DataReaderQos &qos);
    virtual DDS_ReturnCode_t set_qos_with_profile(const char *library_name, const char *profile_name);
    virtual DDS_ReturnCode_t set_listener(DDSDataReaderListener *listener, DDS_StatusMask mask);
    virtual DDSDataReaderListener *get_listener();
    // DDSTypedData_narrowI asks this before it tries the cast to a typed class, so a false answer
    // makes the narrowing fail whatever the object's C++ class is.
    virtual DDS_Boolean is_type_nameI(const char *type_name);
    // One operation serves both read and take, told apart by the last argument. The sequence's
    // length, maximum and ownership arrive by value, so the callee cannot alter the caller's data
    // sequence; it reports through the references, and the typed reader updates the sequence
    // afterwards. Only info_seq is changed directly.
    virtual DDS_ReturnCode_t read_or_take_untyped(DDS_CPP_READ_OR_TAKE_ARGUMENTS,
                                                  DDS_SampleStateMask sample_states,
                                                  DDS_ViewStateMask view_states,
                                                  DDS_InstanceStateMask instance_states, DDS_Boolean take);
    virtual DDS_ReturnCode_t read_or_take_w_condition_untyped(DDS_CPP_READ_OR_TAKE_ARGUMENTS,
                                                              DDSReadCondition *condition, DDS_Boolean take);
    // Works on a single sample in storage the caller provides, so there is no loan and nothing to
    // give back afterwards.
    virtual DDS_ReturnCode_t read_or_take_next_sample_untyped(void *received_data,
                                                              DDS_SampleInfo &sample_info, DDS_Boolean take);
    virtual DDS_ReturnCode_t read_or_take_instance_untyped(
        DDS_CPP_READ_OR_TAKE_ARGUMENTS, const DDS_InstanceHandle_t &handle, DDS_SampleStateMask sample_states,
        DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take);
    // Passing the handle of the instance just handled moves on to the following one; in DDS a walk
    // over the instances starts with the nil handle.
    virtual DDS_ReturnCode_t read_or_take_next_instance_untyped(DDS_CPP_READ_OR_TAKE_ARGUMENTS,
                                                                const DDS_InstanceHandle_t &previous_handle,
                                                                DDS_SampleStateMask sample_states,
                                                                DDS_ViewStateMask view_states,
                                                                DDS_InstanceStateMask instance_states,
                                                                DDS_Boolean take);
    virtual DDS_ReturnCode_t read_or_take_next_instance_w_condition_untyped(
        DDS_CPP_READ_OR_TAKE_ARGUMENTS, const DDS_InstanceHandle_t &previous_handle,
        DDSReadCondition *condition, DDS_Boolean take);
    // data_count must be the number of pointers lent, not the number the caller still has in use.
    // The typed reader passes the count itself when it could not install a loan, and the
    // sequence's maximum later, which was set to that same count.
    virtual DDS_ReturnCode_t return_loan_untyped(void **received_data, DDS_Long data_count,
                                                 DDS_SampleInfoSeq &info_seq);
    // key_holder is written here and only read by lookup_instance_untyped, hence the const there.
    // Both take an untyped address, so the caller must pass an object of the reader's own data
    // type.
    virtual DDS_ReturnCode_t get_key_value_untyped(void *key_holder, const DDS_InstanceHandle_t &handle);
    virtual DDS_InstanceHandle_t lookup_instance_untyped(const void *key_holder);
    virtual DDS_ReturnCode_t reserved_operation1I();
    virtual DDS_Boolean reserved_operation2I();
    virtual DDS_Boolean reserved_operation3I();
    virtual DDS_Boolean reserved_operation4I();

protected:
    // Protected because the typed reader templates call through it directly, without testing it
    // for null. This class has no destructor that deletes it, so holding the pointer does not mean
    // owning the reader.
    DDSDataReader *untyped_reader_;
};

// Unlike DDSDataReader, this class forwards nothing: a derived class has to supply each operation
// declared here before it can be instantiated.
class DDSSubscriber : public DDSDomainEntity {
public:
    virtual DDS_ReturnCode_t get_default_datareader_qos(DDS_DataReaderQos &qos) = 0;
    virtual DDS_ReturnCode_t get_default_datareader_qos_w_topic_name(DDS_DataReaderQos &qos,
                                                                     const char *topic_name) = 0;
    virtual DDS_ReturnCode_t set_default_datareader_qos(const DDS_DataReaderQos &qos) = 0;
    virtual DDS_ReturnCode_t set_default_datareader_qos_with_profile(const char *library_name,
                                                                     const char *profile_name) = 0;
    virtual DDS_ReturnCode_t set_default_library(const char *library_name) = 0;
    virtual const char *get_default_library() = 0;
    virtual DDS_ReturnCode_t set_default_profile(const char *library_name, const char *profile_name) = 0;
    virtual const char *get_default_profile() = 0;
    virtual const char *get_default_profile_library() = 0;
    // The topic is passed as a description, so a content-filtered topic or a multitopic fits as
    // well as a plain topic. In DDS the reader has to be deleted through the subscriber that
    // created it.
    virtual DDSDataReader *create_datareader(DDSTopicDescription *topic, const DDS_DataReaderQos &qos,
                                             DDSDataReaderListener *listener, DDS_StatusMask mask) = 0;
    virtual DDSDataReader *create_datareader_with_profile(DDSTopicDescription *topic,
                                                          const char *library_name, const char *profile_name,
                                                          DDSDataReaderListener *listener,
                                                          DDS_StatusMask mask) = 0;
    virtual DDS_ReturnCode_t delete_datareader(DDSDataReader *reader) = 0;
    virtual DDS_ReturnCode_t delete_contained_entities() = 0;
    virtual DDSDataReader *lookup_datareader(const char *topic_name) = 0;
    // In DDS each begin_access is matched by an end_access, so code that leaves early between the
    // two must still make the closing call.
    virtual DDS_ReturnCode_t begin_access() = 0;
    virtual DDS_ReturnCode_t end_access() = 0;
    virtual DDS_ReturnCode_t get_datareaders(DDSDataReaderSeq &readers, DDS_SampleStateMask sample_states,
                                             DDS_ViewStateMask view_states,
                                             DDS_InstanceStateMask instance_states) = 0;
    virtual DDS_ReturnCode_t get_all_datareaders(DDSDataReaderSeq &readers) = 0;
    virtual DDS_ReturnCode_t notify_datareaders() = 0;
    virtual DDSDomainParticipant *get_participant() = 0;
    virtual DDS_ReturnCode_t copy_from_topic_qos(DDS_DataReaderQos &reader_qos,
                                                 const DDS_TopicQos &topic_qos) = 0;
    virtual DDS_ReturnCode_t set_qos(const DDS_SubscriberQos &qos) = 0;
    virtual DDS_ReturnCode_t set_qos_with_profile(const char *library_name, const char *profile_name) = 0;
    virtual DDS_ReturnCode_t get_qos(DDS_SubscriberQos &qos) = 0;
    virtual DDS_ReturnCode_t set_listener(DDSSubscriberListener *listener, DDS_StatusMask mask) = 0;
    virtual DDSSubscriberListener *get_listener() = 0;

protected:
    // Null until a derived class sets it; this class neither assigns nor frees it.
    DDS_Subscriber *c_subscriber_ = nullptr;
};
