/*
 * Builds a small tree of recording nodes through the reader's callbacks and wraps the reader for
 * tests. SetUp starts the log capture, makes the scratch folder and the reader, then registers the
 * vocabulary. The parse helpers hand string pointers to the reader, which calls back into the node
 * functions as elements open and close. The resulting root is held in tree_, which the next parse
 * extends and TearDown frees. Captured log lines are compared without the method name at their
 * head.
 */
#include "xml/tests/xml_reader_fixture.h"

#include "xml/reader/helper.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// The callbacks run inside expat's C frames: no exception may leave them, so an allocation that
// fails raises the context's error flag instead.

QAVXMLObject *TestNode_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                           const char **attributes, QAVXMLContext *context) {
    TestNode *node = nullptr;
    try {
        // The attributes are a flat list of names and values ended by a null: {"name", "a", "x",
        // "1", null} gives two map entries.
        node = new TestNode();
        for (int i = 0; attributes[i] != nullptr; i += 2) {
            node->attributes[attributes[i]] = attributes[i + 1];
        }
    } catch (...) {
        // If the allocation itself threw, node is still null and this delete does nothing.
        delete node;
        context->errorFlag = 1;
        return nullptr;
    }
    const char *name = QAVXMLHelper_getAttributeValue(attributes, "name");
    const char *baseName = QAVXMLHelper_getAttributeValue(attributes, "base_name");
    if (!QAVXMLObject_initialize(&node->base, extensionClass, parent, name, baseName)) {
        delete node;
        return nullptr;
    }
    // base is the first member, so this address is also the node's own, which is what lets asNode
    // cast it back.
    return &node->base;
}

QAVXMLObject *BrokenNode_new(QAVXMLExtensionClass *, QAVXMLObject *, const char **, QAVXMLContext *) {
    return nullptr;
}

void TestNode_delete(QAVXMLObject *object) {
    TestNode *node = asNode(object);
    // The base lives inside the node's memory, so it must be finalized before the delete.
    QAVXMLObject_finalize(&node->base);
    delete node;
}

void TestNode_onStartTag(QAVXMLObject *object, const char *tagName, const char **, QAVXMLContext *context) {
    try {
        asNode(object)->events.push_back(std::string("start ") + tagName);
    } catch (...) {
        context->errorFlag = 1;
    }
}

// Tells the node's own end tag from that of a class-less element inside it by comparing tags. For
// <item name='b'><unknown> u </unknown>tail</item> the first call records "unknown=u" and the
// second sets text to "tail".
void TestNode_onEndTag(QAVXMLObject *object, const char *tagName, const char *text, QAVXMLContext *context) {
    try {
        if (strcmp(tagName, QAVXMLObject_getTagName(object)) == 0) {
            asNode(object)->text = text;
        } else {
            asNode(object)->events.push_back(std::string(tagName) + "=" + text);
        }
    } catch (...) {
        context->errorFlag = 1;
    }
}

// The pointers borrow from texts, which must stay alive and unchanged while they are in use.
std::vector<const char *> pointersOf(const std::vector<std::string> &texts) {
    std::vector<const char *> pointers;
    for (const std::string &text : texts) {
        pointers.push_back(text.c_str());
    }
    return pointers;
}

}  // namespace

bool TestVocabulary_register(QAVXMLParser *reader, std::vector<QAVXMLExtensionClass *> *classes) {
    struct {
        const char *tag;
        int merge;
        int canBeRoot;
        QAVXMLExtensionClass_NewFunction make;
    } vocabulary[] = {{"root", 0, 1, TestNode_new},
                      {"item", 0, 0, TestNode_new},
                      {"group", 1, 0, TestNode_new},
                      {"broken", 0, 0, BrokenNode_new}};
    for (const auto &entry : vocabulary) {
        QAVXMLExtensionClass *extensionClass =
            QAVXMLExtensionClass_new(entry.tag, nullptr, entry.merge, entry.canBeRoot, TestNode_onStartTag,
                                     TestNode_onEndTag, entry.make, TestNode_delete);
        if (extensionClass == nullptr) {
            return false;
        }
        // Stored before registration, so that a class whose registration fails is still deleted by
        // the unregister function.
        classes->push_back(extensionClass);
        if (!QAVXMLParser_registerExtensionClass(reader, extensionClass)) {
            return false;
        }
    }
    return true;
}

void TestVocabulary_unregister(QAVXMLParser *reader, std::vector<QAVXMLExtensionClass *> *classes) {
    for (QAVXMLExtensionClass *extensionClass : *classes) {
        if (reader != nullptr) {
            // The tag name is read from the class, so this has to come before the class is
            // deleted.
            QAVXMLParser_unregisterExtensionClass(reader, extensionClass->tagName);
        }
        QAVXMLExtensionClass_delete(extensionClass);
    }
    // Leaves no dangling pointers behind; a second call finds nothing to do.
    classes->clear();
}

EnvGuard::EnvGuard(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    // Kept apart from the value, because a variable set to an empty string must be restored as
    // empty and not removed.
    hadValue_ = old != nullptr;
    // Copied, since the pointer from getenv may not survive the setenv or unsetenv below.
    oldValue_ = old != nullptr ? old : "";
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

EnvGuard::~EnvGuard() {
    if (hadValue_) {
        setenv(name_.c_str(), oldValue_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

void XmlReaderTest::SetUp() {
    capture_ = std::make_unique<LogCapture>(&QAVLog_g_maskXml, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable
    // array.
    char pattern[] = "/tmp/xmlreader-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    reader_ = QAVXMLParser_new();
    ASSERT_NE(reader_, nullptr);
    ASSERT_TRUE(TestVocabulary_register(reader_, &classes_));
}

// Runs even when an assertion in SetUp stopped it halfway, hence the checks on the tree and the
// folder. The tree goes first, while the classes that delete its nodes and the reader still exist.
void XmlReaderTest::TearDown() {
    if (tree_ != nullptr) {
        QAVXMLParser_freeDOM(reader_, tree_);
    }
    TestVocabulary_unregister(reader_, &classes_);
    QAVXMLParser_delete(reader_);
    if (!folder_.empty()) {
        std::error_code ignored;
        // With an error code given, a failed removal is not thrown out of the tear-down.
        std::filesystem::remove_all(folder_, ignored);
    }
    capture_.reset();
}

// relativeName must not begin with a slash: joining an absolute path would discard the scratch
// folder.
std::string XmlReaderTest::writeFile(const std::string &relativeName, const std::string &content) {
    std::filesystem::path path = std::filesystem::path(folder_) / relativeName;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the content is flushed before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

// A failed parse leaves tree_ as it was, so a tree from an earlier parse is still freed in
// tear-down. A test that frees the tree itself must set tree_ to null.
QAVXMLObject *XmlReaderTest::keep(QAVXMLObject *result) {
    if (result != nullptr) {
        tree_ = result;
    }
    return result;
}

QAVXMLObject *XmlReaderTest::parsePieces(const std::vector<std::string> &pieces,
                                         const std::vector<std::string> &dtd) {
    std::vector<const char *> piecePointers = pointersOf(pieces);
    std::vector<const char *> dtdPointers = pointersOf(dtd);
    return keep(QAVXMLParser_parseFromString(reader_, dtdPointers.data(), (int)dtdPointers.size(),
                                             piecePointers.data(), (int)piecePointers.size(), tree_));
}

QAVXMLObject *XmlReaderTest::parseString(const std::string &document, const std::vector<std::string> &dtd) {
    return parsePieces({document}, dtd);
}

QAVXMLObject *XmlReaderTest::parseFile(const std::string &path, const std::vector<std::string> &dtd) {
    std::vector<const char *> dtdPointers = pointersOf(dtd);
    return keep(QAVXMLParser_parseFromFile(reader_, dtdPointers.data(), (int)dtdPointers.size(), path.c_str(),
                                           tree_));
}

std::string XmlReaderTest::messages() const {
    std::string text;
    for (const std::string &line : capture_->lines()) {
        const size_t colon = line.find(':');
        text += colon != std::string::npos ? line.substr(colon + 1) : line;
    }
    return text;
}

bool XmlReaderTest::logged(const std::string &message) const {
    for (const std::string &line : capture_->lines()) {
        size_t colon = line.find(':');
        // The whole rest of the line must match, newline included; part of a message is not
        // enough.
        if (colon != std::string::npos && line.compare(colon + 1, std::string::npos, message + "\n") == 0) {
            return true;
        }
    }
    return false;
}
