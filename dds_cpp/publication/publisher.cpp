// The publisher wrapper: its writers (made through their type support, listed, looked up and
// deleted) and the forwarding of the publisher's own operations to the C publisher; what it shares
// with the subscriber wrapper is in group_impl.cpp.

#include "dds_c/publication/publisher_impl.h"
#include "dds_cpp/dds_sequences.h"
#include "dds_cpp/entity/cpp_log.h"
#include "dds_cpp/publication/data_writer_impl.h"
#include "dds_cpp/publication/endpoint_support.h"
#include "dds_cpp/publication/publisher_impl.h"

namespace {

constexpr uint32_t PUB = DDS_CPP_SUBMODULE_MASK_PUBLICATION;

void DDSPublisher_logError(const char *method, const QAVLogMessageTemplate *message, const char *what) {
    DDSLog_logIf(PUB, QAVLog_LEVEL_ERROR, method, message, what);
}

// Steps from a C writer to the pointer the application holds: from_c_writerI gives the wrapper,
// and the wrapper gives its typed writer. The answer is null when there is no wrapper, so a caller
// must not read null as proof that the C writer is missing.
DDSDataWriter *DDSPublisher_typedWriterOf(DDS_DataWriter *c_writer) {
    DDSDataWriter_impl *impl = DDSDataWriter_impl::from_c_writerI(c_writer);
    return impl != nullptr ? impl->get_typed_datawriterI() : nullptr;
}

}  // namespace

// The group base reaches its C publisher through c_groupI(), which reads c_publisher_, so the
// handle has to be stored here before any group operation is called on the wrapper.
DDSPublisher_impl::DDSPublisher_impl(DDS_Publisher *c_publisher) : DDSGroup_impl(c_publisher) {
    c_publisher_ = c_publisher;
}

// ---- writers ----

DDSDataWriter *DDSPublisher_impl::create_datawriter_disabled(DDS_Boolean &need_enable, DDSTopic *topic,
                                                             const DDS_DataWriterQos &qos,
                                                             DDSDataWriterListener *listener,
                                                             DDS_StatusMask mask) {
    // The topic is tested before anything is made, so on this path need_enable keeps whatever
    // value the caller gave it and must not be read as an answer.
    if (topic == nullptr) {
        DDSPublisher_logError("DDSPublisher_impl::create_datawriter_disabled", &DDS_LOG_BAD_PARAMETER_s,
                              "a_topic");
        return nullptr;
    }
    // The creation returns the wrapper, not the typed writer, so the result is converted below.
    // Null from the creation is passed on as null and get_typed_datawriterI is not called.
    DDSDataWriter_impl *impl =
        DDSDataWriter_impl::create_disabledI(c_publisher_, need_enable, topic, qos, listener, mask);
    return impl != nullptr ? impl->get_typed_datawriterI() : nullptr;
}

DDSDataWriter *DDSPublisher_impl::create_datawriter(DDSTopic *topic, const DDS_DataWriterQos &qos,
                                                    DDSDataWriterListener *listener, DDS_StatusMask mask) {
    if (topic == nullptr) {
        DDSPublisher_logError("DDSPublisher_impl::create_datawriter", &DDS_LOG_BAD_PARAMETER_s, "a_topic");
        return nullptr;
    }
    // What createI returns goes to the caller as it is, without the conversion the disabled
    // creation needs. There is no need_enable here because this creation does the enabling itself.
    return DDSDataWriter_impl::createI(c_publisher_, topic, qos, listener, mask);
}

DDSDataWriter *DDSPublisher_impl::create_datawriter_with_profile(DDSTopic *topic, const char *library_name,
                                                                 const char *profile_name,
                                                                 DDSDataWriterListener *listener,
                                                                 DDS_StatusMask mask) {
    // The null second argument selects the enabling creation inside create_with_profileI. Passing
    // an address instead would switch to the disabled one.
    return create_with_profileI("DDSPublisher_impl::create_datawriter_with_profile", nullptr, topic,
                                library_name, profile_name, listener, mask);
}

DDSDataWriter *DDSPublisher_impl::create_datawriter_disabled_with_profile(
    DDS_Boolean &need_enable, DDSTopic *topic, const char *library_name, const char *profile_name,
    DDSDataWriterListener *listener, DDS_StatusMask mask) {
    // The address of need_enable is never null, and that is what makes create_with_profileI take
    // the disabled creation. The two profile operations differ only in this argument and in the
    // name used for logging.
    return create_with_profileI("DDSPublisher_impl::create_datawriter_disabled_with_profile", &need_enable,
                                topic, library_name, profile_name, listener, mask);
}

DDSDataWriter *DDSPublisher_impl::create_datawriter_for_topic_nameI(
    const char *method_name, const char *word, const char *topic_name, const char *type_name,
    const DDS_DataWriterQos &qos, DDSDataWriterListener *listener, DDS_StatusMask mask) {
    return create_for_topic_nameI(method_name, word, topic_name, type_name, qos, listener, mask);
}

DDS_ReturnCode_t DDSPublisher_impl::delete_datawriter_and_topicI(const char *method_name, const char *word,
                                                                 DDSDataWriter *writer) {
    return delete_with_topicI(method_name, word, writer);
}

DDS_ReturnCode_t DDSPublisher_impl::delete_datawriter(DDSDataWriter *writer) {
    // Deleting a null writer succeeds and does nothing, so callers may pass on an empty pointer
    // without testing it.
    if (writer == nullptr) {
        return DDS_RETCODE_OK;
    }
    // The application's pointer is never handed to the C layer directly. It is first matched by
    // address among this publisher's writers, so a writer deleted earlier, or one of another
    // publisher, finds no match. The C delete is then skipped and the code left in refusal is
    // returned. The initial OK is only a starting value, since live_endpointI sets refusal
    // whenever it returns null.
    DDS_ReturnCode_t refusal = DDS_RETCODE_OK;
    DDS_DataWriter *c_writer = live_endpointI("DDSPublisher_impl::delete_datawriter", writer, &refusal);
    return c_writer != nullptr ? DDS_Publisher_delete_datawriter(c_publisher_, c_writer) : refusal;
}

DDSDataWriter *DDSPublisher_impl::lookup_datawriter(const char *topic_name) {
    // The C publisher does the search by name. Its answer is a C writer, which has to be turned
    // into the typed writer before the application can use it.
    return DDSPublisher_typedWriterOf(DDS_Publisher_lookup_datawriter(c_publisher_, topic_name));
}

DDS_ReturnCode_t DDSPublisher_impl::get_all_datawriters(DDSDataWriterSeq &writers) {
    // A default listing has filter false, so its zero state masks do not mean that no writer
    // matches: the whole set of writers is asked for.
    return list_endpointsI(writers, DDSGroupListing{}, "DDSPublisher_impl::get_all_datawriters");
}

// ---- forwarded to the C publisher ----

DDS_ReturnCode_t DDSPublisher_impl::get_default_datawriter_qos(DDS_DataWriterQos &qos) {
    // The QoS structure is the same type in both layers, so its address is passed without
    // conversion and the C publisher fills the caller's own object. As in the forwards below, the
    // C return code comes back unchanged and nothing is logged here.
    return DDS_Publisher_get_default_datawriter_qos(c_publisher_, &qos);
}
DDS_ReturnCode_t DDSPublisher_impl::get_default_datawriter_qos_w_topic_name(DDS_DataWriterQos &qos,
                                                                            const char *topic_name) {
    return DDS_Publisher_get_default_datawriter_qos_w_topic_name(c_publisher_, &qos, topic_name);
}
DDS_ReturnCode_t DDSPublisher_impl::set_default_datawriter_qos(const DDS_DataWriterQos &qos) {
    return DDS_Publisher_set_default_datawriter_qos(c_publisher_, &qos);
}
DDS_ReturnCode_t DDSPublisher_impl::set_default_datawriter_qos_with_profile(const char *library_name,
                                                                            const char *profile_name) {
    return DDS_Publisher_set_default_datawriter_qos_with_profile(c_publisher_, library_name, profile_name);
}
// No state of a suspension is kept in the wrapper, so pairing this call with resume_publications
// is left to the caller.
DDS_ReturnCode_t DDSPublisher_impl::suspend_publications() {
    return DDS_Publisher_suspend_publications(c_publisher_);
}
DDS_ReturnCode_t DDSPublisher_impl::resume_publications() {
    return DDS_Publisher_resume_publications(c_publisher_);
}
// Each begin needs its own end_coherent_changes. The wrapper does not count the pairs, and an
// unmatched end is judged by the C publisher alone.
DDS_ReturnCode_t DDSPublisher_impl::begin_coherent_changes() {
    return DDS_Publisher_begin_coherent_changes(c_publisher_);
}
DDS_ReturnCode_t DDSPublisher_impl::end_coherent_changes() {
    return DDS_Publisher_end_coherent_changes(c_publisher_);
}
// The calling thread may block here for up to max_wait, and a timeout reaches the caller as the C
// return code rather than as an exception.
DDS_ReturnCode_t DDSPublisher_impl::wait_for_acknowledgments(const DDS_Duration_t &max_wait) {
    return DDS_Publisher_wait_for_acknowledgments(c_publisher_, &max_wait);
}
DDS_ReturnCode_t DDSPublisher_impl::wait_for_asynchronous_publishing(const DDS_Duration_t &max_wait) {
    return DDS_Publisher_wait_for_asynchronous_publishing(c_publisher_, &max_wait);
}
