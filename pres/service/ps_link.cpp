// Linking local writers and readers with matching remote endpoints, and the matched statuses.
//
// A pair that passes the eligibility test gets a matching record whatever the later tests give,
// so that a change on either side can re-evaluate it; only a pair that also passes partition,
// filter and QoS is registered with the reliability engine and made active. A record that exists
// already is never linked again here.
//
// Areas: a local endpoint record's area is the group's (the service area by default); remote
// endpoint records lie in the remote-endpoint area above it. A walk enters the local record
// first and claims a remote record only while it needs its live fields, and lets it go before a
// status goes through the listener chain, which may only take areas above the local record's.

#include "pres/service/ps_link.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "commend/reader/reader_service.h"
#include "commend/writer/writer_service.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/participant/participant_internal.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_match.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_notify.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_filter.h"

extern const QAVLogMessageTemplate PRES_PS_LINK_ASSERT_REMOTE_sxs = {
    0x020D6A01, "assert remote %s, local 0x%08X in %s service\n"};
extern const QAVLogMessageTemplate PRES_PS_LINK_LIVELINESS_CHANGE_ss = {0x020D6A02,
                                                                        "%s liveliness change to %s\n"};

namespace {

// The first sequence number a transient or persistent reader that takes historical data from a
// persistence service (not directly) accepts from an ordinary writer: none.
constexpr REDASequenceNumber PRES_PS_LINK_NO_DIRECT_SN = {0x7fffffff, 0xfffffffe};

// Vendor and product versions below which a peer numbers fragments and acknowledges the old way.
constexpr uint16_t PRES_PS_LINK_OWN_VENDOR_ID = 0x0101;

// The engines take at most one multicast destination of a remote reader.
constexpr int32_t PRES_PS_LINK_MULTICAST_LOCATOR_MAX = 1;

bool PRESPsLink_isBuiltin(uint32_t objectId) {
    return (objectId & PRES_ENTITY_KIND_BUILTIN_BIT) != 0;
}

// Keyless readers keep a PRESPsReaderQueue, the others a collator.
bool PRESPsLink_isKeylessReader(uint32_t objectId) {
    const uint32_t role = objectId & PRES_ENTITY_KIND_ROLE_MASK;
    return role == PRES_ENTITY_KIND_WRITER_NO_KEY || role == PRES_ENTITY_KIND_READER_NO_KEY ||
           role == PRES_ENTITY_KIND_VENDOR_READER_NO_KEY;
}

struct PRESPsLinkGuidText {
    char text[64];
};
PRESPsLinkGuidText PRESPsLink_guidText(const MIGGuid &guid) {
    PRESPsLinkGuidText out;
    snprintf(out.text, sizeof(out.text), "%#X,%#X,%#X,%#X", guid.prefix.hostId, guid.prefix.appId,
             guid.prefix.instanceId, guid.objectId);
    return out;
}

int32_t PRESPsLink_isOldPeer(uint16_t vendorId, const PRESProductVersion &version) {
    return vendorId == PRES_PS_LINK_OWN_VENDOR_ID && version.major < 0x34 && version.minor < 0x35 &&
                   version.release < 0x63
               ? 1
               : 0;
}

}  // namespace

// Whether channel i may carry samples to the reader: its 32-bit flag in the match state, read
// only inside the buffer the state holds.
bool PRESPsLink_channelFlag(const PRESSequenceOctet &state, int32_t channel) {
    const int64_t offset = (int64_t)PRES_PS_SERVICE_CHANNEL_MATCH_STATE_SIZE * channel;
    if (state.buffer == nullptr || channel < 0 || offset + (int64_t)sizeof(uint32_t) > state.maximum) {
        return false;
    }
    uint32_t flag = 0;
    memcpy(&flag, state.buffer + offset, sizeof(flag));
    return flag != 0;
}

PRESPsLinkMatchState::~PRESPsLinkMatchState() {
    if (sequence.buffer != nullptr) {
        PRESSequenceOctet_finalizeToPool(&sequence, service_->locatorFilterMatchStatusPool);
    }
}

namespace {

void PRESPsLink_callNewMatchingPair(PRESPsService *service, const PRESLocalEndpoint *local,
                                    const MIGGuid &remoteGuid, REDAWorker *worker) {
    auto *hook = static_cast<PRESPsServiceStatusListener *>(service->statusListener);
    if (hook != nullptr && hook->onNewMatchingPair != nullptr) {
        hook->onNewMatchingPair(hook->listenerData, local, &remoteGuid, worker);
    }
}

// ---- locator lists of a remote reader ----

// The unicast and multicast lists of one remote reader; the nodes after them hold one channel's
// list at a time.
struct PRESPsLinkReaderLists {
    PRESPsServiceLocatorNodes nodes;
    int32_t channelNodeIndex;
    QAVNetioLocatorList unicast;
    QAVNetioLocatorList multicast;
};

// False, logged, when the record holds a locator count that no list can take.
bool PRESPsLink_buildReaderLists(PRESPsLinkReaderLists *lists, const PRESPsServiceRemoteReaderRO &ro,
                                 const char *methodName) {
    lists->unicast = {0, 0, nullptr};
    lists->multicast = {0, 0, nullptr};
    int32_t index = 0;
    PRESLocatorQosPolicy multicast = ro.multicast.locators;
    if (multicast.count > PRES_PS_LINK_MULTICAST_LOCATOR_MAX) {
        multicast.count = PRES_PS_LINK_MULTICAST_LOCATOR_MAX;
    }
    if (!PRESPsService_appendLocatorsToList(&index, &lists->nodes, &lists->unicast, &ro.unicast.locators) ||
        !PRESPsService_appendLocatorsToList(&index, &lists->nodes, &lists->multicast, &multicast)) {
        PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &QAVLOG_INVALID_s, "remote reader locators");
        return false;
    }
    lists->channelNodeIndex = index;
    return true;
}

// ---- what both sides of a pair share ----

// What a walk hands to each pair it links.
struct PRESPsLinkWalk {
    PRESPsService *service;
    REDAWorker *worker;
    const char *methodName;
    REDACursor *matchCursor;  // on the side's matching table, locked
    const PRESPsServiceEndpointKey *localKey;
    REDAExclusiveArea *localArea;  // the local endpoint record's, held; its matches are asserted under it
    // Set when a pair's record could not be asserted. That pair alone is given up (logged): the
    // walk goes on with the others, so one bad record loses no other link, and ends false.
    bool *pairFailed;
};

// The remote endpoint of a pair. Its read-write area is claimed through claimCursor until the
// pair no longer needs its live fields, or is a copy when claimCursor is NULL.
template <typename RO, typename RW>
struct PRESPsLinkRemote {
    const PRESPsServiceRemoteEndpointKey *key;
    const RO *ro;
    RW *rw;
    REDAWeakReference recordWR;
    REDACursor *claimCursor;

    void release() {
        if (claimCursor != nullptr) {
            REDACursor_finishReadWriteArea(claimCursor);
            claimCursor = nullptr;
        }
    }
};
using PRESPsLinkRemoteReader = PRESPsLinkRemote<PRESPsServiceRemoteReaderRO, PRESPsServiceRemoteReaderRW>;
using PRESPsLinkRemoteWriter = PRESPsLinkRemote<PRESPsServiceRemoteWriterRO, PRESPsServiceRemoteWriterRW>;

// A side's matching table: its slot among the service's allocations and counts, and its name.
struct PRESPsLinkMatchTable {
    int32_t countIndex;
    const char *name;
};

// The pair's new record in the matching table, asserted under the local endpoint's area and
// counted for a user endpoint. NULL when the pair is skipped: at the table's maximum (logged,
// unless the pair has its record already), with a record that exists already (released again),
// or when the assertion failed (logged, and noted in the walk).
void *PRESPsLink_assertNewMatch(const PRESPsLinkWalk &walk, const PRESPsLinkMatchTable &table, bool userLocal,
                                const void *key, const void *matchRO, REDAWeakReference *matchWR) {
    PRESPsService *service = walk.service;
    const int32_t maximum = service->allocation[table.countIndex].allocation.maximal;
    int32_t &matchCount = service->count[table.countIndex];
    if (userLocal && maximum >= 0 && matchCount >= maximum) {
        if (!REDACursor_gotoKeyEqual(walk.matchCursor, nullptr, key)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &PRES_PARTICIPANT_EXCEED_MAXIMUM_sd,
                              table.name, maximum);
        }
        return nullptr;
    }
    int existed = 0;
    void *match = REDACursor_assertAndModifyReadWriteArea(walk.matchCursor, nullptr, &existed, matchWR, key,
                                                          matchRO, walk.localArea);
    if (match == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &QAVLOG_ASSERT_FAILURE_s, table.name);
        *walk.pairFailed = true;
        return nullptr;
    }
    if (existed) {
        REDACursor_finishReadWriteArea(walk.matchCursor);
        return nullptr;
    }
    // Each record counts, as each is uncounted when it goes.
    if (userLocal) {
        ++matchCount;
    }
    return match;
}

// The partition test of a pair, then its filter test: the filter result, or
// PRES_PS_FILTER_NO_MATCH when the partitions do not match.
int32_t PRESPsLink_matchPartitionAndFilter(PRESPsService *service, const REDAWeakReference &writerPartitionWR,
                                           const REDAWeakReference &readerPartitionWR,
                                           const PRESLocatorFilterQosProperty &writerChannels,
                                           const PRESContentFilterProperty &readerFilter,
                                           PRESSequenceOctet *channelMatchState, REDAWorker *worker) {
    if (!PRESPsService_hasMatchingPartition(&writerPartitionWR, &readerPartitionWR, service, worker)) {
        return PRES_PS_FILTER_NO_MATCH;
    }
    return PRESPsService_hasMatchingFilter(service, writerChannels.length > 0 ? &writerChannels : nullptr,
                                           &readerFilter, channelMatchState);
}

// One engine service's answer to the registration of the remote endpoint: logged and noted in the
// match's asserted services, or, refused, logged with the operation's name and false.
bool PRESPsLink_noteRegistration(bool registered, const char *methodName, const char *operation,
                                 const PRESPsLinkGuidText &guidText, uint32_t engineEndpointId,
                                 const char *serviceName, uint32_t serviceBit, uint32_t *assertedServices) {
    if (!registered) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, operation);
        return false;
    }
    PRESPsService_log(QAVLog_LEVEL_REMOTE, methodName, &PRES_PS_LINK_ASSERT_REMOTE_sxs, guidText.text,
                      engineEndpointId, serviceName);
    *assertedServices |= serviceBit;
    return true;
}

// ---- one local writer and one remote reader ----

// Records the pair and, when it matches, registers the reader on the writer's channels. False
// when the walk is to stop. The remote reader's claim (if any) is released on every path.
bool PRESPsLink_linkWriterPair(const PRESPsLinkWalk &walk, PRESPsServiceWriterRW *writer,
                               PRESPsLinkRemoteReader &reader, PRESPsLinkReaderLists &lists) {
    PRESPsService *service = walk.service;
    REDAWorker *worker = walk.worker;
    const char *methodName = walk.methodName;
    const uint32_t writerId = walk.localKey->objectId;
    const bool userWriter = !PRESPsLink_isBuiltin(writerId);
    const PRESPsServiceWriterMatchKey key = {*reader.key, writerId};

    const PRESPsServiceWriterMatchRO matchRO = {writer->handle->recordWR, reader.recordWR};
    REDAWeakReference matchWR = REDA_WEAK_REFERENCE_INVALID;
    auto *match = static_cast<PRESPsServiceWriterMatchRW *>(PRESPsLink_assertNewMatch(
        walk, {PRES_PS_SERVICE_WRITER_READER_MATCH, PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE},
        userWriter, &key, &matchRO, &matchWR));
    if (match == nullptr) {
        reader.release();
        return true;
    }
    match->state = PRES_MATCH_STATE_CREATED;
    match->matched = 0;
    match->assertedServices = 0;
    match->engineRemoteReaderWR = REDA_WEAK_REFERENCE_INVALID;
    match->channelMatchState = {0, 0, nullptr};
    memset(match->filterSignature, 0, sizeof(match->filterSignature));

    const int32_t filter = PRESPsLink_matchPartitionAndFilter(
        service, writer->groupPartitionWR, reader.rw->partitionWR, writer->locatorFilter,
        reader.rw->contentFilter, &match->channelMatchState, worker);
    if (filter == PRES_PS_FILTER_NO_MATCH) {
        reader.release();
        REDACursor_finishReadWriteArea(walk.matchCursor);
        return true;
    }
    PRESIncompatibleQosStatus incompatible = writer->status.offeredIncompatibleQos;
    if (!PRESPsService_isLocalWriterRemoteReaderCompatible(writer, &incompatible, reader.ro, reader.rw)) {
        reader.release();
        REDACursor_finishReadWriteArea(walk.matchCursor);
        writer->status.offeredIncompatibleQos = incompatible;
        PRESPsService_deliverWriterStatus(service, writer, PRES_STATUS_OFFERED_INCOMPATIBLE_QOS, worker);
        return true;
    }
    match->matched = 1;

    // What the engines are told of the reader.
    PRESRemoteReaderLinkProperty property;
    memset(&property, 0, sizeof(property));
    unsigned char signature[16] = {};
    const int32_t filterIndex =
        PRESPsService_getWriterFilterIndexForRemoteReader(writer, filter, reader.ro, reader.rw);
    if (filterIndex != PRES_PS_WRITER_FILTER_INDEX_NONE) {
        if (!PRESPsService_assertFilteredwrrRecord(service, walk.localKey, &reader.recordWR, filterIndex,
                                                   worker)) {
            // The pair already owns an index; the one just taken would never be given back.
            PRESPsService_freeWriterFilterIndex(writer, filterIndex);
            return false;
        }
        memcpy(signature, reader.rw->contentFilterPolicy->signature, sizeof(signature));
        memcpy(match->filterSignature, signature, sizeof(match->filterSignature));
    }
    const QAVNetioLocatorList *multicast = lists.multicast.length > 0 ? &lists.multicast : nullptr;
    const int32_t oldPeer = PRESPsLink_isOldPeer(reader.ro->vendorId, reader.ro->productVersion);
    property.reliable.unicastLocators = &lists.unicast;
    property.reliable.multicastLocators = multicast;
    property.reliable.expectsInlineQos = reader.ro->expectsInlineQos;
    property.reliable.filterIndex = filterIndex;
    memcpy(property.reliable.filterSignature, signature, sizeof(signature));
    property.reliable.durabilityKind = reader.ro->durability.kind == PRES_DURABILITY_VOLATILE
                                           ? COMMEND_SRW_DURABILITY_VOLATILE
                                           : COMMEND_SRW_DURABILITY_HISTORY;
    property.reliable.disablePositiveAcks = reader.rw->disablePositiveAcks;
    property.reliable.legacyFragmentNumbering = oldPeer;
    property.bestEffort.unicastLocators = &lists.unicast;
    property.bestEffort.multicastLocators = multicast;
    property.bestEffort.expectsInlineQos = reader.ro->expectsInlineQos;
    property.bestEffort.filterIndex = filterIndex;
    memcpy(property.bestEffort.filterSignature, signature, sizeof(signature));
    property.bestEffort.minimumSeparation = reader.rw->timeBasedFilterMinimumSeparation;
    const int32_t remoteReliable = reader.ro->reliable;
    const MIGGuid remoteGuid = PRESPsServiceRemoteEndpointKey_toGuid(*reader.key);
    reader.release();

    const COMMENDPresHandle matchHandle = {matchWR, 0};
    const PRESPsLinkGuidText guidText = PRESPsLink_guidText(remoteGuid);
    for (int32_t i = 0; i < writer->channels.count; ++i) {
        // A writer without channels sends the reader every sample on its one channel.
        QAVNetioLocatorList channelList = {0, 0, nullptr};
        const QAVNetioLocatorList *channelLocators = nullptr;
        if (filter != PRES_PS_FILTER_MATCH_NO_CHANNELS) {
            if (filter == PRES_PS_FILTER_MATCH_SOME_CHANNELS &&
                !PRESPsLink_channelFlag(match->channelMatchState, i)) {
                continue;
            }
            int32_t index = lists.channelNodeIndex;
            if (i < writer->locatorFilter.length && writer->locatorFilter.entries != nullptr &&
                !PRESPsService_appendLocatorsToList(&index, &lists.nodes, &channelList,
                                                    &writer->locatorFilter.entries[i].locators)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_INVALID_s, "channel locators");
                return false;
            }
            channelLocators = &channelList;
        }
        const uint32_t engineWriterId = writerId + 0x100u * (uint32_t)i;
        if (writer->reliable != 0 && remoteReliable != 0) {
            COMMENDWriterService *srw = service->srWriterService;
            property.reliable.channelLocators = channelLocators;
            if (!PRESPsLink_noteRegistration(
                    srw->assertRemoteReader(srw, &writer->channels.engineWriters[i].reliable,
                                            &match->engineRemoteReaderWR, &remoteGuid, &matchHandle,
                                            &property.reliable, worker),
                    methodName, "srw->assertRemoteReader", guidText, engineWriterId, "reliable writer",
                    PRES_MATCH_SERVICE_RELIABLE, &match->assertedServices)) {
                return false;
            }
        } else if (remoteReliable == 0) {
            COMMENDWriterService *bew = service->beWriterService;
            property.bestEffort.preferredLocators = channelLocators;
            if (!PRESPsLink_noteRegistration(
                    bew->assertRemoteReader(bew, &writer->channels.engineWriters[i].bestEffort, nullptr,
                                            &remoteGuid, &matchHandle, &property.bestEffort, worker),
                    methodName, "bew->assertRemoteReader", guidText, engineWriterId, "best effort writer",
                    PRES_MATCH_SERVICE_BEST_EFFORT, &match->assertedServices)) {
                return false;
            }
        }
    }
    match->state = PRES_MATCH_STATE_ACTIVE;
    REDACursor_finishReadWriteArea(walk.matchCursor);

    PRESPsService_updateWriterMatchStatus(service, writer, &remoteGuid, remoteReliable,
                                          PRES_MATCH_CHANGE_NEW_ACTIVE, worker);
    PRESPsService_log(QAVLog_LEVEL_CONTENT, methodName, &PRES_PS_LINK_LIVELINESS_CHANGE_ss, "writer",
                      "NEW_ACTIVE");
    if (userWriter) {
        PRESPsLink_callNewMatchingPair(service, &writer->handle->head, remoteGuid, worker);
    }
    return true;
}

// ---- one local reader and one remote writer ----

// The channels a remote writer may have: those of a writer of this service.
int32_t PRESPsLink_maxRemoteChannels(const PRESPsService *service) {
    return service->channelSeqMaxLength > 1 ? service->channelSeqMaxLength : 1;
}

// Counts that come from the network and size what linking reads: a writer never has more
// channels than a writer of this service may, the channel arrays hold one number per channel,
// and no locator list holds more than four locators.
bool PRESPsLink_isLocatorCountSound(const PRESLocatorQosPolicy &locators) {
    return locators.count >= 0 && locators.count <= PRES_LOCATOR_QOS_POLICY_MAX_COUNT;
}
bool PRESPsLink_isRemoteWriterSound(const PRESPsService *service, const PRESPsServiceRemoteWriterRO &ro,
                                    const PRESPsServiceRemoteWriterRW &rw) {
    if (rw.channelCount < 0 || rw.channelCount > PRESPsLink_maxRemoteChannels(service) ||
        (rw.channelCount > 0 && rw.channelLastAvailableSn == nullptr) ||
        !PRESPsLink_isLocatorCountSound(ro.unicast.locators)) {
        return false;
    }
    if (rw.channels.length > 0 && (rw.channels.entries == nullptr || rw.channels.length > rw.channelCount)) {
        return false;
    }
    for (int32_t i = 0; i < rw.channels.length; ++i) {
        if (!PRESPsLink_isLocatorCountSound(rw.channels.entries[i].locators)) {
            return false;
        }
    }
    return true;
}

// Copies at most max locators of a locator list into an engine array; the count copied.
int32_t PRESPsLink_copyLocators(QAVNetioLocator *destination, int32_t max,
                                const PRESLocatorQosPolicy &source) {
    int32_t count = source.count;
    if (count < 0) {
        count = 0;
    }
    if (count > max) {
        count = max;
    }
    if (count > PRES_LOCATOR_QOS_POLICY_MAX_COUNT) {
        count = PRES_LOCATOR_QOS_POLICY_MAX_COUNT;
    }
    for (int32_t i = 0; i < count; ++i) {
        destination[i] = source.locators[i];
    }
    return count;
}

// Registers one channel of the remote writer with the reader's engine service. False when the
// walk is to stop.
bool PRESPsLink_assertRemoteWriterChannel(const PRESPsLinkWalk &walk, const PRESPsServiceReaderRW *reader,
                                          const PRESPsLinkRemoteWriter &remote, int32_t channel,
                                          const MIGGuid &channelGuid, const REDASequenceNumber &firstSn,
                                          const COMMENDPresHandle &matchHandle,
                                          PRESPsServiceReaderMatchRW *match) {
    PRESPsService *service = walk.service;
    const PRESPsServiceRemoteWriterRO *ro = remote.ro;
    const PRESPsServiceRemoteWriterRW *rw = remote.rw;
    const uint32_t readerId = walk.localKey->objectId;
    const PRESLocatorQosPolicy noLocators = {0, {}};
    const PRESLocatorQosPolicy &channelLocators =
        channel < rw->channels.length && rw->channels.entries != nullptr
            ? rw->channels.entries[channel].locators
            : noLocators;
    PRESRemoteWriterLinkProperty property;
    memset(&property, 0, sizeof(property));
    const PRESPsLinkGuidText guidText = PRESPsLink_guidText(channelGuid);
    if (reader->reliable != 0 && ro->reliable != 0) {
        COMMENDRemoteWriterProperty &p = property.reliable;
        p.windowSize = PRES_PS_RELIABLE_READER_WINDOW;
        p.ackSetSize = PRES_PS_RELIABLE_READER_WINDOW;
        p.unicastLocatorCount = PRESPsLink_copyLocators(p.unicastLocators, COMMEND_SRR_DESTINATION_COUNT_MAX,
                                                        ro->unicast.locators);
        p.writerLocatorCount = PRESPsLink_copyLocators(
            p.writerLocators, COMMEND_SRR_SESSION_ENTRYPORT_COUNT_MAX, channelLocators);
        p.highestKnownSn = PRESPsService_remoteWriterHighestKnownSn(
            service, *rw, channelGuid, channel, remote.recordWR, walk.methodName, walk.worker);
        p.lastReceivedSn = firstSn;
        p.requestDepthWriter = ro->serviceKind == 1 ? 1 : 0;
        p.positiveAcksDisabled = rw->disablePositiveAcks;
        p.legacyWriter = PRESPsLink_isOldPeer(ro->vendorId, ro->productVersion);
        COMMENDReaderService *srr = service->srReaderService;
        return PRESPsLink_noteRegistration(
            srr->assertRemoteWriter(srr, readerId, &channelGuid, &matchHandle, &matchHandle, &p, walk.worker),
            walk.methodName, "srr->assertRemoteWriter", guidText, readerId, "reliable reader",
            PRES_MATCH_SERVICE_RELIABLE, &match->assertedServices);
    }
    if (reader->reliable == 0) {
        COMMENDBeRemoteWriterLocators &p = property.bestEffort;
        p.count = PRESPsLink_copyLocators(p.locators, COMMEND_BER_ENTRYPORT_COUNT_MAX, channelLocators);
        COMMENDReaderService *ber = service->beReaderService;
        return PRESPsLink_noteRegistration(
            ber->assertRemoteWriter(ber, readerId, &channelGuid, &matchHandle, &matchHandle, &p, walk.worker),
            walk.methodName, "ber->assertRemoteWriter", guidText, readerId, "best effort reader",
            PRES_MATCH_SERVICE_BEST_EFFORT, &match->assertedServices);
    }
    return true;
}

// Records the pair once per channel of the remote writer and links the channels that match:
// the writer's queue in the reader, the engine registration, the alive match count. The remote
// writer's claim is released on every path before a status is delivered. False when the walk is
// to stop.
bool PRESPsLink_linkReaderPair(const PRESPsLinkWalk &walk, PRESPsServiceReaderRW *reader,
                               PRESPsLinkRemoteWriter &remote) {
    PRESPsService *service = walk.service;
    REDAWorker *worker = walk.worker;
    const char *methodName = walk.methodName;
    PRESPsServiceRemoteWriterRW *rw = remote.rw;
    const uint32_t readerId = walk.localKey->objectId;
    const bool userReader = !PRESPsLink_isBuiltin(readerId);
    const bool keyless = PRESPsLink_isKeylessReader(readerId);
    const MIGGuid writerGuid = PRESPsServiceRemoteEndpointKey_toGuid(*remote.key);

    const int32_t channelCount = rw->channelCount;
    if (!PRESPsLink_isRemoteWriterSound(service, *remote.ro, *rw)) {
        PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &QAVLOG_INVALID_s, "remote writer channels");
        remote.release();
        return true;
    }

    PRESPsLinkMatchState state(service);
    const int32_t filter =
        PRESPsLink_matchPartitionAndFilter(service, rw->partitionWR, reader->groupPartitionWR, rw->channels,
                                           reader->contentFilter, &state.sequence, worker);
    bool matched0 = filter != PRES_PS_FILTER_NO_MATCH;
    bool qosTested = false;
    bool qosFailed = false;
    PRESIncompatibleQosStatus incompatible = reader->status.requestedIncompatibleQos;
    bool linked = false;

    const PRESPsServiceReaderMatchRO matchRO = {reader->handle->recordWR, remote.recordWR, 0, 0};
    for (int32_t i = 0; i < channelCount; ++i) {
        MIGGuid channelGuid = writerGuid;
        channelGuid.objectId += (uint32_t)i << 8;
        const PRESPsServiceReaderMatchKey key = {PRESPsServiceRemoteEndpointKey_fromGuid(channelGuid),
                                                 readerId};
        REDAWeakReference matchWR = REDA_WEAK_REFERENCE_INVALID;
        auto *match = static_cast<PRESPsServiceReaderMatchRW *>(PRESPsLink_assertNewMatch(
            walk, {PRES_PS_SERVICE_READER_WRITER_MATCH, PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE},
            userReader, &key, &matchRO, &matchWR));
        if (match == nullptr) {
            continue;
        }
        memset(match, 0, sizeof(*match));
        match->state = PRES_MATCH_STATE_CREATED;
        match->remoteWriterGuid = *remote.key;
        match->awaitedSn = REDA_SEQUENCE_NUMBER_UNKNOWN;

        if (!qosTested && matched0) {
            qosTested = true;
            matched0 =
                PRESPsService_isRemoteWriterLocalReaderCompatible(reader, &incompatible, remote.ro, rw);
            qosFailed = !matched0;
        }
        const bool matched = matched0 && (filter != PRES_PS_FILTER_MATCH_SOME_CHANNELS ||
                                          PRESPsLink_channelFlag(state.sequence, i));
        match->matched = matched ? 1 : 0;
        if (!matched) {
            REDACursor_finishReadWriteArea(walk.matchCursor);
            continue;
        }
        if (!linked) {
            match->firstChannel = 1;
        }

        int32_t failReason = 0;
        REDASequenceNumber firstSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
        const int32_t channelFlag = i != 0 ? 1 : 0;
        void *writerQueue = nullptr;
        if (keyless) {
            match->keylessWriterQueue = PRESPsReaderQueue_getRemoteWriterQueue(
                reader->queue, &failReason, &firstSn, &channelGuid, &remote.ro->virtualGuid, &rw->lifespan,
                &remote.ro->durability, remote.ro->serviceKind, channelFlag);
            writerQueue = match->keylessWriterQueue;
        } else {
            match->keyedWriterQueue = PRESCstReaderCollator_getRemoteWriterQueue(
                reader->collator, &failReason, &firstSn, &channelGuid, &remote.ro->virtualGuid, &rw->lifespan,
                &remote.ro->durability, remote.ro->serviceKind, channelFlag);
            writerQueue = match->keyedWriterQueue;
        }
        if (writerQueue == nullptr) {
            const char *queueName = keyless ? "psRemoteWriterQueue" : "cstRemoteWriterQueue";
            const int32_t limit = keyless ? PRES_READER_QUEUE_REMOTE_WRITER_LIMIT
                                          : PRES_CST_READER_COLLATOR_REMOTE_WRITER_LIMIT;
            if (failReason == limit) {
                PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &QAVLOG_GET_FAILURE_s, queueName);
                match->matched = 0;
                REDACursor_finishReadWriteArea(walk.matchCursor);
                continue;
            }
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, queueName);
            return false;
        }
        if (channelCount > 1) {
            // Each channel numbers its own samples, while the reader's record of what it showed
            // counts the writer's: a channel starts where it says, and the record drops repeats.
            firstSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
        }
        if ((reader->durability.kind == PRES_DURABILITY_TRANSIENT ||
             reader->durability.kind == PRES_DURABILITY_PERSISTENT) &&
            reader->durability.directCommunication == 0 && remote.ro->serviceKind != 1) {
            firstSn = PRES_PS_LINK_NO_DIRECT_SN;
        }
        const COMMENDPresHandle matchHandle = {matchWR, 0};
        if (!PRESPsLink_assertRemoteWriterChannel(walk, reader, remote, i, channelGuid, firstSn, matchHandle,
                                                  match)) {
            return false;
        }
        match->state = PRES_MATCH_STATE_ACTIVE;
        ++rw->aliveMatchCount;
        linked = true;
        REDACursor_finishReadWriteArea(walk.matchCursor);
    }
    remote.release();

    if (linked) {
        PRESPsService_updateReaderMatchStatus(service, reader, &writerGuid, PRES_MATCH_CHANGE_NEW_ACTIVE,
                                              worker);
        PRESPsService_log(QAVLog_LEVEL_CONTENT, methodName, &PRES_PS_LINK_LIVELINESS_CHANGE_ss, "reader",
                          "NEW ACTIVE");
        if (userReader) {
            PRESPsLink_callNewMatchingPair(service, &reader->handle->head, writerGuid, worker);
        }
    }
    if (qosFailed) {
        reader->status.requestedIncompatibleQos = incompatible;
        PRESPsService_deliverReaderStatus(service, reader, PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS, worker);
    }
    return true;
}

// ---- the walks ----

// The three tables a side's walks use, each with its name.
struct PRESPsLinkTables {
    PRESPsServiceTable PRESPsService::*local;
    const char *localName;
    PRESPsServiceTable PRESPsService::*match;
    const char *matchName;
    PRESPsServiceTable PRESPsService::*remote;
    const char *remoteName;
};

// What differs between the writer's walks and the reader's: the tables and record types, the
// order in which the eligibility test takes the pair, what a remote endpoint needs before its
// pairs are linked, whether a walk over local endpoints claims the remote endpoint for each
// pair, and the linking of one pair.
struct PRESPsLinkWriterSide {
    using LocalRW = PRESPsServiceWriterRW;
    using RemoteRO = PRESPsServiceRemoteReaderRO;
    using RemoteRW = PRESPsServiceRemoteReaderRW;
    // A remote reader's locator lists.
    using Prepared = PRESPsLinkReaderLists;
    static constexpr PRESPsLinkTables TABLES = {&PRESPsService::writerTable,
                                                PRES_PS_SERVICE_WRITER_TABLE,
                                                &PRESPsService::writerMatchingRemoteReaderTable,
                                                PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE,
                                                &PRESPsService::remoteReaderTable,
                                                PRES_PS_SERVICE_REMOTE_READER_TABLE};
    static constexpr int32_t ENDPOINT_CLASS = PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER;
    // Pairs only read a remote reader: a walk over the local writers links them from its copy.
    static constexpr bool CLAIMS_REMOTE_PER_PAIR = false;

    static constexpr size_t FLAGS_OFFSET = offsetof(LocalRW, writerFlags);
    static uint32_t flags(const LocalRW &writer) { return writer.writerFlags; }
    static bool isEligible(uint32_t writerId, uint32_t readerId, const REDAWeakReference &writerTopicTypeWR,
                           const REDAWeakReference &readerTopicTypeWR) {
        return PRESPsService_isEligiblePair(writerId, readerId, &writerTopicTypeWR, &readerTopicTypeWR);
    }
    static bool prepare(Prepared &lists, const RemoteRO &ro, const char *methodName) {
        return PRESPsLink_buildReaderLists(&lists, ro, methodName);
    }
    static bool linkPair(const PRESPsLinkWalk &walk, LocalRW *writer, PRESPsLinkRemoteReader &reader,
                         Prepared &lists) {
        return PRESPsLink_linkWriterPair(walk, writer, reader, lists);
    }
};

struct PRESPsLinkReaderSide {
    using LocalRW = PRESPsServiceReaderRW;
    using RemoteRO = PRESPsServiceRemoteWriterRO;
    using RemoteRW = PRESPsServiceRemoteWriterRW;
    struct Prepared {};
    static constexpr PRESPsLinkTables TABLES = {&PRESPsService::readerTable,
                                                PRES_PS_SERVICE_READER_TABLE,
                                                &PRESPsService::readerMatchingRemoteWriterTable,
                                                PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE,
                                                &PRESPsService::remoteWriterTable,
                                                PRES_PS_SERVICE_REMOTE_WRITER_TABLE};
    static constexpr int32_t ENDPOINT_CLASS = PRES_PS_SERVICE_ENDPOINT_CLASS_READER;
    // Pairs count themselves in the remote writer's alive match count.
    static constexpr bool CLAIMS_REMOTE_PER_PAIR = true;

    static constexpr size_t FLAGS_OFFSET = offsetof(LocalRW, readerFlags);
    static uint32_t flags(const LocalRW &reader) { return reader.readerFlags; }
    static bool isEligible(uint32_t readerId, uint32_t writerId, const REDAWeakReference &readerTopicTypeWR,
                           const REDAWeakReference &writerTopicTypeWR) {
        return PRESPsService_isEligiblePair(writerId, readerId, &writerTopicTypeWR, &readerTopicTypeWR);
    }
    static bool prepare(Prepared &, const RemoteRO &, const char *) { return true; }
    static bool linkPair(const PRESPsLinkWalk &walk, LocalRW *reader, PRESPsLinkRemoteWriter &writer,
                         Prepared &) {
        return PRESPsLink_linkReaderPair(walk, reader, writer);
    }
};

// Copies into copy, each alone, the fields a walk over local endpoints filters on before it claims
// one: its state, its topic type and its flags. A copy of the whole area would read the writer's
// sending flag, which an operation of another thread clears after it left the area.
template <typename Side>
bool PRESPsLink_copyFilterFields(REDACursor *cursor, typename Side::LocalRW *copy) {
    using LocalRW = typename Side::LocalRW;
    const struct {
        size_t offset;
        size_t length;
    } fields[] = {
        {offsetof(LocalRW, handleStorage.head.state), sizeof(copy->handleStorage.head.state)},
        {offsetof(LocalRW, handleStorage.topicTypeWR), sizeof(copy->handleStorage.topicTypeWR)},
        {Side::FLAGS_OFFSET, sizeof(uint32_t)},
    };
    for (const auto &field : fields) {
        if (!REDACursor_copyReadWriteArea(cursor, nullptr, reinterpret_cast<char *>(copy) + field.offset,
                                          (int32_t)field.length, (int32_t)field.offset, 0)) {
            return false;
        }
    }
    return true;
}

// Links one local endpoint with every eligible remote endpoint of the other kind. The local
// endpoint stays entered for the whole walk; each remote record is claimed while its pair is
// linked.
template <typename Side>
bool PRESPsLink_linkToRemotes(PRESPsService *service, const REDAWeakReference *localWR,
                              const char *methodName, REDAWorker *worker) {
    using RemoteRO = typename Side::RemoteRO;
    using RemoteRW = typename Side::RemoteRW;
    const PRESPsLinkTables &tables = Side::TABLES;
    PRESPsServiceCursorStack cursors;
    REDACursor *localCursor = cursors.push(
        PRESPsService_startCursor(&(service->*tables.local), 0, tables.localName, false, methodName, worker));
    if (localCursor == nullptr) {
        return false;
    }
    REDACursor *matchCursor = cursors.push(
        PRESPsService_startCursor(&(service->*tables.match), 0, tables.matchName, true, methodName, worker));
    if (matchCursor == nullptr) {
        return false;
    }
    REDACursor *remoteCursor = cursors.push(PRESPsService_startCursor(
        &(service->*tables.remote), 0, tables.remoteName, true, methodName, worker));
    if (remoteCursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(localCursor, nullptr, localWR)) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, tables.localName);
        return true;
    }
    const auto *localKey = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(localCursor));
    auto *local = static_cast<typename Side::LocalRW *>(REDACursor_modifyReadWriteArea(localCursor));
    if (localKey == nullptr || local == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, tables.localName);
        return false;
    }
    if (local->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, methodName, &QAVLOG_ALREADY_DESTROYED_s, tables.localName);
        return true;
    }
    // The local endpoint stays entered for the whole walk; other cursors may reach it meanwhile.
    REDACursor_clearReadWriteAreaOwner(localCursor);
    if (local->status.deadlineChanged != 0) {
        if (!PRESPsService_updateDeadline(service, local, Side::ENDPOINT_CLASS, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "updateDeadline");
            return false;
        }
        local->status.deadlineChanged = 0;
    }
    if ((Side::flags(*local) & PRES_ENDPOINT_FLAG_MATCHED) == 0) {
        return true;
    }
    bool pairFailed = false;
    const PRESPsLinkWalk walk = {service,     worker,   methodName,
                                 matchCursor, localKey, REDACursor_getRecordExclusiveArea(localCursor),
                                 &pairFailed};
    typename Side::Prepared prepared;
    while (REDACursor_gotoNext(remoteCursor)) {
        const auto *key =
            static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKey(remoteCursor));
        const auto *ro = static_cast<const RemoteRO *>(REDACursor_getReadOnlyArea(remoteCursor));
        if (key == nullptr || ro == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                              tables.remoteName);
            return false;
        }
        if (!Side::isEligible(localKey->objectId, key->objectId, local->handle->topicTypeWR,
                              ro->topicTypeWR)) {
            continue;
        }
        auto *rw = static_cast<RemoteRW *>(REDACursor_modifyReadWriteArea(remoteCursor));
        if (rw == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                              tables.remoteName);
            return false;
        }
        if (rw->valid == 0 || !Side::prepare(prepared, *ro, methodName)) {
            REDACursor_finishReadWriteArea(remoteCursor);
            continue;
        }
        REDAWeakReference remoteWR = REDA_WEAK_REFERENCE_INVALID;
        if (!REDACursor_getWeakReference(remoteCursor, nullptr, &remoteWR)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                              tables.remoteName);
            return false;
        }
        PRESPsLinkRemote<RemoteRO, RemoteRW> remote = {key, ro, rw, remoteWR, remoteCursor};
        if (!Side::linkPair(walk, local, remote, prepared)) {
            return false;
        }
    }
    return !pairFailed;
}

// Links one remote endpoint with every eligible local endpoint of the other kind. The remote
// endpoint is judged on a copy, as is every local endpoint; only an eligible local endpoint is
// entered, for its pair only.
template <typename Side>
bool PRESPsLink_linkToLocals(PRESPsService *service, const REDAWeakReference *remoteWR,
                             const char *methodName, REDAWorker *worker) {
    using RemoteRO = typename Side::RemoteRO;
    using RemoteRW = typename Side::RemoteRW;
    const PRESPsLinkTables &tables = Side::TABLES;
    PRESPsServiceCursorStack cursors;
    REDACursor *remoteCursor = cursors.push(PRESPsService_startCursor(
        &(service->*tables.remote), 0, tables.remoteName, false, methodName, worker));
    if (remoteCursor == nullptr) {
        return false;
    }
    REDACursor *matchCursor = cursors.push(
        PRESPsService_startCursor(&(service->*tables.match), 0, tables.matchName, true, methodName, worker));
    if (matchCursor == nullptr) {
        return false;
    }
    REDACursor *localCursor = cursors.push(
        PRESPsService_startCursor(&(service->*tables.local), 0, tables.localName, false, methodName, worker));
    if (localCursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(remoteCursor, nullptr, remoteWR)) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, tables.remoteName);
        return true;
    }
    const auto *key = static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKey(remoteCursor));
    const auto *ro = static_cast<const RemoteRO *>(REDACursor_getReadOnlyArea(remoteCursor));
    RemoteRW remoteCopy;
    if (key == nullptr || ro == nullptr ||
        !REDACursor_copyReadWriteArea(remoteCursor, nullptr, &remoteCopy, (int32_t)sizeof(remoteCopy), 0,
                                      0)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_COPY_FAILURE_s, tables.remoteName);
        return false;
    }
    typename Side::Prepared prepared;
    if (remoteCopy.valid == 0 || !Side::prepare(prepared, *ro, methodName)) {
        return true;
    }
    typename Side::LocalRW copy;
    bool pairFailed = false;
    while (REDACursor_gotoNext(localCursor)) {
        if (!PRESPsLink_copyFilterFields<Side>(localCursor, &copy)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_COPY_FAILURE_s, tables.localName);
            return false;
        }
        if (copy.handleStorage.head.state != PRES_ENTITY_STATE_ENABLED ||
            (Side::flags(copy) & PRES_ENDPOINT_FLAG_MATCHED) == 0) {
            continue;
        }
        const auto *localKey = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(localCursor));
        if (localKey == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, tables.localName);
            return false;
        }
        if (!Side::isEligible(localKey->objectId, key->objectId, copy.handleStorage.topicTypeWR,
                              ro->topicTypeWR)) {
            continue;
        }
        auto *local = static_cast<typename Side::LocalRW *>(REDACursor_modifyReadWriteArea(localCursor));
        if (local == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, tables.localName);
            return false;
        }
        if (local->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
            REDACursor_finishReadWriteArea(localCursor);
            continue;
        }
        REDACursor_clearReadWriteAreaOwner(localCursor);
        PRESPsLinkRemote<RemoteRO, RemoteRW> remote = {key, ro, &remoteCopy, *remoteWR, nullptr};
        if constexpr (Side::CLAIMS_REMOTE_PER_PAIR) {
            remote.rw = static_cast<RemoteRW *>(REDACursor_modifyReadWriteArea(remoteCursor));
            if (remote.rw == nullptr) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                                  tables.remoteName);
                return false;
            }
            if (remote.rw->valid == 0) {
                return true;  // being removed since the walk began
            }
            remote.claimCursor = remoteCursor;
        }
        const PRESPsLinkWalk walk = {service,     worker,   methodName,
                                     matchCursor, localKey, REDACursor_getRecordExclusiveArea(localCursor),
                                     &pairFailed};
        if (!Side::linkPair(walk, local, remote, prepared)) {
            return false;
        }
        REDACursor_finishReadWriteArea(localCursor);
    }
    return !pairFailed;
}

// ---- matched statuses ----

// One change of a match in an endpoint's matched status and, when activity is given, in its
// activity status: the matched status counts a new match before the activity status changes
// and an ended one after it. Each status changed is delivered.
template <typename LocalRW>
void PRESPsLink_countMatchChange(PRESPsService *service, LocalRW *local,
                                 bool (*deliver)(PRESPsService *, LocalRW *, uint32_t, REDAWorker *),
                                 PRESMatchedStatus *matched, uint32_t matchedBit,
                                 PRESLivelinessChangedStatus *activity, uint32_t activityBit,
                                 PRESMatchChangeKind kind, const MIGGuid *remoteGuid, REDAWorker *worker) {
    const PRESInstanceHandle handle = PRESPsService_instanceHandleOfGuid(*remoteGuid);
    if (kind == PRES_MATCH_CHANGE_NEW_ACTIVE) {
        ++matched->currentCount;
        ++matched->totalCount;
        ++matched->totalCountChange;
        ++matched->currentCountChange;
        if (matched->currentCountPeak < matched->currentCount) {
            matched->currentCountPeak = matched->currentCount;
        }
        matched->lastHandle = handle;
        deliver(service, local, matchedBit, worker);
    }
    if (activity != nullptr) {
        PRESPsService_updateLivelinessChangedCounts(activity, kind, remoteGuid);
        deliver(service, local, activityBit, worker);
    }
    if (kind == PRES_MATCH_CHANGE_ACTIVE_DELETED || kind == PRES_MATCH_CHANGE_INACTIVE_DROPPED) {
        --matched->currentCount;
        --matched->currentCountChange;
        matched->lastHandle = handle;
        deliver(service, local, matchedBit, worker);
    }
}

// ---- the link events ----

// What an event links for each kind of endpoint it names.
struct PRESPsLinkEventWalks {
    const char *methodName;
    bool (*forWriter)(PRESPsService *, const REDAWeakReference *, REDAWorker *);
    const char *forWriterName;
    bool (*forReader)(PRESPsService *, const REDAWeakReference *, REDAWorker *);
    const char *forReaderName;
};

int PRESPsLink_onLinkEvent(const PRESPsLinkEventWalks &walks, QAVEventGeneratorListener *listener,
                           const void *storage, REDAWorker *worker) {
    PRESPsServiceLinkEventStorage event{};
    PRESPsService *service = PRESPsService_openEvent(listener, storage, &event);
    if (service == nullptr) {
        return 0;
    }
    const int32_t kind = PRESPsService_getEndpointKind(event.entityKind);
    if (kind != PRES_ENDPOINT_KIND_WRITER && kind != PRES_ENDPOINT_KIND_READER) {
        return 0;
    }
    const bool writer = kind == PRES_ENDPOINT_KIND_WRITER;
    if (!(writer ? walks.forWriter : walks.forReader)(service, &event.endpointWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, walks.methodName, &QAVLOG_CREATION_FAILURE_s,
                          writer ? walks.forWriterName : walks.forReaderName);
    }
    return 0;
}

}  // namespace

// ---- locator lists ----

bool PRESPsService_appendLocatorsToList(int32_t *nodeIndex, PRESPsServiceLocatorNodes *nodes,
                                        QAVNetioLocatorList *list, const PRESLocatorQosPolicy *locators) {
    const int32_t count = locators->count;
    const int32_t index = *nodeIndex;
    if (count < 0 || count > PRES_LOCATOR_QOS_POLICY_MAX_COUNT || index < 0 ||
        index > PRES_PS_SERVICE_LINK_LOCATOR_NODE_MAX - count) {
        return false;
    }
    QAVNetioLocator *next = &nodes->node[index];
    if (list->length > 0 && list->locators + list->length != next) {
        return false;
    }
    if (list->length == 0) {
        list->locators = next;
    }
    for (int32_t i = 0; i < count; ++i) {
        next[i] = locators->locators[i];
    }
    list->length += (uint32_t)count;
    list->maximum = (int32_t)list->length;
    *nodeIndex = index + count;
    return true;
}

// ---- statuses ----

PRESLivelinessChangedStatus *PRESPsService_updateLivelinessChangedCounts(PRESLivelinessChangedStatus *status,
                                                                         PRESMatchChangeKind kind,
                                                                         const MIGGuid *remoteGuid) {
    switch (kind) {
        case PRES_MATCH_CHANGE_NEW_ACTIVE:
            ++status->aliveCount;
            ++status->aliveCountChange;
            break;
        case PRES_MATCH_CHANGE_BECAME_ACTIVE:
            ++status->aliveCount;
            ++status->aliveCountChange;
            --status->notAliveCount;
            --status->notAliveCountChange;
            break;
        case PRES_MATCH_CHANGE_INACTIVE_DROPPED:
            --status->notAliveCount;
            --status->notAliveCountChange;
            break;
        case PRES_MATCH_CHANGE_BECAME_INACTIVE:
            --status->aliveCount;
            --status->aliveCountChange;
            ++status->notAliveCount;
            ++status->notAliveCountChange;
            break;
        case PRES_MATCH_CHANGE_ACTIVE_DELETED:
        default:
            --status->aliveCount;
            --status->aliveCountChange;
            break;
    }
    status->lastHandle = PRESPsService_instanceHandleOfGuid(*remoteGuid);
    return status;
}

PRESMatchChangeKind PRESPsService_updateWriterMatchStatus(PRESPsService *service,
                                                          PRESPsServiceWriterRW *writer,
                                                          const MIGGuid *remoteReaderGuid, int32_t reliable,
                                                          PRESMatchChangeKind kind, REDAWorker *worker) {
    PRESPsLink_countMatchChange(service, writer, PRESPsService_deliverWriterStatus,
                                &writer->status.publicationMatched, PRES_STATUS_PUBLICATION_MATCHED,
                                reliable != 0 ? &writer->status.reliableReaderActivity : nullptr,
                                PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED, kind, remoteReaderGuid, worker);
    return kind;
}

void PRESPsService_updateReaderMatchStatus(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                           const MIGGuid *remoteWriterGuid, PRESMatchChangeKind kind,
                                           REDAWorker *worker) {
    PRESPsLink_countMatchChange(service, reader, PRESPsService_deliverReaderStatus,
                                &reader->status.subscriptionMatched, PRES_STATUS_SUBSCRIPTION_MATCHED,
                                &reader->status.livelinessChanged, PRES_STATUS_LIVELINESS_CHANGED, kind,
                                remoteWriterGuid, worker);
}

// ---- the walks ----

bool PRESPsService_linkToRemoteReader(PRESPsService *service, const REDAWeakReference *localWriterWR,
                                      REDAWorker *worker) {
    return PRESPsLink_linkToRemotes<PRESPsLinkWriterSide>(service, localWriterWR,
                                                          "PRESPsService_linkToRemoteReader", worker);
}

bool PRESPsService_linkToLocalWriter(PRESPsService *service, const REDAWeakReference *remoteReaderWR,
                                     REDAWorker *worker) {
    return PRESPsLink_linkToLocals<PRESPsLinkWriterSide>(service, remoteReaderWR,
                                                         "PRESPsService_linkToLocalWriter", worker);
}

bool PRESPsService_linkToRemoteWriter(PRESPsService *service, const REDAWeakReference *localReaderWR,
                                      REDAWorker *worker) {
    return PRESPsLink_linkToRemotes<PRESPsLinkReaderSide>(service, localReaderWR,
                                                          "PRESPsService_linkToRemoteWriter", worker);
}

bool PRESPsService_linkToLocalReader(PRESPsService *service, const REDAWeakReference *remoteWriterWR,
                                     REDAWorker *worker) {
    return PRESPsLink_linkToLocals<PRESPsLinkReaderSide>(service, remoteWriterWR,
                                                         "PRESPsService_linkToLocalReader", worker);
}

// ---- the link events ----

int PRESPsService_onLinkToRemoteEndpointEvent(QAVEventGeneratorListener *listener, QAVClockTime *,
                                              QAVClockTime *, const QAVClockTime *, const QAVClockTime *,
                                              const QAVClockTime *, const void *storage, REDAWorker *worker) {
    static const PRESPsLinkEventWalks WALKS = {"PRESPsService_onLinkToRemoteEndpointEvent",
                                               PRESPsService_linkToRemoteReader, "linkToRemoteReader",
                                               PRESPsService_linkToRemoteWriter, "linkToRemoteWriter"};
    return PRESPsLink_onLinkEvent(WALKS, listener, storage, worker);
}

int PRESPsService_onLinkToLocalEndpointEvent(QAVEventGeneratorListener *listener, QAVClockTime *,
                                             QAVClockTime *, const QAVClockTime *, const QAVClockTime *,
                                             const QAVClockTime *, const void *storage, REDAWorker *worker) {
    // The event names the remote endpoint: a remote writer is linked with the local readers.
    static const PRESPsLinkEventWalks WALKS = {"PRESPsService_onLinkToLocalEndpointEvent",
                                               PRESPsService_linkToLocalReader, "linkToLocalReader",
                                               PRESPsService_linkToLocalWriter, "linkToLocalWriter"};
    return PRESPsLink_onLinkEvent(WALKS, listener, storage, worker);
}
