#pragma once
/* The record of every sequence of the C API and the operations each family offers.
 *
 * A family is declared with DDS_SEQUENCE_DECLARE(DDS_LongSeq, DDS_Long): the record, whose
 * fields are those of DDS_Sequence with the element type filled in, and the prototypes of the
 * generic operations DDS_LongSeq_initialize, ..._finalize and so on. A sequence either owns its
 * buffer or holds one lent by its caller; a record that was never initialized is recognized by
 * init_magic and initialized on first use. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DDS_SEQUENCE_MAGIC_NUMBER 0x7344

#define DDS_SEQUENCE_FIELDS(T)                                                                   \
    DDS_Boolean owned;                /* TRUE: the buffer was allocated here and is freed here */ \
    T *contiguous_buffer;             /* maximum elements, or NULL */                             \
    T **discontiguous_buffer;         /* maximum element pointers, set only by a loan */          \
    DDS_Long maximum;                                                                            \
    DDS_Long length;                                                                             \
    DDS_UnsignedLong init_magic;      /* DDS_SEQUENCE_MAGIC_NUMBER once initialized */            \
    void *read_token1;                /* the lending reader of a read loan */                     \
    void *read_token2;                /* the data pointer array of a read loan */                 \
    DDS_Boolean element_pointers_flag

/* The layout shared by every family. */
typedef struct DDS_Sequence {
    DDS_SEQUENCE_FIELDS(void);
} DDS_Sequence;

/* The initialized state: empty and owned. */
#define DDS_SEQUENCE_INITIALIZER \
    { DDS_BOOLEAN_TRUE, NULL, NULL, 0, 0, DDS_SEQUENCE_MAGIC_NUMBER, NULL, NULL, DDS_BOOLEAN_TRUE }

#define DDS_SEQUENCE_DECLARE(Seq, T)                                                              \
    typedef struct Seq {                                                                          \
        DDS_SEQUENCE_FIELDS(T);                                                                   \
    } Seq;                                                                                        \
    DDS_Boolean Seq##_initialize(Seq *self);                                                      \
    DDS_Boolean Seq##_finalize(Seq *self);                                                        \
    DDS_Long Seq##_get_maximum(Seq *self);                                                        \
    DDS_Boolean Seq##_set_maximum(Seq *self, DDS_Long new_max);                                   \
    DDS_Long Seq##_get_length(Seq *self);                                                         \
    DDS_Boolean Seq##_set_length(Seq *self, DDS_Long new_length);                                 \
    DDS_Boolean Seq##_ensure_length(Seq *self, DDS_Long length, DDS_Long max);                    \
    T Seq##_get(Seq *self, DDS_Long i);                                                           \
    T *Seq##_get_reference(Seq *self, DDS_Long i);                                                \
    DDS_Boolean Seq##_copy_no_allocI(Seq *self, const Seq *src);                                  \
    DDS_Boolean Seq##_copy_no_alloc(Seq *self, const Seq *src);                                   \
    Seq *Seq##_copy(Seq *self, const Seq *src);                                                   \
    DDS_Boolean Seq##_loan_contiguous(Seq *self, T *buffer, DDS_Long new_length, DDS_Long new_max); \
    DDS_Boolean Seq##_loan_discontiguous(Seq *self, T **buffer, DDS_Long new_length,              \
                                         DDS_Long new_max);                                       \
    DDS_Boolean Seq##_unloan(Seq *self);                                                          \
    DDS_Boolean Seq##_has_ownership(Seq *self);                                                   \
    T *Seq##_get_contiguous_bufferI(Seq *self);                                                   \
    T **Seq##_get_discontiguous_bufferI(Seq *self)

/* The families of the basic types. A string element is a DDS string (dds_c/dds_string.h) that
 * an owned sequence allocates and frees; a NULL element is no string. */
DDS_SEQUENCE_DECLARE(DDS_OctetSeq, DDS_Octet);
DDS_SEQUENCE_DECLARE(DDS_LongSeq, DDS_Long);
DDS_SEQUENCE_DECLARE(DDS_UnsignedLongSeq, DDS_UnsignedLong);
DDS_SEQUENCE_DECLARE(DDS_StringSeq, char *);

/* Copies length octets of a plain array into self, allocating as a copy does. A NULL array
 * is accepted with length 0. */
DDS_Boolean DDS_OctetSeq_from_array(DDS_OctetSeq *self, const DDS_Octet *array, DDS_Long length);

/* Lists of entities: the sequence holds the pointers, never the entities. */
DDS_SEQUENCE_DECLARE(DDS_PublisherSeq, DDS_Publisher *);
DDS_SEQUENCE_DECLARE(DDS_SubscriberSeq, DDS_Subscriber *);
DDS_SEQUENCE_DECLARE(DDS_TopicSeq, DDS_Topic *);
DDS_SEQUENCE_DECLARE(DDS_DataWriterSeq, DDS_DataWriter *);
DDS_SEQUENCE_DECLARE(DDS_DataReaderSeq, DDS_DataReader *);

#ifdef __cplusplus
}
#endif
