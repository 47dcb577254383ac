// The subscriber wrapper: its readers (made through their type support, listed, looked up and
// deleted, the built-in ones made on demand) and the forwarding of the subscriber's own operations
// to the C subscriber; what it shares with the publisher wrapper is in group_impl.cpp.

#include "dds_c/entity/entity_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_create_internal.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/builtin_topics.h"
#include "dds_cpp/dds_sequences.h"
#include "dds_cpp/entity/cpp_log.h"
#include "dds_cpp/publication/endpoint_support.h"
#include "dds_cpp/subscription/data_reader_impl.h"
#include "dds_cpp/subscription/subscriber_impl.h"

namespace {

constexpr uint32_t SUB = DDS_CPP_SUBMODULE_MASK_SUBSCRIPTION;

void DDSSubscriber_logError(const char *method, const QAVLogMessageTemplate *message, const char *what) {
    DDSLog_logIf(SUB, QAVLog_LEVEL_ERROR, method, message, what);
}

// Goes from the C reader to its C++ wrapper and from there to the typed reader the application
// holds. A C reader for which from_c_readerI gives no wrapper yields null, so callers must expect
// null even for a reader that exists in the C layer.
DDSDataReader *DDSSubscriber_typedReaderOf(DDS_DataReader *c_reader) {
    DDSDataReader_impl *impl = DDSDataReader_impl::from_c_readerI(c_reader);
    return impl != nullptr ? impl->get_typed_datareaderI() : nullptr;
}

// Decides by identity: the participant's built-in subscriber must be the very same C object. A
// subscriber without a participant counts as not built-in, and the test for null keeps the second
// call from getting a null participant.
bool DDSSubscriber_isBuiltin(DDS_Subscriber *c_subscriber) {
    DDS_DomainParticipant *c_participant = DDS_Subscriber_get_participant(c_subscriber);
    return c_participant != nullptr &&
           DDS_DomainParticipant_get_builtin_subscriberI(c_participant, nullptr, nullptr,
                                                         DDS_BOOLEAN_FALSE) == c_subscriber;
}

}  // namespace

// The field is inherited, so it cannot be named in the initializer list and is assigned in the
// body. The group base reads the same field through c_groupI(), which is how its shared code
// reaches this C subscriber.
DDSSubscriber_impl::DDSSubscriber_impl(DDS_Subscriber *c_subscriber) : DDSGroup_impl(c_subscriber) {
    c_subscriber_ = c_subscriber;
}

// ---- readers ----

DDSDataReader *DDSSubscriber_impl::create_datareader_disabled(DDS_Boolean &need_enable,
                                                              DDSTopicDescription *topic,
                                                              const DDS_DataReaderQos &qos,
                                                              DDSDataReaderListener *listener,
                                                              DDS_StatusMask mask) {
    // A null topic ends here with a logged error and a null reader. need_enable is then left as
    // the caller set it, so it means something only when a reader came back.
    if (topic == nullptr) {
        DDSSubscriber_logError("DDSSubscriber_impl::create_datareader_disabled", &DDS_LOG_BAD_PARAMETER_s,
                               "a_topic");
        return nullptr;
    }
    return DDSDataReader_impl::create_disabledI(c_subscriber_, need_enable, topic, qos, listener, mask);
}

DDSDataReader *DDSSubscriber_impl::create_datareader(DDSTopicDescription *topic, const DDS_DataReaderQos &qos,
                                                     DDSDataReaderListener *listener, DDS_StatusMask mask) {
    // The same check as in the disabled form, logged under this method's own name so that the
    // message tells which call was refused.
    if (topic == nullptr) {
        DDSSubscriber_logError("DDSSubscriber_impl::create_datareader", &DDS_LOG_BAD_PARAMETER_s, "a_topic");
        return nullptr;
    }
    return DDSDataReader_impl::createI(c_subscriber_, topic, qos, listener, mask);
}

DDSDataReader *DDSSubscriber_impl::create_datareader_with_profile(DDSTopicDescription *topic,
                                                                  const char *library_name,
                                                                  const char *profile_name,
                                                                  DDSDataReaderListener *listener,
                                                                  DDS_StatusMask mask) {
    // Both profile forms share one inherited helper. The null in the second place says that there
    // is no need_enable to report; the disabled form passes the address of its caller's flag there
    // instead.
    return create_with_profileI("DDSSubscriber_impl::create_datareader_with_profile", nullptr, topic,
                                library_name, profile_name, listener, mask);
}

DDSDataReader *DDSSubscriber_impl::create_datareader_disabled_with_profile(
    DDS_Boolean &need_enable, DDSTopicDescription *topic, const char *library_name, const char *profile_name,
    DDSDataReaderListener *listener, DDS_StatusMask mask) {
    return create_with_profileI("DDSSubscriber_impl::create_datareader_disabled_with_profile", &need_enable,
                                topic, library_name, profile_name, listener, mask);
}

DDSDataReader *DDSSubscriber_impl::create_datareader_for_topic_nameI(
    const char *method_name, const char *word, const char *topic_name, const char *type_name,
    const DDS_DataReaderQos &qos, DDSDataReaderListener *listener, DDS_StatusMask mask) {
    // Passes its arguments on unchanged, so method_name and word reach the inherited helper as the
    // caller chose them.
    return create_for_topic_nameI(method_name, word, topic_name, type_name, qos, listener, mask);
}

DDS_ReturnCode_t DDSSubscriber_impl::delete_datareader_and_topicI(const char *method_name, const char *word,
                                                                  DDSDataReader *reader) {
    return delete_with_topicI(method_name, word, reader);
}

DDS_ReturnCode_t DDSSubscriber_impl::delete_datareader(DDSDataReader *reader) {
    // Deleting a null reader succeeds without a log message and without a call to the C layer.
    if (reader == nullptr) {
        return DDS_RETCODE_OK;
    }
    DDS_ReturnCode_t refusal = DDS_RETCODE_OK;
    // The helper gives either the C reader or null, with the reason for null written to refusal.
    // As refusal starts as OK, a null that comes without a reason is reported as success.
    DDS_DataReader *c_reader = live_endpointI("DDSSubscriber_impl::delete_datareader", reader, &refusal);
    return c_reader != nullptr ? DDS_Subscriber_delete_datareader(c_subscriber_, c_reader) : refusal;
}

// On the built-in subscriber a built-in topic's reader is made on demand, once its topic
// description has been found (or made) through the participant.
DDSDataReader *DDSSubscriber_impl::lookup_datareader(const char *topic_name) {
    // Stays null for an ordinary topic or an ordinary subscriber; the C lookup below then has the
    // topic name alone to go by.
    DDS_TopicDescription *c_builtin_topic = nullptr;
    // The name is tested first because the built-in topic check is made on the name itself. On an
    // ordinary subscriber the chain stops at the second test.
    if (topic_name != nullptr && DDSSubscriber_isBuiltin(c_subscriber_) &&
        DDS_Builtin_is_builtin_topicI(topic_name)) {
        DDSDomainParticipant *participant = get_participant();
        DDSTopicDescription *description =
            participant != nullptr ? participant->lookup_topicdescription(topic_name) : nullptr;
        // Without a description there is nothing to make the built-in reader from, so the lookup
        // ends with null and the C lookup is not tried.
        if (description == nullptr) {
            return nullptr;
        }
        c_builtin_topic = DDSEndpoint_c_topic_descriptionI(description);
    }
    // Both flags start false and are filled by the C lookup. If it leaves them alone, the reader
    // is treated as one that existed before, with nothing to build or enable.
    DDS_Boolean created = DDS_BOOLEAN_FALSE;
    DDS_Boolean need_enable = DDS_BOOLEAN_FALSE;
    DDS_DataReader *c_reader =
        DDS_Subscriber_lookup_datareaderI(c_subscriber_, &created, &need_enable, c_builtin_topic, topic_name);
    if (c_reader == nullptr) {
        return nullptr;
    }
    // A reader that was there before is not initialized again: the typed reader it already has is
    // handed out, or null if it has no wrapper.
    if (!created) {
        return DDSSubscriber_typedReaderOf(c_reader);
    }
    // A reader the C lookup has just made has no C++ side yet, so its wrapper is built here.
    // Enabling comes after that, so the reader is not enabled through a C++ object that does not
    // exist.
    DDSDataReader *reader = DDSDataReader_impl::initializeI(c_reader);
    if (reader != nullptr && need_enable) {
        reader->enable();
    }
    return reader;
}

DDS_ReturnCode_t DDSSubscriber_impl::get_datareaders(DDSDataReaderSeq &readers,
                                                     DDS_SampleStateMask sample_states,
                                                     DDS_ViewStateMask view_states,
                                                     DDS_InstanceStateMask instance_states) {
    const char *const METHOD_NAME = "DDSSubscriber_impl::get_datareaders";
    // This listing needs an enabled subscriber, whereas get_all_datareaders makes no such check.
    // The refusal comes before the sequence is touched, so readers keeps its old content.
    if (!DDS_Entity_is_enabledI(DDS_Subscriber_as_entity(c_subscriber_))) {
        DDSLog_logIf(SUB, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    DDSGroupListing listing;
    // The flag tells the shared listing code to heed the three state masks. The masks are passed
    // on as given, without a check here.
    listing.filter = DDS_BOOLEAN_TRUE;
    listing.sample_states = sample_states;
    listing.view_states = view_states;
    listing.instance_states = instance_states;
    return list_endpointsI(readers, listing, METHOD_NAME);
}

// A default listing sets no masks, so readers are not picked by the state of their samples. How
// many fit depends on the sequence: with three readers, a lent sequence of maximum 2 gets two and
// the call reports OUT_OF_RESOURCES, while an owned one grows to three.
DDS_ReturnCode_t DDSSubscriber_impl::get_all_datareaders(DDSDataReaderSeq &readers) {
    return list_endpointsI(readers, DDSGroupListing{}, "DDSSubscriber_impl::get_all_datareaders");
}

// ---- forwarded to the C subscriber ----

DDS_ReturnCode_t DDSSubscriber_impl::get_default_datareader_qos(DDS_DataReaderQos &qos) {
    // The forwards from here on hand back the C layer's return code unchanged. A QoS taken by
    // reference goes down as its address, so the C call fills the caller's own record.
    return DDS_Subscriber_get_default_datareader_qos(c_subscriber_, &qos);
}
DDS_ReturnCode_t DDSSubscriber_impl::get_default_datareader_qos_w_topic_name(DDS_DataReaderQos &qos,
                                                                             const char *topic_name) {
    return DDS_Subscriber_get_default_datareader_qos_w_topic_name(c_subscriber_, &qos, topic_name);
}
DDS_ReturnCode_t DDSSubscriber_impl::set_default_datareader_qos(const DDS_DataReaderQos &qos) {
    return DDS_Subscriber_set_default_datareader_qos(c_subscriber_, &qos);
}
DDS_ReturnCode_t DDSSubscriber_impl::set_default_datareader_qos_with_profile(const char *library_name,
                                                                             const char *profile_name) {
    return DDS_Subscriber_set_default_datareader_qos_with_profile(c_subscriber_, library_name, profile_name);
}
// Access is opened here and closed by end_access, so a caller pairs the two; nothing in the
// wrapper counts or closes them for it.
DDS_ReturnCode_t DDSSubscriber_impl::begin_access() {
    return DDS_Subscriber_begin_access(c_subscriber_);
}
DDS_ReturnCode_t DDSSubscriber_impl::end_access() {
    return DDS_Subscriber_end_access(c_subscriber_);
}
DDS_ReturnCode_t DDSSubscriber_impl::notify_datareaders() {
    return DDS_Subscriber_notify_datareaders(c_subscriber_);
}
