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
        if (send.batching) {
            name = "DATA_BATCH";
            ok = MIGGenerator_addDataBatch(generator, size, readerGuid, send.writerKey, sample,
                                           encapsulationIndex, send.worker);
        } else if (send.sessions) {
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

}  // namespace

// Writing -------------------------------------------------------------------------------------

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
    REDAWeakReference *destinations = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker, service->destinationArrayPerWorker[0]));
    REDAWeakReference *groups = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker, service->destinationArrayPerWorker[1]));
    REDAWeakReference *readers = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker, service->destinationArrayPerWorker[2]));
    COMMENDBeInlineQosRoom *room =
        static_cast<COMMENDBeInlineQosRoom *>(REDAWorker_assertObject(worker, service->inlineQosPerWorker));
    if (destinations == nullptr || groups == nullptr || readers == nullptr || room == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_GET_OBJECT_FAILURE);
        return false;
    }
    COMMENDFacade *facade = service->facade;
    COMMENDCursorGuard guard;
    REDACursor *writerCursor =
        COMMENDBeWriter_gotoWriterI(service, guard, writerWR, 0, false, METHOD_NAME, worker);
    if (writerCursor == nullptr) {
        return false;
    }
    const uint32_t writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(writerCursor));
    const COMMENDBeWriterRO *ro =
        static_cast<const COMMENDBeWriterRO *>(REDACursor_getReadOnlyArea(writerCursor));
    COMMENDBeWriterRW *rw = static_cast<COMMENDBeWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor));
    if (rw == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                            COMMEND_BE_WRITER_TABLE_NAME);
        return false;
    }
    const bool asynchronous = ro->tokenBucket != nullptr;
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
    COMMENDWriterSampleListener *listener = rw->sampleListener;
    const COMMENDBeSend send = {service, METHOD_NAME,           worker,       writerKey,
                                ro,      rw->transportPriority, rw->batching, rw->sessions};
    const bool livelinessInfinite = QAVClockTime_isInfinite(&rw->livelinessPeriod) != 0;
    const bool payload = (sample->flags & (MIG_DATA_FLAG_DATA | MIG_DATA_FLAG_KEY)) != 0;
    const bool directed = !COMMENDBeWriter_isZeroGuid(&sample->directedReaderGuid);
    COMMENDBeLentInlineQos inlineQos;
    bool ok = true;
    bool handedOver = false;  // the job was finalized: the dispatcher completes the sample
    bool sawGroup = false;

    REDACursor *groupCursor = COMMENDBeWriter_startCursor(
        guard, service->groupCursorPerWorker[0], COMMEND_BE_GROUP_TABLE_NAME, false, METHOD_NAME, worker);
    REDACursor *readerCursor = nullptr;
    const COMMENDBeGroupKey headKey = COMMENDBeWriter_headGroupKey(writerKey);
    if (groupCursor == nullptr) {
        ok = false;
    } else if (REDACursor_gotoKeyLargerOrEqual(groupCursor, nullptr, &headKey) &&
               REDACursor_gotoNext(groupCursor) &&
               static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(groupCursor))->writerKey ==
                   writerKey) {
        sawGroup = true;
    }
    // The readers are looked at only through a group: a writer with none (no best-effort reader
    // matched) starts no reader cursor.
    if (ok && sawGroup) {
        readerCursor = COMMENDBeWriter_startCursor(guard, service->remoteReaderCursorPerWorker[0],
                                                   COMMEND_BE_REMOTE_READER_TABLE_NAME, false, METHOD_NAME,
                                                   worker);
        ok = readerCursor != nullptr;
    }
    if (ok && sawGroup) {
        // A writer that cannot fragment refuses a sample that does not fit its smallest group.
        const int32_t smallest =
            static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(groupCursor))->maxMessageSize;
        for (int32_t i = 0; i < ro->encapsulationCount && sample->payloads != nullptr; ++i) {
            if ((int64_t)sample->payloads[i].length + ro->rtpsOverhead > smallest &&
                !ro->fragmentationAllowed) {
                COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                    "fragment data. Not supported by this writer.");
                ok = false;
                break;
            }
        }
    }

    if (ok && sawGroup && directed && !asynchronous) {
        // Directed send: only the one remote reader, through its unicast destinations.
        inlineQos.apply(sample, &room->slots[0], nullptr, 0);
        const COMMENDBeRemoteReaderKey key =
            COMMENDBeWriter_remoteReaderKey(writerKey, &sample->directedReaderGuid);
        COMMENDBeRemoteReaderRW *reader = nullptr;
        const COMMENDBeRemoteReaderRO *readerRO = nullptr;
        if (REDACursor_gotoKeyEqual(readerCursor, nullptr, &key)) {
            reader = static_cast<COMMENDBeRemoteReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
            readerRO = static_cast<const COMMENDBeRemoteReaderRO *>(REDACursor_getReadOnlyArea(readerCursor));
        }
        const bool rejected = reader != nullptr &&
                              !COMMENDBeWriter_inMask(filterResult, 1, reader->filterIndex) &&
                              COMMENDBeWriter_inMask(filterResult, 0, reader->filterIndex);
        if (reader != nullptr && !rejected) {
            bool covered[COMMEND_BE_REMOTE_READER_DESTINATION_MAX] = {};
            for (int32_t i = 0; ok && i < readerRO->unicastCount; ++i) {
                if (covered[i]) {
                    continue;
                }
                const uint16_t id = reader->unicastEncapsulationId[i];
                if (id == COMMEND_BE_ENCAPSULATION_NONE) {
                    COMMENDBeWriter_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &COMMEND_BE_WRITER_TEXT_s,
                                        "invalid designated encapsulation");
                    continue;
                }
                int32_t count = 0;
                for (int32_t j = i; j < readerRO->unicastCount; ++j) {
                    if (!covered[j] && reader->unicastEncapsulationId[j] == id) {
                        covered[j] = true;
                        destinations[count++] = readerRO->unicastDestinations[j];
                    }
                }
                int32_t index = reader->unicastEncapsulationIndex[i];
                if (index < 0 || index >= ro->encapsulationCount ||
                    (sample->payloads != nullptr && sample->payloads[index].encapsulationId != id)) {
                    index = COMMENDBeWriterRO_encapsulationIndex(ro, id);
                    if (index >= 0) {
                        reader->unicastEncapsulationIndex[i] = index;
                    }
                }
                int32_t size = 0;
                bool data = true;
                if (COMMENDBeWriter_serializeI(send, listener, sample, payload, index)) {
                    ok = COMMENDBeWriter_sendSampleI(send, destinations, count, &sample->directedReaderGuid,
                                                     sample, index < 0 ? 0 : index, false, &size);
                } else {
                    data = false;
                    for (int32_t d = 0; ok && d < count; ++d) {
                        int32_t gapSize = 0;
                        ok = COMMENDBeWriter_sendGapI(send, &destinations[d], &sample->sequenceNumber,
                                                      "unserializable sample GAP", &gapSize);
                        size += gapSize;
                    }
                }
                const COMMENDBeWriterCount kind = data ? COMMEND_BE_COUNT_DATA : COMMEND_BE_COUNT_GAP;
                COMMENDBeWriter_countWriter(rw->statistics, kind, size);
                COMMENDBeWriter_countReader(reader->statistics, kind, size);
                COMMENDBeWriterServiceMatchedStats_updateGroupFromRemoteReader(service, writerKey, readerRO,
                                                                               size, data, worker);
            }
        }
    } else if (ok && sawGroup && asynchronous) {
        // One job per sample, scheduled on the agent of every group; agents read the writer.
        QAVEventJobDispatcherGroup *jobGroup = rw->jobGroup;
        const QAVEventJobDispatcherPriority priority = {sample->expiryTime.sec, sample->expiryTime.frac};
        REDACursor_finishReadWriteArea(writerCursor);
        rw = nullptr;
        unsigned char jobKey[QAVEventJobDispatcher_KEY_SIZE];
        memset(jobKey, 0, sizeof(jobKey));
        memcpy(jobKey, &sample->sequenceNumber, sizeof(sample->sequenceNumber));
        int32_t status = 0;
        QAVEventJobDispatcherDefinedJob *job = QAVEventJobDispatcher_defineJob(
            facade->jobDispatcher, &status, jobGroup, &priority, 1, nullptr, jobKey, worker);
        if (job == nullptr || status == QAVEventJobDispatcher_RESULT_FAILURE) {
            COMMENDBeWriter_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                "define new job. Increase outstanding_asynchronous_sample_allocation.");
            ok = false;
        }
        do {
            if (!ok) {
                break;
            }
            const COMMENDBeGroupKey *key =
                static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(groupCursor));
            if (key->writerKey != writerKey) {
                break;
            }
            COMMENDBeGroupRW *group =
                static_cast<COMMENDBeGroupRW *>(REDACursor_modifyReadWriteArea(groupCursor));
            if (group == nullptr) {
                COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                    COMMEND_BE_GROUP_TABLE_NAME);
                ok = false;
                break;
            }
            if (group->encapsulationId == COMMEND_BE_ENCAPSULATION_NONE) {
                COMMENDBeWriter_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &COMMEND_BE_WRITER_TEXT_s,
                                    "invalid designated encapsulation");
                REDACursor_finishReadWriteArea(groupCursor);
                continue;
            }
            const int32_t index = COMMENDBeWriter_resolveIndex(ro, sample, group);
            const bool serialized = COMMENDBeWriter_serializeI(send, listener, sample, payload, index);
            const uint32_t length = COMMENDBeWriter_payloadLength(sample, index);
            const bool fragments = (int64_t)length + ro->rtpsOverhead > key->maxMessageSize;
            if (fragments && !ro->fragmentationAllowed) {
                COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                    "fragment data. Not supported by this writer.");
                ok = false;
            } else if (!serialized) {
                int32_t size = 0;
                ok = COMMENDBeWriter_sendGapI(send, &key->destination, &sample->sequenceNumber,
                                              "unserializable sample GAP", &size);
                COMMENDBeWriter_countGroup(group->statistics, COMMEND_BE_COUNT_GAP, size);
                const uint32_t noMasks[2] = {0, 0};
                (void)noMasks;
                COMMENDBeWriter_forListedReaders(
                    readerCursor, group, [&](int32_t, COMMENDBeListedReader &reader) {
                        COMMENDBeWriter_countReader(reader.rw->statistics, COMMEND_BE_COUNT_GAP, size);
                    });
                // The writer's own counters: its record is not claimed here, counted below.
                handedOver = handedOver || false;
                if (REDACursor_gotoWeakReference(writerCursor, nullptr, writerWR)) {
                    COMMENDBeWriterRW *w =
                        static_cast<COMMENDBeWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor));
                    if (w != nullptr) {
                        COMMENDBeWriter_countWriter(w->statistics, COMMEND_BE_COUNT_GAP, size);
                        REDACursor_finishReadWriteArea(writerCursor);
                    }
                }
            } else {
                const int32_t cost = length > 0 ? (int32_t)length : 1;
                unsigned char storage[QAVEventJobDispatcher_KEY_SIZE];
                memset(storage, 0, sizeof(storage));
                const int32_t needsFragments = fragments ? 1 : 0;
                const int32_t carried = 0;
                const uint16_t nextFragment = 1;
                memcpy(storage, &needsFragments, 4);
                memcpy(storage + 4, &carried, 4);
                memcpy(storage + 8, &nextFragment, 2);
                COMMENDBeWriter_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_BE_WRITER_SCHEDULES_JOB_sxXX,
                                    METHOD_NAME, writerKey, (unsigned)sample->sequenceNumber.high,
                                    sample->sequenceNumber.low);
                int32_t scheduled = 0;
                QAVEventJobDispatcher_scheduleJob(facade->jobDispatcher, &scheduled, group->agent, job, 0,
                                                  &cost, storage, worker);
                if (scheduled == QAVEventJobDispatcher_RESULT_FAILURE) {
                    COMMENDBeWriter_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                        "schedule job. Increase outstanding_asynchronous_sample_allocation.");
                    ok = false;
                }
            }
            REDACursor_finishReadWriteArea(groupCursor);
        } while (ok && REDACursor_gotoNext(groupCursor));
        if (ok) {
            if (!QAVEventJobDispatcher_finalizeJob(facade->jobDispatcher, job, worker)) {
                COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finalize job");
                ok = false;
            } else {
                handedOver = true;
            }
        }
    } else if (ok && sawGroup) {
        // Synchronous send: groups in key order; a pending message collects destinations.
        const int32_t maxDestinations = service->maxDestinationsPerMessage;
        int32_t pendingCount = 0;
        int32_t pendingGroups = 0;
        int32_t pendingReaders = 0;
        uint16_t pendingEncapsulation = COMMEND_BE_ENCAPSULATION_NONE;
        int32_t pendingIndex = 0;
        bool pendingFragments = false;
        bool pendingInline = false;
        const QAVClockTime *timestamp = &sample->sourceTimestamp;
        const bool timeFilter = sample->timestampValid && (timestamp->sec != 0 || timestamp->frac != 0) &&
                                !ro->protectInstanceChanges && livelinessInfinite;
        const bool carriesData = (sample->flags & MIG_DATA_FLAG_DATA) != 0 && (sample->status & 0x3) == 0;
        auto flush = [&]() -> bool {
            if (pendingCount == 0) {
                return true;
            }
            inlineQos.apply(sample, &room->slots[0], nullptr, pendingInline ? 1 : 0);
            int32_t size = 0;
            const bool sent =
                COMMENDBeWriter_sendSampleI(send, destinations, pendingCount, &COMMEND_BE_WRITER_EVERY_READER,
                                            sample, pendingIndex, pendingFragments, &size);
            if (sent && !pendingFragments) {
                COMMENDBeWriter_countWriter(rw->statistics, COMMEND_BE_COUNT_DATA, size);
                REDACursor *statsCursor = nullptr;
                COMMENDCursorGuard statsGuard;
                statsCursor =
                    COMMENDBeWriter_startCursor(statsGuard, service->groupCursorPerWorker[1],
                                                COMMEND_BE_GROUP_TABLE_NAME, false, METHOD_NAME, worker);
                for (int32_t g = 0; statsCursor != nullptr && g < pendingGroups; ++g) {
                    if (REDACursor_gotoWeakReference(statsCursor, nullptr, &groups[g])) {
                        COMMENDBeGroupRW *group =
                            static_cast<COMMENDBeGroupRW *>(REDACursor_modifyReadWriteArea(statsCursor));
                        if (group != nullptr) {
                            COMMENDBeWriter_countGroup(group->statistics, COMMEND_BE_COUNT_DATA, size);
                            REDACursor_finishReadWriteArea(statsCursor);
                        }
                    }
                }
                statsGuard.finishAll();
                COMMENDCursorGuard readerGuard;
                REDACursor *readerStats = COMMENDBeWriter_startCursor(
                    readerGuard, service->remoteReaderCursorPerWorker[1], COMMEND_BE_REMOTE_READER_TABLE_NAME,
                    false, METHOD_NAME, worker);
                for (int32_t r = 0; readerStats != nullptr && r < pendingReaders; ++r) {
                    if (REDACursor_gotoWeakReference(readerStats, nullptr, &readers[r])) {
                        COMMENDBeRemoteReaderRW *reader = static_cast<COMMENDBeRemoteReaderRW *>(
                            REDACursor_modifyReadWriteArea(readerStats));
                        if (reader != nullptr) {
                            COMMENDBeWriter_countReader(reader->statistics, COMMEND_BE_COUNT_DATA, size);
                            REDACursor_finishReadWriteArea(readerStats);
                        }
                    }
                }
            }
            pendingCount = pendingGroups = pendingReaders = 0;
            pendingInline = false;
            return sent;
        };
        bool more = true;
        while (ok && more) {
            const COMMENDBeGroupKey key =
                *static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(groupCursor));
            REDAWeakReference groupWR = REDA_WEAK_REFERENCE_INVALID;
            COMMENDBeGroupRW *group =
                static_cast<COMMENDBeGroupRW *>(REDACursor_modifyReadWriteArea(groupCursor));
            if (group == nullptr || !REDACursor_getWeakReference(groupCursor, nullptr, &groupWR)) {
                COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                    COMMEND_BE_GROUP_TABLE_NAME);
                ok = false;
                break;
            }
            bool currentFragments = pendingFragments;
            if (group->encapsulationId == COMMEND_BE_ENCAPSULATION_NONE) {
                COMMENDBeWriter_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &COMMEND_BE_WRITER_TEXT_s,
                                    "invalid designated encapsulation");
            } else if (ro->encapsulationCount > 1 && pendingCount > 0 &&
                       group->encapsulationId != pendingEncapsulation) {
                REDACursor_finishReadWriteArea(groupCursor);
                ok = flush();
                continue;  // this group again, with an empty pending message
            } else {
                pendingEncapsulation = group->encapsulationId;
                const int32_t index = COMMENDBeWriter_resolveIndex(ro, sample, group);
                const int32_t payloadIndex = index < 0 ? 0 : index;
                if (!COMMENDBeWriter_serializeI(send, listener, sample, payload, index)) {
                    int32_t size = 0;
                    ok = COMMENDBeWriter_sendGapI(send, &key.destination, &sample->sequenceNumber,
                                                  "unserializable sample GAP", &size);
                    COMMENDBeWriter_countWriter(rw->statistics, COMMEND_BE_COUNT_GAP, size);
                    COMMENDBeWriter_countGroup(group->statistics, COMMEND_BE_COUNT_GAP, size);
                    COMMENDBeWriter_forListedReaders(
                        readerCursor, group, [&](int32_t, COMMENDBeListedReader &reader) {
                            COMMENDBeWriter_countReader(reader.rw->statistics, COMMEND_BE_COUNT_GAP, size);
                        });
                } else {
                    const uint32_t length = COMMENDBeWriter_payloadLength(sample, index);
                    currentFragments = (int64_t)length + ro->rtpsOverhead > key.maxMessageSize;
                    if (currentFragments && !ro->fragmentationAllowed) {
                        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                            "fragment data. Not supported by this writer.");
                        ok = false;
                    }
                    bool filteredByTime = false;
                    if (ok && timeFilter) {
                        QAVClockTime elapsed = QAVClockTime_ZERO;
                        if (group->lastSentTimestamp.sec != QAVClockTime_INFINITE_SEC) {
                            QAVClockTime_subtract(&elapsed, timestamp, &group->lastSentTimestamp);
                        }
                        if (QAVClockTime_compare(&elapsed, &group->minimumSeparation) < 0) {
                            filteredByTime = true;
                            group->filteredSinceHeartbeat = 1;
                            COMMENDBeWriter_countWriter(rw->statistics, COMMEND_BE_COUNT_FILTERED, 0);
                            COMMENDBeWriter_forListedReaders(
                                readerCursor, group, [&](int32_t, COMMENDBeListedReader &reader) {
                                    COMMENDBeWriter_countReader(reader.rw->statistics,
                                                                COMMEND_BE_COUNT_FILTERED, 0);
                                });
                        }
                    }
                    const bool contentFilter = ok && !filteredByTime && group->readerCount >= 0 &&
                                               group->readerCount <= group->slotCount && livelinessInfinite &&
                                               group->filteredReaderCount != 0 && filterResult != nullptr &&
                                               (!ro->protectInstanceChanges || carriesData);
                    if (contentFilter) {
                        // The group alone, with the filter's result for its listed readers.
                        const bool mixed =
                            group->inlineQosReaderCount > 0 && group->inlineQosReaderCount < group->slotCount;
                        COMMENDBeFilterInfo filter;
                        int32_t rejectedCount = 0;
                        int32_t listed = 0;
                        int32_t lastExpectsInline = 0;
                        bool sentAlone = false;
                        bool sent = false;
                        COMMENDBeWriter_forListedReaders(
                            readerCursor, group, [&](int32_t slot, COMMENDBeListedReader &reader) {
                                ++listed;
                                lastExpectsInline = reader.ro->expectsInlineQos;
                                const int32_t fi = reader.rw->filterIndex;
                                if (fi < 0 || fi > 31 || COMMENDBeWriter_inMask(filterResult, 1, fi)) {
                                    return;  // passed over
                                }
                                if (COMMENDBeWriter_inMask(filterResult, 0, fi)) {
                                    ++rejectedCount;
                                    filter.add(reader.rw->filterSignature, false);
                                    return;
                                }
                                filter.add(reader.rw->filterSignature, true);
                                if (!mixed || !ok) {
                                    return;
                                }
                                (void)slot;
                                inlineQos.apply(sample, &room->slots[0], &filter,
                                                reader.ro->expectsInlineQos);
                                int32_t size = 0;
                                ok = COMMENDBeWriter_sendSampleI(send, &key.destination, 1, &reader.guid,
                                                                 sample, payloadIndex, currentFragments,
                                                                 &size);
                                if (ok && !currentFragments) {
                                    COMMENDBeWriter_countWriter(rw->statistics, COMMEND_BE_COUNT_DATA, size);
                                    COMMENDBeWriter_countReader(reader.rw->statistics, COMMEND_BE_COUNT_DATA,
                                                                size);
                                    COMMENDBeWriter_countGroup(group->statistics, COMMEND_BE_COUNT_DATA,
                                                               size);
                                }
                                filter.clear();
                                sentAlone = true;
                                sent = true;
                            });
                        if (ok && listed > 0 && rejectedCount == listed) {
                            int32_t size = 0;
                            ok = COMMENDBeWriter_sendGapI(send, &key.destination, &sample->sequenceNumber,
                                                          "filtered liveliness GAP", &size);
                            COMMENDBeWriter_countWriter(rw->statistics, COMMEND_BE_COUNT_FILTERED, 0);
                            COMMENDBeWriter_countWriter(rw->statistics, COMMEND_BE_COUNT_GAP, size);
                            COMMENDBeWriter_countGroup(group->statistics, COMMEND_BE_COUNT_GAP, size);
                            COMMENDBeWriter_forListedReaders(
                                readerCursor, group, [&](int32_t, COMMENDBeListedReader &reader) {
                                    COMMENDBeWriter_countReader(reader.rw->statistics,
                                                                COMMEND_BE_COUNT_FILTERED, 0);
                                    COMMENDBeWriter_countReader(reader.rw->statistics, COMMEND_BE_COUNT_GAP,
                                                                size);
                                });
                        } else if (ok && !sentAlone) {
                            inlineQos.apply(sample, &room->slots[0], &filter, lastExpectsInline);
                            int32_t size = 0;
                            ok = COMMENDBeWriter_sendSampleI(send, &key.destination, 1,
                                                             &COMMEND_BE_WRITER_EVERY_READER, sample,
                                                             payloadIndex, currentFragments, &size);
                            sent = ok;
                            if (ok && !currentFragments) {
                                COMMENDBeWriter_countWriter(rw->statistics, COMMEND_BE_COUNT_DATA, size);
                                // The last listed reader's statistics and its group's.
                                REDAWeakReference last = group->readerSlots[group->slotCount - 1];
                                if (REDACursor_gotoWeakReference(readerCursor, nullptr, &last)) {
                                    COMMENDBeRemoteReaderRW *reader = static_cast<COMMENDBeRemoteReaderRW *>(
                                        REDACursor_modifyReadWriteArea(readerCursor));
                                    const COMMENDBeRemoteReaderRO *readerRO =
                                        static_cast<const COMMENDBeRemoteReaderRO *>(
                                            REDACursor_getReadOnlyArea(readerCursor));
                                    if (reader != nullptr) {
                                        COMMENDBeWriter_countReader(reader->statistics, COMMEND_BE_COUNT_DATA,
                                                                    size);
                                        REDACursor_finishReadWriteArea(readerCursor);
                                        COMMENDBeWriter_countGroup(group->statistics, COMMEND_BE_COUNT_DATA,
                                                                   size);
                                        (void)readerRO;
                                    }
                                }
                            }
                        }
                        inlineQos.restore();
                        if (sent) {
                            group->lastSentTimestamp = sample->sourceTimestamp;
                        }
                        group->filteredSinceHeartbeat = 0;
                    } else if (ok && !filteredByTime) {
                        group->filteredSinceHeartbeat = 0;
                        if (group->readerCount != 0) {
                            pendingIndex = payloadIndex;
                            pendingFragments = currentFragments;
                            destinations[pendingCount++] = key.destination;
                            groups[pendingGroups++] = groupWR;
                            group->lastSentTimestamp = sample->sourceTimestamp;
                            if (group->inlineQosReaderCount != 0) {
                                pendingInline = true;
                            }
                            const int32_t slots = group->slotCount < COMMEND_BE_GROUP_READER_SLOT_MAX
                                                      ? group->slotCount
                                                      : COMMEND_BE_GROUP_READER_SLOT_MAX;
                            for (int32_t s = 0; s < slots; ++s) {
                                bool seen = false;
                                for (int32_t r = 0; r < pendingReaders && !seen; ++r) {
                                    seen =
                                        REDAWeakReference_compare(&readers[r], &group->readerSlots[s]) == 0;
                                }
                                if (!seen && pendingReaders < service->maxDestinationsPerMessageTimes4) {
                                    readers[pendingReaders++] = group->readerSlots[s];
                                }
                            }
                        }
                    }
                }
            }
            REDACursor_finishReadWriteArea(groupCursor);
            if (!ok) {
                break;
            }
            // Flush rule: full, last group, or the next group's fragmentation differs.
            more = REDACursor_gotoNext(groupCursor) &&
                   static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(groupCursor))->writerKey ==
                       writerKey;
            bool flushNow = pendingCount >= maxDestinations || !more;
            if (!flushNow && pendingCount > 0) {
                const COMMENDBeGroupKey *next =
                    static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(groupCursor));
                const uint32_t length = COMMENDBeWriter_payloadLength(sample, pendingIndex);
                const bool nextFragments = (int64_t)length + ro->rtpsOverhead > next->maxMessageSize;
                flushNow = nextFragments != pendingFragments;
            }
            if (flushNow) {
                ok = flush();
            }
        }
    }

    // Every end: the sample as it came, serialization buffers given back where asked.
    inlineQos.restore();
    if (payload && sample->payloads != nullptr) {
        for (int32_t i = 0; i < ro->encapsulationCount; ++i) {
            MIGGeneratorSamplePayload *entry = &sample->payloads[i];
            if (!ro->encapsulations[i].returnSerializationBuffer || entry->pointer == nullptr) {
                continue;
            }
            if (listener != nullptr && listener->onReturnSerializationBuffer != nullptr &&
                !listener->onReturnSerializationBuffer(listener, &ro->writerGuid, sample,
                                                       ro->encapsulations[i].encapsulationId, worker)) {
                COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                    "return serialization buffer");
            }
            entry->length = 0;
            entry->pointer = nullptr;
        }
    }
    if (asynchronous && !handedOver && completedSn != nullptr) {
        // Reported now unless an older job is still pending: then it waits for that job's end.
        if (rw == nullptr && REDACursor_gotoWeakReference(writerCursor, nullptr, writerWR)) {
            rw = static_cast<COMMENDBeWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor));
        }
        int hasJob = 0;
        if (rw != nullptr && rw->jobGroup != nullptr &&
            !QAVEventJobDispatcher_getFirstDefinedJob(facade->jobDispatcher, &hasJob, nullptr, nullptr,
                                                      nullptr, rw->jobGroup, 1, 0, worker)) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "retrieveJob");
        }
        if (hasJob && rw != nullptr) {
            if (REDASequenceNumber_compare(&sample->sequenceNumber, &rw->pendingCompletionSn) > 0) {
                rw->pendingCompletionSn = sample->sequenceNumber;
            }
        } else {
            *completedSn = sample->sequenceNumber;
        }
    }
    (void)now;
    return ok;
}

// Asynchronous publishing ------------------------------------------------------------------------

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
    int32_t budget = granted;
    REDAWeakReference *destination = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker, service->destinationArrayPerWorker[0]));
    COMMENDBeInlineQosRoom *room =
        static_cast<COMMENDBeInlineQosRoom *>(REDAWorker_assertObject(worker, service->inlineQosPerWorker));
    if (destination == nullptr || room == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_GET_OBJECT_FAILURE);
        return budget;
    }
    const QAVEventJobDispatcherScheduledJob *firstJob =
        static_cast<const QAVEventJobDispatcherScheduledJob *>(node->userData);
    REDAWeakReference writerWR;
    memcpy(&writerWR, firstJob->groupKey, sizeof(writerWR));

    COMMENDCursorGuard guard;
    REDACursor *writerCursor = COMMENDBeWriter_startCursor(
        guard, service->writerCursorPerWorker[0], COMMEND_BE_WRITER_TABLE_NAME, false, METHOD_NAME, worker);
    REDACursor *groupCursor =
        writerCursor == nullptr
            ? nullptr
            : COMMENDBeWriter_startCursor(guard, service->groupCursorPerWorker[0],
                                          COMMEND_BE_GROUP_TABLE_NAME, false, METHOD_NAME, worker);
    REDACursor *readerCursor =
        groupCursor == nullptr
            ? nullptr
            : COMMENDBeWriter_startCursor(guard, service->remoteReaderCursorPerWorker[0],
                                          COMMEND_BE_REMOTE_READER_TABLE_NAME, false, METHOD_NAME, worker);
    COMMENDBeWriterRW *rw = nullptr;
    COMMENDBeGroupRW *group = nullptr;
    if (readerCursor != nullptr && REDACursor_gotoWeakReference(writerCursor, nullptr, &writerWR)) {
        rw = static_cast<COMMENDBeWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor));
    }
    if (rw != nullptr && rw->sampleListener != nullptr &&
        REDACursor_gotoWeakReference(groupCursor, nullptr, &groupWR)) {
        group = static_cast<COMMENDBeGroupRW *>(REDACursor_modifyReadWriteArea(groupCursor));
    }
    if (group == nullptr) {
        // The writer or its group is gone: its jobs are done without sending.
        for (; node != nullptr; node = REDASkiplistNode_getNext(node)) {
            static_cast<QAVEventJobDispatcherScheduledJob *>(node->userData)->size = 0;
        }
        return budget;
    }
    const COMMENDBeWriterRO *ro =
        static_cast<const COMMENDBeWriterRO *>(REDACursor_getReadOnlyArea(writerCursor));
    const uint32_t writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(writerCursor));
    const COMMENDBeGroupKey groupKey =
        *static_cast<const COMMENDBeGroupKey *>(REDACursor_getKey(groupCursor));
    COMMENDWriterSampleListener *listener = rw->sampleListener;
    const COMMENDBeSend send = {service, METHOD_NAME,           worker,       writerKey,
                                ro,      rw->transportPriority, rw->batching, rw->sessions};
    const bool livelinessInfinite = QAVClockTime_isInfinite(&rw->livelinessPeriod) != 0;
    if (group->encapsulationId != COMMEND_BE_ENCAPSULATION_NONE) {
        const int32_t index = COMMENDBeWriterRO_encapsulationIndex(ro, group->encapsulationId);
        if (index >= 0) {
            group->encapsulationIndex = index;
        }
    }
    const int32_t encapsulationIndex = group->encapsulationIndex;
    MIGGenerator *generator = service->facade->generator;
    destination[0] = groupKey.destination;

    MIGGeneratorSample *loans[COMMEND_BE_AGENT_SAMPLES_PER_MESSAGE];
    COMMENDBeLentInlineQos lent[COMMEND_BE_AGENT_SAMPLES_PER_MESSAGE];
    int32_t loanCount = 0;
    bool open = MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, destination,
                                          1, send.transportPriority, worker);
    if (!open) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "beginMessage");
        return budget;
    }
    auto giveBack = [&]() {
        for (int32_t i = 0; i < loanCount; ++i) {
            lent[i].restore();
            if (listener->onDataLoanFinish != nullptr) {
                listener->onDataLoanFinish(listener, loans[i], &ro->writerGuid, worker);
            }
        }
        loanCount = 0;
    };
    // Lends the job's sample; NULL when the writer no longer holds it (or the request failed).
    auto request = [&](const REDASequenceNumber *sn, uint32_t *masks, bool *failed) -> MIGGeneratorSample * {
        MIGGeneratorSample *sample = nullptr;
        int32_t found = 0;
        REDASequenceNumber firstAvailable, number, firstVirtual, virtualNumber;
        *failed = false;
        if (listener->onDataRequest == nullptr ||
            !listener->onDataRequest(listener, &sample, &found, &firstAvailable, &number, &firstVirtual,
                                     &virtualNumber, nullptr, &ro->writerGuid, sn, COMMEND_FILTER_INDEX_NONE,
                                     masks, nullptr, worker)) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "request data");
            *failed = true;
            return nullptr;
        }
        if (!found || sample == nullptr) {
            return nullptr;
        }
        loans[loanCount] = sample;
        lent[loanCount] = COMMENDBeLentInlineQos();
        ++loanCount;
        return sample;
    };
    bool failed = false;
    for (; node != nullptr && budget > 0 && !failed; node = REDASkiplistNode_getNext(node)) {
        QAVEventJobDispatcherScheduledJob *job =
            static_cast<QAVEventJobDispatcherScheduledJob *>(node->userData);
        if (job->size <= 0) {
            continue;
        }
        REDASequenceNumber sn;
        memcpy(&sn, job->definedJobKey, sizeof(sn));
        unsigned char *storage = static_cast<unsigned char *>(job->storage);
        int32_t needsFragments = 0, carried = 0;
        uint16_t nextFragment = 1;
        memcpy(&needsFragments, storage, 4);
        memcpy(&carried, storage + 4, 4);
        memcpy(&nextFragment, storage + 8, 2);
        if (needsFragments && ro->fragmentSize < 1) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &COMMEND_BE_WRITER_TEXT_s,
                                "zero fragment size. Removing this job.");
            job->size = 0;
            budget = 0;
            break;
        }
        uint32_t masks[2] = {0, 0};
        if (budget < job->size) {
            if (!needsFragments || (carried + budget) / ro->fragmentSize < 1) {
                job->size -= budget;
                budget = 0;
                break;
            }
            MIGGeneratorSample *sample = request(&sn, masks, &failed);
            if (sample != nullptr) {
                const int32_t total = COMMENDBeWriter_fragmentCount(
                    sample->payloads[encapsulationIndex].length, ro->fragmentSize);
                int32_t last = nextFragment + (carried + budget) / ro->fragmentSize - 1;
                last = last < total ? last : total;
                lent[loanCount - 1].apply(sample, &room->slots[loanCount - 1], nullptr,
                                          group->inlineQosReaderCount);
                int32_t size = 0;
                COMMENDBeWriter_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME,
                                    &COMMEND_BE_WRITER_SENDS_FRAGMENTS_sxXXdd, METHOD_NAME, writerKey,
                                    (unsigned)sn.high, sn.low, (int)nextFragment, (int)last);
                if (!COMMENDBeWriter_addSampleI(send, &COMMEND_BE_WRITER_EVERY_READER, sample,
                                                encapsulationIndex, true, nextFragment, last, &size)) {
                    failed = true;
                } else {
                    nextFragment = (uint16_t)(last + 1);
                    memcpy(storage + 8, &nextFragment, 2);
                }
            }
            job->size -= budget;
            budget = 0;
            break;
        }
        MIGGeneratorSample *sample = request(&sn, masks, &failed);
        if (sample == nullptr) {
            if (!failed) {
                COMMENDBeWriter_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_BE_WRITER_NO_LONGER_HAS_sxXX,
                                    METHOD_NAME, writerKey, (unsigned)sn.high, sn.low);
                job->size = 0;
            }
            continue;
        }
        COMMENDBeLentInlineQos &inlineQos = lent[loanCount - 1];
        COMMENDBeInlineQosSlot *slot = &room->slots[loanCount - 1];
        if (needsFragments) {
            const int32_t total =
                COMMENDBeWriter_fragmentCount(sample->payloads[encapsulationIndex].length, ro->fragmentSize);
            inlineQos.apply(sample, slot, nullptr, group->inlineQosReaderCount);
            int32_t size = 0;
            COMMENDBeWriter_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_BE_WRITER_SENDS_FRAGMENTS_sxXXdd,
                                METHOD_NAME, writerKey, (unsigned)sn.high, sn.low, (int)nextFragment,
                                (int)total);
            failed = !COMMENDBeWriter_addSampleI(send, &COMMEND_BE_WRITER_EVERY_READER, sample,
                                                 encapsulationIndex, true, nextFragment, total, &size);
        } else {
            const bool contentFilter = group->readerCount >= 0 && group->slotCount >= group->readerCount &&
                                       livelinessInfinite && group->filteredReaderCount != 0;
            COMMENDBeFilterInfo filter;
            int32_t listed = 0, rejected = 0;
            if (contentFilter) {
                COMMENDBeWriter_forListedReaders(
                    readerCursor, group, [&](int32_t, COMMENDBeListedReader &reader) {
                        ++listed;
                        const int32_t fi = reader.rw->filterIndex;
                        if (fi < 0 || fi > 31 || COMMENDBeWriter_inMask(masks, 1, fi)) {
                            return;
                        }
                        const bool isRejected = COMMENDBeWriter_inMask(masks, 0, fi);
                        filter.add(reader.rw->filterSignature, !isRejected);
                        if (isRejected) {
                            ++rejected;
                            COMMENDBeWriter_countWriter(rw->statistics, COMMEND_BE_COUNT_FILTERED, 0);
                            COMMENDBeWriter_countReader(reader.rw->statistics, COMMEND_BE_COUNT_FILTERED, 0);
                        }
                    });
            }
            if (contentFilter && listed > 0 && rejected == listed) {
                COMMENDBeWriter_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_BE_WRITER_FILTERED_OUT_sxXX,
                                    METHOD_NAME, writerKey, (unsigned)sn.high, sn.low);
            } else {
                inlineQos.apply(sample, slot, contentFilter ? &filter : nullptr, group->inlineQosReaderCount);
                int32_t size = 0;
                failed = !COMMENDBeWriter_addSampleI(send, &COMMEND_BE_WRITER_EVERY_READER, sample,
                                                     encapsulationIndex, false, 0, 0, &size);
                if (!failed) {
                    COMMENDBeWriter_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_BE_WRITER_SENDS_sxXX,
                                        METHOD_NAME, writerKey, (unsigned)sn.high, sn.low);
                    COMMENDBeWriter_countWriter(rw->statistics, COMMEND_BE_COUNT_DATA, size);
                    COMMENDBeWriter_countGroup(group->statistics, COMMEND_BE_COUNT_DATA, size);
                    // COMMENDBeWriterServiceMatchedStats_updateRemoteReaderFromGroup: each listed reader.
                    COMMENDBeWriter_forListedReaders(
                        readerCursor, group, [&](int32_t, COMMENDBeListedReader &reader) {
                            COMMENDBeWriter_countReader(reader.rw->statistics, COMMEND_BE_COUNT_DATA, size);
                        });
                }
            }
        }
        budget -= job->size;
        job->size = 0;
        if (loanCount == COMMEND_BE_AGENT_SAMPLES_PER_MESSAGE && !failed) {
            if (!MIGGenerator_finishMessage(generator, worker)) {
                COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finishMessage");
            }
            giveBack();
            if (!MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, destination,
                                           1, send.transportPriority, worker)) {
                COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "beginMessage");
                return budget < 0 ? 0 : budget;
            }
        }
    }
    if (!MIGGenerator_finishMessage(generator, worker)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finishMessage");
    }
    giveBack();
    return budget < 0 ? 0 : budget;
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
