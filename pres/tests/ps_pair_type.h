#pragma once
// A small keyed type for tests that put samples into a real writer history: {id (the key),
// value}, serialized as two CDR longs behind the encapsulation header, its key hash the id in
// octet 3.

#include <cstdint>
#include <string>

#include "wire/cdr/type_plugin.h"

namespace prestest {

struct Pair {
    int32_t id;
    int32_t value;
};

// The type plug-in of Pair (type name "Pair").
PRESTypePlugin Pair_plugin();

// The octets a sample {id, value} serializes to with little-endian CDR, header included.
std::string Pair_serialized(int32_t id, int32_t value);

}  // namespace prestest
