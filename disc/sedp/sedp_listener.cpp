// Simple endpoint discovery: the endpoint discovery listener the plug-in registers with the
// manager, and its slots for the local participant's and local endpoints' events.

#include "disc/manager/participant_api.h"
#include "disc/sedp/sedp_internal.h"

// Connects the plug-in manager's events to the plug-in. The fill function stores the slot
// functions and the plug-in's address in the listener record that lies inside the plug-in; when an
// event arrives, its slot reads that address back through this cast and hands over to enabling,
// shutdown or one of the announce functions. So listenerData must be filled in before an event can
// arrive, and must point to this plug-in type. The event slots return nothing, so a failure shows
// in the log and does not reach the manager.
DISCSimpleEndpointDiscoveryPlugin *DISCSedp_pluginOfListener(DISCEndpointDiscoveryPDFListener *listener) {
    return static_cast<DISCSimpleEndpointDiscoveryPlugin *>(listener->listenerData);
}

// Works on the record inside the plug-in itself, whose address is later given to the manager. It
// has to be filled before the registration, and the plug-in must stay at the same address
// afterwards.
void DISCSimpleEndpointDiscoveryPlugin_fillEndpointDiscoveryListener(DISCSimpleEndpointDiscoveryPlugin *plugin) {
    DISCEndpointDiscoveryPDFListener &l = plugin->endpointDiscoveryListener;
    // Clears the record first, so that a slot not assigned below is null and not left over.
    l = {};
    l.compareCookieKey = DISCPlugin_compareCookieKey;
    l.getBuiltinEndpointMask = DISCSimpleEndpointDiscoveryPluginPDFListener_getBuiltinEndpointMask;
    l.onAfterLocalParticipantEnabled = DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled;
    l.onBeforeLocalParticipantDeleted = DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted;
    l.onAfterRemoteParticipantEnabled = DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterRemoteParticipantEnabled;
    l.onBeforeRemoteParticipantUnregistered =
        DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantUnregistered;
    l.onBeforeRemoteParticipantDeleted = DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantDeleted;
    l.onAfterLocalWriterEnabled = DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterEnabled;
    l.onAfterLocalWriterChanged = DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterChanged;
    l.onAfterLocalWriterDeleted = DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterDeleted;
    l.onAfterLocalReaderEnabled = DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderEnabled;
    l.onAfterLocalReaderChanged = DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderChanged;
    l.onAfterLocalReaderDeleted = DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderDeleted;
    // The counterpart of DISCSedp_pluginOfListener, which casts this pointer back without a check.
    l.listenerData = plugin;
}

// The answer is a constant that needs no plug-in state, so it is the same before and after
// enabling.
void DISCSimpleEndpointDiscoveryPluginPDFListener_getBuiltinEndpointMask(DISCEndpointDiscoveryPDFListener *,
                                                                         DISCEndpointDiscoveryPlugin *,
                                                                         uint32_t *mask, void *, REDAWorker *) {
    *mask = DISC_SEDP_BUILTIN_ENDPOINT_MASK;
}

// The result is dropped because the slot has no way to return it. A failed enable has logged its
// reason and left enabled unset, which shutdown later takes into account.
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled(
    DISCEndpointDiscoveryPDFListener *listener, DISCEndpointDiscoveryPlugin *, const DISCParticipantEvent *, void *,
    REDAWorker *worker) {
    (void)DISCSimpleEndpointDiscoveryPlugin_enable(DISCSedp_pluginOfListener(listener), worker);
}

// Runs before the deletion because shutdown still calls into the participant to remove the remote
// endpoints and destroy the topics, groups and endpoints.
void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted(
    DISCEndpointDiscoveryPDFListener *listener, DISCEndpointDiscoveryPlugin *, const MIGGuid *, void *,
    REDAWorker *worker) {
    DISCSimpleEndpointDiscoveryPlugin_shutdown(DISCSedp_pluginOfListener(listener), worker);
}

// The event carries its property as an untyped pointer, and the slot alone decides the type. A
// reader's event arriving here would be read as a writer property, so the kinds must not be mixed.
// False marks the endpoint as new.
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterEnabled(DISCEndpointDiscoveryPDFListener *listener,
                                                                            DISCEndpointDiscoveryPlugin *,
                                                                            const DISCEndpointEvent *event, void *,
                                                                            REDAWorker *worker) {
    (void)DISCSimpleEndpointDiscoveryPlugin_announceWriter(
        DISCSedp_pluginOfListener(listener), &event->endpointGuid,
        static_cast<const PRESPsWriterProperty *>(event->property), false, worker);
}

// Differs from the enabled slot in passing true, which changes the logged text; the event must
// carry the complete current property, since the whole record is sent again.
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterChanged(DISCEndpointDiscoveryPDFListener *listener,
                                                                            DISCEndpointDiscoveryPlugin *,
                                                                            const DISCEndpointEvent *event, void *,
                                                                            REDAWorker *worker) {
    (void)DISCSimpleEndpointDiscoveryPlugin_announceWriter(
        DISCSedp_pluginOfListener(listener), &event->endpointGuid,
        static_cast<const PRESPsWriterProperty *>(event->property), true, worker);
}

// Receives a bare GUID and no event record, which is enough: the dispose is keyed by the GUID.
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterDeleted(DISCEndpointDiscoveryPDFListener *listener,
                                                                            DISCEndpointDiscoveryPlugin *,
                                                                            const MIGGuid *endpointGuid, void *,
                                                                            REDAWorker *worker) {
    (void)DISCSimpleEndpointDiscoveryPlugin_announceWriterDeleted(DISCSedp_pluginOfListener(listener), endpointGuid,
                                                                  worker);
}

// Here the untyped property is taken for a reader's, and the announcement goes out on the
// subscription topic.
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderEnabled(DISCEndpointDiscoveryPDFListener *listener,
                                                                            DISCEndpointDiscoveryPlugin *,
                                                                            const DISCEndpointEvent *event, void *,
                                                                            REDAWorker *worker) {
    (void)DISCSimpleEndpointDiscoveryPlugin_announceReader(
        DISCSedp_pluginOfListener(listener), &event->endpointGuid,
        static_cast<const PRESPsReaderProperty *>(event->property), false, worker);
}

// As with writers, the property has to be complete and not just the changed part, because the new
// sample replaces the old one.
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderChanged(DISCEndpointDiscoveryPDFListener *listener,
                                                                            DISCEndpointDiscoveryPlugin *,
                                                                            const DISCEndpointEvent *event, void *,
                                                                            REDAWorker *worker) {
    (void)DISCSimpleEndpointDiscoveryPlugin_announceReader(
        DISCSedp_pluginOfListener(listener), &event->endpointGuid,
        static_cast<const PRESPsReaderProperty *>(event->property), true, worker);
}

// Passes the GUID pointer straight on; it is read during the call and not stored by the announce
// function.
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderDeleted(DISCEndpointDiscoveryPDFListener *listener,
                                                                            DISCEndpointDiscoveryPlugin *,
                                                                            const MIGGuid *endpointGuid, void *,
                                                                            REDAWorker *worker) {
    (void)DISCSimpleEndpointDiscoveryPlugin_announceReaderDeleted(DISCSedp_pluginOfListener(listener), endpointGuid,
                                                                  worker);
}
