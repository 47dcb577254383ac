// A history's database connection: one environment, then three connections made the same way
// (allocate, connect, set autocommit), then the product and its version, which fix the dialect.
// A failed creation keeps what it made in the record (the caller releases it with
// WriterHistoryOdbcPlugin_cleanupDatabaseConnection); so does a failed release, which goes on
// with the next step.

#include <cstdio>
#include <cstring>

#include "odbc_history/plugin/odbc_log.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/fast_buffer_pool.h"

namespace {

// The local helpers log under the name of the public operation they serve, so a message raised in
// connectOne or releaseOne points to the creation or the cleanup, not to the helper.
constexpr const char *WriterHistoryOdbcPlugin_CREATE_CONNECTION_NAME =
    "WriterHistoryOdbcPlugin_createDatabaseConnection";
// Kept apart from the creation name because the cleanup also runs after a failed creation, and its
// messages must be told from those of the failure itself.
constexpr const char *WriterHistoryOdbcPlugin_CLEANUP_CONNECTION_NAME =
    "WriterHistoryOdbcPlugin_cleanupDatabaseConnection";

// Copies an attribute of at most maxLength characters; 0 when longer. An absent one gives fallback.
int WriterHistoryOdbcPlugin_copyAttribute(char *destination, const WriterHistoryAttributeSeq *attributes,
                                          const char *name, size_t maxLength, const char *fallback) {
    const char *value = WriterHistoryAttributeSeq_getValueByName(attributes, name);
    if (value == nullptr) {
        value = fallback;
    }
    // The limit leaves out the terminator, so the destination needs maxLength + 1 bytes: with a
    // limit of 4, "abcd" passes and strcpy writes 5 bytes. The fallback goes through the same
    // check, and nothing is written when the text is too long.
    if (strlen(value) > maxLength) {
        return 0;
    }
    strcpy(destination, value);
    return 1;
}

// ODBC takes its text arguments as non-const unsigned characters; the cast changes the pointer
// type only, not the text.
SQLCHAR *WriterHistoryOdbc_text(char *text) {
    return reinterpret_cast<SQLCHAR *>(text);
}

// One row of the tables that connect and connectAgain walk through. The handle points into the
// connection record itself, so whatever connectOne allocates is found there by releaseOne, even
// when a later step fails.
struct WriterHistoryOdbcConnectStep {
    SQLHDBC *handle;
    SQLULEN autocommit;
    const char *allocateText;
    const char *connectText;
    const char *autocommitText;
};

// Allocates, connects and sets autocommit on one of the three connections; 0 on failure. Connecting
// again logs nothing (log 0): the caller says once a second that the database is unreachable.
int WriterHistoryOdbcPlugin_connectOne(WriterHistoryOdbcDatabaseConnection *connection,
                                       const WriterHistoryOdbcConnectStep &step, int log = 1) {
    const char *const METHOD_NAME = WriterHistoryOdbcPlugin_CREATE_CONNECTION_NAME;
    const DLDRIVEROdbc &odbc = connection->driver;
    // Without logging the error handling answers 1 whatever the result: the result decides.
    const auto succeeded = [&](SQLRETURN result, SQLSMALLINT handleKind, SQLHANDLE handle, const char *text) {
        const int handled = WriterHistoryOdbcPlugin_handleOdbcError(nullptr, result, handleKind, handle,
                                                                    connection, 0, log, METHOD_NAME, text);
        // SQL_SUCCEEDED accepts SQL_SUCCESS and SQL_SUCCESS_WITH_INFO, so when connecting again a
        // result that only carries a warning still counts as success.
        return log ? handled : SQL_SUCCEEDED(result) ? 1 : 0;
    };
    SQLRETURN result = odbc.SQLAllocConnect(connection->environment, step.handle);
    // A failed allocation must leave the null handle behind, because releaseOne takes any other
    // value for a real connection and would disconnect and free it.
    if (!SQL_SUCCEEDED(result)) {
        *step.handle = SQL_NULL_HDBC;
    }
    // The diagnostics are read from the environment here, since a failed allocation leaves no
    // connection handle to ask.
    if (!succeeded(result, SQL_HANDLE_ENV, connection->environment, step.allocateText)) {
        return 0;
    }
    // A login timeout, in seconds, only acts on a connect that comes after it, so it has to be set
    // between the allocation and SQLConnect. Its result is not looked at: a driver that refuses
    // the option still goes on to connect.
    if (!log) {
        // Connecting again: a server that does not answer must not hold the write for long.
        odbc.SQLSetConnectOption(*step.handle, SQL_LOGIN_TIMEOUT, 5);
    }
    // SQL_NTS makes the driver find the length by the terminator, which copyAttribute has written.
    // The three texts stay in the record after this call because connectAgain comes back here and
    // needs them, the password included.
    result = odbc.SQLConnect(*step.handle, WriterHistoryOdbc_text(connection->dsn), SQL_NTS,
                             WriterHistoryOdbc_text(connection->username), SQL_NTS,
                             WriterHistoryOdbc_text(connection->password), SQL_NTS);
    if (!succeeded(result, SQL_HANDLE_DBC, *step.handle, step.connectText)) {
        return 0;
    }
    // This comes last, on an open connection. When it fails, the handle stays open in the record,
    // and the cleanup or the next attempt to connect again disconnects it.
    result = odbc.SQLSetConnectOption(*step.handle, SQL_AUTOCOMMIT, step.autocommit);
    return succeeded(result, SQL_HANDLE_DBC, *step.handle, step.autocommitText);
}

// The ODBC part of the creation: environment, the three connections, the product name.
int WriterHistoryOdbcPlugin_connect(WriterHistoryOdbcDatabaseConnection *connection) {
    const char *const METHOD_NAME = WriterHistoryOdbcPlugin_CREATE_CONNECTION_NAME;
    const DLDRIVEROdbc &odbc = connection->driver;
    // The environment comes first because the three connections are allocated from it.
    // connectAgain keeps using the same one, so it has to outlive them.
    SQLRETURN result = odbc.SQLAllocEnv(&connection->environment);
    // The cleanup frees any environment that is not null, so a failed call must not leave an
    // undefined value in the record.
    if (!SQL_SUCCEEDED(result)) {
        connection->environment = SQL_NULL_HENV;
    }
    // There is no handle yet from which diagnostics could be read, hence the kind 0 and the null
    // handle.
    if (!WriterHistoryOdbcPlugin_handleOdbcError(nullptr, result, 0, nullptr, connection, 0, 1, METHOD_NAME,
                                                 "allocate environment handle")) {
        return 0;
    }
    // The first connection runs transactions that need an explicit commit; on the other two, each
    // statement commits by itself. connectAgain has a table of its own, and its autocommit values
    // must stay the same as these, or a history would behave differently after a reconnect.
    const WriterHistoryOdbcConnectStep steps[] = {
        {&connection->manualCommitConnection, SQL_AUTOCOMMIT_OFF, "allocate regular connection handle",
         "connect on regular connection handle", "turn autocommit off for regular connection handle"},
        {&connection->autocommitConnection, SQL_AUTOCOMMIT_ON,
         "allocate autocommit iteration connection handle", "connect on autocommit connection handle",
         "turn autocommit on for autocommit connection handle"},
        {&connection->iterationConnection, SQL_AUTOCOMMIT_ON,
         "allocate autocommit iteration connection handle",
         "connect on autocommit iteration connection handle",
         "turn autocommit on for internal iteration connection handle"}};
    // The loop stops at the first failure. Handles not reached yet are still null from the zeroed
    // record, so the cleanup passes over them.
    for (const WriterHistoryOdbcConnectStep &step : steps) {
        if (!WriterHistoryOdbcPlugin_connectOne(connection, step)) {
            return 0;
        }
    }
    char productName[256] = {0};
    SQLSMALLINT length = 0;
    result = odbc.SQLGetInfo(connection->autocommitConnection, SQL_DBMS_NAME, productName,
                             sizeof(productName), &length);
    if (!WriterHistoryOdbcPlugin_handleOdbcError(nullptr, result, SQL_HANDLE_DBC,
                                                 connection->autocommitConnection, connection, 0, 1,
                                                 METHOD_NAME, "SQLGetInfo on DBMS name")) {
        return 0;
    }
    // The last byte is forced to zero so that the strcmp calls in kindOfProduct end inside the
    // array whatever the driver wrote.
    productName[sizeof(productName) - 1] = '\0';
    // connectAgain does not ask for the product again: the kind found here goes on being used
    // after a reconnect.
    connection->databaseKind = WriterHistoryOdbcPlugin_kindOfProduct(productName);
    return 1;
}

// Disconnects and frees one connection handle; 0 when a step failed (the next still runs).
int WriterHistoryOdbcPlugin_releaseOne(WriterHistoryOdbcDatabaseConnection *connection, SQLHDBC *handle,
                                       int silent, const char *disconnectText, const char *freeText) {
    // A handle that was not made, or is already freed, counts as released. This lets the cleanup
    // run on a half-built record and lets connectAgain repeat an attempt that stopped midway.
    if (*handle == SQL_NULL_HDBC) {
        return 1;
    }
    const char *const METHOD_NAME = WriterHistoryOdbcPlugin_CLEANUP_CONNECTION_NAME;
    int result = 1;
    // ODBC refuses to free a connection that is still open, so the disconnect has to come before
    // SQLFreeConnect.
    SQLRETURN odbcResult = connection->driver.SQLDisconnect(*handle);
    if (!SQL_SUCCEEDED(odbcResult)) {
        // A connection known to be gone (said when it went) is not open to be closed: the driver's
        // "connection not open" tells nothing new, and its handle is freed all the same.
        WriterHistoryOdbcPlugin_handleOdbcError(nullptr, odbcResult, SQL_HANDLE_DBC, *handle, connection, 0,
                                                !silent && !connection->lost, METHOD_NAME, disconnectText);
        // On a lost connection a failed disconnect leaves result at 1, and only the free can still
        // turn it to 0. On one not known to be lost it gives 0, even if the handle is then freed.
        result = connection->lost ? result : 0;
    }
    odbcResult = connection->driver.SQLFreeConnect(*handle);
    // The handle is cleared only when the driver has really freed it. connectAgain depends on
    // this: a handle that is not null after the release tells it that the driver still holds the
    // old connection.
    if (!SQL_SUCCEEDED(odbcResult)) {
        WriterHistoryOdbcPlugin_handleOdbcError(nullptr, odbcResult, SQL_HANDLE_DBC, *handle, connection, 0,
                                                !silent, METHOD_NAME, freeText);
        result = 0;
    } else {
        *handle = SQL_NULL_HDBC;
    }
    return result;
}

}  // namespace

// The comparison is exact, case included: "SQLite" gives the SQLite kind, while "sqlite" falls
// through to the last line and gives the other kind.
int32_t WriterHistoryOdbcPlugin_kindOfProduct(const char *productName) {
    if (strcmp(productName, "TimesTen") == 0) {
        return WriterHistoryOdbc_KIND_TIMESTEN;
    }
    // A MariaDB server speaks MySQL's dialect; its driver names the product after itself.
    if (strcmp(productName, "MySQL") == 0 || strcmp(productName, "MariaDB") == 0) {
        return WriterHistoryOdbc_KIND_MYSQL;
    }
    if (strcmp(productName, "SQLite") == 0) {
        return WriterHistoryOdbc_KIND_SQLITE;
    }
    return WriterHistoryOdbc_KIND_OTHER;
}

// Orders connections by DSN and, for equal DSNs, by scope. The result is always -1, 0 or 1.
int32_t WriterHistoryOdbcPlugin_compareDatabaseConnection(const void *left, const void *right) {
    const auto *a = static_cast<const WriterHistoryOdbcDatabaseConnection *>(left);
    const auto *b = static_cast<const WriterHistoryOdbcDatabaseConnection *>(right);
    const int byDsn = strcmp(a->dsn, b->dsn);  // strcmp compares as unsigned characters
    if (byDsn != 0) {
        return byDsn > 0 ? 1 : -1;
    }
    // Two comparisons take the place of a subtraction, which could wrap. For scopes 0 and
    // 3000000000 this gives 0 - 1 = -1, while a 32-bit unsigned difference would be 1294967296 and
    // look as if the left one were greater.
    return (a->scope > b->scope) - (a->scope < b->scope);
}

// Builds the connection step by step inside one zeroed pool buffer. Until the driver is loaded, a
// failure goes through refuse; after that, through the cleanup, which also unloads the driver and
// frees handles. The caller's pointer is set only at the very end, so on 0 it stays null and there
// is nothing for the caller to release.
int WriterHistoryOdbcPlugin_createDatabaseConnection(const WriterHistoryAttributeSeq *attributes,
                                                     WriterHistoryOdbcDatabaseConnection **connectionOut,
                                                     WriterHistoryOdbcPlugin *plugin, int32_t shared,
                                                     uint32_t scope) {
    const char *const METHOD_NAME = WriterHistoryOdbcPlugin_CREATE_CONNECTION_NAME;
    *connectionOut = nullptr;
    auto *connection = static_cast<WriterHistoryOdbcDatabaseConnection *>(
        REDAFastBufferPool_getBuffer(plugin->connectionPool));
    if (connection == nullptr) {
        WriterHistoryOdbc_logText(METHOD_NAME, "get buffer for database connection");
        return 0;
    }
    // Zeroing is what makes the later failure paths work: null handles, a null turn and a cleared
    // lost flag tell releaseOne and the cleanup what has not been made yet.
    memset(connection, 0, sizeof(*connection));
    connection->shared = shared;
    connection->scope = scope;
    // Failures before any handle exists give the buffer back at once: nothing else holds it.
    const auto refuse = [&](const char *text) {
        WriterHistoryOdbc_logText(METHOD_NAME, text);
        // The buffer goes back to a pool that hands it out again, so the password is wiped first.
        // Unlike a plain memset, explicit_bzero is not removed by the compiler as a useless write.
        explicit_bzero(connection->password, sizeof(connection->password));
        REDAFastBufferPool_returnBuffer(plugin->connectionPool, connection);
        return 0;
    };
    if (!WriterHistoryOdbcPlugin_copyAttribute(connection->dsn, attributes, "dsn",
                                               WriterHistoryOdbc_DSN_MAX_LENGTH, "")) {
        return refuse("DSN too long");
    }
    if (!WriterHistoryOdbcPlugin_copyAttribute(connection->username, attributes, "username",
                                               WriterHistoryOdbc_USERNAME_MAX_LENGTH, "")) {
        return refuse("UID too long");
    }
    if (!WriterHistoryOdbcPlugin_copyAttribute(connection->password, attributes, "password",
                                               WriterHistoryOdbc_PASSWORD_MAX_LENGTH, "")) {
        return refuse("authorization string too long");
    }
    // The library name is copied and checked even when driver_ptr is given, so a name that is too
    // long refuses the creation in either case.
    if (!WriterHistoryOdbcPlugin_copyAttribute(connection->driverLibrary, attributes, "driver",
                                               WriterHistoryOdbc_LIBRARY_MAX_LENGTH,
                                               DLDRIVEROdbc_DEFAULT_LIBRARY)) {
        return refuse("odbc library name too long");
    }
    // An address given in driver_ptr takes the place of loading a library: it points to a binding
    // that the provider has already filled.
    const char *driverAddress = WriterHistoryAttributeSeq_getValueByName(attributes, "driver_ptr");
    if (driverAddress != nullptr) {
        void *address = nullptr;
        // Text that is no address and the null address are both refused. The binding is copied
        // below, so the provider's structure is read only during this call, but its library must
        // stay loaded for as long as this connection is used.
        if (sscanf(driverAddress, "%p", &address) != 1 || address == nullptr) {
            return refuse("load ODBC driver");
        }
        // A copied binding is the provider's: its library word is cleared so that releasing this
        // connection leaves the provider's library loaded.
        connection->driver = *static_cast<const DLDRIVEROdbc *>(address);
        connection->driver.library = nullptr;
    } else if (!DLDRIVEROdbc_load(&connection->driver, connection->driverLibrary)) {
        return refuse("load ODBC driver");
    }
    // Only a shared connection gets a turn. For an unshared one it stays null, and takeTurn and
    // giveTurn then do nothing.
    if (shared) {
        connection->turn = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr);
        if (connection->turn == nullptr) {
            WriterHistoryOdbc_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                  "shared connection mutex");
            // The driver is loaded by now, so giving back the buffer alone would leave its library
            // open. The cleanup runs silently because the cause has just been logged.
            WriterHistoryOdbcPlugin_cleanupDatabaseConnection(1, plugin, connection, 0);
            return 0;
        }
    }
    const int connected = WriterHistoryOdbcPlugin_connect(connection);
    if (!connected) {
        WriterHistoryOdbcPlugin_cleanupDatabaseConnection(1, plugin, connection, 0);
        return 0;
    }
    // The version is read over a live connection, so this can only follow a successful connect.
    // All three connections are open by then, hence the full cleanup on failure.
    if (!DLDRIVEROdbcHelper_getDatabaseVersion(&connection->version, &connection->driver,
                                               connection->autocommitConnection)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "DLDRIVEROdbcHelper_getDatabaseVersion");
        WriterHistoryOdbcPlugin_cleanupDatabaseConnection(1, plugin, connection, 0);
        return 0;
    }
    *connectionOut = connection;
    return 1;
}

// Takes the record apart in the reverse order of its making: connections, environment, driver
// library, turn, buffer. A failed step turns the result to 0. Once the buffer is back in the pool
// the caller must not touch the connection again. mutexHeld tells that the caller already holds
// the plugin mutex, so it is not taken here.
int WriterHistoryOdbcPlugin_cleanupDatabaseConnection(int silent, WriterHistoryOdbcPlugin *plugin,
                                                      WriterHistoryOdbcDatabaseConnection *connection,
                                                      int mutexHeld) {
    const char *const METHOD_NAME = WriterHistoryOdbcPlugin_CLEANUP_CONNECTION_NAME;
    explicit_bzero(connection->password, sizeof(connection->password));
    int result = 1;
    // The &= keeps an earlier 0 and still makes each call. Joining the three calls with && would
    // skip the later connections after the first failure and leave them open.
    result &= WriterHistoryOdbcPlugin_releaseOne(connection, &connection->manualCommitConnection, silent,
                                                 "disconnect (manual commit connection)",
                                                 "free manual connection handle");
    result &= WriterHistoryOdbcPlugin_releaseOne(connection, &connection->autocommitConnection, silent,
                                                 "disconnect (autocommit connection)",
                                                 "free autocommit connection handle");
    result &= WriterHistoryOdbcPlugin_releaseOne(connection, &connection->iterationConnection, silent,
                                                 "disconnect (autocommit iteration connection)",
                                                 "free autocommit iteration connection handle");
    // The environment may be freed only when its connections are gone, so this follows the three
    // releases.
    if (connection->environment != SQL_NULL_HENV) {
        const SQLRETURN odbcResult = connection->driver.SQLFreeEnv(connection->environment);
        if (!SQL_SUCCEEDED(odbcResult)) {
            WriterHistoryOdbcPlugin_handleOdbcError(nullptr, odbcResult, SQL_HANDLE_ENV,
                                                    connection->environment, connection, 0, !silent,
                                                    METHOD_NAME, "free environment handle");
            result = 0;
        }
        // Cleared whether or not the free succeeded, unlike a connection handle, which is kept
        // when the driver does not free it.
        connection->environment = SQL_NULL_HENV;
    }
    // Unloading has to follow the last ODBC call, since the function pointers in the driver
    // structure lead into the library. A binding copied from driver_ptr arrives here with a null
    // library.
    if (!DLDRIVEROdbc_unload(&connection->driver)) {
        if (!silent) {
            WriterHistoryOdbc_logText(METHOD_NAME, "unload ODBC driver");
        }
        result = 0;
    }
    QAVOsapiSemaphore_delete(connection->turn);
    connection->turn = nullptr;
    // The mutex guards the pool and is taken only now, after the disconnects, so a slow database
    // does not hold up other users of the plugin.
    if (!mutexHeld && plugin->mutex != nullptr &&
        QAVOsapiSemaphore_take(plugin->mutex, &plugin->mutexTimeout) != QAVOsapiSemaphore_STATUS_OK) {
        WriterHistoryOdbc_logText(METHOD_NAME, "take plugin mutex");
        return 0;
    }
    REDAFastBufferPool_returnBuffer(plugin->connectionPool, connection);
    // The same condition as for the take, so the mutex is given back only if it was taken here and
    // a caller that holds it keeps it.
    if (!mutexHeld && plugin->mutex != nullptr &&
        QAVOsapiSemaphore_give(plugin->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        WriterHistoryOdbc_logText(METHOD_NAME, "take plugin mutex");
        return 0;
    }
    return result;
}

namespace {

// The three connections made again after the database went away; 0 when one of them could not be.
int WriterHistoryOdbcPlugin_connectAgain(WriterHistoryOdbcDatabaseConnection *connection) {
    // Disconnecting frees the statements made on the old connections: from here on no history
    // may touch those it holds.
    ++connection->generation;
    // The generation goes up with each attempt, even a failed one: from 3, a failure and then a
    // success lead to 5. Histories only test it for equality, so skipped numbers do not matter.
    SQLHDBC *handles[] = {&connection->manualCommitConnection, &connection->autocommitConnection,
                          &connection->iterationConnection};
    for (SQLHDBC *handle : handles) {
        // The return value is ignored on purpose: a failed disconnect is expected on a dead
        // connection. What counts is whether the handle became null.
        WriterHistoryOdbcPlugin_releaseOne(connection, handle, 1, "disconnect", "free connection handle");
        if (*handle != SQL_NULL_HDBC) {
            return 0;  // the driver keeps it: try again at the next operation
        }
    }
    // The texts only fill the structure, as connectOne logs nothing when called with log 0.
    const WriterHistoryOdbcConnectStep steps[] = {
        {&connection->manualCommitConnection, SQL_AUTOCOMMIT_OFF, "allocate connection handle", "connect",
         "turn autocommit off"},
        {&connection->autocommitConnection, SQL_AUTOCOMMIT_ON, "allocate connection handle", "connect",
         "turn autocommit on"},
        {&connection->iterationConnection, SQL_AUTOCOMMIT_ON, "allocate connection handle", "connect",
         "turn autocommit on"}};
    // After a failure the connections made so far stay in the record and lost stays set, so the
    // next attempt releases them and starts over with all three.
    for (const WriterHistoryOdbcConnectStep &step : steps) {
        if (!WriterHistoryOdbcPlugin_connectOne(connection, step, 0)) {
            return 0;
        }
    }
    return 1;
}

// On a shared connection the caller holds the plugin mutex. Say two histories are at generation 3
// and the connection is lost: the first connects again, clears lost and moves to 4; the second
// finds lost cleared, forgets its old statements without freeing them, as 3 is not 4, and prepares
// new ones.
int WriterHistoryOdbcPlugin_reconnectHistory(WriterHistoryOdbcHistory *h) {
    WriterHistoryOdbcDatabaseConnection *connection = h->connection;
    // Dropped before connecting again, while the generations may still match: statements of the
    // current connection are then freed properly, before the disconnect takes them away.
    WriterHistoryOdbc_dropStatements(h);
    if (connection->lost) {
        if (!WriterHistoryOdbcPlugin_connectAgain(connection)) {
            return 0;
        }
        // Cleared only once all three connections stand. A failure above leaves it set, so the
        // next operation tries again.
        connection->lost = 0;
    }
    // Set before any statement is made, so that if a step below fails, the next dropStatements
    // sees the new handles as current and frees them.
    h->connectionGeneration = connection->generation;
    if (!SQL_SUCCEEDED(connection->driver.SQLAllocStmt(connection->autocommitConnection, &h->hStmt))) {
        h->hStmt = SQL_NULL_HSTMT;
        // A fresh connection that cannot give a statement is taken as gone again, so the next
        // attempt connects anew and does not just prepare statements.
        connection->lost = 1;
        return 0;
    }
    if (!WriterHistoryOdbcPlugin_createStatements(h)) {
        connection->lost = 1;
        return 0;
    }
    return 1;
}

}  // namespace

// Both tests are needed. After another history has connected a shared connection again, lost is 0
// but this history's statements belong to an older generation and are dead.
int WriterHistoryOdbc_statementsCurrent(const WriterHistoryOdbcHistory *h) {
    return !h->connection->lost && h->connectionGeneration == h->connection->generation;
}

void WriterHistoryOdbc_dropStatements(WriterHistoryOdbcHistory *h) {
    const DLDRIVEROdbc &odbc = h->connection->driver;
    // Statements of an older generation went away with their connection. Their handles may only be
    // forgotten: passing one to SQLFreeStmt would use a handle that the driver has already freed.
    const int current = h->connectionGeneration == h->connection->generation;
    for (SQLHSTMT &statement : h->statements) {
        if (statement != SQL_NULL_HSTMT && current) {
            odbc.SQLFreeStmt(statement, SQL_DROP);
        }
        statement = SQL_NULL_HSTMT;
    }
    if (h->hStmt != SQL_NULL_HSTMT && current) {
        odbc.SQLFreeStmt(h->hStmt, SQL_DROP);
    }
    h->hStmt = SQL_NULL_HSTMT;
    // These fields describe statements that have just gone. Left as they were, an iteration would
    // still seem open although its handle is null.
    h->variableParameterCount = 0;
    h->sampleIterationOpen = 0;
    h->instanceIterationOpen = 0;
}

int WriterHistoryOdbcPlugin_reconnect(WriterHistoryOdbcHistory *h) {
    WriterHistoryOdbcPlugin *plugin = h->plugin;
    // The histories of a shared connection may run in other writers' threads: one of them at a
    // time connects it again, and the others then only prepare their statements again.
    const int locked = h->connection->shared && plugin->mutex != nullptr;
    if (locked &&
        QAVOsapiSemaphore_take(plugin->mutex, &plugin->mutexTimeout) != QAVOsapiSemaphore_STATUS_OK) {
        return 0;
    }
    const int result = WriterHistoryOdbcPlugin_reconnectHistory(h);
    if (locked) {
        // Given back whatever the result, so a failed attempt does not block the other histories.
        QAVOsapiSemaphore_give(plugin->mutex);
    }
    return result;
}

// Returns 1 at once for a null connection and for an unshared one, so callers need not tell the
// cases apart. After 0 the connection must not be used, nor the turn given back.
int WriterHistoryOdbc_takeTurn(WriterHistoryOdbcDatabaseConnection *connection, const char *methodName) {
    // No time limit: a history waits for another's operation however long the database takes with
    // it, as it would for its own.
    if (connection == nullptr || connection->turn == nullptr ||
        QAVOsapiSemaphore_take(connection->turn, nullptr) == QAVOsapiSemaphore_STATUS_OK) {
        return 1;
    }
    WriterHistoryOdbc_logText(methodName, "take shared connection mutex");
    return 0;
}

// Tests for null just as takeTurn does, so a take and a give also pair up on an unshared
// connection. It may only follow a take that returned 1.
void WriterHistoryOdbc_giveTurn(WriterHistoryOdbcDatabaseConnection *connection) {
    if (connection != nullptr && connection->turn != nullptr) {
        QAVOsapiSemaphore_give(connection->turn);
    }
}
