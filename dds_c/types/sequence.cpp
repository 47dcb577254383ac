// The generic sequence operations, written once over the layout every family shares. A family
// passes its element size and element operations, and the full names of its operations so
// that each log line names the operation the caller called.

#include <cstdint>
#include <cstring>

#include "dds_c/types/dds_log.h"
#include "dds_c/types/sequence_impl.h"
#include "platform/osapi/heap.h"

// Manages arrays of elements whose size and element functions come from a family record, so one
// body of code serves elements of different types. A sequence either owns a contiguous buffer,
// allocated, resized and freed through set_maximum, or borrows a contiguous buffer or an array of
// element pointers between a loan and unloan. The magic number tells an initialized record from
// raw memory, and operations other than initialize test it before relying on the other fields.
// Copying passes from copy through copyNoAlloc to copyNoAllocI, which sets the length and then
// copies element by element.
const QAVLogMessageTemplate DDS_LOG_SEQUENCE_NOT_INITIALIZED = {0x020F1010,
                                                                "ERROR: sequence not initialized\n"};
// Logged here when a growth through ensure_length or a copy meets a sequence on loan; set_maximum
// reports the same state with an assertion text instead.
const QAVLogMessageTemplate DDS_LOG_SEQUENCE_NOT_OWNER = {0x020F1011,
                                                          "ERROR: Sequence does not own element buffer\n"};

namespace {

#define DDSSequence_logError(method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR, method, __VA_ARGS__)

// Overwrites the fields without looking at them, so a buffer the record still owned would be lost,
// not freed. Owned with no buffer and maximum 0 is the empty state from which both set_maximum and
// a loan can start.
void DDSSequence_setInitializedState(DDS_Sequence *self) {
    self->owned = DDS_BOOLEAN_TRUE;
    self->contiguous_buffer = nullptr;
    self->discontiguous_buffer = nullptr;
    self->maximum = 0;
    self->length = 0;
    self->init_magic = DDS_SEQUENCE_MAGIC_NUMBER;
    self->read_token1 = nullptr;
    self->read_token2 = nullptr;
    self->element_pointers_flag = DDS_BOOLEAN_TRUE;
}

// The lazy initialization every operation on the sequence itself starts with. Returns true
// when the record had to be initialized.
bool DDSSequence_initializeIfNeeded(DDS_Sequence *self, const char *method) {
    // Without the magic the other fields may hold leftover memory, so callers must run this before
    // they read owned, maximum or a buffer pointer.
    if (self->init_magic == DDS_SEQUENCE_MAGIC_NUMBER) {
        return false;
    }
    DDSLog_logIf(DDS_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_WARNING, method,
                 &DDS_LOG_SEQUENCE_NOT_INITIALIZED);
    DDSSequence_setInitializedState(self);
    return true;
}

// NULL self is refused by every public operation with the same line.
bool DDSSequence_checkSelf(const void *self, const char *method) {
    if (self == nullptr) {
        DDSSequence_logError(method, &DDS_LOG_BAD_PARAMETER_s, "self");
        return false;
    }
    return true;
}

// A source is only read: one without the magic reads as empty, with the warning the public
// accessors would give, and is left as it is.
DDS_Long DDSSequence_readSourceField(const DDS_Sequence *src, DDS_Long value, const char *method) {
    // The value was already read from the record by the caller; it is dropped here when the magic
    // shows that it means nothing.
    if (src->init_magic != DDS_SEQUENCE_MAGIC_NUMBER) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_WARNING, method,
                     &DDS_LOG_SEQUENCE_NOT_INITIALIZED);
        return 0;
    }
    return value;
}

// Does no bounds check; i must lie below the maximum of the buffer. The index is widened before
// the multiplication, so the offset is computed in size_t: element 3 of size 8 starts at byte 24.
char *DDSSequence_contiguousElement(const DDSSequenceFamily *family, void *buffer, DDS_Long i) {
    return static_cast<char *>(buffer) + static_cast<size_t>(i) * family->elementSize;
}

// Element i through whichever buffer the sequence holds; NULL when neither has it.
void *DDSSequence_elementAt(const DDSSequenceFamily *family, const DDS_Sequence *self, DDS_Long i) {
    // The contiguous buffer takes precedence; the pointer array is consulted only without one.
    if (self->contiguous_buffer != nullptr) {
        return DDSSequence_contiguousElement(family, self->contiguous_buffer, i);
    }
    if (self->discontiguous_buffer != nullptr) {
        // The slot itself may be NULL in a lent array, so callers must be ready for a NULL element
        // even when the index is in range.
        return self->discontiguous_buffer[i];
    }
    return nullptr;
}

// The zero-filled array of an owned buffer, every element initialized; NULL (logged) when
// the heap refuses it or its size does not fit the heap's 32-bit request.
void *DDSSequence_allocateBuffer(const DDSSequenceFamily *family, DDS_Long newMax) {
    // Multiplied in 64 bits so that the limit test sees the true size. With 4-byte elements,
    // 536870911 of them need 2147483644 bytes and pass, while one more needs 2147483648 and is
    // refused before the cast to int32_t could change the value.
    const uint64_t bytes = static_cast<uint64_t>(newMax) * family->elementSize;
    void *buffer = nullptr;
    if (bytes > static_cast<uint64_t>(INT32_MAX) ||
        QAVOsapiHeap_reallocateBlock(&buffer, static_cast<int32_t>(bytes), -1, 0, 0,
                                     "QAVOsapiHeap_allocateArray", QAVOsapiHeap_TAG_ARRAY) == nullptr) {
        DDSSequence_logError(family->names.setMaximum, &DDS_LOG_MALLOC_FAILURE_lu,
                             static_cast<unsigned long>(bytes));
        return nullptr;
    }
    // Plain elements are complete once zero-filled; others get their initializer over the whole
    // capacity, not just the length, because set_length can later expose any of them without
    // initializing it.
    if (!family->plain) {
        for (DDS_Long i = 0; i < newMax; ++i) {
            family->initializeElement(DDSSequence_contiguousElement(family, buffer, i));
        }
    }
    return buffer;
}

// The maximum must be the one the buffer was allocated with. Elements past the length count too:
// set_length can shrink a sequence without finalizing what it cuts off, and those elements may
// still hold memory.
void DDSSequence_releaseBuffer(const DDSSequenceFamily *family, void *buffer, DDS_Long maximum) {
    if (buffer == nullptr) {
        return;
    }
    if (!family->plain) {
        for (DDS_Long i = 0; i < maximum; ++i) {
            family->finalizeElement(DDSSequence_contiguousElement(family, buffer, i));
        }
    }
    QAVOsapiHeap_freeArray(buffer);
}

// set_maximum under the name of the operation the caller called (finalize is set_maximum 0).
DDS_Boolean DDSSequence_setMaximumAs(const DDSSequenceFamily *family, DDS_Sequence *self, DDS_Long newMax,
                                     const char *method) {
    if (!DDSSequence_checkSelf(self, method)) {
        return DDS_BOOLEAN_FALSE;
    }
    DDSSequence_initializeIfNeeded(self, method);
    // Zero passes this test despite the log text: it is the request that releases the buffer.
    if (newMax < 0) {
        DDSSequence_logError(method, &DDS_LOG_ASSERT_s, "max size must be positive");
        return DDS_BOOLEAN_FALSE;
    }
    // A lent buffer belongs to the lender, so it can be neither resized nor freed here. This also
    // makes finalize fail on a sequence that is still on loan.
    if (!self->owned) {
        DDSSequence_logError(method, &DDS_LOG_ASSERT_s, "buffer must not be loaned");
        return DDS_BOOLEAN_FALSE;
    }
    // Covers finalizing an already empty sequence, which succeeds without touching the heap.
    if (newMax == self->maximum) {
        return DDS_BOOLEAN_TRUE;
    }
    void *newBuffer = nullptr;
    if (newMax > 0) {
        // The new buffer is obtained before any field changes, so a failed allocation leaves the
        // sequence with its old buffer, length and maximum.
        newBuffer = DDSSequence_allocateBuffer(family, newMax);
        if (newBuffer == nullptr) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    // Shrinking cuts the length: with length 5 and maximum 8, a new maximum of 3 keeps 3 elements,
    // and a new maximum of 10 keeps all 5. For finalize it is 0.
    const DDS_Long kept = self->length < newMax ? self->length : newMax;
    void *oldBuffer = self->contiguous_buffer;
    const DDS_Long oldMax = self->maximum;
    if (kept > 0 && oldBuffer != nullptr && newBuffer != nullptr) {
        if (family->plain) {
            memcpy(newBuffer, oldBuffer, static_cast<size_t>(kept) * family->elementSize);
        } else {
            // Elements with their own copy operation are copied rather than moved bytewise, since
            // the old ones are finalized below and would otherwise release memory the new ones
            // still point to.
            for (DDS_Long i = 0; i < kept; ++i) {
                family->copyElement(DDSSequence_contiguousElement(family, newBuffer, i),
                                    DDSSequence_contiguousElement(family, oldBuffer, i));
            }
        }
    }
    self->contiguous_buffer = newBuffer;
    self->maximum = newMax;
    self->length = kept;
    // Comes last because the copy above reads from the old buffer. The old maximum is passed, as
    // self already holds the new one.
    DDSSequence_releaseBuffer(family, oldBuffer, oldMax);
    return DDS_BOOLEAN_TRUE;
}

// The checks a loan of either kind makes, in their order.
bool DDSSequence_checkLoan(DDS_Sequence *self, const void *buffer, DDS_Long newLength, DDS_Long newMax,
                           const char *method) {
    if (!DDSSequence_checkSelf(self, method)) {
        return false;
    }
    DDSSequence_initializeIfNeeded(self, method);
    // An owned buffer must be released with set_maximum 0 first; lending over it would lose its
    // pointer.
    if (self->maximum != 0) {
        DDSSequence_logError(method, &DDS_LOG_ASSERT_s, "max size must be 0");
        return false;
    }
    if (newLength < 0 || newMax < 0) {
        DDSSequence_logError(method, &DDS_LOG_ASSERT_s, "negative argument");
        return false;
    }
    // Equality is allowed: length 4 fits maximum 4, but not maximum 3.
    if (newMax < newLength) {
        DDSSequence_logError(method, &DDS_LOG_AVAILABLE_SPACE_dd, newMax, newLength);
        return false;
    }
    // A NULL buffer is accepted for an empty loan. Such a loan still clears owned, so it has to be
    // ended with unloan before the sequence can allocate again.
    if (newMax >= 1 && buffer == nullptr) {
        DDSSequence_logError(method, &DDS_LOG_ASSERT_s, "NULL buffer can't have non-zero maximum");
        return false;
    }
    return true;
}

}  // namespace

// Does not test the magic, and so gives no warning on raw memory. A sequence that owns a buffer
// must be finalized first.
DDS_Boolean DDSSequence_initialize(const DDSSequenceFamily *family, DDS_Sequence *self) {
    if (!DDSSequence_checkSelf(self, family->names.initialize)) {
        return DDS_BOOLEAN_FALSE;
    }
    DDSSequence_setInitializedState(self);
    return DDS_BOOLEAN_TRUE;
}

// Leaves the record initialized, empty and owned, so it can be used again without another
// initialize.
DDS_Boolean DDSSequence_finalize(const DDSSequenceFamily *family, DDS_Sequence *self) {
    return DDSSequence_setMaximumAs(family, self, 0, family->names.finalize);
}

// Takes a writable self because asking an uninitialized record for its maximum initializes it.
DDS_Long DDSSequence_getMaximum(const DDSSequenceFamily *family, DDS_Sequence *self) {
    if (!DDSSequence_checkSelf(self, family->names.getMaximum)) {
        return 0;
    }
    DDSSequence_initializeIfNeeded(self, family->names.getMaximum);
    return self->maximum;
}

DDS_Boolean DDSSequence_setMaximum(const DDSSequenceFamily *family, DDS_Sequence *self, DDS_Long newMax) {
    return DDSSequence_setMaximumAs(family, self, newMax, family->names.setMaximum);
}

DDS_Long DDSSequence_getLength(const DDSSequenceFamily *family, DDS_Sequence *self) {
    if (!DDSSequence_checkSelf(self, family->names.getLength)) {
        return 0;
    }
    DDSSequence_initializeIfNeeded(self, family->names.getLength);
    return self->length;
}

// Changes only the count, and works on loans as well as owned buffers. Elements are neither
// cleared nor finalized: going from 5 to 2 and back to 5 shows the old last three again.
DDS_Boolean DDSSequence_setLength(const DDSSequenceFamily *family, DDS_Sequence *self, DDS_Long newLength) {
    const char *method = family->names.setLength;
    if (!DDSSequence_checkSelf(self, method)) {
        return DDS_BOOLEAN_FALSE;
    }
    DDSSequence_initializeIfNeeded(self, method);
    if (newLength < 0 || static_cast<uint32_t>(newLength) > static_cast<uint32_t>(self->maximum)) {
        DDSSequence_logError(method, &DDS_LOG_AVAILABLE_SPACE_dd, self->maximum, newLength);
        return DDS_BOOLEAN_FALSE;
    }
    self->length = newLength;
    return DDS_BOOLEAN_TRUE;
}

// The second size is a growth target, not a limit on the current capacity. With length 5 and max
// 20, a sequence of maximum 8 keeps its 8, while one of maximum 4 is reallocated to 20.
DDS_Boolean DDSSequence_ensureLength(const DDSSequenceFamily *family, DDS_Sequence *self, DDS_Long length,
                                     DDS_Long max) {
    const char *method = family->names.ensureLength;
    if (length > max) {
        DDSSequence_logError(method, &DDS_LOG_AVAILABLE_SPACE_dd, length, max);
        return DDS_BOOLEAN_FALSE;
    }
    // Also initializes the record if needed. A NULL self reads as 0 here and is then refused by
    // the ownership test or by set_length.
    const DDS_Long oldMax = DDSSequence_getMaximum(family, self);
    if (oldMax < length) {
        if (!DDSSequence_hasOwnership(family, self)) {
            DDSSequence_logError(method, &DDS_LOG_SEQUENCE_NOT_OWNER);
            return DDS_BOOLEAN_FALSE;
        }
        DDSLog_logIf(DDS_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_LOCAL, method, &DDS_LOG_MEMORY_ALLOCATION_dd,
                     oldMax, max);
        if (!DDSSequence_setMaximum(family, self, max)) {
            DDSSequence_logError(method, &DDS_LOG_AVAILABLE_SPACE_dd, oldMax, max);
            return DDS_BOOLEAN_FALSE;
        }
    }
    if (!DDSSequence_setLength(family, self, length)) {
        DDSSequence_logError(method, &DDS_LOG_SET_FAILURE_s, "length");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

const void *DDSSequence_get(const DDSSequenceFamily *family, DDS_Sequence *self, DDS_Long i) {
    const char *method = family->names.get;
    if (!DDSSequence_checkSelf(self, method)) {
        return nullptr;
    }
    DDSSequence_initializeIfNeeded(self, method);
    // The bound is the length, not the maximum, so allocated elements beyond the length are out of
    // range.
    if (i < 0 || static_cast<uint32_t>(i) >= static_cast<uint32_t>(self->length)) {
        DDSSequence_logError(method, &DDS_LOG_ASSERT_s, "index out of bounds");
        // Element 0 stands in for the missing one when there is storage for it.
        return self->maximum > 0 ? DDSSequence_elementAt(family, self, 0) : nullptr;
    }
    return DDSSequence_elementAt(family, self, i);
}

// Unlike get, gives NULL for a bad index, so a caller about to write is not handed element 0 by
// mistake.
void *DDSSequence_getReference(const DDSSequenceFamily *family, DDS_Sequence *self, DDS_Long i) {
    const char *method = family->names.getReference;
    if (!DDSSequence_checkSelf(self, method)) {
        return nullptr;
    }
    DDSSequence_initializeIfNeeded(self, method);
    if (i < 0 || static_cast<uint32_t>(i) >= static_cast<uint32_t>(self->length)) {
        DDSSequence_logError(method, &DDS_LOG_ASSERT_s, "index out of bounds");
        return nullptr;
    }
    return DDSSequence_elementAt(family, self, i);
}

// Accepts a destination on loan, writing into the lender's elements. Both pointers must be
// non-NULL: src is read at once, and self is read when the length is refused.
DDS_Boolean DDSSequence_copyNoAllocI(const DDSSequenceFamily *family, DDS_Sequence *self,
                                     const DDS_Sequence *src) {
    const DDS_Long n = src->init_magic == DDS_SEQUENCE_MAGIC_NUMBER ? src->length : 0;
    // Setting the length first proves that the elements fit before one is overwritten. An
    // uninitialized source gives 0 and empties the destination.
    if (!DDSSequence_setLength(family, self, n)) {
        DDSSequence_logError(family->names.copyNoAllocI, &DDS_LOG_AVAILABLE_SPACE_dd, self->maximum, n);
        return DDS_BOOLEAN_FALSE;
    }
    if (self == src) {
        return DDS_BOOLEAN_TRUE;  // a copy onto itself would free what it reads
    }
    for (DDS_Long i = 0; i < n; ++i) {
        // Both sides are resolved separately for each element, since one may be contiguous and the
        // other an array of pointers.
        void *dst = DDSSequence_elementAt(family, self, i);
        const void *from = DDSSequence_elementAt(family, src, i);
        if (dst == nullptr || from == nullptr) {
            continue;  // an empty slot of a lent pointer array
        }
        if (family->plain) {
            // memmove allows the two elements to overlap, as they can when both sequences refer to
            // the same storage.
            memmove(dst, from, family->elementSize);
        } else {
            family->copyElement(dst, from);
        }
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDSSequence_copyNoAlloc(const DDSSequenceFamily *family, DDS_Sequence *self,
                                    const DDS_Sequence *src) {
    const char *method = family->names.copyNoAlloc;
    if (!DDSSequence_checkSelf(self, method)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (src == nullptr) {
        DDSSequence_logError(method, &DDS_LOG_BAD_PARAMETER_s, "src");
        return DDS_BOOLEAN_FALSE;
    }
    DDSSequence_initializeIfNeeded(self, method);
    // Tested only after the initialization above, which makes owned meaningful.
    if (!self->owned) {
        DDSSequence_logError(method, &DDS_LOG_SEQUENCE_NOT_OWNER);
        return DDS_BOOLEAN_FALSE;
    }
    return DDSSequence_copyNoAllocI(family, self, src);
}

// Needs an owned destination even when the capacity suffices: a loan that is too small fails in
// set_maximum, and one that is large enough fails in copyNoAlloc.
DDS_Boolean DDSSequence_copy(const DDSSequenceFamily *family, DDS_Sequence *self, const DDS_Sequence *src) {
    const char *method = family->names.copy;
    if (!DDSSequence_checkSelf(self, method)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (src == nullptr) {
        DDSSequence_logError(method, &DDS_LOG_BAD_PARAMETER_s, "src");
        return DDS_BOOLEAN_FALSE;
    }
    DDSSequence_initializeIfNeeded(self, method);
    const DDS_Long srcLength = DDSSequence_readSourceField(src, src->length, family->names.getLength);
    // For example, a destination of maximum 4 and a source of length 6 and maximum 10 give a
    // destination of maximum 10. A destination of maximum 6 would be kept as it is.
    if (DDSSequence_getMaximum(family, self) < srcLength) {
        // The source's maximum, not its length: the copy gets the source's capacity.
        const DDS_Long srcMax = DDSSequence_readSourceField(src, src->maximum, family->names.getMaximum);
        if (!DDSSequence_setMaximum(family, self, srcMax)) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDSSequence_copyNoAlloc(family, self, src);
}

// Stores the pointer without copying or initializing elements, so the buffer must stay valid and
// hold usable elements until unloan.
DDS_Boolean DDSSequence_loanContiguous(const DDSSequenceFamily *family, DDS_Sequence *self, void *buffer,
                                       DDS_Long newLength, DDS_Long newMax) {
    if (!DDSSequence_checkLoan(self, buffer, newLength, newMax, family->names.loanContiguous)) {
        return DDS_BOOLEAN_FALSE;
    }
    self->maximum = newMax;
    self->owned = DDS_BOOLEAN_FALSE;
    self->contiguous_buffer = buffer;
    self->length = newLength;
    return DDS_BOOLEAN_TRUE;
}

// The array of pointers is borrowed along with the elements it points to, and slots may be NULL.
DDS_Boolean DDSSequence_loanDiscontiguous(const DDSSequenceFamily *family, DDS_Sequence *self, void **buffer,
                                          DDS_Long newLength, DDS_Long newMax) {
    if (!DDSSequence_checkLoan(self, buffer, newLength, newMax, family->names.loanDiscontiguous)) {
        return DDS_BOOLEAN_FALSE;
    }
    self->maximum = newMax;
    self->owned = DDS_BOOLEAN_FALSE;
    self->discontiguous_buffer = buffer;
    self->length = newLength;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDSSequence_unloan(const DDSSequenceFamily *family, DDS_Sequence *self) {
    const char *method = family->names.unloan;
    if (!DDSSequence_checkSelf(self, method)) {
        return DDS_BOOLEAN_FALSE;
    }
    // The initialization must run before owned is read. A record it had to initialize cannot hold
    // a loan, so it is refused as an owned one is.
    if (DDSSequence_initializeIfNeeded(self, method) || self->owned) {
        DDSSequence_logError(method, &DDS_LOG_ASSERT_s, "buffer must be loaned");
        return DDS_BOOLEAN_FALSE;
    }
    // The lender keeps its buffer and elements; the read tokens belong to the read loan.
    self->contiguous_buffer = nullptr;
    self->discontiguous_buffer = nullptr;
    self->maximum = 0;
    self->length = 0;
    self->owned = DDS_BOOLEAN_TRUE;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDSSequence_hasOwnership(const DDSSequenceFamily *family, DDS_Sequence *self) {
    if (!DDSSequence_checkSelf(self, family->names.hasOwnership)) {
        return DDS_BOOLEAN_FALSE;
    }
    DDSSequence_initializeIfNeeded(self, family->names.hasOwnership);
    return self->owned;
}

// NULL does not mean an empty sequence: one lent an array of pointers has no contiguous buffer
// either.
void *DDSSequence_getContiguousBufferI(const DDSSequenceFamily *family, DDS_Sequence *self) {
    if (!DDSSequence_checkSelf(self, family->names.getContiguousBufferI)) {
        return nullptr;
    }
    DDSSequence_initializeIfNeeded(self, family->names.getContiguousBufferI);
    return self->contiguous_buffer;
}

// NULL for owned sequences, whose storage is contiguous.
void **DDSSequence_getDiscontiguousBufferI(const DDSSequenceFamily *family, DDS_Sequence *self) {
    if (!DDSSequence_checkSelf(self, family->names.getDiscontiguousBufferI)) {
        return nullptr;
    }
    DDSSequence_initializeIfNeeded(self, family->names.getDiscontiguousBufferI);
    return self->discontiguous_buffer;
}
