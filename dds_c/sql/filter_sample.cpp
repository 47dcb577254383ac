// The filter sample type tree and its registry, and the size and kind rules of the layout.
//
// The tree is built once per compile from a type code that may come from a remote peer, so
// every count, bound and dimension is checked before it is used: nesting stops at the type
// code's own depth limit, sizes are computed in 64 bits and a layout that would pass
// DDS_SQLTYPESUPPORT_FOOTPRINT_MAX is refused. Each node keeps its size, so the member-path
// lookup never recomputes a subtree.

#include "dds_c/sql/filter_sample.h"

#include <algorithm>
#include <cstring>

#include "dds_c/dds_typecode.h"
#include "dds_c/types/dds_log.h"
#include "platform/osapi/heap.h"
#include "wire/cdr/typecode.h"

namespace {

// The builders below log under these two names whichever helper failed, so a log line names the
// create step and not the builder that gave up.
const char *const CREATE_TYPE = "DDS_SqlTypeSupport_DynamicType_create_type";
const char *const CREATE_TYPE_MEMBER = "DDS_SqlTypeSupport_DynamicType_create_type_member";

// Rounds offset up to the next multiple of alignment, working by division, so the alignment need
// not be a power of two here. An alignment of 0 or 1 leaves the offset alone, which also keeps 0
// out of the divisor. Offset 5 with alignment 4 gives (5 + 3) / 4 * 4 = 8, and offset 8 stays 8.
uint64_t DDS_SqlTypeSupport_alignUp(uint64_t offset, uint32_t alignment) {
    return alignment <= 1 ? offset : (offset + alignment - 1) / alignment * alignment;
}

void DDS_SqlTypeSupport_typeError(const char *method, const char *what) {
    DDSLog_sqlError(method, &DDS_LOG_SQLFILTER_INTERNAL_ERROR_s, what);
}

// A node that cannot be built from what its type code says. Failures of nested nodes are logged
// where they happen and only passed up.
bool DDS_SqlTypeSupport_refuse() {
    DDS_SqlTypeSupport_typeError(CREATE_TYPE, "failed to create dynamic type");
    return false;
}

// Makes a node with its code, its kind and the neutral alignment 1, which the builders then raise
// or replace. The other fields are counted on to start as zero or NULL: deletion of a half-built
// node walks members, contained_type and base_type whether or not a builder got to them. The type
// code is kept as a pointer and not copied, so it has to outlive the node.
DDS_SqlTypeSupport_DynamicType *DDS_SqlTypeSupport_newNode(const DDS_TypeCode *typeCode, DDS_TCKind kind) {
    DDS_SqlTypeSupport_DynamicType *node = NULL;
    if (QAVOsapiHeap_allocateStructure(&node, DDS_SqlTypeSupport_DynamicType) == NULL) {
        DDS_SqlTypeSupport_typeError(CREATE_TYPE, "type: out of memory");
        return NULL;
    }
    node->alignment = 1;
    node->type_code = typeCode;
    node->kind = kind;
    return node;
}

// ---- one builder per family of kinds; each fills node or returns false (logged) ----

bool DDS_SqlTypeSupport_buildPrimitive(DDS_SqlTypeSupport_DynamicType *node,
                                       const DDS_UnsignedShort alignments[DDS_SQLFILTER_ALIGN_COUNT]) {
    // Both lookups switch over the same set of kinds. This is also where an unrecognised kind ends
    // up, since buildNode sends here whatever it has no case for.
    if (!DDS_SqlTypeSupport_get_primitive_size(node->kind, &node->size) ||
        !DDS_SqlTypeSupport_get_primitive_alignment(alignments, node->kind, &node->alignment)) {
        return DDS_SqlTypeSupport_refuse();  // a kind this layout does not know
    }
    return true;
}

// An alias gets a node of its own, with contained_type as the type it names. The target's tree is
// built in full even for a pointer alias, because a lookup still has to go through the pointer;
// just the alias's own footprint shrinks to one pointer slot.
bool DDS_SqlTypeSupport_buildAlias(DDS_SqlTypeSupport_DynamicType *node,
                                   const DDS_UnsignedShort alignments[DDS_SQLFILTER_ALIGN_COUNT],
                                   DDS_SqlTypeSupport_Registry *registry, int32_t depth) {
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    const DDS_TypeCode *content = DDS_TypeCode_content_type(node->type_code, &ex);
    node->pointer = DDS_TypeCode_is_alias_pointer(node->type_code, &ex);
    if (ex != DDS_EXCEPTION_NONE || content == NULL) {
        return DDS_SqlTypeSupport_refuse();
    }
    // The target is built without the pointer flag: that flag describes the alias itself and is
    // applied to the alias's size and alignment below.
    node->contained_type = DDS_SqlTypeSupport_DynamicType_create_type(content, DDS_BOOLEAN_FALSE, alignments,
                                                                      registry, depth + 1);
    if (node->contained_type == NULL) {
        return false;
    }
    // The placement alignment is taken instead of the plain alignment field, since for a union
    // target that field leaves the discriminator out.
    node->alignment = node->pointer
                          ? alignments[DDS_SQLFILTER_ALIGN_POINTER]
                          : DDS_SqlTypeSupport_DynamicType_get_placement_alignment(node->contained_type);
    node->size = node->pointer ? DDS_SQLTYPESUPPORT_POINTER_SIZE : node->contained_type->size;
    return true;
}

// The product of the dimensions, or false when one cannot be read or the product is absurd.
bool DDS_SqlTypeSupport_elementCount(const DDS_TypeCode *typeCode, uint64_t *count) {
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    // An array type code without dimensions is refused here, because the product would otherwise
    // stay at its starting value and describe a single element.
    const DDS_UnsignedLong dimensions = DDS_TypeCode_array_dimension_count(typeCode, &ex);
    if (ex != DDS_EXCEPTION_NONE || dimensions == 0) {
        return false;
    }
    *count = 1;
    for (DDS_UnsignedLong i = 0; i < dimensions; ++i) {
        const DDS_UnsignedLong dimension = DDS_TypeCode_array_dimension(typeCode, i, &ex);
        if (ex != DDS_EXCEPTION_NONE) {
            return false;
        }
        *count *= dimension;
        // Compared after every factor and not once at the end, so that a long row of large
        // dimensions is stopped before the product can wrap round and look small again. Dimensions
        // 3 and 4 give 12.
        if (*count > DDS_SQLTYPESUPPORT_FOOTPRINT_MAX) {
            return false;
        }
    }
    return true;
}

// Builds sequences and arrays, with contained_type as the element's type. The two differ in
// footprint: a sequence takes one fixed DDS_Sequence record whatever its elements are, while an
// array holds its elements, or a pointer to each of them, in place.
bool DDS_SqlTypeSupport_buildCollection(DDS_SqlTypeSupport_DynamicType *node, DDS_Boolean pointer,
                                        const DDS_UnsignedShort alignments[DDS_SQLFILTER_ALIGN_COUNT],
                                        DDS_SqlTypeSupport_Registry *registry, int32_t depth) {
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    const DDS_TypeCode *element = DDS_TypeCode_content_type(node->type_code, &ex);
    uint64_t count = 0;
    // The element count is asked for arrays alone, by the short circuit on the kind; for a
    // sequence count stays 0 and is not used afterwards.
    if (ex != DDS_EXCEPTION_NONE || element == NULL ||
        (node->kind == DDS_TK_ARRAY && !DDS_SqlTypeSupport_elementCount(node->type_code, &count))) {
        return DDS_SqlTypeSupport_refuse();
    }
    node->contained_type = DDS_SqlTypeSupport_DynamicType_create_type(element, DDS_BOOLEAN_FALSE, alignments,
                                                                      registry, depth + 1);
    if (node->contained_type == NULL) {
        return false;
    }
    // The pointer flag is not recorded on a sequence node. A sequence member declared as a pointer
    // is handled by the member record, which then reserves a pointer slot in place of the sequence
    // record.
    if (node->kind == DDS_TK_SEQUENCE) {
        node->alignment = alignments[DDS_SQLFILTER_ALIGN_POINTER];
        node->size = (uint32_t)sizeof(DDS_Sequence);
        return true;
    }
    // An array member declared as a pointer holds a pointer per element.
    node->pointer = pointer;
    node->element_count = (uint32_t)count;
    node->alignment = pointer ? alignments[DDS_SQLFILTER_ALIGN_POINTER]
                              : DDS_SqlTypeSupport_DynamicType_get_placement_alignment(node->contained_type);
    // The stride is what one element occupies. An array of 3 by 4 elements of 8 bytes has count 12
    // and stride 8, so the node's size is 96; with pointer set the stride is the pointer size,
    // however large the element type is.
    const uint64_t stride = pointer ? DDS_SQLTYPESUPPORT_POINTER_SIZE : node->contained_type->size;
    // The product is checked in 64 bits before it is narrowed, since the count check alone says
    // nothing about count times stride.
    if (count * stride > DDS_SQLTYPESUPPORT_FOOTPRINT_MAX) {
        return DDS_SqlTypeSupport_refuse();
    }
    node->size = (uint32_t)(count * stride);
    return true;
}

// Sparse members take part only when required and of exactly one representation.
bool DDS_SqlTypeSupport_isMemberPresent(const DDS_TypeCode *typeCode, DDS_TCKind kind,
                                        DDS_UnsignedLong index) {
    if (kind != DDS_TK_SPARSE) {
        return true;
    }
    // An exception from either call makes the member absent and does not refuse the type.
    // buildMembers asks this question twice, once to count and once to fill, and depends on
    // getting the same answers both times.
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    const bool required = DDS_TypeCode_is_member_required(typeCode, index, &ex) != 0;
    const DDS_UnsignedLong representations = DDS_TypeCode_member_representation_count(typeCode, index, &ex);
    return ex == DDS_EXCEPTION_NONE && required && representations == 1;
}

// Works in two passes: the first counts the members that take part, so that the array is allocated
// once at its exact length, and the second fills it. It also raises the node's alignment to the
// largest of its members, and for that reason a base type's alignment has to be in place before
// the call.
bool DDS_SqlTypeSupport_buildMembers(DDS_SqlTypeSupport_DynamicType *node,
                                     const DDS_UnsignedShort alignments[DDS_SQLFILTER_ALIGN_COUNT],
                                     DDS_SqlTypeSupport_Registry *registry, int32_t depth) {
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    const DDS_UnsignedLong count = DDS_TypeCode_member_count(node->type_code, &ex);
    if (ex != DDS_EXCEPTION_NONE) {
        return DDS_SqlTypeSupport_refuse();
    }
    uint32_t present = 0;
    for (DDS_UnsignedLong i = 0; i < count; ++i) {
        present += DDS_SqlTypeSupport_isMemberPresent(node->type_code, node->kind, i) ? 1 : 0;
    }
    // A type without taking-part members is accepted here and left with member_count 0, since a
    // nested or base type may well be empty. Whether the whole type has something to filter on is
    // decided at the end by the entry point.
    if (present == 0) {
        return true;
    }
    if (QAVOsapiHeap_allocateArray(&node->members, present, DDS_SqlTypeSupport_DynamicTypeMember) == NULL) {
        DDS_SqlTypeSupport_typeError(CREATE_TYPE, "mtype: out of memory");
        return false;
    }
    for (DDS_UnsignedLong i = 0; i < count; ++i) {
        if (!DDS_SqlTypeSupport_isMemberPresent(node->type_code, node->kind, i)) {
            continue;
        }
        // Counted as it is made, so that a failure deletes exactly the members built so far.
        DDS_SqlTypeSupport_DynamicTypeMember *member = &node->members[node->member_count++];
        // The type code's index i is handed over, not the position in the array, and the two part
        // once a sparse member is skipped: if member 1 of 0, 1 and 2 is left out, members[1] has
        // index 2. The depth is passed as it is because the member step adds one itself.
        if (!DDS_SqlTypeSupport_DynamicType_create_type_member(member, node->type_code, i, alignments,
                                                               registry, depth)) {
            return false;
        }
        node->alignment = std::max(node->alignment, member->alignment);
    }
    return true;
}

// Lays the members out after start; the size is rounded up to roundTo.
bool DDS_SqlTypeSupport_layOutMembers(DDS_SqlTypeSupport_DynamicType *node, uint64_t start,
                                      uint32_t roundTo) {
    // Places the members one after another, each on its own alignment, and keeps just the end as
    // the node's size; the offsets themselves are not stored. Code that later computes a member's
    // position must therefore repeat the same steps. With natural alignments, members of 1, 4 and
    // 1 bytes from start 0 end at 1, 8 and 9, and rounding to 4 gives size 12.
    uint64_t offset = start;
    for (uint32_t i = 0; i < node->member_count; ++i) {
        uint32_t size = 0;
        DDS_TypeCode_get_member_size(node, &node->members[i], &size);
        // The member's size comes back measured from 0, so the padding in front of it is added
        // here and nowhere else.
        offset = DDS_SqlTypeSupport_alignUp(offset, node->members[i].alignment) + size;
        if (offset > DDS_SQLTYPESUPPORT_FOOTPRINT_MAX) {
            return DDS_SqlTypeSupport_refuse();
        }
    }
    // The tail padding makes the size a multiple of the alignment, so that in an array, whose
    // stride is this size, each following element is aligned too. It can push the offset past the
    // limit, hence the second check.
    offset = DDS_SqlTypeSupport_alignUp(offset, roundTo);
    if (offset > DDS_SQLTYPESUPPORT_FOOTPRINT_MAX) {
        return DDS_SqlTypeSupport_refuse();
    }
    node->size = (uint32_t)offset;
    return true;
}

// Builds structs, value types and sparse types. A base type becomes a subtree of its own whose
// bytes come first, and the node's own members are laid out behind it. The members must be built
// before the layout, which reads their sizes and alignments.
bool DDS_SqlTypeSupport_buildAggregate(DDS_SqlTypeSupport_DynamicType *node,
                                       const DDS_UnsignedShort alignments[DDS_SQLFILTER_ALIGN_COUNT],
                                       DDS_SqlTypeSupport_Registry *registry, int32_t depth) {
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    // Structs are not asked for a base type. For the other two kinds a NULL base without an
    // exception simply means that there is none.
    if (node->kind == DDS_TK_VALUE || node->kind == DDS_TK_SPARSE) {
        const DDS_TypeCode *base = DDS_TypeCode_concrete_base_type(node->type_code, &ex);
        if (ex != DDS_EXCEPTION_NONE) {
            return DDS_SqlTypeSupport_refuse();
        }
        if (base != NULL) {
            node->base_type = DDS_SqlTypeSupport_DynamicType_create_type(base, DDS_BOOLEAN_FALSE, alignments,
                                                                         registry, depth + 1);
            if (node->base_type == NULL) {
                return false;
            }
            // Set before the members are built: buildMembers raises this value but does not lower
            // it, so the base's requirement survives members with smaller alignments.
            node->alignment = DDS_SqlTypeSupport_DynamicType_get_placement_alignment(node->base_type);
        }
    }
    if (!DDS_SqlTypeSupport_buildMembers(node, alignments, registry, depth)) {
        return false;
    }
    // The base's size already includes its tail padding, so the first own member starts after that
    // padding and does not reuse it.
    return DDS_SqlTypeSupport_layOutMembers(node, node->base_type != NULL ? node->base_type->size : 0,
                                            node->alignment);
}

// Every label of every member, reduced to the discriminator's width, sorted, first member kept.
bool DDS_SqlTypeSupport_buildLabelTable(DDS_SqlTypeSupport_DynamicType *node,
                                        DDS_SqlTypeSupport_Registry *registry) {
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    // Aliases are resolved first, since the width to which labels are reduced depends on the real
    // kind; a discriminator declared through an alias of an octet must be treated as an octet.
    const DDS_TCKind discriminatorKind = DDS_TypeCode_resolve_alias_kind(node->contained_type->type_code);
    // Labels are counted first because the table is one block of fixed size. The sum is 64 bits
    // wide, and the limit keeps the narrowing to int32_t and the extra entry below within range.
    uint64_t labels = 0;
    for (uint32_t i = 0; i < node->member_count; ++i) {
        labels += DDS_TypeCode_member_label_count(node->type_code, node->members[i].index, &ex);
    }
    if (ex != DDS_EXCEPTION_NONE || labels > 0xFFFFF) {
        return DDS_SqlTypeSupport_refuse();
    }
    // Each registry entry has 8 bytes, which is one label and member pair; the entry added to the
    // number of labels makes room for the header. The registry owns the block, so the node merely
    // points at it, and the block stays there if a later step fails. The registry must outlive use
    // of the tree.
    int32_t *table = (int32_t *)DDS_SqlTypeSupport_Registry_allocate_block(registry, (int32_t)labels + 1);
    if (table == NULL) {
        DDS_SqlTypeSupport_typeError(CREATE_TYPE, "out of memory");
        return false;
    }
    struct Pair {
        int32_t label;
        int32_t member;
    };
    Pair *pairs = reinterpret_cast<Pair *>(table + DDS_SQLTYPESUPPORT_LABEL_TABLE_HEADER_WORDS);
    uint32_t count = 0;
    for (uint32_t i = 0; i < node->member_count; ++i) {
        const uint32_t index = node->members[i].index;
        const DDS_UnsignedLong memberLabels = DDS_TypeCode_member_label_count(node->type_code, index, &ex);
        for (DDS_UnsignedLong j = 0; j < memberLabels; ++j) {
            const int32_t label = DDS_TypeCode_member_label(node->type_code, index, j, &ex);
            // The pair stores the member's position in node->members, not its index in the type
            // code, so a hit can be used directly to select the member record.
            pairs[count++] = {DDS_SqlTypeSupport_reduce_label(discriminatorKind, label), (int32_t)i};
        }
    }
    if (ex != DDS_EXCEPTION_NONE) {
        return DDS_SqlTypeSupport_refuse();
    }
    // The member position breaks ties so that, among equal labels, the earliest member comes first
    // and is the one std::unique keeps. With an octet discriminator the labels 1 of member 0 and
    // 257 of member 1 both reduce to 1, and member 0 wins. The order by label also lets a lookup
    // search the table by halves.
    std::sort(pairs, pairs + count, [](const Pair &a, const Pair &b) {
        return a.label != b.label ? a.label < b.label : a.member < b.member;
    });
    const Pair *end =
        std::unique(pairs, pairs + count, [](const Pair &a, const Pair &b) { return a.label == b.label; });
    // The first word is the number of distinct labels, which can be lower than the number
    // allocated for, since duplicates are dropped after the block is made.
    table[0] = (int32_t)(end - pairs);
    table[1] = 0;
    node->label_table = table;
    return true;
}

// For a union contained_type is the discriminator's type. The order of the steps matters: the
// default index is checked against the built members, the label table needs both the discriminator
// and the members, and the layout needs the alignment the members have raised.
bool DDS_SqlTypeSupport_buildUnion(DDS_SqlTypeSupport_DynamicType *node,
                                   const DDS_UnsignedShort alignments[DDS_SQLFILTER_ALIGN_COUNT],
                                   DDS_SqlTypeSupport_Registry *registry, int32_t depth) {
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    const DDS_TypeCode *discriminator = DDS_TypeCode_discriminator_type(node->type_code, &ex);
    if (ex != DDS_EXCEPTION_NONE || discriminator == NULL) {
        return DDS_SqlTypeSupport_refuse();
    }
    node->contained_type = DDS_SqlTypeSupport_DynamicType_create_type(discriminator, DDS_BOOLEAN_FALSE,
                                                                      alignments, registry, depth + 1);
    if (node->contained_type == NULL || !DDS_SqlTypeSupport_buildMembers(node, alignments, registry, depth)) {
        return false;
    }
    // A default index naming no member would let the decoder select past the member records.
    const DDS_Long defaultIndex = DDS_TypeCode_default_index(node->type_code, &ex);
    // The value -1 is let through as no default member. Comparing with member_count is sound
    // because a union leaves none of its members out, so positions in the array and indexes in the
    // type code agree.
    if (ex != DDS_EXCEPTION_NONE || defaultIndex < -1 ||
        (defaultIndex >= 0 && (uint32_t)defaultIndex >= node->member_count)) {
        return DDS_SqlTypeSupport_refuse();
    }
    if (!DDS_SqlTypeSupport_buildLabelTable(node, registry)) {
        return false;
    }
    // node->alignment covers the members alone; the discriminator joins in just for the final
    // rounding. Code that places a union must therefore ask for its placement alignment and not
    // read the field.
    const uint32_t roundTo = std::max(
        node->alignment, DDS_SqlTypeSupport_DynamicType_get_placement_alignment(node->contained_type));
    // Members start behind the discriminator, and each has space of its own instead of sharing it.
    // With natural alignments, a 4-byte discriminator, a double and a short give start 8, ends 16
    // and 18, and a size of 24.
    return DDS_SqlTypeSupport_layOutMembers(
        node, DDS_SqlTypeSupport_alignUp(node->contained_type->size, node->alignment), roundTo);
}

bool DDS_SqlTypeSupport_buildNode(DDS_SqlTypeSupport_DynamicType *node, DDS_Boolean pointer,
                                  const DDS_UnsignedShort alignments[DDS_SQLFILTER_ALIGN_COUNT],
                                  DDS_SqlTypeSupport_Registry *registry, int32_t depth) {
    switch (node->kind) {
        case DDS_TK_ALIAS:
            return DDS_SqlTypeSupport_buildAlias(node, alignments, registry, depth);
        case DDS_TK_SEQUENCE:
        case DDS_TK_ARRAY:
            return DDS_SqlTypeSupport_buildCollection(node, pointer, alignments, registry, depth);
        case DDS_TK_STRUCT:
        case DDS_TK_VALUE:
        case DDS_TK_SPARSE:
            return DDS_SqlTypeSupport_buildAggregate(node, alignments, registry, depth);
        case DDS_TK_UNION:
            return DDS_SqlTypeSupport_buildUnion(node, alignments, registry, depth);
        default:
            return DDS_SqlTypeSupport_buildPrimitive(node, alignments);
    }
}

}  // namespace

// ---- the registry ----

DDS_SqlTypeSupport_Registry *DDS_SqlTypeSupport_Registry_new(void) {
    // The caller owns the registry and passes it to the type creation, which fills it with blocks.
    // NULL is returned, after logging, when memory runs out.
    DDS_SqlTypeSupport_Registry *registry = NULL;
    if (QAVOsapiHeap_allocateStructure(&registry, DDS_SqlTypeSupport_Registry) == NULL) {
        DDSLog_sqlError("DDS_SqlTypeSupport_Registry_new", &DDS_LOG_SQLFILTER_INTERNAL_ERROR_s,
                        "out of memory");
    }
    return registry;
}

// Hands out a block of entries times 8 bytes that belongs to the registry from then on; callers
// must not free it themselves. Failures return NULL without a log message, so the caller has to
// report them. The upper limit on entries keeps the byte count within 32 bits.
void *DDS_SqlTypeSupport_Registry_allocate_block(DDS_SqlTypeSupport_Registry *registry, int32_t entries) {
    if (registry == NULL || entries <= 0 || entries > INT32_MAX / 8) {
        return NULL;
    }
    // The slot is secured before the block is allocated, so that a block once made can be recorded
    // without a step that might fail and leave it without an owner. The capacity grows 8, 16, 32
    // and so on, and is updated after the array has really grown.
    if (registry->count == registry->capacity) {
        const int32_t capacity = registry->capacity == 0 ? 8 : registry->capacity * 2;
        if (capacity > INT32_MAX / (int32_t)sizeof(void *) ||
            QAVOsapiHeap_reallocateArray(&registry->blocks, capacity, void *) == NULL) {
            return NULL;
        }
        registry->capacity = capacity;
    }
    void *block = NULL;
    if (QAVOsapiHeap_allocateArray(&block, entries, uint64_t) == NULL) {
        return NULL;
    }
    registry->blocks[registry->count++] = block;
    return block;
}

// Ends the life of every block handed out, so label tables in a tree built with this registry
// dangle afterwards. The tree itself may still be deleted later, since its deletion does not look
// at label_table. NULL is accepted and does nothing.
void DDS_SqlTypeSupport_Registry_delete(DDS_SqlTypeSupport_Registry *registry) {
    if (registry == NULL) {
        return;
    }
    for (int32_t i = 0; i < registry->count; ++i) {
        QAVOsapiHeap_freeArray(registry->blocks[i]);
    }
    QAVOsapiHeap_freeArray(registry->blocks);
    QAVOsapiHeap_freeStructure(registry);
}

// ---- kinds, sizes and alignments ----

int DDS_SqlTypeSupport_is_constructed_kind(DDS_TCKind kind) {
    // Answers by exclusion: aliases count as constructed whatever they name, and so do DDS_TK_NULL
    // and values that are no kind at all. A result of 1 is therefore no proof that the kind can be
    // laid out.
    switch (kind) {
        case DDS_TK_SHORT:
        case DDS_TK_LONG:
        case DDS_TK_USHORT:
        case DDS_TK_ULONG:
        case DDS_TK_FLOAT:
        case DDS_TK_DOUBLE:
        case DDS_TK_BOOLEAN:
        case DDS_TK_CHAR:
        case DDS_TK_OCTET:
        case DDS_TK_ENUM:
        case DDS_TK_STRING:
        case DDS_TK_LONGLONG:
        case DDS_TK_ULONGLONG:
        case DDS_TK_LONGDOUBLE:
        case DDS_TK_WCHAR:
        case DDS_TK_WSTRING:
            return 0;
        default:
            return 1;
    }
}

// Gives the size in the sample's memory layout, so a string of either sort counts as its pointer
// and not as its text. The sizes are fixed here and not taken from the compiler's types: a wide
// character takes 4 bytes and a long double 16. For other kinds *size is left untouched.
DDS_Boolean DDS_SqlTypeSupport_get_primitive_size(DDS_TCKind kind, uint32_t *size) {
    switch (kind) {
        case DDS_TK_BOOLEAN:
        case DDS_TK_CHAR:
        case DDS_TK_OCTET:
            *size = 1;
            return DDS_BOOLEAN_TRUE;
        case DDS_TK_SHORT:
        case DDS_TK_USHORT:
            *size = 2;
            return DDS_BOOLEAN_TRUE;
        case DDS_TK_LONG:
        case DDS_TK_ULONG:
        case DDS_TK_FLOAT:
        case DDS_TK_ENUM:
        case DDS_TK_WCHAR:
            *size = 4;
            return DDS_BOOLEAN_TRUE;
        case DDS_TK_DOUBLE:
        case DDS_TK_LONGLONG:
        case DDS_TK_ULONGLONG:
            *size = 8;
            return DDS_BOOLEAN_TRUE;
        case DDS_TK_LONGDOUBLE:
            *size = 16;
            return DDS_BOOLEAN_TRUE;
        case DDS_TK_STRING:
        case DDS_TK_WSTRING:
            *size = DDS_SQLTYPESUPPORT_POINTER_SIZE;
            return DDS_BOOLEAN_TRUE;
        default:
            return DDS_BOOLEAN_FALSE;
    }
}

// Picks the slot of the alignment table for a kind. Size does not decide the slot: float and long
// both take 4 bytes but have separate slots, while enum and wide character share the one of long.
// The kinds must stay the same as in the size lookup, or buildPrimitive refuses those missing from
// either.
DDS_Boolean DDS_SqlTypeSupport_get_primitive_alignment(
    const DDS_UnsignedShort alignments[DDS_SQLFILTER_ALIGN_COUNT], DDS_TCKind kind, uint32_t *alignment) {
    int index = -1;
    switch (kind) {
        case DDS_TK_BOOLEAN:
        case DDS_TK_CHAR:
        case DDS_TK_OCTET:
            index = DDS_SQLFILTER_ALIGN_1BYTE;
            break;
        case DDS_TK_SHORT:
        case DDS_TK_USHORT:
            index = DDS_SQLFILTER_ALIGN_SHORT;
            break;
        case DDS_TK_LONG:
        case DDS_TK_ULONG:
        case DDS_TK_ENUM:
        case DDS_TK_WCHAR:
            index = DDS_SQLFILTER_ALIGN_LONG;
            break;
        case DDS_TK_FLOAT:
            index = DDS_SQLFILTER_ALIGN_FLOAT;
            break;
        case DDS_TK_DOUBLE:
            index = DDS_SQLFILTER_ALIGN_DOUBLE;
            break;
        case DDS_TK_LONGLONG:
        case DDS_TK_ULONGLONG:
            index = DDS_SQLFILTER_ALIGN_LONGLONG;
            break;
        case DDS_TK_LONGDOUBLE:
            index = DDS_SQLFILTER_ALIGN_LONGDOUBLE;
            break;
        case DDS_TK_STRING:
        case DDS_TK_WSTRING:
            index = DDS_SQLFILTER_ALIGN_POINTER;
            break;
        default:
            return DDS_BOOLEAN_FALSE;
    }
    *alignment = alignments[index];
    return DDS_BOOLEAN_TRUE;
}

// Follows a chain of aliases to the first kind that is not one, so an alias of an alias of a long
// gives DDS_TK_LONG. The loop is bounded because a type code could name aliases without end. A
// NULL code, a failed read or a chain that uses up the bound gives DDS_TK_NULL.
DDS_TCKind DDS_TypeCode_resolve_alias_kind(const DDS_TypeCode *type_code) {
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    for (int depth = 0; type_code != NULL && depth < QAVCdrTypeCode_MAX_DEPTH; ++depth) {
        const DDS_TCKind kind = DDS_TypeCode_kind(type_code, &ex);
        if (ex != DDS_EXCEPTION_NONE) {
            return DDS_TK_NULL;
        }
        if (kind != DDS_TK_ALIAS) {
            return kind;
        }
        type_code = DDS_TypeCode_content_type(type_code, &ex);
    }
    return DDS_TK_NULL;
}

// Brings a label to the value that a discriminator of this width would have once widened to 32
// bits, so that the two compare equal. The label 65535 becomes -1 for a short and stays 65535 for
// an unsigned short; 256 becomes 0 for an octet. Wider kinds keep the label as it is.
int32_t DDS_SqlTypeSupport_reduce_label(DDS_TCKind discriminator_kind, int32_t label) {
    switch (discriminator_kind) {
        case DDS_TK_BOOLEAN:
        case DDS_TK_CHAR:
        case DDS_TK_OCTET:
            return (int32_t)(uint8_t)label;
        case DDS_TK_SHORT:
            return (int32_t)(int16_t)label;
        case DDS_TK_USHORT:
            return (int32_t)(uint16_t)label;
        default:
            return label;
    }
}

// The alignment at which a value of this type must be put. It differs from the alignment field
// just for unions, where the field leaves out the discriminator: a union of octets with a long
// discriminator has field 1 but, with natural alignments, must be placed on 4.
uint32_t DDS_SqlTypeSupport_DynamicType_get_placement_alignment(const DDS_SqlTypeSupport_DynamicType *type) {
    if (type->kind == DDS_TK_UNION && type->contained_type != NULL) {
        return std::max(type->alignment,
                        DDS_SqlTypeSupport_DynamicType_get_placement_alignment(type->contained_type));
    }
    return type->alignment;
}

// Here *size is both input and output: it comes in as a running offset and goes out as the offset
// after the item. An offset of 5 and a member of 4 bytes aligned to 4 give 8 + 4 = 12. With member
// NULL the type itself is the item; otherwise the member decides both values and type is merely
// checked for NULL.
DDS_Boolean DDS_TypeCode_get_member_size_internal(const DDS_SqlTypeSupport_DynamicType *type,
                                                  const DDS_SqlTypeSupport_DynamicTypeMember *member,
                                                  uint32_t *size) {
    if (type == NULL || size == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    uint32_t alignment = DDS_SqlTypeSupport_DynamicType_get_placement_alignment(type);
    uint32_t octets = type->size;
    if (member != NULL) {
        alignment = member->alignment;
        // An array declared as a pointer stays in place: its elements are the pointers.
        octets = member->pointer && member->type->kind != DDS_TK_ARRAY ? DDS_SQLTYPESUPPORT_POINTER_SIZE
                                                                       : member->type->size;
    }
    *size = (uint32_t)(DDS_SqlTypeSupport_alignUp(*size, alignment) + octets);
    return DDS_BOOLEAN_TRUE;
}

// Starts the running offset at 0, so the result is the type's own size. The NULL test guards the
// store alone; the call below reports a NULL size as failure.
DDS_Boolean DDS_TypeCode_get_type_size(const DDS_SqlTypeSupport_DynamicType *type, uint32_t *size) {
    if (size != NULL) {
        *size = 0;
    }
    return DDS_TypeCode_get_member_size_internal(type, NULL, size);
}

DDS_Boolean DDS_TypeCode_get_member_size(const DDS_SqlTypeSupport_DynamicType *type,
                                         const DDS_SqlTypeSupport_DynamicTypeMember *member, uint32_t *size) {
    if (member == NULL || size == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    // Alignment from 0 adds nothing: the result is the member's own size.
    *size = 0;
    return DDS_TypeCode_get_member_size_internal(type, member, size);
}

// ---- the tree ----

DDS_Boolean DDS_SqlTypeSupport_DynamicType_create_type_member(
    DDS_SqlTypeSupport_DynamicTypeMember *member, const DDS_TypeCode *parent_code, uint32_t index,
    const DDS_UnsignedShort alignments[DDS_SQLFILTER_ALIGN_COUNT], DDS_SqlTypeSupport_Registry *registry,
    int32_t depth) {
    // Fills one member record and builds the tree of its type. On failure the record may be left
    // without a type; it is already counted in the parent, and deletion expects that and passes
    // over it.
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    member->index = index;
    member->type_code = DDS_TypeCode_member_type(parent_code, index, &ex);
    member->pointer =
        DDS_TypeCode_is_member_pointer(parent_code, index, &ex) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    const DDS_TCKind parentKind = DDS_TypeCode_kind(parent_code, &ex);
    if (ex != DDS_EXCEPTION_NONE || member->type_code == NULL) {
        DDS_SqlTypeSupport_typeError(CREATE_TYPE_MEMBER, "failed to create dynamic type");
        return DDS_BOOLEAN_FALSE;
    }
    // Just sparse members carry an identifier here. Taking representation 0 is enough because
    // members with any other number of representations than one were left out before.
    if (parentKind == DDS_TK_SPARSE) {
        member->member_id = DDS_TypeCode_member_representation_id(parent_code, index, 0, &ex);
    }
    // The pointer flag goes down to the type because an array needs it to choose its stride. The
    // full type is built behind a pointer too, so the depth limit is also what ends a type that
    // reaches itself through a pointer.
    member->type = DDS_SqlTypeSupport_DynamicType_create_type(member->type_code, member->pointer, alignments,
                                                              registry, depth + 1);
    if (member->type == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    // An array declared as a pointer takes the other branch, where its node already has the
    // pointer alignment. The choice here must match the one in the member size computation, since
    // layout combines this alignment with that size.
    if ((member->pointer && member->type->kind != DDS_TK_ARRAY) || member->type->kind == DDS_TK_SEQUENCE) {
        member->alignment = alignments[DDS_SQLFILTER_ALIGN_POINTER];
    } else {
        member->alignment = DDS_SqlTypeSupport_DynamicType_get_placement_alignment(member->type);
    }
    return DDS_BOOLEAN_TRUE;
}

// The centre of the recursion: the builders come back here for each nested type with the depth
// raised by one. The pointer flag matters for arrays alone. The result is a complete subtree owned
// by the caller, or NULL after logging.
DDS_SqlTypeSupport_DynamicType *DDS_SqlTypeSupport_DynamicType_create_type(
    const DDS_TypeCode *type_code, DDS_Boolean pointer,
    const DDS_UnsignedShort alignments[DDS_SQLFILTER_ALIGN_COUNT], DDS_SqlTypeSupport_Registry *registry,
    int32_t depth) {
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    const DDS_TCKind kind = type_code != NULL ? DDS_TypeCode_kind(type_code, &ex) : DDS_TK_NULL;
    // Type codes nest no deeper than their own walks go; a deeper one is damaged or hostile.
    if (ex != DDS_EXCEPTION_NONE || kind == DDS_TK_NULL || depth >= QAVCdrTypeCode_MAX_DEPTH) {
        DDS_SqlTypeSupport_typeError(CREATE_TYPE, "failed to create dynamic type");
        return NULL;
    }
    DDS_SqlTypeSupport_DynamicType *node = DDS_SqlTypeSupport_newNode(type_code, kind);
    if (node == NULL) {
        return NULL;
    }
    // Builders attach each child to the node as soon as it is made, so deleting the node here
    // releases all that was built beneath it. A child that failed has already deleted itself and
    // left NULL in its place.
    if (!DDS_SqlTypeSupport_buildNode(node, pointer, alignments, registry, depth)) {
        DDS_SqlTypeSupport_delete_dynamic_type(node);
        return NULL;
    }
    return node;
}

namespace {

// Looks at the type and its chain of base types, not into nested members. A value type with no
// members of its own and a base with two gives true.
bool DDS_SqlTypeSupport_hasMembers(const DDS_SqlTypeSupport_DynamicType *type) {
    for (; type != NULL; type = type->base_type) {
        if (type->member_count > 0) {
            return true;
        }
    }
    return false;
}

// Writes the table in effect to out and leaves the caller's table as it was. A NULL table or a 0
// entry stands for the default.
bool DDS_SqlTypeSupport_checkAlignments(const DDS_UnsignedShort in[DDS_SQLFILTER_ALIGN_COUNT],
                                        DDS_UnsignedShort out[DDS_SQLFILTER_ALIGN_COUNT]) {
    for (int i = 0; i < DDS_SQLFILTER_ALIGN_COUNT; ++i) {
        const DDS_UnsignedShort value = in != NULL ? in[i] : 0;
        out[i] = value == 0 ? DDS_SQLFILTER_DEFAULT_ALIGNMENTS[i] : value;
        // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4 and
        // is refused. The upper bound applies to the defaults as well, since it is the chosen
        // value that is tested.
        if ((out[i] & (out[i] - 1)) != 0 || out[i] > DDS_SQLTYPESUPPORT_ALIGNMENT_MAX) {
            return false;
        }
    }
    // Pointer slots and sequence records are read and written as what they are, so they sit on
    // their natural boundary whatever a narrower setting asks.
    out[DDS_SQLFILTER_ALIGN_POINTER] =
        std::max<DDS_UnsignedShort>(out[DDS_SQLFILTER_ALIGN_POINTER], (DDS_UnsignedShort)sizeof(void *));
    return true;
}

}  // namespace

// The entry point for building a tree. alignments may be NULL, but the registry is required. The
// type code must stay valid as long as the tree, whose nodes point into it. The caller releases
// the tree with DDS_SqlTypeSupport_delete_dynamic_type and the label tables with the registry;
// blocks made before a failure stay in the registry too.
DDS_SqlTypeSupport_DynamicType *DDS_SqlTypeSupport_create_dynamic_type(
    const DDS_TypeCode *type_code, const DDS_UnsignedShort alignments[DDS_SQLFILTER_ALIGN_COUNT],
    DDS_SqlTypeSupport_Registry *registry) {
    const char *const METHOD = "DDS_SqlTypeSupport_create_dynamic_type";
    if (type_code == NULL) {
        DDSLog_sqlError(METHOD, &DDS_LOG_BAD_PARAMETER_s, "type_code");
        return NULL;
    }
    // A local table is enough, because the nodes store the alignments they end up with as values
    // and keep no pointer to it.
    DDS_UnsignedShort effective[DDS_SQLFILTER_ALIGN_COUNT];
    if (!DDS_SqlTypeSupport_checkAlignments(alignments, effective)) {
        DDSLog_sqlError(METHOD, &DDS_LOG_BAD_PARAMETER_s, "alignments");
        return NULL;
    }
    if (registry == NULL) {
        DDSLog_sqlError(METHOD, &DDS_LOG_BAD_PARAMETER_s, "registry");
        return NULL;
    }
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    const DDS_TCKind kind = DDS_TypeCode_kind(type_code, &ex);
    if (ex != DDS_EXCEPTION_NONE || kind == DDS_TK_NULL) {
        DDSLog_sqlError(METHOD, &DDS_LOG_SQLFILTER_s, "kind == NULL");
        return NULL;
    }
    // An alias is not resolved at the top: even one that names a struct is refused, so the caller
    // has to pass the struct's own type code.
    if (kind != DDS_TK_STRUCT && kind != DDS_TK_UNION && kind != DDS_TK_VALUE && kind != DDS_TK_SPARSE) {
        DDSLog_sqlError(
            METHOD, &DDS_LOG_SQLFILTER_s,
            "kind != DDS_TK_STRUCT && kind != DDS_TK_UNION && kind != DDS_TK_VALUE && kind != DDS_TK_SPARSE");
        return NULL;
    }
    DDS_SqlTypeSupport_DynamicType *type =
        DDS_SqlTypeSupport_DynamicType_create_type(type_code, DDS_BOOLEAN_FALSE, effective, registry, 0);
    if (type == NULL) {
        DDSLog_sqlError(METHOD, &DDS_LOG_SQLFILTER_INTERNAL_ERROR_s, "failed to create dynamic type");
        return NULL;
    }
    // A value type whose own members are all inherited still has something to filter on.
    if (!DDS_SqlTypeSupport_hasMembers(type)) {
        DDSLog_sqlError(METHOD, &DDS_LOG_SQLFILTER_s, "structure has no members");
        DDS_SqlTypeSupport_delete_dynamic_type(type);
        return NULL;
    }
    return type;
}

// Frees the subtrees before the node that points to them. The type codes and the label table are
// left alone, as they belong to others. NULL is logged as a bad parameter, so the recursive calls
// test each child first to keep absent ones from being reported.
void DDS_SqlTypeSupport_delete_dynamic_type(DDS_SqlTypeSupport_DynamicType *type) {
    if (type == NULL) {
        DDSLog_sqlError("DDS_SqlTypeSupport_delete_dynamic_type", &DDS_LOG_BAD_PARAMETER_s, "type");
        return;
    }
    for (uint32_t i = 0; i < type->member_count; ++i) {
        // The member records lie inside one array and are freed with it; just their types are
        // separate trees. A type can be missing on the last counted member when its creation
        // failed.
        if (type->members[i].type != NULL) {
            DDS_SqlTypeSupport_delete_dynamic_type(type->members[i].type);
        }
    }
    if (type->contained_type != NULL) {
        DDS_SqlTypeSupport_delete_dynamic_type(type->contained_type);
    }
    if (type->base_type != NULL) {
        DDS_SqlTypeSupport_delete_dynamic_type(type->base_type);
    }
    QAVOsapiHeap_freeArray(type->members);
    QAVOsapiHeap_freeStructure(type);
}

// Returns the code the node was built from, still owned by whoever supplied it, or NULL for a NULL
// type.
const DDS_TypeCode *DDS_SqlTypeSupport_DynamicType_get_type_code(const DDS_SqlTypeSupport_DynamicType *type) {
    return type != NULL ? type->type_code : NULL;
}
