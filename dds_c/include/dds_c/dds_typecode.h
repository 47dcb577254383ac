#pragma once
/* Type codes: the run-time description of a data type, read through one set of accessors
 * whatever its form (a native record, or a serialized type code received from a peer), extended
 * with members, and built, cloned and deleted by the type code factory.
 *
 * Every accessor takes the type code first and an optional DDS_ExceptionCode_t pointer last. The
 * exception is set to DDS_EXCEPTION_NONE on entry; on failure it says why (bad parameter, bad
 * type code, bad kind, bounds, ...) and the result is 0, FALSE or NULL unless noted. Accessors
 * log nothing and allocate nothing. Text and type codes they return belong to the type code
 * (for a serialized one, they point into its block). The records, kind numbers and exception
 * codes are those of wire/cdr/dds_typecode.h. C99 and C++. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_sequence.h"
#include "wire/cdr/dds_typecode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The id argument of DDS_TypeCode_add_member for types whose members carry no id. */
#define DDS_TypeCodeMember_ID_INVALID ((DDS_Long)0x7fffffff)
/* Sparse member ids are 1 .. DDS_TypeCodeMember_ID_MAX - 1. */
#define DDS_TypeCodeMember_ID_MAX ((DDS_Long)0xfff0)

/* ---- accessors ---- */

DDS_TCKind DDS_TypeCode_kind(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex);
/* struct, union, enum, alias, value and sparse types. */
const char *DDS_TypeCode_name(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex);
/* struct, union, enum, value and sparse types. */
DDS_UnsignedLong DDS_TypeCode_member_count(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex);
const char *DDS_TypeCode_member_name(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                     DDS_ExceptionCode_t *ex);
/* unions. */
DDS_UnsignedLong DDS_TypeCode_member_label_count(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                                 DDS_ExceptionCode_t *ex);
DDS_Long DDS_TypeCode_member_label(const DDS_TypeCode *self, DDS_UnsignedLong member_index,
                                   DDS_UnsignedLong label_index, DDS_ExceptionCode_t *ex);
/* enums. */
DDS_Long DDS_TypeCode_member_ordinal(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                     DDS_ExceptionCode_t *ex);
/* struct, union, value and sparse types. */
DDS_Boolean DDS_TypeCode_is_member_key(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                       DDS_ExceptionCode_t *ex);
/* TRUE for struct and value members, FALSE for union members; sparse members: key or required. */
DDS_Boolean DDS_TypeCode_is_member_required(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                            DDS_ExceptionCode_t *ex);
/* unions. */
DDS_TypeCode *DDS_TypeCode_discriminator_type(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex);
/* unions: -1 when there is no default member. */
DDS_Long DDS_TypeCode_default_index(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex);
/* strings, wide strings and sequences: the bound; arrays: the first dimension. */
DDS_UnsignedLong DDS_TypeCode_length(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex);
DDS_UnsignedLong DDS_TypeCode_array_dimension_count(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex);
DDS_UnsignedLong DDS_TypeCode_array_dimension(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                              DDS_ExceptionCode_t *ex);
/* sequences and arrays: the element type; aliases: the original type. */
DDS_TypeCode *DDS_TypeCode_content_type(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex);
DDS_Boolean DDS_TypeCode_is_alias_pointer(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex);
/* value and sparse types: NULL, without exception, when the base is the null type code. */
DDS_TypeCode *DDS_TypeCode_concrete_base_type(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex);
/* 1 for struct, union and value members; the representation count of a sparse member. */
DDS_UnsignedLong DDS_TypeCode_member_representation_count(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                                          DDS_ExceptionCode_t *ex);
/* sparse types. 0x7fffffff for a NULL type code, an unreadable kind or a kind other than
 * sparse, or an unreadable id; 0 when a count cannot be read or an index is out of bounds. */
DDS_Long DDS_TypeCode_member_representation_id(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                               DDS_UnsignedLong representation_index,
                                               DDS_ExceptionCode_t *ex);
/* Representation representation_index of a sparse member; for other members the member itself
 * (representation_index must then be 0). */
DDS_Boolean DDS_TypeCode_is_member_representation_pointer(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                                          DDS_UnsignedLong representation_index,
                                                          DDS_ExceptionCode_t *ex);
DDS_TypeCode *DDS_TypeCode_member_representation_type(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                                      DDS_UnsignedLong representation_index,
                                                      DDS_ExceptionCode_t *ex);
DDS_TypeCode *DDS_TypeCode_member_type(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                       DDS_ExceptionCode_t *ex);
DDS_Boolean DDS_TypeCode_is_member_pointer(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                           DDS_ExceptionCode_t *ex);
/* sparse types: the index of the member carrying id, -1 when none (and on failure, except 0 for a
 * NULL type code or an unreadable kind). */
DDS_Long DDS_TypeCode_find_member_by_id(const DDS_TypeCode *self, DDS_Long id, DDS_ExceptionCode_t *ex);
/* As DDS_TypeCode_find_member_by_id; also stores the position of the representation carrying id
 * through representation_index when that is not NULL. */
DDS_Long DDS_TypeCode_find_member_and_representationI(const DDS_TypeCode *self,
                                                      DDS_Long *representation_index, DDS_Long id,
                                                      DDS_ExceptionCode_t *ex);

/* TRUE when both describe the same type: kind, names, members with their flags, labels, ordinals,
 * ids and types, bounds, dimensions and nested types, whatever the form of either. FALSE with
 * DDS_EXCEPTION_BAD_PARAM for a NULL type code, DDS_EXCEPTION_BAD_TYPECODE when either cannot be
 * read (or nests too deep). */
DDS_Boolean DDS_TypeCode_equal(const DDS_TypeCode *self, const DDS_TypeCode *other, DDS_ExceptionCode_t *ex);

/* ---- adding members to a native type code ----
 * Both return the index of the new member, or -1 (exception 8 for a serialized type code, 9 for a
 * name that exists, 10 for an id or label that is invalid or exists). A predefined member type is
 * shared, any other one cloned. flags: DDS_TypeCodeMember_FLAG_KEY, _FLAG_REQUIRED; id: the case
 * label of a union member, the id of a sparse member, else DDS_TypeCodeMember_ID_INVALID; bits:
 * DDS_TypeCodeMember_NOT_BITFIELD or a bit-field width. */
DDS_Long DDS_TypeCode_add_member(DDS_TypeCode *self, const char *name, DDS_Long id, const DDS_TypeCode *type,
                                 DDS_Octet flags, DDS_Short visibility, DDS_Boolean is_pointer,
                                 DDS_Short bits, DDS_ExceptionCode_t *ex);
DDS_Long DDS_TypeCode_add_member_to_enum(DDS_TypeCode *self, const char *name, DDS_Long ordinal,
                                         DDS_ExceptionCode_t *ex);

/* ---- internal helpers shared with the factory ---- */

/* TRUE when tc is one of the predefined primitive type codes (by address; NULL is not). */
DDS_Boolean DDS_TypeCode_is_primitiveI(const DDS_TypeCode *tc);
/* Every field zero or NULL, bits -1. */
void DDS_TypeCodeMember_initializeI(DDS_TypeCodeMember *self);
/* A new native record of kind (with the indexed flag when indexed), or NULL. */
DDS_TypeCode *DDS_TypeCode_create_typecodeI(DDS_TCKind kind, DDS_Boolean indexed);

/* ---- the member index of an indexed record ---- */

DDS_TypeCodeIndex *DDS_TypeCodeIndex_new(const DDS_TypeCode *tc);
void DDS_TypeCodeIndex_delete(DDS_TypeCodeIndex *self);
/* The member index of the id entry equal to id, or -1. */
DDS_Long DDS_TypeCodeIndex_find_by_idI(const DDS_TypeCodeIndex *self, DDS_Long id);
int DDS_TypeCodeIndex_compare_by_nameI(const void *left, const void *right);
int DDS_TypeCodeIndex_compare_by_idI(const void *left, const void *right);

/* ---- member descriptions taken by the factory ---- */

typedef struct DDS_StructMember {
    char *name;
    const DDS_TypeCode *type;
    DDS_Boolean is_pointer;
    DDS_Short bits; /* DDS_TypeCodeMember_NOT_BITFIELD for none */
    DDS_Boolean is_key;
} DDS_StructMember;

typedef struct DDS_UnionMember {
    char *name;
    DDS_Boolean is_pointer;
    DDS_LongSeq labels; /* at least one case label */
    const DDS_TypeCode *type;
} DDS_UnionMember;

typedef struct DDS_ValueMember {
    char *name;
    const DDS_TypeCode *type;
    DDS_Boolean is_pointer;
    DDS_Short bits;
    DDS_Boolean is_key;
    DDS_Short visibility;
} DDS_ValueMember;

typedef struct DDS_EnumMember {
    char *name;
    DDS_Long ordinal;
} DDS_EnumMember;

/* Sequences of member descriptions, holding their elements by value. A caller fills one by
 * setting its buffer, maximum and length after DDS_..._initialize; only these three operations
 * exist for them. */
#define DDS_TYPECODE_MEMBER_SEQUENCE_DECLARE(Seq, T) \
    typedef struct Seq {                             \
        DDS_SEQUENCE_FIELDS(T);                      \
    } Seq;                                           \
    DDS_Boolean Seq##_initialize(Seq *self);         \
    DDS_Long Seq##_get_length(Seq *self);            \
    T *Seq##_get_reference(Seq *self, DDS_Long i)

DDS_TYPECODE_MEMBER_SEQUENCE_DECLARE(DDS_StructMemberSeq, DDS_StructMember);
DDS_TYPECODE_MEMBER_SEQUENCE_DECLARE(DDS_UnionMemberSeq, DDS_UnionMember);
DDS_TYPECODE_MEMBER_SEQUENCE_DECLARE(DDS_ValueMemberSeq, DDS_ValueMember);
DDS_TYPECODE_MEMBER_SEQUENCE_DECLARE(DDS_EnumMemberSeq, DDS_EnumMember);

/* ---- the type code factory ----
 * One process-wide object without state. Every operation takes it first and an optional
 * exception pointer last; NULL arguments give DDS_EXCEPTION_BAD_PARAM. Creators return a new
 * native type code the caller owns (until DDS_TypeCodeFactory_delete_tc), or NULL; they share
 * predefined type codes given to them and clone every other one, so the caller keeps its own. */

typedef struct DDS_TypeCodeFactoryImpl DDS_TypeCodeFactory;

DDS_TypeCodeFactory *DDS_TypeCodeFactory_get_instance(void);

DDS_TypeCode *DDS_TypeCodeFactory_create_struct_tc(DDS_TypeCodeFactory *self, const char *name,
                                                   const DDS_StructMemberSeq *members,
                                                   DDS_ExceptionCode_t *ex);
DDS_TypeCode *DDS_TypeCodeFactory_create_value_tc(DDS_TypeCodeFactory *self, const char *name,
                                                  DDS_Short type_modifier, const DDS_TypeCode *concrete_base,
                                                  const DDS_ValueMemberSeq *members, DDS_ExceptionCode_t *ex);
DDS_TypeCode *DDS_TypeCodeFactory_create_sparse_tc(DDS_TypeCodeFactory *self, const char *name,
                                                   DDS_Short type_modifier, const DDS_TypeCode *concrete_base,
                                                   DDS_ExceptionCode_t *ex);
DDS_TypeCode *DDS_TypeCodeFactory_create_union_tc(DDS_TypeCodeFactory *self, const char *name,
                                                  const DDS_TypeCode *discriminator_type,
                                                  DDS_Long default_index, const DDS_UnionMemberSeq *members,
                                                  DDS_ExceptionCode_t *ex);
DDS_TypeCode *DDS_TypeCodeFactory_create_enum_tc(DDS_TypeCodeFactory *self, const char *name,
                                                 const DDS_EnumMemberSeq *members, DDS_ExceptionCode_t *ex);
DDS_TypeCode *DDS_TypeCodeFactory_create_alias_tc(DDS_TypeCodeFactory *self, const char *name,
                                                  const DDS_TypeCode *original_type, DDS_Boolean is_pointer,
                                                  DDS_ExceptionCode_t *ex);
DDS_TypeCode *DDS_TypeCodeFactory_create_string_tc(DDS_TypeCodeFactory *self, DDS_UnsignedLong bound,
                                                   DDS_ExceptionCode_t *ex);
DDS_TypeCode *DDS_TypeCodeFactory_create_wstring_tc(DDS_TypeCodeFactory *self, DDS_UnsignedLong bound,
                                                    DDS_ExceptionCode_t *ex);
DDS_TypeCode *DDS_TypeCodeFactory_create_sequence_tc(DDS_TypeCodeFactory *self, DDS_UnsignedLong bound,
                                                     const DDS_TypeCode *element_type,
                                                     DDS_ExceptionCode_t *ex);
DDS_TypeCode *DDS_TypeCodeFactory_create_array_tc(DDS_TypeCodeFactory *self,
                                                  const DDS_UnsignedLongSeq *dimensions,
                                                  const DDS_TypeCode *element_type, DDS_ExceptionCode_t *ex);
/* A new copy of tc in its own form: a native record for a native one, a heap block for a
 * serialized one. */
DDS_TypeCode *DDS_TypeCodeFactory_clone_tc(DDS_TypeCodeFactory *self, const DDS_TypeCode *tc,
                                           DDS_ExceptionCode_t *ex);
/* With allocate TRUE as DDS_TypeCodeFactory_clone_tc, the clone stored in *tc_out. With allocate
 * FALSE, *tc_out is the caller's buffer of size octets and receives tc in serialized form (a
 * serialized input is copied as it is; the buffer must hold its length). */
void DDS_TypeCodeFactory_clone_tc_no_mem(DDS_TypeCodeFactory *self, const DDS_TypeCode *tc_in,
                                         DDS_Boolean allocate, DDS_TypeCode **tc_out, DDS_UnsignedLong size,
                                         DDS_ExceptionCode_t *ex);
/* Frees a type code this factory created or cloned (never a predefined or static one). */
void DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory *self, DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);

#ifdef __cplusplus
}
#endif
