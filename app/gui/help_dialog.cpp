/*
 * Shows a given text in a fixed-pitch window with a single OK button, and works both as a modal
 * and as a modeless dialog.
 */
#include "app/gui/help_dialog.h"

#include <wx/font.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/gui/command_ids.h"

namespace qav::tessel {

// The static event table connects the button to OnOk through ID_HELP_OK, so the button must be
// created with that same id.
wxBEGIN_EVENT_TABLE(HelpDialog, wxDialog) EVT_BUTTON(ID_HELP_OK, HelpDialog::OnOk) wxEND_EVENT_TABLE()

    HelpDialog::HelpDialog(const wxString &title, const wxString &text)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog") {
    // The children take the dialog's font: the option columns line up only in a fixed pitch.
    SetFont(wxFont(12, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, ""));
    auto *textSizer = new wxBoxSizer(wxHORIZONTAL);
    auto *label = new wxStaticText(this, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    textSizer->Add(label, 0, wxEXPAND | wxALL, 5);
    auto *buttonSizer = new wxBoxSizer(wxHORIZONTAL);
    okButton = new wxButton(this, ID_HELP_OK, wxGetTranslation("OK"), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "OK");
    // Stretched over the whole row.
    buttonSizer->Add(okButton, 512, 0);
    auto *topSizer = new wxBoxSizer(wxVERTICAL);
    topSizer->Add(textSizer, 0, wxEXPAND | wxALL, 5);
    topSizer->Add(buttonSizer, 0, wxEXPAND | wxALL, 5);
    SetSizer(topSizer);
    Layout();
    // Fit sizes the window to the text, so it has to run after both rows are in the sizer, and
    // centring has to wait for the final size.
    topSizer->Fit(this);
    Centre(wxBOTH);
}

void HelpDialog::OnOk(wxCommandEvent &) {
    // EndModal is valid only while ShowModal runs. A modeless window is hidden, not destroyed, and
    // can be shown again.
    if (IsModal()) {
        EndModal(wxID_OK);
    } else {
        SetReturnCode(wxID_OK);
        Hide();
    }
}

}  // namespace qav::tessel
