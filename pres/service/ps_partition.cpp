// The "pres partition" table: every distinct partition text kept once with the number of
// groups and endpoints that refer to it, and the rule that decides whether two partitions
// match. Adding and dropping references lock the table, so a record is never created and
// removed at once; finding, copying and matching only read keys, which never change.

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/ordered_data_type.h"
#include "platform/reda/string.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant_internal.h"
#include "pres/service/ps_service.h"

// Messages of this service are logged through here, so that a call gives just the level, the
// method name, the message and its arguments, while the module and submodule masks stay the same.
#define PRESPsService_log(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_PS_SERVICE, level, methodName, __VA_ARGS__)

namespace {

const char *const PRES_PARTITION_TABLE = "pres partition";

// The longest key the service copies a text into before asserting it: 255 characters and
// the terminator.
constexpr int32_t PRES_PARTITION_KEY_SIZE_MAX = 256;

// Finishes the cursors it was given when it goes out of scope.
class PRESPsPartitionCursors {
public:
    PRESPsPartitionCursors() = default;
    // A copy would finish the same cursors a second time when it went out of scope, so copying is
    // ruled out.
    PRESPsPartitionCursors(const PRESPsPartitionCursors &) = delete;
    PRESPsPartitionCursors &operator=(const PRESPsPartitionCursors &) = delete;
    // Runs on every way out of a function, including early error returns, and finishes the cursors
    // in the reverse order of their start. An empty guard does nothing, since the loop then starts
    // at -1.
    ~PRESPsPartitionCursors() {
        for (int32_t i = count_ - 1; i >= 0; --i) {
            REDACursor_finish(cursors_[i]);
        }
    }
    void push(REDACursor *cursor) { cursors_[count_++] = cursor; }

private:
    // Room for the worker's first and second cursor. push does not check the bound, so one guard
    // must not be given more than two; the matching function, which uses both, fills it exactly.
    REDACursor *cursors_[2] = {};
    int32_t count_ = 0;
};

// Shorter texts first, texts of one length octet by octet as unsigned numbers.
int32_t PRESPsQosTable_comparePartitionKey(const void *left, const void *right) {
    const size_t leftLength = strlen(static_cast<const char *>(left));
    const size_t rightLength = strlen(static_cast<const char *>(right));
    if (leftLength != rightLength) {
        return leftLength < rightLength ? -1 : 1;
    }
    const int result = memcmp(left, right, leftLength);
    // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 like the length
    // comparison above.
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// The worker's first or second cursor on the table, started and, when asked, locking it;
// NULL, logged, when it cannot be.
REDACursor *PRESPsQosTable_startCursor(PRESPsService *service, PRESPsPartitionCursors &guard, bool second,
                                       bool lock, const char *methodName, REDAWorker *worker) {
    REDACursorPerWorker *cursorPerWorker =
        second ? service->partitionSecondCursorPerWorker : service->partitionCursorPerWorker;
    REDACursor *cursor =
        cursorPerWorker != nullptr
            ? static_cast<REDACursor *>(REDAWorker_assertObject(worker, cursorPerWorker->objectPerWorker))
            : nullptr;
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_START_FAILURE_s, PRES_PARTITION_TABLE);
        return nullptr;
    }
    // Handed over before the lock is tried, so that a cursor whose lock fails is still finished by
    // the guard.
    guard.push(cursor);
    if (lock && !REDACursor_lockTable(cursor)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_LOCK_FAILURE_s, PRES_PARTITION_TABLE);
        return nullptr;
    }
    return cursor;
}

// Whether the text, with its terminator, fits the table's key.
bool PRESPsQosTable_fitsKey(const PRESPsService *service, const PRESPartitionQosPolicy *partition) {
    return partition != nullptr && partition->buffer != nullptr && partition->length >= 0 &&
           partition->length < service->partitionMaxCumulativeCharacters &&
           memchr(partition->buffer, '\0', (size_t)partition->length + 1) ==
               partition->buffer + partition->length;
}

// The key text of the record the reference names, through the given cursor; NULL, logged,
// when the record is gone or has no key.
const char *PRESPsQosTable_gotoKey(REDACursor *cursor, const REDAWeakReference *reference,
                                   const char *methodName) {
    if (!REDACursor_gotoWeakReference(cursor, nullptr, reference)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PARTITION_TABLE);
        return nullptr;
    }
    const char *key = static_cast<const char *>(REDACursor_getKey(cursor));
    if (key == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_GET_KEY_FAILURE_s,
                          PRES_PARTITION_TABLE);
    }
    return key;
}

}  // namespace

// Sets up the table and the two per-worker cursors the other functions here start. When it fails
// after the table was made, the table's reference stays in the service, and
// PRESPsQosTable_deletePartitionTable uses it to remove the table.
bool PRESPsQosTable_createPartitionTable(PRESPsService *service, const PRESPsServiceProperty *property,
                                         REDADatabase *database, REDAExclusiveArea *tableExclusiveArea,
                                         REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsQosTable_createPartitionTable";
    // Set first so that a failure below leaves a reference the delete function recognises as no
    // table.
    service->partitionTable = REDA_WEAK_REFERENCE_INVALID;
    // The upper bound matches the local key buffers in the lookup and add functions: a larger key
    // size would let texts overrun them and make the table read past their end. At the lower bound
    // of 1 only the empty text fits.
    if (property->partitionMaxCumulativeCharacters < 1 ||
        property->partitionMaxCumulativeCharacters > PRES_PARTITION_KEY_SIZE_MAX) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE_s,
                          "partition key of 1 to 256 octets");
        return false;
    }
    // The key is plain text of the configured size with an alignment of 1, so any character buffer
    // can serve as a key.
    const REDAOrderedDataType keyType = {property->partitionMaxCumulativeCharacters, 1,
                                         PRESPsQosTable_comparePartitionKey,
                                         PRESParticipant_printStringRecord};
    // The writable part of a record is a single uint32_t, the number of references held to the
    // partition. The functions below cast the read-write area to that type.
    const REDAOrderedDataType readWriteType = {(int32_t)sizeof(uint32_t), (int32_t)alignof(uint32_t),
                                               REDAOrderedDataType_compareUInt,
                                               REDAOrderedDataType_printUInt};
    const REDAFastBufferPoolGrowthProperty growth = {2, -1, -1};
    if (!REDADatabase_createTable(database, &service->partitionTable, PRES_PARTITION_TABLE, &keyType, nullptr,
                                  &readWriteType, nullptr, tableExclusiveArea, nullptr, nullptr, nullptr,
                                  nullptr, &growth, nullptr, worker)) {
        service->partitionTable = REDA_WEAK_REFERENCE_INVALID;
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_DATABASE_CREATE_TABLE_FAILURE_s,
                          PRES_PARTITION_TABLE);
        return false;
    }
    service->partitionCursorPerWorker =
        REDADatabase_createCursorPerWorker(database, &service->partitionTable);
    // The second cursor is created only once the first exists; the check below treats the lack of
    // either as a failure.
    if (service->partitionCursorPerWorker != nullptr) {
        service->partitionSecondCursorPerWorker =
            REDADatabase_createCursorPerWorker(database, &service->partitionTable);
    }
    if (service->partitionCursorPerWorker == nullptr || service->partitionSecondCursorPerWorker == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_CREATE_OBJECT_FAILURE);
        return false;
    }
    return true;
}

// Removes the table, if there is one, and then the per-worker cursors. Failures are logged or
// passed over and the teardown goes on, so the service's fields end up cleared either way.
void PRESPsQosTable_deletePartitionTable(PRESPsService *service, REDAWorker *worker) {
    REDADatabase *database = service->database;
    // A null manager means the table was never created or was already deleted, so a second call
    // skips the removal.
    if (service->partitionTable.manager != nullptr) {
        // A cursor bound on the stack is used in place of the worker's own, so the removal does
        // not depend on the per-worker cursors, which may be missing after a failed creation.
        REDACursor cursor{};
        if (REDADatabase_bindCursor(database, &cursor, &service->partitionTable, worker)) {
            if (REDACursor_start(&cursor, nullptr)) {
                // The table is locked before it is removed; if the lock fails, the removal is not
                // tried and the same message covers both.
                if (!REDACursor_lockTable(&cursor) || !REDACursor_removeTable(&cursor, nullptr, nullptr)) {
                    PRESPsService_log(QAVLog_LEVEL_ERROR, "PRESPsQosTable_deletePartitionTable",
                                      &REDA_TABLE_REMOVE_TABLE_FAILURE_s, PRES_PARTITION_TABLE);
                }
                REDACursor_finish(&cursor);
            }
            REDACursor_unbind(&cursor);
        }
        service->partitionTable = REDA_WEAK_REFERENCE_INVALID;
    }
    REDADatabase_destroyCursorPerWorker(database, service->partitionSecondCursorPerWorker);
    service->partitionSecondCursorPerWorker = nullptr;
    REDADatabase_destroyCursorPerWorker(database, service->partitionCursorPerWorker);
    service->partitionCursorPerWorker = nullptr;
}

// Finds the record of a text without creating it or changing its count, so the reference given out
// is not a counted one and must not be handed to PRESPsQosTable_removePartition on its own
// account. False without a message means that the text is not in the table.
bool PRESPsQosTable_lookupPartition(PRESPsService *service, REDAWeakReference *referenceOut,
                                    const PRESPartitionQosPolicy *partition, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsQosTable_lookupPartition";
    if (!PRESPsQosTable_fitsKey(service, partition)) {
        return false;  // no such key can be in the table
    }
    // The table reads a whole key area: the text goes into a zeroed buffer of that size.
    char key[PRES_PARTITION_KEY_SIZE_MAX] = {};
    memcpy(key, partition->buffer, (size_t)partition->length + 1);
    PRESPsPartitionCursors guard;
    REDACursor *cursor = PRESPsQosTable_startCursor(service, guard, false, false, METHOD_NAME, worker);
    // A missing key is an ordinary answer here, not an error; a cursor that could not be started
    // has already been logged.
    if (cursor == nullptr || !REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        return false;
    }
    if (!REDACursor_lookupWeakReference(cursor, nullptr, referenceOut)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_WEAK_REFERENCE_FAILURE_s,
                          PRES_PARTITION_TABLE);
        return false;
    }
    return true;
}

// Takes one reference to the partition of that text, creating its record for the first holder. A
// successful call is to be balanced by one PRESPsQosTable_removePartition. Both failReason and
// referenceOut may be null.
bool PRESPsQosPolicy_addPartition(PRESPsService *service, int32_t *failReason,
                                  REDAWeakReference *referenceOut, const PRESPartitionQosPolicy *partition,
                                  REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsQosPolicy_addPartition";
    // Preset to an error so that the early returns below need not set it; only the end of the
    // function changes it to OK.
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    // A text longer than the key would be cut into a different partition: refused.
    if (!PRESPsQosTable_fitsKey(service, partition)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE_s,
                          "partition text longer than the partition key");
        return false;
    }
    // The table reads a whole key area: the text goes into a zeroed buffer of that size.
    char key[PRES_PARTITION_KEY_SIZE_MAX] = {};
    memcpy(key, partition->buffer, (size_t)partition->length + 1);
    PRESPsPartitionCursors guard;
    // The lock covers both the search and the creation, so that two workers adding the same new
    // text cannot both miss it and go on to create it.
    REDACursor *cursor = PRESPsQosTable_startCursor(service, guard, false, true, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    uint32_t *count = nullptr;
    if (REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        count = static_cast<uint32_t *>(REDACursor_modifyReadWriteArea(cursor));
        if (count == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PARTITION_TABLE);
            return false;
        }
        // Fetched before the count is raised, so that a failure here leaves the count as it was
        // and the caller owes no removal.
        if (referenceOut != nullptr && !REDACursor_getWeakReference(cursor, nullptr, referenceOut)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_WEAK_REFERENCE_FAILURE_s,
                              PRES_PARTITION_TABLE);
            return false;
        }
    } else {
        int alreadyExisted = 0;
        // No record has this key yet: one is created and its reference written to referenceOut in
        // the same call. The increment below counts the first holder, and so relies on a new
        // record's count starting at zero.
        count = static_cast<uint32_t *>(
            REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &alreadyExisted, referenceOut, key,
                                                    nullptr, service->remoteEndpointExclusiveArea));
        if (count == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PARTITION_TABLE);
            return false;
        }
    }
    // Shared by both branches: the first holder of a text brings the count to 1, a second one to
    // 2.
    ++*count;
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_OK;
    }
    return true;
}

// Adds a holder to a partition already known by its reference, which spares the key copy and the
// search by text. It never creates a record, so it fails when the record is gone, and a success is
// balanced by PRESPsQosTable_removePartition like an add.
bool PRESPsQosTable_incrementPartitionReferenceCount(PRESPsService *service,
                                                     const REDAWeakReference *reference, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsQosTable_incrementPartitionReferenceCount";
    PRESPsPartitionCursors guard;
    REDACursor *cursor = PRESPsQosTable_startCursor(service, guard, false, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, reference)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_CREATE_WR_FAILURE_s,
                          PRES_PARTITION_TABLE);
        return false;
    }
    uint32_t *count = static_cast<uint32_t *>(REDACursor_modifyReadWriteArea(cursor));
    if (count == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                          PRES_PARTITION_TABLE);
        return false;
    }
    ++*count;
    return true;
}

// Gives back one reference and removes the record with the last one. The caller's reference is
// left as it is, so the caller has to invalidate or replace it afterwards, as
// PRESPsService_copyPartitionFromProperty does.
bool PRESPsQosTable_removePartition(PRESPsService *service, const REDAWeakReference *reference,
                                    REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsQosTable_removePartition";
    PRESPsPartitionCursors guard;
    // The table stays locked from the decrement to the removal, so that
    // PRESPsQosPolicy_addPartition cannot find the record in between and count a holder on a
    // partition about to vanish.
    REDACursor *cursor = PRESPsQosTable_startCursor(service, guard, false, true, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, reference)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PARTITION_TABLE);
        return false;
    }
    uint32_t *count = static_cast<uint32_t *>(REDACursor_modifyReadWriteArea(cursor));
    if (count == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                          PRES_PARTITION_TABLE);
        return false;
    }
    --*count;
    // With two holders the count goes from 2 to 1 and the record stays; with one it goes from 1 to
    // 0 and the record is removed below.
    if (*count > 0) {
        return true;
    }
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                          PRES_PARTITION_TABLE);
        return false;
    }
    return true;
}

// Copies the partition's text into a buffer supplied by the caller; nothing is allocated. On
// failure the destination keeps its former text and length.
bool PRESPsQosTable_copyPartitionString(PRESPsService *service, PRESPartitionQosPolicy *destination,
                                        const REDAWeakReference *reference, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsQosTable_copyPartitionString";
    PRESPsPartitionCursors guard;
    REDACursor *cursor = PRESPsQosTable_startCursor(service, guard, false, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    const char *text = PRESPsQosTable_gotoKey(cursor, reference, METHOD_NAME);
    if (text == nullptr) {
        return false;
    }
    const size_t length = strlen(text);
    if (destination->buffer == nullptr || destination->maximum < 0 ||
        length + 1 >= (size_t)destination->maximum) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                          "partition sequence not large enough to be copied");
        return false;
    }
    // The terminator is copied but not counted: "a,b" moves four octets and sets the length to 3,
    // the same convention PRESPsQosTable_fitsKey checks.
    memcpy(destination->buffer, text, length + 1);
    destination->length = (int32_t)length;
    return true;
}

// The first reference is taken as the writer's partition and the second as the reader's. The tests
// run from the plain comparison of the lists to the special rules for the default partition, and
// the first that holds decides. False also stands for a cursor or record that could not be
// reached, which is logged.
bool PRESPsQosTable_hasMatchingStringElement(PRESPsService *service, const REDAWeakReference *first,
                                             const REDAWeakReference *second, char separator,
                                             REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsQosTable_hasMatchingStringElement";
    PRESPsPartitionCursors guard;
    // Each side needs its own cursor, because the key text of the first side is still read after
    // the second side has been located.
    REDACursor *cursors[2] = {PRESPsQosTable_startCursor(service, guard, false, false, METHOD_NAME, worker),
                              nullptr};
    if (cursors[0] == nullptr) {
        return false;
    }
    cursors[1] = PRESPsQosTable_startCursor(service, guard, true, false, METHOD_NAME, worker);
    if (cursors[1] == nullptr) {
        return false;
    }
    const bool matchesAll = service->defaultPartitionMatchesAll != 0;
    const REDAWeakReference *references[2] = {first, second};
    const char *lists[2] = {"", ""};
    bool hasPartition[2] = {false, false};
    for (int32_t side = 0; side < 2; ++side) {
        // A side without a partition is in the default partition. When the service lets that one
        // match everything, the answer is known without looking at the lists.
        if (PRESPsService_isNoPartition(references[side])) {
            if (matchesAll) {
                return true;
            }
            continue;  // the side's list is the empty name
        }
        lists[side] = PRESPsQosTable_gotoKey(cursors[side], references[side], METHOD_NAME);
        if (lists[side] == nullptr) {
            return false;
        }
        hasPartition[side] = true;
    }
    const char *writerList = lists[0];
    const char *readerList = lists[1];
    if (REDAString_listsHaveMatchingElement(writerList, readerList, separator)) {
        return true;
    }
    // The special treatment of patterns applies only while the service does not exclude the
    // default partition from wildcards.
    if (service->wildcardsExcludeDefaultPartition == 0) {
        // A list of patterns only also stands for the default partition, the empty name.
        const bool writerPatternsOnly =
            hasPartition[0] && REDAString_listHasPatternsOnly(writerList, separator);
        const bool readerPatternsOnly =
            hasPartition[1] && REDAString_listHasPatternsOnly(readerList, separator);
        if (writerPatternsOnly && readerPatternsOnly) {
            return true;  // both belong to the default partition
        }
        // The reader also counts as a member of the default partition here, so the writer matches
        // if the default partition matches everything or if the writer's list matches the empty
        // name. The next test is its mirror image.
        if (readerPatternsOnly &&
            (matchesAll || REDAString_listsHaveMatchingElement(writerList, "", separator))) {
            return true;
        }
        if (writerPatternsOnly &&
            (matchesAll || REDAString_listsHaveMatchingElement("", readerList, separator))) {
            return true;
        }
    }
    // With matchesAll set, a side without a partition has already returned, so both lists come
    // from records here. What remains is a list that contains the empty name as one of its
    // elements, which puts that side in the default partition too.
    if (matchesAll && (REDAString_listsHaveCommonElement(readerList, "", separator) ||
                       REDAString_listsHaveCommonElement(writerList, "", separator))) {
        return true;
    }
    return false;
}

// Makes the holder's reference follow a new partition setting. A null partition or a length of
// zero or less means no partition and drops the reference held. On failure the reference is not
// changed, so the holder stays with its old partition.
bool PRESPsService_copyPartitionFromProperty(PRESPsService *service, REDAWeakReference *reference,
                                             const PRESPartitionQosPolicy *partition, REDAWorker *worker) {
    const int32_t length = partition != nullptr ? partition->length : 0;
    const bool hasPartition = !PRESPsService_isNoPartition(reference);
    if (length <= 0) {
        if (hasPartition) {
            if (!PRESPsQosTable_removePartition(service, reference, worker)) {
                return false;
            }
            *reference = REDA_WEAK_REFERENCE_INVALID;
        }
        return true;
    }
    // The terminator counts towards the key size: with a size of 256, a length of 255 passes and
    // 256 is refused.
    if (length + 1 > service->partitionMaxCumulativeCharacters) {
        return false;  // the layer above checked it already: no second message
    }
    if (hasPartition) {
        REDAWeakReference current = REDA_WEAK_REFERENCE_INVALID;
        // A reference names the same record only if manager, index and epoch all agree. A text not
        // found in the table is simply a new partition, and the code goes on to add it.
        if (PRESPsQosTable_lookupPartition(service, &current, partition, worker) &&
            current.manager == reference->manager && current.index == reference->index &&
            current.epoch == reference->epoch) {
            return true;  // the same partition: the count stays as it is
        }
    }
    // The new reference is taken before the old one goes, so that a partition shared with
    // the old one never loses its record in between.
    REDAWeakReference added = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESPsQosPolicy_addPartition(service, nullptr, &added, partition, worker)) {
        return false;
    }
    if (hasPartition && !PRESPsQosTable_removePartition(service, reference, worker)) {
        // The holder keeps its old partition: the reference just taken is given back.
        PRESPsQosTable_removePartition(service, &added, worker);
        return false;
    }
    *reference = added;
    return true;
}

// The reverse of PRESPsService_copyPartitionFromProperty. Without a partition only the length is
// set to 0 and the buffer is not touched, so its content must be judged by the length.
bool PRESPsService_copyPartitionToProperty(PRESPsService *service, PRESPartitionQosPolicy *partition,
                                           const REDAWeakReference *reference, REDAWorker *worker) {
    if (PRESPsService_isNoPartition(reference)) {
        partition->length = 0;
        return true;
    }
    return PRESPsQosTable_copyPartitionString(service, partition, reference, worker);
}
