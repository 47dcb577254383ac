// Runs the concurrent queue's operations on a queue memory written by the input, as a
// crashed or hostile process could have left it.
//
// Input layout: [mode] [messageSizeMax] [messageCountMax] [data bytes] [16 operations] [fill...].
// mode bit 0: the memory is the fill alone, attached as it is (its size is the fill's);
// otherwise a queue is created from the three parameters and the fill is written over it from
// octet 56 (the state areas, descriptors and data), or from octet 4 with mode bit 1 (the
// header words too). The memory is a heap block of exactly its size, so that any access past
// it is caught by the address sanitizer; every data pointer handed out is checked to lie in it.
// Every operation must return, so a loop that does not end shows as a timeout.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/log/log.h"
#include "platform/reda/concurrent_queue.h"

namespace {

constexpr size_t HEADER_SIZE = 4;
constexpr size_t OPERATION_COUNT = 16;
constexpr int32_t FILL_SIZE_MAX = 1 << 16;

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void discardLine(const char *) {}

struct Memory {
    uint8_t *begin;
    int32_t size;
};

void checkMessage(const Memory &memory, const REDAConcurrentQueue &q, const void *data, int32_t size) {
    const uint8_t *octets = static_cast<const uint8_t *>(data);
    check(size >= 1 && size <= q.messageSizeMax);
    check(octets >= q.data && octets + size <= memory.begin + memory.size);
}

void runOperations(REDAConcurrentQueue *q, const Memory &memory, const uint8_t *operations) {
    std::vector<int32_t> held;
    REDAConcurrentQueueSnapshot earlier = {};
    REDAConcurrentQueue_getState(q, &earlier);
    for (size_t i = 0; i < OPERATION_COUNT; ++i) {
        const uint8_t operation = operations[i];
        const int32_t argument = operation >> 3;
        int32_t index = -1;
        void *data = NULL;
        switch (operation & 7) {
            case 0: {
                REDAConcurrentQueueSnapshot later;
                if (REDAConcurrentQueue_getState(q, &later)) {
                    check(later.nextIndex >= -1 && later.nextIndex <= q->messageCountMax);
                    check(later.heldIndex >= -1 && later.heldIndex <= q->messageCountMax);
                    REDAConcurrentQueue_isStuck(q, &earlier, &later);
                    earlier = later;
                }
                break;
            }
            case 1: {
                const int32_t size = REDAConcurrentQueue_startRead(q, &index, &data, 7);
                check(size >= -1);
                if (size > 0) {
                    checkMessage(memory, *q, data, size);
                    volatile uint8_t sum = 0;
                    for (int32_t k = 0; k < size; ++k) {
                        sum = sum + static_cast<const uint8_t *>(data)[k];
                    }
                    held.push_back(index);
                }
                break;
            }
            case 2:
                if (!held.empty()) {
                    index = (argument & 1) ? held.front() : held.back();
                    REDAConcurrentQueue_finishRead(q, index);
                    held.erase((argument & 1) ? held.begin() : held.end() - 1);
                } else {
                    REDAConcurrentQueue_finishRead(q, argument % (q->messageCountMax + 1));
                }
                break;
            case 3:
                REDAConcurrentQueue_discardAll(q, 7);
                held.clear();
                break;
            case 4:
            case 5: {
                const int32_t size = 1 + argument % q->messageSizeMax;
                if (REDAConcurrentQueue_startWrite(q, &index, &data, size, 1234)) {
                    checkMessage(memory, *q, data, size);
                    memset(data, operation, (size_t)size);
                    if ((operation & 7) == 4) {
                        REDAConcurrentQueue_finishWrite(q, index, size);
                    }  // else left in progress, as by a writer that died
                }
                break;
            }
            case 6: {
                REDAConcurrentQueueSnapshot head;
                if (REDAConcurrentQueue_getState(q, &head) && head.nextInProgress) {
                    REDAConcurrentQueue_commitAbandonedWrite(q, head.nextIndex);
                }
                break;
            }
            default:
                REDAConcurrentQueue_finishWrite(q, argument % (q->messageCountMax + 1), 1 + argument % 4);
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t length) {
    static const bool quiet = [] {
        QAVLog_setOutputFunction(discardLine);
        QAVLog_setPrintOutputFunction(discardLine);
        QAVLog_g_maskReda.submoduleMask |= REDAConcurrentQueue_SUBMODULE;
        QAVLog_g_maskReda.levelMask |= QAVLog_LEVEL_ERROR;
        return true;
    }();
    (void)quiet;
    if (length < HEADER_SIZE + OPERATION_COUNT) {
        return 0;
    }
    const uint8_t mode = input[0];
    const int32_t messageSizeMax = 1 + input[1] % 64;
    const int32_t messageCountMax = 1 + input[2] % 8;
    const int32_t dataBytes = input[3];
    const uint8_t *operations = input + HEADER_SIZE;
    const uint8_t *fill = operations + OPERATION_COUNT;
    const int32_t fillSize = (int32_t)std::min<size_t>(length - HEADER_SIZE - OPERATION_COUNT, FILL_SIZE_MAX);

    REDAConcurrentQueue q = {};
    Memory memory = {};
    std::unique_ptr<uint8_t[]> block;
    if (mode & 1) {
        if (fillSize == 0) {
            return 0;
        }
        block.reset(new uint8_t[(size_t)fillSize]);
        memory = {block.get(), fillSize};
        memcpy(memory.begin, fill, (size_t)fillSize);
        if (fillSize >= 4) {
            REDAConcurrentQueue_checkSignature(memory.begin, "fuzz");
        }
        if (!REDAConcurrentQueue_attach(&q, memory.begin, memory.size)) {
            return 0;
        }
    } else {
        const int32_t size = REDAConcurrentQueue_getMemorySize(messageSizeMax, messageCountMax, dataBytes);
        block.reset(new uint8_t[(size_t)size]());
        memory = {block.get(), size};
        check(REDAConcurrentQueue_create(&q, messageCountMax, messageSizeMax, memory.begin, memory.size) ==
              1);
        const int32_t from = (mode & 2) ? 4 : REDAConcurrentQueue_STATE_OFFSET;
        memcpy(memory.begin + from, fill, (size_t)std::min(fillSize, size - from));
        if (!REDAConcurrentQueue_attach(&q, memory.begin, memory.size)) {
            return 0;
        }
    }
    check(q.data >= memory.begin && q.data + q.dataBytes + q.messageSizeMax <= memory.begin + memory.size);
    runOperations(&q, memory, operations);
    return 0;
}
