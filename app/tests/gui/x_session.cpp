/*
 * Runs a private Xvfb, starts programs, and looks at their windows and pixels through Xlib.
 * StartPrivateXServer has to come before the connections and programs that are to use its server,
 * because they find it through the DISPLAY variable it sets. A ChildProcess supplies the pid by
 * which its windows are then found. The waits for windows, the window manager and program exit
 * look first and check a steady clock afterwards, so even a zero timeout gets one look.
 */
#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

extern char **environ;

namespace vorn_app_test {

namespace {

// Above 0 only while there is a server to stop. The test in StopServer matters because kill with
// -1 would signal all processes the user may signal.
pid_t serverPid = -1;

void StopServer() {
    if (serverPid > 0) {
        kill(serverPid, SIGTERM);
        waitpid(serverPid, nullptr, 0);
        serverPid = -1;
    }
}

// Counts the zero bits below the lowest set bit of a colour mask: 0xff0000 gives 16 and 0xff gives
// 0. The test for 0 keeps an empty mask from looping for ever.
int Shift(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Reads the WM_NAME property. A window without one gives an empty string, the same as an empty
// title.
std::string TitleOf(Display *display, Window window) {
    char *name = nullptr;
    std::string title;
    if (XFetchName(display, window, &name) && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

// The process that owns the window, as the toolkit announces it; -1 when unknown.
long OwnerOf(Display *display, Window window) {
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success &&
        data != nullptr && count == 1 && format == 32) {
        // Xlib delivers items of format 32 as an array of long, even where long has 64 bits, so
        // the cast must be to long and not to a 32-bit type.
        pid = *reinterpret_cast<long *>(data);
    }
    // Xlib allocates the buffer, which has to be freed even when the value was not accepted above.
    if (data != nullptr) {
        XFree(data);
    }
    return pid;
}

}  // namespace

bool StartPrivateXServer(std::string &reason) {
    std::string display;
    if (!StartXServer(display, serverPid, reason)) {
        return false;
    }
    std::atexit(StopServer);
    // The 1 overwrites an inherited DISPLAY, so the tests do not open windows on the user's own
    // screen.
    setenv("DISPLAY", display.c_str(), 1);
    return true;
}

// With -displayfd Xvfb picks a free display number and writes it to the pipe, which also tells
// that it is ready.
bool StartXServer(std::string &display, pid_t &pid, std::string &reason) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        reason = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // The child inherits the write end under the same number, so the number can be handed over as
    // text.
    std::string fd = std::to_string(pipeFds[1]);
    const char *args[] = {"Xvfb",       "-displayfd", fd.c_str(), "-screen", "0",
                          "800x600x24", "-nolisten",  "tcp",      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char **>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, the read below would see no end of file if Xvfb died,
    // and would sit out the whole poll timeout.
    close(pipeFds[1]);
    // posix_spawnp returns the error number instead of setting errno.
    if (spawned != 0) {
        close(pipeFds[0]);
        pid = -1;
        reason = std::string("Xvfb cannot be started: ") + std::strerror(spawned);
        return false;
    }
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    pollfd readable{pipeFds[0], POLLIN, 0};
    char c;
    // The 20 seconds apply to each byte, not to the whole number. The loop also ends at the end of
    // the file; "99" and a line end give the display ":99".
    while (poll(&readable, 1, 20000) > 0 && read(pipeFds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(pipeFds[0]);
    if (number.empty()) {
        reason = "Xvfb gave no display number";
        // Xvfb may still be running without having answered, and the caller gets no pid to stop it
        // with.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return false;
    }
    display = ":" + number;
    return true;
}

// Copies the pixels once, including the windows shown over the root, so later drawing needs a new
// Screenshot. A failed XGetImage leaves image null, which At and the destructor allow for.
Screenshot::Screenshot(Display *display) {
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    width = attributes.width;
    height = attributes.height;
    image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
}

Screenshot::~Screenshot() {
    if (image != nullptr) {
        XDestroyImage(image);
    }
}

// Outside the picture the answer is -1 in each channel, which equals no real pixel. Inside, each
// mask picks its bits and Shift moves them down: 0x336699 with 8-bit masks in red, green, blue
// order gives 51, 102, 153.
Rgb Screenshot::At(int x, int y) const {
    if (image == nullptr || x < 0 || y < 0 || x >= width || y >= height) {
        return {-1, -1, -1};
    }
    unsigned long pixel = XGetPixel(image, x, y);
    return {static_cast<int>((pixel & image->red_mask) >> Shift(image->red_mask)),
            static_cast<int>((pixel & image->green_mask) >> Shift(image->green_mask)),
            static_cast<int>((pixel & image->blue_mask) >> Shift(image->blue_mask))};
}

// The result is ordered by window id, not by stacking, so it does not tell which window is on top.
std::set<Window> ShownOverrideRedirectWindows(Display *display) {
    std::set<Window> shown;
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            // The toolkit also maps small helper windows off the screen; a menu is on it.
            if (XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable && attributes.override_redirect && attributes.x >= 0 &&
                attributes.y >= 0 && attributes.width > 20 && attributes.height > 20) {
                shown.insert(children[i]);
            }
        }
        XFree(children);
    }
    return shown;
}

// The shown window of process `pid` titled `title` among `parent`'s children, or, under a window
// manager that put each window inside a frame of its own, among theirs.
static Window FindWindow(Display *display, Window parent, pid_t pid, const std::string &title, int depth) {
    Window root, grandParent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, parent, &root, &grandParent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes;
            // An unmapped window is skipped with all below it, since nothing inside it can be
            // viewable.
            if (!XGetWindowAttributes(display, children[i], &attributes) ||
                attributes.map_state != IsViewable) {
                continue;
            }
            if (OwnerOf(display, children[i]) == pid &&
                (title.empty() || TitleOf(display, children[i]) == title)) {
                found = children[i];
            } else if (depth > 0) {
                // Only a window that did not match is searched further, and each step down uses up
                // one level of depth.
                found = FindWindow(display, children[i], pid, title, depth - 1);
            }
        }
        XFree(children);
    }
    return found;
}

Window WaitForWindow(Display *display, pid_t pid, const std::string &title,
                     std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        // Depth 2 covers three levels: the root's children, their children and the children of
        // those.
        Window found = FindWindow(display, DefaultRootWindow(display), pid, title, 2);
        if (found != 0) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
}

std::pair<long, long> IconSize(Display *display, Window window) {
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char *data = nullptr;
    std::pair<long, long> size{0, 0};
    // The property starts with width and height, followed by the pixels. Asking for two items
    // leaves the pixels on the server: of a 48 x 48 icon only 48 and 48 are fetched.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 2, False,
                           XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success &&
        data != nullptr && count == 2 && format == 32) {
        const long *values = reinterpret_cast<long *>(data);
        size = {values[0], values[1]};
    }
    if (data != nullptr) {
        XFree(data);
    }
    return size;
}

bool WaitForWindowManager(Display *display, std::chrono::milliseconds timeout) {
    // False creates the atom when nobody has used the name yet, so the wait can begin before the
    // window manager starts.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        Atom type;
        int format;
        unsigned long count, remaining;
        unsigned char *data = nullptr;
        // Only the presence of the property on the root window counts; the window it names is not
        // looked at.
        const bool found =
            XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &remaining, &data) == Success &&
            data != nullptr && count == 1;
        if (data != nullptr) {
            XFree(data);
        }
        if (found) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// This only asks: the program may show a question or stay open, so its end has to be awaited
// separately.
void RequestClose(Display *display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window,
    // whatever events that client selected.
    XSendEvent(display, window, False, NoEventMask, &event);
    // XSendEvent merely queues the request; unflushed, it could stay in the buffer while the test
    // waits for the program to react.
    XFlush(display);
}

// A failed start leaves pid at -1, so Started is false and WaitForExit returns -1 at once. args
// must hold at least the program, and PATH is not searched for it.
ChildProcess::ChildProcess(const std::vector<std::string> &args, const std::vector<std::string> &environment,
                           const std::string &workingFolder, const std::string &outputFile,
                           const std::string &errorFile) {
    // A variable given here replaces the test's own of that name (a program reads the first).
    std::vector<std::string> variables;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        // The name keeps its '=', so a given "HOME=/x" replaces "HOME=/root" but not "HOMEPAGE=y".
        const std::string name = variable.substr(0, variable.find('=') + 1);
        const bool replaced = std::any_of(
            environment.begin(), environment.end(),
            [&name](const std::string &given) { return given.compare(0, name.size(), name) == 0; });
        if (!replaced) {
            variables.push_back(variable);
        }
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    // Both arrays point into the strings of args and variables, so neither vector may change
    // between here and the spawn.
    std::vector<char *> argv, envp;
    for (const std::string &arg : args) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    for (const std::string &variable : variables) {
        envp.push_back(const_cast<char *>(variable.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!errorFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    // File actions run in the order they were added: relative output names are resolved in the
    // test's own folder, before the child changes to workingFolder.
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

// SIGKILL cannot be caught, so the wait ends. A child already reaped by WaitForExit has pid -1 and
// is not signalled, as its number may belong to another process by then.
ChildProcess::~ChildProcess() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// Polls without blocking and remembers the result, so a second call returns the same status. An
// exit with 3 gives 3; an end by signal 11 gives 139.
int ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid > 0) {
        int raw = 0;
        pid_t ended = waitpid(pid, &raw, WNOHANG);
        if (ended == pid) {
            pid = -1;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            // The status stays -1, so later calls report the timeout too.
            pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

}  // namespace vorn_app_test
