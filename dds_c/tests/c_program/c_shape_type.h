/* The tests' ShapeType as a C program sees it: struct { string<128> color (the key); long x;
 * long y; long shapesize; }, and its type plug-in, which the tests write in C++. The C++ side
 * checks at compile time that this layout is the plug-in's. */
#ifndef VORN_DDS_C_TESTS_C_SHAPE_TYPE_H
#define VORN_DDS_C_TESTS_C_SHAPE_TYPE_H

#include "dds_c/dds_basic.h"

#define C_SHAPE_COLOR_MAX_LENGTH 128

typedef struct CShapeType {
    char color[C_SHAPE_COLOR_MAX_LENGTH + 1];
    DDS_Long x;
    DDS_Long y;
    DDS_Long shapesize;
} CShapeType;

struct PRESTypePlugin;

#ifdef __cplusplus
extern "C" {
#endif

/* The plug-in to register as "ShapeType"; it lives as long as the process. */
const struct PRESTypePlugin *CShapeType_plugin(void);

#ifdef __cplusplus
}
#endif

#endif
