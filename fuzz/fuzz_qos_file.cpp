// QoS documents read from files, as a participant factory loads its profile files, and the DTD
// files a document names: the input is written to a file in a folder of the process's own and
// loaded through the file path, so the file reader's blocks, the folder of the document, the
// DTD named by its document type declaration and the refusals of everything else (names outside
// the folder, links that lead out of it, a FIFO, external entities) all run as they do for a
// file on disk. A document that parses is asked for its QoS as the string target does.
//
// Input: the document, then optionally a NUL and the text of "qos.dtd", the DTD file beside it
// (a document may name it with <!DOCTYPE dds SYSTEM "qos.dtd">). Beside them the folder holds
// "fifo.dtd", a FIFO, "outside.dtd", a link to a DTD outside the folder, and "sub/inner.dtd".

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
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

const char *const SMALL_DTD = "<!ELEMENT dds ANY>\n<!ATTLIST dds version CDATA #IMPLIED>\n";

std::string g_folder;

void removeFolder() {
    for (const char *name : {"qos.xml", "qos.dtd", "fifo.dtd", "outside.dtd", "sub/inner.dtd"}) {
        unlink((g_folder + "/" + name).c_str());
    }
    rmdir((g_folder + "/sub").c_str());
    rmdir(g_folder.c_str());
    unlink((g_folder + ".outside.dtd").c_str());
}

bool writeFile(const std::string &path, const char *data, size_t size) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = fwrite(data, 1, size, file) == size;
    return fclose(file) == 0 && written;
}

DDS_XMLParser *setUp() {
    QAVLog_setOutputFunction(discardLine);
    QAVLog_setPrintOutputFunction(discardLine);
    char pattern[] = "/tmp/fuzz_qos_file.XXXXXX";
    check(mkdtemp(pattern) != nullptr);
    g_folder = pattern;
    atexit(removeFolder);
    const std::string outside = g_folder + ".outside.dtd";
    check(writeFile(outside, SMALL_DTD, strlen(SMALL_DTD)));
    check(symlink(outside.c_str(), (g_folder + "/outside.dtd").c_str()) == 0);
    check(mkfifo((g_folder + "/fifo.dtd").c_str(), 0600) == 0);
    check(mkdir((g_folder + "/sub").c_str(), 0700) == 0);
    check(writeFile(g_folder + "/sub/inner.dtd", SMALL_DTD, strlen(SMALL_DTD)));
    DDS_XMLParser *parser = DDS_XMLParser_new();
    check(parser != nullptr);
    return parser;
}

void askProfiles(DDS_XMLParser *parser, QAVXMLObject *object, int depth) {
    check(depth < 200);
    if (strcmp(QAVXMLObject_getTagName(object), "qos_profile") == 0) {
        auto *profile = reinterpret_cast<DDS_XMLQosProfile *>(object);
        DDS_Boolean isDefault = 2;
        DDS_DataWriterQos *writer = DDS_XMLQosProfile_get_datawriter_dds_qos(profile, &isDefault, "Square");
        check(writer != nullptr && (isDefault == 1) == (writer == &parser->defaultDataWriterQos));
        DDS_DataReaderQos *reader = DDS_XMLQosProfile_get_datareader_dds_qos(profile, &isDefault, nullptr);
        check(reader != nullptr && (isDefault == 1) == (reader == &parser->defaultDataReaderQos));
        g_sink = g_sink + (DDS_XMLQosProfile_get_participant_dds_qos(profile, nullptr, nullptr) != nullptr);
    }
    for (QAVXMLObject *child = QAVXMLObject_getFirstChild(object); child != nullptr;
         child = QAVXMLObject_getNextSibling(child)) {
        askProfiles(parser, child, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static DDS_XMLParser *parser = setUp();
    const char *text = reinterpret_cast<const char *>(data);
    const void *nul = memchr(data, 0, size);
    const size_t documentSize = nul != nullptr ? (size_t)(static_cast<const uint8_t *>(nul) - data) : size;
    const std::string document = g_folder + "/qos.xml";
    const std::string dtd = g_folder + "/qos.dtd";
    unlink(dtd.c_str());
    if (!writeFile(document, text, documentSize) ||
        (nul != nullptr && !writeFile(dtd, text + documentSize + 1, size - documentSize - 1))) {
        abort();
    }
    QAVXMLObject *root = DDS_XMLParser_parse_from_file(parser, nullptr, 0, document.c_str(), nullptr);
    if (root == nullptr) {
        return 0;
    }
    askProfiles(parser, root, 0);
    DDS_XMLParser_freeDOM(parser, root);
    return 0;
}
