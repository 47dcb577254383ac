// The program's windows in this process, over a running participant: the shape settings window
// (its fields, their colours on the screen, the profile it applies), the DDS configuration window
// (the domains it takes, stop and start), the QoS files window, and a shape made through the
// Publish menu's command landing in the grid, which pauses, resumes and deletes it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include <wx/aboutdlg.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>

#include "app/dds/dds_entity_manager.h"
#include "app/gui/command_ids.h"
#include "app/gui/dds_dialog.h"
#include "app/gui/qos_files_dialog.h"
#include "app/gui/shapes_app.h"
#include "app/gui/shapes_book.h"
#include "app/gui/shapes_dialog.h"
#include "app/gui/shapes_frame.h"
#include "x_session.h"

using namespace qav::tessel;
namespace fs = std::filesystem;
using vorn_app_test::Rgb;

namespace {

const Rgb RED{255, 0, 0};
const Rgb WHITE{255, 255, 255};
const std::string PROFILE_FILE_CONTENT =
    "<dds><qos_library name=\"Lib\"><qos_profile name=\"Prof\"><datawriter_qos><history><kind>"
    "KEEP_ALL_HISTORY_QOS</kind></history></datawriter_qos></qos_profile></qos_library></dds>";

// A frame whose log panel is the log target, an entity manager, and a workspace file of the
// test's own; all undone whatever happens (DDS stopped, factory finalized, settings restored).
class AppDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn_app_dialogs_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        workspace = folder + "/QAV_TESSEL.xml";
        std::ofstream(workspace) << WORKSPACE_DEFAULT_CONTENT;
        savedSettings = theShapesApp->settings;
        theShapesApp->settings.workspaceFile = workspace;
        theShapesApp->settings.workspaceFolder = folder + "/";
        theShapesApp->entityManager = CreateDDSEntityManager();
        frame = new ShapesFrame("dialogs under test");
        theShapesApp->frame = frame;
        previousTarget = wxLog::SetActiveTarget(new wxLogTextCtrl(frame->LogTextCtrl()));
        display = XOpenDisplay(nullptr);
    }
    void TearDown() override {
        delete wxLog::SetActiveTarget(previousTarget);
        frame->Destroy();
        wxTheApp->ProcessIdle();
        theShapesApp->frame = nullptr;
        theShapesApp->entityManager.reset();
        FinalizeParticipantFactory();
        ddsStarted = false;
        theShapesApp->settings = savedSettings;
        theShapesApp->domainId = 0;
        if (display != nullptr) {
            XCloseDisplay(display);
        }
        std::error_code error;
        fs::remove_all(folder, error);
    }

    DDSEntityManager &Manager() { return dynamic_cast<DDSEntityManager &>(*theShapesApp->entityManager); }
    std::string Workspace() const {
        std::ifstream in(workspace, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    std::string LogText() {
        wxLog::FlushActive();
        return frame->LogTextCtrl()->GetValue().utf8_string();
    }
    // Runs the event loop until done() or the bound passes.
    static bool RunUntil(const std::function<bool()> &done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            wxTheApp->Yield(true);
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The colour on the screen just inside the right end of a field, where no text is drawn.
    Rgb ScreenColourOf(wxWindow *field) {
        const wxRect rect = field->GetScreenRect();
        vorn_app_test::Screenshot shot(display);
        return shot.At(rect.GetRight() - 8, rect.GetTop() + rect.GetHeight() / 2);
    }
    bool ShowsOnScreen(wxWindow *field, const Rgb &colour) {
        return RunUntil([&] { return ScreenColourOf(field) == colour; });
    }
    static std::string Tip(wxWindow *field) {
        return field->GetToolTip() != nullptr ? field->GetToolTip()->GetTip().utf8_string() : std::string();
    }
    static Rgb Background(wxWindow *field) {
        const wxColour colour = field->GetBackgroundColour();
        return Rgb{colour.Red(), colour.Green(), colour.Blue()};
    }

    std::string folder;
    std::string workspace;
    ShapesSettings savedSettings;
    ShapesFrame *frame = nullptr;
    wxLog *previousTarget = nullptr;
    Display *display = nullptr;
};

// Acts on the first shown window of type W once a modal loop shows it: what a user does
// there, then a click on its OK button through the window system.
template <class W>
class WhenShown : public wxTimer {
public:
    explicit WhenShown(std::function<void(W &)> act) : act(std::move(act)) { Start(20); }
    void Notify() override {
        for (wxWindow *window : wxTopLevelWindows) {
            auto *dialog = dynamic_cast<W *>(window);
            if (dialog != nullptr && dialog->IsShown()) {
                Stop();
                act(*dialog);
                wxWindow *ok = dialog->FindWindow(wxID_OK);
                wxUIActionSimulator simulator;
                simulator.MouseMove(ok->GetScreenRect().GetPosition() + wxPoint(5, 5));
                simulator.MouseClick();
                return;
            }
        }
    }

private:
    std::function<void(W &)> act;
};

// Acts on the first shown window of type W once a modal loop shows it, one step per timer
// tick while it stays shown: what a user does there, one confirmation after another.
template <class W>
class StepsWhileShown : public wxTimer {
public:
    explicit StepsWhileShown(std::vector<std::function<void(W &)>> stepsIn) : steps(std::move(stepsIn)) {
        Start(20);
    }
    void Notify() override {
        for (wxWindow *window : wxTopLevelWindows) {
            auto *dialog = dynamic_cast<W *>(window);
            if (dialog != nullptr && dialog->IsShown() && done < steps.size()) {
                steps[done++](*dialog);
                return;
            }
        }
    }
    size_t done = 0;

private:
    std::vector<std::function<void(W &)>> steps;
};

}  // namespace

TEST_F(AppDialogs, SettingsFieldsAreReadAsTypedAndWrongOnesTurnRedWithATip) {
    ASSERT_TRUE(theShapesApp->StartDDS());
    std::unique_ptr<Shape> shape = MakeShape(frame->Shapes(), "Square", true, "Black", 30.0F);
    ShapesDialog dialog(frame, *shape, "Create new Publisher - Square");
    dialog.Show();
    // The participant's defaults, as the window shows them.
    EXPECT_EQ(dialog.deadlineText->GetValue(), "INF");
    EXPECT_EQ(dialog.leaseText->GetValue(), "INF");
    EXPECT_FALSE(dialog.strengthText->IsEnabled());
    EXPECT_FALSE(dialog.readMethodBox->IsEnabled());

    dialog.colorBox->SetSelection(2);
    dialog.leaseText->SetValue("");
    dialog.historyText->SetValue("some");
    dialog.deadlineText->SetValue("1500");
    EXPECT_FALSE(dialog.Accept());
    EXPECT_TRUE(dialog.IsShown());
    EXPECT_EQ(Background(dialog.leaseText), RED);
    EXPECT_EQ(Tip(dialog.leaseText), "It should be INF or a number");
    EXPECT_EQ(Tip(dialog.historyText), "It should be ALL or a number");
    EXPECT_EQ(Background(dialog.deadlineText), WHITE);
    EXPECT_TRUE(ShowsOnScreen(dialog.leaseText, RED)) << "seen: " << ScreenColourOf(dialog.leaseText).red;
    EXPECT_TRUE(ShowsOnScreen(dialog.deadlineText, WHITE));

    dialog.leaseText->SetValue("300");
    dialog.historyText->SetValue("ALL");
    dialog.partitionsList->SetSelection(dialog.partitionsList->FindString("B"));
    ASSERT_TRUE(dialog.Accept());
    EXPECT_FALSE(dialog.IsShown());
    EXPECT_EQ(Background(dialog.leaseText), WHITE);
    EXPECT_EQ(shape->GetColor(), "RED");
    EXPECT_EQ(shape->writerQos.deadline.period.sec, 1);
    EXPECT_EQ(shape->writerQos.deadline.period.nanosec, 500000000u);
    EXPECT_EQ(shape->writerQos.liveliness.lease_duration.nanosec, 300000000u);
    EXPECT_EQ(shape->writerQos.history.kind, DDS_KEEP_ALL_HISTORY_QOS);
    EXPECT_EQ(shape->partitions, std::vector<std::string>{"B"});
    EXPECT_EQ(shape->QosText(), "Default::Default");

    // A subscriber's lease and time-based filter want numbers; its colour and lifespan are not its.
    std::unique_ptr<Shape> reader = MakeShape(frame->Shapes(), "Circle", false, "Black", 30.0F);
    ShapesDialog readerDialog(frame, *reader, "Create new Subscriber - Circle");
    readerDialog.Show();
    EXPECT_FALSE(readerDialog.colorBox->IsEnabled());
    EXPECT_FALSE(readerDialog.lifespanText->IsEnabled());
    readerDialog.leaseText->SetValue("");
    readerDialog.timeFilterText->SetValue("INF");
    EXPECT_FALSE(readerDialog.Accept());
    EXPECT_EQ(Tip(readerDialog.leaseText), "It should be a number");
    EXPECT_EQ(Tip(readerDialog.timeFilterText), "It should be a number");
    EXPECT_TRUE(ShowsOnScreen(readerDialog.timeFilterText, RED));
    EXPECT_TRUE(reader->partitions.empty());
}

TEST_F(AppDialogs, AProfileOtherThanTheDefaultFillsTheFieldsFromTheFactory) {
    std::ofstream(folder + "/profiles.xml") << PROFILE_FILE_CONTENT;
    frame->qosFiles = {QosFileEntry{"profiles.xml", true}};
    ASSERT_TRUE(frame->LoadQosFiles());
    ASSERT_TRUE(theShapesApp->StartDDS());
    std::unique_ptr<Shape> shape = MakeShape(frame->Shapes(), "Square", true, "Black", 30.0F);
    ShapesDialog dialog(frame, *shape, "Create new Publisher - Square");
    EXPECT_EQ(dialog.historyText->GetValue(), "1");
    ASSERT_TRUE(dialog.profileChoice->SetStringSelection("Lib::Prof"));
    dialog.ApplyProfileQos();
    EXPECT_EQ(dialog.historyText->GetValue(), "ALL");
    EXPECT_EQ(shape->writerQos.history.kind, DDS_KEEP_ALL_HISTORY_QOS);
    ASSERT_TRUE(dialog.Accept());
    EXPECT_EQ(shape->QosText(), "Lib::Prof");
    EXPECT_NE(LogText().find("DataWriterQoS set to use Custom Profile"), std::string::npos) << LogText();
}

TEST_F(AppDialogs, DomainsUpTo232StartAndStopAndStartRewriteTheWorkspace) {
    DDSDialog dialog(frame, "DDS Configuration...");
    dialog.Show();
    EXPECT_EQ(dialog.startStopButton->GetLabel(), "Start DDS");
    for (const char *refused : {"233", "-1", "12a", ""}) {
        dialog.domainText->SetValue(refused);
        dialog.StartStop();
        EXPECT_FALSE(ddsStarted) << refused;
        EXPECT_EQ(Background(dialog.domainText), RED) << refused;
        EXPECT_EQ(Tip(dialog.domainText), "It should be an Integer > 0 and < 233");
    }
    EXPECT_TRUE(ShowsOnScreen(dialog.domainText, RED));
    EXPECT_NE(Workspace().find("<domainId>0</domainId>"), std::string::npos);

    dialog.domainText->SetValue("232");
    dialog.StartStop();
    ASSERT_TRUE(ddsStarted);
    EXPECT_FALSE(dialog.IsShown()) << "a successful start closes the window";
    EXPECT_EQ(theShapesApp->domainId, 232);
    EXPECT_EQ(Manager().libraryName + "::" + Manager().profileName, "Default::Default");
    EXPECT_NE(Workspace().find("<domainId>232</domainId>"), std::string::npos) << Workspace();

    DDSDialog running(frame, "DDS Configuration...");
    running.Show();
    EXPECT_EQ(running.startStopButton->GetLabel(), "Stop DDS");
    EXPECT_FALSE(running.domainText->IsEnabled());
    EXPECT_FALSE(running.manageQosButton->IsEnabled());
    running.StartStop();
    EXPECT_FALSE(ddsStarted);
    EXPECT_EQ(Manager().participant, nullptr);
    EXPECT_TRUE(running.IsShown()) << "a stop leaves the window open";
    EXPECT_EQ(running.startStopButton->GetLabel(), "Start DDS");
    EXPECT_TRUE(running.domainText->IsEnabled());
    running.domainText->SetValue("0");
    running.StartStop();
    ASSERT_TRUE(ddsStarted);
    EXPECT_NE(Workspace().find("<domainId>0</domainId>"), std::string::npos) << Workspace();
    EXPECT_EQ(Background(running.domainText), WHITE);
}

TEST_F(AppDialogs, QosFilesOkRewritesTheQosElementInTheListsOrder) {
    std::ofstream(folder + "/first.xml") << PROFILE_FILE_CONTENT;
    std::ofstream(folder + "/second.xml") << "<dds/>";
    {
        QoSFilesDialog dialog(frame, "Load/Unload QoS profile files");
        dialog.Show();
        dialog.AddFile("first.xml");
        dialog.AddFile("second.xml");
        dialog.AddFile("first.xml");
        ASSERT_EQ(dialog.list->GetCount(), 2u) << "a file already listed is not added twice";
        dialog.list->Check(0, false);
        dialog.list->SetSelection(1);
        dialog.MoveSelected(-1);
        EXPECT_EQ(dialog.list->GetString(0), "second.xml");
        EXPECT_TRUE(dialog.list->IsChecked(0));
        EXPECT_FALSE(dialog.list->IsChecked(1));
        dialog.list->SetSelection(1);
        dialog.MoveSelected(+1);
        EXPECT_EQ(dialog.list->GetString(1), "first.xml") << "the last line does not move down";
        ASSERT_TRUE(dialog.Accept());
    }
    EXPECT_NE(Workspace().find(
                  "<qos>\n<file load=\"true\">second.xml</file>\n<file load=\"false\">first.xml</file>\n"
                  "</qos>"),
              std::string::npos)
        << Workspace();
    ASSERT_EQ(frame->qosFiles.size(), 2u);
    EXPECT_EQ(frame->qosFiles[0].path, "second.xml");

    // An empty list closes without the factory and leaves an empty element.
    QoSFilesDialog emptied(frame, "Load/Unload QoS profile files");
    emptied.list->SetSelection(0);
    emptied.RemoveSelected();
    emptied.list->SetSelection(0);
    emptied.RemoveSelected();
    ASSERT_TRUE(emptied.Accept());
    EXPECT_NE(Workspace().find("<qos>\n</qos>"), std::string::npos) << Workspace();
}

TEST_F(AppDialogs, PublishedAndSubscribedShapesGetGridRowsThatPauseResumeAndDelete) {
    ASSERT_TRUE(theShapesApp->StartDDS());
    ShapesGrid *grid = frame->book->grid;
    {
        WhenShown<ShapesDialog> settings([](ShapesDialog &dialog) { dialog.colorBox->SetSelection(2); });
        wxCommandEvent publish(wxEVT_MENU, ID_PUBLISH_SQUARE);
        frame->ProcessWindowEvent(publish);
    }
    ASSERT_EQ(grid->rowCount, 1);
    EXPECT_NE(LogText().find("<-PUBLISHER-> A new square publisher has been successfully created"),
              std::string::npos)
        << LogText();
    {
        WhenShown<ShapesDialog> settings([](ShapesDialog &dialog) { dialog.readMethodBox->SetSelection(1); });
        wxCommandEvent subscribe(wxEVT_MENU, ID_SUBSCRIBE_SQUARE);
        frame->ProcessWindowEvent(subscribe);
    }
    ASSERT_EQ(grid->rowCount, 2);
    EXPECT_EQ(grid->GetNumberRows(), 2);
    // Name, Type, Color, Partitions, Read/Take.
    const std::vector<std::string> expected[] = {{"Square", "Pub", "RED", "", "---"},
                                                 {"Square", "Sub", "*", "", "Take()"}};
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 5; ++column) {
            EXPECT_EQ(grid->GetCellValue(row, column).utf8_string(),
                      expected[row][static_cast<size_t>(column)]);
        }
        EXPECT_EQ(grid->GetCellValue(row, 16), "30.000000");
    }

    // Pause and resume only the selected writer; the menu says which it will do.
    Shape *publisher = grid->shapes[0];
    grid->SelectRow(0);
    wxCommandEvent toggle(wxEVT_MENU, ShapesGrid::ID_TOGGLE_PAUSE);
    grid->ProcessWindowEvent(toggle);
    EXPECT_TRUE(publisher->paused);
    grid->FillPopup(*publisher);
    EXPECT_EQ(grid->popup.GetLabel(ShapesGrid::ID_TOGGLE_PAUSE), "Resume Publishing");
    EXPECT_EQ(grid->popup.GetMenuItemCount(), 3u);
    grid->ProcessWindowEvent(toggle);
    EXPECT_FALSE(publisher->paused);
    grid->FillPopup(*grid->shapes[1]);
    EXPECT_EQ(grid->popup.GetMenuItemCount(), 1u);
    EXPECT_NE(grid->popup.FindItem(ShapesGrid::ID_DELETE_READER), nullptr);

    // Delete on the subscriber's row, then dispose-and-delete on the publisher's.
    // Arrow keys do not move the selection, with Ctrl held neither (keys with Ctrl go on to the
    // menus, but not these); only a row picked again does.
    const std::pair<int, bool> moves[] = {{WXK_DOWN, false}, {WXK_DOWN, true}};
    for (auto [code, control] : moves) {
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = code;
        key.m_controlDown = control;
        grid->ProcessWindowEvent(key);
        EXPECT_EQ(grid->GetSelectedRows().size(), 1u) << code << (control ? " with Ctrl" : "");
        ASSERT_EQ(grid->SelectedShape(), publisher) << code << (control ? " with Ctrl" : "");
    }
    grid->SelectRow(1);
    wxKeyEvent del(wxEVT_KEY_DOWN);
    del.m_keyCode = WXK_DELETE;
    grid->ProcessWindowEvent(del);
    EXPECT_EQ(grid->rowCount, 1);
    EXPECT_TRUE(frame->model.subscribers.empty());
    EXPECT_EQ(frame->model.publishers.size(), 1u);
    grid->SelectRow(0);
    wxCommandEvent dispose(wxEVT_MENU, ShapesGrid::ID_DISPOSE_DELETE);
    grid->ProcessWindowEvent(dispose);
    EXPECT_EQ(grid->rowCount, 0);
    EXPECT_EQ(grid->GetNumberRows(), 0);
    EXPECT_TRUE(frame->model.publishers.empty());
    EXPECT_TRUE(Manager().writers.empty());
    EXPECT_TRUE(Manager().readers.empty());
    // With nothing selected Delete does nothing.
    grid->ProcessWindowEvent(del);
    EXPECT_EQ(grid->rowCount, 0);
}

// The columns are sized to their labels before there is a row; a row's wider texts
// ("TRANSIENT LOCAL" under "Durability", "MANUAL BY PARTICIPANT" under the liveliness) widen
// them, and a column the user made wider stays so.
TEST_F(AppDialogs, EveryTextOfANewRowFitsItsColumn) {
    ASSERT_TRUE(theShapesApp->StartDDS());
    frame->shapeSettings = nullptr;
    ShapesGrid *grid = frame->book->grid;
    const auto textWidth = [grid](int row, int column) {
        wxClientDC dc(grid->GetGridWindow());
        dc.SetFont(grid->GetDefaultCellFont());
        return dc.GetTextExtent(grid->GetCellValue(row, column)).GetWidth();
    };
    auto shape = MakeShape(frame->Shapes(), "Square", true, "ORANGE", 30.0F);
    shape->writerQos.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    shape->writerQos.liveliness.kind = DDS_MANUAL_BY_PARTICIPANT_LIVELINESS_QOS;
    ASSERT_TRUE(frame->CreateShape(std::move(shape))) << LogText();
    ASSERT_EQ(grid->rowCount, 1);
    ASSERT_EQ(grid->GetCellValue(0, 7), "TRANSIENT LOCAL");
    for (int column = 0; column < grid->GetNumberCols(); ++column) {
        EXPECT_GE(grid->GetColSize(column), textWidth(0, column))
            << grid->GetColLabelValue(column) << ": " << grid->GetCellValue(0, column);
    }
    grid->SetColSize(0, 300);
    ASSERT_TRUE(frame->CreateShape(MakeShape(frame->Shapes(), "Circle", false, "", 30.0F))) << LogText();
    EXPECT_EQ(grid->GetColSize(0), 300);
}

// The About box: the program's title and version, then the version line of the middleware's
// three components, and a picture of the program's own (without one the toolkit shows its
// "missing image" picture). The frame has its own icon too.
TEST_F(AppDialogs, AboutBoxGivesTheComponentsVersionLineAndBothWindowsHaveTheProgramsPictures) {
    const wxAboutDialogInfo info = frame->AboutInfo();
    EXPECT_EQ(info.GetName(), "QAV Data Distribution Service - Tessel");
    EXPECT_EQ(info.GetVersion(), "2.0");
    VORNConfigVersion *version = VORNConfigVersion::get_instance();
    ASSERT_NE(version, nullptr);
    const auto numbers = [](const auto &v, const char *between) {
        return std::to_string(v.major) + "." + std::to_string(v.minor) + between + std::string(1, v.release);
    };
    const DDS_ProductVersion_t &product = version->get_product_version();
    const std::string productNumbers = std::to_string(static_cast<int>(product.major)) + "." +
                                       std::to_string(static_cast<int>(product.minor)) + product.release;
    EXPECT_EQ(info.GetDescription().utf8_string(),
              "vorn." + productNumbers + " (vorncore" + numbers(version->get_core_version(), ".") + " vornc" +
                  numbers(version->get_c_api_version(), "") + " vorncpp" +
                  numbers(version->get_cpp_api_version(), ".") + ")");
    // The C++ API's own version string names it 1.5d.
    EXPECT_NE(info.GetDescription().Find(" vorncpp1.5.d)"), wxNOT_FOUND) << info.GetDescription();

    ASSERT_TRUE(info.HasIcon());
    EXPECT_EQ(info.GetIcon().GetWidth(), 182);
    EXPECT_EQ(info.GetIcon().GetHeight(), 110);
    const wxIcon icon = frame->GetIcon();
    ASSERT_TRUE(icon.IsOk());
    EXPECT_EQ(icon.GetWidth(), 32);
    EXPECT_EQ(icon.GetHeight(), 32);
}

// The middleware refuses the QoS typed (a history of depth 0, a time-based filter longer than
// the deadline): the message box gives its reason, and the settings window stays open with what
// was typed, so that only the faulty value is corrected; the shape is then made from the same
// window.
TEST_F(AppDialogs, ARefusedQosIsExplainedAndTheSettingsWindowKeepsWhatWasTyped) {
    std::vector<std::string> boxes;
    theShapesApp->entityManager = std::make_unique<DDSEntityManager>(
        DDSEntityManagerReports{[](const std::string &text) { wxLogMessage("%s", wxString::FromUTF8(text)); },
                                [&boxes](const std::string &text, const std::string &caption) {
                                    boxes.push_back(caption + ": " + text);
                                }});
    ASSERT_TRUE(theShapesApp->StartDDS());
    const struct {
        int command;
        std::function<void(ShapesDialog &)> refused;        // typed first
        std::function<wxTextCtrl *(ShapesDialog &)> field;  // then corrected
        std::string kept, corrected, box;
        int column;  // of the grid, showing the corrected value
    } cases[] = {
        {ID_PUBLISH_SQUARE, [](ShapesDialog &d) { d.historyText->SetValue("0"); },
         [](ShapesDialog &d) { return d.historyText; }, "0", "3",
         "ERROR: <-DDS-> create_datawriter error\n\ninconsistent QoS policy: depth\ninconsistent QoS policy: "
         "history",
         10},
        {ID_SUBSCRIBE_CIRCLE,
         [](ShapesDialog &d) {
             d.deadlineText->SetValue("1000");
             d.timeFilterText->SetValue("2000");
         },
         [](ShapesDialog &d) { return d.timeFilterText; }, "2000", "500",
         "ERROR: <-DDS-> create_datareader error\n\ninconsistent QoS policies: deadline.period and "
         "time_based_filter.minimum_separation",
         13},
    };
    ShapesGrid *grid = frame->book->grid;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.box);
        boxes.clear();
        const int rows = grid->rowCount;
        StepsWhileShown<ShapesDialog> user({
            [&](ShapesDialog &dialog) {
                dialog.partitionsList->SetSelection(1);
                dialog.readMethodBox->SetSelection(1);
                c.refused(dialog);
                EXPECT_FALSE(dialog.Accept());
            },
            [&](ShapesDialog &dialog) {
                EXPECT_EQ(boxes, std::vector<std::string>{c.box});
                EXPECT_EQ(c.field(dialog)->GetValue(), c.kept);
                EXPECT_TRUE(dialog.partitionsList->IsSelected(1));
                EXPECT_EQ(dialog.readMethodBox->GetSelection(), 1);
                c.field(dialog)->SetValue(c.corrected);
                EXPECT_TRUE(dialog.Accept());
            },
        });
        wxCommandEvent command(wxEVT_MENU, c.command);
        frame->ProcessWindowEvent(command);
        EXPECT_EQ(user.done, 2u);
        ASSERT_EQ(grid->rowCount, rows + 1) << LogText();
        EXPECT_EQ(grid->GetCellValue(rows, 3), "A");
        EXPECT_EQ(grid->GetCellValue(rows, c.column), c.corrected);
        EXPECT_EQ(boxes.size(), 1u);
    }
    EXPECT_NE(LogText().find("<-DDS-> The new DDS shape was not created"), std::string::npos) << LogText();
    EXPECT_EQ(LogText().find("cancelled by the user"), std::string::npos) << LogText();
}

namespace {

// Clicks through the window system until the field has the focus, then types `text` over what
// it held; FALSE when the field never took the focus or the text.
bool TypeInto(wxTextCtrl *field, const std::string &text) {
    wxUIActionSimulator input;
    bool focused = false;
    for (int attempt = 0; attempt < 10 && !focused; ++attempt) {
        input.MouseMove(field->GetScreenRect().GetPosition() + wxPoint(field->GetSize().GetWidth() / 2, 8));
        input.MouseClick();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (!(focused = wxWindow::FindFocus() == field) && std::chrono::steady_clock::now() < deadline) {
            wxTheApp->Yield(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!focused) {
        return false;
    }
    input.Char('a', wxMOD_CONTROL);
    input.Text(text.c_str());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (field->GetValue().utf8_string() != text && std::chrono::steady_clock::now() < deadline) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return field->GetValue().utf8_string() == text;
}

void ClickOn(wxWindow *button) {
    wxUIActionSimulator input;
    input.MouseMove(button->GetScreenRect().GetPosition() + wxPoint(5, 5));
    input.MouseClick();
}

}  // namespace

// A size of 0 was taken and drew nothing. Typed and confirmed through the window system, a size
// below the smallest drawn one (2: a circle's radius is half of it in whole pixels) turns the
// field red, says why in its tip and keeps the window open; the smallest is taken.
TEST_F(AppDialogs, ASizeBelowTheSmallestDrawnOneIsRefusedWithWhy) {
    ASSERT_TRUE(theShapesApp->StartDDS());
    std::unique_ptr<Shape> shape = MakeShape(frame->Shapes(), "Circle", true, "Black", 30.0F);
    ShapesDialog dialog(frame, *shape, "Create new Publisher - Circle");
    dialog.Show();
    ASSERT_TRUE(RunUntil([&] { return dialog.sizeText->IsShownOnScreen(); }));
    wxWindow *ok = dialog.FindWindow(wxID_OK);
    for (const char *refused : {"0", "1"}) {
        SCOPED_TRACE(refused);
        ASSERT_TRUE(TypeInto(dialog.sizeText, refused)) << "typed: " << dialog.sizeText->GetValue();
        ClickOn(ok);
        EXPECT_TRUE(RunUntil([&] { return Background(dialog.sizeText) == RED || !dialog.IsShown(); }));
        ASSERT_TRUE(dialog.IsShown()) << "the window took the size " << refused;
        EXPECT_EQ(Tip(dialog.sizeText), "It should be a number from 2 up: a smaller shape is not drawn");
        EXPECT_TRUE(ShowsOnScreen(dialog.sizeText, RED));
    }
    ASSERT_TRUE(TypeInto(dialog.sizeText, "2"));
    ClickOn(ok);
    EXPECT_TRUE(RunUntil([&] { return !dialog.IsShown(); })) << "the smallest drawn size was refused";
    EXPECT_EQ(shape->GetSize(), 2.0F);
}

// A profile chosen in the DDS configuration window whose publishers' partition is longer than
// the participant allows (300 characters against 256) was dropped without a word, the shapes
// going to the default partition. Start DDS, clicked through the window system, shows the
// refusal with the middleware's reason and leaves the window open, DDS stopped.
TEST_F(AppDialogs, AProfileWhosePartitionIsRefusedIsShownAndDdsStaysStopped) {
    std::vector<std::string> boxes;
    theShapesApp->entityManager = std::make_unique<DDSEntityManager>(
        DDSEntityManagerReports{[](const std::string &text) { wxLogMessage("%s", wxString::FromUTF8(text)); },
                                [&boxes](const std::string &text, const std::string &caption) {
                                    boxes.push_back(caption + ": " + text);
                                }});
    std::ofstream(folder + "/long.xml")
        << "<dds><qos_library name=\"Lib\"><qos_profile "
           "name=\"Long\"><publisher_qos><partition><name><element>"
        << std::string(300, 'p')
        << "</element></name></partition></publisher_qos></qos_profile></qos_library></dds>";
    frame->qosFiles = {QosFileEntry{"long.xml", true}};
    ASSERT_TRUE(frame->LoadQosFiles());
    theShapesApp->entityManager->SetVerbosity(0);
    DDSDialog dialog(frame, "DDS Configuration...");
    dialog.Show();
    ASSERT_TRUE(dialog.profileChoice->SetStringSelection("Lib::Long"));
    ASSERT_TRUE(RunUntil([&] { return dialog.startStopButton->IsShownOnScreen(); }));
    for (int attempt = 0; attempt < 10 && boxes.empty() && !ddsStarted; ++attempt) {
        ClickOn(dialog.startStopButton);
        RunUntil([&] { return !boxes.empty() || ddsStarted; });
    }
    EXPECT_FALSE(ddsStarted) << "DDS started with the profile's partition dropped";
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(boxes);
    EXPECT_EQ(boxes[0].rfind("ERROR: <-DDS-> The profile Lib::Long cannot be used\n\n", 0), 0u) << boxes[0];
    EXPECT_NE(boxes[0].find("partition"), std::string::npos) << boxes[0];
    EXPECT_NE(LogText().find("error for the profile Lib::Long: "), std::string::npos) << LogText();
    EXPECT_EQ(LogText().find("no network mode"), std::string::npos) << LogText();
    EXPECT_TRUE(dialog.IsShown());
    EXPECT_EQ(dialog.startStopButton->GetLabel(), "Start DDS");
    EXPECT_EQ(Manager().participant, nullptr);
    VORN_Config_Logger_set_verbosity(VORN_Config_Logger_get_instance(), VORN_CONFIG_LOG_VERBOSITY_ERROR);
}
