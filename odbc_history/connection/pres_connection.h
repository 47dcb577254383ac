#pragma once
// The durable reader state's database connections, shared per data source name.
//
// A group holds at most one open connection per DSN (compared octet by octet, so names that
// differ in letter case are different sources); the first reader that names a DSN opens it
// with its user name, password and driver, and every later one gets the same record whatever
// it passes. Connections stay open until the group is deleted. The group has no lock: the
// publish-subscribe service serialises its creation, assertion and deletion.
//
// The user name and password go to the driver as given and are never logged: diagnostics name
// the data source only.

#include <cstdint>

#include "odbc_history/driver/odbc_driver.h"
#include "platform/reda/skiplist.h"

struct REDAFastBufferPool;

// Submodule bit of QAVLog_g_maskPres for the durable state's connections.
constexpr uint32_t PRES_SUBMODULE_MASK_ODBC_CONNECTION = 0x800;

constexpr int32_t PRESOdbcDatabaseConnection_DSN_MAX_LENGTH = 512;
constexpr int32_t PRESOdbcDatabaseConnection_USERNAME_MAX_LENGTH = 100;
constexpr int32_t PRESOdbcDatabaseConnection_PASSWORD_MAX_LENGTH = 100;

// What the database's product name (SQLGetInfo 17) says, compared ignoring case.
constexpr int32_t PRESOdbcDatabaseConnection_KIND_MYSQL = 0;
constexpr int32_t PRESOdbcDatabaseConnection_KIND_TIMESTEN = 1;
constexpr int32_t PRESOdbcDatabaseConnection_KIND_OTHER = 2;

// One pool buffer, zero when taken: fresh → driver loaded → environment → connection → connected.
struct PRESOdbcDatabaseConnection {
    char dsn[PRESOdbcDatabaseConnection_DSN_MAX_LENGTH + 1];  // also the group's key
    char userNameText[PRESOdbcDatabaseConnection_USERNAME_MAX_LENGTH + 1];
    char *userName;  // userNameText, or NULL when none was given
    char passwordText[PRESOdbcDatabaseConnection_PASSWORD_MAX_LENGTH + 1];
    char *password;        // passwordText, or NULL when none was given
    int32_t databaseKind;  // PRESOdbcDatabaseConnection_KIND_*
    SQLHENV environment;
    int32_t connected;
    SQLHDBC connection;
    int32_t driverLoaded;  // driver must be released at close
    DLDRIVEROdbc driver;
};

struct PRESOdbcDatabaseConnectionGroup {
    int32_t allocatorCreated;
    REDASkiplistDescription nodeAllocator;
    int32_t listInitialized;
    REDASkiplist connectionList;  // PRESOdbcDatabaseConnection by dsn
    REDAFastBufferPool *connectionPool;
};

// A new empty group, or NULL.
PRESOdbcDatabaseConnectionGroup *PRESOdbcDatabaseConnectionGroup_new(void);
// Closes every connection (a failed close is logged and the others still close) and frees the
// group; NULL is ignored.
void PRESOdbcDatabaseConnectionGroup_delete(PRESOdbcDatabaseConnectionGroup *group);
// The group's connection for dsn, opened first when the group has none; NULL on failure.
// userName, password, driverBinding (a filled DLDRIVEROdbc to copy) and driver (the library)
// may be NULL; a NULL driver means DLDRIVEROdbc_DEFAULT_LIBRARY.
PRESOdbcDatabaseConnection *PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
    PRESOdbcDatabaseConnectionGroup *group, const char *dsn, const char *userName, const char *password,
    void *driverBinding, const char *driver);

// Opens a fresh record; 1, or 0 with the record closed again.
int PRESOdbcDatabaseConnection_open(const char *driverLibrary, const char *dsn,
                                    PRESOdbcDatabaseConnection *connection, const char *userName,
                                    const char *password, const DLDRIVEROdbc *driverBinding);
// Releases what the record holds; 1, or 0 when an ODBC call failed (the record keeps what was
// not released yet). NULL returns 1.
int PRESOdbcDatabaseConnection_close(PRESOdbcDatabaseConnection *connection);
// The kind a product name gives.
int32_t PRESOdbcDatabaseConnection_kindOfProduct(const char *productName);
