// The events the manager hears from the participant and from the publish-subscribe services'
// local endpoints, forwarded to the registered plug-ins in registration order.
//
// None of these enter the manager's area: the participant calls the enabled, changed and
// before-deleted events under its own area, and the plug-ins lock for themselves. The remote
// participant ignored event holds the DISC_RemoteParticipants table from the look-up to the
// removal, plug-in callbacks included.

#include "disc/manager/plugin_manager.h"

#include "disc/manager/endpoint_api.h"

#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "pres/reader/ps_reader_delivery.h"

namespace {

// The cast works only because the listener is the first member of
// DISCLocalParticipantListenerRecord. A listener that isn't part of such a record must not be
// passed in.
DISCPluginManager *DISCPluginManager_ofParticipantListener(PRESLocalParticipantConfigListener *listener) {
    return reinterpret_cast<DISCLocalParticipantListenerRecord *>(listener)->manager;
}

// Logs a line about an entity and the time it happened.
void DISCPluginManager_logEntity(const DISCPluginManager *manager, uint32_t level, const char *methodName,
                                 const QAVLogMessageTemplate *message, const MIGGuid *guid) {
    // Tested first so that a disabled level costs neither a clock reading nor the formatting of
    // the GUID.
    if (!QAVLog_isEnabled(QAVLog_g_maskDisc, DISC_SUBMODULE_MASK_PLUGGABLE, level)) {
        return;
    }
    QAVClockTime now = {};
    // DISCPluginManager_getTimes fills both times; only the first is logged.
    QAVClockTime reception = {};
    DISCPluginManager_getTimes(manager, &now, &reception);
    // The temporary text lives until the end of this statement, long enough for the call. Keeping
    // the pointer for a later line would leave it dangling.
    QAVLog_printMessage(methodName, message, DISCGuid_toText(guid).text);
    QAVLog_printMessage(methodName, &QAVLOG_AT_TIME_xX, static_cast<uint32_t>(now.sec), now.frac);
}

// True means the event must be dropped, and the warning is already logged. The two deletion events
// of the local participant don't ask, since they belong to the shutdown itself.
bool DISCPluginManager_refuseWhenDisabled(const DISCPluginManager *manager, const char *methodName) {
    if (manager->disabled) {
        DISCPluggable_logIf(QAVLog_LEVEL_WARNING, methodName, &DISC_LOG_PLUGGABLE_DISABLED);
        return true;
    }
    return false;
}

// Enabled and changed events of the local participant.
void DISCPluginManager_announceLocalParticipant(DISCPluginManager *manager, const MIGGuid *guid,
                                                const PRESParticipantProperty *property, bool enabled,
                                                const char *methodName, REDAWorker *worker) {
    // Comes before anything is written, so a disabled manager leaves the participant's property as
    // it is.
    if (DISCPluginManager_refuseWhenDisabled(manager, methodName)) {
        return;
    }
    DISCPluginManager_logEntity(manager, QAVLog_LEVEL_LOCAL, methodName,
                                enabled ? &DISC_LOG_PLUGGABLE_NEW_LOCAL_PARTICIPANT_s
                                        : &DISC_LOG_PLUGGABLE_MODIFIED_LOCAL_PARTICIPANT_s,
                                guid);
    // The plug-ins announce the participant's data with the manager's built-in endpoint set.
    // The participant hands over a read-only view, so the plug-ins get a copy with the set
    // written in, and the participant's own copy (the caller holds its area) gets it too.
    PRESParticipantProperty announced = {};
    // Without a property the plug-ins still get a view: zeroed, with only the endpoint set filled
    // in.
    if (property != nullptr) {
        announced = *property;
    }
    announced.builtinEndpointMask = manager->builtinEndpointMask;
    if (manager->participant != nullptr) {
        manager->participant->property.builtinEndpointMask = manager->builtinEndpointMask;
    }
    // The event and the property it points to live on this stack frame, so a plug-in that needs
    // them after its callback has to copy them.
    const DISCParticipantEvent event = {*guid, &announced};
    for (int32_t i = 0; i < manager->_numPdpPlugins; ++i) {
        DISCParticipantDiscoveryPlugin *pdp = &manager->pdpPlugins[i];
        // Both slots have the same signature, so one variable serves either event. A slot left
        // null means that the plug-in doesn't want the event.
        auto slot = enabled ? pdp->listener->onAfterLocalParticipantEnabled
                            : pdp->listener->onAfterLocalParticipantChanged;
        if (slot != nullptr) {
            slot(pdp->listener, pdp, &event, pdp->data, worker);
        }
    }
    // Endpoint plug-ins hear only of the enabling; a changed property concerns the participant
    // plug-ins alone.
    if (!enabled) {
        return;
    }
    // Runs after the whole first loop, so each participant plug-in has handled the enabling before
    // the first endpoint plug-in hears of it.
    for (int32_t j = 0; j < manager->_numEdpPlugins; ++j) {
        DISCEndpointDiscoveryPlugin *edp = &manager->edpPlugins[j];
        if (edp->listener->onAfterLocalParticipantEnabled != nullptr) {
            edp->listener->onAfterLocalParticipantEnabled(edp->listener, edp, &event, edp->data, worker);
        }
    }
}

// ---- remote participant ignored: the steps on the held record ----

// The lowest participant plug-in index that asserts the participant; -1 when none does.
int32_t DISCPluginManager_findAsserter(const DISCPluginManager *manager,
                                       const DISCRemoteParticipantRW *record) {
    // The flags in assertedBy follow the order of pdpPlugins. With flags 0, 1, 1 the result is 1,
    // and the later asserter plays no part in the steps that follow.
    for (int32_t i = 0; i < manager->_numPdpPlugins; ++i) {
        if (record->assertedBy[i] != 0) {
            return i;
        }
    }
    return -1;
}

// Tells each registered participant plug-in that fills the slot, whether or not it asserted the
// participant. That is why it needs no record and can run before the asserter is looked up.
void DISCPluginManager_tellParticipantIgnored(DISCPluginManager *manager, const MIGGuid *guid,
                                              REDAWorker *worker) {
    for (int32_t i = 0; i < manager->_numPdpPlugins; ++i) {
        DISCParticipantDiscoveryPlugin *pdp = &manager->pdpPlugins[i];
        if (pdp->listener->onAfterRemoteParticipantIgnored != nullptr) {
            pdp->listener->onAfterRemoteParticipantIgnored(pdp->listener, pdp, guid, pdp->data, worker);
        }
    }
}

void DISCPluginManager_tellEndpointPluginsDeleted(DISCPluginManager *manager, const MIGGuid *guid,
                                                  const DISCRemoteParticipantRW *record, int32_t asserter,
                                                  REDAWorker *worker) {
    // The record keeps, for each asserter, the number of endpoint plug-ins involved and their
    // accepted values. The number is capped by the plug-ins now registered: with 3 in the record
    // and 2 registered, only indexes 0 and 1 are called.
    int32_t offered = record->edpCount[asserter];
    if (offered > manager->_numEdpPlugins) {
        offered = manager->_numEdpPlugins;
    }
    for (int32_t j = 0; j < offered; ++j) {
        DISCEndpointDiscoveryPlugin *edp = &manager->edpPlugins[j];
        if (edp->listener->onBeforeRemoteParticipantDeleted != nullptr) {
            // The accepted value is handed over unchecked: a plug-in is called whatever it says
            // and has to look at it itself.
            edp->listener->onBeforeRemoteParticipantDeleted(
                edp->listener, edp, guid, record->accepted[asserter][j], nullptr, edp->data, worker);
        }
    }
}

// The DCPSParticipant reader learns that the participant is gone (unregistered).
void DISCPluginManager_unregisterFromBuiltinReader(DISCPluginManager *manager, const MIGGuid *guid,
                                                   const char *methodName, REDAWorker *worker) {
    PRESPsReader *reader =
        DISCPluginManager_getEnabledBuiltinReader(manager, DISC_ENTITY_KIND_INDEX_PARTICIPANT);
    // The built-in reader is optional. If it is missing or not enabled, nobody is waiting for the
    // sample and the removal simply goes on.
    if (reader == nullptr) {
        return;
    }
    // The sample carries no data, so the key hash is what tells the reader which participant is
    // meant.
    MIGKeyHash keyHash = {};
    DISCPluginManager_guidToKeyHash(&keyHash, guid);
    MIGGuid localGuid = {};
    PRESParticipant_getGuid(manager->participant, &localGuid);
    QAVClockTime timestamp = {};
    QAVClockTime reception = {};
    DISCPluginManager_getTimes(manager, &timestamp, &reception);
    // A failure is logged but not returned: the caller still removes the participant from the
    // table.
    if (!PRESPsReader_addSample(reader, manager->builtinTopicConverters[DISC_ENTITY_KIND_INDEX_PARTICIPANT],
                                nullptr, &localGuid, &keyHash, nullptr,
                                PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER, &timestamp, &reception, worker)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ADD_FAILURE_s, "sample");
    }
}

// Finishes the cursor on every exit.
class DISCEventCursorGuard {
public:
    // Expects a started cursor. The ignored event builds the guard between start and lock, so a
    // failed lock is covered as well and needs no finish of its own.
    explicit DISCEventCursorGuard(REDACursor *cursor) : cursor_(cursor) {}
    ~DISCEventCursorGuard() { REDACursor_finish(cursor_); }
    // Two guards on one cursor would finish it twice.
    DISCEventCursorGuard(const DISCEventCursorGuard &) = delete;
    DISCEventCursorGuard &operator=(const DISCEventCursorGuard &) = delete;

private:
    REDACursor *cursor_;
};

// ---- local endpoints ----

enum class DISCEndpointEventKind { ENABLED, CHANGED, DELETED };

// Which class an event's endpoint is announced as: 1 writer, 2 reader, 0 not announced.
int32_t DISCPluginManager_endpointClass(uint32_t entityKind, DISCEndpointEventKind event) {
    // Sorts by the low octet of the object id, and the event decides which kinds count. Kind 0x42
    // gives 1 when enabled or deleted but 0 when changed, so changes of vendor endpoints are not
    // announced. Kind 0x03 gives 1 for all three events, and 0x07 gives 2.
    const bool userWriter = entityKind == 0x02 || entityKind == 0x03;
    const bool userReader = entityKind == 0x04 || entityKind == 0x07;
    const bool vendorWriter = entityKind == 0x42 || entityKind == 0x43;
    const bool vendorReader = entityKind == 0x44 || entityKind == 0x47;
    switch (event) {
        case DISCEndpointEventKind::ENABLED:
            return (userWriter || vendorWriter) ? 1 : ((userReader || vendorReader) ? 2 : 0);
        case DISCEndpointEventKind::CHANGED:
            return userWriter ? 1 : (userReader ? 2 : 0);
        case DISCEndpointEventKind::DELETED:
            break;
    }
    // Reached for deletions only. There is no 0 here: whatever is not a writer kind counts as a
    // reader.
    return (userWriter || vendorWriter) ? 1 : 2;
}

const QAVLogMessageTemplate *DISCPluginManager_endpointMessage(int32_t endpointClass,
                                                               DISCEndpointEventKind event) {
    // Each class other than 1 gets the reader's message, so the caller must have sorted out class
    // 0 before.
    const bool writer = endpointClass == 1;
    switch (event) {
        case DISCEndpointEventKind::ENABLED:
            return writer ? &DISC_LOG_PLUGGABLE_NEW_LOCAL_PUBLICATION_s
                          : &DISC_LOG_PLUGGABLE_NEW_LOCAL_SUBSCRIPTION_s;
        case DISCEndpointEventKind::CHANGED:
            return writer ? &DISC_LOG_PLUGGABLE_MODIFIED_LOCAL_PUBLICATION_s
                          : &DISC_LOG_PLUGGABLE_MODIFIED_LOCAL_SUBSCRIPTION_s;
        case DISCEndpointEventKind::DELETED:
            break;
    }
    return writer ? &DISC_LOG_PLUGGABLE_DISPOSED_LOCAL_PUBLICATION_s
                  : &DISC_LOG_PLUGGABLE_DISPOSED_LOCAL_SUBSCRIPTION_s;
}

void DISCPluginManager_callEndpointSlot(DISCEndpointDiscoveryPlugin *edp, int32_t endpointClass,
                                        DISCEndpointEventKind event, const DISCEndpointEvent *endpointEvent,
                                        REDAWorker *worker) {
    DISCEndpointDiscoveryPDFListener *l = edp->listener;
    const bool writer = endpointClass == 1;
    // The deletion slots take just the endpoint's GUID instead of the whole event. Their type
    // differs from that of the other slots, so they can't share the variable below.
    if (event == DISCEndpointEventKind::DELETED) {
        auto slot = writer ? l->onAfterLocalWriterDeleted : l->onAfterLocalReaderDeleted;
        if (slot != nullptr) {
            slot(l, edp, &endpointEvent->endpointGuid, edp->data, worker);
        }
        return;
    }
    // The event picks the pair and the class picks the slot within it: a changed reader leads to
    // onAfterLocalReaderChanged.
    auto slot = event == DISCEndpointEventKind::ENABLED
                    ? (writer ? l->onAfterLocalWriterEnabled : l->onAfterLocalReaderEnabled)
                    : (writer ? l->onAfterLocalWriterChanged : l->onAfterLocalReaderChanged);
    if (slot != nullptr) {
        slot(l, edp, endpointEvent, edp->data, worker);
    }
}

// The common path of the three endpoint events: refuse, sort out, log, then call the plug-ins. It
// returns 0 on each way out, so the caller can't tell from the result whether the endpoint was
// announced.
int DISCPluginManager_forwardEndpointEvent(PRESLocalEndpointConfigListener *listener, const MIGGuid *guid,
                                           const void *property, DISCEndpointEventKind event,
                                           const char *methodName, REDAWorker *worker) {
    // As with the participant's listener, the cast needs the listener to be the record's first
    // member.
    auto *record = reinterpret_cast<DISCLocalEndpointListenerRecord *>(listener);
    DISCPluginManager *manager = record->manager;
    if (DISCPluginManager_refuseWhenDisabled(manager, methodName)) {
        return 0;
    }
    // The low octet of the object id holds the entity kind: 0x80000002 gives 0x02, a user writer.
    const uint32_t entityKind = guid->objectId & 0xffu;
    if ((entityKind & DISC_ENTITY_KIND_BUILTIN_BIT) != 0) {
        return 0;  // the discovery endpoints themselves are never announced
    }
    // Enabled and changed events pass the property on to the plug-ins, so they are dropped without
    // one. A deletion needs only the GUID and goes ahead with null.
    if (event != DISCEndpointEventKind::DELETED && property == nullptr) {
        return 0;
    }
    const int32_t endpointClass = DISCPluginManager_endpointClass(entityKind, event);
    // Must precede the log line and the calls, since both would take class 0 for a reader.
    if (endpointClass == 0) {
        return 0;
    }
    DISCPluginManager_logEntity(manager, QAVLog_LEVEL_LOCAL, methodName,
                                DISCPluginManager_endpointMessage(endpointClass, event), guid);
    // The owning participant's GUID is built from the endpoint's own prefix and the fixed
    // participant entity id, so nothing has to be looked up. The property is passed by pointer and
    // not copied.
    const DISCEndpointEvent endpointEvent = {{guid->prefix, DISC_PARTICIPANT_ENTITY_ID}, *guid, property};
    // Uses the plug-ins listed in this listener's record rather than all those in the manager. The
    // second limit keeps the index within DISC_PLUGIN_MANAGER_MAX_PLUGINS whatever the count says.
    for (int32_t i = 0; i < record->count && i < DISC_PLUGIN_MANAGER_MAX_PLUGINS; ++i) {
        DISCPluginManager_callEndpointSlot(record->registrations[i], endpointClass, event, &endpointEvent,
                                           worker);
    }
    return 0;
}

}  // namespace

// ---- the participant's events ----

void DISCPluginManager_onAfterLocalParticipantEnabled(PRESLocalParticipantConfigListener *listener,
                                                      const MIGGuid *guid,
                                                      const PRESParticipantProperty *property,
                                                      REDAWorker *worker) {
    // The true selects the enabled slots and lets the endpoint plug-ins hear of the event as well.
    DISCPluginManager_announceLocalParticipant(DISCPluginManager_ofParticipantListener(listener), guid,
                                               property, true,
                                               "DISCPluginManager_onAfterLocalParticipantEnabled", worker);
}

void DISCPluginManager_onAfterLocalParticipantPropertyChanged(PRESLocalParticipantConfigListener *listener,
                                                              const MIGGuid *guid,
                                                              const PRESParticipantProperty *property,
                                                              REDAWorker *worker) {
    // The false selects the changed slots and ends the announcement after the participant
    // plug-ins.
    DISCPluginManager_announceLocalParticipant(
        DISCPluginManager_ofParticipantListener(listener), guid, property, false,
        "DISCPluginManager_onAfterLocalParticipantPropertyChanged", worker);
}

// The last event during which the manager still works. Participant plug-ins are told first and
// endpoint plug-ins second, as when the participant was enabled.
void DISCPluginManager_onBeforeLocalParticipantDeleted(PRESLocalParticipantConfigListener *listener,
                                                       const MIGGuid *guid, REDAWorker *worker) {
    DISCPluginManager *manager = DISCPluginManager_ofParticipantListener(listener);
    DISCPluginManager_logEntity(manager, QAVLog_LEVEL_LOCAL,
                                "DISCPluginManager_onBeforeLocalParticipantDeleted",
                                &DISC_LOG_PLUGGABLE_BEFORE_DISPOSED_LOCAL_PARTICIPANT_s, guid);
    for (int32_t i = 0; i < manager->_numPdpPlugins; ++i) {
        DISCParticipantDiscoveryPlugin *pdp = &manager->pdpPlugins[i];
        if (pdp->listener->onBeforeLocalParticipantDeleted != nullptr) {
            pdp->listener->onBeforeLocalParticipantDeleted(pdp->listener, pdp, guid, pdp->data, worker);
        }
    }
    for (int32_t j = 0; j < manager->_numEdpPlugins; ++j) {
        DISCEndpointDiscoveryPlugin *edp = &manager->edpPlugins[j];
        if (edp->listener->onBeforeLocalParticipantDeleted != nullptr) {
            edp->listener->onBeforeLocalParticipantDeleted(edp->listener, edp, guid, edp->data, worker);
        }
    }
    // Set only after the callbacks, so that a plug-in can still use the manager while it says
    // goodbye. From here on enabled, changed, ignored and endpoint events are refused with a
    // warning, and so are new cookies and additions to them.
    manager->disabled = 1;
}

// The manager is normally disabled by now, so a test of the flag would swallow this event. Only
// participant plug-ins have a slot called here; the endpoint plug-ins heard of the deletion in the
// event before.
void DISCPluginManager_onAfterLocalParticipantDeleted(PRESLocalParticipantConfigListener *listener,
                                                      const MIGGuid *guid, REDAWorker *worker) {
    DISCPluginManager *manager = DISCPluginManager_ofParticipantListener(listener);
    DISCPluginManager_logEntity(manager, QAVLog_LEVEL_LOCAL,
                                "DISCPluginManager_onAfterLocalParticipantDeleted",
                                &DISC_LOG_PLUGGABLE_AFTER_DISPOSED_LOCAL_PARTICIPANT_s, guid);
    for (int32_t i = 0; i < manager->_numPdpPlugins; ++i) {
        DISCParticipantDiscoveryPlugin *pdp = &manager->pdpPlugins[i];
        if (pdp->listener->onAfterLocalParticipantDeleted != nullptr) {
            pdp->listener->onAfterLocalParticipantDeleted(pdp->listener, pdp, guid, pdp->data, worker);
        }
    }
}

// The order matters: the plug-ins and built-in readers are told while the record is still held,
// because the asserter and the accepted values are read from it, and the record goes last. The
// guard finishes the cursor on each way out.
void DISCPluginManager_onAfterRemoteParticipantIgnored(PRESLocalParticipantConfigListener *listener,
                                                       const MIGGuid *guid, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCPluginManager_onAfterRemoteParticipantIgnored";
    DISCPluginManager *manager = DISCPluginManager_ofParticipantListener(listener);
    if (DISCPluginManager_refuseWhenDisabled(manager, METHOD_NAME)) {
        return;
    }
    // The user may name the participant by its prefix alone; the table holds participant GUIDs.
    const MIGGuid key = {guid->prefix, DISC_PARTICIPANT_ENTITY_ID};
    REDACursor *cursor =
        DISCPluginManager_getCursor(manager, DISC_PLUGIN_MANAGER_CURSOR_REMOTE_PARTICIPANTS, worker);
    // A cursor that couldn't be had and one that won't start are reported alike.
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_START_FAILURE_s,
                            DISC_REMOTE_PARTICIPANTS_TABLE_NAME);
        return;
    }
    DISCEventCursorGuard guard(cursor);
    if (!REDACursor_lockTable(cursor)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                            DISC_REMOTE_PARTICIPANTS_TABLE_NAME);
        return;
    }
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        return;  // never asserted: nothing to tell
    }
    // The record is opened for change even though only its fields are read here; the pointer stays
    // in use until the endpoint plug-ins have been told.
    auto *record = static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (record == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            DISC_REMOTE_PARTICIPANTS_TABLE_NAME);
        return;
    }
    // Comes before the search for an asserter, so the participant plug-ins learn of the ignoring
    // even when that search fails.
    DISCPluginManager_tellParticipantIgnored(manager, &key, worker);
    const int32_t asserter = DISCPluginManager_findAsserter(manager, record);
    // Without an asserter there is no row of accepted values to read, so the event ends here and
    // the record stays in the table.
    if (asserter < 0) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_LOG_PLUGGABLE_NO_PDP_ASSERTER);
        return;
    }
    // Gets the completed key instead of the caller's GUID, so the plug-ins see a participant GUID
    // even if the user gave only a prefix.
    DISCPluginManager_tellEndpointPluginsDeleted(manager, &key, record, asserter, worker);
    // The participant itself is unregistered first, its endpoints after it.
    DISCPluginManager_unregisterFromBuiltinReader(manager, &key, METHOD_NAME, worker);
    // Its writers and readers go the way it goes: no longer alive in the built-in readers, and
    // out of the tables, which nothing of an ignored participant reaches again.
    MIGGuid localGuid = {};
    PRESParticipant_getGuid(manager->participant, &localGuid);
    (void)DISCPluginManager_unregisterParticipantEndpointsFromBuiltinReaders(manager, &localGuid, &key.prefix,
                                                                             METHOD_NAME, worker);
    // If this fails, the plug-ins and built-in readers have been told already, and none of that is
    // undone.
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                            DISC_REMOTE_PARTICIPANTS_TABLE_NAME);
        return;
    }
    // Logged only once the record is really gone, and at the remote level, unlike the local events
    // above.
    DISCPluginManager_logEntity(manager, QAVLog_LEVEL_REMOTE, METHOD_NAME,
                                &DISC_LOG_PLUGGABLE_REMOTE_REMOVED_s, &key);
}

// ---- the services' events ----

int DISCPluginManager_onAfterLocalEndpointEnabled(PRESLocalEndpointConfigListener *listener,
                                                  const MIGGuid *guid, const void *property,
                                                  REDAWorker *worker) {
    // The name passed along is used for the log lines, so that they show the event and not the
    // shared function.
    return DISCPluginManager_forwardEndpointEvent(listener, guid, property, DISCEndpointEventKind::ENABLED,
                                                  "DISCPluginManager_onAfterLocalEndpointEnabled", worker);
}

int DISCPluginManager_onAfterLocalEndpointPropertyChanged(PRESLocalEndpointConfigListener *listener,
                                                          const MIGGuid *guid, const void *property,
                                                          REDAWorker *worker) {
    // A change is announced for user endpoints only; DISCPluginManager_endpointClass drops the
    // vendor kinds.
    return DISCPluginManager_forwardEndpointEvent(listener, guid, property, DISCEndpointEventKind::CHANGED,
                                                  "DISCPluginManager_onAfterLocalEndpointPropertyChanged",
                                                  worker);
}

int DISCPluginManager_onAfterLocalEndpointDeleted(PRESLocalEndpointConfigListener *listener,
                                                  const MIGGuid *guid, const void *property,
                                                  REDAWorker *worker) {
    // The property may be null here. It is put into the event, but the deletion slots receive only
    // the endpoint's GUID.
    return DISCPluginManager_forwardEndpointEvent(listener, guid, property, DISCEndpointEventKind::DELETED,
                                                  "DISCPluginManager_onAfterLocalEndpointDeleted", worker);
}
