#pragma once
// The modal window that edits the frame's list of QoS profile files: add, remove, reorder, tick
// for loading, open in an editor. OK hands the list to the frame, loads the ticked files and,
// when the factory took them all, saves the list in the workspace file. GUI thread only.

#include <wx/checklst.h>
#include <wx/dialog.h>

namespace qav::tessel {

class ShapesFrame;

class QoSFilesDialog : public wxDialog {
public:
    QoSFilesDialog(ShapesFrame *frame, const wxString &title);

    void MoveSelected(int direction);  // -1 up, +1 down
    // Appends path ticked unless a line already has exactly this text.
    void AddFile(const wxString &path);
    void RemoveSelected();
    // TRUE when the list was accepted and saved (the window then ends with OK).
    bool Accept();

    wxCheckListBox *list = nullptr;

private:
    void OnUp(wxCommandEvent &event);
    void OnDown(wxCommandEvent &event);
    void OnAdd(wxCommandEvent &event);
    void OnRemove(wxCommandEvent &event);
    void OnEdit(wxCommandEvent &event);
    void OnOk(wxCommandEvent &event);
    void OnCancel(wxCommandEvent &event);

    ShapesFrame *frame;
};

}  // namespace qav::tessel
