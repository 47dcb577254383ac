// The types the SQL filter's fuzz targets, benchmark and tests filter: the shapes' ShapeType
// {color string<128> key, x, y, shapesize long}, and Rich, a type that takes every path step the
// filter can take (nested structs, bounded and unbounded sequences and strings, a two-dimensional
// array, a union, an enum, a wide char and the 8-octet kinds).
#pragma once

#include "dds_c/dds_typecode.h"

// Made once each; the type codes live as long as the process.
const DDS_TypeCode *SqlFilterTest_shapeType();
// ShapeType as the tests' plug-in (pres/tests/ps_shape_type.h) lays its samples out: the colour
// inline, a char[129], and the longs after it. Readers and writers filter samples in memory
// through their type code, so the two must agree.
const DDS_TypeCode *SqlFilterTest_inlineShapeType();
const DDS_TypeCode *SqlFilterTest_richType();
