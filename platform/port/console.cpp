/*
 * Writes each log line to standard output and flushes it immediately.
 */
#include "platform/port/console.h"

#include <cstdio>

bool QAVPortConsole_open(void) {
    return true;
}

void QAVPortConsole_write(const char *line) {
    fputs(line, stdout);
    fflush(stdout);
}
