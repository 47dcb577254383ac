// Reads input-chosen inline QoS lists as both reader queues do.
//
// Input layout: [flags] [list...]. flags bit 0 selects big-endian, bit 1 the keyed queue's
// reading (else the keyless queue's) and bit 2 gives the reader a content filter signature
// (sixteen 0x5a octets, which an input may match). The list lies in a buffer of exactly its
// size, so any read past it is caught by the address sanitizer; whatever the list holds, the
// read ends with one of its three results.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pres/writer/ps_inline_qos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t flags = data[0];
    const size_t length = size - 1;
    std::unique_ptr<unsigned char[]> list(new unsigned char[length > 0 ? length : 1]);
    memcpy(list.get(), data + 1, length);
    static const unsigned char signature[16] = {0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a,
                                                0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a};
    const PRESInlineQosReader reader = {(flags & 0x2) != 0, (flags & 0x4) != 0 ? signature : nullptr};
    PRESInlineQosValues values{};
    const PRESInlineQosReadResult result =
        PRESInlineQos_read(&values, reader, list.get(), (int32_t)length, (flags & 0x1) != 0);
    if (result != PRES_INLINE_QOS_READ_OK && result != PRES_INLINE_QOS_READ_FAILED &&
        result != PRES_INLINE_QOS_READ_DROP) {
        abort();
    }
    // A verdict needs a signature to compare with, and a key hash the keyed queue.
    if ((values.filterVerdict != PRES_INLINE_QOS_FILTER_VERDICT_UNSET && reader.filterSignature == nullptr) ||
        (values.keyHashPresent && !reader.keyed)) {
        abort();
    }
    return 0;
}
