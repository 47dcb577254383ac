// The anonymous writer service: creation, writers, remote readers, writing and liveliness.
// The answers to ACKNACKs and the timed events are in anon_writer_answer.cpp.
//
// Lock order: the three tables share the service's area (the lowest), the writer records and
// their remote reader and group records the writer's area above it, and the sender's,
// receiver's and interpreter's tables the facade's area above both. So an operation locks the
// tables it changes first, then claims the writer's read-write area, and may change the
// facade's tables (destinations, entry ports, interpreter listeners) while it holds both.

#include <cstring>
#include <new>

#include "commend/anonymous/anon_writer_internal.h"
#include "commend/anonymous/anon_writer_service.h"
#include "commend/common/cursor.h"
#include "commend/facade/facade.h"
#include "platform/osapi/heap.h"
#include "platform/reda/bucket_hash.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "wire/cdr/parameter_list.h"

// Keeps each anonymous writer as a database record, with its remote readers and groups in two
// further tables whose keys begin with the writer's key, and sends through one destination group
// per writer. Asserting a remote reader fills that group and registers a submessage listener;
// write and assertLiveliness open a message for the group, add one submessage and finish it.
// Outside reply mode, creation also posts periodic events, which carry an epoch so that a change
// of period or a destroyed writer can end them. Shutdown has to come before delete, because it
// removes the tables through the cursors that delete destroys.
const char *const COMMEND_ANON_WRITER_TABLE_NAME = "commend anon writer";
const char *const COMMEND_ANON_REMOTE_READER_TABLE_NAME = "commend anon remote reader";
const char *const COMMEND_ANON_GROUP_TABLE_NAME = "commend anon group";

const MIGGuid COMMEND_ANON_WRITER_EVERY_READER = {{0, 0, 0}, 0};

// Used by createWriter when the caller passes no property. The broadcast period of 30 seconds is
// not zero, so such a writer is not in reply mode and opens no entry ports, and the infinite
// heartbeat period means that a broadcast event is posted for it but no heartbeat event.
const COMMENDAnonWriterProperty COMMEND_ANON_WRITER_PROPERTY_DEFAULT = {
    0,                      // keyed
    QAVClockTime_INFINITE,  // heartbeat period
    0,                      // transport priority
    {{0}},                  // no alias
    {},                     // reply locators
    0,
    {},
    1,        // push
    {30, 0},  // broadcast period
    {0, 0},   // response delay
    5000,     // response byte limit
};

// COMMENDAnonWriterService_of casts the operations pointer straight back to the service, and
// delete frees the memory through that cast, so operations has to stay the first member.
static_assert(offsetof(COMMENDAnonWriterService, operations) == 0, "the service is handed out as its table");
static_assert(offsetof(COMMENDAnonWriterDestinationEntry, node) == 0,
              "a list node converts back to its entry");

namespace {

constexpr int32_t COMMEND_ANON_WRITER_STORAGE_BYTES = QAVEventGenerator_STORAGE_SIZE;

// The key of the first group record of a writer: every group key of it sorts at or after.
COMMENDKeyUIntIntWeakReference COMMENDAnonWriter_firstGroupKey(uint32_t writerKey) {
    COMMENDKeyUIntIntWeakReference key;
    memset(&key, 0, sizeof(key));
    key.first = writerKey;
    // The lowest int32_t, so that a search for the first key at or after this one cannot skip a
    // group record of the writer. Starting at 0 would pass over records whose second part is
    // negative.
    key.second = INT32_MIN;
    key.reference = {nullptr, INT32_MIN, 0};
    return key;
}

// Both the registration in assertRemoteReader and the removal in removeRemoteReaderTableEA build
// their key here. The two have to agree field by field, or the listener would outlive its reader
// record.
MIGInterpreterListenerKey COMMENDAnonWriter_listenerKeyOf(const COMMENDAnonWriterRemoteReaderKey *key) {
    return {key->remoteReaderGuid.prefix, key->remoteReaderGuid.objectId, key->writerKey};
}

// The key as "!goto key" and "!delete" print it.
struct COMMENDAnonWriterKeyText {
    char characters[REDAOrderedDataType_TO_STRING_UINT5_ROOM];
    // The text lies in this object's own array, so it is valid as long as the object is; the
    // callers keep the object in a local until the log call returns. A conversion that fails gives
    // an empty text instead of null, which a string format could not take. With fiveWords the key
    // is a remote reader key (writer key, three prefix words, object id), without it a plain
    // writer key.
    const char *of(const void *key, bool fiveWords) {
        REDATextBuffer buffer = {(int32_t)sizeof(characters), characters};
        const char *text = fiveWords ? REDAOrderedDataType_toStringUInt5(key, &buffer)
                                     : REDAOrderedDataType_toStringUInt(key, &buffer);
        return text != nullptr ? text : "";
    }
};

// Posts one of the writer's periodic events at now + period (infinite stays infinite).
bool COMMENDAnonWriter_postPeriodicI(COMMENDAnonWriterService *service, QAVEventGeneratorListener *listener,
                                     const REDAWeakReference *writerWR, uint32_t epoch,
                                     const QAVClockTime *period, const char *methodName) {
    QAVClock *clock = service->facade->clock;
    QAVClockTime now = QAVClockTime_ZERO;
    clock->getTime(clock, &now);
    QAVClockTime time;
    // The first firing is one whole period away: with a clock at 100 seconds and a period of 30
    // the event is due at 130, not at once.
    QAVClockTime_add(&time, &now, period);
    unsigned char storage[COMMEND_ANON_WRITER_STORAGE_BYTES];
    memset(storage, 0, sizeof(storage));
    // The epoch is the one in force when the event is posted. Raising the writer's counter later
    // makes this event recognisable as outdated, so nobody has to find and cancel it. The writer
    // is held by weak reference, because its record may be gone when the event fires.
    const COMMENDAnonWriterEventStorage event = {*writerWR, epoch};
    memcpy(storage, &event, sizeof(event));
    QAVEventGenerator *generator = service->facade->eventGenerator;
    if (!generator->postEvent(generator, &time, &QAVClockTime_ZERO, listener, storage,
                              (int32_t)sizeof(COMMENDAnonWriterEventStorage))) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

// Requires: the remote reader table locked, the cursor on a record of the writer. Removes its
// destinations (from the writer's group too), gives their entries back, removes the record and
// its interpreter listener. False, logged, when the record cannot be removed.
bool COMMENDAnonWriter_removeRemoteReaderTableEA(COMMENDAnonWriterService *service, REDACursor *cursor,
                                                 QAVNetioDestinationGroup *group, const char *methodName,
                                                 REDAWorker *worker) {
    // A copy, because the record that holds the key is removed below, before the listener key and
    // the log text are made from it.
    const COMMENDAnonWriterRemoteReaderKey key =
        *static_cast<const COMMENDAnonWriterRemoteReaderKey *>(REDACursor_getKey(cursor));
    COMMENDAnonWriterRemoteReaderRW *rw =
        static_cast<COMMENDAnonWriterRemoteReaderRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                              COMMEND_ANON_REMOTE_READER_TABLE_NAME);
        return false;
    }
    COMMENDFacade *facade = service->facade;
    REDAInlineListNode *node = REDAInlineList_getFirst(&rw->destinations);
    while (node != nullptr) {
        // Read before the entry goes back to the pool: the node is part of the entry, so its link
        // must not be followed afterwards.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        COMMENDAnonWriterDestinationEntry *entry =
            REDAInlineListNode_getRecord<COMMENDAnonWriterDestinationEntry>(node);
        // The destination goes first, since its reference is stored in the entry that is returned
        // two steps later. Passing the group takes the destination out of the writer's group as
        // well, so later messages no longer go there.
        facade->removeDestination(facade, group, &entry->destinationWR, worker);
        REDAInlineList_removeNode(&rw->destinations, node);
        REDAFastBufferPool_returnBuffer(service->destinationPool, entry);
        node = next;
    }
    // List and count are both empty before the area is given up. If the removal below fails, the
    // record that stays behind owns no destinations, and another attempt does not return the same
    // entries twice. From the next line on rw must not be used.
    rw->addedCount = 0;
    REDACursor_finishReadWriteArea(cursor);
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                              COMMEND_ANON_REMOTE_READER_TABLE_NAME);
        return false;
    }
    const MIGInterpreterListenerKey listenerKey = COMMENDAnonWriter_listenerKeyOf(&key);
    // The record is gone by now, so a listener that cannot be removed is logged and the result is
    // still true. The loop in destroyWriter therefore goes on to the next reader.
    if (!MIGInterpreter_remove(facade->interpreter, &listenerKey, worker)) {
        COMMENDAnonWriterKeyText text;
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_DELETION_FAILURE_s,
                              text.of(&key, true));
    }
    return true;
}

// Adds a destination for each locator of the list to the writer's group and appends its
// entry; returns how many were added.
int32_t COMMENDAnonWriter_addDestinationsI(COMMENDAnonWriterService *service,
                                           COMMENDAnonWriterRemoteReaderRW *rw, const COMMENDAnonWriterRO *ro,
                                           int32_t transportPriority, const QAVNetioLocatorList *locators,
                                           const char *methodName, REDAWorker *worker) {
    int32_t added = 0;
    for (uint32_t i = 0; i < locators->length; ++i) {
        COMMENDAnonWriterDestinationEntry *entry = static_cast<COMMENDAnonWriterDestinationEntry *>(
            REDAFastBufferPool_getBuffer(service->destinationPool));
        // An exhausted pool ends the loop, as the remaining locators need an entry too, while a
        // locator the sender refuses is just skipped. With three locators of which the second is
        // refused, the list gains entries for the first and third and the result is 2.
        if (entry == nullptr) {
            COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, "destination entry");
            break;
        }
        QAVNetioLocatorInfo info;
        memset(&info, 0, sizeof(info));
        info.locator = locators->locators[i];
        // The priority is the writer's at the time of this call. Destinations added earlier keep
        // the one they were added with, even after setWriterProperty changes it.
        info.transport_priority = transportPriority;
        info.aliasList = ro->transportAliases;
        REDAInlineListNode_init(&entry->node);
        // The sender writes the reference of the new destination into the entry. That reference is
        // what removeDestination later needs, so an entry stays on the list exactly as long as its
        // destination is in use.
        if (!QAVNetioSender_addDestination(service->facade->sender, nullptr, nullptr, nullptr, 0,
                                           &entry->destinationWR, ro->destinationGroup, &info, worker)) {
            // The entry is not on the list yet, so giving it back to the pool undoes everything
            // done for this locator.
            REDAFastBufferPool_returnBuffer(service->destinationPool, entry);
            continue;
        }
        REDAInlineList_addNodeToBack(&rw->destinations, &entry->node);
        ++added;
    }
    return added;
}

// Claims the writer's read-write area of the record the cursor stands on; NULL, logged.
COMMENDAnonWriterRW *COMMENDAnonWriter_modifyI(REDACursor *cursor, const char *methodName) {
    COMMENDAnonWriterRW *rw = static_cast<COMMENDAnonWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                              COMMEND_ANON_WRITER_TABLE_NAME);
    }
    return rw;
}

// Starts the writer cursor and goes to the writer of the reference; NULL, logged, when gone.
REDACursor *COMMENDAnonWriter_gotoWriterI(COMMENDAnonWriterService *service, COMMENDCursorGuard &guard,
                                          const REDAWeakReference *writerWR, bool lock,
                                          const char *methodName, REDAWorker *worker) {
    // The guard belongs to the caller, so the cursor started here stays usable after this function
    // returns. A guard local to this function would end it too early.
    REDACursor *cursor =
        COMMENDCursor_start(guard, service->writerCursorPerWorker, COMMEND_ANON_WRITER_TABLE_NAME, lock,
                            COMMEND_SUBMODULE_ANON_WRITER, methodName, worker);
    if (cursor == nullptr) {
        return nullptr;
    }
    // A null reference is treated like one whose writer has been removed: it is logged and the
    // caller gets null, so the operations need no null test of their own for writerWR.
    if (writerWR == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, writerWR)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                              COMMEND_ANON_WRITER_TABLE_NAME);
        return nullptr;
    }
    return cursor;
}

// A write allocates nothing: the list it terminates is the writer's own (a few parameters) and
// fits a buffer of fixed size, on the stack until the send.
constexpr int32_t COMMEND_ANON_WRITER_SENTINEL_SIZE = 4;

// Room for the longest list accepted plus the four octets of the sentinel, so a list of exactly
// the maximum length still fits.
struct COMMENDAnonWriterTerminatedInlineQos {
    char octets[COMMEND_ANON_WRITER_INLINE_QOS_MAX + COMMEND_ANON_WRITER_SENTINEL_SIZE];
};

// Appends the sentinel a sample's inline QoS list may lack: copies the list and the sentinel
// {1, length 1, in the sample's byte order} into buffer and points the sample's inline QoS at
// it. The caller puts the sample's own buffer back after the send.
bool COMMENDAnonWriter_terminateInlineQosI(MIGGeneratorSample *sample,
                                           COMMENDAnonWriterTerminatedInlineQos *buffer,
                                           const char *methodName) {
    // This is called when the sample's flags announce inline QoS; a null pointer then contradicts
    // the flags, and there is nothing to send in its place.
    if (sample->inlineQos.pointer == nullptr) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "protocolBuffer NULL");
        return false;
    }
    const bool bigEndian = (sample->flags & MIG_SUBMESSAGE_FLAG_E) == 0;
    // A copy of the pointer, so that the walk over the parameters does not move the sample's own.
    const char *cursor = sample->inlineQos.pointer;
    // The walk succeeds when it meets a sentinel within the given length. The sample is then left
    // as it is and the buffer stays unused.
    if (MIGParameterList_skip(&cursor, bigEndian, (int32_t)sample->inlineQos.length)) {
        return true;  // terminated already
    }
    // Tested after the walk on purpose: a list that has its sentinel needs no copy and may be
    // longer than the buffer. The limit concerns just the lists that have to be copied.
    if (sample->inlineQos.length > (uint32_t)COMMEND_ANON_WRITER_INLINE_QOS_MAX) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_INSUFFICIENT_SPACE_dd,
                              COMMEND_ANON_WRITER_INLINE_QOS_MAX, (int32_t)sample->inlineQos.length);
        return false;
    }
    // Two 16-bit fields, the parameter id and the length, in the byte order of the list they end.
    // Little-endian gives the octets id, 0, 1, 0 and big-endian 0, id, 0, 1. A sentinel in the
    // other order would be read as a different parameter.
    const char sentinel[COMMEND_ANON_WRITER_SENTINEL_SIZE] = {
        bigEndian ? (char)0 : (char)QAVCdr_PID_SENTINEL, bigEndian ? (char)QAVCdr_PID_SENTINEL : (char)0,
        bigEndian ? (char)0 : (char)1, bigEndian ? (char)1 : (char)0};
    memcpy(buffer->octets, sample->inlineQos.pointer, sample->inlineQos.length);
    memcpy(buffer->octets + sample->inlineQos.length, sentinel, sizeof(sentinel));
    // The length grows by the sentinel, so a list of 20 octets is sent as 24. The sample now
    // points into the caller's buffer and must not be used beyond that buffer's life with this
    // pointer in place.
    sample->inlineQos = {sample->inlineQos.length + (uint32_t)sizeof(sentinel), buffer->octets};
    return true;
}

}  // namespace

COMMENDAnonWriterService *COMMENDAnonWriterService_of(COMMENDWriterService *service) {
    // A null pointer stays null through the cast, which the null tests in createWriter and delete
    // rely on.
    return reinterpret_cast<COMMENDAnonWriterService *>(service);
}

REDAWeakReference COMMENDAnonWriter_referenceOf(const void *storage) {
    REDAWeakReference reference;
    // Copied octet by octet, because the storage is a plain character array that need not be
    // aligned for a weak reference. Both sources have the reference at their very front:
    // assertRemoteReader copies it to the start of the listener parameter, and it is the first
    // member of the event storage.
    memcpy(&reference, storage, sizeof(reference));
    return reference;
}

bool COMMENDAnonWriter_addHeartbeatI(COMMENDAnonWriterService *service, uint32_t writerKey,
                                     COMMENDAnonWriterRW *rw, uint8_t flags, const char *methodName,
                                     REDAWorker *worker) {
    // Raised before the attempt and not taken back on failure, so a count is not used twice: if
    // the heartbeat numbered 5 cannot be added, the next one carries 6.
    ++rw->heartbeatCount;
    // The range comes from the record as it stands. A writer created without sequence numbers has
    // first 1 and last 0, and a last number below the first announces that there are no samples.
    if (!MIGGenerator_addHeartbeat(service->facade->generator, flags, &COMMEND_ANON_WRITER_EVERY_READER,
                                   writerKey, &rw->firstSn, &rw->lastSn, nullptr, nullptr, rw->heartbeatCount,
                                   MIG_GENERATOR_HEARTBEAT_KIND_HEARTBEAT, worker)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &COMMEND_ADD_TO_MIG_FAILURE_s, "HEARTBEAT");
        return false;
    }
    return true;
}

// Creation and end ----------------------------------------------------------------------------

COMMENDWriterService *COMMENDAnonWriterService_new(REDADatabase *database, COMMENDFacade *facade,
                                                   const COMMENDAnonWriterServiceProperty *property,
                                                   REDAExclusiveArea *exclusiveArea, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonWriterService_new";
    if (database == nullptr || facade == nullptr || property == nullptr || exclusiveArea == nullptr ||
        worker == nullptr) {
        COMMENDAnonWriter_preconditionFailed(METHOD_NAME);
        return nullptr;
    }
    COMMENDAnonWriterService *service = nullptr;
    if (QAVOsapiHeap_allocateStructure(&service, COMMENDAnonWriterService) == nullptr) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                              (int)sizeof(COMMENDAnonWriterService));
        return nullptr;
    }
    // The address handed to the caller. The operations get this same pointer back as their first
    // argument and recover the service from it.
    COMMENDWriterService *operations = &service->operations;
    operations->createWriter = COMMENDAnonWriterService_createWriter;
    operations->setWriterProperty = COMMENDAnonWriterService_setWriterProperty;
    operations->destroyWriter = COMMENDAnonWriterService_destroyWriter;
    operations->assertGroup = COMMENDAnonWriterService_assertGroup;
    operations->removeGroup = COMMENDAnonWriterService_removeGroup;
    operations->assertRemoteReader = COMMENDAnonWriterService_assertRemoteReader;
    operations->removeRemoteReader = COMMENDAnonWriterService_removeRemoteReader;
    operations->write = COMMENDAnonWriterService_write;
    operations->firstLastSequenceNumberChanged = COMMENDAnonWriterService_firstLastSequenceNumberChanged;
    operations->assertLiveliness = COMMENDAnonWriterService_assertLiveliness;
    operations->shutdown = COMMENDAnonWriterService_shutdown;
    operations->deleteService = COMMENDAnonWriterService_delete;
    service->database = database;
    service->facade = facade;
    // Each listener pairs a callback with the service as its parameter. The service therefore has
    // to outlive the posted events and the registered submessage listeners, or a late callback
    // would work on freed memory.
    service->submessageListener = {COMMENDAnonWriterService_onSubmessage, service};
    service->heartbeatEventListener = {COMMENDAnonWriterService_onHeartbeatEvent, service};
    service->broadcastEventListener = {COMMENDAnonWriterService_onBroadcastEvent, service};
    service->sendDataEventListener = {COMMENDAnonWriterService_onSendDataEvent, service};

    // Entries are taken and given back on the presentation layer's threads, which may be several.
    REDAFastBufferPoolProperty poolProperty = REDAFastBufferPoolProperty_DEFAULT;
    poolProperty.multiThreadedAccess = 1;
    service->destinationPool =
        REDAFastBufferPool_new((int32_t)sizeof(COMMENDAnonWriterDestinationEntry),
                               (int32_t)alignof(COMMENDAnonWriterDestinationEntry), &poolProperty);
    // Just logged here: the flag ok starts out false without a pool, which skips both loops below
    // and leads to the common clean-up.
    if (service->destinationPool == nullptr) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                              "destination pool");
    }

    // Sizes and alignments follow the types through sizeof and alignof, but the compare functions
    // are chosen by hand. Whoever changes a key or area type has to check that the function named
    // here still fits it.
    REDAOrderedDataType writerKey, writerRO, writerRW, remoteReaderKey, remoteReaderRW, groupKey, groupRW;
    REDAOrderedDataType_define(&writerKey, (int32_t)sizeof(uint32_t), (int32_t)alignof(uint32_t),
                               REDAOrderedDataType_compareUInt, REDAOrderedDataType_printUInt);
    REDAOrderedDataType_define(&writerRO, (int32_t)sizeof(COMMENDAnonWriterRO),
                               (int32_t)alignof(COMMENDAnonWriterRO), COMMENDKey_compare272, nullptr);
    REDAOrderedDataType_define(&writerRW, (int32_t)sizeof(COMMENDAnonWriterRW),
                               (int32_t)alignof(COMMENDAnonWriterRW), COMMENDKey_compare96, nullptr);
    REDAOrderedDataType_define(&remoteReaderKey, (int32_t)sizeof(COMMENDAnonWriterRemoteReaderKey),
                               (int32_t)alignof(COMMENDAnonWriterRemoteReaderKey),
                               REDAOrderedDataType_compareUInt5, REDAOrderedDataType_printUInt5);
    REDAOrderedDataType_define(&remoteReaderRW, (int32_t)sizeof(COMMENDAnonWriterRemoteReaderRW),
                               (int32_t)alignof(COMMENDAnonWriterRemoteReaderRW), COMMENDKey_compare24,
                               nullptr);
    REDAOrderedDataType_define(&groupKey, (int32_t)sizeof(COMMENDKeyUIntIntWeakReference),
                               (int32_t)alignof(COMMENDKeyUIntIntWeakReference),
                               COMMENDKey_compareUIntIntWeakReference, nullptr);
    REDAOrderedDataType_define(&groupRW, (int32_t)sizeof(COMMENDAnonWriterGroupRW),
                               (int32_t)alignof(COMMENDAnonWriterGroupRW), COMMENDKey_compare44, nullptr);
    // One row for each table, tying its types and limits to the service member that receives its
    // cursors. The array made below uses the same indices, so the order of the rows and the
    // references must stay in step.
    struct TableToMake {
        const char *name;
        const REDAOrderedDataType *key;
        const REDAOrderedDataType *readOnly;
        const REDAOrderedDataType *readWrite;
        const COMMENDServiceTableProperty *property;
        REDATableRecordFinalizeFunction recordFinalizer;
        REDACursorPerWorker **cursorPerWorker;
    };
    // The writer table alone has a read-only area and a finalizer, because its records own a
    // destination group that must be deleted with them.
    const TableToMake tables[3] = {
        {COMMEND_ANON_WRITER_TABLE_NAME, &writerKey, &writerRO, &writerRW, &property->writer,
         COMMENDAnonWriterService_onWriterFinalized, &service->writerCursorPerWorker},
        {COMMEND_ANON_REMOTE_READER_TABLE_NAME, &remoteReaderKey, nullptr, &remoteReaderRW,
         &property->remoteReader, nullptr, &service->remoteReaderCursorPerWorker},
        {COMMEND_ANON_GROUP_TABLE_NAME, &groupKey, nullptr, &groupRW, &property->group, nullptr,
         &service->groupCursorPerWorker},
    };
    // Starting out invalid lets the clean-up tell by the null manager which tables were never
    // made.
    REDAWeakReference made[3] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID,
                                 REDA_WEAK_REFERENCE_INVALID};
    bool ok = service->destinationPool != nullptr;
    for (int i = 0; ok && i < 3; ++i) {
        const TableToMake &t = tables[i];
        // The three keys begin with the writer's key, and the one hash function reads no more than
        // that word, since it also serves the table whose whole key is a uint32_t. The records of
        // one writer thus share a bucket, where destroyWriter can walk them in key order.
        const REDAHashedSkiplistHashDescription hash = {REDAHashedSkiplist_hashUInt,
                                                        t.property->hashBucketCount};
        // The facade passed after the finalizer is what onWriterFinalized receives as its first
        // argument. The tables get the same exclusive area, so locking one of them covers the
        // other two.
        if (!REDADatabase_createTable(database, &made[i], t.name, t.key, t.readOnly, t.readWrite, &hash,
                                      exclusiveArea, nullptr, nullptr, t.recordFinalizer, facade,
                                      &t.property->table, nullptr, worker)) {
            // Made invalid again whatever the failed call left in it, so that the clean-up does
            // not try to remove a table that does not exist.
            made[i] = REDA_WEAK_REFERENCE_INVALID;
            COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_DATABASE_CREATE_TABLE_FAILURE_s,
                                  t.name);
            ok = false;
        }
    }
    for (int i = 0; ok && i < 3; ++i) {
        *tables[i].cursorPerWorker = REDADatabase_createCursorPerWorker(database, &made[i]);
        if (*tables[i].cursorPerWorker == nullptr) {
            COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_CREATE_OBJECT_FAILURE);
            ok = false;
        }
    }
    if (ok) {
        return operations;
    }
    // Undone in the opposite order of creation, and by reference instead of by cursor, because the
    // failure may have come before any cursors were made. The delete below then releases the pool,
    // the cursors that exist and the service itself.
    for (int i = 2; i >= 0; --i) {
        if (made[i].manager != nullptr) {
            COMMENDTable_removeByReference(database, &made[i], worker);
        }
    }
    COMMENDAnonWriterService_delete(operations, worker);
    return nullptr;
}

void COMMENDAnonWriterService_shutdown(COMMENDWriterService *serviceIn, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonWriterService_shutdown";
    COMMENDAnonWriterService *service = COMMENDAnonWriterService_of(serviceIn);
    const struct {
        REDACursorPerWorker *cursorPerWorker;
        const char *name;
    } tables[3] = {{service->groupCursorPerWorker, COMMEND_ANON_GROUP_TABLE_NAME},
                   {service->remoteReaderCursorPerWorker, COMMEND_ANON_REMOTE_READER_TABLE_NAME},
                   {service->writerCursorPerWorker, COMMEND_ANON_WRITER_TABLE_NAME}};
    // The tables of dependent records go before the writers they belong to. Each turn has its own
    // guard, so one table's cursor is finished before the next is started, and a table that cannot
    // be removed is logged without holding up the others.
    for (const auto &table : tables) {
        COMMENDCursorGuard guard;
        REDACursor *cursor = COMMENDCursor_start(guard, table.cursorPerWorker, table.name, true,
                                                 COMMEND_SUBMODULE_ANON_WRITER, METHOD_NAME, worker);
        if (cursor != nullptr && !REDACursor_removeTable(cursor, nullptr, nullptr)) {
            COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_TABLE_FAILURE_s,
                                  table.name);
        }
    }
}

void COMMENDAnonWriterService_delete(COMMENDWriterService *serviceIn, REDAWorker *) {
    COMMENDAnonWriterService *service = COMMENDAnonWriterService_of(serviceIn);
    if (service == nullptr) {
        return;
    }
    // The cursors may be partly missing when a failed creation ends here, hence the null test for
    // each. After an ordinary run shutdown must already have happened, since it works through
    // these cursors.
    for (REDACursorPerWorker *cursorPerWorker :
         {service->writerCursorPerWorker, service->groupCursorPerWorker,
          service->remoteReaderCursorPerWorker}) {
        if (cursorPerWorker != nullptr) {
            REDADatabase_destroyCursorPerWorker(service->database, cursorPerWorker);
        }
    }
    REDAFastBufferPool_delete(service->destinationPool);
    memset(service, 0, sizeof(*service));
    QAVOsapiHeap_freeStructure(service);
}

void COMMENDAnonWriterService_onWriterFinalized(void *facadeIn, void *, void *readOnlyArea, void *,
                                                REDAWorker *) {
    COMMENDFacade *facade = static_cast<COMMENDFacade *>(facadeIn);
    // Ties the life of the destination group to the writer's record. So destroyWriter and shutdown
    // do not delete the group themselves; doing it there as well would delete it twice.
    QAVNetioSender_deleteDestinationGroup(facade->sender,
                                          static_cast<COMMENDAnonWriterRO *>(readOnlyArea)->destinationGroup);
}

// Writers -----------------------------------------------------------------------------------

bool COMMENDAnonWriterService_createWriter(
    COMMENDWriterService *serviceIn, REDAWeakReference *writerWR, uint32_t writerKey,
    COMMENDWriterSampleListener *sampleListener, COMMENDWriterActivityListener *,
    COMMENDWriterStatusListener *, const COMMENDPresHandle *writerHandle, const void *writerProperty,
    const REDASequenceNumber *firstSn, const REDASequenceNumber *lastSn,
    const REDASequenceNumber *firstVirtualSn, const REDASequenceNumber *lastVirtualSn,
    const REDASequenceNumber *, REDAExclusiveArea *writerExclusiveArea, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonWriterService_createWriter";
    COMMENDAnonWriterService *service = COMMENDAnonWriterService_of(serviceIn);
    if (service == nullptr || writerWR == nullptr || writerExclusiveArea == nullptr || worker == nullptr) {
        COMMENDAnonWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    // Taken as a copy, so the code below reads one object whether the caller passed a property or
    // not.
    const COMMENDAnonWriterProperty property =
        writerProperty != nullptr ? *static_cast<const COMMENDAnonWriterProperty *>(writerProperty)
                                  : COMMEND_ANON_WRITER_PROPERTY_DEFAULT;
    COMMENDFacade *facade = service->facade;
    COMMENDCursorGuard guard;
    REDACursor *cursor =
        COMMENDCursor_start(guard, service->writerCursorPerWorker, COMMEND_ANON_WRITER_TABLE_NAME, true,
                            COMMEND_SUBMODULE_ANON_WRITER, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    // A key that is already in use is a caller's error and leaves the existing writer untouched.
    // The table stays locked from here to the assertion of the record, so no other thread can add
    // the same key in between.
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &writerKey)) {
        COMMENDAnonWriter_preconditionFailed(METHOD_NAME);
        return false;
    }

    COMMENDAnonWriterRW rw;
    memset(&rw, 0, sizeof(rw));  // compared octet by octet
    rw.transportPriority = property.transportPriority;
    rw.heartbeatPeriod = property.heartbeatPeriod;
    // Without numbers from the caller the writer starts empty: first 1 and last 0, the last below
    // the first. The first sample, number 1, then makes the range 1 to 1.
    rw.firstSn = firstSn != nullptr ? *firstSn : REDASequenceNumber{0, 1};
    rw.lastSn = lastSn != nullptr ? *lastSn : REDASequenceNumber{0, 0};
    rw.firstVirtualSn = firstVirtualSn != nullptr ? *firstVirtualSn : REDASequenceNumber{0, 1};
    rw.lastVirtualSn = lastVirtualSn != nullptr ? *lastVirtualSn : REDASequenceNumber{0, 1};
    rw.broadcastPeriod = property.broadcastPeriod;
    rw.responseByteLimit = property.responseByteLimit;
    // Doubles as the sign that the writer is in service. destroyWriter clears it, and write,
    // assertRemoteReader and firstLastSequenceNumberChanged refuse a writer without it, so one
    // created with a null listener is refused by them from the start.
    rw.sampleListener = sampleListener;
    rw.responseDelay = property.responseDelay;

    COMMENDAnonWriterRO ro;
    memset(&ro, 0, sizeof(ro));  // compared octet by octet
    ro.keyed = property.keyed;
    if (writerHandle != nullptr) {
        ro.writerHandle = *writerHandle;
    }
    ro.transportAliases = property.transportAliases;
    ro.push = property.push;
    // A broadcast period of exactly zero selects reply mode: {0, 0} gives 1, while {30, 0} and
    // even {0, 1} give 0. The mode sits in the read-only area and so is fixed for the writer's
    // life; a period set later does not change it.
    ro.replyMode = (property.broadcastPeriod.sec == 0 && property.broadcastPeriod.frac == 0) ? 1 : 0;

    bool ok = true;
    if (ro.replyMode) {
        // Locators beyond the room in the record are dropped without a message. A count of zero or
        // less opens no entry port and is no error.
        const int32_t count = property.replyLocatorCount < COMMEND_ANON_WRITER_REPLY_LOCATOR_COUNT_MAX
                                  ? property.replyLocatorCount
                                  : COMMEND_ANON_WRITER_REPLY_LOCATOR_COUNT_MAX;
        for (int32_t i = 0; ok && i < count; ++i) {
            QAVNetioLocatorInfo info;
            memset(&info, 0, sizeof(info));
            info.locator.transport = property.replyLocators[i].transport;
            info.locator.address = property.replyLocators[i].address;
            info.locator.port = property.replyLocators[i].port;
            info.transport_priority = property.transportPriority;
            info.aliasList = property.transportAliases;
            // The index is the number of ports opened so far and rises only on success. When the
            // third of four fails, the count is 2 and the clean-up below removes exactly the two
            // that exist.
            if (!facade->addEntryport(facade, &ro.entryports[ro.entryportCount], &info, worker)) {
                COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                      "entryport");
                ok = false;
            } else {
                ++ro.entryportCount;
            }
        }
    }
    if (ok) {
        // Made last before the record, so that a failure up to here leaves just the entry ports to
        // give back.
        ro.destinationGroup = QAVNetioSender_createDestinationGroup(facade->sender);
        ok = ro.destinationGroup != nullptr;
    }
    if (ok) {
        int existed = 0;
        // The record gets the writer's own exclusive area, not the one of the table. Remote reader
        // records are later given this same area, which lets a thread hold the writer and its
        // readers together.
        if (!REDACursor_assertRecordWithReadWriteArea(cursor, nullptr, &existed, writerWR, &writerKey, &ro,
                                                      &rw, writerExclusiveArea) ||
            existed) {
            COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                                  COMMEND_ANON_WRITER_TABLE_NAME);
            // No record has taken this group over, so the finalizer will not run for it and it has
            // to be deleted by hand.
            QAVNetioSender_deleteDestinationGroup(facade->sender, ro.destinationGroup);
            ok = false;
        }
    }
    if (!ok) {
        // What a failed creation made goes back: its entry ports.
        for (int32_t i = 0; i < ro.entryportCount; ++i) {
            facade->removeEntryport(facade, &ro.entryports[i], worker);
        }
        return false;
    }
    // A writer in reply mode has no timed events at all. The others get their first broadcast one
    // period from now, and a heartbeat event just when that period is finite, as an infinite one
    // would never fall due.
    if (!ro.replyMode) {
        if (!COMMENDAnonWriter_postPeriodicI(service, &service->broadcastEventListener, writerWR,
                                             rw.broadcastEpoch, &rw.broadcastPeriod, METHOD_NAME)) {
            return false;
        }
        if (!QAVClockTime_isInfinite(&rw.heartbeatPeriod) &&
            !COMMENDAnonWriter_postPeriodicI(service, &service->heartbeatEventListener, writerWR,
                                             rw.heartbeatEpoch, &rw.heartbeatPeriod, METHOD_NAME)) {
            return false;
        }
    }
    return true;
}

bool COMMENDAnonWriterService_setWriterProperty(COMMENDWriterService *serviceIn,
                                                const REDAWeakReference *writerWR, const void *writerProperty,
                                                REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonWriterService_setWriterProperty";
    COMMENDAnonWriterService *service = COMMENDAnonWriterService_of(serviceIn);
    if (writerProperty == nullptr) {
        COMMENDAnonWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    const COMMENDAnonWriterProperty *property =
        static_cast<const COMMENDAnonWriterProperty *>(writerProperty);
    COMMENDCursorGuard guard;
    // The table is not locked, because no record is added or removed; claiming the writer's area
    // below is enough to change its values.
    REDACursor *cursor = COMMENDAnonWriter_gotoWriterI(service, guard, writerWR, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    const COMMENDAnonWriterRO *ro =
        static_cast<const COMMENDAnonWriterRO *>(REDACursor_getReadOnlyArea(cursor));
    COMMENDAnonWriterRW *rw = COMMENDAnonWriter_modifyI(cursor, METHOD_NAME);
    if (rw == nullptr) {
        return false;
    }
    // In reply mode no periodic event was posted at creation, so there is none to replace. The new
    // periods are still stored below, but they start nothing.
    if (!ro->replyMode) {
        // Compared with the old period, which is why the new values are stored after the events
        // are dealt with. An unchanged period leaves the pending event and its rhythm alone. For a
        // change at epoch 3 the counter becomes 4, the new event carries 4, and the pending one
        // with 3 is outdated.
        if (QAVClockTime_compare(&property->broadcastPeriod, &rw->broadcastPeriod) != 0) {
            // The pending broadcast event ends at its next firing; a new one takes over. A zero
            // period would fire without pause: it stops the broadcasts instead.
            ++rw->broadcastEpoch;
            const bool zero = property->broadcastPeriod.sec == 0 && property->broadcastPeriod.frac == 0;
            if (!zero && !COMMENDAnonWriter_postPeriodicI(service, &service->broadcastEventListener, writerWR,
                                                          rw->broadcastEpoch, &property->broadcastPeriod,
                                                          METHOD_NAME)) {
                return false;
            }
        }
        if (QAVClockTime_compare(&property->heartbeatPeriod, &rw->heartbeatPeriod) != 0) {
            // Raised for a change to infinite as well: the pending event is then outdated and no
            // other is posted, which is how heartbeats are switched off. Going back to a finite
            // period posts a new one.
            ++rw->heartbeatEpoch;
            if (!QAVClockTime_isInfinite(&property->heartbeatPeriod) &&
                !COMMENDAnonWriter_postPeriodicI(service, &service->heartbeatEventListener, writerWR,
                                                 rw->heartbeatEpoch, &property->heartbeatPeriod,
                                                 METHOD_NAME)) {
                return false;
            }
        }
    }
    // These five values are what can change after creation. The keyed and push settings, the
    // aliases and the entry ports lie in the read-only area, and different values for them in the
    // property are ignored without a message.
    rw->transportPriority = property->transportPriority;
    rw->heartbeatPeriod = property->heartbeatPeriod;
    rw->broadcastPeriod = property->broadcastPeriod;
    rw->responseDelay = property->responseDelay;
    rw->responseByteLimit = property->responseByteLimit;
    return true;
}

bool COMMENDAnonWriterService_destroyWriter(COMMENDWriterService *serviceIn, uint32_t writerKey,
                                            REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonWriterService_destroyWriter";
    COMMENDAnonWriterService *service = COMMENDAnonWriterService_of(serviceIn);
    COMMENDFacade *facade = service->facade;
    COMMENDCursorGuard guard;
    // The three tables share the service's area: the first lock takes it for all of them.
    REDACursor *writerCursor =
        COMMENDCursor_start(guard, service->writerCursorPerWorker, COMMEND_ANON_WRITER_TABLE_NAME, true,
                            COMMEND_SUBMODULE_ANON_WRITER, METHOD_NAME, worker);
    // Each start depends on the one before, so testing the last cursor alone covers a failure of
    // any of the three.
    REDACursor *readerCursor = writerCursor == nullptr
                                   ? nullptr
                                   : COMMENDCursor_start(guard, service->remoteReaderCursorPerWorker,
                                                         COMMEND_ANON_REMOTE_READER_TABLE_NAME, true,
                                                         COMMEND_SUBMODULE_ANON_WRITER, METHOD_NAME, worker);
    REDACursor *groupCursor =
        readerCursor == nullptr
            ? nullptr
            : COMMENDCursor_start(guard, service->groupCursorPerWorker, COMMEND_ANON_GROUP_TABLE_NAME, true,
                                  COMMEND_SUBMODULE_ANON_WRITER, METHOD_NAME, worker);
    if (groupCursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoKeyEqual(writerCursor, nullptr, &writerKey)) {
        COMMENDAnonWriterKeyText text;
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                              text.of(&writerKey, false));
        return false;
    }
    const COMMENDAnonWriterRO ro =
        *static_cast<const COMMENDAnonWriterRO *>(REDACursor_getReadOnlyArea(writerCursor));
    // Claimed before anything is taken apart, so that a write using the same area is either
    // finished by now or finds the cleared sample listener and gives up.
    COMMENDAnonWriterRW *rw = COMMENDAnonWriter_modifyI(writerCursor, METHOD_NAME);
    if (rw == nullptr) {
        return false;
    }
    // Pending events end at their next firing; nothing is sent any more.
    rw->sampleListener = nullptr;
    ++rw->broadcastEpoch;
    ++rw->heartbeatEpoch;

    // A failure is remembered but does not end the work: a reader that cannot be removed does not
    // keep the groups, the entry ports and the writer's record from being removed. The caller then
    // gets false.
    bool ok = true;
    const COMMENDAnonWriterRemoteReaderKey firstReader = {writerKey, {{0, 0, 0}, 0}};
    // The search starts again from the writer's first possible key each time, which works because
    // the record found is removed. With records for writers 7, 7 and 8 and the key 7, two passes
    // remove one record each and the third lands on writer 8 and stops.
    while (REDACursor_gotoKeyLargerOrEqual(readerCursor, nullptr, &firstReader)) {
        if (static_cast<const COMMENDAnonWriterRemoteReaderKey *>(REDACursor_getKey(readerCursor))
                ->writerKey != writerKey) {
            break;
        }
        if (!COMMENDAnonWriter_removeRemoteReaderTableEA(service, readerCursor, ro.destinationGroup,
                                                         METHOD_NAME, worker)) {
            ok = false;
            // Leaving the loop is necessary: the record is still there, so the same search would
            // find it again without end.
            break;
        }
    }
    const COMMENDKeyUIntIntWeakReference firstGroup = COMMENDAnonWriter_firstGroupKey(writerKey);
    while (REDACursor_gotoKeyLargerOrEqual(groupCursor, nullptr, &firstGroup)) {
        // A copy, since the destination's reference is part of the key and is still needed after
        // the record has been removed.
        const COMMENDKeyUIntIntWeakReference key =
            *static_cast<const COMMENDKeyUIntIntWeakReference *>(REDACursor_getKey(groupCursor));
        if (key.first != writerKey) {
            break;
        }
        if (!REDACursor_removeRecord(groupCursor, nullptr, nullptr)) {
            COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                                  COMMEND_ANON_GROUP_TABLE_NAME);
            ok = false;
            break;
        }
        facade->removeDestination(facade, nullptr, &key.reference, worker);  // the record's addition
    }
    // Entry ports belong to the writer and not to a reader, so they are closed here once for the
    // whole writer. For a writer outside reply mode the count is zero.
    for (int32_t i = 0; i < ro.entryportCount; ++i) {
        facade->removeEntryport(facade, &ro.entryports[i], worker);
    }
    REDACursor_finishReadWriteArea(writerCursor);
    // Removing the record is also what gets the destination group deleted, through the finalizer.
    // That is why it comes after the readers' destinations have been taken out of that group.
    if (!REDACursor_removeRecord(writerCursor, nullptr, nullptr)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                              COMMEND_ANON_WRITER_TABLE_NAME);
        ok = false;
    }
    return ok;
}

bool COMMENDAnonWriterService_assertGroup(COMMENDWriterService *, REDAWeakReference *groupWR,
                                          const REDAWeakReference *, const QAVNetioLocator *, REDAWorker *) {
    COMMENDAnonWriter_log(QAVLog_LEVEL_WARNING, "COMMENDAnonWriterService_assertGroup", &QAVLOG_ANY_s,
                          "should not be called.");
    // The caller gets an invalid reference together with a true result, so one that checks the
    // result alone goes on without a group. The pointer may be null.
    if (groupWR != nullptr) {
        *groupWR = REDA_WEAK_REFERENCE_INVALID;
    }
    return true;
}

bool COMMENDAnonWriterService_removeGroup(COMMENDWriterService *, const REDAWeakReference *, REDAWorker *) {
    COMMENDAnonWriter_log(QAVLog_LEVEL_WARNING, "COMMENDAnonWriterService_removeGroup", &QAVLOG_ANY_s,
                          "should not be called.");
    return true;
}

// Remote readers ------------------------------------------------------------------------------

bool COMMENDAnonWriterService_assertRemoteReader(COMMENDWriterService *serviceIn,
                                                 const REDAWeakReference *writerWR, void *,
                                                 const MIGGuid *remoteReaderGuid, const COMMENDPresHandle *,
                                                 const void *description, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonWriterService_assertRemoteReader";
    COMMENDAnonWriterService *service = COMMENDAnonWriterService_of(serviceIn);
    if (remoteReaderGuid == nullptr || description == nullptr) {
        COMMENDAnonWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    // The untyped description must be a locator list; nothing here can check that.
    const QAVNetioLocatorList *locators = static_cast<const QAVNetioLocatorList *>(description);
    COMMENDFacade *facade = service->facade;
    COMMENDCursorGuard guard;
    // The writer table is just read and stays unlocked, while the remote reader table is locked
    // because a record may be added to it.
    REDACursor *writerCursor =
        COMMENDAnonWriter_gotoWriterI(service, guard, writerWR, false, METHOD_NAME, worker);
    REDACursor *readerCursor = writerCursor == nullptr
                                   ? nullptr
                                   : COMMENDCursor_start(guard, service->remoteReaderCursorPerWorker,
                                                         COMMEND_ANON_REMOTE_READER_TABLE_NAME, true,
                                                         COMMEND_SUBMODULE_ANON_WRITER, METHOD_NAME, worker);
    if (readerCursor == nullptr) {
        return false;
    }
    const uint32_t writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(writerCursor));
    const COMMENDAnonWriterRO *ro =
        static_cast<const COMMENDAnonWriterRO *>(REDACursor_getReadOnlyArea(writerCursor));
    // Claimed after the remote reader table has been locked, since the service's area ranks below
    // the writer's. Taking them the other way round could deadlock with destroyWriter.
    COMMENDAnonWriterRW *writer = COMMENDAnonWriter_modifyI(writerCursor, METHOD_NAME);
    if (writer == nullptr || writer->sampleListener == nullptr) {
        return false;
    }
    COMMENDAnonWriterRemoteReaderKey key;
    memset(&key, 0, sizeof(key));
    key.writerKey = writerKey;
    key.remoteReaderGuid = *remoteReaderGuid;
    int existed = 0;
    // A new record is given the writer's exclusive area, so it can be claimed while the writer's
    // own area is already held.
    COMMENDAnonWriterRemoteReaderRW *rw = static_cast<COMMENDAnonWriterRemoteReaderRW *>(
        REDACursor_assertAndModifyReadWriteArea(readerCursor, nullptr, &existed, nullptr, &key, nullptr,
                                                REDACursor_getRecordExclusiveArea(writerCursor)));
    if (rw == nullptr) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                              COMMEND_ANON_REMOTE_READER_TABLE_NAME);
        return false;
    }
    // No initial area is passed for a new record, so its list and count have to be set up before
    // use. An existing record keeps its list, which still holds the previous destinations.
    if (!existed) {
        REDAInlineList_init(&rw->destinations);
        rw->addedCount = 0;
    }
    // New destinations are appended first and the old ones removed from the front afterwards, so a
    // reader with reachable locators is not left without a destination in between. With a and b on
    // the list and b and c asserted, it grows to a, b, b, c, loses its first two and ends as b, c
    // with a count of 2.
    const int32_t previous = rw->addedCount;
    const int32_t added = COMMENDAnonWriter_addDestinationsI(service, rw, ro, writer->transportPriority,
                                                             locators, METHOD_NAME, worker);
    // An empty locator list is no error: it simply clears the reader's destinations. When there
    // are locators but none can be reached, that is reported one by one, yet the assertion goes on
    // and the record stays without destinations until a later call brings better ones.
    if (locators->length > 0 && added == 0) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                              "reachable destination");
        const bool printErrors =
            QAVLog_isEnabled(QAVLog_g_maskCommend, COMMEND_SUBMODULE_ANON_WRITER, QAVLog_LEVEL_ERROR);
        for (uint32_t i = 0; i < locators->length; ++i) {
            QAVNetioSender_reportUnreachable(service->facade->sender, &locators->locators[i], printErrors, 0,
                                             worker);
        }
    }
    // The previous assertion's destinations, at the front, make way for the new ones.
    for (int32_t i = 0; i < previous; ++i) {
        REDAInlineListNode *node = REDAInlineList_getFirst(&rw->destinations);
        // Ends the loop should the list hold fewer entries than the count says, instead of working
        // on a null node.
        if (node == nullptr) {
            break;
        }
        COMMENDAnonWriterDestinationEntry *entry =
            REDAInlineListNode_getRecord<COMMENDAnonWriterDestinationEntry>(node);
        facade->removeDestination(facade, ro->destinationGroup, &entry->destinationWR, worker);
        REDAInlineList_removeNode(&rw->destinations, node);
        REDAFastBufferPool_returnBuffer(service->destinationPool, entry);
    }
    rw->addedCount = added;
    REDACursor_finishReadWriteArea(readerCursor);
    // The listener was registered when the record was first made, and its key and parameter do not
    // depend on the locators, so a repeated assertion is finished here.
    if (existed) {
        return true;
    }
    char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE];
    memset(parameter, 0, sizeof(parameter));
    // The reference goes to the front of the parameter, where COMMENDAnonWriter_referenceOf
    // expects it. Being weak, it lets the callback notice that the writer has been removed in the
    // meantime.
    memcpy(parameter, writerWR, sizeof(*writerWR));
    const MIGInterpreterListenerKey listenerKey = COMMENDAnonWriter_listenerKeyOf(&key);
    if (!MIGInterpreter_assertListener(facade->interpreter, &listenerKey, &service->submessageListener,
                                       parameter, worker)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &COMMEND_ADD_TO_MIG_FAILURE_s,
                              "assert interpreter listener");
        return false;
    }
    return true;
}

bool COMMENDAnonWriterService_removeRemoteReader(COMMENDWriterService *serviceIn, uint32_t writerKey,
                                                 const MIGGuid *remoteReaderGuid, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonWriterService_removeRemoteReader";
    COMMENDAnonWriterService *service = COMMENDAnonWriterService_of(serviceIn);
    COMMENDCursorGuard guard;
    // The writer is just looked up, to learn its destination group, so its table stays unlocked.
    // The remote reader table loses a record and is locked.
    REDACursor *writerCursor =
        COMMENDCursor_start(guard, service->writerCursorPerWorker, COMMEND_ANON_WRITER_TABLE_NAME, false,
                            COMMEND_SUBMODULE_ANON_WRITER, METHOD_NAME, worker);
    REDACursor *readerCursor = writerCursor == nullptr
                                   ? nullptr
                                   : COMMENDCursor_start(guard, service->remoteReaderCursorPerWorker,
                                                         COMMEND_ANON_REMOTE_READER_TABLE_NAME, true,
                                                         COMMEND_SUBMODULE_ANON_WRITER, METHOD_NAME, worker);
    if (readerCursor == nullptr) {
        return false;
    }
    COMMENDAnonWriterKeyText text;
    if (!REDACursor_gotoKeyEqual(writerCursor, nullptr, &writerKey)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                              text.of(&writerKey, false));
        return false;
    }
    const COMMENDAnonWriterRO *ro =
        static_cast<const COMMENDAnonWriterRO *>(REDACursor_getReadOnlyArea(writerCursor));
    COMMENDAnonWriterRemoteReaderKey key;
    memset(&key, 0, sizeof(key));
    key.writerKey = writerKey;
    key.remoteReaderGuid = *remoteReaderGuid;
    // An unknown reader is an error here, unlike in assertRemoteReader, which creates the record.
    // Removing the same reader twice therefore gives false the second time.
    if (!REDACursor_gotoKeyEqual(readerCursor, nullptr, &key)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                              text.of(&key, true));
        return false;
    }
    return COMMENDAnonWriter_removeRemoteReaderTableEA(service, readerCursor, ro->destinationGroup,
                                                       METHOD_NAME, worker);
}

// Writing and liveliness ----------------------------------------------------------------------

bool COMMENDAnonWriterService_write(COMMENDWriterService *serviceIn, REDASequenceNumber *,
                                    const REDAWeakReference *writerWR, const REDASequenceNumber *firstSn,
                                    const REDASequenceNumber *firstVirtualSn, MIGGeneratorSample *sample,
                                    const QAVClockTime *, void *, const uint32_t *, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonWriterService_write";
    COMMENDAnonWriterService *service = COMMENDAnonWriterService_of(serviceIn);
    if (sample == nullptr) {
        COMMENDAnonWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDCursorGuard guard;
    REDACursor *cursor = COMMENDAnonWriter_gotoWriterI(service, guard, writerWR, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    const uint32_t writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(cursor));
    const COMMENDAnonWriterRO *ro =
        static_cast<const COMMENDAnonWriterRO *>(REDACursor_getReadOnlyArea(cursor));
    COMMENDAnonWriterRW *rw = COMMENDAnonWriter_modifyI(cursor, METHOD_NAME);
    if (rw == nullptr || rw->sampleListener == nullptr) {
        return false;
    }
    // The last number only moves forward here: with 7 on record, sample 5 leaves it at 7 and
    // sample 8 makes it 8. The numbers are updated before the send and kept if that fails, so a
    // later heartbeat still announces the sample.
    if (REDASequenceNumber_compare(&sample->sequenceNumber, &rw->lastSn) > 0) {
        rw->lastSn = sample->sequenceNumber;
    }
    rw->lastVirtualSn = rw->lastSn;
    // The first number moves forward as well, or stays when the caller passes null. Moving it back
    // takes firstLastSequenceNumberChanged.
    if (firstSn != nullptr && REDASequenceNumber_compare(firstSn, &rw->firstSn) > 0) {
        rw->firstSn = *firstSn;
    }
    if (firstVirtualSn != nullptr && REDASequenceNumber_compare(firstVirtualSn, &rw->firstVirtualSn) > 0) {
        rw->firstVirtualSn = *firstVirtualSn;
    }
    MIGGenerator *generator = service->facade->generator;
    // From here on a message is open, and each way out has to finish it, including the ones where
    // nothing could be added.
    if (!MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, ro->destinationGroup, nullptr,
                                   0, rw->transportPriority, worker)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    // A list without its sentinel is sent with one, from a copy that lives until the send.
    const VORN_Transport_Buffer ownInlineQos = sample->inlineQos;
    COMMENDAnonWriterTerminatedInlineQos terminated;
    // Samples without the flag go out untouched. When terminating the list fails the sample has
    // not been changed, so this early return has nothing to put back.
    if ((sample->flags & MIG_DATA_FLAG_INLINE_QOS) != 0 &&
        !COMMENDAnonWriter_terminateInlineQosI(sample, &terminated, METHOD_NAME)) {
        MIGGenerator_finishMessage(generator, worker);  // empty: only closes it
        return false;
    }
    bool ok = MIGGenerator_addData(generator, nullptr, &COMMEND_ANON_WRITER_EVERY_READER, writerKey, sample,
                                   0, worker);
    // No return here: the open message still has to be finished and the sample's inline QoS
    // restored.
    if (!ok) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &COMMEND_ADD_TO_MIG_FAILURE_s, "DATA");
    }
    // Finishing is what sends the message, so the local copy has to live until this call returns.
    // A failure here makes the result false even if the sample had been added.
    if (!MIGGenerator_finishMessage(generator, worker)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finishMessage");
        ok = false;
    }
    sample->inlineQos = ownInlineQos;
    return ok;
}

bool COMMENDAnonWriterService_firstLastSequenceNumberChanged(
    COMMENDWriterService *serviceIn, const REDAWeakReference *writerWR, const REDASequenceNumber *firstSn,
    const REDASequenceNumber *lastSn, const REDASequenceNumber *firstVirtualSn,
    const REDASequenceNumber *lastVirtualSn, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonWriterService_firstLastSequenceNumberChanged";
    COMMENDAnonWriterService *service = COMMENDAnonWriterService_of(serviceIn);
    COMMENDCursorGuard guard;
    REDACursor *cursor = COMMENDAnonWriter_gotoWriterI(service, guard, writerWR, false, METHOD_NAME, worker);
    // A writer that cannot be found and one that cannot be claimed both end as a null rw, and the
    // single test below handles them along with a destroyed writer.
    COMMENDAnonWriterRW *rw = cursor != nullptr ? COMMENDAnonWriter_modifyI(cursor, METHOD_NAME) : nullptr;
    if (rw == nullptr || rw->sampleListener == nullptr) {
        return false;
    }
    // Stored without comparison, so the range may also move back, which write does not allow. The
    // four pointers are read without a null test and have to be given, unlike the optional ones of
    // createWriter.
    rw->firstSn = *firstSn;
    rw->lastSn = *lastSn;
    rw->firstVirtualSn = *firstVirtualSn;
    rw->lastVirtualSn = *lastVirtualSn;
    return true;
}

bool COMMENDAnonWriterService_assertLiveliness(COMMENDWriterService *serviceIn,
                                               const REDAWeakReference *writerWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonWriterService_assertLiveliness";
    COMMENDAnonWriterService *service = COMMENDAnonWriterService_of(serviceIn);
    COMMENDCursorGuard guard;
    REDACursor *cursor = COMMENDAnonWriter_gotoWriterI(service, guard, writerWR, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    const uint32_t writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(cursor));
    const COMMENDAnonWriterRO *ro =
        static_cast<const COMMENDAnonWriterRO *>(REDACursor_getReadOnlyArea(cursor));
    // A writer in reply mode sends nothing of its own accord, so there is nothing to do and the
    // call counts as a success. This comes before the claim, as the read-only area can be read
    // without it.
    if (ro->replyMode) {
        return true;
    }
    COMMENDAnonWriterRW *rw = COMMENDAnonWriter_modifyI(cursor, METHOD_NAME);
    if (rw == nullptr || rw->sampleListener == nullptr) {
        return false;
    }
    MIGGenerator *generator = service->facade->generator;
    if (!MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, ro->destinationGroup, nullptr,
                                   0, rw->transportPriority, worker)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    // The final flag tells readers that no answer is needed, and the liveliness flag marks the
    // heartbeat as a sign of life. It still carries the current sequence numbers and uses up a
    // heartbeat count like the periodic ones.
    bool ok = COMMENDAnonWriter_addHeartbeatI(service, writerKey, rw,
                                              MIG_HEARTBEAT_FLAG_FINAL | MIG_HEARTBEAT_FLAG_LIVELINESS,
                                              METHOD_NAME, worker);
    // Called even when the heartbeat could not be added, because the message opened above must not
    // stay open for the next sender. Either failure makes the result false.
    if (!MIGGenerator_finishMessage(generator, worker)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finishMessage");
        ok = false;
    }
    return ok;
}
