/*
 * Gives tests two ends of the sample path: a reader listener that records what it receives, and a
 * writer-side source that lends samples from memory on request. Each fills a C callback table
 * whose listenerData points back to the object, and the static callbacks recover the object from
 * it. Callbacks and test calls share state under the object's mutex. In the source, a lent sample
 * stays in the map until its loans are returned, even if the test removes it meanwhile.
 */
#include "commend/tests/support/listeners.h"

#include <cstring>

#include "platform/reda/worker.h"

// Recording reader listener ---------------------------------------------------------------------

RecordingReaderListener::RecordingReaderListener() {
    // Callbacks not assigned below stay null. Since listenerData holds this object's address, the
    // object must stay in place for as long as the table is in use.
    memset(&listener_, 0, sizeof(listener_));
    listener_.onNewData = onNewData;
    listener_.listenerData = this;
    listener_.readsInlineQosStream = 1;  // the recorded samples say whether the stream was right
}

RecordedSample RecordedSample_capture(const COMMENDReceivedSample *received,
                                      const REDASequenceNumber *commitSn, int32_t missingCount,
                                      const QAVClockTime *receptionTime,
                                      const COMMENDPresHandle *writerHandle, REDAWorker *worker) {
    const MIGGeneratorSample &s = received->sample;
    RecordedSample r;
    // Zeroes only the bytes ahead of payload: payload is an already constructed string, and
    // overwriting its internals would corrupt it. A plain field declared after payload would not
    // be cleared here.
    memset(static_cast<void *>(&r), 0, offsetof(RecordedSample, payload));
    r.sequenceNumber = s.sequenceNumber;
    r.flags = s.flags;
    r.extraFlags = s.extraFlags;
    // The octets are copied, so the record does not depend on the received buffers after the
    // callback. A null pointer leaves the string empty.
    if (s.receivedPayload.pointer != nullptr) {
        r.payload.assign(s.receivedPayload.pointer, s.receivedPayload.length);
    }
    if (s.inlineQos.pointer != nullptr) {
        r.inlineQos.assign(s.inlineQos.pointer, s.inlineQos.length);
    }
    static const unsigned char zero[16] = {};
    // A key hash counts as present as soon as one of its 16 octets is non-zero.
    r.hasKeyHash = memcmp(s.keyHash.value, zero, sizeof(zero)) != 0;
    r.keyHash = s.keyHash;
    r.timestampValid = s.timestampValid != 0;
    r.sourceTimestamp = s.sourceTimestamp;
    r.writerGuid = received->writerGuid;
    r.readerId = received->readerId;
    const QAVCdrStream *stream = received->inlineQosStream;
    // True only if the stream covers exactly the sample's inline QoS octets and its byte order
    // agrees with flag bit 0x01, where set means little endian. A missing stream gives false.
    r.streamOverInlineQos =
        stream != nullptr && stream->buffer == s.inlineQos.pointer &&
        stream->bufferLength == (int32_t)s.inlineQos.length &&
        stream->byteOrder == ((s.flags & 0x01) ? QAVCdr_LITTLE_ENDIAN : QAVCdr_BIG_ENDIAN);
    r.commitSn = commitSn != nullptr ? *commitSn : REDA_SEQUENCE_NUMBER_ZERO;
    r.missingCount = missingCount;
    r.handle = *writerHandle;
    r.receptionTime = *receptionTime;
    r.thread = worker->name != nullptr ? worker->name : "";
    return r;
}

int RecordingReaderListener::onNewData(COMMENDReaderSampleListener *listener, const MIGSequenceNumberSet *,
                                       const REDASequenceNumber *commitSn, COMMENDReceivedSample *received,
                                       int32_t missingCount, const QAVClockTime *receptionTime,
                                       const COMMENDPresHandle *writerHandle, REDAWorker *worker) {
    RecordingReaderListener *self = static_cast<RecordingReaderListener *>(listener->listenerData);
    // The copy is made before taking the lock, which is then held just for the append and the
    // wake-up.
    RecordedSample r =
        RecordedSample_capture(received, commitSn, missingCount, receptionTime, writerHandle, worker);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->samples_.push_back(r);
    self->changed_.notify_all();
    return 1;
}

std::vector<RecordedSample> RecordingReaderListener::waitFor(size_t count, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also covers samples that arrived before the call. After a timeout the result
    // holds fewer than count samples, so the caller has to check its size.
    changed_.wait_for(lock, bound, [&] { return samples_.size() >= count; });
    return samples_;
}

std::vector<RecordedSample> RecordingReaderListener::samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
}

void RecordingReaderListener::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.clear();
}

// In-memory sample source ----------------------------------------------------------------------

InMemorySampleSource::InMemorySampleSource() {
    memset(&listener_, 0, sizeof(listener_));
    listener_.onDataRequest = onDataRequest;
    listener_.onDataLoanFinish = onDataLoanFinish;
    listener_.listenerData = this;
}

InMemorySampleSource::~InMemorySampleSource() = default;

MIGGeneratorSample *InMemorySampleSource::add(const std::string &payload, const std::string &inlineQos,
                                              uint8_t flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each entry has its own heap allocation, so the sample's address and the pointers into its
    // octets survive later changes to the map.
    auto entry = std::make_unique<Entry>();
    entry->payloadOctets.assign(payload.begin(), payload.end());
    entry->inlineQosOctets.assign(inlineQos.begin(), inlineQos.end());
    // Points into the entry's own vector, so the octets must be assigned first and not resized
    // afterwards.
    entry->payload = {1, (uint32_t)entry->payloadOctets.size(), entry->payloadOctets.data()};
    REDASequenceNumber sn;
    REDASequenceNumber_fromInt64(&sn, next_);
    const VORN_Transport_Buffer qos = {(uint32_t)entry->inlineQosOctets.size(),
                                       entry->inlineQosOctets.data()};
    // Bit 0x02 follows from the presence of inline QoS, so callers need not pass it themselves.
    if (!inlineQos.empty()) {
        flags |= 0x02;
    }
    MIGGeneratorSample_set(&entry->sample, &sn, nullptr, &sn, 0, nullptr, nullptr, nullptr, flags, 0, nullptr,
                           nullptr, inlineQos.empty() ? nullptr : &qos, nullptr, nullptr, nullptr,
                           &entry->payload);
    // Taken before the move below, which leaves entry null.
    MIGGeneratorSample *sample = &entry->sample;
    entries_[next_++] = std::move(entry);
    return sample;
}

void InMemorySampleSource::remove(int64_t sequenceNumber) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(sequenceNumber);
    if (it == entries_.end()) {
        return;
    }
    // A borrower still holds a pointer to a lent sample, so it is just marked: requests no longer
    // find it, and onDataLoanFinish erases it when the last loan comes back.
    if (it->second->loans > 0) {
        it->second->removed = true;
    } else {
        entries_.erase(it);
    }
}

int64_t InMemorySampleSource::next() {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_;
}

void InMemorySampleSource::setFilterMasks(int64_t sequenceNumber, uint32_t rejected, uint32_t unevaluated) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(sequenceNumber);
    // An unknown number is ignored. The masks are stored with the entry and handed out when
    // onDataRequest lends the sample.
    if (it != entries_.end()) {
        it->second->filterMasks[0] = rejected;
        it->second->filterMasks[1] = unevaluated;
    }
}

int InMemorySampleSource::outstandingLoans() {
    std::lock_guard<std::mutex> lock(mutex_);
    int loans = 0;
    // Removed samples that are still lent remain in the map, so their loans count here too.
    for (const auto &e : entries_) {
        loans += e.second->loans;
    }
    return loans;
}

int InMemorySampleSource::loansGiven() {
    std::lock_guard<std::mutex> lock(mutex_);
    return loansGiven_;
}

int InMemorySampleSource::strayReturns() {
    std::lock_guard<std::mutex> lock(mutex_);
    return strayReturns_;
}

std::vector<int64_t> InMemorySampleSource::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int InMemorySampleSource::onDataRequest(COMMENDWriterSampleListener *listener,
                                        MIGGeneratorSample **sampleLoan, int32_t *found,
                                        REDASequenceNumber *firstAvailableSn,
                                        REDASequenceNumber *sequenceNumber,
                                        REDASequenceNumber *firstVirtualSn,
                                        REDASequenceNumber *virtualSequenceNumber, const QAVClockTime *,
                                        const COMMENDPresHandle *, const REDASequenceNumber *requestedSn,
                                        int32_t, uint32_t *filterMasks, const QAVClockTime *, REDAWorker *) {
    InMemorySampleSource *self = static_cast<InMemorySampleSource *>(listener->listenerData);
    std::lock_guard<std::mutex> lock(self->mutex_);
    const int64_t requested = REDASequenceNumber_toInt64(requestedSn);
    // Recorded before the lookup, so requests for samples that are not held are listed as well.
    self->requests_.push_back(requested);
    *found = 0;
    // The held samples: the removed ones still lent do not count. The first held, and what is
    // reported after the request: the next held sample past it, else the request itself when held,
    // else the last number given (found by key: a source of thousands serves every request).
    const auto heldFrom = [self](std::map<int64_t, std::unique_ptr<Entry>>::const_iterator it) {
        while (it != self->entries_.end() && it->second->removed) {
            ++it;
        }
        return it;
    };
    const auto firstHeld = heldFrom(self->entries_.begin());
    // With nothing held, first is one past reported: if next_ is 9, they are 9 and 8, which
    // describes an empty range.
    int64_t first = self->next_;
    int64_t reported = self->next_ - 1;
    if (firstHeld != self->entries_.end()) {
        first = firstHeld->first;
        // With 3, 5 and 8 held and next_ at 9, a request for 4 reports 5 and finds nothing, while
        // a request for 8 has no later sample, reports 8 and lends it. A request for 9 keeps the
        // default, 8.
        const auto later = heldFrom(self->entries_.upper_bound(requested));
        const auto same = self->entries_.find(requested);
        if (later != self->entries_.end()) {
            reported = later->first;
        } else if (same != self->entries_.end() && !same->second->removed) {
            reported = requested;
        }
    }
    // The virtual numbers run with the sequence numbers here.
    REDASequenceNumber_fromInt64(firstAvailableSn, first);
    REDASequenceNumber_fromInt64(firstVirtualSn, first);
    REDASequenceNumber_fromInt64(sequenceNumber, reported);
    REDASequenceNumber_fromInt64(virtualSequenceNumber, reported);
    auto it = self->entries_.find(requested);
    if (it != self->entries_.end() && !it->second->removed) {
        *found = 1;
        *sampleLoan = &it->second->sample;
        // The count keeps the entry alive while the caller uses the pointer; each loan needs one
        // matching onDataLoanFinish.
        ++it->second->loans;
        ++self->loansGiven_;
        // The caller may pass no mask array, and the masks are written only when a sample is lent.
        if (filterMasks != nullptr) {
            filterMasks[0] = it->second->filterMasks[0];
            filterMasks[1] = it->second->filterMasks[1];
        }
    }
    // Returns 1 even when nothing was lent; the caller learns that from found.
    return 1;
}

void InMemorySampleSource::onDataLoanFinish(COMMENDWriterSampleListener *listener, MIGGeneratorSample *sample,
                                            const COMMENDPresHandle *, REDAWorker *) {
    InMemorySampleSource *self = static_cast<InMemorySampleSource *>(listener->listenerData);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // A sample lent carries its own number (looked up by it: the sources hold thousands).
    auto it = self->entries_.find(REDASequenceNumber_toInt64(&sample->sequenceNumber));
    // The number only suggests an entry; the address decides. If they disagree, a scan looks for
    // the entry that really owns this sample.
    if (it == self->entries_.end() || &it->second->sample != sample) {
        it = self->entries_.begin();
        while (it != self->entries_.end() && &it->second->sample != sample) {
            ++it;
        }
    }
    if (it != self->entries_.end() && it->second->loans > 0) {
        // With two loans on a removed sample, the first return leaves one and keeps the entry, and
        // the second reaches zero and erases it.
        if (--it->second->loans == 0 && it->second->removed) {
            self->entries_.erase(it);
        }
        return;
    }
    // Reached when the sample belongs to no entry or its entry has no loan open, as after
    // returning it twice.
    ++self->strayReturns_;
}
