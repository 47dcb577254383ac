#pragma once
// The modal window in which the user picks the domain and the QoS profile and starts or stops
// DDS. A successful start closes it and rewrites the workspace file's domain id; a stop leaves it
// open. Its state is the application's (domain id, DDS started) and the entity manager's
// (profile). GUI thread only.

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

namespace qav::tessel {

class ShapesFrame;

class DDSDialog : public wxDialog {
public:
    DDSDialog(ShapesFrame *frame, const wxString &title);

    // The start/stop button; a start that fails (bad domain, no participant) leaves the window
    // as it was.
    void StartStop();
    void ManageQos();

    wxTextCtrl *domainText = nullptr;
    wxComboBox *profileChoice = nullptr;
    wxButton *startStopButton = nullptr;
    wxButton *manageQosButton = nullptr;

private:
    void FillProfileChoice();
    void ShowRunning(bool running);
    void Stop();
    void Start();

    void OnStartStop(wxCommandEvent &event);
    void OnManageQos(wxCommandEvent &event);
    void OnCharHook(wxKeyEvent &event);

    ShapesFrame *frame;
};

}  // namespace qav::tessel
