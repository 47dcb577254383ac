// The main frame's classes in this process: what reaches the log panel from other threads, the
// menu and task pane wording that follows the frame's flags, and the menus' keys once the grid
// has the focus.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/gui/command_ids.h"
#include "app/gui/shapes_book.h"
#include "app/gui/shapes_frame.h"
#include "app/gui/tasks_pane.h"
#include "x_session.h"

using namespace qav::tessel;

namespace {

// A frame whose log panel is the toolkit's log target, as at start-up; both undone whatever
// happens.
class AppFrame : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new ShapesFrame("frame under test");
        previousTarget = wxLog::SetActiveTarget(new wxLogTextCtrl(frame->LogTextCtrl()));
    }
    void TearDown() override {
        delete wxLog::SetActiveTarget(previousTarget);
        // Gone now, not at the next idle time: a later test looks for windows on the screen.
        frame->Destroy();
        wxTheApp->ProcessIdle();
    }

    // Runs the event loop until done() or the bound passes.
    static bool RunUntil(const std::function<bool()> &done,
                         std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            wxTheApp->Yield(true);
            wxLog::FlushActive();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool WaitForLogText(const std::string &text) {
        return RunUntil([&] { return LogText().find(text) != std::string::npos; });
    }
    std::string LogText() const { return frame->LogTextCtrl()->GetValue().utf8_string(); }
    std::string Label(int id) const {
        return frame->GetMenuBar()->FindItem(id)->GetItemLabel().utf8_string();
    }
    std::string Pane() const { return frame->tasksPane->ToText().utf8_string(); }

    // A click in the Legend grid gives it (and so the frame) the focus, as a user's would; the
    // click may be lost while the frame does not take input yet, so it is repeated until it acts.
    bool FocusTheGrid() {
        wxWindow *gridWindow = frame->book->grid->GetGridWindow();
        for (int attempt = 0; attempt < 20; ++attempt) {
            RunUntil([gridWindow] { return gridWindow->IsShownOnScreen(); });
            input.MouseMove(gridWindow->GetScreenRect().GetPosition() + wxPoint(40, 40));
            input.MouseClick();
            if (RunUntil([this] { return GridHasFocus(); }, std::chrono::milliseconds(500))) {
                return true;
            }
        }
        return false;
    }
    bool GridHasFocus() const {
        wxWindow *focus = wxWindow::FindFocus();
        while (focus != nullptr && focus != frame->book->grid) {
            focus = focus->GetParent();
        }
        return focus == frame->book->grid;
    }
    // Alt+menuKey, then itemKey, through the window system, until the command `id` arrives (caught
    // on its way to the frame); a menu just mapped may not take keys yet, so it is tried again
    // after Escape closed what opened. FALSE with what was seen when it never came.
    bool ChooseWithKeys(char menuKey, char itemKey, int id, std::string &seen) {
        bool chosen = false;
        const auto catcher = [&chosen](wxCommandEvent &) { chosen = true; };
        frame->Bind(wxEVT_MENU, catcher, id);
        Display *display = XOpenDisplay(nullptr);
        const auto newMenu = [display](const std::set<Window> &before) {
            for (Window window : vorn_app_test::ShownOverrideRedirectWindows(display)) {
                if (before.count(window) == 0) {
                    return true;
                }
            }
            return false;
        };
        bool menuShown = false;
        for (int attempt = 0; attempt < 5 && !chosen && display != nullptr; ++attempt) {
            if (!GridHasFocus() && !FocusTheGrid()) {
                seen = "the grid never took the focus";
                break;
            }
            const std::set<Window> before = vorn_app_test::ShownOverrideRedirectWindows(display);
            input.Char(menuKey, wxMOD_ALT);
            if (RunUntil([&] { return newMenu(before); }, std::chrono::seconds(3))) {
                menuShown = true;
                input.Char(itemKey);
                RunUntil([&chosen] { return chosen; }, std::chrono::seconds(3));
            }
            if (!chosen) {
                input.Char(WXK_ESCAPE);
                RunUntil([&] { return !newMenu(before); }, std::chrono::seconds(3));
            }
        }
        if (display != nullptr) {
            XCloseDisplay(display);
        }
        frame->Unbind(wxEVT_MENU, catcher, id);
        if (!chosen && seen.empty()) {
            seen = menuShown ? "the menu opened, the item was not chosen" : "no menu opened";
        }
        return chosen;
    }

    ShapesFrame *frame = nullptr;
    wxLog *previousTarget = nullptr;
    wxUIActionSimulator input;
};

}  // namespace

TEST_F(AppFrame, MessagePostedFromAnotherThreadIsShownUnchangedWithATimeStamp) {
    const std::string text = "<-SUBSCRIBER-> 100% of %s and %d%% arrived";
    std::thread poster([this, text] { PostLogMessage(frame, text); });
    poster.join();
    ASSERT_TRUE(WaitForLogText(text)) << LogText();
    std::smatch match;
    std::string log = LogText();
    EXPECT_TRUE(std::regex_search(log, match,
                                  std::regex("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2}: " +
                                             std::regex_replace(text, std::regex("[%<>-]"), "\\$&") + "\n")))
        << log;
}

TEST_F(AppFrame, PauseHistoryAndDeleteAllKeepTheMenuAndTheTasksPaneInStep) {
    EXPECT_EQ(Label(ID_PAUSE), "P&ause Publishing");
    frame->TogglePause();
    frame->ToggleHistory();
    EXPECT_EQ(Label(ID_PAUSE), "&Resume Publishing");
    EXPECT_EQ(Label(ID_HISTORY), "Show &History");
    EXPECT_NE(Pane().find("Resume Publishing"), std::string::npos) << Pane();
    EXPECT_NE(Pane().find("Show History"), std::string::npos) << Pane();
    EXPECT_TRUE(WaitForLogText("THE HISTORY HAS BEEN HIDDEN"));

    frame->DeleteAll();
    EXPECT_FALSE(frame->paused);
    EXPECT_TRUE(frame->historyShown);
    EXPECT_EQ(Label(ID_PAUSE), "&Pause Publishing");
    EXPECT_EQ(Label(ID_HISTORY), "&Hide History");
    EXPECT_NE(Pane().find("Pause Publishing"), std::string::npos) << Pane();
    EXPECT_NE(Pane().find("Hide History"), std::string::npos) << Pane();
    EXPECT_TRUE(
        WaitForLogText("<-DELETE ALL-> All the publishers and subscribers have been successfully removed"));

    // Pausing twice comes back to where it began.
    frame->TogglePause();
    frame->TogglePause();
    EXPECT_EQ(Label(ID_PAUSE), "&Pause Publishing");
    EXPECT_NE(Pane().find("Pause Publishing"), std::string::npos);
}

// A click in the Legend grid gives it the focus; the keys of the menus must still reach them
// (the grid swallows the keys that would move its cursor). The commands are caught on their way
// to the frame: the real ones would close it or open a message box.
TEST_F(AppFrame, AfterAClickInTheGridCtrlQAndAltPThenSStillReachTheMenus) {
    std::set<int> commands;
    for (int id : {static_cast<int>(wxID_EXIT), static_cast<int>(ID_PUBLISH_SQUARE)}) {
        frame->Bind(
            wxEVT_MENU, [&commands](wxCommandEvent &event) { commands.insert(event.GetId()); }, id);
    }
    ShapesGrid *grid = frame->book->grid;
    wxWindow *gridWindow = grid->GetGridWindow();
    const auto gridHasFocus = [grid] {
        wxWindow *focus = wxWindow::FindFocus();
        while (focus != nullptr && focus != grid) {
            focus = focus->GetParent();
        }
        return focus == grid;
    };
    wxUIActionSimulator simulator;
    // A click may be lost while the frame does not take input yet: repeated until it acts.
    bool focused = false;
    for (int attempt = 0; attempt < 20 && !focused; ++attempt) {
        RunUntil([gridWindow] { return gridWindow->IsShownOnScreen(); });
        simulator.MouseMove(gridWindow->GetScreenRect().GetPosition() + wxPoint(40, 40));
        simulator.MouseClick();
        focused = RunUntil(gridHasFocus, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(focused) << "the grid never took the focus";

    simulator.Char('q', wxMOD_CONTROL);
    EXPECT_TRUE(RunUntil([&] { return commands.count(wxID_EXIT) != 0; }))
        << "Ctrl+Q did not reach File > Exit";

    // A menu just mapped may not take keys yet: Alt+P then S is tried again, after Escape has
    // closed what opened, until S chooses "Square...".
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto newMenu = [display](const std::set<Window> &before) {
        for (Window window : vorn_app_test::ShownOverrideRedirectWindows(display)) {
            if (before.count(window) == 0) {
                return true;
            }
        }
        return false;
    };
    bool menuShown = false;
    bool chosen = false;
    for (int attempt = 0; attempt < 5 && !chosen; ++attempt) {
        if (!RunUntil(gridHasFocus)) {
            break;
        }
        const std::set<Window> before = vorn_app_test::ShownOverrideRedirectWindows(display);
        simulator.Char('p', wxMOD_ALT);
        if (RunUntil([&] { return newMenu(before); }, std::chrono::seconds(3))) {
            menuShown = true;
            simulator.Char('s');
            chosen =
                RunUntil([&] { return commands.count(ID_PUBLISH_SQUARE) != 0; }, std::chrono::seconds(3));
        }
        if (!chosen) {
            simulator.Char(WXK_ESCAPE);
            RunUntil([&] { return !newMenu(before); }, std::chrono::seconds(3));
        }
    }
    XCloseDisplay(display);
    EXPECT_TRUE(menuShown) << "Alt+P opened no menu";
    EXPECT_TRUE(chosen) << "S in the Publish menu did not choose Square...";
}

// Hide History rewords its item "Show History": two items of the Controls menu then began with
// S, and S only moved between them, so that Alt+C then S no longer slowed the shapes down. Each
// item keeps a key of its own in both wordings; Alt+C then H shows the history again.
TEST_F(AppFrame, AfterHideHistoryEveryControlsItemKeepsItsOwnKey) {
    frame->ToggleHistory();
    EXPECT_EQ(Label(ID_HISTORY), "Show &History");
    std::string seen;
    EXPECT_TRUE(ChooseWithKeys('c', 's', ID_SLOW_DOWN, seen)) << "Alt+C then S: " << seen;
    EXPECT_TRUE(ChooseWithKeys('c', 'h', ID_HISTORY, seen)) << "Alt+C then H: " << seen;
    // The keys of every item of the menu, in both wordings of the pause and history items.
    for (int round = 0; round < 2; ++round) {
        std::set<wxString> keys;
        wxMenu *controls = frame->GetMenuBar()->GetMenu(frame->GetMenuBar()->FindMenu("Controls"));
        for (const wxMenuItem *item : controls->GetMenuItems()) {
            const wxString label = item->GetItemLabel();
            const size_t at = label.find('&');
            ASSERT_NE(at, wxString::npos) << label;
            EXPECT_TRUE(keys.insert(label.Mid(at + 1, 1).Lower()).second)
                << "a second item with the key of " << label;
        }
        frame->TogglePause();
        frame->ToggleHistory();
    }
}
