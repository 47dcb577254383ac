#pragma once
// A remote writer's samples reaching a reader's real queue (a keyed reader's collator or a keyless
// reader's queue) through the writer's queue that linking made, as the reader's engine service
// hands them on, and what the collator then holds of an instance. The reader's type must be Pair
// (PsReader_usePairPlugin).

#include <cstdint>

#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/ps_reader_queue_records.h"

namespace prestest {

struct PsRemoteSampleOutcome {
    int taken = 0;
    int dataAvailable = 0;
};

// DATA {id, value} of sequence number sn from the writer of writerQueue, everything before it
// received, at now.
PsRemoteSampleOutcome PsRemoteSample_deliver(PRESCstReaderCollator *collator,
                                             PRESCstReaderCollatorRemoteWriterQueue *writerQueue, int64_t sn,
                                             int32_t id, int32_t value, const QAVClockTime &now);
PsRemoteSampleOutcome PsRemoteSample_deliver(PRESPsReaderQueue *queue,
                                             PRESPsReaderQueueRemoteWriterQueue *writerQueue, int64_t sn,
                                             int32_t id, int32_t value, const QAVClockTime &now);

// The state of the Pair instance of that id (PRES_ALIVE_INSTANCE_STATE, ...); 0 when the collator
// keeps no state for it.
PRESInstanceState PsRemoteSample_instanceState(const PRESCstReaderCollator *collator, int32_t id);

}  // namespace prestest
