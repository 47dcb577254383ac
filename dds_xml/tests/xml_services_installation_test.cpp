// The table through which the participant factory reaches this library: installed before main in
// every program that links dds_xml (this test program names nothing of the installing file), and
// answering for the objects of the right class only.

#include <gtest/gtest.h>

#include "dds_c/participant/xml_configuration_services.h"
#include "platform/tests/log_capture.h"

namespace {

TEST(XmlServicesInstallation, AProgramLinkingTheXmlLayerSeesItsTableBeforeMain) {
    const DDS_XMLConfigurationServices *services = DDS_XMLConfigurationServices_get();
    ASSERT_NE(services, nullptr);
    LogCapture log;

    DDS_XMLParser *parser = services->parser_new();
    ASSERT_NE(parser, nullptr);
    const char *document[] = {
        "<dds><qos_library name=\"L\">"
        "<qos_profile name=\"P\" is_default_qos=\"true\">"
        "<participant_qos><entity_factory><autoenable_created_entities>false</autoenable_created_entities>"
        "</entity_factory></participant_qos>"
        "<datawriter_qos topic_filter=\"Sq*\"><history><depth>7</depth></history></datawriter_qos>"
        "</qos_profile>"
        "<topic_qos name=\"T\"/>"
        "</qos_library></dds>"};
    QAVXMLObject *tree = services->parse_from_string(parser, nullptr, 0, document, 1, nullptr);
    ASSERT_NE(tree, nullptr) << log.text();

    QAVXMLObject *profile = services->lookup(tree, "L::P");
    QAVXMLObject *topicQos = services->lookup(tree, "L::T");
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(topicQos, nullptr);
    EXPECT_EQ(services->get_default_qos_object(tree), profile);
    EXPECT_STREQ(services->get_tag_name(services->get_first_child(tree)), "qos_library");
    EXPECT_EQ(services->get_child_count(services->get_parent(profile)), 2);

    DDS_Boolean usedDefault = 1;
    DDS_DomainParticipantQos *participantQos =
        services->profile_get_participant_qos_no_topic(profile, &usedDefault);
    ASSERT_NE(participantQos, nullptr);
    EXPECT_EQ(usedDefault, 0);
    EXPECT_FALSE(participantQos->entity_factory.autoenable_created_entities);
    DDS_DataWriterQos *writerQos = services->profile_get_datawriter_qos(profile, &usedDefault, "Square");
    ASSERT_NE(writerQos, nullptr);
    EXPECT_EQ(usedDefault, 0);
    EXPECT_EQ(writerQos->history.depth, 7);

    // An object of another class is not read as the record asked for.
    EXPECT_NE(services->topic_qos_get_dds_qos(topicQos), nullptr);
    EXPECT_EQ(services->participant_qos_get_dds_qos(topicQos), nullptr);
    EXPECT_EQ(services->topic_qos_get_dds_qos(profile), nullptr);
    EXPECT_EQ(services->profile_get_topic_qos(topicQos, &usedDefault, nullptr), nullptr);
    EXPECT_EQ(services->get_default_qos_object(profile), nullptr);

    services->parser_free_dom(parser, tree);
    services->parser_delete(parser);
}

}  // namespace
