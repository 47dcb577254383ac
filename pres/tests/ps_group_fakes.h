#pragma once
// Stand-ins for what the group operations call on neighbours not built yet: the ODBC connection
// groups and the deletion of a reader's conditions. Each records its calls and can be told to
// fail.

#include <cstdint>
#include <vector>

#include "pres/service/ps_group.h"

namespace prestest {

struct PsGroupFakes {
    int32_t connectionGroupsCreated = 0;
    int32_t connectionGroupsDeleted = 0;
    bool failConnectionGroup = false;

    std::vector<uint32_t> conditionCalls;  // object ids of the readers
    uint32_t failConditionsOf = 0;         // a reader's object id; 0: none fails

    void reset() { *this = PsGroupFakes(); }
};

// The one recorder the fakes write to; tests reset it in their set-up.
PsGroupFakes &psGroupFakes();

}  // namespace prestest
