// The generator sample a writer hands the engine for every write is written field by field, and
// must stay what MIGGeneratorSample_set makes of the same history sample: the generator frames
// the DATA from these fields, so a field left out or written wrong changes the octets sent.

#include <gtest/gtest.h>

#include <cstring>

#include "commend/tests/support/generator_sample_expect.h"
#include "platform/osapi/clock.h"
#include "pres/service/ps_writer_sample.h"
#include "wire/mig/generator.h"
#include "writer_history/plugin/plugin.h"

namespace {

using commendtest::expectSameBuffer;
using commendtest::expectSameGeneratorSample;

// Every field, the sampleInfos array pointer too.
void expectSameConversion(const MIGGeneratorSample &got, const MIGGeneratorSample &want) {
    expectSameGeneratorSample(got, want);
    EXPECT_EQ(got.sampleInfos, want.sampleInfos);
}

struct ConvertCase {
    const char *name;
    int32_t encapsulationCount;
    bool serialized;  // the history holds the serialized forms
    bool batch;       // with a batch's sample information per encapsulation
    int32_t ownQos;   // the sample's own inline QoS: -1 none, else its length (0: empty)
    int32_t pieceA;   // the writer's inline QoS: -1 none, else its length (0: empty)
    QAVClockTime lifespan;
    uint32_t status;
};

TEST(PsWriterSampleTest, ConversionMakesWhatTheGeneratorWouldMakeOfTheHistorySample) {
    const QAVClockTime finite = {5, 0x80000000u};
    const ConvertCase cases[] = {
        {"plain DATA, not serialized yet", 1, false, false, 20, 8, QAVClockTime_INFINITE, 0},
        {"serialized, finite lifespan carrying a second", 1, true, false, -1, -1, finite, 0},
        {"two encapsulations of a batch", 2, true, true, 20, -1, finite, 0},
        {"dispose with empty inline QoS pieces", 1, true, false, 0, 0, QAVClockTime_INFINITE, 1},
        {"infinite seconds with a zero fraction", 2, false, false, -1, 4, {QAVClockTime_INFINITE_SEC, 0}, 2},
        {"no encapsulation", 0, false, false, 20, -1, finite, 0},
    };
    char payloads[2][12] = {{1, 2}, {3, 4}};
    char infos[2][8] = {{5}, {6}};
    char ownQos[20] = {0, 0x70, 16, 0};
    char writerQos[8] = {7, 7, 7, 7, 1, 0, 0, 0};
    for (const ConvertCase &c : cases) {
        SCOPED_TRACE(c.name);
        WriterHistorySampleData data[2] = {{0x0001, {12, payloads[0]}}, {0x0007, {12, payloads[1]}}};
        WriterHistoryBuffer batchInfo[2] = {{8, infos[0]}, {8, infos[1]}};
        WriterHistorySample sample;
        memset(&sample, 0, sizeof(sample));
        sample.sn = {0, 9};
        sample.virtualSn = {1, 0x10};
        for (int i = 0; i < 16; ++i) {
            sample.keyHash.value[i] = static_cast<unsigned char>(0xa0 + i);
        }
        sample.keyHash.length = 16;
        sample.sourceTimestamp = {40, 0x1234};
        sample.receptionTime = {41, 0x90000000u};
        sample.flags = 0x106;  // only the low octet is a DATA's
        sample.statusInfo = c.status;
        sample.serializedData = c.serialized ? data : nullptr;
        sample.inlineQosLength = c.ownQos < 0 ? 0 : c.ownQos;
        sample.inlineQos = c.ownQos < 0 ? nullptr : ownQos;
        sample.batchSampleCount = c.batch ? 3 : 0;
        sample.offsetToLastSn = c.batch ? 2 : 0;
        sample.batchSampleInfo = c.batch ? batchInfo : nullptr;
        const VORN_Transport_Buffer piece = {c.pieceA < 0 ? 0u : static_cast<uint32_t>(c.pieceA), writerQos};

        // Garbage in the caller's record first: the conversion must write whatever it reads back.
        PRESPsServiceWriterSample out;
        memset(&out, 0xcd, sizeof(out));
        ASSERT_TRUE(PRESPsService_toGeneratorSample(&out, &sample, c.encapsulationCount, &c.lifespan,
                                                    c.pieceA < 0 ? nullptr : &piece));

        const bool wantPieceA = c.pieceA > 0;
        const VORN_Transport_Buffer ownInlineQos = {c.ownQos > 0 ? static_cast<uint32_t>(c.ownQos) : 0u,
                                                    c.ownQos > 0 ? ownQos : nullptr};
        MIGGeneratorSample want;
        ASSERT_TRUE(MIGGeneratorSample_set(
            &want, &sample.sn, nullptr, &sample.virtualSn, sample.offsetToLastSn, &sample.keyHash,
            &sample.sourceTimestamp, nullptr, 0x06, 0, nullptr, nullptr, &ownInlineQos, nullptr,
            wantPieceA ? &out.writerInlineQos : nullptr, nullptr, out.payloads));
        want.status = c.status;
        want.batchSampleCount = sample.batchSampleCount;
        QAVClockTime_add(&want.expiryTime, &sample.receptionTime, &c.lifespan);
        want.sampleInfos = out.sampleInfos;
        expectSameConversion(out.generatorSample, want);

        EXPECT_EQ(PRESPsServiceWriterSample_of(&out.generatorSample), &out);
        EXPECT_EQ(out.historySample, &sample);
        EXPECT_EQ(out.encapsulationCount, c.encapsulationCount);
        if (wantPieceA) {
            EXPECT_EQ(out.writerInlineQos.pointer, writerQos);
            EXPECT_EQ(out.writerInlineQos.length, static_cast<uint32_t>(c.pieceA));
        }
        for (int32_t i = 0; i < c.encapsulationCount; ++i) {
            SCOPED_TRACE(i);
            const MIGGeneratorSamplePayload &p = out.payloads[i];
            EXPECT_EQ(p.encapsulationId, c.serialized ? data[i].encapsulationId : 0u);
            EXPECT_EQ(p.length, c.serialized ? 12u : 0u);
            EXPECT_EQ(p.pointer, c.serialized ? payloads[i] : nullptr);
            expectSameBuffer(out.sampleInfos[i],
                             c.batch ? VORN_Transport_Buffer{8, infos[i]} : VORN_Transport_Buffer{0, nullptr},
                             "sampleInfos");
        }

        // Serialized later: the refresh takes the history's form, and leaves the others alone.
        sample.serializedData = data;
        for (int32_t i = 0; i < c.encapsulationCount; ++i) {
            PRESPsServiceWriterSample_refreshPayload(&out, i);
            EXPECT_EQ(out.payloads[i].encapsulationId, data[i].encapsulationId);
            EXPECT_EQ(out.payloads[i].length, 12u);
            EXPECT_EQ(out.payloads[i].pointer, payloads[i]);
        }
        const MIGGeneratorSamplePayload beyond = out.payloads[c.encapsulationCount];
        PRESPsServiceWriterSample_refreshPayload(&out, c.encapsulationCount);
        EXPECT_EQ(memcmp(&out.payloads[c.encapsulationCount], &beyond, sizeof(beyond)), 0);
    }
}

}  // namespace
