#pragma once
// Stand-ins for the presentation layer's writer listeners, recording every call a writer
// service makes: the sample listener (whose onDataRequest and onDataLoanFinish go to an
// InMemorySampleSource when one is given), the activity listener and the status listener.
// Their answers can be set: the result of onDestinationUnreachable, the samples per HEARTBEAT
// that onSendWindowChange writes, how far onFirstNonElapsedSnUpdate moves its number.
// Calls may come from any thread; every record is read as a copy.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "commend/tests/support/listeners.h"
#include "commend/writer/writer_service.h"

struct RecordedWriterCalls {
    struct FirstUnackedChange {
        int64_t lowestUnackedSn;
        bool withVirtual;
        int64_t lowestUnackedVirtualSn;  // when withVirtual
    };
    struct FirstNonElapsedUpdate {
        int64_t firstNonElapsedSnIn;
        bool withKeepDuration;
        QAVClockTime keepDuration;  // when withKeepDuration
    };
    struct AckModeChange {
        bool somePositive;
        bool someNonPositive;
    };
    struct LocatorPair {
        uint32_t writerKey;
        QAVNetioLocator locator;
    };
    std::vector<FirstUnackedChange> firstUnackedChanges;
    std::vector<FirstNonElapsedUpdate> firstNonElapsedUpdates;
    std::vector<QAVClockTime> keepDurationChanges;
    std::vector<QAVNetioLocator> unreachable;  // onDestinationUnreachable's locators
    std::vector<MIGGuid> unreachableReaders;
    std::vector<int32_t> sendWindowChanges;  // the new window sizes
    std::vector<COMMENDPresHandle> inactiveReaders;
    std::vector<COMMENDPresHandle> activeReaders;
    std::vector<AckModeChange> ackModeChanges;
    std::vector<LocatorPair> newLocatorPairs;
    std::vector<LocatorPair> deletedLocatorPairs;
    std::vector<COMMENDPresHandle> writerHandles;  // as every recorded sample-listener call passed it
};

class RecordingWriterListeners {
public:
    // source NULL: onDataRequest answers FALSE.
    explicit RecordingWriterListeners(InMemorySampleSource *source = nullptr);
    RecordingWriterListeners(const RecordingWriterListeners &) = delete;
    RecordingWriterListeners &operator=(const RecordingWriterListeners &) = delete;

    COMMENDWriterSampleListener *sample() { return &sample_; }
    COMMENDWriterActivityListener *activity() { return &activity_; }
    COMMENDWriterStatusListener *status() { return &status_; }

    RecordedWriterCalls calls();
    void clear();

    // What onDestinationUnreachable returns (1 unless set).
    void setUnreachableResult(int result);
    // The samples per HEARTBEAT onSendWindowChange writes; negative: it leaves them alone.
    void setSamplesPerHeartbeat(int32_t samples);
    // The number onFirstNonElapsedSnUpdate moves the first non-elapsed number to (when above
    // it); 0: it leaves it alone. result: what it returns.
    void setFirstNonElapsedAnswer(int64_t advanceTo, int result = 1);

private:
    static RecordingWriterListeners *of(void *listenerData);
    static int onDataRequest(COMMENDWriterSampleListener *listener, MIGGeneratorSample **sampleLoan,
                             int32_t *found, REDASequenceNumber *firstAvailableSn,
                             REDASequenceNumber *sequenceNumber, REDASequenceNumber *firstVirtualSn,
                             REDASequenceNumber *virtualSequenceNumber,
                             const QAVClockTime *keepDurationScaling, const COMMENDPresHandle *writerHandle,
                             const REDASequenceNumber *requestedSn, int32_t filterIndex,
                             uint32_t *filterMasks, const QAVClockTime *now, REDAWorker *worker);
    static void onDataLoanFinish(COMMENDWriterSampleListener *listener, MIGGeneratorSample *sample,
                                 const COMMENDPresHandle *writerHandle, REDAWorker *worker);
    static int onFirstUnackedSnChange(COMMENDWriterSampleListener *listener,
                                      const REDASequenceNumber *lowestUnackedVirtualSn,
                                      const COMMENDPresHandle *writerHandle,
                                      const REDASequenceNumber *lowestUnackedSn, REDAWorker *worker);
    static int onFirstNonElapsedSnUpdate(COMMENDWriterSampleListener *listener,
                                         const COMMENDPresHandle *writerHandle,
                                         REDASequenceNumber *firstNonElapsedSn,
                                         const QAVClockTime *newKeepDuration, const QAVClockTime *now,
                                         REDAWorker *worker);
    static int onKeepDurationChange(COMMENDWriterSampleListener *listener,
                                    const COMMENDPresHandle *writerHandle, const QAVClockTime *keepDuration,
                                    const QAVClockTime *now, REDAWorker *worker);
    static int onDestinationUnreachable(COMMENDWriterSampleListener *listener,
                                        const COMMENDPresHandle *writerHandle,
                                        const MIGGuid *remoteReaderGuid, const QAVNetioLocator *locator,
                                        REDAWorker *worker);
    static int onSendWindowChange(COMMENDWriterSampleListener *listener,
                                  const COMMENDPresHandle *writerHandle, int32_t *samplesPerHeartbeat,
                                  int32_t newWindowSize, REDAWorker *worker);
    static int onRemoteReaderInactive(COMMENDWriterActivityListener *listener, const void *remoteReaderRO,
                                      REDAWorker *worker);
    static int onRemoteReaderActive(COMMENDWriterActivityListener *listener, const void *remoteReaderRO,
                                    REDAWorker *worker);
    static int onAckModeChanged(COMMENDWriterActivityListener *listener,
                                const COMMENDPresHandle *writerHandle, int somePositive, int someNonPositive,
                                REDAWorker *worker);
    static int onNewWriterLocatorPair(COMMENDWriterStatusListener *listener,
                                      const COMMENDPresHandle *writerHandle, uint32_t writerKey,
                                      const QAVNetioLocator *locator, REDAWorker *worker);
    static int onDeletedWriterLocatorPair(COMMENDWriterStatusListener *listener,
                                          const COMMENDPresHandle *writerHandle, uint32_t writerKey,
                                          const QAVNetioLocator *locator, REDAWorker *worker);

    InMemorySampleSource *source_;
    COMMENDWriterSampleListener sample_;
    COMMENDWriterActivityListener activity_;
    COMMENDWriterStatusListener status_;
    std::mutex mutex_;
    RecordedWriterCalls calls_;
    int unreachableResult_ = 1;
    int32_t samplesPerHeartbeat_ = -1;
    int64_t firstNonElapsedAdvanceTo_ = 0;
    int firstNonElapsedResult_ = 1;
};
