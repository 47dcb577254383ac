/*
 * Turns canvas passes and mouse events into changes to the shapes of a shared model. OnMouse sends
 * an event to Drag, Press or Release; Press and PressFilter look for a shape under the pointer and
 * Grab records it. The dragging flag, the dragged pointer and the last pointer position then carry
 * the gesture between events until Release clears the first two. Meanwhile MoveShapes passes over
 * the grabbed shape, and DrawModel discards the samples of a filter being dragged.
 */
#include "app/shapes/canvas_logic.h"

#include <algorithm>
#include <cmath>

namespace qav::tessel {

namespace {

constexpr int64_t THROW_WINDOW_MS = 500;
constexpr float MAXIMUM_SPEED = 1000000000.0F;

// The numbers follow the handle order of Shape::ComputeHandles: 0, 2, 5 and 7 are corners, 1 and 6
// the middles of the top and bottom edges, 3 and 4 the middles of the sides.
CanvasCursor CursorOfHandle(int32_t handle) {
    switch (handle) {
        case 0:
        case 2:
        case 5:
        case 7:
            return CanvasCursor::cross;
        case 1:
        case 6:
            return CanvasCursor::sizeNS;
        case 3:
        case 4:
            return CanvasCursor::sizeWE;
        default:
            return CanvasCursor::arrow;
    }
}

}  // namespace

void Normalize(float &x, float &y) {
    const float length = std::sqrt(x * x + y * y);
    // A zero vector has no direction, and dividing by its length would give non-finite components.
    // Otherwise (3, 4) has length 5 and becomes (0.6, 0.8).
    if (length != 0.0F) {
        const float inverse = 1.0F / length;
        x *= inverse;
        y *= inverse;
    }
}

// The model is held by reference and must outlive this object. The clock is called without a test,
// so it must hold a function; the log may be empty.
CanvasLogic::CanvasLogic(ShapesModel &modelIn, std::function<int64_t()> clockIn,
                         std::function<void(const std::string &)> logIn)
    : model(modelIn), clock(std::move(clockIn)), log(std::move(logIn)) {}

void CanvasLogic::MoveShapes(int32_t width, int32_t height, int32_t ox, int32_t oy) {
    for (auto &shape : model.publishers) {
        // Drag places and writes the grabbed shape itself; a step from here would pull it away
        // from the pointer.
        if (dragging && shape.get() == dragged) {
            continue;
        }
        shape->Move(static_cast<float>(width), static_cast<float>(height), static_cast<float>(ox),
                    static_cast<float>(oy));
    }
}

void CanvasLogic::DrawModel() {
    // One pair of sequences serves all the readers in turn, so each loan has to be returned before
    // the next read or take.
    ShapeTypeSeq samples;
    ShapeTypeSeq_initialize(&samples);
    DDS::SampleInfoSeq infos;
    for (auto &shape : model.subscribers) {
        ShapeTypeDataReader *reader = ShapeTypeDataReader::narrow(shape->GetReader());
        if (reader == nullptr) {
            continue;
        }
        DDS_ReturnCode_t result;
        if (shape->acceptingSamples) {
            // read leaves the samples in the reader's cache to be seen again on the next pass,
            // while take removes them. The -1 sets no limit on their number.
            if (shape->IsRead()) {
                reader->read(samples, infos, -1, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                             DDS_ANY_INSTANCE_STATE);
            } else {
                reader->take(samples, infos, -1, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                             DDS_ANY_INSTANCE_STATE);
            }
            // The shape makes its own copy here, because the borrowed samples are gone once
            // return_loan has run.
            shape->KeepSamples(samples, infos);
        } else {
            // The filter is being dragged: what arrives meanwhile is consumed, never drawn.
            reader->take(samples, infos, -1, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                         DDS_ANY_INSTANCE_STATE);
        }
        result = reader->return_loan(samples, infos);
        if (result != DDS_RETCODE_OK && log) {
            log(Format("ShapesModel::DrawModel return loan error %d\n", result));
        }
    }
    ShapeTypeSeq_finalize(&samples);
}

CanvasAnswer CanvasLogic::OnMouse(const CanvasMouse &mouse) {
    CanvasAnswer answer;
    // The order of the tests matters: motion with a button down is a drag, and the same motion
    // would also satisfy the Press condition. Press therefore sees button presses and plain
    // hovering.
    if (mouse.motion && mouse.anyIsDown) {
        Drag(mouse, answer);
    } else if (mouse.leftIsDown || mouse.motion) {
        Press(mouse, answer);
    } else if (mouse.leftUp) {
        Release(mouse, answer);
    }
    return answer;
}

void CanvasLogic::Press(const CanvasMouse &mouse, CanvasAnswer &answer) {
    if (dragging) {
        return;
    }
    // The first publisher in list order that contains the pointer wins a click, and published
    // shapes come before filter rectangles.
    for (auto &shape : model.publishers) {
        if (!shape->Contains(mouse.x, mouse.y)) {
            answer.cursor = CanvasCursor::arrow;
            continue;
        }
        answer.cursor = CanvasCursor::hand;
        if (!mouse.leftIsDown) {
            break;
        }
        answer.cursor = CanvasCursor::sizing;
        Grab(*shape, mouse, answer);
        return;
    }
    for (auto &shape : model.subscribers) {
        if (!shape->UsesContentFilter()) {
            continue;
        }
        if (PressFilter(*shape, mouse, answer)) {
            return;
        }
        answer.cursor = CanvasCursor::arrow;
    }
}

// TRUE when the point is on the shape's filter rectangle or one of its handles.
bool CanvasLogic::PressFilter(Shape &shape, const CanvasMouse &mouse, CanvasAnswer &answer) {
    // Handles are tested before the rectangle, because they straddle its border and their inner
    // parts lie inside it. The test also stores the handle's index, which the cursor choice reads
    // back.
    if (shape.HitFilterHandle(mouse.x, mouse.y)) {
        answer.cursor = CursorOfHandle(shape.HandleIndex());
        if (mouse.leftIsDown) {
            shape.resizingFilter = true;
        }
    } else if (shape.FilterRect().Contains(mouse.x, mouse.y)) {
        answer.cursor = CanvasCursor::hand;
        if (mouse.leftIsDown) {
            answer.cursor = CanvasCursor::sizing;
        }
    } else {
        return false;
    }
    if (mouse.leftIsDown) {
        // Until Release sets this again, DrawModel keeps no samples for the shape and
        // MoveFilterRect sends no parameters to the reader.
        shape.acceptingSamples = false;
        Grab(shape, mouse, answer);
    }
    return true;
}

void CanvasLogic::Grab(Shape &shape, const CanvasMouse &mouse, CanvasAnswer &answer) {
    answer.capture = true;
    dragging = true;
    // The pointer is borrowed from the model, so the shape must stay alive until Release.
    dragged = &shape;
    lastX = mouse.x;
    lastY = mouse.y;
    if (shape.IsPublisher()) {
        throwStartX = mouse.x;
        throwStartY = mouse.y;
        stopwatchStart = clock();
    }
}

void CanvasLogic::Drag(const CanvasMouse &mouse, CanvasAnswer &answer) {
    if (!dragging || dragged == nullptr) {
        return;
    }
    if (dragged->IsPublisher()) {
        const auto position = dragged->GetPosition();
        dragged->SetPosition(position[0] + static_cast<float>(mouse.x - lastX),
                             position[1] + static_cast<float>(mouse.y - lastY));
        lastX = mouse.x;
        lastY = mouse.y;
        // The stopwatch and the start point restart together, so that distance and time cover the
        // same stretch. After 600 ms of dragging, the next throw is measured from the current
        // point.
        if (Elapsed() > THROW_WINDOW_MS) {
            // Only the last part of a slow gesture gives the throw its speed.
            stopwatchStart = clock();
            throwStartX = mouse.x;
            throwStartY = mouse.y;
        }
        dragged->Write();
    } else if (dragged->UsesContentFilter()) {
        dragged->MoveFilterRect(mouse.y - lastY, mouse.x - lastX);
        answer.refreshErasing = true;
        lastX = mouse.x;
        lastY = mouse.y;
    }
}

void CanvasLogic::Release(const CanvasMouse &mouse, CanvasAnswer &answer) {
    answer.cursor = CanvasCursor::arrow;
    if (dragging && dragged != nullptr && dragged->IsPublisher()) {
        auto t = static_cast<float>(Elapsed());
        // Press and release within the same millisecond would divide by zero; a span of one second
        // is used instead.
        if (t == 0.0F) {
            if (log) {
                log("span was 0");
            }
            t = 1000.0F;
        }
        float vx = static_cast<float>(mouse.x - throwStartX) / t;
        float vy = static_cast<float>(mouse.y - throwStartY) / t;
        // The length must be taken before Normalize overwrites both components. Moving 60 right
        // and 80 down in 200 ms gives (0.3, 0.4), length 0.5, direction (0.6, 0.8) and a speed of
        // 25 pixels per Move.
        const float length = std::sqrt(vx * vx + vy * vy);
        Normalize(vx, vy);
        dragged->SetDirection(vx, vy);
        dragged->SetSpeed(std::min(length * 50.0F, MAXIMUM_SPEED));
    } else if (dragging && dragged != nullptr && dragged->UsesContentFilter()) {
        // Set before MoveFilterRect, which sends the new parameters to the filter only while
        // samples are accepted. They go out even when the pointer has not moved since the last
        // drag event.
        dragged->acceptingSamples = true;
        dragged->resizingFilter = false;
        dragged->MoveFilterRect(mouse.y - lastY, mouse.x - lastX);
    }
    if (dragging) {
        answer.releaseCapture = true;
    }
    dragging = false;
    dragged = nullptr;
}

}  // namespace qav::tessel
