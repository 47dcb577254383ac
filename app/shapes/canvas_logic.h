#pragma once
// What the canvas does, without the window: the publish tick (move, bounce, write), the
// subscribe tick (read or take into the shapes), and the mouse gestures that drag and throw a
// published shape or move and resize a subscriber's filter rectangle. The window feeds it events
// and carries out what it answers (cursor, mouse capture, refresh). GUI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/shapes/shapes_model.h"

namespace qav::tessel {

enum class CanvasCursor { arrow, hand, sizing, cross, sizeNS, sizeWE };

struct CanvasMouse {
    int32_t x = 0, y = 0;
    bool motion = false;      // a motion event
    bool leftIsDown = false;  // the left button's state
    bool anyIsDown = false;   // any button's state
    bool leftUp = false;      // a left-button-up event
};

struct CanvasAnswer {
    std::optional<CanvasCursor> cursor;  // the last cursor set
    bool capture = false;
    bool releaseCapture = false;
    bool refreshErasing = false;
};

class CanvasLogic {
public:
    // clock: milliseconds of a monotonic clock, for the throw gesture's stopwatch; log: the
    // toolkit's log.
    CanvasLogic(ShapesModel &model, std::function<int64_t()> clock,
                std::function<void(const std::string &)> log);

    void MoveShapes(int32_t width, int32_t height, int32_t ox = 0, int32_t oy = 0);
    void DrawModel();
    CanvasAnswer OnMouse(const CanvasMouse &mouse);

    bool Dragging() const { return dragging; }
    Shape *DraggedShape() const { return dragged; }

private:
    void Press(const CanvasMouse &mouse, CanvasAnswer &answer);
    bool PressFilter(Shape &shape, const CanvasMouse &mouse, CanvasAnswer &answer);
    void Grab(Shape &shape, const CanvasMouse &mouse, CanvasAnswer &answer);
    void Drag(const CanvasMouse &mouse, CanvasAnswer &answer);
    void Release(const CanvasMouse &mouse, CanvasAnswer &answer);
    int64_t Elapsed() const { return clock() - stopwatchStart; }

    ShapesModel &model;
    std::function<int64_t()> clock;
    std::function<void(const std::string &)> log;
    int64_t stopwatchStart = 0;
    Shape *dragged = nullptr;
    int32_t throwStartX = 0, throwStartY = 0;
    int32_t lastX = 0, lastY = 0;
    bool dragging = false;
};

// The vector scaled to length 1; a zero vector stays zero.
void Normalize(float &x, float &y);

}  // namespace qav::tessel
