// The XML type definitions over input-chosen octets: a document parsed by the DDS XML parser
// (so <types> roots and <dds> documents with type libraries alike), its constant expressions,
// members, unions, enums, valuetypes and includes. Includes name files relative to the working
// directory; the fuzzer's own files are never type documents, so an include fails cleanly and
// the cycle and depth checks still run. Every type code of the tree is then compared with
// itself and freed with the tree.
//
// Input: the document, as octets.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "dds_xml/parser/xml_parser.h"
#include "dds_xml/types/xml_types.h"
#include "platform/log/log.h"

namespace {

void discardLine(const char *) {}

void walk(QAVXMLObject *object, int depth) {
    if (depth > 200) {
        abort();
    }
    DDS_TypeCode *tc = DDS_XMLTypeCode_get_dds_typecode(object);
    if (tc != nullptr && !DDS_TypeCode_equal(tc, tc, nullptr)) {
        abort();
    }
    for (QAVXMLObject *child = QAVXMLObject_getFirstChild(object); child != nullptr;
         child = QAVXMLObject_getNextSibling(child)) {
        walk(child, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static DDS_XMLParser *parser = [] {
        QAVLog_setOutputFunction(discardLine);
        QAVLog_setPrintOutputFunction(discardLine);
        return DDS_XMLParser_new();
    }();
    const std::string document(reinterpret_cast<const char *>(data), size);
    const char *pieces[] = {document.c_str()};
    QAVXMLObject *root = DDS_XMLParser_parse_from_string(parser, nullptr, 0, pieces, 1, nullptr);
    if (root != nullptr) {
        walk(root, 0);
        DDS_XMLParser_freeDOM(parser, root);
    }
    return 0;
}
