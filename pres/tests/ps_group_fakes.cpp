/*
 * Supplies a table of connection-group functions that create and delete heap objects and count
 * both in one shared recorder. Tests compare the two counts, or set the recorder's flag to make
 * creation fail.
 */
#include "pres/tests/ps_group_fakes.h"

#include "platform/reda/cursor.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "pres/tests/ps_enable_reader_fakes.h"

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

namespace {

PRESOdbcDatabaseConnectionGroup *psFakeNewConnectionGroup(void) {
    // A forced failure returns before the count, so connectionGroupsCreated holds successful
    // creations.
    if (psGroupFakes().failConnectionGroup) {
        return nullptr;
    }
    ++psGroupFakes().connectionGroupsCreated;
    return new PRESOdbcDatabaseConnectionGroup{0};
}

void psFakeDeleteConnectionGroup(PRESOdbcDatabaseConnectionGroup *group) {
    // Null is accepted and leaves the count of deletions alone.
    if (group != nullptr) {
        ++psGroupFakes().connectionGroupsDeleted;
        delete group;
    }
}

}  // namespace

const PRESOdbcDatabaseConnectionGroupClass *psDurableStateFakes() {
    static const PRESOdbcDatabaseConnectionGroupClass table = {
        psFakeNewConnectionGroup, psFakeDeleteConnectionGroup, psFakeAssertDatabaseConnection};
    return &table;
}

}  // namespace prestest
