#pragma once
// The durable reader state's database connections, as the publish-subscribe service reaches them.
//
// They live in odbc_history, above this layer, which installs its table before main when a
// program links it; the layers below never name it, so they link in any order and a program
// built without ODBC links as well. Without a table, reader groups hold no connection group and a
// reader that names a data source logs that durable reader state is unavailable and runs without
// it.

struct PRESOdbcDatabaseConnection;
struct PRESOdbcDatabaseConnectionGroup;

struct PRESOdbcDatabaseConnectionGroupClass {
    // An empty pool of database connections; NULL on failure.
    PRESOdbcDatabaseConnectionGroup *(*create)(void);
    // Closes every pooled connection and frees the group.
    void (*destroy)(PRESOdbcDatabaseConnectionGroup *group);
    // The pooled connection to a data source, opened on first use; NULL when it cannot be opened.
    // userName, password and driver may be NULL. A driver is named, never handed over as an
    // address: driverBinding is always NULL from this service.
    PRESOdbcDatabaseConnection *(*assertDatabaseConnection)(PRESOdbcDatabaseConnectionGroup *group,
                                                            const char *dsn, const char *userName,
                                                            const char *password, void *driverBinding,
                                                            const char *driver);
};

// Installs the table the service uses from now on (NULL: none) and returns the one it replaces.
// A group is destroyed through the table it was made with: replace the table only while no
// reader group exists (before main, or around a test).
const PRESOdbcDatabaseConnectionGroupClass *PRESPsService_setDurableStateClass(
    const PRESOdbcDatabaseConnectionGroupClass *durableStateClass);
// The installed table, or NULL.
const PRESOdbcDatabaseConnectionGroupClass *PRESPsService_getDurableStateClass(void);
