// The entry points are looked up in the order of the record; the first one missing ends the load,
// so a library is kept only when every call the durable state may make can be made.

#include "odbc_history/driver/odbc_driver.h"

#include <cstddef>
#include <cstring>

#include "platform/osapi/library.h"

// Binds a driver manager library at run time and reads the connected database's version through
// the bound calls. Loading opens the library, then stores each looked-up address in the record
// word that shares its index with the name table; a missing symbol undoes the load through the
// unload function. The version query needs a filled record and an open connection, and hands the
// returned text to the parser.
const QAVLogMessageTemplate DLDRIVER_LOG_LOAD_DRIVER_ERROR_s = {0x02151001, "Error loading %s driver\n"};
const QAVLogMessageTemplate DLDRIVER_LOG_UNLOAD_DRIVER_ERROR_s = {0x02151002, "Error unloading %s driver\n"};
const QAVLogMessageTemplate DLDRIVER_LOG_LOAD_SYMBOL_ERROR_s = {0x02151003, "Error loading symbol %s\n"};

#define DLDRIVEROdbc_logError(...) \
    QAVLog_logIf(QAVLog_g_maskDatabaseBinding, DLDRIVER_SUBMODULE_MASK_ODBC, QAVLog_LEVEL_ERROR, __VA_ARGS__)

namespace {

// Must agree with the name table and the record. Too many names fail to compile, but too few leave
// null entries at the end of the table.
constexpr int DLDRIVEROdbc_ENTRY_POINT_COUNT = 19;

// In the order of the record's words 1 to 19.
constexpr const char *DLDRIVEROdbc_ENTRY_POINT_NAMES[DLDRIVEROdbc_ENTRY_POINT_COUNT] = {
    "SQLAllocConnect",  "SQLAllocEnv",         "SQLAllocStmt",  "SQLBindCol",
    "SQLBindParameter", "SQLConnect",          "SQLDisconnect", "SQLError",
    "SQLExecDirect",    "SQLExecute",          "SQLFetch",      "SQLFreeConnect",
    "SQLFreeEnv",       "SQLFreeStmt",         "SQLGetInfo",    "SQLPrepare",
    "SQLRowCount",      "SQLSetConnectOption", "SQLTransact"};

// Word i + 1 of the record, the entry point of DLDRIVEROdbc_ENTRY_POINT_NAMES[i].
void **DLDRIVEROdbc_entryPointWord(DLDRIVEROdbc *driver, int i) {
    // Checks only that the last entry point is word 19. Two names swapped in the table would still
    // compile and bind each address to the wrong member.
    static_assert(offsetof(DLDRIVEROdbc, SQLTransact) == DLDRIVEROdbc_ENTRY_POINT_COUNT * sizeof(void *),
                  "the entry points follow the handle word by word");
    // Word 0 is the library handle, hence i + 1: with 8-byte pointers, i = 0 gives offset 8
    // (SQLAllocConnect) and i = 18 gives 152 (SQLTransact).
    return reinterpret_cast<void **>(reinterpret_cast<char *>(driver) + (i + 1) * sizeof(void *));
}

// The decimal value of the leading digits of piece; 0 when it has none.
int32_t DLDRIVEROdbcHelper_leadingNumber(const char *piece) {
    int64_t value = 0;
    for (; piece != nullptr && *piece >= '0' && *piece <= '9'; ++piece) {
        value = value * 10 + (*piece - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text:
        // "4294967296" passes the limit at its tenth digit and yields INT32_MAX.
        if (value > INT32_MAX) {
            return INT32_MAX;
        }
    }
    return static_cast<int32_t>(value);
}

}  // namespace

int DLDRIVEROdbc_load(DLDRIVEROdbc *driver, const char *libraryName) {
    const char *const METHOD_NAME = "DLDRIVEROdbc_load";
    // Overwrites any handle already held, so a filled record must be unloaded first.
    memset(driver, 0, sizeof(*driver));
    QAVOsapiLibrary *library = QAVOsapiLibrary_open(libraryName, QAVOsapiLibrary_MODE_NOW);
    if (library == nullptr) {
        DLDRIVEROdbc_logError(METHOD_NAME, &DLDRIVER_LOG_LOAD_DRIVER_ERROR_s, "ODBC");
        return 0;
    }
    driver->library = library;
    for (int i = 0; i < DLDRIVEROdbc_ENTRY_POINT_COUNT; ++i) {
        void *address = QAVOsapiLibrary_getSymbolAddress(library, DLDRIVEROdbc_ENTRY_POINT_NAMES[i]);
        if (address == nullptr) {
            DLDRIVEROdbc_logError(METHOD_NAME, &DLDRIVER_LOG_LOAD_SYMBOL_ERROR_s,
                                  DLDRIVEROdbc_ENTRY_POINT_NAMES[i]);
            DLDRIVEROdbc_unload(driver);
            // Unloading keeps the record when the close fails; this empties it in that case too.
            memset(driver, 0, sizeof(*driver));
            return 0;
        }
        *DLDRIVEROdbc_entryPointWord(driver, i) = address;
    }
    return 1;
}

int DLDRIVEROdbc_unload(DLDRIVEROdbc *driver) {
    if (driver->library == nullptr) {
        return 1;
    }
    if (QAVOsapiLibrary_close(driver->library) != 0) {
        DLDRIVEROdbc_logError("DLDRIVEROdbc_unload", &DLDRIVER_LOG_UNLOAD_DRIVER_ERROR_s, "ODBC");
        return 0;
    }
    memset(driver, 0, sizeof(*driver));
    return 1;
}

DLDRIVEROdbcDatabaseVersion DLDRIVEROdbcHelper_parseVersion(const char *text) {
    // "10.4.2" gives {10, 4}, "08.00" gives {8, 0} and "9" gives {9, 0}. The text must not be
    // null, as strchr reads it.
    DLDRIVEROdbcDatabaseVersion version = {DLDRIVEROdbcHelper_leadingNumber(text), 0};
    const char *dot = strchr(text, '.');
    if (dot != nullptr) {
        version.minor = DLDRIVEROdbcHelper_leadingNumber(dot + 1);
    }
    return version;
}

int DLDRIVEROdbcHelper_getDatabaseVersion(DLDRIVEROdbcDatabaseVersion *version, const DLDRIVEROdbc *driver,
                                          SQLHDBC connection) {
    char text[256];
    SQLSMALLINT length = 0;
    const SQLRETURN result = driver->SQLGetInfo(connection, SQL_DBMS_VER, text, sizeof(text), &length);
    // ODBC reports a truncated text as SQL_SUCCESS_WITH_INFO; the version digits are read from its
    // front, so it is accepted.
    if (result != SQL_SUCCESS && result != SQL_SUCCESS_WITH_INFO) {
        return 0;
    }
    text[sizeof(text) - 1] = '\0';  // a truncated text still ends inside the buffer
    *version = DLDRIVEROdbcHelper_parseVersion(text);
    return 1;
}
