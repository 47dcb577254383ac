#pragma once
// The filter sample type: the layout in which the SQL filter reads members by offsets fixed at
// compile time, the type tree that member paths are resolved against, and the plug-in that
// initializes a sample buffer in that layout, decodes a serialized sample into it and releases it.
//
// Layout (offsets from the start of the value):
//   primitives      their natural size: 1 boolean, char, octet; 2 short kinds; 4 long kinds, float,
//                   enum, wide char; 8 double and the 64-bit kinds; 16 long double
//   string, wstring one pointer slot (8 octets) to the characters; the characters live in a
//                   separate block behind a small header that records the block's capacity
//   pointer member, pointer alias
//                   one pointer slot to a separately allocated block holding the value
//   sequence        a DDS_Sequence record whose element buffer is on loan from the plug-in
//   array           the elements back to back (pointer slots for an array declared as a pointer)
//   struct, value   a value type's base first (as a whole), then each member aligned to its own
//                   alignment; the size is rounded up to the aggregate's alignment
//   union           the discriminator, then padding to the union's alignment, then every member,
//                   each aligned, none overlapping
//   sparse          only the required single-representation members, laid out as a struct's
//
// The member-path lookup (member_path.cpp) walks the type tree and computes offsets from the
// sizes kept in its nodes; the plug-in computes the same layout on its own while it is built,
// and the two are checked against each other in debug builds.
//
// Everything a decoder reads comes through QAVCdrStream, so no read leaves the stream's window.
// Unbounded strings and sequences grow the sample's buffers to what a sample holds (never beyond
// what is left in the stream, nor beyond DDS_SQLTYPESUPPORT_FOOTPRINT_MAX for a sequence); the
// grown buffers are kept for later samples.

#include <cstdint>

#include "dds_c/sql/sql_filter.h"
#include "wire/cdr/stream.h"

// ---- limits ----

// Octets one sample may occupy in the layout, all of its blocks counted (bounded strings and
// sequences are allocated in full when the sample is initialized). Type codes come from remote
// peers: a type whose footprint exceeds this is refused rather than allocated.
constexpr uint64_t DDS_SQLTYPESUPPORT_FOOTPRINT_MAX = 64u * 1024u * 1024u;
// Octets of a pointer slot on this platform.
constexpr uint32_t DDS_SQLTYPESUPPORT_POINTER_SIZE = (uint32_t)sizeof(void *);
// Largest alignment the environment may ask for (and the alignment of every block allocated).
constexpr uint32_t DDS_SQLTYPESUPPORT_ALIGNMENT_MAX = 64;

// ---- the registry ----

// Owns the union label tables, which the compiled program's path steps point at after the type
// tree is gone.
typedef struct DDS_SqlTypeSupport_Registry {
    int32_t capacity;  // entries of blocks
    int32_t count;     // blocks in use
    void **blocks;
} DDS_SqlTypeSupport_Registry;

// A zero-filled block of entries × 8 octets owned by the registry, or NULL.
void *DDS_SqlTypeSupport_Registry_allocate_block(DDS_SqlTypeSupport_Registry *registry, int32_t entries);

// ---- the type tree ----

// Union label table, 32-bit words: the number of labels, 0, then {label, member index} pairs
// sorted by label as signed 32-bit values. A label is stored as the discriminator's own kind
// holds it: unsigned 8-bit for char, octet and boolean discriminators, signed 16-bit for short,
// unsigned 16-bit for unsigned short, the 32-bit pattern otherwise. A value that two members
// share after that reduction keeps only the first member, the one the decoder selects.
constexpr int32_t DDS_SQLTYPESUPPORT_LABEL_TABLE_HEADER_WORDS = 2;

struct DDS_SqlTypeSupport_DynamicType;

typedef struct DDS_SqlTypeSupport_DynamicTypeMember {
    struct DDS_SqlTypeSupport_DynamicType *type;
    DDS_Boolean pointer;  // the member is declared as a pointer
    uint32_t alignment;   // its alignment in the layout
    const DDS_TypeCode *type_code;
    int32_t member_id;  // sparse members: the id of their one representation
    uint32_t index;     // the member's index in the enclosing type code
} DDS_SqlTypeSupport_DynamicTypeMember;

typedef struct DDS_SqlTypeSupport_DynamicType {
    uint32_t alignment;   // aggregates: the largest member alignment (a union's excludes its
                          // discriminator); arrays: the element's; pointers: the pointer alignment
    DDS_Boolean pointer;  // pointer alias, or an array member declared as a pointer
    const DDS_TypeCode *type_code;
    struct DDS_SqlTypeSupport_DynamicType *contained_type;  // alias content, union discriminator,
                                                            // sequence or array element
    struct DDS_SqlTypeSupport_DynamicType *base_type;       // value and sparse types
    uint32_t member_count;                                  // present members
    const int32_t *label_table;                             // unions, in the registry
    DDS_SqlTypeSupport_DynamicTypeMember *members;          // member_count records
    DDS_TCKind kind;                                        // of type_code
    uint32_t size;                                          // octets of the value in the layout
    uint32_t element_count;                                 // arrays: the product of the dimensions
} DDS_SqlTypeSupport_DynamicType;

// The alignment at which a value of the type is placed: a union also honours its discriminator.
uint32_t DDS_SqlTypeSupport_DynamicType_get_placement_alignment(const DDS_SqlTypeSupport_DynamicType *type);

// Builds the node of type_code (depth levels below the filtered type), or NULL (logged).
DDS_SqlTypeSupport_DynamicType *DDS_SqlTypeSupport_DynamicType_create_type(
    const DDS_TypeCode *type_code, DDS_Boolean pointer,
    const DDS_UnsignedShort alignments[DDS_SQLFILTER_ALIGN_COUNT], DDS_SqlTypeSupport_Registry *registry,
    int32_t depth);
// Fills member record index of parent (whose type code is parent_code, member index in it).
DDS_Boolean DDS_SqlTypeSupport_DynamicType_create_type_member(
    DDS_SqlTypeSupport_DynamicTypeMember *member, const DDS_TypeCode *parent_code, uint32_t index,
    const DDS_UnsignedShort alignments[DDS_SQLFILTER_ALIGN_COUNT], DDS_SqlTypeSupport_Registry *registry,
    int32_t depth);

// ---- size and kind helpers ----

// *size is a running offset: aligned to the member's alignment (or the type's placement
// alignment when member is NULL), then advanced by the member's (or type's) size.
DDS_Boolean DDS_TypeCode_get_member_size_internal(const DDS_SqlTypeSupport_DynamicType *type,
                                                  const DDS_SqlTypeSupport_DynamicTypeMember *member,
                                                  uint32_t *size);
DDS_Boolean DDS_TypeCode_get_type_size(const DDS_SqlTypeSupport_DynamicType *type, uint32_t *size);
// The octets the member takes in its aggregate: a pointer slot for a pointer (not an array).
DDS_Boolean DDS_TypeCode_get_member_size(const DDS_SqlTypeSupport_DynamicType *type,
                                         const DDS_SqlTypeSupport_DynamicTypeMember *member, uint32_t *size);
// FALSE for kinds that are not primitives (strings and enums count as primitives).
DDS_Boolean DDS_SqlTypeSupport_get_primitive_size(DDS_TCKind kind, uint32_t *size);
DDS_Boolean DDS_SqlTypeSupport_get_primitive_alignment(
    const DDS_UnsignedShort alignments[DDS_SQLFILTER_ALIGN_COUNT], DDS_TCKind kind, uint32_t *alignment);
// 0 for the primitive kinds 1 to 9, 12, 13 and 17 to 21, 1 otherwise.
int DDS_SqlTypeSupport_is_constructed_kind(DDS_TCKind kind);
// The kind after removing aliases; DDS_TK_NULL when it cannot be read.
DDS_TCKind DDS_TypeCode_resolve_alias_kind(const DDS_TypeCode *type_code);

// ---- the plug-in ----

struct DDS_SqlTypeSupport_DynamicPlugin;

// Each takes the value at base + offset; with pointer set that slot holds a pointer to the value.
// deserialize: FALSE when the stream could not supply the value (the value is then as far as it
// got); initialize: FALSE when out of memory (what was made stays for finalize to release).
typedef DDS_Boolean (*DDS_SqlTypeSupport_DeserializeFunction)(
    const struct DDS_SqlTypeSupport_DynamicPlugin *plugin, QAVCdrStream *stream, char *base, uint32_t offset,
    DDS_Boolean pointer);
typedef void (*DDS_SqlTypeSupport_FinalizeFunction)(const struct DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                    char *base, uint32_t offset, DDS_Boolean pointer);
typedef DDS_Boolean (*DDS_SqlTypeSupport_InitializeFunction)(
    const struct DDS_SqlTypeSupport_DynamicPlugin *plugin, char *base, uint32_t offset, DDS_Boolean pointer);

typedef struct DDS_SqlTypeSupport_KindFunctions {
    DDS_SqlTypeSupport_DeserializeFunction deserialize;
    DDS_SqlTypeSupport_FinalizeFunction finalize;
    DDS_SqlTypeSupport_InitializeFunction initialize;
} DDS_SqlTypeSupport_KindFunctions;

// The constant triple of a kind, or NULL for kinds that have none (null, unknown kinds).
const DDS_SqlTypeSupport_KindFunctions *DDS_SqlTypeSupport_get_kind_functions(DDS_TCKind kind);

typedef struct DDS_SqlTypeSupport_DynamicPluginMember {
    struct DDS_SqlTypeSupport_DynamicPlugin *type_plugin;
    uint32_t offset;       // from the start of the enclosing aggregate
    DDS_Boolean pointer;   // the slot holds a pointer (never set for arrays: see the array's own)
    uint32_t label_count;  // union members: labels, reduced as in the label table
    int32_t label;         // the label when there is one
    int32_t *labels;       // label_count labels when there are more (own block)
    int32_t member_id;     // sparse members
} DDS_SqlTypeSupport_DynamicPluginMember;

typedef struct DDS_SqlTypeSupport_DynamicPlugin {
    DDS_SqlTypeSupport_DeserializeFunction deserialize;
    DDS_SqlTypeSupport_FinalizeFunction finalize;
    DDS_SqlTypeSupport_InitializeFunction initialize;
    uint32_t size;          // octets of the value's slot in the layout
    uint32_t member_count;  // aggregates
    uint32_t bound;         // strings, wide strings, sequences: 0 unbounded
    struct DDS_SqlTypeSupport_DynamicPlugin *contained_plugin;      // arrays and aliases
    struct DDS_SqlTypeSupport_DynamicPlugin *element_plugin;        // sequences
    struct DDS_SqlTypeSupport_DynamicPlugin *discriminator_plugin;  // unions
    uint32_t element_count;                                         // arrays
    int32_t default_index;                                          // unions: -1 without a default member
    struct DDS_SqlTypeSupport_DynamicPlugin *base_plugin;           // value and sparse types
    DDS_Boolean pointer;                                            // pointer alias, or an array of pointers
    DDS_SqlTypeSupport_DynamicPluginMember *members;                // member_count records
    DDS_TCKind kind;
    uint32_t alignment;  // placement alignment
    uint64_t footprint;  // octets of an initialized value, its blocks included
} DDS_SqlTypeSupport_DynamicPlugin;

// Builds the plug-in of type whose value starts at a running offset of 0, or NULL (logged).
DDS_SqlTypeSupport_DynamicPlugin *DDS_SqlTypeSupport_DynamicType_create_plugin(
    const DDS_SqlTypeSupport_DynamicType *type);
// Lays out member index of type at *offset (relative to the aggregate's start) and advances it.
DDS_Boolean DDS_SqlTypeSupport_DynamicType_create_plugin_member(DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                                const DDS_SqlTypeSupport_DynamicType *type,
                                                                uint32_t index, uint32_t *offset);

// The functions of the kind table. The primitive rows share one set per value size.
DDS_Boolean DDS_SqlTypeSupport_deserialize_1Byte(const DDS_SqlTypeSupport_DynamicPlugin *, QAVCdrStream *,
                                                 char *, uint32_t, DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_deserialize_2Byte(const DDS_SqlTypeSupport_DynamicPlugin *, QAVCdrStream *,
                                                 char *, uint32_t, DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_deserialize_4Byte(const DDS_SqlTypeSupport_DynamicPlugin *, QAVCdrStream *,
                                                 char *, uint32_t, DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_deserialize_8Byte(const DDS_SqlTypeSupport_DynamicPlugin *, QAVCdrStream *,
                                                 char *, uint32_t, DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_deserialize_16Byte(const DDS_SqlTypeSupport_DynamicPlugin *, QAVCdrStream *,
                                                  char *, uint32_t, DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_deserialize_String(const DDS_SqlTypeSupport_DynamicPlugin *, QAVCdrStream *,
                                                  char *, uint32_t, DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_deserialize_Wstring(const DDS_SqlTypeSupport_DynamicPlugin *, QAVCdrStream *,
                                                   char *, uint32_t, DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_deserialize_Struct(const DDS_SqlTypeSupport_DynamicPlugin *, QAVCdrStream *,
                                                  char *, uint32_t, DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_deserialize_Sparse(const DDS_SqlTypeSupport_DynamicPlugin *, QAVCdrStream *,
                                                  char *, uint32_t, DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_deserialize_Union(const DDS_SqlTypeSupport_DynamicPlugin *, QAVCdrStream *,
                                                 char *, uint32_t, DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_deserialize_Sequence(const DDS_SqlTypeSupport_DynamicPlugin *, QAVCdrStream *,
                                                    char *, uint32_t, DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_deserialize_Array(const DDS_SqlTypeSupport_DynamicPlugin *, QAVCdrStream *,
                                                 char *, uint32_t, DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_deserialize_Alias(const DDS_SqlTypeSupport_DynamicPlugin *, QAVCdrStream *,
                                                 char *, uint32_t, DDS_Boolean);

void DDS_SqlTypeSupport_free_Primitive(const DDS_SqlTypeSupport_DynamicPlugin *, char *, uint32_t,
                                       DDS_Boolean);
void DDS_SqlTypeSupport_free_String(const DDS_SqlTypeSupport_DynamicPlugin *, char *, uint32_t, DDS_Boolean);
void DDS_SqlTypeSupport_free_Struct(const DDS_SqlTypeSupport_DynamicPlugin *, char *, uint32_t, DDS_Boolean);
void DDS_SqlTypeSupport_free_Union(const DDS_SqlTypeSupport_DynamicPlugin *, char *, uint32_t, DDS_Boolean);
void DDS_SqlTypeSupport_free_Sequence(const DDS_SqlTypeSupport_DynamicPlugin *, char *, uint32_t,
                                      DDS_Boolean);
void DDS_SqlTypeSupport_free_Array(const DDS_SqlTypeSupport_DynamicPlugin *, char *, uint32_t, DDS_Boolean);
void DDS_SqlTypeSupport_free_Alias(const DDS_SqlTypeSupport_DynamicPlugin *, char *, uint32_t, DDS_Boolean);

DDS_Boolean DDS_SqlTypeSupport_initialize_Primitive(const DDS_SqlTypeSupport_DynamicPlugin *, char *,
                                                    uint32_t, DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_initialize_String(const DDS_SqlTypeSupport_DynamicPlugin *, char *, uint32_t,
                                                 DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_initialize_Wstring(const DDS_SqlTypeSupport_DynamicPlugin *, char *, uint32_t,
                                                  DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_initialize_Struct(const DDS_SqlTypeSupport_DynamicPlugin *, char *, uint32_t,
                                                 DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_initialize_Union(const DDS_SqlTypeSupport_DynamicPlugin *, char *, uint32_t,
                                                DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_initialize_Sequence(const DDS_SqlTypeSupport_DynamicPlugin *, char *, uint32_t,
                                                   DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_initialize_Array(const DDS_SqlTypeSupport_DynamicPlugin *, char *, uint32_t,
                                                DDS_Boolean);
DDS_Boolean DDS_SqlTypeSupport_initialize_Alias(const DDS_SqlTypeSupport_DynamicPlugin *, char *, uint32_t,
                                                DDS_Boolean);

// ---- pieces the decoder and the plug-in share ----

// The value a slot leads to: the slot itself, or the block its pointer names (NULL when none).
char *DDS_SqlTypeSupport_resolve_value(char *base, uint32_t offset, DDS_Boolean pointer);

// Heap block behind a string or wide string slot: this header, then capacity characters (octets
// or 32-bit units). The slot holds the address of the characters, never of the header.
typedef struct DDS_SqlTypeSupport_StringBlock {
    uint32_t capacity;  // characters the block holds, the terminator included
    uint32_t unit;      // 1 or 4 octets per character
} DDS_SqlTypeSupport_StringBlock;

// Makes sure the string whose characters' address is stored at slot can hold characters units
// (its terminator included), making or growing its block when needed. FALSE when the heap has no
// room (the old block stays).
DDS_Boolean DDS_SqlTypeSupport_reserve_string(char *slot, uint32_t characters, uint32_t unit);
// Characters (the terminator included) the string block behind characters can hold; 0 for NULL.
uint32_t DDS_SqlTypeSupport_get_string_capacity(const char *characters);

// Makes sure a sequence of element_plugin's elements can hold count elements (every element
// initialized), growing its lent buffer when needed.
DDS_Boolean DDS_SqlTypeSupport_reserve_sequence(const DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                DDS_Sequence *sequence, uint32_t count);

// The wire form of a sparse value: entries {16-bit member id, 16-bit length, length octets of
// member data}, each starting on a 2-octet boundary, ended by an entry with id 0 (its length field
// is read and ignored). A member's data is decoded with alignment counted from its first octet
// and within its length.
//
// Searches the entries of a sparse value from the stream's position for member_id. TRUE with the
// stream at the member's data and *length its octets (all inside the window); FALSE when the list
// ends, is damaged, or the entry's length runs past the window.
DDS_Boolean DDS_SqlTypeSupport_find_sparse_member(QAVCdrStream *stream, uint16_t member_id, uint16_t *length);

// The value of a discriminator as the label table holds it (see above), FALSE for kinds that
// cannot be read as one. kind has its aliases removed.
DDS_Boolean DDS_SqlTypeSupport_read_discriminator(DDS_TCKind kind, const char *value, int32_t *out);
// A label reduced to the discriminator kind's own width, as the label table holds it.
int32_t DDS_SqlTypeSupport_reduce_label(DDS_TCKind discriminator_kind, int32_t label);
