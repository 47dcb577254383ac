// The "remoteParticipant" table: one record per remote participant that discovery reports,
// its announcement's immutable part (read-only) and its mutable part with two liveliness
// times and the unregistered mark (read-write); and the "ignoredEntity" table of the remote
// participants and endpoints the application ignores.
//
// Assertion and removal run inside the participant's area; liveliness updates, unregistration
// and property reads only claim the record. The user data and the name live in buffers of the
// participant's pools; the record finalizer gives them back when the database deletes the
// record. Announcements come from the network: lists and keys beyond their room, user data
// and names longer than their buffers are refused, never copied past them.

#include <cstddef>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/string.h"
#include "platform/reda/table.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/purge_listener.h"

namespace {

// Both names serve only as arguments of log messages. The cursors below pick their tables through
// the PRES_PARTICIPANT_TABLE_ constants, so a changed string alters what is logged and not which
// table is opened.
const char *const PRES_REMOTE_PARTICIPANT_TABLE = "remoteParticipant";
const char *const PRES_IGNORED_ENTITY_TABLE = "ignoredEntity";

// Takes a null failReason, so the operations can set their reason on each path without testing the
// pointer first.
void PRESParticipant_setFailReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// Reduces a difference to -1, 0 or 1. Callers subtract in 64 bits and pass the result here,
// because a plain cast of a wide difference to int32_t could lose its sign.
int32_t PRESParticipant_signOf(int64_t value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Transport class, address and port; the encapsulations do not count.
int32_t PRESParticipant_compareLocatorLists(const PRESLocatorQosPolicy &left,
                                            const PRESLocatorQosPolicy &right) {
    // The shorter list sorts first and no locator is looked at: counts 1 and 3 give a difference
    // of -2, which becomes -1.
    if (left.count != right.count) {
        return PRESParticipant_signOf((int64_t)left.count - right.count);
    }
    // The counts are equal from here on, so one index serves both lists. The second bound keeps
    // the loop inside the arrays even when both counts exceed the room; locators are compared in
    // their stored order, so the same locators in another order count as different.
    for (int32_t i = 0; i < left.count && i < PRES_LOCATOR_QOS_POLICY_MAX_COUNT; ++i) {
        const int result = QAVNetioLocator_compare(&left.locators[i], &right.locators[i], false);
        if (result != 0) {
            return PRESParticipant_signOf(result);
        }
    }
    return 0;
}

// Zero is valid and stands for an empty list, and a list that exactly fills the array is accepted
// too.
bool PRESParticipant_isLocatorCountValid(const PRESLocatorQosPolicy &list) {
    return list.count >= 0 && list.count <= PRES_LOCATOR_QOS_POLICY_MAX_COUNT;
}

// The counts of an announcement index fixed arrays: one outside its room is refused.
bool PRESParticipant_isRemotePropertyValid(const PRESRemoteParticipantProperty &property) {
    // Four locator lists and the manager keys are checked together, so one bad count refuses the
    // whole announcement. assertRemoteParticipant runs this before it builds the record image,
    // whose copy takes managerKeyCount over unchanged.
    return PRESParticipant_isLocatorCountValid(property.metatrafficUnicastLocators) &&
           PRESParticipant_isLocatorCountValid(property.metatrafficMulticastLocators) &&
           PRESParticipant_isLocatorCountValid(property.defaultUnicastLocators) &&
           PRESParticipant_isLocatorCountValid(property.defaultMulticastLocators) &&
           property.managerKeyCount >= 0 && property.managerKeyCount <= PRES_PARTICIPANT_MANAGER_KEY_MAX;
}

}  // namespace

// ---- the table's types ----

int32_t PRESParticipant_compareRemoteParticipantRO(const void *leftIn, const void *rightIn) {
    // The fields are tried in a fixed order and the first difference decides.
    // assertRemoteParticipant compares the stored record with a repeated announcement through this
    // function and refuses the announcement on a non-zero result. A field added here is therefore
    // one that a known participant can no longer change while its record exists.
    const auto &l = *static_cast<const PRESRemoteParticipantRO *>(leftIn);
    const auto &r = *static_cast<const PRESRemoteParticipantRO *>(rightIn);
    if (l.protocolVersion != r.protocolVersion) {
        return l.protocolVersion < r.protocolVersion ? -1 : 1;
    }
    if (l.vendorId != r.vendorId) {
        return l.vendorId < r.vendorId ? -1 : 1;
    }
    // The default multicast locators take no part.
    for (const PRESLocatorQosPolicy PRESRemoteParticipantRO::*list :
         {&PRESRemoteParticipantRO::metatrafficUnicastLocators,
          &PRESRemoteParticipantRO::metatrafficMulticastLocators,
          &PRESRemoteParticipantRO::defaultUnicastLocators}) {
        // The pointer to member picks the same list out of both records, so each list is compared
        // with its own counterpart, metatraffic before default.
        const int32_t result = PRESParticipant_compareLocatorLists(l.*list, r.*list);
        if (result != 0) {
            return result;
        }
    }
    // The left count is clamped to 0 through PRES_PARTICIPANT_MANAGER_KEY_MAX before it drives the
    // loop: -1 gives no round at all, and a count above the maximum stops at the end of the array.
    const int32_t keyCount = l.managerKeyCount < 0 ? 0
                             : l.managerKeyCount > PRES_PARTICIPANT_MANAGER_KEY_MAX
                                 ? PRES_PARTICIPANT_MANAGER_KEY_MAX
                                 : l.managerKeyCount;
    for (int32_t i = 0; i < keyCount; ++i) {
        if (l.managerKeys[i] != r.managerKeys[i]) {
            return l.managerKeys[i] < r.managerKeys[i] ? -1 : 1;
        }
    }
    const int32_t lease = PRESParticipant_compareTime(l.leaseDuration, r.leaseDuration);
    if (lease != 0) {
        return lease;
    }
    const int8_t lOctets[4] = {l.productVersion.major, l.productVersion.minor, l.productVersion.release,
                               l.productVersion.revision};
    const int8_t rOctets[4] = {r.productVersion.major, r.productVersion.minor, r.productVersion.release,
                               r.productVersion.revision};
    // The octets are compared from major down to revision, so the more significant part decides.
    // The result is the plain difference and not just a sign: major 5 against 2 returns 3. int8_t
    // operands are promoted to int, so the subtraction cannot overflow.
    for (int i = 0; i < 4; ++i) {
        if (lOctets[i] != rOctets[i]) {
            return lOctets[i] - rOctets[i];
        }
    }
    if (l.pluginPromiscuityKind != r.pluginPromiscuityKind) {
        return PRESParticipant_signOf((int64_t)l.pluginPromiscuityKind - r.pluginPromiscuityKind);
    }
    // The left mask is widened to 64 bits before the subtraction, so two 32-bit values far apart
    // still yield a difference with the right sign for signOf.
    return PRESParticipant_signOf((int64_t)l.builtinEndpointMask - r.builtinEndpointMask);
}

// Each later field is consulted only while the result is still 0, so the cheap comparisons come
// first and the user data is reached only when all else is equal. The name pointers are passed on
// as stored, and they are null in a record whose participant announced no name.
int32_t PRESParticipant_compareRemoteParticipantRW(const void *leftIn, const void *rightIn) {
    const auto &l = *static_cast<const PRESRemoteParticipantRW *>(leftIn);
    const auto &r = *static_cast<const PRESRemoteParticipantRW *>(rightIn);
    int32_t result = REDASequenceNumber_compare(&l.lastSn, &r.lastSn);
    if (result == 0) {
        result = PRESParticipant_signOf((int64_t)r.unregistered - l.unregistered);
    }
    if (result == 0) {
        result = PRESParticipant_compareTime(l.manualLivelinessTs, r.manualLivelinessTs);
    }
    if (result == 0) {
        result = PRESParticipant_compareTime(l.autoLivelinessTs, r.autoLivelinessTs);
    }
    if (result == 0) {
        result = PRESEntityNameQosPolicy_compare(l.participantName, r.participantName);
    }
    if (result == 0) {
        result = PRESSequenceOctet_compare(&l.userData, &r.userData);
    }
    return result;
}

// The label is optional: with null, only the indentation and the three parts of the prefix are
// printed, in hexadecimal.
void PRESParticipant_printRemoteParticipantKey(const void *key, const char *label, int indent) {
    const auto *prefix = static_cast<const MIGGuidPrefix *>(key);
    REDAString_printIndent(indent);
    if (label != nullptr) {
        QAVLog_print("%s: ", label);
    }
    QAVLog_print("hostId = %x appId = %x instanceId = %x\n", prefix->hostId, prefix->appId,
                 prefix->instanceId);
}

void PRESParticipant_printRemoteParticipantRW(const void *area, const char *label, int indent) {
    (void)label;
    const auto *rw = static_cast<const PRESRemoteParticipantRW *>(area);
    REDASequenceNumber_print(&rw->lastSn, "lastSn", indent);
    REDAString_printIndent(indent);
    // The seconds are cast to unsigned to match the hexadecimal conversion. The width of 10
    // includes the prefix, so 5 seconds prints as 0X00000005.
    QAVLog_print("manualLivelinessTs = (%#010X, %08X)\n", (unsigned)rw->manualLivelinessTs.sec,
                 rw->manualLivelinessTs.frac);
    REDAString_printIndent(indent);
    QAVLog_print("autoLivelinessTs = (%#010Xx, %08X)\n", (unsigned)rw->autoLivelinessTs.sec,
                 rw->autoLivelinessTs.frac);
}

// The counterpart of copyMutableRemoteParticipantPropertyToRW, which takes both buffers from the
// same two pools. Each buffer must go back to the pool it came from, so a change of pool there
// needs the same change here. participantIn has to be the participant that owns those pools.
void PRESParticipant_finalizeRemoteParticipantRecord(void *participantIn, void *key, void *readOnlyArea,
                                                     void *readWriteArea, REDAWorker *worker) {
    (void)key;
    (void)readOnlyArea;
    (void)worker;
    auto *participant = static_cast<PRESParticipant *>(participantIn);
    auto *rw = static_cast<PRESRemoteParticipantRW *>(readWriteArea);
    // A null buffer means the record never took one or gave it back already, and there is nothing
    // to return. A failure is only logged, so the name below is still given back.
    if (rw->userData.buffer != nullptr &&
        !PRESSequenceOctet_finalizeToPool(&rw->userData,
                                          participant->remoteParticipantUserDataFastBufferPool)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, "PRESParticipant_finalizeRemoteParticipantRecord",
                            &PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s, PRES_REMOTE_PARTICIPANT_TABLE);
    }
    if (rw->participantName != nullptr) {
        REDAFastBufferPool_returnBuffer(participant->remoteParticipantParticipantNameFastBufferPool,
                                        rw->participantName);
        rw->participantName = nullptr;
    }
}

// ---- record copies ----

void PRESParticipant_copyImmutableRemoteParticipantPropertyToRO(
    PRESRemoteParticipantRO *ro, const PRESRemoteParticipantProperty *property) {
    // The image starts as uninitialized stack memory in assertRemoteParticipant. Zeroing it gives
    // the manager key slots beyond managerKeyCount a defined value, which matters because the copy
    // back to a property takes the whole key array and not just the used part.
    memset(ro, 0, sizeof(*ro));
    ro->protocolVersion = property->protocolVersion;
    ro->vendorId = property->vendorId;
    PRESLocatorQosPolicy_copy(&ro->metatrafficUnicastLocators, &property->metatrafficUnicastLocators);
    PRESLocatorQosPolicy_copy(&ro->metatrafficMulticastLocators, &property->metatrafficMulticastLocators);
    PRESLocatorQosPolicy_copy(&ro->defaultUnicastLocators, &property->defaultUnicastLocators);
    PRESLocatorQosPolicy_copy(&ro->defaultMulticastLocators, &property->defaultMulticastLocators);
    ro->managerKeyCount = property->managerKeyCount;
    // The loop is bounded by the array as well as by the count, so the copy stays inside
    // managerKeys on its own, whatever the caller checked. With a count of 2, slots 0 and 1 are
    // written and the rest stay zero.
    for (int32_t i = 0; i < property->managerKeyCount && i < PRES_PARTICIPANT_MANAGER_KEY_MAX; ++i) {
        ro->managerKeys[i] = property->managerKeys[i];
    }
    ro->leaseDuration = property->leaseDuration;
    ro->productVersion = property->productVersion;
    ro->pluginPromiscuityKind = property->pluginPromiscuityKind;
    ro->builtinEndpointMask = property->builtinEndpointMask;
}

// Fills the immutable half of a property only. lastSn, userData and participantName are left
// untouched, so buffers the caller has attached for them survive and can be filled by
// copyRwToMutableRemoteParticipantProperty afterwards.
void PRESParticipant_copyROToImmutableRemoteParticipantProperty(PRESRemoteParticipantProperty *property,
                                                                const PRESRemoteParticipantRO *ro) {
    property->protocolVersion = ro->protocolVersion;
    property->vendorId = ro->vendorId;
    property->metatrafficUnicastLocators = ro->metatrafficUnicastLocators;
    property->metatrafficMulticastLocators = ro->metatrafficMulticastLocators;
    property->defaultUnicastLocators = ro->defaultUnicastLocators;
    property->defaultMulticastLocators = ro->defaultMulticastLocators;
    property->managerKeyCount = ro->managerKeyCount;
    // Copies the whole array, unused slots included; they are zero in a record that was built by
    // the copy in the other direction.
    memcpy(property->managerKeys, ro->managerKeys, sizeof(property->managerKeys));
    property->leaseDuration = ro->leaseDuration;
    property->productVersion = ro->productVersion;
    property->pluginPromiscuityKind = ro->pluginPromiscuityKind;
    property->builtinEndpointMask = ro->builtinEndpointMask;
}

// Brings the changeable part of a record up to date with an announcement. Buffers are taken from
// the pools on first need, reused by later announcements, and returned once an announcement no
// longer carries the value. The result is false only when no buffer can be had; a refused copy or
// a failed return is logged and still ends in true. The caller must hold the record's read-write
// area.
bool PRESParticipant_copyMutableRemoteParticipantPropertyToRW(PRESParticipant *participant,
                                                              PRESRemoteParticipantRW *rw,
                                                              const PRESRemoteParticipantProperty *property) {
    const char *const METHOD_NAME = "PRESParticipant_copyMutableRemoteParticipantPropertyToRW";
    rw->lastSn = property->lastSn;
    REDAFastBufferPool *userDataPool = participant->remoteParticipantUserDataFastBufferPool;
    if (property->userData.length > 0) {
        // Only a record without a buffer asks the pool for one. Asking again while one is held
        // would drop the pointer to the old buffer, which could then never be returned.
        if (rw->userData.buffer == nullptr &&
            (userDataPool == nullptr || !PRESSequenceOctet_initializeFromPool(&rw->userData, userDataPool))) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LOG_GET_BUFFER_FAILURE_s,
                                PRES_REMOTE_PARTICIPANT_TABLE);
            // Leaves before the name is handled, so the record keeps its former name, while lastSn
            // has already been advanced.
            return false;
        }
        if (!PRESSequenceOctet_copy(&rw->userData, &property->userData)) {
            // Longer than the buffer: not taken; the record keeps what it had.
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s,
                                PRES_REMOTE_PARTICIPANT_TABLE);
        }
    } else if (rw->userData.buffer != nullptr &&
               !PRESSequenceOctet_finalizeToPool(&rw->userData, userDataPool)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s,
                            PRES_REMOTE_PARTICIPANT_TABLE);
    }
    if (property->participantName != nullptr) {
        if (rw->participantName == nullptr) {
            rw->participantName = static_cast<char *>(
                REDAFastBufferPool_getBuffer(participant->remoteParticipantParticipantNameFastBufferPool));
            if (rw->participantName == nullptr) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_LOG_GET_BUFFER_FAILURE_s,
                                    "Participant");
                return false;
            }
        }
        if (!PRESEntityNameQosPolicy_copy(rw->participantName, property->participantName)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s,
                                "Participant");
        }
    } else if (rw->participantName != nullptr) {
        // An announcement without a name withdraws the earlier one. The pointer is cleared after
        // the return because the finalizer and the next announcement both test it to learn whether
        // the record still owns a buffer.
        REDAFastBufferPool_returnBuffer(participant->remoteParticipantParticipantNameFastBufferPool,
                                        rw->participantName);
        rw->participantName = nullptr;
    }
    return true;
}

// Copies the changeable part out for a reader. The caller chooses what it wants through its own
// buffers: a null userData.buffer or participantName skips that value without making the call
// fail.
bool PRESParticipant_copyRwToMutableRemoteParticipantProperty(PRESRemoteParticipantProperty *property,
                                                              const PRESRemoteParticipantRW *rw) {
    const char *const METHOD_NAME = "PRESParticipant_copyRwToMutableRemoteParticipantProperty";
    property->lastSn = rw->lastSn;
    bool ok = true;
    if (property->userData.buffer != nullptr && !PRESSequenceOctet_copy(&property->userData, &rw->userData)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s,
                            PRES_REMOTE_PARTICIPANT_TABLE);
        ok = false;
    }
    if (property->participantName != nullptr) {
        // A record may hold no name buffer, and the fallback keeps a null source out of the copy.
        // The copy stands before the && so that it runs even when the user data failed; the result
        // is true only if both succeeded.
        ok = PRESEntityNameQosPolicy_copy(property->participantName,
                                          rw->participantName != nullptr ? rw->participantName : "") &&
             ok;
    }
    return ok;
}

// The deadline is the last sign of life plus the lease. With a liveliness time of 100 s and a
// lease of 30 s the deadline is 130 s: at 129 s the participant still counts as alive, at 130 s it
// has expired.
bool PRESParticipant_isRemoteParticipantLeaseExpired(PRESParticipant *participant,
                                                     const QAVClockTime *livelinessTime,
                                                     const QAVClockTime *leaseDuration) {
    // A missing or infinite lease never expires, and it is sorted out before the addition so that
    // the infinite marker is not used as a number of seconds.
    if (leaseDuration == nullptr || leaseDuration->sec == QAVClockTime_INFINITE_SEC) {
        return false;
    }
    const QAVClockTime deadline = PRESParticipant_addTime(*livelinessTime, *leaseDuration);
    // The sum of two finite times can itself come out as infinite, and such a deadline is never
    // reached.
    if (deadline.sec == QAVClockTime_INFINITE_SEC) {
        return false;
    }
    // Reaching the deadline exactly counts as expired.
    return PRESParticipant_compareTime(PRESParticipant_now(participant), deadline) >= 0;
}

// ---- operations ----

bool PRESParticipant_assertRemoteParticipant(PRESParticipant *participant, int32_t *failReason,
                                             const MIGGuidPrefix *guidPrefix,
                                             const PRESRemoteParticipantProperty *property,
                                             REDAWorker *worker) {
    // Creates the record for a newly discovered participant, or refreshes the one that is there.
    // The steps run in a fixed order: check the counts, enter the participant's area, look for an
    // ignore entry, then create or update, leave the area, and only then tell the listener.
    const char *const METHOD_NAME = "PRESParticipant_assertRemoteParticipant";
    // Failure is the preset outcome, so the early returns below need no reason of their own; only
    // the ignored case and success overwrite it.
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_ERROR);
    if (!PRESParticipant_isRemotePropertyValid(*property)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE_s,
                            "locator or manager key count out of range");
        return false;
    }
    if (!PRESParticipant_enterArea(participant, METHOD_NAME, worker)) {
        return false;
    }
    bool ok = false;
    bool created = false;
    {
        // The lookup has its own scope, so the guard ends this cursor before the one on the remote
        // participant table is started.
        PRESParticipantCursorGuard ignoredGuard;
        REDACursor *ignored = PRESParticipant_startCursor(
            participant, ignoredGuard, PRES_PARTICIPANT_TABLE_IGNORED_ENTITY, false, METHOD_NAME, worker);
        // Object id 0 stands for the participant as a whole, and ignoreRemoteParticipant enters
        // exactly this key. An ignored single endpoint is stored under its own full GUID, so it
        // does not block its participant here.
        const MIGGuid wholeParticipant = {*guidPrefix, 0};
        if (ignored == nullptr) {
            PRESParticipant_leaveArea(participant, METHOD_NAME, worker);
            return false;
        }
        if (REDACursor_gotoKeyEqual(ignored, nullptr, &wholeParticipant)) {
            // The cursor is finished by hand because this path leaves the area before the scope
            // ends; the guard's destructor would run only after the area had been left.
            ignoredGuard.finishAll();
            PRESParticipant_setFailReason(failReason, PRES_RETCODE_IGNORED);
            PRESParticipant_leaveArea(participant, METHOD_NAME, worker);
            return false;
        }
    }
    {
        PRESParticipantCursorGuard guard;
        REDACursor *cursor = PRESParticipant_startCursor(
            participant, guard, PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT, false, METHOD_NAME, worker);
        PRESRemoteParticipantRO image;
        // The image is built before the lookup because both branches need it: a new record is
        // created from it, and a known record is compared with it.
        PRESParticipant_copyImmutableRemoteParticipantPropertyToRO(&image, property);
        PRESRemoteParticipantRW *rw = nullptr;
        if (cursor != nullptr && !REDACursor_gotoKeyEqual(cursor, nullptr, guidPrefix)) {
            // The limit applies to new participants only, so known ones can still refresh when the
            // table is full. The table is locked before the count is read, so that the count and
            // the insertion belong together. With a maximum of 2 and two records present, a third
            // participant is refused; a negative maximum means no limit.
            const int32_t maximum = participant->property.remoteParticipantTable.maximal;
            int alreadyExisted = 0;
            if (!REDACursor_lockTable(cursor)) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                                    PRES_REMOTE_PARTICIPANT_TABLE);
            } else if (maximum >= 0 && REDACursor_getTableRecordCount(cursor) >= maximum) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_EXCEED_MAXIMUM_sd,
                                    PRES_REMOTE_PARTICIPANT_TABLE, maximum);
            } else if ((rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_assertAndModifyReadWriteArea(
                            cursor, nullptr, &alreadyExisted, nullptr, guidPrefix, &image,
                            participant->recordExclusiveArea))) == nullptr) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                    PRES_REMOTE_PARTICIPANT_TABLE);
            } else {
                created = true;
                // Done on creation only: the lease belongs to the read-only part, so a later
                // announcement accepted for this record carries the same lease and gives the
                // listener nothing new.
                PRESRemoteParticipantPurgeListener_updateDetectionPeriod(participant->purgeListener,
                                                                         &image.leaseDuration);
            }
        } else if (cursor != nullptr) {
            const auto *stored =
                static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyArea(cursor));
            // An announcement whose immutable part differs is refused as a whole: rw stays null,
            // so neither the user data nor the liveliness time is touched, and the call ends with
            // PRES_RETCODE_ERROR.
            if (stored == nullptr || PRESParticipant_compareRemoteParticipantRO(stored, &image) != 0) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_DIFFERENT_RO_xxx,
                                    guidPrefix->hostId, guidPrefix->appId, guidPrefix->instanceId);
            } else if ((rw = static_cast<PRESRemoteParticipantRW *>(
                            REDACursor_modifyReadWriteArea(cursor))) == nullptr) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_UPDATE_RW_xxx,
                                    guidPrefix->hostId, guidPrefix->appId, guidPrefix->instanceId);
            } else {
                // A participant that was marked unregistered and announces itself again is back,
                // so the mark is taken off.
                rw->unregistered = 0;
            }
        }
        if (rw != nullptr) {
            PRESParticipant_copyMutableRemoteParticipantPropertyToRW(participant, rw, property);
            // The announcement itself is a sign of life and restarts the automatic lease. The
            // manual time is not touched here; updateRemoteParticipantLiveliness sets it.
            rw->autoLivelinessTs = PRESParticipant_now(participant);
            PRESParticipant_setFailReason(failReason, PRES_RETCODE_OK);
            ok = true;
        }
    }
    PRESParticipant_leaveArea(participant, METHOD_NAME, worker);
    // Outside the participant's area: the listener (the inter-participant channel) asserts remote
    // endpoints through the services, whose record areas are below the participant's.
    PRESParticipantConfigListener *listener = participant->participantConfigListener;
    // Only a new record is reported. A refresh of a known participant leaves created false and
    // goes by without a callback.
    if (created && listener != nullptr && listener->onAfterRemoteParticipantCreation != nullptr) {
        listener->onAfterRemoteParticipantCreation(listener, guidPrefix, property, worker);
    }
    return ok;
}

// Records a sign of life for a participant that must already be known; an unknown prefix is logged
// as an error and fails. The participant's area is not entered, since the record's read-write area
// is all that changes.
bool PRESParticipant_updateRemoteParticipantLiveliness(PRESParticipant *participant, int32_t *failReason,
                                                       const MIGGuidPrefix *guidPrefix, bool manual,
                                                       REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_updateRemoteParticipantLiveliness";
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_ERROR);
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(
        participant, guard, PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, guidPrefix)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                            PRES_REMOTE_PARTICIPANT_TABLE);
        return false;
    }
    auto *rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            PRES_REMOTE_PARTICIPANT_TABLE);
        return false;
    }
    rw->autoLivelinessTs = PRESParticipant_now(participant);
    // A manual assertion counts for both kinds, so the two times end up identical. An automatic
    // one leaves the manual time as it was.
    if (manual) {
        rw->manualLivelinessTs = rw->autoLivelinessTs;
    }
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_OK);
    return true;
}

// Renews the automatic lease and hands the stored lease duration back in the same visit to the
// record. An unknown participant yields false without a log message, unlike in
// updateRemoteParticipantLiveliness. leaseOut may be null and is written only on success.
bool PRESParticipant_renewRemoteParticipantLease(PRESParticipant *participant,
                                                 const MIGGuidPrefix *guidPrefix, QAVClockTime *leaseOut,
                                                 REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_renewRemoteParticipantLease";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(
        participant, guard, PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT, false, METHOD_NAME, worker);
    // Unknown: a participant not discovered yet, or gone already; neither is made known here.
    if (cursor == nullptr || !REDACursor_gotoKeyEqual(cursor, nullptr, guidPrefix)) {
        return false;
    }
    const auto *ro = static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyArea(cursor));
    auto *rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (ro == nullptr || rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            PRES_REMOTE_PARTICIPANT_TABLE);
        return false;
    }
    // Never back: a receive thread's renewal may come after a later one of another thread.
    const QAVClockTime now = PRESParticipant_now(participant);
    // With a stored time of 50 s and a now of 48 s, the record keeps 50 s. The call still
    // succeeds, because the lease has been renewed by the later message.
    if (PRESParticipant_compareTime(now, rw->autoLivelinessTs) > 0) {
        rw->autoLivelinessTs = now;
    }
    if (leaseOut != nullptr) {
        *leaseOut = ro->leaseDuration;
    }
    REDACursor_finishReadWriteArea(cursor);
    return true;
}

// Marks the participant as unregistered and normally leaves its record in place. Only when the
// liveliness check is switched on and the lease has already run out is the participant removed at
// once, together with its endpoints. A later assertRemoteParticipant takes the mark off again.
bool PRESParticipant_unregisterRemoteParticipant(PRESParticipant *participant, int32_t *failReason,
                                                 const MIGGuidPrefix *guidPrefix, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_unregisterRemoteParticipant";
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_ERROR);
    // The decision is carried out of the block in this flag. The removal enters the participant's
    // area and starts its own cursor on the same record, so the claim held here has to end first.
    bool expired = false;
    {
        PRESParticipantCursorGuard guard;
        REDACursor *cursor = PRESParticipant_startCursor(
            participant, guard, PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT, false, METHOD_NAME, worker);
        if (cursor == nullptr) {
            return false;
        }
        if (!REDACursor_gotoKeyEqual(cursor, nullptr, guidPrefix)) {
            PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                                PRES_REMOTE_PARTICIPANT_TABLE);
            PRESParticipant_setFailReason(failReason, PRES_RETCODE_NOT_FOUND);
            return false;
        }
        auto *rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (rw == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                PRES_REMOTE_PARTICIPANT_TABLE);
            return false;
        }
        rw->unregistered = 1;
        if (participant->property.remoteParticipantLivelinessCheck != 0) {
            const auto *ro = static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyArea(cursor));
            if (ro == nullptr) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                    &PRES_PARTICIPANT_GET_READ_ONLY_AREA_FAILURE_s,
                                    PRES_REMOTE_PARTICIPANT_TABLE);
                return false;
            }
            expired = PRESParticipant_isRemoteParticipantLeaseExpired(participant, &rw->autoLivelinessTs,
                                                                      &ro->leaseDuration);
            if (expired) {
                // Logged inside the block because rw and ro point into the record and may be used
                // only while the cursor holds it.
                PRESParticipant_logLeaseLapsed(participant, *guidPrefix, rw->autoLivelinessTs,
                                               ro->leaseDuration, METHOD_NAME);
            }
        }
    }
    // If another thread removed the record after the block ended, the removal reports not found
    // and this call fails with that reason, as failReason is passed straight through.
    if (expired &&
        !PRESParticipant_removeRemoteParticipantWithEndpoints(participant, failReason, guidPrefix, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_REMOVE_ENDPOINTS_ddd,
                            (int)guidPrefix->hostId, (int)guidPrefix->appId, (int)guidPrefix->instanceId);
        return false;
    }
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_OK);
    return true;
}

// Removes the participant's own record and nothing else; its endpoints are the business of
// removeRemoteParticipantWithEndpoints or of the listener. guidPrefix is used again for the
// callback after the record is gone, so it must not point into the table.
bool PRESParticipant_removeRemoteParticipant(PRESParticipant *participant, int32_t *failReason,
                                             const MIGGuidPrefix *guidPrefix, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_removeRemoteParticipant";
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_ERROR);
    if (!PRESParticipant_enterArea(participant, METHOD_NAME, worker)) {
        return false;
    }
    bool ok = false;
    {
        PRESParticipantCursorGuard guard;
        REDACursor *cursor = PRESParticipant_startCursor(
            participant, guard, PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT, true, METHOD_NAME, worker);
        if (cursor == nullptr) {
            // logged
        } else if (!REDACursor_gotoKeyEqual(cursor, nullptr, guidPrefix)) {
            PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                                PRES_REMOTE_PARTICIPANT_TABLE);
            // A reason of its own, because some callers do not treat it as a failure:
            // ignoreRemoteParticipant accepts that there was nothing to remove.
            PRESParticipant_setFailReason(failReason, PRES_RETCODE_NOT_FOUND);
        } else if (REDACursor_modifyReadWriteArea(cursor) == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                PRES_REMOTE_PARTICIPANT_TABLE);
        } else if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                                PRES_REMOTE_PARTICIPANT_TABLE);
        } else {
            PRESParticipant_setFailReason(failReason, PRES_RETCODE_OK);
            ok = true;
        }
    }
    // Reached by the failed branches as well, so that an area once entered is left on each path.
    // The block above has ended by now, and the cursor with it.
    PRESParticipant_leaveArea(participant, METHOD_NAME, worker);
    // Outside the participant's area: the listener (the inter-participant channel) removes remote
    // endpoints through the services, whose areas are below the participant's.
    PRESParticipantConfigListener *listener = participant->participantConfigListener;
    if (ok && listener != nullptr && listener->onAfterRemoteParticipantRemoval != nullptr) {
        listener->onAfterRemoteParticipantRemoval(listener, guidPrefix, worker);
    }
    return ok;
}

// Endpoints go first and the participant last. If removing the endpoints fails, the participant's
// record is still there and the whole removal can be tried again. failReason is written only by
// the second step, so a caller that reads it after a failure has to preset it, as
// unregisterRemoteParticipant does.
bool PRESParticipant_removeRemoteParticipantWithEndpoints(PRESParticipant *participant, int32_t *failReason,
                                                          const MIGGuidPrefix *guidPrefix,
                                                          REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_removeRemoteParticipantWithEndpoints";
    if (!PRESParticipant_removeRemoteEndpointsOfParticipant(participant, guidPrefix, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_REMOVE_ENDPOINTS_ddd,
                            (int)guidPrefix->hostId, (int)guidPrefix->appId, (int)guidPrefix->instanceId);
        return false;
    }
    if (!PRESParticipant_removeRemoteParticipant(participant, failReason, guidPrefix, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_REMOVE_REMOTE_ddd,
                            (int)guidPrefix->hostId, (int)guidPrefix->appId, (int)guidPrefix->instanceId);
        return false;
    }
    return true;
}

namespace {

// Enters the GUID in "ignoredEntity": 1 new, 0 there already, -1 failure (logged).
int PRESParticipant_assertIgnored(PRESParticipant *participant, const MIGGuid *guid, const char *methodName,
                                  REDAWorker *worker) {
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(
        participant, guard, PRES_PARTICIPANT_TABLE_IGNORED_ENTITY, true, methodName, worker);
    if (cursor == nullptr) {
        return -1;
    }
    int alreadyExisted = 0;
    if (!REDACursor_assertRecord(cursor, nullptr, &alreadyExisted, nullptr, guid, nullptr)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ASSERT_FAILURE_s,
                            PRES_IGNORED_ENTITY_TABLE);
        return -1;
    }
    // Turns the table's flag round: the callers go on to remove things only for a new entry, and
    // take 0 as already done.
    return alreadyExisted ? 0 : 1;
}

}  // namespace

// Ignores the whole participant that the GUID belongs to, whichever of its entities the GUID
// names. The ignore entry is made before anything is removed, so an announcement that arrives
// afterwards is turned away by assertRemoteParticipant instead of bringing the record back.
bool PRESParticipant_ignoreRemoteParticipant(PRESParticipant *participant, const MIGGuid *guid,
                                             REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_ignoreRemoteParticipant";
    PRESLocalParticipantConfigListener *listener = participant->localParticipantConfigListener;
    if (listener != nullptr && listener->onAfterRemoteParticipantIgnored != nullptr) {
        // Called before the table is consulted, so the listener hears of repeated requests too. It
        // gets the GUID as passed in, not the one reduced to the whole participant.
        listener->onAfterRemoteParticipantIgnored(listener, guid, worker);
    }
    const MIGGuid wholeParticipant = {guid->prefix, 0};
    const int asserted = PRESParticipant_assertIgnored(participant, &wholeParticipant, METHOD_NAME, worker);
    // Ends both cases without a removal: -1 returns false, and 0, an entry that was there already,
    // returns true.
    if (asserted <= 0) {
        return asserted == 0;
    }
    const PRESRemoteEndpointMatcher matcher = {guid->prefix, 0};
    bool ok = PRESParticipant_removeMatchingRemoteEndpoints(participant, &matcher, worker);
    int32_t removal = PRES_RETCODE_ERROR;
    // Tried even when removing the endpoints failed, so that as much as possible goes. Not found
    // is accepted, since a participant may be ignored before it has been discovered.
    if (!PRESParticipant_removeRemoteParticipant(participant, &removal, &guid->prefix, worker) &&
        removal != PRES_RETCODE_NOT_FOUND) {
        ok = false;
    }
    if (!ok) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                            "remove remote participant with all its entities");
    }
    return ok;
}

// Ignores one endpoint and leaves its participant alone. The entry is keyed by the full endpoint
// GUID and is made before the removal, as for a participant; a repeated call finds it and returns
// true without another removal.
bool PRESParticipant_ignoreRemoteEndpoint(PRESParticipant *participant, int32_t serviceId,
                                          const MIGGuid *endpointGuid, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_ignoreRemoteEndpoint";
    const int asserted = PRESParticipant_assertIgnored(participant, endpointGuid, METHOD_NAME, worker);
    if (asserted <= 0) {
        return asserted == 0;
    }
    int32_t removal = PRES_RETCODE_ERROR;
    // An endpoint that is not known yet has nothing to remove, and the ignore entry alone is
    // enough for success.
    if (!PRESParticipant_removeRemoteEndpoint(participant, &removal, serviceId, endpointGuid, worker) &&
        removal != PRES_RETCODE_NOT_FOUND) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "remove remote endpoint");
        return false;
    }
    return true;
}

// Reads a record into the caller's property, immutable part first. The property may be partly
// overwritten when the call returns false, so its content counts only after true. The caller must
// set userData.buffer and participantName beforehand, either to its own buffers or to null to
// leave the value out.
bool PRESParticipant_getRemoteParticipantProperty(PRESParticipant *participant,
                                                  PRESRemoteParticipantProperty *propertyOut,
                                                  const MIGGuidPrefix *guidPrefix, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_getRemoteParticipantProperty";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(
        participant, guard, PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, guidPrefix)) {
        // Not known (yet, or any more): an endpoint announcement that arrives after its
        // participant left is everyday; the callers decide what it means.
        PRESParticipant_log(QAVLog_LEVEL_REMOTE, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                            PRES_REMOTE_PARTICIPANT_TABLE);
        return false;
    }
    const auto *ro = static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyArea(cursor));
    if (ro == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_READ_ONLY_AREA_FAILURE_s,
                            PRES_REMOTE_PARTICIPANT_TABLE);
        return false;
    }
    PRESParticipant_copyROToImmutableRemoteParticipantProperty(propertyOut, ro);
    // Nothing is changed here, but the read-write area is claimed all the same, so that the
    // sequence number, user data and name are copied as one consistent state. The claim ends with
    // the guard, after the copy in the return statement.
    const auto *rw = static_cast<const PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            PRES_REMOTE_PARTICIPANT_TABLE);
        return false;
    }
    return PRESParticipant_copyRwToMutableRemoteParticipantProperty(propertyOut, rw);
}
