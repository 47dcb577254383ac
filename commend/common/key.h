#pragma once
// Comparators of the reliability services' tables, each (left, right) -> -1, 0 or 1 as a
// REDAOrderedDataType wants, and the orderings that the facade and the flow controllers hand
// to the job dispatcher.
//
// The byte comparators COMMENDKey_compareN order whole records octet by octet, unsigned, in
// memory order. Their number is the record's size in the 32-bit layout; here each
// compares the real size of the record it serves (see the services' headers), so whoever
// fills such a record zeroes it first, padding included.

#include <cstdint>

#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/sequence_number.h"
#include "platform/reda/weak_reference.h"

// How a service sizes one of its tables: the record pool's growth and the number of hash
// buckets (below 4: one bucket).
struct COMMENDServiceTableProperty {
    REDAFastBufferPoolGrowthProperty table;
    int32_t hashBucketCount;
};

// {16, -1, -1} and one bucket: what a service takes without a property.
constexpr COMMENDServiceTableProperty COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT = {{16, -1, -1}, 1};

// {unsigned 32-bit, signed 32-bit, weak reference}: the anonymous writer's group key.
struct COMMENDKeyUIntIntWeakReference {
    uint32_t first;
    int32_t second;
    REDAWeakReference reference;
};

// {unsigned 32-bit, weak reference}.
struct COMMENDKeyUIntWeakReference {
    uint32_t first;
    REDAWeakReference reference;
};

// {unsigned 32-bit, weak reference, weak reference}.
struct COMMENDKeyUIntTwoWeakReferences {
    uint32_t first;
    REDAWeakReference reference1;
    REDAWeakReference reference2;
};

// The first word unsigned, then (where present) the second signed, then the weak references
// with REDAWeakReference_compare.
int32_t COMMENDKey_compareUIntIntWeakReference(const void *left, const void *right);
int32_t COMMENDKey_compareUIntWeakReference(const void *left, const void *right);
int32_t COMMENDKey_compareUIntTwoWeakReferences(const void *left, const void *right);

// Octet comparators; the record each serves is named in the services' headers.
int32_t COMMENDKey_compare24(const void *left, const void *right);   // anonymous writer's remote reader
int32_t COMMENDKey_compare44(const void *left, const void *right);   // anonymous writer's group
int32_t COMMENDKey_compare96(const void *left, const void *right);   // anonymous writer's writer (RW)
int32_t COMMENDKey_compare144(const void *left, const void *right);  // anonymous reader's reader
int32_t COMMENDKey_compare272(const void *left, const void *right);  // anonymous writer's writer (RO)

// Two REDASequenceNumbers given by pointer, the larger first; a NULL pointer before a
// non-NULL one, two NULL pointers equal.
int32_t COMMENDSequenceNumber_compareDescending(const void *left, const void *right);

// Two 4-byte keys by pointer, octet by octet unsigned in memory order; a NULL pointer below a
// non-NULL one, two NULL pointers equal. The facades give it to their job dispatcher as its
// thread-key comparison.
int32_t COMMENDUtil_compareFourBytesOrNull(const void *left, const void *right);
