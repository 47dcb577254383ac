#pragma once
// Threads of the middleware, thread-specific storage and the thread factory.
//
// Every middleware thread is made through a QAVOsapiThreadFactory, so that an
// application can supply its own thread creation. The default factory starts
// system threads with QAVOsapiThread_new: the new thread runs no user code before
// its creator has finished registering it (handle and name stored).
//
// A thread made by QAVOsapiThread_new is joinable until its record is handed to
// QAVOsapiThread_join or to QAVOsapiThreadFactory_defaultDestroyThread: join waits
// for it, destroy detaches it (it is neither stopped nor waited for, and the system
// reclaims it when it ends). Either is done exactly once per record, by its owner.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/osapi/semaphore.h"
#include "platform/port/thread.h"

// Thread options (the DDS thread-settings kind mask).
constexpr uint32_t DDS_THREAD_SETTINGS_FLOATING_POINT = 0x1;
constexpr uint32_t DDS_THREAD_SETTINGS_STDIO = 0x2;
constexpr uint32_t DDS_THREAD_SETTINGS_REALTIME_PRIORITY = 0x8;
constexpr uint32_t DDS_THREAD_SETTINGS_PRIORITY_ENFORCE = 0x10;
// The options of the middleware's own threads: standard I/O and priority enforcement.
constexpr uint32_t QAVOsapiThread_OPTIONS_DEFAULT =
    DDS_THREAD_SETTINGS_STDIO | DDS_THREAD_SETTINGS_PRIORITY_ENFORCE;

// Portable priorities accepted by QAVOsapiThreadChild_setPriority (the others in
// -15..15, and anything outside, are rejected).
constexpr int32_t QAVOsapiThread_PRIORITY_IDLE = -15;  // also -3
constexpr int32_t QAVOsapiThread_PRIORITY_LOWEST = -2;
constexpr int32_t QAVOsapiThread_PRIORITY_BELOW_NORMAL = -1;
constexpr int32_t QAVOsapiThread_PRIORITY_DEFAULT = 0;  // unchanged
constexpr int32_t QAVOsapiThread_PRIORITY_ABOVE_NORMAL = 1;
constexpr int32_t QAVOsapiThread_PRIORITY_HIGHEST = 2;
constexpr int32_t QAVOsapiThread_PRIORITY_TIME_CRITICAL = 15;  // also 3

// Submodule bits of QAVLog_g_maskOsapi.
constexpr uint32_t QAVOsapi_SUBMODULE_THREAD = 0x10;
constexpr uint32_t QAVOsapi_SUBMODULE_THREAD_FACTORY = 0x80;

// The function a thread runs; its result is the thread's exit value.
typedef void *(*QAVOsapiThreadFunction)(void *parameter);

struct QAVOsapiThread {
    QAVPortThreadHandle handle;
    char *name;        // the full name, owned; NULL when none was given
    int32_t joinable;  // 1 until the thread is joined or detached
};

// Start-up record, owned by the new thread once it runs.
struct QAVOsapiThreadChild {
    QAVOsapiSemaphore *semaphore;  // binary, created not given; the creator gives it
    uint32_t options;
    int32_t priority;  // portable
    QAVOsapiThreadFunction function;
    void *parameter;
};

struct QAVOsapiThreadFactory;

typedef QAVOsapiThread *(*QAVOsapiThreadFactoryCreateThreadFunction)(
    QAVOsapiThreadFactory *factory, const char *name, int32_t priority, uint32_t options, int32_t stackSize,
    const QAVOsapiCpuBitmap *cpuBitmap, QAVOsapiThreadFunction function, void *parameter);
typedef int (*QAVOsapiThreadFactoryDestroyThreadFunction)(QAVOsapiThreadFactory *factory,
                                                          QAVOsapiThread *thread);

struct QAVOsapiThreadFactory {
    QAVOsapiThreadFactoryCreateThreadFunction createThread;
    QAVOsapiThreadFactoryDestroyThreadFunction destroyThread;
    void *parameter;
};

// stackSize 0 is the system default. The name (full length) is kept in the record
// and its first 15 characters become the system's name of the thread; the CPU
// bitmap is accepted and not used. Options: DDS_THREAD_SETTINGS_REALTIME_PRIORITY
// asks for real-time scheduling at the priority, where the process may have it
// (otherwise a warning and the thread runs as usual).
QAVOsapiThread *QAVOsapiThread_new(const char *name, int32_t priority, uint32_t options, int32_t stackSize,
                                   const QAVOsapiCpuBitmap *cpuBitmap, QAVOsapiThreadFunction function,
                                   void *parameter);
QAVOsapiThread *QAVOsapiThread_allocate(void);
// Waits until the thread has ended; outResult (may be NULL) gets its function's
// result. 1 on success; 0 when the record was already joined or detached, or on a
// system failure. The record stays allocated.
int QAVOsapiThread_join(QAVOsapiThread *thread, void **outResult);

QAVOsapiThreadChild *QAVOsapiThreadChild_new(uint32_t options, int32_t priority,
                                             QAVOsapiThreadFunction function, void *parameter);
// Entry point of every new thread; the argument is its QAVOsapiThreadChild.
void *QAVOsapiThreadChild_onSpawned(void *child);
// Applies a portable priority to the calling thread; 1 on success, 0 when rejected or failed.
int QAVOsapiThreadChild_setPriority(int32_t priority);

// NULL or infinite: forever. Returns 1.
int QAVOsapiThread_sleep(const QAVClockTime *duration);
// Gives the processor to another thread ready to run on it, if any.
void QAVOsapiThread_yield(void);
// The processors the calling thread may run on (at least 1).
int32_t QAVOsapiThread_getProcessorCount(void);
// The milliseconds QAVOsapiThread_sleep sleeps: 0xffffffff for forever, 0 for a
// zero or negative duration (a yield), at least 10 for any positive duration.
uint32_t QAVOsapiThread_getSleepMilliseconds(const QAVClockTime *duration);

QAVOsapiThreadFactory *QAVOsapiThreadFactory_new(QAVOsapiThreadFactoryCreateThreadFunction createThread,
                                                 QAVOsapiThreadFactoryDestroyThreadFunction destroyThread,
                                                 void *parameter);
void QAVOsapiThreadFactory_delete(QAVOsapiThreadFactory *factory);
QAVOsapiThread *QAVOsapiThreadFactory_createThread(QAVOsapiThreadFactory *factory, const char *name,
                                                   int32_t priority, uint32_t options, int32_t stackSize,
                                                   const QAVOsapiCpuBitmap *cpuBitmap,
                                                   QAVOsapiThreadFunction function, void *parameter);
// 0 without calling the factory when thread is NULL.
int QAVOsapiThreadFactory_destroyThread(QAVOsapiThreadFactory *factory, QAVOsapiThread *thread);
QAVOsapiThreadFactory *QAVOsapiThreadFactory_newDefault(void);
QAVOsapiThread *QAVOsapiThreadFactory_defaultCreateThread(QAVOsapiThreadFactory *factory, const char *name,
                                                          int32_t priority, uint32_t options,
                                                          int32_t stackSize,
                                                          const QAVOsapiCpuBitmap *cpuBitmap,
                                                          QAVOsapiThreadFunction function, void *parameter);
// Frees the record, detaching the thread unless it was joined; returns 1.
int QAVOsapiThreadFactory_defaultDestroyThread(QAVOsapiThreadFactory *factory, QAVOsapiThread *thread);

// Thread-specific storage: one pointer per thread and key.
struct QAVOsapiThreadTssFactory {
    int32_t reserved;  // the factory has no state
};
typedef QAVPortTlsKey QAVOsapiThreadTssKey;

QAVOsapiThreadTssFactory *QAVOsapiThread_getTssFactory(void);
// 1 on success, 0 when the system has no key left.
int QAVOsapiThread_createTssKey(QAVOsapiThreadTssKey *outKey, QAVOsapiThreadTssFactory *tssFactory);
int QAVOsapiThread_deleteTssKey(QAVOsapiThreadTssFactory *tssFactory, QAVOsapiThreadTssKey key);
int QAVOsapiThread_setTssValue(QAVOsapiThreadTssKey key, void *value);
// NULL for a thread that never set one.
void *QAVOsapiThread_getTssValue(QAVOsapiThreadTssKey key);
