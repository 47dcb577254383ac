#pragma once
// Filling a caller's sequence from a presentation table, shared by the participant's lists of
// local entities and of discovered ones. An owned sequence is first grown to the table's count; a
// loaned one keeps its maximum, and filling it past that is the caller's out-of-resources case,
// while an owned one running out means the count changed under the table's lock: an error.

#include "dds_c/dds_basic.h"
#include "dds_c/types/dds_log.h"

template <typename Seq, typename T>
struct DDSParticipantListFill {
    // The family's operations (DDS_PublisherSeq_get_maximum, ...).
    struct Family {
        DDS_Long (*get_maximum)(Seq *);
        DDS_Boolean (*set_maximum)(Seq *, DDS_Long);
        DDS_Long (*get_length)(Seq *);
        DDS_Boolean (*set_length)(Seq *, DDS_Long);
        DDS_Boolean (*has_ownership)(Seq *);
        T *(*get_reference)(Seq *, DDS_Long);
    };
    const Family &family;
    Seq *sequence;
    const char *methodName;
    const char *inconsistentText;  // logged when an owned sequence runs out

    // Grows an owned sequence whose maximum is below count, then empties it. FALSE (logged) when
    // it cannot grow.
    bool prepare(int32_t count) {
        if (family.has_ownership(sequence) && family.get_maximum(sequence) < count &&
            !family.set_maximum(sequence, count)) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_SET_FAILURE_s,
                         "maximum");
            return false;
        }
        family.set_length(sequence, 0);
        return true;
    }

    // Appends one element: DDS_RETCODE_OK, or the overflow result (logged).
    DDS_ReturnCode_t append(const T &element) {
        const DDS_Long length = family.get_length(sequence);
        if (length >= family.get_maximum(sequence)) {
            if (!family.has_ownership(sequence)) {
                DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_FAILURE_s,
                             "sequence out of space");
                return DDS_RETCODE_OUT_OF_RESOURCES;
            }
            DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_FAILURE_s,
                         inconsistentText);
            return DDS_RETCODE_ERROR;
        }
        if (!family.set_length(sequence, length + 1)) {
            return DDS_RETCODE_ERROR;
        }
        *family.get_reference(sequence, length) = element;
        return DDS_RETCODE_OK;
    }
};

#define DDS_PARTICIPANT_LIST_FAMILY(Seq)                                                               \
    {                                                                                                  \
        Seq##_get_maximum, Seq##_set_maximum, Seq##_get_length, Seq##_set_length, Seq##_has_ownership, \
            Seq##_get_reference                                                                        \
    }
