#pragma once
// A DDS XML parser, one tree that every document of a test extends, a scratch folder for files
// and the log captured. Tear-down frees the tree, the parser and the folder.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dds_xml/parser/xml_parser.h"
#include "dds_xml/qos/xml_qos.h"
#include "platform/tests/log_capture.h"

class DdsXmlTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Parses into the fixture's tree; the root, or NULL on failure (the tree stays). dtd: the
    // pieces of a DTD to use in place of the built-in one.
    QAVXMLObject *parseString(const std::string &document, const std::vector<std::string> &dtd = {});
    // Writes the file into the scratch folder (folders made as needed) and parses it likewise.
    QAVXMLObject *parseFile(const std::string &relativeName, const std::string &document);

    // Some captured log line holds text.
    bool logHas(const std::string &text) const { return log_->text().find(text) != std::string::npos; }
    // The object of a qualified name ("L::P::w") in the tree, or NULL.
    QAVXMLObject *find(const std::string &qualifiedName);
    DDS_XMLQos *findQos(const std::string &qualifiedName);
    DDS_XMLQosProfile *findProfile(const std::string &qualifiedName);

    DDS_XMLParser *parser_ = nullptr;
    QAVXMLObject *root_ = nullptr;
    std::string scratch_;
    std::unique_ptr<LogCapture> log_;
};

// A QoS document: <dds><qos_library name="L"> body </qos_library></dds>.
std::string inLibrary(const std::string &body, const std::string &library = "L");
