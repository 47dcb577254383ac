// Loading QoS documents into one tree: libraries that continue across files, a profile defined
// twice, the folder of the file being parsed, and the failures the parser adds to the reader's.

#include <gtest/gtest.h>

#include "dds_xml/tests/dds_xml_fixture.h"

namespace {

using XmlParserTest = DdsXmlTest;

// All parses here add to the one tree held by root_, so order matters: a.xml has to be loaded
// first, because P2 in b.xml can only find its base P1 once library L already contains it.
TEST_F(XmlParserTest, FilesLoadIntoOneTreeAndLibrariesContinueAcrossThem) {
    ASSERT_NE(parseFile("a.xml",
                        "<dds><qos_library name=\"L\"><qos_profile name=\"P1\"/></qos_library>"
                        "<qos_library name=\"M\"><qos_profile name=\"Q\"/></qos_library></dds>"),
              nullptr);
    // Kept so the later pointer comparison can tell an extended tree from a newly built root.
    QAVXMLObject *firstRoot = root_;
    // A profile of the second file names one of the first as its base, relative to the library.
    ASSERT_NE(parseFile("b.xml", inLibrary("<qos_profile name=\"P2\" base_name=\"P1\"/>")), nullptr);
    EXPECT_EQ(root_, firstRoot);
    // a.xml brings L and M, and b.xml opens L again. A second object for L would make this 3.
    EXPECT_EQ(DDS_XMLObject_get_child_count(root_), 2);  // L once, M
    QAVXMLObject *library = find("L");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(DDS_XMLObject_get_child_count(library), 2);
    ASSERT_NE(find("L::P2"), nullptr);
    EXPECT_EQ(DDS_XMLObject_get_base(find("L::P2")), find("L::P1"));
    // The fully qualified name starts with "::", while the path passed to find does not.
    EXPECT_STREQ(DDS_XMLObject_get_fully_qualified_name(find("L::P2")), "::L::P2");
    EXPECT_STREQ(DDS_XMLObject_get_tag_name(library), "qos_library");
    EXPECT_EQ(DDS_XMLObject_get_parent(library), root_);
    EXPECT_EQ(DDS_XMLObject_get_root(find("L::P2")), root_);

    // The same profile again in a third file fails that file and leaves the tree as it was.
    log_->clear();
    // P3 comes before the duplicate, so the error is met after a new profile has been read. The
    // lookups below cover the profiles that the first two files loaded.
    EXPECT_EQ(parseFile("c.xml", inLibrary("<qos_profile name=\"P3\"/><qos_profile name=\"P1\"/>")), nullptr);
    // The expected text begins at a closing quote, which leaves the earlier part of the message
    // out of the match.
    EXPECT_TRUE(logHas("' at line 1: XML object already exists: '::L::P1'\n")) << log_->text();
    // Counts one line for the whole failure, which holds only because the log was cleared just
    // before this parse.
    EXPECT_EQ(log_->lines().size(), 1u) << log_->text();
    EXPECT_NE(find("L::P1"), nullptr);
    EXPECT_NE(find("L::P2"), nullptr);
    EXPECT_NE(find("M::Q"), nullptr);
}

TEST_F(XmlParserTest, TwoProfilesOfOneNameInOneDocumentFail) {
    EXPECT_EQ(parseString(inLibrary("<qos_profile name=\"P\"/><qos_profile name=\"P\"/>")), nullptr);
    // Compares the whole log, so the duplicate must be reported once and nothing else may be
    // logged.
    EXPECT_EQ(log_->text(),
              "QAVXMLObject_addChild:Parse error at line 1: XML object already exists: '::L::P'\n");
}

TEST_F(XmlParserTest, TheCurrentDirectoryIsTheFolderOfTheFileBeingParsed) {
    ASSERT_NE(parseFile("cfg/sub/qos.xml", inLibrary("")), nullptr);
    ASSERT_NE(parser_->currentDirectory, nullptr);
    // The folder keeps its trailing slash.
    EXPECT_EQ(std::string(parser_->currentDirectory), scratch_ + "/cfg/sub/");
    const char *pieces[] = {"<dds/>"};
    // A document parsed from a string has no folder, so this call must reset the one left by
    // qos.xml.
    ASSERT_NE(DDS_XMLParser_parse_from_string(parser_, nullptr, 0, pieces, 1, root_), nullptr);
    EXPECT_EQ(parser_->currentDirectory, nullptr);
    // A file name without a folder leaves none (the file need not exist for that).
    EXPECT_EQ(DDS_XMLParser_parse_from_file(parser_, nullptr, 0, "no-such-qos.xml", root_), nullptr);
    EXPECT_EQ(parser_->currentDirectory, nullptr);
    // Either separator ends the folder, whichever comes last.
    EXPECT_EQ(DDS_XMLParser_parse_from_file(parser_, nullptr, 0, "a/b\\c\\no-such-qos.xml", root_), nullptr);
    ASSERT_NE(parser_->currentDirectory, nullptr);
    EXPECT_STREQ(parser_->currentDirectory, "a/b\\c\\");
}

TEST_F(XmlParserTest, AVersionDifferentFromThisBuildIsNamedOnlyWhenTheDocumentBreaksTheDtd) {
    ASSERT_NE(parseString("<dds version=\"4.4d\"><qos_library name=\"L\"/></dds>"), nullptr);
    EXPECT_STREQ(DDS_XMLParser_get_last_xml_version(parser_), "4.4d");
    EXPECT_EQ(log_->text().find("ATTENTION"), std::string::npos) << log_->text();

    // Declares the same version as the document above; only the bogus tag differs, so the
    // ATTENTION text depends on the failure and not on the version alone.
    EXPECT_EQ(parseString("<dds version=\"4.4d\"><qos_library name=\"L\"><bogus/></qos_library></dds>"),
              nullptr);
    EXPECT_NE(log_->text().find("Unexpected tag 'bogus'"), std::string::npos) << log_->text();
    EXPECT_TRUE(
        logHas("ATTENTION: The version declared in this file (\"4.4d\") is different from the "
               "version of QAV Data Distribution Service (\"4.5d\"). If these versions are not "
               "compatible, that incompatibility could be the cause of this error"))
        << log_->text();

    // Without this the ATTENTION text of the previous parse would still be in the log and the last
    // check would fail.
    log_->clear();
    EXPECT_EQ(parseString("<dds><qos_library name=\"L\"><bogus/></qos_library></dds>"), nullptr);
    // With no version attribute the default applies. It equals the build's version, so this
    // failure carries no ATTENTION text.
    EXPECT_STREQ(DDS_XMLParser_get_last_xml_version(parser_), "4.5d");  // the DTD's default
    EXPECT_EQ(log_->text().find("ATTENTION"), std::string::npos) << log_->text();
}

TEST_F(XmlParserTest, BadArgumentsAreRefused) {
    const char *pieces[] = {"<dds/>"};
    EXPECT_EQ(DDS_XMLParser_parse_from_string(nullptr, nullptr, 0, pieces, 1, nullptr), nullptr);
    EXPECT_EQ(DDS_XMLParser_parse_from_string(parser_, nullptr, 0, pieces, 0, nullptr), nullptr);
    EXPECT_EQ(DDS_XMLParser_parse_from_string(parser_, nullptr, 0, nullptr, 1, nullptr), nullptr);
    EXPECT_EQ(DDS_XMLParser_parse_from_file(parser_, nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_TRUE(logHas("ERROR: Bad parameter: self")) << log_->text();
    // A null DTD array is accepted with a count of 0, as in the other calls, but not with a count
    // of 2.
    EXPECT_EQ(DDS_XMLParser_parse_from_string(parser_, nullptr, 2, pieces, 1, nullptr), nullptr);
    EXPECT_TRUE(logHas("ERROR: Bad parameter: dtd_str")) << log_->text();
    // No result is checked for this call, so the log is what shows the refusal.
    DDS_XMLParser_freeDOM(parser_, nullptr);
    EXPECT_TRUE(logHas("ERROR: Bad parameter: DOM")) << log_->text();
    EXPECT_EQ(DDS_XMLObject_lookup(nullptr, "L"), nullptr);
    // A real root is needed here, so that the null name is the only bad argument of the next
    // lookup.
    ASSERT_NE(parseString(inLibrary("")), nullptr);
    EXPECT_EQ(DDS_XMLObject_lookup(root_, nullptr), nullptr);
    EXPECT_TRUE(logHas("ERROR: Bad parameter: name")) << log_->text();
}

TEST_F(XmlParserTest, OnlyDdsMayBeTheRoot) {
    EXPECT_EQ(parseString("<qos_library name=\"L\"/>"), nullptr);
    EXPECT_NE(log_->text().find("Unexpected root tag"), std::string::npos) << log_->text();
}

TEST_F(XmlParserTest, TheLastDefaultProfileOrQosOfTheTreeWins) {
    // B comes last but says "no", which reads as false, so A remains the default.
    ASSERT_NE(parseString(inLibrary("<qos_profile name=\"A\" is_default_qos=\"true\"/>"
                                    "<qos_profile name=\"B\" is_default_qos=\"no\"/>")),
              nullptr);
    // The cast relies on the root being a dds element. The pointer stays usable below because
    // later parses extend this same root.
    auto *dds = reinterpret_cast<DDS_XMLDds *>(root_);
    EXPECT_EQ(dds->defaultQosObject, find("L::A"));
    ASSERT_NE(parseString(inLibrary("<qos_profile name=\"D\" is_default_qos=\"BOOLEAN_TRUE\"/>", "M")),
              nullptr);
    EXPECT_EQ(dds->defaultQosObject, find("M::D"));
    // "2" is not an accepted boolean, so the document fails and C does not replace D as the
    // default.
    EXPECT_EQ(parseString(inLibrary("<qos_profile name=\"C\" is_default_qos=\"2\"/>", "N")), nullptr);
    EXPECT_NE(log_->text().find("boolean expected for attribute 'is_default_qos'"), std::string::npos)
        << log_->text();
    EXPECT_EQ(dds->defaultQosObject, find("M::D"));
}

}  // namespace
