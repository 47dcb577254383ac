// Stand-ins for the group operations while they are built on their own branch: the service's
// operation table and its group walks refer to them. Each one fails the test that reaches it.
// This file goes when the group operations are merged.

#include <gtest/gtest.h>

#include "pres/service/ps_group.h"

namespace {
void PsPendingGroup_reached(const char *name) {
    ADD_FAILURE() << name << " reached before the group operations are merged";
}
}  // namespace

PRESGroup *PRESPsService_createGroup(PRESService *, int32_t *, int32_t *, int32_t, const void *, const void *,
                                     uint32_t, REDAExclusiveArea *, REDAWorker *) {
    PsPendingGroup_reached("PRESPsService_createGroup");
    return nullptr;
}
bool PRESPsService_destroyGroup(PRESService *, int32_t *, PRESGroup *, REDAWorker *) {
    PsPendingGroup_reached("PRESPsService_destroyGroup");
    return false;
}
bool PRESPsService_hasGroup(PRESService *, REDAWorker *) {
    PsPendingGroup_reached("PRESPsService_hasGroup");
    return false;
}
void *PRESPsService_lookupEntity(PRESService *, void *, const MIGGuid *, REDAWorker *) {
    PsPendingGroup_reached("PRESPsService_lookupEntity");
    return nullptr;
}
bool PRESPsService_enableGroup(PRESService *, int32_t *, PRESGroup *, REDAWorker *) {
    PsPendingGroup_reached("PRESPsService_enableGroup");
    return false;
}
bool PRESPsService_setGroupProperty(PRESService *, int32_t *, PRESGroup *, const void *, REDAWorker *) {
    PsPendingGroup_reached("PRESPsService_setGroupProperty");
    return false;
}
bool PRESPsService_getGroupProperty(PRESService *, void *, PRESGroup *, REDAWorker *) {
    PsPendingGroup_reached("PRESPsService_getGroupProperty");
    return false;
}
bool PRESPsService_setGroupListener(PRESService *, int32_t *, PRESGroup *, const void *, uint32_t,
                                    REDAWorker *) {
    PsPendingGroup_reached("PRESPsService_setGroupListener");
    return false;
}
const void *PRESPsService_getGroupListener(PRESService *, PRESGroup *, REDAWorker *) {
    PsPendingGroup_reached("PRESPsService_getGroupListener");
    return nullptr;
}
PRESLocalEndpoint *PRESPsService_lookupEndpointFromGroup(PRESService *, PRESGroup *, const char *,
                                                         REDAWorker *) {
    PsPendingGroup_reached("PRESPsService_lookupEndpointFromGroup");
    return nullptr;
}
PRESLocalEndpoint *PRESPsService_lookupEndpointByGuidFromGroup(PRESService *, PRESGroup *, const MIGGuid *,
                                                               REDAWorker *) {
    PsPendingGroup_reached("PRESPsService_lookupEndpointByGuidFromGroup");
    return nullptr;
}
bool PRESPsService_destroyAllLocalEndpointsInGroup(PRESService *, int32_t *, PRESGroup *, REDAWorker *) {
    PsPendingGroup_reached("PRESPsService_destroyAllLocalEndpointsInGroup");
    return false;
}
bool PRESPsService_enableGroupWithCursor(PRESPsService *, int32_t, REDACursor *, REDAWorker *) {
    PsPendingGroup_reached("PRESPsService_enableGroupWithCursor");
    return false;
}
bool PRESPsService_destroyGroupWithCursor(PRESPsService *, int32_t *, int32_t, REDACursor *, void *,
                                          REDAWorker *) {
    PsPendingGroup_reached("PRESPsService_destroyGroupWithCursor");
    return false;
}
bool PRESPsService_destroyAllLocalEndpointsInGroupWithCursor(PRESPsService *, int32_t *, int32_t, void *,
                                                             REDAWorker *) {
    PsPendingGroup_reached("PRESPsService_destroyAllLocalEndpointsInGroupWithCursor");
    return false;
}
