/*
 * Maps a key to a bucket by adding its leading 32-bit words and reducing the sum. The exported
 * functions differ only in how many words they read, so the key must hold at least that many.
 */
#include "platform/reda/bucket_hash.h"

#include <cstring>

namespace {

int32_t REDAHashedSkiplist_hashWords(const void *key, int wordCount, int32_t bucketCount) {
    // Summed unsigned so that the wrap-around is defined; the sum is then read as signed.
    uint32_t sum = 0;
    for (int i = 0; i < wordCount; ++i) {
        uint32_t word;
        // Copying the word allows a key of any alignment.
        memcpy(&word, (const char *)key + i * sizeof(word), sizeof(word));
        sum += word;
    }
    // A sum of 0xfffffff9 reads as -7; with 5 buckets -7 % 5 is -2, giving bucket 2.
    int32_t bucket = (int32_t)sum % bucketCount;
    return bucket < 0 ? -bucket : bucket;
}

}  // namespace

int32_t REDAHashedSkiplist_hashUInt(const void *key, int32_t bucketCount) {
    return REDAHashedSkiplist_hashWords(key, 1, bucketCount);
}

int32_t REDAHashedSkiplist_hashUInt2(const void *key, int32_t bucketCount) {
    return REDAHashedSkiplist_hashWords(key, 2, bucketCount);
}

int32_t REDAHashedSkiplist_hashUInt3(const void *key, int32_t bucketCount) {
    return REDAHashedSkiplist_hashWords(key, 3, bucketCount);
}

int32_t REDAHashedSkiplist_hashUInt4(const void *key, int32_t bucketCount) {
    return REDAHashedSkiplist_hashWords(key, 4, bucketCount);
}

int32_t REDAHashedSkiplist_hashUInt5(const void *key, int32_t bucketCount) {
    return REDAHashedSkiplist_hashWords(key, 5, bucketCount);
}
