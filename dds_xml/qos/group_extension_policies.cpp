// The extension policies of publishers and subscribers (asynchronous publishing, the shared
// exclusive area) and the vendor flag that the protocol policy of a participant, topic, publisher
// or subscriber holds.

#include "dds_c/dds_data_qos.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_xml/qos/extension_policies.h"
#include "dds_xml/qos/extension_policy_support.h"
#include "dds_xml/qos/shared_sub_elements.h"

namespace {

// Names accepted for <asynchronous_batch_blocking_kind>, each paired with the value that is
// stored; a new kind needs a row here before a document can use it.
const DDS_XMLQosEnumerator kBlockingKinds[] = {
    {"DDS_SEMAPHORE_BLOCKING_KIND", DDS_SEMAPHORE_BLOCKING_KIND},
    {"DDS_SPIN_BLOCKING_KIND", DDS_SPIN_BLOCKING_KIND},
};

// Recognizes the tags that belong to a thread's settings, including "element", which is nested one
// level deeper than the others. The test decides only whether a tag is passed on; which thread it
// belongs to is settled afterwards from the recorded codes. A tag missing from this list is
// dropped by the caller without a report.
bool isThreadSettingsTag(const char *tagName) {
    static const char *const tags[] = {"mask",     "priority", "stack_size",
                                       "cpu_list", "element",  "cpu_rotation"};
    for (const char *tag : tags) {
        if (DDS_XMLQos_tagIs(tagName, tag)) {
            return true;
        }
    }
    return false;
}

// The built-in document type gives every protocol element one content model, so the writer and
// reader protocol children reach these handlers too and set nothing.
void readVendorFlag(const char *methodName, DDS_Boolean *flag, const char *tagName, const char *text,
                    DDS_XMLContext *context) {
    // Any other tag is passed over without reading its text, so even a malformed value there is
    // not reported by this function.
    if (DDS_XMLQos_tagIs(tagName, "vendor_specific_entity")) {
        DDS_XMLQos_readBoolean(methodName, flag, text, context);
    }
}

}  // namespace

// Handles the end of each element inside the policy. Plain settings are written directly, while
// thread settings go to the shared thread handler together with the thread they belong to. A tag
// that fits no branch, such as the end of <thread> itself, changes nothing.
void DDS_XMLQos_onEndAsynchronousPublisherElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                                  DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndAsynchronousPublisherElement";
    if (self->qosKind != DDS_XMLQos_KIND_PUBLISHER) {
        return;
    }
    DDS_AsynchronousPublisherQosPolicy *policy = &self->qos.publisher.asynchronous_publisher;
    DDS_Boolean flag = 0;
    if (DDS_XMLQos_tagIs(tagName, "disable_asynchronous_write")) {
        // The value goes through a local, so the policy's flag changes only after a successful
        // read and otherwise keeps its inherited or default value.
        if (DDS_XMLQos_readBoolean(METHOD_NAME, &flag, text, context)) {
            policy->disable_asynchronous_write = flag;
        }
    } else if (DDS_XMLQos_tagIs(tagName, "disable_asynchronous_batch")) {
        if (DDS_XMLQos_readBoolean(METHOD_NAME, &flag, text, context)) {
            policy->disable_asynchronous_batch = flag;
        }
    } else if (DDS_XMLQos_tagIs(tagName, "asynchronous_batch_blocking_kind")) {
        // An unknown kind fails the document like every other enumeration.
        DDS_XMLQos_readEnum(METHOD_NAME, &policy->asynchronous_batch_blocking_kind, tagName, text,
                            kBlockingKinds, DDS_XMLQos_countOf(kBlockingKinds), context);
    } else if (isThreadSettingsTag(tagName)) {
        // The direct child of <asynchronous_publisher> that encloses the element picks the thread.
        const DDS_AsynchronousPublisherQosPolicy defaults = DDS_AsynchronousPublisherQosPolicy_INITIALIZER;
        // Depth 1 is the policy element and depth 2 the thread element. The fixed depth matters
        // because the settings end at different levels: when <priority> ends, the enclosing
        // element is at depth 2, but when <element> inside <cpu_list> ends, it is at depth 3, and
        // the enclosing code would be that of the list and not of the thread.
        switch (DDS_XMLQos_codeAt(self, 2)) {
            case DDS_XMLQos_CODE_THREAD:
                DDS_XMLQos_onEndThreadSettingsElement(self, &policy->thread, &defaults.thread, tagName, text,
                                                      context);
                break;
            case DDS_XMLQos_CODE_ASYNCHRONOUS_BATCH_THREAD:
                DDS_XMLQos_onEndThreadSettingsElement(self, &policy->asynchronous_batch_thread,
                                                      &defaults.asynchronous_batch_thread, tagName, text,
                                                      context);
                break;
            // Reached when a thread setting stands outside both thread elements, for example
            // directly under the policy element, where no thread can be chosen.
            default:
                DDS_XMLQos_reportParseError(METHOD_NAME, context, "field does not exist in qos policy");
                break;
        }
    }
}

void DDS_XMLQos_onEndExclusiveAreaElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                          DDS_XMLContext *context) {
    // The pointer stays null for a kind that is neither publisher nor subscriber, and the test
    // below then skips the element without reading or reporting its value. Both kinds hold the
    // same policy type, so one read serves them.
    DDS_ExclusiveAreaQosPolicy *policy = nullptr;
    if (self->qosKind == DDS_XMLQos_KIND_PUBLISHER) {
        policy = &self->qos.publisher.exclusive_area;
    } else if (self->qosKind == DDS_XMLQos_KIND_SUBSCRIBER) {
        policy = &self->qos.subscriber.exclusive_area;
    }
    // <level> is admitted and sets nothing.
    if (policy != nullptr && DDS_XMLQos_tagIs(tagName, "use_shared_exclusive_area")) {
        DDS_XMLQos_readBoolean("DDS_XMLQos_onEndExclusiveAreaElement", &policy->use_shared_exclusive_area,
                               text, context);
    }
}

// The four protocol handlers differ only in the kind they accept, the record they write and the
// name they log under. The kind is checked before the record's field is passed on, so a call for
// another kind of record leaves everything unchanged.
void DDS_XMLQos_onEndDomainParticipantProtocolElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                                      DDS_XMLContext *context) {
    if (self->qosKind == DDS_XMLQos_KIND_PARTICIPANT) {
        readVendorFlag("DDS_XMLQos_onEndDomainParticipantProtocolElement",
                       &self->qos.participant.protocol.vendor_specific_entity, tagName, text, context);
    }
}

// Selected by the "protocol" row whose mask is TOPIC; the qosKind test repeats that condition, so
// the topic record is touched only while a topic is being built.
void DDS_XMLQos_onEndTopicProtocolElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                          DDS_XMLContext *context) {
    if (self->qosKind == DDS_XMLQos_KIND_TOPIC) {
        readVendorFlag("DDS_XMLQos_onEndTopicProtocolElement",
                       &self->qos.topic.protocol.vendor_specific_entity, tagName, text, context);
    }
}

// Writes the flag of the publisher record only. The data writers of a publisher have a protocol
// row and a handler of their own, so nothing set here reaches their records.
void DDS_XMLQos_onEndPublisherProtocolElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                              DDS_XMLContext *context) {
    if (self->qosKind == DDS_XMLQos_KIND_PUBLISHER) {
        readVendorFlag("DDS_XMLQos_onEndPublisherProtocolElement",
                       &self->qos.publisher.protocol.vendor_specific_entity, tagName, text, context);
    }
}

// Counterpart for the subscriber record. A refused boolean is reported under this handler's name,
// which is why the name is passed down to the shared reader instead of being fixed there.
void DDS_XMLQos_onEndSubscriberProtocolElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                               DDS_XMLContext *context) {
    if (self->qosKind == DDS_XMLQos_KIND_SUBSCRIBER) {
        readVendorFlag("DDS_XMLQos_onEndSubscriberProtocolElement",
                       &self->qos.subscriber.protocol.vendor_specific_entity, tagName, text, context);
    }
}
