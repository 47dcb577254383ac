#pragma once
// This process, other processes and the environment.
//
// What callers rely on:
// - QAVPortProcess_exists answers whether the id names a process (kill(pid, 0)): a
//   process of another user exists (EPERM), a gone one does not (ESRCH). A child that
//   ended but was not reaped still exists. Ids 0 and below name process groups and
//   are answered false.
// - QAVPortProcess_getExecutablePath reads /proc/self/exe.
// - QAVPortEnvironment_get returns the process environment's own storage: copy it
//   before any other thread may change the environment.

#include <cstdint>

int32_t QAVPortProcess_getId(void);
bool QAVPortProcess_exists(int32_t processId);
// The path's length, terminated within size octets; -1 when unreadable or too long.
int32_t QAVPortProcess_getExecutablePath(char *buffer, int32_t size);

// NULL when the variable is not set.
const char *QAVPortEnvironment_get(const char *name);
