// Installs this library's parser and QoS-profile readers as the table through which the C API's
// participant factory reaches XML configuration (the factory sits below this library and cannot
// call it directly).
//
// The table is installed by a static initializer of this file. A static library contributes only
// the objects a program references, and nothing references this one by name: the dds_xml target
// therefore asks the linker for DDS_XMLConfigurationServices_installation (an INTERFACE link
// option), so every program that links dds_xml pulls this object in and has the table before main.

#include <cstring>

#include "dds_c/participant/xml_configuration_services.h"
#include "dds_xml/parser/xml_parser.h"
#include "dds_xml/qos/xml_qos.h"
#include "dds_xml/qos/xml_qos_internal.h"
#include "dds_xml/types/xml_types.h"

namespace {

// The QoS accessors take the records of their own classes; the table hands out plain objects.
// An object of another class answers NULL here rather than being read as the wrong record.
DDS_XMLQos *DDS_XMLServices_qosOf(QAVXMLObject *element) {
    return DDS_XMLQos_kindOfObject(element) >= 0 ? reinterpret_cast<DDS_XMLQos *>(element) : nullptr;
}

DDS_XMLQosProfile *DDS_XMLServices_profileOf(QAVXMLObject *profile) {
    return DDS_XMLQos_isProfile(profile) ? reinterpret_cast<DDS_XMLQosProfile *>(profile) : nullptr;
}

QAVXMLObject *DDS_XMLServices_getDefaultQosObject(QAVXMLObject *tree) {
    const char *tag = tree != nullptr ? DDS_XMLObject_get_tag_name(tree) : nullptr;
    if (tag == nullptr || std::strcmp(tag, "dds") != 0) {
        return nullptr;
    }
    return reinterpret_cast<DDS_XMLDds *>(tree)->defaultQosObject;
}

DDS_DomainParticipantQos *DDS_XMLServices_participantQos(QAVXMLObject *element) {
    return DDS_XMLParticipantQos_get_dds_qos(DDS_XMLServices_qosOf(element));
}
DDS_TopicQos *DDS_XMLServices_topicQos(QAVXMLObject *element) {
    return DDS_XMLTopicQos_get_dds_qos(DDS_XMLServices_qosOf(element));
}
DDS_PublisherQos *DDS_XMLServices_publisherQos(QAVXMLObject *element) {
    return DDS_XMLPublisherQos_get_dds_qos(DDS_XMLServices_qosOf(element));
}
DDS_SubscriberQos *DDS_XMLServices_subscriberQos(QAVXMLObject *element) {
    return DDS_XMLSubscriberQos_get_dds_qos(DDS_XMLServices_qosOf(element));
}
DDS_DataWriterQos *DDS_XMLServices_datawriterQos(QAVXMLObject *element) {
    return DDS_XMLDataWriterQos_get_dds_qos(DDS_XMLServices_qosOf(element));
}
DDS_DataReaderQos *DDS_XMLServices_datareaderQos(QAVXMLObject *element) {
    return DDS_XMLDataReaderQos_get_dds_qos(DDS_XMLServices_qosOf(element));
}

DDS_DomainParticipantQos *DDS_XMLServices_profileParticipantQos(QAVXMLObject *profile,
                                                                DDS_Boolean *usedDefault,
                                                                const char *topicName) {
    return DDS_XMLQosProfile_get_participant_dds_qos(DDS_XMLServices_profileOf(profile), usedDefault,
                                                     topicName);
}
DDS_TopicQos *DDS_XMLServices_profileTopicQos(QAVXMLObject *profile, DDS_Boolean *usedDefault,
                                              const char *topicName) {
    return DDS_XMLQosProfile_get_topic_dds_qos(DDS_XMLServices_profileOf(profile), usedDefault, topicName);
}
DDS_PublisherQos *DDS_XMLServices_profilePublisherQos(QAVXMLObject *profile, DDS_Boolean *usedDefault,
                                                      const char *topicName) {
    return DDS_XMLQosProfile_get_publisher_dds_qos(DDS_XMLServices_profileOf(profile), usedDefault,
                                                   topicName);
}
DDS_SubscriberQos *DDS_XMLServices_profileSubscriberQos(QAVXMLObject *profile, DDS_Boolean *usedDefault,
                                                        const char *topicName) {
    return DDS_XMLQosProfile_get_subscriber_dds_qos(DDS_XMLServices_profileOf(profile), usedDefault,
                                                    topicName);
}
DDS_DataWriterQos *DDS_XMLServices_profileDatawriterQos(QAVXMLObject *profile, DDS_Boolean *usedDefault,
                                                        const char *topicName) {
    return DDS_XMLQosProfile_get_datawriter_dds_qos(DDS_XMLServices_profileOf(profile), usedDefault,
                                                    topicName);
}
DDS_DataReaderQos *DDS_XMLServices_profileDatareaderQos(QAVXMLObject *profile, DDS_Boolean *usedDefault,
                                                        const char *topicName) {
    return DDS_XMLQosProfile_get_datareader_dds_qos(DDS_XMLServices_profileOf(profile), usedDefault,
                                                    topicName);
}
DDS_DomainParticipantQos *DDS_XMLServices_profileParticipantQosNoTopic(QAVXMLObject *profile,
                                                                       DDS_Boolean *usedDefault) {
    return DDS_XMLQosProfile_get_participant_dds_qos_no_topic(DDS_XMLServices_profileOf(profile),
                                                              usedDefault);
}
DDS_PublisherQos *DDS_XMLServices_profilePublisherQosNoTopic(QAVXMLObject *profile,
                                                             DDS_Boolean *usedDefault) {
    return DDS_XMLQosProfile_get_publisher_dds_qos_no_topic(DDS_XMLServices_profileOf(profile), usedDefault);
}
DDS_SubscriberQos *DDS_XMLServices_profileSubscriberQosNoTopic(QAVXMLObject *profile,
                                                               DDS_Boolean *usedDefault) {
    return DDS_XMLQosProfile_get_subscriber_dds_qos_no_topic(DDS_XMLServices_profileOf(profile), usedDefault);
}

DDS_Boolean DDS_XMLServices_parseFailureTold(DDS_XMLParser *parser) {
    return parser != nullptr && parser->reader.errorTold ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean DDS_XMLServices_parseReadEnvironment(DDS_XMLParser *parser) {
    return parser != nullptr && parser->reader.readEnvironment ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// The factory asks the type slot only for struct, valuetype, sparse_valuetype, union and enum
// elements of a type library.
const DDS_XMLConfigurationServices DDS_XMLServices_g_table = {
    DDS_XMLParser_new,
    DDS_XMLParser_delete,
    DDS_XMLParser_freeDOM,
    DDS_XMLParser_parse_from_file,
    DDS_XMLParser_parse_from_string,
    DDS_XMLServices_getDefaultQosObject,
    DDS_XMLObject_get_first_child,
    DDS_XMLObject_get_next_sibling,
    DDS_XMLObject_get_child_count,
    DDS_XMLObject_get_parent,
    DDS_XMLObject_get_name,
    DDS_XMLObject_get_tag_name,
    DDS_XMLObject_lookup,
    DDS_XMLServices_participantQos,
    DDS_XMLServices_topicQos,
    DDS_XMLServices_publisherQos,
    DDS_XMLServices_subscriberQos,
    DDS_XMLServices_datawriterQos,
    DDS_XMLServices_datareaderQos,
    DDS_XMLServices_profileParticipantQos,
    DDS_XMLServices_profileTopicQos,
    DDS_XMLServices_profilePublisherQos,
    DDS_XMLServices_profileSubscriberQos,
    DDS_XMLServices_profileDatawriterQos,
    DDS_XMLServices_profileDatareaderQos,
    DDS_XMLServices_profileParticipantQosNoTopic,
    DDS_XMLServices_profilePublisherQosNoTopic,
    DDS_XMLServices_profileSubscriberQosNoTopic,
    DDS_XMLTypeCode_get_dds_typecode,
    DDS_XMLServices_parseFailureTold,
    DDS_XMLServices_parseReadEnvironment,
};

}  // namespace

// The symbol the dds_xml target makes the linker keep (see above); its initializer installs the
// table.
extern "C" {
extern const int DDS_XMLConfigurationServices_installation;
const int DDS_XMLConfigurationServices_installation =
    (DDS_XMLConfigurationServices_install(&DDS_XMLServices_g_table), 1);
}
