// Every ODBC result of the durable history is judged here. A TimesTen lock conflict is not an
// error but a reason to roll back and try again, which only the caller can do: it is reported
// through the retry flag, unlogged.

#include <cstdio>
#include <cstring>

#include "odbc_history/plugin/odbc_log.h"

// Turns the return code of an ODBC call into a verdict, 1 to go on or 0 for failure, and a log
// line. The entry point is WriterHistoryOdbcPlugin_handleOdbcError: it has the driver's diagnostic
// read, marks a connection that went away, singles out lock conflicts and leaves the remaining
// codes to WriterHistoryOdbcPlugin_logOdbcDiagnostic. Error lines pass a repeat check whose key
// includes the serial of the history operating on the current thread.
const QAVLogMessageTemplate WRITERHISTORY_ODBC_LOG_TEXT_s = {0x02164000, "!%s\n"};
const QAVLogMessageTemplate WRITERHISTORY_ODBC_LOG_DIAGNOSTIC_ss = {0x02164001, "%s - ODBC: %s\n"};
const QAVLogMessageTemplate WRITERHISTORY_ODBC_LOG_NO_SPACE_ARRAY_dd = {
    0x02164002, "no space on heap for array with %d elements of size %d bytes\n"};

// While this is null on a thread, WriterHistoryOdbc_sayRepeated holds nothing back there.
thread_local const WriterHistoryOdbcHistory *WriterHistoryOdbc_operatingHistory = nullptr;

// Nonzero means the caller prints its line now; *unsaidOut is then the number to report with it, 0
// when no history is operating.
int WriterHistoryOdbc_sayRepeated(const char *methodName, const char *text, int64_t *unsaidOut) {
    *unsaidOut = 0;
    if (WriterHistoryOdbc_operatingHistory == nullptr) {
        return 1;
    }
    // The history's own lines: another history's failures do not silence its.
    char key[600];
    // Text "close cursor" in the history with serial 7 gives the key "close cursor@7"; a null text
    // counts as empty.
    snprintf(key, sizeof(key), "%s@%llu", text != nullptr ? text : "",
             static_cast<unsigned long long>(WriterHistoryOdbc_operatingHistory->serial));
    return QAVLog_sayRepeated(methodName, key, unsaidOut);
}

void WriterHistoryOdbc_logRepeatedText(const char *methodName, const char *text) {
    int64_t unsaid = 0;
    if (!WriterHistoryOdbc_sayRepeated(methodName, text, &unsaid)) {
        return;
    }
    QAVLog_printMessage(methodName, &WRITERHISTORY_ODBC_LOG_TEXT_s, text);
    if (unsaid != 0) {
        QAVLog_printMessage(methodName, &QAVLOG_REPEATED_lld, static_cast<long long>(unsaid));
    }
}

// The native codes count only on TimesTen, since another database may use 6001 to 6003 for
// something else. A null connection is never a lock problem.
int WriterHistoryOdbcPlugin_isLockProblem(const WriterHistoryOdbcDatabaseConnection *connection,
                                          SQLINTEGER nativeError) {
    return connection != nullptr && connection->databaseKind == WriterHistoryOdbc_KIND_TIMESTEN &&
           nativeError >= 6001 && nativeError <= 6003;
}

// Returns 0 only when the handle kind is unknown or the diagnostic cannot be read, not because
// result is an error. The state buffer needs at least 6 bytes. The connection may be null only
// where the driver is not asked: for other result codes, or with handle kind 0.
int WriterHistoryOdbcPlugin_getOdbcError(char *state, SQLINTEGER *nativeError, char *message, int messageSize,
                                         SQLRETURN result, SQLSMALLINT handleKind, SQLHANDLE handle,
                                         const WriterHistoryOdbcDatabaseConnection *connection,
                                         const char *methodName) {
    state[0] = '\0';
    *nativeError = 0;
    message[0] = '\0';
    // Other codes, SQL_NO_DATA among them, leave the state and message empty; their wording comes
    // from WriterHistoryOdbcPlugin_logOdbcDiagnostic.
    if (result != SQL_SUCCESS_WITH_INFO && result != SQL_ERROR) {
        return 1;
    }
    if (handleKind == 0) {
        snprintf(message, static_cast<size_t>(messageSize), "%s", "no error information available");
        return 1;
    }
    // SQLError takes all three handles and reports on the innermost one that is not null, so just
    // the handle that failed is filled in.
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC database = SQL_NULL_HDBC;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    switch (handleKind) {
        case SQL_HANDLE_ENV:
            environment = handle;
            break;
        case SQL_HANDLE_DBC:
            database = handle;
            break;
        case SQL_HANDLE_STMT:
            statement = handle;
            break;
        default:
            WriterHistoryOdbc_logText(methodName, "invalid handle in SQLError");
            return 0;
    }
    SQLSMALLINT length = 0;
    const SQLRETURN read = connection->driver.SQLError(
        environment, database, statement, reinterpret_cast<SQLCHAR *>(state), nativeError,
        reinterpret_cast<SQLCHAR *>(message), static_cast<SQLSMALLINT>(messageSize), &length);
    // Both strings are terminated here whatever the driver wrote. An SQLSTATE has five characters,
    // as in "08S01", so its end is at index 5.
    message[messageSize - 1] = '\0';
    state[5] = '\0';
    if (!SQL_SUCCEEDED(read)) {
        WriterHistoryOdbc_logText(methodName, "retrieve error information");
        return 0;
    }
    return 1;
}

// The verdict depends on the result code alone: a failure returns 0 even when its line is masked
// or held back as a repeat.
int WriterHistoryOdbcPlugin_logOdbcDiagnostic(SQLRETURN result, int noDataIsSuccess, const char *methodName,
                                              const char *state, SQLINTEGER nativeError, const char *message,
                                              const char *text) {
    // With the caller's buffers the longest text, a warning, takes 9 + 5 + 1 + 11 + 1 + 512 = 539
    // characters.
    char diagnostic[1024];
    switch (result) {
        case SQL_SUCCESS:
            return 1;
        case SQL_NO_DATA:
            if (noDataIsSuccess) {
                return 1;
            }
            snprintf(diagnostic, sizeof(diagnostic), "%s", "no data found");
            break;
        case SQL_SUCCESS_WITH_INFO:
            snprintf(diagnostic, sizeof(diagnostic), "warning: %s %d %s", state,
                     static_cast<int>(nativeError), message);
            WriterHistoryOdbc_log(QAVLog_LEVEL_WARNING, methodName, &WRITERHISTORY_ODBC_LOG_DIAGNOSTIC_ss,
                                  text, diagnostic);
            return 1;
        case SQL_ERROR:
            snprintf(diagnostic, sizeof(diagnostic), "error: %s %d %s", state, static_cast<int>(nativeError),
                     message);
            break;
        case SQL_STILL_EXECUTING:
            snprintf(diagnostic, sizeof(diagnostic), "%s", "still executing");
            break;
        case SQL_NEED_DATA:
            snprintf(diagnostic, sizeof(diagnostic), "%s", "need data");
            break;
        case SQL_INVALID_HANDLE:
            snprintf(diagnostic, sizeof(diagnostic), "%s", "invalid handle");
            break;
        default:
            snprintf(diagnostic, sizeof(diagnostic), "%s", "unknown return code");
            break;
    }
    // The mask is tested first, so a line it hides never reaches the repeat check.
    if (QAVLog_isEnabled(QAVLog_g_maskWriterHistory, WRITERHISTORY_SUBMODULE_MASK_ODBC, QAVLog_LEVEL_ERROR)) {
        int64_t unsaid = 0;
        // The key is built from the operation's text, not the diagnostic, so different errors of
        // one operation in one method share it.
        if (WriterHistoryOdbc_sayRepeated(methodName, text, &unsaid)) {
            QAVLog_printMessage(methodName, &WRITERHISTORY_ODBC_LOG_DIAGNOSTIC_ss, text, diagnostic);
            if (unsaid != 0) {
                QAVLog_printMessage(methodName, &QAVLOG_REPEATED_lld, static_cast<long long>(unsaid));
            }
        }
    }
    return 0;
}

// A return of 1 is not always success: a caller that passes retryOut must look at it first, and
// one that passes log 0 must judge the result code itself, as WriterHistoryOdbc_rollback does.
// With a null retryOut a lock conflict is treated like any other error.
int WriterHistoryOdbcPlugin_handleOdbcError(int *retryOut, SQLRETURN result, SQLSMALLINT handleKind,
                                            SQLHANDLE handle,
                                            const WriterHistoryOdbcDatabaseConnection *connection,
                                            int noDataIsSuccess, int log, const char *methodName,
                                            const char *text) {
    if (retryOut != nullptr) {
        *retryOut = 0;
    }
    char state[6];
    SQLINTEGER nativeError = 0;
    char message[513];
    if (!WriterHistoryOdbcPlugin_getOdbcError(state, &nativeError, message, sizeof(message), result,
                                              handleKind, handle, connection, methodName)) {
        if (log) {
            WriterHistoryOdbc_logText(methodName, "get ODBC error");
        }
        return 0;
    }
    // A connection that went away (SQLSTATE class 08; MySQL's and MariaDB's "server has gone away"
    // and "lost connection" errors): the history connects again before its next operation.
    if (result == SQL_ERROR && connection != nullptr &&
        ((state[0] == '0' && state[1] == '8') || nativeError == 2006 || nativeError == 2013)) {
        // Set before the retry and log exits, so it holds for unlogged calls too.
        // WriterHistoryOdbc_commit reads it right after a failed commit to decide whether the
        // connection can still be reset.
        connection->lost = 1;
    }
    if (retryOut != nullptr && result == SQL_ERROR &&
        WriterHistoryOdbcPlugin_isLockProblem(connection, nativeError)) {
        *retryOut = 1;
        return 1;
    }
    // Even SQL_ERROR returns 1 here; with log 0 only an unreadable diagnostic gives 0.
    if (!log) {
        return 1;
    }
    return WriterHistoryOdbcPlugin_logOdbcDiagnostic(result, noDataIsSuccess, methodName, state, nativeError,
                                                     message, text);
}
