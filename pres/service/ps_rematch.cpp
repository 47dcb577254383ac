// Re-evaluating the matches of a changed endpoint.
//
// A pair is tested with the same rules as when it was first recorded (partition, QoS, then the
// channel filter). What follows depends on the record's old matched value and the new one:
// unchanged and unmatched does nothing; newly matched links the pair on its channels and counts
// it NEW_ACTIVE; newly unmatched ends the pair on the channels it was linked on and counts it
// out (ACTIVE_DELETED or INACTIVE_DROPPED); still matched refreshes the registrations when the
// remote endpoint changed, and does nothing when the local writer changed. Only a failed QoS test
// raises the incompatible-QoS status: a partition that stops intersecting is not a QoS conflict.
//
// Areas as in linking: the local writer's record is entered first, its match records share its
// area, and the remote record is claimed only while its live fields are read. Statuses go through
// the listener chain with every claim dropped and the local writer's area kept.

#include "pres/service/ps_rematch.h"

#include <cstdio>
#include <cstring>

#include "commend/reader/reader_service.h"
#include "commend/writer/writer_service.h"
#include "platform/reda/cursor.h"
#include "writer_history/driver/driver.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_link.h"
#include "pres/service/ps_liveliness.h"
#include "pres/service/ps_match_change.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_match.h"
#include "pres/service/ps_notify.h"
#include "pres/service/ps_reader_listener.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_filter.h"

namespace {

const QAVLogMessageTemplate PRES_PS_REMATCH_REMOVE_REMOTE_sxs = {
    0x020D6B01, "remove remote %s, local 0x%08X in %s service\n"};
const QAVLogMessageTemplate PRES_PS_REMATCH_READER_UNMATCHED_sss = {
    0x020D6B10, "writer %s no longer matches remote reader %s: %s\n"};

// The writer-side filter index a filtered pair that keeps its index is registered with again.
constexpr int32_t PRES_PS_REMATCH_FILTER_INDEX_KEPT = 0x7ffffffe;

constexpr int32_t PRES_PS_REMATCH_MULTICAST_LOCATOR_MAX = 1;
constexpr uint16_t PRES_PS_REMATCH_OWN_VENDOR_ID = 0x0101;

struct PRESPsRematchGuidText {
    char text[64];
};
PRESPsRematchGuidText PRESPsRematch_guidText(const MIGGuid &guid) {
    PRESPsRematchGuidText out;
    snprintf(out.text, sizeof(out.text), "%#X,%#X,%#X,%#X", guid.prefix.hostId, guid.prefix.appId,
             guid.prefix.instanceId, guid.objectId);
    return out;
}

bool PRESPsRematch_isBuiltin(uint32_t objectId) {
    return (objectId & PRES_ENTITY_KIND_BUILTIN_BIT) != 0;
}

int32_t PRESPsRematch_isOldPeer(uint16_t vendorId, const PRESProductVersion &version) {
    return vendorId == PRES_PS_REMATCH_OWN_VENDOR_ID && version.major < 0x34 && version.minor < 0x35 &&
                   version.release < 0x63
               ? 1
               : 0;
}

// What a writer-side pair gave when tested again.
struct PRESPsRematchWriterPair {
    bool partitionPassed = false;
    int32_t filter = PRES_PS_FILTER_MATCH_NO_CHANNELS;
    int32_t matched = 0;
    int32_t oldMatched = 0;
    uint32_t oldRecordState = 0;
    PRESIncompatibleQosStatus incompatible = {};
};

// Tests the pair again: partition, QoS on a copy of the writer's incompatible-QoS status, then,
// for a record that held a channel match state, the channel filter into a fresh state. The old
// state is moved into oldState and the record's matched field takes the new value.
void PRESPsRematch_retestWriterPair(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                    PRESPsServiceWriterMatchRW *match, const PRESPsServiceRemoteReaderRO &ro,
                                    const PRESPsServiceRemoteReaderRW &rw, PRESPsRematchWriterPair *pair,
                                    PRESPsLinkMatchState *oldState, REDAWorker *worker) {
    pair->incompatible = writer->status.offeredIncompatibleQos;
    pair->partitionPassed =
        PRESPsService_hasMatchingPartition(&writer->groupPartitionWR, &rw.partitionWR, service, worker);
    int32_t matched = pair->partitionPassed &&
                      PRESPsService_isLocalWriterRemoteReaderCompatible(writer, &pair->incompatible, &ro, &rw);
    oldState->sequence = match->channelMatchState;
    match->channelMatchState = {0, 0, nullptr};
    pair->filter = PRES_PS_FILTER_MATCH_NO_CHANNELS;
    if (oldState->sequence.buffer != nullptr && matched) {
        pair->filter = PRESPsService_hasMatchingFilter(
            service, writer->locatorFilter.length > 0 ? &writer->locatorFilter : nullptr, &rw.contentFilter,
            &match->channelMatchState);
        matched = pair->filter != PRES_PS_FILTER_NO_MATCH ? 1 : 0;
    }
    pair->oldMatched = match->matched;
    pair->oldRecordState = match->state;
    pair->matched = matched;
    match->matched = matched;
}

// A remote reader's locator lists and the descriptions the two writer services take of it.
struct PRESPsRematchReaderLink {
    PRESPsServiceLocatorNodes nodes;
    int32_t channelNodeIndex;
    QAVNetioLocatorList unicast;
    QAVNetioLocatorList multicast;
    PRESRemoteReaderLinkProperty property;
    int32_t remoteReliable;
    MIGGuid remoteGuid;
};

bool PRESPsRematch_buildReaderLink(PRESPsRematchReaderLink *link, const PRESPsServiceRemoteEndpointKey &key,
                                   const PRESPsServiceRemoteReaderRO &ro, const PRESPsServiceRemoteReaderRW &rw,
                                   int32_t filterIndex, const char *methodName) {
    link->unicast = {0, 0, nullptr};
    link->multicast = {0, 0, nullptr};
    int32_t index = 0;
    PRESLocatorQosPolicy multicast = ro.multicast.locators;
    if (multicast.count > PRES_PS_REMATCH_MULTICAST_LOCATOR_MAX) {
        multicast.count = PRES_PS_REMATCH_MULTICAST_LOCATOR_MAX;
    }
    if (!PRESPsService_appendLocatorsToList(&index, &link->nodes, &link->unicast, &ro.unicast.locators) ||
        !PRESPsService_appendLocatorsToList(&index, &link->nodes, &link->multicast, &multicast)) {
        PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &QAVLOG_INVALID_s, "remote reader locators");
        return false;
    }
    link->channelNodeIndex = index;
    unsigned char signature[16] = {};
    if (filterIndex != PRES_PS_WRITER_FILTER_INDEX_NONE && rw.contentFilterPolicy != nullptr) {
        memcpy(signature, rw.contentFilterPolicy->signature, sizeof(signature));
    }
    const QAVNetioLocatorList *multicastList = link->multicast.length > 0 ? &link->multicast : nullptr;
    PRESRemoteReaderLinkProperty &property = link->property;
    memset(&property, 0, sizeof(property));
    property.reliable.unicastLocators = &link->unicast;
    property.reliable.multicastLocators = multicastList;
    property.reliable.expectsInlineQos = ro.expectsInlineQos;
    property.reliable.filterIndex = filterIndex;
    memcpy(property.reliable.filterSignature, signature, sizeof(signature));
    property.reliable.durabilityKind = ro.durability.kind == PRES_DURABILITY_VOLATILE
                                           ? COMMEND_SRW_DURABILITY_VOLATILE
                                           : COMMEND_SRW_DURABILITY_HISTORY;
    property.reliable.disablePositiveAcks = rw.disablePositiveAcks;
    property.reliable.legacyFragmentNumbering = PRESPsRematch_isOldPeer(ro.vendorId, ro.productVersion);
    property.bestEffort.unicastLocators = &link->unicast;
    property.bestEffort.multicastLocators = multicastList;
    property.bestEffort.expectsInlineQos = ro.expectsInlineQos;
    property.bestEffort.filterIndex = filterIndex;
    memcpy(property.bestEffort.filterSignature, signature, sizeof(signature));
    property.bestEffort.minimumSeparation = rw.timeBasedFilterMinimumSeparation;
    link->remoteReliable = ro.reliable;
    link->remoteGuid = PRESPsServiceRemoteEndpointKey_toGuid(key);
    return true;
}

// Ends the pair on channel i of the writer, on the services the record is registered with.
// Returns the reliable flag of the last service it was removed from (-1: none).
int32_t PRESPsRematch_endWriterChannel(PRESPsService *service, uint32_t writerId, int32_t channel,
                                       const MIGGuid &remoteGuid, uint32_t assertedServices,
                                       const char *methodName, REDAWorker *worker) {
    const uint32_t engineWriterId = writerId + 0x100u * (uint32_t)channel;
    const PRESPsRematchGuidText guidText = PRESPsRematch_guidText(remoteGuid);
    int32_t reliable = -1;
    if ((assertedServices & PRES_MATCH_SERVICE_BEST_EFFORT) != 0) {
        COMMENDWriterService *bew = service->beWriterService;
        bew->removeRemoteReader(bew, engineWriterId, &remoteGuid, worker);
        PRESPsService_log(QAVLog_LEVEL_REMOTE, methodName, &PRES_PS_REMATCH_REMOVE_REMOTE_sxs, guidText.text,
                          engineWriterId, "best effort writer");
        reliable = 0;
    }
    if ((assertedServices & PRES_MATCH_SERVICE_RELIABLE) != 0) {
        COMMENDWriterService *srw = service->srWriterService;
        srw->removeRemoteReader(srw, engineWriterId, &remoteGuid, worker);
        PRESPsService_log(QAVLog_LEVEL_REMOTE, methodName, &PRES_PS_REMATCH_REMOVE_REMOTE_sxs, guidText.text,
                          engineWriterId, "reliable writer");
        reliable = 1;
    }
    return reliable;
}

// Registers the reader on channel i of the writer as linking does. False, logged, when an engine
// service refuses.
bool PRESPsRematch_registerWriterChannel(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                         uint32_t writerId, int32_t channel, int32_t filter,
                                         PRESPsRematchReaderLink &link, PRESPsServiceWriterMatchRW *match,
                                         const REDAWeakReference &matchWR, const char *methodName,
                                         REDAWorker *worker) {
    QAVNetioLocatorList channelList = {0, 0, nullptr};
    const QAVNetioLocatorList *channelLocators = nullptr;
    if (filter != PRES_PS_FILTER_MATCH_NO_CHANNELS) {
        int32_t index = link.channelNodeIndex;
        if (channel < writer->locatorFilter.length && writer->locatorFilter.entries != nullptr &&
            !PRESPsService_appendLocatorsToList(&index, &link.nodes, &channelList,
                                                &writer->locatorFilter.entries[channel].locators)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_INVALID_s, "channel locators");
            return false;
        }
        channelLocators = &channelList;
    }
    const uint32_t engineWriterId = writerId + 0x100u * (uint32_t)channel;
    const PRESPsRematchGuidText guidText = PRESPsRematch_guidText(link.remoteGuid);
    const COMMENDPresHandle matchHandle = {matchWR, 0};
    if (writer->reliable != 0 && link.remoteReliable != 0) {
        COMMENDWriterService *srw = service->srWriterService;
        link.property.reliable.channelLocators = channelLocators;
        if (!srw->assertRemoteReader(srw, &writer->channels.engineWriters[channel].reliable,
                                     &match->engineRemoteReaderWR, &link.remoteGuid, &matchHandle,
                                     &link.property.reliable, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "srw->assertRemoteReader");
            return false;
        }
        PRESPsService_log(QAVLog_LEVEL_REMOTE, methodName, &PRES_PS_LINK_ASSERT_REMOTE_sxs, guidText.text,
                          engineWriterId, "reliable writer");
        match->assertedServices |= PRES_MATCH_SERVICE_RELIABLE;
    } else if (link.remoteReliable == 0) {
        COMMENDWriterService *bew = service->beWriterService;
        link.property.bestEffort.preferredLocators = channelLocators;
        if (!bew->assertRemoteReader(bew, &writer->channels.engineWriters[channel].bestEffort, nullptr,
                                     &link.remoteGuid, &matchHandle, &link.property.bestEffort, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "bew->assertRemoteReader");
            return false;
        }
        PRESPsService_log(QAVLog_LEVEL_REMOTE, methodName, &PRES_PS_LINK_ASSERT_REMOTE_sxs, guidText.text,
                          engineWriterId, "best effort writer");
        match->assertedServices |= PRES_MATCH_SERVICE_BEST_EFFORT;
    }
    return true;
}

// Whether channel i of the pair is linked under the new match state: every channel unless the
// filter kept only some.
bool PRESPsRematch_newChannelKept(const PRESPsServiceWriterMatchRW &match, int32_t filter, int32_t channel) {
    return filter != PRES_PS_FILTER_MATCH_SOME_CHANNELS ||
           PRESPsLink_channelFlag(match.channelMatchState, channel);
}
// Whether channel i was linked before: every channel when there was no old match state.
bool PRESPsRematch_oldChannelLinked(const PRESSequenceOctet &oldState, int32_t channel) {
    return oldState.buffer == nullptr || PRESPsLink_channelFlag(oldState, channel);
}

void PRESPsRematch_callMatchingPair(PRESPsService *service, bool added, const PRESLocalEndpoint *local,
                                    const MIGGuid &remoteGuid, REDAWorker *worker) {
    auto *hook = static_cast<PRESPsServiceStatusListener *>(service->statusListener);
    if (hook == nullptr) {
        return;
    }
    PRESPsServiceStatusListenerMatchingPairFunction entry =
        added ? hook->onNewMatchingPair : hook->onDeletedMatchingPair;
    if (entry != nullptr) {
        entry(hook->listenerData, local, &remoteGuid, worker);
    }
}

// The writer's statuses after a pair became matched (added) or stopped matching. Every claim is
// dropped; the writer's area is held.
void PRESPsRematch_reportWriterPair(PRESPsService *service, PRESPsServiceWriterRW *writer, bool added,
                                    const PRESPsRematchWriterPair &pair, const MIGGuid &remoteGuid,
                                    int32_t remoteReliable, const char *methodName, REDAWorker *worker) {
    const MIGGuid localGuid = writer->handle->head.guid;
    const bool userWriter = !PRESPsRematch_isBuiltin(localGuid.objectId);
    if (added) {
        PRESPsService_updateWriterMatchStatus(service, writer, &remoteGuid, remoteReliable,
                                              PRES_MATCH_CHANGE_NEW_ACTIVE, worker);
        PRESPsService_log(QAVLog_LEVEL_CONTENT, methodName, &PRES_PS_LINK_LIVELINESS_CHANGE_ss, "writer",
                          "NEW_ACTIVE");
    } else {
        if (pair.partitionPassed && pair.filter != PRES_PS_FILTER_NO_MATCH) {
            // Only the QoS test failed: that is an incompatibility the writer is told of.
            writer->status.offeredIncompatibleQos = pair.incompatible;
            PRESPsService_deliverWriterStatus(service, writer, PRES_STATUS_OFFERED_INCOMPATIBLE_QOS, worker);
        }
        if (userWriter) {
            PRESPsService_log(QAVLog_LEVEL_REMOTE, methodName, &PRES_PS_REMATCH_READER_UNMATCHED_sss,
                              PRESPsRematch_guidText(localGuid).text, PRESPsRematch_guidText(remoteGuid).text,
                              pair.partitionPassed ? "its QoS or filter no longer matches"
                                                   : "their partitions no longer meet");
        }
        const bool wasActive = pair.oldRecordState == PRES_MATCH_STATE_ACTIVE;
        PRESPsService_updateWriterMatchStatus(
            service, writer, &remoteGuid, remoteReliable,
            wasActive ? PRES_MATCH_CHANGE_ACTIVE_DELETED : PRES_MATCH_CHANGE_INACTIVE_DROPPED, worker);
        PRESPsService_log(QAVLog_LEVEL_CONTENT, methodName, &PRES_PS_LINK_LIVELINESS_CHANGE_ss, "writer",
                          wasActive ? "ACTIVE_DELETED" : "INACTIVE_DROPPED");
    }
    if (userWriter) {
        PRESPsRematch_callMatchingPair(service, added, &writer->handle->head, remoteGuid, worker);
    }
}

// Ends a pair that stopped matching on the channels it was linked on, and leaves its record not
// linked. The record is claimed.
void PRESPsRematch_unlinkWriterPair(PRESPsService *service, PRESPsServiceWriterRW *writer, uint32_t writerId,
                                    PRESPsServiceWriterMatchRW *match, const PRESSequenceOctet &oldState,
                                    const MIGGuid &remoteGuid, const char *methodName, REDAWorker *worker) {
    const int32_t channels = writer->channels.count > 0 ? writer->channels.count : 1;
    for (int32_t i = 0; i < channels; ++i) {
        if (PRESPsRematch_oldChannelLinked(oldState, i)) {
            PRESPsRematch_endWriterChannel(service, writerId, i, remoteGuid, match->assertedServices, methodName,
                                           worker);
        }
    }
    match->state = PRES_MATCH_STATE_CREATED;
    match->assertedServices = 0;
}

// The cursors every writer-side operation works with, and the local writer it has entered.
struct PRESPsRematchWriterWalk {
    PRESPsService *service;
    REDAWorker *worker;
    const char *methodName;
    REDACursor *writerCursor;
    REDACursor *matchCursor;
    REDACursor *remoteCursor;
    REDACursor *filteredCursor;  // started only by the remote reader's walk
};

// One table a walk starts a cursor on, and its name in the log.
struct PRESPsRematchTable {
    const PRESPsServiceTable *table;
    const char *name;
};

// Starts a walk's three cursors in the order their areas are entered: the local endpoints', the
// matches' (locked) and the remote endpoints'. False (logged) at the first that does not start.
template <typename Walk>
bool PRESPsRematch_startCursors(Walk *walk, PRESPsServiceCursorStack &cursors, REDACursor **localCursor,
                                const PRESPsRematchTable &local, const PRESPsRematchTable &match,
                                const PRESPsRematchTable &remote) {
    *localCursor = cursors.push(
        PRESPsService_startCursor(local.table, 0, local.name, false, walk->methodName, walk->worker));
    if (*localCursor == nullptr) {
        return false;
    }
    walk->matchCursor = cursors.push(
        PRESPsService_startCursor(match.table, 0, match.name, true, walk->methodName, walk->worker));
    if (walk->matchCursor == nullptr) {
        return false;
    }
    walk->remoteCursor = cursors.push(
        PRESPsService_startCursor(remote.table, 0, remote.name, false, walk->methodName, walk->worker));
    return walk->remoteCursor != nullptr;
}

bool PRESPsRematch_startWriterWalk(PRESPsRematchWriterWalk *walk, PRESPsServiceCursorStack &cursors) {
    PRESPsService *service = walk->service;
    return PRESPsRematch_startCursors(
        walk, cursors, &walk->writerCursor, {&service->writerTable, PRES_PS_SERVICE_WRITER_TABLE},
        {&service->writerMatchingRemoteReaderTable, PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE},
        {&service->remoteReaderTable, PRES_PS_SERVICE_REMOTE_READER_TABLE});
}

// The key and read-only area of the WRR record the match cursor stands on; false, logged with
// failure, when either cannot be had.
bool PRESPsRematch_readWriterMatch(const PRESPsRematchWriterWalk &walk, const QAVLogMessageTemplate *failure,
                                   const PRESPsServiceWriterMatchKey **key, const PRESPsServiceWriterMatchRO **ro) {
    *key = static_cast<const PRESPsServiceWriterMatchKey *>(REDACursor_getKey(walk.matchCursor));
    *ro = static_cast<const PRESPsServiceWriterMatchRO *>(REDACursor_getReadOnlyArea(walk.matchCursor));
    if (*key == nullptr || *ro == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, failure,
                          PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE);
        return false;
    }
    return true;
}

// How the match cursor's WRR record came out when claimed: claimed (and *match set), already
// removed (let go again), or not had at all (logged).
enum class PRESPsRematchClaim { CLAIMED, REMOVED, FAILED };

PRESPsRematchClaim PRESPsRematch_claimWriterMatch(const PRESPsRematchWriterWalk &walk,
                                                  PRESPsServiceWriterMatchRW **match) {
    auto *claimed = static_cast<PRESPsServiceWriterMatchRW *>(REDACursor_modifyReadWriteArea(walk.matchCursor));
    if (claimed == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                          PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE);
        return PRESPsRematchClaim::FAILED;
    }
    if (claimed->state == PRES_MATCH_STATE_REMOVED) {
        REDACursor_finishReadWriteArea(walk.matchCursor);
        return PRESPsRematchClaim::REMOVED;
    }
    *match = claimed;
    return PRESPsRematchClaim::CLAIMED;
}

// Enters the local endpoint a walk is for: its key and record, claimed. REMOVED (logged) when the
// reference is stale or the endpoint no longer enabled, which ends the walk with nothing to do;
// FAILED (logged) when the record cannot be had.
template <typename EndpointRW>
PRESPsRematchClaim PRESPsRematch_enterLocal(const char *methodName, REDACursor *cursor, const REDAWeakReference *wr,
                                            const char *table, const PRESPsServiceEndpointKey **key,
                                            EndpointRW **endpoint) {
    if (!REDACursor_gotoWeakReference(cursor, nullptr, wr)) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, table);
        return PRESPsRematchClaim::REMOVED;
    }
    *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(cursor));
    *endpoint = static_cast<EndpointRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (*key == nullptr || *endpoint == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, table);
        return PRESPsRematchClaim::FAILED;
    }
    if ((*endpoint)->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, methodName, &QAVLOG_ALREADY_DESTROYED_s, table);
        return PRESPsRematchClaim::REMOVED;
    }
    return PRESPsRematchClaim::CLAIMED;
}

bool PRESPsRematch_updateWriterDeadline(const PRESPsRematchWriterWalk &walk, PRESPsServiceWriterRW *writer) {
    if (writer->status.deadlineChanged != 0) {
        if (!PRESPsService_updateDeadline(walk.service, writer, PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER,
                                          walk.worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &QAVLOG_ANY_FAILURE_s, "updateDeadline");
            return false;
        }
        writer->status.deadlineChanged = 0;
    }
    return true;
}

// One record of a remote reader that was asserted again: the writer is claimed with its claim
// dropped, the match record is claimed. Releases the match record on every path; false when the
// walk is to stop.
bool PRESPsRematch_modifyRemoteReaderPair(const PRESPsRematchWriterWalk &walk, PRESPsServiceWriterRW *writer,
                                          const PRESPsServiceEndpointKey &writerKey,
                                          const REDAWeakReference &remoteWR, PRESPsServiceWriterMatchRW *match,
                                          const PRESPsServiceRemoteEndpointKey &key,
                                          const PRESPsServiceRemoteReaderRO &ro,
                                          const PRESPsServiceRemoteReaderRW &rw) {
    PRESPsService *service = walk.service;
    const uint32_t writerId = writerKey.objectId;
    PRESPsRematchWriterPair pair;
    PRESPsLinkMatchState oldState(service);
    PRESPsRematch_retestWriterPair(service, writer, match, ro, rw, &pair, &oldState, walk.worker);
    const MIGGuid remoteGuid = PRESPsServiceRemoteEndpointKey_toGuid(key);
    if (pair.oldMatched == 0 && pair.matched == 0) {
        REDACursor_finishReadWriteArea(walk.matchCursor);
        return true;
    }
    if (pair.matched != 0) {
        REDAWeakReference matchWR = REDA_WEAK_REFERENCE_INVALID;
        if (!REDACursor_getWeakReference(walk.matchCursor, nullptr, &matchWR)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE);
            REDACursor_finishReadWriteArea(walk.matchCursor);
            return false;
        }
        // A filtered pair keeps the index it was given when it was linked.
        const int32_t filterIndex =
            rw.contentFilterPolicy != nullptr && pair.filter == PRES_PS_FILTER_MATCH_NO_CHANNELS
                ? PRES_PS_REMATCH_FILTER_INDEX_KEPT
                : PRES_PS_WRITER_FILTER_INDEX_NONE;
        PRESPsRematchReaderLink link;
        if (!PRESPsRematch_buildReaderLink(&link, key, ro, rw, filterIndex, walk.methodName)) {
            REDACursor_finishReadWriteArea(walk.matchCursor);
            return false;
        }
        const bool registered = (writer->reliable != 0 && ro.reliable != 0) || ro.reliable == 0;
        // Only a changed filter is judged again: the same one announced again (another of the
        // reader's policies changed, or the announcement came twice) keeps the verdicts the
        // history holds, else every sample it had filtered out would be resent whole on repair.
        const bool filterChanged = filterIndex == PRES_PS_REMATCH_FILTER_INDEX_KEPT &&
                                   memcmp(match->filterSignature, rw.contentFilterPolicy->signature,
                                          sizeof(match->filterSignature)) != 0;
        if (filterChanged && registered) {
            PRESPsService_refilterRemoteReader(walk.filteredCursor, writer, &rw, &remoteWR, &writerKey);
            memcpy(match->filterSignature, rw.contentFilterPolicy->signature, sizeof(match->filterSignature));
        }
        const int32_t channels = writer->channels.count;
        for (int32_t i = 0; i < channels; ++i) {
            if (!PRESPsRematch_newChannelKept(*match, pair.filter, i)) {
                if (pair.oldMatched != 0 && PRESPsRematch_oldChannelLinked(oldState.sequence, i)) {
                    PRESPsRematch_endWriterChannel(service, writerId, i, remoteGuid, match->assertedServices,
                                                   walk.methodName, walk.worker);
                }
                continue;
            }
            if (!PRESPsRematch_registerWriterChannel(service, writer, writerId, i, pair.filter, link, match,
                                                     matchWR, walk.methodName, walk.worker)) {
                REDACursor_finishReadWriteArea(walk.matchCursor);
                return false;
            }
        }
        match->state = PRES_MATCH_STATE_ACTIVE;
        REDACursor_finishReadWriteArea(walk.matchCursor);
        if (pair.oldMatched == 0) {
            PRESPsRematch_reportWriterPair(service, writer, true, pair, remoteGuid, ro.reliable, walk.methodName,
                                           walk.worker);
        }
        return true;
    }
    PRESPsRematch_unlinkWriterPair(service, writer, writerId, match, oldState.sequence, remoteGuid,
                                   walk.methodName, walk.worker);
    REDACursor_finishReadWriteArea(walk.matchCursor);
    PRESPsRematch_reportWriterPair(service, writer, false, pair, remoteGuid, ro.reliable, walk.methodName,
                                   walk.worker);
    return true;
}

bool PRESPsRematch_sameRemoteGuid(const PRESPsServiceRemoteEndpointKey &a, const PRESPsServiceRemoteEndpointKey &b) {
    return memcmp(&a, &b, sizeof(a)) == 0;
}

// The remote reader's key, read-only area and a copy of its read-write area. False with *done
// true when there is nothing to do (gone or not valid), false with *done false after a failure.
bool PRESPsRematch_readRemoteReader(const PRESPsRematchWriterWalk &walk, const REDAWeakReference *remoteWR,
                                    PRESPsServiceRemoteEndpointKey *key, const PRESPsServiceRemoteReaderRO **ro,
                                    PRESPsServiceRemoteReaderRW *rw, bool *done) {
    *done = true;
    if (!REDACursor_gotoWeakReference(walk.remoteCursor, nullptr, remoteWR)) {
        PRESPsService_log(QAVLog_LEVEL_REMOTE, walk.methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_READER_TABLE);
        return false;
    }
    const auto *keyArea = static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKey(walk.remoteCursor));
    *ro = static_cast<const PRESPsServiceRemoteReaderRO *>(REDACursor_getReadOnlyArea(walk.remoteCursor));
    if (keyArea == nullptr || *ro == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_READER_TABLE);
        *done = false;
        return false;
    }
    *key = *keyArea;
    if (!REDACursor_copyReadWriteArea(walk.remoteCursor, nullptr, rw, (int32_t)sizeof(*rw), 0, 0)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &REDA_TABLE_COPY_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_READER_TABLE);
        *done = false;
        return false;
    }
    return rw->valid != 0;
}

}  // namespace

bool PRESPsService_refilterRemoteReader(REDACursor *filteredCursor, PRESPsServiceWriterRW *writer,
                                        const PRESPsServiceRemoteReaderRW *remoteReader,
                                        const REDAWeakReference *remoteReaderWR,
                                        const PRESPsServiceEndpointKey *writerKey) {
    PRESPsServiceFilteredWriterKey key;
    memset(&key, 0, sizeof(key));
    key.writerGroupObjectId = writerKey->groupObjectId;
    key.writerObjectId = writerKey->objectId;
    key.remoteReaderWR = *remoteReaderWR;
    if (!REDACursor_gotoKeyEqual(filteredCursor, nullptr, &key)) {
        return true;
    }
    const auto *ro = static_cast<const PRESPsServiceFilteredWriterRO *>(REDACursor_getReadOnlyArea(filteredCursor));
    if (ro == nullptr || writer->historyDriver == nullptr) {
        return true;
    }
    static const int32_t SESSIONS[1] = {0};
    switch (writer->history.refilterKind) {
    case PRES_WRITER_HISTORY_DRIVER_REFILTER_ALL:
        PRESWriterHistoryDriver_refilter(writer->historyDriver, ro->filterIndex, remoteReader->contentFilterPolicy,
                                         1, SESSIONS);
        break;
    case PRES_WRITER_HISTORY_DRIVER_REFILTER_NONE:
    case PRES_WRITER_HISTORY_DRIVER_REFILTER_ON_DEMAND:
        PRESWriterHistoryDriver_refilter(writer->historyDriver, ro->filterIndex, nullptr, 1, SESSIONS);
        break;
    default:
        break;
    }
    return true;
}

bool PRESPsService_modifyRemoteReaderInWrrTable(PRESPsService *service, const REDAWeakReference *remoteReaderWR,
                                                REDAWorker *worker) {
    const char *const methodName = "PRESPsService_modifyRemoteReaderInWrrTable";
    PRESPsServiceCursorStack cursors;
    PRESPsRematchWriterWalk walk = {service, worker, methodName, nullptr, nullptr, nullptr, nullptr};
    if (!PRESPsRematch_startWriterWalk(&walk, cursors)) {
        return false;
    }
    walk.filteredCursor = cursors.push(PRESPsService_startCursor(&service->filteredWriterRemoteReaderTable, 0,
                                                                 PRES_PS_SERVICE_FILTERED_WRITER_REMOTE_READER_TABLE,
                                                                 false, methodName, worker));
    if (walk.filteredCursor == nullptr) {
        return false;
    }
    PRESPsServiceRemoteEndpointKey remoteKey = {};
    const PRESPsServiceRemoteReaderRO *ro = nullptr;
    PRESPsServiceRemoteReaderRW rw;
    bool done = true;
    if (!PRESPsRematch_readRemoteReader(walk, remoteReaderWR, &remoteKey, &ro, &rw, &done)) {
        return done;
    }
    const PRESPsServiceWriterMatchKey first = {remoteKey, 0};
    for (int at = REDACursor_gotoKeyLargerOrEqual(walk.matchCursor, nullptr, &first); at;
         at = REDACursor_gotoNext(walk.matchCursor)) {
        const PRESPsServiceWriterMatchKey *key = nullptr;
        const PRESPsServiceWriterMatchRO *matchRO = nullptr;
        if (!PRESPsRematch_readWriterMatch(walk, &QAVLOG_GET_FAILURE_s, &key, &matchRO)) {
            return false;
        }
        if (!PRESPsRematch_sameRemoteGuid(key->remoteReaderGuid, remoteKey)) {
            break;
        }
        PRESPsServiceWriterMatchRW *match = nullptr;
        const PRESPsRematchClaim claim = PRESPsRematch_claimWriterMatch(walk, &match);
        if (claim == PRESPsRematchClaim::FAILED) {
            return false;
        }
        if (claim == PRESPsRematchClaim::REMOVED) {
            continue;
        }
        if (!REDACursor_gotoWeakReference(walk.writerCursor, nullptr, &matchRO->writerWR)) {
            PRESPsService_log(QAVLog_LEVEL_LOCAL, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                              PRES_PS_SERVICE_WRITER_TABLE);
            REDACursor_finishReadWriteArea(walk.matchCursor);
            continue;
        }
        auto *writer = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(walk.writerCursor));
        if (writer == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, PRES_PS_SERVICE_WRITER_TABLE);
            REDACursor_finishReadWriteArea(walk.matchCursor);
            return false;
        }
        if (writer->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
            REDACursor_finishReadWriteArea(walk.writerCursor);
            REDACursor_finishReadWriteArea(walk.matchCursor);
            continue;
        }
        const auto *writerKey = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(walk.writerCursor));
        if (writerKey == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, PRES_PS_SERVICE_WRITER_TABLE);
            REDACursor_finishReadWriteArea(walk.writerCursor);
            REDACursor_finishReadWriteArea(walk.matchCursor);
            return false;
        }
        REDACursor_clearReadWriteAreaOwner(walk.writerCursor);
        const bool going = PRESPsRematch_modifyRemoteReaderPair(walk, writer, *writerKey, matchRO->remoteReaderWR,
                                                                match, remoteKey, *ro, rw);
        REDACursor_finishReadWriteArea(walk.writerCursor);
        if (!going) {
            return false;
        }
    }
    return true;
}

bool PRESPsService_modifyLocalWriterInWrrTable(PRESPsService *service, const REDAWeakReference *localWriterWR,
                                               REDAWorker *worker) {
    const char *const methodName = "PRESPsService_modifyLocalWriterInWrrTable";
    PRESPsServiceCursorStack cursors;
    PRESPsRematchWriterWalk walk = {service, worker, methodName, nullptr, nullptr, nullptr, nullptr};
    if (!PRESPsRematch_startWriterWalk(&walk, cursors)) {
        return false;
    }
    const PRESPsServiceEndpointKey *writerKey = nullptr;
    PRESPsServiceWriterRW *writer = nullptr;
    const PRESPsRematchClaim entered = PRESPsRematch_enterLocal(methodName, walk.writerCursor, localWriterWR,
                                                                PRES_PS_SERVICE_WRITER_TABLE, &writerKey, &writer);
    if (entered != PRESPsRematchClaim::CLAIMED) {
        return entered == PRESPsRematchClaim::REMOVED;
    }
    // The writer stays entered for the whole walk; its match records share its area.
    REDACursor_clearReadWriteAreaOwner(walk.writerCursor);
    if (!PRESPsRematch_updateWriterDeadline(walk, writer)) {
        return false;
    }
    const uint32_t writerId = writerKey->objectId;
    while (REDACursor_gotoNext(walk.matchCursor)) {
        const PRESPsServiceWriterMatchKey *key = nullptr;
        const PRESPsServiceWriterMatchRO *matchRO = nullptr;
        if (!PRESPsRematch_readWriterMatch(walk, &REDA_TABLE_MODIFY_FAILURE_s, &key, &matchRO)) {
            return false;
        }
        if (key->writerObjectId != writerId) {
            continue;
        }
        PRESPsServiceWriterMatchRW *match = nullptr;
        const PRESPsRematchClaim claim = PRESPsRematch_claimWriterMatch(walk, &match);
        if (claim == PRESPsRematchClaim::FAILED) {
            return false;
        }
        if (claim == PRESPsRematchClaim::REMOVED) {
            continue;
        }
        if (!REDACursor_gotoWeakReference(walk.remoteCursor, nullptr, &matchRO->remoteReaderWR)) {
            PRESPsService_log(QAVLog_LEVEL_REMOTE, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                              PRES_PS_SERVICE_REMOTE_READER_TABLE);
            REDACursor_finishReadWriteArea(walk.matchCursor);
            continue;
        }
        const auto *ro =
            static_cast<const PRESPsServiceRemoteReaderRO *>(REDACursor_getReadOnlyArea(walk.remoteCursor));
        auto *rw = static_cast<PRESPsServiceRemoteReaderRW *>(REDACursor_modifyReadWriteArea(walk.remoteCursor));
        if (ro == nullptr || rw == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_REMOTE_READER_TABLE);
            REDACursor_finishReadWriteArea(walk.matchCursor);
            return false;
        }
        if (rw->valid == 0) {
            REDACursor_finishReadWriteArea(walk.remoteCursor);
            REDACursor_finishReadWriteArea(walk.matchCursor);
            continue;
        }
        PRESPsRematchWriterPair pair;
        PRESPsLinkMatchState oldState(service);
        PRESPsRematch_retestWriterPair(service, writer, match, *ro, *rw, &pair, &oldState, worker);
        const MIGGuid remoteGuid = PRESPsServiceRemoteEndpointKey_toGuid(key->remoteReaderGuid);
        const int32_t remoteReliable = ro->reliable;
        if (pair.matched == pair.oldMatched) {
            // Unchanged for this pair: the registrations stand as they are.
            if (pair.matched != 0 && match->channelMatchState.buffer == nullptr) {
                match->channelMatchState = oldState.sequence;
                oldState.sequence = {0, 0, nullptr};
            }
            REDACursor_finishReadWriteArea(walk.remoteCursor);
            REDACursor_finishReadWriteArea(walk.matchCursor);
            continue;
        }
        if (pair.matched != 0) {
            match->engineRemoteReaderWR = REDA_WEAK_REFERENCE_INVALID;
            REDAWeakReference matchWR = REDA_WEAK_REFERENCE_INVALID;
            if (!REDACursor_getWeakReference(walk.matchCursor, nullptr, &matchWR)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                                  PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE);
                REDACursor_finishReadWriteArea(walk.remoteCursor);
                REDACursor_finishReadWriteArea(walk.matchCursor);
                return false;
            }
            PRESPsRematchReaderLink link;
            const bool built = PRESPsRematch_buildReaderLink(&link, key->remoteReaderGuid, *ro, *rw,
                                                             PRES_PS_WRITER_FILTER_INDEX_NONE, methodName);
            REDACursor_finishReadWriteArea(walk.remoteCursor);
            if (!built) {
                REDACursor_finishReadWriteArea(walk.matchCursor);
                return false;
            }
            for (int32_t i = 0; i < writer->channels.count; ++i) {
                if (!PRESPsRematch_newChannelKept(*match, pair.filter, i)) {
                    continue;
                }
                if (!PRESPsRematch_registerWriterChannel(service, writer, writerId, i, pair.filter, link, match,
                                                         matchWR, methodName, worker)) {
                    REDACursor_finishReadWriteArea(walk.matchCursor);
                    return false;
                }
            }
            match->state = PRES_MATCH_STATE_ACTIVE;
            REDACursor_finishReadWriteArea(walk.matchCursor);
            PRESPsRematch_reportWriterPair(service, writer, true, pair, remoteGuid, remoteReliable, methodName,
                                           worker);
            continue;
        }
        PRESPsRematch_unlinkWriterPair(service, writer, writerId, match, oldState.sequence, remoteGuid, methodName,
                                       worker);
        REDACursor_finishReadWriteArea(walk.remoteCursor);
        REDACursor_finishReadWriteArea(walk.matchCursor);
        PRESPsRematch_reportWriterPair(service, writer, false, pair, remoteGuid, remoteReliable, methodName,
                                       worker);
    }
    return true;
}

namespace {

// ---- the reader side ----

constexpr REDASequenceNumber PRES_PS_REMATCH_NO_DIRECT_SN = {0x7fffffff, 0xfffffffe};

struct PRESPsRematchReaderWalk {
    PRESPsService *service;
    REDAWorker *worker;
    const char *methodName;
    REDACursor *readerCursor;
    REDACursor *matchCursor;
    REDACursor *remoteCursor;
    QAVClockTime time;
    QAVClockTime timestampTime;
};

bool PRESPsRematch_startReaderWalk(PRESPsRematchReaderWalk *walk, PRESPsServiceCursorStack &cursors) {
    PRESPsService *service = walk->service;
    return PRESPsRematch_startCursors(
        walk, cursors, &walk->readerCursor, {&service->readerTable, PRES_PS_SERVICE_READER_TABLE},
        {&service->readerMatchingRemoteWriterTable, PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE},
        {&service->remoteWriterTable, PRES_PS_SERVICE_REMOTE_WRITER_TABLE});
}

// A reader-side walk collects the pairs it re-evaluates before it handles them, since handling a
// pair moves the match cursor. It collects them in batches of a fixed size, kept on the stack,
// and after each batch comes back by key to the record it stopped at: the walk allocates nothing
// however many pairs it meets.

struct PRESPsRematchBatch {
    REDAWeakReference references[PRES_PS_REMATCH_BATCH_SIZE];
    int32_t count;
    PRESPsServiceReaderMatchKey lastKey;  // of the record the last reference was taken from
    bool full;                            // the walk stopped for want of room: it goes on after lastKey
};

// What a collecting walk makes of one RRW record.
enum class PRESPsRematchPick { SKIP, TAKE, END };

// Collects into batch the references pick takes, from the record the match cursor stands on
// (at: it stands on one) until pick says END, the table ends or the batch is full. pick is given
// the record's key, read-only area and read-write area (claimed meanwhile) and a reference to
// fill. False, logged, when a record cannot be read.
template <typename Pick>
bool PRESPsRematch_collect(const PRESPsRematchReaderWalk &walk, bool at, PRESPsRematchBatch *batch, Pick pick) {
    batch->count = 0;
    batch->full = false;
    for (; at; at = REDACursor_gotoNext(walk.matchCursor) != 0) {
        const auto *key = static_cast<const PRESPsServiceReaderMatchKey *>(REDACursor_getKey(walk.matchCursor));
        const auto *matchRO =
            static_cast<const PRESPsServiceReaderMatchRO *>(REDACursor_getReadOnlyArea(walk.matchCursor));
        const auto *match =
            static_cast<const PRESPsServiceReaderMatchRW *>(REDACursor_modifyReadWriteArea(walk.matchCursor));
        if (key == nullptr || matchRO == nullptr || match == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE);
            return false;
        }
        REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
        const PRESPsRematchPick picked = pick(*key, *matchRO, *match, &reference);
        REDACursor_finishReadWriteArea(walk.matchCursor);
        if (picked == PRESPsRematchPick::END) {
            break;
        }
        if (picked == PRESPsRematchPick::TAKE) {
            batch->references[batch->count++] = reference;
            batch->lastKey = *key;
            if (batch->count == PRES_PS_REMATCH_BATCH_SIZE) {
                batch->full = true;
                break;
            }
        }
    }
    return true;
}

// The match cursor back on the record a full batch stopped at, and one record on (*at: there is
// one). The record is still there: re-evaluation changes match records but never removes one, and
// the table stays locked. False, logged, when it cannot be found again.
bool PRESPsRematch_resume(const PRESPsRematchReaderWalk &walk, const PRESPsRematchBatch &batch, bool *at) {
    if (!REDACursor_gotoKeyEqual(walk.matchCursor, nullptr, &batch.lastKey)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                          PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE);
        return false;
    }
    *at = REDACursor_gotoNext(walk.matchCursor) != 0;
    return true;
}

// The remote writer's record, claimed; nullptr (logged) when it is missing.
PRESPsServiceRemoteWriterRW *PRESPsRematch_claimRemoteWriter(const PRESPsRematchReaderWalk &walk,
                                                             const REDAWeakReference &remoteWR) {
    if (!REDACursor_gotoWeakReference(walk.remoteCursor, nullptr, &remoteWR)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &QAVLOG_GET_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
        return nullptr;
    }
    auto *rw = static_cast<PRESPsServiceRemoteWriterRW *>(REDACursor_modifyReadWriteArea(walk.remoteCursor));
    if (rw == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &QAVLOG_GET_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
    }
    return rw;
}

// Keyless readers keep a PRESPsReaderQueue, the others a collator.
bool PRESPsRematch_isKeylessReader(uint32_t objectId) {
    const uint32_t role = objectId & PRES_ENTITY_KIND_ROLE_MASK;
    return role == PRES_ENTITY_KIND_WRITER_NO_KEY || role == PRES_ENTITY_KIND_READER_NO_KEY ||
           role == PRES_ENTITY_KIND_VENDOR_READER_NO_KEY;
}

int32_t PRESPsRematch_copyLocators(QAVNetioLocator *destination, int32_t max, const PRESLocatorQosPolicy &source) {
    int32_t count = source.count < 0 ? 0 : source.count;
    count = count > max ? max : count;
    count = count > PRES_LOCATOR_QOS_POLICY_MAX_COUNT ? PRES_LOCATOR_QOS_POLICY_MAX_COUNT : count;
    for (int32_t i = 0; i < count; ++i) {
        destination[i] = source.locators[i];
    }
    return count;
}

// Registers one channel of the remote writer with the reader's engine services (the reliable one
// when both are reliable, the best-effort one for a best-effort reader), as linking does, its
// description built afresh from the remote writer as it is now. False on a refusal.
bool PRESPsRematch_assertRemoteWriterChannel(const PRESPsRematchReaderWalk &walk, const PRESPsServiceReaderRW *reader,
                                             uint32_t readerId, const PRESPsServiceRemoteWriterRO &ro,
                                             const PRESPsServiceRemoteWriterRW &rw, int32_t channel,
                                             const MIGGuid &channelGuid, const REDASequenceNumber &firstSn,
                                             PRESPsServiceReaderMatchRW *match, const REDAWeakReference &matchWR) {
    PRESPsService *service = walk.service;
    const PRESLocatorQosPolicy noLocators = {0, {}};
    const PRESLocatorQosPolicy &channelLocators =
        channel < rw.channels.length && rw.channels.entries != nullptr ? rw.channels.entries[channel].locators
                                                                        : noLocators;
    const COMMENDPresHandle matchHandle = {matchWR, 0};
    const PRESPsRematchGuidText guidText = PRESPsRematch_guidText(channelGuid);
    if (reader->reliable != 0 && ro.reliable != 0) {
        COMMENDRemoteWriterProperty p;
        memset(&p, 0, sizeof(p));
        p.windowSize = PRES_PS_RELIABLE_READER_WINDOW;
        p.ackSetSize = PRES_PS_RELIABLE_READER_WINDOW;
        p.unicastLocatorCount =
            PRESPsRematch_copyLocators(p.unicastLocators, COMMEND_SRR_DESTINATION_COUNT_MAX, ro.unicast.locators);
        p.writerLocatorCount =
            PRESPsRematch_copyLocators(p.writerLocators, COMMEND_SRR_SESSION_ENTRYPORT_COUNT_MAX, channelLocators);
        const auto *matchRO =
            static_cast<const PRESPsServiceReaderMatchRO *>(REDACursor_getReadOnlyArea(walk.matchCursor));
        p.highestKnownSn = PRESPsService_remoteWriterHighestKnownSn(
            service, rw, channelGuid, channel,
            matchRO != nullptr ? matchRO->remoteWriterWR : REDA_WEAK_REFERENCE_INVALID, walk.methodName,
            walk.worker);
        p.lastReceivedSn = firstSn;
        p.requestDepthWriter = ro.serviceKind == 1 ? 1 : 0;
        p.positiveAcksDisabled = rw.disablePositiveAcks;
        p.legacyWriter = PRESPsRematch_isOldPeer(ro.vendorId, ro.productVersion);
        COMMENDReaderService *srr = service->srReaderService;
        if (!srr->assertRemoteWriter(srr, readerId, &channelGuid, &matchHandle, &matchHandle, &p, walk.worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &QAVLOG_ANY_FAILURE_s, "srr->assertRemoteWriter");
            return false;
        }
        PRESPsService_log(QAVLog_LEVEL_REMOTE, walk.methodName, &PRES_PS_LINK_ASSERT_REMOTE_sxs, guidText.text,
                          readerId, "reliable reader");
        match->assertedServices |= PRES_MATCH_SERVICE_RELIABLE;
        return true;
    }
    if (reader->reliable == 0) {
        COMMENDBeRemoteWriterLocators p;
        memset(&p, 0, sizeof(p));
        p.count = PRESPsRematch_copyLocators(p.locators, COMMEND_BER_ENTRYPORT_COUNT_MAX, channelLocators);
        COMMENDReaderService *ber = service->beReaderService;
        if (!ber->assertRemoteWriter(ber, readerId, &channelGuid, &matchHandle, &matchHandle, &p, walk.worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &QAVLOG_ANY_FAILURE_s, "ber->assertRemoteWriter");
            return false;
        }
        PRESPsService_log(QAVLog_LEVEL_REMOTE, walk.methodName, &PRES_PS_LINK_ASSERT_REMOTE_sxs, guidText.text,
                          readerId, "best effort reader");
        match->assertedServices |= PRES_MATCH_SERVICE_BEST_EFFORT;
    }
    return true;
}

// Creates the remote writer's queue in the reader for one channel and registers the channel with
// the reader's engine services. False with *limited set when the reader holds as many remote
// writer queues as it may (the channel stays unlinked); false otherwise on a failure.
bool PRESPsRematch_linkReaderChannel(const PRESPsRematchReaderWalk &walk, PRESPsServiceReaderRW *reader,
                                     uint32_t readerId, const PRESPsServiceRemoteWriterRO &ro,
                                     const PRESPsServiceRemoteWriterRW &rw, int32_t channel,
                                     const MIGGuid &channelGuid, PRESPsServiceReaderMatchRW *match,
                                     const REDAWeakReference &matchWR, bool *limited) {
    *limited = false;
    const bool keyless = PRESPsRematch_isKeylessReader(readerId);
    int32_t failReason = 0;
    REDASequenceNumber firstSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    const int32_t channelFlag = channel != 0 ? 1 : 0;
    void *writerQueue = nullptr;
    if (keyless) {
        match->keylessWriterQueue = PRESPsReaderQueue_getRemoteWriterQueue(
            reader->queue, &failReason, &firstSn, &channelGuid, &ro.virtualGuid, &rw.lifespan, &ro.durability,
            ro.serviceKind, channelFlag);
        writerQueue = match->keylessWriterQueue;
    } else {
        match->keyedWriterQueue = PRESCstReaderCollator_getRemoteWriterQueue(
            reader->collator, &failReason, &firstSn, &channelGuid, &ro.virtualGuid, &rw.lifespan, &ro.durability,
            ro.serviceKind, channelFlag);
        writerQueue = match->keyedWriterQueue;
    }
    if (writerQueue == nullptr) {
        const char *queueName = keyless ? "psRemoteWriterQueue" : "cstRemoteWriterQueue";
        const int32_t limit =
            keyless ? PRES_READER_QUEUE_REMOTE_WRITER_LIMIT : PRES_CST_READER_COLLATOR_REMOTE_WRITER_LIMIT;
        if (failReason == limit) {
            PRESPsService_log(QAVLog_LEVEL_WARNING, walk.methodName, &QAVLOG_GET_FAILURE_s, queueName);
            *limited = true;
            return false;
        }
        PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &QAVLOG_GET_FAILURE_s, queueName);
        return false;
    }
    if (rw.channelCount > 1) {
        // Each channel numbers its own samples, while the reader's record of what it showed
        // counts the writer's: a channel linked now starts where it says, and the record drops
        // repeats.
        firstSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    }
    if ((reader->durability.kind == PRES_DURABILITY_TRANSIENT ||
         reader->durability.kind == PRES_DURABILITY_PERSISTENT) &&
        reader->durability.directCommunication == 0 && ro.serviceKind != 1) {
        firstSn = PRES_PS_REMATCH_NO_DIRECT_SN;
    }
    return PRESPsRematch_assertRemoteWriterChannel(walk, reader, readerId, ro, rw, channel, channelGuid, firstSn,
                                                   match, matchWR);
}

// What the channels of one pair of a remote writer and a local reader share while they are tested
// again: the pair, what the test of the pair found, and what the channels changed.
struct PRESPsRematchReaderPair {
    const PRESPsRematchReaderWalk &walk;
    PRESPsServiceReaderRW *reader;
    uint32_t readerId;
    const MIGGuid &remoteGuid;
    const REDAWeakReference &remoteWR;
    const PRESPsServiceRemoteWriterRO &ro;
    const PRESPsServiceRemoteWriterRW &rw;
    PRESSequenceOctet &channelFlags;  // which channels the reader's filter passes
    bool matched = false;             // partition, QoS, must-understand and filter
    int32_t filter = PRES_PS_FILTER_MATCH_NO_CHANNELS;
    bool oldMatched = false;
    bool newMatched = false;
    bool wasActive = false;
    bool dataAvailable = false;
    bool pendingTriggers = false;
};

// The pair tested on partition, QoS, must-understand and the channels' filters. True when the
// QoS (after a passed partition) failed, with the reader's incompatible QoS status in *incompatible.
bool PRESPsRematch_testReaderPair(PRESPsRematchReaderPair &p, bool checkMustUnderstand,
                                  PRESIncompatibleQosStatus *incompatible) {
    PRESPsService *service = p.walk.service;
    const PRESPsServiceRemoteWriterRW &rw = p.rw;
    const bool partitionPassed = PRESPsService_hasMatchingPartition(
        &rw.partitionWR, &p.reader->groupPartitionWR, service, p.walk.worker);
    p.matched = partitionPassed &&
                PRESPsService_isRemoteWriterLocalReaderCompatible(p.reader, incompatible, &p.ro, &rw);
    const bool qosFailed = partitionPassed && !p.matched;
    if (checkMustUnderstand && p.matched && rw.mustUnderstand != 0) {
        p.matched = false;
    }
    if (rw.channels.length > 0 && p.matched) {
        p.filter =
            PRESPsService_hasMatchingFilter(service, &rw.channels, &p.reader->contentFilter, &p.channelFlags);
        p.matched = p.filter != PRES_PS_FILTER_NO_MATCH;
    }
    return qosFailed;
}

// A channel that no longer matches: its match ends, its queues go back. Finishes the remote
// writer's area. As when the remote writer goes away, the pair's last channel takes the writer's
// instances out of ALIVE in this reader: whether other readers still match the writer (its
// alive-match count) has nothing to do with the instances of this one.
void PRESPsRematch_unmatchReaderChannel(PRESPsRematchReaderPair &p, PRESPsServiceReaderMatchRW *match,
                                        PRESPsServiceRemoteWriterRW *live, int32_t channel,
                                        const MIGGuid &channelGuid) {
    const PRESPsRematchReaderWalk &walk = p.walk;
    PRESPsService_endReaderMatch(walk.service, p.readerId, match, &channelGuid, walk.methodName, walk.worker);
    if (match->state == PRES_MATCH_STATE_ACTIVE) {
        PRESPsService_removeAliveMatch(live, match->state);
        p.wasActive = true;
    }
    const bool last = channel == p.rw.channelCount - 1;
    REDACursor_finishReadWriteArea(walk.remoteCursor);
    bool triggers = false;
    p.dataAvailable = PRESPsService_returnRemoteWriterQueues(p.reader, match, last, walk.timestampTime,
                                                             walk.time, &triggers, walk.worker) ||
                      p.dataAvailable;
    p.pendingTriggers = p.pendingTriggers || triggers;
    match->state = PRES_MATCH_STATE_CREATED;
    match->assertedServices = 0;
}

// A matching channel not linked yet: linked now. Finishes the remote writer's area; false (with
// the match's area finished too) when the walk is to stop.
bool PRESPsRematch_linkMatchedReaderChannel(PRESPsRematchReaderPair &p, PRESPsServiceReaderMatchRW *match,
                                            PRESPsServiceRemoteWriterRW *live, int32_t channel,
                                            const MIGGuid &channelGuid) {
    const PRESPsRematchReaderWalk &walk = p.walk;
    REDAWeakReference matchWR = REDA_WEAK_REFERENCE_INVALID;
    if (!REDACursor_getWeakReference(walk.matchCursor, nullptr, &matchWR)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                          PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE);
        REDACursor_finishReadWriteArea(walk.remoteCursor);
        REDACursor_finishReadWriteArea(walk.matchCursor);
        return false;
    }
    bool limited = false;
    if (!PRESPsRematch_linkReaderChannel(walk, p.reader, p.readerId, p.ro, p.rw, channel, channelGuid, match,
                                         matchWR, &limited)) {
        REDACursor_finishReadWriteArea(walk.remoteCursor);
        if (!limited) {
            REDACursor_finishReadWriteArea(walk.matchCursor);
            return false;
        }
        match->matched = 0;
    } else {
        match->state = PRES_MATCH_STATE_ACTIVE;
        ++live->aliveMatchCount;
        REDACursor_finishReadWriteArea(walk.remoteCursor);
    }
    return true;
}

// A matching channel already linked: the reliable engine gets the writer's description again, and
// the writer's samples already kept live for a changed lifespan. Finishes the remote writer's
// area; false (with the match's area finished too) when the walk is to stop.
bool PRESPsRematch_refreshLinkedReaderChannel(PRESPsRematchReaderPair &p, PRESPsServiceReaderMatchRW *match,
                                              int32_t channel, const MIGGuid &channelGuid) {
    const PRESPsRematchReaderWalk &walk = p.walk;
    PRESPsServiceReaderRW *reader = p.reader;
    REDACursor_finishReadWriteArea(walk.remoteCursor);
    if ((match->assertedServices & PRES_MATCH_SERVICE_RELIABLE) != 0) {
        REDAWeakReference matchWR = REDA_WEAK_REFERENCE_INVALID;
        if (!REDACursor_getWeakReference(walk.matchCursor, nullptr, &matchWR) ||
            !PRESPsRematch_assertRemoteWriterChannel(walk, reader, p.readerId, p.ro, p.rw, channel,
                                                     channelGuid, match->awaitedSn, match, matchWR)) {
            REDACursor_finishReadWriteArea(walk.matchCursor);
            return false;
        }
    }
    if (p.rw.lifespanChanged != 0) {
        // The writer's samples already kept live for its new lifespan.
        PRESQuerySlotChanges changes = {};
        uint16_t stateMask = reader->readTrigger.stateMask;
        if (match->keylessWriterQueue != nullptr) {
            PRESPsReaderQueue_setRemoteWriterLifespan(reader->queue, &p.remoteGuid, &p.rw.lifespan,
                                                      &walk.timestampTime, &stateMask, &changes);
        } else if (match->keyedWriterQueue != nullptr) {
            PRESCstReaderCollator_setRemoteWriterLifespan(reader->collator, match->keyedWriterQueue,
                                                          &p.remoteGuid, &p.rw.lifespan, &walk.timestampTime,
                                                          &stateMask, &changes);
        }
        PRESPsService_applyReaderStates(reader, stateMask, changes, true, walk.worker);
    }
    return true;
}

// One channel of the pair tested again, its match and the remote writer claimed while it
// changes. False when the walk is to stop.
bool PRESPsRematch_rematchReaderChannel(PRESPsRematchReaderPair &p, int32_t channel) {
    const PRESPsRematchReaderWalk &walk = p.walk;
    MIGGuid channelGuid = p.remoteGuid;
    channelGuid.objectId += (uint32_t)channel << 8;
    const PRESPsServiceReaderMatchKey key = {PRESPsServiceRemoteEndpointKey_fromGuid(channelGuid),
                                             p.readerId};
    if (!REDACursor_gotoKeyEqual(walk.matchCursor, nullptr, &key)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                          "look up matched session writer");
        return true;
    }
    auto *match = static_cast<PRESPsServiceReaderMatchRW *>(REDACursor_modifyReadWriteArea(walk.matchCursor));
    if (match == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                          PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE);
        return false;
    }
    PRESPsServiceRemoteWriterRW *live = PRESPsRematch_claimRemoteWriter(walk, p.remoteWR);
    if (live == nullptr) {
        REDACursor_finishReadWriteArea(walk.matchCursor);
        return false;
    }
    p.oldMatched = p.oldMatched || match->matched != 0;
    const bool channelMatched = p.matched && (p.filter != PRES_PS_FILTER_MATCH_SOME_CHANNELS ||
                                              PRESPsLink_channelFlag(p.channelFlags, channel));
    match->matched = channelMatched ? 1 : 0;
    const bool linked = !(match->assertedServices == 0 && match->state == PRES_MATCH_STATE_CREATED);
    if (!channelMatched) {
        PRESPsRematch_unmatchReaderChannel(p, match, live, channel, channelGuid);
    } else if (!linked && p.reader->reliable != 0 && p.ro.reliable == 0) {
        // A reliable reader takes nothing from a best-effort writer: the channel stays unlinked.
        REDACursor_finishReadWriteArea(walk.remoteCursor);
        match->matched = 0;
    } else if (!linked) {
        if (!PRESPsRematch_linkMatchedReaderChannel(p, match, live, channel, channelGuid)) {
            return false;
        }
    } else if (!PRESPsRematch_refreshLinkedReaderChannel(p, match, channel, channelGuid)) {
        return false;
    }
    p.newMatched = p.newMatched || match->matched != 0;
    REDACursor_finishReadWriteArea(walk.matchCursor);
    return true;
}

// After the channels: the reader's data and conditions, then the statuses of a pair that came
// together or fell apart.
void PRESPsRematch_reportReaderPair(const PRESPsRematchReaderPair &p, bool qosFailed,
                                    const PRESIncompatibleQosStatus &incompatible) {
    PRESPsService *service = p.walk.service;
    REDAWorker *worker = p.walk.worker;
    PRESPsServiceReaderRW *reader = p.reader;
    if (p.dataAvailable) {
        reader->handle->dataAvailablePending = 1;
        PRESPsService_deliverReaderDataAvailable(service, reader, worker);
    }
    if (p.pendingTriggers) {
        PRESPsReader_firePendingConditionTriggers(reader, worker);
    }
    const bool userReader = !PRESPsRematch_isBuiltin(p.readerId);
    if (p.oldMatched && !p.newMatched) {
        if (qosFailed) {
            reader->status.requestedIncompatibleQos = incompatible;
            PRESPsService_deliverReaderStatus(service, reader, PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS,
                                              worker);
        }
        PRESPsService_updateReaderMatchStatus(
            service, reader, &p.remoteGuid,
            p.wasActive ? PRES_MATCH_CHANGE_ACTIVE_DELETED : PRES_MATCH_CHANGE_INACTIVE_DROPPED, worker);
        PRESPsService_log(QAVLog_LEVEL_CONTENT, p.walk.methodName, &PRES_PS_LINK_LIVELINESS_CHANGE_ss,
                          "reader", p.wasActive ? "ACTIVE_DELETED" : "INACTIVE_DROPPED");
        if (userReader) {
            PRESPsRematch_callMatchingPair(service, false, &reader->handle->head, p.remoteGuid, worker);
        }
    } else if (!p.oldMatched && p.newMatched) {
        PRESPsService_updateReaderMatchStatus(service, reader, &p.remoteGuid, PRES_MATCH_CHANGE_NEW_ACTIVE,
                                              worker);
        PRESPsService_log(QAVLog_LEVEL_CONTENT, p.walk.methodName, &PRES_PS_LINK_LIVELINESS_CHANGE_ss,
                          "reader", "NEW ACTIVE");
        if (userReader) {
            PRESPsRematch_callMatchingPair(service, true, &reader->handle->head, p.remoteGuid, worker);
        }
    }
    // Otherwise the pair is still apart, or still together: nothing changes for it.
}

// A remote writer and a local reader tested again on all the writer's channels. The reader is
// claimed with its claim dropped (its area kept); the remote writer's read-only area and a copy
// of its read-write area are given. False when the walk is to stop.
bool PRESPsRematch_modifyReaderPair(const PRESPsRematchReaderWalk &walk, PRESPsServiceReaderRW *reader,
                                    uint32_t readerId, const MIGGuid &remoteGuid,
                                    const REDAWeakReference &remoteWR, const PRESPsServiceRemoteWriterRO &ro,
                                    const PRESPsServiceRemoteWriterRW &rw, bool checkMustUnderstand) {
    PRESPsLinkMatchState state(walk.service);
    PRESPsRematchReaderPair pair = {walk, reader, readerId, remoteGuid, remoteWR, ro, rw, state.sequence};
    PRESIncompatibleQosStatus incompatible = reader->status.requestedIncompatibleQos;
    const bool qosFailed = PRESPsRematch_testReaderPair(pair, checkMustUnderstand, &incompatible);
    for (int32_t i = 0; i < rw.channelCount; ++i) {
        if (!PRESPsRematch_rematchReaderChannel(pair, i)) {
            return false;
        }
    }
    PRESPsRematch_reportReaderPair(pair, qosFailed, incompatible);
    return true;
}

// The local reader's record, claimed with its claim dropped; nullptr when there is nothing to do
// (*failed false) or on a failure (*failed true).
PRESPsServiceReaderRW *PRESPsRematch_enterReader(const PRESPsRematchReaderWalk &walk, const REDAWeakReference &readerWR,
                                                 int32_t staleLevel, uint32_t *readerId, bool *failed) {
    *failed = false;
    if (!REDACursor_gotoWeakReference(walk.readerCursor, nullptr, &readerWR)) {
        PRESPsService_log(staleLevel, walk.methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, PRES_PS_SERVICE_READER_TABLE);
        return nullptr;
    }
    const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(walk.readerCursor));
    auto *reader = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(walk.readerCursor));
    if (key == nullptr || reader == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &QAVLOG_GET_FAILURE_s, PRES_PS_SERVICE_READER_TABLE);
        *failed = true;
        return nullptr;
    }
    if (reader->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        REDACursor_finishReadWriteArea(walk.readerCursor);
        return nullptr;
    }
    *readerId = key->objectId;
    REDACursor_clearReadWriteAreaOwner(walk.readerCursor);
    return reader;
}

}  // namespace

namespace {

// Each reader of the batch that is still enabled re-evaluated against the remote writer. False
// when the walk is to stop.
bool PRESPsRematch_modifyReadersOfWriter(const PRESPsRematchReaderWalk &walk, const PRESPsRematchBatch &batch,
                                         const MIGGuid &remoteGuid, const REDAWeakReference &remoteWriterWR,
                                         const PRESPsServiceRemoteWriterRO &ro,
                                         const PRESPsServiceRemoteWriterRW &rw) {
    for (int32_t i = 0; i < batch.count; ++i) {
        uint32_t readerId = 0;
        bool failed = false;
        PRESPsServiceReaderRW *reader =
            PRESPsRematch_enterReader(walk, batch.references[i], QAVLog_LEVEL_LOCAL, &readerId, &failed);
        if (reader == nullptr) {
            if (failed) {
                return false;
            }
            continue;
        }
        const bool done =
            PRESPsRematch_modifyReaderPair(walk, reader, readerId, remoteGuid, remoteWriterWR, ro, rw, true);
        REDACursor_finishReadWriteArea(walk.readerCursor);
        if (!done) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool PRESPsService_modifyRemoteWriterInRrwTable(PRESPsService *service, const REDAWeakReference *remoteWriterWR,
                                                const QAVClockTime *time, REDAWorker *worker) {
    const char *const methodName = "PRESPsService_modifyRemoteWriterInRrwTable";
    PRESPsServiceCursorStack cursors;
    PRESPsRematchReaderWalk walk = {service, worker, methodName, nullptr, nullptr, nullptr, *time,
                                    PRESPsService_getTimestampTime(service, *time)};
    if (!PRESPsRematch_startReaderWalk(&walk, cursors)) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(walk.remoteCursor, nullptr, remoteWriterWR)) {
        PRESPsService_log(QAVLog_LEVEL_REMOTE, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
        return true;
    }
    const auto *keyArea = static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKey(walk.remoteCursor));
    const auto *ro = static_cast<const PRESPsServiceRemoteWriterRO *>(REDACursor_getReadOnlyArea(walk.remoteCursor));
    const auto *live =
        static_cast<const PRESPsServiceRemoteWriterRW *>(REDACursor_modifyReadWriteArea(walk.remoteCursor));
    if (keyArea == nullptr || ro == nullptr || live == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
        return false;
    }
    const PRESPsServiceRemoteWriterRW rw = *live;
    REDACursor_finishReadWriteArea(walk.remoteCursor);
    if (rw.valid == 0) {
        return true;
    }
    const PRESPsServiceRemoteEndpointKey remoteKey = *keyArea;
    const MIGGuid remoteGuid = PRESPsServiceRemoteEndpointKey_toGuid(remoteKey);
    // The readers of the first channel's run, a batch at a time, then each pair: handling a pair
    // moves the match cursor per channel.
    const PRESPsServiceReaderMatchKey start = {remoteKey, 0};
    bool at = REDACursor_gotoKeyLargerOrEqual(walk.matchCursor, nullptr, &start) != 0;
    PRESPsRematchBatch batch = {};
    const auto pickReader = [&remoteKey](const PRESPsServiceReaderMatchKey &key, const PRESPsServiceReaderMatchRO &ro,
                                         const PRESPsServiceReaderMatchRW &match, REDAWeakReference *readerWR) {
        if (!PRESPsRematch_sameRemoteGuid(key.channelWriterGuid, remoteKey)) {
            return PRESPsRematchPick::END;
        }
        if (match.state == PRES_MATCH_STATE_REMOVED) {
            return PRESPsRematchPick::SKIP;
        }
        *readerWR = ro.readerWR;
        return PRESPsRematchPick::TAKE;
    };
    for (;;) {
        if (!PRESPsRematch_collect(walk, at, &batch, pickReader)) {
            return false;
        }
        if (!PRESPsRematch_modifyReadersOfWriter(walk, batch, remoteGuid, *remoteWriterWR, *ro, rw)) {
            return false;
        }
        if (!batch.full) {
            return true;
        }
        if (!PRESPsRematch_resume(walk, batch, &at)) {
            return false;
        }
    }
}

namespace {

// The local reader re-evaluated against each remote writer of the batch that is still there and
// valid. The reader is claimed with its claim dropped. False when the walk is to stop.
bool PRESPsRematch_modifyWritersOfReader(const PRESPsRematchReaderWalk &walk, const PRESPsRematchBatch &batch,
                                         PRESPsServiceReaderRW *reader, uint32_t readerId) {
    for (int32_t i = 0; i < batch.count; ++i) {
        const REDAWeakReference &remoteWR = batch.references[i];
        if (!REDACursor_gotoWeakReference(walk.remoteCursor, nullptr, &remoteWR)) {
            PRESPsService_log(QAVLog_LEVEL_REMOTE, walk.methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                              PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
            continue;
        }
        const auto *keyArea =
            static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKey(walk.remoteCursor));
        const auto *ro =
            static_cast<const PRESPsServiceRemoteWriterRO *>(REDACursor_getReadOnlyArea(walk.remoteCursor));
        const auto *live =
            static_cast<const PRESPsServiceRemoteWriterRW *>(REDACursor_modifyReadWriteArea(walk.remoteCursor));
        if (keyArea == nullptr || ro == nullptr || live == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
            return false;
        }
        const PRESPsServiceRemoteWriterRW rw = *live;
        REDACursor_finishReadWriteArea(walk.remoteCursor);
        if (rw.valid == 0) {
            continue;
        }
        const MIGGuid remoteGuid = PRESPsServiceRemoteEndpointKey_toGuid(*keyArea);
        if (!PRESPsRematch_modifyReaderPair(walk, reader, readerId, remoteGuid, remoteWR, *ro, rw, false)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool PRESPsService_modifyLocalReaderInRrwTable(PRESPsService *service, const REDAWeakReference *localReaderWR,
                                               const QAVClockTime *time, REDAWorker *worker) {
    const char *const methodName = "PRESPsService_modifyLocalReaderInRrwTable";
    PRESPsServiceCursorStack cursors;
    PRESPsRematchReaderWalk walk = {service, worker, methodName, nullptr, nullptr, nullptr, *time,
                                    PRESPsService_getTimestampTime(service, *time)};
    if (!PRESPsRematch_startReaderWalk(&walk, cursors)) {
        return false;
    }
    const PRESPsServiceEndpointKey *readerKey = nullptr;
    PRESPsServiceReaderRW *reader = nullptr;
    const PRESPsRematchClaim entered = PRESPsRematch_enterLocal(methodName, walk.readerCursor, localReaderWR,
                                                                PRES_PS_SERVICE_READER_TABLE, &readerKey, &reader);
    if (entered != PRESPsRematchClaim::CLAIMED) {
        return entered == PRESPsRematchClaim::REMOVED;
    }
    const uint32_t readerId = readerKey->objectId;
    REDACursor_clearReadWriteAreaOwner(walk.readerCursor);
    if (reader->status.deadlineChanged != 0) {
        if (!PRESPsService_updateDeadline(service, reader, PRES_PS_SERVICE_ENDPOINT_CLASS_READER, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "updateDeadline");
            return false;
        }
        reader->status.deadlineChanged = 0;
    }
    // The remote writers (the first channel's record of each), a batch at a time, then each pair.
    bool at = REDACursor_gotoNext(walk.matchCursor) != 0;
    PRESPsRematchBatch batch = {};
    const auto pickWriter = [readerId](const PRESPsServiceReaderMatchKey &key, const PRESPsServiceReaderMatchRO &ro,
                                       const PRESPsServiceReaderMatchRW &match, REDAWeakReference *remoteWR) {
        if (key.readerObjectId != readerId || match.state == PRES_MATCH_STATE_REMOVED ||
            !PRESPsRematch_sameRemoteGuid(key.channelWriterGuid, match.remoteWriterGuid)) {
            return PRESPsRematchPick::SKIP;
        }
        *remoteWR = ro.remoteWriterWR;
        return PRESPsRematchPick::TAKE;
    };
    for (;;) {
        if (!PRESPsRematch_collect(walk, at, &batch, pickWriter)) {
            return false;
        }
        if (!PRESPsRematch_modifyWritersOfReader(walk, batch, reader, readerId)) {
            return false;
        }
        if (!batch.full) {
            return true;
        }
        if (!PRESPsRematch_resume(walk, batch, &at)) {
            return false;
        }
    }
}

namespace {

// The two events that re-evaluate matches carry different storages but run alike: nothing once the
// service is disabled, else the re-evaluation the endpoint's kind picks, whose failure is logged
// under the event's name and the step's.
struct PRESPsRematchStep {
    int32_t kind;
    const char *name;
};

template <typename Storage, typename RunFirst, typename RunSecond>
int PRESPsRematch_onEvent(QAVEventGeneratorListener *listener, const void *storage, const char *methodName,
                          int32_t (*kindOf)(const Storage &), const PRESPsRematchStep &first, RunFirst runFirst,
                          const PRESPsRematchStep &second, RunSecond runSecond) {
    Storage event{};
    PRESPsService *service = PRESPsService_openEvent(listener, storage, &event);
    if (service == nullptr) {
        return 0;
    }
    const int32_t kind = kindOf(event);
    if (kind == first.kind && !runFirst(service, event)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, first.name);
    } else if (kind == second.kind && !runSecond(service, event)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, second.name);
    }
    return 0;
}

}  // namespace

int PRESPsService_onModifyRemoteEndpointInMatchingTableEvent(QAVEventGeneratorListener *listener, QAVClockTime *,
                                                             QAVClockTime *, const QAVClockTime *,
                                                             const QAVClockTime *time, const QAVClockTime *,
                                                             const void *storage, REDAWorker *worker) {
    return PRESPsRematch_onEvent<PRESPsServiceLinkEventStorage>(
        listener, storage, "PRESPsService_onModifyRemoteEndpointInMatchingTableEvent",
        [](const PRESPsServiceLinkEventStorage &event) { return PRESPsService_getEndpointKind(event.entityKind); },
        {PRES_ENDPOINT_KIND_READER, "modifyRemoteReaderInWrrTable"},
        [&](PRESPsService *service, const PRESPsServiceLinkEventStorage &event) {
            return PRESPsService_modifyRemoteReaderInWrrTable(service, &event.endpointWR, worker);
        },
        {PRES_ENDPOINT_KIND_WRITER, "modifyRemoteWriterInRrwTable"},
        [&](PRESPsService *service, const PRESPsServiceLinkEventStorage &event) {
            return PRESPsService_modifyRemoteWriterInRrwTable(service, &event.endpointWR, time, worker);
        });
}

int PRESPsService_onModifyLocalEndpointInMatchingTableEvent(QAVEventGeneratorListener *listener, QAVClockTime *,
                                                            QAVClockTime *, const QAVClockTime *,
                                                            const QAVClockTime *time, const QAVClockTime *,
                                                            const void *storage, REDAWorker *worker) {
    return PRESPsRematch_onEvent<PRESPsServiceLocalEndpointEventStorage>(
        listener, storage, "PRESPsService_onModifyLocalEndpointInMatchingTableEvent",
        [](const PRESPsServiceLocalEndpointEventStorage &event) {
            return PRESPsService_getEndpointKind(event.objectId);
        },
        {PRES_ENDPOINT_KIND_WRITER, "modifyLocalWriterInWrrTable"},
        [&](PRESPsService *service, const PRESPsServiceLocalEndpointEventStorage &event) {
            return PRESPsService_modifyLocalWriterInWrrTable(service, &event.endpointWR, worker);
        },
        {PRES_ENDPOINT_KIND_READER, "modifyLocalReaderInRrwTable"},
        [&](PRESPsService *service, const PRESPsServiceLocalEndpointEventStorage &event) {
            return PRESPsService_modifyLocalReaderInRrwTable(service, &event.endpointWR, time, worker);
        });
}
