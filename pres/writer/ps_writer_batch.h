#pragma once
// Batching writers: samples serialized into the batch in progress in the writer's history, and
// the flushes that turn a batch into history samples and hand them to the writer services (when
// the batch is full, when its maximum flush delay passes, on request).
//
// Each batching writer with a finite maximum flush delay keeps at most one flush event on its
// publisher's batch event generator: posted for the first sample's time plus the delay when a
// batch starts, parked at an infinite time after a flush, and rescheduled by the next batch. The
// service's own callers (the writer's deadline event, the destruction of a batching writer) use
// PRESPsWriter_flushBatchWithCursor and PRESPsWriter_writeBatchWithCursor, declared with the
// service's neighbours (pres/service/ps_neighbours.h).

#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/reda/weak_reference.h"
#include "pres/participant/ps_endpoint.h"

struct MIGOriginalWriterInfo;
struct PRESPsService;
struct PRESWriterHistoryDriver;
struct REDAWorker;

// What a sample is to the batch (passed to the history with it).
constexpr int32_t PRES_PS_WRITER_BATCH_KIND_WRITE = 0;
constexpr int32_t PRES_PS_WRITER_BATCH_KIND_UNREGISTER = 1;
constexpr int32_t PRES_PS_WRITER_BATCH_KIND_DISPOSE = 2;
constexpr int32_t PRES_PS_WRITER_BATCH_KIND_UNREGISTER_DISPOSE = 3;

// The failure reason of a sample the full history could not take into a batch.
constexpr int32_t PRES_RETCODE_WRITER_BATCH_HISTORY_FULL = 0x020D1015;

// The storage of a writer's flush event: the writer's record and its service. The record's
// reference alone identifies the event (with the publisher's flush listener), so that a new post
// reschedules the writer's pending event.
struct PRESPsWriterFlushEventStorage {
    REDAWeakReference writerWR;
    PRESPsService *service;
};
constexpr int32_t PRES_PS_WRITER_FLUSH_EVENT_IDENTITY_SIZE = static_cast<int32_t>(sizeof(REDAWeakReference));

// Puts one sample (kind as above; unregister becomes unregister-with-dispose for a writer that
// disposes unregistered instances) into the writer's batch in progress, flushing first when the
// history asks for it and again when the sample did not fit. A sample that joins a batch in
// progress with a valid instance handle (or of a keyless type) takes no table access and no
// hand-off: only the writer's exclusive area is entered around the serialization, so that a
// flush of another thread never sees the batch half-written. batchDriver: the history driver the
// handle knows (NULL: through the record). identity (four words) and originalWriterInfo may be
// NULL. *failReason: PRES_RETCODE_OK on success; PRES_RETCODE_TIMEOUT when a flush found no room
// in time, PRES_RETCODE_OUT_OF_RESOURCES or PRES_RETCODE_WRITER_BATCH_HISTORY_FULL when the
// batch could not take the sample, else as a write.
bool PRESPsWriter_writeBatchInternal(PRESPsWriter *writer, int32_t *failReason, int32_t kind,
                                     int32_t cookieValue, const uint32_t *identity,
                                     const MIGOriginalWriterInfo *originalWriterInfo, const void *sample,
                                     PRESWriterHistoryDriver *batchDriver,
                                     const PRESPsWriterWriteParams *params, REDAWorker *worker);

// Flushes the writer's batch in progress (nothing to do when there is none). blocking: wait for
// room in the history up to the writer's maximum blocking time; else a full history fails at once
// with PRES_RETCODE_TIMEOUT. *failReason: PRES_RETCODE_OK on success.
bool PRESPsWriter_flushBatchInternal(PRESPsWriter *writer, int32_t *failReason, int32_t blocking,
                                     REDAWorker *worker);
