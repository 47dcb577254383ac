#pragma once
/* The sample information sequence that read and take fill beside the data sequence. C99 and C++.
 *
 * When the caller passes empty sequences, the reader lends both of them arrays of pointers into
 * its own storage and records the loan in the information sequence's two read tokens: the
 * lending reader and the pointer array lent to the data sequence. Returning the loan requires
 * both tokens to match, so a loan goes back to the reader that made it, with the data sequence
 * it was made with. The tokens survive DDS_SampleInfoSeq_unloan; the return clears them. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_sequence.h"

#ifdef __cplusplus
extern "C" {
#endif

DDS_SEQUENCE_DECLARE(DDS_SampleInfoSeq, DDS_SampleInfo);

/* Writes the two tokens (NULL when no loan is outstanding). A NULL output is logged and nothing
 * is written. */
void DDS_SampleInfoSeq_get_read_tokenI(DDS_SampleInfoSeq *self, void **token1, void **token2);
/* Stores the two tokens: the lending reader and the data sequence's pointer array. */
void DDS_SampleInfoSeq_set_read_tokenI(DDS_SampleInfoSeq *self, void *token1, void *token2);

#ifdef __cplusplus
}
#endif
