#pragma once
// QoS objects and profiles of the QoS document. Each *_qos element becomes a DDS_XMLQos that
// holds one complete QoS record of its entity kind: the kind's defaults or a copy of its base
// first, then overwritten field by field as its policy elements end. A <qos_profile> becomes a
// DDS_XMLQosProfile that groups them; a profile answers which QoS record applies to a kind and a
// topic name (DDS_XMLQosProfile_get_*_dds_qos).
//
// How a policy element reaches its handler: when a policy element starts inside a *_qos element
// whose kind admits it, the start-tag dispatch finds its row in the policy-element tables
// (qos/policy_elements.h), records the row's code at elementCodes[1] and installs the row's
// handler as policyHandler. Every element that then ends inside the policy element (at any depth,
// composite ones included, the policy element itself excluded) is handed to that handler with its
// tag, its trimmed and expanded text and the parse context, after depth was lowered to the depth
// of the enclosing element. A handler writes the field of the record of qosKind; on a bad value it
// logs under its own name and raises context->errorFlag, which fails the document.

#include <cstdint>

#include "dds_xml/parser/xml_parser.h"

struct DDS_XMLQos;

// The end-element handler of one policy element.
typedef void (*DDS_XMLQos_OnEndPolicyElementFunction)(DDS_XMLQos *self, const char *tagName, const char *text,
                                                      DDS_XMLContext *context);

// qosKind: the entity kind whose QoS record a DDS_XMLQos holds.
constexpr int32_t DDS_XMLQos_KIND_PARTICIPANT = 0;  // <participant_qos>: DDS_DomainParticipantQos
constexpr int32_t DDS_XMLQos_KIND_TOPIC = 1;        // <topic_qos>: DDS_TopicQos
constexpr int32_t DDS_XMLQos_KIND_PUBLISHER = 2;    // <publisher_qos>: DDS_PublisherQos
constexpr int32_t DDS_XMLQos_KIND_SUBSCRIBER = 3;   // <subscriber_qos>: DDS_SubscriberQos
constexpr int32_t DDS_XMLQos_KIND_DATAWRITER = 4;   // <datawriter_qos>, <writer_qos>: DDS_DataWriterQos
constexpr int32_t DDS_XMLQos_KIND_DATAREADER = 5;   // <datareader_qos>, <reader_qos>: DDS_DataReaderQos

// Deepest element below a *_qos element that the dispatch keeps a code for: elementCodes has a
// slot for each depth from 1 to this; a deeper element fails the document.
constexpr int32_t DDS_XMLQos_MAX_DEPTH = 10;
// The property buffers hold a name or value of at most 2047 characters and its terminating zero.
constexpr int32_t DDS_XMLQos_PROPERTY_BUFFER_SIZE = 2048;

struct DDS_XMLQos {
    QAVXMLObject object;  // first: the reader hands out the QAVXMLObject
    int32_t depth;        // depth of the open element below the *_qos element: 1 a policy, 0 none
    char *topicFilter;    // owned copy of topic_filter, or NULL
    // [1] the code of the open policy element (0 between policies), [2..10] the codes of the
    // open sub-elements; [0] is unused so that a depth indexes its own slot.
    int32_t elementCodes[DDS_XMLQos_MAX_DEPTH + 1];
    DDS_XMLQos_OnEndPolicyElementFunction policyHandler;  // of the current policy, or NULL
    // Parse state of sequence-valued elements, owned by the handlers; the start-tag dispatch
    // only clears sequenceStarted.
    int32_t sequenceStarted;
    int32_t innerSequenceStarted;
    int32_t itemStarted;
    int32_t innerItemStarted;
    // One <element> of <property> as it is collected.
    char propertyName[DDS_XMLQos_PROPERTY_BUFFER_SIZE];
    char propertyValue[DDS_XMLQos_PROPERTY_BUFFER_SIZE];
    int32_t propertyPropagate;
    DDS_Boolean isDefaultQos;
    int32_t qosKind;
    // The record of qosKind, complete at all times (initialized from new to delete).
    union {
        DDS_DomainParticipantQos participant;
        DDS_TopicQos topic;
        DDS_PublisherQos publisher;
        DDS_SubscriberQos subscriber;
        DDS_DataWriterQos datawriter;
        DDS_DataReaderQos datareader;
    } qos;
};

struct DDS_XMLQosProfile {
    QAVXMLObject object;  // first; its base is the profile (or QoS object) base_name names
    DDS_Boolean isDefaultQos;
};

// --- QoS objects: the class callbacks of the eight *_qos tags.
QAVXMLObject *DDS_XMLQos_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                             const char **attributes, QAVXMLContext *context);
DDS_Boolean DDS_XMLQos_initialize(DDS_XMLQos *self, QAVXMLExtensionClass *extensionClass,
                                  QAVXMLObject *parent, const char *name, const char *baseName,
                                  const char *topicFilter, DDS_Boolean isDefaultQos);
void DDS_XMLQos_finalize(DDS_XMLQos *self);
void DDS_XMLQos_delete(QAVXMLObject *object);
void DDS_XMLQos_onStartTag(QAVXMLObject *object, const char *tagName, const char **attributes,
                           QAVXMLContext *context);
void DDS_XMLQos_onEndTag(QAVXMLObject *object, const char *tagName, const char *text, QAVXMLContext *context);
// The object to inherit from, or NULL; *failed is set TRUE only for an incompatible base.
QAVXMLObject *DDS_XMLQos_getBaseQos(DDS_XMLQos *self, DDS_Boolean *failed);
const char *DDS_XMLQos_get_topic_filter(const DDS_XMLQos *self);

// The object's record when it is of that kind; NULL (and a message) otherwise.
DDS_DomainParticipantQos *DDS_XMLParticipantQos_get_dds_qos(DDS_XMLQos *self);
DDS_TopicQos *DDS_XMLTopicQos_get_dds_qos(DDS_XMLQos *self);
DDS_PublisherQos *DDS_XMLPublisherQos_get_dds_qos(DDS_XMLQos *self);
DDS_SubscriberQos *DDS_XMLSubscriberQos_get_dds_qos(DDS_XMLQos *self);
DDS_DataWriterQos *DDS_XMLDataWriterQos_get_dds_qos(DDS_XMLQos *self);
DDS_DataReaderQos *DDS_XMLDataReaderQos_get_dds_qos(DDS_XMLQos *self);

// --- Profiles: the class callbacks of <qos_profile>; its class's user data is the DDS parser.
QAVXMLObject *DDS_XMLQosProfile_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                                    const char **attributes, QAVXMLContext *context);
DDS_Boolean DDS_XMLQosProfile_initialize(DDS_XMLQosProfile *self, QAVXMLExtensionClass *extensionClass,
                                         QAVXMLObject *parent, const char *name, const char *baseName,
                                         DDS_Boolean isDefaultQos);

// The QoS record of a kind that applies in profile for topicName (NULL: no topic): a pointer into
// the tree, or the parser's default record of the kind (then *isDefault is set TRUE; isDefault
// may be NULL). The caller copies it.
DDS_DomainParticipantQos *DDS_XMLQosProfile_get_participant_dds_qos(DDS_XMLQosProfile *profile,
                                                                    DDS_Boolean *isDefault,
                                                                    const char *topicName);
DDS_TopicQos *DDS_XMLQosProfile_get_topic_dds_qos(DDS_XMLQosProfile *profile, DDS_Boolean *isDefault,
                                                  const char *topicName);
DDS_PublisherQos *DDS_XMLQosProfile_get_publisher_dds_qos(DDS_XMLQosProfile *profile, DDS_Boolean *isDefault,
                                                          const char *topicName);
DDS_SubscriberQos *DDS_XMLQosProfile_get_subscriber_dds_qos(DDS_XMLQosProfile *profile,
                                                            DDS_Boolean *isDefault, const char *topicName);
DDS_DataWriterQos *DDS_XMLQosProfile_get_datawriter_dds_qos(DDS_XMLQosProfile *profile,
                                                            DDS_Boolean *isDefault, const char *topicName);
DDS_DataReaderQos *DDS_XMLQosProfile_get_datareader_dds_qos(DDS_XMLQosProfile *profile,
                                                            DDS_Boolean *isDefault, const char *topicName);
DDS_DomainParticipantQos *DDS_XMLQosProfile_get_participant_dds_qos_no_topic(DDS_XMLQosProfile *profile,
                                                                             DDS_Boolean *isDefault);
DDS_TopicQos *DDS_XMLQosProfile_get_topic_dds_qos_no_topic(DDS_XMLQosProfile *profile,
                                                           DDS_Boolean *isDefault);
DDS_PublisherQos *DDS_XMLQosProfile_get_publisher_dds_qos_no_topic(DDS_XMLQosProfile *profile,
                                                                   DDS_Boolean *isDefault);
DDS_SubscriberQos *DDS_XMLQosProfile_get_subscriber_dds_qos_no_topic(DDS_XMLQosProfile *profile,
                                                                     DDS_Boolean *isDefault);
DDS_DataWriterQos *DDS_XMLQosProfile_get_datawriter_dds_qos_no_topic(DDS_XMLQosProfile *profile,
                                                                     DDS_Boolean *isDefault);
DDS_DataReaderQos *DDS_XMLQosProfile_get_datareader_dds_qos_no_topic(DDS_XMLQosProfile *profile,
                                                                     DDS_Boolean *isDefault);

// --- Tree accessors (a NULL object: a message and NULL or 0).
QAVXMLObject *DDS_XMLObject_lookup(QAVXMLObject *self, const char *name);
QAVXMLObject *DDS_XMLObject_get_first_child(QAVXMLObject *self);
QAVXMLObject *DDS_XMLObject_get_next_sibling(QAVXMLObject *self);
int32_t DDS_XMLObject_get_child_count(QAVXMLObject *self);
QAVXMLObject *DDS_XMLObject_get_root(QAVXMLObject *self);
QAVXMLObject *DDS_XMLObject_get_parent(QAVXMLObject *self);
QAVXMLObject *DDS_XMLObject_get_base(QAVXMLObject *self);
const char *DDS_XMLObject_get_tag_name(QAVXMLObject *self);
const char *DDS_XMLObject_get_name(QAVXMLObject *self);
const char *DDS_XMLObject_get_fully_qualified_name(QAVXMLObject *self);
