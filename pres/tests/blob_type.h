#pragma once
// The large-sample type of the tests and of the interoperability peers (disc/tests/peer/BlobType.idl):
// struct Blob { long id (the key); sequence<octet, BLOB_DATA_BOUND> data; }, serialized as CDR
// behind the encapsulation header. The key's 4 octets fit a key hash: the big-endian id, zero
// padded. Samples keep their data on the heap, sized to what they hold.

#include <cstdint>
#include <vector>

#include "wire/cdr/type_plugin.h"

namespace prestest {

constexpr uint32_t BLOB_DATA_BOUND = 1024 * 1024 + 64;

struct BlobSample {
    int32_t id = 0;
    std::vector<uint8_t> data;
};

// The type plug-in of Blob (type name "Blob").
PRESTypePlugin Blob_plugin();

// The peers' sample n of the given length: octet i is (7 i + n) mod 256.
BlobSample Blob_make(int32_t id, uint32_t length, uint32_t n);

// FNV-1a of the data, as the peers print it (8 hex digits).
uint32_t Blob_hash(const std::vector<uint8_t> &data);

}  // namespace prestest
