#pragma once
// Sequences of entity interface pointers, filled by the operations that list entities. Each is the
// generic sequence record with one pointer per element; the element arrays belong to the C++
// allocator, and the sequence never owns the entities its elements point to.

#include "dds_c/dds_basic.h"
#include "dds_c/dds_sequence.h"

class DDSPublisher;
class DDSSubscriber;
class DDSDataReader;
class DDSDataWriter;

// The operations shared by the four families; the getters read the record's fields directly.
// The fields are those of DDS_Sequence, in its order, so the C layer can fill the record.
template <typename T>
struct DDSEntitySeqBase {
    DDS_Boolean owned_;
    T *contiguous_buffer_;
    T **discontiguous_buffer_;
    DDS_Long maximum_;
    DDS_Long length_;
    DDS_UnsignedLong init_magic_;
    void *read_token1_;
    void *read_token2_;
    DDS_Boolean element_pointers_flag_;

    DDS_Long length() const { return length_; }
    DDS_Long maximum() const { return maximum_; }
    DDS_Boolean has_ownership() const { return owned_; }
};

#define DDS_CPP_ENTITY_SEQUENCE(Seq, Element, Extra)                                                     \
    struct Seq;                                                                                          \
    DDS_Boolean Seq##_set_maximum(Seq *self, DDS_Long new_max);                                          \
    Element **Seq##_get_reference(Seq *self, DDS_Long i);                                                \
    struct Seq : DDSEntitySeqBase<Element *> {                                                           \
        explicit Seq(DDS_Long new_max = 0);                                                              \
        ~Seq();                                                                                          \
        Seq(const Seq &) = delete;                                                                       \
        Seq &operator=(const Seq &) = delete;                                                            \
        using DDSEntitySeqBase<Element *>::length;                                                       \
        using DDSEntitySeqBase<Element *>::maximum;                                                      \
        bool maximum(DDS_Long new_max) { return Seq##_set_maximum(this, new_max) != DDS_BOOLEAN_FALSE; } \
        Element *&operator[](DDS_Long i) { return *Seq##_get_reference(this, i); }                       \
        Extra                                                                                            \
    }

// Only the reader and writer sequences have a length setter (the other two declare none).
struct DDSDataReaderSeq;
struct DDSDataWriterSeq;
DDS_Boolean DDSDataReaderSeq_set_length(DDSDataReaderSeq *self, DDS_Long new_length);
DDS_Boolean DDSDataWriterSeq_set_length(DDSDataWriterSeq *self, DDS_Long new_length);

DDS_CPP_ENTITY_SEQUENCE(DDSPublisherSeq, DDSPublisher, );
DDS_CPP_ENTITY_SEQUENCE(DDSSubscriberSeq, DDSSubscriber, );
DDS_CPP_ENTITY_SEQUENCE(
    DDSDataReaderSeq, DDSDataReader, bool length(DDS_Long new_length) {
        return DDSDataReaderSeq_set_length(this, new_length) != DDS_BOOLEAN_FALSE;
    });
DDS_CPP_ENTITY_SEQUENCE(
    DDSDataWriterSeq, DDSDataWriter, bool length(DDS_Long new_length) {
        return DDSDataWriterSeq_set_length(this, new_length) != DDS_BOOLEAN_FALSE;
    });
