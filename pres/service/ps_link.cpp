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

const QAVLogMessageTemplate PRES_PS_SERVICE_ASSERT_REMOTE_sxs = {
    0x020D6A01, "assert remote %s, local 0x%08X in %s service\n"};
const QAVLogMessageTemplate PRES_PS_SERVICE_LIVELINESS_CHANGE_ss = {0x020D6A02,
                                                                    "%s liveliness change to %s\n"};

namespace {

constexpr const char *PRES_PS_LINK_EVENT_METHOD_REMOTE = "PRESPsService_onLinkToRemoteEndpointEvent";
constexpr const char *PRES_PS_LINK_EVENT_METHOD_LOCAL = "PRESPsService_onLinkToLocalEndpointEvent";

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

// The low six bits decide whether an endpoint is keyed.
bool PRESPsLink_isKeyed(uint32_t kind) {
    const uint32_t role = kind & PRES_ENTITY_KIND_ROLE_MASK;
    return role == PRES_ENTITY_KIND_WRITER_WITH_KEY || role == PRES_ENTITY_KIND_READER_WITH_KEY ||
           role == PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY;
}

// Keyless readers keep a PRESPsReaderQueue, the others a collator.
bool PRESPsLink_isKeylessReader(uint32_t objectId) {
    const uint32_t role = objectId & PRES_ENTITY_KIND_ROLE_MASK;
    return role == PRES_ENTITY_KIND_WRITER_NO_KEY || role == PRES_ENTITY_KIND_READER_NO_KEY ||
           role == PRES_ENTITY_KIND_VENDOR_READER_NO_KEY;
}

// Whether a writer and a reader of these kinds and topic/type records may be paired at all.
bool PRESPsLink_isEligible(uint32_t writerObjectId, uint32_t readerObjectId,
                           const REDAWeakReference &writerTopicType,
                           const REDAWeakReference &readerTopicType) {
    const uint32_t w = writerObjectId & 0xff;
    const uint32_t r = readerObjectId & 0xff;
    const uint32_t readerRole = r & PRES_ENTITY_KIND_ROLE_MASK;
    if (readerRole == PRES_ENTITY_KIND_VENDOR_READER_NO_KEY ||
        readerRole == PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY) {
        return false;
    }
    if (PRESPsLink_isKeyed(w) != PRESPsLink_isKeyed(r)) {
        return false;
    }
    if ((w & PRES_ENTITY_KIND_BUILTIN_BIT) != (r & PRES_ENTITY_KIND_BUILTIN_BIT)) {
        return false;
    }
    if (!(w == 0x42 || w == 0x43 || r == 0x44 || r == 0x47 ||
          (w & PRES_ENTITY_KIND_VENDOR_SPECIFIC_BIT) == (r & PRES_ENTITY_KIND_VENDOR_SPECIFIC_BIT))) {
        return false;
    }
    // The same record of the participant's topic/type table: same topic and type names.
    return writerTopicType.manager != nullptr && writerTopicType.manager == readerTopicType.manager &&
           writerTopicType.index == readerTopicType.index;
}

MIGGuid PRESPsLink_guid(const PRESPsServiceRemoteEndpointKey &key) {
    return {{key.hostId, key.appId, key.instanceId}, key.objectId};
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

// The instance handle naming a remote endpoint: its GUID's four words, each big-endian.
PRESInstanceHandle PRESPsLink_guidToInstanceHandle(const MIGGuid *guid) {
    PRESInstanceHandle handle = {};
    const uint32_t words[4] = {guid->prefix.hostId, guid->prefix.appId, guid->prefix.instanceId,
                               guid->objectId};
    for (int32_t i = 0; i < 4; ++i) {
        handle.keyHash.value[4 * i] = (unsigned char)(words[i] >> 24);
        handle.keyHash.value[4 * i + 1] = (unsigned char)(words[i] >> 16);
        handle.keyHash.value[4 * i + 2] = (unsigned char)(words[i] >> 8);
        handle.keyHash.value[4 * i + 3] = (unsigned char)words[i];
    }
    handle.keyHash.length = 16;
    handle.isValid = 1;
    return handle;
}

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

void PRESPsLink_callNewMatchingPair(PRESPsService *service, const MIGGuid &localGuid,
                                    const MIGGuid &remoteGuid, REDAWorker *worker) {
    auto *hook = static_cast<PRESPsServiceStatusListener *>(service->statusListener);
    if (hook != nullptr && hook->onNewMatchingPair != nullptr) {
        hook->onNewMatchingPair(hook->listenerData, &localGuid, &remoteGuid, worker);
    }
}

// A match state whose buffer goes back to the service's pool when the pair is done.
class PRESPsLinkMatchState {
public:
    explicit PRESPsLinkMatchState(PRESPsService *service) : service_(service) {}
    PRESPsLinkMatchState(const PRESPsLinkMatchState &) = delete;
    PRESPsLinkMatchState &operator=(const PRESPsLinkMatchState &) = delete;
    ~PRESPsLinkMatchState() {
        if (sequence.buffer != nullptr) {
            PRESSequenceOctet_finalizeToPool(&sequence, service_->locatorFilterMatchStatusPool);
        }
    }
    PRESSequenceOctet sequence = {0, 0, nullptr};

private:
    PRESPsService *service_;
};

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

// ---- one local writer and one remote reader ----

struct PRESPsLinkWriterSide {
    PRESPsService *service;
    REDAWorker *worker;
    const char *methodName;
    REDACursor *matchCursor;        // on "pres writer matching remote reader", locked
    PRESPsServiceWriterRW *writer;  // its area held, the claim dropped
    const PRESPsServiceEndpointKey *writerKey;
    REDAExclusiveArea *writerArea;
};

struct PRESPsLinkRemoteReader {
    const PRESPsServiceRemoteEndpointKey *key;
    const PRESPsServiceRemoteReaderRO *ro;
    const PRESPsServiceRemoteReaderRW *rw;
    REDAWeakReference recordWR;
    // The cursor that claims the remote reader until its registration is built; NULL when rw is
    // a copy.
    REDACursor *claimCursor;
    PRESPsLinkReaderLists *lists;
};

void PRESPsLink_releaseRemote(REDACursor *&claimCursor) {
    if (claimCursor != nullptr) {
        REDACursor_finishReadWriteArea(claimCursor);
        claimCursor = nullptr;
    }
}

// Records the pair and, when it matches, registers the reader on the writer's channels. False
// when the walk is to stop. The remote reader's claim (if any) is released on every path.
bool PRESPsLink_linkWriterPair(const PRESPsLinkWriterSide &side, PRESPsLinkRemoteReader &reader) {
    PRESPsService *service = side.service;
    REDAWorker *worker = side.worker;
    const char *methodName = side.methodName;
    PRESPsServiceWriterRW *writer = side.writer;
    const uint32_t writerId = side.writerKey->objectId;
    const bool userWriter = !PRESPsLink_isBuiltin(writerId);
    const PRESPsServiceWriterMatchKey key = {*reader.key, writerId};

    const int32_t maximum = service->allocation[PRES_PS_SERVICE_WRITER_READER_MATCH].allocation.maximal;
    int32_t &matchCount = service->count[PRES_PS_SERVICE_WRITER_READER_MATCH];
    if (userWriter && maximum >= 0 && matchCount >= maximum) {
        if (!REDACursor_gotoKeyEqual(side.matchCursor, nullptr, &key)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_EXCEED_MAXIMUM_sd,
                              PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE, maximum);
        }
        PRESPsLink_releaseRemote(reader.claimCursor);
        return true;
    }

    const PRESPsServiceWriterMatchRO matchRO = {writer->handle->recordWR, reader.recordWR};
    int existed = 0;
    REDAWeakReference matchWR = REDA_WEAK_REFERENCE_INVALID;
    auto *match = static_cast<PRESPsServiceWriterMatchRW *>(REDACursor_assertAndModifyReadWriteArea(
        side.matchCursor, nullptr, &existed, &matchWR, &key, &matchRO, side.writerArea));
    if (match == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ASSERT_FAILURE_s,
                          PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE);
        return false;
    }
    if (existed) {
        PRESPsLink_releaseRemote(reader.claimCursor);
        REDACursor_finishReadWriteArea(side.matchCursor);
        return true;
    }
    if (userWriter) {
        ++matchCount;
    }
    match->state = PRES_MATCH_STATE_CREATED;
    match->matched = 0;
    match->assertedServices = 0;
    match->engineRemoteReaderWR = REDA_WEAK_REFERENCE_INVALID;
    match->channelMatchState = {0, 0, nullptr};

    bool matched = PRESPsService_hasMatchingPartition(&writer->groupPartitionWR, &reader.rw->partitionWR,
                                                      service, worker);
    int32_t filter = PRES_PS_FILTER_NO_MATCH;
    if (matched) {
        const PRESLocatorFilterQosProperty *channels =
            writer->locatorFilter.length > 0 ? &writer->locatorFilter : nullptr;
        filter = PRESPsService_hasMatchingFilter(service, channels, &reader.rw->contentFilter,
                                                 &match->channelMatchState);
        matched = filter != PRES_PS_FILTER_NO_MATCH;
    }
    if (!matched) {
        PRESPsLink_releaseRemote(reader.claimCursor);
        REDACursor_finishReadWriteArea(side.matchCursor);
        return true;
    }
    PRESIncompatibleQosStatus incompatible = writer->status.offeredIncompatibleQos;
    if (!PRESPsService_isLocalWriterRemoteReaderCompatible(writer, &incompatible, reader.ro, reader.rw)) {
        PRESPsLink_releaseRemote(reader.claimCursor);
        REDACursor_finishReadWriteArea(side.matchCursor);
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
        if (!PRESPsService_assertFilteredwrrRecord(service, side.writerKey, &reader.recordWR, filterIndex,
                                                   worker)) {
            // The pair already owns an index; the one just taken would never be given back.
            PRESPsService_freeWriterFilterIndex(writer, filterIndex);
            return false;
        }
        memcpy(signature, reader.rw->contentFilterPolicy->signature, sizeof(signature));
    }
    PRESPsLinkReaderLists &lists = *reader.lists;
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
    const MIGGuid remoteGuid = PRESPsLink_guid(*reader.key);
    PRESPsLink_releaseRemote(reader.claimCursor);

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
            if (!srw->assertRemoteReader(srw, &writer->channels.engineWriters[i].reliable,
                                         &match->engineRemoteReaderWR, &remoteGuid, &matchHandle,
                                         &property.reliable, worker)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                                  "srw->assertRemoteReader");
                return false;
            }
            PRESPsService_log(QAVLog_LEVEL_REMOTE, methodName, &PRES_PS_SERVICE_ASSERT_REMOTE_sxs,
                              guidText.text, engineWriterId, "reliable writer");
            match->assertedServices |= PRES_MATCH_SERVICE_RELIABLE;
        } else if (remoteReliable == 0) {
            COMMENDWriterService *bew = service->beWriterService;
            property.bestEffort.preferredLocators = channelLocators;
            if (!bew->assertRemoteReader(bew, &writer->channels.engineWriters[i].bestEffort, nullptr,
                                         &remoteGuid, &matchHandle, &property.bestEffort, worker)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                                  "bew->assertRemoteReader");
                return false;
            }
            PRESPsService_log(QAVLog_LEVEL_REMOTE, methodName, &PRES_PS_SERVICE_ASSERT_REMOTE_sxs,
                              guidText.text, engineWriterId, "best effort writer");
            match->assertedServices |= PRES_MATCH_SERVICE_BEST_EFFORT;
        }
    }
    match->state = PRES_MATCH_STATE_ACTIVE;
    REDACursor_finishReadWriteArea(side.matchCursor);

    PRESPsService_updateWriterMatchStatus(service, writer, &remoteGuid, remoteReliable,
                                          PRES_MATCH_CHANGE_NEW_ACTIVE, worker);
    PRESPsService_log(QAVLog_LEVEL_CONTENT, methodName, &PRES_PS_SERVICE_LIVELINESS_CHANGE_ss, "writer",
                      "NEW_ACTIVE");
    if (userWriter) {
        PRESPsLink_callNewMatchingPair(service, writer->handle->head.guid, remoteGuid, worker);
    }
    return true;
}

// ---- one local reader and one remote writer ----

struct PRESPsLinkReaderSide {
    PRESPsService *service;
    REDAWorker *worker;
    const char *methodName;
    REDACursor *matchCursor;        // on "pres reader matching remote writer", locked
    PRESPsServiceReaderRW *reader;  // its area held, the claim dropped
    const PRESPsServiceEndpointKey *readerKey;
    REDAExclusiveArea *readerArea;
};

struct PRESPsLinkRemoteWriter {
    const PRESPsServiceRemoteEndpointKey *key;
    const PRESPsServiceRemoteWriterRO *ro;
    PRESPsServiceRemoteWriterRW *rw;  // claimed through claimCursor, released after the channels
    REDAWeakReference recordWR;
    REDACursor *claimCursor;
};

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
bool PRESPsLink_assertRemoteWriterChannel(const PRESPsLinkReaderSide &side,
                                          const PRESPsLinkRemoteWriter &remote, int32_t channel,
                                          const MIGGuid &channelGuid, const REDASequenceNumber &firstSn,
                                          const COMMENDPresHandle &matchHandle,
                                          PRESPsServiceReaderMatchRW *match) {
    PRESPsService *service = side.service;
    const PRESPsServiceReaderRW *reader = side.reader;
    const PRESPsServiceRemoteWriterRO *ro = remote.ro;
    const PRESPsServiceRemoteWriterRW *rw = remote.rw;
    const uint32_t readerId = side.readerKey->objectId;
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
        p.windowSize = ro->sendQueueSize;
        p.ackSetSize = ro->sendQueueSize;
        p.unicastLocatorCount = PRESPsLink_copyLocators(p.unicastLocators, COMMEND_SRR_DESTINATION_COUNT_MAX,
                                                        ro->unicast.locators);
        p.writerLocatorCount = PRESPsLink_copyLocators(
            p.writerLocators, COMMEND_SRR_SESSION_ENTRYPORT_COUNT_MAX, channelLocators);
        p.highestKnownSn = rw->channelLastAvailableSn != nullptr ? rw->channelLastAvailableSn[channel]
                                                                 : REDA_SEQUENCE_NUMBER_UNKNOWN;
        p.lastReceivedSn = firstSn;
        p.requestDepthWriter = ro->serviceKind == 1 ? 1 : 0;
        p.positiveAcksDisabled = rw->disablePositiveAcks;
        p.legacyWriter = PRESPsLink_isOldPeer(ro->vendorId, ro->productVersion);
        COMMENDReaderService *srr = service->srReaderService;
        if (!srr->assertRemoteWriter(srr, readerId, &channelGuid, &matchHandle, &matchHandle, &p,
                                     side.worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, side.methodName, &QAVLOG_ANY_FAILURE_s,
                              "srr->assertRemoteWriter");
            return false;
        }
        PRESPsService_log(QAVLog_LEVEL_REMOTE, side.methodName, &PRES_PS_SERVICE_ASSERT_REMOTE_sxs,
                          guidText.text, readerId, "reliable reader");
        match->assertedServices |= PRES_MATCH_SERVICE_RELIABLE;
    } else if (reader->reliable == 0) {
        COMMENDBeRemoteWriterLocators &p = property.bestEffort;
        p.count = PRESPsLink_copyLocators(p.locators, COMMEND_BER_ENTRYPORT_COUNT_MAX, channelLocators);
        COMMENDReaderService *ber = service->beReaderService;
        if (!ber->assertRemoteWriter(ber, readerId, &channelGuid, &matchHandle, &matchHandle, &p,
                                     side.worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, side.methodName, &QAVLOG_ANY_FAILURE_s,
                              "ber->assertRemoteWriter");
            return false;
        }
        PRESPsService_log(QAVLog_LEVEL_REMOTE, side.methodName, &PRES_PS_SERVICE_ASSERT_REMOTE_sxs,
                          guidText.text, readerId, "best effort reader");
        match->assertedServices |= PRES_MATCH_SERVICE_BEST_EFFORT;
    }
    return true;
}

// Records the pair once per channel of the remote writer and links the channels that match:
// the writer's queue in the reader, the engine registration, the alive match count. The remote
// writer's claim is released on every path before a status is delivered. False when the walk is
// to stop.
bool PRESPsLink_linkReaderPair(const PRESPsLinkReaderSide &side, PRESPsLinkRemoteWriter &remote) {
    PRESPsService *service = side.service;
    REDAWorker *worker = side.worker;
    const char *methodName = side.methodName;
    PRESPsServiceReaderRW *reader = side.reader;
    PRESPsServiceRemoteWriterRW *rw = remote.rw;
    const uint32_t readerId = side.readerKey->objectId;
    const bool userReader = !PRESPsLink_isBuiltin(readerId);
    const bool keyless = PRESPsLink_isKeylessReader(readerId);
    const MIGGuid writerGuid = PRESPsLink_guid(*remote.key);

    const int32_t channelCount = rw->channelCount;
    if (!PRESPsLink_isRemoteWriterSound(service, *remote.ro, *rw)) {
        PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &QAVLOG_INVALID_s, "remote writer channels");
        PRESPsLink_releaseRemote(remote.claimCursor);
        return true;
    }

    PRESPsLinkMatchState state(service);
    bool matched0 =
        PRESPsService_hasMatchingPartition(&rw->partitionWR, &reader->groupPartitionWR, service, worker);
    int32_t filter = PRES_PS_FILTER_NO_MATCH;
    if (matched0) {
        const PRESLocatorFilterQosProperty *channels = rw->channels.length > 0 ? &rw->channels : nullptr;
        filter = PRESPsService_hasMatchingFilter(service, channels, &reader->contentFilter, &state.sequence);
        matched0 = filter != PRES_PS_FILTER_NO_MATCH;
    }
    bool qosTested = false;
    bool qosFailed = false;
    PRESIncompatibleQosStatus incompatible = reader->status.requestedIncompatibleQos;
    bool linked = false;

    const int32_t maximum = service->allocation[PRES_PS_SERVICE_READER_WRITER_MATCH].allocation.maximal;
    int32_t &matchCount = service->count[PRES_PS_SERVICE_READER_WRITER_MATCH];
    const PRESPsServiceReaderMatchRO matchRO = {reader->handle->recordWR, remote.recordWR};
    for (int32_t i = 0; i < channelCount; ++i) {
        MIGGuid channelGuid = writerGuid;
        channelGuid.objectId += (uint32_t)i << 8;
        const PRESPsServiceReaderMatchKey key = {{channelGuid.prefix.hostId, channelGuid.prefix.appId,
                                                  channelGuid.prefix.instanceId, channelGuid.objectId},
                                                 readerId};
        if (userReader && maximum >= 0 && matchCount >= maximum) {
            if (!REDACursor_gotoKeyEqual(side.matchCursor, nullptr, &key)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_EXCEED_MAXIMUM_sd,
                                  PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE, maximum);
            }
            continue;
        }
        int existed = 0;
        REDAWeakReference matchWR = REDA_WEAK_REFERENCE_INVALID;
        auto *match = static_cast<PRESPsServiceReaderMatchRW *>(REDACursor_assertAndModifyReadWriteArea(
            side.matchCursor, nullptr, &existed, &matchWR, &key, &matchRO, side.readerArea));
        if (match == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ASSERT_FAILURE_s,
                              PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE);
            return false;
        }
        if (existed) {
            REDACursor_finishReadWriteArea(side.matchCursor);
            continue;
        }
        // Each record counts, as each is uncounted when it goes.
        if (userReader) {
            ++matchCount;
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
            REDACursor_finishReadWriteArea(side.matchCursor);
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
                REDACursor_finishReadWriteArea(side.matchCursor);
                continue;
            }
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, queueName);
            return false;
        }
        if ((reader->durability.kind == PRES_DURABILITY_TRANSIENT ||
             reader->durability.kind == PRES_DURABILITY_PERSISTENT) &&
            reader->durability.directCommunication == 0 && remote.ro->serviceKind != 1) {
            firstSn = PRES_PS_LINK_NO_DIRECT_SN;
        }
        const COMMENDPresHandle matchHandle = {matchWR, 0};
        if (!PRESPsLink_assertRemoteWriterChannel(side, remote, i, channelGuid, firstSn, matchHandle,
                                                  match)) {
            return false;
        }
        match->state = PRES_MATCH_STATE_ACTIVE;
        ++rw->aliveMatchCount;
        linked = true;
        REDACursor_finishReadWriteArea(side.matchCursor);
    }
    PRESPsLink_releaseRemote(remote.claimCursor);

    if (linked) {
        PRESPsService_updateReaderMatchStatus(service, reader, &writerGuid, PRES_MATCH_CHANGE_NEW_ACTIVE,
                                              worker);
        PRESPsService_log(QAVLog_LEVEL_CONTENT, methodName, &PRES_PS_SERVICE_LIVELINESS_CHANGE_ss, "reader",
                          "NEW ACTIVE");
        if (userReader) {
            PRESPsLink_callNewMatchingPair(service, reader->handle->head.guid, writerGuid, worker);
        }
    }
    if (qosFailed) {
        reader->status.requestedIncompatibleQos = incompatible;
        PRESPsService_deliverReaderStatus(service, reader, PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS, worker);
    }
    return true;
}

// ---- matched statuses ----

void PRESPsLink_countNewMatch(PRESMatchedStatus *status, const PRESInstanceHandle &handle) {
    ++status->currentCount;
    ++status->totalCount;
    ++status->totalCountChange;
    ++status->currentCountChange;
    if (status->currentCountPeak < status->currentCount) {
        status->currentCountPeak = status->currentCount;
    }
    status->lastHandle = handle;
}

void PRESPsLink_countEndedMatch(PRESMatchedStatus *status, const PRESInstanceHandle &handle) {
    --status->currentCount;
    --status->currentCountChange;
    status->lastHandle = handle;
}

bool PRESPsLink_endsMatch(PRESMatchChangeKind kind) {
    return kind == PRES_MATCH_CHANGE_ACTIVE_DELETED || kind == PRES_MATCH_CHANGE_INACTIVE_DROPPED;
}

// The event's endpoint: its weak reference and its kind.
PRESPsServiceLinkEventStorage PRESPsLink_readStorage(const void *storage) {
    PRESPsServiceLinkEventStorage event{};
    memcpy(&event, storage, sizeof(event));
    return event;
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
    status->lastHandle = PRESPsLink_guidToInstanceHandle(remoteGuid);
    return status;
}

PRESMatchChangeKind PRESPsService_updateWriterMatchStatus(PRESPsService *service,
                                                          PRESPsServiceWriterRW *writer,
                                                          const MIGGuid *remoteReaderGuid, int32_t reliable,
                                                          PRESMatchChangeKind kind, REDAWorker *worker) {
    const PRESInstanceHandle handle = PRESPsLink_guidToInstanceHandle(remoteReaderGuid);
    PRESMatchedStatus *matched = &writer->status.publicationMatched;
    if (kind == PRES_MATCH_CHANGE_NEW_ACTIVE) {
        PRESPsLink_countNewMatch(matched, handle);
        PRESPsService_deliverWriterStatus(service, writer, PRES_STATUS_PUBLICATION_MATCHED, worker);
    }
    if (reliable != 0) {
        PRESPsService_updateLivelinessChangedCounts(&writer->status.reliableReaderActivity, kind,
                                                    remoteReaderGuid);
        PRESPsService_deliverWriterStatus(service, writer, PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED,
                                          worker);
    }
    if (PRESPsLink_endsMatch(kind)) {
        PRESPsLink_countEndedMatch(matched, handle);
        PRESPsService_deliverWriterStatus(service, writer, PRES_STATUS_PUBLICATION_MATCHED, worker);
    }
    return kind;
}

void PRESPsService_updateReaderMatchStatus(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                           const MIGGuid *remoteWriterGuid, PRESMatchChangeKind kind,
                                           REDAWorker *worker) {
    const PRESInstanceHandle handle = PRESPsLink_guidToInstanceHandle(remoteWriterGuid);
    PRESMatchedStatus *matched = &reader->status.subscriptionMatched;
    if (kind == PRES_MATCH_CHANGE_NEW_ACTIVE) {
        PRESPsLink_countNewMatch(matched, handle);
        PRESPsService_deliverReaderStatus(service, reader, PRES_STATUS_SUBSCRIPTION_MATCHED, worker);
    }
    PRESPsService_updateLivelinessChangedCounts(&reader->status.livelinessChanged, kind, remoteWriterGuid);
    PRESPsService_deliverReaderStatus(service, reader, PRES_STATUS_LIVELINESS_CHANGED, worker);
    if (PRESPsLink_endsMatch(kind)) {
        PRESPsLink_countEndedMatch(matched, handle);
        PRESPsService_deliverReaderStatus(service, reader, PRES_STATUS_SUBSCRIPTION_MATCHED, worker);
    }
}

// ---- the walks ----

bool PRESPsService_linkToRemoteReader(PRESPsService *service, const REDAWeakReference *localWriterWR,
                                      REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_linkToRemoteReader";
    PRESPsServiceCursorStack cursors;
    REDACursor *writerCursor = cursors.push(PRESPsService_startCursor(
        &service->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE, false, METHOD_NAME, worker));
    if (writerCursor == nullptr) {
        return false;
    }
    REDACursor *matchCursor = cursors.push(PRESPsService_startCursor(
        &service->writerMatchingRemoteReaderTable, 0, PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE,
        true, METHOD_NAME, worker));
    if (matchCursor == nullptr) {
        return false;
    }
    REDACursor *remoteCursor = cursors.push(PRESPsService_startCursor(
        &service->remoteReaderTable, 0, PRES_PS_SERVICE_REMOTE_READER_TABLE, true, METHOD_NAME, worker));
    if (remoteCursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(writerCursor, nullptr, localWriterWR)) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PS_SERVICE_WRITER_TABLE);
        return true;
    }
    const auto *writerKey = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(writerCursor));
    auto *writer = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor));
    if (writerKey == nullptr || writer == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                          PRES_PS_SERVICE_WRITER_TABLE);
        return false;
    }
    if (writer->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVLOG_ALREADY_DESTROYED_s,
                          PRES_PS_SERVICE_WRITER_TABLE);
        return true;
    }
    // The writer stays entered for the whole walk; other cursors may reach it meanwhile.
    REDACursor_clearReadWriteAreaOwner(writerCursor);
    if (writer->status.deadlineChanged != 0) {
        if (!PRESPsService_updateDeadline(service, writer, PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "updateDeadline");
            return false;
        }
        writer->status.deadlineChanged = 0;
    }
    if ((writer->writerFlags & PRES_ENDPOINT_FLAG_MATCHED) == 0) {
        return true;
    }
    const PRESPsLinkWriterSide side = {service,
                                       worker,
                                       METHOD_NAME,
                                       matchCursor,
                                       writer,
                                       writerKey,
                                       REDACursor_getRecordExclusiveArea(writerCursor)};
    PRESPsLinkReaderLists lists;
    while (REDACursor_gotoNext(remoteCursor)) {
        const auto *key =
            static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKey(remoteCursor));
        const auto *ro =
            static_cast<const PRESPsServiceRemoteReaderRO *>(REDACursor_getReadOnlyArea(remoteCursor));
        if (key == nullptr || ro == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_REMOTE_READER_TABLE);
            return false;
        }
        if (!PRESPsLink_isEligible(writerKey->objectId, key->objectId, writer->handle->topicTypeWR,
                                   ro->topicTypeWR)) {
            continue;
        }
        auto *rw = static_cast<PRESPsServiceRemoteReaderRW *>(REDACursor_modifyReadWriteArea(remoteCursor));
        if (rw == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_REMOTE_READER_TABLE);
            return false;
        }
        if (rw->valid == 0 || !PRESPsLink_buildReaderLists(&lists, *ro, METHOD_NAME)) {
            REDACursor_finishReadWriteArea(remoteCursor);
            continue;
        }
        REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
        if (!REDACursor_getWeakReference(remoteCursor, nullptr, &readerWR)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_REMOTE_READER_TABLE);
            return false;
        }
        PRESPsLinkRemoteReader reader = {key, ro, rw, readerWR, remoteCursor, &lists};
        if (!PRESPsLink_linkWriterPair(side, reader)) {
            return false;
        }
    }
    return true;
}

bool PRESPsService_linkToLocalWriter(PRESPsService *service, const REDAWeakReference *remoteReaderWR,
                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_linkToLocalWriter";
    PRESPsServiceCursorStack cursors;
    REDACursor *remoteCursor = cursors.push(PRESPsService_startCursor(
        &service->remoteReaderTable, 0, PRES_PS_SERVICE_REMOTE_READER_TABLE, false, METHOD_NAME, worker));
    if (remoteCursor == nullptr) {
        return false;
    }
    REDACursor *matchCursor = cursors.push(PRESPsService_startCursor(
        &service->writerMatchingRemoteReaderTable, 0, PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE,
        true, METHOD_NAME, worker));
    if (matchCursor == nullptr) {
        return false;
    }
    REDACursor *writerCursor = cursors.push(PRESPsService_startCursor(
        &service->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE, false, METHOD_NAME, worker));
    if (writerCursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(remoteCursor, nullptr, remoteReaderWR)) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_READER_TABLE);
        return true;
    }
    const auto *key = static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKey(remoteCursor));
    const auto *ro =
        static_cast<const PRESPsServiceRemoteReaderRO *>(REDACursor_getReadOnlyArea(remoteCursor));
    PRESPsServiceRemoteReaderRW rw;
    if (key == nullptr || ro == nullptr ||
        !REDACursor_copyReadWriteArea(remoteCursor, nullptr, &rw, (int32_t)sizeof(rw), 0, 0)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_COPY_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_READER_TABLE);
        return false;
    }
    PRESPsLinkReaderLists lists;
    if (rw.valid == 0 || !PRESPsLink_buildReaderLists(&lists, *ro, METHOD_NAME)) {
        return true;
    }
    // Every local writer is judged on a copy; only an eligible one is entered.
    PRESPsServiceWriterRW copy;
    while (REDACursor_gotoNext(writerCursor)) {
        if (!REDACursor_copyReadWriteArea(writerCursor, nullptr, &copy, (int32_t)sizeof(copy), 0, 0)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_COPY_FAILURE_s,
                              PRES_PS_SERVICE_WRITER_TABLE);
            return false;
        }
        if (copy.handleStorage.head.state != PRES_ENTITY_STATE_ENABLED ||
            (copy.writerFlags & PRES_ENDPOINT_FLAG_MATCHED) == 0) {
            continue;
        }
        const auto *writerKey =
            static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(writerCursor));
        if (writerKey == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_WRITER_TABLE);
            return false;
        }
        if (!PRESPsLink_isEligible(writerKey->objectId, key->objectId, copy.handleStorage.topicTypeWR,
                                   ro->topicTypeWR)) {
            continue;
        }
        auto *writer = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor));
        if (writer == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_WRITER_TABLE);
            return false;
        }
        if (writer->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
            REDACursor_finishReadWriteArea(writerCursor);
            continue;
        }
        REDACursor_clearReadWriteAreaOwner(writerCursor);
        const PRESPsLinkWriterSide side = {service,
                                           worker,
                                           METHOD_NAME,
                                           matchCursor,
                                           writer,
                                           writerKey,
                                           REDACursor_getRecordExclusiveArea(writerCursor)};
        PRESPsLinkRemoteReader reader = {key, ro, &rw, *remoteReaderWR, nullptr, &lists};
        if (!PRESPsLink_linkWriterPair(side, reader)) {
            return false;
        }
        REDACursor_finishReadWriteArea(writerCursor);
    }
    return true;
}

bool PRESPsService_linkToRemoteWriter(PRESPsService *service, const REDAWeakReference *localReaderWR,
                                      REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_linkToRemoteWriter";
    PRESPsServiceCursorStack cursors;
    REDACursor *readerCursor = cursors.push(PRESPsService_startCursor(
        &service->readerTable, 0, PRES_PS_SERVICE_READER_TABLE, false, METHOD_NAME, worker));
    if (readerCursor == nullptr) {
        return false;
    }
    REDACursor *matchCursor = cursors.push(PRESPsService_startCursor(
        &service->readerMatchingRemoteWriterTable, 0, PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE,
        true, METHOD_NAME, worker));
    if (matchCursor == nullptr) {
        return false;
    }
    REDACursor *remoteCursor = cursors.push(PRESPsService_startCursor(
        &service->remoteWriterTable, 0, PRES_PS_SERVICE_REMOTE_WRITER_TABLE, true, METHOD_NAME, worker));
    if (remoteCursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(readerCursor, nullptr, localReaderWR)) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PS_SERVICE_READER_TABLE);
        return true;
    }
    const auto *readerKey = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(readerCursor));
    auto *reader = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
    if (readerKey == nullptr || reader == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                          PRES_PS_SERVICE_READER_TABLE);
        return false;
    }
    if (reader->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVLOG_ALREADY_DESTROYED_s,
                          PRES_PS_SERVICE_READER_TABLE);
        return true;
    }
    REDACursor_clearReadWriteAreaOwner(readerCursor);
    if (reader->status.deadlineChanged != 0) {
        if (!PRESPsService_updateDeadline(service, reader, PRES_PS_SERVICE_ENDPOINT_CLASS_READER, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "updateDeadline");
            return false;
        }
        reader->status.deadlineChanged = 0;
    }
    if ((reader->readerFlags & PRES_ENDPOINT_FLAG_MATCHED) == 0) {
        return true;
    }
    const PRESPsLinkReaderSide side = {service,
                                       worker,
                                       METHOD_NAME,
                                       matchCursor,
                                       reader,
                                       readerKey,
                                       REDACursor_getRecordExclusiveArea(readerCursor)};
    while (REDACursor_gotoNext(remoteCursor)) {
        const auto *key =
            static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKey(remoteCursor));
        const auto *ro =
            static_cast<const PRESPsServiceRemoteWriterRO *>(REDACursor_getReadOnlyArea(remoteCursor));
        if (key == nullptr || ro == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
            return false;
        }
        if (!PRESPsLink_isEligible(key->objectId, readerKey->objectId, ro->topicTypeWR,
                                   reader->handle->topicTypeWR)) {
            continue;
        }
        auto *rw = static_cast<PRESPsServiceRemoteWriterRW *>(REDACursor_modifyReadWriteArea(remoteCursor));
        if (rw == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
            return false;
        }
        if (rw->valid == 0) {
            REDACursor_finishReadWriteArea(remoteCursor);
            continue;
        }
        REDAWeakReference writerWR = REDA_WEAK_REFERENCE_INVALID;
        if (!REDACursor_getWeakReference(remoteCursor, nullptr, &writerWR)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
            return false;
        }
        PRESPsLinkRemoteWriter remote = {key, ro, rw, writerWR, remoteCursor};
        if (!PRESPsLink_linkReaderPair(side, remote)) {
            return false;
        }
    }
    return true;
}

bool PRESPsService_linkToLocalReader(PRESPsService *service, const REDAWeakReference *remoteWriterWR,
                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_linkToLocalReader";
    PRESPsServiceCursorStack cursors;
    REDACursor *remoteCursor = cursors.push(PRESPsService_startCursor(
        &service->remoteWriterTable, 0, PRES_PS_SERVICE_REMOTE_WRITER_TABLE, false, METHOD_NAME, worker));
    if (remoteCursor == nullptr) {
        return false;
    }
    REDACursor *matchCursor = cursors.push(PRESPsService_startCursor(
        &service->readerMatchingRemoteWriterTable, 0, PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE,
        true, METHOD_NAME, worker));
    if (matchCursor == nullptr) {
        return false;
    }
    REDACursor *readerCursor = cursors.push(PRESPsService_startCursor(
        &service->readerTable, 0, PRES_PS_SERVICE_READER_TABLE, false, METHOD_NAME, worker));
    if (readerCursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(remoteCursor, nullptr, remoteWriterWR)) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
        return true;
    }
    const auto *key = static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKey(remoteCursor));
    const auto *ro =
        static_cast<const PRESPsServiceRemoteWriterRO *>(REDACursor_getReadOnlyArea(remoteCursor));
    PRESPsServiceRemoteWriterRW rwCopy;
    if (key == nullptr || ro == nullptr ||
        !REDACursor_copyReadWriteArea(remoteCursor, nullptr, &rwCopy, (int32_t)sizeof(rwCopy), 0, 0)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_COPY_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
        return false;
    }
    if (rwCopy.valid == 0) {
        return true;
    }
    PRESPsServiceReaderRW copy;
    while (REDACursor_gotoNext(readerCursor)) {
        if (!REDACursor_copyReadWriteArea(readerCursor, nullptr, &copy, (int32_t)sizeof(copy), 0, 0)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_COPY_FAILURE_s,
                              PRES_PS_SERVICE_READER_TABLE);
            return false;
        }
        if (copy.handleStorage.head.state != PRES_ENTITY_STATE_ENABLED ||
            (copy.readerFlags & PRES_ENDPOINT_FLAG_MATCHED) == 0) {
            continue;
        }
        const auto *readerKey =
            static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(readerCursor));
        if (readerKey == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_READER_TABLE);
            return false;
        }
        if (!PRESPsLink_isEligible(key->objectId, readerKey->objectId, ro->topicTypeWR,
                                   copy.handleStorage.topicTypeWR)) {
            continue;
        }
        auto *reader = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
        if (reader == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_READER_TABLE);
            return false;
        }
        if (reader->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
            REDACursor_finishReadWriteArea(readerCursor);
            continue;
        }
        REDACursor_clearReadWriteAreaOwner(readerCursor);
        // The remote writer is claimed for this reader's channels: its alive match count grows.
        auto *rw = static_cast<PRESPsServiceRemoteWriterRW *>(REDACursor_modifyReadWriteArea(remoteCursor));
        if (rw == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
            return false;
        }
        if (rw->valid == 0) {
            return true;  // being removed since the walk began
        }
        const PRESPsLinkReaderSide side = {service,
                                           worker,
                                           METHOD_NAME,
                                           matchCursor,
                                           reader,
                                           readerKey,
                                           REDACursor_getRecordExclusiveArea(readerCursor)};
        PRESPsLinkRemoteWriter remote = {key, ro, rw, *remoteWriterWR, remoteCursor};
        if (!PRESPsLink_linkReaderPair(side, remote)) {
            return false;
        }
        REDACursor_finishReadWriteArea(readerCursor);
    }
    return true;
}

// ---- the link events ----

int PRESPsService_onLinkToRemoteEndpointEvent(QAVEventGeneratorListener *listener, QAVClockTime *,
                                              QAVClockTime *, const QAVClockTime *, const QAVClockTime *,
                                              const QAVClockTime *, const void *storage, REDAWorker *worker) {
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    if (service->enabled == 0) {
        return 0;
    }
    const PRESPsServiceLinkEventStorage event = PRESPsLink_readStorage(storage);
    switch (PRESPsService_getEndpointKind(event.entityKind)) {
        case PRES_ENDPOINT_KIND_WRITER:
            if (!PRESPsService_linkToRemoteReader(service, &event.endpointWR, worker)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, PRES_PS_LINK_EVENT_METHOD_REMOTE,
                                  &QAVLOG_CREATION_FAILURE_s, "linkToRemoteReader");
            }
            break;
        case PRES_ENDPOINT_KIND_READER:
            if (!PRESPsService_linkToRemoteWriter(service, &event.endpointWR, worker)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, PRES_PS_LINK_EVENT_METHOD_REMOTE,
                                  &QAVLOG_CREATION_FAILURE_s, "linkToRemoteWriter");
            }
            break;
        default:
            break;
    }
    return 0;
}

int PRESPsService_onLinkToLocalEndpointEvent(QAVEventGeneratorListener *listener, QAVClockTime *,
                                             QAVClockTime *, const QAVClockTime *, const QAVClockTime *,
                                             const QAVClockTime *, const void *storage, REDAWorker *worker) {
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    if (service->enabled == 0) {
        return 0;
    }
    const PRESPsServiceLinkEventStorage event = PRESPsLink_readStorage(storage);
    switch (PRESPsService_getEndpointKind(event.entityKind)) {
        case PRES_ENDPOINT_KIND_READER:
            if (!PRESPsService_linkToLocalWriter(service, &event.endpointWR, worker)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, PRES_PS_LINK_EVENT_METHOD_LOCAL,
                                  &QAVLOG_CREATION_FAILURE_s, "linkToLocalWriter");
            }
            break;
        case PRES_ENDPOINT_KIND_WRITER:
            if (!PRESPsService_linkToLocalReader(service, &event.endpointWR, worker)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, PRES_PS_LINK_EVENT_METHOD_LOCAL,
                                  &QAVLOG_CREATION_FAILURE_s, "linkToLocalReader");
            }
            break;
        default:
            break;
    }
    return 0;
}
