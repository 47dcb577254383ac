#include "pres/participant/status_condition.h"

void PRESStatusCondition_initialize(PRESStatusCondition *condition, REDAExclusiveArea *area,
                                    REDAWorker *worker) {
    (void)worker;
    condition->area = area;
    condition->enabledStatuses = PRES_STATUS_CONDITION_ALL_STATUSES;
    condition->changedStatuses = 0;
    condition->triggerValue = 0;
    condition->pulseCount = 0;
}

void PRESStatusCondition_setStatusChanges(PRESStatusCondition *condition, uint32_t statuses, bool pulse,
                                          REDAWorker *worker) {
    (void)worker;
    if ((statuses & condition->enabledStatuses) == 0) {
        return;
    }
    if (pulse) {
        ++condition->pulseCount;
        return;
    }
    condition->changedStatuses |= statuses;
    condition->triggerValue = 1;
}

void PRESStatusCondition_resetStatusChanges(PRESStatusCondition *condition, uint32_t statuses,
                                            REDAWorker *worker) {
    (void)worker;
    condition->changedStatuses &= ~statuses;
    if (condition->changedStatuses == 0) {
        condition->triggerValue = 0;
    }
}

void PRESStatusCondition_finalize(PRESStatusCondition *condition, REDAWorker *worker) {
    (void)worker;
    condition->changedStatuses = 0;
    condition->triggerValue = 0;
}
