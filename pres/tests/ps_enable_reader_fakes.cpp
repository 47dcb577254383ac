/*
 * Stands in for the pool that opens database connections: psFakeAssertDatabaseConnection logs its
 * arguments in one static PsEnableReaderFakes and hands out a connection object that stays there
 * until reset().
 */
#include "pres/tests/ps_enable_reader_fakes.h"

namespace prestest {

PsEnableReaderFakes &psEnableReaderFakes() {
    static PsEnableReaderFakes fakes;
    return fakes;
}

void PsEnableReaderFakes::reset() {
    connectionCalls.clear();
    connections.clear();
    failConnection = false;
}

PRESOdbcDatabaseConnection *psFakeAssertDatabaseConnection(PRESOdbcDatabaseConnectionGroup *group,
                                                           const char *dsn, const char *userName,
                                                           const char *password, void *driverBinding,
                                                           const char *driver) {
    // Logged before the refusal below, so failed attempts count too; of the credentials only their
    // presence is kept.
    psEnableReaderFakes().connectionCalls.push_back({group, dsn != nullptr ? dsn : "", userName != nullptr,
                                                     password != nullptr, driverBinding != nullptr,
                                                     driver != nullptr ? driver : ""});
    if (psEnableReaderFakes().failConnection || group == nullptr || dsn == nullptr) {
        return nullptr;
    }
    psEnableReaderFakes().connections.push_back({dsn});
    // A deque keeps its elements in place on push_back, so connections handed out earlier stay
    // valid.
    return &psEnableReaderFakes().connections.back();
}

}  // namespace prestest
