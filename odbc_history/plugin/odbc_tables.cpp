// The history's tables in the dialect of its database. A table that already exists is how a
// restarted writer finds its history again: under "restore" it is kept, otherwise it is
// replaced by an empty one. Every text is made of fixed words, numbers and the history's id
// (the writer's GUID in digits and capitals), never of a value: values go through parameters.

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "odbc_history/plugin/odbc_log.h"
#include "platform/osapi/thread.h"

namespace {

// Six is the total number of runs of one statement, not the number of extra tries, so a statement
// that keeps meeting lock conflicts waits at most five times.
constexpr int WriterHistoryOdbc_MAX_ATTEMPTS = 6;
constexpr QAVClockTime WriterHistoryOdbc_LOCK_RETRY_WAIT = {0, 100000000};
// Room for one family of columns, terminator included. A column such as user_data_0
// VARBINARY(1024), takes 28 characters, so ids 0 to 9 use 280 and id 10 brings the total to 309.
// Id 11 would reach 338, and the set is refused.
constexpr size_t WriterHistoryOdbc_COLUMN_SET_SIZE = 320;

// EXEC_EXISTS and EXEC_DUPLICATE exclude each other by call: the first can come back when the
// caller passes an existsMessage, the second when it passes a null one. Callers that compare with
// EXEC_OK treat both as failures.
enum WriterHistoryOdbcExecOutcome { EXEC_OK, EXEC_EXISTS, EXEC_DUPLICATE, EXEC_FAILED };

const WriterHistoryOdbcDatabaseConnection *WriterHistoryOdbc_connection(
    const WriterHistoryOdbcHistory *history) {
    return history->connection;
}

int WriterHistoryOdbc_isTimesTen(const WriterHistoryOdbcHistory *history) {
    return history->connection->databaseKind == WriterHistoryOdbc_KIND_TIMESTEN;
}

int WriterHistoryOdbc_usesTtTypes(const WriterHistoryOdbcHistory *history) {
    // Literally major >= 11 and minor >= 2: 12.1 takes the older form.
    return WriterHistoryOdbc_isTimesTen(history) && history->connection->version.major >= 11 &&
           history->connection->version.minor >= 2;
}

// The "<prefix>_<id> VARBINARY(<size>)," set of one column family; 0 when it does not fit.
int WriterHistoryOdbc_formatColumnSet(const WriterHistoryOdbcHistory *history, const char *prefix,
                                      int keyColumns, char *set) {
    // The set starts as an empty string, so a history whose encapsulations all have size 0 adds no
    // column and the surrounding CREATE TABLE text stays well formed.
    set[0] = '\0';
    size_t used = 0;
    for (int32_t i = 0; i < history->encapsulationCount; ++i) {
        const WriterHistoryOdbcEncapsulation &encapsulation = history->encapsulations[i];
        const int32_t size = keyColumns ? encapsulation.maxKeySize : encapsulation.maxSampleSize;
        // An encapsulation of size 0 gets no column at all. With sizes 16 and 0 for ids 0 and 1,
        // the key set is just "key_data_0 VARBINARY(16),".
        if (size == 0) {
            continue;
        }
        // Each column ends with its own comma because the set is pasted directly in front of
        // another column definition. Dropping the last comma would break the statement.
        const int written =
            snprintf(set + used, WriterHistoryOdbc_COLUMN_SET_SIZE - used, "%s_%d VARBINARY(%u),", prefix,
                     encapsulation.encapsulationId, static_cast<unsigned>(size));
        // snprintf returns the length it wanted to write, so reaching the buffer size means the
        // column was cut. Stopping here also keeps the remaining size from wrapping round on the
        // next pass, since it is an unsigned subtraction.
        if (written < 0 || used + static_cast<size_t>(written) >= WriterHistoryOdbc_COLUMN_SET_SIZE) {
            return 0;
        }
        used += static_cast<size_t>(written);
    }
    return 1;
}

// Replaces every INT, BIGINT and TINYINT type word of a text by its TT_ form. The result never
// outgrows the text's buffer: what would not fit is cut, and the statement built from it then fails
// to prepare rather than reading past its end.
void WriterHistoryOdbc_useTtTypes(char *sql) {
    // The text is rebuilt in a second buffer because each replacement makes it three characters
    // longer. The caller's buffer must hold WriterHistoryOdbc_SQL_SIZE bytes, as the result is
    // copied back over it and may fill it.
    char out[WriterHistoryOdbc_SQL_SIZE];
    size_t o = 0;
    for (const char *p = sql; *p != '\0' && o + 1 < sizeof(out);) {
        // The test for the start of the text comes first, so p[-1] is never read in front of the
        // buffer. Requiring a word start keeps the INT inside BIGINT or TINYINT from matching by
        // itself.
        const int wordStart = (p == sql) || p[-1] == ' ' || p[-1] == ',' || p[-1] == '(';
        const char *types[] = {"BIGINT", "TINYINT", "INT"};
        bool replaced = false;
        for (const char *type : types) {
            const size_t n = strlen(type);
            // The character after the word must end it too, so a longer word such as INTEGER is
            // left alone. "registered INT NOT NULL" becomes "registered TT_INT NOT NULL", while
            // column names pass through unchanged.
            if (wordStart && strncmp(p, type, n) == 0 && (p[n] == ' ' || p[n] == ',' || p[n] == ')')) {
                const int written = snprintf(out + o, sizeof(out) - o, "TT_%s", type);
                // snprintf reports the full length even when it cut the word. Clamping to the last
                // byte keeps o inside the buffer and makes the loop condition end the scan.
                o = written < 0 ? o : std::min(o + static_cast<size_t>(written), sizeof(out) - 1);
                // Reading goes on behind the replaced word in the input, so the INT in a freshly
                // written TT_INT is not looked at again.
                p += n;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out[o++] = *p++;
        }
    }
    out[o] = '\0';
    memcpy(sql, out, o + 1);
}

// The TimesTen hash clause of a table, or "".
void WriterHistoryOdbc_formatHashClause(const WriterHistoryOdbcHistory *history, const char *columns,
                                        int32_t limit, char *clause, size_t size) {
    clause[0] = '\0';
    // Other databases get the empty string, so the caller can paste the clause in unconditionally.
    // For instance_key_hash and a limit of 1000, TimesTen gets " UNIQUE HASH ON
    // (instance_key_hash) PAGES =3 ". Both callers name the columns of the table's primary key,
    // and their 128 byte buffers hold the longest clause.
    if (WriterHistoryOdbc_isTimesTen(history)) {
        snprintf(clause, size, " UNIQUE HASH ON (%s) PAGES =%d ", columns,
                 WriterHistoryOdbcPlugin_hashPages(limit));
    }
}

// The common last step of the three table texts. The written argument is the snprintf result, so
// the length check has to come before the type words are replaced: a text that was already cut is
// refused rather than rewritten.
int WriterHistoryOdbc_finishText(const WriterHistoryOdbcHistory *history, int written, char *sql) {
    if (written < 0 || written >= WriterHistoryOdbc_SQL_SIZE) {
        return 0;
    }
    if (WriterHistoryOdbc_usesTtTypes(history)) {
        WriterHistoryOdbc_useTtTypes(sql);
    }
    return 1;
}

// Runs a text on hStmt, rolling back and retrying a TimesTen lock conflict. A failure reports
// whether the table (or row) was there already, by the SQLSTATE of the dialect.
WriterHistoryOdbcExecOutcome WriterHistoryOdbc_execute(WriterHistoryOdbcHistory *history, const char *sql,
                                                       const char *methodName, const char *action, int silent,
                                                       const char *existsMessage) {
    // The existsMessage argument selects how an error is read. Null means that the statement is
    // not expected to find an existing table, and key violations are reported as EXEC_DUPLICATE.
    // Otherwise an existing table gives EXEC_EXISTS, and on SQLite the driver's message must also
    // contain the given text, with an empty text skipping that test.
    const WriterHistoryOdbcDatabaseConnection *connection = WriterHistoryOdbc_connection(history);
    const DLDRIVEROdbc &odbc = connection->driver;
    const int sqlite = connection->databaseKind == WriterHistoryOdbc_KIND_SQLITE;
    for (int attempt = 1; attempt <= WriterHistoryOdbc_MAX_ATTEMPTS; ++attempt) {
        const SQLRETURN result =
            odbc.SQLExecDirect(history->hStmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)), SQL_NTS);
        if (result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO) {
            // The same statement handle serves every text run here, so it is closed after success
            // as well as after failure, leaving no open cursor for the next statement.
            odbc.SQLFreeStmt(history->hStmt, SQL_CLOSE);
            return EXEC_OK;
        }
        // An SQLSTATE is five characters, and the sixth byte holds the terminator.
        char state[6];
        SQLINTEGER nativeError = 0;
        char message[513];
        // The diagnostics are read before the statement is closed: closing clears them.
        const int read =
            WriterHistoryOdbcPlugin_getOdbcError(state, &nativeError, message, sizeof(message), result,
                                                 SQL_HANDLE_STMT, history->hStmt, connection, methodName);
        odbc.SQLFreeStmt(history->hStmt, SQL_CLOSE);
        if (!read) {
            if (!silent) {
                WriterHistoryOdbc_logText(methodName, "get ODBC error");
            }
            return EXEC_FAILED;
        }
        // S0001 is the ODBC 2 state for an existing table and 42S01 its ODBC 3 form. S1000 is the
        // general error state, which says nothing about the cause, so for SQLite the message text
        // is consulted as well.
        if (existsMessage != nullptr && (strcmp(state, "S0001") == 0 || strcmp(state, "42S01") == 0 ||
                                         (sqlite && strcmp(state, "S1000") == 0 &&
                                          (existsMessage[0] == '\0' || strstr(message, existsMessage))))) {
            return EXEC_EXISTS;
        }
        // 23000 is the state for an integrity constraint violation. SQLite is recognised by its
        // native code 19, SQLITE_CONSTRAINT, behind the general state S1000. Nothing is logged
        // here, because the caller decides whether a row that is already there is an error.
        if (existsMessage == nullptr &&
            (strcmp(state, "23000") == 0 || (sqlite && strcmp(state, "S1000") == 0 && nativeError == 19))) {
            return EXEC_DUPLICATE;
        }
        // Lock conflicts are tested after the exists and duplicate cases, so those answers return
        // at once without a rollback. The rollback comes before the wait, so that the locks held
        // by this transaction are not kept while others try to finish.
        if (result == SQL_ERROR && WriterHistoryOdbcPlugin_isLockProblem(connection, nativeError)) {
            if (!SQL_SUCCEEDED(odbc.SQLTransact(connection->environment, connection->autocommitConnection,
                                                SQL_ROLLBACK))) {
                if (!silent) {
                    WriterHistoryOdbc_logText(methodName, "failed to rollback transaction (locking problem)");
                }
                // If the rollback itself fails, the state of the transaction is unknown, so the
                // statement is not tried again.
                return EXEC_FAILED;
            }
            // After the sixth conflict there is no further run to wait for. The loop then ends and
            // the retry limit is reported below.
            if (attempt < WriterHistoryOdbc_MAX_ATTEMPTS) {
                QAVOsapiThread_sleep(&WriterHistoryOdbc_LOCK_RETRY_WAIT);
            }
            continue;
        }
        // A silent caller gets a plain failure for any other error. The diagnostic is then neither
        // logged nor given the chance to be accepted, which the next step allows.
        if (silent) {
            return EXEC_FAILED;
        }
        // A nonzero result from the diagnostic call counts as success, so a result it does not
        // regard as an error lets the caller carry on.
        return WriterHistoryOdbcPlugin_logOdbcDiagnostic(result, 0, methodName, state, nativeError, message,
                                                         action)
                   ? EXEC_OK
                   : EXEC_FAILED;
    }
    if (!silent) {
        WriterHistoryOdbc_logText(methodName,
                                  "maximum number of retries reached when encountering locking problem");
    }
    return EXEC_FAILED;
}

// Runs a statement whose only variable part is the history's id. The format may hold one or two %s
// and no other conversion: the id is passed twice, and printf functions ignore surplus arguments.
// Any outcome but EXEC_OK, a duplicate included, gives 0.
int WriterHistoryOdbc_runSimple(WriterHistoryOdbcHistory *history, const char *format, const char *methodName,
                                const char *action, int silent) {
    char sql[WriterHistoryOdbc_SQL_SIZE];
    if (snprintf(sql, sizeof(sql), format, history->id, history->id) >= static_cast<int>(sizeof(sql))) {
        if (!silent) {
            WriterHistoryOdbc_logText(methodName, "sql string too long");
        }
        return 0;
    }
    return WriterHistoryOdbc_execute(history, sql, methodName, action, silent, nullptr) == EXEC_OK;
}

// Creates a table, or finds it. 1 created, 2 found, 0 failed (logged).
int WriterHistoryOdbc_createTable(WriterHistoryOdbcHistory *history, const char *sql, const char *methodName,
                                  const char *action, const char *existsMessage) {
    switch (WriterHistoryOdbc_execute(history, sql, methodName, action, 0, existsMessage)) {
        case EXEC_OK:
            return 1;
        case EXEC_EXISTS:
            return 2;
        // EXEC_DUPLICATE ends up here with the real failures: while creating a table, a key
        // violation is not an answer that can be used.
        default:
            WriterHistoryOdbc_logText(methodName, action);
            return 0;
    }
}

// The format needs two places for the id, first in the index name and then in the table name.
// Putting the id in the index name keeps the indexes of different histories apart in databases
// where such names are shared by all tables.
int WriterHistoryOdbc_createIndex(WriterHistoryOdbcHistory *history, const char *format,
                                  const char *methodName) {
    char sql[WriterHistoryOdbc_SQL_SIZE];
    snprintf(sql, sizeof(sql), format, history->id, history->id);
    if (!WriterHistoryOdbcPlugin_createIndexWithRetry(history, sql)) {
        WriterHistoryOdbc_logText(methodName, "error creating index");
        return 0;
    }
    return 1;
}

}  // namespace

int32_t WriterHistoryOdbcPlugin_hashPages(int32_t limit) {
    // A negative limit is sized as ten million rows. That gives 39062 pages, which the step below
    // reduces to 7812.
    const int32_t n = (limit < 0) ? 10000000 : limit;
    int32_t pages = n / 256;
    // Up to 390 pages the count is kept, and above that it is divided by five. A limit of 99840
    // gives 390 and stays, while 100096 gives 391 and becomes 78, so the result does not grow
    // steadily with the limit.
    if (pages > 390) {
        pages /= 5;
    }
    return pages;
}

int WriterHistoryOdbcPlugin_formatWriterHistoryTableSql(const WriterHistoryOdbcHistory *history, char *sql) {
    // The table name carries no id, unlike WI and WS: all histories in one database share WH and
    // each has its row, found by the primary key. The column order matters, because the row is
    // later inserted without naming its columns.
    const int written = snprintf(
        sql, WriterHistoryOdbc_SQL_SIZE,
        "CREATE TABLE WH (id CHAR(%d),last_available_sn_high INT NOT NULL,last_available_sn_low BIGINT NOT "
        "NULL,last_source_timestamp_sec INT NOT NULL,last_source_timestamp_frac BIGINT NOT NULL,primary key "
        "(id))",
        MIG_GUID_STRING_LENGTH);
    return WriterHistoryOdbc_finishText(history, written, sql);
}

int WriterHistoryOdbcPlugin_formatInstanceTableSql(const WriterHistoryOdbcHistory *history, char *sql) {
    char keyData[WriterHistoryOdbc_COLUMN_SET_SIZE];
    if (!WriterHistoryOdbc_formatColumnSet(history, "key_data", 1, keyData)) {
        WriterHistoryOdbc_logText("WriterHistoryOdbcPlugin_createInstanceTable", "key_data string too long");
        return 0;
    }
    char hash[128];
    WriterHistoryOdbc_formatHashClause(history, "instance_key_hash", history->property.instances.maximal,
                                       hash, sizeof(hash));
    const char *keyHashType =
        history->connection->databaseKind == WriterHistoryOdbc_KIND_MYSQL ? "VARBINARY" : "BINARY";
    // The key columns sit between disposed and next_deadline_sec and bring their own commas, so an
    // empty set leaves a valid list. The hash clause follows the closing parenthesis because it
    // belongs to the table, not to a column.
    const int written = snprintf(
        sql, WriterHistoryOdbc_SQL_SIZE,
        "CREATE TABLE WI%s (instance_key_hash %s(%d) NOT NULL,registered INT NOT NULL,disposed TINYINT NOT "
        "NULL,%snext_deadline_sec INT NOT NULL,next_deadline_frac BIGINT NOT NULL,dispose_sec INT NOT "
        "NULL,dispose_frac BIGINT NOT NULL,alive_sec INT NOT NULL,alive_frac BIGINT NOT NULL,primary key "
        "(instance_key_hash)) %s",
        history->id, keyHashType, WriterHistoryOdbc_KEY_HASH_SIZE, keyData, hash);
    return WriterHistoryOdbc_finishText(history, written, sql);
}

int WriterHistoryOdbcPlugin_formatSampleTableSql(const WriterHistoryOdbcHistory *history, char *sql) {
    char userData[WriterHistoryOdbc_COLUMN_SET_SIZE];
    if (!WriterHistoryOdbc_formatColumnSet(history, "user_data", 0, userData)) {
        WriterHistoryOdbc_logText("WriterHistoryOdbcPlugin_createSampleTable", "user_data string too long");
        return 0;
    }
    // For a keyless writer this stays empty and the table has no instance_key_hash column. The
    // restore check and the choice of indexes both depend on that difference.
    char keyHashColumn[64] = "";
    if (!history->property.keyless) {
        snprintf(keyHashColumn, sizeof(keyHashColumn), "instance_key_hash BINARY(%d) NOT NULL,",
                 WriterHistoryOdbc_KEY_HASH_SIZE);
    }
    // The hash covers the same pair of columns as the primary key. Its page count comes from the
    // sample limit, where the instance table uses the instance limit.
    char hash[128];
    WriterHistoryOdbc_formatHashClause(history, "sn_high, sn_low", history->property.samples.maximal, hash,
                                       sizeof(hash));
    const int written = snprintf(
        sql, WriterHistoryOdbc_SQL_SIZE,
        "CREATE TABLE WS%s (sn_high INT NOT NULL,sn_low BIGINT NOT NULL,set_first_sn_high INT NOT "
        "NULL,set_first_sn_low BIGINT NOT NULL,%sreader_guid BINARY(%d),source_timestamp_sec INT NOT "
        "NULL,source_timestamp_frac BIGINT NOT NULL,writer_timestamp_sec INT NOT NULL,writer_timestamp_frac "
        "BIGINT "
        "NOT NULL,deadline_sec INT NOT NULL,deadline_frac BIGINT NOT NULL,flags TINYINT NOT "
        "NULL,%sprotocol_parameters VARBINARY(%u),signature_offset INT NOT NULL,bitmap INT NOT NULL,kind "
        "TINYINT "
        "NOT NULL,filter_status_status INT,filter_status_state INT,sample_state TINYINT NOT NULL, primary "
        "key "
        "(sn_high, sn_low)) %s",
        history->id, keyHashColumn, WriterHistoryOdbc_GUID_SIZE, userData,
        static_cast<unsigned>(history->property.inlineQosMaxSize), hash);
    return WriterHistoryOdbc_finishText(history, written, sql);
}

int WriterHistoryOdbcPlugin_createWriterHistoryTable(WriterHistoryOdbcHistory *history) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_createWriterHistoryTable";
    char sql[WriterHistoryOdbc_SQL_SIZE];
    if (!WriterHistoryOdbcPlugin_formatWriterHistoryTableSql(history, sql)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "sql string too long");
        return 0;
    }
    // Both created and found count as success. An existing WH is kept even without restore, since
    // it may hold the rows of other histories; replacing it would lose them.
    return WriterHistoryOdbc_createTable(history, sql, METHOD_NAME, "create writer history table",
                                         "already exists") != 0;
}

int WriterHistoryOdbcPlugin_createWriterHistoryRow(WriterHistoryOdbcHistory *history) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_createWriterHistoryRow";
    char sql[WriterHistoryOdbc_SQL_SIZE];
    // The four zeros follow the column order of the CREATE TABLE text for WH. WH must exist before
    // this step runs.
    snprintf(sql, sizeof(sql), "INSERT INTO WH VALUES ('%s',0,0,0,0)", history->id);
    // The insert doubles as the test for an earlier run: a key violation on id shows that this
    // history already has a row. The null existsMessage is what makes that violation come back as
    // EXEC_DUPLICATE.
    switch (WriterHistoryOdbc_execute(history, sql, METHOD_NAME, "insert wh row", 0, nullptr)) {
        case EXEC_OK:
            return 1;
        case EXEC_DUPLICATE:
            break;
        default:
            WriterHistoryOdbc_logText(METHOD_NAME, "insert wh row");
            return 0;
    }
    // The old row keeps its values when restoring. The flag tells later steps that earlier state
    // was found.
    if (history->restore) {
        history->restoring = 1;
        return 1;
    }
    // Without restore the old row is reset in place to the values a new row would have, which
    // spares a delete and a second insert.
    if (!WriterHistoryOdbc_runSimple(
            history,
            "UPDATE WH SET last_available_sn_high=0,last_available_sn_low=0,last_source_"
            "timestamp_sec=0,last_source_timestamp_frac=0 WHERE id='%s'",
            METHOD_NAME, "update writer history record", 0)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "update writer history record");
        return 0;
    }
    history->restoring = 0;
    return 1;
}

int WriterHistoryOdbcPlugin_createInstanceTable(WriterHistoryOdbcHistory *history) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_createInstanceTable";
    char sql[WriterHistoryOdbc_SQL_SIZE];
    if (!WriterHistoryOdbcPlugin_formatInstanceTableSql(history, sql)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "sql string too long");
        return 0;
    }
    const int created = WriterHistoryOdbc_createTable(history, sql, METHOD_NAME, "create instance table", "");
    if (created == 0) {
        return 0;
    }
    // With restore, the found table is kept as it is and the index step is skipped, because the
    // index was made along with the table. Without restore, the table is dropped first and the
    // same text is run again.
    if (created == 2) {
        if (history->restore) {
            history->restoring = 1;
            return 1;
        }
        if (!WriterHistoryOdbcPlugin_dropInstanceTable(history, 0)) {
            WriterHistoryOdbc_logText(METHOD_NAME, "drop instance table");
            return 0;
        }
        // This time existsMessage is null and only the result 1 passes. A table that is still
        // there after the drop is a failure, not something to find again.
        if (WriterHistoryOdbc_createTable(history, sql, METHOD_NAME, "create instance table", nullptr) != 1) {
            WriterHistoryOdbc_logText(METHOD_NAME, "create instance table");
            return 0;
        }
        history->restoring = 0;
    }
    // Reached for a new table and for a replaced one. Dropping the old table removed its indexes
    // too, so the name I3 followed by the id is free again.
    return WriterHistoryOdbc_createIndex(history, "CREATE INDEX I3%s ON WI%s (registered) ", METHOD_NAME);
}

namespace {

// Under "restore", a found WS must match the writer's keyedness: only a keyed table has the
// instance_key_hash column.
int WriterHistoryOdbc_checkRestoredSampleTable(WriterHistoryOdbcHistory *history) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_createSampleTable";
    const WriterHistoryOdbcDatabaseConnection *connection = history->connection;
    const DLDRIVEROdbc &odbc = connection->driver;
    char sql[WriterHistoryOdbc_SQL_SIZE];
    // The query is a probe for the column and no row is fetched. Whether it runs or fails on an
    // unknown column answers the question, even when the table is empty.
    snprintf(sql, sizeof(sql), "SELECT instance_key_hash FROM WS%s", history->id);
    const SQLRETURN result = odbc.SQLExecDirect(history->hStmt, reinterpret_cast<SQLCHAR *>(sql), SQL_NTS);
    const char *mismatch = "attempt to restore on a keyed topic with an unkeyed topic";
    if (SQL_SUCCEEDED(result)) {
        // A successful SELECT leaves a cursor open on the shared statement handle. It has to be
        // closed before either answer is returned, or the next statement on that handle would meet
        // an invalid cursor state.
        if (!SQL_SUCCEEDED(odbc.SQLFreeStmt(history->hStmt, SQL_CLOSE))) {
            WriterHistoryOdbc_logText(METHOD_NAME, "close cursor");
            return 0;
        }
        if (history->property.keyless) {
            WriterHistoryOdbc_logText(METHOD_NAME, mismatch);
            return 0;
        }
        return 1;
    }
    char state[6];
    SQLINTEGER nativeError = 0;
    char message[513];
    if (!WriterHistoryOdbcPlugin_getOdbcError(state, &nativeError, message, sizeof(message), result,
                                              SQL_HANDLE_STMT, history->hStmt, connection, METHOD_NAME)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "get ODBC error");
        return 0;
    }
    odbc.SQLFreeStmt(history->hStmt, SQL_CLOSE);
    // S0022 and 42S22 are the ODBC 2 and ODBC 3 states for a column that does not exist. SQLite is
    // again told apart by its message. A missing column is the expected answer for a keyless
    // writer and a mismatch for a keyed one.
    if (strcmp(state, "S0022") == 0 || strcmp(state, "42S22") == 0 ||
        (connection->databaseKind == WriterHistoryOdbc_KIND_SQLITE && strcmp(state, "S1000") == 0 &&
         strstr(message, "no such column") != nullptr)) {
        if (!history->property.keyless) {
            WriterHistoryOdbc_logText(METHOD_NAME, mismatch);
            return 0;
        }
        return 1;
    }
    if (WriterHistoryOdbcPlugin_logOdbcDiagnostic(result, 0, METHOD_NAME, state, nativeError, message,
                                                  "create sample table")) {
        return 1;
    }
    WriterHistoryOdbc_logText(METHOD_NAME, "log and check ODBC error");
    return 0;
}

}  // namespace

int WriterHistoryOdbcPlugin_createSampleTable(WriterHistoryOdbcHistory *history) {
    const char *const METHOD_NAME = "WriterHistoryOdbcPlugin_createSampleTable";
    char sql[WriterHistoryOdbc_SQL_SIZE];
    if (!WriterHistoryOdbcPlugin_formatSampleTableSql(history, sql)) {
        WriterHistoryOdbc_logText(METHOD_NAME, "sql string too long");
        return 0;
    }
    // Here the text "already exists" is required in a SQLite message, so another general error is
    // reported as a failure and does not lead to the restore check or the drop.
    const int created =
        WriterHistoryOdbc_createTable(history, sql, METHOD_NAME, "create sample table", "already exists");
    if (created == 0) {
        return 0;
    }
    if (created == 2) {
        if (history->restore) {
            // The restore path ends with this check, so no index is created on a table that was
            // kept.
            return WriterHistoryOdbc_checkRestoredSampleTable(history);
        }
        if (!WriterHistoryOdbcPlugin_dropSampleTable(history, 0)) {
            WriterHistoryOdbc_logText(METHOD_NAME, "drop sample table");
            return 0;
        }
        if (WriterHistoryOdbc_createTable(history, sql, METHOD_NAME, "create sample table", nullptr) != 1) {
            WriterHistoryOdbc_logText(METHOD_NAME, "create sample table");
            return 0;
        }
    }
    if (!WriterHistoryOdbc_createIndex(history, "CREATE INDEX I1%s ON WS%s (sample_state) ", METHOD_NAME)) {
        return 0;
    }
    // A keyless table has no instance_key_hash column to index, so the short circuit both skips I2
    // and returns success.
    return history->property.keyless ||
           WriterHistoryOdbc_createIndex(history, "CREATE INDEX I2%s ON WS%s (instance_key_hash) ",
                                         METHOD_NAME);
}

// A nonzero silent suppresses the logging in this drop, while the return value still tells whether
// it worked. The create path passes 0, as it drops a table it has just found.
int WriterHistoryOdbcPlugin_dropInstanceTable(WriterHistoryOdbcHistory *history, int silent) {
    return WriterHistoryOdbc_runSimple(history, "DROP TABLE WI%s",
                                       "WriterHistoryOdbcPlugin_dropInstanceTable", "drop instance table",
                                       silent);
}

int WriterHistoryOdbcPlugin_dropSampleTable(WriterHistoryOdbcHistory *history, int silent) {
    return WriterHistoryOdbc_runSimple(history, "DROP TABLE WS%s", "WriterHistoryOdbcPlugin_dropSampleTable",
                                       "drop sample table", silent);
}

// Removes just this history's row. The shared table WH stays, because other histories may have
// rows in it.
int WriterHistoryOdbcPlugin_deleteWriterHistoryRow(WriterHistoryOdbcHistory *history, int silent) {
    return WriterHistoryOdbc_runSimple(history, "DELETE FROM WH WHERE id='%s'",
                                       "WriterHistoryOdbcPlugin_deleteWriterHistoryRow",
                                       "delete writer history row", silent);
}

int WriterHistoryOdbcPlugin_createIndexWithRetry(WriterHistoryOdbcHistory *history, const char *sql) {
    // For a database of the kind OTHER no index is created and the step still reports success, so
    // the tables work there without secondary indexes.
    if (history->connection->databaseKind == WriterHistoryOdbc_KIND_OTHER) {
        return 1;
    }
    // The retries come from the common execute step. With a null existsMessage, an index that is
    // already there is an error, which is why callers create indexes only on a table they have
    // just made.
    return WriterHistoryOdbc_execute(history, sql, "WriterHistoryOdbcPlugin_createIndexWithRetry",
                                     "create index", 0, nullptr) == EXEC_OK;
}
