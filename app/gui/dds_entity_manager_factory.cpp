/*
 * Creates the entity manager with callbacks that send its texts to the wxWidgets log and message
 * boxes.
 */
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "app/dds/dds_entity_manager.h"
#include "app/gui/dds_entity_manager_interface.h"

namespace qav::tessel {

std::unique_ptr<DDSEntityManagerInterface> CreateDDSEntityManager() {
    DDSEntityManagerReports reports;
    // The text goes in as an argument of "%s", so a percent sign in it is not taken for a format.
    reports.log = [](const std::string &text) { wxLogMessage("%s", wxString::FromUTF8(text)); };
    reports.box = [](const std::string &text, const std::string &caption) {
        const long icon = caption == "WARNING" ? wxICON_WARNING : wxICON_ERROR;
        wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | icon);
    };
    return std::make_unique<DDSEntityManager>(std::move(reports));
}

void FinalizeParticipantFactory() {
    DDSDomainParticipantFactory::finalize_instance();
}

}  // namespace qav::tessel
