#pragma once
// Bucket hashes of a hashed skiplist: the sum of the key's first n 32-bit words, signed
// with wrap-around, modulo the bucket count with truncating division, made non-negative.
// Tables recognise them by address and may evaluate them inline with the same result.

#include <cstdint>

// Requires: bucketCount > 0.
int32_t REDAHashedSkiplist_hashUInt(const void *key, int32_t bucketCount);
int32_t REDAHashedSkiplist_hashUInt2(const void *key, int32_t bucketCount);
int32_t REDAHashedSkiplist_hashUInt3(const void *key, int32_t bucketCount);
int32_t REDAHashedSkiplist_hashUInt4(const void *key, int32_t bucketCount);
int32_t REDAHashedSkiplist_hashUInt5(const void *key, int32_t bucketCount);
