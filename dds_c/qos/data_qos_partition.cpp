// The partition policy: a list of names that the presentation layer keeps as one text, the
// names joined by ','. That is why no name may hold a ',' and why the participant bounds the
// names by their joined length.
//
// The text coming back may be a remote entity's: it is read within the length and capacity the
// view gives, never up to a terminator it may not have.

#include <cstring>
#include <string>

#include "dds_c/dds_string_seq.h"
#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/types/dds_log.h"

namespace {

const QAVLogMessageTemplate DDS_DATA_QOS_LOG_TEXT_s = {0x020F4900, "%s\n"};

DDS_Boolean DDSPartitionQos_reportInconsistent(const char *text) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, "DDS_PartitionQosPolicy_is_consistent",
                 &DDS_DATA_QOS_LOG_TEXT_s, text);
    return DDS_BOOLEAN_FALSE;
}

// The text of a presentation partition, or false when its length overruns the room it claims
// (-1 and 0 both mean no text).
bool DDSPartitionQos_presentationText(const PRESPartitionQosPolicy *pres, std::string *text) {
    text->clear();
    if (pres->length <= 0) {
        return true;
    }
    if (pres->buffer == nullptr || pres->length >= pres->maximum) {
        return false;  // the terminator needs an octet of the capacity too
    }
    const size_t octets = strnlen(pres->buffer, static_cast<size_t>(pres->length));
    text->assign(pres->buffer, octets);
    return true;
}

}  // namespace

extern "C" DDS_ReturnCode_t DDS_PartitionQosPolicy_initialize(DDS_PartitionQosPolicy *self) {
    if (self == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, "DDS_PartitionQosPolicy_initialize",
                     &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_StringSeq_initialize(&self->name);
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_PartitionQosPolicy_finalize(DDS_PartitionQosPolicy *self) {
    if (self == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, "DDS_PartitionQosPolicy_finalize",
                     &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // A loaned list is refused by the sequence, which logs that it does not own the buffer.
    return DDS_StringSeq_finalize(&self->name) ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
}

extern "C" DDS_PartitionQosPolicy *DDS_PartitionQosPolicy_copy(DDS_PartitionQosPolicy *self,
                                                               const DDS_PartitionQosPolicy *from) {
    const char *const METHOD_NAME = "DDS_PartitionQosPolicy_copy";
    if (self == nullptr || from == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     self == nullptr ? "self" : "from");
        return nullptr;
    }
    if (DDS_StringSeq_copy(&self->name, &from->name) == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s,
                     "name");
        return nullptr;
    }
    return self;
}

extern "C" DDS_Boolean DDS_PartitionQosPolicy_is_consistent(const DDS_PartitionQosPolicy *self,
                                                            DDS_Long max_partitions,
                                                            DDS_Long max_cumulative_characters) {
    if (self == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, "DDS_PartitionQosPolicy_is_consistent",
                     &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // The sequence operations take a non-const record; they only read it here.
    DDS_StringSeq *names = const_cast<DDS_StringSeq *>(&self->name);
    const DDS_Long count = DDS_StringSeq_get_length(names);
    if (count > max_partitions) {
        return DDSPartitionQos_reportInconsistent("too many partitions");
    }
    int64_t cumulative = 0;  // each name and its separator; wide so that no list can wrap it
    for (DDS_Long i = 0; i < count; ++i) {
        const char *name = DDS_StringSeq_get(names, i);
        if (name == nullptr) {
            return DDSPartitionQos_reportInconsistent("NULL partition name");
        }
        if (strchr(name, ',') != nullptr) {
            return DDSPartitionQos_reportInconsistent("illegal character in partition name");
        }
        cumulative += static_cast<int64_t>(strlen(name)) + 1;
        if (cumulative > max_cumulative_characters) {
            return DDSPartitionQos_reportInconsistent("total length > max_partition_cumulative_characters");
        }
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_ReturnCode_t DDS_PartitionQosPolicy_to_presentation_policy(DDS_PartitionQosPolicy *self,
                                                               PRESPartitionQosPolicy *pres) {
    if (DDS_StringSeq_get_length(&self->name) == 0) {
        if (pres->buffer != nullptr && pres->maximum > 0) {
            pres->buffer[0] = '\0';
        }
        pres->length = 0;
        return DDS_RETCODE_OK;
    }
    const DDS_UnsignedLong capacity = pres->maximum > 0 ? static_cast<DDS_UnsignedLong>(pres->maximum) : 0;
    const DDS_ReturnCode_t result =
        DDS_StringSeq_to_delimited_string(&self->name, pres->buffer, capacity, ',');
    if (result != DDS_RETCODE_OK) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR,
                     "DDS_PartitionQosPolicy_to_presentation_policy", &DDS_LOG_SET_FAILURE_s,
                     "partition QoS policy");
        pres->length = 0;  // the join left the empty text, or there is no buffer to hold any
        return result;
    }
    pres->length = static_cast<int32_t>(strlen(pres->buffer));
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_PartitionQosPolicy_from_presentation_policy(DDS_PartitionQosPolicy *self,
                                                                 const PRESPartitionQosPolicy *pres) {
    std::string text;
    if (!DDSPartitionQos_presentationText(pres, &text)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR,
                     "DDS_PartitionQosPolicy_from_presentation_policy", &DDS_LOG_GET_FAILURE_s,
                     "partition QoS policy");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDS_StringSeq_from_delimited_string(&self->name, text.c_str(), ',');
}

namespace {

// Puts the text to cut into characters: the presentation text when it has a length, else what
// characters holds already. False when it does not fit.
bool DDSPartitionQos_fillCharacters(const PRESPartitionQosPolicy *pres, char *characters,
                                    size_t characterSize) {
    if (characters == nullptr || characterSize == 0) {
        return false;
    }
    if (pres->length == -1) {
        return memchr(characters, '\0', characterSize) != nullptr;
    }
    std::string text;
    if (!DDSPartitionQos_presentationText(pres, &text) || text.size() + 1 > characterSize) {
        return false;
    }
    memcpy(characters, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

int DDS_PartitionQosPolicy_from_presentation_policy_w_loansI(DDS_PartitionQosPolicy *self,
                                                             const PRESPartitionQosPolicy *pres,
                                                             char **elementBuffer, DDS_Long length,
                                                             DDS_Long maximum, char *characters,
                                                             size_t characterSize) {
    if (!DDS_StringSeq_loan_contiguous(&self->name, elementBuffer, length, maximum)) {
        return 1;
    }
    if (!DDSPartitionQos_fillCharacters(pres, characters, characterSize)) {
        DDS_StringSeq_set_length(&self->name, 0);
        return 1;
    }
    // Tokens as the delimited form reads them: no text has none, and a trailing ',' adds no
    // empty last name.
    DDS_Long tokens = 0;
    char *token = characters[0] != '\0' ? characters : nullptr;
    while (token != nullptr) {
        char *next = DDS_String_cut_at_commaI(token);
        if (next != nullptr && next[0] == '\0') {
            next = nullptr;
        }
        if (tokens >= length) {
            DDS_StringSeq_set_length(&self->name, tokens);
            return 1;
        }
        elementBuffer[tokens++] = token;
        token = next;
    }
    DDS_StringSeq_set_length(&self->name, tokens);
    return 0;
}
