// What every sending path of the strict reliable writer does with a sample: the copy that
// carries the parameters of one send, serialization on demand and the return of serialization
// buffers and loans, the submessages of the writer's kind, and counting. Also the messages of
// the sending paths.

#include <cstring>

#include "commend/srw/srw_internal.h"
#include "wire/cdr/parameter_list.h"
#include "wire/mig/submessage_format.h"

// Turns a stored sample into what one send needs and cleans up afterwards. prepareForAll and
// prepare give the sample its own inline QoS for the send, COMMENDSrw_serializeOnDemand has a
// missing payload made and notes it in a bit mask, and COMMENDSrw_addData picks the submessage
// kind and hands the sample to the generator. The same mask must later reach
// COMMENDSrw_returnSample, directly or through COMMENDSrw_returnLoans, because it tells which
// buffers were made on demand and may have to go back to the listener.
const QAVLogMessageTemplate COMMEND_SRW_WRITE_UNSERIALIZABLE_GAP_sxxxxxXXXX = {
    0x020B7006,
    "%s: writer oid 0x%x sends GAP for unserializable sample to reader (0x%x,0x%x,0x%x,0x%x) for sn "
    "[(%#010X,%08X)-(%#010X,%08X)]\n"};
// The letters after the last underscore list the arguments in order. A sequence number takes two
// of them, and since # adds no prefix to zero, number 5 with a first word of 0 prints as
// (0000000000,00000005).
const QAVLogMessageTemplate COMMEND_SRW_WRITE_SCHEDULES_JOB_sxXX = {
    0x020B7007, "%s: writer oid 0x%x schedules job for sn (%#010X,%08X)\n"};
const QAVLogMessageTemplate COMMEND_SRW_WRITE_FILTERED_GAP_sxxxxxXXXX = {
    0x020B7008,
    "%s: writer oid 0x%x sends GAP for filtered sample to reader (0x%x,0x%x,0x%x,0x%x) for sn "
    "[(%#010X,%08X)-(%#010X,%08X)]\n"};
const QAVLogMessageTemplate COMMEND_SRW_DIRECTED_GAP_sxxxxxXXXX = {
    0x020B7009,
    "%s: directed writer oid 0x%x GAP to reader (0x%x,0x%x,0x%x,0x%x) for sn "
    "[(%#010X,%08X)-(%#010X,%08X)]\n"};
const QAVLogMessageTemplate COMMEND_SRW_DIRECTED_PREEMPTIVE_GAP_sxxxxxXXXX = {
    0x020B700A,
    "%s: directed writer oid 0x%x preemptive GAP to reader (0x%x,0x%x,0x%x,0x%x) for sn "
    "[(%#010X,%08X)-(%#010X,%08X)]\n"};
const QAVLogMessageTemplate COMMEND_SRW_AGENT_GAP_sxXXXX = {
    0x020B700B, "%s: writer oid 0x%x sends GAP for sn (%#010X,%08X - %#010X,%08X)"};
const QAVLogMessageTemplate COMMEND_SRW_AGENT_SENDS_sxXX = {0x020B700C,
                                                            "%s: writer oid 0x%x sends sn (%#010X,%08X)"};
const QAVLogMessageTemplate COMMEND_SRW_AGENT_SENDS_FRAGMENTS_sxXXuu = {
    0x020B700D, "%s: writer oid 0x%x sends sn (%#010X,%08X), fragments %u-%u"};
const QAVLogMessageTemplate COMMEND_SRW_AGENT_GAP_SHORT_sxXX = {
    0x020B700E, "%s: writer oid 0x%x sends GAP for sn (%#010X,%08X)"};
const QAVLogMessageTemplate COMMEND_SRW_AGENT_PIGGYBACK_HEARTBEAT_sxXXXX = {
    0x020B700F, "%s: writer oid 0x%x sends piggyback HB (%#010X,%08X)-(%#010X,%08X)"};
const QAVLogMessageTemplate COMMEND_SRW_REPAIR_SCHEDULES_JOB_sxXX = {
    0x020B7010, "%s: writer oid 0x%x schedules repair job for sn (%#010X,%08X)"};
const QAVLogMessageTemplate COMMEND_SRW_REPAIR_GAP_sxXXXX = {
    0x020B7011, "%s: writer oid 0x%x sends GAP for sn [(%#010X,%08X)-(%#010X,%08X)]"};
const QAVLogMessageTemplate COMMEND_SRW_REPAIR_HEARTBEAT_sxXXXX = {
    0x020B7012, "%s: writer oid 0x%x sends HB for sn (%#010X,%08X)-(%#010X,%08X)"};
const QAVLogMessageTemplate COMMEND_SRW_REPAIR_FILTERED_GAP_sxxxxxXX = {
    0x020B7013,
    "%s: writer oid 0x%x sends GAP to reader (%X,%X,%X,%X) for writer-side filtering, sn [(%#010X,%08X)]"};
const QAVLogMessageTemplate COMMEND_SRW_REPAIR_UNDIRECTED_GAP_sxxxxxxxxxXX = {
    0x020B7014,
    "%s: writer oid 0x%x GAPs instead of DATA to undirected reader (%X,%X,%X,%X), is not directed reader "
    "(%X,%X,%X,%X), sn [(%#010X,%08X)]"};
const QAVLogMessageTemplate COMMEND_SRW_REPAIR_INVALID_GAP_sxXXXX = {
    0x020B7015, "%s: writer oid 0x%x resends GAP for invalid VAR, sn [(%#010X,%08X) - (%#010X,%08X)]"};
const QAVLogMessageTemplate COMMEND_SRW_REPAIR_PIGGYBACK_HEARTBEAT_sxXXXX = {
    0x020B7016, "%s: writer oid 0x%x sends piggyback HB for sn (%#010X,%08X)-(%#010X,%08X)"};
const QAVLogMessageTemplate COMMEND_SRW_ACK_RECEIVED_sxxxxxXXd = {
    0x020B7017,
    "%s: writer oid 0x%x receives ACK from reader 0x%x.%x.%x.%x for lead [(%#010X,%08X)] bitcount %d\n"};
const QAVLogMessageTemplate COMMEND_SRW_VOLATILE_PREEMPTIVE_GAP_sxxxxx = {
    0x020B7018, "%s: writer oid 0x%x sends preemptive GAP to volatile reader (0x%x,0x%x,0x%x,0x%x)\n"};
const QAVLogMessageTemplate COMMEND_SRW_RESPONSE_HEARTBEAT_sxXXXX = {
    0x020B7019, "%s: writer oid 0x%x sends response HB for sn (%#010X,%08X)-(%#010X,%08X)\n"};
const QAVLogMessageTemplate COMMEND_SRW_UNAVAILABLE_GAP_sxxxxxXXXX = {
    0x020B701A,
    "%s: writer oid 0x%x sends GAP for unavailable data to reader (0x%x,0x%x,0x%x,0x%x) for sn "
    "[(%#010X,%08X)-(%#010X,%08X)]\n"};
const QAVLogMessageTemplate COMMEND_SRW_NACK_FILTERED_GAP_sxxxxxXX = {
    0x020B701B,
    "%s: writer oid 0x%x sends GAP to reader (%X,%X,%X,%X) for writer-side filtering, sn [(%#010X,%08X)]\n"};
const QAVLogMessageTemplate COMMEND_SRW_NACK_UNDIRECTED_GAP_sxxxxxxxxxXX = {
    0x020B701C,
    "%s: writer oid 0x%x sends GAP instead of DATA to undirected reader (%X,%X,%X,%X), is not directed "
    "reader (%X,%X,%X,%X), sn [(%#010X,%08X)]\n"};
const QAVLogMessageTemplate COMMEND_SRW_FRAGMENT_REPAIR_JOB_sxXXdd = {
    0x020B701D, "%s: writer oid 0x%x schedules repair job for sn (%#010X,%08X), fragments %d-%d\n"};
const QAVLogMessageTemplate COMMEND_SRW_FRAGMENT_GAP_sxXXXX = {
    0x020B701E, "%s: writer oid 0x%x sends GAP for sn [(%#010X,%08X)-(%#010X,%08X)]\n"};
const QAVLogMessageTemplate COMMEND_SRW_FRAGMENT_RESPONSE_HEARTBEAT_sxXXXX = {
    0x020B701F, "%s: writer oid 0x%x sends frag-response HB for sn (%#010X,%08X)-(%#010X,%08X)\n"};

namespace {

// Writes octet by octet, so at needs no alignment and the host's own byte order does not matter:
// 0x1234 becomes 34 12 in little endian and 12 34 in big endian.
void COMMENDSrw_put16(char *at, uint16_t value, bool littleEndian) {
    at[0] = (char)(littleEndian ? (value & 0xFF) : (value >> 8));
    at[1] = (char)(littleEndian ? (value >> 8) : (value & 0xFF));
}

void COMMENDSrw_put32(char *at, uint32_t value, bool littleEndian) {
    for (int i = 0; i < 4; ++i) {
        const int shift = littleEndian ? 8 * i : 8 * (3 - i);
        at[i] = (char)((value >> shift) & 0xFF);
    }
}

// Octets the parameters of one send take at most: directed write, filter info, sentinel.
constexpr size_t COMMEND_SRW_ADDED_PARAMETERS_MAX = 20 + 16 + 16 * COMMEND_SRW_LOCATOR_COUNT_MAX + 4;

}  // namespace

void COMMENDSrwFilterInfo::add(const uint8_t *signature, bool passed) {
    if (count >= COMMEND_SRW_LOCATOR_COUNT_MAX) {
        return;
    }
    if (passed) {
        // The first signature owns the highest bit: of three signatures where the first and third
        // passed, the bitmap is 0xA0000000. The shift uses count before it goes up, so this has to
        // run ahead of the copy.
        bitmap |= 0x80000000u >> count;
    }
    memcpy(signatures[count++], signature, 16);
}

namespace {

// The flags prepare gives the copy of source with the piece A flag given (no directed write and
// no filter info, so piece B is the source's own).
uint8_t COMMENDSrw_flagsForAll(const MIGGeneratorSample *source, int32_t pieceAFlag) {
    // An own list counts only with a pointer and a nonzero length, while piece B counts as soon as
    // it is there. This has to mirror what prepare decides, or prepareForAll would hand out a
    // source whose flags do not fit.
    const bool anyList = (source->inlineQos.pointer != nullptr && source->inlineQos.length > 0) ||
                         source->inlinePieceB != nullptr || (pieceAFlag && source->inlinePieceA != nullptr);
    return anyList ? (uint8_t)(source->flags | MIG_DATA_FLAG_INLINE_QOS)
                   : (uint8_t)(source->flags & ~MIG_DATA_FLAG_INLINE_QOS);
}

}  // namespace

// Avoids the copy when it would equal the source: no directed write, the same piece A flag and
// already the right flags. Otherwise the result points at this object's own sample, so it stays
// good only until the next prepare on this object or until the object goes.
const MIGGeneratorSample *COMMENDSrwOutgoingSample::prepareForAll(const MIGGeneratorSample *source,
                                                                  int32_t pieceAFlag,
                                                                  const char *methodName) {
    if (!COMMENDSrw_isDirected(source) && source->inlinePieceAFlag == pieceAFlag &&
        COMMENDSrw_flagsForAll(source, pieceAFlag) == source->flags) {
        return source;
    }
    prepare(source, nullptr, pieceAFlag, methodName);
    return &sample;
}

// Builds the send's inline QoS in octets, in the order directed write, filter info, the source's
// piece B, sentinel, and points the copy at it. The copy refers to pieceB and octets inside this
// object, so the object must outlive each use of the copy and must not be copied or moved in
// between.
bool COMMENDSrwOutgoingSample::prepare(const MIGGeneratorSample *source, const COMMENDSrwFilterInfo *filter,
                                       int32_t pieceAFlag, const char *methodName) {
    sample = *source;
    sample.inlinePieceAFlag = pieceAFlag;
    // The added parameters have to be in the byte order that the submessage's E flag announces,
    // since one flag covers the whole submessage.
    const bool littleEndian = (source->flags & MIG_SUBMESSAGE_FLAG_E) != 0;
    const bool ownList = source->inlineQos.pointer != nullptr && source->inlineQos.length > 0;
    const bool directed = COMMENDSrw_isDirected(source);
    const bool filtered = filter != nullptr && filter->count > 0;
    const uint32_t sourcePieceB = source->inlinePieceB != nullptr ? source->inlinePieceB->length : 0;
    bool ok = true;
    if (directed || filtered) {
        // The room is checked once, against the most that the added parameters can take together,
        // so the writes below need no checks of their own. When it does not fit, the copy keeps
        // the source's piece B and the caller gets false.
        if (sourcePieceB > sizeof(octets) - COMMEND_SRW_ADDED_PARAMETERS_MAX) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "room for inline QoS");
            ok = false;
        } else {
            char *at = octets;
            if (directed) {
                COMMENDSrw_put16(at, COMMEND_SRW_PID_DIRECTED_WRITE, littleEndian);
                // The length counts the four words of the GUID but not the 4 octets of identifier
                // and length, so the whole parameter takes 20 octets.
                COMMENDSrw_put16(at + 2, 16, littleEndian);
                const MIGGuid &g = source->directedReaderGuid;
                const uint32_t words[4] = {g.prefix.hostId, g.prefix.appId, g.prefix.instanceId, g.objectId};
                for (int i = 0; i < 4; ++i) {
                    COMMENDSrw_put32(at + 4 + 4 * i, words[i], littleEndian);
                }
                at += 20;
            }
            if (filtered) {
                COMMENDSrw_put16(at, COMMEND_SRW_PID_CONTENT_FILTER_INFO, littleEndian);
                // Twelve octets for the three words below plus 16 for each signature: two
                // signatures give a length of 44, and at moves on by 16 + 32 = 48 with the
                // parameter's head.
                COMMENDSrw_put16(at + 2, (uint16_t)(12 + 16 * filter->count), littleEndian);
                COMMENDSrw_put32(at + 4, 1, littleEndian);
                COMMENDSrw_put32(at + 8, filter->bitmap, littleEndian);
                COMMENDSrw_put32(at + 12, (uint32_t)filter->count, littleEndian);
                at += 16;
                for (int32_t i = 0; i < filter->count; ++i) {
                    memcpy(at, filter->signatures[i], 16);
                    at += 16;
                }
            }
            if (sourcePieceB > 0) {
                memcpy(at, source->inlinePieceB->pointer, sourcePieceB);
                at += sourcePieceB;
            }
            // When the source has a list of its own, the parameters go on there, and a sentinel
            // here would end them too early.
            if (!ownList) {
                // The list ends here; the sentinel's length field is not read.
                COMMENDSrw_put16(at, QAVCdr_PID_SENTINEL, littleEndian);
                COMMENDSrw_put16(at + 2, 1, littleEndian);
                at += 4;
            }
            pieceB = {(uint32_t)(at - octets), octets};
            sample.inlinePieceB = &pieceB;
        }
    }
    // Decided from the copy rather than the source, because piece B may just have been added. The
    // flag tells the receiver whether inline QoS comes ahead of the payload, so it must agree with
    // what is really there.
    const bool anyList = ownList || sample.inlinePieceB != nullptr ||
                         (sample.inlinePieceAFlag && sample.inlinePieceA != nullptr);
    sample.flags = anyList ? (uint8_t)(source->flags | MIG_DATA_FLAG_INLINE_QOS)
                           : (uint8_t)(source->flags & ~MIG_DATA_FLAG_INLINE_QOS);
    return ok;
}

// Searches the descriptors in order and writes cache only on a hit, so after -1 the cache still
// holds its former value. COMMENDSrw_serializeOnDemand and COMMENDSrw_isBatch both test for a
// negative index, so -1 can be passed on to them.
int32_t COMMENDSrw_findDescriptorIndex(const COMMENDSrwWriterRO *ro, uint16_t id, int32_t *cache) {
    for (int32_t i = 0; i < ro->encapsulationInfoCount; ++i) {
        if (ro->encapsulationInfo[i].encapsulationId == id) {
            if (cache != nullptr) {
                *cache = i;
            }
            return i;
        }
    }
    return -1;
}

// A payload that is already there is left alone and sets no bit in serializedMask. Only a payload
// the listener makes here sets one, so that COMMENDSrw_returnSample does not give back a buffer
// this send did not ask for.
bool COMMENDSrw_serializeOnDemand(COMMENDSrwWriterRW *rw, const COMMENDSrwWriterRO *ro,
                                  MIGGeneratorSample *sample, int32_t index, uint32_t *serializedMask,
                                  const char *methodName, REDAWorker *worker) {
    if ((sample->flags & (MIG_DATA_FLAG_DATA | MIG_DATA_FLAG_KEY)) == 0) {
        return true;  // nothing to serialize
    }
    if (index < 0 || index >= ro->encapsulationInfoCount || sample->payloads == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, methodName, &QAVLOG_ANY_FAILURE_s, "serialize sample");
        return false;
    }
    if (sample->payloads[index].pointer != nullptr) {
        return true;
    }
    COMMENDWriterSampleListener *listener = rw->sampleListener;
    if (listener->onSerializeSample == nullptr ||
        !listener->onSerializeSample(listener, &ro->writerHandle, sample,
                                     ro->encapsulationInfo[index].encapsulationId, worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, methodName, &QAVLOG_ANY_FAILURE_s, "serialize sample");
        return false;
    }
    if (index < 32) {
        *serializedMask |= 1u << index;
    }
    return true;
}

// Goes on through the recorded buffers after a failure and then finishes the loan, so one refused
// buffer does not hold up the rest. The result is false when a buffer could not be returned.
bool COMMENDSrw_returnSample(COMMENDSrwWriterRW *rw, const COMMENDSrwWriterRO *ro, MIGGeneratorSample *sample,
                             uint32_t serializedMask, bool finishLoan, const char *methodName,
                             REDAWorker *worker) {
    COMMENDWriterSampleListener *listener = rw->sampleListener;
    bool ok = true;
    for (int32_t i = 0; i < ro->encapsulationInfoCount && i < 32; ++i) {
        // A buffer goes back only if this send had it made and its descriptor asks for the return;
        // with a mask of 0x5, just descriptors 0 and 2 are looked at further.
        if ((serializedMask & (1u << i)) == 0 || !ro->encapsulationInfo[i].returnSerializationBuffer) {
            continue;
        }
        if (listener->onReturnSerializationBuffer == nullptr ||
            !listener->onReturnSerializationBuffer(listener, &ro->writerHandle, sample,
                                                   ro->encapsulationInfo[i].encapsulationId, worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                           "return serialization buffer");
            ok = false;
        }
    }
    // The loan ends after the buffers are returned, as the listener still gets the sample with
    // each of them. A missing onDataLoanFinish is no failure, unlike a missing
    // onReturnSerializationBuffer.
    if (finishLoan && listener->onDataLoanFinish != nullptr) {
        listener->onDataLoanFinish(listener, sample, &ro->writerHandle, worker);
    }
    return ok;
}

bool COMMENDSrw_returnLoans(COMMENDSrwWriterRW *rw, const COMMENDSrwWriterRO *ro, COMMENDSrwLoans *loans,
                            const char *methodName, REDAWorker *worker) {
    bool ok = true;
    for (int32_t i = 0; i < loans->count; ++i) {
        // The call stands left of && so that it runs for every loan; the other way round, the
        // first failure would leave the later loans unfinished.
        ok = COMMENDSrw_returnSample(rw, ro, loans->loan[i].sample, loans->loan[i].serializedMask, true,
                                     methodName, worker) &&
             ok;
    }
    // Emptied whatever the outcome, so a second call finds nothing and no loan is finished twice.
    loans->count = 0;
    return ok;
}

bool COMMENDSrw_isBatch(const MIGGeneratorSample *sample, int32_t index) {
    // A batch's sample information starts with its length word.
    return index >= 0 && sample->sampleInfos != nullptr && sample->sampleInfos[index].pointer != nullptr &&
           sample->sampleInfos[index].length >= 4;
}

bool COMMENDSrw_addData(MIGGenerator *generator, const COMMENDSrwWriterRW *rw, int32_t *size,
                        const MIGGuid *readerGuid, uint32_t writerKey, const MIGGeneratorSample *sample,
                        int32_t index, const char *methodName, REDAWorker *worker) {
    bool ok;
    const char *kind;
    // A batching writer sends its batches as DATA_BATCH and any sample it wrote on its own as
    // DATA_SESSION, which carries the virtual number the reader counts batched samples by.
    if (rw->heartbeatBatchMode && COMMENDSrw_isBatch(sample, index)) {
        kind = "DATA_BATCH";
        ok = MIGGenerator_addDataBatch(generator, size, readerGuid, writerKey, sample, index, worker);
    } else if (rw->heartbeatSessionMode || rw->heartbeatBatchMode) {
        kind = "DATA_SESSION";
        ok = MIGGenerator_addDataSession(generator, size, readerGuid, writerKey, sample, index, worker);
    } else {
        kind = "DATA";
        ok = MIGGenerator_addData(generator, size, readerGuid, writerKey, sample, index, worker);
    }
    if (!ok) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &COMMEND_ADD_TO_MIG_FAILURE_s, kind);
    }
    return ok;
}

bool COMMENDSrw_addGap(MIGGenerator *generator, int32_t *size, const MIGGuid *readerGuid, uint32_t writerKey,
                       const REDASequenceNumber *start, const REDASequenceNumber *end, const char *methodName,
                       REDAWorker *worker) {
    MIGSequenceNumberSet list;
    memset(&list, 0, sizeof(list));
    // An RTPS GAP covers the numbers from start up to just below the list's base, plus the bits
    // set in the list. With the list empty, start 5 and end 8 announce 5, 6 and 7, so end is the
    // first number not in the gap.
    list.base = *end;
    if (!MIGGenerator_addGap(generator, size, 0, readerGuid, writerKey, start, &list, worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &COMMEND_ADD_TO_MIG_FAILURE_s, "GAP");
        return false;
    }
    return true;
}

bool COMMENDSrw_addHeartbeat(MIGGenerator *generator, const COMMENDSrwWriterRW *rw, uint8_t flags,
                             const MIGGuid *readerGuid, uint32_t writerKey, const REDASequenceNumber *first,
                             const REDASequenceNumber *last, const REDASequenceNumber *firstVirtual,
                             const REDASequenceNumber *lastVirtual, const char *methodName,
                             REDAWorker *worker) {
    // Sends heartbeatCount as it stands and does not raise it, so a caller that wants receivers to
    // take this as a new heartbeat has to raise the count first.
    if (!MIGGenerator_addHeartbeat(generator, flags, readerGuid, writerKey, first, last, firstVirtual,
                                   lastVirtual, rw->heartbeatCount, COMMENDSrw_heartbeatKind(rw), worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &COMMEND_ADD_TO_MIG_FAILURE_s, "HEARTBEAT");
        return false;
    }
    return true;
}

void COMMENDSrw_countLocator(COMMENDSrwWriterLocatorRW *locator, int32_t kind, int32_t octets) {
    COMMENDSrw_countLocatorStats(locator->stats, kind, octets);
}
