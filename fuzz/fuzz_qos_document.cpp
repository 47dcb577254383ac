// The DDS XML parser over input-chosen octets: the QoS document's own classes, the built-in DTD,
// the dispatch of the elements inside each *_qos element to the policy handlers and their value
// syntax. A document that parses is parsed again into the same tree (as a second profile file
// continues the first); then every profile is asked for the QoS of each kind with and without a
// topic name, and every QoS object for its base, before the tree is freed.
//
// Input: the document, octets as they come (the seeds are plain documents), handed over as two
// text pieces cut where the octets' sum says, so a chunk boundary may fall anywhere.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dds_xml/parser/xml_parser.h"
#include "dds_xml/qos/xml_qos.h"
#include "platform/log/log.h"

namespace {

void check(bool condition) {
    if (!condition) {
        abort();
    }
}

void discardLine(const char *) {}

volatile size_t g_sink;

DDS_XMLParser *setUp() {
    QAVLog_setOutputFunction(discardLine);
    QAVLog_setPrintOutputFunction(discardLine);
    DDS_XMLParser *parser = DDS_XMLParser_new();
    check(parser != nullptr);
    return parser;
}

bool isQos(QAVXMLObject *object) {
    const char *tag = QAVXMLObject_getTagName(object);
    return strstr(tag, "_qos") != nullptr && strcmp(tag, "qos_library") != 0 && strcmp(tag, "qos_profile") != 0;
}

// Each lookup answers a record of the tree or the parser's default, and says which.
void askProfile(DDS_XMLParser *parser, DDS_XMLQosProfile *profile) {
    const char *topics[] = {nullptr, "Square", "Circle", ""};
    for (const char *topic : topics) {
        DDS_Boolean isDefault = 2;
        DDS_DataWriterQos *writer = DDS_XMLQosProfile_get_datawriter_dds_qos(profile, &isDefault, topic);
        check(writer != nullptr && (isDefault == 1) == (writer == &parser->defaultDataWriterQos));
        DDS_DataReaderQos *reader = DDS_XMLQosProfile_get_datareader_dds_qos(profile, &isDefault, topic);
        check(reader != nullptr && (isDefault == 1) == (reader == &parser->defaultDataReaderQos));
        DDS_TopicQos *topicQos = DDS_XMLQosProfile_get_topic_dds_qos(profile, &isDefault, topic);
        check(topicQos != nullptr && (isDefault == 1) == (topicQos == &parser->defaultTopicQos));
        g_sink = g_sink + (DDS_XMLQosProfile_get_participant_dds_qos(profile, nullptr, topic) != nullptr) +
                 (DDS_XMLQosProfile_get_publisher_dds_qos(profile, nullptr, topic) != nullptr) +
                 (DDS_XMLQosProfile_get_subscriber_dds_qos(profile, nullptr, topic) != nullptr);
    }
}

void walk(DDS_XMLParser *parser, QAVXMLObject *object, int depth) {
    check(depth < 200);
    if (strcmp(QAVXMLObject_getTagName(object), "qos_profile") == 0) {
        askProfile(parser, reinterpret_cast<DDS_XMLQosProfile *>(object));
    } else if (isQos(object)) {
        auto *qos = reinterpret_cast<DDS_XMLQos *>(object);
        // A finished QoS object has no element open and answered its base when it was made.
        check(qos->depth == 0);
        DDS_Boolean failed = 2;
        g_sink = g_sink + (DDS_XMLQos_getBaseQos(qos, &failed) != nullptr);
        check(failed == 0);
    }
    for (QAVXMLObject *child = QAVXMLObject_getFirstChild(object); child != nullptr;
         child = QAVXMLObject_getNextSibling(child)) {
        walk(parser, child, depth + 1);
    }
}

QAVXMLObject *parse(DDS_XMLParser *parser, const std::string &first, const std::string &second,
                    QAVXMLObject *root) {
    const char *pieces[] = {first.c_str(), second.c_str()};
    return DDS_XMLParser_parse_from_string(parser, nullptr, 0, pieces, 2, root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static DDS_XMLParser *parser = setUp();
    const std::string document(reinterpret_cast<const char *>(data), size);
    size_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum += data[i];
    }
    const size_t cut = sum % (size + 1);
    const std::string first = document.substr(0, cut);
    const std::string second = document.substr(cut);
    QAVXMLObject *root = parse(parser, first, second, nullptr);
    if (root == nullptr) {
        return 0;
    }
    QAVXMLObject *continued = parse(parser, first, second, root);
    check(continued == nullptr || continued == root);
    walk(parser, root, 0);
    DDS_XMLParser_freeDOM(parser, root);
    return 0;
}
