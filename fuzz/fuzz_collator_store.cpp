// Drives input-chosen received DATA and batches into a real keyed reader queue of {id, value}
// samples: stores them into entries, asks for the message's key hash, then gives every entry
// back.
//
// Input layout: [mode] [inline QoS length, 2 octets LE] [sample-info list length, 2 octets LE]
// [inline QoS] [sample-info list] [serialized data]. mode bit 0 makes a batch; bit 1 stores in
// two calls (built and counted first, deserialized afterwards); bit 2 asks for the durable
// check; bit 3 is the submessage's little-endian flag; bit 4 its inline-QoS flag; bit 5 says the
// DATA carries a serialized key instead of data; bit 6 selects key kind 2. Every section lies in
// a buffer of exactly its size, so a read past one is caught by the address sanitizer. Whatever
// the message holds, a failed store leaves the list empty, and once the entries are back nothing
// stays counted or lent.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "commend/reader/reader_service.h"
#include "fuzz/received_sections.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/tests/ps_pair_type.h"

namespace {

int readClock(QAVClock *, QAVClockTime *out) {
    *out = QAVClockTime{100, 0};
    return 1;
}

// One queue per key kind, made once: the queue must come back to empty after every input.
struct Queue {
    prestest::PairEndpoint endpoint;
    PRESTypePlugin plugin;
    QAVClock clock{};
    PRESCstReaderCollator *collator = nullptr;

    explicit Queue(int32_t keyKind) : plugin(prestest::Pair_queuePlugin(keyKind)) {
        clock.getTime = readClock;
        collator = PRESCstReaderCollator_new(nullptr, &plugin, &endpoint, &clock, nullptr, nullptr, nullptr);
        if (collator == nullptr) {
            abort();
        }
    }
};

Queue &queueOf(int keyKind2) {
    static Queue guidKeyed(PRES_TYPEPLUGIN_GUID_KEY);
    static Queue userKeyed(PRES_TYPEPLUGIN_USER_KEY);
    return keyKind2 ? userKeyed : guidKeyed;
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
    COMMENDReceivedSample received{};
    MIGGeneratorSample &sample = received.sample;
    sample.sequenceNumber = {0, 10};
    sample.flags = (uint8_t)(((mode & 0x08) != 0 ? 0x01 : 0) | ((mode & 0x10) != 0 ? 0x02 : 0) |
                             (payload.length > 0 ? ((mode & 0x20) != 0 ? 0x08 : 0x04) : 0));
    sample.sourceTimestamp = {50, 0};
    sample.timestampValid = 1;
    sample.receivedPayload = {payload.length, payload.pointer()};
    sample.inlineQos = {inlineQos.length, inlineQos.pointer()};
    if (batch) {
        sample.sampleInfo = {infos.length, infos.octets.get()};
    }
    received.firstSampleSequenceNumber = sample.sequenceNumber;
    received.coherentSetSequenceNumber = REDA_SEQUENCE_NUMBER_UNKNOWN;

    Queue &queue = queueOf((mode & 0x40) != 0);
    PRESCstReaderCollator *collator = queue.collator;
    REDAInlineList entries;
    REDAInlineList_init(&entries);
    int32_t newSamples = 0;
    int ok;
    if ((mode & 0x02) != 0) {
        ok = PRESCstReaderCollator_storeSampleToEntry(collator, &newSamples, &entries, nullptr, &received, 0,
                                                      batch, (mode & 0x04) != 0, 1, 0);
        if (ok) {
            ok = PRESCstReaderCollator_storeSampleToEntry(collator, &newSamples, &entries, nullptr, &received,
                                                          0, batch, 0, 0, 1);
        }
    } else {
        ok = PRESCstReaderCollator_storeSampleToEntry(collator, &newSamples, &entries, nullptr, &received, 0,
                                                      batch, (mode & 0x04) != 0, 1, 1);
    }
    if (!ok && REDAInlineList_getSize(&entries) != 0) {
        abort();
    }
    if (ok && (mode & 0x02) == 0 && collator->sampleCount != newSamples) {
        abort();
    }
    PRESCstReaderCollator_returnCollatorEntries(collator, &entries, nullptr, nullptr);
    if (collator->sampleCount != 0 || queue.endpoint.lent != 0) {
        abort();
    }

    MIGKeyHash keyHash{};
    if (!PRESCstReaderCollator_getLastInstanceKeyHash(collator, &keyHash, &received)) {
        static const unsigned char zero[16] = {};
        if (keyHash.length != 16 || memcmp(keyHash.value, zero, 16) != 0) {
            abort();
        }
    }
    return 0;
}
