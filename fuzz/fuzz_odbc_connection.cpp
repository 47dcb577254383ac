// The durable reader state's database connections, over data source names, user names and
// passwords the input chooses, through a fake ODBC driver whose every answer the input chooses
// too: each call succeeds or fails, SQLGetInfo names the database product (one the connection
// knows, in any letter case, or octets of the input filling the caller's buffer with or without
// a closing NUL), and SQLError writes a message of the input's octets, again up to the caller's
// buffer and perhaps without a NUL. A connection asked for without a binding loads a driver
// library by a name that no library has, so the target loads no real driver.
//
// Input: steps, each [kind] then the strings it needs, each up to its first zero octet (the
// end of the input ends a string): an assertion of the group's connection for [dsn] [user]
// [password], where kind bits 0 and 1 give no user name or no password (NULL) and bit 2 asks
// without a driver binding; or (kind bit 7) a fresh record opened and closed alone. The driver's
// answers are taken from the same octets as its calls need them; the end reads as zeros.
//
// What must hold, or the target aborts: a connection is found again under the same DSN, holds
// the DSN and the user name it was asked with (NULL when none) and a product kind the
// connection knows; a failed open leaves its record closed once closing it again succeeds (the
// driver may refuse a release on the way); when the driver refused no
// disconnection or release, every handle it gave out was released by the end of the input.
// Handles are heap blocks freed on release, so a double release is caught by the address
// sanitizer.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "odbc_history/connection/pres_connection.h"
#include "platform/log/log.h"

namespace {

[[noreturn]] void fail(const char *what, long value) {
    fprintf(stderr, "fuzz_odbc_connection: %s (%ld)\n", what, value);
    abort();
}

struct Input {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t at = 0;
    uint8_t u8() { return at < size ? data[at++] : 0; }
    std::string text() {
        std::string s;
        while (at < size && data[at] != 0) {
            s.push_back((char)data[at++]);
        }
        if (at < size) {
            ++at;
        }
        return s;
    }
};
Input input;

// The handles the fake driver gave out and has not released.
std::set<void *> live;
// Disconnections and releases the driver refused during the input.
int refusals = 0;

void *newHandle() {
    void *handle = new int(0);
    live.insert(handle);
    return handle;
}

SQLRETURN release(void *handle) {
    if (input.u8() % 8 == 0) {
        ++refusals;
        return SQL_ERROR;
    }
    if (live.erase(handle) != 1) {
        fail("a handle released that the driver did not give out", 0);
    }
    delete static_cast<int *>(handle);
    return SQL_SUCCESS;
}

SQLRETURN answer() {
    switch (input.u8() % 8) {
        case 0:
            return SQL_ERROR;
        case 1:
            return SQL_SUCCESS_WITH_INFO;
        default:
            return SQL_SUCCESS;
    }
}

// Octets of the input into buffer (capacity octets): a closing NUL only when the input says so.
void writeText(char *buffer, SQLSMALLINT capacity, SQLSMALLINT *length) {
    const uint8_t form = input.u8();
    const size_t wanted = form & 0x7F;
    size_t written = 0;
    while (written < wanted && (SQLSMALLINT)written < capacity) {
        buffer[written++] = (char)input.u8();
    }
    if ((form & 0x80) == 0 && (SQLSMALLINT)written < capacity) {
        buffer[written] = '\0';
    }
    if (length != nullptr) {
        *length = (SQLSMALLINT)wanted;
    }
}

SQLRETURN Fake_allocEnv(SQLHENV *environment) {
    const SQLRETURN result = answer();
    if (SQL_SUCCEEDED(result)) {
        *environment = newHandle();
    }
    return result;
}
SQLRETURN Fake_allocConnect(SQLHENV, SQLHDBC *connection) {
    const SQLRETURN result = answer();
    if (SQL_SUCCEEDED(result)) {
        *connection = newHandle();
    }
    return result;
}
SQLRETURN Fake_connect(SQLHDBC connection, SQLCHAR *dsn, SQLSMALLINT, SQLCHAR *user, SQLSMALLINT userLength,
                       SQLCHAR *password, SQLSMALLINT passwordLength) {
    if (live.count(connection) == 0 || dsn == nullptr || (user == nullptr) != (userLength == 0) ||
        (password == nullptr) != (passwordLength == 0)) {
        fail("connect with a handle or strings the caller does not hold", 0);
    }
    return answer();
}
SQLRETURN Fake_getInfo(SQLHDBC, SQLUSMALLINT, SQLPOINTER value, SQLSMALLINT capacity, SQLSMALLINT *length) {
    const SQLRETURN result = answer();
    if (!SQL_SUCCEEDED(result)) {
        return result;
    }
    static const char *const PRODUCTS[] = {"MySQL", "mariadb", "TIMESTEN", "PostgreSQL"};
    const uint8_t which = input.u8();
    if (which < 4 * 48) {
        snprintf(static_cast<char *>(value), (size_t)capacity, "%s", PRODUCTS[which % 4]);
    } else {
        writeText(static_cast<char *>(value), capacity, length);
    }
    return result;
}
SQLRETURN Fake_error(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR *state, SQLINTEGER *nativeError, SQLCHAR *message,
                     SQLSMALLINT capacity, SQLSMALLINT *length) {
    memcpy(state, "HY000", 6);
    *nativeError = 0;
    writeText(reinterpret_cast<char *>(message), capacity, length);
    return answer();
}
SQLRETURN Fake_disconnect(SQLHDBC) {
    const SQLRETURN result = answer();
    refusals += SQL_SUCCEEDED(result) ? 0 : 1;
    return result;
}
SQLRETURN Fake_freeConnect(SQLHDBC connection) {
    return release(connection);
}
SQLRETURN Fake_freeEnv(SQLHENV environment) {
    return release(environment);
}

DLDRIVEROdbc fakeDriver() {
    DLDRIVEROdbc driver = {};
    driver.SQLAllocEnv = Fake_allocEnv;
    driver.SQLAllocConnect = Fake_allocConnect;
    driver.SQLConnect = Fake_connect;
    driver.SQLGetInfo = Fake_getInfo;
    driver.SQLError = Fake_error;
    driver.SQLDisconnect = Fake_disconnect;
    driver.SQLFreeConnect = Fake_freeConnect;
    driver.SQLFreeEnv = Fake_freeEnv;
    return driver;
}

constexpr const char *NO_LIBRARY = "libfuzz_odbc_connection_no_such_driver.so";

void checkOpened(const PRESOdbcDatabaseConnection *connection, const std::string &dsn, const char *user) {
    if (dsn != connection->dsn) {
        fail("a connection under another DSN", 0);
    }
    if ((user == nullptr) != (connection->userName == nullptr) ||
        (user != nullptr && strcmp(user, connection->userName) != 0)) {
        fail("a connection with another user name", 0);
    }
    if (connection->databaseKind != PRESOdbcDatabaseConnection_KIND_MYSQL &&
        connection->databaseKind != PRESOdbcDatabaseConnection_KIND_TIMESTEN &&
        connection->databaseKind != PRESOdbcDatabaseConnection_KIND_OTHER) {
        fail("a product kind the connection does not know", connection->databaseKind);
    }
}

void checkClosed(const PRESOdbcDatabaseConnection *connection) {
    if (connection->connected || connection->connection != nullptr || connection->environment != nullptr ||
        connection->driverLoaded) {
        fail("a failed open left its record open", 0);
    }
}

// A close the driver refused leaves the record holding the rest, for a later close to finish:
// whether one did (the driver may refuse for as long as the input says so).
bool closeAgain(PRESOdbcDatabaseConnection *connection) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (PRESOdbcDatabaseConnection_close(connection)) {
            return true;
        }
    }
    return false;
}

// Remembers the user name of each DSN the group opened: a later assertion gets the same record.
struct Opened {
    std::string dsn;
    PRESOdbcDatabaseConnection *connection;
    bool hasUser;
    std::string user;
};

void assertConnection(PRESOdbcDatabaseConnectionGroup *group, uint8_t kind, std::vector<Opened> &opened) {
    DLDRIVEROdbc driver = fakeDriver();
    const std::string dsn = input.text();
    const std::string user = input.text();
    const std::string password = input.text();
    const char *userName = (kind & 1) != 0 ? nullptr : user.c_str();
    PRESOdbcDatabaseConnection *connection = PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
        group, dsn.c_str(), userName, (kind & 2) != 0 ? nullptr : password.c_str(),
        (kind & 4) != 0 ? nullptr : &driver, NO_LIBRARY);
    for (const Opened &o : opened) {
        if (o.dsn == dsn) {
            if (connection != o.connection) {
                fail("a DSN asked again gave another connection", 0);
            }
            checkOpened(connection, dsn, o.hasUser ? o.user.c_str() : nullptr);
            return;
        }
    }
    if (connection != nullptr) {
        if ((kind & 4) != 0) {
            fail("a connection opened without a driver", 0);
        }
        checkOpened(connection, dsn, userName);
        opened.push_back({dsn, connection, userName != nullptr, user});
    }
}

void openAlone(uint8_t kind) {
    DLDRIVEROdbc driver = fakeDriver();
    const std::string dsn = input.text();
    const std::string user = input.text();
    const std::string password = input.text();
    PRESOdbcDatabaseConnection connection = {};
    const char *userName = (kind & 1) != 0 ? nullptr : user.c_str();
    if (PRESOdbcDatabaseConnection_open(NO_LIBRARY, dsn.c_str(), &connection, userName,
                                        (kind & 2) != 0 ? nullptr : password.c_str(),
                                        (kind & 4) != 0 ? nullptr : &driver)) {
        checkOpened(&connection, dsn, userName);
        closeAgain(&connection);
        return;
    }
    if (closeAgain(&connection)) {
        checkClosed(&connection);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool logging = [] {
        // The driver's messages are formatted into the log (whose output goes nowhere).
        QAVLog_setMask(&QAVLog_g_maskPres, PRES_SUBMODULE_MASK_ODBC_CONNECTION, QAVLog_LEVEL_ERROR);
        return true;
    }();
    (void)logging;
    input = {data, size, 0};
    refusals = 0;
    PRESOdbcDatabaseConnectionGroup *group = PRESOdbcDatabaseConnectionGroup_new();
    if (group == nullptr) {
        fail("no group", 0);
    }
    std::vector<Opened> opened;
    for (int step = 0; step < 8 && input.at < input.size; ++step) {
        const uint8_t kind = input.u8();
        if ((kind & 0x80) != 0) {
            openAlone(kind);
        } else {
            assertConnection(group, kind, opened);
        }
    }
    PRESOdbcDatabaseConnectionGroup_delete(group);
    if (refusals == 0 && !live.empty()) {
        fail("handles never released", (long)live.size());
    }
    // What the driver refused to release stays with it; the next input starts with none.
    for (void *handle : live) {
        delete static_cast<int *>(handle);
    }
    live.clear();
    return 0;
}
