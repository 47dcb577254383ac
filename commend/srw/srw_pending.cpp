// The strict reliable writer's entry points whose protocol work is not built yet: what the
// matched readers send back (ACKNACK, NACK_FRAG) and the paced sending of asynchronous
// writers. The interpreter and the job dispatcher are given these functions when a reader is
// matched, so they exist; until the work is built a reader's acknowledgements change nothing
// and an agent spends none of what it is granted (no job is scheduled on it either).

#include "commend/srw/srw_internal.h"

int COMMENDSrWriterService_onSubmessage(MIGInterpreterListener *, MIGInterpreterContext *,
                                        const QAVClockTime *, const void *, REDAWorker *) {
    return 0;
}

int32_t COMMENDSrWriterService_agentFunction(const void *, const void *, const void *, int32_t granted,
                                             REDASkiplist *, REDAWorker *) {
    return granted;
}
