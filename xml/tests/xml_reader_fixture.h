#pragma once
// A reader with a small vocabulary of test classes, a scratch folder for documents, and the log
// captured under the XML masks. Everything is undone in tear-down: the tree, the classes, the
// reader, the folder and the masks.
//
// Vocabulary: <root> (may be the root), <item>, <group> (continues a sibling of the same name),
// <broken> (its "new" fails). Every object records the attributes it was made with, its own
// trimmed text and what its class saw of the elements without a class inside it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/tests/log_capture.h"
#include "xml/reader/parser.h"

struct TestNode {
    QAVXMLObject base;  // first: the reader hands out the QAVXMLObject
    std::map<std::string, std::string> attributes;
    std::string text;                 // the text of the node's own element
    std::vector<std::string> events;  // "start TAG" and "TAG=TEXT" of the class-less elements inside
};

inline TestNode *asNode(QAVXMLObject *object) {
    return reinterpret_cast<TestNode *>(object);
}

// Makes the vocabulary's classes and registers them with reader; classes collects what was made,
// also when a step fails (FALSE). Unregister deletes them.
bool TestVocabulary_register(QAVXMLParser *reader, std::vector<QAVXMLExtensionClass *> *classes);
void TestVocabulary_unregister(QAVXMLParser *reader, std::vector<QAVXMLExtensionClass *> *classes);

// Sets an environment variable (or removes it, value NULL) for the guard's lifetime.
class EnvGuard {
public:
    EnvGuard(const char *name, const char *value);
    ~EnvGuard();
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    std::string name_;
    bool hadValue_;
    std::string oldValue_;
};

class XmlReaderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file into the scratch folder (relative name, folders made as needed); its path.
    std::string writeFile(const std::string &relativeName, const std::string &content);
    // Parses into the fixture's tree (the tree it holds, or a new one when it holds none); the
    // result, which the fixture frees in tear-down.
    QAVXMLObject *parseString(const std::string &document, const std::vector<std::string> &dtd = {});
    QAVXMLObject *parsePieces(const std::vector<std::string> &pieces,
                              const std::vector<std::string> &dtd = {});
    QAVXMLObject *parseFile(const std::string &path, const std::vector<std::string> &dtd = {});

    // A log line "<method>:<message>" was printed.
    bool logged(const std::string &message) const;
    std::string log() const { return capture_->text(); }
    // The captured lines without the method at their head, joined: what a user reads.
    std::string messages() const;

    QAVXMLParser *reader_ = nullptr;
    QAVXMLObject *tree_ = nullptr;  // kept across parses of one test to extend it
    std::string folder_;
    std::unique_ptr<LogCapture> capture_;

private:
    QAVXMLObject *keep(QAVXMLObject *result);
    std::vector<QAVXMLExtensionClass *> classes_;
};
