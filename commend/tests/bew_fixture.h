#pragma once
// One writing participant (10.0.0.1) on the in-process network with a best-effort writer
// service, readers matched at 10.0.0.n addresses that need no receiver (the network logs every
// datagram sent), and the verbs the best-effort writer's tests share.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commend/bew/be_writer_service.h"
#include "commend/tests/support/inprocess_transport.h"
#include "commend/tests/support/listeners.h"
#include "commend/tests/support/participant.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/submessage_format.h"

constexpr MIGGuidPrefix BEW_TEST_WRITING_PREFIX = {0x0A0B0C0D, 0x01020304, 0x00000001};
constexpr MIGEntityId BEW_TEST_WRITER_ID = 0x00000102;
constexpr uint32_t BEW_TEST_READER_PORT = 7400;

// What one submessage of a logged datagram says.
struct BewSubmessage {
    uint8_t id;
    uint8_t flags;
    MIGEntityId readerId;
    int64_t sn;              // DATA kinds, GAP start, HEARTBEAT last
    int64_t gapBase;         // GAP
    uint32_t fragmentStart;  // DATA_FRAG_X
    uint16_t fragmentCount;  // DATA_FRAG_X
    uint32_t sampleSize;     // DATA_FRAG_X
    int32_t heartbeatCount;  // HEARTBEAT kinds
    std::string inlineQos;   // with its sentinel
    std::string payload;
};

struct BewDatagram {
    uint8_t hostOctet;  // of the addressed 10.0.0.n
    uint32_t port;
    std::vector<BewSubmessage> submessages;
};

// The writer sample listener the tests install: the in-memory source's lending, and the
// serialization, unreachable and completion slots recorded here.
struct BewTestListener {
    COMMENDWriterSampleListener listener;  // first: the slots convert back to the record
    InMemorySampleSource *source;
    bool refuseSerialization = false;
    bool refuseUnreachable = false;
    std::mutex mutex;
    std::vector<std::string> unreachable;
    std::vector<std::pair<int64_t, int>> completions;  // {sn, and-prior flag}
    std::vector<std::string> locatorPairs;             // "new 10.0.0.n:port", "deleted ..."
};

class BewFixture : public ::testing::Test {
protected:
    explicit BewFixture(int32_t messageSizeMax = 9216)
        : network(5), writingTransport(&network, 1, VORN_TRANSPORT_CLASSID_UDPv4, messageSizeMax, 256) {}

    void SetUp() override;
    void TearDown() override;

    // A new service with maxDestinationsPerMessage (the default 4).
    void makeService(int32_t maxDestinationsPerMessage = 4);
    // One encapsulation (id 1, also over UDPv4), fragmentation on.
    COMMENDWriterProperty writerProperty();
    bool createWriter(const COMMENDWriterProperty *property, uint32_t writerKey = BEW_TEST_WRITER_ID,
                      REDAWeakReference *out = nullptr);
    // A reader of entity id n behind 10.0.0.host:port (unicast), or the multicast address.
    bool matchReader(uint32_t readerNumber, uint8_t host, uint32_t port = BEW_TEST_READER_PORT,
                     int32_t filterIndex = COMMEND_FILTER_INDEX_NONE, int32_t expectsInlineQos = 0,
                     QAVClockTime minimumSeparation = QAVClockTime_ZERO,
                     const QAVNetioLocator *multicast = nullptr);
    static MIGGuid readerGuid(uint32_t readerNumber);
    bool write(MIGGeneratorSample *sample, const uint32_t *masks = nullptr,
               REDASequenceNumber *completed = nullptr);
    COMMENDLocalWriterStatistics writerStatistics();
    COMMENDMatchedSubscriptionStatistics readerStatistics(uint32_t readerNumber);
    // The datagrams sent since the last call (or the start), decoded.
    std::vector<BewDatagram> takeSent();
    // Records of the table, counted on the participant's worker under the table's lock.
    int32_t recordCount(REDACursorPerWorker *cursorPerWorker);

    static std::string octets(size_t count, char fill = 'x') { return std::string(count, fill); }

    InProcessNetwork network;
    InProcessTransport writingTransport;
    std::unique_ptr<CommendTestParticipant> writing;
    COMMENDWriterService *service = nullptr;
    COMMENDBeWriterService *bew = nullptr;
    InMemorySampleSource source;
    BewTestListener sampleListener;
    COMMENDWriterStatusListener statusListener = {};
    REDAWeakReference writerWR = REDA_WEAK_REFERENCE_INVALID;
    COMMENDEncapsulationInfo encapsulation = {1, 0, 0, 0, 0};
    COMMENDTransportEncapsulationInfo transportEncapsulation = {nullptr, 1, {1}};  // the writer's transport
    size_t sentSeen = 0;
};
