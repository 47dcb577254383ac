/*
 * Checks the start-up option processing without a window system, by giving it a workspace search
 * and load made here and comparing the settings, the usage request and the recorded service calls
 * with those expected. Process is the path the option tests share: it builds argv, runs the
 * processing once and hands everything back in an Outcome. The load sets values that differ from
 * the defaults 0 and 50, so a result shows whether the default, the file or an option had the last
 * word. The final tests call the usage text and the verbosity mask directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup/command_line.h"

using namespace qav::tessel;

namespace {

// Runs the processing over "qav_tessel" and args, with a workspace file that sets domain 3
// and a subscribe period of 80 ms.
struct Outcome {
    ShapesSettings settings;
    std::optional<UsageRequest> usage;
    // One "path|folder" entry per load, so an empty list proves the file was not read and a second
    // entry would show it read twice.
    std::vector<std::string> loadedPaths;
    // Stays -1 when no load happens, which keeps that case apart from a load at level 0.
    int32_t verbosityWhenLoaded = -1;
    int searches = 0;
};

// Takes args by value because the program name is inserted at the front; the caller's first
// argument thus becomes argv[1], which is what the expected usage indexes count from.
Outcome Process(std::vector<std::string> args) {
    Outcome run;
    args.insert(args.begin(), "qav_tessel");
    std::vector<const char *> argv;
    for (const std::string &arg : args) {
        // The pointers lead into the strings of args, so the insertion has to come before this
        // loop and args must not change until the processing has returned.
        argv.push_back(arg.c_str());
    }
    // The two functions follow the member order of CommandLineServices: search first, load second.
    // Both write to run by reference, which is sound because services is used only while run is
    // alive.
    CommandLineServices services{
        [&run] {
            ++run.searches;
            return std::string("/docs/QAV_TESSEL.xml");
        },
        [&run](ShapesSettings &settings) {
            // Path and folder must already be in the settings at this point; they are recorded
            // before the load changes anything.
            run.loadedPaths.push_back(settings.workspaceFile + "|" + settings.workspaceFolder);
            run.verbosityWhenLoaded = settings.verbosity;
            settings.domainId = 3;
            settings.subInterval = 80;
        }};
    // No null pointer follows the last argument in argv, so argc alone bounds the reading.
    run.usage = CommandLine_process(static_cast<int>(argv.size()), argv.data(), run.settings, services);
    return run;
}

}  // namespace

TEST(AppCommandLine, OptionsOverrideTheWorkspaceFileByShortestPrefixInTableOrder) {
    struct Case {
        std::vector<std::string> args;
        // verbosity: without the option the usage's default, 0 (the middleware prints nothing).
        int32_t domainId, pubInterval, subInterval, posX, posY, verbosity;
        bool configure;
        int32_t compact, noStatus;
    };
    // Every row states the whole result, so an option that disturbs another setting is caught too.
    // With "-d 5" the domain goes from 0 to the file's 3 and then to 5, while the subscribe period
    // keeps the file's 80. A value without digits counts as 0 and still replaces the 3, a too
    // large one stops at INT32_MAX, and of a repeated option the last one holds.
    const Case cases[] = {
        {{}, 3, 50, 80, -1, -1, 0, false, 0, 0},
        {{"-domainId", "7", "-pubInterval", "200"}, 7, 200, 80, -1, -1, 0, false, 0, 0},
        {{"-d", "5"}, 5, 50, 80, -1, -1, 0, false, 0, 0},
        {{"-p", "10"}, 3, 10, 80, -1, -1, 0, false, 0, 0},  // -p is the publish period, not -posX
        {{"-po", "10", "-posy", "20"}, 3, 50, 80, 10, 20, 0, false, 0, 0},
        {{"-c"}, 3, 50, 80, -1, -1, 0, true, 0, 0},  // -configure is tested before -compact
        {{"-co"}, 3, 50, 80, -1, -1, 0, true, 0, 0},
        {{"-com", "-n"}, 3, 50, 80, -1, -1, 0, false, 1, 1},
        {{"-Verbosity", "3", "-s", "20"}, 3, 50, 20, -1, -1, 3, false, 0, 0},
        {{"-verbosity", "0"}, 3, 50, 80, -1, -1, 0, false, 0, 0},  // both ends of 0 to 5 are taken
        {{"-verbosity", "5"}, 3, 50, 80, -1, -1, 5, false, 0, 0},
        {{"-domainId", "abc"}, 0, 50, 80, -1, -1, 0, false, 0, 0},
        {{"-domainId", "99999999999"}, INT32_MAX, 50, 80, -1, -1, 0, false, 0, 0},
        {{"-domainId", "1", "-domainId", "2"}, 2, 50, 80, -1, -1, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        Outcome run = Process(c.args);
        std::string label = ::testing::PrintToString(c.args);
        // The message is read only when the assertion fails, that is, when usage holds a value.
        ASSERT_FALSE(run.usage.has_value()) << label << ": " << run.usage->message;
        EXPECT_EQ(run.settings.domainId, c.domainId) << label;
        EXPECT_EQ(run.settings.pubInterval, c.pubInterval) << label;
        EXPECT_EQ(run.settings.subInterval, c.subInterval) << label;
        EXPECT_EQ(run.settings.posX, c.posX) << label;
        EXPECT_EQ(run.settings.posY, c.posY) << label;
        EXPECT_EQ(run.settings.verbosity, c.verbosity) << label;
        EXPECT_EQ(run.settings.configure, c.configure) << label;
        EXPECT_EQ(run.settings.compact, c.compact) << label;
        EXPECT_EQ(run.settings.noStatus, c.noStatus) << label;
    }
}

TEST(AppCommandLine, BadArgumentsAskForTheUsageNamingTheArgument) {
    struct Case {
        std::vector<std::string> args;
        int32_t index;
        const char *message;
    };
    // The index names the option when its value is missing, but the value when that is out of
    // range: "-p 5 -posX" gives 3 and "-verbosity 6" gives 2. "-domainIdx" is refused because an
    // argument may be shorter than the option but not longer.
    const Case cases[] = {
        {{"-domainId"}, 1, "Integer required by "},
        {{"-p", "5", "-posX"}, 3, "Integer required by "},
        {{"-verbosity", "6"}, 2, "Verbosity must be between 0 and 5. Passed in value:"},
        {{"-verbosity", "-1"}, 2, "Verbosity must be between 0 and 5. Passed in value:"},
        {{"-x"}, 1, "Option not recognized"},
        {{"-domainIdx", "1"}, 1, "Option not recognized"},
        {{"domainId", "1"}, 1, "Option not recognized"},
        {{""}, 1, "Option not recognized"},  // an empty argument matches nothing
        {{"-workspaceFile"}, 1, "File URL required by "},
        // -help is looked for first, even where another option's value stands.
        {{"-domainId", "-"}, -1, ""},
        {{"-verbosity", "9", "-H"}, -1, ""},
    };
    for (const Case &c : cases) {
        Outcome run = Process(c.args);
        std::string label = ::testing::PrintToString(c.args);
        // Has to stop the test on failure, since the next lines dereference the optional.
        ASSERT_TRUE(run.usage.has_value()) << label;
        EXPECT_EQ(run.usage->index, c.index) << label;
        EXPECT_EQ(run.usage->message, c.message) << label;
    }
    // Help and a missing workspace path stop before the file is read.
    EXPECT_TRUE(Process({"-help"}).loadedPaths.empty());
    // Help ends the processing before the workspace file is even searched for, not just before it
    // is read.
    EXPECT_EQ(Process({"-help"}).searches, 0);
    EXPECT_TRUE(Process({"-workspaceFile"}).loadedPaths.empty());
}

TEST(AppCommandLine, WorkspaceFileOptionIsReadBeforeTheOtherOptions) {
    Outcome found = Process({});
    EXPECT_EQ(found.loadedPaths, std::vector<std::string>{"/docs/QAV_TESSEL.xml|/docs/"});
    EXPECT_FALSE(found.settings.workspaceFromCommandLine);

    // -w stands after -d here, yet its file is loaded first; were the options applied strictly
    // from left to right, the file's domain 3 would overwrite the 9.
    Outcome given = Process({"-d", "9", "-w", "ws/mine.xml"});
    ASSERT_FALSE(given.usage.has_value());
    EXPECT_EQ(given.loadedPaths, std::vector<std::string>{"ws/mine.xml|ws/"});
    EXPECT_TRUE(given.settings.workspaceFromCommandLine);
    EXPECT_EQ(given.settings.domainId, 9);  // the option wins over the file's 3

    Outcome bare = Process({"-workspaceFile", "mine.xml"});
    // A name without a slash gets "./" as its folder, so the folder still ends in one slash and a
    // relative name can be appended to it.
    EXPECT_EQ(bare.loadedPaths, std::vector<std::string>{"mine.xml|./"});
}

// The workspace file is read before the options are applied, at the options' verbosity: a
// malformed file prints its parse errors only when asked to. Options with an error leave the
// default, 0.
TEST(AppCommandLine, TheOptionsVerbosityHoldsWhileTheWorkspaceFileIsRead) {
    const struct {
        std::vector<std::string> args;
        int32_t verbosity;
    } cases[] = {
        {{}, 0},
        {{"-verbosity", "3"}, 3},
        {{"-d", "9", "-v", "2", "-w", "ws.xml"}, 2},
        {{"-verbosity", "6"}, 0},
        {{"-unknown", "-verbosity", "2"}, 0},
    };
    for (const auto &c : cases) {
        const std::string label = ::testing::PrintToString(c.args);
        // The two rows with a bad option expect 0 and not the initial -1: the file is still read
        // before the usage request is returned.
        EXPECT_EQ(Process(c.args).verbosityWhenLoaded, c.verbosity) << label;
    }
}

TEST(AppCommandLine, UsageTextNamesTheArgumentThenListsTheOptions) {
    const char *argv[] = {"/opt/qav_tessel", "-verbosity", "6"};
    std::string text = CommandLine_usageText({2, "Verbosity must be between 0 and 5. Passed in value:"}, 3,
                                             argv, "QAV Data Distribution Service - Tessel");
    const std::string expectedStart =
        "\nVerbosity must be between 0 and 5. Passed in value: 6\n\n"
        "QAV Data Distribution Service - Tessel 2.0\n"
        "Usage /opt/qav_tessel [options]...\n\nOptions:\n"
        " -workspaceFile        <file>  Workspace file. \n"
        " -domainId             <int>   Domain ID. Default: 0\n"
        " -subInterval          <int>   Specifies the reader's subscription period (ms). \n"
        "                               Default: 50\n";
    // Only the start and the end of the text are compared, so the options listed between them can
    // change without touching this test.
    EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart);
    const std::string expectedEnd =
        "                               Default: 0.  Range: 0-5\n"
        "\nCommand line only options:\n"
        " -compact                      Starts QAV Tessel using a compact view\n"
        " -configure                    Pops up the configuration dialog when starting QAV Tessel\n"
        " -posX                         Specifies the X position of the QAV Tessel window on the screen\n"
        " -posY                         Specifies the Y position of the QAV Tessel window on the screen\n"
        " -help                         Shows this help message\n";
    // Without this check a shorter text would make the subtraction below wrap around to a huge
    // position, and substr would throw.
    ASSERT_GE(text.size(), expectedEnd.size());
    EXPECT_EQ(text.substr(text.size() - expectedEnd.size()), expectedEnd);
    // -noStatus is accepted as an option, as "-n" shows above, but the usage text leaves it out.
    EXPECT_EQ(text.find("noStatus"), std::string::npos);

    // Without an argument to name, the text opens with the title.
    std::string plain = CommandLine_usageText({-1, ""}, 3, argv, "T");
    // Eight characters reach from the leading line break through "T 2.0" and the next line break
    // to the U of "Usage".
    EXPECT_EQ(plain.substr(0, 8), "\nT 2.0\nU");
}

// Each level adds one bit to the mask of the level below, so level n gives 2^n - 1: level 3 is 1 +
// 2 + 4 = 7.
TEST(AppCommandLine, VerbosityLevelsGiveNestedMasks) {
    const uint32_t masks[] = {0, 1, 3, 7, 15, 31};
    for (int32_t level = 0; level <= 5; ++level) {
        EXPECT_EQ(CommandLine_verbosityMask(level), masks[level]) << level;
    }
}
