// The "contentFilterType" table: named sets of filter functions with their data. The
// participant registers its own placeholder, "QAVSQLFILTER", at creation; the layer above
// registers its filter classes. A type stays while content-filtered topics count themselves
// against it; unregistering it first asks every service to let go of the remote readers'
// filters of that type, and removes the record only when they all did.

#include <cstdint>

#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "platform/reda/string.h"
#include "platform/reda/table.h"
#include "pres/participant/participant_internal.h"

const char *const PRES_SQL_FILTER_NAME = "QAVSQLFILTER";

namespace {

// The first names the table in messages about failed table operations; the second names the kind
// of object in the "already exists" message.
const char *const PRES_FILTER_TYPE_TABLE = "contentFilterType";
const char *const PRES_FILTER_TYPE_WORD = "ContentFilterType";

// Accepts any expression: it reports error 0 and returns a fixed non-null value. That value is a
// marker, not the address of an object, so nothing may dereference or free it.
void *PRESSqlFilter_compile(void *, void *, const char *, const char **, int32_t, void *, void *,
                            int32_t *errorOut) {
    if (errorOut != nullptr) {
        *errorOut = 0;
    }
    return reinterpret_cast<void *>(static_cast<uintptr_t>(0xDEADC0DE));
}

// Passes everything, whatever the arguments, as does the serialized variant below; a topic using
// the placeholder filters nothing out.
bool PRESSqlFilter_evaluate(void *, void *, void *, const void *) {
    return true;
}

bool PRESSqlFilter_evaluateOnSerialized(void *, void *, void *, const void *) {
    return true;
}

int32_t PRESSqlFilter_fourthFunction(void *, void *, void *) {
    return 0;
}

// Has nothing to release, because the placeholder's compile function allocates nothing.
void PRESSqlFilter_finalize(void *, void *, void *) {}

// Compares the addresses as integers, since C++ leaves the order of unrelated pointers under <
// unspecified. The explicit -1, 0 or 1 avoids a subtraction whose result might not fit in 32 bits.
int32_t PRESParticipant_comparePointerWord(const void *left, const void *right) {
    const uintptr_t l = reinterpret_cast<uintptr_t>(left);
    const uintptr_t r = reinterpret_cast<uintptr_t>(right);
    return l < r ? -1 : (l > r ? 1 : 0);
}

// Moves the cursor to the record of the name's string; the warning when either is missing.
bool PRESParticipant_gotoFilterType(PRESParticipant *participant, REDACursor *cursor, const char *name,
                                    REDAWeakReference *nameWROut, int level, const char *methodName,
                                    REDAWorker *worker) {
    // Records are keyed by the weak reference of the name's string, not by its text, so the string
    // has to be found first. A name with no string in the table cannot have a record, and the
    // cursor is then not moved. On success nameWROut holds the key, which unregistering later uses
    // to drop the name.
    if (!PRESParticipant_lookupStringWeakReference(participant, nameWROut, name, worker) ||
        !REDACursor_gotoKeyEqual(cursor, nullptr, nameWROut)) {
        // A null name is printed as the word NULL, because passing a null pointer to %s is
        // undefined.
        PRESParticipant_log(level, methodName, &PRES_PARTICIPANT_FILTER_NOT_REGISTERED_s,
                            name != nullptr ? name : "NULL");
        return false;
    }
    return true;
}

}  // namespace

// Two registrations are the same when their compile, evaluate, evaluate-on-serialized
// functions and filter data are; the fourth and the finalize function do not count.
int32_t PRESParticipant_compareContentFilterTypeRO(const void *left, const void *right) {
    // The first field that differs decides, in the order compile, evaluate,
    // evaluate-on-serialized, data: a lower compile address gives -1 whatever the others hold. The
    // result is 0 only when all four are equal, so the same functions registered with different
    // data count as different.
    const auto *l = static_cast<const PRESContentFilterTypeRO *>(left);
    const auto *r = static_cast<const PRESContentFilterTypeRO *>(right);
    int32_t result = PRESParticipant_comparePointerWord(reinterpret_cast<const void *>(l->_compile),
                                                        reinterpret_cast<const void *>(r->_compile));
    if (result == 0) {
        result = PRESParticipant_comparePointerWord(reinterpret_cast<const void *>(l->_evaluate),
                                                    reinterpret_cast<const void *>(r->_evaluate));
    }
    if (result == 0) {
        result = PRESParticipant_comparePointerWord(reinterpret_cast<const void *>(l->_evaluateOnSerialized),
                                                    reinterpret_cast<const void *>(r->_evaluateOnSerialized));
    }
    if (result == 0) {
        result = PRESParticipant_comparePointerWord(l->_handle, r->_handle);
    }
    return result;
}

void PRESParticipant_printContentFilterTypeRO(const void *area, const char *label, int indent) {
    (void)label;
    const auto *ro = static_cast<const PRESContentFilterTypeRO *>(area);
    REDAString_printIndent(indent);
    QAVLog_print("_compile = %p\n", reinterpret_cast<void *>(ro->_compile));
    REDAString_printIndent(indent);
    QAVLog_print("_evaluate = %p\n", reinterpret_cast<void *>(ro->_evaluate));
    REDAString_printIndent(indent);
    // The text printed by %p for a null pointer varies between C libraries, so the null case is
    // written out.
    if (ro->_evaluateOnSerialized != nullptr) {
        QAVLog_print("_evaluateOnSerialized = %p\n", reinterpret_cast<void *>(ro->_evaluateOnSerialized));
    } else {
        QAVLog_print("_evaluateOnSerialized = NULL\n");
    }
    REDAString_printIndent(indent);
    QAVLog_print("_handle = %p\n", ro->_handle);
}

void PRESParticipant_printContentFilterTypeRW(const void *area, const char *label, int indent) {
    (void)label;
    REDAString_printIndent(indent);
    QAVLog_print("_referenceCount = %d\n",
                 static_cast<const PRESContentFilterTypeRW *>(area)->_referenceCount);
}

// Goes through the ordinary registration with null filter data and no failure reason, so the
// caller learns only whether it worked. A repeat while the name is registered fails like any other
// duplicate.
bool PRESParticipant_registerSqlFilter(PRESParticipant *participant, REDAWorker *worker) {
    return PRESParticipant_registerContentFilterType(
        participant, nullptr, PRES_SQL_FILTER_NAME, PRESSqlFilter_compile, PRESSqlFilter_evaluate,
        PRESSqlFilter_evaluateOnSerialized, PRESSqlFilter_fourthFunction, PRESSqlFilter_finalize, nullptr,
        worker);
}

// Takes a reference on the name's string, creates the record under it, and gives the reference
// back unless a new record was made. After success the reference stays with the record until it is
// unregistered. The reason starts as a general error, so a path that returns early or cannot start
// its cursor reports that without setting it again.
bool PRESParticipant_registerContentFilterType(
    PRESParticipant *participant, int32_t *failReason, const char *name,
    PRESContentFilterCompileFunction compile, PRESContentFilterEvaluateFunction evaluate,
    PRESContentFilterEvaluateOnSerializedFunction evaluateOnSerialized,
    PRESContentFilterFourthFunction fourthFunction, PRESContentFilterFinalizeFunction finalize,
    void *filterData, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_registerContentFilterType";
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    // The string comes first because its weak reference is the record's key. If this fails there
    // is nothing to undo, hence the direct return.
    if (!PRESParticipant_addStringWeakReference(participant, nullptr, &nameWR, name, worker)) {
        return false;
    }
    bool ok = false;
    {
        // The inner scope ends the guard's life before the string reference is dropped below.
        PRESParticipantCursorGuard guard;
        REDACursor *cursor = PRESParticipant_startCursor(
            participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTER_TYPE, true, METHOD_NAME, worker);
        if (cursor != nullptr) {
            // Positional initialisation: the order must match the fields of
            // PRESContentFilterTypeRO, with the filter data last.
            const PRESContentFilterTypeRO ro = {compile,        evaluate, evaluateOnSerialized,
                                                fourthFunction, finalize, filterData};
            REDAWeakReference selfWR = REDA_WEAK_REFERENCE_INVALID;
            int32_t assertFailure = 0;
            int alreadyExisted = 0;
            // One call either finds the record for this name or creates it, so no separate lookup
            // is needed under the table lock. It has four outcomes, told apart below: a conflict
            // with a different registration, another failure, a record that was already there, and
            // a new one.
            auto *rw = static_cast<PRESContentFilterTypeRW *>(
                REDACursor_assertAndModifyReadWriteArea(cursor, &assertFailure, &alreadyExisted, &selfWR,
                                                        &nameWR, &ro, participant->recordExclusiveArea));
            // The name is taken by a record whose read-only part differs. The caller sees the same
            // reason as for an identical repeat; only the log message tells the two apart.
            if (rw == nullptr && assertFailure == REDA_CURSOR_FAIL_REASON_RECORD_CONFLICT) {
                PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_NAME_NOT_UNIQUE_s,
                                    name);
                if (failReason != nullptr) {
                    *failReason = PRES_RETCODE_ALREADY_EXISTS;
                }
            } else if (rw == nullptr) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s, name);
                if (failReason != nullptr) {
                    *failReason = PRES_RETCODE_OUT_OF_RESOURCES;
                }
            } else if (alreadyExisted) {
                // Even an identical registration is refused, and ok stays false so that the string
                // reference taken above is returned. If the first registration holds one
                // reference, the repeat raises it to two and the cleanup brings it back to one.
                PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_ALREADY_EXISTS_ss,
                                    PRES_FILTER_TYPE_WORD, name);
                if (failReason != nullptr) {
                    *failReason = PRES_RETCODE_ALREADY_EXISTS;
                }
            } else {
                // Only a newly created record is initialised. Doing this for an existing one would
                // wipe the count of the topics that use it.
                rw->_referenceCount = 0;
                rw->selfReference = selfWR;
                if (failReason != nullptr) {
                    *failReason = PRES_RETCODE_OK;
                }
                ok = true;
            }
        }
    }
    // Covers every failure inside the scope, including a cursor that did not start, so a failed
    // call leaves no reference on the name.
    if (!ok) {
        PRESParticipant_removeStringWeakReference(participant, &nameWR, worker);
    }
    return ok;
}

// Removes a type that no topic counts itself against and hands back the data it was registered
// with. The reason is a general error until a path sets a narrower one; filterDataOut is written
// only on success, so on failure the caller must regard the data as still in use by the type.
bool PRESParticipant_unregisterContentFilterType(PRESParticipant *participant, int32_t *failReason,
                                                 const char *name, void **filterDataOut, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_unregisterContentFilterType";
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference typeWR = REDA_WEAK_REFERENCE_INVALID;
    void *filterData = nullptr;
    int alreadyRemoved = 0;
    {
        PRESParticipantCursorGuard guard;
        REDACursor *cursor = PRESParticipant_startCursor(
            participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTER_TYPE, true, METHOD_NAME, worker);
        if (cursor == nullptr) {
            return false;
        }
        if (!PRESParticipant_gotoFilterType(participant, cursor, name, &nameWR, QAVLog_LEVEL_WARNING,
                                            METHOD_NAME, worker)) {
            if (failReason != nullptr) {
                *failReason = PRES_RETCODE_NOT_FOUND;
            }
            return false;
        }
        // The services know the type by this reference, not by its name, so it is taken while the
        // cursor stands on the record.
        if (!REDACursor_getWeakReference(cursor, nullptr, &typeWR)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                &PRES_PARTICIPANT_GET_WEAK_REFERENCE_FAILURE_s, PRES_FILTER_TYPE_TABLE);
            return false;
        }
        auto *rw = static_cast<PRESContentFilterTypeRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (rw == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                PRES_FILTER_TYPE_TABLE);
            if (failReason != nullptr) {
                *failReason = PRES_RETCODE_NOT_FOUND;
            }
            return false;
        }
        // A single counted user is enough to refuse. The check comes before the services are asked
        // for anything, so a refusal here leaves the remote readers' filters as they were.
        if (rw->_referenceCount != 0) {
            PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_FILTER_HAS_USERS_d,
                                rw->_referenceCount);
            if (failReason != nullptr) {
                *failReason = PRES_RETCODE_PRECONDITION_NOT_MET;
            }
            return false;
        }
        // Copied out while the record still exists, because its read-only area must not be read
        // after the removal.
        filterData =
            static_cast<const PRESContentFilterTypeRO *>(REDACursor_getReadOnlyArea(cursor))->_handle;
        // Ends the write access once the count has been checked, before the services run. The
        // cursor stays started and on the record, which the removal below relies on.
        REDACursor_finishReadWriteArea(cursor);
        // The services let go of the remote readers' filters of this type before the record
        // goes: a service that cannot leaves the type registered whole, name and all, rather
        // than gone from the table with its name still counted.
        if (!PRESParticipant_finalizeFilteredRemoteReaders(participant, nullptr, &typeWR, worker)) {
            // The topic count is known to be zero here, so this message reports 0 users; seen at
            // error level, it means that a service could not finalize its remote readers' filters.
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_FILTER_HAS_USERS_d, 0);
            return false;
        }
        // Removes the record the cursor stands on. The flag tells whether it had already been
        // removed, which decides below who drops the name.
        if (!REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                                PRES_FILTER_TYPE_TABLE);
            return false;
        }
    }
    if (filterDataOut != nullptr) {
        *filterDataOut = filterData;
    }
    // Registration took one reference on the name, so only the call that really removed the record
    // gives it back. Dropping it on an already removed record would take a reference that belongs
    // to someone else.
    if (!alreadyRemoved) {
        PRESParticipant_removeStringWeakReference(participant, &nameWR, worker);
    }
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_OK;
    }
    return true;
}

// Finds a type by name and copies out what the caller asked for; each output may be null and is
// then skipped. With a weak reference and count set, the caller also becomes a counted user and
// must later give that count back. The functions and data are copied out before the reference is
// taken, so a false return does not guarantee untouched outputs.
bool PRESParticipant_lookupContentFilterType(
    PRESParticipant *participant, const char *name, PRESContentFilterCompileFunction *compileOut,
    PRESContentFilterEvaluateFunction *evaluateOut,
    PRESContentFilterEvaluateOnSerializedFunction *evaluateOnSerializedOut,
    PRESContentFilterFourthFunction *fourthFunctionOut, PRESContentFilterFinalizeFunction *finalizeOut,
    void **filterDataOut, REDAWeakReference *weakReferenceOut, bool count, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_lookupContentFilterType";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(
        participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTER_TYPE, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESParticipant_gotoFilterType(participant, cursor, name, &nameWR, QAVLog_LEVEL_WARNING, METHOD_NAME,
                                        worker)) {
        return false;
    }
    const auto *ro = static_cast<const PRESContentFilterTypeRO *>(REDACursor_getReadOnlyArea(cursor));
    if (compileOut != nullptr) {
        *compileOut = ro->_compile;
    }
    if (evaluateOut != nullptr) {
        *evaluateOut = ro->_evaluate;
    }
    if (evaluateOnSerializedOut != nullptr) {
        *evaluateOnSerializedOut = ro->_evaluateOnSerialized;
    }
    if (fourthFunctionOut != nullptr) {
        *fourthFunctionOut = ro->_fourthFunction;
    }
    if (finalizeOut != nullptr) {
        *finalizeOut = ro->_finalize;
    }
    if (filterDataOut != nullptr) {
        *filterDataOut = ro->_handle;
    }
    if (weakReferenceOut == nullptr) {
        return true;  // nothing is counted without a reference to count it by
    }
    if (!REDACursor_getWeakReference(cursor, nullptr, weakReferenceOut)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_WEAK_REFERENCE_FAILURE_s,
                            PRES_FILTER_TYPE_TABLE);
        return false;
    }
    // The count is raised last, after every other step has succeeded, so a failed lookup never
    // leaves a count behind.
    if (count) {
        auto *rw = static_cast<PRESContentFilterTypeRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (rw == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                PRES_FILTER_TYPE_TABLE);
            return false;
        }
        // Pairs with PRESParticipant_updateReferenceCountToContentFilterType: two counted lookups
        // raise the count from 0 to 2, and unregistering is refused until a delta of -1 has been
        // applied twice.
        ++rw->_referenceCount;
    }
    return true;
}

// Adjusts the number of users of a type by reference instead of by name. The delta is signed and
// added as it is, so callers must balance what they add and take away for the count to return to
// 0.
bool PRESParticipant_updateReferenceCountToContentFilterType(PRESParticipant *participant,
                                                             const REDAWeakReference *weakReference,
                                                             int32_t delta, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_updateReferenceCountToContentFilterType";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(
        participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTER_TYPE, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    // A null or invalid reference is rejected before the table is searched, and is logged with the
    // same message as a reference whose record cannot be reached.
    if (weakReference == nullptr || !PRESParticipant_isValidWR(weakReference) ||
        !REDACursor_gotoWeakReference(cursor, nullptr, weakReference)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                            PRES_FILTER_TYPE_TABLE);
        return false;
    }
    auto *rw = static_cast<PRESContentFilterTypeRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            PRES_FILTER_TYPE_TABLE);
        return false;
    }
    rw->_referenceCount += delta;
    return true;
}

// Goes from the type's reference to its record, from there to the key, and from the key to the
// string. Null stands for every failure, so callers must check before printing the name.
const char *PRESParticipant_getContentFilterTypeName(PRESParticipant *participant,
                                                     const REDAWeakReference *weakReference,
                                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_getContentFilterTypeName";
    // Having no filter type is answered quietly with null; only a valid reference whose record
    // cannot be reached is logged as an error below.
    if (weakReference == nullptr || !PRESParticipant_isValidWR(weakReference)) {
        return nullptr;
    }
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    {
        PRESParticipantCursorGuard guard;
        REDACursor *cursor = PRESParticipant_startCursor(
            participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTER_TYPE, false, METHOD_NAME, worker);
        if (cursor == nullptr) {
            return nullptr;
        }
        if (!REDACursor_gotoWeakReference(cursor, nullptr, weakReference)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                                PRES_FILTER_TYPE_TABLE);
            return nullptr;
        }
        // The key is the name's weak reference. It is copied because the string lookup happens
        // after the guard's scope has ended, when a pointer into the record should no longer be
        // used.
        nameWR = *static_cast<const REDAWeakReference *>(REDACursor_getKey(cursor));
    }
    return PRESParticipant_getStringFromStringWeakReference(participant, &nameWR, worker);
}
