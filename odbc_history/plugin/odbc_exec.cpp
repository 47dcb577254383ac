// Running the prepared statements of a history, and the time and sequence-number arithmetic its
// operations share.

#include <arpa/inet.h>

#include <cstring>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/plugin/odbc_log.h"

namespace {

constexpr int32_t WriterHistoryOdbc_INFINITE_SECONDS = 0x7fffffff;

}  // namespace

int WriterHistoryOdbc_timeIsInfinite(const QAVClockTime &time) {
    return time.sec == WriterHistoryOdbc_INFINITE_SECONDS;
}

int WriterHistoryOdbc_timeBefore(const QAVClockTime &left, const QAVClockTime &right) {
    return left.sec < right.sec || (left.sec == right.sec && left.frac < right.frac);
}

QAVClockTime WriterHistoryOdbc_timeAdd(const QAVClockTime &left, const QAVClockTime &right) {
    if (WriterHistoryOdbc_timeIsInfinite(left) || WriterHistoryOdbc_timeIsInfinite(right)) {
        return QAVClockTime_INFINITE;
    }
    QAVClockTime sum = {left.sec + right.sec, left.frac + right.frac};
    if (sum.frac < left.frac) {
        sum.sec += 1;
    }
    return sum;
}

QAVClockTime WriterHistoryOdbc_timeSubtract(const QAVClockTime &left, const QAVClockTime &right) {
    QAVClockTime difference = {left.sec - right.sec, left.frac - right.frac};
    if (left.frac < right.frac) {
        difference.sec -= 1;
    }
    return difference;
}

int WriterHistoryOdbc_snCompare(const REDASequenceNumber &left, const REDASequenceNumber &right) {
    if (left.high != right.high) {
        return left.high < right.high ? -1 : 1;
    }
    if (left.low != right.low) {
        return left.low < right.low ? -1 : 1;
    }
    return 0;
}

REDASequenceNumber WriterHistoryOdbc_snNext(const REDASequenceNumber &sn) {
    REDASequenceNumber next = sn;
    if (++next.low == 0) {
        ++next.high;
    }
    return next;
}

int WriterHistoryOdbc_snIsUndetermined(const REDASequenceNumber &sn) {
    return sn.high == -1 && sn.low == 0xffffffffu;
}

int WriterHistoryOdbc_execute(WriterHistoryOdbcHistory *h, WriterHistoryOdbcStatementIndex index,
                              const char *methodName, const char *text) {
    if (!WriterHistoryOdbc_statementsCurrent(h)) {
        // The connection went away (said already), or connected again for another history of a
        // shared connection, which freed this history's statements: its next operation prepares
        // them again.
        return 0;
    }
    if (h->connection->databaseKind == WriterHistoryOdbc_KIND_SQLITE) {
        WriterHistoryOdbcPlugin_stageSampleBigints(h);
        if (!WriterHistoryOdbcPlugin_rebindVariableParameters(h, index, methodName)) {
            return 0;
        }
    }
    // Key-hash parameters and result columns share one length indicator, which a fetch
    // overwrites: a key hash goes in with all its 20 octets.
    h->keyHashLength = WriterHistoryOdbc_KEY_HASH_SIZE;
    SQLHSTMT statement = h->statements[index];
    return WriterHistoryOdbcPlugin_handleOdbcError(nullptr, h->connection->driver.SQLExecute(statement),
                                                   SQL_HANDLE_STMT, statement, h->connection, 1, 1,
                                                   methodName, text);
}

int WriterHistoryOdbc_fetch(WriterHistoryOdbcHistory *h, WriterHistoryOdbcStatementIndex index, int *found,
                            const char *methodName, const char *text) {
    SQLHSTMT statement = h->statements[index];
    // A statement binds some of the columns: those it does not read are not NULL to the checks.
    memset(h->fetchedIndicators, 0, sizeof(h->fetchedIndicators));
    const SQLRETURN result = h->connection->driver.SQLFetch(statement);
    *found = SQL_SUCCEEDED(result);
    return WriterHistoryOdbcPlugin_handleOdbcError(nullptr, result, SQL_HANDLE_STMT, statement, h->connection,
                                                   1, 1, methodName, text);
}

int WriterHistoryOdbc_closeCursor(WriterHistoryOdbcHistory *h, WriterHistoryOdbcStatementIndex index,
                                  const char *methodName) {
    SQLHSTMT statement = h->statements[index];
    return WriterHistoryOdbcPlugin_handleOdbcError(
        nullptr, h->connection->driver.SQLFreeStmt(statement, SQL_CLOSE), SQL_HANDLE_STMT, statement,
        h->connection, 0, 1, methodName, "close cursor");
}

SQLLEN WriterHistoryOdbc_rowCount(WriterHistoryOdbcHistory *h, WriterHistoryOdbcStatementIndex index,
                                  const char *methodName) {
    SQLHSTMT statement = h->statements[index];
    SQLLEN count = 0;
    if (!WriterHistoryOdbcPlugin_handleOdbcError(
            nullptr, h->connection->driver.SQLRowCount(statement, &count), SQL_HANDLE_STMT, statement,
            h->connection, 0, 1, methodName, "rowcount")) {
        return -1;
    }
    return count;
}

namespace {

SQLRETURN WriterHistoryOdbc_transact(WriterHistoryOdbcHistory *h, SQLUSMALLINT completion) {
    return h->connection->driver.SQLTransact(h->connection->environment,
                                             h->connection->manualCommitConnection, completion);
}

// After a commit or a rollback that failed, the driver and the database may disagree on whether a
// transaction is open: SQLite ends one itself on a full disk while its driver still counts it
// open, and so refuses every later commit and rollback and runs the next statements outside any
// transaction. The connection is brought back to a known state: nothing pending, manual commit
// in force. On SQLite a transaction is begun by hand to match what the driver believes, and
// rolled back; elsewhere autocommit is turned on and off again, which makes the driver begin
// afresh (a transaction it still held would be committed by that, so it only follows a rollback
// that failed).
void WriterHistoryOdbc_resetManualConnection(WriterHistoryOdbcHistory *h, const char *methodName) {
    if (SQL_SUCCEEDED(WriterHistoryOdbc_transact(h, SQL_ROLLBACK))) {
        return;
    }
    SQLHDBC connection = h->connection->manualCommitConnection;
    const DLDRIVEROdbc &odbc = h->connection->driver;
    if (h->connection->databaseKind == WriterHistoryOdbc_KIND_SQLITE) {
        SQLHSTMT statement = SQL_NULL_HSTMT;
        if (SQL_SUCCEEDED(odbc.SQLAllocStmt(connection, &statement))) {
            static char begin[] = "BEGIN";
            odbc.SQLExecDirect(statement, reinterpret_cast<SQLCHAR *>(begin), SQL_NTS);
            odbc.SQLFreeStmt(statement, SQL_DROP);
        }
        WriterHistoryOdbcPlugin_handleOdbcError(nullptr, WriterHistoryOdbc_transact(h, SQL_ROLLBACK),
                                                SQL_HANDLE_DBC, connection, h->connection, 0, 1, methodName,
                                                "roll back a transaction begun again after a failed one");
        return;
    }
    WriterHistoryOdbcPlugin_handleOdbcError(nullptr, odbc.SQLSetConnectOption(connection, SQL_AUTOCOMMIT, 1),
                                            SQL_HANDLE_DBC, connection, h->connection, 0, 1, methodName,
                                            "turn autocommit on to end a failed transaction");
    WriterHistoryOdbcPlugin_handleOdbcError(nullptr, odbc.SQLSetConnectOption(connection, SQL_AUTOCOMMIT, 0),
                                            SQL_HANDLE_DBC, connection, h->connection, 0, 1, methodName,
                                            "turn autocommit off again after a failed transaction");
}

}  // namespace

int WriterHistoryOdbc_commit(WriterHistoryOdbcHistory *h, const char *methodName) {
    if (h->transactionHeld) {
        return !h->transactionFailed;  // the holder commits once its own row is in
    }
    SQLHDBC connection = h->connection->manualCommitConnection;
    if (WriterHistoryOdbcPlugin_handleOdbcError(nullptr, WriterHistoryOdbc_transact(h, SQL_COMMIT),
                                                SQL_HANDLE_DBC, connection, h->connection, 0, 1, methodName,
                                                "commit transaction")) {
        return 1;
    }
    // The rows of a commit that failed may or may not be stored: when the connection went away
    // during it nobody can tell. Its caller gives the numbers in it up either way.
    h->writerHistoryRowSn = {0, 0};
    if (!h->connection->lost) {
        WriterHistoryOdbc_resetManualConnection(h, methodName);
    }
    return 0;
}

void WriterHistoryOdbc_rollback(WriterHistoryOdbcHistory *h, const char *methodName) {
    SQLHDBC connection = h->connection->manualCommitConnection;
    // A WH row written in the transaction is gone with it: the next delete writes it again.
    h->writerHistoryRowSn = {0, 0};
    if (h->transactionHeld) {
        h->transactionFailed = 1;  // what the holder's steps did before is gone too
    }
    if (h->connection->lost) {
        return;  // the database ended the transaction with the connection
    }
    // A rollback that fails is not said: after a failed statement SQLite may have ended the
    // transaction itself (a full disk), and its driver then refuses the rollback of none. The
    // connection is brought back to a known state, which says what fails there.
    const SQLRETURN result = WriterHistoryOdbc_transact(h, SQL_ROLLBACK);
    if (!SQL_SUCCEEDED(result)) {
        WriterHistoryOdbcPlugin_handleOdbcError(nullptr, result, SQL_HANDLE_DBC, connection, h->connection, 0,
                                                0, methodName, "rollback transaction");
        WriterHistoryOdbc_resetManualConnection(h, methodName);
    }
}

int WriterHistoryOdbc_executeWrite(WriterHistoryOdbcHistory *h, WriterHistoryOdbcStatementIndex index,
                                   const char *methodName, const char *text) {
    if (!WriterHistoryOdbc_execute(h, index, methodName, text)) {
        WriterHistoryOdbc_rollback(h, methodName);
        return 0;
    }
    return WriterHistoryOdbc_commit(h, methodName);
}

void WriterHistoryOdbc_holdTransaction(WriterHistoryOdbcHistory *h) {
    h->transactionHeld = 1;
    h->transactionFailed = 0;
}

int WriterHistoryOdbc_commitHeldTransaction(WriterHistoryOdbcHistory *h, const char *methodName) {
    const int failed = h->transactionFailed;
    h->transactionHeld = 0;
    h->transactionFailed = 0;
    return !failed && WriterHistoryOdbc_commit(h, methodName);
}

void WriterHistoryOdbc_releaseHeldTransaction(WriterHistoryOdbcHistory *h) {
    h->transactionHeld = 0;
    h->transactionFailed = 0;
}

void WriterHistoryOdbc_setKeyHashParameter(WriterHistoryOdbcHistory *h, const MIGKeyHash &keyHash) {
    h->parameters.keyHash = keyHash;
    h->parameters.keyHash.length = htonl(keyHash.length);
}

REDASequenceNumber WriterHistoryOdbc_lastGivenSn(const WriterHistoryOdbcHistory *h) {
    REDASequenceNumber given = h->nextSn;
    if (given.low-- == 0) {
        --given.high;
    }
    return WriterHistoryOdbc_snCompare(h->lastAvailableSn, given) > 0 ? h->lastAvailableSn : given;
}

int WriterHistoryOdbc_keepNumbering(WriterHistoryOdbcHistory *h, const char *methodName) {
    const REDASequenceNumber given = WriterHistoryOdbc_lastGivenSn(h);
    if (WriterHistoryOdbc_snCompare(h->writerHistoryRowSn, given) >= 0) {
        return 1;
    }
    h->writerHistoryRowSn = given;
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_updateWriterHistoryRowStmt, methodName,
                                   "update writer history row")) {
        h->writerHistoryRowSn = {0, 0};
        return 0;
    }
    return 1;
}

int WriterHistoryOdbc_keepNumberingForDelete(WriterHistoryOdbcHistory *h, const REDASequenceNumber &sn,
                                             const char *methodName) {
    // While the WH row lags, the newest row is the last number given out (every number given out
    // without a row of its own wrote the WH row), so only deleting that row loses the numbering.
    if (WriterHistoryOdbc_snCompare(sn, WriterHistoryOdbc_lastGivenSn(h)) < 0 &&
        h->sampleCount != h->removedSampleCount + 1) {
        return 1;
    }
    return WriterHistoryOdbc_keepNumbering(h, methodName);
}
