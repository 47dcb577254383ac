#pragma once
// Bounded text formatting.

#include <cstdint>

// Formats into buffer (size octets, at least 1). The text is always terminated within
// the buffer. Returns the characters written, or -1 when the text did not fit (the
// buffer then holds its first size - 1 characters). size 0 or a NULL buffer: -1.
int QAVOsapi_snprintf(char *buffer, int32_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
