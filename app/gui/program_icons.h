#pragma once
// The program's two pictures, drawn here rather than loaded: the frame's icon and the About
// box's. Both show what the program shows, a square, a circle and a triangle in the colours a
// user picks for them, on a transparent ground. GUI thread only (they are toolkit images).

#include <wx/icon.h>

namespace qav::tessel {

constexpr int FRAME_ICON_SIZE = 32;
constexpr int ABOUT_ICON_WIDTH = 182;
constexpr int ABOUT_ICON_HEIGHT = 110;

// 32 x 32: the three shapes overlapping.
wxIcon FrameIcon();
// 182 x 110: the three shapes side by side on a canvas with a grey frame, as in the main window.
wxIcon AboutIcon();

}  // namespace qav::tessel
