#pragma once
// The fixed 240 x 270 drawing area: paints the model through an off-screen bitmap, runs the
// publish and subscribe ticks for the frame, and turns mouse gestures into drags and throws of
// published shapes and moves and resizes of filter rectangles (CanvasLogic decides; this class
// carries out cursors, capture and refresh). GUI thread only.

#include <wx/dc.h>
#include <wx/panel.h>
#include <wx/stopwatch.h>

#include "app/shapes/canvas_logic.h"
#include "app/shapes/shape.h"

namespace qav::tessel {

// Draws on a toolkit device context.
class WxShapePainter : public ShapePainter {
public:
    explicit WxShapePainter(wxDC &dc) : dc(dc) {}
    void SetBrush(const PaintColour &colour, BrushStyle style) override;
    void SetPen(const PaintColour &colour, int width) override;
    void SetTextColour(const PaintColour &colour) override;
    void Rectangle(int x, int y, int width, int height) override;
    void Ellipse(int x, int y, int width, int height) override;
    void Polygon(const std::vector<std::array<int, 2>> &points) override;
    void Line(int x1, int y1, int x2, int y2) override;
    void CentredText(const std::string &text, int x, int y, int width, int height) override;

private:
    wxDC &dc;
};

class ShapesCanvas : public wxPanel {
public:
    static constexpr int WIDTH = 240;
    static constexpr int HEIGHT = 270;

    ShapesCanvas(ShapesModel &model, wxWindow *parent, const wxPoint &position);

    void MoveShapes();
    void DrawModel();
    // The canvas as painted, for the tests: the same picture the screen gets.
    wxBitmap Render();
    CanvasLogic &Logic() { return logic; }

private:
    void OnPaint(wxPaintEvent &event);
    void OnEraseBackground(wxEraseEvent &event);
    void OnMouse(wxMouseEvent &event);

    ShapesModel &model;
    wxStopWatch stopwatch;  // runs from construction; the logic measures differences
    CanvasLogic logic;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace qav::tessel
