// Preparing the history's statements. Each statement binds fixed places of the history (the row
// instance, the row sample, the parameter area and their 64-bit staging values), so that an
// execution only refills those places: nothing is allocated per sample.
//
// A statement is described by its connection and the names of its parameters and result
// columns, in the order of its text; the names are resolved here to the places and ODBC types of
// the binding rules (INT as signed 32 bits, BIGINT as the unsigned 32-bit value or, on SQLite
// and for every result, a signed 64-bit staging value; key hashes and GUIDs as binary).

#include <cstring>

#include "odbc_history/plugin/odbc_log.h"
#include "platform/osapi/thread.h"

namespace {

// Counts the first try as well, so a statement that meets a lock each time is prepared six times
// with five waits between.
constexpr int WriterHistoryOdbc_MAX_ATTEMPTS = 6;
constexpr QAVClockTime WriterHistoryOdbc_LOCK_RETRY_WAIT = {0, 100000000};

// Each kind stands for a pair of C type and SQL type, chosen in WriterHistoryOdbc_bindPlace. A new
// kind needs a case there, or it is bound as a plain INTEGER.
enum WriterHistoryOdbcColumnKind {
    COLUMN_INT,
    COLUMN_BIGINT,
    COLUMN_UTINY,
    COLUMN_STINY,
    // The field is read and written as a 32-bit integer although the column is a TINYINT, unlike
    // the flags and states, whose fields are one byte wide.
    COLUMN_KIND,
    COLUMN_KEY_HASH,
    COLUMN_GUID,
    COLUMN_VARBINARY,
    // The result of a COUNT query, bound like an INT. With a null value the same kind marks a name
    // that could not be resolved.
    COLUMN_COUNT
};

// Says where one marker or column finds its data. ODBC keeps the addresses and uses them at
// execution or fetch, so what they point to must stay in place for as long as the statement is
// used.
struct WriterHistoryOdbcPlace {
    WriterHistoryOdbcColumnKind kind;
    void *value;       // the record's field
    int64_t *staging;  // BIGINT only
    SQLLEN size;       // binary only
    // Set for the binary kinds only, where it carries the actual length. The indicator of a
    // fixed-size result column is looked up by name when it is bound.
    SQLLEN *indicator;
};

// Tells which of the three connections owns the statement. Only ON_MANUAL makes the creation end
// with a commit or a rollback.
enum WriterHistoryOdbcConnectionChoice { ON_MANUAL, ON_AUTOCOMMIT, ON_ITERATION };

// One row of the tables below. The two name lists must follow the markers and the selected columns
// of the text with the same index, since nothing but the position connects them.
struct WriterHistoryOdbcStatementDescription {
    // Selects both the text and the slot in the history's handle array.
    WriterHistoryOdbcStatementIndex index;
    // Used as the method name in log messages, so that a failure points to the statement
    // concerned.
    const char *builder;
    WriterHistoryOdbcConnectionChoice connection;
    // Nonzero leaves the statement out for keyless histories, so its slot is not filled from this
    // row.
    int keyedOnly;
    const char *parameters;  // names separated by blanks; "@user_data"/"@key_data" expand per encapsulation
    // An empty list binds nothing, as for inserts, updates and deletes.
    const char *columns;
};

// Serves in both directions: as the columns of the instance queries and as the parameters of the
// instance insert. A change of order must therefore be made in both texts.
#define WHO_INSTANCE_RESULT                                                                           \
    "i.instance_key_hash i.registered i.disposed @key_data i.next_deadline_sec i.next_deadline_frac " \
    "i.dispose_sec i.dispose_frac i.alive_sec i.alive_frac"
// Likewise used for fetching and for inserting a sample. Its "@" entries grow or vanish with the
// history, in step with the pieces put into the text.
#define WHO_SAMPLE_ROW                                                                                       \
    "sn_high sn_low set_first_sn_high set_first_sn_low @instance_key_hash reader_guid source_timestamp_sec " \
    "source_timestamp_frac writer_timestamp_sec writer_timestamp_frac deadline_sec deadline_frac flags "     \
    "@user_data "                                                                                            \
    "protocol_parameters signature_offset bitmap kind filter_status_status filter_status_state sample_state"
#define WHO_SN_PARAMETER "p.sn_high p.sn_low"
// Two values but three names: the text mentions the high part twice, and each marker needs its own
// binding, even to the same address.
#define WHO_SN_FROM "p.sn_high p.sn_high p.sn_low"
// Has the shape of WHO_SN_FROM but reads the limit from the row sample and not from the parameter
// area, so the caller must put the sequence number there before executing.
#define WHO_ROW_SN "sn_high sn_high sn_low"

// In the order history creation prepares them.
const WriterHistoryOdbcStatementDescription WriterHistoryOdbc_STATEMENTS[] = {
    {WriterHistoryOdbc_selectInstanceStmt, "WriterHistoryOdbcPlugin_createSelectInstanceStatement",
     ON_AUTOCOMMIT, 1, "", WHO_INSTANCE_RESULT},
    {WriterHistoryOdbc_selectInstanceIterationStmt,
     "WriterHistoryOdbcPlugin_createSelectInstanceIterationStatement", ON_ITERATION, 1, "p.key_hash",
     WHO_INSTANCE_RESULT},
    {WriterHistoryOdbc_selectUnregisteredInstanceStmt,
     "WriterHistoryOdbcPlugin_createSelectUnregisteredInstanceStatement", ON_AUTOCOMMIT, 1, "",
     "i.instance_key_hash"},
    {WriterHistoryOdbc_selectAliveOrDisposedInstanceStmt,
     "WriterHistoryOdbcPlugin_createSelectAliveOrDisposedInstancesStatement", ON_AUTOCOMMIT, 1, "",
     "i.instance_key_hash"},
    {WriterHistoryOdbc_findInstanceStmt, "WriterHistoryOdbcPlugin_createFindInstanceStatement", ON_AUTOCOMMIT,
     1, "p.key_hash", WHO_INSTANCE_RESULT},
    {WriterHistoryOdbc_getInstancesStmt, "WriterHistoryOdbcPlugin_createGetInstancesStatement", ON_AUTOCOMMIT,
     1, "", WHO_INSTANCE_RESULT},
    {WriterHistoryOdbc_insertInstanceStmt, "WriterHistoryOdbcPlugin_createInsertInstanceStatement", ON_MANUAL,
     1, WHO_INSTANCE_RESULT, ""},
    {WriterHistoryOdbc_updateInstanceAutoStmt, "WriterHistoryOdbcPlugin_createUpdateInstanceStatement",
     ON_AUTOCOMMIT, 1,
     "i.registered i.disposed i.next_deadline_sec i.next_deadline_frac i.dispose_sec i.dispose_frac "
     "i.alive_sec i.alive_frac i.instance_key_hash",
     ""},
    {WriterHistoryOdbc_updateInstanceManualStmt, "WriterHistoryOdbcPlugin_createUpdateInstanceStatement",
     ON_MANUAL, 1,
     "i.registered i.disposed i.next_deadline_sec i.next_deadline_frac i.dispose_sec i.dispose_frac "
     "i.alive_sec i.alive_frac i.instance_key_hash",
     ""},
    {WriterHistoryOdbc_deleteInstanceStmt, "WriterHistoryOdbcPlugin_createDeleteInstanceStatement", ON_MANUAL,
     1, "p.key_hash", ""},
    {WriterHistoryOdbc_findOldestDisposedInstanceStmt,
     "WriterHistoryOdbcPlugin_createFindOldestDisposedInstanceStatement", ON_AUTOCOMMIT, 1, "",
     "i.instance_key_hash i.dispose_sec i.dispose_frac"},
    {WriterHistoryOdbc_findOldestAliveInstanceStmt,
     "WriterHistoryOdbcPlugin_createFindOldestAliveInstanceStatement", ON_AUTOCOMMIT, 1, "",
     "i.instance_key_hash i.alive_sec i.alive_frac"},
    {WriterHistoryOdbc_countInstanceNonReclaimableSamplesStmt,
     "WriterHistoryOdbcPlugin_createCountInstanceNonReclaimableSamplesStatement", ON_AUTOCOMMIT, 1,
     "p.key_hash", "i.nonreclaimable_count"},
    {WriterHistoryOdbc_getSampleInstanceStmt, "WriterHistoryOdbcPlugin_createGetSampleInstanceStatement",
     ON_AUTOCOMMIT, 1, WHO_SN_PARAMETER, "p.key_hash"},
    {WriterHistoryOdbc_deleteInstanceSamplesStmt,
     "WriterHistoryOdbcPlugin_createDeleteInstanceSamplesStatement", ON_MANUAL, 1, "p.key_hash", ""},
    {WriterHistoryOdbc_selectSampleStmt, "WriterHistoryOdbcPlugin_createSelectSampleStatement", ON_AUTOCOMMIT,
     0, WHO_SN_FROM, "sn_high sn_low"},
    {WriterHistoryOdbc_selectSampleIterationStmt,
     "WriterHistoryOdbcPlugin_createSelectSampleIterationStatement", ON_ITERATION, 0, WHO_SN_FROM,
     WHO_SAMPLE_ROW},
    {WriterHistoryOdbc_findSampleStmt, "WriterHistoryOdbcPlugin_createFindSampleStatement", ON_AUTOCOMMIT, 0,
     WHO_SN_PARAMETER, WHO_SAMPLE_ROW},
    {WriterHistoryOdbc_insertSampleStmt, "WriterHistoryOdbcPlugin_createInsertSampleStatement", ON_MANUAL, 0,
     WHO_SAMPLE_ROW, ""},
    {WriterHistoryOdbc_updateSampleStmt, "WriterHistoryOdbcPlugin_createUpdateSampleStatement", ON_MANUAL, 0,
     "deadline_sec deadline_frac flags protocol_parameters signature_offset bitmap filter_status_status "
     "filter_status_state sample_state sn_high sn_low",
     ""},
    {WriterHistoryOdbc_deleteSampleStmt, "WriterHistoryOdbcPlugin_createDeleteSampleStatement", ON_MANUAL, 0,
     WHO_SN_PARAMETER, ""},
    {WriterHistoryOdbc_countInstanceSamplesStmt,
     "WriterHistoryOdbcPlugin_createCountInstanceSamplesStatement", ON_AUTOCOMMIT, 1, "p.key_hash",
     "i.sample_count"},
    {WriterHistoryOdbc_findOldestInstanceSampleStmt,
     "WriterHistoryOdbcPlugin_createFindOldestInstanceSampleStatement", ON_AUTOCOMMIT, 1, "p.key_hash",
     "sn_high sn_low"},
    {WriterHistoryOdbc_findOldestKeepIfPossibleSampleStmt,
     "WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleSampleStatement", ON_AUTOCOMMIT, 0, "",
     "sn_high sn_low @instance_key_hash"},
    {WriterHistoryOdbc_findOldestKeepIfPossibleInstanceSampleStmt,
     "WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleInstanceSampleStatement", ON_AUTOCOMMIT, 1,
     "p.key_hash", "sn_high sn_low"},
    {WriterHistoryOdbc_pruneLifespanExpiredPerInstanceStmt,
     "WriterHistoryOdbcPlugin_pruneLifespanExpiredPerInstanceStatement", ON_MANUAL, 1,
     "p.key_hash p.lifespan_sec p.lifespan_sec p.lifespan_frac", ""},
    {WriterHistoryOdbc_pruneLifespanExpiredStmt,
     "WriterHistoryOdbcPlugin_createPruneLifespanExpiredStatement", ON_MANUAL, 0,
     "p.lifespan_sec p.lifespan_sec p.lifespan_frac", ""},
    {WriterHistoryOdbc_setReclaimableStmt, "WriterHistoryOdbcPlugin_createSetReclaimableStatement", ON_MANUAL,
     0, "sn_high sn_low", ""},
    {WriterHistoryOdbc_changeElapsedToPossibleForReclaimSnStmt,
     "WriterHistoryOdbcPlugin_createChangeFromElapsedToPossibleForReclaimableSnUpdateStatement", ON_MANUAL, 0,
     WHO_ROW_SN, ""},
    {WriterHistoryOdbc_changeKeepToElapsedForKeepDurationStmt,
     "WriterHistoryOdbcPlugin_createChangeFromKeepToElapsedForKeepDurationUpdateStatement", ON_MANUAL, 0,
     "p.keep_sec p.keep_sec p.keep_frac", ""},
    {WriterHistoryOdbc_changeKeepToNotElapsedForReclaimSnStmt,
     "WriterHistoryOdbcPlugin_createChangeFromKeepToNotElapsedForReclaimableSnUpdateStatement", ON_MANUAL, 0,
     WHO_ROW_SN, ""},
    {WriterHistoryOdbc_changeKeepToPossibleForKeepDurationStmt,
     "WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForKeepDurationUpdateStatement", ON_MANUAL, 0,
     "p.keep_sec p.keep_sec p.keep_frac", ""},
    {WriterHistoryOdbc_changeKeepToPossibleForReclaimSnStmt,
     "WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForReclaimableSnUpdateStatement", ON_MANUAL, 0,
     WHO_ROW_SN, ""},
    {WriterHistoryOdbc_changeNotElapsedToPossibleForKeepDurationStmt,
     "WriterHistoryOdbcPlugin_createChangeFromNotElapsedToPossibleForKeepDurationUpdateStatement", ON_MANUAL,
     0, "p.keep_sec p.keep_sec p.keep_frac", ""},
    {WriterHistoryOdbc_countNonReclaimableSamplesStmt,
     "WriterHistoryOdbcPlugin_createCountNonReclaimableSamplesStatement", ON_AUTOCOMMIT, 0, "",
     "h.nonreclaimable_count"},
    {WriterHistoryOdbc_updateNextDeadlineStmt, "WriterHistoryOdbcPlugin_createUpdateNextDeadlineStatement",
     ON_AUTOCOMMIT, 1, "i.next_deadline_sec i.next_deadline_frac p.now_sec p.now_sec p.now_frac", ""},
    {WriterHistoryOdbc_updateWriterHistoryRowStmt,
     "WriterHistoryOdbcPlugin_createUpdateWriterHistoryRowStatement", ON_MANUAL, 0,
     "wh.sn_high wh.sn_low wh.timestamp_sec wh.timestamp_frac", ""},
    {WriterHistoryOdbc_earliestDeadlineStmt, "WriterHistoryOdbcPlugin_createEarliestDeadlineStatement",
     ON_AUTOCOMMIT, 1, "", "i.next_deadline_sec i.next_deadline_frac"},
    {WriterHistoryOdbc_lastInstanceDeadlineExpiredStmt,
     "WriterHistoryOdbcPlugin_createLastInstanceDeadlineExpiredStatement", ON_AUTOCOMMIT, 1,
     "p.now_sec p.now_sec p.now_frac", "i.instance_key_hash"},
    {WriterHistoryOdbc_findOldestNonReclaimableSampleStmt,
     "WriterHistoryOdbcPlugin_createFindOldestNonReclaimableSampleStatement", ON_AUTOCOMMIT, 0, "",
     "sn_high sn_low"},
    {WriterHistoryOdbc_findOldestNonExpiredSampleStmt,
     "WriterHistoryOdbcPlugin_createFindOldestNonExpiredSampleStatement", ON_AUTOCOMMIT, 0,
     "p.keep_sec p.keep_sec p.keep_frac", "sn_high sn_low"},
};
// 40 statements, the instance update on two connections: every handle but the never-prepared one.
static_assert(sizeof(WriterHistoryOdbc_STATEMENTS) / sizeof(WriterHistoryOdbc_STATEMENTS[0]) ==
                  WriterHistoryOdbc_STATEMENT_COUNT - 1,
              "every statement handle but selectSamplePerInstanceStmt");

// A keyless history's single instance owns every sample row: purging it deletes them all, with no
// key hash to bind (its sample table has no such column).
const WriterHistoryOdbcStatementDescription WriterHistoryOdbc_KEYLESS_STATEMENTS[] = {
    {WriterHistoryOdbc_deleteInstanceSamplesStmt,
     "WriterHistoryOdbcPlugin_createDeleteInstanceSamplesStatement", ON_MANUAL, 0, "", ""},
};

// The field must be 32 bits wide, because it is bound as SQL_C_SLONG; the void pointer keeps the
// compiler from checking this.
WriterHistoryOdbcPlace WriterHistoryOdbc_int(void *value) {
    return {COLUMN_INT, value, nullptr, 0, nullptr};
}
// Gives both addresses, since which one is bound is known only later, from the database and the
// direction.
WriterHistoryOdbcPlace WriterHistoryOdbc_bigint(uint32_t *value, int64_t *staging) {
    return {COLUMN_BIGINT, value, staging, 0, nullptr};
}

// The place a sample-row name binds; kind COLUMN_COUNT with no value when the name is unknown.
WriterHistoryOdbcPlace WriterHistoryOdbc_samplePlace(WriterHistoryOdbcHistory *h, const char *n) {
    // The addresses are taken while the statements are created. The row sample must exist by then
    // and must not be replaced afterwards, or the driver would go on using the old one.
    WriterHistoryOdbcSample *s = h->odbcSample;
    WriterHistoryOdbcStaging *st = &h->staging;
    if (!strcmp(n, "sn_high"))
        return WriterHistoryOdbc_int(&s->base.sn.high);
    if (!strcmp(n, "sn_low"))
        return WriterHistoryOdbc_bigint(&s->base.sn.low, &st->snLow);
    if (!strcmp(n, "set_first_sn_high"))
        return WriterHistoryOdbc_int(&s->base.coherentSetSn.high);
    if (!strcmp(n, "set_first_sn_low"))
        return WriterHistoryOdbc_bigint(&s->base.coherentSetSn.low, &st->setFirstSnLow);
    // The length indicator is shared with the instance's key hash and the key hash parameter, so
    // one variable describes whichever of them was filled or fetched last.
    if (!strcmp(n, "instance_key_hash"))
        return {COLUMN_KEY_HASH, &s->base.keyHash, nullptr, WriterHistoryOdbc_KEY_HASH_SIZE,
                &h->keyHashLength};
    if (!strcmp(n, "reader_guid"))
        return {COLUMN_GUID, s->base.relatedIdentity, nullptr, WriterHistoryOdbc_GUID_SIZE,
                &h->readerGuidLength};
    if (!strcmp(n, "source_timestamp_sec"))
        return WriterHistoryOdbc_int(&s->base.sourceTimestamp.sec);
    if (!strcmp(n, "source_timestamp_frac"))
        return WriterHistoryOdbc_bigint(&s->base.sourceTimestamp.frac, &st->sourceTimestampFrac);
    if (!strcmp(n, "writer_timestamp_sec"))
        return WriterHistoryOdbc_int(&s->writerTimestamp.sec);
    if (!strcmp(n, "writer_timestamp_frac"))
        return WriterHistoryOdbc_bigint(&s->writerTimestamp.frac, &st->writerTimestampFrac);
    if (!strcmp(n, "deadline_sec"))
        return WriterHistoryOdbc_int(&s->deadline.sec);
    if (!strcmp(n, "deadline_frac"))
        return WriterHistoryOdbc_bigint(&s->deadline.frac, &st->deadlineFrac);
    if (!strcmp(n, "flags"))
        return {COLUMN_STINY, &s->flags, nullptr, 0, nullptr};
    // Bound with the configured maximum as its capacity; the real length travels in
    // protocolParametersLength. The buffer's address is fixed here, so it must not be allocated
    // anew later.
    if (!strcmp(n, "protocol_parameters"))
        return {COLUMN_VARBINARY, s->base.inlineQos, nullptr, h->property.inlineQosMaxSize,
                &h->protocolParametersLength};
    if (!strcmp(n, "signature_offset"))
        return WriterHistoryOdbc_int(&s->signatureOffset);
    if (!strcmp(n, "bitmap"))
        return WriterHistoryOdbc_int(&s->bitmap);
    if (!strcmp(n, "kind"))
        return {COLUMN_KIND, &s->base.kind, nullptr, 0, nullptr};
    if (!strcmp(n, "filter_status_status"))
        return WriterHistoryOdbc_int(&s->filterStatus.status);
    if (!strcmp(n, "filter_status_state"))
        return WriterHistoryOdbc_int(&s->filterStatus.state);
    if (!strcmp(n, "sample_state"))
        return {COLUMN_UTINY, &s->sampleState, nullptr, 0, nullptr};
    // The null value is the signal for an unknown name. WriterHistoryOdbc_bindList tests it and
    // gives up.
    return {COLUMN_COUNT, nullptr, nullptr, 0, nullptr};
}

// The place of a row-instance ("i."), parameter ("p."), WH row ("wh.") or history ("h.") name.
WriterHistoryOdbcPlace WriterHistoryOdbc_place(WriterHistoryOdbcHistory *h, const char *n) {
    // May be null when there is no row instance: the pointer is followed only for names that start
    // with "i.", which the descriptions use in keyed-only statements.
    WriterHistoryOdbcInstance *i = h->odbcInstance;
    WriterHistoryOdbcStaging *st = &h->staging;
    WriterHistoryOdbcParameters *p = &h->parameters;
    if (!strcmp(n, "i.instance_key_hash"))
        return {COLUMN_KEY_HASH, &i->base.keyHash, nullptr, WriterHistoryOdbc_KEY_HASH_SIZE,
                &h->keyHashLength};
    if (!strcmp(n, "i.registered"))
        return WriterHistoryOdbc_int(&i->base.registered);
    if (!strcmp(n, "i.disposed"))
        return {COLUMN_UTINY, &i->disposed, nullptr, 0, nullptr};
    if (!strcmp(n, "i.next_deadline_sec"))
        return WriterHistoryOdbc_int(&i->nextDeadline.sec);
    if (!strcmp(n, "i.next_deadline_frac"))
        return WriterHistoryOdbc_bigint(&i->nextDeadline.frac, &st->nextDeadlineFrac);
    if (!strcmp(n, "i.dispose_sec"))
        return WriterHistoryOdbc_int(&i->disposeTime.sec);
    if (!strcmp(n, "i.dispose_frac"))
        return WriterHistoryOdbc_bigint(&i->disposeTime.frac, &st->disposeFrac);
    if (!strcmp(n, "i.alive_sec"))
        return WriterHistoryOdbc_int(&i->aliveTime.sec);
    if (!strcmp(n, "i.alive_frac"))
        return WriterHistoryOdbc_bigint(&i->aliveTime.frac, &st->aliveFrac);
    // A count is fetched straight into the instance's counter, with no copy in between, so running
    // the query replaces the counter's value.
    if (!strcmp(n, "i.sample_count"))
        return {COLUMN_COUNT, &i->sampleCount, nullptr, 0, nullptr};
    if (!strcmp(n, "i.nonreclaimable_count"))
        return {COLUMN_COUNT, &i->nonReclaimableCount, nullptr, 0, nullptr};
    // The history-wide count has its own place, so that it can be queried without a row instance.
    if (!strcmp(n, "h.nonreclaimable_count"))
        return {COLUMN_COUNT, &h->nonReclaimableCount, nullptr, 0, nullptr};
    // Used as a result as well: the query for a sample's instance fetches the hash into this
    // parameter, where a following statement by key hash finds it.
    if (!strcmp(n, "p.key_hash"))
        return {COLUMN_KEY_HASH, &p->keyHash, nullptr, WriterHistoryOdbc_KEY_HASH_SIZE, &h->keyHashLength};
    // These are separate from the row sample's sequence number, so a lookup does not disturb the
    // row until its result is fetched.
    if (!strcmp(n, "p.sn_high"))
        return WriterHistoryOdbc_int(&p->sn.high);
    if (!strcmp(n, "p.sn_low"))
        return WriterHistoryOdbc_bigint(&p->sn.low, &st->snParameterLow);
    if (!strcmp(n, "p.lifespan_sec"))
        return WriterHistoryOdbc_int(&p->lifespanLimit.sec);
    if (!strcmp(n, "p.lifespan_frac"))
        return WriterHistoryOdbc_bigint(&p->lifespanLimit.frac, &st->lifespanLimitFrac);
    if (!strcmp(n, "p.keep_sec"))
        return WriterHistoryOdbc_int(&p->keepDurationLimit.sec);
    if (!strcmp(n, "p.keep_frac"))
        return WriterHistoryOdbc_bigint(&p->keepDurationLimit.frac, &st->keepDurationLimitFrac);
    if (!strcmp(n, "p.now_sec"))
        return WriterHistoryOdbc_int(&p->now.sec);
    if (!strcmp(n, "p.now_frac"))
        return WriterHistoryOdbc_bigint(&p->now.frac, &st->nowFrac);
    // The values for the history's own row in WH come from the history object and not from the row
    // sample.
    if (!strcmp(n, "wh.sn_high"))
        return WriterHistoryOdbc_int(&h->writerHistoryRowSn.high);
    if (!strcmp(n, "wh.sn_low"))
        return WriterHistoryOdbc_bigint(&h->writerHistoryRowSn.low, &st->lastAvailableSnLow);
    if (!strcmp(n, "wh.timestamp_sec"))
        return WriterHistoryOdbc_int(&h->lastSourceTimestamp.sec);
    if (!strcmp(n, "wh.timestamp_frac"))
        return WriterHistoryOdbc_bigint(&h->lastSourceTimestamp.frac, &st->lastSourceTimestampFrac);
    // A name without a known prefix is tried as a sample column. A misspelled prefixed name ends
    // there too and comes back as unknown.
    return WriterHistoryOdbc_samplePlace(h, n);
}

// The NULL indicator of a fixed-size result column, by its name; NULL for a count, which is never
// NULL.
SQLLEN *WriterHistoryOdbc_fetchedIndicator(WriterHistoryOdbcHistory *h, const char *name) {
    // The name table has no prefixes, so "i.disposed" is looked up as "disposed" and gives
    // indicator 18. The prefixes "p." and "h." are kept on purpose: such names match nothing and
    // get no indicator.
    const char *bare = strncmp(name, "i.", 2) == 0 ? name + 2 : name;
    for (int32_t i = 0; i < WriterHistoryOdbc_FETCHED_COLUMN_COUNT; ++i) {
        if (strcmp(bare, WriterHistoryOdbc_FETCHED_COLUMN_NAMES[i]) == 0) {
            // There is one indicator per column name and not per statement, so its content belongs
            // to the latest fetch of that column and has to be examined before the next one.
            return &h->fetchedIndicators[i];
        }
    }
    return nullptr;
}

// Carries the position from one bound place to the next while a single statement is being created.
struct WriterHistoryOdbcBinder {
    WriterHistoryOdbcHistory *history;
    const char *methodName;
    WriterHistoryOdbcStatementIndex index;
    SQLHSTMT statement;
    // Parameters and columns are numbered separately, each from 1 as ODBC requires, so the two
    // lists do not affect each other.
    SQLUSMALLINT nextParameter;
    SQLUSMALLINT nextColumn;
};

// Binds one place as the next parameter or result column; 0 on failure (logged with the name).
int WriterHistoryOdbc_bindPlace(WriterHistoryOdbcBinder &b, const char *name,
                                const WriterHistoryOdbcPlace &place, int parameter) {
    const DLDRIVEROdbc &odbc = b.history->connection->driver;
    const int sqlite = b.history->connection->databaseKind == WriterHistoryOdbc_KIND_SQLITE;
    // These defaults already fit INT and COUNT, so their case changes nothing, and KIND replaces
    // only the SQL type.
    SQLSMALLINT cType = SQL_C_SLONG;
    SQLSMALLINT sqlType = SQL_INTEGER;
    void *value = place.value;
    SQLLEN length = 0;
    // Every fixed-size result column has its own indicator, so that a NULL is told apart (and a
    // fetch of one is no error: without an indicator a driver may refuse the row, 22002, or leave
    // the buffer as it was). A parameter never has one: it always goes in with its value, never
    // as the NULL a fetch may have left in a shared indicator.
    SQLLEN *indicator = parameter ? nullptr : WriterHistoryOdbc_fetchedIndicator(b.history, name);
    SQLULEN columnSize = 0;
    switch (place.kind) {
        case COLUMN_INT:
        case COLUMN_COUNT:
            break;
        // The record's field has 32 bits, so it may be bound directly only as SQL_C_ULONG. In the
        // other cases the driver uses the 64-bit staging value: it must be filled before an
        // execution, and after a fetch the new value is there and not yet in the record.
        case COLUMN_BIGINT:
            sqlType = SQL_BIGINT;
            cType = (parameter && !sqlite) ? SQL_C_ULONG : SQL_C_SBIGINT;
            value = (parameter && !sqlite) ? place.value : static_cast<void *>(place.staging);
            break;
        case COLUMN_UTINY:
            cType = SQL_C_UTINYINT;
            sqlType = SQL_TINYINT;
            break;
        case COLUMN_STINY:
            cType = SQL_C_STINYINT;
            sqlType = SQL_TINYINT;
            break;
        case COLUMN_KIND:
            sqlType = SQL_TINYINT;
            break;
        // Binary data needs its length from the indicator in both directions, so here a parameter
        // does have one. The actual byte count must be stored there before each execution;
        // place.size is only the capacity.
        case COLUMN_KEY_HASH:
        case COLUMN_GUID:
        case COLUMN_VARBINARY:
            cType = SQL_C_BINARY;
            sqlType = place.kind == COLUMN_VARBINARY ? SQL_VARBINARY : SQL_BINARY;
            length = place.size;
            columnSize = static_cast<SQLULEN>(place.size);
            indicator = place.indicator;
            break;
    }
    char action[128];
    snprintf(action, sizeof(action), "bind %s %s", name, parameter ? "parameter" : "column");
    // Remembers these bindings so that WriterHistoryOdbcPlugin_rebindVariableParameters can repeat
    // them. This must come before the bind call, which advances nextParameter. Key hashes, which
    // have a fixed size, are not recorded.
    if (parameter && sqlite && (place.kind == COLUMN_VARBINARY || place.kind == COLUMN_GUID)) {
        WriterHistoryOdbcHistory *h = b.history;
        // The list belongs to the history and is shared by its statements, so each further
        // encapsulation or binary parameter uses up entries. A full list makes the creation fail
        // instead of leaving a binding out.
        if (h->variableParameterCount == WriterHistoryOdbc_MAX_VARIABLE_PARAMETERS) {
            WriterHistoryOdbc_logText(b.methodName, "too many variable-length parameters");
            return 0;
        }
        h->variableParameters[h->variableParameterCount++] = {b.index, b.nextParameter, sqlType,  columnSize,
                                                              value,   length,          indicator};
    }
    // Only the chosen branch is evaluated, so exactly one of the two counters advances, and it
    // does so even if the driver rejects the binding.
    const SQLRETURN result =
        parameter ? odbc.SQLBindParameter(b.statement, b.nextParameter++, SQL_PARAM_INPUT, cType, sqlType,
                                          columnSize, 0, value, length, indicator)
                  : odbc.SQLBindCol(b.statement, b.nextColumn++, cType, value, length, indicator);
    // The null first argument means that no retry is asked for: a lock problem is a plain failure
    // here, unlike in WriterHistoryOdbc_prepare.
    return WriterHistoryOdbcPlugin_handleOdbcError(nullptr, result, SQL_HANDLE_STMT, b.statement,
                                                   b.history->connection, 0, 1, b.methodName, action);
}

// Binds every name of a list in order; "@key_data" and "@user_data" expand per encapsulation
// with a column, "@instance_key_hash" is the sample's key hash for keyed types only.
int WriterHistoryOdbc_bindList(WriterHistoryOdbcBinder &b, const char *list, int parameter) {
    WriterHistoryOdbcHistory *h = b.history;
    // strtok_r writes terminators into the text it splits, and the lists are string literals, so
    // it works on a copy. A list must stay below 1024 characters, or its last names would be cut
    // off.
    char names[1024];
    snprintf(names, sizeof(names), "%s", list);
    char *save = nullptr;
    // An empty list has no token, so the loop is skipped and the result is success.
    for (char *name = strtok_r(names, " ", &save); name != nullptr; name = strtok_r(nullptr, " ", &save)) {
        if (!strcmp(name, "@instance_key_hash")) {
            // A keyless sample table has no such column and its texts leave it out. Binding it
            // anyway would shift each later position by one.
            if (!h->property.keyless &&
                !WriterHistoryOdbc_bindPlace(b, "instance_key_hash",
                                             WriterHistoryOdbc_place(h, "instance_key_hash"), parameter)) {
                return 0;
            }
            continue;
        }
        if (!strcmp(name, "@key_data") || !strcmp(name, "@user_data")) {
            const int key = name[1] == 'k';
            // Goes through the encapsulations in the same order, and skips the same ones, as the
            // names were written into the text. That alone ties the n-th marker to the right
            // buffer.
            for (int32_t e = 0; e < h->encapsulationCount; ++e) {
                const int32_t size =
                    key ? h->encapsulations[e].maxKeySize : h->encapsulations[e].maxSampleSize;
                if (size == 0) {
                    continue;
                }
                WriterHistoryBuffer &buffer =
                    key ? h->odbcInstance->base.keyData[e] : h->odbcSample->base.serializedData[e].buffer;
                // Binds the buffer's present address with the encapsulation's maximum size. The
                // buffer must already be allocated with that size and must keep its address. Each
                // encapsulation has its own length variable, so several can be filled for one row.
                const WriterHistoryOdbcPlace place = {COLUMN_VARBINARY, buffer.pointer, nullptr, size,
                                                      key ? &h->keyDataLengths[e] : &h->userDataLengths[e]};
                if (!WriterHistoryOdbc_bindPlace(b, key ? "key_data" : "user_data", place, parameter)) {
                    return 0;
                }
            }
            continue;
        }
        const WriterHistoryOdbcPlace place = WriterHistoryOdbc_place(h, name);
        // An unknown name, or a place without an address, ends the list with 0, and the statement
        // is not prepared.
        if (place.value == nullptr || !WriterHistoryOdbc_bindPlace(b, name, place, parameter)) {
            return 0;
        }
    }
    return 1;
}

// The statement has to be allocated on the same connection that is later committed or rolled back
// for it, so the creation asks once and reuses the answer.
SQLHDBC WriterHistoryOdbc_connectionOf(const WriterHistoryOdbcHistory *h,
                                       WriterHistoryOdbcConnectionChoice choice) {
    switch (choice) {
        case ON_MANUAL:
            return h->connection->manualCommitConnection;
        case ON_ITERATION:
            return h->connection->iterationConnection;
        default:
            return h->connection->autocommitConnection;
    }
}

// SQLPrepare with TimesTen's lock retry: roll back, wait, prepare again, at most 6 attempts.
int WriterHistoryOdbc_prepare(WriterHistoryOdbcHistory *h, const char *methodName, SQLHSTMT statement,
                              SQLHDBC connection, char *sql) {
    const DLDRIVEROdbc &odbc = h->connection->driver;
    // Leaves the loop early in three ways: the statement is prepared, it fails for a reason other
    // than a lock, or the rollback fails.
    for (int attempt = 1; attempt <= WriterHistoryOdbc_MAX_ATTEMPTS; ++attempt) {
        const SQLRETURN result = odbc.SQLPrepare(statement, reinterpret_cast<SQLCHAR *>(sql), SQL_NTS);
        int retry = 0;
        // The handler sets retry when the failure is a lock problem worth another attempt;
        // otherwise its return value is final.
        const int accepted = WriterHistoryOdbcPlugin_handleOdbcError(
            &retry, result, SQL_HANDLE_STMT, statement, h->connection, 0, 1, methodName, "prepare statement");
        if (!retry) {
            return accepted;
        }
        // The rollback gives up the connection's locks before the next attempt. It also undoes
        // other uncommitted work on that connection, so no transaction should be open there while
        // statements are being created.
        if (!WriterHistoryOdbcPlugin_handleOdbcError(
                nullptr, odbc.SQLTransact(h->connection->environment, connection, SQL_ROLLBACK),
                SQL_HANDLE_DBC, connection, h->connection, 0, 1, methodName,
                "rollback transaction (locking problem)")) {
            return 0;
        }
        // Waiting after the last attempt would only delay the error.
        if (attempt < WriterHistoryOdbc_MAX_ATTEMPTS) {
            QAVOsapiThread_sleep(&WriterHistoryOdbc_LOCK_RETRY_WAIT);
        }
    }
    WriterHistoryOdbc_logText(methodName,
                              "maximum number of retries reached when encountering locking problem");
    return 0;
}

// Allocates, formats, binds and prepares one statement. Binding before preparing works because
// ODBC keeps the bindings with the statement handle.
int WriterHistoryOdbc_createStatement(WriterHistoryOdbcHistory *h,
                                      const WriterHistoryOdbcStatementDescription &d) {
    const DLDRIVEROdbc &odbc = h->connection->driver;
    SQLHDBC connection = WriterHistoryOdbc_connectionOf(h, d.connection);
    // A reference, so the handle is stored in the history as soon as it is allocated. If a later
    // step fails it is not freed here but stays in its slot.
    SQLHSTMT &statement = h->statements[d.index];
    const SQLRETURN allocated = odbc.SQLAllocStmt(connection, &statement);
    // Gives the slot a defined null handle, whatever the driver left in it, so that later code can
    // tell that there is no statement.
    if (!SQL_SUCCEEDED(allocated)) {
        statement = SQL_NULL_HSTMT;
    }
    // The error is read from the connection, because without a statement handle the diagnostics
    // can only be found there.
    if (!WriterHistoryOdbcPlugin_handleOdbcError(nullptr, allocated, SQL_HANDLE_DBC, connection,
                                                 h->connection, 0, 1, d.builder, "allocate statement")) {
        return 0;
    }
    char sql[WriterHistoryOdbc_SQL_SIZE];
    // The formatter returns 0 for an index without a text as well, so this message can also mean
    // that a description has no matching case.
    if (!WriterHistoryOdbcPlugin_formatStatementSql(h, d.index, sql)) {
        WriterHistoryOdbc_logText(d.builder, "sql string too long");
        return 0;
    }
    // Both counters start at 1, and the two calls below must use the same binder. Parameters are
    // bound first, but the order of the two lists does not matter.
    WriterHistoryOdbcBinder binder = {h, d.builder, d.index, statement, 1, 1};
    if (!WriterHistoryOdbc_bindList(binder, d.parameters, 1) ||
        !WriterHistoryOdbc_bindList(binder, d.columns, 0)) {
        return 0;
    }
    int prepared = WriterHistoryOdbc_prepare(h, d.builder, statement, connection, sql);
    // On the manual-commit connection the prepare may have opened a transaction. It is closed at
    // once, so that it does not hold locks or mix with the first real change.
    if (d.connection == ON_MANUAL) {
        if (prepared &&
            !WriterHistoryOdbcPlugin_handleOdbcError(
                nullptr, odbc.SQLTransact(h->connection->environment, connection, SQL_COMMIT), SQL_HANDLE_DBC,
                connection, h->connection, 0, 1, d.builder, "failed to commit transaction")) {
            prepared = 0;
        }
        // Reached after a failed prepare or a failed commit. The result of the rollback is not
        // used, since the statement is reported as failed in either case.
        if (!prepared) {
            WriterHistoryOdbcPlugin_handleOdbcError(
                nullptr, odbc.SQLTransact(h->connection->environment, connection, SQL_ROLLBACK),
                SQL_HANDLE_DBC, connection, h->connection, 0, 1, d.builder, "failed to rollback transaction");
        }
    }
    return prepared;
}

}  // namespace

// The position of a name is the position of its indicator in fetchedIndicators, so code that uses
// those by number depends on this order. The list must be complete: missing entries would be null
// pointers, which the strcmp in the lookup cannot take.
const char *const WriterHistoryOdbc_FETCHED_COLUMN_NAMES[WriterHistoryOdbc_FETCHED_COLUMN_COUNT] = {
    "sn_high",          "sn_low",        "set_first_sn_high",    "set_first_sn_low",
    "source_timestamp_sec", "source_timestamp_frac", "writer_timestamp_sec", "writer_timestamp_frac",
    "deadline_sec",     "deadline_frac", "flags",                "signature_offset",
    "bitmap",           "kind",          "filter_status_status", "filter_status_state",
    "sample_state",     "registered",    "disposed",             "next_deadline_sec",
    "next_deadline_frac", "dispose_sec", "dispose_frac",         "alive_sec",
    "alive_frac"};

// Prepares the statements in table order and stops at the first failure with 0, leaving the
// handles created so far in the history. The row sample, its buffers and, for a keyed history, the
// row instance must exist before the call.
int WriterHistoryOdbcPlugin_createStatements(WriterHistoryOdbcHistory *history) {
    for (const WriterHistoryOdbcStatementDescription &description : WriterHistoryOdbc_STATEMENTS) {
        // The texts left out use the instance table or the key hash column. Their slots are not
        // written here, so code for keyless histories must not execute them.
        if (description.keyedOnly && history->property.keyless) {
            continue;
        }
        if (!WriterHistoryOdbc_createStatement(history, description)) {
            return 0;
        }
    }
    // Fills the slot of the sample purge, which the loop above skipped as keyed only. Callers thus
    // use the same handle for both sorts of history, without a key hash in this one.
    if (history->property.keyless) {
        for (const WriterHistoryOdbcStatementDescription &description :
             WriterHistoryOdbc_KEYLESS_STATEMENTS) {
            if (!WriterHistoryOdbc_createStatement(history, description)) {
                return 0;
            }
        }
    }
    return 1;
}

// Repeats the recorded binary bindings of one statement with the same addresses and sizes.
// Bindings are recorded for SQLite only, so on other databases the list is empty and the call just
// returns 1.
int WriterHistoryOdbcPlugin_rebindVariableParameters(WriterHistoryOdbcHistory *h,
                                                     WriterHistoryOdbcStatementIndex index,
                                                     const char *methodName) {
    const DLDRIVEROdbc &odbc = h->connection->driver;
    for (int32_t i = 0; i < h->variableParameterCount; ++i) {
        const WriterHistoryOdbcVariableParameter &p = h->variableParameters[i];
        // The list holds the entries of the history's statements together, so those of the others
        // are passed over.
        if (p.statement != index) {
            continue;
        }
        // Uses the recorded position, so the remaining parameters of the statement keep their
        // bindings. The C type is not recorded because the two kinds that get here are both bound
        // as SQL_C_BINARY.
        const SQLRETURN result =
            odbc.SQLBindParameter(h->statements[index], p.number, SQL_PARAM_INPUT, SQL_C_BINARY, p.sqlType,
                                  p.columnSize, 0, p.value, p.length, p.indicator);
        if (!WriterHistoryOdbcPlugin_handleOdbcError(nullptr, result, SQL_HANDLE_STMT, h->statements[index],
                                                     h->connection, 0, 1, methodName,
                                                     "bind variable-length parameter")) {
            return 0;
        }
    }
    return 1;
}

// Copies the unsigned 32-bit halves into the 64-bit values that SQLite parameters read. Call it
// after the record or parameters are filled and before the execution. Called between a fetch and
// the reading of its result, it would overwrite the fetched values with the record's old ones.
void WriterHistoryOdbcPlugin_stageSampleBigints(WriterHistoryOdbcHistory *h) {
    WriterHistoryOdbcStaging &st = h->staging;
    const WriterHistoryOdbcSample *s = h->odbcSample;
    const WriterHistoryOdbcInstance *i = h->odbcInstance;
    // The widening keeps the value positive: 3000000000 stays 3000000000 in a signed 64-bit
    // integer, where a signed 32-bit one would turn negative.
    st.snLow = s->base.sn.low;
    st.setFirstSnLow = s->base.coherentSetSn.low;
    st.sourceTimestampFrac = s->base.sourceTimestamp.frac;
    st.writerTimestampFrac = s->writerTimestamp.frac;
    st.deadlineFrac = s->deadline.frac;
    // A history may have no row instance; its staging values then keep their former content, and
    // no statement that binds them may be executed.
    if (i != nullptr) {
        st.nextDeadlineFrac = i->nextDeadline.frac;
        st.disposeFrac = i->disposeTime.frac;
        st.aliveFrac = i->aliveTime.frac;
    }
    st.lastAvailableSnLow = h->writerHistoryRowSn.low;
    st.lastSourceTimestampFrac = h->lastSourceTimestamp.frac;
    // The parameter area is copied together with the row, whichever statement comes next, so the
    // caller need not know which of the values it binds.
    st.snParameterLow = h->parameters.sn.low;
    st.lifespanLimitFrac = h->parameters.lifespanLimit.frac;
    st.keepDurationLimitFrac = h->parameters.keepDurationLimit.frac;
    st.nowFrac = h->parameters.now.frac;
}
