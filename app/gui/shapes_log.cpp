/*
 * Builds a panel whose one child, a read-only multi-line text control, fills it inside a 10-pixel
 * border and is reached through the public text pointer.
 */
#include "app/gui/shapes_log.h"

#include <wx/sizer.h>

namespace qav::tessel {

ShapesLog::ShapesLog(wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "panel") {
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    text = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                          wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "text");
    sizer->Add(text, 1, wxEXPAND | wxALL, 10);
    SetSizer(sizer);
    Layout();
}

}  // namespace qav::tessel
