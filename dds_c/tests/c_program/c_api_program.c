/* A C99 program over the C API: it proves that the public headers compile as C and that the
 * API links and runs from C. Exits 0 when every check holds, else prints the failed check. */

#include <stdio.h>

#include "dds_c/dds_basic.h"
#include "dds_c/dds_sequence.h"

static int failures = 0;

#define CHECK(condition)                                          \
    do {                                                          \
        if (!(condition)) {                                       \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                           \
        }                                                         \
    } while (0)

int main(void) {
    DDS_Sequence empty = DDS_SEQUENCE_INITIALIZER;
    CHECK(empty.init_magic == DDS_SEQUENCE_MAGIC_NUMBER);
    CHECK(empty.owned == DDS_BOOLEAN_TRUE);
    return failures == 0 ? 0 : 1;
}
