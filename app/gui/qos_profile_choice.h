#pragma once
// Fills the QoS profile choosers of the shape settings and DDS configuration dialogs.

#include <wx/ctrlsub.h>

namespace qav::tessel {

class DDSEntityManager;

// Appends "Default::Default" unless the chooser's first item is that already, then every profile
// the participant factory knows as "library::profile", and selects item 0.
void FillQosProfileChoice(DDSEntityManager &manager, wxItemContainer &chooser);

}  // namespace qav::tessel
