// Writing a sample with the strict reliable writer: the writer's sequence numbers move up to the
// sample, and the sample is pushed to the matched readers, either at once or, for an
// asynchronous writer, as one job of the send-jobs group scheduled on the job agent of every
// destination that serves readers through jobs.
//
// At once, destinations are walked in the writer-locator table's order and gathered into
// messages of up to maxDestinations destinations that share an encapsulation, so that one DATA
// reaches many locators in one send. A unicast destination whose readers all have a writer-side
// filter gets a message of its own: GAPs to the readers whose filter rejected the sample, a
// content filter info naming those whose filter passed it. A directed sample goes to its reader
// only, preceded by a GAP over what it missed since the last sample meant for it; with a
// HEARTBEAT due, the other readers get a GAP over the directed sample and the HEARTBEAT.
//
// Every HEARTBEAT added here carries the same count, raised once per write. The writer's record
// is held for the whole call; destination and reader records are claimed one at a time.
//
// Every record of the writer, in every table, is under the writer's area, which the write holds
// throughout: no other thread reads or changes any of them meanwhile, and none is removed. So a
// send counts into the statistics of its destinations and their readers through pointers read
// while each record was claimed, rather than going back to each record after the send. A
// destination record keeps the pointers to its listed readers' areas from one write to the next
// (listedRW): a reference names one record for that record's whole life and a reader leaves
// every list before its record is removed, so a pointer taken for the reference that is still
// listed is still the reader's. The reader cursor is started only for what needs a lookup (a
// reader newly listed, the filter path, a HEARTBEAT's times).

#include <cstddef>
#include <cstring>

#include "commend/facade/facade.h"
#include "commend/srw/srw_internal.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"

namespace {

const char *const METHOD_NAME = "COMMENDSrWriterService_write";

// Every field before the scratch starts from its initializer (what the write does not set
// itself is zero), in stores the compiler drops where the write sets the field again; the
// scratch is left as it is.
struct COMMENDSrwWrite {
    COMMENDSrWriterService *service = nullptr;
    MIGGenerator *generator = nullptr;
    REDAWorker *worker = nullptr;
    uint32_t writerKey = 0;
    const COMMENDSrwWriterRO *ro = nullptr;
    COMMENDSrwWriterRW *rw = nullptr;
    MIGGeneratorSample *sample = nullptr;
    QAVClockTime writeTime = {0, 0};
    uint32_t rejectedMask = 0;
    uint32_t unevaluatedMask = 0;
    bool asynchronous = false;
    bool heartbeatDue = false;
    bool heartbeatSent = false;
    bool countRaised = false;
    uint32_t serializedMask = 0;
    COMMENDCursorGuard *guard = nullptr;
    REDACursor *readerCursor =
        nullptr;  // the second remote-reader cursor, once started (COMMENDSrw_readerCursor)
    // The message being gathered: destinations, their writer-locator records' statistics and
    // their readers' read-write areas (in per-worker arrays of references, which are as long
    // and whose elements are as large), the first reader's reference.
    REDAWeakReference *destinations = nullptr;
    int32_t destinationCount = 0;
    COMMENDSrwLocatorStats **locatorStats = nullptr;
    int32_t locatorCount = 0;
    COMMENDSrwRemoteReaderRW **readers = nullptr;
    int32_t readerCount = 0;
    REDAWeakReference firstReader = {nullptr, 0, 0};
    int32_t gatheredIndex = -1;  // the descriptor of what is gathered; -1 nothing yet
    int32_t gatheredPieceA = 0;
    // Scratch each send prepares in full before reading it (the copy of the sample, the octets
    // up to the length it notes): a write does not clear it.
    COMMENDSrwOutgoingSample outgoing;
};

const REDASequenceNumber &COMMENDSrw_sn(const COMMENDSrwWrite *w) {
    return w->sample->sequenceNumber;
}

REDASequenceNumber COMMENDSrw_next(const REDASequenceNumber &sn) {
    REDASequenceNumber next = sn;
    REDASequenceNumber_plusplus(&next);
    return next;
}

// The walk's remote-reader cursor, started on first use; NULL (logged) when it cannot be.
REDACursor *COMMENDSrw_readerCursor(COMMENDSrwWrite *w) {
    if (w->readerCursor == nullptr) {
        w->readerCursor =
            COMMENDSrw_startCursor(*w->guard, w->service->remoteReaderCursorPerWorker[1],
                                   COMMEND_SRW_REMOTE_READER_TABLE_NAME, false, METHOD_NAME, w->worker);
    }
    return w->readerCursor;
}

int32_t COMMENDSrw_listedCount(const COMMENDSrwWriterLocatorRW *locator) {
    return locator->listedReaderCount < COMMEND_SRW_LOCATOR_COUNT_MAX ? locator->listedReaderCount
                                                                      : COMMEND_SRW_LOCATOR_COUNT_MAX;
}

// The read-write area of the reader of the reference, looked up (and its claim given back at
// once) on the reader cursor; NULL, logged as a warning, when it cannot be reached.
COMMENDSrwRemoteReaderRW *COMMENDSrw_lookUpReader(COMMENDSrwWrite *w, const REDAWeakReference *readerWR) {
    REDACursor *cursor = COMMENDSrw_readerCursor(w);
    if (cursor == nullptr) {
        return nullptr;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, readerWR)) {
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                       COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return nullptr;
    }
    COMMENDSrwRemoteReaderRW *reader =
        static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (reader == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return nullptr;
    }
    REDACursor_finishReadWriteArea(cursor);
    return reader;
}

// Requires: the destination record claimed. Its pointers to its listed readers' areas, brought
// up to date: a reader listed since they were taken (or moved to another place in the list) is
// looked up once. One that cannot be reached gets no pointer (and is looked up again next time).
void COMMENDSrw_resolveListedReaders(COMMENDSrwWrite *w, COMMENDSrwWriterLocatorRW *record) {
    const int32_t listed = COMMENDSrw_listedCount(record);
    for (int32_t i = 0; i < listed; ++i) {
        const REDAWeakReference &readerWR = record->reader[i];
        COMMENDSrwWriterLocatorRW::ListedReader &known = record->listedRW[i];
        if (known.rw != nullptr && known.index == readerWR.index && known.epoch == readerWR.epoch) {
            continue;
        }
        known.rw = COMMENDSrw_lookUpReader(w, &readerWR);
        known.index = readerWR.index;
        known.epoch = readerWR.epoch;
    }
}

// One send of the kind (pushed, HEARTBEAT or GAP) into the statistics of every reader the
// destination lists.
void COMMENDSrw_countIntoListedReaders(const COMMENDSrwWriterLocatorRW *locator, int32_t kind,
                                       int32_t octets) {
    const int32_t listed = COMMENDSrw_listedCount(locator);
    for (int32_t i = 0; i < listed; ++i) {
        COMMENDSrwRemoteReaderRW *reader = locator->listedRW[i].rw;
        if (reader == nullptr) {
            continue;
        }
        COMMENDSrwSendCounters *counters = &reader->stats->counters;
        if (kind == COMMEND_SRW_STATS_PUSHED) {
            COMMENDSrw_countPushed(counters, octets);
        } else if (kind == COMMEND_SRW_STATS_HEARTBEAT) {
            COMMENDSrw_countHeartbeatInto(counters);
        } else if (kind == COMMEND_SRW_STATS_GAP) {
            COMMENDSrw_countGapInto(counters, octets);
        }
    }
}

// The due HEARTBEAT (when one is), its count raised once per write. None while a reader is new:
// it would announce to that reader what it is not to hear of before it answers (the follow-up
// HEARTBEATs, each to one reader, announce the samples instead).
bool COMMENDSrw_addDueHeartbeat(COMMENDSrwWrite *w, const MIGGuid *readerGuid) {
    if (!w->heartbeatDue || w->rw->newReaderCount > 0) {
        return true;
    }
    COMMENDSrwWriterRW *rw = w->rw;
    if (!w->countRaised) {
        ++rw->heartbeatCount;
        w->countRaised = true;
    }
    if (!COMMENDSrw_addHeartbeat(w->generator, rw, 0, readerGuid, w->writerKey, &rw->firstAvailableSn,
                                 &rw->lastAvailableSn, &rw->firstVirtualSn, &rw->lastVirtualSn, METHOD_NAME,
                                 w->worker)) {
        return false;
    }
    w->heartbeatSent = true;
    return true;
}

bool COMMENDSrw_begin(COMMENDSrwWrite *w, const REDAWeakReference *destinations, int32_t count) {
    if (!MIGGenerator_beginMessage(w->generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, destinations,
                                   count, w->rw->transportPriority, w->worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    return true;
}

bool COMMENDSrw_finish(COMMENDSrwWrite *w) {
    if (!MIGGenerator_finishMessage(w->generator, w->worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finishMessage");
        return false;
    }
    return true;
}

// Counts one send of the kind (and a HEARTBEAT with it) into a writer-locator record's
// statistics, through the stats pointer the walk read while it held the record. The writer's
// area, which every record of the writer is under, is held for the whole write: the record can
// be neither removed nor claimed by another thread in between, so it is not claimed again.
void COMMENDSrw_countIntoLocator(COMMENDSrwLocatorStats *stats, int32_t kind, int32_t octets,
                                 bool withHeartbeat) {
    COMMENDSrw_countLocatorStats(stats, kind, octets);
    if (withHeartbeat) {
        COMMENDSrw_countLocatorStats(stats, COMMEND_SRW_STATS_HEARTBEAT, COMMEND_SRW_HEARTBEAT_OCTETS);
    }
}

// With no reader at the lowest unacknowledged number known, the statistics name the first
// reader sent to (seldom: that is cleared only while the writer has no active reader).
void COMMENDSrw_noteFirstReader(COMMENDSrwWrite *w) {
    REDACursor *cursor = COMMENDSrw_readerCursor(w);
    if (cursor == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, &w->firstReader)) {
        return;
    }
    w->rw->stats->lowestUnackedReaderGuid =
        static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(cursor))->remoteReaderGuid;
}

// Sends what is gathered: one DATA for every gathered destination, the due HEARTBEAT with it.
bool COMMENDSrw_sendGathered(COMMENDSrwWrite *w) {
    if (w->destinationCount == 0) {
        return true;
    }
    COMMENDSrwWriterRW *rw = w->rw;
    const MIGGeneratorSample *outgoing = w->outgoing.prepareForAll(w->sample, w->gatheredPieceA, METHOD_NAME);
    bool ok = COMMENDSrw_begin(w, w->destinations, w->destinationCount);
    int32_t size = 0;
    bool heartbeat = false;
    if (ok) {
        ok = COMMENDSrw_addData(w->generator, rw, &size, &COMMEND_SRW_NO_READER, w->writerKey, outgoing,
                                w->gatheredIndex, METHOD_NAME, w->worker);
        if (ok) {
            ++rw->samplesSentInPeriod;
            const bool sentBefore = w->heartbeatSent;
            w->heartbeatSent = false;
            ok = COMMENDSrw_addDueHeartbeat(w, &COMMEND_SRW_NO_READER);
            heartbeat = w->heartbeatSent;
            w->heartbeatSent = w->heartbeatSent || sentBefore;
        }
        ok = COMMENDSrw_finish(w) && ok;
    }
    if (ok) {
        COMMENDSrw_countPushed(&rw->stats->counters, size);
        if (heartbeat) {
            COMMENDSrw_countHeartbeatInto(&rw->stats->counters);
        }
        for (int32_t i = 0; i < w->locatorCount; ++i) {
            COMMENDSrw_countIntoLocator(w->locatorStats[i], COMMEND_SRW_STATS_PUSHED, size, heartbeat);
        }
        for (int32_t i = 0; i < w->readerCount; ++i) {
            COMMENDSrwRemoteReaderRW *reader = w->readers[i];
            COMMENDSrw_countPushed(&reader->stats->counters, size);
            if (heartbeat) {
                COMMENDSrw_countHeartbeatInto(&reader->stats->counters);
            }
        }
        if (w->readerCount > 0 &&
            COMMENDSrw_sameGuid(&rw->stats->lowestUnackedReaderGuid, &COMMEND_SRW_NO_READER)) {
            COMMENDSrw_noteFirstReader(w);
        }
    }
    w->destinationCount = 0;
    w->locatorCount = 0;
    w->readerCount = 0;
    w->gatheredIndex = -1;
    w->gatheredPieceA = 0;
    return ok;
}

// Adds a destination, its record and its readers not yet listed to what is gathered.
bool COMMENDSrw_gather(COMMENDSrwWrite *w, const REDAWeakReference *destination,
                       const COMMENDSrwWriterLocatorRW *locator, int32_t index) {
    if (w->gatheredIndex >= 0 && w->gatheredIndex != index && w->ro->encapsulationInfoCount > 1) {
        if (!COMMENDSrw_sendGathered(w)) {
            return false;
        }
    }
    w->gatheredIndex = index;
    w->destinations[w->destinationCount++] = *destination;
    w->locatorStats[w->locatorCount++] = locator->stats;
    const int32_t listed = COMMENDSrw_listedCount(locator);
    for (int32_t i = 0; i < listed; ++i) {
        COMMENDSrwRemoteReaderRW *reader = locator->listedRW[i].rw;
        bool known = reader == nullptr;  // not reached: not counted
        for (int32_t j = 0; j < w->readerCount && !known; ++j) {
            known = w->readers[j] == reader;
        }
        if (!known && w->readerCount < w->service->maxDestinationsTimes4) {
            if (w->readerCount == 0) {
                w->firstReader = locator->reader[i];
            }
            w->readers[w->readerCount++] = reader;
        }
    }
    if (locator->inlineQosReaderCount != 0) {
        w->gatheredPieceA = 1;
    }
    if (w->destinationCount >= w->service->maxDestinations) {
        return COMMENDSrw_sendGathered(w);
    }
    return true;
}

// A destination whose sample cannot be serialized gets a GAP over it, to no particular reader.
bool COMMENDSrw_sendUnserializableGap(COMMENDSrwWrite *w, const REDAWeakReference *destination,
                                      const COMMENDSrwWriterLocatorRW *locator) {
    const REDASequenceNumber &sn = COMMENDSrw_sn(w);
    const REDASequenceNumber end = COMMENDSrw_next(sn);
    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_WRITE_UNSERIALIZABLE_GAP_sxxxxxXXXX,
                   METHOD_NAME, w->writerKey, 0u, 0u, 0u, 0u, (unsigned)sn.high, sn.low, (unsigned)end.high,
                   end.low);
    if (!COMMENDSrw_begin(w, destination, 1)) {
        return false;
    }
    int32_t size = 0;
    bool ok = COMMENDSrw_addGap(w->generator, &size, &COMMEND_SRW_NO_READER, w->writerKey, &sn, &end,
                                METHOD_NAME, w->worker);
    ok = COMMENDSrw_finish(w) && ok;
    if (ok) {
        COMMENDSrw_countGapInto(&w->rw->stats->counters, size);
        COMMENDSrw_countIntoLocator(locator->stats, COMMEND_SRW_STATS_GAP, size, false);
        COMMENDSrw_countIntoListedReaders(locator, COMMEND_SRW_STATS_GAP, size);
    }
    return ok;
}

// One listed reader of a filtered destination, as the filter path reads it.
struct COMMENDSrwFilterReader {
    MIGGuid guid;
    int32_t filterIndex;
    uint8_t filterSignature[16];
    int32_t expectsInlineQos;
    const COMMENDSrwRemoteReaderRO *ro;
};

bool COMMENDSrw_readReader(COMMENDSrwWrite *w, const REDAWeakReference *readerWR,
                           COMMENDSrwFilterReader *out) {
    REDACursor *cursor = COMMENDSrw_readerCursor(w);
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, readerWR)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                       COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return false;
    }
    out->guid = static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(cursor))->remoteReaderGuid;
    out->ro = static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(cursor));
    COMMENDSrwRemoteReaderRW *reader =
        static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (reader == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return false;
    }
    out->filterIndex = reader->filterIndex;
    memcpy(out->filterSignature, reader->filterSignature, sizeof(out->filterSignature));
    out->expectsInlineQos = out->ro->expectsInlineQos;
    REDACursor_finishReadWriteArea(cursor);
    return true;
}

// Counts into the i-th reader the destination lists (when it was reached).
template <typename Count>
void COMMENDSrw_countIntoReader(const COMMENDSrwWriterLocatorRW *locator, int32_t i, Count count) {
    COMMENDSrwRemoteReaderRW *reader = locator->listedRW[i].rw;
    if (reader != nullptr) {
        count(&reader->stats->counters);
    }
}

// A unicast destination whose readers are all listed and some filter on the writer side: a
// message of its own, with a GAP to each reader whose filter rejected the sample and a content
// filter info naming those whose filter passed it. When some but not all readers expect inline
// QoS, each reader gets its own DATA.
bool COMMENDSrw_sendFiltered(COMMENDSrwWrite *w, const REDAWeakReference *destination,
                             const COMMENDSrwWriterLocatorRW *locator, int32_t index) {
    COMMENDSrwWriterRW *rw = w->rw;
    const REDASequenceNumber &sn = COMMENDSrw_sn(w);
    const REDASequenceNumber end = COMMENDSrw_next(sn);
    const int32_t sampleOctets = COMMENDSrw_payloadLength(w->ro, w->sample, index);
    const int32_t listed = COMMENDSrw_listedCount(locator);
    const bool splitMode = locator->inlineQosReaderCount > 0 && locator->inlineQosReaderCount < listed;
    COMMENDSrwFilterInfo filter;
    filter.clear();
    if (!COMMENDSrw_begin(w, destination, 1)) {
        return false;
    }
    bool ok = true;
    int32_t gapped = 0;
    int32_t lastPieceA = 0;
    for (int32_t i = 0; ok && i < listed; ++i) {
        COMMENDSrwFilterReader reader;
        if (!COMMENDSrw_readReader(w, &locator->reader[i], &reader)) {
            ok = false;
            break;
        }
        const int32_t f = reader.filterIndex;
        const bool indexed = (uint32_t)f < 32;
        const bool evaluated = indexed && (w->unevaluatedMask & (1u << f)) == 0;
        if (evaluated && (w->rejectedMask & (1u << f)) != 0) {
            COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_WRITE_FILTERED_GAP_sxxxxxXXXX,
                           METHOD_NAME, w->writerKey, reader.guid.prefix.hostId, reader.guid.prefix.appId,
                           reader.guid.prefix.instanceId, reader.guid.objectId, (unsigned)sn.high, sn.low,
                           (unsigned)end.high, end.low);
            int32_t size = 0;
            ok = COMMENDSrw_addGap(w->generator, &size, &reader.guid, w->writerKey, &sn, &end, METHOD_NAME,
                                   w->worker);
            if (ok) {
                ++gapped;
                COMMENDSrw_countGapInto(&rw->stats->counters, size);
                COMMENDSrw_countFiltered(&rw->stats->counters, sampleOctets);
                COMMENDSrw_countIntoReader(locator, i, [&](COMMENDSrwSendCounters *c) {
                    COMMENDSrw_countGapInto(c, size);
                    COMMENDSrw_countFiltered(c, sampleOctets);
                });
                COMMENDSrw_countIntoLocator(locator->stats, COMMEND_SRW_STATS_GAP, size, false);
                COMMENDSrw_countIntoLocator(locator->stats, COMMEND_SRW_STATS_FILTERED, sampleOctets, false);
            }
            continue;
        }
        if (evaluated) {
            if (i == locator->inlineQosReaderCount) {
                filter.clear();  // the readers that expect no inline QoS have a list of their own
            }
            filter.add(reader.filterSignature, true);
        }
        lastPieceA = reader.expectsInlineQos;
        if (!splitMode) {
            continue;
        }
        w->outgoing.prepare(w->sample, &filter, reader.expectsInlineQos, METHOD_NAME);
        int32_t size = 0;
        ok = COMMENDSrw_addData(w->generator, rw, &size, &reader.guid, w->writerKey, &w->outgoing.sample,
                                index, METHOD_NAME, w->worker);
        if (ok) {
            ++rw->samplesSentInPeriod;
            const bool sentBefore = w->heartbeatSent;
            w->heartbeatSent = false;
            ok = COMMENDSrw_addDueHeartbeat(w, &reader.guid);
            const bool heartbeat = w->heartbeatSent;
            w->heartbeatSent = w->heartbeatSent || sentBefore;
            COMMENDSrw_countPushed(&rw->stats->counters, size);
            COMMENDSrw_countIntoReader(locator, i, [&](COMMENDSrwSendCounters *c) {
                COMMENDSrw_countPushed(c, size);
                if (heartbeat) {
                    COMMENDSrw_countHeartbeatInto(c);
                }
            });
            if (heartbeat) {
                COMMENDSrw_countHeartbeatInto(&rw->stats->counters);
            }
            COMMENDSrw_countIntoLocator(locator->stats, COMMEND_SRW_STATS_PUSHED, size, heartbeat);
        }
        ok = COMMENDSrw_finish(w) && ok;
        ok = ok && COMMENDSrw_begin(w, destination, 1);
    }
    if (ok && !splitMode && gapped < listed) {
        w->outgoing.prepare(w->sample, &filter, lastPieceA, METHOD_NAME);
        int32_t size = 0;
        ok = COMMENDSrw_addData(w->generator, rw, &size, &COMMEND_SRW_NO_READER, w->writerKey,
                                &w->outgoing.sample, index, METHOD_NAME, w->worker);
        if (ok) {
            ++rw->samplesSentInPeriod;
            const bool sentBefore = w->heartbeatSent;
            w->heartbeatSent = false;
            ok = COMMENDSrw_addDueHeartbeat(w, &COMMEND_SRW_NO_READER);
            const bool heartbeat = w->heartbeatSent;
            w->heartbeatSent = w->heartbeatSent || sentBefore;
            COMMENDSrw_countPushed(&rw->stats->counters, size);
            if (heartbeat) {
                COMMENDSrw_countHeartbeatInto(&rw->stats->counters);
            }
            COMMENDSrw_countIntoLocator(locator->stats, COMMEND_SRW_STATS_PUSHED, size, heartbeat);
            COMMENDSrw_countIntoListedReaders(locator, COMMEND_SRW_STATS_PUSHED, size);
            if (heartbeat) {
                COMMENDSrw_countIntoListedReaders(locator, COMMEND_SRW_STATS_HEARTBEAT,
                                                  COMMEND_SRW_HEARTBEAT_OCTETS);
            }
        }
    }
    return COMMENDSrw_finish(w) && ok;
}

// ---- the directed path: the steps of COMMENDSrw_writeDirected ----

// Where a GAP to the reader starts: past the last number it was told of (the last undirected
// sample, or the last GAP floor a directed write left it), and not below floor.
REDASequenceNumber COMMENDSrw_gapStart(const COMMENDSrwWriterRW *rw, const COMMENDSrwRemoteReaderRW *reader,
                                       const REDASequenceNumber *floor) {
    REDASequenceNumber start =
        REDASequenceNumber_compare(&reader->preemptiveGapFloorSn, &rw->lastUndirectedSn) > 0
            ? reader->preemptiveGapFloorSn
            : rw->lastUndirectedSn;
    REDASequenceNumber_plusplus(&start);
    if (REDASequenceNumber_compare(floor, &start) > 0) {
        start = *floor;
    }
    return start;
}

// A GAP [start, end) to the reader in the open message, counted for it.
bool COMMENDSrw_addReaderGap(COMMENDSrwWrite *w, COMMENDSrwRemoteReaderRW *reader,
                             const COMMENDSrwRemoteReaderRO *readerRO, const MIGGuid *guid,
                             const REDASequenceNumber *start, const REDASequenceNumber *end) {
    int32_t size = 0;
    if (!COMMENDSrw_addGap(w->generator, &size, guid, w->writerKey, start, end, METHOD_NAME, w->worker)) {
        return false;
    }
    COMMENDSrw_countGap(w->rw, reader, size);
    COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(w->service, readerRO, size,
                                                                     COMMEND_SRW_STATS_GAP, w->worker);
    return true;
}

// The reader's unicast destinations from the i-th on that take the i-th one's encapsulation,
// marked served; returns how many went into group.
int32_t COMMENDSrw_gatherDirectedGroup(const COMMENDSrwRemoteReaderRW *reader,
                                       const COMMENDSrwRemoteReaderRO *readerRO, int32_t i, bool *served,
                                       REDAWeakReference *group) {
    const uint16_t id = reader->unicastEncapsulationId[i];
    int32_t groupCount = 0;
    for (int32_t j = i; j < readerRO->unicastDestinationCount; ++j) {
        if (!served[j] && reader->unicastEncapsulationId[j] == id) {
            served[j] = true;
            group[groupCount++] = readerRO->unicastDestination[j];
        }
    }
    return groupCount;
}

// The directed sample in the open message (a GAP over it when it cannot be serialized).
bool COMMENDSrw_addDirectedSample(COMMENDSrwWrite *w, COMMENDSrwRemoteReaderRW *reader,
                                  const COMMENDSrwRemoteReaderRO *readerRO, const MIGGuid *directed,
                                  int32_t index, bool serializable) {
    COMMENDSrwWriterRW *rw = w->rw;
    const REDASequenceNumber &sn = COMMENDSrw_sn(w);
    if (!serializable) {
        const REDASequenceNumber end = COMMENDSrw_next(sn);
        return COMMENDSrw_addReaderGap(w, reader, readerRO, directed, &sn, &end);
    }
    w->outgoing.prepare(w->sample, nullptr, readerRO->expectsInlineQos, METHOD_NAME);
    int32_t size = 0;
    if (!COMMENDSrw_addData(w->generator, rw, &size, directed, w->writerKey, &w->outgoing.sample, index,
                            METHOD_NAME, w->worker)) {
        return false;
    }
    ++rw->samplesSentInPeriod;
    COMMENDSrw_countPushed(&rw->stats->counters, size);
    COMMENDSrw_countPushed(&reader->stats->counters, size);
    COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(w->service, readerRO, size,
                                                                     COMMEND_SRW_STATS_PUSHED, w->worker);
    return true;
}

// One message to the destinations of an encapsulation: a GAP over what the reader missed since
// the last sample meant for it, the sample, and the due HEARTBEAT.
bool COMMENDSrw_sendDirectedMessage(COMMENDSrwWrite *w, COMMENDSrwRemoteReaderRW *reader,
                                    const COMMENDSrwRemoteReaderRO *readerRO, const MIGGuid *directed,
                                    const REDAWeakReference *group, int32_t groupCount, int32_t index) {
    COMMENDSrwWriterRW *rw = w->rw;
    const REDASequenceNumber &sn = COMMENDSrw_sn(w);
    const bool serializable =
        COMMENDSrw_serializeFor(rw, w->ro, w->sample, index, &w->serializedMask, METHOD_NAME, w->worker);
    if (!COMMENDSrw_begin(w, group, groupCount)) {
        return false;
    }
    bool ok = true;
    const REDASequenceNumber start = COMMENDSrw_gapStart(
        rw, reader, readerRO->disablePositiveAcks ? &rw->firstNonElapsedSn : &reader->firstUnackedSn);
    if (REDASequenceNumber_compare(&start, &sn) < 0) {
        COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_DIRECTED_GAP_sxxxxxXXXX, METHOD_NAME,
                       w->writerKey, directed->prefix.hostId, directed->prefix.appId,
                       directed->prefix.instanceId, directed->objectId, (unsigned)start.high, start.low,
                       (unsigned)sn.high, sn.low);
        ok = COMMENDSrw_addReaderGap(w, reader, readerRO, directed, &start, &sn);
    }
    if (ok) {
        ok = COMMENDSrw_addDirectedSample(w, reader, readerRO, directed, index, serializable);
    }
    if (ok && w->heartbeatDue && rw->newReaderCount == 0) {  // (none while a reader is new)
        ok = COMMENDSrw_addDueHeartbeat(w, directed);
        if (ok) {
            reader->lastHeartbeatTime = w->writeTime;
            COMMENDSrw_countHeartbeat(rw, reader);
            COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
                w->service, readerRO, COMMEND_SRW_HEARTBEAT_OCTETS, COMMEND_SRW_STATS_HEARTBEAT, w->worker);
        }
    }
    return COMMENDSrw_finish(w) && ok;
}

// The directed reader (the cursor on it): one message per encapsulation its unicast
// destinations take; its GAP floor moves to the sample.
bool COMMENDSrw_sendToDirectedReader(COMMENDSrwWrite *w, REDACursor *cursor, const MIGGuid *directed) {
    const COMMENDSrwRemoteReaderRO *readerRO = nullptr;
    COMMENDSrwRemoteReaderRW *reader = COMMENDSrw_modifyRemoteReader(cursor, &readerRO, METHOD_NAME);
    if (reader == nullptr) {
        return false;
    }
    bool ok = true;
    bool served[COMMEND_SRW_LOCATOR_COUNT_MAX] = {};
    for (int32_t i = 0; ok && i < readerRO->unicastDestinationCount; ++i) {
        if (served[i]) {
            continue;
        }
        const uint16_t id = reader->unicastEncapsulationId[i];
        if (id == COMMEND_SRW_ENCAPSULATION_NONE) {
            served[i] = true;
            COMMENDSrw_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVLOG_ANY_s,
                           "invalid designated encapsulation");
            continue;
        }
        REDAWeakReference group[COMMEND_SRW_LOCATOR_COUNT_MAX];
        const int32_t groupCount = COMMENDSrw_gatherDirectedGroup(reader, readerRO, i, served, group);
        const int32_t index = COMMENDSrw_descriptorIndex(w->ro, id, &reader->unicastEncapsulationIndex[i]);
        if (index < 0) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_s,
                           "valid designated encapsulation not found");
            continue;
        }
        ok = COMMENDSrw_sendDirectedMessage(w, reader, readerRO, directed, group, groupCount, index);
    }
    reader->preemptiveGapFloorSn = COMMENDSrw_sn(w);
    REDACursor_finishReadWriteArea(cursor);
    return ok;
}

// Another reader (the cursor on it) learns that the directed sample is not its own: a GAP over
// it and what it missed before it, and the due HEARTBEAT.
bool COMMENDSrw_tellNotTheirs(COMMENDSrwWrite *w, REDACursor *cursor, const MIGGuid *guid) {
    COMMENDSrwWriterRW *rw = w->rw;
    const REDASequenceNumber &sn = COMMENDSrw_sn(w);
    const REDASequenceNumber end = COMMENDSrw_next(sn);
    const COMMENDSrwRemoteReaderRO *readerRO = nullptr;
    COMMENDSrwRemoteReaderRW *reader = COMMENDSrw_modifyRemoteReader(cursor, &readerRO, METHOD_NAME);
    if (reader == nullptr) {
        return false;
    }
    if (readerRO->unicastDestinationCount == 0) {
        REDACursor_finishReadWriteArea(cursor);
        return true;
    }
    const REDASequenceNumber start = COMMENDSrw_gapStart(rw, reader, &reader->firstUnackedSn);
    const bool begun = COMMENDSrw_begin(w, readerRO->unicastDestination, readerRO->unicastDestinationCount);
    bool ok = begun;
    if (ok && REDASequenceNumber_compare(&start, &sn) <= 0) {
        COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_DIRECTED_PREEMPTIVE_GAP_sxxxxxXXXX,
                       METHOD_NAME, w->writerKey, guid->prefix.hostId, guid->prefix.appId,
                       guid->prefix.instanceId, guid->objectId, (unsigned)start.high, start.low,
                       (unsigned)end.high, end.low);
        ok = COMMENDSrw_addReaderGap(w, reader, readerRO, guid, &start, &end);
    }
    if (ok) {
        ok = COMMENDSrw_addDueHeartbeat(w, guid);
        if (ok) {
            COMMENDSrw_countHeartbeat(rw, reader);
            COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
                w->service, readerRO, COMMEND_SRW_HEARTBEAT_OCTETS, COMMEND_SRW_STATS_HEARTBEAT, w->worker);
        }
    }
    // A begun message is finished on every path, a failed GAP's too: the generator's context
    // would otherwise keep what was written and the reader's destinations past this record's
    // claim.
    if (begun) {
        ok = COMMENDSrw_finish(w) && ok;
    }
    REDACursor_finishReadWriteArea(cursor);
    return ok;
}

// The directed path: the sample goes to its reader alone. False on a failure that fails the
// write.
bool COMMENDSrw_writeDirected(COMMENDSrwWrite *w, REDACursor *cursor) {
    COMMENDSrwRemoteReaderKey key;
    memset(&key, 0, sizeof(key));
    key.writerKey = w->writerKey;
    key.remoteReaderGuid = w->sample->directedReaderGuid;
    const MIGGuid &directed = key.remoteReaderGuid;
    bool ok = true;
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        ok = COMMENDSrw_sendToDirectedReader(w, cursor, &directed);
    }
    if (!ok || !w->heartbeatDue) {
        return ok;
    }
    // The others learn that the directed sample is not theirs, and get the HEARTBEAT.
    const COMMENDSrwRemoteReaderKey first = COMMENDSrw_firstReaderKey(w->writerKey);
    for (int more = REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first); ok && more;
         more = REDACursor_gotoNext(cursor)) {
        const COMMENDSrwRemoteReaderKey *otherKey =
            static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(cursor));
        if (otherKey->writerKey != w->writerKey) {
            break;
        }
        if (COMMENDSrw_sameGuid(&otherKey->remoteReaderGuid, &directed)) {
            continue;
        }
        const MIGGuid guid = otherKey->remoteReaderGuid;
        ok = COMMENDSrw_tellNotTheirs(w, cursor, &guid);
    }
    return ok;
}

// The defined job of an asynchronous write, finalized on every way out.
struct COMMENDSrwDefinedJob {
    QAVEventJobDispatcher *dispatcher = nullptr;
    QAVEventJobDispatcherDefinedJob *job = nullptr;
    REDAWorker *worker = nullptr;
    bool finalize() {
        if (job == nullptr) {
            return true;
        }
        QAVEventJobDispatcherDefinedJob *j = job;
        job = nullptr;
        if (!QAVEventJobDispatcher_finalizeJob(dispatcher, j, worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finalize job");
            return false;
        }
        return true;
    }
    ~COMMENDSrwDefinedJob() { finalize(); }
};

// The writer's numbers move up to the sample's (they never go down) and the heartbeat count
// moves on: w->heartbeatDue when this sample completes a period.
void COMMENDSrw_advanceNumbers(COMMENDSrwWrite *w, const REDASequenceNumber *firstSn,
                               const REDASequenceNumber *firstVirtualSn) {
    COMMENDSrwWriterRW *rw = w->rw;
    const MIGGeneratorSample *sample = w->sample;
    const REDASequenceNumber &sn = sample->sequenceNumber;
    if (REDASequenceNumber_compare(&sn, &rw->lastAvailableSn) > 0) {
        rw->lastAvailableSn = sn;
    }
    REDASequenceNumber lastVirtual = sample->virtualSequenceNumber;
    if (rw->heartbeatBatchMode) {
        REDASequenceNumber offset;
        REDASequenceNumber_fromInt64(&offset, sample->batchLastSampleOffset);
        REDASequenceNumber_add(&lastVirtual, &lastVirtual, &offset);
    }
    if (REDASequenceNumber_compare(&lastVirtual, &rw->lastVirtualSn) > 0) {
        rw->lastVirtualSn = lastVirtual;
    }
    if (firstSn != nullptr && REDASequenceNumber_compare(firstSn, &rw->firstAvailableSn) > 0) {
        rw->firstAvailableSn = *firstSn;
    }
    if (firstVirtualSn != nullptr && REDASequenceNumber_compare(firstVirtualSn, &rw->firstVirtualSn) > 0) {
        rw->firstVirtualSn = *firstVirtualSn;
    }
    rw->stats->lastAvailableSn = rw->lastAvailableSn;
    rw->stats->lastVirtualSn = rw->lastVirtualSn;
    rw->stats->firstAvailableSn = rw->firstAvailableSn;
    rw->stats->firstVirtualSn = rw->firstVirtualSn;

    if (rw->samplesPerHeartbeat != 0) {
        rw->heartbeatSampleCount +=
            (rw->heartbeatBatchMode && rw->heartbeatSessionMode) ? sample->batchSampleCount : 1;
        if (rw->heartbeatSampleCount >= rw->samplesPerHeartbeat) {
            rw->heartbeatSampleCount = rw->samplesPerHeartbeat - rw->heartbeatSampleCount;
            w->heartbeatDue = true;
        }
    }
}

// What a write moves of the numbers the writer announces, kept to be put back when it fails.
struct COMMENDSrwAnnounced {
    REDASequenceNumber lastAvailableSn;
    REDASequenceNumber lastVirtualSn;
    REDASequenceNumber firstAvailableSn;
    REDASequenceNumber firstVirtualSn;
    REDASequenceNumber lastUndirectedSn;
    int32_t heartbeatSampleCount;
};

COMMENDSrwAnnounced COMMENDSrw_announced(const COMMENDSrwWriterRW *rw) {
    return {rw->lastAvailableSn, rw->lastVirtualSn,    rw->firstAvailableSn,
            rw->firstVirtualSn,  rw->lastUndirectedSn, rw->heartbeatSampleCount};
}

void COMMENDSrw_restoreAnnounced(COMMENDSrwWriterRW *rw, const COMMENDSrwAnnounced &a) {
    rw->lastAvailableSn = a.lastAvailableSn;
    rw->lastVirtualSn = a.lastVirtualSn;
    rw->firstAvailableSn = a.firstAvailableSn;
    rw->firstVirtualSn = a.firstVirtualSn;
    rw->lastUndirectedSn = a.lastUndirectedSn;
    rw->heartbeatSampleCount = a.heartbeatSampleCount;
    rw->stats->lastAvailableSn = rw->lastAvailableSn;
    rw->stats->lastVirtualSn = rw->lastVirtualSn;
    rw->stats->firstAvailableSn = rw->firstAvailableSn;
    rw->stats->firstVirtualSn = rw->firstVirtualSn;
}

// Pacing: the sample that brings the octets written and not acknowledged to the writer's mark
// carries a HEARTBEAT asking for an answer, so that the write waiting behind it is released by
// an acknowledgement, not by the next periodic HEARTBEAT. Readers that send no positive
// acknowledgements hold nothing in flight.
void COMMENDSrw_pace(COMMENDSrwWrite *w) {
    COMMENDSrwWriterRW *rw = w->rw;
    const int32_t octets = COMMENDSrw_payloadLength(w->ro, w->sample, 0);
    if (octets > 0) {
        rw->pacingMean16 = COMMENDWriterPacing_updateMean16(rw->pacingMean16, octets);
    }
    if (rw->activeReaderCount <= rw->nonPositiveAckReaderCount) {
        rw->pacingNextMark = 0;
        return;
    }
    const int64_t unacknowledged = REDASequenceNumber_toInt64(&rw->lastAvailableSn) -
                                   REDASequenceNumber_toInt64(&rw->lowestUnackedSn) + 1;
    const int64_t estimate = COMMENDWriterPacing_estimate(unacknowledged, rw->pacingMean16);
    const COMMENDWriterPacingMarks marks = COMMENDWriterPacing_marks(rw->maxBytesPerNackResponse);
    if (COMMENDWriterPacing_atMark(estimate, marks, &rw->pacingNextMark)) {
        w->heartbeatDue = true;
        rw->pacingNextMark = estimate + marks.high;
    }
}

// Whether a synchronous writer holds the sample back: it lies past the pacing window of the
// readers' first unacknowledged number while some reader is known to lack a sample sent to it
// (lackingReaderCount), or samples before it are held already (they go first). A held sample
// stays in the history; acknowledgements that open the window send it (COMMENDSrw_releaseHeld),
// and a reader that learns of it from a HEARTBEAT asks for it. Readers that send no positive
// acknowledgements hold nothing back.
// Only a reader that lost a sample drops what comes too far after it. One that reported no gap
// keeps all it gets, and its answers may come long after the window filled: a reader answers
// after its heartbeat response delay (up to 10 ms by default, while a ping-pong writes a sample
// every few tens of microseconds), so holding for it made a write wait for that delay once in
// every window.
// The sample at each quarter of the window past the readers' first unacknowledged number asks for
// an answer: a reader that lost a sample reports it within a quarter of a window of writes, and
// one that keeps up moves the window on.
bool COMMENDSrw_holdsBack(COMMENDSrwWrite *w) {
    COMMENDSrwWriterRW *rw = w->rw;
    if (rw->activeReaderCount <= rw->nonPositiveAckReaderCount) {
        rw->heldFromSn = {0, 0};
        return false;
    }
    const REDASequenceNumber &sn = COMMENDSrw_sn(w);
    if (COMMENDSrw_holding(rw) && REDASequenceNumber_compare(&rw->heldFromSn, &rw->lowestUnackedSn) < 0) {
        // Acknowledged meanwhile: every reader has them. Held from there, unless that is this one.
        rw->heldFromSn = rw->lowestUnackedSn;
    }
    if (COMMENDSrw_holding(rw) && REDASequenceNumber_compare(&rw->heldFromSn, &sn) < 0) {
        if (rw->lackingReaderCount > 0) {
            return true;
        }
        // No reader lacks any longer (it caught up, left or was given up): the hold ends at once,
        // not when someone next asks, and this sample's HEARTBEAT tells every reader of the held
        // ones, which each asks for. Held on, the readers that keep up would hear nothing until
        // the next periodic HEARTBEAT.
        rw->heldFromSn = {0, 0};
        w->heartbeatDue = true;
        return false;
    }
    rw->heldFromSn = {0, 0};
    const COMMENDWriterPacingMarks marks = COMMENDWriterPacing_marks(rw->maxBytesPerNackResponse);
    const int64_t window = COMMENDWriterPacing_window(marks, rw->pacingMean16);
    const int64_t ahead =
        REDASequenceNumber_toInt64(&sn) - REDASequenceNumber_toInt64(&rw->lowestUnackedSn) + 1;
    if (ahead > window && rw->lackingReaderCount > 0) {
        rw->heldFromSn = sn;
        return true;
    }
    const int64_t quarter = window / 4 > 1 ? window / 4 : 1;
    if (ahead == window || (ahead > 0 && ahead % quarter == 0)) {
        w->heartbeatDue = true;  // at the window's end, the answer opens it again
    }
    return false;
}

// An asynchronous writer's send job for the sample, which takes the due heartbeat with it.
// False, logged, when no job could be defined.
bool COMMENDSrw_defineSendJob(COMMENDSrwWrite *w, COMMENDSrwDefinedJob *definedJob, void *jobParameter) {
    COMMENDFacade *facade = w->service->facade;
    COMMENDSrwSendJobKey jobKey;
    memset(&jobKey, 0, sizeof(jobKey));
    jobKey.sn = COMMENDSrw_sn(w);
    jobKey.heartbeatDue = w->heartbeatDue && w->rw->newReaderCount == 0 ? 1 : 0;
    unsigned char keyOctets[QAVEventJobDispatcher_KEY_SIZE];
    memset(keyOctets, 0, sizeof(keyOctets));
    memcpy(keyOctets, &jobKey, sizeof(jobKey));
    w->heartbeatDue = false;  // the job sends it
    const QAVEventJobDispatcherPriority priority = {w->sample->expiryTime.sec, w->sample->expiryTime.frac};
    int32_t status = 0;
    definedJob->dispatcher = facade->jobDispatcher;
    definedJob->worker = w->worker;
    definedJob->job = QAVEventJobDispatcher_defineJob(
        facade->jobDispatcher, &status, w->rw->sendJobGroup, &priority, 1,
        static_cast<const QAVClockTime *>(jobParameter), keyOctets, w->worker);
    if (definedJob->job == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                       "define new job. Increase outstanding_asynchronous_sample_allocation.");
        return false;
    }
    return true;
}

// The time of the heartbeat just sent, in every remote reader of the writer; each reader that
// acknowledges is followed up if it does not answer, *followUp the soonest such follow-up.
void COMMENDSrw_noteHeartbeatTimes(COMMENDSrwWrite *w, REDACursor *readerCursor, QAVClockTime *followUp) {
    const COMMENDSrwRemoteReaderKey first = COMMENDSrw_firstReaderKey(w->writerKey);
    for (int more = REDACursor_gotoKeyLargerOrEqual(readerCursor, nullptr, &first); more;
         more = REDACursor_gotoNext(readerCursor)) {
        if (static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(readerCursor))->writerKey !=
            w->writerKey) {
            break;
        }
        const COMMENDSrwRemoteReaderRO *readerRO =
            static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(readerCursor));
        COMMENDSrwRemoteReaderRW *reader =
            static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
        if (reader != nullptr) {
            reader->lastHeartbeatTime = w->writeTime;
            if (!readerRO->disablePositiveAcks) {
                COMMENDSrw_awaitAnswer(w->rw, reader);
                if (reader->followUpDelay.sec != 0 || reader->followUpDelay.frac != 0) {
                    QAVClockTime due;
                    QAVClockTime_add(&due, &w->writeTime, &reader->followUpDelay);
                    *followUp = COMMENDSrw_minTime(*followUp, due);
                }
            }
            REDACursor_finishReadWriteArea(readerCursor);
        }
    }
}

// Without an active reader nothing will acknowledge: the caller learns the lowest unacknowledged
// number at once, or a heartbeat goes out; with readers that do not acknowledge positively, the
// acknowledgement-delay event is scheduled once.
bool COMMENDSrw_scheduleAfterWrite(COMMENDSrwWrite *w, REDASequenceNumber *lowestUnackedSnOut) {
    COMMENDSrWriterService *service = w->service;
    COMMENDFacade *facade = service->facade;
    COMMENDSrwWriterRW *rw = w->rw;
    if (rw->activeReaderCount == 0) {
        if (lowestUnackedSnOut != nullptr) {
            rw->lowestUnackedSn = rw->lastAvailableSn;
            REDASequenceNumber_plusplus(&rw->lowestUnackedSn);
            rw->lowestUnackedVirtualSn = rw->lastVirtualSn;
            REDASequenceNumber_plusplus(&rw->lowestUnackedVirtualSn);
            rw->stats->lowestUnackedSn = rw->lowestUnackedSn;
            rw->stats->lowestUnackedVirtualSn = rw->lowestUnackedVirtualSn;
            rw->stats->lowestUnackedReaderGuid = COMMEND_SRW_NO_READER;
            *lowestUnackedSnOut = rw->lowestUnackedSn;
        } else if (rw->heartbeatSampleCount == 0) {
            if (!COMMENDSrw_postEvent(service, &service->sendHeartbeatEventListener, &QAVClockTime_ZERO,
                                      &rw->writerWR, rw->heartbeatEpoch, true, "event", METHOD_NAME)) {
                return false;
            }
        }
    }

    if (rw->nonPositiveAckReaderCount > 0 && !rw->ackDelayUpdateEventScheduled) {
        QAVClockTime t = QAVClockTime_ZERO;
        facade->clock->getTime(facade->clock, &t);
        QAVClockTime_add(&rw->ackDelayUpdateTime, &t, &rw->ackDelayUpdatePeriod);
        QAVClockTime_add(&rw->keepDurationHoldOffEndTime, &t, &rw->keepDurationHoldOff);
        QAVClockTime_add(&rw->nextKeepDurationDecreaseTime, &t, &rw->minSampleKeepDuration);
        if (!COMMENDSrw_postEvent(service, &service->ackDelayUpdateEventListener, &rw->ackDelayUpdateTime,
                                  &rw->writerWR, 0, false, "ackStateUpdate event", METHOD_NAME)) {
            return false;
        }
        rw->ackDelayUpdateEventScheduled = 1;
    }
    return true;
}

// Puts the cursor on the writer's first writer-locator record: 1, else 0 (the writer has none,
// or the cursor stands on another writer's record).
//
// Why the noted record can stand in for the search: the writer's writer-locator records are
// made and removed only by calls that hold the writer's record (matching, removing a reader,
// removing a group, destroying the writer), and the write holds it too. So whatever changed the
// writer's records since the last note did it before this write, and under the table's area:
// a removal moved the table epoch on, and an insertion with no removal anywhere raised the
// record count. Equal epoch and count therefore mean the same records under the same keys, and
// the same first one (checked again through its weak reference). Changes of other writers'
// records only make the note miss, and the search runs as before.
int COMMENDSrw_gotoFirstLocator(COMMENDSrwWrite *w, REDACursor *cursor) {
    COMMENDSrwWriterRW::LocatorStart &note = w->rw->locatorStart;
    const int32_t tableEpoch = cursor->table->tableEpoch.load();
    const int32_t recordCount = REDACursor_getTableRecordCount(cursor);
    if (note.noted != 0 && note.tableEpoch == tableEpoch && note.recordCount == recordCount) {
        if (note.first.manager == nullptr) {
            return 0;
        }
        if (REDACursor_gotoWeakReference(cursor, nullptr, &note.first)) {
            return 1;
        }
    }
    const COMMENDKeyUIntWeakReference first = COMMENDSrw_firstWriterLocatorKey(w->writerKey);
    const int more = REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first);
    const bool found =
        more &&
        static_cast<const COMMENDKeyUIntWeakReference *>(REDACursor_getKey(cursor))->first == w->writerKey;
    note.first = REDA_WEAK_REFERENCE_INVALID;
    // A first record without a weak reference is not noted: it is searched for each time.
    note.noted = !found || REDACursor_lookupWeakReference(cursor, nullptr, &note.first) ? 1 : 0;
    note.tableEpoch = tableEpoch;
    note.recordCount = recordCount;
    return more;
}

// The records the last walk reached, when they stand for this one: the same argument as the
// first record's note (above). Equal epoch and count mean that none of the writer's records was
// made or removed since, so those the walk noted are all of them, in the same order, at the same
// addresses (a record's areas stay where they are for its whole life). Nothing of a record's
// content is kept: the write reads it afresh. The table is reached through the worker's cursor,
// bound but not started: the start protects what a cursor stands on against removals, and the
// writer's records cannot be removed while the write holds the writer's record.
bool COMMENDSrw_knownLocators(COMMENDSrwWrite *w) {
    const COMMENDSrwWriterRW::LocatorStart &note = w->rw->locatorStart;
    if (note.noted == 0 || note.complete == 0) {
        return false;
    }
    REDACursor *bound = static_cast<REDACursor *>(
        REDAWorker_assertObject(w->worker, w->service->writerLocatorCursorPerWorker[0]->objectPerWorker));
    if (bound == nullptr || bound->table == nullptr) {
        return false;
    }
    return note.tableEpoch == bound->table->tableEpoch.load() &&
           note.recordCount == REDACursor_getTableRecordCount(bound);
}

// An asynchronous writer's send through the destination: a job of the send-jobs group on the
// destination's job agent (one already scheduled stands).
bool COMMENDSrw_scheduleSendJob(COMMENDSrwWrite *w, const COMMENDSrwWriterLocatorRW *locator,
                                QAVEventJobDispatcherDefinedJob *job, int32_t index, int32_t length,
                                int32_t needsFragmentation) {
    const REDASequenceNumber &sn = COMMENDSrw_sn(w);
    COMMENDSrwJobParameter parameter;
    memset(&parameter, 0, sizeof(parameter));
    parameter.readerWR = REDA_WEAK_REFERENCE_INVALID;
    parameter.nextFragment = needsFragmentation;
    parameter.carriedTokens = 0;
    parameter.encapsulationIndex = index;
    unsigned char storage[QAVEventJobDispatcher_KEY_SIZE];
    memset(storage, 0, sizeof(storage));
    memcpy(storage, &parameter, sizeof(parameter));
    const int32_t cost = length > 0 ? length : 1;
    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_WRITE_SCHEDULES_JOB_sxXX, METHOD_NAME,
                   w->writerKey, (unsigned)sn.high, sn.low);
    int32_t status = 0;
    if (!QAVEventJobDispatcher_scheduleJob(w->service->facade->jobDispatcher, &status, locator->jobAgent, job,
                                           0, &cost, storage, w->worker) &&
        status != QAVEventJobDispatcher_RESULT_EXISTS) {
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                       "schedule job. Increase outstanding_asynchronous_sample_allocation.");
        return false;
    }
    return true;
}

// What the walk does for one destination of the writer (its key's reference, its record's
// read-write area). With claimedOn, the cursor that claimed the record: the claim is given back
// once the steps that change more than statistics are done. False on a failure that fails the
// write.
bool COMMENDSrw_visitDestination(COMMENDSrwWrite *w, const REDAWeakReference &destination,
                                 COMMENDSrwWriterLocatorRW *record, REDACursor *claimedOn,
                                 QAVEventJobDispatcherDefinedJob *job) {
    COMMENDSrwWriterRW *rw = w->rw;
    const COMMENDSrwWriterRO *ro = w->ro;
    if (record->designatedEncapsulationId == COMMEND_SRW_ENCAPSULATION_NONE) {
        if (claimedOn != nullptr) {
            REDACursor_finishReadWriteArea(claimedOn);
        }
        COMMENDSrw_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVLOG_ANY_s, "invalid designated encapsulation");
        return true;
    }
    const int32_t index =
        COMMENDSrw_descriptorIndex(ro, record->designatedEncapsulationId, &record->encapsulationIndexCache);
    COMMENDSrw_resolveListedReaders(w, record);
    // The steps below read the record after its claim: under the writer's area nothing else
    // changes it, and they change only its statistics.
    const COMMENDSrwWriterLocatorRW &locator = *record;
    if (claimedOn != nullptr) {
        REDACursor_finishReadWriteArea(claimedOn);
    }
    if (index < 0) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_s,
                       "valid designated encapsulation not found");
        return true;
    }
    bool serializable = true;
    if ((w->sample->flags & (MIG_DATA_FLAG_DATA | MIG_DATA_FLAG_KEY)) != 0) {
        serializable =
            COMMENDSrw_serializeFor(rw, ro, w->sample, index, &w->serializedMask, METHOD_NAME, w->worker);
    }
    if (w->asynchronous && locator.jobReaderCount == 0) {
        return true;
    }
    if (!serializable) {
        return COMMENDSrw_sendUnserializableGap(w, &destination, &locator);
    }
    int32_t needsFragmentation = 0;
    const int32_t length = COMMENDSrw_payloadLength(ro, w->sample, index);
    if (locator.maxMessageSize < length + ro->rtpsOverhead) {
        if (!ro->fragmenting) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                           "fragment data. Not supported by this writer.");
        }
        if (!w->asynchronous) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                           "write. Reliable large data requires asynchronous writer "
                           "(asynchronous publish mode).");
        }
        if (!ro->fragmenting || !w->asynchronous) {
            return false;
        }
        needsFragmentation = 1;
    }
    if (w->asynchronous) {
        return COMMENDSrw_scheduleSendJob(w, &locator, job, index, length, needsFragmentation);
    }
    const bool filteredDestination =
        locator.readerCount >= 0 && locator.listedReaderCount >= locator.readerCount &&
        locator.filteredReaderCount > 0 && QAVClockTime_isInfinite(&rw->livelinessPeriod) &&
        (!ro->keyedWriter ||
         ((w->sample->flags & MIG_DATA_FLAG_DATA) != 0 && (w->sample->status & 0x3) == 0));
    if (filteredDestination) {
        return COMMENDSrw_sendFiltered(w, &destination, &locator, index);
    }
    return COMMENDSrw_gather(w, &destination, &locator, index);
}

// The walk over the writer's destinations: through the records the last walk noted while they
// stand (COMMENDSrw_knownLocators), else on the table, noting them. False on a failure that
// fails the write.
bool COMMENDSrw_walkDestinations(COMMENDSrwWrite *w, QAVEventJobDispatcherDefinedJob *job) {
    COMMENDSrwWriterRW::LocatorStart &note = w->rw->locatorStart;
    if (COMMENDSrw_knownLocators(w)) {
        for (int32_t i = 0; i < note.count; ++i) {
            if (!COMMENDSrw_visitDestination(w, note.destination[i], note.record[i], nullptr, job)) {
                return false;
            }
        }
        return COMMENDSrw_sendGathered(w);
    }
    REDACursor *locatorCursor =
        COMMENDSrw_startCursor(*w->guard, w->service->writerLocatorCursorPerWorker[0],
                               COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, false, METHOD_NAME, w->worker);
    if (locatorCursor == nullptr) {
        return false;
    }
    note.complete = 0;
    int32_t count = 0;
    for (int more = COMMENDSrw_gotoFirstLocator(w, locatorCursor); more;
         more = REDACursor_gotoNext(locatorCursor)) {
        const COMMENDKeyUIntWeakReference key =
            *static_cast<const COMMENDKeyUIntWeakReference *>(REDACursor_getKey(locatorCursor));
        if (key.first != w->writerKey) {
            break;
        }
        COMMENDSrwWriterLocatorRW *record =
            static_cast<COMMENDSrwWriterLocatorRW *>(REDACursor_modifyReadWriteArea(locatorCursor));
        if (record == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                           COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
            return false;
        }
        if (count < COMMEND_SRW_LOCATOR_WALK_MAX) {
            note.destination[count] = key.reference;
            note.record[count] = record;
        }
        ++count;
        if (!COMMENDSrw_visitDestination(w, key.reference, record, locatorCursor, job)) {
            return false;
        }
    }
    // Every record reached and noted: the next write walks them without the table.
    if (count <= COMMEND_SRW_LOCATOR_WALK_MAX) {
        note.count = count;
        note.complete = 1;
    }
    return COMMENDSrw_sendGathered(w);
}

// The writer record claimed without a cursor (COMMENDSrw_reachWriter), released when the write
// goes out of scope.
struct COMMENDSrwWriterClaim {
    REDARecordClaim claim = {};
    COMMENDSrwWriterClaim() = default;
    COMMENDSrwWriterClaim(const COMMENDSrwWriterClaim &) = delete;
    COMMENDSrwWriterClaim &operator=(const COMMENDSrwWriterClaim &) = delete;
    ~COMMENDSrwWriterClaim() { REDARecordClaim_end(&claim); }
};

// The writer's key, read-only and claimed read-write areas into the write; false, logged,
// when the writer cannot be reached. Every caller of the write holds the writer's area (the
// record's exclusive area: the presentation writer's), and every removal of a writer record
// claims it first, so enters that area: while this thread holds it, the record a valid
// reference names stays in its table, and in memory without a started cursor. The record is
// then claimed without one; lock-free copies of its area (the statistics) still see the
// modification in progress. Anything else (a stale reference, the area not held, the record
// owned by a cursor) goes through the writer cursor, which logs as before.
bool COMMENDSrw_reachWriter(COMMENDSrwWrite *w, COMMENDSrwWriterClaim *claim, COMMENDCursorGuard &guard,
                            COMMENDSrWriterService *service, const REDAWeakReference *writerWR,
                            REDAWorker *worker) {
    const void *key = nullptr;
    const void *readOnly = nullptr;
    void *readWrite = nullptr;
    if (REDARecordClaim_begin(&claim->claim, writerWR, worker, &key, &readOnly, &readWrite) &&
        readOnly != nullptr) {
        w->writerKey = *static_cast<const uint32_t *>(key);
        w->ro = static_cast<const COMMENDSrwWriterRO *>(readOnly);
        w->rw = static_cast<COMMENDSrwWriterRW *>(readWrite);
        return true;
    }
    REDARecordClaim_end(&claim->claim);
    REDACursor *writerCursor = COMMENDSrw_startCursor(
        guard, service->writerCursorPerWorker[0], COMMEND_SRW_WRITER_TABLE_NAME, false, METHOD_NAME, worker);
    COMMENDSrwWriterRW *rw = writerCursor != nullptr ? COMMENDSrw_modifyWriterByReference(
                                                           writerCursor, writerWR, false, false, METHOD_NAME)
                                                     : nullptr;
    if (rw == nullptr) {
        return false;
    }
    w->writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(writerCursor));
    w->ro = static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(writerCursor));
    w->rw = rw;
    return true;
}

}  // namespace

bool COMMENDSrWriterService_write(COMMENDWriterService *serviceIn, REDASequenceNumber *lowestUnackedSnOut,
                                  const REDAWeakReference *writerWR, const REDASequenceNumber *firstSn,
                                  const REDASequenceNumber *firstVirtualSn, MIGGeneratorSample *sample,
                                  const QAVClockTime *writeTime, void *jobParameter,
                                  const uint32_t *filterResult, REDAWorker *worker) {
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || writerWR == nullptr || sample == nullptr || worker == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDFacade *facade = service->facade;
    // Declared before the cursors' guard: the claim ends after they are finished, its new
    // modification epoch published while the writer's area is still held.
    COMMENDSrwWriterClaim claim;
    COMMENDCursorGuard guard;
    COMMENDSrwWrite w;
    if (!COMMENDSrw_reachWriter(&w, &claim, guard, service, writerWR, worker)) {
        return false;
    }
    COMMENDSrwWriterRW *rw = w.rw;
    if (COMMENDSrw_isDestroyed(rw)) {
        return false;
    }
    const COMMENDSrwWriterRO *ro = w.ro;
    w.service = service;
    w.generator = facade->generator;
    w.worker = worker;
    w.sample = sample;
    if (writeTime != nullptr) {
        w.writeTime = *writeTime;
    } else {
        facade->clock->getTime(facade->clock, &w.writeTime);
    }
    w.rejectedMask = filterResult != nullptr ? filterResult[0] : 0;
    w.unevaluatedMask = filterResult != nullptr ? filterResult[1] : 0xFFFFFFFFu;
    w.asynchronous = ro->tokenBucket != nullptr;
    w.guard = &guard;

    // A refused write leaves the numbers the writer announces as they were: its HEARTBEATs
    // never offer a sample that no reader was sent.
    const COMMENDSrwAnnounced announced = COMMENDSrw_announced(rw);
    COMMENDSrw_advanceNumbers(&w, firstSn, firstVirtualSn);
    COMMENDSrw_pace(&w);
    const REDASequenceNumber &sn = sample->sequenceNumber;

    w.destinations = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker, service->destinationArrayPerWorker[0]));
    w.readers = reinterpret_cast<COMMENDSrwRemoteReaderRW **>(
        REDAWorker_assertObject(worker, service->destinationArrayPerWorker[1]));
    static_assert(
        sizeof(void *) <= sizeof(REDAWeakReference) && alignof(void *) <= alignof(REDAWeakReference),
        "pointers fit the arrays of references");
    w.locatorStats = reinterpret_cast<COMMENDSrwLocatorStats **>(
        REDAWorker_assertObject(worker, service->destinationArrayPerWorker[2]));
    if (w.destinations == nullptr || w.readers == nullptr || w.locatorStats == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_GET_OBJECT_FAILURE);
        return false;
    }

    // Whatever happens below, the serialization buffers made here go back. Without any (the
    // mask empty: every write whose history serialized the sample) there is nothing to return,
    // and the walk over the encapsulations after the send is skipped.
    struct BufferReturn {
        COMMENDSrwWrite *w;
        ~BufferReturn() {
            if (w->serializedMask != 0) {
                COMMENDSrw_returnSample(w->rw, w->ro, w->sample, w->serializedMask, false, METHOD_NAME,
                                        w->worker);
            }
        }
    } bufferReturn{&w};

    // The first remote-reader cursor serves a directed sample (and then the readers' heartbeat
    // times): started only then.
    REDACursor *directCursor = nullptr;
    COMMENDSrwDefinedJob definedJob;
    bool ok = true;
    if (COMMENDSrw_isDirected(sample) && !w.asynchronous && ro->pushOnWrite) {
        directCursor =
            COMMENDSrw_startCursor(guard, service->remoteReaderCursorPerWorker[0],
                                   COMMEND_SRW_REMOTE_READER_TABLE_NAME, false, METHOD_NAME, worker);
        if (directCursor == nullptr) {
            return false;
        }
        ok = COMMENDSrw_writeDirected(&w, directCursor);
    } else {
        rw->lastUndirectedSn = sn;
        if (ro->pushOnWrite) {
            if (w.asynchronous && !COMMENDSrw_defineSendJob(&w, &definedJob, jobParameter)) {
                return false;
            }
            if (w.asynchronous || !COMMENDSrw_holdsBack(&w)) {
                ok = COMMENDSrw_walkDestinations(&w, definedJob.job);
            }
        }
    }
    if (!ok) {
        // (An asynchronous writer's job may already hold the sample: its numbers stay.)
        if (!w.asynchronous) {
            COMMENDSrw_restoreAnnounced(rw, announced);
        }
        return false;
    }
    if (!definedJob.finalize()) {
        return false;
    }
    if (w.heartbeatSent) {
        // A reader cursor started already (the directed path's, or the walk's, free by now)
        // notes the times; else the walk's is started for them.
        REDACursor *timesCursor = directCursor != nullptr ? directCursor : COMMENDSrw_readerCursor(&w);
        if (timesCursor == nullptr) {
            return false;
        }
        QAVClockTime followUp = QAVClockTime_INFINITE;
        COMMENDSrw_noteHeartbeatTimes(&w, timesCursor, &followUp);
        // A follow-up that cannot be posted (logged) leaves the periodic HEARTBEAT.
        if (!QAVClockTime_isInfinite(&followUp)) {
            COMMENDSrw_bringHeartbeatEventForward(service, rw, &w.writeTime, followUp, METHOD_NAME);
        }
    } else if (!w.asynchronous && ro->pushOnWrite) {
        // Not announced: a follow-up HEARTBEAT soon (one for all the samples written meanwhile).
        COMMENDSrw_followUpSend(service, rw, &w.writeTime, METHOD_NAME);
    }
    return COMMENDSrw_scheduleAfterWrite(&w, lowestUnackedSnOut);
}
