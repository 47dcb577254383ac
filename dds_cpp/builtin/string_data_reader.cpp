// The typed reader of "DDS::String": every read, take and return of a loan is the C string
// reader's, over the C reader this reader wraps.

#include "dds_c/dds_string_data_reader.h"
#include "dds_cpp/dds_builtin_types.h"
#include "dds_cpp/entity/cpp_log.h"

namespace {

// The typed readers log under the C++ API's data submodule.
constexpr uint32_t DDS_CPP_SUBMODULE_MASK_TYPED_DATA = 0x10;

// The C condition of a read or query condition; null (logged under method) for no condition.
DDS_ReadCondition *DDSStringDataReader_cCondition(DDSReadCondition *condition, const char *method) {
    // The check runs before any member of condition is used, so the callers can pass on their
    // argument unchecked. They read a null result as the sign to stop.
    if (condition == nullptr) {
        // The method name comes from the caller so that the log entry names the public operation
        // that was misused, not this shared helper.
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_TYPED_DATA, QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s,
                     "condition");
        return nullptr;
    }
    // The C++ condition is unwrapped in two steps: from its implementation pointer to the common
    // condition base, then down to the read condition that holds the C object. Neither static_cast
    // is checked at run time, so this relies on each DDSReadCondition carrying a
    // DDSReadCondition_impl. Nothing is created here; the caller gets the pointer that the
    // implementation hands out.
    return static_cast<DDSReadCondition_impl *>(static_cast<DDSCondition_impl *>(condition->get_implI()))
        ->get_c_conditionI();
}

}  // namespace

// The sequences go to the C reader by address, with no C++ copy between, so whatever it puts in
// them, a loan included, is what the caller sees. Its return code comes back unchanged. As usual
// in DDS, read leaves the samples in the reader, so a later call can return them again.
DDS_ReturnCode_t DDSStringDataReader::read(DDS_StringSeq &data, DDS_SampleInfoSeq &infos,
                                           DDS_Long max_samples, DDS_SampleStateMask sample_states,
                                           DDS_ViewStateMask view_states,
                                           DDS_InstanceStateMask instance_states) {
    return DDS_StringDataReader_read(get_c_datareaderI(), &data, &infos, max_samples, sample_states,
                                     view_states, instance_states);
}

// Takes the same arguments as read and forwards them in the same order, but the samples returned
// are removed from the reader. Keep the read and take variants paired when changing either one.
DDS_ReturnCode_t DDSStringDataReader::take(DDS_StringSeq &data, DDS_SampleInfoSeq &infos,
                                           DDS_Long max_samples, DDS_SampleStateMask sample_states,
                                           DDS_ViewStateMask view_states,
                                           DDS_InstanceStateMask instance_states) {
    return DDS_StringDataReader_take(get_c_datareaderI(), &data, &infos, max_samples, sample_states,
                                     view_states, instance_states);
}

// There are no state masks here because the condition carries the states to select by.
DDS_ReturnCode_t DDSStringDataReader::read_w_condition(DDS_StringSeq &data, DDS_SampleInfoSeq &infos,
                                                       DDS_Long max_samples, DDSReadCondition *condition) {
    DDS_ReadCondition *c_condition =
        DDSStringDataReader_cCondition(condition, "DDSStringDataReader::read_w_condition");
    // With a null condition the helper has already logged the error, so only the code is returned:
    // the C reader is not called, and data and infos stay as the caller passed them.
    return c_condition == nullptr ? DDS_RETCODE_BAD_PARAMETER
                                  : DDS_StringDataReader_read_w_condition(get_c_datareaderI(), &data, &infos,
                                                                          max_samples, c_condition);
}

DDS_ReturnCode_t DDSStringDataReader::take_w_condition(DDS_StringSeq &data, DDS_SampleInfoSeq &infos,
                                                       DDS_Long max_samples, DDSReadCondition *condition) {
    DDS_ReadCondition *c_condition =
        DDSStringDataReader_cCondition(condition, "DDSStringDataReader::take_w_condition");
    // The conditional evaluates just one branch, so a null condition cannot cause any sample to be
    // taken.
    return c_condition == nullptr ? DDS_RETCODE_BAD_PARAMETER
                                  : DDS_StringDataReader_take_w_condition(get_c_datareaderI(), &data, &infos,
                                                                          max_samples, c_condition);
}

// The C reader copies into the caller's buffer: the pointer itself is never replaced.
DDS_ReturnCode_t DDSStringDataReader::read_next_sample(char *&sample, DDS_SampleInfo &info) {
    // sample is passed as the plain pointer while info is passed by address. No buffer length goes
    // along, so the caller must supply, before the call, a buffer large enough for the string and
    // its terminating null.
    return DDS_StringDataReader_read_next_sample(get_c_datareaderI(), sample, &info);
}

// The caller's buffer must meet the same conditions as for read_next_sample; here the sample also
// leaves the reader.
DDS_ReturnCode_t DDSStringDataReader::take_next_sample(char *&sample, DDS_SampleInfo &info) {
    return DDS_StringDataReader_take_next_sample(get_c_datareaderI(), sample, &info);
}

DDS_ReturnCode_t DDSStringDataReader::read_instance(DDS_StringSeq &data, DDS_SampleInfoSeq &infos,
                                                    DDS_Long max_samples, const DDS_InstanceHandle_t &handle,
                                                    DDS_SampleStateMask sample_states,
                                                    DDS_ViewStateMask view_states,
                                                    DDS_InstanceStateMask instance_states) {
    // The C function wants a pointer to the handle; taking the address of the reference means it
    // is not given a null one.
    return DDS_StringDataReader_read_instance(get_c_datareaderI(), &data, &infos, max_samples, &handle,
                                              sample_states, view_states, instance_states);
}

DDS_ReturnCode_t DDSStringDataReader::take_instance(DDS_StringSeq &data, DDS_SampleInfoSeq &infos,
                                                    DDS_Long max_samples, const DDS_InstanceHandle_t &handle,
                                                    DDS_SampleStateMask sample_states,
                                                    DDS_ViewStateMask view_states,
                                                    DDS_InstanceStateMask instance_states) {
    return DDS_StringDataReader_take_instance(get_c_datareaderI(), &data, &infos, max_samples, &handle,
                                              sample_states, view_states, instance_states);
}

// previous_handle is the point to continue after, not the instance to read. To walk through the
// instances, start with DDS_HANDLE_NIL, then pass the instance handle from the last SampleInfo
// received, until the call reports no data.
DDS_ReturnCode_t DDSStringDataReader::read_next_instance(DDS_StringSeq &data, DDS_SampleInfoSeq &infos,
                                                         DDS_Long max_samples,
                                                         const DDS_InstanceHandle_t &previous_handle,
                                                         DDS_SampleStateMask sample_states,
                                                         DDS_ViewStateMask view_states,
                                                         DDS_InstanceStateMask instance_states) {
    return DDS_StringDataReader_read_next_instance(get_c_datareaderI(), &data, &infos, max_samples,
                                                   &previous_handle, sample_states, view_states,
                                                   instance_states);
}

DDS_ReturnCode_t DDSStringDataReader::take_next_instance(DDS_StringSeq &data, DDS_SampleInfoSeq &infos,
                                                         DDS_Long max_samples,
                                                         const DDS_InstanceHandle_t &previous_handle,
                                                         DDS_SampleStateMask sample_states,
                                                         DDS_ViewStateMask view_states,
                                                         DDS_InstanceStateMask instance_states) {
    return DDS_StringDataReader_take_next_instance(get_c_datareaderI(), &data, &infos, max_samples,
                                                   &previous_handle, sample_states, view_states,
                                                   instance_states);
}

// Combines the instance walk of read_next_instance with selection by condition, so previous_handle
// advances in the same way between calls.
DDS_ReturnCode_t DDSStringDataReader::read_next_instance_w_condition(
    DDS_StringSeq &data, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
    const DDS_InstanceHandle_t &previous_handle, DDSReadCondition *condition) {
    DDS_ReadCondition *c_condition =
        DDSStringDataReader_cCondition(condition, "DDSStringDataReader::read_next_instance_w_condition");
    // The condition is tested before the handle is used, so a null condition gives
    // DDS_RETCODE_BAD_PARAMETER whatever previous_handle holds.
    return c_condition == nullptr
               ? DDS_RETCODE_BAD_PARAMETER
               : DDS_StringDataReader_read_next_instance_w_condition(
                     get_c_datareaderI(), &data, &infos, max_samples, &previous_handle, c_condition);
}

DDS_ReturnCode_t DDSStringDataReader::take_next_instance_w_condition(
    DDS_StringSeq &data, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
    const DDS_InstanceHandle_t &previous_handle, DDSReadCondition *condition) {
    DDS_ReadCondition *c_condition =
        DDSStringDataReader_cCondition(condition, "DDSStringDataReader::take_next_instance_w_condition");
    return c_condition == nullptr
               ? DDS_RETCODE_BAD_PARAMETER
               : DDS_StringDataReader_take_next_instance_w_condition(
                     get_c_datareaderI(), &data, &infos, max_samples, &previous_handle, c_condition);
}

// Pass the same data and infos pair that one read or take filled, since the two were loaned
// together. Strings reached through a loaned sequence must not be used after this call.
DDS_ReturnCode_t DDSStringDataReader::return_loan(DDS_StringSeq &data, DDS_SampleInfoSeq &infos) {
    return DDS_StringDataReader_return_loan(get_c_datareaderI(), &data, &infos);
}

// A string sample is the address of its string pointer, as for the writer.
DDS_ReturnCode_t DDSStringDataReader::get_key_value(char *&key_holder, const DDS_InstanceHandle_t &handle) {
    // Unlike the reads above, this goes through the untyped reader, which knows nothing of char *
    // and needs the sample's address. That is &key_holder, a char **; passing key_holder itself
    // would make the string's characters be taken for a pointer.
    return untyped_reader_->get_key_value_untyped(&key_holder, handle);
}

DDS_InstanceHandle_t DDSStringDataReader::lookup_instance(char *const &key_holder) {
    // The reference matters here too: &key_holder is the address of the caller's own pointer, not
    // of a local copy, and the const in the signature keeps that pointer from being reassigned.
    return untyped_reader_->lookup_instance_untyped(&key_holder);
}

DDSStringDataReader *DDSStringDataReader::narrow(DDSDataReader *reader) {
    // The shared template does the checking, given the type name to match and separate messages
    // for a null reader and for one of another type. The method name passed is the generic
    // "TDataReader::narrow", so search for that text, not for this class's name.
    return DDSTypedData_narrowI<DDSStringDataReader>(reader, "DDS::String", "TDataReader::narrow",
                                                     "null reader", "wrong type reader");
}
