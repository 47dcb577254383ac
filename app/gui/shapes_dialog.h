#pragma once
// The modal window in which the user sets up a new shape before its DDS entities are made:
// colour, size, partitions, QoS profile and QoS values, read or take, content filter. It writes
// what it collects into the shape and makes no entity itself. GUI thread only.

#include <functional>

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/radiobox.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/dialogs/dialog_fields.h"

namespace qav::tessel {

class Shape;

class ShapesDialog : public wxDialog {
public:
    ShapesDialog(wxWindow *parent, Shape &shape, const wxString &title);

    // Fills the QoS controls and the shape's writer and reader QoS from the chosen profile.
    void ApplyProfileQos();
    // The OK button: TRUE when every field was valid, the shape was written and `accepted` (when
    // set) agreed; the window then ends with OK. FALSE leaves it open with what was typed, the
    // faulty fields red.
    bool Accept();

    // Called once the shape holds what was typed: FALSE keeps the window open, so that what the
    // user typed may be corrected rather than typed again (the frame makes the shape's entities
    // here, and the middleware may refuse its QoS).
    std::function<bool()> accepted;

    wxRadioBox *colorBox = nullptr;
    wxTextCtrl *sizeText = nullptr;
    wxListBox *partitionsList = nullptr;
    wxComboBox *profileChoice = nullptr;
    wxCheckBox *exclusiveCheck = nullptr;
    wxStaticText *strengthLabel = nullptr;
    wxTextCtrl *strengthText = nullptr;
    wxComboBox *livelinessChoice = nullptr;
    wxTextCtrl *leaseText = nullptr;
    wxComboBox *durabilityChoice = nullptr;
    wxCheckBox *reliabilityCheck = nullptr;
    wxTextCtrl *historyText = nullptr;
    wxTextCtrl *deadlineText = nullptr;
    wxStaticText *timeFilterLabel = nullptr;
    wxTextCtrl *timeFilterText = nullptr;
    wxStaticText *lifespanLabel = nullptr;
    wxTextCtrl *lifespanText = nullptr;
    wxStaticBox *filterBox = nullptr;
    wxCheckBox *filterCheck = nullptr;
    wxRadioBox *readMethodBox = nullptr;

private:
    wxSizer *BuildShapeColumn();
    wxSizer *BuildQosColumn();
    wxSizer *BuildQosValues(wxWindow *parent);
    void DisableForRole();
    void FillProfileChoice();
    void ShowQosTexts(const QosFieldTexts &texts);
    QosFieldTexts ReadQosTexts() const;
    void MarkQosFields(const QosFieldChecks &checks);

    void OnAccept(wxCommandEvent &event);
    void OnExclusiveClicked(wxCommandEvent &event);
    void OnProfileSelected(wxCommandEvent &event);
    void OnLivelinessSelected(wxCommandEvent &event);

    Shape &shape;
};

// Shows a field as valid (white), leaves it, or marks it red with its message as tool tip.
void MarkField(wxWindow *field, const FieldCheck &check);

}  // namespace qav::tessel
