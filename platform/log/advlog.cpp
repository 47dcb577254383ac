// The logger's state is written by init, the set operations and finalize, which the
// configuration calls before attaching and after detaching; while attached, every thread
// only reads it (the global print mask excepted, which is atomic). A worker's manager is
// touched by its own thread only, so per-worker context stacks need no lock; the global
// manager's stack is never pushed, so rendering never writes shared memory.
//
// Worker objects are read only for workers of a factory the logger knows (its own, or one
// added per participant), through that factory's own per-worker object: an index means
// nothing in another factory's workers. The added factories are a list that only grows while
// the logger lives; every thread reads it without a lock to find its worker's factory, so an
// entry is published (release) only once its per-worker object exists, and a removed entry's
// factory is cleared before its object goes. Only threads of that factory could have matched
// it, and none of them logs while it is removed.

#include "platform/log/advlog.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/log/common_messages.h"
#include "platform/osapi/clock.h"
#include "platform/osapi/heap.h"
#include "platform/port/file.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/worker.h"

// The two conversions take the rejected slot and then the highest allowed one.
const QAVLogMessageTemplate ADVLOG_LOGGER_INVALID_SLOT_dd = {0x02052000,
                                                             "Invalid slot: %d. Should be 0 <= slot <= %d\n"};
const QAVLogMessageTemplate ADVLOG_LOGGER_GET_FAILURE_s = {0x02052001, "Failed to get %s\n"};
const QAVLogMessageTemplate ADVLOG_LOGGER_INVALID_PARAMETER_s = {0x02052002, "Invalid paramater %s\n"};

namespace {

#define ADVLOGLogger_logError(methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskAdvlog, ADVLOG_SUBMODULE_LOGGER, QAVLog_LEVEL_ERROR, methodName, __VA_ARGS__)
#define ADVLOGLogger_logWarning(methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskAdvlog, ADVLOG_SUBMODULE_LOGGER, QAVLog_LEVEL_WARNING, methodName, __VA_ARGS__)

// The blocking key's value while the thread writes a line.
void *const ADVLOGLogger_BLOCKED = (void *)(uintptr_t)22;

constexpr REDAFastBufferPoolProperty ADVLOGLogger_MANAGER_POOL_PROPERTY = {{4, 512, 4}, 1, 0, 0};
constexpr REDAFastBufferPoolProperty ADVLOGLogger_DEVICE_POOL_PROPERTY = {{4, 1536, 4}, 1, 0, 0};

// A worker factory added besides the logger's own; free for reuse while factory is NULL.
struct ADVLOGLoggerFactoryEntry {
    // Doubles as the publication flag: a reader that matches it with an acquire load also sees the
    // object stored before it. Storing NULL withdraws the entry and offers it for reuse.
    std::atomic<REDAWorkerFactory *> factory;
    std::atomic<REDAObjectPerWorker *> perWorkerObject;  // "ADVLOGLoggerDeviceMgr" in factory
    ADVLOGLoggerFactoryEntry *next;                      // fixed once the entry is published
};

// Zero is the unbuilt state of each field, and the functions below test the pointers to learn how
// far set-up has got: globalManager stands after preinit, perWorkerObject only after an init that
// was given a worker factory.
struct ADVLOGLoggerState {
    REDAWorkerFactory *workerFactory;
    ADVLOGLoggerWorkerAccessor accessor;   // all NULL without one
    REDAObjectPerWorker *perWorkerObject;  // "ADVLOGLoggerDeviceMgr" in workerFactory
    ADVLOGLoggerDeviceMgr *globalManager;  // from managerPool
    // Kept for finalize, which needs it to delete the blocking key.
    QAVOsapiThreadTssFactory *tssFactory;
    QAVOsapiThreadTssKey blockingKey;
    // While this is false ADVLOGLogger_block refuses, so no line reaches a device until init has
    // created the key.
    bool hasBlockingKey;
    REDAFastBufferPool *managerPool;
    REDAFastBufferPool *devicePool;
    QAVClock *clock;  // NULL: no time stamps
    bool attached;
};

ADVLOGLoggerState ADVLOGLogger_g_state = {};
// Held outside the state struct, so finalize does not reset it and a mask set earlier still
// applies after the next init.
std::atomic<uint32_t> ADVLOGLogger_g_printMask{ADVLOG_PRINT_MASK_DEFAULT};
// The added factories, newest first; entries are freed only by ADVLOGLogger_finalize. Adding
// and removing serialise on the mutex; readers only follow the list.
std::atomic<ADVLOGLoggerFactoryEntry *> ADVLOGLogger_g_factories{NULL};
std::mutex ADVLOGLogger_g_factoriesMutex;

// Context stacks ----------------------------------------------------------------------------

bool ADVLOGContextStack_initialize(ADVLOGContextStack *stack, int32_t capacity) {
    stack->entries = NULL;
    if (QAVOsapiHeap_allocateArray(&stack->entries, capacity, ADVLOGContextEntry) == NULL) {
        return false;
    }
    stack->capacity = capacity;
    stack->depth = 0;
    stack->cache[0] = '\0';
    return true;
}

// Only the entries array is owned; the templates and texts the entries point to belong to the
// callers that pushed them.
void ADVLOGContextStack_finalize(ADVLOGContextStack *stack) {
    QAVOsapiHeap_freeArray(stack->entries);
    stack->entries = NULL;
    stack->capacity = 0;
    stack->depth = 0;
}

// The format's first conversion decides the order of the two arguments.
bool ADVLOGContextEntry_takesTextFirst(const char *format) {
    // Passing a pointer where printf expects an int, or the reverse, is undefined behaviour, so
    // the order has to be settled before the call. "id %d of %s" gives false (number, then text),
    // "%s:%d" gives true (text, then number).
    const char *percent = strchr(format, '%');
    if (percent == NULL) {
        return false;
    }
    const char *letter = percent + 1;
    // A width such as the 10 in "%10s" sits between the percent sign and the letter, so the digits
    // are stepped over.
    while (isdigit((unsigned char)*letter)) {
        ++letter;
    }
    return *letter == 's' || *letter == 'S' || *letter == 'p';
}

// Turns one entry into text of at most size - 1 characters. An entry without a template or format
// yields an empty string, which still takes its place between the separators.
void ADVLOGContextEntry_format(const ADVLOGContextEntry *entry, char *scratch, size_t size) {
    scratch[0] = '\0';
    if (entry->messageTemplate == NULL || entry->messageTemplate->format == NULL) {
        return;
    }
    const char *format = entry->messageTemplate->format;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Both arguments are passed whatever the format holds: printf ignores surplus ones, so a
    // template may use just the first, or neither.
    if (ADVLOGContextEntry_takesTextFirst(format)) {
        snprintf(scratch, size, format, entry->text, entry->number);
    } else {
        snprintf(scratch, size, format, entry->number, entry->text);
    }
#pragma GCC diagnostic pop
}

// Renders the entries not yet in the cache; returns the end of the cached text.
char *ADVLOGContextStack_renderCache(ADVLOGContextStack *stack) {
    // The cache needs one byte beyond ADVLOG_CONTEXT_CACHE_LENGTH, because the terminator is
    // written at cacheEnd when the text fills it.
    char *const cacheEnd = stack->cache + ADVLOG_CONTEXT_CACHE_LENGTH;
    char *position = stack->cache;
    for (int32_t i = 0; i < stack->depth; ++i) {
        ADVLOGContextEntry *entry = &stack->entries[i];
        // A non-NULL end means the text is already in the cache, so rendering resumes right behind
        // it. With entries "a" and "b" cached as "a|b", a newly pushed "c" costs one formatting
        // and only "|c" is appended.
        if (entry->end != NULL) {
            position = entry->end;
            continue;
        }
        // Entries that find the cache full keep a NULL end and do not show up in the line;
        // leaveContext relies on that NULL to know they left no text to cut.
        if (position >= cacheEnd) {
            break;
        }
        if (i > 0) {
            *position++ = '|';
        }
        char scratch[256];
        ADVLOGContextEntry_format(entry, scratch, sizeof(scratch));
        size_t length = strlen(scratch);
        // Cut to the space that remains, which may be zero after the separator; the entry then
        // still gets an end, equal to cacheEnd.
        if (length > (size_t)(cacheEnd - position)) {
            length = (size_t)(cacheEnd - position);
        }
        memcpy(position, scratch, length);
        position += length;
        // Remembered per entry so that the next render can skip it and a pop can cut the cache
        // back to this point.
        entry->end = position;
    }
    *position = '\0';
    return position;
}

// Device managers -----------------------------------------------------------------------------

bool ADVLOGLoggerDeviceMgr_initialize(ADVLOGLoggerDeviceMgr *manager) {
    // An empty slot is marked by -1 and not by zero, since 0 is a valid slot: in zeroed memory
    // slot 0 would look occupied.
    for (int32_t slot = 0; slot < ADVLOG_DEVICE_SLOT_COUNT; ++slot) {
        manager->entries[slot] = {-1, NULL, NULL};
    }
    manager->first = NULL;
    manager->deviceCount = 0;
    // Until a mask is set for this manager, logMessage reads the global one for each line, so
    // later changes to it take effect here too.
    manager->printMask = ADVLOG_PRINT_MASK_USE_GLOBAL;
    return ADVLOGContextStack_initialize(&manager->contextStack, ADVLOG_CONTEXT_STACK_CAPACITY_DEFAULT);
}

// Built-in devices come from the device pool and go back to it when they leave their slot;
// the application's devices stay the application's.
void ADVLOGLoggerDevice_release(ADVLOGLoggerDevice *device) {
    // The pool is missing before preinit and after finalize, and then there is nowhere to return a
    // buffer to.
    if (device == NULL || ADVLOGLogger_g_state.devicePool == NULL) {
        return;
    }
    if (device->kind == ADVLOG_DEVICE_KIND_BUILTIN_FILE || device->kind == ADVLOG_DEVICE_KIND_BUILTIN_STDIO) {
        REDAFastBufferPool_returnBuffer(ADVLOGLogger_g_state.devicePool, device);
    }
}

void ADVLOGLoggerDeviceMgr_releaseDevices(ADVLOGLoggerDeviceMgr *manager) {
    for (ADVLOGLoggerDeviceEntry *entry = manager->first; entry != NULL;) {
        // The successor is read first because resetting the entry clears its link.
        ADVLOGLoggerDeviceEntry *next = entry->next;
        ADVLOGLoggerDevice_release(entry->device);
        *entry = {-1, NULL, NULL};
        entry = next;
    }
    manager->first = NULL;
    manager->deviceCount = 0;
}

// Puts the device in its slot and keeps the list of used slots sorted by number, which is the
// order in which write visits them. The slot must already be in range; setDevice checks it.
void ADVLOGLoggerDeviceMgr_installDevice(ADVLOGLoggerDeviceMgr *manager, int32_t slot,
                                         ADVLOGLoggerDevice *device) {
    ADVLOGLoggerDeviceEntry *entry = &manager->entries[slot];
    if (entry->slot == slot) {
        // Installing the device that is already there must change nothing: releasing it first
        // could hand its buffer back to the pool while the slot still points to it.
        if (entry->device != device) {
            ADVLOGLoggerDevice_release(entry->device);
            entry->device = device;
        }
        return;
    }
    ADVLOGLoggerDeviceEntry *previous = NULL;
    // Finds the last used slot below the new one. With slots 1 and 5 in use, installing 3 stops at
    // 1, so 3 links to 5 and 1 links to 3; installing 0 finds no predecessor and becomes the head.
    for (ADVLOGLoggerDeviceEntry *e = manager->first; e != NULL && e->slot < slot; e = e->next) {
        previous = e;
    }
    entry->slot = slot;
    entry->device = device;
    if (previous == NULL) {
        entry->next = manager->first;
        manager->first = entry;
    } else {
        entry->next = previous->next;
        previous->next = entry;
    }
    ++manager->deviceCount;
}

// Returns false for a slot that holds nothing, which setDevice passes on as a failure.
bool ADVLOGLoggerDeviceMgr_removeDevice(ADVLOGLoggerDeviceMgr *manager, int32_t slot) {
    ADVLOGLoggerDeviceEntry *entry = &manager->entries[slot];
    if (entry->slot != slot) {
        return false;
    }
    ADVLOGLoggerDeviceEntry **link = &manager->first;
    // The walk needs no end test: an entry whose slot field equals its index is in the list,
    // because installing and removing change both together.
    while (*link != entry) {
        link = &(*link)->next;
    }
    *link = entry->next;
    // Released only after it is unlinked, so the list never leads to a buffer that is back in the
    // pool.
    ADVLOGLoggerDevice_release(entry->device);
    *entry = {-1, NULL, NULL};
    --manager->deviceCount;
    return true;
}

// Workers ------------------------------------------------------------------------------------

ADVLOGLoggerFactoryEntry *ADVLOGLogger_findFactoryEntry(const REDAWorkerFactory *factory) {
    // Walks without a lock: the acquire load of the head shows a new entry fully built, and next
    // does not change after that. Called with NULL, it finds an entry that a removal has freed for
    // reuse.
    for (ADVLOGLoggerFactoryEntry *entry = ADVLOGLogger_g_factories.load(std::memory_order_acquire);
         entry != NULL; entry = entry->next) {
        if (entry->factory.load(std::memory_order_acquire) == factory) {
            return entry;
        }
    }
    return NULL;
}

// The manager object of the worker's factory: the logger's own, or an added factory's; NULL
// for a worker of any other factory.
const REDAObjectPerWorker *ADVLOGLogger_getPerWorkerObject(const REDAWorker *worker) {
    // Without a per-worker object no worker has a manager, so callers that want to write a line
    // fall back to the global one.
    if (worker == NULL || ADVLOGLogger_g_state.perWorkerObject == NULL) {
        return NULL;
    }
    // The common case is decided by one comparison, before the list of added factories is touched.
    if (worker->factory == ADVLOGLogger_g_state.workerFactory) {
        return ADVLOGLogger_g_state.perWorkerObject;
    }
    ADVLOGLoggerFactoryEntry *entry = ADVLOGLogger_findFactoryEntry(worker->factory);
    return entry != NULL ? entry->perWorkerObject.load(std::memory_order_acquire) : NULL;
}

// The worker's manager if it has one; never makes one.
ADVLOGLoggerDeviceMgr *ADVLOGLogger_getExistingManager(REDAWorker *worker) {
    const REDAObjectPerWorker *object = ADVLOGLogger_getPerWorkerObject(worker);
    if (object == NULL) {
        return NULL;
    }
    // The object's index is valid here because the object was looked up through this worker's own
    // factory. The element is NULL while the worker has no manager yet, which callers must expect.
    return (ADVLOGLoggerDeviceMgr *)worker->objects[object->index];
}

// Unlike ADVLOGLogger_getExistingManager, this has the worker's manager created when it is
// missing, through ADVLOGLoggerDeviceMgr_createPerWorker. Entering a context and setting worker
// scope need that; writing a line does not, and so makes no manager.
ADVLOGLoggerDeviceMgr *ADVLOGLogger_assertManager(REDAWorker *worker) {
    const REDAObjectPerWorker *object = ADVLOGLogger_getPerWorkerObject(worker);
    if (object == NULL) {
        return NULL;
    }
    return (ADVLOGLoggerDeviceMgr *)REDAWorker_assertObject(worker, object);
}

// The manager a line of the calling thread goes through: its worker's, else the global one.
ADVLOGLoggerDeviceMgr *ADVLOGLogger_getCurrentManager(REDAWorker **outWorker) {
    *outWorker = ADVLOGLogger_getCurrentWorker();
    ADVLOGLoggerDeviceMgr *manager = ADVLOGLogger_getExistingManager(*outWorker);
    return manager != NULL ? manager : ADVLOGLogger_g_state.globalManager;
}

// Re-entry guard ------------------------------------------------------------------------------

bool ADVLOGLogger_block(void) {
    // Without a key, re-entry could not be detected, so the line is refused.
    if (!ADVLOGLogger_g_state.hasBlockingKey) {
        return false;
    }
    // The key is per thread, so one thread writing a line does not hold up or silence another.
    // Only lines logged from within the write itself, for example by a device, find the mark and
    // are dropped instead of recursing.
    const QAVOsapiThreadTssKey key = ADVLOGLogger_g_state.blockingKey;
    if (QAVOsapiThread_getTssValue(key) == ADVLOGLogger_BLOCKED) {
        return false;
    }
    // If the mark cannot be stored the caller must not go on, since a nested line would then
    // recurse without end.
    return QAVOsapiThread_setTssValue(key, ADVLOGLogger_BLOCKED) == 1;
}

// To be called only after ADVLOGLogger_block returned true. A refused nested call that cleared the
// mark would lift the guard of the outer write still in progress.
void ADVLOGLogger_unblock(void) {
    QAVOsapiThread_setTssValue(ADVLOGLogger_g_state.blockingKey, NULL);
}

// Line building ---------------------------------------------------------------------------

// Appends as much of text as keeps the line within limit characters.
void ADVLOGLogger_append(char *out, int32_t *length, int32_t limit, const char *text) {
    // A line already at or past the limit gets no room, so nothing is added and the length stays.
    // The buffer must hold limit + 1 bytes, the last for the terminator.
    const size_t room = *length < limit ? (size_t)(limit - *length) : 0;
    const size_t count = strnlen(text, room);
    memcpy(out + *length, text, count);
    *length += (int32_t)count;
    out[*length] = '\0';
}

// "[%10.10u.%6.6u]", or "<CLOCK NOT AVAIL>" without a clock or reading.
void ADVLOGLogger_formatTimestamp(char *out, size_t size) {
    // A missing clock, a clock without a getTime function and a failed reading all end in the same
    // placeholder, so the line is still written.
    QAVClock *clock = ADVLOGLogger_g_state.clock;
    QAVClockTime now = QAVClockTime_ZERO;
    if (clock == NULL || clock->getTime == NULL || !clock->getTime(clock, &now)) {
        snprintf(out, size, "<CLOCK NOT AVAIL>");
        return;
    }
    // f * 10^6 / 2^32 rounded, as shifts: 1 - 2^-14 - ... - 2^-5 is close to 10^6 / 2^20.
    const uint32_t f = now.frac;
    // Worked through for half a second: f = 2147483648, the shifted terms add up to 99483648,
    // which leaves 2048000000, and the final shift by 12 gives 500000. Adding 2048, half of 4096,
    // rounds to the nearest microsecond.
    uint32_t microseconds = (f - (f >> 14) - (f >> 13) - (f >> 12) - (f >> 10) - (f >> 9) - (f >> 8) -
                             (f >> 7) - (f >> 5) + 2048) >>
                            12;
    uint32_t seconds = (uint32_t)now.sec;
    // Rounding can reach a full second: f = 0xffffffff gives 1000000, which would print as seven
    // digits, so it becomes 0 and carries into the seconds. An infinite reading is left alone, so
    // its seconds are not changed by a carry.
    if (microseconds >= 1000000 && now.sec != QAVClockTime_INFINITE_SEC) {
        microseconds -= 1000000;
        ++seconds;
    }
    snprintf(out, size, "[%10.10u.%6.6u]", seconds, microseconds);
}

}  // namespace

// Context stacks -------------------------------------------------------------------------------

void ADVLOGContextStack_render(ADVLOGContextStack *stack, char *out, int32_t room) {
    // room counts the terminator. With none at all, out is left untouched, not even terminated.
    if (room <= 0) {
        return;
    }
    const char *end = ADVLOGContextStack_renderCache(stack);
    const size_t length = (size_t)(end - stack->cache);
    const size_t fit = (size_t)room - 1;
    // The extra byte copies the terminator that renderCache has just written.
    if (length <= fit) {
        memcpy(out, stack->cache, length + 1);
        return;
    }
    // When the text is too long its tail is kept, since the innermost contexts are at the end.
    // With room 6 and the cache "abcdefgh", fit is 5, two go to the dots and the last three
    // characters follow: "..fgh". With fit below 2 only dots remain.
    const size_t dots = fit < 2 ? fit : 2;
    memcpy(out, "..", dots);
    memcpy(out + dots, end - (fit - dots), fit - dots);
    out[fit] = '\0';
}

// Line building --------------------------------------------------------------------------------

void ADVLOGLogger_formatLine(char *out, ADVLOGContextStack *stack, uint32_t mask, REDAWorker *worker,
                             const char *message) {
    // Builds time stamp, thread name, contexts, line break and message in that order, each only if
    // its mask bit is set; the message is the exception and always comes. out must hold
    // QAVLog_LINE_SIZE bytes.
    int32_t length = 0;
    out[0] = '\0';
    if ((mask & ADVLOG_PRINT_MASK_TIMESTAMP) != 0) {
        char timestamp[64];
        ADVLOGLogger_formatTimestamp(timestamp, sizeof(timestamp));
        ADVLOGLogger_append(out, &length, ADVLOG_PREFIX_LENGTH_MAX, timestamp);
        ADVLOGLogger_append(out, &length, ADVLOG_PREFIX_LENGTH_MAX, " ");
    }
    if ((mask & ADVLOG_PRINT_MASK_THREAD) != 0) {
        // Both a thread without a worker and a worker without a name show the placeholder.
        const char *name = worker != NULL && worker->name != NULL ? worker->name : "<THREAD?>";
        ADVLOGLogger_append(out, &length, ADVLOG_PREFIX_LENGTH_MAX, name);
        ADVLOGLogger_append(out, &length, ADVLOG_PREFIX_LENGTH_MAX, " ");
    }
    // Three is the length of "\n  ", set aside before the contexts are rendered so that long
    // contexts cannot push the break out of the prefix.
    const int32_t newlineLength = (mask & ADVLOG_PRINT_MASK_NEWLINE) != 0 ? 3 : 0;
    if ((mask & ADVLOG_PRINT_MASK_CONTEXT) != 0 && stack != NULL && stack->depth > 0) {
        ADVLOGLogger_append(out, &length, ADVLOG_PREFIX_LENGTH_MAX, "[");
        // The rendered text leaves room for "]" and the newline within the prefix.
        const int32_t room = ADVLOG_PREFIX_LENGTH_MAX - length - newlineLength;
        // render uses at most room - 1 characters, and the one left over is for "]". With a limit
        // of 255 and length 100, room is 152: 151 characters of text, the bracket and the three of
        // the break end exactly at 255.
        if (room > 1) {
            ADVLOGContextStack_render(stack, out + length, room);
            length += (int32_t)strlen(out + length);
        }
        ADVLOGLogger_append(out, &length, ADVLOG_PREFIX_LENGTH_MAX, "]");
    }
    if (newlineLength != 0) {
        ADVLOGLogger_append(out, &length, ADVLOG_PREFIX_LENGTH_MAX, "\n  ");
    }
    // The message gets what the prefix left of its 255 plus 768: the line stays within 1023.
    ADVLOGLogger_append(out, &length, QAVLog_LINE_SIZE - 1, message != NULL ? message : "");
}

// Device managers ------------------------------------------------------------------------------

void *ADVLOGLoggerDeviceMgr_createPerWorker(void *managerPool, REDAWorker *worker) {
    (void)worker;
    REDAFastBufferPool *pool = (REDAFastBufferPool *)managerPool;
    // The pool arrives as the creation parameter and must be the one destroyPerWorker later gets,
    // since the buffer goes back there. preinit calls this directly, with a NULL worker, for the
    // global manager.
    ADVLOGLoggerDeviceMgr *manager = (ADVLOGLoggerDeviceMgr *)REDAFastBufferPool_getBuffer(pool);
    if (manager == NULL) {
        return NULL;
    }
    if (!ADVLOGLoggerDeviceMgr_initialize(manager)) {
        REDAFastBufferPool_returnBuffer(pool, manager);
        return NULL;
    }
    return manager;
}

void ADVLOGLoggerDeviceMgr_destroyPerWorker(void *manager, void *managerPool, REDAWorker *worker) {
    (void)worker;
    // Mirrors createPerWorker in reverse: what the manager refers to is given up first, its own
    // buffer last. The device pool must still exist at this point for built-in devices to be
    // returned.
    ADVLOGLoggerDeviceMgr *deviceMgr = (ADVLOGLoggerDeviceMgr *)manager;
    ADVLOGLoggerDeviceMgr_releaseDevices(deviceMgr);
    ADVLOGContextStack_finalize(&deviceMgr->contextStack);
    REDAFastBufferPool_returnBuffer((REDAFastBufferPool *)managerPool, deviceMgr);
}

void ADVLOGLoggerDeviceMgr_write(ADVLOGLoggerDeviceMgr *manager, REDAWorker *worker, const char *line) {
    // A worker's manager without devices borrows the global ones. Only the devices are swapped:
    // the line was already formatted with the worker's own mask and contexts. One device of its
    // own is enough to cut the worker off from the global devices.
    if (manager == NULL || manager->deviceCount == 0) {
        manager = ADVLOGLogger_g_state.globalManager;
        if (manager == NULL) {
            return;
        }
    }
    for (ADVLOGLoggerDeviceEntry *entry = manager->first; entry != NULL; entry = entry->next) {
        ADVLOGLoggerDevice *device = entry->device;
        if (device != NULL && device->write != NULL) {
            device->write(device, worker, line);
        }
    }
}

// Built-in devices -------------------------------------------------------------------------------

void ADVLOGLoggerDeviceBuiltin_fileWrite(ADVLOGLoggerDevice *device, REDAWorker *worker, const char *line) {
    (void)worker;
    QAVPortFile *file = (QAVPortFile *)device->parameter;
    // While the logger is attached, this print comes back to logPrint on the same thread and is
    // dropped there by the guard that is already set.
    if (QAVLog_isEnabled(QAVLog_g_maskAdvlog, ADVLOG_SUBMODULE_LOGGER, QAVLog_LEVEL_LOCAL)) {
        QAVLog_print("ADVLOGLoggerDeviceBuiltin_fileWrite=%p\n", (void *)file);
    }
    if (file == NULL) {
        return;
    }
    const size_t length = strlen(line);
    // Reserve the line's bytes first, so that concurrent writers never pass the capacity together.
    uint32_t written = device->bytesWritten.load(std::memory_order_relaxed);
    do {
        // A line is written whole or not at all. With a capacity of 100 and 90 bytes used, 15 more
        // are dropped while a later line of 10 still fits. The sum is formed in 64 bits so that it
        // cannot wrap and slip below the capacity.
        if ((uint64_t)written + length > device->maxCapacity) {
            return;
        }
    } while (!device->bytesWritten.compare_exchange_weak(written, written + (uint32_t)length,
                                                         std::memory_order_relaxed));
    // Reached only with the bytes already counted; the count is not taken back if the write fails.
    QAVPortFile_write(file, line, length);
}

void ADVLOGLoggerDeviceBuiltin_fileClose(ADVLOGLoggerDevice *device) {
    QAVPortFile_close((QAVPortFile *)device->parameter);
    // fileWrite returns on a NULL file, so a line sent after closing is ignored.
    device->parameter = NULL;
}

void ADVLOGLoggerDeviceBuiltin_stdioWrite(ADVLOGLoggerDevice *device, REDAWorker *worker, const char *line) {
    (void)worker;
    // The parameter carries a function and not data; setDeviceBuiltinStdio stores it with the
    // opposite cast.
    QAVLogOutputFunction output = reinterpret_cast<QAVLogOutputFunction>(device->parameter);
    if (output != NULL) {
        output(line);
    }
}

// Lifecycle --------------------------------------------------------------------------------------

int ADVLOGLogger_preinit(void) {
    const char *const METHOD_NAME = "ADVLOGLogger_preinit";
    ADVLOGLoggerState *state = &ADVLOGLogger_g_state;
    // A second call fails and leaves the existing pools alone, because managers and devices in use
    // live in them.
    if (state->managerPool != NULL || state->devicePool != NULL) {
        ADVLOGLogger_logWarning(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "preinit already called; failing");
        return 0;
    }
    state->managerPool =
        REDAFastBufferPool_new((int32_t)sizeof(ADVLOGLoggerDeviceMgr),
                               (int32_t)alignof(ADVLOGLoggerDeviceMgr), &ADVLOGLogger_MANAGER_POOL_PROPERTY);
    state->devicePool =
        REDAFastBufferPool_new((int32_t)sizeof(ADVLOGLoggerDevice), (int32_t)alignof(ADVLOGLoggerDevice),
                               &ADVLOGLogger_DEVICE_POOL_PROPERTY);
    // The global manager is made here and not in init, so global devices can be set after preinit
    // alone, before there is a worker factory.
    if (state->managerPool != NULL && state->devicePool != NULL) {
        state->globalManager =
            (ADVLOGLoggerDeviceMgr *)ADVLOGLoggerDeviceMgr_createPerWorker(state->managerPool, NULL);
    }
    // Covers a failure of either pool as well as of the manager. Both pool pointers are cleared,
    // so a later preinit starts afresh.
    if (state->globalManager == NULL) {
        REDAFastBufferPool_delete(state->managerPool);
        REDAFastBufferPool_delete(state->devicePool);
        state->managerPool = NULL;
        state->devicePool = NULL;
        return 0;
    }
    return 1;
}

int ADVLOGLogger_init(REDAWorkerFactory *workerFactory, const ADVLOGLoggerWorkerAccessor *accessor,
                      QAVClock *clock, QAVOsapiThreadTssFactory *tssFactory) {
    const char *const METHOD_NAME = "ADVLOGLogger_init";
    ADVLOGLoggerState *state = &ADVLOGLogger_g_state;
    // Calling again only warns: the accessor and clock are replaced below, while the pools, the
    // key and a registered per-worker object are kept.
    if (state->workerFactory != NULL) {
        ADVLOGLogger_logWarning(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "warning: was init already called?");
    }
    // preinit is optional for the caller; its work is done here if it has not been done yet.
    if (state->managerPool == NULL && !ADVLOGLogger_preinit()) {
        return 0;
    }
    if (accessor != NULL) {
        state->accessor = *accessor;
    } else {
        state->accessor = {NULL, NULL, NULL};
    }
    // A per-worker object already registered belongs to its factory's workers: keep both.
    if (state->perWorkerObject == NULL) {
        // A second init naming another factory therefore does not move the logger to it; further
        // factories join through ADVLOGLogger_addWorkerFactory.
        state->workerFactory = workerFactory;
    }
    state->clock = clock;
    state->tssFactory = tssFactory != NULL ? tssFactory : QAVOsapiThread_getTssFactory();
    if (!state->hasBlockingKey) {
        if (!QAVOsapiThread_createTssKey(&state->blockingKey, state->tssFactory)) {
            ADVLOGLogger_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "blocking key");
            return 0;
        }
        state->hasBlockingKey = true;
    }
    // Comes after the pools, as the manager pool is handed over both for creating and for
    // destroying the managers.
    if (state->perWorkerObject == NULL && state->workerFactory != NULL) {
        state->perWorkerObject = REDAWorkerFactory_createObjectPerWorker(
            state->workerFactory, "ADVLOGLoggerDeviceMgr", ADVLOGLoggerDeviceMgr_createPerWorker,
            state->managerPool, ADVLOGLoggerDeviceMgr_destroyPerWorker, state->managerPool);
    }
    // With a NULL worker factory this reports failure, although the global manager and the
    // blocking key exist by now. Nothing built so far is undone here; that is left to finalize.
    return state->perWorkerObject != NULL ? 1 : 0;
}

int ADVLOGLogger_addWorkerFactory(REDAWorkerFactory *workerFactory) {
    const char *const METHOD_NAME = "ADVLOGLogger_addWorkerFactory";
    ADVLOGLoggerState *state = &ADVLOGLogger_g_state;
    // These cases need no entry and count as success; the logger's own factory is already served
    // by the object init created.
    if (workerFactory == NULL || state->perWorkerObject == NULL || workerFactory == state->workerFactory) {
        return 1;
    }
    std::lock_guard<std::mutex> lock(ADVLOGLogger_g_factoriesMutex);
    // Searching under the mutex keeps two threads adding the same factory from both registering
    // it.
    if (ADVLOGLogger_findFactoryEntry(workerFactory) != NULL) {
        return 1;
    }
    REDAObjectPerWorker *object = REDAWorkerFactory_createObjectPerWorker(
        workerFactory, "ADVLOGLoggerDeviceMgr", ADVLOGLoggerDeviceMgr_createPerWorker, state->managerPool,
        ADVLOGLoggerDeviceMgr_destroyPerWorker, state->managerPool);
    if (object == NULL) {
        ADVLOGLogger_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "ADVLOGLoggerDeviceMgr");
        return 0;
    }
    // Looks for an entry given up by a removal, so repeated adding and removing does not lengthen
    // the list readers walk.
    ADVLOGLoggerFactoryEntry *entry = ADVLOGLogger_findFactoryEntry(NULL);
    if (entry == NULL) {
        if (QAVOsapiHeap_allocateStructure(&entry, ADVLOGLoggerFactoryEntry) == NULL) {
            REDAWorkerFactory_destroyObjectPerWorker(workerFactory, object);
            ADVLOGLogger_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "worker factory entry");
            return 0;
        }
        // The entry is filled in while no reader can reach it, so the plain order of these stores
        // is free; the release store of the list head is what makes it visible.
        new (entry) ADVLOGLoggerFactoryEntry{{NULL}, {object}, ADVLOGLogger_g_factories.load()};
        entry->factory.store(workerFactory, std::memory_order_relaxed);
        ADVLOGLogger_g_factories.store(entry, std::memory_order_release);
        return 1;
    }
    // A reused entry is already in the list and readers pass over it at this moment, so the order
    // counts: object first, then the factory with release. The other way round, a reader could
    // match the factory and still get the old NULL.
    entry->perWorkerObject.store(object, std::memory_order_relaxed);
    entry->factory.store(workerFactory, std::memory_order_release);
    return 1;
}

void ADVLOGLogger_removeWorkerFactory(REDAWorkerFactory *workerFactory) {
    if (workerFactory == NULL) {
        return;
    }
    std::lock_guard<std::mutex> lock(ADVLOGLogger_g_factoriesMutex);
    ADVLOGLoggerFactoryEntry *entry = ADVLOGLogger_findFactoryEntry(workerFactory);
    if (entry == NULL) {
        return;
    }
    // Taken out before the entry is withdrawn, because it is still needed for the destroy call.
    REDAObjectPerWorker *object = entry->perWorkerObject.load(std::memory_order_relaxed);
    entry->factory.store(NULL, std::memory_order_release);
    REDAWorkerFactory_destroyObjectPerWorker(workerFactory, object);
    // The mutex is held to the end, so no add can pick up the entry between the clearing of its
    // factory and this store and have its new object wiped.
    entry->perWorkerObject.store(NULL, std::memory_order_relaxed);
}

void ADVLOGLogger_finalize(void) {
    const char *const METHOD_NAME = "ADVLOGLogger_finalize";
    ADVLOGLoggerState *state = &ADVLOGLogger_g_state;
    // The core log must stop calling in here before the managers and pools those calls would use
    // are torn down.
    if (state->attached) {
        ADVLOGLogger_detachFromLog();
    }
    {
        std::lock_guard<std::mutex> lock(ADVLOGLogger_g_factoriesMutex);
        ADVLOGLoggerFactoryEntry *entry = ADVLOGLogger_g_factories.exchange(NULL);
        while (entry != NULL) {
            ADVLOGLoggerFactoryEntry *next = entry->next;
            REDAWorkerFactory *factory = entry->factory.load(std::memory_order_relaxed);
            // Entries whose factory was removed earlier have no object left to destroy, only their
            // own memory to free.
            if (factory != NULL) {
                REDAWorkerFactory_destroyObjectPerWorker(factory, entry->perWorkerObject.load());
            }
            // The entry was built with placement new in heap memory, so its destructor is run by
            // hand before the memory is freed.
            entry->~ADVLOGLoggerFactoryEntry();
            QAVOsapiHeap_freeStructure(entry);
            entry = next;
        }
    }
    // Managers go before the pools: destroying one returns its devices and its own buffer to them.
    // The same holds for the worker managers below and those of the added factories above.
    if (state->globalManager != NULL) {
        ADVLOGLoggerDeviceMgr_destroyPerWorker(state->globalManager, state->managerPool, NULL);
        state->globalManager = NULL;
    }
    if (state->perWorkerObject != NULL) {
        REDAWorkerFactory_destroyObjectPerWorker(state->workerFactory, state->perWorkerObject);
        state->perWorkerObject = NULL;
    }
    REDAFastBufferPool_delete(state->managerPool);
    REDAFastBufferPool_delete(state->devicePool);
    if (state->hasBlockingKey && !QAVOsapiThread_deleteTssKey(state->tssFactory, state->blockingKey)) {
        ADVLOGLogger_logWarning(METHOD_NAME, &QAVLOG_DELETION_FAILURE_s, "blocking key");
    }
    *state = {};
}

// Routes the core log's two outputs here: messages to logMessage, which adds a prefix, and prints
// to logPrint, which does not. finalize detaches only when the flag set here is true.
void ADVLOGLogger_attachToLog(void) {
    QAVLog_setOutputFunction(ADVLOGLogger_logMessage);
    QAVLog_setPrintOutputFunction(ADVLOGLogger_logPrint);
    ADVLOGLogger_g_state.attached = true;
}

void ADVLOGLogger_detachFromLog(void) {
    QAVLog_setOutputFunction(NULL);
    QAVLog_setPrintOutputFunction(NULL);
    ADVLOGLogger_g_state.attached = false;
}

// Configuration --------------------------------------------------------------------------------

int ADVLOGLogger_setDevice(int32_t slot, ADVLOGLoggerDevice *device, REDAWorker *worker, int32_t scope) {
    const char *const METHOD_NAME = "ADVLOGLogger_setDevice";
    ADVLOGLoggerState *state = &ADVLOGLogger_g_state;
    // Global scope needs only preinit, while worker scope also needs the factory that init stores.
    if (state->globalManager == NULL || (scope == ADVLOG_SCOPE_WORKER && state->workerFactory == NULL)) {
        ADVLOGLogger_logWarning(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "ADVLOG logger not fully initialized");
        return 0;
    }
    // A negative slot would index outside the slot array just as one above the last.
    if (slot < 0 || slot > ADVLOG_DEVICE_SLOT_MAX) {
        ADVLOGLogger_logWarning(METHOD_NAME, &ADVLOG_LOGGER_INVALID_SLOT_dd, slot, ADVLOG_DEVICE_SLOT_MAX);
        return 0;
    }
    ADVLOGLoggerDeviceMgr *manager = NULL;
    if (scope == ADVLOG_SCOPE_GLOBAL) {
        manager = state->globalManager;
    } else if (scope == ADVLOG_SCOPE_WORKER) {
        // Worker scope may create the manager, since the caller asks for a setting of this
        // worker's own. The remaining scope values only touch a manager that exists and fail
        // otherwise.
        manager = ADVLOGLogger_assertManager(worker);
    } else {
        manager = ADVLOGLogger_getExistingManager(worker);
    }
    if (manager == NULL) {
        ADVLOGLogger_logError(METHOD_NAME, &ADVLOG_LOGGER_GET_FAILURE_s, "logger");
        return 0;
    }
    if (device == NULL) {
        // A NULL device means removal; an already empty slot gives 0.
        return ADVLOGLoggerDeviceMgr_removeDevice(manager, slot) ? 1 : 0;
    }
    ADVLOGLoggerDeviceMgr_installDevice(manager, slot, device);
    return 1;
}

int ADVLOGLogger_setPrintMask(uint32_t mask, REDAWorker *worker, int32_t scope) {
    const char *const METHOD_NAME = "ADVLOGLogger_setPrintMask";
    // Every scope other than worker sets the mask shared by the managers that have none of their
    // own, and cannot fail.
    if (scope != ADVLOG_SCOPE_WORKER) {
        ADVLOGLogger_g_printMask.store(mask, std::memory_order_relaxed);
        return 1;
    }
    ADVLOGLoggerDeviceMgr *manager = ADVLOGLogger_assertManager(worker);
    if (manager == NULL) {
        ADVLOGLogger_logError(METHOD_NAME, &ADVLOG_LOGGER_GET_FAILURE_s, "logger");
        return 0;
    }
    // Passing ADVLOG_PRINT_MASK_USE_GLOBAL undoes an earlier setting and lets the worker follow
    // the global mask again.
    manager->printMask = mask;
    return 1;
}

namespace {

// A device from the pool installed in slot; back to the pool when it cannot be installed.
int ADVLOGLogger_installBuiltinDevice(const char *methodName, int32_t slot, const ADVLOGLoggerDevice &fields,
                                      REDAWorker *worker, int32_t scope) {
    // The new device is fetched before setDevice releases the one it replaces, so for a moment
    // both are taken from the pool.
    void *buffer = REDAFastBufferPool_getBuffer(ADVLOGLogger_g_state.devicePool);
    if (buffer == NULL) {
        ADVLOGLogger_logWarning(methodName, &ADVLOG_LOGGER_GET_FAILURE_s, "built-in device");
        return 0;
    }
    // Built field by field instead of copied, because the byte counter is atomic and cannot be
    // copied. Each installation thus starts counting from zero.
    ADVLOGLoggerDevice *device = new (buffer) ADVLOGLoggerDevice{
        fields.kind, fields.write, fields.close, fields.parameter, fields.maxCapacity, {0}};
    if (!ADVLOGLogger_setDevice(slot, device, worker, scope)) {
        // A failed setDevice has not stored the pointer anywhere, so the buffer can go straight
        // back; after success the slot decides when it is returned.
        REDAFastBufferPool_returnBuffer(ADVLOGLogger_g_state.devicePool, device);
        return 0;
    }
    return 1;
}

}  // namespace

int ADVLOGLogger_setDeviceBuiltinFile(QAVPortFile *file, int32_t maxCapacity, REDAWorker *worker,
                                      int32_t scope) {
    const char *const METHOD_NAME = "ADVLOGLogger_setDeviceBuiltinFile";
    if (ADVLOGLogger_g_state.globalManager == NULL) {
        ADVLOGLogger_logWarning(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "ADVLOG logger not initialized");
        return 0;
    }
    if (file == NULL) {
        ADVLOGLogger_logWarning(METHOD_NAME, &ADVLOG_LOGGER_INVALID_PARAMETER_s, "file == NULL");
        return 0;
    }
    // Rejected before the cast to unsigned below, where -1 would become a limit of about four
    // billion bytes.
    if (maxCapacity <= 0) {
        ADVLOGLogger_logWarning(METHOD_NAME, &ADVLOG_LOGGER_INVALID_PARAMETER_s, "maxCapacity <= 0");
        return 0;
    }
    const ADVLOGLoggerDevice fields = {ADVLOG_DEVICE_KIND_BUILTIN_FILE,
                                       ADVLOGLoggerDeviceBuiltin_fileWrite,
                                       ADVLOGLoggerDeviceBuiltin_fileClose,
                                       file,
                                       (uint32_t)maxCapacity,
                                       {0}};
    // The slot is fixed, so a second file in the same scope replaces the first instead of adding
    // to it.
    return ADVLOGLogger_installBuiltinDevice(METHOD_NAME, ADVLOG_DEVICE_SLOT_BUILTIN_FILE, fields, worker,
                                             scope);
}

namespace {

// The output function is not a resource this device opened, so there is nothing to close.
void ADVLOGLoggerDeviceBuiltin_stdioClose(ADVLOGLoggerDevice *device) {
    (void)device;
}

}  // namespace

int ADVLOGLogger_setDeviceBuiltinStdio(REDAWorker *worker, int32_t scope) {
    const char *const METHOD_NAME = "ADVLOGLogger_setDeviceBuiltinStdio";
    if (ADVLOGLogger_g_state.globalManager == NULL) {
        ADVLOGLogger_logWarning(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "ADVLOG logger not initialized");
        return 0;
    }
    // stdioWrite neither counts bytes nor looks at the capacity, so the value given here limits
    // nothing.
    const ADVLOGLoggerDevice fields = {ADVLOG_DEVICE_KIND_BUILTIN_STDIO,
                                       ADVLOGLoggerDeviceBuiltin_stdioWrite,
                                       ADVLOGLoggerDeviceBuiltin_stdioClose,
                                       reinterpret_cast<void *>(QAVLog_getDefaultOutputFunction()),
                                       0xffffffffu,
                                       {0}};
    return ADVLOGLogger_installBuiltinDevice(METHOD_NAME, ADVLOG_DEVICE_SLOT_BUILTIN_STDIO, fields, worker,
                                             scope);
}

// Contexts and workers ---------------------------------------------------------------------------

REDAWorker *ADVLOGLogger_enterContext(REDAWorker *worker, const QAVLogMessageTemplate *messageTemplate,
                                      int32_t number, const char *text) {
    // Without an accessor the current worker is NULL too; the lookup then yields no manager and
    // nothing is pushed.
    if (worker == NULL) {
        worker = ADVLOGLogger_getCurrentWorker();
    }
    ADVLOGLoggerDeviceMgr *manager = ADVLOGLogger_assertManager(worker);
    if (manager == NULL) {
        return NULL;
    }
    ADVLOGContextStack *stack = &manager->contextStack;
    // A full stack refuses the entry and returns NULL. The caller must then not call leaveContext
    // for it, as that could pop an outer context instead.
    if (stack->depth >= stack->capacity) {
        return NULL;
    }
    // Nothing is formatted yet: the NULL end marks the entry for rendering when a line first needs
    // it. Only pointers are stored, so template and text must stay valid until the entry is
    // popped.
    stack->entries[stack->depth++] = {messageTemplate, number, text, NULL};
    return worker;
}

int ADVLOGLogger_leaveContext(REDAWorker *worker, const QAVLogMessageTemplate *expectedTemplate) {
    if (worker == NULL) {
        worker = ADVLOGLogger_getCurrentWorker();
    }
    // Looks up without creating: a worker that has no manager cannot have entered a context.
    ADVLOGLoggerDeviceMgr *manager = ADVLOGLogger_getExistingManager(worker);
    if (manager == NULL) {
        return 0;
    }
    ADVLOGContextStack *stack = &manager->contextStack;
    if (stack->depth < 1 || stack->depth > stack->capacity) {
        return 0;
    }
    ADVLOGContextEntry *top = &stack->entries[stack->depth - 1];
    // Codes are compared, not addresses, so two templates with the same code match. On a mismatch
    // the stack stays as it was; a NULL expectation pops whatever is on top.
    if (expectedTemplate != NULL &&
        (top->messageTemplate == NULL || top->messageTemplate->code != expectedTemplate->code)) {
        return 0;
    }
    --stack->depth;
    // The popped text leaves the cache: it ends where the entry below ends.
    char *start = stack->depth > 0 ? stack->entries[stack->depth - 1].end : stack->cache;
    // With "a|b" cached, popping "b" puts the terminator at the end of "a" and so removes the
    // separator too. An entry never rendered has a NULL end and left nothing to cut.
    if (start != NULL && top->end != NULL) {
        *start = '\0';
    }
    top->end = NULL;
    return 1;
}

REDAWorker *ADVLOGLogger_getCurrentWorker(void) {
    ADVLOGLoggerWorkerAccessor *accessor = &ADVLOGLogger_g_state.accessor;
    return accessor->getWorker != NULL ? accessor->getWorker(accessor) : NULL;
}

int ADVLOGLogger_setCurrentWorker(REDAWorker *worker) {
    ADVLOGLoggerWorkerAccessor *accessor = &ADVLOGLogger_g_state.accessor;
    // Reports 0 if no accessor was given to init or it cannot store a worker.
    if (accessor->setWorker == NULL) {
        return 0;
    }
    accessor->setWorker(accessor, worker);
    return 1;
}

// Core log outputs -----------------------------------------------------------------------------

void ADVLOGLogger_logMessage(const char *line) {
    // A refused line is dropped without notice, as reporting it would mean logging again.
    if (!ADVLOGLogger_block()) {
        return;
    }
    REDAWorker *worker = NULL;
    ADVLOGLoggerDeviceMgr *manager = ADVLOGLogger_getCurrentManager(&worker);
    if (manager != NULL) {
        // Read once, so the whole line is built with one mask even if another thread changes the
        // global one meanwhile.
        const uint32_t mask = manager->printMask == ADVLOG_PRINT_MASK_USE_GLOBAL
                                  ? ADVLOGLogger_g_printMask.load(std::memory_order_relaxed)
                                  : manager->printMask;
        // On the stack, so threads logging at the same time share no buffer. Its size is one more
        // than the limit formatLine keeps to, which leaves room for the terminator.
        char out[QAVLog_LINE_SIZE];
        ADVLOGLogger_formatLine(out, &manager->contextStack, mask, worker, line);
        ADVLOGLoggerDeviceMgr_write(manager, worker, out);
    }
    ADVLOGLogger_unblock();
}

void ADVLOGLogger_logPrint(const char *line) {
    if (!ADVLOGLogger_block()) {
        return;
    }
    REDAWorker *worker = NULL;
    ADVLOGLoggerDeviceMgr *manager = ADVLOGLogger_getCurrentManager(&worker);
    // The text goes to the devices as it is, so print mask and contexts have no effect here. A
    // NULL line is skipped, whereas logMessage would still write its prefix.
    if (manager != NULL && line != NULL) {
        ADVLOGLoggerDeviceMgr_write(manager, worker, line);
    }
    ADVLOGLogger_unblock();
}
