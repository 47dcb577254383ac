#pragma once
// A small keyed type for tests that put samples into a real writer history: {id (the key),
// value}, serialized as two CDR longs behind the encapsulation header, its key hash the id in
// octet 3.

#include <cstdint>
#include <string>

#include "platform/osapi/clock.h"
#include "wire/cdr/type_plugin.h"
#include "writer_history/driver/driver.h"

namespace prestest {

struct Pair {
    int32_t id;
    int32_t value;
};

// The type plug-in of Pair (type name "Pair").
PRESTypePlugin Pair_plugin();

// What the reader queues ask of a type beyond Pair_plugin: samples made, lent and copied, data
// and keys deserialized, key hashes from serialized data. Its endpoint data is a PairEndpoint,
// which counts every sample so a test can see that a queue gave back all it took.
struct PairEndpoint {
    int32_t created = 0;     // by createSample
    int32_t destroyed = 0;   // by destroySample
    int32_t lent = 0;        // by getSample, not yet returned
    int32_t lendLimit = -1;  // getSample fails once lent reaches it; -1 no limit
    int32_t lendFailures = 0;
};

// key kind 1 (instances known by their key hash alone) or 2 (the key member serialized).
PRESTypePlugin Pair_queuePlugin(int32_t keyKind);

// The octets a sample {id, value} serializes to with little-endian CDR, header included.
std::string Pair_serialized(int32_t id, int32_t value);

// Writes the pair into a writer history as the writer's write operation does (little-endian,
// no filter, source and reception time both time, the cookie when one is given) and gives back
// the loans of the samples the history returns. The driver's answer; its fail reason in
// *failReason when that is given. The pair must outlive the history's use of it.
int Pair_addWrite(PRESWriterHistoryDriver *driver, const Pair *pair, QAVClockTime time,
                  const WriterHistoryBuffer *cookie, int32_t *failReason, REDAWorker *worker);

}  // namespace prestest
