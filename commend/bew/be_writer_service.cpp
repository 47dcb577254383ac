// The best-effort writer service: creation and end of the service, writers, matched
// destinations and statistics. Remote readers and groups are in be_writer_reader.cpp, the
// sending paths in be_writer_send.cpp.

#include <cstddef>
#include <cstring>

#include "commend/bew/be_writer_internal.h"
#include "commend/facade/facade.h"
#include "platform/osapi/heap.h"
#include "platform/reda/bucket_hash.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/hashed_skiplist.h"
#include "platform/reda/worker.h"

// Keeps a best-effort writer service as four database tables: writers, matched remote readers,
// groups by destination, and links between readers and groups. COMMENDBeWriterService_new builds
// the tables, their per-worker cursors and scratch objects, and hands the service out as a table
// of operations that later calls cast back. Creating a writer prepares its read-only area, then a
// head group record, then the writer record, undoing earlier steps on failure; destroying one
// empties the dependent tables before removing the writer. Statistics calls walk from a writer
// reference to its readers or groups by the shared writer key. Shutdown must precede delete, which
// destroys the cursors shutdown uses.
const char *const COMMEND_BE_WRITER_TABLE_NAME = "bew writer";
const char *const COMMEND_BE_REMOTE_READER_TABLE_NAME = "bew remote reader";
const char *const COMMEND_BE_GROUP_TABLE_NAME = "bew group";
const char *const COMMEND_BE_WRITER_READER_GROUP_TABLE_NAME = "bew writer reader group";

// Used when COMMENDBeWriterService_new gets no property. The last value is the number of
// destinations per message, so the per-worker destination arrays then hold 4, 4 and 16 references.
const COMMENDBeWriterServiceProperty COMMEND_BE_WRITER_SERVICE_PROPERTY_DEFAULT = {
    COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT, COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
    COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT, 4};

const MIGGuid COMMEND_BE_WRITER_EVERY_READER = {{0, 0, 0}, 0};

// The letters after the last underscore of a template's name give its arguments in order: s the
// method name or text, x the writer's object id, XX the high and low words of a sequence number,
// dd the first and last fragment. The arguments go through a variadic log call, so a changed
// format needs every use of its name checked.
const QAVLogMessageTemplate COMMEND_BE_WRITER_TEXT_s = {0x020B5000, "%s\n"};
const QAVLogMessageTemplate COMMEND_BE_WRITER_SCHEDULES_JOB_sxXX = {
    0x020B5001, "%s: writer oid 0x%x schedules job for sn (%#010X,%08X)\n"};
const QAVLogMessageTemplate COMMEND_BE_WRITER_NO_LONGER_HAS_sxXX = {
    0x020B5002, "%s: writer oid 0x%x no longer has sn (%#010X,%08X)\n"};
const QAVLogMessageTemplate COMMEND_BE_WRITER_SENDS_FRAGMENTS_sxXXdd = {
    0x020B5003, "%s: writer oid 0x%x sends sn (%#010X,%08X), fragments %d-%d\n"};
const QAVLogMessageTemplate COMMEND_BE_WRITER_FILTERED_OUT_sxXX = {
    0x020B5004, "%s: writer oid 0x%x filtered out sn (%#010X,%08X)\n"};
const QAVLogMessageTemplate COMMEND_BE_WRITER_GET_KEY_FAILURE_s = {0x020B5006, "!getKey %s\n"};
const QAVLogMessageTemplate COMMEND_BE_WRITER_GET_READ_ONLY_AREA_FAILURE_s = {0x020B5007,
                                                                              "!getReadOnlyArea %s\n"};
const QAVLogMessageTemplate COMMEND_BE_WRITER_SENDS_sxXX = {0x020B5005,
                                                            "%s: writer oid 0x%x sends sn (%#010X,%08X)\n"};

// COMMENDBeWriterService_new returns the address of the operations member and
// COMMENDBeWriterService_of casts it straight back to the service. Moving that member away from
// the front would make the cast yield a wrong address, so the build stops instead.
static_assert(offsetof(COMMENDBeWriterService, operations) == 0, "the service is handed out as its table");

namespace {

// memcmp promises just the sign of its result, so it is reduced to exactly -1, 0 or 1. The order
// it gives is by unsigned octets, which is a stable order for telling records apart and not a
// numeric one on little-endian machines.
int32_t COMMENDBeWriter_compareMemory(const void *left, const void *right, size_t size) {
    const int result = memcmp(left, right, size);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// The areas are ordered as raw memory (records are ordered by their keys only); the
// read-write areas up to their statistics blocks.
int32_t COMMENDBeWriter_compareWriterRO(const void *left, const void *right) {
    // The full size includes any padding between the fields, so two areas with equal fields
    // compare equal only if the padding was zeroed too. COMMENDBeCreateWriter_makeReadOnlyArea
    // clears the whole area first for this reason. The owned arrays are compared by their
    // addresses, not by their contents.
    return COMMENDBeWriter_compareMemory(left, right, sizeof(COMMENDBeWriterRO));
}
int32_t COMMENDBeWriter_compareWriterRW(const void *left, const void *right) {
    // Stopping at statisticsBlock keeps the counters, which change with traffic, out of the
    // comparison. A field that should take part must therefore be declared before that block; the
    // same holds for the remote reader and group areas below.
    return COMMENDBeWriter_compareMemory(left, right, offsetof(COMMENDBeWriterRW, statisticsBlock));
}
int32_t COMMENDBeWriter_compareRemoteReaderRO(const void *left, const void *right) {
    return COMMENDBeWriter_compareMemory(left, right, sizeof(COMMENDBeRemoteReaderRO));
}
int32_t COMMENDBeWriter_compareRemoteReaderRW(const void *left, const void *right) {
    return COMMENDBeWriter_compareMemory(left, right, offsetof(COMMENDBeRemoteReaderRW, statisticsBlock));
}
int32_t COMMENDBeWriter_compareGroupRW(const void *left, const void *right) {
    return COMMENDBeWriter_compareMemory(left, right, offsetof(COMMENDBeGroupRW, statisticsBlock));
}
int32_t COMMENDBeWriter_compareWriterReaderGroupRW(const void *left, const void *right) {
    return COMMENDBeWriter_compareMemory(left, right, sizeof(COMMENDBeWriterReaderGroupRW));
}

// Room for a printed key on the caller's stack. The text is built in characters, so the object has
// to live until the log call that uses the returned pointer has finished.
struct COMMENDBeWriterKeyText {
    char characters[REDAOrderedDataType_TO_STRING_UINT5_ROOM];
    // fiveWords picks the printer: true for a five-word key such as a writer key followed by a
    // reader GUID, false for a plain writer key. Passing true for a plain key would read beyond
    // it.
    const char *of(const void *key, bool fiveWords) {
        REDATextBuffer buffer = {(int32_t)sizeof(characters), characters};
        const char *text = fiveWords ? REDAOrderedDataType_toStringUInt5(key, &buffer)
                                     : REDAOrderedDataType_toStringUInt(key, &buffer);
        // An empty text stands in for a failed conversion, because the result goes to a %s
        // argument, where a null pointer is undefined behaviour.
        return text != nullptr ? text : "";
    }
};

// Per-worker destination arrays: the parameter is the entry count.
void *COMMENDBeWriterService_createDestinationArray(void *countIn, REDAWorker *) {
    // The count travels inside the pointer value itself and nothing is dereferenced. It is the
    // reverse of the cast in COMMENDBeWriterService_new, which passes 4 as (void *)(intptr_t)4.
    const int32_t count = (int32_t)(intptr_t)countIn;
    REDAWeakReference *array = nullptr;
    if (QAVOsapiHeap_allocateArray(&array, count, REDAWeakReference) == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, "COMMENDBeWriterService_createDestinationArray",
                            &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                            (int)(count * (int32_t)sizeof(REDAWeakReference)));
        return nullptr;
    }
    // Unused entries have to be recognisable, so the array starts out full of invalid references
    // instead of whatever the allocation holds. COMMENDBeWriter_isValidDestination is the matching
    // test.
    for (int32_t i = 0; i < count; ++i) {
        array[i] = REDA_WEAK_REFERENCE_INVALID;
    }
    return array;
}

void COMMENDBeWriterService_destroyDestinationArray(void *array, void *, REDAWorker *) {
    QAVOsapiHeap_freeArray(array);
}

// Called once for a worker by the object factory set up in COMMENDBeWriterService_new; the room is
// then reused by that worker. Returning null reports the failed allocation to the factory.
void *COMMENDBeWriterService_createInlineQosRoom(void *, REDAWorker *) {
    COMMENDBeInlineQosRoom *room = nullptr;
    if (QAVOsapiHeap_allocateStructure(&room, COMMENDBeInlineQosRoom) == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, "COMMENDBeWriterService_createInlineQosRoom",
                            &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d, (int)sizeof(COMMENDBeInlineQosRoom));
        return nullptr;
    }
    return room;
}

void COMMENDBeWriterService_destroyInlineQosRoom(void *room, void *, REDAWorker *) {
    QAVOsapiHeap_freeStructure(room);
}

// Frees what a writer's read-only area points to (a failed creation before the record exists,
// or the record's finalizer).
void COMMENDBeWriterRO_release(COMMENDBeWriterRO *ro) {
    // Each freed pointer is set to null so the area no longer refers to memory it gave up. The
    // function may meet an area that is only partly built: the creation steps call it as soon as
    // one of them fails, and makeReadOnlyArea's initial zeroing is what makes the null tests
    // meaningful.
    if (ro->transportEncapsulations != nullptr) {
        QAVOsapiHeap_freeArray(ro->transportEncapsulations);
        ro->transportEncapsulations = nullptr;
    }
    if (ro->encapsulations != nullptr) {
        QAVOsapiHeap_freeArray(ro->encapsulations);
        ro->encapsulations = nullptr;
    }
    REDAFastBufferPool_delete(ro->transportPool);
    ro->transportPool = nullptr;
    // The shortcut holds a pointer to the group count inside the writer's read-write area. Freeing
    // it along with the record keeps that pointer from outliving the counter it refers to.
    if (ro->shortcut != nullptr) {
        QAVOsapiHeap_freeStructure(ro->shortcut);
        ro->shortcut = nullptr;
    }
}

// What createWriter takes without a property.
COMMENDWriterProperty COMMENDBeWriter_defaultProperty() {
    // Zeroing makes the default a synchronous writer: no token bucket, no encapsulation lists and
    // no fragmentation. The fields set afterwards are those for which zero would carry a different
    // meaning, and the infinite period means createWriter posts no liveliness event.
    COMMENDWriterProperty property;
    memset(&property, 0, sizeof(property));
    property.livelinessPeriod = QAVClockTime_INFINITE;
    property.maxAsynchronousFragmentSize = -1;
    property.jobGroupMaximalJobs = -1;
    property.rtpsOverhead = 512;
    return property;
}

// Starts the writer cursor and reaches the writer by its key; NULL, logged.
REDACursor *COMMENDBeWriter_gotoWriterByKeyI(COMMENDBeWriterService *service, COMMENDCursorGuard &guard,
                                             uint32_t writerKey, bool lock, const char *methodName,
                                             REDAWorker *worker) {
    // The cursor is registered with the caller's guard, so it stays positioned for as long as the
    // guard keeps it. The caller must not use the returned pointer once the guard has finished its
    // cursors.
    REDACursor *cursor = COMMENDBeWriter_startCursor(guard, service->writerCursorPerWorker[0],
                                                     COMMEND_BE_WRITER_TABLE_NAME, lock, methodName, worker);
    if (cursor == nullptr) {
        return nullptr;
    }
    // The lookup is by the exact key, for callers such as destroyWriter that are given a number
    // and not a weak reference. The key is printed in the error, since there is no reference to
    // report.
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, &writerKey)) {
        COMMENDBeWriterKeyText text;
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                            text.of(&writerKey, false));
        return nullptr;
    }
    return cursor;
}

// Resets the change since the last reading and leaves the running total alone: a pair with total
// 10 and change 3 becomes total 10 and change 0.
void COMMENDBeWriter_clearChanges(COMMENDStatisticsPair *pairs, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        pairs[i].change = 0;
    }
}

}  // namespace

// Shared helpers ------------------------------------------------------------------------------

COMMENDBeWriterService *COMMENDBeWriterService_of(COMMENDWriterService *service) {
    // Undoes the conversion made when the service was handed out. It relies on operations being
    // the first member, which the static_assert near the top enforces, and a null argument stays
    // null for the callers to test.
    return reinterpret_cast<COMMENDBeWriterService *>(service);
}

// Every writer has one head group, which stands for no destination. Its size of -1 and invalid
// destination put it ahead of the writer's real groups, so walks over the groups start from this
// key and go on until the writer key changes.
COMMENDBeGroupKey COMMENDBeWriter_headGroupKey(uint32_t writerKey) {
    COMMENDBeGroupKey key;
    // Clears padding as well as fields, so that two keys built for the same writer are identical
    // octet by octet.
    memset(&key, 0, sizeof(key));
    key.writerKey = writerKey;
    key.maxMessageSize = -1;
    key.destination = REDA_WEAK_REFERENCE_INVALID;
    return key;
}

// Chooses the destinations a remote reader is reached by. Multicast wins whenever there is any:
// with one multicast and three unicast destinations the result is the one multicast entry, count 1
// and sign -1. Without multicast the unicast list is returned with sign 1, and its count may be 0.
// The returned array belongs to the reader's read-only area.
const REDAWeakReference *COMMENDBeRemoteReaderRO_destinations(const COMMENDBeRemoteReaderRO *ro,
                                                              int32_t *count, int32_t *sign) {
    if (ro->multicastCount > 0) {
        *count = ro->multicastCount;
        *sign = -1;
        return ro->multicastDestinations;
    }
    *count = ro->unicastCount;
    *sign = 1;
    return ro->unicastDestinations;
}

// Both parts are tested, since a reference lacking either a manager or an index names no record.
// The head group's destination fails this test, which is how walks over destinations pass it by.
bool COMMENDBeWriter_isValidDestination(const REDAWeakReference *destination) {
    return destination->manager != nullptr && destination->index != -1;
}

// Adds this submodule's identity to the common cursor start, so failures are logged under the
// best-effort writer. The guard takes charge of the cursor; lock asks for the table to be locked
// as well, as the callers that add or remove records do.
REDACursor *COMMENDBeWriter_startCursor(COMMENDCursorGuard &guard, REDACursorPerWorker *cursorPerWorker,
                                        const char *tableName, bool lock, const char *methodName,
                                        REDAWorker *worker) {
    return COMMENDCursor_start(guard, cursorPerWorker, tableName, lock, COMMEND_SUBMODULE_BE_WRITER,
                               methodName, worker);
}

// which selects among the worker's three writer cursors and has to be 0, 1 or 2. A null reference
// and one that no longer leads to a record are handled alike: logged, with null returned. On
// success the cursor stands on the writer and belongs to the guard.
REDACursor *COMMENDBeWriter_gotoWriterI(COMMENDBeWriterService *service, COMMENDCursorGuard &guard,
                                        const REDAWeakReference *writerWR, int which, bool lock,
                                        const char *methodName, REDAWorker *worker) {
    REDACursor *cursor = COMMENDBeWriter_startCursor(guard, service->writerCursorPerWorker[which],
                                                     COMMEND_BE_WRITER_TABLE_NAME, lock, methodName, worker);
    if (cursor == nullptr) {
        return nullptr;
    }
    if (writerWR == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, writerWR)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                            COMMEND_BE_WRITER_TABLE_NAME);
        return nullptr;
    }
    return cursor;
}

// Gives the caller direct access to the writer's group count without going through a cursor each
// time. The cursor ends with this call but the pointer stays with the writer's record, so it must
// be dropped before the writer is destroyed. Null means either a failure or a writer that has no
// shortcut, such as an asynchronous one.
COMMENDBeWriterShortcut *COMMENDBeWriterService_getShortcut(COMMENDWriterService *serviceIn,
                                                            const REDAWeakReference *writerWR,
                                                            REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_getShortcut";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    if (service == nullptr || writerWR == nullptr || worker == nullptr) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return nullptr;
    }
    COMMENDCursorGuard guard;
    REDACursor *cursor = COMMENDBeWriter_gotoWriterI(service, guard, writerWR, 0, false, METHOD_NAME, worker);
    const COMMENDBeWriterRO *ro =
        cursor != nullptr ? static_cast<const COMMENDBeWriterRO *>(REDACursor_getReadOnlyArea(cursor))
                          : nullptr;
    return ro != nullptr ? ro->shortcut : nullptr;
}

// Positions on the writer first and then starts a second cursor on a related table, which is left
// unpositioned. The writer cursor is taken without a lock; lock applies to the second one. Both
// are held by the same guard, so the writer's key can be read while the other table is searched.
// If either step fails the result is null, though writerCursor may be set.
REDACursor *COMMENDBeWriter_startBesideWriterI(COMMENDBeWriterService *service, COMMENDCursorGuard &guard,
                                               const REDAWeakReference *writerWR, REDACursor **writerCursor,
                                               REDACursorPerWorker *cursorPerWorker, const char *tableName,
                                               bool lock, const char *methodName, REDAWorker *worker) {
    *writerCursor = COMMENDBeWriter_gotoWriterI(service, guard, writerWR, 0, false, methodName, worker);
    return *writerCursor == nullptr
               ? nullptr
               : COMMENDBeWriter_startCursor(guard, cursorPerWorker, tableName, lock, methodName, worker);
}

COMMENDBeRemoteReaderKey COMMENDBeWriter_remoteReaderKey(uint32_t writerKey,
                                                         const MIGGuid *remoteReaderGuid) {
    COMMENDBeRemoteReaderKey key;
    // The key is written over cleared memory, so any padding has the same contents in each key
    // built here.
    memset(&key, 0, sizeof(key));
    key.writerKey = writerKey;
    key.remoteReaderGuid = *remoteReaderGuid;
    return key;
}

// Takes a snapshot of the writer's state without the counters: the copy stops at statisticsBlock,
// so that part of the caller's structure keeps whatever it held. Code working on the snapshot must
// not read statistics from its own block.
bool COMMENDBeWriter_copyWriterI(REDACursor *writerCursor, COMMENDBeWriterRW *writer,
                                 const char *methodName) {
    if (!REDACursor_copyReadWriteArea(writerCursor, nullptr, writer,
                                      (int32_t)offsetof(COMMENDBeWriterRW, statisticsBlock), 0, 0)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                            COMMEND_BE_WRITER_TABLE_NAME);
        return false;
    }
    return true;
}

// A linear search that returns the first match, so if an id were listed twice the later entry
// would not be reached. -1 covers both an empty list and an unknown id and has to be tested before
// it is used as an index.
int32_t COMMENDBeWriterRO_encapsulationIndex(const COMMENDBeWriterRO *ro, uint16_t id) {
    for (int32_t i = 0; i < ro->encapsulationCount; ++i) {
        if (ro->encapsulations[i].encapsulationId == id) {
            return i;
        }
    }
    return -1;
}

// Adds one event to the writer's counters. Data and gaps count both the event and its octets: a
// 200-octet sample adds 1 to the samples sent and 200 to the bytes sent. A filtered sample was not
// sent, so its bytes argument is ignored.
void COMMENDBeWriter_countWriter(COMMENDLocalWriterStatistics *statistics, COMMENDBeWriterCount kind,
                                 int64_t bytes) {
    COMMENDStatisticsPair *pairs = statistics->pairs;
    switch (kind) {
        case COMMEND_BE_COUNT_DATA:
            COMMENDStatisticsPair_add(&pairs[COMMEND_STATISTICS_SAMPLES_SENT], 1);
            COMMENDStatisticsPair_add(&pairs[COMMEND_STATISTICS_BYTES_SENT], bytes);
            break;
        case COMMEND_BE_COUNT_GAP:
            COMMENDStatisticsPair_add(&pairs[COMMEND_STATISTICS_GAPS_SENT], 1);
            COMMENDStatisticsPair_add(&pairs[COMMEND_STATISTICS_GAP_BYTES_SENT], bytes);
            break;
        case COMMEND_BE_COUNT_FILTERED:
            COMMENDStatisticsPair_add(&pairs[COMMEND_STATISTICS_SAMPLES_FILTERED], 1);
            break;
    }
}

// The cast depends on the leading pairs of both statistics types having the same order and layout.
// A change to one type's pairs has to be made in the other as well, or reader counters would land
// in the wrong places.
void COMMENDBeWriter_countReader(COMMENDMatchedSubscriptionStatistics *statistics, COMMENDBeWriterCount kind,
                                 int64_t bytes) {
    // The same pairs as the writer's record.
    COMMENDBeWriter_countWriter(reinterpret_cast<COMMENDLocalWriterStatistics *>(statistics), kind, bytes);
}

// Groups use their own, locator-based pair indexes, so the writer's counting function cannot be
// reused here. Filtered samples fall through both branches and leave the group's counters
// untouched.
void COMMENDBeWriter_countGroup(COMMENDMatchedSubscriptionStatistics *statistics, COMMENDBeWriterCount kind,
                                int64_t bytes) {
    COMMENDStatisticsPair *pairs = statistics->pairs;
    if (kind == COMMEND_BE_COUNT_DATA) {
        COMMENDStatisticsPair_add(&pairs[COMMEND_LOCATOR_STATISTICS_SAMPLES_SENT], 1);
        COMMENDStatisticsPair_add(&pairs[COMMEND_LOCATOR_STATISTICS_BYTES_SENT], bytes);
    } else if (kind == COMMEND_BE_COUNT_GAP) {
        COMMENDStatisticsPair_add(&pairs[COMMEND_LOCATOR_STATISTICS_GAPS_SENT], 1);
        COMMENDStatisticsPair_add(&pairs[COMMEND_LOCATOR_STATISTICS_GAP_BYTES_SENT], bytes);
    }
}

// Creation and end ----------------------------------------------------------------------------

COMMENDWriterService *COMMENDBeWriterService_new(REDADatabase *database, COMMENDFacade *facade,
                                                 const COMMENDBeWriterServiceProperty *propertyIn,
                                                 REDAExclusiveArea *exclusiveArea, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_new";
    // The property is missing from this test on purpose of the default below: a null property is
    // allowed, while the database, facade, exclusive area and worker are needed for creating the
    // tables.
    if (database == nullptr || facade == nullptr || exclusiveArea == nullptr || worker == nullptr) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return nullptr;
    }
    const COMMENDBeWriterServiceProperty *property =
        propertyIn != nullptr ? propertyIn : &COMMEND_BE_WRITER_SERVICE_PROPERTY_DEFAULT;
    // The per-worker destination arrays are sized from this number, so zero or a negative value is
    // refused before anything has been allocated.
    if (property->maxDestinationsPerMessage < 1) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return nullptr;
    }
    COMMENDBeWriterService *service = nullptr;
    if (QAVOsapiHeap_allocateStructure(&service, COMMENDBeWriterService) == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                            (int)sizeof(COMMENDBeWriterService));
        return nullptr;
    }
    // From here the caller sees just this member. Each entry takes the same pointer back as its
    // first argument and recovers the service from it with COMMENDBeWriterService_of.
    COMMENDWriterService *operations = &service->operations;
    operations->createWriter = COMMENDBeWriterService_createWriter;
    operations->setWriterProperty = COMMENDBeWriterService_setWriterProperty;
    operations->destroyWriter = COMMENDBeWriterService_destroyWriter;
    operations->assertGroup = COMMENDBeWriterService_assertGroup;
    operations->removeGroup = COMMENDBeWriterService_removeGroup;
    operations->assertRemoteReader = COMMENDBeWriterService_assertRemoteReader;
    operations->removeRemoteReader = COMMENDBeWriterService_removeRemoteReader;
    operations->invalidateRemoteFilterPolicy = COMMENDBeWriterService_invalidateRemoteFilterPolicy;
    operations->write = COMMENDBeWriterService_write;
    // There is no operation here for a changed range of sequence numbers, so a caller has to test
    // this entry for null before calling through it.
    operations->firstLastSequenceNumberChanged = nullptr;
    operations->assertLiveliness = COMMENDBeWriterService_assertLiveliness;
    operations->shutdown = COMMENDBeWriterService_shutdown;
    operations->deleteService = COMMENDBeWriterService_delete;
    operations->getMatchedDestinations = COMMENDBeWriterService_getMatchedDestinations;
    operations->getLocalWriterStatistics = COMMENDBeWriterService_getLocalWriterStatistics;
    operations->getMatchedSubscriptionStatistics = COMMENDBeWriterService_getMatchedSubscriptionStatistics;
    operations->getMatchedSubscriptionStatisticsByLocator =
        COMMENDBeWriterService_getMatchedSubscriptionStatisticsByLocator;
    operations->setLocalWriterStatistics = COMMENDBeWriterService_setLocalWriterStatistics;
    operations->setMatchedSubscriptionStatistics = COMMENDBeWriterService_setMatchedSubscriptionStatistics;
    operations->setMatchedSubscriptionStatisticsByLocator =
        COMMENDBeWriterService_setMatchedSubscriptionStatisticsByLocator;
    service->database = database;
    service->facade = facade;
    // The service itself is the listener's parameter, which is how the event callbacks find it.
    // The service must therefore stay allocated for as long as such events can still arrive.
    service->keepLivelinessListener = {COMMENDBeWriterService_onKeepLivelinessEvent, service};
    service->asynchPubCompleteListener = {COMMENDBeWriterService_onAsynchPubCompleteEvent, service};
    service->maxDestinationsPerMessage = property->maxDestinationsPerMessage;
    // Computed once, as the size of the third destination array: a limit of 4 gives 16 entries.
    service->maxDestinationsPerMessageTimes4 = 4 * property->maxDestinationsPerMessage;

    // These descriptions live on the stack and are passed to the table creation by address. Each
    // pairs a size and alignment with the comparison that orders it; the key comparisons decide
    // the order in which walks over one writer's records proceed.
    REDAOrderedDataType writerKey, writerRO, writerRW, readerKey, readerRO, readerRW, groupKey, groupRW,
        wrgKey, wrgRW;
    REDAOrderedDataType_define(&writerKey, (int32_t)sizeof(uint32_t), (int32_t)alignof(uint32_t),
                               REDAOrderedDataType_compareUInt, REDAOrderedDataType_printUInt);
    REDAOrderedDataType_define(&writerRO, (int32_t)sizeof(COMMENDBeWriterRO),
                               (int32_t)alignof(COMMENDBeWriterRO), COMMENDBeWriter_compareWriterRO, nullptr);
    REDAOrderedDataType_define(&writerRW, (int32_t)sizeof(COMMENDBeWriterRW),
                               (int32_t)alignof(COMMENDBeWriterRW), COMMENDBeWriter_compareWriterRW, nullptr);
    REDAOrderedDataType_define(&readerKey, (int32_t)sizeof(COMMENDBeRemoteReaderKey),
                               (int32_t)alignof(COMMENDBeRemoteReaderKey), REDAOrderedDataType_compareUInt5,
                               REDAOrderedDataType_printUInt5);
    REDAOrderedDataType_define(&readerRO, (int32_t)sizeof(COMMENDBeRemoteReaderRO),
                               (int32_t)alignof(COMMENDBeRemoteReaderRO),
                               COMMENDBeWriter_compareRemoteReaderRO, nullptr);
    REDAOrderedDataType_define(&readerRW, (int32_t)sizeof(COMMENDBeRemoteReaderRW),
                               (int32_t)alignof(COMMENDBeRemoteReaderRW),
                               COMMENDBeWriter_compareRemoteReaderRW, nullptr);
    // Group keys are compared field by field, writer key included, so the groups of one writer lie
    // next to each other. The walks in destroyWriter and COMMENDBeWriter_forDestinationGroups stop
    // at the first foreign writer key and depend on this.
    REDAOrderedDataType_define(&groupKey, (int32_t)sizeof(COMMENDBeGroupKey),
                               (int32_t)alignof(COMMENDBeGroupKey), COMMENDKey_compareUIntIntWeakReference,
                               nullptr);
    REDAOrderedDataType_define(&groupRW, (int32_t)sizeof(COMMENDBeGroupRW),
                               (int32_t)alignof(COMMENDBeGroupRW), COMMENDBeWriter_compareGroupRW, nullptr);
    REDAOrderedDataType_define(&wrgKey, (int32_t)sizeof(COMMENDKeyUIntTwoWeakReferences),
                               (int32_t)alignof(COMMENDKeyUIntTwoWeakReferences),
                               COMMENDKey_compareUIntTwoWeakReferences, nullptr);
    REDAOrderedDataType_define(&wrgRW, (int32_t)sizeof(COMMENDBeWriterReaderGroupRW),
                               (int32_t)alignof(COMMENDBeWriterReaderGroupRW),
                               COMMENDBeWriter_compareWriterReaderGroupRW, nullptr);
    // One row for each table, so that creation, cursor setup and the undoing of a failure can run
    // as loops over the same index. A null readOnly description means the table has no read-only
    // area, and cursorsPerWorker points at the service's slots for the cursors.
    struct TableToMake {
        const char *name;
        const REDAOrderedDataType *key;
        const REDAOrderedDataType *readOnly;
        const REDAOrderedDataType *readWrite;
        const COMMENDServiceTableProperty *hint;
        REDATableRecordFinalizeFunction recordFinalizer;
        REDACursorPerWorker **cursorsPerWorker;
        int cursorCount;
    };
    // The link table borrows the group table's hint, as the property carries no hint of its own
    // for it. The writer table is the one with a finalizer, because writer records own heap memory
    // through their read-only area. The row order matters: made is indexed in parallel with it.
    const TableToMake tables[4] = {
        {COMMEND_BE_WRITER_TABLE_NAME, &writerKey, &writerRO, &writerRW, &property->writerTableHint,
         COMMENDBeWriterService_onWriterFinalized, service->writerCursorPerWorker, 3},
        {COMMEND_BE_REMOTE_READER_TABLE_NAME, &readerKey, &readerRO, &readerRW,
         &property->remoteReaderTableHint, nullptr, service->remoteReaderCursorPerWorker, 3},
        {COMMEND_BE_GROUP_TABLE_NAME, &groupKey, nullptr, &groupRW, &property->groupTableHint, nullptr,
         service->groupCursorPerWorker, 3},
        {COMMEND_BE_WRITER_READER_GROUP_TABLE_NAME, &wrgKey, nullptr, &wrgRW, &property->groupTableHint,
         nullptr, &service->writerReaderGroupCursorPerWorker, 1},
    };
    // Starting with invalid references lets the failure path tell which tables were really
    // created. If the third creation fails, entries 0 and 1 are removed and entries 2 and 3 are
    // skipped.
    REDAWeakReference made[4] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID,
                                 REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID};
    bool ok = true;
    for (int i = 0; ok && i < 4; ++i) {
        const TableToMake &t = tables[i];
        // All four tables take the same unsigned-integer hash function, even those with compound
        // keys; the bucket count comes from each table's own hint.
        const REDAHashedSkiplistHashDescription hash = {REDAHashedSkiplist_hashUInt, t.hint->hashBucketCount};
        // The facade is passed along as the finalizer's parameter, although
        // COMMENDBeWriterService_onWriterFinalized makes no use of it. The tables share the
        // exclusive area the caller gave.
        if (!REDADatabase_createTable(database, &made[i], t.name, t.key, t.readOnly, t.readWrite, &hash,
                                      exclusiveArea, nullptr, nullptr, t.recordFinalizer, facade,
                                      &t.hint->table, nullptr, worker)) {
            // Reset so that whatever the failed call may have left here is not taken for a table
            // to remove.
            made[i] = REDA_WEAK_REFERENCE_INVALID;
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_DATABASE_CREATE_TABLE_FAILURE_s,
                                t.name);
            ok = false;
        }
    }
    // Cursors come after all the tables exist, in a separate loop. Once one cursor cannot be made,
    // ok stays false, the current table's row is finished and the outer loop ends.
    for (int i = 0; ok && i < 4; ++i) {
        for (int c = 0; c < tables[i].cursorCount; ++c) {
            tables[i].cursorsPerWorker[c] = REDADatabase_createCursorPerWorker(database, &made[i]);
            ok = ok && tables[i].cursorsPerWorker[c] != nullptr;
        }
    }
    if (ok) {
        // Matches destinationArrayPerWorker by index: two arrays of the plain limit and one four
        // times as long. With a limit of 4 these are 4, 4 and 16 entries.
        const int32_t counts[3] = {service->maxDestinationsPerMessage, service->maxDestinationsPerMessage,
                                   service->maxDestinationsPerMessageTimes4};
        static const char *const NAMES[3] = {"bew destinations", "bew destinations 2", "bew destinations x4"};
        for (int i = 0; i < 3; ++i) {
            // This registers how to create and destroy the array; the functions receive the count
            // through the pointer-sized parameter. The labels in NAMES must stay in step with
            // counts.
            service->destinationArrayPerWorker[i] = REDAWorkerFactory_createObjectPerWorker(
                facade->workerFactory, NAMES[i], COMMENDBeWriterService_createDestinationArray,
                (void *)(intptr_t)counts[i], COMMENDBeWriterService_destroyDestinationArray, nullptr);
            ok = ok && service->destinationArrayPerWorker[i] != nullptr;
        }
        service->inlineQosPerWorker = REDAWorkerFactory_createObjectPerWorker(
            facade->workerFactory, "bew inline QoS", COMMENDBeWriterService_createInlineQosRoom, nullptr,
            COMMENDBeWriterService_destroyInlineQosRoom, nullptr);
        ok = ok && service->inlineQosPerWorker != nullptr;
        if (!ok) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_CREATE_OBJECT_FAILURE);
        }
    }
    if (ok) {
        return operations;
    }
    // Removes the tables in the reverse order of creation, passing over those that were not made.
    // This happens before the service is deleted, while the service's database and cursor slots
    // still exist.
    for (int i = 3; i >= 0; --i) {
        if (made[i].manager != nullptr) {
            COMMENDTable_removeByReference(database, &made[i], worker);
        }
    }
    COMMENDBeWriterService_delete(operations, worker);
    return nullptr;
}

// Removes the four tables but leaves the service structure, its cursors and its per-worker objects
// for COMMENDBeWriterService_delete. Removing the writer table leads to the writer finalizer,
// which frees what each writer's read-only area owns.
void COMMENDBeWriterService_shutdown(COMMENDWriterService *serviceIn, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_shutdown";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    if (service == nullptr || service->database == nullptr) {
        return;
    }
    const struct {
        REDACursorPerWorker *cursorPerWorker;
        const char *name;
    } tables[4] = {{service->writerCursorPerWorker[0], COMMEND_BE_WRITER_TABLE_NAME},
                   {service->groupCursorPerWorker[0], COMMEND_BE_GROUP_TABLE_NAME},
                   {service->remoteReaderCursorPerWorker[0], COMMEND_BE_REMOTE_READER_TABLE_NAME},
                   {service->writerReaderGroupCursorPerWorker, COMMEND_BE_WRITER_READER_GROUP_TABLE_NAME}};
    COMMENDCursorGuard guard;
    REDACursor *cursors[4] = {};
    // All four cursors are started, with locks, before the first table is removed. If one cannot
    // be had the function returns with every table still in place.
    for (int i = 0; i < 4; ++i) {
        cursors[i] = COMMENDBeWriter_startCursor(guard, tables[i].cursorPerWorker, tables[i].name, true,
                                                 METHOD_NAME, worker);
        if (cursors[i] == nullptr) {
            return;
        }
    }
    // A table that cannot be removed is logged and the loop carries on, so one failure does not
    // keep the others from being removed.
    for (int i = 0; i < 4; ++i) {
        if (!REDACursor_removeTable(cursors[i], nullptr, nullptr)) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_TABLE_FAILURE_s,
                                tables[i].name);
        }
    }
}

// Releases what COMMENDBeWriterService_new allocated apart from the tables themselves, which
// shutdown or the failure path of the creation takes care of. The database and the facade's worker
// factory must still exist, because the cursors and per-worker objects are returned to them.
void COMMENDBeWriterService_delete(COMMENDWriterService *serviceIn, REDAWorker *) {
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    if (service == nullptr) {
        return;
    }
    if (service->database != nullptr) {
        REDACursorPerWorker *all[10] = {
            service->writerCursorPerWorker[0],       service->writerCursorPerWorker[1],
            service->writerCursorPerWorker[2],       service->groupCursorPerWorker[0],
            service->groupCursorPerWorker[1],        service->groupCursorPerWorker[2],
            service->remoteReaderCursorPerWorker[0], service->remoteReaderCursorPerWorker[1],
            service->remoteReaderCursorPerWorker[2], service->writerReaderGroupCursorPerWorker};
        // The null test is for a creation that stopped early: the failure path calls this function
        // when some cursors may not have been made.
        for (REDACursorPerWorker *cursorPerWorker : all) {
            if (cursorPerWorker != nullptr) {
                REDADatabase_destroyCursorPerWorker(service->database, cursorPerWorker);
            }
        }
        REDAWorkerFactory *factory = service->facade->workerFactory;
        for (REDAObjectPerWorker *object : service->destinationArrayPerWorker) {
            REDAWorkerFactory_destroyObjectPerWorker(factory, object);
        }
        REDAWorkerFactory_destroyObjectPerWorker(factory, service->inlineQosPerWorker);
    }
    memset(service, 0, sizeof(*service));
    QAVOsapiHeap_freeStructure(service);
}

// Called by the database when a writer's record is finalized, which makes the record the owner of
// the arrays, the pool and the shortcut. Code that has handed a read-only area to a record must
// not release it as well.
void COMMENDBeWriterService_onWriterFinalized(void *, void *, void *readOnlyArea, void *, REDAWorker *) {
    COMMENDBeWriterRO_release(static_cast<COMMENDBeWriterRO *>(readOnlyArea));
}

// Writers -----------------------------------------------------------------------------------

namespace {

// What the steps of one writer's creation share; lives on the caller's stack for the call.
struct COMMENDBeCreateWriter {
    COMMENDBeWriterService *service = nullptr;
    const char *methodName = nullptr;
    REDAWorker *worker = nullptr;
    // Points at createWriter's local copy of the property, so it is good for the duration of that
    // call and nothing may keep it. Lists that have to last are copied into the read-only area.
    const COMMENDWriterProperty *property = nullptr;
    uint32_t writerKey = 0;
    // Belongs to the caller and is filled in when the writer's record is asserted.
    // COMMENDBeCreateWriter_assertJobGroup reads it to build its key, so it has to run after that
    // point.
    REDAWeakReference *writerWR = nullptr;
    // Given to both new records, the head group's and the writer's, so that the two are protected
    // by the same area.
    REDAExclusiveArea *writerExclusiveArea = nullptr;
    REDACursor *groupCursor = nullptr;   // locked
    REDACursor *writerCursor = nullptr;  // locked
};

// The property a writer can be made with: its lists where it counts entries, and a thread for
// the agents of an asynchronous writer.
bool COMMENDBeWriter_isValidProperty(const COMMENDWriterProperty &property) {
    // A count above zero needs a list to copy from, while a null list with count 0 is accepted.
    // Negative counts are refused because they are later multiplied into allocation and copy
    // sizes.
    if (property.transportEncapsulationInfoCount < 0 || property.encapsulationInfoCount < 0 ||
        (property.transportEncapsulationInfoCount > 0 && property.transportEncapsulationInfo == nullptr) ||
        (property.encapsulationInfoCount > 0 && property.encapsulationInfo == nullptr)) {
        return false;
    }
    // A token bucket is what marks a writer as asynchronous throughout the creation. Without one
    // the thread is not looked at and may be null.
    return property.tokenBucket == nullptr || property.asynchronousThread != nullptr;
}

// Starts the locked group and writer cursors; false, logged, when either cannot be.
bool COMMENDBeCreateWriter_startCursors(COMMENDBeCreateWriter &c, COMMENDCursorGuard &guard) {
    // The group cursor comes first and the writer cursor is not attempted if it fails. A cursor
    // already started is left to the guard, so the caller can simply return.
    c.groupCursor = COMMENDBeWriter_startCursor(guard, c.service->groupCursorPerWorker[0],
                                                COMMEND_BE_GROUP_TABLE_NAME, true, c.methodName, c.worker);
    c.writerCursor =
        c.groupCursor == nullptr
            ? nullptr
            : COMMENDBeWriter_startCursor(guard, c.service->writerCursorPerWorker[0],
                                          COMMEND_BE_WRITER_TABLE_NAME, true, c.methodName, c.worker);
    return c.writerCursor != nullptr;
}

// Copies the property's encapsulation lists into arrays the read-only area owns; false, with
// nothing left allocated, when either cannot be allocated.
bool COMMENDBeCreateWriter_copyEncapsulations(const COMMENDBeCreateWriter &c, COMMENDBeWriterRO *ro) {
    const COMMENDWriterProperty &property = *c.property;
    // The count is stored even when it is 0, in which case the array pointer stays null from the
    // earlier zeroing and loops over the list do nothing.
    ro->transportEncapsulationCount = property.transportEncapsulationInfoCount;
    if (ro->transportEncapsulationCount > 0) {
        if (QAVOsapiHeap_allocateArray(&ro->transportEncapsulations, ro->transportEncapsulationCount,
                                       COMMENDTransportEncapsulationInfo) == nullptr) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVLOG_ANY_FAILURE_s,
                                "alloc array for transportEncapsulationInfo");
            return false;
        }
        // The caller's list may go away after createWriter returns, so the record keeps its own
        // copy. Entries are copied bitwise, so anything an entry points to is still shared with
        // the caller's list.
        memcpy(ro->transportEncapsulations, property.transportEncapsulationInfo,
               sizeof(COMMENDTransportEncapsulationInfo) * (size_t)ro->transportEncapsulationCount);
    }
    ro->encapsulationCount = property.encapsulationInfoCount;
    if (ro->encapsulationCount > 0) {
        if (QAVOsapiHeap_allocateArray(&ro->encapsulations, ro->encapsulationCount,
                                       COMMENDEncapsulationInfo) == nullptr) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVLOG_ANY_FAILURE_s,
                                "alloc array for encapsulationInfo");
            // By now the transport list may have been allocated, so the release frees it too. The
            // first failure above needs no such call, since nothing had been allocated then.
            COMMENDBeWriterRO_release(ro);
            return false;
        }
        memcpy(ro->encapsulations, property.encapsulationInfo,
               sizeof(COMMENDEncapsulationInfo) * (size_t)ro->encapsulationCount);
    }
    return true;
}

// The pool of the buffers a new destination's transports are listed in, one entry per
// transport of the writer; false, with the area released, when it cannot be made.
bool COMMENDBeCreateWriter_newTransportPool(const COMMENDBeCreateWriter &c, COMMENDBeWriterRO *ro) {
    REDAFastBufferPoolProperty poolProperty = REDAFastBufferPoolProperty_DEFAULT;
    poolProperty.growth = {2, -1, -1};
    // At least one entry, so that a writer without transports does not ask for buffers of size 0.
    // Three transports give buffers of three pointers, 24 octets where a pointer takes 8.
    const int32_t poolEntries = ro->transportEncapsulationCount > 0 ? ro->transportEncapsulationCount : 1;
    ro->transportPool = REDAFastBufferPool_new(poolEntries * (int32_t)sizeof(VORN_Transport_Plugin *),
                                               (int32_t)alignof(VORN_Transport_Plugin *), &poolProperty);
    if (ro->transportPool == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVLOG_CREATION_FAILURE_s,
                            "transport plugin pool");
        COMMENDBeWriterRO_release(ro);
        return false;
    }
    return true;
}

// A writer that fragments: the room a fragment has in the smallest message its transports
// take, less the RTPS overhead (an asynchronous writer's own limit when smaller); false, with
// the area released, when the transports cannot tell.
bool COMMENDBeCreateWriter_setFragmentSize(const COMMENDBeCreateWriter &c, COMMENDBeWriterRO *ro) {
    // A writer that does not fragment keeps the fragment size 0 set by the zeroing of the area,
    // and its transports are not asked.
    if (!ro->fragmentationAllowed) {
        return true;
    }
    int32_t size = 0;
    if (!QAVNetioConfigurator_getMinMaxMessageSize(c.service->facade->configurator,
                                                   ro->transportAliases.value, &size, c.worker)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVLOG_ANY_FAILURE_s,
                            "failed to determine fragment size");
        COMMENDBeWriterRO_release(ro);
        return false;
    }
    // With a smallest message of 1400 octets and an overhead of 512 a fragment gets 888 octets.
    ro->fragmentSize = size - ro->rtpsOverhead;
    // A smallest message of 512 with an overhead of 512 leaves no room. This is logged and stored
    // as 0, not as a negative size, and the creation of the writer still goes on.
    if (ro->fragmentSize <= 0) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, c.methodName, &COMMEND_BE_WRITER_TEXT_s,
                            "fragment size not large enough for RTPS overhead");
        ro->fragmentSize = 0;
    }
    const bool asynchronous = c.property->tokenBucket != nullptr;
    // The asynchronous limit can lower the size but not raise it: with 888 octets available, a
    // limit of 500 gives 500 and a limit of 2000 leaves 888. The default limit of -1, and 0 as
    // well, mean that no limit applies.
    if (asynchronous && ro->maxFragmentBytes > 0 && ro->maxFragmentBytes < ro->fragmentSize) {
        ro->fragmentSize = ro->maxFragmentBytes;
    }
    return true;
}

// The hand-off shortcut of a synchronous writer none of whose encapsulations gives its
// serialization buffers back: for the others a write without a reader still has work to do.
// Its group count is pointed at once the record exists.
bool COMMENDBeCreateWriter_newShortcut(const COMMENDBeCreateWriter &c, COMMENDBeWriterRO *ro) {
    // Returning true without a shortcut is a normal outcome, and ro->shortcut staying null is how
    // it is recorded. An asynchronous writer gets none.
    if (ro->tokenBucket != nullptr) {
        return true;
    }
    // One encapsulation that wants its buffer back is enough to rule the shortcut out. A writer
    // with an empty list passes the loop and gets one.
    for (int32_t i = 0; i < ro->encapsulationCount; ++i) {
        if (ro->encapsulations[i].returnSerializationBuffer) {
            return true;
        }
    }
    if (QAVOsapiHeap_allocateStructure(&ro->shortcut, COMMENDBeWriterShortcut) == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                            (int)sizeof(COMMENDBeWriterShortcut));
        COMMENDBeWriterRO_release(ro);
        return false;
    }
    // The group count pointer stays null until COMMENDBeCreateWriter_assertWriter has a record
    // whose counter it can point to.
    memset(ro->shortcut, 0, sizeof(*ro->shortcut));
    return true;
}

// The read-only area and what it owns; until the record holds them, a failure frees them here.
bool COMMENDBeCreateWriter_makeReadOnlyArea(const COMMENDBeCreateWriter &c,
                                            const COMMENDPresHandle *writerHandle, COMMENDBeWriterRO *ro) {
    const COMMENDWriterProperty &property = *c.property;
    memset(ro, 0, sizeof(*ro));  // compared octet by octet
    ro->protectInstanceChanges = property.keyedWriter;
    // Without a handle the record reference is set explicitly to the invalid value, as the zeroed
    // contents are not relied on to mean invalid.
    if (writerHandle != nullptr) {
        ro->writerGuid = *writerHandle;
    } else {
        ro->writerGuid.record = REDA_WEAK_REFERENCE_INVALID;
    }
    ro->transportAliases = property.aliasList;
    // Session mode switches fragmentation off even when the property enables it, so such a writer
    // also ends up with a fragment size of 0.
    ro->fragmentationAllowed = (property.fragmentationEnabled && !property.heartbeatSessionMode) ? 1 : 0;
    ro->tokenBucket = property.tokenBucket;
    ro->agentThread = property.asynchronousThread;
    ro->maxFragmentBytes = property.maxAsynchronousFragmentSize;
    ro->use43LargeDataFormat = property.fragmentKeepDataFlag;
    // A negative overhead means unspecified and becomes 512, the same figure the default property
    // uses. An overhead of 0 is taken literally.
    ro->rtpsOverhead = property.rtpsOverhead < 0 ? 512 : property.rtpsOverhead;
    // The order of the steps matters. The pool is sized from the copied transport count, the
    // fragment size uses the overhead and limit set above, and the shortcut looks at the copied
    // encapsulations. Each step that fails has already released what the area held, and the chain
    // stops there, so the caller has nothing left to free.
    return COMMENDBeCreateWriter_copyEncapsulations(c, ro) && COMMENDBeCreateWriter_newTransportPool(c, ro) &&
           COMMENDBeCreateWriter_setFragmentSize(c, ro) && COMMENDBeCreateWriter_newShortcut(c, ro);
}

// The head record of the writer's groups; false, with the area released, when it cannot be
// made.
bool COMMENDBeCreateWriter_assertHeadGroup(const COMMENDBeCreateWriter &c, COMMENDBeWriterRO *ro,
                                           REDAWeakReference *headWR) {
    // The head is made before the writer's record because that record stores a reference to it in
    // headGroup.
    const COMMENDBeGroupKey headKey = COMMENDBeWriter_headGroupKey(c.writerKey);
    int existed = 0;
    COMMENDBeGroupRW *head = static_cast<COMMENDBeGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
        c.groupCursor, nullptr, &existed, headWR, &headKey, nullptr, c.writerExclusiveArea));
    // An existing head counts as a failure, not as something to reuse: the writer is new, so a
    // group record already under its key would belong to something else. The caller then still has
    // no record, so the read-only area is released here.
    if (head == nullptr || existed) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVLOG_ASSERT_FAILURE_s,
                            COMMEND_BE_GROUP_TABLE_NAME);
        REDACursor_finishReadWriteArea(c.groupCursor);
        COMMENDBeWriterRO_release(ro);
        return false;
    }
    memset(head, 0, sizeof(*head));
    // The pointer refers to the block inside this same record, so it can be set only once the
    // record's own memory is known.
    head->statistics = &head->statisticsBlock;
    // This and the references below have their own markers for nothing chosen yet, so they are set
    // after the zeroing and not left at 0.
    head->encapsulationId = COMMEND_BE_ENCAPSULATION_NONE;
    head->readerSlots[0] = head->readerSlots[1] = head->readerSlots[2] = head->readerSlots[3] =
        REDA_WEAK_REFERENCE_INVALID;
    head->encapsulationChooser = REDA_WEAK_REFERENCE_INVALID;
    // Ends the modification before the cursor is used again; createWriter may reposition it to
    // take the head back.
    REDACursor_finishReadWriteArea(c.groupCursor);
    return true;
}

// The job group of an asynchronous writer's samples, whose completion the dispatcher reports.
bool COMMENDBeCreateWriter_assertJobGroup(const COMMENDBeCreateWriter &c, COMMENDBeWriterRW *rw) {
    COMMENDBeWriterService *service = c.service;
    // The key is the writer's reference followed by the value of the service pointer, which tells
    // apart equal references of different services. The rest is zeroed so that it holds no stray
    // octets. QAVEventJobDispatcher_KEY_SIZE must be at least as large as the two parts together.
    unsigned char groupKey[QAVEventJobDispatcher_KEY_SIZE];
    memset(groupKey, 0, sizeof(groupKey));
    memcpy(groupKey, c.writerWR, sizeof(*c.writerWR));
    // Copies the pointer's value, taken from the local variable, and not the contents of the
    // service.
    memcpy(groupKey + sizeof(*c.writerWR), &service, sizeof(service));
    // The property's limit on jobs comes with pruning of the oldest job that has not started.
    // Notification is asked for completed, dropped and pruned jobs alike, so a sample that was not
    // sent is reported as well as one that was.
    const QAVEventJobDispatcherGroupProperty groupProperty = {
        c.property->jobGroupMaximalJobs, QAVEventJobDispatcher_PRUNE_OLDEST_UNSTARTED,
        QAVEventJobDispatcher_EVENT_JOB_COMPLETED | QAVEventJobDispatcher_EVENT_JOB_DROPPED |
            QAVEventJobDispatcher_EVENT_JOB_PRUNED};
    rw->jobGroup = QAVEventJobDispatcher_assertGroup(service->facade->jobDispatcher, nullptr,
                                                     COMMENDBeWriterService_asynchPubComplete, groupKey,
                                                     &groupProperty, c.worker);
    if (rw->jobGroup == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVLOG_ANY_FAILURE_s, "assert job group");
        return false;
    }
    return true;
}

// The writer's record, which takes over what the read-only area owns (its finalizer frees
// it); false when it cannot be made, or its job group cannot (the record is removed again).
bool COMMENDBeCreateWriter_assertWriter(const COMMENDBeCreateWriter &c, COMMENDBeWriterRO *ro,
                                        const REDAWeakReference &headWR,
                                        COMMENDWriterSampleListener *sampleListener,
                                        COMMENDWriterStatusListener *statusListener,
                                        const REDASequenceNumber *lastSn,
                                        const REDASequenceNumber *lastVirtualSn) {
    const COMMENDWriterProperty &property = *c.property;
    int existed = 0;
    COMMENDBeWriterRW *rw = static_cast<COMMENDBeWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
        c.writerCursor, nullptr, &existed, c.writerWR, &c.writerKey, ro, c.writerExclusiveArea));
    // createWriter has already looked for the key, so an existing record is treated as an error
    // here and its contents are not touched.
    if (rw == nullptr || existed) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVLOG_ASSERT_FAILURE_s,
                            COMMEND_BE_WRITER_TABLE_NAME);
        if (rw != nullptr) {
            REDACursor_finishReadWriteArea(c.writerCursor);
        }
        if (!existed) {
            COMMENDBeWriterRO_release(ro);  // no record took them
        }
        return false;
    }
    memset(rw, 0, sizeof(*rw));
    rw->statistics = &rw->statisticsBlock;
    rw->transportPriority = property.transportPriority;
    rw->livelinessPeriod = property.livelinessPeriod;
    // Without starting sequence numbers both counters begin at {0, 0}. The values are copied, so
    // the caller's variables need not stay around.
    rw->lastSn = lastSn != nullptr ? *lastSn : REDASequenceNumber{0, 0};
    rw->lastVirtualSn = lastVirtualSn != nullptr ? *lastVirtualSn : REDASequenceNumber{0, 0};
    rw->sampleListener = sampleListener;
    rw->statusListener = statusListener;
    rw->batching = property.heartbeatBatchMode ? 1 : 0;
    rw->sessions = property.heartbeatSessionMode ? 1 : 0;
    // Keeps the way from the writer to its head group without a search by key.
    rw->headGroup = headWR;
    // The counter's address is known only now that the record exists. From here a holder of the
    // shortcut sees changes of groupCount directly.
    if (ro->shortcut != nullptr) {
        ro->shortcut->groupCount = &rw->groupCount;
    }
    // A synchronous writer needs no job group and succeeds at once. The asynchronous case has to
    // come after the assertion above, because the group's key contains the new record's reference.
    const bool ok = property.tokenBucket == nullptr || COMMENDBeCreateWriter_assertJobGroup(c, rw);
    // The modification is finished whether or not the job group was made, and before a removal.
    // Removing the record runs its finalizer, which frees the contents of the read-only area;
    // releasing them here too would free them twice.
    REDACursor_finishReadWriteArea(c.writerCursor);
    if (!ok && !REDACursor_removeRecord(c.writerCursor, nullptr, nullptr)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, c.methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                            COMMEND_BE_WRITER_TABLE_NAME);
    }
    return ok;
}

}  // namespace

bool COMMENDBeWriterService_createWriter(COMMENDWriterService *serviceIn, REDAWeakReference *writerWR,
                                         uint32_t writerKey, COMMENDWriterSampleListener *sampleListener,
                                         COMMENDWriterActivityListener *,
                                         COMMENDWriterStatusListener *statusListener,
                                         const COMMENDPresHandle *writerHandle, const void *writerProperty,
                                         const REDASequenceNumber *, const REDASequenceNumber *lastSn,
                                         const REDASequenceNumber *, const REDASequenceNumber *lastVirtualSn,
                                         const REDASequenceNumber *, REDAExclusiveArea *writerExclusiveArea,
                                         REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_createWriter";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    // The exclusive area is required here, unlike the listeners, the handle and the property,
    // which may be null. The unnamed parameters belong to the common operation signature and have
    // no part in a best-effort writer's creation.
    if (service == nullptr || writerWR == nullptr || writerExclusiveArea == nullptr || worker == nullptr) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    // Taken by value so that the default and a given property are handled alike. The copy is
    // shallow: the lists it points to still belong to the caller and must last until this call
    // returns.
    const COMMENDWriterProperty property = writerProperty != nullptr
                                               ? *static_cast<const COMMENDWriterProperty *>(writerProperty)
                                               : COMMENDBeWriter_defaultProperty();
    if (!COMMENDBeWriter_isValidProperty(property)) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDBeCreateWriter c;
    c.service = service;
    c.methodName = METHOD_NAME;
    c.worker = worker;
    c.property = &property;
    c.writerKey = writerKey;
    c.writerWR = writerWR;
    c.writerExclusiveArea = writerExclusiveArea;
    COMMENDCursorGuard guard;
    if (!COMMENDBeCreateWriter_startCursors(c, guard)) {
        return false;
    }
    // Finding the key means the writer already exists. The call is refused before anything is
    // allocated, so the existing writer is left as it was.
    if (REDACursor_gotoKeyEqual(c.writerCursor, nullptr, &writerKey)) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    // Built on the stack and handed to the record at the end. Until then a failing step frees its
    // heap parts, so both calls below can be followed by a plain return.
    COMMENDBeWriterRO ro;
    REDAWeakReference headWR = REDA_WEAK_REFERENCE_INVALID;
    if (!COMMENDBeCreateWriter_makeReadOnlyArea(c, writerHandle, &ro) ||
        !COMMENDBeCreateWriter_assertHeadGroup(c, &ro, &headWR)) {
        return false;
    }
    // A failure from here on takes the head record back (and the writer record, whose finalizer
    // frees what the read-only area owns).
    if (!COMMENDBeCreateWriter_assertWriter(c, &ro, headWR, sampleListener, statusListener, lastSn,
                                            lastVirtualSn)) {
        // The head record was made for this writer alone and would otherwise stay behind, making a
        // later creation with the same key fail on an existing head.
        const COMMENDBeGroupKey headKey = COMMENDBeWriter_headGroupKey(writerKey);
        if (REDACursor_gotoKeyEqual(c.groupCursor, nullptr, &headKey)) {
            REDACursor_removeRecord(c.groupCursor, nullptr, nullptr);
        }
        *writerWR = REDA_WEAK_REFERENCE_INVALID;
        return false;
    }
    // The cursors hold locks on the group and writer tables, and they are finished here so that
    // the event is posted without them. Nothing below may use the cursors of c.
    guard.finishAll();
    if (!QAVClockTime_isInfinite(&property.livelinessPeriod)) {
        // Liveliness HEARTBEATs for the groups the time-based filter held samples back from.
        COMMENDBeWriterService_postKeepLiveliness(serviceIn, writerWR, worker);
    }
    return true;
}

bool COMMENDBeWriterService_setWriterProperty(COMMENDWriterService *serviceIn,
                                              const REDAWeakReference *writerWR, const void *writerProperty,
                                              REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_setWriterProperty";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    // Unlike createWriter, this call has no default to fall back on, so a null property is
    // refused.
    if (service == nullptr || writerProperty == nullptr) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    const COMMENDWriterProperty *property = static_cast<const COMMENDWriterProperty *>(writerProperty);
    COMMENDCursorGuard guard;
    REDACursor *cursor = COMMENDBeWriter_gotoWriterI(service, guard, writerWR, 0, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    COMMENDBeWriterRW *rw = static_cast<COMMENDBeWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            COMMEND_BE_WRITER_TABLE_NAME);
        return false;
    }
    // Just these two settings can be changed after creation. The encapsulation lists,
    // fragmentation, token bucket and session mode in the given property are ignored, because the
    // writer's buffers and job handling were set up from the originals.
    rw->transportPriority = property->transportPriority;
    rw->livelinessPeriod = property->livelinessPeriod;
    return true;
}

// Takes the writer apart from the outside in: its job group, its remote readers with their
// destinations, the links, the groups with their agents, and lastly its own record. The order
// keeps the writer's read-only area available while the groups are removed. A failure on the way
// returns false at once, with the parts already removed gone and the rest still present.
bool COMMENDBeWriterService_destroyWriter(COMMENDWriterService *serviceIn, uint32_t writerKey,
                                          REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_destroyWriter";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    if (service == nullptr || worker == nullptr) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDFacade *facade = service->facade;
    COMMENDCursorGuard guard;
    REDACursor *writerCursor =
        COMMENDBeWriter_gotoWriterByKeyI(service, guard, writerKey, true, METHOD_NAME, worker);
    if (writerCursor == nullptr) {
        return false;
    }
    const COMMENDBeWriterRO *ro =
        static_cast<const COMMENDBeWriterRO *>(REDACursor_getReadOnlyArea(writerCursor));
    COMMENDBeWriterRW *rw = static_cast<COMMENDBeWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor));
    if (rw == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            COMMEND_BE_WRITER_TABLE_NAME);
        return false;
    }
    ++rw->livelinessEpoch;
    // Jobs still queued for the writer are dropped by the agents; the completion callbacks that
    // removing the job group brings find no listener.
    rw->sampleListener = nullptr;
    // The pointer is taken out of the record and the modification finished before the group is
    // removed, since the removal can bring callbacks. They then meet a record that has neither a
    // listener nor a job group.
    QAVEventJobDispatcherGroup *jobGroup = rw->jobGroup;
    rw->jobGroup = nullptr;
    REDACursor_finishReadWriteArea(writerCursor);
    if (jobGroup != nullptr) {
        QAVEventJobDispatcher_removeGroup(facade->jobDispatcher, jobGroup, worker);
    }

    REDACursor *readerCursor =
        COMMENDBeWriter_startCursor(guard, service->remoteReaderCursorPerWorker[0],
                                    COMMEND_BE_REMOTE_READER_TABLE_NAME, true, METHOD_NAME, worker);
    if (readerCursor == nullptr) {
        return false;
    }
    // An all-zero GUID sorts no later than any other under the same writer key, so the search
    // lands on the writer's first remote reader, if it has one.
    const COMMENDBeRemoteReaderKey firstReader = {writerKey, {{0, 0, 0}, 0}};
    // The search starts again from the same key after each removal, so it does not depend on where
    // a removal leaves the cursor. The loop ends when no larger key is left or the next record
    // belongs to another writer.
    while (REDACursor_gotoKeyLargerOrEqual(readerCursor, nullptr, &firstReader)) {
        if (static_cast<const COMMENDBeRemoteReaderKey *>(REDACursor_getKey(readerCursor))->writerKey !=
            writerKey) {
            break;
        }
        const COMMENDBeRemoteReaderRO *readerRO =
            static_cast<const COMMENDBeRemoteReaderRO *>(REDACursor_getReadOnlyArea(readerCursor));
        if (readerRO == nullptr) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                &COMMEND_BE_WRITER_GET_READ_ONLY_AREA_FAILURE_s,
                                COMMEND_BE_REMOTE_READER_TABLE_NAME);
            return false;
        }
        // Both lists are given back, although sending uses just one of them: a reader with one
        // multicast and two unicast destinations holds three, and all three are removed. This has
        // to precede the removal of the record, which holds the references.
        for (int32_t i = 0; i < readerRO->multicastCount; ++i) {
            facade->removeDestination(facade, nullptr, &readerRO->multicastDestinations[i], worker);
        }
        for (int32_t i = 0; i < readerRO->unicastCount; ++i) {
            facade->removeDestination(facade, nullptr, &readerRO->unicastDestinations[i], worker);
        }
        if (!REDACursor_removeRecord(readerCursor, nullptr, nullptr)) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                                COMMEND_BE_REMOTE_READER_TABLE_NAME);
            return false;
        }
    }

    REDACursor *groupCursor = COMMENDBeWriter_startCursor(
        guard, service->groupCursorPerWorker[0], COMMEND_BE_GROUP_TABLE_NAME, true, METHOD_NAME, worker);
    REDACursor *wrgCursor =
        groupCursor == nullptr ? nullptr
                               : COMMENDBeWriter_startCursor(guard, service->writerReaderGroupCursorPerWorker,
                                                             COMMEND_BE_WRITER_READER_GROUP_TABLE_NAME, true,
                                                             METHOD_NAME, worker);
    if (wrgCursor == nullptr) {
        return false;
    }
    COMMENDKeyUIntTwoWeakReferences firstWrg;
    memset(&firstWrg, 0, sizeof(firstWrg));
    firstWrg.first = writerKey;
    // The lowest index is used and not the invalid reference, so that the start key sorts before
    // links whose references are themselves invalid.
    firstWrg.reference1 = {nullptr, INT32_MIN, 0};
    firstWrg.reference2 = {nullptr, INT32_MIN, 0};
    while (REDACursor_gotoKeyLargerOrEqual(wrgCursor, nullptr, &firstWrg)) {
        if (static_cast<const COMMENDKeyUIntTwoWeakReferences *>(REDACursor_getKey(wrgCursor))->first !=
            writerKey) {
            break;
        }
        if (!REDACursor_removeRecord(wrgCursor, nullptr, nullptr)) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                                COMMEND_BE_WRITER_READER_GROUP_TABLE_NAME);
            return false;
        }
    }
    // Starting at the head's key includes the head itself, so this loop removes it together with
    // the groups that have destinations.
    const COMMENDBeGroupKey headKey = COMMENDBeWriter_headGroupKey(writerKey);
    while (REDACursor_gotoKeyLargerOrEqual(groupCursor, nullptr, &headKey)) {
        if (static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(groupCursor))->writerKey != writerKey) {
            break;
        }
        // Agents exist for asynchronous writers, so others go straight to the removal. The
        // writer's read-only area is read here, which is one reason its record is removed after
        // this loop.
        if (ro->tokenBucket != nullptr) {
            COMMENDBeGroupRW *group =
                static_cast<COMMENDBeGroupRW *>(REDACursor_modifyReadWriteArea(groupCursor));
            if (group == nullptr) {
                COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                    COMMEND_BE_GROUP_TABLE_NAME);
                return false;
            }
            // The record holds the pointer to the agent, so the agent has to be removed first;
            // afterwards nothing here could reach it. If that fails the record is kept, still
            // pointing at its agent.
            if (group->agent != nullptr &&
                !QAVEventJobDispatcher_removeAgent(facade->jobDispatcher, group->agent, worker)) {
                COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                    "remove job agent");
                return false;
            }
            group->agent = nullptr;
            // The modification must be over before the cursor removes the same record.
            REDACursor_finishReadWriteArea(groupCursor);
        }
        if (!REDACursor_removeRecord(groupCursor, nullptr, nullptr)) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                                COMMEND_BE_GROUP_TABLE_NAME);
            return false;
        }
    }
    // The arrays and the pool the read-only area points to go with the record's finalization.
    if (!REDACursor_removeRecord(writerCursor, nullptr, nullptr)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                            COMMEND_BE_WRITER_TABLE_NAME);
        return false;
    }
    return true;
}

// Accepts the request and changes nothing, filling a place in the operation table. The groups of
// this service are records it keeps itself, so a caller learns nothing from the result and gets no
// reference back.
bool COMMENDBeWriterService_assertGroup(COMMENDWriterService *, REDAWeakReference *,
                                        const REDAWeakReference *, const QAVNetioLocator *, REDAWorker *) {
    return true;
}

// The counterpart of assertGroup, equally without effect: success does not mean that a record was
// removed.
bool COMMENDBeWriterService_removeGroup(COMMENDWriterService *, const REDAWeakReference *, REDAWorker *) {
    return true;
}

// Destinations and statistics -----------------------------------------------------------------

namespace {

// Visits every group of the writer whose destination is valid, with that destination's locator,
// until visit returns false (a failure). False when the writer, a cursor or a locator cannot be
// had (logged).
template <typename Visit>
bool COMMENDBeWriter_forDestinationGroups(COMMENDBeWriterService *service, const REDAWeakReference *writerWR,
                                          const char *methodName, REDAWorker *worker, Visit visit) {
    // Declared inside the function, so the cursors last for the whole walk, including the calls to
    // visit. A visitor may use the group cursor but must leave it on the same record, because the
    // walk continues from there.
    COMMENDCursorGuard guard;
    REDACursor *writerCursor = nullptr;
    REDACursor *groupCursor = COMMENDBeWriter_startBesideWriterI(
        service, guard, writerWR, &writerCursor, service->groupCursorPerWorker[0],
        COMMEND_BE_GROUP_TABLE_NAME, false, methodName, worker);
    if (groupCursor == nullptr) {
        return false;
    }
    // Copied out of the record, so the comparison in the loop does not depend on the writer
    // cursor.
    const uint32_t writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(writerCursor));
    const COMMENDBeGroupKey headKey = COMMENDBeWriter_headGroupKey(writerKey);
    // Nothing at or after the head's key means there are no groups to visit, which is a success.
    if (!REDACursor_gotoKeyLargerOrEqual(groupCursor, nullptr, &headKey)) {
        return true;
    }
    do {
        const COMMENDBeGroupKey *key = static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(groupCursor));
        if (key->writerKey != writerKey) {
            break;
        }
        // Skips the head and other groups without a destination. In a do-while loop continue goes
        // to the condition, so REDACursor_gotoNext still runs and the walk advances.
        if (!COMMENDBeWriter_isValidDestination(&key->destination)) {
            continue;
        }
        QAVNetioLocator locator;
        if (!QAVNetioSender_getLocatorFromWR(service->facade->sender, &locator, &key->destination, worker)) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "getLocatorFromWR");
            return false;
        }
        // A false result stops the walk and becomes the result of the whole call. A visitor that
        // merely wants to skip a group has to return true.
        if (!visit(groupCursor, &locator)) {
            return false;
        }
    } while (REDACursor_gotoNext(groupCursor));
    return true;
}

// Visits the writer's read-write area; false when the writer cannot be claimed (logged).
template <typename Visit>
bool COMMENDBeWriter_withWriter(COMMENDBeWriterService *service, const REDAWeakReference *writerWR,
                                const char *methodName, REDAWorker *worker, Visit visit) {
    // The writer is claimed for modification even when visit only reads, so counters are copied
    // and cleared within one claim.
    COMMENDCursorGuard guard;
    REDACursor *cursor = COMMENDBeWriter_gotoWriterI(service, guard, writerWR, 0, false, methodName, worker);
    COMMENDBeWriterRW *rw = cursor != nullptr
                                ? static_cast<COMMENDBeWriterRW *>(REDACursor_modifyReadWriteArea(cursor))
                                : nullptr;
    if (rw == nullptr) {
        // A missing cursor was already logged by COMMENDBeWriter_gotoWriterI, so the message here
        // is for the second failure alone.
        if (cursor != nullptr) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                                COMMEND_BE_WRITER_TABLE_NAME);
        }
        return false;
    }
    visit(rw);
    return true;
}

}  // namespace

bool COMMENDBeWriterService_getMatchedDestinations(COMMENDWriterService *serviceIn, int32_t *count,
                                                   QAVNetioLocator *locators,
                                                   const REDAWeakReference *writerWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_getMatchedDestinations";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    if (service == nullptr || count == nullptr) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    *count = 0;
    // Reports one locator for each group with a destination, so a destination shared by two groups
    // appears twice. No capacity is passed in: locators needs room for all of them, and a call
    // with null just counts. If the walk fails midway, count holds the number reached so far.
    return COMMENDBeWriter_forDestinationGroups(service, writerWR, METHOD_NAME, worker,
                                                [&](REDACursor *, const QAVNetioLocator *locator) {
                                                    if (locators != nullptr) {
                                                        locators[*count] = *locator;
                                                    }
                                                    ++*count;
                                                    return true;
                                                });
}

// Copies the writer's counters and, if asked, restarts the changes in the same claim, so no event
// falls between the reading and the clearing. A pair with total 10 and change 3 is returned as
// such and stored afterwards as 10 and 0.
bool COMMENDBeWriterService_getLocalWriterStatistics(COMMENDWriterService *serviceIn,
                                                     COMMENDLocalWriterStatistics *statistics,
                                                     const REDAWeakReference *writerWR, int clearChange,
                                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_getLocalWriterStatistics";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    if (service == nullptr || statistics == nullptr) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    return COMMENDBeWriter_withWriter(service, writerWR, METHOD_NAME, worker, [&](COMMENDBeWriterRW *rw) {
        *statistics = rw->statisticsBlock;
        if (clearChange) {
            COMMENDBeWriter_clearChanges(rw->statisticsBlock.pairs, COMMEND_WRITER_STATISTICS_CLEARED_PAIRS);
        }
    });
}

// Overwrites the whole block, totals and changes alike, with the caller's values. The record's
// statistics pointer refers to that block and so remains correct.
bool COMMENDBeWriterService_setLocalWriterStatistics(COMMENDWriterService *serviceIn,
                                                     const COMMENDLocalWriterStatistics *statistics,
                                                     const REDAWeakReference *writerWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_setLocalWriterStatistics";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    if (service == nullptr || statistics == nullptr) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    return COMMENDBeWriter_withWriter(service, writerWR, METHOD_NAME, worker,
                                      [&](COMMENDBeWriterRW *rw) { rw->statisticsBlock = *statistics; });
}

namespace {

// Visits the remote reader of the writer with the GUID: found false when it is not matched.
template <typename Visit>
bool COMMENDBeWriter_withMatchedReader(COMMENDBeWriterService *service, const REDAWeakReference *writerWR,
                                       const MIGGuid *remoteReaderGuid, const char *methodName,
                                       REDAWorker *worker, Visit visit) {
    COMMENDCursorGuard guard;
    REDACursor *writerCursor = nullptr;
    REDACursor *readerCursor = COMMENDBeWriter_startBesideWriterI(
        service, guard, writerWR, &writerCursor, service->remoteReaderCursorPerWorker[0],
        COMMEND_BE_REMOTE_READER_TABLE_NAME, false, methodName, worker);
    if (readerCursor == nullptr) {
        return false;
    }
    // The reader table is keyed by writer and GUID together, so the same remote reader matched by
    // two writers has separate counters.
    const COMMENDBeRemoteReaderKey key = COMMENDBeWriter_remoteReaderKey(
        *static_cast<const uint32_t *>(REDACursor_getKey(writerCursor)), remoteReaderGuid);
    if (!REDACursor_gotoKeyEqual(readerCursor, nullptr, &key)) {
        // The visitor is not called, yet the result is true. A caller that reads statistics this
        // way finds its structure unchanged and should give it defined contents beforehand.
        return true;  // not matched: nothing to read or write
    }
    COMMENDBeRemoteReaderRW *rw =
        static_cast<COMMENDBeRemoteReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
    if (rw == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "copy matched stats");
        return false;
    }
    visit(rw);
    return true;
}

// Visits every group of the writer whose destination's locator equals the given one.
template <typename Visit>
bool COMMENDBeWriter_forGroupsAtLocator(COMMENDBeWriterService *service, const REDAWeakReference *writerWR,
                                        const QAVNetioLocator *locator, const char *methodName,
                                        REDAWorker *worker, Visit visit) {
    return COMMENDBeWriter_forDestinationGroups(
        service, writerWR, methodName, worker,
        [&](REDACursor *groupCursor, const QAVNetioLocator *groupLocator) {
            // A group at another locator is passed over by returning true, as false would end the
            // walk. Locators are compared, not references, so groups with different keys can match
            // the same address, for instance ones that differ in maximum message size.
            if (QAVNetioLocator_compare(groupLocator, locator, false) != 0) {
                return true;
            }
            COMMENDBeGroupRW *group =
                static_cast<COMMENDBeGroupRW *>(REDACursor_modifyReadWriteArea(groupCursor));
            if (group == nullptr) {
                COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                                    COMMEND_BE_GROUP_TABLE_NAME);
                return false;
            }
            visit(group);
            // Finished for each group before the walk moves on, so a single group is claimed at a
            // time.
            REDACursor_finishReadWriteArea(groupCursor);
            return true;
        });
}

}  // namespace

bool COMMENDBeWriterService_getMatchedSubscriptionStatistics(COMMENDWriterService *serviceIn,
                                                             COMMENDMatchedSubscriptionStatistics *statistics,
                                                             const MIGGuid *remoteReaderGuid,
                                                             const REDAWeakReference *writerWR,
                                                             int clearChange, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_getMatchedSubscriptionStatistics";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    if (service == nullptr || statistics == nullptr || remoteReaderGuid == nullptr) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    // The copy and the optional clearing happen in one claim on the reader's record, as for the
    // writer's own statistics. The clearing leaves the totals as they are.
    return COMMENDBeWriter_withMatchedReader(
        service, writerWR, remoteReaderGuid, METHOD_NAME, worker, [&](COMMENDBeRemoteReaderRW *rw) {
            *statistics = rw->statisticsBlock;
            if (clearChange) {
                COMMENDBeWriter_clearChanges(rw->statisticsBlock.pairs,
                                             COMMEND_WRITER_STATISTICS_CLEARED_PAIRS);
            }
        });
}

// Replaces the matched reader's whole statistics block. For a GUID that is not matched nothing is
// written and the call still returns true.
bool COMMENDBeWriterService_setMatchedSubscriptionStatistics(
    COMMENDWriterService *serviceIn, const COMMENDMatchedSubscriptionStatistics *statistics,
    const MIGGuid *remoteReaderGuid, const REDAWeakReference *writerWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_setMatchedSubscriptionStatistics";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    if (service == nullptr || statistics == nullptr || remoteReaderGuid == nullptr) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    return COMMENDBeWriter_withMatchedReader(
        service, writerWR, remoteReaderGuid, METHOD_NAME, worker,
        [&](COMMENDBeRemoteReaderRW *rw) { rw->statisticsBlock = *statistics; });
}

bool COMMENDBeWriterService_getMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *serviceIn, COMMENDMatchedSubscriptionStatistics *statistics,
    const QAVNetioLocator *locator, const REDAWeakReference *writerWR, int clearChange, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_getMatchedSubscriptionStatisticsByLocator";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    if (service == nullptr || statistics == nullptr || locator == nullptr) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    return COMMENDBeWriter_forGroupsAtLocator(
        service, writerWR, locator, METHOD_NAME, worker, [&](COMMENDBeGroupRW *group) {
            // Values are added to what the caller passed in, since several groups may share the
            // locator: totals of 5 and 7 add 12. The structure has to be zeroed beforehand for the
            // result to be the sum of the groups alone, and with no matching group it comes back
            // unchanged.
            for (int32_t i = 0; i < COMMEND_LOCATOR_STATISTICS_PAIRS; ++i) {
                statistics->pairs[i].total += group->statisticsBlock.pairs[i].total;
                statistics->pairs[i].change += group->statisticsBlock.pairs[i].change;
            }
            // Runs for each matching group right after its values were added, so a change that was
            // counted is the one that is cleared.
            if (clearChange) {
                COMMENDBeWriter_clearChanges(group->statisticsBlock.pairs, COMMEND_LOCATOR_STATISTICS_PAIRS);
            }
        });
}

bool COMMENDBeWriterService_setMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *serviceIn, const COMMENDMatchedSubscriptionStatistics *statistics,
    const QAVNetioLocator *locator, const REDAWeakReference *writerWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_setMatchedSubscriptionStatisticsByLocator";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    if (service == nullptr || statistics == nullptr || locator == nullptr) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    return COMMENDBeWriter_forGroupsAtLocator(
        service, writerWR, locator, METHOD_NAME, worker, [&](COMMENDBeGroupRW *group) {
            // Each matching group receives the same values. The loop covers the locator pairs and
            // leaves the remaining contents of the group's block as they were.
            for (int32_t i = 0; i < COMMEND_LOCATOR_STATISTICS_PAIRS; ++i) {
                group->statisticsBlock.pairs[i] = statistics->pairs[i];
            }
        });
}
