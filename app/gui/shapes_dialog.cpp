// The window keeps no copy of the values it shows: the profile's QoS goes straight into the
// shape (so every policy the window does not show starts from the profile), and OK reads the
// controls over it.

#include "app/gui/shapes_dialog.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/sizer.h>

#include "app/gui/qos_profile_choice.h"
#include "app/shapes/shape.h"

namespace qav::tessel {

namespace {

// The constructor binds handlers by these ids. Several combo boxes send the same event type, and
// their events travel up to the dialog, so the ids must stay distinct for each handler to hear
// only its own control.
enum ControlId : int {
    ID_COLOR = 6012,
    ID_SIZE = 6013,
    ID_EXCLUSIVE = 6014,
    ID_STRENGTH = 6015,
    ID_PARTITIONS = 6016,
    ID_DURABILITY = 6017,
    ID_RELIABILITY = 6018,
    ID_HISTORY = 6019,
    ID_LIVELINESS = 6020,
    ID_DEADLINE = 6021,
    ID_USE_FILTER = 6031,
    ID_TIME_FILTER = 6032,
    ID_READ_METHOD = 6034,
    ID_PROFILE = 6040,
    ID_LIFESPAN = 6042,
};

constexpr int BORDER = 5;
// Stands for a library and a profile both named Default, the pair that LookUpProfileQos answers
// from the participant instead of from a profile.
const wxString DEFAULT_PROFILE = "Default::Default";

wxString Tr(const char *text) {
    return wxGetTranslation(text);
}

wxTextCtrl *Text(wxWindow *parent, int id, int width) {
    return new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxSize(width, -1));
}

// The box is read-only, so the user can pick an entry but not type one, and the text read back
// later comes from the list.
wxComboBox *Choice(wxWindow *parent, int id, int width, const wxArrayString &items) {
    auto *choice = new wxComboBox(parent, id, items.IsEmpty() ? wxString() : items[0], wxDefaultPosition,
                                  wxSize(width, -1), items, wxCB_READONLY);
    choice->SetSelection(0);
    return choice;
}

// A label and its field side by side.
wxSizer *Row(wxWindow *parent, const char *label, wxWindow *field, wxStaticText **labelOut = nullptr) {
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    auto *text = new wxStaticText(parent, wxID_ANY, label);
    // The label has proportion 1 and the field 0, so spare width goes to the label and the fields
    // of expanded rows line up at the right edge.
    row->Add(text, 1, wxALIGN_CENTER_VERTICAL | wxALL, BORDER);
    row->Add(field, 0, wxALL, BORDER);
    // Only rows whose label is later greyed together with its field ask for the label back.
    if (labelOut != nullptr) {
        *labelOut = text;
    }
    return row;
}

std::string Utf8(const wxString &text) {
    return text.utf8_string();
}

}  // namespace

void MarkField(wxWindow *field, const FieldCheck &check) {
    switch (check.mark) {
        case FieldMark::valid:
            field->SetBackgroundColour(wxColour(255, 255, 255));
            break;
        case FieldMark::unchanged:
            return;
        case FieldMark::invalid:
            field->SetBackgroundColour(wxColour(255, 0, 0));
            // The message itself is the key for the translation and is shown as it stands if no
            // translation is found.
            field->SetToolTip(Tr(check.message.c_str()));
            break;
    }
    // The new background colour may not show until the field is repainted.
    field->Refresh();
}

ShapesDialog::ShapesDialog(wxWindow *parent, Shape &shapeIn, const wxString &title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog"),
      shape(shapeIn) {
    // Both columns must be built first, because the calls after them dereference the controls that
    // the builders create.
    auto *columns = new wxBoxSizer(wxHORIZONTAL);
    columns->Add(BuildShapeColumn(), 0, wxALL, BORDER);
    columns->Add(BuildQosColumn(), 0, wxALL, BORDER);
    DisableForRole();
    FillProfileChoice();
    // The window is fitted after the profile choice is filled, so its size takes the final entries
    // into account.
    SetSizerAndFit(columns);
    Centre(wxBOTH);
    // OnAccept does not skip the event, so the dialog's own OK handling never runs and the window
    // stays open when Accept returns false. Cancel has no handler here and keeps the toolkit's
    // behaviour.
    Bind(wxEVT_BUTTON, &ShapesDialog::OnAccept, this, wxID_OK);
    Bind(wxEVT_CHECKBOX, &ShapesDialog::OnExclusiveClicked, this, ID_EXCLUSIVE);
    Bind(wxEVT_COMBOBOX, &ShapesDialog::OnProfileSelected, this, ID_PROFILE);
    Bind(wxEVT_COMBOBOX, &ShapesDialog::OnLivelinessSelected, this, ID_LIVELINESS);
    sizeText->SetValue("30");
    // Runs once at the start so that the shape has its QoS, and the controls show it, even if the
    // user never picks a profile.
    ApplyProfileQos();
}

wxSizer *ShapesDialog::BuildShapeColumn() {
    // These labels are data as well as captions: Accept passes the selected one to the shape's
    // SetColor, so they are not translated.
    const wxString colours[] = {"PURPLE", "BLUE", "RED", "GREEN", "YELLOW", "CYAN", "MAGENTA", "ORANGE"};
    colorBox = new wxRadioBox(this, ID_COLOR, "Color (Key)", wxDefaultPosition, wxDefaultSize, 8, colours, 1,
                              wxRA_SPECIFY_COLS);
    // Index 1 is BLUE.
    colorBox->SetSelection(1);
    auto *sizeBox = new wxStaticBoxSizer(wxVERTICAL, this, "Initial Size");
    sizeText = new wxTextCtrl(sizeBox->GetStaticBox(), ID_SIZE, wxEmptyString);
    sizeBox->Add(sizeText, 0, wxEXPAND | wxALL, BORDER);
    auto *partitionsBox = new wxStaticBoxSizer(wxVERTICAL, this, "Partitions");
    const wxString names[] = {"*", "A", "B", "C", "D"};
    // Multiple selection is allowed, and so is none, which Accept turns into an empty partition
    // list.
    partitionsList = new wxListBox(partitionsBox->GetStaticBox(), ID_PARTITIONS, wxDefaultPosition,
                                   wxSize(60, 130), 5, names, wxLB_MULTIPLE | wxLB_SORT | wxLB_NEEDED_SB);
    partitionsBox->Add(partitionsList, 0, wxALL, BORDER);
    auto *column = new wxBoxSizer(wxVERTICAL);
    column->Add(colorBox, 0, wxEXPAND | wxALL, BORDER);
    column->Add(sizeBox, 0, wxEXPAND | wxALL, BORDER);
    column->Add(partitionsBox, 0, wxEXPAND | wxALL, BORDER);
    return column;
}

wxSizer *ShapesDialog::BuildQosColumn() {
    auto *profileBox = new wxStaticBoxSizer(wxHORIZONTAL, this, "Apply QoS from Profile");
    profileBox->Add(new wxStaticText(profileBox->GetStaticBox(), wxID_ANY, "Choose the profile:"), 0,
                    wxALIGN_CENTER_VERTICAL | wxALL, BORDER);
    // This single entry is what remains to choose from when the shape has no manager and
    // FillProfileChoice does nothing.
    profileChoice = Choice(profileBox->GetStaticBox(), ID_PROFILE, 100, wxArrayString(1, &DEFAULT_PROFILE));
    profileBox->Add(profileChoice, 1, wxALL, BORDER);
    auto *valuesBox = new wxStaticBoxSizer(wxHORIZONTAL, this, "QoS Values");
    valuesBox->Add(BuildQosValues(valuesBox->GetStaticBox()), 0, wxALL, 0);

    auto *filterSizer = new wxStaticBoxSizer(wxVERTICAL, this, "Content Filter Topic");
    // Kept so that DisableForRole can grey the frame along with the check box inside it.
    filterBox = filterSizer->GetStaticBox();
    filterCheck = new wxCheckBox(filterBox, ID_USE_FILTER, "Use filter", wxDefaultPosition, wxSize(120, -1));
    filterSizer->Add(filterCheck, 0, wxALL, BORDER);
    // Accept compares the selected label with "Read()", so a new wording here must be made there
    // too.
    const wxString methods[] = {"Read()", "Take()"};
    readMethodBox = new wxRadioBox(this, ID_READ_METHOD, "Read method to use", wxDefaultPosition,
                                   wxDefaultSize, 2, methods, 2, wxRA_SPECIFY_COLS);
    auto *readRow = new wxBoxSizer(wxHORIZONTAL);
    readRow->Add(filterSizer, 0, wxALL, BORDER);
    readRow->Add(readMethodBox, 0, wxALL, BORDER);

    auto *column = new wxBoxSizer(wxVERTICAL);
    column->Add(profileBox, 0, wxEXPAND | wxALL, BORDER);
    column->Add(valuesBox, 0, wxEXPAND | wxALL, BORDER);
    column->Add(readRow, 0, wxALL, 0);
    // The OK button made here carries wxID_OK, the id that the constructor binds to OnAccept.
    column->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, BORDER);
    return column;
}

wxSizer *ShapesDialog::BuildQosValues(wxWindow *parent) {
    auto *ownershipBox = new wxStaticBoxSizer(wxVERTICAL, parent, "Ownership");
    wxWindow *ownership = ownershipBox->GetStaticBox();
    exclusiveCheck = new wxCheckBox(ownership, ID_EXCLUSIVE, "Exclusive");
    ownershipBox->Add(exclusiveCheck, 0, wxALL, BORDER);
    strengthText = Text(ownership, ID_STRENGTH, 100);
    ownershipBox->Add(Row(ownership, "Strength", strengthText, &strengthLabel), 0, wxEXPAND);

    // ShowQosTexts selects an entry by its text and ReadQosTexts hands the text back, so these
    // strings must match what the QoS text functions produce and accept.
    const wxString durabilities[] = {"VOLATILE", "TRANSIENT LOCAL", "TRANSIENT", "PERSISTENT"};
    durabilityChoice = Choice(parent, ID_DURABILITY, 130, wxArrayString(4, durabilities));
    timeFilterText = Text(parent, ID_TIME_FILTER, 100);
    reliabilityCheck = new wxCheckBox(parent, ID_RELIABILITY, "Reliability");
    auto *left = new wxBoxSizer(wxVERTICAL);
    left->Add(ownershipBox, 0, wxEXPAND | wxALL, BORDER);
    left->Add(Row(parent, "Durability", durabilityChoice), 0, wxEXPAND);
    left->Add(Row(parent, "Time based Filter (ms)", timeFilterText, &timeFilterLabel), 0, wxEXPAND);
    left->Add(reliabilityCheck, 0, wxLEFT | wxRIGHT | wxBOTTOM, BORDER);
    // Puts a 20 pixel gap above the reliability check box: the sizer holds four items, so the gap
    // goes in at index 3 and the check box moves to index 4.
    left->Insert(left->GetItemCount() - 1, 0, 20);

    auto *livelinessBox = new wxStaticBoxSizer(wxVERTICAL, parent, "Liveliness");
    wxWindow *liveliness = livelinessBox->GetStaticBox();
    // OnLivelinessSelected compares against the literal "AUTOMATIC", so that entry must keep its
    // spelling.
    const wxString kinds[] = {"AUTOMATIC", "MANUAL BY PARTICIPANT", "MANUAL BY TOPIC"};
    livelinessChoice = Choice(liveliness, ID_LIVELINESS, 130, wxArrayString(3, kinds));
    livelinessBox->Add(livelinessChoice, 0, wxALL, BORDER);
    leaseText = Text(liveliness, wxID_ANY, 100);
    livelinessBox->Add(Row(liveliness, "Lease Duration (ms)", leaseText), 0, wxEXPAND);
    historyText = Text(parent, ID_HISTORY, 100);
    deadlineText = Text(parent, ID_DEADLINE, 100);
    lifespanText = Text(parent, ID_LIFESPAN, 100);
    auto *right = new wxBoxSizer(wxVERTICAL);
    right->Add(livelinessBox, 0, wxEXPAND | wxALL, BORDER);
    right->Add(Row(parent, "History", historyText), 0, wxEXPAND);
    right->Add(Row(parent, "Deadline (ms)", deadlineText), 0, wxEXPAND);
    right->Add(Row(parent, "Lifespan (ms)", lifespanText, &lifespanLabel), 0, wxEXPAND);

    auto *values = new wxBoxSizer(wxHORIZONTAL);
    values->Add(left, 0, wxALL, 0);
    values->Add(right, 0, wxALL, 0);
    return values;
}

// Strength starts disabled for both roles. For a publisher, OnExclusiveClicked enables it again
// when ownership is exclusive; for a subscriber that handler returns early, so it stays grey.
void ShapesDialog::DisableForRole() {
    strengthLabel->Disable();
    strengthText->Disable();
    if (shape.IsPublisher()) {
        timeFilterLabel->Disable();
        timeFilterText->Disable();
        filterCheck->Disable();
        filterBox->Disable();
        readMethodBox->Disable();
    } else {
        // Disabling only stops the user's input. Accept still reads these controls, so a
        // subscriber is given the preset BLUE and the preset size text "30".
        colorBox->Disable();
        sizeText->Disable();
        lifespanLabel->Disable();
        lifespanText->Disable();
    }
}

void ShapesDialog::FillProfileChoice() {
    if (shape.context.manager != nullptr) {
        FillQosProfileChoice(*shape.context.manager, *profileChoice);
    }
}

// Each lookup reports its own result; a failed one leaves its record at the initial values.
static void LookUpProfileQos(Shape &shape, const std::string &library, const std::string &profile,
                             DDS_DataWriterQos &writerQos, DDS_DataReaderQos &readerQos) {
    // Only the pair Default and Default means the participant's own defaults; "Default" with the
    // profile "Fast" is still looked up through the factory.
    const bool fromProfile = library != "Default" || profile != "Default";
    const char *kind = fromProfile ? "Custom Profile" : "Default Profile";
    // Both results start as errors, so a missing factory, manager or participant is logged as a
    // failure without a branch of its own.
    DDS_ReturnCode_t writerResult = DDS_RETCODE_ERROR;
    DDS_ReturnCode_t readerResult = DDS_RETCODE_ERROR;
    if (fromProfile) {
        DDSDomainParticipantFactory *factory = DDSDomainParticipantFactory::get_instance();
        if (factory != nullptr) {
            writerResult =
                factory->get_datawriter_qos_from_profile(writerQos, library.c_str(), profile.c_str());
            readerResult =
                factory->get_datareader_qos_from_profile(readerQos, library.c_str(), profile.c_str());
        }
    } else if (shape.context.manager != nullptr && shape.context.manager->participant != nullptr) {
        writerResult = shape.context.manager->participant->get_default_datawriter_qos(writerQos);
        readerResult = shape.context.manager->participant->get_default_datareader_qos(readerQos);
    }
    // The finished sentence is passed through "%s" so that it is not read as a format string
    // itself.
    wxLogMessage(
        "%s", wxString::Format(writerResult == DDS_RETCODE_OK ? Tr("DataWriterQoS set to use %s")
                                                              : Tr("Error setting DataWriterQoS to use %s"),
                               kind));
    wxLogMessage("%s", wxString::Format(readerResult == DDS_RETCODE_OK
                                            ? Tr("DataReaderQoS set to use %s")
                                            : Tr("Error setting DataReaderQoS set to use %s"),
                                        kind));
}

// Reads the chosen name, looks up both QoS records, shows the one that fits the shape's role and
// stores both in the shape. The stored records are the base over which Accept later writes the
// controls, so this also replaces QoS values left by an earlier attempt.
void ShapesDialog::ApplyProfileQos() {
    // These wrapper types start out with valid initial values, which are what gets shown and
    // stored if the lookup fails.
    DDS::DataWriterQos writerQos;
    DDS::DataReaderQos readerQos;
    std::string library;
    std::string profile;
    SplitProfileName(Utf8(profileChoice->GetValue()), library, profile);
    LookUpProfileQos(shape, library, profile, writerQos, readerQos);
    ShowQosTexts(shape.IsPublisher() ? WriterQosTexts(writerQos) : ReaderQosTexts(readerQos));
    shape.writerQos = writerQos;
    shape.readerQos = readerQos;
}

void ShapesDialog::ShowQosTexts(const QosFieldTexts &texts) {
    exclusiveCheck->SetValue(texts.exclusive);
    // Setting a check box from code sends no event, so the handler is called directly to update
    // the strength field. It ignores the event and reads the check box, which is why the value
    // must be set first.
    wxCommandEvent clicked(wxEVT_CHECKBOX, ID_EXCLUSIVE);
    clicked.SetInt(texts.exclusive ? 1 : 0);
    OnExclusiveClicked(clicked);
    // Lifespan and strength belong to a writer and the time filter to a reader, so the fields of
    // the other role are left alone.
    if (shape.IsPublisher()) {
        lifespanText->SetValue(wxString::FromUTF8(texts.lifespan));
        strengthText->SetValue(wxString::FromUTF8(texts.strength));
    } else {
        timeFilterText->SetValue(wxString::FromUTF8(texts.timeFilter));
    }
    reliabilityCheck->SetValue(texts.reliable);
    historyText->SetValue(wxString::FromUTF8(texts.history));
    deadlineText->SetValue(wxString::FromUTF8(texts.deadline));
    leaseText->SetValue(wxString::FromUTF8(texts.lease));
    livelinessChoice->SetStringSelection(wxString::FromUTF8(texts.liveliness));
    durabilityChoice->SetStringSelection(wxString::FromUTF8(texts.durability));
}

// Reads every field, including disabled ones; the check for the shape's role then decides which of
// them count.
QosFieldTexts ShapesDialog::ReadQosTexts() const {
    QosFieldTexts texts;
    texts.exclusive = exclusiveCheck->GetValue();
    texts.strength = Utf8(strengthText->GetValue());
    texts.reliable = reliabilityCheck->GetValue();
    texts.lifespan = Utf8(lifespanText->GetValue());
    texts.history = Utf8(historyText->GetValue());
    texts.durability = Utf8(durabilityChoice->GetValue());
    texts.liveliness = Utf8(livelinessChoice->GetValue());
    texts.lease = Utf8(leaseText->GetValue());
    texts.deadline = Utf8(deadlineText->GetValue());
    texts.timeFilter = Utf8(timeFilterText->GetValue());
    return texts;
}

void ShapesDialog::MarkQosFields(const QosFieldChecks &checks) {
    // The order must follow the field index constants, because the same index picks both the
    // control here and its result in the checks.
    wxWindow *fields[QOS_FIELD_COUNT] = {strengthText, lifespanText, historyText,
                                         leaseText,    deadlineText, timeFilterText};
    const bool publisher = shape.IsPublisher();
    for (int32_t i = 0; i < QOS_FIELD_COUNT; ++i) {
        // A field the role does not read keeps its look.
        const bool read = publisher ? i != TIME_FILTER_FIELD : i != STRENGTH_FIELD && i != LIFESPAN_FIELD;
        if (read) {
            MarkField(fields[i], checks[i]);
        }
    }
}

// Values go into the shape as they are read, so a refused attempt may leave some of them written.
// The next click starts again from the top and writes each one anew.
bool ShapesDialog::Accept() {
    shape.SetColor(Utf8(colorBox->GetString(colorBox->GetSelection())));
    int32_t size = 0;
    const FieldCheck sizeCheck = ReadShapeSize(Utf8(sizeText->GetValue()), size);
    MarkField(sizeText, sizeCheck);
    // A bad size ends the attempt before the QoS fields are looked at, so their marks stay as they
    // were.
    if (sizeCheck.mark == FieldMark::invalid) {
        return false;
    }
    shape.SetSize(size);
    shape.SetUsesContentFilter(filterCheck->GetValue());
    shape.SetRead(readMethodBox->GetStringSelection() == "Read()");
    SplitProfileName(Utf8(profileChoice->GetValue()), shape.qosLibrary, shape.qosProfile);
    QosFieldChecks checks;
    // The role picks which record is overlaid. Policies without a control keep what
    // ApplyProfileQos stored there.
    const bool valid = shape.IsPublisher() ? ReadWriterQosFields(ReadQosTexts(), shape.writerQos, checks)
                                           : ReadReaderQosFields(ReadQosTexts(), shape.readerQos, checks);
    // Marking comes before the return so that the QoS fields just checked show their state whether
    // or not the attempt succeeds.
    MarkQosFields(checks);
    if (!valid) {
        return false;
    }
    // Written whole: an earlier confirmation may have written them already.
    shape.partitions.clear();
    // With A and C selected the shape gets the partitions "A" and "C", in list order.
    for (unsigned int i = 0; i < partitionsList->GetCount(); ++i) {
        if (partitionsList->IsSelected(static_cast<int>(i))) {
            shape.partitions.push_back(Utf8(partitionsList->GetString(i)));
        }
    }
    // Must come last, since the callback works on the completed shape. An unset callback counts as
    // agreement; calling an empty std::function would throw.
    if (accepted && !accepted()) {
        return false;
    }
    // EndModal may only be called while ShowModal is running. A window shown in another way gets
    // its return code set and is hidden instead.
    if (IsModal()) {
        EndModal(wxID_OK);
    } else {
        SetReturnCode(wxID_OK);
        Hide();
    }
    return true;
}

void ShapesDialog::OnAccept(wxCommandEvent &) {
    Accept();
}

void ShapesDialog::OnExclusiveClicked(wxCommandEvent &) {
    if (!shape.IsPublisher()) {
        return;
    }
    // The state comes from the check box and not from the event, so a real click and the direct
    // call in ShowQosTexts behave alike.
    const bool exclusive = exclusiveCheck->GetValue();
    strengthLabel->Enable(exclusive);
    strengthText->Enable(exclusive);
    if (exclusive) {
        Refresh();
    }
}

// Picking a profile overwrites whatever was typed into the QoS fields of the shape's role, while
// colour, size, partitions, filter and read method stay as they are.
void ShapesDialog::OnProfileSelected(wxCommandEvent &) {
    ApplyProfileQos();
}

void ShapesDialog::OnLivelinessSelected(wxCommandEvent &) {
    // The lease can be edited only for the two manual kinds. A greyed lease keeps its text, and
    // ReadQosTexts still reads it.
    leaseText->Enable(livelinessChoice->GetValue() != "AUTOMATIC");
}

}  // namespace qav::tessel
