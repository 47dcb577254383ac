#pragma once
// The HTML pane left of the canvas: its links carry out the frame's commands; the pane never
// follows a link itself.

#include <wx/html/htmlwin.h>

namespace qav::tessel {

class ShapesFrame;

class TasksPane : public wxHtmlWindow {
public:
    TasksPane(wxWindow *parent, ShapesFrame *frame, const wxPoint &position, const wxSize &size);

    // Sets the page for the frame's current pause and history state.
    void Rebuild(bool paused, bool historyShown);

    void OnLinkClicked(const wxHtmlLinkInfo &link) override;

    ShapesFrame *frame;
};

}  // namespace qav::tessel
