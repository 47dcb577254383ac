#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "xml/reader/helper.h"
#include "xml/tests/xml_reader_fixture.h"

namespace {

const char *const DOCUMENT =
    "<root name='r' version='1.2'>\n"
    "  <item name='a'>  hello\n  </item>\n"
    "  <item name='b'><unknown x='1'> u </unknown>tail</item>\n"
    "  <item name='c'>x<item name='d'>y</item>z</item>\n"
    "  <item>first</item>\n"
    "  <item>second</item>\n"
    "</root>\n";

std::vector<std::string> childNames(QAVXMLObject *object) {
    std::vector<std::string> names;
    for (QAVXMLObject *child = QAVXMLObject_getFirstChild(object); child != nullptr;
         child = QAVXMLObject_getNextSibling(child)) {
        names.push_back(child->name);
    }
    return names;
}

// What DOCUMENT must become, whichever way it was read.
void expectDocumentTree(QAVXMLParser *reader, QAVXMLObject *root) {
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(QAVXMLObject_getTagName(root), "root");
    EXPECT_STREQ(QAVXMLParser_getLastXmlVersion(reader), "1.2");
    std::vector<std::string> names = childNames(root);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(QAVXMLObject_getChildCount(root), 5);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"a", "b", "c"}));
    // Elements without a name get generated names that do not collide.
    EXPECT_EQ(names[3].rfind("anonymous_", 0), 0u) << names[3];
    EXPECT_EQ(names[4].rfind("anonymous_", 0), 0u) << names[4];
    EXPECT_NE(names[3], names[4]);

    QAVXMLObject *a = QAVXMLObject_lookup(root, "a");
    QAVXMLObject *b = QAVXMLObject_lookup(root, "b");
    QAVXMLObject *c = QAVXMLObject_lookup(root, "c");
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    EXPECT_EQ(asNode(a)->text, "hello");
    EXPECT_EQ(asNode(b)->text, "tail");
    EXPECT_EQ(asNode(b)->events, (std::vector<std::string>{"start unknown", "unknown=u"}));
    // Text before a child element is dropped: the element's text is what follows its last child.
    EXPECT_EQ(asNode(c)->text, "z");
    QAVXMLObject *d = QAVXMLObject_lookup(a, "::c::d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(asNode(d)->text, "y");
    EXPECT_STREQ(d->fullyQualifiedName, "::c::d");
    EXPECT_EQ(d->root, root);
    EXPECT_EQ(QAVXMLObject_lookup(d, "b"), b);  // found by climbing
    EXPECT_EQ(QAVXMLObject_lookup(d, "nothing"), nullptr);
    EXPECT_EQ(reader->context.status, QAVXMLContext_STATUS_OK);
}

}  // namespace

TEST_F(XmlReaderTest, DocumentFromFileAndFromStringBecomesTreeOfClassObjects) {
    {
        SCOPED_TRACE("file");
        expectDocumentTree(reader_, parseFile(writeFile("doc.xml", DOCUMENT)));
    }
    QAVXMLParser_freeDOM(reader_, tree_);
    tree_ = nullptr;
    {
        SCOPED_TRACE("string in pieces cut inside a tag and inside a text");
        std::string document = DOCUMENT;
        size_t insideTag = document.find("name='b'") + 3;
        size_t insideText = document.find("hello") + 2;
        parsePieces({document.substr(0, insideText), document.substr(insideText, insideTag - insideText),
                     document.substr(insideTag)});
        expectDocumentTree(reader_, tree_);
    }
}

TEST_F(XmlReaderTest, SecondDocumentContinuesGivenRootAndSameNameRules) {
    QAVXMLObject *root = parseString("<root name='r'><group name='g'><item name='x'/></group></root>");
    ASSERT_NE(root, nullptr);
    // The second document's root element continues the tree; a group of the same name continues
    // the first group.
    ASSERT_EQ(parseString("<root><group name='g'><item name='y'/></group><item name='e'/></root>"), root);
    EXPECT_TRUE(root->reused);
    EXPECT_EQ(QAVXMLParser_getLastXmlVersion(reader_), nullptr);
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"g", "e"}));
    QAVXMLObject *group = QAVXMLObject_lookup(root, "g");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(childNames(group), (std::vector<std::string>{"x", "y"}));

    // Two items of one name under one parent fail the document; what came before stays.
    EXPECT_EQ(parseString("<root>\n<item name='z'/>\n<item name='z'/></root>"), nullptr);
    EXPECT_EQ(messages(), "Parse error at line 3: XML object already exists: '::z'\n");
    EXPECT_EQ(QAVXMLObject_getChildCount(root), 3);

    // A subtree freed on its own leaves its parent without it (the root is freed in tear-down).
    QAVXMLParser_freeDOM(reader_, group);
    EXPECT_EQ(QAVXMLObject_lookup(root, "g"), nullptr);
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"e", "z"}));
}

// 513 characters: one more than an object's name may have.
#define LONG_NAME_64 "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
#define LONG_NAME                                                                                           \
    LONG_NAME_64 LONG_NAME_64 LONG_NAME_64 LONG_NAME_64 LONG_NAME_64 LONG_NAME_64 LONG_NAME_64 LONG_NAME_64 \
        "x"

TEST_F(XmlReaderTest, TagRegisteredTwiceKeepsItsFirstClass) {
    QAVXMLExtensionClass *second = QAVXMLExtensionClass_new(
        "item", nullptr, 0, 1, nullptr, nullptr,
        [](QAVXMLExtensionClass *, QAVXMLObject *, const char **, QAVXMLContext *) -> QAVXMLObject * {
            return nullptr;
        },
        [](QAVXMLObject *) {});
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(QAVXMLParser_registerExtensionClass(reader_, second));
    EXPECT_TRUE(logged("Extension class 'item' already exists")) << log();
    // The first class still makes the items (the second could be a root and makes nothing).
    EXPECT_NE(parseString("<root><item name='a'/></root>"), nullptr) << log();
    QAVXMLExtensionClass_delete(second);
}

// A failed document is one line, from the string or from a file, that says where and why: the
// file (for a file), the line, then the reason, whatever detected it; nothing follows it.
TEST_F(XmlReaderTest, FailedDocumentsReportTheirLine) {
    struct Case {
        const char *what;
        const char *document;
        const char *line;  // after "Parse error [in file '...'] at line "
    } cases[] = {
        {"mismatched tag", "<root>\n<item name='a'>\n</root>", "3: mismatched tag"},
        {"unclosed element", "<root>\n<item name='a'>text", "2: no element found"},
        {"not XML", "\n\nroot>", "3: syntax error"},
        {"undefined entity", "<root>\n&nothing;</root>", "2: undefined entity"},
        {"class that may not be the root", "<item name='a'/>", "1: Unexpected root tag"},
        {"class whose new fails", "<root>\n\n<broken/></root>", "3: Error processing tag 'broken'"},
        {"base name that names nothing", "<root>\n<item name='a' base_name='missing'/></root>",
         "2: Base object not found: 'missing'"},
        {"name too long", "<root>\n<item name='" LONG_NAME "'/></root>",
         "2: object name too long: 513 characters, at most 512"},
        {"two objects of one name", "<root>\n<item name='z'/>\n<item name='z'/></root>",
         "3: XML object already exists: '::z'"},
        {"root without a class", "<other><unknown/></other>",
         "1: there is no extension class to manage the root object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        capture_->clear();
        EXPECT_EQ(parseString(c.document), nullptr);
        EXPECT_EQ(messages(), std::string("Parse error at line ") + c.line + "\n");
        EXPECT_NE(reader_->context.status, QAVXMLContext_STATUS_OK);

        capture_->clear();
        std::string path = writeFile("failing.xml", c.document);
        EXPECT_EQ(parseFile(path), nullptr);
        EXPECT_EQ(messages(), "Parse error in file '" + path + "' at line " + c.line + "\n");
    }
    // A long name quoted in the line comes after the reason: the line, cut at its end, keeps the why.
    capture_->clear();
    EXPECT_EQ(parseString("<root>\n<item name='a' base_name='" + std::string(100000, 'b') + "'/></root>"),
              nullptr);
    ASSERT_EQ(capture_->lines().size(), 1u) << log().substr(0, 300);
    EXPECT_EQ(messages().rfind("Parse error at line 2: Base object not found: 'bbbb", 0), 0u) << log();
    EXPECT_LT(capture_->lines()[0].size(), 1025u);

    // A tree this parse made is not handed out, nor kept, when the document fails after it.
    EXPECT_EQ(parseString("<other><root name='r'/></other>junk"), nullptr);
    EXPECT_EQ(tree_, nullptr);
}

TEST_F(XmlReaderTest, FileNamesUpToTheLimitOpen) {
    // Paths of exactly the length asked, in folders short enough for any file system.
    auto pathOfLength = [this](size_t length) {
        std::string relative;
        while (length - (folder_.size() + 1 + relative.size()) > 250) {
            relative.append(200, 'd').append("/");
        }
        relative += std::string(length - (folder_.size() + 1 + relative.size()) - 4, 'f') + ".xml";
        return writeFile(relative, "<root name='long'/>");
    };
    const std::string longest = pathOfLength(QAVXMLParser_FILE_NAME_MAX_LENGTH);
    ASSERT_EQ(longest.size(), 515u);
    ASSERT_NE(parseFile(longest), nullptr) << log();
    // Blanks around the name are not part of it.
    QAVXMLParser_freeDOM(reader_, tree_);
    tree_ = nullptr;
    ASSERT_NE(parseFile(" \t" + longest + "\t "), nullptr) << log();

    capture_->clear();
    const std::string tooLong = pathOfLength(QAVXMLParser_FILE_NAME_MAX_LENGTH + 1);
    ASSERT_EQ(tooLong.size(), 516u);
    EXPECT_EQ(parseFile(tooLong), nullptr);
    EXPECT_EQ(messages(), "Parse error in file '" + tooLong +
                              "': not read because it has a name longer than 515 characters\n");
}

TEST_F(XmlReaderTest, ElementTextUpToTheLimit) {
    for (size_t length : {2046u, 2047u, 2048u, 5000u}) {
        SCOPED_TRACE(length);
        std::string text(length, 'x');
        text[0] = 'A';
        text[length - 1] = 'Z';
        capture_->clear();
        // Cut in two pieces, the text arrives in several character events.
        std::vector<std::string> pieces = {"<root>\n<item name='t'>" + text.substr(0, 1000),
                                           text.substr(1000) + "</item></root>"};
        QAVXMLObject *root = parsePieces(pieces);
        if (length <= 2047) {
            ASSERT_NE(root, nullptr) << log();
            QAVXMLObject *item = QAVXMLObject_lookup(root, "t");
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(asNode(item)->text, text);
            QAVXMLParser_freeDOM(reader_, tree_);
            tree_ = nullptr;
        } else {
            EXPECT_EQ(root, nullptr);
            EXPECT_EQ(messages(),
                      "Parse error at line 2: the text of an element holds more than 2047 "
                      "characters (blanks around it aside)\n");
        }
    }
}

// Blanks around a text are trimmed, so they take none of its room: any run of them between two
// tags, or after a text of the longest length, is read; a character after such a run is not.
TEST_F(XmlReaderTest, BlanksAroundATextTakeNoRoom) {
    const std::string longest = "A" + std::string(2045, 'x') + "Z";
    struct Case {
        const char *what;
        std::string document;
        bool read;
    } cases[] = {
        {"2048 blanks between two tags", "<root>" + std::string(2048, ' ') + "<item name='a'/></root>", true},
        {"a million blanks, lines and tabs",
         "<root>" + std::string(1000000, '\n') + "\t<item name='a'/></root>", true},
        {"the longest text and blanks after it",
         "<root><item name='a'>" + longest + std::string(3000, ' ') + "</item></root>", true},
        {"blanks before the longest text",
         "<root><item name='a'>" + std::string(3000, ' ') + longest + "</item></root>", true},
        {"a character after the blanks",
         "<root><item name='a'>" + longest + std::string(3000, ' ') + "y</item></root>", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        capture_->clear();
        QAVXMLObject *root = parseString(c.document);
        EXPECT_EQ(root != nullptr, c.read) << log();
        if (root != nullptr) {
            QAVXMLObject *item = QAVXMLObject_lookup(root, "a");
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(asNode(item)->text, c.document.find(longest) != std::string::npos ? longest : "");
            QAVXMLParser_freeDOM(reader_, tree_);
            tree_ = nullptr;
        } else {
            EXPECT_EQ(messages(),
                      "Parse error at line 1: the text of an element holds more than 2047 "
                      "characters (blanks around it aside)\n");
        }
    }
}

TEST_F(XmlReaderTest, TextAcrossTheReadersBlocks) {
    // Two-byte characters and a long text straddle every 2048-octet boundary of a file of several
    // thousand octets (where a reader that fed the file in blocks would cut it): the element's text
    // must come out whole.
    std::string text;
    for (int i = 0; i < 600; ++i) {
        text += "\xC3\xA9" + std::to_string(i % 10);  // "é" and a digit
    }
    ASSERT_LT(text.size(), 2047u);
    std::string padding(2000 - std::string("<root>\n<item name='p'>").size(), 'p');
    std::string document = "<root>\n<item name='p'>" + padding + "</item>\n<item name='t'>" + text +
                           "</item>\n<item name='u'>" + text + "</item>\n</root>\n";
    size_t t = document.find(text);
    size_t u = document.find(text, t + 1);
    ASSERT_TRUE(t < 2048 && t + text.size() > 2048 && u < 4096 && u + text.size() > 4096) << t << " " << u;
    QAVXMLObject *root = parseFile(writeFile("blocks.xml", document));
    ASSERT_NE(root, nullptr) << log();
    for (const char *name : {"t", "u"}) {
        QAVXMLObject *item = QAVXMLObject_lookup(root, name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(asNode(item)->text, text) << name;
    }
}

TEST_F(XmlReaderTest, TextIsTrimmedAndEnvironmentVariablesExpanded) {
    EnvGuard home("VORN_XML_TEST_HOME", "/home/tester");
    EnvGuard undefined("VORN_XML_TEST_UNDEFINED", nullptr);
    QAVXMLObject *root = parseString(
        "<root><item name='a'>  $(VORN_XML_TEST_HOME)/x \n </item>"
        "<item name='b'>[$(VORN_XML_TEST_UNDEFINED)]</item></root>");
    ASSERT_NE(root, nullptr) << log();
    EXPECT_EQ(asNode(QAVXMLObject_lookup(root, "a"))->text, "/home/tester/x");
    EXPECT_EQ(asNode(QAVXMLObject_lookup(root, "b"))->text, "[]");
    EXPECT_TRUE(logged("Undefined environment variable VORN_XML_TEST_UNDEFINED")) << log();
}

// A text that cannot be expanded fails the document with one line: where (the file, when there is
// one, and the line), the variable and why. A name that refers to itself fails instead of hanging.
TEST_F(XmlReaderTest, AnExpansionFailureIsOneLineThatNamesTheVariable) {
    EnvGuard loop("VORN_XML_TEST_LOOP", "<$(VORN_XML_TEST_LOOP)>");
    const std::string big(2000, 'B');
    EnvGuard large("VORN_XML_TEST_BIG", big.c_str());
    capture_->clear();
    EXPECT_EQ(parseString("<root>\n<item name='c'>$(VORN_XML_TEST_LOOP)</item></root>"), nullptr);
    EXPECT_EQ(
        log(),
        "QAVXMLParser_onEndTag:Parse error at line 2: $(VORN_XML_TEST_LOOP) refers to itself, through its "
        "own value or others\n");

    const std::string path = writeFile("big.xml", "<root>\n<item name='a'>\n" + std::string(100, 'x') +
                                                      "$(VORN_XML_TEST_BIG)</item></root>");
    capture_->clear();
    EXPECT_EQ(parseFile(path), nullptr);
    EXPECT_EQ(log(), "QAVXMLParser_onEndTag:Parse error in file '" + path +
                         "' at line 3: $(VORN_XML_TEST_BIG): the expanded text would pass 2047 characters\n");
}

// A file goes to expat in one piece: expat scans an unfinished token again from its start at each
// call, so a long token fed in small blocks is scanned a number of times that grows with its length.
// A document and the DTD it names, each holding a token of 1 MB, take one call each; a file past
// the bound is refused with a line that says so.
TEST_F(XmlReaderTest, AFileIsGivenToExpatInOnePiece) {
    const std::string token(1 << 20, 'v');
    writeFile("long.dtd", "<!-- " + token +
                              " -->\n<!ELEMENT root (item)*>\n<!ELEMENT item (#PCDATA)>\n"
                              "<!ATTLIST item name CDATA #REQUIRED value CDATA #IMPLIED>\n");
    const std::string path =
        writeFile("long.xml",
                  "<!DOCTYPE root SYSTEM 'long.dtd'>\n<root><item name='a' value='" + token + "'/></root>\n");
    QAVXMLObject *root = parseFile(path);
    ASSERT_NE(root, nullptr) << log();
    EXPECT_EQ(asNode(QAVXMLObject_lookup(root, "a"))->attributes["value"], token);
    EXPECT_EQ(reader_->feedCount, 1);
    EXPECT_EQ(reader_->dtdParser.feedCount, 1);

    EXPECT_EQ(reader_->feedCount, 1);
}

// A document or the DTD it names that is no regular file, or holds more than the bound, is refused
// on one line that says why, before anything is read and without waiting: a FIFO's open would wait
// for a writer for ever (a rescuer thread ends such a wait, so a failure cannot hang the test).
TEST_F(XmlReaderTest, FilesThatCannotBeReadWholeAreRefusedAtOnce) {
    const std::string fifo = folder_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir((folder_ + "/folder").c_str(), 0700), 0);
    // Past the bound: a sparse file, nothing is written.
    const std::string huge = writeFile("huge", "<root>");
    ASSERT_EQ(truncate(huge.c_str(), QAVXMLHelper_FILE_MAX_SIZE + 1), 0);
    std::atomic<bool> done{false};
    std::thread rescuer([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!done) {
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                close(fd);
            }
        }
    });
    struct Kind {
        const char *name;
        const char *why;
    } kinds[] = {{"fifo", "is not a regular file (a FIFO, a device or a socket)"},
                 {"folder", "is a folder, not a file"},
                 {"huge", "holds more than 67108864 octets (64 MiB)"}};
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string path = folder_ + "/" + kind.name;
        const auto start = std::chrono::steady_clock::now();
        capture_->clear();
        EXPECT_EQ(parseFile(path), nullptr);
        EXPECT_EQ(messages(), "Parse error in file '" + path + "': not read because it " + kind.why + "\n");
        EXPECT_EQ(reader_->feedCount, 0);

        capture_->clear();
        const std::string document =
            writeFile("doc.xml", std::string("<!DOCTYPE root SYSTEM '") + kind.name + "'>\n<root/>");
        EXPECT_EQ(parseFile(document), nullptr);
        EXPECT_EQ(messages(), "Parse error in file '" + path + "': not read because it " + kind.why + "\n");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    done = true;
    rescuer.join();
}

// A DTD file of the largest size allowed is read: expat's guard against entity amplification,
// which counts the DTD file as expansion of the document that names it, does not refuse it.
TEST_F(XmlReaderTest, ADtdFileOfTheLargestSizeIsRead) {
    const std::string declarations =
        "<!ELEMENT root (item)*>\n<!ELEMENT item (#PCDATA)>\n"
        "<!ATTLIST item name CDATA #REQUIRED>\n";
    const int64_t comment = QAVXMLHelper_FILE_MAX_SIZE - (int64_t)declarations.size() - 10;
    const std::string dtd =
        writeFile("largest.dtd", "<!-- " + std::string((size_t)comment, 'c') + " -->\n" + declarations);
    ASSERT_EQ(std::filesystem::file_size(dtd), (uintmax_t)QAVXMLHelper_FILE_MAX_SIZE);
    const std::string document =
        writeFile("doc.xml", "<!DOCTYPE root SYSTEM 'largest.dtd'>\n<root><item name='a'/></root>\n");
    ASSERT_NE(parseFile(document), nullptr) << log();
    EXPECT_TRUE(reader_->validating);
    EXPECT_EQ(log(), "");
}

// The bound's other side: a file of exactly the bound (a document padded with blanks after its
// root) is read, whole and in one piece.
TEST_F(XmlReaderTest, AFileOfExactlyTheBoundIsRead) {
    const std::string document = "<root><item name='a'/></root>";
    std::string content = document;
    content.resize((size_t)QAVXMLHelper_FILE_MAX_SIZE - 1, ' ');
    content += '\n';
    const std::string path = writeFile("bound.xml", content);
    content = std::string();
    ASSERT_EQ(std::filesystem::file_size(path), (uintmax_t)QAVXMLHelper_FILE_MAX_SIZE);
    QAVXMLObject *root = parseFile(path);
    ASSERT_NE(root, nullptr) << log();
    EXPECT_NE(QAVXMLObject_lookup(root, "a"), nullptr);
    EXPECT_EQ(reader_->feedCount, 1);
    EXPECT_EQ(log(), "");
}

TEST(XmlHelperTest, ExpandEnvironmentVariables) {
    LogCapture capture(&QAVLog_g_maskXml, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    EnvGuard a("VORN_XML_A", "alpha");
    EnvGuard b("VORN_XML_B", "beta");
    EnvGuard nested("VORN_XML_NESTED", "$(VORN_XML_A)+$(VORN_XML_B)");
    EnvGuard self("VORN_XML_SELF", "x$(VORN_XML_SELF)");
    EnvGuard ping("VORN_XML_PING", "$(VORN_XML_PONG)");
    EnvGuard pong("VORN_XML_PONG", "$(VORN_XML_PING)");
    EnvGuard blank("VORN_XML_BLANK", nullptr);
    std::string long2046(2046, 'L');
    EnvGuard longValue("VORN_XML_LONG", long2046.c_str());
    const std::string x2047 = "x" + long2046;
    // Each level names the next sixteen times: 16^4 references in all, none with a value.
    std::string fan1, fan2, fan3;
    for (int i = 0; i < 16; ++i) {
        fan1 += "$(VORN_XML_FAN2)";
        fan2 += "$(VORN_XML_FAN3)";
        fan3 += "$(VORN_XML_FAN4)";
    }
    EnvGuard f1("VORN_XML_FAN1", fan1.c_str());
    EnvGuard f2("VORN_XML_FAN2", fan2.c_str());
    EnvGuard f3("VORN_XML_FAN3", fan3.c_str());
    EnvGuard f4("VORN_XML_FAN4", "");
    // Names in a value may be longer than any in a text: one at the bound (undefined) and one past it.
    const std::string longestName = "$(" + std::string(QAVXMLHelper_NAME_MAX_LENGTH, 'N') + ")";
    const std::string tooLongName = "$(" + std::string(2100, 'N') + ")";
    EnvGuard longestNameValue("VORN_XML_LONGEST_NAME", longestName.c_str());
    EnvGuard tooLongNameValue("VORN_XML_TOO_LONG_NAME", tooLongName.c_str());
    // A chain of distinct names: CHAIN1 names CHAIN2 ... CHAIN9, whose value is plain.
    std::vector<std::unique_ptr<EnvGuard>> chain;
    for (int i = 1; i <= 9; ++i) {
        const std::string value = i < 9 ? "$(VORN_XML_CHAIN" + std::to_string(i + 1) + ")" : "end";
        chain.push_back(
            std::make_unique<EnvGuard>(("VORN_XML_CHAIN" + std::to_string(i)).c_str(), value.c_str()));
    }

    struct Case {
        const char *text;
        const char *expected;  // NULL: the expansion fails
    } cases[] = {
        {"plain", "plain"},
        {"a$(VORN_XML_A)b$(VORN_XML_B)c", "aalphabbetac"},
        {"[$(VORN_XML_NESTED)]", "[alpha+beta]"},
        {"$(VORN_XML_BLANK)", ""},
        {"keep $(VORN_XML_A without close", "keep $(VORN_XML_A without close"},
        {"$(VORN_XML_A)$(", "alpha$("},
        {"$(VORN_XML_SELF)", nullptr},
        {"$(VORN_XML_PING)", nullptr},
        {"$(VORN_XML_FAN1)", nullptr},
        {"<$(VORN_XML_CHAIN2)>", "<end>"},  // eight names deep
        {"<$(VORN_XML_CHAIN1)>", nullptr},  // nine
        {"$(VORN_XML_LONG)", long2046.c_str()},
        {"x$(VORN_XML_LONG)", x2047.c_str()},  // exactly the most a text holds
        {"xy$(VORN_XML_LONG)", nullptr},       // one more
        {"$(VORN_XML_LONG)xy", nullptr},       // one more after the value
        {"<$(VORN_XML_LONGEST_NAME)>", "<>"},
        {"<$(VORN_XML_TOO_LONG_NAME)>", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[QAVXMLHelper_TEXT_MAX_LENGTH + 1];
        snprintf(buffer, sizeof(buffer), "%s", c.text);
        char *result = QAVXMLHelper_expandEnvironmentVariables(buffer);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, nullptr) << buffer;
        } else {
            ASSERT_NE(result, nullptr);
            EXPECT_STREQ(result, c.expected);
        }
    }
    // Each failure names the variable and why. A name met again while it is being expanded is caught
    // as such, before any bound.
    for (const std::string &line : std::vector<std::string>{
             "$(VORN_XML_SELF) refers to itself, through its own value or others",
             "$(VORN_XML_PING) refers to itself, through its own value or others",
             "$(VORN_XML_FAN4): more than 256 references in one text, values included",
             "$(VORN_XML_CHAIN9): references nested more than 8 deep",
             "$(VORN_XML_LONG): the expanded text would pass 2047 characters",
             "a variable name of 2100 characters (at most 2047): " + std::string(32, 'N') + "...",
         }) {
        EXPECT_TRUE(capture.contains("QAVXMLHelper_expandEnvironmentVariables:" + line + "\n"))
            << line << "\n"
            << capture.text();
    }
}

TEST(XmlHelperTest, TrimString) {
    struct Case {
        const char *text;
        const char *expected;
    } cases[] = {{"", ""}, {" \t\r\n\v\f", ""}, {"\n  a b \t", "a b"}, {"x", "x"}};
    for (const Case &c : cases) {
        std::string text = c.text;
        EXPECT_STREQ(QAVXMLHelper_trimString(text.data()), c.expected) << "'" << c.text << "'";
    }
}
