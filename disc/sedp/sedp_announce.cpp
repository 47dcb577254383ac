// Simple endpoint discovery, the local half: the endpoint discovery listener the plug-in gives the
// manager, the local participant's enabling and deletion, and the announcements of the local
// participant's own writers and readers through the two announcers.

#include <cstdio>
#include <cstring>

#include "disc/manager/plugin_manager.h"
#include "disc/sedp/sedp_internal.h"
#include "pres/writer/ps_writer_instance.h"

namespace {

// Announces the local participant's own writers and readers as samples of two built-in topics, one
// for publications and one for subscriptions. A new or changed endpoint has its property copied
// into a parameter record, which is wrapped with the participant's and the endpoint's GUIDs and
// written through the matching announcer, as an instance keyed by the endpoint GUID. A deleted
// endpoint takes a shorter path that needs just its GUID and disposes that instance. Both paths
// use the announcers held in the plug-in, so those have to exist before an endpoint is announced.
const QAVLogMessageTemplate DISC_SEDP_ANNOUNCING_NEW_PUBLICATION_s = {0x020c4020,
                                                                      "announcing new publication: %s\n"};
const QAVLogMessageTemplate DISC_SEDP_ANNOUNCING_MODIFIED_PUBLICATION_s = {0x020c4021,
                                                                           "announcing modified publication: %s\n"};
const QAVLogMessageTemplate DISC_SEDP_ANNOUNCING_DISPOSED_PUBLICATION_s = {0x020c4022,
                                                                           "announcing disposed publication: %s\n"};
const QAVLogMessageTemplate DISC_SEDP_ANNOUNCING_NEW_SUBSCRIPTION_s = {0x020c4023,
                                                                       "announcing new subscription: %s\n"};
const QAVLogMessageTemplate DISC_SEDP_ANNOUNCING_MODIFIED_SUBSCRIPTION_s = {
    0x020c4024, "announcing modified subscription: %s\n"};
const QAVLogMessageTemplate DISC_SEDP_ANNOUNCING_DISPOSED_SUBSCRIPTION_s = {
    0x020c4025, "announcing disposed subscription: %s\n"};
const QAVLogMessageTemplate DISC_SEDP_REGISTER_INSTANCE = {0x020c4026, "!register instance\n"};
const QAVLogMessageTemplate DISC_SEDP_INVALID_INSTANCE_HANDLE = {0x020c4027, "invalid instance handle\n"};
const QAVLogMessageTemplate DISC_SEDP_WRITE = {0x020c4028, "!write\n"};
const QAVLogMessageTemplate DISC_SEDP_DISPOSE = {0x020c4029, "!dispose\n"};

// Versions a property left at zero are this system's own.
template <class Parameter, class Property>
void DISCSedp_fillVersions(Parameter *p, const Property *property) {
    p->protocolVersion = property->protocolVersion != 0 ? property->protocolVersion : MIG_RTPS_PROTOCOL_VERSION;
    p->vendorId = property->vendorId != 0 ? property->vendorId : MIG_RTPS_VENDOR_ID;
    // Unlike the two fields above, a product version of zero goes out as it is; no constant is put
    // in its place.
    p->productVersion = property->productVersion;
}

// Registers the endpoint's instance in the announcer; false (logged) when there is none to use.
bool DISCSedp_registerInstance(PRESPsWriter *announcer, const MIGGuid &guid, PRESInstanceHandle *handle,
                               const char *methodName, REDAWorker *worker) {
    unsigned char keyHash[16];
    // The key is the endpoint's GUID alone, so a new, a changed and a disposed announcement of one
    // endpoint all land on the same instance, and later ones supersede earlier ones.
    DISCSedp_guidToKeyHash(guid, keyHash);
    *handle = PRES_INSTANCE_HANDLE_NIL;
    // The handle was set to nil just before, so a registration that succeeds without filling it is
    // still caught by the validity check below.
    if (!PRESPsWriter_registerInstance(announcer, handle, keyHash, nullptr, worker)) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SEDP_REGISTER_INSTANCE);
        return false;
    }
    // Success of the call and validity of the handle are two separate conditions; writing or
    // disposing with an invalid handle would not name this endpoint's instance.
    if (!handle->isValid) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SEDP_INVALID_INSTANCE_HANDLE);
        return false;
    }
    return true;
}

// The sample has the layout both discovery topics share: participant GUID, endpoint GUID, record.
template <class Sample>
bool DISCSedp_announce(DISCSimpleEndpointDiscoveryPlugin *plugin, PRESPsWriter *announcer, const Sample &sample,
                       const QAVLogMessageTemplate *message, const char *methodName, REDAWorker *worker) {
    // Logged before anything is attempted, so this message shows an intention; a failure follows
    // it as a separate error line.
    DISCSedp_logWithTime(plugin, QAVLog_LEVEL_LOCAL, methodName, message, sample.endpointGuid);
    PRESInstanceHandle handle;
    if (!DISCSedp_registerInstance(announcer, sample.endpointGuid, &handle, methodName, worker)) {
        return false;
    }
    // The params hold the address of the local handle, which has to stay in scope until the write
    // has returned.
    const PRESPsWriterWriteParams params = {nullptr, nullptr, &handle};
    // The sample holds a pointer to the parameter record on the caller's stack, so that record too
    // must outlive this call.
    if (!PRESPsWriter_write(announcer, nullptr, -1, nullptr, nullptr, &sample, &params, worker)) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SEDP_WRITE);
        return false;
    }
    return true;
}

// The endpoint's last word: its instance disposed (never unregistered, so that a late joiner still
// learns that it is gone). An endpoint deleted before it was announced is registered first.
bool DISCSedp_announceDisposed(DISCSimpleEndpointDiscoveryPlugin *plugin, PRESPsWriter *announcer,
                               const MIGGuid &guid, const QAVLogMessageTemplate *message, const char *methodName,
                               REDAWorker *worker) {
    DISCSedp_logWithTime(plugin, QAVLog_LEVEL_LOCAL, methodName, message, guid);
    PRESInstanceHandle handle;
    // For an endpoint announced earlier this finds its instance again by the same key; for one
    // that was not, it creates the instance that the dispose needs.
    if (!DISCSedp_registerInstance(announcer, guid, &handle, methodName, worker)) {
        return false;
    }
    const PRESPsWriterWriteParams params = {nullptr, nullptr, &handle};
    // No sample is passed: the handle alone says which instance is gone. That is why deletion
    // needs the GUID but not the endpoint's property.
    if (!PRESPsWriter_disposeInternal(announcer, nullptr, nullptr, nullptr, nullptr, &params, worker)) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SEDP_DISPOSE);
        return false;
    }
    return true;
}

// An endpoint and its participant share the GUID prefix, so swapping the entity id is enough and
// no lookup is needed.
MIGGuid DISCSedp_participantOf(const MIGGuid &endpoint) {
    return {endpoint.prefix, DISC_ENTITY_ID_PARTICIPANT};
}

// The duration a fraction stands for (to the nanosecond), put on the wire rounded down for what a
// writer offers and up for what a reader requests. Other vendors turn the same nanoseconds into
// fractions a few units apart and compare what they read strictly, in nanoseconds rounded down:
// an offer never above and a request never below the exact value is then equal, not longer, on
// their side too. Infinite and negative durations, and exact ones, travel as they are.
QAVClockTime DISCSedp_wireDuration(const QAVClockTime &duration, bool requested) {
    constexpr uint64_t nanosecondsPerSecond = 1000000000u;
    if (duration.sec == QAVClockTime_INFINITE_SEC || duration.sec < 0) {
        return duration;
    }
    // The fraction counts units of 1/2^32 second; adding 2^31 before the shift rounds to the
    // nearest nanosecond. For 100 ms, 0x1999999A gives 100000000. The product stays below 2^62, so
    // 64 bits hold it.
    const uint64_t nanoseconds = (duration.frac * nanosecondsPerSecond + (uint64_t{1} << 31)) >> 32;
    // A fraction within half a nanosecond of the next second, such as 0xFFFFFFFF, rounds to
    // 1000000000. That would need a carry into the seconds, so the duration is left untouched
    // instead.
    if (nanoseconds >= nanosecondsPerSecond) {
        return duration;
    }
    // Here nanoseconds is at most 999999999, below 2^30, so neither the shift nor the addition for
    // rounding up can overflow.
    const uint64_t scaled = nanoseconds << 32;
    // For 100 ms the exact value is 429496729.6, so an offer becomes 0x19999999 and a request
    // 0x1999999A. Half a second divides evenly and gives 0x80000000 both ways. The largest result,
    // for 999999999 ns rounded up, is 4294967292, which still fits the 32-bit cast.
    const uint64_t fraction = requested ? (scaled + nanosecondsPerSecond - 1) / nanosecondsPerSecond
                                        : scaled / nanosecondsPerSecond;
    return {duration.sec, static_cast<uint32_t>(fraction)};
}

}  // namespace

// ---- shared helpers ----

DISCSedpGuidText DISCSedp_guidText(const MIGGuid &guid) {
    DISCSedpGuidText out;
    // Four words of at most ten characters ("0XFFFFFFFF"), three commas and the terminator need 44
    // bytes, so the 48-byte buffer holds the longest text. A zero word prints as plain 0, without
    // the prefix.
    snprintf(out.text, sizeof(out.text), "%#X,%#X,%#X,%#X", guid.prefix.hostId, guid.prefix.appId,
             guid.prefix.instanceId, guid.objectId);
    return out;
}

// Tests the log mask once for both lines, so with logging off neither the clock is read nor the
// GUID formatted.
void DISCSedp_logWithTime(const DISCSimpleEndpointDiscoveryPlugin *plugin, uint32_t level, const char *methodName,
                          const QAVLogMessageTemplate *message, const MIGGuid &guid) {
    if (!QAVLog_isEnabled(QAVLog_g_maskDisc, DISC_SUBMODULE_MASK_SIMPLE, level)) {
        return;
    }
    // Stays at zero when the plug-in has no facade or the facade has no clock; the time line is
    // then printed with zeros, not left out.
    QAVClockTime now = {0, 0};
    if (plugin->facade != nullptr && plugin->facade->clock != nullptr) {
        plugin->facade->clock->getTime(plugin->facade->clock, &now);
    }
    // The text lives in a temporary that lasts to the end of this statement, so its pointer must
    // not be kept for later use.
    QAVLog_printMessage(methodName, message, DISCSedp_guidText(guid).text);
    QAVLog_printMessage(methodName, &QAVLOG_AT_TIME_xX, (unsigned)now.sec, (unsigned)now.frac);
}

void DISCSedp_guidToKeyHash(const MIGGuid &guid, unsigned char out[16]) {
    // The copies in both directions take exactly 16 bytes; a GUID of another size would overrun
    // the key or leave part of it unset, so the build stops here instead.
    static_assert(sizeof(MIGGuid) == 16, "a GUID is the whole key holder");
    memcpy(out, &guid, sizeof(guid));
}

// The exact inverse of DISCSedp_guidToKeyHash: the bytes are copied back with no swapping, so a
// GUID survives the round trip unchanged on this host.
MIGGuid DISCSedp_guidFromKeyHash(const unsigned char in[16]) {
    MIGGuid guid;
    memcpy(&guid, in, sizeof(guid));
    return guid;
}

// ---- the samples of local endpoints ----

void DISCSimpleEndpointDiscoveryPlugin_fillPublicationParameter(DISCPublicationParameter *p,
                                                                const PRESPsWriterProperty *property) {
    *p = {};
    // Is 1 exactly when the endpoint has no unicast locators of its own: a count of 0 gives 1, a
    // count of 2 gives 0.
    p->endpointLocatorsDefaulted = property->unicastLocators.locators.count > 0 ? 0 : 1;
    p->unicastLocators = property->unicastLocators.locators;
    p->topicName = property->topicName;
    p->typeName = property->typeName;
    p->groupEntityId = property->groupObjectId;
    p->typeCode = property->typeCode;
    p->reliability = property->reliability;
    // Set to 1 for every writer, best-effort ones included; nothing in the property feeds it.
    p->expectsAcknowledgement = 1;
    p->sendQueueSize = property->sendQueueSize;
    p->typeMaxSizeSerialized = property->maxSerializedSampleSize;
    p->ownershipStrength = property->ownershipStrength;
    p->persistence = property->persistence;
    p->liveliness = property->liveliness;
    // Must follow the copy of the whole liveliness policy, which would otherwise put the unrounded
    // lease back. As an offer, the lease is rounded down.
    p->liveliness.leaseDuration = DISCSedp_wireDuration(property->liveliness.leaseDuration, false);
    p->durability = property->durability;
    p->durabilityService = property->durabilityService;
    // Just the kind is taken over; whatever else the policy record holds stays at the zero set at
    // the top.
    p->ownership.kind = property->ownershipKind;
    p->presentation = property->presentation;
    p->destinationOrder = property->destinationOrder;
    p->deadline = DISCSedp_wireDuration(property->deadline, false);
    p->latencyBudget = DISCSedp_wireDuration(property->latencyBudget, false);
    // Copied without wire rounding: lifespan is not among the policies compared between an offer
    // and a request.
    p->lifespan = property->lifespan;
    p->dataRepresentation = PRES_DATA_REPRESENTATION_OWN;
    p->userData = property->userData;
    p->groupData = property->groupData;
    p->topicData = property->topicData;
    p->partition = property->partition;
    p->locatorFilter = property->locatorFilter;
    p->property = property->propertyList;
    // This is the property's virtual GUID. The endpoint's actual GUID travels beside the record,
    // in the sample.
    p->vendorGuid = property->virtualGuid;
    p->serviceKind = property->serviceKind;
    DISCSedp_fillVersions(p, property);
}

// The reader's counterpart of the publication record: durations are requests here and so are
// rounded up, and fields such as the multicast locators, the time-based filter and the content
// filter have no match on the writer's side.
void DISCSimpleEndpointDiscoveryPlugin_fillSubscriptionParameter(DISCSubscriptionParameter *p,
                                                                 const PRESPsReaderProperty *property) {
    *p = {};
    // Looks at the unicast list alone; a reader with multicast locators but no unicast ones still
    // counts as defaulted.
    p->endpointLocatorsDefaulted = property->unicastLocators.locators.count > 0 ? 0 : 1;
    p->unicastLocators = property->unicastLocators.locators;
    p->multicastLocators = property->multicastLocators;
    p->topicName = property->topicName;
    p->typeName = property->typeName;
    p->groupEntityId = property->groupObjectId;
    p->expectsInlineQos = property->expectsInlineQos;
    p->typeCode = property->typeCode;
    p->durability = property->durability;
    p->reliability = property->reliability;
    // Comes from the reader's sample limit, where a writer has a sendQueueSize of its own in the
    // property.
    p->receiveQueueSize = property->resourceLimits.maxSamples;
    p->timeBasedFilter = property->timeBasedFilterMinimumSeparation;
    p->liveliness = property->liveliness;
    // A reader asking for 100 ms sends 0x1999999A while a writer offering the same sends
    // 0x19999999, so the offer is not found longer than the request.
    p->liveliness.leaseDuration = DISCSedp_wireDuration(property->liveliness.leaseDuration, true);
    p->ownership.kind = property->ownershipKind;
    p->presentation = property->presentation;
    p->destinationOrder = property->destinationOrder;
    p->deadline = DISCSedp_wireDuration(property->deadline, true);
    p->latencyBudget = DISCSedp_wireDuration(property->latencyBudget, true);
    p->dataRepresentation = PRES_DATA_REPRESENTATION_OWN;
    p->userData = property->userData;
    p->groupData = property->groupData;
    p->topicData = property->topicData;
    p->partition = property->partition;
    p->contentFilterProperty = property->contentFilter;
    p->property = property->propertyList;
    p->vendorGuid = property->virtualGuid;
    p->serviceKind = property->serviceKind;
    DISCSedp_fillVersions(p, property);
}

// ---- announcing ----

bool DISCSimpleEndpointDiscoveryPlugin_announceWriter(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                      const MIGGuid *writerGuid,
                                                      const PRESPsWriterProperty *property, bool changed,
                                                      REDAWorker *worker) {
    // Left uninitialised on purpose: the fill function clears the whole record before setting
    // fields.
    DISCPublicationParameter parameter;
    DISCSimpleEndpointDiscoveryPlugin_fillPublicationParameter(&parameter, property);
    const DISCBuiltinTopicPublicationData sample = {DISCSedp_participantOf(*writerGuid), *writerGuid, &parameter};
    // The flag picks the log message and the method name only; a change is written as a full
    // sample again, not as a difference.
    return changed ? DISCSedp_announce(plugin, plugin->publicationAnnouncer, sample,
                                       &DISC_SEDP_ANNOUNCING_MODIFIED_PUBLICATION_s,
                                       "DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterChanged", worker)
                   : DISCSedp_announce(plugin, plugin->publicationAnnouncer, sample,
                                       &DISC_SEDP_ANNOUNCING_NEW_PUBLICATION_s,
                                       "DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterEnabled", worker);
}

bool DISCSimpleEndpointDiscoveryPlugin_announceReader(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                      const MIGGuid *readerGuid,
                                                      const PRESPsReaderProperty *property, bool changed,
                                                      REDAWorker *worker) {
    DISCSubscriptionParameter parameter;
    DISCSimpleEndpointDiscoveryPlugin_fillSubscriptionParameter(&parameter, property);
    // The order is that of the shared layout: participant GUID, endpoint GUID, then a pointer to
    // the record above, which is valid until this function returns.
    const DISCBuiltinTopicSubscriptionData sample = {DISCSedp_participantOf(*readerGuid), *readerGuid, &parameter};
    return changed ? DISCSedp_announce(plugin, plugin->subscriptionAnnouncer, sample,
                                       &DISC_SEDP_ANNOUNCING_MODIFIED_SUBSCRIPTION_s,
                                       "DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderChanged", worker)
                   : DISCSedp_announce(plugin, plugin->subscriptionAnnouncer, sample,
                                       &DISC_SEDP_ANNOUNCING_NEW_SUBSCRIPTION_s,
                                       "DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderEnabled", worker);
}

bool DISCSimpleEndpointDiscoveryPlugin_announceWriterDeleted(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                             const MIGGuid *writerGuid, REDAWorker *worker) {
    // Goes through the same announcer as the writer's earlier announcements; the instance lives
    // there, and disposing it elsewhere would leave the old announcement standing.
    return DISCSedp_announceDisposed(plugin, plugin->publicationAnnouncer, *writerGuid,
                                     &DISC_SEDP_ANNOUNCING_DISPOSED_PUBLICATION_s,
                                     "DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterDeleted", worker);
}

bool DISCSimpleEndpointDiscoveryPlugin_announceReaderDeleted(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                             const MIGGuid *readerGuid, REDAWorker *worker) {
    // The same steps as for a writer, but on the subscription announcer, since a reader's instance
    // belongs to the other topic.
    return DISCSedp_announceDisposed(plugin, plugin->subscriptionAnnouncer, *readerGuid,
                                     &DISC_SEDP_ANNOUNCING_DISPOSED_SUBSCRIPTION_s,
                                     "DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderDeleted", worker);
}
