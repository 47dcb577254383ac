#pragma once
// The durable writer history: a WriterHistoryPlugin that keeps each writer's history in three
// tables of an ODBC database (WH, one row per history; WI<id>, its instances; WS<id>, its
// samples), through statements prepared once per history.
//
// Safe forms: table names are made only of the writer's GUID (MIGGuid_toString: digits and the
// capitals A to V); every value goes through a bound parameter, never into a statement's text;
// the password is kept in memory only, for connecting again after the database went away, and
// wiped when the connection goes; no diagnostic shows it (they name the data source and the user).
//
// Locking: the plug-in mutex guards what the histories of one plug-in share (the pools and the
// connection list) while histories are created and destroyed; a history itself has no lock,
// the writer-history driver calls it under the writer's exclusive area.

#include <cstdint>

#include "odbc_history/driver/odbc_driver.h"
#include "platform/osapi/clock.h"
#include "platform/reda/skiplist.h"
#include "writer_history/plugin/plugin.h"

struct QAVOsapiSemaphore;
struct REDAFastBufferPool;

// Submodule bit of QAVLog_g_maskWriterHistory for the durable history.
constexpr uint32_t WRITERHISTORY_SUBMODULE_MASK_ODBC = 0x4000;

constexpr int32_t WRITERHISTORY_ODBC_PLUGIN_VERSION = 2;

// What the product name (SQLGetInfo 17, compared exactly) selects: the SQL dialect.
constexpr int32_t WriterHistoryOdbc_KIND_OTHER = 0;
constexpr int32_t WriterHistoryOdbc_KIND_TIMESTEN = 1;
constexpr int32_t WriterHistoryOdbc_KIND_MYSQL = 2;
constexpr int32_t WriterHistoryOdbc_KIND_SQLITE = 3;

// Sample states kept in WS sample_state; REMOVED lives only in memory.
constexpr uint8_t WriterHistoryOdbc_SAMPLE_STATE_KEEP = 1;
constexpr uint8_t WriterHistoryOdbc_SAMPLE_STATE_ELAPSED = 2;
constexpr uint8_t WriterHistoryOdbc_SAMPLE_STATE_NOT_ELAPSED = 3;
constexpr uint8_t WriterHistoryOdbc_SAMPLE_STATE_POSSIBLE = 4;
constexpr uint8_t WriterHistoryOdbc_SAMPLE_STATE_REMOVED = 5;

constexpr int32_t WriterHistoryOdbc_DSN_MAX_LENGTH = 511;
constexpr int32_t WriterHistoryOdbc_USERNAME_MAX_LENGTH = 29;
constexpr int32_t WriterHistoryOdbc_PASSWORD_MAX_LENGTH = 29;
constexpr int32_t WriterHistoryOdbc_LIBRARY_MAX_LENGTH = 254;
// The database form of a key hash: 16 octets, then the length as a big-endian 32-bit number.
constexpr int32_t WriterHistoryOdbc_KEY_HASH_SIZE = 20;
constexpr int32_t WriterHistoryOdbc_GUID_SIZE = 16;
static_assert(sizeof(MIGKeyHash) == WriterHistoryOdbc_KEY_HASH_SIZE, "a key hash binds as its 20 octets");

// One environment and three connections to one data source.
struct WriterHistoryOdbcDatabaseConnection {
    uint32_t scope;  // second key of the plug-in's connection list
    char dsn[WriterHistoryOdbc_DSN_MAX_LENGTH + 1];
    char username[WriterHistoryOdbc_USERNAME_MAX_LENGTH + 1];
    // Kept for connecting again after the database went away; wiped when the connection goes.
    char password[WriterHistoryOdbc_PASSWORD_MAX_LENGTH + 1];
    char driverLibrary[WriterHistoryOdbc_LIBRARY_MAX_LENGTH + 1];
    DLDRIVEROdbc driver;
    SQLHENV environment;
    SQLHDBC manualCommitConnection;  // autocommit off: writes committed by their operation
    SQLHDBC autocommitConnection;    // tables, reads, single-row writes
    SQLHDBC iterationConnection;     // autocommit on: only the two iteration cursors
    int32_t shared;                  // serves several histories; released by the plug-in's teardown
    int32_t databaseKind;            // WriterHistoryOdbc_KIND_*
    DLDRIVEROdbcDatabaseVersion version;
    // A statement failed because the connection to the database went away (the error handling
    // sets it): the next operation of a history on it connects again before it runs.
    mutable int32_t lost;
    // Counts the times it connected again. Connecting again frees every statement made on the old
    // connections, also those of the other histories of a shared connection: a history whose
    // statements were prepared in an older generation forgets them (never touching their freed
    // handles) and prepares its own again.
    uint32_t generation;
    // Shared: the histories on it may run in the threads of different writers, and one history's
    // commit or rollback ends whatever the manual-commit connection holds, so each operation of a
    // history runs whole while it holds this recursive lock (after the writer's exclusive area,
    // before the plug-in mutex). NULL on a connection of one history.
    QAVOsapiSemaphore *turn;
};

struct WriterHistoryOdbcPlugin {
    WriterHistoryPlugin table;  // first: the driver holds the plug-in as its table
    REDAFastBufferPool *historyPool;
    REDAFastBufferPool *connectionPool;
    int32_t connectionListDescriptionCreated;
    REDASkiplistDescription connectionListDescription;
    REDASkiplist *connectionList;  // shared connections by {dsn, scope}
    QAVOsapiSemaphore *mutex;      // recursive; NULL when it could not be made
    QAVClockTime mutexTimeout;     // every take of the mutex waits at most this long
};

// An intrusive doubly linked list: the instance-state lists, the empty-instance lists and the
// sample-info lists. A node knows its list (NULL when unlinked) and its owner.
struct WriterHistoryOdbcList;
struct WriterHistoryOdbcListNode {
    WriterHistoryOdbcList *list;
    WriterHistoryOdbcListNode *next;
    WriterHistoryOdbcListNode *previous;
    void *owner;
};
struct WriterHistoryOdbcList {
    WriterHistoryOdbcListNode *first;
    WriterHistoryOdbcListNode *last;
    int32_t count;
};
void WriterHistoryOdbcList_append(WriterHistoryOdbcList *list, WriterHistoryOdbcListNode *node);
// Unlinks the node from the list it is in; an unlinked node is left alone.
void WriterHistoryOdbcList_remove(WriterHistoryOdbcListNode *node);

// A bounded ordered cache of instances or samples. When full, adding evicts the first entry in
// key order that may go (can-remove); the on-remove function releases what leaves.
typedef int (*WriterHistoryOdbcCacheCanRemoveFunction)(const void *entry);
typedef int (*WriterHistoryOdbcCacheOnRemoveFunction)(void *entry, void *parameter);
struct WriterHistoryOdbcCache {
    REDASkiplistDescription description;
    int descriptionCreated;
    REDASkiplist *list;
    REDASkiplistNode *iterationNode;  // the node the iteration returned last (the head at its start)
    WriterHistoryOdbcCacheCanRemoveFunction canRemove;
    WriterHistoryOdbcCacheOnRemoveFunction onRemove;
    void *parameter;
    uint32_t count;
    int32_t maximum;  // -1 unbounded
};

int WriterHistoryOdbcCache_new(WriterHistoryOdbcCache *cache, REDAOrderedDataTypeCompareFunction compare,
                               WriterHistoryOdbcCacheCanRemoveFunction canRemove,
                               WriterHistoryOdbcCacheOnRemoveFunction onRemove, void *parameter,
                               int32_t maximum);
int WriterHistoryOdbcCache_delete(WriterHistoryOdbcCache *cache);
int WriterHistoryOdbcCache_addNode(WriterHistoryOdbcCache *cache, void *entry);
int WriterHistoryOdbcCache_removeNode(WriterHistoryOdbcCache *cache, void *entry);
int WriterHistoryOdbcCache_cleanupOneNode(WriterHistoryOdbcCache *cache);
int WriterHistoryOdbcCache_find(void **entryOut, const WriterHistoryOdbcCache *cache, const void *key);
int WriterHistoryOdbcCache_beginIteration(WriterHistoryOdbcCache *cache);
int WriterHistoryOdbcCache_next(void **entryOut, WriterHistoryOdbcCache *cache);

// One encapsulation the writer uses: its columns key_data_<id> and user_data_<id>.
struct WriterHistoryOdbcEncapsulation {
    uint16_t encapsulationId;
    int32_t maxKeySize;  // 0: no key_data column
    int32_t keyAlignment;
    int32_t maxSampleSize;  // 0: no user_data column
    int32_t sampleAlignment;
};

// The instance record, and the row buffer of the instance statements.
struct WriterHistoryOdbcInstance {
    WriterHistoryInstance base;  // key hash (network-order length in the row), key data, registered
    uint8_t disposed;
    int32_t nonReclaimableCount;  // the count statements' result in the row
    int32_t loanCount;
    int32_t sampleCount;
    int32_t cachedSampleCount;
    int32_t removedSampleCount;
    int32_t sampleLoanCount;
    int32_t inDatabase;
    QAVClockTime nextDeadline;
    WriterHistoryOdbcList sampleInfos;    // its stored samples, oldest first (in-memory state)
    WriterHistoryOdbcListNode stateNode;  // in the alive, disposed or unregistered list
    WriterHistoryOdbcListNode emptyNode;  // in an empty-instance list
    QAVClockTime disposeTime;
    QAVClockTime aliveTime;
    // Removed while a write's transaction is held: it stays cached, out of the lists, until that
    // transaction commits (a rollback keeps its row, and the instance with it).
    int32_t leaving;
    int32_t roomNoted;  // changed while a write's transaction is held: it stays cached till its end
};

// What the in-memory state keeps of one stored sample.
struct WriterHistoryOdbcSampleInfo {
    WriterHistoryOdbcListNode instanceNode;
    WriterHistoryOdbcListNode historyNode;
    REDASequenceNumber sn;
    int32_t kind;
    QAVClockTime writerTimestamp;
    QAVClockTime keepDeadline;
    WriterHistoryOdbcInstance *instance;  // NULL for an end of coherent set
};

struct WriterHistoryOdbcFilterStatus {
    int32_t status;
    int32_t state;
};

// The sample record, and the row buffer of the sample statements.
struct WriterHistoryOdbcSample {
    WriterHistorySample base;  // sn, coherentSetSn (set_first_sn), key hash, source timestamp,
                               // related identity (reader_guid), serialized data, inline QoS
    int8_t flags;
    QAVClockTime deadline;
    int32_t signatureOffset;
    int32_t bitmap;
    WriterHistoryOdbcFilterStatus filterStatus;
    int32_t reserved;
    int32_t loanCount;
    WriterHistoryOdbcInstance *instance;
    uint8_t sampleState;  // WriterHistoryOdbc_SAMPLE_STATE_*
    QAVClockTime writerTimestamp;
    int32_t inDatabase;
    // The changeable fields as last written to the row.
    WriterHistoryOdbcFilterStatus oldFilterStatus;
    uint32_t oldFlags;
    int32_t oldInlineQosLength;
    char *oldInlineQos;  // from the protocol-parameter pool
    int32_t oldSignatureOffset;
    int32_t oldBitmap;
};

// What the room a write makes takes out of memory while its transaction is held, kept until
// that transaction ends: a commit lets it go, a rollback (which keeps the rows deleted for the
// room) puts it back, so that the history says what its tables say.
struct WriterHistoryOdbcRoomJournal;  // the instances and samples it changed (odbc_room_undo.cpp)
struct WriterHistoryOdbcRoomUndo {
    int32_t active;
    uint32_t instanceCount;
    uint32_t sampleCount;
    uint32_t registeredInstanceCount;
    uint32_t removedSampleCount;
    int32_t nonReclaimableCount;
    REDASequenceNumber firstAvailableSn;
    REDASequenceNumber scanStartSn;
    REDASequenceNumber firstNonReclaimableSn;
    REDASequenceNumber firstNonElapsedSn;
    int32_t keepSamplesPresent;
    WriterHistoryOdbcSampleInfo *reclaimCursor;
    WriterHistoryOdbcSample *pendingEndCoherentSample;
    REDASequenceNumber pendingEndCoherentSn;
    int32_t pendingLeftCache;          // the pending end was removed (its row comes back with a rollback)
    WriterHistoryOdbcList asideInfos;  // entries moved out, by their history node
    WriterHistoryOdbcRoomJournal *journal;
};

// 64-bit places of the BIGINT columns: fetched values land here and their low 32 bits are
// copied to the records; on SQLite the parameters are widened into them before an execution
// (its driver reads a 32-bit BIGINT parameter as signed).
struct WriterHistoryOdbcStaging {
    int64_t snLow;
    int64_t setFirstSnLow;
    int64_t sourceTimestampFrac;
    int64_t writerTimestampFrac;
    int64_t deadlineFrac;
    int64_t nextDeadlineFrac;
    int64_t disposeFrac;
    int64_t aliveFrac;
    int64_t lastAvailableSnLow;
    int64_t lastSourceTimestampFrac;
    int64_t snParameterLow;
    int64_t lifespanLimitFrac;
    int64_t keepDurationLimitFrac;
    int64_t nowFrac;
};

// What the history's statements read their parameters from.
struct WriterHistoryOdbcParameters {
    MIGKeyHash keyHash;  // database form
    REDASequenceNumber sn;
    REDASequenceNumber coherentSetFirstSn;  // {-1, 0xffffffff}: none
    QAVClockTime lifespanLimit;
    QAVClockTime keepDurationLimit;
    QAVClockTime now;
};

// Order of the statement handles in the history record.
enum WriterHistoryOdbcStatementIndex {
    WriterHistoryOdbc_selectInstanceStmt,
    WriterHistoryOdbc_selectInstanceIterationStmt,
    WriterHistoryOdbc_selectUnregisteredInstanceStmt,
    WriterHistoryOdbc_selectAliveOrDisposedInstanceStmt,
    WriterHistoryOdbc_findInstanceStmt,
    WriterHistoryOdbc_getInstancesStmt,
    WriterHistoryOdbc_insertInstanceStmt,
    WriterHistoryOdbc_updateInstanceAutoStmt,
    WriterHistoryOdbc_updateInstanceManualStmt,
    WriterHistoryOdbc_deleteInstanceStmt,
    WriterHistoryOdbc_deleteInstanceSamplesStmt,
    WriterHistoryOdbc_selectSampleStmt,
    WriterHistoryOdbc_selectSamplePerInstanceStmt,  // never prepared
    WriterHistoryOdbc_selectSampleIterationStmt,
    WriterHistoryOdbc_insertSampleStmt,
    WriterHistoryOdbc_findSampleStmt,
    WriterHistoryOdbc_updateSampleStmt,
    WriterHistoryOdbc_deleteSampleStmt,
    WriterHistoryOdbc_countInstanceSamplesStmt,
    WriterHistoryOdbc_findOldestInstanceSampleStmt,
    WriterHistoryOdbc_findOldestKeepIfPossibleSampleStmt,
    WriterHistoryOdbc_findOldestKeepIfPossibleInstanceSampleStmt,
    WriterHistoryOdbc_pruneLifespanExpiredPerInstanceStmt,
    WriterHistoryOdbc_pruneLifespanExpiredStmt,
    WriterHistoryOdbc_countNonReclaimableSamplesStmt,
    WriterHistoryOdbc_setReclaimableStmt,
    WriterHistoryOdbc_updateNextDeadlineStmt,
    WriterHistoryOdbc_earliestDeadlineStmt,
    WriterHistoryOdbc_lastInstanceDeadlineExpiredStmt,
    WriterHistoryOdbc_findOldestNonReclaimableSampleStmt,
    WriterHistoryOdbc_findOldestNonExpiredSampleStmt,
    WriterHistoryOdbc_updateWriterHistoryRowStmt,
    WriterHistoryOdbc_changeNotElapsedToPossibleForKeepDurationStmt,
    WriterHistoryOdbc_changeKeepToPossibleForKeepDurationStmt,
    WriterHistoryOdbc_changeKeepToElapsedForKeepDurationStmt,
    WriterHistoryOdbc_changeElapsedToPossibleForReclaimSnStmt,
    WriterHistoryOdbc_changeKeepToPossibleForReclaimSnStmt,
    WriterHistoryOdbc_changeKeepToNotElapsedForReclaimSnStmt,
    WriterHistoryOdbc_countInstanceNonReclaimableSamplesStmt,
    WriterHistoryOdbc_findOldestDisposedInstanceStmt,
    WriterHistoryOdbc_findOldestAliveInstanceStmt,
    WriterHistoryOdbc_getSampleInstanceStmt,
    WriterHistoryOdbc_STATEMENT_COUNT
};

// The fixed-size columns a fetch fills, each with its NULL indicator in the history: the sample
// columns first, then the instance columns.
enum WriterHistoryOdbcFetchedColumn {
    WriterHistoryOdbc_FETCHED_SN_HIGH,
    WriterHistoryOdbc_FETCHED_SN_LOW,
    WriterHistoryOdbc_FETCHED_SET_FIRST_SN_HIGH,
    WriterHistoryOdbc_FETCHED_SET_FIRST_SN_LOW,
    WriterHistoryOdbc_FETCHED_SOURCE_TIMESTAMP_SEC,
    WriterHistoryOdbc_FETCHED_SOURCE_TIMESTAMP_FRAC,
    WriterHistoryOdbc_FETCHED_WRITER_TIMESTAMP_SEC,
    WriterHistoryOdbc_FETCHED_WRITER_TIMESTAMP_FRAC,
    WriterHistoryOdbc_FETCHED_DEADLINE_SEC,
    WriterHistoryOdbc_FETCHED_DEADLINE_FRAC,
    WriterHistoryOdbc_FETCHED_FLAGS,
    WriterHistoryOdbc_FETCHED_SIGNATURE_OFFSET,
    WriterHistoryOdbc_FETCHED_BITMAP,
    WriterHistoryOdbc_FETCHED_KIND,
    WriterHistoryOdbc_FETCHED_FILTER_STATUS_STATUS,
    WriterHistoryOdbc_FETCHED_FILTER_STATUS_STATE,
    WriterHistoryOdbc_FETCHED_SAMPLE_STATE,
    WriterHistoryOdbc_FETCHED_REGISTERED,  // the first instance column
    WriterHistoryOdbc_FETCHED_DISPOSED,
    WriterHistoryOdbc_FETCHED_NEXT_DEADLINE_SEC,
    WriterHistoryOdbc_FETCHED_NEXT_DEADLINE_FRAC,
    WriterHistoryOdbc_FETCHED_DISPOSE_SEC,
    WriterHistoryOdbc_FETCHED_DISPOSE_FRAC,
    WriterHistoryOdbc_FETCHED_ALIVE_SEC,
    WriterHistoryOdbc_FETCHED_ALIVE_FRAC,
    WriterHistoryOdbc_FETCHED_COLUMN_COUNT
};
// The column names, in that order (the instance ones without their "i.").
extern const char *const WriterHistoryOdbc_FETCHED_COLUMN_NAMES[WriterHistoryOdbc_FETCHED_COLUMN_COUNT];

// One writer's history; a zero-filled buffer of the plug-in's history pool.
// A variable-length parameter bound on SQLite: bound again before each execution, as the SQLite
// driver keeps the length it read at the statement's first execution and would store every later
// value at that length (cut short, or padded with what the buffer held before).
struct WriterHistoryOdbcVariableParameter {
    int32_t statement;  // WriterHistoryOdbcStatementIndex
    SQLUSMALLINT number;
    SQLSMALLINT sqlType;
    SQLULEN columnSize;
    SQLPOINTER value;
    SQLLEN length;
    SQLLEN *indicator;
};

constexpr int32_t WriterHistoryOdbc_MAX_VARIABLE_PARAMETERS = 32;

struct WriterHistoryOdbcHistory {
    WriterHistoryOdbcPlugin *plugin;
    WriterHistoryOdbcDatabaseConnection *connection;
    WriterHistoryProperty property;
    int32_t instanceCacheMax;
    int32_t instanceCacheInitial;
    int32_t sampleCacheMax;
    int32_t sampleCacheInitial;
    int32_t cleanupOnDestroy;
    int32_t restore;
    char id[MIG_GUID_STRING_LENGTH + 1];  // the table suffix and the WH row's id
    // This process's number for the history, never given twice: what its repeated error lines
    // are known by. Neither its address nor its id will do: a history made where one just ended,
    // or for the same writer again, is another history, and its first lines must be said.
    uint64_t serial;
    MIGGuid writerGuid;
    REDASequenceNumber nextSn;
    REDASequenceNumber firstAvailableSn;
    REDASequenceNumber lastAvailableSn;
    // The number the WH row holds as committed (what its statement binds); {0, 0} when unknown,
    // as after a rollback. A restart numbers on after the larger of it and the newest stored row.
    REDASequenceNumber writerHistoryRowSn;
    int32_t nonReclaimableCount;
    int32_t inCoherentSet;
    WriterHistoryCallbacks listener;
    QAVClock *clock;
    SQLHSTMT hStmt;  // on the autocommit connection, for the texts run once
    SQLHSTMT statements[WriterHistoryOdbc_STATEMENT_COUNT];
    SQLLEN keyHashLength;     // 20
    SQLLEN readerGuidLength;  // 16, or SQL_NULL_DATA
    SQLLEN fetchedKeyHashLength;
    SQLLEN fetchedReaderGuidLength;
    WriterHistoryOdbcInstance *odbcInstance;  // the row instance
    WriterHistoryOdbcSample *odbcSample;      // the row sample
    SQLLEN *keyDataLengths;                   // one per encapsulation; SQL_NULL_DATA for NULL
    SQLLEN *userDataLengths;
    SQLLEN protocolParametersLength;
    // Of every fixed-size column of the row sample and the row instance, as the last fetch left
    // it (WriterHistoryOdbc_FETCHED_*): SQL_NULL_DATA for a NULL, 0 for a column it did not read.
    SQLLEN fetchedIndicators[WriterHistoryOdbc_FETCHED_COLUMN_COUNT];
    WriterHistoryOdbcStaging staging;
    WriterHistoryOdbcParameters parameters;
    QAVClockTime lastSourceTimestamp;
    QAVClockTime sampleKeepDuration;  // the current one
    QAVClockTime minSampleKeepDuration;
    QAVClockTime maxSampleKeepDuration;
    QAVClockTime keepDurationExtension;  // current minus minimum; {0, 0} when the minimum is infinite
    int32_t restoring;                   // the WH row existed and restore is 1
    int32_t encapsulationCount;
    WriterHistoryOdbcEncapsulation *encapsulations;
    int32_t inMemoryState;
    // What the property says in the words of this history.
    int32_t immediatelyReclaimable;  // the property's bestEffortSynchronous
    int32_t keepReclaimableSamples;  // not volatile
    // Pools: every record and buffer of a cached instance or sample comes from them.
    REDAFastBufferPool *instancePool;
    REDAFastBufferPool **keyDataPools;     // one per encapsulation; NULL without key data
    REDAFastBufferPool *keyDataArrayPool;  // two or more encapsulations
    REDAFastBufferPool *samplePool;
    REDAFastBufferPool *serializedDataArrayPool;
    REDAFastBufferPool **userDataPools;  // one per encapsulation; NULL without user data
    REDAFastBufferPool *protocolParameterPool;
    REDAFastBufferPool *sampleInfoPool;
    int32_t instanceCacheCreated;
    int32_t sampleCacheCreated;
    WriterHistoryOdbcCache instanceCache;
    WriterHistoryOdbcCache sampleCache;
    QAVClockTime now;
    uint32_t instanceCount;
    uint32_t sampleCount;  // stored, including those removed while on loan
    uint32_t sampleCountPeak;  // the most sampleCount was since creation or restore
    uint32_t registeredInstanceCount;
    uint32_t removedSampleCount;
    int32_t sampleIterationOpen;
    int32_t instanceIterationOpen;
    WriterHistoryOdbcSample *iterationSample;      // lent by the sample walk until its next step
    WriterHistoryOdbcInstance *iterationInstance;  // lent by the instance walk until its next step
    int32_t keylessIterationDone;                  // the single instance was yielded (or is not wanted)
    WriterHistoryOdbcSample *pendingEndCoherentSample;
    int32_t keepDurationMode;
    int32_t ackMode;
    REDASequenceNumber scanStartSn;
    int32_t keepSamplesPresent;
    WriterHistoryOdbcList sampleInfos;  // every stored sample, by sequence number
    WriterHistoryOdbcSampleInfo endCoherentSampleInfo;
    REDASequenceNumber firstNonReclaimableSn;
    REDASequenceNumber firstNonElapsedSn;
    WriterHistoryOdbcSampleInfo *reclaimCursor;
    QAVClockTime keepDurationSpacing;
    QAVClockTime lastKeepDeadline;
    int32_t stateInconsistent;
    // While an add_sample makes room for its sample, the rows it deletes go in the sample's own
    // transaction: the commits of the steps it calls are held until the sample's row is in, so a
    // crash between them never leaves a deletion without its replacement.
    int32_t transactionHeld;
    int32_t transactionFailed;  // a step of the held transaction rolled it back
    WriterHistoryOdbcRoomUndo roomUndo;
    int64_t unreachableLoggedAt;    // steady milliseconds of the last "database unreachable" line
    uint32_t connectionGeneration;  // the connection's generation its statements were prepared in
    int64_t unreachableRefusals;    // operations refused since the last "database unreachable" line
    int64_t reconnectFailedAt;      // steady milliseconds the last try to connect again failed; 0 none
    // A write whose commit was cut off with its connection failed, whatever the database did with
    // the commit: its row, should it be stored, is deleted once connected again, before anything
    // else runs, so that the sample does not show up later (as a restart would read it). A history
    // destroyed before that leaves the row, and says so.
    REDASequenceNumber unknownOutcomeSn;
    int32_t unknownOutcomeRowPending;
    // The instance of that write (keyed histories): memory keeps it as stored, so its row, which
    // the write may have been the one to insert, is inserted with the row's deletion when missing.
    MIGKeyHash unknownOutcomeKeyHash;
    int32_t unknownOutcomeInstancePending;
    // The numbers of the last stored rows the read-back check refused (taken as not stored), so
    // that each is said once however often readers ask for it, and not checked again;
    // refusedRowCount counts them all.
    REDASequenceNumber refusedRowSns[8];
    uint32_t refusedRowCount;
    WriterHistoryOdbcVariableParameter variableParameters[WriterHistoryOdbc_MAX_VARIABLE_PARAMETERS];
    int32_t variableParameterCount;
    WriterHistoryOdbcList aliveInstances;
    WriterHistoryOdbcList disposedInstances;
    WriterHistoryOdbcList unregisteredInstances;
    WriterHistoryOdbcList emptyAliveInstances;
    WriterHistoryOdbcList emptyDisposedInstances;
    WriterHistoryOdbcList emptyUnregisteredInstances;
};

constexpr REDASequenceNumber WriterHistoryOdbc_SN_UNDETERMINED = {-1, 0xffffffffu};

// The handle of a statement of the history.
inline SQLHSTMT &WriterHistoryOdbcHistory_statement(WriterHistoryOdbcHistory *history,
                                                    WriterHistoryOdbcStatementIndex index) {
    return history->statements[index];
}

// ---- the plug-in (records, creation, set-up and teardown) ----

// 0 with the plug-in's table, or 2 with *pluginOut NULL.
int32_t VORN_WriterHistory_OdbcPlugin_create(WriterHistoryPlugin **pluginOut);

int32_t WriterHistoryOdbcPlugin_initialize(WriterHistoryPlugin *plugin,
                                           const WriterHistoryAttributeSeq *attributes);
int32_t WriterHistoryOdbcPlugin_destroy(WriterHistoryPlugin *plugin);
// Releases everything the plug-in owns and frees it; 1 on full success. NULL returns 1.
int WriterHistoryOdbcPlugin_cleanup(int silent, WriterHistoryOdbcPlugin *plugin);

// Orders the connection list: by dsn octet by octet, then by scope.
int32_t WriterHistoryOdbcPlugin_compareDatabaseConnection(const void *left, const void *right);
// Builds and connects a connection from a history's attributes; 1, or 0 with *connectionOut
// NULL (left as it was after a version failure).
int WriterHistoryOdbcPlugin_createDatabaseConnection(const WriterHistoryAttributeSeq *attributes,
                                                     WriterHistoryOdbcDatabaseConnection **connectionOut,
                                                     WriterHistoryOdbcPlugin *plugin, int32_t shared,
                                                     uint32_t scope);
// The turn of a history's operation on a shared connection: 1 when taken (always on a connection
// of one history, which has no lock; NULL is ignored), 0 logged when the lock failed.
int WriterHistoryOdbc_takeTurn(WriterHistoryOdbcDatabaseConnection *connection, const char *methodName);
void WriterHistoryOdbc_giveTurn(WriterHistoryOdbcDatabaseConnection *connection);
// Disconnects, releases and gives the buffer back to the plug-in's pool; 1 on full success.
int WriterHistoryOdbcPlugin_cleanupDatabaseConnection(int silent, WriterHistoryOdbcPlugin *plugin,
                                                      WriterHistoryOdbcDatabaseConnection *connection,
                                                      int mutexHeld);
// The kind a product name gives (exact comparison).
int32_t WriterHistoryOdbcPlugin_kindOfProduct(const char *productName);

// next deadline + new period - old period, with the infinite cases of set_deadline.
void WriterHistoryOdbcPlugin_shiftDeadline(QAVClockTime *result, const QAVClockTime *nextDeadline,
                                           const QAVClockTime *oldPeriod, const QAVClockTime *newPeriod);

// ---- one history's record, tables and statements ----

// Takes a history record from the plug-in's pool and fills what the tables and statements need:
// the property, the attributes "cleanup_on_destroy", "restore", "in_memory_state" and "shared"
// (with their checks), the id, the connection (shared by {scope, dsn} or its own), the row
// records and hStmt. 1, or 0 with everything released and *historyOut NULL.
int WriterHistoryOdbcPlugin_createHistoryRecord(WriterHistoryOdbcPlugin *plugin,
                                                WriterHistoryOdbcHistory **historyOut,
                                                const WriterHistoryProperty *property,
                                                const MIGGuid *writerGuid,
                                                const WriterHistoryAttributeSeq *attributes, uint32_t scope);
// Creates the tables (WH, its row, WI for keyed types, WS) and prepares every statement, in the
// order history creation needs; 1, or 0 at the first failure (logged with its step).
int WriterHistoryOdbcPlugin_createTablesAndStatements(WriterHistoryOdbcHistory *history);
// Drops the statements (and the tables and the WH row when cleanup_on_destroy asks for it),
// frees the rows and returns the record to the pool. forced: no failure stops the release.
int WriterHistoryOdbcPlugin_releaseHistoryRecord(WriterHistoryOdbcHistory *history, int forced);

int32_t WriterHistoryOdbcPlugin_destroyHistory(WriterHistoryPlugin *plugin,
                                               WriterHistoryPluginHistory *history);

// ---- ODBC results ----

// Handle kinds of the error readers: 0 none, else SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT.
int WriterHistoryOdbcPlugin_handleOdbcError(int *retryOut, SQLRETURN result, SQLSMALLINT handleKind,
                                            SQLHANDLE handle,
                                            const WriterHistoryOdbcDatabaseConnection *connection,
                                            int noDataIsSuccess, int log, const char *methodName,
                                            const char *text);
int WriterHistoryOdbcPlugin_getOdbcError(char *state, SQLINTEGER *nativeError, char *message, int messageSize,
                                         SQLRETURN result, SQLSMALLINT handleKind, SQLHANDLE handle,
                                         const WriterHistoryOdbcDatabaseConnection *connection,
                                         const char *methodName);
int WriterHistoryOdbcPlugin_logOdbcDiagnostic(SQLRETURN result, int noDataIsSuccess, const char *methodName,
                                              const char *state, SQLINTEGER nativeError, const char *message,
                                              const char *text);
// 1 when a native error is one of TimesTen's lock conflicts on a TimesTen connection.
int WriterHistoryOdbcPlugin_isLockProblem(const WriterHistoryOdbcDatabaseConnection *connection,
                                          SQLINTEGER nativeError);

// ---- tables (SQL texts in the history's dialect) ----

int WriterHistoryOdbcPlugin_createWriterHistoryTable(WriterHistoryOdbcHistory *history);
int WriterHistoryOdbcPlugin_createWriterHistoryRow(WriterHistoryOdbcHistory *history);
int WriterHistoryOdbcPlugin_createInstanceTable(WriterHistoryOdbcHistory *history);
int WriterHistoryOdbcPlugin_createSampleTable(WriterHistoryOdbcHistory *history);
int WriterHistoryOdbcPlugin_dropInstanceTable(WriterHistoryOdbcHistory *history, int silent);
int WriterHistoryOdbcPlugin_dropSampleTable(WriterHistoryOdbcHistory *history, int silent);
int WriterHistoryOdbcPlugin_deleteWriterHistoryRow(WriterHistoryOdbcHistory *history, int silent);
int WriterHistoryOdbcPlugin_createIndexWithRetry(WriterHistoryOdbcHistory *history, const char *sql);
// The CREATE TABLE texts, into 1024 characters; 0 when a piece or the text does not fit.
int WriterHistoryOdbcPlugin_formatWriterHistoryTableSql(const WriterHistoryOdbcHistory *history, char *sql);
int WriterHistoryOdbcPlugin_formatInstanceTableSql(const WriterHistoryOdbcHistory *history, char *sql);
int WriterHistoryOdbcPlugin_formatSampleTableSql(const WriterHistoryOdbcHistory *history, char *sql);
// PAGES of TimesTen's hash clause for a limit (negative: unlimited).
int32_t WriterHistoryOdbcPlugin_hashPages(int32_t limit);

constexpr int WriterHistoryOdbc_SQL_SIZE = 1024;

// ---- prepared statements ----

// Every builder in the order history creation calls them; the keyed-only ones are skipped for
// a keyless type. 1, or 0 at the first failure.
int WriterHistoryOdbcPlugin_createStatements(WriterHistoryOdbcHistory *history);
// After the database went away: the history's statements dropped, its three connections made
// again (each bounded by a login timeout) unless another history of a shared connection did it
// already, its statements prepared again. 1, or 0 (nothing logged: the caller says once a second
// that the database is unreachable).
int WriterHistoryOdbcPlugin_reconnect(WriterHistoryOdbcHistory *history);
// 1 when the history's statements may run: the connection is not lost and they were prepared on
// its current generation.
int WriterHistoryOdbc_statementsCurrent(const WriterHistoryOdbcHistory *history);
// Drops the history's statements (those of an older generation are only forgotten: the driver
// freed them when their connection went) and the state tied to them.
void WriterHistoryOdbc_dropStatements(WriterHistoryOdbcHistory *history);
// The text a statement is prepared with, into 1024 characters; 0 when it does not fit.
int WriterHistoryOdbcPlugin_formatStatementSql(const WriterHistoryOdbcHistory *history,
                                               WriterHistoryOdbcStatementIndex index, char *sql);
// Before an execution on SQLite: the 32-bit BIGINT values of the row sample, row instance and
// parameters widened into their staging places.
void WriterHistoryOdbcPlugin_stageSampleBigints(WriterHistoryOdbcHistory *history);
// SQLite: binds a statement's variable-length parameters again, so that it reads their lengths now.
int WriterHistoryOdbcPlugin_rebindVariableParameters(WriterHistoryOdbcHistory *h,
                                                     WriterHistoryOdbcStatementIndex index,
                                                     const char *methodName);
