// Paced sending of an asynchronous strict reliable writer: the job function of the job agent of
// each (writer, destination locator). The job dispatcher calls it with a budget from the
// writer's token bucket, a token buying one octet of serialized sample; it sends the agent's
// scheduled jobs in queue order (new samples, whole-sample repairs, fragment repairs) as DATA or
// DATA_FRAG in one message stream to the locator. A sample larger than what is left of the
// budget is spread over several calls: its job carries the fragment to send next and the budget
// set aside towards it, and its cost falls by what each call spends. A new sample whose write
// asked for it, and the last repair of the queue, carry a HEARTBEAT announcing what went out
// through the locator.
//
// The writer's and the locator's records are held for the whole call (the dispatcher thread
// entered the writer's exclusive area before calling); at most 32 samples are on loan and in
// one message before it is flushed.

#include <cstring>

#include "commend/facade/facade.h"
#include "commend/srw/srw_internal.h"
#include "platform/event/token_bucket.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "wire/mig/submessage_format.h"

namespace {

const char *const METHOD_NAME = "COMMENDSrWriterService_agentFunction";

struct COMMENDSrwAgentKey {
    COMMENDSrWriterService *service;
    REDAWeakReference locatorWR;
};

// What one call holds.
struct COMMENDSrwAgent {
    COMMENDSrWriterService *service;
    MIGGenerator *generator;
    REDAWorker *worker;
    REDACursor *writerCursor;
    REDACursor *locatorCursor;
    REDACursor *readerCursor;       // the first remote-reader cursor: the readers of repairs
    REDACursor *statsReaderCursor;  // the third: the locator's readers in the statistics
    REDAWeakReference locatorWR;
    bool ready;  // writer and locator held, a message begun
    COMMENDSrwWriterRW *rw;
    const COMMENDSrwWriterRO *ro;
    uint32_t writerKey;
    COMMENDSrwWriterLocatorRW *locator;
    REDAWeakReference destination;
    COMMENDSrwLoans loans;
    int32_t budget;      // what is left of the tokens granted
    bool heartbeatOwed;  // a GAP for an unserializable sample asks for a HEARTBEAT

    bool begin() {
        if (!MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, &destination, 1,
                                       rw->transportPriority, worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "beginMessage");
            return false;
        }
        return true;
    }
    // Sends the message and hands the loans back.
    bool flush() {
        bool ok = true;
        if (!MIGGenerator_finishMessage(generator, worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finishMessage");
            ok = false;
        }
        return COMMENDSrw_returnLoans(rw, ro, &loans, METHOD_NAME, worker) && ok;
    }
};

// The result of trying to set up on a job's writer.
enum class COMMENDSrwSetup { READY, SKIP_JOB, END };

COMMENDSrwSetup COMMENDSrw_setUp(COMMENDSrwAgent *a, const COMMENDSrwJobGroupKey *groupKey) {
    if (!REDACursor_gotoWeakReference(a->writerCursor, nullptr, &groupKey->writerWR)) {
        return COMMENDSrwSetup::SKIP_JOB;
    }
    COMMENDSrwWriterRW *rw =
        static_cast<COMMENDSrwWriterRW *>(REDACursor_modifyReadWriteArea(a->writerCursor));
    if (rw == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_WRITER_TABLE_NAME);
        return COMMENDSrwSetup::END;
    }
    if (COMMENDSrw_isDestroyed(rw)) {
        REDACursor_finishReadWriteArea(a->writerCursor);
        return COMMENDSrwSetup::SKIP_JOB;
    }
    a->rw = rw;
    a->ro = static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(a->writerCursor));
    a->writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(a->writerCursor));
    if (!REDACursor_gotoWeakReference(a->locatorCursor, nullptr, &a->locatorWR)) {
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                       COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
        return COMMENDSrwSetup::END;
    }
    a->destination =
        static_cast<const COMMENDKeyUIntWeakReference *>(REDACursor_getKey(a->locatorCursor))->reference;
    a->locator = static_cast<COMMENDSrwWriterLocatorRW *>(REDACursor_modifyReadWriteArea(a->locatorCursor));
    if (a->locator == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
        return COMMENDSrwSetup::END;
    }
    if (a->locator->designatedEncapsulationId != COMMEND_SRW_ENCAPSULATION_NONE) {
        COMMENDSrw_descriptorIndex(a->ro, a->locator->designatedEncapsulationId,
                                   &a->locator->encapsulationIndexCache);
    }
    if (!a->begin()) {
        return COMMENDSrwSetup::END;
    }
    a->ready = true;
    return COMMENDSrwSetup::READY;
}

// The statistics of a send through the locator.
void COMMENDSrw_countSend(COMMENDSrwAgent *a, bool repair, int32_t octets) {
    COMMENDSrwWriterRW *rw = a->rw;
    if (repair) {
        COMMENDSrw_countRepaired(&rw->stats->counters, octets);
        COMMENDSrw_countLocator(a->locator, COMMEND_SRW_STATS_REPAIRED, octets);
        return;
    }
    COMMENDSrw_countPushed(&rw->stats->counters, octets);
    COMMENDSrw_countLocator(a->locator, COMMEND_SRW_STATS_PUSHED, octets);
    COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator(
        a->locator, octets, COMMEND_SRW_STATS_PUSHED, a->statsReaderCursor);
    if (COMMENDSrw_sameGuid(&rw->stats->lowestUnackedReaderGuid, &COMMEND_SRW_NO_READER) &&
        a->locator->listedReaderCount > 0 &&
        REDACursor_gotoWeakReference(a->statsReaderCursor, nullptr, &a->locator->reader[0])) {
        rw->stats->lowestUnackedReaderGuid =
            static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(a->statsReaderCursor))
                ->remoteReaderGuid;
    }
}

// Sends count fragments of the sample from *nextFragment on; false (logged) on failure.
bool COMMENDSrw_sendFragments(COMMENDSrwAgent *a, const MIGGuid *readerGuid, const MIGGeneratorSample *sample,
                              int32_t index, int32_t count, int32_t *nextFragment, const char *failure) {
    while (count > 0) {
        int32_t written = 0;
        if (!MIGGenerator_addDataFrag_new(a->generator, nullptr, readerGuid, a->writerKey, sample, count,
                                          (uint32_t)*nextFragment, a->ro->fragmentSize, &written,
                                          a->ro->fragmentKeepDataFlag, index, a->worker) ||
            written <= 0) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, failure);
            return false;
        }
        *nextFragment += written;
        count -= written;
    }
    return true;
}

// A sample that cannot be serialized: a GAP over it instead, which costs no budget.
bool COMMENDSrw_gapUnserializable(COMMENDSrwAgent *a, const MIGGuid *readerGuid, const REDASequenceNumber &sn,
                                  bool shortTrace) {
    REDASequenceNumber end = sn;
    REDASequenceNumber_plusplus(&end);
    if (shortTrace) {
        COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_AGENT_GAP_SHORT_sxXX, METHOD_NAME,
                       a->writerKey, (unsigned)sn.high, sn.low);
    } else {
        COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_AGENT_GAP_sxXXXX, METHOD_NAME,
                       a->writerKey, (unsigned)sn.high, sn.low, (unsigned)end.high, end.low);
    }
    int32_t size = 0;
    if (!COMMENDSrw_addGap(a->generator, &size, readerGuid, a->writerKey, &sn, &end, METHOD_NAME,
                           a->worker)) {
        return false;
    }
    COMMENDSrw_countGapInto(&a->rw->stats->counters, size);
    COMMENDSrw_countLocator(a->locator, COMMEND_SRW_STATS_GAP, size);
    return true;
}

// The piggy-backed HEARTBEAT: what went out through the locator.
bool COMMENDSrw_piggyback(COMMENDSrwAgent *a) {
    COMMENDSrwWriterRW *rw = a->rw;
    COMMENDSrwWriterLocatorRW *locator = a->locator;
    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_AGENT_PIGGYBACK_HEARTBEAT_sxXXXX,
                   METHOD_NAME, a->writerKey, (unsigned)rw->firstAvailableSn.high, rw->firstAvailableSn.low,
                   (unsigned)locator->lastSentSn.high, locator->lastSentSn.low);
    QAVClock *clock = a->service->facade->clock;
    clock->getTime(clock, &locator->lastSendTime);
    ++rw->heartbeatCount;
    if (!COMMENDSrw_addHeartbeat(a->generator, rw, 0, &COMMEND_SRW_NO_READER, a->writerKey,
                                 &rw->firstAvailableSn, &locator->lastSentSn, &rw->firstVirtualSn,
                                 &locator->lastSentVirtualSn, METHOD_NAME, a->worker)) {
        return false;
    }
    COMMENDSrw_countHeartbeatInto(&rw->stats->counters);
    COMMENDSrw_countLocator(locator, COMMEND_SRW_STATS_HEARTBEAT, COMMEND_SRW_HEARTBEAT_OCTETS);
    COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator(
        locator, COMMEND_SRW_HEARTBEAT_OCTETS, COMMEND_SRW_STATS_HEARTBEAT, a->statsReaderCursor);
    // The HEARTBEAT rides at the end of a burst, whose tail a reader's socket may drop with it: a
    // reader that has not acknowledged what went out gets another by the shortest follow-up
    // delay, not a heartbeat period later. A follow-up that cannot be posted (logged) leaves the
    // periodic one.
    COMMENDSrw_followUpSend(a->service, rw, &locator->lastSendTime, METHOD_NAME);
    return true;
}

// ---- one call of the agent: the steps of COMMENDSrWriterService_agentFunction ----

// One scheduled job as the call sends it; lives on the call's stack.
struct COMMENDSrwAgentJob {
    QAVEventJobDispatcherScheduledJob *job;
    COMMENDSrwJobGroupKey groupKey;
    COMMENDSrwJobParameter parameter;  // written back into the job when it is not dropped
    int32_t kind;                      // COMMEND_SRW_JOB_KIND_*
    REDASequenceNumber sn;
    bool heartbeatFlag;                    // a new sample whose write asked for a HEARTBEAT
    COMMENDSrwFragmentJobKey fragmentKey;  // a fragment repair's; zero otherwise
    // Whom the DATA names, and whether it carries inline QoS.
    MIGGuid readerGuid;
    int32_t pieceAFlag;
    bool fits;  // the budget pays for what is left of the job
    bool heartbeatDue;
    int32_t index;  // the writer's descriptor to send
    int32_t fragmentSize;
    bool sentSomething;
};

// How a step of a job leaves the call: the job goes on, the call turns to the next job, or
// the call ends.
enum class COMMENDSrwJobStep { GO_ON, NEXT_JOB, END_CALL };

// Starts the writer, writer-locator and both remote-reader cursors, none locked.
bool COMMENDSrwAgent_startCursors(COMMENDSrwAgent *a, COMMENDCursorGuard &guard) {
    COMMENDSrWriterService *service = a->service;
    REDAWorker *worker = a->worker;
    a->writerCursor = COMMENDSrw_startCursor(guard, service->writerCursorPerWorker[0],
                                             COMMEND_SRW_WRITER_TABLE_NAME, false, METHOD_NAME, worker);
    a->locatorCursor =
        a->writerCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerLocatorCursorPerWorker[0],
                                     COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, false, METHOD_NAME, worker);
    a->readerCursor =
        a->locatorCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->remoteReaderCursorPerWorker[0],
                                     COMMEND_SRW_REMOTE_READER_TABLE_NAME, false, METHOD_NAME, worker);
    a->statsReaderCursor =
        a->readerCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->remoteReaderCursorPerWorker[2],
                                     COMMEND_SRW_REMOTE_READER_TABLE_NAME, false, METHOD_NAME, worker);
    return a->statsReaderCursor != nullptr;
}

// The job's sample from its defined key: a fragment repair's next fragment is no lower than
// the first of its range; a new sample's key says whether a HEARTBEAT goes with it.
void COMMENDSrwAgentJob_readKey(COMMENDSrwAgentJob *j) {
    j->heartbeatFlag = false;
    memset(&j->fragmentKey, 0, sizeof(j->fragmentKey));
    if (j->kind == COMMEND_SRW_JOB_KIND_FRAGMENT_REPAIR) {
        memcpy(&j->fragmentKey, j->job->definedJobKey, sizeof(j->fragmentKey));
        j->sn = {j->fragmentKey.high, j->fragmentKey.low};
        if (j->parameter.nextFragment <= (int32_t)j->fragmentKey.firstFragment) {
            j->parameter.nextFragment = (int32_t)j->fragmentKey.firstFragment + 1;
        }
    } else {
        COMMENDSrwSendJobKey sendKey;
        memcpy(&sendKey, j->job->definedJobKey, sizeof(sendKey));
        j->sn = sendKey.sn;
        j->heartbeatFlag = j->kind == COMMEND_SRW_JOB_KIND_SEND && sendKey.heartbeatDue != 0;
    }
}

// Whom the DATA names: a repair its reader, unless it goes by multicast. false when a repair's
// reader is gone or takes no part any more.
bool COMMENDSrwAgent_addressJob(COMMENDSrwAgent *a, COMMENDSrwAgentJob *j) {
    j->readerGuid = COMMEND_SRW_NO_READER;
    j->pieceAFlag = a->locator->inlineQosReaderCount != 0 ? 1 : 0;
    if (j->kind == COMMEND_SRW_JOB_KIND_SEND) {
        return true;
    }
    COMMENDSrwRemoteReaderRW reader;
    if (!REDACursor_gotoWeakReference(a->readerCursor, nullptr, &j->parameter.readerWR) ||
        !REDACursor_copyReadWriteArea(a->readerCursor, nullptr, &reader, (int32_t)sizeof(reader), 0, 0) ||
        (reader.state & COMMEND_SRW_READER_STATE_TAKES_PART) == 0) {
        return false;
    }
    const COMMENDSrwRemoteReaderRO *readerRO =
        static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(a->readerCursor));
    bool multicast = false;
    for (int32_t i = 0; i < readerRO->multicastDestinationCount; ++i) {
        multicast =
            multicast || REDAWeakReference_compare(&readerRO->multicastLocatorRecord[i], &a->locatorWR) == 0;
    }
    if (!multicast) {
        j->readerGuid = static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(a->readerCursor))
                            ->remoteReaderGuid;
    }
    j->pieceAFlag = readerRO->expectsInlineQos;
    return true;
}

// Sets up on the job's writer when the call has not yet, then reads the job: its parameter, its
// sample, whom it names and what of it the budget pays for.
COMMENDSrwJobStep COMMENDSrwAgent_takeJob(COMMENDSrwAgent *a, COMMENDSrwAgentJob *j, REDASkiplistNode *node) {
    QAVEventJobDispatcherScheduledJob *job = j->job;
    memcpy(&j->groupKey, job->groupKey, sizeof(j->groupKey));
    if (!a->ready) {
        const COMMENDSrwSetup setup = COMMENDSrw_setUp(a, &j->groupKey);
        if (setup == COMMENDSrwSetup::END) {
            return COMMENDSrwJobStep::END_CALL;
        }
        if (setup == COMMENDSrwSetup::SKIP_JOB) {
            job->size = 0;
            return COMMENDSrwJobStep::NEXT_JOB;
        }
    }
    memcpy(&j->parameter, job->storage, sizeof(j->parameter));
    j->kind = j->groupKey.kind;
    if (j->parameter.nextFragment != 0 && a->ro->fragmentSize <= 0) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_s,
                       " non-positive fragment size. Removing this job.");
        job->size = 0;
        return COMMENDSrwJobStep::NEXT_JOB;
    }
    COMMENDSrwAgentJob_readKey(j);
    if (!COMMENDSrwAgent_addressJob(a, j)) {
        job->size = 0;
        return COMMENDSrwJobStep::NEXT_JOB;
    }
    j->fits = a->budget >= job->size;
    const bool last = REDASkiplistNode_getNext(node) == nullptr;
    j->heartbeatDue = j->fits && (j->kind == COMMEND_SRW_JOB_KIND_SEND ? j->heartbeatFlag : last);
    j->index = j->parameter.encapsulationIndex;
    j->fragmentSize = a->ro->fragmentSize;
    j->sentSomething = false;
    return COMMENDSrwJobStep::GO_ON;
}

// The fragments a fragmented job sends in all, and how many of them went already.
void COMMENDSrwAgentJob_fragmentRange(const COMMENDSrwAgent *a, const COMMENDSrwAgentJob *j,
                                      const MIGGeneratorSample *sample, int32_t *total, int32_t *sent) {
    const int32_t fragmentSize = j->fragmentSize;
    if (j->kind == COMMEND_SRW_JOB_KIND_FRAGMENT_REPAIR) {
        const int32_t all =
            (COMMENDSrw_payloadLength(a->ro, sample, j->index) + fragmentSize - 1) / fragmentSize;
        const int32_t lastIndex =
            (int32_t)j->fragmentKey.lastFragment < all ? (int32_t)j->fragmentKey.lastFragment : all - 1;
        *total = lastIndex - (int32_t)j->fragmentKey.firstFragment + 1;
        *sent = j->parameter.nextFragment - (int32_t)j->fragmentKey.firstFragment - 1;
    } else {
        *total = (COMMENDSrw_payloadLength(a->ro, sample, j->index) + fragmentSize - 1) / fragmentSize;
        *sent = j->parameter.nextFragment - 1;
    }
}

// Lends the job's sample and serializes it; NULL when the job ends here (*stop: the call ends).
MIGGeneratorSample *COMMENDSrwAgent_lend(COMMENDSrwAgent *a, COMMENDSrwAgentJob *j, bool shortTrace,
                                         bool *stop) {
    COMMENDSrwWriterRW *rw = a->rw;
    const COMMENDSrwWriterRO *ro = a->ro;
    if (a->loans.count == COMMEND_SRW_LOANS_PER_MESSAGE_MAX) {
        if (!a->flush() || !a->begin()) {
            *stop = true;
            return nullptr;
        }
    }
    MIGGeneratorSample *sample = nullptr;
    int32_t found = 0;
    REDASequenceNumber reported = {0, 0};
    REDASequenceNumber reportedVirtual = {0, 0};
    COMMENDWriterSampleListener *listener = rw->sampleListener;
    if (!listener->onDataRequest(listener, &sample, &found, &rw->firstAvailableSn, &reported,
                                 &rw->firstVirtualSn, &reportedVirtual, nullptr, &ro->writerHandle, &j->sn,
                                 COMMEND_FILTER_INDEX_NONE, nullptr, nullptr, a->worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "request data");
        *stop = true;
        return nullptr;
    }
    if (found == 0 || sample == nullptr) {
        j->job->size = 0;  // the history no longer holds it: nothing to send, nothing spent
        return nullptr;
    }
    uint32_t serializedMask = 0;
    if (!COMMENDSrw_serializeFor(rw, ro, sample, j->index, &serializedMask, METHOD_NAME, a->worker)) {
        COMMENDSrw_returnSample(rw, ro, sample, serializedMask, true, METHOD_NAME, a->worker);
        if (!COMMENDSrw_gapUnserializable(a, &j->readerGuid, j->sn, shortTrace)) {
            *stop = true;
        }
        j->job->size = 0;
        a->heartbeatOwed = true;
        return nullptr;
    }
    a->loans.loan[a->loans.count] = {sample, serializedMask};
    COMMENDSrwOutgoingSample &outgoing = a->loans.outgoing[a->loans.count];
    ++a->loans.count;
    outgoing.prepare(sample, nullptr, j->pieceAFlag, METHOD_NAME);
    return sample;
}

// The whole sample as one DATA; false (logged) on failure.
bool COMMENDSrwAgent_sendData(COMMENDSrwAgent *a, const COMMENDSrwAgentJob *j,
                              const MIGGeneratorSample *outgoing) {
    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_AGENT_SENDS_sxXX, METHOD_NAME,
                   a->writerKey, (unsigned)j->sn.high, j->sn.low);
    int32_t size = 0;
    if (!COMMENDSrw_addData(a->generator, a->rw, &size, &j->readerGuid, a->writerKey, outgoing, j->index,
                            METHOD_NAME, a->worker)) {
        return false;
    }
    COMMENDSrw_countSend(a, j->kind != COMMEND_SRW_JOB_KIND_SEND, size);
    return true;
}

// The fragments of the job not sent yet; false (logged) on failure.
bool COMMENDSrwAgent_sendRemainingFragments(COMMENDSrwAgent *a, COMMENDSrwAgentJob *j,
                                            const MIGGeneratorSample *sample,
                                            const MIGGeneratorSample *outgoing) {
    int32_t total = 0;
    int32_t sent = 0;
    COMMENDSrwAgentJob_fragmentRange(a, j, sample, &total, &sent);
    const int32_t wanted = total - sent;
    if (wanted <= 0) {
        return true;
    }
    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_AGENT_SENDS_FRAGMENTS_sxXXuu, METHOD_NAME,
                   a->writerKey, (unsigned)j->sn.high, j->sn.low, (unsigned)j->parameter.nextFragment,
                   (unsigned)(j->parameter.nextFragment + wanted - 1));
    return COMMENDSrw_sendFragments(a, &j->readerGuid, outgoing, j->index, wanted, &j->parameter.nextFragment,
                                    "addDataFrag");
}

// The budget pays for the job: the sample goes whole, or what is left of its fragments; the
// locator's last sent numbers follow and the job is done.
COMMENDSrwJobStep COMMENDSrwAgent_sendRest(COMMENDSrwAgent *a, COMMENDSrwAgentJob *j) {
    bool stop = false;
    MIGGeneratorSample *sample = COMMENDSrwAgent_lend(a, j, false, &stop);
    if (sample == nullptr) {
        return stop ? COMMENDSrwJobStep::END_CALL : COMMENDSrwJobStep::NEXT_JOB;
    }
    const MIGGeneratorSample *outgoing = &a->loans.outgoing[a->loans.count - 1].sample;
    REDASequenceNumber virtualSn = sample->virtualSequenceNumber;
    if (a->rw->heartbeatBatchMode) {
        REDASequenceNumber offset;
        REDASequenceNumber_fromInt64(&offset, sample->batchLastSampleOffset);
        REDASequenceNumber_add(&virtualSn, &virtualSn, &offset);
    }
    const bool sent = j->parameter.nextFragment == 0
                          ? COMMENDSrwAgent_sendData(a, j, outgoing)
                          : COMMENDSrwAgent_sendRemainingFragments(a, j, sample, outgoing);
    if (!sent) {
        return COMMENDSrwJobStep::END_CALL;
    }
    if (REDASequenceNumber_compare(&j->sn, &a->locator->lastSentSn) > 0) {
        a->locator->lastSentSn = j->sn;
    }
    if (REDASequenceNumber_compare(&virtualSn, &a->locator->lastSentVirtualSn) > 0) {
        a->locator->lastSentVirtualSn = virtualSn;
    }
    a->budget -= j->job->size;
    j->job->size = 0;
    j->sentSomething = true;
    return COMMENDSrwJobStep::GO_ON;
}

// The job keeps what the budget paid towards it, and the budget is spent.
COMMENDSrwJobStep COMMENDSrwAgent_spendBudgetOn(COMMENDSrwAgent *a, COMMENDSrwAgentJob *j) {
    j->job->size -= a->budget;
    a->budget = 0;
    return COMMENDSrwJobStep::GO_ON;
}

// The budget does not pay for a fragmented job: it is set aside towards the job's next
// fragments, and the fragments what is set aside pays for go now.
COMMENDSrwJobStep COMMENDSrwAgent_sendAffordableFragments(COMMENDSrwAgent *a, COMMENDSrwAgentJob *j) {
    COMMENDSrwJobParameter &parameter = j->parameter;
    parameter.carriedTokens += a->budget;
    int32_t affordable = parameter.carriedTokens / j->fragmentSize;
    if (affordable >= 1) {
        bool stop = false;
        MIGGeneratorSample *sample = COMMENDSrwAgent_lend(a, j, true, &stop);
        if (sample == nullptr) {
            return stop ? COMMENDSrwJobStep::END_CALL : COMMENDSrwJobStep::NEXT_JOB;
        }
        int32_t total = 0;
        int32_t sent = 0;
        COMMENDSrwAgentJob_fragmentRange(a, j, sample, &total, &sent);
        if (affordable > total - sent) {
            affordable = total - sent;
        }
        if (affordable > 0) {
            COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_AGENT_SENDS_FRAGMENTS_sxXXuu,
                           METHOD_NAME, a->writerKey, (unsigned)j->sn.high, j->sn.low,
                           (unsigned)parameter.nextFragment,
                           (unsigned)(parameter.nextFragment + affordable - 1));
            const MIGGeneratorSample *outgoing = &a->loans.outgoing[a->loans.count - 1].sample;
            if (!COMMENDSrw_sendFragments(a, &j->readerGuid, outgoing, j->index, affordable,
                                          &parameter.nextFragment, "addDataFrag_new")) {
                return COMMENDSrwJobStep::END_CALL;
            }
            parameter.carriedTokens -= j->fragmentSize * affordable;
        }
        j->sentSomething = true;
    }
    return COMMENDSrwAgent_spendBudgetOn(a, j);
}

// The job keeps its progress; a HEARTBEAT follows what went out when one is due or owed, and a
// full message goes out. false when the call ends. The last fragments of a new sample always
// bring a HEARTBEAT: a reader whose socket dropped some of a burst of fragments learns of the
// sample only then, and asks for what it misses at once rather than at the next period.
bool COMMENDSrwAgent_finishJob(COMMENDSrwAgent *a, const COMMENDSrwAgentJob *j) {
    memcpy(j->job->storage, &j->parameter, sizeof(j->parameter));
    const bool fragmentedSampleSent =
        j->kind == COMMEND_SRW_JOB_KIND_SEND && j->parameter.nextFragment != 0 && j->job->size <= 0;
    if (j->sentSomething && (j->heartbeatDue || a->heartbeatOwed || fragmentedSampleSent)) {
        a->heartbeatOwed = false;
        if (!COMMENDSrw_piggyback(a)) {
            return false;
        }
    }
    if (a->loans.count == COMMEND_SRW_LOANS_PER_MESSAGE_MAX) {
        // A full message goes out; what it carried is counted where it was added.
        if (!a->flush() || !a->begin()) {
            return false;
        }
    }
    return true;
}

// Sends what the budget pays for of one job; false when the call ends.
bool COMMENDSrwAgent_runJob(COMMENDSrwAgent *a, REDASkiplistNode *node,
                            QAVEventJobDispatcherScheduledJob *job) {
    COMMENDSrwAgentJob j;
    j.job = job;
    COMMENDSrwJobStep step = COMMENDSrwAgent_takeJob(a, &j, node);
    if (step == COMMENDSrwJobStep::GO_ON) {
        if (j.fits) {
            step = COMMENDSrwAgent_sendRest(a, &j);
        } else if (j.parameter.nextFragment != 0) {
            step = COMMENDSrwAgent_sendAffordableFragments(a, &j);
        } else {
            step = COMMENDSrwAgent_spendBudgetOn(a, &j);
        }
    }
    if (step != COMMENDSrwJobStep::GO_ON) {
        return step == COMMENDSrwJobStep::NEXT_JOB;
    }
    return COMMENDSrwAgent_finishJob(a, &j);
}

}  // namespace

int32_t COMMENDSrWriterService_agentFunction(const void *, const void *, const void *agentKeyIn,
                                             int32_t granted, REDASkiplist *scheduledJobs,
                                             REDAWorker *worker) {
    COMMENDSrwAgentKey agentKey;
    memcpy(&agentKey, agentKeyIn, sizeof(agentKey));
    COMMENDSrWriterService *service = agentKey.service;
    COMMENDCursorGuard guard;
    COMMENDSrwAgent a;
    memset(static_cast<void *>(&a), 0, sizeof(a));
    a.service = service;
    a.generator = service->facade->generator;
    a.worker = worker;
    a.locatorWR = agentKey.locatorWR;
    a.budget = granted;
    if (!COMMENDSrwAgent_startCursors(&a, guard)) {
        return a.budget;
    }
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(scheduledJobs); node != nullptr && a.budget != 0;
         node = REDASkiplistNode_getNext(node)) {
        QAVEventJobDispatcherScheduledJob *job =
            static_cast<QAVEventJobDispatcherScheduledJob *>(node->userData);
        if (job == nullptr || job->size <= 0) {
            continue;
        }
        if (!COMMENDSrwAgent_runJob(&a, node, job)) {
            break;
        }
    }
    if (a.ready) {
        a.flush();
    }
    return a.budget;
}
