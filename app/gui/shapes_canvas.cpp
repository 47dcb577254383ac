// The canvas paints into a fresh bitmap and copies it in one go, and consumes the
// erase-background event, so the moving shapes never flicker.

#include "app/gui/shapes_canvas.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/gdicmn.h>
#include <wx/log.h>

namespace qav::tessel {

namespace {

// A red of 0 or more means the three components hold the colour, each cut to a byte; a negative
// red means the name decides, so red -1 with the name "purple" is looked up as "PURPLE".
wxColour ColourOf(const PaintColour &colour) {
    if (colour.red >= 0) {
        return wxColour(static_cast<unsigned char>(colour.red), static_cast<unsigned char>(colour.green),
                        static_cast<unsigned char>(colour.blue));
    }
    // The table's names are upper case; an unknown name finds nothing and draws black.
    wxColour found = wxTheColourDatabase->Find(wxString::FromUTF8(colour.name).Upper());
    return found.IsOk() ? found : *wxBLACK;
}

// The arrow case leaves the switch for the shared return, which also answers for a value outside
// the enumerators.
wxStockCursor StockCursorOf(CanvasCursor cursor) {
    switch (cursor) {
        case CanvasCursor::hand:
            return wxCURSOR_HAND;
        case CanvasCursor::sizing:
            return wxCURSOR_SIZING;
        case CanvasCursor::cross:
            return wxCURSOR_CROSS;
        case CanvasCursor::sizeNS:
            return wxCURSOR_SIZENS;
        case CanvasCursor::sizeWE:
            return wxCURSOR_SIZEWE;
        case CanvasCursor::arrow:
            break;
    }
    return wxCURSOR_ARROW;
}

}  // namespace

void WxShapePainter::SetBrush(const PaintColour &colour, BrushStyle style) {
    // Whatever is not solid becomes a diagonal hatch, so a third style would need its own case
    // here.
    dc.SetBrush(wxBrush(ColourOf(colour),
                        style == BrushStyle::solid ? wxBRUSHSTYLE_SOLID : wxBRUSHSTYLE_BDIAGONAL_HATCH));
}

void WxShapePainter::SetPen(const PaintColour &colour, int width) {
    dc.SetPen(wxPen(ColourOf(colour), width, wxPENSTYLE_SOLID));
}

void WxShapePainter::SetTextColour(const PaintColour &colour) {
    dc.SetTextForeground(ColourOf(colour));
}

void WxShapePainter::Rectangle(int x, int y, int width, int height) {
    dc.DrawRectangle(x, y, width, height);
}

void WxShapePainter::Ellipse(int x, int y, int width, int height) {
    dc.DrawEllipse(x, y, width, height);
}

void WxShapePainter::Polygon(const std::vector<std::array<int, 2>> &points) {
    std::vector<wxPoint> wxPoints;
    for (const auto &point : points) {
        wxPoints.emplace_back(point[0], point[1]);
    }
    // The offsets are zero because the points are already in canvas coordinates. Under the
    // odd-even rule, an area the outline encloses twice stays unfilled, like the middle of a
    // five-pointed star drawn in one stroke.
    dc.DrawPolygon(static_cast<int>(wxPoints.size()), wxPoints.data(), 0, 0, wxODDEVEN_RULE);
}

void WxShapePainter::Line(int x1, int y1, int x2, int y2) {
    dc.DrawLine(x1, y1, x2, y2);
}

// The position is the top left corner of the surrounding rectangle, not of the text, which is
// centred in it both ways.
void WxShapePainter::CentredText(const std::string &text, int x, int y, int width, int height) {
    dc.DrawLabel(wxString::FromUTF8(text), wxRect(x, y, width, height), wxALIGN_CENTER);
}

wxBEGIN_EVENT_TABLE(ShapesCanvas, wxPanel) EVT_PAINT(ShapesCanvas::OnPaint)
    EVT_ERASE_BACKGROUND(ShapesCanvas::OnEraseBackground) EVT_MOUSE_EVENTS(ShapesCanvas::OnMouse)
        wxEND_EVENT_TABLE()

            ShapesCanvas::ShapesCanvas(ShapesModel &modelIn, wxWindow *parent, const wxPoint &position)
    : wxPanel(parent, wxID_ANY, position, wxSize(WIDTH, HEIGHT), wxSUNKEN_BORDER, "panel"),
      model(modelIn),
      logic(
          modelIn, [this] { return static_cast<int64_t>(stopwatch.Time()); },
          [](const std::string &text) { wxLogMessage("%s", wxString::FromUTF8(text)); }) {
    // Equal minimum and maximum sizes keep sizers from stretching the canvas away from the size of
    // the bitmap that Render makes.
    SetMinSize(wxSize(WIDTH, HEIGHT));
    SetMaxSize(wxSize(WIDTH, HEIGHT));
    SetBackgroundStyle(wxBG_STYLE_PAINT);
}

wxBitmap ShapesCanvas::Render() {
    wxBitmap bitmap(WIDTH, HEIGHT);
    wxMemoryDC memory(bitmap);
    // The background: plain white.
    memory.SetBackground(*wxWHITE_BRUSH);
    // A new bitmap has undefined pixels, so it must be cleared before the model draws over it.
    memory.Clear();
    WxShapePainter painter(memory);
    model.DrawShapes(painter);
    // The bitmap has to leave this device context before it is returned, since it may be selected
    // into only one at a time and OnPaint selects it into another.
    memory.SelectObject(wxNullBitmap);
    return bitmap;
}

void ShapesCanvas::OnPaint(wxPaintEvent &) {
    wxBitmap bitmap = Render();
    wxMemoryDC memory(bitmap);
    // A paint handler must create this object even if it draws nothing, because that is what marks
    // the damaged region as repainted.
    wxPaintDC paint(this);
    paint.Blit(0, 0, WIDTH, HEIGHT, &memory, 0, 0, wxCOPY, false);
}

void ShapesCanvas::OnEraseBackground(wxEraseEvent &) {}

// The sunken border makes the client area smaller than the window, so the logic gets the measured
// size and origin rather than WIDTH and HEIGHT. Nothing is painted here: Refresh only queues a
// paint event.
void ShapesCanvas::MoveShapes() {
    const wxSize client = GetClientSize();
    const wxPoint origin = GetClientAreaOrigin();
    logic.MoveShapes(client.GetWidth(), client.GetHeight(), origin.x, origin.y);
    Refresh(false);
}

void ShapesCanvas::DrawModel() {
    logic.DrawModel();
    Refresh(false);
}

void ShapesCanvas::OnMouse(wxMouseEvent &event) {
    CanvasMouse mouse;
    mouse.x = event.GetX();
    mouse.y = event.GetY();
    // The toolkit calls a move without a button "moving" and one with a button held "dragging";
    // the logic wants both as motion.
    mouse.motion = event.Moving() || event.Dragging();
    mouse.leftIsDown = event.LeftIsDown();
    mouse.anyIsDown = event.ButtonIsDown(wxMOUSE_BTN_ANY);
    mouse.leftUp = event.LeftUp();
    CanvasAnswer answer = logic.OnMouse(mouse);
    // An empty cursor in the answer leaves the present one in place.
    if (answer.cursor) {
        SetCursor(wxCursor(StockCursorOf(*answer.cursor)));
    }
    if (answer.capture && !HasCapture()) {
        CaptureMouse();
    }
    // The toolkit asserts when a window releases a mouse it does not hold, so both capture steps
    // ask first.
    if (answer.releaseCapture && HasCapture()) {
        ReleaseMouse();
    }
    if (answer.refreshErasing) {
        Refresh(true);
    }
    // Skipping lets the panel's default handling see the event as well.
    event.Skip();
}

}  // namespace qav::tessel
