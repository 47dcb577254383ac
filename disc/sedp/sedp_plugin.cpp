// Simple endpoint discovery: creating the plug-in with its topics, groups and four built-in
// endpoints, registering it with the plug-in manager, enabling everything with the local
// participant and destroying it again before the participant goes.

#include <cstring>

#include "disc/builtin/discovery_properties.h"
#include "disc/builtin/type_plugins.h"
#include "disc/manager/plugin_manager.h"
#include "disc/sedp/sedp_internal.h"
#include "platform/osapi/heap.h"
#include "pres/participant/service.h"
#include "pres/service/ps_group.h"

// Builds and tears down what endpoint discovery needs in the local participant: two types, two
// topics, a reader and a writer group, two detectors that read remote announcements and two
// announcers that write local ones. Creation makes everything disabled and registers the listener
// with the manager last; enabling follows with the local participant, and shutdown removes the
// remote counterparts and then destroys the local entities. The plug-in record ties these phases
// together: its entity pointers, null when there is nothing to destroy, and its enabled flag tell
// shutdown what is left to do. Deleting the plug-in frees memory alone, so shutdown has to come
// first.
const char *const DISC_PUBLICATION_TYPE_NAME = "DISCPublicationParameter";
const char *const DISC_SUBSCRIPTION_TYPE_NAME = "DISCSubscriptionParameter";

const QAVLogMessageTemplate DISC_SEDP_NO_HEAP_d = {0x020c4001, "no space on heap for structure of size %d bytes\n"};
const QAVLogMessageTemplate DISC_SEDP_CREATE_TYPE = {0x020c4002, "!create type\n"};
const QAVLogMessageTemplate DISC_SEDP_REGISTER_TYPE = {0x020c4003, "!register type\n"};
const QAVLogMessageTemplate DISC_SEDP_CREATE_TOPIC = {0x020c4004, "!create topic\n"};
const QAVLogMessageTemplate DISC_SEDP_CREATE_GROUP = {0x020c4005, "!create group\n"};
const QAVLogMessageTemplate DISC_SEDP_CREATE_DETECTOR = {0x020c4006, "!create detector\n"};
const QAVLogMessageTemplate DISC_SEDP_CREATE_ANNOUNCER = {0x020c4007, "!create announcer\n"};
const QAVLogMessageTemplate DISC_SEDP_REGISTER_PLUGIN = {0x020c4008, "!register plugin\n"};
const QAVLogMessageTemplate DISC_SEDP_CREATE_s = {0x020c4009, "!create %s\n"};
const QAVLogMessageTemplate DISC_SEDP_CREATE_LOCAL_ENDPOINT = {0x020c400a, "!create local endpoint\n"};
const QAVLogMessageTemplate DISC_SEDP_ENABLE_TOPIC = {0x020c400b, "!enable topic\n"};
const QAVLogMessageTemplate DISC_SEDP_ENABLE_GROUP = {0x020c400c, "!enable group\n"};
const QAVLogMessageTemplate DISC_SEDP_ENABLE_ENDPOINT = {0x020c400d, "!enable endpoint\n"};
const QAVLogMessageTemplate DISC_SEDP_REMOVE_REMOTE_ENDPOINT = {0x020c400e, "!remove remote endpoint\n"};
const QAVLogMessageTemplate DISC_SEDP_DESTROY_LOCAL_ENDPOINT = {0x020c400f, "!destroy local endpoint\n"};
const QAVLogMessageTemplate DISC_SEDP_DESTROY_GROUP = {0x020c4010, "!destroy group\n"};
const QAVLogMessageTemplate DISC_SEDP_DESTROY_TOPIC = {0x020c4011, "!destroy topic\n"};

namespace {

// Used for the topics and groups, which are all created with a null listener.
constexpr uint32_t DISC_SEDP_ENTITY_LISTENER_MASK = PRES_LISTENER_MASK_ALL;
// These three statuses match the three callbacks that fillListeners sets; a further callback would
// need its status added here as well.
constexpr uint32_t DISC_SEDP_DETECTOR_LISTENER_MASK =
    PRES_STATUS_DATA_AVAILABLE | PRES_STATUS_SAMPLE_REJECTED | PRES_STATUS_SAMPLE_LOST;  // 0x8a

// ---- fixed settings of the built-in endpoints ----

void DISCSimpleEndpointDiscoveryPlugin_fixLiveliness(PRESLivelinessQosPolicy *liveliness) {
    // With automatic liveliness and an endless lease, a built-in endpoint cannot be taken for dead
    // merely because it has nothing to announce.
    liveliness->kind = PRES_LIVELINESS_AUTOMATIC;
    liveliness->leaseDuration = QAVClockTime_INFINITE;
}

// Starts from the configured settings, so resource limits and heartbeat periods survive, then
// overwrites what discovery depends on. A different reliability kind, durability kind, history or
// deadline in the settings has no effect.
PRESPsWriterProperty DISCSimpleEndpointDiscoveryPlugin_announcerProperty(const PRESPsWriterProperty &settings,
                                                                         int32_t serviceId) {
    PRESPsWriterProperty property = settings;
    property.serviceId = serviceId;
    // Of the configured reliability just the blocking time is kept; best effort could lose an
    // announcement that is written once and not repeated.
    property.reliability = {PRES_RELIABILITY_RELIABLE, property.reliability.maxBlockingTime};
    // Transient-local durability lets a reader that is matched later still receive what was
    // written before it came.
    property.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
    property.history.kind = PRES_HISTORY_KEEP_LAST;
    // History counts per instance and each endpoint is one instance, so a depth of 1 keeps the
    // latest state of every endpoint: three changes to one writer leave one sample for a late
    // joiner, not three.
    property.history.depth = 1;
    DISCSimpleEndpointDiscoveryPlugin_fixLiveliness(&property.liveliness);
    // An endpoint may go unchanged for as long as it lives, so a finite deadline would be missed
    // without anything being wrong.
    property.deadline = QAVClockTime_INFINITE;
    // A sample that expired would be missing for participants that join after that moment.
    property.lifespan = QAVClockTime_INFINITE;
    // A deleted endpoint is disposed, never unregistered: its last word must stay with late joiners.
    property.autodisposeUnregisteredInstances = 0;
    property.protocol.pushOnWrite = 1;
    // The plug-in's own announcements are of no use to its own detectors.
    property.assertedAsRemote = 0;
    // The list from the settings is not used; createAnnouncer builds one from the discovery limits
    // in its place.
    property.propertyList = {};
    return property;
}

// The reader's side of the same fixed contract. Reliability, durability, history and deadline
// mirror the announcer's, so that a detector matches the announcers of other participants.
PRESPsReaderProperty DISCSimpleEndpointDiscoveryPlugin_detectorProperty(const PRESPsReaderProperty &settings,
                                                                        int32_t serviceId) {
    PRESPsReaderProperty property = settings;
    property.serviceId = serviceId;
    property.reliability = {PRES_RELIABILITY_RELIABLE, property.reliability.maxBlockingTime};
    property.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
    property.history.kind = PRES_HISTORY_KEEP_LAST;
    // One sample per remote endpoint is enough, as the newest announcement carries the whole
    // record.
    property.history.depth = 1;
    DISCSimpleEndpointDiscoveryPlugin_fixLiveliness(&property.liveliness);
    property.deadline = QAVClockTime_INFINITE;
    property.assertedAsRemote = 0;
    // The reader group is made without a listener but with every status in its mask: its data on
    // readers would take the data-available call from the detector's own listener.
    property.dataOnReadersBypass = 1;
    // Emptied for the same reason as in the announcer; createDetector fills it.
    property.propertyList = {};
    return property;
}

// The endpoint property list of the discovery limits for one of the two topics.
bool DISCSimpleEndpointDiscoveryPlugin_makeProperties(const DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                      PRESSequenceProperty *list, int32_t endpointType) {
    const DISCSimpleEndpointDiscoveryDataLimits &l = plugin->property.limits;
    *list = {};
    // The result is turned from an integer into a bool. The callers release the list whether this
    // succeeds or fails, so a partly filled list is covered too.
    return DISCSimpleEndpointDiscoveryPlugin_createProperties(
               list, l.userDataMaxLength, l.groupDataMaxLength, l.topicDataMaxLength, 0, l.partitionMaxLength,
               l.contentFilterPropertyMaxLength, l.typeCodeMaxLength, l.propertyListMaxLength,
               l.propertyStringMaxLength, l.maxPartitions, l.locatorFilterSeqMaxLength,
               l.locatorFilterExpMaxLength, endpointType) != 0;
}

// The property and listener are untyped and must fit the group: a reader property with the reader
// group, a writer property with the writer group. Nothing here checks that.
PRESLocalEndpoint *DISCSimpleEndpointDiscoveryPlugin_createEndpoint(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                                    PRESGroup *group, PRESTopic *topic,
                                                                    MIGEntityId objectId, const void *property,
                                                                    const void *listener, uint32_t mask,
                                                                    const char *methodName, REDAWorker *worker) {
    // Zero makes the endpoint start disabled, so nothing is sent or received until
    // DISCSimpleEndpointDiscoveryPlugin_enable runs.
    int32_t autoenable = 0;
    PRESLocalEndpoint *endpoint = PRESParticipant_createLocalEndpoint(
        plugin->participant, nullptr, &autoenable, group, topic, objectId, property, listener, mask, worker);
    if (endpoint == nullptr) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SEDP_CREATE_LOCAL_ENDPOINT);
    }
    return endpoint;
}

// Makes one detector: fixes the reader property, adds the property list for the given topic,
// creates the endpoint in the reader group and releases the list. Returns null on failure, which
// has been logged by then.
PRESLocalEndpoint *DISCSimpleEndpointDiscoveryPlugin_createDetector(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                                    const PRESPsReaderProperty &settings,
                                                                    int32_t endpointType, const char *what,
                                                                    PRESTopic *topic, MIGEntityId objectId,
                                                                    const PRESPsReaderListener *listener,
                                                                    REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCSimpleEndpointDiscoveryPlugin_createDetectors";
    PRESPsReaderProperty property =
        DISCSimpleEndpointDiscoveryPlugin_detectorProperty(settings, plugin->property.serviceId);
    if (!DISCSimpleEndpointDiscoveryPlugin_makeProperties(plugin, &property.propertyList, endpointType)) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SEDP_CREATE_s, what);
        // Also needed on failure, since some entries may have been added before the step that
        // failed.
        DISCBuiltin_freePropertyList(&property.propertyList);
        return nullptr;
    }
    PRESLocalEndpoint *endpoint =
        DISCSimpleEndpointDiscoveryPlugin_createEndpoint(plugin, plugin->readerGroup, topic, objectId, &property,
                                                         listener, DISC_SEDP_DETECTOR_LISTENER_MASK, METHOD_NAME,
                                                         worker);
    // Comes before the result is looked at, so the list is released whether or not the endpoint
    // was created.
    DISCBuiltin_freePropertyList(&property.propertyList);  // the service keeps its own copy
    return endpoint;
}

// The writer's twin of createDetector, using the writer group. It has no listener parameter
// because an announcer reports no events to the plug-in.
PRESLocalEndpoint *DISCSimpleEndpointDiscoveryPlugin_createAnnouncer(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                                     const PRESPsWriterProperty &settings,
                                                                     int32_t endpointType, const char *what,
                                                                     PRESTopic *topic, MIGEntityId objectId,
                                                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCSimpleEndpointDiscoveryPlugin_createAnnouncers";
    PRESPsWriterProperty property =
        DISCSimpleEndpointDiscoveryPlugin_announcerProperty(settings, plugin->property.serviceId);
    if (!DISCSimpleEndpointDiscoveryPlugin_makeProperties(plugin, &property.propertyList, endpointType)) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SEDP_CREATE_s, what);
        DISCBuiltin_freePropertyList(&property.propertyList);
        return nullptr;
    }
    // A null listener goes with an empty mask, so no status of the announcer calls back.
    PRESLocalEndpoint *endpoint = DISCSimpleEndpointDiscoveryPlugin_createEndpoint(
        plugin, plugin->writerGroup, topic, objectId, &property, nullptr, 0, METHOD_NAME, worker);
    DISCBuiltin_freePropertyList(&property.propertyList);
    return endpoint;
}

// ---- creation steps ----

bool DISCSimpleEndpointDiscoveryPlugin_registerType(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                    PRESTypePlugin **slot, PRESTypePlugin **kept,
                                                    const char *typeName, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCSimpleEndpointDiscoveryPlugin_new";
    // The slot pointer itself is tested first, as the type getter's result is passed in unchecked.
    if (slot == nullptr || *slot == nullptr) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SEDP_CREATE_TYPE);
        return false;
    }
    *kept = *slot;
    // A second participant of the process finds the type registered already: that is fine.
    if (PRESParticipant_lookupTypePlugin(plugin->participant, typeName, worker) == *kept) {
        return true;
    }
    if (!PRESParticipant_registerType(plugin->participant, nullptr, *kept, typeName, nullptr, worker)) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SEDP_REGISTER_TYPE);
        return false;
    }
    return true;
}

// Both topics are made alike, apart from the topic and type names; the type must be registered
// already, because the topic refers to it by name.
PRESTopic *DISCSimpleEndpointDiscoveryPlugin_createTopic(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                         const char *topicName, const char *typeName,
                                                         REDAWorker *worker) {
    PRESTopicProperty property = PRES_TOPIC_PROPERTY_DEFAULT;
    property.vendorSpecific = 1;
    // Disabled at first like the endpoints; enabling later starts with the topics.
    int32_t autoenable = 0;
    PRESTopic *topic = PRESParticipant_createTopic(plugin->participant, nullptr, &autoenable, topicName, typeName,
                                                   PRES_TOPIC_KIND_BUILTIN, &property, nullptr,
                                                   DISC_SEDP_ENTITY_LISTENER_MASK, worker);
    if (topic == nullptr) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, "DISCSimpleEndpointDiscoveryPlugin_new", &DISC_SEDP_CREATE_TOPIC);
    }
    return topic;
}

// The group property is untyped and has to fit groupKind: the reader group property for the reader
// kind, the writer group property for the writer kind.
PRESGroup *DISCSimpleEndpointDiscoveryPlugin_createGroup(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                         int32_t groupKind, const void *groupProperty,
                                                         REDAExclusiveArea *area, REDAWorker *worker) {
    int32_t autoenable = 0;
    PRESGroup *group =
        PRESParticipant_createGroup(plugin->participant, nullptr, &autoenable, plugin->property.serviceId,
                                    groupKind, groupProperty, nullptr, DISC_SEDP_ENTITY_LISTENER_MASK, area, worker);
    if (group == nullptr) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, "DISCSimpleEndpointDiscoveryPlugin_new", &DISC_SEDP_CREATE_GROUP);
    }
    return group;
}

// Makes the reader group, then the writer group, each in the exclusive area its caller supplied
// for it. If the second fails, the first stays in the plug-in and is destroyed by the clean-up in
// DISCSimpleEndpointDiscoveryPlugin_new.
bool DISCSimpleEndpointDiscoveryPlugin_createGroups(DISCSimpleEndpointDiscoveryPlugin *plugin, REDAWorker *worker) {
    PRESPsReaderGroupProperty readerGroup = PRES_PS_READER_GROUP_PROPERTY_DEFAULT;
    readerGroup.serviceId = plugin->property.serviceId;
    // Keeps the group from enabling its endpoints as they are made; the plug-in does that itself,
    // in a fixed order.
    readerGroup.autoenableCreatedEntities = 0;
    readerGroup.isExempt = 1;
    plugin->readerGroup = DISCSimpleEndpointDiscoveryPlugin_createGroup(
        plugin, DISC_SEDP_READER_GROUP_KIND, &readerGroup, plugin->readerGroupExclusiveArea, worker);
    if (plugin->readerGroup == nullptr) {
        return false;
    }
    PRESPsWriterGroupProperty writerGroup = PRES_PS_WRITER_GROUP_PROPERTY_DEFAULT;
    writerGroup.serviceId = plugin->property.serviceId;
    // The same rule for announcers: they must stay disabled until the local participant is
    // enabled.
    writerGroup.autoenableCreatedEntities = 0;
    writerGroup.isExempt = 1;
    plugin->writerGroup = DISCSimpleEndpointDiscoveryPlugin_createGroup(
        plugin, DISC_SEDP_WRITER_GROUP_KIND, &writerGroup, plugin->writerGroupExclusiveArea, worker);
    return plugin->writerGroup != nullptr;
}

// The two records differ just in their callbacks. They live inside the plug-in because the
// detectors are created with their addresses, so they must be filled before the detectors exist
// and keep their place as long as these do.
void DISCSimpleEndpointDiscoveryPlugin_fillListeners(DISCSimpleEndpointDiscoveryPlugin *plugin) {
    PRESPsReaderListener &publication = plugin->publicationDetectorListener;
    publication = {};
    publication.onDataAvailable = DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnDataAvailable;
    publication.onSampleLost = DISCSimpleEndpointDiscoveryPlugin_publicationOnSampleLost;
    publication.onSampleRejected = DISCSimpleEndpointDiscoveryPlugin_publicationOnSampleRejected;
    PRESPsReaderListener &subscription = plugin->subscriptionDetectorListener;
    subscription = {};
    subscription.onDataAvailable = DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnDataAvailable;
    subscription.onSampleLost = DISCSimpleEndpointDiscoveryPlugin_subscriptionOnSampleLost;
    subscription.onSampleRejected = DISCSimpleEndpointDiscoveryPlugin_subscriptionOnSampleRejected;
}

// Hands the listener's address to the manager, from which moment events may arrive. Everything the
// slots use must therefore be in place, which is why this is the last step of creation.
bool DISCSimpleEndpointDiscoveryPlugin_register(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                DISCPluginManager *manager, REDAWorker *worker) {
    if (manager == nullptr) {
        return true;  // driven by hand: its caller hands it the events
    }
    unsigned char registrationData[DISC_PLUGIN_REGISTRATION_DATA_SIZE] = {};
    plugin->registration = DISCPluginManager_registerEndpointDiscoveryPlugin(
        manager, plugin->property.serviceId, &plugin->endpointDiscoveryListener, registrationData, worker);
    // The registration pointer doubles as the success flag; null makes the caller undo all
    // entities.
    if (plugin->registration == nullptr) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, "DISCSimpleEndpointDiscoveryPlugin_new", &DISC_SEDP_REGISTER_PLUGIN);
        return false;
    }
    return true;
}

// ---- destruction ----

void DISCSimpleEndpointDiscoveryPlugin_destroyEndpoint(DISCSimpleEndpointDiscoveryPlugin *plugin, PRESGroup *group,
                                                       void **endpoint, const char *methodName,
                                                       REDAWorker *worker) {
    // A null pointer means the endpoint was not made or is already destroyed. This lets the same
    // clean-up serve a half-built plug-in and a repeated call.
    if (*endpoint == nullptr) {
        return;
    }
    if (!PRESParticipant_destroyLocalEndpoint(plugin->participant, nullptr, group,
                                              static_cast<PRESLocalEndpoint *>(*endpoint), worker)) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SEDP_DESTROY_LOCAL_ENDPOINT);
        // The pointer is kept on failure, so a later call tries this endpoint again; it is cleared
        // only once the endpoint is gone.
        return;
    }
    *endpoint = nullptr;
}

// Follows the pattern of destroyEndpoint: null is skipped, a failure is logged and leaves the
// pointer, success clears it.
void DISCSimpleEndpointDiscoveryPlugin_destroyGroup(DISCSimpleEndpointDiscoveryPlugin *plugin, PRESGroup **group,
                                                    const char *methodName, REDAWorker *worker) {
    if (*group == nullptr) {
        return;
    }
    if (!PRESParticipant_destroyGroup(plugin->participant, nullptr, *group, worker)) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SEDP_DESTROY_GROUP);
        return;
    }
    *group = nullptr;
}

// The same pattern again; the topic should have no endpoints left by the time this is called.
void DISCSimpleEndpointDiscoveryPlugin_destroyTopic(DISCSimpleEndpointDiscoveryPlugin *plugin, PRESTopic **topic,
                                                    const char *methodName, REDAWorker *worker) {
    if (*topic == nullptr) {
        return;
    }
    if (!PRESParticipant_destroyTopic(plugin->participant, nullptr, *topic, worker)) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SEDP_DESTROY_TOPIC);
        return;
    }
    *topic = nullptr;
}

}  // namespace

// Every local entity the plug-in made, in the order announcers, detectors, groups, topics; each
// failure is logged and the next step tried.
void DISCSimpleEndpointDiscoveryPlugin_destroyLocalEntities(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                            const char *methodName, REDAWorker *worker) {
    // Endpoints go first because destroying one needs its group, which is passed along here; with
    // the group gone first, the field would be null.
    DISCSimpleEndpointDiscoveryPlugin_destroyEndpoint(
        plugin, plugin->writerGroup, reinterpret_cast<void **>(&plugin->publicationAnnouncer), methodName, worker);
    DISCSimpleEndpointDiscoveryPlugin_destroyEndpoint(
        plugin, plugin->writerGroup, reinterpret_cast<void **>(&plugin->subscriptionAnnouncer), methodName, worker);
    DISCSimpleEndpointDiscoveryPlugin_destroyEndpoint(
        plugin, plugin->readerGroup, reinterpret_cast<void **>(&plugin->publicationDetector), methodName, worker);
    DISCSimpleEndpointDiscoveryPlugin_destroyEndpoint(
        plugin, plugin->readerGroup, reinterpret_cast<void **>(&plugin->subscriptionDetector), methodName, worker);
    // Both groups are tried even if an endpoint above could not be destroyed.
    DISCSimpleEndpointDiscoveryPlugin_destroyGroup(plugin, &plugin->readerGroup, methodName, worker);
    DISCSimpleEndpointDiscoveryPlugin_destroyGroup(plugin, &plugin->writerGroup, methodName, worker);
    // Topics come last since the endpoints were created on them. The two registered types are left
    // in the participant, where another user may share them.
    DISCSimpleEndpointDiscoveryPlugin_destroyTopic(plugin, &plugin->publicationTopic, methodName, worker);
    DISCSimpleEndpointDiscoveryPlugin_destroyTopic(plugin, &plugin->subscriptionTopic, methodName, worker);
}

// ---- property defaults ----

constexpr QAVClockTime DISC_SEDP_UNACKED_HEARTBEAT_PERIOD = {0, 0x1999999A};  // 100 ms

// Gives a caller a complete property to adjust before creating the plug-in. Both readers start
// from one set of defaults and both writers from another; the policies that discovery fixes are
// applied later, at endpoint creation, so they need not be set here.
DISCSimpleEndpointDiscoveryPluginProperty DISCSimpleEndpointDiscoveryPluginProperty_default(
    const MIGGuidPrefix &prefix, int32_t serviceId) {
    DISCSimpleEndpointDiscoveryPluginProperty property = {};
    property.participantGuidPrefix = prefix;
    property.serviceId = serviceId;
    property.limits = {256, 256, 256, 256, 2048, 32, 1024, 256, 64, 4, 256};
    property.announcedOnly = 0;
    property.publicationReader = PRES_PS_READER_PROPERTY_DEFAULT;
    property.subscriptionReader = PRES_PS_READER_PROPERTY_DEFAULT;
    property.publicationWriter = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.subscriptionWriter = PRES_PS_WRITER_PROPERTY_DEFAULT;
    // One sample per endpoint of the participant (or of every remote one), growing as they come.
    const PRESPsResourceLimitsQosPolicy limits = {64, -1, -1, 64, -1, -1, -1, 1};
    // The same limits go to all four endpoints: in each of them an instance stands for one
    // announced endpoint, so their needs grow the same way.
    property.publicationReader.resourceLimits = limits;
    property.subscriptionReader.resourceLimits = limits;
    property.publicationWriter.resourceLimits = limits;
    property.subscriptionWriter.resourceLimits = limits;
    // A reader that has not acknowledged everything hears a HEARTBEAT every tenth of a second, so
    // that a lost announcement or a lost acknowledgement costs little; a reader that has caught
    // up hears none, so the short period costs nothing once discovery has settled.
    for (PRESPsWriterProperty *writer : {&property.publicationWriter, &property.subscriptionWriter}) {
        // 0x1999999A divided by 2^32 is 0.1, hence a tenth of a second.
        writer->protocol.heartbeatPeriod = DISC_SEDP_UNACKED_HEARTBEAT_PERIOD;
        // Late joiners get the same short period, so that a participant arriving after the first
        // announcements catches up just as quickly.
        writer->protocol.lateJoinerHeartbeatPeriod = DISC_SEDP_UNACKED_HEARTBEAT_PERIOD;
    }
    return property;
}

// ---- creation ----

bool DISCSimpleEndpointDiscoveryPlugin_createDetectors(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                       REDAWorker *worker) {
    // The generic endpoint that creation returns is the head of the reader record; enabling later
    // goes back to it through head.
    plugin->publicationDetector = reinterpret_cast<PRESPsReader *>(DISCSimpleEndpointDiscoveryPlugin_createDetector(
        plugin, plugin->property.publicationReader, DISC_ENDPOINT_PROPERTIES_PUBLICATION,
        "publication detector properties", plugin->publicationTopic, DISC_SEDP_PUBLICATION_READER_OBJECT_ID,
        &plugin->publicationDetectorListener, worker));
    // The result is stored before it is tested and nothing is undone here: the caller's clean-up
    // finds what was made through the plug-in's fields.
    if (plugin->publicationDetector == nullptr) {
        return false;
    }
    // Takes the subscription settings, topic, object id and listener together; mixing one of them
    // with the publication set would attach the wrong callbacks or type to the topic.
    plugin->subscriptionDetector =
        reinterpret_cast<PRESPsReader *>(DISCSimpleEndpointDiscoveryPlugin_createDetector(
            plugin, plugin->property.subscriptionReader, DISC_ENDPOINT_PROPERTIES_SUBSCRIPTION,
            "subscription detector properties", plugin->subscriptionTopic,
            DISC_SEDP_SUBSCRIPTION_READER_OBJECT_ID, &plugin->subscriptionDetectorListener, worker));
    return plugin->subscriptionDetector != nullptr;
}

// Publication first, then subscription, stopping at the first failure. A publication announcer
// already made stays in the plug-in for the caller to clean up.
bool DISCSimpleEndpointDiscoveryPlugin_createAnnouncers(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                        REDAWorker *worker) {
    plugin->publicationAnnouncer = reinterpret_cast<PRESPsWriter *>(DISCSimpleEndpointDiscoveryPlugin_createAnnouncer(
        plugin, plugin->property.publicationWriter, DISC_ENDPOINT_PROPERTIES_PUBLICATION,
        "publication announcer properties", plugin->publicationTopic, DISC_SEDP_PUBLICATION_WRITER_OBJECT_ID,
        worker));
    if (plugin->publicationAnnouncer == nullptr) {
        return false;
    }
    // This announcer tells others about local readers; it is itself a writer and so belongs to the
    // writer group.
    plugin->subscriptionAnnouncer =
        reinterpret_cast<PRESPsWriter *>(DISCSimpleEndpointDiscoveryPlugin_createAnnouncer(
            plugin, plugin->property.subscriptionWriter, DISC_ENDPOINT_PROPERTIES_SUBSCRIPTION,
            "subscription announcer properties", plugin->subscriptionTopic,
            DISC_SEDP_SUBSCRIPTION_WRITER_OBJECT_ID, worker));
    return plugin->subscriptionAnnouncer != nullptr;
}

namespace {

// Runs the creation steps in order of dependence: types, topics, groups, then the endpoints that
// need both a topic and a group. Returns at the first failure without undoing anything, which is
// left to DISCSimpleEndpointDiscoveryPlugin_new.
bool DISCSimpleEndpointDiscoveryPlugin_createEntities(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                      REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCSimpleEndpointDiscoveryPlugin_new";
    // The second type is not tried if the first fails. A type registered here is not unregistered
    // when a later step fails.
    if (!DISCSimpleEndpointDiscoveryPlugin_registerType(plugin, DISCBuiltinTopicPublicationDataPlugin_get(),
                                                        &plugin->publicationTypePlugin,
                                                        DISC_PUBLICATION_TYPE_NAME, worker) ||
        !DISCSimpleEndpointDiscoveryPlugin_registerType(plugin, DISCBuiltinTopicSubscriptionDataPlugin_get(),
                                                        &plugin->subscriptionTypePlugin,
                                                        DISC_SUBSCRIPTION_TYPE_NAME, worker)) {
        return false;
    }
    plugin->publicationTopic = DISCSimpleEndpointDiscoveryPlugin_createTopic(
        plugin, DISC_PUBLICATION_TOPIC_NAME, DISC_PUBLICATION_TYPE_NAME, worker);
    if (plugin->publicationTopic == nullptr) {
        return false;
    }
    plugin->subscriptionTopic = DISCSimpleEndpointDiscoveryPlugin_createTopic(
        plugin, DISC_SUBSCRIPTION_TOPIC_NAME, DISC_SUBSCRIPTION_TYPE_NAME, worker);
    // The groups are created only when the second topic exists, as the test stops at its first
    // true part.
    if (plugin->subscriptionTopic == nullptr || !DISCSimpleEndpointDiscoveryPlugin_createGroups(plugin, worker)) {
        return false;
    }
    // This adds a general line to the log after the more exact one written by the step that
    // failed.
    if (!DISCSimpleEndpointDiscoveryPlugin_createDetectors(plugin, worker)) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SEDP_CREATE_DETECTOR);
        return false;
    }
    if (!DISCSimpleEndpointDiscoveryPlugin_createAnnouncers(plugin, worker)) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SEDP_CREATE_ANNOUNCER);
        return false;
    }
    return true;
}

}  // namespace

// Returns a complete, still disabled plug-in, or null after undoing the entities it had made. The
// participant and both exclusive areas are kept as plain pointers, so they must outlive the
// plug-in.
DISCSimpleEndpointDiscoveryPlugin *DISCSimpleEndpointDiscoveryPlugin_new(
    PRESParticipant *participant, REDAExclusiveArea *readerGroupExclusiveArea,
    REDAExclusiveArea *writerGroupExclusiveArea, const DISCSimpleEndpointDiscoveryPluginProperty *property,
    DISCPluginManager *manager, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCSimpleEndpointDiscoveryPlugin_new";
    DISCSimpleEndpointDiscoveryPlugin *plugin = nullptr;
    // The clean-up on failure recognises entities that were not made by their null pointers, so
    // the fields not set below have to start out as null.
    QAVOsapiHeap_allocateStructure(&plugin, DISCSimpleEndpointDiscoveryPlugin);
    if (plugin == nullptr) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SEDP_NO_HEAP_d,
                     (int)sizeof(DISCSimpleEndpointDiscoveryPlugin));
        return nullptr;
    }
    plugin->participant = participant;
    // Kept for its clock, which the timed log messages read.
    plugin->facade = PRESParticipant_getFacade(participant);
    plugin->readerGroupExclusiveArea = readerGroupExclusiveArea;
    plugin->writerGroupExclusiveArea = writerGroupExclusiveArea;
    // Stays 0 until every entity has been enabled, so a shutdown before that point leaves remote
    // endpoints alone.
    plugin->enabled = 0;
    // Has to come before the entities are created, because those steps read the service id, the
    // limits and the endpoint settings from this copy.
    plugin->property = *property;
    // Both listener records must be ready before the next step: the detectors are given the
    // address of theirs, and the manager that of the other.
    DISCSimpleEndpointDiscoveryPlugin_fillListeners(plugin);
    DISCSimpleEndpointDiscoveryPlugin_fillEndpointDiscoveryListener(plugin);
    // A plug-in that failed half-way is nobody's: what it made goes now, so that the participant
    // is left as it was (a registration cannot be taken back, so it comes last).
    if (!DISCSimpleEndpointDiscoveryPlugin_createEntities(plugin, worker) ||
        !DISCSimpleEndpointDiscoveryPlugin_register(plugin, manager, worker)) {
        // Also reached when just the registration failed, in which case all entities exist and are
        // destroyed. When creation stopped early, the null ones are skipped.
        DISCSimpleEndpointDiscoveryPlugin_destroyLocalEntities(plugin, METHOD_NAME, worker);
        DISCSimpleEndpointDiscoveryPlugin_delete(plugin);
        return nullptr;
    }
    return plugin;
}

// Releases the plug-in's memory and accepts null. It does not destroy topics, groups or endpoints,
// whose pointers would be lost here, so DISCSimpleEndpointDiscoveryPlugin_destroyLocalEntities or
// shutdown has to run before it.
void DISCSimpleEndpointDiscoveryPlugin_delete(DISCSimpleEndpointDiscoveryPlugin *plugin) {
    if (plugin == nullptr) {
        return;
    }
    memset(plugin, 0, sizeof(*plugin));
    QAVOsapiHeap_freeStructure(plugin);
}

// ---- enabling and the participant's deletion ----

bool DISCSimpleEndpointDiscoveryPlugin_enable(DISCSimpleEndpointDiscoveryPlugin *plugin, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled";
    // Topics are enabled before the groups and endpoints that depend on them; the second is not
    // tried if the first fails.
    if (!PRESTopic_enable(plugin->publicationTopic, nullptr, worker) ||
        !PRESTopic_enable(plugin->subscriptionTopic, nullptr, worker)) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SEDP_ENABLE_TOPIC);
        return false;
    }
    PRESGroup *groups[2] = {plugin->readerGroup, plugin->writerGroup};
    // The groups must be enabled ahead of their endpoints, which were created with automatic
    // enabling turned off.
    for (PRESGroup *group : groups) {
        if (!group->service->enableGroup(group->service, nullptr, group, worker)) {
            DISCSedp_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SEDP_ENABLE_GROUP);
            return false;
        }
    }
    // The detectors precede the announcers, so this participant can receive before it begins to
    // send.
    PRESLocalEndpoint *endpoints[4] = {&plugin->publicationDetector->head, &plugin->subscriptionDetector->head,
                                       &plugin->publicationAnnouncer->head, &plugin->subscriptionAnnouncer->head};
    for (PRESLocalEndpoint *endpoint : endpoints) {
        // The call goes through the endpoint's own service, so readers and writers can share this
        // loop.
        if (!endpoint->service->enableLocalEndpoint(endpoint->service, nullptr, endpoint, worker)) {
            DISCSedp_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SEDP_ENABLE_ENDPOINT);
            return false;
        }
    }
    // Reached only if all eight entities were enabled. An earlier failure leaves those already
    // enabled as they are, with the flag still 0; shutdown then skips the remote part but still
    // destroys the local entities.
    plugin->enabled = 1;
    return true;
}

// Undoes enabling and creation while the participant still exists. A second call finds the flag at
// 0 and tries again only those entities that could not be destroyed the first time.
void DISCSimpleEndpointDiscoveryPlugin_shutdown(DISCSimpleEndpointDiscoveryPlugin *plugin, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted";
    if (plugin->enabled) {
        // Every participant uses the same object ids for its built-in endpoints, so these four ids
        // cover the counterparts in all remote participants without going through them one by one.
        const MIGEntityId remotes[4] = {DISC_SEDP_PUBLICATION_READER_OBJECT_ID, DISC_SEDP_SUBSCRIPTION_READER_OBJECT_ID,
                                        DISC_SEDP_PUBLICATION_WRITER_OBJECT_ID,
                                        DISC_SEDP_SUBSCRIPTION_WRITER_OBJECT_ID};
        for (MIGEntityId objectId : remotes) {
            // A failure is logged and the loop goes on, so that one id does not keep the others
            // from being removed.
            if (!PRESParticipant_removeRemoteEndpointsByObjectId(plugin->participant, objectId, worker)) {
                DISCSedp_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SEDP_REMOVE_REMOTE_ENDPOINT);
            }
        }
    }
    // Runs whether or not the plug-in was enabled, since the entities exist from creation on; it
    // follows the removal so that the remote endpoints go while their local partners are still
    // there.
    DISCSimpleEndpointDiscoveryPlugin_destroyLocalEntities(plugin, METHOD_NAME, worker);
    plugin->enabled = 0;
}
