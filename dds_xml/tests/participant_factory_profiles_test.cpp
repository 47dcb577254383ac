// The participant factory's QoS profiles read through this library's parser: the sources and
// their order, URL forms, what a failed load keeps, the default participant QoS a profile marks,
// and the QoS and names the factory hands out of the tree.
//
// Each test runs in a fresh temporary working folder with VORNHOME and VORN_QOS_PROFILES unset,
// on a factory record of its own (the parts profile loading uses: QoS, mutex, parser); tear-down
// puts back the folder and the variables.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_factory.h"
#include "dds_c/participant/participant_factory_profiles.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/xml_configuration_services.h"
#include "platform/osapi/semaphore.h"
#include "platform/tests/log_capture.h"

namespace {

const char *const PROFILE_VARIABLES[] = {"VORNHOME", "VORN_QOS_PROFILES", "VORN_TEST_PROFILE_TEXT"};

// <dds> with one empty QoS library of that name.
std::string library(const std::string &name) {
    return "<dds><qos_library name=\"" + name + "\"/></dds>";
}

class FactoryProfilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name : PROFILE_VARIABLES) {
            const char *value = getenv(name);
            saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        previousDirectory_ = std::filesystem::current_path();
        std::string pattern = "/tmp/vorn-profiles-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        std::filesystem::current_path(directory_);

        const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
        ASSERT_NE(xml, nullptr);
        DDS_DomainParticipantFactoryQos_initialize(&factory_.qos);
        DDS_DomainParticipantQos_initialize(&factory_.default_participant_qos);
        DDS_DomainParticipantQos_get_defaultI(&factory_.default_participant_qos);
        factory_.mutex = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr);
        factory_.xml_parser = xml->parser_new();
        ASSERT_NE(factory_.mutex, nullptr);
        ASSERT_NE(factory_.xml_parser, nullptr);
    }

    void TearDown() override {
        const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
        if (xml != nullptr && factory_.profile_tree != nullptr) {
            xml->parser_free_dom(factory_.xml_parser, factory_.profile_tree);
        }
        if (xml != nullptr && factory_.xml_parser != nullptr) {
            xml->parser_delete(factory_.xml_parser);
        }
        DDS_String_free(factory_.default_library);
        DDS_String_free(factory_.default_profile);
        DDS_String_free(factory_.default_profile_library);
        DDS_DomainParticipantFactoryQos_finalize(&factory_.qos);
        DDS_DomainParticipantQos_finalize(&factory_.default_participant_qos);
        QAVOsapiSemaphore_delete(factory_.mutex);
        if (!previousDirectory_.empty()) {
            std::filesystem::current_path(previousDirectory_);
        }
        if (!directory_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(directory_, ignored);
        }
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) {
                setenv(PROFILE_VARIABLES[i], saved_[i]->c_str(), 1);
            } else {
                unsetenv(PROFILE_VARIABLES[i]);
            }
        }
    }

    // Writes a file below the working folder (folders made as needed); its absolute path.
    std::string write(const std::string &relative, const std::string &content) {
        std::filesystem::path path = directory_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << content;
        return path.string();
    }

    void addUrl(const std::string &url) { append(&factory_.qos.profile.url_profile, url); }
    void addString(const std::string &text) { append(&factory_.qos.profile.string_profile, text); }
    static void append(DDS_StringSeq *sequence, const std::string &text) {
        DDS_Long length = DDS_StringSeq_get_length(sequence);
        ASSERT_TRUE(DDS_StringSeq_ensure_length(sequence, length + 1, length + 1));
        DDS_String_replace(DDS_StringSeq_get_reference(sequence, length), text.c_str());
    }

    // The loaded QoS libraries in document order (empty when nothing is loaded).
    std::vector<std::string> libraries() {
        DDS_StringSeq names = DDS_SEQUENCE_INITIALIZER;
        std::vector<std::string> result;
        EXPECT_EQ(DDS_DomainParticipantFactory_get_qos_profile_libraries(&factory_, &names), DDS_RETCODE_OK);
        for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&names); ++i) {
            result.emplace_back(DDS_StringSeq_get(&names, i));
        }
        DDS_StringSeq_finalize(&names);
        return result;
    }

    DDS_ReturnCode_t reload() { return DDS_DomainParticipantFactory_reload_profiles(&factory_); }
    bool logHas(const std::string &text) const { return log_.text().find(text) != std::string::npos; }
    // The lines of the log that report an error (the local-level lines of allocations and defaults
    // left out).
    std::string errorLines() const {
        std::istringstream lines(log_.text());
        std::string line;
        std::string errors;
        while (std::getline(lines, line)) {
            if (line.find("rror") != std::string::npos || line.find("RROR") != std::string::npos ||
                line.find('!') != std::string::npos) {
                errors += line + "\n";
            }
        }
        return errors;
    }

    DDS_DomainParticipantFactory factory_{};
    LogCapture log_{&QAVLog_g_maskDds};
    std::filesystem::path directory_;

private:
    std::filesystem::path previousDirectory_;
    std::vector<std::optional<std::string>> saved_;
};

using Libraries = std::vector<std::string>;

TEST_F(FactoryProfilesTest, EverySourceIsReadInItsOrderIntoOneTree) {
    write("home/resource/qos_profiles_4.5d/xml/VORN_QOS_PROFILES.xml", library("Resource"));
    write("home/resource/qos_profiles/xml/VORN_QOS_PROFILES.xml", library("Unversioned"));
    setenv("VORNHOME", (directory_ / "home").c_str(), 1);
    std::string first = write("env/first.xml", library("EnvPath"));
    std::string second = write("env/second.xml", library("EnvFile"));
    setenv("VORN_QOS_PROFILES", (first + ";file://" + second).c_str(), 1);
    write("USER_QOS_PROFILES.xml", library("User"));
    write("VORN_QOS_PROFILES.xml", library("Working"));
    addUrl("file://" + write("url.xml", library("Url")));
    addString("<dds><qos_library ");
    addString("name=\"String\"/></dds>");

    ASSERT_EQ(DDS_DomainParticipantFactory_load_profiles(&factory_), DDS_RETCODE_OK) << log_.text();
    // The versioned resource file hides the unversioned one.
    EXPECT_EQ(libraries(), (Libraries{"Resource", "EnvPath", "EnvFile", "Working", "User", "Url", "String"}));

    // Without the versioned file the unversioned one is read; each skip flag drops its source.
    std::filesystem::remove(directory_ / "home/resource/qos_profiles_4.5d/xml/VORN_QOS_PROFILES.xml");
    factory_.qos.profile.skip_env_var = DDS_BOOLEAN_TRUE;
    factory_.qos.profile.skip_current_dir = DDS_BOOLEAN_TRUE;
    ASSERT_EQ(reload(), DDS_RETCODE_OK) << log_.text();
    EXPECT_EQ(libraries(), (Libraries{"Unversioned", "Url", "String"}));
    factory_.qos.profile.skip_resource_dir = DDS_BOOLEAN_TRUE;
    DDS_StringSeq_set_length(&factory_.qos.profile.url_profile, 0);
    DDS_StringSeq_set_length(&factory_.qos.profile.string_profile, 0);
    ASSERT_EQ(reload(), DDS_RETCODE_OK) << log_.text();
    EXPECT_EQ(factory_.profile_tree, nullptr);
    EXPECT_EQ(libraries(), Libraries{});
}

TEST_F(FactoryProfilesTest, NothingToReadLoadsNoTreeAndQueriesReportNotFound) {
    setenv("VORNHOME", (directory_ / "nowhere").c_str(), 1);
    ASSERT_EQ(DDS_DomainParticipantFactory_load_profiles(&factory_), DDS_RETCODE_OK);
    EXPECT_EQ(factory_.profile_tree, nullptr);
    EXPECT_FALSE(logHas("ERROR")) << log_.text();
    EXPECT_EQ(libraries(), Libraries{});

    DDS_StringSeq names = DDS_SEQUENCE_INITIALIZER;
    EXPECT_EQ(DDS_DomainParticipantFactory_get_qos_profiles(&factory_, &names, nullptr), DDS_RETCODE_OK);
    DDS_DataWriterQos qos;
    DDS_DataWriterQos_initialize(&qos);
    EXPECT_EQ(
        DDS_DomainParticipantFactory_get_datawriter_qos_from_profile(&factory_, &qos, "L", "P", "Square"),
        DDS_RETCODE_ERROR);
    EXPECT_TRUE(logHas("ERROR: Profile 'L::P' not found")) << log_.text();
    DDS_DataWriterQos_finalize(&qos);
    DDS_StringSeq_finalize(&names);
}

// One url_profile element and what it loads.
struct UrlCase {
    const char *name;
    std::vector<std::string> present;  // files a.xml, b.xml, ... written, each with its library A, B, ...
    std::string url;
    DDS_ReturnCode_t result;
    Libraries loaded;
    const char *message;  // in the log, or NULL
};

void PrintTo(const UrlCase &c, std::ostream *os) {
    *os << c.name;
}

class FactoryProfilesUrlTest : public FactoryProfilesTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(FactoryProfilesUrlTest, LoadsWhatTheUrlNames) {
    const UrlCase &c = GetParam();
    for (const std::string &file : c.present) {
        std::string name = file.substr(0, file.find('.'));
        name[0] = (char)toupper(name[0]);
        write(file, library(name));
    }
    addUrl(c.url);
    EXPECT_EQ(DDS_DomainParticipantFactory_load_profilesI(&factory_, DDS_BOOLEAN_FALSE), c.result)
        << log_.text();
    if (c.loaded.empty()) {
        EXPECT_EQ(factory_.profile_tree, nullptr);
    } else {
        EXPECT_EQ(libraries(), c.loaded);
    }
    if (c.message != nullptr) {
        EXPECT_TRUE(logHas(c.message)) << log_.text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FactoryProfilesUrlTest,
    ::testing::Values(
        UrlCase{
            "GroupReadsItsFirstFile", {"a.xml", "b.xml"}, "[a.xml|b.xml]", DDS_RETCODE_OK, {"A"}, nullptr},
        UrlCase{"GroupSkipsAMissingFile", {"b.xml"}, "[a.xml|b.xml]", DDS_RETCODE_OK, {"B"}, nullptr},
        UrlCase{"GroupWithoutAnyFile",
                {},
                "[a.xml|b.xml]",
                DDS_RETCODE_ERROR,
                {},
                "ERROR: opening profiles group files '[a.xml|b.xml]'"},
        UrlCase{"GroupWithoutItsBracket",
                {"a.xml"},
                "[a.xml|b.xml",
                DDS_RETCODE_ERROR,
                {},
                "ERROR: malformed URL '[a.xml|b.xml'"},
        // A string never counts as a found file: the group goes on to its first existing file.
        UrlCase{"GroupOfStringThenFiles",
                {"b.xml", "c.xml"},
                "[str://\"<dds><qos_library name=\"S\"/></dds>\"|a.xml|b.xml|c.xml]",
                DDS_RETCODE_OK,
                {"S", "B"},
                nullptr},
        // The text ends at the last quote, so the quoted attribute stays inside it.
        UrlCase{"StringKeepsItsQuotedAttributes",
                {},
                "str://\"<dds><qos_library name=\"Q\"/></dds>\"",
                DDS_RETCODE_OK,
                {"Q"},
                nullptr},
        UrlCase{"StringWithoutClosingQuote",
                {},
                "str://\"<dds/>",
                DDS_RETCODE_ERROR,
                {},
                "ERROR: malformed URL '<dds/>'"},
        UrlCase{"FileSchemeAfterBlanks", {"a.xml"}, "  file://a.xml", DDS_RETCODE_OK, {"A"}, nullptr},
        // A plain path is used as written, blanks included.
        UrlCase{"PlainPathWithBlanks",
                {"a.xml"},
                "  a.xml",
                DDS_RETCODE_ERROR,
                {},
                "ERROR: opening profiles file '  a.xml'"},
        UrlCase{"MissingFile",
                {},
                "file://gone.xml",
                DDS_RETCODE_ERROR,
                {},
                "ERROR: opening profiles file 'gone.xml'"},
        // No other scheme is fetched: the URL is a file name, which does not exist.
        UrlCase{"OtherSchemeIsAFileName",
                {},
                "http://127.0.0.1/a.xml",
                DDS_RETCODE_ERROR,
                {},
                "ERROR: opening profiles file 'http://127.0.0.1/a.xml'"},
        UrlCase{"FileThatDoesNotParse",
                {},
                "str://\"<dds><qos_library></dds>\"",
                DDS_RETCODE_ERROR,
                {},
                "Parse error at line 1: Attribute 'name' is required"}),
    [](const ::testing::TestParamInfo<UrlCase> &info) { return std::string(info.param.name); });

TEST_F(FactoryProfilesTest, OnlyRegularFilesAreRead) {
    // A FIFO would block a reader until a writer comes: it counts as absent, in every source.
    ASSERT_EQ(mkfifo("USER_QOS_PROFILES.xml", 0600), 0);
    ASSERT_EQ(mkfifo("fifo.xml", 0600), 0);
    std::filesystem::create_directory("VORN_QOS_PROFILES.xml");
    EXPECT_EQ(DDS_DomainParticipantFactory_load_profilesI(&factory_, DDS_BOOLEAN_FALSE), DDS_RETCODE_OK);
    EXPECT_EQ(factory_.profile_tree, nullptr);
    addUrl("fifo.xml");
    EXPECT_EQ(reload(), DDS_RETCODE_ERROR);
    EXPECT_TRUE(logHas("ERROR: opening profiles file 'fifo.xml'")) << log_.text();
}

// An entry of url_profile that cannot be read is one line that says why, at every load that meets
// it (no chain of the loaders' lines after it), and without waiting on a FIFO.
TEST_F(FactoryProfilesTest, AnUnreadableUrlEntryIsOneLineWithWhy) {
    ASSERT_EQ(mkfifo("fifo.xml", 0600), 0);
    std::filesystem::create_directory("folder.xml");
    write("huge.xml", "<dds>");
    std::filesystem::resize_file("huge.xml", 64 * 1024 * 1024 + 1);
    const std::string opening =
        "DDS_DomainParticipantFactory_load_profiles_from_url_groupI:ERROR: opening "
        "profiles file '";
    struct Case {
        const char *url;
        std::string line;
    } cases[] = {
        {"gone.xml", opening + "gone.xml': not read because it does not exist\n"},
        {"file://fifo.xml",
         opening + "fifo.xml': not read because it is not a regular file (a FIFO, a device or a socket)\n"},
        {"folder.xml", opening + "folder.xml': not read because it is a folder, not a file\n"},
        {"huge.xml",
         "QAVXMLParser_parseFromFile:Parse error in file 'huge.xml': not read because it holds more "
         "than 67108864 octets (64 MiB)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        DDS_StringSeq_set_length(&factory_.qos.profile.url_profile, 0);
        addUrl(c.url);
        for (int call = 0; call < 2; ++call) {
            log_.clear();
            EXPECT_EQ(reload(), DDS_RETCODE_ERROR);
            EXPECT_EQ(errorLines(), c.line);
        }
    }
}

TEST_F(FactoryProfilesTest, AMissingFileOrABrokenDocumentKeepsTheTreeLoadedBefore) {
    write("USER_QOS_PROFILES.xml", library("Before"));
    ASSERT_EQ(DDS_DomainParticipantFactory_load_profiles(&factory_), DDS_RETCODE_OK);
    QAVXMLObject *before = factory_.profile_tree;
    ASSERT_NE(before, nullptr);

    // The environment names a file that does not exist: the working folder's file is not read.
    setenv("VORN_QOS_PROFILES", "missing.xml", 1);
    log_.clear();
    EXPECT_EQ(reload(), DDS_RETCODE_ERROR);
    EXPECT_TRUE(
        logHas("DDS_DomainParticipantFactory_load_profiles_from_env_varI:ERROR: VORN_QOS_PROFILES "
               "entry 1 names a file that does not exist"))
        << log_.text();
    EXPECT_EQ(factory_.profile_tree, before);
    EXPECT_EQ(libraries(), Libraries{"Before"});

    // A working-folder file that stops parsing, and the first of the two stops the second.
    unsetenv("VORN_QOS_PROFILES");
    write("VORN_QOS_PROFILES.xml", "<dds><qos_library name=\"Broken\">");
    write("USER_QOS_PROFILES.xml", library("After"));
    log_.clear();
    EXPECT_EQ(reload(), DDS_RETCODE_ERROR);
    // One line: which file, where and why.
    EXPECT_EQ(errorLines(),
              "QAVXMLParser_parseFromFile:Parse error in file 'VORN_QOS_PROFILES.xml' at line 1: "
              "no element found\n");
    EXPECT_EQ(libraries(), Libraries{"Before"});

    // Mended, the reload replaces the tree.
    write("VORN_QOS_PROFILES.xml", library("Mended"));
    EXPECT_EQ(reload(), DDS_RETCODE_OK) << log_.text();
    EXPECT_EQ(libraries(), (Libraries{"Mended", "After"}));
}

// Every call that wants profiles loads them while a file is broken: its fault is told in full once
// per change of the file, and each call it fails after that says so in one short line; an explicit
// load tells it in full again.
TEST_F(FactoryProfilesTest, ABrokenFileIsToldOncePerChange) {
    write("USER_QOS_PROFILES.xml",
          "<dds>\n<qos_library name=\"Broken\">\n<qos_profile name=\"P\">\n"
          "<participant_qos x=\"1\"/></qos_profile></qos_library></dds>");
    const std::string told =
        "QAVXMLParser_onStartTag:Parse error in file 'USER_QOS_PROFILES.xml' at line 4: "
        "Unexpected attribute 'x'\n";
    const std::string again =
        "DDS_DomainParticipantFactory_get_qos_profile_libraries:ERROR: profiles not "
        "loaded: the profile file 'USER_QOS_PROFILES.xml' is not valid, see above\n";
    DDS_StringSeq names = DDS_SEQUENCE_INITIALIZER;
    EXPECT_EQ(DDS_DomainParticipantFactory_get_qos_profile_libraries(&factory_, &names), DDS_RETCODE_ERROR);
    EXPECT_EQ(errorLines(), told);
    log_.clear();
    EXPECT_EQ(DDS_DomainParticipantFactory_get_qos_profile_libraries(&factory_, &names), DDS_RETCODE_ERROR);
    EXPECT_EQ(errorLines(), again);
    log_.clear();
    EXPECT_EQ(DDS_DomainParticipantFactory_load_profiles(&factory_), DDS_RETCODE_ERROR);
    EXPECT_EQ(errorLines(), told);
    // Changed and still broken: told again; mended: loaded.
    write("USER_QOS_PROFILES.xml", "<dds><qos_library name=\"Broken again\">");
    log_.clear();
    EXPECT_EQ(DDS_DomainParticipantFactory_get_qos_profile_libraries(&factory_, &names), DDS_RETCODE_ERROR);
    EXPECT_EQ(errorLines(),
              "QAVXMLParser_parseFromFile:Parse error in file 'USER_QOS_PROFILES.xml' at line 1: "
              "no element found\n");
    write("USER_QOS_PROFILES.xml", library("Mended"));
    EXPECT_EQ(libraries(), Libraries{"Mended"});
    DDS_StringSeq_finalize(&names);
}

// A reload, or an unload and a load, reads every source again: a file fixed in place (the same
// size and modification time as when it failed) or a variable set since is taken at once. A file
// whose failure came from the environment is read again even by the calls that want profiles on
// the way to something else, since the variable may have been set since.
TEST_F(FactoryProfilesTest, AReloadReadsEverySourceAgain) {
    const auto writeKeepingTime = [this](const std::string &name, const std::string &content) {
        const std::string path = (directory_ / name).string();
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        write(name, content);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    // Broken and mended in place, the same size, the same time.
    const std::string mended = library("Fixed");
    std::string broken = mended;
    broken.replace(broken.find("/>"), 2, "> ");
    ASSERT_EQ(broken.size(), mended.size());
    write("USER_QOS_PROFILES.xml", broken);
    EXPECT_EQ(DDS_DomainParticipantFactory_load_profiles(&factory_), DDS_RETCODE_ERROR);
    writeKeepingTime("USER_QOS_PROFILES.xml", mended);
    EXPECT_EQ(reload(), DDS_RETCODE_OK) << log_.text();
    EXPECT_EQ(libraries(), Libraries{"Fixed"});

    writeKeepingTime("USER_QOS_PROFILES.xml", broken);
    EXPECT_EQ(reload(), DDS_RETCODE_ERROR);
    EXPECT_EQ(DDS_DomainParticipantFactory_unload_profiles(&factory_), DDS_RETCODE_OK);
    writeKeepingTime("USER_QOS_PROFILES.xml", mended);
    EXPECT_EQ(DDS_DomainParticipantFactory_load_profiles(&factory_), DDS_RETCODE_OK) << log_.text();
    EXPECT_EQ(libraries(), Libraries{"Fixed"});

    // A $(NAME) that fails, then the variable set: a reload, an unload and a load, or just the next
    // call that wants profiles.
    write("USER_QOS_PROFILES.xml",
          "<dds><qos_library name=\"L\"><qos_profile name=\"P\"><participant_qos><property><value><element>"
          "<name>n</name><value>$(VORN_TEST_PROFILE_TEXT)</value></element></value></property>"
          "</participant_qos></qos_profile></qos_library></dds>");
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        setenv("VORN_TEST_PROFILE_TEXT", std::string(2048, 'v').c_str(), 1);
        log_.clear();
        EXPECT_EQ(reload(), DDS_RETCODE_ERROR);
        EXPECT_EQ(errorLines(),
                  "QAVXMLParser_onEndTag:Parse error in file 'USER_QOS_PROFILES.xml' at line 1: "
                  "$(VORN_TEST_PROFILE_TEXT): the expanded text would pass 2047 characters\n");
        setenv("VORN_TEST_PROFILE_TEXT", "short", 1);
        if (way == 0) {
            EXPECT_EQ(reload(), DDS_RETCODE_OK) << log_.text();
        } else if (way == 1) {
            EXPECT_EQ(DDS_DomainParticipantFactory_unload_profiles(&factory_), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_load_profiles(&factory_), DDS_RETCODE_OK) << log_.text();
        }
        EXPECT_EQ(libraries(), Libraries{"L"}) << log_.text();
    }
}

// An entry of VORN_QOS_PROFILES that names no readable file fails every load (the working folder's
// file is not read either) with one line that says it is the variable's, which entry, and why;
// told once while the fault stays as it is, not at every call that wants profiles.
TEST_F(FactoryProfilesTest, AnUnreadableEntryOfTheVariableIsToldOnceWithWhy) {
    write("a.xml", library("A"));
    write("USER_QOS_PROFILES.xml", library("User"));
    std::filesystem::create_directory("folder.xml");
    struct Case {
        const char *value;
        const char *line;  // after "ERROR: VORN_QOS_PROFILES "
    } cases[] = {
        {"a.xml;gone.xml",
         "entry 2 names a file that does not exist: no participant can be created until "
         "VORN_QOS_PROFILES is corrected: 'gone.xml'"},
        {"a.xml;;a.xml", "entry 2 is empty (two ';' side by side)"},
        {"a.xml;;", "entry 2 is empty (two ';' side by side)"},
        {"a.xml; a.xml", "entry 2 names no file: blanks around a path are part of the file name"},
        {"a.xml ", "entry 1 names no file: blanks around a path are part of the file name"},
        {"file://folder.xml",
         "entry 1 names a folder, not a file: no participant can be created until "
         "VORN_QOS_PROFILES is corrected: 'file://folder.xml'"},
    };
    DDS_StringSeq names = DDS_SEQUENCE_INITIALIZER;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        setenv("VORN_QOS_PROFILES", c.value, 1);
        log_.clear();
        EXPECT_EQ(DDS_DomainParticipantFactory_get_qos_profile_libraries(&factory_, &names),
                  DDS_RETCODE_ERROR);
        EXPECT_TRUE(logHas(std::string("DDS_DomainParticipantFactory_load_profiles_from_env_varI:ERROR: "
                                       "VORN_QOS_PROFILES ") +
                           c.line))
            << log_.text();
        EXPECT_EQ(factory_.profile_tree, nullptr);
        // Told once; each call it fails after that says so in short.
        const std::string entry = std::string(c.line).substr(0, std::string(c.line).find(' ', 6));
        for (int call = 0; call < 2; ++call) {
            log_.clear();
            EXPECT_EQ(DDS_DomainParticipantFactory_get_qos_profile_libraries(&factory_, &names),
                      DDS_RETCODE_ERROR);
            EXPECT_EQ(errorLines(),
                      "DDS_DomainParticipantFactory_get_qos_profile_libraries:ERROR: profiles not "
                      "loaded: VORN_QOS_PROFILES " +
                          entry + ", see above\n");
        }
    }
    // One ';' at the start or at the end separates nothing: both are read alike.
    for (const char *value : {";a.xml", "a.xml;", ";a.xml;"}) {
        SCOPED_TRACE(value);
        setenv("VORN_QOS_PROFILES", value, 1);
        EXPECT_EQ(reload(), DDS_RETCODE_OK) << log_.text();
        EXPECT_EQ(libraries(), (Libraries{"A", "User"}));
    }
    // Mended, it loads; the same fault again later is told again.
    setenv("VORN_QOS_PROFILES", "file://a.xml", 1);
    EXPECT_EQ(libraries(), (Libraries{"A", "User"}));
    setenv("VORN_QOS_PROFILES", "file://folder.xml", 1);
    log_.clear();
    EXPECT_EQ(reload(), DDS_RETCODE_ERROR);
    EXPECT_TRUE(logHas("VORN_QOS_PROFILES entry 1 names a folder, not a file")) << log_.text();
    DDS_StringSeq_finalize(&names);
}

// A participant creation that a fault told before fails says so in short, at each call (the
// process's factory is made for the globals creation needs).
TEST_F(FactoryProfilesTest, EachParticipantCreationThatAToldFaultFailsSaysSo) {
    ASSERT_NE(DDS_DomainParticipantFactory_get_instance(), nullptr);
    write("a.xml", library("A"));
    setenv("VORN_QOS_PROFILES", "a.xml;gone.xml", 1);
    EXPECT_EQ(reload(), DDS_RETCODE_ERROR);
    EXPECT_TRUE(logHas("ERROR: VORN_QOS_PROFILES entry 2 names a file that does not exist")) << log_.text();
    // The creation's lines go through the process's logger (its activity at their head), to the
    // console: they are read there.
    for (int call = 0; call < 2; ++call) {
        log_.clear();
        ::testing::internal::CaptureStdout();
        DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_create_participant(
            &factory_, 0, &DDS_PARTICIPANT_QOS_DEFAULT_RECORD, nullptr, DDS_STATUS_MASK_NONE);
        const std::string printed = log_.text() + ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(participant, nullptr);
        std::istringstream lines(printed);
        std::string errors;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("ERROR") != std::string::npos || line.find('!') != std::string::npos) {
                errors += line + "\n";
            }
        }
        EXPECT_EQ(errors,
                  "[CREATE Participant]DDS_DomainParticipantFactory_create_participant_disabledI:ERROR: "
                  "participant not created: VORN_QOS_PROFILES entry 2, see above\n")
            << printed;
    }
}

// A $(NAME) in a profile file that cannot be expanded is told on one line, the XML reader's, which
// names the file, the line, the variable and why: no loader nor caller adds a line of its own, and
// the next loads of the same file say nothing.
TEST_F(FactoryProfilesTest, AnExpansionThatFailsIsOneLine) {
    QAVLogModuleMask *const xmlMask = &QAVLog_g_maskXml;
    log_.preserveMask(xmlMask);
    QAVLog_setMask(xmlMask, 0xffffffff, QAVLog_LEVEL_ERROR);
    setenv("VORN_TEST_PROFILE_TEXT", std::string(2048, 'v').c_str(), 1);
    write("USER_QOS_PROFILES.xml",
          "<dds><qos_library name=\"L\"><qos_profile name=\"P\"><participant_qos><property><value><element>"
          "<name>n</name><value>$(VORN_TEST_PROFILE_TEXT)</value></element></value></property>"
          "</participant_qos></qos_profile></qos_library></dds>");
    DDS_StringSeq names = DDS_SEQUENCE_INITIALIZER;
    EXPECT_EQ(DDS_DomainParticipantFactory_get_qos_profile_libraries(&factory_, &names), DDS_RETCODE_ERROR);
    EXPECT_EQ(errorLines(),
              "QAVXMLParser_onEndTag:Parse error in file 'USER_QOS_PROFILES.xml' at line 1: "
              "$(VORN_TEST_PROFILE_TEXT): the expanded text would pass 2047 characters\n");
    // The environment may change while the file stays as it is: each load reads it again, and
    // tells the same one line.
    log_.clear();
    EXPECT_EQ(DDS_DomainParticipantFactory_get_qos_profile_libraries(&factory_, &names), DDS_RETCODE_ERROR);
    EXPECT_EQ(errorLines(),
              "QAVXMLParser_onEndTag:Parse error in file 'USER_QOS_PROFILES.xml' at line 1: "
              "$(VORN_TEST_PROFILE_TEXT): the expanded text would pass 2047 characters\n");
    // 2047 characters expand.
    setenv("VORN_TEST_PROFILE_TEXT", std::string(2047, 'v').c_str(), 1);
    write("USER_QOS_PROFILES.xml",
          "<dds><qos_library name=\"M\"><qos_profile name=\"P\"><participant_qos><property><value><element>"
          "<name>n</name><value>$(VORN_TEST_PROFILE_TEXT)</value></element></value></property>"
          "</participant_qos></qos_profile></qos_library></dds>");
    EXPECT_EQ(reload(), DDS_RETCODE_OK) << log_.text();
    EXPECT_EQ(libraries(), Libraries{"M"});
    DDS_StringSeq_finalize(&names);
}

TEST_F(FactoryProfilesTest, AFirstLoadThatFailsLeavesNoTreeAndIsTriedAgain) {
    setenv("VORN_QOS_PROFILES", "missing.xml", 1);
    write("USER_QOS_PROFILES.xml", library("User"));
    EXPECT_EQ(DDS_DomainParticipantFactory_load_profiles(&factory_), DDS_RETCODE_ERROR);
    EXPECT_EQ(factory_.profile_tree, nullptr);
    write("missing.xml", library("Env"));
    EXPECT_EQ(libraries(), (Libraries{"Env", "User"}));
}

TEST_F(FactoryProfilesTest, LoadingReadsOnceAndReloadingReadsAgain) {
    write("USER_QOS_PROFILES.xml", library("First"));
    ASSERT_EQ(DDS_DomainParticipantFactory_load_profiles(&factory_), DDS_RETCODE_OK);
    write("USER_QOS_PROFILES.xml", library("Second"));
    ASSERT_EQ(DDS_DomainParticipantFactory_load_profiles(&factory_), DDS_RETCODE_OK);
    EXPECT_EQ(libraries(), Libraries{"First"});
    ASSERT_EQ(reload(), DDS_RETCODE_OK);
    EXPECT_EQ(libraries(), Libraries{"Second"});
    ASSERT_EQ(DDS_DomainParticipantFactory_unload_profiles(&factory_), DDS_RETCODE_OK);
    EXPECT_EQ(factory_.profile_tree, nullptr);
    write("USER_QOS_PROFILES.xml", library("Third"));
    EXPECT_EQ(libraries(), Libraries{"Third"});
}

// A profile with the participant's autoenable set as given, marked is_default_qos or not.
std::string participantProfile(const char *autoenable, bool isDefault) {
    return std::string("<dds><qos_library name=\"L\"><qos_profile name=\"P\"") +
           (isDefault ? " is_default_qos=\"true\"" : "") +
           "><participant_qos><entity_factory><autoenable_created_entities>" + autoenable +
           "</autoenable_created_entities></entity_factory></participant_qos></qos_profile>"
           "<qos_profile name=\"Empty\" is_default_qos=\"false\"/></qos_library></dds>";
}

bool defaultAutoenable(DDS_DomainParticipantFactory *factory) {
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    EXPECT_EQ(DDS_DomainParticipantFactory_get_default_participant_qos(factory, &qos), DDS_RETCODE_OK);
    bool autoenable = qos.entity_factory.autoenable_created_entities;
    DDS_DomainParticipantQos_finalize(&qos);
    return autoenable;
}

TEST_F(FactoryProfilesTest, TheDefaultQosProfileGivesTheDefaultParticipantQos) {
    ASSERT_TRUE(factory_.default_participant_qos.entity_factory.autoenable_created_entities);
    write("USER_QOS_PROFILES.xml", participantProfile("false", true));
    EXPECT_FALSE(defaultAutoenable(&factory_));  // the read loads the profiles first

    // A reload that finds no marked profile leaves the default as it was.
    write("USER_QOS_PROFILES.xml", participantProfile("true", false));
    ASSERT_EQ(reload(), DDS_RETCODE_OK);
    EXPECT_FALSE(defaultAutoenable(&factory_));

    // A marked profile without participant QoS (nor a base that has one) changes nothing either.
    write("USER_QOS_PROFILES.xml",
          "<dds><qos_library name=\"L\"><qos_profile name=\"Empty\" "
          "is_default_qos=\"true\"/></qos_library></dds>");
    ASSERT_EQ(reload(), DDS_RETCODE_OK);
    EXPECT_FALSE(defaultAutoenable(&factory_));
}

const char WRITER_PROFILES[] =
    "<dds><qos_library name=\"L\">"
    "<qos_profile name=\"Base\"><datawriter_qos topic_filter=\"Tri*\"><history><depth>3</depth></history>"
    "</datawriter_qos></qos_profile>"
    "<qos_profile name=\"P\" base_name=\"Base\">"
    "<datawriter_qos topic_filter=\"Circ*\"><history><depth>6</depth></history></datawriter_qos>"
    "<datawriter_qos topic_filter=\"Square\"><history><depth>5</depth></history></datawriter_qos>"
    "<writer_qos><history><depth>7</depth></history></writer_qos>"
    "</qos_profile>"
    "<writer_qos name=\"W\" topic_filter=\"Circle\"><history><depth>9</depth></history></writer_qos>"
    "<topic_qos name=\"T\"/>"
    "</qos_library></dds>";

TEST_F(FactoryProfilesTest, TheTopicNameChoosesTheWriterQosOfAProfile) {
    write("USER_QOS_PROFILES.xml", WRITER_PROFILES);
    struct {
        const char *profile;
        const char *topic;
        DDS_Long depth;
    } cases[] = {
        {"P", "Square", 5},
        {"P", "Circle", 6},
        {"P", nullptr, 7},
        // No element of P fits, but the profile has one without a filter.
        {"P", "Triangle", 7},
        // A writer element named directly is taken whatever the topic.
        {"W", "Square", 9},
        // An element of another kind gives the built-in default.
        {"T", "Square", 1},
        // No element of Base fits and it has no base: the built-in default.
        {"Base", "Square", 1},
        {"Base", "Triangle", 3},
    };
    for (const auto &c : cases) {
        DDS_DataWriterQos qos;
        DDS_DataWriterQos_initialize(&qos);
        EXPECT_EQ(DDS_DomainParticipantFactory_get_datawriter_qos_from_profile(&factory_, &qos, "L",
                                                                               c.profile, c.topic),
                  DDS_RETCODE_OK)
            << c.profile << log_.text();
        EXPECT_EQ(qos.history.depth, c.depth)
            << c.profile << " " << (c.topic != nullptr ? c.topic : "(none)");
        DDS_DataWriterQos_finalize(&qos);
    }
    // The participant QoS of a topic_qos element is the built-in default.
    DDS_DomainParticipantQos participantQos = DDS_DomainParticipantQos_INITIALIZER;
    EXPECT_EQ(
        DDS_DomainParticipantFactory_get_participant_qos_from_profile(&factory_, &participantQos, "L", "T"),
        DDS_RETCODE_OK);
    EXPECT_TRUE(participantQos.entity_factory.autoenable_created_entities);
    DDS_DomainParticipantQos_finalize(&participantQos);
}

TEST_F(FactoryProfilesTest, DefaultNamesChooseTheLibraryAndProfile) {
    write("USER_QOS_PROFILES.xml", WRITER_PROFILES);
    DDS_DataWriterQos qos;
    DDS_DataWriterQos_initialize(&qos);
    EXPECT_EQ(
        DDS_DomainParticipantFactory_get_datawriter_qos_from_profile(&factory_, &qos, nullptr, "P", "Square"),
        DDS_RETCODE_ERROR);
    EXPECT_TRUE(logHas("ERROR: library not found")) << log_.text();
    EXPECT_EQ(
        DDS_DomainParticipantFactory_get_datawriter_qos_from_profile(&factory_, &qos, "L", nullptr, "Square"),
        DDS_RETCODE_ERROR);
    EXPECT_TRUE(logHas("ERROR: profile not found")) << log_.text();

    // A type library or a missing one is no QoS library: the default stays.
    ASSERT_EQ(DDS_DomainParticipantFactory_set_default_library(&factory_, "L"), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_set_default_library(&factory_, "M"), DDS_RETCODE_ERROR);
    EXPECT_TRUE(logHas("ERROR: Profile library 'M' not found")) << log_.text();
    EXPECT_STREQ(DDS_DomainParticipantFactory_get_default_library(&factory_), "L");
    EXPECT_EQ(
        DDS_DomainParticipantFactory_get_datawriter_qos_from_profile(&factory_, &qos, nullptr, "P", "Square"),
        DDS_RETCODE_OK);
    EXPECT_EQ(qos.history.depth, 5);

    // The profile list of NULL is the default profile's library, not the default library.
    DDS_StringSeq names = DDS_SEQUENCE_INITIALIZER;
    EXPECT_EQ(DDS_DomainParticipantFactory_get_qos_profiles(&factory_, &names, nullptr), DDS_RETCODE_ERROR);
    EXPECT_TRUE(logHas("ERROR: Profile library 'NULL(default)' not found")) << log_.text();
    ASSERT_EQ(DDS_DomainParticipantFactory_get_qos_profiles(&factory_, &names, "L"), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_StringSeq_get_length(&names), 2);
    EXPECT_STREQ(DDS_StringSeq_get(&names, 0), "Base");
    EXPECT_STREQ(DDS_StringSeq_get(&names, 1), "P");

    // Without a profile name the default profile's library is used, whatever library is given.
    ASSERT_EQ(DDS_DomainParticipantFactory_set_default_profile(&factory_, nullptr, "Base"), DDS_RETCODE_OK);
    EXPECT_STREQ(DDS_DomainParticipantFactory_get_default_profile_library(&factory_), "L");
    EXPECT_EQ(DDS_DomainParticipantFactory_get_datawriter_qos_from_profile(&factory_, &qos, "Elsewhere",
                                                                           nullptr, "Triangle"),
              DDS_RETCODE_OK);
    EXPECT_EQ(qos.history.depth, 3);

    // A reload that drops the library keeps the names, which then name nothing.
    write("USER_QOS_PROFILES.xml", library("Other"));
    ASSERT_EQ(reload(), DDS_RETCODE_OK);
    log_.clear();
    qos.history.depth = 42;
    EXPECT_EQ(DDS_DomainParticipantFactory_get_datawriter_qos_from_profile(&factory_, &qos, nullptr, nullptr,
                                                                           "Square"),
              DDS_RETCODE_ERROR);
    EXPECT_TRUE(logHas("ERROR: Profile 'L::Base' not found")) << log_.text();
    EXPECT_EQ(qos.history.depth, 42);
    DDS_StringSeq_finalize(&names);
    DDS_DataWriterQos_finalize(&qos);
}

// A participant record of the fixture's factory with the stored defaults the tests read.
struct ProfileParticipant {
    explicit ProfileParticipant(DDS_DomainParticipantFactory *factory) : record(new DDS_DomainParticipant{}) {
        record->factory = factory;
        DDS_DataWriterQos_initialize(&record->default_datawriter_qos);
        DDS_DataWriterQos_get_defaultI(&record->default_datawriter_qos);
        DDS_DataReaderQos_initialize(&record->default_datareader_qos);
        DDS_DataReaderQos_get_defaultI(&record->default_datareader_qos);
    }
    ~ProfileParticipant() {
        DDS_DataWriterQos_finalize(&record->default_datawriter_qos);
        DDS_DataReaderQos_finalize(&record->default_datareader_qos);
        for (char **name :
             {&record->default_library, &record->default_profile_library, &record->default_profile,
              &record->topic_profile_library, &record->topic_profile, &record->writer_profile_library,
              &record->writer_profile, &record->reader_profile_library, &record->reader_profile}) {
            DDS_String_free(*name);
        }
        delete record;
    }
    // The history depth of the participant's default writer QoS for the topic (NULL: none).
    DDS_Long writerDepth(const char *topic) {
        DDS_DataWriterQos qos;
        DDS_DataWriterQos_initialize(&qos);
        EXPECT_EQ(DDS_DomainParticipant_get_default_datawriter_qos_w_topic_name(record, &qos, topic),
                  DDS_RETCODE_OK);
        DDS_Long depth = qos.history.depth;
        DDS_DataWriterQos_finalize(&qos);
        return depth;
    }
    DDS_DomainParticipant *record;
};

TEST_F(FactoryProfilesTest, AParticipantsDefaultWriterQosBoundToAProfileFollowsTheTopicName) {
    write("USER_QOS_PROFILES.xml", WRITER_PROFILES);
    ProfileParticipant participant(&factory_);
    DDS_DomainParticipant *p = participant.record;

    // Neither the participant nor the factory has a default profile: nothing is bound.
    EXPECT_EQ(DDS_DomainParticipant_set_default_datawriter_qos_with_profile(p, nullptr, nullptr),
              DDS_RETCODE_ERROR);
    EXPECT_TRUE(logHas("ERROR: profile not found")) << log_.text();
    EXPECT_EQ(p->writer_profile_set, 0);
    EXPECT_EQ(participant.writerDepth("Square"), 1);

    // The participant's default profile, in the factory's default library, binds the writer QoS.
    ASSERT_EQ(DDS_DomainParticipantFactory_set_default_library(&factory_, "L"), DDS_RETCODE_OK);
    EXPECT_STREQ(DDS_DomainParticipant_get_default_library(p), "L");
    ASSERT_EQ(DDS_DomainParticipant_set_default_profile(p, nullptr, "P"), DDS_RETCODE_OK);
    EXPECT_STREQ(DDS_DomainParticipant_get_default_profile_library(p), "L");
    ASSERT_EQ(DDS_DomainParticipant_set_default_datawriter_qos_with_profile(p, nullptr, nullptr),
              DDS_RETCODE_OK)
        << log_.text();
    EXPECT_EQ(participant.writerDepth("Square"), 5);
    EXPECT_EQ(participant.writerDepth("Circle"), 6);
    EXPECT_EQ(participant.writerDepth(nullptr), 7);

    // A library of its own takes precedence over the factory's; NULL gives the factory's back.
    EXPECT_EQ(DDS_DomainParticipant_set_default_library(p, "Nowhere"), DDS_RETCODE_ERROR);
    EXPECT_TRUE(logHas("ERROR: Profile library 'Nowhere' not found")) << log_.text();
    EXPECT_EQ(DDS_DomainParticipant_set_default_library(p, nullptr), DDS_RETCODE_OK);
    EXPECT_STREQ(DDS_DomainParticipant_get_default_library(p), "L");

    // The sentinel restores the built-in default and ends the binding.
    ASSERT_EQ(DDS_DomainParticipant_set_default_datawriter_qos(p, DDS_DATAWRITER_QOS_DEFAULT),
              DDS_RETCODE_OK);
    EXPECT_EQ(p->writer_profile_set, 0);
    EXPECT_EQ(participant.writerDepth("Square"), 1);
}

// A new publisher (subscriber) is handed the participant's data writer (data reader) binding as
// copies it owns; what its slots held before is given back, and no binding gives no names.
TEST_F(FactoryProfilesTest, TheWriterAndReaderBindingsAreHandedOverAsCopies) {
    write("USER_QOS_PROFILES.xml", WRITER_PROFILES);
    ASSERT_EQ(reload(), DDS_RETCODE_OK);
    ProfileParticipant participant(&factory_);
    DDS_DomainParticipant *p = participant.record;
    struct Kind {
        const char *name;
        DDS_ReturnCode_t (*bind)(DDS_DomainParticipant *, const char *, const char *);
        DDS_ReturnCode_t (*unbind)(DDS_DomainParticipant *);
        DDS_ReturnCode_t (*handOver)(DDS_DomainParticipant *, DDS_Boolean *, char **, char **);
    };
    const Kind kinds[] = {
        {"writer", DDS_DomainParticipant_set_default_datawriter_qos_with_profile,
         [](DDS_DomainParticipant *self) {
             return DDS_DomainParticipant_set_default_datawriter_qos(self, DDS_DATAWRITER_QOS_DEFAULT);
         },
         DDS_DomainParticipant_get_default_datawriter_qos_profile_infoI},
        {"reader", DDS_DomainParticipant_set_default_datareader_qos_with_profile,
         [](DDS_DomainParticipant *self) {
             return DDS_DomainParticipant_set_default_datareader_qos(self, DDS_DATAREADER_QOS_DEFAULT);
         },
         DDS_DomainParticipant_get_default_datareader_qos_profile_infoI},
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        DDS_Boolean useProfile = DDS_BOOLEAN_TRUE;
        char *library = DDS_String_dup("stale library");
        char *profile = DDS_String_dup("stale profile");
        ASSERT_EQ(kind.handOver(p, &useProfile, &library, &profile), DDS_RETCODE_OK);
        EXPECT_FALSE(useProfile);
        EXPECT_EQ(library, nullptr);
        EXPECT_EQ(profile, nullptr);

        ASSERT_EQ(kind.bind(p, "L", "P"), DDS_RETCODE_OK) << log_.text();
        ASSERT_EQ(kind.handOver(p, &useProfile, &library, &profile), DDS_RETCODE_OK);
        EXPECT_TRUE(useProfile);
        EXPECT_STREQ(library, "L");
        EXPECT_STREQ(profile, "P");
        // A second hand-over into the same slots gives the first copies back (the leak checker
        // reports them otherwise).
        ASSERT_EQ(kind.handOver(p, &useProfile, &library, &profile), DDS_RETCODE_OK);
        EXPECT_STREQ(library, "L");

        ASSERT_EQ(kind.unbind(p), DDS_RETCODE_OK);
        ASSERT_EQ(kind.handOver(p, &useProfile, &library, &profile), DDS_RETCODE_OK);
        EXPECT_FALSE(useProfile);
        EXPECT_EQ(library, nullptr);
        EXPECT_EQ(profile, nullptr);
        EXPECT_EQ(kind.handOver(p, nullptr, &library, &profile), DDS_RETCODE_BAD_PARAMETER);
        EXPECT_EQ(kind.handOver(nullptr, &useProfile, &library, &profile), DDS_RETCODE_BAD_PARAMETER);
    }
}

}  // namespace
