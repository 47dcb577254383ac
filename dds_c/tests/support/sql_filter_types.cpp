/*
 * Builds three struct type codes with the type code factory, each assembled member by member from
 * an empty struct. One helper adds a member whose type stays with the caller, another also deletes
 * a type that was made just for that member. Each public function does its building in the
 * initializer of a local static, so the first call builds, a concurrent first call waits for it,
 * and later calls return the same pointer. The finished types are not deleted. A creation or
 * member addition that fails aborts the process, so a caller is not handed a half-built type.
 */
#include "dds_c/tests/support/sql_filter_types.h"

#include <cstdlib>

namespace {

// Aborts instead of raising a test failure, since the types also serve programs that are not gtest
// tests. Unlike assert, it still acts when NDEBUG is defined.
void check(bool condition) {
    if (!condition) {
        abort();
    }
}

DDS_TypeCodeFactory *factory() {
    return DDS_TypeCodeFactory_get_instance();
}

// The struct is created with no members and grows through addMember afterwards, so the order of
// those calls is the order of the members. The caller owns the result.
DDS_TypeCode *emptyStruct(const char *name) {
    DDS_StructMemberSeq members = DDS_SEQUENCE_INITIALIZER;
    DDS_ExceptionCode_t ex;
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(factory(), name, &members, &ex);
    check(tc != nullptr);
    return tc;
}

void addMember(DDS_TypeCode *tc, const char *name, const DDS_TypeCode *type, bool key = false,
               DDS_Long id = DDS_TypeCodeMember_ID_INVALID) {
    DDS_ExceptionCode_t ex;
    // The result is the new member's index: 0 is a success, for the first member, and only a
    // negative value is a failure.
    const DDS_Long index =
        DDS_TypeCode_add_member(tc, name, id, type, key ? DDS_TypeCodeMember_FLAG_KEY : 0, 0,
                                DDS_BOOLEAN_FALSE, DDS_TypeCodeMember_NOT_BITFIELD, &ex);
    check(index >= 0);
}

// Adding a member clones its type (unless predefined): the made one goes afterwards.
void addMade(DDS_TypeCode *tc, const char *name, DDS_TypeCode *type, bool key = false,
             DDS_Long id = DDS_TypeCodeMember_ID_INVALID) {
    // The order matters: deleting the type before it is added would hand addMember a type code
    // that is already gone.
    addMember(tc, name, type, key, id);
    DDS_ExceptionCode_t ex;
    DDS_TypeCodeFactory_delete_tc(factory(), type, &ex);
}

// A bound of 0 stands for an unbounded string, as Rich's remark uses it; the same holds for
// sequenceType and Rich's values.
DDS_TypeCode *stringType(DDS_UnsignedLong bound) {
    DDS_ExceptionCode_t ex;
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_string_tc(factory(), bound, &ex);
    check(tc != nullptr);
    return tc;
}

DDS_TypeCode *sequenceType(DDS_UnsignedLong bound, const DDS_TypeCode *element) {
    DDS_ExceptionCode_t ex;
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_sequence_tc(factory(), bound, element, &ex);
    check(tc != nullptr);
    return tc;
}

// Makes long[2][3]: two dimensions, the outer one first.
DDS_TypeCode *matrixType() {
    DDS_UnsignedLongSeq dimensions = DDS_SEQUENCE_INITIALIZER;
    check(DDS_UnsignedLongSeq_ensure_length(&dimensions, 2, 2));
    *DDS_UnsignedLongSeq_get_reference(&dimensions, 0) = 2;
    *DDS_UnsignedLongSeq_get_reference(&dimensions, 1) = 3;
    DDS_ExceptionCode_t ex;
    DDS_TypeCode *tc =
        DDS_TypeCodeFactory_create_array_tc(factory(), &dimensions, &DDS_PrimitiveTc_long, &ex);
    // The dimensions are needed only while the array type is created, so their buffer is released
    // before the check, which may not return.
    DDS_UnsignedLongSeq_finalize(&dimensions);
    check(tc != nullptr);
    return tc;
}

DDS_TypeCode *colorType() {
    DDS_EnumMemberSeq members = DDS_SEQUENCE_INITIALIZER;
    DDS_ExceptionCode_t ex;
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_enum_tc(factory(), "Color", &members, &ex);
    check(tc != nullptr);
    const char *names[] = {"RED", "GREEN", "BLUE"};
    for (DDS_Long i = 0; i < 3; ++i) {
        // The loop index is the enumerator's value: RED is 0, GREEN 1 and BLUE 2.
        check(DDS_TypeCode_add_member_to_enum(tc, names[i], i, &ex) >= 0);
    }
    return tc;
}

// union U switch (long) { case 1: long a; case 2: double b; case 3: string<16> s; default: Point p; }
DDS_TypeCode *unionType(const DDS_TypeCode *point) {
    DDS_UnionMemberSeq members = DDS_SEQUENCE_INITIALIZER;
    DDS_ExceptionCode_t ex;
    DDS_TypeCode *tc =
        DDS_TypeCodeFactory_create_union_tc(factory(), "U", &DDS_PrimitiveTc_long, -1, &members, &ex);
    check(tc != nullptr);
    // For a, b and s the number passed as the id is the case label: 1, 2 and 3.
    addMember(tc, "a", &DDS_PrimitiveTc_long, false, 1);
    addMember(tc, "b", &DDS_PrimitiveTc_double, false, 2);
    addMade(tc, "s", stringType(16), false, 3);
    addMember(tc, "p", point, false, 4);
    return tc;
}

}  // namespace

const DDS_TypeCode *SqlFilterTest_shapeType() {
    static const DDS_TypeCode *type = [] {
        DDS_TypeCode *tc = emptyStruct("ShapeType");
        addMade(tc, "color", stringType(128), true);
        addMember(tc, "x", &DDS_PrimitiveTc_long);
        addMember(tc, "y", &DDS_PrimitiveTc_long);
        addMember(tc, "shapesize", &DDS_PrimitiveTc_long);
        return tc;
    }();
    return type;
}

const DDS_TypeCode *SqlFilterTest_inlineShapeType() {
    static const DDS_TypeCode *type = [] {
        DDS_UnsignedLongSeq dimensions = DDS_SEQUENCE_INITIALIZER;
        // One dimension of 129: the 128 characters that string<128> allows and the terminating
        // null.
        check(DDS_UnsignedLongSeq_ensure_length(&dimensions, 1, 1));
        *DDS_UnsignedLongSeq_get_reference(&dimensions, 0) = 129;
        DDS_ExceptionCode_t ex;
        DDS_TypeCode *color =
            DDS_TypeCodeFactory_create_array_tc(factory(), &dimensions, &DDS_PrimitiveTc_char, &ex);
        DDS_UnsignedLongSeq_finalize(&dimensions);
        check(color != nullptr);
        DDS_TypeCode *tc = emptyStruct("ShapeType");
        addMade(tc, "color", color, true);
        addMember(tc, "x", &DDS_PrimitiveTc_long);
        addMember(tc, "y", &DDS_PrimitiveTc_long);
        addMember(tc, "shapesize", &DDS_PrimitiveTc_long);
        return tc;
    }();
    return type;
}

const DDS_TypeCode *SqlFilterTest_richType() {
    static const DDS_TypeCode *type = [] {
        DDS_TypeCode *point = emptyStruct("Point");
        addMember(point, "x", &DDS_PrimitiveTc_long);
        addMember(point, "y", &DDS_PrimitiveTc_long);
        DDS_TypeCode *tc = emptyStruct("Rich");
        addMade(tc, "name", stringType(32), true);
        addMade(tc, "color", colorType());
        addMember(tc, "pos", point);
        addMade(tc, "points", sequenceType(8, point));
        addMade(tc, "values", sequenceType(0, &DDS_PrimitiveTc_long));
        addMade(tc, "m", matrixType());
        addMade(tc, "u", unionType(point));
        addMember(tc, "c", &DDS_PrimitiveTc_char);
        addMember(tc, "o", &DDS_PrimitiveTc_octet);
        addMember(tc, "flag", &DDS_PrimitiveTc_boolean);
        addMember(tc, "big", &DDS_PrimitiveTc_longlong);
        addMember(tc, "ubig", &DDS_PrimitiveTc_ulonglong);
        addMember(tc, "d", &DDS_PrimitiveTc_double);
        addMember(tc, "f", &DDS_PrimitiveTc_float);
        addMember(tc, "us", &DDS_PrimitiveTc_ushort);
        addMember(tc, "w", &DDS_PrimitiveTc_wchar);
        addMade(tc, "remark", stringType(0));
        DDS_ExceptionCode_t ex;
        // Point goes into pos, into the element type of points and into the union, each time as a
        // clone. It can be deleted only after the last of these uses.
        DDS_TypeCodeFactory_delete_tc(factory(), point, &ex);
        return tc;
    }();
    return type;
}
