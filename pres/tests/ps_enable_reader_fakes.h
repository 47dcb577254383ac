#pragma once
// Stand-ins for the keyless reader queues and the database connections that enabling a reader
// creates: each records what it was given and can be told to fail. The queues live until the next
// reset. Keyed readers get real collators (their record: pres/reader/cst_reader_collator_records.h).

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pres/service/ps_neighbours.h"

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

    std::deque<PRESPsReaderQueue> queues;
    bool failQueue = false;

    std::vector<ConnectionCall> connectionCalls;
    std::deque<PRESOdbcDatabaseConnection> connections;
    bool failConnection = false;

    void reset();
};

PsEnableReaderFakes &psEnableReaderFakes();

}  // namespace prestest
