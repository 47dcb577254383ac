// The main frame's classes in this process: what reaches the log panel from other threads, and
// the menu and task pane wording that follows the frame's flags.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include "app/gui/command_ids.h"
#include "app/gui/shapes_frame.h"
#include "app/gui/tasks_pane.h"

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

    // Runs the event loop until the log panel holds `text` or the bound passes.
    bool WaitForLogText(const std::string &text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            wxTheApp->Yield(true);
            wxLog::FlushActive();
            if (LogText().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string LogText() const { return frame->LogTextCtrl()->GetValue().utf8_string(); }
    std::string Label(int id) const {
        return frame->GetMenuBar()->FindItem(id)->GetItemLabel().utf8_string();
    }
    std::string Pane() const { return frame->tasksPane->ToText().utf8_string(); }

    ShapesFrame *frame = nullptr;
    wxLog *previousTarget = nullptr;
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
    EXPECT_EQ(Label(ID_HISTORY), "&Show History");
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
