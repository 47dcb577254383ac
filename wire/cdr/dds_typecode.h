#pragma once
/* The native type code: the records, kind numbers and exception codes that the
 * wire layer's type code in CDR form and the C API's type code operations share.
 * Records and constants only; written so that the C API headers can include it
 * from C as well as from C++.
 *
 * A DDS_TypeCode pointer may also point at a serialized type code (one block of
 * CDR, see wire/cdr/typecode.h): both forms start with the 32-bit kind word, and
 * only that word may be read before the form is known. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The kind: the native kind word with the flag bits 8 to 15 removed. Serialized
 * type codes from peers may carry any 31-bit kind, so C++ gets the full range. */
#ifdef __cplusplus
enum DDS_TCKind : int32_t {
#else
enum DDS_TCKind {
#endif
    DDS_TK_NULL = 0,
    DDS_TK_SHORT = 1,
    DDS_TK_LONG = 2,
    DDS_TK_USHORT = 3,
    DDS_TK_ULONG = 4,
    DDS_TK_FLOAT = 5,
    DDS_TK_DOUBLE = 6,
    DDS_TK_BOOLEAN = 7,
    DDS_TK_CHAR = 8,
    DDS_TK_OCTET = 9,
    DDS_TK_STRUCT = 10,
    DDS_TK_UNION = 11,
    DDS_TK_ENUM = 12,
    DDS_TK_STRING = 13,
    DDS_TK_SEQUENCE = 14,
    DDS_TK_ARRAY = 15,
    DDS_TK_ALIAS = 16,
    DDS_TK_LONGLONG = 17,
    DDS_TK_ULONGLONG = 18,
    DDS_TK_LONGDOUBLE = 19,
    DDS_TK_WCHAR = 20,
    DDS_TK_WSTRING = 21,
    DDS_TK_VALUE = 22,
    DDS_TK_SPARSE = 23
};
typedef enum DDS_TCKind DDS_TCKind;

/* Bits of the native kind word above the kind. */
#define DDS_TypeCode_KIND_FLAGS_MASK 0x0000FF00u
/* The record carries a member index (its index field is meaningful). */
#define DDS_TypeCode_KIND_FLAG_INDEXED 0x00008000u

/* The outcome that every type code accessor, modifier and factory operation
 * reports through its optional out-parameter. */
typedef int32_t DDS_ExceptionCode_t;
#define DDS_EXCEPTION_NONE ((DDS_ExceptionCode_t)0)
#define DDS_EXCEPTION_BAD_PARAM ((DDS_ExceptionCode_t)3)
#define DDS_EXCEPTION_NO_MEMORY ((DDS_ExceptionCode_t)4)
#define DDS_EXCEPTION_BAD_TYPECODE ((DDS_ExceptionCode_t)5)
#define DDS_EXCEPTION_BAD_KIND ((DDS_ExceptionCode_t)6)
#define DDS_EXCEPTION_BOUNDS ((DDS_ExceptionCode_t)7)
#define DDS_EXCEPTION_IMMUTABLE_TYPECODE ((DDS_ExceptionCode_t)8)
#define DDS_EXCEPTION_BAD_MEMBER_NAME ((DDS_ExceptionCode_t)9)
#define DDS_EXCEPTION_BAD_MEMBER_ID ((DDS_ExceptionCode_t)10)

/* Member flags. */
#define DDS_TypeCodeMember_FLAG_KEY 0x1
#define DDS_TypeCodeMember_FLAG_REQUIRED 0x2
/* bits of a member that is no bit field. */
#define DDS_TypeCodeMember_NOT_BITFIELD ((int16_t)-1)
/* visibility of a public member. */
#define DDS_TypeCodeMember_VISIBILITY_PUBLIC ((int16_t)1)

typedef struct DDS_TypeCode DDS_TypeCode;
typedef struct DDS_TypeCodeMember DDS_TypeCodeMember;
typedef struct DDS_TypeCodeRepresentation DDS_TypeCodeRepresentation;
typedef struct DDS_TypeCodeIndex DDS_TypeCodeIndex;

/* One representation (alternative) of a sparse member. The serialized form
 * carries a bit-field width per representation, so the record keeps one too. */
struct DDS_TypeCodeRepresentation {
    uint16_t id;
    uint8_t is_pointer;
    int16_t bits;       /* -1: no bit field */
    DDS_TypeCode *type; /* owned unless predefined */
};

struct DDS_TypeCodeMember {
    char *name;           /* owned */
    uint16_t id;          /* sparse members: the id of the first representation */
    uint8_t is_pointer;   /* sparse members: that of the first representation */
    int16_t bits;         /* bit-field width; -1 when the member is no bit field */
    DDS_TypeCode *type;   /* owned unless predefined */
    int32_t ordinal;      /* enumerators */
    uint32_t label_count; /* union members */
    int32_t label;        /* the label when label_count is 1 */
    int32_t *labels;      /* label_count labels when there are more; owned */
    uint8_t flags;        /* DDS_TypeCodeMember_FLAG_KEY, DDS_TypeCodeMember_FLAG_REQUIRED */
    int16_t visibility;   /* 1 public; value and sparse types */
    uint16_t representation_count;
    /* representation_count entries, or NULL: then the member has at most one
     * representation, made of its own id, is_pointer, bits and type. Owned. */
    DDS_TypeCodeRepresentation *representations;
};

/* The native record. Which fields mean something depends on the kind. */
struct DDS_TypeCode {
    uint32_t kind;              /* bits 0-7 the DDS_TCKind, bits 8-15 flags; bits 7 and 31 never set */
    uint8_t is_pointer;         /* alias: the aliased type is used through a pointer */
    int32_t default_index;      /* union: index of the default member, -1 when none */
    char *name;                 /* struct, union, enum, alias, value and sparse types; owned */
    DDS_TypeCode *content_type; /* sequence and array element, alias original, union discriminator,
                                   value and sparse base; owned unless predefined */
    uint32_t length;            /* string, wide string and sequence bound; one-dimensional array size */
    uint32_t dimension_count;   /* array */
    uint32_t *dimensions;       /* arrays of more than one dimension; owned */
    uint32_t member_count;
    DDS_TypeCodeMember *members; /* member_count records; owned */
    int16_t type_modifier;       /* value and sparse types */
    DDS_TypeCodeIndex *index;    /* only with DDS_TypeCode_KIND_FLAG_INDEXED in kind; owned */
};

/* The member index of an indexed record: members by name and by id. */
typedef struct DDS_TypeCodeIndexNameEntry {
    const char *name; /* the member's own name, not owned */
    int32_t member_index;
} DDS_TypeCodeIndexNameEntry;

typedef struct DDS_TypeCodeIndexIdEntry {
    int32_t id; /* union label, enum ordinal or sparse representation id */
    int32_t member_index;
} DDS_TypeCodeIndexIdEntry;

struct DDS_TypeCodeIndex {
    int32_t member_count;
    DDS_TypeCodeIndexNameEntry *name_entries; /* member_count entries sorted by name */
    int32_t id_entry_count;
    DDS_TypeCodeIndexIdEntry *id_entries; /* sorted by id; NULL when there are none */
};

/* The predefined primitive type codes: static records shared by reference,
 * never copied or freed. Default index -1, every other field zero. */
extern DDS_TypeCode DDS_PrimitiveTc_null;
extern DDS_TypeCode DDS_PrimitiveTc_short;
extern DDS_TypeCode DDS_PrimitiveTc_long;
extern DDS_TypeCode DDS_PrimitiveTc_ushort;
extern DDS_TypeCode DDS_PrimitiveTc_ulong;
extern DDS_TypeCode DDS_PrimitiveTc_float;
extern DDS_TypeCode DDS_PrimitiveTc_double;
extern DDS_TypeCode DDS_PrimitiveTc_boolean;
extern DDS_TypeCode DDS_PrimitiveTc_char;
extern DDS_TypeCode DDS_PrimitiveTc_octet;
extern DDS_TypeCode DDS_PrimitiveTc_longlong;
extern DDS_TypeCode DDS_PrimitiveTc_ulonglong;
extern DDS_TypeCode DDS_PrimitiveTc_longdouble;
extern DDS_TypeCode DDS_PrimitiveTc_wchar;

#ifdef __cplusplus
}
#endif
