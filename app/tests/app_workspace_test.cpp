/*
 * Checks the life of the workspace file: where it is looked for, how it is created when missing,
 * how its values reach the settings and the QoS file list, and how parts of it are rewritten in
 * place. The tests work on real files in a temporary folder and compare whole contents byte for
 * byte, so blanks and line ends count. Finding gives a path, loading reads or creates the file
 * there, and rewriting needs a file that already exists. A second fixture covers the lookups that
 * depend on the environment and the working folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/workspace/workspace_file.h"

using namespace qav::tessel;
namespace fs = std::filesystem;

namespace {

class AppWorkspace : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/vorn_workspace_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // With an error code given, a failed removal does not throw out of the teardown.
        std::error_code error;
        fs::remove_all(folder, error);
    }

    std::string Write(const std::string &name, const std::string &content) {
        std::string path = folder + "/" + name;
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete when the path is returned. Binary mode keeps the bytes as given.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static std::string Read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    std::string folder;
};

std::string Document(const std::string &inside) {
    return "<dds>\n <qav_tessel>\n" + inside + " </qav_tessel>\n</dds>\n";
}

}  // namespace

TEST_F(AppWorkspace, MissingFileIsCreatedWithItsFoldersAndTheDefaultContent) {
    // Neither place searched first has a file, so the path under the documents folder is returned,
    // though nothing exists there yet; the load below makes the folders and the file.
    std::string path = Workspace_find(folder + "/bin/app/", folder + "/docs");
    EXPECT_EQ(path, folder + "/docs/QAV/QAV Tessel 2.0.7/QAV_TESSEL.xml");

    ShapesSettings settings;
    settings.domainId = 0;
    std::vector<QosFileEntry> files;
    ASSERT_EQ(Workspace_load(path, settings, files), WorkspaceLoadResult::created);
    EXPECT_EQ(Read(path),
              "<dds>\n   <qav_tessel>\n     <domainId>0</domainId>\n       <qos>\n       </qos>\n   "
              "</qav_tessel>\n </dds>");
    EXPECT_EQ(settings.domainId, 0);
    EXPECT_EQ(settings.pubInterval, 50);
    EXPECT_TRUE(files.empty());

    // The file made reads back as it was written.
    settings.domainId = 6;
    // The 6 set just before gives way to the file's 0, which shows that the value was read and not
    // merely left alone.
    ASSERT_EQ(Workspace_load(path, settings, files), WorkspaceLoadResult::read);
    EXPECT_EQ(settings.domainId, 0);

    // Found two folders above the executable's folder before the per-user one.
    fs::create_directories(folder + "/bin/app");
    // The path found keeps its "../..", and such a path resolves only while bin/app exists, which
    // is why those folders are made first.
    Write(WORKSPACE_FILE_NAME, "x");
    EXPECT_EQ(Workspace_find(folder + "/bin/app/", folder + "/docs"),
              folder + "/bin/app/../../QAV_TESSEL.xml");
}

TEST_F(AppWorkspace, ValuesLandInTheSettingsAndFilesWithAValidFlagInTheList) {
    std::string path = Write("w.xml", Document("  <domainId>5</domainId>\n  <pubInterval>200</pubInterval>\n"
                                               "  <subInterval>30</subInterval>\n"
                                               "  <qos>\n"
                                               "   <file load=\"true\">a.xml</file>\n"
                                               "   <file load=\"maybe\">skipped.xml</file>\n"
                                               "   <file>unflagged.xml</file>\n"
                                               "   <file load=\"false\">/abs/b.xml</file>\n"
                                               "  </qos>\n"));
    ShapesSettings settings;
    std::vector<QosFileEntry> files;
    ASSERT_EQ(Workspace_load(path, settings, files), WorkspaceLoadResult::read);
    EXPECT_EQ(settings.domainId, 5);
    EXPECT_EQ(settings.pubInterval, 200);
    EXPECT_EQ(settings.subInterval, 30);
    // Four files are listed and two are kept: a flag other than true or false, or no flag at all,
    // drops that entry without making the document unreadable.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, "a.xml");
    EXPECT_TRUE(files[0].load);
    EXPECT_EQ(files[1].path, "/abs/b.xml");
    EXPECT_FALSE(files[1].load);

    std::string notANumber = Write("n.xml", Document("<domainId>abc</domainId>"));
    settings.subInterval = 70;  // absent from the file: kept
    ASSERT_EQ(Workspace_load(notANumber, settings, files), WorkspaceLoadResult::read);
    // Text that is no number gives 0 and the load still succeeds, whereas an element that is
    // absent leaves its setting as the earlier load had it.
    EXPECT_EQ(settings.domainId, 0);
    EXPECT_EQ(settings.pubInterval, 200);
    EXPECT_EQ(settings.subInterval, 70);
}

TEST_F(AppWorkspace, UnreadableDocumentsChangeNothing) {
    const char *documents[] = {
        "<dds><qav_tessel><domainId>4</domainId>",                              // never closed
        "<dds><qav_tessel><domainId>4</domainId><colour/></qav_tessel></dds>",  // not in the DTD
        "<dds><qav_tessel><domainId name=\"x\">4</domainId></qav_tessel></dds>",
        "",
        "<other/>",
    };
    // The first three documents hold a domain of 4 before or at the point where they go wrong, yet
    // the 9 must survive: values may be handed over only once the whole document has proved valid.
    for (const char *document : documents) {
        std::string path = Write("bad.xml", document);
        ShapesSettings settings;
        settings.domainId = 9;
        std::vector<QosFileEntry> files{{"kept.xml", true}};
        EXPECT_EQ(Workspace_load(path, settings, files), WorkspaceLoadResult::corrupted) << document;
        EXPECT_EQ(settings.domainId, 9) << document;
        EXPECT_EQ(files.size(), 1u) << document;
        // A document that cannot be read must not be replaced by the default one, which is for
        // missing files only.
        EXPECT_EQ(Read(path), document);
    }
    // Nor is anything but a regular file waited on or written over: a FIFO or a folder in its place.
    const std::string fifo = folder + "/fifo.xml";
    // Nobody opens this FIFO for writing, so an ordinary open for reading would block and the test
    // would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder + "/folder.xml");
    for (const std::string &path : {fifo, folder + "/folder.xml"}) {
        ShapesSettings settings;
        std::vector<QosFileEntry> files;
        EXPECT_EQ(Workspace_load(path, settings, files), WorkspaceLoadResult::corrupted) << path;
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(folder + "/folder.xml"));
}

TEST_F(AppWorkspace, RewritingReplacesOnlyTheMarkedTextAndAddsOneLineEnd) {
    std::string path = folder + "/ws/QAV_TESSEL.xml";
    ShapesSettings settings;
    std::vector<QosFileEntry> files;
    ASSERT_EQ(Workspace_load(path, settings, files), WorkspaceLoadResult::created);

    ASSERT_TRUE(Workspace_rewriteDomainId(path, 4));
    // The created file ends without a line end. The rewrite completes that last line and adds one
    // more, so there are two; the next rewrite below makes it three.
    const std::string withDomain =
        "<dds>\n   <qav_tessel>\n     <domainId>4</domainId>\n       <qos>\n       </qos>\n   "
        "</qav_tessel>\n </dds>\n\n";
    EXPECT_EQ(Read(path), withDomain);

    // The second name holds characters that XML reserves, so it must be escaped when written and
    // come back unchanged when loaded.
    std::vector<QosFileEntry> list{{"one.xml", true}, {"/abs/R&D <two>.xml", false}};
    ASSERT_TRUE(Workspace_rewriteQosFiles(path, list));
    // Everything between the qos tags is replaced, the blanks before the closing tag included, so
    // that tag now starts its line. The text outside the tags keeps its layout.
    EXPECT_EQ(
        Read(path),
        "<dds>\n   <qav_tessel>\n     <domainId>4</domainId>\n       <qos>\n"
        "<file load=\"true\">one.xml</file>\n"
        "<file load=\"false\">/abs/R&amp;D &lt;two&gt;.xml</file>\n</qos>\n   </qav_tessel>\n </dds>\n\n\n");

    // What was written reads back as it was meant.
    std::vector<QosFileEntry> readBack;
    ASSERT_EQ(Workspace_load(path, settings, readBack), WorkspaceLoadResult::read);
    EXPECT_EQ(settings.domainId, 4);
    ASSERT_EQ(readBack.size(), 2u);
    EXPECT_EQ(readBack[1].path, "/abs/R&D <two>.xml");
    EXPECT_FALSE(readBack[1].load);

    // A line longer than any line buffer stays whole.
    std::string longPath(3000, 'p');
    std::string longLine =
        Write("long.xml", "<dds><qav_tessel><domainId>1</domainId><qos><file load=\"true\">" + longPath +
                              "</file></qos></qav_tessel></dds>");
    ASSERT_TRUE(Workspace_rewriteDomainId(longLine, 2));
    EXPECT_EQ(Read(longLine), "<dds><qav_tessel><domainId>2</domainId><qos><file load=\"true\">" + longPath +
                                  "</file></qos></qav_tessel></dds>\n\n");
}

TEST_F(AppWorkspace, FilesWithoutTheMarkersAreNeverWritten) {
    struct Case {
        const char *document;
        bool hasDomain, hasQos;
    };
    // A rewrite needs an opening and a closing tag, in that order. The second case has them
    // reversed, the third lacks the closing one, and in the last the self-closing qos element
    // offers no pair. The two rewrites are judged separately, so a file may allow one and refuse
    // the other.
    const Case cases[] = {
        {"<dds><qav_tessel><qos></qos></qav_tessel></dds>", false, true},
        {"<dds><qav_tessel></domainId>1<domainId></qav_tessel></dds>", false, false},
        {"<dds><qav_tessel><domainId>1</qav_tessel></dds>", false, false},
        {"<dds><qav_tessel><domainId>1</domainId><qos/></qav_tessel></dds>", true, false},
    };
    for (const Case &c : cases) {
        std::string path = Write("m.xml", c.document);
        EXPECT_EQ(Workspace_rewriteDomainId(path, 3), c.hasDomain) << c.document;
        if (!c.hasDomain) {
            EXPECT_EQ(Read(path), c.document);
        }
        // Read afresh, because the domain rewrite may just have changed the file, as it does in
        // the last case.
        std::string before = Read(path);
        EXPECT_EQ(Workspace_rewriteQosFiles(path, {{"x.xml", true}}), c.hasQos) << c.document;
        if (!c.hasQos) {
            EXPECT_EQ(Read(path), before);
        }
    }
    // Nothing is created where there was no file, and nothing is left beside it.
    EXPECT_FALSE(Workspace_rewriteDomainId(folder + "/absent.xml", 1));
    EXPECT_FALSE(fs::exists(folder + "/absent.xml"));
    EXPECT_FALSE(fs::exists(folder + "/m.xml.new"));
    // Nor is anything but a regular file read to be rewritten: a FIFO (whose open would wait for a
    // writer for ever) or a folder put in the file's place is refused at once and left as it is.
    const std::string fifo = folder + "/fifo.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(Workspace_rewriteDomainId(fifo, 1));
    EXPECT_FALSE(Workspace_rewriteQosFiles(fifo, {{"x.xml", true}}));
    EXPECT_TRUE(fs::is_fifo(fifo));
    fs::create_directory(folder + "/folder.xml");
    EXPECT_FALSE(Workspace_rewriteDomainId(folder + "/folder.xml", 1));
    EXPECT_FALSE(fs::exists(folder + "/fifo.xml.new"));
}

TEST_F(AppWorkspace, RewritePathFollowsTheWorkspaceFolder) {
    ShapesSettings settings;
    settings.workspaceFile = "/home/u/ws/QAV_TESSEL.xml";
    settings.workspaceFolder = "/home/u/ws/";
    EXPECT_EQ(Workspace_rewritePath(settings), "/home/u/ws/QAV_TESSEL.xml");
    // With a relative folder the folder must not be put in front twice: the result is
    // "ws/mine.xml" and not "ws/ws/mine.xml".
    settings.workspaceFile = "ws/mine.xml";
    settings.workspaceFolder = "ws/";
    EXPECT_EQ(Workspace_rewritePath(settings), "ws/mine.xml");
}

// Changes the process's environment and working folder; restored whatever happens.
class WorkspaceEnvironment : public AppWorkspace {
protected:
    void SetUp() override {
        AppWorkspace::SetUp();
        for (const char *name : {"XDG_DOCUMENTS_DIR", "HOME"}) {
            const char *value = std::getenv(name);
            // An unset variable is kept apart from one set to an empty text, so that the teardown
            // can unset it again. The value is copied because a later setenv may invalidate the
            // pointer from getenv.
            saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        workingFolder = fs::current_path();
    }
    void TearDown() override {
        for (const auto &[name, value] : saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        // The working folder is left before the base class removes the temporary folder, which may
        // be the current one.
        fs::current_path(workingFolder);
        AppWorkspace::TearDown();
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    fs::path workingFolder;
};

TEST_F(WorkspaceEnvironment, DocumentsFolderAndWorkingFolderFile) {
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_DOCUMENTS_DIR", "/data/papers", 1);
    EXPECT_EQ(Workspace_documentsFolder(), "/data/papers");
    // An empty variable counts as unset, so the folder falls back to Documents under HOME.
    setenv("XDG_DOCUMENTS_DIR", "", 1);
    EXPECT_EQ(Workspace_documentsFolder(), "/home/someone/Documents");
    unsetenv("XDG_DOCUMENTS_DIR");
    EXPECT_EQ(Workspace_documentsFolder(), "/home/someone/Documents");

    // A file in the working folder comes first.
    Write(WORKSPACE_FILE_NAME, "x");
    fs::current_path(folder);
    // The "./" in front tells which of the places searched gave the file.
    EXPECT_EQ(Workspace_find(folder + "/bin/app/", folder + "/docs"), "./QAV_TESSEL.xml");
}

// A documents folder whose relative name starts with a blank or a tab: the file made there at
// the first start reads back at the next, though the XML parser trims blanks around file names.
TEST_F(WorkspaceEnvironment, AFileMadeUnderAFolderStartingWithABlankReadsBack) {
    // The documents folders below are relative, so they are created inside the temporary folder
    // and removed with it.
    fs::current_path(folder);
    for (const char *documents : {" docs", "\tdocs"}) {
        SCOPED_TRACE(documents);
        setenv("XDG_DOCUMENTS_DIR", documents, 1);
        const std::string path = Workspace_find("", Workspace_documentsFolder());
        ShapesSettings settings;
        std::vector<QosFileEntry> files;
        ASSERT_EQ(Workspace_load(path, settings, files), WorkspaceLoadResult::created);
        // Writing 4 and reading it back shows that both calls reach the file just created. If the
        // leading blank were lost on the way to the parser, the path would name another folder and
        // the load would not answer with read and 4.
        ASSERT_TRUE(Workspace_rewriteDomainId(path, 4));
        EXPECT_EQ(Workspace_load(path, settings, files), WorkspaceLoadResult::read);
        EXPECT_EQ(settings.domainId, 4);
    }
}
