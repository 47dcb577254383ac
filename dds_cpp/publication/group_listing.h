#pragma once
// Filling a sequence of typed writers or readers from a publisher's or subscriber's C iteration:
// the part the two groups share. The caller has begun the iteration (the group is locked) and ends
// it whatever this returns.

#include "dds_cpp/entity/cpp_log.h"

// seq: DDSDataWriterSeq or DDSDataReaderSeq. next(&error) gives the next typed entity through
// *typed (false at the end or on an iterator error, reported in *error). Returns the listing's code.
template <class Seq, class Next>
DDS_ReturnCode_t DDSGroup_fillSequenceI(Seq &seq, DDS_Long count, bool was_owned, Next next,
                                        uint32_t submodule, const char *method, const char *typed_getter,
                                        const char *next_getter, const char *inconsistent) {
    if (was_owned && count > seq.maximum() && !seq.maximum(count)) {
        DDSLog_logIf(submodule, QAVLog_LEVEL_ERROR, method, &DDS_LOG_SET_FAILURE_s, "maximum");
        return DDS_RETCODE_ERROR;
    }
    seq.length(0);
    for (;;) {
        DDS_ReturnCode_t error = DDS_RETCODE_OK;
        bool found = false;
        auto *typed = next(&error, &found);
        if (!found) {
            if (error != DDS_RETCODE_OK) {
                DDSLog_logIf(submodule, QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_FAILURE_s, next_getter);
                return error;
            }
            return DDS_RETCODE_OK;
        }
        const DDS_Long length = seq.length();
        if (length >= seq.maximum()) {
            if (!seq.has_ownership()) {
                DDSLog_logIf(submodule, QAVLog_LEVEL_WARNING, method, &DDS_LOG_FAILURE_s,
                             "sequence out of space");
                return DDS_RETCODE_OUT_OF_RESOURCES;
            }
            DDSLog_logIf(submodule, QAVLog_LEVEL_ERROR, method, &DDS_LOG_FAILURE_s, inconsistent);
            return DDS_RETCODE_ERROR;
        }
        if (typed == nullptr) {
            DDSLog_logIf(submodule, QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_FAILURE_s, typed_getter);
            return DDS_RETCODE_ERROR;
        }
        seq.length(length + 1);
        seq[length] = typed;
    }
}
