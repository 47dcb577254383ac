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
    *out = PRESPsServiceWriterSample{};
    out->historySample = sample;
    out->encapsulationCount = encapsulationCount;
    const bool pieceA =
        writerInlineQos != nullptr && writerInlineQos->pointer != nullptr && writerInlineQos->length > 0;
    if (pieceA) {
        out->writerInlineQos = *writerInlineQos;
    }
    const VORN_Transport_Buffer ownInlineQos =
        PRESPsService_transportBuffer(WriterHistoryBuffer{sample->inlineQosLength, sample->inlineQos});
    MIGGeneratorSample *g = &out->generatorSample;
    MIGGeneratorSample_set(g, &sample->sn, nullptr, &sample->virtualSn, sample->offsetToLastSn,
                           &sample->keyHash, &sample->sourceTimestamp, nullptr,
                           static_cast<uint8_t>(sample->flags), 0, nullptr, nullptr, &ownInlineQos, nullptr,
                           pieceA ? &out->writerInlineQos : nullptr, nullptr, out->payloads);
    g->status = sample->statusInfo;
    g->batchSampleCount = sample->batchSampleCount;
    QAVClockTime_add(&g->expiryTime, &sample->receptionTime, lifespan);
    for (int32_t i = 0; i < encapsulationCount; ++i) {
        PRESPsServiceWriterSample_refreshPayload(out, i);
        if (sample->batchSampleInfo != nullptr) {
            out->sampleInfos[i] = PRESPsService_transportBuffer(sample->batchSampleInfo[i]);
        }
    }
    g->sampleInfos = out->sampleInfos;
    return true;
}

PRESPsServiceWriterSample *PRESPsServiceWriterSample_of(MIGGeneratorSample *sample) {
    return reinterpret_cast<PRESPsServiceWriterSample *>(sample);
}

void PRESPsServiceWriterSample_refreshPayload(PRESPsServiceWriterSample *sample, int32_t index) {
    if (index < 0 || index >= sample->encapsulationCount) {
        return;
    }
    MIGGeneratorSamplePayload &payload = sample->payloads[index];
    const WriterHistorySampleData *data = sample->historySample->serializedData;
    if (data == nullptr) {
        payload = {0, 0, nullptr};
        return;
    }
    const VORN_Transport_Buffer buffer = PRESPsService_transportBuffer(data[index].buffer);
    payload = {data[index].encapsulationId, buffer.length, buffer.pointer};
}
