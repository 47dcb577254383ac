#include "platform/reda/concurrent_queue.h"

int32_t REDAConcurrentQueue_getMemorySize(int32_t messageSizeMax, int32_t messageCountMax,
                                          int32_t dataBytes) {
    if (messageSizeMax < 0 || messageCountMax < 0 || dataBytes < 0) {
        return -1;
    }
    const int64_t overhead = (15 * (int64_t)messageCountMax + messageSizeMax + 190) & ~(int64_t)7;
    const int64_t size = overhead + (((int64_t)dataBytes + 7) & ~(int64_t)7);
    return size > INT32_MAX ? -1 : (int32_t)size;
}

int REDAConcurrentQueue_create(REDAConcurrentQueue *, int32_t, int32_t, void *, int32_t) {
    return 0;
}

int REDAConcurrentQueue_attach(REDAConcurrentQueue *, void *, int32_t) {
    return 0;
}

int REDAConcurrentQueue_startWrite(REDAConcurrentQueue *, int32_t *, void **, int32_t, int32_t) {
    return 0;
}

int REDAConcurrentQueue_finishWrite(REDAConcurrentQueue *, int32_t, int32_t) {
    return 0;
}

int REDAConcurrentQueue_commitAbandonedWrite(REDAConcurrentQueue *, int32_t) {
    return 0;
}

int32_t REDAConcurrentQueue_startRead(REDAConcurrentQueue *, int32_t *, void **, int32_t) {
    return -1;
}

int REDAConcurrentQueue_finishRead(REDAConcurrentQueue *, int32_t) {
    return 0;
}

int REDAConcurrentQueue_getState(REDAConcurrentQueue *, REDAConcurrentQueueSnapshot *) {
    return 0;
}

int REDAConcurrentQueue_isStuck(REDAConcurrentQueue *, const REDAConcurrentQueueSnapshot *,
                                const REDAConcurrentQueueSnapshot *) {
    return 0;
}

int REDAConcurrentQueue_discardAll(REDAConcurrentQueue *, int32_t) {
    return 0;
}

int REDAConcurrentQueue_checkSignature(const void *, const char *) {
    return 0;
}
