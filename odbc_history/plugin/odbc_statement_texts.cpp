// The texts of the history's prepared statements. The variable pieces are the table suffix
// (the writer's GUID), the encapsulation column names, one "?," per such column, and fixed
// numbers (states, kinds): no value of a sample or an instance ever enters a text.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "odbc_history/plugin/odbc_log.h"

namespace {

// Both capacities include the terminator. A one-digit encapsulation adds 12 characters as
// "user_data_0,", so 26 of them (312) fit and a 27th (324) does not. The marker list would take 79
// entries, so the names run out first.
constexpr size_t WriterHistoryOdbc_NAME_LIST_SIZE = 320;
constexpr size_t WriterHistoryOdbc_MARKER_LIST_SIZE = 160;

// Holds what varies between two histories' texts. The lists and the key hash pieces carry their
// own trailing comma, so an empty piece drops out of a text without leaving a stray comma.
struct WriterHistoryOdbcTextPieces {
    char keyDataNames[WriterHistoryOdbc_NAME_LIST_SIZE];
    char keyDataMarkers[WriterHistoryOdbc_MARKER_LIST_SIZE];
    char userDataNames[WriterHistoryOdbc_NAME_LIST_SIZE];
    char userDataMarkers[WriterHistoryOdbc_MARKER_LIST_SIZE];
    // Its emptiness also serves as the keyless test in the formatters below, which look at the
    // first character.
    const char *keyHashColumn;  // "instance_key_hash," or ""
    const char *keyHashMarker;  // "?," or ""
    // Borrowed from the history. It is appended to WS and WI to name the tables, but in the WH
    // update it is a quoted row id.
    const char *id;
    // Nonzero turns each move into state 4 into a DELETE, except for samples that are not matched
    // by the moving statement.
    int volatileHistory;
    // Nonzero selects "SELECT FIRST 1" instead of a trailing "LIMIT 1".
    int timesTen;
};

// Builds the column names and, in step with them, one marker per column. Returns 0 when either
// list would overflow, and then the lists must not be used. An encapsulation 0 and 2 with key
// columns give "key_data_0,key_data_2," and "?,?,".
int WriterHistoryOdbc_namesAndMarkers(const WriterHistoryOdbcHistory *history, int keyColumns, char *names,
                                      char *markers) {
    // Both lists must start as empty strings: the loop appends at strlen, and with no matching
    // encapsulation the empty strings are the result.
    names[0] = '\0';
    markers[0] = '\0';
    for (int32_t i = 0; i < history->encapsulationCount; ++i) {
        const WriterHistoryOdbcEncapsulation &encapsulation = history->encapsulations[i];
        // A maximum size of zero means the table has no column for this encapsulation. The binding
        // of "@key_data" and "@user_data" skips on the same test; if the two differed, markers and
        // bound places would no longer line up.
        if ((keyColumns ? encapsulation.maxKeySize : encapsulation.maxSampleSize) == 0) {
            continue;
        }
        const size_t used = strlen(names);
        const int written = snprintf(names + used, WriterHistoryOdbc_NAME_LIST_SIZE - used, "%s_%d,",
                                     keyColumns ? "key_data" : "user_data", encapsulation.encapsulationId);
        // snprintf returns the length it wanted to write, so a sum that reaches the capacity means
        // the name was cut. The 3 is room for "?," and the terminator.
        if (written < 0 || used + static_cast<size_t>(written) >= WriterHistoryOdbc_NAME_LIST_SIZE ||
            strlen(markers) + 3 > WriterHistoryOdbc_MARKER_LIST_SIZE) {
            return 0;
        }
        strcat(markers, "?,");
    }
    return 1;
}

// The attribute lets the compiler check the arguments against the format: the format is the second
// argument and the values start at the third. It needs formats that are literals, which is why the
// shared parts of the texts are macros and not strings.
int WriterHistoryOdbc_print(char *sql, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Expects a buffer of WriterHistoryOdbc_SQL_SIZE bytes. Returns 1 when the whole text fitted and 0
// when it was cut or could not be formatted.
int WriterHistoryOdbc_print(char *sql, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = vsnprintf(sql, WriterHistoryOdbc_SQL_SIZE, format, arguments);
    va_end(arguments);
    // The returned length leaves out the terminator, so a length equal to the buffer size already
    // means that the last character was lost.
    return written >= 0 && written < WriterHistoryOdbc_SQL_SIZE;
}

// Takes the key data names, then the table suffix. The column order must stay that of
// WHO_INSTANCE_RESULT in odbc_statements.cpp, because results are bound by position. With one key
// column the middle reads "disposed,key_data_0,next_deadline_sec".
#define WHO_INSTANCE_COLUMNS                                                                                 \
    "SELECT "                                                                                                \
    "instance_key_hash,registered,disposed,%snext_deadline_sec,next_deadline_frac,dispose_sec,dispose_frac," \
    "alive_sec,alive_frac FROM WI%s"
// Takes the key hash column, the user data names and the table suffix, in that order. Its columns
// are bound by position from WHO_SAMPLE_ROW, so a column added here needs a name at the same place
// there.
#define WHO_SAMPLE_COLUMNS                                                                                   \
    "SELECT "                                                                                                \
    "sn_high,sn_low,set_first_sn_high,set_first_sn_low,%sreader_guid,source_timestamp_sec,source_timestamp_" \
    "frac,writer_timestamp_sec,writer_timestamp_frac,deadline_sec,deadline_frac,flags,%sprotocol_"           \
    "parameters,"                                                                                            \
    "signature_offset,bitmap,kind,filter_status_status,filter_status_state,sample_state FROM WS%s"
// The numbers are the new state, then the state a row must have now. The markers take high, high,
// low and compare the pair strictly: for a limit of (2,10), rows (1,500) and (2,9) change but
// (2,10) does not.
#define WHO_STATE_CHANGE_SN \
    "sample_state=%d WHERE sample_state=%d AND ((sn_high < ?) OR (sn_high = ? AND sn_low<?))"
// Compares seconds first and fractions only on equal seconds, and includes the limit itself: for
// (100,5), timestamps (99,800) and (100,5) match and (100,6) does not.
#define WHO_STATE_CHANGE_TIME                                                                               \
    "sample_state=%d WHERE sample_state=%d AND (writer_timestamp_sec < ? OR (writer_timestamp_sec = ? AND " \
    "writer_timestamp_frac <= ?))"
// The volatile counterpart of WHO_STATE_CHANGE_SN. It takes the suffix and only the present state,
// but keeps the same three markers, so one parameter list serves both forms.
#define WHO_DELETE_SN \
    "DELETE FROM WS%s WHERE sample_state=%d AND ((sn_high < ?) OR (sn_high = ? AND sn_low<?))"
// Deletes by the same inclusive time limit and the same three markers as WHO_STATE_CHANGE_TIME.
#define WHO_DELETE_TIME                                                                                      \
    "DELETE FROM WS%s WHERE sample_state=%d AND (writer_timestamp_sec < ? OR (writer_timestamp_sec = ? AND " \
    "writer_"                                                                                                \
    "timestamp_frac <= ?))"

// Returns 1 for a complete text, 0 for one that was too long and -1 for an index it does not know,
// which tells the caller to try the sample texts. Some texts here read the sample table, but they
// concern the samples of one instance.
int WriterHistoryOdbc_formatInstanceText(const WriterHistoryOdbcTextPieces &p,
                                         WriterHistoryOdbcStatementIndex index, char *sql) {
    switch (index) {
        case WriterHistoryOdbc_selectInstanceStmt:
            return WriterHistoryOdbc_print(sql, WHO_INSTANCE_COLUMNS " ORDER BY instance_key_hash",
                                           p.keyDataNames, p.id);
        // The comparison includes the given hash, so a scan can start at a known instance and go
        // on in hash order.
        case WriterHistoryOdbc_selectInstanceIterationStmt:
            return WriterHistoryOdbc_print(
                sql, WHO_INSTANCE_COLUMNS " WHERE instance_key_hash >= ? ORDER BY instance_key_hash",
                p.keyDataNames, p.id);
        // The instance that was alive longest ago comes first, and the key hash settles equal
        // times. Only the first column is bound in the statement table; the second is selected
        // without a place.
        case WriterHistoryOdbc_selectUnregisteredInstanceStmt:
            return WriterHistoryOdbc_print(sql,
                                           "SELECT instance_key_hash,registered FROM WI%s WHERE "
                                           "registered=%d ORDER BY alive_sec, alive_frac, instance_key_hash",
                                           p.id, 0);
        // Descending order on the flag puts disposed instances first, sorted by dispose time among
        // themselves; the registered ones that are not disposed follow. An instance that is
        // disposed but no longer registered is included too.
        case WriterHistoryOdbc_selectAliveOrDisposedInstanceStmt:
            return WriterHistoryOdbc_print(sql,
                                           "SELECT instance_key_hash FROM WI%s WHERE registered=1 OR "
                                           "disposed=1 ORDER BY disposed DESC, dispose_sec, dispose_frac, "
                                           "alive_sec, alive_frac, instance_key_hash",
                                           p.id);
        case WriterHistoryOdbc_findInstanceStmt:
            return WriterHistoryOdbc_print(sql, WHO_INSTANCE_COLUMNS " WHERE instance_key_hash = ? ",
                                           p.keyDataNames, p.id);
        case WriterHistoryOdbc_getInstancesStmt:
            return WriterHistoryOdbc_print(sql, WHO_INSTANCE_COLUMNS, p.keyDataNames, p.id);
        // Three markers, one per key data column, then six for the three times. With one key
        // column that makes ten values, matching the names of WHO_INSTANCE_RESULT that are bound
        // as parameters.
        case WriterHistoryOdbc_insertInstanceStmt:
            return WriterHistoryOdbc_print(
                sql,
                "INSERT INTO WI%s (instance_key_hash,registered,disposed,%snext_deadline_sec,"
                "next_deadline_frac,dispose_sec,dispose_frac,alive_sec,alive_frac) VALUES "
                "(?,?,?,%s?,?,?,?,?,?)",
                p.id, p.keyDataNames, p.keyDataMarkers);
        // Both handles share one text because the same update is prepared once on the autocommit
        // and once on the manual-commit connection. The key hash is the last marker, after the
        // eight new values, and key data is left as inserted.
        case WriterHistoryOdbc_updateInstanceAutoStmt:
        case WriterHistoryOdbc_updateInstanceManualStmt:
            return WriterHistoryOdbc_print(
                sql,
                "UPDATE WI%s SET registered = ?,disposed = ?,next_deadline_sec = "
                "?,next_deadline_frac = ?,dispose_sec = ?,dispose_frac = ?,alive_sec = "
                "?,alive_frac = ? WHERE instance_key_hash = ?",
                p.id);
        case WriterHistoryOdbc_deleteInstanceStmt:
            return WriterHistoryOdbc_print(sql, "DELETE FROM WI%s WHERE instance_key_hash = ?", p.id);
        // Without a key hash column there is nothing to select by, so the keyless form deletes
        // every row except those of the end-of-coherent-set kind. It has no marker, which is why
        // it needs its own description with an empty parameter list.
        case WriterHistoryOdbc_deleteInstanceSamplesStmt:
            return p.keyHashColumn[0] == '\0'
                       ? WriterHistoryOdbc_print(sql, "DELETE FROM WS%s WHERE kind <> %d", p.id,
                                                 static_cast<int>(WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET))
                       : WriterHistoryOdbc_print(sql, "DELETE FROM WS%s WHERE instance_key_hash = ?", p.id);
        // The text sets no row limit: the oldest disposed instance is simply the first row. ASC is
        // written once, but ascending is the default for the other columns as well.
        case WriterHistoryOdbc_findOldestDisposedInstanceStmt:
            return WriterHistoryOdbc_print(
                sql,
                "SELECT instance_key_hash, dispose_sec, dispose_frac FROM WI%s WHERE registered=1 "
                "AND disposed=1 ORDER BY dispose_sec, dispose_frac, instance_key_hash ASC",
                p.id);
        case WriterHistoryOdbc_findOldestAliveInstanceStmt:
            return WriterHistoryOdbc_print(
                sql,
                "SELECT instance_key_hash, alive_sec, alive_frac FROM WI%s WHERE registered=1 "
                "AND disposed=0 ORDER BY alive_sec, alive_frac, instance_key_hash ASC",
                p.id);
        // Counts the rows not yet in state 4. For the states these texts use, 1 to 4, "less than
        // 4" selects the same rows as the "!= 4" of the count over the whole history.
        case WriterHistoryOdbc_countInstanceNonReclaimableSamplesStmt:
            return WriterHistoryOdbc_print(
                sql, "SELECT COUNT(*) FROM WS%s WHERE sample_state < %d AND instance_key_hash = ? ", p.id, 4);
        case WriterHistoryOdbc_getSampleInstanceStmt:
            return WriterHistoryOdbc_print(
                sql, "SELECT instance_key_hash  FROM WS%s WHERE sn_high = ? AND sn_low = ?", p.id);
        // With an empty key hash piece the condition disappears and the count covers the whole
        // sample table.
        case WriterHistoryOdbc_countInstanceSamplesStmt:
            return WriterHistoryOdbc_print(sql, "SELECT COUNT(*) FROM WS%s%s", p.id,
                                           p.keyHashColumn[0] != '\0' ? " WHERE instance_key_hash = ?" : "");
        case WriterHistoryOdbc_findOldestInstanceSampleStmt:
            return WriterHistoryOdbc_print(
                sql,
                "SELECT sn_high, sn_low FROM WS%s WHERE instance_key_hash = ? ORDER BY sn_high, sn_low ASC",
                p.id);
        // Looks only at rows in state 4, the one that setReclaimable writes, so the first row is
        // the instance's lowest sequence number that may be given up.
        case WriterHistoryOdbc_findOldestKeepIfPossibleInstanceSampleStmt:
            return WriterHistoryOdbc_print(sql,
                                           "SELECT sn_high, sn_low FROM WS%s WHERE sample_state=%d AND "
                                           "instance_key_hash=? ORDER BY sn_high, sn_low ASC",
                                           p.id, 4);
        // The markers are the key hash, then seconds, seconds and fraction of the limit. Rows
        // whose kind is not 0 are left alone however old they are.
        case WriterHistoryOdbc_pruneLifespanExpiredPerInstanceStmt:
            return WriterHistoryOdbc_print(sql,
                                           "DELETE FROM WS%s WHERE instance_key_hash = ? AND kind=%d AND "
                                           "(writer_timestamp_sec < ? OR (writer_timestamp_sec = ? AND "
                                           "writer_timestamp_frac <= ?))",
                                           p.id, 0);
        // The first two markers are the new deadline and the last three are the present time. With
        // now at (50,0), an instance due at (50,0) moves on and one due at (50,1) stays;
        // unregistered and disposed instances are not touched.
        case WriterHistoryOdbc_updateNextDeadlineStmt:
            return WriterHistoryOdbc_print(
                sql,
                "UPDATE WI%s SET next_deadline_sec=?, next_deadline_frac=? WHERE registered = "
                "1 AND disposed = 0 AND (next_deadline_sec < ? OR (next_deadline_sec = ? AND "
                "next_deadline_frac <= ?))",
                p.id);
        case WriterHistoryOdbc_earliestDeadlineStmt:
            return WriterHistoryOdbc_print(
                sql,
                "SELECT next_deadline_sec,next_deadline_frac FROM WI%s WHERE registered = 1 "
                "AND disposed = 0 ORDER BY next_deadline_sec, next_deadline_frac ASC",
                p.id);
        // Uses the same expiry test as the deadline update, but descending order makes the first
        // row the greatest key hash among the expired instances. Run after that update, it would
        // judge the new deadlines and not the ones that expired.
        case WriterHistoryOdbc_lastInstanceDeadlineExpiredStmt:
            return WriterHistoryOdbc_print(
                sql,
                "SELECT instance_key_hash FROM WI%s WHERE registered = 1 AND disposed = 0 AND "
                "(next_deadline_sec < ? OR (next_deadline_sec = ? AND next_deadline_frac <= "
                "?)) ORDER BY instance_key_hash DESC",
                p.id);
        // Distinct from 0, which would report a known statement whose text did not fit.
        default:
            return -1;
    }
}

// Covers the statements over the whole sample table and the WH row, with the same three results as
// the instance formatter. The sample insert is not among its cases and is formatted separately.
int WriterHistoryOdbc_formatSampleText(const WriterHistoryOdbcTextPieces &p,
                                       WriterHistoryOdbcStatementIndex index, char *sql) {
    const bool v = p.volatileHistory;
    switch (index) {
        // Starts at the given sequence number, that number included: from (0,7) it gives (0,7),
        // (0,8) and so on, and then the rows with a greater high part.
        case WriterHistoryOdbc_selectSampleStmt:
            return WriterHistoryOdbc_print(sql,
                                           "SELECT sn_high,sn_low FROM WS%s WHERE (sn_high > ?) OR (sn_high "
                                           "= ? AND sn_low >= ?) ORDER BY "
                                           "sn_high, sn_low ASC",
                                           p.id);
        case WriterHistoryOdbc_selectSampleIterationStmt:
            return WriterHistoryOdbc_print(
                sql,
                WHO_SAMPLE_COLUMNS
                " WHERE (sn_high > ?) OR (sn_high = ? AND sn_low >= ?) ORDER BY sn_high, sn_low ASC",
                p.keyHashColumn, p.userDataNames, p.id);
        case WriterHistoryOdbc_findSampleStmt:
            return WriterHistoryOdbc_print(sql, WHO_SAMPLE_COLUMNS " WHERE sn_high = ? AND sn_low = ?",
                                           p.keyHashColumn, p.userDataNames, p.id);
        // Only these nine columns change after the insert. The sequence number, timestamps, kind
        // and user data keep their first values, and the two markers of the sequence number come
        // last.
        case WriterHistoryOdbc_updateSampleStmt:
            return WriterHistoryOdbc_print(
                sql,
                "UPDATE WS%s SET deadline_sec=?,deadline_frac=?,flags=?,protocol_parameters=?,"
                "signature_offset=?,bitmap=?,filter_status_status=?,filter_status_state=?,"
                "sample_state = ? WHERE sn_high = ? AND sn_low = ?",
                p.id);
        case WriterHistoryOdbc_deleteSampleStmt:
            return WriterHistoryOdbc_print(sql, "DELETE FROM WS%s WHERE sn_high = ? AND sn_low = ?", p.id);
        // The key hash is the last column here, so it needs a leading comma in place of the
        // trailing one in the stored piece. It vanishes for keyless histories, just as
        // "@instance_key_hash" does when the columns are bound.
        case WriterHistoryOdbc_findOldestKeepIfPossibleSampleStmt:
            return WriterHistoryOdbc_print(
                sql,
                "SELECT sn_high, sn_low%s FROM WS%s WHERE sample_state=%d  ORDER BY sn_high, "
                "sn_low ASC",
                p.keyHashColumn[0] != '\0' ? ", instance_key_hash" : "", p.id, 4);
        case WriterHistoryOdbc_pruneLifespanExpiredStmt:
            return WriterHistoryOdbc_print(
                sql,
                "DELETE FROM WS%s WHERE kind = %d AND (writer_timestamp_sec < ? OR "
                "(writer_timestamp_sec = ? AND writer_timestamp_frac <= ?))",
                p.id, 0);
        // A volatile history drops the row at once instead of marking it. Both forms take the same
        // two markers, so the binding does not depend on the durability.
        case WriterHistoryOdbc_setReclaimableStmt:
            return v ? WriterHistoryOdbc_print(sql, "DELETE FROM WS%s WHERE sn_high=? AND sn_low=?", p.id)
                     : WriterHistoryOdbc_print(
                           sql, "UPDATE WS%s SET sample_state=%d WHERE sn_high=? AND sn_low=?", p.id, 4);
        // Note the argument order: the UPDATE takes the new state 4 and then the present state 2,
        // while the DELETE has no new state to take.
        case WriterHistoryOdbc_changeElapsedToPossibleForReclaimSnStmt:
            return v ? WriterHistoryOdbc_print(sql, WHO_DELETE_SN, p.id, 2)
                     : WriterHistoryOdbc_print(sql, "UPDATE WS%s SET " WHO_STATE_CHANGE_SN, p.id, 4, 2);
        // The row goes from state 1 to 3, not to 4, so it is still needed and stays an UPDATE even
        // for a volatile history.
        case WriterHistoryOdbc_changeKeepToNotElapsedForReclaimSnStmt:
            return WriterHistoryOdbc_print(sql, "UPDATE WS%s SET " WHO_STATE_CHANGE_SN, p.id, 3, 1);
        case WriterHistoryOdbc_changeKeepToPossibleForReclaimSnStmt:
            return v ? WriterHistoryOdbc_print(sql, WHO_DELETE_SN, p.id, 1)
                     : WriterHistoryOdbc_print(sql, "UPDATE WS%s SET " WHO_STATE_CHANGE_SN, p.id, 4, 1);
        // The second step for rows that the sequence number statement put into state 3: once their
        // writer timestamp reaches the limit they go to state 4, or are deleted.
        case WriterHistoryOdbc_changeNotElapsedToPossibleForKeepDurationStmt:
            return v ? WriterHistoryOdbc_print(sql, WHO_DELETE_TIME, p.id, 3)
                     : WriterHistoryOdbc_print(sql, "UPDATE WS%s SET " WHO_STATE_CHANGE_TIME, p.id, 4, 3);
        // State 2 still counts as not reclaimable, so this too is an UPDATE for both durabilities.
        // The change by sequence number from 2 to 4 finishes the move.
        case WriterHistoryOdbc_changeKeepToElapsedForKeepDurationStmt:
            return WriterHistoryOdbc_print(sql, "UPDATE WS%s SET " WHO_STATE_CHANGE_TIME, p.id, 2, 1);
        case WriterHistoryOdbc_changeKeepToPossibleForKeepDurationStmt:
            return v ? WriterHistoryOdbc_print(sql, WHO_DELETE_TIME, p.id, 1)
                     : WriterHistoryOdbc_print(sql, "UPDATE WS%s SET " WHO_STATE_CHANGE_TIME, p.id, 4, 1);
        case WriterHistoryOdbc_countNonReclaimableSamplesStmt:
            return WriterHistoryOdbc_print(sql, "SELECT COUNT(*) FROM WS%s WHERE sample_state != %d", p.id,
                                           4);
        // WH is one table shared by histories, so the id selects the row here instead of naming a
        // table. It is part of the text, which leaves four markers for the values.
        case WriterHistoryOdbc_updateWriterHistoryRowStmt:
            return WriterHistoryOdbc_print(
                sql,
                "UPDATE WH SET last_available_sn_high=?,last_available_sn_low=?,last_source_"
                "timestamp_sec=?,last_source_timestamp_frac=? WHERE id='%s'",
                p.id);
        // The two dialects put the row limit in different places: after SELECT, or at the end of
        // the text. The conditions and the order are the same.
        case WriterHistoryOdbc_findOldestNonReclaimableSampleStmt:
            return p.timesTen ? WriterHistoryOdbc_print(
                                    sql,
                                    "SELECT FIRST 1 sn_high, sn_low FROM WS%s WHERE sample_state != %d  "
                                    "ORDER BY sn_high, sn_low ASC",
                                    p.id, 4)
                              : WriterHistoryOdbc_print(
                                    sql,
                                    "SELECT sn_high, sn_low FROM WS%s WHERE sample_state != %d  ORDER "
                                    "BY sn_high, sn_low ASC LIMIT 1",
                                    p.id, 4);
        // The strict ">" is the exact opposite of the "<=" in WHO_STATE_CHANGE_TIME, so a row at
        // the limit counts as expired in both. The parentheses around the two states are needed
        // because AND binds tighter than OR.
        case WriterHistoryOdbc_findOldestNonExpiredSampleStmt:
            return p.timesTen ? WriterHistoryOdbc_print(
                                    sql,
                                    "SELECT FIRST 1 sn_high, sn_low  FROM WS%s WHERE  (sample_state = %d OR  "
                                    "sample_state = %d) AND  ((writer_timestamp_sec > ? OR  "
                                    "(writer_timestamp_sec = ? AND writer_timestamp_frac > ?)))  ORDER BY "
                                    "sn_high, sn_low ASC",
                                    p.id, 3, 1)
                              : WriterHistoryOdbc_print(
                                    sql,
                                    "SELECT sn_high, sn_low  FROM WS%s WHERE (sample_state = %d OR  "
                                    "sample_state = %d) AND  ((writer_timestamp_sec > ? OR "
                                    "(writer_timestamp_sec = ? AND writer_timestamp_frac > ?))) ORDER BY "
                                    "sn_high, sn_low ASC  LIMIT 1",
                                    p.id, 3, 1);
        default:
            return -1;
    }
}

// Both forms use the same markers: 19 fixed ones, one more for a keyed history and one per user
// data column, so a keyed history with one such column binds 21 values.
int WriterHistoryOdbc_formatInsertSampleText(const WriterHistoryOdbcHistory *history,
                                             const WriterHistoryOdbcTextPieces &p, char *sql) {
    // No column list is given, so the values go in by table position. The table must have its
    // columns in exactly the order of the named form below.
    if (history->connection->databaseKind == WriterHistoryOdbc_KIND_MYSQL) {
        return WriterHistoryOdbc_print(sql,
                                       "INSERT INTO WS%s  VALUES (?,?,?,?,%s?,?,?,?,?,?,?,?,%s?,?,?,?,?,?,?)",
                                       p.id, p.keyHashMarker, p.userDataMarkers);
    }
    return WriterHistoryOdbc_print(
        sql,
        "INSERT INTO WS%s (sn_high,sn_low,set_first_sn_high,set_first_sn_low,%sreader_guid,"
        "source_timestamp_sec,source_timestamp_frac,writer_timestamp_sec,writer_timestamp_"
        "frac,deadline_sec,deadline_frac,flags,%sprotocol_parameters,signature_offset,"
        "bitmap,kind,filter_status_status,filter_status_state,sample_state) VALUES "
        "(?,?,?,?,%s?,?,?,?,?,?,?,?,%s?,?,?,?,?,?,?)",
        p.id, p.keyHashColumn, p.userDataNames, p.keyHashMarker, p.userDataMarkers);
}

}  // namespace

// Writes the text for one statement and returns 1, or 0 when a list or the text does not fit. An
// index without a text also gives 0, because both formatters answer -1 and the last comparison
// turns that into 0.
int WriterHistoryOdbcPlugin_formatStatementSql(const WriterHistoryOdbcHistory *history,
                                               WriterHistoryOdbcStatementIndex index, char *sql) {
    WriterHistoryOdbcTextPieces pieces;
    // The flag 1 collects the key columns and 0 the user data columns. The pieces start
    // uninitialized, so nothing may be formatted before both calls have succeeded.
    if (!WriterHistoryOdbc_namesAndMarkers(history, 1, pieces.keyDataNames, pieces.keyDataMarkers) ||
        !WriterHistoryOdbc_namesAndMarkers(history, 0, pieces.userDataNames, pieces.userDataMarkers)) {
        return 0;
    }
    pieces.keyHashColumn = history->property.keyless ? "" : "instance_key_hash,";
    pieces.keyHashMarker = history->property.keyless ? "" : "?,";
    pieces.id = history->id;
    pieces.volatileHistory = history->property.durabilityKind == WRITERHISTORY_DURABILITY_KIND_VOLATILE;
    pieces.timesTen = history->connection->databaseKind == WriterHistoryOdbc_KIND_TIMESTEN;
    // Taken out first because this text depends on the database kind, which the pieces do not
    // carry; neither of the other formatters knows this index.
    if (index == WriterHistoryOdbc_insertSampleStmt) {
        return WriterHistoryOdbc_formatInsertSampleText(history, pieces, sql);
    }
    // Only -1 may pass on to the sample texts. A 0 is kept as the answer, since it means that the
    // statement was found but its text was too long.
    const int instanceText = WriterHistoryOdbc_formatInstanceText(pieces, index, sql);
    return instanceText >= 0 ? instanceText : WriterHistoryOdbc_formatSampleText(pieces, index, sql) > 0;
}
