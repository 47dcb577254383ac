#pragma once
// Stand-ins for the reader queues and the database connections that enabling a reader creates:
// each records what it was given and can be told to fail. The queues live until the next reset.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pres/service/ps_neighbours.h"

struct PRESCstReaderCollator {
    PRESCstReaderCollatorProperty property;
    const PRESTypePlugin *typePlugin;
    void *endpointData;
    QAVClock *clock;
    const PRESContentFilterPolicy *contentFilter;
    const PRESPsReaderQueueInfoCallbacks *readerQueueValue;
    PRESOdbcDatabaseConnection *connection;
    // What destruction asks and does: loans a test gives, the virtual writer list shut down
    // and the deletion.
    int32_t loans;
    bool virtualWritersShutDown;
    bool deleted;
};

struct PRESPsReaderQueue {
    PRESPsReaderQueueProperty property;
    const PRESTypePlugin *typePlugin;
    void *endpointData;
    QAVClock *clock;
    const PRESContentFilterPolicy *contentFilter;
    const PRESPsReaderQueueInfoCallbacks *readerQueueValue;
    PRESOdbcDatabaseConnection *connection;
    bool deadlineStarted;
    QAVClockTime deadlineStart;
    int32_t loans;
    bool virtualWritersShutDown;
    bool deleted;
};

struct PRESOdbcDatabaseConnection {
    std::string dsn;
};

namespace prestest {

struct PsEnableReaderFakes {
    struct ConnectionCall {
        PRESOdbcDatabaseConnectionGroup *group;
        std::string dsn;
        bool hasUserName;
        bool hasPassword;
        bool driverBindingGiven;
        std::string driver;  // empty: none
    };

    std::deque<PRESCstReaderCollator> collators;
    // The stand-in queues of earlier tests, kept so that their addresses are never taken by real
    // queues: the service may still delete one, and delete must tell the two kinds apart.
    std::vector<std::deque<PRESCstReaderCollator>> retiredCollators;
    std::deque<PRESPsReaderQueue> queues;
    bool failCollator = false;
    bool failQueue = false;

    std::vector<ConnectionCall> connectionCalls;
    std::deque<PRESOdbcDatabaseConnection> connections;
    bool failConnection = false;

    void reset();
    bool isStandIn(const PRESCstReaderCollator *collator) const;
};

PsEnableReaderFakes &psEnableReaderFakes();

}  // namespace prestest
