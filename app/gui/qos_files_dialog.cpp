// Nothing reaches the frame's list before OK: Cancel leaves it, and the factory, as they were.

#include "app/gui/qos_files_dialog.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "app/gui/shapes_app.h"
#include "app/gui/shapes_frame.h"

namespace qav::tessel {

namespace {

// Edits the frame's QoS file list in a check list box, where a line's text is the path and its
// tick the entry's load flag. The constructor fills the box from the frame; adding, removing and
// moving then change only the box. Accept writes the lines back in their order, has the frame load
// them and, once that succeeds, saves them through the application object. A refused load keeps
// the window open.
constexpr int ID_LIST = 6046;
constexpr int BORDER = 5;

wxButton *Button(wxWindow *parent, int id, const char *label) {
    return new wxButton(parent, id, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
}

}  // namespace

QoSFilesDialog::QoSFilesDialog(ShapesFrame *frameIn, const wxString &title)
    : wxDialog(frameIn, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog"),
      frame(frameIn) {
    list = new wxCheckListBox(this, ID_LIST, wxPoint(10, 10), wxSize(300, 100), 0, nullptr, 0,
                              wxDefaultValidator, "listBox");
    for (const QosFileEntry &entry : frame->qosFiles) {
        // Append returns the new line's index, which Check needs to carry the entry's load flag
        // over.
        list->Check(list->Append(wxString::FromUTF8(entry.path)), entry.load);
    }
    auto *fileRow = new wxBoxSizer(wxHORIZONTAL);
    fileRow->Add(Button(this, wxID_OPEN, "Add"), 0, wxALL, BORDER);
    fileRow->Add(Button(this, wxID_EDIT, "Edit"), 0, wxALL, BORDER);
    fileRow->Add(Button(this, wxID_DELETE, "Remove"), 0, wxALL, BORDER);
    auto *moveColumn = new wxBoxSizer(wxVERTICAL);
    moveColumn->Add(Button(this, wxID_UP, "Up"), 0, wxALL, BORDER);
    moveColumn->Add(Button(this, wxID_DOWN, "Down"), 0, wxALL, BORDER);
    auto *listRow = new wxBoxSizer(wxHORIZONTAL);
    listRow->Add(list, 0, wxEXPAND);
    listRow->Add(moveColumn, 0);
    auto *endRow = new wxBoxSizer(wxHORIZONTAL);
    endRow->Add(Button(this, wxID_CANCEL, "Cancel"), 0, wxALL, BORDER);
    endRow->Add(Button(this, wxID_OK, "OK"), 0, wxALL, BORDER);
    auto *rows = new wxBoxSizer(wxVERTICAL);
    rows->Add(fileRow, 0);
    rows->Add(listRow, 1, wxALL, BORDER);
    rows->Add(endRow, 0, wxALIGN_RIGHT);
    SetSizer(rows);
    Layout();
    rows->Fit(this);
    Centre(wxBOTH);

    // None of these handlers skips its event, so wxDialog's own handling of OK does not run after
    // them: the OK button closes the window only through Accept.
    Bind(wxEVT_BUTTON, &QoSFilesDialog::OnUp, this, wxID_UP);
    Bind(wxEVT_BUTTON, &QoSFilesDialog::OnDown, this, wxID_DOWN);
    Bind(wxEVT_BUTTON, &QoSFilesDialog::OnAdd, this, wxID_OPEN);
    Bind(wxEVT_BUTTON, &QoSFilesDialog::OnRemove, this, wxID_DELETE);
    Bind(wxEVT_BUTTON, &QoSFilesDialog::OnEdit, this, wxID_EDIT);
    Bind(wxEVT_BUTTON, &QoSFilesDialog::OnOk, this, wxID_OK);
    Bind(wxEVT_BUTTON, &QoSFilesDialog::OnCancel, this, wxID_CANCEL);
    Bind(wxEVT_LISTBOX_DCLICK, &QoSFilesDialog::OnEdit, this, ID_LIST);
}

void QoSFilesDialog::MoveSelected(int direction) {
    const int from = list->GetSelection();
    if (from == wxNOT_FOUND) {
        return;
    }
    const int to = from + direction;
    // The first line moved up gives -1 and the last moved down gives the count: both stay where
    // they are.
    if (to < 0 || to >= static_cast<int>(list->GetCount())) {
        return;
    }
    // Text and tick are read before the deletion, which loses both.
    const wxString text = list->GetString(static_cast<unsigned int>(from));
    const bool ticked = list->IsChecked(static_cast<unsigned int>(from));
    list->Delete(static_cast<unsigned int>(from));
    list->Insert(text, static_cast<unsigned int>(to));
    list->Check(static_cast<unsigned int>(to), ticked);
    // The selection follows the line, so pressing Up or Down again moves the same file further.
    list->SetSelection(to);
    list->Refresh();
}

void QoSFilesDialog::AddFile(const wxString &path) {
    for (unsigned int i = 0; i < list->GetCount(); ++i) {
        if (list->GetString(i) == path) {
            // The line already there keeps its place and its tick, even when unticked.
            return;
        }
    }
    list->Check(static_cast<unsigned int>(list->Append(path)), true);
}

void QoSFilesDialog::RemoveSelected() {
    const int selected = list->GetSelection();
    if (selected != wxNOT_FOUND && selected < static_cast<int>(list->GetCount())) {
        list->Delete(static_cast<unsigned int>(selected));
    }
}

bool QoSFilesDialog::Accept() {
    // The frame's list is replaced before loading, as LoadQosFiles takes no list and reports
    // refusals in the frame's own entries.
    frame->qosFiles.clear();
    for (unsigned int i = 0; i < list->GetCount(); ++i) {
        frame->qosFiles.push_back(QosFileEntry{list->GetString(i).utf8_string(), list->IsChecked(i)});
    }
    // An empty list skips the loading and goes straight on to be saved as empty.
    if (list->GetCount() != 0 && !frame->LoadQosFiles()) {
        // The refused file has lost its tick in the frame's list: show it so.
        for (unsigned int i = 0; i < list->GetCount() && i < frame->qosFiles.size(); ++i) {
            list->Check(i, frame->qosFiles[i].load);
        }
        return false;
    }
    // On an unwritable file this call tells the user itself; the window ends with OK either way.
    theShapesApp->SaveWorkspaceQosFiles(frame->qosFiles);
    // EndModal is valid only while ShowModal runs; a window shown otherwise is hidden with the
    // same return code.
    if (IsModal()) {
        EndModal(wxID_OK);
    } else {
        SetReturnCode(wxID_OK);
        Hide();
    }
    return true;
}

void QoSFilesDialog::OnUp(wxCommandEvent &) {
    MoveSelected(-1);
}

void QoSFilesDialog::OnDown(wxCommandEvent &) {
    MoveSelected(+1);
}

void QoSFilesDialog::OnAdd(wxCommandEvent &) {
    wxFileDialog chooser(this, wxGetTranslation("Choose a QoS Profile..."), wxEmptyString, wxEmptyString,
                         "*.xml", wxFD_OPEN, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (chooser.ShowModal() == wxID_OK) {
        // Choosing a file already listed adds nothing.
        AddFile(chooser.GetPath());
    }
}

void QoSFilesDialog::OnRemove(wxCommandEvent &) {
    RemoveSelected();
}

// The desktop's handler for the file; its answer is not examined, as a failed launch only means
// the user sees no editor. A relative name is the process's working folder's.
void QoSFilesDialog::OnEdit(wxCommandEvent &) {
    const int selected = list->GetSelection();
    if (selected != wxNOT_FOUND && selected < static_cast<int>(list->GetCount())) {
        wxLaunchDefaultApplication(list->GetString(static_cast<unsigned int>(selected)));
    }
}

void QoSFilesDialog::OnOk(wxCommandEvent &) {
    Accept();
}

void QoSFilesDialog::OnCancel(wxCommandEvent &) {
    if (IsModal()) {
        EndModal(wxID_CANCEL);
    } else {
        SetReturnCode(wxID_CANCEL);
        Hide();
    }
}

}  // namespace qav::tessel
