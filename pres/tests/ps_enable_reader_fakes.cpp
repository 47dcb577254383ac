#include "pres/tests/ps_enable_reader_fakes.h"

namespace prestest {

PsEnableReaderFakes &psEnableReaderFakes() {
    static PsEnableReaderFakes fakes;
    return fakes;
}

void PsEnableReaderFakes::reset() {
    retiredCollators.push_back(std::move(collators));
    collators.clear();
    queues.clear();
    failCollator = false;
    failQueue = false;
    connectionCalls.clear();
    connections.clear();
    failConnection = false;
}

bool PsEnableReaderFakes::isStandIn(const PRESCstReaderCollator *collator) const {
    auto holds = [collator](const std::deque<PRESCstReaderCollator> &standIns) {
        for (const PRESCstReaderCollator &standIn : standIns) {
            if (&standIn == collator) {
                return true;
            }
        }
        return false;
    };
    if (holds(collators)) {
        return true;
    }
    for (const std::deque<PRESCstReaderCollator> &retired : retiredCollators) {
        if (holds(retired)) {
            return true;
        }
    }
    return false;
}

}  // namespace prestest

using prestest::psEnableReaderFakes;

PRESOdbcDatabaseConnection *PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
    PRESOdbcDatabaseConnectionGroup *group, const char *dsn, const char *userName, const char *password,
    void *driverBinding, const char *driver) {
    psEnableReaderFakes().connectionCalls.push_back({group, dsn != nullptr ? dsn : "", userName != nullptr,
                                                     password != nullptr, driverBinding != nullptr,
                                                     driver != nullptr ? driver : ""});
    if (psEnableReaderFakes().failConnection || group == nullptr || dsn == nullptr) {
        return nullptr;
    }
    psEnableReaderFakes().connections.push_back({dsn});
    return &psEnableReaderFakes().connections.back();
}

PRESCstReaderCollator *PRESCstReaderCollator_new(const PRESCstReaderCollatorProperty *property,
                                                 const PRESTypePlugin *typePlugin, void *endpointData,
                                                 QAVClock *clock,
                                                 const PRESContentFilterPolicy *contentFilter,
                                                 const PRESPsReaderQueueInfoCallbacks *readerQueueValue,
                                                 PRESOdbcDatabaseConnection *connection) {
    if (psEnableReaderFakes().failCollator) {
        return nullptr;
    }
    psEnableReaderFakes().collators.push_back({*property, typePlugin, endpointData, clock, contentFilter,
                                               readerQueueValue, connection, 0, false, false});
    return &psEnableReaderFakes().collators.back();
}

PRESPsReaderQueue *PRESPsReaderQueue_new(const PRESPsReaderQueueProperty *property,
                                         const PRESTypePlugin *typePlugin, void *endpointData,
                                         QAVClock *clock, const PRESContentFilterPolicy *contentFilter,
                                         const PRESPsReaderQueueInfoCallbacks *readerQueueValue,
                                         PRESOdbcDatabaseConnection *connection) {
    if (psEnableReaderFakes().failQueue) {
        return nullptr;
    }
    PRESPsReaderQueue queue = {};
    queue.property = *property;
    queue.typePlugin = typePlugin;
    queue.endpointData = endpointData;
    queue.clock = clock;
    queue.contentFilter = contentFilter;
    queue.readerQueueValue = readerQueueValue;
    queue.connection = connection;
    psEnableReaderFakes().queues.push_back(queue);
    return &psEnableReaderFakes().queues.back();
}

void PRESPsReaderQueue_startDeadline(PRESPsReaderQueue *queue, const QAVClockTime *time) {
    queue->deadlineStarted = true;
    queue->deadlineStart = *time;
}

void PRESPsReader_configureQuerySlots(PRESPsServiceReaderRW *, REDAWorker *) {}
