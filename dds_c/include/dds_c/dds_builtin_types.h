#pragma once
/* The four built-in data types, with which an application publishes and subscribes without a type
 * of its own: "DDS::String", "DDS::Octets", "DDS::KeyedString" and "DDS::KeyedOctets". C99 and C++.
 *
 * Their samples point to buffers that the type's endpoint allocates once per pooled sample, with
 * the allocation sizes of the "dds.builtin_type." properties, and reuses for every sample that
 * passes through it. Strings are DDS strings (dds_c/dds_string.h); octet buffers are arrays of the
 * heap, freed with DDS_OctetBuffer_free. The keyed types carry their key first. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_sequence.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "DDS::String": the sample is the string. Wherever a sample is passed by address, it is the
 * address of a string pointer. */
typedef char *DDS_String;

/* "DDS::Octets": length octets at value (value may be NULL when length is 0). */
typedef struct DDS_Octets {
    DDS_Long length;
    DDS_Octet *value;
} DDS_Octets;

/* "DDS::KeyedString": the key identifies the instance. */
typedef struct DDS_KeyedString {
    char *key;
    char *value;
} DDS_KeyedString;

/* "DDS::KeyedOctets". */
typedef struct DDS_KeyedOctets {
    char *key;
    DDS_Long length;
    DDS_Octet *value;
} DDS_KeyedOctets;

/* The type names. */
const char *DDS_StringTypeSupport_get_type_name(void);
const char *DDS_OctetsTypeSupport_get_type_name(void);
const char *DDS_KeyedStringTypeSupport_get_type_name(void);
const char *DDS_KeyedOctetsTypeSupport_get_type_name(void);

/* Register the type with the participant under type_name (usually the type name above; the
 * participant keeps its own copy of the type's plug-in table). DDS_RETCODE_ERROR for a NULL
 * participant or when the table cannot be made; otherwise the participant's answer (a name
 * registered already: DDS_RETCODE_OK, the first registration stays). */
DDS_ReturnCode_t DDS_StringTypeSupport_register_type(DDS_DomainParticipant *participant, const char *type_name);
DDS_ReturnCode_t DDS_OctetsTypeSupport_register_type(DDS_DomainParticipant *participant, const char *type_name);
DDS_ReturnCode_t DDS_KeyedStringTypeSupport_register_type(DDS_DomainParticipant *participant,
                                                          const char *type_name);
DDS_ReturnCode_t DDS_KeyedOctetsTypeSupport_register_type(DDS_DomainParticipant *participant,
                                                          const char *type_name);

/* Copy the source's contents into the destination's existing buffers, which must be large enough
 * (all samples of one endpoint have buffers of the same size): strings with their NUL, the length,
 * and length octets when it is not 0. FALSE (logged) when an argument or a needed buffer is NULL. */
DDS_Boolean DDS_String_copy(DDS_String *destination, const DDS_String *source);
DDS_Boolean DDS_Octets_copy(DDS_Octets *destination, const DDS_Octets *source);
DDS_Boolean DDS_KeyedString_copy(DDS_KeyedString *destination, const DDS_KeyedString *source);
DDS_Boolean DDS_KeyedOctets_copy(DDS_KeyedOctets *destination, const DDS_KeyedOctets *source);

/* Frees an octet buffer of a sample; NULL is ignored. */
void DDS_OctetBuffer_free(DDS_Octet *buffer);

/* The sequences of the built-in samples exist only to receive a reader's loan: they offer the three
 * operations of a loan (a sequence of the generic record, dds_c/dds_sequence.h). set_length is
 * FALSE for a negative length or one above the maximum; loan_discontiguous lends an array of
 * element pointers (FALSE when the sequence owns a buffer or the arguments disagree); unloan takes
 * the loan back and leaves an empty owned sequence (FALSE when nothing is loaned). */
#define DDS_BUILTIN_TYPE_SEQUENCE_DECLARE(Seq, T)                                                       \
    typedef struct Seq {                                                                                \
        DDS_SEQUENCE_FIELDS(T);                                                                         \
    } Seq;                                                                                              \
    DDS_Boolean Seq##_set_length(Seq *self, DDS_Long new_length);                                       \
    DDS_Boolean Seq##_loan_discontiguous(Seq *self, T **buffer, DDS_Long new_length, DDS_Long new_max); \
    DDS_Boolean Seq##_unloan(Seq *self)

DDS_BUILTIN_TYPE_SEQUENCE_DECLARE(DDS_OctetsSeq, DDS_Octets);
DDS_BUILTIN_TYPE_SEQUENCE_DECLARE(DDS_KeyedStringSeq, DDS_KeyedString);
DDS_BUILTIN_TYPE_SEQUENCE_DECLARE(DDS_KeyedOctetsSeq, DDS_KeyedOctets);

#ifdef __cplusplus
}
#endif
