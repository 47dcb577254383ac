// The real program driven through the window system: a QoS file the factory refuses at start-up,
// and a square published through the Publish menu and its settings window.

#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_fixture.h"
#include "x_session.h"

using namespace vorn_app_test;
using std::chrono::seconds;

namespace {

const char *const FRAME_TITLE = "QAV Data Distribution Service - Tessel - Domain 0";

class AppDialogsProgram : public ProgramTest {
protected:
    // Keys and clicks through the XTest extension, as a user's.
    static bool XDo(const std::string &arguments) {
        return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    }
    XWindowAttributes Geometry(Window window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, window, &attributes);
        Window child;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &attributes.x, &attributes.y,
                              &child);
        return attributes;
    }
};

}  // namespace

// The middleware and its XML parser report the refused file in their own logs too: that is
// printed only when -verbosity asks for it. Without the option the level is the usage's
// default, 0: nothing on standard output.
TEST_F(AppDialogsProgram, ARefusedQosFileGivesOneMessageBoxAndTheProgramGoesOn) {
    std::ofstream(folder + "/broken.xml") << "<dds><qos_library name=\"L\"><qos_profile";
    std::ofstream(folder + "/ws.xml")
        << "<dds>\n <qav_tessel>\n  <domainId>0</domainId>\n  <qos>\n"
           "<file load=\"true\">broken.xml</file>\n</qos>\n </qav_tessel>\n</dds>";
    const struct {
        std::vector<std::string> verbosity;
        bool middlewarePrints;
    } cases[] = {{{}, false}, {{"-verbosity", "1"}, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.middlewarePrints ? "-verbosity 1" : "no -verbosity");
        // -configure stops start-up at the DDS configuration window: once it shows, loading is over.
        std::vector<std::string> arguments = {"-workspaceFile", "ws.xml", "-configure"};
        arguments.insert(arguments.end(), c.verbosity.begin(), c.verbosity.end());
        ChildProcess program = Start(arguments);
        Window box = WaitForWindow(display, program.Pid(), "ERROR", PROGRAM_START_TIMEOUT);
        ASSERT_NE(box, 0u) << Output();
        RequestClose(display, box);
        Window configuration =
            WaitForWindow(display, program.Pid(), "DDS Configuration...", PROGRAM_START_TIMEOUT);
        ASSERT_NE(configuration, 0u) << Output();
        EXPECT_EQ(WaitForWindow(display, program.Pid(), "ERROR", std::chrono::milliseconds(0)), 0u);
        RequestClose(display, configuration);
        Window frame = WaitForWindow(display, program.Pid(), FRAME_TITLE, PROGRAM_START_TIMEOUT);
        ASSERT_NE(frame, 0u);
        RequestClose(display, frame);
        EXPECT_EQ(program.WaitForExit(PROGRAM_EXIT_TIMEOUT), 0) << Output();
        if (c.middlewarePrints) {
            // One line with the file, the line and the cause; no chain of callers after it.
            EXPECT_NE(Output().find("Parse error in file './broken.xml' at line 1: "), std::string::npos)
                << Output();
            EXPECT_EQ(Output().find("ERROR: loading profiles"), std::string::npos) << Output();
        } else {
            EXPECT_EQ(Output(), "");
        }
    }
}

// The first shape also gives the grid its first row, which widens its columns: nothing of
// zero or negative size may be drawn then (the drawing library reports each on standard error
// with "*** BUG ***").
TEST_F(AppDialogsProgram, PublishSquareThroughItsSettingsWindowDrawsItOnTheCanvasAndReportsNoDrawingBug) {
    ChildProcess program = Start({"-posX", "0", "-posY", "0", "-domainId", "0"});
    Window frame = WaitForWindow(display, program.Pid(), FRAME_TITLE, PROGRAM_START_TIMEOUT);
    ASSERT_NE(frame, 0u) << Output();
    // A click on the menu bar's first title, which starts at the frame's left edge whatever the
    // font, opens "File"; two steps right open "Publish" with no item picked, and Down and Return take its
    // first, "Square...". Until the frame takes input the click may be lost, so it is repeated while no
    // settings window shows. The keys wait for the menu to show: on a loaded machine they came
    // before it, and the menu that opened late stayed open for the next attempt's click to close,
    // so that attempt's keys missed it too (10 attempts failed). Escape closes what is left open.
    const XWindowAttributes frameGeometry = Geometry(frame);
    const std::string fileTitle =
        std::to_string(frameGeometry.x + 8) + " " + std::to_string(frameGeometry.y + 10);
    Window settings = 0;
    for (int attempt = 0; attempt < 10 && settings == 0; ++attempt) {
        const std::set<Window> before = ShownOverrideRedirectWindows(display);
        XDo("mousemove " + fileTitle + " click 1");
        bool menuShown = false;
        const auto menuDeadline = std::chrono::steady_clock::now() + seconds(3);
        while (!menuShown && std::chrono::steady_clock::now() < menuDeadline) {
            for (Window window : ShownOverrideRedirectWindows(display)) {
                menuShown = menuShown || before.count(window) == 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (menuShown) {
            XDo("key --delay 100 Right Right Down Return");
            settings = WaitForWindow(display, program.Pid(), "Create new Publisher - Square", seconds(3));
        }
        if (settings == 0) {
            XDo("key Escape Escape Escape");
        }
    }
    ASSERT_NE(settings, 0u) << Output();
    // Return in the settings window presses its default button, OK; keys go to the window under
    // the pointer, as there is no window manager to give focus. Should the focus be on a field
    // that takes Return for itself, the next attempt clicks OK, the last button of the bottom row
    // near the window's lower right corner. Repeated while the window stays.
    const XWindowAttributes window = Geometry(settings);
    const std::string settingsCentre =
        std::to_string(window.x + window.width / 2) + " " + std::to_string(window.y + window.height / 2);
    const std::string okButton =
        std::to_string(window.x + window.width - 65) + " " + std::to_string(window.y + window.height - 39);
    for (int attempt = 0; attempt < 10 && settings != 0; ++attempt) {
        XDo(attempt % 2 == 0 ? "mousemove " + settingsCentre + " key Return"
                             : "mousemove " + okButton + " click 1");
        auto closing = std::chrono::steady_clock::now() + seconds(3);
        do {
            settings = WaitForWindow(display, program.Pid(), "Create new Publisher - Square",
                                     std::chrono::milliseconds(0));
        } while (settings != 0 && std::chrono::steady_clock::now() < closing);
    }
    EXPECT_EQ(settings, 0u) << "the settings window is still open";
    // The chosen colour (the window starts on BLUE) appears inside the frame as a filled block,
    // which no blue text or underline of the task pane is.
    const Rgb blue{0, 0, 255};
    bool drawn = false;
    auto deadline = std::chrono::steady_clock::now() + PROGRAM_START_TIMEOUT;
    while (!drawn && std::chrono::steady_clock::now() < deadline) {
        Screenshot shot(display);
        for (int y = frameGeometry.y; y < frameGeometry.y + frameGeometry.height && !drawn; y += 2) {
            for (int x = frameGeometry.x; x < frameGeometry.x + frameGeometry.width && !drawn; x += 2) {
                drawn = shot.At(x, y) == blue && shot.At(x + 8, y) == blue && shot.At(x, y + 8) == blue &&
                        shot.At(x + 8, y + 8) == blue;
            }
        }
    }
    EXPECT_TRUE(drawn) << "no blue square on the canvas";
    RequestClose(display, frame);
    EXPECT_EQ(program.WaitForExit(PROGRAM_EXIT_TIMEOUT), 0) << Output();
    EXPECT_EQ(Errors().find("BUG"), std::string::npos) << Errors();
}

// The DDS configuration window has no Cancel button for the toolkit to press on Escape: Escape
// closes it as its close box does, and the program goes on to its main window without DDS. Keys
// go to the window under the pointer (no window manager gives the focus); one sent before the
// window takes input is lost, so Escape is sent again while the window stays.
TEST_F(AppDialogsProgram, EscapeClosesTheDdsConfigurationWindow) {
    ChildProcess program = Start({"-configure", "-posX", "0", "-posY", "0"});
    Window configuration =
        WaitForWindow(display, program.Pid(), "DDS Configuration...", PROGRAM_START_TIMEOUT);
    ASSERT_NE(configuration, 0u) << Output();
    const XWindowAttributes window = Geometry(configuration);
    const std::string centre =
        std::to_string(window.x + window.width / 2) + " " + std::to_string(window.y + window.height / 2);
    for (int attempt = 0; attempt < 5 && configuration != 0; ++attempt) {
        XDo("mousemove " + centre + " key Escape");
        const auto closing = std::chrono::steady_clock::now() + seconds(3);
        do {
            configuration =
                WaitForWindow(display, program.Pid(), "DDS Configuration...", std::chrono::milliseconds(0));
        } while (configuration != 0 && std::chrono::steady_clock::now() < closing);
    }
    EXPECT_EQ(configuration, 0u) << "Escape left the DDS configuration window open";
    Window frame = WaitForWindow(display, program.Pid(), FRAME_TITLE, PROGRAM_START_TIMEOUT);
    ASSERT_NE(frame, 0u) << Output();
    RequestClose(display, frame);
    EXPECT_EQ(program.WaitForExit(PROGRAM_EXIT_TIMEOUT), 0) << Output();
}
