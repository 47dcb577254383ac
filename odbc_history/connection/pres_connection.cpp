// Opening walks a fresh record forward (driver, environment, connection, connected) and closing
// walks it back, each step only when its handle or flag is set; so a failed open is undone by
// the same close, and a failed close can be retried from where it stopped.
//
// A binding copied from a caller is never released by the record: the caller filled it and
// keeps the library loaded for as long as it uses it, which may be longer than the record lives.

#include "odbc_history/connection/pres_connection.h"
#include "odbc_history/connection/reader_state.h"

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/library.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/string.h"

namespace {

const QAVLogMessageTemplate PRES_LOG_ODBC_TEXT_s = {0x020d8000, "%s\n"};
const QAVLogMessageTemplate PRES_LOG_ODBC_ERROR_s = {0x020d8001, "ODBC error: %s\n"};
const QAVLogMessageTemplate PRES_LOG_NO_SPACE_STRUCTURE_d = {
    0x020d8002, "no space on heap for structure of size %d bytes\n"};

#define PRESOdbcDatabaseConnection_logError(...) \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_ODBC_CONNECTION, QAVLog_LEVEL_ERROR, __VA_ARGS__)

// Shared by the open function and its failure helper, so a message logged in the helper still
// names the open.
constexpr const char *PRESOdbcDatabaseConnection_OPEN_NAME = "PRESOdbcDatabaseConnection_open";
constexpr const char *PRESOdbcDatabaseConnection_CLOSE_NAME = "PRESOdbcDatabaseConnection_close";

// Orders records by DSN alone, which makes the DSN the identity of a connection in the group's
// list: user name and password play no part. The result is reduced to -1, 0 or 1; for "a" against
// "b" strcmp is negative, giving 0 - 1 = -1.
int32_t PRESOdbcDatabaseConnection_compareDsn(const void *left, const void *right) {
    const int result = strcmp(static_cast<const PRESOdbcDatabaseConnection *>(left)->dsn,
                              static_cast<const PRESOdbcDatabaseConnection *>(right)->dsn);
    return (result > 0) - (result < 0);
}

// Reads the first diagnostic of the environment or connection and logs its message.
void PRESOdbcDatabaseConnection_logOdbcError(const PRESOdbcDatabaseConnection *connection,
                                             const char *methodName, SQLHDBC handle) {
    // Five characters of SQLSTATE and the NUL.
    SQLCHAR state[6] = {0};
    SQLINTEGER nativeError = 0;
    SQLCHAR message[1024] = {0};
    SQLSMALLINT length = 0;
    // A binding may lack SQLError; the zeroed message is then logged as an empty text instead of
    // calling through a null pointer.
    if (connection->driver.SQLError != nullptr) {
        connection->driver.SQLError(connection->environment, handle, SQL_NULL_HSTMT, state, &nativeError,
                                    message, sizeof(message), &length);
    }
    message[sizeof(message) - 1] = '\0';
    PRESOdbcDatabaseConnection_logError(methodName, &PRES_LOG_ODBC_ERROR_s,
                                        reinterpret_cast<char *>(message));
}

// Copies text (NULL: none) into storage of capacity characters plus the NUL; 0 when too long.
int PRESOdbcDatabaseConnection_copyText(char *storage, char **pointer, const char *text, int32_t capacity) {
    // A null text counts as success and leaves a null pointer behind, which is how the open later
    // tells an absent user name or password from an empty one.
    if (text == nullptr) {
        if (pointer != nullptr) {
            *pointer = nullptr;
        }
        return 1;
    }
    // The capacity leaves out the NUL: with a capacity of 8, a text of 8 characters passes and
    // fills 9 octets, and one of 9 is refused before anything is written.
    if (strlen(text) > static_cast<size_t>(capacity)) {
        return 0;
    }
    strcpy(storage, text);
    if (pointer != nullptr) {
        *pointer = storage;
    }
    return 1;
}

// Returns 0 in every case, so a caller can return its result directly. The text is null when the
// caller has already logged the ODBC diagnostic. Closing works from whatever the record holds so
// far, so this serves a failure at any step of the open.
int PRESOdbcDatabaseConnection_failOpen(PRESOdbcDatabaseConnection *connection, const char *text) {
    if (text != nullptr) {
        PRESOdbcDatabaseConnection_logError(PRESOdbcDatabaseConnection_OPEN_NAME, &PRES_LOG_ODBC_TEXT_s,
                                            text);
    }
    PRESOdbcDatabaseConnection_close(connection);
    return 0;
}

// The driver of the record: a copy of the caller's binding (its library word cleared, so that
// closing the record leaves the caller's library loaded), or a load of the library.
int PRESOdbcDatabaseConnection_bindDriver(PRESOdbcDatabaseConnection *connection, const char *driverLibrary,
                                          const DLDRIVEROdbc *driverBinding) {
    // A caller's binding takes precedence; the library name is then not used at all.
    if (driverBinding == nullptr) {
        return DLDRIVEROdbc_load(&connection->driver, driverLibrary);
    }
    connection->driver = *driverBinding;
    connection->driver.library = nullptr;
    return 1;
}

}  // namespace

// Maps the name reported by the server's driver to the kind stored in the record. A name that
// matches none of these gives KIND_OTHER and does not fail the open.
int32_t PRESOdbcDatabaseConnection_kindOfProduct(const char *productName) {
    // A MariaDB server speaks MySQL's dialect; its driver names the product after itself.
    if (REDAString_compareNoCase(productName, "MySQL") == 0 ||
        REDAString_compareNoCase(productName, "MariaDB") == 0) {
        return PRESOdbcDatabaseConnection_KIND_MYSQL;
    }
    if (REDAString_compareNoCase(productName, "TimesTen") == 0) {
        return PRESOdbcDatabaseConnection_KIND_TIMESTEN;
    }
    return PRESOdbcDatabaseConnection_KIND_OTHER;
}

// Expects a record whose handles and flags are zero, as the pool of the group is asked to supply.
// Returns 1 with the connection made and its databaseKind known, or 0 after passing the record to
// PRESOdbcDatabaseConnection_close. The texts are checked and copied before the driver is touched,
// so an overlong one costs no library load.
int PRESOdbcDatabaseConnection_open(const char *driverLibrary, const char *dsn,
                                    PRESOdbcDatabaseConnection *connection, const char *userName,
                                    const char *password, const DLDRIVEROdbc *driverBinding) {
    const char *const METHOD_NAME = PRESOdbcDatabaseConnection_OPEN_NAME;
    if (connection->environment != nullptr || connection->connection != nullptr || connection->connected ||
        connection->driverLoaded) {
        PRESOdbcDatabaseConnection_logError(METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
    }
    // A null DSN is refused here with the same message as a long one, whereas a null user name or
    // password is accepted below.
    if (dsn == nullptr || !PRESOdbcDatabaseConnection_copyText(connection->dsn, nullptr, dsn,
                                                               PRESOdbcDatabaseConnection_DSN_MAX_LENGTH)) {
        return PRESOdbcDatabaseConnection_failOpen(connection, "DSN too long");
    }
    // The userName pointer refers to storage inside the record, so the caller's string need not
    // outlive the call. For the same reason a record must not be copied by plain assignment: the
    // copy's pointers would still lead into the first record.
    if (!PRESOdbcDatabaseConnection_copyText(connection->userNameText, &connection->userName, userName,
                                             PRESOdbcDatabaseConnection_USERNAME_MAX_LENGTH)) {
        return PRESOdbcDatabaseConnection_failOpen(connection, "username too long");
    }
    if (!PRESOdbcDatabaseConnection_copyText(connection->passwordText, &connection->password, password,
                                             PRESOdbcDatabaseConnection_PASSWORD_MAX_LENGTH)) {
        return PRESOdbcDatabaseConnection_failOpen(connection, "password too long");
    }
    if (!PRESOdbcDatabaseConnection_bindDriver(connection, driverLibrary, driverBinding)) {
        return PRESOdbcDatabaseConnection_failOpen(connection, "error loading ODBC driver");
    }
    // Set once the function table is filled, for a copied binding as well as a loaded library; it
    // is what makes the close clear the table.
    connection->driverLoaded = 1;
    // A reference into the record, not a copy: after a failed open has closed the record the table
    // may be zeroed, so nothing may be called through it past that point.
    const DLDRIVEROdbc &odbc = connection->driver;
    // Without an environment nothing further can work, and a connection asked for on a null one
    // is the driver manager's to refuse (or not): the open ends here.
    if (!SQL_SUCCEEDED(odbc.SQLAllocEnv(&connection->environment))) {
        // The close decides by null tests what to free, so whatever a failed allocation left in
        // the handle must not remain. No diagnostic is read, as there is no environment to ask.
        connection->environment = nullptr;
        return PRESOdbcDatabaseConnection_failOpen(connection, "error creating ODBC env");
    }
    if (!SQL_SUCCEEDED(odbc.SQLAllocConnect(connection->environment, &connection->connection))) {
        connection->connection = nullptr;
        // With no connection handle to ask, the null one makes SQLError read the environment's
        // diagnostic.
        PRESOdbcDatabaseConnection_logOdbcError(connection, METHOD_NAME, SQL_NULL_HDBC);
        return PRESOdbcDatabaseConnection_failOpen(connection, nullptr);
    }
    const auto text = [](char *value) { return reinterpret_cast<SQLCHAR *>(value); };
    // An absent user name or password goes to the driver as a null pointer with length 0; a given
    // one is passed as NUL-terminated.
    const SQLRETURN connected =
        odbc.SQLConnect(connection->connection, text(connection->dsn), SQL_NTS, text(connection->userName),
                        connection->userName != nullptr ? SQL_NTS : 0, text(connection->password),
                        connection->password != nullptr ? SQL_NTS : 0);
    // SQL_SUCCEEDED also accepts SQL_SUCCESS_WITH_INFO, so a driver that connects with a warning
    // does not fail the open.
    if (!SQL_SUCCEEDED(connected)) {
        // The diagnostic has to be read before the failure helper closes the record, since it
        // belongs to the connection handle that the close frees.
        PRESOdbcDatabaseConnection_logOdbcError(connection, METHOD_NAME, connection->connection);
        return PRESOdbcDatabaseConnection_failOpen(connection, nullptr);
    }
    // Set before the product query, so that a failure there disconnects before the handle is
    // freed.
    connection->connected = 1;
    char productName[256] = {0};
    SQLSMALLINT length = 0;
    // A connection whose product cannot be learned is given up, since databaseKind could not be
    // set from it.
    if (!SQL_SUCCEEDED(odbc.SQLGetInfo(connection->connection, SQL_DBMS_NAME, productName,
                                       sizeof(productName), &length))) {
        PRESOdbcDatabaseConnection_logOdbcError(connection, METHOD_NAME, connection->connection);
        return PRESOdbcDatabaseConnection_failOpen(connection, nullptr);
    }
    productName[sizeof(productName) - 1] = '\0';
    connection->databaseKind = PRESOdbcDatabaseConnection_kindOfProduct(productName);
    return 1;
}

// Undoes the open in reverse and stops at the first step that fails, returning 0 with the
// remaining handles and the driver still in place. The driver has to go last because the other
// steps are called through its table. A null record, or one already closed, returns 1.
int PRESOdbcDatabaseConnection_close(PRESOdbcDatabaseConnection *connection) {
    const char *const METHOD_NAME = PRESOdbcDatabaseConnection_CLOSE_NAME;
    if (connection == nullptr) {
        return 1;
    }
    const DLDRIVEROdbc &odbc = connection->driver;
    // ODBC refuses to free a connection handle that is still connected, so the disconnect comes
    // first.
    if (connection->connected) {
        if (!SQL_SUCCEEDED(odbc.SQLDisconnect(connection->connection))) {
            PRESOdbcDatabaseConnection_logOdbcError(connection, METHOD_NAME, connection->connection);
            return 0;
        }
        // Cleared as soon as the step succeeds: if freeing the handle fails next, a second close
        // does not disconnect again.
        connection->connected = 0;
    }
    if (connection->connection != nullptr) {
        if (!SQL_SUCCEEDED(odbc.SQLFreeConnect(connection->connection))) {
            PRESOdbcDatabaseConnection_logOdbcError(connection, METHOD_NAME, connection->connection);
            return 0;
        }
        connection->connection = nullptr;
    }
    if (connection->environment != nullptr) {
        if (!SQL_SUCCEEDED(odbc.SQLFreeEnv(connection->environment))) {
            PRESOdbcDatabaseConnection_logOdbcError(connection, METHOD_NAME, SQL_NULL_HDBC);
            return 0;
        }
        connection->environment = nullptr;
    }
    if (connection->driverLoaded) {
        DLDRIVEROdbc_unload(&connection->driver);
        // Drops the pointers into a library that may now be unloaded; a later attempt to log a
        // diagnostic then finds SQLError null and skips the call.
        memset(&connection->driver, 0, sizeof(connection->driver));
        connection->driverLoaded = 0;
    }
    return 1;
}

// Creates the node allocator, the list that uses it, and the pool of records, in that order. Each
// failure after the allocation goes through the group's own delete, which reads the flags set
// along the way to see what exists. Returns null on failure.
PRESOdbcDatabaseConnectionGroup *PRESOdbcDatabaseConnectionGroup_new(void) {
    const char *const METHOD_NAME = "PRESOdbcDatabaseConnectionGroup_new";
    PRESOdbcDatabaseConnectionGroup *group = nullptr;
    QAVOsapiHeap_allocateStructure(&group, PRESOdbcDatabaseConnectionGroup);
    if (group == nullptr) {
        PRESOdbcDatabaseConnection_logError(METHOD_NAME, &PRES_LOG_NO_SPACE_STRUCTURE_d,
                                            static_cast<int>(sizeof(PRESOdbcDatabaseConnectionGroup)));
        return nullptr;
    }
    // The delete function reads the flags even when the first creation below fails, so they must
    // be zero from the start.
    memset(group, 0, sizeof(*group));
    if (!REDASkiplist_newDefaultAllocator(&group->nodeAllocator, 31, 2)) {
        PRESOdbcDatabaseConnection_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "odbc connection list");
        PRESOdbcDatabaseConnectionGroup_delete(group);
        return nullptr;
    }
    group->allocatorCreated = 1;
    if (!REDASkiplist_init(&group->connectionList, &group->nodeAllocator,
                           PRESOdbcDatabaseConnection_compareDsn, nullptr, 0, 0)) {
        PRESOdbcDatabaseConnection_logError(METHOD_NAME, &QAVLOG_INITIALIZATION_FAILURE_s,
                                            "odbc connection list");
        PRESOdbcDatabaseConnectionGroup_delete(group);
        return nullptr;
    }
    group->listInitialized = 1;
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    // The open requires null handles and cleared flags in a record taken from this pool.
    property.zeroBufferContent = 1;
    group->connectionPool = REDAFastBufferPool_new(static_cast<int32_t>(sizeof(PRESOdbcDatabaseConnection)),
                                                   alignof(PRESOdbcDatabaseConnection), &property);
    // Checked before the list storage is switched below, so a group that could not be made leaves
    // that setting as it was.
    if (group->connectionPool == nullptr) {
        PRESOdbcDatabaseConnection_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "connection pool");
        PRESOdbcDatabaseConnectionGroup_delete(group);
        return nullptr;
    }
    // The connections this group opens are real: lists on them keep their rows in tables.
    PRESReaderQueueVirtualWriterList_setStorage(PRESOdbcReaderState_storage());
    return group;
}

// Accepts null and a group that was only partly created. The order matters: connections are closed
// and returned while the list still leads to them, then the list goes before the allocator of its
// nodes, and the pool goes after its buffers are back.
void PRESOdbcDatabaseConnectionGroup_delete(PRESOdbcDatabaseConnectionGroup *group) {
    if (group == nullptr) {
        return;
    }
    if (group->listInitialized) {
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&group->connectionList); node != nullptr;
             node = REDASkiplistNode_getNext(node)) {
            auto *connection = static_cast<PRESOdbcDatabaseConnection *>(node->userData);
            // A connection that fails to close is logged and the walk goes on, so the ones after
            // it are still closed.
            if (!PRESOdbcDatabaseConnection_close(connection)) {
                PRESOdbcDatabaseConnection_logError("PRESOdbcDatabaseConnectionGroup_delete",
                                                    &PRES_LOG_ODBC_TEXT_s,
                                                    "error closing database connection");
            }
            REDAFastBufferPool_returnBuffer(group->connectionPool, connection);
        }
        REDASkiplist_finalize(&group->connectionList);
        group->listInitialized = 0;
    }
    if (group->allocatorCreated) {
        REDASkiplist_deleteDefaultAllocator(&group->nodeAllocator);
    }
    REDAFastBufferPool_delete(group->connectionPool);
    QAVOsapiHeap_freeStructure(group);
}

// Finds the connection for the DSN or opens one and adds it. The group owns the result and closes
// it on its own deletion, so the caller must not close it. When the DSN is already listed, the
// user name, password, binding and driver of this call are not looked at. Returns null when the
// DSN is null or too long, or when a later step fails.
PRESOdbcDatabaseConnection *PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
    PRESOdbcDatabaseConnectionGroup *group, const char *dsn, const char *userName, const char *password,
    void *driverBinding, const char *driver) {
    const char *const METHOD_NAME = "PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection";
    // Matters only when no binding is given, as the open ignores the library name otherwise.
    const char *library = (driver != nullptr) ? driver : DLDRIVEROdbc_DEFAULT_LIBRARY;
    // The key is a record so that the list's comparator sees the same shape on both sides.
    PRESOdbcDatabaseConnection key;
    if (dsn == nullptr || strlen(dsn) > static_cast<size_t>(PRESOdbcDatabaseConnection_DSN_MAX_LENGTH)) {
        PRESOdbcDatabaseConnection_logError(METHOD_NAME, &PRES_LOG_ODBC_TEXT_s, "DSN too long");
        return nullptr;
    }
    // Only the DSN of the key is filled, which is enough because the comparator reads nothing
    // else. The length test above keeps the copy within the field.
    strcpy(key.dsn, dsn);
    REDASkiplistNode *found = REDASkiplist_findNodeEA(&group->connectionList, &key);
    if (found != nullptr) {
        return static_cast<PRESOdbcDatabaseConnection *>(found->userData);
    }
    auto *connection =
        static_cast<PRESOdbcDatabaseConnection *>(REDAFastBufferPool_getBuffer(group->connectionPool));
    if (connection == nullptr) {
        PRESOdbcDatabaseConnection_logError(METHOD_NAME, &QAVLOG_GET_FAILURE_s, "connection");
        return nullptr;
    }
    if (!PRESOdbcDatabaseConnection_open(library, dsn, connection, userName, password,
                                         static_cast<const DLDRIVEROdbc *>(driverBinding))) {
        PRESOdbcDatabaseConnection_logError(METHOD_NAME, &PRES_LOG_ODBC_TEXT_s,
                                            "error opening database connection");
        // The failed open has already run the close on this record, so just the buffer is left to
        // hand back.
        REDAFastBufferPool_returnBuffer(group->connectionPool, connection);
        return nullptr;
    }
    int existed = 0;
    // The list is ordered by the DSN inside the record, filled in by the open, so that text must
    // not change while the record is listed.
    if (REDASkiplist_assertNodeEA(&group->connectionList, &existed, connection, 0, 0) == nullptr) {
        PRESOdbcDatabaseConnection_logError(METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "odbc connection list");
        // Here the connection is live, unlike after a failed open, so it must be closed before its
        // buffer goes back to the pool.
        PRESOdbcDatabaseConnection_close(connection);
        REDAFastBufferPool_returnBuffer(group->connectionPool, connection);
        return nullptr;
    }
    return connection;
}
