#include "app/gui/dds_entity_manager_interface.h"

namespace qav::tessel {

// The entity manager over the C++ API takes this place; until then there is none.
std::unique_ptr<DDSEntityManagerInterface> CreateDDSEntityManager() {
    return nullptr;
}

// Nothing to finalize without the participant factory of the C++ API.
void FinalizeParticipantFactory() {}

}  // namespace qav::tessel
