// Reads input-chosen octets with every pooled discovery value reader, as one parameter's value.
//
// Input layout: [selector] [value...]. selector bits 0-2 pick the reader (octet sequence,
// entity name, partition, content filter property, property list, locator filter), bit 3 the
// big-endian byte order. The value lies in a buffer of exactly its size, so any read past it
// (or past a pool buffer) is caught by the address sanitizer. A value read must describe
// itself within its buffer; a value refused must leave no buffer behind.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "disc/builtin/builtin_values.h"
#include "platform/reda/fast_buffer_pool.h"

namespace {

struct FuzzPools {
    FuzzPools() {
        REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
        property.growth = {1, 1, 0};
        small = REDAFastBufferPool_new(24, 8, &property);
        name = REDAFastBufferPool_new(DISC_BUILTIN_NAME_BUFFER_SIZE, 8, &property);
        properties = REDAFastBufferPool_new(PRESSequenceProperty_getPoolBufferSize(3, 40), 8, &property);
        filters = REDAFastBufferPool_new(2 * (int32_t)sizeof(PRESLocatorFilter) + 256 + 2 * 20, 8, &property);
    }
    REDAFastBufferPool *small;
    REDAFastBufferPool *name;
    REDAFastBufferPool *properties;
    REDAFastBufferPool *filters;
};

FuzzPools &pools() {
    static FuzzPools instance;
    return instance;
}

bool within(const void *pointer, const void *start, int64_t size) {
    return (const char *)pointer >= (const char *)start &&
           (const char *)pointer <= (const char *)start + size;
}

void checkProperty(const PRESSequenceProperty &list) {
    if (list.length < 0 || list.length > list.maximum || list.stringAreaUsed > list.stringAreaSize)
        abort();
    for (int32_t i = 0; i < list.length; ++i) {
        const PRESProperty &entry = list.entries[i];
        if (!within(entry.name, list.stringArea, list.stringAreaUsed) ||
            !within(entry.value + strlen(entry.value), list.stringArea, list.stringAreaUsed - 1)) {
            abort();
        }
    }
}

void checkLocatorFilter(const PRESLocatorFilterQosProperty &filter) {
    if (filter.length < 0 || filter.length > filter.maximum)
        abort();
    for (int32_t i = 0; i < filter.length; ++i) {
        const PRESLocatorFilter &entry = filter.entries[i];
        if (entry.locators.count < 0 || entry.locators.count > 4 ||
            !within(entry.expression.buffer + entry.expression.length, filter.buffer, filter.bufferSize) ||
            entry.expression.buffer[entry.expression.length - 1] != '\0') {
            abort();
        }
    }
}

// Reads with one reader; returns the buffer the value holds afterwards, checking its shape.
void *readOne(int kind, QAVCdrStream *stream, REDAFastBufferPool **pool) {
    FuzzPools &p = pools();
    switch (kind) {
        case 0: {
            PRESSequenceOctet value = {};
            *pool = p.small;
            const int ok = DISCBuiltin_deserializeUserDataQosPolicy(NULL, &value, stream, 0, 0, 0, *pool);
            if (ok && (value.length < 0 || value.length > value.maximum))
                abort();
            return value.buffer;
        }
        case 1: {
            char *value = NULL;
            *pool = p.name;
            const int ok = DISCBuiltin_deserializeEntityNameQosPolicy(NULL, &value, stream, 0, 0, 0, *pool);
            if (ok && strnlen(value, DISC_BUILTIN_NAME_BUFFER_SIZE) == DISC_BUILTIN_NAME_BUFFER_SIZE)
                abort();
            return value;
        }
        case 2: {
            PRESPartitionQosPolicy value = {};
            *pool = p.small;
            const int ok = DISCBuiltin_deserializePartitionQosPolicy(NULL, &value, stream, 0, 0, 0, *pool);
            if (ok && (value.length >= value.maximum || value.buffer[value.length] != '\0'))
                abort();
            return value.buffer;
        }
        case 3: {
            PRESContentFilterProperty value = {};
            *pool = p.small;
            const int ok = DISCBuiltin_deserializeContentFilterProperty(NULL, &value, stream, 0, 0, 0, *pool);
            if (ok && (value.length > value.maximumLength || value.contentFilteredTopicName[0] == '\0'))
                abort();
            return value.buffer;
        }
        case 4: {
            PRESSequenceProperty value = {};
            DISCBuiltinPropertyListReadParameter limits = {p.properties, 3, 40};
            *pool = p.properties;
            if (DISCBuiltin_deserializePropertyQosPolicy(NULL, &value, stream, 0, 0, 0, &limits) &&
                value.entries) {
                checkProperty(value);
            }
            return value.entries;
        }
        default: {
            PRESLocatorFilterQosProperty value = {};
            *pool = p.filters;
            if (DISCBuiltin_deserializeLocatorFilterQosProperty(NULL, &value, stream, 0, 0, 0, *pool) &&
                value.buffer) {
                checkLocatorFilter(value);
            }
            return value.buffer;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t selector = data[0];
    const size_t length = size - 1;
    std::unique_ptr<char[]> value(new char[length > 0 ? length : 1]);
    memcpy(value.get(), data + 1, length);
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, value.get(), (int32_t)length);
    QAVCdrStream_setByteOrder(&stream, (selector & 0x8) != 0 ? QAVCdr_BIG_ENDIAN : QAVCdr_LITTLE_ENDIAN);
    REDAFastBufferPool *pool = NULL;
    void *buffer = readOne((selector & 0x7) % 6, &stream, &pool);
    if (QAVCdrStream_getRemainder(&stream) < 0)
        abort();
    if (buffer != NULL) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
    }
    // Every buffer is back: a refused value that kept one would exhaust the one-buffer pool.
    void *again = REDAFastBufferPool_getBuffer(pool);
    if (again == NULL)
        abort();
    REDAFastBufferPool_returnBuffer(pool, again);
    return 0;
}
