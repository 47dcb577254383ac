// The best-effort writer service: writing samples (at once, or as dispatcher jobs for an
// asynchronous writer), the agents that send those jobs, the completion of asynchronous
// publication and liveliness.
//
// Inline QoS: the parameters a write adds (directed write, content-filter information) go into
// piece B of the sample, in the worker's own room, followed by the sentinel when the sample has
// no list of its own (whose sentinel otherwise closes the whole list). The sample's piece B,
// flags and extra-inline-QoS flag are put back before the sample is left.

#include <cstring>

#include "commend/bew/be_writer_internal.h"
#include "commend/facade/facade.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "wire/cdr/parameter_list.h"
#include "wire/mig/submessage_format.h"

namespace {

// ---- inline QoS ----

void COMMENDBeWriter_put16(char *at, uint16_t value, bool littleEndian) {
    at[0] = (char)(littleEndian ? (value & 0xFF) : (value >> 8));
    at[1] = (char)(littleEndian ? (value >> 8) : (value & 0xFF));
}

void COMMENDBeWriter_put32(char *at, uint32_t value, bool littleEndian) {
    for (int i = 0; i < 4; ++i) {
        const int shift = littleEndian ? 8 * i : 8 * (3 - i);
        at[i] = (char)((value >> shift) & 0xFF);
    }
}

bool COMMENDBeWriter_isZeroGuid(const MIGGuid *guid) {
    return guid->prefix.hostId == 0 && guid->prefix.appId == 0 && guid->prefix.instanceId == 0 &&
           guid->objectId == 0;
}

// The content-filter information over the listed readers of one group.
struct COMMENDBeFilterInfo {
    int32_t count = 0;
    uint32_t bitmap = 0;
    unsigned char signatures[COMMEND_BE_GROUP_READER_SLOT_MAX][16];
    void add(const unsigned char *signature, bool passed) {
        if (passed) {
            bitmap |= 0x80000000u >> count;
        }
        memcpy(signatures[count++], signature, 16);
    }
    void clear() {
        count = 0;
        bitmap = 0;
    }
};

// The parameters a sample carries for one message, in one slot of the worker's room: the
// directed write (when the sample is directed), the content-filter information (when given) and
// the sentinel (when the sample has no list of its own). Saves what it changes in the sample.
struct COMMENDBeLentInlineQos {
    MIGGeneratorSample *sample = nullptr;
    VORN_Transport_Buffer *pieceB = nullptr;
    uint8_t flags = 0;
    int32_t pieceAFlag = 0;

    void apply(MIGGeneratorSample *s, COMMENDBeInlineQosSlot *slot, const COMMENDBeFilterInfo *filter,
               int32_t extraInlineQos) {
        if (sample == nullptr) {
            sample = s;
            pieceB = s->inlinePieceB;
            flags = s->flags;
            pieceAFlag = s->inlinePieceAFlag;
        }
        const bool littleEndian = (flags & MIG_SUBMESSAGE_FLAG_E) != 0;
        const bool ownList = (flags & MIG_DATA_FLAG_INLINE_QOS) != 0 && s->inlineQos.pointer != nullptr &&
                             s->inlineQos.length > 0;
        char *at = slot->octets;
        if (!COMMENDBeWriter_isZeroGuid(&s->directedReaderGuid)) {
            COMMENDBeWriter_put16(at, COMMEND_BE_PID_DIRECTED_WRITE, littleEndian);
            COMMENDBeWriter_put16(at + 2, 16, littleEndian);
            const MIGGuid &g = s->directedReaderGuid;
            const uint32_t words[4] = {g.prefix.hostId, g.prefix.appId, g.prefix.instanceId, g.objectId};
            for (int i = 0; i < 4; ++i) {
                COMMENDBeWriter_put32(at + 4 + 4 * i, words[i], littleEndian);
            }
            at += 20;
        }
        if (filter != nullptr) {
            COMMENDBeWriter_put16(at, COMMEND_BE_PID_CONTENT_FILTER_INFO, littleEndian);
            COMMENDBeWriter_put16(at + 2, (uint16_t)(12 + 16 * filter->count), littleEndian);
            COMMENDBeWriter_put32(at + 4, 1, littleEndian);
            COMMENDBeWriter_put32(at + 8, filter->bitmap, littleEndian);
            COMMENDBeWriter_put32(at + 12, (uint32_t)filter->count, littleEndian);
            at += 16;
            for (int32_t i = 0; i < filter->count; ++i) {
                memcpy(at, filter->signatures[i], 16);
                at += 16;
            }
        }
        if (at == slot->octets) {
            // Nothing of this call's: the sample as it came.
            s->inlinePieceB = pieceB;
            s->flags = flags;
        } else {
            if (!ownList) {
                COMMENDBeWriter_put16(at, QAVCdr_PID_SENTINEL, littleEndian);
                COMMENDBeWriter_put16(at + 2, 0, littleEndian);
                at += 4;
            }
            slot->piece = {(uint32_t)(at - slot->octets), slot->octets};
            s->inlinePieceB = &slot->piece;
            s->flags = (uint8_t)(flags | MIG_DATA_FLAG_INLINE_QOS);
        }
        s->inlinePieceAFlag = extraInlineQos ? 1 : pieceAFlag;
    }

    void restore() {
        if (sample != nullptr) {
            sample->inlinePieceB = pieceB;
            sample->flags = flags;
            sample->inlinePieceAFlag = pieceAFlag;
            sample = nullptr;
        }
    }
};

// ---- sending ----

struct COMMENDBeSend {
    COMMENDBeWriterService *service;
    const char *methodName;
    REDAWorker *worker;
    uint32_t writerKey;
    const COMMENDBeWriterRO *ro;
    int32_t transportPriority;
    int32_t batching;
    int32_t sessions;
};

// Whether the sample is a batch: a batch's sample information starts with its length word.
bool COMMENDBeWriter_isBatch(const MIGGeneratorSample *sample, int32_t encapsulationIndex) {
    return encapsulationIndex >= 0 && sample->sampleInfos != nullptr &&
           sample->sampleInfos[encapsulationIndex].pointer != nullptr &&
           sample->sampleInfos[encapsulationIndex].length >= 4;
}

// One DATA kind, or the DATA_FRAG run from firstFragment up to lastFragment, into the open
// message. *size: the octets of a DATA kind (0 for fragments).
bool COMMENDBeWriter_addSampleI(const COMMENDBeSend &send, const MIGGuid *readerGuid,
                                MIGGeneratorSample *sample, int32_t encapsulationIndex, bool fragments,
                                int32_t firstFragment, int32_t lastFragment, int32_t *size) {
    MIGGenerator *generator = send.service->facade->generator;
    *size = 0;
    if (!fragments) {
        bool ok;
        const char *name;
        // A batching writer sends its batches as DATA_BATCH and any sample it wrote on its own
        // as DATA_SESSION, which carries the virtual number the reader counts batched samples by.
        if (send.batching && COMMENDBeWriter_isBatch(sample, encapsulationIndex)) {
            name = "DATA_BATCH";
            ok = MIGGenerator_addDataBatch(generator, size, readerGuid, send.writerKey, sample,
                                           encapsulationIndex, send.worker);
        } else if (send.sessions || send.batching) {
            name = "DATA_SESSION";
            ok = MIGGenerator_addDataSession(generator, size, readerGuid, send.writerKey, sample,
                                             encapsulationIndex, send.worker);
        } else {
            name = "DATA";
            ok = MIGGenerator_addData(generator, size, readerGuid, send.writerKey, sample, encapsulationIndex,
                                      send.worker);
        }
        if (!ok) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, send.methodName, &COMMEND_ADD_TO_MIG_FAILURE_s, name);
        }
        return ok;
    }
    int32_t next = firstFragment;
    while (next <= lastFragment) {
        int32_t written = 0;
        int32_t fragmentSize = 0;
        if (!MIGGenerator_addDataFrag_new(generator, &fragmentSize, readerGuid, send.writerKey, sample,
                                          lastFragment - next + 1, (uint32_t)next, send.ro->fragmentSize,
                                          &written, send.ro->use43LargeDataFormat, encapsulationIndex,
                                          send.worker) ||
            written < 1) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, send.methodName, &QAVLOG_ANY_FAILURE_s,
                                "addDataFrag_new");
            return false;
        }
        next += written;
    }
    return true;
}

int32_t COMMENDBeWriter_fragmentCount(uint32_t length, int32_t fragmentSize) {
    return (int32_t)((length + (uint32_t)fragmentSize - 1) / (uint32_t)fragmentSize);
}

// A message to the destinations with the sample (or its fragments); *size as above.
bool COMMENDBeWriter_sendSampleI(const COMMENDBeSend &send, const REDAWeakReference *destinations,
                                 int32_t count, const MIGGuid *readerGuid, MIGGeneratorSample *sample,
                                 int32_t encapsulationIndex, bool fragments, int32_t *size) {
    MIGGenerator *generator = send.service->facade->generator;
    *size = 0;
    int32_t last = 0;
    if (fragments) {
        if (send.ro->fragmentSize < 1) {
            // Fragmentation allowed but no room left after the RTPS overhead: nothing to divide by.
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, send.methodName, &COMMEND_BE_WRITER_TEXT_s,
                                "zero fragment size. Dropping this sample.");
            return false;
        }
        last =
            COMMENDBeWriter_fragmentCount(sample->payloads[encapsulationIndex].length, send.ro->fragmentSize);
    }
    if (!MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, destinations, count,
                                   send.transportPriority, send.worker)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, send.methodName, &QAVLOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    bool ok =
        COMMENDBeWriter_addSampleI(send, readerGuid, sample, encapsulationIndex, fragments, 1, last, size);
    if (!MIGGenerator_finishMessage(generator, send.worker)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, send.methodName, &QAVLOG_ANY_FAILURE_s, "finishMessage");
        ok = false;
    }
    return ok;
}

// The GAP that stands for exactly the sample, alone in a message to the destination.
bool COMMENDBeWriter_sendGapI(const COMMENDBeSend &send, const REDAWeakReference *destination,
                              const REDASequenceNumber *sn, const char *what, int32_t *size) {
    MIGGenerator *generator = send.service->facade->generator;
    *size = 0;
    if (!MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, destination, 1,
                                   send.transportPriority, send.worker)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, send.methodName, &QAVLOG_ANY_FAILURE_ss, "beginMessage - ",
                            what);
        return false;
    }
    MIGSequenceNumberSet gapList;
    memset(&gapList, 0, sizeof(gapList));
    gapList.base = *sn;
    REDASequenceNumber_plusplus(&gapList.base);
    bool ok = MIGGenerator_addGap(generator, size, 0, &COMMEND_BE_WRITER_EVERY_READER, send.writerKey, sn,
                                  &gapList, send.worker);
    if (!ok) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, send.methodName, &COMMEND_ADD_TO_MIG_FAILURE_s, "GAP");
    }
    if (!MIGGenerator_finishMessage(generator, send.worker)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, send.methodName, &QAVLOG_ANY_FAILURE_ss, "finishMessage - ",
                            what);
        ok = false;
    }
    return ok;
}

// Serializes the sample's entry at the index when it has none yet; false when it cannot be.
bool COMMENDBeWriter_serializeI(const COMMENDBeSend &send, COMMENDWriterSampleListener *listener,
                                MIGGeneratorSample *sample, bool payload, int32_t index) {
    if (!payload || sample->payloads == nullptr || index < 0 || sample->payloads[index].pointer != nullptr) {
        return true;
    }
    if (listener == nullptr || listener->onSerializeSample == nullptr ||
        !listener->onSerializeSample(listener, &send.ro->writerGuid, sample,
                                     send.ro->encapsulations[index].encapsulationId, send.worker)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_WARNING, send.methodName, &QAVLOG_ANY_FAILURE_s, "serialize sample");
        return false;
    }
    return true;
}

uint32_t COMMENDBeWriter_payloadLength(const MIGGeneratorSample *sample, int32_t index) {
    return sample->payloads != nullptr && index >= 0 ? sample->payloads[index].length : 0;
}

// The position of the group's encapsulation among the writer's, re-resolved when the sample's
// entry at the stored one has another id.
int32_t COMMENDBeWriter_resolveIndex(const COMMENDBeWriterRO *ro, const MIGGeneratorSample *sample,
                                     COMMENDBeGroupRW *group) {
    int32_t index = group->encapsulationIndex;
    const bool stale =
        index < 0 || index >= ro->encapsulationCount ||
        (sample->payloads != nullptr && sample->payloads[index].encapsulationId != group->encapsulationId) ||
        ro->encapsulations[index].encapsulationId != group->encapsulationId;
    if (stale) {
        const int32_t found = COMMENDBeWriterRO_encapsulationIndex(ro, group->encapsulationId);
        if (found >= 0) {
            group->encapsulationIndex = found;
        }
        index = found;
    }
    return index;
}

// A listed reader of a group as the filters and the statistics need it.
struct COMMENDBeListedReader {
    COMMENDBeRemoteReaderRW *rw;  // claimed through the cursor while listed
    const COMMENDBeRemoteReaderRO *ro;
    MIGGuid guid;
    REDAWeakReference reference;
};

// Counts a message in the group of each of the reader's destinations.
void COMMENDBeWriterServiceMatchedStats_updateGroupFromRemoteReader(COMMENDBeWriterService *service,
                                                                    uint32_t writerKey,
                                                                    const COMMENDBeRemoteReaderRO *reader,
                                                                    int64_t bytes, bool data,
                                                                    REDAWorker *worker) {
    COMMENDCursorGuard guard;
    REDACursor *cursor = COMMENDBeWriter_startCursor(
        guard, service->groupCursorPerWorker[1], COMMEND_BE_GROUP_TABLE_NAME, false,
        "COMMENDBeWriterServiceMatchedStats_updateGroupFromRemoteReader", worker);
    if (cursor == nullptr) {
        return;
    }
    int32_t count = 0, sign = 0;
    const REDAWeakReference *destinations = COMMENDBeRemoteReaderRO_destinations(reader, &count, &sign);
    const COMMENDBeGroupKey head = COMMENDBeWriter_headGroupKey(writerKey);
    for (int32_t d = 0; d < count; ++d) {
        if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &head)) {
            return;
        }
        do {
            const COMMENDBeGroupKey *key = static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(cursor));
            if (key->writerKey != writerKey) {
                break;
            }
            if (REDAWeakReference_compare(&key->destination, &destinations[d]) != 0) {
                continue;
            }
            COMMENDBeGroupRW *group = static_cast<COMMENDBeGroupRW *>(REDACursor_modifyReadWriteArea(cursor));
            if (group != nullptr) {
                COMMENDBeWriter_countGroup(group->statistics,
                                           data ? COMMEND_BE_COUNT_DATA : COMMEND_BE_COUNT_GAP, bytes);
                REDACursor_finishReadWriteArea(cursor);
            }
            break;
        } while (REDACursor_gotoNext(cursor));
    }
}

// Claims the group's listed readers through the cursor; their areas stay claimed until the
// cursor moves or finishes, so only one reader at a time is held: the caller visits them.
template <typename Visit>
void COMMENDBeWriter_forListedReaders(REDACursor *readerCursor, const COMMENDBeGroupRW *group, Visit visit) {
    const int32_t slots = group->slotCount < COMMEND_BE_GROUP_READER_SLOT_MAX
                              ? group->slotCount
                              : COMMEND_BE_GROUP_READER_SLOT_MAX;
    for (int32_t i = 0; i < slots; ++i) {
        if (!REDACursor_gotoWeakReference(readerCursor, nullptr, &group->readerSlots[i])) {
            continue;
        }
        COMMENDBeListedReader reader;
        reader.rw = static_cast<COMMENDBeRemoteReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
        if (reader.rw == nullptr) {
            continue;
        }
        reader.ro = static_cast<const COMMENDBeRemoteReaderRO *>(REDACursor_getReadOnlyArea(readerCursor));
        reader.guid =
            static_cast<const COMMENDBeRemoteReaderKey *>(REDACursor_getKey(readerCursor))->remoteReaderGuid;
        reader.reference = group->readerSlots[i];
        visit(i, reader);
        REDACursor_finishReadWriteArea(readerCursor);
    }
}

bool COMMENDBeWriter_inMask(const uint32_t *masks, int32_t which, int32_t filterIndex) {
    return masks != nullptr && filterIndex >= 0 && filterIndex <= 31 &&
           (masks[which] & (1u << filterIndex)) != 0;
}

// ---- writing a sample: the steps of COMMENDBeWriterService_write ----

// What the steps of one write share; lives on the writing thread's stack for the call.
struct COMMENDBeWrite {
    COMMENDBeWriterService *service = nullptr;
    const char *methodName = nullptr;
    REDAWorker *worker = nullptr;
    MIGGeneratorSample *sample = nullptr;
    const uint32_t *filterResult = nullptr;
    // The worker's own arrays: the destinations of a message, and the groups and listed readers
    // it is counted for; the worker's inline QoS room.
    REDAWeakReference *destinations = nullptr;
    REDAWeakReference *groups = nullptr;
    REDAWeakReference *readers = nullptr;
    COMMENDBeInlineQosRoom *room = nullptr;
    REDACursor *writerCursor = nullptr;
    REDACursor *groupCursor = nullptr;   // on the writer's groups, in key order
    REDACursor *readerCursor = nullptr;  // started only when the writer has a group
    uint32_t writerKey = 0;
    const COMMENDBeWriterRO *ro = nullptr;
    COMMENDBeWriterRW *rw = nullptr;  // claimed; NULL once an asynchronous write has let it go
    COMMENDWriterSampleListener *listener = nullptr;
    COMMENDBeSend send = {};
    bool asynchronous = false;
    bool livelinessInfinite = false;
    bool payload = false;
    bool directed = false;
    bool handedOver = false;  // the job was finalized: the dispatcher completes the sample
    COMMENDBeLentInlineQos inlineQos;
};

bool COMMENDBeWrite_assertWorkerRoom(COMMENDBeWrite &w) {
    COMMENDBeWriterService *service = w.service;
    w.destinations = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(w.worker, service->destinationArrayPerWorker[0]));
    w.groups = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(w.worker, service->destinationArrayPerWorker[1]));
    w.readers = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(w.worker, service->destinationArrayPerWorker[2]));
    w.room =
        static_cast<COMMENDBeInlineQosRoom *>(REDAWorker_assertObject(w.worker, service->inlineQosPerWorker));
    if (w.destinations == nullptr || w.groups == nullptr || w.readers == nullptr || w.room == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, w.methodName, &REDA_WORKER_GET_OBJECT_FAILURE);
        return false;
    }
    return true;
}

// Goes to the writer and claims its read-write area; false, logged, when it cannot.
bool COMMENDBeWrite_claimWriter(COMMENDBeWrite &w, COMMENDCursorGuard &guard,
                                const REDAWeakReference *writerWR) {
    w.writerCursor =
        COMMENDBeWriter_gotoWriterI(w.service, guard, writerWR, 0, false, w.methodName, w.worker);
    if (w.writerCursor == nullptr) {
        return false;
    }
    w.writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(w.writerCursor));
    w.ro = static_cast<const COMMENDBeWriterRO *>(REDACursor_getReadOnlyArea(w.writerCursor));
    w.rw = static_cast<COMMENDBeWriterRW *>(REDACursor_modifyReadWriteArea(w.writerCursor));
    if (w.rw == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, w.methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                            COMMEND_BE_WRITER_TABLE_NAME);
        return false;
    }
    w.asynchronous = w.ro->tokenBucket != nullptr;
    return true;
}

void COMMENDBeWrite_advanceLastSn(COMMENDBeWrite &w) {
    COMMENDBeWriterRW *rw = w.rw;
    const MIGGeneratorSample *sample = w.sample;
    if (REDASequenceNumber_compare(&sample->sequenceNumber, &rw->lastSn) > 0) {
        rw->lastSn = sample->sequenceNumber;
    }
    if (rw->batching) {
        if (REDASequenceNumber_compare(&sample->virtualSequenceNumber, &rw->lastVirtualSn) > 0) {
            rw->lastVirtualSn = sample->virtualSequenceNumber;
        }
    } else {
        rw->lastVirtualSn = rw->lastSn;
    }
}

// What the sending steps read of the writer and of the sample.
void COMMENDBeWrite_takeSettings(COMMENDBeWrite &w) {
    const COMMENDBeWriterRW *rw = w.rw;
    w.listener = rw->sampleListener;
    w.send = {w.service, w.methodName,          w.worker,     w.writerKey,
              w.ro,      rw->transportPriority, rw->batching, rw->sessions};
    w.livelinessInfinite = QAVClockTime_isInfinite(&rw->livelinessPeriod) != 0;
    w.payload = (w.sample->flags & (MIG_DATA_FLAG_DATA | MIG_DATA_FLAG_KEY)) != 0;
    w.directed = !COMMENDBeWriter_isZeroGuid(&w.sample->directedReaderGuid);
}

// Starts the group cursor and puts it on the writer's first group, past its head record;
// *sawGroup tells whether it has one. false when the cursor cannot be started.
bool COMMENDBeWrite_findFirstGroup(COMMENDBeWrite &w, COMMENDCursorGuard &guard, bool *sawGroup) {
    w.groupCursor = COMMENDBeWriter_startCursor(guard, w.service->groupCursorPerWorker[0],
                                                COMMEND_BE_GROUP_TABLE_NAME, false, w.methodName, w.worker);
    if (w.groupCursor == nullptr) {
        return false;
    }
    const COMMENDBeGroupKey headKey = COMMENDBeWriter_headGroupKey(w.writerKey);
    *sawGroup =
        REDACursor_gotoKeyLargerOrEqual(w.groupCursor, nullptr, &headKey) &&
        REDACursor_gotoNext(w.groupCursor) &&
        static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(w.groupCursor))->writerKey == w.writerKey;
    return true;
}

bool COMMENDBeWrite_startReaderCursor(COMMENDBeWrite &w, COMMENDCursorGuard &guard) {
    w.readerCursor =
        COMMENDBeWriter_startCursor(guard, w.service->remoteReaderCursorPerWorker[0],
                                    COMMEND_BE_REMOTE_READER_TABLE_NAME, false, w.methodName, w.worker);
    return w.readerCursor != nullptr;
}

// A writer that cannot fragment refuses a sample that does not fit its smallest group (the
// group cursor is on it: the first group).
bool COMMENDBeWrite_fitsSmallestGroup(const COMMENDBeWrite &w) {
    const int32_t smallest =
        static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(w.groupCursor))->maxMessageSize;
    for (int32_t i = 0; i < w.ro->encapsulationCount && w.sample->payloads != nullptr; ++i) {
        if ((int64_t)w.sample->payloads[i].length + w.ro->rtpsOverhead > smallest &&
            !w.ro->fragmentationAllowed) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, w.methodName, &QAVLOG_ANY_FAILURE_s,
                                "fragment data. Not supported by this writer.");
            return false;
        }
    }
    return true;
}

// ---- the directed send ----

// One message to the reader's unicast destinations (from the i-th on) that take the i-th one's
// encapsulation, marking them covered; a GAP to each of them when the sample cannot be
// serialized in it.
bool COMMENDBeWrite_sendDirectedInEncapsulation(COMMENDBeWrite &w, COMMENDBeRemoteReaderRW *reader,
                                                const COMMENDBeRemoteReaderRO *readerRO, int32_t i,
                                                bool *covered) {
    MIGGeneratorSample *sample = w.sample;
    const uint16_t id = reader->unicastEncapsulationId[i];
    int32_t count = 0;
    for (int32_t j = i; j < readerRO->unicastCount; ++j) {
        if (!covered[j] && reader->unicastEncapsulationId[j] == id) {
            covered[j] = true;
            w.destinations[count++] = readerRO->unicastDestinations[j];
        }
    }
    int32_t index = reader->unicastEncapsulationIndex[i];
    if (index < 0 || index >= w.ro->encapsulationCount ||
        (sample->payloads != nullptr && sample->payloads[index].encapsulationId != id)) {
        index = COMMENDBeWriterRO_encapsulationIndex(w.ro, id);
        if (index >= 0) {
            reader->unicastEncapsulationIndex[i] = index;
        }
    }
    bool ok = true;
    int32_t size = 0;
    bool data = true;
    if (COMMENDBeWriter_serializeI(w.send, w.listener, sample, w.payload, index)) {
        ok = COMMENDBeWriter_sendSampleI(w.send, w.destinations, count, &sample->directedReaderGuid, sample,
                                         index < 0 ? 0 : index, false, &size);
    } else {
        data = false;
        for (int32_t d = 0; ok && d < count; ++d) {
            int32_t gapSize = 0;
            ok = COMMENDBeWriter_sendGapI(w.send, &w.destinations[d], &sample->sequenceNumber,
                                          "unserializable sample GAP", &gapSize);
            size += gapSize;
        }
    }
    const COMMENDBeWriterCount kind = data ? COMMEND_BE_COUNT_DATA : COMMEND_BE_COUNT_GAP;
    COMMENDBeWriter_countWriter(w.rw->statistics, kind, size);
    COMMENDBeWriter_countReader(reader->statistics, kind, size);
    COMMENDBeWriterServiceMatchedStats_updateGroupFromRemoteReader(w.service, w.writerKey, readerRO, size,
                                                                   data, w.worker);
    return ok;
}

// Directed send: only the one remote reader, through its unicast destinations.
bool COMMENDBeWrite_sendDirected(COMMENDBeWrite &w) {
    w.inlineQos.apply(w.sample, &w.room->slots[0], nullptr, 0);
    const COMMENDBeRemoteReaderKey key =
        COMMENDBeWriter_remoteReaderKey(w.writerKey, &w.sample->directedReaderGuid);
    COMMENDBeRemoteReaderRW *reader = nullptr;
    const COMMENDBeRemoteReaderRO *readerRO = nullptr;
    if (REDACursor_gotoKeyEqual(w.readerCursor, nullptr, &key)) {
        reader = static_cast<COMMENDBeRemoteReaderRW *>(REDACursor_modifyReadWriteArea(w.readerCursor));
        readerRO = static_cast<const COMMENDBeRemoteReaderRO *>(REDACursor_getReadOnlyArea(w.readerCursor));
    }
    const bool rejected = reader != nullptr &&
                          !COMMENDBeWriter_inMask(w.filterResult, 1, reader->filterIndex) &&
                          COMMENDBeWriter_inMask(w.filterResult, 0, reader->filterIndex);
    if (reader == nullptr || rejected) {
        return true;
    }
    bool ok = true;
    bool covered[COMMEND_BE_REMOTE_READER_DESTINATION_MAX] = {};
    for (int32_t i = 0; ok && i < readerRO->unicastCount; ++i) {
        if (covered[i]) {
            continue;
        }
        if (reader->unicastEncapsulationId[i] == COMMEND_BE_ENCAPSULATION_NONE) {
            COMMENDBeWriter_log(QAVLog_LEVEL_LOCAL, w.methodName, &COMMEND_BE_WRITER_TEXT_s,
                                "invalid designated encapsulation");
            continue;
        }
        ok = COMMENDBeWrite_sendDirectedInEncapsulation(w, reader, readerRO, i, covered);
    }
    return ok;
}

// ---- what every path to a group shares ----

// The GAP that stands for a sample that cannot be serialized, to the group's destination,
// counted for the writer, the group and its listed readers. writerWR finds the writer again
// when an asynchronous write has let its record go (NULL while it is claimed).
bool COMMENDBeWrite_sendUnserializableGap(COMMENDBeWrite &w, const COMMENDBeGroupKey &key,
                                          COMMENDBeGroupRW *group, const REDAWeakReference *writerWR) {
    int32_t size = 0;
    const bool ok = COMMENDBeWriter_sendGapI(w.send, &key.destination, &w.sample->sequenceNumber,
                                             "unserializable sample GAP", &size);
    if (w.rw != nullptr) {
        COMMENDBeWriter_countWriter(w.rw->statistics, COMMEND_BE_COUNT_GAP, size);
    }
    COMMENDBeWriter_countGroup(group->statistics, COMMEND_BE_COUNT_GAP, size);
    COMMENDBeWriter_forListedReaders(w.readerCursor, group, [&](int32_t, COMMENDBeListedReader &reader) {
        COMMENDBeWriter_countReader(reader.rw->statistics, COMMEND_BE_COUNT_GAP, size);
    });
    if (w.rw == nullptr) {
        // The writer's own counters: its record is not claimed here (an asynchronous write let
        // it go before scheduling), so it is claimed again for them.
        if (REDACursor_gotoWeakReference(w.writerCursor, nullptr, writerWR)) {
            COMMENDBeWriterRW *rw =
                static_cast<COMMENDBeWriterRW *>(REDACursor_modifyReadWriteArea(w.writerCursor));
            if (rw != nullptr) {
                COMMENDBeWriter_countWriter(rw->statistics, COMMEND_BE_COUNT_GAP, size);
                REDACursor_finishReadWriteArea(w.writerCursor);
            }
        }
    }
    return ok;
}

// ---- the asynchronous write: one job, scheduled on every group's agent ----

// Lets the writer's record go (the agents read it) and defines the sample's job in the writer's
// job group; NULL, logged, when the dispatcher has no room for it.
QAVEventJobDispatcherDefinedJob *COMMENDBeWrite_defineJob(COMMENDBeWrite &w) {
    MIGGeneratorSample *sample = w.sample;
    QAVEventJobDispatcherGroup *jobGroup = w.rw->jobGroup;
    const QAVEventJobDispatcherPriority priority = {sample->expiryTime.sec, sample->expiryTime.frac};
    REDACursor_finishReadWriteArea(w.writerCursor);
    w.rw = nullptr;
    unsigned char jobKey[QAVEventJobDispatcher_KEY_SIZE];
    memset(jobKey, 0, sizeof(jobKey));
    memcpy(jobKey, &sample->sequenceNumber, sizeof(sample->sequenceNumber));
    int32_t status = 0;
    QAVEventJobDispatcherDefinedJob *job = QAVEventJobDispatcher_defineJob(
        w.service->facade->jobDispatcher, &status, jobGroup, &priority, 1, nullptr, jobKey, w.worker);
    if (job == nullptr || status == QAVEventJobDispatcher_RESULT_FAILURE) {
        COMMENDBeWriter_log(QAVLog_LEVEL_WARNING, w.methodName, &QAVLOG_ANY_FAILURE_s,
                            "define new job. Increase outstanding_asynchronous_sample_allocation.");
        return nullptr;
    }
    return job;
}

// Schedules the job on the group's agent, its cost the payload's length; the job's storage
// says whether the agent sends fragments and where they start.
bool COMMENDBeWrite_scheduleJob(COMMENDBeWrite &w, QAVEventJobDispatcherDefinedJob *job,
                                COMMENDBeGroupRW *group, uint32_t length, bool fragments) {
    const int32_t cost = length > 0 ? (int32_t)length : 1;
    unsigned char storage[QAVEventJobDispatcher_KEY_SIZE];
    memset(storage, 0, sizeof(storage));
    const int32_t needsFragments = fragments ? 1 : 0;
    const int32_t carried = 0;
    const uint16_t nextFragment = 1;
    memcpy(storage, &needsFragments, 4);
    memcpy(storage + 4, &carried, 4);
    memcpy(storage + 8, &nextFragment, 2);
    COMMENDBeWriter_log(QAVLog_LEVEL_PERIODIC, w.methodName, &COMMEND_BE_WRITER_SCHEDULES_JOB_sxXX,
                        w.methodName, w.writerKey, (unsigned)w.sample->sequenceNumber.high,
                        w.sample->sequenceNumber.low);
    int32_t scheduled = 0;
    QAVEventJobDispatcher_scheduleJob(w.service->facade->jobDispatcher, &scheduled, group->agent, job, 0,
                                      &cost, storage, w.worker);
    if (scheduled == QAVEventJobDispatcher_RESULT_FAILURE) {
        COMMENDBeWriter_log(QAVLog_LEVEL_WARNING, w.methodName, &QAVLOG_ANY_FAILURE_s,
                            "schedule job. Increase outstanding_asynchronous_sample_allocation.");
        return false;
    }
    return true;
}

// The job on the group's agent, or at once the GAP of a sample that cannot be serialized.
bool COMMENDBeWrite_scheduleOnGroup(COMMENDBeWrite &w, const REDAWeakReference *writerWR,
                                    QAVEventJobDispatcherDefinedJob *job, const COMMENDBeGroupKey &key,
                                    COMMENDBeGroupRW *group) {
    const int32_t index = COMMENDBeWriter_resolveIndex(w.ro, w.sample, group);
    const bool serialized = COMMENDBeWriter_serializeI(w.send, w.listener, w.sample, w.payload, index);
    const uint32_t length = COMMENDBeWriter_payloadLength(w.sample, index);
    const bool fragments = (int64_t)length + w.ro->rtpsOverhead > key.maxMessageSize;
    if (fragments && !w.ro->fragmentationAllowed) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, w.methodName, &QAVLOG_ANY_FAILURE_s,
                            "fragment data. Not supported by this writer.");
        return false;
    }
    if (!serialized) {
        return COMMENDBeWrite_sendUnserializableGap(w, key, group, writerWR);
    }
    return COMMENDBeWrite_scheduleJob(w, job, group, length, fragments);
}

// One job per sample, scheduled on the agent of every group; agents read the writer. Once the
// job is finalized the dispatcher completes the sample.
bool COMMENDBeWrite_scheduleOnGroups(COMMENDBeWrite &w, const REDAWeakReference *writerWR) {
    QAVEventJobDispatcherDefinedJob *job = COMMENDBeWrite_defineJob(w);
    bool ok = job != nullptr;
    do {
        if (!ok) {
            break;
        }
        const COMMENDBeGroupKey *key =
            static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(w.groupCursor));
        if (key->writerKey != w.writerKey) {
            break;
        }
        COMMENDBeGroupRW *group =
            static_cast<COMMENDBeGroupRW *>(REDACursor_modifyReadWriteArea(w.groupCursor));
        if (group == nullptr) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, w.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                                COMMEND_BE_GROUP_TABLE_NAME);
            ok = false;
            break;
        }
        if (group->encapsulationId == COMMEND_BE_ENCAPSULATION_NONE) {
            COMMENDBeWriter_log(QAVLog_LEVEL_LOCAL, w.methodName, &COMMEND_BE_WRITER_TEXT_s,
                                "invalid designated encapsulation");
        } else {
            ok = COMMENDBeWrite_scheduleOnGroup(w, writerWR, job, *key, group);
        }
        REDACursor_finishReadWriteArea(w.groupCursor);
    } while (ok && REDACursor_gotoNext(w.groupCursor));
    if (ok) {
        if (!QAVEventJobDispatcher_finalizeJob(w.service->facade->jobDispatcher, job, w.worker)) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, w.methodName, &QAVLOG_ANY_FAILURE_s, "finalize job");
            ok = false;
        } else {
            w.handedOver = true;
        }
    }
    return ok;
}

// ---- the synchronous send over the groups ----

// One pass over the writer's groups: the message pending for the groups gathered so far (its
// destinations in the worker's arrays) and what the groups' filters need of the sample.
struct COMMENDBeGroupPass {
    int32_t maxDestinations = 0;
    int32_t pendingCount = 0;    // destinations of the pending message
    int32_t pendingGroups = 0;   // groups it is counted for
    int32_t pendingReaders = 0;  // listed readers it is counted for, each once
    uint16_t pendingEncapsulation = COMMEND_BE_ENCAPSULATION_NONE;
    int32_t pendingIndex = 0;
    bool pendingFragments = false;
    bool pendingInline = false;
    const QAVClockTime *timestamp = nullptr;
    bool timeFilter = false;
    bool carriesData = false;
};

COMMENDBeGroupPass COMMENDBeWrite_beginGroupPass(const COMMENDBeWrite &w) {
    COMMENDBeGroupPass p;
    const MIGGeneratorSample *sample = w.sample;
    p.maxDestinations = w.service->maxDestinationsPerMessage;
    p.timestamp = &sample->sourceTimestamp;
    p.timeFilter = sample->timestampValid && (p.timestamp->sec != 0 || p.timestamp->frac != 0) &&
                   !w.ro->protectInstanceChanges && w.livelinessInfinite;
    p.carriesData = (sample->flags & MIG_DATA_FLAG_DATA) != 0 && (sample->status & 0x3) == 0;
    return p;
}

// Counts a sent message in each of the pending message's groups.
void COMMENDBeWrite_countPendingGroups(COMMENDBeWrite &w, const COMMENDBeGroupPass &p, int32_t size) {
    COMMENDCursorGuard statsGuard;
    REDACursor *statsCursor =
        COMMENDBeWriter_startCursor(statsGuard, w.service->groupCursorPerWorker[1],
                                    COMMEND_BE_GROUP_TABLE_NAME, false, w.methodName, w.worker);
    for (int32_t g = 0; statsCursor != nullptr && g < p.pendingGroups; ++g) {
        if (REDACursor_gotoWeakReference(statsCursor, nullptr, &w.groups[g])) {
            COMMENDBeGroupRW *group =
                static_cast<COMMENDBeGroupRW *>(REDACursor_modifyReadWriteArea(statsCursor));
            if (group != nullptr) {
                COMMENDBeWriter_countGroup(group->statistics, COMMEND_BE_COUNT_DATA, size);
                REDACursor_finishReadWriteArea(statsCursor);
            }
        }
    }
}

// Counts a sent message for each of the pending message's listed readers.
void COMMENDBeWrite_countPendingReaders(COMMENDBeWrite &w, const COMMENDBeGroupPass &p, int32_t size) {
    COMMENDCursorGuard readerGuard;
    REDACursor *readerStats =
        COMMENDBeWriter_startCursor(readerGuard, w.service->remoteReaderCursorPerWorker[1],
                                    COMMEND_BE_REMOTE_READER_TABLE_NAME, false, w.methodName, w.worker);
    for (int32_t r = 0; readerStats != nullptr && r < p.pendingReaders; ++r) {
        if (REDACursor_gotoWeakReference(readerStats, nullptr, &w.readers[r])) {
            COMMENDBeRemoteReaderRW *reader =
                static_cast<COMMENDBeRemoteReaderRW *>(REDACursor_modifyReadWriteArea(readerStats));
            if (reader != nullptr) {
                COMMENDBeWriter_countReader(reader->statistics, COMMEND_BE_COUNT_DATA, size);
                REDACursor_finishReadWriteArea(readerStats);
            }
        }
    }
}

// Sends the pending message (when there is one) and empties it; a whole DATA is counted for the
// writer, the groups and the listed readers it went to.
bool COMMENDBeWrite_flush(COMMENDBeWrite &w, COMMENDBeGroupPass &p) {
    if (p.pendingCount == 0) {
        return true;
    }
    w.inlineQos.apply(w.sample, &w.room->slots[0], nullptr, p.pendingInline ? 1 : 0);
    int32_t size = 0;
    const bool sent =
        COMMENDBeWriter_sendSampleI(w.send, w.destinations, p.pendingCount, &COMMEND_BE_WRITER_EVERY_READER,
                                    w.sample, p.pendingIndex, p.pendingFragments, &size);
    if (sent && !p.pendingFragments) {
        COMMENDBeWriter_countWriter(w.rw->statistics, COMMEND_BE_COUNT_DATA, size);
        COMMENDBeWrite_countPendingGroups(w, p, size);
        COMMENDBeWrite_countPendingReaders(w, p, size);
    }
    p.pendingCount = p.pendingGroups = p.pendingReaders = 0;
    p.pendingInline = false;
    return sent;
}

// The time-based filter: true, counted as filtered, when the sample comes sooner after the
// group's last one than the group's minimum separation allows.
bool COMMENDBeWrite_filteredByTime(COMMENDBeWrite &w, const COMMENDBeGroupPass &p, COMMENDBeGroupRW *group) {
    QAVClockTime elapsed = QAVClockTime_ZERO;
    if (group->lastSentTimestamp.sec != QAVClockTime_INFINITE_SEC) {
        QAVClockTime_subtract(&elapsed, p.timestamp, &group->lastSentTimestamp);
    }
    if (QAVClockTime_compare(&elapsed, &group->minimumSeparation) >= 0) {
        return false;
    }
    group->filteredSinceHeartbeat = 1;
    COMMENDBeWriter_countWriter(w.rw->statistics, COMMEND_BE_COUNT_FILTERED, 0);
    COMMENDBeWriter_forListedReaders(w.readerCursor, group, [&](int32_t, COMMENDBeListedReader &reader) {
        COMMENDBeWriter_countReader(reader.rw->statistics, COMMEND_BE_COUNT_FILTERED, 0);
    });
    return true;
}

// What the content filter's walk over a group's listed readers found.
struct COMMENDBeFilterPass {
    COMMENDBeFilterInfo filter;
    int32_t rejectedCount = 0;
    int32_t listed = 0;
    int32_t lastExpectsInline = 0;
    bool sentAlone = false;  // a reader of a mixed group had its own message
    bool sent = false;
};

// Walks the group's listed readers through the filter's result: a reader passed over adds
// nothing, a rejected one its signature; a passing one its signature, and in a group where only
// some readers expect inline QoS, its own message with the information gathered so far.
bool COMMENDBeWrite_filterListedReaders(COMMENDBeWrite &w, const COMMENDBeGroupKey &key,
                                        COMMENDBeGroupRW *group, int32_t payloadIndex, bool fragments,
                                        COMMENDBeFilterPass *pass) {
    const bool mixed = group->inlineQosReaderCount > 0 && group->inlineQosReaderCount < group->slotCount;
    bool ok = true;
    COMMENDBeWriter_forListedReaders(w.readerCursor, group, [&](int32_t, COMMENDBeListedReader &reader) {
        ++pass->listed;
        pass->lastExpectsInline = reader.ro->expectsInlineQos;
        const int32_t fi = reader.rw->filterIndex;
        if (fi < 0 || fi > 31 || COMMENDBeWriter_inMask(w.filterResult, 1, fi)) {
            return;  // passed over
        }
        if (COMMENDBeWriter_inMask(w.filterResult, 0, fi)) {
            ++pass->rejectedCount;
            pass->filter.add(reader.rw->filterSignature, false);
            return;
        }
        pass->filter.add(reader.rw->filterSignature, true);
        if (!mixed || !ok) {
            return;
        }
        w.inlineQos.apply(w.sample, &w.room->slots[0], &pass->filter, reader.ro->expectsInlineQos);
        int32_t size = 0;
        ok = COMMENDBeWriter_sendSampleI(w.send, &key.destination, 1, &reader.guid, w.sample, payloadIndex,
                                         fragments, &size);
        if (ok && !fragments) {
            COMMENDBeWriter_countWriter(w.rw->statistics, COMMEND_BE_COUNT_DATA, size);
            COMMENDBeWriter_countReader(reader.rw->statistics, COMMEND_BE_COUNT_DATA, size);
            COMMENDBeWriter_countGroup(group->statistics, COMMEND_BE_COUNT_DATA, size);
        }
        pass->filter.clear();
        pass->sentAlone = true;
        pass->sent = true;
    });
    return ok;
}

// Every listed reader rejected the sample: the GAP in its place, counted as filtered and as a GAP.
bool COMMENDBeWrite_sendFilteredGap(COMMENDBeWrite &w, const COMMENDBeGroupKey &key,
                                    COMMENDBeGroupRW *group) {
    int32_t size = 0;
    const bool ok = COMMENDBeWriter_sendGapI(w.send, &key.destination, &w.sample->sequenceNumber,
                                             "filtered liveliness GAP", &size);
    COMMENDBeWriter_countWriter(w.rw->statistics, COMMEND_BE_COUNT_FILTERED, 0);
    COMMENDBeWriter_countWriter(w.rw->statistics, COMMEND_BE_COUNT_GAP, size);
    COMMENDBeWriter_countGroup(group->statistics, COMMEND_BE_COUNT_GAP, size);
    COMMENDBeWriter_forListedReaders(w.readerCursor, group, [&](int32_t, COMMENDBeListedReader &reader) {
        COMMENDBeWriter_countReader(reader.rw->statistics, COMMEND_BE_COUNT_FILTERED, 0);
        COMMENDBeWriter_countReader(reader.rw->statistics, COMMEND_BE_COUNT_GAP, size);
    });
    return ok;
}

// One message to the group's destination for all its readers, with the filter's information.
bool COMMENDBeWrite_sendToFilteredGroup(COMMENDBeWrite &w, const COMMENDBeGroupKey &key,
                                        COMMENDBeGroupRW *group, int32_t payloadIndex, bool fragments,
                                        const COMMENDBeFilterPass &pass) {
    w.inlineQos.apply(w.sample, &w.room->slots[0], &pass.filter, pass.lastExpectsInline);
    int32_t size = 0;
    const bool ok = COMMENDBeWriter_sendSampleI(w.send, &key.destination, 1, &COMMEND_BE_WRITER_EVERY_READER,
                                                w.sample, payloadIndex, fragments, &size);
    if (ok && !fragments) {
        // Every listed reader shares the destination the DATA went to; the filter information
        // tells each whether it is for it, as the agent's whole-group message does.
        COMMENDBeWriter_countWriter(w.rw->statistics, COMMEND_BE_COUNT_DATA, size);
        COMMENDBeWriter_countGroup(group->statistics, COMMEND_BE_COUNT_DATA, size);
        COMMENDBeWriter_forListedReaders(w.readerCursor, group, [&](int32_t, COMMENDBeListedReader &reader) {
            COMMENDBeWriter_countReader(reader.rw->statistics, COMMEND_BE_COUNT_DATA, size);
        });
    }
    return ok;
}

// The group alone, with the filter's result for its listed readers.
bool COMMENDBeWrite_sendContentFiltered(COMMENDBeWrite &w, const COMMENDBeGroupKey &key,
                                        COMMENDBeGroupRW *group, int32_t payloadIndex, bool fragments) {
    COMMENDBeFilterPass pass;
    bool ok = COMMENDBeWrite_filterListedReaders(w, key, group, payloadIndex, fragments, &pass);
    if (ok && pass.listed > 0 && pass.rejectedCount == pass.listed) {
        ok = COMMENDBeWrite_sendFilteredGap(w, key, group);
    } else if (ok && !pass.sentAlone) {
        ok = COMMENDBeWrite_sendToFilteredGroup(w, key, group, payloadIndex, fragments, pass);
        pass.sent = ok;
    }
    w.inlineQos.restore();
    if (pass.sent) {
        group->lastSentTimestamp = w.sample->sourceTimestamp;
    }
    group->filteredSinceHeartbeat = 0;
    return ok;
}

// Adds the group (with a reader) to the pending message: its destination, the group and its
// listed readers not yet in it to count.
void COMMENDBeWrite_addToPending(COMMENDBeWrite &w, COMMENDBeGroupPass &p, const COMMENDBeGroupKey &key,
                                 COMMENDBeGroupRW *group, const REDAWeakReference &groupWR,
                                 int32_t payloadIndex, bool fragments) {
    group->filteredSinceHeartbeat = 0;
    if (group->readerCount == 0) {
        return;
    }
    p.pendingIndex = payloadIndex;
    p.pendingFragments = fragments;
    w.destinations[p.pendingCount++] = key.destination;
    w.groups[p.pendingGroups++] = groupWR;
    group->lastSentTimestamp = w.sample->sourceTimestamp;
    if (group->inlineQosReaderCount != 0) {
        p.pendingInline = true;
    }
    const int32_t slots = group->slotCount < COMMEND_BE_GROUP_READER_SLOT_MAX
                              ? group->slotCount
                              : COMMEND_BE_GROUP_READER_SLOT_MAX;
    for (int32_t s = 0; s < slots; ++s) {
        bool seen = false;
        for (int32_t r = 0; r < p.pendingReaders && !seen; ++r) {
            seen = REDAWeakReference_compare(&w.readers[r], &group->readerSlots[s]) == 0;
        }
        if (!seen && p.pendingReaders < w.service->maxDestinationsPerMessageTimes4) {
            w.readers[p.pendingReaders++] = group->readerSlots[s];
        }
    }
}

// One group of the pass: a GAP when the sample cannot be serialized in its encapsulation; else,
// unless the time-based filter holds the sample back, a message of its own when its readers
// filter on content, or a place in the pending message.
bool COMMENDBeWrite_sendToGroup(COMMENDBeWrite &w, COMMENDBeGroupPass &p, const COMMENDBeGroupKey &key,
                                COMMENDBeGroupRW *group, const REDAWeakReference &groupWR) {
    p.pendingEncapsulation = group->encapsulationId;
    const int32_t index = COMMENDBeWriter_resolveIndex(w.ro, w.sample, group);
    const int32_t payloadIndex = index < 0 ? 0 : index;
    if (!COMMENDBeWriter_serializeI(w.send, w.listener, w.sample, w.payload, index)) {
        return COMMENDBeWrite_sendUnserializableGap(w, key, group, nullptr);
    }
    const uint32_t length = COMMENDBeWriter_payloadLength(w.sample, index);
    const bool fragments = (int64_t)length + w.ro->rtpsOverhead > key.maxMessageSize;
    if (fragments && !w.ro->fragmentationAllowed) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, w.methodName, &QAVLOG_ANY_FAILURE_s,
                            "fragment data. Not supported by this writer.");
        return false;
    }
    if (p.timeFilter && COMMENDBeWrite_filteredByTime(w, p, group)) {
        return true;
    }
    const bool contentFilter = group->readerCount >= 0 && group->readerCount <= group->slotCount &&
                               w.livelinessInfinite && group->filteredReaderCount != 0 &&
                               w.filterResult != nullptr && (!w.ro->protectInstanceChanges || p.carriesData);
    if (contentFilter) {
        return COMMENDBeWrite_sendContentFiltered(w, key, group, payloadIndex, fragments);
    }
    COMMENDBeWrite_addToPending(w, p, key, group, groupWR, payloadIndex, fragments);
    return true;
}

// Flush rule: the pending message is full, the group was the writer's last, or the next group's
// fragmentation differs from the pending message's. The group cursor is on the next group.
bool COMMENDBeWrite_mustFlush(const COMMENDBeWrite &w, const COMMENDBeGroupPass &p, bool more) {
    if (p.pendingCount >= p.maxDestinations || !more) {
        return true;
    }
    if (p.pendingCount == 0) {
        return false;
    }
    const COMMENDBeGroupKey *next = static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(w.groupCursor));
    const uint32_t length = COMMENDBeWriter_payloadLength(w.sample, p.pendingIndex);
    const bool nextFragments = (int64_t)length + w.ro->rtpsOverhead > next->maxMessageSize;
    return nextFragments != p.pendingFragments;
}

// Synchronous send: groups in key order; a pending message collects destinations.
bool COMMENDBeWrite_sendToGroups(COMMENDBeWrite &w) {
    COMMENDBeGroupPass p = COMMENDBeWrite_beginGroupPass(w);
    bool ok = true;
    bool more = true;
    while (ok && more) {
        const COMMENDBeGroupKey key =
            *static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(w.groupCursor));
        REDAWeakReference groupWR = REDA_WEAK_REFERENCE_INVALID;
        COMMENDBeGroupRW *group =
            static_cast<COMMENDBeGroupRW *>(REDACursor_modifyReadWriteArea(w.groupCursor));
        if (group == nullptr || !REDACursor_getWeakReference(w.groupCursor, nullptr, &groupWR)) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, w.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                                COMMEND_BE_GROUP_TABLE_NAME);
            ok = false;
            break;
        }
        if (group->encapsulationId == COMMEND_BE_ENCAPSULATION_NONE) {
            COMMENDBeWriter_log(QAVLog_LEVEL_LOCAL, w.methodName, &COMMEND_BE_WRITER_TEXT_s,
                                "invalid designated encapsulation");
        } else if (w.ro->encapsulationCount > 1 && p.pendingCount > 0 &&
                   group->encapsulationId != p.pendingEncapsulation) {
            REDACursor_finishReadWriteArea(w.groupCursor);
            ok = COMMENDBeWrite_flush(w, p);
            continue;  // this group again, with an empty pending message
        } else {
            ok = COMMENDBeWrite_sendToGroup(w, p, key, group, groupWR);
        }
        REDACursor_finishReadWriteArea(w.groupCursor);
        if (!ok) {
            break;
        }
        more = REDACursor_gotoNext(w.groupCursor) &&
               static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(w.groupCursor))->writerKey ==
                   w.writerKey;
        if (COMMENDBeWrite_mustFlush(w, p, more)) {
            ok = COMMENDBeWrite_flush(w, p);
        }
    }
    return ok;
}

// ---- every end of a write ----

// Gives back the serialization buffers of the encapsulations that ask for it.
void COMMENDBeWrite_returnSerializationBuffers(COMMENDBeWrite &w) {
    const COMMENDBeWriterRO *ro = w.ro;
    MIGGeneratorSample *sample = w.sample;
    if (!w.payload || sample->payloads == nullptr) {
        return;
    }
    for (int32_t i = 0; i < ro->encapsulationCount; ++i) {
        MIGGeneratorSamplePayload *entry = &sample->payloads[i];
        if (!ro->encapsulations[i].returnSerializationBuffer || entry->pointer == nullptr) {
            continue;
        }
        if (w.listener != nullptr && w.listener->onReturnSerializationBuffer != nullptr &&
            !w.listener->onReturnSerializationBuffer(w.listener, &ro->writerGuid, sample,
                                                     ro->encapsulations[i].encapsulationId, w.worker)) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, w.methodName, &QAVLOG_ANY_FAILURE_s,
                                "return serialization buffer");
        }
        entry->length = 0;
        entry->pointer = nullptr;
    }
}

// An asynchronous write that handed nothing over: the sample is reported complete now unless
// an older job is still pending, then it waits for that job's end.
void COMMENDBeWrite_reportCompletion(COMMENDBeWrite &w, const REDAWeakReference *writerWR,
                                     REDASequenceNumber *completedSn) {
    COMMENDBeWriterRW *rw = w.rw;
    if (rw == nullptr && REDACursor_gotoWeakReference(w.writerCursor, nullptr, writerWR)) {
        rw = static_cast<COMMENDBeWriterRW *>(REDACursor_modifyReadWriteArea(w.writerCursor));
    }
    int hasJob = 0;
    if (rw != nullptr && rw->jobGroup != nullptr &&
        !QAVEventJobDispatcher_getFirstDefinedJob(w.service->facade->jobDispatcher, &hasJob, nullptr, nullptr,
                                                  nullptr, rw->jobGroup, 1, 0, w.worker)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, w.methodName, &QAVLOG_ANY_FAILURE_s, "retrieveJob");
    }
    if (hasJob && rw != nullptr) {
        if (REDASequenceNumber_compare(&w.sample->sequenceNumber, &rw->pendingCompletionSn) > 0) {
            rw->pendingCompletionSn = w.sample->sequenceNumber;
        }
    } else {
        *completedSn = w.sample->sequenceNumber;
    }
}

}  // namespace

// Writing -------------------------------------------------------------------------------------

bool COMMENDBeWriterShortcut_keepUnsent(COMMENDBeWriterShortcut *shortcut, const MIGGeneratorSample *sample) {
    if (shortcut == nullptr || sample == nullptr || shortcut->groupCount == nullptr ||
        *shortcut->groupCount != 0) {
        return false;
    }
    if (!shortcut->kept) {
        shortcut->lastSn = sample->sequenceNumber;
        shortcut->lastVirtualSn = sample->virtualSequenceNumber;
        shortcut->kept = 1;
        return true;
    }
    if (REDASequenceNumber_compare(&sample->sequenceNumber, &shortcut->lastSn) > 0) {
        shortcut->lastSn = sample->sequenceNumber;
    }
    if (REDASequenceNumber_compare(&sample->virtualSequenceNumber, &shortcut->lastVirtualSn) > 0) {
        shortcut->lastVirtualSn = sample->virtualSequenceNumber;
    }
    return true;
}

// As COMMENDBeWrite_advanceLastSn over the samples kept: the highest number, and the highest
// virtual one for a batching writer (for another the virtual number follows the number).
void COMMENDBeWriterShortcut_giveKept(COMMENDBeWriterShortcut *shortcut, COMMENDBeWriterRW *rw) {
    if (shortcut == nullptr || !shortcut->kept) {
        return;
    }
    if (REDASequenceNumber_compare(&shortcut->lastSn, &rw->lastSn) > 0) {
        rw->lastSn = shortcut->lastSn;
    }
    if (!rw->batching) {
        rw->lastVirtualSn = rw->lastSn;
    } else if (REDASequenceNumber_compare(&shortcut->lastVirtualSn, &rw->lastVirtualSn) > 0) {
        rw->lastVirtualSn = shortcut->lastVirtualSn;
    }
    shortcut->kept = 0;
}

bool COMMENDBeWriterService_write(COMMENDWriterService *serviceIn, REDASequenceNumber *completedSn,
                                  const REDAWeakReference *writerWR, const REDASequenceNumber *,
                                  const REDASequenceNumber *, MIGGeneratorSample *sample,
                                  const QAVClockTime *now, void *, const uint32_t *filterResult,
                                  REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_write";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    if (service == nullptr || sample == nullptr || worker == nullptr) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDBeWrite w;
    w.service = service;
    w.methodName = METHOD_NAME;
    w.worker = worker;
    w.sample = sample;
    w.filterResult = filterResult;
    COMMENDCursorGuard guard;
    if (!COMMENDBeWrite_claimWriter(w, guard, writerWR)) {
        return false;
    }
    COMMENDBeWrite_advanceLastSn(w);
    COMMENDBeWrite_takeSettings(w);

    // A writer without a best-effort reader has no group: its write ends here, the last number
    // kept above for the liveliness HEARTBEAT of readers that match later. The count is read
    // under the record's area, which every change of it holds too.
    bool sawGroup = false;
    bool ok = w.rw->groupCount == 0 || COMMENDBeWrite_findFirstGroup(w, guard, &sawGroup);
    // The readers are looked at only through a group: a writer with none (no best-effort reader
    // matched) starts no reader cursor, nor asks the worker for the arrays a send gathers into.
    if (ok && sawGroup) {
        ok = COMMENDBeWrite_assertWorkerRoom(w) && COMMENDBeWrite_startReaderCursor(w, guard) &&
             COMMENDBeWrite_fitsSmallestGroup(w);
    }
    if (ok && sawGroup && w.directed && !w.asynchronous) {
        ok = COMMENDBeWrite_sendDirected(w);
    } else if (ok && sawGroup && w.asynchronous) {
        ok = COMMENDBeWrite_scheduleOnGroups(w, writerWR);
    } else if (ok && sawGroup) {
        ok = COMMENDBeWrite_sendToGroups(w);
    }

    // Every end: the sample as it came, serialization buffers given back where asked.
    w.inlineQos.restore();
    COMMENDBeWrite_returnSerializationBuffers(w);
    if (w.asynchronous && !w.handedOver && completedSn != nullptr) {
        COMMENDBeWrite_reportCompletion(w, writerWR, completedSn);
    }
    (void)now;
    return ok;
}

// Asynchronous publishing ------------------------------------------------------------------------

namespace {

// What the steps of one agent call share: the writer and the group it sends for, the budget
// left, and the samples lent into the open message (given back when it is finished).
struct COMMENDBeAgent {
    COMMENDBeWriterService *service = nullptr;
    const char *methodName = nullptr;
    REDAWorker *worker = nullptr;
    int32_t budget = 0;
    bool failed = false;
    REDAWeakReference *destination = nullptr;  // the worker's array; [0] is the group's destination
    COMMENDBeInlineQosRoom *room = nullptr;
    REDACursor *writerCursor = nullptr;
    REDACursor *groupCursor = nullptr;
    REDACursor *readerCursor = nullptr;
    COMMENDBeWriterRW *rw = nullptr;
    COMMENDBeGroupRW *group = nullptr;
    const COMMENDBeWriterRO *ro = nullptr;
    uint32_t writerKey = 0;
    COMMENDWriterSampleListener *listener = nullptr;
    COMMENDBeSend send = {};
    bool livelinessInfinite = false;
    int32_t encapsulationIndex = 0;
    MIGGenerator *generator = nullptr;
    int32_t loanCount = 0;
    MIGGeneratorSample *loans[COMMEND_BE_AGENT_SAMPLES_PER_MESSAGE];
    COMMENDBeLentInlineQos lent[COMMEND_BE_AGENT_SAMPLES_PER_MESSAGE];
};

// A scheduled job as the write left it: its sample's number and, in its storage, whether it is
// sent in fragments, the octets carried over and the next fragment to send.
struct COMMENDBeAgentJob {
    QAVEventJobDispatcherScheduledJob *job;
    REDASequenceNumber sn;
    unsigned char *storage;
    int32_t needsFragments = 0;
    int32_t carried = 0;
    uint16_t nextFragment = 1;
};

// How one job ended: sent (the budget paid for it, or its lent sample could not be sent and a
// GAP went in its place), skipped (its sample is gone or could not be requested), or the end of
// this call (the budget is spent, or the job cannot be sent at all).
enum COMMENDBeAgentJobEnd {
    COMMEND_BE_AGENT_JOB_SENT,
    COMMEND_BE_AGENT_JOB_SKIPPED,
    COMMEND_BE_AGENT_JOB_STOP
};

bool COMMENDBeAgent_assertWorkerRoom(COMMENDBeAgent &a) {
    a.destination = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(a.worker, a.service->destinationArrayPerWorker[0]));
    a.room = static_cast<COMMENDBeInlineQosRoom *>(
        REDAWorker_assertObject(a.worker, a.service->inlineQosPerWorker));
    if (a.destination == nullptr || a.room == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, a.methodName, &REDA_WORKER_GET_OBJECT_FAILURE);
        return false;
    }
    return true;
}

// Starts the cursors and claims the writer and the agent's group; false when a cursor cannot be
// started, or the writer (with its sample listener) or the group is gone.
bool COMMENDBeAgent_claimWriterAndGroup(COMMENDBeAgent &a, COMMENDCursorGuard &guard,
                                        const REDAWeakReference *writerWR, const REDAWeakReference *groupWR) {
    COMMENDBeWriterService *service = a.service;
    a.writerCursor = COMMENDBeWriter_startCursor(guard, service->writerCursorPerWorker[0],
                                                 COMMEND_BE_WRITER_TABLE_NAME, false, a.methodName, a.worker);
    a.groupCursor =
        a.writerCursor == nullptr
            ? nullptr
            : COMMENDBeWriter_startCursor(guard, service->groupCursorPerWorker[0],
                                          COMMEND_BE_GROUP_TABLE_NAME, false, a.methodName, a.worker);
    a.readerCursor =
        a.groupCursor == nullptr
            ? nullptr
            : COMMENDBeWriter_startCursor(guard, service->remoteReaderCursorPerWorker[0],
                                          COMMEND_BE_REMOTE_READER_TABLE_NAME, false, a.methodName, a.worker);
    if (a.readerCursor != nullptr && REDACursor_gotoWeakReference(a.writerCursor, nullptr, writerWR)) {
        a.rw = static_cast<COMMENDBeWriterRW *>(REDACursor_modifyReadWriteArea(a.writerCursor));
    }
    if (a.rw != nullptr && a.rw->sampleListener != nullptr &&
        REDACursor_gotoWeakReference(a.groupCursor, nullptr, groupWR)) {
        a.group = static_cast<COMMENDBeGroupRW *>(REDACursor_modifyReadWriteArea(a.groupCursor));
    }
    return a.group != nullptr;
}

void COMMENDBeAgent_dropJobs(REDASkiplistNode *node) {
    for (; node != nullptr; node = REDASkiplistNode_getNext(node)) {
        static_cast<QAVEventJobDispatcherScheduledJob *>(node->userData)->size = 0;
    }
}

// What the sending steps read of the writer and of the group; the group's encapsulation is
// looked up again among the writer's.
void COMMENDBeAgent_takeSettings(COMMENDBeAgent &a) {
    COMMENDBeWriterRW *rw = a.rw;
    COMMENDBeGroupRW *group = a.group;
    a.ro = static_cast<const COMMENDBeWriterRO *>(REDACursor_getReadOnlyArea(a.writerCursor));
    a.writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(a.writerCursor));
    const COMMENDBeGroupKey groupKey =
        *static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(a.groupCursor));
    a.listener = rw->sampleListener;
    a.send = {a.service, a.methodName,          a.worker,     a.writerKey,
              a.ro,      rw->transportPriority, rw->batching, rw->sessions};
    a.livelinessInfinite = QAVClockTime_isInfinite(&rw->livelinessPeriod) != 0;
    if (group->encapsulationId != COMMEND_BE_ENCAPSULATION_NONE) {
        const int32_t index = COMMENDBeWriterRO_encapsulationIndex(a.ro, group->encapsulationId);
        if (index >= 0) {
            group->encapsulationIndex = index;
        }
    }
    a.encapsulationIndex = group->encapsulationIndex;
    a.generator = a.service->facade->generator;
    a.destination[0] = groupKey.destination;
}

bool COMMENDBeAgent_beginMessage(COMMENDBeAgent &a) {
    if (!MIGGenerator_beginMessage(a.generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, a.destination, 1,
                                   a.send.transportPriority, a.worker)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, a.methodName, &QAVLOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    return true;
}

// Gives the samples lent into the message back, each as it came.
void COMMENDBeAgent_giveBack(COMMENDBeAgent &a) {
    for (int32_t i = 0; i < a.loanCount; ++i) {
        a.lent[i].restore();
        if (a.listener->onDataLoanFinish != nullptr) {
            a.listener->onDataLoanFinish(a.listener, a.loans[i], &a.ro->writerGuid, a.worker);
        }
    }
    a.loanCount = 0;
}

// Lends the job's sample; NULL when the writer no longer holds it (or the request failed:
// a.failed).
MIGGeneratorSample *COMMENDBeAgent_lendSample(COMMENDBeAgent &a, const REDASequenceNumber *sn,
                                              uint32_t *masks) {
    MIGGeneratorSample *sample = nullptr;
    int32_t found = 0;
    REDASequenceNumber firstAvailable, number, firstVirtual, virtualNumber;
    COMMENDWriterSampleListener *listener = a.listener;
    a.failed = false;
    if (listener->onDataRequest == nullptr ||
        !listener->onDataRequest(listener, &sample, &found, &firstAvailable, &number, &firstVirtual,
                                 &virtualNumber, nullptr, &a.ro->writerGuid, sn, COMMEND_FILTER_INDEX_NONE,
                                 masks, nullptr, a.worker)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, a.methodName, &QAVLOG_ANY_FAILURE_s, "request data");
        a.failed = true;
        return nullptr;
    }
    if (!found || sample == nullptr) {
        return nullptr;
    }
    a.loans[a.loanCount] = sample;
    a.lent[a.loanCount] = COMMENDBeLentInlineQos();
    ++a.loanCount;
    return sample;
}

COMMENDBeAgentJob COMMENDBeAgent_readJob(QAVEventJobDispatcherScheduledJob *job) {
    COMMENDBeAgentJob j;
    j.job = job;
    memcpy(&j.sn, job->definedJobKey, sizeof(j.sn));
    j.storage = static_cast<unsigned char *>(job->storage);
    memcpy(&j.needsFragments, j.storage, 4);
    memcpy(&j.carried, j.storage + 4, 4);
    memcpy(&j.nextFragment, j.storage + 8, 2);
    return j;
}

// Fragments are cut from the sample's payload for the group's encapsulation: a lent sample
// without one cannot go out in fragments.
bool COMMENDBeAgent_hasPayload(const COMMENDBeAgent &a, const MIGGeneratorSample *sample) {
    return sample->payloads != nullptr && a.encapsulationIndex >= 0 &&
           a.encapsulationIndex < a.ro->encapsulationCount;
}

// A sample that cannot be sent is not dropped silently: as for one that cannot be serialized, a
// GAP in the open message stands for it, counted for the writer, the group and its listed
// readers. The job is done without spending the budget.
void COMMENDBeAgent_replaceWithGap(COMMENDBeAgent &a, const COMMENDBeAgentJob &j) {
    COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, a.methodName, &COMMEND_BE_WRITER_TEXT_s,
                        "fragment sample without payload. Sending a GAP instead.");
    j.job->size = 0;
    MIGSequenceNumberSet gapList;
    memset(&gapList, 0, sizeof(gapList));
    gapList.base = j.sn;
    REDASequenceNumber_plusplus(&gapList.base);
    int32_t size = 0;
    if (!MIGGenerator_addGap(a.generator, &size, 0, &COMMEND_BE_WRITER_EVERY_READER, a.writerKey, &j.sn,
                             &gapList, a.worker)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, a.methodName, &COMMEND_ADD_TO_MIG_FAILURE_s, "GAP");
        a.failed = true;
        return;
    }
    COMMENDBeWriter_countWriter(a.rw->statistics, COMMEND_BE_COUNT_GAP, size);
    COMMENDBeWriter_countGroup(a.group->statistics, COMMEND_BE_COUNT_GAP, size);
    COMMENDBeWriter_forListedReaders(a.readerCursor, a.group, [&](int32_t, COMMENDBeListedReader &reader) {
        COMMENDBeWriter_countReader(reader.rw->statistics, COMMEND_BE_COUNT_GAP, size);
    });
}

// The budget left does not cover the job: a fragmented sample sends the fragments the budget
// pays for, from where the job stands, and records where the next call goes on. The job's cost
// shrinks by the budget, which is spent (the end of this call); a sample that cannot be sent
// is replaced by its GAP and the next job follows.
COMMENDBeAgentJobEnd COMMENDBeAgent_sendWithinBudget(COMMENDBeAgent &a, COMMENDBeAgentJob &j,
                                                     uint32_t *masks) {
    const int32_t fragmentSize = a.ro->fragmentSize;
    if (j.needsFragments && (j.carried + a.budget) / fragmentSize >= 1) {
        MIGGeneratorSample *sample = COMMENDBeAgent_lendSample(a, &j.sn, masks);
        if (sample != nullptr && !COMMENDBeAgent_hasPayload(a, sample)) {
            COMMENDBeAgent_replaceWithGap(a, j);
            return COMMEND_BE_AGENT_JOB_SENT;
        }
        if (sample != nullptr) {
            const int32_t total =
                COMMENDBeWriter_fragmentCount(sample->payloads[a.encapsulationIndex].length, fragmentSize);
            int32_t last = j.nextFragment + (j.carried + a.budget) / fragmentSize - 1;
            last = last < total ? last : total;
            a.lent[a.loanCount - 1].apply(sample, &a.room->slots[a.loanCount - 1], nullptr,
                                          a.group->inlineQosReaderCount);
            int32_t size = 0;
            COMMENDBeWriter_log(QAVLog_LEVEL_PERIODIC, a.methodName,
                                &COMMEND_BE_WRITER_SENDS_FRAGMENTS_sxXXdd, a.methodName, a.writerKey,
                                (unsigned)j.sn.high, j.sn.low, (int)j.nextFragment, (int)last);
            if (!COMMENDBeWriter_addSampleI(a.send, &COMMEND_BE_WRITER_EVERY_READER, sample,
                                            a.encapsulationIndex, true, j.nextFragment, last, &size)) {
                a.failed = true;
            } else {
                j.nextFragment = (uint16_t)(last + 1);
                memcpy(j.storage + 8, &j.nextFragment, 2);
            }
        }
    }
    j.job->size -= a.budget;
    a.budget = 0;
    return COMMEND_BE_AGENT_JOB_STOP;
}

// The fragments of the sample from where the job stands to its last.
void COMMENDBeAgent_sendRemainingFragments(COMMENDBeAgent &a, const COMMENDBeAgentJob &j,
                                           MIGGeneratorSample *sample, COMMENDBeLentInlineQos &inlineQos,
                                           COMMENDBeInlineQosSlot *slot) {
    const int32_t total =
        COMMENDBeWriter_fragmentCount(sample->payloads[a.encapsulationIndex].length, a.ro->fragmentSize);
    inlineQos.apply(sample, slot, nullptr, a.group->inlineQosReaderCount);
    int32_t size = 0;
    COMMENDBeWriter_log(QAVLog_LEVEL_PERIODIC, a.methodName, &COMMEND_BE_WRITER_SENDS_FRAGMENTS_sxXXdd,
                        a.methodName, a.writerKey, (unsigned)j.sn.high, j.sn.low, (int)j.nextFragment,
                        (int)total);
    a.failed = !COMMENDBeWriter_addSampleI(a.send, &COMMEND_BE_WRITER_EVERY_READER, sample,
                                           a.encapsulationIndex, true, j.nextFragment, total, &size);
}

// The filter's result (masks) for the group's listed readers, the rejections counted as
// filtered.
void COMMENDBeAgent_filterListedReaders(COMMENDBeAgent &a, const uint32_t *masks, COMMENDBeFilterInfo *filter,
                                        int32_t *listed, int32_t *rejected) {
    COMMENDBeWriter_forListedReaders(a.readerCursor, a.group, [&](int32_t, COMMENDBeListedReader &reader) {
        ++*listed;
        const int32_t fi = reader.rw->filterIndex;
        if (fi < 0 || fi > 31 || COMMENDBeWriter_inMask(masks, 1, fi)) {
            return;
        }
        const bool isRejected = COMMENDBeWriter_inMask(masks, 0, fi);
        filter->add(reader.rw->filterSignature, !isRejected);
        if (isRejected) {
            ++*rejected;
            COMMENDBeWriter_countWriter(a.rw->statistics, COMMEND_BE_COUNT_FILTERED, 0);
            COMMENDBeWriter_countReader(reader.rw->statistics, COMMEND_BE_COUNT_FILTERED, 0);
        }
    });
}

// The whole sample for every reader of the group, with the filter's information when its
// readers filter on content; nothing when every listed reader rejected it.
void COMMENDBeAgent_sendWholeSample(COMMENDBeAgent &a, const REDASequenceNumber &sn, const uint32_t *masks,
                                    MIGGeneratorSample *sample, COMMENDBeLentInlineQos &inlineQos,
                                    COMMENDBeInlineQosSlot *slot) {
    COMMENDBeGroupRW *group = a.group;
    const bool contentFilter = group->readerCount >= 0 && group->slotCount >= group->readerCount &&
                               a.livelinessInfinite && group->filteredReaderCount != 0;
    COMMENDBeFilterInfo filter;
    int32_t listed = 0, rejected = 0;
    if (contentFilter) {
        COMMENDBeAgent_filterListedReaders(a, masks, &filter, &listed, &rejected);
    }
    if (contentFilter && listed > 0 && rejected == listed) {
        COMMENDBeWriter_log(QAVLog_LEVEL_PERIODIC, a.methodName, &COMMEND_BE_WRITER_FILTERED_OUT_sxXX,
                            a.methodName, a.writerKey, (unsigned)sn.high, sn.low);
        return;
    }
    inlineQos.apply(sample, slot, contentFilter ? &filter : nullptr, group->inlineQosReaderCount);
    int32_t size = 0;
    a.failed = !COMMENDBeWriter_addSampleI(a.send, &COMMEND_BE_WRITER_EVERY_READER, sample,
                                           a.encapsulationIndex, false, 0, 0, &size);
    if (a.failed) {
        return;
    }
    COMMENDBeWriter_log(QAVLog_LEVEL_PERIODIC, a.methodName, &COMMEND_BE_WRITER_SENDS_sxXX, a.methodName,
                        a.writerKey, (unsigned)sn.high, sn.low);
    COMMENDBeWriter_countWriter(a.rw->statistics, COMMEND_BE_COUNT_DATA, size);
    COMMENDBeWriter_countGroup(group->statistics, COMMEND_BE_COUNT_DATA, size);
    // COMMENDBeWriterServiceMatchedStats_updateRemoteReaderFromGroup: each listed reader.
    COMMENDBeWriter_forListedReaders(a.readerCursor, group, [&](int32_t, COMMENDBeListedReader &reader) {
        COMMENDBeWriter_countReader(reader.rw->statistics, COMMEND_BE_COUNT_DATA, size);
    });
}

// One job into the open message: what the budget pays for of it, its sample lent and added
// (whole, or its remaining fragments).
COMMENDBeAgentJobEnd COMMENDBeAgent_sendJob(COMMENDBeAgent &a, QAVEventJobDispatcherScheduledJob *job) {
    COMMENDBeAgentJob j = COMMENDBeAgent_readJob(job);
    if (j.needsFragments && a.ro->fragmentSize < 1) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, a.methodName, &COMMEND_BE_WRITER_TEXT_s,
                            "zero fragment size. Removing this job.");
        job->size = 0;
        a.budget = 0;
        return COMMEND_BE_AGENT_JOB_STOP;
    }
    uint32_t masks[2] = {0, 0};
    if (a.budget < job->size) {
        return COMMENDBeAgent_sendWithinBudget(a, j, masks);
    }
    MIGGeneratorSample *sample = COMMENDBeAgent_lendSample(a, &j.sn, masks);
    if (sample == nullptr) {
        if (!a.failed) {
            COMMENDBeWriter_log(QAVLog_LEVEL_PERIODIC, a.methodName, &COMMEND_BE_WRITER_NO_LONGER_HAS_sxXX,
                                a.methodName, a.writerKey, (unsigned)j.sn.high, j.sn.low);
            job->size = 0;
        }
        return COMMEND_BE_AGENT_JOB_SKIPPED;
    }
    COMMENDBeLentInlineQos &inlineQos = a.lent[a.loanCount - 1];
    COMMENDBeInlineQosSlot *slot = &a.room->slots[a.loanCount - 1];
    if (j.needsFragments && !COMMENDBeAgent_hasPayload(a, sample)) {
        COMMENDBeAgent_replaceWithGap(a, j);
        return COMMEND_BE_AGENT_JOB_SENT;
    } else if (j.needsFragments) {
        COMMENDBeAgent_sendRemainingFragments(a, j, sample, inlineQos, slot);
    } else {
        COMMENDBeAgent_sendWholeSample(a, j.sn, masks, sample, inlineQos, slot);
    }
    a.budget -= job->size;
    job->size = 0;
    return COMMEND_BE_AGENT_JOB_SENT;
}

// The message holds as many samples as the room has slots: it is finished, its samples given
// back, and the next one begun; false when that cannot be begun.
bool COMMENDBeAgent_startNextMessage(COMMENDBeAgent &a) {
    if (!MIGGenerator_finishMessage(a.generator, a.worker)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, a.methodName, &QAVLOG_ANY_FAILURE_s, "finishMessage");
    }
    COMMENDBeAgent_giveBack(a);
    return COMMENDBeAgent_beginMessage(a);
}

}  // namespace

int32_t COMMENDBeWriterService_agentFunction(const void *, const void *, const void *agentKey,
                                             int32_t granted, REDASkiplist *scheduledJobs,
                                             REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_agentFunction";
    COMMENDBeWriterService *service = nullptr;
    REDAWeakReference groupWR;
    memcpy(&service, agentKey, sizeof(service));
    memcpy(&groupWR, static_cast<const char *>(agentKey) + sizeof(service), sizeof(groupWR));
    REDASkiplistNode *node = REDASkiplist_getFirstNode(scheduledJobs);
    if (service == nullptr || node == nullptr) {
        return granted;
    }
    COMMENDBeAgent a;
    a.service = service;
    a.methodName = METHOD_NAME;
    a.worker = worker;
    a.budget = granted;
    if (!COMMENDBeAgent_assertWorkerRoom(a)) {
        return a.budget;
    }
    // The jobs' group key starts with their writer's reference.
    REDAWeakReference writerWR;
    memcpy(&writerWR, static_cast<const QAVEventJobDispatcherScheduledJob *>(node->userData)->groupKey,
           sizeof(writerWR));
    COMMENDCursorGuard guard;
    if (!COMMENDBeAgent_claimWriterAndGroup(a, guard, &writerWR, &groupWR)) {
        // The writer or its group is gone: its jobs are done without sending.
        COMMENDBeAgent_dropJobs(node);
        return a.budget;
    }
    COMMENDBeAgent_takeSettings(a);
    if (!COMMENDBeAgent_beginMessage(a)) {
        return a.budget;
    }
    for (; node != nullptr && a.budget > 0 && !a.failed; node = REDASkiplistNode_getNext(node)) {
        QAVEventJobDispatcherScheduledJob *job =
            static_cast<QAVEventJobDispatcherScheduledJob *>(node->userData);
        if (job->size <= 0) {
            continue;
        }
        const COMMENDBeAgentJobEnd end = COMMENDBeAgent_sendJob(a, job);
        if (end == COMMEND_BE_AGENT_JOB_STOP) {
            break;
        }
        if (end == COMMEND_BE_AGENT_JOB_SENT && a.loanCount == COMMEND_BE_AGENT_SAMPLES_PER_MESSAGE &&
            !a.failed && !COMMENDBeAgent_startNextMessage(a)) {
            return a.budget < 0 ? 0 : a.budget;
        }
    }
    if (!MIGGenerator_finishMessage(a.generator, worker)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finishMessage");
    }
    COMMENDBeAgent_giveBack(a);
    return a.budget < 0 ? 0 : a.budget;
}

void COMMENDBeWriterService_asynchPubComplete(QAVEventJobDispatcherGroup *jobGroup, const void *groupKey,
                                              const void *jobKey, int32_t event, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_asynchPubComplete";
    if (jobKey == nullptr || groupKey == nullptr) {
        return;  // the group-empty report
    }
    REDAWeakReference writerWR;
    COMMENDBeWriterService *service = nullptr;
    memcpy(&writerWR, groupKey, sizeof(writerWR));
    memcpy(&service, static_cast<const char *>(groupKey) + sizeof(writerWR), sizeof(service));
    REDASequenceNumber sn;
    memcpy(&sn, jobKey, sizeof(sn));
    COMMENDCursorGuard guard;
    REDACursor *cursor = COMMENDBeWriter_startCursor(
        guard, service->writerCursorPerWorker[2], COMMEND_BE_WRITER_TABLE_NAME, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &writerWR)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                            COMMEND_BE_WRITER_TABLE_NAME);
        return;
    }
    const COMMENDBeWriterRO *ro = static_cast<const COMMENDBeWriterRO *>(REDACursor_getReadOnlyArea(cursor));
    COMMENDBeWriterRW *rw = static_cast<COMMENDBeWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr || rw->sampleListener == nullptr) {
        return;
    }
    int hasJob = 0;
    unsigned char firstKey[QAVEventJobDispatcher_KEY_SIZE];
    memset(firstKey, 0, sizeof(firstKey));
    QAVEventJobDispatcher_getFirstDefinedJob(service->facade->jobDispatcher, &hasJob, nullptr, nullptr,
                                             firstKey, jobGroup, 1, 1, worker);
    REDASequenceNumber report = sn;
    int flag = 0;
    if (hasJob) {
        REDASequenceNumber first;
        memcpy(&first, firstKey, sizeof(first));
        REDASequenceNumber_minusminus(&first);
        if (REDASequenceNumber_compare(&sn, &first) > 0) {
            if (REDASequenceNumber_compare(&sn, &rw->pendingCompletionSn) > 0) {
                rw->pendingCompletionSn = sn;
            }
            return;
        }
        report = first;
        flag = REDASequenceNumber_compare(&sn, &first) < 0 ? 1 : 0;
        const REDASequenceNumber zero = {0, 0};
        if (REDASequenceNumber_compare(&rw->pendingCompletionSn, &zero) != 0 &&
            REDASequenceNumber_compare(&rw->pendingCompletionSn, &first) <= 0) {
            rw->pendingCompletionSn = zero;
            flag = 1;
        }
    } else {
        if (REDASequenceNumber_compare(&rw->pendingCompletionSn, &sn) > 0) {
            report = rw->pendingCompletionSn;
        }
        rw->pendingCompletionSn = {0, 0};
    }
    COMMENDWriterSampleListener *listener = rw->sampleListener;
    if (event == QAVEventJobDispatcher_EVENT_JOB_COMPLETED) {
        rw->notifiedCompletionSn = {0, 0};
        REDACursor_finishReadWriteArea(cursor);
        if (listener->onBeAsynchPubCompleted != nullptr) {
            listener->onBeAsynchPubCompleted(listener, &ro->writerGuid, &report, flag, worker);
        }
        return;
    }
    rw->notifiedCompletionSn = report;
    REDACursor_finishReadWriteArea(cursor);
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE];
    memset(storage, 0, sizeof(storage));
    memcpy(storage, &writerWR, sizeof(writerWR));
    QAVEventGenerator *generator = service->facade->eventGenerator;
    if (!generator->postEvent(generator, &QAVClockTime_ZERO, &QAVClockTime_ZERO,
                              &service->asynchPubCompleteListener, storage, (int32_t)sizeof(writerWR))) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "event");
    }
}

int COMMENDBeWriterService_onAsynchPubCompleteEvent(QAVEventGeneratorListener *listener, QAVClockTime *,
                                                    QAVClockTime *, const QAVClockTime *,
                                                    const QAVClockTime *, const QAVClockTime *,
                                                    const void *storage, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_onAsynchPubCompleteEvent";
    COMMENDBeWriterService *service = static_cast<COMMENDBeWriterService *>(listener->listenerData);
    REDAWeakReference writerWR;
    memcpy(&writerWR, storage, sizeof(writerWR));
    COMMENDCursorGuard guard;
    REDACursor *cursor = COMMENDBeWriter_startCursor(
        guard, service->writerCursorPerWorker[0], COMMEND_BE_WRITER_TABLE_NAME, false, METHOD_NAME, worker);
    if (cursor == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, &writerWR)) {
        return 0;  // the writer is gone
    }
    const COMMENDBeWriterRO *ro = static_cast<const COMMENDBeWriterRO *>(REDACursor_getReadOnlyArea(cursor));
    COMMENDBeWriterRW *rw = static_cast<COMMENDBeWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
    const REDASequenceNumber zero = {0, 0};
    if (rw == nullptr || rw->sampleListener == nullptr ||
        REDASequenceNumber_compare(&rw->notifiedCompletionSn, &zero) == 0) {
        return 0;
    }
    const REDASequenceNumber report = rw->notifiedCompletionSn;
    rw->notifiedCompletionSn = zero;
    COMMENDWriterSampleListener *sampleListener = rw->sampleListener;
    REDACursor_finishReadWriteArea(cursor);
    if (sampleListener->onBeAsynchPubCompleted != nullptr) {
        sampleListener->onBeAsynchPubCompleted(sampleListener, &ro->writerGuid, &report, 1, worker);
    }
    return 0;
}

// Liveliness --------------------------------------------------------------------------------

namespace {

// Liveliness HEARTBEATs to the writer's groups, maxDestinationsPerMessage per message: all of
// them, or (onlyMarked) those the time-based filter held samples back from, whose marks clear.
bool COMMENDBeWriter_sendLivelinessI(COMMENDBeWriterService *service, const REDAWeakReference *writerWR,
                                     bool onlyMarked, bool *hasGroups, uint32_t *epoch, QAVClockTime *period,
                                     const char *methodName, REDAWorker *worker) {
    *hasGroups = false;
    REDAWeakReference *destinations = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker, service->destinationArrayPerWorker[0]));
    if (destinations == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_WORKER_GET_OBJECT_FAILURE);
        return false;
    }
    COMMENDCursorGuard guard;
    REDACursor *writerCursor = nullptr;
    REDACursor *groupCursor = COMMENDBeWriter_startBesideWriterI(
        service, guard, writerWR, &writerCursor, service->groupCursorPerWorker[0],
        COMMEND_BE_GROUP_TABLE_NAME, false, methodName, worker);
    if (groupCursor == nullptr) {
        return false;
    }
    const uint32_t writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(writerCursor));
    COMMENDBeWriterRW *rw = static_cast<COMMENDBeWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor));
    if (rw == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                            COMMEND_BE_WRITER_TABLE_NAME);
        return false;
    }
    *epoch = rw->livelinessEpoch;
    *period = rw->livelinessPeriod;
    const COMMENDBeGroupKey headKey = COMMENDBeWriter_headGroupKey(writerKey);
    bool more =
        REDACursor_gotoKeyLargerOrEqual(groupCursor, nullptr, &headKey) && REDACursor_gotoNext(groupCursor) &&
        static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(groupCursor))->writerKey == writerKey;
    if (!more) {
        return true;
    }
    *hasGroups = true;
    const int32_t kind = rw->batching   ? MIG_GENERATOR_HEARTBEAT_KIND_BATCH
                         : rw->sessions ? MIG_GENERATOR_HEARTBEAT_KIND_SESSION
                                        : MIG_GENERATOR_HEARTBEAT_KIND_HEARTBEAT;
    MIGGenerator *generator = service->facade->generator;
    while (more) {
        int32_t count = 0;
        int32_t visited = 0;
        while (more && visited < service->maxDestinationsPerMessage) {
            const COMMENDBeGroupKey *key =
                static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(groupCursor));
            ++visited;
            bool include = true;
            if (onlyMarked) {
                COMMENDBeGroupRW *group =
                    static_cast<COMMENDBeGroupRW *>(REDACursor_modifyReadWriteArea(groupCursor));
                include = group != nullptr && group->filteredSinceHeartbeat;
                if (group != nullptr) {
                    group->filteredSinceHeartbeat = 0;
                    REDACursor_finishReadWriteArea(groupCursor);
                }
            }
            if (include) {
                destinations[count++] = key->destination;
            }
            more = REDACursor_gotoNext(groupCursor) &&
                   static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(groupCursor))->writerKey ==
                       writerKey;
        }
        if (!MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, destinations,
                                       count, rw->transportPriority, worker)) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_CREATION_FAILURE_s, "begin message");
            return false;
        }
        ++rw->heartbeatCount;
        bool ok = MIGGenerator_addHeartbeat(
            generator, MIG_HEARTBEAT_FLAG_FINAL | MIG_HEARTBEAT_FLAG_LIVELINESS,
            &COMMEND_BE_WRITER_EVERY_READER, writerKey, &rw->lastSn, &rw->lastSn, &rw->lastVirtualSn,
            &rw->lastVirtualSn, rw->heartbeatCount, kind, worker);
        if (!ok) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &COMMEND_ADD_TO_MIG_FAILURE_s, "HEARTBEAT");
        }
        if (!MIGGenerator_finishMessage(generator, worker)) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "finishMessage");
            ok = false;
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool COMMENDBeWriterService_assertLiveliness(COMMENDWriterService *serviceIn,
                                             const REDAWeakReference *writerWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_assertLiveliness";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    if (service == nullptr || worker == nullptr) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    bool hasGroups = false;
    uint32_t epoch = 0;
    QAVClockTime period = QAVClockTime_ZERO;
    return COMMENDBeWriter_sendLivelinessI(service, writerWR, false, &hasGroups, &epoch, &period, METHOD_NAME,
                                           worker);
}

int COMMENDBeWriterService_onKeepLivelinessEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                                 QAVClockTime *newSnooze, const QAVClockTime *now,
                                                 const QAVClockTime *, const QAVClockTime *,
                                                 const void *storageIn, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_onKeepLivelinessEvent";
    COMMENDBeWriterService *service = static_cast<COMMENDBeWriterService *>(listener->listenerData);
    COMMENDBeWriterKeepLivelinessStorage storage;
    memcpy(&storage, storageIn, sizeof(storage));
    {
        COMMENDCursorGuard guard;
        REDACursor *cursor =
            COMMENDBeWriter_startCursor(guard, service->writerCursorPerWorker[0],
                                        COMMEND_BE_WRITER_TABLE_NAME, false, METHOD_NAME, worker);
        if (cursor == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, &storage.writerWR)) {
            return 0;  // the writer is gone
        }
    }
    bool hasGroups = false;
    uint32_t epoch = 0;
    QAVClockTime period = QAVClockTime_INFINITE;
    COMMENDBeWriter_sendLivelinessI(service, &storage.writerWR, true, &hasGroups, &epoch, &period,
                                    METHOD_NAME, worker);
    if (epoch != storage.livelinessEpoch) {
        return 0;
    }
    // Also a writer without groups waits one period: it would otherwise fire again at once.
    if (QAVClockTime_isInfinite(&period) || QAVClockTime_isInfinite(now)) {
        *newTime = QAVClockTime_INFINITE;
    } else {
        QAVClockTime_add(newTime, now, &period);
    }
    *newSnooze = QAVClockTime_ZERO;
    return 1;
}

bool COMMENDBeWriterService_postKeepLiveliness(COMMENDWriterService *serviceIn,
                                               const REDAWeakReference *writerWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_postKeepLiveliness";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    COMMENDCursorGuard guard;
    REDACursor *cursor = COMMENDBeWriter_gotoWriterI(service, guard, writerWR, 0, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    COMMENDBeWriterRW rw;
    if (!REDACursor_copyReadWriteArea(cursor, nullptr, &rw,
                                      (int32_t)offsetof(COMMENDBeWriterRW, statisticsBlock), 0, 0)) {
        return false;
    }
    if (QAVClockTime_isInfinite(&rw.livelinessPeriod)) {
        return true;
    }
    QAVClock *clock = service->facade->clock;
    QAVClockTime now = QAVClockTime_ZERO;
    clock->getTime(clock, &now);
    QAVClockTime time;
    QAVClockTime_add(&time, &now, &rw.livelinessPeriod);
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE];
    memset(storage, 0, sizeof(storage));
    const COMMENDBeWriterKeepLivelinessStorage event = {*writerWR, rw.livelinessEpoch};
    memcpy(storage, &event, sizeof(event));
    QAVEventGenerator *generator = service->facade->eventGenerator;
    if (!generator->postEvent(generator, &time, &QAVClockTime_ZERO, &service->keepLivelinessListener, storage,
                              (int32_t)sizeof(event))) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}
