// The "localType" table: the data types the participant's topics use, each with a copy of
// its type plug-in, the registrant's data and the plug-in's data for this participant, and
// the count of local topics of the type (a type in use cannot be unregistered).
//
// The read-only areas compare by address, so a second registration of a name never matches
// the first one's area: the table refuses it as a conflict. The plug-in's attach runs with
// the table locked; a failed registration detaches what it attached and releases the name.

#include <cstddef>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/table.h"
#include "pres/participant/participant_internal.h"

namespace {

// Used only as the table's name in log messages; the cursors are opened through
// PRES_PARTICIPANT_TABLE_LOCAL_TYPE.
const char *const PRES_LOCAL_TYPE_TABLE = "localType";

// Registration casts the participant's property array to PRESPropertyEntry without converting it.
// If either struct gains, loses or moves a field, the build stops here instead of a plug-in
// reading misaligned entries.
static_assert(sizeof(PRESProperty) == sizeof(PRESPropertyEntry) &&
                  offsetof(PRESProperty, name) == offsetof(PRESPropertyEntry, name) &&
                  offsetof(PRESProperty, value) == offsetof(PRESPropertyEntry, value) &&
                  offsetof(PRESProperty, propagate) == offsetof(PRESPropertyEntry, propagate),
              "the participant's property entries are handed to the type plug-ins as they are");

// The read-only area of the record the cursor stands on; NULL, logged, when it has none.
const PRESLocalTypeRO *PRESParticipant_localTypeRO(REDACursor *cursor, const char *methodName) {
    const PRESLocalTypeRO *ro = static_cast<const PRESLocalTypeRO *>(REDACursor_getReadOnlyArea(cursor));
    if (ro == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_GET_READ_ONLY_AREA_FAILURE_s,
                            PRES_LOCAL_TYPE_TABLE);
    }
    return ro;
}

// Detaches the record the cursor stands on (claimed) and removes it. Requires: the table locked.
bool PRESParticipant_detachAndRemoveType(REDACursor *cursor, const PRESLocalTypeRO *ro, PRESLocalTypeRW *rw,
                                         int32_t *failReason, const char *methodName) {
    // The hook is optional. It is read from the record's own copy of the plug-in and given the
    // record's data, so it has to run while both areas are still there, before the removal. It is
    // called even when participantData is null.
    if (ro->typePlugin.onParticipantDetached != nullptr) {
        ro->typePlugin.onParticipantDetached(rw->participantData);
    }
    // The plug-in has taken its data back, so the pointer is cleared before the claim on the area
    // ends.
    rw->participantData = nullptr;
    // The claim ends before the record is removed; from here on neither this function nor its
    // caller may use rw.
    REDACursor_finishReadWriteArea(cursor);
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                            "remove record from table");
        // The callers have already set this code on entry; failReason may be null throughout.
        if (failReason != nullptr) {
            *failReason = PRES_RETCODE_ERROR;
        }
        return false;
    }
    return true;
}

}  // namespace

// Builds the record's read-only area on the stack, takes a reference on the name, lets the plug-in
// attach, and only then inserts the record keyed by that name reference. Once the plug-in's attach
// step is reached, failures only clear ok, so that the tail of the function can undo the attach
// and release the name in one place.
bool PRESParticipant_registerType(PRESParticipant *participant, int32_t *failReason,
                                  const PRESTypePlugin *typePlugin, const char *typeName,
                                  void *registrationData, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_registerType";
    // Set first, so that a failure path has to write failReason only when it has a more precise
    // code to give.
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    PRESLocalTypeRO ro;
    // Cleared first, so that a field not filled in below is zero in the record.
    memset(&ro, 0, sizeof(ro));
    // The record works with its own PRESTypePlugin, so the type code can be replaced further down
    // without changing the caller's plug-in.
    PRESTypePlugin_copy(&ro.typePlugin, typePlugin);
    ro.registrationData = registrationData;

    PRESParticipantCursorGuard guard;
    // The true argument asks for the table lock, which the attach, detach and removal steps run
    // under; the lookups in this file pass false.
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TYPE,
                                                     true, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    REDAWeakReference typeStringWR = REDA_WEAK_REFERENCE_INVALID;
    // This reference becomes the record's key and lasts as long as the registration. Nothing is
    // attached yet, so a failure can return directly without the undo steps at the end.
    if (!PRESParticipant_addStringWeakReference(participant, nullptr, &typeStringWR, typeName, worker)) {
        return false;
    }
    // The struct lives on this stack frame, so a plug-in must copy what it needs from it and not
    // keep its address after the attach call. The property entries it points to are the
    // participant's own, not a copy.
    PRESTypePluginParticipantInfo info;
    info.propertyList.count = participant->property.propertyList.length;
    // Valid only because of the layout check at the top of the file.
    info.propertyList.entries =
        reinterpret_cast<const PRESPropertyEntry *>(participant->property.propertyList.entries);
    info.typeSupportPluginData = participant->property.typeSupportPluginData;
    info.userObject = participant->userObject;
    PRESTypePluginParticipantData participantData = nullptr;
    // A plug-in without this hook registers with null participant data, which is refused below
    // only for a built-in type that has a type code.
    if (typePlugin->onParticipantAttached != nullptr) {
        participantData =
            typePlugin->onParticipantAttached(registrationData, &info, 1, nullptr, typePlugin->typeCode);
    }
    bool ok = true;
    // The built-in types that have a type code take the one to publish in the record from what
    // their attach returned, so for them null data is a failure. For other plug-ins null is stored
    // as it is.
    if (typePlugin->typeCode != nullptr && PRESTypePlugin_isBuiltinType(typePlugin)) {
        if (participantData == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_ATTACH_FAILURE);
            ok = false;
        } else {
            // The cast holds only if the built-in plug-ins return data laid out as
            // PRESTypePluginDefaultParticipantData. The configuration in it may be null, and then
            // the type code copied from the caller's plug-in stays.
            const auto *data = static_cast<const PRESTypePluginDefaultParticipantData *>(participantData);
            const auto *config = static_cast<const PRESTypePluginBuiltinTypeConfig *>(data->typeConfigData);
            if (config != nullptr) {
                // Has to happen before the insert, because ro is what the insert hands to the
                // table. Lookups then return a plug-in whose typeCode is the participant's
                // configured one, while the plug-in passed in keeps its own.
                ro.typePlugin.typeCode = config->typeCode;
            }
        }
    }
    if (ok) {
        int32_t assertFailure = 0;
        int alreadyExisted = 0;
        // There are three outcomes to tell apart: a null area with a reason in assertFailure, an
        // area with alreadyExisted set, and the area of a new record. Only the last one is a
        // successful registration.
        PRESLocalTypeRW *rw = static_cast<PRESLocalTypeRW *>(
            REDACursor_assertAndModifyReadWriteArea(cursor, &assertFailure, &alreadyExisted, nullptr,
                                                    &typeStringWR, &ro, participant->recordExclusiveArea));
        if (rw == nullptr) {
            // The name is held by an earlier registration, whose record is left as it is. Here
            // failReason keeps the PRES_RETCODE_ERROR set on entry; only the alreadyExisted branch
            // reports PRES_RETCODE_ALREADY_EXISTS.
            if (assertFailure == REDA_CURSOR_FAIL_REASON_RECORD_CONFLICT) {
                PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_NAME_NOT_UNIQUE_s,
                                    typeName);
            } else {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s, typeName);
            }
            ok = false;
        } else if (alreadyExisted) {
            // The area returned belongs to the earlier registration, so its participantData must
            // not be overwritten; the data attached by this call is detached below.
            PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_NAME_NOT_UNIQUE_s,
                                typeName);
            if (failReason != nullptr) {
                *failReason = PRES_RETCODE_ALREADY_EXISTS;
            }
            ok = false;
        } else {
            // From here the record holds the only lasting pointer to the plug-in's data, and
            // unregistration passes it back to the detach hook.
            rw->participantData = participantData;
            if (failReason != nullptr) {
                *failReason = PRES_RETCODE_OK;
            }
        }
    }
    // The cursor is finished on success and failure alike, before the undo steps. Those use only
    // locals and the caller's plug-in, not the record.
    guard.finishAll();
    if (!ok) {
        // Undoes the attach of this call. When the hook returned null there is nothing to give
        // back, so detach is not called.
        if (participantData != nullptr && typePlugin->onParticipantDetached != nullptr) {
            typePlugin->onParticipantDetached(participantData);
        }
        // Gives back the reference this call took on the name. After a refused duplicate, the
        // earlier registration still has its own reference.
        if (PRESParticipant_isValidWR(&typeStringWR)) {
            PRESParticipant_removeStringWeakReference(participant, &typeStringWR, worker);
        }
    }
    return ok;
}

// Resolves the name to its string reference, finds the record by that key, and makes all its
// checks before it changes the registration. A false return from any step before the detach
// therefore leaves the type registered with its data attached.
bool PRESParticipant_unregisterType(PRESParticipant *participant, int32_t *failReason, const char *typeName,
                                    REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_unregisterType";
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    // Records that earlier removals only marked go first, so that the removal below leaves
    // nothing of an older registration behind.
    if (!REDADatabase_cleanup(PRESParticipant_getDatabase(participant), nullptr, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETED_s, "database cleanup");
        return false;
    }
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TYPE,
                                                     true, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    REDAWeakReference typeStringWR = REDA_WEAK_REFERENCE_INVALID;
    // An unknown string cannot be the key of a record, so the type is reported as not found
    // without searching the table.
    if (!PRESParticipant_lookupStringWeakReference(participant, &typeStringWR, typeName, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_s, "string WR not found");
        if (failReason != nullptr) {
            *failReason = PRES_RETCODE_NOT_FOUND;
        }
        return false;
    }
    // The string may be known without a type being registered under it, so this second lookup has
    // its own not-found result.
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, &typeStringWR)) {
        PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_s, "type not found in database");
        if (failReason != nullptr) {
            *failReason = PRES_RETCODE_NOT_FOUND;
        }
        return false;
    }
    PRESLocalTypeRW *rw = static_cast<PRESLocalTypeRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_s, "type rw area not found");
        if (failReason != nullptr) {
            *failReason = PRES_RETCODE_NOT_FOUND;
        }
        return false;
    }
    // With two topics on the type the count is 2, and the call is refused with PRES_RETCODE_ERROR
    // until both have been counted off with a delta of -1.
    if (rw->localTopicCount != 0) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                            "still topics attached to type");
        return false;
    }
    // Needed for the detach hook stored in it, so it is fetched before the record goes.
    const PRESLocalTypeRO *ro = PRESParticipant_localTypeRO(cursor, METHOD_NAME);
    if (ro == nullptr) {
        return false;
    }
    if (!PRESParticipant_detachAndRemoveType(cursor, ro, rw, failReason, METHOD_NAME)) {
        return false;
    }
    // The record goes first and its name afterwards, so no record is left with a key whose string
    // has been released.
    guard.finishAll();
    // The record held one reference on its name since its registration.
    PRESParticipant_removeStringWeakReference(participant, &typeStringWR, worker);
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_OK;
    }
    return true;
}

// Works through the table under one locked cursor and stops at the first failure. Removals made
// before that are not undone: with three types of which the second one visited still has a topic,
// the first is gone and the other two stay registered.
bool PRESParticipant_unregisterAllTypes(PRESParticipant *participant, int32_t *failReason,
                                        REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_unregisterAllTypes";
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TYPE,
                                                     true, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    // A removed record leaves the list at once, so every round starts again from the top.
    for (;;) {
        REDACursor_gotoTop(cursor);
        // No record left means success, so an empty table returns true at once. The loop ends
        // because each round either removes a record or returns.
        if (!REDACursor_gotoNext(cursor)) {
            break;
        }
        const PRESLocalTypeRO *ro = PRESParticipant_localTypeRO(cursor, METHOD_NAME);
        if (ro == nullptr) {
            return false;
        }
        // Copied by value, because the key belongs to the record and is still needed to release
        // the name after the record has been removed.
        const REDAWeakReference typeStringWR =
            *static_cast<const REDAWeakReference *>(REDACursor_getKey(cursor));
        PRESLocalTypeRW *rw = static_cast<PRESLocalTypeRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (rw == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_s, "type rw area not found");
            if (failReason != nullptr) {
                *failReason = PRES_RETCODE_NOT_FOUND;
            }
            return false;
        }
        // One type in use ends the whole call; the types after it are not tried.
        if (rw->localTopicCount != 0) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                "still topics attached to type");
            REDACursor_finishReadWriteArea(cursor);
            return false;
        }
        // This also ends the claim on rw, so neither ro nor rw may be used in the rest of the
        // round.
        if (!PRESParticipant_detachAndRemoveType(cursor, ro, rw, failReason, METHOD_NAME)) {
            return false;
        }
        // The name's reference goes with the registration, as in the single unregistration.
        PRESParticipant_removeStringWeakReference(participant, &typeStringWR, worker);
    }
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_OK;
    }
    return true;
}

// Returns a pointer into the record, not a copy, so it must not be used once the type is
// unregistered. An unknown name gives null without a log message of its own, so the function also
// serves to ask whether a type is registered.
PRESTypePlugin *PRESParticipant_lookupTypePlugin(PRESParticipant *participant, const char *typeName,
                                                 REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_lookupTypePlugin";
    REDAWeakReference typeStringWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESParticipant_lookupStringWeakReference(participant, &typeStringWR, typeName, worker)) {
        return nullptr;
    }
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TYPE,
                                                     false, METHOD_NAME, worker);
    // The null test comes first, so the search never runs on a missing cursor.
    if (cursor == nullptr || !REDACursor_gotoKeyEqual(cursor, nullptr, &typeStringWR)) {
        return nullptr;
    }
    // The const is cast away only to fit the return type. The area is shared by everyone who looks
    // the type up, so callers should treat the plug-in as read-only.
    auto *ro = static_cast<PRESLocalTypeRO *>(const_cast<void *>(REDACursor_getReadOnlyArea(cursor)));
    return ro != nullptr ? &ro->typePlugin : nullptr;
}

// Gives the same pointer into the record as the lookup by name, with the same limit on its life,
// but starts from a record reference such as the one a topic keeps. Here a miss is logged as an
// error, since the caller claims to hold a reference to an existing record.
PRESTypePlugin *PRESParticipant_getTypePluginFromLocalType(PRESParticipant *participant,
                                                           const REDAWeakReference *localTypeWR,
                                                           REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_getTypePluginFromLocalType";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TYPE,
                                                     false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return nullptr;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, localTypeWR)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                            PRES_LOCAL_TYPE_TABLE);
        return nullptr;
    }
    const PRESLocalTypeRO *ro = PRESParticipant_localTypeRO(cursor, METHOD_NAME);
    return ro != nullptr ? &const_cast<PRESLocalTypeRO *>(ro)->typePlugin : nullptr;
}

// The record's key is itself the weak reference of the type's name, so reading the key is enough.
// The output is written only on success, and no reference on the name is added for the caller.
bool PRESParticipant_getTypeStringWeakReferenceFromLocalType(PRESParticipant *participant,
                                                             const REDAWeakReference *localTypeWR,
                                                             REDAWeakReference *typeStringWROut,
                                                             REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_getTypeStringWeakReferenceFromLocalType";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TYPE,
                                                     false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, localTypeWR)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                            PRES_LOCAL_TYPE_TABLE);
        return false;
    }
    const void *key = REDACursor_getKey(cursor);
    if (key == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_KEY_FAILURE_s,
                            PRES_LOCAL_TYPE_TABLE);
        return false;
    }
    *typeStringWROut = *static_cast<const REDAWeakReference *>(key);
    return true;
}

// Finds the type by its name reference and counts a new topic on the same cursor. The count
// changes last, so a failure leaves it as it was; the output may already be written by then, so it
// is meaningful only when the result is true. Each success must later be matched by a delta of -1,
// or the type can never be unregistered.
bool PRESParticipant_lookupLocalTypeWeakReferenceAndIncrementCount(PRESParticipant *participant,
                                                                   REDAWeakReference *localTypeWROut,
                                                                   const REDAWeakReference *typeStringWR,
                                                                   REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_lookupLocalTypeWeakReferenceAndIncrementCount";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TYPE,
                                                     false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, typeStringWR)) {
        PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_TYPE_NOT_REGISTERED);
        return false;
    }
    // Registration asks for no reference: the first topic of the type makes the record's one.
    if (!REDACursor_getWeakReference(cursor, nullptr, localTypeWROut)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_WEAK_REFERENCE_FAILURE_s,
                            PRES_LOCAL_TYPE_TABLE);
        return false;
    }
    PRESLocalTypeRW *rw = static_cast<PRESLocalTypeRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            PRES_LOCAL_TYPE_TABLE);
        return false;
    }
    // From the first topic on, when the count goes from 0 to 1, both unregistration functions
    // refuse the type.
    ++rw->localTopicCount;
    return true;
}

// Adds a signed delta to the count: with 2 topics, a delta of -1 leaves 1. Callers must not take
// off more than was added, because unregistration tests for exactly zero and a negative count
// would block it too.
bool PRESParticipant_changeLocalTopicCOuntInLocalType(PRESParticipant *participant, int32_t delta,
                                                      const REDAWeakReference *localTypeWR,
                                                      REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_changeLocalTopicCOuntInLocalType";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TYPE,
                                                     false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, localTypeWR)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                            PRES_LOCAL_TYPE_TABLE);
        return false;
    }
    PRESLocalTypeRW *rw = static_cast<PRESLocalTypeRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            PRES_LOCAL_TYPE_TABLE);
        return false;
    }
    rw->localTopicCount += delta;
    return true;
}

// Goes from the topic to its type and from there to the data the plug-in returned when it was
// attached. A true result can still deliver null, namely for a plug-in that has no attach hook or
// returned nothing.
bool PRESParticipant_lookupTypePluginParticipantData(PRESParticipant *participant,
                                                     REDAWeakReference localTopicWR,
                                                     PRESTypePluginParticipantData *participantDataOut,
                                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_lookupTypePluginParticipantData";
    REDAWeakReference localTypeWR = REDA_WEAK_REFERENCE_INVALID;
    {
        // The inner block limits the topic guard's life, so it is gone before the cursor on the
        // type table is started.
        PRESParticipantCursorGuard topicGuard;
        REDACursor *topics = PRESParticipant_startCursor(
            participant, topicGuard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC, false, METHOD_NAME, worker);
        if (topics == nullptr) {
            return false;
        }
        if (!REDACursor_gotoWeakReference(topics, nullptr, &localTopicWR)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_INVALID_TOPIC);
            return false;
        }
        const auto *topicRO = static_cast<const PRESLocalTopicRO *>(REDACursor_getReadOnlyArea(topics));
        if (topicRO == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                &PRES_PARTICIPANT_GET_READ_ONLY_AREA_FAILURE_s, "localTopic");
            return false;
        }
        // Copied out by value, because the topic's area must not be relied on after this block.
        localTypeWR = topicRO->localTypeWR;
    }
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TYPE,
                                                     false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &localTypeWR)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                            PRES_LOCAL_TYPE_TABLE);
        return false;
    }
    // The data pointer sits in the read-write area, so the area is claimed through the modify call
    // although it is only read here.
    PRESLocalTypeRW *rw = static_cast<PRESLocalTypeRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            PRES_LOCAL_TYPE_TABLE);
        return false;
    }
    *participantDataOut = rw->participantData;
    return true;
}
