// The endpoint discovery plug-in API. Assertion asks the presentation layer first: an endpoint
// of a participant it does not know, or that discovery no longer records (fully unregistered),
// is dropped without trace (it is taken when announced again after its participant), one it
// refuses makes no record, and a failure after it accepted the endpoint (table or cookie) leaves
// the presentation layer's endpoint in place.
//
// Built-in endpoints of remote participants (kind octet 0x80 and above) are asserted like any
// other but never reach the DCPSPublication and DCPSSubscription readers.

#include "disc/manager/endpoint_api.h"

#include <cstring>

#include "disc/manager/plugin_api_common.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "pres/participant/participant.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_remote_endpoint.h"

namespace {

// Keeps the tables of remote writers and remote readers for the endpoint plug-ins, in step with
// the presentation layer and the built-in topic readers. The writer and reader entry points differ
// only in the kind they pass and, for assertion, in how they translate the record; both then run
// one shared body on a cursor over that kind's table. A record counts the plug-ins that assert the
// endpoint: unregistration withdraws one plug-in's claim and the last one out drops the record,
// while removal drops it whatever the count. The participant-wide operations walk a table by GUID
// prefix and apply the same single-endpoint bodies, except the manager's own sweep, which leaves
// the presentation layer alone.
const QAVLogMessageTemplate DISC_API_ENDPOINT_ASSERT_FAILURE_s = {0x020c2120,
                                                                  "!assert remote endpoint: %s\n"};
const QAVLogMessageTemplate DISC_API_ENDPOINT_PARTICIPANT_UNKNOWN_s = {
    0x020c2121, "remote participant of remote endpoint not previously asserted: %s\n"};
// One text serves first and repeated assertions, because it is logged before the table is
// consulted and so before anyone knows whether the record existed.
const QAVLogMessageTemplate DISC_API_ENDPOINT_DISCOVERED_s = {
    0x020c2122, "plugin discovered/updated remote endpoint: %s\n"};
// Logged at remote level and paired with a return of 1: finding nothing to withdraw or remove
// counts as done. The participant-wide unregistration prints its prefix through the same template,
// with entity id 0.
const QAVLogMessageTemplate DISC_API_ENDPOINT_NOT_ASSERTED_s = {
    0x020c2123, "remote endpoint not previously asserted by plugin: %s\n"};
const QAVLogMessageTemplate DISC_API_ENDPOINT_UNREGISTER_FAILURE_s = {0x020c2124,
                                                                      "!unregister remote endpoint: %s\n"};
const QAVLogMessageTemplate DISC_API_ENDPOINT_UNREGISTERED_s = {0x020c2125,
                                                                "plugin unregistered remote endpoint: %s\n"};
const QAVLogMessageTemplate DISC_API_ENDPOINT_FULLY_UNREGISTERED_s = {
    0x020c2126, "fully unregistered remote endpoint: %s\n"};
const QAVLogMessageTemplate DISC_API_ENDPOINT_REMOVE_FAILURE_s = {0x020c2127,
                                                                  "!remove remote endpoint: %s\n"};
const QAVLogMessageTemplate DISC_API_ENDPOINT_DISPOSED_s = {
    0x020c2128, "plugin discovered disposed remote endpoint: %s\n"};

// Stands in for the table name in messages that do not say which of the two tables failed, as in
// the record assertion, which is not told the kind.
const char *const DISC_REMOTE_ENDPOINTS_NAME = "remote endpoints";

// Any kind other than reader selects the writers table. The cursor index below follows the same
// rule, and the two must stay paired, or messages would name a table other than the one the cursor
// is on.
const char *DISCEndpointApi_tableName(int32_t kind) {
    return kind == DISC_ENDPOINT_KIND_READER ? DISC_REMOTE_READERS_TABLE_NAME
                                             : DISC_REMOTE_WRITERS_TABLE_NAME;
}

// Borrows the GUID formatter by adding entity id 0, so a participant prefix prints as four words
// whose last is zero.
DISCGuidText DISCEndpointApi_prefixText(const MIGGuidPrefix &prefix) {
    const MIGGuid guid = {prefix, 0};
    return DISCGuid_toText(&guid);
}

int32_t DISCEndpointApi_cursorIndex(int32_t kind) {
    return kind == DISC_ENDPOINT_KIND_READER ? DISC_PLUGIN_MANAGER_CURSOR_REMOTE_READERS
                                             : DISC_PLUGIN_MANAGER_CURSOR_REMOTE_WRITERS;
}

// Whether discovery keeps a record of the endpoint's participant. The presentation layer still
// knows a participant that every plug-in unregistered (marked so until its lease check purges it,
// without telling discovery), but that participant's record is gone: an endpoint recorded then
// would be found by no later unregistration or removal of its participant and outlive it.
bool DISCEndpointApi_participantRecorded(DISCPluginManager *manager, const MIGGuidPrefix &prefix,
                                         const char *methodName, REDAWorker *worker) {
    REDACursor *cursor =
        DISCPluginManager_getCursor(manager, DISC_PLUGIN_MANAGER_CURSOR_REMOTE_PARTICIPANTS_2, worker);
    // A cursor that cannot start gives the same answer as a missing record: the endpoint is
    // dropped instead of being recorded under a participant nobody could confirm.
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_START_FAILURE_s,
                            DISC_REMOTE_PARTICIPANTS_TABLE_NAME);
        return false;
    }
    // By prefix, as the participant's removal finds its endpoints: the participant's entity id is
    // whatever its announcement said. Its records sort right after {prefix, 0} in their bucket.
    const MIGGuid first = {prefix, 0};
    bool found = REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first) != 0;
    if (found) {
        const auto *key = static_cast<const MIGGuid *>(REDACursor_getKey(cursor));
        // Larger-or-equal may land on a neighbour, so the prefix decides. Seeking {1,2,3,0} finds
        // {1,2,3,0x1c1} when that participant is recorded; if it is not, the seek may stop at
        // {1,2,4,0x1c1}, whose third word differs, and the answer is no.
        found = key != nullptr && DISCPluginApi_samePrefix(key->prefix, prefix);
    }
    // The key pointer belongs to the cursor's current record, so it is compared before this call
    // and only the boolean outlives it.
    REDACursor_finish(cursor);
    return found;
}

// ---- the presentation layer's remote endpoint properties ----

PRESPsRemoteWriterProperty DISCEndpointApi_writerProperty(const DISCPublicationParameter &p) {
    // Starts zero-filled, so a field without a counterpart in the record reads as zero. The result
    // becomes a local of the assertion entry point, and its address is good only until that call
    // returns.
    PRESPsRemoteWriterProperty out = {};
    out.reserved = 0;
    // The flag and the list travel together: the list is copied even when the flag is set, and the
    // choice between them is left to the receiver.
    out.unicastLocators.useParticipantDefault = p.endpointLocatorsDefaulted;
    out.unicastLocators.locators = p.unicastLocators;
    out.topicName = p.topicName;
    out.typeName = p.typeName;
    out.groupObjectId = p.groupEntityId;
    out.typeCode = p.typeCode;
    out.reliability = p.reliability;
    out.expectsAcknowledgement = p.expectsAcknowledgement;
    out.sendQueueSize = p.sendQueueSize;
    out.maxSerializedSampleSize = p.typeMaxSizeSerialized;
    out.ownershipStrength = p.ownershipStrength;
    out.legacyDuration = p.persistence;
    out.liveliness = p.liveliness;
    out.durability = p.durability;
    out.durabilityService = p.durabilityService;
    // Only the kind is taken from the ownership policy. A writer's strength is a separate field,
    // set above, and the reader property has no strength at all.
    out.ownershipKind = p.ownership.kind;
    out.presentation = p.presentation;
    out.destinationOrder = p.destinationOrder;
    out.deadline = p.deadline;
    out.latencyBudget = p.latencyBudget;
    out.lifespan = p.lifespan;
    out.dataRepresentation = p.dataRepresentation;
    out.userData = p.userData;
    out.groupData = p.groupData;
    out.topicData = p.topicData;
    out.partition = p.partition;
    out.channels = p.locatorFilter;
    out.propertyList = p.property;
    // From here on several names change between the two structures: the virtual GUID comes from
    // vendorGuid, mustUnderstand from unsupportedParameterFlag and disablePositiveAcks from
    // vendorFlag. Follow the assignments, not the names, when adding a field.
    out.virtualGuid = p.vendorGuid;
    out.serviceKind = p.serviceKind;
    out.protocolVersion = p.protocolVersion;
    out.vendorId = p.vendorId;
    out.productVersion = p.productVersion;
    out.mustUnderstand = p.unsupportedParameterFlag;
    out.disablePositiveAcks = p.vendorFlag;
    // Discovery knows no channel's last sequence number; a writer without channels has one.
    out.channelLastAvailableSn = nullptr;
    // A filter list of length 3 gives 3 channels; an empty list gives 1, never 0.
    out.channelCount = p.locatorFilter.length > 0 ? p.locatorFilter.length : 1;
    return out;
}

// The counterpart of the writer translation, kept in the same style so the two can be compared.
// Only a reader carries multicast locators, the inline QoS flag, the receive queue size, the
// time-based filter and the content filter; only a writer carries lifespan, durability service,
// strength and channels. A policy added for both sides has to be added in both functions.
PRESPsRemoteReaderProperty DISCEndpointApi_readerProperty(const DISCSubscriptionParameter &p) {
    PRESPsRemoteReaderProperty out = {};
    out.reserved = 0;
    out.unicastLocators.useParticipantDefault = p.endpointLocatorsDefaulted;
    out.unicastLocators.locators = p.unicastLocators;
    out.multicastLocators = p.multicastLocators;
    out.topicName = p.topicName;
    out.typeName = p.typeName;
    out.groupObjectId = p.groupEntityId;
    out.expectsInlineQos = p.expectsInlineQos;
    out.typeCode = p.typeCode;
    out.durability = p.durability;
    out.reliability = p.reliability;
    out.receiveQueueSize = p.receiveQueueSize;
    out.timeBasedFilterMinimumSeparation = p.timeBasedFilter;
    out.liveliness = p.liveliness;
    out.ownershipKind = p.ownership.kind;
    out.presentation = p.presentation;
    out.destinationOrder = p.destinationOrder;
    out.deadline = p.deadline;
    out.latencyBudget = p.latencyBudget;
    out.dataRepresentation = p.dataRepresentation;
    out.userData = p.userData;
    out.groupData = p.groupData;
    out.topicData = p.topicData;
    out.partition = p.partition;
    out.contentFilter = p.contentFilterProperty;
    out.propertyList = p.property;
    out.virtualGuid = p.vendorGuid;
    out.serviceKind = p.serviceKind;
    out.protocolVersion = p.protocolVersion;
    out.vendorId = p.vendorId;
    out.productVersion = p.productVersion;
    out.mustUnderstand = p.unsupportedParameterFlag;
    out.disablePositiveAcks = p.vendorFlag;
    return out;
}

// The shared front of both assertions: the cookie check, the table, the body.
int DISCEndpointApi_assert(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason, int32_t kind,
                           const DISCBuiltinTopicEndpointData &endpoint, const void *presProperty,
                           const DISCSampleOrigin *origin, const DISCCookieHandle *cookieHandle,
                           const char *methodName, REDAWorker *worker) {
    // Reason is reset at each level so that it is defined on every path. In these functions the
    // only other value ever stored is the one for a local entity, so a return of 0 with reason OK
    // is an ordinary failure: test the return value first, then the reason.
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    // A cookie belongs to the registration that asserted it, compared by address. Another
    // plug-in's handle is refused before the table is opened, so nothing has changed yet; NULL
    // simply means the caller wants no cookie.
    if (cookieHandle != nullptr && cookieHandle->_plugin != plugin) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                            "cookieHandle->_plugin");
        return 0;
    }
    // The presentation layer reads the property as its GUID's kind says: a publication must name
    // a writer and a subscription a reader, whatever a peer put in its key.
    const int32_t guidKind = PRESPsService_getEndpointKind(endpoint.endpointGuid.objectId);
    // For example, a subscription sample whose key carries a writer's entity id is refused here;
    // otherwise the presentation layer would read a reader property as a writer property.
    if (guidKind !=
        (kind == DISC_ENDPOINT_KIND_READER ? PRES_ENDPOINT_KIND_READER : PRES_ENDPOINT_KIND_WRITER)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                            "endpoint kind");
        return 0;
    }
    // The body borrows this cursor: it moves it and changes records through it, but does not
    // finish it. The object therefore has to stay in scope until the body has returned.
    DISCPluginApiCursor table(plugin->manager, DISCEndpointApi_cursorIndex(kind),
                              DISCEndpointApi_tableName(kind), methodName, worker);
    if (table.get() == nullptr) {
        return 0;
    }
    if (!DISCEndpointDiscoveryPlugin_assertRemoteEndpoint(plugin, reason, kind, table.get(), &endpoint,
                                                          presProperty, origin, cookieHandle, worker)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &DISC_API_ENDPOINT_ASSERT_FAILURE_s,
                            DISCGuid_toText(&endpoint.endpointGuid).text);
        return 0;
    }
    return 1;
}

// 1 asserted, 0 failed, -1 ignored by the user.
int DISCEndpointApi_assertInPres(DISCEndpointDiscoveryPlugin *plugin, const MIGGuid &guid,
                                 const void *presProperty, const DISCGuidText &text, const char *methodName,
                                 REDAWorker *worker) {
    // The key derived from the GUID and the plug-in's service id together address the endpoint in
    // the presentation layer, so the same plug-in must later withdraw it under the same service.
    const PRESPsServiceRemoteEndpointKey key = PRESPsServiceRemoteEndpointKey_fromGuid(guid);
    int32_t failReason = PRES_RETCODE_OK;
    if (PRESParticipant_assertRemoteEndpoint(plugin->manager->participant, &failReason, plugin->serviceId,
                                             &key, presProperty, worker)) {
        return 1;
    }
    // Being ignored is the user's choice and not a failure, hence a warning and a result of its
    // own. The caller turns -1 into success but makes no record, so a later unregistration finds
    // nothing to do.
    if (failReason == PRES_RETCODE_IGNORED) {
        DISCPluggable_logIf(QAVLog_LEVEL_WARNING, methodName, &DISC_LOG_API_REMOTE_ENTITY_IGNORED_s,
                            text.text);
        return -1;
    }
    DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &DISC_API_ENDPOINT_ASSERT_FAILURE_s, text.text);
    return 0;
}

// Finds or creates the endpoint's record and marks this plug-in as asserting it. On success
// recordWR refers to the record, which is what a cookie stores; on failure it must not be used.
bool DISCEndpointApi_assertRecord(DISCEndpointDiscoveryPlugin *plugin, REDACursor *cursor,
                                  const MIGGuid &guid, REDAWeakReference *recordWR, const char *methodName) {
    DISCPluginManager *manager = plugin->manager;
    const DISCRemoteEndpointRO readOnly = {static_cast<uint32_t>(plugin->serviceId),
                                           REDA_WEAK_REFERENCE_INVALID};
    int existed = 0;
    auto *record = static_cast<DISCRemoteEndpointRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &existed, recordWR, &guid, &readOnly, manager->exclusiveArea));
    if (record == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                            DISC_REMOTE_ENDPOINTS_NAME);
        return false;
    }
    const int32_t index = plugin->index;
    // The serial moves on every repeated assertion, but the count only when this plug-in was not
    // yet marked, since it counts plug-ins and not calls. If plug-ins 0 and 2 assert an endpoint
    // and 0 asserts it again, assertedBy has slots 0 and 2 set, assertCount is 2 and the serial
    // has risen twice since creation.
    if (existed) {
        ++record->serial;
        if (!record->assertedBy[index]) {
            record->assertedBy[index] = 1;
            ++record->assertCount;
        }
    } else {
        // Cleared before anything is set, so that the slots of the other plug-ins read 0 and
        // assertCount stays equal to the number of marked slots. A leftover non-zero slot would
        // make that plug-in's first assertion go uncounted.
        std::memset(record, 0, sizeof(*record));
        record->serial = DISCPluginApi_nextSerial(manager);
        record->assertedBy[index] = 1;
        record->assertCount = 1;
    }
    // Ends the modification before the caller goes on to the cookie; from here on the record is
    // reached through its weak reference and not through this pointer.
    REDACursor_finishReadWriteArea(cursor);
    return true;
}

// The unregistration of one endpoint by GUID: its record claimed, then the shared body.
int DISCEndpointApi_unregister(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason, int32_t kind,
                               const MIGGuid *endpointGuid, const DISCSampleOrigin *origin,
                               const char *methodName, REDAWorker *worker) {
    // Looks the endpoint up and claims its record, then leaves the counting and the cleanup to the
    // shared body, which the participant-wide walk uses too. The GUID's kind is not checked here:
    // a reader's GUID asked of the writers table is just not found and reported as success.
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    if (plugin == nullptr || endpointGuid == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    const char *tableName = DISCEndpointApi_tableName(kind);
    DISCPluginApiCursor table(plugin->manager, DISCEndpointApi_cursorIndex(kind), tableName, methodName,
                              worker);
    if (table.get() == nullptr) {
        return 0;
    }
    const DISCGuidText text = DISCGuid_toText(endpointGuid);
    if (!REDACursor_gotoKeyEqual(table.get(), nullptr, endpointGuid)) {
        // Expected: a peer that leaves disposes its endpoints before the participant goes.
        DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, methodName, &DISC_API_ENDPOINT_NOT_ASSERTED_s, text.text);
        return 1;
    }
    // The shared body changes assertedBy and assertCount in place, so the record has to be held
    // for modification before the call.
    auto *record = static_cast<DISCRemoteEndpointRW *>(REDACursor_modifyReadWriteArea(table.get()));
    if (record == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
        return 0;
    }
    // No fully-unregistered output is asked for: this caller reports only whether the call worked,
    // not whether other plug-ins still hold the endpoint.
    if (!DISCEndpointDiscoveryPlugin_unregisterRemoteEndpoint(plugin, reason, nullptr, kind, endpointGuid,
                                                              table.get(), record, origin, worker)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &DISC_API_ENDPOINT_UNREGISTER_FAILURE_s,
                            text.text);
        return 0;
    }
    return 1;
}

int DISCEndpointApi_remove(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason, int32_t kind,
                           const MIGGuid *endpointGuid, const DISCSampleOrigin *origin,
                           const char *methodName, REDAWorker *worker) {
    // Same lookup as unregistration, but the record is not claimed: removal never reads or changes
    // the per-plug-in marks, it only needs the cursor to stand on the record.
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    if (plugin == nullptr || endpointGuid == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    DISCPluginApiCursor table(plugin->manager, DISCEndpointApi_cursorIndex(kind),
                              DISCEndpointApi_tableName(kind), methodName, worker);
    if (table.get() == nullptr) {
        return 0;
    }
    const DISCGuidText text = DISCGuid_toText(endpointGuid);
    if (!REDACursor_gotoKeyEqual(table.get(), nullptr, endpointGuid)) {
        DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, methodName, &DISC_API_ENDPOINT_NOT_ASSERTED_s, text.text);
        return 1;
    }
    if (!DISCEndpointDiscoveryPlugin_removeRemoteEndpoint(plugin, reason, kind, endpointGuid, table.get(),
                                                          origin, worker)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &DISC_API_ENDPOINT_REMOVE_FAILURE_s, text.text);
        return 0;
    }
    return 1;
}

// The key of the participant's first record after *key (after {prefix, 0} itself when first),
// into *key: 1; 0 when the participant has no more records; -1 (logged) when a key cannot be
// read. A participant's records share a hash bucket (the host id is the hash), in key order, so
// each step seeks again from the last key: unregistering may have removed that record, and a
// walk does not continue from a removed record.
int DISCEndpointApi_nextKeyOfParticipant(REDACursor *cursor, const MIGGuidPrefix &prefix, bool first,
                                         MIGGuid *key, const char *tableName, const char *methodName) {
    // Entity id 0 sorts before every other id of the prefix, so this seek finds the participant's
    // first record.
    if (first) {
        *key = {prefix, 0};
    }
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, key)) {
        return 0;
    }
    const auto *found = static_cast<const MIGGuid *>(REDACursor_getKey(cursor));
    // With records {P,5} and {P,9} and *key at {P,5}, the seek stops on {P,5} if it is still
    // there, and one step forward reaches {P,9}. If {P,5} was removed, the seek lands on {P,9}
    // directly and must not step, or that endpoint would be skipped. The first call never steps,
    // so a record whose entity id is exactly 0 would still be returned.
    if (found != nullptr && !first && memcmp(found, key, sizeof(*key)) == 0) {
        if (!REDACursor_gotoNext(cursor)) {
            return 0;
        }
        found = static_cast<const MIGGuid *>(REDACursor_getKey(cursor));
    }
    // Kept apart from the normal end of the walk: the callers turn -1 into a failed result,
    // whereas 0 means every record of the participant was visited.
    if (found == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, tableName);
        return -1;
    }
    // The keys are in order, so the first foreign prefix proves that no more records of this
    // participant follow.
    if (!DISCPluginApi_samePrefix(found->prefix, prefix)) {
        return 0;
    }
    *key = *found;
    // On 1 the cursor stands on the record that *key names, and the callers rely on it: they claim
    // or remove the current record without another lookup. The key is copied because the table's
    // own copy may go away with the record.
    return 1;
}

}  // namespace

// ---- assertion ----

int DISCEndpointDiscoveryPlugin_assertRemoteWriter(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                   const DISCBuiltinTopicPublicationData *publication,
                                                   const DISCSampleOrigin *origin,
                                                   const DISCCookieHandle *cookieHandle, REDAWorker *worker) {
    // Checks the arguments and translates the record, then hands over to the shared front. The
    // parameter record has to be present as well as the sample, since the translation reads it
    // without a further check.
    const char *const METHOD_NAME = "DISCEndpointDiscoveryPlugin_assertRemoteWriter";
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    if (plugin == nullptr || publication == nullptr || publication->parameter == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    const PRESPsRemoteWriterProperty property = DISCEndpointApi_writerProperty(*publication->parameter);
    // A kind-neutral view of the sample: the two GUIDs and a pointer to the same parameter record.
    // It copies no record and lives only as long as this call.
    const DISCBuiltinTopicEndpointData endpoint = {publication->participantGuid, publication->endpointGuid,
                                                   publication->parameter};
    return DISCEndpointApi_assert(plugin, reason, DISC_ENDPOINT_KIND_WRITER, endpoint, &property, origin,
                                  cookieHandle, METHOD_NAME, worker);
}

int DISCEndpointDiscoveryPlugin_assertRemoteReader(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                   const DISCBuiltinTopicSubscriptionData *subscription,
                                                   const DISCSampleOrigin *origin,
                                                   const DISCCookieHandle *cookieHandle, REDAWorker *worker) {
    // Mirrors the writer entry point with the reader translation. The kind passed on must match
    // the property type built here, because the shared code sees the property only as an untyped
    // pointer.
    const char *const METHOD_NAME = "DISCEndpointDiscoveryPlugin_assertRemoteReader";
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    if (plugin == nullptr || subscription == nullptr || subscription->parameter == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    const PRESPsRemoteReaderProperty property = DISCEndpointApi_readerProperty(*subscription->parameter);
    const DISCBuiltinTopicEndpointData endpoint = {subscription->participantGuid, subscription->endpointGuid,
                                                   subscription->parameter};
    return DISCEndpointApi_assert(plugin, reason, DISC_ENDPOINT_KIND_READER, endpoint, &property, origin,
                                  cookieHandle, METHOD_NAME, worker);
}

// Records one endpoint through a started cursor on the table of its kind; plugin, endpoint and
// cursor must not be NULL. The order is own entity, known participant, built-in topic reader,
// presentation layer, table record, cookie. The built-in reader is fed before the presentation
// layer answers, so an application may see an endpoint that is then ignored or refused. A return
// of 1 does not prove that a record exists: dropped and ignored endpoints return 1 too.
int DISCEndpointDiscoveryPlugin_assertRemoteEndpoint(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                     int32_t kind, REDACursor *cursor,
                                                     const DISCBuiltinTopicEndpointData *endpoint,
                                                     const void *presProperty, const DISCSampleOrigin *origin,
                                                     const DISCCookieHandle *cookieHandle,
                                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCEndpointDiscoveryPlugin_assertRemoteEndpoint";
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    DISCPluginManager *manager = plugin->manager;
    // Taken once, so the built-in sample and the time log of this call agree.
    const DISCPluginApiTimes times = DISCPluginApi_getTimes(manager);
    const MIGGuid &guid = endpoint->endpointGuid;
    const DISCGuidText text = DISCGuid_toText(&guid);
    // The participant's prefix is compared with our own, not the endpoint's. This is the one
    // outcome with its own reason, so a caller can tell its own announcement coming back from a
    // real failure, although both return 0.
    if (DISCPluginApi_samePrefix(endpoint->participantGuid.prefix, DISCPluginApi_localPrefix(manager))) {
        DISCPluggable_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &DISC_LOG_API_ASSERTING_OWN_ENTITY_s,
                            text.text);
        DISCPluginApi_setReason(reason, DISC_API_REASON_LOCAL_ENTITY);
        return 0;
    }
    const DISCPluginApiOrigin from = DISCPluginApi_getOrigin(origin);
    PRESRemoteParticipantProperty participant = {};
    // Only the result counts here; the property that is fetched is not read. Both layers must know
    // the participant, and the discovery table is searched only when the presentation layer has
    // already said yes.
    if (!PRESParticipant_getRemoteParticipantProperty(manager->participant, &participant,
                                                      &endpoint->participantGuid.prefix, worker) ||
        !DISCEndpointApi_participantRecorded(manager, endpoint->participantGuid.prefix, METHOD_NAME,
                                             worker)) {
        DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_API_ENDPOINT_PARTICIPANT_UNKNOWN_s,
                            DISCGuid_toText(&endpoint->participantGuid).text);
        return 1;
    }
    // An assertion hands over the whole sample with change flag 0, where unregistration and
    // removal pass no sample, just the GUID and the kind of change. The call's outcome is not
    // looked at, so it does not stop the assertion.
    if (DISCPluginApi_isUserEntity(guid.objectId)) {
        // The discovery samples of both kinds lead with the same two GUIDs and the record.
        DISCPluginApi_addToBuiltinReader(manager, kind, endpoint, guid, from, 0, times, METHOD_NAME, worker);
    }
    DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_API_ENDPOINT_DISCOVERED_s, text.text);
    DISCPluginApi_logTime(METHOD_NAME, times);
    const int inPres = DISCEndpointApi_assertInPres(plugin, guid, presProperty, text, METHOD_NAME, worker);
    // Maps the three results: -1 (ignored) becomes 1, 0 (refused) stays 0, and in both cases the
    // function leaves before a table record is made.
    if (inPres <= 0) {
        return inPres < 0 ? 1 : 0;
    }
    REDAWeakReference recordWR = REDA_WEAK_REFERENCE_INVALID;
    if (!DISCEndpointApi_assertRecord(plugin, cursor, guid, &recordWR, METHOD_NAME)) {
        return 0;
    }
    // Files the record's weak reference under the cookie, in the list for its kind. If that fails
    // the call returns 0, yet the record and this plug-in's mark stay, so a later unregistration
    // or removal still finds the endpoint.
    if (cookieHandle != nullptr &&
        !DISCPluginManager_addToCookie(
            manager, nullptr,
            DISCPluginManager_getCursor(manager, DISC_PLUGIN_MANAGER_CURSOR_COOKIES_2, worker), plugin,
            cookieHandle, kind, &recordWR, worker)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_LOG_API_COOKIE_ASSERT_FAILURE_s,
                            text.text);
        return 0;
    }
    return 1;
}

// ---- unregistration ----

int DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                       const MIGGuid *endpointGuid,
                                                       const DISCSampleOrigin *origin, REDAWorker *worker) {
    return DISCEndpointApi_unregister(plugin, reason, DISC_ENDPOINT_KIND_WRITER, endpointGuid, origin,
                                      "DISCEndpointDiscoveryPlugin_unregisterRemoteWriter", worker);
}

int DISCEndpointDiscoveryPlugin_unregisterRemoteReader(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                       const MIGGuid *endpointGuid,
                                                       const DISCSampleOrigin *origin, REDAWorker *worker) {
    return DISCEndpointApi_unregister(plugin, reason, DISC_ENDPOINT_KIND_READER, endpointGuid, origin,
                                      "DISCEndpointDiscoveryPlugin_unregisterRemoteReader", worker);
}

// Withdraws one plug-in's claim. The cursor must stand on the endpoint's record and record must be
// that record, held for modification. With plug-ins 0 and 2 asserting, the call for 0 lowers the
// count from 2 to 1 and returns; the call for 2 lowers it to 0, tells the built-in reader and the
// presentation layer, and removes the record.
int DISCEndpointDiscoveryPlugin_unregisterRemoteEndpoint(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                         int32_t *fullyUnregisteredOut, int32_t kind,
                                                         const MIGGuid *endpointGuid, REDACursor *cursor,
                                                         DISCRemoteEndpointRW *record,
                                                         const DISCSampleOrigin *origin, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCEndpointDiscoveryPlugin_unregisterRemoteEndpoint";
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    // The reason setter doubles as a writer for this output. The callers here pass NULL for it,
    // and the participant walk passes NULL for the reason too, so both must stay optional.
    DISCPluginApi_setReason(fullyUnregisteredOut, 0);
    DISCPluginManager *manager = plugin->manager;
    const DISCPluginApiTimes times = DISCPluginApi_getTimes(manager);
    const DISCGuidText text = DISCGuid_toText(endpointGuid);
    const int32_t index = plugin->index;
    // Makes a repeated unregistration harmless: without this test the count would drop twice for
    // one plug-in, and the endpoint would vanish while another plug-in still asserts it.
    if (!record->assertedBy[index]) {
        DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_API_ENDPOINT_NOT_ASSERTED_s, text.text);
        return 1;
    }
    record->assertedBy[index] = 0;
    --record->assertCount;
    DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_API_ENDPOINT_UNREGISTERED_s, text.text);
    if (record->assertCount != 0) {
        return 1;
    }
    // Set as soon as the last claim is gone, before the cleanup runs, so it can read 1 even when
    // the function then returns 0.
    DISCPluginApi_setReason(fullyUnregisteredOut, 1);
    // No sample is passed, only the GUID of the endpoint that went, together with the built-in
    // writer that reported it. Built-in endpoints skip this, as they do on assertion.
    if (DISCPluginApi_isUserEntity(endpointGuid->objectId)) {
        DISCPluginApi_addToBuiltinReader(
            manager, kind, nullptr, *endpointGuid, DISCPluginApi_getOrigin(origin),
            PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER, times, METHOD_NAME, worker);
    }
    DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_API_ENDPOINT_FULLY_UNREGISTERED_s, text.text);
    PRESPsServiceRemoteEndpointKey key = PRESPsServiceRemoteEndpointKey_fromGuid(*endpointGuid);
    int32_t failReason = PRES_RETCODE_OK;
    // An endpoint the presentation layer no longer has is already in the wanted state, so
    // not-found does not count as failure and the discovery record is still dropped.
    if (!PRESParticipant_unregisterRemoteEndpoint(manager->participant, &failReason, plugin->serviceId, &key,
                                                  nullptr, worker) &&
        failReason != PRES_RETCODE_NOT_FOUND) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_API_ENDPOINT_UNREGISTER_FAILURE_s,
                            text.text);
        return 0;
    }
    DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_LOG_API_REMOTE_ENTITY_UNREGISTERED_s,
                        text.text);
    // Done last, because the record pointer is of no use once its record is gone. Callers must not
    // read the record after this function returns.
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                            DISCEndpointApi_tableName(kind));
        return 0;
    }
    return 1;
}

int DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(DISCEndpointDiscoveryPlugin *plugin,
                                                                     int32_t *reason, int32_t kind,
                                                                     const MIGGuidPrefix *participantPrefix,
                                                                     const DISCSampleOrigin *origin,
                                                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints";
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    if (plugin == nullptr || participantPrefix == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    // Reduces any other value to writer, so that the table, the cursor and the kind handed to the
    // per-endpoint body all agree.
    const int32_t tableKind =
        kind == DISC_ENDPOINT_KIND_READER ? DISC_ENDPOINT_KIND_READER : DISC_ENDPOINT_KIND_WRITER;
    const char *tableName = DISCEndpointApi_tableName(tableKind);
    DISCPluginApiCursor table(plugin->manager, DISCEndpointApi_cursorIndex(tableKind), tableName, METHOD_NAME,
                              worker);
    if (table.get() == nullptr) {
        return 0;
    }
    MIGGuid key;
    int found = DISCEndpointApi_nextKeyOfParticipant(table.get(), *participantPrefix, true, &key, tableName,
                                                     METHOD_NAME);
    if (found < 0) {
        return 0;
    }
    if (found == 0) {
        // Expected too: the endpoints of a participant that left went with their own disposes.
        DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_API_ENDPOINT_NOT_ASSERTED_s,
                            DISCEndpointApi_prefixText(*participantPrefix).text);
        return 1;
    }
    // Records this plug-in does not assert are visited too, and the body leaves them as they are.
    // The first failure ends the walk, so the endpoints after it keep their claims and the caller
    // gets 0.
    for (; found > 0; found = DISCEndpointApi_nextKeyOfParticipant(table.get(), *participantPrefix, false,
                                                                   &key, tableName, METHOD_NAME)) {
        auto *record = static_cast<DISCRemoteEndpointRW *>(REDACursor_modifyReadWriteArea(table.get()));
        if (record == nullptr) {
            DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
            return 0;
        }
        // The reason is not forwarded: the caller's reason stays OK even when one endpoint fails,
        // and only the return value reports it.
        if (!DISCEndpointDiscoveryPlugin_unregisterRemoteEndpoint(plugin, nullptr, nullptr, tableKind, &key,
                                                                  table.get(), record, origin, worker)) {
            DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_API_ENDPOINT_UNREGISTER_FAILURE_s,
                                DISCGuid_toText(&key).text);
            return 0;
        }
        // Closes the claim before the next seek moves the cursor to another record. This also runs
        // when the body has just removed the record.
        REDACursor_finishReadWriteArea(table.get());
    }
    return found < 0 ? 0 : 1;
}

// ---- removal ----

int DISCEndpointDiscoveryPlugin_removeParticipantRemoteEndpoints(DISCEndpointDiscoveryPlugin *plugin,
                                                                 int32_t *reason, int32_t kind,
                                                                 const MIGGuidPrefix *participantPrefix,
                                                                 const DISCSampleOrigin *origin,
                                                                 REDAWorker *worker) {
    // Removes every endpoint of the participant from one table, including those asserted only by
    // other plug-ins, and disposes each in the built-in reader. A participant without endpoints is
    // a silent success: the loop does not run and the result is 1.
    const char *const METHOD_NAME = "DISCEndpointDiscoveryPlugin_removeParticipantRemoteEndpoints";
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    if (plugin == nullptr || participantPrefix == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    const int32_t tableKind =
        kind == DISC_ENDPOINT_KIND_READER ? DISC_ENDPOINT_KIND_READER : DISC_ENDPOINT_KIND_WRITER;
    const char *tableName = DISCEndpointApi_tableName(tableKind);
    DISCPluginApiCursor table(plugin->manager, DISCEndpointApi_cursorIndex(tableKind), tableName, METHOD_NAME,
                              worker);
    if (table.get() == nullptr) {
        return 0;
    }
    MIGGuid key;
    int found = DISCEndpointApi_nextKeyOfParticipant(table.get(), *participantPrefix, true, &key, tableName,
                                                     METHOD_NAME);
    for (; found > 0; found = DISCEndpointApi_nextKeyOfParticipant(table.get(), *participantPrefix, false,
                                                                   &key, tableName, METHOD_NAME)) {
        // The walk has just placed the cursor on the record for key, which is what the body needs
        // in order to delete it. A failure stops here, with the earlier endpoints already gone and
        // the later ones untouched.
        if (!DISCEndpointDiscoveryPlugin_removeRemoteEndpoint(plugin, nullptr, tableKind, &key, table.get(),
                                                              origin, worker)) {
            DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_API_ENDPOINT_REMOVE_FAILURE_s,
                                DISCGuid_toText(&key).text);
            return 0;
        }
    }
    return found < 0 ? 0 : 1;
}

int DISCPluginManager_unregisterParticipantEndpointsFromBuiltinReaders(DISCPluginManager *manager,
                                                                       const MIGGuid *writerGuid,
                                                                       const MIGGuidPrefix *participantPrefix,
                                                                       const char *methodName,
                                                                       REDAWorker *worker) {
    // Clears a participant's writers and readers from discovery on the manager's behalf: user
    // endpoints are unregistered in the built-in readers and every record is deleted, whichever
    // plug-ins assert it. The presentation layer is not called, so its endpoints are not touched
    // here.
    const DISCPluginApiTimes times = DISCPluginApi_getTimes(manager);
    // Names the given writer as the source and carries no source timestamp.
    const DISCPluginApiOrigin origin = {*writerGuid, nullptr};
    int ok = 1;
    for (int32_t kind : {DISC_ENDPOINT_KIND_WRITER, DISC_ENDPOINT_KIND_READER}) {
        const char *tableName = DISCEndpointApi_tableName(kind);
        DISCPluginApiCursor table(manager, DISCEndpointApi_cursorIndex(kind), tableName, methodName, worker);
        if (table.get() == nullptr) {
            ok = 0;
            // Trouble with the writers table does not spare the readers: both kinds are always
            // tried, and ok remembers that something failed.
            continue;
        }
        MIGGuid key;
        int found = DISCEndpointApi_nextKeyOfParticipant(table.get(), *participantPrefix, true, &key,
                                                         tableName, methodName);
        for (; found > 0; found = DISCEndpointApi_nextKeyOfParticipant(table.get(), *participantPrefix, false,
                                                                       &key, tableName, methodName)) {
            if (DISCPluginApi_isUserEntity(key.objectId)) {
                DISCPluginApi_addToBuiltinReader(manager, kind, nullptr, key, origin,
                                                 PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER, times,
                                                 methodName, worker);
            }
            // The built-in reader has been told before the record goes. A failed deletion ends the
            // walk of this table only; going on would mean stepping past a record that should have
            // been deleted.
            if (!REDACursor_removeRecord(table.get(), nullptr, nullptr)) {
                DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                                    tableName);
                ok = 0;
                break;
            }
            DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, methodName, &DISC_LOG_PLUGGABLE_REMOTE_REMOVED_s,
                                DISCGuid_toText(&key).text);
        }
        if (found < 0) {
            ok = 0;
        }
    }
    return ok;
}

int DISCEndpointDiscoveryPlugin_removeRemoteWriter(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                   const MIGGuid *endpointGuid,
                                                   const DISCSampleOrigin *origin, REDAWorker *worker) {
    return DISCEndpointApi_remove(plugin, reason, DISC_ENDPOINT_KIND_WRITER, endpointGuid, origin,
                                  "DISCEndpointDiscoveryPlugin_removeRemoteWriter", worker);
}

int DISCEndpointDiscoveryPlugin_removeRemoteReader(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                   const MIGGuid *endpointGuid,
                                                   const DISCSampleOrigin *origin, REDAWorker *worker) {
    return DISCEndpointApi_remove(plugin, reason, DISC_ENDPOINT_KIND_READER, endpointGuid, origin,
                                  "DISCEndpointDiscoveryPlugin_removeRemoteReader", worker);
}

// Deletes an endpoint for all plug-ins at once, without reading who asserts it. The cursor must
// stand on the endpoint's record. The built-in reader gets a dispose here, where unregistration
// sends an unregister, so an application can tell an endpoint that was deleted from one that
// discovery lost its claims on.
int DISCEndpointDiscoveryPlugin_removeRemoteEndpoint(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                     int32_t kind, const MIGGuid *endpointGuid,
                                                     REDACursor *cursor, const DISCSampleOrigin *origin,
                                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCEndpointDiscoveryPlugin_removeRemoteEndpoint";
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    DISCPluginManager *manager = plugin->manager;
    const DISCPluginApiTimes times = DISCPluginApi_getTimes(manager);
    const DISCGuidText text = DISCGuid_toText(endpointGuid);
    if (DISCPluginApi_isUserEntity(endpointGuid->objectId)) {
        DISCPluginApi_addToBuiltinReader(manager, kind, nullptr, *endpointGuid,
                                         DISCPluginApi_getOrigin(origin),
                                         PRES_CST_READER_COLLATOR_CHANGE_DISPOSE, times, METHOD_NAME, worker);
    }
    DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_API_ENDPOINT_DISPOSED_s, text.text);
    DISCPluginApi_logTime(METHOD_NAME, times);
    int32_t failReason = PRES_RETCODE_OK;
    // As in unregistration, not-found is accepted. On any other failure the function returns
    // before the record is deleted, so a later removal still finds the endpoint and can try again.
    if (!PRESParticipant_removeRemoteEndpoint(manager->participant, &failReason, plugin->serviceId,
                                              endpointGuid, worker) &&
        failReason != PRES_RETCODE_NOT_FOUND) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_API_ENDPOINT_REMOVE_FAILURE_s, text.text);
        return 0;
    }
    DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_LOG_PLUGGABLE_REMOTE_REMOVED_s, text.text);
    DISCPluginApi_logTime(METHOD_NAME, times);
    // After this the cursor's record is gone; a walk has to seek again from its saved key, as the
    // participant-wide removal does.
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                            DISC_REMOTE_ENDPOINTS_NAME);
        return 0;
    }
    return 1;
}
