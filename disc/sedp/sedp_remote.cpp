// Simple endpoint discovery, the remote half: the built-in endpoints of every remote participant
// the plug-in accepts, asserted in the presentation layer so that they match the local
// announcers and detectors, and removed again with the participant; and the detectors'
// listeners, which turn received publication and subscription samples into remote writers and
// readers through the endpoint discovery API.

#include <cstring>

#include "disc/builtin/discovery_properties.h"
#include "disc/builtin/gone_instances.h"
#include "disc/manager/endpoint_api.h"
#include "disc/sedp/sedp_internal.h"
#include "pres/reader/dds_conversions.h"
#include "pres/reader/ps_reader.h"
#include "pres/service/ps_remote_endpoint.h"

namespace {

// Handles two flows that meet in the plugin object, which each callback recovers from the address
// of its listener. The participant callbacks walk a fixed table of four built-in endpoints:
// enabling asserts the ones whose bits the remote announces, while unregistering or deleting tries
// to remove all four and tolerates the missing ones. The data callbacks share one take loop, in
// which a constant descriptor picks the publication or subscription variant and the instance state
// decides between assert, remove and unregister. Detector samples lead to endpoint calls only
// while the plugin holds a registration. The lost and rejected callbacks only print.
const QAVLogMessageTemplate DISC_SEDP_ASSERT_REMOTE_ENDPOINT = {0x020c4040, "!assert remote endpoint\n"};
const QAVLogMessageTemplate DISC_SEDP_UNREGISTER_REMOTE_ENDPOINT = {0x020c4041, "!unregister remote endpoint\n"};
const QAVLogMessageTemplate DISC_SEDP_TAKE = {0x020c4042, "!take\n"};
const QAVLogMessageTemplate DISC_SEDP_GET_KEY = {0x020c4043, "!get key\n"};

// The removals below compare a failed call's reason with this value and stay silent on a match,
// since an endpoint that is already absent needs no further work.
constexpr int32_t DISC_SEDP_RETCODE_NOT_FOUND = 0x020D1008;

// One remote built-in endpoint: the bit that announces it, its id, its topic and type.
struct DISCSedpRemoteBuiltin {
    // Tested against the builtinEndpoints mask in the participant's announcement; a clear bit
    // means the endpoint is not asserted.
    uint32_t bit;
    // Joined with the remote participant's prefix to form the endpoint's GUID, so assertion and
    // removal arrive at the same key without storing it.
    MIGEntityId objectId;
    // Chooses between the remote reader and the remote writer property; the remote detectors are
    // readers and the remote announcers are writers.
    bool isReader;
    const char *topicName;
    const char *typeName;
};

// In the order they are asserted.
DISCSedpRemoteBuiltin DISCSedp_remoteBuiltin(int32_t i) {
    // The remote detectors (0 and 1) come before the remote announcers (2 and 3). An index outside
    // 0 to 2 falls into the default, so callers must stay below the count that follows this
    // function.
    switch (i) {
        case 0:
            return {DISC_BUILTIN_ENDPOINT_SUBSCRIPTION_DETECTOR, DISC_SEDP_SUBSCRIPTION_READER_OBJECT_ID, true,
                    DISC_SUBSCRIPTION_TOPIC_NAME, DISC_SUBSCRIPTION_TYPE_NAME};
        case 1:
            return {DISC_BUILTIN_ENDPOINT_PUBLICATION_DETECTOR, DISC_SEDP_PUBLICATION_READER_OBJECT_ID, true,
                    DISC_PUBLICATION_TOPIC_NAME, DISC_PUBLICATION_TYPE_NAME};
        case 2:
            return {DISC_BUILTIN_ENDPOINT_SUBSCRIPTION_ANNOUNCER, DISC_SEDP_SUBSCRIPTION_WRITER_OBJECT_ID, false,
                    DISC_SUBSCRIPTION_TOPIC_NAME, DISC_SUBSCRIPTION_TYPE_NAME};
        default:
            return {DISC_BUILTIN_ENDPOINT_PUBLICATION_ANNOUNCER, DISC_SEDP_PUBLICATION_WRITER_OBJECT_ID, false,
                    DISC_PUBLICATION_TOPIC_NAME, DISC_PUBLICATION_TYPE_NAME};
    }
}
// Bounds both the assert and the remove loop. A further endpoint needs its own case in the switch
// as well as a higher count; raising the count alone would process the publication announcer
// twice.
constexpr int32_t DISC_SEDP_REMOTE_BUILTIN_COUNT = 4;

// A template because the remote reader and remote writer properties are separate types that share
// these field names. Call it after the property has been filled from its defaults, since it
// overwrites some of them and reads one back.
template <class Property>
void DISCSedp_fillRemoteCommon(Property *property, const DISCSedpRemoteBuiltin &builtin) {
    property->reserved = 0;
    // The property's name fields are non-const pointers, hence the casts. The pointers refer to
    // the constant names themselves, so nothing may write through them or free them.
    property->topicName = const_cast<char *>(builtin.topicName);
    property->typeName = const_cast<char *>(builtin.typeName);
    // The whole reliability value is replaced, so the blocking time already set by the defaults is
    // read back in to keep it.
    property->reliability = {PRES_RELIABILITY_RELIABLE, property->reliability.maxBlockingTime};
    // Transient local durability lets a detector that matches late still receive the endpoints
    // announced before it.
    property->durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
}

// The send-queue size of a remote announcer: the local detector's per-remote-writer limit,
// at most 256 (unlimited counts as more).
int32_t DISCSedp_remoteSendQueueSize(const DISCSimpleEndpointDiscoveryPlugin *plugin, MIGEntityId objectId) {
    // A remote announcer feeds the local detector of the same topic, so the limit comes from that
    // detector's property. Any id other than the subscription writer's selects the publication
    // reader.
    const PRESPsReaderProperty &detector = objectId == DISC_SEDP_SUBSCRIPTION_WRITER_OBJECT_ID
                                               ? plugin->property.subscriptionReader
                                               : plugin->property.publicationReader;
    const int32_t limit = detector.readerResourceLimits.maxSamplesPerRemoteWriter;
    // Negative limits stand for unlimited and must be caught before they are used as a size. With
    // the maximum of 256, a limit of -1 gives 256, 300 gives 256, 32 stays 32, and 0 stays 0.
    return (limit < 0 || limit > DISC_SEDP_REMOTE_WRITER_SEND_QUEUE_MAX) ? DISC_SEDP_REMOTE_WRITER_SEND_QUEUE_MAX
                                                                         : limit;
}

// Builds the property for one table entry and hands it to the presentation layer under the
// plug-in's service id. The result only says whether that call succeeded; the fail reason is not
// passed on.
bool DISCSedp_assertRemoteBuiltin(DISCSimpleEndpointDiscoveryPlugin *plugin, const MIGGuidPrefix &prefix,
                                  const DISCParticipantParameter *participant, const DISCSedpRemoteBuiltin &builtin,
                                  REDAWorker *worker) {
    const MIGGuid key = {prefix, builtin.objectId};
    int32_t failReason = 0;
    if (builtin.isReader) {
        PRESPsRemoteReaderProperty reader;
        // Starting from the default reader property gives the fields not set below a defined value
        // before the built-in endpoint's own settings go on top.
        PRESPsRemoteReaderProperty_fromLocalProperty(&reader, &PRES_PS_READER_PROPERTY_DEFAULT);
        DISCSedp_fillRemoteCommon(&reader, builtin);
        // Turns off the fallback to the participant's default locators, so that the metatraffic
        // locators assigned next are the ones that count for discovery data.
        reader.unicastLocators.useParticipantDefault = 0;
        reader.unicastLocators.locators = participant->metatrafficUnicastLocators;
        reader.multicastLocators = participant->metatrafficMulticastLocators;
        return PRESParticipant_assertRemoteEndpoint(plugin->participant, &failReason, plugin->property.serviceId,
                                                    &key, &reader, worker);
    }
    PRESPsRemoteWriterProperty writer;
    // As for readers, the defaults must go in first: the common fill, the empty locator list and
    // the queue size all overwrite parts of them.
    PRESPsRemoteWriterProperty_fromLocalProperty(&writer, &PRES_PS_WRITER_PROPERTY_DEFAULT, nullptr, 1);
    DISCSedp_fillRemoteCommon(&writer, builtin);
    writer.unicastLocators.locators.count = 0;  // none of its own: the participant's
    writer.sendQueueSize = DISCSedp_remoteSendQueueSize(plugin, builtin.objectId);
    return PRESParticipant_assertRemoteEndpoint(plugin->participant, &failReason, plugin->property.serviceId, &key,
                                                &writer, worker);
}

// Shared by the unregister and delete callbacks; methodName makes a log entry name the callback
// that was running.
void DISCSedp_removeRemoteBuiltins(DISCSimpleEndpointDiscoveryPlugin *plugin, const MIGGuidPrefix &prefix,
                                   const char *methodName, REDAWorker *worker) {
    // The announced bits are not available here, so all four ids are tried. For a participant that
    // announced only its two detectors, the two announcer ids may come back as not found, which is
    // no error.
    for (int32_t i = 0; i < DISC_SEDP_REMOTE_BUILTIN_COUNT; ++i) {
        const MIGGuid guid = {prefix, DISCSedp_remoteBuiltin(i).objectId};
        int32_t failReason = 0;
        // A failure is logged and the loop goes on, so one endpoint that cannot be removed does
        // not keep the others in place.
        if (!PRESParticipant_removeRemoteEndpoint(plugin->participant, &failReason, plugin->property.serviceId,
                                                  &guid, worker) &&
            failReason != DISC_SEDP_RETCODE_NOT_FOUND) {
            DISCSedp_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SEDP_REMOVE_REMOTE_ENDPOINT);
        }
    }
}

// Absent flags count as not announced, so a plug-in set to announcedOnly refuses them. Without
// that setting nothing is refused, whatever the flags say.
bool DISCSedp_announcedOnlyRefuses(const DISCSimpleEndpointDiscoveryPlugin *plugin,
                                   const DISCParticipantAssertFlags *flags) {
    return plugin->property.announcedOnly && (flags == nullptr || !flags->announced);
}

// Absent flags count as not proxied, so the built-in endpoints are handled in the normal way.
bool DISCSedp_isProxied(const DISCParticipantAssertFlags *flags) {
    return flags != nullptr && flags->proxied;
}

}  // namespace

// ---- remote participants ----

int32_t DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterRemoteParticipantEnabled(
    DISCEndpointDiscoveryPDFListener *listener, DISCEndpointDiscoveryPlugin *, const DISCBuiltinTopicParticipantData *participant,
    const DISCParticipantAssertFlags *flags, void *, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterRemoteParticipantEnabled";
    DISCSimpleEndpointDiscoveryPlugin *plugin = DISCSedp_pluginOfListener(listener);
    // The result is 0 for a refused participant, for one without parameters and for a failed
    // assertion. It is 1 when every announced endpoint was asserted, when none was announced, and
    // for a proxied participant.
    if (DISCSedp_announcedOnlyRefuses(plugin, flags)) {
        return 0;
    }
    // A proxied participant is accepted without any built-in endpoints being asserted here; the
    // two removal callbacks skip it to match.
    if (DISCSedp_isProxied(flags)) {
        return 1;
    }
    const DISCParticipantParameter *parameter = participant->parameter;
    if (parameter == nullptr) {
        return 0;
    }
    for (int32_t i = 0; i < DISC_SEDP_REMOTE_BUILTIN_COUNT; ++i) {
        const DISCSedpRemoteBuiltin builtin = DISCSedp_remoteBuiltin(i);
        // Only endpoints the remote announces are asserted. One that sets just the two detector
        // bits gets two remote readers and no remote writers.
        if ((parameter->builtinEndpoints & builtin.bit) == 0) {
            continue;
        }
        // What was asserted before a failure stays: the participant's removal takes it.
        if (!DISCSedp_assertRemoteBuiltin(plugin, participant->participantGuid.prefix, parameter, builtin, worker)) {
            DISCSedp_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SEDP_ASSERT_REMOTE_ENDPOINT);
            return 0;
        }
    }
    return 1;
}

void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantUnregistered(
    DISCEndpointDiscoveryPDFListener *listener, DISCEndpointDiscoveryPlugin *, const MIGGuid *participantGuid,
    int32_t, int32_t fullyUnregistered, const DISCParticipantAssertFlags *flags, void *, REDAWorker *worker) {
    DISCSimpleEndpointDiscoveryPlugin *plugin = DISCSedp_pluginOfListener(listener);
    // The two modes decide differently. With announcedOnly the announced flag alone counts and
    // fullyUnregistered is not consulted; otherwise the endpoints stay until the participant is
    // fully unregistered.
    if (plugin->property.announcedOnly) {
        if (flags == nullptr || !flags->announced) {
            return;
        }
    } else if (!fullyUnregistered) {
        return;  // another participant discovery plug-in still speaks for it
    }
    // Nothing was asserted for a proxied participant when it was enabled, so there is nothing to
    // take away.
    if (DISCSedp_isProxied(flags)) {
        return;
    }
    DISCSedp_removeRemoteBuiltins(plugin, participantGuid->prefix,
                                  "DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantUnregistered",
                                  worker);
}

void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantDeleted(
    DISCEndpointDiscoveryPDFListener *listener, DISCEndpointDiscoveryPlugin *, const MIGGuid *participantGuid,
    int32_t, const DISCParticipantAssertFlags *flags, void *, REDAWorker *worker) {
    DISCSimpleEndpointDiscoveryPlugin *plugin = DISCSedp_pluginOfListener(listener);
    // Applies the same two tests as the enabling callback, so endpoints are removed only for
    // participants whose endpoints could have been asserted. Deletion has no partial stage, so
    // there is no fullyUnregistered to check.
    if (DISCSedp_announcedOnlyRefuses(plugin, flags) || DISCSedp_isProxied(flags)) {
        return;
    }
    DISCSedp_removeRemoteBuiltins(plugin, participantGuid->prefix,
                                  "DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantDeleted",
                                  worker);
}

// ---- the detectors ----

namespace {

// The two detectors differ only in their topic's operations and texts.
struct DISCSedpDetectorKind {
    // The handling functions are shared, so log entries take the name of the public callback from
    // here.
    const char *methodName;
    // Object id of the remote built-in writer that announces this topic; it completes the writer
    // GUID in a sample's origin.
    MIGEntityId announcerId;
    const QAVLogMessageTemplate *discovered;
    const QAVLogMessageTemplate *disposed;
    const QAVLogMessageTemplate *unregistered;
    // Used only when unregistering fails; a failed removal logs the same text for both kinds.
    const QAVLogMessageTemplate *unregisterFailure;
    // Selects the sample type to cast to and the reader or writer half of the endpoint API, so it
    // must agree with the reader that delivers the samples.
    bool isSubscription;
};

const QAVLogMessageTemplate DISC_SEDP_DISCOVERED_PUBLICATION_s = {0x020c4044, "discovered publication: %s\n"};
const QAVLogMessageTemplate DISC_SEDP_DISCOVERED_DISPOSED_PUBLICATION_s = {0x020c4045,
                                                                          "discovered disposed publication: %s\n"};
const QAVLogMessageTemplate DISC_SEDP_DISCOVERED_UNREGISTERED_PUBLICATION_s = {
    0x020c4046, "discovered unregistered publication: %s\n"};
const QAVLogMessageTemplate DISC_SEDP_DISCOVERED_SUBSCRIPTION_s = {0x020c4047, "discovered subscription: %s\n"};
const QAVLogMessageTemplate DISC_SEDP_DISCOVERED_DISPOSED_SUBSCRIPTION_s = {
    0x020c4048, "discovered disposed subscription: %s\n"};
const QAVLogMessageTemplate DISC_SEDP_DISCOVERED_UNREGISTERED_SUBSCRIPTION_s = {
    0x020c4049, "discovered unregistered subscription: %s\n"};

// The initializers are positional and must follow the field order. Several neighbouring fields
// have the same pointer type, so the compiler would not notice a swap.
const DISCSedpDetectorKind DISC_SEDP_PUBLICATION_DETECTOR = {
    "DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnDataAvailable",
    DISC_SEDP_PUBLICATION_WRITER_OBJECT_ID,
    &DISC_SEDP_DISCOVERED_PUBLICATION_s,
    &DISC_SEDP_DISCOVERED_DISPOSED_PUBLICATION_s,
    &DISC_SEDP_DISCOVERED_UNREGISTERED_PUBLICATION_s,
    &DISC_SEDP_REMOVE_REMOTE_ENDPOINT,
    false};
const DISCSedpDetectorKind DISC_SEDP_SUBSCRIPTION_DETECTOR = {
    "DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnDataAvailable",
    DISC_SEDP_SUBSCRIPTION_WRITER_OBJECT_ID,
    &DISC_SEDP_DISCOVERED_SUBSCRIPTION_s,
    &DISC_SEDP_DISCOVERED_DISPOSED_SUBSCRIPTION_s,
    &DISC_SEDP_DISCOVERED_UNREGISTERED_SUBSCRIPTION_s,
    &DISC_SEDP_UNREGISTER_REMOTE_ENDPOINT,
    true};

// The listener is a member embedded in the plugin, so subtracting the member's offset yields the
// plugin: a listener at 0x1040 with an offset of 0x40 gives 0x1000. It must be that very member,
// not a copy, and isSubscription must name the right one, or the result points to the wrong place.
DISCSimpleEndpointDiscoveryPlugin *DISCSedp_pluginOfDetectorListener(PRESPsReaderListener *listener,
                                                                     bool isSubscription) {
    const size_t offset = isSubscription ? offsetof(DISCSimpleEndpointDiscoveryPlugin, subscriptionDetectorListener)
                                         : offsetof(DISCSimpleEndpointDiscoveryPlugin, publicationDetectorListener);
    return reinterpret_cast<DISCSimpleEndpointDiscoveryPlugin *>(reinterpret_cast<char *>(listener) - offset);
}

// Works out which remote writer a sample is attributed to from the endpoint's own key: the
// endpoint's prefix with the announcer's object id. The endpoint and its announcer are thus taken
// to belong to the same participant.
DISCSampleOrigin DISCSedp_origin(const MIGGuid &endpoint, MIGEntityId announcerId, const DDS_Time_t &source) {
    DISCSampleOrigin origin = {};
    origin.writerGuid = {endpoint.prefix, announcerId};
    origin.sourceTimestamp.sec = source.sec;
    // Whole seconds carry over unchanged; only the part below a second changes its unit, from
    // nanoseconds to a fraction.
    origin.sourceTimestamp.frac = DDS_Time_nanosecondsToFractionI(source.nanosec);
    return origin;
}

// Passes the sample on as a remote reader for the subscription topic or a remote writer for the
// publication topic. It writes into the sample, which is on loan from the reader, so it must run
// before the loan is returned.
void DISCSedp_assert(DISCSimpleEndpointDiscoveryPlugin *plugin, const DISCSedpDetectorKind &kind, void *sample,
                     const MIGGuid &key, const DISCSampleOrigin &origin, REDAWorker *worker) {
    int ok = 0;
    if (kind.isSubscription) {
        auto *subscription = static_cast<DISCBuiltinTopicSubscriptionData *>(sample);
        // The GUIDs are set from the instance key and replace whatever the sample held, so the
        // description matches the key that later removals use.
        subscription->endpointGuid = key;
        subscription->participantGuid = {key.prefix, DISC_ENTITY_ID_PARTICIPANT};
        ok = DISCEndpointDiscoveryPlugin_assertRemoteReader(plugin->registration, nullptr, subscription, &origin,
                                                            nullptr, worker);
    } else {
        auto *publication = static_cast<DISCBuiltinTopicPublicationData *>(sample);
        publication->endpointGuid = key;
        // The participant's GUID has the same prefix as its endpoints and differs only in the
        // object id, so it can be derived from the key.
        publication->participantGuid = {key.prefix, DISC_ENTITY_ID_PARTICIPANT};
        ok = DISCEndpointDiscoveryPlugin_assertRemoteWriter(plugin->registration, nullptr, publication, &origin,
                                                            nullptr, worker);
    }
    if (!ok) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, kind.methodName, &DISC_SEDP_ASSERT_REMOTE_ENDPOINT);
    }
}

void DISCSedp_remove(DISCSimpleEndpointDiscoveryPlugin *plugin, const DISCSedpDetectorKind &kind, const MIGGuid &key,
                     const DISCSampleOrigin &origin, REDAWorker *worker) {
    // Only the subscription call fills this in. The publication call gets a null pointer, so the
    // reason is looked at only for subscriptions, where not found is accepted silently; a failed
    // publication removal is always reported.
    int32_t reason = 0;
    const int ok = kind.isSubscription
                       ? DISCEndpointDiscoveryPlugin_removeRemoteReader(plugin->registration, &reason, &key, &origin,
                                                                        worker)
                       : DISCEndpointDiscoveryPlugin_removeRemoteWriter(plugin->registration, nullptr, &key, &origin,
                                                                        worker);
    if (!ok && !(kind.isSubscription && reason == DISC_SEDP_RETCODE_NOT_FOUND)) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, kind.methodName, &DISC_SEDP_REMOVE_REMOTE_ENDPOINT);
    }
}

// Follows the same pattern as the removal above, including the quiet not-found case for
// subscriptions, but calls the unregister half of the API and takes its failure text from the
// descriptor.
void DISCSedp_unregister(DISCSimpleEndpointDiscoveryPlugin *plugin, const DISCSedpDetectorKind &kind,
                         const MIGGuid &key, const DISCSampleOrigin &origin, REDAWorker *worker) {
    int32_t reason = 0;
    const int ok = kind.isSubscription
                       ? DISCEndpointDiscoveryPlugin_unregisterRemoteReader(plugin->registration, &reason, &key,
                                                                            &origin, worker)
                       : DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(plugin->registration, nullptr, &key,
                                                                            &origin, worker);
    if (!ok && !(kind.isSubscription && reason == DISC_SEDP_RETCODE_NOT_FOUND)) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, kind.methodName, kind.unregisterFailure);
    }
}

void DISCSedp_handleSample(DISCSimpleEndpointDiscoveryPlugin *plugin, const DISCSedpDetectorKind &kind,
                           PRESPsReader *reader, void *sample, const PRESSampleInfo &info, REDAWorker *worker) {
    unsigned char keyHash[16] = {};
    // The key is looked up through the instance handle instead of being read from the sample,
    // because disposed and unregistered instances can arrive without data.
    const PRESInstanceHandle instance = DDS_InstanceHandle_to_presentationI(info.instance_handle);
    if (!PRESPsReader_getReaderKey(reader, nullptr, keyHash, &instance, worker)) {
        DISCSedp_log(QAVLog_LEVEL_ERROR, kind.methodName, &DISC_SEDP_GET_KEY);
        return;
    }
    const MIGGuid key = DISCSedp_guidFromKeyHash(keyHash);
    const MIGGuidPrefix &own = plugin->property.participantGuidPrefix;
    // Compares the prefix only, so every endpoint of the local participant is skipped, whatever
    // its object id. This comes before any logging or API call, which keeps local endpoints from
    // being asserted as remote ones.
    if (key.prefix.hostId == own.hostId && key.prefix.appId == own.appId && key.prefix.instanceId == own.instanceId) {
        return;  // our own announcement, back through multicast
    }
    if (plugin->registration == nullptr) {
        return;  // not registered: nowhere to assert it
    }
    const DISCSampleOrigin origin = DISCSedp_origin(key, kind.announcerId, info.source_timestamp);
    switch (info.instance_state) {
        case PRES_ALIVE_INSTANCE_STATE:
            // A sample without data says nothing about the endpoint's description.
            if (!info.valid_data || sample == nullptr) {
                return;
            }
            DISCSedp_logWithTime(plugin, QAVLog_LEVEL_REMOTE, kind.methodName, kind.discovered, key);
            DISCSedp_assert(plugin, kind, sample, key, origin, worker);
            break;
        case PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE:
            // The instance state applies to the whole instance, so earlier samples taken together
            // with the dispose carry it too. The rank counts how many samples of the instance
            // follow: with three of them the ranks are 2, 1 and 0, and only the last one gets
            // through.
            if (info.sample_rank != 0) {
                return;  // only the latest sample of the instance in this take removes it
            }
            DISCSedp_logWithTime(plugin, QAVLog_LEVEL_REMOTE, kind.methodName, kind.disposed, key);
            DISCSedp_remove(plugin, kind, key, origin, worker);
            break;
        // The instance has no live writer left but was not disposed, so it goes through unregister
        // and not through remove.
        case PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE:
            DISCSedp_logWithTime(plugin, QAVLog_LEVEL_REMOTE, kind.methodName, kind.unregistered, key);
            DISCSedp_unregister(plugin, kind, key, origin, worker);
            break;
        default:
            break;
    }
}

// Takes everything, a batch at a time; once each batch's loan is back, the reader forgets the
// instances of the endpoints that are gone.
void DISCSedp_onDataAvailable(DISCSimpleEndpointDiscoveryPlugin *plugin, const DISCSedpDetectorKind &kind,
                              PRESPsReader *reader, REDAWorker *worker) {
    DISCGoneInstances gone;
    // Starts as a full batch so that the loop is entered. After that, a full batch means more
    // samples may be waiting, and a shorter one ends the loop; if the samples exactly fill a
    // batch, one more take is made.
    int32_t count = DISC_GONE_INSTANCES_TAKE_MAX;
    while (count == DISC_GONE_INSTANCES_TAKE_MAX) {
        void **samples = nullptr;
        PRESSampleInfo **infos = nullptr;
        PRESPsReaderLoanToken loan = 0;
        // Cleared before the take so that the loop condition depends on this batch's count and not
        // on the previous one.
        count = 0;
        if (!PRESPsReader_take(reader, nullptr, &samples, &count, &infos, &loan, DISC_GONE_INSTANCES_TAKE_MAX,
                               PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, worker)) {
            DISCSedp_log(QAVLog_LEVEL_ERROR, kind.methodName, &DISC_SEDP_TAKE);
            // Leaves without a finish call, since this take delivered no batch to give back; the
            // loans of earlier batches were returned in their own rounds.
            return;
        }
        for (int32_t i = 0; i < count; ++i) {
            if (infos[i] != nullptr) {
                // The sample is processed while the loan is still held, because both the sample
                // and its info belong to the reader until finish is called.
                DISCSedp_handleSample(plugin, kind, reader, samples[i], *infos[i], worker);
                // Noted after handling, and also for samples the handler skipped, such as local
                // announcements, so their instances are considered for forgetting as well.
                DISCGoneInstances_note(&gone, *infos[i]);
            }
        }
        PRESPsReader_finish(reader, samples, count, infos, loan, worker);
        DISCGoneInstances_forget(&gone, reader, worker);
    }
}

void DISCSedp_printSampleLost(const char *callback, PRESPsReader *reader, const PRESCountStatus *status) {
    // Tested up front because the print call below is not tied to a log level by itself.
    if (!QAVLog_isEnabled(QAVLog_g_maskDisc, DISC_SUBMODULE_MASK_SIMPLE, QAVLog_LEVEL_WARNING)) {
        return;
    }
    QAVLog_print("%s: %x; total %d, delta %d\n", callback, (unsigned)reader->head.guid.objectId, status->totalCount,
                 status->totalCountChange);
}

void DISCSedp_printSampleRejected(const char *callback, PRESPsReader *reader,
                                  const PRESSampleRejectedStatus *status, REDAWorker *worker) {
    const bool warnings = QAVLog_isEnabled(QAVLog_g_maskDisc, DISC_SUBMODULE_MASK_SIMPLE, QAVLog_LEVEL_WARNING);
    unsigned char keyHash[16] = {};
    // The instance is not looked up when the reason is 1, and the hash then keeps its initial
    // value. For other reasons the key identifies the endpoint whose sample was rejected.
    if (status->lastReason != 1 &&
        !PRESPsReader_getReaderKey(reader, nullptr, keyHash, &status->lastInstanceHandle, worker)) {
        if (!warnings) {
            return;
        }
        DISCSedp_log(QAVLog_LEVEL_ERROR, callback, &DISC_SEDP_GET_KEY);
        // The failed lookup may have left part of a key behind, so the hash is cleared before the
        // status line is printed; the reason and the counts are still worth reporting.
        memset(keyHash, 0, sizeof(keyHash));
    }
    if (!warnings) {
        return;
    }
    const MIGGuid key = DISCSedp_guidFromKeyHash(keyHash);
    QAVLog_print("%s: %x {%X,%X,%X,%X}; reason %x, total %d, delta %d\n", callback,
                 (unsigned)reader->head.guid.objectId, key.prefix.hostId, key.prefix.appId, key.prefix.instanceId,
                 key.objectId, (unsigned)status->lastReason, status->totalCount, status->totalCountChange);
}

}  // namespace

void DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnDataAvailable(PRESPsReaderListener *listener,
                                                                                PRESPsReader *reader,
                                                                                REDAWorker *worker) {
    // The false flag and the publication descriptor belong together: the flag finds the plugin
    // from the listener's offset, and the descriptor governs how the samples are cast.
    DISCSedp_onDataAvailable(DISCSedp_pluginOfDetectorListener(listener, false), DISC_SEDP_PUBLICATION_DETECTOR,
                             reader, worker);
}

void DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnDataAvailable(PRESPsReaderListener *listener,
                                                                                 PRESPsReader *reader,
                                                                                 REDAWorker *worker) {
    // Here the flag must be true, because the subscription listener sits at a different offset in
    // the plugin.
    DISCSedp_onDataAvailable(DISCSedp_pluginOfDetectorListener(listener, true), DISC_SEDP_SUBSCRIPTION_DETECTOR,
                             reader, worker);
}

// Lost samples are only reported; neither the listener nor the worker is needed, and no remote
// endpoint changes.
void DISCSimpleEndpointDiscoveryPlugin_publicationOnSampleLost(PRESPsReaderListener *, PRESPsReader *reader,
                                                               const PRESCountStatus *status, REDAWorker *) {
    DISCSedp_printSampleLost("DISCSimpleEndpointDiscoveryPlugin_publicationOnSampleLost", reader, status);
}

void DISCSimpleEndpointDiscoveryPlugin_subscriptionOnSampleLost(PRESPsReaderListener *, PRESPsReader *reader,
                                                                const PRESCountStatus *status, REDAWorker *) {
    DISCSedp_printSampleLost("DISCSimpleEndpointDiscoveryPlugin_subscriptionOnSampleLost", reader, status);
}

// Passes the worker on, unlike the sample-lost callbacks, because finding the rejected instance's
// key requires a call into the reader.
void DISCSimpleEndpointDiscoveryPlugin_publicationOnSampleRejected(PRESPsReaderListener *, PRESPsReader *reader,
                                                                   const PRESSampleRejectedStatus *status,
                                                                   REDAWorker *worker) {
    DISCSedp_printSampleRejected("DISCSimpleEndpointDiscoveryPlugin_publicationOnSampleRejected", reader, status,
                                 worker);
}

// Differs from the publication callback only in the name printed; the object id in the output
// comes from the reader itself.
void DISCSimpleEndpointDiscoveryPlugin_subscriptionOnSampleRejected(PRESPsReaderListener *, PRESPsReader *reader,
                                                                    const PRESSampleRejectedStatus *status,
                                                                    REDAWorker *worker) {
    DISCSedp_printSampleRejected("DISCSimpleEndpointDiscoveryPlugin_subscriptionOnSampleRejected", reader, status,
                                 worker);
}
