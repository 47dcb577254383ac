// The "contentFilteredTopic" and "contentFilteredGroup" tables: content-filtered topics with
// their compiled filters, the readers associated with them, parameter updates pushed to those
// readers' services, and the filter policies of remote readers.
//
// A content-filtered topic holds, from its creation to its first removal, one reference on its
// name, one endpoint count on its related topic and one user count on its filter class. Its
// record owns the expression (read-only area) and the parameter block (read-write area); the
// record's finalizer frees both.

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/table.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/service.h"
#include "wire/cdr/md5.h"

namespace {

// These four strings are used only as text in log messages. The tables themselves are chosen by
// the PRES_PARTICIPANT_TABLE constants given to PRESParticipant_startCursor, so changing a string
// here changes no lookup.
const char *const PRES_CFT_TABLE = "contentFilteredTopic";
const char *const PRES_CFT_GROUP_TABLE = "contentFilteredGroup";
const char *const PRES_CFT_WORD = "ContentFilteredTopic";
const char *const PRES_CFT_PROPERTY_DATA = "content filtered property data";

// Callers may pass a null failReason, so writes to it go through here. Most methods store
// PRES_RETCODE_ERROR first and overwrite it on success or with a more exact reason, so an early
// return needs no store of its own.
void PRESCft_setReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

bool PRESCft_sameWR(const REDAWeakReference &left, const REDAWeakReference &right) {
    return REDAWeakReference_compare(&left, &right) == 0;
}

// Moves the cursor to the record a handle names and logs when that fails, so callers just return
// their failure value.
bool PRESCft_gotoRecord(REDACursor *cursor, const REDAWeakReference *recordWR, const char *methodName) {
    if (!REDACursor_gotoWeakReference(cursor, nullptr, recordWR)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_INVALID_CONTENT_FILTERED_TOPIC);
        return false;
    }
    return true;
}

// Gives write access to the record at the cursor. A null result has already been logged, so
// callers return without a second line.
PRESContentFilteredTopicRW *PRESCft_claim(REDACursor *cursor, const char *methodName) {
    auto *rw = static_cast<PRESContentFilteredTopicRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, PRES_CFT_TABLE);
    }
    return rw;
}

// Only when the compile function said nothing itself: the filter that names the fault in its own
// line (the SQL filter does) is the one line of a compile error, and its callers add none.
bool PRESCft_compilerWasSilent(uint32_t linesBeforeCompile) {
    // The count must be read immediately before the compile call, because a line logged in between
    // would be taken for the filter's own. If it was 7 before and is 8 after, the filter spoke and
    // nothing is added; if it is still 7, the caller logs.
    return QAVLog_getThreadMessageCount() == linesBeforeCompile;
}

// Error 1 is logged as an error and error 2 as a warning. Other values produce no line here, but
// both callers still hand the number back through failReason.
void PRESCft_logCompileError(int32_t error, uint32_t linesBeforeCompile, const char *methodName) {
    if (!PRESCft_compilerWasSilent(linesBeforeCompile)) {
        return;
    }
    if (error == 1) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_FILTER_COMPILE_ERROR_d, error);
    } else if (error == 2) {
        PRESParticipant_log(QAVLog_LEVEL_WARNING, methodName, &PRES_PARTICIPANT_FILTER_COMPILE_ERROR_d,
                            error);
    }
}

// Appends text with its NUL at *position; false when it does not fit before end.
bool PRESCft_pack(char **position, const char *end, const char *text, char **fieldOut) {
    // The size includes the terminating NUL, so "abc" needs 4 bytes. The check comes before the
    // copy: a text that does not fit leaves both the buffer and *position as they were.
    const size_t size = strlen(text) + 1;
    if ((size_t)(end - *position) < size) {
        return false;
    }
    memcpy(*position, text, size);
    if (fieldOut != nullptr) {
        *fieldOut = *position;
    }
    *position += size;
    return true;
}

// Fills property with a buffer of the pool: the four names, then the parameters (an empty
// string when there are none), then one NUL more. length ends at the last parameter's NUL.
bool PRESCft_buildProperty(PRESParticipant *participant, PRESContentFilterProperty *property,
                           const char *cftName, const char *relatedTopicName, const char *className,
                           const char *expression, char *const *parameters, int32_t parameterCount) {
    // Clearing first means that a failure leaves a property whose buffer is null, which
    // PRESCft_returnProperty accepts without touching the pool.
    memset(property, 0, sizeof(*property));
    // The names come straight from lookups that can yield null, and this is the one place where
    // that is caught. PRESCft_pack would call strlen on the null pointer.
    if (cftName == nullptr || relatedTopicName == nullptr || className == nullptr || expression == nullptr) {
        return false;
    }
    // The buffer has the pool's fixed size, so a long expression or many parameters can fail to
    // fit. Success passes the buffer to the property, and the caller must hand it back with
    // PRESCft_returnProperty.
    auto *buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(participant->contentfilterPropertyPool));
    if (buffer == nullptr) {
        return false;
    }
    const int32_t maximum = REDAFastBufferPool_getBufferSize(participant->contentfilterPropertyPool);
    const char *end = buffer + maximum;
    char *position = buffer;
    // The order of the four strings is part of the signature, and PRESContentFilterProperty_copy
    // writes them in the same order. The && chain stops at the first string that does not fit.
    bool ok = PRESCft_pack(&position, end, cftName, &property->contentFilteredTopicName) &&
              PRESCft_pack(&position, end, relatedTopicName, &property->relatedTopicName) &&
              PRESCft_pack(&position, end, className, &property->filterClassName) &&
              PRESCft_pack(&position, end, expression, &property->filterExpression);
    // The parameters have no pointers of their own in the property. They lie one after the other
    // from here, and a reader finds the next one by stepping over the NUL of the one before.
    char *first = position;
    for (int32_t i = 0; ok && i < parameterCount; ++i) {
        ok = PRESCft_pack(&position, end, parameters[i], nullptr);
    }
    // With no parameters the empty string still takes one byte, so the parameter area is never
    // empty and property->parameters points at a terminated string.
    if (ok && parameterCount == 0) {
        ok = PRESCft_pack(&position, end, "", nullptr);
    }
    if (ok) {
        // The length is taken before the last NUL is packed, so that byte lies outside it. Names
        // "C", "T" and "F", expression "x>%0" and parameter "5" take 2+2+2+5+2 = 13 bytes: length
        // is 13, the extra NUL is at offset 13, and 14 bytes of the buffer are used.
        const int32_t length = (int32_t)(position - buffer);
        ok = PRESCft_pack(&position, end, "", nullptr);  // the final NUL the copies also keep
        property->length = length;
    }
    // A partly filled buffer goes back to the pool, and the property is cleared again because its
    // name fields already point into that buffer.
    if (!ok) {
        REDAFastBufferPool_returnBuffer(participant->contentfilterPropertyPool, buffer);
        memset(property, 0, sizeof(*property));
        return false;
    }
    property->maximumLength = maximum;
    property->buffer = buffer;
    property->parameters = first;
    property->parameterCount = parameterCount;
    return true;
}

// Setting the buffer to null makes a second call do nothing, so the same buffer is not returned to
// the pool twice. The name pointers still refer to the returned buffer and must not be used
// afterwards.
void PRESCft_returnProperty(PRESParticipant *participant, PRESContentFilterProperty *property) {
    if (property->buffer != nullptr) {
        REDAFastBufferPool_returnBuffer(participant->contentfilterPropertyPool, property->buffer);
        property->buffer = nullptr;
    }
}

// The signature: MD5 over the property's bytes but its final NUL.
void PRESCft_sign(unsigned char signature[16], const PRESContentFilterProperty *property) {
    // A length of 13 gives 12 hashed bytes, leaving out the NUL that ends the last parameter. An
    // empty property hashes 0 bytes instead of passing a negative number that would turn into a
    // huge size_t.
    const int32_t length = property->length > 0 ? property->length - 1 : 0;
    QAVCdrMd5_compute(property->buffer, (size_t)length, signature);
}

// The property of the content-filtered topic at the cursor (key and read-only area given).
bool PRESCft_buildPropertyOfRecord(PRESParticipant *participant, PRESContentFilterProperty *property,
                                   const REDAWeakReference *nameWR, const PRESContentFilteredTopicRO *ro,
                                   const PRESContentFilteredTopicRW *rw, REDAWorker *worker) {
    // Each of the three names may be null when its lookup fails; PRESCft_buildProperty then
    // refuses the whole property. The parameters are read from the record's read-write area, so an
    // update has to store the new ones before calling this.
    const char *cftName = PRESParticipant_getStringFromStringWeakReference(participant, nameWR, worker);
    const char *relatedName = PRESTopic_getTopicName(ro->_related_topic, worker);
    const char *className = PRESParticipant_getContentFilterTypeName(participant, &ro->filterClassWR, worker);
    return PRESCft_buildProperty(participant, property, cftName, relatedName, className,
                                 ro->_filterExpression, rw->parameters, rw->parameterCount);
}

// Where a string of a received property ends: the NUL within [text, end), else NULL.
const char *PRESCft_endOfString(const char *text, const char *begin, const char *end) {
    // A pointer equal to end is refused too, since no byte is left there for a NUL. This is what
    // stops a walk over the parameters that has used up the buffer.
    if (text == nullptr || text < begin || text >= end) {
        return nullptr;
    }
    // The search covers just the bytes from text up to end, so a string without a NUL inside the
    // buffer gives null instead of reading on past it.
    return static_cast<const char *>(memchr(text, '\0', (size_t)(end - text)));
}

}  // namespace

// Puts the pointer array and the texts it points at into one allocation, so that a single
// QAVOsapiHeap_freeString on the array frees everything. The create and update methods here and
// the record's finalizer free parameter blocks in just that way.
char **PRESContentFilteredTopic_newParameterBlock(const char *const *parameters, int32_t count) {
    if (count < 0 || (count > 0 && parameters == nullptr)) {
        return nullptr;
    }
    // One pointer slot is reserved even for a count of 0, so an empty list still gives a non-null
    // block. With 8-byte pointers, the parameters "5" and "abc" need 2*8 + 2 + 4 = 22 bytes.
    size_t size = sizeof(char *) * (size_t)(count > 0 ? count : 1);
    for (int32_t i = 0; i < count; ++i) {
        size += strlen(parameters[i]) + 1;
    }
    char *block = nullptr;
    if (QAVOsapiHeap_allocateString(&block, (int32_t)size) == nullptr) {
        return nullptr;
    }
    auto **array = reinterpret_cast<char **>(block);
    // The texts begin right after the pointer slots, so this expression must match the one that
    // started the size above. In the example with 8-byte pointers, array[0] points at offset 16
    // and array[1] at offset 18.
    char *text = block + sizeof(char *) * (size_t)(count > 0 ? count : 1);
    for (int32_t i = 0; i < count; ++i) {
        const size_t length = strlen(parameters[i]) + 1;
        memcpy(text, parameters[i], length);
        array[i] = text;
        text += length;
    }
    return array;
}

// Compares the raw bytes of the two areas, pointers and padding included, and reduces the result
// to -1, 0 or 1. Two records with equal texts in different parameter blocks therefore compare as
// different.
int32_t PRESParticipant_compareContentFilteredTopicRW(const void *left, const void *right) {
    const int result = memcmp(left, right, sizeof(PRESContentFilteredTopicRW));
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// Reads the first pointer-sized bytes of a record as a pointer. It works only for types whose
// first member is a pointer; the user object search uses it on a content-filtered topic, so
// userObject must stay first there.
void *PRESUtil_getFirstMember(const void *record) {
    return *static_cast<void *const *>(record);
}

// Takes over the parameter block on all paths but one: without a type plugin the block stays with
// the caller. Otherwise it ends up in the record or is freed here. The flags below note which
// counts and references were taken, so that the common exit undoes just those.
PRESContentFilteredTopic *PRESParticipant_createContentFilteredTopic(
    PRESParticipant *participant, int32_t *failReason, const char *name, PRESTopic *relatedTopic,
    const char *expression, char **parameters, int32_t parameterCount, const char *filterClassName,
    const PRESContentFilterDescription *description, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_createContentFilteredTopic";
    PRESCft_setReason(failReason, PRES_RETCODE_ERROR);
    const PRESTypePlugin *typePlugin =
        PRESParticipant_getTypePluginFromTopicType(participant, relatedTopic, worker);
    if (typePlugin == nullptr) {
        return nullptr;  // the caller keeps its parameter block
    }
    PRESContentFilterDescription filter;
    // Without a description the filter starts as all zeros; the class lookup below then fills in
    // the functions and filter data. A given description supplies the filter policy, while the
    // lookup receives pointers to its function fields.
    memset(&filter, 0, sizeof(filter));
    if (description != nullptr) {
        filter = *description;
    }
    // A null class name selects the built-in SQL filter class.
    const char *className = filterClassName != nullptr ? filterClassName : PRES_SQL_FILTER_NAME;

    bool topicCounted = false;
    bool classCounted = false;
    bool nameReferenced = false;
    bool recordOwnsData = false;
    char *expressionCopy = nullptr;
    REDAWeakReference classWR = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    PRESContentFilteredTopic *result = nullptr;
    {
        // The guard lives only in this inner block, so its cursor is gone before the rollback
        // calls after the block start their own work on strings, topics and filter classes.
        PRESParticipantCursorGuard guard;
        REDACursor *cursor = nullptr;
        PRESContentFilteredTopicRW *rw = nullptr;
        int32_t assertFailure = 0;
        int alreadyExisted = 0;
        REDAWeakReference recordWR = REDA_WEAK_REFERENCE_INVALID;
        // The chain takes the resources one after the other, and each step runs only if the one
        // before it succeeded. The endpoint count on the related topic comes first, so the topic
        // is already held when the record that points at it is made.
        if (!(topicCounted = PRESParticipant_changeLocalEndpointCountInLocalTopic(
                  participant, &relatedTopic->recordWR, 1, worker))) {
            // nothing more to do
        } else if (!(classCounted = PRESParticipant_lookupContentFilterType(
                         participant, className, &filter.imutable.compile, &filter.imutable.evaluate,
                         &filter.imutable.evaluateOnSerialized, &filter.imutable.fourthFunction,
                         &filter.imutable.finalize, &filter.imutable.filterData, &classWR, true, worker))) {
            // logged by the lookup: "content filter type %s is not registered\n"
        } else if (expression == nullptr ||
                   QAVOsapiHeap_allocateString(&expressionCopy, (int32_t)strlen(expression) + 1) == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "expression");
        } else if (memcpy(expressionCopy, expression, strlen(expression) + 1),
                   (cursor = PRESParticipant_startCursor(participant, guard,
                                                         PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC, true,
                                                         METHOD_NAME, worker)) == nullptr) {
            // logged
        } else if (!(nameReferenced = PRESParticipant_addStringWeakReference(participant, failReason, &nameWR,
                                                                             name, worker))) {
            // logged
        } else {
            // The call that added the name was given failReason and may have written to it, so the
            // general error is put back before the record is asserted.
            PRESCft_setReason(failReason, PRES_RETCODE_ERROR);
            // The read-only area gets the pointer to expressionCopy itself. Until a new record has
            // been made, the copy still belongs to this method and is freed at the end.
            const PRESContentFilteredTopicRO ro = {expressionCopy, filter.imutable.filterData, classWR,
                                                   relatedTopic};
            // The name's weak reference is the table key, so two content-filtered topics of one
            // participant cannot share a name. A null result and alreadyExisted are separate
            // outcomes and are handled separately below.
            rw = static_cast<PRESContentFilteredTopicRW *>(
                REDACursor_assertAndModifyReadWriteArea(cursor, &assertFailure, &alreadyExisted, &recordWR,
                                                        &nameWR, &ro, participant->exclusiveArea));
            if (rw == nullptr && assertFailure == REDA_CURSOR_FAIL_REASON_RECORD_CONFLICT) {
                PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_NAME_NOT_UNIQUE_s,
                                    name);
                PRESCft_setReason(failReason, PRES_RETCODE_ALREADY_EXISTS);
            } else if (rw == nullptr) {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s, name);
                PRESCft_setReason(failReason, PRES_RETCODE_OUT_OF_RESOURCES);
            } else if (alreadyExisted) {
                // The area returned here belongs to the earlier topic of that name, so nothing in
                // it may be written. The expression and parameters given to this call are freed at
                // the end, since recordOwnsData is still false.
                PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_ALREADY_EXISTS_ss,
                                    PRES_CFT_WORD, name);
                PRESCft_setReason(failReason, PRES_RETCODE_ALREADY_EXISTS);
                REDACursor_finishReadWriteArea(cursor);
            } else {
                // From here on the record's finalizer frees the expression and the parameter
                // block. Without this flag, a compile error would free both twice: once through
                // the removed record and once in the cleanup below.
                recordOwnsData = true;
                PRESContentFilteredTopic *cft = &rw->contentFilteredTopic;
                cft->userObject = nullptr;
                const PRESParticipantProperty &pp = participant->property;
                if (pp.contentFilteredTopicUserObjectSize > 0) {
                    const size_t alignment = pp.contentFilteredTopicUserObjectAlignment > 0
                                                 ? (size_t)pp.contentFilteredTopicUserObjectAlignment
                                                 : 1;
                    // The user object lies in the same record behind the read-write structure, at
                    // the next multiple of the alignment. A structure of 200 bytes and an
                    // alignment of 16 give (200 + 15) / 16 * 16 = 208. Division is used rather
                    // than a bit mask, so the alignment need not be a power of two.
                    const size_t offset =
                        (sizeof(PRESContentFilteredTopicRW) + alignment - 1) / alignment * alignment;
                    cft->userObject = reinterpret_cast<char *>(rw) + offset;
                }
                cft->relatedTopic = relatedTopic;
                cft->participant = participant;
                cft->recordWR = recordWR;
                // The topic handed to the caller is embedded in the record and lives no longer
                // than it. _topic points back at it, so searches can copy this one pointer instead
                // of the whole area.
                rw->_topic = cft;
                rw->imutable = filter.imutable;
                rw->mutable_.filterPolicy = filter.filterPolicy;
                // The parameters are stored before the compile call, so that removing the record
                // after a compile error frees them as well.
                rw->parameters = parameters;
                rw->parameterCount = parameterCount;
                int32_t error = 0;
                const uint32_t linesBeforeCompile = QAVLog_getThreadMessageCount();
                // The null before &error stands for the previous handle, as nothing has been
                // compiled yet; an update passes the current handle there. The filter gets the
                // record's own expression copy and not the caller's string.
                void *handle = filter.imutable.compile(cft, filter.imutable.filterData, expressionCopy,
                                                       const_cast<const char **>(parameters), parameterCount,
                                                       typePlugin->typeCode, nullptr, &error);
                // The description's filterPolicy was copied in above, so the owner, handle and
                // function fields are set after it and replace whatever that copy held.
                PRESContentFilterPolicy &policy = rw->mutable_.filterPolicy;
                policy.owner = cft;
                policy.handle = handle;
                policy.evaluate = filter.imutable.evaluate;
                policy.evaluateOnSerialized = filter.imutable.evaluateOnSerialized;
                policy.fourthFunction = filter.imutable.fourthFunction;
                policy.finalize = filter.imutable.finalize;
                policy.filterData = filter.imutable.filterData;
                policy.doFilter = 1;
                rw->_numLocalEndpoint = 0;
                // The write access is given up before the record is removed below, and before
                // other users look at the new topic.
                REDACursor_finishReadWriteArea(cursor);
                // Any error number other than 0 counts as a failure here and is logged as an
                // error, unlike in PRESCft_logCompileError, which grades 1 and 2 and ignores the
                // rest. The number itself becomes the fail reason.
                if (error != 0) {
                    if (PRESCft_compilerWasSilent(linesBeforeCompile)) {
                        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                            &PRES_PARTICIPANT_FILTER_COMPILE_ERROR_d, error);
                    }
                    PRESCft_setReason(failReason, error);
                    // The finalizer frees the expression and the parameter block.
                    REDACursor_removeRecord(cursor, nullptr, nullptr);
                } else {
                    // This is the single place where result is set, so a null result after the
                    // block means that some step failed and the cleanup has to run.
                    result = cft;
                }
            }
        }
    }
    if (result != nullptr) {
        PRESCft_setReason(failReason, PRES_RETCODE_OK);
        return result;
    }
    if (!recordOwnsData) {
        QAVOsapiHeap_freeString(expressionCopy);
        QAVOsapiHeap_freeString(reinterpret_cast<char *>(parameters));
    }
    // This gives back only the reference added by this call. If the name was already in use by an
    // earlier topic, that topic's own reference stays.
    if (nameReferenced) {
        PRESParticipant_removeStringWeakReference(participant, &nameWR, worker);
    }
    if (topicCounted) {
        PRESParticipant_changeLocalEndpointCountInLocalTopic(participant, &relatedTopic->recordWR, -1,
                                                             worker);
    }
    if (classCounted) {
        PRESParticipant_updateReferenceCountToContentFilterType(participant, &classWR, -1, worker);
    }
    return nullptr;
}

// The caller must have placed the cursor on the record and claimed its read-write area, which is
// passed as record. The method ends that access itself, so the caller must not use the area
// afterwards.
bool PRESParticipant_destroyOneContentFilteredTopicWithCursor(PRESParticipant *participant,
                                                              int32_t *failReason, REDACursor *cursor,
                                                              void *record, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_destroyOneContentFilteredTopicWithCursor";
    PRESCft_setReason(failReason, PRES_RETCODE_ERROR);
    auto *rw = static_cast<PRESContentFilteredTopicRW *>(record);
    // Each associated reader adds one to this count. As long as one is left the topic stays in
    // place, and the caller gets PRES_RETCODE_PRECONDITION_NOT_MET, which tells this case from a
    // real failure.
    if (rw->_numLocalEndpoint != 0) {
        PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_CFT_HAS_ENDPOINTS_d,
                            rw->_numLocalEndpoint);
        PRESCft_setReason(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
        return false;
    }
    const auto *key = static_cast<const REDAWeakReference *>(REDACursor_getKey(cursor));
    const auto *ro = static_cast<const PRESContentFilteredTopicRO *>(REDACursor_getReadOnlyArea(cursor));
    if (key == nullptr || ro == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_KEY_FAILURE_s,
                            PRES_CFT_TABLE);
        return false;
    }
    // The values needed after the removal are copied out now. Once the record is removed, its key
    // and areas must not be read, and the finalizer clears several of these fields.
    const REDAWeakReference nameWR = *key;
    const REDAWeakReference relatedWR = ro->_related_topic->recordWR;
    const REDAWeakReference classWR = ro->filterClassWR;
    void *handle = rw->mutable_.filterPolicy.handle;
    void *filterData = rw->imutable.filterData;
    PRESContentFilterFinalizeFunction finalize = rw->imutable.finalize;
    PRESContentFilteredTopic *cft = rw->_topic;
    REDACursor_finishReadWriteArea(cursor);
    int alreadyRemoved = 0;
    if (!REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                            PRES_CFT_TABLE);
        return false;
    }
    PRESCft_setReason(failReason, PRES_RETCODE_OK);
    // Only the removal that really took the record out gives back the name, topic and class
    // references. A second removal of the same record still reports success but must not lower the
    // counts again.
    if (!alreadyRemoved) {
        PRESParticipant_removeStringWeakReference(participant, &nameWR, worker);
        PRESParticipant_changeLocalEndpointCountInLocalTopic(participant, &relatedWR, -1, worker);
        PRESParticipant_updateReferenceCountToContentFilterType(participant, &classWR, -1, worker);
        // A filter class may have no finalize function; its compiled handle then needs no call
        // here.
        if (finalize != nullptr) {
            finalize(cft, filterData, handle);
        }
    }
    return true;
}

// Finds the record through the handle in the topic and leaves the checks and the release of
// references to the method with the cursor. Failure to find or claim the record keeps the general
// error as the reason.
bool PRESParticipant_destroyContentFilteredTopic(PRESParticipant *participant, int32_t *failReason,
                                                 PRESContentFilteredTopic *topic, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_destroyContentFilteredTopic";
    PRESCft_setReason(failReason, PRES_RETCODE_ERROR);
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(
        participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC, true, METHOD_NAME, worker);
    if (cursor == nullptr || !PRESCft_gotoRecord(cursor, &topic->recordWR, METHOD_NAME)) {
        return false;
    }
    PRESContentFilteredTopicRW *rw = PRESCft_claim(cursor, METHOD_NAME);
    if (rw == nullptr) {
        return false;
    }
    return PRESParticipant_destroyOneContentFilteredTopicWithCursor(participant, failReason, cursor, rw,
                                                                    worker);
}

// Frees what the record owns. It also serves the removal after a failed compile, so it leaves the
// name reference and the topic and class counts alone: those are returned by the create and
// destroy methods.
void PRESParticipant_finalizeContentFilteredTopicRecord(void *participantParameter, void *key,
                                                        void *readOnlyArea, void *readWriteArea,
                                                        REDAWorker *worker) {
    (void)key;
    auto *participant = static_cast<PRESParticipant *>(participantParameter);
    auto *ro = static_cast<PRESContentFilteredTopicRO *>(readOnlyArea);
    auto *rw = static_cast<PRESContentFilteredTopicRW *>(readWriteArea);
    const PRESParticipantFinalizerHooks *hooks = participant->finalizerHooks;
    // The hook runs first because it needs the user object, which is reached through _topic and is
    // wiped in the next step. Topics made with a user object size of 0 have a null userObject and
    // get no hook call.
    if (hooks != nullptr && hooks->contentFilteredTopicHook != nullptr && rw->_topic != nullptr &&
        rw->_topic->userObject != nullptr) {
        hooks->contentFilteredTopicHook(hooks->contentFilteredTopicHookData, rw->_topic->userObject, worker);
    }
    memset(static_cast<void *>(&rw->contentFilteredTopic), 0, sizeof(rw->contentFilteredTopic));
    rw->_topic = nullptr;
    // The pointers are set to null after freeing, so the cleared record keeps no reference to
    // released memory. The parameter block needs one call, as its texts lie in the same
    // allocation.
    QAVOsapiHeap_freeString(ro->_filterExpression);
    ro->_filterExpression = nullptr;
    QAVOsapiHeap_freeString(reinterpret_cast<char *>(rw->parameters));
    rw->parameters = nullptr;
}

// Walks the whole table and returns the first user object that accept agrees to. The callback runs
// while the cursor is still open. A null accept gives null without starting a cursor.
void *PRESParticipant_findContentFilteredTopicUserObject(PRESParticipant *participant,
                                                         bool (*accept)(void *userObject, void *data),
                                                         void *data, REDAWorker *worker) {
    PRESParticipantCursorGuard guard;
    REDACursor *cursor =
        accept != nullptr
            ? PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC,
                                          false, "PRESParticipant_findContentFilteredTopicUserObject", worker)
            : nullptr;
    if (cursor == nullptr) {
        return nullptr;
    }
    REDACursor_gotoTop(cursor);
    while (REDACursor_gotoNext(cursor)) {
        PRESContentFilteredTopic *topic = nullptr;
        // Copies just the _topic pointer out of the read-write area: sizeof(topic) is the size of
        // a pointer, and the offset selects the field. A finalized record has a null _topic and is
        // passed over.
        if (REDACursor_copyReadWriteArea(cursor, nullptr, &topic, (int32_t)sizeof(topic),
                                         (int32_t)offsetof(PRESContentFilteredTopicRW, _topic), 0) &&
            topic != nullptr) {
            void *userObject = PRESUtil_getFirstMember(topic);
            // A topic without a user object is skipped, so accept never gets a null userObject.
            if (userObject != nullptr && accept(userObject, data)) {
                return userObject;
            }
        }
    }
    return nullptr;
}

bool PRESParticipant_hasContentFilteredTopicWithUserObject(PRESParticipant *participant,
                                                           const void *userObject, REDAWorker *worker) {
    // The lambda captures nothing, which lets it convert to the plain function pointer the search
    // expects; the wanted object travels through the data argument instead. A null userObject
    // answers false without a search.
    const auto same = [](void *own, void *given) { return own == given; };
    return userObject != nullptr && PRESParticipant_findContentFilteredTopicUserObject(
                                        participant, same, const_cast<void *>(userObject), worker) != nullptr;
}

// Turns the name into its weak reference first, because that reference and not the text is the
// table key. A name without one cannot belong to a topic here, so the result is null and this
// method logs nothing.
PRESContentFilteredTopic *PRESParticipant_lookupContentFilteredTopic(PRESParticipant *participant,
                                                                     const char *name, REDAWorker *worker) {
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESParticipant_lookupStringWeakReference(participant, &nameWR, name, worker)) {
        return nullptr;
    }
    PRESParticipantCursorGuard guard;
    REDACursor *cursor =
        PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC, false,
                                    "PRESParticipant_lookupContentFilteredTopic", worker);
    PRESContentFilteredTopic *topic = nullptr;
    if (cursor == nullptr || !REDACursor_gotoKeyEqual(cursor, nullptr, &nameWR) ||
        !REDACursor_copyReadWriteArea(cursor, nullptr, &topic, (int32_t)sizeof(topic),
                                      (int32_t)offsetof(PRESContentFilteredTopicRW, _topic), 0)) {
        return nullptr;
    }
    return topic;
}

// Returns the record's own string and not a copy, so the caller must not free it or use it after
// the topic is destroyed. Changing the parameters leaves it valid, since an update never replaces
// the expression.
const char *PRESContentFilteredTopic_getFilterExpression(PRESContentFilteredTopic *topic,
                                                         REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESContentFilteredTopic_getFilterExpression";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(
        topic->participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC, false, METHOD_NAME, worker);
    if (cursor == nullptr || !PRESCft_gotoRecord(cursor, &topic->recordWR, METHOD_NAME)) {
        return nullptr;
    }
    const auto *ro = static_cast<const PRESContentFilteredTopicRO *>(REDACursor_getReadOnlyArea(cursor));
    return ro != nullptr ? ro->_filterExpression : nullptr;
}

// Returns the record's own parameter block. The next successful
// PRESContentFilteredTopic_updateFilterParameters frees that block, as does the removal of the
// topic, so a caller that needs the values longer has to copy them.
char **PRESContentFilteredTopic_getFilterParameters(PRESContentFilteredTopic *topic, int32_t *failReason,
                                                    int32_t *countOut, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESContentFilteredTopic_getFilterParameters";
    PRESCft_setReason(failReason, PRES_RETCODE_ERROR);
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(
        topic->participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC, false, METHOD_NAME, worker);
    if (cursor == nullptr || !PRESCft_gotoRecord(cursor, &topic->recordWR, METHOD_NAME)) {
        return nullptr;
    }
    PRESContentFilteredTopicRW *rw = PRESCft_claim(cursor, METHOD_NAME);
    if (rw == nullptr) {
        return nullptr;
    }
    char **parameters = rw->parameters;
    if (countOut != nullptr) {
        *countOut = rw->parameterCount;
    }
    PRESCft_setReason(failReason, PRES_RETCODE_OK);
    return parameters;
}

const char *PRESContentFilteredTopic_getTopicName(PRESContentFilteredTopic *topic, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESContentFilteredTopic_getTopicName";
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    {
        PRESParticipantCursorGuard guard;
        REDACursor *cursor = PRESParticipant_startCursor(topic->participant, guard,
                                                         PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC, false,
                                                         METHOD_NAME, worker);
        if (cursor == nullptr || !PRESCft_gotoRecord(cursor, &topic->recordWR, METHOD_NAME)) {
            return nullptr;
        }
        const auto *key = static_cast<const REDAWeakReference *>(REDACursor_getKey(cursor));
        if (key == nullptr) {
            return nullptr;
        }
        // The key is copied out of the record so that the string lookup can run after the inner
        // block, when the guard and its cursor are gone.
        nameWR = *key;
    }
    return PRESParticipant_getStringFromStringWeakReference(topic->participant, &nameWR, worker);
}

// The type is that of the related topic, as a content-filtered topic has none of its own; no table
// access is needed.
const char *PRESContentFilteredTopic_getTypeName(PRESContentFilteredTopic *topic, REDAWorker *worker) {
    return PRESTopic_getTypeName(topic->relatedTopic, worker);
}

// Takes over the new parameter block whatever the outcome: it is either freed here or stored in
// the record. The caller must not free it, even after a false return.
bool PRESContentFilteredTopic_updateFilterParameters(PRESContentFilteredTopic *topic, int32_t *failReason,
                                                     char **parameters, int32_t parameterCount,
                                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESContentFilteredTopic_updateFilterParameters";
    PRESCft_setReason(failReason, PRES_RETCODE_ERROR);
    PRESParticipant *participant = topic->participant;
    const PRESTypePlugin *typePlugin =
        PRESParticipant_getTypePluginFromTopicType(participant, topic->relatedTopic, worker);
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = nullptr;
    REDACursor *groups = nullptr;
    PRESContentFilteredTopicRW *rw = nullptr;
    // Both cursors and the write access are obtained before anything changes, so a failure in this
    // chain leaves the record as it was. The || order matters, since each later test uses the
    // cursor set by an earlier one.
    if (typePlugin == nullptr ||
        (cursor =
             PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC,
                                         false, METHOD_NAME, worker)) == nullptr ||
        (groups = PRESParticipant_startCursor(
             participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_GROUP, true, METHOD_NAME, worker)) ==
            nullptr ||
        !PRESCft_gotoRecord(cursor, &topic->recordWR, METHOD_NAME) ||
        (rw = PRESCft_claim(cursor, METHOD_NAME)) == nullptr) {
        QAVOsapiHeap_freeString(reinterpret_cast<char *>(parameters));
        return false;
    }
    const auto *key = static_cast<const REDAWeakReference *>(REDACursor_getKey(cursor));
    const auto *ro = static_cast<const PRESContentFilteredTopicRO *>(REDACursor_getReadOnlyArea(cursor));
    int32_t error = 0;
    const uint32_t linesBeforeCompile = QAVLog_getThreadMessageCount();
    // The current handle is passed along with the new parameters, and the compile result replaces
    // it only on success. After an error the record keeps its parameters, count and handle fields.
    void *handle = rw->imutable.compile(rw->_topic, rw->imutable.filterData, ro->_filterExpression,
                                        const_cast<const char **>(parameters), parameterCount,
                                        typePlugin->typeCode, rw->mutable_.filterPolicy.handle, &error);
    if (error != 0) {
        QAVOsapiHeap_freeString(reinterpret_cast<char *>(parameters));
        PRESCft_logCompileError(error, linesBeforeCompile, METHOD_NAME);
        PRESCft_setReason(failReason, error);
        return false;
    }
    // The old block is freed only after the new parameters have compiled, because until then the
    // record still needs it.
    QAVOsapiHeap_freeString(reinterpret_cast<char *>(rw->parameters));
    rw->parameters = parameters;
    rw->parameterCount = parameterCount;
    rw->mutable_.filterPolicy.handle = handle;
    PRESCft_setReason(failReason, PRES_RETCODE_OK);
    // Without readers there is nobody to notify, so no property is built. The signature is not
    // renewed here either; PRESContentFilteredTopic_associateReader computes it when a reader
    // joins.
    if (rw->_numLocalEndpoint == 0) {
        return true;
    }
    PRESContentFilterProperty property;
    if (!PRESCft_buildPropertyOfRecord(participant, &property, key, ro, rw, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s,
                            PRES_CFT_PROPERTY_DATA);
        PRESCft_setReason(failReason, PRES_RETCODE_ERROR);
        return false;
    }
    // Signed before the loop, because each service receives this policy and must see the signature
    // that goes with the new parameters.
    PRESCft_sign(rw->mutable_.filterPolicy.signature, &property);
    // A key with a null reader serves as the lower bound for this topic's readers. The search
    // relies on the group keys being ordered by name, then topic, then reader, with null first.
    const PRESContentFilteredGroupKey first = {*key, topic->recordWR, nullptr};
    if (REDACursor_gotoKeyLargerOrEqual(groups, nullptr, &first)) {
        do {
            // The cursor already stands on the first candidate, hence the do loop. The first key
            // with another name or topic ends the walk, as the topic's readers lie next to each
            // other. With readers R1 and R2 of this topic and then one of another, the third key
            // breaks the loop after two notifications.
            const auto *groupKey =
                static_cast<const PRESContentFilteredGroupKey *>(REDACursor_getKey(groups));
            if (groupKey == nullptr || !PRESCft_sameWR(groupKey->contentFilteredTopicNameWR, *key) ||
                !PRESCft_sameWR(groupKey->contentFilteredTopicWR, topic->recordWR)) {
                break;
            }
            PRESService *service =
                static_cast<const PRESContentFilteredGroupRO *>(REDACursor_getReadOnlyArea(groups))->service;
            // One reader's failure, or a service without the callback, is logged as a warning, and
            // the other readers are still told. The method returns true all the same, since the
            // record already holds the new parameters.
            if (service->notifyOfContentFilterPolicyChange == nullptr ||
                !service->notifyOfContentFilterPolicyChange(service, groupKey->reader, 1,
                                                            &rw->mutable_.filterPolicy, &property, worker)) {
                PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                    "failed to update reader's filter parameters");
            }
        } while (REDACursor_gotoNext(groups));
    }
    // The property is shared by all notifications of the loop, so its buffer goes back to the pool
    // only after the last one.
    PRESCft_returnProperty(participant, &property);
    return true;
}

bool PRESContentFilteredTopic_associateReader(PRESContentFilteredTopic *topic, PRESLocalEndpoint *reader,
                                              int32_t *failReason, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESContentFilteredTopic_associateReader";
    PRESCft_setReason(failReason, PRES_RETCODE_ERROR);
    PRESParticipant *participant = topic->participant;
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(
        participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC, false, METHOD_NAME, worker);
    // The second cursor is started only if the first was, so the single test on groups below
    // covers both.
    REDACursor *groups =
        cursor == nullptr
            ? nullptr
            : PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_GROUP,
                                          true, METHOD_NAME, worker);
    if (groups == nullptr || !PRESCft_gotoRecord(cursor, &topic->recordWR, METHOD_NAME)) {
        return false;
    }
    const auto *key = static_cast<const REDAWeakReference *>(REDACursor_getKey(cursor));
    const auto *ro = static_cast<const PRESContentFilteredTopicRO *>(REDACursor_getReadOnlyArea(cursor));
    if (key == nullptr || ro == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_KEY_FAILURE_s,
                            PRES_CFT_TABLE);
        return false;
    }
    PRESContentFilteredTopicRW *rw = PRESCft_claim(cursor, METHOD_NAME);
    if (rw == nullptr) {
        return false;
    }
    // The property is built before the group record is made. If it does not fit the pool's buffer,
    // neither the group table nor the endpoint count has changed.
    PRESContentFilterProperty property;
    if (!PRESCft_buildPropertyOfRecord(participant, &property, key, ro, rw, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s,
                            PRES_CFT_PROPERTY_DATA);
        return false;
    }
    bool ok = false;
    // The key joins name, topic and reader, so one reader has at most one record for a given
    // topic. Starting with the name lets the other methods find all readers of a topic as one run
    // of keys.
    const PRESContentFilteredGroupKey groupKey = {*key, topic->recordWR, reader};
    const PRESContentFilteredGroupRO groupRO = {reader->service};
    int alreadyExisted = 0;
    if (!REDACursor_assertRecord(groups, nullptr, &alreadyExisted, nullptr, &groupKey, &groupRO)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s, PRES_CFT_GROUP_TABLE);
    } else {
        // The count follows the number of group records. Associating the same reader again finds
        // its record and sends the policy once more, but does not raise the count, since one
        // removal would then no longer bring it back.
        if (!alreadyExisted) {
            ++rw->_numLocalEndpoint;
        }
        PRESCft_sign(rw->mutable_.filterPolicy.signature, &property);
        PRESService *service = reader->service;
        ok = service->notifyOfContentFilterPolicyChange != nullptr &&
             service->notifyOfContentFilterPolicyChange(service, reader, 1, &rw->mutable_.filterPolicy,
                                                        &property, worker);
        if (ok) {
            PRESCft_setReason(failReason, PRES_RETCODE_OK);
        }
    }
    PRESCft_returnProperty(participant, &property);
    return ok;
}

// Takes no topic, because the caller names only the reader. The group key begins with the topic's
// name, so a search by reader has to walk the table.
bool PRESContentFilteredTopic_disassociateReader(PRESParticipant *participant, PRESLocalEndpoint *reader,
                                                 int32_t *failReason, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESContentFilteredTopic_disassociateReader";
    PRESCft_setReason(failReason, PRES_RETCODE_ERROR);
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(
        participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC, false, METHOD_NAME, worker);
    REDACursor *groups =
        cursor == nullptr
            ? nullptr
            : PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_GROUP,
                                          true, METHOD_NAME, worker);
    if (groups == nullptr) {
        return false;
    }
    while (REDACursor_gotoNext(groups)) {
        const auto *key = static_cast<const PRESContentFilteredGroupKey *>(REDACursor_getKey(groups));
        const auto *ro = static_cast<const PRESContentFilteredGroupRO *>(REDACursor_getReadOnlyArea(groups));
        if (key == nullptr || ro == nullptr || key->reader != reader || ro->service != reader->service) {
            continue;
        }
        // The topic's record is found and claimed before the group record is removed. If either
        // step fails, the group record and the count still agree with each other.
        if (!PRESCft_gotoRecord(cursor, &key->contentFilteredTopicWR, METHOD_NAME)) {
            return false;
        }
        PRESContentFilteredTopicRW *rw = PRESCft_claim(cursor, METHOD_NAME);
        if (rw == nullptr) {
            return false;
        }
        if (!REDACursor_removeRecord(groups, nullptr, nullptr)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                                PRES_CFT_GROUP_TABLE);
            return false;
        }
        --rw->_numLocalEndpoint;
        // The walk ends after the first match, so one call undoes at most one association.
        break;
    }
    // Reached also when no record matched: a reader without a content-filtered topic counts as
    // success.
    PRESCft_setReason(failReason, PRES_RETCODE_OK);
    return true;
}

// Looks for a reader in two steps: first under a content-filtered topic called topicName, then
// under one whose related topic has that name. foundThroughRelated is set to true only in the
// second case, so the caller can tell which match it got.
PRESLocalEndpoint *PRESContentFilteredTopic_lookupDataReader(PRESParticipant *participant,
                                                             const char *topicName, bool *foundThroughRelated,
                                                             REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESContentFilteredTopic_lookupDataReader";
    if (foundThroughRelated != nullptr) {
        *foundThroughRelated = false;
    }
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESParticipant_lookupStringWeakReference(participant, &nameWR, topicName, worker)) {
        return nullptr;
    }
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(
        participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC, false, METHOD_NAME, worker);
    REDACursor *groups =
        cursor == nullptr
            ? nullptr
            : PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_GROUP,
                                          false, METHOD_NAME, worker);
    if (groups == nullptr) {
        return nullptr;
    }
    // The first reader of the content-filtered topic whose name is nameWR.
    auto firstReaderOf = [groups](const REDAWeakReference &cftNameWR) -> PRESLocalEndpoint * {
        // An invalid topic reference and a null reader make the lower bound for the name, relying
        // on both sorting first. The search may stop at a key of the next name, so the name is
        // compared again before the reader is used.
        const PRESContentFilteredGroupKey first = {cftNameWR, REDA_WEAK_REFERENCE_INVALID, nullptr};
        if (!REDACursor_gotoKeyLargerOrEqual(groups, nullptr, &first)) {
            return nullptr;
        }
        const auto *key = static_cast<const PRESContentFilteredGroupKey *>(REDACursor_getKey(groups));
        if (key == nullptr || !PRESCft_sameWR(key->contentFilteredTopicNameWR, cftNameWR)) {
            return nullptr;
        }
        return static_cast<PRESLocalEndpoint *>(key->reader);
    };
    // A content-filtered topic of that name without readers does not end the lookup; the second
    // step still runs.
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &nameWR)) {
        PRESLocalEndpoint *reader = firstReaderOf(nameWR);
        if (reader != nullptr) {
            return reader;
        }
    }
    REDACursor_gotoTop(cursor);
    while (REDACursor_gotoNext(cursor)) {
        const auto *key = static_cast<const REDAWeakReference *>(REDACursor_getKey(cursor));
        const auto *ro = static_cast<const PRESContentFilteredTopicRO *>(REDACursor_getReadOnlyArea(cursor));
        if (key == nullptr || ro == nullptr) {
            continue;
        }
        // The names are compared as text because the record holds the related topic as a pointer
        // and not as a name reference. This needs a walk over all content-filtered topics, which
        // is why the direct key lookup comes first.
        const char *relatedName = PRESTopic_getTopicName(ro->_related_topic, worker);
        if (relatedName == nullptr || strcmp(relatedName, topicName) != 0) {
            continue;
        }
        PRESLocalEndpoint *reader = firstReaderOf(*key);
        if (reader != nullptr) {
            if (foundThroughRelated != nullptr) {
                *foundThroughRelated = true;
            }
            return reader;
        }
    }
    return nullptr;
}

// Builds the filter for a reader whose property is given as a block of bytes. The steps go from
// checks on the block to the class lookup, the compile call and the signature; a policy is in
// force only when doFilter is 1.
bool PRESParticipant_createContentFilteredTopicPolicy(PRESParticipant *participant, int32_t *failReason,
                                                      void *owner, const PRESContentFilterProperty *property,
                                                      PRESContentFilterPolicy *policyOut,
                                                      const PRESContentFilterPolicy *previousPolicy,
                                                      void *typeCode, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_createContentFilteredTopicPolicy";
    // Cleared first, so each failure below leaves a policy that does not filter, even where the
    // lookup or the compile call has already filled in some of its other fields.
    policyOut->doFilter = 0;
    PRESCft_setReason(failReason, PRES_RETCODE_ERROR);
    if (property == nullptr || property->contentFilteredTopicName == nullptr) {
        PRESCft_setReason(failReason, PRES_RETCODE_OK);
        return true;  // the reader filters nothing
    }
    if (property->relatedTopicName == nullptr || property->filterExpression == nullptr ||
        property->filterClassName == nullptr) {
        return false;
    }
    // The property came from the network: its count is checked before any parameter is
    // written, and every string it points at must end inside its length.
    if (property->parameterCount < 0 || property->parameterCount > PRES_CONTENT_FILTER_MAX_PARAMETERS) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_FILTER_TOO_MANY_PARAMETERS_dd,
                            property->parameterCount, PRES_CONTENT_FILTER_MAX_PARAMETERS);
        PRESCft_setReason(failReason, PRES_RETCODE_OUT_OF_RESOURCES);
        return false;
    }
    const char *begin = property->buffer;
    // All later checks compare against end, which is computed from length, so length itself must
    // first be shown to be positive and within the buffer.
    if (begin == nullptr || property->length < 1 || property->length > property->maximumLength) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_INVALID_s, "content filter property");
        return false;
    }
    const char *end = begin + property->length;
    const char *parameters[PRES_CONTENT_FILTER_MAX_PARAMETERS];
    const char *next = property->parameters;
    bool wellFormed = PRESCft_endOfString(property->filterExpression, begin, end) != nullptr &&
                      PRESCft_endOfString(property->filterClassName, begin, end) != nullptr;
    // Each round finds the end of one parameter and starts the next one byte later. If length is
    // 13 and the parameter "5" starts at offset 11, its NUL is at 12 and next becomes 13, which
    // equals end. A count of 1 is then accepted, while a count of 2 fails in the second round.
    for (int32_t i = 0; wellFormed && i < property->parameterCount; ++i) {
        const char *nul = PRESCft_endOfString(next, begin, end);
        if (nul == nullptr) {
            wellFormed = false;
            break;
        }
        parameters[i] = next;
        next = nul + 1;
    }
    if (!wellFormed) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_INVALID_s, "content filter property");
        return false;
    }
    PRESContentFilterCompileFunction compile = nullptr;
    REDAWeakReference classWR = REDA_WEAK_REFERENCE_INVALID;
    // The false argument asks for no user count on the filter class, in contrast to the creation
    // of a topic, and this method accordingly gives none back.
    if (!PRESParticipant_lookupContentFilterType(participant, property->filterClassName, &compile,
                                                 &policyOut->evaluate, &policyOut->evaluateOnSerialized,
                                                 &policyOut->fourthFunction, &policyOut->finalize,
                                                 &policyOut->filterData, &classWR, false, worker)) {
        return false;
    }
    int32_t error = 0;
    const uint32_t linesBeforeCompile = QAVLog_getThreadMessageCount();
    // The parameters array is a local variable, and its entries point into the property's buffer.
    // A compile function therefore must not keep the array for later use.
    policyOut->handle = compile(owner, policyOut->filterData, property->filterExpression, parameters,
                                property->parameterCount, typeCode,
                                previousPolicy != nullptr ? previousPolicy->handle : nullptr, &error);
    if (error != 0) {
        PRESCft_logCompileError(error, linesBeforeCompile, METHOD_NAME);
        PRESCft_setReason(failReason, error);
        return false;
    }
    policyOut->filterClassWR = classWR;
    policyOut->doFilter = 1;
    policyOut->owner = owner;
    // Uses the same function as local topics do, so equal property bytes give equal signatures on
    // both sides.
    PRESCft_sign(policyOut->signature, property);
    PRESCft_setReason(failReason, PRES_RETCODE_OK);
    return true;
}

// Copies a property into a buffer the destination already owns and rebuilds the pointers so that
// they refer to that buffer. The source's pointers cannot simply be assigned, as they would still
// lead into the source's buffer.
bool PRESContentFilterProperty_copy(PRESContentFilterProperty *destination,
                                    const PRESContentFilterProperty *source) {
    // One byte more than length is required, for the NUL that lies behind it: a source length of
    // 13 needs a maximumLength of at least 14.
    if (destination->buffer == nullptr || destination->maximumLength < source->length + 1) {
        return false;
    }
    // The two arrays are read in step, so entry i of both must mean the same string. Their order
    // is the packing order of PRESCft_buildProperty, which keeps the bytes, and with them the
    // signature, the same.
    char *const names[] = {source->contentFilteredTopicName, source->relatedTopicName,
                           source->filterClassName, source->filterExpression};
    char **fields[] = {&destination->contentFilteredTopicName, &destination->relatedTopicName,
                       &destination->filterClassName, &destination->filterExpression};
    char *position = destination->buffer;
    const char *end = destination->buffer + destination->maximumLength;
    for (int i = 0; i < 4; ++i) {
        if (names[i] != nullptr && !PRESCft_pack(&position, end, names[i], fields[i])) {
            return false;
        }
    }
    char *first = position;
    const char *parameter = source->parameters;
    // The parameters have no separate pointers, so the walk steps over each text and its NUL to
    // reach the next. It trusts parameterCount, which must match the number of strings stored in
    // the source.
    for (int32_t i = 0; parameter != nullptr && i < source->parameterCount; ++i) {
        if (!PRESCft_pack(&position, end, parameter, nullptr)) {
            return false;
        }
        parameter += strlen(parameter) + 1;
    }
    if (!PRESCft_pack(&position, end, "", nullptr)) {
        return false;
    }
    // These fields are set only after all strings have fitted, so a false return leaves the
    // destination's parameters, count and length unchanged.
    destination->parameters = first;
    destination->parameterCount = source->parameterCount;
    destination->length = source->length;
    return true;
}
