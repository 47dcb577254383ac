// QoS objects: the record of one *_qos element, its starting values (defaults or base) and the
// dispatch of the elements inside it to the policy handlers.

#include "dds_xml/qos/xml_qos.h"

#include <cstdio>
#include <cstring>

#include "dds_xml/parser/dds_xml_log.h"
#include "dds_xml/qos/policy_elements.h"
#include "dds_xml/qos/qos_values.h"
#include "dds_xml/qos/xml_qos_internal.h"
#include "platform/osapi/heap.h"
#include "platform/reda/string.h"
#include "xml/reader/helper.h"

namespace {

// Codes of the composite sub-elements a handler must tell apart, recorded at elementCodes[depth]
// for depth 2 and deeper; the position in this list plus one is the code.
const char *const DDS_XMLQos_g_subElementTags[] = {
    "encapsulations",
    "transports",
    "heartbeat_period",
    "fast_heartbeat_period",
    "late_joiner_heartbeat_period",
    "min_nack_response_delay",
    "max_nack_response_delay",
    "disable_positive_acks_min_sample_keep_duration",
    "disable_positive_acks_max_sample_keep_duration",
    "disable_positive_acks_sample_min_separation",
    "send_window_update_period",
    "min_heartbeat_response_delay",
    "max_heartbeat_response_delay",
    "heartbeat_suppression_duration",
    "nack_suppression_duration",
    "nack_period",
    "autopurge_nowriter_samples_delay",
    "autopurge_disposed_samples_delay",
    "local_writer_allocation",
    "local_reader_allocation",
    "local_publisher_allocation",
    "local_subscriber_allocation",
    "local_topic_allocation",
    "remote_writer_allocation",
    "remote_reader_allocation",
    "remote_participant_allocation",
    "matching_writer_reader_pair_allocation",
    "matching_reader_writer_pair_allocation",
    "ignored_entity_allocation",
    "content_filtered_topic_allocation",
    "content_filter_allocation",
    "read_condition_allocation",
    "query_condition_allocation",
    "outstanding_asynchronous_sample_allocation",
    "flow_controller_allocation",
    "shutdown_timeout",
    "cleanup_period",
    "shutdown_cleanup_period",
    "enabled_transports",
    "initial_peers",
    "multicast_receive_addresses",
    "participant_liveliness_lease_duration",
    "participant_liveliness_assert_period",
    "max_liveliness_loss_detection_period",
    "min_initial_participant_announcement_period",
    "max_initial_participant_announcement_period",
    "participant_reader_resource_limits",
    "publication_reader_resource_limits",
    "subscription_reader_resource_limits",
    "publication_reader",
    "subscription_reader",
    "participant_message_reader",
    "participant_proxy_reader",
    "publication_writer",
    "subscription_writer",
    "participant_message_writer",
    "participant_state_writer",
    "thread",
    "asynchronous_batch_thread",
    "max_flush_delay",
    "source_timestamp_resolution",
    "source_timestamp_tolerance",
};

// Sub-elements that hold a sequence the XML replaces as a whole.
const char *const DDS_XMLQos_g_sequenceSubElementTags[] = {"enabled_transports", "initial_peers",
                                                           "multicast_receive_addresses", "cpu_list"};

// Compared with elementCodes[1] to recognise an open property policy. It has to equal the code in
// that policy's table row, or DDS_XMLQos_onStartTag would not reset the property buffers between
// elements.
constexpr int32_t DDS_XMLQos_PROPERTY_CODE = 1020;

// Scans the list without regard to case and returns the position plus one: "encapsulations" gives
// 1, "transports" 2, "heartbeat_period" 3. An unlisted tag gives 0, which is why the codes start
// at 1. Inserting a tag in the middle of the list shifts the code of every tag after it, so
// handlers that compare codes would have to change too.
int32_t DDS_XMLQos_subElementCode(const char *tagName) {
    const int count =
        static_cast<int>(sizeof(DDS_XMLQos_g_subElementTags) / sizeof(DDS_XMLQos_g_subElementTags[0]));
    for (int i = 0; i < count; ++i) {
        if (REDAString_compareNoCase(DDS_XMLQos_g_subElementTags[i], tagName) == 0) {
            return i + 1;
        }
    }
    return 0;
}

// Independent of the code list: "cpu_list" is found here but has sub-element code 0, while the
// other three tags are in both lists.
bool DDS_XMLQos_holdsSequence(const char *tagName) {
    for (const char *tag : DDS_XMLQos_g_sequenceSubElementTags) {
        if (REDAString_compareNoCase(tag, tagName) == 0) {
            return true;
        }
    }
    return false;
}

// The text goes through "%s" rather than serving as the format itself, so a percent sign in a tag
// name is printed as it stands. Raising errorFlag fails the document but does not stop the caller,
// which must return by itself.
void DDS_XMLQos_parseError(QAVXMLContext *context, const char *methodName, const char *what) {
    DDSXMLLog_fault(methodName, "%s", what);
    context->errorFlag = 1;
}

// Initializes the record of self's kind with the kind's defaults; FALSE when it cannot be made
// (nothing is then held).
bool DDS_XMLQos_initializeRecord(DDS_XMLQos *self) {
    switch (self->qosKind) {
        case DDS_XMLQos_KIND_PARTICIPANT:
            if (DDS_DomainParticipantQos_initialize(&self->qos.participant) != DDS_RETCODE_OK)
                return false;
            if (DDS_DomainParticipantQos_get_defaultI(&self->qos.participant) == DDS_RETCODE_OK)
                return true;
            // DDS_XMLQos_fillRecord does not finalize after a failed initialization, so the
            // participant record that was initialized but not given its defaults is released here.
            DDS_DomainParticipantQos_finalize(&self->qos.participant);
            return false;
        case DDS_XMLQos_KIND_TOPIC:
            return DDS_TopicQos_initialize(&self->qos.topic) == DDS_RETCODE_OK &&
                   DDS_TopicQos_get_defaultI(&self->qos.topic) == DDS_RETCODE_OK;
        case DDS_XMLQos_KIND_PUBLISHER:
            return DDS_PublisherQos_initialize(&self->qos.publisher) == DDS_RETCODE_OK &&
                   DDS_PublisherQos_get_defaultI(&self->qos.publisher) == DDS_RETCODE_OK;
        case DDS_XMLQos_KIND_SUBSCRIBER:
            return DDS_SubscriberQos_initialize(&self->qos.subscriber) == DDS_RETCODE_OK &&
                   DDS_SubscriberQos_get_defaultI(&self->qos.subscriber) == DDS_RETCODE_OK;
        case DDS_XMLQos_KIND_DATAWRITER:
            return DDS_DataWriterQos_initialize(&self->qos.datawriter) == DDS_RETCODE_OK &&
                   DDS_DataWriterQos_get_defaultI(&self->qos.datawriter) == DDS_RETCODE_OK;
        case DDS_XMLQos_KIND_DATAREADER:
            if (DDS_DataReaderQos_initialize(&self->qos.datareader) != DDS_RETCODE_OK)
                return false;
            DDS_DataReaderQos_get_defaultI(&self->qos.datareader);
            return true;
        default:
            // A kind of -1, which DDS_XMLQos_kindOfObject gives for an unlisted tag, ends here and
            // makes the creation of the object fail.
            return false;
    }
}

// qosKind selects the union member to release. It must still be the kind the record was
// initialized with, since another kind would treat the same bytes as a different structure.
void DDS_XMLQos_finalizeRecord(DDS_XMLQos *self) {
    switch (self->qosKind) {
        case DDS_XMLQos_KIND_PARTICIPANT:
            DDS_DomainParticipantQos_finalize(&self->qos.participant);
            break;
        case DDS_XMLQos_KIND_TOPIC:
            DDS_TopicQos_finalize(&self->qos.topic);
            break;
        case DDS_XMLQos_KIND_PUBLISHER:
            DDS_PublisherQos_finalize(&self->qos.publisher);
            break;
        case DDS_XMLQos_KIND_SUBSCRIBER:
            DDS_SubscriberQos_finalize(&self->qos.subscriber);
            break;
        case DDS_XMLQos_KIND_DATAWRITER:
            DDS_DataWriterQos_finalize(&self->qos.datawriter);
            break;
        case DDS_XMLQos_KIND_DATAREADER:
            DDS_DataReaderQos_finalize(&self->qos.datareader);
            break;
        default:
            DDSXMLLog_error("DDS_XMLQos_finalize", &QAVLOG_PRECONDITION_FAILURE_s, "unknown self->qosKind");
    }
}

// Takes base's values into self's initialized record: a copy of a record of the same kind, or
// the topic-level policies of a topic QoS for a writer or reader.
bool DDS_XMLQos_copyFromBase(DDS_XMLQos *self, const DDS_XMLQos *base) {
    // Apart from the topic case for writers and readers, base's kind is not checked: the union
    // member is read as self's kind. The caller must pass only a compatible base, which
    // DDS_XMLQos_getBaseQos decides.
    switch (self->qosKind) {
        case DDS_XMLQos_KIND_PARTICIPANT:
            return DDS_DomainParticipantQos_copy(&self->qos.participant, &base->qos.participant) ==
                   DDS_RETCODE_OK;
        case DDS_XMLQos_KIND_TOPIC:
            return DDS_TopicQos_copy(&self->qos.topic, &base->qos.topic) == DDS_RETCODE_OK;
        case DDS_XMLQos_KIND_PUBLISHER:
            return DDS_PublisherQos_copy(&self->qos.publisher, &base->qos.publisher) == DDS_RETCODE_OK;
        case DDS_XMLQos_KIND_SUBSCRIBER:
            return DDS_SubscriberQos_copy(&self->qos.subscriber, &base->qos.subscriber) == DDS_RETCODE_OK;
        case DDS_XMLQos_KIND_DATAWRITER:
            // A topic base holds a DDS_TopicQos in its union, so it must not be read as a writer
            // record. Example: self of kind 4 with a base of kind 1 takes this path, with a base
            // of kind 4 the full copy below.
            if (base->qosKind == DDS_XMLQos_KIND_TOPIC) {
                return DDS_DataWriterQos_copy_from_topic_qosI(&self->qos.datawriter, &base->qos.topic) ==
                       DDS_RETCODE_OK;
            }
            return DDS_DataWriterQos_copy(&self->qos.datawriter, &base->qos.datawriter) == DDS_RETCODE_OK;
        case DDS_XMLQos_KIND_DATAREADER:
            if (base->qosKind == DDS_XMLQos_KIND_TOPIC) {
                DDS_DataReaderQos_copy_from_topic_qosI(&self->qos.datareader, &base->qos.topic);
                return true;
            }
            return DDS_DataReaderQos_copy(&self->qos.datareader, &base->qos.datareader) == DDS_RETCODE_OK;
        default:
            return false;
    }
}

// The record of the kind: defaults, then the base's values. FALSE (nothing held) on failure.
bool DDS_XMLQos_fillRecord(DDS_XMLQos *self, const QAVXMLObject *base) {
    // The defaults come first even when a base follows, because the copy needs an initialized
    // target and a topic base supplies only part of a writer or reader record.
    if (!DDS_XMLQos_initializeRecord(self)) {
        return false;
    }
    // The cast holds because object is the first member of DDS_XMLQos. It also means base must be
    // a QoS object; a profile passed here would be read as the wrong structure.
    if (base != nullptr && !DDS_XMLQos_copyFromBase(self, reinterpret_cast<const DDS_XMLQos *>(base))) {
        // The record is initialized by now, so a failed copy must release it to keep the promise
        // that nothing is held.
        DDS_XMLQos_finalizeRecord(self);
        return false;
    }
    return true;
}

// Makes this object the tree's default when it says so.
void DDS_XMLQos_markDefault(QAVXMLObject *object, DDS_Boolean isDefaultQos) {
    QAVXMLObject *root = object->root;
    // The tag test guards the cast below: only a "dds" root is a DDS_XMLDds. Under any other root,
    // or when the object is itself the root, the default mark has no effect on the tree.
    if (isDefaultQos && root != nullptr && root != object &&
        REDAString_compareNoCase(QAVXMLObject_getTagName(root), "dds") == 0) {
        // Keeps a plain pointer, and a later default object replaces an earlier one, so the last
        // one marked in the document wins.
        reinterpret_cast<DDS_XMLDds *>(root)->defaultQosObject = object;
    }
}

// The end of the policy element itself is kept from its handler, except for the few that ask.
bool DDS_XMLQos_isPolicyEnd(const char *tagName) {
    const DDS_XMLQosPolicyElement *row = DDS_XMLQos_findPolicyElementByTag(tagName);
    // False for a tag without a row, such as a sub-element, and for a row whose handler takes its
    // own end. In both cases DDS_XMLQos_onEndTag goes on to call the handler.
    return row != nullptr && !row->handlerTakesOwnEnd;
}

}  // namespace

// Maps a tag to its kind without regard to case; two spellings can share a kind, as
// "datawriter_qos" and "writer_qos" both give 4. A null or unlisted tag gives -1, which equals
// none of the kinds.
int32_t DDS_XMLQos_kindOfTag(const char *tagName) {
    struct TagKind {
        const char *tag;
        int32_t kind;
    };
    static const TagKind kinds[] = {
        {"participant_qos", DDS_XMLQos_KIND_PARTICIPANT}, {"topic_qos", DDS_XMLQos_KIND_TOPIC},
        {"publisher_qos", DDS_XMLQos_KIND_PUBLISHER},     {"subscriber_qos", DDS_XMLQos_KIND_SUBSCRIBER},
        {"datawriter_qos", DDS_XMLQos_KIND_DATAWRITER},   {"writer_qos", DDS_XMLQos_KIND_DATAWRITER},
        {"datareader_qos", DDS_XMLQos_KIND_DATAREADER},   {"reader_qos", DDS_XMLQos_KIND_DATAREADER},
    };
    if (tagName == nullptr) {
        return -1;
    }
    for (const TagKind &entry : kinds) {
        if (REDAString_compareNoCase(entry.tag, tagName) == 0) {
            return entry.kind;
        }
    }
    return -1;
}

// Works from the tag and not from qosKind, so it can be asked of any object in the tree, including
// one that is not a DDS_XMLQos; a qos_profile gives -1.
int32_t DDS_XMLQos_kindOfObject(const QAVXMLObject *object) {
    return object == nullptr ? -1 : DDS_XMLQos_kindOfTag(QAVXMLObject_getTagName(object));
}

bool DDS_XMLQos_isProfile(const QAVXMLObject *object) {
    return object != nullptr && REDAString_compareNoCase(QAVXMLObject_getTagName(object), "qos_profile") == 0;
}

// An absent attribute counts as false and succeeds, a readable one sets *value, and an unreadable
// one raises the context's error and returns false. The caller must therefore test the result and
// not *value to detect failure.
bool DDS_XMLQos_parseBooleanAttribute(const char **attributes, const char *name, DDS_Boolean *value,
                                      QAVXMLContext *context, const char *methodName) {
    const char *text = QAVXMLHelper_getAttributeValue(attributes, name);
    *value = 0;
    if (text == nullptr) {
        return true;
    }
    if (DDS_XMLQos_textToBoolean(text, value)) {
        return true;
    }
    char message[128];
    // snprintf cuts a long attribute name so that the message, with its terminating zero, fits the
    // 128 bytes.
    snprintf(message, sizeof(message), "boolean expected for attribute '%s'", name);
    DDS_XMLQos_parseError(context, methodName, message);
    return false;
}

// Creates one QoS object from its attributes and returns it through its embedded QAVXMLObject, or
// NULL with nothing left allocated. The object is released with DDS_XMLQos_delete, which casts
// that pointer back.
QAVXMLObject *DDS_XMLQos_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                             const char **attributes, QAVXMLContext *context) {
    const char *const METHOD_NAME = "DDS_XMLQos_new";
    const char *baseName = QAVXMLHelper_getAttributeValue(attributes, "base_name");
    // base_qos_name is only a fallback: when both attributes are present, base_name is used.
    if (baseName == nullptr) {
        baseName = QAVXMLHelper_getAttributeValue(attributes, "base_qos_name");
    }
    DDS_Boolean isDefaultQos = 0;
    // Parsed before the allocation, so a bad value can return without anything to free.
    if (!DDS_XMLQos_parseBooleanAttribute(attributes, "is_default_qos", &isDefaultQos, context,
                                          METHOD_NAME)) {
        return nullptr;
    }
    DDS_XMLQos *self = nullptr;
    if (QAVOsapiHeap_allocateStructure(&self, DDS_XMLQos) == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_INIT_FAILURE_s, "XML QoS object");
        return nullptr;
    }
    // DDS_XMLQos_initialize does not set the sequence and item flags or the property fields; this
    // clearing gives them their starting zeros.
    memset(static_cast<void *>(self), 0, sizeof(*self));
    if (!DDS_XMLQos_initialize(self, extensionClass, parent,
                               QAVXMLHelper_getAttributeValue(attributes, "name"), baseName,
                               QAVXMLHelper_getAttributeValue(attributes, "topic_filter"), isDefaultQos)) {
        // The general message is left out when the parser reports that a fault has already been
        // told. DDS_XMLQos_initialize applies the same test to its first step.
        if (!QAVXMLParser_isFaultTold()) {
            DDSXMLLog_error(METHOD_NAME, &DDS_LOG_INIT_FAILURE_s, "XML QoS object");
        }
        // Only the memory is freed, not the contents, because DDS_XMLQos_initialize undoes its own
        // steps before it returns 0.
        QAVOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return &self->object;
}

// Builds the object in dependent steps: the embedded XML object, the parse state, the topic
// filter, the kind, the base and at last the record. Each failure undoes the steps before it, so
// after a 0 the caller has only the structure itself to free.
DDS_Boolean DDS_XMLQos_initialize(DDS_XMLQos *self, QAVXMLExtensionClass *extensionClass,
                                  QAVXMLObject *parent, const char *name, const char *baseName,
                                  const char *topicFilter, DDS_Boolean isDefaultQos) {
    const char *const METHOD_NAME = "DDS_XMLQos_initialize";
    if (!QAVXMLObject_initialize(&self->object, extensionClass, parent, name, baseName)) {
        if (!QAVXMLParser_isFaultTold()) {
            DDSXMLLog_error(METHOD_NAME, &DDS_LOG_INIT_FAILURE_s, "XML object");
        }
        return 0;
    }
    self->depth = 0;
    memset(self->elementCodes, 0, sizeof(self->elementCodes));
    self->policyHandler = nullptr;
    self->topicFilter = nullptr;
    if (topicFilter != nullptr) {
        self->topicFilter = QAVXMLHelper_copyString(METHOD_NAME, topicFilter);
        if (self->topicFilter == nullptr) {
            QAVXMLObject_finalize(&self->object);
            return 0;
        }
    }
    // Needs the initialized XML object, whose tag gives the kind, and must come before
    // DDS_XMLQos_fillRecord, which picks the union member by it.
    self->qosKind = DDS_XMLQos_kindOfObject(&self->object);
    DDS_Boolean failed = 0;
    QAVXMLObject *base = DDS_XMLQos_getBaseQos(self, &failed);
    // An incompatible base skips the filling altogether, and a failed filling holds nothing, so
    // the cleanup below has no record to finalize in either case.
    if (failed || !DDS_XMLQos_fillRecord(self, base)) {
        if (!failed) {
            DDSXMLLog_error(METHOD_NAME, &DDS_LOG_INIT_FAILURE_s, "dds qos");
        }
        QAVOsapiHeap_freeString(self->topicFilter);
        self->topicFilter = nullptr;
        QAVXMLObject_finalize(&self->object);
        return 0;
    }
    self->isDefaultQos = isDefaultQos;
    // Done last, when nothing can fail any more, so the root is never left pointing at an object
    // that is about to be freed.
    DDS_XMLQos_markDefault(&self->object, isDefaultQos);
    return 1;
}

// Returns at once for a null object or one whose embedded XML object is not marked as initialized,
// since the record and filter of such an object may not be set.
void DDS_XMLQos_finalize(DDS_XMLQos *self) {
    if (self == nullptr || self->object.initialized != QAVXMLObject_INITIALIZED) {
        return;
    }
    QAVXMLObject_finalize(&self->object);
    // Depends on qosKind, a field of self, and not on the tag, so it can run after the embedded
    // XML object has been finalized.
    DDS_XMLQos_finalizeRecord(self);
    QAVOsapiHeap_freeString(self->topicFilter);
    self->topicFilter = nullptr;
}

// Counterpart of DDS_XMLQos_new. The cast relies on object being the first member, and the
// structure is freed even when DDS_XMLQos_finalize finds nothing to do.
void DDS_XMLQos_delete(QAVXMLObject *object) {
    if (object == nullptr) {
        return;
    }
    DDS_XMLQos *self = reinterpret_cast<DDS_XMLQos *>(object);
    DDS_XMLQos_finalize(self);
    QAVOsapiHeap_freeStructure(self);
}

// Keeps the nesting state that handlers read later: depth, the code for that depth and the handler
// of the open policy. A policy directly inside the *_qos element has depth 1, an element inside it
// depth 2. Values are not handled here; they arrive with the end tags in DDS_XMLQos_onEndTag.
void DDS_XMLQos_onStartTag(QAVXMLObject *object, const char *tagName, const char **, QAVXMLContext *context) {
    const char *const METHOD_NAME = "DDS_XMLQos_onStartTag";
    DDS_XMLQos *self = reinterpret_cast<DDS_XMLQos *>(object);
    ++self->depth;
    // elementCodes has 11 entries, so depth 10 uses the last one and depth 11 is refused.
    if (self->depth > DDS_XMLQos_MAX_DEPTH) {
        // elementCodes has no slot for this depth: fail here rather than record past its end.
        DDS_XMLQos_parseError(context, METHOD_NAME, "qos too deeply nested");
        return;
    }
    // Accepted without recording a code or changing the handler. The depth was raised before this
    // return because the matching end tag lowers it again.
    if (REDAString_compareNoCase(tagName, "type_support") == 0) {
        return;
    }
    DDS_Boolean known = 0;
    // A null row has two meanings that known separates: a policy this kind does not admit, which
    // is an error, or an element that is no policy at all, which is treated as a sub-element.
    const DDS_XMLQosPolicyElement *row = DDS_XMLQos_findPolicyElement(tagName, self->qosKind, &known);
    if (row != nullptr) {
        self->elementCodes[1] = row->code;
        self->policyHandler = row->handler;
        if (row->clearsSequenceStarted) {
            // Drops the mark left by an earlier sequence in the same object, so the handler sees
            // this one as not yet begun.
            self->sequenceStarted = 0;
        }
    } else if (known) {
        // Only a DTD other than the built-in one lets a policy into a kind whose record lacks it.
        DDS_XMLQos_parseError(context, METHOD_NAME, tagName);
        return;
    } else if (self->depth >= 2) {
        // Written for unlisted tags too, as 0, so that a sibling's code does not linger in the
        // slot. Example: heartbeat_period at depth 2 stores 3; an unlisted element opened next at
        // depth 2 replaces it with 0.
        self->elementCodes[self->depth] = DDS_XMLQos_subElementCode(tagName);
        if (DDS_XMLQos_holdsSequence(tagName)) {
            self->sequenceStarted = 0;
        }
    }
    // Depth 3 means the policy at 1, one enclosing element at 2 and this element at 3. Clearing
    // the fields at each start keeps an element that leaves out a part from taking over the name,
    // value or propagate flag of the one before it.
    if (self->depth == 3 && self->elementCodes[1] == DDS_XMLQos_PROPERTY_CODE &&
        REDAString_compareNoCase(tagName, "element") == 0) {
        self->propertyName[0] = '\0';
        self->propertyValue[0] = '\0';
        self->propertyPropagate = 0;
    }
}

// Lowers the depth and passes the ended element to the handler of the open policy, unless the
// element is the *_qos element itself or a policy whose handler does not ask for its own end.
void DDS_XMLQos_onEndTag(QAVXMLObject *object, const char *tagName, const char *text,
                         QAVXMLContext *context) {
    DDS_XMLQos *self = reinterpret_cast<DDS_XMLQos *>(object);
    // The depth counts only elements below the *_qos element, so the end of that element must not
    // lower it.
    if (REDAString_compareNoCase(tagName, QAVXMLObject_getTagName(object)) == 0) {
        return;
    }
    // Lowered before the handler runs, so elementCodes[depth] is the code of the enclosing
    // element. Example: when a child of heartbeat_period ends, depth goes from 3 to 2 and
    // elementCodes[2] is 3, which tells the handler which period the value belongs to.
    --self->depth;
    if (DDS_XMLQos_isPolicyEnd(tagName)) {
        self->elementCodes[1] = 0;
        return;
    }
    // Stays null until the first policy with a table row starts; an end tag that arrives before
    // that is ignored.
    if (self->policyHandler != nullptr) {
        self->policyHandler(self, tagName, text, context);
    }
}

// NULL stands both for an object without a filter and for a null self; only the second logs a
// message. The string belongs to the object and is freed in DDS_XMLQos_finalize, so the caller
// must not free it.
const char *DDS_XMLQos_get_topic_filter(const DDS_XMLQos *self) {
    if (self == nullptr) {
        DDSXMLLog_error("DDS_XMLQos_get_topic_filter", &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    return self->topicFilter;
}

namespace {

// The object's record when it holds one of kind; NULL and a message under methodName otherwise.
void *DDS_XMLQos_recordOfKind(DDS_XMLQos *self, int32_t kind, const char *methodName) {
    // The null test must come first, because the address of self->object is taken only after it.
    // The kind is worked out from the tag again rather than read from qosKind.
    if (self == nullptr || DDS_XMLQos_kindOfObject(&self->object) != kind) {
        DDSXMLLog_error(methodName, &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    // Every member of a union starts at the union's own address, so the accessors below can cast
    // this pointer to the record type of the kind they asked for.
    return &self->qos;
}

}  // namespace

// Returns a pointer into the object, not a copy: it is valid until the object is finalized, and
// writing through it changes the values held in the tree.
DDS_DomainParticipantQos *DDS_XMLParticipantQos_get_dds_qos(DDS_XMLQos *self) {
    return static_cast<DDS_DomainParticipantQos *>(
        DDS_XMLQos_recordOfKind(self, DDS_XMLQos_KIND_PARTICIPANT, "DDS_XMLParticipantQos_get_dds_qos"));
}

// Answers only for a topic_qos object. A writer or reader object gives NULL even if its values
// came from a topic base.
DDS_TopicQos *DDS_XMLTopicQos_get_dds_qos(DDS_XMLQos *self) {
    return static_cast<DDS_TopicQos *>(
        DDS_XMLQos_recordOfKind(self, DDS_XMLQos_KIND_TOPIC, "DDS_XMLTopicQos_get_dds_qos"));
}

DDS_PublisherQos *DDS_XMLPublisherQos_get_dds_qos(DDS_XMLQos *self) {
    return static_cast<DDS_PublisherQos *>(
        DDS_XMLQos_recordOfKind(self, DDS_XMLQos_KIND_PUBLISHER, "DDS_XMLPublisherQos_get_dds_qos"));
}

DDS_SubscriberQos *DDS_XMLSubscriberQos_get_dds_qos(DDS_XMLQos *self) {
    return static_cast<DDS_SubscriberQos *>(
        DDS_XMLQos_recordOfKind(self, DDS_XMLQos_KIND_SUBSCRIBER, "DDS_XMLSubscriberQos_get_dds_qos"));
}

// Accepts objects of either writer spelling, since both tags map to the same kind.
DDS_DataWriterQos *DDS_XMLDataWriterQos_get_dds_qos(DDS_XMLQos *self) {
    return static_cast<DDS_DataWriterQos *>(
        DDS_XMLQos_recordOfKind(self, DDS_XMLQos_KIND_DATAWRITER, "DDS_XMLDataWriterQos_get_dds_qos"));
}

// As with writers, datareader_qos and reader_qos objects are both accepted; any other kind gives
// NULL and a message under this function's name.
DDS_DataReaderQos *DDS_XMLDataReaderQos_get_dds_qos(DDS_XMLQos *self) {
    return static_cast<DDS_DataReaderQos *>(
        DDS_XMLQos_recordOfKind(self, DDS_XMLQos_KIND_DATAREADER, "DDS_XMLDataReaderQos_get_dds_qos"));
}
