// The real program as a desktop shows it: under a window manager (openbox, on an X server of its
// own so that the other tests keep theirs without one), and made smaller than its panes where
// no window manager stops that. GTK must have nothing to say on standard error, and at its first
// size the task pane shows every link whole.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "program_fixture.h"
#include "x_session.h"

using namespace vorn_app_test;
using std::chrono::seconds;

namespace {

const char *const FRAME_TITLE = "QAV Data Distribution Service - Tessel - Domain 0";
const Rgb GREY{128, 128, 128};

// Lines GTK prints on standard error when it is asked to draw what it cannot.
bool GtkComplained(const std::string &errors) {
    return errors.find("Gtk-CRITICAL") != std::string::npos ||
           errors.find("Gtk-WARNING") != std::string::npos;
}

// An X server with openbox on it, for one test; both stopped with it.
class WindowManagerDesktop {
public:
    bool Start(const std::string &home, std::string &reason) {
        if (!StartXServer(name, serverPid, reason)) {
            return false;
        }
        display = XOpenDisplay(name.c_str());
        if (display == nullptr) {
            reason = "cannot open " + name;
            return false;
        }
        manager = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/openbox"},
                                                 std::vector<std::string>{"DISPLAY=" + name, "HOME=" + home},
                                                 home, home + "/openbox.txt", home + "/openbox.txt");
        if (!manager->Started() || !WaitForWindowManager(display, std::chrono::seconds(30))) {
            reason = "openbox did not take " + name;
            return false;
        }
        return true;
    }
    ~WindowManagerDesktop() {
        manager.reset();
        if (display != nullptr) {
            XCloseDisplay(display);
        }
        if (serverPid > 0) {
            kill(serverPid, SIGTERM);
            waitpid(serverPid, nullptr, 0);
        }
    }

    std::string name;
    Display *display = nullptr;

private:
    pid_t serverPid = -1;
    std::unique_ptr<ChildProcess> manager;
};

class AppDesktop : public ProgramTest {
protected:
    // Where the window's own area (below its manager's title bar) begins on the screen.
    static std::pair<int, int> Origin(Display *on, Window window) {
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(on, window, DefaultRootWindow(on), 0, 0, &x, &y, &child);
        return {x, y};
    }
    // Waits until the canvas's grey panel is painted right of the task pane.
    static bool WaitForPaint(Display *on, Window window) {
        const auto [x, y] = Origin(on, window);
        const auto deadline = std::chrono::steady_clock::now() + PROGRAM_START_TIMEOUT;
        do {
            Screenshot shot(on);
            for (int row = y; row < y + 200; row += 4) {
                if (shot.At(x + 175, row) == GREY && shot.At(x + 176, row + 20) == GREY) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    // Waits until the window has looked the same for half a second: the program has laid itself
    // out again at its new size and drawn it.
    static bool WaitUntilStill(Display *on, Window window) {
        const std::pair<int, int> origin = Origin(on, window);
        const int x = origin.first, y = origin.second;
        XWindowAttributes attributes{};
        XGetWindowAttributes(on, window, &attributes);
        const auto look = [&] {
            Screenshot shot(on);
            std::vector<int> pixels;
            for (int row = y; row < y + attributes.height; row += 3) {
                for (int column = x; column < x + attributes.width; column += 3) {
                    const Rgb pixel = shot.At(column, row);
                    pixels.push_back((pixel.red << 16) | (pixel.green << 8) | pixel.blue);
                }
            }
            return pixels;
        };
        std::vector<int> last = look();
        int still = 0;
        const auto deadline = std::chrono::steady_clock::now() + seconds(10);
        while (still < 5 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::vector<int> now = look();
            still = now == last ? still + 1 : 0;
            last = std::move(now);
        }
        return still >= 5;
    }
    // The rows (on the screen) of each line of the task pane's links, the blue of their text and
    // underline, top to bottom: one run of rows per link; a gap of a row or two (between a line's
    // text and its underline) does not part it.
    static std::vector<std::pair<int, int>> LinkLines(Display *on, Window window) {
        const auto [x, y] = Origin(on, window);
        XWindowAttributes attributes{};
        XGetWindowAttributes(on, window, &attributes);
        Screenshot shot(on);
        std::vector<std::pair<int, int>> lines;
        for (int row = y; row < y + attributes.height; ++row) {
            int blue = 0;
            for (int column = x; column < x + 165; ++column) {
                const Rgb pixel = shot.At(column, row);
                blue += pixel.red <= 120 && pixel.green <= 120 && pixel.blue >= 200 &&
                        pixel.blue - pixel.red >= 100;
            }
            if (blue < 2) {
                continue;
            }
            if (!lines.empty() && row - lines.back().second <= 3) {
                lines.back().second = row;
            } else {
                lines.emplace_back(row, row);
            }
        }
        return lines;
    }
};

}  // namespace

// The first start of a window under a window manager laid it out once at 2 x 1 pixels (GTK's
// critical about the menu bar) and gave its panes the title bar's height less, so that "DDS
// Configuration", the last link of the task pane, was cut in half. The window manager keeps the
// window from being made smaller than its panes.
TEST_F(AppDesktop, UnderAWindowManagerTheWindowStartsQuietlyWithEveryTaskLinkWhole) {
    if (access("/usr/bin/openbox", X_OK) != 0) {
        GTEST_SKIP() << "openbox is not installed (scripts/setup installs it)";
    }
    WindowManagerDesktop desktop;
    std::string reason;
    ASSERT_TRUE(desktop.Start(folder + "/home", reason)) << reason;
    ChildProcess program = Start({"-posX", "0", "-posY", "0"}, {"DISPLAY=" + desktop.name});
    Window frame = WaitForWindow(desktop.display, program.Pid(), FRAME_TITLE, PROGRAM_START_TIMEOUT);
    ASSERT_NE(frame, 0u) << Output();
    ASSERT_TRUE(WaitForPaint(desktop.display, frame)) << "the canvas's panel was never painted";

    const std::vector<std::pair<int, int>> lines = LinkLines(desktop.display, frame);
    // Square, Circle, Triangle twice, then Delete All, Pause Publishing, Hide History and DDS
    // Configuration: the last as tall as the tallest of the others.
    ASSERT_EQ(lines.size(), 10u) << "link lines seen: " << ::testing::PrintToString(lines);
    int tallest = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        tallest = std::max(tallest, lines[i].second - lines[i].first);
    }
    EXPECT_GE(lines.back().second - lines.back().first, tallest - 1)
        << "the last link is cut: " << ::testing::PrintToString(lines);

    // Asked for 300 x 120, the window manager keeps the window's minimum size.
    std::system(("DISPLAY=" + desktop.name + " xdotool windowsize " + std::to_string(frame) +
                 " 300 120 >/dev/null 2>&1")
                    .c_str());
    EXPECT_TRUE(WaitUntilStill(desktop.display, frame));
    XWindowAttributes after{};
    XGetWindowAttributes(desktop.display, frame, &after);
    EXPECT_GE(after.width, 450);
    EXPECT_GE(after.height, 450) << "made smaller than its panes";
    RequestClose(desktop.display, frame);
    EXPECT_EQ(program.WaitForExit(PROGRAM_EXIT_TIMEOUT), 0) << Output();
    EXPECT_FALSE(GtkComplained(Errors())) << Errors();
}

// Without a window manager nothing stops a program (here xdotool) from making the window
// smaller than its panes: they keep their sizes and are cut off, rather than squeezed below what
// GTK can draw (the task pane's scroll bar, the book's tabs). The close request comes after the
// resizes, so the program has handled them when it ends.
TEST_F(AppDesktop, MadeSmallerThanItsPanesWithoutAWindowManagerTheWindowCutsThemOffQuietly) {
    ChildProcess program = Start({"-posX", "0", "-posY", "0"});
    Window frame = WaitForWindow(display, program.Pid(), FRAME_TITLE, PROGRAM_START_TIMEOUT);
    ASSERT_NE(frame, 0u) << Output();
    ASSERT_TRUE(WaitForPaint(display, frame)) << "the canvas's panel was never painted";
    // Narrower than its menu bar, GTK itself gives the bar less than its items need, whatever the
    // program does: only a window manager keeps a window from that (the test above).
    for (const char *size : {"450 200", "450 120", "450 60"}) {
        ASSERT_EQ(
            std::system(
                ("xdotool windowsize " + std::to_string(frame) + " " + size + " >/dev/null 2>&1").c_str()),
            0)
            << size;
        XWindowAttributes attributes{};
        const auto deadline = std::chrono::steady_clock::now() + seconds(10);
        do {
            XGetWindowAttributes(display, frame, &attributes);
        } while (std::to_string(attributes.width) + " " + std::to_string(attributes.height) != size &&
                 std::chrono::steady_clock::now() < deadline);
        EXPECT_TRUE(WaitUntilStill(display, frame)) << size;
    }
    RequestClose(display, frame);
    EXPECT_EQ(program.WaitForExit(PROGRAM_EXIT_TIMEOUT), 0) << Output();
    EXPECT_FALSE(GtkComplained(Errors())) << Errors();
}
