#pragma once
// ShapeType, the shapes program's data type: struct { string<128> color (the key); long x; long y;
// long shapesize; }. Other applications exchange shapes with us only if they agree on its CDR
// layout, its type code and its MD5 key hash, so those three are fixed to the octet.
//
// Every sample made here carries its own colour buffer of SHAPE_TYPE_COLOR_BOUND octets;
// deserialization and copies write into that buffer and never reallocate it, so a received
// sample costs no allocation.

#include "dds_c/dds_basic.h"
#include "dds_c/dds_sequence.h"
#include "wire/cdr/dds_typecode.h"

struct PRESTypePlugin;

// Characters of a colour at most, and the octets its buffer holds (the characters and the NUL).
constexpr DDS_Long SHAPE_TYPE_COLOR_MAX_LENGTH = 128;
constexpr DDS_Long SHAPE_TYPE_COLOR_BOUND = SHAPE_TYPE_COLOR_MAX_LENGTH + 1;

struct ShapeType {
    char *color;  // owned, SHAPE_TYPE_COLOR_BOUND octets; NULL only when its allocation failed
    DDS_Long x;
    DDS_Long y;
    DDS_Long shapesize;
};

// A key holder is a ShapeType of which only the colour counts.
typedef ShapeType ShapeTypeKeyHolder;

// A sample with an empty colour and zero coordinates, or NULL (nothing kept) when the heap refuses.
ShapeType *ShapeType_create_data();
// The same, made for a reader's key pool.
void *ShapeTypePlugin_create_key();
// Frees the colour buffer, then the record; NULL is ignored. Used for samples and keys alike.
void ShapeTypePlugin_delete_sample(void *sample);

// Zeroes the coordinates; the colour buffer is the caller's business. Always true.
DDS_Boolean ShapeType_initialize(ShapeType *sample);
// Copies into the destination's own buffer. False when the source has no colour or one longer
// than SHAPE_TYPE_COLOR_MAX_LENGTH, or the destination has no buffer (destination untouched).
DDS_Boolean ShapeType_copy(ShapeType *destination, const ShapeType *source);

// The sequence of samples. A new element of an owned buffer gets a fresh colour buffer (none when
// that allocation fails); a loan from a reader is discontiguous: pointers to the reader's samples.
extern "C" {
DDS_SEQUENCE_DECLARE(ShapeTypeSeq, ShapeType);
}

// The static type code, shared by every participant.
DDS_TypeCode *ShapeType_get_typecode();

// A new heap table of the type plug-in ("ShapeType"), or NULL; the caller frees it with
// ShapeTypePlugin_delete once registered (the participant keeps its own copy).
PRESTypePlugin *ShapeTypePlugin_new();
void ShapeTypePlugin_delete(PRESTypePlugin *plugin);
