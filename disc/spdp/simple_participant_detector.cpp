// Simple participant discovery, receiving side: what the detector does with each participant
// announcement it takes, and, in KDX client mode, the participant proxy reader, the participant
// state writer and their samples. Each sample is handled on its own: a failure is logged and
// the next one follows, and the loan always goes back.

#include <cstring>

#include "commend/facade/facade.h"
#include "disc/builtin/discovery_properties.h"
#include "disc/builtin/gone_instances.h"
#include "disc/builtin/participant_state_plugin.h"
#include "disc/manager/participant_api.h"
#include "disc/spdp/simple_participant_log.h"
#include "disc/spdp/simple_participant_plugin.h"
#include "pres/participant/topic.h"
#include "pres/reader/ps_reader.h"
#include "pres/reader/reader_state.h"
#include "pres/service/ps_liveliness.h"

// createKdxClientEndpoints passes its own method name here and treats a null result as failure,
// returning false without a log line of its own.
PRESTopic *DISCSimpleParticipant_createTopic(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                             const char *topicName, const char *typeName,
                                             const char *methodName, REDAWorker *worker);

namespace {

// Upper bound for the send queue size stated for a remote proxy writer, and also the value used
// when the configured limit is negative.
constexpr int32_t DISC_SPDP_PROXY_SEND_QUEUE_MAX = 256;
// The reason code that removeRemoteEndpoint accepts as success: the endpoint was not there to
// remove.
constexpr uint32_t DISC_SPDP_NOT_FOUND = 0x020D1008;

// One taken sample, as both readers' handlers see it.
struct DISCSimpleParticipantTaken {
    // Points into the reader's loan, so it is valid only until takeAll calls PRESPsReader_finish.
    // handleTaken has already put the instance key in participantGuid. The parameter pointer may
    // be null, and the alive handlers test it before reading it.
    DISCBuiltinTopicParticipantData *sample;
    const PRESSampleInfo *info;
    // Built by handleTaken from the participant's own prefix, the object id of the announcing
    // writer and the source time.
    DISCSampleOrigin origin;
    QAVClockTime now;  // for the debug lines
    const char *methodName;
};

// The reader only knows the base listener, so the plugin is found by casting back to the enclosing
// struct. This holds only for listeners that are the base of a
// DISCSimpleParticipantReaderListener, with base at its very start.
DISCSimpleParticipantDiscoveryPlugin *DISCSimpleParticipant_ofReaderListener(PRESPsReaderListener *listener) {
    return reinterpret_cast<DISCSimpleParticipantReaderListener *>(listener)->plugin;
}

// The text must take exactly three 32-bit hex values, in the order host, app, instance. The time
// goes out as a second message, so one event gives two entries at the remote level.
void DISCSimpleParticipant_logRemote(const DISCSimpleParticipantTaken &taken,
                                     const QAVLogMessageTemplate *text) {
    const MIGGuidPrefix &p = taken.sample->participantGuid.prefix;
    DISCSimpleParticipant_log(QAVLog_LEVEL_REMOTE, taken.methodName, text, p.hostId, p.appId, p.instanceId);
    DISCSimpleParticipant_log(QAVLog_LEVEL_REMOTE, taken.methodName, &QAVLOG_AT_TIME_xX,
                              (unsigned)taken.now.sec, taken.now.frac);
}

void DISCSimpleParticipant_warnRemote(const DISCSimpleParticipantTaken &taken,
                                      const QAVLogMessageTemplate *text) {
    const MIGGuidPrefix &p = taken.sample->participantGuid.prefix;
    DISCSimpleParticipant_log(QAVLog_LEVEL_WARNING, taken.methodName, text, p.hostId, p.appId, p.instanceId);
}

// The source timestamp as a 2^-32 fraction; none ({-1, 0} in the info) is {0, 0}.
QAVClockTime DISCSimpleParticipant_sourceTime(const PRESSampleInfo *info) {
    if (info->source_timestamp.sec < 0) {
        return {0, 0};
    }
    // Widening to 64 bits before the shift keeps the high bits. Nanoseconds below 1000000000 give
    // a result that fits 32 bits: 500000000 becomes 0x80000000, one half, and 999999999 becomes
    // 4294967291, still short of a full second.
    const uint64_t fraction = ((uint64_t)info->source_timestamp.nanosec << 32) / 1000000000u;
    return {info->source_timestamp.sec, (uint32_t)fraction};
}

// Only the prefix is compared and the object id is left out, so the GUID of any entity of our own
// participant counts as local.
bool DISCSimpleParticipant_isLocal(const DISCSimpleParticipantDiscoveryPlugin *plugin, const MIGGuid &guid) {
    const MIGGuidPrefix &own = plugin->localParticipantGuid.prefix;
    return guid.prefix.hostId == own.hostId && guid.prefix.appId == own.appId &&
           guid.prefix.instanceId == own.instanceId;
}

// ---- the remote built-in endpoints of a new participant ----

bool DISCSimpleParticipant_assertRemote(DISCSimpleParticipantDiscoveryPlugin *plugin, const MIGGuid &key,
                                        const void *property, const char *methodName, REDAWorker *worker) {
    // The property is untyped here, so the caller must pair it with the key: a writer property
    // with a writer's object id, a reader property with a reader's. Failures are logged here, and
    // callers need only pass the result on.
    if (!PRESParticipant_assertRemoteEndpoint(plugin->participant, nullptr, plugin->property.serviceId, &key,
                                              property, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_ASSERT_REMOTE_ENDPOINT);
        return false;
    }
    return true;
}

// Sets what the announcer and the proxy writer have in common. Reliability and durability kinds
// are left at zero, so each caller must set them after this call; a value set before it would be
// wiped by the memset.
void DISCSimpleParticipant_fillRemoteWriter(PRESPsRemoteWriterProperty *writer, const char *topicName,
                                            const char *typeName) {
    memset(writer, 0, sizeof(*writer));
    // No locators are listed for the remote writers; they rely on those of their participant. The
    // remote state reader below is given its locators explicitly instead.
    writer->unicastLocators.useParticipantDefault = 1;
    writer->topicName = const_cast<char *>(topicName);
    writer->typeName = const_cast<char *>(typeName);
    // The memset left these durations at zero, which would be no time at all, so each one that
    // should not expire needs an explicit infinite.
    writer->deadline = QAVClockTime_INFINITE;
    writer->lifespan = QAVClockTime_INFINITE;
    writer->liveliness.leaseDuration = QAVClockTime_INFINITE;
    writer->ownershipStrength = 1;
    writer->protocolVersion = 0x0201;
    writer->channelCount = 1;
}

bool DISCSimpleParticipant_assertAnnouncer(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                           const DISCSimpleParticipantTaken &taken, REDAWorker *worker) {
    PRESPsRemoteWriterProperty writer;
    DISCSimpleParticipant_fillRemoteWriter(&writer, DISC_PARTICIPANT_TOPIC_NAME, DISC_PARTICIPANT_TYPE_NAME);
    writer.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
    writer.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
    writer.liveliness.kind = PRES_LIVELINESS_MANUAL_BY_TOPIC;
    // Replaces the infinite default with the lease the participant announced. This makes the
    // writer's liveliness run out with the participant, and is why onMessageFrom renews it under
    // the same key of prefix and announcer object id.
    writer.liveliness.leaseDuration = taken.sample->parameter->leaseDuration;
    const MIGGuid key = {taken.sample->participantGuid.prefix, DISC_PARTICIPANT_ANNOUNCER_OBJECT_ID};
    return DISCSimpleParticipant_assertRemote(plugin, key, &writer, taken.methodName, worker);
}

// Makes a server's two endpoints known: the proxy writer that feeds our proxy reader, and the
// state reader that takes what signalZVServerAccepted writes. The state reader is tried only once
// the proxy writer has been asserted. detectGone removes both again by the same two object ids.
bool DISCSimpleParticipant_assertServerEndpoints(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                 const DISCSimpleParticipantTaken &taken,
                                                 REDAWorker *worker) {
    const DISCParticipantParameter &remote = *taken.sample->parameter;
    PRESPsRemoteWriterProperty proxyWriter;
    DISCSimpleParticipant_fillRemoteWriter(&proxyWriter, DISC_PARTICIPANT_PROXY_TOPIC_NAME,
                                           DISC_PARTICIPANT_TYPE_NAME);
    proxyWriter.reliability.kind = PRES_RELIABILITY_RELIABLE;
    proxyWriter.durability.kind = PRES_DURABILITY_VOLATILE;
    const int32_t queue =
        plugin->property.participantProxyReader.readerResourceLimits.maxSamplesPerRemoteWriter;
    // Keeps the configured per-writer limit when it lies in 0 to 256 and uses 256 otherwise: 32
    // stays 32, while 1000 and a negative -1 both become 256.
    proxyWriter.sendQueueSize =
        (queue < 0 || queue > DISC_SPDP_PROXY_SEND_QUEUE_MAX) ? DISC_SPDP_PROXY_SEND_QUEUE_MAX : queue;
    const MIGGuid writerKey = {taken.sample->participantGuid.prefix, DISC_PARTICIPANT_PROXY_WRITER_OBJECT_ID};
    if (!DISCSimpleParticipant_assertRemote(plugin, writerKey, &proxyWriter, taken.methodName, worker)) {
        return false;
    }
    PRESPsRemoteReaderProperty stateReader = {};
    stateReader.topicName = const_cast<char *>(DISC_PARTICIPANT_STATE_TOPIC_NAME);
    stateReader.typeName = const_cast<char *>(DISC_PARTICIPANT_STATE_TYPE_NAME);
    stateReader.reliability.kind = PRES_RELIABILITY_RELIABLE;
    stateReader.durability.kind = PRES_DURABILITY_VOLATILE;
    stateReader.liveliness.leaseDuration = QAVClockTime_INFINITE;
    stateReader.deadline = QAVClockTime_INFINITE;
    // The state reader is reached at the metatraffic locators carried in this very announcement.
    stateReader.unicastLocators.locators = remote.metatrafficUnicastLocators;
    stateReader.multicastLocators = remote.metatrafficMulticastLocators;
    stateReader.protocolVersion = 0x0201;
    const MIGGuid readerKey = {taken.sample->participantGuid.prefix, DISC_PARTICIPANT_STATE_READER_OBJECT_ID};
    return DISCSimpleParticipant_assertRemote(plugin, readerKey, &stateReader, taken.methodName, worker);
}

// ---- the detector's cases ----

bool DISCSimpleParticipant_modeRefuses(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                       const DISCSimpleParticipantTaken &taken) {
    // Reads parameter without a test, so the caller must have ruled out null. A server is refused
    // unless we are a KDX client, and any other participant is refused when kdxOnly is set. A
    // client without kdxOnly therefore takes both kinds.
    const bool server = DISCBuiltinEndpointSet_isZvServer(taken.sample->parameter->builtinEndpoints);
    if (server && !plugin->kdxClient) {
        DISCSimpleParticipant_warnRemote(taken, &DISC_SPDP_SPDP_ONLY_IGNORED_xxx);
        return true;
    }
    if (!server && plugin->property.kdxOnly) {
        DISCSimpleParticipant_warnRemote(taken, &DISC_SPDP_ZV_ONLY_IGNORED_xxx);
        return true;
    }
    return false;
}

// Registers the participant for every accepted sample, but asserts its built-in endpoints only for
// the first sample of an instance. Each stage returns on failure, so endpoints are never asserted
// for a participant that was refused, ignored or not registered.
void DISCSimpleParticipant_detectAlive(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                       const DISCSimpleParticipantTaken &taken, REDAWorker *worker) {
    // The order of the tests matters: the null test guards the two after it, which both use
    // parameter. A participant outside the destination list is dropped silently, before
    // modeRefuses can log a warning about it.
    if (taken.sample->parameter == nullptr ||
        !DISCSimpleParticipantDiscoveryPlugin_inDestinationList(&plugin->destinationList,
                                                                taken.sample->parameter, worker) ||
        DISCSimpleParticipant_modeRefuses(plugin, taken)) {
        return;
    }
    // The proxy reader's handlers use {1, 1} and cookies[1] where the detector uses {1, 0} and
    // cookies[0]. Keep flags and cookie paired when changing either.
    const DISCParticipantAssertFlags flags = {1, 0};
    const bool isNew = taken.info->view_state == PRES_NEW_VIEW_STATE;
    DISCSimpleParticipant_logRemote(
        taken, isNew ? &DISC_SPDP_DISCOVERED_NEW_xxx : &DISC_SPDP_DISCOVERED_MODIFIED_xxx);
    // The address is passed only for a new participant, so on a refresh this stays 0.
    int32_t ignored = 0;
    if (!DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
            plugin->registration, nullptr, isNew ? &ignored : nullptr, taken.sample, &taken.origin,
            &plugin->cookies[0], &flags, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, taken.methodName, &DISC_SPDP_ASSERT_REMOTE_PARTICIPANT);
        return;
    }
    if (!isNew) {
        return;  // a refresh: the lease moved on, the endpoints are there
    }
    // The call succeeded but the participant is to be ignored, so it gets no endpoints.
    if (ignored) {
        DISCSimpleParticipant_warnRemote(taken, &DISC_SPDP_IGNORED_REMOTE_xxx);
        return;
    }
    // The announcement says which built-in endpoints the participant has; the announcer is
    // asserted only if its bit is set.
    const uint32_t endpoints = taken.sample->parameter->builtinEndpoints;
    if ((endpoints & DISC_BUILTIN_ENDPOINT_PARTICIPANT_ANNOUNCER) != 0 &&
        !DISCSimpleParticipant_assertAnnouncer(plugin, taken, worker)) {
        return;
    }
    // Only a KDX client gets here with a server, since modeRefuses has turned servers away in the
    // other case.
    if (DISCBuiltinEndpointSet_isZvServer(endpoints)) {
        DISCSimpleParticipant_assertServerEndpoints(plugin, taken, worker);
    }
}

// Returns true when the endpoint is gone afterwards, whether it was removed now or was never
// there. That tolerance is needed because detectGone tries each object id without knowing which
// were asserted: a participant that is no server, for instance, never had a proxy writer or state
// reader here.
bool DISCSimpleParticipant_removeRemoteEndpoint(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                const MIGGuid &guid, const char *methodName,
                                                REDAWorker *worker) {
    // Signed as the call wants it, and cast to unsigned for the comparison with
    // DISC_SPDP_NOT_FOUND.
    int32_t reason = 0;
    if (!PRESParticipant_removeRemoteEndpoint(plugin->participant, &reason, plugin->property.serviceId, &guid,
                                              worker) &&
        (uint32_t)reason != DISC_SPDP_NOT_FOUND) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_REMOVE_REMOTE_ENDPOINT);
        return false;
    }
    return true;
}

// Undoes detectAlive from the outside in: first the remote endpoints, then the participant, then
// its destinations. An endpoint that cannot be removed ends the work for this sample before the
// participant is touched.
void DISCSimpleParticipant_detectGone(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                      const DISCSimpleParticipantTaken &taken, REDAWorker *worker) {
    if (taken.info->sample_rank != 0) {
        return;  // only the newest sample of the instance speaks for it
    }
    // Every state other than disposed that reaches this handler takes the unregister path, in the
    // log texts and in the call below.
    const bool disposed = taken.info->instance_state == PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
    DISCSimpleParticipant_logRemote(
        taken, disposed ? &DISC_SPDP_DISCOVERED_DISPOSED_xxx : &DISC_SPDP_DISCOVERED_UNREGISTERED_xxx);
    const MIGGuidPrefix &prefix = taken.sample->participantGuid.prefix;
    if (!DISCSimpleParticipant_removeRemoteEndpoint(plugin, {prefix, DISC_PARTICIPANT_ANNOUNCER_OBJECT_ID},
                                                    taken.methodName, worker)) {
        return;
    }
    // Proxy writers and state readers are asserted only in client mode, so otherwise there is
    // nothing to look for.
    if (plugin->kdxClient &&
        (!DISCSimpleParticipant_removeRemoteEndpoint(
             plugin, {prefix, DISC_PARTICIPANT_PROXY_WRITER_OBJECT_ID}, taken.methodName, worker) ||
         !DISCSimpleParticipant_removeRemoteEndpoint(
             plugin, {prefix, DISC_PARTICIPANT_STATE_READER_OBJECT_ID}, taken.methodName, worker))) {
        return;
    }
    const DISCParticipantAssertFlags flags = {1, 0};
    const int ok = disposed ? DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                                  plugin->registration, nullptr, &taken.sample->participantGuid,
                                  &taken.origin, &flags, worker)
                            : DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                                  plugin->registration, nullptr, &taken.sample->participantGuid,
                                  &taken.origin, &flags, worker);
    // A failure is only logged; the destinations below are removed all the same.
    if (!ok) {
        DISCSimpleParticipant_log(
            QAVLog_LEVEL_ERROR, taken.methodName,
            disposed ? &DISC_SPDP_REMOVE_REMOTE_PARTICIPANT : &DISC_SPDP_UNREGISTER_REMOTE_PARTICIPANT);
    }
    // Its locators are not needed any more (another announcement puts them back).
    DISCSimpleParticipantDiscoveryPlugin_removeDestinationsOf(plugin, &prefix, worker);
}

// ---- the participant proxy reader's cases ----

void DISCSimpleParticipant_proxyAlive(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                      const DISCSimpleParticipantTaken &taken, REDAWorker *worker) {
    // The log entry comes before the checks, so even a participant that is then dropped leaves a
    // trace, unlike in detectAlive.
    const bool isNew = taken.info->view_state == PRES_NEW_VIEW_STATE;
    DISCSimpleParticipant_logRemote(
        taken, isNew ? &DISC_SPDP_DISCOVERED_NEW_xxx : &DISC_SPDP_DISCOVERED_MODIFIED_xxx);
    if (taken.sample->parameter == nullptr ||
        !DISCSimpleParticipantDiscoveryPlugin_inDestinationList(&plugin->destinationList,
                                                                taken.sample->parameter, worker) ||
        (isNew && DISCBuiltinEndpointSet_isZvServer(taken.sample->parameter->builtinEndpoints))) {
        return;
    }
    // Marks the participant as learned through the proxy reader, together with cookies[1]. No
    // remote endpoints are asserted on this path, which is why proxyGone has none to remove.
    const DISCParticipantAssertFlags flags = {1, 1};
    int32_t ignored = 0;
    if (!DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
            plugin->registration, nullptr, isNew ? &ignored : nullptr, taken.sample, &taken.origin,
            &plugin->cookies[1], &flags, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, taken.methodName, &DISC_SPDP_ASSERT_REMOTE_PARTICIPANT);
        return;
    }
    // Sent for each accepted sample, refreshes included, because ignored can be set only for a new
    // participant. A failed write shows twice in the log: under the signal method's name and under
    // this handler's.
    if (!ignored && !DISCSimpleParticipantDiscoveryPlugin_signalZVServerAccepted(
                        plugin, &taken.sample->participantGuid, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, taken.methodName, &DISC_SPDP_WRITE);
    }
}

// Takes back only the registration that proxyAlive made. Unlike detectGone it leaves remote
// endpoints and destinations alone.
void DISCSimpleParticipant_proxyGone(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                     const DISCSimpleParticipantTaken &taken, REDAWorker *worker) {
    // As in detectGone, older samples of the instance are skipped so that one departure is handled
    // once per batch.
    if (taken.info->sample_rank != 0) {
        return;
    }
    const DISCParticipantAssertFlags flags = {1, 1};
    if (taken.info->instance_state == PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE) {
        DISCSimpleParticipant_logRemote(taken, &DISC_SPDP_DISCOVERED_DISPOSED_xxx);
        if (!DISCParticipantDiscoveryPlugin_removeRemoteParticipant(plugin->registration, nullptr,
                                                                    &taken.sample->participantGuid,
                                                                    &taken.origin, &flags, worker)) {
            DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, taken.methodName,
                                      &DISC_SPDP_REMOVE_REMOTE_PARTICIPANT);
        }
        return;
    }
    DISCSimpleParticipant_logRemote(taken, &DISC_SPDP_DISCOVERED_UNREGISTERED_xxx);
    if (!DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
            plugin->registration, nullptr, &taken.sample->participantGuid, &taken.origin, &flags, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, taken.methodName,
                                  &DISC_SPDP_UNREGISTER_REMOTE_PARTICIPANT);
    }
}

// Lets takeAll serve both readers with one loop. A handler runs while the batch is on loan, so it
// must not keep the taken struct, the sample or the info after it returns, and it reports failures
// only through the log.
typedef void (*DISCSimpleParticipantHandler)(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                             const DISCSimpleParticipantTaken &taken, REDAWorker *worker);

// Hands each sample of another participant in the loan to the alive or the gone handler and
// notes the instances of the participants that are gone.
void DISCSimpleParticipant_handleTaken(DISCSimpleParticipantDiscoveryPlugin *plugin, PRESPsReader *reader,
                                       void **samples, PRESSampleInfo **infos, int32_t count,
                                       MIGEntityId announcerId, DISCSimpleParticipantHandler alive,
                                       DISCSimpleParticipantHandler gone, DISCGoneInstances *goneInstances,
                                       const char *methodName, REDAWorker *worker) {
    // Read once per batch, so all debug lines of a batch carry the same time.
    QAVClockTime now = {0, 0};
    plugin->facade->clock->getTime(plugin->facade->clock, &now);
    for (int32_t i = 0; i < count; ++i) {
        // Noted before anything else: an instance that is gone is forgotten even when its sample
        // cannot be handled (a dispose of a participant never seen here has no key to read back).
        DISCGoneInstances_note(goneInstances, *infos[i]);
        MIGGuid key = {};
        const PRESInstanceHandle instance = DDS_InstanceHandle_to_presentationI(infos[i]->instance_handle);
        // The GUID is looked up by instance handle instead of being read from the sample, which
        // serves alive and gone samples alike. A failed lookup skips this sample only.
        if (!PRESPsReader_getReaderKey(reader, nullptr, &key, &instance, worker)) {
            DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_GET_KEY);
            continue;
        }
        if (DISCSimpleParticipant_isLocal(plugin, key)) {
            continue;  // our own announcement, back through multicast
        }
        auto *sample = static_cast<DISCBuiltinTopicParticipantData *>(samples[i]);
        // Written into the loaned sample, so the handlers and the registration calls find the
        // identity in participantGuid whatever the sample held there.
        sample->participantGuid = key;
        const DISCSimpleParticipantTaken taken = {
            sample,
            infos[i],
            {{key.prefix, announcerId}, DISCSimpleParticipant_sourceTime(infos[i])},
            now,
            methodName};
        // Disposed instances and those that are not alive for some other reason both go to the
        // gone handler, which tells them apart.
        if (infos[i]->instance_state == PRES_ALIVE_INSTANCE_STATE) {
            alive(plugin, taken, worker);
        } else {
            gone(plugin, taken, worker);
        }
    }
}

// Takes everything, a batch at a time, hands each batch to the handlers, returns the loan and
// then forgets the instances of the participants that are gone. announcerId: the object id of
// the writer the origin names.
void DISCSimpleParticipant_takeAll(PRESPsReaderListener *listener, PRESPsReader *reader,
                                   MIGEntityId announcerId, DISCSimpleParticipantHandler alive,
                                   DISCSimpleParticipantHandler gone, const char *methodName,
                                   REDAWorker *worker) {
    DISCSimpleParticipantDiscoveryPlugin *plugin = DISCSimpleParticipant_ofReaderListener(listener);
    // Returns before any take, so the waiting samples are left in the reader.
    if (!DISCSimpleParticipantDiscoveryPlugin_isEnabled(plugin)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_WARNING, methodName, &DISC_SPDP_NOT_ENABLED);
        return;
    }
    DISCGoneInstances goneInstances;
    // Starts at the maximum only to enter the loop. A full batch may mean more is waiting, so the
    // loop goes on until one comes back short: with a maximum of M and M + 3 samples waiting, it
    // takes M, then 3, then stops.
    int32_t count = DISC_GONE_INSTANCES_TAKE_MAX;
    while (count == DISC_GONE_INSTANCES_TAKE_MAX) {
        void **samples = nullptr;
        PRESSampleInfo **infos = nullptr;
        PRESPsReaderLoanToken loan = 0;
        // Reset for each take, so a count left over from the last batch cannot keep the loop
        // running.
        count = 0;
        if (!PRESPsReader_take(reader, nullptr, &samples, &count, &infos, &loan, DISC_GONE_INSTANCES_TAKE_MAX,
                               PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, worker)) {
            // Leaves without calling finish for this take. Earlier batches have already been
            // returned and their gone instances forgotten.
            DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_TAKE);
            return;
        }
        DISCSimpleParticipant_handleTaken(plugin, reader, samples, infos, count, announcerId, alive, gone,
                                          &goneInstances, methodName, worker);
        // Must follow the handlers, as samples and infos belong to the loan and may not be read
        // afterwards. forget works from what was noted in goneInstances.
        PRESPsReader_finish(reader, samples, count, infos, loan, worker);
        DISCGoneInstances_forget(&goneInstances, reader, worker);
    }
}

}  // namespace

// Entry point for the participants' own announcements, so the origin names the participant's
// announcer.
void DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable(PRESPsReaderListener *listener,
                                                                        PRESPsReader *reader,
                                                                        REDAWorker *worker) {
    DISCSimpleParticipant_takeAll(listener, reader, DISC_PARTICIPANT_ANNOUNCER_OBJECT_ID,
                                  DISCSimpleParticipant_detectAlive, DISCSimpleParticipant_detectGone,
                                  "DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable",
                                  worker);
}

// Entry point for participants relayed by a server. The origin names the proxy writer's object id,
// joined to the prefix of the participant described.
void DISCSimpleParticipantDiscoveryPlugin_participantProxyReaderListenerOnDataAvailable(
    PRESPsReaderListener *listener, PRESPsReader *reader, REDAWorker *worker) {
    DISCSimpleParticipant_takeAll(
        listener, reader, DISC_PARTICIPANT_PROXY_WRITER_OBJECT_ID, DISCSimpleParticipant_proxyAlive,
        DISCSimpleParticipant_proxyGone,
        "DISCSimpleParticipantDiscoveryPlugin_participantProxyReaderListenerOnDataAvailable", worker);
}

// ---- KDX client ----

bool DISCSimpleParticipantDiscoveryPlugin_signalZVServerAccepted(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                                 const MIGGuid *participantGuid,
                                                                 REDAWorker *worker) {
    // The sender comes first and the accepted participant second; both are GUIDs, so swapping them
    // would still compile.
    DISCParticipantStateParameter sample = {DISC_PARTICIPANT_STATE_KIND_ACCEPTED,
                                            plugin->localParticipantGuid, *participantGuid};
    PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
    const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
    // Without a state writer nothing can be signalled, and that counts as a failure, not as a
    // silent skip. The writer exists once createKdxEndpoints has succeeded in making it.
    if (plugin->participantStateWriter == nullptr ||
        !PRESPsWriter_write(plugin->participantStateWriter, nullptr, -1, nullptr, nullptr, &sample, &params,
                            worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR,
                                  "DISCSimpleParticipantDiscoveryPlugin_signalZVServerAccepted",
                                  &DISC_SPDP_WRITE);
        return false;
    }
    return true;
}

namespace {

// Creates the state writer and then the proxy reader from copies of the configured properties.
// Settings the protocol between client and server depends on are overwritten, whatever the
// configuration says, while the rest, such as resource limits, is kept.
bool DISCSimpleParticipant_createKdxEndpoints(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                              const char *methodName, REDAWorker *worker) {
    PRESPsWriterProperty writer = plugin->property.participantStateWriter;
    // Sets the matched flag and clears the anonymous one, leaving the other configured flags as
    // they are.
    writer.writerFlags = (writer.writerFlags | PRES_ENDPOINT_FLAG_MATCHED) & ~PRES_ENDPOINT_FLAG_ANONYMOUS;
    writer.reliability.kind = PRES_RELIABILITY_RELIABLE;
    writer.durability.kind = PRES_DURABILITY_VOLATILE;
    writer.history.kind = PRES_HISTORY_KEEP_LAST;
    writer.history.depth = 1;
    writer.assertedAsRemote = 0;  // built-in: never a remote endpoint of its own participant
    int32_t autoenable = 0;
    // Created before the reader because proxyAlive, run from the reader's listener, writes through
    // it.
    plugin->participantStateWriter = reinterpret_cast<PRESPsWriter *>(PRESParticipant_createLocalEndpoint(
        plugin->participant, nullptr, &autoenable, plugin->writerGroup, plugin->participantStateTopic,
        DISC_PARTICIPANT_STATE_WRITER_OBJECT_ID, &writer, nullptr, 0, worker));
    PRESPsReaderProperty reader = plugin->property.participantProxyReader;
    reader.readerFlags = (reader.readerFlags | PRES_ENDPOINT_FLAG_MATCHED) & ~PRES_ENDPOINT_FLAG_ANONYMOUS;
    reader.reliability.kind = PRES_RELIABILITY_RELIABLE;
    reader.durability.kind = PRES_DURABILITY_VOLATILE;
    reader.history.kind = PRES_HISTORY_KEEP_LAST;
    reader.history.depth = 1;
    reader.assertedAsRemote = 0;
    reader.propertyList = plugin->endpointProperties;
    // The listener must be complete before the reader is created with it, since takeAll gets the
    // plugin from it on the first callback.
    plugin->participantProxyListener.base.onDataAvailable =
        DISCSimpleParticipantDiscoveryPlugin_participantProxyReaderListenerOnDataAvailable;
    plugin->participantProxyListener.plugin = plugin;
    if (plugin->participantStateWriter != nullptr) {
        plugin->participantProxyReader = reinterpret_cast<PRESPsReader *>(PRESParticipant_createLocalEndpoint(
            plugin->participant, nullptr, &autoenable, plugin->readerGroup, plugin->participantProxyTopic,
            DISC_PARTICIPANT_PROXY_READER_OBJECT_ID, &reader, &plugin->participantProxyListener.base,
            PRES_STATUS_DATA_AVAILABLE, worker));
    }
    // Covers both failures with one message: if the writer could not be made, the reader was not
    // attempted.
    if (plugin->participantStateWriter == nullptr || plugin->participantProxyReader == nullptr) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, methodName, &DISC_SPDP_CREATE_ENDPOINT);
        return false;
    }
    return true;
}

}  // namespace

// Builds up in order of need: type, topics, endpoints. A false return undoes nothing; what was
// made so far stays in the plugin's fields, and kdxClient is not set.
bool DISCSimpleParticipantDiscoveryPlugin_createKdxClientEndpoints(
    DISCSimpleParticipantDiscoveryPlugin *plugin, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCSimpleParticipantDiscoveryPlugin_createKdxClientEndpoints";
    PRESTypePlugin **slot = DISCParticipantStateParameterPlugin_get();
    if (slot == nullptr || *slot == nullptr) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SPDP_CREATE_TYPE);
        return false;
    }
    // Only the state type is registered here. The proxy topic uses the same type name as the
    // ordinary participant announcements.
    if (!PRESParticipant_registerType(plugin->participant, nullptr, *slot, DISC_PARTICIPANT_STATE_TYPE_NAME,
                                      nullptr, worker)) {
        DISCSimpleParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_SPDP_REGISTER_TYPE);
        return false;
    }
    plugin->participantStateTopic = DISCSimpleParticipant_createTopic(
        plugin, DISC_PARTICIPANT_STATE_TOPIC_NAME, DISC_PARTICIPANT_STATE_TYPE_NAME, METHOD_NAME, worker);
    if (plugin->participantStateTopic == nullptr) {
        return false;
    }
    plugin->participantProxyTopic = DISCSimpleParticipant_createTopic(
        plugin, DISC_PARTICIPANT_PROXY_TOPIC_NAME, DISC_PARTICIPANT_TYPE_NAME, METHOD_NAME, worker);
    if (plugin->participantProxyTopic == nullptr ||
        !DISCSimpleParticipant_createKdxEndpoints(plugin, METHOD_NAME, worker)) {
        return false;
    }
    // Set last, once both endpoints exist, because it makes modeRefuses let servers in and
    // detectGone remove their endpoints.
    plugin->kdxClient = 1;
    return true;
}

// Renews the sender's lease and returns a time span: a tenth of that lease, at most one second.
// One second is also the answer when the plugin is not enabled, the renewal fails or the lease is
// infinite or negative.
QAVClockTime DISCSimpleParticipantDiscoveryPlugin_onMessageFrom(MIGInterpreterSourceListener *listener,
                                                                const MIGGuidPrefix *source,
                                                                const QAVClockTime *receptionTime,
                                                                REDAWorker *worker) {
    (void)receptionTime;
    auto *plugin = static_cast<DISCSimpleParticipantDiscoveryPlugin *>(listener->listenerData);
    const QAVClockTime longest = {1, 0};
    QAVClockTime lease = QAVClockTime_INFINITE;
    if (!DISCSimpleParticipantDiscoveryPlugin_isEnabled(plugin) ||
        !PRESParticipant_renewRemoteParticipantLease(plugin->participant, source, &lease, worker)) {
        return longest;
    }
    // The announcer's liveliness is the participant's lease: left to lapse, it would unregister
    // the participant with its endpoints while they talk to us. A participant learned only
    // through a proxy has no announcer here, which is no failure.
    if (plugin->service != nullptr) {
        const MIGGuid announcer = {*source, DISC_PARTICIPANT_ANNOUNCER_OBJECT_ID};
        (void)PRESPsService_renewRemoteWriterLiveliness(plugin->service, &announcer, worker);
    }
    if (QAVClockTime_isInfinite(&lease) || lease.sec < 0) {
        return longest;
    }
    // Joins seconds and fraction into one 64-bit number of 2^-32 seconds, so the division carries
    // whole seconds over into the fraction. A lease of {5, 0} gives {0, 0x80000000}, half a
    // second; one of {100, 0} gives ten seconds, which the comparison below cuts to one.
    const uint64_t tenth = ((uint64_t)(uint32_t)lease.sec << 32 | lease.frac) / 10;
    const QAVClockTime quiet = {(int32_t)(tenth >> 32), (uint32_t)tenth};
    return QAVClockTime_compare(&quiet, &longest) < 0 ? quiet : longest;
}
