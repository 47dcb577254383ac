// The ShapeType record, its sequence and its type code.

#include "app/shape_type/shape_type.h"

#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/types/sequence_impl.h"
#include "platform/osapi/heap.h"

namespace {

// The colour's characters and its NUL, or -1 when there is none or it does not fit the bound.
DDS_Long ShapeType_colorOctets(const char *color) {
    // The scan stops after 129 characters, so a colour without a NUL is not read past the bound.
    // "RED" gives 4, a colour of 128 characters gives 129, and one of 129 gives -1.
    if (color == nullptr) {
        return -1;
    }
    const size_t length = strnlen(color, (size_t)SHAPE_TYPE_COLOR_BOUND);
    return length < (size_t)SHAPE_TYPE_COLOR_BOUND ? (DDS_Long)length + 1 : -1;
}

ShapeType *ShapeType_allocate() {
    ShapeType *sample = nullptr;
    if (QAVOsapiHeap_allocateStructure(&sample, ShapeType) == nullptr) {
        return nullptr;
    }
    // DDS_String_alloc takes the character count and adds room for the NUL itself, so 128 yields
    // the 129 octets of SHAPE_TYPE_COLOR_BOUND. ShapeType_initialize does not touch the colour, so
    // the buffer has to be made here.
    sample->color = DDS_String_alloc((size_t)SHAPE_TYPE_COLOR_MAX_LENGTH);
    if (sample->color == nullptr) {
        QAVOsapiHeap_freeStructure(sample);
        return nullptr;
    }
    ShapeType_initialize(sample);
    return sample;
}

// The hooks ShapeTypeSeq uses for its elements. The records belong to the sequence's buffer, so
// finalize frees the colour alone and not the record, unlike ShapeTypePlugin_delete_sample.
struct ShapeTypeElement {
    static constexpr bool plain = false;
    static void initialize(ShapeType *e) {
        e->color = DDS_String_alloc((size_t)SHAPE_TYPE_COLOR_MAX_LENGTH);
        ShapeType_initialize(e);
    }
    static void copy(ShapeType *dst, const ShapeType *src) { ShapeType_copy(dst, src); }
    static void finalize(ShapeType *e) {
        DDS_String_free(e->color);
        e->color = nullptr;
    }
};

// The colour: a string of at most 128 characters, the struct's key.
DDS_TypeCode g_colorTc = [] {
    DDS_TypeCode tc{};
    tc.kind = DDS_TK_STRING;
    tc.default_index = -1;
    tc.length = (uint32_t)SHAPE_TYPE_COLOR_MAX_LENGTH;
    return tc;
}();

// The casts on the names here and in the type code drop const from string literals, so nothing may
// write through them.
DDS_TypeCodeMember ShapeType_member(const char *name, DDS_TypeCode *type, uint8_t flags) {
    DDS_TypeCodeMember member{};
    member.name = const_cast<char *>(name);
    member.bits = DDS_TypeCodeMember_NOT_BITFIELD;
    member.type = type;
    member.flags = flags;
    member.visibility = DDS_TypeCodeMember_VISIBILITY_PUBLIC;
    return member;
}

// Linked while statics are initialized, before any registration can read them.
DDS_TypeCodeMember g_members[] = {
    ShapeType_member("color", &g_colorTc, DDS_TypeCodeMember_FLAG_KEY),
    ShapeType_member("x", &DDS_PrimitiveTc_long, 0),
    ShapeType_member("y", &DDS_PrimitiveTc_long, 0),
    ShapeType_member("shapesize", &DDS_PrimitiveTc_long, 0),
};

// Must stay below g_members: statics in one source file are initialized from top to bottom. The
// count follows the array, and the array's order must match the order in which the plug-in writes
// the members.
DDS_TypeCode g_shapeTypeTc = [] {
    DDS_TypeCode tc{};
    tc.kind = DDS_TK_STRUCT;
    tc.default_index = -1;
    tc.name = const_cast<char *>("ShapeType");
    tc.member_count = sizeof(g_members) / sizeof(g_members[0]);
    tc.members = g_members;
    return tc;
}();

}  // namespace

ShapeType *ShapeType_create_data() {
    return ShapeType_allocate();
}

void *ShapeTypePlugin_create_key() {
    return ShapeType_allocate();
}

void ShapeTypePlugin_delete_sample(void *sample) {
    auto *shape = static_cast<ShapeType *>(sample);
    if (shape == nullptr) {
        return;
    }
    DDS_String_free(shape->color);
    QAVOsapiHeap_freeStructure(shape);
}

DDS_Boolean ShapeType_initialize(ShapeType *sample) {
    sample->x = 0;
    sample->y = 0;
    sample->shapesize = 0;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean ShapeType_copy(ShapeType *destination, const ShapeType *source) {
    // Both checks come before the first write, which is what leaves the destination untouched on
    // failure. The count includes the NUL, so "RED" copies 4 octets.
    const DDS_Long octets = ShapeType_colorOctets(source->color);
    if (octets < 0 || destination->color == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    memcpy(destination->color, source->color, (size_t)octets);
    destination->x = source->x;
    destination->y = source->y;
    destination->shapesize = source->shapesize;
    return DDS_BOOLEAN_TRUE;
}

DDS_SEQUENCE_DEFINE(ShapeTypeSeq, ShapeType, ShapeTypeElement);

DDS_TypeCode *ShapeType_get_typecode() {
    return &g_shapeTypeTc;
}
