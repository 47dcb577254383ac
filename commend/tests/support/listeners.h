#pragma once
// Stand-ins for the presentation layer's side of the reliability engine, faithful to the
// callbacks' contracts:
// - RecordingReaderListener: a COMMENDReaderSampleListener whose onNewData copies what it is
//   handed (the octets live in the receive buffer only during the call);
// - InMemorySampleSource: a COMMENDWriterSampleListener over an in-memory history, with the
//   14-argument onDataRequest and its four out-numbers, and loans that must come back through
//   onDataLoanFinish.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commend/reader/reader_service.h"
#include "commend/writer/writer_service.h"

struct RecordedSample {
    REDASequenceNumber sequenceNumber;
    uint8_t flags;
    uint16_t extraFlags;
    std::string payload;
    std::string inlineQos;
    bool hasKeyHash;  // a key hash other than the default was set
    MIGKeyHash keyHash;
    bool timestampValid;
    QAVClockTime sourceTimestamp;
    MIGGuid writerGuid;
    MIGEntityId readerId;
    bool streamOverInlineQos;  // the stream's window is the inline QoS, in the submessage's order
    REDASequenceNumber commitSn;
    int32_t missingCount;
    COMMENDPresHandle handle;
    QAVClockTime receptionTime;
    std::string thread;  // the worker's name
};

// What a sample listener keeps of a received sample: the octets are copied, since they live in
// the receive buffer only during the call. commitSn NULL: zero.
RecordedSample RecordedSample_capture(const COMMENDReceivedSample *received,
                                      const REDASequenceNumber *commitSn, int32_t missingCount,
                                      const QAVClockTime *receptionTime,
                                      const COMMENDPresHandle *writerHandle, REDAWorker *worker);

class RecordingReaderListener {
public:
    RecordingReaderListener();
    RecordingReaderListener(const RecordingReaderListener &) = delete;
    RecordingReaderListener &operator=(const RecordingReaderListener &) = delete;

    COMMENDReaderSampleListener *listener() { return &listener_; }
    // The samples recorded so far once there are at least count (or the bound passed).
    std::vector<RecordedSample> waitFor(size_t count,
                                        std::chrono::milliseconds bound = std::chrono::seconds(10));
    std::vector<RecordedSample> samples();
    void clear();

private:
    static int onNewData(COMMENDReaderSampleListener *listener, const MIGSequenceNumberSet *receiveWindow,
                         const REDASequenceNumber *commitSn, COMMENDReceivedSample *sample,
                         int32_t missingCount, const QAVClockTime *receptionTime,
                         const COMMENDPresHandle *writerHandle, REDAWorker *worker);

    COMMENDReaderSampleListener listener_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedSample> samples_;
};

class InMemorySampleSource {
public:
    InMemorySampleSource();
    InMemorySampleSource(const InMemorySampleSource &) = delete;
    InMemorySampleSource &operator=(const InMemorySampleSource &) = delete;
    ~InMemorySampleSource();

    COMMENDWriterSampleListener *listener() { return &listener_; }
    // A new sample with the next sequence number; the descriptor stays valid while the source
    // holds the sample (for write). inlineQos: a parameter list, with or without its sentinel.
    MIGGeneratorSample *add(const std::string &payload, const std::string &inlineQos = std::string(),
                            uint8_t flags = 0x01 | 0x04);
    // The history no longer holds the sample (a lent one goes once it is given back).
    void remove(int64_t sequenceNumber);
    // One past the last sequence number given.
    int64_t next();
    // The writer-side filter masks onDataRequest reports for the sample (0, 0 unless set).
    void setFilterMasks(int64_t sequenceNumber, uint32_t rejected, uint32_t unevaluated);

    int outstandingLoans();
    int loansGiven();
    // Returns of a sample that was not on loan: a broken contract.
    int strayReturns();
    // The requested sequence numbers, in order.
    std::vector<int64_t> requests();

private:
    struct Entry {
        std::vector<char> payloadOctets;
        std::vector<char> inlineQosOctets;
        MIGGeneratorSamplePayload payload;
        MIGGeneratorSample sample;
        int loans = 0;
        bool removed = false;
        uint32_t filterMasks[2] = {0, 0};
    };
    static int onDataRequest(COMMENDWriterSampleListener *listener, MIGGeneratorSample **sampleLoan,
                             int32_t *found, REDASequenceNumber *firstAvailableSn,
                             REDASequenceNumber *sequenceNumber, REDASequenceNumber *firstVirtualSn,
                             REDASequenceNumber *virtualSequenceNumber,
                             const QAVClockTime *keepDurationScaling, const COMMENDPresHandle *writerHandle,
                             const REDASequenceNumber *requestedSn, int32_t filterIndex,
                             uint32_t *filterMasks, const QAVClockTime *now, REDAWorker *worker);
    static void onDataLoanFinish(COMMENDWriterSampleListener *listener, MIGGeneratorSample *sample,
                                 const COMMENDPresHandle *writerHandle, REDAWorker *worker);

    COMMENDWriterSampleListener listener_;
    std::mutex mutex_;
    std::map<int64_t, std::unique_ptr<Entry>> entries_;  // the held samples, and removed ones still lent
    int64_t next_ = 1;
    int loansGiven_ = 0;
    int strayReturns_ = 0;
    std::vector<int64_t> requests_;
};
