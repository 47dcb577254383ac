// What programs outside the tests link in place of the part of the presentation layer not built
// yet: durable state, whose connection group holds nothing and whose connections are never made.
// The fuzz targets and the C API program use it; the tests have their own counting fakes
// (ps_group_fakes.cpp).

#include <new>

#include "pres/service/ps_neighbours.h"

struct PRESOdbcDatabaseConnectionGroup {
    int32_t unused;
};

PRESOdbcDatabaseConnectionGroup *PRESOdbcDatabaseConnectionGroup_new(void) {
    return new (std::nothrow) PRESOdbcDatabaseConnectionGroup{0};
}
void PRESOdbcDatabaseConnectionGroup_delete(PRESOdbcDatabaseConnectionGroup *group) {
    delete group;
}
PRESOdbcDatabaseConnection *PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
    PRESOdbcDatabaseConnectionGroup *, const char *, const char *, const char *, void *, const char *) {
    return nullptr;
}
