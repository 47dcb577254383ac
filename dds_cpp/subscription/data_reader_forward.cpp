// The reader interface's forwarding bodies: a typed reader reaches its untyped reader through
// them (in the untyped reader, the member is the object itself, which overrides every one).

#include "dds_cpp/dds_subscription.h"

// Lets a typed reader be used wherever a DDSDataReader is expected by sending each operation to
// the object in untyped_reader_. The calls are virtual, so they land in the overrides of
// DDSDataReader_impl and its base, and from there reach the C reader. No body checks
// untyped_reader_, so it must be set before the first call. In the untyped reader that pointer
// leads back to the same object, so an operation added here without an override there would call
// itself without end.
DDSEntity *DDSDataReader::get_implI() {
    return untyped_reader_->get_implI();
}
// DDSDataReader_impl declares no enable() of its own; the override comes from its endpoint base.
// createI calls this on the typed reader when the C layer asks for enabling.
DDS_ReturnCode_t DDSDataReader::enable() {
    return untyped_reader_->enable();
}
// The condition belongs to the untyped side, yet initializeI has set its entity to the typed
// reader, so going from reader to condition and back ends at the typed object.
DDSStatusCondition *DDSDataReader::get_statuscondition() {
    return untyped_reader_->get_statuscondition();
}
DDS_StatusMask DDSDataReader::get_status_changes() {
    return untyped_reader_->get_status_changes();
}
// Typed and untyped reader share one handle, as both stand for the same C reader.
DDS_InstanceHandle_t DDSDataReader::get_instance_handle() {
    return untyped_reader_->get_instance_handle();
}
// from_readerI depends on this step: a typed reader passes the question on and the untyped one
// answers with its stored pointer, so the caller need not know which kind it holds.
DDS_DataReader *DDSDataReader::get_c_datareaderI() {
    return untyped_reader_->get_c_datareaderI();
}
// The condition is created on the C reader and not on the typed object, so it can be used through
// either reader.
DDSReadCondition *DDSDataReader::create_readcondition(DDS_SampleStateMask sample_states,
                                                      DDS_ViewStateMask view_states,
                                                      DDS_InstanceStateMask instance_states) {
    return untyped_reader_->create_readcondition(sample_states, view_states, instance_states);
}
DDSQueryCondition *DDSDataReader::create_querycondition(DDS_SampleStateMask sample_states,
                                                        DDS_ViewStateMask view_states,
                                                        DDS_InstanceStateMask instance_states,
                                                        const char *query_expression,
                                                        const DDS_StringSeq &query_parameters) {
    return untyped_reader_->create_querycondition(sample_states, view_states, instance_states,
                                                  query_expression, query_parameters);
}
// The null check is left to the untyped reader, which answers OK for a null condition.
DDS_ReturnCode_t DDSDataReader::delete_readcondition(DDSReadCondition *condition) {
    return untyped_reader_->delete_readcondition(condition);
}
DDS_ReturnCode_t DDSDataReader::delete_contained_entities() {
    return untyped_reader_->delete_contained_entities();
}
DDS_ReturnCode_t DDSDataReader::wait_for_historical_data(const DDS_Duration_t &max_wait) {
    return untyped_reader_->wait_for_historical_data(max_wait);
}
// Both arguments are passed on although the untyped reader ignores them and answers UNSUPPORTED,
// so support could be added there without touching this body.
DDS_ReturnCode_t DDSDataReader::set_last_publication_sequence_number(
    const DDS_InstanceHandle_t &publication_handle, const DDS_SequenceNumber_t &sequence_number) {
    return untyped_reader_->set_last_publication_sequence_number(publication_handle, sequence_number);
}
DDS_ReturnCode_t DDSDataReader::get_matched_publications(DDS_InstanceHandleSeq &publication_handles) {
    return untyped_reader_->get_matched_publications(publication_handles);
}
DDS_ReturnCode_t DDSDataReader::get_matched_publication_data(
    DDS_PublicationBuiltinTopicData &publication_data, const DDS_InstanceHandle_t &publication_handle) {
    return untyped_reader_->get_matched_publication_data(publication_data, publication_handle);
}
DDSTopicDescription *DDSDataReader::get_topicdescription() {
    return untyped_reader_->get_topicdescription();
}
// May give null, when the C reader has no subscriber or its C++ object is not a DDSSubscriber.
DDSSubscriber *DDSDataReader::get_subscriber() {
    return untyped_reader_->get_subscriber();
}
// The status objects are handed on by reference, here and in the getters below, so the C reader
// writes straight into the caller's object without a copy in between.
DDS_ReturnCode_t DDSDataReader::get_sample_rejected_status(DDS_SampleRejectedStatus &status) {
    return untyped_reader_->get_sample_rejected_status(status);
}
DDS_ReturnCode_t DDSDataReader::get_liveliness_changed_status(DDS_LivelinessChangedStatus &status) {
    return untyped_reader_->get_liveliness_changed_status(status);
}
DDS_ReturnCode_t DDSDataReader::get_requested_deadline_missed_status(
    DDS_RequestedDeadlineMissedStatus &status) {
    return untyped_reader_->get_requested_deadline_missed_status(status);
}
DDS_ReturnCode_t DDSDataReader::get_requested_incompatible_qos_status(
    DDS_RequestedIncompatibleQosStatus &status) {
    return untyped_reader_->get_requested_incompatible_qos_status(status);
}
DDS_ReturnCode_t DDSDataReader::get_sample_lost_status(DDS_SampleLostStatus &status) {
    return untyped_reader_->get_sample_lost_status(status);
}
DDS_ReturnCode_t DDSDataReader::get_subscription_matched_status(DDS_SubscriptionMatchedStatus &status) {
    return untyped_reader_->get_subscription_matched_status(status);
}
DDS_ReturnCode_t DDSDataReader::get_datareader_cache_status(DDS_DataReaderCacheStatus &status) {
    return untyped_reader_->get_datareader_cache_status(status);
}
DDS_ReturnCode_t DDSDataReader::get_datareader_protocol_status(DDS_DataReaderProtocolStatus &status) {
    return untyped_reader_->get_datareader_protocol_status(status);
}
DDS_ReturnCode_t DDSDataReader::get_matched_publication_datareader_protocol_status(
    DDS_DataReaderProtocolStatus &status, const DDS_InstanceHandle_t &publication_handle) {
    return untyped_reader_->get_matched_publication_datareader_protocol_status(status, publication_handle);
}
DDS_ReturnCode_t DDSDataReader::set_qos(const DDS_DataReaderQos &qos) {
    return untyped_reader_->set_qos(qos);
}
DDS_ReturnCode_t DDSDataReader::get_qos(DDS_DataReaderQos &qos) {
    return untyped_reader_->get_qos(qos);
}
DDS_ReturnCode_t DDSDataReader::set_qos_with_profile(const char *library_name, const char *profile_name) {
    return untyped_reader_->set_qos_with_profile(library_name, profile_name);
}
// The listener pointer goes on as given, null included; building the C record from it is the
// untyped reader's work.
DDS_ReturnCode_t DDSDataReader::set_listener(DDSDataReaderListener *listener, DDS_StatusMask mask) {
    return untyped_reader_->set_listener(listener, mask);
}
// Null may also mean that the C reader could not report its listener, because the untyped reader
// turns a failed query into null.
DDSDataReaderListener *DDSDataReader::get_listener() {
    return untyped_reader_->get_listener();
}
DDS_Boolean DDSDataReader::is_type_nameI(const char *type_name) {
    return untyped_reader_->is_type_nameI(type_name);
}
// The parameter list is written out here, while the untyped reader takes it from a macro; types
// and order must agree or the override no longer matches. is_loan, received_data, data_count and
// info_seq are references, so results pass back through this layer directly.
DDS_ReturnCode_t DDSDataReader::read_or_take_untyped(
    DDS_Boolean &is_loan, void **&received_data, DDS_Long &data_count, DDS_SampleInfoSeq &info_seq,
    DDS_Long data_seq_len, DDS_Long data_seq_max, DDS_Boolean data_seq_has_ownership,
    void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size, DDS_Long max_samples,
    DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states,
    DDS_Boolean take) {
    // The pairs of neighbouring arguments with the same type, such as data_seq_len and
    // data_seq_max or sample_size and max_samples, would compile even if swapped, so keep the
    // order when editing.
    return untyped_reader_->read_or_take_untyped(
        is_loan, received_data, data_count, info_seq, data_seq_len, data_seq_max, data_seq_has_ownership,
        data_seq_contiguous_buffer_for_copy, sample_size, max_samples, sample_states, view_states,
        instance_states, take);
}
// A null condition is not caught here; the untyped reader logs it and answers BAD_PARAMETER.
DDS_ReturnCode_t DDSDataReader::read_or_take_w_condition_untyped(
    DDS_Boolean &is_loan, void **&received_data, DDS_Long &data_count, DDS_SampleInfoSeq &info_seq,
    DDS_Long data_seq_len, DDS_Long data_seq_max, DDS_Boolean data_seq_has_ownership,
    void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size, DDS_Long max_samples,
    DDSReadCondition *condition, DDS_Boolean take) {
    return untyped_reader_->read_or_take_w_condition_untyped(
        is_loan, received_data, data_count, info_seq, data_seq_len, data_seq_max, data_seq_has_ownership,
        data_seq_contiguous_buffer_for_copy, sample_size, max_samples, condition, take);
}
// received_data is a plain pointer here, not a reference to an array pointer as in the other
// reads: the caller supplies the sample to be filled.
DDS_ReturnCode_t DDSDataReader::read_or_take_next_sample_untyped(void *received_data,
                                                                 DDS_SampleInfo &sample_info,
                                                                 DDS_Boolean take) {
    return untyped_reader_->read_or_take_next_sample_untyped(received_data, sample_info, take);
}
// The handle sits between max_samples and the state masks, where the plain read has nothing.
DDS_ReturnCode_t DDSDataReader::read_or_take_instance_untyped(
    DDS_Boolean &is_loan, void **&received_data, DDS_Long &data_count, DDS_SampleInfoSeq &info_seq,
    DDS_Long data_seq_len, DDS_Long data_seq_max, DDS_Boolean data_seq_has_ownership,
    void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size, DDS_Long max_samples,
    const DDS_InstanceHandle_t &handle, DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
    DDS_InstanceStateMask instance_states, DDS_Boolean take) {
    return untyped_reader_->read_or_take_instance_untyped(
        is_loan, received_data, data_count, info_seq, data_seq_len, data_seq_max, data_seq_has_ownership,
        data_seq_contiguous_buffer_for_copy, sample_size, max_samples, handle, sample_states, view_states,
        instance_states, take);
}
// Same types in the same order as the single-instance read, so only the name tells them apart:
// previous_handle is the instance to go on from, not the one to read.
DDS_ReturnCode_t DDSDataReader::read_or_take_next_instance_untyped(
    DDS_Boolean &is_loan, void **&received_data, DDS_Long &data_count, DDS_SampleInfoSeq &info_seq,
    DDS_Long data_seq_len, DDS_Long data_seq_max, DDS_Boolean data_seq_has_ownership,
    void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size, DDS_Long max_samples,
    const DDS_InstanceHandle_t &previous_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take) {
    return untyped_reader_->read_or_take_next_instance_untyped(
        is_loan, received_data, data_count, info_seq, data_seq_len, data_seq_max, data_seq_has_ownership,
        data_seq_contiguous_buffer_for_copy, sample_size, max_samples, previous_handle, sample_states,
        view_states, instance_states, take);
}
// Combines the two variations: previous_handle sets where to go on from, and the condition
// replaces the three masks and must not be null.
DDS_ReturnCode_t DDSDataReader::read_or_take_next_instance_w_condition_untyped(
    DDS_Boolean &is_loan, void **&received_data, DDS_Long &data_count, DDS_SampleInfoSeq &info_seq,
    DDS_Long data_seq_len, DDS_Long data_seq_max, DDS_Boolean data_seq_has_ownership,
    void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size, DDS_Long max_samples,
    const DDS_InstanceHandle_t &previous_handle, DDSReadCondition *condition, DDS_Boolean take) {
    return untyped_reader_->read_or_take_next_instance_w_condition_untyped(
        is_loan, received_data, data_count, info_seq, data_seq_len, data_seq_max, data_seq_has_ownership,
        data_seq_contiguous_buffer_for_copy, sample_size, max_samples, previous_handle, condition, take);
}
// The array pointer comes by value, so the caller's own copy still holds the old address
// afterwards and must not be used to reach the samples.
DDS_ReturnCode_t DDSDataReader::return_loan_untyped(void **received_data, DDS_Long data_count,
                                                    DDS_SampleInfoSeq &info_seq) {
    return untyped_reader_->return_loan_untyped(received_data, data_count, info_seq);
}
// key_holder is untyped, so the typed caller has to supply an object of the reader's own data
// type; nothing on this path can check it.
DDS_ReturnCode_t DDSDataReader::get_key_value_untyped(void *key_holder, const DDS_InstanceHandle_t &handle) {
    return untyped_reader_->get_key_value_untyped(key_holder, handle);
}
DDS_InstanceHandle_t DDSDataReader::lookup_instance_untyped(const void *key_holder) {
    return untyped_reader_->lookup_instance_untyped(key_holder);
}

// Reserved for later operations: they answer without reaching the untyped reader.
DDS_ReturnCode_t DDSDataReader::reserved_operation1I() {
    // A caller cannot take this OK as a sign that anything was done.
    return DDS_RETCODE_OK;
}
DDS_Boolean DDSDataReader::reserved_operation2I() {
    return DDS_BOOLEAN_FALSE;
}
DDS_Boolean DDSDataReader::reserved_operation3I() {
    return DDS_BOOLEAN_FALSE;
}
DDS_Boolean DDSDataReader::reserved_operation4I() {
    return DDS_BOOLEAN_FALSE;
}
