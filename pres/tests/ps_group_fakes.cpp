#include "pres/tests/ps_group_fakes.h"

#include "platform/reda/cursor.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"

// A connection pool that owns heap memory, so that the sanitizer reports a group that is
// never deleted.
struct PRESOdbcDatabaseConnectionGroup {
    int32_t connectionCount;
};

namespace prestest {

PsGroupFakes &psGroupFakes() {
    static PsGroupFakes fakes;
    return fakes;
}

}  // namespace prestest

using prestest::psGroupFakes;

PRESOdbcDatabaseConnectionGroup *PRESOdbcDatabaseConnectionGroup_new(void) {
    if (psGroupFakes().failConnectionGroup) {
        return nullptr;
    }
    ++psGroupFakes().connectionGroupsCreated;
    return new PRESOdbcDatabaseConnectionGroup{0};
}

void PRESOdbcDatabaseConnectionGroup_delete(PRESOdbcDatabaseConnectionGroup *group) {
    if (group != nullptr) {
        ++psGroupFakes().connectionGroupsDeleted;
        delete group;
    }
}
