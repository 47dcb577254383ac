// The frame's flags (paused, history shown) change only through TogglePause, ToggleHistory and
// DeleteAll, each of which also rewords the Controls menu and the task pane, so the three always
// agree. The ticks run from construction to destruction whether or not DDS runs.

#include "app/gui/shapes_frame.h"

#include <dlfcn.h>

#include <algorithm>
#include <memory>

#include <wx/aboutdlg.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>

#include "app/gui/command_ids.h"
#include "app/gui/dds_dialog.h"
#include "app/gui/dds_entity_manager_interface.h"
#include "app/gui/program_icons.h"
#include "app/gui/qos_files_dialog.h"
#include "app/gui/shapes_app.h"
#include "app/gui/shapes_book.h"
#include "app/gui/shapes_canvas.h"
#include "app/gui/shapes_dialog.h"
#include "app/gui/splitter.h"
#include "app/gui/tasks_pane.h"
#include "app/workspace/qos_file_list.h"

namespace qav::tessel {

namespace {

constexpr int FRAME_WIDTH = 450;
constexpr int FRAME_HEIGHT = 500;
constexpr int BOTTOM_HEIGHT = 140;  // the book's pane
constexpr int TASKS_WIDTH = 160;
constexpr int SASH_POSITION = 140;

wxString Tr(const char *text) {
    return wxGetTranslation(text);
}

// A timer period of 0 or less (from "-p abc") would make the toolkit's timer fail to start.
int TickPeriod(int32_t milliseconds) {
    return std::max<int32_t>(milliseconds, 1);
}

// Shown for the first time under a window manager, a top-level window not yet realized waits for
// the manager's border sizes and is then laid out once at 2 x 1 pixels, narrower than the menu
// bar, which GTK reports as a critical error on standard error; and its client area loses the
// title bar's height, so that the panes laid out for the client size asked for no longer fit (the
// task pane's last link was cut in half). Realized first, the window is shown at once with that
// client size, the manager's borders around it. GTK's own call, looked up where the toolkit
// loaded it: the build has no GTK headers of its own.
void RealizeBeforeShowing(wxWindow *window) {
#ifdef __WXGTK__
    using Realize = void (*)(void *);
    if (auto realize = reinterpret_cast<Realize>(dlsym(RTLD_DEFAULT, "gtk_widget_realize"))) {
        realize(window->GetHandle());
    }
#else
    (void)window;
#endif
}

}  // namespace

wxBEGIN_EVENT_TABLE(ShapesFrame, wxFrame) EVT_MENU(wxID_EXIT, ShapesFrame::OnExit)
    EVT_MENU(wxID_ABOUT, ShapesFrame::OnAbout) EVT_MENU(ID_SLOW_DOWN, ShapesFrame::OnSlowDown)
        EVT_TIMER(ID_PUBLISH_TIMER, ShapesFrame::OnPublishTick)
            EVT_TIMER(ID_SUBSCRIBE_TIMER, ShapesFrame::OnSubscribeTick)
                EVT_MENU(ID_DELETE_ALL, ShapesFrame::OnDeleteAll) EVT_MENU(ID_HISTORY, ShapesFrame::OnHistory)
                    EVT_MENU_RANGE(ID_PUBLISH_SQUARE, ID_PUBLISH_TRIANGLE, ShapesFrame::OnPublish)
                        EVT_MENU_RANGE(ID_SUBSCRIBE_SQUARE, ID_SUBSCRIBE_TRIANGLE, ShapesFrame::OnSubscribe)
                            EVT_MENU(ID_DDS_CONFIGURATION, ShapesFrame::OnDdsConfiguration)
                                EVT_MENU(ID_PAUSE, ShapesFrame::OnPause)
                                    EVT_THREAD(ID_LOG_EVENT, ShapesFrame::OnLogEvent)
                                        EVT_MENU(ID_VIEW_TASK, ShapesFrame::OnViewTask)
                                            EVT_MENU(ID_VIEW_INFO, ShapesFrame::OnViewInfo)
                                                EVT_MENU(ID_REPAINT, ShapesFrame::OnRepaint)
                                                    EVT_CLOSE(ShapesFrame::OnClose)
                                                        EVT_SIZE(ShapesFrame::OnSize) wxEND_EVENT_TABLE()

                                                            ShapesFrame::ShapesFrame(const wxString &title)
    : wxFrame(nullptr, wxID_ANY, title, wxPoint(theShapesApp->settings.posX, theShapesApp->settings.posY),
              wxSize(FRAME_WIDTH, FRAME_HEIGHT), wxDEFAULT_FRAME_STYLE, "frame"),
      subscribeTimer(this, ID_SUBSCRIBE_TIMER),
      publishTimer(this, ID_PUBLISH_TIMER) {
    SetIcon(FrameIcon());
    subscribeTimer.Start(TickPeriod(theShapesApp->subInterval));
    publishTimer.Start(TickPeriod(theShapesApp->pubInterval));
    shapeSettings = [this](Shape &shape, const wxString &title, const std::function<bool()> &create) {
        ShapesDialog dialog(this, shape, title);
        dialog.accepted = create;
        return dialog.ShowModal() == wxID_OK;
    };
    BuildMenus();
    // The bar's tool tip is set by hand (the workspace file once DDS runs), which the toolkit
    // refuses while it shows its own ellipsized-text tips.
    CreateStatusBar(1, (wxSTB_DEFAULT_STYLE & ~wxSTB_SHOW_TIPS) | wxFULL_REPAINT_ON_RESIZE, 0, "status_line");
    wxSize client = GetClientSize();
    splitter = new Splitter(this, this, wxPoint(0, 0));
    splitter->Bind(wxEVT_IDLE, &ShapesFrame::OnSplitterFirstIdle, this);
    BuildPanes(client);
    SplitPanes();
    splitter->SetMinimumPaneSize(0);
    splitter->SetSashGravity(1.0);
    if (theShapesApp->settings.compact == 1) {
        ApplyCompactLayout();
    }
    // The panes' minimum sizes fill the client area: made smaller (by a window manager, or by a
    // program without one), the window would squeeze the task pane's scroll bars and the book's
    // tabs below what GTK can draw, which it reports on standard error. The window keeps this
    // client size at least; a window manager refuses to make it smaller.
    SetMinClientSize(GetClientSize());
    Layout();
    Refresh(true);
    RealizeBeforeShowing(this);
    Show(true);
}

ShapesFrame::~ShapesFrame() {
    subscribeTimer.Stop();
    publishTimer.Stop();
    // The shapes' listeners die with them: their readers must go first.
    if (!model.publishers.empty() || !model.subscribers.empty()) {
        if (theShapesApp != nullptr && theShapesApp->entityManager != nullptr) {
            theShapesApp->entityManager->DeleteAllEntities();
        }
        model.DeleteAll();
    }
}

ShapeContext &ShapesFrame::Shapes() {
    shapeContext.manager = theShapesApp != nullptr
                               ? dynamic_cast<DDSEntityManager *>(theShapesApp->entityManager.get())
                               : nullptr;
    shapeContext.allPaused = [this] { return paused; };
    shapeContext.historyShown = [this] { return historyShown; };
    shapeContext.noStatus = theShapesApp != nullptr && theShapesApp->settings.noStatus == 1;
    shapeContext.log = [](const std::string &text) { wxLogMessage("%s", wxString::FromUTF8(text)); };
    shapeContext.verboseLog = [](const std::string &text) { wxLogVerbose("%s", wxString::FromUTF8(text)); };
    shapeContext.post = [this](const std::string &text) { PostLogMessage(this, text); };
    shapeContext.box = [](const std::string &text, const std::string &caption) {
        wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | wxICON_ERROR);
    };
    return shapeContext;
}

bool ShapesFrame::CreateShape(std::unique_ptr<Shape> shape) {
    const wxString title =
        wxString::Format(shape->IsPublisher() ? "Create new Publisher - %s" : "Create new Subscriber - %s",
                         wxString::FromUTF8(shape->GetName()));
    const auto create = [&shape] {
        if (!shape->Create()) {
            wxLogMessage("<-DDS-> The new DDS shape was not created");
            return false;
        }
        return true;
    };
    if (!shapeSettings) {
        if (!create()) {
            return false;
        }
    } else if (!shapeSettings(*shape, title, create)) {
        wxLogMessage("<-DDS-> New DDS shape creation cancelled by the user");
        return false;
    }
    const wxSize size = canvas->GetSize();
    Shape *added = shape.get();
    model.AddShape(std::move(shape), size.GetWidth(), size.GetHeight());
    book->AddShape(added);
    return true;
}

void ShapesFrame::MakeShape(const wxString &kind, bool publisher) {
    const char *name = kind == "square" ? "Square" : kind == "circle" ? "Circle" : "Triangle";
    const char *tag = publisher ? "<-PUBLISHER->" : "<-SUBSCRIBER->";
    const char *role = publisher ? "publisher" : "subscriber";
    if (CreateShape(qav::tessel::MakeShape(Shapes(), name, publisher, "Black", 30.0F))) {
        wxLogMessage("%s A new %s %s has been successfully created", tag, kind, role);
    } else {
        wxLogMessage("%s The %s %s was not created", tag, kind, role);
    }
}

void ShapesFrame::BuildMenus() {
    auto *fileMenu = new wxMenu;
    fileMenu->Append(wxID_EXIT, Tr("E&xit"), Tr("Exits the application"));
    viewMenu = new wxMenu;
    viewMenu->AppendCheckItem(ID_VIEW_TASK, Tr("&Task"), Tr("Show/Hide the Task Panel"));
    viewMenu->AppendCheckItem(ID_VIEW_INFO, Tr("&Info"), Tr("Show/Hide the Info Panel"));
    auto *publishMenu = new wxMenu;
    publishMenu->Append(ID_PUBLISH_SQUARE, Tr("&Square..."), Tr("Publish square"));
    publishMenu->Append(ID_PUBLISH_CIRCLE, Tr("&Circle..."), Tr("Publish circle"));
    publishMenu->Append(ID_PUBLISH_TRIANGLE, Tr("&Triangle..."), Tr("Publish triangle"));
    auto *subscribeMenu = new wxMenu;
    subscribeMenu->Append(ID_SUBSCRIBE_SQUARE, Tr("&Square..."), Tr("Subscribe to square"));
    subscribeMenu->Append(ID_SUBSCRIBE_CIRCLE, Tr("&Circle..."), Tr("Subscribe to circle"));
    subscribeMenu->Append(ID_SUBSCRIBE_TRIANGLE, Tr("&Triangle..."), Tr("Subscribe to triangle"));
    auto *controlsMenu = new wxMenu;
    controlsMenu->Append(ID_SLOW_DOWN, Tr("&Slow Down"), Tr("Slows down all the publishers"));
    controlsMenu->Append(ID_DELETE_ALL, Tr("&Delete All"), Tr("Deletes all Publishers/subscribers"));
    pauseItem = controlsMenu->Append(ID_PAUSE, Tr("P&ause Publishing"), Tr("Pause all the publishers"));
    historyItem = controlsMenu->Append(ID_HISTORY, Tr("&Hide History"), Tr("Hide the history"));
    configurationItem = controlsMenu->Append(ID_DDS_CONFIGURATION, Tr("DDS &Configuration..."),
                                             Tr("Manage the DDS Settings"));
    auto *helpMenu = new wxMenu;
    helpMenu->Append(wxID_ABOUT, Tr("A&bout..."), Tr("Shows information about the application"));
    auto *menuBar = new wxMenuBar;
    menuBar->Append(fileMenu, Tr("&File"));
    menuBar->Append(viewMenu, Tr("&View"));
    menuBar->Append(publishMenu, Tr("&Publish"));
    menuBar->Append(subscribeMenu, Tr("&Subscribe"));
    menuBar->Append(controlsMenu, Tr("&Controls"));
    menuBar->Append(helpMenu, Tr("&Help"));
    SetMenuBar(menuBar);
    viewMenu->Check(ID_VIEW_TASK, true);
    viewMenu->Check(ID_VIEW_INFO, true);
}

void ShapesFrame::BuildPanes(const wxSize &client) {
    const int W = client.GetWidth();
    const int H = client.GetHeight();
    topPanel = new wxPanel(splitter, wxID_ANY, wxPoint(0, 0), wxSize(TASKS_WIDTH, H - BOTTOM_HEIGHT),
                           wxNO_BORDER | wxTAB_TRAVERSAL, "panel");
    topSizer = new wxBoxSizer(wxHORIZONTAL);
    topPanel->SetSizer(topSizer);
    tasksPane = new TasksPane(topPanel, this, wxPoint(0, 0), wxSize(170, H - BOTTOM_HEIGHT));
    tasksPane->Rebuild(paused, historyShown);
    taskSizer = new wxBoxSizer(wxHORIZONTAL);
    taskSizer->Add(tasksPane, 0, wxEXPAND);
    topSizer->Add(taskSizer, 0, wxEXPAND);

    canvasPanel = new wxPanel(topPanel, wxID_ANY, wxPoint(TASKS_WIDTH, 0),
                              wxSize(W - TASKS_WIDTH, H - BOTTOM_HEIGHT), wxSUNKEN_BORDER, "panel");
    auto *canvasSizer = new wxBoxSizer(wxHORIZONTAL);
    canvas = new ShapesCanvas(model, canvasPanel, wxPoint(0, 0));
    canvasSizer->AddStretchSpacer(1);
    canvasSizer->Add(canvas, 0, wxALIGN_CENTER_VERTICAL);
    canvasSizer->AddStretchSpacer(1);
    canvasPanel->SetSizer(canvasSizer);
    topPanel->SetMinSize(wxSize(W - TASKS_WIDTH, H - BOTTOM_HEIGHT));
    canvasPanel->Fit();
    canvasPanel->SetBackgroundColour(wxColour(128, 128, 128));
    topSizer->Add(canvasPanel, 1, wxEXPAND);

    bottomPanel = new wxPanel(splitter, wxID_ANY, wxPoint(0, H - BOTTOM_HEIGHT), wxSize(W, BOTTOM_HEIGHT),
                              wxTAB_TRAVERSAL, "panel");
    bottomSizer = new wxBoxSizer(wxVERTICAL);
    book = new ShapesBook(bottomPanel, this, wxPoint(0, H - BOTTOM_HEIGHT), wxSize(W, BOTTOM_HEIGHT));
    bottomSizer->Add(book, 1, wxEXPAND | wxALL, 0);
    bottomPanel->SetMinSize(wxSize(W, BOTTOM_HEIGHT));
    bottomPanel->SetSizer(bottomSizer);
    bottomPanel->Layout();
    bottomSizer->Fit(bottomPanel);
}

void ShapesFrame::SplitPanes() {
    splitter->SplitHorizontally(topPanel, bottomPanel, SASH_POSITION);
}

void ShapesFrame::ApplyCompactLayout() {
    taskSizer->ShowItems(false);
    viewMenu->Check(ID_VIEW_TASK, false);
    splitter->Unsplit();
    viewMenu->Check(ID_VIEW_INFO, false);
    SetSize(wxSize(330, 350));
}

wxTextCtrl *ShapesFrame::LogTextCtrl() const {
    return book->log->text;
}

void ShapesFrame::CentreCanvas() {
    canvas->CentreOnParent(wxBOTH);
    canvasPanel->Layout();
}

bool ShapesFrame::LoadQosFiles() {
    DDSEntityManagerInterface *manager = theShapesApp->entityManager.get();
    if (manager == nullptr) {
        // No participant factory in this build: nothing takes the files, and none is refused.
        return true;
    }
    FinalizeParticipantFactory();
    return QosFiles_load(
        qosFiles, theShapesApp->settings.workspaceFolder,
        [manager](const std::vector<std::string> &urls) { return manager->SetQosProfileUrls(urls); },
        [](const std::string &fullName) {
            wxMessageBox(wxString::Format("The file %s has an error: is not going to be used!",
                                          wxString::FromUTF8(fullName)),
                         "ERROR", wxOK | wxICON_ERROR);
        });
}

void ShapesFrame::PublishShape(const wxString &kind) {
    if (!ddsStarted) {
        wxMessageBox(
            "QAV Data Distribution Service has not been started.\nPlease select the \"DDS "
            "Configuration...\" option under controls and start DDS.",
            "INFO", wxOK | wxICON_ERROR);
        return;
    }
    MakeShape(kind, true);
}

void ShapesFrame::SubscribeShape(const wxString &kind) {
    if (!ddsStarted) {
        wxMessageBox(
            "QAV Data Distribution Service has not been started.\nPlease select the \"DDS "
            "Configuration...\" option under controls and start DDS.",
            "INFO", wxOK | wxICON_ERROR);
        return;
    }
    MakeShape(kind, false);
}

void ShapesFrame::ShowDdsConfiguration() {
    DDSDialog dialog(this, Tr("DDS Configuration..."));
    dialog.ShowModal();
}

bool ShapesFrame::ManageQosFiles() {
    QoSFilesDialog dialog(this, Tr("Load/Unload QoS profile files"));
    if (dialog.ShowModal() != wxID_OK) {
        return false;
    }
    // The dialog loaded the list as it accepted it; loading again leaves the factory with exactly
    // the ticked files of the saved list.
    LoadQosFiles();
    return true;
}

void ShapesFrame::ShowPauseState() {
    tasksPane->Rebuild(paused, historyShown);
    if (paused) {
        pauseItem->SetItemLabel("&Resume Publishing");
        pauseItem->SetHelp("Resume Publishing");
    } else {
        pauseItem->SetItemLabel("&Pause Publishing");
        pauseItem->SetHelp("Pause Publishing");
    }
}

void ShapesFrame::ShowHistoryState() {
    tasksPane->Rebuild(paused, historyShown);
    if (historyShown) {
        historyItem->SetItemLabel(Tr("&Hide History"));
        historyItem->SetHelp(Tr("&Hide the History"));
    } else {
        // H in both wordings: S is Slow Down's, and two items sharing it only move between them.
        historyItem->SetItemLabel(Tr("Show &History"));
        historyItem->SetHelp(Tr("&Show the History"));
    }
}

void ShapesFrame::TogglePause() {
    paused = !paused;
    ShowPauseState();
}

void ShapesFrame::ToggleHistory() {
    historyShown = !historyShown;
    ShowHistoryState();
    wxLogVerbose(historyShown ? "THE HISTORY IS ON" : "THE HISTORY HAS BEEN HIDDEN");
}

void ShapesFrame::DeleteAll() {
    model.DisposeAll();
    if (theShapesApp->entityManager != nullptr) {
        theShapesApp->entityManager->DeleteAllEntities();
    }
    model.DeleteAll();
    book->Clear();
    paused = false;
    historyShown = true;
    ShowHistoryState();
    ShowPauseState();
    wxLogMessage("<-DELETE ALL-> All the publishers and subscribers have been successfully removed");
}

void ShapesFrame::OnExit(wxCommandEvent &) {
    Close(true);
}

wxAboutDialogInfo ShapesFrame::AboutInfo() const {
    wxAboutDialogInfo info;
    info.SetName(Tr(PRODUCT_TITLE));
    info.SetVersion(Tr(PRODUCT_VERSION));
    if (theShapesApp->entityManager != nullptr) {
        info.SetDescription(wxString::FromUTF8(theShapesApp->entityManager->VersionLine()));
    }
    // Without one the toolkit shows its "missing image" picture.
    info.SetIcon(AboutIcon());
    return info;
}

void ShapesFrame::OnAbout(wxCommandEvent &) {
    wxAboutBox(AboutInfo(), this);
}

void ShapesFrame::OnSlowDown(wxCommandEvent &) {
    for (auto &shape : model.publishers) {
        if (shape->GetSpeed() > 5.5F) {
            shape->SetSpeed(5.5F);
        }
    }
}

// With no shapes the ticks only repaint.
void ShapesFrame::OnPublishTick(wxTimerEvent &) {
    if (canvas != nullptr) {
        canvas->MoveShapes();
    }
}

void ShapesFrame::OnSubscribeTick(wxTimerEvent &) {
    if (canvas != nullptr) {
        canvas->DrawModel();
    }
}

void ShapesFrame::OnDeleteAll(wxCommandEvent &) {
    DeleteAll();
}

void ShapesFrame::OnHistory(wxCommandEvent &) {
    ToggleHistory();
}

static wxString KindOf(int id, int first) {
    const char *kinds[] = {"square", "circle", "triangle"};
    return kinds[id - first];
}

void ShapesFrame::OnPublish(wxCommandEvent &event) {
    PublishShape(KindOf(event.GetId(), ID_PUBLISH_SQUARE));
}

void ShapesFrame::OnSubscribe(wxCommandEvent &event) {
    SubscribeShape(KindOf(event.GetId(), ID_SUBSCRIBE_SQUARE));
}

void ShapesFrame::OnDdsConfiguration(wxCommandEvent &) {
    ShowDdsConfiguration();
}

void ShapesFrame::OnPause(wxCommandEvent &) {
    TogglePause();
}

void ShapesFrame::OnLogEvent(wxThreadEvent &event) {
    wxLogMessage("%s", event.GetString());
}

void ShapesFrame::OnViewTask(wxCommandEvent &) {
    bool checked = viewMenu->IsChecked(ID_VIEW_TASK);
    taskSizer->ShowItems(checked);
    viewMenu->Check(ID_VIEW_TASK, checked);
    topSizer->Layout();
}

void ShapesFrame::OnViewInfo(wxCommandEvent &) {
    if (viewMenu->IsChecked(ID_VIEW_INFO)) {
        SplitPanes();
        viewMenu->Check(ID_VIEW_INFO, true);
    } else {
        splitter->Unsplit();
        viewMenu->Check(ID_VIEW_INFO, false);
    }
}

void ShapesFrame::OnRepaint(wxCommandEvent &) {
    canvas->Refresh(false);
}

// Without a window manager nothing stops the window from being made smaller than its minimum
// client size: the panes then keep their minimum sizes and what does not fit is cut off.
void ShapesFrame::OnSize(wxSizeEvent &) {
    if (splitter != nullptr) {
        const wxSize client = GetClientSize();
        const wxSize least = GetMinClientSize();
        splitter->SetSize(0, 0, std::max(client.GetWidth(), least.GetWidth()),
                          std::max(client.GetHeight(), least.GetHeight()));
    }
}

void ShapesFrame::OnClose(wxCloseEvent &event) {
    DeleteAll();
    event.Skip();
}

void ShapesFrame::OnSplitterFirstIdle(wxIdleEvent &event) {
    splitter->SetSashPosition(132, true);
    splitter->Unbind(wxEVT_IDLE, &ShapesFrame::OnSplitterFirstIdle, this);
    event.Skip();
}

// The text travels inside the event (which copies it deeply between threads), so that an event
// still queued when the frame goes is freed with it.
void PostLogMessage(wxEvtHandler *frame, const std::string &text) {
    auto *event = new wxThreadEvent(wxEVT_THREAD, ID_LOG_EVENT);
    event->SetString(wxString::FromUTF8(text));
    wxQueueEvent(frame, event);
}

}  // namespace qav::tessel
