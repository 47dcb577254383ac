#pragma once
// What the participant and endpoint plug-in APIs share beyond the manager's helpers: their
// common log messages, the two times every verb reads, the origin of a sample, the built-in
// reader hand-off and a guard for the manager's table cursors. Internal to disc/manager.

#include <cstdint>

#include "disc/builtin/disc_parameter.h"
#include "disc/manager/disc_records.h"
#include "disc/manager/plugin_manager.h"
#include "platform/log/common_messages.h"
#include "platform/log/log.h"

struct REDACursor;
struct REDAWorker;

extern const QAVLogMessageTemplate DISC_LOG_API_ASSERTING_OWN_ENTITY_s;   // warning
extern const QAVLogMessageTemplate DISC_LOG_API_REMOTE_ENTITY_IGNORED_s;  // warning
extern const QAVLogMessageTemplate DISC_LOG_API_COOKIE_ASSERT_FAILURE_s;
extern const QAVLogMessageTemplate DISC_LOG_API_REMOTE_ENTITY_UNREGISTERED_s;

// The two times handed to the built-in readers; now is also the time of the debug lines.
struct DISCPluginApiTimes {
    QAVClockTime now;
    QAVClockTime reception;
};
DISCPluginApiTimes DISCPluginApi_getTimes(const DISCPluginManager *manager);
// Logs "at {%08x,%08X}\n" after a debug line.
void DISCPluginApi_logTime(const char *methodName, const DISCPluginApiTimes &times);

// The writer GUID and source time of the sample behind a call: all zero and none without an
// origin; a zero timestamp is none too.
struct DISCPluginApiOrigin {
    MIGGuid writerGuid;
    const QAVClockTime *sourceTime;  // NULL: none; else points into the caller's origin
};
DISCPluginApiOrigin DISCPluginApi_getOrigin(const DISCSampleOrigin *origin);

// Hands the built-in reader of the kind index a sample (NULL for a dispose or an unregister)
// when the reader is registered and enabled; a failure logs "!add sample" and changes nothing
// else.
void DISCPluginApi_addToBuiltinReader(DISCPluginManager *manager, int32_t kindIndex, const void *sample,
                                      const MIGGuid &entityGuid, const DISCPluginApiOrigin &origin,
                                      int32_t changeKind, const DISCPluginApiTimes &times,
                                      const char *methodName, REDAWorker *worker);

// The worker's cursor of one of the manager's tables, started and its table locked; get() is
// NULL, with "!start %s" or "!lock %s" logged, when it cannot be had. Finished on destruction
// (which also ends a modification and unlocks).
class DISCPluginApiCursor {
public:
    DISCPluginApiCursor(DISCPluginManager *manager, int32_t cursorIndex, const char *tableName,
                        const char *methodName, REDAWorker *worker);
    ~DISCPluginApiCursor();
    DISCPluginApiCursor(const DISCPluginApiCursor &) = delete;
    DISCPluginApiCursor &operator=(const DISCPluginApiCursor &) = delete;
    REDACursor *get() const { return cursor_; }

private:
    REDACursor *cursor_ = nullptr;
};

// The manager's remote-entity counter, advanced for a new record. Requires: a discovery table
// locked (the tables share the manager's area).
int32_t DISCPluginApi_nextSerial(DISCPluginManager *manager);

inline MIGGuidPrefix DISCPluginApi_localPrefix(const DISCPluginManager *manager) {
    return {manager->property.hostId, manager->property.appId, manager->property.instanceId};
}
// Whether an entity id names a user entity (kind octet without the built-in bit).
inline bool DISCPluginApi_isUserEntity(MIGEntityId objectId) {
    return (objectId & DISC_ENTITY_KIND_BUILTIN_BIT) == 0;
}
inline bool DISCPluginApi_samePrefix(const MIGGuidPrefix &a, const MIGGuidPrefix &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}
inline void DISCPluginApi_setReason(int32_t *reason, int32_t value) {
    if (reason != nullptr) {
        *reason = value;
    }
}
