#pragma once
// The fragmented sample table of one {local reader, remote writer} pair: the samples of that
// writer that have arrived only in part, each with a buffer of the whole serialized sample,
// its inline QoS and a bitmap of the fragments received so far. Its memory comes from the
// reader's COMMENDFragmentedSampleTableResourcePool; it is used under the reader's exclusive
// area and so has no lock of its own.
//
// Fragment numbers on the wire start at 1; inside the table a fragment is known by its index,
// the number minus 1, and every fragment set the table returns counts indices.
//
// The octets come from the network: nothing a peer sends may make the table write outside a
// buffer or hold unbounded memory. A sample larger than a pooled buffer, or without a pool
// larger than COMMEND_FRAGMENTED_SAMPLE_HEAP_SIZE_MAX, is refused; the heap buffers of one
// table together stay within COMMEND_FRAGMENTED_SAMPLE_TABLE_HEAP_BYTES_MAX; fragments must
// lie inside their sample and their data must cover them without reaching past the sample.

#include <cstdint>

#include "commend/fragment/fragmented_sample_table.h"
#include "platform/reda/sequence_number.h"
#include "wire/cdr/sequence_number_set.h"

// Failure reasons of COMMENDFragmentedSampleTable_assertSample.
constexpr int32_t COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_HEAP = 0;       // heap exhausted
constexpr int32_t COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_EXHAUSTED = 1;  // a limit or pool; make room
constexpr int32_t COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_MISMATCH = 2;   // pending with other sizes
constexpr int32_t COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_TOO_LARGE = 3;  // fragments or octets

// The largest sample reassembled in a heap buffer (readers without pooled buffers), octets.
constexpr int32_t COMMEND_FRAGMENTED_SAMPLE_HEAP_SIZE_MAX = 16 * 1024 * 1024;
// The most octets of heap buffers (samples and inline QoS) one table holds at once.
constexpr int64_t COMMEND_FRAGMENTED_SAMPLE_TABLE_HEAP_BYTES_MAX = 64 * 1024 * 1024;

// {length, octets}: a run of received octets, or a buffer the table owns.
struct COMMENDFragmentedSampleTableBuffer {
    int32_t length;
    const char *pointer;
};

struct COMMENDFragmentedSampleTable {
    FragmentedSampleNode *head;  // the pending sample with the highest sequence number
    FragmentedSampleNode *tail;  // the lowest
    int32_t sampleCount;
    COMMENDFragmentedSampleTableResourcePool *pool;
    int64_t heapBytes;  // octets of the heap buffers its pending samples hold
};

// NULL when there is no room ("no space on heap for structure of size %d bytes\n").
COMMENDFragmentedSampleTable *COMMENDFragmentedSampleTable_new(
    COMMENDFragmentedSampleTableResourcePool *pool);
// Gives back every pending sample and frees the table; NULL is ignored.
void COMMENDFragmentedSampleTable_delete(COMMENDFragmentedSampleTable *table);

// Makes the sample pending (or finds it pending with the same sizes) and stores its inline
// QoS the first time one is given. inlineQos may be NULL. false with *failReason (may be
// NULL) one of COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_*; a failure changes nothing.
bool COMMENDFragmentedSampleTable_assertSample(COMMENDFragmentedSampleTable *table,
                                               const REDASequenceNumber *sequenceNumber, int32_t sampleSize,
                                               int32_t fragmentSize,
                                               const COMMENDFragmentedSampleTableBuffer *inlineQos,
                                               int32_t *failReason);
// Marks fragmentsInSubmessage fragments from fragmentStartingNum (1 is the first) received and
// copies data, the octets of all of them in order, into the sample. Refused, with nothing
// written: a sample that is not pending, fragment number 0, fragments past the sample's count
// or past the reader's limit, data that does not cover the fragments or reaches past the
// sample by more than the 3 octets of submessage padding.
bool COMMENDFragmentedSampleTable_addFragments(COMMENDFragmentedSampleTable *table,
                                               const REDASequenceNumber *sequenceNumber,
                                               uint32_t fragmentStartingNum, int32_t fragmentsInSubmessage,
                                               const COMMENDFragmentedSampleTableBuffer *data);
// true only when the sample is pending and complete: *sample = {sample size, buffer};
// *hasInlineQos 1 with *inlineQos = {length, buffer} when a non-empty inline QoS is stored.
// The buffers stay the table's.
bool COMMENDFragmentedSampleTable_getCompleteSample(COMMENDFragmentedSampleTable *table,
                                                    const REDASequenceNumber *sequenceNumber,
                                                    COMMENDFragmentedSampleTableBuffer *sample,
                                                    int *hasInlineQos,
                                                    COMMENDFragmentedSampleTableBuffer *inlineQos);
// true, also when the sample is not pending.
bool COMMENDFragmentedSampleTable_removeSample(COMMENDFragmentedSampleTable *table,
                                               const REDASequenceNumber *sequenceNumber);
// Removes every pending sample below sequenceNumber; true.
bool COMMENDFragmentedSampleTable_removeSamplesBefore(COMMENDFragmentedSampleTable *table,
                                                      const REDASequenceNumber *sequenceNumber);
// true when the sample is pending and misses a fragment: *fragmentSet is the first block of
// 256 indices that misses one, based at its first missing index, ending at its last missing
// index, a set bit meaning missing.
bool COMMENDFragmentedSampleTable_getMissingFragments(COMMENDFragmentedSampleTable *table,
                                                      const REDASequenceNumber *sequenceNumber,
                                                      MIGSequenceNumberSet *fragmentSet);
// false when the table is empty, else true with the lowest pending sequence number.
bool COMMENDFragmentedSampleTable_getOldestSn(COMMENDFragmentedSampleTable *table,
                                              REDASequenceNumber *sequenceNumber);
// true; *found 1 when a pending sample misses a fragment, with the lowest such sample and its
// missing set as getMissingFragments gives it.
bool COMMENDFragmentedSampleTable_getFirstIncompleteSample(COMMENDFragmentedSampleTable *table, int *found,
                                                           REDASequenceNumber *sequenceNumber,
                                                           MIGSequenceNumberSet *fragmentSet);
