// The "topicType" table: one record per {topic name, type name} pair that an enabled local
// topic or a discovered remote endpoint uses. A remote pair whose topic name a local topic of
// another type holds makes that topic inconsistent.
//
// All pairs of one topic name share a bucket (the hash covers the topic name only) and are
// neighbours in it: the search key {topic name, invalid reference} sorts before all of them.

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "pres/participant/participant_internal.h"

namespace {

const char *const PRES_TOPIC_TYPE_TABLE = "topicType";

bool PRESParticipant_sameWR(const REDAWeakReference &left, const REDAWeakReference &right) {
    return REDAWeakReference_compare(&left, &right) == 0;
}

// Positions on the first pair of the topic name; false, logged, when there is none.
bool PRESParticipant_gotoFirstPairOfTopic(REDACursor *cursor, const REDAWeakReference *topicStringWR,
                                          const char *methodName) {
    const PRESTopicTypeKey search = {*topicStringWR, REDA_WEAK_REFERENCE_INVALID};
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &search)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    return true;
}

}  // namespace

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
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_TOPIC_TYPE,
                                                     true, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    const PRESTopicTypeKey key = {*topicStringWR, *typeStringWR};
    int alreadyExisted = 0;
    auto *rw = static_cast<PRESTopicTypeRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &alreadyExisted, topicTypeWROut, &key, nullptr, participant->recordExclusiveArea));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s, PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    if (alreadyExisted) {
        if (PRESParticipant_isValidWR(&rw->localTopicWR) &&
            !PRESParticipant_sameWR(rw->localTopicWR, *localTopicWR)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ALREADY_CREATED_s,
                                PRES_TOPIC_TYPE_TABLE);
            REDACursor_finishReadWriteArea(cursor);
            return false;
        }
        rw->localTopicWR = *localTopicWR;
    } else {
        rw->localTopicWR = *localTopicWR;
        rw->numRemoteEndpoints = 0;
        rw->ignoreTopic = 0;
        const bool topicReferenced =
            PRESParticipant_changeCountInStringWeakReference(participant, topicStringWR, 1, worker);
        const bool typeReferenced = topicReferenced && PRESParticipant_changeCountInStringWeakReference(
                                                           participant, typeStringWR, 1, worker);
        if (!typeReferenced) {
            if (topicReferenced) {
                PRESParticipant_changeCountInStringWeakReference(participant, topicStringWR, -1, worker);
            }
            REDACursor_finishReadWriteArea(cursor);
            REDACursor_removeRecord(cursor, nullptr, nullptr);
            return false;
        }
    }
    REDACursor_finishReadWriteArea(cursor);
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_OK;
    }
    *inconsistentCountOut = 0;
    if (!PRESParticipant_gotoFirstPairOfTopic(cursor, topicStringWR, METHOD_NAME)) {
        return true;
    }
    do {
        const auto *pair = static_cast<const PRESTopicTypeKey *>(REDACursor_getKey(cursor));
        if (pair == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_KEY_FAILURE_s,
                                PRES_TOPIC_TYPE_TABLE);
            break;
        }
        if (!PRESParticipant_sameWR(pair->topicStringWR, *topicStringWR)) {
            break;
        }
        if (!PRESParticipant_sameWR(pair->typeStringWR, *typeStringWR)) {
            ++*inconsistentCountOut;
        }
    } while (REDACursor_gotoNext(cursor));
    return true;
}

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
    const PRESTopicTypeKey names = *key;
    int alreadyRemoved = 0;
    if (!REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    if (!alreadyRemoved) {
        PRESParticipant_removeStringWeakReference(participant, &names.topicStringWR, worker);
        PRESParticipant_removeStringWeakReference(participant, &names.typeStringWR, worker);
    }
    return true;
}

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
    if (PRESParticipant_lookupStringWeakReference(participant, &key.topicStringWR, topicName, worker) &&
        PRESParticipant_lookupStringWeakReference(participant, &key.typeStringWR, typeName, worker) &&
        REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        auto *rw = static_cast<PRESTopicTypeRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (rw == nullptr || !REDACursor_getWeakReference(cursor, nullptr, topicTypeWROut)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                PRES_TOPIC_TYPE_TABLE);
            return false;
        }
        ++rw->numRemoteEndpoints;
        REDACursor_finishReadWriteArea(cursor);
        if (failReason != nullptr) {
            *failReason = PRES_RETCODE_OK;
        }
        return true;
    }
    if (!PRESParticipant_addStringWeakReference(participant, nullptr, &key.topicStringWR, topicName,
                                                worker)) {
        return false;
    }
    if (!PRESParticipant_addStringWeakReference(participant, nullptr, &key.typeStringWR, typeName, worker)) {
        guard.finishAll();
        PRESParticipant_removeStringWeakReference(participant, &key.topicStringWR, worker);
        return false;
    }
    int alreadyExisted = 0;
    auto *rw = static_cast<PRESTopicTypeRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &alreadyExisted, topicTypeWROut, &key, nullptr, participant->recordExclusiveArea));
    bool ok = rw != nullptr;
    if (!ok) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s, PRES_TOPIC_TYPE_TABLE);
    } else {
        if (!alreadyExisted) {
            rw->localTopicWR = REDA_WEAK_REFERENCE_INVALID;
        }
        ++rw->numRemoteEndpoints;
        REDACursor_finishReadWriteArea(cursor);
        if (failReason != nullptr) {
            *failReason = PRES_RETCODE_OK;
        }
    }
    if (ok && !alreadyExisted &&
        PRESParticipant_gotoFirstPairOfTopic(cursor, &key.topicStringWR, METHOD_NAME)) {
        // The first local topic of the name with another type is inconsistent with the new pair.
        do {
            const auto *pair = static_cast<const PRESTopicTypeKey *>(REDACursor_getKey(cursor));
            if (pair == nullptr || !PRESParticipant_sameWR(pair->topicStringWR, key.topicStringWR)) {
                break;
            }
            if (PRESParticipant_sameWR(pair->typeStringWR, key.typeStringWR)) {
                continue;
            }
            REDAWeakReference localTopicWR = REDA_WEAK_REFERENCE_INVALID;
            if (!REDACursor_copyReadWriteArea(cursor, nullptr, &localTopicWR, (int32_t)sizeof(localTopicWR),
                                              (int32_t)offsetof(PRESTopicTypeRW, localTopicWR), 0)) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_COPY_FAILURE_s,
                                    PRES_TOPIC_TYPE_TABLE);
                continue;
            }
            if (PRESParticipant_isValidWR(&localTopicWR)) {
                PRESParticipant_incrementInconsistentTopicCount(participant, &localTopicWR, worker);
                break;
            }
        } while (REDACursor_gotoNext(cursor));
    }
    guard.finishAll();
    if (!ok || alreadyExisted) {
        PRESParticipant_removeStringWeakReference(participant, &key.topicStringWR, worker);
        PRESParticipant_removeStringWeakReference(participant, &key.typeStringWR, worker);
    }
    return ok;
}

bool PRESParticipant_lookupRemoteTopicType(PRESParticipant *participant, REDAWeakReference *topicTypeWROut,
                                           const char *topicName, const char *typeName, REDAWorker *worker) {
    *topicTypeWROut = REDA_WEAK_REFERENCE_INVALID;
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_TOPIC_TYPE,
                                                     true, "PRESParticipant_lookupRemoteTopicType", worker);
    PRESTopicTypeKey key = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID};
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
    const PRESTopicTypeKey names = *key;
    int alreadyRemoved = 0;
    if (!REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                            PRES_TOPIC_TYPE_TABLE);
        return false;
    }
    if (!alreadyRemoved) {
        PRESParticipant_removeStringWeakReference(participant, &names.topicStringWR, worker);
        PRESParticipant_removeStringWeakReference(participant, &names.typeStringWR, worker);
    }
    return true;
}
