#pragma once
// The sample information sequence as the reader's read, take and loan return use it, several
// times per call. On an initialized sequence the public operations come down to a few field
// reads and stores, done here in line; a sequence without the magic goes through the public
// operations, which warn, initialize it and log what they refuse, as before.

#include "dds_c/dds_sample_info_seq.h"

// Initializes self as its length getter would (with that getter's warning) unless it is
// initialized already; after it the fields read as the public getters would give them.
inline void DDS_SampleInfoSeq_initializeIfNeededI(DDS_SampleInfoSeq *self) {
    if (self->init_magic != DDS_SEQUENCE_MAGIC_NUMBER) {
        (void)DDS_SampleInfoSeq_get_length(self);
    }
}

// DDS_SampleInfoSeq_loan_discontiguous(self, buffer, count, count) and, when it lends, the two
// read tokens stored.
inline DDS_Boolean DDS_SampleInfoSeq_lendI(DDS_SampleInfoSeq *self, DDS_SampleInfo **buffer, DDS_Long count,
                                           void *token1, void *token2) {
    if (self->init_magic == DDS_SEQUENCE_MAGIC_NUMBER && self->maximum == 0 && count >= 0 &&
        (count == 0 || buffer != nullptr)) {
        self->maximum = count;
        self->owned = DDS_BOOLEAN_FALSE;
        self->discontiguous_buffer = buffer;
        self->length = count;
    } else if (!DDS_SampleInfoSeq_loan_discontiguous(self, buffer, count, count)) {
        return DDS_BOOLEAN_FALSE;
    }
    self->read_token1 = token1;
    self->read_token2 = token2;
    return DDS_BOOLEAN_TRUE;
}

// What DDS_SampleInfoSeq_get_read_tokenI writes.
inline void DDS_SampleInfoSeq_readTokensI(DDS_SampleInfoSeq *self, void **token1, void **token2) {
    if (self->init_magic != DDS_SEQUENCE_MAGIC_NUMBER) {
        DDS_SampleInfoSeq_get_read_tokenI(self, token1, token2);
        return;
    }
    *token1 = self->read_token1;
    *token2 = self->read_token2;
}

// The end of a loan: *buffer and *maximum what it lent, then DDS_SampleInfoSeq_unloan and, when
// that succeeds, the read tokens cleared. False (logged by unloan) for a sequence holding no loan.
inline bool DDS_SampleInfoSeq_endLoanI(DDS_SampleInfoSeq *self, DDS_SampleInfo ***buffer, DDS_Long *maximum) {
    if (self->init_magic != DDS_SEQUENCE_MAGIC_NUMBER || self->owned) {
        *buffer = DDS_SampleInfoSeq_get_discontiguous_bufferI(self);
        *maximum = DDS_SampleInfoSeq_get_maximum(self);
        if (!DDS_SampleInfoSeq_unloan(self)) {
            return false;
        }
        DDS_SampleInfoSeq_set_read_tokenI(self, nullptr, nullptr);
        return true;
    }
    *buffer = self->discontiguous_buffer;
    *maximum = self->maximum;
    // As unloan leaves a sequence: empty, owned, the lender's buffer and elements untouched.
    self->contiguous_buffer = nullptr;
    self->discontiguous_buffer = nullptr;
    self->maximum = 0;
    self->length = 0;
    self->owned = DDS_BOOLEAN_TRUE;
    self->read_token1 = nullptr;
    self->read_token2 = nullptr;
    return true;
}
