// Locator filters, their sequence, and the presentation layer's locator-filter property.
//
// The property that a publication's filters are read into is one aligned block: the filter name
// area, the entries, then the expression area the presentation layer packs the expressions
// into. Reading it back trusts nothing the property claims beyond its own bounds: its length
// within its maximum, every locator list within its four locators, every expression within its
// entry's capacity and ending with its terminator. A property that breaks one of these is
// refused before the sequence is touched.

#include <climits>
#include <cstring>

#include "dds_c/dds_locator.h"
#include "dds_c/dds_string.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/locator_presentation.h"
#include "dds_c/types/sequence_impl.h"
#include "platform/osapi/heap.h"

namespace {

#define DDSLocatorFilter_error(METHOD, TEMPLATE, ARG) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD, &TEMPLATE, ARG)

// A filter owns a locator sequence and a string, so the sequence works on its elements through
// these functions, not as raw bytes.
struct DDSLocatorFilterElement {
    static constexpr bool plain = false;
    static void initialize(DDS_LocatorFilter_t *e) { DDS_LocatorFilter_t_initialize(e); }
    static void copy(DDS_LocatorFilter_t *dst, const DDS_LocatorFilter_t *src) {
        DDS_LocatorFilter_t_copy(dst, src);
    }
    static void finalize(DDS_LocatorFilter_t *e) {
        DDS_LocatorSeq_finalize(&e->locators);
        DDS_String_free(e->filter_expression);
        // With the pointer cleared, finalizing the same element twice does not free the string
        // twice.
        e->filter_expression = nullptr;
    }
};

// The entries are read through pointers: the block keeps them aligned for that, which on this
// platform is more than four octets.
constexpr int32_t DDS_LOCATOR_FILTER_BLOCK_ALIGNMENT = alignof(PRESLocatorFilter) > 4
                                                           ? static_cast<int32_t>(alignof(PRESLocatorFilter))
                                                           : 4;

// The length includes the terminator: "a>1" must have length 4 and a '\0' at index 3. Testing the
// range first keeps length - 1 inside the claimed capacity.
bool DDSLocatorFilter_isExpressionWithinBounds(const PRESLocatorFilterExpression &expression) {
    if (expression.length < 0 || expression.length > expression.maximum) {
        return false;
    }
    // An empty expression may have a null buffer, which is how
    // DDS_LocatorFilterSeq_setup_presentation_qosI leaves its entries.
    if (expression.length == 0) {
        return true;
    }
    return expression.buffer != nullptr && expression.buffer[expression.length - 1] == '\0';
}

// Everything the conversion will read of the property, checked before any of it is used.
bool DDSLocatorFilter_isPropertyWithinBounds(const PRESLocatorFilterQosProperty *property,
                                             const char *methodName) {
    // A property of length 0 may have null entries; a longer one may not, because the loop reads
    // them.
    bool within = property->length >= 0 && property->length <= property->maximum &&
                  (property->length == 0 || property->entries != nullptr);
    // Having within in the condition means no entry is read when the property's own counts are
    // wrong, and the scan stops at the first bad entry.
    for (int32_t i = 0; within && i < property->length; ++i) {
        const PRESLocatorFilter &entry = property->entries[i];
        within = DDSLocatorFilter_isExpressionWithinBounds(entry.expression) &&
                 DDSLocatorList_isWithinBounds(&entry.locators, methodName);
    }
    if (!within) {
        // When a locator list is at fault, DDSLocatorList_isWithinBounds has already logged the
        // detail, and this line follows it.
        DDSLocatorFilter_error(methodName, DDS_LOG_FAILURE_s, "locator filter property out of its bounds");
    }
    return within;
}

// An entry's expression as text: an empty one (length 0) reads as "".
const char *DDSLocatorFilter_expressionText(const PRESLocatorFilterExpression &expression) {
    // The buffer can be null when the length is 0. Returning "" gives the owned copy a real, empty
    // string, so it is not mistaken for a filter without an expression.
    return expression.length == 0 ? "" : expression.buffer;
}

// A lent sequence: the expressions go into the lender's storage after the elements in use.
DDS_ReturnCode_t DDSLocatorFilter_fillLent(DDS_LocatorFilterSeq *self,
                                           const PRESLocatorFilterQosProperty *property,
                                           const char *methodName) {
    const DDS_Long n = property->length;
    // Borrowed storage is not grown here, so a property with more entries than the sequence's
    // maximum is refused before the length changes.
    if (DDS_LocatorFilterSeq_get_maximum(self) < n) {
        DDSLocatorFilter_error(methodName, DDS_LOG_FAILURE_s, "not enough space in sequence");
        return DDS_RETCODE_ERROR;
    }
    if (!DDS_LocatorFilterSeq_set_length(self, n)) {
        DDSLocatorFilter_error(methodName, DDS_LOG_SET_FAILURE_s, "length");
        return DDS_RETCODE_ERROR;
    }
    DDS_LocatorFilter_t *elements = DDS_LocatorFilterSeq_get_contiguous_bufferI(self);
    // The text area starts right behind the elements in use, counted from the length and not the
    // maximum: with n = 3 it begins at the address where elements[3] would be.
    char *place = reinterpret_cast<char *>(elements + n);
    for (DDS_Long i = 0; i < n; ++i) {
        const PRESLocatorFilter &entry = property->entries[i];
        elements[i].filter_expression = place;
        if (entry.expression.length == 0) {
            *place = '\0';  // an empty expression, not whatever the storage held
        } else {
            // The checked length takes in the terminator, so copying that many octets brings it
            // along: 4 for "a>1".
            memcpy(place, entry.expression.buffer, static_cast<size_t>(entry.expression.length));
        }
        place += entry.expression.length;
        // The element's locator sequence is not enlarged on this path, so it must already have
        // room for the entry's locators or the conversion fails.
        if (DDS_LocatorSeq_from_presentation_qos_policy(&elements[i].locators, &entry.locators) !=
            DDS_RETCODE_OK) {
            DDSLocatorFilter_error(methodName, DDS_LOG_FAILURE_s,
                                   "DDS_LocatorSeq_from_presentation_qos_policy failure");
            return DDS_RETCODE_ERROR;
        }
    }
    return DDS_RETCODE_OK;
}

// An owned sequence: grown as needed, every string its own.
DDS_ReturnCode_t DDSLocatorFilter_fillOwned(DDS_LocatorFilterSeq *self,
                                            const PRESLocatorFilterQosProperty *property,
                                            const char *methodName) {
    const DDS_Long n = property->length;
    // Asks for the property's length but room for its maximum: 2 filters in a property with room
    // for 5 give a length of 2 and space for 5.
    if (!DDS_LocatorFilterSeq_ensure_length(self, n, property->maximum)) {
        DDSLocatorFilter_error(methodName, DDS_LOG_FAILURE_s,
                               "not enough space to store DDS_LocatorFilterSeq");
        return DDS_RETCODE_ERROR;
    }
    for (DDS_Long i = 0; i < n; ++i) {
        const PRESLocatorFilter &entry = property->entries[i];
        DDS_LocatorFilter_t *filter = DDS_LocatorFilterSeq_get_reference(self, i);
        // Gives the element its own copy of the text, so the sequence does not depend on the
        // property's block afterwards.
        if (DDS_String_replace(&filter->filter_expression,
                               DDSLocatorFilter_expressionText(entry.expression)) == nullptr) {
            DDSLocatorFilter_error(methodName, DDS_LOG_COPY_FAILURE_s, "filter_expression");
            return DDS_RETCODE_ERROR;
        }
        // Anything below 1 counts as empty, the same reading as in
        // DDS_LocatorSeq_from_presentation_qos_policy.
        const DDS_Long count = entry.locators.count < 1 ? 0 : entry.locators.count;
        // The conversion that follows only sets a length and does not make room, so without this
        // step a fresh locator sequence would be too small for any locator.
        if (!DDS_LocatorSeq_ensure_length(&filter->locators, count, count)) {
            DDSLocatorFilter_error(methodName, DDS_LOG_FAILURE_s, "not enough space to store DDS_LocatorSeq");
            return DDS_RETCODE_ERROR;
        }
        if (DDS_LocatorSeq_from_presentation_qos_policy(&filter->locators, &entry.locators) !=
            DDS_RETCODE_OK) {
            DDSLocatorFilter_error(methodName, DDS_LOG_FAILURE_s,
                                   "DDS_LocatorSeq_from_presentation_qos_policy failure");
            return DDS_RETCODE_ERROR;
        }
    }
    return DDS_RETCODE_OK;
}

}  // namespace

// The extern is required: a const pointer at namespace scope would otherwise be visible in this
// file only.
extern "C" const char *const DDS_SQLFILTER_NAME = "DDSSQL";
extern "C" const char *const DDS_STRINGMATCHFILTER_NAME = "DDSSTRINGMATCH";

DDS_SEQUENCE_DEFINE(DDS_LocatorFilterSeq, DDS_LocatorFilter_t, DDSLocatorFilterElement);

// Meant for storage that holds nothing yet: an expression already there would be overwritten
// without being freed.
extern "C" void DDS_LocatorFilter_t_initialize(DDS_LocatorFilter_t *self) {
    if (self == nullptr) {
        DDSLocatorFilter_error("DDS_LocatorFilter_t_initialize", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    DDS_LocatorSeq_initialize(&self->locators);
    self->filter_expression = nullptr;
}

extern "C" DDS_LocatorFilter_t *DDS_LocatorFilter_t_copy(DDS_LocatorFilter_t *self,
                                                         const DDS_LocatorFilter_t *src) {
    static const char *const METHOD_NAME = "DDS_LocatorFilter_t_copy";
    if (self == nullptr || src == nullptr) {
        DDSLocatorFilter_error(METHOD_NAME, DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "src");
        return nullptr;
    }
    // A NULL source expression is copied as such: the destination loses its own.
    DDS_String_replace(&self->filter_expression, src->filter_expression);
    // Null covers two cases, a source without an expression and a failed string copy. Either way
    // the locators are left alone and the caller gets null.
    if (self->filter_expression == nullptr) {
        return nullptr;
    }
    // The expression has been replaced by this point, so a failure here leaves self only partly
    // copied.
    if (DDS_LocatorSeq_copy(&self->locators, &src->locators) == nullptr) {
        return nullptr;
    }
    return self;
}

// Allocates the block and lays it out, leaving the entries empty for the presentation layer to
// fill. The first argument is ignored. A count of 0 is valid and still yields a block with the
// name area. Release it with DDS_LocatorFilterSeq_finalize_presentation_qosI.
DDS_ReturnCode_t DDS_LocatorFilterSeq_setup_presentation_qosI(void * /* first */,
                                                              PRESLocatorFilterQosProperty *property,
                                                              DDS_Long count, DDS_Long expressionMaximum) {
    static const char *const METHOD_NAME = "DDS_LocatorFilterSeq_setup_presentation_qosI";
    if (property == nullptr || count < 0 || expressionMaximum < 0) {
        DDSLocatorFilter_error(METHOD_NAME, DDS_LOG_BAD_PARAMETER_s,
                               property == nullptr ? "property" : "count");
        return DDS_RETCODE_ERROR;
    }
    // The sizes are worked out in 64 bits, so large counts cannot wrap before the INT32_MAX test.
    const int64_t entriesSize = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(PRESLocatorFilter));
    const int64_t used = PRES_LOCATOR_FILTER_NAME_MAX_LENGTH + entriesSize;
    // Each expression gets one octet more than its maximum: 2 filters of up to 10 octets add 2 *
    // 11 = 22 to the name area and the entries.
    const int64_t size = used + static_cast<int64_t>(count) * (static_cast<int64_t>(expressionMaximum) + 1);
    void *block = nullptr;
    if (size > INT32_MAX ||
        QAVOsapiHeap_allocateBufferAligned(&block, size, DDS_LOCATOR_FILTER_BLOCK_ALIGNMENT) == nullptr) {
        DDSLocatorFilter_error(METHOD_NAME, DDS_LOG_FAILURE_s, "allocation failure");
        return DDS_RETCODE_ERROR;
    }
    char *start = static_cast<char *>(block);
    property->maximum = count;
    property->length = 0;
    // The block's start is aligned, but the entries begin one name area later, so they stay
    // aligned only while PRES_LOCATOR_FILTER_NAME_MAX_LENGTH is a multiple of the block's
    // alignment.
    property->entries = reinterpret_cast<PRESLocatorFilter *>(start + PRES_LOCATOR_FILTER_NAME_MAX_LENGTH);
    property->filterName = start;
    property->bufferSize = static_cast<int32_t>(size);
    // Counts the name area and the entries as used, so this offset is where the expression area
    // starts.
    property->bufferUsed = static_cast<int32_t>(used);
    // The buffer and filterName hold the same address. The buffer is the one the finalize function
    // frees; filterName and entries only point into the block.
    property->buffer = start;
    for (DDS_Long i = 0; i < count; ++i) {
        PRESLocatorFilter &entry = property->entries[i];
        // Nothing here zeroes the block, so each entry is given its empty state field by field.
        entry.locators.count = 0;
        entry.expression.maximum = expressionMaximum;
        entry.expression.length = 0;
        entry.expression.buffer = nullptr;
    }
    return DDS_RETCODE_OK;
}

// Undoes the setup and can be called again, since the buffer is null after the first call. It
// suits only blocks from the setup function: a property made from channels holds a heap array,
// which is released with QAVOsapiHeap_freeArray.
DDS_ReturnCode_t DDS_LocatorFilterSeq_finalize_presentation_qosI(PRESLocatorFilterQosProperty *property) {
    if (property == nullptr) {
        return DDS_RETCODE_OK;
    }
    property->maximum = 0;
    property->length = 0;
    // The entries and the filter name lie inside the block, so these pointers must not survive it.
    property->entries = nullptr;
    property->filterName = nullptr;
    property->bufferSize = 0;
    property->bufferUsed = 0;
    if (property->buffer != nullptr) {
        QAVOsapiHeap_freeBufferAligned(property->buffer);
        property->buffer = nullptr;
    }
    return DDS_RETCODE_OK;
}

// Handles the cases in order: a sequence already laid over the entries, a property out of bounds,
// an empty property, and last the fill that suits the sequence's ownership.
DDS_ReturnCode_t DDS_LocatorFilterSeq_from_presentation_sequence(
    DDS_LocatorFilterSeq *self, const PRESLocatorFilterQosProperty *property) {
    static const char *const METHOD_NAME = "DDS_LocatorFilterSeq_from_presentation_sequence";
    if (self == nullptr || property == nullptr) {
        DDSLocatorFilter_error(METHOD_NAME, DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "src");
        return DDS_RETCODE_ERROR;
    }
    // A sequence laid over the property's own entries already is what the property says.
    if (static_cast<void *>(DDS_LocatorFilterSeq_get_contiguous_bufferI(self)) == property->entries &&
        DDS_LocatorFilterSeq_get_maximum(self) == property->maximum &&
        DDS_LocatorFilterSeq_get_length(self) == property->length) {
        // This also covers a sequence with no buffer and a property with null entries, when their
        // lengths and maxima agree.
        return DDS_RETCODE_OK;
    }
    if (!DDSLocatorFilter_isPropertyWithinBounds(property, METHOD_NAME)) {
        return DDS_RETCODE_ERROR;
    }
    // An empty property ends here for owned and lent sequences alike, so both fill functions can
    // count on at least one entry.
    if (property->length == 0) {
        if (!DDS_LocatorFilterSeq_set_length(self, 0)) {
            DDSLocatorFilter_error(METHOD_NAME, DDS_LOG_SET_FAILURE_s, "length to 0");
            return DDS_RETCODE_ERROR;
        }
        return DDS_RETCODE_OK;
    }
    // An owned sequence may grow and hold strings of its own; a lent one has to fit everything
    // into the lender's storage.
    return DDS_LocatorFilterSeq_has_ownership(self) ? DDSLocatorFilter_fillOwned(self, property, METHOD_NAME)
                                                    : DDSLocatorFilter_fillLent(self, property, METHOD_NAME);
}
