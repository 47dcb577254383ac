#pragma once
// Divides the main window between the task pane and canvas above and the book below.

#include <wx/splitter.h>

namespace qav::tessel {

class ShapesFrame;

class Splitter : public wxSplitterWindow {
public:
    Splitter(ShapesFrame *frame, wxWindow *parent, const wxPoint &position);

    bool OnSashPositionChange(int newSashPosition) override;

    ShapesFrame *frame;
};

}  // namespace qav::tessel
