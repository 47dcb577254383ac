// The DDS string helpers: string blocks of the heap without a header, so that a string
// allocated anywhere in the API can be freed anywhere else.

#include <cstdint>
#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/types/dds_log.h"
#include "platform/osapi/heap.h"

namespace {

const QAVLogMessageTemplate DDS_LOG_STRING_TOO_LONG_sd = {0x020F2010,
                                                          "ERROR: %s does not fit its buffer of %d octets\n"};

// The heap takes 32-bit sizes; a longer request fails like a refused allocation.
bool DDS_String_fitsHeap(size_t bytes) {
    // The limit is inclusive and counts the terminator, so the longest string that passes has
    // INT32_MAX - 1 characters.
    return bytes <= static_cast<size_t>(INT32_MAX);
}

// Takes the full block size, terminator included, and returns null without logging; reporting is
// left to callers such as DDS_String_dup.
char *DDS_String_allocateBlock(size_t bytes) {
    char *block = nullptr;
    if (!DDS_String_fitsHeap(bytes)) {
        return nullptr;
    }
    return QAVOsapiHeap_allocateString(&block, bytes);
}

// True when source lies inside the string *string_ptr holds, which a reallocation may move.
bool DDS_String_overlaps(const char *string, const char *source) {
    if (string == nullptr) {
        return false;
    }
    // Compared as integers because ordering pointers into unrelated blocks has no specified result
    // in C++.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(string);
    const uintptr_t at = reinterpret_cast<uintptr_t>(source);
    // The end is inclusive, since a source at the terminator is an empty tail of the same block:
    // for "abc" at 100, addresses 100 to 103 overlap.
    return at >= begin && at <= begin + strlen(string);
}

// The source must lie outside the block held by *string_ptr, because it is read again after the
// reallocation.
char *DDS_String_replaceFrom(char **string_ptr, const char *source) {
    const size_t bytes = strlen(source) + 1;
    // The size test comes first, so an oversized request never reaches the heap and leaves
    // *string_ptr as it was.
    if (!DDS_String_fitsHeap(bytes) || QAVOsapiHeap_reallocateString(string_ptr, bytes) == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_STRING, QAVLog_LEVEL_ERROR, "DDS_String_replace",
                     &DDS_LOG_OUT_OF_RESOURCES_s, "reallocating string");
        return nullptr;
    }
    // Read through string_ptr again, as the reallocation may have moved the block.
    memcpy(*string_ptr, source, bytes);
    return *string_ptr;
}

// Cuts in place at the first separator and returns the rest, which still belongs to the same block
// and must not be freed by itself. Null means no separator was found and the string is unchanged.
char *DDS_String_cutAt(char *string, char separator) {
    char *at = string != nullptr ? strchr(string, separator) : nullptr;
    if (at == nullptr) {
        return nullptr;
    }
    *at = '\0';
    return at + 1;
}

}  // namespace

extern "C" char *DDS_String_alloc(size_t length) {
    // Adding one for the terminator would wrap to 0 here and pass the size check.
    if (length == SIZE_MAX) {
        return nullptr;
    }
    return DDS_String_allocateBlock(length + 1);
}

extern "C" void DDS_String_free(char *string) {
    QAVOsapiHeap_freeString(string);
}

extern "C" char *DDS_String_dup(const char *string) {
    if (string == nullptr) {
        return nullptr;
    }
    const size_t bytes = strlen(string) + 1;
    char *copy = DDS_String_allocateBlock(bytes);
    if (copy == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_STRING, QAVLog_LEVEL_ERROR, "DDS_String_dup",
                     &DDS_LOG_OUT_OF_RESOURCES_s, "allocating string");
        return nullptr;
    }
    memcpy(copy, string, bytes);
    return copy;
}

// Null is returned both for a failure and for a null source, which clears the string; a caller
// tells them apart by the source it passed.
extern "C" char *DDS_String_replace(char **string_ptr, const char *source) {
    if (string_ptr == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_STRING, QAVLog_LEVEL_ERROR, "DDS_String_replace",
                     &DDS_LOG_BAD_PARAMETER_s, "string_ptr");
        return nullptr;
    }
    if (source == nullptr) {
        DDS_String_free(*string_ptr);
        *string_ptr = nullptr;
        return nullptr;
    }
    if (source == *string_ptr) {
        return *string_ptr;
    }
    if (!DDS_String_overlaps(*string_ptr, source)) {
        return DDS_String_replaceFrom(string_ptr, source);
    }
    // A tail of the string itself: copy it out before the block is resized under it.
    char *tail = DDS_String_dup(source);
    if (tail == nullptr) {
        return nullptr;
    }
    // The result points into the resized block and not into the temporary tail, so the tail can be
    // freed before returning.
    char *result = DDS_String_replaceFrom(string_ptr, tail);
    DDS_String_free(tail);
    return result;
}

// The capacity includes the terminator and limits only copies into an existing destination; a
// duplicate is sized to its source. Null can mean a refused copy, a cleared string, a failed
// allocation or that both sides were null.
extern "C" char *DDS_String_copy_or_dupI(char **destination, size_t capacity, const char *source,
                                         const char *method_name, const char *what) {
    if (*destination != nullptr && source != nullptr) {
        // Bounded: a source without a terminator within the capacity is never read past it.
        const size_t length = strnlen(source, capacity);
        // With capacity 4, "abc" measures 3 and is copied as 4 octets, while "abcd" measures 4 and
        // is refused with the destination unchanged.
        if (length >= capacity) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_STRING, QAVLog_LEVEL_ERROR, method_name,
                         &DDS_LOG_STRING_TOO_LONG_sd, what,
                         static_cast<int>(capacity > INT32_MAX ? INT32_MAX : capacity));
            return nullptr;
        }
        memcpy(*destination, source, length + 1);
        return *destination;
    }
    if (*destination != nullptr) {
        // Clearing an owned string releases it, so the record does not leak its old value.
        DDS_String_free(*destination);
        *destination = nullptr;
        return nullptr;
    }
    if (source != nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_STRING, QAVLog_LEVEL_WARNING, method_name,
                     &DDS_LOG_MEMORY_ALLOCATION_dd, 0, static_cast<int>(strlen(source) + 1));
        *destination = DDS_String_dup(source);
    }
    return *destination;
}

extern "C" DDS_Boolean DDS_String_ensure_allocatedI(char **string, size_t length, const char *method_name,
                                                    const char *what) {
    // An existing string is accepted as it is; length sizes only a new one.
    if (*string != nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    DDSLog_logIf(DDS_SUBMODULE_MASK_STRING, QAVLog_LEVEL_WARNING, method_name, &DDS_LOG_MEMORY_ALLOCATION_dd,
                 0, static_cast<int>(length + 1));
    *string = DDS_String_alloc(length);
    if (*string == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_STRING, QAVLog_LEVEL_ERROR, method_name, &DDS_LOG_CREATE_FAILURE_s,
                     what);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// "a,b,c" becomes "a" and "b,c" is returned, so repeated calls on the result walk the list. "a,"
// returns an empty string, not null.
extern "C" char *DDS_String_cut_at_commaI(char *string) {
    return DDS_String_cutAt(string, ',');
}

extern "C" char *DDS_String_cut_at_barI(char *string) {
    return DDS_String_cutAt(string, '|');
}
