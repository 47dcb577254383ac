#pragma once
// Dynamic libraries, over dlopen.
//
// What callers rely on:
// - QAVPortLibrary_open passes the file name to the loader unchanged: a name without
//   a slash is looked up only in the loader's own paths (the executable's run path,
//   LD_LIBRARY_PATH, the system's cache and directories), never in the working
//   directory; a name with a slash is opened as that path. Symbols are resolved at
//   once and kept local to the library.
// - After a failing call, QAVPortLibrary_getErrorText on the same thread gives the
//   loader's reason (dlerror), or "" when it gave none. It is valid until the next
//   library call of that thread.

// The handle, or NULL.
void *QAVPortLibrary_open(const char *fileName);
// 0, or -1.
int QAVPortLibrary_close(void *handle);
// The symbol's address, or NULL (also for a symbol whose value is NULL).
void *QAVPortLibrary_getSymbol(void *handle, const char *symbol);
const char *QAVPortLibrary_getErrorText(void);
