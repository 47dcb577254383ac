#pragma once
// The application object: start-up (command line, workspace file, main frame, log target, DDS)
// and shutdown. Everything here runs on the GUI thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/cmdline.h>

#include "app/gui/dds_entity_manager_interface.h"
#include "app/startup/shapes_settings.h"
#include "app/workspace/workspace_file.h"

namespace qav::tessel {

class ShapesFrame;

class ShapesApp : public wxApp {
public:
    ShapesApp();
    ~ShapesApp() override;

    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser &parser) override;
    bool OnCmdLineParsed(wxCmdLineParser &parser) override;

    // Creates the participant through the entity manager, once more in no-network mode when
    // the first try fails.
    bool StartDDS();
    void EnableNoNetworkMode();
    // Rewrite the workspace file's domain id or QoS file list in place; FALSE after telling the
    // user that the state will not be saved (the file is left as it was).
    bool SaveWorkspaceDomainId(int32_t newDomainId);
    bool SaveWorkspaceQosFiles(const std::vector<QosFileEntry> &files);
    // Shows the usage text and ends the process with status 0.
    [[noreturn]] void ShowUsage(int32_t index, const std::string &message);

    ShapesFrame *frame = nullptr;  // owned by the toolkit's window tree
    int32_t domainId = 0;
    int32_t participantIndex = -1;  // -1 lets the middleware choose
    std::vector<std::string> discoveryPeers;
    bool noMulticast = false;
    std::unique_ptr<DDSEntityManagerInterface> entityManager;
    ShapesSettings settings;
    int32_t pubInterval = 50;  // ms
    int32_t subInterval = 50;  // ms
    // The QoS files of the workspace file, handed to the frame at start-up.
    std::vector<QosFileEntry> workspaceQosFiles;

private:
    std::vector<std::string> Arguments() const;
    void LoadWorkspace(ShapesSettings &target);
};

// The one application object; set by its constructor, cleared by its destructor.
extern ShapesApp *theShapesApp;
// A participant exists: set by StartDDS when it succeeds.
extern bool ddsStarted;

}  // namespace qav::tessel
