// The filter sample plug-in: built from the type tree, it lays the sample out a second time on
// its own (the debug build checks that it agrees with the tree), and initializes and releases
// samples in that layout. Decoding lives in filter_sample_decode.cpp.
//
// Every block a sample owns (pointer targets, string blocks, sequence buffers) comes zero-filled
// from the heap, and every release sets the slot it emptied back to NULL, so a sample whose
// initialization stopped half-way, or one finalized twice, is released safely.

#include <algorithm>
#include <cassert>
#include <cstring>

#include "dds_c/dds_typecode.h"
#include "dds_c/sql/filter_sample.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/sequence_impl.h"
#include "platform/osapi/heap.h"

namespace {

// Method names for the error log. The build helpers report under the builder they work for, so a
// failure several calls deep still names one of these two.
const char *const CREATE_PLUGIN = "DDS_SqlTypeSupport_DynamicType_create_plugin";
const char *const CREATE_PLUGIN_MEMBER = "DDS_SqlTypeSupport_DynamicType_create_plugin_member";

// The sequences of the filter sample are never resized through the generic operations: the
// plug-in lends them their buffers, so only the loan operations use this family.
const DDSSequenceFamily DDS_SqlTypeSupport_g_sequenceFamily = {
    1, true, nullptr, nullptr, nullptr, DDS_SEQUENCE_NAMES_(DDS_SqlTypeSupport_Sequence)};

// Rounds up to the next multiple of the alignment by integer division, so the alignment need not
// be a power of two: offset 5 at alignment 4 gives 8 / 4 * 4 = 8, and offset 8 stays 8. An
// alignment of 0 or 1 leaves the offset alone, which also keeps the division from dividing by
// zero.
uint64_t DDS_SqlTypeSupport_alignUp(uint64_t offset, uint32_t alignment) {
    return alignment <= 1 ? offset : (offset + alignment - 1) / alignment * alignment;
}

// Footprints saturate just above the limit, so no sum or product of them can wrap.
uint64_t DDS_SqlTypeSupport_saturate(uint64_t value) {
    // One above the limit is enough to mean "too large": create_dynamic_plugin and
    // reserve_sequence only ask whether a footprint is greater than the limit, not by how much.
    return std::min<uint64_t>(value, DDS_SQLTYPESUPPORT_FOOTPRINT_MAX + 1);
}

// Multiplies without overflow by testing the count against limit / each before the product is
// formed. A zero factor skips the division and gives 0; that occurs for an array of in-place
// primitives, whose elements add nothing beyond their slots.
uint64_t DDS_SqlTypeSupport_footprintTimes(uint64_t count, uint64_t each) {
    return each != 0 && count > (DDS_SQLTYPESUPPORT_FOOTPRINT_MAX + 1) / each
               ? DDS_SQLTYPESUPPORT_FOOTPRINT_MAX + 1
               : DDS_SqlTypeSupport_saturate(count * each);
}

// Reports through the filter's internal-error message. It only logs, so each caller still has to
// return its own failure.
void DDS_SqlTypeSupport_pluginError(const char *method, const char *what) {
    DDSLog_sqlError(method, &DDS_LOG_SQLFILTER_INTERNAL_ERROR_s, what);
}

// Gets the block a pointer slot will refer to. NULL means failure and nothing else, because a
// request for no octets is raised to one: a pointer to an empty struct still gets an address of
// its own, and resolve_value can tell it from a slot that was not filled.
void *DDS_SqlTypeSupport_allocateBlock(uint64_t size) {
    void *block = NULL;
    // The heap call takes a signed 32-bit size, so a larger request is refused before the cast
    // could change it.
    if (size > (uint64_t)INT32_MAX) {
        return NULL;
    }
    return QAVOsapiHeap_reallocateBlock(&block, (int32_t)std::max<uint64_t>(size, 1), -1, 0, 0,
                                        "DDS_SqlTypeSupport_allocateBlock", QAVOsapiHeap_TAG_BUFFER);
}

// Pairs with allocateBlock and also releases string blocks and sequence buffers, which are
// allocated under the same heap tag. It expects the start of the block; for a string that is the
// header, not the characters.
void DDS_SqlTypeSupport_freeBlock(void *block) {
    QAVOsapiHeap_freeBlock(block, 0, "DDS_SqlTypeSupport_freeBlock", QAVOsapiHeap_TAG_BUFFER);
}

// Copies the pointer out of the sample instead of reading it through a cast, so the slot needs
// neither a particular alignment nor a declared pointer type.
char *DDS_SqlTypeSupport_loadPointer(const char *slot) {
    char *pointer = NULL;
    memcpy(&pointer, slot, sizeof(pointer));
    return pointer;
}

// Writes the address itself into the slot, octet by octet, as loadPointer will read it back. What
// the slot held before is not released: callers free the old block first or know that the slot is
// empty.
void DDS_SqlTypeSupport_storePointer(char *slot, const void *pointer) {
    memcpy(slot, &pointer, sizeof(pointer));
}

// The value an initializer fills: the slot itself, or a new block whose address goes into it.
char *DDS_SqlTypeSupport_makeValue(const DDS_SqlTypeSupport_DynamicPlugin *plugin, char *base,
                                   uint32_t offset, DDS_Boolean pointer, const char *method) {
    // The offset is applied to the slot even when the value lives elsewhere. With the pointer flag
    // set, the nested parts are then placed relative to the new block, starting at 0.
    char *slot = base + offset;
    if (!pointer) {
        return slot;
    }
    char *block = (char *)DDS_SqlTypeSupport_allocateBlock(plugin->size);
    if (block == NULL) {
        DDS_SqlTypeSupport_pluginError(method, "out of memory");
        return NULL;
    }
    // The address goes into the slot before the caller fills the block. If a later step fails, the
    // finalizer can reach the block through the slot and free it.
    DDS_SqlTypeSupport_storePointer(slot, block);
    return block;
}

// The counterpart of DDS_SqlTypeSupport_makeValue, once the value's own blocks are released.
void DDS_SqlTypeSupport_releaseValue(char *base, uint32_t offset, DDS_Boolean pointer) {
    // An in-place value has no block of its own, so there is nothing to do. For a pointer, the
    // blocks nested in the value must be gone by now, since their addresses are stored inside the
    // block freed here.
    if (pointer) {
        DDS_SqlTypeSupport_freeBlock(DDS_SqlTypeSupport_loadPointer(base + offset));
        DDS_SqlTypeSupport_storePointer(base + offset, NULL);
    }
}

// Octets one element of a sequence or array takes.
uint32_t DDS_SqlTypeSupport_stride(const DDS_SqlTypeSupport_DynamicPlugin *element, DDS_Boolean pointer) {
    // Pointer elements are spaced by the pointer size whatever they point to. For in-place
    // elements the size already includes trailing padding, so consecutive elements stay aligned.
    return pointer ? DDS_SQLTYPESUPPORT_POINTER_SIZE : element->size;
}

// Octets a member or element adds to its aggregate's footprint beyond its slot.
uint64_t DDS_SqlTypeSupport_extraFootprint(const DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                           DDS_Boolean pointer) {
    // An in-place value's slot is already part of the aggregate's size, so only the remainder
    // counts; behind a pointer the whole footprint is additional. A 4-octet long adds 0 in place
    // and 4 behind a pointer. An empty struct has size 0 and footprint 1, so it adds 1 in place.
    return pointer ? plugin->footprint : plugin->footprint - plugin->size;
}

// Each table lists decoder, finalizer and initializer in that order. The primitive tables differ
// only in the decoder: making and releasing a primitive depends on the pointer flag and the
// plug-in's size, not on how its octets are read.
const DDS_SqlTypeSupport_KindFunctions DDS_SqlTypeSupport_g_1Byte = {DDS_SqlTypeSupport_deserialize_1Byte,
                                                                     DDS_SqlTypeSupport_free_Primitive,
                                                                     DDS_SqlTypeSupport_initialize_Primitive};
const DDS_SqlTypeSupport_KindFunctions DDS_SqlTypeSupport_g_2Byte = {DDS_SqlTypeSupport_deserialize_2Byte,
                                                                     DDS_SqlTypeSupport_free_Primitive,
                                                                     DDS_SqlTypeSupport_initialize_Primitive};
const DDS_SqlTypeSupport_KindFunctions DDS_SqlTypeSupport_g_4Byte = {DDS_SqlTypeSupport_deserialize_4Byte,
                                                                     DDS_SqlTypeSupport_free_Primitive,
                                                                     DDS_SqlTypeSupport_initialize_Primitive};
const DDS_SqlTypeSupport_KindFunctions DDS_SqlTypeSupport_g_8Byte = {DDS_SqlTypeSupport_deserialize_8Byte,
                                                                     DDS_SqlTypeSupport_free_Primitive,
                                                                     DDS_SqlTypeSupport_initialize_Primitive};
const DDS_SqlTypeSupport_KindFunctions DDS_SqlTypeSupport_g_16Byte = {
    DDS_SqlTypeSupport_deserialize_16Byte, DDS_SqlTypeSupport_free_Primitive,
    DDS_SqlTypeSupport_initialize_Primitive};
const DDS_SqlTypeSupport_KindFunctions DDS_SqlTypeSupport_g_String = {DDS_SqlTypeSupport_deserialize_String,
                                                                      DDS_SqlTypeSupport_free_String,
                                                                      DDS_SqlTypeSupport_initialize_String};
// Wide strings share the finalizer with narrow ones because both keep their header directly in
// front of the characters, whatever the unit is. The initializers differ in the unit and in how
// much room they reserve.
const DDS_SqlTypeSupport_KindFunctions DDS_SqlTypeSupport_g_Wstring = {DDS_SqlTypeSupport_deserialize_Wstring,
                                                                       DDS_SqlTypeSupport_free_String,
                                                                       DDS_SqlTypeSupport_initialize_Wstring};
const DDS_SqlTypeSupport_KindFunctions DDS_SqlTypeSupport_g_Struct = {DDS_SqlTypeSupport_deserialize_Struct,
                                                                      DDS_SqlTypeSupport_free_Struct,
                                                                      DDS_SqlTypeSupport_initialize_Struct};
// A sparse value is laid out in memory like a struct and differs only on the wire, so it borrows
// the struct's initializer and finalizer and brings its own decoder.
const DDS_SqlTypeSupport_KindFunctions DDS_SqlTypeSupport_g_Sparse = {DDS_SqlTypeSupport_deserialize_Sparse,
                                                                      DDS_SqlTypeSupport_free_Struct,
                                                                      DDS_SqlTypeSupport_initialize_Struct};
const DDS_SqlTypeSupport_KindFunctions DDS_SqlTypeSupport_g_Union = {
    DDS_SqlTypeSupport_deserialize_Union, DDS_SqlTypeSupport_free_Union, DDS_SqlTypeSupport_initialize_Union};
const DDS_SqlTypeSupport_KindFunctions DDS_SqlTypeSupport_g_Sequence = {
    DDS_SqlTypeSupport_deserialize_Sequence, DDS_SqlTypeSupport_free_Sequence,
    DDS_SqlTypeSupport_initialize_Sequence};
const DDS_SqlTypeSupport_KindFunctions DDS_SqlTypeSupport_g_Array = {
    DDS_SqlTypeSupport_deserialize_Array, DDS_SqlTypeSupport_free_Array, DDS_SqlTypeSupport_initialize_Array};
const DDS_SqlTypeSupport_KindFunctions DDS_SqlTypeSupport_g_Alias = {
    DDS_SqlTypeSupport_deserialize_Alias, DDS_SqlTypeSupport_free_Alias, DDS_SqlTypeSupport_initialize_Alias};

// ---- building ----

DDS_SqlTypeSupport_DynamicPlugin *DDS_SqlTypeSupport_newPlugin(const DDS_SqlTypeSupport_DynamicType *type) {
    // Makes the node with what every kind shares. The parts that depend on the kind are added by
    // the build functions, and a node abandoned half-way goes to delete_dynamic_plugin, which
    // takes a NULL child as one that was not made.
    DDS_SqlTypeSupport_DynamicPlugin *plugin = NULL;
    if (QAVOsapiHeap_allocateStructure(&plugin, DDS_SqlTypeSupport_DynamicPlugin) == NULL) {
        DDS_SqlTypeSupport_pluginError(CREATE_PLUGIN, "type->type_plugin: out of memory");
        return NULL;
    }
    plugin->kind = type->kind;
    plugin->pointer = type->pointer;
    plugin->alignment = DDS_SqlTypeSupport_DynamicType_get_placement_alignment(type);
    // Negative means that no member is the default: the union decoder then reads nothing after a
    // discriminator that matches no label. A union replaces this in buildAggregate.
    plugin->default_index = -1;
    // The array is sized for every member, but the plug-in's member_count is not taken from the
    // type here. buildAggregate raises it one member at a time, so that deletion does not visit
    // entries that were never built.
    if (type->member_count > 0 &&
        QAVOsapiHeap_allocateArray(&plugin->members, type->member_count,
                                   DDS_SqlTypeSupport_DynamicPluginMember) == NULL) {
        DDS_SqlTypeSupport_pluginError(CREATE_PLUGIN, "plugin->member: out of memory");
        QAVOsapiHeap_freeStructure(plugin);
        return NULL;
    }
    return plugin;
}

// Reads the bound of a string or sequence from the type code. A bound of 0 is treated as unbounded
// throughout: such a value starts with minimal room and is the only kind the decoders enlarge.
bool DDS_SqlTypeSupport_takeBound(DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                  const DDS_SqlTypeSupport_DynamicType *type) {
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    plugin->bound = DDS_TypeCode_length(type->type_code, &ex);
    if (ex != DDS_EXCEPTION_NONE) {
        DDS_SqlTypeSupport_pluginError(CREATE_PLUGIN, "failed to get type information");
        return false;
    }
    return true;
}

// In the sample a string is one pointer, so its size does not depend on the bound. The characters
// and their header count only in the footprint: a wide string bounded at 10 takes 10 + 2 = 12
// units of 4 octets, 48 octets in addition to the header and the pointer. The units must match
// what the string initializers reserve.
bool DDS_SqlTypeSupport_buildString(DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                    const DDS_SqlTypeSupport_DynamicType *type) {
    if (!DDS_SqlTypeSupport_takeBound(plugin, type)) {
        return false;
    }
    // A wide string keeps one unit beyond bound + 1 for the terminator it is given on decoding.
    const uint64_t units =
        plugin->bound == 0 ? 1 : (uint64_t)plugin->bound + (type->kind == DDS_TK_WSTRING ? 2 : 1);
    const uint64_t unit = type->kind == DDS_TK_WSTRING ? 4 : 1;
    plugin->size = DDS_SQLTYPESUPPORT_POINTER_SIZE;
    plugin->footprint =
        DDS_SqlTypeSupport_saturate(plugin->size + sizeof(DDS_SqlTypeSupport_StringBlock) + units * unit);
    return true;
}

// Builds a child node for an element, a content type or a discriminator. The child is stored in
// the parent at once, so that if a later step fails, deleting the parent deletes the child too.
bool DDS_SqlTypeSupport_buildContained(DDS_SqlTypeSupport_DynamicPlugin **contained,
                                       const DDS_SqlTypeSupport_DynamicType *type) {
    *contained = DDS_SqlTypeSupport_DynamicType_create_plugin(type);
    if (*contained == NULL) {
        DDS_SqlTypeSupport_pluginError(CREATE_PLUGIN, "contained_plugin");
        return false;
    }
    return true;
}

// Sets size and footprint of a sequence, array or alias from its child, which therefore has to be
// built first. The kinds differ in where the content lives: a sequence keeps it in a separate
// buffer, while an array or alias holds it, or pointers to it, in its own slot.
bool DDS_SqlTypeSupport_buildCollection(DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                        const DDS_SqlTypeSupport_DynamicType *type) {
    if (type->kind == DDS_TK_SEQUENCE) {
        if (!DDS_SqlTypeSupport_takeBound(plugin, type) ||
            !DDS_SqlTypeSupport_buildContained(&plugin->element_plugin, type->contained_type)) {
            return false;
        }
        // In the sample a sequence is only its record. The elements lie in another buffer, so each
        // of the bound's elements counts with its full footprint, not just with what exceeds its
        // slot. An unbounded sequence counts no elements here; reserve_sequence applies the limit
        // when it grows.
        plugin->size = (uint32_t)sizeof(DDS_Sequence);
        plugin->footprint =
            DDS_SqlTypeSupport_saturate(plugin->size + DDS_SqlTypeSupport_footprintTimes(
                                                           plugin->bound, plugin->element_plugin->footprint));
        return true;
    }
    if (type->kind == DDS_TK_ARRAY) {
        if (!DDS_SqlTypeSupport_buildContained(&plugin->contained_plugin, type->contained_type)) {
            return false;
        }
        // The elements' slots are part of the array's own size, so the footprint adds only what
        // each owns beyond its slot. Ten longs in place give size 40 and footprint 40; as
        // pointers, the size is ten pointers and the footprint has another 10 * 4 octets for the
        // targets.
        plugin->element_count = type->element_count;
        plugin->size =
            plugin->element_count * DDS_SqlTypeSupport_stride(plugin->contained_plugin, plugin->pointer);
        plugin->footprint = DDS_SqlTypeSupport_saturate(
            plugin->size + DDS_SqlTypeSupport_footprintTimes(
                               plugin->element_count,
                               DDS_SqlTypeSupport_extraFootprint(plugin->contained_plugin, plugin->pointer)));
        return true;
    }
    // An alias is its content, or a pointer to it.
    if (!DDS_SqlTypeSupport_buildContained(&plugin->contained_plugin, type->contained_type)) {
        return false;
    }
    // The alias's own pointer flag says whether its content is reached through a pointer. It is
    // separate from the flag with which a member refers to the alias, so a value can lie behind
    // two pointers.
    plugin->size = plugin->pointer ? DDS_SQLTYPESUPPORT_POINTER_SIZE : plugin->contained_plugin->size;
    plugin->footprint = DDS_SqlTypeSupport_saturate(
        plugin->size + DDS_SqlTypeSupport_extraFootprint(plugin->contained_plugin, plugin->pointer));
    return true;
}

// Lays out a struct, value, sparse type or union: first the base or the discriminator at offset 0,
// then the members one after another, each aligned, and finally the padding at the end. While the
// offset advances, "extra" collects the octets owned outside the slots, and the footprint is the
// sum of both.
bool DDS_SqlTypeSupport_buildAggregate(DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                       const DDS_SqlTypeSupport_DynamicType *type) {
    uint64_t extra = 0;
    uint32_t offset = 0;
    uint32_t roundTo = type->alignment;
    if (type->kind == DDS_TK_UNION) {
        DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
        if (!DDS_SqlTypeSupport_buildContained(&plugin->discriminator_plugin, type->contained_type)) {
            return false;
        }
        plugin->default_index = DDS_TypeCode_default_index(type->type_code, &ex);
        if (ex != DDS_EXCEPTION_NONE) {
            DDS_SqlTypeSupport_pluginError(CREATE_PLUGIN, "failed to get default union index");
            return false;
        }
        // Union members start at a multiple of the type's alignment, not directly behind the
        // discriminator: a 2-octet discriminator in a union with alignment 8 puts them at offset
        // 8. Members follow one another and share no storage, so the union's size is a sum and not
        // a maximum.
        offset = (uint32_t)DDS_SqlTypeSupport_alignUp(plugin->discriminator_plugin->size, type->alignment);
        // The discriminator may need a stricter alignment than the members, and the final rounding
        // has to satisfy both.
        roundTo = std::max(roundTo, plugin->discriminator_plugin->alignment);
        extra += DDS_SqlTypeSupport_extraFootprint(plugin->discriminator_plugin, DDS_BOOLEAN_FALSE);
    } else if (type->base_type != NULL) {
        plugin->base_plugin = DDS_SqlTypeSupport_DynamicType_create_plugin(type->base_type);
        if (plugin->base_plugin == NULL) {
            DDS_SqlTypeSupport_pluginError(CREATE_PLUGIN, "faild to create parent plugin");
            return false;
        }
        // The base occupies the start of the value with its own trailing padding included, and the
        // derived members follow. Initializer, decoder and finalizer can therefore hand the base
        // plug-in the same address with offset 0.
        offset = plugin->base_plugin->size;
        extra += DDS_SqlTypeSupport_extraFootprint(plugin->base_plugin, DDS_BOOLEAN_FALSE);
    }
    for (uint32_t i = 0; i < type->member_count; ++i) {
        // Counted as it is made, so that a failure deletes exactly the members built so far.
        plugin->member_count = i + 1;
        if (!DDS_SqlTypeSupport_DynamicType_create_plugin_member(plugin, type, i, &offset)) {
            return false;
        }
        const DDS_SqlTypeSupport_DynamicPluginMember *member = &plugin->members[i];
        extra = DDS_SqlTypeSupport_saturate(
            extra + DDS_SqlTypeSupport_extraFootprint(member->type_plugin, member->pointer));
    }
    // Padding at the end makes the size a multiple of the alignment, so that elements placed one
    // size apart remain aligned: members ending at offset 9 with alignment 8 give a size of 16.
    plugin->size = (uint32_t)DDS_SqlTypeSupport_alignUp(offset, roundTo);
    plugin->footprint = DDS_SqlTypeSupport_saturate(plugin->size + extra);
    return true;
}

// Stores the label values that select a union member, in the form in which the decoder compares
// them. A single label is kept in the member itself and several go into an array; isUnionLabel
// makes the same distinction by label_count. A member without labels matches no discriminator
// value and can only be chosen as the default.
bool DDS_SqlTypeSupport_buildMemberLabels(DDS_SqlTypeSupport_DynamicPluginMember *member,
                                          const DDS_SqlTypeSupport_DynamicType *type, uint32_t index) {
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    // Aliases are resolved because the label's form depends on the underlying kind of the
    // discriminator, which is also the kind the decoder arrives at before it reads the value.
    const DDS_TCKind discriminatorKind = DDS_TypeCode_resolve_alias_kind(type->contained_type->type_code);
    // The type code is asked with the index recorded in the tree's member, not with the member's
    // position in the tree.
    const uint32_t typeIndex = type->members[index].index;
    member->label_count = DDS_TypeCode_member_label_count(type->type_code, typeIndex, &ex);
    if (ex != DDS_EXCEPTION_NONE) {
        DDS_SqlTypeSupport_pluginError(CREATE_PLUGIN_MEMBER, "failed to get type information");
        return false;
    }
    if (member->label_count > 1 &&
        QAVOsapiHeap_allocateArray(&member->labels, member->label_count, int32_t) == NULL) {
        DDS_SqlTypeSupport_pluginError(CREATE_PLUGIN_MEMBER, "member_plugin: out of memory");
        return false;
    }
    for (uint32_t j = 0; j < member->label_count; ++j) {
        // Labels are reduced to the discriminator's kind so that they compare equal to what
        // read_discriminator yields, which is an int32_t widened from a 1- or 2-octet value for
        // the small kinds.
        const int32_t label = DDS_SqlTypeSupport_reduce_label(
            discriminatorKind, DDS_TypeCode_member_label(type->type_code, typeIndex, j, &ex));
        if (member->label_count == 1) {
            member->label = label;
        } else {
            member->labels[j] = label;
        }
    }
    return true;
}

}  // namespace

// Maps a kind to its table of functions. Kinds are grouped by width where only the octets matter:
// a float, an enum and a wide character are all copied as 4 octets. The tables are static, so the
// caller must not free the result. NULL marks a kind the filter sample cannot hold, and
// create_plugin fails on it.
const DDS_SqlTypeSupport_KindFunctions *DDS_SqlTypeSupport_get_kind_functions(DDS_TCKind kind) {
    switch (kind) {
        case DDS_TK_BOOLEAN:
        case DDS_TK_CHAR:
        case DDS_TK_OCTET:
            return &DDS_SqlTypeSupport_g_1Byte;
        case DDS_TK_SHORT:
        case DDS_TK_USHORT:
            return &DDS_SqlTypeSupport_g_2Byte;
        case DDS_TK_LONG:
        case DDS_TK_ULONG:
        case DDS_TK_FLOAT:
        case DDS_TK_ENUM:
        case DDS_TK_WCHAR:
            return &DDS_SqlTypeSupport_g_4Byte;
        case DDS_TK_DOUBLE:
        case DDS_TK_LONGLONG:
        case DDS_TK_ULONGLONG:
            return &DDS_SqlTypeSupport_g_8Byte;
        case DDS_TK_LONGDOUBLE:
            return &DDS_SqlTypeSupport_g_16Byte;
        case DDS_TK_STRING:
            return &DDS_SqlTypeSupport_g_String;
        case DDS_TK_WSTRING:
            return &DDS_SqlTypeSupport_g_Wstring;
        case DDS_TK_STRUCT:
        case DDS_TK_VALUE:
            return &DDS_SqlTypeSupport_g_Struct;
        case DDS_TK_SPARSE:
            return &DDS_SqlTypeSupport_g_Sparse;
        case DDS_TK_UNION:
            return &DDS_SqlTypeSupport_g_Union;
        case DDS_TK_SEQUENCE:
            return &DDS_SqlTypeSupport_g_Sequence;
        case DDS_TK_ARRAY:
            return &DDS_SqlTypeSupport_g_Array;
        case DDS_TK_ALIAS:
            return &DDS_SqlTypeSupport_g_Alias;
        default:
            return NULL;
    }
}

// Places one member and builds its plug-in. The offset comes in as the end of the previous member
// and goes out as the end of this one: 5 on entry with a 4-octet long aligned at 4 places the
// member at 8 and returns 12. Members must therefore be made in index order. On failure the entry
// may be partly filled, and deleting the parent releases what it holds.
DDS_Boolean DDS_SqlTypeSupport_DynamicType_create_plugin_member(DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                                const DDS_SqlTypeSupport_DynamicType *type,
                                                                uint32_t index, uint32_t *offset) {
    const DDS_SqlTypeSupport_DynamicTypeMember *typeMember = &type->members[index];
    DDS_SqlTypeSupport_DynamicPluginMember *member = &plugin->members[index];
    *offset = (uint32_t)DDS_SqlTypeSupport_alignUp(*offset, typeMember->alignment);
    member->offset = *offset;
    // Recurses into the member's type and keeps the result in the entry straight away, so that it
    // is reachable for deletion if the labels fail afterwards.
    member->type_plugin = DDS_SqlTypeSupport_DynamicType_create_plugin(typeMember->type);
    if (member->type_plugin == NULL) {
        DDS_SqlTypeSupport_pluginError(CREATE_PLUGIN_MEMBER, "member_plugin->type_plugin: out of memory");
        return DDS_BOOLEAN_FALSE;
    }
    // An array declared as a pointer is laid out in place; its elements are the pointers.
    member->pointer = typeMember->pointer && typeMember->type->kind != DDS_TK_ARRAY;
    *offset += member->pointer ? DDS_SQLTYPESUPPORT_POINTER_SIZE : member->type_plugin->size;
    // Only a union has labels to match. For other kinds the label fields stay unused and the
    // member is found by its position or, in a sparse value, by its id.
    if (type->kind == DDS_TK_UNION && !DDS_SqlTypeSupport_buildMemberLabels(member, type, index)) {
        return DDS_BOOLEAN_FALSE;
    }
    member->member_id = typeMember->member_id;
    return DDS_BOOLEAN_TRUE;
}

// Builds the node for one type and, through the build functions, the nodes of everything below it,
// so that children are finished before their parent's size and footprint are computed. The result
// is a complete tree or NULL; a partial one is deleted here. The footprint limit is not checked at
// this level: create_dynamic_plugin tests the root, into which the footprints of the nodes below
// are summed.
DDS_SqlTypeSupport_DynamicPlugin *DDS_SqlTypeSupport_DynamicType_create_plugin(
    const DDS_SqlTypeSupport_DynamicType *type) {
    DDS_SqlTypeSupport_DynamicPlugin *plugin = DDS_SqlTypeSupport_newPlugin(type);
    if (plugin == NULL) {
        return NULL;
    }
    const DDS_SqlTypeSupport_KindFunctions *functions = DDS_SqlTypeSupport_get_kind_functions(type->kind);
    bool ok = functions != NULL;
    if (!ok) {
        DDS_SqlTypeSupport_pluginError(CREATE_PLUGIN, "failed to get type information");
    } else {
        // The three functions are kept in the node, so that aggregates and collections can call
        // their children without looking at the kind again.
        plugin->deserialize = functions->deserialize;
        plugin->finalize = functions->finalize;
        plugin->initialize = functions->initialize;
        switch (type->kind) {
            case DDS_TK_STRING:
            case DDS_TK_WSTRING:
                ok = DDS_SqlTypeSupport_buildString(plugin, type);
                break;
            case DDS_TK_SEQUENCE:
            case DDS_TK_ARRAY:
            case DDS_TK_ALIAS:
                ok = DDS_SqlTypeSupport_buildCollection(plugin, type);
                break;
            case DDS_TK_STRUCT:
            case DDS_TK_VALUE:
            case DDS_TK_SPARSE:
            case DDS_TK_UNION:
                ok = DDS_SqlTypeSupport_buildAggregate(plugin, type);
                break;
            default:
                // Kinds that are left are primitives: they own nothing outside their slot, so size
                // and footprint start out equal.
                ok = DDS_SqlTypeSupport_get_primitive_size(type->kind, &plugin->size);
                plugin->footprint = plugin->size;
                break;
        }
    }
    if (!ok) {
        // Deletes the node with whatever children were attached before the failure. This is why
        // the build functions simply return false and clean up nothing themselves.
        DDS_SqlTypeSupport_delete_dynamic_plugin(plugin);
        return NULL;
    }
    // The member-path lookup computes offsets from the tree: both must see one layout.
    assert(plugin->size == type->size);
    // Even a value of no octets costs its initialization: counting it as one keeps a sequence of
    // empty structs with an absurd bound under the limit like any other.
    plugin->footprint = std::max<uint64_t>(plugin->footprint, 1);
    return plugin;
}

// Entry point for building a plug-in tree. The caller owns the result and gives it to
// delete_dynamic_plugin. NULL is returned for a missing type, for a failed build and for a type
// whose samples could exceed the footprint limit.
DDS_SqlTypeSupport_DynamicPlugin *DDS_SqlTypeSupport_create_dynamic_plugin(
    const DDS_SqlTypeSupport_DynamicType *type) {
    const char *const METHOD = "DDS_SqlTypeSupport_create_dynamic_plugin";
    if (type == NULL) {
        DDSLog_sqlError(METHOD, &DDS_LOG_BAD_PARAMETER_s, "type");
        return NULL;
    }
    DDS_SqlTypeSupport_DynamicPlugin *plugin = DDS_SqlTypeSupport_DynamicType_create_plugin(type);
    // Checked before a sample exists, because the initializers allocate bounded strings and
    // sequences at full size. A sequence with a huge bound is thus turned away here and not in the
    // middle of an initialization. A footprint that saturated is one above the limit and fails
    // this test as well.
    if (plugin != NULL && plugin->footprint > DDS_SQLTYPESUPPORT_FOOTPRINT_MAX) {
        DDS_SqlTypeSupport_delete_dynamic_plugin(plugin);
        plugin = NULL;
    }
    if (plugin == NULL) {
        DDSLog_sqlError(METHOD, &DDS_LOG_SQLFILTER_s, "failed to create type-plugin");
    }
    return plugin;
}

// Deletes a tree from any state of construction, children before the node that refers to them. It
// does not touch samples, whose release needs the plug-in: finalize them first.
void DDS_SqlTypeSupport_delete_dynamic_plugin(DDS_SqlTypeSupport_DynamicPlugin *plugin) {
    if (plugin == NULL) {
        DDSLog_sqlError("DDS_SqlTypeSupport_delete_dynamic_plugin", &DDS_LOG_BAD_PARAMETER_s, "plugin");
        return;
    }
    for (uint32_t i = 0; i < plugin->member_count; ++i) {
        // NULL is tested here because the call itself reports it as a bad parameter, while for the
        // member at which a build stopped it is an ordinary state.
        if (plugin->members[i].type_plugin != NULL) {
            DDS_SqlTypeSupport_delete_dynamic_plugin(plugin->members[i].type_plugin);
        }
        QAVOsapiHeap_freeArray(plugin->members[i].labels);
    }
    // A kind uses some of these links and leaves the others NULL: an array or alias has contained
    // content, a sequence an element, a union a discriminator, and a derived type a base.
    DDS_SqlTypeSupport_DynamicPlugin *const nested[] = {plugin->contained_plugin, plugin->element_plugin,
                                                        plugin->discriminator_plugin, plugin->base_plugin};
    for (DDS_SqlTypeSupport_DynamicPlugin *child : nested) {
        if (child != NULL) {
            DDS_SqlTypeSupport_delete_dynamic_plugin(child);
        }
    }
    QAVOsapiHeap_freeArray(plugin->members);
    QAVOsapiHeap_freeStructure(plugin);
}

// Octets the caller must provide for a sample before initialize_sample, which clears exactly this
// many. Blocks the sample owns elsewhere are not included; they are counted in the footprint.
uint32_t DDS_SqlTypeSupport_DynamicPlugin_get_sample_size(const DDS_SqlTypeSupport_DynamicPlugin *plugin) {
    return plugin != NULL ? plugin->size : 0;
}

// ---- strings and sequences ----

char *DDS_SqlTypeSupport_resolve_value(char *base, uint32_t offset, DDS_Boolean pointer) {
    // A pointer slot that was not filled, or was already released, gives NULL. Decoders take that
    // as a failure and finalizers as nothing to do, so each caller tests the result before using
    // it.
    return pointer ? DDS_SqlTypeSupport_loadPointer(base + offset) : base + offset;
}

// Capacity in characters, terminator included, taken from the header just in front of the text.
// The argument must be a pointer made by reserve_string, since any other address has no header
// before it. NULL counts as no room, so a first reservation follows the same path as growth.
uint32_t DDS_SqlTypeSupport_get_string_capacity(const char *characters) {
    if (characters == NULL) {
        return 0;
    }
    DDS_SqlTypeSupport_StringBlock header;
    memcpy(&header, characters - sizeof(header), sizeof(header));
    return header.capacity;
}

// Makes room for the given number of characters, terminator included, of the given unit in octets,
// and never shrinks a block. The block may move, so callers must load the pointer from the slot
// again, as the string decoders do. On failure the slot is not written.
DDS_Boolean DDS_SqlTypeSupport_reserve_string(char *slot, uint32_t characters, uint32_t unit) {
    char *old = DDS_SqlTypeSupport_loadPointer(slot);
    if (characters <= DDS_SqlTypeSupport_get_string_capacity(old)) {
        return DDS_BOOLEAN_TRUE;
    }
    // Computed in 64 bits because characters * unit can exceed 32 bits: 0x40000000 wide characters
    // would come out as 0. The limit below it is that of the heap's signed size.
    const uint64_t size = sizeof(DDS_SqlTypeSupport_StringBlock) + (uint64_t)characters * unit;
    if (size > (uint64_t)INT32_MAX) {
        return DDS_BOOLEAN_FALSE;
    }
    // The slot points at the characters, but the heap knows the block by its start, which is one
    // header earlier.
    void *block = old != NULL ? old - sizeof(DDS_SqlTypeSupport_StringBlock) : NULL;
    if (QAVOsapiHeap_reallocateBlock(&block, (int32_t)size, -1, old != NULL, 0,
                                     "DDS_SqlTypeSupport_reserve_string", QAVOsapiHeap_TAG_BUFFER) == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    // Rewritten after growth as well, because the header still carries the old capacity and would
    // make later calls reallocate without need.
    const DDS_SqlTypeSupport_StringBlock header = {characters, unit};
    memcpy(block, &header, sizeof(header));
    char *text = (char *)block + sizeof(header);
    if (old == NULL) {
        memset(text, 0, (size_t)characters * unit);  // the empty string
    }
    DDS_SqlTypeSupport_storePointer(slot, text);
    return DDS_BOOLEAN_TRUE;
}

namespace {

// Releases the elements from first up to but not including end. Sequence elements always lie in
// place in the buffer, hence the false pointer flag. The buffer itself stays with the caller.
void DDS_SqlTypeSupport_finalizeElements(const DDS_SqlTypeSupport_DynamicPlugin *element, char *buffer,
                                         uint32_t first, uint32_t end) {
    for (uint32_t i = first; i < end; ++i) {
        element->finalize(element, buffer, i * element->size, DDS_BOOLEAN_FALSE);
    }
}

}  // namespace

// Grows a sequence's buffer to at least count elements and initializes the new ones, so that every
// element up to maximum is ready to be decoded into. It never shrinks. The initializer uses it for
// the full bound, and the decoder for unbounded sequences whose count exceeds what is there. On
// success after growth the sequence is empty, since the buffer is lent again with length 0.
DDS_Boolean DDS_SqlTypeSupport_reserve_sequence(const DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                DDS_Sequence *sequence, uint32_t count) {
    const DDS_SqlTypeSupport_DynamicPlugin *element = plugin->element_plugin;
    const uint32_t old = (uint32_t)sequence->maximum;
    if (count <= old) {
        return DDS_BOOLEAN_TRUE;
    }
    // The limit applies to what the elements may own as well as to their slots, and is tested on
    // each growth because an unbounded sequence added nothing for them to the plug-in's footprint.
    // The second test keeps the count within the signed maximum.
    if (DDS_SqlTypeSupport_footprintTimes(count, element->footprint) > DDS_SQLTYPESUPPORT_FOOTPRINT_MAX ||
        count > (uint32_t)INT32_MAX) {
        return DDS_BOOLEAN_FALSE;
    }
    void *buffer = sequence->contiguous_buffer;
    if (QAVOsapiHeap_reallocateBlock(&buffer, (int32_t)std::max<uint64_t>((uint64_t)count * element->size, 1),
                                     -1, buffer != NULL, 0, "DDS_SqlTypeSupport_reserve_sequence",
                                     QAVOsapiHeap_TAG_BUFFER) == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    char *elements = (char *)buffer;
    // The elements are moved by the reallocation: none of them points into itself.
    memset(elements + (size_t)old * element->size, 0, (size_t)(count - old) * element->size);
    // Elements below the old maximum are already initialized and may own blocks; making them again
    // would lose those blocks.
    uint32_t made = old;
    bool ok = true;
    for (; made < count && ok; ++made) {
        ok = element->initialize(element, elements, made * element->size, DDS_BOOLEAN_FALSE) != 0;
    }
    if (!ok) {
        // The loop's increment still runs after a failure, so the element that failed is inside
        // the range and its partial blocks are released too: growing from 4 to 8 and failing at
        // index 6 leaves made at 7, and elements 4, 5 and 6 are finalized. The first four remain
        // in use.
        DDS_SqlTypeSupport_finalizeElements(element, elements, old, made);
        count = old;  // the buffer is larger than needed, which harms nothing
    }
    // Done after a failed initialization too, because the reallocation may have moved the buffer
    // and the sequence must not keep the old address. A buffer lent earlier is taken back before
    // the new one is lent.
    if (!sequence->owned) {
        DDSSequence_unloan(&DDS_SqlTypeSupport_g_sequenceFamily, sequence);
    }
    DDSSequence_loanContiguous(&DDS_SqlTypeSupport_g_sequenceFamily, sequence, elements, 0, (DDS_Long)count);
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// ---- initializing ----

DDS_Boolean DDS_SqlTypeSupport_initialize_Primitive(const DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                    char *base, uint32_t offset, DDS_Boolean pointer) {
    // No value is written: the slot is zero from initialize_sample's clearing or because its block
    // came zero-filled. Only a primitive behind a pointer needs work, namely its block.
    return DDS_SqlTypeSupport_makeValue(plugin, base, offset, pointer,
                                        "DDS_SqlTypeSupport_initialize_Primitive") != NULL;
}

// Gives the string a block for bound + 1 characters: 11 for a bound of 10, and one for an
// unbounded string, which holds just the terminator. The decoder requires this block and fails on
// a NULL text pointer.
DDS_Boolean DDS_SqlTypeSupport_initialize_String(const DDS_SqlTypeSupport_DynamicPlugin *plugin, char *base,
                                                 uint32_t offset, DDS_Boolean pointer) {
    const char *const METHOD = "DDS_SqlTypeSupport_initialize_String";
    char *value = DDS_SqlTypeSupport_makeValue(plugin, base, offset, pointer, METHOD);
    if (value == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    // An unbounded string starts empty and grows to what the samples hold.
    if (!DDS_SqlTypeSupport_reserve_string(value, plugin->bound + 1, 1)) {
        DDS_SqlTypeSupport_pluginError(METHOD, "out of memory for string");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Reserves 4-octet units, two more than the bound: the decoder reads at most capacity - 1 units
// and then writes a terminator behind them. For a bound of 10 the capacity is 12, so up to 11
// units can be read and the terminator still falls on the last one.
DDS_Boolean DDS_SqlTypeSupport_initialize_Wstring(const DDS_SqlTypeSupport_DynamicPlugin *plugin, char *base,
                                                  uint32_t offset, DDS_Boolean pointer) {
    const char *const METHOD = "DDS_SqlTypeSupport_initialize_Wstring";
    char *value = DDS_SqlTypeSupport_makeValue(plugin, base, offset, pointer, METHOD);
    if (value == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!DDS_SqlTypeSupport_reserve_string(value, plugin->bound == 0 ? 1 : plugin->bound + 2, 4)) {
        DDS_SqlTypeSupport_pluginError(METHOD, "out of memory for wstring");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// The members of a struct or union, each at its offset in the aggregate's value.
static DDS_Boolean DDS_SqlTypeSupport_initializeMembers(const DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                        char *value) {
    // Stops at the first failure and undoes nothing. The members already made stay in the value
    // until the sample or the sequence element that contains it is finalized as a whole.
    for (uint32_t i = 0; i < plugin->member_count; ++i) {
        const DDS_SqlTypeSupport_DynamicPluginMember *member = &plugin->members[i];
        if (!member->type_plugin->initialize(member->type_plugin, value, member->offset, member->pointer)) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Initializes the inherited part and then the type's own members, all relative to one address,
// since the base starts at offset 0 and the members' offsets begin after it. Sparse types use it
// too.
DDS_Boolean DDS_SqlTypeSupport_initialize_Struct(const DDS_SqlTypeSupport_DynamicPlugin *plugin, char *base,
                                                 uint32_t offset, DDS_Boolean pointer) {
    char *value =
        DDS_SqlTypeSupport_makeValue(plugin, base, offset, pointer, "DDS_SqlTypeSupport_initialize_Struct");
    if (value == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_SqlTypeSupport_DynamicPlugin *basePlugin = plugin->base_plugin;
    if (basePlugin != NULL && !basePlugin->initialize(basePlugin, value, 0, DDS_BOOLEAN_FALSE)) {
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_SqlTypeSupport_initializeMembers(plugin, value);
}

// Prepares the discriminator at offset 0 and then all members. Decoding can thus switch from one
// member to another between samples without allocating or releasing the one that was selected
// before.
DDS_Boolean DDS_SqlTypeSupport_initialize_Union(const DDS_SqlTypeSupport_DynamicPlugin *plugin, char *base,
                                                uint32_t offset, DDS_Boolean pointer) {
    char *value =
        DDS_SqlTypeSupport_makeValue(plugin, base, offset, pointer, "DDS_SqlTypeSupport_initialize_Union");
    if (value == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_SqlTypeSupport_DynamicPlugin *discriminator = plugin->discriminator_plugin;
    if (!discriminator->initialize(discriminator, value, 0, DDS_BOOLEAN_FALSE)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Members do not overlap: each is made whatever the discriminator will select.
    return DDS_SqlTypeSupport_initializeMembers(plugin, value);
}

// Sets up the record and then the buffer for the full bound. An unbounded sequence asks for 0
// elements, which reserve_sequence grants without allocating, so its buffer stays NULL until a
// sample needs one.
DDS_Boolean DDS_SqlTypeSupport_initialize_Sequence(const DDS_SqlTypeSupport_DynamicPlugin *plugin, char *base,
                                                   uint32_t offset, DDS_Boolean pointer) {
    const char *const METHOD = "DDS_SqlTypeSupport_initialize_Sequence";
    char *value = DDS_SqlTypeSupport_makeValue(plugin, base, offset, pointer, METHOD);
    if (value == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    DDS_Sequence *sequence = reinterpret_cast<DDS_Sequence *>(value);
    // Must come before the reservation, which reads the record's maximum, buffer and ownership.
    // The finalizer also depends on it: it ignores a record without the magic number.
    DDSSequence_initialize(&DDS_SqlTypeSupport_g_sequenceFamily, sequence);
    if (!DDS_SqlTypeSupport_reserve_sequence(plugin, sequence, plugin->bound)) {
        DDS_SqlTypeSupport_pluginError(METHOD, "out of memory for sequenec buffer");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Two pointer flags are at work. The parameter says how this array is reached, and the plug-in's
// own flag says whether each element is a pointer. Three longs in place are initialized at offsets
// 0, 4 and 8; as pointers, each slot receives a block of its own.
DDS_Boolean DDS_SqlTypeSupport_initialize_Array(const DDS_SqlTypeSupport_DynamicPlugin *plugin, char *base,
                                                uint32_t offset, DDS_Boolean pointer) {
    char *value =
        DDS_SqlTypeSupport_makeValue(plugin, base, offset, pointer, "DDS_SqlTypeSupport_initialize_Array");
    if (value == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_SqlTypeSupport_DynamicPlugin *element = plugin->contained_plugin;
    const uint32_t stride = DDS_SqlTypeSupport_stride(element, plugin->pointer);
    for (uint32_t i = 0; i < plugin->element_count; ++i) {
        if (!element->initialize(element, value, i * stride, plugin->pointer)) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Passes on to the content's initializer with the alias's own pointer flag, after the parameter
// has settled where the alias itself lives. If both are set, two blocks are made, one holding the
// address of the other.
DDS_Boolean DDS_SqlTypeSupport_initialize_Alias(const DDS_SqlTypeSupport_DynamicPlugin *plugin, char *base,
                                                uint32_t offset, DDS_Boolean pointer) {
    char *value =
        DDS_SqlTypeSupport_makeValue(plugin, base, offset, pointer, "DDS_SqlTypeSupport_initialize_Alias");
    if (value == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_SqlTypeSupport_DynamicPlugin *content = plugin->contained_plugin;
    return content->initialize(content, value, 0, plugin->pointer);
}

// ---- finalizing ----

void DDS_SqlTypeSupport_free_Primitive(const DDS_SqlTypeSupport_DynamicPlugin *, char *base, uint32_t offset,
                                       DDS_Boolean pointer) {
    DDS_SqlTypeSupport_releaseValue(base, offset, pointer);
}

// Frees the block from its header and then, for a string behind a pointer, the block that held the
// text pointer. This order matters because the text's address is stored in the second one. It
// serves both narrow and wide strings.
void DDS_SqlTypeSupport_free_String(const DDS_SqlTypeSupport_DynamicPlugin *, char *base, uint32_t offset,
                                    DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    if (value == NULL) {
        return;
    }
    char *text = DDS_SqlTypeSupport_loadPointer(value);
    if (text != NULL) {
        DDS_SqlTypeSupport_freeBlock(text - sizeof(DDS_SqlTypeSupport_StringBlock));
        DDS_SqlTypeSupport_storePointer(value, NULL);
    }
    DDS_SqlTypeSupport_releaseValue(base, offset, pointer);
}

// Takes the value apart in the reverse order of its making: members from last to first, then the
// base, then its own block if it has one. Members that initialization never reached are still zero
// and have nothing to release.
void DDS_SqlTypeSupport_free_Struct(const DDS_SqlTypeSupport_DynamicPlugin *plugin, char *base,
                                    uint32_t offset, DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    if (value == NULL) {
        return;
    }
    // Tests before it decrements, so the unsigned index runs from member_count - 1 down to 0 and
    // the loop is skipped when there are no members.
    for (uint32_t i = plugin->member_count; i-- > 0;) {
        const DDS_SqlTypeSupport_DynamicPluginMember *member = &plugin->members[i];
        member->type_plugin->finalize(member->type_plugin, value, member->offset, member->pointer);
    }
    if (plugin->base_plugin != NULL) {
        plugin->base_plugin->finalize(plugin->base_plugin, value, 0, DDS_BOOLEAN_FALSE);
    }
    DDS_SqlTypeSupport_releaseValue(base, offset, pointer);
}

// Releases all members, not just the one the discriminator selects, since the initializer made all
// of them and earlier samples may have enlarged the strings or sequences of any.
void DDS_SqlTypeSupport_free_Union(const DDS_SqlTypeSupport_DynamicPlugin *plugin, char *base,
                                   uint32_t offset, DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    if (value == NULL) {
        return;
    }
    for (uint32_t i = plugin->member_count; i-- > 0;) {
        const DDS_SqlTypeSupport_DynamicPluginMember *member = &plugin->members[i];
        member->type_plugin->finalize(member->type_plugin, value, member->offset, member->pointer);
    }
    plugin->discriminator_plugin->finalize(plugin->discriminator_plugin, value, 0, DDS_BOOLEAN_FALSE);
    DDS_SqlTypeSupport_releaseValue(base, offset, pointer);
}

// Releases the elements, then the buffer, then the record's own block if it lies behind a pointer.
// The buffer is only lent to the sequence, so it has to be taken back and freed here.
void DDS_SqlTypeSupport_free_Sequence(const DDS_SqlTypeSupport_DynamicPlugin *plugin, char *base,
                                      uint32_t offset, DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    if (value == NULL) {
        return;
    }
    DDS_Sequence *sequence = reinterpret_cast<DDS_Sequence *>(value);
    // A record that initialization never reached holds nothing.
    if (sequence->init_magic == DDS_SEQUENCE_MAGIC_NUMBER) {
        // The address is kept in a local because the buffer is still to be freed after the unloan
        // has detached it from the record.
        char *elements = (char *)sequence->contiguous_buffer;
        if (elements == NULL) {
            // An unbounded sequence that never grew has no buffer, which is normal. A bounded one
            // got its buffer at initialization, so its absence is reported, and the release goes
            // on.
            if (plugin->bound > 0) {
                DDS_SqlTypeSupport_pluginError("DDS_SqlTypeSupport_free_Sequence",
                                               "failed to get sequence buffer");
            }
        } else {
            // Runs to maximum and not to length: elements beyond the current length were
            // initialized too and may hold blocks from longer samples decoded before.
            DDS_SqlTypeSupport_finalizeElements(plugin->element_plugin, elements, 0,
                                                (uint32_t)sequence->maximum);
            DDSSequence_unloan(&DDS_SqlTypeSupport_g_sequenceFamily, sequence);
            DDS_SqlTypeSupport_freeBlock(elements);
        }
    }
    DDS_SqlTypeSupport_releaseValue(base, offset, pointer);
}

// Releases every element with the stride and pointer flag used to make it. If initialization
// stopped part-way, the remaining slots are still zero and their finalizers find nothing to free.
void DDS_SqlTypeSupport_free_Array(const DDS_SqlTypeSupport_DynamicPlugin *plugin, char *base,
                                   uint32_t offset, DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    if (value == NULL) {
        return;
    }
    const DDS_SqlTypeSupport_DynamicPlugin *element = plugin->contained_plugin;
    const uint32_t stride = DDS_SqlTypeSupport_stride(element, plugin->pointer);
    for (uint32_t i = plugin->element_count; i-- > 0;) {
        element->finalize(element, value, i * stride, plugin->pointer);
    }
    DDS_SqlTypeSupport_releaseValue(base, offset, pointer);
}

// Releases the content before the alias's own block, because with a pointer alias the content's
// address is stored in that block.
void DDS_SqlTypeSupport_free_Alias(const DDS_SqlTypeSupport_DynamicPlugin *plugin, char *base,
                                   uint32_t offset, DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    if (value == NULL) {
        return;
    }
    plugin->contained_plugin->finalize(plugin->contained_plugin, value, 0, plugin->pointer);
    DDS_SqlTypeSupport_releaseValue(base, offset, pointer);
}

// ---- samples ----

DDS_Boolean DDS_SqlTypeSupport_initialize_sample(const DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                 void *sample) {
    // The sample must have room for get_sample_size octets, as all of them are cleared below. That
    // clearing also lets the finalizer tell slots that were filled from those that were not.
    if (plugin == NULL || sample == NULL) {
        DDSLog_sqlError("DDS_SqlTypeSupport_initialize_sample", &DDS_LOG_BAD_PARAMETER_s,
                        plugin == NULL ? "plugin" : "sample");
        return DDS_BOOLEAN_FALSE;
    }
    // Members that no sample has reached yet read as zero, not as what the heap left.
    memset(sample, 0, plugin->size);
    if (!plugin->initialize(plugin, (char *)sample, 0, DDS_BOOLEAN_FALSE)) {
        // After a failure the blocks made so far are released here, so the caller has nothing to
        // finalize and only its own sample memory to dispose of.
        plugin->finalize(plugin, (char *)sample, 0, DDS_BOOLEAN_FALSE);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Releases the blocks a sample owns, but not the sample's memory, which belongs to the caller. It
// needs the plug-in the sample was initialized with, because the layout and the nesting are
// recorded nowhere else. A NULL argument is ignored without a message.
void DDS_SqlTypeSupport_finalize_sample(const DDS_SqlTypeSupport_DynamicPlugin *plugin, void *sample) {
    if (plugin == NULL || sample == NULL) {
        return;
    }
    plugin->finalize(plugin, (char *)sample, 0, DDS_BOOLEAN_FALSE);
}

// Decodes into a sample that initialize_sample has prepared; the decoders follow its pointers and
// do not create missing ones. A sample can be reused for one value after another: strings and
// sequences keep the room they have gained and are enlarged only when a value needs more.
DDS_Boolean DDS_SqlTypeSupport_deserialize_sample(const DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                  QAVCdrStream *stream, void *sample) {
    if (plugin == NULL || stream == NULL || sample == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    // What the stream could not supply keeps its previous value; the filter still runs.
    plugin->deserialize(plugin, stream, (char *)sample, 0, DDS_BOOLEAN_FALSE);
    // True even if decoding stopped early, since the decoder's result is not passed on. False
    // means only that an argument was NULL, so a caller cannot use the result to learn whether the
    // whole sample was read.
    return DDS_BOOLEAN_TRUE;
}
