#pragma once
// The cursor steps every service of the reliability engine takes the same way: starting the
// worker's cursor of a table (locking it when asked) with the failure logged under the
// caller's name and submodule, and finishing the started cursors in reverse order on every
// exit of a scope.

#include <cstdint>

#include "platform/reda/weak_reference.h"

struct REDACursor;
struct REDACursorPerWorker;
struct REDADatabase;
struct REDAWorker;

class COMMENDCursorGuard {
public:
    COMMENDCursorGuard() = default;
    COMMENDCursorGuard(const COMMENDCursorGuard &) = delete;
    COMMENDCursorGuard &operator=(const COMMENDCursorGuard &) = delete;
    ~COMMENDCursorGuard() { finishAll(); }
    void push(REDACursor *cursor);
    // Finishes every cursor pushed, the last first.
    void finishAll();

private:
    REDACursor *cursors_[8] = {};  // a service holds at most one cursor per table and role
    int32_t count_ = 0;
};

// The worker's cursor of the handle, started, locked when asked and pushed on the guard; NULL,
// logged ("!start %s\n", "!lock %s\n" with the table's name), when it cannot be.
REDACursor *COMMENDCursor_start(COMMENDCursorGuard &guard, REDACursorPerWorker *cursorPerWorker,
                                const char *tableName, bool lock, uint32_t submodule, const char *methodName,
                                REDAWorker *worker);

// Removes a table through a cursor bound for the purpose: for the undoing of a creation that
// got no further than the table.
void COMMENDTable_removeByReference(REDADatabase *database, const REDAWeakReference *tableWR,
                                    REDAWorker *worker);
