#pragma once
// The "Output" page: a read-only text control that the toolkit's log writes to, one
// time-stamped line per message.

#include <wx/panel.h>
#include <wx/textctrl.h>

namespace qav::tessel {

class ShapesLog : public wxPanel {
public:
    explicit ShapesLog(wxWindow *parent);

    wxTextCtrl *text;
};

}  // namespace qav::tessel
