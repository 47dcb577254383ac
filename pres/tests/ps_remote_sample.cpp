#include "pres/tests/ps_remote_sample.h"

#include <cstring>
#include <string>

#include "commend/reader/reader_service.h"
#include "pres/service/ps_neighbours.h"
#include "pres/tests/cst_collator_fixture.h"
#include "pres/tests/ps_pair_type.h"

namespace prestest {

PsRemoteSampleOutcome PsRemoteSample_deliver(PRESCstReaderCollator *collator,
                                             PRESCstReaderCollatorRemoteWriterQueue *writerQueue, int64_t sn,
                                             int32_t id, int32_t value, const QAVClockTime &now) {
    std::string payload = Pair_serialized(id, value);
    COMMENDReceivedSample received;
    std::memset(&received, 0, sizeof(received));
    REDASequenceNumber_fromInt64(&received.sample.sequenceNumber, sn);
    received.sample.virtualSequenceNumber = REDA_SEQUENCE_NUMBER_UNKNOWN;
    received.sample.thirdSequenceNumber = REDA_SEQUENCE_NUMBER_UNKNOWN;
    received.sample.keyHash.length = 16;
    received.sample.flags = 0x01 | 0x04;  // little endian, serialized data
    received.sample.receivedPayload.length = static_cast<uint32_t>(payload.size());
    received.sample.receivedPayload.pointer = payload.data();
    received.sample.contentFilterInfoOffset = -1;
    received.firstSampleSequenceNumber = received.sample.sequenceNumber;
    received.coherentSetSequenceNumber = REDA_SEQUENCE_NUMBER_UNKNOWN;
    received.sampleCount = 1;
    received.writerGuid = writerQueue->writerGuid;

    // Received in order: the window starts at the sample and everything up to it is committed.
    MIGSequenceNumberSet window{};
    window.base = received.sample.sequenceNumber;
    REDASequenceNumber commit;
    REDASequenceNumber_fromInt64(&commit, sn + 1);
    PsRemoteSampleOutcome o;
    int32_t lost = 0;
    int32_t rejected = 0;
    int32_t reason = 0;
    MIGKeyHash key{};
    key.length = 16;
    int32_t word = 0;
    uint16_t mask = 0;
    PRESQuerySlotChanges changes{};
    o.taken = PRESCstReaderCollator_newData(collator, &o.dataAvailable, &lost, &rejected, &reason, &key,
                                            &word, writerQueue, &window, &commit, 1, &received, 0, -1, &now,
                                            &now, &mask, &changes, nullptr);
    return o;
}

PRESInstanceState PsRemoteSample_instanceState(const PRESCstReaderCollator *collator, int32_t id) {
    const MIGKeyHash wanted = CstCollator_keyHash(id);
    for (const PRESCstReaderCollatorInstance *instance = collator->stateHead; instance != nullptr;
         instance = instance->stateNext) {
        if (std::memcmp(instance->instanceEntry->keyHash.value, wanted.value, sizeof(wanted.value)) == 0) {
            return instance->instanceState;
        }
    }
    return 0;
}

}  // namespace prestest
