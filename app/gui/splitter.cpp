#include "app/gui/splitter.h"

#include "app/gui/shapes_frame.h"

namespace qav::tessel {

Splitter::Splitter(ShapesFrame *frame, wxWindow *parent, const wxPoint &position)
    : wxSplitterWindow(parent, wxID_ANY, position, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE, "splitter"),
      frame(frame) {}

bool Splitter::OnSashPositionChange(int newSashPosition) {
    wxSplitterWindow::OnSashPositionChange(newSashPosition);
    // The panes take their new sizes only after this returns: centre the canvas then.
    CallAfter([this] { frame->CentreCanvas(); });
    return true;
}

}  // namespace qav::tessel
