// The anonymous writer's answers and timed events: the ACKNACK of a matched remote reader
// (interpreter listener, on a receive thread), the delayed answer (send-data event), and the
// periodic broadcast and heartbeat events (event thread).
//
// An answer goes only to a locator of the remote reader that sent the ACKNACK, as the writer
// matched it; the message's reply locator (INFO_REPLY, which nothing authenticates) selects
// among those locators and is never a destination of its own. The answer holds an addition of
// that destination of its own, taken before and released after the send (a delayed answer
// keeps it in its group record until the event has answered), so a remote reader removed
// meanwhile cannot take the destination from under it.
//
// Events carry the writer's weak reference and an epoch; one that finds the writer gone or the
// epoch changed ends without effect. A transient failure (no sample at the last number, a
// message that cannot be sent) skips one broadcast and keeps the schedule.

#include <cstring>

#include "commend/anonymous/anon_writer_internal.h"
#include "commend/anonymous/anon_writer_service.h"
#include "commend/common/cursor.h"
#include "commend/facade/facade.h"
#include "platform/osapi/host.h"
#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "wire/mig/entity_submessage.h"

namespace {

constexpr const char *COMMENDAnonWriter_BROADCAST_EVENT_NAME = "COMMENDAnonWriterService_onBroadcastEvent";

// The most destinations of one remote reader an answer chooses among.
constexpr int32_t COMMEND_ANON_WRITER_ANSWER_CHOICES = 16;

bool COMMENDAnonWriter_isZeroAddress(const QAVNetioAddress *address) {
    for (uint8_t octet : address->octets) {
        if (octet != 0) {
            return false;
        }
    }
    return true;
}

// The transport class an address belongs to: the IPv4 form (the first twelve octets zero) to
// UDPv4, any other to UDPv6.
int32_t COMMENDAnonWriter_classOfAddress(const QAVNetioAddress *address) {
    for (int i = 0; i < 12; ++i) {
        if (address->octets[i] != 0) {
            return VORN_TRANSPORT_CLASSID_UDPv6;
        }
    }
    return VORN_TRANSPORT_CLASSID_UDPv4;
}

// The reply locator the message names: its multicast reply locator when that is a multicast
// address with a port, else its unicast one when set. False when it names none.
bool COMMENDAnonWriter_replyLocatorOf(const MIGInterpreterContext *context, QAVNetioLocator *locator) {
    QAVNetioLocator_initialize(locator);
    if (QAVNetioAddress_isMulticast(&context->multicastReplyAddress) && context->multicastReplyPort != 0) {
        locator->address = context->multicastReplyAddress;
        locator->port = context->multicastReplyPort;
    } else if (!COMMENDAnonWriter_isZeroAddress(&context->unicastReplyAddress) &&
               context->unicastReplyPort != 0) {
        locator->address = context->unicastReplyAddress;
        locator->port = context->unicastReplyPort;
    } else {
        return false;
    }
    locator->transport = COMMENDAnonWriter_classOfAddress(&locator->address);
    return true;
}

// Chooses the locator to answer the remote reader at, among the locators it was matched with:
// the message's reply locator when it is one of them, else the first. False when the sender of
// the ACKNACK is no matched remote reader of the writer, or has no destination.
bool COMMENDAnonWriter_chooseAnswerLocatorI(COMMENDAnonWriterService *service, uint32_t writerKey,
                                            const MIGInterpreterContext *context, QAVNetioLocator *chosen,
                                            const char *methodName, REDAWorker *worker) {
    REDAWeakReference destinations[COMMEND_ANON_WRITER_ANSWER_CHOICES];
    int32_t count = 0;
    {
        COMMENDCursorGuard guard;
        REDACursor *cursor = COMMENDCursor_start(guard, service->remoteReaderCursorPerWorker,
                                                 COMMEND_ANON_REMOTE_READER_TABLE_NAME, false,
                                                 COMMEND_SUBMODULE_ANON_WRITER, methodName, worker);
        if (cursor == nullptr) {
            return false;
        }
        COMMENDAnonWriterRemoteReaderKey key;
        memset(&key, 0, sizeof(key));
        key.writerKey = writerKey;
        key.remoteReaderGuid = {context->sourceGuidPrefix, context->readerId};
        if (!REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
            // A reader matched for any participant.
            key.remoteReaderGuid.prefix = {0, 0, 0};
            if (!REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
                return false;
            }
        }
        COMMENDAnonWriterRemoteReaderRW *rw =
            static_cast<COMMENDAnonWriterRemoteReaderRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (rw == nullptr) {
            COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                                  COMMEND_ANON_REMOTE_READER_TABLE_NAME);
            return false;
        }
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&rw->destinations);
             node != nullptr && count < COMMEND_ANON_WRITER_ANSWER_CHOICES;
             node = REDAInlineListNode_getNext(node)) {
            destinations[count++] =
                REDAInlineListNode_getRecord<COMMENDAnonWriterDestinationEntry>(node)->destinationWR;
        }
        REDACursor_finishReadWriteArea(cursor);
    }
    QAVNetioLocator reply;
    const bool hasReply = COMMENDAnonWriter_replyLocatorOf(context, &reply);
    bool found = false;
    for (int32_t i = 0; i < count; ++i) {
        QAVNetioLocator locator;
        if (!QAVNetioSender_getLocatorFromWR(service->facade->sender, &locator, &destinations[i], worker)) {
            continue;  // removed meanwhile
        }
        if (!found) {
            *chosen = locator;
            found = true;
        }
        if (hasReply && locator.transport == reply.transport && locator.port == reply.port &&
            memcmp(locator.address.octets, reply.address.octets, sizeof(reply.address.octets)) == 0) {
            *chosen = locator;
            break;
        }
    }
    return found;
}

// Takes an addition of the destination of the locator for an answer; false, logged, when the
// sender cannot reach it.
bool COMMENDAnonWriter_takeDestinationI(COMMENDAnonWriterService *service, const QAVNetioLocator *locator,
                                        int32_t transportPriority, const QAVNetioAliasList *aliases,
                                        REDAWeakReference *destination, const char *methodName,
                                        REDAWorker *worker) {
    QAVNetioLocatorInfo info;
    memset(&info, 0, sizeof(info));
    info.locator = *locator;
    info.transport_priority = transportPriority;
    info.aliasList = *aliases;
    if (!QAVNetioSender_addDestination(service->facade->sender, nullptr, nullptr, nullptr, 0, destination,
                                       nullptr, &info, worker)) {
        COMMENDAnonWriter_log(
            QAVLog_LEVEL_WARNING, methodName, &QAVLOG_CREATION_FAILURE_s,
            QAVNetioAddress_isMulticast(&locator->address) ? "multicast destination" : "unicast destination");
        return false;
    }
    return true;
}

// Requires: the writer's read-write area claimed. Answers the set at once to the destination
// in one or more messages, a HEARTBEAT after the samples in reply mode (or, with heartbeat
// always, in every mode), and gives the loans back.
void COMMENDAnonWriter_answerNowI(COMMENDAnonWriterService *service, uint32_t writerKey,
                                  const COMMENDAnonWriterRO *ro, COMMENDAnonWriterRW *rw,
                                  MIGSequenceNumberSet *set, const REDAWeakReference *destination,
                                  bool heartbeatAlways, const char *methodName, REDAWorker *worker) {
    MIGGenerator *generator = service->facade->generator;
    if (!MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, destination, 1,
                                   rw->transportPriority, worker)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "beginMessage");
        return;
    }
    MIGGeneratorSample *loans[COMMEND_ANON_WRITER_LOAN_COUNT_MAX];
    int32_t loanCount = 0;
    COMMENDAnonWriter_answerI(service, writerKey, ro, rw, set, destination, loans, &loanCount, methodName,
                              worker);
    if (heartbeatAlways && !ro->replyMode) {
        ++rw->heartbeatCount;  // counted, not sent: only a writer in reply mode announces here
    } else if (ro->replyMode) {
        COMMENDAnonWriter_addHeartbeatI(service, writerKey, rw, MIG_HEARTBEAT_FLAG_FINAL, methodName, worker);
    }
    if (!MIGGenerator_finishMessage(generator, worker)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "finishMessage");
    }
    COMMENDAnonWriter_returnLoansI(rw, ro, loans, &loanCount, worker);
}

// A delayed answer: the pending set goes into the group record of the reply destination,
// merged into one that is still pending (the record already holds an addition of the
// destination, so the one taken for this ACKNACK is given back), or a new record whose event
// answers it after a random delay not above the response delay.
void COMMENDAnonWriter_deferAnswerI(COMMENDAnonWriterService *service, uint32_t writerKey,
                                    REDAExclusiveArea *writerArea, const COMMENDAnonWriterRW *writer,
                                    const MIGSequenceNumberSet *set, const REDAWeakReference *destination,
                                    const char *methodName, REDAWorker *worker) {
    COMMENDFacade *facade = service->facade;
    COMMENDCursorGuard guard;
    REDACursor *cursor =
        COMMENDCursor_start(guard, service->groupCursorPerWorker, COMMEND_ANON_GROUP_TABLE_NAME, true,
                            COMMEND_SUBMODULE_ANON_WRITER, methodName, worker);
    if (cursor == nullptr) {
        facade->removeDestination(facade, nullptr, destination, worker);
        return;
    }
    COMMENDKeyUIntIntWeakReference key;
    memset(&key, 0, sizeof(key));
    key.first = writerKey;
    key.second = -1;
    key.reference = *destination;
    int existed = 0;
    REDAWeakReference groupWR = REDA_WEAK_REFERENCE_INVALID;
    COMMENDAnonWriterGroupRW *group =
        static_cast<COMMENDAnonWriterGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &existed, &groupWR, &key, nullptr, writerArea));
    if (group == nullptr) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ASSERT_FAILURE_s,
                              COMMEND_ANON_GROUP_TABLE_NAME);
        facade->removeDestination(facade, nullptr, destination, worker);
        return;
    }
    if (existed) {
        // The set with the lower base keeps its base and size and takes the other's requests
        // where it covers them; on equal bases the pending one does.
        if (REDASequenceNumber_compare(&set->base, &group->pending.base) < 0) {
            MIGSequenceNumberSet merged = *set;
            MIGSequenceNumberSet_merge(&merged, &group->pending);
            group->pending = merged;
        } else {
            MIGSequenceNumberSet_merge(&group->pending, set);
        }
        REDACursor_finishReadWriteArea(cursor);
        facade->removeDestination(facade, nullptr, destination, worker);
        return;
    }
    group->pending = *set;
    REDACursor_finishReadWriteArea(cursor);
    QAVClock *clock = facade->clock;
    QAVClockTime now = QAVClockTime_ZERO;
    clock->getTime(clock, &now);
    QAVClockTime snooze = QAVClockTime_ZERO;
    QAVOsapiHost_getRandomTime(&snooze, &writer->responseDelay);
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE];
    memset(storage, 0, sizeof(storage));
    memcpy(storage, &groupWR, sizeof(groupWR));
    QAVEventGenerator *generator = facade->eventGenerator;
    if (!generator->postEvent(generator, &now, &snooze, &service->sendDataEventListener, storage,
                              (int32_t)sizeof(groupWR))) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ADD_FAILURE_s, "event");
        // Nothing would answer the record: it goes, with its addition.
        REDACursor_removeRecord(cursor, nullptr, nullptr);
        facade->removeDestination(facade, nullptr, destination, worker);
    }
}

// The writer an event fires for, claimed through the guard's writer cursor.
struct COMMENDAnonWriterEventTarget {
    uint32_t writerKey;
    const COMMENDAnonWriterRO *ro;
    COMMENDAnonWriterRW *rw;
};

// Starts the writer cursor, goes to the writer of an event's storage and claims it; false when
// it is gone (a stale reference is not logged), being destroyed, or the event is of a past epoch
// (the writer's epoch field given).
bool COMMENDAnonWriter_claimEventWriterI(COMMENDAnonWriterService *service, COMMENDCursorGuard &guard,
                                         const void *storage, uint32_t COMMENDAnonWriterRW::*epoch,
                                         COMMENDAnonWriterEventTarget *target, const char *methodName,
                                         REDAWorker *worker) {
    COMMENDAnonWriterEventStorage event;
    memcpy(&event, storage, sizeof(event));
    const REDAWeakReference *writerWR = &event.writerWR;
    REDACursor *cursor =
        COMMENDCursor_start(guard, service->writerCursorPerWorker, COMMEND_ANON_WRITER_TABLE_NAME, false,
                            COMMEND_SUBMODULE_ANON_WRITER, methodName, worker);
    if (cursor == nullptr) {
        return false;
    }
    int32_t failReason = 0;
    if (!REDACursor_gotoWeakReference(cursor, &failReason, writerWR)) {
        if (failReason != REDA_CURSOR_FAIL_REASON_STALE_WEAK_REFERENCE) {
            COMMENDAnonWriter_log(QAVLog_LEVEL_WARNING, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                                  COMMEND_ANON_WRITER_TABLE_NAME);
        }
        return false;
    }
    target->writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(cursor));
    target->ro = static_cast<const COMMENDAnonWriterRO *>(REDACursor_getReadOnlyArea(cursor));
    target->rw = static_cast<COMMENDAnonWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
    return target->rw != nullptr && target->rw->*epoch == event.epoch &&
           target->rw->sampleListener != nullptr;
}

// The next firing of a periodic event: now + period, infinite staying infinite, no snooze.
int COMMENDAnonWriter_repeatI(QAVClockTime *newTime, QAVClockTime *newSnooze, const QAVClockTime *now,
                              const QAVClockTime *period) {
    QAVClockTime_add(newTime, now, period);
    *newSnooze = QAVClockTime_ZERO;
    return 1;
}

// Push mode's broadcast: the sample at the last sequence number, sent to every destination.
void COMMENDAnonWriter_broadcastLatestI(COMMENDAnonWriterService *service, uint32_t writerKey,
                                        const COMMENDAnonWriterRO *ro, COMMENDAnonWriterRW *rw,
                                        REDAWorker *worker) {
    const char *const METHOD_NAME = COMMENDAnonWriter_BROADCAST_EVENT_NAME;
    if (REDASequenceNumber_compare(&rw->lastSn, &rw->firstSn) < 0) {
        return;  // no sample yet
    }
    COMMENDWriterSampleListener *listener = rw->sampleListener;
    MIGGeneratorSample *sample = nullptr;
    int32_t found = 0;
    REDASequenceNumber reported, reportedVirtual;
    const REDASequenceNumber requested = rw->lastSn;
    if (!listener->onDataRequest(listener, &sample, &found, &rw->firstSn, &reported, &rw->firstVirtualSn,
                                 &reportedVirtual, nullptr, &ro->writerHandle, &requested,
                                 COMMEND_FILTER_INDEX_NONE, nullptr, nullptr, worker)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "onDataRequest");
        return;
    }
    if (!found) {
        return;
    }
    rw->lastSn = reported;
    rw->lastVirtualSn = reportedVirtual;
    const int32_t length = sample->payloads != nullptr ? (int32_t)sample->payloads[0].length : 0;
    if (ro->keyed) {
        char text[64];
        MIGKeyHashTextBuffer buffer = {(int32_t)sizeof(text), text};
        const char *key = MIGKeyHash_toString(&sample->keyHash, &buffer);
        COMMENDAnonWriter_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME,
                              &COMMEND_ANON_WRITER_PERIODIC_KEYED_DATA_XXsd,
                              (unsigned)sample->sequenceNumber.high, (unsigned)sample->sequenceNumber.low,
                              key != nullptr ? key : "", (int)length);
    } else {
        COMMENDAnonWriter_log(
            QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_ANON_WRITER_PERIODIC_UNKEYED_DATA_XXd,
            (unsigned)sample->sequenceNumber.high, (unsigned)sample->sequenceNumber.low, (int)length);
    }
    MIGGenerator *generator = service->facade->generator;
    if (!MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, ro->destinationGroup, nullptr,
                                   0, rw->transportPriority, worker)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "beginMessage");
    } else {
        if (!MIGGenerator_addData(generator, nullptr, &COMMEND_ANON_WRITER_EVERY_READER, writerKey, sample, 0,
                                  worker)) {
            COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &COMMEND_ADD_TO_MIG_FAILURE_s, "DATA");
        }
        if (!MIGGenerator_finishMessage(generator, worker)) {
            COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finishMessage");
        }
    }
    listener->onDataLoanFinish(listener, sample, &ro->writerHandle, worker);
}

}  // namespace

void COMMENDAnonWriter_returnLoansI(COMMENDAnonWriterRW *rw, const COMMENDAnonWriterRO *ro,
                                    MIGGeneratorSample **loans, int32_t *loanCount, REDAWorker *worker) {
    COMMENDWriterSampleListener *listener = rw->sampleListener;
    for (int32_t i = 0; i < *loanCount; ++i) {
        listener->onDataLoanFinish(listener, loans[i], &ro->writerHandle, worker);
    }
    *loanCount = 0;
}

void COMMENDAnonWriter_answerI(COMMENDAnonWriterService *service, uint32_t writerKey,
                               const COMMENDAnonWriterRO *ro, COMMENDAnonWriterRW *rw,
                               MIGSequenceNumberSet *set, const REDAWeakReference *destination,
                               MIGGeneratorSample **loans, int32_t *loanCount, const char *methodName,
                               REDAWorker *worker) {
    MIGGenerator *generator = service->facade->generator;
    COMMENDWriterSampleListener *listener = rw->sampleListener;
    REDASequenceNumber q;
    // The first requested number; nothing is requested when it lies beyond the last.
    MIGSequenceNumberSet_findFirst(set, &q, 1);
    if (REDASequenceNumber_compare(&q, &rw->lastSn) > 0) {
        return;
    }
    MIGSequenceNumberSet_shiftBase(set, &q);
    MIGSequenceNumberSet_truncateAt(set, &rw->lastSn);
    // From here a clear bit marks a requested number not answered yet.
    MIGSequenceNumberSet_invert(set);
    MIGSequenceNumberSet_trimTrailingSetBits(set);
    REDASequenceNumber end = set->base;  // the last number the set covers
    REDASequenceNumber span;
    REDASequenceNumber_fromInt64(&span, (int64_t)set->numBits - 1);
    REDASequenceNumber_add(&end, &end, &span);

    int64_t bytes = 0;
    while (rw->responseByteLimit > 0 && bytes < rw->responseByteLimit) {
        if (!MIGSequenceNumberSet_findFirst(set, &q, 0) || REDASequenceNumber_compare(&q, &rw->lastSn) > 0) {
            break;
        }
        if (*loanCount == COMMEND_ANON_WRITER_LOAN_COUNT_MAX) {
            if (!MIGGenerator_finishMessage(generator, worker)) {
                COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "finishMessage");
            }
            COMMENDAnonWriter_returnLoansI(rw, ro, loans, loanCount, worker);
            if (!MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, destination,
                                           1, rw->transportPriority, worker)) {
                COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "beginMessage");
                return;
            }
        }
        MIGGeneratorSample *sample = nullptr;
        int32_t found = 0;
        REDASequenceNumber reported, reportedVirtual;
        const REDASequenceNumber requested = q;
        if (!listener->onDataRequest(listener, &sample, &found, &rw->firstSn, &reported, &rw->firstVirtualSn,
                                     &reportedVirtual, nullptr, &ro->writerHandle, &requested,
                                     COMMEND_FILTER_INDEX_NONE, nullptr, nullptr, worker)) {
            COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "onDataRequest");
            return;
        }
        if (found) {
            bytes += sample->payloads != nullptr ? sample->payloads[0].length : 0;
            if (bytes > rw->responseByteLimit) {
                loans[(*loanCount)++] = sample;  // lent, not sent: given back with the others
                break;
            }
            if (!MIGGenerator_addData(generator, nullptr, &COMMEND_ANON_WRITER_EVERY_READER, writerKey,
                                      sample, 0, worker)) {
                COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &COMMEND_ADD_TO_MIG_FAILURE_s, "DATA");
            }
            MIGSequenceNumberSet_setBit(set, &q, 1);
            REDASequenceNumber_plusplus(&q);
        } else if (REDASequenceNumber_compare(&q, &rw->firstSn) < 0) {
            // Below what the history holds: go on from its first sample.
            MIGSequenceNumberSet_shiftBase(set, &rw->firstSn);
            MIGSequenceNumberSet_truncateAt(set, &end);
            continue;
        } else if (REDASequenceNumber_compare(&reported, &q) <= 0) {
            // Gone, and nothing later is held: nothing more to answer (and no way forward).
            break;
        }
        if (REDASequenceNumber_compare(&reported, &q) < 0) {
            if (found) {
                loans[(*loanCount)++] = sample;
            }
            break;
        }
        if (REDASequenceNumber_compare(&q, &reported) < 0 &&
            REDASequenceNumber_compare(&q, &rw->firstSn) >= 0) {
            // q up to the reported number is no longer (or never was) held.
            MIGSequenceNumberSet gapList;
            memset(&gapList, 0, sizeof(gapList));
            gapList.base = reported;
            if (!MIGGenerator_addGap(generator, nullptr, 0, &COMMEND_ANON_WRITER_EVERY_READER, writerKey, &q,
                                     &gapList, worker)) {
                COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &COMMEND_ADD_TO_MIG_FAILURE_s, "GAP");
            }
        }
        MIGSequenceNumberSet_shiftBase(set, &reported);
        MIGSequenceNumberSet_truncateAt(set, &end);
        if (found) {
            loans[(*loanCount)++] = sample;
        }
    }
}

// The ACKNACK of a matched remote reader ---------------------------------------------------------

int COMMENDAnonWriterService_onSubmessage(MIGInterpreterListener *listener, MIGInterpreterContext *context,
                                          const QAVClockTime *, const void *listenerParameter,
                                          REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonWriterService_onSubmessage";
    COMMENDAnonWriterService *service = static_cast<COMMENDAnonWriterService *>(listener->listenerData);
    if (context->submessageId != MIG_SUBMESSAGE_ID_ACK) {
        return 0;
    }
    const REDAWeakReference writerWR = COMMENDAnonWriter_referenceOf(listenerParameter);
    COMMENDCursorGuard guard;
    REDACursor *cursor =
        COMMENDCursor_start(guard, service->writerCursorPerWorker, COMMEND_ANON_WRITER_TABLE_NAME, false,
                            COMMEND_SUBMODULE_ANON_WRITER, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return 0;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &writerWR)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                              COMMEND_ANON_WRITER_TABLE_NAME);
        return 0;
    }
    const uint32_t writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(cursor));
    const COMMENDAnonWriterRO *ro =
        static_cast<const COMMENDAnonWriterRO *>(REDACursor_getReadOnlyArea(cursor));
    COMMENDAnonWriterRW writer;
    if (ro->push || !REDACursor_copyReadWriteArea(cursor, nullptr, &writer, (int32_t)sizeof(writer), 0, 0) ||
        writer.sampleListener == nullptr) {
        return 0;  // only pull-mode writers with a listener answer
    }
    const MIGSubmessageBody body = {
        (uint8_t)context->submessageId, context->submessageFlags, context->extraFlags,
        context->inlineQosOffset,       context->readerId,        context->writerId,
        context->bodyPosition,          context->remainingLength};
    MIGAckSubmessage ack;
    memset(&ack, 0, sizeof(ack));
    if (!MIGAckSubmessage_deserialize(&ack, &body)) {
        return 0;
    }
    if ((context->submessageFlags & MIG_ACK_FLAG_FINAL) != 0 &&
        MIGSequenceNumberSet_count(&ack.readerSnState, 1) == 0) {
        return 0;  // a final ACKNACK that asks for nothing
    }
    MIGSequenceNumberSet set = ack.readerSnState;
    if (REDASequenceNumber_compare(&writer.firstSn, &set.base) > 0) {
        MIGSequenceNumberSet_shiftBase(&set, &writer.firstSn);
    }
    MIGSequenceNumberSet_truncateAt(&set, &writer.lastSn);

    QAVNetioLocator locator;
    if (!COMMENDAnonWriter_chooseAnswerLocatorI(service, writerKey, context, &locator, METHOD_NAME, worker)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                              "valid reply destination");
        return 0;
    }
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    if (!COMMENDAnonWriter_takeDestinationI(service, &locator, writer.transportPriority,
                                            &ro->transportAliases, &destination, METHOD_NAME, worker)) {
        return 0;
    }
    COMMENDFacade *facade = service->facade;
    if (writer.responseDelay.sec != 0 || writer.responseDelay.frac != 0) {
        COMMENDAnonWriter_deferAnswerI(service, writerKey, REDACursor_getRecordExclusiveArea(cursor), &writer,
                                       &set, &destination, METHOD_NAME, worker);
        return 0;
    }
    COMMENDAnonWriterRW *rw = static_cast<COMMENDAnonWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw != nullptr && rw->sampleListener != nullptr) {
        COMMENDAnonWriter_answerNowI(service, writerKey, ro, rw, &set, &destination, false, METHOD_NAME,
                                     worker);
    }
    guard.finishAll();
    facade->removeDestination(facade, nullptr, &destination, worker);  // the answer's own addition
    return 0;
}

// Events -------------------------------------------------------------------------------------------

int COMMENDAnonWriterService_onSendDataEvent(QAVEventGeneratorListener *listener, QAVClockTime *,
                                             QAVClockTime *, const QAVClockTime *, const QAVClockTime *,
                                             const QAVClockTime *, const void *storage, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDAnonWriterService_onSendDataEvent";
    COMMENDAnonWriterService *service = static_cast<COMMENDAnonWriterService *>(listener->listenerData);
    COMMENDFacade *facade = service->facade;
    const REDAWeakReference groupWR = COMMENDAnonWriter_referenceOf(storage);
    // The pending set leaves its record before it is answered: an ACKNACK arriving meanwhile
    // makes a record (and an event) of its own instead of being merged into a set already sent.
    COMMENDKeyUIntIntWeakReference key;
    MIGSequenceNumberSet set;
    {
        COMMENDCursorGuard guard;
        REDACursor *cursor =
            COMMENDCursor_start(guard, service->groupCursorPerWorker, COMMEND_ANON_GROUP_TABLE_NAME, true,
                                COMMEND_SUBMODULE_ANON_WRITER, METHOD_NAME, worker);
        if (cursor == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, &groupWR)) {
            return 0;  // answered or removed with its writer
        }
        key = *static_cast<const COMMENDKeyUIntIntWeakReference *>(REDACursor_getKey(cursor));
        COMMENDAnonWriterGroupRW *group =
            static_cast<COMMENDAnonWriterGroupRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (group == nullptr) {
            COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                  COMMEND_ANON_GROUP_TABLE_NAME);
            return 0;
        }
        set = group->pending;
        REDACursor_finishReadWriteArea(cursor);
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                                  COMMEND_ANON_GROUP_TABLE_NAME);
            return 0;
        }
    }
    {
        COMMENDCursorGuard guard;
        REDACursor *cursor =
            COMMENDCursor_start(guard, service->writerCursorPerWorker, COMMEND_ANON_WRITER_TABLE_NAME, false,
                                COMMEND_SUBMODULE_ANON_WRITER, METHOD_NAME, worker);
        if (cursor != nullptr && !REDACursor_gotoKeyEqual(cursor, nullptr, &key.first)) {
            char text[REDAOrderedDataType_TO_STRING_UINT_ROOM];
            REDATextBuffer buffer = {(int32_t)sizeof(text), text};
            COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                                  REDAOrderedDataType_toStringUInt(&key.first, &buffer));
            cursor = nullptr;
        }
        COMMENDAnonWriterRW *rw =
            cursor != nullptr ? static_cast<COMMENDAnonWriterRW *>(REDACursor_modifyReadWriteArea(cursor))
                              : nullptr;
        if (rw != nullptr && rw->sampleListener != nullptr) {
            const COMMENDAnonWriterRO *ro =
                static_cast<const COMMENDAnonWriterRO *>(REDACursor_getReadOnlyArea(cursor));
            COMMENDAnonWriter_answerNowI(service, key.first, ro, rw, &set, &key.reference, true, METHOD_NAME,
                                         worker);
        }
    }
    facade->removeDestination(facade, nullptr, &key.reference, worker);  // the record's addition
    return 0;
}

int COMMENDAnonWriterService_onHeartbeatEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                              QAVClockTime *newSnooze, const QAVClockTime *now,
                                              const QAVClockTime *, const QAVClockTime *, const void *storage,
                                              REDAWorker *worker) {
    const char *const METHOD_NAME = COMMENDAnonWriter_BROADCAST_EVENT_NAME;
    COMMENDAnonWriterService *service = static_cast<COMMENDAnonWriterService *>(listener->listenerData);
    COMMENDCursorGuard guard;
    COMMENDAnonWriterEventTarget target;
    if (!COMMENDAnonWriter_claimEventWriterI(service, guard, storage, &COMMENDAnonWriterRW::heartbeatEpoch,
                                             &target, METHOD_NAME, worker)) {
        return 0;
    }
    const uint32_t writerKey = target.writerKey;
    const COMMENDAnonWriterRO *ro = target.ro;
    COMMENDAnonWriterRW *rw = target.rw;
    MIGGenerator *generator = service->facade->generator;
    if (!MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, ro->destinationGroup, nullptr,
                                   0, rw->transportPriority, worker)) {
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "beginMessage");
    } else {
        COMMENDAnonWriter_addHeartbeatI(service, writerKey, rw,
                                        MIG_HEARTBEAT_FLAG_FINAL | MIG_HEARTBEAT_FLAG_LIVELINESS, METHOD_NAME,
                                        worker);
        if (!MIGGenerator_finishMessage(generator, worker)) {
            COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finishMessage");
        }
    }
    return COMMENDAnonWriter_repeatI(newTime, newSnooze, now, &rw->heartbeatPeriod);
}

int COMMENDAnonWriterService_onBroadcastEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                              QAVClockTime *newSnooze, const QAVClockTime *now,
                                              const QAVClockTime *, const QAVClockTime *, const void *storage,
                                              REDAWorker *worker) {
    const char *const METHOD_NAME = COMMENDAnonWriter_BROADCAST_EVENT_NAME;
    COMMENDAnonWriterService *service = static_cast<COMMENDAnonWriterService *>(listener->listenerData);
    COMMENDCursorGuard guard;
    COMMENDAnonWriterEventTarget target;
    if (!COMMENDAnonWriter_claimEventWriterI(service, guard, storage, &COMMENDAnonWriterRW::broadcastEpoch,
                                             &target, METHOD_NAME, worker)) {
        return 0;
    }
    const uint32_t writerKey = target.writerKey;
    const COMMENDAnonWriterRO *ro = target.ro;
    COMMENDAnonWriterRW *rw = target.rw;
    if (ro->push) {
        COMMENDAnonWriter_broadcastLatestI(service, writerKey, ro, rw, worker);
    } else {
        MIGGenerator *generator = service->facade->generator;
        COMMENDAnonWriter_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_ANON_WRITER_PERIODIC_HEARTBEAT);
        if (!MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, ro->destinationGroup,
                                       nullptr, 0, rw->transportPriority, worker)) {
            COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "beginMessage");
        } else {
            COMMENDAnonWriter_addHeartbeatI(service, writerKey, rw, MIG_HEARTBEAT_FLAG_FINAL, METHOD_NAME,
                                            worker);
            if (!MIGGenerator_finishMessage(generator, worker)) {
                COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                      "finishMessage");
            }
        }
    }
    return COMMENDAnonWriter_repeatI(newTime, newSnooze, now, &rw->broadcastPeriod);
}
