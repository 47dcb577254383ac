// The participant discovery plug-in API. Every verb first talks to the presentation participant
// and then to "DISC_RemoteParticipants": a participant the presentation layer refuses (ignored
// by the user, or a failure) never gets a record, and a failure after the presentation layer
// accepted it (table or cookie) leaves the presentation layer's participant in place.
//
// The record counts, per participant discovery plug-in, whether it asserts the participant,
// and, per pair of participant and endpoint discovery plug-in, what the endpoint plug-in
// answered when offered it: unregistration and removal call back exactly those endpoint
// plug-ins with exactly those answers. The listeners run with the table locked and the record's
// modification mark released, so that a listener may assert endpoints of the participant.

#include "disc/manager/participant_api.h"

#include <cstring>

#include "disc/manager/endpoint_api.h"
#include "disc/manager/plugin_api_common.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/table.h"
#include "pres/participant/participant.h"
#include "pres/reader/cst_reader_collator.h"

namespace {

// The letters after the last underscore of a template's name give the arguments its text takes, in
// order: s for a string, d for an integer. A change to a text must therefore go together with its
// name and its logging calls. The numbers from 0x020c2110 to 0x020c211d are all different.
const QAVLogMessageTemplate DISC_API_PARTICIPANT_DISCOVERED_s = {
    0x020c2110, "plugin discovered/updated remote participant: %s\n"};
const QAVLogMessageTemplate DISC_API_PARTICIPANT_ASSERT_FAILURE_s = {0x020c2111,
                                                                     "!assert remote participant: %s\n"};
const QAVLogMessageTemplate DISC_API_EDP_ACCEPTED_s = {0x020c2112,
                                                       "plugin accepted new remote participant: %s\n"};
const QAVLogMessageTemplate DISC_API_EDP_REJECTED_s = {0x020c2113,
                                                       "plugin rejected new remote participant: %s\n"};
const QAVLogMessageTemplate DISC_API_NO_EDP_ACCEPTED_s = {0x020c2114,
                                                          "no EDPs accepted new remote participant: %s\n"};
// Takes the acceptances obtained first and the wanted number second. With one acceptance and a
// redundancy of 3 it prints "only 1 EDP(s) accepted new remote participant (desired redundancy
// 3)".
const QAVLogMessageTemplate DISC_API_TOO_FEW_EDPS_dds = {
    0x020c2115, "only %d EDP(s) accepted new remote participant (desired redundancy %d): %s\n"};
// Shared by unregistration and removal of a participant that has no record. Both treat the case as
// a success, but unregistration logs it as a warning and removal only at the remote level.
const QAVLogMessageTemplate DISC_API_PARTICIPANT_NOT_ASSERTED_s = {
    0x020c2116, "remote participant not previously asserted by plugin: %s\n"};
const QAVLogMessageTemplate DISC_API_PARTICIPANT_UNREGISTER_FAILURE_s = {
    0x020c2117, "!unregister remote participant: %s\n"};
const QAVLogMessageTemplate DISC_API_PARTICIPANT_UNREGISTERED_s = {
    0x020c2118, "plugin unregistered remote participant: %s\n"};
const QAVLogMessageTemplate DISC_API_PARTICIPANT_FULLY_UNREGISTERED_s = {
    0x020c2119, "fully unregistered remote participant: %s\n"};
const QAVLogMessageTemplate DISC_API_PARTICIPANT_REMOVE_FAILURE_s = {0x020c211a,
                                                                     "!remove remote participant: %s\n"};
const QAVLogMessageTemplate DISC_API_PARTICIPANT_DISPOSED_s = {
    0x020c211b, "plugin discovered disposed remote participant: %s\n"};
const QAVLogMessageTemplate DISC_API_ENDPOINTS_OF_PARTICIPANT_REMOVE_FAILURE_s = {
    0x020c211c, "!remove remote endpoints of remote participant: %s\n"};
const QAVLogMessageTemplate DISC_API_REMOVING_BY_COOKIE_d = {
    0x020c211d, "plugin removing %d remote entities by cookie\n"};

// Only the prefixes are compared, so the entity part of a GUID plays no role: whatever carries the
// local participant's prefix counts as local.
bool DISCParticipantApi_isLocal(const DISCPluginManager *manager, const MIGGuidPrefix &prefix) {
    const MIGGuidPrefix local = DISCPluginApi_localPrefix(manager);
    return DISCPluginApi_samePrefix(local, prefix);
}

// ---- assertion ----

// The discovery record as the presentation layer takes it: the same values field by field (the
// participant's vendor word is its plug-in promiscuity kind).
PRESRemoteParticipantProperty DISCParticipantApi_toPresProperty(const DISCParticipantParameter &p) {
    // Starting from an empty value means that a field of the presentation type that is not
    // assigned below is zero or its default rather than stack garbage. A field added to the
    // discovery record reaches the presentation layer only if it gets a line here.
    PRESRemoteParticipantProperty out = {};
    out.protocolVersion = p.protocolVersion;
    out.vendorId = p.vendorId;
    out.metatrafficUnicastLocators = p.metatrafficUnicastLocators;
    out.metatrafficMulticastLocators = p.metatrafficMulticastLocators;
    out.defaultUnicastLocators = p.defaultUnicastLocators;
    out.defaultMulticastLocators = p.defaultMulticastLocators;
    out.managerKeyCount = p.managerKeys.count;
    // The whole key array is copied, whatever managerKeys.count says, so the entries past the
    // count travel too and readers must go by managerKeyCount. The size is the destination's: the
    // source array must be at least as large.
    std::memcpy(out.managerKeys, p.managerKeys.keys, sizeof(out.managerKeys));
    out.leaseDuration = p.leaseDuration;
    out.userData = p.userData;
    out.propertyList = p.property;
    out.productVersion = p.productVersion;
    out.pluginPromiscuityKind = static_cast<int32_t>(p.participantVendorWord);
    out.builtinEndpointMask = p.builtinEndpoints;
    out.participantName = p.participantName;
    // This value does not come from the discovery record. The sequence number is handed over as
    // unknown on every assertion, refreshes included.
    out.lastSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    return out;
}

// 1 asserted, 0 failed, -1 ignored by the user.
int DISCParticipantApi_assertInPres(DISCPluginManager *manager, const DISCBuiltinTopicParticipantData &data,
                                    const DISCGuidText &text, const char *methodName, REDAWorker *worker) {
    // The property is a local built anew for each call, so a refresh with changed locators, lease
    // or user data passes its current values on and not those of the first announcement.
    const PRESRemoteParticipantProperty property = DISCParticipantApi_toPresProperty(*data.parameter);
    int32_t failReason = PRES_RETCODE_OK;
    if (PRESParticipant_assertRemoteParticipant(manager->participant, &failReason,
                                                &data.participantGuid.prefix, &property, worker)) {
        return 1;
    }
    // Being ignored is the user's choice and not a failure, so it gets a warning and its own
    // result. The caller turns -1 into a success with ignoredOut set, and 0 into a failure.
    if (failReason == PRES_RETCODE_IGNORED) {
        DISCPluggable_logIf(QAVLog_LEVEL_WARNING, methodName, &DISC_LOG_API_REMOTE_ENTITY_IGNORED_s,
                            text.text);
        return -1;
    }
    DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &DISC_API_PARTICIPANT_ASSERT_FAILURE_s, text.text);
    return 0;
}

// What the record step found: whether this plug-in asserted the participant for the first time,
// and the record's weak reference for the cookie.
struct DISCParticipantApiAsserted {
    // True also when other plug-ins asserted the participant before, and again when this plug-in
    // asserts it anew after having unregistered it. It decides whether any listener is called.
    bool firstByPlugin = false;
    // A weak reference and not a pointer, because a cookie can outlive the record. Removal by
    // cookie finds out through it that the participant has already gone.
    REDAWeakReference recordWR = REDA_WEAK_REFERENCE_INVALID;
};

// Finds or creates the record and marks this plug-in as asserting it. assertCount must equal the
// number of set assertedBy flags, so both change together and only when the flag was clear. For
// example, plug-in 0 asserting twice and plug-in 1 once gives a count of 2.
bool DISCParticipantApi_assertRecord(DISCParticipantDiscoveryPlugin *plugin, REDACursor *cursor,
                                     const MIGGuid &guid, DISCParticipantApiAsserted *out,
                                     const char *methodName) {
    DISCPluginManager *manager = plugin->manager;
    const REDAWeakReference nullReference = REDA_WEAK_REFERENCE_INVALID;
    int existed = 0;
    auto *record = static_cast<DISCRemoteParticipantRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &existed, &out->recordWR, &guid, &nullReference, manager->exclusiveArea));
    if (record == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                            DISC_REMOTE_PARTICIPANTS_TABLE_NAME);
        return false;
    }
    const int32_t index = plugin->index;
    // A refresh by a plug-in whose flag is already set changes nothing but the serial. Counting it
    // again would keep the participant from ever being fully unregistered, since one
    // unregistration takes off only one.
    if (existed) {
        ++record->serial;
        if (!record->assertedBy[index]) {
            record->assertedBy[index] = 1;
            ++record->assertCount;
            out->firstByPlugin = true;
        }
    } else {
        // A new record's area is cleared before use. This also sets every edpCount to 0, so an
        // unregistration or removal that comes before any offer was recorded calls back no
        // endpoint plug-in.
        std::memset(record, 0, sizeof(*record));
        record->serial = DISCPluginApi_nextSerial(manager);
        record->assertCount = 1;
        record->assertedBy[index] = 1;
        out->firstByPlugin = true;
    }
    // The modification mark is released here, before the caller runs any listener. The record
    // pointer must not be used afterwards, which is why only the flag and the weak reference leave
    // this method.
    REDACursor_finishReadWriteArea(cursor);
    return true;
}

// Tells all registered participant plug-ins, including the one that made the assertion, since the
// loop does not skip it. What a listener returns is ignored: this is a notification, unlike the
// offer to the endpoint plug-ins, whose answers are kept.
void DISCParticipantApi_tellParticipantPlugins(DISCPluginManager *manager,
                                               const DISCBuiltinTopicParticipantData &data,
                                               const DISCParticipantAssertFlags *flags, REDAWorker *worker) {
    const int32_t count = manager->_numPdpPlugins;
    for (int32_t i = 0; i < count && i < DISC_PLUGIN_MANAGER_MAX_PLUGINS; ++i) {
        DISCParticipantDiscoveryPlugin *other = &manager->pdpPlugins[i];
        DISCParticipantDiscoveryPDFListener *listener = other->listener;
        if (listener != nullptr && listener->onRemoteParticipantDiscovered != nullptr) {
            (void)listener->onRemoteParticipantDiscovered(listener, other, &data, flags, other->data, worker);
        }
    }
}

// Offers the participant to the endpoint discovery plug-ins in registration order, up to the
// desired redundancy of acceptances, and keeps their answers in the record.
bool DISCParticipantApi_offerToEndpointPlugins(DISCParticipantDiscoveryPlugin *plugin, REDACursor *cursor,
                                               const DISCBuiltinTopicParticipantData &data,
                                               const DISCParticipantAssertFlags *flags,
                                               const DISCPluginApiTimes &times, const DISCGuidText &text,
                                               const char *methodName, REDAWorker *worker) {
    // The answers are gathered in a local array while the listeners run and written to the record
    // in one go afterwards, because the record is not claimed during the calls.
    DISCPluginManager *manager = plugin->manager;
    const int32_t redundancy = manager->property.desiredRedundancy;
    const int32_t count = manager->_numEdpPlugins;
    int32_t answers[DISC_PLUGIN_MANAGER_MAX_PLUGINS] = {};
    int32_t called = 0;
    int32_t accepted = 0;
    for (int32_t j = 0; j < count && j < DISC_PLUGIN_MANAGER_MAX_PLUGINS; ++j) {
        // A negative redundancy means no limit, so every endpoint plug-in is offered the
        // participant. With redundancy 2 and answers 0, 5 and 7, the loop stops before the fourth
        // plug-in: called is 3 and accepted is 2. With redundancy 0 it stops before the first.
        if (redundancy >= 0 && accepted >= redundancy) {
            break;
        }
        DISCEndpointDiscoveryPlugin *edp = &manager->edpPlugins[j];
        DISCEndpointDiscoveryPDFListener *listener = edp->listener;
        // A plug-in without listener or callback counts as having answered 0, a rejection. It
        // still takes its place in answers, so that index j goes on meaning edpPlugins[j].
        const int32_t answer =
            listener != nullptr && listener->onAfterRemoteParticipantEnabled != nullptr
                ? listener->onAfterRemoteParticipantEnabled(listener, edp, &data, flags, edp->data, worker)
                : 0;
        // The answer is kept as it is and not reduced to yes or no, because any non-zero value is
        // an acceptance and the same value is handed back to the plug-in when the participant is
        // unregistered or removed.
        answers[j] = answer;
        // Counts the plug-ins asked, not those that accepted. Rejecting plug-ins are part of it
        // and get the later callbacks too, with their answer of 0.
        called = j + 1;
        DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, methodName,
                            answer != 0 ? &DISC_API_EDP_ACCEPTED_s : &DISC_API_EDP_REJECTED_s, text.text);
        DISCPluginApi_logTime(methodName, times);
        accepted += answer != 0 ? 1 : 0;
    }
    // The listeners ran without the record's mark: claim it again to keep their answers.
    auto *record = static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (record == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                            DISC_REMOTE_PARTICIPANTS_TABLE_NAME);
        return false;
    }
    // Answers are stored per asserting participant plug-in, so two of them can have offered the
    // same participant with different results. Entries from called onwards may hold older answers,
    // and edpCount tells readers where to stop.
    for (int32_t j = 0; j < called; ++j) {
        record->accepted[plugin->index][j] = answers[j];
    }
    record->edpCount[plugin->index] = called;
    REDACursor_finishReadWriteArea(cursor);
    // Too few acceptances only cause a warning: the participant stays asserted and the method
    // succeeds. Without any registered endpoint plug-in there is nothing to warn of.
    if (count > 0 && accepted == 0) {
        DISCPluggable_logIf(QAVLog_LEVEL_WARNING, methodName, &DISC_API_NO_EDP_ACCEPTED_s, text.text);
    } else if (count > 0 && redundancy != -1 && accepted < redundancy) {
        DISCPluggable_logIf(QAVLog_LEVEL_WARNING, methodName, &DISC_API_TOO_FEW_EDPS_dds, accepted,
                            redundancy, text.text);
    }
    return true;
}

// Links the record to the cookie's list for the given kind, which removeRemoteParticipantsByCookie
// later walks. A failure makes the whole assertion return 0, although the record and the plug-ins'
// answers are already in place by then.
bool DISCParticipantApi_addToCookie(DISCParticipantDiscoveryPlugin *plugin,
                                    const DISCCookieHandle *cookieHandle, int32_t kind,
                                    const REDAWeakReference &recordWR, const DISCGuidText &text,
                                    const char *methodName, REDAWorker *worker) {
    DISCPluginManager *manager = plugin->manager;
    REDACursor *cookies = DISCPluginManager_getCursor(manager, DISC_PLUGIN_MANAGER_CURSOR_COOKIES, worker);
    if (!DISCPluginManager_addToCookie(manager, nullptr, cookies, plugin, cookieHandle, kind, &recordWR,
                                       worker)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &DISC_LOG_API_COOKIE_ASSERT_FAILURE_s, text.text);
        return false;
    }
    return true;
}

// ---- unregistration and removal ----

// The endpoint plug-ins that were offered the participant on this plug-in's behalf, with what
// each answered: copied out of the record before it is released for the listeners.
struct DISCParticipantApiOffers {
    // Entry j belongs to edpPlugins[j], the order in which the offers were made. The later
    // callbacks rely on this position, as no plug-in identity is stored with an answer.
    int32_t count = 0;
    int32_t accepted[DISC_PLUGIN_MANAGER_MAX_PLUGINS] = {};
};

DISCParticipantApiOffers DISCParticipantApi_offers(const DISCRemoteParticipantRW &record, int32_t index) {
    DISCParticipantApiOffers out;
    out.count = record.edpCount[index];
    // A count outside the array is taken as no offers and not cut to the maximum, since answers
    // under such a count mean nothing. The effect is that no endpoint plug-in is called back.
    if (out.count < 0 || out.count > DISC_PLUGIN_MANAGER_MAX_PLUGINS) {
        out.count = 0;
    }
    for (int32_t j = 0; j < out.count; ++j) {
        out.accepted[j] = record.accepted[index][j];
    }
    return out;
}

// Withdraws the endpoints each offered plug-in asserts for this participant, readers before
// writers. Each call takes back only that plug-in's own assertions, so all offered plug-ins have
// to be visited. Failures are logged and passed over, so that one plug-in does not hold up the
// others or the participant's own unregistration.
void DISCParticipantApi_unregisterEndpoints(DISCPluginManager *manager,
                                            const DISCParticipantApiOffers &offers, const MIGGuid &guid,
                                            const DISCSampleOrigin *origin, const char *methodName,
                                            REDAWorker *worker) {
    for (int32_t j = 0; j < offers.count; ++j) {
        DISCEndpointDiscoveryPlugin *edp = &manager->edpPlugins[j];
        if (!DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
                edp, nullptr, DISC_ENDPOINT_KIND_READER, &guid.prefix, origin, worker)) {
            DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                                "unregister participant's remote readers");
        }
        if (!DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
                edp, nullptr, DISC_ENDPOINT_KIND_WRITER, &guid.prefix, origin, worker)) {
            DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                                "unregister participant's remote writers");
        }
    }
}

// Deletes the record the cursor stands on, so it has to be the last step of an unregistration or
// removal: the cursor must not have been moved since the record was found.
bool DISCParticipantApi_removeRecord(REDACursor *cursor, const char *methodName) {
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                            DISC_REMOTE_PARTICIPANTS_TABLE_NAME);
        return false;
    }
    return true;
}

// The record of the GUID claimed for modification; NULL when there is none (*found false) or
// it cannot be claimed (logged).
DISCRemoteParticipantRW *DISCParticipantApi_gotoRecord(REDACursor *cursor, const MIGGuid &guid, bool *found,
                                                       const char *methodName) {
    *found = REDACursor_gotoKeyEqual(cursor, nullptr, &guid) != 0;
    // Nothing is logged here because how serious a missing record is depends on the caller.
    // Callers must test found before the returned pointer: not found is a success for them, while
    // found with a null pointer is a failure.
    if (!*found) {
        return nullptr;
    }
    auto *record = static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (record == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                            DISC_REMOTE_PARTICIPANTS_TABLE_NAME);
    }
    return record;
}

// ---- removal by cookie ----

bool DISCParticipantApi_removeCookieNode(DISCParticipantDiscoveryPlugin *plugin, REDACursor *participants,
                                         const REDAWeakReference &recordWR, const DISCSampleOrigin *origin,
                                         const DISCParticipantAssertFlags *flags, const char *methodName,
                                         REDAWorker *worker) {
    // The reference stops resolving once the record is deleted, for instance by an unregistration
    // or by a removal through the GUID. Returning true lets the caller recycle the node and go on
    // with the list.
    if (!REDACursor_gotoWeakReference(participants, nullptr, &recordWR)) {
        return true;  // the participant went another way: only its node is left to recycle
    }
    auto *record = static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(participants));
    if (record == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                            DISC_REMOTE_PARTICIPANTS_TABLE_NAME);
        return false;
    }
    const auto *key = static_cast<const MIGGuid *>(REDACursor_getKey(participants));
    if (key == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                            DISC_REMOTE_PARTICIPANTS_TABLE_NAME);
        return false;
    }
    // The key is copied because the pointer leads into the record, which the removal below
    // deletes. The GUID is still needed after that point, by the removal's own steps and for the
    // error text.
    const MIGGuid guid = *key;
    if (!DISCParticipantDiscoveryPlugin_removeRemoteParticipantI(plugin, nullptr, &guid, participants, record,
                                                                 origin, flags, worker)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &DISC_API_PARTICIPANT_REMOVE_FAILURE_s,
                            DISCGuid_toText(&guid).text);
        return false;
    }
    REDACursor_finishReadWriteArea(participants);
    return true;
}

}  // namespace

// ---- operations ----

int DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
    DISCParticipantDiscoveryPlugin *plugin, int32_t *reason, int32_t *ignoredOut,
    const DISCBuiltinTopicParticipantData *participant, const DISCSampleOrigin *origin,
    const DISCCookieHandle *cookieHandle, const DISCParticipantAssertFlags *flags, REDAWorker *worker) {
    // The order runs outwards: check the arguments, feed the built-in reader, ask the presentation
    // layer, then store the record, tell the listeners and fill the cookie. Each step returns on
    // failure without undoing those before it, so a 0 does not mean that nothing has changed.
    const char *const METHOD_NAME = "DISCParticipantDiscoveryPlugin_assertRemoteParticipant";
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    DISCPluginApi_setReason(ignoredOut, 0);
    if (plugin == nullptr || participant == nullptr || participant->parameter == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    // A cookie belongs to the plug-in that made it. The check stands before the first step with an
    // effect, so a handle of another plug-in leaves the reader, the presentation layer and the
    // table as they were.
    if (cookieHandle != nullptr && cookieHandle->_plugin != plugin) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                            "cookieHandle->_plugin");
        return 0;
    }
    DISCPluginManager *manager = plugin->manager;
    const MIGGuid &guid = participant->participantGuid;
    const DISCGuidText text = DISCGuid_toText(&guid);
    const DISCPluginApiTimes times = DISCPluginApi_getTimes(manager);
    // The local participant can hear its own announcements. Recording it as remote would make it
    // discover itself, so the call fails with its own reason, which lets the plug-in tell this
    // case from a real error.
    if (DISCParticipantApi_isLocal(manager, guid.prefix)) {
        DISCPluggable_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &DISC_LOG_API_ASSERTING_OWN_ENTITY_s,
                            text.text);
        DISCPluginApi_setReason(reason, DISC_API_REASON_LOCAL_ENTITY);
        return 0;
    }
    // The built-in reader sees every assertion: refreshes, and participants the user ignores.
    DISCPluginApi_addToBuiltinReader(manager, DISC_ENTITY_KIND_INDEX_PARTICIPANT, participant, guid,
                                     DISCPluginApi_getOrigin(origin), 0, times, METHOD_NAME, worker);
    DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_API_PARTICIPANT_DISCOVERED_s, text.text);
    DISCPluginApi_logTime(METHOD_NAME, times);

    // This comes before the table is opened, so that a participant who is ignored or refused
    // leaves no trace in it. Such a call ends here: no listener is told and no cookie entry is
    // made.
    const int inPres = DISCParticipantApi_assertInPres(manager, *participant, text, METHOD_NAME, worker);
    if (inPres <= 0) {
        DISCPluginApi_setReason(ignoredOut, inPres < 0 ? 1 : 0);
        return inPres < 0 ? 1 : 0;
    }
    // The cursor object lives to the end of the method, so the table stays locked through the
    // listeners and the cookie step. The record therefore cannot be taken away by another thread
    // in between.
    DISCPluginApiCursor table(manager, DISC_PLUGIN_MANAGER_CURSOR_REMOTE_PARTICIPANTS,
                              DISC_REMOTE_PARTICIPANTS_TABLE_NAME, METHOD_NAME, worker);
    DISCParticipantApiAsserted asserted;
    if (table.get() == nullptr ||
        !DISCParticipantApi_assertRecord(plugin, table.get(), guid, &asserted, METHOD_NAME)) {
        return 0;
    }
    // A refresh by the same plug-in reaches no listener.
    if (asserted.firstByPlugin) {
        DISCParticipantApi_tellParticipantPlugins(manager, *participant, flags, worker);
        if (!DISCParticipantApi_offerToEndpointPlugins(plugin, table.get(), *participant, flags, times, text,
                                                       METHOD_NAME, worker)) {
            return 0;
        }
    }
    // This stands outside the test for a first assertion, so a refresh that brings a handle also
    // ties the participant to that cookie.
    if (cookieHandle != nullptr &&
        !DISCParticipantApi_addToCookie(plugin, cookieHandle, DISC_ENTITY_KIND_INDEX_PARTICIPANT,
                                        asserted.recordWR, text, METHOD_NAME, worker)) {
        return 0;
    }
    return 1;
}

int DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
    DISCParticipantDiscoveryPlugin *plugin, int32_t *reason, const MIGGuid *participantGuid,
    const DISCSampleOrigin *origin, const DISCParticipantAssertFlags *flags, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant";
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    if (plugin == nullptr || participantGuid == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    DISCPluginApiCursor table(plugin->manager, DISC_PLUGIN_MANAGER_CURSOR_REMOTE_PARTICIPANTS,
                              DISC_REMOTE_PARTICIPANTS_TABLE_NAME, METHOD_NAME, worker);
    if (table.get() == nullptr) {
        return 0;
    }
    const DISCGuidText text = DISCGuid_toText(participantGuid);
    bool found = false;
    DISCRemoteParticipantRW *record =
        DISCParticipantApi_gotoRecord(table.get(), *participantGuid, &found, METHOD_NAME);
    if (!found) {
        DISCPluggable_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &DISC_API_PARTICIPANT_NOT_ASSERTED_s,
                            text.text);
        return 1;
    }
    if (record == nullptr) {
        return 0;
    }
    if (!DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantI(
            plugin, reason, nullptr, participantGuid, table.get(), record, origin, flags, worker)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_API_PARTICIPANT_UNREGISTER_FAILURE_s,
                            text.text);
        return 0;
    }
    return 1;
}

// Requires the cursor to stand on the participant's record and record to be its claimed read-write
// area. fullyUnregisteredOut may be NULL. The claim is released on the way, and after the last
// assertion is gone the record itself is deleted, so the caller must not touch either afterwards.
int DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantI(
    DISCParticipantDiscoveryPlugin *plugin, int32_t *reason, int32_t *fullyUnregisteredOut,
    const MIGGuid *participantGuid, REDACursor *cursor, DISCRemoteParticipantRW *record,
    const DISCSampleOrigin *origin, const DISCParticipantAssertFlags *flags, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantI";
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    DISCPluginApi_setReason(fullyUnregisteredOut, 0);
    DISCPluginManager *manager = plugin->manager;
    const DISCGuidText text = DISCGuid_toText(participantGuid);
    const DISCPluginApiTimes times = DISCPluginApi_getTimes(manager);
    const int32_t index = plugin->index;
    if (!record->assertedBy[index]) {
        DISCPluggable_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &DISC_API_PARTICIPANT_NOT_ASSERTED_s,
                            text.text);
        return 1;
    }
    record->assertedBy[index] = 0;
    --record->assertCount;
    // Only the last plug-in to let go makes this 1. With two plug-ins asserting, the first
    // unregistration takes the count from 2 to 1 and stops after the listeners; the second takes
    // it to 0 and goes on to the reader, the presentation layer and the record.
    const int32_t fully = record->assertCount == 0 ? 1 : 0;
    // The answers must be copied before the area is released just below: the listeners run without
    // the claim and may change the record.
    const DISCParticipantApiOffers offers = DISCParticipantApi_offers(*record, index);
    DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_API_PARTICIPANT_UNREGISTERED_s, text.text);
    REDACursor_finishReadWriteArea(cursor);
    DISCPluginApi_setReason(fullyUnregisteredOut, fully);

    // Every endpoint plug-in offered the participant hears of every unregistration.
    for (int32_t j = 0; j < offers.count; ++j) {
        DISCEndpointDiscoveryPlugin *edp = &manager->edpPlugins[j];
        DISCEndpointDiscoveryPDFListener *listener = edp->listener;
        if (listener != nullptr && listener->onBeforeRemoteParticipantUnregistered != nullptr) {
            listener->onBeforeRemoteParticipantUnregistered(
                listener, edp, participantGuid, offers.accepted[j], fully, flags, edp->data, worker);
        }
    }
    if (!fully) {
        return 1;
    }
    // The endpoints are withdrawn before their participant, so that no plug-in still vouches for
    // an endpoint whose participant the built-in reader and the presentation layer have been told
    // is gone.
    DISCParticipantApi_unregisterEndpoints(manager, offers, *participantGuid, origin, METHOD_NAME, worker);
    DISCPluginApi_addToBuiltinReader(manager, DISC_ENTITY_KIND_INDEX_PARTICIPANT, nullptr, *participantGuid,
                                     DISCPluginApi_getOrigin(origin),
                                     PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER, times, METHOD_NAME, worker);
    DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_API_PARTICIPANT_FULLY_UNREGISTERED_s,
                        text.text);
    int32_t failReason = PRES_RETCODE_OK;
    // A participant the presentation layer no longer knows is already in the wanted state, so that
    // reason is accepted and the record is still deleted. Any other failure returns before the
    // deletion and leaves the record in the table.
    if (!PRESParticipant_unregisterRemoteParticipant(manager->participant, &failReason,
                                                     &participantGuid->prefix, worker) &&
        failReason != PRES_RETCODE_NOT_FOUND) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_API_PARTICIPANT_UNREGISTER_FAILURE_s,
                            text.text);
        return 0;
    }
    DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_LOG_API_REMOTE_ENTITY_UNREGISTERED_s,
                        text.text);
    return DISCParticipantApi_removeRecord(cursor, METHOD_NAME) ? 1 : 0;
}

// Differs from unregistration in that it does not wait for other plug-ins: the participant goes
// even if they still assert it. A missing record is a success here too, so a repeated dispose does
// no harm.
int DISCParticipantDiscoveryPlugin_removeRemoteParticipant(DISCParticipantDiscoveryPlugin *plugin,
                                                           int32_t *reason, const MIGGuid *participantGuid,
                                                           const DISCSampleOrigin *origin,
                                                           const DISCParticipantAssertFlags *flags,
                                                           REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCParticipantDiscoveryPlugin_removeRemoteParticipant";
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    if (plugin == nullptr || participantGuid == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    DISCPluginApiCursor table(plugin->manager, DISC_PLUGIN_MANAGER_CURSOR_REMOTE_PARTICIPANTS,
                              DISC_REMOTE_PARTICIPANTS_TABLE_NAME, METHOD_NAME, worker);
    if (table.get() == nullptr) {
        return 0;
    }
    const DISCGuidText text = DISCGuid_toText(participantGuid);
    bool found = false;
    DISCRemoteParticipantRW *record =
        DISCParticipantApi_gotoRecord(table.get(), *participantGuid, &found, METHOD_NAME);
    if (!found) {
        DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_API_PARTICIPANT_NOT_ASSERTED_s,
                            text.text);
        return 1;
    }
    if (record == nullptr) {
        return 0;
    }
    if (!DISCParticipantDiscoveryPlugin_removeRemoteParticipantI(plugin, reason, participantGuid, table.get(),
                                                                 record, origin, flags, worker)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_API_PARTICIPANT_REMOVE_FAILURE_s,
                            text.text);
        return 0;
    }
    return 1;
}

int DISCParticipantDiscoveryPlugin_removeRemoteParticipantI(
    DISCParticipantDiscoveryPlugin *plugin, int32_t *reason, const MIGGuid *participantGuid,
    REDACursor *cursor, DISCRemoteParticipantRW *record, const DISCSampleOrigin *origin,
    const DISCParticipantAssertFlags *flags, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCParticipantDiscoveryPlugin_removeRemoteParticipantI";
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    DISCPluginManager *manager = plugin->manager;
    const DISCGuidText text = DISCGuid_toText(participantGuid);
    const DISCPluginApiTimes times = DISCPluginApi_getTimes(manager);
    const int32_t index = plugin->index;
    // The flag is tested first because a plug-in may remove a participant it does not assert, and
    // the count must not drop for that. The count is not looked at afterwards, as it has no say in
    // a removal.
    if (record->assertedBy[index]) {
        record->assertedBy[index] = 0;
        --record->assertCount;
    }
    const DISCParticipantApiOffers offers = DISCParticipantApi_offers(*record, index);
    REDACursor_finishReadWriteArea(cursor);

    for (int32_t j = 0; j < offers.count; ++j) {
        DISCEndpointDiscoveryPlugin *edp = &manager->edpPlugins[j];
        DISCEndpointDiscoveryPDFListener *listener = edp->listener;
        if (listener != nullptr && listener->onBeforeRemoteParticipantDeleted != nullptr) {
            listener->onBeforeRemoteParticipantDeleted(listener, edp, participantGuid, offers.accepted[j],
                                                       flags, edp->data, worker);
        }
    }
    // The change kind is dispose, where full unregistration uses unregister. That lets a reader of
    // the built-in topic tell a participant that was deleted from one that is merely no longer
    // vouched for. There is no sample, only the GUID.
    DISCPluginApi_addToBuiltinReader(manager, DISC_ENTITY_KIND_INDEX_PARTICIPANT, nullptr, *participantGuid,
                                     DISCPluginApi_getOrigin(origin), PRES_CST_READER_COLLATOR_CHANGE_DISPOSE,
                                     times, METHOD_NAME, worker);
    DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_API_PARTICIPANT_DISPOSED_s, text.text);
    DISCPluginApi_logTime(METHOD_NAME, times);
    // The endpoints go with their participant: records left behind would outlive it for good.
    for (int32_t j = 0; j < manager->_numEdpPlugins; ++j) {
        for (int32_t kind : {DISC_ENDPOINT_KIND_READER, DISC_ENDPOINT_KIND_WRITER}) {
            if (!DISCEndpointDiscoveryPlugin_removeParticipantRemoteEndpoints(
                    &manager->edpPlugins[j], nullptr, kind, &participantGuid->prefix, origin, worker)) {
                DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                    &DISC_API_ENDPOINTS_OF_PARTICIPANT_REMOVE_FAILURE_s, text.text);
            }
        }
    }
    PRESParticipant *pres = manager->participant;
    // Needed besides the loop above because a fully unregistered endpoint has left the discovery
    // tables but is still known to the presentation layer. It also has to come before the
    // participant is removed there, since its endpoints are looked up by the participant's prefix.
    if (!PRESParticipant_removeRemoteEndpointsOfParticipant(pres, &participantGuid->prefix, worker)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME,
                            &DISC_API_ENDPOINTS_OF_PARTICIPANT_REMOVE_FAILURE_s, text.text);
    }
    int32_t failReason = PRES_RETCODE_OK;
    if (!PRESParticipant_removeRemoteParticipant(pres, &failReason, &participantGuid->prefix, worker) &&
        failReason != PRES_RETCODE_NOT_FOUND) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_API_PARTICIPANT_REMOVE_FAILURE_s,
                            text.text);
        return 0;
    }
    DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_LOG_PLUGGABLE_REMOTE_REMOVED_s, text.text);
    DISCPluginApi_logTime(METHOD_NAME, times);
    // The record goes last, since the cursor has to keep its position through all the steps above.
    // If the presentation layer fails to remove the participant, the method has already returned
    // and the record stays.
    return DISCParticipantApi_removeRecord(cursor, METHOD_NAME) ? 1 : 0;
}

// Removes the participants that were asserted with this cookie and takes their nodes off its list.
// The cookie itself remains and can be used again; removeCookie is the call that ends it. An empty
// list is a success.
int DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
    DISCParticipantDiscoveryPlugin *plugin, int32_t *reason, const DISCCookieHandle *cookieHandle,
    const DISCSampleOrigin *origin, const DISCParticipantAssertFlags *flags, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie";
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    if (plugin == nullptr || cookieHandle == nullptr || cookieHandle->_plugin != plugin) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                            "cookieHandle->_plugin");
        return 0;
    }
    DISCPluginManager *manager = plugin->manager;
    DISCPluginApiCursor cookies(manager, DISC_PLUGIN_MANAGER_CURSOR_COOKIES, DISC_COOKIES_TABLE_NAME,
                                METHOD_NAME, worker);
    if (cookies.get() == nullptr) {
        return 0;
    }
    if (!REDACursor_gotoWeakReference(cookies.get(), nullptr, &cookieHandle->cookie)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                            DISC_COOKIES_TABLE_NAME);
        return 0;
    }
    auto *cookie = static_cast<DISCCookieRW *>(REDACursor_modifyReadWriteArea(cookies.get()));
    if (cookie == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            DISC_COOKIES_TABLE_NAME);
        return 0;
    }
    // A cookie keeps a separate list per kind of entity. Only the participants' list is walked, so
    // endpoints tied to the same cookie stay on their own lists.
    REDAInlineList &list = cookie->lists[DISC_ENTITY_KIND_INDEX_PARTICIPANT];
    if (REDAInlineList_getSize(&list) == 0) {
        return 1;
    }
    const DISCPluginApiTimes times = DISCPluginApi_getTimes(manager);
    DISCPluggable_logIf(QAVLog_LEVEL_REMOTE, METHOD_NAME, &DISC_API_REMOVING_BY_COOKIE_d,
                        REDAInlineList_getSize(&list));
    DISCPluginApi_logTime(METHOD_NAME, times);
    DISCPluginApiCursor participants(manager, DISC_PLUGIN_MANAGER_CURSOR_REMOTE_PARTICIPANTS,
                                     DISC_REMOTE_PARTICIPANTS_TABLE_NAME, METHOD_NAME, worker);
    if (participants.get() == nullptr) {
        return 0;
    }
    // The next node is read before the current one is handled, because returnCookieEntity takes
    // the node out of the list and recycles it. The cast from node to entity relies on the node
    // being at the very start of DISCCookieEntity.
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&list); node != nullptr;) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        auto *entity = reinterpret_cast<DISCCookieEntity *>(node);
        // A failure ends the walk at once. The nodes handled so far have been returned and their
        // participants are gone, while the failing node and those after it are still on the list.
        if (!DISCParticipantApi_removeCookieNode(plugin, participants.get(), entity->entity, origin, flags,
                                                 METHOD_NAME, worker)) {
            return 0;
        }
        DISCPluginManager_returnCookieEntity(manager, &list, entity);
        node = next;
    }
    return 1;
}

// Only picks the cookies cursor of this worker and passes the plug-in as the owner. That owner is
// what the comparison of cookieHandle->_plugin checks when the handle is used later.
int DISCParticipantDiscoveryPlugin_assertCookie(DISCParticipantDiscoveryPlugin *plugin, int32_t *reason,
                                                DISCCookieHandle *cookieHandleOut, const void *cookieKey,
                                                REDAWorker *worker) {
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    if (plugin == nullptr) {
        return 0;
    }
    DISCPluginManager *manager = plugin->manager;
    return DISCPluginManager_assertCookie(
        manager, reason, cookieHandleOut,
        DISCPluginManager_getCursor(manager, DISC_PLUGIN_MANAGER_CURSOR_COOKIES, worker), plugin, cookieKey,
        worker);
}

// Hands over to the manager in the same way as assertCookie. To remove the participants tied to
// the cookie as well, call removeRemoteParticipantsByCookie first, while the handle still leads to
// the list.
int DISCParticipantDiscoveryPlugin_removeCookie(DISCParticipantDiscoveryPlugin *plugin, int32_t *reason,
                                                const DISCCookieHandle *cookieHandle, REDAWorker *worker) {
    DISCPluginApi_setReason(reason, DISC_API_REASON_OK);
    if (plugin == nullptr) {
        return 0;
    }
    DISCPluginManager *manager = plugin->manager;
    return DISCPluginManager_removeCookie(
        manager, reason, DISCPluginManager_getCursor(manager, DISC_PLUGIN_MANAGER_CURSOR_COOKIES, worker),
        plugin, cookieHandle, worker);
}

// Orders keys by their bytes as unsigned values from the first one on, which need not match the
// numeric order of a key built from integers. Both keys must have DISC_COOKIE_KEY_SIZE readable
// bytes, padding included, or equal keys may compare as different. The result is brought to -1, 0
// or 1 because memcmp promises only a sign.
int DISCPlugin_compareCookieKey(const void *, const void *keyA, const void *keyB) {
    const int c = std::memcmp(keyA, keyB, DISC_COOKIE_KEY_SIZE);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Both bits must be set, so the masked value is compared with the full mask 0x240 and not just
// with zero. A set of 0x2c0 gives 0x240 and is true; 0x0c0 gives 0x040 and is false. Other bits
// have no influence.
bool DISCBuiltinEndpointSet_isZvServer(uint32_t builtinEndpointSet) {
    constexpr uint32_t PROXY_ANNOUNCER = 0x040;
    constexpr uint32_t STATE_DETECTOR = 0x200;
    return (builtinEndpointSet & (PROXY_ANNOUNCER | STATE_DETECTOR)) == (PROXY_ANNOUNCER | STATE_DETECTOR);
}
