// The types the SQL filter's fuzz targets, benchmark and tests filter: the shapes' ShapeType
// {color string<128> key, x, y, shapesize long}, and Rich, a type that takes every path step the
// filter can take (nested structs, bounded and unbounded sequences and strings, a two-dimensional
// array, a union, an enum, a wide char and the 8-octet kinds).
#pragma once

#include "dds_c/dds_typecode.h"

// Both made once; the type codes live as long as the process.
const DDS_TypeCode *SqlFilterTest_shapeType();
const DDS_TypeCode *SqlFilterTest_richType();
