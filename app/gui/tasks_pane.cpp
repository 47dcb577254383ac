/*
 * Shows the command page in an HTML window and turns a clicked link into a call on the frame,
 * chosen by comparing the link's address with fixed strings. The page depends on the pause and
 * history flags, so the two toggling links build it again after the frame has acted.
 */
#include "app/gui/tasks_pane.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "app/frame/tasks_page.h"
#include "app/gui/shapes_frame.h"
#include "app/startup/shapes_settings.h"

namespace qav::tessel {

TasksPane::TasksPane(wxWindow *parent, ShapesFrame *frame, const wxPoint &position, const wxSize &size)
    : wxHtmlWindow(parent, wxID_ANY, position, size, wxHW_SCROLLBAR_AUTO | wxHW_NO_SELECTION, "htmlWindow"),
      frame(frame) {}

void TasksPane::Rebuild(bool paused, bool historyShown) {
    SetPage(wxString::FromUTF8(TasksPane_buildPage(paused, historyShown)));
}

void TasksPane::OnLinkClicked(const wxHtmlLinkInfo &link) {
    wxString address = link.GetHref();
    const wxString kinds[] = {"square", "circle", "triangle"};
    for (const wxString &kind : kinds) {
        // The address is a prefix and a kind: "pub_circle" publishes a circle and "sub_circle"
        // subscribes to one.
        if (address == "pub_" + kind) {
            frame->PublishShape(kind);
            return;
        }
        if (address == "sub_" + kind) {
            frame->SubscribeShape(kind);
            return;
        }
    }
    if (address == "delete_all") {
        frame->DeleteAll();
    } else if (address == "dds_settings") {
        frame->ShowDdsConfiguration();
    } else if (address == "admin_history") {
        frame->ToggleHistory();
        Rebuild(frame->paused, frame->historyShown);
    } else if (address == "pause_all") {
        frame->TogglePause();
        Rebuild(frame->paused, frame->historyShown);
    } else {
        // An address that matches no command is shown as an error and not followed, because the
        // base class handler is not called.
        wxMessageBox(address, wxGetTranslation(PRODUCT_TITLE), wxOK | wxICON_ERROR);
    }
}

}  // namespace qav::tessel
