#pragma once
// Stand-ins for what the group operations call on neighbours not built yet: the ODBC connection
// groups. They record their calls and can be told to fail.

#include <cstdint>
#include <vector>

#include "pres/service/ps_group.h"

namespace prestest {

struct PsGroupFakes {
    int32_t connectionGroupsCreated = 0;
    int32_t connectionGroupsDeleted = 0;
    bool failConnectionGroup = false;

    void reset() { *this = PsGroupFakes(); }
};

// The one recorder the fakes write to; tests reset it in their set-up.
PsGroupFakes &psGroupFakes();

}  // namespace prestest
