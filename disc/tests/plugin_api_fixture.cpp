/*
 * Connects a discovery plug-in manager to recording plug-ins and fills announcement samples for it
 * by hand. A callback arrives with a listener pointer, which is cast back to its recorder and
 * turned into one text line. The recorders of a manager share a single call list, so the list also
 * shows the order of calls between plug-ins. The constructor makes the exclusive area, then the
 * manager, then the participant and endpoint plug-ins; the destructor shuts the manager down and
 * deletes it before it releases the area. Record queries copy data out through the manager's own
 * cursors.
 */
#include "disc/tests/plugin_api_fixture.h"

#include <cstdio>
#include <cstring>

#include "disc/builtin/endpoint_data.h"
#include "disc/builtin/participant_data.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/participant_fixture.h"

namespace disctest {

// The characters are copied into the returned string before the temporary conversion result goes
// away.
std::string DiscApi_text(const MIGGuid &guid) {
    return DISCGuid_toText(&guid).text;
}

// The GUID's object id picks the table: a writer id searches the remote writers, and any other id
// the remote readers. False can also mean that no cursor was available, but that case adds a test
// failure as well.
bool DiscApi_presHasRemoteEndpoint(PRESPsService *service, const MIGGuid &guid, REDAWorker *worker) {
    const bool writer = PRESPsService_getEndpointKind(guid.objectId) == PRES_ENDPOINT_KIND_WRITER;
    REDACursor *cursor =
        PRESPsService_startCursor(writer ? &service->remoteWriterTable : &service->remoteReaderTable, 1,
                                  "remote endpoints", false, "test", worker);
    if (cursor == nullptr) {
        ADD_FAILURE() << "no cursor on the remote endpoints";
        return false;
    }
    // The table is searched by the service's own key type, so the GUID is converted first.
    const PRESPsServiceRemoteEndpointKey key = PRESPsServiceRemoteEndpointKey_fromGuid(guid);
    const bool found = REDACursor_gotoKeyEqual(cursor, nullptr, &key) != 0;
    REDACursor_finish(cursor);
    return found;
}

namespace {

// ---- the recording listeners ----

DiscApiPdp &DiscApi_pdp(DISCParticipantDiscoveryPDFListener *listener) {
    // This cast relies on the listener being the recorder's first member, so that both have the
    // same address. A field placed before it would make the callbacks read the wrong memory.
    return *reinterpret_cast<DiscApiPdp *>(listener);
}
DiscApiEdp &DiscApi_edp(DISCEndpointDiscoveryPDFListener *listener) {
    return *reinterpret_cast<DiscApiEdp *>(listener);
}

// Joins the parts into one line: "edp", 0 and "deleted G accepted 1" give "edp0 deleted G accepted
// 1". Tests compare this text, so spacing matters.
void DiscApi_record(DiscApiCalls *calls, const std::string &who, int id, const std::string &what) {
    calls->push_back(who + std::to_string(id) + " " + what);
}

void DiscApi_onRemoteParticipantDiscovered(DISCParticipantDiscoveryPDFListener *listener,
                                           DISCParticipantDiscoveryPlugin *,
                                           const DISCBuiltinTopicParticipantData *p,
                                           const DISCParticipantAssertFlags *, void *, REDAWorker *) {
    DiscApiPdp &pdp = DiscApi_pdp(listener);
    DiscApi_record(pdp.calls, "pdp", pdp.id, "discovered " + DiscApi_text(p->participantGuid));
}

int32_t DiscApi_onAfterRemoteParticipantEnabled(DISCEndpointDiscoveryPDFListener *listener,
                                                DISCEndpointDiscoveryPlugin *,
                                                const DISCBuiltinTopicParticipantData *p,
                                                const DISCParticipantAssertFlags *, void *, REDAWorker *) {
    // The answer is read from the recorder at each call, so a test can change it through
    // edpRecorder() between announcements. The line is recorded whatever the answer is.
    DiscApiEdp &edp = DiscApi_edp(listener);
    DiscApi_record(edp.calls, "edp", edp.id, "enabled " + DiscApi_text(p->participantGuid));
    return edp.answer;
}

void DiscApi_onBeforeRemoteParticipantUnregistered(DISCEndpointDiscoveryPDFListener *listener,
                                                   DISCEndpointDiscoveryPlugin *, const MIGGuid *guid,
                                                   int32_t accepted, int32_t fully,
                                                   const DISCParticipantAssertFlags *, void *, REDAWorker *) {
    // Both flags are written as the plain integers received, not reduced to 0 or 1.
    DiscApiEdp &edp = DiscApi_edp(listener);
    DiscApi_record(edp.calls, "edp", edp.id,
                   "unregistered " + DiscApi_text(*guid) + " accepted " + std::to_string(accepted) +
                       " fully " + std::to_string(fully));
}

void DiscApi_onBeforeRemoteParticipantDeleted(DISCEndpointDiscoveryPDFListener *listener,
                                              DISCEndpointDiscoveryPlugin *, const MIGGuid *guid,
                                              int32_t accepted, const DISCParticipantAssertFlags *, void *,
                                              REDAWorker *) {
    DiscApiEdp &edp = DiscApi_edp(listener);
    DiscApi_record(edp.calls, "edp", edp.id,
                   "deleted " + DiscApi_text(*guid) + " accepted " + std::to_string(accepted));
}

// Copies a record's read-write area through the manager's second cursor of the table.
template <typename RW>
bool DiscApi_copyRecord(DISCPluginManager *manager, int32_t cursorIndex, const MIGGuid &guid, RW *out,
                        REDAWorker *worker) {
    // RW has to be the read-write type of the table that cursorIndex selects, because the copy
    // length is taken from sizeof(RW).
    REDACursor *cursor = DISCPluginManager_getCursor(manager, cursorIndex, worker);
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        ADD_FAILURE() << "no cursor";
        return false;
    }
    // The copy runs only once the cursor stands on the record, so an unknown GUID leaves *out
    // untouched. A failed copy also gives false.
    const bool found = REDACursor_gotoKeyEqual(cursor, nullptr, &guid) &&
                       REDACursor_copyReadWriteArea(cursor, nullptr, out, (int32_t)sizeof(RW), 0, 0);
    REDACursor_finish(cursor);
    return found;
}

}  // namespace

// ---- the manager ----

DiscApiManager::DiscApiManager(PRESParticipant *participant, REDADatabase *database, REDAWorker *worker,
                               const DiscApiManagerOptions &options)
    : database_(database), worker_(worker) {
    // The area comes first because the manager is built on it. The early returns below still end
    // in a constructed object, so the destructor runs and releases the area.
    area_ = REDADatabase_createExclusiveArea(database, DISC_API_MANAGER_AREA_LEVEL, worker);
    if (participant == nullptr || area_ == nullptr) {
        ADD_FAILURE() << "no participant or no area";
        return;
    }
    // Starts from the defaults, then takes the three id fields from the participant's GUID prefix
    // so that manager and participant share one identity.
    DISCPluginManagerProperty property = DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT;
    property.hostId = participant->guid.prefix.hostId;
    property.appId = participant->guid.prefix.appId;
    property.instanceId = participant->guid.prefix.instanceId;
    property.desiredRedundancy = options.desiredRedundancy;
    manager = DISCPluginManager_new(participant, database, area_, nullptr, &property, worker);
    if (manager == nullptr) {
        ADD_FAILURE() << "no plug-in manager";
        return;
    }
    for (int i = 0; i < options.pdps; ++i) {
        // Each recorder has its own heap allocation, so the listener address given to the manager
        // stays valid when the vector grows.
        auto pdp = std::make_unique<DiscApiPdp>();
        pdp->listener.compareCookieKey = DISCPlugin_compareCookieKey;
        pdp->listener.onRemoteParticipantDiscovered = DiscApi_onRemoteParticipantDiscovered;
        pdp->calls = &calls;
        pdp->id = i;
        // Registered only after the callbacks, call list and id are set, so the listener is
        // complete when the manager first sees it.
        pdp->registration =
            DISCPluginManager_registerParticipantDiscoveryPlugin(manager, &pdp->listener, nullptr, worker);
        // A failed registration does not stop the loop; the recorder is still stored, which keeps
        // pdp(i) in step with its id.
        EXPECT_NE(pdp->registration, nullptr) << "participant plug-in " << i;
        pdps_.push_back(std::move(pdp));
    }
    // Endpoint plug-ins are numbered from 0 separately, so "pdp0" and "edp0" can both appear in
    // the call list.
    for (int i = 0; i < options.edps; ++i) {
        auto edp = std::make_unique<DiscApiEdp>();
        edp->listener.compareCookieKey = DISCPlugin_compareCookieKey;
        edp->listener.onAfterRemoteParticipantEnabled = DiscApi_onAfterRemoteParticipantEnabled;
        edp->listener.onBeforeRemoteParticipantUnregistered = DiscApi_onBeforeRemoteParticipantUnregistered;
        edp->listener.onBeforeRemoteParticipantDeleted = DiscApi_onBeforeRemoteParticipantDeleted;
        edp->calls = &calls;
        edp->id = i;
        edp->registration = DISCPluginManager_registerEndpointDiscoveryPlugin(
            manager, DISC_API_SERVICE_ID, &edp->listener, nullptr, worker);
        EXPECT_NE(edp->registration, nullptr) << "endpoint plug-in " << i;
        edps_.push_back(std::move(edp));
    }
}

DiscApiManager::~DiscApiManager() {
    // The manager is null when construction stopped early. The recorders and the call list are
    // members, so they outlive this body and can still take callbacks made during shutdown.
    if (manager != nullptr) {
        EXPECT_TRUE(DISCPluginManager_shutdown(manager, worker_));
        DISCPluginManager_delete(manager, worker_);
    }
    if (area_ != nullptr) {
        REDADatabase_releaseExclusiveArea(database_, area_, worker_);
    }
}

bool DiscApiManager::participantRecord(const MIGGuid &guid, DISCRemoteParticipantRW *out) {
    return DiscApi_copyRecord(manager, DISC_PLUGIN_MANAGER_CURSOR_REMOTE_PARTICIPANTS_2, guid, out, worker_);
}

// Any kind other than DISC_ENDPOINT_KIND_READER is looked up among the writers.
bool DiscApiManager::endpointRecord(int32_t kind, const MIGGuid &guid, DISCRemoteEndpointRW *out) {
    return DiscApi_copyRecord(manager,
                              kind == DISC_ENDPOINT_KIND_READER ? DISC_PLUGIN_MANAGER_CURSOR_REMOTE_READERS
                                                                : DISC_PLUGIN_MANAGER_CURSOR_REMOTE_WRITERS,
                              guid, out, worker_);
}

// ---- samples ----

DiscApiParticipantSample::DiscApiParticipantSample(const MIGGuidPrefix &prefix, uint32_t port) {
    // The initialise call receives only &data, so the parameter must be linked beforehand. The
    // sample then points into itself, and a plain copy would still refer to the original's
    // parameter.
    data.parameter = &parameter;
    DISCBuiltinTopicParticipantDataPlugin_initializeSample(&data);
    data.participantGuid = DiscApi_participantGuid(prefix);
    parameter.leaseDuration = {100, 0};
    parameter.builtinEndpoints = 0x3f;
    // With port 0 the locator list stays as initialised; with port 7400, for example, slot 0 is
    // filled and the count becomes 1.
    if (port != 0) {
        parameter.defaultUnicastLocators.locators[0] = prestest::Pres_locator(1, port);
        parameter.defaultUnicastLocators.count = 1;
    }
}

namespace {

template <typename Sample>
void DiscApi_fillEndpoint(Sample *s, const MIGGuidPrefix &prefix, MIGEntityId objectId, const char *topic,
                          const char *type, bool reliable) {
    // Sets the links to the sample's own buffers again after initialisation, so the result does
    // not depend on what that call did to them.
    s->data.parameter = &s->parameter;
    s->parameter.topicName = s->topicName.data();
    s->parameter.typeName = s->typeName.data();
    s->data.participantGuid = DiscApi_participantGuid(prefix);
    // The endpoint carries the same prefix as the participant GUID above, which ties it to that
    // participant.
    s->data.endpointGuid = {prefix, objectId};
    // A name too long for the buffer is cut to its size minus one and stays terminated.
    std::snprintf(s->topicName.data(), s->topicName.size(), "%s", topic);
    std::snprintf(s->typeName.data(), s->typeName.size(), "%s", type);
    s->parameter.partition = {1, 0, s->partition};
    s->parameter.reliability.kind = reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
}

}  // namespace

DiscApiPublicationSample::DiscApiPublicationSample(const MIGGuidPrefix &prefix, MIGEntityId objectId,
                                                   const char *topic, const char *type, bool reliable) {
    // The name buffers are attached before initialisation and the real values written after it, so
    // that defaults cannot overwrite them.
    data.parameter = &parameter;
    parameter.topicName = topicName.data();
    parameter.typeName = typeName.data();
    DISCBuiltinTopicPublicationDataPlugin_initializeSample(&data);
    DiscApi_fillEndpoint(this, prefix, objectId, topic, type, reliable);
}

// Follows the same order as the publication sample; only the initialise function differs.
DiscApiSubscriptionSample::DiscApiSubscriptionSample(const MIGGuidPrefix &prefix, MIGEntityId objectId,
                                                     const char *topic, const char *type, bool reliable) {
    data.parameter = &parameter;
    parameter.topicName = topicName.data();
    parameter.typeName = typeName.data();
    DISCBuiltinTopicSubscriptionDataPlugin_initializeSample(&data);
    DiscApi_fillEndpoint(this, prefix, objectId, topic, type, reliable);
}

}  // namespace disctest
