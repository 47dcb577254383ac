// The four sequences of entity interface pointers. Their element arrays come from the C++
// allocator; the entities themselves are never owned.

#include <cstring>
#include <new>
#include <type_traits>

#include "dds_cpp/dds_sequences.h"
#include "dds_cpp/entity/cpp_log.h"

namespace {

// Sets an empty, owning sequence without freeing anything. The old pointers may be garbage, so
// they cannot be passed to delete; for the same reason this must not be run on a sequence that
// still owns a buffer.
template <typename Seq>
void reinitialize(Seq *self) {
    self->owned_ = DDS_BOOLEAN_TRUE;
    self->contiguous_buffer_ = nullptr;
    self->discontiguous_buffer_ = nullptr;
    self->maximum_ = 0;
    self->length_ = 0;
    self->init_magic_ = DDS_SEQUENCE_MAGIC_NUMBER;
    self->read_token1_ = nullptr;
    self->read_token2_ = nullptr;
    self->element_pointers_flag_ = DDS_BOOLEAN_TRUE;
}

// A record that was never constructed (its magic is wrong) is repaired before any operation.
template <typename Seq>
bool check(Seq *self, const char *method) {
    if (self == nullptr) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s,
                     "self");
        return false;
    }
    // After the repair the operation goes on with an empty sequence. Setting a length of 3 on such
    // a record therefore still fails, because its maximum is now 0.
    if (self->init_magic_ != DDS_SEQUENCE_MAGIC_NUMBER) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_WARNING, method,
                     &DDS_CPP_LOG_SEQUENCE_NOT_INITIALIZED);
        reinitialize(self);
    }
    return true;
}

// Replaces the buffer by one of exactly new_max elements. On any refusal the old buffer, length
// and maximum stay as they were.
template <typename Seq>
DDS_Boolean set_maximum(Seq *self, DDS_Long new_max, const char *method) {
    using Element = std::remove_pointer_t<decltype(self->contiguous_buffer_)>;
    if (!check(self, method)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Zero is accepted, despite the wording of the message, and releases the buffer.
    if (new_max < 0) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR, method, &DDS_LOG_ASSERT_s,
                     "max size must be positive");
        return DDS_BOOLEAN_FALSE;
    }
    // Ownership is tested before the no-change shortcut: a loaned buffer is never resized.
    if (!self->owned_) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR, method, &DDS_LOG_ASSERT_s,
                     "buffer must not be loaned");
        return DDS_BOOLEAN_FALSE;
    }
    if (new_max == self->maximum_) {
        return DDS_BOOLEAN_TRUE;
    }
    Element *buffer = nullptr;
    if (new_max > 0) {
        // The non-throwing form lets failure be reported as a return value. The new pointers are
        // not initialized, so entries beyond the kept ones have no defined value until written.
        buffer = new (std::nothrow) Element[static_cast<size_t>(new_max)];
        if (buffer == nullptr) {
            DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR, method,
                         &DDS_LOG_MALLOC_FAILURE_lu, static_cast<unsigned long>(new_max) * sizeof(Element));
            return DDS_BOOLEAN_FALSE;
        }
    }
    // Shrinking cuts the length as well: length 5 with new_max 3 keeps 3 entries, while length 2
    // with new_max 8 keeps 2. With new_max 0 nothing is kept, so the loop never touches the null
    // buffer.
    const DDS_Long kept = self->length_ < new_max ? self->length_ : new_max;
    for (DDS_Long i = 0; i < kept; ++i) {
        buffer[i] = self->contiguous_buffer_[i];
    }
    // Freed only after the entries are copied. References obtained earlier from get_reference
    // point into this array and are invalid from here on.
    delete[] self->contiguous_buffer_;
    self->contiguous_buffer_ = buffer;
    self->maximum_ = new_max;
    self->length_ = kept;
    return DDS_BOOLEAN_TRUE;
}

template <typename Seq>
DDS_Boolean set_length(Seq *self, DDS_Long new_length, const char *method) {
    if (!check(self, method)) {
        return DDS_BOOLEAN_FALSE;
    }
    // The length may equal the maximum but never makes the buffer grow: with a maximum of 4, a
    // length of 4 is accepted and 5 is refused. Entries gained by a longer length are not cleared.
    if (new_length < 0 || new_length > self->maximum_) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR, method, &DDS_LOG_AVAILABLE_SPACE_dd,
                     self->maximum_, new_length);
        return DDS_BOOLEAN_FALSE;
    }
    self->length_ = new_length;
    return DDS_BOOLEAN_TRUE;
}

template <typename Seq>
auto get_reference(Seq *self, DDS_Long i, const char *method) -> decltype(self->contiguous_buffer_) {
    if (!check(self, method)) {
        return nullptr;
    }
    // The bound is the length, not the maximum: with length 2 and maximum 8, index 1 is valid and
    // index 2 is refused.
    if (i < 0 || i >= self->length_) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR, method, &DDS_LOG_ASSERT_s,
                     "index out of bounds");
        return nullptr;
    }
    // A discontiguous buffer holds the address of each element, so its entry is returned as it is,
    // and it takes precedence over the contiguous one.
    if (self->discontiguous_buffer_ != nullptr) {
        return self->discontiguous_buffer_[i];
    }
    return &self->contiguous_buffer_[i];
}

}  // namespace

// The constructor initializes the fields before set_maximum reads them, otherwise the magic test
// would run on raw memory. If the allocation fails or new_max is negative, the sequence is left
// empty but usable. The destructor frees only a buffer the sequence owns, so a loaned one stays
// with its lender.
#define DDS_CPP_ENTITY_SEQUENCE_DEFINE(Seq)                                               \
    Seq::Seq(DDS_Long new_max) {                                                          \
        reinitialize(this);                                                               \
        Seq##_set_maximum(this, new_max);                                                 \
    }                                                                                     \
    Seq::~Seq() {                                                                         \
        if (init_magic_ == DDS_SEQUENCE_MAGIC_NUMBER && owned_) {                         \
            delete[] contiguous_buffer_;                                                  \
        }                                                                                 \
    }                                                                                     \
    DDS_Boolean Seq##_set_maximum(Seq *self, DDS_Long new_max) {                          \
        return set_maximum(self, new_max, #Seq "_set_maximum");                           \
    }                                                                                     \
    auto Seq##_get_reference(Seq *self, DDS_Long i)->decltype(self->contiguous_buffer_) { \
        return get_reference(self, i, #Seq "_get_reference");                             \
    }

// Length setters are not part of the macro; they follow separately, for the reader and writer
// sequences only.
DDS_CPP_ENTITY_SEQUENCE_DEFINE(DDSPublisherSeq)
DDS_CPP_ENTITY_SEQUENCE_DEFINE(DDSSubscriberSeq)
DDS_CPP_ENTITY_SEQUENCE_DEFINE(DDSDataReaderSeq)
DDS_CPP_ENTITY_SEQUENCE_DEFINE(DDSDataWriterSeq)

DDS_Boolean DDSDataReaderSeq_set_length(DDSDataReaderSeq *self, DDS_Long new_length) {
    return set_length(self, new_length, "DDSDataReaderSeq_set_length");
}

DDS_Boolean DDSDataWriterSeq_set_length(DDSDataWriterSeq *self, DDS_Long new_length) {
    return set_length(self, new_length, "DDSDataWriterSeq_set_length");
}
