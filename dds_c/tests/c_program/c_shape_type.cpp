// The tests' ShapeType plug-in handed to C programs, which declare the sample themselves.

#include "c_shape_type.h"

#include <cstddef>

#include "pres/tests/ps_shape_type.h"

static_assert(C_SHAPE_COLOR_MAX_LENGTH == prestest::SHAPE_COLOR_MAX_LENGTH);
static_assert(sizeof(CShapeType) == sizeof(prestest::ShapeType));
static_assert(offsetof(CShapeType, x) == offsetof(prestest::ShapeType, x));
static_assert(offsetof(CShapeType, y) == offsetof(prestest::ShapeType, y));
static_assert(offsetof(CShapeType, shapesize) == offsetof(prestest::ShapeType, shapesize));

extern "C" const PRESTypePlugin *CShapeType_plugin(void) {
    static const PRESTypePlugin plugin = prestest::Shape_plugin();
    return &plugin;
}
