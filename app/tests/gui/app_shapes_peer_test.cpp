// The program's frame with DDS started on domain 7, against a Cyclone DDS peer in the same
// private namespace: squares it publishes reach the peer, squares the peer publishes are drawn on
// the canvas where the peer put them, and the reader listener's texts reach the log panel.
// Shapes are made through the frame's CreateShape, the call the shape settings dialog confirms.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "app/gui/shapes_app.h"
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

const Rgb BLUE{0, 0, 255};
const Rgb WHITE{255, 255, 255};
const Rgb ORANGE{255, 130, 0};

class AppShapesPeer : public DdsFrameTest {
protected:
    bool CreateSquare(bool publisher, const std::string &color) {
        return frame->CreateShape(MakeShape(frame->Shapes(), "Square", publisher, color, 30.0F));
    }

    // The colour the canvas shows at (x, y) of its client area.
    Rgb CanvasColourAt(int x, int y) {
        int originX = 0, originY = 0;
        frame->canvas->GetScreenPosition(&originX, &originY);
        const wxPoint client = frame->canvas->GetClientAreaOrigin();
        Screenshot shot(display);
        return shot.At(originX + client.x + x, originY + client.y + y);
    }

    disctest::ShapePeerProcess peer;
    int subscribeTicks = 0;  // counted from where a test binds the subscribe timer
};

TEST_F(AppShapesPeer, APublishedSquareReachesACycloneReaderAtMovingPositions) {
    ASSERT_TRUE(peer.start({"sub", "-i", std::to_string(DOMAIN_ID), "-d", "0"}));
    ASSERT_FALSE(
        peer.waitForLine([](const std::string &l) { return l.rfind("ready", 0) == 0; }, seconds(20)).empty());
    ASSERT_TRUE(CreateSquare(true, "Green")) << LogText();
    std::set<std::string> positions;
    EXPECT_TRUE(RunUntil([&] {
        for (const std::string &line : peer.linesStartingWith("sample Green ")) {
            positions.insert(line);
        }
        return positions.size() >= 3;
    })) << peer.transcript();
    for (const std::string &line : positions) {
        int x = -1, y = -1, size = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "sample Green %d %d %d", &x, &y, &size), 3) << line;
        EXPECT_TRUE(x >= 15 && x <= 225 && y >= 15 && y <= 255 && size == 30) << line;
    }
}

TEST_F(AppShapesPeer, TheCanvasDrawsTheSquaresACyclonePublisherWritesWhereItWroteThem) {
    ASSERT_TRUE(CreateSquare(false, "")) << LogText();
    ASSERT_TRUE(peer.start({"pub", "-i", std::to_string(DOMAIN_ID), "-d", "0", "-p", "50", "-c", "Blue", "-X",
                            "60", "-Y", "80"}));
    // A 30-pixel square centred at (60, 80) of the canvas: blue inside, white around.
    struct Probe {
        int x, y;
        Rgb colour;
    };
    const Probe probes[] = {{60, 80, BLUE},  {50, 70, BLUE},  {70, 90, BLUE}, {60, 100, WHITE},
                            {60, 60, WHITE}, {85, 80, WHITE}, {35, 80, WHITE}};
    std::string mismatch;
    const bool drawn = RunUntil([&] {
        int originX = 0, originY = 0;
        frame->canvas->GetScreenPosition(&originX, &originY);
        const wxPoint client = frame->canvas->GetClientAreaOrigin();
        Screenshot shot(display);
        mismatch.clear();
        for (const Probe &probe : probes) {
            Rgb seen = shot.At(originX + client.x + probe.x, originY + client.y + probe.y);
            if (!(seen == probe.colour)) {
                mismatch += " (" + std::to_string(probe.x) + "," + std::to_string(probe.y) +
                            ")=" + std::to_string(seen.red) + "/" + std::to_string(seen.green) + "/" +
                            std::to_string(seen.blue);
            }
        }
        return mismatch.empty();
    });
    EXPECT_TRUE(drawn) << mismatch << "\n" << peer.transcript();
    // The peer's writer came alive for the subscriber's reader: its listener said so.
    EXPECT_TRUE(RunUntil([&] {
        return LogText().find("On liveliness changed for Square (active 1, inactive 0)") != std::string::npos;
    })) << LogText();
}

// A subscriber that reads keeps the sample it read and draws it again at every tick, now as an
// older sample: an ORANGE one stays orange, not the colour table's dark red (204, 50, 50).
TEST_F(AppShapesPeer, AnOrangeSampleAlreadyReadIsStillDrawnOrange) {
    auto made = MakeShape(frame->Shapes(), "Square", false, "", 30.0F);
    made->SetRead(true);
    // Reliable, so that the one sample is repaired should it come before the match is complete.
    made->readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    Shape *subscriber = made.get();
    ASSERT_TRUE(frame->CreateShape(std::move(made))) << LogText();
    frame->Bind(
        wxEVT_TIMER,
        [this](wxTimerEvent &event) {
            ++subscribeTicks;
            event.Skip();
        },
        frame->subscribeTimer.GetId());
    // One sample at (60, 80), written once the subscriber has matched.
    ASSERT_TRUE(peer.start({"pub", "-i", std::to_string(DOMAIN_ID), "-d", "0", "-m", "1", "-n", "1", "-c",
                            "ORANGE", "-X", "60", "-Y", "80"}));
    ASSERT_TRUE(RunUntil([&] {
        return subscriber->SampleCount() == 1 &&
               subscriber->SampleInfoAt(0).sample_state == DDS_READ_SAMPLE_STATE;
    })) << peer.transcript();
    // A few ticks more, each drawing it as read.
    const int read = subscribeTicks;
    ASSERT_TRUE(RunUntil([&] { return subscribeTicks >= read + 3; }));
    const Rgb seen = CanvasColourAt(60, 80);
    EXPECT_TRUE(seen == ORANGE) << seen.red << "/" << seen.green << "/" << seen.blue;
}

}  // namespace
