#pragma once
// Threads, thread-local storage, sleeping and the last system error, over pthreads.
//
// What callers rely on:
// - QAVPortThread_start starts a joinable thread. Every started thread must be
//   either joined or detached exactly once, else its stack is never reclaimed;
//   after either, its handle must not be used again.
// - A stack size of 0 is the system default; any other is raised to at least
//   PTHREAD_STACK_MIN and rounded up to whole pages.
// - Only the first 15 characters of a name reach the system (the kernel's limit);
//   callers keep the full name themselves.
// - Priorities: the system priority (the values of the portable priority table) maps
//   to nothing for ordinary threads. Only QAVPortThread_setRealtimePriority changes
//   the scheduling, and only where the process is permitted to (EPERM otherwise;
//   the caller warns and goes on).
// - QAVPortThread_sleep sleeps at least the milliseconds asked (signals do not cut
//   it short); 0 only yields the processor; QAVPort_WAIT_FOREVER never returns.
// - Failing calls also store their error number (an errno value) as the calling
//   thread's last error.

#include <cstdint>

#include "platform/port/sync.h"

typedef unsigned long QAVPortThreadHandle;  // a pthread_t
typedef unsigned int QAVPortTlsKey;         // a pthread_key_t
typedef void *(*QAVPortThreadEntry)(void *argument);

// 0, or an errno value.
int QAVPortThread_start(QAVPortThreadHandle *outHandle, int32_t stackSize, QAVPortThreadEntry entry,
                        void *argument);
int QAVPortThread_join(QAVPortThreadHandle handle, void **outResult);
int QAVPortThread_detach(QAVPortThreadHandle handle);
QAVPortThreadHandle QAVPortThread_self(void);
// The calling thread's system-wide id (the kernel's thread id, as /proc/self/task lists it);
// unlike a handle it is a small number that tells threads apart in names and logs.
uint32_t QAVPortThread_getId(void);
int QAVPortThread_setName(QAVPortThreadHandle handle, const char *name);
// The processors the calling thread may run on (its affinity); 1 when that cannot be read.
int32_t QAVPortThread_getProcessorCount(void);

// systemPriority: -15 idle, -2 lowest, -1 below normal, 0 unchanged, 1 above
// normal, 2 highest, 15 time critical. Applies to the calling thread.
int QAVPortThread_setPriority(int32_t systemPriority);
// SCHED_FIFO at a level spread over the system's range by systemPriority; 0 changes nothing.
int QAVPortThread_setRealtimePriority(int32_t systemPriority);

void QAVPortThread_sleep(uint32_t milliseconds);

// 0, or an errno value (EAGAIN when the system has no key left).
int QAVPortTls_createKey(QAVPortTlsKey *outKey);
int QAVPortTls_deleteKey(QAVPortTlsKey key);
int QAVPortTls_setValue(QAVPortTlsKey key, void *value);
// NULL for a thread that never set one.
void *QAVPortTls_getValue(QAVPortTlsKey key);

int QAVPort_getLastError(void);
void QAVPort_setLastError(int error);
