// Simple participant discovery: creation and deletion of the plug-in and of its built-in topic,
// groups, announcer and detector, and its registration with the plug-in manager. A creation that
// fails half-way undoes what it made, so that a failed participant set-up leaves nothing behind.

#include "disc/spdp/simple_participant_plugin.h"

#include <cstring>

#include "disc/builtin/discovery_properties.h"
#include "disc/builtin/type_plugins.h"
#include "disc/manager/participant_api.h"
#include "disc/manager/plugin_manager.h"
#include "disc/spdp/simple_participant_log.h"
#include "platform/osapi/heap.h"
#include "pres/participant/topic.h"

// This name is used twice: registerParticipantType registers the type under it and createSteps
// makes the participant topic with it. Both take it from here, so the topic refers to the type
// that was registered.
const char *const DISC_PARTICIPANT_TYPE_NAME = "DISCParticipantParameter";
const char *const DISC_PARTICIPANT_STATE_TYPE_NAME = "DISCParticipantStateParameter";

namespace {

constexpr uint32_t DISC_SPDP_LISTENER_MASK = 0x6ffff;
// The built-in groups have no listener. A group mask with the data-on-readers bit would claim
// that status for the group and keep it from the detector's own listener, so the groups get none.
constexpr uint32_t DISC_SPDP_GROUP_LISTENER_MASK = 0;

// At most PRES_TRANSPORT_ALIAS_MAX_LENGTH characters, zeros after them to the end of the
// destination's PRES_TRANSPORT_ALIAS_MAX_LENGTH + 1 octets (alias lists compare whole).
void DISCSimpleParticipant_copyAliases(char *destination, const char *source) {
    // The length is bounded, so a source without a terminator is read no further than the maximum.
    // A 3-character alias list copies 3 octets and zeroes the remaining maximum minus 2; a list of
    // exactly the maximum length still gets one zero octet as its terminator.
    const size_t length = strnlen(source, PRES_TRANSPORT_ALIAS_MAX_LENGTH);
    memcpy(destination, source, length);
    memset(destination + length, 0, PRES_TRANSPORT_ALIAS_MAX_LENGTH + 1 - length);
}

// ---- the manager's listener slots ----

void DISCSimpleParticipant_getBuiltinEndpointMask(DISCParticipantDiscoveryPDFListener *listener,
                                                  DISCParticipantDiscoveryPlugin *, uint32_t *maskOut, void *,
                                                  REDAWorker *) {
    // listenerData is the plug-in that fillListener stored, so the answer depends on kdxClient as
    // set by the creating call. The client mask 0x183 keeps both bits of the plain mask 0x003 and
    // adds 0x180.
    auto *plugin = static_cast<DISCSimpleParticipantDiscoveryPlugin *>(listener->listenerData);
    *maskOut = plugin->kdxClient ? DISC_SIMPLE_PARTICIPANT_KDX_CLIENT_MASK : DISC_SIMPLE_PARTICIPANT_MASK;
}

// Adapts the manager's slot to the plug-in's own function, which takes the sample and its
// parameter separately. The sample is dereferenced here, so it must not be null; the assert flags
// and the slot's data pointer are not used.
void DISCSimpleParticipant_onRemoteParticipantDiscovered(DISCParticipantDiscoveryPDFListener *listener,
                                                         DISCParticipantDiscoveryPlugin *,
                                                         const DISCBuiltinTopicParticipantData *participant,
                                                         const DISCParticipantAssertFlags *, void *,
                                                         REDAWorker *worker) {
    auto *plugin = static_cast<DISCSimpleParticipantDiscoveryPlugin *>(listener->listenerData);
    DISCSimpleParticipantDiscoveryPlugin_remoteParticipantDiscovered(plugin, participant,
                                                                     participant->parameter, worker);
}

void DISCSimpleParticipant_fillListener(DISCSimpleParticipantDiscoveryPlugin *plugin) {
    // The slots must be complete before the record goes to the manager at registration. The two
    // adapters above cast listenerData back to the plug-in without checking it, so it must hold
    // this plug-in and nothing else.
    DISCParticipantDiscoveryPDFListener &l = plugin->pdfListener;
    l.compareCookieKey = DISCPlugin_compareCookieKey;
    l.getBuiltinEndpointMask = DISCSimpleParticipant_getBuiltinEndpointMask;
    l.onAfterLocalParticipantEnabled =
        DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled;
    l.onRemoteParticipantDiscovered = DISCSimpleParticipant_onRemoteParticipantDiscovered;
    l.onAfterLocalParticipantChanged =
        DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterLocalParticipantChanged;
    l.onAfterRemoteParticipantIgnored = nullptr;  // nothing to do
    l.onBeforeLocalParticipantDeleted =
        DISCSimpleParticipantDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted;
    l.onAfterLocalParticipantDeleted = nullptr;
    l.listenerData = plugin;
}

// ---- creation steps ----

bool DISCSimpleParticipant_registerParticipantType(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                   const char *methodName, REDAWorker *worker) {
    // The getter returns the address of a table pointer, so two levels can be missing: no slot at
    // all, or a slot with no table in it. Both count as a failure to create the type. The table is
    // borrowed, which is why nothing here or in the undo frees it.
    PRESTypePlugin **slot = DISCBuiltinTopicParticipantDataPlugin_get();
    if (slot == nullptr || *slot == nullptr) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_CREATE_TYPE);
        return false;
    }
    if (!PRESParticipant_registerType(plugin->participant, nullptr, *slot, DISC_PARTICIPANT_TYPE_NAME,
                                      nullptr, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_REGISTER_TYPE);
        return false;
    }
    return true;
}

// Stores each group in the plug-in as soon as it is made. If the reader group succeeds and the
// writer group fails, the result is false with readerGroup still set, and the undo finds and
// destroys it.
bool DISCSimpleParticipant_createGroups(DISCSimpleParticipantDiscoveryPlugin *plugin, const char *methodName,
                                        REDAWorker *worker) {
    // Exempt, as the endpoint discovery groups are: the participant's deletion of everything it
    // contains must leave discovery running until discovery itself is shut down.
    PRESPsReaderGroupProperty readerGroup = {};
    readerGroup.autoenableCreatedEntities = 0;
    readerGroup.isExempt = 1;
    PRESPsWriterGroupProperty writerGroup = {};
    writerGroup.isExempt = 1;
    writerGroup.asynchronousPublisher.asynchronousPublisherThread.mask = 18;
    writerGroup.asynchronousPublisher.disableAsynchronousBatch = 1;
    writerGroup.asynchronousPublisher.asynchronousBatchThread.mask = 18;
    // Zero here, as for the topics and endpoints of this plug-in, so that creation leaves the
    // entities disabled. They are enabled later, when the manager reports that the local
    // participant was enabled.
    int32_t autoenable = 0;
    plugin->readerGroup = PRESParticipant_createGroup(
        plugin->participant, nullptr, &autoenable, plugin->property.serviceId, DISC_BUILTIN_READER_GROUP_KIND,
        &readerGroup, nullptr, DISC_SPDP_GROUP_LISTENER_MASK, plugin->readerGroupArea, worker);
    // Without a reader group there is no point in making the writer group. writerGroup then stays
    // null, and the one test below reports either failure with the same message.
    if (plugin->readerGroup != nullptr) {
        plugin->writerGroup =
            PRESParticipant_createGroup(plugin->participant, nullptr, &autoenable, plugin->property.serviceId,
                                        DISC_BUILTIN_WRITER_GROUP_KIND, &writerGroup, nullptr,
                                        DISC_SPDP_GROUP_LISTENER_MASK, plugin->writerGroupArea, worker);
    }
    if (plugin->readerGroup == nullptr || plugin->writerGroup == nullptr) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_CREATE_GROUP);
        return false;
    }
    return true;
}

// Asserts the plug-in's two cookies through its registration, so it must run after the manager has
// registered the plug-in. It stops at the first failure and leaves what succeeded to the undo.
bool DISCSimpleParticipant_assertCookies(DISCSimpleParticipantDiscoveryPlugin *plugin, const char *methodName,
                                         REDAWorker *worker) {
    for (uint32_t cookie = 0; cookie < 2; ++cookie) {
        uint8_t key[DISC_COOKIE_KEY_SIZE] = {};
        // The key is the participant's GUID in four words, then the cookie's index: 20 octets in
        // the host's byte order, with zeros in the rest of the key. The two keys of one
        // participant therefore differ in the fifth word alone, 0 or 1. DISC_COOKIE_KEY_SIZE must
        // be at least 20 for the copy to fit.
        const uint32_t words[5] = {
            plugin->localParticipantGuid.prefix.hostId, plugin->localParticipantGuid.prefix.appId,
            plugin->localParticipantGuid.prefix.instanceId, plugin->localParticipantGuid.objectId, cookie};
        memcpy(key, words, sizeof(words));
        if (!DISCParticipantDiscoveryPlugin_assertCookie(plugin->registration, nullptr,
                                                         &plugin->cookies[cookie], key, worker)) {
            DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_ASSERT_COOKIE);
            return false;
        }
        // Set per cookie, straight after its success. If cookie 0 is asserted and cookie 1 fails,
        // the flags are {1, 0} and the undo removes cookie 0 but does not touch the unset handle
        // of cookie 1.
        plugin->cookieAsserted[cookie] = 1;
    }
    return true;
}

// Takes the address of the plug-in's pointer as void ** so that one function serves readers and
// writers. An endpoint that does not exist counts as success. The pointer is cleared after a
// successful destruction, not after a failed one, so a repeated call skips what is gone and tries
// again what is left.
bool DISCSimpleParticipant_destroyEndpoint(DISCSimpleParticipantDiscoveryPlugin *plugin, PRESGroup *group,
                                           void **endpoint, const char *methodName, REDAWorker *worker) {
    if (*endpoint == nullptr) {
        return true;
    }
    auto *local = static_cast<PRESLocalEndpoint *>(*endpoint);
    if (!PRESParticipant_destroyLocalEndpoint(plugin->participant, nullptr, group, local, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_DESTROY_ENDPOINT);
        return false;
    }
    *endpoint = nullptr;
    return true;
}

// Follows the same contract as destroyEndpoint: null is success, and the pointer survives a
// failure. The group's endpoints have to be destroyed first, an order that destroyEntities keeps.
bool DISCSimpleParticipant_destroyGroup(DISCSimpleParticipantDiscoveryPlugin *plugin, PRESGroup **group,
                                        const char *methodName, REDAWorker *worker) {
    if (*group == nullptr) {
        return true;
    }
    if (!PRESParticipant_destroyGroup(plugin->participant, nullptr, *group, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_DESTROY_GROUP);
        return false;
    }
    *group = nullptr;
    return true;
}

// Same contract again. A topic goes after the endpoints made on it, so callers run destroyEntities
// before this.
bool DISCSimpleParticipant_destroyTopic(DISCSimpleParticipantDiscoveryPlugin *plugin, PRESTopic **topic,
                                        const char *methodName, REDAWorker *worker) {
    if (*topic == nullptr) {
        return true;
    }
    if (!PRESParticipant_destroyTopic(plugin->participant, nullptr, *topic, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_DESTROY_TOPIC);
        return false;
    }
    *topic = nullptr;
    return true;
}

}  // namespace

// ---- shared with the other files of the plug-in ----

PRESTopic *DISCSimpleParticipant_createTopic(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                             const char *topicName, const char *typeName,
                                             const char *methodName, REDAWorker *worker);
// Logs a failure under the caller's method name but does not store the topic. The caller must put
// the result in the plug-in's matching member, because destroyTopics finds topics through those
// members. The type has to be registered under typeName beforehand.
PRESTopic *DISCSimpleParticipant_createTopic(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                             const char *topicName, const char *typeName,
                                             const char *methodName, REDAWorker *worker) {
    PRESTopicProperty property = PRES_TOPIC_PROPERTY_DEFAULT;
    property.vendorSpecific = 1;
    int32_t autoenable = 0;
    PRESTopic *topic = PRESParticipant_createTopic(plugin->participant, nullptr, &autoenable, topicName,
                                                   typeName, DISC_BUILTIN_TOPIC_KIND, &property, nullptr,
                                                   DISC_SPDP_LISTENER_MASK, worker);
    if (topic == nullptr) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_CREATE_TOPIC);
    }
    return topic;
}

// Destroys the endpoints, groups and topics that exist, in the order the before-deleted event
// gives; every step is tried. True when all went.
bool DISCSimpleParticipant_destroyEntities(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                           const char *methodName, REDAWorker *worker);
bool DISCSimpleParticipant_destroyEntities(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                           const char *methodName, REDAWorker *worker) {
    // The steps are joined with &=, which evaluates its right side even when ok is already false;
    // && would skip the remaining steps after the first failure. Each group is destroyed after its
    // own two endpoints, since destroying an endpoint needs the group pointer that destroyGroup
    // clears. Outside KDX client mode the proxy reader and state writer are null and pass as
    // successes.
    bool ok = true;
    ok &= DISCSimpleParticipant_destroyEndpoint(
        plugin, plugin->readerGroup, reinterpret_cast<void **>(&plugin->detector), methodName, worker);
    ok &= DISCSimpleParticipant_destroyEndpoint(plugin, plugin->readerGroup,
                                                reinterpret_cast<void **>(&plugin->participantProxyReader),
                                                methodName, worker);
    ok &= DISCSimpleParticipant_destroyGroup(plugin, &plugin->readerGroup, methodName, worker);
    ok &= DISCSimpleParticipant_destroyEndpoint(
        plugin, plugin->writerGroup, reinterpret_cast<void **>(&plugin->announcer), methodName, worker);
    ok &= DISCSimpleParticipant_destroyEndpoint(plugin, plugin->writerGroup,
                                                reinterpret_cast<void **>(&plugin->participantStateWriter),
                                                methodName, worker);
    ok &= DISCSimpleParticipant_destroyGroup(plugin, &plugin->writerGroup, methodName, worker);
    return ok;
}

bool DISCSimpleParticipant_destroyTopics(DISCSimpleParticipantDiscoveryPlugin *plugin, const char *methodName,
                                         REDAWorker *worker);
bool DISCSimpleParticipant_destroyTopics(DISCSimpleParticipantDiscoveryPlugin *plugin, const char *methodName,
                                         REDAWorker *worker) {
    // As in destroyEntities, a topic that cannot be destroyed does not keep the others from being
    // tried. The proxy and state topics belong to KDX client mode and are skipped when null.
    bool ok = DISCSimpleParticipant_destroyTopic(plugin, &plugin->participantTopic, methodName, worker);
    ok &= DISCSimpleParticipant_destroyTopic(plugin, &plugin->participantProxyTopic, methodName, worker);
    ok &= DISCSimpleParticipant_destroyTopic(plugin, &plugin->participantStateTopic, methodName, worker);
    return ok;
}

// ---- property ----

DISCSimpleParticipantDiscoveryPluginProperty DISCSimpleParticipantDiscoveryPluginProperty_default() {
    // Members not assigned below stay zero: the GUID prefix, the enabled transports and kdxOnly.
    // The caller has to supply the prefix, because the announced key and the cookie keys are built
    // from it.
    DISCSimpleParticipantDiscoveryPluginProperty property = {};
    property.serviceId = 1;
    property.participantUserDataMaxLength = 256;
    property.acceptUnknownPeers = 1;
    // The lease and the assert period belong together. With 100 s and 30 s, a peer that heard an
    // announcement at 0 s can miss those at 30 s and 60 s and still be renewed at 90 s; if it
    // misses that one too, the lease ends before the next at 120 s. Raising the period or
    // shortening the lease reduces this margin.
    property.leaseDuration = {100, 0};
    property.assertPeriod = {30, 0};
    property.minInitialAnnouncementPeriod = {1, 0};
    property.maxInitialAnnouncementPeriod = {1, 0};
    property.metatrafficTransportPriority = 0;
    property.remoteParticipantInitialCount = 16;
    property.remoteParticipantMaxCount = -1;
    property.initialAnnouncements = 5;
    property.initialAnnouncementsOnEnable = 5;
    property.participantPropertyListMaxLength = 32;
    property.participantPropertyStringMaxLength = 1024;
    property.participantProxyReader = PRES_PS_READER_PROPERTY_DEFAULT;
    property.participantStateWriter = PRES_PS_WRITER_PROPERTY_DEFAULT;
    // The same limits as createSelfAnnouncer gives its own writer.
    property.participantStateWriter.resourceLimits = {1, -1, -1, 1, -1, -1, -1, 1};
    return property;
}

// ---- the announcer and the detector ----

bool DISCSimpleParticipantDiscoveryPlugin_createSelfAnnouncer(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                              REDAWorker *worker) {
    // Builds the writer's property locally, creates the endpoint from it and keeps the property
    // when that worked. The writer group, the participant topic and endpointProperties must
    // already exist. Failures are not logged here; the caller does that.
    const DISCSimpleParticipantDiscoveryPluginProperty &config = plugin->property;
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.writerFlags = PRES_ENDPOINT_FLAG_ANONYMOUS | PRES_WRITER_FLAG_ANONYMOUS_OPTION;
    property.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
    // Transient-local durability with a history of one makes the writer keep its latest sample, so
    // the announcement can be sent again without a new write.
    property.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
    property.history.kind = PRES_HISTORY_KEEP_LAST;
    property.history.depth = 1;
    // One instance, the participant's own; its newest sample is all that is kept.
    property.resourceLimits = {1, -1, -1, 1, -1, -1, -1, 1};
    property.serviceId = config.serviceId;
    property.liveliness.kind = PRES_LIVELINESS_MANUAL_BY_TOPIC;
    // The writer's liveliness lease is the same value as the participant's lease, so the two run
    // out on the same terms.
    property.liveliness.leaseDuration = config.leaseDuration;
    // No destinations are set at this point. They come from the destination list when
    // applyDestinations re-applies the stored property.
    property.anonymousProtocol = {};
    property.anonymousProtocol.anonymousPeriod = config.assertPeriod;
    // Every participant's detector has this same object id, so the announcements can be addressed
    // to it before the remote participant is known. The detector names the announcer's id in the
    // same way.
    property.anonymousProtocol.destinationReaderObjectId = DISC_PARTICIPANT_DETECTOR_OBJECT_ID;
    property.transportPriority = config.metatrafficTransportPriority;
    DISCSimpleParticipant_copyAliases(property.transportAliasList, config.enabledTransports);
    property.propertyList = plugin->endpointProperties;
    property.assertedAsRemote = 0;  // built-in: never a remote endpoint of its own participant
    int32_t autoenable = 0;
    plugin->announcer = reinterpret_cast<PRESPsWriter *>(PRESParticipant_createLocalEndpoint(
        plugin->participant, nullptr, &autoenable, plugin->writerGroup, plugin->participantTopic,
        DISC_PARTICIPANT_ANNOUNCER_OBJECT_ID, &property, nullptr, 0, worker));
    if (plugin->announcer == nullptr) {
        return false;
    }
    // Kept because a change of destinations re-applies this whole property; it must match what the
    // writer was created with.
    plugin->announcerProperty = property;
    plugin->localParticipantGuid = {config.guidPrefix, DISC_PARTICIPANT_ENTITY_ID};
    return true;
}

// The reading side of createSelfAnnouncer, on the same topic and with the same reliability,
// durability and history. It needs the reader group, the topic and endpointProperties, and leaves
// the logging of a failure to its caller.
bool DISCSimpleParticipantDiscoveryPlugin_createSelfDetector(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                             REDAWorker *worker) {
    const DISCSimpleParticipantDiscoveryPluginProperty &config = plugin->property;
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    property.readerFlags = PRES_ENDPOINT_FLAG_MATCHED | PRES_ENDPOINT_FLAG_ANONYMOUS;
    property.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
    property.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
    property.history.kind = PRES_HISTORY_KEEP_LAST;
    property.history.depth = 1;
    property.liveliness.kind = PRES_LIVELINESS_MANUAL_BY_TOPIC;
    // In DDS matching, the lease a writer offers may not be longer than the one the reader
    // requests. An infinite request therefore accepts whatever lease a remote announcer offers,
    // where a finite one would shut out participants with longer leases.
    property.liveliness.leaseDuration = QAVClockTime_INFINITE;
    property.protocol.anonymousWord = (int32_t)DISC_PARTICIPANT_ANNOUNCER_OBJECT_ID;
    property.serviceId = config.serviceId;
    // The topic's instances are keyed by participant, so the limits on remote participants become
    // limits on instances.
    property.resourceLimits.initialInstances = config.remoteParticipantInitialCount;
    property.resourceLimits.maxInstances = config.remoteParticipantMaxCount;
    property.transportPriority = config.metatrafficTransportPriority;
    DISCSimpleParticipant_copyAliases(property.transportAliasList, config.enabledTransports);
    property.propertyList = plugin->endpointProperties;
    // The participant's own announcer is no remote writer for it to match.
    property.assertedAsRemote = 0;
    // The listener is filled in before the endpoint is created, because its address is part of
    // that call. What is passed is base, the first member, which lets the callback get from the
    // listener pointer back to the whole record and its plug-in pointer.
    plugin->detectorListener.base.onDataAvailable =
        DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable;
    plugin->detectorListener.plugin = plugin;
    int32_t autoenable = 0;
    plugin->detector = reinterpret_cast<PRESPsReader *>(PRESParticipant_createLocalEndpoint(
        plugin->participant, nullptr, &autoenable, plugin->readerGroup, plugin->participantTopic,
        DISC_PARTICIPANT_DETECTOR_OBJECT_ID, &property, &plugin->detectorListener.base,
        PRES_STATUS_DATA_AVAILABLE, worker));
    if (plugin->detector == nullptr) {
        return false;
    }
    plugin->detectorProperty = property;
    return true;
}

// ---- creation and deletion ----

namespace {

// The undo of a creation that failed: nobody else knows the plug-in yet.
void DISCSimpleParticipant_undo(DISCSimpleParticipantDiscoveryPlugin *plugin, REDAWorker *worker) {
    // The public operation's name, so that errors met while undoing are logged under the call the
    // user made.
    const char *const METHOD_NAME = "DISCSimpleParticipantDiscoveryPlugin_new";
    // A flag is set only after registration succeeded, so when creation failed earlier both are
    // zero and the null registration is never used.
    for (int32_t cookie = 0; cookie < 2; ++cookie) {
        if (plugin->cookieAsserted[cookie]) {
            DISCParticipantDiscoveryPlugin_removeCookie(plugin->registration, nullptr,
                                                        &plugin->cookies[cookie], worker);
        }
    }
    // Order matters: endpoints and groups go before the topics they use, and the record goes last
    // because the other steps read their pointers from it. Their results are ignored; what fails
    // is logged, and the record is freed all the same.
    DISCSimpleParticipant_destroyEntities(plugin, METHOD_NAME, worker);
    DISCSimpleParticipant_destroyTopics(plugin, METHOD_NAME, worker);
    DISCSimpleParticipantDiscoveryPlugin_delete(plugin);
}

// Runs the steps in order of dependence and stops at the first failure. It cleans up nothing
// itself: each step records what it made in the plug-in, and the caller passes that to the undo.
bool DISCSimpleParticipant_createSteps(DISCSimpleParticipantDiscoveryPlugin *plugin, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCSimpleParticipantDiscoveryPlugin_new";
    const DISCSimpleParticipantDiscoveryPluginProperty &config = plugin->property;
    // Comes first because the announcer and the detector both copy endpointProperties into their
    // own properties.
    if (!DISCSimpleParticipantDiscoveryPlugin_createProperties(
            &plugin->endpointProperties, config.participantUserDataMaxLength,
            config.participantPropertyListMaxLength, config.participantPropertyStringMaxLength)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                  "anonymous writer properties");
        return false;
    }
    if (!DISCSimpleParticipant_registerParticipantType(plugin, METHOD_NAME, worker)) {
        return false;
    }
    plugin->participantTopic = DISCSimpleParticipant_createTopic(
        plugin, DISC_PARTICIPANT_TOPIC_NAME, DISC_PARTICIPANT_TYPE_NAME, METHOD_NAME, worker);
    // The topic is tested first, so no groups are made when it is missing. Both endpoints made
    // next need the topic and their group.
    if (plugin->participantTopic == nullptr ||
        !DISCSimpleParticipant_createGroups(plugin, METHOD_NAME, worker)) {
        return false;
    }
    if (!DISCSimpleParticipantDiscoveryPlugin_createSelfAnnouncer(plugin, worker) ||
        !DISCSimpleParticipantDiscoveryPlugin_createSelfDetector(plugin, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SPDP_CREATE_ENDPOINT);
        return false;
    }
    if (plugin->kdxClient && !DISCSimpleParticipantDiscoveryPlugin_createKdxClientEndpoints(plugin, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                  "KDX client endpoints");
        return false;
    }
    DISCSimpleParticipant_fillListener(plugin);
    const uint8_t registrationData[DISC_PLUGIN_REGISTRATION_DATA_SIZE] = {};
    // Follows the creation of all entities, since from here on the manager can call the listener,
    // whose handlers work on them. The cookies come after it because asserting one needs the
    // registration returned here.
    plugin->registration = DISCPluginManager_registerParticipantDiscoveryPlugin(
        plugin->manager, &plugin->pdfListener, registrationData, worker);
    if (plugin->registration == nullptr) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SPDP_REGISTER_PLUGIN);
        return false;
    }
    return DISCSimpleParticipant_assertCookies(plugin, METHOD_NAME, worker);
}

}  // namespace

// Fills the record, then the destination list, then runs createSteps; the caller gets either a
// complete, still disabled plug-in or null.
DISCSimpleParticipantDiscoveryPlugin *DISCSimpleParticipantDiscoveryPlugin_new(
    PRESParticipant *participant, const QAVNetioLocator *initialLocators, int32_t initialLocatorCount,
    REDAExclusiveArea *readerGroupArea, REDAExclusiveArea *writerGroupArea,
    const DISCSimpleParticipantDiscoveryPluginProperty *property, int32_t kdxClient,
    DISCPluginManager *manager, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCSimpleParticipantDiscoveryPlugin_new";
    DISCSimpleParticipantDiscoveryPlugin *plugin = nullptr;
    // The undo and the destroy helpers judge by null pointers and zero flags what was never made,
    // so they rely on the members not assigned below starting as zero.
    QAVOsapiHeap_allocateStructure(&plugin, DISCSimpleParticipantDiscoveryPlugin);
    if (plugin == nullptr) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SPDP_NO_HEAP_d,
                                  (int)sizeof(DISCSimpleParticipantDiscoveryPlugin));
        return nullptr;
    }
    plugin->participant = participant;
    plugin->facade = PRESParticipant_getFacade(participant);
    // Copied by value; the creation steps read this copy and not the caller's record.
    plugin->property = *property;
    plugin->readerGroupArea = readerGroupArea;
    plugin->writerGroupArea = writerGroupArea;
    plugin->manager = manager;
    // Set before the KDX endpoints are made and the manager asks for the mask.
    plugin->kdxClient = kdxClient ? 1 : 0;
    // Needed before the cookies are asserted, as their keys contain this GUID.
    plugin->localParticipantGuid = {property->guidPrefix, DISC_PARTICIPANT_ENTITY_ID};
    // The list is given the writer group's area, the one that guards it, and must be initialized
    // before peers are added.
    DISCSimpleParticipantDestinationList_init(&plugin->destinationList, property->acceptUnknownPeers,
                                              writerGroupArea);
    int32_t added = 0;
    // A failure here is logged and creation goes on: the participant is still set up, and peers
    // can be added later through assertDestinations.
    if (!DISCSimpleParticipantDiscoveryPlugin_addToDestinationList(
            &plugin->destinationList, initialLocators, initialLocatorCount, nullptr, &added, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "node");
    }
    if (!DISCSimpleParticipant_createSteps(plugin, worker)) {
        DISCSimpleParticipant_undo(plugin, worker);
        return nullptr;
    }
    return plugin;
}

void DISCSimpleParticipantDiscoveryPlugin_delete(DISCSimpleParticipantDiscoveryPlugin *plugin) {
    if (plugin == nullptr) {
        return;
    }
    // The list must be freed before the record is cleared, because the memset wipes the pointers
    // needed to free it. The caller's own pointer is dangling after this call.
    DISCBuiltin_freePropertyList(&plugin->endpointProperties);
    memset(plugin, 0, sizeof(*plugin));
    QAVOsapiHeap_freeStructure(plugin);
}

const DISCSimpleParticipantDiscoveryPluginProperty *DISCSimpleParticipantDiscoveryPlugin_getProperty(
    const DISCSimpleParticipantDiscoveryPlugin *plugin) {
    // Points into the plug-in, so it is valid until the plug-in is deleted. The plug-in itself
    // must not be null.
    return &plugin->property;
}
