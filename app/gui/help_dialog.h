#pragma once
// A block of text in a fixed-pitch font with an OK button: the usage text of the command line.

#include <wx/button.h>
#include <wx/dialog.h>

namespace qav::tessel {

class HelpDialog : public wxDialog {
public:
    HelpDialog(const wxString &title, const wxString &text);

private:
    void OnOk(wxCommandEvent &event);

    wxButton *okButton;
    wxDECLARE_EVENT_TABLE();
};

}  // namespace qav::tessel
