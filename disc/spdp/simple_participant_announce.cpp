// Simple participant discovery: the manager's events (enabled, changed, before deleted), the
// announcements they start, and the destination list's changes (configured peers, discovered
// participants and their removal).

#include <atomic>
#include <cstdio>
#include <cstring>

#include "commend/facade/facade.h"
#include "disc/builtin/participant_data.h"
#include "disc/manager/participant_api.h"
#include "disc/spdp/simple_participant_log.h"
#include "disc/spdp/simple_participant_plugin.h"
#include "platform/reda/worker.h"
#include "pres/participant/topic.h"
#include "pres/writer/ps_writer_instance.h"
#include "pres/writer/ps_writer_liveliness.h"

// Teardown is split in two because the deletion event runs this one first, then drops the remote
// participants asserted through the registration, and calls DISCSimpleParticipant_destroyTopics
// only at the end.
bool DISCSimpleParticipant_destroyEntities(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                           const char *methodName, REDAWorker *worker);
bool DISCSimpleParticipant_destroyTopics(DISCSimpleParticipantDiscoveryPlugin *plugin, const char *methodName,
                                         REDAWorker *worker);

namespace {

// The record keeps the flag as a plain int32_t, and this file goes through this atomic view for
// every access, because events and listeners may read it on one thread while another stores it. A
// direct read or write of plugin->enabled would be a data race with the stores made here.
std::atomic_ref<int32_t> DISCSimpleParticipant_enabled(DISCSimpleParticipantDiscoveryPlugin *plugin) {
    return std::atomic_ref<int32_t>(plugin->enabled);
}

DISCSimpleParticipantDiscoveryPlugin *DISCSimpleParticipant_ofListener(
    DISCParticipantDiscoveryPDFListener *listener) {
    // The cast is unchecked: the listener's data must be the plug-in record itself, or every event
    // handler below works on the wrong memory.
    return static_cast<DISCSimpleParticipantDiscoveryPlugin *>(listener->listenerData);
}

// "%#X,%#X,%#X,%#X" of a GUID.
struct DISCSimpleParticipantGuidText {
    // The longest text fits: "0X" and eight digits make 10 characters a word, four words make 40,
    // and three commas and the terminator bring it to 44 of the 48 bytes. A zero word prints as a
    // bare "0".
    char text[48];
    explicit DISCSimpleParticipantGuidText(const MIGGuid &guid) {
        snprintf(text, sizeof(text), "%#X,%#X,%#X,%#X", guid.prefix.hostId, guid.prefix.appId,
                 guid.prefix.instanceId, guid.objectId);
    }
};

// Enter and leave the destination list's area; the guard logs "worker %s !EA".
class DISCSimpleParticipantListArea {
public:
    DISCSimpleParticipantListArea(DISCSimpleParticipantDiscoveryPlugin *plugin, const char *methodName,
                                  REDAWorker *worker)
        : area_(plugin->destinationList.area), worker_(worker) {
        // Entering can fail, so the result is kept: the destructor leaves the area only if it was
        // entered, and callers must test held() before they touch the list.
        held_ = REDAWorker_enterExclusiveArea(worker, nullptr, area_) != 0;
        if (!held_) {
            DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_WORKER_NOT_EA_s,
                                      DISCSimpleParticipant_workerName(worker));
        }
    }
    ~DISCSimpleParticipantListArea() {
        if (held_) {
            REDAWorker_leaveExclusiveArea(worker_, nullptr, area_);
        }
    }
    // A copy would have a destructor of its own and leave the area a second time, so copying is
    // ruled out.
    DISCSimpleParticipantListArea(const DISCSimpleParticipantListArea &) = delete;
    DISCSimpleParticipantListArea &operator=(const DISCSimpleParticipantListArea &) = delete;
    bool held() const { return held_; }

private:
    REDAExclusiveArea *area_;
    REDAWorker *worker_;
    bool held_ = false;
};

// Writes one sample of the local participant, built afresh from the event's property. It names the
// instance by plugin->announcedInstance, so
// DISCSimpleParticipantDiscoveryPlugin_enableSelfAnnouncer must have registered that instance
// first.
bool DISCSimpleParticipant_writeSelf(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                     const DISCParticipantEvent *event, const char *methodName,
                                     REDAWorker *worker) {
    DISCParticipantParameter parameter = {};
    DISCSimpleParticipantDiscoveryPlugin_toParameter(plugin, event->property, &parameter);
    DISCBuiltinTopicParticipantData sample = {event->guid, &parameter};
    const PRESPsWriterWriteParams params = {nullptr, nullptr, &plugin->announcedInstance};
    if (!PRESPsWriter_write(plugin->announcer, nullptr, -1, nullptr, nullptr, &sample, &params, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_WRITE);
        return false;
    }
    return true;
}

bool DISCSimpleParticipant_enableTopics(DISCSimpleParticipantDiscoveryPlugin *plugin, const char *methodName,
                                        REDAWorker *worker) {
    PRESTopic *topics[3] = {plugin->participantTopic, plugin->participantStateTopic,
                            plugin->participantProxyTopic};
    for (PRESTopic *topic : topics) {
        // A topic that was not created is null and counts as enabled. The first failure ends the
        // loop, and topics enabled before it stay enabled.
        if (topic != nullptr && !PRESTopic_enable(topic, nullptr, worker)) {
            DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_ENABLE_TOPIC);
            return false;
        }
    }
    return true;
}

bool DISCSimpleParticipant_enableGroups(DISCSimpleParticipantDiscoveryPlugin *plugin, const char *methodName,
                                        REDAWorker *worker) {
    PRESGroup *groups[2] = {plugin->readerGroup, plugin->writerGroup};
    for (PRESGroup *group : groups) {
        // Unlike the topics, both groups are used without a null test, so they must exist by the
        // time the participant is enabled.
        if (!group->service->enableGroup(group->service, nullptr, group, worker)) {
            DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_ENABLE_GROUP);
            return false;
        }
    }
    return true;
}

// Takes void pointers so that one function serves readers and writers alike. The address passed
// must be that of the endpoint's PRESLocalEndpoint part, which also supplies the service that does
// the enabling.
bool DISCSimpleParticipant_enableEndpoint(void *endpoint, const char *methodName, REDAWorker *worker) {
    auto *local = static_cast<PRESLocalEndpoint *>(endpoint);
    if (!local->service->enableLocalEndpoint(local->service, nullptr, local, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_ENABLE_ENDPOINT);
        return false;
    }
    return true;
}

bool DISCSimpleParticipant_enableKdxEndpoints(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                              const char *methodName, REDAWorker *worker) {
    // Without the client role there is nothing to enable, and that counts as success, so the
    // caller's sequence goes on.
    if (!plugin->kdxClient) {
        return true;
    }
    return DISCSimpleParticipant_enableEndpoint(plugin->participantProxyReader, methodName, worker) &&
           DISCSimpleParticipant_enableEndpoint(plugin->participantStateWriter, methodName, worker);
}

// From enabling to the participant's deletion, whatever arrives from a known remote participant
// renews its lease (see DISCSimpleParticipantDiscoveryPlugin_onMessageFrom). The plug-in outlives
// the receive threads, which may still be in a call when the listener is cleared.
void DISCSimpleParticipant_listenToSources(DISCSimpleParticipantDiscoveryPlugin *plugin, bool listen) {
    // With no facade or interpreter there is nowhere to install the listener. The plug-in then
    // carries on without this way of renewing leases, and no error is logged.
    if (plugin->facade == nullptr || plugin->facade->interpreter == nullptr) {
        return;
    }
    // The service pointer and the listener record are filled before the interpreter gets the
    // listener, since a receive thread may call it at once. When listening stops, both are left as
    // they are, because a call already under way may still use them.
    if (listen) {
        plugin->service = reinterpret_cast<PRESPsService *>(
            PRESParticipant_lookupService(plugin->participant, plugin->property.serviceId));
        plugin->sourceListener = {DISCSimpleParticipantDiscoveryPlugin_onMessageFrom, plugin};
    }
    MIGInterpreter_setSourceListener(plugin->facade->interpreter, listen ? &plugin->sourceListener : nullptr);
}

// Runs the enabling steps in a fixed order and stops at the first failure without undoing what is
// done. A failure before the flag is stored leaves the plug-in not enabled; a failure of the first
// write or of the announcement series leaves it enabled.
bool DISCSimpleParticipant_enableSteps(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                       const DISCParticipantEvent *event, const char *methodName,
                                       REDAWorker *worker) {
    if (!DISCSimpleParticipant_enableTopics(plugin, methodName, worker) ||
        !DISCSimpleParticipant_enableGroups(plugin, methodName, worker)) {
        return false;
    }
    if (!DISCSimpleParticipantDiscoveryPlugin_enableSelfAnnouncer(plugin, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_ENABLE_ANNOUNCER);
        return false;
    }
    if (!DISCSimpleParticipantDiscoveryPlugin_enableSelfDetector(plugin, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_ENABLE_DETECTOR);
        return false;
    }
    if (!DISCSimpleParticipant_enableKdxEndpoints(plugin, methodName, worker)) {
        return false;
    }
    // The flag goes up only once the announcer is enabled and its instance registered, because
    // other paths take it as leave to use the announcer: changes of the participant are written,
    // new peers are applied and a new series may start.
    DISCSimpleParticipant_enabled(plugin).store(1);
    DISCSimpleParticipant_listenToSources(plugin, true);
    // The sample has to be written before the series starts:
    // DISCSimpleParticipantDiscoveryPlugin_startAnnouncements passes no data and only asks the
    // announcer to send again.
    if (!DISCSimpleParticipant_writeSelf(plugin, event, methodName, worker)) {
        return false;
    }
    return DISCSimpleParticipantDiscoveryPlugin_startAnnouncements(
        plugin, plugin->property.initialAnnouncementsOnEnable, false, methodName, worker);
}

// Starts a new series with the count from initialAnnouncements, while enabling uses
// initialAnnouncementsOnEnable. The result is dropped because a failure is already logged where
// the series is requested.
void DISCSimpleParticipant_reannounce(DISCSimpleParticipantDiscoveryPlugin *plugin, const char *methodName,
                                      REDAWorker *worker) {
    if (!DISCSimpleParticipant_enabled(plugin).load()) {
        return;  // the announcer does not run yet; enabling starts its own series
    }
    const DISCSimpleParticipantGuidText self(plugin->localParticipantGuid);
    DISCSimpleParticipant_log(QAVLog_LEVEL_REMOTE, methodName, &DISC_SPDP_REANNOUNCING_s, self.text);
    // A participant that just appeared, or a peer just added, hears from us at once: otherwise it
    // would learn of us only with the next announcement of the series, a whole period later.
    DISCSimpleParticipantDiscoveryPlugin_startAnnouncements(plugin, plugin->property.initialAnnouncements,
                                                            true, methodName, worker);
}

// The remote participant's locators that go into the list: its multicast ones when this
// participant listens on multicast too, and its unicast ones except those of a transport class
// it already reaches by multicast.
int32_t DISCSimpleParticipant_locatorsToAdd(const DISCSimpleParticipantDiscoveryPlugin *plugin,
                                            const DISCParticipantParameter *parameter,
                                            QAVNetioLocator out[2 * PRES_LOCATOR_QOS_POLICY_MAX_COUNT]) {
    const PRESLocatorQosPolicy &multicast = parameter->metatrafficMulticastLocators;
    const PRESLocatorQosPolicy &unicast = parameter->metatrafficUnicastLocators;
    // Both counts are cut to the size of the locator arrays. That keeps the reads inside the
    // arrays and limits the result to 2 * PRES_LOCATOR_QOS_POLICY_MAX_COUNT, the size callers must
    // give out. A count of zero or less simply skips its loop.
    const int32_t multicastCount = multicast.count < PRES_LOCATOR_QOS_POLICY_MAX_COUNT
                                       ? multicast.count
                                       : PRES_LOCATOR_QOS_POLICY_MAX_COUNT;
    const int32_t unicastCount =
        unicast.count < PRES_LOCATOR_QOS_POLICY_MAX_COUNT ? unicast.count : PRES_LOCATOR_QOS_POLICY_MAX_COUNT;
    // This count is read from the local participant's property when the self announcer is enabled.
    // If it is zero, the remote multicast locators are ignored altogether and every unicast
    // locator is taken.
    const bool localMulticast = plugin->localMetatrafficMulticastCount > 0;
    int32_t count = 0;
    for (int32_t i = 0; localMulticast && i < multicastCount; ++i) {
        out[count++] = multicast.locators[i];
    }
    for (int32_t i = 0; i < unicastCount; ++i) {
        bool reachedByMulticast = false;
        // Suppose the remote participant lists multicast on transport 1 and unicast on transports
        // 1 and 2. If this participant listens on multicast, out gets the multicast locator and
        // the unicast one of transport 2, and the count is 2. If it does not, the inner loop never
        // runs and out gets the two unicast locators, again 2.
        for (int32_t j = 0; localMulticast && j < multicastCount; ++j) {
            reachedByMulticast |= multicast.locators[j].transport == unicast.locators[i].transport;
        }
        if (!reachedByMulticast) {
            out[count++] = unicast.locators[i];
        }
    }
    return count;
}

}  // namespace

// ---- shared helpers ----

bool DISCSimpleParticipantDiscoveryPlugin_isEnabled(DISCSimpleParticipantDiscoveryPlugin *plugin) {
    // True also when enabling got past the flag but the first write or the announcement series
    // then failed.
    return DISCSimpleParticipant_enabled(plugin).load() != 0;
}

void DISCSimpleParticipantDiscoveryPlugin_toParameter(const DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                      const PRESParticipantProperty *property,
                                                      DISCParticipantParameter *parameter) {
    // Clearing first means that a parameter field not assigned below goes out as zero rather than
    // as whatever the caller's memory held.
    memset(parameter, 0, sizeof(*parameter));
    parameter->protocolVersion = property->protocolVersion;
    parameter->vendorId = property->vendorId;
    parameter->metatrafficUnicastLocators = property->metatrafficUnicastLocators;
    parameter->metatrafficMulticastLocators = property->metatrafficMulticastLocators;
    parameter->defaultUnicastLocators = property->defaultUnicastLocators;
    parameter->defaultMulticastLocators = property->defaultMulticastLocators;
    // The count is bounded on both sides before it sizes the copy: above the maximum it is cut to
    // the maximum, and below zero it becomes 0. A count of -1 would otherwise turn into a huge
    // size_t in the memcpy.
    const int32_t keys = property->managerKeyCount < DISC_PARTICIPANT_MANAGER_KEY_MAX
                             ? property->managerKeyCount
                             : DISC_PARTICIPANT_MANAGER_KEY_MAX;
    parameter->managerKeys.count = keys < 0 ? 0 : keys;
    memcpy(parameter->managerKeys.keys, property->managerKeys,
           sizeof(uint32_t) * (size_t)parameter->managerKeys.count);
    // The lease comes from the plug-in's own property, not from the participant property that
    // supplies most of the other fields.
    parameter->leaseDuration = plugin->property.leaseDuration;
    // These are plain assignments, so anything such a member holds by pointer still belongs to the
    // property. The parameter must not be used after the property is gone.
    parameter->userData = property->userData;
    parameter->property = property->propertyList;
    parameter->productVersion = property->productVersion;
    parameter->participantVendorWord = DISC_PARTICIPANT_DEFAULT_VENDOR_WORD;
    parameter->builtinEndpoints = property->builtinEndpointMask;
    parameter->participantName = property->participantName;
}

// Turns the destination list into locators and sets them on the announcer as part of its property.
// The caller must hold the list's area: this function does not enter it, yet it reads the list and
// changes the shared announcerProperty.
bool DISCSimpleParticipantDiscoveryPlugin_applyDestinations(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                            const char *methodName, REDAWorker *worker) {
    QAVNetioLocator destinations[DISC_SIMPLE_PARTICIPANT_DESTINATION_MAX];
    auto *endpoint = reinterpret_cast<PRESLocalEndpoint *>(plugin->announcer);
    plugin->announcerProperty.anonymousProtocol.destinationLocatorCount =
        DISCSimpleParticipantDestinationList_toLocators(&plugin->destinationList, destinations);
    plugin->announcerProperty.anonymousProtocol.destinationLocators = destinations;
    const bool ok = endpoint->service->setLocalEndpointProperty(endpoint->service, nullptr, endpoint,
                                                                &plugin->announcerProperty, worker);
    // The locators live in an array on this call's stack, so the pointer and count are cleared
    // before returning, on failure too. Otherwise the plug-in's stored property would keep
    // pointing at dead memory.
    plugin->announcerProperty.anonymousProtocol.destinationLocators = nullptr;
    plugin->announcerProperty.anonymousProtocol.destinationLocatorCount = 0;
    if (!ok) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_SET_WRITER_PROPERTY);
    }
    return ok;
}

bool DISCSimpleParticipantDiscoveryPlugin_startAnnouncements(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                             int32_t count, bool atOnce,
                                                             const char *methodName, REDAWorker *worker) {
    // The two requests take the same arguments, so only the function differs. The at-once form is
    // for a peer that should hear from this participant now; enabling uses the other, having just
    // written the sample itself.
    const auto request = atOnce ? &PRESPsWriter_resendAtOnce : &PRESPsWriter_resend;
    if (!request(plugin->announcer, nullptr, &plugin->property.minInitialAnnouncementPeriod,
                 &plugin->property.maxInitialAnnouncementPeriod, count, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_RESEND);
        return false;
    }
    return true;
}

// ---- enabling ----

bool DISCSimpleParticipantDiscoveryPlugin_enableSelfAnnouncer(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                              REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCSimpleParticipantDiscoveryPlugin_enableSelfAnnouncer";
    PRESParticipantProperty participantProperty = {};
    // The property is fetched only for its multicast locator count, which later decides which
    // locators of a discovered participant enter the destination list.
    if (!PRESParticipant_getProperty(plugin->participant, &participantProperty, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "property");
        return false;
    }
    plugin->localMetatrafficMulticastCount = participantProperty.metatrafficMulticastLocators.count;
    if (!DISCSimpleParticipant_enableEndpoint(plugin->announcer, METHOD_NAME, worker)) {
        return false;
    }
    {
        // The braces end the area before the instance is registered; only the reading and applying
        // of the list needs it. Peers configured before enabling reach the announcer here.
        DISCSimpleParticipantListArea area(plugin, METHOD_NAME, worker);
        if (!area.held() ||
            !DISCSimpleParticipantDiscoveryPlugin_applyDestinations(plugin, METHOD_NAME, worker)) {
            return false;
        }
    }
    // With key kind 1 the key holder is the key hash with the octets of each word reversed: the
    // GUID's four words in this host's order, as the GUID record holds them.
    const MIGGuid &key = plugin->localParticipantGuid;
    // The handle stored here is the one later writes and the final dispose use, so the instance is
    // registered once for the life of the announcer.
    if (!PRESPsWriter_registerInstance(plugin->announcer, &plugin->announcedInstance, &key, nullptr,
                                       worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SPDP_REGISTER_INSTANCE);
        return false;
    }
    const PRESInstanceHandle &handle = plugin->announcedInstance;
    // Catches a registration that reports success but leaves the nil handle, with which later
    // writes and the dispose would name no instance.
    if (!handle.isValid && memcmp(&handle, &PRES_INSTANCE_HANDLE_NIL, sizeof(handle)) == 0) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SPDP_INVALID_INSTANCE_HANDLE);
        return false;
    }
    return true;
}

bool DISCSimpleParticipantDiscoveryPlugin_enableSelfDetector(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                             REDAWorker *worker) {
    return DISCSimpleParticipant_enableEndpoint(
        plugin->detector, "DISCSimpleParticipantDiscoveryPlugin_enableSelfDetector", worker);
}

// The event returns nothing, so the result is dropped; each step that can fail has already logged
// its error under this method's name.
void DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled(
    DISCParticipantDiscoveryPDFListener *listener, DISCParticipantDiscoveryPlugin *,
    const DISCParticipantEvent *event, void *, REDAWorker *worker) {
    (void)DISCSimpleParticipant_enableSteps(
        DISCSimpleParticipant_ofListener(listener), event,
        "DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled", worker);
}

void DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterLocalParticipantChanged(
    DISCParticipantDiscoveryPDFListener *listener, DISCParticipantDiscoveryPlugin *,
    const DISCParticipantEvent *event, void *, REDAWorker *worker) {
    const char *const METHOD_NAME =
        "DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterLocalParticipantChanged";
    DISCSimpleParticipantDiscoveryPlugin *plugin = DISCSimpleParticipant_ofListener(listener);
    // Nothing is lost by ignoring a change that comes before enabling, because the enabled event
    // carries a property of its own and writes it. After enabling, a change writes one sample and
    // starts no new series.
    if (!DISCSimpleParticipantDiscoveryPlugin_isEnabled(plugin)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DISC_SPDP_NOT_ENABLED);
        return;
    }
    (void)DISCSimpleParticipant_writeSelf(plugin, event, METHOD_NAME, worker);
}

// ---- peers ----

void DISCSimpleParticipantDiscoveryPlugin_remoteParticipantDiscovered(
    DISCSimpleParticipantDiscoveryPlugin *plugin, const DISCBuiltinTopicParticipantData *sample,
    const DISCParticipantParameter *parameter, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCSimpleParticipantDiscoveryPlugin_remoteParticipantDiscovered";
    // A discovered participant's locators are added only if unknown peers are accepted and its
    // parameters are at hand. In every other case the list stays as it is, but the announcement at
    // the end still goes out.
    if (plugin->destinationList.acceptUnknownPeers && parameter != nullptr) {
        DISCSimpleParticipantListArea area(plugin, METHOD_NAME, worker);
        if (area.held()) {
            QAVNetioLocator locators[2 * PRES_LOCATOR_QOS_POLICY_MAX_COUNT];
            const int32_t count = DISCSimpleParticipant_locatorsToAdd(plugin, parameter, locators);
            int32_t added = 0;
            // The remote prefix is recorded as the owner of the added locators, so that
            // DISCSimpleParticipantDiscoveryPlugin_removeDestinationsOf can take them out again
            // when that participant goes.
            const MIGGuidPrefix &owner = sample->participantGuid.prefix;
            if (DISCSimpleParticipantDiscoveryPlugin_addToDestinationList(&plugin->destinationList, locators,
                                                                          count, &owner, &added, worker) &&
                added) {
                DISCSimpleParticipant_log(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_SPDP_ADDING_PEER_xxx,
                                          owner.hostId, owner.appId, owner.instanceId);
                // A failure here is logged and otherwise ignored; the new series then goes to the
                // destinations the announcer already had.
                DISCSimpleParticipantDiscoveryPlugin_applyDestinations(plugin, METHOD_NAME, worker);
            }
        }
    }
    // This runs after the area's scope has closed, so the announcer is asked to send without the
    // list being held.
    DISCSimpleParticipant_reannounce(plugin, METHOD_NAME, worker);
}

bool DISCSimpleParticipantDiscoveryPlugin_assertDestinations(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                             const QAVNetioLocator *locators, int32_t count,
                                                             REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCSimpleParticipantDiscoveryPlugin_assertDestinations";
    int32_t added = 0;
    {
        // The null owner marks these locators as tied to no discovered participant. The area
        // covers both the adding and the applying, so no other holder of it can change the list
        // between the two.
        DISCSimpleParticipantListArea area(plugin, METHOD_NAME, worker);
        if (!area.held() || !DISCSimpleParticipantDiscoveryPlugin_addToDestinationList(
                                &plugin->destinationList, locators, count, nullptr, &added, worker)) {
            return false;
        }
        // Before enabling, the announcer takes the list when it is enabled.
        if (added && DISCSimpleParticipantDiscoveryPlugin_isEnabled(plugin) &&
            !DISCSimpleParticipantDiscoveryPlugin_applyDestinations(plugin, METHOD_NAME, worker)) {
            return false;
        }
    }
    // Locators that bring nothing new leave added at 0, and the call then succeeds without
    // touching the announcer or starting a series. The announcement waits until the area has been
    // left.
    if (added && DISCSimpleParticipantDiscoveryPlugin_isEnabled(plugin)) {
        DISCSimpleParticipant_reannounce(plugin, METHOD_NAME, worker);
    }
    return true;
}

bool DISCSimpleParticipantDiscoveryPlugin_removeDestinationsOf(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                               const MIGGuidPrefix *participant,
                                                               REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCSimpleParticipantDiscoveryPlugin_removeDestinationsOf";
    DISCSimpleParticipantListArea area(plugin, METHOD_NAME, worker);
    if (!area.held()) {
        return false;
    }
    // The removal comes first in the condition on purpose: it must happen even when the plug-in is
    // not enabled, and only the update of the announcer depends on the flag. If the participant
    // owned no entries, nothing is applied and the result is true.
    if (DISCSimpleParticipantDestinationList_removeOwner(&plugin->destinationList, participant) > 0 &&
        DISCSimpleParticipantDiscoveryPlugin_isEnabled(plugin)) {
        return DISCSimpleParticipantDiscoveryPlugin_applyDestinations(plugin, METHOD_NAME, worker);
    }
    return true;
}

// ---- before the local participant is deleted ----

namespace {

void DISCSimpleParticipant_disposeSelf(DISCSimpleParticipantDiscoveryPlugin *plugin, const char *methodName,
                                       REDAWorker *worker) {
    // A missing announcer has announced nothing, so there is nothing to dispose. A dispose that
    // fails is logged and the teardown goes on.
    if (plugin->announcer == nullptr) {
        return;
    }
    const PRESPsWriterWriteParams params = {nullptr, nullptr, &plugin->announcedInstance};
    if (!PRESPsWriter_disposeInternal(plugin->announcer, nullptr, nullptr, nullptr, nullptr, &params,
                                      worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_DISPOSE);
    }
}

void DISCSimpleParticipant_removeRemoteBuiltins(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                const char *methodName, REDAWorker *worker) {
    // These are the ids under which remote participants' built-in endpoints were made known here,
    // covering both the plain announcer and detector and the proxy writer and state reader. A
    // failure on one id does not stop the others.
    const MIGEntityId ids[4] = {DISC_PARTICIPANT_ANNOUNCER_OBJECT_ID, DISC_PARTICIPANT_DETECTOR_OBJECT_ID,
                                DISC_PARTICIPANT_PROXY_WRITER_OBJECT_ID,
                                DISC_PARTICIPANT_STATE_READER_OBJECT_ID};
    for (MIGEntityId id : ids) {
        if (!PRESParticipant_removeRemoteEndpointsByObjectId(plugin->participant, id, worker)) {
            DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_REMOVE_REMOTE_ENDPOINT);
        }
    }
}

void DISCSimpleParticipant_removeAsserted(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                          const char *methodName, REDAWorker *worker) {
    // Without a registration the plug-in has no way to address the manager, so there are no
    // participants or cookies to take back through it.
    if (plugin->registration == nullptr) {
        return;
    }
    // The flags are indexed by cookie: participants under cookie 0 are removed with {1, 0}, those
    // under cookie 1 with {1, 1}. The order of this array must stay in step with plugin->cookies.
    const DISCParticipantAssertFlags flags[2] = {{1, 0}, {1, 1}};
    for (int32_t cookie = 0; cookie < 2; ++cookie) {
        if (plugin->cookieAsserted[cookie] &&
            !DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
                plugin->registration, nullptr, &plugin->cookies[cookie], nullptr, &flags[cookie], worker)) {
            DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_REMOVE_REMOTE_PARTICIPANT);
        }
    }
    // A second loop is used because a cookie is what identifies the participants to remove: both
    // removals are done before either cookie is given up.
    for (int32_t cookie = 0; cookie < 2; ++cookie) {
        if (!plugin->cookieAsserted[cookie]) {
            continue;
        }
        if (!DISCParticipantDiscoveryPlugin_removeCookie(plugin->registration, nullptr,
                                                         &plugin->cookies[cookie], worker)) {
            DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_REMOVE_COOKIE);
        }
        // Cleared even if the removal failed, so a later call does not try the same cookie again.
        plugin->cookieAsserted[cookie] = 0;
    }
}

}  // namespace

void DISCSimpleParticipantDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted(
    DISCParticipantDiscoveryPDFListener *listener, DISCParticipantDiscoveryPlugin *, const MIGGuid *, void *,
    REDAWorker *worker) {
    const char *const METHOD_NAME =
        "DISCSimpleParticipantDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted";
    DISCSimpleParticipantDiscoveryPlugin *plugin = DISCSimpleParticipant_ofListener(listener);
    // These steps need a running announcer, so they are skipped if enabling never reached the
    // flag. The source listener goes first, so that no new call renews leases during the teardown,
    // and the dispose must come before the entities are destroyed because it is sent through the
    // announcer.
    if (DISCSimpleParticipantDiscoveryPlugin_isEnabled(plugin)) {
        DISCSimpleParticipant_listenToSources(plugin, false);
        DISCSimpleParticipant_disposeSelf(plugin, METHOD_NAME, worker);
        DISCSimpleParticipant_removeRemoteBuiltins(plugin, METHOD_NAME, worker);
    }
    // From here on the steps run whether or not the plug-in was enabled, since entities and topics
    // can exist without it. The topics go last, after the entities that use them.
    DISCSimpleParticipant_destroyEntities(plugin, METHOD_NAME, worker);
    DISCSimpleParticipant_removeAsserted(plugin, METHOD_NAME, worker);
    DISCSimpleParticipant_destroyTopics(plugin, METHOD_NAME, worker);
    DISCSimpleParticipant_enabled(plugin).store(0);
}
