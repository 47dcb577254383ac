#pragma once
// Test guard: finishes a started cursor when the scope ends, so that a failing ASSERT between a
// start and its finish leaves no cursor started and no table lock held for the fixture's
// tear-down or the next test. Declared right after a start that succeeded; finishing a cursor
// the test has already finished does nothing more.

#include "platform/reda/cursor.h"

class CursorFinishGuard {
public:
    explicit CursorFinishGuard(REDACursor *cursor) : cursor_(cursor) {}
    ~CursorFinishGuard() { REDACursor_finish(cursor_); }
    CursorFinishGuard(const CursorFinishGuard &) = delete;
    CursorFinishGuard &operator=(const CursorFinishGuard &) = delete;

private:
    REDACursor *cursor_;
};
