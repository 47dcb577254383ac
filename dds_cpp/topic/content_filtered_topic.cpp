// Content-filtered topics and multitopics. A content-filtered topic's wrapper is constructed in
// the user-object area its C topic description names and goes with the C object; the C layer
// makes no multitopic, so a multitopic wrapper (the one description on the heap) never exists in
// practice, though deleting one would free it.

#include <new>

#include "dds_c/dds_content_filtered_topic.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_cpp/topic/topic_impl.h"

// Both the base and c_topic_ refer to the same C object, the base through its description view.
// The wrapper only borrows them, and nothing here frees either one.
DDSContentFilteredTopic_impl::DDSContentFilteredTopic_impl(DDS_ContentFilteredTopic *c_topic)
    : DDSTopicDescription_impl(DDS_ContentFilteredTopic_as_topicdescription(c_topic)), c_topic_(c_topic) {}

const char *DDSContentFilteredTopic_impl::get_filter_expression() {
    return DDS_ContentFilteredTopic_get_filter_expression(c_topic_);
}

// The sequence is passed by address for the C layer to fill. A caller should read it only after
// checking the return code.
DDS_ReturnCode_t DDSContentFilteredTopic_impl::get_expression_parameters(DDS_StringSeq &parameters) {
    return DDS_ContentFilteredTopic_get_expression_parameters(c_topic_, &parameters);
}

DDS_ReturnCode_t DDSContentFilteredTopic_impl::set_expression_parameters(const DDS_StringSeq &parameters) {
    return DDS_ContentFilteredTopic_set_expression_parameters(c_topic_, &parameters);
}

// The index and value go to the C layer unchecked, so any range test or refusal shows up only in
// the return code.
DDS_ReturnCode_t DDSContentFilteredTopic_impl::append_to_expression_parameter(int index, const char *value) {
    return DDS_ContentFilteredTopic_append_to_expression_parameter(c_topic_, index, value);
}

DDS_ReturnCode_t DDSContentFilteredTopic_impl::remove_from_expression_parameter(int index,
                                                                                const char *value) {
    return DDS_ContentFilteredTopic_remove_from_expression_parameter(c_topic_, index, value);
}

// Finds the C++ topic by going from the C topic to its entity and then to the wrapper kept for
// that entity. The answer is null when the C layer names no related topic or when no wrapper is
// found for it.
DDSTopic *DDSContentFilteredTopic_impl::get_related_topic() {
    DDS_Topic *c_topic = DDS_ContentFilteredTopic_get_related_topic(c_topic_);
    if (c_topic == nullptr) {
        return nullptr;
    }
    // The downcast holds because a C topic is wrapped by DDSTopic_impl. The next line then
    // converts upward to the interface type, and testing impl first keeps a null from entering
    // that conversion.
    auto *impl = static_cast<DDSTopic_impl *>(DDSEntity_impl::from_c_entityI(DDS_Topic_as_entity(c_topic)));
    return impl == nullptr ? nullptr : static_cast<DDSTopic *>(impl);
}

namespace {

// Common end of both creation functions: it takes the C layer's result, null included, and builds
// the wrapper for it.
DDSContentFilteredTopic_impl *DDSContentFilteredTopic_wrapI(DDS_ContentFilteredTopic *c_topic) {
    if (c_topic == nullptr) {
        return nullptr;  // the C layer has said why
    }
    void *area = DDS_ContentFilteredTopic_as_topicdescription(c_topic)->user_object;
    // Placement new allocates nothing, so the wrapper must never be passed to delete. Without an
    // area there is nowhere to build it and the caller gets null.
    return area == nullptr ? nullptr : new (area) DDSContentFilteredTopic_impl(c_topic);
}

}  // namespace

// related_topic is dereferenced without a test, so the caller must pass a real wrapper. The C
// object is made first, since the wrapper's memory is found through it.
DDSContentFilteredTopic_impl *DDSContentFilteredTopic_impl::createI(
    DDS_DomainParticipant *c_participant, const char *name, DDSTopic_impl *related_topic,
    const char *filter_expression, const DDS_StringSeq &expression_parameters) {
    return DDSContentFilteredTopic_wrapI(DDS_DomainParticipant_create_contentfilteredtopic(
        c_participant, name, related_topic->get_c_topicI(), filter_expression, &expression_parameters));
}

// Same path as createI, except that the filter is chosen by filter_name.
DDSContentFilteredTopic_impl *DDSContentFilteredTopic_impl::create_with_filterI(
    DDS_DomainParticipant *c_participant, const char *name, DDSTopic_impl *related_topic,
    const char *filter_expression, const DDS_StringSeq &expression_parameters, const char *filter_name) {
    return DDSContentFilteredTopic_wrapI(DDS_DomainParticipant_create_contentfilteredtopic_with_filter(
        c_participant, name, related_topic->get_c_topicI(), filter_expression, &expression_parameters,
        filter_name));
}

// No destructor is run and no memory is freed here, because the wrapper lies in memory tied to the
// C object. After a successful delete the topic pointer must not be used again.
DDS_ReturnCode_t DDSContentFilteredTopic_impl::deleteI(DDS_DomainParticipant *c_participant,
                                                       DDSContentFilteredTopic_impl *topic) {
    return DDS_DomainParticipant_delete_contentfilteredtopic(c_participant,
                                                             topic->get_c_content_filtered_topicI());
}

// The multitopic pointer is reinterpreted as a description pointer, so the base's getters hand the
// C layer the same address that c_topic_ holds.
DDSMultiTopic_impl::DDSMultiTopic_impl(DDS_MultiTopic *c_topic)
    : DDSTopicDescription_impl(reinterpret_cast<DDS_TopicDescription *>(c_topic)), c_topic_(c_topic) {}

const char *DDSMultiTopic_impl::get_subscription_expression() {
    return DDS_MultiTopic_get_subscription_expression(c_topic_);
}

DDS_ReturnCode_t DDSMultiTopic_impl::get_expression_parameters(DDS_StringSeq &parameters) {
    return DDS_MultiTopic_get_expression_parameters(c_topic_, &parameters);
}

DDS_ReturnCode_t DDSMultiTopic_impl::set_expression_parameters(const DDS_StringSeq &parameters) {
    return DDS_MultiTopic_set_expression_parameters(c_topic_, &parameters);
}

// The wrapper is built only after the C layer returns an object. It comes from the heap, so it
// must be released through deleteI.
DDSMultiTopic_impl *DDSMultiTopic_impl::createI(DDS_DomainParticipant *c_participant, const char *name,
                                                const char *type_name, const char *subscription_expression,
                                                const DDS_StringSeq &expression_parameters) {
    DDS_MultiTopic *c_topic = DDS_DomainParticipant_create_multitopic(
        c_participant, name, type_name, subscription_expression, &expression_parameters);
    if (c_topic == nullptr) {
        return nullptr;
    }
    return new (std::nothrow) DDSMultiTopic_impl(c_topic);
}

DDS_ReturnCode_t DDSMultiTopic_impl::deleteI(DDS_DomainParticipant *c_participant,
                                             DDSMultiTopic_impl *topic) {
    // The C handle is read out of the wrapper here, so this call has to come before the wrapper is
    // freed.
    DDS_ReturnCode_t result = DDS_DomainParticipant_delete_multitopic(c_participant, topic->c_topic_);
    delete topic;
    return result;
}
