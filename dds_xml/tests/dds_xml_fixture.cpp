/*
 * Gives each test a parser, a log capture and a scratch folder, and keeps one tree in root_ that
 * successive parses extend. A failed parse leaves root_ alone, so lookups still see the earlier
 * documents.
 */
#include "dds_xml/tests/dds_xml_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

void DdsXmlTest::SetUp() {
    // The log capture comes first, so that it is in place while the parser is created.
    log_ = std::make_unique<LogCapture>();
    log_->preserveMask(&QAVLog_g_maskDds);
    log_->preserveMask(&QAVLog_g_maskXml);
    parser_ = DDS_XMLParser_new();
    ASSERT_NE(parser_, nullptr);
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/xmlparser-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    scratch_ = folder;
}

void DdsXmlTest::TearDown() {
    // The tree goes before the parser, since freeing it takes the parser as an argument.
    if (root_ != nullptr) {
        DDS_XMLParser_freeDOM(parser_, root_);
        root_ = nullptr;
    }
    DDS_XMLParser_delete(parser_);
    parser_ = nullptr;
    if (!scratch_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
    }
    log_.reset();
}

QAVXMLObject *DdsXmlTest::parseString(const std::string &document, const std::vector<std::string> &dtd) {
    // Holds borrowed pointers into dtd, which outlives the call.
    std::vector<const char *> dtdPieces;
    for (const std::string &piece : dtd) {
        dtdPieces.push_back(piece.c_str());
    }
    const char *pieces[] = {document.c_str()};
    QAVXMLObject *result =
        DDS_XMLParser_parse_from_string(parser_, dtdPieces.empty() ? nullptr : dtdPieces.data(),
                                        static_cast<int>(dtdPieces.size()), pieces, 1, root_);
    if (result != nullptr) {
        root_ = result;
    }
    return result;
}

QAVXMLObject *DdsXmlTest::parseFile(const std::string &relativeName, const std::string &document) {
    std::filesystem::path path = std::filesystem::path(scratch_) / relativeName;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // parser opens the file.
    std::ofstream(path) << document;
    QAVXMLObject *result = DDS_XMLParser_parse_from_file(parser_, nullptr, 0, path.c_str(), root_);
    if (result != nullptr) {
        root_ = result;
    }
    return result;
}

QAVXMLObject *DdsXmlTest::find(const std::string &qualifiedName) {
    return root_ == nullptr ? nullptr : QAVXMLObject_lookup(root_, qualifiedName.c_str());
}

DDS_XMLQos *DdsXmlTest::findQos(const std::string &qualifiedName) {
    QAVXMLObject *object = find(qualifiedName);
    // Guards the cast: "datawriter_qos" contains "_qos", while "qos_profile" doesn't.
    if (object == nullptr || std::string(QAVXMLObject_getTagName(object)).find("_qos") == std::string::npos) {
        return nullptr;
    }
    return reinterpret_cast<DDS_XMLQos *>(object);
}

DDS_XMLQosProfile *DdsXmlTest::findProfile(const std::string &qualifiedName) {
    QAVXMLObject *object = find(qualifiedName);
    if (object == nullptr || std::string(QAVXMLObject_getTagName(object)) != "qos_profile") {
        return nullptr;
    }
    return reinterpret_cast<DDS_XMLQosProfile *>(object);
}

// The body goes in unescaped, so it must be well-formed XML.
std::string inLibrary(const std::string &body, const std::string &library) {
    return "<dds><qos_library name=\"" + library + "\">" + body + "</qos_library></dds>";
}
