#pragma once
// What the tests of the frame against a peer of another vendor share: the program's frame in the
// test process with DDS started on domain 7 (the peers run in the same private namespace), its
// log panel as the log target, the private display, and an event loop run until a condition holds.
// Shapes keep the settings the test makes them with: no settings window asks. Everything goes
// with the fixture, the participant factory too.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <wx/log.h>

#include "app/gui/shapes_app.h"
#include "app/gui/shapes_frame.h"

namespace vorn_app_test {

class DdsFrameTest : public ::testing::Test {
protected:
    static constexpr int32_t DOMAIN_ID = 7;

    void SetUp() override;
    void TearDown() override;

    // Runs the event loop (and so the ticks) until done() or the bound passes.
    static bool RunUntil(const std::function<bool()> &done,
                         std::chrono::seconds bound = std::chrono::seconds(30));
    std::string LogText() const;

    qav::tessel::ShapesApp *app = nullptr;
    qav::tessel::ShapesFrame *frame = nullptr;
    wxLog *previousTarget = nullptr;
    Display *display = nullptr;
};

}  // namespace vorn_app_test
