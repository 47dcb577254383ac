#pragma once
// A reader fed by a remote writer as the receive thread feeds it: RTPS messages built by
// the test are parsed by the participant's own interpreter, so that the reliability engine's
// reader services hand what they accept to the service's reader callbacks and from there into
// the reader's real queue. The remote participant and its writers are asserted through the
// service's discovery operations; the link and removal events those post run as the event
// thread runs them. Everything stays inside the process: the participant sends through an
// in-process transport (10.0.0.1), the remote participant announces 10.0.0.2:7411, and what the
// reader answers with is kept in the in-process network.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commend/tests/reader_fixture.h"
#include "pres/tests/ps_reader_fixture.h"

namespace prestest {

// ---- inline QoS parameters, little-endian, for DATA and batch sample infos ----

std::string PsEngine_keyHashParameter(int32_t id);
std::string PsEngine_statusInfoParameter(uint8_t bits);  // 0x1 disposed, 0x2 unregistered
std::string PsEngine_coherentSetParameter(uint32_t firstSn);
std::string PsEngine_sentinel();

// One sample of a batch: {id, value} with the parameter list (sentinel included) of its info,
// "" for none.
struct PsEngineBatchSample {
    int32_t id;
    int32_t value;
    std::string inlineQos;
};

// The messages of one remote writer to one reader, little-endian, built submessage by
// submessage; take() hands over the message and starts the next.
class PsEngineMessage {
public:
    PsEngineMessage(const MIGGuidPrefix &prefix, MIGEntityId writerId, MIGEntityId readerId);

    // DATA of {id, value}; with inlineQos (its sentinel included) the inline-QoS flag.
    PsEngineMessage &data(uint32_t sn, int32_t id, int32_t value, const std::string &inlineQos = "");
    // DATA that carries neither data nor key: what a dispose or unregister by key hash looks like.
    PsEngineMessage &noPayload(uint32_t sn, const std::string &inlineQos);
    // DATA_BATCH numbered batchSn whose samples are numbered from firstSn.
    PsEngineMessage &batch(uint32_t batchSn, uint32_t firstSn,
                           const std::vector<PsEngineBatchSample> &samples);
    PsEngineMessage &heartbeat(uint32_t first, uint32_t last, int32_t count);
    // GAP of [start, listBase) and the numbers set in the list.
    PsEngineMessage &gap(uint32_t start, uint32_t listBase, int32_t numBits,
                         const std::vector<uint32_t> &set);
    std::vector<char> take();

private:
    PsEngineMessage &dataKind(uint8_t id, const MIGDataSubmessage &fixed, uint8_t flags,
                              const std::string &tail, bool hasInlineQos);
    // The builder's last submessage, its message header left behind.
    PsEngineMessage &appendFromBuilder();

    CommendWriterMessages builder_;
    MIGEntityId writerId_;
    MIGEntityId readerId_;
    std::vector<char> message_;
};

// A sample read or taken, copied out of its loan.
struct PsEngineSample {
    Pair data;
    int32_t sampleState;
    int32_t viewState;
    int32_t instanceState;
    int32_t disposedGenerationCount;
    int32_t noWritersGenerationCount;
    bool validData;
    uint32_t writerSn;   // of the DATA, or of the batch that carried the sample
    uint32_t virtualSn;  // the sample's own
    PRESInstanceHandle instance;
};

class PsReaderEngineTest : public PsReaderTest {
protected:
    static constexpr MIGGuidPrefix REMOTE_PREFIX = {0x51525354, 0x61626364, 0x71727374};

    void SetUp() override;
    void TearDown() override;

    // Keep-all (the queue keeps every sample of an instance) with the reliability given.
    static PRESPsReaderProperty readerProperty(bool reliable);
    // An enabled reader of readerKind in the group (NULL: the fixture's subscriber) with the
    // listener and mask, linked with the remote writers asserted so far; NULL (a failure
    // recorded) when it cannot be made or has no queue of its kind.
    PRESLocalEndpoint *engineReader(const PRESPsReaderProperty &property, const void *listener = nullptr,
                                    uint32_t listenerMask = 0, PRESGroup *group = nullptr);
    // An enabled subscriber of the presentation (its readers' queues take theirs from it); NULL
    // (a failure recorded) when it cannot be made.
    PRESGroup *subscriberOf(const PRESPresentationQosPolicy &presentation);

    // The remote writer of the remote participant with object id (n << 8) | writerKind.
    MIGGuid writerGuid(uint32_t n) const { return {REMOTE_PREFIX, (n << 8) | writerKind}; }
    // Asserts remote writer n (a writer's default property on topic "Topic" of type "T", the
    // reliability given, adjust applied last) and runs the link events: it is then matched with
    // every compatible local reader.
    bool assertWriter(uint32_t n, bool reliable,
                      const std::function<void(PRESPsWriterProperty *)> &adjust = {});
    // Moves the service clock seconds on and runs the readers' liveliness check as its event
    // does: the matches of remote writers whose lease lapsed become inactive.
    void checkLivelinessAfter(int32_t seconds);
    // Removes remote writer n as discovery does and runs the removal events.
    bool removeWriter(uint32_t n);

    // What remote writer n sends to the reader.
    PsEngineMessage messages(uint32_t n, PRESLocalEndpoint *reader) const {
        return PsEngineMessage(REMOTE_PREFIX, writerGuid(n).objectId, reader->guid.objectId);
    }
    // Parses the message as the receive thread does.
    void receive(PsEngineMessage &message);

    // Every sample the reader holds, read or taken, in the queue's order; empty (a failure
    // recorded) when the call fails.
    std::vector<PsEngineSample> readAll(PRESLocalEndpoint *reader, bool take);
    // The values of the samples, in the order given.
    static std::vector<int32_t> values(const std::vector<PsEngineSample> &samples);
    // The values of the samples with data only.
    static std::vector<int32_t> validValues(const std::vector<PsEngineSample> &samples);

    // The reader's sample-lost status, unchanged.
    PRESCountStatus sampleLost(PRESLocalEndpoint *reader);

    // Runs the passive event generator's pending events of the listener at time zero; the count.
    int runEvents(QAVEventGeneratorListener *listener);

    // Where the reader's ACKNACKs go: the participant's transport sends into it.
    InProcessNetwork network{1};

    // The kinds of the readers engineReader makes and of the remote writers: keyed unless a
    // fixture of keyless readers says otherwise before its first reader.
    MIGEntityId readerKind = PRES_ENTITY_KIND_READER_WITH_KEY;
    MIGEntityId writerKind = PRES_ENTITY_KIND_WRITER_WITH_KEY;

private:
    InProcessTransport transport_{&network, 1};
    std::vector<char> received_;  // the receive buffer of the last message, kept as a receive thread keeps it
};

}  // namespace prestest
