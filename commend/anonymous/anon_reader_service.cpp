// The anonymous reader service. The receive path (onSubmessage) reads the DATA submessage
// through the bounded readers of the wire layer, describes it without copying (the octets stay
// in the receive buffer for the listener call) and calls the reader's sample listener while
// the receive thread holds the remote writer record's read-write area, under which removal
// clears the listener first: a submessage that races with the removal sees the cleared
// listener and is dropped.

#include "commend/anonymous/anon_reader_service.h"

#include <cstring>
#include <new>

#include "commend/common/cursor.h"
#include "commend/common/log.h"
#include "commend/facade/facade.h"
#include "commend/reader/reader_tables.h"
#include "commend/reader/received_sample.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/bucket_hash.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/hashed_skiplist.h"
#include "platform/reda/worker.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/parameter_list.h"
#include "wire/mig/entity_submessage.h"

// Keeps one table of local readers and one of reader and remote writer pairs, and carries received
// DATA from the interpreter to the reader's sample listener. A reader must be created before a
// remote writer is asserted for it: the assertion copies the reader's listener into the new record
// and registers an interpreter listener whose parameter is a weak reference to that record.
// onSubmessage follows the reference back to the record and delivers through the copied listener,
// without touching the reader table. Destroying a reader takes its remote writers away first.
// shutdown removes the tables, and delete afterwards gives back the cursors and the service's
// memory.
const char *const COMMEND_ANON_READER_TABLE_NAME = "commend anon reader";
const char *const COMMEND_ANON_REMOTE_WRITER_TABLE_NAME = "commend anon remoteWriter";

// COMMENDAnonReaderService_of casts the operations pointer straight back to the service, which
// holds only while operations is the first member.
static_assert(offsetof(COMMENDAnonReaderService, operations) == 0, "the service is handed out as its table");

#define COMMENDAnonReader_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskCommend, COMMEND_SUBMODULE_ANON_READER, level, __VA_ARGS__)
// Logs and calls the precondition hook but does not return, so the caller has to leave by itself.
// The do/while(0) makes it one statement that fits an unbraced if.
#define COMMENDAnonReader_preconditionFailed(methodName)                                     \
    do {                                                                                     \
        COMMENDAnonReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE); \
        QAVLog_onPreconditionFailure();                                                      \
    } while (0)

namespace {

// Undoes the conversion made when the service was handed out. Null stays null, so callers can test
// the result after the cast.
COMMENDAnonReaderService *COMMENDAnonReaderService_of(COMMENDReaderService *service) {
    return reinterpret_cast<COMMENDAnonReaderService *>(service);
}

// Compares the whole structure, padding included, so a record has to be zeroed before its fields
// are set; otherwise two equal handles could compare as different. The sign of memcmp is reduced
// to -1, 0 or 1.
int32_t COMMENDAnonReader_compareRemoteWriterRO(const void *left, const void *right) {
    const int result = memcmp(left, right, sizeof(COMMENDAnonReaderRemoteWriterRO));
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// The key as "!goto key" and "!delete" print it.
struct COMMENDAnonReaderKeyText {
    // The text is built inside this object, so the pointer returned by of is good only while the
    // object lives. Callers keep it in a local variable across the log call.
    char characters[REDAOrderedDataType_TO_STRING_UINT5_ROOM];
    const char *of(const COMMENDAnonReaderRemoteWriterKey *key) {
        REDATextBuffer buffer = {(int32_t)sizeof(characters), characters};
        const char *text = REDAOrderedDataType_toStringUInt5(key, &buffer);
        // An empty string replaces a failed conversion, so the log's string argument is not null.
        return text != nullptr ? text : "";
    }
};

// Registration in assertRemoteWriter and removal in COMMENDAnonReader_removeRemoteWriterTableEA
// both build their key here. They must agree, or the interpreter would keep a listener whose
// record is gone.
MIGInterpreterListenerKey COMMENDAnonReader_listenerKeyOf(const COMMENDAnonReaderRemoteWriterKey *key) {
    return COMMENDReaderTables_listenerKey(key->readerKey, &key->remoteWriterGuid);
}

// Requires: the remote writer table locked, the cursor on a record of the reader's. Clears the
// record's listener, removes it and its interpreter listener. False, logged, when the record
// cannot be removed.
bool COMMENDAnonReader_removeRemoteWriterTableEA(COMMENDAnonReaderService *service, REDACursor *cursor,
                                                 const char *methodName, REDAWorker *worker) {
    // Copied by value, because the cursor's key belongs to the record removed below, and the key
    // is still needed afterwards for the interpreter listener and the log.
    const COMMENDAnonReaderRemoteWriterKey key =
        *static_cast<const COMMENDAnonReaderRemoteWriterKey *>(REDACursor_getKey(cursor));
    COMMENDAnonReaderRemoteWriterRW *rw =
        static_cast<COMMENDAnonReaderRemoteWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
    // When the read-write area cannot be had, clearing the listener is skipped and the removal is
    // still tried.
    if (rw != nullptr) {
        rw->sampleListener = nullptr;
        // The modification is ended before the record is removed, so the cleared listener is in
        // place for a receive thread that gets the area next.
        REDACursor_finishReadWriteArea(cursor);
    }
    // On failure the record stays in the table with its listener cleared, and the interpreter
    // listener stays registered; onSubmessage then drops what arrives for it.
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        COMMENDAnonReader_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                              COMMEND_ANON_REMOTE_WRITER_TABLE_NAME);
        return false;
    }
    const MIGInterpreterListenerKey listenerKey = COMMENDAnonReader_listenerKeyOf(&key);
    // A failure here is only logged and the result is still true, since the record itself is gone.
    // A listener left behind carries a weak reference to the removed record, which onSubmessage
    // handles by logging a warning and returning.
    if (!MIGInterpreter_remove(service->facade->interpreter, &listenerKey, worker)) {
        COMMENDAnonReaderKeyText text;
        COMMENDAnonReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_DELETION_FAILURE_s, text.of(&key));
    }
    return true;
}

// The key hash parameter of a received inline QoS list (already checked to end with a sentinel
// inside its length); false when there is none.
bool COMMENDAnonReader_findKeyHash(MIGKeyHash *keyHash, const char *list, int32_t length, bool bigEndian) {
    // Walks the list header by header, position always standing at the start of a parameter. With
    // a 4-octet header and a 16-octet key hash as the first parameter, position goes from 0 to 4
    // and octets 4 to 19 are copied.
    int32_t position = 0;
    // A header is read only when the whole of it lies inside length; leftover octets too few for a
    // header end the search.
    while (position + QAVCdr_PARAMETER_HEADER_SIZE <= length) {
        const uint8_t *header = reinterpret_cast<const uint8_t *>(list + position);
        // The identifier and the size are put together octet by octet in the sender's byte order,
        // so neither alignment nor this machine's order matters. Octets 01 00 read as 256 in
        // big-endian and as 1 in little-endian.
        const uint16_t id =
            bigEndian ? (uint16_t)(header[0] << 8 | header[1]) : (uint16_t)(header[1] << 8 | header[0]);
        const uint16_t size =
            bigEndian ? (uint16_t)(header[2] << 8 | header[3]) : (uint16_t)(header[3] << 8 | header[2]);
        position += QAVCdr_PARAMETER_HEADER_SIZE;
        // A size that runs past the list ends the search just as the sentinel does, before any
        // octet of the value is touched.
        if (id == QAVCdr_PID_SENTINEL || position + size > length) {
            return false;
        }
        // A value larger than the key hash is accepted and only its leading octets are used. A
        // smaller one is passed over like an unrelated parameter, and the search goes on.
        if (id == MIG_PID_KEY_HASH && size >= (uint16_t)sizeof(keyHash->value)) {
            memcpy(keyHash->value, list + position, sizeof(keyHash->value));
            keyHash->length = (uint32_t)sizeof(keyHash->value);
            return true;
        }
        // The size is used as it stands, without rounding up, so a parameter's padding has to be
        // counted in its size.
        position += size;
    }
    return false;
}

// Describes a received DATA and hands it to the listener. False when the submessage cannot be
// read (it is dropped).
bool COMMENDAnonReader_deliverData(COMMENDReaderSampleListener *listener,
                                   const COMMENDAnonReaderRemoteWriterRO *ro,
                                   const MIGInterpreterContext *context, const QAVClockTime *receptionTime,
                                   REDAWorker *worker) {
    const MIGSubmessageBody body = COMMENDReceivedSample_bodyOf(context);
    MIGDataSubmessage data;
    // Zeroed first, so fields that the deserializer leaves alone, such as the inline QoS pointer
    // and length, read as null and 0.
    memset(&data, 0, sizeof(data));
    if (!MIGDataSubmessage_deserialize(&data, &body)) {
        return false;
    }
    // The E flag set means little-endian. The same answer serves the key hash search and the
    // inline QoS stream below.
    const bool bigEndian = (body.flags & MIG_SUBMESSAGE_FLAG_E) == 0;
    const bool hasInlineQos = (body.flags & MIG_DATA_FLAG_INLINE_QOS) != 0;
    // The payload is whatever follows the inline QoS (or the fixed fields), to the end.
    const char *payloadStart =
        hasInlineQos ? data.inlineQos + data.inlineQosLength : body.position + body.inlineQosOffset;
    // The length is the distance from payloadStart to the end of the body. With 100 octets
    // remaining and the fixed fields ending at offset 20, a DATA without inline QoS has 80 octets
    // of payload; 24 octets of inline QoS from offset 20 move the start to 44 and leave 56. It is
    // 0 when nothing follows.
    const VORN_Transport_Buffer payload = {(uint32_t)(body.position + body.remainingLength - payloadStart),
                                           const_cast<char *>(payloadStart)};
    const VORN_Transport_Buffer inlineQos = {(uint32_t)data.inlineQosLength,
                                             const_cast<char *>(data.inlineQos)};
    MIGKeyHash keyHash;
    memset(&keyHash, 0, sizeof(keyHash));
    // Searched only when the flag announces inline QoS. The separate flag is what tells a missing
    // key hash from one whose octets are all zero.
    const bool hasKeyHash = hasInlineQos && COMMENDAnonReader_findKeyHash(&keyHash, data.inlineQos,
                                                                          data.inlineQosLength, bigEndian);

    COMMENDReceivedSample received;
    memset(&received, 0, sizeof(received));
    // The key hash, source timestamp and inline QoS go in as null when the submessage has none,
    // while the payload is passed even when its length is 0. The local buffers and key hash are
    // declared at function level, so they outlive the listener call that uses the sample.
    if (!MIGGeneratorSample_set(&received.sample, &data.writerSn, nullptr, nullptr, 0,
                                hasKeyHash ? &keyHash : nullptr,
                                context->timestampValid ? &context->sourceTimestamp : nullptr, nullptr,
                                body.flags, body.extraFlags, nullptr, &payload,
                                hasInlineQos ? &inlineQos : nullptr, nullptr, nullptr, nullptr, nullptr)) {
        return false;
    }
    // One DATA carries one sample here, so the first sequence number is the sample's own and the
    // count is 1.
    received.firstSampleSequenceNumber = data.writerSn;
    received.coherentSetSequenceNumber = REDA_SEQUENCE_NUMBER_UNKNOWN;
    received.sampleCount = 1;
    received.writerGuid = {context->sourceGuidPrefix, context->writerId};
    received.destinationGuidPrefix = context->destinationGuidPrefix;
    received.readerId = context->readerId;
    // Declared outside the if because received keeps a pointer to it until onNewData has returned.
    QAVCdrStream inlineQosStream;
    // The stream is prepared only for a listener that asks for it; for the others the pointer
    // stays null from the memset above.
    if (hasInlineQos && listener->readsInlineQosStream) {
        memset(&inlineQosStream, 0, sizeof(inlineQosStream));
        QAVCdrStream_setBuffer(&inlineQosStream, const_cast<char *>(data.inlineQos), data.inlineQosLength);
        // The stream has to follow the sender's byte order, not this machine's, or each
        // parameter's identifier and size would be read with their octets swapped.
        QAVCdrStream_setByteOrder(&inlineQosStream, bigEndian ? QAVCdr_BIG_ENDIAN : QAVCdr_LITTLE_ENDIAN);
        received.inlineQosStream = &inlineQosStream;
    }
    const REDASequenceNumber noCommit = REDA_SEQUENCE_NUMBER_UNKNOWN;
    listener->onNewData(listener, nullptr, &noCommit, &received, -1, receptionTime, &ro->readerHandle,
                        worker);
    // True means that the DATA was readable and handed over; it says nothing about what the
    // listener did with it.
    return true;
}

}  // namespace

// Creation and end ----------------------------------------------------------------------------

COMMENDReaderService *COMMENDAnonReaderService_new(REDADatabase *database, COMMENDFacade *facade,
                                                   const COMMENDAnonReaderServiceProperty *property,
                                                   REDAExclusiveArea *exclusiveArea, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonReaderService_new";
    // A null property is not refused here: it selects the defaults below.
    if (database == nullptr || facade == nullptr || exclusiveArea == nullptr || worker == nullptr) {
        COMMENDAnonReader_preconditionFailed(METHOD_NAME);
        return nullptr;
    }
    // The service stores no pointer to the property, so a local may stand in for a null one.
    const COMMENDAnonReaderServiceProperty defaults = {COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                       COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT};
    if (property == nullptr) {
        property = &defaults;
    }
    COMMENDAnonReaderService *service = nullptr;
    if (QAVOsapiHeap_allocateStructure(&service, COMMENDAnonReaderService) == nullptr) {
        COMMENDAnonReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                              (int)sizeof(COMMENDAnonReaderService));
        return nullptr;
    }
    COMMENDReaderService *operations = &service->operations;
    operations->createReader = COMMENDAnonReaderService_createReader;
    operations->destroyReader = COMMENDAnonReaderService_destroyReader;
    operations->assertRemoteWriter = COMMENDAnonReaderService_assertRemoteWriter;
    operations->removeRemoteWriter = COMMENDAnonReaderService_removeRemoteWriter;
    operations->getRemoteWriterStatus = COMMENDAnonReaderService_getRemoteWriterStatus;
    operations->setReaderProperty = COMMENDAnonReaderService_setReaderProperty;
    operations->setLastReceivedSn = COMMENDAnonReaderService_setLastReceivedSn;
    operations->shutdown = COMMENDAnonReaderService_shutdown;
    operations->deleteService = COMMENDAnonReaderService_delete;
    // Set before the steps that can fail, because the failure path ends in
    // COMMENDAnonReaderService_delete, which needs the database to destroy the cursors.
    service->database = database;
    service->facade = facade;
    // One listener serves the remote writers of all readers. Its data is the service, and the
    // parameter given at registration tells the records apart.
    service->submessageListener = {COMMENDAnonReaderService_onSubmessage, service};

    REDAOrderedDataType readerKey, readerRO, remoteWriterKey, remoteWriterRO, remoteWriterRW;
    REDAOrderedDataType_define(&readerKey, (int32_t)sizeof(uint32_t), (int32_t)alignof(uint32_t),
                               REDAOrderedDataType_compareUInt, REDAOrderedDataType_printUInt);
    REDAOrderedDataType_define(&readerRO, (int32_t)sizeof(COMMENDAnonReaderRO),
                               (int32_t)alignof(COMMENDAnonReaderRO), COMMENDKey_compare144, nullptr);
    // The key is ordered as five unsigned integers, the reader key ahead of the four of the
    // writer's GUID. The remote writers of one reader therefore follow each other in key order,
    // which destroyReader relies on.
    REDAOrderedDataType_define(&remoteWriterKey, (int32_t)sizeof(COMMENDAnonReaderRemoteWriterKey),
                               (int32_t)alignof(COMMENDAnonReaderRemoteWriterKey),
                               REDAOrderedDataType_compareUInt5, REDAOrderedDataType_printUInt5);
    REDAOrderedDataType_define(&remoteWriterRO, (int32_t)sizeof(COMMENDAnonReaderRemoteWriterRO),
                               (int32_t)alignof(COMMENDAnonReaderRemoteWriterRO),
                               COMMENDAnonReader_compareRemoteWriterRO, nullptr);
    REDAOrderedDataType_define(&remoteWriterRW, (int32_t)sizeof(COMMENDAnonReaderRemoteWriterRW),
                               (int32_t)alignof(COMMENDAnonReaderRemoteWriterRW),
                               REDAOrderedDataType_comparePointer, nullptr);
    const REDAHashedSkiplistHashDescription readerHash = {REDAHashedSkiplist_hashUInt,
                                                          property->reader.hashBucketCount};
    // The remote writer key begins with the reader key, so it is given the same hash function as
    // the reader table, with a bucket count of its own.
    const REDAHashedSkiplistHashDescription remoteWriterHash = {REDAHashedSkiplist_hashUInt,
                                                                property->remoteWriter.hashBucketCount};
    // Both references start out invalid. A null manager is how the cleanup below recognises a
    // table that was not created.
    REDAWeakReference readerTable = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference remoteWriterTable = REDA_WEAK_REFERENCE_INVALID;
    const char *failedTable = nullptr;
    if (!REDADatabase_createTable(database, &readerTable, COMMEND_ANON_READER_TABLE_NAME, &readerKey,
                                  &readerRO, nullptr, &readerHash, exclusiveArea, nullptr, nullptr, nullptr,
                                  nullptr, &property->reader.table, nullptr, worker)) {
        failedTable = COMMEND_ANON_READER_TABLE_NAME;
        // Set back to invalid after the failed call, so the cleanup does not try to remove a table
        // that does not exist.
        readerTable = REDA_WEAK_REFERENCE_INVALID;
    } else if (!REDADatabase_createTable(database, &remoteWriterTable, COMMEND_ANON_REMOTE_WRITER_TABLE_NAME,
                                         &remoteWriterKey, &remoteWriterRO, &remoteWriterRW,
                                         &remoteWriterHash, exclusiveArea, nullptr, nullptr, nullptr, nullptr,
                                         &property->remoteWriter.table, nullptr, worker)) {
        failedTable = COMMEND_ANON_REMOTE_WRITER_TABLE_NAME;
        remoteWriterTable = REDA_WEAK_REFERENCE_INVALID;
    }
    if (failedTable == nullptr) {
        service->readerCursorPerWorker = REDADatabase_createCursorPerWorker(database, &readerTable);
        service->remoteWriterCursorPerWorker =
            REDADatabase_createCursorPerWorker(database, &remoteWriterTable);
        // A second set of cursors over the remote writer table, used by onSubmessage alone; the
        // functions that assert and remove remote writers position the other set.
        service->receiveRemoteWriterCursorPerWorker =
            REDADatabase_createCursorPerWorker(database, &remoteWriterTable);
        if (service->readerCursorPerWorker != nullptr && service->remoteWriterCursorPerWorker != nullptr &&
            service->receiveRemoteWriterCursorPerWorker != nullptr) {
            return operations;
        }
        COMMENDAnonReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_CREATE_OBJECT_FAILURE);
    } else {
        COMMENDAnonReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_DATABASE_CREATE_TABLE_FAILURE_s,
                              failedTable);
    }
    // Undoes the creation in reverse order. If the reader table failed, both references are
    // invalid and nothing is removed; if the remote writer table failed, only the reader table
    // goes; if a cursor failed, both go.
    for (const REDAWeakReference *table : {&remoteWriterTable, &readerTable}) {
        if (table->manager != nullptr) {
            COMMENDTable_removeByReference(database, table, worker);
        }
    }
    // Comes after the table removal, since it frees the service; it also destroys whichever of the
    // cursors were made.
    COMMENDAnonReaderService_delete(operations, worker);
    return nullptr;
}

// Removes the tables and leaves the cursors and the service's memory to
// COMMENDAnonReaderService_delete. Both cursors are obtained before either table is touched, so a
// failure to start one leaves both tables in place.
void COMMENDAnonReaderService_shutdown(COMMENDReaderService *serviceIn, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonReaderService_shutdown";
    COMMENDAnonReaderService *service = COMMENDAnonReaderService_of(serviceIn);
    if (service->database == nullptr) {
        return;
    }
    COMMENDCursorGuard guard;
    REDACursor *readerCursor =
        COMMENDCursor_start(guard, service->readerCursorPerWorker, COMMEND_ANON_READER_TABLE_NAME, true,
                            COMMEND_SUBMODULE_ANON_READER, METHOD_NAME, worker);
    REDACursor *remoteWriterCursor =
        readerCursor == nullptr ? nullptr
                                : COMMENDCursor_start(guard, service->remoteWriterCursorPerWorker,
                                                      COMMEND_ANON_REMOTE_WRITER_TABLE_NAME, true,
                                                      COMMEND_SUBMODULE_ANON_READER, METHOD_NAME, worker);
    if (remoteWriterCursor == nullptr) {
        return;
    }
    // The remote writer table goes first, as its records depend on the readers. A failure is
    // logged and the reader table is still tried.
    if (!REDACursor_removeTable(remoteWriterCursor, nullptr, nullptr)) {
        COMMENDAnonReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_TABLE_FAILURE_s,
                              COMMEND_ANON_REMOTE_WRITER_TABLE_NAME);
    }
    if (!REDACursor_removeTable(readerCursor, nullptr, nullptr)) {
        COMMENDAnonReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_TABLE_FAILURE_s,
                              COMMEND_ANON_READER_TABLE_NAME);
    }
}

// Frees the cursors and the service but does not remove the tables: that belongs to shutdown, or
// to the failure path of COMMENDAnonReaderService_new. It has to be the last call, and a null
// service is accepted.
void COMMENDAnonReaderService_delete(COMMENDReaderService *serviceIn, REDAWorker *) {
    COMMENDAnonReaderService *service = COMMENDAnonReaderService_of(serviceIn);
    if (service == nullptr) {
        return;
    }
    if (service->database != nullptr) {
        for (REDACursorPerWorker *cursorPerWorker :
             {service->readerCursorPerWorker, service->remoteWriterCursorPerWorker,
              service->receiveRemoteWriterCursorPerWorker}) {
            // A cursor set is null when the creation of the service stopped part of the way.
            if (cursorPerWorker != nullptr) {
                REDADatabase_destroyCursorPerWorker(service->database, cursorPerWorker);
            }
        }
    }
    memset(service, 0, sizeof(*service));
    QAVOsapiHeap_freeStructure(service);
}

// Readers -----------------------------------------------------------------------------------

bool COMMENDAnonReaderService_createReader(COMMENDReaderService *serviceIn, REDAWeakReference *readerWR,
                                           uint32_t readerKey, COMMENDReaderSampleListener *sampleListener,
                                           COMMENDReaderActivityListener *, const void *identity,
                                           const COMMENDReaderProperty *readerProperty,
                                           REDAExclusiveArea *readerExclusiveArea, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonReaderService_createReader";
    COMMENDAnonReaderService *service = COMMENDAnonReaderService_of(serviceIn);
    if (service == nullptr || sampleListener == nullptr || readerProperty == nullptr ||
        readerExclusiveArea == nullptr || worker == nullptr) {
        COMMENDAnonReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDAnonReaderRO ro;
    memset(&ro, 0, sizeof(ro));  // compared octet by octet
    // The identity is optional; without one its octets stay zero from the memset.
    if (identity != nullptr) {
        memcpy(ro.local.identity, identity, sizeof(ro.local.identity));
    }
    ro.readerExclusiveArea = readerExclusiveArea;
    // Done before the table cursor is started, so the cursor is not held while the record's
    // contents are prepared.
    if (!COMMENDLocalReaderRO_init(&ro.local, service->facade, readerProperty, sampleListener, worker)) {
        COMMENDAnonReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_INITIALIZATION_FAILURE_s, "ro");
        // Called even though the initialization failed, to give back what it had already taken.
        COMMENDLocalReaderRO_finalize(&ro.local, service->facade, worker);
        return false;
    }
    bool created = false;
    {
        // The inner scope ends the guard before the finalization below, which then runs without
        // the cursor.
        COMMENDCursorGuard guard;
        REDACursor *cursor =
            COMMENDCursor_start(guard, service->readerCursorPerWorker, COMMEND_ANON_READER_TABLE_NAME, true,
                                COMMEND_SUBMODULE_ANON_READER, METHOD_NAME, worker);
        if (cursor != nullptr) {
            int existed = 0;
            // A key already in use is a precondition failure, and the existing reader's record is
            // left untouched.
            if (REDACursor_gotoKeyEqual(cursor, nullptr, &readerKey)) {
                COMMENDAnonReader_preconditionFailed(METHOD_NAME);
            } else if (!REDACursor_assertRecord(cursor, nullptr, &existed, readerWR, &readerKey, &ro) ||
                       existed) {
                COMMENDAnonReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                                      COMMEND_ANON_READER_TABLE_NAME);
            } else {
                created = true;
            }
        }
    }
    // Until the record is in the table, this function has to finalize its contents. Once created,
    // they belong to the record, and destroyReader finalizes them.
    if (!created) {
        COMMENDLocalReaderRO_finalize(&ro.local, service->facade, worker);
    }
    return created;
}

// Works in two steps, each with its own guard: first the reader's remote writers, then the reader.
// The order matters because each remote writer record holds a copy of the reader's sample
// listener, through which data could still arrive after the reader had gone.
bool COMMENDAnonReaderService_destroyReader(COMMENDReaderService *serviceIn, uint32_t readerKey,
                                            REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonReaderService_destroyReader";
    COMMENDAnonReaderService *service = COMMENDAnonReaderService_of(serviceIn);
    {
        COMMENDCursorGuard guard;
        REDACursor *cursor = COMMENDCursor_start(guard, service->remoteWriterCursorPerWorker,
                                                 COMMEND_ANON_REMOTE_WRITER_TABLE_NAME, true,
                                                 COMMEND_SUBMODULE_ANON_READER, METHOD_NAME, worker);
        if (cursor == nullptr) {
            return false;
        }
        // Every remote writer of the reader, in key order; each seek starts again from the
        // reader's first key, so the cursor never steps off a removed record.
        const COMMENDAnonReaderRemoteWriterKey first = {readerKey, {{0, 0, 0}, 0}};
        // For reader 7 with two remote writers, the first two seeks find keys that start with 7
        // and remove them. The third lands on a key of reader 8, or finds none, and the loop ends.
        while (REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first)) {
            const COMMENDAnonReaderRemoteWriterKey *key =
                static_cast<const COMMENDAnonReaderRemoteWriterKey *>(REDACursor_getKey(cursor));
            // A record that cannot be removed ends the loop as well, since the next seek would
            // find that same record again and never finish.
            if (key->readerKey != readerKey ||
                !COMMENDAnonReader_removeRemoteWriterTableEA(service, cursor, METHOD_NAME, worker)) {
                break;
            }
        }
    }
    // Declared outside the block so that the copy taken from the record outlives the cursor and
    // can be finalized after it has ended.
    COMMENDAnonReaderRO ro;
    {
        COMMENDCursorGuard guard;
        REDACursor *cursor =
            COMMENDCursor_start(guard, service->readerCursorPerWorker, COMMEND_ANON_READER_TABLE_NAME, true,
                                COMMEND_SUBMODULE_ANON_READER, METHOD_NAME, worker);
        if (cursor == nullptr) {
            return false;
        }
        if (!REDACursor_gotoKeyEqual(cursor, nullptr, &readerKey)) {
            char text[REDAOrderedDataType_TO_STRING_UINT_ROOM];
            REDATextBuffer buffer = {(int32_t)sizeof(text), text};
            COMMENDAnonReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                                  REDAOrderedDataType_toStringUInt(&readerKey, &buffer));
            return false;
        }
        // Copied before the removal, because the read-only area goes away with the record while
        // its contents still have to be finalized.
        ro = *static_cast<const COMMENDAnonReaderRO *>(REDACursor_getReadOnlyArea(cursor));
        // On failure the function returns without finalizing: the record is still in the table and
        // still refers to those contents.
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            COMMENDAnonReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                                  COMMEND_ANON_READER_TABLE_NAME);
            return false;
        }
    }
    COMMENDLocalReaderRO_finalize(&ro.local, service->facade, worker);
    return true;
}

// Accepts the call and changes nothing; the reader keeps the property it was created with.
bool COMMENDAnonReaderService_setReaderProperty(COMMENDReaderService *, uint32_t,
                                                const COMMENDReaderProperty *, REDAWorker *) {
    return true;
}

// This service keeps no sequence number for a remote writer, so the request is refused through the
// shared helper, which is given failReason.
bool COMMENDAnonReaderService_setLastReceivedSn(COMMENDReaderService *, int32_t *failReason, uint32_t,
                                                const MIGGuid *, int32_t, const REDASequenceNumber *,
                                                REDAWorker *) {
    return COMMENDReaderTables_refuseLastReceivedSn(COMMEND_SUBMODULE_ANON_READER,
                                                    "COMMENDAnonReaderService_setLastReceivedSn", failReason);
}

// Remote writers ----------------------------------------------------------------------------

bool COMMENDAnonReaderService_assertRemoteWriter(COMMENDReaderService *serviceIn, uint32_t readerKey,
                                                 const MIGGuid *remoteWriterGuid,
                                                 const COMMENDPresHandle *readerHandle,
                                                 const COMMENDPresHandle *, const void *description,
                                                 REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonReaderService_assertRemoteWriter";
    COMMENDAnonReaderService *service = COMMENDAnonReaderService_of(serviceIn);
    if (service == nullptr || remoteWriterGuid == nullptr || readerHandle == nullptr ||
        description == nullptr || worker == nullptr) {
        COMMENDAnonReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDCursorGuard guard;
    // The cursor is started with false here and in onSubmessage, which look records up in the
    // table; the functions that add or remove records in a table pass true for it.
    REDACursor *readerCursor =
        COMMENDCursor_start(guard, service->readerCursorPerWorker, COMMEND_ANON_READER_TABLE_NAME, false,
                            COMMEND_SUBMODULE_ANON_READER, METHOD_NAME, worker);
    if (readerCursor == nullptr) {
        return false;
    }
    // createReader must have run for this key; an unknown reader is treated as a caller's error,
    // not as an ordinary failure.
    if (!REDACursor_gotoKeyEqual(readerCursor, nullptr, &readerKey)) {
        COMMENDAnonReader_preconditionFailed(METHOD_NAME);
        return false;
    }
    // Points into the reader's record, so the reader cursor stays open under the same guard until
    // the function returns.
    const COMMENDAnonReaderRO *readerRO =
        static_cast<const COMMENDAnonReaderRO *>(REDACursor_getReadOnlyArea(readerCursor));
    REDACursor *cursor = COMMENDCursor_start(guard, service->remoteWriterCursorPerWorker,
                                             COMMEND_ANON_REMOTE_WRITER_TABLE_NAME, true,
                                             COMMEND_SUBMODULE_ANON_READER, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    COMMENDAnonReaderRemoteWriterKey key;
    memset(&key, 0, sizeof(key));
    key.readerKey = readerKey;
    key.remoteWriterGuid = *remoteWriterGuid;
    // Asserting a known pair again succeeds and changes nothing: the record keeps its first reader
    // handle, and no second interpreter listener is registered.
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        return true;
    }
    COMMENDAnonReaderRemoteWriterRO ro;
    memset(&ro, 0, sizeof(ro));  // compared octet by octet
    ro.readerHandle = *readerHandle;
    REDAWeakReference recordWR = REDA_WEAK_REFERENCE_INVALID;
    int existed = 0;
    // Creates the record and opens its read-write area in one call, so the listener can be filled
    // in before the area is finished. The exclusive area passed is the reader's own, stored by
    // createReader.
    COMMENDAnonReaderRemoteWriterRW *rw =
        static_cast<COMMENDAnonReaderRemoteWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &existed, &recordWR, &key, &ro, readerRO->readerExclusiveArea));
    if (rw == nullptr) {
        COMMENDAnonReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                              COMMEND_ANON_REMOTE_WRITER_TABLE_NAME);
        return false;
    }
    rw->reserved = 0;
    // Copied from the reader so that the receive path can deliver from this record alone. Setting
    // it to null later marks the record as being removed.
    rw->sampleListener = readerRO->local.sampleListener;
    // Finished before the interpreter listener is registered. In the other order a submessage
    // could arrive while the sample listener was not yet set.
    REDACursor_finishReadWriteArea(cursor);

    char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE];
    memset(parameter, 0, sizeof(parameter));
    // The weak reference takes the first octets of the parameter and the rest stay zero.
    // onSubmessage reads it back in the same way, so the two copies must keep the same type and
    // place.
    memcpy(parameter, &recordWR, sizeof(recordWR));
    const MIGInterpreterListenerKey listenerKey = COMMENDAnonReader_listenerKeyOf(&key);
    if (!MIGInterpreter_assertListener(service->facade->interpreter, &listenerKey,
                                       &service->submessageListener, parameter, worker)) {
        COMMENDAnonReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &COMMEND_ADD_TO_MIG_FAILURE_s,
                              "assertInterpreterListener");
        // Nothing would ever reach the record: take it back.
        REDACursor_removeRecord(cursor, nullptr, nullptr);
        return false;
    }
    return true;
}

// Unlike asserting, removing is not repeatable: a pair that is not in the table, such as one
// already removed, is logged and gives false.
bool COMMENDAnonReaderService_removeRemoteWriter(COMMENDReaderService *serviceIn, uint32_t readerKey,
                                                 const MIGGuid *remoteWriterGuid, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonReaderService_removeRemoteWriter";
    COMMENDAnonReaderService *service = COMMENDAnonReaderService_of(serviceIn);
    COMMENDCursorGuard guard;
    REDACursor *cursor = COMMENDCursor_start(guard, service->remoteWriterCursorPerWorker,
                                             COMMEND_ANON_REMOTE_WRITER_TABLE_NAME, true,
                                             COMMEND_SUBMODULE_ANON_READER, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    COMMENDAnonReaderRemoteWriterKey key;
    memset(&key, 0, sizeof(key));
    key.readerKey = readerKey;
    key.remoteWriterGuid = *remoteWriterGuid;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        COMMENDAnonReaderKeyText text;
        COMMENDAnonReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s, text.of(&key));
        return false;
    }
    // The cursor stands on the record and was started with true, as the helper requires.
    return COMMENDAnonReader_removeRemoteWriterTableEA(service, cursor, METHOD_NAME, worker);
}

// Reports sequence number zero without looking up the reader or the writer, so success does not
// show that the pair exists. The other output is left untouched.
bool COMMENDAnonReaderService_getRemoteWriterStatus(COMMENDReaderService *, int32_t *,
                                                    REDASequenceNumber *lastSn, uint32_t, const MIGGuid *,
                                                    REDAWorker *) {
    if (lastSn == nullptr) {
        return false;
    }
    *lastSn = REDA_SEQUENCE_NUMBER_ZERO;
    return true;
}

// Receiving -----------------------------------------------------------------------------------

int COMMENDAnonReaderService_onSubmessage(MIGInterpreterListener *listener, MIGInterpreterContext *context,
                                          const QAVClockTime *, const void *listenerParameter,
                                          REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonReaderService_onSubmessage";
    // The listener data is the service itself, set once in COMMENDAnonReaderService_new.
    COMMENDAnonReaderService *service = static_cast<COMMENDAnonReaderService *>(listener->listenerData);
    REDAWeakReference recordWR;
    // Copied out octet by octet, because the parameter is plain storage with no promise of
    // alignment for a weak reference.
    memcpy(&recordWR, listenerParameter, sizeof(recordWR));
    COMMENDCursorGuard guard;
    REDACursor *cursor = COMMENDCursor_start(guard, service->receiveRemoteWriterCursorPerWorker,
                                             COMMEND_ANON_REMOTE_WRITER_TABLE_NAME, false,
                                             COMMEND_SUBMODULE_ANON_READER, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return 0;
    }
    // The record can be removed between the interpreter's choice of listener and this point. The
    // reference then no longer resolves, and the submessage is dropped with a warning.
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &recordWR)) {
        COMMENDAnonReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                              COMMEND_ANON_REMOTE_WRITER_TABLE_NAME);
        return 0;
    }
    const COMMENDAnonReaderRemoteWriterRO *ro =
        static_cast<const COMMENDAnonReaderRemoteWriterRO *>(REDACursor_getReadOnlyArea(cursor));
    // The area is not finished on this path, so it is still held while the sample listener is
    // called below; that is what makes a removal wait for the delivery.
    COMMENDAnonReaderRemoteWriterRW *rw =
        static_cast<COMMENDAnonReaderRemoteWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (ro == nullptr || rw == nullptr) {
        COMMENDAnonReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                              COMMEND_ANON_REMOTE_WRITER_TABLE_NAME);
        return 0;
    }
    if (rw->sampleListener == nullptr) {
        return 0;  // being removed
    }
    // Starts at zero, which is the time passed on if the clock sets none.
    QAVClockTime receptionTime = QAVClockTime_ZERO;
    QAVClock *clock = service->facade->clock;
    clock->getTime(clock, &receptionTime);
    if (context->submessageId == MIG_SUBMESSAGE_ID_HEARTBEAT) {
        // A participant hears its own multicast HEARTBEATs; they are not meant for this reader,
        // and nothing is wrong.
        const MIGGuidPrefix &source = context->sourceGuidPrefix;
        const MIGGuidPrefix &own = context->ownGuidPrefix;
        // The three parts of the prefix must all match for the HEARTBEAT to count as the
        // participant's own. With own prefix 1, 2, 3, a source of 1, 2, 3 is silent and one of 1,
        // 2, 4 is logged; both are dropped.
        if (source.hostId != own.hostId || source.appId != own.appId || source.instanceId != own.instanceId) {
            COMMENDAnonReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "expected HB");
        }
        return 0;
    }
    // Submessages other than DATA are ignored without a log.
    if (context->submessageId != MIG_SUBMESSAGE_ID_DATA) {
        return 0;
    }
    // The result is not used: an unreadable DATA is dropped, and the interpreter gets 0 as on the
    // other paths.
    COMMENDAnonReader_deliverData(rw->sampleListener, ro, context, &receptionTime, worker);
    return 0;
}
