#pragma once
// The readers whose condition triggers a walk over matches marked, fired once the walk is done
// with them. The list lives in the walk's own record and holds a fixed number of readers, so
// no walk allocates for it: a walk that marks more fires the readers it holds as soon as it is
// between two of its steps (no reader's area claimed) and goes on. Firing early is harmless: a
// reader marked again later in the walk is noted again and fired again at its end.

#include <cstdint>

#include "platform/reda/weak_reference.h"

struct REDACursor;
struct REDAWorker;

struct PRESPsServicePendingTriggers {
    static constexpr int32_t CAPACITY = 32;
    REDAWeakReference readers[CAPACITY];
    int32_t count;  // 0 in a zero-initialised list
};

// Notes the reader once, however often it is noted before the list is fired. False, logged as a
// broken precondition under methodName, when the list is full: the walk fires a full list
// between its steps, and a step notes at most one reader.
bool PRESPsServicePendingTriggers_note(PRESPsServicePendingTriggers *pending,
                                       const REDAWeakReference &readerWR, const char *methodName);
bool PRESPsServicePendingTriggers_isFull(const PRESPsServicePendingTriggers *pending);
// Fires the pending condition triggers of every reader noted that is still there, through
// readerCursor (a started cursor on "pres psReader" standing on no claimed area), and empties the
// list. A reader whose area cannot be claimed is logged and left.
void PRESPsServicePendingTriggers_fire(PRESPsServicePendingTriggers *pending, REDACursor *readerCursor,
                                       const char *methodName, REDAWorker *worker);
// The same, only when the list is full: called by a walk between two of its steps.
void PRESPsServicePendingTriggers_fireWhenFull(PRESPsServicePendingTriggers *pending,
                                               REDACursor *readerCursor, const char *methodName,
                                               REDAWorker *worker);
