// One record per persistent list: its two table names, the statements prepared once with their
// parameters and columns bound to the record's own buffers, and a general statement for the
// texts run once (creating, dropping, the restore's grouping). The list's owner serialises the
// calls (the reader's exclusive area), so the buffers need no lock.
//
// A row is written over with UPDATE and added with INSERT when the update found none. MariaDB
// counts only rows whose value changed, so an INSERT refused as a duplicate key after such an
// update means the row already held the value: that is success.

#include "odbc_history/connection/reader_state.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "odbc_history/connection/pres_connection.h"
#include "platform/log/log.h"

namespace {

const QAVLogMessageTemplate PRES_LOG_READER_STATE_s = {0x020d8010, "%s\n"};
const QAVLogMessageTemplate PRES_LOG_READER_STATE_ODBC_ss = {0x020d8011, "%s - ODBC: %s\n"};

// Every message from this code goes out at error level under the connection submodule's bit, so a
// caller adds only the method name, a template and its arguments.
#define PRESOdbcReaderState_log(...) \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_ODBC_CONNECTION, QAVLog_LEVEL_ERROR, __VA_ARGS__)

constexpr const char *METHOD_NAME = "PRESReaderQueueVirtualWriterList";
// One limit for both the format stage and the finished text. PRESOdbcReaderState_format refuses a
// text that does not fit, so a cut-off statement is never executed through it.
constexpr size_t SQL_TEXT_SIZE = 1024;
constexpr SQLLEN GUID_OCTETS = 16;
constexpr SQLLEN KEY_HASH_OCTETS = 16;
constexpr SQLLEN NUMBER_OCTETS = 8;

// Each value is an index into PRESOdbcReaderTables::statements, so STATEMENT_COUNT must stay last.
// The *_TIME entries work on the RI table and keep null handles when the reader is not ordered by
// source time.
enum PRESOdbcReaderStatement {
    UPDATE_SN,
    INSERT_SN,
    SELECT_SN,
    UPDATE_TIME,
    INSERT_TIME,
    SELECT_TIME,
    SELECT_LATEST_TIME,
    STATEMENT_COUNT
};

// The prepared statements hold the addresses of the buffers and length fields below, so a record
// must stay at one address from prepare to close and must not be copied. The connection is
// borrowed: closing the record leaves it open.
struct PRESOdbcReaderTables {
    PRESOdbcDatabaseConnection *connection;
    // Room for the two-letter prefix, MIG_GUID_STRING_LENGTH characters and the terminating zero.
    char rsName[3 + MIG_GUID_STRING_LENGTH];
    char riName[3 + MIG_GUID_STRING_LENGTH];
    int sourceTimeOrder;
    unsigned char guid[GUID_OCTETS];
    unsigned char keyHash[KEY_HASH_OCTETS];
    unsigned char sn[NUMBER_OCTETS];
    unsigned char instanceKeyHash[KEY_HASH_OCTETS];
    unsigned char timestamp[NUMBER_OCTETS];
    // The driver reads these lengths when a statement executes and writes them when a bound column
    // is fetched. A fetched NULL leaves SQL_NULL_DATA here, which the next write would send as a
    // NULL parameter, hence PRESOdbcReaderState_setLengths before each execute.
    SQLLEN guidLength;
    SQLLEN snLength;
    SQLLEN keyHashLength;
    SQLLEN instanceKeyHashLength;
    SQLLEN timestampLength;
    SQLHSTMT general;
    SQLHSTMT statements[STATEMENT_COUNT];
};

// ---- octets ----

void PRESOdbcReaderState_putWord(unsigned char *octets, uint32_t word) {
    // Most significant octet first, whatever the host's byte order: 0x01020304 becomes 01 02 03
    // 04. The database compares BINARY columns octet by octet, so this order makes MIN and MAX
    // agree with numeric order for non-negative values.
    for (int i = 0; i < 4; ++i) {
        octets[i] = static_cast<unsigned char>(word >> (24 - 8 * i));
    }
}

uint32_t PRESOdbcReaderState_getWord(const unsigned char *octets) {
    // The casts come before the shifts because an octet would otherwise promote to signed int,
    // where an octet of 0x80 or more does not fit after a shift by 24.
    return (uint32_t(octets[0]) << 24) | (uint32_t(octets[1]) << 16) | (uint32_t(octets[2]) << 8) | octets[3];
}

// Reads 16 octets in the layout PRESOdbcReaderState_fillSnKey writes: hostId, appId, instanceId,
// objectId. The two must change together, or stored rows restore to other writers.
MIGGuid PRESOdbcReaderState_guidOf(const unsigned char *octets) {
    MIGGuid guid = {};
    guid.prefix.hostId = PRESOdbcReaderState_getWord(octets);
    guid.prefix.appId = PRESOdbcReaderState_getWord(octets + 4);
    guid.prefix.instanceId = PRESOdbcReaderState_getWord(octets + 8);
    guid.objectId = PRESOdbcReaderState_getWord(octets + 12);
    return guid;
}

void PRESOdbcReaderState_putSn(unsigned char *octets, const REDASequenceNumber &sn) {
    // Undetermined means nothing was taken yet: stored as 0, which restores to the same start.
    const bool undetermined = sn.high == -1 && sn.low == 0xffffffffu;
    // High word first, so {1, 2} is stored as 00 00 00 01 00 00 00 02. Written as it stands, the
    // undetermined number would be eight ff octets, which MIN in the restore query would rank
    // above all other values instead of lowest.
    PRESOdbcReaderState_putWord(octets, undetermined ? 0 : static_cast<uint32_t>(sn.high));
    PRESOdbcReaderState_putWord(octets + 4, undetermined ? 0 : sn.low);
}

REDASequenceNumber PRESOdbcReaderState_snOf(const unsigned char *octets) {
    return {static_cast<int32_t>(PRESOdbcReaderState_getWord(octets)),
            PRESOdbcReaderState_getWord(octets + 4)};
}

// ---- ODBC results ----

// Logs the statement's first diagnostic with text; returns its SQLSTATE class in state.
void PRESOdbcReaderState_logOdbc(const PRESOdbcReaderTables *t, SQLHSTMT statement, const char *text,
                                 char state[6]) {
    SQLCHAR message[512] = {0};
    SQLINTEGER nativeError = 0;
    SQLSMALLINT length = 0;
    // Leaves the caller a valid empty string when the driver has no SQLError entry or the call
    // fills nothing in.
    state[0] = '\0';
    if (t->connection->driver.SQLError != nullptr) {
        t->connection->driver.SQLError(t->connection->environment, t->connection->connection, statement,
                                       reinterpret_cast<SQLCHAR *>(state), &nativeError, message,
                                       sizeof(message), &length);
    }
    message[sizeof(message) - 1] = '\0';
    PRESOdbcReaderState_log(METHOD_NAME, &PRES_LOG_READER_STATE_ODBC_ss, text,
                            reinterpret_cast<char *>(message));
}

bool PRESOdbcReaderState_ok(const PRESOdbcReaderTables *t, SQLRETURN result, SQLHSTMT statement,
                            const char *text) {
    // Only SQL_SUCCESS counts: a result with information attached may mean a truncated value.
    if (result == SQL_SUCCESS) {
        return true;
    }
    // Needed only as room for the five SQLSTATE characters and their zero; the caller of this
    // function learns just success or failure.
    char state[6];
    PRESOdbcReaderState_logOdbc(t, statement, text, state);
    return false;
}

// ---- set-up ----

bool PRESOdbcReaderState_format(char *sql, const char *format, const char *first, const char *second) {
    // snprintf returns the length the whole text would need, so 1024 or more means it was cut. A
    // format with a single %s ignores second, which is why callers may pass nullptr for it.
    const int length = snprintf(sql, SQL_TEXT_SIZE, format, first, second);
    if (length < 0 || static_cast<size_t>(length) >= SQL_TEXT_SIZE) {
        PRESOdbcReaderState_log(METHOD_NAME, &PRES_LOG_READER_STATE_s, "SQL statement too long");
        return false;
    }
    return true;
}

// Texts whose result does not matter (a table that is already there, or not there to drop).
void PRESOdbcReaderState_runIgnoringResult(PRESOdbcReaderTables *t, const char *format, const char *name) {
    char sql[SQL_TEXT_SIZE];
    // The name is passed twice because CREATE INDEX uses it for both the index and the table; the
    // other formats use the first one only.
    if (PRESOdbcReaderState_format(sql, format, name, name)) {
        t->connection->driver.SQLExecDirect(t->general, reinterpret_cast<SQLCHAR *>(sql), SQL_NTS);
        // Closes whatever the execution left open so that the same general statement can run the
        // next text.
        t->connection->driver.SQLFreeStmt(t->general, SQL_CLOSE);
    }
}

void PRESOdbcReaderState_createTables(PRESOdbcReaderTables *t, int restore) {
    char sql[SQL_TEXT_SIZE];
    // Without restore the old rows must go. With restore the table stays, the CREATE below is
    // refused because the table exists, and that ignored refusal is what keeps the stored rows.
    if (!restore) {
        PRESOdbcReaderState_runIgnoringResult(t, "DROP TABLE %s", t->rsName);
    }
    // The times survive only when restoring a reader ordered by source time. With restore 1 and
    // sourceTimeOrder 0 the table is dropped and not created again, as no operation would keep its
    // rows current.
    if (!restore || !t->sourceTimeOrder) {
        // The index goes first, while the table it belongs to still exists.
        PRESOdbcReaderState_runIgnoringResult(t, "DROP INDEX I1%s", t->riName);
        PRESOdbcReaderState_runIgnoringResult(t, "DROP TABLE %s", t->riName);
    }
    // Formatting happens in two stages: %%s comes out of this snprintf as %s, which
    // PRESOdbcReaderState_runIgnoringResult then replaces with the table name. The sizes must
    // equal the bound buffers' sizes, and the column order must match INSERT_SN, which names no
    // columns. The primary key is what makes a second insert for the same writer and key fail, as
    // PRESOdbcReaderState_upsert expects.
    snprintf(sql, sizeof(sql),
             "CREATE TABLE %%s (     virtual_guid BINARY(%d),    instance_key_hash BINARY(%d),    "
             "last_sequence_number BINARY(%d),    PRIMARY KEY(virtual_guid, instance_key_hash))",
             16, 16, 8);
    PRESOdbcReaderState_runIgnoringResult(t, sql, t->rsName);
    if (t->sourceTimeOrder) {
        snprintf(
            sql, sizeof(sql),
            "CREATE TABLE %%s (     instance_key_hash BINARY(%d),    last_source_timestamp BINARY(%d),    "
            "PRIMARY KEY(instance_key_hash))",
            16, 8);
        PRESOdbcReaderState_runIgnoringResult(t, sql, t->riName);
        // Indexes the column that SELECT_LATEST_TIME takes the MAX of. The index name is I1
        // followed by the table name, the same name the drop above uses.
        PRESOdbcReaderState_runIgnoringResult(t, "CREATE INDEX I1%s ON %s (last_source_timestamp) ",
                                              t->riName);
    }
}

// One bound value: where its octets are, how many there are, and where the driver finds or leaves
// the actual length. A null buffer means no binding.
struct PRESOdbcReaderBinding {
    unsigned char *buffer;
    SQLLEN size;
    SQLLEN *length;
};

// The parameters stand in the order of the question marks in format and end at the first null
// buffer. At most one result column can be bound.
struct PRESOdbcReaderStatementText {
    PRESOdbcReaderStatement index;
    const char *format;
    bool onInstanceTable;
    PRESOdbcReaderBinding parameters[3];
    PRESOdbcReaderBinding column;
};

bool PRESOdbcReaderState_prepare(PRESOdbcReaderTables *t, const PRESOdbcReaderStatementText &s) {
    const DLDRIVEROdbc &odbc = t->connection->driver;
    char sql[SQL_TEXT_SIZE];
    if (!PRESOdbcReaderState_format(sql, s.format, s.onInstanceTable ? t->riName : t->rsName, nullptr)) {
        return false;
    }
    // A reference into the record, so the handle is owned by it as soon as it is allocated. After
    // any later failure here PRESOdbcReaderState_close still finds and drops it.
    SQLHSTMT &statement = t->statements[s.index];
    if (!SQL_SUCCEEDED(odbc.SQLAllocStmt(t->connection->connection, &statement))) {
        // The handle's content after a failed allocation is not relied on; null makes close skip
        // it.
        statement = SQL_NULL_HSTMT;
        PRESOdbcReaderState_log(METHOD_NAME, &PRES_LOG_READER_STATE_s, "allocate statement");
        return false;
    }
    if (!PRESOdbcReaderState_ok(t, odbc.SQLPrepare(statement, reinterpret_cast<SQLCHAR *>(sql), SQL_NTS),
                                statement, sql)) {
        return false;
    }
    // ODBC numbers parameters from 1, hence p + 1 below. Binding passes addresses, not values: the
    // driver reads the buffer and length at each execute, so one binding serves all later calls.
    for (SQLUSMALLINT p = 0; p < 3 && s.parameters[p].buffer != nullptr; ++p) {
        const PRESOdbcReaderBinding &b = s.parameters[p];
        if (!PRESOdbcReaderState_ok(
                t,
                odbc.SQLBindParameter(statement, p + 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY,
                                      static_cast<SQLULEN>(b.size), 0, b.buffer, b.size, b.length),
                statement, "bind parameter")) {
            return false;
        }
    }
    // A statement without a result column is complete at this point. The column binding also
    // outlasts SQL_CLOSE, so each fetch lands in the record's buffer.
    return s.column.buffer == nullptr ||
           PRESOdbcReaderState_ok(
               t,
               odbc.SQLBindCol(statement, 1, SQL_C_BINARY, s.column.buffer, s.column.size, s.column.length),
               statement, "bind column");
}

bool PRESOdbcReaderState_prepareAll(PRESOdbcReaderTables *t) {
    const PRESOdbcReaderBinding guid = {t->guid, GUID_OCTETS, &t->guidLength};
    const PRESOdbcReaderBinding key = {t->keyHash, KEY_HASH_OCTETS, &t->keyHashLength};
    const PRESOdbcReaderBinding sn = {t->sn, NUMBER_OCTETS, &t->snLength};
    const PRESOdbcReaderBinding instanceKey = {t->instanceKeyHash, KEY_HASH_OCTETS,
                                               &t->instanceKeyHashLength};
    const PRESOdbcReaderBinding time = {t->timestamp, NUMBER_OCTETS, &t->timestampLength};
    const PRESOdbcReaderBinding none = {nullptr, 0, nullptr};
    // The update puts the new value before the key because its first question mark is in SET,
    // while the insert follows the table's column order. The same buffer is a parameter in the
    // writes and the result column in the selects, so a read overwrites what the last write left
    // there.
    const PRESOdbcReaderStatementText texts[] = {
        {UPDATE_SN,
         "UPDATE %s SET last_sequence_number=? WHERE virtual_guid=? and instance_key_hash=?",
         false,
         {sn, guid, key},
         none},
        {INSERT_SN, "INSERT INTO %s VALUES (?,?,?)", false, {guid, key, sn}, none},
        {SELECT_SN,
         "SELECT last_sequence_number FROm %s WHERE virtual_guid=? and instance_key_hash=?",
         false,
         {guid, key, none},
         sn},
        {UPDATE_TIME,
         "UPDATE %s SET last_source_timestamp=? WHERE instance_key_hash=?",
         true,
         {time, instanceKey, none},
         none},
        {INSERT_TIME, "INSERT INTO %s VALUES (?,?)", true, {instanceKey, time, none}, none},
        {SELECT_TIME,
         "SELECT last_source_timestamp FROM %s WHERE instance_key_hash=?",
         true,
         {instanceKey, none, none},
         time},
        {SELECT_LATEST_TIME, "SELECT MAX(last_source_timestamp) FROM %s", true, {none, none, none}, time},
    };
    for (const PRESOdbcReaderStatementText &text : texts) {
        // Without source time order there is no RI table to prepare against, so its statements are
        // skipped and their handles stay null.
        if ((t->sourceTimeOrder || !text.onInstanceTable) && !PRESOdbcReaderState_prepare(t, text)) {
            return false;
        }
    }
    return true;
}

// Restores the full lengths of all five buffers, since a previous fetch may have changed some.
// Without this, a NULL from SELECT_LATEST_TIME would carry over into the next time written.
void PRESOdbcReaderState_setLengths(PRESOdbcReaderTables *t) {
    t->guidLength = GUID_OCTETS;
    t->keyHashLength = KEY_HASH_OCTETS;
    t->snLength = NUMBER_OCTETS;
    t->instanceKeyHashLength = KEY_HASH_OCTETS;
    t->timestampLength = NUMBER_OCTETS;
}

// ---- the storage's operations ----

void PRESOdbcReaderState_close(void *tables) {
    auto *t = static_cast<PRESOdbcReaderTables *>(tables);
    // Accepts NULL and a partly opened record, which is how PRESOdbcReaderState_open cleans up its
    // own failures. The connection must still be open, because its driver drops the statements.
    // The tables stay in the database for a later restore.
    if (t == nullptr) {
        return;
    }
    const DLDRIVEROdbc &odbc = t->connection->driver;
    for (SQLHSTMT &statement : t->statements) {
        if (statement != SQL_NULL_HSTMT && !SQL_SUCCEEDED(odbc.SQLFreeStmt(statement, SQL_DROP))) {
            PRESOdbcReaderState_log(METHOD_NAME, &PRES_LOG_READER_STATE_s, "drop statement");
        }
        // Cleared even when the drop failed: the failure is logged, not retried, and the remaining
        // statements are still dropped.
        statement = SQL_NULL_HSTMT;
    }
    if (t->general != SQL_NULL_HSTMT) {
        odbc.SQLFreeStmt(t->general, SQL_DROP);
    }
    // Comes last because the statements dropped above were bound to buffers inside this record.
    delete t;
}

void *PRESOdbcReaderState_open(PRESOdbcDatabaseConnection *connection,
                               const unsigned char durableStateKey[16], int restore, int sourceTimeOrder) {
    // The parentheses zero the whole record, so handles not yet allocated are null and close can
    // run after a failure at any step.
    auto *t = new (std::nothrow) PRESOdbcReaderTables();
    if (t == nullptr) {
        PRESOdbcReaderState_log(METHOD_NAME, &PRES_LOG_READER_STATE_s, "odbc infrastucture");
        return nullptr;
    }
    t->connection = connection;
    t->sourceTimeOrder = sourceTimeOrder;
    // The table names derive from the durable state key alone, so a reader that opens again with
    // the same key reaches the same tables.
    const MIGGuid reader = PRESOdbcReaderState_guidOf(durableStateKey);
    char text[MIG_GUID_STRING_LENGTH + 1] = {0};
    MIGGuid_toString(&reader, text);
    snprintf(t->rsName, sizeof(t->rsName), "RS%s", text);
    snprintf(t->riName, sizeof(t->riName), "RI%s", text);
    PRESOdbcReaderState_setLengths(t);
    // The general statement has to exist before the tables are created, as it runs those texts.
    if (!SQL_SUCCEEDED(connection->driver.SQLAllocStmt(connection->connection, &t->general))) {
        t->general = SQL_NULL_HSTMT;
        PRESOdbcReaderState_log(METHOD_NAME, &PRES_LOG_READER_STATE_s, "odbc infrastucture");
        PRESOdbcReaderState_close(t);
        return nullptr;
    }
    // Must precede the preparation, because the prepared texts name these tables and a driver may
    // check them at once.
    PRESOdbcReaderState_createTables(t, restore);
    if (!PRESOdbcReaderState_prepareAll(t)) {
        PRESOdbcReaderState_log(METHOD_NAME, &PRES_LOG_READER_STATE_s, "odbc infrastucture");
        PRESOdbcReaderState_close(t);
        return nullptr;
    }
    return t;
}

// Writes a row over, or adds it when the update found none.
int PRESOdbcReaderState_upsert(PRESOdbcReaderTables *t, PRESOdbcReaderStatement update,
                               PRESOdbcReaderStatement insert) {
    const DLDRIVEROdbc &odbc = t->connection->driver;
    // The caller has already filled the key and value buffers, which both statements share; only
    // the lengths need resetting here.
    PRESOdbcReaderState_setLengths(t);
    const SQLRETURN updated = odbc.SQLExecute(t->statements[update]);
    // Stays 0 when the update reports SQL_NO_DATA, so that result and a row count of 0 both lead
    // to the insert.
    SQLLEN rows = 0;
    if (updated == SQL_SUCCESS) {
        if (!PRESOdbcReaderState_ok(t, odbc.SQLRowCount(t->statements[update], &rows), t->statements[update],
                                    "row count")) {
            return 0;
        }
    } else if (updated != SQL_NO_DATA) {
        // SQL_SUCCESS was handled above, so this call logs the diagnostic and the result is 0. No
        // insert is tried after a failed update.
        return PRESOdbcReaderState_ok(t, updated, t->statements[update], "update row") ? 1 : 0;
    }
    if (rows > 0) {
        return 1;
    }
    const SQLRETURN inserted = odbc.SQLExecute(t->statements[insert]);
    if (inserted == SQL_SUCCESS) {
        return 1;
    }
    // The diagnostic is fetched here rather than through PRESOdbcReaderState_logOdbc, because a
    // duplicate key is an expected outcome and must not be logged as an error.
    char state[6];
    SQLCHAR message[512] = {0};
    SQLINTEGER nativeError = 0;
    SQLSMALLINT length = 0;
    odbc.SQLError(t->connection->environment, t->connection->connection, t->statements[insert],
                  reinterpret_cast<SQLCHAR *>(state), &nativeError, message, sizeof(message), &length);
    // The first two characters of an SQLSTATE are its class, and 23 is an integrity constraint
    // violation. Writing 7 over a stored 7 can go this way: the update counts 0 rows, the insert
    // is refused with 23000, and the write succeeds. A state such as 42S02 goes on to be logged.
    if (state[0] == '2' && state[1] == '3') {
        return 1;  // the row is there with this value already
    }
    message[sizeof(message) - 1] = '\0';
    PRESOdbcReaderState_log(METHOD_NAME, &PRES_LOG_READER_STATE_ODBC_ss, "insert row",
                            reinterpret_cast<char *>(message));
    return 0;
}

// Executes a select and fetches its first row; *found 0 when there is none.
int PRESOdbcReaderState_selectOne(PRESOdbcReaderTables *t, PRESOdbcReaderStatement index, int *found) {
    const DLDRIVEROdbc &odbc = t->connection->driver;
    SQLHSTMT statement = t->statements[index];
    PRESOdbcReaderState_setLengths(t);
    // When the execute fails, *found is left as it was, so callers look at it only after a result
    // of 1.
    if (!PRESOdbcReaderState_ok(t, odbc.SQLExecute(statement), statement, "select row")) {
        odbc.SQLFreeStmt(statement, SQL_CLOSE);
        return 0;
    }
    const SQLRETURN fetched = odbc.SQLFetch(statement);
    *found = fetched == SQL_SUCCESS;
    // No row is a valid answer: the result is 1 with *found 0. Any other result than SQL_SUCCESS
    // is logged and gives 0.
    const bool ok = fetched == SQL_NO_DATA || PRESOdbcReaderState_ok(t, fetched, statement, "fetch row");
    // The cursor must be closed before the statement can execute again. SQL_CLOSE keeps the
    // preparation and the bindings, unlike SQL_DROP.
    odbc.SQLFreeStmt(statement, SQL_CLOSE);
    return ok ? 1 : 0;
}

void PRESOdbcReaderState_fillSnKey(PRESOdbcReaderTables *t, const MIGGuid *guid, const MIGKeyHash *key) {
    // Fills the two key buffers that UPDATE_SN, INSERT_SN and SELECT_SN share, so it has to run
    // before any of them executes.
    PRESOdbcReaderState_putWord(t->guid, guid->prefix.hostId);
    PRESOdbcReaderState_putWord(t->guid + 4, guid->prefix.appId);
    PRESOdbcReaderState_putWord(t->guid + 8, guid->prefix.instanceId);
    PRESOdbcReaderState_putWord(t->guid + 12, guid->objectId);
    memcpy(t->keyHash, key->value, KEY_HASH_OCTETS);
}

int PRESOdbcReaderState_writeSn(void *tables, const MIGGuid *guid, const MIGKeyHash *key,
                                const REDASequenceNumber *sn) {
    auto *t = static_cast<PRESOdbcReaderTables *>(tables);
    PRESOdbcReaderState_fillSnKey(t, guid, key);
    PRESOdbcReaderState_putSn(t->sn, *sn);
    return PRESOdbcReaderState_upsert(t, UPDATE_SN, INSERT_SN);
}

int PRESOdbcReaderState_readSn(void *tables, const MIGGuid *guid, const MIGKeyHash *key,
                               REDASequenceNumber *sn, int *found) {
    auto *t = static_cast<PRESOdbcReaderTables *>(tables);
    PRESOdbcReaderState_fillSnKey(t, guid, key);
    if (!PRESOdbcReaderState_selectOne(t, SELECT_SN, found)) {
        return 0;
    }
    // A NULL or shorter value would leave octets of an earlier call in the buffer, and they would
    // be decoded as part of the number. This counts as a failure, not as a missing row.
    if (*found && t->snLength != NUMBER_OCTETS) {
        PRESOdbcReaderState_log("PRESOdbcReaderState_readSn", &PRES_LOG_READER_STATE_ODBC_ss, "read row",
                                "stored sequence number has a wrong length");
        *found = 0;
        return 0;
    }
    if (*found) {
        *sn = PRESOdbcReaderState_snOf(t->sn);
    }
    return 1;
}

void PRESOdbcReaderState_fillInstanceKey(PRESOdbcReaderTables *t,
                                         const PRESReaderQueueVirtualWriterInstance *i) {
    // The buffer still holds the previous instance's key. A 4-octet key must become those 4 octets
    // and 12 zeros, or the same instance would match different rows depending on the call before.
    memset(t->instanceKeyHash, 0, sizeof(t->instanceKeyHash));
    // Keeps the copy inside the 16-octet buffer: a length of -1 copies nothing and 20 copies 16.
    const int32_t length = i->length < 0 ? 0 : (i->length > 16 ? 16 : i->length);
    memcpy(t->instanceKeyHash, i->keyHash, static_cast<size_t>(length));
}

int PRESOdbcReaderState_writeTime(void *tables, const PRESReaderQueueVirtualWriterInstance *instance) {
    auto *t = static_cast<PRESOdbcReaderTables *>(tables);
    if (!t->sourceTimeOrder) {
        return 1;  // a reader not ordered by source time keeps no times
    }
    PRESOdbcReaderState_fillInstanceKey(t, instance);
    // Seconds go before the fraction so that MAX compares seconds first: {5, 0x80000000} is stored
    // as 00 00 00 05 80 00 00 00.
    PRESOdbcReaderState_putWord(t->timestamp, static_cast<uint32_t>(instance->lastSourceTime.sec));
    PRESOdbcReaderState_putWord(t->timestamp + 4, instance->lastSourceTime.frac);
    return PRESOdbcReaderState_upsert(t, UPDATE_TIME, INSERT_TIME);
}

int PRESOdbcReaderState_readTime(void *tables, PRESReaderQueueVirtualWriterInstance *instance, int *found) {
    auto *t = static_cast<PRESOdbcReaderTables *>(tables);
    *found = 0;
    // Not an error: the caller gets 1 with *found 0, just as when no time is stored.
    if (!t->sourceTimeOrder) {
        return 1;
    }
    PRESOdbcReaderState_fillInstanceKey(t, instance);
    // An instance of length 0 asks for the latest time over all instances. That statement has no
    // parameters, so the key filled above plays no part in it.
    if (!PRESOdbcReaderState_selectOne(t, instance->length != 0 ? SELECT_TIME : SELECT_LATEST_TIME, found)) {
        return 0;
    }
    // MAX over no rows is one row holding NULL.
    if (*found && t->timestampLength == NUMBER_OCTETS) {
        // Only lastSourceTime is written; the instance's key and length stay as the caller gave
        // them.
        instance->lastSourceTime = {static_cast<int32_t>(PRESOdbcReaderState_getWord(t->timestamp)),
                                    PRESOdbcReaderState_getWord(t->timestamp + 4)};
    } else {
        *found = 0;
    }
    return 1;
}

int PRESOdbcReaderState_readMinimums(void *tables,
                                     void (*each)(void *context, const MIGGuid *guid,
                                                  const REDASequenceNumber *sn),
                                     void *context) {
    auto *t = static_cast<PRESOdbcReaderTables *>(tables);
    const DLDRIVEROdbc &odbc = t->connection->driver;
    char sql[SQL_TEXT_SIZE];
    // Gives one row per writer with the lowest number over all its keys: stored numbers 5, 9 and 7
    // yield 5.
    if (!PRESOdbcReaderState_format(
            sql, "SELECT virtual_guid, MIN(last_sequence_number) FROM %s GROUP BY virtual_guid", t->rsName,
            nullptr)) {
        return 0;
    }
    // These buffers are on the stack, so the general statement must not stay bound to them after
    // the return; both exits unbind for that reason.
    unsigned char guid[GUID_OCTETS];
    unsigned char sn[NUMBER_OCTETS];
    SQLLEN lengths[2] = {};
    odbc.SQLFreeStmt(t->general, SQL_UNBIND);
    // The columns are bound after the execution, which is in time because the driver uses the
    // bindings only at fetch.
    if (!PRESOdbcReaderState_ok(t, odbc.SQLExecDirect(t->general, reinterpret_cast<SQLCHAR *>(sql), SQL_NTS),
                                t->general, "restore virtual writer list") ||
        !PRESOdbcReaderState_ok(t,
                                odbc.SQLBindCol(t->general, 1, SQL_C_BINARY, guid, GUID_OCTETS, &lengths[0]),
                                t->general, "bind column") ||
        !PRESOdbcReaderState_ok(t,
                                odbc.SQLBindCol(t->general, 2, SQL_C_BINARY, sn, NUMBER_OCTETS, &lengths[1]),
                                t->general, "bind column")) {
        odbc.SQLFreeStmt(t->general, SQL_CLOSE);
        odbc.SQLFreeStmt(t->general, SQL_UNBIND);
        return 0;
    }
    SQLRETURN fetched = SQL_SUCCESS;
    // Any result but SQL_SUCCESS ends the loop, and the check after it tells the normal end from a
    // failure. On a failure each may already have been called for earlier rows.
    while ((fetched = odbc.SQLFetch(t->general)) == SQL_SUCCESS) {
        // A row whose writer or number is NULL or has another length is passed over, and the
        // restore goes on with the next row.
        if (lengths[0] == GUID_OCTETS && lengths[1] == NUMBER_OCTETS) {
            const MIGGuid writer = PRESOdbcReaderState_guidOf(guid);
            const REDASequenceNumber minimum = PRESOdbcReaderState_snOf(sn);
            // The pointers refer to locals of this iteration, so the callback must copy what it
            // wants to keep.
            each(context, &writer, &minimum);
        }
    }
    const bool ok = fetched == SQL_NO_DATA || PRESOdbcReaderState_ok(t, fetched, t->general, "fetch row");
    odbc.SQLFreeStmt(t->general, SQL_CLOSE);
    odbc.SQLFreeStmt(t->general, SQL_UNBIND);
    return ok ? 1 : 0;
}

// The initialisers are positional, so their order must follow the members of
// PRESReaderQueueVirtualWriterListStorage.
const PRESReaderQueueVirtualWriterListStorage PRESOdbcReaderState_STORAGE = {
    PRESOdbcReaderState_open,         PRESOdbcReaderState_close,     PRESOdbcReaderState_writeSn,
    PRESOdbcReaderState_readSn,       PRESOdbcReaderState_writeTime, PRESOdbcReaderState_readTime,
    PRESOdbcReaderState_readMinimums,
};

}  // namespace

// The table is constant and has static storage duration: every call returns the same pointer, and
// the caller does not free it.
const PRESReaderQueueVirtualWriterListStorage *PRESOdbcReaderState_storage(void) {
    return &PRESOdbcReaderState_STORAGE;
}
