#include "platform/osapi/format.h"

#include <cstdarg>
#include <cstdio>

int QAVOsapi_snprintf(char *buffer, int32_t size, const char *format, ...) {
    if (buffer == nullptr || size <= 0) {
        return -1;
    }
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf returns the length the whole text needs, not what it wrote.
    const int needed = vsnprintf(buffer, static_cast<size_t>(size), format, arguments);
    va_end(arguments);
    if (needed < 0 || needed >= size) {
        buffer[size - 1] = '\0';
        return -1;
    }
    return needed;
}
