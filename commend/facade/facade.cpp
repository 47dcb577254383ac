// What every facade offers alike: sending a reader's acknowledgement.

#include "commend/facade/facade.h"
#include "commend/common/log.h"
#include "platform/log/common_messages.h"

// Ties this file's messages to the COMMEND log mask and the local reader's submodule, so callers
// pass only a level and the message arguments.
#define COMMENDLocalReader_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskCommend, COMMEND_SUBMODULE_LOCAL_READER, level, __VA_ARGS__)

// Begin, add and finish run on the same generator with the same worker, and each failure is logged
// with the step that failed before false is returned.
bool COMMENDFacade_sendAck(COMMENDFacade *facade, int32_t *bytesAdded, const REDAWeakReference *destinations,
                           int32_t destinationCount, int32_t transportPriority, uint8_t flags,
                           MIGEntityId readerId, const MIGGuid *writerGuid,
                           const MIGSequenceNumberSet *readerSnState, int32_t count, int32_t kind,
                           REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDFacade_sendAck";
    // A count of 0 or below never reaches the generator; the caller sees true, but *bytesAdded
    // keeps its old value.
    if (destinationCount < 1) {
        COMMENDLocalReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return true;
    }
    if (!MIGGenerator_beginMessage(facade->generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, NULL, destinations,
                                   destinationCount, transportPriority, worker)) {
        COMMENDLocalReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    // Collected locally so that a failed add or finish leaves the caller's *bytesAdded untouched.
    int32_t size = 0;
    if (!MIGGenerator_addAck(facade->generator, &size, flags, readerId, writerGuid, readerSnState, count,
                             kind, worker)) {
        COMMENDLocalReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &COMMEND_ADD_TO_MIG_FAILURE_s, "ACK");
        // The begin succeeded, so it still needs its finish; the result is ignored because false
        // is returned either way.
        MIGGenerator_finishMessage(facade->generator, worker);  // nothing in it: only closes it
        return false;
    }
    if (!MIGGenerator_finishMessage(facade->generator, worker)) {
        COMMENDLocalReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finishMessage");
        return false;
    }
    if (bytesAdded != NULL) {
        *bytesAdded = size;
    }
    return true;
}
