// The whole demonstration on domain 7 against Cyclone DDS peers, driven as a user drives the
// frame: a Cyclone writer's square is drawn on the canvas, our square reaches a Cyclone reader,
// and pausing that square from the grid's right-click menu stops its samples until it is resumed.
// Positions come from the windows themselves, never from fixed coordinates.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/gui/shapes_app.h"
#include "app/gui/shapes_book.h"
#include "app/gui/shapes_canvas.h"
#include "app/gui/shapes_frame.h"
#include "dds_frame_fixture.h"
#include "disc/tests/support/shape_peer_process.h"
#include "x_session.h"

using namespace qav::tessel;
using namespace vorn_app_test;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Ticks over which a paused writer's count must stay put: enough for samples already on their
// way to land first.
constexpr int QUIET_TICKS = 10;

// Calls its action at every timer event, also inside a nested event loop.
class Every : public wxTimer {
public:
    explicit Every(std::function<void()> actIn) : act(std::move(actIn)) { Start(50); }
    void Notify() override { act(); }

private:
    std::function<void()> act;
};

class AppDemonstration : public DdsFrameTest {
protected:
    void SetUp() override {
        DdsFrameTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        frame->Bind(
            wxEVT_TIMER,
            [this](wxTimerEvent &event) {
                ++publishTicks;
                event.Skip();
            },
            frame->publishTimer.GetId());
    }

    size_t GreenSamples() { return reader.linesStartingWith("sample Green ").size(); }
    // True once the peer's count of our samples has stayed the same over QUIET_TICKS ticks.
    bool CountSettles() {
        size_t count = GreenSamples();
        int since = publishTicks;
        return RunUntil([&] {
            const size_t now = GreenSamples();
            if (now != count) {
                count = now;
                since = publishTicks;
            }
            return publishTicks - since >= QUIET_TICKS;
        });
    }
    bool CountGrowsPast(size_t count) {
        return RunUntil([&] { return GreenSamples() >= count + 3; });
    }
    // The first item of the grid's first row's menu, chosen until chosen() says it acted (at most
    // five times): on a loaded machine a menu closed with nothing chosen, its item clicked where the
    // menu was not (yet).
    ::testing::AssertionResult ChooseFirstMenuItemOfFirstRow(const std::function<bool()> &chosen) {
        std::string tries;
        for (int attempt = 0; attempt < 5; ++attempt) {
            int itemCount = 0;
            const bool closed = TryFirstMenuItemOfFirstRow(&itemCount, &tries);
            tries += closed ? ", closed" : ", still open";
            if (!closed) {
                break;
            }
            if (itemCount == 3 && RunUntil(chosen, seconds(2))) {
                return ::testing::AssertionSuccess();
            }
        }
        return ::testing::AssertionFailure() << "the first item did not act:" << tries;
    }
    // A right click on the grid's first row, then a click on the first item of the menu it opens,
    // where the window system shows it; true once that menu (of *itemCount items) has closed. A
    // menu of another row (not three items) is closed with Escape, none of its items chosen. What
    // it met goes to *tries.
    bool TryFirstMenuItemOfFirstRow(int *itemCount, std::string *tries) {
        ShapesGrid *grid = frame->book->grid;
        frame->book->SetSelection(ShapesBook::LEGEND_PAGE);
        const wxRect cell = grid->CellToRect(0, 0);
        const wxPoint target = grid->GetGridWindow()->ClientToScreen(
            grid->CalcScrolledPosition(cell.GetPosition()) + wxPoint(cell.width / 2, cell.height / 2));
        const std::set<Window> before = ShownOverrideRedirectWindows(display);
        wxUIActionSimulator simulator;
        Window menu = 0;
        bool menuClicked = false;
        int sinceLastTry = 0;
        // The click that opens the menu and the one that picks its item may be lost while the
        // toolkit is not yet taking input: both are repeated, from the timer, until they act.
        auto chooser = [&] {
            ++sinceLastTry;
            if (menu == 0) {
                for (Window window : ShownOverrideRedirectWindows(display)) {
                    if (before.count(window) == 0 && AtThePointer(window, target)) {
                        menu = window;
                        sinceLastTry = 0;
                    }
                }
                if (menu == 0 && sinceLastTry >= 40) {
                    simulator.MouseMove(target);
                    simulator.MouseClick(wxMOUSE_BTN_RIGHT);
                    sinceLastTry = 0;
                }
                return;
            }
            // A menu just mapped may not take input yet (a click then falls through to the grid
            // below it): the first click waits a few ticks, a click that did not close it is
            // repeated.
            if ((!menuClicked && sinceLastTry >= 4) ||
                (menuClicked && sinceLastTry >= 20 &&
                 ShownOverrideRedirectWindows(display).count(menu) != 0)) {
                *itemCount = static_cast<int>(grid->popup.GetMenuItemCount());
                XWindowAttributes geometry{};
                XGetWindowAttributes(display, menu, &geometry);
                const wxPoint item(geometry.x + geometry.width / 2,
                                   geometry.y + geometry.height / (2 * std::max(*itemCount, 1)));
                *tries +=
                    "\na menu of " + std::to_string(*itemCount) + " items at " + std::to_string(geometry.x) +
                    "," + std::to_string(geometry.y) + " (" + std::to_string(geometry.width) + "x" +
                    std::to_string(geometry.height) + ") for the row at " + std::to_string(target.x) + "," +
                    std::to_string(target.y) + ", row " +
                    std::to_string(grid->GetSelectedRows().IsEmpty() ? -1 : grid->GetSelectedRows()[0]) +
                    " selected";
                if (*itemCount != 3) {
                    simulator.Char(WXK_ESCAPE);
                } else {
                    simulator.MouseMove(item);
                    simulator.MouseClick();
                }
                menuClicked = true;
                sinceLastTry = 0;
            }
        };
        // The menu runs a loop of its own: the chooser runs from a timer inside it.
        Every timer(chooser);
        simulator.MouseMove(target);
        simulator.MouseClick(wxMOUSE_BTN_RIGHT);
        const bool closed =
            RunUntil([&] { return menu != 0 && ShownOverrideRedirectWindows(display).count(menu) == 0; });
        timer.Stop();
        return closed;
    }

    // Whether the window lies at the point, give or take a few pixels: a menu opens at the
    // pointer (or ends there, near the screen's edges), where no other new window does.
    bool AtThePointer(Window window, const wxPoint &point) {
        XWindowAttributes geometry{};
        constexpr int SLACK = 8;
        return XGetWindowAttributes(display, window, &geometry) && point.x >= geometry.x - SLACK &&
               point.x <= geometry.x + geometry.width + SLACK && point.y >= geometry.y - SLACK &&
               point.y <= geometry.y + geometry.height + SLACK;
    }

    int publishTicks = 0;
    disctest::ShapePeerProcess reader;
    disctest::ShapePeerProcess writer;
};

TEST_F(AppDemonstration, PeerSquaresAreDrawnOursReachThePeerAndPausingStopsThemUntilResumed) {
    ASSERT_TRUE(reader.start({"sub", "-i", std::to_string(DOMAIN_ID), "-d", "0"}));
    ASSERT_TRUE(writer.start({"pub", "-i", std::to_string(DOMAIN_ID), "-d", "0", "-p", "50", "-c", "Blue",
                              "-X", "60", "-Y", "80"}));
    ASSERT_TRUE(frame->CreateShape(MakeShape(frame->Shapes(), "Square", true, "Green", 30.0F)));
    ASSERT_TRUE(frame->CreateShape(MakeShape(frame->Shapes(), "Square", false, "", 30.0F)));
    Shape *ours = frame->book->grid->shapes.at(0);
    ASSERT_TRUE(ours->IsPublisher());

    // The peer's square, centred at (60, 80) of the canvas: blue inside, white just outside.
    const std::pair<wxPoint, Rgb> probes[] = {{{60, 80}, Rgb{0, 0, 255}},
                                              {{52, 72}, Rgb{0, 0, 255}},
                                              {{60, 100}, Rgb{255, 255, 255}},
                                              {{35, 80}, Rgb{255, 255, 255}}};
    EXPECT_TRUE(RunUntil([&] {
        const wxPoint origin = frame->canvas->ClientToScreen(wxPoint(0, 0));
        Screenshot shot(display);
        for (const auto &[point, colour] : probes) {
            if (!(shot.At(origin.x + point.x, origin.y + point.y) == colour)) {
                return false;
            }
        }
        return true;
    })) << writer.transcript();

    ASSERT_TRUE(CountGrowsPast(0)) << reader.transcript();

    ASSERT_TRUE(ChooseFirstMenuItemOfFirstRow([&] { return ours->paused; }))
        << "the menu's first item did not pause the writer";
    ASSERT_TRUE(CountSettles()) << "samples kept arriving after the pause";
    const size_t paused = GreenSamples();
    // Still quiet a while later: the pause holds.
    const int from = publishTicks;
    RunUntil([&] { return publishTicks - from >= QUIET_TICKS; });
    EXPECT_EQ(GreenSamples(), paused);

    ASSERT_TRUE(ChooseFirstMenuItemOfFirstRow([&] { return !ours->paused; }))
        << "the menu's first item did not resume the writer";
    EXPECT_TRUE(CountGrowsPast(paused)) << "no samples after resuming";
}

}  // namespace
