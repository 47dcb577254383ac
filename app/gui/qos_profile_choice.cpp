/*
 * Fills a chooser with the entity manager's profile names, telling the manager which item already
 * stands first.
 */
#include "app/gui/qos_profile_choice.h"

#include "app/dds/dds_entity_manager.h"

namespace qav::tessel {

void FillQosProfileChoice(DDSEntityManager &manager, wxItemContainer &chooser) {
    // GetString(0) needs an existing item, hence the empty text.
    const std::string first = chooser.IsEmpty() ? std::string() : chooser.GetString(0).utf8_string();
    for (const std::string &item : manager.QosProfileChoiceItems(first)) {
        chooser.Append(wxString::FromUTF8(item));
    }
    chooser.SetSelection(0);
}

}  // namespace qav::tessel
