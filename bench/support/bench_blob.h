#pragma once
// The benchmarks' keyed type of variable payload, "Blob": {id (the key), payload octets},
// serialized as the encapsulation header, the id, the octet count and the octets; its key hash
// the id in octet 3 (so ids 0..255 are distinct instances). The writer's samples point at the
// caller's octets; the reader's own theirs (a BlobSample, its octets in its storage).

#include <cstdint>

#include "pres/reader/ps_reader.h"
#include "wire/cdr/type_plugin.h"

namespace benchsupport {

// The longest payload a Blob carries, in octets.
constexpr int32_t BLOB_PAYLOAD_MAX = 8192;

struct Blob {
    int32_t id;
    int32_t length;  // octets at `octets`, at most BLOB_PAYLOAD_MAX
    const char *octets;
};

// What the reader's queue holds: blob.octets points at storage.
struct BlobSample {
    Blob blob;
    char storage[BLOB_PAYLOAD_MAX];
};

// The serialized size of a Blob of `octets` payload octets, with or without the encapsulation
// header.
uint32_t Blob_serializedSize(uint32_t octets, int includeEncapsulation);

// The type plug-in (type name "Blob").
PRESTypePlugin Blob_plugin();

// Takes what the reader holds and hands each sample with its information to use(blob, info)
// before the loan goes back: the number of samples taken, or -1 when the take failed.
template <typename Use>
int32_t Blob_takeEach(PRESPsReader *reader, REDAWorker *worker, Use use) {
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    int32_t count = 0;
    PRESPsReaderLoanToken token = 0;
    if (!PRESPsReader_take(reader, nullptr, &samples, &count, &infos, &token, -1, PRES_ANY_STATE,
                           PRES_ANY_STATE, PRES_ANY_STATE, worker)) {
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        use(static_cast<const BlobSample *>(samples[i])->blob, *infos[i]);
    }
    if (count > 0) {
        PRESPsReader_finish(reader, samples, count, infos, token, worker);
    }
    return count;
}

// Takes what the reader holds and gives the loan back: the number of samples taken, or -1 when
// the take failed or a sample is not a valid Blob of `length` octets.
int64_t Blob_take(PRESPsReader *reader, int32_t length, REDAWorker *worker);

}  // namespace benchsupport
