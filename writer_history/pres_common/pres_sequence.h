#pragma once
// The presentation layer's variable-length QoS data and its property lookups.
//
// A sequence owns one buffer taken from a REDAFastBufferPool when it is initialised, sized
// once from the resource limits, and the copies write into that buffer: nothing here
// allocates but the writer-history attribute array, which is reused when large enough.
// A copy refuses (FALSE, destination left empty) a source that does not fit the
// destination's buffer rather than write past it.
//
// The lookups are what the participant, the endpoints, the type plug-ins and the writer
// history read their configuration through: exact names, a name under a prefix (or under the
// prefix's parent), a leading part of a key, and the conversion of a writer's property lists
// into the attributes of its history plug-in.

#include <cstdint>

#include "wire/netio/locator.h"
#include "writer_history/plugin/plugin.h"

struct QAVCdrStream;
struct REDAFastBufferPool;

// ---- octet sequences ----

struct PRESSequenceOctet {
    int32_t maximum;  // octets the buffer holds
    int32_t length;
    unsigned char *buffer;
};

// Takes a buffer: maximum = the pool's buffer size, length 0. FALSE when the pool has none.
bool PRESSequenceOctet_initializeFromPool(PRESSequenceOctet *sequence, REDAFastBufferPool *pool);
// Requires: the sequence's buffer (if any) came from pool. Clears the sequence.
bool PRESSequenceOctet_finalizeToPool(PRESSequenceOctet *sequence, REDAFastBufferPool *pool);
// The longer sequence is the larger (lengths as unsigned); equal lengths compare the octets
// as unsigned values, the first difference deciding. 1, 0 or -1.
int PRESSequenceOctet_compare(const PRESSequenceOctet *a, const PRESSequenceOctet *b);
// Copies the length and that many octets; FALSE when the destination's maximum is too small.
bool PRESSequenceOctet_copy(PRESSequenceOctet *destination, const PRESSequenceOctet *source);

// ---- property lists ----

struct PRESProperty {
    char *name;  // into the list's string area, with its NUL
    char *value;
    int32_t propagate;
};

// From a pool, the buffer holds the entry array for maximum entries followed by the string
// area, whose size is the string limit plus 2 octets (the NULs) per entry.
struct PRESSequenceProperty {
    int32_t maximum;  // entries
    int32_t length;
    PRESProperty *entries;
    int32_t stringAreaSize;
    int32_t stringAreaUsed;
    char *stringArea;
};

// The buffer size a pool needs for lists of maximumEntries entries and maximumStringLength
// characters of names and values.
int32_t PRESSequenceProperty_getPoolBufferSize(int32_t maximumEntries, int32_t maximumStringLength);
// FALSE when the pool has no buffer left, or its buffers are smaller than the layout needs.
bool PRESSequenceProperty_initializeFromPool(int32_t maximumEntries, int32_t maximumStringLength,
                                             PRESSequenceProperty *list, REDAFastBufferPool *pool);
// Requires: the list's buffer (if any) came from pool. Clears the list.
bool PRESSequenceProperty_finalizeToPool(PRESSequenceProperty *list, REDAFastBufferPool *pool);
// Packs every source entry's name and value into the destination's string area, in order.
// FALSE (destination empty) when the entries or the strings do not fit.
bool PRESSequenceProperty_copy(PRESSequenceProperty *destination, const PRESSequenceProperty *source);
// Lengths first (as unsigned), then entry by entry the names (as strcmp), the values, and the
// propagate flags (different flags give -1 whatever their values). 1, 0 or -1.
int PRESSequenceProperty_compare(const PRESSequenceProperty *a, const PRESSequenceProperty *b);

// Every lookup accepts a NULL list as an empty one.
// The value of the first entry whose name equals name exactly, or NULL.
const char *PRESSequenceProperty_getValue(const PRESSequenceProperty *list, const char *name);
// From endpointList, else from participantList, else NULL.
const char *PRESSequenceProperty_getValueWithFallback(const PRESSequenceProperty *participantList,
                                                      const PRESSequenceProperty *endpointList,
                                                      const char *name);
// The value read as strtol with base 0 does (decimal, "0x" hexadecimal, leading-0 octal),
// saturated to 32 bits. FALSE when the name is absent or its value does not start with a number.
bool PRESSequenceProperty_getIntValue(const PRESSequenceProperty *list, int32_t *valueOut, const char *name);
// "true", "yes" (any case) and exactly "1" give 1; "false", "no" and exactly "0" give 0.
// FALSE when the name is absent or its value is no boolean word.
bool PRESSequenceProperty_getBooleanValue(const PRESSequenceProperty *list, int32_t *valueOut,
                                          const char *name);
// As getBooleanValue on endpointList, and when that fails on participantList.
bool PRESSequenceProperty_getBooleanValueWithFallback(const PRESSequenceProperty *participantList,
                                                      const PRESSequenceProperty *endpointList,
                                                      int32_t *valueOut, const char *name);
// name as it reads under prefix: an entry named prefix + one character + name answers, and
// so does one named by the prefix's parent (the prefix up to its last ".") + one character
// + name. The first answering entry wins; NULL when none.
const char *PRESSequenceProperty_getValueByPrefixAndName(const PRESSequenceProperty *list, const char *prefix,
                                                         const char *name);
// The value of the first of length entries whose whole name is a leading part of key, or NULL.
const char *PRESSequenceProperty_getValueByLeadingName(int32_t length, const PRESProperty *entries,
                                                       const char *key);
// Fills attributesOut with the entries of firstList that live under prefix (or its parent),
// named without that prefix, then with those of secondList, whose values replace the first
// list's for the same attribute name (compared ignoring case). Names and values point into
// the lists' strings. With two empty lists attributesOut is left as it was. FALSE only when
// the attribute array cannot be allocated; WriterHistoryAttributeSeq_finalize frees it.
bool PRESSequenceProperty_to_writerHistoryAttributeSeq(WriterHistoryAttributeSeq *attributesOut,
                                                       const PRESSequenceProperty *firstList,
                                                       const PRESSequenceProperty *secondList,
                                                       const char *prefix);

// ---- locator data ----

constexpr int32_t PRES_LOCATOR_QOS_POLICY_MAX_COUNT = 4;

struct PRESLocatorQosPolicy {
    int32_t count;  // 0 to 4; only the first count locators are valid
    QAVNetioLocator locators[PRES_LOCATOR_QOS_POLICY_MAX_COUNT];
};

// One channel's filter expression, in its property's expression area (not NUL-terminated).
struct PRESLocatorFilterExpression {
    int32_t maximum;
    int32_t length;
    char *buffer;
};

struct PRESLocatorFilter {
    PRESLocatorQosPolicy locators;
    PRESLocatorFilterExpression expression;
};

constexpr int32_t PRES_LOCATOR_FILTER_NAME_MAX_LENGTH = 256;

// The writer's channels. buffer is the pool buffer that holds everything; the expressions
// are packed from offset bufferUsed on, up to bufferSize.
struct PRESLocatorFilterQosProperty {
    int32_t maximum;  // entries
    int32_t length;
    PRESLocatorFilter *entries;
    char *filterName;  // a 256-octet area
    int32_t bufferSize;
    int32_t bufferUsed;  // offset of the first free octet of the expression area
    char *buffer;
};

// A multi-channel writer's compiled channel filters, one entry per channel: the writer history
// evaluates them to choose the channels (its sessions) that a sample goes to. The filters belong
// to the layer that compiled them; the presentation layer copies the entries, never the filters.
typedef int (*PRESLocatorFilterSampleFunction)(void *context, void *filter, const void *sample);
typedef int (*PRESLocatorFilterSerializedFunction)(void *context, void *filter, QAVCdrStream *stream);
typedef void (*PRESLocatorFilterFinalizeFunction)(void *context, void *filter);

struct PRESLocatorFilterPolicy {
    void *filter;       // handed to the evaluators; NULL for a channel that passes everything
    int32_t passAll;    // every sample passes
    int32_t cacheable;  // a key-only filter: its answer holds for every sample of an instance
};

struct PRESSequenceLocatorFilterPolicy {
    PRESLocatorFilterSampleFunction evaluateSample;          // on a sample of the type plug-in's layout
    PRESLocatorFilterSerializedFunction evaluateSerialized;  // on a serialized sample
    PRESLocatorFilterFinalizeFunction finalize;              // the owner's, not called here
    int32_t maximum;
    int32_t length;
    PRESLocatorFilterPolicy *entries;
};

// The count and that many locators; FALSE for a count outside 0 to 4.
bool PRESLocatorQosPolicy_copy(PRESLocatorQosPolicy *destination, const PRESLocatorQosPolicy *source);
// Continues from the destination's bufferUsed: initialise the destination before each copy.
// An empty source keeps the destination's filter name. FALSE when a locator list copy fails or
// the entries or expressions do not fit.
bool PRESLocatorFilterQosProperty_copy(PRESLocatorFilterQosProperty *destination,
                                       const PRESLocatorFilterQosProperty *source);
// The three functions and every entry; FALSE when the entries do not fit.
bool PRESSequenceLocatorFilterPolicy_copy(PRESSequenceLocatorFilterPolicy *destination,
                                          const PRESSequenceLocatorFilterPolicy *source);

// ---- table functions of the participant ----

// Two 4-octet values octet by octet as unsigned numbers: -1, 0 or 1.
int PRESUtil_compareFourBytes(const void *a, const void *b);
// The key printer of a table whose key is a string: the indentation, "label: " when there is
// a label, then the string (or "NULL") and a new line.
void PRESParticipant_printStringRecord(const void *string, const char *label, int indent);
