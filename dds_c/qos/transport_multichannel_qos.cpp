// The multi-channel policy of a data writer: its channels and the name of its filter class.
//
// The filter name is either one of the built-in name constants, shared and never freed, or a
// string the policy owns. Every place that replaces or releases the name tells the two apart by
// the pointer, so a built-in name copied from another policy turns into an owned duplicate.

#include <cstring>

#include "dds_c/dds_channel_settings.h"
#include "dds_c/dds_locator.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_transport_qos.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/locator_channel.h"

namespace {

// Characters of a filter name, the NUL not counted, must stay below this.
constexpr size_t DDS_MULTICHANNEL_FILTER_NAME_LENGTH_LIMIT = 256;
// Multicast settings of one channel: one presentation locator list holds four locators.
constexpr DDS_Long DDS_MULTICHANNEL_MULTICAST_SETTINGS_MAX = 4;

// Compares addresses, not text: a heap string spelling the same name as a constant still counts as
// owned and has to be freed.
bool DDSMultiChannel_isBuiltinName(const char *name) {
    return name == DDS_SQLFILTER_NAME || name == DDS_STRINGMATCHFILTER_NAME;
}

// Clears the pointer after the release, so that a later release or copy cannot reach the old
// string again. A built-in name is only forgotten.
void DDSMultiChannel_releaseName(DDS_MultiChannelQosPolicy *policy) {
    if (!DDSMultiChannel_isBuiltinName(policy->filter_name)) {
        DDS_String_free(policy->filter_name);
    }
    policy->filter_name = nullptr;
}

// Overwrites the name without releasing it, so the policy must be raw storage or already
// finalized; an owned string still held here would leak. The cast only drops const to fit the
// field: nobody may write through this pointer, and the release recognises it by address.
void DDSMultiChannel_setInitial(DDS_MultiChannelQosPolicy *policy) {
    DDS_ChannelSettingsSeq_initialize(&policy->channels);
    policy->filter_name = const_cast<char *>(DDS_STRINGMATCHFILTER_NAME);
}

// The name of from in self: kept when equal, else an owned duplicate (NULL stays NULL). False
// when the duplicate could not be made (self then has no name).
bool DDSMultiChannel_copyName(DDS_MultiChannelQosPolicy *self, const char *fromName) {
    // This test must come before the release. When a policy is copied onto itself both pointers
    // are the same string, and releasing first would leave the duplicate reading freed memory.
    // Equal text also keeps a shared built-in pointer as it is, without an allocation.
    if (self->filter_name != nullptr && fromName != nullptr && strcmp(self->filter_name, fromName) == 0) {
        return true;
    }
    DDSMultiChannel_releaseName(self);
    if (fromName == nullptr) {
        return true;
    }
    // Reached with a differing name. For example, self holds DDS_STRINGMATCHFILTER_NAME and the
    // source DDS_SQLFILTER_NAME: the old constant is dropped unfreed, and self gets a heap copy
    // that the pointer test later sees as owned.
    self->filter_name = DDS_String_dup(fromName);
    return self->filter_name != nullptr;
}

void DDSMultiChannel_logInconsistent(const char *text) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, "DDS_MultiChannelQosPolicy_is_consistentI",
                 &DDS_LOG_FAILURE_s, text);
}

// The per-channel rules, in their order; the text of the first broken one, else nullptr.
const char *DDSMultiChannel_channelProblem(DDS_ChannelSettings_t *channel,
                                           const DDSMultiChannelLimits *limits) {
    // Has to stay the first rule, since the later ones read through channel and take the length of
    // its expression. An empty expression is accepted; only a NULL one is refused.
    if (channel == nullptr || channel->filter_expression == nullptr) {
        return "bad structure";
    }
    if (DDS_TransportMulticastSettingsSeq_get_length(&channel->multicast_settings) >
        DDS_MULTICHANNEL_MULTICAST_SETTINGS_MAX) {
        return "too many locators";
    }
    // A negative limit means unlimited, and testing the sign first also keeps it from turning into
    // a huge size_t in the cast. The limit itself is allowed: with 256, an expression of 256
    // characters passes and one of 257 fails; with 0, only an empty expression passes.
    if (limits->channelFilterExpressionMaxLength >= 0 &&
        strlen(channel->filter_expression) > static_cast<size_t>(limits->channelFilterExpressionMaxLength)) {
        return "filter expression too long";
    }
    return nullptr;
}

}  // namespace

extern "C" DDS_ReturnCode_t DDS_MultiChannelQosPolicy_initialize(DDS_MultiChannelQosPolicy *self) {
    if (self == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, "DDS_MultiChannelQosPolicy_initialize",
                     &DDS_LOG_FAILURE_s, "bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDSMultiChannel_setInitial(self);
    return DDS_RETCODE_OK;
}

// Gives the same starting state as initialize, with no channels and the built-in string-match
// name, and like it releases nothing the policy held before.
extern "C" DDS_ReturnCode_t DDS_MultiChannelQosPolicy_det_default(DDS_MultiChannelQosPolicy *self) {
    if (self == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, "DDS_MultiChannelQosPolicy_det_default",
                     &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDSMultiChannel_setInitial(self);
    return DDS_RETCODE_OK;
}

extern "C" DDS_MultiChannelQosPolicy *DDS_MultiChannelQosPolicy_copy(DDS_MultiChannelQosPolicy *self,
                                                                     const DDS_MultiChannelQosPolicy *from) {
    const char *const METHOD_NAME = "DDS_MultiChannelQosPolicy_copy";
    if (self == nullptr || from == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_FAILURE_s,
                     "bad parameter");
        return nullptr;
    }
    // The name goes first and the channels are copied only if that worked. There is no rollback:
    // when the channel copy fails, self already carries the new name, so a caller that gets
    // nullptr must not take self as unchanged.
    if (!DDSMultiChannel_copyName(self, from->filter_name) ||
        DDS_ChannelSettingsSeq_copy(&self->channels, &from->channels) == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_FAILURE_s,
                     "copy policy");
        return nullptr;
    }
    return self;
}

extern "C" DDS_ReturnCode_t DDS_MultiChannelQosPolicy_finalize(DDS_MultiChannelQosPolicy *self) {
    if (self == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, "DDS_MultiChannelQosPolicy_finalize",
                     &DDS_LOG_FAILURE_s, "bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDSMultiChannel_releaseName(self);
    // A loaned channel buffer belongs to its lender, so only an owned sequence is finalized.
    // Either way the policy ends without a filter name, and needs initialize before it can be used
    // as a default policy again.
    if (DDS_ChannelSettingsSeq_has_ownership(&self->channels)) {
        DDS_ChannelSettingsSeq_finalize(&self->channels);
    } else {
        // The lender keeps its buffer; the policy only lets go of it.
        memset(&self->channels, 0, sizeof(self->channels));
        DDS_ChannelSettingsSeq_initialize(&self->channels);
    }
    return DDS_RETCODE_OK;
}

extern "C" DDS_Boolean DDS_MultiChannelQosPolicy_is_equalI(const DDS_MultiChannelQosPolicy *left,
                                                           const DDS_MultiChannelQosPolicy *right) {
    if (left == nullptr || right == nullptr) {
        // With at least one side NULL this is true only when both are.
        return left == right;
    }
    // Names are compared by text, with the pointer test as a shortcut for a shared constant. A
    // built-in name and its owned duplicate therefore count as equal, as they must after a copy.
    if (left->filter_name != nullptr && right->filter_name != nullptr &&
        left->filter_name != right->filter_name && strcmp(left->filter_name, right->filter_name) != 0) {
        return DDS_BOOLEAN_FALSE;
    }
    // The casts are there because the sequence function takes non-const arguments.
    return DDS_ChannelSettingsSeq_equals(const_cast<DDS_ChannelSettingsSeq *>(&left->channels),
                                         const_cast<DDS_ChannelSettingsSeq *>(&right->channels));
}

DDS_Boolean DDS_MultiChannelQosPolicy_is_consistentI(DDS_MultiChannelQosPolicy *self,
                                                     const DDSMultiChannelLimits *limits) {
    if (self == nullptr || limits == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, "DDS_MultiChannelQosPolicy_is_consistentI",
                     &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_Long count = DDS_ChannelSettingsSeq_get_length(&self->channels);
    // Without channels the other rules do not matter, so a policy with a NULL or overlong filter
    // name is still consistent as long as its sequence is empty.
    if (count == 0) {
        return DDS_BOOLEAN_TRUE;
    }
    const char *problem = nullptr;
    // The policy-wide rules form one chain, so the NULL test protects the strlen after it. A
    // negative channel limit means unlimited; otherwise a limit of 8 accepts 8 channels and
    // refuses 9. The name bound is exclusive: 255 characters pass, 256 do not.
    if (limits->channelSeqMaxLength >= 0 && count > limits->channelSeqMaxLength) {
        problem = "too many locators";
    } else if (self->filter_name == nullptr) {
        problem = "filter name NULL";
    } else if (strlen(self->filter_name) >= DDS_MULTICHANNEL_FILTER_NAME_LENGTH_LIMIT) {
        problem = "filter name too long";
    }
    // The loop runs only while nothing is broken, so a policy-wide problem skips the channels and
    // the first bad channel ends the scan. One call logs at most one problem.
    for (DDS_Long i = 0; i < count && problem == nullptr; ++i) {
        problem =
            DDSMultiChannel_channelProblem(DDS_ChannelSettingsSeq_get_reference(&self->channels, i), limits);
    }
    if (problem != nullptr) {
        DDSMultiChannel_logInconsistent(problem);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_ReturnCode_t DDS_MultiChannelQosPolicy_to_presentation_qos_property(
    DDS_MultiChannelQosPolicy *self, PRESLocatorFilterQosProperty *property, DDS_Long domainId,
    const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports, QAVNetioConfigurator *configurator,
    REDAWorker *worker) {
    if (self == nullptr || property == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING,
                     "DDS_MultiChannelQosPolicy_to_presentation_qos_property", &DDS_LOG_BAD_PARAMETER_s,
                     self == nullptr ? "self" : "dst");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Only self and property are checked here; the remaining arguments go on as given, and the
    // sequence conversion's result is returned unchanged.
    return DDS_ChannelSettingsSeq_to_presentation_sequence(&self->channels, self->filter_name, property,
                                                           domainId, ports, enabledTransports, configurator,
                                                           worker);
}
