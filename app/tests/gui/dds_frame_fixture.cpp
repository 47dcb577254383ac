/*
 * Brings up the frame and DDS in the test process, then dismantles them in dependency order. Tests
 * wait through RunUntil, which pumps events on the calling thread, so timers and log output
 * advance only while it runs.
 */
#include "dds_frame_fixture.h"

#include <thread>

#include <wx/app.h>
#include <wx/textctrl.h>

#include "disc/tests/support/shape_peer_process.h"

using namespace qav::tessel;

namespace vorn_app_test {

void DdsFrameTest::SetUp() {
    if (disctest::ShapePeer_path().empty()) {
        GTEST_SKIP() << "the Cyclone DDS peer was not built";
    }
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    app = theShapesApp;
    frame = new ShapesFrame("frame under test");
    frame->shapeSettings = nullptr;
    app->frame = frame;
    previousTarget = wxLog::SetActiveTarget(new wxLogTextCtrl(frame->LogTextCtrl()));
    app->domainId = DOMAIN_ID;
    app->entityManager = CreateDDSEntityManager();
    ASSERT_TRUE(app->StartDDS());
}

void DdsFrameTest::TearDown() {
    // Runs even after a skipped or failed SetUp, so each pointer still null marks a stage never
    // reached.
    if (frame != nullptr) {
        frame->DeleteAll();
        frame->Destroy();
        // Destroy only queues a top-level window for deletion; idle processing performs it.
        wxTheApp->ProcessIdle();
        delete wxLog::SetActiveTarget(previousTarget);
        app->frame = nullptr;
    }
    if (app != nullptr) {
        app->entityManager.reset();
        // The factory can be finalized only once its participants are gone, hence after the
        // manager's reset.
        FinalizeParticipantFactory();
        app->domainId = 0;
        ddsStarted = false;
    }
    if (display != nullptr) {
        XCloseDisplay(display);
    }
}

bool DdsFrameTest::RunUntil(const std::function<bool()> &done, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        wxTheApp->Yield(true);
        // Delivers messages logged by other threads, so done() can see them.
        wxLog::FlushActive();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string DdsFrameTest::LogText() const {
    return frame->LogTextCtrl()->GetValue().utf8_string();
}

}  // namespace vorn_app_test
