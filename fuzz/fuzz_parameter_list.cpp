// Reads and skips input-chosen parameter lists.
//
// Input layout: [flags] [list...]. flags bit 0 selects the byte order, bit 1 puts
// an encapsulation header reader in front, bit 2 makes the reader fail on id 0x2
// and bits 4-7 choose the skip limit below the list's size. The list lies in a
// buffer of exactly its size, so any read past it is caught by the address
// sanitizer. Each parameter is handed to the value readers a real inline-QoS or
// discovery reader would use, chosen by the parameter id.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "wire/cdr/key_hash.h"
#include "wire/cdr/parameter_list.h"
#include "wire/cdr/stream.h"

namespace {

struct Sample {
    MIGKeyHash keyHash;
    uint32_t statusInfo;
    char name[64];
    int32_t longs[16];
    uint32_t longCount;
    int failOnTwo;
    int parameters;
};

int initializeSample(void *sample) {
    Sample *s = static_cast<Sample *>(sample);
    const int failOnTwo = s->failOnTwo;
    memset(s, 0, sizeof(*s));
    s->failOnTwo = failOnTwo;
    return 1;
}

int readParameter(void *, int *ok, void *sample, QAVCdrStream *stream, uint16_t id, uint16_t length, int, int,
                  void *) {
    Sample *s = static_cast<Sample *>(sample);
    ++s->parameters;
    // The window is exactly the value.
    if (stream->bufferLength != length || stream->currentPosition != stream->buffer) {
        abort();
    }
    switch (id) {
        case MIG_PID_KEY_HASH:
            *ok = MIGKeyHash_deserialize(nullptr, &s->keyHash, stream, 0, 0, 0, nullptr);
            break;
        case MIG_PID_STATUS_INFO:
            *ok = MIGStatusInfo_deserialize(nullptr, &s->statusInfo, stream, 0, 0, 0, nullptr);
            break;
        case 0x2:
            *ok = !s->failOnTwo;
            break;
        default:
            switch (id % 3) {
                case 0:
                    *ok = QAVCdrStream_deserializeString(stream, s->name, sizeof(s->name));
                    if (*ok && strnlen(s->name, sizeof(s->name)) == sizeof(s->name)) {
                        abort();
                    }
                    break;
                case 1:
                    *ok = QAVCdrStream_deserializePrimitiveSequence(stream, s->longs, &s->longCount, 16,
                                                                    QAVCdr_LONG_KIND);
                    break;
                default: {
                    double value;
                    QAVCdrStream_deserializePrimitive(stream, &value, QAVCdr_DOUBLE_KIND);
                    break;
                }
            }
            break;
    }
    if (stream->currentPosition < stream->buffer || stream->currentPosition > stream->buffer + length) {
        abort();
    }
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t flags = data[0];
    const size_t listSize = size - 1;
    std::unique_ptr<char[]> list(new char[listSize == 0 ? 1 : listSize]);
    if (listSize > 0) {
        memcpy(list.get(), data + 1, listSize);
    }

    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, list.get(), (int32_t)listSize);
    QAVCdrStream_setByteOrder(&stream, (flags & 1) ? QAVCdr_BIG_ENDIAN : QAVCdr_LITTLE_ENDIAN);
    Sample sample{};
    sample.failOnTwo = (flags & 4) != 0;
    int ok = 1;
    if (flags & 2) {
        ok = QAVCdrStream_deserializeEncapsulationHeader(&stream, nullptr);
    }
    if (ok) {
        QAVCdrStream_deserializeParameterList(&sample, &stream, initializeSample, readParameter, 0, 0,
                                              nullptr, nullptr);
    }
    if (stream.buffer != list.get() || stream.bufferLength != (int32_t)listSize ||
        stream.currentPosition < stream.buffer || stream.currentPosition > stream.buffer + listSize) {
        abort();
    }

    // Skip in both byte orders, with the whole size and with a smaller limit.
    const int32_t limits[2] = {(int32_t)listSize, (int32_t)listSize - (flags >> 4)};
    for (int bigEndian = 0; bigEndian < 2; ++bigEndian) {
        for (int32_t limit : limits) {
            const char *cursor = list.get();
            MIGParameterList_skip(&cursor, bigEndian, limit);
            if (cursor < list.get() || cursor > list.get() + (limit > 0 ? limit : 0)) {
                abort();
            }
        }
    }
    return 0;
}
