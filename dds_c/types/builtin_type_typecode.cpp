// The static type codes of the built-in data types, and the bounded clones a participant makes of
// them.
//
// The records and their links (member types, the sequence's octet element) are constant data,
// complete before any code runs, so that tables built on several threads at once see the same
// records. Their bounds are 0: the participant's clone carries the maxima.

#include "dds_c/dds_typecode.h"
#include "dds_c/types/builtin_type_plugin.h"

namespace {

// DDSBuiltinType_member must store this itself, because a value-initialized member would hold 0 in
// its bits field.
constexpr int16_t DDS_BUILTIN_TYPE_NOT_BITFIELD = -1;

// Being constexpr lets the records below be constant-initialized. Every field not assigned here
// keeps the zero that tc{} gave it, including the string's bound.
constexpr DDS_TypeCode DDSBuiltinType_stringTc(void) {
    DDS_TypeCode tc{};
    tc.kind = DDS_TK_STRING;
    tc.default_index = -1;
    return tc;
}

constexpr DDS_TypeCode DDSBuiltinType_octetSequenceTc(void) {
    DDS_TypeCode tc{};
    tc.kind = DDS_TK_SEQUENCE;
    tc.default_index = -1;
    // The address of an object with static storage is a constant expression, so linking to the
    // octet type code does not turn this into run-time initialization.
    tc.content_type = &DDS_PrimitiveTc_octet;
    return tc;
}

// The name is kept as a pointer, not copied. The const_cast only fits the field's type: the
// callers pass string literals, so nothing may write through it.
constexpr DDS_TypeCodeMember DDSBuiltinType_member(const char *name, DDS_TypeCode *type, uint8_t flags) {
    DDS_TypeCodeMember member{};
    member.name = const_cast<char *>(name);
    member.bits = DDS_BUILTIN_TYPE_NOT_BITFIELD;
    member.type = type;
    member.flags = flags;
    member.visibility = DDS_TypeCodeMember_VISIBILITY_PUBLIC;
    return member;
}

// The members array is referenced, not copied, so it must live as long as the type code. The count
// is taken as given and must match the array.
constexpr DDS_TypeCode DDSBuiltinType_structTc(const char *name, DDS_TypeCodeMember *members,
                                               uint32_t count) {
    DDS_TypeCode tc{};
    tc.kind = DDS_TK_STRUCT;
    tc.default_index = -1;
    tc.name = const_cast<char *>(name);
    tc.member_count = count;
    tc.members = members;
    return tc;
}

// Each group is declared from the inside out, since the member array takes the address of the
// value's record and the struct points at the array.
DDS_TypeCode g_stringValueTc = DDSBuiltinType_stringTc();
DDS_TypeCodeMember g_stringMembers[] = {DDSBuiltinType_member("value", &g_stringValueTc, 0)};
DDS_TypeCode g_stringTc = DDSBuiltinType_structTc("DDS::String", g_stringMembers, 1);

DDS_TypeCode g_octetsValueTc = DDSBuiltinType_octetSequenceTc();
DDS_TypeCodeMember g_octetsMembers[] = {DDSBuiltinType_member("value", &g_octetsValueTc, 0)};
DDS_TypeCode g_octetsTc = DDSBuiltinType_structTc("DDS::Octets", g_octetsMembers, 1);

DDS_TypeCode g_keyedStringKeyTc = DDSBuiltinType_stringTc();
DDS_TypeCode g_keyedStringValueTc = DDSBuiltinType_stringTc();
// Only the key member carries the key flag; the value passes 0.
DDS_TypeCodeMember g_keyedStringMembers[] = {
    DDSBuiltinType_member("key", &g_keyedStringKeyTc, DDS_TypeCodeMember_FLAG_KEY),
    DDSBuiltinType_member("value", &g_keyedStringValueTc, 0)};
DDS_TypeCode g_keyedStringTc = DDSBuiltinType_structTc("DDS::KeyedString", g_keyedStringMembers, 2);

DDS_TypeCode g_keyedOctetsKeyTc = DDSBuiltinType_stringTc();
DDS_TypeCode g_keyedOctetsValueTc = DDSBuiltinType_octetSequenceTc();
DDS_TypeCodeMember g_keyedOctetsMembers[] = {
    DDSBuiltinType_member("key", &g_keyedOctetsKeyTc, DDS_TypeCodeMember_FLAG_KEY),
    DDSBuiltinType_member("value", &g_keyedOctetsValueTc, 0)};
DDS_TypeCode g_keyedOctetsTc = DDSBuiltinType_structTc("DDS::KeyedOctets", g_keyedOctetsMembers, 2);

}  // namespace

// Callers receive the shared static record itself. It did not come from the factory, so it must
// not be passed to DDSBuiltinType_deleteTypeCode; only clones go there.
DDS_TypeCode *DDS_String_get_typecode(void) {
    return &g_stringTc;
}
DDS_TypeCode *DDS_Octets_get_typecode(void) {
    return &g_octetsTc;
}
DDS_TypeCode *DDS_KeyedString_get_typecode(void) {
    return &g_keyedStringTc;
}
DDS_TypeCode *DDS_KeyedOctets_get_typecode(void) {
    return &g_keyedOctetsTc;
}

// The caller owns the result and gives it back through DDSBuiltinType_deleteTypeCode.
DDS_TypeCode *DDSBuiltinType_cloneTypeCode(const DDS_TypeCode *typeCode) {
    DDS_ExceptionCode_t exception = DDS_EXCEPTION_NONE;
    DDS_TypeCode *clone =
        DDS_TypeCodeFactory_clone_tc(DDS_TypeCodeFactory_get_instance(), typeCode, &exception);
    if (exception != DDS_EXCEPTION_NONE) {
        // The factory may report an exception and still have returned something, so the clone is
        // released here; a null one is ignored by the delete.
        DDSBuiltinType_deleteTypeCode(clone);
        return nullptr;
    }
    return clone;
}

// Null is accepted. An exception raised by the factory is dropped, so callers get no sign of a
// failed delete.
void DDSBuiltinType_deleteTypeCode(DDS_TypeCode *typeCode) {
    if (typeCode != nullptr) {
        DDS_ExceptionCode_t exception = DDS_EXCEPTION_NONE;
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), typeCode, &exception);
    }
}
