// The XML reader over input-chosen octets, checked against the built-in DTD of the QoS document, with
// stand-in classes for the document's top-level tags (dds, types, qos_library, qos_profile and the
// QoS element of each entity kind) so that object creation, naming, base lookup, merging of
// same-named libraries and the calls for elements without a class all run beside the validator.
// The stand-ins build a plain tree; what the QoS classes make of it is not the concern here.
//
// Input: the document, octets as they come (so the seeds are plain documents). It is handed over as
// two text pieces cut at a place that the octets' sum chooses, so expat sees a chunk boundary
// anywhere: inside a tag, a reference or a multi-octet character. A document
// that parses is parsed a second time into its own tree, as a second profile file continues the
// first, before the tree is walked and freed.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/log/log.h"
#include "xml/qos_dtd/qos_dtd.h"
#include "xml/reader/helper.h"
#include "xml/reader/parser.h"

namespace {

void check(bool condition) {
    if (!condition) {
        abort();
    }
}

void discardLine(const char *) {}

// Octets touched in the callbacks' arguments, so that a read past a text or an attribute ends in
// the address sanitizer rather than being optimized away.
volatile size_t g_sink;

struct FuzzObject {
    QAVXMLObject base;  // first, so the reader's object is the stand-in's
    size_t endTagCount;
};

QAVXMLObject *newObject(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent, const char **attributes,
                        QAVXMLContext *context) {
    check(QAVXMLContext_getCurrentLineNumber(context) >= 1);
    auto *object = static_cast<FuzzObject *>(calloc(1, sizeof(FuzzObject)));
    if (object == nullptr) {
        return nullptr;
    }
    const char *name = QAVXMLHelper_getAttributeValue(attributes, "name");
    check(name != nullptr);  // the reader supplies a generated name when the element has none
    const char *baseName = QAVXMLHelper_getAttributeValue(attributes, "base_name");
    if (!QAVXMLObject_initialize(&object->base, extensionClass, parent, name, baseName)) {
        free(object);
        return nullptr;
    }
    return &object->base;
}

void deleteObject(QAVXMLObject *object) {
    QAVXMLObject_finalize(object);
    free(object);
}

void onStartTag(QAVXMLObject *object, const char *tagName, const char **attributes, QAVXMLContext *context) {
    check(object != nullptr && tagName != nullptr);
    size_t sum = strlen(tagName) + static_cast<size_t>(QAVXMLContext_getCurrentLineNumber(context));
    const int count = QAVXMLHelper_getAttributeCount(attributes);
    for (int i = 0; i < count; ++i) {
        sum += strlen(attributes[2 * i]) + strlen(attributes[2 * i + 1]);
    }
    g_sink = g_sink + sum;
}

void onEndTag(QAVXMLObject *object, const char *tagName, const char *text, QAVXMLContext *) {
    check(object != nullptr && tagName != nullptr && text != nullptr);
    // Text reaches a class trimmed and within the reader's buffer.
    const size_t length = strlen(text);
    check(length < 2048);
    if (length > 0) {
        check(strchr(" \t\n\r\v\f", text[0]) == nullptr &&
              strchr(" \t\n\r\v\f", text[length - 1]) == nullptr);
    }
    reinterpret_cast<FuzzObject *>(object)->endTagCount++;
}

struct ClassSpec {
    const char *tagName;
    bool mergeSameName;
    bool canBeRoot;
};

const ClassSpec CLASSES[] = {
    {"dds", false, true},
    {"types", true, true},
    {"qos_library", true, false},
    {"qos_profile", false, false},
    {"participant_qos", false, false},
    {"topic_qos", false, false},
    {"publisher_qos", false, false},
    {"subscriber_qos", false, false},
    {"writer_qos", false, false},
    {"datawriter_qos", false, false},
    {"reader_qos", false, false},
    {"datareader_qos", false, false},
};

QAVXMLParser *setUp() {
    QAVLog_setOutputFunction(discardLine);
    QAVLog_setPrintOutputFunction(discardLine);
    QAVXMLParser *reader = QAVXMLParser_new();
    check(reader != nullptr);
    // The classes live as long as the process, as the reader that uses them.
    for (const ClassSpec &spec : CLASSES) {
        QAVXMLExtensionClass *extensionClass =
            QAVXMLExtensionClass_new(spec.tagName, nullptr, spec.mergeSameName, spec.canBeRoot, onStartTag,
                                     onEndTag, newObject, deleteObject);
        check(extensionClass != nullptr);
        check(QAVXMLParser_registerExtensionClass(reader, extensionClass));
    }
    return reader;
}

// Every object of a tree is reachable by document order and by name, as many of one as of the other,
// and its qualified name leads back to an object (not necessarily itself: a name may hold "::").
size_t walk(QAVXMLObject *root, QAVXMLObject *object, int depth) {
    check(depth < 200);
    g_sink = g_sink + (QAVXMLObject_lookup(root, object->fullyQualifiedName) != nullptr);
    size_t count = 1;
    size_t children = 0;
    for (QAVXMLObject *child = QAVXMLObject_getFirstChild(object); child != nullptr;
         child = QAVXMLObject_getNextSibling(child)) {
        check(child->parent == object);
        count += walk(root, child, depth + 1);
        ++children;
    }
    check(children == static_cast<size_t>(QAVXMLObject_getChildCount(object)));
    return count;
}

QAVXMLObject *parse(QAVXMLParser *reader, const std::string &first, const std::string &second,
                    QAVXMLObject *root) {
    const char *pieces[] = {first.c_str(), second.c_str()};
    return QAVXMLParser_parseFromString(reader, DDS_XMLParser_dtdStrings, DDS_XMLParser_dtdStringCount,
                                        pieces, 2, root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static QAVXMLParser *reader = setUp();
    const std::string document(reinterpret_cast<const char *>(data), size);
    size_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum += data[i];
    }
    const size_t cut = sum % (size + 1);
    const std::string first = document.substr(0, cut);
    const std::string second = document.substr(cut);
    QAVXMLObject *root = parse(reader, first, second, nullptr);
    if (root == nullptr) {
        return 0;
    }
    check(root->parent == nullptr);
    // The same document again into its own tree: same-named libraries merge, anything else that
    // carries a name collides, and whatever the second parse added stays in the tree.
    QAVXMLObject *continued = parse(reader, first, second, root);
    check(continued == nullptr || continued == root);
    walk(root, root, 0);
    QAVXMLParser_freeDOM(reader, root);
    return 0;
}
