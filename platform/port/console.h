#pragma once
// The console that log lines go to by default.
//
// Callers rely on: open is called once per process before the first write and tells
// whether lines can be shown at all; write puts the line out unchanged and at once
// (no buffering that a crash could swallow). On Linux the process already has its
// standard output, so there is nothing to allocate.

bool QAVPortConsole_open(void);
void QAVPortConsole_write(const char *line);
