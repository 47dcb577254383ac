// Which policy elements each *_qos kind admits, and with which code.

#include <gtest/gtest.h>

#include "dds_xml/qos/policy_elements.h"

namespace {

struct PolicyCase {
    const char *tag;
    int32_t kind;
    int32_t code;  // -1: not admitted in that kind
    bool known;
};

TEST(PolicyElementsTest, RowsByTagAndKind) {
    const PolicyCase cases[] = {
        {"reliability", DDS_XMLQos_KIND_DATAWRITER, 11, true},
        {"RELIABILITY", DDS_XMLQos_KIND_TOPIC, 11, true},  // tags match without letter case
        {"reliability", DDS_XMLQos_KIND_PARTICIPANT, -1, true},
        {"resource_limits", DDS_XMLQos_KIND_PARTICIPANT, 1007, true},  // one tag, two policies
        {"resource_limits", DDS_XMLQos_KIND_DATAREADER, 14, true},
        {"resource_limits", DDS_XMLQos_KIND_PUBLISHER, -1, true},
        {"protocol", DDS_XMLQos_KIND_PUBLISHER, 1031, true},
        {"protocol", DDS_XMLQos_KIND_DATAREADER, 1005, true},
        {"default_unicast", DDS_XMLQos_KIND_PARTICIPANT, 1016, true},
        {"ownership_strength", DDS_XMLQos_KIND_DATAREADER, -1, true},
        {"kind", DDS_XMLQos_KIND_DATAWRITER, -1, false},
        {"type_support", DDS_XMLQos_KIND_DATAWRITER, -1, false},  // accepted everywhere, but no policy
        {"reliability", 6, -1, true},                             // no such kind
    };
    for (const PolicyCase &c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " in kind " + std::to_string(c.kind));
        DDS_Boolean known = 2;
        const DDS_XMLQosPolicyElement *row = DDS_XMLQos_findPolicyElement(c.tag, c.kind, &known);
        EXPECT_EQ(known != 0, c.known);
        if (c.code < 0) {
            EXPECT_EQ(row, nullptr);
        } else {
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->code, c.code);
        }
    }
}

}  // namespace
