#pragma once
// A writer history's sample as the reliability engine's writers take it.
//
// The engine's writers send MIGGeneratorSample records; a writer's history lends
// WriterHistorySample records. A PRESPsServiceWriterSample puts the two side by side: the
// generator sample comes first, so that the pointer the engine hands back to the writer
// sample listener (serialization, end of a loan) leads back to the history sample it was made
// from. The record only points into the history sample: it is valid while that sample's loan
// lasts, and whoever holds it gives the loan back to the history, not to the record.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "wire/mig/generator.h"
#include "wire/netio/locator.h"
#include "wire/netio/transport_plugin.h"

struct WriterHistorySample;

// The most encapsulations one sample is offered in (as many as a locator announces).
constexpr int32_t PRES_PS_SERVICE_WRITER_SAMPLE_ENCAPSULATION_MAX = QAVNetioLocator_ENCAPSULATION_COUNT_MAX;

struct PRESPsServiceWriterSample {
    MIGGeneratorSample generatorSample;  // first: the engine's pointer is the record's
    WriterHistorySample *historySample;
    int32_t encapsulationCount;
    MIGGeneratorSamplePayload payloads[PRES_PS_SERVICE_WRITER_SAMPLE_ENCAPSULATION_MAX];
    VORN_Transport_Buffer sampleInfos[PRES_PS_SERVICE_WRITER_SAMPLE_ENCAPSULATION_MAX];
    VORN_Transport_Buffer writerInlineQos;  // what inlinePieceA points at, when given
};

// Fills out from the history sample: numbers, key hash, time stamp, DATA flags and status
// info, the serialized forms (one per encapsulation of the history; a form not serialized yet
// has a NULL pointer, so the engine asks for it), the sample's own inline QoS, a batch's
// sample information, and the expiry (reception time + lifespan; infinite with an infinite
// lifespan). writerInlineQos (NULL or empty: none) becomes inline piece A, which the engine
// sends to the readers that expect inline QoS. The sample is meant for every reader. Every
// field of the generator sample is written; of payloads and sampleInfos only the first
// encapsulationCount entries (the engine reads no others). false ("!precondition") with more
// encapsulations than the record holds.
bool PRESPsService_toGeneratorSample(PRESPsServiceWriterSample *out, WriterHistorySample *sample,
                                     int32_t encapsulationCount, const QAVClockTime *lifespan,
                                     const VORN_Transport_Buffer *writerInlineQos);

// The record a generator sample made by PRESPsService_toGeneratorSample belongs to.
PRESPsServiceWriterSample *PRESPsServiceWriterSample_of(MIGGeneratorSample *sample);

// Copies the history's serialized form of one encapsulation into the generator sample again
// (after the history serialized or took back that form).
void PRESPsServiceWriterSample_refreshPayload(PRESPsServiceWriterSample *sample, int32_t index);
