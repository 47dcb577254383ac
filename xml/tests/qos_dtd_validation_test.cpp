// QoS documents read by the XML reader with the built-in DTD: what the DTD admits reaches the
// classes (with the declared attribute defaults filled in), and what it does not fails the parse
// with the line of the offending tag or text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tests/log_capture.h"
#include "xml/qos_dtd/qos_dtd.h"
#include "xml/reader/helper.h"
#include "xml/reader/parser.h"

namespace {

// What the stand-in classes saw: "tag name=value" for each attribute of an element that creates an
// object or reaches its enclosing object's start-tag callback.
std::vector<std::string> g_seenAttributes;

// Called from within expat's callbacks, so nothing may be thrown out of it.
void recordAttributes(const char *tagName, const char **attributes) noexcept {
    try {
        // Expat hands the attributes over as one flat array of names and values in turn, ended by
        // a null name, hence the step of two. For example "name", "S", "topLevel", "true", null on
        // struct records "struct name=S" and "struct topLevel=true".
        for (int i = 0; attributes != nullptr && attributes[i] != nullptr; i += 2) {
            g_seenAttributes.push_back(std::string(tagName) + " " + attributes[i] + "=" + attributes[i + 1]);
        }
    } catch (...) {
        g_seenAttributes.push_back("(out of memory)");  // fails the checks that look for an entry
    }
}

QAVXMLObject *newObject(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent, const char **attributes,
                        QAVXMLContext *) {
    recordAttributes(extensionClass->tagName, attributes);
    // The object is raw zeroed C memory, not made with new, so it must be released with free, here
    // and in deleteObject.
    auto *object = static_cast<QAVXMLObject *>(calloc(1, sizeof(QAVXMLObject)));
    if (object == nullptr) {
        return nullptr;
    }
    // A failed initialization releases only the memory and skips QAVXMLObject_finalize, which
    // deleteObject keeps for objects that were fully set up. The null return then reports that no
    // object was made.
    if (!QAVXMLObject_initialize(object, extensionClass, parent,
                                 QAVXMLHelper_getAttributeValue(attributes, "name"), nullptr)) {
        free(object);
        return nullptr;
    }
    return object;
}

// Undoes newObject in reverse: finalize works on the object's contents, so it has to run before
// the memory goes.
void deleteObject(QAVXMLObject *object) {
    QAVXMLObject_finalize(object);
    free(object);
}

// Gets the elements that have no class of their own. In the first test member is such an element,
// so "member key=false" is recorded here, while struct, which is registered, is recorded by
// newObject.
void onStartTag(QAVXMLObject *, const char *tagName, const char **attributes, QAVXMLContext *) {
    recordAttributes(tagName, attributes);
}

void onEndTag(QAVXMLObject *, const char *, const char *, QAVXMLContext *) {}

// Gives each test a fresh reader with one extension class per listed tag, all sharing the four
// callbacks above. A test calls parse, then asks seen what the callbacks recorded or reads the
// log. The fixture owns both the reader and the classes.
class QosDtdValidation : public ::testing::Test {
protected:
    void SetUp() override {
        g_seenAttributes.clear();
        reader_ = QAVXMLParser_new();
        ASSERT_NE(nullptr, reader_);
        const char *tags[] = {"dds",
                              "qos_library",
                              "qos_profile",
                              "participant_qos",
                              "topic_qos",
                              "publisher_qos",
                              "subscriber_qos",
                              "writer_qos",
                              "datawriter_qos",
                              "reader_qos",
                              "datareader_qos",
                              "types",
                              "struct"};
        for (const char *tag : tags) {
            const bool root = std::string(tag) == "dds" || std::string(tag) == "types";
            QAVXMLExtensionClass *extensionClass = QAVXMLExtensionClass_new(
                tag, nullptr, false, root, onStartTag, onEndTag, newObject, deleteObject);
            ASSERT_NE(nullptr, extensionClass);
            // Stored before the registration is asserted: a failing ASSERT leaves SetUp at once,
            // yet TearDown still runs and then finds this class to delete.
            classes_.push_back(extensionClass);
            ASSERT_TRUE(QAVXMLParser_registerExtensionClass(reader_, extensionClass));
        }
    }

    void TearDown() override {
        if (reader_ != nullptr) {
            // Order matters: classes are unregistered while the reader still exists, then the
            // reader goes, and the classes are deleted last because their tagName is read here.
            for (QAVXMLExtensionClass *extensionClass : classes_) {
                QAVXMLParser_unregisterExtensionClass(reader_, extensionClass->tagName);
            }
            QAVXMLParser_delete(reader_);
        }
        for (QAVXMLExtensionClass *extensionClass : classes_) {
            QAVXMLExtensionClass_delete(extensionClass);
        }
        g_seenAttributes.clear();
    }

    // Parses the document with the built-in DTD; true when it loaded (the tree is freed at once).
    bool parse(const std::string &document) {
        const char *pieces[] = {document.c_str()};
        QAVXMLObject *root = QAVXMLParser_parseFromString(reader_, DDS_XMLParser_dtdStrings,
                                                          DDS_XMLParser_dtdStringCount, pieces, 1, nullptr);
        if (root == nullptr) {
            return false;
        }
        // The record holds its own string copies, so seen keeps working after the tree and its
        // objects are gone.
        QAVXMLParser_freeDOM(reader_, root);
        return true;
    }

    // Matches a whole entry, so "member type=lon" would not be found. Entries add up over several
    // parse calls in one test, since only SetUp and TearDown clear them.
    bool seen(const std::string &attribute) const {
        for (const std::string &entry : g_seenAttributes) {
            if (entry == attribute) {
                return true;
            }
        }
        return false;
    }

    QAVXMLParser *reader_ = nullptr;
    std::vector<QAVXMLExtensionClass *> classes_;
};

// The document leaves out version on dds, topLevel on struct and key on member, so those three
// entries can come only from the DTD's defaults; type on member is written out and shows that
// given attributes arrive beside the defaults.
TEST_F(QosDtdValidation, AProfileDocumentLoadsWithTheDeclaredDefaults) {
    LogCapture log(&QAVLog_g_maskXml);
    EXPECT_TRUE(
        parse("<dds>\n"
              "  <qos_library name=\"L\">\n"
              "    <qos_profile name=\"P\" base_name=\"\" is_default_qos=\"true\">\n"
              "      <datawriter_qos topic_filter=\"T*\">\n"
              "        <reliability><kind>RELIABLE_RELIABILITY_QOS</kind>\n"
              "          <max_blocking_time><sec>1</sec><nanosec>0</nanosec></max_blocking_time>\n"
              "        </reliability>\n"
              "        <property><value><element><name>a</name><value>b</value></element></value>\n"
              "        </property>\n"
              "      </datawriter_qos>\n"
              "      <datareader_qos>\n"
              "        <deadline><period><sec>1</sec></period></deadline>\n"
              "        <time_based_filter><minimum_separation><sec>0</sec></minimum_separation>\n"
              "        </time_based_filter>\n"
              "      </datareader_qos>\n"
              "    </qos_profile>\n"
              "  </qos_library>\n"
              "  <types>\n"
              "    <struct name=\"S\"><member name=\"m\" type=\"long\"/></struct>\n"
              "  </types>\n"
              "</dds>\n"))
        << log.text();
    // Asked after parse has freed the tree, so the version must be kept by the reader itself.
    const char *version = QAVXMLParser_getLastXmlVersion(reader_);
    ASSERT_NE(nullptr, version);
    EXPECT_STREQ("4.5d", version);
    EXPECT_TRUE(seen("dds version=4.5d"));
    EXPECT_TRUE(seen("struct topLevel=true"));
    EXPECT_TRUE(seen("member key=false"));
    EXPECT_TRUE(seen("member type=long"));
    EXPECT_FALSE(seen("member id=false")) << "an #IMPLIED attribute is not filled in";
}

TEST_F(QosDtdValidation, DocumentsOutsideTheDtdFailAtTheOffendingLine) {
    struct Case {
        const char *name;
        const char *document;
        const char *message;
    };
    const Case cases[] = {
        {"policy not in the participant's list",
         "<dds>\n<qos_library "
         "name=\"L\">\n<participant_qos>\n<durability/>\n</participant_qos>\n</qos_library>\n"
         "</dds>\n",
         "Parse error at line 4: Unexpected tag 'durability'"},
        {"reader policy inside a writer",
         "<dds><qos_library name=\"L\">\n<datawriter_qos>\n\n<time_based_filter/></datawriter_qos>\n"
         "</qos_library></dds>",
         "Parse error at line 4: Unexpected tag 'time_based_filter'"},
        {"undeclared tag",
         "<dds>\n<qos_library name=\"L\">\n<qos_profile name=\"P\"><topic_qos>\n\n<bogus/>\n</topic_qos>"
         "</qos_profile></qos_library></dds>",
         "Parse error at line 5: Unexpected tag 'bogus'"},
        {"name mentioned by a content model but never declared",
         "<dds><qos_library name=\"L\"><participant_qos><property><value><element>\n<type_name>x</type_name>"
         "</element></value></property></participant_qos></qos_library></dds>",
         "Parse error at line 2: Unexpected tag 'type_name'"},
        {"text in element-only content",
         "<dds><qos_library "
         "name=\"L\"><datareader_qos>\n<deadline>\n<period><sec>1</sec></period>\n1\n</deadline>"
         "</datareader_qos></qos_library></dds>",
         "Parse error at line 5: The element deadline cannot contain text"},
        {"text in an EMPTY element",
         "<dds><types><struct name=\"S\">\n<member name=\"m\" "
         "type=\"long\">x</member></struct></types></dds>",
         "Parse error at line 2: The element member cannot contain text"},
        {"required attribute missing",
         "<dds>\n<qos_library name=\"L\">\n\n<qos_profile/></qos_library></dds>",
         "Parse error at line 4: Attribute 'name' is required"},
        {"undeclared attribute",
         "<dds>\n<qos_library name=\"L\">\n<qos_profile name=\"P\" basename=\"B\"/></qos_library></dds>",
         "Parse error at line 3: Unexpected attribute 'basename'"},
        {"attribute of another element",
         "<dds><qos_library name=\"L\">\n<publisher_qos topic_filter=\"*\"/></qos_library></dds>",
         "Parse error at line 2: Unexpected attribute 'topic_filter'"},
    };
    for (const Case &c : cases) {
        // A fresh capture per case keeps an earlier case's message from satisfying this one's
        // search. The reader is shared, so a failed parse must leave it fit for the next document.
        LogCapture log(&QAVLog_g_maskXml);
        EXPECT_FALSE(parse(c.document)) << c.name;
        EXPECT_NE(std::string::npos, log.text().find(c.message)) << c.name << "\n" << log.text();
    }
}

}  // namespace
