#pragma once
// A local writer of the presentation layer: the write path and writer-side content filtering.
//
// PRESPsWriter_write (declared with its parameter record in pres/participant/ps_endpoint.h, where
// the participant's own channels see it) claims the writer's record for the whole call, adds the
// sample to the writer's history, waits for room when the history is full (bounded by the
// writer's maximum blocking time, counted from the start of the call), and hands every sample
// the history produced to the reliability engine's writer services.

#include <cstdint>

#include "pres/participant/ps_endpoint.h"

struct QAVCdrStream;
struct REDACursor;
struct REDAWorker;

// Evaluates, for one writer, the content filters of the matched remote readers it filters for
// ("pres filtered writer remote reader" records under the writer's key, walked with
// filteredCursor; the remote readers reached with remoteReaderCursor; both cursors started by
// the caller). filterResult[0] gets bit n for each reader of filter index n (0 to 31) the
// sample does not pass, filterResult[1] bit n % 32 for each reader whose record is gone. A
// user sample goes to the filters' evaluate operation, a serialized one (serialized true,
// sample a QAVCdrStream positioned at the data) to their serialized-evaluate operation. False,
// logged "!modify %s" "pres psRemoteReader", when a remote reader's record cannot be claimed.
bool PRESPsService_filterRemoteReaders(REDACursor *filteredCursor, const PRESPsServiceEndpointKey *writerKey,
                                       REDACursor *remoteReaderCursor, bool serialized, const void *sample,
                                       uint32_t filterResult[2]);

// The failure reason of a history failure the write does not wait on, logged as it says:
// 4 -> 0x020D1003 "collator out of resources", 5 -> 0x020D1009 "!collator write no instance",
// 7 -> 0x020D100C (0x020D100D when the caller gave the source timestamp) "!timestamp order",
// anything else -> 0x020D1001 "!collator addWrite", except a history that is unavailable and a
// sample the type plug-in refused, both said once below. Reason 8 (lifespan expired) is no failure.
int32_t PRESPsWriter_getWriteFailReason(int32_t historyReason, bool sourceTimestampGiven);
