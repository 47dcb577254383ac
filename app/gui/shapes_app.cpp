// Start-up order matters: the command line reads the workspace file before it applies the
// options (so the options win), and the log pane becomes the log target before anything that
// may report through it (QoS files, DDS) runs.

#include "app/gui/shapes_app.h"

#include <cstdio>
#include <cstdlib>

#include <wx/config.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>

#include "app/gui/help_dialog.h"
#include "app/gui/shapes_frame.h"
#include "app/startup/command_line.h"

namespace qav::tessel {

ShapesApp *theShapesApp = nullptr;
bool ddsStarted = false;

namespace {

wxString ProductTitle() {
    return wxGetTranslation(PRODUCT_TITLE);
}

}  // namespace

ShapesApp::ShapesApp() {
    theShapesApp = this;
}

ShapesApp::~ShapesApp() {
    theShapesApp = nullptr;
}

std::vector<std::string> ShapesApp::Arguments() const {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv[i].utf8_str());
    }
    return arguments;
}

void ShapesApp::OnInitCmdLine(wxCmdLineParser &parser) {
    // The options are matched by the program itself (OnCmdLineParsed): the toolkit's parser sees
    // none of them.
    parser.SetCmdLine(wxString());
}

void ShapesApp::LoadWorkspace(ShapesSettings &target) {
    // For this file and the QoS files loaded later: their parse errors are the message boxes'.
    CommandLine_applyParserVerbosity(target.verbosity);
    switch (Workspace_load(target.workspaceFile, target, workspaceQosFiles)) {
        case WorkspaceLoadResult::read:
        case WorkspaceLoadResult::created:
            return;
        case WorkspaceLoadResult::notCreatable:
            wxMessageBox(
                wxString::Format("The file %s cannot be created.", wxString::FromUTF8(target.workspaceFile)),
                "Message");
            return;
        case WorkspaceLoadResult::corrupted:
            wxMessageBox(
                wxString::Format("The file %s is corrupted. Use -workspaceFile to use a different file\n",
                                 wxString::FromUTF8(target.workspaceFile)),
                "Message", wxOK);
            std::exit(-1);
        case WorkspaceLoadResult::readerFailed:
            std::exit(-1);
    }
}

bool ShapesApp::OnCmdLineParsed(wxCmdLineParser &parser) {
    std::vector<std::string> arguments = Arguments();
    std::vector<const char *> pointers;
    for (const std::string &argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    CommandLineServices services{
        [] { return Workspace_find(Workspace_executableFolder(), Workspace_documentsFolder()); },
        [this](ShapesSettings &target) { LoadWorkspace(target); }};
    std::optional<UsageRequest> usage =
        CommandLine_process(static_cast<int>(pointers.size()), pointers.data(), settings, services);
    if (usage) {
        ShowUsage(usage->index, usage->message);
    }
    parser.SetCmdLine(wxString());
    return true;
}

void ShapesApp::ShowUsage(int32_t index, const std::string &message) {
    std::vector<std::string> arguments = Arguments();
    std::vector<const char *> pointers;
    for (const std::string &argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    std::string text = CommandLine_usageText(UsageRequest{index, message}, static_cast<int>(pointers.size()),
                                             pointers.data(), ProductTitle().utf8_str());
    // Also on standard output: the usage is readable where the dialog is not (a terminal, a log).
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    HelpDialog dialog(wxGetTranslation("Help"), wxString::FromUTF8(text));
    dialog.ShowModal();
    std::exit(0);
}

bool ShapesApp::OnInit() {
    if (!wxApp::OnInit()) {
        return false;
    }
    domainId = settings.domainId;
    subInterval = settings.subInterval;
    pubInterval = settings.pubInterval;
    frame = new ShapesFrame(wxString::Format("%s - Domain %d", ProductTitle(), domainId));
    frame->SetQosFiles(workspaceQosFiles);
    SetTopWindow(frame);
    delete wxLog::SetActiveTarget(new wxLogTextCtrl(frame->LogTextCtrl()));
    wxLog::SetVerbose(true);
    entityManager = CreateDDSEntityManager();
    if (entityManager != nullptr) {
        entityManager->SetVerbosity(CommandLine_verbosityMask(settings.verbosity));
    }
    frame->LoadQosFiles();
    ddsStarted = false;
    frame->SetStatusText("DDS is not running. To start use the DDS Configuration dialog", 0);
    if (settings.configure) {
        frame->ShowDdsConfiguration();
    } else {
        StartDDS();
    }
    return true;
}

void ShapesApp::EnableNoNetworkMode() {
    noMulticast = true;
    discoveryPeers.clear();
    discoveryPeers.emplace_back("5@shmem://");
    wxLogMessage("Enabled no network mode.");
}

bool ShapesApp::StartDDS() {
    if (entityManager == nullptr) {
        wxLogMessage("<-DDS-> This build has no DDS entity manager: DDS cannot be started");
        return false;
    }
    if (!entityManager->CreateParticipant(domainId, participantIndex, discoveryPeers, noMulticast)) {
        wxLogMessage("Error creating domain participant on domain %d\n", domainId);
        if (entityManager->ProfileRefused()) {
            // Said already, with why; another profile may be chosen. The network is not the cause.
            return false;
        }
        wxLogError("Create participant failed.  Trying with no network mode.");
        wxMessageBox("Create participant failed.  Trying with no network mode.", "WARNING",
                     wxOK | wxICON_WARNING);
        EnableNoNetworkMode();
        if (!entityManager->CreateParticipant(domainId, participantIndex, discoveryPeers, noMulticast)) {
            wxLogError("Error creating domain participant");
            wxMessageBox("Error creating domain participant", "ERROR", wxOK | wxICON_ERROR);
            return false;
        }
    }
    wxLogMessage("Domain participant created on domain %d\n", domainId);
    for (const char *name : {"*", "A", "B", "C", "D"}) {
        entityManager->PartitionNames().emplace_back(name);
    }
    frame->SetTitle(wxString::Format("%s - Domain %d", ProductTitle(), domainId));
    frame->SetStatusText(wxString::Format("Ready on domain %d", domainId), 0);
    // The toolkit refuses a tooltip set by hand on a status bar that shows its own (the
    // default style's): the workspace file's name is the status line's tooltip instead.
    wxStatusBar *statusBar = frame->GetStatusBar();
    statusBar->SetWindowStyleFlag(statusBar->GetWindowStyleFlag() & ~wxSTB_SHOW_TIPS);
    statusBar->SetToolTip(wxString::Format("WorkspaceFile: %s", wxString::FromUTF8(settings.workspaceFile)));
    ddsStarted = true;
    return true;
}

static bool ReportUnsaved(bool saved, const std::string &path) {
    if (!saved) {
        wxMessageBox(wxString::Format("The file %s is not writable: The state will not be saved!",
                                      wxString::FromUTF8(path)),
                     "ERROR", wxOK | wxICON_ERROR);
    }
    return saved;
}

bool ShapesApp::SaveWorkspaceDomainId(int32_t newDomainId) {
    std::string path = Workspace_rewritePath(settings);
    return ReportUnsaved(Workspace_rewriteDomainId(path, newDomainId), path);
}

bool ShapesApp::SaveWorkspaceQosFiles(const std::vector<QosFileEntry> &files) {
    std::string path = Workspace_rewritePath(settings);
    return ReportUnsaved(Workspace_rewriteQosFiles(path, files), path);
}

int ShapesApp::OnExit() {
    delete wxLog::SetActiveTarget(nullptr);
    // Destroying the entity manager deletes every entity it made and the participant; one that
    // never started DDS holds nothing, and goes too.
    entityManager.reset();
    FinalizeParticipantFactory();
    delete wxConfigBase::Set(nullptr);
    return 0;
}

}  // namespace qav::tessel
