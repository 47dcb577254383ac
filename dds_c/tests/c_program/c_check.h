/* The checks of the C programs: a failed one is printed with its place and counted, and the
 * program goes on so that one run shows every failure; main exits non-zero when any was counted. */
#ifndef VORN_DDS_C_TESTS_C_CHECK_H
#define VORN_DDS_C_TESTS_C_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(condition)                                                    \
    do {                                                                    \
        if (!(condition)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                     \
        }                                                                   \
    } while (0)

#endif
