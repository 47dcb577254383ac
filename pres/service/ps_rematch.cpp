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

#include "commend/writer/writer_service.h"
#include "platform/reda/cursor.h"
#include "writer_history/driver/driver.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_link.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_match.h"
#include "pres/service/ps_notify.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_filter.h"

namespace {

// The lines linking writes, so that a pair linked here reads the same in the log.
const QAVLogMessageTemplate PRES_PS_SERVICE_ASSERT_REMOTE_sxs = {
    0x020D6A01, "assert remote %s, local 0x%08X in %s service\n"};
const QAVLogMessageTemplate PRES_PS_SERVICE_LIVELINESS_CHANGE_ss = {0x020D6A02,
                                                                    "%s liveliness change to %s\n"};

const QAVLogMessageTemplate PRES_PS_REMATCH_REMOVE_REMOTE_sxs = {
    0x020D6B01, "remove remote %s, local 0x%08X in %s service\n"};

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

// Channel i's flag in a match state, read only inside the state's buffer.
bool PRESPsRematch_channelFlag(const PRESSequenceOctet &state, int32_t channel) {
    const int64_t offset = (int64_t)PRES_PS_SERVICE_CHANNEL_MATCH_STATE_SIZE * channel;
    if (state.buffer == nullptr || channel < 0 || offset + (int64_t)sizeof(uint32_t) > state.maximum) {
        return false;
    }
    uint32_t flag = 0;
    memcpy(&flag, state.buffer + offset, sizeof(flag));
    return flag != 0;
}

// A match state taken out of its record, whose buffer goes back to the pool when the pair is done.
class PRESPsRematchOldState {
public:
    explicit PRESPsRematchOldState(PRESPsService *service) : service_(service) {}
    PRESPsRematchOldState(const PRESPsRematchOldState &) = delete;
    PRESPsRematchOldState &operator=(const PRESPsRematchOldState &) = delete;
    ~PRESPsRematchOldState() {
        if (sequence.buffer != nullptr) {
            PRESSequenceOctet_finalizeToPool(&sequence, service_->locatorFilterMatchStatusPool);
        }
    }
    PRESSequenceOctet sequence = {0, 0, nullptr};

private:
    PRESPsService *service_;
};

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
                                    PRESPsRematchOldState *oldState, REDAWorker *worker) {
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
        PRESPsService_log(QAVLog_LEVEL_REMOTE, methodName, &PRES_PS_SERVICE_ASSERT_REMOTE_sxs, guidText.text,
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
        PRESPsService_log(QAVLog_LEVEL_REMOTE, methodName, &PRES_PS_SERVICE_ASSERT_REMOTE_sxs, guidText.text,
                          engineWriterId, "best effort writer");
        match->assertedServices |= PRES_MATCH_SERVICE_BEST_EFFORT;
    }
    return true;
}

// Whether channel i of the pair is linked under the new match state: every channel unless the
// filter kept only some.
bool PRESPsRematch_newChannelKept(const PRESPsServiceWriterMatchRW &match, int32_t filter, int32_t channel) {
    return filter != PRES_PS_FILTER_MATCH_SOME_CHANNELS ||
           PRESPsRematch_channelFlag(match.channelMatchState, channel);
}
// Whether channel i was linked before: every channel when there was no old match state.
bool PRESPsRematch_oldChannelLinked(const PRESSequenceOctet &oldState, int32_t channel) {
    return oldState.buffer == nullptr || PRESPsRematch_channelFlag(oldState, channel);
}

void PRESPsRematch_callMatchingPair(PRESPsService *service, bool added, const MIGGuid &localGuid,
                                    const MIGGuid &remoteGuid, REDAWorker *worker) {
    auto *hook = static_cast<PRESPsServiceStatusListener *>(service->statusListener);
    if (hook == nullptr) {
        return;
    }
    PRESPsServiceStatusListenerMatchingPairFunction entry =
        added ? hook->onNewMatchingPair : hook->onDeletedMatchingPair;
    if (entry != nullptr) {
        entry(hook->listenerData, &localGuid, &remoteGuid, worker);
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
        PRESPsService_log(QAVLog_LEVEL_CONTENT, methodName, &PRES_PS_SERVICE_LIVELINESS_CHANGE_ss, "writer",
                          "NEW_ACTIVE");
    } else {
        if (pair.partitionPassed && pair.filter != PRES_PS_FILTER_NO_MATCH) {
            // Only the QoS test failed: that is an incompatibility the writer is told of.
            writer->status.offeredIncompatibleQos = pair.incompatible;
            PRESPsService_deliverWriterStatus(service, writer, PRES_STATUS_OFFERED_INCOMPATIBLE_QOS, worker);
        }
        const bool wasActive = pair.oldRecordState == PRES_MATCH_STATE_ACTIVE;
        PRESPsService_updateWriterMatchStatus(
            service, writer, &remoteGuid, remoteReliable,
            wasActive ? PRES_MATCH_CHANGE_ACTIVE_DELETED : PRES_MATCH_CHANGE_INACTIVE_DROPPED, worker);
        PRESPsService_log(QAVLog_LEVEL_CONTENT, methodName, &PRES_PS_SERVICE_LIVELINESS_CHANGE_ss, "writer",
                          wasActive ? "ACTIVE_DELETED" : "INACTIVE_DROPPED");
    }
    if (userWriter) {
        PRESPsRematch_callMatchingPair(service, added, localGuid, remoteGuid, worker);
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

bool PRESPsRematch_startWriterWalk(PRESPsRematchWriterWalk *walk, PRESPsServiceCursorStack &cursors) {
    PRESPsService *service = walk->service;
    walk->writerCursor = cursors.push(PRESPsService_startCursor(
        &service->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE, false, walk->methodName, walk->worker));
    if (walk->writerCursor == nullptr) {
        return false;
    }
    walk->matchCursor = cursors.push(PRESPsService_startCursor(&service->writerMatchingRemoteReaderTable, 0,
                                                               PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE,
                                                               true, walk->methodName, walk->worker));
    if (walk->matchCursor == nullptr) {
        return false;
    }
    walk->remoteCursor = cursors.push(PRESPsService_startCursor(
        &service->remoteReaderTable, 0, PRES_PS_SERVICE_REMOTE_READER_TABLE, false, walk->methodName,
        walk->worker));
    return walk->remoteCursor != nullptr;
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
    PRESPsRematchOldState oldState(service);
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
        if (filterIndex == PRES_PS_REMATCH_FILTER_INDEX_KEPT && registered) {
            // The reader's filter may have changed: the samples are judged again for its index.
            PRESPsService_refilterRemoteReader(walk.filteredCursor, writer, &rw, &remoteWR, &writerKey);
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
        const auto *key = static_cast<const PRESPsServiceWriterMatchKey *>(REDACursor_getKey(walk.matchCursor));
        const auto *matchRO =
            static_cast<const PRESPsServiceWriterMatchRO *>(REDACursor_getReadOnlyArea(walk.matchCursor));
        if (key == nullptr || matchRO == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                              PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE);
            return false;
        }
        if (!PRESPsRematch_sameRemoteGuid(key->remoteReaderGuid, remoteKey)) {
            break;
        }
        auto *match = static_cast<PRESPsServiceWriterMatchRW *>(REDACursor_modifyReadWriteArea(walk.matchCursor));
        if (match == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE);
            return false;
        }
        if (match->state == PRES_MATCH_STATE_REMOVED) {
            REDACursor_finishReadWriteArea(walk.matchCursor);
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
    if (!REDACursor_gotoWeakReference(walk.writerCursor, nullptr, localWriterWR)) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PS_SERVICE_WRITER_TABLE);
        return true;
    }
    const auto *writerKey = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(walk.writerCursor));
    auto *writer = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(walk.writerCursor));
    if (writerKey == nullptr || writer == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, PRES_PS_SERVICE_WRITER_TABLE);
        return false;
    }
    if (writer->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, methodName, &QAVLOG_ALREADY_DESTROYED_s, PRES_PS_SERVICE_WRITER_TABLE);
        return true;
    }
    // The writer stays entered for the whole walk; its match records share its area.
    REDACursor_clearReadWriteAreaOwner(walk.writerCursor);
    if (!PRESPsRematch_updateWriterDeadline(walk, writer)) {
        return false;
    }
    const uint32_t writerId = writerKey->objectId;
    while (REDACursor_gotoNext(walk.matchCursor)) {
        const auto *key = static_cast<const PRESPsServiceWriterMatchKey *>(REDACursor_getKey(walk.matchCursor));
        const auto *matchRO =
            static_cast<const PRESPsServiceWriterMatchRO *>(REDACursor_getReadOnlyArea(walk.matchCursor));
        if (key == nullptr || matchRO == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE);
            return false;
        }
        if (key->writerObjectId != writerId) {
            continue;
        }
        auto *match = static_cast<PRESPsServiceWriterMatchRW *>(REDACursor_modifyReadWriteArea(walk.matchCursor));
        if (match == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE);
            return false;
        }
        if (match->state == PRES_MATCH_STATE_REMOVED) {
            REDACursor_finishReadWriteArea(walk.matchCursor);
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
        PRESPsRematchOldState oldState(service);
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

int PRESPsService_onModifyRemoteEndpointInMatchingTableEvent(QAVEventGeneratorListener *listener, QAVClockTime *,
                                                             QAVClockTime *, const QAVClockTime *,
                                                             const QAVClockTime *, const QAVClockTime *,
                                                             const void *storage, REDAWorker *worker) {
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    if (service->enabled == 0) {
        return 0;
    }
    PRESPsServiceLinkEventStorage event{};
    memcpy(&event, storage, sizeof(event));
    if (PRESPsService_getEndpointKind(event.entityKind) == PRES_ENDPOINT_KIND_READER &&
        !PRESPsService_modifyRemoteReaderInWrrTable(service, &event.endpointWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, "PRESPsService_onModifyRemoteEndpointInMatchingTableEvent",
                          &QAVLOG_ANY_FAILURE_s, "modifyRemoteReaderInWrrTable");
    }
    return 0;
}

int PRESPsService_onModifyLocalEndpointInMatchingTableEvent(QAVEventGeneratorListener *listener, QAVClockTime *,
                                                            QAVClockTime *, const QAVClockTime *,
                                                            const QAVClockTime *, const QAVClockTime *,
                                                            const void *storage, REDAWorker *worker) {
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    if (service->enabled == 0) {
        return 0;
    }
    PRESPsServiceLocalEndpointEventStorage event{};
    memcpy(&event, storage, sizeof(event));
    if (PRESPsService_getEndpointKind(event.objectId) == PRES_ENDPOINT_KIND_WRITER &&
        !PRESPsService_modifyLocalWriterInWrrTable(service, &event.endpointWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, "PRESPsService_onModifyLocalEndpointInMatchingTableEvent",
                          &QAVLOG_ANY_FAILURE_s, "modifyLocalWriterInWrrTable");
    }
    return 0;
}
