#pragma once
// The instance operations of a local writer: registering, disposing and unregistering an
// instance, getting an instance's key and looking an instance up by its key. Dispose and
// unregister add a sample to the writer's history as a write does and hand what it produced to
// the engine's writer services, waiting for room like a write.
//
// The writer's entity kind decides what these operations do: a keyless writer (kinds 0x03,
// 0x04, 0x3C) registers, disposes and unregisters nothing and succeeds; get-key and lookup work
// for the keyed kinds 0x02, 0x07 and 0x3D only. The type's key kind picks the history operation:
// 1 works on the 16-octet key hash, 2 on the key sample.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "writer_history/pres_common/pres_common.h"

struct MIGOriginalWriterInfo;
struct PRESPsService;
struct PRESPsServiceWriterRW;
struct PRESPsWriter;
struct PRESPsWriterWriteParams;
struct REDACursor;
struct REDAWorker;

// Registers the instance of keySample (with key kind 1: the 16 key-hash octets keySample points
// at) without adding a sample; *handle receives its handle (the nil handle from a keyless writer
// or a type without key). sourceTimestamp NULL: now.
bool PRESPsWriter_registerInstance(PRESPsWriter *writer, PRESInstanceHandle *handle, const void *keySample,
                                   const QAVClockTime *sourceTimestamp, REDAWorker *worker);

// Disposes the instance of the parameters' handle (or of the sample when the handle is not
// valid and zero), waiting for room up to the writer's maximum blocking time. identity: NULL or
// four host-order words. *failReason: 0x020D1001 unless a code of its own applies: 0x020D100A
// (no room in time), 0x020D1009 (no such instance), 0x020D1003 (out of resources), 0x020D100C
// or, with a source timestamp given, 0x020D100D (timestamp order).
bool PRESPsWriter_disposeInternal(PRESPsWriter *writer, int32_t *failReason, const uint32_t *identity,
                                  const MIGOriginalWriterInfo *originalWriterInfo, const void *sample,
                                  const PRESPsWriterWriteParams *params, REDAWorker *worker);

// The dispose within a claim of the writer's record that the caller holds (through cursor) and
// keeps: waits count from startTime; with nonBlocking set, a full history fails at once with
// 0x020D100A ("would have blocked") instead of waiting.
bool PRESPsWriter_disposeWithCursor(int32_t *failReason, PRESPsService *service,
                                    PRESPsServiceWriterRW *writer, REDACursor *cursor,
                                    const uint32_t *identity, const MIGOriginalWriterInfo *originalWriterInfo,
                                    const PRESInstanceHandle *instance, const void *sample,
                                    const QAVClockTime *startTime, const QAVClockTime *sourceTimestamp,
                                    int32_t nonBlocking, REDAWorker *worker);

// Unregisters the instance without disposing it, within a claim of the writer's record that the
// caller holds: what the writer's deletion sends for an instance the application disposed already.
bool PRESPsWriter_unregisterWithCursor(int32_t *failReason, PRESPsServiceWriterRW *writer, REDACursor *cursor,
                                       const PRESInstanceHandle *instance, const QAVClockTime *startTime,
                                       REDAWorker *worker);

// Unregisters the instance (preceded by a dispose when the writer disposes unregistered
// instances; when that dispose fails nothing is unregistered). Fail reasons as the dispose's.
bool PRESPsWriter_unregisterInstance(PRESPsWriter *writer, int32_t *failReason, const uint32_t *identity,
                                     const void *sample, const PRESInstanceHandle *instance,
                                     const QAVClockTime *sourceTimestamp, REDAWorker *worker);

// Fills keySample (with key kind 1: 16 key-hash octets) with the key of the instance; 0x020D1009
// when the history does not know it. Writers of the kinds that are not keyed succeed untouched.
bool PRESPsWriter_getWriterKey(PRESPsWriter *writer, int32_t *failReason, void *keySample,
                               const PRESInstanceHandle *instance, REDAWorker *worker);

// *handle: the instance of keySample when the history knows it, else the nil handle.
void PRESPsWriter_lookupInstance(PRESPsWriter *writer, const void *keySample, PRESInstanceHandle *handle,
                                 REDAWorker *worker);
