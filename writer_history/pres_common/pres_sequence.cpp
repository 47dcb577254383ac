/*
 * Handles octet strings, name/value property lists and locator filters for the presentation layer.
 * Octet and property sequences take one buffer from a pool, are filled by copy functions that
 * refuse what does not fit instead of growing, and give the buffer back when finalized. The text
 * lookups hand out the pointer stored in the list, so a result lasts no longer than that list's
 * strings. Only the conversion to writer-history attributes allocates from the heap, and its
 * output borrows names and values from the input lists.
 */
#include "writer_history/pres_common/pres_sequence.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/string.h"
#include "writer_history/pres_common/pres_common.h"

// ---- octet sequences ----

bool PRESSequenceOctet_initializeFromPool(PRESSequenceOctet *sequence, REDAFastBufferPool *pool) {
    // The buffer is fetched before any field is written, so an exhausted pool leaves the sequence
    // as it was.
    void *buffer = REDAFastBufferPool_getBuffer(pool);
    if (buffer == nullptr) {
        return false;
    }
    sequence->buffer = static_cast<unsigned char *>(buffer);
    // The pool's buffer size becomes the fixed capacity that PRESSequenceOctet_copy checks
    // against.
    sequence->maximum = REDAFastBufferPool_getBufferSize(pool);
    sequence->length = 0;
    return true;
}

bool PRESSequenceOctet_finalizeToPool(PRESSequenceOctet *sequence, REDAFastBufferPool *pool) {
    if (sequence->buffer != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, sequence->buffer);
    }
    // With the pointer cleared, a second call returns nothing to the pool, and with maximum 0 a
    // later copy accepts only an empty source.
    sequence->buffer = nullptr;
    sequence->maximum = 0;
    sequence->length = 0;
    return true;
}

// Orders by length first and looks at the octets only when the lengths agree, so {1, 0} sorts
// after {9}. The result is not a lexicographic order.
int PRESSequenceOctet_compare(const PRESSequenceOctet *a, const PRESSequenceOctet *b) {
    const uint32_t lengthA = static_cast<uint32_t>(a->length);
    const uint32_t lengthB = static_cast<uint32_t>(b->length);
    if (lengthA != lengthB) {
        return lengthA > lengthB ? 1 : -1;
    }
    for (uint32_t i = 0; i < lengthA; ++i) {
        if (a->buffer[i] != b->buffer[i]) {
            return a->buffer[i] > b->buffer[i] ? 1 : -1;
        }
    }
    return 0;
}

// Refuses a source longer than the destination's maximum before writing, so a failed copy leaves
// the old contents in place.
bool PRESSequenceOctet_copy(PRESSequenceOctet *destination, const PRESSequenceOctet *source) {
    if (source->length < 0 || source->length > destination->maximum) {
        return false;
    }
    // An empty source may have no buffer at all, so memmove is not called for it. memmove rather
    // than memcpy keeps the copy correct when both buffers overlap.
    if (source->length > 0) {
        memmove(destination->buffer, source->buffer, static_cast<size_t>(source->length));
    }
    destination->length = source->length;
    return true;
}

// ---- property lists ----

static const char *PRESSequenceProperty_textOrEmpty(const char *text) {
    return text != nullptr ? text : "";
}

// One buffer holds the entry array followed by the text. The 2 * maximumEntries octets are the
// terminators of one name and one value per entry, so maximumStringLength counts characters only:
// 4 entries and 100 characters need 4 * sizeof(PRESProperty) + 108.
int32_t PRESSequenceProperty_getPoolBufferSize(int32_t maximumEntries, int32_t maximumStringLength) {
    return static_cast<int32_t>(sizeof(PRESProperty)) * maximumEntries + maximumStringLength +
           2 * maximumEntries;
}

bool PRESSequenceProperty_initializeFromPool(int32_t maximumEntries, int32_t maximumStringLength,
                                             PRESSequenceProperty *list, REDAFastBufferPool *pool) {
    // Checked before a buffer is taken, so this failure has nothing to give back. The pool must
    // have been sized with at least the same two limits.
    if (maximumEntries < 0 || maximumStringLength < 0 ||
        REDAFastBufferPool_getBufferSize(pool) <
            PRESSequenceProperty_getPoolBufferSize(maximumEntries, maximumStringLength)) {
        return false;
    }
    void *buffer = REDAFastBufferPool_getBuffer(pool);
    if (buffer == nullptr) {
        return false;
    }
    list->maximum = maximumEntries;
    list->length = 0;
    list->entries = static_cast<PRESProperty *>(buffer);
    // The text begins right after the last entry slot. Characters need no alignment, whereas the
    // entries do, which is why the entries come first.
    list->stringArea = reinterpret_cast<char *>(list->entries + maximumEntries);
    list->stringAreaSize = maximumStringLength + 2 * maximumEntries;
    list->stringAreaUsed = 0;
    return true;
}

bool PRESSequenceProperty_finalizeToPool(PRESSequenceProperty *list, REDAFastBufferPool *pool) {
    // entries is the start of the pool buffer, so returning it gives back the string area as well.
    // Strings obtained from this list must no longer be used afterwards.
    if (list->entries != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, list->entries);
    }
    *list = PRESSequenceProperty{};
    return true;
}

// Deep copy: the strings are rewritten into the destination's own area, so the source may go away
// afterwards. The two must be different lists, because the destination is emptied before the
// source is read. A null name or value arrives as "", so a lookup in the copy finds an empty
// string where the source gave null.
bool PRESSequenceProperty_copy(PRESSequenceProperty *destination, const PRESSequenceProperty *source) {
    destination->length = 0;
    destination->stringAreaUsed = 0;
    if (source->length < 0 || source->length > destination->maximum) {
        return false;
    }
    // Measured first, so that a source that does not fit leaves the destination empty.
    size_t needed = 0;
    for (int32_t i = 0; i < source->length; ++i) {
        needed += strlen(PRESSequenceProperty_textOrEmpty(source->entries[i].name)) + 1;
        needed += strlen(PRESSequenceProperty_textOrEmpty(source->entries[i].value)) + 1;
    }
    // A negative area size counts as 0, since converting it to size_t directly would turn it into
    // a huge limit.
    if (needed > static_cast<size_t>(destination->stringAreaSize < 0 ? 0 : destination->stringAreaSize)) {
        return false;
    }
    for (int32_t i = 0; i < source->length; ++i) {
        const PRESProperty &from = source->entries[i];
        PRESProperty &to = destination->entries[i];
        const char *texts[2] = {PRESSequenceProperty_textOrEmpty(from.name),
                                PRESSequenceProperty_textOrEmpty(from.value)};
        char *placed[2];
        for (int t = 0; t < 2; ++t) {
            const size_t size = strlen(texts[t]) + 1;
            // Strings are packed back to back with their terminators. With the area empty, name
            // "ab" goes to offset 0 and value "7" to offset 3, and stringAreaUsed ends at 5.
            placed[t] = destination->stringArea + destination->stringAreaUsed;
            memcpy(placed[t], texts[t], size);
            destination->stringAreaUsed += static_cast<int32_t>(size);
        }
        to.name = placed[0];
        to.value = placed[1];
        to.propagate = from.propagate;
        ++destination->length;
    }
    return true;
}

// strcmp promises only the sign of its result, so this brings it to the -1, 0 or 1 that the
// comparison returns elsewhere.
static int PRESSequenceProperty_sign(int value) {
    return value > 0 ? 1 : (value < 0 ? -1 : 0);
}

// A shorter list sorts first whatever it contains. Entries are compared by position, so two lists
// with the same properties in a different order are not equal. Null and "" count as the same text.
int PRESSequenceProperty_compare(const PRESSequenceProperty *a, const PRESSequenceProperty *b) {
    const uint32_t lengthA = static_cast<uint32_t>(a->length);
    const uint32_t lengthB = static_cast<uint32_t>(b->length);
    if (lengthA != lengthB) {
        return lengthA > lengthB ? 1 : -1;
    }
    for (uint32_t i = 0; i < lengthA; ++i) {
        const PRESProperty &x = a->entries[i];
        const PRESProperty &y = b->entries[i];
        int result =
            strcmp(PRESSequenceProperty_textOrEmpty(x.name), PRESSequenceProperty_textOrEmpty(y.name));
        if (result == 0) {
            result =
                strcmp(PRESSequenceProperty_textOrEmpty(x.value), PRESSequenceProperty_textOrEmpty(y.value));
        }
        if (result != 0) {
            return PRESSequenceProperty_sign(result);
        }
        if (x.propagate != y.propagate) {
            return -1;
        }
    }
    return 0;
}

// The first entry with the name wins. A null result means either that no entry matches or that the
// matching one has a null value. A null list is accepted, which lets the fallback functions pass
// on a list that is absent.
const char *PRESSequenceProperty_getValue(const PRESSequenceProperty *list, const char *name) {
    if (list == nullptr || list->entries == nullptr || name == nullptr) {
        return nullptr;
    }
    for (int32_t i = 0; i < list->length; ++i) {
        const PRESProperty &entry = list->entries[i];
        if (entry.name != nullptr && strcmp(entry.name, name) == 0) {
            return entry.value;
        }
    }
    return nullptr;
}

const char *PRESSequenceProperty_getValueWithFallback(const PRESSequenceProperty *participantList,
                                                      const PRESSequenceProperty *endpointList,
                                                      const char *name) {
    // The endpoint's setting overrides the participant's. An empty string still counts as a
    // setting; only a null result falls through.
    const char *value = PRESSequenceProperty_getValue(endpointList, name);
    return value != nullptr ? value : PRESSequenceProperty_getValue(participantList, name);
}

bool PRESSequenceProperty_getIntValue(const PRESSequenceProperty *list, int32_t *valueOut, const char *name) {
    const char *text = PRESSequenceProperty_getValue(list, name);
    if (text == nullptr) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    // Base 0 takes the radix from the text: "0x10" gives 16 and "010" gives 8. Parsing stops at
    // the first character that does not fit, so "12ms" gives 12, while text without leading digits
    // fails and leaves valueOut alone.
    const long long value = strtoll(text, &end, 0);
    if (end == text) {
        return false;
    }
    // Saturates as the 32-bit strtol that the values were written for does.
    if (value > INT32_MAX) {
        *valueOut = INT32_MAX;
    } else if (value < INT32_MIN) {
        *valueOut = INT32_MIN;
    } else {
        *valueOut = static_cast<int32_t>(value);
    }
    return true;
}

// Returns whether a value was recognized, not the value itself. Absent or unrecognized text leaves
// valueOut untouched, so a caller can preset its default there.
bool PRESSequenceProperty_getBooleanValue(const PRESSequenceProperty *list, int32_t *valueOut,
                                          const char *name) {
    const char *text = PRESSequenceProperty_getValue(list, name);
    if (text == nullptr) {
        return false;
    }
    if (REDAString_compareNoCase(text, "true") == 0 || REDAString_compareNoCase(text, "yes") == 0 ||
        strcmp(text, "1") == 0) {
        *valueOut = 1;
        return true;
    }
    if (REDAString_compareNoCase(text, "false") == 0 || REDAString_compareNoCase(text, "no") == 0 ||
        strcmp(text, "0") == 0) {
        *valueOut = 0;
        return true;
    }
    return false;
}

// Falls back on more than absence: an endpoint value that is not a recognized boolean, such as
// "maybe", also lets the participant's value decide.
bool PRESSequenceProperty_getBooleanValueWithFallback(const PRESSequenceProperty *participantList,
                                                      const PRESSequenceProperty *endpointList,
                                                      int32_t *valueOut, const char *name) {
    return PRESSequenceProperty_getBooleanValue(endpointList, valueOut, name) ||
           PRESSequenceProperty_getBooleanValue(participantList, valueOut, name);
}

// The length of the prefix's parent: the prefix up to its last "." (not one at the first
// position); -1 when there is none.
static int32_t PRESSequenceProperty_parentLength(const char *prefix) {
    // For "a.b.c" the last dot is at index 3, so the parent is "a.b" and the result is 3. Both
    // "abc" and ".abc" give -1.
    const char *dot = strrchr(prefix, '.');
    if (dot == nullptr || dot == prefix) {
        return -1;
    }
    return static_cast<int32_t>(dot - prefix);
}

// What follows the first skip characters of name and one more, or "" when the name ends there.
static const char *PRESSequenceProperty_after(const char *name, size_t skip) {
    const size_t length = strlen(name);
    // The one extra character stepped over is the separator: "a.b.depth" with skip 3 gives
    // "depth". A name that ends at the skip yields its own terminator, so the result is never null
    // or past the end.
    return length > skip ? name + skip + 1 : name + length;
}

const char *PRESSequenceProperty_getValueByPrefixAndName(const PRESSequenceProperty *list, const char *prefix,
                                                         const char *name) {
    if (list == nullptr || list->entries == nullptr || name == nullptr) {
        return nullptr;
    }
    if (prefix == nullptr) {
        prefix = "";
    }
    const size_t prefixLength = strlen(prefix);
    const int32_t parentLength = PRESSequenceProperty_parentLength(prefix);
    // The first match in list order wins, even if a later entry matches the prefix more closely.
    // For prefix "a.b" and name "depth", both "a.b.depth" and "a.depth" match. For prefix "w",
    // which has no parent, "w.depth" and plain "depth" do.
    for (int32_t i = 0; i < list->length; ++i) {
        const char *entryName = list->entries[i].name;
        if (entryName == nullptr) {
            continue;
        }
        const char *candidate = nullptr;
        if (prefixLength == 0) {
            candidate = entryName;
        } else if (strncmp(entryName, prefix, prefixLength) == 0) {
            candidate = PRESSequenceProperty_after(entryName, prefixLength);
        } else if (parentLength < 0) {
            candidate = entryName;
        } else if (strncmp(entryName, prefix, static_cast<size_t>(parentLength)) == 0) {
            candidate = PRESSequenceProperty_after(entryName, static_cast<size_t>(parentLength));
        }
        if (candidate != nullptr && strcmp(candidate, name) == 0) {
            return list->entries[i].value;
        }
    }
    return nullptr;
}

// Works the other way round from the other lookups: the entry's name must be a leading part of
// key, so an entry "a.b" answers for "a.b.c". An empty entry name matches every key. The first
// match wins, so a more specific name has to stand before a shorter one.
const char *PRESSequenceProperty_getValueByLeadingName(int32_t length, const PRESProperty *entries,
                                                       const char *key) {
    if (entries == nullptr || key == nullptr) {
        return nullptr;
    }
    for (int32_t i = 0; i < length; ++i) {
        const char *entryName = entries[i].name;
        if (entryName != nullptr && strncmp(entryName, key, strlen(entryName)) == 0) {
            return entries[i].value;
        }
    }
    return nullptr;
}

// The attribute name an entry takes under prefix, or NULL when the entry is not for it.
static const char *PRESSequenceProperty_attributeName(const char *entryName, const char *prefix,
                                                      size_t prefixLength, int32_t parentLength) {
    if (prefixLength == 0) {
        return entryName;
    }
    if (strstr(entryName, prefix) != nullptr) {
        return PRESSequenceProperty_after(entryName, prefixLength);
    }
    // A prefix without a parent has the unprefixed names as its outer level, so such entries are
    // kept under their full name.
    if (parentLength < 0) {
        return entryName;
    }
    if (strncmp(entryName, prefix, static_cast<size_t>(parentLength)) == 0) {
        return PRESSequenceProperty_after(entryName, static_cast<size_t>(parentLength));
    }
    return nullptr;
}

// Merges two property lists into one attribute sequence, with the second list overriding the
// first. Names and values are not copied but point into the lists, so both lists must outlive the
// use of attributesOut.
bool PRESSequenceProperty_to_writerHistoryAttributeSeq(WriterHistoryAttributeSeq *attributesOut,
                                                       const PRESSequenceProperty *firstList,
                                                       const PRESSequenceProperty *secondList,
                                                       const char *prefix) {
    const char *const METHOD_NAME = "PRESSequenceProperty_to_writerHistoryAttributeSeq";
    const PRESSequenceProperty *lists[2] = {firstList, secondList};
    int32_t count = 0;
    for (const PRESSequenceProperty *list : lists) {
        // The sum is an upper bound: entries that are skipped or merged only leave slots unused.
        // That is why the appending below needs no capacity check of its own.
        if (list != nullptr && list->entries != nullptr && list->length > 0) {
            count += list->length;
        }
    }
    if (count == 0) {
        return true;
    }
    if (prefix == nullptr) {
        prefix = "";
    }
    const size_t prefixLength = strlen(prefix);
    const int32_t parentLength = PRESSequenceProperty_parentLength(prefix);

    // The old array is freed, not carried over, because the sequence is rebuilt from the start.
    // maximum and length drop to 0 before the allocation, so a failure leaves an empty sequence
    // instead of one that describes freed memory.
    if (attributesOut->maximum < count) {
        if (attributesOut->elements != nullptr) {
            QAVOsapiHeap_freeArray(attributesOut->elements);
            attributesOut->elements = nullptr;
        }
        attributesOut->maximum = 0;
        attributesOut->length = 0;
        if (QAVOsapiHeap_allocateArray(&attributesOut->elements, count, WriterHistoryAttribute) == nullptr) {
            QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_PARTICIPANT, QAVLog_LEVEL_ERROR, METHOD_NAME,
                         &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                         static_cast<int>(sizeof(WriterHistoryAttribute)));
            return false;
        }
        attributesOut->maximum = count;
    }
    attributesOut->length = 0;

    for (int which = 0; which < 2; ++which) {
        const PRESSequenceProperty *list = lists[which];
        if (list == nullptr || list->entries == nullptr) {
            continue;
        }
        for (int32_t i = 0; i < list->length; ++i) {
            const PRESProperty &entry = list->entries[i];
            if (entry.name == nullptr) {
                continue;
            }
            const char *name =
                PRESSequenceProperty_attributeName(entry.name, prefix, prefixLength, parentLength);
            if (name == nullptr) {
                continue;
            }
            // Only the second list looks for a name already present, and it replaces the value in
            // place, keeping the attribute's position. Names repeated within the first list are
            // all appended.
            if (which == 1) {
                WriterHistoryAttribute *existing = const_cast<WriterHistoryAttribute *>(
                    WriterHistoryAttributeSeq_findByName(attributesOut, name));
                if (existing != nullptr) {
                    existing->value = entry.value;
                    continue;
                }
            }
            attributesOut->elements[attributesOut->length].name = name;
            attributesOut->elements[attributesOut->length].value = entry.value;
            ++attributesOut->length;
        }
    }
    return true;
}

// ---- locator data ----

bool PRESLocatorQosPolicy_copy(PRESLocatorQosPolicy *destination, const PRESLocatorQosPolicy *source) {
    // Checked before any write, so a refused source leaves the destination's locators and count
    // intact.
    if (source->count < 0 || source->count > PRES_LOCATOR_QOS_POLICY_MAX_COUNT) {
        return false;
    }
    destination->count = source->count;
    for (int32_t i = 0; i < source->count; ++i) {
        destination->locators[i] = source->locators[i];
    }
    return true;
}

// Copies each filter's locators and packs its expression octets into the destination's shared
// buffer from bufferUsed on. A negative length counts as empty here, and then the filter name is
// left alone. When an entry fails, length counts just the entries completed before it.
bool PRESLocatorFilterQosProperty_copy(PRESLocatorFilterQosProperty *destination,
                                       const PRESLocatorFilterQosProperty *source) {
    destination->length = 0;
    if (source->length <= 0) {
        return true;
    }
    if (source->length > destination->maximum) {
        return false;
    }
    if (source->filterName != nullptr) {
        strncpy(destination->filterName, source->filterName, PRES_LOCATOR_FILTER_NAME_MAX_LENGTH);
    } else {
        destination->filterName[0] = '\0';
    }
    for (int32_t i = 0; i < source->length; ++i) {
        const PRESLocatorFilter &from = source->entries[i];
        PRESLocatorFilter &to = destination->entries[i];
        if (!PRESLocatorQosPolicy_copy(&to.locators, &from.locators)) {
            return false;
        }
        // One octet of the area stays free past every expression.
        const int32_t room = destination->bufferSize - destination->bufferUsed - 1;
        // With bufferSize 16 and bufferUsed 10 the room is 5: an expression of 5 octets fits and
        // moves bufferUsed to 15, while one of 6 is refused.
        if (from.expression.length < 0 || from.expression.length > room) {
            return false;
        }
        to.expression.buffer = destination->buffer + destination->bufferUsed;
        to.expression.maximum = room;
        to.expression.length = 0;
        if (from.expression.length > 0) {
            memcpy(to.expression.buffer, from.expression.buffer, static_cast<size_t>(from.expression.length));
        }
        to.expression.length = from.expression.length;
        // The maximum shrinks from the remaining room to the exact length, so a later
        // PRESSequenceOctet_copy into this expression cannot run over the one packed after it.
        to.expression.maximum = from.expression.length;
        destination->bufferUsed += from.expression.length;
        ++destination->length;
    }
    return true;
}

bool PRESSequenceLocatorFilterPolicy_copy(PRESSequenceLocatorFilterPolicy *destination,
                                          const PRESSequenceLocatorFilterPolicy *source) {
    // These three are set before the length check, so a refused source still replaces them and
    // leaves the destination with no entries.
    destination->evaluateSample = source->evaluateSample;
    destination->evaluateSerialized = source->evaluateSerialized;
    destination->finalize = source->finalize;
    destination->length = 0;
    if (source->length < 0 || source->length > destination->maximum) {
        return false;
    }
    for (int32_t i = 0; i < source->length; ++i) {
        destination->entries[i] = source->entries[i];
        ++destination->length;
    }
    return true;
}

// ---- table functions of the participant ----

int PRESUtil_compareFourBytes(const void *a, const void *b) {
    // Compares as unsigned octets from the lowest address up, so the order is that of big-endian
    // numbers on any host and the pointers need no alignment. {0, 0, 1, 0} against {0, 0, 0, 255}
    // gives 1.
    const unsigned char *x = static_cast<const unsigned char *>(a);
    const unsigned char *y = static_cast<const unsigned char *>(b);
    for (int i = 0; i < 4; ++i) {
        if (x[i] != y[i]) {
            return x[i] > y[i] ? 1 : -1;
        }
    }
    return 0;
}

void PRESParticipant_printStringRecord(const void *string, const char *label, int indent) {
    REDAString_printIndent(indent);
    if (label != nullptr) {
        QAVLog_print("%s: ", label);
    }
    // Passing a null pointer to %s is undefined, so a null record is printed as a word of its own.
    // Any other record must be a terminated string.
    if (string == nullptr) {
        QAVLog_print("NULL\n");
    } else {
        QAVLog_print("%s\n", static_cast<const char *>(string));
    }
}
