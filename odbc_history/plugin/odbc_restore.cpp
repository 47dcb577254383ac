// Rebuilding a history from its tables when a writer is created again with "restore" 1.
//
// What the restore trusts: every committed row it can take. What it does not: a coherent set
// whose end was never written (the writer died inside it), which it deletes newest first, and
// samples beyond the writer's current resource limits, which it prunes preferring rows already
// possible. A row it cannot take (a NULL where a value must be, a sample whose instance row is
// missing) stays where it is, skipped by every step and said with the count at every restore, so
// that an operator who mends it has it restored the next time; its number is not given again.
// Everything restored counts as delivered (state possible): the readers of the dead writer
// either had it or will ask for it again as a late joiner.
//
// The texts run once are executed directly on hStmt with their columns bound to local 64-bit
// values. Each scan reads one row and closes its cursor before it deletes: a read cursor left
// open on one connection blocks the other connection's commit on SQLite.

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/plugin/odbc_log.h"
#include "platform/reda/fast_buffer_pool.h"

namespace {

constexpr const char *RESTORE_INSTANCES = "WriterHistoryOdbcRestore_restoreInstances";
constexpr const char *RESTORE_SAMPLES = "WriterHistoryOdbcRestore_restoreSamples";
constexpr const char *PRUNE_INSTANCE_SAMPLES = "WriterHistoryOdbcRestore_pruneInstanceSamples";
constexpr const char *PRUNE_SAMPLES = "WriterHistoryOdbcRestore_pruneSamples";
constexpr size_t RESTORE_SQL_SIZE = 1024;
const QAVLogMessageTemplate WRITERHISTORY_ODBC_LOG_GET_s = {0x02164000, "!get %s\n"};
const QAVLogMessageTemplate WRITERHISTORY_ODBC_LOG_ADD_s = {0x02164000, "!add %s\n"};

void WriterHistoryOdbc_logWarning(const char *methodName, const char *text) {
    WriterHistoryOdbc_log(QAVLog_LEVEL_WARNING, methodName, &WRITERHISTORY_ODBC_LOG_TEXT_s, text);
}

// ---- direct texts on hStmt ----

int WriterHistoryOdbc_formatText(char *sql, const char *methodName, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

int WriterHistoryOdbc_formatText(char *sql, const char *methodName, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(sql, RESTORE_SQL_SIZE, format, arguments);
    va_end(arguments);
    if (length < 0 || static_cast<size_t>(length) >= RESTORE_SQL_SIZE) {
        WriterHistoryOdbc_logText(methodName, "sql string too long");
        return 0;
    }
    return 1;
}

// The condition of the rows a restore cannot take: a NULL in a column that must hold a value, or
// (keyed) a sample whose instance row is missing, as a commit that never ran leaves it.
int WriterHistoryOdbc_unrestorableCondition(const WriterHistoryOdbcHistory *h, char *where) {
    if (h->property.keyless) {
        return WriterHistoryOdbc_formatText(where, RESTORE_SAMPLES, "%s",
                                            "sn_high IS NULL OR sn_low IS NULL OR kind IS NULL");
    }
    return WriterHistoryOdbc_formatText(
        where, RESTORE_SAMPLES,
        "sn_high IS NULL OR sn_low IS NULL OR kind IS NULL OR (kind <> %d AND NOT EXISTS (SELECT 1 FROM "
        "WI%s i WHERE i.instance_key_hash = WS%s.instance_key_hash))",
        static_cast<int>(WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET), h->id, h->id);
}

// Its negation, for every step that reads what is restored. The condition is never NULL (each of
// its terms is a test for NULL, or compares a kind that is not NULL there).
int WriterHistoryOdbc_restorableCondition(const WriterHistoryOdbcHistory *h, char *where) {
    char unrestorable[RESTORE_SQL_SIZE];
    return WriterHistoryOdbc_unrestorableCondition(h, unrestorable) &&
           WriterHistoryOdbc_formatText(where, RESTORE_SAMPLES, "NOT (%s)", unrestorable);
}

int WriterHistoryOdbc_check(WriterHistoryOdbcHistory *h, SQLRETURN result, const char *methodName,
                            const char *text) {
    return WriterHistoryOdbcPlugin_handleOdbcError(nullptr, result, SQL_HANDLE_STMT, h->hStmt, h->connection,
                                                   1, 1, methodName, text);
}

// Unbinds what the previous text bound, then executes this one.
int WriterHistoryOdbc_direct(WriterHistoryOdbcHistory *h, const char *sql, const char *methodName,
                             const char *text) {
    const DLDRIVEROdbc &odbc = h->connection->driver;
    if (!SQL_SUCCEEDED(odbc.SQLFreeStmt(h->hStmt, SQL_UNBIND)) ||
        !SQL_SUCCEEDED(odbc.SQLFreeStmt(h->hStmt, SQL_RESET_PARAMS))) {
        WriterHistoryOdbc_logText(methodName, "unbind columns");
        return 0;
    }
    return WriterHistoryOdbc_check(
        h, odbc.SQLExecDirect(h->hStmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)), SQL_NTS),
        methodName, text);
}

int WriterHistoryOdbc_bindBigint(WriterHistoryOdbcHistory *h, SQLUSMALLINT column, int64_t *value,
                                 SQLLEN *indicator, const char *methodName, const char *text) {
    return WriterHistoryOdbc_check(
        h, h->connection->driver.SQLBindCol(h->hStmt, column, SQL_C_SBIGINT, value, 0, indicator), methodName,
        text);
}

int WriterHistoryOdbc_fetchDirect(WriterHistoryOdbcHistory *h, int *found, const char *methodName,
                                  const char *text) {
    const SQLRETURN result = h->connection->driver.SQLFetch(h->hStmt);
    *found = SQL_SUCCEEDED(result);
    return WriterHistoryOdbc_check(h, result, methodName, text);
}

// Closes the cursor and lets go of the columns, which are bound to the caller's locals.
int WriterHistoryOdbc_closeDirect(WriterHistoryOdbcHistory *h, const char *methodName) {
    const DLDRIVEROdbc &odbc = h->connection->driver;
    const int closed = WriterHistoryOdbcPlugin_handleOdbcError(nullptr, odbc.SQLFreeStmt(h->hStmt, SQL_CLOSE),
                                                               SQL_HANDLE_STMT, h->hStmt, h->connection, 0, 1,
                                                               methodName, "close cursor");
    odbc.SQLFreeStmt(h->hStmt, SQL_UNBIND);
    return closed;
}

constexpr int RESTORE_MAX_COLUMNS = 5;

// Runs a text whose columns are all integers and reads its first row into values (*found 0 when
// it has none), closing the cursor after the fetch.
int WriterHistoryOdbc_selectRow(WriterHistoryOdbcHistory *h, const char *sql, int columnCount,
                                int64_t *values, const char *const *bindTexts, const char *methodName,
                                const char *text, const char *fetchText, int *found) {
    SQLLEN indicators[RESTORE_MAX_COLUMNS] = {};
    *found = 0;
    if (columnCount > RESTORE_MAX_COLUMNS || !WriterHistoryOdbc_direct(h, sql, methodName, text)) {
        return 0;
    }
    for (int c = 0; c < columnCount; ++c) {
        if (!WriterHistoryOdbc_bindBigint(h, static_cast<SQLUSMALLINT>(c + 1), &values[c], &indicators[c],
                                          methodName, bindTexts[c])) {
            // The query ran: its cursor would make the next text on hStmt fail.
            WriterHistoryOdbc_closeDirect(h, methodName);
            return 0;
        }
    }
    const int fetched = WriterHistoryOdbc_fetchDirect(h, found, methodName, fetchText);
    return WriterHistoryOdbc_closeDirect(h, methodName) && fetched;
}

// Runs a text whose single row holds one count; 1 with *countOut.
int WriterHistoryOdbc_count(WriterHistoryOdbcHistory *h, const char *format, const char *methodName,
                            const char *text, const char *bindText, const char *fetchText,
                            uint32_t *countOut) {
    char sql[RESTORE_SQL_SIZE];
    int64_t count = 0;
    int found = 0;
    if (!WriterHistoryOdbc_formatText(sql, methodName, format, h->id) ||
        !WriterHistoryOdbc_selectRow(h, sql, 1, &count, &bindText, methodName, text, fetchText, &found)) {
        return 0;
    }
    *countOut = found ? static_cast<uint32_t>(count) : 0;
    return 1;
}

REDASequenceNumber WriterHistoryOdbc_snOf(int64_t high, int64_t low) {
    return {static_cast<int32_t>(high), static_cast<uint32_t>(low)};
}

// Deletes one sample row in its own transaction (with the WH row when it held the newest number:
// the numbers of an unfinished coherent set are not given again by a later restart either).
int WriterHistoryOdbc_deleteRestoredRow(WriterHistoryOdbcHistory *h, const REDASequenceNumber &sn,
                                        const char *methodName, const char *text) {
    h->parameters.sn = sn;
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_deleteSampleStmt, methodName, text) ||
        !WriterHistoryOdbc_keepNumberingForDelete(h, sn, methodName) ||
        !WriterHistoryOdbc_commit(h, methodName)) {
        WriterHistoryOdbc_rollback(h, methodName);
        return 0;
    }
    --h->sampleCount;
    return 1;
}

// The oldest row a prepared scan returns, read and closed; *found 0 when there is none.
int WriterHistoryOdbc_oldestOf(WriterHistoryOdbcHistory *h, WriterHistoryOdbcStatementIndex index, int *found,
                               REDASequenceNumber *snOut, const char *methodName, const char *text,
                               const char *fetchText) {
    if (!WriterHistoryOdbc_execute(h, index, methodName, text)) {
        return 0;
    }
    const int fetched = WriterHistoryOdbc_fetch(h, index, found, methodName, fetchText);
    if (!WriterHistoryOdbc_closeCursor(h, index, methodName) || !fetched) {
        return 0;
    }
    if (*found) {
        WriterHistoryOdbcPlugin_copySampleBigints(h);
        *snOut = h->odbcSample->base.sn;
    }
    return 1;
}

// Deletes up to *excess rows, oldest first, as the prepared scan returns them.
int WriterHistoryOdbc_deleteOldest(WriterHistoryOdbcHistory *h, WriterHistoryOdbcStatementIndex index,
                                   int32_t *excess, const char *methodName, const char *text,
                                   const char *fetchText) {
    while (*excess > 0) {
        int found = 0;
        REDASequenceNumber sn = {};
        if (index == WriterHistoryOdbc_selectSampleStmt) {
            h->parameters.sn = {0, 0};
        }
        if (!WriterHistoryOdbc_oldestOf(h, index, &found, &sn, methodName, text, fetchText)) {
            return 0;
        }
        if (!found) {
            return 1;
        }
        if (!WriterHistoryOdbc_deleteRestoredRow(h, sn, methodName, "delete sample")) {
            return 0;
        }
        --*excess;
    }
    return 1;
}

// Deletes up to *excess restorable rows, oldest first, of those the filter (a condition on WS
// columns) holds for: the scans of pruning pass over the rows the restore skips.
int WriterHistoryOdbc_deleteOldestWhere(WriterHistoryOdbcHistory *h, const char *filter, int32_t *excess,
                                        const char *methodName, const char *text) {
    char restorable[RESTORE_SQL_SIZE];
    char sql[RESTORE_SQL_SIZE];
    const char *const bindTexts[2] = {"bind sn_high column", "bind sn_low column"};
    if (!WriterHistoryOdbc_restorableCondition(h, restorable) ||
        !WriterHistoryOdbc_formatText(
            sql, methodName, "SELECT sn_high,sn_low FROM WS%s WHERE (%s) AND %s ORDER BY sn_high, sn_low",
            h->id, filter, restorable)) {
        return 0;
    }
    while (*excess > 0) {
        int64_t values[2] = {};
        int found = 0;
        if (!WriterHistoryOdbc_selectRow(h, sql, 2, values, bindTexts, methodName, text, "fetch sample",
                                         &found)) {
            return 0;
        }
        if (!found) {
            return 1;
        }
        if (!WriterHistoryOdbc_deleteRestoredRow(h, WriterHistoryOdbc_snOf(values[0], values[1]), methodName,
                                                 "delete sample")) {
            return 0;
        }
        --*excess;
    }
    return 1;
}

// ---- restoreSamples, step by step ----

// The WH row: the last sequence number given out while nothing of it is stored (or while it was
// purged) and the last source timestamp.
int WriterHistoryOdbc_readWriterHistoryRow(WriterHistoryOdbcHistory *h, REDASequenceNumber *lastSnOut,
                                           QAVClockTime *lastTimestampOut) {
    char sql[RESTORE_SQL_SIZE];
    int64_t values[4] = {};
    const char *const bindTexts[4] = {
        "bind last_available_sn_high column", "bind last_available_sn_low column",
        "bind last_source_timestamp_sec column", "bind last_source_timestamp_frac column"};
    int found = 0;
    if (!WriterHistoryOdbc_formatText(sql, RESTORE_SAMPLES,
                                      "SELECT last_available_sn_high,last_available_sn_low,last_source_"
                                      "timestamp_sec,last_source_timestamp_frac FROM WH WHERE id='%s'",
                                      h->id) ||
        !WriterHistoryOdbc_selectRow(h, sql, 4, values, bindTexts, RESTORE_SAMPLES,
                                     "select the last available sn", "fetch the last available sn", &found) ||
        !found) {
        return 0;
    }
    if (!WriterHistoryOdbcRestore_storedSnInRange(values[0], values[1], 1)) {
        WriterHistoryOdbc_logText(RESTORE_SAMPLES, "the WH row's last available sn is out of range");
        return 0;
    }
    *lastSnOut = WriterHistoryOdbc_snOf(values[0], values[1]);
    *lastTimestampOut = {static_cast<int32_t>(values[2]), static_cast<uint32_t>(values[3])};
    return 1;
}

// Nothing stored: continue after what the WH row says was last written.
int WriterHistoryOdbc_restoreFromWriterHistoryRow(WriterHistoryOdbcHistory *h) {
    if (!WriterHistoryOdbc_readWriterHistoryRow(h, &h->lastAvailableSn, &h->lastSourceTimestamp)) {
        return 0;
    }
    h->writerHistoryRowSn = h->lastAvailableSn;
    h->nextSn = WriterHistoryOdbc_snNext(h->lastAvailableSn);
    h->firstAvailableSn = h->scanStartSn = h->nextSn;
    h->pendingEndCoherentSample = nullptr;
    return 1;
}

// Every stored sample becomes possible with a cleared filter status.
int WriterHistoryOdbc_resetStates(WriterHistoryOdbcHistory *h) {
    char sql[RESTORE_SQL_SIZE];
    return WriterHistoryOdbc_formatText(
               sql, RESTORE_SAMPLES,
               "UPDATE WS%s SET filter_status_status=%d, filter_status_state=%d, sample_state=%d WHERE "
               "filter_status_status!=%d or filter_status_state!=%d or sample_state!=%d or "
               "filter_status_status IS NULL or filter_status_state IS NULL or sample_state IS NULL",
               h->id, 0, 0, 4, 0, 0, 4) &&
           WriterHistoryOdbc_direct(h, sql, RESTORE_SAMPLES, "reset filterstatus");
}

// The newest sample gives the next sequence number and the last source timestamp.
int WriterHistoryOdbc_readNewestSample(WriterHistoryOdbcHistory *h) {
    char sql[RESTORE_SQL_SIZE];
    int64_t values[4] = {};
    const char *const bindTexts[4] = {"bind sn_high column", "bind sn_low column",
                                      "bind source_timestamp_sec column",
                                      "bind source_timestamp_frac column"};
    int found = 0;
    if (!WriterHistoryOdbc_formatText(
            sql, RESTORE_SAMPLES,
            "SELECT sn_high,sn_low,source_timestamp_sec,source_timestamp_frac FROM "
            "WS%s WHERE sn_high IS NOT NULL AND sn_low IS NOT NULL ORDER BY sn_high "
            "DESC, sn_low DESC",
            h->id) ||
        !WriterHistoryOdbc_selectRow(h, sql, 4, values, bindTexts, RESTORE_SAMPLES,
                                     "select last sn and timestamp", "fetch last sn and timestamp", &found) ||
        !found) {
        return 0;
    }
    if (!WriterHistoryOdbcRestore_storedSnInRange(values[0], values[1], 0)) {
        WriterHistoryOdbc_logText(RESTORE_SAMPLES, "the newest stored sn is out of range");
        return 0;
    }
    h->lastSourceTimestamp = {static_cast<int32_t>(values[2]), static_cast<uint32_t>(values[3])};
    h->nextSn = WriterHistoryOdbc_snNext(WriterHistoryOdbc_snOf(values[0], values[1]));
    h->firstAvailableSn = h->scanStartSn = WriterHistoryOdbc_SN_UNDETERMINED;
    h->nonReclaimableCount = -1;
    return 1;
}

// The newest row, for the walk over an unfinished coherent set. *found 0 when none is left.
int WriterHistoryOdbc_readNewestForCoherence(WriterHistoryOdbcHistory *h, int *found, int64_t values[5]) {
    char sql[RESTORE_SQL_SIZE];
    char restorable[RESTORE_SQL_SIZE];
    const char *const bindTexts[5] = {"bind sn_high column", "bind sn_low column", "bind kind column",
                                      "bind setFirstSn_high column", "bind setFirstSn_low column"};
    return WriterHistoryOdbc_restorableCondition(h, restorable) &&
           WriterHistoryOdbc_formatText(
               sql, RESTORE_SAMPLES,
               "SELECT sn_high,sn_low,kind,set_first_sn_high,set_first_sn_low FROM WS%s WHERE %s "
               "ORDER BY sn_high DESC, sn_low DESC",
               h->id, restorable) &&
           WriterHistoryOdbc_selectRow(h, sql, 5, values, bindTexts, RESTORE_SAMPLES, "select last samples",
                                       "select last samples", found);
}

// A writer that died inside a coherent set wrote its samples but not its end: they go, newest
// first, up to the newest row that ends a set or belongs to none. Their numbers are not given
// again (nextSn stays), so a reader that saw some of them cannot confuse them with new ones.
int WriterHistoryOdbc_discardUnfinishedCoherentSet(WriterHistoryOdbcHistory *h) {
    for (;;) {
        int found = 0;
        int64_t row[5] = {};
        if (!WriterHistoryOdbc_readNewestForCoherence(h, &found, row)) {
            return 0;
        }
        if (!found) {
            h->lastAvailableSn = {h->nextSn.low == 0 ? h->nextSn.high - 1 : h->nextSn.high,
                                  h->nextSn.low - 1};
            return 1;
        }
        const REDASequenceNumber sn = WriterHistoryOdbc_snOf(row[0], row[1]);
        // The first number of a set is stored as {-1, 0xffffffff} for a sample outside any set.
        if (row[2] == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET || static_cast<int32_t>(row[3]) == -1) {
            h->lastAvailableSn = sn;
            return 1;
        }
        if (!WriterHistoryOdbc_deleteRestoredRow(h, sn, RESTORE_SAMPLES,
                                                 "delete last sample (unfinished coherent change)")) {
            return 0;
        }
    }
}

// Samples newer than every row left went before the restart (purged, pruned, or discarded by an
// earlier restore); the WH row, as found before this restore discarded anything, kept their
// numbers (and their source time), which are not given again.
int WriterHistoryOdbc_numberOnAfterPurged(WriterHistoryOdbcHistory *h, const REDASequenceNumber &purgedSn,
                                          const QAVClockTime &purgedTimestamp) {
    if (WriterHistoryOdbc_snCompare(purgedSn, h->lastAvailableSn) > 0) {
        h->lastAvailableSn = purgedSn;
        if (WriterHistoryOdbc_snCompare(purgedSn, h->nextSn) >= 0) {
            h->nextSn = WriterHistoryOdbc_snNext(purgedSn);
        }
    }
    if (WriterHistoryOdbc_timeBefore(h->lastSourceTimestamp, purgedTimestamp)) {
        h->lastSourceTimestamp = purgedTimestamp;
    }
    return 1;
}

constexpr int64_t RESTORE_NAMED_ROWS = 8;  // the rows named in the line; the rest are counted

// One row the restore cannot take, named in the line: its number (-1 for a NULL) and why.
void WriterHistoryOdbc_nameUnrestorableRow(std::string &named, const int64_t values[3],
                                           const SQLLEN indicators[3]) {
    const int nullColumn =
        indicators[0] == SQL_NULL_DATA || indicators[1] == SQL_NULL_DATA || indicators[2] == SQL_NULL_DATA;
    char row[96];
    snprintf(row, sizeof(row), "%s(%lld,%lld) %s", named.empty() ? "" : ", ",
             indicators[0] == SQL_NULL_DATA ? -1LL : static_cast<long long>(values[0]),
             indicators[1] == SQL_NULL_DATA ? -1LL : static_cast<long long>(values[1]),
             nullColumn ? "has a NULL in sn_high, sn_low or kind" : "has no instance row");
    named += row;
}

// Counts the rows the condition holds for, naming the first few by number.
int WriterHistoryOdbc_findUnrestorableRows(WriterHistoryOdbcHistory *h, const char *where, int64_t *countOut,
                                           std::string &named) {
    char sql[RESTORE_SQL_SIZE];
    int64_t values[3] = {};
    SQLLEN indicators[3] = {};
    *countOut = 0;
    if (!WriterHistoryOdbc_formatText(
            sql, RESTORE_SAMPLES, "SELECT sn_high,sn_low,kind FROM WS%s WHERE %s ORDER BY sn_high, sn_low",
            h->id, where) ||
        !WriterHistoryOdbc_direct(h, sql, RESTORE_SAMPLES, "select samples that cannot be restored")) {
        return 0;
    }
    int ok = 1;
    for (SQLUSMALLINT c = 0; c < 3 && ok; ++c) {
        ok = WriterHistoryOdbc_bindBigint(h, static_cast<SQLUSMALLINT>(c + 1), &values[c], &indicators[c],
                                          RESTORE_SAMPLES, "bind sample column");
    }
    for (int found = 1; ok;) {
        ok =
            WriterHistoryOdbc_fetchDirect(h, &found, RESTORE_SAMPLES, "fetch sample that cannot be restored");
        if (!ok || !found) {
            break;
        }
        if (++*countOut <= RESTORE_NAMED_ROWS) {
            WriterHistoryOdbc_nameUnrestorableRow(named, values, indicators);
        }
    }
    return WriterHistoryOdbc_closeDirect(h, RESTORE_SAMPLES) && ok;
}

// A row the restore cannot take does not keep the rest from being restored, nor is it lost: it
// stays in its table, skipped by every step below, and a restore after it was mended (its
// instance row stored again, its NULL filled) takes it. One line at every restore says how many
// there are, naming the first few. The WH row keeps the numbering past them, should one hold the
// newest number and later go.
int WriterHistoryOdbc_skipUnrestorableRows(WriterHistoryOdbcHistory *h) {
    char where[RESTORE_SQL_SIZE];
    int64_t count = 0;
    std::string named;
    if (!WriterHistoryOdbc_unrestorableCondition(h, where) ||
        !WriterHistoryOdbc_findUnrestorableRows(h, where, &count, named)) {
        return 0;
    }
    if (count == 0) {
        return 1;
    }
    char more[64] = "";
    if (count > RESTORE_NAMED_ROWS) {
        snprintf(more, sizeof(more), ", and %lld more", static_cast<long long>(count - RESTORE_NAMED_ROWS));
    }
    char text[1024];
    snprintf(text, sizeof(text),
             "%lld stored rows are not restored: they stay in WS%s, skipped, and are restored once mended: "
             "%s%s",
             static_cast<long long>(count), h->id, named.c_str(), more);
    WriterHistoryOdbc_logText(RESTORE_SAMPLES, text);
    if (!WriterHistoryOdbc_keepNumbering(h, RESTORE_SAMPLES) ||
        !WriterHistoryOdbc_commit(h, RESTORE_SAMPLES)) {
        WriterHistoryOdbc_rollback(h, RESTORE_SAMPLES);
        return 0;
    }
    return 1;
}

int WriterHistoryOdbc_pruneToLimits(WriterHistoryOdbcHistory *h) {
    const WriterHistoryProperty &p = h->property;
    const int keyed = !p.keyless;
    if (p.historyKind == WRITERHISTORY_HISTORY_KIND_KEEP_LAST) {
        const int ok = keyed ? WriterHistoryOdbcRestore_pruneInstanceSamples(h, p.historyDepth, 0)
                             : WriterHistoryOdbcRestore_pruneSamples(h, p.historyDepth, 0);
        if (!ok) {
            WriterHistoryOdbc_logText(RESTORE_SAMPLES, "prune instance samples to fit history depth");
            return 0;
        }
    }
    if (p.maxSamplesPerInstance != -1) {
        const int ok = keyed ? WriterHistoryOdbcRestore_pruneInstanceSamples(h, p.maxSamplesPerInstance, 1)
                             : WriterHistoryOdbcRestore_pruneSamples(h, p.maxSamplesPerInstance, 1);
        if (!ok) {
            WriterHistoryOdbc_logText(RESTORE_SAMPLES,
                                      "prune instance samples to fit maximum number of samples per instance");
            return 0;
        }
    }
    if (p.samples.maximal != -1 && !WriterHistoryOdbcRestore_pruneSamples(h, p.samples.maximal, 1)) {
        WriterHistoryOdbc_logText(RESTORE_SAMPLES, "prune samples");
        return 0;
    }
    return 1;
}

// The stored end of coherent set becomes the pending one, cached.
int WriterHistoryOdbc_restorePendingEndCoherentSample(WriterHistoryOdbcHistory *h) {
    char sql[RESTORE_SQL_SIZE];
    int64_t values[2] = {};
    const char *const bindTexts[2] = {"bind sn_high column", "bind sn_low column"};
    int found = 0;
    if (!WriterHistoryOdbc_formatText(
            sql, RESTORE_SAMPLES,
            "SELECT sn_high,sn_low FROM WS%s WHERE kind=%d AND sn_high IS NOT NULL AND "
            "sn_low IS NOT NULL",
            h->id, WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) ||
        !WriterHistoryOdbc_selectRow(h, sql, 2, values, bindTexts, RESTORE_SAMPLES, "select end coherency sn",
                                     "fetch end coherency sn", &found)) {
        return 0;
    }
    h->pendingEndCoherentSample = nullptr;
    if (!found) {
        return 1;
    }
    h->parameters.sn = WriterHistoryOdbc_snOf(values[0], values[1]);
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_findSampleStmt, RESTORE_SAMPLES,
                                   "select end coherency sn")) {
        return 0;
    }
    const int sampleFetched = WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_findSampleStmt, &found,
                                                      RESTORE_SAMPLES, "fetch end coherency sample");
    if (!WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_findSampleStmt, RESTORE_SAMPLES) ||
        !sampleFetched || !found) {
        return 0;
    }
    WriterHistoryOdbcPlugin_copySampleBigints(h);
    WriterHistoryOdbcSample *sample = nullptr;
    if (WriterHistoryOdbcPlugin_sampleCacheAdd(&sample, h, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                               nullptr) != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryOdbc_logText(RESTORE_SAMPLES, "add sample to cache");
        return 0;
    }
    h->pendingEndCoherentSample = sample;
    return 1;
}

// Every stored instance joins the cache with no samples counted yet.
int WriterHistoryOdbc_restoreInstanceRecords(WriterHistoryOdbcHistory *h) {
    if (!WriterHistoryOdbc_execute(h, WriterHistoryOdbc_getInstancesStmt, RESTORE_SAMPLES,
                                   "execute select instances statement")) {
        return 0;
    }
    int ok = 1;
    for (;;) {
        int found = 0;
        if (!WriterHistoryOdbc_fetch(h, WriterHistoryOdbc_getInstancesStmt, &found, RESTORE_SAMPLES,
                                     "fetch instance")) {
            ok = 0;
            break;
        }
        if (!found) {
            break;
        }
        WriterHistoryOdbcPlugin_copyInstanceBigints(h);
        WriterHistoryOdbcInstance *instance = nullptr;
        if (WriterHistoryOdbcPlugin_instanceCacheAdd(&instance, h, 0, nullptr, nullptr, 0) !=
            WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbc_logText(RESTORE_SAMPLES, "add instance to cache");
            ok = 0;
            break;
        }
        instance->sampleCount = 0;
    }
    return WriterHistoryOdbc_closeCursor(h, WriterHistoryOdbc_getInstancesStmt, RESTORE_SAMPLES) && ok;
}

struct WriterHistoryOdbcRestoredRow {
    int64_t snHigh;
    int64_t snLow;
    MIGKeyHash keyHash;  // database form
    int64_t kind;
    int64_t sourceSec;
    int64_t sourceFrac;
    int64_t writerSec;
    int64_t writerFrac;
    SQLLEN indicators[8];
};

int WriterHistoryOdbc_bindRestoredRow(WriterHistoryOdbcHistory *h, WriterHistoryOdbcRestoredRow *r) {
    const DLDRIVEROdbc &odbc = h->connection->driver;
    SQLUSMALLINT c = 1;
    if (!WriterHistoryOdbc_bindBigint(h, c++, &r->snHigh, &r->indicators[0], RESTORE_SAMPLES,
                                      "bind sn_high column") ||
        !WriterHistoryOdbc_bindBigint(h, c++, &r->snLow, &r->indicators[1], RESTORE_SAMPLES,
                                      "bind sn_low column")) {
        return 0;
    }
    if (!h->property.keyless &&
        !WriterHistoryOdbc_check(
            h,
            odbc.SQLBindCol(h->hStmt, c++, SQL_C_BINARY, &r->keyHash, sizeof(r->keyHash), &r->indicators[2]),
            RESTORE_SAMPLES, "bind instance_key_hash column")) {
        return 0;
    }
    return WriterHistoryOdbc_bindBigint(h, c++, &r->kind, &r->indicators[3], RESTORE_SAMPLES,
                                        "bind kind column") &&
           WriterHistoryOdbc_bindBigint(h, c++, &r->sourceSec, &r->indicators[4], RESTORE_SAMPLES,
                                        "bind source_timestamp_sec column") &&
           WriterHistoryOdbc_bindBigint(h, c++, &r->sourceFrac, &r->indicators[5], RESTORE_SAMPLES,
                                        "bind source_timestamp_frac column") &&
           WriterHistoryOdbc_bindBigint(h, c++, &r->writerSec, &r->indicators[6], RESTORE_SAMPLES,
                                        "bind writer_timestamp_sec column") &&
           WriterHistoryOdbc_bindBigint(h, c++, &r->writerFrac, &r->indicators[7], RESTORE_SAMPLES,
                                        "bind writer_timestamp_frac column");
}

WriterHistoryOdbcList *WriterHistoryOdbc_stateListOf(WriterHistoryOdbcHistory *h,
                                                     const WriterHistoryOdbcInstance *instance) {
    if (!instance->base.registered) {
        return &h->unregisteredInstances;
    }
    return instance->disposed ? &h->disposedInstances : &h->aliveInstances;
}

// One stored row becomes an in-memory entry of the history and of its instance.
int WriterHistoryOdbc_restoreSampleInfo(WriterHistoryOdbcHistory *h, const WriterHistoryOdbcRestoredRow &r) {
    const int endOfSet = r.kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET;
    // A history stores one end of a coherent set at most (a new one replaces the last in its own
    // transaction): a second is a damaged table, and its entry, the history's single one for an
    // end, would be linked twice.
    if (endOfSet && h->endCoherentSampleInfo.historyNode.list != nullptr) {
        WriterHistoryOdbc_logText(RESTORE_SAMPLES, "more than one end of a coherent set is stored");
        return 0;
    }
    WriterHistoryOdbcSampleInfo *info =
        endOfSet
            ? &h->endCoherentSampleInfo
            : static_cast<WriterHistoryOdbcSampleInfo *>(REDAFastBufferPool_getBuffer(h->sampleInfoPool));
    if (info == nullptr) {
        WriterHistoryOdbc_log(QAVLog_LEVEL_ERROR, RESTORE_SAMPLES, &WRITERHISTORY_ODBC_LOG_GET_s,
                              "instance sample info");
        return 0;
    }
    memset(info, 0, sizeof(*info));
    info->instanceNode.owner = info->historyNode.owner = info;
    info->sn = WriterHistoryOdbc_snOf(r.snHigh, r.snLow);
    info->kind = static_cast<int32_t>(r.kind);
    info->writerTimestamp = {static_cast<int32_t>(r.writerSec), static_cast<uint32_t>(r.writerFrac)};
    WriterHistoryOdbcList_append(&h->sampleInfos, &info->historyNode);
    if (endOfSet) {
        return 1;
    }
    WriterHistoryOdbcInstance *instance = h->odbcInstance;
    if (!h->property.keyless) {
        MIGKeyHash keyHash = r.keyHash;
        keyHash.length = ntohl(keyHash.length);
        if (WriterHistoryOdbcPlugin_instancePresent(&instance, h, &keyHash) != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbc_log(QAVLog_LEVEL_ERROR, RESTORE_SAMPLES, &WRITERHISTORY_ODBC_LOG_ADD_s,
                                  "instance");
            return 0;
        }
    }
    info->instance = instance;
    ++instance->sampleCount;
    WriterHistoryOdbcList_append(&instance->sampleInfos, &info->instanceNode);
    if (!h->property.keyless) {
        WriterHistoryOdbcList_remove(&instance->stateNode);
        WriterHistoryOdbcList_append(WriterHistoryOdbc_stateListOf(h, instance), &instance->stateNode);
    }
    return 1;
}

// The in-memory lists of instances and samples, oldest sample first.
int WriterHistoryOdbc_restoreInMemoryState(WriterHistoryOdbcHistory *h) {
    if (!h->property.keyless && !WriterHistoryOdbc_restoreInstanceRecords(h)) {
        return 0;
    }
    char sql[RESTORE_SQL_SIZE];
    char restorable[RESTORE_SQL_SIZE];
    WriterHistoryOdbcRestoredRow row = {};
    if (!WriterHistoryOdbc_restorableCondition(h, restorable) ||
        !WriterHistoryOdbc_formatText(
            sql, RESTORE_SAMPLES,
            "SELECT sn_high,sn_low, %skind,source_timestamp_sec,source_timestamp_frac,"
            "writer_timestamp_sec,writer_timestamp_frac FROM WS%s WHERE %s ORDER BY sn_high, "
            "sn_low ASC",
            h->property.keyless ? "" : "instance_key_hash, ", h->id, restorable) ||
        !WriterHistoryOdbc_direct(h, sql, RESTORE_SAMPLES, "select samples")) {
        return 0;
    }
    if (!WriterHistoryOdbc_bindRestoredRow(h, &row)) {
        WriterHistoryOdbc_closeDirect(h, RESTORE_SAMPLES);
        return 0;
    }
    int ok = 1;
    for (;;) {
        int found = 0;
        if (!WriterHistoryOdbc_fetchDirect(h, &found, RESTORE_SAMPLES, "fetch sn")) {
            ok = 0;
            break;
        }
        if (!found) {
            break;
        }
        if (!WriterHistoryOdbc_restoreSampleInfo(h, row)) {
            ok = 0;
            break;
        }
    }
    return WriterHistoryOdbc_closeDirect(h, RESTORE_SAMPLES) && ok;
}

// Nothing restorable stored: the rows skipped may still hold numbers past the WH row's (a
// restore before the one that kept numbering past them never ran); they are not given again.
int WriterHistoryOdbc_numberOnAfterSkippedRows(WriterHistoryOdbcHistory *h) {
    char sql[RESTORE_SQL_SIZE];
    int64_t values[2] = {};
    const char *const bindTexts[2] = {"bind sn_high column", "bind sn_low column"};
    int found = 0;
    if (!WriterHistoryOdbc_formatText(
            sql, RESTORE_SAMPLES,
            "SELECT sn_high,sn_low FROM WS%s WHERE sn_high IS NOT NULL AND sn_low IS "
            "NOT NULL ORDER BY sn_high DESC, sn_low DESC",
            h->id) ||
        !WriterHistoryOdbc_selectRow(h, sql, 2, values, bindTexts, RESTORE_SAMPLES, "select last sn",
                                     "fetch last sn", &found)) {
        return 0;
    }
    if (!found || !WriterHistoryOdbcRestore_storedSnInRange(values[0], values[1], 0)) {
        return 1;
    }
    const REDASequenceNumber newest = WriterHistoryOdbc_snOf(values[0], values[1]);
    if (WriterHistoryOdbc_snCompare(newest, h->lastAvailableSn) > 0) {
        h->lastAvailableSn = newest;
        h->nextSn = WriterHistoryOdbc_snNext(newest);
        h->firstAvailableSn = h->scanStartSn = h->nextSn;
    }
    return 1;
}

// A history with nothing stored keeps what it continues from in its WH row.
int WriterHistoryOdbc_writeEmptyWriterHistoryRow(WriterHistoryOdbcHistory *h) {
    if (!WriterHistoryOdbc_keepNumbering(h, RESTORE_SAMPLES) ||
        !WriterHistoryOdbc_commit(h, RESTORE_SAMPLES)) {
        WriterHistoryOdbc_rollback(h, RESTORE_SAMPLES);
        return 0;
    }
    return 1;
}

}  // namespace

namespace {

// An instance row with a NULL where a value must be would stop the restore (and so the writer's
// creation) at its read-back: the row is mended first, taken as registered, not disposed and with
// no deadline pending (its times are reset below in any case), and the count of such rows said.
int WriterHistoryOdbc_mendNullInstanceColumns(WriterHistoryOdbcHistory *h) {
    char sql[RESTORE_SQL_SIZE];
    if (!WriterHistoryOdbc_formatText(
            sql, RESTORE_INSTANCES,
            "UPDATE WI%s SET registered = COALESCE(registered, 1), disposed = COALESCE(disposed, 0), "
            "next_deadline_sec = COALESCE(next_deadline_sec, %d), next_deadline_frac = "
            "COALESCE(next_deadline_frac, %u) WHERE registered IS NULL OR disposed IS NULL OR "
            "next_deadline_sec IS NULL OR next_deadline_frac IS NULL",
            h->id, QAVClockTime_INFINITE.sec, QAVClockTime_INFINITE.frac) ||
        !WriterHistoryOdbc_direct(h, sql, RESTORE_INSTANCES, "mend NULL instance columns")) {
        return 0;
    }
    SQLLEN mended = 0;
    if (SQL_SUCCEEDED(h->connection->driver.SQLRowCount(h->hStmt, &mended)) && mended > 0) {
        char text[200];
        snprintf(text, sizeof(text),
                 "%lld stored instance rows held NULL in registered, disposed or next deadline: taken as "
                 "registered and not disposed, with no deadline pending",
                 static_cast<long long>(mended));
        WriterHistoryOdbc_logText(RESTORE_INSTANCES, text);
    }
    return 1;
}

}  // namespace

int WriterHistoryOdbcRestore_restoreInstances(WriterHistoryOdbcHistory *h) {
    if (!WriterHistoryOdbc_mendNullInstanceColumns(h)) {
        return 0;
    }
    if (!WriterHistoryOdbc_count(h, "SELECT COUNT(*) FROM WI%s", RESTORE_INSTANCES,
                                 "count number of instances", "bind instanceCount column",
                                 "fetch number of instances", &h->instanceCount)) {
        return 0;
    }
    // Unregistering a restored instance counts down from here.
    if (!WriterHistoryOdbc_count(h, "SELECT COUNT(*) FROM WI%s WHERE registered=1", RESTORE_INSTANCES,
                                 "count registered instances", "bind registeredInstanceCount column",
                                 "fetch number of registered instances", &h->registeredInstanceCount)) {
        return 0;
    }
    if (h->property.instances.maximal != -1 &&
        static_cast<uint32_t>(h->property.instances.maximal) < h->instanceCount) {
        WriterHistoryOdbc_logText(RESTORE_INSTANCES,
                                  "more instances present than allowed by maxInstances on restore");
        return 0;
    }
    char sql[RESTORE_SQL_SIZE];
    if (!WriterHistoryOdbc_timeIsInfinite(h->property.deadlinePeriod)) {
        QAVClockTime now = {};
        h->clock->getTime(h->clock, &now);
        // Every instance's deadline restarts from now: the time the writer was away is not a miss.
        const QAVClockTime next = WriterHistoryOdbc_timeAdd(now, h->property.deadlinePeriod);
        int64_t nextSec = next.sec;
        int64_t nextFrac = next.frac;
        const DLDRIVEROdbc &odbc = h->connection->driver;
        if (!WriterHistoryOdbc_formatText(sql, RESTORE_INSTANCES,
                                          "UPDATE WI%s SET next_deadline_sec = ?,next_deadline_frac = ?",
                                          h->id) ||
            !SQL_SUCCEEDED(odbc.SQLFreeStmt(h->hStmt, SQL_RESET_PARAMS)) ||
            !WriterHistoryOdbc_check(h,
                                     odbc.SQLBindParameter(h->hStmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                                                           SQL_BIGINT, 0, 0, &nextSec, 0, nullptr),
                                     RESTORE_INSTANCES, "bind next_deadline_sec parameter") ||
            !WriterHistoryOdbc_check(h,
                                     odbc.SQLBindParameter(h->hStmt, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                                                           SQL_BIGINT, 0, 0, &nextFrac, 0, nullptr),
                                     RESTORE_INSTANCES, "bind next_deadline_frac parameter") ||
            !WriterHistoryOdbc_check(h,
                                     odbc.SQLExecDirect(h->hStmt, reinterpret_cast<SQLCHAR *>(sql), SQL_NTS),
                                     RESTORE_INSTANCES, "update next deadline")) {
            odbc.SQLFreeStmt(h->hStmt, SQL_RESET_PARAMS);
            return 0;
        }
        odbc.SQLFreeStmt(h->hStmt, SQL_RESET_PARAMS);
    }
    return WriterHistoryOdbc_formatText(
               sql, RESTORE_INSTANCES,
               "UPDATE WI%s SET dispose_sec = 0,dispose_frac = 0, alive_sec = 0, alive_frac = 0", h->id) &&
           WriterHistoryOdbc_direct(h, sql, RESTORE_INSTANCES, "reset dispose and alive times");
}

int WriterHistoryOdbcRestore_restoreSamples(WriterHistoryOdbcHistory *h) {
    char restorable[RESTORE_SQL_SIZE];
    char countText[RESTORE_SQL_SIZE];
    // The condition holds no '%': it is a format of its own here.
    if (!WriterHistoryOdbc_restorableCondition(h, restorable) ||
        !WriterHistoryOdbc_formatText(countText, RESTORE_SAMPLES, "SELECT COUNT(*) FROM WS%%s WHERE %s",
                                      restorable) ||
        !WriterHistoryOdbc_count(h, countText, RESTORE_SAMPLES, "count number of samples",
                                 "bind sampleCount column", "fetch number of samples", &h->sampleCount)) {
        return 0;
    }
    if (h->sampleCount == 0) {
        if (!WriterHistoryOdbc_restoreFromWriterHistoryRow(h) || !WriterHistoryOdbc_skipUnrestorableRows(h) ||
            !WriterHistoryOdbc_numberOnAfterSkippedRows(h) ||
            !WriterHistoryOdbc_writeEmptyWriterHistoryRow(h)) {
            return 0;
        }
    } else {
        REDASequenceNumber rowSn = {};
        QAVClockTime rowTimestamp = {};
        if (!WriterHistoryOdbc_resetStates(h) || !WriterHistoryOdbc_readNewestSample(h) ||
            !WriterHistoryOdbc_readWriterHistoryRow(h, &rowSn, &rowTimestamp)) {
            return 0;
        }
        h->writerHistoryRowSn = rowSn;
        if (!WriterHistoryOdbc_skipUnrestorableRows(h) ||
            !WriterHistoryOdbc_discardUnfinishedCoherentSet(h) ||
            !WriterHistoryOdbc_numberOnAfterPurged(h, rowSn, rowTimestamp) ||
            !WriterHistoryOdbc_pruneToLimits(h) || !WriterHistoryOdbc_restorePendingEndCoherentSample(h)) {
            return 0;
        }
        if (h->sampleCount == 0 && !WriterHistoryOdbc_writeEmptyWriterHistoryRow(h)) {
            return 0;
        }
    }
    if (h->inMemoryState && !WriterHistoryOdbc_restoreInMemoryState(h)) {
        if (h->pendingEndCoherentSample != nullptr) {
            WriterHistoryOdbcCache_removeNode(&h->sampleCache, h->pendingEndCoherentSample);
            h->pendingEndCoherentSample = nullptr;
        }
        return 0;
    }
    if (h->property.keyless) {
        h->odbcInstance->sampleCount = static_cast<int32_t>(h->sampleCount);
    }
    h->sampleCountPeak = h->sampleCount;
    h->keepSamplesPresent = 0;
    h->reclaimCursor = nullptr;
    h->firstNonReclaimableSn = h->firstNonElapsedSn = h->nextSn;
    return 1;
}

int WriterHistoryOdbcRestore_pruneInstanceSamples(WriterHistoryOdbcHistory *h, int32_t maximum,
                                                  int keepIfPossibleFirst) {
    if (maximum < 0) {
        return 1;
    }
    char sql[RESTORE_SQL_SIZE];
    char restorable[RESTORE_SQL_SIZE];
    if (!WriterHistoryOdbc_restorableCondition(h, restorable) ||
        !WriterHistoryOdbc_formatText(sql, PRUNE_INSTANCE_SAMPLES,
                                      "SELECT instance_key_hash,COUNT(*) FROM WS%s WHERE %s GROUP BY "
                                      "instance_key_hash HAVING COUNT(*) > ?",
                                      h->id, restorable)) {
        return 0;
    }
    const DLDRIVEROdbc &odbc = h->connection->driver;
    int warned = 0;
    // One instance at a time, the grouping read again after each: no cursor stays open across the
    // deletes.
    for (;;) {
        int64_t limit = maximum;
        int64_t count = 0;
        SQLLEN indicators[2] = {};
        MIGKeyHash keyHash = {};
        if (!SQL_SUCCEEDED(odbc.SQLFreeStmt(h->hStmt, SQL_UNBIND)) ||
            !SQL_SUCCEEDED(odbc.SQLFreeStmt(h->hStmt, SQL_RESET_PARAMS))) {
            WriterHistoryOdbc_logText(PRUNE_INSTANCE_SAMPLES, "unbind columns");
            return 0;
        }
        if (!WriterHistoryOdbc_check(h,
                                     odbc.SQLBindParameter(h->hStmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                                                           SQL_BIGINT, 0, 0, &limit, 0, nullptr),
                                     PRUNE_INSTANCE_SAMPLES, "bind max_instance_samples parameter") ||
            !WriterHistoryOdbc_check(h,
                                     odbc.SQLExecDirect(h->hStmt, reinterpret_cast<SQLCHAR *>(sql), SQL_NTS),
                                     PRUNE_INSTANCE_SAMPLES, "count number of instances") ||
            !WriterHistoryOdbc_check(
                h, odbc.SQLBindCol(h->hStmt, 1, SQL_C_BINARY, &keyHash, sizeof(keyHash), &indicators[0]),
                PRUNE_INSTANCE_SAMPLES, "bind instance_key_hash_1 column") ||
            !WriterHistoryOdbc_bindBigint(h, 2, &count, &indicators[1], PRUNE_INSTANCE_SAMPLES,
                                          "bind num_instance_samples column")) {
            odbc.SQLFreeStmt(h->hStmt, SQL_CLOSE);
            odbc.SQLFreeStmt(h->hStmt, SQL_RESET_PARAMS);
            return 0;
        }
        int found = 0;
        const int fetched = WriterHistoryOdbc_fetchDirect(h, &found, PRUNE_INSTANCE_SAMPLES,
                                                          "fetch instance key with too many samples");
        odbc.SQLFreeStmt(h->hStmt, SQL_RESET_PARAMS);
        if (!WriterHistoryOdbc_closeDirect(h, PRUNE_INSTANCE_SAMPLES) || !fetched) {
            return 0;
        }
        if (!found) {
            return 1;
        }
        int32_t excess = static_cast<int32_t>(count - maximum);
        h->parameters.keyHash = keyHash;
        if (keepIfPossibleFirst &&
            !WriterHistoryOdbc_deleteOldest(h, WriterHistoryOdbc_findOldestKeepIfPossibleInstanceSampleStmt,
                                            &excess, PRUNE_INSTANCE_SAMPLES,
                                            "select oldest KEEP_IF_POSSIBLE instance samples",
                                            "fetch KEEP_IF_POSSIBLE sample")) {
            return 0;
        }
        if (excess > 0) {
            if (!warned) {
                WriterHistoryOdbc_logWarning(
                    PRUNE_INSTANCE_SAMPLES,
                    "pruning samples to fit history depth and maximum number of samples "
                    "per instance");
                warned = 1;
            }
            h->parameters.keyHash = keyHash;
            if (!WriterHistoryOdbc_deleteOldest(h, WriterHistoryOdbc_findOldestInstanceSampleStmt, &excess,
                                                PRUNE_INSTANCE_SAMPLES, "select oldest instance samples",
                                                "fetch sample")) {
                return 0;
            }
        }
        if (excess > 0) {
            // The grouping counted rows the scans no longer find: stop rather than loop.
            WriterHistoryOdbc_logText(PRUNE_INSTANCE_SAMPLES, "select oldest instance samples");
            return 0;
        }
    }
}

int WriterHistoryOdbcRestore_pruneSamples(WriterHistoryOdbcHistory *h, int32_t maximum,
                                          int keepIfPossibleFirst) {
    if (maximum < 0) {
        return 1;
    }
    int32_t excess = static_cast<int32_t>(h->sampleCount) - maximum;
    char keepIfPossible[32];
    snprintf(keepIfPossible, sizeof(keepIfPossible), "sample_state=%d", 4);
    if (keepIfPossibleFirst && excess >= 1 &&
        !WriterHistoryOdbc_deleteOldestWhere(h, keepIfPossible, &excess, PRUNE_SAMPLES,
                                             "select oldest samples")) {
        return 0;
    }
    if (excess > 0) {
        WriterHistoryOdbc_logWarning(PRUNE_SAMPLES, "pruning samples to fit maximum number of samples");
        if (!WriterHistoryOdbc_deleteOldestWhere(h, "1=1", &excess, PRUNE_SAMPLES, "select oldest samples")) {
            return 0;
        }
    }
    return 1;
}

int WriterHistoryOdbcRestore_storedSnInRange(int64_t high, int64_t low, int zeroAllowed) {
    if (high < 0 || high > INT32_MAX || low < 0 || low > static_cast<int64_t>(UINT32_MAX)) {
        return 0;
    }
    if (high == 0 && low == 0) {
        return zeroAllowed;
    }
    // The number after it must exist: a restored history continues there.
    return !(high == INT32_MAX && low == static_cast<int64_t>(UINT32_MAX));
}
