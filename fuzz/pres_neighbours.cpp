// What the presentation-layer fuzz targets link in place of the part of the layer not built yet:
// durable state, whose connection group holds nothing and whose connections are never made. The
// writers, both reader queues (keyed collators and keyless queues, remote writers' traffic
// included) and the readers' read, take and conditions are the real ones.

#include "fuzz/pres_support.h"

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
