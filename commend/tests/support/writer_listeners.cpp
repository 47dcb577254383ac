/*
 * Fills three listener structures for a writer (sample, activity and status) with static functions
 * that record their arguments, so that a test can read them back through calls(). Each function
 * finds its object through listenerData. Data requests and loan returns go on to the sample
 * source, when there is one; the other callbacks append to calls_ under the mutex. The test can
 * set some of the answers the callbacks give, and the setters take the same mutex, so they may be
 * used while callbacks arrive.
 */
#include "commend/tests/support/writer_listeners.h"

#include <cstring>

RecordingWriterListeners::RecordingWriterListeners(InMemorySampleSource *source) : source_(source) {
    // Clearing first leaves a callback that is not assigned below null instead of garbage. The
    // same holds for the other two structures.
    memset(&sample_, 0, sizeof(sample_));
    sample_.onDataRequest = onDataRequest;
    sample_.onDataLoanFinish = onDataLoanFinish;
    sample_.onFirstUnackedSnChange = onFirstUnackedSnChange;
    sample_.onFirstNonElapsedSnUpdate = onFirstNonElapsedSnUpdate;
    sample_.onKeepDurationChange = onKeepDurationChange;
    sample_.onDestinationUnreachable = onDestinationUnreachable;
    sample_.onSendWindowChange = onSendWindowChange;
    // The structures point back to this object, so it must stay at its address for as long as the
    // listeners are in use.
    sample_.listenerData = this;
    memset(&activity_, 0, sizeof(activity_));
    activity_.onRemoteReaderInactive = onRemoteReaderInactive;
    activity_.onRemoteReaderActive = onRemoteReaderActive;
    activity_.onRemoteReaderAckModeChanged = onAckModeChanged;
    activity_.listenerData = this;
    memset(&status_, 0, sizeof(status_));
    status_.onNewWriterLocatorPair = onNewWriterLocatorPair;
    status_.onDeletedWriterLocatorPair = onDeletedWriterLocatorPair;
    status_.listenerData = this;
}

// Returns a copy taken under the lock, so the test can look through it while callbacks go on
// recording.
RecordedWriterCalls RecordingWriterListeners::calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

// Drops only the records; the answers set by the setters stay in force.
void RecordingWriterListeners::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_ = RecordedWriterCalls();
}

void RecordingWriterListeners::setUnreachableResult(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    unreachableResult_ = result;
}

// A negative value makes onSendWindowChange leave the caller's number alone; zero and above are
// written to it.
void RecordingWriterListeners::setSamplesPerHeartbeat(int32_t samples) {
    std::lock_guard<std::mutex> lock(mutex_);
    samplesPerHeartbeat_ = samples;
}

// Both values change under one lock, so a callback cannot pair the new number with the old result.
void RecordingWriterListeners::setFirstNonElapsedAnswer(int64_t advanceTo, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    firstNonElapsedAdvanceTo_ = advanceTo;
    firstNonElapsedResult_ = result;
}

RecordingWriterListeners *RecordingWriterListeners::of(void *listenerData) {
    // Valid only for the pointer the constructor stored, since the cast checks nothing.
    return static_cast<RecordingWriterListeners *>(listenerData);
}

int RecordingWriterListeners::onDataRequest(
    COMMENDWriterSampleListener *listener, MIGGeneratorSample **sampleLoan, int32_t *found,
    REDASequenceNumber *firstAvailableSn, REDASequenceNumber *sequenceNumber,
    REDASequenceNumber *firstVirtualSn, REDASequenceNumber *virtualSequenceNumber,
    const QAVClockTime *keepDurationScaling, const COMMENDPresHandle *writerHandle,
    const REDASequenceNumber *requestedSn, int32_t filterIndex, uint32_t *filterMasks,
    const QAVClockTime *now, REDAWorker *worker) {
    RecordingWriterListeners *self = of(listener->listenerData);
    // Without a source the answer is 0 and the out-parameters stay untouched.
    if (self->source_ == nullptr) {
        return 0;
    }
    COMMENDWriterSampleListener *inner = self->source_->listener();
    // The source's own listener is passed on, not the one received, whose listenerData leads to
    // this class. The mutex is not taken, as nothing is recorded here.
    return inner->onDataRequest(inner, sampleLoan, found, firstAvailableSn, sequenceNumber, firstVirtualSn,
                                virtualSequenceNumber, keepDurationScaling, writerHandle, requestedSn,
                                filterIndex, filterMasks, now, worker);
}

void RecordingWriterListeners::onDataLoanFinish(COMMENDWriterSampleListener *listener,
                                                MIGGeneratorSample *sample,
                                                const COMMENDPresHandle *writerHandle, REDAWorker *worker) {
    RecordingWriterListeners *self = of(listener->listenerData);
    // Loans are handed out only by the source, so without one there is nothing to give back.
    if (self->source_ != nullptr) {
        COMMENDWriterSampleListener *inner = self->source_->listener();
        inner->onDataLoanFinish(inner, sample, writerHandle, worker);
    }
}

int RecordingWriterListeners::onFirstUnackedSnChange(COMMENDWriterSampleListener *listener,
                                                     const REDASequenceNumber *lowestUnackedVirtualSn,
                                                     const COMMENDPresHandle *writerHandle,
                                                     const REDASequenceNumber *lowestUnackedSn,
                                                     REDAWorker *) {
    RecordingWriterListeners *self = of(listener->listenerData);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // The five recording callbacks of the sample listener each add the handle here, so this list
    // keeps their order across the kinds of call. The activity and status callbacks do not.
    self->calls_.writerHandles.push_back(*writerHandle);
    // The virtual number may be null. It is then recorded as false and 0, and the flag tells that
    // from a real 0.
    self->calls_.firstUnackedChanges.push_back(
        {REDASequenceNumber_toInt64(lowestUnackedSn), lowestUnackedVirtualSn != nullptr,
         lowestUnackedVirtualSn != nullptr ? REDASequenceNumber_toInt64(lowestUnackedVirtualSn) : 0});
    return 1;
}

int RecordingWriterListeners::onFirstNonElapsedSnUpdate(COMMENDWriterSampleListener *listener,
                                                        const COMMENDPresHandle *writerHandle,
                                                        REDASequenceNumber *firstNonElapsedSn,
                                                        const QAVClockTime *newKeepDuration,
                                                        const QAVClockTime *, REDAWorker *) {
    RecordingWriterListeners *self = of(listener->listenerData);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->calls_.writerHandles.push_back(*writerHandle);
    // Recorded before the number may be overwritten below, so the test sees what the writer passed
    // in. A null keep duration becomes false and zero.
    self->calls_.firstNonElapsedUpdates.push_back(
        {REDASequenceNumber_toInt64(firstNonElapsedSn), newKeepDuration != nullptr,
         newKeepDuration != nullptr ? *newKeepDuration : QAVClockTime_ZERO});
    // The number only moves forward: with 8 set, an incoming 5 becomes 8, while 8 or 10 stays as
    // it is. The configured result is returned in either case.
    if (self->firstNonElapsedAdvanceTo_ > REDASequenceNumber_toInt64(firstNonElapsedSn)) {
        REDASequenceNumber_fromInt64(firstNonElapsedSn, self->firstNonElapsedAdvanceTo_);
    }
    return self->firstNonElapsedResult_;
}

int RecordingWriterListeners::onKeepDurationChange(COMMENDWriterSampleListener *listener,
                                                   const COMMENDPresHandle *writerHandle,
                                                   const QAVClockTime *keepDuration, const QAVClockTime *,
                                                   REDAWorker *) {
    RecordingWriterListeners *self = of(listener->listenerData);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->calls_.writerHandles.push_back(*writerHandle);
    self->calls_.keepDurationChanges.push_back(*keepDuration);
    return 1;
}

int RecordingWriterListeners::onDestinationUnreachable(COMMENDWriterSampleListener *listener,
                                                       const COMMENDPresHandle *writerHandle,
                                                       const MIGGuid *remoteReaderGuid,
                                                       const QAVNetioLocator *locator, REDAWorker *) {
    RecordingWriterListeners *self = of(listener->listenerData);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->calls_.writerHandles.push_back(*writerHandle);
    // This list and the next grow together, so the same index in both belongs to the same call.
    self->calls_.unreachable.push_back(*locator);
    self->calls_.unreachableReaders.push_back(*remoteReaderGuid);
    return self->unreachableResult_;
}

int RecordingWriterListeners::onSendWindowChange(COMMENDWriterSampleListener *listener,
                                                 const COMMENDPresHandle *writerHandle,
                                                 int32_t *samplesPerHeartbeat, int32_t newWindowSize,
                                                 REDAWorker *) {
    RecordingWriterListeners *self = of(listener->listenerData);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->calls_.writerHandles.push_back(*writerHandle);
    self->calls_.sendWindowChanges.push_back(newWindowSize);
    // The window size is recorded whether or not an answer is set.
    if (self->samplesPerHeartbeat_ >= 0) {
        *samplesPerHeartbeat = self->samplesPerHeartbeat_;
    }
    return 1;
}

int RecordingWriterListeners::onRemoteReaderInactive(COMMENDWriterActivityListener *listener,
                                                     const void *remoteReaderRO, REDAWorker *) {
    RecordingWriterListeners *self = of(listener->listenerData);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // The untyped pointer is read as a COMMENDPresHandle, so the readers must have been registered
    // with one as their data. The handle is copied, not the pointer.
    self->calls_.inactiveReaders.push_back(*static_cast<const COMMENDPresHandle *>(remoteReaderRO));
    return 1;
}

int RecordingWriterListeners::onRemoteReaderActive(COMMENDWriterActivityListener *listener,
                                                   const void *remoteReaderRO, REDAWorker *) {
    RecordingWriterListeners *self = of(listener->listenerData);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->calls_.activeReaders.push_back(*static_cast<const COMMENDPresHandle *>(remoteReaderRO));
    return 1;
}

int RecordingWriterListeners::onAckModeChanged(COMMENDWriterActivityListener *listener,
                                               const COMMENDPresHandle *, int somePositive,
                                               int someNonPositive, REDAWorker *) {
    RecordingWriterListeners *self = of(listener->listenerData);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // Any nonzero value counts as true, so tests compare booleans and not the exact integers.
    self->calls_.ackModeChanges.push_back({somePositive != 0, someNonPositive != 0});
    return 1;
}

int RecordingWriterListeners::onNewWriterLocatorPair(COMMENDWriterStatusListener *listener,
                                                     const COMMENDPresHandle *, uint32_t writerKey,
                                                     const QAVNetioLocator *locator, REDAWorker *) {
    RecordingWriterListeners *self = of(listener->listenerData);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // The key and a copy of the locator are kept as one pair; the writer handle is ignored.
    self->calls_.newLocatorPairs.push_back({writerKey, *locator});
    return 1;
}

int RecordingWriterListeners::onDeletedWriterLocatorPair(COMMENDWriterStatusListener *listener,
                                                         const COMMENDPresHandle *, uint32_t writerKey,
                                                         const QAVNetioLocator *locator, REDAWorker *) {
    RecordingWriterListeners *self = of(listener->listenerData);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // Deletions have their own list and take nothing out of newLocatorPairs, so a pair that came
    // and went shows up in both.
    self->calls_.deletedLocatorPairs.push_back({writerKey, *locator});
    return 1;
}
