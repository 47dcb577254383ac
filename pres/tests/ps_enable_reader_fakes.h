#pragma once
// Stand-ins for the database connections that enabling a reader with durable state creates: each
// records what it was given and can be told to fail; the connections live until the next reset.
// Readers get their real queues (keyless: pres/reader/ps_reader_queue_records.h; keyed:
// pres/reader/cst_reader_collator_records.h).

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pres/service/ps_neighbours.h"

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

    std::vector<ConnectionCall> connectionCalls;
    std::deque<PRESOdbcDatabaseConnection> connections;
    bool failConnection = false;

    void reset();
};

PsEnableReaderFakes &psEnableReaderFakes();

// The durable state table's connection slot (psDurableStateFakes() in ps_group_fakes.h).
PRESOdbcDatabaseConnection *psFakeAssertDatabaseConnection(PRESOdbcDatabaseConnectionGroup *group,
                                                           const char *dsn, const char *userName,
                                                           const char *password, void *driverBinding,
                                                           const char *driver);

}  // namespace prestest
