// How the elements inside a *_qos element reach the policy handlers: the codes recorded per
// depth, which ends a handler sees, and the failures of the start-tag dispatch.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dds_xml/tests/dds_xml_fixture.h"

namespace {

// A document type that lets any element nest in a *_qos element, so that the dispatch's own
// checks are reached.
const std::vector<std::string> kPermissiveDtd = {R"(
<!ELEMENT dds (qos_library)*>
<!ATTLIST dds version CDATA "4.5d">
<!ELEMENT qos_library (qos_profile)*>
<!ATTLIST qos_library name CDATA #REQUIRED>
<!ELEMENT qos_profile (participant_qos | datawriter_qos)*>
<!ATTLIST qos_profile name CDATA #REQUIRED>
<!ELEMENT participant_qos (reliability)*>
<!ATTLIST participant_qos name CDATA #IMPLIED>
<!ELEMENT datawriter_qos (n | reliability)*>
<!ATTLIST datawriter_qos name CDATA #IMPLIED>
<!ELEMENT n (n)*>
<!ELEMENT reliability (n)*>
)"};

std::string nested(int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
        open += "<n>";
        close += "</n>";
    }
    return open + close;
}

std::vector<std::string> *g_handled = nullptr;

void recordEnd(DDS_XMLQos *self, const char *tagName, const char *text, DDS_XMLContext *) {
    if (g_handled != nullptr) {
        g_handled->push_back(std::string(tagName) + "=" + text + " @" + std::to_string(self->depth) +
                             " code " + std::to_string(self->elementCodes[self->depth]));
    }
}

class XmlQosDispatchTest : public DdsXmlTest {
protected:
    void SetUp() override {
        DdsXmlTest::SetUp();
        g_handled = &handled_;
        ASSERT_NE(
            parseString(inLibrary("<qos_profile name=\"P\"><datawriter_qos name=\"w\"/></qos_profile>")),
            nullptr);
        qos_ = findQos("L::P::w");
        ASSERT_NE(qos_, nullptr);
    }
    void TearDown() override {
        g_handled = nullptr;
        DdsXmlTest::TearDown();
    }

    void start(const char *tag) { DDS_XMLQos_onStartTag(&qos_->object, tag, attributes_, &context_); }
    void end(const char *tag, const char *text = "") {
        DDS_XMLQos_onEndTag(&qos_->object, tag, text, &context_);
    }
    // After the start of a policy element: its handler (if the table names one yet) gives way
    // to the recorder.
    void startPolicy(const char *tag) {
        start(tag);
        qos_->policyHandler = recordEnd;
    }

    std::vector<std::string> handled_;
    DDS_XMLQos *qos_ = nullptr;
    QAVXMLContext context_ = {};
    const char *attributes_[1] = {nullptr};
};

TEST_F(XmlQosDispatchTest, AHandlerSeesTheEndsInsideItsPolicyWithTheCodesOfTheEnclosingElements) {
    startPolicy("reliability");
    EXPECT_EQ(qos_->elementCodes[1], 11);
    start("max_blocking_time");
    start("sec");
    end("sec", "1");
    end("max_blocking_time");
    end("reliability");
    EXPECT_EQ(qos_->elementCodes[1], 0);
    EXPECT_EQ(qos_->depth, 0);

    startPolicy("protocol");
    EXPECT_EQ(qos_->elementCodes[1], 1006);  // the writer's protocol
    start("rtps_reliable_writer");
    start("heartbeat_period");
    start("nanosec");
    end("nanosec", "5");
    end("heartbeat_period");
    end("rtps_reliable_writer");
    end("protocol");

    // type_support installs nothing: its ends go to the handler of the policy before it.
    start("type_support");
    EXPECT_EQ(qos_->elementCodes[1], 0);
    end("type_support");

    // multi_channel's handler also sees its own end, and its code stays.
    qos_->sequenceStarted = 1;
    startPolicy("multi_channel");
    EXPECT_EQ(qos_->sequenceStarted, 0);
    end("multi_channel");
    EXPECT_EQ(qos_->elementCodes[1], 1028);

    const std::vector<std::string> expected = {
        "sec=1 @2 code 0",
        "max_blocking_time= @1 code 11",
        "nanosec=5 @3 code 3",  // the sub-element code of heartbeat_period
        "heartbeat_period= @2 code 0",
        "rtps_reliable_writer= @1 code 1006",
        "type_support= @0 code 0",
        "multi_channel= @0 code 0",
    };
    EXPECT_EQ(handled_, expected);
}

TEST_F(XmlQosDispatchTest, APropertyElementStartsEmpty) {
    qos_->sequenceStarted = 1;
    start("property");
    EXPECT_EQ(qos_->elementCodes[1], 1020);
    EXPECT_EQ(qos_->sequenceStarted, 0);
    start("value");
    strcpy(qos_->propertyName, "left over");
    strcpy(qos_->propertyValue, "left over");
    qos_->propertyPropagate = 1;
    start("element");
    EXPECT_STREQ(qos_->propertyName, "");
    EXPECT_STREQ(qos_->propertyValue, "");
    EXPECT_EQ(qos_->propertyPropagate, 0);
    // A sub-element that holds a sequence clears the flag as well.
    qos_->sequenceStarted = 1;
    start("enabled_transports");
    EXPECT_EQ(qos_->sequenceStarted, 0);
    EXPECT_EQ(qos_->elementCodes[4], 39);
}

TEST_F(XmlQosDispatchTest, AnElementDeeperThanTheCodesReachFailsAndIsNotHandled) {
    startPolicy("reliability");
    for (int depth = 2; depth <= DDS_XMLQos_MAX_DEPTH; ++depth) {
        start("heartbeat_period");
        EXPECT_EQ(qos_->elementCodes[depth], 3);
    }
    EXPECT_EQ(context_.errorFlag, 0);
    // One deeper: a policy tag that would otherwise install its row.
    start("protocol");
    EXPECT_EQ(context_.errorFlag, 1);
    EXPECT_EQ(qos_->elementCodes[1], 11);
    EXPECT_EQ(qos_->policyHandler, recordEnd);
    EXPECT_TRUE(logHas("Parse error at line 0: qos too deeply nested")) << log_->text();
}

TEST_F(XmlQosDispatchTest, DocumentsNestedTooDeeplyOrWithAPolicyOfAnotherKindFail) {
    ASSERT_NE(parseString(inLibrary("<qos_profile name=\"Q\"><datawriter_qos>" + nested(10) +
                                        "</datawriter_qos></qos_profile>",
                                    "M"),
                          kPermissiveDtd),
              nullptr)
        << log_->text();
    EXPECT_EQ(parseString(inLibrary("<qos_profile name=\"Q\"><datawriter_qos>\n" + nested(11) +
                                        "</datawriter_qos></qos_profile>",
                                    "N"),
                          kPermissiveDtd),
              nullptr);
    EXPECT_TRUE(logHas("Parse error at line 2: qos too deeply nested")) << log_->text();

    log_->clear();
    EXPECT_EQ(parseString(inLibrary("<qos_profile name=\"Q\"><participant_qos>\n<reliability/>"
                                    "</participant_qos></qos_profile>",
                                    "O"),
                          kPermissiveDtd),
              nullptr);
    EXPECT_TRUE(logHas("Parse error at line 2: reliability")) << log_->text();
    // The built-in document type refuses it before the dispatch sees it (a fresh library: the
    // failed document left O::Q in the tree).
    log_->clear();
    EXPECT_EQ(parseString(inLibrary("<qos_profile name=\"Q\"><participant_qos>\n<reliability/>"
                                    "</participant_qos></qos_profile>",
                                    "R")),
              nullptr);
    EXPECT_TRUE(logHas("Parse error at line 2: Unexpected tag 'reliability'")) << log_->text();
}

}  // namespace
