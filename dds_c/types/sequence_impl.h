#pragma once
// How a sequence family is defined (C++ only: in the C API's sources, and in an application's type
// plug-in, for which it is installed).
//
// A family's public header declares it with DDS_SEQUENCE_DECLARE(Seq, T) (dds_c/dds_sequence.h);
// exactly one source file defines it with
//     DDS_SEQUENCE_DEFINE(Seq, T, Element)
// where Element describes the element type:
//     struct Element {
//         // true: zero-filled storage, copied by assignment, no finalizer
//         static constexpr bool plain;
//         // each new element of an owned buffer (not called when plain)
//         static void initialize(T *e);
//         // the element copy (not checked)
//         static void copy(T *dst, const T *src);
//         // each element of a released owned buffer (not called when plain)
//         static void finalize(T *e);
//     };
// DDSPlainElement<T> is the element of the plain families. The macro defines every operation
// that DDS_SEQUENCE_DECLARE declares, as extern "C" functions whose log lines carry their own
// full names ("DDS_LongSeq_set_maximum").
//
// The operations themselves are written once, over the shared record layout, in sequence.cpp:
// each family contributes a DDSSequenceFamily record (element size and operations, and the full
// names of its operations for the log lines) and a set of thin typed wrappers.

#include <cstddef>

#include "dds_c/dds_sequence.h"
#include "platform/log/log.h"

template <class T>
struct DDSPlainElement {
    static constexpr bool plain = true;
    static void initialize(T *) {}
    static void copy(T *dst, const T *src) { *dst = *src; }
    static void finalize(T *) {}
};

// The sequence-only messages; element finalizers of other records log the second one too
// when a nested sequence is on loan.
extern const QAVLogMessageTemplate DDS_LOG_SEQUENCE_NOT_INITIALIZED;  // "ERROR: sequence not initialized\n"
extern const QAVLogMessageTemplate
    DDS_LOG_SEQUENCE_NOT_OWNER;  // "ERROR: Sequence does not own element buffer\n"

// The full names of one family's operations, as its log lines print them.
struct DDSSequenceNames {
    const char *initialize;
    const char *finalize;
    const char *getMaximum;
    const char *setMaximum;
    const char *getLength;
    const char *setLength;
    const char *ensureLength;
    const char *get;
    const char *getReference;
    const char *copyNoAllocI;
    const char *copyNoAlloc;
    const char *copy;
    const char *loanContiguous;
    const char *loanDiscontiguous;
    const char *unloan;
    const char *hasOwnership;
    const char *getContiguousBufferI;
    const char *getDiscontiguousBufferI;
};

// What the generic operations need to know of a family.
struct DDSSequenceFamily {
    size_t elementSize;
    bool plain;  // no initializer, byte copy, no finalizer
    void (*initializeElement)(void *element);
    void (*copyElement)(void *dst, const void *src);
    void (*finalizeElement)(void *element);
    DDSSequenceNames names;
};

// The generic operations over the shared layout (sequence.cpp). Each takes its family for the
// element operations and the log lines.
DDS_Boolean DDSSequence_initialize(const DDSSequenceFamily *family, DDS_Sequence *self);
DDS_Boolean DDSSequence_finalize(const DDSSequenceFamily *family, DDS_Sequence *self);
DDS_Long DDSSequence_getMaximum(const DDSSequenceFamily *family, DDS_Sequence *self);
DDS_Boolean DDSSequence_setMaximum(const DDSSequenceFamily *family, DDS_Sequence *self, DDS_Long newMax);
DDS_Long DDSSequence_getLength(const DDSSequenceFamily *family, DDS_Sequence *self);
DDS_Boolean DDSSequence_setLength(const DDSSequenceFamily *family, DDS_Sequence *self, DDS_Long newLength);
DDS_Boolean DDSSequence_ensureLength(const DDSSequenceFamily *family, DDS_Sequence *self, DDS_Long length,
                                     DDS_Long max);
// The element that Seq_get returns (element 0 for an index out of range), or NULL when there is
// none to return.
const void *DDSSequence_get(const DDSSequenceFamily *family, DDS_Sequence *self, DDS_Long i);
void *DDSSequence_getReference(const DDSSequenceFamily *family, DDS_Sequence *self, DDS_Long i);
DDS_Boolean DDSSequence_copyNoAllocI(const DDSSequenceFamily *family, DDS_Sequence *self,
                                     const DDS_Sequence *src);
DDS_Boolean DDSSequence_copyNoAlloc(const DDSSequenceFamily *family, DDS_Sequence *self,
                                    const DDS_Sequence *src);
DDS_Boolean DDSSequence_copy(const DDSSequenceFamily *family, DDS_Sequence *self, const DDS_Sequence *src);
DDS_Boolean DDSSequence_loanContiguous(const DDSSequenceFamily *family, DDS_Sequence *self, void *buffer,
                                       DDS_Long newLength, DDS_Long newMax);
DDS_Boolean DDSSequence_loanDiscontiguous(const DDSSequenceFamily *family, DDS_Sequence *self, void **buffer,
                                          DDS_Long newLength, DDS_Long newMax);
DDS_Boolean DDSSequence_unloan(const DDSSequenceFamily *family, DDS_Sequence *self);
DDS_Boolean DDSSequence_hasOwnership(const DDSSequenceFamily *family, DDS_Sequence *self);
void *DDSSequence_getContiguousBufferI(const DDSSequenceFamily *family, DDS_Sequence *self);
void **DDSSequence_getDiscontiguousBufferI(const DDSSequenceFamily *family, DDS_Sequence *self);

// Adapters from a family's typed Element to the family record.
template <class T, class Element>
void DDSSequenceElement_initialize(void *element) {
    Element::initialize(static_cast<T *>(element));
}
template <class T, class Element>
void DDSSequenceElement_copy(void *dst, const void *src) {
    Element::copy(static_cast<T *>(dst), static_cast<const T *>(src));
}
template <class T, class Element>
void DDSSequenceElement_finalize(void *element) {
    Element::finalize(static_cast<T *>(element));
}
template <class T>
T DDSSequenceElement_valueOrZero(const void *element) {
    return element != nullptr ? *static_cast<const T *>(element) : T{};
}

#define DDS_SEQUENCE_NAMES_(Seq)                                                                            \
    {                                                                                                       \
#Seq "_initialize", #Seq "_finalize", #Seq "_get_maximum", #Seq "_set_maximum", #Seq "_get_length", \
            #Seq "_set_length", #Seq "_ensure_length", #Seq "_get", #Seq "_get_reference",                  \
            #Seq "_copy_no_allocI", #Seq "_copy_no_alloc", #Seq "_copy", #Seq "_loan_contiguous",           \
            #Seq "_loan_discontiguous", #Seq "_unloan", #Seq "_has_ownership",                              \
            #Seq "_get_contiguous_bufferI", #Seq "_get_discontiguous_bufferI"                               \
    }

#define DDS_SEQUENCE_BASE_(self) reinterpret_cast<DDS_Sequence *>(self)
#define DDS_SEQUENCE_CONST_BASE_(src) reinterpret_cast<const DDS_Sequence *>(src)

#define DDS_SEQUENCE_DEFINE(Seq, T, Element)                                                              \
    static const DDSSequenceFamily Seq##_g_family = {sizeof(T),                                           \
                                                     Element::plain,                                      \
                                                     &DDSSequenceElement_initialize<T, Element>,          \
                                                     &DDSSequenceElement_copy<T, Element>,                \
                                                     &DDSSequenceElement_finalize<T, Element>,            \
                                                     DDS_SEQUENCE_NAMES_(Seq)};                           \
    extern "C" DDS_Boolean Seq##_initialize(Seq *self) {                                                  \
        return DDSSequence_initialize(&Seq##_g_family, DDS_SEQUENCE_BASE_(self));                         \
    }                                                                                                     \
    extern "C" DDS_Boolean Seq##_finalize(Seq *self) {                                                    \
        return DDSSequence_finalize(&Seq##_g_family, DDS_SEQUENCE_BASE_(self));                           \
    }                                                                                                     \
    extern "C" DDS_Long Seq##_get_maximum(Seq *self) {                                                    \
        return DDSSequence_getMaximum(&Seq##_g_family, DDS_SEQUENCE_BASE_(self));                         \
    }                                                                                                     \
    extern "C" DDS_Boolean Seq##_set_maximum(Seq *self, DDS_Long new_max) {                               \
        return DDSSequence_setMaximum(&Seq##_g_family, DDS_SEQUENCE_BASE_(self), new_max);                \
    }                                                                                                     \
    extern "C" DDS_Long Seq##_get_length(Seq *self) {                                                     \
        return DDSSequence_getLength(&Seq##_g_family, DDS_SEQUENCE_BASE_(self));                          \
    }                                                                                                     \
    extern "C" DDS_Boolean Seq##_set_length(Seq *self, DDS_Long new_length) {                             \
        return DDSSequence_setLength(&Seq##_g_family, DDS_SEQUENCE_BASE_(self), new_length);              \
    }                                                                                                     \
    extern "C" DDS_Boolean Seq##_ensure_length(Seq *self, DDS_Long length, DDS_Long max) {                \
        return DDSSequence_ensureLength(&Seq##_g_family, DDS_SEQUENCE_BASE_(self), length, max);          \
    }                                                                                                     \
    extern "C" T Seq##_get(Seq *self, DDS_Long i) {                                                       \
        return DDSSequenceElement_valueOrZero<T>(                                                         \
            DDSSequence_get(&Seq##_g_family, DDS_SEQUENCE_BASE_(self), i));                               \
    }                                                                                                     \
    extern "C" T *Seq##_get_reference(Seq *self, DDS_Long i) {                                            \
        return static_cast<T *>(DDSSequence_getReference(&Seq##_g_family, DDS_SEQUENCE_BASE_(self), i));  \
    }                                                                                                     \
    extern "C" DDS_Boolean Seq##_copy_no_allocI(Seq *self, const Seq *src) {                              \
        return DDSSequence_copyNoAllocI(&Seq##_g_family, DDS_SEQUENCE_BASE_(self),                        \
                                        DDS_SEQUENCE_CONST_BASE_(src));                                   \
    }                                                                                                     \
    extern "C" DDS_Boolean Seq##_copy_no_alloc(Seq *self, const Seq *src) {                               \
        return DDSSequence_copyNoAlloc(&Seq##_g_family, DDS_SEQUENCE_BASE_(self),                         \
                                       DDS_SEQUENCE_CONST_BASE_(src));                                    \
    }                                                                                                     \
    extern "C" Seq *Seq##_copy(Seq *self, const Seq *src) {                                               \
        return DDSSequence_copy(&Seq##_g_family, DDS_SEQUENCE_BASE_(self), DDS_SEQUENCE_CONST_BASE_(src)) \
                   ? self                                                                                 \
                   : nullptr;                                                                             \
    }                                                                                                     \
    extern "C" DDS_Boolean Seq##_loan_contiguous(Seq *self, T *buffer, DDS_Long new_length,               \
                                                 DDS_Long new_max) {                                      \
        return DDSSequence_loanContiguous(&Seq##_g_family, DDS_SEQUENCE_BASE_(self), buffer, new_length,  \
                                          new_max);                                                       \
    }                                                                                                     \
    extern "C" DDS_Boolean Seq##_loan_discontiguous(Seq *self, T **buffer, DDS_Long new_length,           \
                                                    DDS_Long new_max) {                                   \
        return DDSSequence_loanDiscontiguous(&Seq##_g_family, DDS_SEQUENCE_BASE_(self),                   \
                                             reinterpret_cast<void **>(buffer), new_length, new_max);     \
    }                                                                                                     \
    extern "C" DDS_Boolean Seq##_unloan(Seq *self) {                                                      \
        return DDSSequence_unloan(&Seq##_g_family, DDS_SEQUENCE_BASE_(self));                             \
    }                                                                                                     \
    extern "C" DDS_Boolean Seq##_has_ownership(Seq *self) {                                               \
        return DDSSequence_hasOwnership(&Seq##_g_family, DDS_SEQUENCE_BASE_(self));                       \
    }                                                                                                     \
    extern "C" T *Seq##_get_contiguous_bufferI(Seq *self) {                                               \
        return static_cast<T *>(                                                                          \
            DDSSequence_getContiguousBufferI(&Seq##_g_family, DDS_SEQUENCE_BASE_(self)));                 \
    }                                                                                                     \
    extern "C" T **Seq##_get_discontiguous_bufferI(Seq *self) {                                           \
        return reinterpret_cast<T **>(                                                                    \
            DDSSequence_getDiscontiguousBufferI(&Seq##_g_family, DDS_SEQUENCE_BASE_(self)));              \
    }                                                                                                     \
    static_assert(sizeof(Seq) == sizeof(DDS_Sequence), #Seq " shares the sequence layout")
