// Each picture is computed pixel by pixel from a few figures, so that it needs no file, no
// drawing context with an alpha channel, and looks the same on every display.

#include "app/gui/program_icons.h"

#include <cmath>
#include <initializer_list>

#include <wx/bitmap.h>
#include <wx/image.h>

namespace qav::tessel {

namespace {

enum class FigureKind { square, circle, triangle, frame };

struct Rgb {
    unsigned char red, green, blue;
};

constexpr Rgb OUTLINE{0, 0, 0};
constexpr Rgb BLUE{0, 0, 255};
constexpr Rgb RED{255, 0, 0};
constexpr Rgb ORANGE{255, 130, 0};
constexpr Rgb GREEN{0, 160, 0};
constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb GREY{128, 128, 128};

// A shape of the canvas centred on (x, y) in a box of side `size`, filled and outlined; a frame
// is a rectangle of width `size` and height `height` whose border `border` thick is filled.
struct Figure {
    FigureKind kind;
    float x, y, size;
    Rgb fill;
    float height = 0;
    float border = 0;
};

// Whether the point lies inside the figure shrunk by `inset` on every side.
bool Inside(const Figure &figure, float px, float py, float inset) {
    const float h = figure.size / 2 - inset;
    const float dx = px - figure.x;
    const float dy = py - figure.y;
    switch (figure.kind) {
        case FigureKind::square:
            return std::fabs(dx) <= h && std::fabs(dy) <= h;
        case FigureKind::circle:
            return dx * dx + dy * dy <= h * h;
        case FigureKind::triangle:
            // Apex at the top, base at the bottom: the half width grows by a half per pixel down.
            return dy <= h && std::fabs(dx) <= (dy + h) / 2;
        case FigureKind::frame:
            return std::fabs(dx) <= figure.size / 2 - inset && std::fabs(dy) <= figure.height / 2 - inset;
    }
    return false;
}

// The colour the figure gives the pixel whose centre is (px, py); false where it gives none.
bool Paint(const Figure &figure, float px, float py, Rgb &colour) {
    if (!Inside(figure, px, py, 0)) {
        return false;
    }
    if (figure.kind == FigureKind::frame) {
        colour = Inside(figure, px, py, figure.border) ? WHITE : figure.fill;
        return true;
    }
    colour = Inside(figure, px, py, 1.2F) ? figure.fill : OUTLINE;
    return true;
}

// The figures are painted in order, a later one over an earlier; the rest stays transparent.
wxIcon Picture(int width, int height, std::initializer_list<Figure> figures) {
    wxImage image(width, height);
    image.InitAlpha();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float px = static_cast<float>(x) + 0.5F;
            const float py = static_cast<float>(y) + 0.5F;
            bool painted = false;
            Rgb colour{};
            for (const Figure &figure : figures) {
                painted = Paint(figure, px, py, colour) || painted;
            }
            image.SetRGB(x, y, colour.red, colour.green, colour.blue);
            image.SetAlpha(x, y, painted ? wxIMAGE_ALPHA_OPAQUE : wxIMAGE_ALPHA_TRANSPARENT);
        }
    }
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    return icon;
}

}  // namespace

wxIcon FrameIcon() {
    return Picture(FRAME_ICON_SIZE, FRAME_ICON_SIZE,
                   {{FigureKind::square, 9, 21, 16, BLUE},
                    {FigureKind::triangle, 22, 21, 20, ORANGE},
                    {FigureKind::circle, 16, 9, 16, RED}});
}

wxIcon AboutIcon() {
    return Picture(ABOUT_ICON_WIDTH, ABOUT_ICON_HEIGHT,
                   {{FigureKind::frame, 91, 55, 182, GREY, 110, 8},
                    {FigureKind::square, 42, 62, 40, BLUE},
                    {FigureKind::circle, 91, 48, 42, RED},
                    {FigureKind::triangle, 140, 62, 44, GREEN}});
}

}  // namespace qav::tessel
