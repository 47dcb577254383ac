// Samples larger than one message (the transports' 9216 octets) between two participants of one
// process over UDPv4 (ps_end_to_end_fixture.h): a best-effort writer and an asynchronous reliable
// writer send 100 KB and 1 MB samples in fragments, and the remote reader reassembles them
// intact; a synchronous reliable writer refuses them with its error.
//
// Opens sockets: runs only inside scripts/netns, on ports of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/log_capture.h"
#include "pres/participant/flow_controller.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/reader/ps_reader.h"
#include "pres/reader/ps_reader_delivery.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/writer/ps_writer_common.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/stream.h"

namespace prestest {
namespace {

constexpr uint32_t PS_LARGE_PORT = 24860;  // each case's writing side; the reading side the next
constexpr uint32_t PS_LARGE_LENGTH_MAX = 1u << 20;

// struct Blob { long id; (the key) sequence<octet, 1 MB> data; }, little-endian CDR behind the
// encapsulation header; its key hash is the big-endian id.
struct Blob {
    int32_t id = 0;
    std::vector<uint8_t> data;
};

uint32_t Blob_size(int includeEncapsulation, uint32_t alignment, uint32_t length) {
    const uint32_t start = includeEncapsulation ? 0 : alignment;
    const uint32_t position = ((start + 3) & ~3u) + 4 + 4 + length;
    return (includeEncapsulation ? 4 : 0) + position - start;
}
uint32_t Blob_getMaxSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t, uint32_t alignment) {
    return Blob_size(includeEncapsulation, alignment, PS_LARGE_LENGTH_MAX);
}
uint32_t Blob_getMinSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t, uint32_t alignment) {
    return Blob_size(includeEncapsulation, alignment, 0);
}
uint32_t Blob_getSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t, uint32_t alignment,
                      const void *sample) {
    return Blob_size(includeEncapsulation, alignment,
                     (uint32_t) static_cast<const Blob *>(sample)->data.size());
}
uint32_t Blob_getKeyMaxSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t,
                            uint32_t alignment) {
    const uint32_t start = includeEncapsulation ? 0 : alignment;
    return (includeEncapsulation ? 4 : 0) + ((start + 3) & ~3u) + 4 - start;
}
int32_t Blob_getKeyKind() {
    return PRES_TYPEPLUGIN_USER_KEY;
}

int Blob_write(const Blob *blob, QAVCdrStream *stream, int serializeEncapsulation, uint16_t encapsulationId,
               int serializeSample, bool keyOnly) {
    char *origin = nullptr;
    if (serializeEncapsulation &&
        !QAVCdrStream_serializeEncapsulationHeader(stream, encapsulationId, &origin)) {
        return 0;
    }
    int ok = 1;
    if (serializeSample) {
        ok = QAVCdrStream_serializeLong(stream, blob->id) &&
             (keyOnly ||
              QAVCdrStream_serializePrimitiveSequence(stream, blob->data.data(), (uint32_t)blob->data.size(),
                                                      PS_LARGE_LENGTH_MAX, QAVCdr_OCTET_KIND));
    }
    if (serializeEncapsulation) {
        stream->alignmentOrigin = origin;
    }
    return ok;
}
int Blob_serialize(PRESTypePluginEndpointData, const void *sample, QAVCdrStream *stream,
                   int serializeEncapsulation, uint16_t encapsulationId, int serializeSample, void *) {
    return Blob_write(static_cast<const Blob *>(sample), stream, serializeEncapsulation, encapsulationId,
                      serializeSample, false);
}
int Blob_serializeKey(PRESTypePluginEndpointData, const void *sample, QAVCdrStream *stream,
                      int serializeEncapsulation, uint16_t encapsulationId, int serializeKey, void *) {
    return Blob_write(static_cast<const Blob *>(sample), stream, serializeEncapsulation, encapsulationId,
                      serializeKey, true);
}

// The length is bounded by the type's maximum and by what the stream holds before the data is
// sized; a malformed sample leaves the caller's sample as it was.
int Blob_read(Blob *blob, QAVCdrStream *stream, int deserializeEncapsulation, int deserializeSample,
              bool keyOnly) {
    char *origin = nullptr;
    if (deserializeEncapsulation && !QAVCdrStream_deserializeEncapsulationHeader(stream, &origin)) {
        return 0;
    }
    int ok = 1;
    if (deserializeSample) {
        int32_t id = 0;
        uint32_t length = 0;
        ok = QAVCdrStream_deserializeLong(stream, &id);
        if (ok && !keyOnly) {
            ok = QAVCdrStream_deserializeUnsignedLong(stream, &length) && length <= PS_LARGE_LENGTH_MAX &&
                 (int64_t)length <= (int64_t)QAVCdrStream_getRemainder(stream);
            if (ok) {
                blob->data.resize(length);
                ok = QAVCdrStream_deserializePrimitiveArray(stream, blob->data.data(), (int32_t)length,
                                                            QAVCdr_OCTET_KIND);
            }
        }
        if (ok) {
            blob->id = id;
        }
    }
    if (deserializeEncapsulation) {
        stream->alignmentOrigin = origin;
    }
    return ok;
}
int Blob_deserialize(PRESTypePluginEndpointData, void **sample, void **, QAVCdrStream *stream,
                     int deserializeEncapsulation, int deserializeSample, void *) {
    return Blob_read(static_cast<Blob *>(*sample), stream, deserializeEncapsulation, deserializeSample,
                     false);
}
int Blob_deserializeKey(PRESTypePluginEndpointData, void **sample, void **, QAVCdrStream *stream,
                        int deserializeEncapsulation, int deserializeKey, void *) {
    return Blob_read(static_cast<Blob *>(*sample), stream, deserializeEncapsulation, deserializeKey, true);
}

int Blob_idKeyHash(MIGKeyHash *keyHash, int32_t id) {
    char octets[4] = {};
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, octets, sizeof(octets));
    QAVCdrStream_setByteOrder(&stream, QAVCdr_BIG_ENDIAN);
    stream.encapsulationId = QAVCdr_ENCAPSULATION_ID_CDR_BE;
    return QAVCdrStream_serializeLong(&stream, id) && MIGKeyHash_compute(keyHash, &stream, 4);
}
int Blob_instanceToKeyHash(PRESTypePluginEndpointData, MIGKeyHash *keyHash, const void *instance) {
    return Blob_idKeyHash(keyHash, static_cast<const Blob *>(instance)->id);
}
int Blob_serializedSampleToKeyHash(PRESTypePluginEndpointData, QAVCdrStream *stream, MIGKeyHash *keyHash,
                                   int deserializeEncapsulation, void *) {
    Blob blob;
    return Blob_read(&blob, stream, deserializeEncapsulation, 1, true) && Blob_idKeyHash(keyHash, blob.id);
}

void *Blob_createSample(PRESTypePluginEndpointData) {
    return new Blob();
}
void Blob_destroySample(PRESTypePluginEndpointData, void *sample) {
    delete static_cast<Blob *>(sample);
}
void *Blob_getSample(PRESTypePluginEndpointData, void **handle) {
    auto *blob = new Blob();
    *handle = blob;
    return blob;
}
void Blob_returnSample(PRESTypePluginEndpointData, void *sample, void *) {
    delete static_cast<Blob *>(sample);
}
int Blob_copySample(PRESTypePluginEndpointData, void *destination, const void *source) {
    *static_cast<Blob *>(destination) = *static_cast<const Blob *>(source);
    return 1;
}

PRESTypePlugin Blob_plugin() {
    PRESTypePlugin plugin{};
    plugin.copySample = Blob_copySample;
    plugin.createSample = Blob_createSample;
    plugin.destroySample = Blob_destroySample;
    plugin.instanceToKeyHash = Blob_instanceToKeyHash;
    plugin.serializedSampleToKeyHash = Blob_serializedSampleToKeyHash;
    plugin.serialize = Blob_serialize;
    plugin.deserialize = Blob_deserialize;
    plugin.getSample = Blob_getSample;
    plugin.returnSample = Blob_returnSample;
    plugin.getSerializedSampleMaxSize = Blob_getMaxSize;
    plugin.getSerializedSampleMinSize = Blob_getMinSize;
    plugin.getSerializedSampleSize = Blob_getSize;
    plugin.getKeyKind = Blob_getKeyKind;
    plugin.getSerializedKeyMaxSize = Blob_getKeyMaxSize;
    plugin.serializeKey = Blob_serializeKey;
    plugin.deserializeKey = Blob_deserializeKey;
    plugin.tag = PRES_TYPEPLUGIN_TAG_DEFAULT;
    plugin.version = PRES_TYPEPLUGIN_VERSION;
    plugin.typeName = "Blob";
    return plugin;
}

// A sample whose every octet depends on its id and its position, so a fragment out of place shows.
Blob Blob_make(int32_t id, uint32_t length) {
    Blob blob;
    blob.id = id;
    blob.data.resize(length);
    for (uint32_t i = 0; i < length; ++i) {
        blob.data[i] = (uint8_t)((i * 31u + (uint32_t)id * 7u + (i >> 13)) & 0xff);
    }
    return blob;
}

enum class PsLargeWriterKind { BEST_EFFORT, ASYNCHRONOUS_RELIABLE, SYNCHRONOUS_RELIABLE };

struct PsLargeCase {
    const char *name;
    PsLargeWriterKind kind;
    uint32_t port;
};

void PrintTo(const PsLargeCase &c, std::ostream *out) {
    *out << c.name;
}

class PsEndToEndLargeTest : public ::testing::TestWithParam<PsLargeCase> {
protected:
    void SetUp() override {
        if (!PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        ASSERT_TRUE(logger.ok());
        writing = std::make_unique<PsEndToEndParticipant>(0x51, GetParam().port);
        reading = std::make_unique<PsEndToEndParticipant>(0x52, GetParam().port + 1);
        ASSERT_TRUE(writing->start(Blob_plugin(), "Large"));
        ASSERT_TRUE(reading->start(Blob_plugin(), "Large"));
        ASSERT_TRUE(writing->announceParticipantTo(*reading));
        ASSERT_TRUE(reading->announceParticipantTo(*writing));
    }
    void TearDown() override {
        reading.reset();
        writing.reset();
    }

    bool reliable() const { return GetParam().kind != PsLargeWriterKind::BEST_EFFORT; }

    PRESPsWriterProperty writerProperty() {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {4, 4, -1, 4, 4, -1, -1, 1};
        if (reliable()) {
            property.reliability.kind = PRES_RELIABILITY_RELIABLE;
            property.reliability.maxBlockingTime = {(int32_t)PS_END_TO_END_BOUND.count(), 0};
            // Quick repairs of lost fragments: heartbeats every 50 ms.
            property.protocol.heartbeatPeriod = {0, 0x0CCCCCCC};
            property.protocol.fastHeartbeatPeriod = {0, 0x0CCCCCCC};
            property.protocol.lateJoinerHeartbeatPeriod = {0, 0x0CCCCCCC};
            property.protocol.maxHeartbeatRetries = -1;
        }
        if (GetParam().kind == PsLargeWriterKind::ASYNCHRONOUS_RELIABLE) {
            // No limit of its own on what it sends, in tokens or fragment size.
            const PRESFlowControllerProperty unlimited = {0, 0, -1, -1, -1, -1, {0, 0x01000000}};
            int32_t failReason = 0;
            flowController = PRESParticipant_createFlowController(writing->fixture().participant, &failReason,
                                                                  "large", 0, &unlimited, writing->worker());
            EXPECT_NE(flowController, nullptr) << failReason;
            property.flowController = flowController;
        }
        return property;
    }
    PRESPsReaderProperty readerProperty() {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.reliability.kind = reliable() ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {4, 8, -1, 4, 8, -1, -1, 1};
        return property;
    }

    void connect() {
        ASSERT_NE(writer = writing->writer(writerProperty(), &writerSpy), nullptr);
        ASSERT_NE(reader = reading->reader(readerProperty(), &readerSpy), nullptr);
        ASSERT_TRUE(writing->announceTo(*reading, writer));
        ASSERT_TRUE(reading->announceTo(*writing, reader));
        ASSERT_TRUE(writerSpy.matches.waitFor(1)) << "the writer never matched the remote reader";
        ASSERT_TRUE(readerSpy.matches.waitFor(1)) << "the reader never matched the remote writer";
    }

    // Whether the reader's queue came to hold count samples within the bound.
    bool waitForQueued(int64_t count) {
        PRESCstReaderCollatorStatistics statistics{};
        const auto deadline = std::chrono::steady_clock::now() + PS_END_TO_END_BOUND;
        auto *handle = reinterpret_cast<PRESPsReader *>(reader);
        while (!(PRESPsReader_getDataReaderCacheStatus(handle, &statistics, reading->worker()) &&
                 statistics.currentSamples >= count)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the reader's queue holds " << statistics.currentSamples << " of " << count;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Takes everything and checks it is the blobs, in order, octet for octet.
    void expectTaken(const std::vector<Blob> &expected) {
        auto *handle = reinterpret_cast<PRESPsReader *>(reader);
        void **samples = nullptr;
        PRESSampleInfo **infos = nullptr;
        int32_t count = 0;
        PRESPsReaderLoanToken token = 0;
        int32_t failReason = 0;
        ASSERT_TRUE(PRESPsReader_take(handle, &failReason, &samples, &count, &infos, &token, -1,
                                      PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, reading->worker()))
            << failReason;
        EXPECT_EQ(count, (int32_t)expected.size());
        for (int32_t i = 0; i < count && i < (int32_t)expected.size(); ++i) {
            const Blob &blob = *static_cast<const Blob *>(samples[i]);
            EXPECT_EQ(infos[i]->valid_data, 1) << "sample " << i;
            EXPECT_EQ(blob.id, expected[(size_t)i].id) << "sample " << i;
            EXPECT_EQ(blob.data.size(), expected[(size_t)i].data.size()) << "sample " << i;
            EXPECT_TRUE(blob.data == expected[(size_t)i].data) << "sample " << i << " differs in its octets";
        }
        if (count > 0) {
            PRESPsReader_finish(handle, samples, count, infos, token, reading->worker());
        }
    }

    PsEndToEndLogger logger;
    std::unique_ptr<PsEndToEndParticipant> writing;
    std::unique_ptr<PsEndToEndParticipant> reading;
    PRESFlowController *flowController = nullptr;
    PsEndToEndWriterSpy writerSpy;
    PsEndToEndReaderSpy readerSpy;
    PRESLocalEndpoint *writer = nullptr;
    PRESLocalEndpoint *reader = nullptr;
};

TEST_P(PsEndToEndLargeTest, SamplesLargerThanAMessage) {
    connect();
    const std::vector<Blob> blobs = {Blob_make(1, 100 * 1024), Blob_make(2, PS_LARGE_LENGTH_MAX)};
    if (GetParam().kind == PsLargeWriterKind::SYNCHRONOUS_RELIABLE) {
        LogCapture capture(&QAVLog_g_maskCommend);
        int32_t failReason = 0;
        EXPECT_FALSE(PsEndToEnd_write(*writing, writer, &blobs[0], &failReason));
        EXPECT_EQ(failReason, PRES_RETCODE_WRITER_ERROR);
        EXPECT_TRUE(capture.contains(
            "COMMENDSrWriterService_write:!write. Reliable large data requires asynchronous writer.\n"));
        // The writer fragments: only its being synchronous refuses the sample.
        EXPECT_EQ(capture.text().find("fragment data. Not supported by this writer."), std::string::npos)
            << capture.text();
        return;
    }
    // One at a time: a best-effort reader keeps two fragmented samples per writer at most, and a
    // sample that never completes is never delivered.
    for (size_t i = 0; i < blobs.size(); ++i) {
        SCOPED_TRACE(blobs[i].data.size());
        int32_t failReason = 0;
        ASSERT_TRUE(PsEndToEnd_write(*writing, writer, &blobs[i], &failReason)) << failReason;
        ASSERT_TRUE(waitForQueued(1));
        expectTaken({blobs[i]});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, PsEndToEndLargeTest,
    ::testing::Values(PsLargeCase{"BestEffort", PsLargeWriterKind::BEST_EFFORT, PS_LARGE_PORT},
                      PsLargeCase{"AsynchronousReliable", PsLargeWriterKind::ASYNCHRONOUS_RELIABLE,
                                  PS_LARGE_PORT + 2},
                      PsLargeCase{"SynchronousReliableRefuses", PsLargeWriterKind::SYNCHRONOUS_RELIABLE,
                                  PS_LARGE_PORT + 4}),
    [](const ::testing::TestParamInfo<PsLargeCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace prestest
