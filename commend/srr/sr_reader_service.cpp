// The strict reliable reader service: the service, its tables, whole readers, remote writers
// and statistics. The receive path is in sr_reader_receive.cpp, acknowledgements in
// sr_reader_ack.cpp.

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "commend/facade/facade.h"
#include "commend/reader/reader_tables.h"
#include "commend/srr/sr_reader_internal.h"
#include "platform/osapi/heap.h"
#include "platform/reda/database.h"
#include "platform/reda/ordered_data_type.h"
#include "platform/reda/worker.h"
#include "wire/netio/netio_tables.h"
#include "wire/netio/sender.h"

// Keeps two database tables for strict reliable readers, one record per local reader and one per
// pair of reader and remote writer, and offers them to the middleware through a table of function
// pointers that COMMENDSrReaderService_new fills. A reader has to exist before a remote writer can
// be asserted for it; the assertion makes the pair's record, registers a submessage listener for
// it and may send the first acknowledgement and start the reader's periodic one. Counts that
// belong to a reader are kept in its pairs' records and moved to the reader's record when
// statistics are asked for or a pair is removed. Shutdown removes the tables and has to come
// before delete, which frees the service.
const char *const COMMEND_SRR_READER_TABLE_NAME = "srr reader";
const char *const COMMEND_SRR_REMOTE_WRITER_TABLE_NAME = "srr remoteWriter";

namespace {

// Stands in when the caller of COMMENDSrReaderService_new passes no settings. It goes to the table
// creation as a bare pointer without a length, so an array that replaces it needs the same eight
// entries.
constexpr int32_t COMMEND_SRR_TABLE_SETTINGS_DEFAULT[8] = {16, -1, -1, 1, 16, -1, -1, 1};

// memcmp promises only the sign of its result, so the value is reduced to -1, 0 or 1. The
// comparison covers raw bytes, padding included, which is why the areas compared here are zeroed
// with memset before their fields are set.
int32_t COMMENDSrReader_compareBytesI(const void *left, const void *right, size_t size) {
    const int result = memcmp(left, right, size);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// The whole read-only area takes part, so two areas are equal only when their padding matches too;
// createReader clears its local copy first for that reason.
int32_t COMMENDSrReader_compareReaderRO(const void *left, const void *right) {
    return COMMENDSrReader_compareBytesI(left, right, sizeof(COMMENDSrReaderRO));
}
// Comparing stops where the statistics begin, so a change in the counters alone does not make two
// areas differ. Fields placed from statistics onwards are left out as well, which matters when a
// member is added to the structure.
int32_t COMMENDSrReader_compareReaderRW(const void *left, const void *right) {
    return COMMENDSrReader_compareBytesI(left, right, offsetof(COMMENDSrReaderRW, statistics));
}
int32_t COMMENDSrReader_compareRemoteWriterRO(const void *left, const void *right) {
    return COMMENDSrReader_compareBytesI(left, right, sizeof(COMMENDSrRemoteWriterRO));
}
// The same cut at the statistics as for the reader's read-write area: fields before that member
// decide equality, and fields from it onwards do not.
int32_t COMMENDSrReader_compareRemoteWriterRW(const void *left, const void *right) {
    return COMMENDSrReader_compareBytesI(left, right, offsetof(COMMENDSrRemoteWriterRW, statistics));
}

// Logs and calls the precondition hook but does not leave the method, so the caller has to return
// or set its result itself. The do/while wrapper makes the two calls one statement, usable in an
// if branch without braces.
#define COMMENDSrReader_preconditionFailed(methodName)                                     \
    do {                                                                                   \
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE); \
        QAVLog_onPreconditionFailure();                                                    \
    } while (0)

// Undoes what COMMENDSrReaderService_new does when it returns the address of the operations
// member. The cast is right only while operations is the first member of the service. A NULL
// pointer stays NULL, so callers can cast first and test afterwards.
COMMENDSrReaderService *COMMENDSrReaderService_of(COMMENDReaderService *service) {
    return reinterpret_cast<COMMENDSrReaderService *>(service);
}

// Describes the two tables to the shared reader-table code. The cursor handles are taken from the
// service at the time of the call, so the description is useful only after the tables were
// created. The two offsets tell the shared code where the statistics lie inside read-write areas
// whose types differ between reader services.
COMMENDReaderTables COMMENDSrReader_tablesI(const COMMENDSrReaderService *service) {
    return COMMENDReaderTables{COMMEND_SUBMODULE_SR_READER,
                               service->readerCursorPerWorker,
                               COMMEND_SRR_READER_TABLE_NAME,
                               service->remoteWriterCursorPerWorker,
                               COMMEND_SRR_REMOTE_WRITER_TABLE_NAME,
                               offsetof(COMMENDSrReaderRW, statistics),
                               offsetof(COMMENDSrRemoteWriterRW, statistics),
                               "copyReadWriteArea of local SRR stats"};
}

// Passes addresses where COMMENDSrReader_tablesI passes values: creation stores the database and
// the cursor handles through them, and COMMENDSrReaderService_delete hands the same places over
// again to have the cursors destroyed.
COMMENDReaderTableSlots COMMENDSrReader_slotsI(COMMENDSrReaderService *service) {
    return COMMENDReaderTableSlots{&service->database, &service->readerCursorPerWorker,
                                   &service->remoteWriterCursorPerWorker, &service->readerCursorPerWorker2,
                                   &service->remoteWriterCursorPerWorker2};
}

// A number is unknown only when both words match the mark. One that shares just the high or just
// the low word with it is an ordinary number.
bool COMMENDSrReader_isKnownSnI(const REDASequenceNumber *sn) {
    return !(sn->high == REDA_SEQUENCE_NUMBER_UNKNOWN.high && sn->low == REDA_SEQUENCE_NUMBER_UNKNOWN.low);
}

// Zero, a negative number and anything above the maximum all become the maximum; other values pass
// unchanged. A request of 10 gives 10 as long as the maximum is not lower, while 0 or -1 gives the
// maximum, so an unset property means the largest window and not an empty one.
int32_t COMMENDSrReader_setSizeI(int32_t requested) {
    return requested <= 0 || requested > COMMEND_SRR_WINDOW_SIZE_MAX ? COMMEND_SRR_WINDOW_SIZE_MAX
                                                                     : requested;
}

}  // namespace

// Shared helpers ------------------------------------------------------------------------------

REDACursor *COMMENDSrReaderService_startCursorI(REDACursorPerWorker *cursorPerWorker, const char *tableName,
                                                const char *methodName, REDAWorker *worker) {
    return COMMENDReaderTables_startCursor(COMMEND_SUBMODULE_SR_READER, cursorPerWorker, tableName,
                                           methodName, worker);
}

// Gives up the claims on the two read-write areas without finishing the cursors, which remain the
// caller's. A writer cursor is taken to hold a claim whenever it is set, while the reader's claim
// is cleared only if readerRW shows that one was made.
void COMMENDSrReaderPair_releaseClaims(COMMENDSrReaderPair *pair) {
    if (pair->writerCursor != NULL) {
        REDACursor_clearReadWriteAreaOwner(pair->writerCursor);
    }
    if (pair->readerCursor != NULL && pair->readerRW != NULL) {
        REDACursor_clearReadWriteAreaOwner(pair->readerCursor);
    }
}

// The key is built from the reader's object id and the writer's GUID, so one reader has a separate
// listener for each writer. Registration and removal must use the same pair of values, or the
// listener would stay behind when the record goes.
MIGInterpreterListenerKey COMMENDSrReaderService_listenerKeyI(const COMMENDSrRemoteWriterKey *key) {
    return COMMENDReaderTables_listenerKey(key->readerObjectId, &key->writerGuid);
}

// The text is written into the caller's buffer, so that buffer has to live until the log call that
// uses the result has returned.
const char *COMMENDSrReaderService_keyTextI(const COMMENDSrRemoteWriterKey *key, COMMENDSrKeyText *text) {
    return COMMENDReaderTables_keyText(key->readerObjectId, &key->writerGuid, text->text, sizeof(text->text));
}

namespace {

// Orders batches by batchSn alone. Two entries with the same number count as the same batch
// whatever their other fields hold, so a lookup needs only a probe with batchSn filled in.
int32_t COMMENDSrReader_compareBatchI(const void *left, const void *right) {
    return REDASequenceNumber_compare(&static_cast<const COMMENDSrBatchInfo *>(left)->batchSn,
                                      &static_cast<const COMMENDSrBatchInfo *>(right)->batchSn);
}

}  // namespace

// Builds the structure, the pool, the skiplist allocator and the list in that order, because the
// list is initialized on top of its allocator. When a step fails, the ones before it are undone in
// reverse order and NULL is returned after logging, so a caller never gets a half-built list.
COMMENDSrBatchList *COMMENDSrReaderService_newBatchListI(const char *methodName) {
    COMMENDSrBatchList *list = NULL;
    if (QAVOsapiHeap_allocateStructure(&list, COMMENDSrBatchList) == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_CREATION_FAILURE_s, "batch info pool");
        return NULL;
    }
    memset(list, 0, sizeof(*list));
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth = {32, 256, -1};
    list->pool = REDAFastBufferPool_new((int32_t)sizeof(COMMENDSrBatchInfo),
                                        (int32_t)alignof(COMMENDSrBatchInfo), &property);
    if (list->pool == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_CREATION_FAILURE_s, "batch info pool");
        QAVOsapiHeap_freeStructure(list);
        return NULL;
    }
    if (!REDASkiplist_newDefaultAllocator(&list->allocator, 8, 32)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_CREATION_FAILURE_s,
                            "batch info kiplist description");
        REDAFastBufferPool_delete(list->pool);
        QAVOsapiHeap_freeStructure(list);
        return NULL;
    }
    if (!REDASkiplist_init(&list->list, &list->allocator, COMMENDSrReader_compareBatchI, NULL, 0, 0)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_INITIALIZATION_FAILURE_s,
                            "batch info list");
        REDASkiplist_deleteDefaultAllocator(&list->allocator);
        REDAFastBufferPool_delete(list->pool);
        QAVOsapiHeap_freeStructure(list);
        return NULL;
    }
    return list;
}

// Accepts NULL, so cleanup paths can call it whether or not the list was ever made. The list is
// finalized while its allocator still exists, and the structure that holds them both is freed
// last.
void COMMENDSrReaderService_deleteBatchListI(COMMENDSrBatchList *list) {
    if (list == NULL) {
        return;
    }
    REDASkiplist_finalize(&list->list);
    REDASkiplist_deleteDefaultAllocator(&list->allocator);
    REDAFastBufferPool_delete(list->pool);
    QAVOsapiHeap_freeStructure(list);
}

// Gives back what a pair's record owns but leaves the record itself and its interpreter listener
// in place; callers remove those afterwards. The caller must hold the claim on the read-write
// area, since fields in it are cleared here.
void COMMENDSrReaderService_releaseRemoteWriterI(COMMENDSrReaderService *service,
                                                 const COMMENDSrRemoteWriterRO *ro,
                                                 COMMENDSrRemoteWriterRW *rw, REDAWorker *worker) {
    // The read-only area cannot be changed to show that the fragment table is gone, so the sample
    // listener in the read-write area serves as the sign that the record is still in use. This
    // test therefore has to run before the listener is cleared below.
    if (rw->sampleListener != NULL && ro->fragmentTable != NULL) {
        COMMENDFragmentedSampleTable_delete(ro->fragmentTable);
    }
    COMMENDSrReaderService_deleteBatchListI(rw->batchList);
    // Clearing the pointer matters because the record can still be read until it is removed, and
    // the list it pointed to no longer exists.
    rw->batchList = NULL;
    rw->sampleListener = NULL;
    rw->activityListener = NULL;
    for (int32_t i = 0; i < ro->destinationCount; ++i) {
        service->facade->removeDestination(service->facade, NULL, &ro->destinations[i], worker);
    }
    // The slots are filled from index 0 without gaps, so the count bounds the ones in use. Each
    // reference is made invalid once its port is removed, and the count is set to zero after the
    // loop.
    for (int32_t i = 0; i < rw->sessionEntryportCount; ++i) {
        service->facade->removeEntryport(service->facade, &rw->sessionEntryports[i], worker);
        rw->sessionEntryports[i] = REDA_WEAK_REFERENCE_INVALID;
    }
    rw->sessionEntryportCount = 0;
}

// The service -------------------------------------------------------------------------------

COMMENDReaderService *COMMENDSrReaderService_new(REDADatabase *database, COMMENDFacade *facade,
                                                 const int32_t *tableSettings,
                                                 REDAExclusiveArea *tableExclusiveArea, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_new";
    if (database == NULL || facade == NULL || tableExclusiveArea == NULL || worker == NULL) {
        COMMENDSrReader_preconditionFailed(METHOD_NAME);
        return NULL;
    }
    COMMENDSrReaderService *service = NULL;
    if (QAVOsapiHeap_allocateStructure(&service, COMMENDSrReaderService) == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                            (int)sizeof(COMMENDSrReaderService));
        return NULL;
    }
    // Zeroing first means that a database or cursor slot which was never filled reads as NULL.
    // Shutdown relies on this when it tests the database pointer.
    memset(service, 0, sizeof(*service));
    COMMENDReaderService *operations = &service->operations;
    operations->createReader = COMMENDSrReaderService_createReader;
    operations->destroyReader = COMMENDSrReaderService_destroyReader;
    operations->assertRemoteWriter = COMMENDSrReaderService_assertRemoteWriter;
    operations->removeRemoteWriter = COMMENDSrReaderService_removeRemoteWriter;
    operations->getRemoteWriterStatus = COMMENDSrReaderService_getRemoteWriterStatus;
    operations->setReaderProperty = COMMENDSrReaderService_setReaderProperty;
    operations->setLastReceivedSn = COMMENDSrReaderService_setLastReceivedSn;
    operations->shutdown = COMMENDSrReaderService_shutdown;
    operations->deleteService = COMMENDSrReaderService_delete;
    operations->getLocalReaderStatistics = COMMENDSrReaderService_getLocalReaderStatistics;
    operations->getMatchedPublicationStatistics = COMMENDSrReaderService_getMatchedPublicationStatistics;
    operations->setLocalReaderStatistics = COMMENDSrReaderService_setLocalReaderStatistics;
    operations->setMatchedPublicationStatistics = COMMENDSrReaderService_setMatchedPublicationStatistics;
    service->facade = facade;
    // The listeners carry the service's address as their parameter, and their own addresses are
    // handed to the event generator and the interpreter. The service must therefore stay where it
    // was allocated for as long as an event or a listener is registered.
    service->ackOnceListener = {COMMENDSrReaderService_onAckOnceEvent, service};
    service->ackPeriodicListener = {COMMENDSrReaderService_onAckPeriodicEvent, service};
    service->renackListener = {COMMENDSrReaderService_onRenackEvent, service};
    service->submessageListener = {COMMENDSrReaderService_onSubmessage, service};

    const int32_t *settings = tableSettings != NULL ? tableSettings : COMMEND_SRR_TABLE_SETTINGS_DEFAULT;
    // For both tables the sizes, alignments and comparison functions come from this service's own
    // types, which lets the shared code create and compare records without knowing their layout.
    const COMMENDReaderTableLayout layout = {
        COMMEND_SRR_READER_TABLE_NAME,
        {(int32_t)sizeof(COMMENDSrReaderRO), (int32_t)alignof(COMMENDSrReaderRO),
         COMMENDSrReader_compareReaderRO, NULL},
        {(int32_t)sizeof(COMMENDSrReaderRW), (int32_t)alignof(COMMENDSrReaderRW),
         COMMENDSrReader_compareReaderRW, NULL},
        COMMEND_SRR_REMOTE_WRITER_TABLE_NAME,
        {(int32_t)sizeof(COMMENDSrRemoteWriterRO), (int32_t)alignof(COMMENDSrRemoteWriterRO),
         COMMENDSrReader_compareRemoteWriterRO, NULL},
        {(int32_t)sizeof(COMMENDSrRemoteWriterRW), (int32_t)alignof(COMMENDSrRemoteWriterRW),
         COMMENDSrReader_compareRemoteWriterRW, NULL}};
    // Five 32-bit words are 20 bytes: 4 for the reader's object id and 16 for the writer's GUID,
    // with no room for padding. The shared table code works on keys of this shape, so a new key
    // member has to stop the build here.
    static_assert(sizeof(COMMENDSrRemoteWriterKey) == 5 * sizeof(uint32_t), "the shared five-word key");
    const COMMENDReaderTableSlots slots = COMMENDSrReader_slotsI(service);
    // On failure only the service structure is freed here, since nothing else has been allocated
    // by this method at that point.
    if (!COMMENDReaderTables_create(&layout, &slots, database, settings, tableExclusiveArea,
                                    COMMEND_SUBMODULE_SR_READER, METHOD_NAME, worker)) {
        QAVOsapiHeap_freeStructure(service);
        return NULL;
    }
    return &service->operations;
}

// Removes the tables but keeps the service allocated. A NULL service, or one whose database slot
// is still NULL, has nothing to remove and is passed over in silence.
void COMMENDSrReaderService_shutdown(COMMENDReaderService *serviceIn, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_shutdown";
    COMMENDSrReaderService *service = COMMENDSrReaderService_of(serviceIn);
    if (service == NULL || service->database == NULL) {
        return;
    }
    const COMMENDReaderTables tables = COMMENDSrReader_tablesI(service);
    COMMENDReaderTables_remove(&tables, METHOD_NAME, worker);
}

// Destroys the per-worker cursors and frees the memory without removing the tables. Shutdown has
// to run earlier, because it reads the cursor handles from the structure that is freed here. The
// worker argument is not used.
void COMMENDSrReaderService_delete(COMMENDReaderService *serviceIn, REDAWorker *) {
    COMMENDSrReaderService *service = COMMENDSrReaderService_of(serviceIn);
    if (service == NULL) {
        return;
    }
    const COMMENDReaderTableSlots slots = COMMENDSrReader_slotsI(service);
    // The slots point into the service, so the cursors have to go before the structure is cleared
    // and freed.
    COMMENDReaderTables_destroyCursors(&slots);
    memset(service, 0, sizeof(*service));
    QAVOsapiHeap_freeStructure(service);
}

// Readers -------------------------------------------------------------------------------------

bool COMMENDSrReaderService_createReader(COMMENDReaderService *serviceIn, REDAWeakReference *readerWR,
                                         uint32_t readerObjectId, COMMENDReaderSampleListener *sampleListener,
                                         COMMENDReaderActivityListener *activityListener,
                                         const void *identity, const COMMENDReaderProperty *readerProperty,
                                         REDAExclusiveArea *readerExclusiveArea, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_createReader";
    COMMENDSrReaderService *service = COMMENDSrReaderService_of(serviceIn);
    if (service == NULL || sampleListener == NULL || activityListener == NULL || readerProperty == NULL ||
        readerExclusiveArea == NULL || worker == NULL) {
        COMMENDSrReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    REDACursor *cursor = COMMENDSrReaderService_startCursorI(
        service->readerCursorPerWorker, COMMEND_SRR_READER_TABLE_NAME, METHOD_NAME, worker);
    if (cursor == NULL) {
        return false;
    }
    bool ok = false;
    COMMENDSrReaderRO ro;
    // The area is compared byte by byte, so padding and fields that are not set below need a
    // defined value. It also leaves the identity all zero when the caller gives none.
    memset(&ro, 0, sizeof(ro));
    bool initialized = false;
    // The table is locked before the search for the key, so that no other worker can add the same
    // object id between the test and the insertion further down.
    if (!REDACursor_lockTable(cursor)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                            COMMEND_SRR_READER_TABLE_NAME);
    } else if (REDACursor_gotoKeyEqual(cursor, NULL, &readerObjectId)) {
        COMMENDSrReader_preconditionFailed(METHOD_NAME);
    } else if (!(initialized = COMMENDLocalReaderRO_init(&ro.local, service->facade, readerProperty,
                                                         sampleListener, worker))) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_INITIALIZATION_FAILURE_s, "ro");
        // Finalizing is right here even though the initialization failed: the area was zeroed
        // beforehand, and parts made before the failing step still have to be given back.
        COMMENDLocalReaderRO_finalize(&ro.local, service->facade, worker);
    } else {
        if (identity != NULL) {
            // Copies the full size of the identity field, so the caller's buffer has to be at
            // least that long; there is no length argument to check.
            memcpy(ro.local.identity, identity, sizeof(ro.local.identity));
        }
        ro.activityListener = activityListener;
        // These properties go into the read-only area and so stay as they are for the life of the
        // reader. The two that may change later are put into the read-write area below, where
        // setReaderProperty can reach them.
        ro.heartbeatSuppressionDuration = readerProperty->heartbeatSuppressionDuration;
        ro.transportPriority = readerProperty->transportPriority;
        ro.transportAliases = readerProperty->transportAliases;
        ro.requestDepth = readerProperty->requestDepth;
        ro.positiveAcksDisabled = readerProperty->positiveAcksDisabled;
        ro.preemptiveNackDisabled = readerProperty->preemptiveNackDisabled;
        COMMENDSrReaderRW *rw = static_cast<COMMENDSrReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, NULL, NULL, readerWR, &readerObjectId, &ro, readerExclusiveArea));
        if (rw == NULL) {
            COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                COMMEND_SRR_READER_TABLE_NAME);
            // No record took over the contents of ro.local, so they are finalized here. The cursor
            // is finished first, which is why this branch returns directly and does not go through
            // the common exit.
            REDACursor_finish(cursor);
            COMMENDLocalReaderRO_finalize(&ro.local, service->facade, worker);
            return false;
        }
        // A new reader starts with zero statistics, epoch 0 and no periodic event scheduled. The
        // event is posted later, when a remote writer is asserted and an acknowledgement was sent
        // to it.
        memset(rw, 0, sizeof(*rw));
        rw->periodicAckPeriod = readerProperty->periodicAckPeriod;
        rw->furtherValue2 = readerProperty->furtherValue2;
        ok = true;
    }
    REDACursor_finish(cursor);
    return ok;
}

// Changes just the two values stored in the read-write area and ignores the rest of the property.
// It neither posts nor cancels an event: if the period was zero until now, the new one is picked
// up at the next assertion of a remote writer that sends an acknowledgement.
bool COMMENDSrReaderService_setReaderProperty(COMMENDReaderService *serviceIn, uint32_t readerObjectId,
                                              const COMMENDReaderProperty *readerProperty,
                                              REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_setReaderProperty";
    COMMENDSrReaderService *service = COMMENDSrReaderService_of(serviceIn);
    if (service == NULL || readerProperty == NULL || worker == NULL) {
        COMMENDSrReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    REDACursor *cursor = COMMENDSrReaderService_startCursorI(
        service->readerCursorPerWorker, COMMEND_SRR_READER_TABLE_NAME, METHOD_NAME, worker);
    if (cursor == NULL) {
        return false;
    }
    bool ok = false;
    COMMENDSrReaderRW *rw = NULL;
    if (!REDACursor_lockTable(cursor)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                            COMMEND_SRR_READER_TABLE_NAME);
    } else if (!REDACursor_gotoKeyEqual(cursor, NULL, &readerObjectId)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                            COMMEND_SRR_READER_TABLE_NAME);
    } else if ((rw = static_cast<COMMENDSrReaderRW *>(REDACursor_modifyReadWriteArea(cursor))) == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                            COMMEND_SRR_READER_TABLE_NAME);
    } else {
        rw->periodicAckPeriod = readerProperty->periodicAckPeriod;
        rw->furtherValue2 = readerProperty->furtherValue2;
        ok = true;
    }
    REDACursor_finish(cursor);
    return ok;
}

// Removes the reader's pairs first and the reader itself last, since the pairs refer to the
// reader. An error while removing a pair ends the call at once with false: pairs already handled
// are gone by then, and the reader's record is left in place.
bool COMMENDSrReaderService_destroyReader(COMMENDReaderService *serviceIn, uint32_t readerObjectId,
                                          REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_destroyReader";
    COMMENDSrReaderService *service = COMMENDSrReaderService_of(serviceIn);
    if (service == NULL || worker == NULL) {
        COMMENDSrReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    const COMMENDReaderTables tables = COMMENDSrReader_tablesI(service);
    REDACursor *writers = COMMENDSrReaderService_startCursorI(
        service->remoteWriterCursorPerWorker, COMMEND_SRR_REMOTE_WRITER_TABLE_NAME, METHOD_NAME, worker);
    if (writers == NULL) {
        return false;
    }
    if (!REDACursor_lockTable(writers)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                            COMMEND_SRR_REMOTE_WRITER_TABLE_NAME);
        REDACursor_finish(writers);
        return false;
    }
    // The walk covers the records whose key starts with this object id. A reader without remote
    // writers gives an empty loop and goes straight on to its own removal.
    for (bool more = COMMENDReaderTables_gotoFirstWriter(writers, readerObjectId); more;
         more = COMMENDReaderTables_nextWriter(writers, readerObjectId)) {
        // Copied out of the record, because the removal below still needs the object id and the
        // GUID while the record they came from is going away.
        const COMMENDSrRemoteWriterKey key =
            *static_cast<const COMMENDSrRemoteWriterKey *>(REDACursor_getKey(writers));
        const COMMENDSrRemoteWriterRO *ro =
            static_cast<const COMMENDSrRemoteWriterRO *>(REDACursor_getReadOnlyArea(writers));
        COMMENDSrRemoteWriterRW *rw =
            static_cast<COMMENDSrRemoteWriterRW *>(REDACursor_modifyReadWriteArea(writers));
        if (ro == NULL || rw == NULL) {
            COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                COMMEND_SRR_REMOTE_WRITER_TABLE_NAME);
            REDACursor_finish(writers);
            return false;
        }
        // Listeners, destinations and ports are given back while the record still holds their
        // references. The counts kept for the reader are not handed over as removeRemoteWriter
        // does, since the reader's own statistics vanish in this call too.
        COMMENDSrReaderService_releaseRemoteWriterI(service, ro, rw, worker);
        if (!COMMENDReaderTables_removeCurrentWriter(&tables, writers, service->facade->interpreter,
                                                     key.readerObjectId, &key.writerGuid, METHOD_NAME,
                                                     worker)) {
            REDACursor_finish(writers);
            return false;
        }
        // The claim belongs to the record just handled, so it is ended before the cursor moves to
        // the next one.
        REDACursor_finishReadWriteArea(writers);
    }
    // The writers cursor, which locked its table, is still open at this point and is finished only
    // after the reader is gone. An assertion has to lock the same table before it can add a pair.
    REDACursor *readers = COMMENDSrReaderService_startCursorI(
        service->readerCursorPerWorker, COMMEND_SRR_READER_TABLE_NAME, METHOD_NAME, worker);
    bool ok = false;
    if (readers != NULL) {
        // Sixteen bytes are enough: "0x", at most eight hexadecimal digits and the terminator make
        // 11. Object id 455, for example, is logged as 0x1c7.
        char text[16];
        snprintf(text, sizeof(text), "0x%x", readerObjectId);
        COMMENDSrReaderRW *rw = NULL;
        const COMMENDSrReaderRO *ro = NULL;
        if (!REDACursor_lockTable(readers)) {
            COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                                COMMEND_SRR_READER_TABLE_NAME);
        } else if (!REDACursor_gotoKeyEqual(readers, NULL, &readerObjectId)) {
            COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s, text);
        } else if ((ro = static_cast<const COMMENDSrReaderRO *>(REDACursor_getReadOnlyArea(readers))) ==
                       NULL ||
                   (rw = static_cast<COMMENDSrReaderRW *>(REDACursor_modifyReadWriteArea(readers))) == NULL) {
            COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                COMMEND_SRR_READER_TABLE_NAME);
        } else {
            // The epoch stops a pending periodic event at its next firing; the read-only area
            // stays readable until the record is reclaimed.
            ++rw->periodicAckEpoch;
            // The copy outlives the record, so its resources can be finalized after the removal.
            // If the removal fails they are left alone, because the record that uses them is still
            // in the table.
            COMMENDLocalReaderRO local = ro->local;
            if (!REDACursor_removeRecord(readers, NULL, NULL)) {
                COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                                    COMMEND_SRR_READER_TABLE_NAME);
            } else {
                COMMENDLocalReaderRO_finalize(&local, service->facade, worker);
                ok = true;
            }
        }
        REDACursor_finish(readers);
    }
    REDACursor_finish(writers);
    return ok;
}

// Statistics -----------------------------------------------------------------------------------

namespace {

// Starts the first remote-writer cursor (*writers: NULL, or started for the caller to finish)
// and claims the pair's read-write area: 1 claimed, 0 no such pair ("!goto key %s\n"), -1
// failure (logged).
int COMMENDSrReader_claimPairI(COMMENDSrReaderService *service, REDACursor **writers,
                               COMMENDSrRemoteWriterRW **rw, uint32_t readerObjectId,
                               const MIGGuid *writerGuid, const char *methodName, REDAWorker *worker) {
    *writers = COMMENDSrReaderService_startCursorI(service->remoteWriterCursorPerWorker,
                                                   COMMEND_SRR_REMOTE_WRITER_TABLE_NAME, methodName, worker);
    if (*writers == NULL) {
        return -1;
    }
    const COMMENDSrRemoteWriterKey key = {readerObjectId, *writerGuid};
    if (!REDACursor_gotoKeyEqual(*writers, NULL, &key)) {
        COMMENDSrKeyText text;
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                            COMMENDSrReaderService_keyTextI(&key, &text));
        return 0;
    }
    *rw = static_cast<COMMENDSrRemoteWriterRW *>(REDACursor_modifyReadWriteArea(*writers));
    if (*rw == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                            COMMEND_SRR_REMOTE_WRITER_TABLE_NAME);
        return -1;
    }
    return 1;
}

}  // namespace

// Moves the counts and does not copy them. With 100 samples at the reader and 5 kept in the pair's
// record, the reader ends at 105 and the pair at 0, so a second call adds nothing. Both read-write
// areas have to be claimed by the caller.
void COMMENDSrReaderService_takeReaderCountsI(COMMENDLocalReaderStatistics *reader,
                                              COMMENDSrRemoteWriterRW *rw) {
    COMMENDSrReaderDataCounts &counts = rw->readerCounts;
    COMMENDStatisticsCounter_add(&reader->receivedSampleCount, counts.receivedSampleCount);
    COMMENDStatisticsCounter_add(&reader->receivedSampleBytes, counts.receivedSampleBytes);
    COMMENDStatisticsCounter_add(&reader->duplicateSampleCount, counts.duplicateSampleCount);
    COMMENDStatisticsCounter_add(&reader->duplicateSampleBytes, counts.duplicateSampleBytes);
    COMMENDStatisticsCounter_add(&reader->rejectedSampleCount, counts.rejectedSampleCount);
    // Resetting the whole structure is what prevents double counting. A counter added to it later
    // also needs its own line above, or its value would be dropped here.
    counts = COMMENDSrReaderDataCounts{};
}

namespace {

// Claims the reader's record by weak reference and adds to it the counts its remote writers keep
// for it, so that its statistics are whole (*readers and *writers: NULL or started, for the
// caller to finish). NULL (logged) when the reader cannot be claimed.
COMMENDSrReaderRW *COMMENDSrReader_claimReaderWithCountsI(COMMENDSrReaderService *service,
                                                          REDACursor **readers, REDACursor **writers,
                                                          const REDAWeakReference *readerWR,
                                                          const char *methodName, REDAWorker *worker) {
    const COMMENDReaderTables tables = COMMENDSrReader_tablesI(service);
    *writers = NULL;
    COMMENDSrReaderRW *reader = static_cast<COMMENDSrReaderRW *>(
        COMMENDReaderTables_claimReader(&tables, readers, readerWR, true, methodName, worker));
    if (reader == NULL) {
        return NULL;
    }
    // The caller knows the reader by weak reference, but the pairs are keyed by object id, so the
    // id is read back from the claimed record.
    const uint32_t readerObjectId = *static_cast<const uint32_t *>(REDACursor_getKey(*readers));
    *writers = COMMENDSrReaderService_startCursorI(service->remoteWriterCursorPerWorker,
                                                   COMMEND_SRR_REMOTE_WRITER_TABLE_NAME, methodName, worker);
    if (*writers == NULL) {
        return NULL;
    }
    // If a later pair cannot be claimed, the counts moved so far are not lost: they are already in
    // the reader's record and zero in their pairs, and the next call picks up the rest.
    for (bool more = COMMENDReaderTables_gotoFirstWriter(*writers, readerObjectId); more;
         more = COMMENDReaderTables_nextWriter(*writers, readerObjectId)) {
        COMMENDSrRemoteWriterRW *rw =
            static_cast<COMMENDSrRemoteWriterRW *>(REDACursor_modifyReadWriteArea(*writers));
        if (rw == NULL) {
            COMMENDSrReader_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                                COMMEND_SRR_REMOTE_WRITER_TABLE_NAME);
            return NULL;
        }
        COMMENDSrReaderService_takeReaderCountsI(&reader->statistics, rw);
    }
    return reader;
}

// The reader's statistics, whole: copied to *out (their changes then cleared when asked) when out
// is given, replaced by *in when in is.
bool COMMENDSrReader_localStatisticsI(COMMENDSrReaderService *service, COMMENDLocalReaderStatistics *out,
                                      const COMMENDLocalReaderStatistics *in, int clearChanges,
                                      const REDAWeakReference *readerWR, const char *methodName,
                                      REDAWorker *worker) {
    REDACursor *readers = NULL;
    REDACursor *writers = NULL;
    // Pending counts are collected for a set as well as for a get. If a pair still held 5 samples
    // when the statistics were replaced by zeros, the next read would add them and report 5
    // instead of 0.
    COMMENDSrReaderRW *reader =
        COMMENDSrReader_claimReaderWithCountsI(service, &readers, &writers, readerWR, methodName, worker);
    if (reader != NULL) {
        if (out != NULL) {
            *out = reader->statistics;
            if (clearChanges) {
                // Cleared after the copy, so the caller still sees the changes since the last
                // clearing while the record starts anew. Without clearChanges, the next read
                // reports them again.
                COMMENDLocalReaderStatistics_clearChanges(&reader->statistics);
            }
        }
        if (in != NULL) {
            reader->statistics = *in;
        }
    }
    // Both cursors are finished whether or not the claim succeeded. Either one can be NULL here,
    // depending on how far the claiming came.
    COMMENDReaderTables_finishBoth(readers, writers);
    return reader != NULL;
}

// Before a remote writer's record goes, the reader's record takes the counts it kept for it.
// Requires: the writers cursor on the claimed record; it stays there.
void COMMENDSrReader_handOverReaderCountsI(COMMENDSrReaderService *service, uint32_t readerObjectId,
                                           COMMENDSrRemoteWriterRW *rw, const char *methodName,
                                           REDAWorker *worker) {
    REDACursor *readers = COMMENDSrReaderService_startCursorI(
        service->readerCursorPerWorker, COMMEND_SRR_READER_TABLE_NAME, methodName, worker);
    if (readers == NULL) {
        return;
    }
    if (REDACursor_gotoKeyEqual(readers, NULL, &readerObjectId)) {
        COMMENDSrReaderRW *reader = static_cast<COMMENDSrReaderRW *>(REDACursor_modifyReadWriteArea(readers));
        if (reader != NULL) {
            COMMENDSrReaderService_takeReaderCountsI(&reader->statistics, rw);
        }
    }
    REDACursor_finish(readers);
}

}  // namespace

// Reading has a side effect on the records, since the counts kept by the reader's pairs are moved
// into the reader's own. That happens even when clearChanges is zero. If the reader or one of its
// pairs cannot be claimed, *statistics is left as it was.
bool COMMENDSrReaderService_getLocalReaderStatistics(COMMENDReaderService *serviceIn,
                                                     COMMENDLocalReaderStatistics *statistics,
                                                     const REDAWeakReference *readerWR, int clearChanges,
                                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_getLocalReaderStatistics";
    COMMENDSrReaderService *service = COMMENDSrReaderService_of(serviceIn);
    if (service == NULL || statistics == NULL || readerWR == NULL || worker == NULL) {
        COMMENDSrReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    return COMMENDSrReader_localStatisticsI(service, statistics, NULL, clearChanges, readerWR, METHOD_NAME,
                                            worker);
}

// Replaces the reader's statistics as a whole, with no merging. The pairs' pending counts are
// absorbed first and then overwritten along with the old values.
bool COMMENDSrReaderService_setLocalReaderStatistics(COMMENDReaderService *serviceIn,
                                                     const COMMENDLocalReaderStatistics *statistics,
                                                     const REDAWeakReference *readerWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_setLocalReaderStatistics";
    COMMENDSrReaderService *service = COMMENDSrReaderService_of(serviceIn);
    if (service == NULL || statistics == NULL || readerWR == NULL || worker == NULL) {
        COMMENDSrReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    return COMMENDSrReader_localStatisticsI(service, NULL, statistics, 0, readerWR, METHOD_NAME, worker);
}

// These statistics lie in the pair's own record, so no counts have to be gathered first. The
// shared code finds them through the offset in the table description, and the NULL in the place of
// the input makes this call a read.
bool COMMENDSrReaderService_getMatchedPublicationStatistics(COMMENDReaderService *serviceIn,
                                                            COMMENDMatchedPublicationStatistics *statistics,
                                                            const MIGGuid *writerGuid,
                                                            const REDAWeakReference *readerWR,
                                                            int clearChanges, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_getMatchedPublicationStatistics";
    COMMENDSrReaderService *service = COMMENDSrReaderService_of(serviceIn);
    if (service == NULL || statistics == NULL || writerGuid == NULL || readerWR == NULL || worker == NULL) {
        COMMENDSrReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    const COMMENDReaderTables tables = COMMENDSrReader_tablesI(service);
    return COMMENDReaderTables_matchedStatistics(&tables, statistics, NULL, clearChanges, writerGuid,
                                                 readerWR, METHOD_NAME, worker);
}

// The same shared call as the read, with the output NULL and the input given, which turns it into
// a replacement.
bool COMMENDSrReaderService_setMatchedPublicationStatistics(
    COMMENDReaderService *serviceIn, const COMMENDMatchedPublicationStatistics *statistics,
    const MIGGuid *writerGuid, const REDAWeakReference *readerWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_setMatchedPublicationStatistics";
    COMMENDSrReaderService *service = COMMENDSrReaderService_of(serviceIn);
    if (service == NULL || statistics == NULL || writerGuid == NULL || readerWR == NULL || worker == NULL) {
        COMMENDSrReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    const COMMENDReaderTables tables = COMMENDSrReader_tablesI(service);
    return COMMENDReaderTables_matchedStatistics(&tables, NULL, statistics, 0, writerGuid, readerWR,
                                                 METHOD_NAME, worker);
}

// Remote writers ------------------------------------------------------------------------------

namespace {

// Shared by the steps below, so that their log messages name the public method the caller used.
const char *const ASSERT_REMOTE_WRITER_METHOD_NAME = "COMMENDSrReaderService_assertRemoteWriter";

// What the steps of one assertRemoteWriter share; lives on the caller's stack for the call.
struct COMMENDSrRemoteWriterAssert {
    COMMENDSrReaderService *service;
    REDAWorker *worker;
    const COMMENDRemoteWriterProperty *property;
    const COMMENDPresHandle *writerReference;
    const COMMENDPresHandle *activityReference;
    // Filled once at the start and used for the table lookup, the interpreter listener and the log
    // text, so that the three agree.
    COMMENDSrRemoteWriterKey key;
    REDACursor *readers;  // on the local reader
    REDACursor *writers;  // on the remote writer once found or made
    const COMMENDSrReaderRO *readerRO;
    // The reader's own exclusive area. A new pair's record is placed in it as well, so that one
    // area protects a reader together with its pairs.
    REDAExclusiveArea *readerArea;
    COMMENDSrReaderRW *readerRW;  // claimed under the table lock
    // A new record's read-only area, made here; while made, its destinations, fragment table
    // and batchList are ours to give back.
    COMMENDSrRemoteWriterRO ro;
    COMMENDSrBatchList *batchList;
    // True while what was built for a new record still belongs to this structure. It decides
    // whether assertRemoteWriter cleans up at the end, so it has to become false as soon as the
    // record takes over.
    bool made;
    // Tells a repeated assertion from a first one. It controls whether the record is refreshed and
    // is passed, inverted, to the preemptive acknowledgement.
    bool existed;
    // Set when the record is inserted. It goes into the listener's parameter and brings the cursor
    // back to the record after the claim was given up.
    REDAWeakReference recordWR;
    const COMMENDSrRemoteWriterRO *recordRO;
    COMMENDSrRemoteWriterRW *rw;
};

// Starts the reader cursor on the local reader and takes its read-only area and record area;
// false (the cursor finished) when it cannot.
bool COMMENDSrReader_gotoLocalReaderI(COMMENDSrRemoteWriterAssert *a) {
    const char *const METHOD_NAME = ASSERT_REMOTE_WRITER_METHOD_NAME;
    a->readers = COMMENDSrReaderService_startCursorI(a->service->readerCursorPerWorker,
                                                     COMMEND_SRR_READER_TABLE_NAME, METHOD_NAME, a->worker);
    if (a->readers == NULL) {
        return false;
    }
    if (!REDACursor_gotoKeyEqual(a->readers, NULL, &a->key.readerObjectId)) {
        COMMENDSrReader_preconditionFailed(METHOD_NAME);
        REDACursor_finish(a->readers);
        return false;
    }
    a->readerRO = static_cast<const COMMENDSrReaderRO *>(REDACursor_getReadOnlyArea(a->readers));
    a->readerArea = REDACursor_getRecordExclusiveArea(a->readers);
    if (a->readerRO == NULL || a->readerArea == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                            COMMEND_SRR_READER_TABLE_NAME);
        REDACursor_finish(a->readers);
        return false;
    }
    return true;
}

// The new record's destinations: one per unicast locator of the writer the sender can reach.
void COMMENDSrReader_addDestinationsI(COMMENDSrRemoteWriterAssert *a) {
    const COMMENDRemoteWriterProperty *property = a->property;
    QAVNetioLocatorInfo info;
    memset(&info, 0, sizeof(info));
    info.transport_priority = a->readerRO->transportPriority;
    info.aliasList = a->readerRO->transportAliases;
    const int32_t count = property->unicastLocatorCount < COMMEND_SRR_DESTINATION_COUNT_MAX
                              ? property->unicastLocatorCount
                              : COMMEND_SRR_DESTINATION_COUNT_MAX;
    // The index moves on only after a success, so the stored destinations have no gaps. With three
    // locators of which the second is unreachable, the first and third land in slots 0 and 1 and
    // the count is 2. Locators beyond the maximum are not tried.
    for (int32_t i = 0; i < count; ++i) {
        info.locator = property->unicastLocators[i];
        if (QAVNetioSender_addDestination(a->service->facade->sender, NULL, NULL, NULL, 0,
                                          &a->ro.destinations[a->ro.destinationCount], NULL, &info,
                                          a->worker)) {
            ++a->ro.destinationCount;
        }
    }
    if (a->ro.destinationCount == 0) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, ASSERT_REMOTE_WRITER_METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                            "reachable destination");
        // The reporting call is made for each locator even when error logging is off; the flag
        // only tells it whether to print.
        const bool printErrors =
            QAVLog_isEnabled(QAVLog_g_maskCommend, COMMEND_SUBMODULE_SR_READER, QAVLog_LEVEL_ERROR);
        for (int32_t i = 0; i < count; ++i) {
            QAVNetioSender_reportUnreachable(a->service->facade->sender, &property->unicastLocators[i],
                                             printErrors, 1, a->worker);
        }
    }
}

// The new record's read-only area and what it owns (destinations, fragment table) with its
// batch list; false when one it needs could not be made (what was made is given back later).
bool COMMENDSrReader_makeReadOnlyI(COMMENDSrRemoteWriterAssert *a) {
    const COMMENDSrReaderRO *readerRO = a->readerRO;
    COMMENDSrRemoteWriterRO &ro = a->ro;
    ro.writerReference = *a->writerReference;
    ro.activityReference = *a->activityReference;
    ro.transportPriority = readerRO->transportPriority;
    // Either side is enough to switch positive acknowledgements off for the pair: the writer
    // through its property or the reader through its own setting.
    ro.positiveAcksDisabled = a->property->positiveAcksDisabled || readerRO->positiveAcksDisabled ? 1 : 0;
    ro.legacyWriter = a->property->legacyWriter ? 1 : 0;
    // A reference that cannot be made does not stop the assertion. It is stored as invalid, so
    // that later users can tell it from a real one.
    if (!REDACursor_lookupWeakReference(a->readers, NULL, &ro.readerWR)) {
        ro.readerWR = REDA_WEAK_REFERENCE_INVALID;
    }
    COMMENDSrReader_addDestinationsI(a);
    if (readerRO->local.fragmentReassembly && readerRO->local.fragmentPool != NULL) {
        ro.fragmentTable = COMMENDFragmentedSampleTable_new(readerRO->local.fragmentPool);
    }
    a->batchList = COMMENDSrReaderService_newBatchListI(ASSERT_REMOTE_WRITER_METHOD_NAME);
    // Set before the outcome is known, so that a failure on the next line still leads to the
    // cleanup at the end of assertRemoteWriter. Destinations may already have been added by then.
    a->made = true;
    // A reader without reassembly needs no fragment table. One with reassembly has to get it, so a
    // missing pool fails the assertion just as a failed creation does.
    return a->batchList != NULL && (!readerRO->local.fragmentReassembly || ro.fragmentTable != NULL);
}

// The new record's read-write area: the listeners, the windows from the property, and the
// numbers a restarted reader resumes from.
void COMMENDSrReader_initReadWriteI(COMMENDSrRemoteWriterAssert *a, COMMENDSrRemoteWriterRW *rw) {
    const COMMENDRemoteWriterProperty *property = a->property;
    const COMMENDSrReaderRO *readerRO = a->readerRO;
    memset(rw, 0, sizeof(*rw));
    rw->sampleListener = readerRO->local.sampleListener;
    rw->activityListener = readerRO->activityListener;
    rw->windowSize = COMMENDSrReader_setSizeI(property->windowSize);
    rw->ackSetSize = COMMENDSrReader_setSizeI(property->ackSetSize);
    // The acknowledgement set must not reach beyond the receive window. With a requested window of
    // 10 and a set size of 32 the set shrinks to 10; with a window of 64 it stays at 32. When no
    // window was requested, the window is already at the maximum and needs no adjustment.
    if (property->windowSize > 0 && property->windowSize <= rw->ackSetSize) {
        rw->ackSetSize = property->windowSize;
    }
    // Sequence numbers start at 1, so a reader with no history waits for {0, 1} first. The base is
    // the next number to receive, not the last one received.
    rw->receiveWindow.base = {0, 1};
    if (COMMENDSrReader_isKnownSnI(&property->lastReceivedSn)) {
        // Resuming after {0, 41} puts the window's base at {0, 42} and the last delivered number
        // at {0, 41}, so samples up to 41 are treated as already delivered.
        rw->receiveWindow.base = property->lastReceivedSn;
        REDASequenceNumber_plusplus(&rw->receiveWindow.base);
        rw->lastDeliveredSn = property->lastReceivedSn;
    }
    rw->receiveWindow.numBits = rw->windowSize;
    if (COMMENDSrReader_isKnownSnI(&property->highestKnownSn)) {
        rw->highestKnownSn = property->highestKnownSn;
    }
    // Applies only when both sides take part: the writer has to support the request depth and the
    // reader has to ask for one. A depth of 5 gives mode -1 with offset {0, 5}; otherwise both
    // fields keep the zeros from the memset.
    if (property->requestDepthWriter && readerRO->requestDepth != 0) {
        rw->startOffsetMode = -1;
        rw->startOffset = {0, (uint32_t)readerRO->requestDepth};
    }
    rw->batchList = a->batchList;
    // Written explicitly, because the memset's zero is a value of its own and not the mark for an
    // unknown number. The same goes for the invalid references in the loop below.
    rw->firstHeartbeatLastSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    for (REDAWeakReference &port : rw->sessionEntryports) {
        port = REDA_WEAK_REFERENCE_INVALID;
    }
}

// A record whose listener cannot be registered would never hear its writer while a later
// assertion reported success: it goes again with everything it owns.
bool COMMENDSrReader_listenToWriterI(COMMENDSrRemoteWriterAssert *a) {
    COMMENDSrReaderService *service = a->service;
    char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE];
    memset(parameter, 0, sizeof(parameter));
    // The listener gets a weak reference and not a pointer, so a submessage that arrives after the
    // removal has to look the record up and can find it gone. The rest of the parameter is zero.
    memcpy(parameter, &a->recordWR, sizeof(a->recordWR));
    const MIGInterpreterListenerKey listenerKey = COMMENDSrReaderService_listenerKeyI(&a->key);
    if (MIGInterpreter_assertListener(service->facade->interpreter, &listenerKey,
                                      &service->submessageListener, parameter, a->worker)) {
        return true;
    }
    COMMENDSrKeyText text;
    COMMENDSrReader_log(QAVLog_LEVEL_ERROR, ASSERT_REMOTE_WRITER_METHOD_NAME, &COMMEND_ADD_TO_MIG_FAILURE_s,
                        COMMENDSrReaderService_keyTextI(&a->key, &text));
    // The record already owns its parts, so they are released through it here; a->made is false by
    // now and assertRemoteWriter will not release them again. The read-only area in a->ro serves
    // for this, as it holds the same destinations and fragment table the record was made from.
    if (REDACursor_gotoWeakReference(a->writers, NULL, &a->recordWR)) {
        COMMENDSrRemoteWriterRW *rw =
            static_cast<COMMENDSrRemoteWriterRW *>(REDACursor_modifyReadWriteArea(a->writers));
        if (rw != NULL) {
            COMMENDSrReaderService_releaseRemoteWriterI(service, &a->ro, rw, a->worker);
        }
        REDACursor_removeRecord(a->writers, NULL, NULL);
    }
    return false;
}

// A writer not yet known: its record made, initialized and listened to, the cursor back on it.
bool COMMENDSrReader_createRemoteWriterI(COMMENDSrRemoteWriterAssert *a) {
    if (!COMMENDSrReader_makeReadOnlyI(a)) {
        return false;
    }
    COMMENDSrRemoteWriterRW *rw =
        static_cast<COMMENDSrRemoteWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            a->writers, NULL, NULL, &a->recordWR, &a->key, &a->ro, a->readerArea));
    // When the insertion fails, a->made is still true, so the destinations, fragment table and
    // batch list are cleaned up by the caller.
    if (rw == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, ASSERT_REMOTE_WRITER_METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                            COMMEND_SRR_REMOTE_WRITER_TABLE_NAME);
        return false;
    }
    COMMENDSrReader_initReadWriteI(a, rw);
    a->made = false;  // the record owns them now
    // Ended before the listener is registered, so that the claim is not held across the call into
    // the interpreter.
    REDACursor_finishReadWriteArea(a->writers);
    if (!COMMENDSrReader_listenToWriterI(a)) {
        return false;
    }
    // Registering the listener ends without the cursor holding a claim, and assertUnderLockI goes
    // on to read both areas through it. It is therefore placed on the new record again, just as
    // the key search leaves it on a known one.
    if (!REDACursor_gotoWeakReference(a->writers, NULL, &a->recordWR)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, ASSERT_REMOTE_WRITER_METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                            COMMEND_SRR_REMOTE_WRITER_TABLE_NAME);
        return false;
    }
    return true;
}

// A writer asserted again: its highest known number only moves up, and its session entry ports
// go (they are opened again from the property).
void COMMENDSrReader_refreshKnownWriterI(COMMENDSrRemoteWriterAssert *a) {
    COMMENDSrRemoteWriterRW *rw = a->rw;
    // With 100 on record, an asserted 120 raises it to 120, while 80 or the unknown mark changes
    // nothing. Lowering it would make the reader forget samples it already knows to exist.
    if (COMMENDSrReader_isKnownSnI(&a->property->highestKnownSn) &&
        REDASequenceNumber_compare(&a->property->highestKnownSn, &rw->highestKnownSn) > 0) {
        rw->highestKnownSn = a->property->highestKnownSn;
    }
    // The old ports have to go before openSessionEntryportsI runs, since that method resets the
    // count and writes over the slots. The references would be lost and the ports would stay open.
    for (int32_t i = 0; i < rw->sessionEntryportCount; ++i) {
        a->service->facade->removeEntryport(a->service->facade, &rw->sessionEntryports[i], a->worker);
        rw->sessionEntryports[i] = REDA_WEAK_REFERENCE_INVALID;
    }
}

// One session entry port per locator of the writer (up to the record's room).
void COMMENDSrReader_openSessionEntryportsI(COMMENDSrRemoteWriterAssert *a) {
    COMMENDSrRemoteWriterRW *rw = a->rw;
    const COMMENDRemoteWriterProperty *property = a->property;
    COMMENDFacade *facade = a->service->facade;
    // Safe to reset at this point in the sequence, because a new record has no ports and a known
    // one had its ports removed just before.
    rw->sessionEntryportCount = 0;
    const int32_t portCount = property->writerLocatorCount < COMMEND_SRR_SESSION_ENTRYPORT_COUNT_MAX
                                  ? property->writerLocatorCount
                                  : COMMEND_SRR_SESSION_ENTRYPORT_COUNT_MAX;
    for (int32_t i = 0; i < portCount; ++i) {
        QAVNetioLocatorInfo info;
        memset(&info, 0, sizeof(info));
        info.locator.transport = property->writerLocators[i].transport;
        info.locator.address = property->writerLocators[i].address;
        info.locator.port = property->writerLocators[i].port;
        info.aliasList = a->readerRO->transportAliases;
        // Like the destinations, the ports are stored without gaps: a failed one is logged and its
        // slot is used by the next locator. A missing port does not fail the assertion.
        if (facade->addEntryport(facade, &rw->sessionEntryports[rw->sessionEntryportCount], &info,
                                 a->worker)) {
            ++rw->sessionEntryportCount;
        } else {
            COMMENDSrReader_log(QAVLog_LEVEL_ERROR, ASSERT_REMOTE_WRITER_METHOD_NAME,
                                &QAVLOG_CREATION_FAILURE_s, "session entryPort");
        }
    }
}

// The reader's periodic ACK event, posted once the first ACK went to a writer. A reference to
// the reader that cannot be made is logged and leaves the assertion standing; false when the
// event cannot be posted.
bool COMMENDSrReader_schedulePeriodicAckI(COMMENDSrRemoteWriterAssert *a) {
    COMMENDSrReaderService *service = a->service;
    COMMENDSrReaderRW *readerRW = a->readerRW;
    COMMENDSrPeriodicAckStorage storage;
    memset(&storage, 0, sizeof(storage));
    if (!REDACursor_lookupWeakReference(a->readers, NULL, &storage.readerWR)) {
        COMMENDSrReader_log(QAVLog_LEVEL_WARNING, ASSERT_REMOTE_WRITER_METHOD_NAME,
                            &REDA_TABLE_CREATE_WR_FAILURE_s, "event");
        return true;
    }
    // The event carries the epoch valid now. When destroyReader raises the reader's epoch from 0
    // to 1, an event posted with 0 no longer matches.
    storage.epoch = readerRW->periodicAckEpoch;
    QAVClockTime now = QAVClockTime_ZERO;
    QAVClockTime time;
    service->facade->clock->getTime(service->facade->clock, &now);
    // The first firing is one period from now: at time 100 s with a period of 5 s it is due at 105
    // s.
    QAVClockTime_add(&time, &now, &readerRW->periodicAckPeriod);
    char event[QAVEventGenerator_STORAGE_SIZE];
    memset(event, 0, sizeof(event));
    memcpy(event, &storage, sizeof(storage));
    // The length given ends right after the epoch, so trailing padding of the structure is not
    // part of the event's data. A member added behind the epoch would not be carried unless this
    // expression changes with it.
    if (!service->facade->eventGenerator->postEvent(
            service->facade->eventGenerator, &time, &QAVClockTime_ZERO, &service->ackPeriodicListener, event,
            (int32_t)(offsetof(COMMENDSrPeriodicAckStorage, epoch) + sizeof(uint32_t)))) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, ASSERT_REMOTE_WRITER_METHOD_NAME, &QAVLOG_ADD_FAILURE_s,
                            "event");
        return false;
    }
    // Set only after the event was really posted, so that after a failure the next assertion for
    // this reader can try again.
    readerRW->periodicAckScheduled = 1;
    return true;
}

// Under the remote-writer table's lock: the record found or made, refreshed, its session entry
// ports opened, the preemptive ACK sent and the periodic ACK scheduled.
bool COMMENDSrReader_assertUnderLockI(COMMENDSrRemoteWriterAssert *a) {
    const char *const METHOD_NAME = ASSERT_REMOTE_WRITER_METHOD_NAME;
    if (!REDACursor_lockTable(a->writers)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                            COMMEND_SRR_REMOTE_WRITER_TABLE_NAME);
        return false;
    }
    // Claimed after the remote-writer table is locked, which keeps the order of the two areas. The
    // claim is needed for the periodic event's flag and by the preemptive acknowledgement.
    a->readerRW = static_cast<COMMENDSrReaderRW *>(REDACursor_modifyReadWriteArea(a->readers));
    if (a->readerRW == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                            COMMEND_SRR_READER_TABLE_NAME);
        return false;
    }
    // The test runs under the table lock, so two workers asserting the same writer cannot both
    // find it missing and make two records.
    a->existed = REDACursor_gotoKeyEqual(a->writers, NULL, &a->key) != 0;
    if (!a->existed && !COMMENDSrReader_createRemoteWriterI(a)) {
        return false;
    }
    // Both areas are fetched through the cursor for new and known records alike, so the steps that
    // follow do not depend on which way the record was reached.
    a->recordRO = static_cast<const COMMENDSrRemoteWriterRO *>(REDACursor_getReadOnlyArea(a->writers));
    a->rw = static_cast<COMMENDSrRemoteWriterRW *>(REDACursor_modifyReadWriteArea(a->writers));
    if (a->recordRO == NULL || a->rw == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                            COMMEND_SRR_REMOTE_WRITER_TABLE_NAME);
        return false;
    }
    memset(&a->rw->statistics, 0, sizeof(a->rw->statistics));
    if (a->existed) {
        COMMENDSrReader_refreshKnownWriterI(a);
    }
    COMMENDSrReader_openSessionEntryportsI(a);
    bool sent = false;
    if (!a->readerRO->preemptiveNackDisabled) {
        sent = COMMENDSrReaderService_sendPreemptiveAckI(a->service, &a->key, a->recordRO, a->rw, a->readerRO,
                                                         a->readerRW, !a->existed, a->worker);
    } else {
        // With the preemptive acknowledgement switched off no request for earlier samples goes out
        // from here, so the pair is not left waiting for historical data.
        a->rw->historicalDataPending = 0;
    }
    a->rw->firstHeartbeatLastSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    const QAVClockTime &period = a->readerRW->periodicAckPeriod;
    // The periodic event needs an acknowledgement that was sent, a period other than zero and no
    // event already scheduled for this reader. If sending failed the assertion still succeeds, and
    // a later one can start the event.
    if (sent && (period.sec != 0 || period.frac != 0) && !a->readerRW->periodicAckScheduled) {
        return COMMENDSrReader_schedulePeriodicAckI(a);
    }
    return true;
}

}  // namespace

// May be called again for a known writer, which refreshes its record instead of making a second
// one. The description has to point to a COMMENDRemoteWriterProperty; it is used only during the
// call. The reader has to exist already.
bool COMMENDSrReaderService_assertRemoteWriter(COMMENDReaderService *serviceIn, uint32_t readerObjectId,
                                               const MIGGuid *writerGuid,
                                               const COMMENDPresHandle *writerReference,
                                               const COMMENDPresHandle *activityReference,
                                               const void *description, REDAWorker *worker) {
    const char *const METHOD_NAME = ASSERT_REMOTE_WRITER_METHOD_NAME;
    COMMENDSrReaderService *service = COMMENDSrReaderService_of(serviceIn);
    const COMMENDRemoteWriterProperty *property =
        static_cast<const COMMENDRemoteWriterProperty *>(description);
    if (service == NULL || writerGuid == NULL || property == NULL || worker == NULL ||
        writerReference == NULL || activityReference == NULL) {
        COMMENDSrReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDSrRemoteWriterAssert a;
    // Clears the embedded read-only area with its padding, which the byte-wise comparison of the
    // table needs, and sets made to false, so that an early failure finds nothing to clean up.
    memset(static_cast<void *>(&a), 0, sizeof(a));
    a.service = service;
    a.worker = worker;
    a.property = property;
    a.writerReference = writerReference;
    a.activityReference = activityReference;
    a.key = {readerObjectId, *writerGuid};
    a.recordWR = REDA_WEAK_REFERENCE_INVALID;
    if (!COMMENDSrReader_gotoLocalReaderI(&a)) {
        return false;
    }
    // The table lock comes first: its area lies below the reader's.
    a.writers = COMMENDSrReaderService_startCursorI(
        service->remoteWriterCursorPerWorker, COMMEND_SRR_REMOTE_WRITER_TABLE_NAME, METHOD_NAME, worker);
    if (a.writers == NULL) {
        REDACursor_finish(a.readers);
        return false;
    }
    const bool ok = COMMENDSrReader_assertUnderLockI(&a);
    // Reached with made still true only when a new record's parts were built but no record took
    // them over. For a known writer, or once the insertion succeeded, they belong to the table and
    // must not be touched here.
    if (a.made) {
        for (int32_t i = 0; i < a.ro.destinationCount; ++i) {
            service->facade->removeDestination(service->facade, NULL, &a.ro.destinations[i], worker);
        }
        COMMENDFragmentedSampleTable_delete(a.ro.fragmentTable);
        COMMENDSrReaderService_deleteBatchListI(a.batchList);
    }
    REDACursor_finish(a.writers);
    REDACursor_finish(a.readers);
    return ok;
}

// A pair that does not exist is logged and gives false, so a second removal of the same writer
// fails. The reader itself stays, and so do the totals counted for it.
bool COMMENDSrReaderService_removeRemoteWriter(COMMENDReaderService *serviceIn, uint32_t readerObjectId,
                                               const MIGGuid *writerGuid, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_removeRemoteWriter";
    COMMENDSrReaderService *service = COMMENDSrReaderService_of(serviceIn);
    if (service == NULL || writerGuid == NULL || worker == NULL) {
        COMMENDSrReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    REDACursor *writers = COMMENDSrReaderService_startCursorI(
        service->remoteWriterCursorPerWorker, COMMEND_SRR_REMOTE_WRITER_TABLE_NAME, METHOD_NAME, worker);
    if (writers == NULL) {
        return false;
    }
    const COMMENDSrRemoteWriterKey key = {readerObjectId, *writerGuid};
    COMMENDSrKeyText text;
    bool ok = false;
    const COMMENDSrRemoteWriterRO *ro = NULL;
    COMMENDSrRemoteWriterRW *rw = NULL;
    if (!REDACursor_lockTable(writers)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                            COMMEND_SRR_REMOTE_WRITER_TABLE_NAME);
    } else if (!REDACursor_gotoKeyEqual(writers, NULL, &key)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                            COMMENDSrReaderService_keyTextI(&key, &text));
    } else if ((ro = static_cast<const COMMENDSrRemoteWriterRO *>(REDACursor_getReadOnlyArea(writers))) ==
                   NULL ||
               (rw = static_cast<COMMENDSrRemoteWriterRW *>(REDACursor_modifyReadWriteArea(writers))) ==
                   NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                            COMMEND_SRR_REMOTE_WRITER_TABLE_NAME);
    } else {
        // The order matters: the counts move to the reader while the record is still claimed, then
        // its resources are released, and only then do the listener and the record go.
        COMMENDSrReader_handOverReaderCountsI(service, readerObjectId, rw, METHOD_NAME, worker);
        COMMENDSrReaderService_releaseRemoteWriterI(service, ro, rw, worker);
        const COMMENDReaderTables tables = COMMENDSrReader_tablesI(service);
        // The result depends on this last step alone. If it fails, the resources have been
        // released already and the call returns false.
        ok =
            COMMENDReaderTables_removeCurrentWriter(&tables, writers, service->facade->interpreter,
                                                    key.readerObjectId, &key.writerGuid, METHOD_NAME, worker);
    }
    REDACursor_finish(writers);
    return ok;
}

// *notFound starts at 1 and becomes 0 only on success, so it is 1 both for a missing pair and for
// one that could not be claimed. In those cases *lastSn is left as it was.
bool COMMENDSrReaderService_getRemoteWriterStatus(COMMENDReaderService *serviceIn, int32_t *notFound,
                                                  REDASequenceNumber *lastSn, uint32_t readerObjectId,
                                                  const MIGGuid *writerGuid, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_getRemoteWriterStatus";
    COMMENDSrReaderService *service = COMMENDSrReaderService_of(serviceIn);
    if (service == NULL || notFound == NULL || lastSn == NULL || writerGuid == NULL || worker == NULL) {
        COMMENDSrReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    *notFound = 1;
    REDACursor *writers = NULL;
    COMMENDSrRemoteWriterRW *rw = NULL;
    const bool ok = COMMENDSrReader_claimPairI(service, &writers, &rw, readerObjectId, writerGuid,
                                               METHOD_NAME, worker) == 1;
    // The highest known number is reported only after the writer's first heartbeat. A pair
    // asserted with a highest known number of 120 still reports the unknown mark until then,
    // because that value came from the property and not from the writer.
    if (ok) {
        *lastSn = rw->firstHeartbeatReceived ? rw->highestKnownSn : REDA_SEQUENCE_NUMBER_UNKNOWN;
        *notFound = 0;
    }
    if (writers != NULL) {
        REDACursor_finish(writers);
    }
    return ok;
}

// Sets where a pair starts receiving and is meant for the time before anything was delivered. The
// reason is 0 on success, 3 for a bad argument, a missing pair or a pair that already has a last
// delivered number, and 1 when the record could not be claimed.
bool COMMENDSrReaderService_setLastReceivedSn(COMMENDReaderService *serviceIn, int32_t *failReason,
                                              uint32_t readerObjectId, const MIGGuid *writerGuid,
                                              int32_t mode, const REDASequenceNumber *sequenceNumber,
                                              REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_setLastReceivedSn";
    COMMENDSrReaderService *service = COMMENDSrReaderService_of(serviceIn);
    // Gives the reason a place to go when the caller passes NULL, so the code below can write it
    // without testing each time.
    int32_t ignored = 0;
    int32_t *reason = failReason != NULL ? failReason : &ignored;
    *reason = 1;
    // Negative numbers are refused here through their high word. The low word is unsigned and
    // needs no such test.
    if (service == NULL || writerGuid == NULL || sequenceNumber == NULL || worker == NULL ||
        sequenceNumber->high < 0) {
        *reason = 3;
        COMMENDSrReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    REDACursor *writers = NULL;
    COMMENDSrRemoteWriterRW *rw = NULL;
    bool ok = false;
    const int claimed =
        COMMENDSrReader_claimPairI(service, &writers, &rw, readerObjectId, writerGuid, METHOD_NAME, worker);
    if (claimed == 0) {
        *reason = 3;  // no such remote writer; a failure to claim it leaves reason 1
    } else if (claimed == 1 && (rw->lastDeliveredSn.high != 0 || rw->lastDeliveredSn.low != 0)) {
        *reason = 3;
        // A last delivered number other than zero means the pair has a position already, from
        // delivery, from the property it was asserted with or from an earlier call with mode 0.
        // Moving the window then could skip samples or deliver them twice.
        COMMENDSrReader_preconditionFailed(METHOD_NAME);
    } else if (claimed == 1) {
        // Mode 0 takes the number as the last one received: {0, 41} makes 41 the last delivered
        // and 42 the window's base. Zero means that nothing was received, so it changes nothing
        // and still counts as success.
        if (mode == 0) {
            if (sequenceNumber->high != 0 || sequenceNumber->low != 0) {
                rw->lastDeliveredSn = *sequenceNumber;
                rw->receiveWindow.base = *sequenceNumber;
                REDASequenceNumber_plusplus(&rw->receiveWindow.base);
                rw->receiveWindow.numBits = rw->windowSize;
                // The bits are relative to the window's base, so after a move the old ones would
                // stand for the wrong samples.
                memset(rw->receiveWindow.bitmap, 0, sizeof(rw->receiveWindow.bitmap));
            }
        } else {
            // Another mode stores the number as an offset and leaves the window where it is. Since
            // the last delivered number stays zero, such a call can be repeated and the latest one
            // counts.
            rw->startOffsetMode = mode;
            rw->startOffset = *sequenceNumber;
        }
        *reason = 0;
        ok = true;
    }
    if (writers != NULL) {
        REDACursor_finish(writers);
    }
    return ok;
}
