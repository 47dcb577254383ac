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
    return true;
}

}  // namespace

int32_t COMMENDSrWriterService_agentFunction(const void *, const void *, const void *agentKeyIn,
                                             int32_t granted, REDASkiplist *scheduledJobs,
                                             REDAWorker *worker) {
    COMMENDSrwAgentKey agentKey;
    memcpy(&agentKey, agentKeyIn, sizeof(agentKey));
    COMMENDSrWriterService *service = agentKey.service;
    int32_t budget = granted;
    COMMENDCursorGuard guard;
    COMMENDSrwAgent a;
    memset(static_cast<void *>(&a), 0, sizeof(a));
    a.service = service;
    a.generator = service->facade->generator;
    a.worker = worker;
    a.locatorWR = agentKey.locatorWR;
    a.writerCursor = COMMENDSrw_startCursor(guard, service->writerCursorPerWorker[0],
                                            COMMEND_SRW_WRITER_TABLE_NAME, false, METHOD_NAME, worker);
    a.locatorCursor =
        a.writerCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerLocatorCursorPerWorker[0],
                                     COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, false, METHOD_NAME, worker);
    a.readerCursor =
        a.locatorCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->remoteReaderCursorPerWorker[0],
                                     COMMEND_SRW_REMOTE_READER_TABLE_NAME, false, METHOD_NAME, worker);
    a.statsReaderCursor =
        a.readerCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->remoteReaderCursorPerWorker[2],
                                     COMMEND_SRW_REMOTE_READER_TABLE_NAME, false, METHOD_NAME, worker);
    if (a.statsReaderCursor == nullptr) {
        return budget;
    }
    bool heartbeatOwed = false;  // a GAP for an unserializable sample asks for one
    bool failed = false;
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(scheduledJobs);
         node != nullptr && budget != 0 && !failed; node = REDASkiplistNode_getNext(node)) {
        QAVEventJobDispatcherScheduledJob *job =
            static_cast<QAVEventJobDispatcherScheduledJob *>(node->userData);
        if (job == nullptr || job->size <= 0) {
            continue;
        }
        COMMENDSrwJobGroupKey groupKey;
        memcpy(&groupKey, job->groupKey, sizeof(groupKey));
        if (!a.ready) {
            const COMMENDSrwSetup setup = COMMENDSrw_setUp(&a, &groupKey);
            if (setup == COMMENDSrwSetup::END) {
                break;
            }
            if (setup == COMMENDSrwSetup::SKIP_JOB) {
                job->size = 0;
                continue;
            }
        }
        COMMENDSrwWriterRW *rw = a.rw;
        const COMMENDSrwWriterRO *ro = a.ro;
        COMMENDSrwJobParameter parameter;
        memcpy(&parameter, job->storage, sizeof(parameter));
        const int32_t kind = groupKey.kind;
        if (parameter.nextFragment != 0 && ro->fragmentSize <= 0) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_s,
                           " non-positive fragment size. Removing this job.");
            job->size = 0;
            continue;
        }
        REDASequenceNumber sn;
        bool heartbeatFlag = false;
        COMMENDSrwFragmentJobKey fragmentKey;
        memset(&fragmentKey, 0, sizeof(fragmentKey));
        if (kind == COMMEND_SRW_JOB_KIND_FRAGMENT_REPAIR) {
            memcpy(&fragmentKey, job->definedJobKey, sizeof(fragmentKey));
            sn = {fragmentKey.high, fragmentKey.low};
            if (parameter.nextFragment <= (int32_t)fragmentKey.firstFragment) {
                parameter.nextFragment = (int32_t)fragmentKey.firstFragment + 1;
            }
        } else {
            COMMENDSrwSendJobKey sendKey;
            memcpy(&sendKey, job->definedJobKey, sizeof(sendKey));
            sn = sendKey.sn;
            heartbeatFlag = kind == COMMEND_SRW_JOB_KIND_SEND && sendKey.heartbeatDue != 0;
        }
        // Whom the DATA names: a repair its reader, unless it goes by multicast.
        MIGGuid readerGuid = COMMEND_SRW_NO_READER;
        int32_t pieceAFlag = a.locator->inlineQosReaderCount != 0 ? 1 : 0;
        if (kind != COMMEND_SRW_JOB_KIND_SEND) {
            COMMENDSrwRemoteReaderRW reader;
            if (!REDACursor_gotoWeakReference(a.readerCursor, nullptr, &parameter.readerWR) ||
                !REDACursor_copyReadWriteArea(a.readerCursor, nullptr, &reader, (int32_t)sizeof(reader), 0,
                                              0) ||
                (reader.state & COMMEND_SRW_READER_STATE_TAKES_PART) == 0) {
                job->size = 0;
                continue;
            }
            const COMMENDSrwRemoteReaderRO *readerRO =
                static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(a.readerCursor));
            bool multicast = false;
            for (int32_t i = 0; i < readerRO->multicastDestinationCount; ++i) {
                multicast = multicast || REDAWeakReference_compare(&readerRO->multicastLocatorRecord[i],
                                                                   &a.locatorWR) == 0;
            }
            if (!multicast) {
                readerGuid = static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(a.readerCursor))
                                 ->remoteReaderGuid;
            }
            pieceAFlag = readerRO->expectsInlineQos;
        }
        const bool fits = budget >= job->size;
        const bool last = REDASkiplistNode_getNext(node) == nullptr;
        bool heartbeatDue = fits && (kind == COMMEND_SRW_JOB_KIND_SEND ? heartbeatFlag : last);
        const int32_t index = parameter.encapsulationIndex;
        const int32_t fragmentSize = ro->fragmentSize;

        // The fragments a fragmented job sends in all, and how many of them went already.
        const auto fragmentRange = [&](const MIGGeneratorSample *sample, int32_t *total, int32_t *sent) {
            if (kind == COMMEND_SRW_JOB_KIND_FRAGMENT_REPAIR) {
                const int32_t all =
                    (COMMENDSrw_payloadLength(ro, sample, index) + fragmentSize - 1) / fragmentSize;
                const int32_t lastIndex =
                    (int32_t)fragmentKey.lastFragment < all ? (int32_t)fragmentKey.lastFragment : all - 1;
                *total = lastIndex - (int32_t)fragmentKey.firstFragment + 1;
                *sent = parameter.nextFragment - (int32_t)fragmentKey.firstFragment - 1;
            } else {
                *total = (COMMENDSrw_payloadLength(ro, sample, index) + fragmentSize - 1) / fragmentSize;
                *sent = parameter.nextFragment - 1;
            }
        };
        // Lends the sample and serializes it; NULL when the job ends here (*stop: the call ends).
        const auto lend = [&](bool shortTrace, bool *stop) -> MIGGeneratorSample * {
            if (a.loans.count == COMMEND_SRW_LOANS_PER_MESSAGE_MAX) {
                if (!a.flush() || !a.begin()) {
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
                                         &rw->firstVirtualSn, &reportedVirtual, nullptr, &ro->writerHandle,
                                         &sn, COMMEND_FILTER_INDEX_NONE, nullptr, nullptr, worker)) {
                COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "request data");
                *stop = true;
                return nullptr;
            }
            if (found == 0 || sample == nullptr) {
                job->size = 0;  // the history no longer holds it: nothing to send, nothing spent
                return nullptr;
            }
            uint32_t serializedMask = 0;
            if (!COMMENDSrw_serializeFor(rw, ro, sample, index, &serializedMask, METHOD_NAME, worker)) {
                COMMENDSrw_returnSample(rw, ro, sample, serializedMask, true, METHOD_NAME, worker);
                if (!COMMENDSrw_gapUnserializable(&a, &readerGuid, sn, shortTrace)) {
                    *stop = true;
                }
                job->size = 0;
                heartbeatOwed = true;
                return nullptr;
            }
            a.loans.loan[a.loans.count] = {sample, serializedMask};
            COMMENDSrwOutgoingSample &outgoing = a.loans.outgoing[a.loans.count];
            ++a.loans.count;
            outgoing.prepare(sample, nullptr, pieceAFlag, METHOD_NAME);
            return sample;
        };

        bool stop = false;
        bool sentSomething = false;
        if (fits) {
            MIGGeneratorSample *sample = lend(false, &stop);
            if (sample == nullptr) {
                failed = stop;
                continue;
            }
            const MIGGeneratorSample *outgoing = &a.loans.outgoing[a.loans.count - 1].sample;
            REDASequenceNumber virtualSn = sample->virtualSequenceNumber;
            if (rw->heartbeatBatchMode) {
                REDASequenceNumber offset;
                REDASequenceNumber_fromInt64(&offset, sample->batchLastSampleOffset);
                REDASequenceNumber_add(&virtualSn, &virtualSn, &offset);
            }
            const bool repair = kind != COMMEND_SRW_JOB_KIND_SEND;
            if (parameter.nextFragment == 0) {
                COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_AGENT_SENDS_sxXX, METHOD_NAME,
                               a.writerKey, (unsigned)sn.high, sn.low);
                int32_t size = 0;
                if (!COMMENDSrw_addData(a.generator, rw, &size, &readerGuid, a.writerKey, outgoing, index,
                                        METHOD_NAME, worker)) {
                    failed = true;
                    break;
                }
                COMMENDSrw_countSend(&a, repair, size);
            } else {
                int32_t total = 0;
                int32_t sent = 0;
                fragmentRange(sample, &total, &sent);
                const int32_t wanted = total - sent;
                if (wanted > 0) {
                    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME,
                                   &COMMEND_SRW_AGENT_SENDS_FRAGMENTS_sxXXuu, METHOD_NAME, a.writerKey,
                                   (unsigned)sn.high, sn.low, (unsigned)parameter.nextFragment,
                                   (unsigned)(parameter.nextFragment + wanted - 1));
                    if (!COMMENDSrw_sendFragments(&a, &readerGuid, outgoing, index, wanted,
                                                  &parameter.nextFragment, "addDataFrag")) {
                        failed = true;
                        break;
                    }
                }
            }
            if (REDASequenceNumber_compare(&sn, &a.locator->lastSentSn) > 0) {
                a.locator->lastSentSn = sn;
            }
            if (REDASequenceNumber_compare(&virtualSn, &a.locator->lastSentVirtualSn) > 0) {
                a.locator->lastSentVirtualSn = virtualSn;
            }
            budget -= job->size;
            job->size = 0;
            sentSomething = true;
        } else if (parameter.nextFragment != 0) {
            parameter.carriedTokens += budget;
            int32_t affordable = parameter.carriedTokens / fragmentSize;
            if (affordable >= 1) {
                MIGGeneratorSample *sample = lend(true, &stop);
                if (sample == nullptr) {
                    failed = stop;
                    continue;
                }
                int32_t total = 0;
                int32_t sent = 0;
                fragmentRange(sample, &total, &sent);
                if (affordable > total - sent) {
                    affordable = total - sent;
                }
                if (affordable > 0) {
                    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME,
                                   &COMMEND_SRW_AGENT_SENDS_FRAGMENTS_sxXXuu, METHOD_NAME, a.writerKey,
                                   (unsigned)sn.high, sn.low, (unsigned)parameter.nextFragment,
                                   (unsigned)(parameter.nextFragment + affordable - 1));
                    const MIGGeneratorSample *outgoing = &a.loans.outgoing[a.loans.count - 1].sample;
                    if (!COMMENDSrw_sendFragments(&a, &readerGuid, outgoing, index, affordable,
                                                  &parameter.nextFragment, "addDataFrag_new")) {
                        failed = true;
                        break;
                    }
                    parameter.carriedTokens -= fragmentSize * affordable;
                }
                sentSomething = true;
            }
            job->size -= budget;
            budget = 0;
        } else {
            job->size -= budget;
            budget = 0;
        }
        memcpy(job->storage, &parameter, sizeof(parameter));
        if (sentSomething && (heartbeatDue || heartbeatOwed)) {
            heartbeatOwed = false;
            if (!COMMENDSrw_piggyback(&a)) {
                failed = true;
                break;
            }
        }
        if (a.loans.count == COMMEND_SRW_LOANS_PER_MESSAGE_MAX) {
            // A full message goes out; what it carried is counted where it was added.
            if (!a.flush() || !a.begin()) {
                failed = true;
                break;
            }
        }
    }
    if (a.ready) {
        a.flush();
    }
    return budget;
}
