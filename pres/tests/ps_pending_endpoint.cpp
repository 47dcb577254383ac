// Stand-ins for the local endpoint operations while they are built on their own branch: the
// service's operation table and its endpoint tables refer to them. Each one fails the test that
// reaches it. This file goes when the local endpoint operations are merged.

#include <gtest/gtest.h>

#include "pres/service/ps_local_endpoint.h"

namespace {
void PsPendingEndpoint_reached(const char *name) {
    ADD_FAILURE() << name << " reached before the local endpoint operations are merged";
}
}  // namespace

PRESLocalEndpoint *PRESPsService_createLocalEndpoint(PRESService *, int32_t *, int32_t *, PRESGroup *,
                                                     const REDAWeakReference *, const PRESTypePlugin *,
                                                     MIGEntityId, const void *, const void *, uint32_t,
                                                     REDAWorker *) {
    PsPendingEndpoint_reached("PRESPsService_createLocalEndpoint");
    return nullptr;
}
const void *PRESPsService_getLocalEndpointListener(PRESService *, PRESLocalEndpoint *, REDAWorker *) {
    PsPendingEndpoint_reached("PRESPsService_getLocalEndpointListener");
    return nullptr;
}
bool PRESPsService_getLocalEndpointProperty(PRESService *, void *, PRESLocalEndpoint *, REDAWorker *) {
    PsPendingEndpoint_reached("PRESPsService_getLocalEndpointProperty");
    return false;
}
void PRESPsService_writerTableRecordFinalize(void *, void *, void *, void *, REDAWorker *) {
    PsPendingEndpoint_reached("PRESPsService_writerTableRecordFinalize");
}
void PRESPsService_readerTableRecordFinalize(void *, void *, void *, void *, REDAWorker *) {
    PsPendingEndpoint_reached("PRESPsService_readerTableRecordFinalize");
}
