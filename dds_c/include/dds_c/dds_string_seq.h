#pragma once
/* Operations of DDS_StringSeq beyond the generic sequence ones: the delimited text form of a
 * string list (transport aliases, partition names, discovery peers, profile URLs), a reader of
 * such a list from a file or an environment variable, and the small tests that the QoS
 * consistency checks and comparisons use.
 *
 * Delimited form: the strings in index order, each followed by the delimiter, the last
 * delimiter replaced by the terminating NUL; an empty sequence is the empty string. There is no
 * escaping, so a string that holds the delimiter reads back as two. A trailing delimiter adds no
 * empty token: with ',' the text "a," holds one token, ",a" two (the first empty), "," one
 * (empty) and "" none. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/dds_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Joins the strings into buffer (size octets, at least 1). 0 OK; 3 BAD_PARAMETER for a NULL
 * string element, a NULL sequence or buffer or a size of 0; 5 OUT_OF_RESOURCES when the text does
 * not fit. On failure the buffer holds the empty string, never a partial list. */
DDS_ReturnCode_t DDS_StringSeq_to_delimited_string(struct DDS_StringSeq *self, char *buffer,
                                                   DDS_UnsignedLong size, char delimiter);

/* Splits text into the sequence, one element per token; NULL or a text without tokens empties it
 * (the maximum is kept). An owned sequence grows to exactly the token count when it is smaller.
 * A loaned sequence must already hold as many slots, and each of its elements receives a token
 * only when the string already there is at least as long as the token (its length is the only
 * size a caller's string shows); otherwise 5 OUT_OF_RESOURCES and no string is written. 0 OK. */
DDS_ReturnCode_t DDS_StringSeq_from_delimited_string(struct DDS_StringSeq *self, const char *text,
                                                     char delimiter);

/* The list held by the file fileName (runs of white space become single delimiters, text from
 * commentChar to the end of a line is dropped) when it can be opened, else by the environment
 * variable variableName, split at delimiter. 0 OK; 11 NO_DATA when neither gives a value (the
 * sequence is left unchanged) or the value cannot be stored. */
DDS_ReturnCode_t DDS_StringSeq_from_environment_variable_or_file(struct DDS_StringSeq *self,
                                                                 const char *variableName,
                                                                 const char *fileName, char delimiter,
                                                                 char commentChar);

/* TRUE when one of the first length elements is NULL. */
DDS_Boolean DDS_StringSeq_has_null_elementI(struct DDS_StringSeq *self);
/* TRUE when one of the first length elements is the empty string (NULL elements are not empty). */
DDS_Boolean DDS_StringSeq_has_empty_elementI(struct DDS_StringSeq *self);
/* TRUE when both have the same length and, index by index, both elements are NULL or both are
 * equal strings. */
DDS_Boolean DDS_StringSeq_equalsI(struct DDS_StringSeq *self, struct DDS_StringSeq *other);

#ifdef __cplusplus
}
#endif
