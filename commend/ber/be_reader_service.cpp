// The best-effort reader service: the service, its tables, readers, remote writers and
// statistics. The receive path is in be_reader_receive.cpp.

#include "commend/ber/be_reader_service.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "commend/common/log.h"
#include "commend/facade/facade.h"
#include "commend/reader/reader_tables.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/database.h"
#include "platform/reda/ordered_data_type.h"
#include "platform/reda/worker.h"

// Keeps two database tables for best-effort reception, one record per local reader and one per
// pair of reader and remote writer, and offers them through a struct of function pointers.
// COMMENDBeReaderService_new fills that struct and creates the tables. A reader must be created
// before its writers are asserted, because a writer record takes its listeners, fragment pool,
// aliases and exclusive area from the reader record. Asserting a writer also registers a listener
// with the interpreter and opens entryports at the facade, which removal has to undo. Cursor,
// removal and statistics work goes to the COMMENDReaderTables functions. At the end of its life
// the service needs shutdown first, then delete.
const char *const COMMEND_BER_READER_TABLE_NAME = "ber reader";
const char *const COMMEND_BER_REMOTE_WRITER_TABLE_NAME = "ber remoteWriter";

#define COMMENDBeReader_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskCommend, COMMEND_SUBMODULE_BE_READER, level, __VA_ARGS__)

// Logs and calls the failure hook but does not return, so the calling method must still leave by
// itself. The do/while(0) makes the two calls one statement, which keeps the macro usable in an
// if/else branch.
#define COMMENDBeReader_preconditionFailed(methodName)                                     \
    do {                                                                                   \
        COMMENDBeReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE); \
        QAVLog_onPreconditionFailure();                                                    \
    } while (0)

namespace {

// Used by COMMENDBeReaderService_new when the caller passes no settings. The same group of four
// values appears twice.
constexpr int32_t COMMEND_BER_TABLE_SETTINGS_DEFAULT[8] = {16, -1, -1, 1, 16, -1, -1, 1};

// Reduces the memcmp result to -1, 0 or 1, so a result of 37 comes back as 1. Bytes are compared
// as unsigned values in memory order, which gives a stable order but not a numeric one: on a
// little-endian machine the 32-bit value 256 (bytes 0, 1, 0, 0) sorts before 1 (bytes 1, 0, 0, 0).
int32_t COMMENDBeReader_compareBytesI(const void *left, const void *right, size_t size) {
    const int result = memcmp(left, right, size);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}
// Compares the complete struct, padding included, so two areas with equal fields can still differ
// in their padding. Code that builds such an area has to clear it with memset before setting
// fields, as createReader does.
int32_t COMMENDBeReader_compareReaderRO(const void *left, const void *right) {
    return COMMENDBeReader_compareBytesI(left, right, sizeof(COMMENDBeReaderRO));
}
int32_t COMMENDBeReader_compareReaderRW(const void *left, const void *right) {
    return COMMENDBeReader_compareBytesI(left, right, 4);
}
// Padding counts here too, which is why assertRemoteWriter clears its ro first. Pointers are
// compared by address, so two areas with separate fragment tables are unequal even if the tables
// hold the same data.
int32_t COMMENDBeReader_compareRemoteWriterRO(const void *left, const void *right) {
    return COMMENDBeReader_compareBytesI(left, right, sizeof(COMMENDBeRemoteWriterRO));
}
// Stops at the offset of statistics, so changed counters do not make two areas differ. A member
// placed after statistics would be left out of the comparison as well.
int32_t COMMENDBeReader_compareRemoteWriterRW(const void *left, const void *right) {
    return COMMENDBeReader_compareBytesI(left, right, offsetof(COMMENDBeRemoteWriterRW, statistics));
}

// Turns the pointer handed out by COMMENDBeReaderService_new back into the full service. This
// works as long as operations is at the very start of COMMENDBeReaderService. NULL stays NULL, so
// callers convert first and check the result afterwards.
COMMENDBeReaderService *COMMENDBeReaderService_of(COMMENDReaderService *service) {
    return reinterpret_cast<COMMENDBeReaderService *>(service);
}

// Describes this service to the shared table code. The cursor pointers are read at the moment of
// the call, so it is of use only after the tables were created and before the cursors are
// destroyed. The two offsets let shared code find the statistics inside read-write areas whose
// types it does not know.
COMMENDReaderTables COMMENDBeReader_tablesI(const COMMENDBeReaderService *service) {
    return COMMENDReaderTables{COMMEND_SUBMODULE_BE_READER,
                               service->readerCursorPerWorker,
                               COMMEND_BER_READER_TABLE_NAME,
                               service->remoteWriterCursorPerWorker,
                               COMMEND_BER_REMOTE_WRITER_TABLE_NAME,
                               offsetof(COMMENDBeReaderRW, statistics),
                               offsetof(COMMENDBeRemoteWriterRW, statistics),
                               "copyReadWriteArea of local BER stats"};
}

// Holds the addresses of the service's fields, not their values: table creation can store its
// results through them, and COMMENDBeReaderService_delete reaches the same fields to destroy the
// cursors.
COMMENDReaderTableSlots COMMENDBeReader_slotsI(COMMENDBeReaderService *service) {
    return COMMENDReaderTableSlots{&service->database, &service->readerCursorPerWorker,
                                   &service->remoteWriterCursorPerWorker, &service->readerCursorPerWorker2,
                                   &service->remoteWriterCursorPerWorker2};
}

// Steps 3 to 7 of a removal, the cursor on the record with its table locked.
bool COMMENDBeReader_removeCurrentI(COMMENDBeReaderService *service, REDACursor *writers,
                                    const char *methodName, REDAWorker *worker) {
    // Copied by value because the key is still needed while the record that holds the original is
    // being removed.
    const COMMENDBeRemoteWriterKey key =
        *static_cast<const COMMENDBeRemoteWriterKey *>(REDACursor_getKey(writers));
    const COMMENDBeRemoteWriterRO *ro =
        static_cast<const COMMENDBeRemoteWriterRO *>(REDACursor_getReadOnlyArea(writers));
    COMMENDBeRemoteWriterRW *rw =
        static_cast<COMMENDBeRemoteWriterRW *>(REDACursor_modifyReadWriteArea(writers));
    // Both areas are fetched before anything is released, so a failure here leaves the record and
    // its resources untouched.
    if (ro == NULL || rw == NULL) {
        COMMENDBeReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                            COMMEND_BER_REMOTE_WRITER_TABLE_NAME);
        return false;
    }
    // A non-NULL sampleListener also marks that the fragment table has not been released yet. The
    // pointer in the read-only area cannot be cleared, so this flag is what prevents a second
    // delete.
    if (rw->sampleListener != NULL && ro->fragmentTable != NULL) {
        COMMENDFragmentedSampleTable_delete(ro->fragmentTable);
    }
    // Cleared before the later steps, which can fail. If the record stays in the table, another
    // removal attempt finds NULL here and skips the fragment table.
    rw->sampleListener = NULL;
    // Entries from 0 up to entryportCount are the ones that were opened. Resetting each reference
    // and then the count means a repeated attempt does not give the same entryport back twice.
    for (int32_t i = 0; i < rw->entryportCount; ++i) {
        service->facade->removeEntryport(service->facade, &rw->entryports[i], worker);
        rw->entryports[i] = REDA_WEAK_REFERENCE_INVALID;
    }
    rw->entryportCount = 0;
    // The shared helper receives the interpreter together with the reader id and writer GUID, the
    // same pair from which assertRemoteWriter built the listener key. The record alone would not
    // be enough, since the registration lives in the interpreter.
    const COMMENDReaderTables tables = COMMENDBeReader_tablesI(service);
    if (!COMMENDReaderTables_removeCurrentWriter(&tables, writers, service->facade->interpreter,
                                                 key.readerObjectId, &key.writerGuid, methodName, worker)) {
        return false;
    }
    REDACursor_finishReadWriteArea(writers);
    return true;
}

}  // namespace

// Builds the service in three stages: allocate and clear, fill the operations, create the tables.
// The caller gets the address of the embedded operations struct, not of the service, and must hand
// that same pointer to the other methods. The facade is stored but not owned: delete does not
// release it, and it has to outlive the service.
COMMENDReaderService *COMMENDBeReaderService_new(REDADatabase *database, COMMENDFacade *facade,
                                                 const int32_t *tableSettings,
                                                 REDAExclusiveArea *tableExclusiveArea, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeReaderService_new";
    if (database == NULL || facade == NULL || tableExclusiveArea == NULL || worker == NULL) {
        COMMENDBeReader_preconditionFailed(METHOD_NAME);
        return NULL;
    }
    COMMENDBeReaderService *service = NULL;
    if (QAVOsapiHeap_allocateStructure(&service, COMMENDBeReaderService) == NULL) {
        COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                            (int)sizeof(COMMENDBeReaderService));
        return NULL;
    }
    // Clearing first leaves the database and cursor fields NULL until table creation stores
    // something in them. Shutdown relies on this when it tests database.
    memset(service, 0, sizeof(*service));
    COMMENDReaderService *operations = &service->operations;
    operations->createReader = COMMENDBeReaderService_createReader;
    operations->destroyReader = COMMENDBeReaderService_removeReader;
    operations->assertRemoteWriter = COMMENDBeReaderService_assertRemoteWriter;
    operations->removeRemoteWriter = COMMENDBeReaderService_removeRemoteWriter;
    operations->getRemoteWriterStatus = COMMENDBeReaderService_getRemoteWriterStatus;
    operations->setReaderProperty = COMMENDBeReaderService_setReaderProperty;
    operations->setLastReceivedSn = COMMENDBeReaderService_setLastReceivedSn;
    operations->shutdown = COMMENDBeReaderService_shutdown;
    operations->deleteService = COMMENDBeReaderService_delete;
    operations->getLocalReaderStatistics = COMMENDBeReaderService_getLocalReaderStatistics;
    operations->getMatchedPublicationStatistics = COMMENDBeReaderService_getMatchedPublicationStatistics;
    operations->setLocalReaderStatistics = COMMENDBeReaderService_setLocalReaderStatistics;
    operations->setMatchedPublicationStatistics = COMMENDBeReaderService_setMatchedPublicationStatistics;
    service->facade = facade;
    // Pairs the receive callback with this service. assertRemoteWriter gives the interpreter the
    // address of this member, so the service must stay in place until the writers' listeners are
    // gone.
    service->submessageListener = {COMMENDBeReaderService_onSubmessage, service};

    const int32_t *settings = tableSettings != NULL ? tableSettings : COMMEND_BER_TABLE_SETTINGS_DEFAULT;
    // Gives the table code the size, alignment and comparison function of the read-only and
    // read-write area of both tables. Sizes and alignments come from the types themselves, so a
    // new member in one of the structs needs no change here, though its comparison function may.
    const COMMENDReaderTableLayout layout = {
        COMMEND_BER_READER_TABLE_NAME,
        {(int32_t)sizeof(COMMENDBeReaderRO), (int32_t)alignof(COMMENDBeReaderRO),
         COMMENDBeReader_compareReaderRO, NULL},
        {(int32_t)sizeof(COMMENDBeReaderRW), (int32_t)alignof(COMMENDBeReaderRW),
         COMMENDBeReader_compareReaderRW, NULL},
        COMMEND_BER_REMOTE_WRITER_TABLE_NAME,
        {(int32_t)sizeof(COMMENDBeRemoteWriterRO), (int32_t)alignof(COMMENDBeRemoteWriterRO),
         COMMENDBeReader_compareRemoteWriterRO, NULL},
        {(int32_t)sizeof(COMMENDBeRemoteWriterRW), (int32_t)alignof(COMMENDBeRemoteWriterRW),
         COMMENDBeReader_compareRemoteWriterRW, NULL}};
    // Five words are 5 * 4 = 20 bytes: one word for the reader object id and four for the writer
    // GUID. Padding or an extra member in the key would stop the build here instead of breaking
    // key lookups at run time.
    static_assert(sizeof(COMMENDBeRemoteWriterKey) == 5 * sizeof(uint32_t), "the shared five-word key");
    const COMMENDReaderTableSlots slots = COMMENDBeReader_slotsI(service);
    if (!COMMENDReaderTables_create(&layout, &slots, database, settings, tableExclusiveArea,
                                    COMMEND_SUBMODULE_BE_READER, METHOD_NAME, worker)) {
        // No pointer has reached the caller yet, so the memory has to be released here.
        QAVOsapiHeap_freeStructure(service);
        return NULL;
    }
    return &service->operations;
}

// Removes the tables but leaves the service memory and its cursors alone. It uses the cursor
// pointers through COMMENDBeReader_tablesI, so it must run before delete. A NULL service or one
// without a database is ignored silently.
void COMMENDBeReaderService_shutdown(COMMENDReaderService *serviceIn, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeReaderService_shutdown";
    COMMENDBeReaderService *service = COMMENDBeReaderService_of(serviceIn);
    if (service == NULL || service->database == NULL) {
        return;
    }
    const COMMENDReaderTables tables = COMMENDBeReader_tablesI(service);
    COMMENDReaderTables_remove(&tables, METHOD_NAME, worker);
}

// Destroys the per-worker cursors and then frees the service. It does not remove the tables or
// their records, which is the task of shutdown. The cursors go first because the slots point into
// the memory that is freed at the end.
void COMMENDBeReaderService_delete(COMMENDReaderService *serviceIn, REDAWorker *) {
    COMMENDBeReaderService *service = COMMENDBeReaderService_of(serviceIn);
    if (service == NULL) {
        return;
    }
    const COMMENDReaderTableSlots slots = COMMENDBeReader_slotsI(service);
    COMMENDReaderTables_destroyCursors(&slots);
    memset(service, 0, sizeof(*service));
    QAVOsapiHeap_freeStructure(service);
}

// Prepares the read-only part on the stack, including what COMMENDLocalReaderRO_init sets up with
// the facade, and then inserts it as a new record. On success readerWR refers to that record, and
// the statistics methods take this reference. Whatever fails after the preparation, the method
// ends at a single point that finalizes it again.
bool COMMENDBeReaderService_createReader(COMMENDReaderService *serviceIn, REDAWeakReference *readerWR,
                                         uint32_t readerObjectId, COMMENDReaderSampleListener *sampleListener,
                                         COMMENDReaderActivityListener *activityListener,
                                         const void *identity, const COMMENDReaderProperty *readerProperty,
                                         REDAExclusiveArea *readerExclusiveArea, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeReaderService_createReader";
    COMMENDBeReaderService *service = COMMENDBeReaderService_of(serviceIn);
    if (service == NULL || sampleListener == NULL || readerProperty == NULL || readerExclusiveArea == NULL ||
        worker == NULL) {
        COMMENDBeReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDBeReaderRO ro;
    // Besides fixing the padding for the comparison function, this gives
    // COMMENDLocalReaderRO_finalize zeroes in place of stack garbage if the initialization stops
    // halfway.
    memset(&ro, 0, sizeof(ro));
    // The identity is optional and stays zero when absent. When given, it must point to at least
    // as many bytes as ro.local.identity holds, because the length is taken from the destination.
    if (identity != NULL) {
        memcpy(ro.local.identity, identity, sizeof(ro.local.identity));
    }
    ro.activityListener = activityListener;
    ro.readerExclusiveArea = readerExclusiveArea;
    ro.transportAliases = readerProperty->transportAliases;
    if (!COMMENDLocalReaderRO_init(&ro.local, service->facade, readerProperty, sampleListener, worker)) {
        COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_INITIALIZATION_FAILURE_s, "ro");
        COMMENDLocalReaderRO_finalize(&ro.local, service->facade, worker);
        return false;
    }
    bool ok = false;
    REDACursor *cursor =
        COMMENDReaderTables_startCursor(COMMEND_SUBMODULE_BE_READER, service->readerCursorPerWorker,
                                        COMMEND_BER_READER_TABLE_NAME, METHOD_NAME, worker);
    if (cursor != NULL) {
        COMMENDBeReaderRW *rw = NULL;
        int existed = 0;
        if (!REDACursor_lockTable(cursor)) {
            // A reader id that is already present counts as a caller error, unlike a repeated
            // writer in assertRemoteWriter, which succeeds. The table lock is taken before this
            // lookup so that the check and the insertion belong together; the existed flag guards
            // the insertion once more.
            COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                                COMMEND_BER_READER_TABLE_NAME);
        } else if (REDACursor_gotoKeyEqual(cursor, NULL, &readerObjectId)) {
            COMMENDBeReader_preconditionFailed(METHOD_NAME);
        } else if ((rw = static_cast<COMMENDBeReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
                        cursor, NULL, &existed, readerWR, &readerObjectId, &ro, readerExclusiveArea))) ==
                       NULL ||
                   existed) {
            COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                COMMEND_BER_READER_TABLE_NAME);
        } else {
            memset(&rw->statistics, 0, sizeof(rw->statistics));
            ok = true;
        }
        REDACursor_finish(cursor);
    }
    if (!ok) {
        // Nothing may stay registered with the facade for a reader that does not exist.
        COMMENDLocalReaderRO_finalize(&ro.local, service->facade, worker);
    }
    return ok;
}

// Removes the reader's writer records first and the reader record last, since writer records use
// the reader's exclusive area and sample listener. If a writer cannot be removed, the method
// stops: writers already removed stay removed, the reader remains, and a further call continues
// with what is left.
bool COMMENDBeReaderService_removeReader(COMMENDReaderService *serviceIn, uint32_t readerObjectId,
                                         REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeReaderService_removeReader";
    COMMENDBeReaderService *service = COMMENDBeReaderService_of(serviceIn);
    if (service == NULL || worker == NULL) {
        COMMENDBeReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    REDACursor *writers =
        COMMENDReaderTables_startCursor(COMMEND_SUBMODULE_BE_READER, service->remoteWriterCursorPerWorker,
                                        COMMEND_BER_REMOTE_WRITER_TABLE_NAME, METHOD_NAME, worker);
    if (writers == NULL) {
        return false;
    }
    if (!REDACursor_lockTable(writers)) {
        COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                            COMMEND_BER_REMOTE_WRITER_TABLE_NAME);
        REDACursor_finish(writers);
        return false;
    }
    // The helpers step through the records that belong to this reader id. With two writers the
    // body runs twice, then nextWriter returns false and the loop ends. A reader without writers
    // skips the loop and goes straight to its own removal.
    for (bool more = COMMENDReaderTables_gotoFirstWriter(writers, readerObjectId); more;
         more = COMMENDReaderTables_nextWriter(writers, readerObjectId)) {
        if (!COMMENDBeReader_removeCurrentI(service, writers, METHOD_NAME, worker)) {
            REDACursor_finish(writers);
            return false;
        }
    }
    bool ok = false;
    REDACursor *readers =
        COMMENDReaderTables_startCursor(COMMEND_SUBMODULE_BE_READER, service->readerCursorPerWorker,
                                        COMMEND_BER_READER_TABLE_NAME, METHOD_NAME, worker);
    if (readers != NULL) {
        // The longest text is "0x" plus eight hex digits and the terminator, 11 characters, so 16
        // are enough. An id of 0x1c7 is logged as "0x1c7", without leading zeroes.
        char text[16];
        snprintf(text, sizeof(text), "0x%x", readerObjectId);
        const COMMENDBeReaderRO *ro = NULL;
        if (!REDACursor_lockTable(readers)) {
            COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                                COMMEND_BER_READER_TABLE_NAME);
        } else if (!REDACursor_gotoKeyEqual(readers, NULL, &readerObjectId)) {
            COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s, text);
        } else if ((ro = static_cast<const COMMENDBeReaderRO *>(REDACursor_getReadOnlyArea(readers))) ==
                   NULL) {
            COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                COMMEND_BER_READER_TABLE_NAME);
        } else {
            // Taken as a copy because ro points into the record, which may not be read after its
            // removal. Finalizing waits until the removal has succeeded; otherwise a reader still
            // in the table would have lost its resources.
            COMMENDLocalReaderRO local = ro->local;
            if (!REDACursor_removeRecord(readers, NULL, NULL)) {
                COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                                    COMMEND_BER_READER_TABLE_NAME);
            } else {
                COMMENDLocalReaderRO_finalize(&local, service->facade, worker);
                ok = true;
            }
        }
        REDACursor_finish(readers);
    }
    // The writer cursor, with its table lock, is held until the reader record has been dealt with,
    // so both removals happen under it.
    REDACursor_finish(writers);
    return ok;
}

// Creates the writer record, then registers its interpreter listener, then opens its entryports.
// The order matters: the listener carries a reference to the record, and the entryport references
// are stored in the record. The description is read as COMMENDBeRemoteWriterLocators and may be
// NULL, and activityReference is optional too.
bool COMMENDBeReaderService_assertRemoteWriter(COMMENDReaderService *serviceIn, uint32_t readerObjectId,
                                               const MIGGuid *writerGuid,
                                               const COMMENDPresHandle *writerReference,
                                               const COMMENDPresHandle *activityReference,
                                               const void *description, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeReaderService_assertRemoteWriter";
    COMMENDBeReaderService *service = COMMENDBeReaderService_of(serviceIn);
    const COMMENDBeRemoteWriterLocators *locators =
        static_cast<const COMMENDBeRemoteWriterLocators *>(description);
    if (service == NULL || writerGuid == NULL || writerReference == NULL || worker == NULL) {
        COMMENDBeReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    REDACursor *readers =
        COMMENDReaderTables_startCursor(COMMEND_SUBMODULE_BE_READER, service->readerCursorPerWorker,
                                        COMMEND_BER_READER_TABLE_NAME, METHOD_NAME, worker);
    if (readers == NULL) {
        return false;
    }
    // The reader has to exist already; an unknown id is treated as a caller error, not as a lookup
    // failure.
    if (!REDACursor_gotoKeyEqual(readers, NULL, &readerObjectId)) {
        COMMENDBeReader_preconditionFailed(METHOD_NAME);
        REDACursor_finish(readers);
        return false;
    }
    const COMMENDBeReaderRO *readerRO =
        static_cast<const COMMENDBeReaderRO *>(REDACursor_getReadOnlyArea(readers));
    if (readerRO == NULL) {
        COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                            COMMEND_BER_READER_TABLE_NAME);
        REDACursor_finish(readers);
        return false;
    }
    REDACursor *writers =
        COMMENDReaderTables_startCursor(COMMEND_SUBMODULE_BE_READER, service->remoteWriterCursorPerWorker,
                                        COMMEND_BER_REMOTE_WRITER_TABLE_NAME, METHOD_NAME, worker);
    if (writers == NULL) {
        REDACursor_finish(readers);
        return false;
    }
    const COMMENDBeRemoteWriterKey key = {readerObjectId, *writerGuid};
    bool ok = false;
    // Runs once. The loop form lets any step leave with break and still reach the two cursor
    // finishes below.
    do {
        if (!REDACursor_lockTable(writers)) {
            COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                                COMMEND_BER_REMOTE_WRITER_TABLE_NAME);
            break;
        }
        // For a known pair the references and locators of this call are not looked at, so
        // asserting again is no way to change them.
        if (REDACursor_gotoKeyEqual(writers, NULL, &key)) {
            ok = true;  // asserted before: kept as it is
            break;
        }
        COMMENDBeRemoteWriterRO ro;
        memset(&ro, 0, sizeof(ro));
        ro.writerReference = *writerReference;
        if (activityReference != NULL) {
            ro.activityReference = *activityReference;
        }
        // When reassembly is wanted but the reader has no pool, fragmentTable stays NULL, and the
        // test below turns that into a failure. When reassembly is off, NULL is the normal value.
        if (readerRO->local.fragmentReassembly && readerRO->local.fragmentPool != NULL) {
            ro.fragmentTable = COMMENDFragmentedSampleTable_new(readerRO->local.fragmentPool);
        }
        REDAWeakReference recordWR = REDA_WEAK_REFERENCE_INVALID;
        COMMENDBeRemoteWriterRW *rw = NULL;
        // The order of the two conditions matters: a missing fragment table ends the test before
        // the insertion is tried, so no record is left behind. The new record gets the reader's
        // exclusive area, which puts a reader and its writers under the same protection.
        if ((readerRO->local.fragmentReassembly && ro.fragmentTable == NULL) ||
            (rw = static_cast<COMMENDBeRemoteWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
                 writers, NULL, NULL, &recordWR, &key, &ro, readerRO->readerExclusiveArea))) == NULL) {
            COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                COMMEND_BER_REMOTE_WRITER_TABLE_NAME);
            // No record took over the fragment table on this path, so it has to be released here.
            COMMENDFragmentedSampleTable_delete(ro.fragmentTable);
            break;
        }
        memset(rw, 0, sizeof(*rw));
        // Besides naming the receiver of samples, this non-NULL value tells
        // COMMENDBeReader_removeCurrentI that the fragment table is still to be released.
        rw->sampleListener = readerRO->local.sampleListener;
        // Without an activity reference there is nothing to report activity against, so the
        // listener is left out even if the reader has one.
        rw->activityListener = activityReference != NULL ? readerRO->activityListener : NULL;
        // The memset above wrote zero bytes, but an unused slot is marked by
        // REDA_WEAK_REFERENCE_INVALID, so the slots are set explicitly.
        for (REDAWeakReference &port : rw->entryports) {
            port = REDA_WEAK_REFERENCE_INVALID;
        }
        // Ends the modification begun by the insertion. From here rw must not be used until it has
        // been fetched again through recordWR.
        REDACursor_finishReadWriteArea(writers);
        // The listener parameter carries the bytes of the record's weak reference, which lets a
        // callback find the record without a key. The rest of the buffer is zero, and the
        // reference must fit into MIG_INTERPRETER_LISTENER_PARAMETER_SIZE.
        char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE];
        memset(parameter, 0, sizeof(parameter));
        memcpy(parameter, &recordWR, sizeof(recordWR));
        const MIGInterpreterListenerKey listenerKey =
            COMMENDReaderTables_listenerKey(key.readerObjectId, &key.writerGuid);
        if (!MIGInterpreter_assertListener(service->facade->interpreter, &listenerKey,
                                           &service->submessageListener, parameter, worker)) {
            char text[64];
            COMMENDBeReader_log(
                QAVLog_LEVEL_ERROR, METHOD_NAME, &COMMEND_ADD_TO_MIG_FAILURE_s,
                COMMENDReaderTables_keyText(key.readerObjectId, &key.writerGuid, text, sizeof(text)));
            // A record that would never hear its writer must not stay for a later assertion to
            // report as success.
            if (REDACursor_gotoWeakReference(writers, NULL, &recordWR) &&
                (rw = static_cast<COMMENDBeRemoteWriterRW *>(REDACursor_modifyReadWriteArea(writers))) !=
                    NULL) {
                // The fragment table is released first and sampleListener cleared next, so that if
                // the record cannot be removed, a later removal does not release the table a
                // second time.
                COMMENDFragmentedSampleTable_delete(ro.fragmentTable);
                rw->sampleListener = NULL;
                REDACursor_removeRecord(writers, NULL, NULL);
            }
            break;
        }
        // Goes back to the record by reference, since the earlier read-write area was closed
        // before the registration.
        if (!REDACursor_gotoWeakReference(writers, NULL, &recordWR) ||
            (rw = static_cast<COMMENDBeRemoteWriterRW *>(REDACursor_modifyReadWriteArea(writers))) == NULL) {
            COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                COMMEND_BER_REMOTE_WRITER_TABLE_NAME);
            break;
        }
        rw->entryportCount = 0;
        ok = true;
        // No locators means zero entryports, which still counts as success because ok is already
        // true. A larger count is cut to COMMEND_BER_ENTRYPORT_COUNT_MAX, the limit that keeps the
        // index within rw->entryports: with two locators too many, the last two are ignored. A
        // negative count skips the loop.
        const int32_t count = locators == NULL ? 0
                              : locators->count < COMMEND_BER_ENTRYPORT_COUNT_MAX
                                  ? locators->count
                                  : COMMEND_BER_ENTRYPORT_COUNT_MAX;
        for (int32_t i = 0; i < count; ++i) {
            QAVNetioLocatorInfo info;
            // Cleared on each pass so that fields not set below are zero and nothing carries over
            // from the previous locator.
            memset(&info, 0, sizeof(info));
            info.locator.transport = locators->locators[i].transport;
            info.locator.address = locators->locators[i].address;
            info.locator.port = locators->locators[i].port;
            info.aliasList = readerRO->transportAliases;
            // The facade writes the new reference straight into the next free slot. The count
            // grows only after success, so it equals the number of opened entryports: if the first
            // locator works and the second fails, it is 1, and removal gives back just the first
            // slot.
            if (!service->facade->addEntryport(service->facade, &rw->entryports[rw->entryportCount], &info,
                                               worker)) {
                COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "entryPort");
                ok = false;
                break;
            }
            ++rw->entryportCount;
        }
    } while (false);
    // The reader cursor stays open this long because readerRO points into its record and is used
    // up to the last entryport.
    REDACursor_finish(writers);
    REDACursor_finish(readers);
    return ok;
}

// Removes one pair of reader and writer and leaves the reader and its other writers as they are. A
// pair that is not in the table is logged and reported as false, so a second removal of the same
// writer fails.
bool COMMENDBeReaderService_removeRemoteWriter(COMMENDReaderService *serviceIn, uint32_t readerObjectId,
                                               const MIGGuid *writerGuid, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeReaderService_removeRemoteWriter";
    COMMENDBeReaderService *service = COMMENDBeReaderService_of(serviceIn);
    if (service == NULL || writerGuid == NULL || worker == NULL) {
        COMMENDBeReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    REDACursor *writers =
        COMMENDReaderTables_startCursor(COMMEND_SUBMODULE_BE_READER, service->remoteWriterCursorPerWorker,
                                        COMMEND_BER_REMOTE_WRITER_TABLE_NAME, METHOD_NAME, worker);
    if (writers == NULL) {
        return false;
    }
    const COMMENDBeRemoteWriterKey key = {readerObjectId, *writerGuid};
    bool ok = false;
    if (!REDACursor_lockTable(writers)) {
        COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                            COMMEND_BER_REMOTE_WRITER_TABLE_NAME);
    } else if (!REDACursor_gotoKeyEqual(writers, NULL, &key)) {
        char text[64];
        COMMENDBeReader_log(
            QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
            COMMENDReaderTables_keyText(key.readerObjectId, &key.writerGuid, text, sizeof(text)));
    } else {
        ok = COMMENDBeReader_removeCurrentI(service, writers, METHOD_NAME, worker);
    }
    REDACursor_finish(writers);
    return ok;
}

// Best-effort reception keeps no per-writer sequence state here, so the last sequence number is
// reported as zero for any writer, without checking that the reader or writer exists.
bool COMMENDBeReaderService_getRemoteWriterStatus(COMMENDReaderService *, int32_t *,
                                                  REDASequenceNumber *lastSn, uint32_t, const MIGGuid *,
                                                  REDAWorker *) {
    if (lastSn == NULL) {
        return false;
    }
    *lastSn = REDA_SEQUENCE_NUMBER_ZERO;
    return true;
}

// Accepts the call without storing anything. The properties a reader works with are those copied
// or initialized in createReader.
bool COMMENDBeReaderService_setReaderProperty(COMMENDReaderService *, uint32_t, const COMMENDReaderProperty *,
                                              REDAWorker *) {
    return true;
}

// Leaves the refusal, including the failReason output, to the shared helper, which also gets the
// method name for its log message.
bool COMMENDBeReaderService_setLastReceivedSn(COMMENDReaderService *, int32_t *failReason, uint32_t,
                                              const MIGGuid *, int32_t, const REDASequenceNumber *,
                                              REDAWorker *) {
    return COMMENDReaderTables_refuseLastReceivedSn(COMMEND_SUBMODULE_BE_READER,
                                                    "COMMENDBeReaderService_setLastReceivedSn", failReason);
}

// Statistics -------------------------------------------------------------------------------------

bool COMMENDBeReaderService_getLocalReaderStatistics(COMMENDReaderService *serviceIn,
                                                     COMMENDLocalReaderStatistics *statistics,
                                                     const REDAWeakReference *readerWR, int clearChanges,
                                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeReaderService_getLocalReaderStatistics";
    COMMENDBeReaderService *service = COMMENDBeReaderService_of(serviceIn);
    if (service == NULL || statistics == NULL || readerWR == NULL || worker == NULL) {
        COMMENDBeReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    const COMMENDReaderTables tables = COMMENDBeReader_tablesI(service);
    // One helper serves both directions: the output pointer is set for reading and the input
    // pointer is NULL. The setter below swaps the two. The reader is found by the weak reference
    // from createReader, not by its object id.
    return COMMENDReaderTables_localStatistics(&tables, statistics, NULL, clearChanges, readerWR, METHOD_NAME,
                                               worker);
}

bool COMMENDBeReaderService_setLocalReaderStatistics(COMMENDReaderService *serviceIn,
                                                     const COMMENDLocalReaderStatistics *statistics,
                                                     const REDAWeakReference *readerWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeReaderService_setLocalReaderStatistics";
    COMMENDBeReaderService *service = COMMENDBeReaderService_of(serviceIn);
    if (service == NULL || statistics == NULL || readerWR == NULL || worker == NULL) {
        COMMENDBeReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    const COMMENDReaderTables tables = COMMENDBeReader_tablesI(service);
    // The zero is clearChanges, which belongs to reading and has no role when values are written.
    return COMMENDReaderTables_localStatistics(&tables, NULL, statistics, 0, readerWR, METHOD_NAME, worker);
}

bool COMMENDBeReaderService_getMatchedPublicationStatistics(COMMENDReaderService *serviceIn,
                                                            COMMENDMatchedPublicationStatistics *statistics,
                                                            const MIGGuid *writerGuid,
                                                            const REDAWeakReference *readerWR,
                                                            int clearChanges, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeReaderService_getMatchedPublicationStatistics";
    COMMENDBeReaderService *service = COMMENDBeReaderService_of(serviceIn);
    if (service == NULL || statistics == NULL || writerGuid == NULL || readerWR == NULL || worker == NULL) {
        COMMENDBeReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    const COMMENDReaderTables tables = COMMENDBeReader_tablesI(service);
    // Needs the writer GUID in addition to the reader reference, because these counters are stored
    // per pair in the remote writer table. Output and input pointers follow the same scheme as for
    // the local statistics.
    return COMMENDReaderTables_matchedStatistics(&tables, statistics, NULL, clearChanges, writerGuid,
                                                 readerWR, METHOD_NAME, worker);
}

bool COMMENDBeReaderService_setMatchedPublicationStatistics(
    COMMENDReaderService *serviceIn, const COMMENDMatchedPublicationStatistics *statistics,
    const MIGGuid *writerGuid, const REDAWeakReference *readerWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeReaderService_setMatchedPublicationStatistics";
    COMMENDBeReaderService *service = COMMENDBeReaderService_of(serviceIn);
    if (service == NULL || statistics == NULL || writerGuid == NULL || readerWR == NULL || worker == NULL) {
        COMMENDBeReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    const COMMENDReaderTables tables = COMMENDBeReader_tablesI(service);
    // Here the caller's statistics are the input and the output pointer is NULL, so nothing is
    // returned except success or failure.
    return COMMENDReaderTables_matchedStatistics(&tables, NULL, statistics, 0, writerGuid, readerWR,
                                                 METHOD_NAME, worker);
}
