// The untyped reader over the C reader.

#include <new>

#include "dds_c/dds_data_reader_statistics.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_cpp/entity/cpp_log.h"
#include "dds_cpp/publication/endpoint_support.h"
#include "dds_cpp/subscription/data_reader_impl.h"

// Binds a C reader to the C++ API through a wrapper that is built inside the C reader's own
// user-object area. Creation runs from createI through create_disabledI to initializeI, which
// constructs the wrapper, finds the type support and has it make the typed reader that the caller
// receives. Later calls arrive from that typed reader and go on to the C reader held in c_reader_,
// with references turned into pointers and return codes handed back unchanged. A few calls also do
// work of their own, such as mapping C objects back to C++ ones, filling listener records or
// rejecting a null condition.
DDSDataReader_impl::DDSDataReader_impl(DDS_DataReader *c_reader)
    : DDSEndpoint_impl(DDS_DataReader_as_entity(c_reader)), c_reader_(c_reader) {}

// The typed reader's forwarding of this call ends here, which is what lets from_readerI accept
// either kind of reader.
DDS_DataReader *DDSDataReader_impl::get_c_datareaderI() {
    return c_reader_;
}
// Goes through the entity view of the C reader, because the wrapper is looked up per entity. The
// static_cast does no check, so the entity must really carry a DDSDataReader_impl; a null lookup
// result stays null.
DDSDataReader_impl *DDSDataReader_impl::from_c_readerI(DDS_DataReader *c_reader) {
    if (c_reader == nullptr) {
        return nullptr;
    }
    return static_cast<DDSDataReader_impl *>(
        DDSEntity_impl::from_c_entityI(DDS_DataReader_as_entity(c_reader)));
}

// Never casts the pointer itself, since a typed reader is not a DDSDataReader_impl. For a typed
// reader the call forwards to the untyped one, yields its C reader, and from_c_readerI then finds
// the wrapper from that.
DDSDataReader_impl *DDSDataReader_impl::from_readerI(DDSDataReader *reader) {
    return reader != nullptr ? from_c_readerI(reader->get_c_datareaderI()) : nullptr;
}

namespace {

const char *const DDS_READER_NO_TYPE_SUPPORT = "user type not registered with participant";

// The dynamic_cast gives null both for a null condition and for an object that is not built on
// DDSReadCondition_impl. Callers test for the first case beforehand, so a null from here means the
// second, and it is passed on to the C call.
DDS_ReadCondition *DDSDataReader_cConditionOf(DDSReadCondition *condition) {
    auto *impl = dynamic_cast<DDSReadCondition_impl *>(condition);
    return impl != nullptr ? impl->get_c_conditionI() : nullptr;
}

// Shared by the two condition-based reads so that both log and answer alike; the method argument
// is the name that appears in the log.
DDS_ReturnCode_t DDSDataReader_missingCondition(const char *method) {
    DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_SUBSCRIPTION, QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s,
                 "condition");
    return DDS_RETCODE_BAD_PARAMETER;
}

}  // namespace

// Call it once per C reader, because each call constructs a new wrapper in the same area. It
// serves readers from create_disabledI as well as those the C layer made itself.
DDSDataReader *DDSDataReader_impl::initializeI(DDS_DataReader *c_reader) {
    const char *const METHOD_NAME = "DDSDataReader_impl::initializeI";
    void *area =
        c_reader != nullptr ? DDS_Entity_get_user_objectI(DDS_DataReader_as_entity(c_reader)) : nullptr;
    // Covers both a null C reader and one without a user-object area. Nothing has been constructed
    // yet, so there is nothing to undo, and nothing is logged.
    if (area == nullptr) {
        return nullptr;
    }
    // Placement new takes no memory of its own: the storage belongs to the C reader, so the
    // wrapper must never be released with delete. The area has to be large enough and aligned for
    // this class, which matters when fields are added.
    auto *impl = new (area) DDSDataReader_impl(c_reader);
    DDS_TopicDescription *c_topic = DDS_DataReader_get_topicdescription(c_reader);
    DDS_Subscriber *c_subscriber = DDS_DataReader_get_subscriber(c_reader);
    // The lookup needs the participant, reached through the subscriber, and the type name, taken
    // from the topic. If either source is missing, say a topic without a subscriber, typeSupport
    // becomes null and the code falls into the warning branch below.
    DDSTypeSupport *typeSupport =
        c_topic != nullptr && c_subscriber != nullptr
            ? DDSEndpoint_find_type_supportI(DDS_Subscriber_get_participant(c_subscriber),
                                             DDS_TopicDescription_get_type_name(c_topic))
            : nullptr;
    DDSDataReader *typed = typeSupport != nullptr ? typeSupport->create_datareaderI(impl) : nullptr;
    // One message covers three cases: no topic or subscriber, no type support found under the
    // name, and a type support that returned no reader.
    if (typed == nullptr) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_SUBSCRIPTION, QAVLog_LEVEL_WARNING, METHOD_NAME,
                     &DDS_CPP_LOG_INVALID_s, DDS_READER_NO_TYPE_SUPPORT);
        return nullptr;
    }
    // Set only once the typed reader exists. After a failure typed_reader_ is still null, so
    // destroy_typed_readerI has nothing to destroy.
    impl->typed_reader_ = typed;
    impl->type_support_ = typeSupport;
    // Makes the status condition name the typed reader as its entity, so that the application gets
    // back the object it holds and not this wrapper.
    impl->get_statuscondition_implI()->set_entityI(typed);
    return typed;
}

// Leaves enabling to the caller: needs_enable is filled in by the C create call and says whether
// enable() is still due. A null result means that either the C creation or the wrapping failed.
DDSDataReader *DDSDataReader_impl::create_disabledI(DDS_Subscriber *c_subscriber, DDS_Boolean &needs_enable,
                                                    DDSTopicDescription *topic, const DDS_DataReaderQos &qos,
                                                    DDSDataReaderListener *listener, DDS_StatusMask mask) {
    const char *const METHOD_NAME = "DDSDataReader_impl::create_disabledI";
    // The record lives on this stack frame, so its address is good only until the function
    // returns.
    DDS_DataReaderListener record;
    const DDS_DataReaderListener *c_listener = DDSEndpoint_reader_listener_recordI(&record, listener);
    DDS_DataReader *c_reader = DDS_Subscriber_create_datareader_disabledI(
        c_subscriber, &needs_enable, DDSEndpoint_c_topic_descriptionI(topic), &qos, c_listener, mask);
    if (c_reader == nullptr) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_SUBSCRIPTION, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_LOG_CREATE_FAILURE_s, "reader");
        return nullptr;
    }
    return initializeI(c_reader);
}

// Creates first and enables second, because enable() is called on the typed reader, which exists
// only after initializeI has succeeded.
DDSDataReader *DDSDataReader_impl::createI(DDS_Subscriber *c_subscriber, DDSTopicDescription *topic,
                                           const DDS_DataReaderQos &qos, DDSDataReaderListener *listener,
                                           DDS_StatusMask mask) {
    const char *const METHOD_NAME = "DDSDataReader_impl::createI";
    // Starts as false, so enable() runs only if the C layer asks for it.
    DDS_Boolean needs_enable = DDS_BOOLEAN_FALSE;
    DDSDataReader *reader = create_disabledI(c_subscriber, needs_enable, topic, qos, listener, mask);
    if (reader == nullptr) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_SUBSCRIPTION, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_LOG_CREATE_FAILURE_s, "reader");
        return nullptr;
    }
    // The && skips enable() when it is not wanted. With needs_enable true and a result other than
    // DDS_RETCODE_OK, the new reader is deleted and the caller gets null, not a reader left
    // disabled.
    if (needs_enable && reader->enable() != DDS_RETCODE_OK) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_SUBSCRIPTION, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_CPP_LOG_AUTO_ENABLE_FAILURE);
        // The C reader is fetched before the delete call starts, and the typed pointer must not be
        // used afterwards.
        DDS_Subscriber_delete_datareader(c_subscriber, reader->get_c_datareaderI());
        return nullptr;
    }
    return reader;
}

// Hands the typed reader back to the type support that created it, since only that knows the
// concrete type. It does nothing if initializeI never got that far.
void DDSDataReader_impl::destroy_typed_readerI() {
    if (typed_reader_ != nullptr && type_support_ != nullptr) {
        type_support_->destroy_datareaderI(typed_reader_);
    }
    // Clearing the pointer turns a second call into a no-op.
    typed_reader_ = nullptr;
}

DDSReadCondition *DDSDataReader_impl::create_readcondition(DDS_SampleStateMask sample_states,
                                                           DDS_ViewStateMask view_states,
                                                           DDS_InstanceStateMask instance_states) {
    return DDSReadCondition_impl::createI(c_reader_, sample_states, view_states, instance_states);
}
DDSQueryCondition *DDSDataReader_impl::create_querycondition(DDS_SampleStateMask sample_states,
                                                             DDS_ViewStateMask view_states,
                                                             DDS_InstanceStateMask instance_states,
                                                             const char *query_expression,
                                                             const DDS_StringSeq &query_parameters) {
    return DDSQueryCondition_impl::createI(c_reader_, sample_states, view_states, instance_states,
                                           query_expression, query_parameters);
}
// A null condition counts as already deleted and gives OK, unlike the condition-based reads, which
// answer BAD_PARAMETER. Otherwise c_reader_ goes along to tell the helper which reader the
// deletion is asked of.
DDS_ReturnCode_t DDSDataReader_impl::delete_readcondition(DDSReadCondition *condition) {
    return condition != nullptr ? DDSReadCondition_deleteI(c_reader_, condition) : DDS_RETCODE_OK;
}
// A reader's contained entities are its read and query conditions, so pointers obtained from the
// two create calls must not be used after this succeeds.
DDS_ReturnCode_t DDSDataReader_impl::delete_contained_entities() {
    return DDS_DataReader_delete_contained_entities(c_reader_);
}
DDS_ReturnCode_t DDSDataReader_impl::wait_for_historical_data(const DDS_Duration_t &max_wait) {
    return DDS_DataReader_wait_for_historical_data(c_reader_, &max_wait);
}
// The C reader keeps no per-writer sequence-number override: this answers UNSUPPORTED.
DDS_ReturnCode_t DDSDataReader_impl::set_last_publication_sequence_number(const DDS_InstanceHandle_t &,
                                                                          const DDS_SequenceNumber_t &) {
    // The parameters are unnamed because neither is read; the answer is the same for every handle
    // and number.
    return DDS_RETCODE_UNSUPPORTED;
}
DDS_ReturnCode_t DDSDataReader_impl::get_matched_publications(DDS_InstanceHandleSeq &publication_handles) {
    return DDS_DataReader_get_matched_publications(c_reader_, &publication_handles);
}
DDS_ReturnCode_t DDSDataReader_impl::get_matched_publication_data(
    DDS_PublicationBuiltinTopicData &publication_data, const DDS_InstanceHandle_t &publication_handle) {
    return DDS_DataReader_get_matched_publication_data(c_reader_, &publication_data, &publication_handle);
}
DDSTopicDescription *DDSDataReader_impl::get_topicdescription() {
    return DDSEndpoint_description_ofI(DDS_DataReader_get_topicdescription(c_reader_));
}
// The lookup from a C entity returns a general interface pointer, so dynamic_cast picks out the
// subscriber and gives null if the object is of another kind.
DDSSubscriber *DDSDataReader_impl::get_subscriber() {
    DDS_Subscriber *c_subscriber = DDS_DataReader_get_subscriber(c_reader_);
    return c_subscriber != nullptr ? dynamic_cast<DDSSubscriber *>(
                                         DDSEndpoint_interface_ofI(DDS_Subscriber_as_entity(c_subscriber)))
                                   : nullptr;
}
// This and the other status getters pass the address of the caller's reference, so the C call
// receives a real status object to fill. The return code must be checked before the fields are
// used.
DDS_ReturnCode_t DDSDataReader_impl::get_sample_rejected_status(DDS_SampleRejectedStatus &status) {
    return DDS_DataReader_get_sample_rejected_status(c_reader_, &status);
}
DDS_ReturnCode_t DDSDataReader_impl::get_liveliness_changed_status(DDS_LivelinessChangedStatus &status) {
    return DDS_DataReader_get_liveliness_changed_status(c_reader_, &status);
}
DDS_ReturnCode_t DDSDataReader_impl::get_requested_deadline_missed_status(
    DDS_RequestedDeadlineMissedStatus &status) {
    return DDS_DataReader_get_requested_deadline_missed_status(c_reader_, &status);
}
DDS_ReturnCode_t DDSDataReader_impl::get_requested_incompatible_qos_status(
    DDS_RequestedIncompatibleQosStatus &status) {
    return DDS_DataReader_get_requested_incompatible_qos_status(c_reader_, &status);
}
DDS_ReturnCode_t DDSDataReader_impl::get_sample_lost_status(DDS_SampleLostStatus &status) {
    return DDS_DataReader_get_sample_lost_status(c_reader_, &status);
}
DDS_ReturnCode_t DDSDataReader_impl::get_subscription_matched_status(DDS_SubscriptionMatchedStatus &status) {
    return DDS_DataReader_get_subscription_matched_status(c_reader_, &status);
}
DDS_ReturnCode_t DDSDataReader_impl::get_datareader_cache_status(DDS_DataReaderCacheStatus &status) {
    return DDS_DataReader_get_datareader_cache_status(c_reader_, &status);
}
DDS_ReturnCode_t DDSDataReader_impl::get_datareader_protocol_status(DDS_DataReaderProtocolStatus &status) {
    return DDS_DataReader_get_datareader_protocol_status(c_reader_, &status);
}
DDS_ReturnCode_t DDSDataReader_impl::get_matched_publication_datareader_protocol_status(
    DDS_DataReaderProtocolStatus &status, const DDS_InstanceHandle_t &publication_handle) {
    return DDS_DataReader_get_matched_publication_datareader_protocol_status(c_reader_, &status,
                                                                             &publication_handle);
}
DDS_ReturnCode_t DDSDataReader_impl::set_qos(const DDS_DataReaderQos &qos) {
    return DDS_DataReader_set_qos(c_reader_, &qos);
}
DDS_ReturnCode_t DDSDataReader_impl::get_qos(DDS_DataReaderQos &qos) {
    return DDS_DataReader_get_qos(c_reader_, &qos);
}
DDS_ReturnCode_t DDSDataReader_impl::set_qos_with_profile(const char *library_name,
                                                          const char *profile_name) {
    return DDS_DataReader_set_qos_with_profile(c_reader_, library_name, profile_name);
}
// The record is a temporary used to carry the listener into the C call; the C reader must not hold
// on to its address after the call returns.
DDS_ReturnCode_t DDSDataReader_impl::set_listener(DDSDataReaderListener *listener, DDS_StatusMask mask) {
    DDS_DataReaderListener record;
    return DDS_DataReader_set_listener(c_reader_, DDSEndpoint_reader_listener_recordI(&record, listener),
                                       mask);
}
DDSDataReaderListener *DDSDataReader_impl::get_listener() {
    DDS_DataReaderListener record;
    if (DDS_DataReader_get_listenerX(c_reader_, &record) != DDS_RETCODE_OK) {
        return nullptr;
    }
    // The C++ listener travels in listener_data as a void pointer. The cast back is valid only if
    // exactly a DDSDataReaderListener pointer was stored there, since void carries no type to
    // adjust from.
    return static_cast<DDSDataReaderListener *>(record.listener_data);
}
DDS_Boolean DDSDataReader_impl::is_type_nameI(const char *type_name) {
    return DDS_DataReader_is_type_nameI(c_reader_, type_name);
}

// Names the parameters that DDS_CPP_READ_OR_TAKE_ARGUMENTS declares, so it works only inside
// methods using that list, and the two must change together. The first four are results passed by
// address; the other six, from data_seq_len to max_samples, go by value.
#define DDS_READER_RT_ARGS                                                                                \
    &is_loan, &received_data, &data_count, &info_seq, data_seq_len, data_seq_max, data_seq_has_ownership, \
        data_seq_contiguous_buffer_for_copy, sample_size, max_samples

// Serves both operations through one flag: take removes the returned samples from the reader,
// while read leaves them there.
DDS_ReturnCode_t DDSDataReader_impl::read_or_take_untyped(DDS_CPP_READ_OR_TAKE_ARGUMENTS,
                                                          DDS_SampleStateMask sample_states,
                                                          DDS_ViewStateMask view_states,
                                                          DDS_InstanceStateMask instance_states,
                                                          DDS_Boolean take) {
    return DDS_DataReader_read_or_take_untypedI(c_reader_, DDS_READER_RT_ARGS, sample_states, view_states,
                                                instance_states, take);
}
// Here the condition stands in for the three state masks, so a null one would leave nothing to
// select by and is refused before the C reader is reached.
DDS_ReturnCode_t DDSDataReader_impl::read_or_take_w_condition_untyped(DDS_CPP_READ_OR_TAKE_ARGUMENTS,
                                                                      DDSReadCondition *condition,
                                                                      DDS_Boolean take) {
    if (condition == nullptr) {
        return DDSDataReader_missingCondition("DDSDataReader_impl::read_or_take_w_condition_untyped");
    }
    return DDS_DataReader_read_or_take_w_condition_untypedI(c_reader_, DDS_READER_RT_ARGS,
                                                            DDSDataReader_cConditionOf(condition), take);
}
// Copies a single sample into the caller's received_data, so it has no loan flag, count or
// sequence arguments.
DDS_ReturnCode_t DDSDataReader_impl::read_or_take_next_sample_untyped(void *received_data,
                                                                      DDS_SampleInfo &sample_info,
                                                                      DDS_Boolean take) {
    return DDS_DataReader_read_or_take_next_sample_untypedI(c_reader_, received_data, &sample_info, take);
}
DDS_ReturnCode_t DDSDataReader_impl::read_or_take_instance_untyped(
    DDS_CPP_READ_OR_TAKE_ARGUMENTS, const DDS_InstanceHandle_t &handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take) {
    return DDS_DataReader_read_or_take_instance_untypedI(c_reader_, DDS_READER_RT_ARGS, &handle,
                                                         sample_states, view_states, instance_states, take);
}
// To walk the instances, a caller passes the handle of the last one it got as previous_handle,
// starting from the nil handle.
DDS_ReturnCode_t DDSDataReader_impl::read_or_take_next_instance_untyped(
    DDS_CPP_READ_OR_TAKE_ARGUMENTS, const DDS_InstanceHandle_t &previous_handle,
    DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states,
    DDS_Boolean take) {
    return DDS_DataReader_read_or_take_next_instance_untypedI(
        c_reader_, DDS_READER_RT_ARGS, &previous_handle, sample_states, view_states, instance_states, take);
}
DDS_ReturnCode_t DDSDataReader_impl::read_or_take_next_instance_w_condition_untyped(
    DDS_CPP_READ_OR_TAKE_ARGUMENTS, const DDS_InstanceHandle_t &previous_handle, DDSReadCondition *condition,
    DDS_Boolean take) {
    if (condition == nullptr) {
        return DDSDataReader_missingCondition(
            "DDSDataReader_impl::read_or_take_next_instance_w_condition_untyped");
    }
    return DDS_DataReader_read_or_take_next_instance_w_condition_untypedI(
        c_reader_, DDS_READER_RT_ARGS, &previous_handle, DDSDataReader_cConditionOf(condition), take);
}
// Closes a read that reported is_loan: pass back the same array, count and info sequence that the
// read produced.
DDS_ReturnCode_t DDSDataReader_impl::return_loan_untyped(void **received_data, DDS_Long data_count,
                                                         DDS_SampleInfoSeq &info_seq) {
    return DDS_DataReader_return_loan_untypedI(c_reader_, received_data, data_count, &info_seq);
}
DDS_ReturnCode_t DDSDataReader_impl::get_key_value_untyped(void *key_holder,
                                                           const DDS_InstanceHandle_t &handle) {
    return DDS_DataReader_get_key_value_untypedI(c_reader_, key_holder, &handle);
}
// Returns a handle and no return code, so a key that is not found can show only in the handle's
// value.
DDS_InstanceHandle_t DDSDataReader_impl::lookup_instance_untyped(const void *key_holder) {
    return DDS_DataReader_lookup_instance_untypedI(c_reader_, key_holder);
}
