#pragma once
// What the display tests share: a private Xvfb server on a display number it picks itself, and
// small readers of the screen through Xlib (windows by title, pixels of a screenshot, the
// window manager's polite close request). Every wait is bounded.

#include <X11/Xlib.h>

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vorn_app_test {

// Starts Xvfb (800 x 600, 24 bits, no TCP) and sets DISPLAY; FALSE with a reason when it
// cannot. The server is stopped at process exit.
bool StartPrivateXServer(std::string &reason);
// Another Xvfb like it, its display name (":N") in `display`; the caller stops it (`pid`).
bool StartXServer(std::string &display, pid_t &pid, std::string &reason);
// Whether a window manager announced itself on the display within `timeout`.
bool WaitForWindowManager(Display *display, std::chrono::milliseconds timeout);

struct Rgb {
    int red, green, blue;
    bool operator==(const Rgb &other) const {
        return red == other.red && green == other.green && blue == other.blue;
    }
};

// A screenshot of the whole screen.
class Screenshot {
public:
    explicit Screenshot(Display *display);
    ~Screenshot();
    Screenshot(const Screenshot &) = delete;
    Screenshot &operator=(const Screenshot &) = delete;

    Rgb At(int x, int y) const;
    int Width() const { return width; }
    int Height() const { return height; }

private:
    XImage *image = nullptr;
    int width = 0;
    int height = 0;
};

// The shown top-level window of process `pid` whose title is exactly `title` (any of its shown
// windows when `title` is empty: the toolkit's message boxes carry none), also inside a window
// manager's frame, waited for up to `timeout`; 0 when none.
Window WaitForWindow(Display *display, pid_t pid, const std::string &title,
                     std::chrono::milliseconds timeout);
// The shown windows that bypass the window manager (menus, tooltips), larger than the toolkit's
// small helper windows off the screen.
std::set<Window> ShownOverrideRedirectWindows(Display *display);
// The width and height of the first picture of the window's icon as the toolkit announces it
// to window managers (_NET_WM_ICON); 0 x 0 when it has none.
std::pair<long, long> IconSize(Display *display, Window window);
// What a window manager sends when the user clicks the close box.
void RequestClose(Display *display, Window window);

// A program started with its own environment and its standard output in a file.
class ChildProcess {
public:
    // args[0] is the program; environment entries are NAME=VALUE added to the test's own. Its
    // standard error goes to errorFile, or to the test's own when that is empty.
    ChildProcess(const std::vector<std::string> &args, const std::vector<std::string> &environment,
                 const std::string &workingFolder, const std::string &outputFile,
                 const std::string &errorFile = std::string());
    ~ChildProcess();  // kills it if still running

    // The exit status, or -1 (killed then) when it has not ended within timeout; a signal gives
    // 128 + its number.
    int WaitForExit(std::chrono::milliseconds timeout);
    bool Started() const { return pid > 0; }
    pid_t Pid() const { return pid; }

private:
    pid_t pid = -1;
    int status = -1;
};

}  // namespace vorn_app_test
