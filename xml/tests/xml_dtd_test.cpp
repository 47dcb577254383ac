/*
 * Runs small documents through the XML reader with DTDs passed as text or named by the document,
 * then checks the tree, the reader's state or the logged lines. The tests share the fixture's
 * reader_, tree_ and capture_: a tree is freed and tree_ cleared before a later parse builds
 * another, and the log is cleared before a fresh exact comparison. Later tests turn to the files
 * and entities a document may name.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xml/tests/xml_reader_fixture.h"

namespace {

// Small grammar with traps for the tests: ghost appears in the model of group but is never
// declared, deep can nest in itself without end, item must have a name, and kind and version have
// defaults.
const char *const DTD =
    "<!ELEMENT root (item|group)*>\n"
    "<!ATTLIST root name CDATA #IMPLIED version CDATA '9.9'>\n"
    "<!ELEMENT item (#PCDATA)>\n"
    "<!ATTLIST item name CDATA #REQUIRED kind (a|b) 'a'>\n"
    "<!ELEMENT group (item, (item | ghost))>\n"
    "<!ATTLIST group name CDATA #IMPLIED>\n"
    "<!ELEMENT deep (deep)*>\n";

// Item y leaves kind out and x sets it to b, so one document shows both a default and a given
// value. The white space inside group must not count as text in its element-only content.
const char *const VALID =
    "<root>\n<group name='g'>\n  <item name='y'/><item name='x' kind='b'>text</item>\n</group>\n</root>";

class XmlDtdTest : public XmlReaderTest {};

}  // namespace

TEST_F(XmlDtdTest, DocumentCheckedAgainstCallersDtdGetsItsDefaults) {
    // The DTD may come in pieces of any size, cut anywhere.
    std::string dtd = DTD;
    // The first cut, at 30, falls right after the first declaration's newline; the second, at 130,
    // splits the word name in item's attribute list into nam and e, so the pieces only make sense
    // read as one stream.
    QAVXMLObject *root = parseString(VALID, {dtd.substr(0, 30), dtd.substr(30, 100), dtd.substr(130)});
    ASSERT_NE(root, nullptr) << log();
    EXPECT_TRUE(reader_->validating);
    QAVXMLObject *y = QAVXMLObject_lookup(root, "::g::y");
    QAVXMLObject *x = QAVXMLObject_lookup(root, "::g::x");
    ASSERT_TRUE(x != nullptr && y != nullptr);
    // An attribute the start tag omits arrives with the DTD's default.
    EXPECT_EQ(asNode(y)->attributes["kind"], "a");
    EXPECT_EQ(asNode(x)->attributes["kind"], "b");
    EXPECT_STREQ(QAVXMLParser_getLastXmlVersion(reader_), "9.9");
}

TEST_F(XmlDtdTest, ViolationsReportedWithTheirLine) {
    std::string tooDeep;
    for (int depth = 0; depth < 129; ++depth) {
        tooDeep = "<deep>" + tooDeep + "</deep>";
    }
    // The loop nested 129 elements. This strips the outermost pair, 6 characters of opening tag
    // and 7 of closing tag, 13 in all, which leaves 128 levels, the deepest nesting accepted.
    std::string deepEnough = tooDeep.substr(6, tooDeep.size() - 13);
    EXPECT_EQ(parseString(deepEnough, {DTD}), nullptr);  // no class for <deep>: no tree, but valid
    EXPECT_FALSE(logged("Parse error at line 1: elements nested too deeply")) << log();
    // A null result is expected here for valid and invalid documents alike, so the status tells
    // them apart: the cases below end in DTD_VIOLATION instead.
    EXPECT_EQ(reader_->context.status, QAVXMLContext_STATUS_RUNNING);
    struct Case {
        const char *what;
        const char *document;
        const char *message;
    } cases[] = {
        {"undeclared tag", "<root>\n<item name='a'/>\n<nope/></root>",
         "Parse error at line 3: Unexpected tag 'nope'"},
        {"undeclared attribute", "<root>\n<item name='a' color='red'/></root>",
         "Parse error at line 2: Unexpected attribute 'color'"},
        {"missing required attribute", "<root>\n\n<item kind='a'/></root>",
         "Parse error at line 3: Attribute 'name' is required"},
        {"text after the children of element-only content",
         "<root><group>\n<item name='a'/>oops\n</group></root>",
         "Parse error at line 3: The element group cannot contain text"},
        {"text before a child of element-only content", "<root><group>oops\n<item name='a'/></group></root>",
         "Parse error at line 2: The element group cannot contain text"},
        {"element not allowed in its parent", "<root>\n<item name='a'>\n<item name='b'/></item></root>",
         "Parse error at line 3: Unexpected tag 'item'"},
        {"name in a model without a declaration", "<root><group>\n<ghost/></group></root>",
         "Parse error at line 2: Unexpected tag 'ghost'"},
        {"nesting deeper than checked", tooDeep.c_str(), "Parse error at line 1: elements nested too deeply"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        capture_->clear();
        EXPECT_EQ(parseString(c.document, {DTD}), nullptr);
        EXPECT_EQ(messages(), std::string(c.message) + "\n");
        EXPECT_EQ(reader_->context.status, QAVXMLContext_STATUS_DTD_VIOLATION);
    }
    // Without a DTD the same kind of document is not checked.
    EXPECT_NE(parseString("<root><nope color='red'>text<item name='a'/></nope></root>"), nullptr) << log();
    EXPECT_FALSE(reader_->validating);
}

TEST_F(XmlDtdTest, DtdThatCannotBeKeptFailsEveryDocument) {
    std::string twice = std::string(DTD) + "<!ELEMENT item ANY>\n";
    // One line each, with the DTD's line and why.
    EXPECT_EQ(parseString(VALID, {twice}), nullptr);
    // The repeated declaration is the last line and ends in a newline, so counting newlines gives
    // its line number: seven in DTD plus one makes 8.
    const int last = (int)std::count(twice.begin(), twice.end(), '\n');
    EXPECT_EQ(messages(),
              "Parse error at line " + std::to_string(last) + ": element declared twice: 'item'\n");

    capture_->clear();
    EXPECT_EQ(parseString(VALID, {"<!ATTLIST undeclared a CDATA #IMPLIED>"}), nullptr);
    EXPECT_EQ(messages(),
              "Parse error at line 1: attributes of an element not declared before them: "
              "'undeclared'\n");

    capture_->clear();
    EXPECT_EQ(parseString(VALID, {"<!ELEMENT root (item>\n"}), nullptr);
    EXPECT_EQ(messages(), "Parse error at line 1: syntax error\n");
}

// A DTD text's declarations are read once and then shared: later documents are checked against
// them and still get expat's defaults, and a caller that rewrites its pieces in place gets the
// declarations of the new text, not of the old one at the same address.
TEST_F(XmlDtdTest, DeclarationsOfADtdTextAreSharedAndFoundByTheirText) {
    // A text no other test gives, so that this test reads it first.
    std::string dtd = std::string(DTD) + "<!-- shared by the readers of this test -->\n";
    ASSERT_NE(parseString(VALID, {dtd}), nullptr) << log();
    const QAVXMLDtdParser *shared = reader_->dtd;
    EXPECT_NE(shared, &reader_->dtdParser);
    QAVXMLParser_freeDOM(reader_, tree_);
    tree_ = nullptr;

    QAVXMLObject *root = parseString(VALID, {dtd});
    ASSERT_NE(root, nullptr) << log();
    EXPECT_EQ(reader_->dtd, shared);
    EXPECT_EQ(asNode(QAVXMLObject_lookup(root, "::g::y"))->attributes["kind"], "a");
    EXPECT_STREQ(QAVXMLParser_getLastXmlVersion(reader_), "9.9");
    QAVXMLParser_freeDOM(reader_, tree_);
    tree_ = nullptr;
    EXPECT_EQ(parseString("<root>\n<nope/></root>", {dtd}), nullptr);
    EXPECT_EQ(messages(), "Parse error at line 2: Unexpected tag 'nope'\n");

    // The same array, the same length, another default and another model for <group>.
    const char *pieces[] = {dtd.c_str()};
    // The old text has no declaration for ghost and would fail this document, so a tree here
    // proves the new text was used.
    const char *document[] = {"<root><group name='g'><item name='y'/><ghost/></group></root>"};
    const size_t at = dtd.find("kind (a|b) 'a'");
    ASSERT_NE(at, std::string::npos);
    // In the found text the quote is at offset 11 and the default's letter at 12, so only the
    // default changes, from a to b.
    dtd[at + 12] = 'b';
    // Each replacement has the length of what it replaces, 14 and then 23 characters, the latter
    // filled up with a space. The text neither grows nor moves, and pieces[0], taken before these
    // edits, still points at it.
    dtd.replace(dtd.find("(item | ghost)"), 14, "(ghost | item)");
    dtd.replace(dtd.find("<!ELEMENT deep (deep)*>"), 23, "<!ELEMENT ghost EMPTY> ");
    root = QAVXMLParser_parseFromString(reader_, pieces, 1, document, 1, nullptr);
    ASSERT_NE(root, nullptr) << log();
    EXPECT_NE(reader_->dtd, shared);
    EXPECT_EQ(asNode(QAVXMLObject_lookup(root, "::g::y"))->attributes["kind"], "b");
    QAVXMLParser_freeDOM(reader_, root);
}

TEST_F(XmlDtdTest, ContentModelsNestUpToSixtyFourGroups) {
    // Puts item inside the given number of parentheses: nested(2) gives root the model ((item))*.
    auto nested = [](int groups) {
        return "<!ELEMENT root " + std::string((size_t)groups, '(') + "item" +
               std::string((size_t)groups, ')') +
               "*>\n<!ELEMENT item (#PCDATA)>\n<!ATTLIST item name CDATA #REQUIRED>\n";
    };
    const char *const document = "<root><item name='a'/></root>";
    ASSERT_NE(parseString(document, {nested(64)}), nullptr) << log();
    EXPECT_TRUE(reader_->validating);
    QAVXMLParser_freeDOM(reader_, tree_);
    tree_ = nullptr;

    capture_->clear();
    EXPECT_EQ(parseString(document, {nested(65)}), nullptr);
    EXPECT_EQ(messages(),
              "Parse error at line 1: the content model of element 'root' nests more than 64 "
              "groups deep, or memory ran out\n");
}

TEST_F(XmlDtdTest, DtdTheDocumentNamesIsReadFromItsOwnFolder) {
    writeFile("doc.dtd", DTD);
    writeFile("dtds/strict.dtd", "<!ELEMENT root EMPTY>\n");
    // Named by the document, the DTD is used even when the caller gives one.
    std::string named = writeFile("named.xml", std::string("<!DOCTYPE root SYSTEM 'doc.dtd'>\n") + VALID);
    // The caller's DTD declares only other, so root would be an unexpected tag under it; a tree
    // shows that the document's own choice won.
    ASSERT_NE(parseFile(named, {"<!ELEMENT other ANY>"}), nullptr) << log();
    EXPECT_TRUE(reader_->validating);
    QAVXMLParser_freeDOM(reader_, tree_);
    tree_ = nullptr;

    std::string strict =
        writeFile("strict.xml", "<!DOCTYPE root SYSTEM 'dtds/strict.dtd'>\n<root>\n<item name='a'/></root>");
    EXPECT_EQ(parseFile(strict), nullptr);
    EXPECT_EQ(messages(), "Parse error in file '" + strict + "' at line 3: Unexpected tag 'item'\n");

    capture_->clear();
    std::string missing = writeFile("missing.xml", "<!DOCTYPE root SYSTEM 'none.dtd'>\n<root/>");
    EXPECT_EQ(parseFile(missing), nullptr);
    EXPECT_EQ(messages(), "Parse error in file '" + missing +
                              "' at line 1: the DTD file the document names does not exist: 'none.dtd'\n");
}

TEST_F(XmlDtdTest, OnlyARegularFileIsOpenedAsTheDocumentsDtd) {
    const std::string fifo = folder_ + "/fifo.dtd";
    // Opening a FIFO for reading normally blocks until a writer opens it, so a reader that opened
    // this path without checking the file type first would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir((folder_ + "/folder.dtd").c_str(), 0700), 0);
    // Should the open ever wait for a writer, this one ends the wait, so the test cannot hang.
    std::mutex mutex;
    std::condition_variable parsed;
    bool done = false;
    std::thread rescuer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!parsed.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
            // Without O_NONBLOCK this open could itself wait for a reader. With it, the open fails
            // at once if nobody is reading, and a reader stuck in open is let through; closing
            // then gives it end of file.
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                close(fd);
            }
        }
    });
    // Nothing in this loop uses ASSERT: leaving the test early would destroy the rescuer thread
    // unjoined, which terminates the program.
    for (const char *name : {"fifo.dtd", "folder.dtd"}) {
        SCOPED_TRACE(name);
        capture_->clear();
        const std::string path =
            writeFile("doc.xml", std::string("<!DOCTYPE root SYSTEM '") + name + "'>\n<root/>");
        EXPECT_EQ(parseFile(path), nullptr);
        EXPECT_EQ(messages(), "Parse error in file '" + folder_ + "/" + name + "': not read because it " +
                                  (name == std::string("fifo.dtd")
                                       ? "is not a regular file (a FIFO, a device or a socket)\n"
                                       : "is a folder, not a file\n"));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    parsed.notify_one();
    rescuer.join();
}

TEST_F(XmlDtdTest, DtdOrEntityOutsideTheDocumentsFolderIsRefused) {
    std::string outside = folder_ + "/outside.dtd";
    writeFile("outside.dtd", "<!ELEMENT root ANY>\n");
    // The secret lies in the document's own folder, so the entity cases show that external
    // entities are refused even there.
    writeFile("docs/secret.txt", "secret");
    // The link's name lies inside docs and only its target is outside, so a check of the path's
    // text alone would let it through.
    ASSERT_EQ(symlink(outside.c_str(), (folder_ + "/docs/link.dtd").c_str()), 0);
    struct Case {
        const char *what;
        std::string doctype;
        const char *refusal;
    } cases[] = {
        {"parent folder", "<!DOCTYPE root SYSTEM '../outside.dtd'>",
         "DTD outside the document's folder refused: '../outside.dtd'"},
        {"absolute path", "<!DOCTYPE root SYSTEM '" + outside + "'>", nullptr},
        {"link leading out", "<!DOCTYPE root SYSTEM 'link.dtd'>",
         "DTD outside the document's folder refused: 'link.dtd'"},
        {"URI", "<!DOCTYPE root SYSTEM 'file:///etc/passwd'>", nullptr},
        {"external general entity", "<!DOCTYPE root [<!ENTITY s SYSTEM 'secret.txt'>]>",
         "external entity refused: 'secret.txt'"},
        {"external parameter entity", "<!DOCTYPE root [<!ENTITY % p SYSTEM 'secret.txt'> %p;]>",
         "external entity refused: 'secret.txt'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        capture_->clear();
        std::string path = writeFile("docs/doc.xml", c.doctype + "\n<root>&s;</root>");
        EXPECT_EQ(parseFile(path), nullptr);
        // A null result does not say why the parse failed, so the log must show a refusal; cases
        // without a set message need only the word refused.
        if (c.refusal != nullptr) {
            EXPECT_NE(log().find(c.refusal), std::string::npos) << log();
        } else {
            EXPECT_NE(log().find("refused"), std::string::npos) << log();
        }
        // The file's name may appear in a refusal, as 'secret.txt', so the search looks for its
        // content followed by a newline.
        EXPECT_EQ(log().find("secret\n"), std::string::npos);
    }
    // A document read from text has no folder: it may name no DTD file at all.
    capture_->clear();
    EXPECT_EQ(parseString("<!DOCTYPE root SYSTEM 'outside.dtd'>\n<root/>"), nullptr);
    EXPECT_TRUE(
        logged("Parse error at line 1: DTD named by a document without a folder refused: 'outside.dtd'"))
        << log();
}

TEST_F(XmlDtdTest, EntityAmplificationIsRefused) {
    std::string document = "<!DOCTYPE root [\n<!ENTITY l0 'lollollollollollollollollollol'>\n";
    // Each level refers ten times to the one before: l1 stands for 10 copies of l0, l2 for 100,
    // and l9 for a billion, all from under a kilobyte of input.
    for (int i = 1; i <= 9; ++i) {
        document += "<!ENTITY l" + std::to_string(i) + " '";
        for (int j = 0; j < 10; ++j) {
            document += "&l" + std::to_string(i - 1) + ";";
        }
        document += "'>\n";
    }
    document += "]>\n<root name='&l9;'/>";
    EXPECT_EQ(parseString(document), nullptr);
    EXPECT_NE(log().find("limit on input amplification factor"), std::string::npos) << log();
}
