#pragma once
// What the factory and the participant use of the XML configuration layer: parsing QoS-profile
// documents, walking the loaded tree and reading the QoS records its elements hold.
//
// The XML layer (dds_xml) fills QoS records of this library, so it sits above it; the factory
// reaches it through this table, which the XML layer installs when it is linked into the
// program. Without it a factory cannot be made: profiles are part of every participant's QoS.

#include "dds_c/dds_basic.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/dds_typecode.h"
#include "dds_c/dds_writer_qos.h"

struct QAVXMLObject;
struct DDS_XMLParser;

struct DDS_XMLConfigurationServices {
    // Parser and trees. A DTD count of 0 parses against the built-in DTD; a NULL tree makes a
    // new one, else the document's elements join the given tree. NULL on failure (logged).
    DDS_XMLParser *(*parser_new)(void);
    void (*parser_delete)(DDS_XMLParser *parser);
    void (*parser_free_dom)(DDS_XMLParser *parser, QAVXMLObject *tree);
    QAVXMLObject *(*parse_from_file)(DDS_XMLParser *parser, const char **dtd_strings, int dtd_string_count,
                                     const char *path, QAVXMLObject *tree);
    QAVXMLObject *(*parse_from_string)(DDS_XMLParser *parser, const char **dtd_strings, int dtd_string_count,
                                       const char **strings, int string_count, QAVXMLObject *tree);
    // The element marked is_default_qos last, in any document of the tree; NULL when none is.
    QAVXMLObject *(*get_default_qos_object)(QAVXMLObject *tree);

    // Walking the tree.
    QAVXMLObject *(*get_first_child)(QAVXMLObject *object);
    QAVXMLObject *(*get_next_sibling)(QAVXMLObject *object);
    int32_t (*get_child_count)(QAVXMLObject *object);
    QAVXMLObject *(*get_parent)(QAVXMLObject *object);
    const char *(*get_name)(QAVXMLObject *object);
    const char *(*get_tag_name)(QAVXMLObject *object);
    QAVXMLObject *(*lookup)(QAVXMLObject *object, const char *name);

    // The QoS an element of that kind holds; NULL (logged) for an element of another kind.
    DDS_DomainParticipantQos *(*participant_qos_get_dds_qos)(QAVXMLObject *element);
    DDS_TopicQos *(*topic_qos_get_dds_qos)(QAVXMLObject *element);
    DDS_PublisherQos *(*publisher_qos_get_dds_qos)(QAVXMLObject *element);
    DDS_SubscriberQos *(*subscriber_qos_get_dds_qos)(QAVXMLObject *element);
    DDS_DataWriterQos *(*datawriter_qos_get_dds_qos)(QAVXMLObject *element);
    DDS_DataReaderQos *(*datareader_qos_get_dds_qos)(QAVXMLObject *element);

    // The QoS of a kind that a qos_profile gives for a topic name (NULL: no topic); used_default
    // (may be NULL) is set to 1 when nothing in the profile or its bases supplied it.
    DDS_DomainParticipantQos *(*profile_get_participant_qos)(QAVXMLObject *profile, DDS_Boolean *used_default,
                                                             const char *topic_name);
    DDS_TopicQos *(*profile_get_topic_qos)(QAVXMLObject *profile, DDS_Boolean *used_default,
                                           const char *topic_name);
    DDS_PublisherQos *(*profile_get_publisher_qos)(QAVXMLObject *profile, DDS_Boolean *used_default,
                                                   const char *topic_name);
    DDS_SubscriberQos *(*profile_get_subscriber_qos)(QAVXMLObject *profile, DDS_Boolean *used_default,
                                                     const char *topic_name);
    DDS_DataWriterQos *(*profile_get_datawriter_qos)(QAVXMLObject *profile, DDS_Boolean *used_default,
                                                     const char *topic_name);
    DDS_DataReaderQos *(*profile_get_datareader_qos)(QAVXMLObject *profile, DDS_Boolean *used_default,
                                                     const char *topic_name);
    DDS_DomainParticipantQos *(*profile_get_participant_qos_no_topic)(QAVXMLObject *profile,
                                                                      DDS_Boolean *used_default);
    DDS_PublisherQos *(*profile_get_publisher_qos_no_topic)(QAVXMLObject *profile, DDS_Boolean *used_default);
    DDS_SubscriberQos *(*profile_get_subscriber_qos_no_topic)(QAVXMLObject *profile,
                                                              DDS_Boolean *used_default);

    // The type code an XML type element holds (owned by the element), or NULL.
    DDS_TypeCode *(*typecode_get_dds_typecode)(QAVXMLObject *element);

    // Whether the parser's last failed parse was told in full on one line of the XML layer's, with
    // its file and line and why: the caller adds no line of its own.
    DDS_Boolean (*parse_failure_told)(DDS_XMLParser *parser);
    // Whether the parser's last parse expanded a $(NAME): its result may change with the
    // environment while the file stays as it is.
    DDS_Boolean (*parse_read_environment)(DDS_XMLParser *parser);
};

// Installs the XML layer's table (the XML layer does this before main when it is linked); the
// table must outlive every factory.
void DDS_XMLConfigurationServices_install(const DDS_XMLConfigurationServices *services);
// The installed table, or NULL when no XML layer was linked.
const DDS_XMLConfigurationServices *DDS_XMLConfigurationServices_get(void);
