// The generator sample the engine's writers send, made from the writer history's sample.

#include "pres/service/ps_writer_sample.h"

#include <cstddef>
#include <type_traits>

#include "pres/service/ps_service_internal.h"
#include "writer_history/plugin/plugin.h"

static_assert(std::is_standard_layout_v<PRESPsServiceWriterSample> &&
                  offsetof(PRESPsServiceWriterSample, generatorSample) == 0,
              "the generator sample's address is the record's");

namespace {

VORN_Transport_Buffer PRESPsService_transportBuffer(const WriterHistoryBuffer &buffer) {
    if (buffer.pointer == nullptr || buffer.length <= 0) {
        return {0, nullptr};
    }
    return {static_cast<uint32_t>(buffer.length), buffer.pointer};
}

MIGGeneratorSamplePayload PRESPsService_payload(const WriterHistorySampleData *data, int32_t index) {
    if (data == nullptr) {
        return {0, 0, nullptr};
    }
    const VORN_Transport_Buffer buffer = PRESPsService_transportBuffer(data[index].buffer);
    return {data[index].encapsulationId, buffer.length, buffer.pointer};
}

// The generator sample as MIGGeneratorSample_set makes it from the history sample (no third
// number, no directed reader, no piece B, no extra flags), with the status, batch count and
// expiry the engine's writers read besides. Every field is written once rather than the record
// cleared first and then written: this runs for every write, before the send.
void PRESPsService_fillGeneratorSample(PRESPsServiceWriterSample *out, const WriterHistorySample *sample,
                                       const QAVClockTime *lifespan, bool pieceA) {
    MIGGeneratorSample &g = out->generatorSample;
    g.sequenceNumber = sample->sn;
    g.virtualSequenceNumber = sample->virtualSn;
    g.thirdSequenceNumber = REDASequenceNumber{-1, 0xffffffff};
    g.keyHash = sample->keyHash;
    g.sourceTimestamp = sample->sourceTimestamp;
    g.directedReaderGuid = MIGGuid{};
    // A sum with an infinite operand is infinite: the usual lifespan needs no arithmetic.
    if (lifespan->sec == QAVClockTime_INFINITE_SEC) {
        g.expiryTime = QAVClockTime_INFINITE;
    } else {
        QAVClockTime_add(&g.expiryTime, &sample->receptionTime, lifespan);
    }
    g.flags = static_cast<uint8_t>(sample->flags);
    g.status = sample->statusInfo;
    g.payloads = out->payloads;
    g.reserved1 = 0;
    g.receivedPayload = VORN_Transport_Buffer{0, nullptr};
    g.inlineQos =
        PRESPsService_transportBuffer(WriterHistoryBuffer{sample->inlineQosLength, sample->inlineQos});
    g.reserved2 = 0;
    g.inlinePieceB = nullptr;
    g.inlinePieceA = pieceA ? &out->writerInlineQos : nullptr;
    g.inlinePieceAFlag = 0;
    g.contentFilterInfoOffset = -1;
    g.timestampValid = 1;
    g.extraFlags = 0;
    g.savedInlineQosLength = g.inlineQos.length;
    g.savedSourceTimestamp = g.sourceTimestamp;
    g.batchSampleCount = sample->batchSampleCount;
    g.batchLastSampleOffset = sample->offsetToLastSn;
    g.sampleInfo = VORN_Transport_Buffer{0, nullptr};
    g.sampleInfos = out->sampleInfos;
}

}  // namespace

bool PRESPsService_toGeneratorSample(PRESPsServiceWriterSample *out, WriterHistorySample *sample,
                                     int32_t encapsulationCount, const QAVClockTime *lifespan,
                                     const VORN_Transport_Buffer *writerInlineQos) {
    if (out == nullptr || sample == nullptr || lifespan == nullptr || encapsulationCount < 0 ||
        encapsulationCount > PRES_PS_SERVICE_WRITER_SAMPLE_ENCAPSULATION_MAX) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, "PRESPsService_toGeneratorSample",
                          &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    out->historySample = sample;
    out->encapsulationCount = encapsulationCount;
    const bool pieceA =
        writerInlineQos != nullptr && writerInlineQos->pointer != nullptr && writerInlineQos->length > 0;
    out->writerInlineQos = pieceA ? *writerInlineQos : VORN_Transport_Buffer{0, nullptr};
    PRESPsService_fillGeneratorSample(out, sample, lifespan, pieceA);
    // Only the first encapsulationCount entries of the arrays are written: the engine's writers
    // index them by their own encapsulations, which are the writer's, and the history (whose
    // count the callers pass) has those same encapsulations (one when the writer names none).
    const WriterHistorySampleData *data = sample->serializedData;
    const WriterHistoryBuffer *infos = sample->batchSampleInfo;
    for (int32_t i = 0; i < encapsulationCount; ++i) {
        out->payloads[i] = PRESPsService_payload(data, i);
        out->sampleInfos[i] =
            infos != nullptr ? PRESPsService_transportBuffer(infos[i]) : VORN_Transport_Buffer{0, nullptr};
    }
    return true;
}

PRESPsServiceWriterSample *PRESPsServiceWriterSample_of(MIGGeneratorSample *sample) {
    return reinterpret_cast<PRESPsServiceWriterSample *>(sample);
}

void PRESPsServiceWriterSample_refreshPayload(PRESPsServiceWriterSample *sample, int32_t index) {
    if (index < 0 || index >= sample->encapsulationCount) {
        return;
    }
    sample->payloads[index] = PRESPsService_payload(sample->historySample->serializedData, index);
}
