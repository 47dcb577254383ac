#pragma once
// ShapeType as the tests' plug-in (pres/tests/ps_shape_type.h) lays its samples out: the colour
// inline, a char[129], and the longs after it. A query condition reads the reader's samples
// through the type code, so the two must agree. The caller deletes the type code
// (DDS_TypeCodeFactory_delete_tc).

#include <gtest/gtest.h>

#include "dds_c/dds_typecode.h"
#include "pres/tests/ps_shape_type.h"

inline DDS_TypeCode *InlineShape_typeCode() {
    DDS_TypeCodeFactory *factory = DDS_TypeCodeFactory_get_instance();
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    DDS_UnsignedLongSeq dimensions = DDS_SEQUENCE_INITIALIZER;
    EXPECT_TRUE(DDS_UnsignedLongSeq_ensure_length(&dimensions, 1, 1));
    *DDS_UnsignedLongSeq_get_reference(&dimensions, 0) = prestest::SHAPE_COLOR_MAX_LENGTH + 1;
    DDS_TypeCode *color =
        DDS_TypeCodeFactory_create_array_tc(factory, &dimensions, &DDS_PrimitiveTc_char, &ex);
    DDS_UnsignedLongSeq_finalize(&dimensions);
    DDS_StructMemberSeq members = DDS_SEQUENCE_INITIALIZER;
    DDS_TypeCode *shape = DDS_TypeCodeFactory_create_struct_tc(factory, "ShapeType", &members, &ex);
    DDS_TypeCode_add_member(shape, "color", DDS_TypeCodeMember_ID_INVALID, color, DDS_TypeCodeMember_FLAG_KEY,
                            0, DDS_BOOLEAN_FALSE, DDS_TypeCodeMember_NOT_BITFIELD, &ex);
    DDS_TypeCodeFactory_delete_tc(factory, color, &ex);
    for (const char *name : {"x", "y", "shapesize"}) {
        DDS_TypeCode_add_member(shape, name, DDS_TypeCodeMember_ID_INVALID, &DDS_PrimitiveTc_long, 0, 0,
                                DDS_BOOLEAN_FALSE, DDS_TypeCodeMember_NOT_BITFIELD, &ex);
    }
    return shape;
}
