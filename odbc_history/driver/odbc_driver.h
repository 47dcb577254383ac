#pragma once
// The ODBC entry points, looked up at run time in a driver manager library.
//
// Nothing of ours links against a driver manager: every ODBC call of the durable state goes
// through a DLDRIVEROdbc that was filled from a library by DLDRIVEROdbc_load (or copied, word
// for word, from one that was). A record is either empty (all zero) or filled (the library
// handle and all 19 entry points); a failed load leaves it empty and the library unloaded.
// No locking: the owner fills a record before any thread uses it and empties it after the last.

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "platform/log/log.h"

struct QAVOsapiLibrary;

// Submodule bit of QAVLog_g_maskDatabaseBinding for the ODBC binding.
constexpr uint32_t DLDRIVER_SUBMODULE_MASK_ODBC = 0x1;

extern const QAVLogMessageTemplate DLDRIVER_LOG_LOAD_DRIVER_ERROR_s;    // 0x02151001
extern const QAVLogMessageTemplate DLDRIVER_LOG_UNLOAD_DRIVER_ERROR_s;  // 0x02151002
extern const QAVLogMessageTemplate DLDRIVER_LOG_LOAD_SYMBOL_ERROR_s;    // 0x02151003

// The library configurations name when they name none: the driver manager of the system.
constexpr const char *DLDRIVEROdbc_DEFAULT_LIBRARY = "libodbc.so.2";

typedef SQLRETURN (*DLDRIVEROdbcAllocConnectFunction)(SQLHENV, SQLHDBC *);
typedef SQLRETURN (*DLDRIVEROdbcAllocEnvFunction)(SQLHENV *);
typedef SQLRETURN (*DLDRIVEROdbcAllocStmtFunction)(SQLHDBC, SQLHSTMT *);
typedef SQLRETURN (*DLDRIVEROdbcBindColFunction)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN,
                                                 SQLLEN *);
typedef SQLRETURN (*DLDRIVEROdbcBindParameterFunction)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT,
                                                       SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLPOINTER, SQLLEN,
                                                       SQLLEN *);
typedef SQLRETURN (*DLDRIVEROdbcConnectFunction)(SQLHDBC, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT,
                                                 SQLCHAR *, SQLSMALLINT);
typedef SQLRETURN (*DLDRIVEROdbcDisconnectFunction)(SQLHDBC);
typedef SQLRETURN (*DLDRIVEROdbcErrorFunction)(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR *, SQLINTEGER *, SQLCHAR *,
                                               SQLSMALLINT, SQLSMALLINT *);
typedef SQLRETURN (*DLDRIVEROdbcExecDirectFunction)(SQLHSTMT, SQLCHAR *, SQLINTEGER);
typedef SQLRETURN (*DLDRIVEROdbcExecuteFunction)(SQLHSTMT);
typedef SQLRETURN (*DLDRIVEROdbcFetchFunction)(SQLHSTMT);
typedef SQLRETURN (*DLDRIVEROdbcFreeConnectFunction)(SQLHDBC);
typedef SQLRETURN (*DLDRIVEROdbcFreeEnvFunction)(SQLHENV);
typedef SQLRETURN (*DLDRIVEROdbcFreeStmtFunction)(SQLHSTMT, SQLUSMALLINT);
typedef SQLRETURN (*DLDRIVEROdbcGetInfoFunction)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT,
                                                 SQLSMALLINT *);
typedef SQLRETURN (*DLDRIVEROdbcPrepareFunction)(SQLHSTMT, SQLCHAR *, SQLINTEGER);
typedef SQLRETURN (*DLDRIVEROdbcRowCountFunction)(SQLHSTMT, SQLLEN *);
typedef SQLRETURN (*DLDRIVEROdbcSetConnectOptionFunction)(SQLHDBC, SQLUSMALLINT, SQLULEN);
typedef SQLRETURN (*DLDRIVEROdbcTransactFunction)(SQLHENV, SQLHDBC, SQLUSMALLINT);

// 20 pointer-sized words; copying them gives a second, equal binding.
struct DLDRIVEROdbc {
    QAVOsapiLibrary *library;  // NULL: nothing loaded
    DLDRIVEROdbcAllocConnectFunction SQLAllocConnect;
    DLDRIVEROdbcAllocEnvFunction SQLAllocEnv;
    DLDRIVEROdbcAllocStmtFunction SQLAllocStmt;
    DLDRIVEROdbcBindColFunction SQLBindCol;
    DLDRIVEROdbcBindParameterFunction SQLBindParameter;
    DLDRIVEROdbcConnectFunction SQLConnect;
    DLDRIVEROdbcDisconnectFunction SQLDisconnect;
    DLDRIVEROdbcErrorFunction SQLError;
    DLDRIVEROdbcExecDirectFunction SQLExecDirect;
    DLDRIVEROdbcExecuteFunction SQLExecute;
    DLDRIVEROdbcFetchFunction SQLFetch;
    DLDRIVEROdbcFreeConnectFunction SQLFreeConnect;
    DLDRIVEROdbcFreeEnvFunction SQLFreeEnv;
    DLDRIVEROdbcFreeStmtFunction SQLFreeStmt;
    DLDRIVEROdbcGetInfoFunction SQLGetInfo;
    DLDRIVEROdbcPrepareFunction SQLPrepare;
    DLDRIVEROdbcRowCountFunction SQLRowCount;
    DLDRIVEROdbcSetConnectOptionFunction SQLSetConnectOption;
    DLDRIVEROdbcTransactFunction SQLTransact;
};
static_assert(sizeof(DLDRIVEROdbc) == 20 * sizeof(void *), "a binding is 20 words");

// {major, minor} of a database.
struct DLDRIVEROdbcDatabaseVersion {
    int32_t major;
    int32_t minor;
};

// Fills driver from the library (a short name "x" is the file "libx.so"); 1, or 0 with the
// record empty and the library released ("Error loading %s driver\n", "Error loading symbol %s\n").
int DLDRIVEROdbc_load(DLDRIVEROdbc *driver, const char *libraryName);
// Releases the library of a filled record and empties it; 1, also for an empty record. 0 when
// the library cannot be released ("Error unloading %s driver\n"); the record is then unchanged.
int DLDRIVEROdbc_unload(DLDRIVEROdbc *driver);
// The connected database's version text (SQLGetInfo 18) as {major, minor}: the leading digits
// of its first two "."-separated pieces, 0 where a piece has none. 1, or 0 with version untouched.
int DLDRIVEROdbcHelper_getDatabaseVersion(DLDRIVEROdbcDatabaseVersion *version, const DLDRIVEROdbc *driver,
                                          SQLHDBC connection);
// The same split of a version text, for callers that already hold it.
DLDRIVEROdbcDatabaseVersion DLDRIVEROdbcHelper_parseVersion(const char *text);
