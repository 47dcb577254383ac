/*
 * Lets the user choose a domain and a profile and switches DDS on or off with one button. The
 * global ddsStarted decides which way the button goes, and ShowRunning brings the controls into
 * line with it. Starting copies the choices into the entity manager and the application before
 * StartDDS is called; stopping removes the shapes before the participant. The manager is looked up
 * anew for each use, and the steps that need it are skipped when there is none.
 */
#include "app/gui/dds_dialog.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/dds/dds_entity_manager.h"
#include "app/dialogs/dialog_fields.h"
#include "app/gui/qos_profile_choice.h"
#include "app/gui/shapes_app.h"
#include "app/gui/shapes_dialog.h"
#include "app/gui/shapes_frame.h"

namespace qav::tessel {

namespace {

// These ids lie in the program's own range but are not in CommandId, so a new command there must
// not take 6070 or 6071.
enum ControlId : int { ID_START_STOP = 6070, ID_MANAGE_QOS = 6071 };
constexpr int BORDER = 5;

// Null when there is no application object, when it holds no manager, or when the manager is not a
// DDSEntityManager. Callers must test the result.
DDSEntityManager *Manager() {
    return theShapesApp != nullptr ? dynamic_cast<DDSEntityManager *>(theShapesApp->entityManager.get())
                                   : nullptr;
}

// Label and field have the same proportion, so they share the row's width equally and the fields
// of successive rows line up.
wxSizer *LabelledRow(wxWindow *parent, const char *label, wxWindow *field) {
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize,
                              wxALIGN_CENTRE_HORIZONTAL),
             1, wxALIGN_CENTER_VERTICAL);
    row->Add(field, 1, wxALIGN_CENTER_VERTICAL);
    return row;
}

}  // namespace

// theShapesApp must be set before the dialog is made, as its domain id is read here without a
// test.
DDSDialog::DDSDialog(ShapesFrame *frameIn, const wxString &title)
    : wxDialog(frameIn, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog"),
      frame(frameIn) {
    domainText = new wxTextCtrl(this, wxID_ANY, wxString::Format("%d", theShapesApp->domainId),
                                wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "text");
    const wxString first = "Default::Default";
    profileChoice = new wxComboBox(this, wxID_ANY, first, wxDefaultPosition, wxSize(200, -1), 1, &first,
                                   wxCB_READONLY, wxDefaultValidator, "comboBox");
    profileChoice->SetSelection(0);
    startStopButton = new wxButton(this, ID_START_STOP, wxGetTranslation("Start DDS"), wxDefaultPosition,
                                   wxDefaultSize, 0, wxDefaultValidator, "_start_stop");
    manageQosButton = new wxButton(this, ID_MANAGE_QOS, wxGetTranslation("Manage QoS"), wxDefaultPosition,
                                   wxDefaultSize, 0, wxDefaultValidator, "_manage_qos");
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(manageQosButton, 1, wxEXPAND);
    buttons->Add(startStopButton, 1, wxEXPAND);
    auto *rows = new wxBoxSizer(wxVERTICAL);
    rows->Add(LabelledRow(this, "Choose the domain :", domainText), 0, wxEXPAND | wxALL, BORDER);
    rows->Add(LabelledRow(this, "Choose the profile:", profileChoice), 0, wxEXPAND | wxALL, BORDER);
    rows->Add(buttons, 0, wxEXPAND | wxALL, BORDER);
    SetSizerAndFit(rows);
    Centre(wxBOTH);

    // The list is filled before the selection is made, because FindString searches only the
    // entries already there. The name is put together with "::", the form that SplitProfileName
    // takes apart in Start.
    FillProfileChoice();
    if (DDSEntityManager *manager = Manager()) {
        // A profile no longer offered leaves nothing selected.
        profileChoice->SetSelection(profileChoice->FindString(
            wxString::FromUTF8(manager->libraryName + "::" + manager->profileName), true));
    }
    ShowRunning(ddsStarted);
    Bind(wxEVT_BUTTON, &DDSDialog::OnStartStop, this, ID_START_STOP);
    Bind(wxEVT_BUTTON, &DDSDialog::OnManageQos, this, ID_MANAGE_QOS);
    Bind(wxEVT_CHAR_HOOK, &DDSDialog::OnCharHook, this);
}

// The window has no Cancel button for the toolkit to press on Escape: Escape closes it as its
// close box does.
void DDSDialog::OnCharHook(wxKeyEvent &event) {
    if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
        Close();
        return;
    }
    // Without Skip the hook would swallow the other keys, and nothing could be typed into the
    // domain field.
    event.Skip();
}

void DDSDialog::FillProfileChoice() {
    if (DDSEntityManager *manager = Manager()) {
        FillQosProfileChoice(*manager, *profileChoice);
    }
}

// The domain and profile are read only in Start, so they are locked while DDS runs: a change made
// then would have no effect.
void DDSDialog::ShowRunning(bool running) {
    startStopButton->SetLabel(wxGetTranslation(running ? "Stop DDS" : "Start DDS"));
    profileChoice->Enable(!running);
    domainText->Enable(!running);
    manageQosButton->Enable(!running);
}

// The order matters: DDS refuses to delete a participant that still contains entities, so the
// frame deletes its shapes first.
void DDSDialog::Stop() {
    frame->SetStatusText("Shutting down DDS...", 0);
    frame->DeleteAll();
    if (DDSEntityManager *manager = Manager()) {
        manager->DeleteParticipant();
        // The next start lists the partitions again.
        manager->PartitionNames().clear();
    }
    ddsStarted = false;
    frame->SetStatusText(wxString::Format("DDS is not running. WorkspaceFile: %s",
                                          wxString::FromUTF8(theShapesApp->settings.workspaceFile)),
                         0);
    ShowRunning(false);
}

// A bad domain returns before anything is stored. If StartDDS fails, the domain and profile have
// already been stored, but ddsStarted is unchanged and the window stays open for another try.
void DDSDialog::Start() {
    int32_t domainId = 0;
    if (!ParseDomainId(domainText->GetValue().utf8_string(), domainId)) {
        MarkField(domainText, {FieldMark::invalid, "It should be an Integer > 0 and < 233"});
        return;
    }
    // A default FieldCheck is valid, so this clears the mark left by an earlier bad entry.
    MarkField(domainText, {});
    if (DDSEntityManager *manager = Manager()) {
        SplitProfileName(profileChoice->GetValue().utf8_string(), manager->libraryName, manager->profileName);
    }
    // The id is kept in two places, the running application and its settings, and both must be
    // given the same value.
    theShapesApp->domainId = domainId;
    theShapesApp->settings.domainId = domainId;
    if (!theShapesApp->StartDDS()) {
        return;
    }
    ddsStarted = true;
    ShowRunning(true);
    // Reached only after a successful start, so a domain that failed is not written to the
    // workspace file.
    theShapesApp->SaveWorkspaceDomainId(domainId);
    // EndModal may be called only on a dialog opened with ShowModal. Shown any other way, the
    // window is hidden and given the same return code.
    if (IsModal()) {
        EndModal(wxID_OK);
    } else {
        SetReturnCode(wxID_OK);
        Hide();
    }
}

void DDSDialog::StartStop() {
    if (ddsStarted) {
        Stop();
    } else {
        Start();
    }
}

// The list is rebuilt only when the frame returns TRUE; otherwise the present selection is left
// alone.
void DDSDialog::ManageQos() {
    if (frame->ManageQosFiles()) {
        profileChoice->Clear();
        FillProfileChoice();
    }
}

void DDSDialog::OnStartStop(wxCommandEvent &) {
    StartStop();
}

void DDSDialog::OnManageQos(wxCommandEvent &) {
    ManageQos();
}

}  // namespace qav::tessel
