// The "topicType" table: one record per {topic name, type name} pair that an enabled local
// topic or a discovered remote endpoint uses. A remote pair whose topic name a local topic of
// another type holds makes that topic inconsistent.
//
// All pairs of one topic name share a bucket (the hash covers the topic name only) and are
// neighbours in it: the search key {topic name, invalid reference} sorts before all of them.

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant_internal.h"

namespace {

// Used only in log messages; cursors reach the table through PRES_PARTICIPANT_TABLE_TOPIC_TYPE
// instead.
const char *const PRES_TOPIC_TYPE_TABLE = "topicType";

// Lets callers pass null when they do not want the reason. Methods set PRES_RETCODE_ERROR first
// and PRES_RETCODE_OK only on success, so early returns report an error without further work.
void PRESParticipant_setFailReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// Compares the references themselves, not the text of the strings or the records they point to.
bool PRESParticipant_sameWR(const REDAWeakReference &left, const REDAWeakReference &right) {
    return REDAWeakReference_compare(&left, &right) == 0;
}

// Positions on the first pair of the topic name; false, logged, when there is none.
bool PRESParticipant_gotoFirstPairOfTopic(REDACursor *cursor, const REDAWeakReference *topicStringWR,
                                          const char *methodName) {
    // The invalid type reference sorts before every real one, so for pairs {T, A} and {T, B} the
    // search key {T, invalid} comes just ahead of {T, A} and the search stops there.
    const PRESTopicTypeKey search = {*topicStringWR, REDA_WEAK_REFERENCE_INVALID};
    // The search accepts any larger key, so the position alone does not prove that the topic name
    // matches. Callers compare topicStringWR at each step of their walk, which also tells them
    // where the neighbours of the name end.
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &search)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    return true;
}

}  // namespace

// Registers a local topic under its {topic name, type name} pair, then walks the neighbours of the
// same topic name to count those with another type. Creating the pair takes one reference on each
// string; attaching to a pair that already exists takes none, since that record holds its own. The
// new count is written only when the registration succeeds.
bool PRESParticipant_assertTopicTypeWeakReference(PRESParticipant *participant, int32_t *failReason,
                                                  REDAWeakReference *topicTypeWROut,
                                                  int32_t *inconsistentCountOut,
                                                  const REDAWeakReference *topicStringWR,
                                                  const REDAWeakReference *typeStringWR,
                                                  const REDAWeakReference *localTopicWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_assertTopicTypeWeakReference";
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    // The guard owns the started cursor, so the early returns below need no explicit finish of the
    // cursor.
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_TOPIC_TYPE,
                                                     true, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    const PRESTopicTypeKey key = {*topicStringWR, *typeStringWR};
    int alreadyExisted = 0;
    // Finds or creates the record in one step; alreadyExisted tells the two cases apart and
    // decides whether the fields and the string references have to be set up.
    auto *rw = static_cast<PRESTopicTypeRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &alreadyExisted, topicTypeWROut, &key, nullptr, participant->recordExclusiveArea));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s, PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    if (alreadyExisted) {
        // One pair belongs to at most one local topic. Asserting again with the same localTopicWR
        // is accepted, while a different valid one is refused and the stored reference stays as it
        // was.
        if (PRESParticipant_isValidWR(&rw->localTopicWR) &&
            !PRESParticipant_sameWR(rw->localTopicWR, *localTopicWR)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ALREADY_CREATED_s,
                                PRES_TOPIC_TYPE_TABLE);
            REDACursor_finishReadWriteArea(cursor);
            return false;
        }
        // Reached when remote endpoints created the pair earlier or when the same topic is
        // asserted again. numRemoteEndpoints and ignoreTopic must keep their values here, or the
        // remote users and an ignore mark would be lost.
        rw->localTopicWR = *localTopicWR;
    } else {
        rw->localTopicWR = *localTopicWR;
        // A pair born from a local topic has no remote users yet, so removeTopicTypeWeakReference
        // can delete it as long as addRemoteTopicType has not raised this count.
        rw->numRemoteEndpoints = 0;
        rw->ignoreTopic = 0;
        // The record keeps both strings alive through its key, so it needs one reference on each.
        // The type is tried only after the topic succeeded, which lets the rollback know exactly
        // what was taken.
        const bool topicReferenced =
            PRESParticipant_changeCountInStringWeakReference(participant, topicStringWR, 1, worker);
        const bool typeReferenced = topicReferenced && PRESParticipant_changeCountInStringWeakReference(
                                                           participant, typeStringWR, 1, worker);
        if (!typeReferenced) {
            // Undo only what was taken: if the type string failed, the topic string is one too
            // high and goes back down; if the topic string itself failed, there is nothing to give
            // back.
            if (topicReferenced) {
                PRESParticipant_changeCountInStringWeakReference(participant, topicStringWR, -1, worker);
            }
            REDACursor_finishReadWriteArea(cursor);
            // Without its string references the new record must not stay in the table, because a
            // later removal would release references that were never taken.
            REDACursor_removeRecord(cursor, nullptr, nullptr);
            return false;
        }
    }
    REDACursor_finishReadWriteArea(cursor);
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_OK;
    }
    *inconsistentCountOut = 0;
    // The registration is already complete at this point, so a failed search only leaves the count
    // at 0 and the method still returns true.
    if (!PRESParticipant_gotoFirstPairOfTopic(cursor, topicStringWR, METHOD_NAME)) {
        return true;
    }
    do {
        const auto *pair = static_cast<const PRESTopicTypeKey *>(REDACursor_getKey(cursor));
        // An unreadable key ends the walk early; the method then returns true with the neighbours
        // counted so far.
        if (pair == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_KEY_FAILURE_s,
                                PRES_TOPIC_TYPE_TABLE);
            break;
        }
        // Pairs of one topic name are adjacent, so the first different topic name ends the walk.
        if (!PRESParticipant_sameWR(pair->topicStringWR, *topicStringWR)) {
            break;
        }
        // The walk also meets the pair just asserted, which has the same type and is not counted.
        // With {T, A}, {T, B} and {T, C} in the table, asserting {T, A} gives 2.
        if (!PRESParticipant_sameWR(pair->typeStringWR, *typeStringWR)) {
            ++*inconsistentCountOut;
        }
    } while (REDACursor_gotoNext(cursor));
    return true;
}

// Detaches the local topic from its pair. The record goes away only if no remote endpoint uses it;
// otherwise it stays without a local topic, and the last removeRemoteTopicType deletes it.
bool PRESParticipant_removeTopicTypeWeakReference(PRESParticipant *participant,
                                                  const REDAWeakReference *topicTypeWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_removeTopicTypeWeakReference";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_TOPIC_TYPE,
                                                     true, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, topicTypeWR)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    auto *rw = static_cast<PRESTopicTypeRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    // Remote endpoints still refer to this record, so only the local topic is cleared. With
    // numRemoteEndpoints at 2 the pair survives, and a later local topic of the same names can
    // attach to it again.
    if (rw->numRemoteEndpoints > 0) {
        rw->localTopicWR = REDA_WEAK_REFERENCE_INVALID;
        return true;
    }
    REDACursor_finishReadWriteArea(cursor);
    const auto *key = static_cast<const PRESTopicTypeKey *>(REDACursor_getKey(cursor));
    if (key == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_KEY_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    // The key lives in the record, so it is copied before the removal; the two string references
    // are still needed afterwards.
    const PRESTopicTypeKey names = *key;
    int alreadyRemoved = 0;
    if (!REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    // Only the call that really removed the record gives back its string references. Releasing
    // them when alreadyRemoved is set would drop them twice.
    if (!alreadyRemoved) {
        PRESParticipant_removeStringWeakReference(participant, &names.topicStringWR, worker);
        PRESParticipant_removeStringWeakReference(participant, &names.typeStringWR, worker);
    }
    return true;
}

// Counts one more remote endpoint on the pair and creates the pair if needed. A known pair takes
// the short path, which only raises numRemoteEndpoints. Otherwise both strings are referenced
// first, the record is asserted, and a new pair is checked against local topics of the same name.
// Each success must be matched by one removeRemoteTopicType.
bool PRESParticipant_addRemoteTopicType(PRESParticipant *participant, int32_t *failReason,
                                        REDAWeakReference *topicTypeWROut, const char *topicName,
                                        const char *typeName, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_addRemoteTopicType";
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_TOPIC_TYPE,
                                                     true, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    PRESTopicTypeKey key = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID};
    // The pair can exist only if both strings are already known, so a failed lookup skips the key
    // search. No string reference is taken on this path, because the existing record already holds
    // its own.
    if (PRESParticipant_lookupStringWeakReference(participant, &key.topicStringWR, topicName, worker) &&
        PRESParticipant_lookupStringWeakReference(participant, &key.typeStringWR, typeName, worker) &&
        REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        auto *rw = static_cast<PRESTopicTypeRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (rw == nullptr || !REDACursor_getWeakReference(cursor, nullptr, topicTypeWROut)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                PRES_TOPIC_TYPE_TABLE);
            return false;
        }
        // Endpoints of the same pair share the record: a third one turns numRemoteEndpoints from 2
        // into 3. The inconsistent topic check is not repeated for it.
        ++rw->numRemoteEndpoints;
        REDACursor_finishReadWriteArea(cursor);
        if (failReason != nullptr) {
            *failReason = PRES_RETCODE_OK;
        }
        return true;
    }
    // From here on this call holds references of its own on the strings. Each later exit must
    // either leave them with a new record or give them back.
    if (!PRESParticipant_addStringWeakReference(participant, nullptr, &key.topicStringWR, topicName,
                                                worker)) {
        return false;
    }
    // The type string could not be added, so the topic string reference taken just above is given
    // back and no record is created.
    if (!PRESParticipant_addStringWeakReference(participant, nullptr, &key.typeStringWR, typeName, worker)) {
        guard.finishAll();
        PRESParticipant_removeStringWeakReference(participant, &key.topicStringWR, worker);
        return false;
    }
    int alreadyExisted = 0;
    auto *rw = static_cast<PRESTopicTypeRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &alreadyExisted, topicTypeWROut, &key, nullptr, participant->recordExclusiveArea));
    // Kept in a flag rather than returned at once, so that a failed assert still reaches the
    // release of both string references at the end.
    bool ok = rw != nullptr;
    if (!ok) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s, PRES_TOPIC_TYPE_TABLE);
    } else {
        // No local topic has claimed a new pair yet. For a pair that turned out to exist,
        // localTopicWR must stay untouched, or its local topic would be detached.
        if (!alreadyExisted) {
            rw->localTopicWR = REDA_WEAK_REFERENCE_INVALID;
        }
        ++rw->numRemoteEndpoints;
        REDACursor_finishReadWriteArea(cursor);
        if (failReason != nullptr) {
            *failReason = PRES_RETCODE_OK;
        }
    }
    // Only a newly created pair is checked, so further endpoints of the same pair do not raise the
    // inconsistent count again. For example, three remote endpoints of {T, B} facing a local {T,
    // A} add one, not three.
    if (ok && !alreadyExisted &&
        PRESParticipant_gotoFirstPairOfTopic(cursor, &key.topicStringWR, METHOD_NAME)) {
        // The first local topic of the name with another type is inconsistent with the new pair.
        do {
            const auto *pair = static_cast<const PRESTopicTypeKey *>(REDACursor_getKey(cursor));
            if (pair == nullptr || !PRESParticipant_sameWR(pair->topicStringWR, key.topicStringWR)) {
                break;
            }
            // This is the new pair itself. In a do-while loop, continue jumps to the condition, so
            // the cursor still moves on to the next pair.
            if (PRESParticipant_sameWR(pair->typeStringWR, key.typeStringWR)) {
                continue;
            }
            // Only the localTopicWR field is copied out of the neighbour, by its offset in
            // PRESTopicTypeRW, without opening the record for modification.
            REDAWeakReference localTopicWR = REDA_WEAK_REFERENCE_INVALID;
            if (!REDACursor_copyReadWriteArea(cursor, nullptr, &localTopicWR, (int32_t)sizeof(localTopicWR),
                                              (int32_t)offsetof(PRESTopicTypeRW, localTopicWR), 0)) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_COPY_FAILURE_s,
                                    PRES_TOPIC_TYPE_TABLE);
                continue;
            }
            // A neighbour without a local topic comes from remote endpoints alone, so nobody is
            // told and the walk goes on. After the first valid local topic the walk stops, so at
            // most one topic is incremented per new pair.
            if (PRESParticipant_isValidWR(&localTopicWR)) {
                PRESParticipant_incrementInconsistentTopicCount(participant, &localTopicWR, worker);
                break;
            }
        } while (REDACursor_gotoNext(cursor));
    }
    guard.finishAll();
    // A new record keeps the two references taken above for its key. If the pair already existed,
    // its record has its own, and if the assert failed there is no record, so in both cases these
    // two are surplus.
    if (!ok || alreadyExisted) {
        PRESParticipant_removeStringWeakReference(participant, &key.topicStringWR, worker);
        PRESParticipant_removeStringWeakReference(participant, &key.typeStringWR, worker);
    }
    return ok;
}

// Finds an existing pair by its names without adding strings, creating a record or changing
// numRemoteEndpoints. The output is the invalid reference whenever the result is false.
bool PRESParticipant_lookupRemoteTopicType(PRESParticipant *participant, REDAWeakReference *topicTypeWROut,
                                           const char *topicName, const char *typeName, REDAWorker *worker) {
    *topicTypeWROut = REDA_WEAK_REFERENCE_INVALID;
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_TOPIC_TYPE,
                                                     true, "PRESParticipant_lookupRemoteTopicType", worker);
    PRESTopicTypeKey key = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID};
    // The order matters: each lookup fills in one half of the key, and the key search needs both
    // halves. If either string is unknown, no pair can carry it and the search is skipped.
    if (cursor == nullptr ||
        !PRESParticipant_lookupStringWeakReference(participant, &key.topicStringWR, topicName, worker) ||
        !PRESParticipant_lookupStringWeakReference(participant, &key.typeStringWR, typeName, worker) ||
        !REDACursor_gotoKeyEqual(cursor, nullptr, &key) ||
        !REDACursor_getWeakReference(cursor, nullptr, topicTypeWROut)) {
        *topicTypeWROut = REDA_WEAK_REFERENCE_INVALID;
        return false;
    }
    return true;
}

// Reads the mark that ignoreTopicByHandle sets on the pair. A false result covers a cursor
// failure, a pair that is gone and a failed copy as well as a pair that is not ignored, so callers
// cannot tell these apart.
bool PRESParticipant_isRemoteTopicTypeIgnored(PRESParticipant *participant,
                                              const REDAWeakReference *topicTypeWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_isRemoteTopicTypeIgnored";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_TOPIC_TYPE,
                                                     false, METHOD_NAME, worker);
    if (cursor == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, topicTypeWR)) {
        return false;
    }
    int32_t ignoreTopic = 0;
    if (!REDACursor_copyReadWriteArea(cursor, nullptr, &ignoreTopic, (int32_t)sizeof(ignoreTopic),
                                      (int32_t)offsetof(PRESTopicTypeRW, ignoreTopic), 0)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_COPY_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    return ignoreTopic != 0;
}

// Undoes one addRemoteTopicType. The pair is deleted when the last remote endpoint leaves and no
// local topic holds it.
bool PRESParticipant_removeRemoteTopicType(PRESParticipant *participant, const REDAWeakReference *topicTypeWR,
                                           REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_removeRemoteTopicType";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_TOPIC_TYPE,
                                                     true, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, topicTypeWR)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    auto *rw = static_cast<PRESTopicTypeRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    --rw->numRemoteEndpoints;
    // Both users must be gone. From 2 to 1 the pair stays; from 1 to 0 it goes only if
    // localTopicWR is invalid. If a local topic still holds it, removeTopicTypeWeakReference
    // deletes it later.
    const bool remove = rw->numRemoteEndpoints <= 0 && !PRESParticipant_isValidWR(&rw->localTopicWR);
    REDACursor_finishReadWriteArea(cursor);
    if (!remove) {
        return true;
    }
    const auto *key = static_cast<const PRESTopicTypeKey *>(REDACursor_getKey(cursor));
    if (key == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_KEY_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    // Copied because the key belongs to the record that is about to be removed.
    const PRESTopicTypeKey names = *key;
    int alreadyRemoved = 0;
    if (!REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    // The string references are returned once, by the call that took the record out of the table.
    if (!alreadyRemoved) {
        PRESParticipant_removeStringWeakReference(participant, &names.topicStringWR, worker);
        PRESParticipant_removeStringWeakReference(participant, &names.typeStringWR, worker);
    }
    return true;
}

// ---- reading pairs by reference ----

bool PRESParticipant_getTopicTypeWR(PRESParticipant *participant, REDAWeakReference *topicTypeWROut,
                                    const REDAWeakReference *localTopicWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_getTopicTypeWR";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                     false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, localTopicWR)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s, "localTopic");
        return false;
    }
    auto *rw = static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s, "localTopic");
        return false;
    }
    // Only an enabled topic yields its reference. A record without a topic object counts as not
    // enabled; in both cases topicTypeWROut is left unwritten and the result is false, just as on
    // a failure.
    const bool enabled = rw->topic != nullptr && PRESEntity_isEnabled(rw->topic);
    if (enabled) {
        *topicTypeWROut = rw->topicRecord.topicTypeWR;
    }
    REDACursor_finishReadWriteArea(cursor);
    return enabled;
}

// Copies the two names and the local topic reference of a pair. Each output may be null and is
// then skipped, so callers ask only for what they need.
bool PRESParticipant_copyStringsFromTopicType(PRESParticipant *participant, char *topicNameBuffer,
                                              int32_t topicNameSize, char *typeNameBuffer,
                                              int32_t typeNameSize, REDAWeakReference *localTopicWROut,
                                              const REDAWeakReference *topicTypeWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_copyStringsFromTopicType";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_TOPIC_TYPE,
                                                     false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, topicTypeWR)) {
        PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    const auto *key = static_cast<const PRESTopicTypeKey *>(REDACursor_getKey(cursor));
    if (key == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_KEY_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    // A failed copy does not stop the others: every requested output is still tried. On a false
    // result some outputs may therefore be filled and others not.
    bool ok = true;
    if (topicNameBuffer != nullptr &&
        !PRESParticipant_copyStringFromStringWeakReference(participant, topicNameBuffer, topicNameSize,
                                                           &key->topicStringWR, worker)) {
        ok = false;
    }
    if (typeNameBuffer != nullptr &&
        !PRESParticipant_copyStringFromStringWeakReference(participant, typeNameBuffer, typeNameSize,
                                                           &key->typeStringWR, worker)) {
        ok = false;
    }
    if (localTopicWROut != nullptr &&
        !REDACursor_copyReadWriteArea(cursor, nullptr, localTopicWROut, (int32_t)sizeof(REDAWeakReference),
                                      (int32_t)offsetof(PRESTopicTypeRW, localTopicWR), 0)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_COPY_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        ok = false;
    }
    return ok;
}

// ---- listing ----

namespace {

// Gives the worker its own cursor for the table, not yet started, or null when the participant has
// no cursor entry for it. The listing methods start and finish this cursor themselves, without a
// guard.
REDACursor *PRESParticipant_topicTypeCursor(PRESParticipant *participant, REDAWorker *worker) {
    REDACursorPerWorker *cursorPerWorker = participant->cursors[PRES_PARTICIPANT_TABLE_TOPIC_TYPE];
    return cursorPerWorker != nullptr
               ? static_cast<REDACursor *>(REDAWorker_assertObject(worker, cursorPerWorker->objectPerWorker))
               : nullptr;
}

// Enters (enter) or leaves the table's exclusive area for the worker.
bool PRESParticipant_topicTypeArea(PRESParticipant *participant, bool enter, const char *methodName,
                                   REDAWorker *worker) {
    REDACursor *cursor = PRESParticipant_topicTypeCursor(participant, worker);
    if (cursor == nullptr) {
        return false;
    }
    // The cursor is started only to reach the table's exclusive area and is finished before the
    // area is entered or left. The lock is thus held by the worker, not by this cursor, and
    // outlasts the call.
    if (!REDACursor_start(cursor, nullptr)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_START_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    REDAExclusiveArea *area = REDACursor_getTableExclusiveArea(cursor);
    REDACursor_finish(cursor);
    const bool ok = enter ? REDAWorker_enterExclusiveArea(worker, nullptr, area)
                          : REDAWorker_leaveExclusiveArea(worker, nullptr, area);
    if (!ok) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName,
                            enter ? &QAVLOG_SEMAPHORE_TAKE_FAILURE : &QAVLOG_SEMAPHORE_GIVE_FAILURE);
    }
    return ok;
}

// The kind is the last octet of a topic's 16-octet key hash. The listing uses this to skip topics,
// and ignoreTopicByHandle uses it to refuse handles.
bool PRESParticipant_isHiddenTopicKind(unsigned char kind) {
    return kind == PRES_TOPIC_KIND_NO_PARTICIPANT_LISTENER || kind == PRES_TOPIC_KIND_BUILTIN;
}

// Writes the most significant octet first, whatever the byte order of the host: 0x01020304 becomes
// 01 02 03 04. PRESParticipant_getWord must read it the same way.
void PRESParticipant_putWord(unsigned char *out, uint32_t value) {
    out[0] = (unsigned char)(value >> 24);
    out[1] = (unsigned char)(value >> 16);
    out[2] = (unsigned char)(value >> 8);
    out[3] = (unsigned char)value;
}

uint32_t PRESParticipant_getWord(const unsigned char *in) {
    // The casts come before the shifts because an unsigned char is promoted to int, and an octet
    // of 0x80 or more shifted by 24 would not fit in a 32-bit int.
    return ((uint32_t)in[0] << 24) | ((uint32_t)in[1] << 16) | ((uint32_t)in[2] << 8) | in[3];
}

}  // namespace

// Must be paired with PRESParticipant_unlockTopicType on the same worker, since the area is
// entered and left in that worker's name.
bool PRESParticipant_lockTopicType(PRESParticipant *participant, REDAWorker *worker) {
    return PRESParticipant_topicTypeArea(participant, true, "PRESParticipant_lockTopicType", worker);
}

bool PRESParticipant_unlockTopicType(PRESParticipant *participant, REDAWorker *worker) {
    return PRESParticipant_topicTypeArea(participant, false, "PRESParticipant_unlockTopicType", worker);
}

// Starts the worker's cursor and hands it out still started, so the caller has to finish it;
// endGetTopicTypes does this for a listing. The optional count is that of the table's records,
// including hidden topics that getNextTopicType skips, so it can exceed the number of handles
// returned.
REDACursor *PRESParticipant_getTopicTypeIterator(PRESParticipant *participant, int32_t *countOut,
                                                 REDAWorker *worker) {
    REDACursor *cursor = PRESParticipant_topicTypeCursor(participant, worker);
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, "PRESParticipant_getTopicTypeIterator",
                            &REDA_TABLE_START_FAILURE_s, PRES_TOPIC_TYPE_TABLE);
        return nullptr;
    }
    if (countOut != nullptr) {
        *countOut = REDACursor_getTableRecordCount(cursor);
    }
    return cursor;
}

// Opens a listing: locks the table, then starts the cursor that serves as the iterator. The lock
// stays held until endGetTopicTypes, which must be called with the same worker, and only after a
// successful begin.
bool PRESParticipant_beginGetTopicTypes(PRESParticipant *participant, void **iteratorOut, int32_t *countOut,
                                        REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_beginGetTopicTypes";
    if (!PRESParticipant_lockTopicType(participant, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                            "PRESParticipant_lockTopicType");
        return false;
    }
    REDACursor *cursor = PRESParticipant_getTopicTypeIterator(participant, countOut, worker);
    if (cursor == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                            "PRESParticipant_getTopicTypeIterator");
        // A failed begin leaves nothing for the caller to end, so the lock taken above is released
        // here.
        PRESParticipant_unlockTopicType(participant, worker);
        return false;
    }
    *iteratorOut = cursor;
    return true;
}

// Returns the handle of the next listed pair. False has two meanings, told apart by failReason:
// PRES_RETCODE_OK is the normal end of the list, PRES_RETCODE_ERROR is a failure. A pair with a
// local topic gets that topic's own handle; one without gets a handle built from its table
// reference.
bool PRESParticipant_getNextTopicType(PRESParticipant *participant, int32_t *failReason, void *iterator,
                                      PRESInstanceHandle *handleOut, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_getNextTopicType";
    auto *cursor = static_cast<REDACursor *>(iterator);
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_ERROR);
    // No current key means that the iteration has not begun, so the cursor is put ahead of the
    // first record for gotoNext to step onto.
    if (REDACursor_getKey(cursor) == nullptr) {
        REDACursor_gotoTop(cursor);
    }
    while (true) {
        if (!REDACursor_gotoNext(cursor)) {
            PRESParticipant_setFailReason(failReason, PRES_RETCODE_OK);
            // Rewinding here and on the failures below means that a further call starts the list
            // again from the beginning.
            REDACursor_gotoTop(cursor);
            return false;
        }
        if (REDACursor_getKey(cursor) == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                PRES_TOPIC_TYPE_TABLE);
            REDACursor_gotoTop(cursor);
            return false;
        }
        REDAWeakReference localTopicWR;
        if (!REDACursor_copyReadWriteArea(cursor, nullptr, &localTopicWR, (int32_t)sizeof(localTopicWR),
                                          (int32_t)offsetof(PRESTopicTypeRW, localTopicWR), 0)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "localTopicWR");
            REDACursor_gotoTop(cursor);
            return false;
        }
        // If the local topic's handle cannot be obtained, the pair is not dropped from the list;
        // it falls through and gets a built handle like a pair known only from remote endpoints.
        if (PRESParticipant_isValidWR(&localTopicWR) &&
            PRESParticipant_getInstanceHandleFromLocalTopic(participant, handleOut, &localTopicWR, worker)) {
            if (PRESParticipant_isHiddenTopicKind(handleOut->keyHash.value[15])) {
                continue;  // built-in and internal topics are not listed
            }
            PRESParticipant_setFailReason(failReason, PRES_RETCODE_OK);
            return true;
        }
        REDAWeakReference self;
        if (!REDACursor_lookupWeakReference(cursor, nullptr, &self)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                &PRES_PARTICIPANT_GET_WEAK_REFERENCE_FAILURE_s, PRES_TOPIC_TYPE_TABLE);
        }
        // Clearing the handle also sets the first word to 0, which is part of the pattern that
        // getTopicTypeByHandle looks for.
        memset(handleOut, 0, sizeof(*handleOut));
        // The four words are 0, index, 0xFFFFFFFF, epoch. For index 5 and epoch 3 the octets are
        // 00 00 00 00, 00 00 00 05, FF FF FF FF, 00 00 00 03. Any change to this layout must be
        // repeated in getTopicTypeByHandle.
        PRESParticipant_putWord(&handleOut->keyHash.value[4], (uint32_t)self.index);
        PRESParticipant_putWord(&handleOut->keyHash.value[8], 0xFFFFFFFFu);
        PRESParticipant_putWord(&handleOut->keyHash.value[12], (uint32_t)self.epoch);
        handleOut->keyHash.length = 16;
        handleOut->isValid = 1;
        PRESParticipant_setFailReason(failReason, PRES_RETCODE_OK);
        return true;
    }
}

// Closes a listing in the reverse order of beginGetTopicTypes: the cursor is finished first, then
// the table is unlocked. The iterator must not be used afterwards.
bool PRESParticipant_endGetTopicTypes(PRESParticipant *participant, void *iterator, REDAWorker *worker) {
    REDACursor_finish(static_cast<REDACursor *>(iterator));
    if (!PRESParticipant_unlockTopicType(participant, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, "PRESParticipant_endGetTopicTypes", &QAVLOG_GET_FAILURE_s,
                            "PRESParticipant_unlockTopicType");
        return false;
    }
    return true;
}

// ---- discovered topics by handle ----

bool PRESParticipant_getTopicTypeByHandle(PRESParticipant *participant, REDAWeakReference *topicTypeWROut,
                                          const PRESInstanceHandle *handle, REDAWorker *worker) {
    const unsigned char *octets = handle->keyHash.value;
    const uint32_t words[4] = {PRESParticipant_getWord(octets), PRESParticipant_getWord(octets + 4),
                               PRESParticipant_getWord(octets + 8), PRESParticipant_getWord(octets + 12)};
    // Recognises the handles built by getNextTopicType by their first and third words. Words 0, 5,
    // 0xFFFFFFFF, 3 give back index 5 and epoch 3.
    if (words[0] == 0 && words[2] == 0xFFFFFFFFu) {
        REDACursor *cursor = PRESParticipant_topicTypeCursor(participant, worker);
        if (cursor == nullptr) {
            return false;
        }
        // The handle does not carry the manager, so it comes from the table. Whether the record
        // still exists is not checked here; a reference to a removed pair shows up only when a
        // cursor tries to go to it.
        topicTypeWROut->manager = cursor->table->weakReferenceManager;
        topicTypeWROut->index = (int32_t)words[1];
        topicTypeWROut->epoch = words[3];
        return true;
    }
    // Any other handle is read as a GUID, with its first three words as the prefix part and the
    // fourth as the last member.
    const MIGGuid guid = {{words[0], words[1], words[2]}, words[3]};
    if (!PRESParticipant_getLocalTopicByGuid(participant, topicTypeWROut, &guid, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, "PRESParticipant_getTopicTypeByHandle", &QAVLOG_GET_FAILURE_s,
                            "LocalTopicByGuid");
        return false;
    }
    return true;
}

bool PRESParticipant_getTopicPropertyByHandle(PRESParticipant *participant, int32_t *failReason,
                                              PRESTopicProperty *topicPropertyOut, char *topicNameBuffer,
                                              int32_t topicNameSize, char *typeNameBuffer,
                                              int32_t typeNameSize, const PRESInstanceHandle *handle,
                                              REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_getTopicPropertyByHandle";
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_ERROR);
    REDAWeakReference topicTypeWR;
    if (!PRESParticipant_getTopicTypeByHandle(participant, &topicTypeWR, handle, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "TopicTypeByHandle");
        return false;
    }
    REDAWeakReference localTopicWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESParticipant_copyStringsFromTopicType(participant, topicNameBuffer, topicNameSize, typeNameBuffer,
                                                  typeNameSize, &localTopicWR, &topicTypeWR, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_COPY_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    // The properties come from a local topic, so a pair known only from remote endpoints reports
    // PRES_RETCODE_UNSUPPORTED. The requested names have already been copied into the buffers by
    // then.
    if (!PRESParticipant_isValidWR(&localTopicWR)) {
        PRESParticipant_setFailReason(failReason, PRES_RETCODE_UNSUPPORTED);
        return false;
    }
    if (!PRESParticipant_getPropertyFromLocalTopic(participant, topicPropertyOut, &localTopicWR, worker)) {
        return false;
    }
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_OK);
    return true;
}

// Marks the pair as ignored, then removes the remote endpoints that use it. The mark is set first,
// so isRemoteTopicTypeIgnored already answers true for the pair while the endpoints are being
// removed.
bool PRESParticipant_ignoreTopicByHandle(PRESParticipant *participant, int32_t *failReason,
                                         const PRESInstanceHandle *handle, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_ignoreTopicByHandle";
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_ERROR);
    if (PRESParticipant_isHiddenTopicKind(handle->keyHash.value[15])) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "invalid handle");
        return false;
    }
    REDAWeakReference topicTypeWR;
    if (!PRESParticipant_getTopicTypeByHandle(participant, &topicTypeWR, handle, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "TopicTypeByHandle");
        return false;
    }
    {
        PRESParticipantCursorGuard guard;
        REDACursor *cursor = PRESParticipant_startCursor(
            participant, guard, PRES_PARTICIPANT_TABLE_TOPIC_TYPE, true, METHOD_NAME, worker);
        if (cursor == nullptr) {
            return false;
        }
        if (!REDACursor_gotoWeakReference(cursor, nullptr, &topicTypeWR)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                                PRES_TOPIC_TYPE_TABLE);
            return false;
        }
        auto *rw = static_cast<PRESTopicTypeRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (rw == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                PRES_TOPIC_TYPE_TABLE);
            return false;
        }
        // With two remote endpoints the count goes from 2 to 3, and after two calls of
        // removeRemoteTopicType it is still 1. That is above 0, so neither removal method deletes
        // the record and the mark stays.
        ++rw->numRemoteEndpoints;  // pins the pair: the mark must outlive its remote endpoints
        rw->ignoreTopic = 1;
        REDACursor_finishReadWriteArea(cursor);
    }
    // The services take the table themselves, so it is released first.
    int32_t removed = 0;
    // A failure here does not take back the mark or the extra count: the pair stays ignored
    // although the method returns false.
    if (!PRESParticipant_removeRemoteEndpointsByTopic(participant, nullptr, &removed, &topicTypeWR, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_REMOVE_FAILURE_s,
                            "RemoteEndpointsByTopic");
        return false;
    }
    return true;
}
