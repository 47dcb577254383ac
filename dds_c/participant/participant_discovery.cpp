/*
 * Turns the discovery part of a participant's QoS into running plug-ins, feeds them the peers to
 * contact, and takes them down again. Initializing reads the plug-in mask into three flags, and
 * those flags decide which plug-ins are made on top of the manager and later which are deleted.
 * Enabling expands each initial peer into locators, gives them the discovery ports of one
 * participant index after another, and asserts them on the participant discovery plug-in. Shutdown
 * has to come before finalizing, and a failed initialization runs both itself. The remaining
 * functions guard and copy QoS, register built-in readers with the manager, and free the type
 * plug-ins shared by the process.
 */
#include "dds_c/participant/participant_discovery.h"

#include <algorithm>
#include <cstring>

#include "dds_c/dds_string_seq.h"
#include "dds_c/participant/participant_presentation.h"
#include "dds_c/qos/discovery_qos_presentation.h"
#include "dds_c/types/builtin_topics.h"
#include "dds_c/types/dds_log.h"
#include "disc/builtin/participant_state_plugin.h"
#include "disc/builtin/type_plugins.h"
#include "pres/participant/participant.h"
#include "wire/netio/address.h"
#include "wire/netio/configurator.h"

// The letters that end a template's name give its format arguments in order: _dsss takes an
// integer and then three strings. A call has to pass exactly those.
const QAVLogMessageTemplate DDS_PARTICIPANT_DISCOVERY_LOG_PLUGIN_DISABLED_s = {
    0x020F3B00, "builtin discovery plugin %s disabled\n"};
const QAVLogMessageTemplate DDS_PARTICIPANT_DISCOVERY_LOG_VALUE_OF_ss = {0x020F3B01, "value of: %s=\"%s\"\n"};
const QAVLogMessageTemplate DDS_PARTICIPANT_DISCOVERY_LOG_DETERMINE_PEER_LOCATORS = {
    0x020F3B02, "!determine peer locators\n"};
const QAVLogMessageTemplate DDS_PARTICIPANT_DISCOVERY_LOG_NO_PEER_LOCATORS_sss = {
    0x020F3B03,
    "no peer locators for: peer descriptor(s) = \"%s\", transports = \"%s\", enabled_transports = \"%s\"\n"};
const QAVLogMessageTemplate DDS_PARTICIPANT_DISCOVERY_LOG_PEER_LOCATORS_FAILURE_sss = {
    0x020F3B04,
    "!determine peer locators, peer descriptor = \"%s\", transports = \"%s\", enabled_transports = \"%s\"\n"};
const QAVLogMessageTemplate DDS_PARTICIPANT_DISCOVERY_LOG_TOO_MANY_PEER_LOCATORS_dsss = {
    0x020F3B05,
    "too many (> %d) peer locators, ignoring some; peer descriptor = \"%s\", transports = \"%s\", "
    "enabled_transports = \"%s\"\n"};
const QAVLogMessageTemplate DDS_PARTICIPANT_DISCOVERY_LOG_IMMUTABLE_POLICY_s = {
    0x020F3B06, "ERROR: Trying to change immutable policy %s\n"};

namespace {

// The plug-in kinds in the order their "disabled" lines are logged.
struct DDSDiscoveryPluginKind {
    DDS_Long bit;
    const char *name;
    // A pointer to member, so one constant table can serve every discovery part: the flag is found
    // by applying it to the instance at hand.
    int32_t DDS_DomainParticipantDiscovery::*enabled;
};

// A row ties a mask bit to its flag and its log name. A new row gets its flag set and its log line
// written by the selection loop, but whether it needs a plug-in is decided separately in the two
// functions below.
const DDSDiscoveryPluginKind DDS_DISCOVERY_PLUGIN_KINDS[] = {
    {DDS_DISCOVERYCONFIG_BUILTIN_SPDP, "Simple Participant Discovery Protocol",
     &DDS_DomainParticipantDiscovery::spdp_enabled},
    {DDS_DISCOVERYCONFIG_BUILTIN_SEDP, "Simple Endpoint Discovery Protocol",
     &DDS_DomainParticipantDiscovery::sedp_enabled},
    {DDS_DISCOVERYCONFIG_BUILTIN_KDX, "PA Client", &DDS_DomainParticipantDiscovery::kdx_enabled},
};

// The third kind runs on the same plug-in as simple participant discovery, so either flag calls
// for it. With only the 0x4 bit in the mask, spdp_enabled is 0 and kdx_enabled is 1, and the
// plug-in is still made. Creation, enabling and finalizing all ask here, which keeps them in
// agreement.
bool DDSDiscovery_spdpWanted(const DDS_DomainParticipantDiscovery *self) {
    return self->spdp_enabled || self->kdx_enabled;
}

// The third kind needs endpoint discovery too, even when the endpoint bit itself is not in the
// mask.
bool DDSDiscovery_sedpWanted(const DDS_DomainParticipantDiscovery *self) {
    return self->sedp_enabled || self->kdx_enabled;
}

// The strings joined by ',', cut (not dropped) at the log line's limit: the start of a long
// peer list still tells the reader what was configured.
void DDSDiscovery_joinPeers(char (&text)[DDS_DOMAINPARTICIPANT_DISCOVERY_PEERS_TEXT_MAX + 1],
                            DDS_StringSeq *peers) {
    // Counts the bytes written and never passes the text limit; the array has one byte more than
    // that for the terminator.
    size_t used = 0;
    text[0] = '\0';
    const DDS_Long length = peers != nullptr ? DDS_StringSeq_get_length(peers) : 0;
    for (DDS_Long i = 0; i < length && used < DDS_DOMAINPARTICIPANT_DISCOVERY_PEERS_TEXT_MAX; ++i) {
        const char *peer = DDS_StringSeq_get(peers, i);
        // The comma goes in front of each peer but the first. A null entry counts as empty text,
        // so the peers a, null, b come out as "a,,b".
        const char *pieces[2] = {i > 0 ? "," : "", peer != nullptr ? peer : ""};
        for (const char *piece : pieces) {
            const size_t room = DDS_DOMAINPARTICIPANT_DISCOVERY_PEERS_TEXT_MAX - used;
            // Looks at no more than the room left, so the copy cannot overrun. When 4095 bytes are
            // used, a comma takes the last one, and the peer after it gets a room of 0 and adds
            // nothing.
            const size_t take = strnlen(piece, room);
            memcpy(text + used, piece, take);
            used += take;
        }
    }
    text[used] = '\0';
}

// ---- initialize, step by step ----

void DDSDiscovery_selectPlugins(DDS_DomainParticipantDiscovery *self, DDS_Long mask) {
    // The helpers log under the name of the public function they work for, so a log line points to
    // the call the participant made.
    const char *const METHOD_NAME = "DDS_DomainParticipantDiscovery_initialize";
    for (const DDSDiscoveryPluginKind &kind : DDS_DISCOVERY_PLUGIN_KINDS) {
        // Reduces the masked bit to 0 or 1 whatever its position in the mask, and overwrites the
        // flag either way, so bits of the mask that have no row are ignored.
        self->*kind.enabled = (mask & kind.bit) != 0 ? 1 : 0;
        // Logged at the local level and not as an error, because leaving a plug-in out is a choice
        // of configuration.
        if (!(self->*kind.enabled)) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_LOCAL, METHOD_NAME,
                         &DDS_PARTICIPANT_DISCOVERY_LOG_PLUGIN_DISABLED_s, kind.name);
        }
    }
}

// Makes the manager, which has to exist before the plug-ins because both of them are created with
// a pointer to it. Returns 1 with the pointer left null when it cannot be made.
int DDSDiscovery_createManager(DDS_DomainParticipantDiscovery *self, const DDS_DomainParticipantQos *qos,
                               PRESParticipant *presentation, const MIGGuid &guid,
                               REDAExclusiveArea *tableArea, REDAExclusiveArea *recordArea,
                               REDADatabase *database, REDAWorker *worker) {
    DISCPluginManagerProperty property = DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT;
    property.hostId = guid.prefix.hostId;
    property.appId = guid.prefix.appId;
    property.instanceId = guid.prefix.instanceId;
    // Runs after the defaults and the three GUID prefix words are in place, so a field the
    // conversion does not touch keeps its value from above.
    DDS_DomainParticipantQos_to_discovery_plugin_property(qos, &property);
    self->plugin_manager =
        DISCPluginManager_new(presentation, database, tableArea, recordArea, &property, worker);
    if (self->plugin_manager == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR,
                     "DDS_DomainParticipantDiscovery_initialize", &DDS_LOG_CREATE_FAILURE_s,
                     "plug-in manager");
        return 1;
    }
    return 0;
}

int DDSDiscovery_createParticipantDiscovery(DDS_DomainParticipantDiscovery *self,
                                            DDS_DomainParticipantQos *qos, PRESParticipant *presentation,
                                            const MIGGuid &guid, int32_t serviceId, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantDiscovery_initialize";
    // Built in the instance and not in a local variable, because createSPDP reads it from there,
    // and so does the transport list shown in logs while there is no plug-in.
    self->spdp_property = DISCSimpleParticipantDiscoveryPluginProperty_default();
    self->spdp_property.guidPrefix = guid.prefix;
    self->spdp_property.serviceId = serviceId;
    // Fills the property and the pools in one call. It has to come before createSPDP, which passes
    // the finished property to the new plug-in.
    if (DDS_DomainParticipantQos_to_simple_participant_discovery_property(
            qos, &self->spdp_property, &self->spdp_pools, presentation, worker) != DDS_RETCODE_OK) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s,
                     "discovery QoS to SPDP property");
        return 1;
    }
    if (DDS_DomainParticipantDiscovery_createSPDP(self, presentation, worker) != 0) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s,
                     "simple participant discovery plugin");
        return 1;
    }
    return 0;
}

// The whole GUID prefix goes into the endpoint discovery property: the plug-in tells its own
// announcements (back through multicast) from those of the other participants of this host and
// application by it, the instance id included.
int DDSDiscovery_createEndpointDiscovery(DDS_DomainParticipantDiscovery *self, DDS_DomainParticipantQos *qos,
                                         PRESParticipant *presentation, const MIGGuid &guid,
                                         int32_t serviceId, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantDiscovery_initialize";
    self->sedp_property = DISCSimpleEndpointDiscoveryPluginProperty_default(guid.prefix, serviceId);
    if (DDS_DomainParticipantQos_to_simple_endpoint_discovery_property(
            qos, &self->sedp_property, &self->sedp_pools, presentation, worker) != DDS_RETCODE_OK) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s,
                     "discovery QoS to SEDP property");
        return 1;
    }
    // Takes both areas and the manager from the instance, so initialize must have stored the areas
    // and made the manager before this step.
    self->sedp_plugin = DISCSimpleEndpointDiscoveryPlugin_new(
        presentation, self->table_ea, self->plugin_ea, &self->sedp_property, self->plugin_manager, worker);
    if (self->sedp_plugin == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s,
                     "SEDP initialize");
        return 1;
    }
    return 0;
}

// ---- add_peer, step by step ----

const char *DDSDiscovery_transports(const DDS_DomainParticipantDiscovery *self) {
    // Once the plug-in exists its own property is asked, since that is the one in use. Without a
    // plug-in the instance's copy answers, which lets add_peer fetch the text for its failure log
    // before it has checked for the plug-in.
    return self->spdp_plugin != nullptr
               ? DISCSimpleParticipantDiscoveryPlugin_getProperty(self->spdp_plugin)->enabledTransports
               : self->spdp_property.enabledTransports;
}

// The descriptor's index limit (cut to what the ports can give) and its locators, ports unset.
bool DDSDiscovery_peerLocators(DDS_DomainParticipantDiscovery *self, DDS_Long *maxIndex, int32_t *count,
                               QAVNetioLocator *locators, bool *truncated, const char *peer,
                               const DDS_RtpsWellKnownPorts_t *ports, QAVNetioConfigurator *configurator,
                               REDAWorker *worker) {
    // A mapping that gives no index (no participant gain) still has index 0.
    const DDS_Long largest = std::max<DDS_Long>(0, DDS_RtpsWellKnownPorts_get_max_participant_indexI(ports));
    const char *locatorString = nullptr;
    // Splits the descriptor into index limit and locator text. If the ports allow only index 0 and
    // the descriptor asks for indexes up to 4, the limit ends at 0 and add_peer makes a single
    // pass.
    if (DDS_DiscoveryQosPolicy_parse_peer_descriptor_string(maxIndex, &locatorString, peer, largest) != 0) {
        return false;
    }
    // The parser caps only above 0: a mapping with a single index still caps at 0 here.
    if (*maxIndex > largest) {
        *maxIndex = largest;
    }
    // The configurator gets the capacity of the caller's array along with it, and reports through
    // truncated when the text gives more locators than fit.
    return QAVNetioConfigurator_populateLocatorsFromLocatorString(
        configurator, truncated, count, locators, DDS_DOMAINPARTICIPANT_DISCOVERY_PEER_LOCATORS_MAX,
        locatorString, 0, nullptr, DDSDiscovery_transports(self), false, true, false, worker);
}

// Every locator on the discovery port of participant index i: the group port for a multicast
// address (every participant of the domain listens there), the index's unicast port otherwise.
bool DDSDiscovery_setPorts(QAVNetioLocator *locators, int32_t count, const DDS_RtpsWellKnownPorts_t *ports,
                           DDS_Long domainId, DDS_Long index) {
    // The ports are computed as signed 64-bit values so that a negative result can stand for "no
    // such port". The multicast port does not depend on the index, the unicast port does.
    const int64_t multicastPort = DDS_RtpsWellKnownPorts_builtinMulticastPortI(ports, domainId);
    const int64_t unicastPort = DDS_RtpsWellKnownPorts_builtinUnicastPortI(ports, domainId, index);
    for (int32_t k = 0; k < count; ++k) {
        const int64_t port = QAVNetioAddress_isMulticast(&locators[k].address) ? multicastPort : unicastPort;
        // Stops at the first locator without a usable port and has to come before the cast, which
        // would turn a negative value into a large port number. Locators before it already carry
        // their new ports, so the caller must not use the array after a false.
        if (port < 0) {
            return false;
        }
        // Overwrites the port of the previous pass; the addresses stay, which is why add_peer can
        // expand a peer once and reuse the array for each index.
        locators[k].port = (uint32_t)port;
    }
    return true;
}

}  // namespace

int DDS_DomainParticipantDiscovery_initialize(
    DDS_DomainParticipantDiscovery *self, int32_t domain_id, DDS_DomainParticipantImpl *participant,
    DDS_DomainParticipantQos *qos, PRESParticipant *presentation_participant, int32_t service_id,
    REDAExclusiveArea *table_ea, REDAExclusiveArea *plugin_ea, REDAExclusiveArea *plugin_manager_ea,
    REDAExclusiveArea *record_ea, REDADatabase *database, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantDiscovery_initialize";
    (void)participant;
    (void)plugin_manager_ea;
    // From here on finalize may run on whatever is made.
    memset(self, 0, sizeof(*self));
    // Made a valid empty policy before the copy below, because finalize releases it even when that
    // copy fails.
    DDS_DiscoveryConfigQosPolicy_initialize(&self->discovery_config);
    // Has to come before the creation steps and before any finalize: both read the flags set here
    // to see which plug-ins are wanted.
    DDSDiscovery_selectPlugins(self, qos->discovery_config.builtin_discovery_plugins);
    self->domain_id = domain_id;
    self->table_ea = table_ea;
    self->plugin_ea = plugin_ea;
    self->shut_down = 0;
    // Carries the first failure through the function. The creation steps below run only while it
    // is 0, and the one cleanup block at the end serves them all.
    int failed = 0;
    if (DDS_DiscoveryConfigQosPolicy_copy(&self->discovery_config, &qos->discovery_config) == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s,
                     "DiscoveryConfigQosPolicy_copy");
        failed = 1;
    }
    MIGGuid guid;
    // The same GUID goes into the manager and both plug-ins, and into the deletion event of the
    // cleanup below, so they all name one participant.
    PRESParticipant_getGuid(presentation_participant, &guid);
    if (!failed) {
        failed = DDSDiscovery_createManager(self, qos, presentation_participant, guid, table_ea, record_ea,
                                            database, worker);
    }
    if (!failed && DDSDiscovery_spdpWanted(self)) {
        failed = DDSDiscovery_createParticipantDiscovery(self, qos, presentation_participant, guid,
                                                         service_id, worker);
    }
    if (!failed && DDSDiscovery_sedpWanted(self)) {
        failed = DDSDiscovery_createEndpointDiscovery(self, qos, presentation_participant, guid, service_id,
                                                      worker);
    }
    if (failed) {
        // The plug-ins made so far created their groups, topics and endpoints in the
        // participant's service; only the participant's before-deleted event destroys them, and
        // this participant will never send it to a manager that is gone: send it now, as the
        // participant's deletion would.
        if (self->plugin_manager != nullptr) {
            DISCPluginManager_onBeforeLocalParticipantDeleted(&self->plugin_manager->participantListener.base,
                                                              &guid, worker);
        }
        // The result is ignored on purpose here: finalize has to run in any case, and the caller
        // already gets the failure of the creation step.
        DDS_DomainParticipantDiscovery_shutdownI(self, worker);
        DDS_DomainParticipantDiscovery_finalize(self, worker);
    }
    return failed;
}

int DDS_DomainParticipantDiscovery_createSPDP(DDS_DomainParticipantDiscovery *self,
                                              PRESParticipant *presentation_participant, REDAWorker *worker) {
    // Set just before creation because the plug-in is given this property. A mask with only the
    // 0x4 bit gives 1; with the simple participant discovery bit beside it the result is 0.
    self->spdp_property.kdxOnly = (!self->spdp_enabled && self->kdx_enabled) ? 1 : 0;
    self->spdp_plugin = DISCSimpleParticipantDiscoveryPlugin_new(
        presentation_participant, nullptr, 0, self->table_ea, self->plugin_ea, &self->spdp_property,
        self->kdx_enabled, self->plugin_manager, worker);
    if (self->spdp_plugin == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR,
                     "DDS_DomainParticipantDiscovery_createSPDP", &DDS_LOG_SET_FAILURE_s, "SPDP initialize");
        return 1;
    }
    return 0;
}

int DDS_DomainParticipantDiscovery_enableI(DDS_DomainParticipantDiscovery *self, DDS_StringSeq *initial_peers,
                                           const DDS_RtpsWellKnownPorts_t *ports,
                                           QAVNetioConfigurator *configurator, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantDiscovery_enableI";
    // Without participant discovery there is nothing that could take a peer as destination, so the
    // list is ignored and the enabling still succeeds.
    if (!DDSDiscovery_spdpWanted(self)) {
        return 0;
    }
    char joined[DDS_DOMAINPARTICIPANT_DISCOVERY_PEERS_TEXT_MAX + 1];
    // Joined once and used twice, for the line that shows the configured peers and for the warning
    // at the end.
    DDSDiscovery_joinPeers(joined, initial_peers);
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_LOCAL, METHOD_NAME,
                 &DDS_PARTICIPANT_DISCOVERY_LOG_VALUE_OF_ss, "initial_peers", joined);
    // Sums the locators over all peers, as add_peer adds to it and does not reset it.
    int32_t count = 0;
    const DDS_Long length = initial_peers != nullptr ? DDS_StringSeq_get_length(initial_peers) : 0;
    for (DDS_Long i = 0; i < length; ++i) {
        // A failing peer is logged and the loop goes on: with three peers and an unreadable second
        // one, the first and the third are still handed over. A null entry is turned down by
        // add_peer in the same way.
        if (DDS_DomainParticipantDiscovery_add_peer(self, &count, DDS_StringSeq_get(initial_peers, i), ports,
                                                    configurator, worker) != 0) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME,
                         &DDS_PARTICIPANT_DISCOVERY_LOG_DETERMINE_PEER_LOCATORS);
        }
    }
    // The sum is 0 when the list is null or empty, or when each peer failed or expanded to
    // nothing. That earns a warning and does not stop the participant from being enabled.
    if (count == 0) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_WARNING, METHOD_NAME,
                     &DDS_PARTICIPANT_DISCOVERY_LOG_NO_PEER_LOCATORS_sss, joined,
                     DDSDiscovery_transports(self), "");
    }
    return 0;
}

// Expands the peer once, then makes one pass per participant index that sets the ports and asserts
// the destinations. A limit of 4 and two locators give five passes over the same two entries.
int DDS_DomainParticipantDiscovery_add_peer(DDS_DomainParticipantDiscovery *self, int32_t *locator_count,
                                            const char *peer, const DDS_RtpsWellKnownPorts_t *ports,
                                            QAVNetioConfigurator *configurator, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantDiscovery_add_peer";
    // Stands in for a null peer in the log lines, since a null pointer must not reach a %s.
    const char *shown = peer != nullptr ? peer : "";
    const char *transports = DDSDiscovery_transports(self);
    QAVNetioLocator locators[DDS_DOMAINPARTICIPANT_DISCOVERY_PEER_LOCATORS_MAX];
    int32_t count = 0;
    bool truncated = false;
    DDS_Long maxIndex = 0;
    // The order of the tests matters: the parser runs only once the peer and the plug-in are known
    // to be there.
    if (peer == nullptr || self->spdp_plugin == nullptr ||
        !DDSDiscovery_peerLocators(self, &maxIndex, &count, locators, &truncated, peer, ports, configurator,
                                   worker)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_PARTICIPANT_DISCOVERY_LOG_PEER_LOCATORS_FAILURE_sss, shown, transports, "");
        return 1;
    }
    // Never trust a count beyond the array the configurator was given.
    if (count < 0 || count > DDS_DOMAINPARTICIPANT_DISCOVERY_PEER_LOCATORS_MAX) {
        count = count < 0 ? 0 : DDS_DOMAINPARTICIPANT_DISCOVERY_PEER_LOCATORS_MAX;
    }
    // A readable descriptor that gives no locator is not a failure. The caller's sum is left as it
    // was, which is how enableI comes to see a total of 0.
    if (count == 0) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_WARNING, METHOD_NAME,
                     &DDS_PARTICIPANT_DISCOVERY_LOG_NO_PEER_LOCATORS_sss, shown, transports, "");
        return 0;
    }
    // The locators that did fit are still used; only the surplus is lost.
    if (truncated) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_WARNING, METHOD_NAME,
                     &DDS_PARTICIPANT_DISCOVERY_LOG_TOO_MANY_PEER_LOCATORS_dsss,
                     DDS_DOMAINPARTICIPANT_DISCOVERY_PEER_LOCATORS_MAX, shown, transports, "");
    }
    // The limit is included, so a limit of 0 still makes the pass for index 0.
    for (DDS_Long index = 0; index <= maxIndex; ++index) {
        // The ports must be set first, and the left-to-right order of the test ensures it: the
        // plug-in sees locators that already carry the ports of this index.
        if (!DDSDiscovery_setPorts(locators, count, ports, self->domain_id, index) ||
            !DISCSimpleParticipantDiscoveryPlugin_assertDestinations(self->spdp_plugin, locators, count,
                                                                     worker)) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s,
                         shown);
            // Destinations asserted for lower indexes stay in place, but the caller's sum does not
            // grow for this peer.
            return 1;
        }
    }
    // Grows once per peer and not once per index: two locators asserted for five indexes add 2,
    // not 10.
    if (locator_count != nullptr) {
        *locator_count += count;
    }
    return 0;
}

int DDS_DomainParticipantDiscovery_shutdownI(DDS_DomainParticipantDiscovery *self, REDAWorker *worker) {
    // Both disabling and deleting a participant come through here, so a deletion after a disable
    // finds the flag set and leaves the manager alone.
    if (self->shut_down) {
        return 0;
    }
    // Set before the manager is called, so the manager is asked to shut down at most once.
    self->shut_down = 1;
    if (self->plugin_manager != nullptr && !DISCPluginManager_shutdown(self->plugin_manager, worker)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR,
                     "DDS_DomainParticipantDiscovery_shutdownI", &DDS_LOG_DELETE_FAILURE_s, "plugin manager");
        return 1;
    }
    return 0;
}

// Deletes the plug-ins before the manager they were created with. Each pointer is cleared after
// its deletion, so a null one means "never made" or "already gone", and this also works on a part
// whose initialization stopped halfway.
void DDS_DomainParticipantDiscovery_finalize(DDS_DomainParticipantDiscovery *self, REDAWorker *worker) {
    if (DDSDiscovery_spdpWanted(self) && self->spdp_plugin != nullptr) {
        DISCSimpleParticipantDiscoveryPlugin_delete(self->spdp_plugin);
        self->spdp_plugin = nullptr;
    }
    if (DDSDiscovery_sedpWanted(self) && self->sedp_plugin != nullptr) {
        DISCSimpleEndpointDiscoveryPlugin_delete(self->sedp_plugin);
        self->sedp_plugin = nullptr;
    }
    if (self->plugin_manager != nullptr) {
        DISCPluginManager_delete(self->plugin_manager, worker);
        self->plugin_manager = nullptr;
    }
    DDS_DiscoveryConfigQosPolicy_finalize(&self->discovery_config);
}

DDS_ReturnCode_t DDS_DomainParticipantDiscovery_get_qos(DDS_DomainParticipantDiscovery *self,
                                                        DDS_DomainParticipantQos *qos) {
    // The destination comes first and the stored policy second. The other policies in qos are not
    // touched.
    if (DDS_DiscoveryConfigQosPolicy_copy(&qos->discovery_config, &self->discovery_config) == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, "DDS_DomainParticipantDiscovery_get_qos",
                     &DDS_LOG_COPY_FAILURE_s, "discovery_config");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantDiscovery_set_qosI(DDS_DomainParticipantQos *old_qos,
                                                         DDS_DiscoveryQosPolicy *new_policy) {
    // Compares only and stores nothing. Other fields of the new policy are not looked at here, so
    // a change to them passes this check.
    if (!DDS_StringSeq_equalsI(&old_qos->discovery.multicast_receive_addresses,
                               &new_policy->multicast_receive_addresses)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, "DDS_DomainParticipantDiscovery_set_qosI",
                     &DDS_PARTICIPANT_DISCOVERY_LOG_IMMUTABLE_POLICY_s,
                     "discovery.multicast_receive_addresses");
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    return DDS_RETCODE_OK;
}

int DDS_DomainParticipantDiscovery_register_builtin_reader(DDS_DomainParticipantDiscovery *self,
                                                           const char *topic_name, PRESPsReader *reader,
                                                           REDAWorker *worker) {
    int32_t index = -1;
    // The lookup both tells whether the topic is built in and sets the index; for other topics the
    // manager is not called.
    if (topic_name == nullptr || !DDS_Builtin_get_topic_indexI(&index, topic_name)) {
        return 0;
    }
    // The same index picks the topic in the manager and its sample transform, so the two cannot
    // get out of step.
    return DISCPluginManager_registerBuiltinTopic(self->plugin_manager, index, reader,
                                                  DDS_Builtin_get_transformI(index), worker);
}

void DDS_DomainParticipantDiscovery_delete_type_plugins(DDS_Boolean spdp, DDS_Boolean sedp) {
    // A get builds a table that was never made only to have it freed again: harmless, and the
    // slots are reached through the gets only.
    if (spdp) {
        // Participant discovery has two shared plug-ins to remove, the participant topic data and
        // the participant state parameter; endpoint discovery has the publication and the
        // subscription data.
        DISCBuiltinTopicDataPlugin_deleteFromSlot(DISCBuiltinTopicParticipantDataPlugin_get());
        DISCParticipantStateParameterPlugin_delete();
    }
    if (sedp) {
        DISCBuiltinTopicDataPlugin_deleteFromSlot(DISCBuiltinTopicPublicationDataPlugin_get());
        DISCBuiltinTopicDataPlugin_deleteFromSlot(DISCBuiltinTopicSubscriptionDataPlugin_get());
    }
}
