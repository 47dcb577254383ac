#pragma once
/* The DDS strings: every string a DDS record owns lives in a string block of the heap, allocated
 * and freed only through these helpers, so that any part of the API may free a string another
 * part allocated. A NULL pointer is a valid value that means no string. */

#include <stddef.h>

#include "dds_c/dds_basic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An empty string with room for length characters (length + 1 zero octets), or NULL. */
char *DDS_String_alloc(size_t length);

/* NULL is ignored. */
void DDS_String_free(char *string);

/* A new copy, or NULL for a NULL string or when the heap refuses. */
char *DDS_String_dup(const char *string);

/* Makes *string_ptr a copy of source, reusing its block; a NULL source frees the string and
 * leaves NULL. Returns the new *string_ptr, or NULL (the old string stays on failure). */
char *DDS_String_replace(char **string_ptr, const char *source);

/* Copies source into the existing string *destination when it fits its capacity octets (the
 * terminating zero included), else refuses (logged under method_name, result NULL, destination
 * untouched); duplicates source when *destination is NULL. A NULL source frees *destination,
 * which must then be a DDS string, and leaves NULL. Returns *destination. */
char *DDS_String_copy_or_dupI(char **destination, size_t capacity, const char *source,
                              const char *method_name, const char *what);

/* Allocates length + 1 zero octets into a NULL *string; a string already there is kept as it is.
 * FALSE when the heap refuses. */
DDS_Boolean DDS_String_ensure_allocatedI(char **string, size_t length, const char *method_name,
                                         const char *what);

/* End the string at its first ',' (or '|') and return what follows, or NULL, leaving the
 * string untouched, when there is none: called again on the result, they walk a list. */
char *DDS_String_cut_at_commaI(char *string);
char *DDS_String_cut_at_barI(char *string);

#ifdef __cplusplus
}
#endif
