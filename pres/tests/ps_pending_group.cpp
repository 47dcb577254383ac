// Stand-in for the one group operation not merged here yet: the service's operation table
// refers to it. It fails the test that reaches it. This file goes when that operation is merged.

#include <gtest/gtest.h>

#include "pres/service/ps_group.h"

PRESLocalEndpoint *PRESPsService_lookupEndpointFromGroup(PRESService *, PRESGroup *, const char *,
                                                         REDAWorker *) {
    ADD_FAILURE() << "PRESPsService_lookupEndpointFromGroup reached before the group operations are merged";
    return nullptr;
}
