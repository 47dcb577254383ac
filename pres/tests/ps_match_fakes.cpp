/*
 * Records, in place of real work, the content filter a reader queue is given: the policy pointer
 * goes into the queue and a shared counter rises.
 */
#include "pres/tests/ps_match_fakes.h"

#include "pres/tests/ps_enable_reader_fakes.h"

namespace prestest {

PsMatchFakes &psMatchFakes() {
    static PsMatchFakes fakes;
    return fakes;
}

void PsMatchFakes::reset() {
    queueFilterCalls = 0;
}

}  // namespace prestest

void PRESPsReaderQueue_setContentFilter(PRESPsReaderQueue *queue, const PRESContentFilterPolicy *policy) {
    queue->contentFilter = const_cast<PRESContentFilterPolicy *>(policy);
    ++prestest::psMatchFakes().queueFilterCalls;
}
