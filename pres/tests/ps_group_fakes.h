#pragma once

#include <atomic>
// Stand-ins for what the group operations call on neighbours not built yet: the ODBC connection
// groups. They record their calls and can be told to fail.

#include <cstdint>
#include <vector>

#include "pres/service/ps_durable_state.h"
#include "pres/service/ps_group.h"

namespace prestest {

struct PsGroupFakes {
    // Counted from whichever thread makes or deletes a participant's groups.
    std::atomic<int32_t> connectionGroupsCreated{0};
    std::atomic<int32_t> connectionGroupsDeleted{0};
    bool failConnectionGroup = false;

    void reset() {
        connectionGroupsCreated = 0;
        connectionGroupsDeleted = 0;
        failConnectionGroup = false;
    }
};

// The one recorder the fakes write to; tests reset it in their set-up.
PsGroupFakes &psGroupFakes();

// The durable state's table over these stand-ins, which this executable's environment installs
// for the whole run (fakes_reset_listener.cpp).
const PRESOdbcDatabaseConnectionGroupClass *psDurableStateFakes();

}  // namespace prestest
