// Which QoS a profile gives for a kind and a topic name, what a QoS object inherits from, and that
// the inherited values are really copied.

#include <gtest/gtest.h>

#include "dds_xml/tests/dds_xml_fixture.h"

namespace {

using XmlQosProfileTest = DdsXmlTest;

TEST_F(XmlQosProfileTest, AWriterQosWithATopicFilterAppliesToTheTopicsItMatches) {
    ASSERT_NE(parseString(inLibrary(R"(<qos_profile name="P">
        <datawriter_qos name="sq" topic_filter="Sq*">
          <reliability>
            <kind>DDS_RELIABLE_RELIABILITY_QOS</kind>
            <max_blocking_time><sec>0</sec><nanosec>100000000</nanosec></max_blocking_time>
          </reliability>
          <history><depth>5</depth></history>
        </datawriter_qos>
      </qos_profile>)")),
              nullptr)
        << log_->text();
    DDS_XMLQosProfile *profile = findProfile("L::P");
    ASSERT_NE(profile, nullptr);
    DDS_XMLQos *square = findQos("L::P::sq");
    ASSERT_NE(square, nullptr);
    EXPECT_STREQ(DDS_XMLQos_get_topic_filter(square), "Sq*");

    DDS_Boolean isDefault = 2;
    DDS_DataWriterQos *qos = DDS_XMLQosProfile_get_datawriter_dds_qos(profile, &isDefault, "Square");
    EXPECT_EQ(qos, DDS_XMLDataWriterQos_get_dds_qos(square));
    EXPECT_EQ(isDefault, 0);
    ASSERT_NE(qos, nullptr);
    EXPECT_EQ(qos->reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
    EXPECT_EQ(qos->reliability.max_blocking_time.sec, 0);
    EXPECT_EQ(qos->reliability.max_blocking_time.nanosec, 100000000u);
    // The writer defaults already block reliably for 0.1 s: the depth shows the document's record.
    EXPECT_EQ(qos->history.depth, 5);
    EXPECT_NE(parser_->defaultDataWriterQos.history.depth, 5);

    EXPECT_EQ(DDS_XMLQosProfile_get_datawriter_dds_qos(profile, &isDefault, "Circle"),
              &parser_->defaultDataWriterQos);
    EXPECT_EQ(isDefault, 1);
    // Without a topic name only an unfiltered (or "*") writer QoS would do.
    EXPECT_EQ(DDS_XMLQosProfile_get_datawriter_dds_qos_no_topic(profile, &isDefault),
              &parser_->defaultDataWriterQos);
    EXPECT_EQ(DDS_XMLQosProfile_get_datareader_dds_qos(profile, nullptr, "Square"),
              &parser_->defaultDataReaderQos);
    // A record of another kind is refused.
    EXPECT_EQ(DDS_XMLDataReaderQos_get_dds_qos(square), nullptr);
    EXPECT_EQ(DDS_XMLQosProfile_get_datawriter_dds_qos(nullptr, &isDefault, "Square"), nullptr);
    EXPECT_TRUE(logHas("ERROR: Bad parameter: self")) << log_->text();
}

const char *const kSelectionDocument = R"(
  <qos_profile name="TopicBase"><topic_qos name="t"/></qos_profile>
  <qos_profile name="UsesTopic" base_name="TopicBase"><datawriter_qos name="w"/></qos_profile>
  <qos_profile name="Chain" base_name="UsesTopic"><writer_qos name="w"/></qos_profile>
  <qos_profile name="Two">
    <datawriter_qos name="circle" topic_filter="Circle"/><datawriter_qos name="sq" topic_filter="Sq*"/>
  </qos_profile>
  <qos_profile name="FromTwo" base_name="Two"><datawriter_qos name="w" topic_filter="Sq*"/></qos_profile>
  <qos_profile name="Mixed">
    <datawriter_qos name="circle" topic_filter="Circle"/><datawriter_qos name="plain"/>
  </qos_profile>
  <qos_profile name="FromMixed" base_name="Mixed">
    <datawriter_qos name="w" topic_filter="Sq*"/><datawriter_qos name="nofilter"/>
  </qos_profile>
  <qos_profile name="Both"><topic_qos name="t"/><datawriter_qos name="plain"/></qos_profile>
  <qos_profile name="FromBoth" base_name="Both">
    <datawriter_qos name="w"/><datawriter_qos name="sq" topic_filter="Sq*"/>
  </qos_profile>
  <qos_profile name="Direct">
    <datareader_qos name="r"/>
    <datareader_qos name="fromTopic" base_name="TopicBase::t"/>
    <reader_qos name="fromReader" base_qos_name="r"/>
  </qos_profile>
  <qos_profile name="Star"><datawriter_qos name="star" topic_filter="*"/></qos_profile>
  <qos_profile name="Order">
    <datawriter_qos name="s1" topic_filter="*"/><datawriter_qos name="a"/><datawriter_qos name="b"/>
    <datawriter_qos name="s2" topic_filter="*"/>
  </qos_profile>
  <qos_profile name="Stars">
    <datawriter_qos name="s1" topic_filter="*"/><datawriter_qos name="s2" topic_filter="*"/>
  </qos_profile>
  <qos_profile name="Later">
    <datawriter_qos name="plain"/><datawriter_qos name="sq" topic_filter="Sq*"/>
  </qos_profile>
  <qos_profile name="Empty"/>
  <qos_profile name="FromStar" base_name="Star"/>
)";

TEST_F(XmlQosProfileTest, BaseQosFollowsBaseNamesAndTopicFilters) {
    // A profile may also name a bare QoS object of the library as its base.
    // An unfiltered QoS takes a base profile's "*" QoS of its kind when that is all there is.
    std::string body(
        "<datawriter_qos name=\"bare\"/><qos_profile name=\"OnBareQos\" "
        "base_name=\"bare\"><datawriter_qos name=\"w\"/></qos_profile>"
        "<qos_profile name=\"StarOnly\"><datawriter_qos name=\"star\" "
        "topic_filter=\"*\"/></qos_profile><qos_profile name=\"OnStar\" "
        "base_name=\"StarOnly\"><datawriter_qos name=\"w\"/></qos_profile>");
    body.append(kSelectionDocument);
    ASSERT_NE(parseString(inLibrary(body)), nullptr) << log_->text();
    struct BaseCase {
        const char *element;
        const char *expectedBase;  // "" for none
    };
    const BaseCase cases[] = {
        {"L::UsesTopic::w", "L::TopicBase::t"},  // the base profile's topic QoS gives a writer its start
        {"L::Chain::w", "L::UsesTopic::w"},      // writer_qos and datawriter_qos are one kind
        {"L::FromTwo::w", "L::Two::sq"},         // the filter matching the element's filter
        {"L::FromMixed::w", "L::Mixed::plain"},  // else the unfiltered one
        {"L::FromMixed::nofilter", "L::Mixed::plain"},
        {"L::FromBoth::w", "L::Both::plain"},  // a writer QoS before a topic QoS met first
        {"L::FromBoth::sq", "L::Both::plain"},
        {"L::Direct::fromTopic", "L::TopicBase::t"},  // a reader may name a topic QoS
        {"L::Direct::fromReader", "L::Direct::r"},    // base_qos_name when base_name is absent
        {"L::Direct::r", ""},
        {"L::OnBareQos::w", "L::bare"},  // a profile based on a QoS object
        {"L::OnStar::w", "L::StarOnly::star"},
        {"L::TopicBase::t", ""},
    };
    for (const BaseCase &c : cases) {
        SCOPED_TRACE(c.element);
        DDS_XMLQos *qos = findQos(c.element);
        ASSERT_NE(qos, nullptr);
        DDS_Boolean failed = 2;
        QAVXMLObject *base = DDS_XMLQos_getBaseQos(qos, &failed);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(base, *c.expectedBase == '\0' ? nullptr : find(c.expectedBase));
    }
}

TEST_F(XmlQosProfileTest, AProfileGivesTheQosOfAKindByTopicNameThenItsBasesThenTheDefault) {
    ASSERT_NE(parseString(inLibrary(kSelectionDocument)), nullptr) << log_->text();
    struct LookupCase {
        const char *profile;
        const char *topic;     // NULL: no topic name
        const char *expected;  // "" for the parser's default
    };
    const LookupCase cases[] = {
        {"L::Mixed", "Square", "L::Mixed::plain"},  // no filter matches: the unfiltered one
        {"L::Mixed", "Circle", "L::Mixed::circle"},
        {"L::Mixed", nullptr, "L::Mixed::plain"},
        {"L::Two", "Square", "L::Two::sq"},
        {"L::Two", "Triangle", ""},
        {"L::Two", nullptr, ""},
        {"L::Star", nullptr, "L::Star::star"},  // "*" stands in when no unfiltered one is there
        {"L::Star", "Square", "L::Star::star"},
        {"L::Order", nullptr, "L::Order::a"},    // of two unfiltered, the first
        {"L::Order", "Square", "L::Order::s1"},  // a matching filter comes before the unfiltered
        {"L::Stars", nullptr, "L::Stars::s2"},   // of two "*", the last
        {"L::Later", "Square", "L::Later::sq"},  // an unfiltered one first does not end the walk
        {"L::Later", "Circle", "L::Later::plain"},
        {"L::Empty", nullptr, ""},
        {"L::FromStar", nullptr, "L::Star::star"},  // through the base profile
        {"L::Chain", nullptr, "L::Chain::w"},
        {"L::TopicBase", "Square", ""},  // a topic QoS is no writer QoS here
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " / " + (c.topic != nullptr ? c.topic : "(no topic)"));
        DDS_XMLQosProfile *profile = findProfile(c.profile);
        ASSERT_NE(profile, nullptr);
        DDS_Boolean isDefault = 2;
        DDS_DataWriterQos *qos = DDS_XMLQosProfile_get_datawriter_dds_qos(profile, &isDefault, c.topic);
        if (*c.expected == '\0') {
            EXPECT_EQ(qos, &parser_->defaultDataWriterQos);
            EXPECT_EQ(isDefault, 1);
        } else {
            DDS_XMLQos *expected = findQos(c.expected);
            ASSERT_NE(expected, nullptr);
            EXPECT_EQ(qos, DDS_XMLDataWriterQos_get_dds_qos(expected));
            EXPECT_EQ(isDefault, 0);
        }
    }
    DDS_Boolean isDefault = 2;
    EXPECT_EQ(DDS_XMLQosProfile_get_topic_dds_qos(findProfile("L::UsesTopic"), &isDefault, "Square"),
              DDS_XMLTopicQos_get_dds_qos(findQos("L::TopicBase::t")));
    EXPECT_EQ(isDefault, 0);
}

TEST_F(XmlQosProfileTest, AnIncompatibleBaseFailsTheDocument) {
    ASSERT_NE(parseString(inLibrary("<qos_profile name=\"R\"><datareader_qos name=\"r\"/></qos_profile>")),
              nullptr);
    EXPECT_EQ(
        parseString(inLibrary("<qos_profile name=\"W\"><datawriter_qos name=\"w\" base_name=\"L::R::r\"/>"
                              "</qos_profile>",
                              "M")),
        nullptr);
    EXPECT_TRUE(logHas("invalid base qos")) << log_->text();
    EXPECT_EQ(find("M::W::w"), nullptr);
    log_->clear();
    EXPECT_EQ(parseString(inLibrary("<qos_profile name=\"X\" base_name=\"Nowhere\"/>", "N")), nullptr);
    EXPECT_TRUE(logHas("Parse error at line 1: Base object not found: 'Nowhere'\n")) << log_->text();
    EXPECT_EQ(log_->lines().size(), 1u) << log_->text();
}

TEST_F(XmlQosProfileTest, TheBaseValuesAreCopiedIntoTheNewRecord) {
    ASSERT_NE(parseFile("base.xml",
                        inLibrary("<qos_profile name=\"B\"><topic_qos name=\"t\"/></qos_profile>"
                                  "<qos_profile name=\"W\"><datawriter_qos name=\"w\"/></qos_profile>")),
              nullptr);
    // The base records of the first file carry values the defaults do not have.
    DDS_TopicQos *topic = DDS_XMLTopicQos_get_dds_qos(findQos("L::B::t"));
    ASSERT_NE(topic, nullptr);
    topic->history.depth = 7;
    topic->durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    DDS_DataWriterQos *writer = DDS_XMLDataWriterQos_get_dds_qos(findQos("L::W::w"));
    ASSERT_NE(writer, nullptr);
    writer->ownership_strength.value = 9;
    writer->history.depth = 3;

    ASSERT_NE(parseFile("derived.xml", inLibrary("<qos_profile name=\"FromTopic\" base_name=\"B\">"
                                                 "<datawriter_qos name=\"w\"/><datareader_qos name=\"r\"/>"
                                                 "</qos_profile>"
                                                 "<qos_profile name=\"FromWriter\" base_name=\"W\">"
                                                 "<datawriter_qos name=\"w\"/></qos_profile>")),
              nullptr)
        << log_->text();
    DDS_DataWriterQos *fromTopic = DDS_XMLDataWriterQos_get_dds_qos(findQos("L::FromTopic::w"));
    ASSERT_NE(fromTopic, nullptr);
    EXPECT_EQ(fromTopic->history.depth, 7);
    EXPECT_EQ(fromTopic->durability.kind, DDS_TRANSIENT_LOCAL_DURABILITY_QOS);
    EXPECT_EQ(fromTopic->ownership_strength.value, parser_->defaultDataWriterQos.ownership_strength.value);
    DDS_DataReaderQos *reader = DDS_XMLDataReaderQos_get_dds_qos(findQos("L::FromTopic::r"));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->history.depth, 7);
    DDS_DataWriterQos *fromWriter = DDS_XMLDataWriterQos_get_dds_qos(findQos("L::FromWriter::w"));
    ASSERT_NE(fromWriter, nullptr);
    EXPECT_EQ(fromWriter->ownership_strength.value, 9);
    EXPECT_EQ(fromWriter->history.depth, 3);
}

}  // namespace
