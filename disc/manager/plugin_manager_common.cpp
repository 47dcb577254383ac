// What the plug-in manager shares with the plug-in API: table names, log messages, the
// per-worker cursors, the clocks of the built-in readers' times and the key hashes.

#include <cstdio>

#include "commend/facade/facade.h"
#include "disc/manager/plugin_manager.h"
#include "platform/reda/database.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"

// Gives the manager's other code its shared constants and small helpers. A worker asks for its
// cursor by index, gets null when there is none, and starts and finishes it itself. The reader,
// time and key hash helpers work together when a built-in reader is to learn of a change: one
// yields the reader if it is enabled, one the two times, one the sixteen bytes that name the
// entity. None of the helpers logs, so a caller has to look at what it gets back.
const char *const DISC_REMOTE_PARTICIPANTS_TABLE_NAME = "DISC_RemoteParticipants";
const char *const DISC_REMOTE_WRITERS_TABLE_NAME = "DISC_RemoteWriters";
const char *const DISC_REMOTE_READERS_TABLE_NAME = "DISC_RemoteReaders";
const char *const DISC_COOKIES_TABLE_NAME = "DISC_Cookies";

// The end of a template's name tells the arguments its text takes: _sd a string and then an int,
// _s one string, no ending none. Whoever logs it must pass exactly these, in this order. The
// message numbers rise by one from template to template.
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_EXCEED_MAXIMUM_COUNT_sd = {0x020c1000,
                                                                          "%s exceeded maximum count %d\n"};
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_DISABLED = {
    0x020c1001, "Plugin manager already disabled, call has no effect\n"};
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_SET_ENDPOINT_LISTENER_FAILURE = {
    0x020c1002, "!set local endpoint config listener\n"};
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_SET_PARTICIPANT_LISTENER_FAILURE = {
    0x020c1003, "!set local participant config listener\n"};
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_CREATE_WORKER_OBJECT_FAILURE = {
    0x020c1004, "!create worker-specific object\n"};
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_BAD_PARAMETER_s = {0x020c1005, "bad parameter %s\n"};
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_NO_PDP_ASSERTER = {
    0x020c1006, "!could not find PDP asserter for remote participant\n"};
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_REMOTE_REMOVED_s = {
    0x020c1007, "remote entity removed from database: %s\n"};
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_NEW_LOCAL_PARTICIPANT_s = {
    0x020c1008, "announcing new local participant: %s\n"};
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_MODIFIED_LOCAL_PARTICIPANT_s = {
    0x020c1009, "announcing modified local participant: %s\n"};
// Deletion of the local participant has two messages because it is announced twice, before and
// after; an endpoint's deletion has one.
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_BEFORE_DISPOSED_LOCAL_PARTICIPANT_s = {
    0x020c100a, "announcing before disposed local participant: %s\n"};
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_AFTER_DISPOSED_LOCAL_PARTICIPANT_s = {
    0x020c100b, "announcing after disposed local participant: %s\n"};
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_NEW_LOCAL_PUBLICATION_s = {
    0x020c100c, "announcing new local publication: %s\n"};
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_NEW_LOCAL_SUBSCRIPTION_s = {
    0x020c100d, "announcing new local subscription: %s\n"};
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_MODIFIED_LOCAL_PUBLICATION_s = {
    0x020c100e, "announcing modified local publication: %s\n"};
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_MODIFIED_LOCAL_SUBSCRIPTION_s = {
    0x020c100f, "announcing modified local subscription: %s\n"};
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_DISPOSED_LOCAL_PUBLICATION_s = {
    0x020c1010, "announcing disposed local publication: %s\n"};
const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_DISPOSED_LOCAL_SUBSCRIPTION_s = {
    0x020c1011, "announcing disposed local subscription: %s\n"};

// Returns the text by value, so there is no shared buffer and the result can be used within the
// calling expression. The words 0x1, 0x10, 0 and 0x1c1 give "0X1,0X10,0,0X1C1": zero gets no
// prefix.
DISCGuidText DISCGuid_toText(const MIGGuid *guid) {
    DISCGuidText out{};
    snprintf(out.text, sizeof(out.text), "%#X,%#X,%#X,%#X", guid->prefix.hostId, guid->prefix.appId,
             guid->prefix.instanceId, guid->objectId);
    return out;
}

REDACursor *DISCPluginManager_getCursor(DISCPluginManager *manager, int32_t cursorIndex, REDAWorker *worker) {
    // The range is tested before the array is read, and an empty slot ends here too. Callers treat
    // null like a cursor that fails to start.
    if (manager == nullptr || cursorIndex < 0 || cursorIndex >= DISC_PLUGIN_MANAGER_CURSOR_COUNT ||
        manager->cursors[cursorIndex] == nullptr) {
        return nullptr;
    }
    return static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, manager->cursors[cursorIndex]->objectPerWorker));
}

// With two different clocks each time gets its own reading. With one clock, or the same one in
// both places, it is read once and both times are equal.
void DISCPluginManager_getTimes(const DISCPluginManager *manager, QAVClockTime *timestamp,
                                QAVClockTime *receptionTime) {
    *timestamp = QAVClockTime{};
    const COMMENDFacade *facade = manager->facade;
    // Without a facade there is no clock to ask, and both times are zero.
    if (facade == nullptr) {
        *receptionTime = *timestamp;
        return;
    }
    // Without a clock of its own the creator's time stamps come from the services' clock.
    QAVClock *timestampClock = facade->externalClock != nullptr ? facade->externalClock : facade->clock;
    if (timestampClock != nullptr) {
        timestampClock->getTime(timestampClock, timestamp);
    }
    // A second reading of the same clock could differ slightly from the first, so it is copied
    // instead. The copy also covers a missing services' clock.
    if (facade->clock != nullptr && facade->clock != timestampClock) {
        facade->clock->getTime(facade->clock, receptionTime);
    } else {
        *receptionTime = *timestamp;
    }
}

// An index out of range, a reader that was never set and a reader not yet enabled all give null,
// so callers need a single test before they add a sample.
PRESPsReader *DISCPluginManager_getEnabledBuiltinReader(const DISCPluginManager *manager, int32_t kindIndex) {
    if (kindIndex < 0 || kindIndex >= DISC_ENTITY_KIND_INDEX_COUNT) {
        return nullptr;
    }
    PRESPsReader *reader = manager->builtinTopicReaders[kindIndex];
    if (reader == nullptr || reader->head.state != PRES_ENTITY_STATE_ENABLED) {
        return nullptr;
    }
    return reader;
}

void DISCPluginManager_guidToKeyHash(MIGKeyHash *keyHash, const MIGGuid *guid) {
    const uint32_t words[4] = {guid->prefix.hostId, guid->prefix.appId, guid->prefix.instanceId,
                               guid->objectId};
    // Shifting puts the highest octet first whatever the byte order of the host. A hostId of
    // 0x0A0B0C0D fills bytes 0 to 3 with 0A 0B 0C 0D, and an objectId of 0x000001C1 fills bytes 12
    // to 15 with 00 00 01 C1.
    for (int w = 0; w < 4; ++w) {
        for (int octet = 0; octet < 4; ++octet) {
            keyHash->value[4 * w + octet] = static_cast<unsigned char>(words[w] >> (24 - 8 * octet));
        }
    }
    keyHash->length = 16;
}

// The values match the structure's fields by position alone, so a field added or moved there needs
// the same change here.
const DISCPluginManagerProperty DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT = {0,
                                                                        0,
                                                                        0,
                                                                        -1,
                                                                        {256, 8, 16, -1},
                                                                        {128, -1, -1},
                                                                        {16, -1, -1},
                                                                        1,
                                                                        {64, -1, -1},
                                                                        1,
                                                                        {64, -1, -1},
                                                                        1,
                                                                        {16, -1, -1},
                                                                        -1,
                                                                        {1, 0}};
