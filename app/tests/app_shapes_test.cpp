// Shapes on a 240 x 270 canvas: where a publisher starts, how it moves and bounces, that every
// tick is written, the content filter's rectangle, the throw gesture and the listener's texts.

#include <gtest/gtest.h>

#include <cmath>

#include "app/shapes/canvas_logic.h"
#include "app/shapes/shape_listener.h"
#include "app/tests/support/shapes_fixture.h"

using namespace qav::tessel;
using apptest::ShapesFixture;

namespace {

constexpr int32_t WIDTH = 240;
constexpr int32_t HEIGHT = 270;

// Shapes that never made DDS entities: geometry and gestures only.
class ShapeGeometry : public ::testing::Test {
protected:
    // Shapes pile up in the model when a test calls this repeatedly, so back() picks the one just
    // added.
    Shape &Placed(float size = 30.0F) {
        model.AddShape(MakeShape(context, "Square", true, "Green", size), WIDTH, HEIGHT);
        Shape &shape = *model.publishers.back();
        shape.SetSize(static_cast<int32_t>(size));
        return shape;
    }
    ShapeContext context;
    ShapesModel model;
};

TEST_F(ShapeGeometry, ANewPublisherStartsAtTheCentreTowardsGrowingXAndY) {
    // The centre is half the canvas: 240 / 2 = 120 and 270 / 2 = 135.
    Shape &shape = Placed();
    EXPECT_EQ(shape.GetPosition(), (std::array<float, 2>{120.0F, 135.0F}));
    auto [dx, dy] = shape.GetDirection();
    EXPECT_TRUE(dx >= 0 && dx < 1 && dy >= 0 && dy < 1);
    EXPECT_TRUE(shape.GetSpeed() >= 3.5F && shape.GetSpeed() < 7.5F);
}

TEST_F(ShapeGeometry, MovesAndBouncesAtTheClientEdges) {
    struct Case {
        const char *what;
        float size, x, y, dx, dy;
        float expectedX, expectedY, expectedDx, expectedDy;
    };
    // Positions are centres. On the right edge 220 + 10 = 230 would put the right side at 245, so
    // the centre stops at 240 - 1 - 15 = 224 and dx turns round; at the bottom the limit is 270 -
    // 1 - 15 = 254. On the left and top the centre stops at half the size, 15. An oversized shape
    // keeps its direction: at size 300, x goes to 123 and the right side to 273, the left side is
    // put at 0, and the new centre is the middle, 273 / 2 = 136.5.
    const Case cases[] = {
        {"free", 30, 120, 135, 0.6F, 0.8F, 126, 143, 0.6F, 0.8F},
        {"right edge: its right side on the last column", 30, 220, 100, 1, 0, 224, 100, -1, 0},
        {"left edge", 30, 20, 100, -1, 0, 15, 100, 1, 0},
        {"bottom edge", 30, 100, 250, 0, 1, 100, 254, 0, -1},
        {"top edge", 30, 100, 20, 0, -1, 100, 15, 0, 1},
        {"taller (and wider) than the canvas: its top and left go to 0", 300, 120, 135, 0.6F, 0.8F, 136.5F,
         144.5F, 0.6F, 0.8F},
        {"only wider than the canvas: its left goes to 0", 250, 120, 135, 1, 0, 127.5F, 135, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Shape &shape = Placed(c.size);
        shape.SetPosition(c.x, c.y);
        shape.SetDirection(c.dx, c.dy);
        // Only the 300 pixel case is taller than the canvas and moves by 5. The 250 pixel one
        // moves by 10: its centre reaches 130, its right side 255, and with the left at 0 the
        // middle is 127.5.
        shape.SetSpeed(c.size > HEIGHT ? 5.0F : 10.0F);
        shape.Move(WIDTH, HEIGHT, 0, 0);
        EXPECT_EQ(shape.GetPosition(), (std::array<float, 2>{c.expectedX, c.expectedY}));
        EXPECT_EQ(shape.GetDirection(), (std::array<float, 2>{c.expectedDx, c.expectedDy}));
    }
}

// The gesture's clock is the test's: each case says when each event happens.
TEST_F(ShapeGeometry, AThrowTakesTheGesturesDirectionAndSpeed) {
    struct Step {
        int64_t at;
        int32_t x, y;
    };
    struct Case {
        const char *what;
        std::vector<Step> drags;
        Step release;
        float speed, dx, dy;
        bool spanWasZero;
    };
    // The expected speed is the distance covered in 50 ms: 20 pixels in 200 ms give 5, and the
    // diagonal's 30 across and 40 down make 50 pixels in 100 ms, so 25 with direction 0.6, 0.8.
    // With no time elapsed a full second is assumed, so 10 pixels give 0.5. In the held case the
    // measurement starts again at 600 ms from (125, 135): 10 pixels down in 100 ms give 5, and the
    // earlier step to the right does not count.
    const Case cases[] = {
        {"20 pixels right in 200 ms", {{100, 140, 135}}, {200, 140, 135}, 5.0F, 1, 0, false},
        {"a click without motion stops the shape", {}, {300, 120, 135}, 0, 0, 0, false},
        {"press and release in one millisecond: measured over a second",
         {{0, 130, 135}},
         {0, 130, 135},
         0.5F,
         1,
         0,
         true},
        {"held still over 500 ms: only the last part counts",
         {{600, 125, 135}, {650, 125, 145}},
         {700, 125, 145},
         5.0F,
         0,
         1,
         false},
        {"diagonal", {{100, 150, 175}}, {100, 150, 175}, 25.0F, 0.6F, 0.8F, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own model, since a shape left by an earlier case could lie under the
        // press point.
        ShapesModel gestureModel;
        gestureModel.AddShape(MakeShape(context, "Square", true, "Green", 30), WIDTH, HEIGHT);
        Shape &shape = *gestureModel.publishers.back();
        int64_t now = 0;
        std::vector<std::string> logged;
        // The clock reads now by reference, so setting now before an event is what gives that
        // event its time.
        CanvasLogic logic(
            gestureModel, [&now] { return now; },
            [&logged](const std::string &text) { logged.push_back(text); });
        // The press lands on the shape's centre. Throughout these tests the four flags are false,
        // true, true, false for a press, all true but the last for a drag, and all false but the
        // last for a release.
        CanvasAnswer press = logic.OnMouse(CanvasMouse{120, 135, false, true, true, false});
        EXPECT_TRUE(press.capture);
        EXPECT_EQ(press.cursor, CanvasCursor::sizing);
        for (const Step &step : c.drags) {
            now = step.at;
            logic.OnMouse(CanvasMouse{step.x, step.y, true, true, true, false});
            // Dragged, the shape is not the publish tick's.
            const auto held = shape.GetPosition();
            logic.MoveShapes(WIDTH, HEIGHT);
            EXPECT_EQ(shape.GetPosition(), held);
        }
        now = c.release.at;
        CanvasAnswer release =
            logic.OnMouse(CanvasMouse{c.release.x, c.release.y, false, false, false, true});
        // The release must both hand back the mouse capture taken at the press and end the drag;
        // otherwise the publish tick would go on skipping the shape.
        EXPECT_TRUE(release.releaseCapture);
        EXPECT_FALSE(logic.Dragging());
        EXPECT_FLOAT_EQ(shape.GetSpeed(), c.speed);
        // The direction comes from dividing by a computed length, so it is compared with a
        // tolerance.
        EXPECT_NEAR(shape.GetDirection()[0], c.dx, 1e-6);
        EXPECT_NEAR(shape.GetDirection()[1], c.dy, 1e-6);
        // The log is tested for being empty first, because front() on an empty vector is
        // undefined.
        EXPECT_EQ(!logged.empty() && logged.front() == "span was 0", c.spanWasZero);
    }
}

// Calls the listener directly, with no reader behind it, and collects what it hands to the
// context's post function. Nine calls make seven lines, because a rejected sample and the arrival
// of data post nothing.
TEST(ShapeListenerTexts, EachStatusBecomesOneLine) {
    ShapeContext context;
    std::vector<std::string> posted;
    context.post = [&posted](const std::string &text) { posted.push_back(text); };
    Square shape(context, "Square", false, "Blue", 30);
    ShapeListener listener(shape);
    listener.on_requested_deadline_missed(nullptr, DDS_RequestedDeadlineMissedStatus{});
    // The first two numbers are the alive and not-alive writer counts, which the text calls active
    // and inactive.
    listener.on_liveliness_changed(nullptr, DDS_LivelinessChangedStatus{2, 1, 0, 0, {}});
    DDS_RequestedIncompatibleQosStatus incompatible = DDS_RequestedIncompatibleQosStatus_INITIALIZER;
    // One id per kind of answer: 11 is the reliability policy, 0 is worded "Invalid", and both 12
    // and -1 come out as "Invalid QoS". The status is reused, with only the id changed between
    // calls.
    for (int32_t id : {11, 0, 12, -1}) {
        incompatible.last_policy_id = id;
        listener.on_requested_incompatible_qos(nullptr, incompatible);
    }
    // The total is 9 and the change since the last report is 4; the text gives the change.
    listener.on_sample_lost(nullptr, DDS_SampleLostStatus{9, 4});
    listener.on_sample_rejected(nullptr, DDS_SampleRejectedStatus{});
    listener.on_data_available(nullptr);
    EXPECT_EQ(posted,
              (std::vector<std::string>{
                  "Requested deadline missed for Square\n",
                  "On liveliness changed for Square (active 2, inactive 1)\n",
                  "Incompatible Qos (Reliability) on Square\n", "Incompatible Qos (Invalid) on Square\n",
                  "Incompatible Qos (Invalid QoS) on Square\n", "Incompatible Qos (Invalid QoS) on Square\n",
                  "Samples lost for Square (count 4)\n"}));
}

// Tests that run on real DDS entities. Discovery and delivery happen on DDS's own threads, so
// these tests poll up to a time limit instead of expecting a result at once.
class Shapes : public ShapesFixture {
protected:
    // Runs subscribe ticks until the subscriber holds a valid sample at (x, y), or the bound passes.
    bool WaitForSampleAt(CanvasLogic &logic, Shape &subscriber, int32_t x, int32_t y) {
        // The steady clock keeps the limit at twenty seconds even if the system time is changed
        // meanwhile.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            logic.DrawModel();
            for (DDS_Long i = 0; i < subscriber.SampleCount(); ++i) {
                // The valid flag is tested first, because a sample that only tells of an
                // instance's change of state carries no usable x and y.
                if (subscriber.SampleInfoAt(i).valid_data && subscriber.SampleAt(i).x == x &&
                    subscriber.SampleAt(i).y == y) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Asks the filtered topic itself and not the shape's rectangle, so the result shows what DDS
    // has been given. During a drag the two may differ.
    std::vector<std::string> Parameters(Shape &subscriber) {
        DDS::StringSeq parameters;
        subscriber.filterEntry->filteredTopic->get_expression_parameters(parameters);
        return qav::tessel::NamesOf(parameters);
    }
};

TEST_F(Shapes, APublishedSquareIsWrittenAtEveryTick) {
    ASSERT_TRUE(Start());
    Shape *subscriber = Created("Square", false, "", false, [](Shape &shape) { shape.SetRead(false); });
    Shape *publisher = Created("Square", true, "Green");
    ASSERT_TRUE(subscriber != nullptr && publisher != nullptr);
    // A sample written before the two have matched would be nobody's.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    DDS_PublicationMatchedStatus published{};
    DDS_SubscriptionMatchedStatus subscribed{};
    // Writer and reader find each other independently, so one may report a match while the other
    // has none yet; both counts are awaited. If the limit passes, the loop simply ends and the
    // first wait for a sample decides the test.
    while ((published.current_count < 1 || subscribed.current_count < 1) &&
           std::chrono::steady_clock::now() < deadline) {
        publisher->writerEntry->writer->get_publication_matched_status(published);
        subscriber->GetReader()->get_subscription_matched_status(subscribed);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // No mouse gesture takes place here, so a clock that stands still is enough.
    CanvasLogic logic(
        model, [] { return int64_t{0}; }, nullptr);
    for (int tick = 0; tick < 5; ++tick) {
        logic.MoveShapes(WIDTH, HEIGHT);
        // Read after the move, so the sample awaited is the one for this tick. The position is cut
        // to whole pixels because the sample's coordinates are compared as integers.
        const auto position = publisher->GetPosition();
        ASSERT_TRUE(WaitForSampleAt(logic, *subscriber, static_cast<int32_t>(position[0]),
                                    static_cast<int32_t>(position[1])))
            << "tick " << tick;
        EXPECT_STREQ(subscriber->SampleAt(0).color, "Green");
        EXPECT_EQ(subscriber->SampleAt(0).shapesize, 30);
    }
}

TEST_F(Shapes, TheFilterRectangleMovesAndResizesByItsHandles) {
    ASSERT_TRUE(Start());
    // The number is shared by all shapes in the process, so it is set back to 0 to get the name
    // ContentFilter_0 whichever tests ran before.
    Shape::nextFilterNumber = 0;
    Shape *subscriber = Created("Square", false, "", true);
    ASSERT_NE(subscriber, nullptr);
    EXPECT_EQ(subscriber->filterEntry->filterName, "ContentFilter_0");
    EXPECT_STREQ(subscriber->filterEntry->filteredTopic->get_filter_expression(),
                 "x > %0 and x < %1 and y > %2 and y < %3");
    // The order is that of the expression: lowest x, highest x, lowest y, highest y.
    EXPECT_EQ(Parameters(*subscriber), (std::vector<std::string>{"100", "200", "100", "200"}));
    EXPECT_EQ(subscriber->HandleIndex(), Shape::NO_HANDLE);

    CanvasLogic logic(
        model, [] { return int64_t{0}; }, nullptr);
    // Inside the rectangle, on no handle: the whole rectangle moves, sent on release only.
    EXPECT_EQ(logic.OnMouse(CanvasMouse{150, 150, false, true, true, false}).cursor, CanvasCursor::sizing);
    // Samples are not accepted from the press until the release, while the rectangle on screen and
    // the filter in DDS may disagree.
    EXPECT_FALSE(subscriber->acceptingSamples);
    EXPECT_TRUE(logic.OnMouse(CanvasMouse{160, 155, true, true, true, false}).refreshErasing);
    EXPECT_EQ(Parameters(*subscriber), (std::vector<std::string>{"100", "200", "100", "200"}));
    logic.OnMouse(CanvasMouse{160, 155, false, false, false, true});
    EXPECT_TRUE(subscriber->acceptingSamples);
    // The drag from (150, 150) to (160, 155) shifts both x limits by 10 and both y limits by 5;
    // the size stays 100 by 100.
    EXPECT_EQ(Parameters(*subscriber), (std::vector<std::string>{"110", "210", "105", "205"}));

    // The bottom-right handle (7) of (110, 105, 100, 100) sits at (207, 202), 5 x 5.
    EXPECT_EQ(subscriber->FilterHandles()[7], (IntRect{207, 202, 5, 5}));
    // The point (209, 204) lies within the handle's 5 x 5 square, so this press starts a resize
    // and not a move, and the cursor differs accordingly.
    EXPECT_EQ(logic.OnMouse(CanvasMouse{209, 204, false, true, true, false}).cursor, CanvasCursor::cross);
    EXPECT_TRUE(subscriber->resizingFilter);
    logic.OnMouse(CanvasMouse{219, 214, true, true, true, false});
    logic.OnMouse(CanvasMouse{219, 214, false, false, false, true});
    // A drag of 10 in both directions leaves the top left corner alone and takes the size from 100
    // to 110, so the limits become 110 + 110 = 220 and 105 + 110 = 215.
    EXPECT_EQ(subscriber->FilterRect(), (IntRect{110, 105, 110, 110}));
    EXPECT_EQ(Parameters(*subscriber), (std::vector<std::string>{"110", "220", "105", "215"}));

    // The top handle (1) moves only the top edge.
    logic.OnMouse(CanvasMouse{165, 106, false, true, true, false});
    EXPECT_EQ(subscriber->HandleIndex(), 1);
    // The 10 pixels to the right are ignored. The top goes from 105 to 115 and the height shrinks
    // from 110 to 100, so the bottom stays at 215.
    logic.OnMouse(CanvasMouse{175, 116, true, true, true, false});
    logic.OnMouse(CanvasMouse{175, 116, false, false, false, true});
    EXPECT_EQ(subscriber->FilterRect(), (IntRect{110, 115, 110, 100}));
    // The log gives left, top, right, bottom, an order different from that of the filter's
    // parameters.
    EXPECT_TRUE(Logged("<TOPIC FILTER UPDATED> Content filter updated. New filter is 110, 115, 220, 215\n"));
    EXPECT_TRUE(
        Logged("<TOPIC FILTER CREATED> Content filter created for Square. Filter is 100,100,200,200\n"));
}

// The reader asks for reliable delivery while the writer offers only best effort. DDS does not
// match such a pair and tells the reader's listener, which makes this a way to get a real status
// through to the posted texts. The status comes in its own time, hence the wait.
TEST_F(Shapes, TheListenersStatusTextsArePosted) {
    ASSERT_TRUE(Start());
    Created("Square", false, "", false,
            [](Shape &shape) { shape.readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS; });
    Created("Square", true, "Green", false,
            [](Shape &shape) { shape.writerQos.reliability.kind = DDS_BEST_EFFORT_RELIABILITY_QOS; });
    EXPECT_TRUE(WaitForPosted("Incompatible Qos (Reliability) on Square\n"));
}

}  // namespace

// What a shape asks of the painter: the last brush and pen.
class RecordingPainter : public ShapePainter {
public:
    void SetBrush(const PaintColour &colour, BrushStyle) override { brush = colour; }
    void SetPen(const PaintColour &colour, int) override { pen = colour; }
    void SetTextColour(const PaintColour &) override {}
    void Rectangle(int, int, int, int) override {}
    void Ellipse(int, int, int, int) override {}
    void Polygon(const std::vector<std::array<int, 2>> &) override {}
    void Line(int, int, int, int) override {}
    void CentredText(const std::string &, int, int, int, int) override {}

    PaintColour brush;
    PaintColour pen;
};

// Colour names match in any case: the settings dialog gives ORANGE and BLUE, other programs
// their own spelling. Orange is drawn (255, 130, 0), not the colour table's dark red, whether
// the sample is the newest or one already read, and a blue sample gets the red outline.
TEST_F(Shapes, ColourNamesMatchWhateverTheirCase) {
    ASSERT_TRUE(Start());
    const PaintColour orange = PaintColour::Rgb(255, 130, 0);
    Shape *subscriber = Created("Circle", false, "");
    ASSERT_NE(subscriber, nullptr);
    for (const char *name : {"Orange", "ORANGE", "orange"}) {
        SCOPED_TRACE(name);
        Shape *published = Created("Square", true, name);
        ASSERT_NE(published, nullptr);
        RecordingPainter painter;
        published->Draw(painter);
        EXPECT_EQ(painter.brush, orange);
        for (const bool newest : {true, false}) {
            SCOPED_TRACE(newest ? "newest" : "already read");
            // Drawing is called directly with a name and a state, so no sample has to travel
            // through DDS for this check.
            subscriber->DrawSample(painter, 30, 50, 50, name, DDS_ALIVE_INSTANCE_STATE, newest);
            EXPECT_EQ(painter.brush, orange);
            EXPECT_EQ(painter.pen, PaintColour::Rgb(0, 0, 255));
        }
    }
    for (const char *name : {"Blue", "BLUE", "blue"}) {
        SCOPED_TRACE(name);
        // A new painter for each spelling, so the red pen cannot be left over from the one before.
        RecordingPainter painter;
        subscriber->DrawSample(painter, 30, 50, 50, name, DDS_ALIVE_INSTANCE_STATE, true);
        EXPECT_EQ(painter.pen, PaintColour::Rgb(255, 0, 0));
    }
}
