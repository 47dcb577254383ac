#pragma once
// The main window: menus, status bar, the two timers that drive the application's data flow,
// the QoS profile file list, and the window tree (task pane and canvas above the splitter's
// sash, the book with the log below). It is also the receiver of the log event, the one way
// other threads reach the window.
//
// Everything here runs on the GUI thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/aboutdlg.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "app/shapes/shape.h"
#include "app/shapes/shapes_model.h"
#include "app/workspace/workspace_file.h"

namespace qav::tessel {

class ShapesBook;
class ShapesCanvas;
class Splitter;
class TasksPane;

class ShapesFrame : public wxFrame {
public:
    explicit ShapesFrame(const wxString &title);
    ~ShapesFrame() override;

    void SetQosFiles(const std::vector<QosFileEntry> &files) { qosFiles = files; }
    // Hands the files flagged for loading to the participant factory; FALSE when it refused one
    // (reported, and its flag cleared).
    bool LoadQosFiles();
    // The QoS files dialog: TRUE when the user changed the list and it was reloaded.
    bool ManageQosFiles();
    void DeleteAll();
    void PublishShape(const wxString &kind);
    void SubscribeShape(const wxString &kind);
    // Asks the shape settings step for the shape's settings, has its DDS entities made when they
    // are confirmed, and adds it to the model; FALSE (logged) when it was cancelled or its
    // entities were not made.
    bool CreateShape(std::unique_ptr<Shape> shape);
    // What a new shape is made with: the entity manager, the flags, the log.
    ShapeContext &Shapes();
    // The shape settings step: it calls create once the settings are confirmed, and again after
    // every confirmation that create refused (FALSE: the entities were not made, and the user was
    // told why); TRUE when create made them, FALSE when the user gave up. The shape settings
    // dialog by default, which stays open with what was typed while create refuses; a shape
    // keeps the defaults it was made with, and is created once, when this is empty.
    std::function<bool(Shape &shape, const wxString &title, const std::function<bool()> &create)>
        shapeSettings;
    // What the About box shows: the title, the version, the middleware's version line and the
    // program's picture.
    wxAboutDialogInfo AboutInfo() const;
    void ShowDdsConfiguration();
    void ToggleHistory();
    void TogglePause();
    void CentreCanvas();

    wxTextCtrl *LogTextCtrl() const;

    std::vector<QosFileEntry> qosFiles;
    wxTimer subscribeTimer;
    wxTimer publishTimer;
    ShapesBook *book = nullptr;
    ShapesModel model;
    ShapesCanvas *canvas = nullptr;
    wxPanel *canvasPanel = nullptr;
    bool paused = false;
    bool historyShown = true;
    TasksPane *tasksPane = nullptr;
    Splitter *splitter = nullptr;
    wxBoxSizer *taskSizer = nullptr;
    wxBoxSizer *topSizer = nullptr;
    wxMenu *viewMenu = nullptr;
    wxBoxSizer *bottomSizer = nullptr;
    wxPanel *bottomPanel = nullptr;
    wxMenuItem *configurationItem = nullptr;
    wxMenuItem *pauseItem = nullptr;
    wxMenuItem *historyItem = nullptr;
    wxPanel *topPanel = nullptr;

private:
    void BuildMenus();
    void BuildPanes(const wxSize &client);
    void ApplyCompactLayout();
    void SplitPanes();
    void ShowPauseState();
    void ShowHistoryState();
    void MakeShape(const wxString &kind, bool publisher);

    ShapeContext shapeContext;

    void OnExit(wxCommandEvent &event);
    void OnAbout(wxCommandEvent &event);
    void OnSlowDown(wxCommandEvent &event);
    void OnPublishTick(wxTimerEvent &event);
    void OnSubscribeTick(wxTimerEvent &event);
    void OnDeleteAll(wxCommandEvent &event);
    void OnHistory(wxCommandEvent &event);
    void OnPublish(wxCommandEvent &event);
    void OnSubscribe(wxCommandEvent &event);
    void OnDdsConfiguration(wxCommandEvent &event);
    void OnPause(wxCommandEvent &event);
    void OnLogEvent(wxThreadEvent &event);
    void OnViewTask(wxCommandEvent &event);
    void OnViewInfo(wxCommandEvent &event);
    void OnRepaint(wxCommandEvent &event);
    void OnClose(wxCloseEvent &event);
    void OnSize(wxSizeEvent &event);
    void OnSplitterFirstIdle(wxIdleEvent &event);

    wxDECLARE_EVENT_TABLE();
};

// Queues text for the log panel from any thread: a thread event with id 6036 that carries a copy
// of the text. The text is shown as it stands ("%" included), not used as a format.
void PostLogMessage(wxEvtHandler *frame, const std::string &text);

}  // namespace qav::tessel
