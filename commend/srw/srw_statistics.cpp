// The strict reliable writer's statistics, kept per writer, per matched reader and per
// destination locator of the writer: the presentation layer reads and overwrites them through
// the service table; the senders carry each send into the locator or reader counters.

#include <cstring>

#include "commend/facade/facade.h"
#include "commend/srw/srw_internal.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"

namespace {

// The writer of the reference on the first writer cursor, its area claimed.
struct COMMENDSrwStatsWriter {
    // Stays on the writer's record after COMMENDSrw_statsWriter returns. No function here finishes
    // it by hand, so the record is held until the caller's guard goes out of scope.
    REDACursor *cursor = nullptr;
    // Points into the table record, not at a copy, so it is usable only while the claim on the
    // cursor lasts.
    COMMENDSrwWriterRW *rw = nullptr;
    // A copy of the record's key. The reader and writer-locator tables put it first in their own
    // keys, which is what lets a scan start at this writer.
    uint32_t key = 0;
};

// Common first step of the statistics calls: start the first writer cursor, move it to the
// referenced record, copy the key, claim the read-write area. On success the claim is left in
// place, so the reader or locator scan that follows runs while the writer is held. After false,
// out may be partly filled and must not be used. copyFailure is just the text logged when the
// claim fails.
bool COMMENDSrw_statsWriter(COMMENDSrWriterService *service, COMMENDCursorGuard &guard,
                            const REDAWeakReference *writerWR, const char *copyFailure,
                            const char *methodName, REDAWorker *worker, COMMENDSrwStatsWriter *out) {
    out->cursor = COMMENDSrw_startCursor(guard, service->writerCursorPerWorker[0],
                                         COMMEND_SRW_WRITER_TABLE_NAME, false, methodName, worker);
    if (out->cursor == nullptr) {
        return false;
    }
    // A null reference is tested first and takes the same path as one whose record cannot be
    // reached: the table failure is logged and the call returns false.
    if (writerWR == nullptr || !REDACursor_gotoWeakReference(out->cursor, nullptr, writerWR)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                       COMMEND_SRW_WRITER_TABLE_NAME);
        return false;
    }
    out->key = *static_cast<const uint32_t *>(REDACursor_getKey(out->cursor));
    out->rw = static_cast<COMMENDSrwWriterRW *>(REDACursor_modifyReadWriteArea(out->cursor));
    if (out->rw == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, copyFailure);
        return false;
    }
    return true;
}

// Calls visit(reader area) for the writer's reader of the GUID, claimed on the first
// remote-reader cursor. True also when there is none.
template <typename Visit>
bool COMMENDSrw_withReader(COMMENDSrWriterService *service, COMMENDCursorGuard &guard, uint32_t writerKey,
                           const MIGGuid *guid, const char *methodName, REDAWorker *worker, Visit visit) {
    // This cursor goes into the same guard as the writer's, so both are still open while visit
    // runs.
    REDACursor *cursor =
        COMMENDSrw_startCursor(guard, service->remoteReaderCursorPerWorker[0],
                               COMMEND_SRW_REMOTE_READER_TABLE_NAME, false, methodName, worker);
    if (cursor == nullptr) {
        return false;
    }
    // The scan starts at the first key not below this one. With writer key 7 it passes over the
    // readers of writers up to 6, walks those of 7, and ends at the first key of writer 8 or at
    // the table's end.
    const COMMENDSrwRemoteReaderKey first = COMMENDSrw_firstReaderKey(writerKey);
    for (int more = REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first); more;
         more = REDACursor_gotoNext(cursor)) {
        const COMMENDSrwRemoteReaderKey *key =
            static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(cursor));
        // Keys are ordered by writer first, so the first foreign key means that no further reader
        // of this writer can follow.
        if (key->writerKey != writerKey) {
            break;
        }
        const MIGGuid &g = key->remoteReaderGuid;
        // All four parts of the GUID must agree. A reader that differs in one of them is passed
        // over and the scan goes on.
        if (g.prefix.hostId != guid->prefix.hostId || g.prefix.appId != guid->prefix.appId ||
            g.prefix.instanceId != guid->prefix.instanceId || g.objectId != guid->objectId) {
            continue;
        }
        COMMENDSrwRemoteReaderRW *reader =
            static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(cursor));
        // A reader that exists but cannot be claimed is a failure, unlike a reader that is not
        // there, which ends in true.
        if (reader == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "copy matched stats");
            return false;
        }
        // The area is claimed just for this call, so visit must copy what it needs and keep no
        // pointer to it.
        visit(reader);
        REDACursor_finishReadWriteArea(cursor);
        // Writer key and GUID together make up the record's key, so no second match can follow.
        break;
    }
    // Also reached without a match. visit has not run then, and a getter's output buffer is
    // exactly as the caller passed it.
    return true;
}

// Calls visit(locator area) for every writer-locator record of the writer whose locator equals
// the given one, on the first writer-locator cursor.
template <typename Visit>
bool COMMENDSrw_withLocators(COMMENDSrWriterService *service, COMMENDCursorGuard &guard, uint32_t writerKey,
                             const QAVNetioLocator *locator, const char *methodName, REDAWorker *worker,
                             Visit visit) {
    REDACursor *cursor =
        COMMENDSrw_startCursor(guard, service->writerLocatorCursorPerWorker[0],
                               COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, false, methodName, worker);
    if (cursor == nullptr) {
        return false;
    }
    // Same range scan as for the readers: from the writer's lowest key until the key's first part
    // changes.
    const COMMENDKeyUIntWeakReference first = COMMENDSrw_firstWriterLocatorKey(writerKey);
    for (int more = REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first); more;
         more = REDACursor_gotoNext(cursor)) {
        const COMMENDKeyUIntWeakReference *key =
            static_cast<const COMMENDKeyUIntWeakReference *>(REDACursor_getKey(cursor));
        if (key->first != writerKey) {
            break;
        }
        QAVNetioLocator found;
        // The key holds a weak reference to the sender's destination, not the address itself, so
        // each record has to be resolved before it can be compared. A failure here ends the scan,
        // and what visit did to earlier records stays done.
        if (!QAVNetioSender_getLocatorFromWR(service->facade->sender, &found, &key->reference, worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "getLocatorFromWR");
            return false;
        }
        // Unlike the reader scan, a match does not end the loop: several records of one writer may
        // resolve to equal locators, and each of them is visited.
        if (QAVNetioLocator_compare(&found, locator, true) != 0) {
            continue;
        }
        COMMENDSrwWriterLocatorRW *record =
            static_cast<COMMENDSrwWriterLocatorRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (record == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "copy matched stats");
            return false;
        }
        visit(record);
        // The claim is given back before the cursor moves on, so one locator record is held at a
        // time.
        REDACursor_finishReadWriteArea(cursor);
    }
    return true;
}

// Adds count pairs element by element to what into already holds. For example {total 10, change 3}
// plus {4, 1} gives {14, 4}. Callers pass whole statistics structures viewed as arrays of pairs.
void COMMENDSrw_addPairs(COMMENDSrwCounter *into, const COMMENDSrwCounter *from, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        into[i].total += from[i].total;
        into[i].change += from[i].change;
    }
}

// The pair of the locator statistics a send of the kind goes to: pushed, repaired, HEARTBEAT
// or GAP (the first of these bits decides), else filtered; NULL for no kind.
COMMENDSrwCounter *COMMENDSrw_locatorPair(COMMENDSrwLocatorStats *stats, int32_t kind, bool bytes) {
    // The kind is tested as bits, in a fixed order, so a value with both the pushed and the GAP
    // bit goes to the pushed pair. The bytes flag picks the octet pair in place of the count pair
    // of the same kind.
    if ((kind & COMMEND_SRW_STATS_PUSHED) != 0) {
        return bytes ? &stats->pushedSampleBytes : &stats->pushedSampleCount;
    }
    if ((kind & COMMEND_SRW_STATS_REPAIRED) != 0) {
        return bytes ? &stats->repairedSampleBytes : &stats->repairedSampleCount;
    }
    if ((kind & COMMEND_SRW_STATS_HEARTBEAT) != 0) {
        return bytes ? &stats->sentHeartbeatBytes : &stats->sentHeartbeatCount;
    }
    if ((kind & COMMEND_SRW_STATS_GAP) != 0) {
        return bytes ? &stats->sentGapBytes : &stats->sentGapCount;
    }
    if ((kind & COMMEND_SRW_STATS_FILTERED) != 0) {
        return bytes ? &stats->filteredSampleBytes : &stats->filteredSampleCount;
    }
    // Whether a kind has a pair does not depend on bytes, so a caller that found the count pair
    // can use the octet pair without a second null check.
    return nullptr;
}

}  // namespace

// Copies the writer's whole statistics block and optionally resets its changes, both under one
// claim of the writer's record.
bool COMMENDSrWriterService_getLocalWriterStatistics(COMMENDWriterService *serviceIn,
                                                     COMMENDLocalWriterStatistics *statistics,
                                                     const REDAWeakReference *writerWR, int clearChange,
                                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_getLocalWriterStatistics";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || statistics == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDCursorGuard guard;
    COMMENDSrwStatsWriter writer;
    if (!COMMENDSrw_statsWriter(service, guard, writerWR, "copyReadWriteArea of local SRW stats", METHOD_NAME,
                                worker, &writer)) {
        return false;
    }
    // The size is that of the internal structure, so the public one must be at least as large and
    // have the same layout. A field added to one has to be added to the other.
    memcpy(statistics, writer.rw->stats, sizeof(COMMENDSrwWriterStats));
    // Must follow the copy, so that the caller receives the changes that are about to be cleared.
    // Just the counters member is passed on; the sequence numbers kept beside it are not part of
    // the reset.
    if (clearChange) {
        COMMENDSrwSendCounters_clearChanges(&writer.rw->stats->counters);
    }
    return true;
}

// Replaces the whole block, not just the counters: the copies of the writer's sequence numbers and
// the lowest unacknowledged reader's GUID go with it. The writer's own numbers in its record are
// untouched, and a write copies the available and virtual ones into the block again.
bool COMMENDSrWriterService_setLocalWriterStatistics(COMMENDWriterService *serviceIn,
                                                     const COMMENDLocalWriterStatistics *statistics,
                                                     const REDAWeakReference *writerWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_setLocalWriterStatistics";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || statistics == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDCursorGuard guard;
    COMMENDSrwStatsWriter writer;
    if (!COMMENDSrw_statsWriter(service, guard, writerWR, "copyReadWriteArea of local SRW stats", METHOD_NAME,
                                worker, &writer)) {
        return false;
    }
    memcpy(writer.rw->stats, statistics, sizeof(COMMENDSrwWriterStats));
    return true;
}

// Claims the writer first and then the one matched reader, and copies that reader's block. An
// unknown GUID gives true with statistics unchanged, so the caller should initialize the buffer if
// it needs to tell the two cases apart.
bool COMMENDSrWriterService_getMatchedSubscriptionStatistics(COMMENDWriterService *serviceIn,
                                                             COMMENDMatchedSubscriptionStatistics *statistics,
                                                             const MIGGuid *remoteReaderGuid,
                                                             const REDAWeakReference *writerWR,
                                                             int clearChange, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_getMatchedSubscriptionStatistics";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || statistics == nullptr || remoteReaderGuid == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDCursorGuard guard;
    COMMENDSrwStatsWriter writer;
    if (!COMMENDSrw_statsWriter(service, guard, writerWR, "copy matched stats", METHOD_NAME, worker,
                                &writer)) {
        return false;
    }
    return COMMENDSrw_withReader(service, guard, writer.key, remoteReaderGuid, METHOD_NAME, worker,
                                 [&](COMMENDSrwRemoteReaderRW *reader) {
                                     // As for the writer's block, the copy relies on the public
                                     // structure starting with the layout of the internal one.
                                     memcpy(statistics, reader->stats, sizeof(COMMENDSrwMatchedReaderStats));
                                     if (clearChange) {
                                         COMMENDSrwSendCounters_clearChanges(&reader->stats->counters);
                                     }
                                 });
}

// Counterpart of the getter: overwrites the matched reader's whole block. With no reader of that
// GUID nothing is written and the result is still true.
bool COMMENDSrWriterService_setMatchedSubscriptionStatistics(
    COMMENDWriterService *serviceIn, const COMMENDMatchedSubscriptionStatistics *statistics,
    const MIGGuid *remoteReaderGuid, const REDAWeakReference *writerWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_setMatchedSubscriptionStatistics";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || statistics == nullptr || remoteReaderGuid == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDCursorGuard guard;
    COMMENDSrwStatsWriter writer;
    if (!COMMENDSrw_statsWriter(service, guard, writerWR, "copy matched stats", METHOD_NAME, worker,
                                &writer)) {
        return false;
    }
    return COMMENDSrw_withReader(service, guard, writer.key, remoteReaderGuid, METHOD_NAME, worker,
                                 [&](COMMENDSrwRemoteReaderRW *reader) {
                                     memcpy(reader->stats, statistics, sizeof(COMMENDSrwMatchedReaderStats));
                                 });
}

// Sums the statistics of the writer's records for the locator into the caller's buffer, which is
// not cleared here. Two records with pushed counts 3 and 4 give 7 in a zeroed buffer, but 17 in
// one that held 10. If the scan fails midway, the buffer holds the sum of the records visited so
// far.
bool COMMENDSrWriterService_getMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *serviceIn, COMMENDMatchedSubscriptionStatistics *statistics,
    const QAVNetioLocator *locator, const REDAWeakReference *writerWR, int clearChange, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_getMatchedSubscriptionStatisticsByLocator";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || statistics == nullptr || locator == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDCursorGuard guard;
    COMMENDSrwStatsWriter writer;
    if (!COMMENDSrw_statsWriter(service, guard, writerWR, "copy matched stats", METHOD_NAME, worker,
                                &writer)) {
        return false;
    }
    COMMENDSrwLocatorStats *out = reinterpret_cast<COMMENDSrwLocatorStats *>(statistics);
    return COMMENDSrw_withLocators(
        service, guard, writer.key, locator, METHOD_NAME, worker, [&](COMMENDSrwWriterLocatorRW *record) {
            // Treats both structures as plain arrays of pairs, so COMMENDSrwLocatorStats must
            // consist of COMMENDSrwCounter members alone. A member of another type would be added
            // up as if it were a counter.
            COMMENDSrw_addPairs(reinterpret_cast<COMMENDSrwCounter *>(out),
                                reinterpret_cast<const COMMENDSrwCounter *>(record->stats),
                                sizeof(COMMENDSrwLocatorStats) / sizeof(COMMENDSrwCounter));
            // Done record by record, right after each one is added, so a record that the scan does
            // not reach keeps its changes.
            if (clearChange) {
                COMMENDSrwLocatorStats_clearChanges(record->stats);
            }
        });
}

// Writes the same full values into each record whose locator equals the given one; they are not
// divided among the records. No match is still a success.
bool COMMENDSrWriterService_setMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *serviceIn, const COMMENDMatchedSubscriptionStatistics *statistics,
    const QAVNetioLocator *locator, const REDAWeakReference *writerWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_setMatchedSubscriptionStatisticsByLocator";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || statistics == nullptr || locator == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDCursorGuard guard;
    COMMENDSrwStatsWriter writer;
    if (!COMMENDSrw_statsWriter(service, guard, writerWR, "copy matched stats", METHOD_NAME, worker,
                                &writer)) {
        return false;
    }
    return COMMENDSrw_withLocators(service, guard, writer.key, locator, METHOD_NAME, worker,
                                   [&](COMMENDSrwWriterLocatorRW *record) {
                                       memcpy(record->stats, statistics, sizeof(COMMENDSrwLocatorStats));
                                   });
}

// Lists the destinations of the writer's locator records in key order. With locators null it just
// counts them, so a caller can ask for the size first. The array's length is not passed in: the
// caller must provide room for every record. Records are not merged, so equal locators can appear
// more than once.
bool COMMENDSrWriterService_getMatchedDestinations(COMMENDWriterService *serviceIn, int32_t *count,
                                                   QAVNetioLocator *locators,
                                                   const REDAWeakReference *writerWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_getMatchedDestinations";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || count == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    *count = 0;
    COMMENDCursorGuard guard;
    // The writer is looked up but its read-write area is not claimed, since just its key is
    // needed; that is why COMMENDSrw_statsWriter is not used.
    REDACursor *writerCursor = COMMENDSrw_startCursor(
        guard, service->writerCursorPerWorker[0], COMMEND_SRW_WRITER_TABLE_NAME, false, METHOD_NAME, worker);
    if (writerCursor == nullptr) {
        return false;
    }
    if (writerWR == nullptr || !REDACursor_gotoWeakReference(writerCursor, nullptr, writerWR)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                       COMMEND_SRW_WRITER_TABLE_NAME);
        return false;
    }
    const uint32_t writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(writerCursor));
    REDACursor *cursor =
        COMMENDSrw_startCursor(guard, service->writerLocatorCursorPerWorker[0],
                               COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    const COMMENDKeyUIntWeakReference first = COMMENDSrw_firstWriterLocatorKey(writerKey);
    for (int more = REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first); more;
         more = REDACursor_gotoNext(cursor)) {
        const COMMENDKeyUIntWeakReference *key =
            static_cast<const COMMENDKeyUIntWeakReference *>(REDACursor_getKey(cursor));
        if (key->first != writerKey) {
            break;
        }
        // The null test comes first, so a counting call resolves no locator and cannot fail on
        // one.
        if (locators != nullptr && !QAVNetioSender_getLocatorFromWR(
                                       service->facade->sender, &locators[*count], &key->reference, worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "getLocatorFromWR");
            return false;
        }
        // Raised after the locator is stored, so on a failure the count equals the number of
        // entries already filled.
        ++*count;
    }
    return true;
}

// Counts one send to a reader into the locator records it is reached through. A GAP of 48 octets
// to a reader with two unicast records adds 1 and 48 to each of them. The directed write path
// ignores the result, so a failure there costs statistics, not the write.
bool COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
    COMMENDSrWriterService *service, const COMMENDSrwRemoteReaderRO *readerRO, int32_t octets, int32_t kind,
    REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader";
    // One multicast destination is enough to switch the whole call to the multicast records; the
    // unicast ones are then not counted.
    const bool multicast = readerRO->multicastDestinationCount > 0;
    // Leaves before a cursor is started when a reader without multicast has nothing to count, for
    // example for a purely filtered sample.
    if (!multicast && (kind & (COMMEND_SRW_STATS_PUSHED | COMMEND_SRW_STATS_REPAIRED |
                               COMMEND_SRW_STATS_HEARTBEAT | COMMEND_SRW_STATS_GAP)) == 0) {
        return true;  // filtered samples are counted on multicast locators only
    }
    COMMENDCursorGuard guard;
    // Uses the worker's second writer-locator cursor, so a scan under way on the first keeps its
    // place.
    REDACursor *cursor =
        COMMENDSrw_startCursor(guard, service->writerLocatorCursorPerWorker[1],
                               COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    // The record array and its count below must be chosen by the same test, or the loop would read
    // references of the other kind.
    const REDAWeakReference *records =
        multicast ? readerRO->multicastLocatorRecord : readerRO->unicastLocatorRecord;
    const int32_t count = multicast ? readerRO->multicastDestinationCount : readerRO->unicastDestinationCount;
    for (int32_t i = 0; i < count; ++i) {
        // A reference that no longer leads to a record ends the loop; records before it keep what
        // was added.
        if (!REDACursor_gotoWeakReference(cursor, nullptr, &records[i])) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                           COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
            return false;
        }
        COMMENDSrwWriterLocatorRW *record =
            static_cast<COMMENDSrwWriterLocatorRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (record == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                           COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
            return false;
        }
        // Can be null for a reader with multicast destinations, which passed the early test
        // whatever its kind. The record is then claimed and released unchanged.
        COMMENDSrwCounter *countPair = COMMENDSrw_locatorPair(record->stats, kind, false);
        if (countPair != nullptr) {
            COMMENDSrwCounter_add(countPair, 1);
            COMMENDSrwCounter_add(COMMENDSrw_locatorPair(record->stats, kind, true), octets);
        }
        REDACursor_finishReadWriteArea(cursor);
    }
    return true;
}

// The opposite direction: counts one send through a locator into each reader the locator lists.
// The caller supplies a started reader cursor, which is moved from reader to reader, so its
// earlier position is lost.
bool COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator(
    const COMMENDSrwWriterLocatorRW *locatorRW, int32_t octets, int32_t kind, REDACursor *readerCursor) {
    const char *const METHOD_NAME = "COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator";
    // The count can be larger than the array of references, so the loop is also bounded by the
    // array's limit. Readers past it are not counted here.
    for (int32_t i = 0; i < locatorRW->listedReaderCount && i < COMMEND_SRW_LOCATOR_COUNT_MAX; ++i) {
        if (!REDACursor_gotoWeakReference(readerCursor, nullptr, &locatorRW->reader[i])) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                           COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            return false;
        }
        COMMENDSrwRemoteReaderRW *reader =
            static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
        if (reader == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                           COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            return false;
        }
        COMMENDSrwSendCounters *counters = &reader->stats->counters;
        // Compared for equality, not tested as bits as in COMMENDSrw_locatorPair. A repaired or
        // filtered send, or a combination such as pushed with HEARTBEAT, matches no branch and
        // adds nothing.
        if (kind == COMMEND_SRW_STATS_PUSHED) {
            COMMENDSrwCounter_add(&counters->pushedSampleCount, 1);
            COMMENDSrwCounter_add(&counters->pushedSampleBytes, octets);
        } else if (kind == COMMEND_SRW_STATS_HEARTBEAT) {
            COMMENDSrwCounter_add(&counters->sentHeartbeatCount, 1);
            COMMENDSrwCounter_add(&counters->sentHeartbeatBytes, octets);
        } else if (kind == COMMEND_SRW_STATS_GAP) {
            COMMENDSrwCounter_add(&counters->sentGapCount, 1);
            COMMENDSrwCounter_add(&counters->sentGapBytes, octets);
        }
        // Given back before the cursor goes to the next reader, including when no branch above
        // counted anything.
        REDACursor_finishReadWriteArea(readerCursor);
    }
    return true;
}
