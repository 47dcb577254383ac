// Stand-ins for the status notification while it is built on its own branch: the service's
// operation table and its timed-event listeners refer to them. Each one fails the test that
// reaches it. This file goes when the status notification is merged.

#include <gtest/gtest.h>

#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_notify.h"

namespace {
int PsPendingNotify_reached(const char *name) {
    ADD_FAILURE() << name << " reached before the status notification is merged";
    return 0;
}
}  // namespace

// The result is a bool while the helper gives an int: 0 != 0 is false, so the caller is told the
// listener was not set, besides the test being marked failed.
bool PRESPsService_setLocalEndpointListener(PRESService *, int32_t *, PRESLocalEndpoint *, const void *,
                                            uint32_t, REDAWorker *) {
    return PsPendingNotify_reached("PRESPsService_setLocalEndpointListener") != 0;
}
// Like the four listeners after it, this passes the helper's 0 straight back and writes nothing
// through the QAVClockTime pointers. Whoever calls it therefore finds those times as they were
// before the call.
int PRESPsService_onNotifyPsParticipantListener(QAVEventGeneratorListener *, QAVClockTime *, QAVClockTime *,
                                                const QAVClockTime *, const QAVClockTime *,
                                                const QAVClockTime *, const void *, REDAWorker *) {
    return PsPendingNotify_reached("PRESPsService_onNotifyPsParticipantListener");
}
int PRESPsService_onNotifyPsReaderGroupListener(QAVEventGeneratorListener *, QAVClockTime *, QAVClockTime *,
                                                const QAVClockTime *, const QAVClockTime *,
                                                const QAVClockTime *, const void *, REDAWorker *) {
    return PsPendingNotify_reached("PRESPsService_onNotifyPsReaderGroupListener");
}
int PRESPsService_onNotifyPsWriterGroupListener(QAVEventGeneratorListener *, QAVClockTime *, QAVClockTime *,
                                                const QAVClockTime *, const QAVClockTime *,
                                                const QAVClockTime *, const void *, REDAWorker *) {
    return PsPendingNotify_reached("PRESPsService_onNotifyPsWriterGroupListener");
}
// The signature has to stay the same as the declaration in the headers. With different parameter
// types this would be a separate overload, and the name the service refers to would be left
// undefined at link time.
int PRESPsService_onNotifyPsReaderEndPointListener(QAVEventGeneratorListener *, QAVClockTime *,
                                                   QAVClockTime *, const QAVClockTime *, const QAVClockTime *,
                                                   const QAVClockTime *, const void *, REDAWorker *) {
    return PsPendingNotify_reached("PRESPsService_onNotifyPsReaderEndPointListener");
}
int PRESPsService_onNotifyPsWriterEndPointListener(QAVEventGeneratorListener *, QAVClockTime *,
                                                   QAVClockTime *, const QAVClockTime *, const QAVClockTime *,
                                                   const QAVClockTime *, const void *, REDAWorker *) {
    return PsPendingNotify_reached("PRESPsService_onNotifyPsWriterEndPointListener");
}
