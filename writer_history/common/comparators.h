#pragma once
// The two orders that every writer history shares: instances by key hash and samples by
// sequence number. The durable history names them; the in-memory history's instance index
// and session lists, and the reliability engine's batch lists, use the same functions so
// that both histories walk their records in one order.
//
// Both have the shape of REDAOrderedDataTypeCompareFunction: a skiplist hands them its node's
// data first and the searched key second, so a record that begins with the key compares
// directly with a bare key.

#include <cstdint>

// a and b: records that begin with a MIGKeyHash {16 octets, 32-bit length}. Orders by length,
// then octet by octet (unsigned), over the first min(length, 16) octets; -1, 0 or 1.
int32_t WriterHistoryOdbcPlugin_compareKeyHash(const void *a, const void *b);

// a and b: records that begin with a REDASequenceNumber. The high word as a signed number,
// then the low word as an unsigned one; -1, 0 or 1.
int32_t WriterHistoryOdbcPlugin_compareSequenceNumber(const void *a, const void *b);
