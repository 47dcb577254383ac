// The presentation layer's view of an octet sequence.
//
// To read a QoS back, a caller points the view into the sequence's own buffer (after raising
// its maximum), lets the presentation layer fill the view in place, then converts the view back:
// a view that still describes the sequence is recognized and nothing is copied. Any other view
// is copied octet by octet into the sequence, which never grows here.

#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/types/dds_log.h"

int DDS_OctetSeq_ensure_maximumI(DDS_OctetSeq *seq, DDS_Long maximum) {
    if (DDS_OctetSeq_get_maximum(seq) >= maximum) {
        return 0;
    }
    return DDS_OctetSeq_set_maximum(seq, maximum) ? 0 : 1;
}

int DDS_OctetSeq_to_presentation_sequenceI(DDS_OctetSeq *seq, PRESSequenceOctet *view) {
    DDS_Octet *buffer = DDS_OctetSeq_get_contiguous_bufferI(seq);
    view->buffer = buffer;
    view->maximum = buffer != NULL ? DDS_OctetSeq_get_maximum(seq) : 0;
    view->length = buffer != NULL ? DDS_OctetSeq_get_length(seq) : 0;
    return 0;
}

int DDS_OctetSeq_from_presentation_sequenceI(DDS_OctetSeq *seq, const PRESSequenceOctet *view) {
    const char *const methodName = "DDS_OctetSeq_from_presentation_sequenceI";
    if (view->buffer == DDS_OctetSeq_get_contiguous_bufferI(seq) &&
        view->maximum == DDS_OctetSeq_get_maximum(seq) && view->length == DDS_OctetSeq_get_length(seq)) {
        return 0;
    }
    if (!DDS_OctetSeq_set_length(seq, view->length)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_SET_FAILURE_s,
                     view->length == 0 ? "length to 0" : "length");
        return 1;
    }
    if (view->length > 0 && view->buffer == NULL) {
        return 1;  // a view that claims octets it does not hold: nothing can be reached
    }
    int result = 0;
    for (DDS_Long i = 0; i < view->length; ++i) {
        DDS_Octet *octet = DDS_OctetSeq_get_reference(seq, i);
        if (octet == NULL) {
            result = 1;  // the other octets still arrive
            continue;
        }
        *octet = view->buffer[i];
    }
    return result;
}
