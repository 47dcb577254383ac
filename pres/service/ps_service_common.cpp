// The cursor handling, entity classes and small computations every part of the service shares.

#include <cstddef>
#include <cstring>

#include "commend/facade/facade.h"
#include "platform/event/event_generator.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/host.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_service_internal.h"

namespace {

[[gnu::noinline]] REDACursor *PRESPsService_startFreeCursor(const PRESPsServiceTable *table, int32_t slot,
                                                            const char *tableName, bool lock,
                                                            const char *methodName, REDAWorker *worker) {
    // The first of the worker's cursors from the slot on that is not in use: a call made while the
    // caller still walks with its cursor (a listener that writes through another writer, a nested
    // claim) gets a cursor of its own. Starting the caller's again would drop the caller's table
    // lock from the cursor while its area stays entered, and other threads would wait for good.
    REDACursor *cursor = nullptr;
    for (int32_t i = slot < 0 ? PRES_PS_SERVICE_CURSOR_SLOTS_MAX : slot; i < PRES_PS_SERVICE_CURSOR_SLOTS_MAX;
         ++i) {
        REDACursorPerWorker *cursorPerWorker = table->cursors[i];
        if (cursorPerWorker == nullptr) {
            break;
        }
        auto *candidate =
            static_cast<REDACursor *>(REDAWorker_assertObject(worker, cursorPerWorker->objectPerWorker));
        if (candidate == nullptr || (candidate->state & REDA_CURSOR_STATE_STARTED) == 0) {
            cursor = candidate;
            break;
        }
    }
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_START_FAILURE_s, tableName);
        return nullptr;
    }
    if (lock && !REDACursor_lockTable(cursor)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_LOCK_FAILURE_s, tableName);
        REDACursor_finish(cursor);
        return nullptr;
    }
    return cursor;
}

}  // namespace

REDACursor *PRESPsService_startCursor(const PRESPsServiceTable *table, int32_t slot, const char *tableName,
                                      bool lock, const char *methodName, REDAWorker *worker) {
    // Nearly every start (a write's, a received sample's): the slot's own cursor (made on its first
    // use), not in use, without the table's lock. Anything else, a failed start too, goes the whole way
    // (which starts the same cursor again and logs its failure).
    if (!lock && slot >= 0 && slot < PRES_PS_SERVICE_CURSOR_SLOTS_MAX && table->cursors[slot] != nullptr) {
        if (REDACursor *cursor = REDACursorPerWorker_startInline(table->cursors[slot], worker)) {
            return cursor;
        }
    }
    return PRESPsService_startFreeCursor(table, slot, tableName, lock, methodName, worker);
}

void *PRESPsService_claimRecordArea(const PRESPsServiceTable *table, int32_t slot, const char *tableName,
                                    const REDAWeakReference &recordWR, PRESPsServiceCursorStack &cursors,
                                    REDACursor **cursorOut, const char *methodName, REDAWorker *worker) {
    REDACursor *cursor =
        cursors.push(PRESPsService_startCursor(table, slot, tableName, false, methodName, worker));
    if (cursor == nullptr) {
        return nullptr;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &recordWR)) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, tableName);
        return nullptr;
    }
    void *area = REDACursor_modifyReadWriteArea(cursor);
    if (area == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
        return nullptr;
    }
    *cursorOut = cursor;
    return area;
}

REDACursor *PRESPsServiceCursorStack::push(REDACursor *cursor) {
    if (cursor != nullptr && count_ < CAPACITY) {
        cursors_[count_++] = cursor;
    }
    return cursor;
}

void PRESPsServiceCursorStack::finishAll() {
    while (count_ > 0) {
        REDACursor_finish(cursors_[--count_]);
    }
}

namespace {

// The credentials of a reader's durable state.
constexpr const char *PRES_PS_SERVICE_CREDENTIALS[] = {"dds.data_reader.state.odbc.username",
                                                       "dds.data_reader.state.odbc.password"};

bool PRESPsService_isCredential(const PRESProperty &entry) {
    for (const char *credential : PRES_PS_SERVICE_CREDENTIALS) {
        if (entry.name != nullptr && strcmp(entry.name, credential) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool PRESPsService_announcedPropertyList(PRESSequenceProperty *announced, PRESProperty **kept,
                                         const PRESSequenceProperty &list, const char *methodName) {
    *announced = list;
    const int32_t length = list.entries != nullptr && list.length > 0 ? list.length : 0;
    int32_t credentials = 0;
    for (int32_t i = 0; i < length; ++i) {
        credentials += PRESPsService_isCredential(list.entries[i]) ? 1 : 0;
    }
    if (credentials == 0) {
        return true;
    }
    QAVOsapiHeap_freeArray(*kept);
    *kept = nullptr;
    const int32_t count = length - credentials;
    if (count > 0 && QAVOsapiHeap_allocateArray(kept, count, PRESProperty) == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd, count,
                          static_cast<int32_t>(sizeof(PRESProperty)));
        return false;
    }
    int32_t next = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (!PRESPsService_isCredential(list.entries[i])) {
            (*kept)[next++] = list.entries[i];
        }
    }
    announced->maximum = count;
    announced->length = count;
    announced->entries = count > 0 ? *kept : nullptr;
    return true;
}

PRESInstanceHandle PRESPsService_instanceHandleOfGuid(const MIGGuid &guid) {
    PRESInstanceHandle handle = {};
    const uint32_t words[4] = {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId, guid.objectId};
    for (int32_t i = 0; i < 4; ++i) {
        for (int32_t octet = 0; octet < 4; ++octet) {
            handle.keyHash.value[4 * i + octet] = static_cast<unsigned char>(words[i] >> (24 - 8 * octet));
        }
    }
    handle.keyHash.length = 16;
    handle.isValid = 1;
    return handle;
}

int PRESPsService_getResponseTime(QAVClockTime *responseTime, QAVClockTime *responseSpread,
                                  const QAVClockTime *now, const QAVClockTime &minimum,
                                  const QAVClockTime &maximum) {
    const QAVClockTime zero = QAVClockTime_ZERO;
    if (QAVClockTime_compare(&minimum, &zero) == 0 && QAVClockTime_compare(&maximum, &zero) == 0) {
        return 0;
    }
    QAVClockTime_add(responseTime, now, &minimum);
    if (QAVClockTime_isInfinite(&minimum)) {
        *responseSpread = zero;
    } else {
        QAVClockTime_subtract(responseSpread, &maximum, &minimum);
    }
    // The spread is the event's snooze: the response goes out with the first pass of the event
    // thread from the response time on, and the thread waits for no event longer than
    // QAVEventGenerator_SNOOZE_MAX. A spread of that much would send every response that late
    // when nothing else wakes the thread, and the responses of the readers of one multicast
    // HEARTBEAT all at the same moment; a random part of it keeps the response within the
    // delays and spreads the answers as the thread's passes every 10 ms used to.
    if (QAVClockTime_compare(responseSpread, &QAVEventGenerator_SNOOZE_MAX) > 0) {
        *responseSpread = QAVEventGenerator_SNOOZE_MAX;
    }
    const QAVClockTime spread = *responseSpread;
    if (QAVClockTime_compare(&spread, &zero) > 0) {
        QAVOsapiHost_getRandomTime(responseSpread, &spread);
    }
    return 1;
}

QAVClockTime PRESPsService_getTimestampTime(const PRESPsService *service, const QAVClockTime &eventTime) {
    QAVClock *stampClock = service->facade->externalClock;
    QAVClockTime stamp = eventTime;
    if (stampClock != nullptr && stampClock != service->facade->clock &&
        !stampClock->getTime(stampClock, &stamp)) {
        stamp = eventTime;
    }
    return stamp;
}

int32_t PRESPsService_getEndpointKind(uint32_t objectId) {
    switch (objectId & 0x3f) {
        case PRES_ENTITY_KIND_WRITER_WITH_KEY:
        case PRES_ENTITY_KIND_WRITER_NO_KEY:
            return PRES_ENDPOINT_KIND_WRITER;
        case PRES_ENTITY_KIND_READER_NO_KEY:
        case PRES_ENTITY_KIND_READER_WITH_KEY:
        case PRES_ENTITY_KIND_VENDOR_READER_NO_KEY:
        case PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY:
            return PRES_ENDPOINT_KIND_READER;
        default:
            return PRES_ENDPOINT_KIND_NONE;
    }
}

int32_t PRESPsService_getGroupKindFromObjectId(uint32_t objectId) {
    const uint32_t kind = objectId & 0xff;
    if ((kind & 0x0f) == PRES_ENTITY_KIND_WRITER_GROUP) {
        return PRES_GROUP_KIND_WRITER;
    }
    if ((kind & 0x0f) == PRES_ENTITY_KIND_READER_GROUP || kind == PRES_ENTITY_KIND_BUILTIN_SUBSCRIBER) {
        return PRES_GROUP_KIND_READER;
    }
    return PRES_GROUP_KIND_NONE;
}

// Topics, groups and endpoints all begin with their state word and GUID, but keep their status
// condition and user object at different places (a group's and an endpoint's head carries the
// service as well): the kind octet of the GUID's object id tells which record it is.
template <typename Member>
static Member *PRESEntity_member(void *entity, Member PRESTopic::*ofTopic,
                                 Member PRESPsWriterGroup::*ofWriterGroup,
                                 Member PRESPsReaderGroup::*ofReaderGroup, Member PRESPsWriter::*ofWriter,
                                 Member PRESPsReader::*ofReader) {
    static_assert(offsetof(PRESTopic, guid) == offsetof(PRESGroup, guid) &&
                      offsetof(PRESTopic, guid) == offsetof(PRESLocalEndpoint, guid),
                  "topics, groups and endpoints keep their GUID at the same place");
    const uint32_t objectId = static_cast<const PRESTopic *>(entity)->guid.objectId;
    switch (PRESPsService_getEndpointKind(objectId)) {
        case PRES_ENDPOINT_KIND_WRITER:
            return &(static_cast<PRESPsWriter *>(entity)->*ofWriter);
        case PRES_ENDPOINT_KIND_READER:
            return &(static_cast<PRESPsReader *>(entity)->*ofReader);
        default:
            break;
    }
    switch (PRESPsService_getGroupKindFromObjectId(objectId)) {
        case PRES_GROUP_KIND_WRITER:
            return &(static_cast<PRESPsWriterGroup *>(entity)->*ofWriterGroup);
        case PRES_GROUP_KIND_READER:
            return &(static_cast<PRESPsReaderGroup *>(entity)->*ofReaderGroup);
        default:
            return &(static_cast<PRESTopic *>(entity)->*ofTopic);
    }
}

void *PRESEntity_getUserObject(const void *entity) {
    return *PRESEntity_member<void *>(const_cast<void *>(entity), &PRESTopic::userObject,
                                      &PRESPsWriterGroup::userObject, &PRESPsReaderGroup::userObject,
                                      &PRESPsWriter::userObject, &PRESPsReader::userObject);
}

PRESStatusCondition *PRESEntity_getStatusCondition(void *entity) {
    return PRESEntity_member<PRESStatusCondition>(
        entity, &PRESTopic::statusCondition, &PRESPsWriterGroup::statusCondition,
        &PRESPsReaderGroup::statusCondition, &PRESPsWriter::statusCondition, &PRESPsReader::statusCondition);
}
