// Drives input-chosen received DATA and batches into a real keyless reader queue of {id, value}
// samples: stores them into entries, then gives every entry back.
//
// Input layout: [mode] [inline QoS length, 2 octets LE] [sample-info list length, 2 octets LE]
// [inline QoS] [sample-info list] [serialized data]. mode bit 0 makes a batch; bit 1 stores in
// two calls (made and counted first, deserialized afterwards); bit 2 uses the queue that drops
// samples already delivered by their virtual writer, from a matched writer; bit 3 is the
// submessage's little-endian flag; bit 4 its inline-QoS flag; bit 5 runs the reader's content
// filter on the serialized form. Every section lies in a buffer of exactly its size, so a read
// past one is caught by the address sanitizer. Whatever the message holds, a failed store leaves
// the list empty, and once the entries are back no sample exists and none is lent.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "commend/reader/reader_service.h"
#include "fuzz/received_sections.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/tests/ps_pair_type.h"
#include "wire/cdr/stream.h"

namespace {

int readClock(QAVClock *, QAVClockTime *out) {
    *out = QAVClockTime{100, 0};
    return 1;
}

// A filter that reads the sample's first long, so that the stream it is given is exercised.
bool firstLongIsEven(void *, void *, void *, const void *serialized) {
    QAVCdrStream stream = *static_cast<const QAVCdrStream *>(serialized);
    int32_t value = 0;
    return QAVCdrStream_deserializeLong(&stream, &value) && value % 2 == 0;
}

// Two queues made once, one with the virtual-writer list: each must come back to empty after
// every input.
struct Queue {
    prestest::PairEndpoint endpoint;
    PRESTypePlugin plugin;
    QAVClock clock{};
    PRESPsReaderQueue *queue = nullptr;

    explicit Queue(bool virtualWriters) : plugin(prestest::Pair_queuePlugin(0)) {
        clock.getTime = readClock;
        PRESPsReaderQueueProperty property;
        PRESPsReaderQueueProperty_setDefault(&property);
        property.durableState.filterRedundantSamples = virtualWriters ? 1 : 0;
        queue = PRESPsReaderQueue_new(&property, &plugin, &endpoint, &clock, nullptr, nullptr, nullptr);
        if (queue == nullptr) {
            abort();
        }
    }
};

Queue &queueOf(bool virtualWriters) {
    static Queue plain(false);
    static Queue checked(true);
    return virtualWriters ? checked : plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzReceivedSections in;
    if (!FuzzReceivedSections_split(&in, data, size)) {
        return 0;
    }
    const uint8_t mode = in.mode;
    const FuzzSection &inlineQos = in.inlineQos, &infos = in.infos, &payload = in.payload;

    const bool batch = (mode & 0x01) != 0;
    const bool virtualWriters = (mode & 0x04) != 0;
    COMMENDReceivedSample received{};
    MIGGeneratorSample &sample = received.sample;
    sample.sequenceNumber = {0, 10};
    sample.flags = (uint8_t)(((mode & 0x08) != 0 ? 0x01 : 0) | ((mode & 0x10) != 0 ? 0x02 : 0) |
                             (payload.length > 0 ? 0x04 : 0));
    sample.sourceTimestamp = {50, 0};
    sample.timestampValid = 1;
    sample.receivedPayload = {payload.length, payload.pointer()};
    sample.inlineQos = {inlineQos.length, inlineQos.pointer()};
    if (batch) {
        sample.sampleInfo = {infos.length, infos.octets.get()};
    }
    received.firstSampleSequenceNumber = sample.sequenceNumber;
    received.coherentSetSequenceNumber = REDA_SEQUENCE_NUMBER_UNKNOWN;

    Queue &queue = queueOf(virtualWriters);
    PRESPsReaderQueue *q = queue.queue;
    PRESContentFilterPolicy filter{};
    filter.doFilter = 1;
    filter.evaluateOnSerialized = firstLongIsEven;
    const bool serializedFilter = (mode & 0x20) != 0;
    const int32_t tag = queue.plugin.tag;
    if (serializedFilter) {
        queue.plugin.tag = PRES_PS_READER_QUEUE_SERIALIZED_FILTER_TAG;
        q->contentFilter = &filter;
    }
    PRESPsReaderQueueRemoteWriterQueue writer{};
    writer.writerGuid.objectId = 0x102;
    writer.virtualWriterGuid.objectId = 0x102;
    writer.lifespan = QAVClockTime_INFINITE;

    REDAInlineList entries;
    REDAInlineList_init(&entries);
    PRESPsReaderQueueRemoteWriterQueue *from = virtualWriters ? &writer : nullptr;
    int32_t reason = 0;
    int32_t count = 0;
    int ok;
    if ((mode & 0x02) != 0) {
        ok = PRESPsReaderQueue_storeSampleToEntry(q, &reason, &count, &entries, from, &received, 0, batch,
                                                  virtualWriters, 1, 0);
        if (ok) {
            count = 0;
            ok = PRESPsReaderQueue_storeSampleToEntry(q, &reason, &count, &entries, from, &received, 0, batch,
                                                      0, 0, 1);
        }
    } else {
        ok = PRESPsReaderQueue_storeSampleToEntry(q, &reason, &count, &entries, from, &received, 0, batch,
                                                  virtualWriters, 1, 1);
    }
    if (!ok && REDAInlineList_getSize(&entries) != 0) {
        abort();
    }
    if (ok && (mode & 0x02) == 0 && q->allocatedSampleCount != count) {
        abort();
    }
    PRESPsReaderQueue_returnEntryList(q, &entries, nullptr, nullptr);
    q->contentFilter = nullptr;
    queue.plugin.tag = tag;
    if (q->allocatedSampleCount != 0 || queue.endpoint.lent != 0) {
        abort();
    }
    return 0;
}
