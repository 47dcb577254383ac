#pragma once
// The handle by which the presentation layer names its own writer or reader (or one of its
// matching records) to the reliability engine: the weak reference of its record and a word
// of its own (a channel index). The engine stores it and hands it back unchanged, by address,
// in every listener call, so that the listener reaches its record without a lookup by key.
// In the 32-bit layout it takes 16 octets; here the weak reference alone does.

#include <cstdint>

#include "platform/reda/weak_reference.h"

struct COMMENDPresHandle {
    REDAWeakReference record;
    int32_t word;
};
