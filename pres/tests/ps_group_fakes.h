#pragma once
// Stand-ins for what the group operations call on neighbours not built yet: the ODBC connection
// groups, the deletion of a reader's conditions and the destruction of local endpoints. Each
// records its calls and can be told to fail; the destruction really removes the endpoint's record
// through the caller's cursor and counts the group's endpoints down, as the service's own
// destruction does.

#include <cstdint>
#include <vector>

#include "pres/service/ps_group.h"

namespace prestest {

struct PsGroupFakes {
    struct DestroyCall {
        int32_t endpointClass;  // 1 reader, 2 writer
        uint32_t objectId;
    };

    int32_t connectionGroupsCreated = 0;
    int32_t connectionGroupsDeleted = 0;
    bool failConnectionGroup = false;

    std::vector<uint32_t> conditionCalls;  // object ids of the readers
    uint32_t failConditionsOf = 0;         // a reader's object id; 0: none fails

    std::vector<DestroyCall> destroyCalls;
    uint32_t failDestroyOf = 0;  // an endpoint's object id; 0: none fails
    int32_t destroyFailReason = PRES_RETCODE_PRECONDITION_NOT_MET;

    void reset() { *this = PsGroupFakes(); }
};

// The one recorder the fakes write to; tests reset it in their set-up.
PsGroupFakes &psGroupFakes();

}  // namespace prestest
