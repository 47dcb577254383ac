// Acknowledgements and completed asynchronous publication turned into the plug-in's
// non-reclaimable samples, the writers waiting for room, repair requests, the lifespan,
// deadline and keep-duration settings, instance walks and per-session counts.
//
// An asynchronous writer may reclaim a sample only once it was both published by the
// publishing agent and acknowledged: the first non-reclaimable sequence number it gives the
// plug-in is one past the smaller of lastAcknowledgedSn and lastAsyncPublishedSn.

#include <cstring>

#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "writer_history/driver/driver_internal.h"

namespace {

// Feeds acknowledgement and publication progress to the history plug-in and passes failing plug-in
// codes to translateReturnCode. The acknowledgement path and the publication path each store their
// own per-session mark, then compute the limit from the smaller of the two, so either event may
// come first. When the plug-in reports that room came free, the queue of waiting requesters is
// drained within the same call. Settings, counts and instance walks go straight to the plug-in,
// and a walk runs as begin, repeated get, end. The helper below returns one of its own arguments,
// the first on a tie, so callers copy the result before changing it.
const REDASequenceNumber *PRESWriterHistoryDriver_smaller(const REDASequenceNumber *a,
                                                          const REDASequenceNumber *b) {
    return REDASequenceNumber_compare(a, b) <= 0 ? a : b;
}

// Guards the per-session arrays, which are indexed directly with this number. With sessionCount 4
// the indices 0 to 3 pass, while -1 and 4 are refused.
bool PRESWriterHistoryDriver_validSession(const PRESWriterHistoryDriver *driver, int32_t session) {
    return session >= 0 && session < driver->sessionCount;
}

// change_first_non_reclaimable_sn, waking the waiting writers when room came free.
int PRESWriterHistoryDriver_changeFirstNonReclaimable(PRESWriterHistoryDriver *driver, const char *methodName,
                                                      REDASequenceNumber *firstHistorySnOut, int32_t session,
                                                      const REDASequenceNumber *sn, const QAVClockTime *now,
                                                      REDAWorker *worker) {
    int32_t unblockNeeded = 0;
    // The plug-in receives the first number that must be kept, not the last one that may go:
    // passing 8 releases numbers up to 7. firstHistorySnOut may be null here, as the publication
    // paths pass it.
    const int32_t code = driver->plugin->changeFirstNonReclaimableSn(
        driver->plugin, &unblockNeeded, firstHistorySnOut, driver->_whHnd, session, sn, now);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode(methodName, code, "change_first_non_reclaimable_sn");
        return 0;
    }
    // Waiters are woken only after the plug-in has accepted the new limit, so a woken requester
    // that tries again meets the updated history.
    if (unblockNeeded) {
        PRESWriterHistoryDriver_serviceUnblockRequests(driver, worker);
    }
    return 1;
}

// A reliable writer: the publication is complete up to sn, the plug-in may reclaim what is
// also acknowledged.
int PRESWriterHistoryDriver_completeReliable(PRESWriterHistoryDriver *driver, const char *methodName,
                                             const REDASequenceNumber *sn, int32_t session,
                                             const QAVClockTime *now, REDAWorker *worker) {
    // Taken by value because the helper returns a pointer to either the caller's number or the
    // driver's stored mark, and the increment below must change neither. With sn 6 and
    // lastAcknowledgedSn 9 the limit becomes 7; with sn 12 and the same acknowledgement it becomes
    // 10.
    REDASequenceNumber first = *PRESWriterHistoryDriver_smaller(sn, &driver->lastAcknowledgedSn[session]);
    // Stored even when acknowledgement is the smaller mark and holds the limit back, because
    // changeFirstUnackedSn reads it when later acknowledgements arrive. The store comes before the
    // plug-in call and stays in place if that call fails.
    driver->lastAsyncPublishedSn[session] = *sn;
    REDASequenceNumber_plusplus(&first);
    return PRESWriterHistoryDriver_changeFirstNonReclaimable(driver, methodName, nullptr, session, &first,
                                                             now, worker);
}

// Releases one sample rather than everything up to a number, for writers that are not reliable.
// Callers in this code identify it either by sample or by sn and pass null for the other.
int PRESWriterHistoryDriver_makeReclaimable(PRESWriterHistoryDriver *driver, const char *methodName,
                                            WriterHistorySample *sample, const REDASequenceNumber *sn,
                                            int32_t session, const QAVClockTime *now, REDAWorker *worker) {
    int32_t unblockNeeded = 0;
    const int32_t code = driver->plugin->makeSampleReclaimable(driver->plugin, &unblockNeeded, driver->_whHnd,
                                                               sample, session, sn, now);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode(methodName, code, "make_sample_reclaimable");
        return 0;
    }
    // Releasing a single sample can also free room, so this path wakes waiters under the same
    // condition as a change of the limit.
    if (unblockNeeded) {
        PRESWriterHistoryDriver_serviceUnblockRequests(driver, worker);
    }
    return 1;
}

}  // namespace

// ---- writers waiting for room ----

int PRESWriterHistoryDriver_addUnblockRequest(PRESWriterHistoryDriver *driver,
                                              PRESWriterHistoryDriverRequester *requester,
                                              const unsigned char *key16, REDAWorker *) {
    // The request comes from a pool and belongs to the unblock list until removeUnblockRequest or
    // serviceUnblockRequests unlinks it and gives it back.
    PRESWriterHistoryDriverUnblockRequest *request = static_cast<PRESWriterHistoryDriverUnblockRequest *>(
        REDAFastBufferPool_getBuffer(driver->unblockRequestPool));
    // With no buffer from the pool nothing is queued and 0 is returned, so the requester must not
    // count on a wake for this attempt.
    if (request == nullptr) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_WARNING, "PRESWriterHistoryDriver_addUnblockRequest",
                                    &QAVLOG_CREATION_FAILURE_s, "request");
        return 0;
    }
    // The node sits inside the request and pool buffers are reused, so it is reset before it is
    // linked.
    REDAInlineListNode_init(&request->node);
    // Only the pointer is kept, so the requester must stay alive until its request has been served
    // or removed.
    request->requester = requester;
    // The key is copied into the request, so the caller's 16 bytes need not outlive this call. A
    // null key gets the same fixed fill that removeUnblockRequest uses, which lets the two calls
    // match.
    if (key16 != nullptr) {
        memcpy(request->key, key16, 16);
    } else {
        memset(request->key, 0, 16);
    }
    // Requests go in at the front and serviceUnblockRequests takes from the front, so the latest
    // requester is woken first.
    REDAInlineList_addNodeToFront(&driver->unblockRequestList, &request->node);
    return 1;
}

// Withdraws requests that match both the requester and the full 16-byte key. Finding none is
// normal and not reported, for instance when the wake has already unlinked the request.
void PRESWriterHistoryDriver_removeUnblockRequest(PRESWriterHistoryDriver *driver,
                                                  PRESWriterHistoryDriverRequester *requester,
                                                  const unsigned char *key16, REDAWorker *) {
    // Builds the same representation of a null key as addUnblockRequest stores, since the
    // comparison below covers all 16 bytes.
    unsigned char key[16] = {};
    if (key16 != nullptr) {
        memcpy(key, key16, 16);
    }
    REDAInlineListNode *node = REDAInlineList_getFirst(&driver->unblockRequestList);
    while (node != nullptr) {
        // Fetched before the current node may be removed: the node lives inside the request, and
        // once that buffer is back in the pool its link must not be read.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        PRESWriterHistoryDriverUnblockRequest *request =
            REDAInlineListNode_getRecord<PRESWriterHistoryDriverUnblockRequest>(node);
        // The walk goes on after a match, so if the same requester queued the same key twice, both
        // requests are removed.
        if (request->requester == requester && memcmp(request->key, key, 16) == 0) {
            REDAInlineList_removeNode(&driver->unblockRequestList, node);
            REDAFastBufferPool_returnBuffer(driver->unblockRequestPool, request);
        }
        node = next;
    }
}

// Empties the whole list instead of waking one requester: one report of free room gives each
// waiter a chance to try again. The wake callbacks run on the calling worker, inside the
// acknowledgement or publication call that led here.
void PRESWriterHistoryDriver_serviceUnblockRequests(PRESWriterHistoryDriver *driver, REDAWorker *worker) {
    // Size and first node are read afresh on each pass and no next pointer is held, because a wake
    // callback may itself add or remove requests.
    while (REDAInlineList_getSize(&driver->unblockRequestList) > 0) {
        REDAInlineListNode *node = REDAInlineList_getFirst(&driver->unblockRequestList);
        // A list that reports a size but yields no first node is inconsistent; leaving here avoids
        // looping forever on a count that would not fall.
        if (node == nullptr) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, "PRESWriterHistoryDriver_serviceUnblockRequests",
                                        &QAVLOG_GET_FAILURE_s, "unblockRequestList");
            return;
        }
        PRESWriterHistoryDriverUnblockRequest *request =
            REDAInlineListNode_getRecord<PRESWriterHistoryDriverUnblockRequest>(node);
        // Unlinked before the wake, so that a requester that removes its own request then finds
        // none.
        REDAInlineList_removeNode(&driver->unblockRequestList, node);
        // A request without a requester or without a wake callback is still unlinked and returned
        // to the pool, just without a call.
        if (request->requester != nullptr && request->requester->wake != nullptr) {
            request->requester->wake(request->requester, request->key, worker);
        }
        // Returned only after the wake, since the callback is given a pointer to the key inside
        // this buffer. A callback that needs the key later must copy it.
        REDAFastBufferPool_returnBuffer(driver->unblockRequestPool, request);
    }
}

// ---- acknowledgement and publication ----

int PRESWriterHistoryDriver_changeFirstUnackedSn(PRESWriterHistoryDriver *driver,
                                                 REDASequenceNumber *firstUnackedHistorySnOut,
                                                 const REDASequenceNumber *firstUnackedSn,
                                                 int32_t sessionIndex, const QAVClockTime *now,
                                                 REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_changeFirstUnackedSn";
    // Checked before the per-session marks are touched, so a bad index changes no state and
    // returns 0.
    if (!PRESWriterHistoryDriver_validSession(driver, sessionIndex)) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    // Without asynchronous publication this number goes to the plug-in unchanged, because
    // acknowledgement alone then decides what may be reclaimed.
    REDASequenceNumber sn = *firstUnackedSn;
    if (driver->property.asynchronousPublication) {
        // The argument names the first number not yet acknowledged, whereas the stored mark is the
        // last acknowledged one, hence the step back by one. A first unacknowledged number of 10
        // stores 9.
        REDASequenceNumber acknowledged = sn;
        REDASequenceNumber_minusminus(&acknowledged);
        driver->lastAcknowledgedSn[sessionIndex] = acknowledged;
        // Continuing that example, with 9 acknowledged and 6 published the smaller is 6, and the
        // increment below gives 7. Samples 7 to 9 stay although acknowledged, until the
        // publication catches up through completeReliable.
        sn = *PRESWriterHistoryDriver_smaller(&driver->lastAcknowledgedSn[sessionIndex],
                                              &driver->lastAsyncPublishedSn[sessionIndex]);
        REDASequenceNumber_plusplus(&sn);
    }
    return PRESWriterHistoryDriver_changeFirstNonReclaimable(driver, METHOD_NAME, firstUnackedHistorySnOut,
                                                             sessionIndex, &sn, now, worker);
}

// Lets the plug-in release samples whose keep duration has run out at now, and wakes waiters if
// that made room. snsOut and sessionIndices are passed on as they are, so both must cover
// sessionCount entries.
int PRESWriterHistoryDriver_assertAckDelayElapsed(PRESWriterHistoryDriver *driver, REDASequenceNumber *snsOut,
                                                  const QAVClockTime *now, int32_t sessionCount,
                                                  const int32_t *sessionIndices, REDAWorker *worker) {
    int32_t unblockNeeded = 0;
    // The plug-in reports per session when the next keep duration ends; the driver schedules
    // nothing from it (its keepDurationTime stays infinite), so the times go to scratch that
    // holds one per session.
    QAVClockTime local[8];
    QAVClockTime *expiries = local;
    // Up to 8 sessions use the stack array; a ninth moves the scratch to the heap. If that
    // allocation fails, the plug-in is not called and 0 is returned.
    if (sessionCount > 8 && QAVOsapiHeap_allocateArray(&expiries, sessionCount, QAVClockTime) == nullptr) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, "PRESWriterHistoryDriver_assertAckDelayElapsed",
                                    &QAVOSAPI_HEAP_ARRAY_FAILURE_dd, static_cast<int>(sessionCount),
                                    static_cast<int>(sizeof(QAVClockTime)));
        return 0;
    }
    const int32_t code = driver->plugin->checkSampleKeepDuration(
        driver->plugin, &unblockNeeded, snsOut, expiries, driver->_whHnd, sessionCount, sessionIndices, now);
    // Freed before the return code is examined, so the failure return below does not leak the
    // array. Comparing with local tells whether the heap was used at all.
    if (expiries != local) {
        QAVOsapiHeap_freeArray(expiries);
    }
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode("PRESWriterHistoryDriver_assertAckDelayElapsed", code,
                                                    "check_sample_keep_duration");
        return 0;
    }
    if (unblockNeeded) {
        PRESWriterHistoryDriver_serviceUnblockRequests(driver, worker);
    }
    return 1;
}

// For a reliable writer only the number of the sample matters, and publication counts as complete
// up to that number. Otherwise exactly this sample is released, with no number passed.
int PRESWriterHistoryDriver_completeBeAsynchPubBySample(PRESWriterHistoryDriver *driver,
                                                        WriterHistorySample *sample, int32_t sessionIndex,
                                                        const QAVClockTime *now, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_completeBeAsynchPubBySample";
    if (!PRESWriterHistoryDriver_validSession(driver, sessionIndex)) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (driver->property.reliabilityKind == PRES_WRITER_HISTORY_DRIVER_RELIABLE) {
        return PRESWriterHistoryDriver_completeReliable(driver, METHOD_NAME, &sample->sn, sessionIndex, now,
                                                        worker);
    }
    return PRESWriterHistoryDriver_makeReclaimable(driver, METHOD_NAME, sample, nullptr, sessionIndex, now,
                                                   worker);
}

// Same split as completeBeAsynchPubBySample, but the sample is named by number. For a reliable
// writer the call is cumulative; for any other kind it covers the single number sn and leaves
// earlier ones alone.
int PRESWriterHistoryDriver_completeBeAsynchPub(PRESWriterHistoryDriver *driver, const REDASequenceNumber *sn,
                                                int32_t sessionIndex, const QAVClockTime *now,
                                                REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_completeBeAsynchPub";
    if (!PRESWriterHistoryDriver_validSession(driver, sessionIndex)) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (driver->property.reliabilityKind == PRES_WRITER_HISTORY_DRIVER_RELIABLE) {
        return PRESWriterHistoryDriver_completeReliable(driver, METHOD_NAME, sn, sessionIndex, now, worker);
    }
    return PRESWriterHistoryDriver_makeReclaimable(driver, METHOD_NAME, nullptr, sn, sessionIndex, now,
                                                   worker);
}

// Differs from completeBeAsynchPub only for writers that are not reliable: there it releases sn
// and everything before it by moving the limit, instead of one sample.
int PRESWriterHistoryDriver_completeBeAsynchPubAndPrior(PRESWriterHistoryDriver *driver,
                                                        const REDASequenceNumber *sn, int32_t sessionIndex,
                                                        const QAVClockTime *now, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_completeBeAsynchPubAndPrior";
    if (!PRESWriterHistoryDriver_validSession(driver, sessionIndex)) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (driver->property.reliabilityKind == PRES_WRITER_HISTORY_DRIVER_RELIABLE) {
        return PRESWriterHistoryDriver_completeReliable(driver, METHOD_NAME, sn, sessionIndex, now, worker);
    }
    // The limit is exclusive, so sn itself is released by passing its successor: sn 7 gives 8. The
    // increment works on a copy because the caller's number is const. Acknowledgements play no
    // part on this path.
    REDASequenceNumber next = *sn;
    REDASequenceNumber_plusplus(&next);
    return PRESWriterHistoryDriver_changeFirstNonReclaimable(driver, METHOD_NAME, nullptr, sessionIndex,
                                                             &next, now, worker);
}

// ---- counts and sequence numbers ----

int PRESWriterHistoryDriver_getFirstNonReclaimableSn(PRESWriterHistoryDriver *driver,
                                                     REDASequenceNumber *snOut, QAVClockTime *scratch,
                                                     int32_t sessionCount, const int32_t *sessionIndices) {
    const int32_t code = driver->plugin->getFirstNonReclaimableSn(
        driver->plugin, snOut, scratch, driver->_whHnd, sessionCount, sessionIndices);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode("PRESWriterHistoryDriver_getFirstNonReclaimableSn", code,
                                                    "get_first_non_reclaimable_sn");
        return 0;
    }
    return 1;
}

// Success is 0 here, unlike the neighbouring methods that return 1; on failure the result is what
// translateReturnCode gives back. countsOut needs one entry per requested session.
int32_t PRESWriterHistoryDriver_getNonReclaimableCount(PRESWriterHistoryDriver *driver, int32_t *countsOut,
                                                       int32_t n, const int32_t *sessionIndices) {
    const int32_t sessionZero = 0;
    // A filter policy that is present but has length 0 counts as no filters.
    const bool filters =
        driver->property.filterPolicy != nullptr && driver->property.filterPolicy->length > 0;
    // A batching writer without writer-side filters puts every sample into session 0.
    if (n == 1 && driver->property.batchEnable && !filters) {
        sessionIndices = &sessionZero;
    }
    const int32_t code = driver->plugin->getNonReclaimableSamplesCount(driver->plugin, countsOut,
                                                                       driver->_whHnd, n, sessionIndices);
    if (code != WRITERHISTORY_RETCODE_OK) {
        return PRESWriterHistoryDriver_translateReturnCode("PRESWriterHistoryDriver_getNonReclaimableCount",
                                                           code, "get_non_reclaimable_samples_count");
    }
    return 0;
}

// A result of 0 is ambiguous: it means either that nothing is held or that the plug-in call
// failed.
int32_t PRESWriterHistoryDriver_getNonReclaimableTotal(PRESWriterHistoryDriver *driver) {
    const int32_t all = WRITERHISTORY_SESSION_ALL;
    int32_t count = 0;
    return PRESWriterHistoryDriver_getNonReclaimableCount(driver, &count, 1, &all) == 0 ? count : 0;
}

// Reports for each requested session the last number that is both acknowledged and published, read
// from the driver's own marks without asking the plug-in. This is one less than the limit the
// asynchronous paths compute: marks 9 and 6 give 6 here and a limit of 7 there.
void PRESWriterHistoryDriver_getSessionMinSns(PRESWriterHistoryDriver *driver, REDASequenceNumber *snOut,
                                              int32_t n, const int32_t *sessionIndices) {
    for (int32_t i = 0; i < n; ++i) {
        const int32_t session = sessionIndices[i];
        // A bad index yields the unknown number in its own slot and the loop goes on, so snOut
        // keeps its one-to-one order with sessionIndices.
        if (!PRESWriterHistoryDriver_validSession(driver, session)) {
            snOut[i] = REDA_SEQUENCE_NUMBER_UNKNOWN;
            continue;
        }
        snOut[i] = *PRESWriterHistoryDriver_smaller(&driver->lastAcknowledgedSn[session],
                                                    &driver->lastAsyncPublishedSn[session]);
    }
}

void PRESWriterHistoryDriver_updateSendWindow(PRESWriterHistoryDriver *driver, int32_t *minimumOut,
                                              int32_t value, int32_t sessionIndex) {
    driver->sendWindowMinimum = driver->sendWindowPerSession[0];
    for (int32_t s = 0; s < driver->sessionCount; ++s) {
        // sessionIndex is matched against the stored identifiers, not used as an array position.
        // An identifier that is not found changes no window.
        if (driver->sessionIndices[s] == sessionIndex) {
            driver->sendWindowPerSession[s] = value;
        }
    }
    // The minimum is rebuilt from all sessions because raising the window that was smallest can
    // raise it too. Windows 32, 16, 64 with the second set to 48 become 32, 48, 64, and the
    // minimum goes from 16 to 32.
    driver->sendWindowMinimum = driver->sendWindowPerSession[0];
    for (int32_t s = 1; s < driver->sessionCount; ++s) {
        if (driver->sendWindowPerSession[s] < driver->sendWindowMinimum) {
            driver->sendWindowMinimum = driver->sendWindowPerSession[s];
        }
    }
    if (minimumOut != nullptr) {
        *minimumOut = driver->sendWindowMinimum;
    }
}

// ---- repair ----

int PRESWriterHistoryDriver_requestData(PRESWriterHistoryDriver *driver, WriterHistorySample **sampleOut,
                                        int32_t *foundOut, REDASequenceNumber *firstSnOut,
                                        REDASequenceNumber *lastSnOut, REDASequenceNumber *firstHistorySnOut,
                                        REDASequenceNumber *lastHistorySnOut, const REDASequenceNumber *sn,
                                        const QAVClockTime *now, int32_t filterIndex, uint32_t *masksOut,
                                        void *filter, int32_t sessionIndex, REDAWorker *) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_requestData";
    *foundOut = 0;
    WriterHistorySample *sample = nullptr;
    // On success the plug-in lends the sample, and the loan passes to the caller together with
    // foundOut 1.
    const int32_t code =
        driver->plugin->findSample(driver->plugin, &sample, firstSnOut, lastSnOut, firstHistorySnOut,
                                   lastHistorySnOut, driver->_whHnd, sessionIndex, sn, now);
    // A missing sample is a normal answer to a repair request: the call succeeds with foundOut 0
    // and there is no loan to give back.
    if (code == WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND) {
        return 1;
    }
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode(METHOD_NAME, code, "find_sample");
        return 0;
    }
    // Each mask has 32 bits, one per filter, so an index outside 0 to 31 has no bit and skips the
    // refilter step. Index 3 uses bit value 8.
    if (filterIndex >= 0 && filterIndex <= 31) {
        const uint32_t bit = 1u << filterIndex;
        // Evaluation is put off until a repair needs it: a set pending bit means this filter has
        // not yet judged the stored sample. Under any other refilter setting the bit is left as it
        // is.
        if ((PRESWriterHistoryDriver_pendingMask(sample) & bit) != 0 &&
            driver->property.historyRefilter == PRES_WRITER_HISTORY_DRIVER_REFILTER_ON_DEMAND) {
            // The filter reads the serialized form, so the driver must have a CDR encapsulation
            // and this sample must hold a buffer for it.
            const bool hasCdrData =
                driver->hasCdrEncapsulation && sample->serializedData != nullptr &&
                sample->serializedData[driver->cdrEncapsulationIndex].buffer.pointer != nullptr;
            if (filter != nullptr && hasCdrData) {
                const int result =
                    PRESWriterHistoryDriver_evaluateStoredSample(driver, METHOD_NAME, sample, filter);
                if (result == -2) {
                    // The sample stays lent: the caller gives it back with finish only when found.
                    driver->plugin->returnSampleLoan(driver->plugin, nullptr, driver->_whHnd, sample, now);
                    return 0;
                }
                // Result 1 means the sample passes and 0 that it is filtered out. The bit has to
                // be cleared as well as set, since the mask may still hold an older answer.
                if (result == 1) {
                    PRESWriterHistoryDriver_filteredOutMask(sample) &= ~bit;
                } else if (result == 0) {
                    PRESWriterHistoryDriver_filteredOutMask(sample) |= bit;
                }
                // Clearing the pending bit lets later repairs for this filter use the stored mask
                // instead of evaluating the sample again.
                PRESWriterHistoryDriver_pendingMask(sample) &= ~bit;
            } else {
                // Without a filter or serialized data the request still succeeds. The pending bit
                // stays set, and the caller can see it in the second mask.
                PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_s,
                                            "no policy to refilter in onDataRequest");
            }
        }
    }
    // Copied after the refilter step so that the caller sees its outcome. The array needs two
    // entries: filtered-out bits first, pending bits second.
    if (masksOut != nullptr) {
        masksOut[0] = PRESWriterHistoryDriver_filteredOutMask(sample);
        masksOut[1] = PRESWriterHistoryDriver_pendingMask(sample);
    }
    *sampleOut = sample;
    *foundOut = 1;
    return 1;
}

// ---- lifespan, deadline and keep duration ----

int32_t PRESWriterHistoryDriver_pruneLifespanExpiredEntries(PRESWriterHistoryDriver *driver,
                                                            const QAVClockTime *now, int32_t stopAfterFirst) {
    // The count starts at 0 and a failure also returns 0, so callers cannot tell a failed call
    // from one that found nothing expired.
    int32_t pruned = 0;
    const int32_t code = driver->plugin->pruneLifespanExpiredSamples(driver->plugin, &pruned, driver->_whHnd,
                                                                     now, stopAfterFirst);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode("PRESWriterHistoryDriver_pruneLifespanExpiredEntries",
                                                    code, "prune_lifespan_expired_samples");
        return 0;
    }
    return pruned;
}

void PRESWriterHistoryDriver_setLifespan(PRESWriterHistoryDriver *driver, const QAVClockTime *lifespan) {
    // The driver keeps its own copy and hands the plug-in the address of that copy, not of the
    // caller's value. The property holds the new lifespan even if the plug-in refuses it.
    driver->property.lifespan = *lifespan;
    const int32_t code =
        driver->plugin->setLifespan(driver->plugin, driver->_whHnd, &driver->property.lifespan, nullptr);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode("PRESWriterHistoryDriver_setLifespan", code,
                                                    "set_lifespan");
    }
}

void PRESWriterHistoryDriver_setDeadlinePeriod(PRESWriterHistoryDriver *driver, const QAVClockTime *period) {
    // Stored before the plug-in call, as in setLifespan, so a refused period still remains in the
    // property.
    driver->property.deadlinePeriod = *period;
    const int32_t code =
        driver->plugin->setDeadline(driver->plugin, driver->_whHnd, &driver->property.deadlinePeriod);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode("PRESWriterHistoryDriver_setDeadlinePeriod", code,
                                                    "set_deadline");
    }
}

int PRESWriterHistoryDriver_checkDeadline(PRESWriterHistoryDriver *driver, int32_t *resultOut,
                                          PRESInstanceHandle *keyHashOut, QAVClockTime *nextDeadlineOut,
                                          const QAVClockTime *now) {
    int32_t missed = 0;
    const int32_t code = driver->plugin->checkDeadline(driver->plugin, &missed, &keyHashOut->keyHash,
                                                       nextDeadlineOut, driver->_whHnd, now);
    // On failure neither resultOut nor isValid is written, so the caller must check the return
    // value before reading them.
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode("PRESWriterHistoryDriver_checkDeadline", code,
                                                    "check_deadline");
        return 0;
    }
    *resultOut = missed;
    // Validity follows from whether the type has a key, not from whether a deadline was missed.
    // Read resultOut first: a keyed writer gets isValid 1 even when missed is 0.
    keyHashOut->isValid = driver->keyKind != PRES_TYPEPLUGIN_NO_KEY ? 1 : 0;
    return 1;
}

// Nothing is stored in the driver here, and the caller is not told of a failure; the code only
// goes to translateReturnCode.
void PRESWriterHistoryDriver_setSampleKeepDuration(PRESWriterHistoryDriver *driver,
                                                   const QAVClockTime *minimum, const QAVClockTime *maximum) {
    const int32_t code =
        driver->plugin->setSampleKeepDuration(driver->plugin, driver->_whHnd, minimum, maximum);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode("PRESWriterHistoryDriver_setSampleKeepDuration", code,
                                                    "set_sample_keep_duration");
    }
}

void PRESWriterHistoryDriver_scaleSampleKeepDuration(PRESWriterHistoryDriver *driver,
                                                     const QAVClockTime *factor) {
    const int32_t code = driver->plugin->scaleSampleKeepDuration(driver->plugin, driver->_whHnd, 0, factor);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode("PRESWriterHistoryDriver_scaleSampleKeepDuration", code,
                                                    "scale_sample_keep_duration");
    }
}

// Unlike the other keep-duration setters, this one applies to the listed sessions and returns 0
// when the plug-in refuses.
int PRESWriterHistoryDriver_setSampleKeepDurationMode(PRESWriterHistoryDriver *driver, int32_t sessionCount,
                                                      const int32_t *sessionIndices,
                                                      int32_t acknowledgementsRequired,
                                                      int32_t keepDurationMode) {
    const int32_t code =
        driver->plugin->setSampleKeepDurationMode(driver->plugin, driver->_whHnd, sessionCount,
                                                  sessionIndices, acknowledgementsRequired, keepDurationMode);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode("PRESWriterHistoryDriver_setSampleKeepDurationMode", code,
                                                    "set_sample_keep_duration_mode");
        return 0;
    }
    return 1;
}

// ---- instance walk ----

void PRESWriterHistoryDriver_beginInstanceIteration(PRESWriterHistoryDriver *driver) {
    const int32_t code = driver->plugin->beginInstanceIteration(driver->plugin, driver->_whHnd, nullptr);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode("PRESWriterHistoryDriver_beginInstanceIteration", code,
                                                    "begin_instance_iteration");
    }
}

// Returns the next registered instance, or null at the end of the walk. A plug-in failure also
// gives null, so a loop that stops on null ends in both cases and should still call
// endInstanceIteration.
WriterHistoryInstance *PRESWriterHistoryDriver_getInstanceIteration(PRESWriterHistoryDriver *driver) {
    for (;;) {
        WriterHistoryInstance *instance = nullptr;
        const int32_t code = driver->plugin->nextInstance(driver->plugin, &instance, driver->_whHnd);
        if (code != WRITERHISTORY_RETCODE_OK) {
            PRESWriterHistoryDriver_translateReturnCode("PRESWriterHistoryDriver_getInstanceIteration", code,
                                                        "next_instance");
            return nullptr;
        }
        // Unregistered instances are skipped by asking again. Null has to be tested first, both
        // because it ends the walk and because registered cannot be read through it.
        if (instance == nullptr || instance->registered) {
            return instance;
        }
    }
}

void PRESWriterHistoryDriver_endInstanceIteration(PRESWriterHistoryDriver *driver) {
    const int32_t code = driver->plugin->endInstanceIteration(driver->plugin, driver->_whHnd);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode("PRESWriterHistoryDriver_endInstanceIteration", code,
                                                    "end_instance_iteration");
    }
}

void PRESWriterHistoryDriver_copyInstanceIterationEntry(PRESWriterHistoryDriver *,
                                                        PRESInstanceHandle *keyHashOut,
                                                        const WriterHistoryInstance *instance) {
    // The hash is copied out, so the handle stays usable after the walk has moved on. instance
    // must not be null, so callers test the result of getInstanceIteration first.
    keyHashOut->keyHash = instance->keyHash;
    keyHashOut->isValid = 1;
}
