#pragma once
// The memory of fragment reassembly: every local reader that reassembles fragmented samples
// owns one COMMENDFragmentedSampleTableResourcePool, from which the fragmented sample tables of
// its remote writers draw their sample nodes, fragment bitmaps and reassembly buffers. The
// pool is created with the reader (in its COMMENDLocalReaderRO) and deleted with it, and is
// used under the reader's exclusive area: its buffer pools are single-threaded.

#include <cstdint>

#include "platform/log/log.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/sequence_number.h"
#include "wire/cdr/sequence_number_set.h"

// The six settings of a pool, as the reader property holds them.
struct COMMENDFragmentedSampleTableProperty {
    int32_t initialFragmentedSamples;      // sample nodes (and pooled buffers) made at once
    int32_t maxFragmentedSamples;          // the most the pool ever holds; -1 no limit
    int32_t maxFragmentedSamplesPerTable;  // the most pending samples of one table (signed: -1 admits none)
    int32_t maxFragmentsPerSample;         // -1 no limit
    int32_t sampleDataSize;                // octets of a pooled reassembly buffer; -1: heap buffers
    int32_t sampleInlineQosSize;           // octets of a pooled inline-QoS buffer; -1: heap buffers
};

struct FragmentBitmapNode;

// One block of 256 fragment indices of a pending sample.
struct FragmentBitmapNode {
    FragmentBitmapNode *next;
    FragmentBitmapNode *previous;
    MIGSequenceNumberSet bitmap;  // base {0, 256 k} for block k, 256 bits; set: received
};

// One pending sample.
struct FragmentedSampleNode {
    FragmentedSampleNode *lower;   // toward the next lower sequence number
    FragmentedSampleNode *higher;  // toward the next higher one
    REDASequenceNumber sequenceNumber;
    int32_t fragmentSize;   // octets
    int32_t fragmentCount;  // ceil(sample size / fragment size)
    FragmentBitmapNode *firstBitmap;
    int32_t sampleSize;  // octets
    char *sampleData;    // from sampleDataPool, else an 8-aligned heap block
    int32_t inlineQosLength;
    char *inlineQos;  // from sampleParamsPool, else a heap block; NULL until stored
};

struct COMMENDFragmentedSampleTableResourcePool {
    COMMENDFragmentedSampleTableProperty property;
    REDAFastBufferPool *sampleInfoNodePool;  // FragmentedSampleNode
    REDAFastBufferPool *bitmapNodePool;      // FragmentBitmapNode
    REDAFastBufferPool *sampleDataPool;      // NULL when sampleDataSize is -1
    REDAFastBufferPool *sampleParamsPool;    // NULL when sampleInlineQosSize is -1
    int32_t tableCount;                      // tables made on the pool and not yet deleted
};

// NULL when there is no room or one of its buffer pools cannot be made ("!create %s\n" with
// the pool's name).
COMMENDFragmentedSampleTableResourcePool *COMMENDFragmentedSampleTableResourcePool_new(
    const COMMENDFragmentedSampleTableProperty *property);
// Frees the pool and its buffer pools; refused ("!delete %s\n") while a table still uses it.
// NULL is ignored.
void COMMENDFragmentedSampleTableResourcePool_delete(COMMENDFragmentedSampleTableResourcePool *pool);
