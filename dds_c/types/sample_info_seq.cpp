// The sample information sequence and its read tokens. The tokens are plain pointers compared for
// identity by the reader's loan return; this file only keeps them. They follow the record's
// lazy initialization like every other operation on a sequence, so a zero-filled record yields
// NULL tokens after its warning.

#include "dds_c/dds_sample_info_seq.h"

#include "dds_c/types/dds_log.h"
#include "dds_c/types/sequence_impl.h"

DDS_SEQUENCE_DEFINE(DDS_SampleInfoSeq, DDS_SampleInfo, DDSPlainElement<DDS_SampleInfo>);

namespace {

// NULL self is refused; a record without the magic is initialized (tokens NULL) with the
// sequences' warning under the caller's name.
bool DDS_SampleInfoSeq_checkAndInitialize(DDS_SampleInfoSeq *self, const char *method) {
    if (self == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s,
                     "self");
        return false;
    }
    if (self->init_magic != DDS_SEQUENCE_MAGIC_NUMBER) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_WARNING, method,
                     &DDS_LOG_SEQUENCE_NOT_INITIALIZED);
        DDS_SampleInfoSeq_initialize(self);
    }
    return true;
}

}  // namespace

void DDS_SampleInfoSeq_get_read_tokenI(DDS_SampleInfoSeq *self, void **token1, void **token2) {
    static const char *const METHOD_NAME = "DDS_SampleInfoSeq_get_read_tokenI";
    if (!DDS_SampleInfoSeq_checkAndInitialize(self, METHOD_NAME)) {
        return;
    }
    // The caller's variables keep what they held.
    if (token1 == nullptr || token2 == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s,
                     "token (NULL)");
        return;
    }
    *token1 = self->read_token1;
    *token2 = self->read_token2;
}

void DDS_SampleInfoSeq_set_read_tokenI(DDS_SampleInfoSeq *self, void *token1, void *token2) {
    if (!DDS_SampleInfoSeq_checkAndInitialize(self, "DDS_SampleInfoSeq_set_read_tokenI")) {
        return;
    }
    self->read_token1 = token1;
    self->read_token2 = token2;
}
