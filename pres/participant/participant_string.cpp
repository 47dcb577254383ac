// The "string" table: every name the participant keeps, interned once with a reference count.
// Elsewhere a name is its record's weak reference, so tables keyed by names compare three
// words. Adding and removing lock the table, so creating and removing a string record never
// interleave; counting and reading only start the cursor (counting claims the record).

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "pres/participant/participant_internal.h"

namespace {

const char *const PRES_STRING_TABLE = "string";

// Claims the record the cursor stands on; NULL, logged, when it cannot.
int32_t *PRESParticipant_claimCount(REDACursor *cursor, const char *methodName) {
    // The read-write part of a string record is just its reference count, and the string itself is
    // the key. The pointer returned leads into the record, so writing through it changes the
    // stored count.
    int32_t *count = static_cast<int32_t *>(REDACursor_modifyReadWriteArea(cursor));
    if (count == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, PRES_STRING_TABLE);
    }
    return count;
}

// The cursor on the record the weak reference names; NULL, logged, when it names none.
REDACursor *PRESParticipant_gotoString(PRESParticipant *participant, PRESParticipantCursorGuard &guard,
                                       const REDAWeakReference *weakReference, bool lock,
                                       const char *methodName, REDAWorker *worker) {
    // The guard belongs to the caller and is passed by reference, so the cursor can stay in use
    // after this helper returns. The lock flag is true only for removal.
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_STRING, lock,
                                                     methodName, worker);
    if (cursor == nullptr) {
        return nullptr;
    }
    // A NULL reference is caught here and reported like one whose record is gone, which spares the
    // callers a test of their own.
    if (weakReference == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, weakReference)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, PRES_STRING_TABLE);
        return nullptr;
    }
    return cursor;
}

}  // namespace

bool PRESParticipant_lookupStringWeakReference(PRESParticipant *participant,
                                               REDAWeakReference *weakReferenceOut, const char *string,
                                               REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_lookupStringWeakReference";
    if (string == nullptr || strlen(string) > (size_t)PRES_PARTICIPANT_NAME_MAX_LENGTH) {
        return false;  // no such key can be in the table
    }
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_STRING, false,
                                                     METHOD_NAME, worker);
    // A string that is not in the table is an ordinary answer, so nothing is logged for it here.
    if (cursor == nullptr || !REDACursor_gotoKeyEqual(cursor, nullptr, string)) {
        return false;
    }
    // The reference goes into a local first, so the caller's output is written only on success.
    // The count is not changed, so a successful lookup gives the caller no claim on the record.
    REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
    if (!REDACursor_lookupWeakReference(cursor, nullptr, &reference)) {
        return false;  // nobody names the string by reference yet
    }
    if (weakReferenceOut != nullptr) {
        *weakReferenceOut = reference;
    }
    return true;
}

bool PRESParticipant_addStringWeakReference(PRESParticipant *participant, int32_t *failReason,
                                            REDAWeakReference *weakReferenceOut, const char *string,
                                            REDAWorker *worker) {
    // Each successful call adds one to the count and is meant to be balanced by one
    // PRESParticipant_removeStringWeakReference.
    const char *const METHOD_NAME = "PRESParticipant_addStringWeakReference";
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    // Names may come from remote announcements: one that does not fit the key is refused
    // rather than cut to a different name.
    if (string == nullptr || strlen(string) > (size_t)PRES_PARTICIPANT_NAME_MAX_LENGTH) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE_s,
                            "string of more than 255 characters");
        return false;
    }
    PRESParticipantCursorGuard guard;
    // Started with the lock, so no other worker can add or remove the string between the search
    // below and the creation of the record.
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_STRING, true,
                                                     METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    // Zeroing the whole buffer gives the bytes after the terminator a fixed value, whatever was on
    // the stack before.
    char key[PRES_PARTICIPANT_STRING_KEY_SIZE] = {};
    // The length test above bounds this copy. It relies on the key size leaving room for the
    // longest permitted name and its terminator.
    strcpy(key, string);
    int32_t *count = nullptr;
    if (REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        count = PRESParticipant_claimCount(cursor, METHOD_NAME);
        if (count == nullptr) {
            return false;
        }
        // The reference is obtained before the count changes, so a failure here leaves the count
        // as it was.
        if (weakReferenceOut != nullptr && !REDACursor_getWeakReference(cursor, nullptr, weakReferenceOut)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                &PRES_PARTICIPANT_GET_WEAK_REFERENCE_FAILURE_s, PRES_STRING_TABLE);
            return false;
        }
    } else {
        int alreadyExisted = 0;
        // This creates the record, fills in the weak reference and claims the count in one call.
        // alreadyExisted is not consulted, because the search under the same lock has just missed
        // the key.
        count = static_cast<int32_t *>(
            REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &alreadyExisted, weakReferenceOut, key,
                                                    nullptr, participant->recordExclusiveArea));
        if (count == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                &PRES_PARTICIPANT_GET_WEAK_REFERENCE_FAILURE_s, PRES_STRING_TABLE);
            return false;
        }
    }
    // Both branches arrive with the count claimed, and nothing after this can fail, so the count
    // goes up exactly when the function returns true. A string already counted twice goes from 2
    // to 3.
    ++*count;
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_OK;
    }
    return true;
}

bool PRESParticipant_changeCountInStringWeakReference(PRESParticipant *participant,
                                                      const REDAWeakReference *weakReference, int32_t delta,
                                                      REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_changeCountInStringWeakReference";
    PRESParticipantCursorGuard guard;
    // Started without the table lock, since only the count of an existing record changes and no
    // record is created or removed.
    REDACursor *cursor =
        PRESParticipant_gotoString(participant, guard, weakReference, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    // The record is not removed here even if the count reaches zero. With a count of 1 and a delta
    // of -1 it stays at 0 until PRESParticipant_removeStringWeakReference takes it away.
    int32_t *count = PRESParticipant_claimCount(cursor, METHOD_NAME);
    if (count == nullptr) {
        return false;
    }
    *count += delta;
    return true;
}

bool PRESParticipant_removeStringWeakReference(PRESParticipant *participant,
                                               const REDAWeakReference *weakReference, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_removeStringWeakReference";
    PRESParticipantCursorGuard guard;
    // The table is locked here because dropping the last reference removes the record, which must
    // not interleave with an add that has just found it.
    REDACursor *cursor =
        PRESParticipant_gotoString(participant, guard, weakReference, true, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    int32_t *count = PRESParticipant_claimCount(cursor, METHOD_NAME);
    if (count == nullptr) {
        return false;
    }
    // The count drops first, and removal is attempted only at zero or below. From 3 it goes to 2
    // and the record stays; from 1 it goes to 0 and the record is removed. Testing for below zero
    // also covers a count already brought to 0 by
    // PRESParticipant_changeCountInStringWeakReference. The decrement is not undone if the removal
    // fails.
    if (--*count <= 0 && !REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                            PRES_STRING_TABLE);
        return false;
    }
    return true;
}

const char *PRESParticipant_getStringFromStringWeakReference(PRESParticipant *participant,
                                                             const REDAWeakReference *weakReference,
                                                             REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_getStringFromStringWeakReference";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor =
        PRESParticipant_gotoString(participant, guard, weakReference, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return nullptr;
    }
    // This is the key inside the record, not a copy. The caller must not free it, and should hold
    // a counted reference for as long as it uses the pointer.
    const char *string = static_cast<const char *>(REDACursor_getKey(cursor));
    if (string == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_KEY_FAILURE_s,
                            PRES_STRING_TABLE);
    }
    return string;
}

bool PRESParticipant_copyStringFromStringWeakReference(PRESParticipant *participant, char *buffer,
                                                       int32_t maximumLength,
                                                       const REDAWeakReference *weakReference,
                                                       REDAWorker *worker) {
    const char *string = PRESParticipant_getStringFromStringWeakReference(participant, weakReference, worker);
    if (string == nullptr) {
        return false;
    }
    const size_t length = strlen(string);
    // maximumLength does not include the terminator, so the buffer needs one byte more. "abc" with
    // a maximum of 3 writes 4 bytes; with a maximum of 2 it returns false and leaves the buffer
    // untouched. The negative test comes first because a negative number converted to size_t would
    // become a huge limit.
    if (maximumLength < 0 || length > (size_t)maximumLength) {
        return false;
    }
    memcpy(buffer, string, length + 1);
    return true;
}
