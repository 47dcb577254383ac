// Stand-in for the group operation not merged yet: the service's operation table refers to it.
// It fails the test that reaches it. This file goes when that operation is merged.

#include <gtest/gtest.h>

#include "pres/service/ps_group.h"

namespace {
void PsPendingGroup_reached(const char *name) {
    ADD_FAILURE() << name << " reached before the group operations are merged";
}
}  // namespace

PRESLocalEndpoint *PRESPsService_lookupEndpointFromGroup(PRESService *, PRESGroup *, const char *,
                                                         REDAWorker *) {
    PsPendingGroup_reached("PRESPsService_lookupEndpointFromGroup");
    return nullptr;
}
