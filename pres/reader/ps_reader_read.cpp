// Reading and taking through a local reader (see ps_reader.h).
//
// Every operation reaches the reader's record through the worker's first "pres psReader" cursor
// and claims it, which enters the record's exclusive area: the queue, the statuses and the
// conditions of the reader change only inside it. The claim keeps its ownership mark: nothing
// called from here claims the record again through another cursor (condition and status
// condition triggers enter the same area, which is re-entrant). A listener that reads from
// inside the service's reception path finds the record's claim dropped by that path and claims
// it here through this cursor.

#include "pres/reader/ps_reader.h"

#include "commend/srr/sr_reader_service.h"
#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/reader/ps_reader_condition.h"
#include "pres/reader/ps_reader_internal.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_status.h"
#include "wire/cdr/type_plugin.h"

namespace {

// PRESPsReader_enterSampleFrame with both of its cases decided inline: a take and its loan's
// return each enter a frame for every sample. Inside the data-available listener the listener's
// own record, its reader enabled, is taken as PRESPsReader_enterSampleFrame takes it (see there
// why that thread may use it without a claim), and a reader not enabled there is refused by it
// (logged); any other caller goes through the table as that function would send it.
inline bool PRESPsReader_enterSampleFrameI(PRESPsReaderFrame *frame, PRESPsReader *reader,
                                           const char *methodName, REDAWorker *worker,
                                           const QAVLogMessageTemplate *refused = &QAVLOG_ALREADY_DESTROYED_s,
                                           const char *refusedWord = PRES_PS_SERVICE_READER_TABLE) {
    // The null tests stand first because the next test reads through the reader. A second thread
    // calling in while the listener runs finds another worker in the mark, so it fails the
    // comparison and takes the claiming path at the end.
    if (reader != nullptr && worker != nullptr && PRESPsReader_listenerWorker(reader) == worker &&
        reader->listenerRecord != nullptr) {
        PRESPsServiceReaderRW *record = reader->listenerRecord;
        // A record without a handle has no state to read, so the handle is tested before it.
        // Either miss falls through to the refusal below rather than to the table.
        if (record->handle != nullptr && record->handle->head.state == PRES_ENTITY_STATE_ENABLED) {
            // No cursor is started on this path, so the frame's cursor stays as it was constructed
            // and the frame has no claim of its own to give up.
            frame->record = record;
            frame->keyless = PRESPsReader_isKeylessKind(record->handle->head.guid.objectId);
            return true;
        }
        // The callee repeats the listener test, finds it true again and lets
        // PRESPsReader_acceptRecord log with the caller's own message. That keeps logging out of
        // the inlined code.
        return PRESPsReader_enterSampleFrame(frame, reader, methodName, worker, refused, refusedWord);
    }
    // A null reader or worker also arrives here, and PRESPsReader_enterFrame logs it as a failed
    // precondition.
    return PRESPsReader_enterFrame(frame, reader, false, PRESPsReaderStateCheck::ENABLED, methodName, worker,
                                   refused, refusedWord);
}

// Clears the status bit of a condition that has it. One without it has nothing to reset: its
// trigger is already false when no bit is left, or stays true for the bits it keeps.
void PRESPsReader_resetStatusIfRaised(PRESStatusCondition *condition, PRESStatusKind status,
                                      REDAWorker *worker) {
    if ((condition->changedStatuses & status) != 0) {
        PRESStatusCondition_resetStatusChanges(condition, status, worker);
    }
}

// What the application has seen is no longer news: the reader's data available and its
// subscriber's data on readers go, flags and status bits both.
void PRESPsReader_clearDataAvailable(PRESPsServiceReaderRW *record, REDAWorker *worker) {
    PRESPsReader *handle = record->handle;
    // The flag is dropped without a test because writing 0 twice costs nothing, while the status
    // bit goes through the condition and is reset only if raised.
    handle->dataAvailablePending = 0;
    PRESPsReader_resetStatusIfRaised(&handle->statusCondition, PRES_STATUS_DATA_AVAILABLE, worker);
    // A reader may have no group, and then only its own news is cleared. With one, a single
    // reader's read clears the flag shared by the whole group, even if its other readers still
    // hold unread samples.
    PRESPsReaderGroup *group = handle->group;
    if (group != nullptr) {
        group->dataOnReadersPending = 0;
        PRESPsReader_resetStatusIfRaised(&group->statusCondition, PRES_STATUS_DATA_ON_READERS, worker);
    }
}

// Once the queue gave samples up after it had no room for a reliable writer's: the reliable
// reader asks for what it misses now rather than at the writer's next HEARTBEAT. Called after
// the frame is left, so that the reader service claims its records on its own.
void PRESPsReader_tellRoomFreed(PRESPsReader *reader, bool roomFreed, REDAWorker *worker) {
    // Reads, takes that lent nothing and readers that were not waiting for room all end here.
    if (!roomFreed) {
        return;
    }
    PRESPsService *service = reinterpret_cast<PRESPsService *>(reader->head.service);
    // A service without a reliable reader service has nobody to tell, so the freed room is simply
    // left for what arrives next.
    if (service->srReaderService != nullptr) {
        // The reader is named by its object id, not by its record: the frame is gone by now, and a
        // record pointer kept from it could no longer be relied on.
        COMMENDSrReaderService_onRoomFreed(service->srReaderService, reader->head.guid.objectId, worker);
    }
}

// True (and the mark cleared) when the reader waits for room and the call gave some back.
bool PRESPsReader_takeRoomWanted(PRESPsServiceReaderRW *record, bool gaveBack) {
    // A call that gave nothing back leaves the mark set for a later one. With roomWanted at 1, a
    // read passes false and the mark stays 1; a take that lent three samples passes true, the mark
    // goes to 0 and the result is true.
    if (!gaveBack || record->roomWanted == 0) {
        return false;
    }
    // Clearing happens while the caller is still in its frame, so one waiting period leads to one
    // notice. A later call reports room again only if the mark was set anew in between.
    record->roomWanted = 0;
    return true;
}

// The flavours of read and take, each with its words for the two queues.
enum PRESPsReaderAccess {
    // The values are row numbers in the table of PRESPsReader_accessWord. They must start at 0,
    // without gaps and in the same order as its rows, or a failure is logged under another
    // operation's name.
    PRES_PS_READER_TAKE = 0,
    PRES_PS_READER_READ,
    PRES_PS_READER_TAKE_INSTANCE,
    PRES_PS_READER_READ_INSTANCE,
    PRES_PS_READER_TAKE_NEXT_INSTANCE,
    PRES_PS_READER_READ_NEXT_INSTANCE,
    // The two next-sample values serve for log words and must not reach PRESPsReader_callCollator
    // or PRESPsReader_callQueue: the default case there would run them as next-instance calls,
    // with a different argument list in mind.
    PRES_PS_READER_TAKE_NEXT_SAMPLE,
    PRES_PS_READER_READ_NEXT_SAMPLE,
};

const char *PRESPsReader_accessWord(PRESPsReaderAccess access, bool keyless) {
    // The first column is for keyed readers, the second for keyless ones.
    // PRES_PS_READER_READ_INSTANCE is 3, so a keyless reader gets words[3][1], "queue
    // readInstance".
    static const char *const words[][2] = {
        {"collator take", "queue take"},
        {"collator read", "queue read"},
        {"collator takeInstance", "queue takeInstance"},
        {"collator readInstance", "queue readInstance"},
        {"collator takeNextInstance", "queue takeNextInstance"},
        {"collator readNextInstance", "queue readNextInstance"},
        {"collator takeNextSample", "queue takeNextSample"},
        {"collator readNextSample", "queue readNextSample"},
    };
    return words[access][keyless ? 1 : 0];
}

// One read or take as the caller asked for it.
struct PRESPsReaderRequest {
    // Selects the queue function, the log words and whether the call can give room back; the
    // remaining fields are mostly handed on unchanged.
    PRESPsReaderAccess access;
    int32_t *failReason;
    int32_t *detailedFailure;  // the caller's, for the instance flavours (may be NULL)
    void ***samples;
    // Purely an output: what the caller had in it is overwritten with 0 before the reader is even
    // looked at. The limit on the number of samples is maxSamples.
    int32_t *count;
    PRESSampleInfo ***infos;
    // Filled for reads as well as takes, and given back to PRESPsReader_finish with the samples
    // and infos when the loan ends.
    PRESPsReaderLoanToken *token;
    int32_t maxSamples;
    // Null for the plain take and read, whose queue calls do not pass it on.
    const PRESInstanceHandle *instance;  // the instance, or the previous one
    int32_t sampleStateMask;
    int32_t viewStateMask;
    int32_t instanceStateMask;
    // -1 when the call comes without a query. The instance flavours carry it but do not hand it to
    // the queue, so a query cannot narrow them.
    int32_t querySlot;
};

// detailedFailure: the queue's own code of the instance flavours, apart from the caller's.
int PRESPsReader_callCollator(PRESCstReaderCollator *collator, const PRESPsReaderRequest &r,
                              int32_t *detailedFailure, PRESReaderStateMask *stateMask,
                              PRESQuerySlotChanges *changes) {
    // The two functions of a pair are picked by a conditional and called with one argument list,
    // so a take and its read must keep the same signature.
    switch (r.access) {
        case PRES_PS_READER_TAKE:
        case PRES_PS_READER_READ:
            return (r.access == PRES_PS_READER_TAKE ? PRESCstReaderCollator_take
                                                    : PRESCstReaderCollator_read)(
                collator, r.count, r.failReason, r.samples, r.infos, r.token, r.maxSamples, r.sampleStateMask,
                r.viewStateMask, r.instanceStateMask, r.querySlot, stateMask, changes);
        // These are the calls that report a code of their own beside failReason, and it comes
        // before failReason in the list. Both are int32_t pointers, so swapping them would still
        // compile.
        case PRES_PS_READER_TAKE_INSTANCE:
        case PRES_PS_READER_READ_INSTANCE:
            return (r.access == PRES_PS_READER_TAKE_INSTANCE ? PRESCstReaderCollator_takeInstance
                                                             : PRESCstReaderCollator_readInstance)(
                collator, r.count, detailedFailure, r.failReason, r.samples, r.infos, r.token, r.maxSamples,
                r.instance, r.sampleStateMask, r.viewStateMask, r.instanceStateMask, stateMask, changes);
        // The next-instance pair has both a starting instance and a query slot, unlike the
        // instance pair above, which has no slot.
        default:
            return (r.access == PRES_PS_READER_TAKE_NEXT_INSTANCE ? PRESCstReaderCollator_takeNextInstance
                                                                  : PRESCstReaderCollator_readNextInstance)(
                collator, r.count, r.failReason, r.samples, r.infos, r.token, r.maxSamples, r.instance,
                r.sampleStateMask, r.viewStateMask, r.instanceStateMask, r.querySlot, stateMask, changes);
    }
}

// The keyless counterpart of PRESPsReader_callCollator. Its instance calls have no detailed code,
// so a keyless reader's failure cannot be told apart as a missing instance, and the caller's
// detail stays at PRES_RETCODE_ERROR.
int PRESPsReader_callQueue(PRESPsReaderQueue *queue, const PRESPsReaderRequest &r,
                           PRESReaderStateMask *stateMask, PRESQuerySlotChanges *changes) {
    switch (r.access) {
        case PRES_PS_READER_TAKE:
        case PRES_PS_READER_READ:
            return (r.access == PRES_PS_READER_TAKE ? PRESPsReaderQueue_take : PRESPsReaderQueue_read)(
                queue, r.count, r.failReason, r.samples, r.infos, r.token, r.maxSamples, r.sampleStateMask,
                r.viewStateMask, r.instanceStateMask, r.querySlot, stateMask, changes);
        case PRES_PS_READER_TAKE_INSTANCE:
        case PRES_PS_READER_READ_INSTANCE:
            return (r.access == PRES_PS_READER_TAKE_INSTANCE ? PRESPsReaderQueue_takeInstance
                                                             : PRESPsReaderQueue_readInstance)(
                queue, r.count, r.failReason, r.samples, r.infos, r.token, r.maxSamples, r.instance,
                r.sampleStateMask, r.viewStateMask, r.instanceStateMask, stateMask, changes);
        default:
            return (r.access == PRES_PS_READER_TAKE_NEXT_INSTANCE ? PRESPsReaderQueue_takeNextInstance
                                                                  : PRESPsReaderQueue_readNextInstance)(
                queue, r.count, r.failReason, r.samples, r.infos, r.token, r.maxSamples, r.instance,
                r.sampleStateMask, r.viewStateMask, r.instanceStateMask, r.querySlot, stateMask, changes);
    }
}

// Tells whether the collator was handed the detailed code at all; for the other flavours that
// variable still holds its starting value.
bool PRESPsReader_isInstanceAccess(PRESPsReaderAccess access) {
    return access == PRES_PS_READER_TAKE_INSTANCE || access == PRES_PS_READER_READ_INSTANCE;
}

// A read leaves its samples in the queue and so frees nothing at the call itself.
// PRESPsReader_readOrTakeInFrame asks this before it looks at the mark for wanted room.
bool PRESPsReader_isTake(PRESPsReaderAccess access) {
    return access == PRES_PS_READER_TAKE || access == PRES_PS_READER_TAKE_INSTANCE ||
           access == PRES_PS_READER_TAKE_NEXT_INSTANCE || access == PRES_PS_READER_TAKE_NEXT_SAMPLE;
}

bool PRESPsReader_readOrTakeInFrame(PRESPsReaderFrame *frame, PRESPsReader *reader,
                                    const PRESPsReaderRequest &request, const char *methodName,
                                    bool *roomFreed, REDAWorker *worker);

// The common body of every read and take that lends samples.
bool PRESPsReader_readOrTake(PRESPsReader *reader, const PRESPsReaderRequest &request, const char *methodName,
                             REDAWorker *worker) {
    // The four outputs of a loan are required because they are written unconditionally just below.
    // The reader and the worker are not tested here; entering the frame does that.
    if (request.samples == nullptr || request.count == nullptr || request.infos == nullptr ||
        request.token == nullptr) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    // Nothing is lent until the queue says so, whatever goes wrong before.
    *request.count = 0;
    *request.samples = nullptr;
    *request.infos = nullptr;
    *request.token = 0;
    // The caller's detail starts at PRES_RETCODE_ERROR and changes only to
    // PRES_RETCODE_NO_INSTANCE. It keeps the error value after a success too, so it has a meaning
    // only when the call returned false.
    int32_t *callerDetail = request.detailedFailure;
    if (callerDetail != nullptr) {
        *callerDetail = PRES_RETCODE_ERROR;
    }
    bool roomFreed = false;
    {
        // The inner block exists for the frame's lifetime: the frame ends at the closing brace,
        // before the reliable reader service is told. With the call moved inside, that service
        // would run while this reader's record is still claimed.
        PRESPsReaderFrame frame;
        // A failure returns without any notice of room, which loses nothing: roomFreed is written
        // as the last step of a successful call, after the wanted mark was cleared.
        if (!PRESPsReader_readOrTakeInFrame(&frame, reader, request, methodName, &roomFreed, worker)) {
            return false;
        }
    }
    PRESPsReader_tellRoomFreed(reader, roomFreed, worker);
    return true;
}

bool PRESPsReader_readOrTakeInFrame(PRESPsReaderFrame *framePointer, PRESPsReader *reader,
                                    const PRESPsReaderRequest &request, const char *methodName,
                                    bool *roomFreed, REDAWorker *worker) {
    int32_t *callerDetail = request.detailedFailure;
    PRESPsReaderFrame &frame = *framePointer;
    if (!PRESPsReader_enterSampleFrameI(&frame, reader, methodName, worker)) {
        return false;
    }
    // The queue works on a copy of the trigger's states. PRESPsReader_applyStates stores the
    // result after a success; on failure the copy is dropped and this function leaves the record's
    // states alone.
    PRESReaderStateMask stateMask = frame.record->readTrigger.stateMask;
    PRESQuerySlotChanges changes;
    changes.mask = 0;  // a slot's state is written with its bit and read only under it
    // The starting value must differ from PRES_RETCODE_NO_INSTANCE, so that a collator failing
    // without a detailed code is logged as an ordinary failure.
    int32_t queueDetail = PRES_RETCODE_ERROR;
    // A keyless reader keeps its samples in the plain queue, a keyed one in the collator. The same
    // choice has to be made for persisting and for finishing the loan, which is why the frame
    // notes it once.
    const int ok = frame.keyless ? PRESPsReader_callQueue(frame.record->queue, request, &stateMask, &changes)
                                 : PRESPsReader_callCollator(frame.record->collator, request, &queueDetail,
                                                             &stateMask, &changes);
    if (!ok) {
        // A missing instance is an answer the application may expect, for example after the
        // instance was removed, so it is a warning with its own code. The flavour is tested as
        // well because only instance calls pass queueDetail on.
        if (!frame.keyless && PRESPsReader_isInstanceAccess(request.access) &&
            queueDetail == PRES_RETCODE_NO_INSTANCE) {
            PRESPsReader_log(QAVLog_LEVEL_WARNING, methodName, &QAVLOG_ANY_s, "collator no such instance");
            if (callerDetail != nullptr) {
                *callerDetail = PRES_RETCODE_NO_INSTANCE;
            }
        } else {
            // Covers everything else, including an instance call on a keyless reader. The caller's
            // detail keeps the PRES_RETCODE_ERROR set before the frame was entered.
            PRESPsReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                             PRESPsReader_accessWord(request.access, frame.keyless));
        }
        return false;
    }
    // Stored before the application sees the samples: a reader killed once it has does not take
    // them again when it comes back.
    if (*request.count > 0 && *request.infos != nullptr) {
        // The access is not looked at: samples lent by a read are persisted as well as taken ones,
        // since the application sees both.
        if (frame.keyless) {
            PRESPsReaderQueue_persistLentSamples(frame.record->queue, *request.infos, *request.count);
        } else {
            PRESCstReaderCollator_persistLentSamples(frame.record->collator, *request.infos, *request.count);
        }
    }
    // Runs for a successful call even if it lent nothing, because the queue may have changed view
    // or query states without handing out a sample.
    PRESPsReader_applyStates(frame.record, stateMask, changes, worker);
    // The count does not matter here: a successful look at the queue ends the news, even when the
    // masks let no sample through. A failed call returned earlier and leaves the data available
    // statuses raised.
    PRESPsReader_clearDataAvailable(frame.record, worker);
    *roomFreed =
        PRESPsReader_takeRoomWanted(frame.record, PRESPsReader_isTake(request.access) && *request.count > 0);
    return true;
}

// Puts the caller's arguments into one value, so that the public functions differ in little more
// than the access and the name they log under.
PRESPsReaderRequest PRESPsReader_request(PRESPsReaderAccess access, int32_t *failReason, void ***samples,
                                         int32_t *count, PRESSampleInfo ***infos,
                                         PRESPsReaderLoanToken *token, int32_t maxSamples,
                                         const PRESInstanceHandle *instance, int32_t sampleStateMask,
                                         int32_t viewStateMask, int32_t instanceStateMask,
                                         int32_t querySlot) {
    // The list is positional and must follow the order of the struct's fields; neighbours such as
    // the three masks share a type, so a swap would compile. The third entry is the caller's
    // detailed code, null until an instance flavour fills it in.
    return {access,   failReason,      nullptr,       samples,           count,    infos, token, maxSamples,
            instance, sampleStateMask, viewStateMask, instanceStateMask, querySlot};
}

// A condition of this reader: its masks and query slot for the read or take; another reader's
// fails it.
PRESPsReadCondition *PRESPsReader_ownCondition(PRESPsReader *reader, int32_t *failReason,
                                               PRESCondition *condition, const char *methodName) {
    // Written before the condition is judged, so a refusal carries this reason. With an accepted
    // condition the same pointer goes on to the queue call, and if the reader's frame is refused
    // first this value is what remains.
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_READER_PRECONDITION_NOT_MET;
    }
    // A null condition skips the conversion and ends in the same refusal as a condition of another
    // reader.
    PRESPsReadCondition *record = condition != nullptr ? PRESPsReadCondition_fromHandle(condition) : nullptr;
    // Ownership matters because the query slot is an index into one reader's slots: slot 2 of
    // another reader would select by an unrelated query here, or by none.
    if (record == nullptr || record->reader != reader) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE_s, "reader not owner");
        return nullptr;
    }
    return record;
}

// A condition without a query yields -1, the same value the calls without a condition pass, so it
// selects by its three masks alone. One whose slot has index 2 yields 2.
int32_t PRESPsReader_conditionSlot(const PRESPsReadCondition *condition) {
    return condition->querySlot != nullptr ? condition->querySlot->index : -1;
}

// Copies into the caller's own sample and info instead of lending, so there is no token and
// nothing to return through PRESPsReader_finish.
bool PRESPsReader_nextSample(PRESPsReader *reader, bool take, int *found, void *destinationSample,
                             DDS_SampleInfo *destinationInfo, const char *methodName, REDAWorker *worker) {
    // Cleared before the frame is entered, so that a refused reader also reports nothing found.
    if (found != nullptr) {
        *found = 0;
    }
    PRESPsReaderFrame frame;
    if (!PRESPsReader_enterSampleFrameI(&frame, reader, methodName, worker)) {
        return false;
    }
    // As for the lending calls, the queue changes a copy, and the record gets it after a success.
    PRESReaderStateMask stateMask = frame.record->readTrigger.stateMask;
    PRESQuerySlotChanges changes;
    changes.mask = 0;  // a slot's state is written with its bit and read only under it
    // Both queues have one function for the two flavours and take the choice as 1 or 0. The
    // collator's also needs the worker.
    const int ok =
        frame.keyless
            ? PRESPsReaderQueue_readOrTakeNextSample(take ? 1 : 0, frame.record->queue, found,
                                                     destinationSample, destinationInfo, &stateMask, &changes)
            : PRESCstReaderCollator_readOrTakeNextSample(take ? 1 : 0, frame.record->collator, found,
                                                         destinationSample, destinationInfo, &stateMask,
                                                         &changes, worker);
    if (!ok) {
        // The words come from the same table as those of the lending calls, which is the use of
        // its two next-sample rows.
        PRESPsReader_log(
            QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
            PRESPsReader_accessWord(take ? PRES_PS_READER_TAKE_NEXT_SAMPLE : PRES_PS_READER_READ_NEXT_SAMPLE,
                                    frame.keyless));
        return false;
    }
    PRESPsReader_applyStates(frame.record, stateMask, changes, worker);
    // Done whatever found says, as the lending calls do it whatever their count: a successful look
    // clears the news.
    PRESPsReader_clearDataAvailable(frame.record, worker);
    return true;
}

// The key hash of a key kind 1 key: the holder's sixteen octets with the octets of each 32-bit
// word reversed, as the four words the collator's lookup writes most significant octet first.
void PRESPsReader_keyWordsOfHolder(uint32_t words[4], const void *keyHolder) {
    // Going octet by octet, the holder needs no particular alignment and the result does not
    // depend on the machine's byte order. Unsigned octets keep values from 0x80 up from being
    // sign-extended.
    const auto *octets = static_cast<const unsigned char *>(keyHolder);
    for (int32_t i = 0; i < 4; ++i) {
        const unsigned char *o = octets + 4 * i;
        // Octets 01 02 03 04 give the word 0x04030201, which the lookup writes out as 04 03 02 01.
        // The casts come before the shifts: an octet of 0x80 or more promoted to int and shifted
        // by 24 would not fit a signed 32-bit value.
        words[i] = (uint32_t)o[3] << 24 | (uint32_t)o[2] << 16 | (uint32_t)o[1] << 8 | (uint32_t)o[0];
    }
}

}  // namespace

// ---- read and take ----

bool PRESPsReader_takeI(PRESPsReader *reader, int32_t *failReason, void ***samples, int32_t *count,
                        PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                        int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                        int32_t querySlot, REDAWorker *worker) {
    // The plain take needs no instance, so null stands in that place. Calls arriving through
    // PRESPsReader_take or PRESPsReader_takeWCondition are logged under this name.
    return PRESPsReader_readOrTake(
        reader,
        PRESPsReader_request(PRES_PS_READER_TAKE, failReason, samples, count, infos, token, maxSamples,
                             nullptr, sampleStateMask, viewStateMask, instanceStateMask, querySlot),
        "PRESPsReader_takeI", worker);
}

// A read lends its samples just as a take does, so a loan it made is ended with
// PRESPsReader_finish too; the difference is that the samples stay readable in the queue.
bool PRESPsReader_readI(PRESPsReader *reader, int32_t *failReason, void ***samples, int32_t *count,
                        PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                        int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                        int32_t querySlot, REDAWorker *worker) {
    return PRESPsReader_readOrTake(
        reader,
        PRESPsReader_request(PRES_PS_READER_READ, failReason, samples, count, infos, token, maxSamples,
                             nullptr, sampleStateMask, viewStateMask, instanceStateMask, querySlot),
        "PRESPsReader_readI", worker);
}

bool PRESPsReader_take(PRESPsReader *reader, int32_t *failReason, void ***samples, int32_t *count,
                       PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                       int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                       REDAWorker *worker) {
    // The -1 says that no query narrows the selection; the three masks decide alone.
    return PRESPsReader_takeI(reader, failReason, samples, count, infos, token, maxSamples, sampleStateMask,
                              viewStateMask, instanceStateMask, -1, worker);
}

bool PRESPsReader_read(PRESPsReader *reader, int32_t *failReason, void ***samples, int32_t *count,
                       PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                       int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                       REDAWorker *worker) {
    // As in PRESPsReader_take, no query slot is given.
    return PRESPsReader_readI(reader, failReason, samples, count, infos, token, maxSamples, sampleStateMask,
                              viewStateMask, instanceStateMask, -1, worker);
}

bool PRESPsReader_takeInstance(PRESPsReader *reader, int32_t *failReason, int32_t *detailedFailure,
                               void ***samples, int32_t *count, PRESSampleInfo ***infos,
                               PRESPsReaderLoanToken *token, int32_t maxSamples,
                               const PRESInstanceHandle *instance, int32_t sampleStateMask,
                               int32_t viewStateMask, int32_t instanceStateMask, REDAWorker *worker) {
    // The slot is -1 because an instance access cannot carry a query; the queue calls behind it
    // have no parameter for one.
    PRESPsReaderRequest request =
        PRESPsReader_request(PRES_PS_READER_TAKE_INSTANCE, failReason, samples, count, infos, token,
                             maxSamples, instance, sampleStateMask, viewStateMask, instanceStateMask, -1);
    // Has to follow the construction, which sets this field to null. Without it the caller could
    // not tell an unknown instance from another failure.
    request.detailedFailure = detailedFailure;
    return PRESPsReader_readOrTake(reader, request, "PRESPsReader_takeInstance", worker);
}

bool PRESPsReader_readInstance(PRESPsReader *reader, int32_t *failReason, int32_t *detailedFailure,
                               void ***samples, int32_t *count, PRESSampleInfo ***infos,
                               PRESPsReaderLoanToken *token, int32_t maxSamples,
                               const PRESInstanceHandle *instance, int32_t sampleStateMask,
                               int32_t viewStateMask, int32_t instanceStateMask, REDAWorker *worker) {
    // Built like the request of PRESPsReader_takeInstance; the access alone makes it a read.
    PRESPsReaderRequest request =
        PRESPsReader_request(PRES_PS_READER_READ_INSTANCE, failReason, samples, count, infos, token,
                             maxSamples, instance, sampleStateMask, viewStateMask, instanceStateMask, -1);
    // Null is allowed here: the common body tests the pointer before it writes through it.
    request.detailedFailure = detailedFailure;
    return PRESPsReader_readOrTake(reader, request, "PRESPsReader_readInstance", worker);
}

bool PRESPsReader_takeNextInstanceI(PRESPsReader *reader, int32_t *failReason, void ***samples,
                                    int32_t *count, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                    int32_t maxSamples, const PRESInstanceHandle *previousInstance,
                                    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                                    int32_t querySlot, REDAWorker *worker) {
    // The previous instance travels in the request's instance field, which for this access means
    // where to go on from rather than which instance to take.
    return PRESPsReader_readOrTake(
        reader,
        PRESPsReader_request(PRES_PS_READER_TAKE_NEXT_INSTANCE, failReason, samples, count, infos, token,
                             maxSamples, previousInstance, sampleStateMask, viewStateMask, instanceStateMask,
                             querySlot),
        "PRESPsReader_takeNextInstanceI", worker);
}

bool PRESPsReader_readNextInstanceI(PRESPsReader *reader, int32_t *failReason, void ***samples,
                                    int32_t *count, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                    int32_t maxSamples, const PRESInstanceHandle *previousInstance,
                                    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                                    int32_t querySlot, REDAWorker *worker) {
    // Since a read leaves the samples in place, a walk over the instances moves on only if the
    // caller passes the instance it was last given as the previous one.
    return PRESPsReader_readOrTake(
        reader,
        PRESPsReader_request(PRES_PS_READER_READ_NEXT_INSTANCE, failReason, samples, count, infos, token,
                             maxSamples, previousInstance, sampleStateMask, viewStateMask, instanceStateMask,
                             querySlot),
        "PRESPsReader_readNextInstanceI", worker);
}

bool PRESPsReader_takeNextInstance(PRESPsReader *reader, int32_t *failReason, void ***samples, int32_t *count,
                                   PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                                   const PRESInstanceHandle *previousInstance, int32_t sampleStateMask,
                                   int32_t viewStateMask, int32_t instanceStateMask, REDAWorker *worker) {
    // No query slot, so the search for the next instance goes by the masks alone.
    return PRESPsReader_takeNextInstanceI(reader, failReason, samples, count, infos, token, maxSamples,
                                          previousInstance, sampleStateMask, viewStateMask, instanceStateMask,
                                          -1, worker);
}

bool PRESPsReader_readNextInstance(PRESPsReader *reader, int32_t *failReason, void ***samples, int32_t *count,
                                   PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                                   const PRESInstanceHandle *previousInstance, int32_t sampleStateMask,
                                   int32_t viewStateMask, int32_t instanceStateMask, REDAWorker *worker) {
    // The -1 again stands for no query.
    return PRESPsReader_readNextInstanceI(reader, failReason, samples, count, infos, token, maxSamples,
                                          previousInstance, sampleStateMask, viewStateMask, instanceStateMask,
                                          -1, worker);
}

// ---- through a condition ----

bool PRESPsReader_takeWCondition(PRESPsReader *reader, int32_t *failReason, void ***samples, int32_t *count,
                                 PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                                 PRESCondition *condition, REDAWorker *worker) {
    // The condition is judged before the request is built. A refused one therefore returns with
    // count, samples, infos and token as the caller left them, unlike a failure inside
    // PRESPsReader_takeI, which comes after they were cleared.
    const PRESPsReadCondition *c =
        PRESPsReader_ownCondition(reader, failReason, condition, "PRESPsReader_takeWCondition");
    // The short circuit is what allows the masks to be read: the right-hand side runs only with an
    // accepted condition. The caller passes no masks of its own, as the condition's replace them.
    return c != nullptr && PRESPsReader_takeI(reader, failReason, samples, count, infos, token, maxSamples,
                                              c->sampleStateMask, c->viewStateMask, c->instanceStateMask,
                                              PRESPsReader_conditionSlot(c), worker);
}

bool PRESPsReader_readWCondition(PRESPsReader *reader, int32_t *failReason, void ***samples, int32_t *count,
                                 PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                                 PRESCondition *condition, REDAWorker *worker) {
    // Refuses a null condition or another reader's, with the reason in failReason and the loan
    // outputs untouched.
    const PRESPsReadCondition *c =
        PRESPsReader_ownCondition(reader, failReason, condition, "PRESPsReader_readWCondition");
    // Masks and slot both come from the condition, so the read selects by the criteria the
    // condition was made with.
    return c != nullptr && PRESPsReader_readI(reader, failReason, samples, count, infos, token, maxSamples,
                                              c->sampleStateMask, c->viewStateMask, c->instanceStateMask,
                                              PRESPsReader_conditionSlot(c), worker);
}

bool PRESPsReader_takeNextInstanceWCondition(PRESPsReader *reader, int32_t *failReason, void ***samples,
                                             int32_t *count, PRESSampleInfo ***infos,
                                             PRESPsReaderLoanToken *token, int32_t maxSamples,
                                             const PRESInstanceHandle *previousInstance,
                                             PRESCondition *condition, REDAWorker *worker) {
    // Ownership is checked first here too, so a wrong condition never starts the search for an
    // instance.
    const PRESPsReadCondition *c =
        PRESPsReader_ownCondition(reader, failReason, condition, "PRESPsReader_takeNextInstanceWCondition");
    // The previous instance says where the search starts, and the condition's masks and query say
    // which samples count. Both reach the queue in one request.
    return c != nullptr &&
           PRESPsReader_takeNextInstanceI(reader, failReason, samples, count, infos, token, maxSamples,
                                          previousInstance, c->sampleStateMask, c->viewStateMask,
                                          c->instanceStateMask, PRESPsReader_conditionSlot(c), worker);
}

bool PRESPsReader_readNextInstanceWCondition(PRESPsReader *reader, int32_t *failReason, void ***samples,
                                             int32_t *count, PRESSampleInfo ***infos,
                                             PRESPsReaderLoanToken *token, int32_t maxSamples,
                                             const PRESInstanceHandle *previousInstance,
                                             PRESCondition *condition, REDAWorker *worker) {
    // The method's own name is passed for the refusal, while a failure further on is logged by
    // PRESPsReader_readNextInstanceI under that function's name.
    const PRESPsReadCondition *c =
        PRESPsReader_ownCondition(reader, failReason, condition, "PRESPsReader_readNextInstanceWCondition");
    // Repeating the call with the instance just returned walks through the instances that have
    // samples matching the condition, without removing them.
    return c != nullptr &&
           PRESPsReader_readNextInstanceI(reader, failReason, samples, count, infos, token, maxSamples,
                                          previousInstance, c->sampleStateMask, c->viewStateMask,
                                          c->instanceStateMask, PRESPsReader_conditionSlot(c), worker);
}

// ---- one sample copied out ----

bool PRESPsReader_takeNextSample(PRESPsReader *reader, int *found, void *destinationSample,
                                 DDS_SampleInfo *destinationInfo, REDAWorker *worker) {
    // Shares its body with the read below; the flag picks both the queue's behaviour and the words
    // of a failure.
    return PRESPsReader_nextSample(reader, true, found, destinationSample, destinationInfo,
                                   "PRESPsReader_takeNextSample", worker);
}

// The sample stays in the queue. What moves a later call on to another sample is the state the
// queue keeps, not anything held here.
bool PRESPsReader_readNextSample(PRESPsReader *reader, int *found, void *destinationSample,
                                 DDS_SampleInfo *destinationInfo, REDAWorker *worker) {
    return PRESPsReader_nextSample(reader, false, found, destinationSample, destinationInfo,
                                   "PRESPsReader_readNextSample", worker);
}

// ---- the end of a loan ----

static void PRESPsReader_finishInFrame(PRESPsReaderFrame &frame, void **samples, int32_t count,
                                       PRESSampleInfo **infos, PRESPsReaderLoanToken token,
                                       REDAWorker *worker);

// Ends a loan made by any lending call, read or take. It expects the samples, count, infos and
// token as they were handed out. There is no result: a refused reader is logged and the queue is
// not told of the return.
void PRESPsReader_finish(PRESPsReader *reader, void **samples, int32_t count, PRESSampleInfo **infos,
                         PRESPsReaderLoanToken token, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsReader_finish";
    bool roomFreed = false;
    {
        // The same narrow scope as in PRESPsReader_readOrTake: the frame must end before the
        // reliable reader service is told of the room.
        PRESPsReaderFrame frame;
        if (!PRESPsReader_enterSampleFrameI(&frame, reader, METHOD_NAME, worker)) {
            return;
        }
        PRESPsReader_finishInFrame(frame, samples, count, infos, token, worker);
        // Any loan with samples counts as room given back, a read's included, since samples out on
        // loan can hold their places until returned. An empty loan leaves the mark for a later
        // call. It stays inside the block because it changes the record.
        roomFreed = PRESPsReader_takeRoomWanted(frame.record, count > 0);
    }
    PRESPsReader_tellRoomFreed(reader, roomFreed, worker);
}

static void PRESPsReader_finishInFrame(PRESPsReaderFrame &frame, void **samples, int32_t count,
                                       PRESSampleInfo **infos, PRESPsReaderLoanToken token,
                                       REDAWorker *worker) {
    // Returning samples may change which states are present in the queue, so the trigger's states
    // are taken up and applied here as for a read.
    PRESReaderStateMask stateMask = frame.record->readTrigger.stateMask;
    PRESQuerySlotChanges changes;
    changes.mask = 0;  // a slot's state is written with its bit and read only under it
    if (frame.keyless) {
        // The plain queue wants a length for the samples and another for the infos, and both are
        // the loan's count. It does not use the token.
        PRESPsReaderQueue_finish(frame.record->queue, samples, count, infos, count, &stateMask, &changes);
    } else {
        // The collator finds the loan by its token and needs a single count for both arrays.
        PRESCstReaderCollator_finish(frame.record->collator, samples, token, infos, count, &stateMask,
                                     &changes, worker);
    }
    // Finishing reads nothing new: data available stays as it is.
    PRESPsReader_applyStates(frame.record, stateMask, changes, worker);
}

// ---- copies, keys and handles ----

bool PRESPsReader_copyToSampleArray(PRESPsReader *reader, void *destination, void **samples,
                                    int32_t elementSize, int32_t count, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsReader_copyToSampleArray";
    PRESPsReaderFrame frame;
    // The caller's words replace the default ones, so a reader that is not enabled is reported as
    // such here rather than as already destroyed.
    if (!PRESPsReader_enterSampleFrameI(&frame, reader, METHOD_NAME, worker, &QAVLOG_ANY_FAILURE_s,
                                        "endpoint not enabled")) {
        return false;
    }
    // Zero or a negative count succeeds without touching either array, but only after the reader
    // was found enabled.
    if (count < 1) {
        return true;
    }
    // The type's own copy function is used with this reader's endpoint data, because a sample may
    // own memory that a plain copy of its bytes would leave shared with the lent one.
    const PRESTypePlugin *plugin = frame.record->typePlugin;
    auto *to = static_cast<char *>(destination);
    for (int32_t i = 0; i < count; ++i) {
        // elementSize is the distance between elements: with 48, the third element (i = 2) starts
        // at octet 96. Both factors are widened before the product, since 50000 elements of 50000
        // octets reach offsets above 2147483647, the largest int32_t.
        if (!plugin->copySample(frame.record->endpointData, to + (size_t)i * (size_t)elementSize,
                                samples[i])) {
            // The elements before this one are already copied and stay so; the caller cannot take
            // the array as unwritten after a failure.
            return false;
        }
    }
    return true;
}

// Gives the key of a known instance, the opposite direction to PRESPsReader_lookupInstance.
// Several outcomes return true without writing the holder, so the result alone does not prove that
// a key was delivered.
bool PRESPsReader_getReaderKey(PRESPsReader *reader, int32_t *failReason, void *keyHolder,
                               const PRESInstanceHandle *instance, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsReader_getReaderKey";
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    PRESPsReaderFrame frame;
    if (!PRESPsReader_enterSampleFrameI(&frame, reader, METHOD_NAME, worker)) {
        return false;
    }
    // A reader without keys has nothing to fill in: the call succeeds and the holder stays as the
    // caller left it.
    if (!PRESPsReader_isKeyedKind(frame.record->handle->head.guid.objectId)) {
        return true;
    }
    int32_t failCode = 0;
    int ok = 0;
    switch (frame.record->typePlugin->getKeyKind()) {
        // The endpoint is of a keyed kind but its type has no key, so no key can be given. The
        // reason stays at PRES_RETCODE_ERROR and nothing is logged here.
        case PRES_TYPEPLUGIN_NO_KEY:
            return false;
        // This key is handled as raw octets, so the holder is passed as an octet array instead of
        // as a typed sample.
        case PRES_TYPEPLUGIN_GUID_KEY:
            ok = PRESCstReaderCollator_getKeyX(frame.record->collator, &failCode,
                                               static_cast<unsigned char *>(keyHolder), instance, worker);
            break;
        case PRES_TYPEPLUGIN_USER_KEY:
            ok = PRESCstReaderCollator_getKey(frame.record->collator, &failCode, keyHolder, instance, worker);
            break;
        // Other key kinds succeed with the holder untouched, as for a keyless reader.
        default:
            return true;
    }
    // A missing instance alone gets a message and its own reason. Another failure of the collator
    // returns false with the PRES_RETCODE_ERROR set at the start.
    if (!ok && failCode == PRES_CST_READER_COLLATOR_KEY_NO_INSTANCE) {
        PRESPsReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                         "collator getKey no instance");
        if (failReason != nullptr) {
            *failReason = PRES_RETCODE_NO_INSTANCE;
        }
    }
    return ok != 0;
}

// The handle is the whole answer and starts as nil: a refused reader, a keyless one and a key kind
// not handled below all leave it so. The caller cannot tell these cases from one another.
void PRESPsReader_lookupInstance(PRESPsReader *reader, const void *keyHolder, PRESInstanceHandle *instance,
                                 REDAWorker *worker) {
    *instance = PRES_INSTANCE_HANDLE_NIL;
    PRESPsReaderFrame frame;
    // The order of the two tests matters, because the frame has a record only once entering it
    // succeeded.
    if (!PRESPsReader_enterSampleFrameI(&frame, reader, "PRESPsReader_lookupInstance", worker) ||
        !PRESPsReader_isKeyedKind(frame.record->handle->head.guid.objectId)) {
        return;
    }
    switch (frame.record->typePlugin->getKeyKind()) {
        case PRES_TYPEPLUGIN_GUID_KEY: {
            uint32_t words[4];
            // The collator looks this kind up by key hash, so the holder is first turned into the
            // four words; a user key goes in as it is.
            PRESPsReader_keyWordsOfHolder(words, keyHolder);
            PRESCstReaderCollator_lookupInstanceFromKey(frame.record->collator, words, instance);
            break;
        }
        case PRES_TYPEPLUGIN_USER_KEY:
            PRESCstReaderCollator_lookupInstance(frame.record->collator, keyHolder, instance);
            break;
        // No lookup is possible for the other kinds, and the handle keeps the nil written at the
        // start.
        default:
            break;
    }
}

// ---- the frame every reader operation runs in ----

// The record as enterFrame finds it: the reader's state checked, the queue kind noted.
static bool PRESPsReader_acceptRecord(PRESPsReaderFrame *frame, PRESPsServiceReaderRW *record,
                                      PRESPsReaderStateCheck check, const char *methodName,
                                      const QAVLogMessageTemplate *refused, const char *refusedWord) {
    // A record that lost its handle counts as destroyed. Both checks refuse that state, which is
    // what allows the handle to be used without a further test once the record is accepted.
    const int32_t state =
        record->handle != nullptr ? record->handle->head.state : PRES_ENTITY_STATE_DESTROYED;
    // The strict check lets only an enabled reader through. The other one also accepts a reader
    // not enabled yet and refuses it only once its destruction has begun.
    const bool accepted =
        check == PRESPsReaderStateCheck::ENABLED
            ? state == PRES_ENTITY_STATE_ENABLED
            : state != PRES_ENTITY_STATE_BEING_DESTROYED && state != PRES_ENTITY_STATE_DESTROYED;
    if (!accepted) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, methodName, refused, refusedWord);
        return false;
    }
    // The frame is filled in only on acceptance; after a refusal the caller must not use its
    // record or its queue kind.
    frame->record = record;
    frame->keyless = PRESPsReader_isKeylessKind(record->handle->head.guid.objectId);
    return true;
}

// PRESPsReader_enterSampleFrameI decides the same two cases inline, so a change to the listener
// test or to the state required here has to be made there as well.
bool PRESPsReader_enterSampleFrame(PRESPsReaderFrame *frame, PRESPsReader *reader, const char *methodName,
                                   REDAWorker *worker, const QAVLogMessageTemplate *refused,
                                   const char *refusedWord) {
    // Only this thread stores its own worker in the mark, and clears it before it leaves the
    // area: finding it there means this thread is inside the listener, holding the area, so the
    // marked record stays in the table and no other thread changes it while the frame lasts. The
    // record is changed without a claim, as the new-data call around the listener changes it:
    // nothing copies a reader's record without its area.
    if (reader != nullptr && worker != nullptr && PRESPsReader_listenerWorker(reader) == worker &&
        reader->listenerRecord != nullptr) {
        // The check is the one claimed callers get: being inside the listener spares the claim,
        // not the requirement that the reader is enabled.
        return PRESPsReader_acceptRecord(frame, reader->listenerRecord, PRESPsReaderStateCheck::ENABLED,
                                         methodName, refused, refusedWord);
    }
    return PRESPsReader_enterFrame(frame, reader, false, PRESPsReaderStateCheck::ENABLED, methodName, worker,
                                   refused, refusedWord);
}

bool PRESPsReader_enterFrame(PRESPsReaderFrame *frame, PRESPsReader *reader, bool lock,
                             PRESPsReaderStateCheck check, const char *methodName, REDAWorker *worker,
                             const QAVLogMessageTemplate *refused, const char *refusedWord) {
    // Must come first, as the service is read through the reader and the cursor belongs to the
    // worker.
    if (reader == nullptr || worker == nullptr) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    const char *const tableName = PRES_PS_SERVICE_READER_TABLE;
    auto *service = reinterpret_cast<PRESPsService *>(reader->head.service);
    // Cursor 0 is the worker's first one for this table. It goes into the frame at once, so the
    // frame also has it when one of the later steps fails.
    frame->cursor = PRESPsService_startCursor(&service->readerTable, 0, tableName, lock, methodName, worker);
    if (frame->cursor == nullptr) {
        return false;
    }
    // The reader holds a weak reference to its record, which may have left the table in the
    // meantime. Of the failures here this one alone sets gone, so a caller can tell a removed
    // record from a refused one.
    if (!REDACursor_gotoWeakReference(frame->cursor, nullptr, &reader->recordWR)) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, tableName);
        frame->gone = true;
        return false;
    }
    // This is the claim itself: from here the record may be read and changed, and before it not
    // even the state could be relied on.
    auto *record = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(frame->cursor));
    if (record == nullptr) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
        return false;
    }
    // The state is judged after the claim, not before: otherwise the reader could be destroyed
    // between the test and its use.
    return PRESPsReader_acceptRecord(frame, record, check, methodName, refused, refusedWord);
}
