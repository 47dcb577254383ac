#pragma once
// The shapes type for tests that carry samples through real endpoints: struct { string<128> color
// (the key); long x; long y; long shapesize; }, serialized as CDR behind the encapsulation header.
// Its key is longer than 16 octets at most, so the key hash is the MD5 of the big-endian
// serialized color. The plug-in has what a writer and a keyed reader queue ask of a type: samples
// made, lent and copied, data and keys serialized and deserialized, key hashes from samples and
// from serialized data.

#include <cstdint>
#include <string>

#include "wire/cdr/type_plugin.h"

namespace prestest {

// Characters of a color at most, without the terminating NUL.
constexpr uint32_t SHAPE_COLOR_MAX_LENGTH = 128;

struct ShapeType {
    char color[SHAPE_COLOR_MAX_LENGTH + 1];
    int32_t x;
    int32_t y;
    int32_t shapesize;
};

// A shape of the color (cut to the maximum length) and values.
ShapeType Shape_make(const std::string &color, int32_t x, int32_t y, int32_t shapesize);

// The type plug-in of ShapeType (type name "ShapeType"); its endpoints keep no data of their own.
PRESTypePlugin Shape_plugin();

// The key hash of a shape of this color, as both sides compute it.
MIGKeyHash Shape_keyHash(const std::string &color);

// Samples lent by the plug-in's getSample and not yet returned, over every endpoint of the
// process: a reader queue that gave back all it took leaves it where it was.
int32_t Shape_lentSamples();

}  // namespace prestest
