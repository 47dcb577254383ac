/*
 * Provides the steps that discovery plug-in verbs share: reading the clock pair, unpacking a
 * sample's origin, handing a sample to a built-in reader and holding a locked table cursor. The
 * times and the origin are plain values that the reader hand-off takes as arguments, so a caller
 * obtains them first. The cursor guard keeps its table locked for as long as the object lives. The
 * serial counter has no lock of its own and relies on such a table lock being held.
 */
#include "disc/manager/plugin_api_common.h"

#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "pres/reader/ps_reader_delivery.h"

const QAVLogMessageTemplate DISC_LOG_API_ASSERTING_OWN_ENTITY_s = {
    0x020c2000, "plugin asserting participant's own entity (ignored): %s\n"};
const QAVLogMessageTemplate DISC_LOG_API_REMOTE_ENTITY_IGNORED_s = {0x020c2001,
                                                                    "remote entity ignored by user: %s\n"};
const QAVLogMessageTemplate DISC_LOG_API_COOKIE_ASSERT_FAILURE_s = {
    0x020c2002, "could not assert remote entity with cookie: %s\n"};
const QAVLogMessageTemplate DISC_LOG_API_REMOTE_ENTITY_UNREGISTERED_s = {0x020c2003,
                                                                         "remote entity unregistered: %s\n"};

DISCPluginApiTimes DISCPluginApi_getTimes(const DISCPluginManager *manager) {
    DISCPluginApiTimes times = {};
    DISCPluginManager_getTimes(manager, &times.now, &times.reception);
    return times;
}

void DISCPluginApi_logTime(const char *methodName, const DISCPluginApiTimes &times) {
    DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, methodName, &QAVLOG_AT_TIME_xX, times.now.sec, times.now.frac);
}

DISCPluginApiOrigin DISCPluginApi_getOrigin(const DISCSampleOrigin *origin) {
    DISCPluginApiOrigin out = {};
    if (origin == nullptr) {
        return out;
    }
    out.writerGuid = origin->writerGuid;
    if (origin->sourceTimestamp.sec != 0 || origin->sourceTimestamp.frac != 0) {
        out.sourceTime = &origin->sourceTimestamp;
    }
    return out;
}

void DISCPluginApi_addToBuiltinReader(DISCPluginManager *manager, int32_t kindIndex, const void *sample,
                                      const MIGGuid &entityGuid, const DISCPluginApiOrigin &origin,
                                      int32_t changeKind, const DISCPluginApiTimes &times,
                                      const char *methodName, REDAWorker *worker) {
    PRESPsReader *reader = DISCPluginManager_getEnabledBuiltinReader(manager, kindIndex);
    if (reader == nullptr) {
        return;
    }
    MIGKeyHash keyHash = {};
    DISCPluginManager_guidToKeyHash(&keyHash, &entityGuid);
    // The key hash is built from the entity's GUID, so a dispose or an unregister, which carries
    // no sample, still names the instance it ends.
    if (!PRESPsReader_addSample(reader, manager->builtinTopicConverters[kindIndex], sample,
                                &origin.writerGuid, &keyHash, origin.sourceTime, changeKind, &times.now,
                                &times.reception, worker)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ADD_FAILURE_s, "sample");
    }
}

DISCPluginApiCursor::DISCPluginApiCursor(DISCPluginManager *manager, int32_t cursorIndex,
                                         const char *tableName, const char *methodName, REDAWorker *worker) {
    REDACursor *cursor = DISCPluginManager_getCursor(manager, cursorIndex, worker);
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_START_FAILURE_s, tableName);
        return;
    }
    // The cursor is already started here, so a failed lock has to finish it by hand: cursor_ is
    // still NULL and the destructor would skip it.
    if (!REDACursor_lockTable(cursor)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_LOCK_FAILURE_s, tableName);
        REDACursor_finish(cursor);
        return;
    }
    // Set last, once both start and lock have succeeded, so a non-NULL get() proves that the table
    // is locked.
    cursor_ = cursor;
}

DISCPluginApiCursor::~DISCPluginApiCursor() {
    if (cursor_ != nullptr) {
        REDACursor_finish(cursor_);
    }
}

int32_t DISCPluginApi_nextSerial(DISCPluginManager *manager) {
    // Increments before it returns: a counter at 0 yields 1, then 2.
    return ++manager->serialCounter;
}
