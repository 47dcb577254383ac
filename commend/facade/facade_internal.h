#pragma once
// What the facade's own files share; nothing outside commend/facade/ includes it.

#include <cstdint>

#include "commend/common/log.h"
#include "commend/facade/facade.h"
#include "platform/log/common_messages.h"

#define COMMENDFacade_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskCommend, COMMEND_SUBMODULE_FACADE, level, __VA_ARGS__)
#define COMMENDPassiveFacade_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskCommend, COMMEND_SUBMODULE_PASSIVE_FACADE, level, __VA_ARGS__)

#define COMMENDFacade_preconditionFailed(submodule, methodName)                       \
    do {                                                                              \
        QAVLog_logIf(QAVLog_g_maskCommend, submodule, QAVLog_LEVEL_ERROR, methodName, \
                     &QAVLOG_PRECONDITION_FAILURE);                                   \
        QAVLog_onPreconditionFailure();                                               \
    } while (0)

struct REDAWorker;

const char *COMMENDFacade_workerName(const REDAWorker *worker);
COMMENDActiveFacade *COMMENDActiveFacade_of(COMMENDFacade *facade);
// Adds change to the counter under the facade's area and logs "%s ref count %d\n" with what
// (level 0x4); a result below 0 logs "invariance violation\n".
void COMMENDActiveFacade_changeCountI(COMMENDActiveFacade *facade, int32_t *counter, int32_t change,
                                      const char *what, const char *methodName, REDAWorker *worker);
// The thread listener's onThreadStopped, then the thread count down by one.
void COMMENDActiveFacade_threadStoppedI(COMMENDActiveFacade *facade, const char *methodName,
                                        REDAWorker *worker);
// Joins every receive thread the facade made, destroys its thread object and its worker.
// Requires: every receive thread has left its loop (state 8).
void COMMENDActiveFacade_destroyReceiveThreadsI(COMMENDActiveFacade *facade);
