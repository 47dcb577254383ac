// The real program on the private display: started, looked at through screenshots, asked to
// close as a window manager would ask.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "program_fixture.h"
#include "x_session.h"

using namespace vorn_app_test;
using std::chrono::seconds;

namespace {

const Rgb GREY{128, 128, 128};
const Rgb WHITE{255, 255, 255};

class AppProgram : public ProgramTest {};

// The grey panel that centres the canvas: its extent along the row and the column through a
// point known to lie in its margin above the canvas.
struct Span {
    int first = -1, last = -1;
};

Span GreyRun(const Screenshot &shot, int x, int y, int dx, int dy) {
    Span span;
    for (int i = 0; x + i * dx < shot.Width() && y + i * dy < shot.Height(); ++i) {
        bool grey = shot.At(x + i * dx, y + i * dy) == GREY;
        if (grey && span.first < 0) {
            span.first = i;
        }
        if (!grey && span.first >= 0) {
            break;
        }
        if (grey) {
            span.last = i;
        }
    }
    return span;
}

}  // namespace

TEST_F(AppProgram, StartsOnItsDomainWithItsIconAndTheCanvasCentredAndClosesCleanly) {
    ChildProcess program = Start({"-domainId", "7", "-pubInterval", "200", "-posX", "0", "-posY", "0"});
    ASSERT_TRUE(program.Started());
    Window frame = WaitForWindow(display, program.Pid(), "QAV Data Distribution Service - Tessel - Domain 7",
                                 PROGRAM_START_TIMEOUT);
    ASSERT_NE(frame, 0u) << Output();

    EXPECT_EQ(Read(folder + "/docs/QAV/QAV Tessel 2.0.7/QAV_TESSEL.xml"),
              "<dds>\n   <qav_tessel>\n     <domainId>0</domainId>\n       <qos>\n       </qos>\n   "
              "</qav_tessel>\n </dds>");

    // The frame is 450 x 500 at (0, 0); the grey panel lies right of the 170-pixel task pane.
    // Its column at x = 175 gives the panel's height, the row just inside its top its width; the
    // 240 x 270 canvas sits in its middle.
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display, frame, &attributes));
    EXPECT_EQ(attributes.width, 450);
    EXPECT_EQ(IconSize(display, frame), std::make_pair(32L, 32L));
    // Mapped is not yet painted: look again until the panel shows.
    std::unique_ptr<Screenshot> shot;
    Span column;
    auto deadline = std::chrono::steady_clock::now() + PROGRAM_START_TIMEOUT;
    do {
        shot = std::make_unique<Screenshot>(display);
        column = GreyRun(*shot, 175, 0, 0, 1);
    } while (column.last - column.first < 270 && std::chrono::steady_clock::now() < deadline);
    ASSERT_GE(column.first, 0) << "no grey panel in the column x = 175";
    Span row = GreyRun(*shot, 0, column.first + 3, 1, 0);
    ASSERT_GE(row.first, 0);
    int centreX = (row.first + row.last) / 2;
    int centreY = (column.first + column.last) / 2;
    EXPECT_GE(column.last - column.first, 270);
    EXPECT_GE(row.last - row.first, 240);
    EXPECT_EQ(shot->At(row.first + 4, centreY), GREY);
    EXPECT_EQ(shot->At(row.last - 4, centreY), GREY);
    EXPECT_EQ(shot->At(centreX, column.first + 3), GREY);
    EXPECT_EQ(shot->At(centreX - 100, centreY - 110), WHITE);
    EXPECT_EQ(shot->At(centreX + 100, centreY + 110), WHITE);

    RequestClose(display, frame);
    EXPECT_EQ(program.WaitForExit(PROGRAM_EXIT_TIMEOUT), 0) << Output();
}

TEST_F(AppProgram, CompactLayoutStartsSmallWithoutTheLowerPane) {
    ChildProcess program = Start({"-compact", "-posX", "0", "-posY", "0"});
    Window frame = WaitForWindow(display, program.Pid(), "QAV Data Distribution Service - Tessel - Domain 0",
                                 PROGRAM_START_TIMEOUT);
    ASSERT_NE(frame, 0u) << Output();
    // The toolkit may resize after mapping: wait for the compact height rather than sample once.
    // The width asked for is 330, but the menu bar's six titles keep GTK's window a little wider.
    XWindowAttributes attributes{};
    auto deadline = std::chrono::steady_clock::now() + PROGRAM_START_TIMEOUT;
    while (XGetWindowAttributes(display, frame, &attributes) && attributes.height != 350 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(attributes.height, 350);
    EXPECT_GE(attributes.width, 330);
    EXPECT_LT(attributes.width, 450);
    RequestClose(display, frame);
    EXPECT_EQ(program.WaitForExit(PROGRAM_EXIT_TIMEOUT), 0) << Output();
}

// Periods that are not numbers ("abc" reads as 0) or are negative still give running ticks.
TEST_F(AppProgram, ZeroAndNegativePeriodsStillStartTheWindow) {
    ChildProcess program = Start({"-pubInterval", "-5", "-subInterval", "abc"});
    Window frame = WaitForWindow(display, program.Pid(), "QAV Data Distribution Service - Tessel - Domain 0",
                                 PROGRAM_START_TIMEOUT);
    ASSERT_NE(frame, 0u) << Output();
    RequestClose(display, frame);
    EXPECT_EQ(program.WaitForExit(PROGRAM_EXIT_TIMEOUT), 0) << Output();
}

TEST_F(AppProgram, UsageIsShownInTheHelpDialogAndEndsTheProcessWithStatusZero) {
    ChildProcess program = Start({"-verbosity", "6"});
    Window help = WaitForWindow(display, program.Pid(), "Help", PROGRAM_START_TIMEOUT);
    ASSERT_NE(help, 0u);
    std::string output = Output();
    EXPECT_EQ(output.rfind("\nVerbosity must be between 0 and 5. Passed in value: 6\n\n", 0), 0u) << output;
    RequestClose(display, help);
    EXPECT_EQ(program.WaitForExit(PROGRAM_EXIT_TIMEOUT), 0);
}

// The message box says it; the parser's own lines reach standard output only when -verbosity
// asks for them.
TEST_F(AppProgram, CorruptedWorkspaceFileIsReportedAndLeftAsItWas) {
    const std::string broken = "<dds><qav_tessel><domainId>3</domainId>";
    std::ofstream(folder + "/broken.xml") << broken;
    const struct {
        std::vector<std::string> verbosity;
        bool parserPrints;
    } cases[] = {{{}, false}, {{"-verbosity", "1"}, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.parserPrints ? "-verbosity 1" : "no -verbosity");
        std::remove((folder + "/output.txt").c_str());
        std::vector<std::string> arguments = {"-workspaceFile", "broken.xml"};
        arguments.insert(arguments.end(), c.verbosity.begin(), c.verbosity.end());
        ChildProcess program = Start(arguments);
        Window box = WaitForWindow(display, program.Pid(), "", PROGRAM_START_TIMEOUT);
        ASSERT_NE(box, 0u);
        RequestClose(display, box);
        EXPECT_EQ(program.WaitForExit(PROGRAM_EXIT_TIMEOUT), 255);
        EXPECT_EQ(Read(folder + "/broken.xml"), broken);
        if (c.parserPrints) {
            EXPECT_NE(Output().find("Parse error in file 'broken.xml'"), std::string::npos) << Output();
        } else {
            EXPECT_EQ(Output(), "");
        }
    }
}
