// The bounds of the data writer's own policies and the consistency and support checks of the
// whole record.
//
// Each check is one table of rules walked in order: a rule that fails is warned about with its
// one or two names and ends the walk, so exactly the first broken rule is reported and a rule
// is changed in one place. A rule without names stands for a check that logs its own message.

#include <cstring>

#include "dds_c/dds_channel_settings.h"
#include "dds_c/dds_locator.h"
#include "dds_c/dds_writer_qos.h"
#include "dds_c/qos/discovery_config_qos_presentation.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/qos/writer_qos_presentation.h"
#include "dds_c/types/dds_log.h"

namespace {

// Answers two questions about a data writer's QoS: whether its values agree with one another, and
// whether the configured history plugin can serve what is switched on. The whole-record check
// packs the QoS, the participant and the writer flag into one subject and gives it to the shared
// table walk. Some of its rules call the public protocol, resource-limit and batch checks below,
// so a broken nested field is warned about first and the enclosing policy's name after it. Limits
// that come from the participant are skipped when it supplies none. The support check stands
// apart: it uses no table and can log two errors in one call.
const QAVLogMessageTemplate DDS_WRITER_QOS_LOG_UNSUPPORTED_s = {0x020F8D00, "unsupported %s\n"};

// One rule of a check: holds() is true when the rule is kept; otherwise the rule is reported
// with first (and second, for a pair) unless first is NULL.
template <typename Subject>
struct DDSWriterQosRule {
    // A plain function pointer, so a rule can be a named function or a lambda without captures;
    // whatever a rule needs has to come in through the subject.
    bool (*holds)(const Subject &subject);
    // With first alone the message is about one policy, with second as well it is about a
    // conflicting pair. A rule that sets second but leaves first NULL would log nothing.
    const char *first;
    const char *second;
};

// N is deduced from the table, so a rule can be added or removed without updating a count. The
// subject type must match the table's, and methodName is what appears in the warning as the
// reporting method.
template <typename Subject, size_t N>
DDS_Boolean DDSWriterQos_checkRules(const char *methodName, uint32_t submodule, const Subject &subject,
                                    const DDSWriterQosRule<Subject> (&rules)[N]) {
    for (const DDSWriterQosRule<Subject> &rule : rules) {
        // Rules after a broken one are not evaluated, so a later rule may rely on what the earlier
        // ones established.
        if (rule.holds(subject)) {
            continue;
        }
        if (rule.first != nullptr && rule.second == nullptr) {
            DDSLog_logIf(submodule, QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_INCONSISTENT_POLICY_s,
                         rule.first);
        } else if (rule.first != nullptr) {
            DDSLog_logIf(submodule, QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_INCONSISTENT_POLICIES_ss,
                         rule.first, rule.second);
        }
        // Reached for an unnamed rule too: the missing names suppress the message here, not the
        // failure.
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Both ends are included: with bounds 1 and 10000, the values 1 and 10000 pass while 0 and 10001
// fail.
bool DDSWriterQos_within(DDS_Long value, DDS_Long minimum, DDS_Long maximum) {
    return value >= minimum && value <= maximum;
}

// A limit that is -1 (unlimited) or within its bounds.
bool DDSWriterQos_unlimitedOrWithin(DDS_Long value, DDS_Long minimum, DDS_Long maximum) {
    // Only the exact unlimited value escapes the bounds. With a minimum of 1, -1 passes but -2 and
    // 0 do not.
    return value == DDS_LENGTH_UNLIMITED || DDSWriterQos_within(value, minimum, maximum);
}

// ---- writer resource limits ----

using Limits = DDS_DataWriterResourceLimitsQosPolicy;

// Shared by the initial and the maximum thread count, so the two cannot drift apart in their upper
// bound.
constexpr DDS_Long DDS_WRITER_BLOCKING_THREADS_MAX = 10000;
constexpr DDS_Long DDS_WRITER_REMOTE_READER_FILTERS_MAX = 32;
constexpr DDS_Long DDS_WRITER_BATCHES_MAX = 100000000;

// Each initial value is checked before its maximum is compared with it, and the maximum's own
// bounds come last. With 5 initial threads, a maximum of 3 is reported as a conflict with the
// initial count, while 20000 passes that comparison and is reported alone.
constexpr DDSWriterQosRule<Limits> DDS_WRITER_RESOURCE_LIMITS_RULES[] = {
    {[](const Limits &l) {
         return DDSWriterQos_within(l.initial_concurrent_blocking_threads, 1,
                                    DDS_WRITER_BLOCKING_THREADS_MAX);
     },
     "initial_concurrent_blocking_threads", nullptr},
    {[](const Limits &l) {
         // A negative maximum is let through because there is no finite ceiling to compare with.
         // The next rule then separates -1, which is allowed, from other negative values such as
         // -2, which are not.
         return l.max_concurrent_blocking_threads < 0 ||
                l.max_concurrent_blocking_threads >= l.initial_concurrent_blocking_threads;
     },
     "max_concurrent_blocking_threads", "initial_concurrent_blocking_threads"},
    {[](const Limits &l) {
         // Catches what the pair rule lets pass: negative values other than -1, and finite values
         // above the upper bound.
         return DDSWriterQos_unlimitedOrWithin(l.max_concurrent_blocking_threads, 1,
                                               DDS_WRITER_BLOCKING_THREADS_MAX);
     },
     "max_concurrent_blocking_threads", nullptr},
    {[](const Limits &l) {
         // Zero is allowed here, unlike for the thread and batch counts, but unlimited is not: -1
         // lies below the minimum of 0.
         return DDSWriterQos_within(l.max_remote_reader_filters, 0, DDS_WRITER_REMOTE_READER_FILTERS_MAX);
     },
     "max_remote_reader_filters", nullptr},
    {[](const Limits &l) { return DDSWriterQos_within(l.initial_batches, 1, DDS_WRITER_BATCHES_MAX); },
     "initial_batches", nullptr},
    {[](const Limits &l) { return l.max_batches < 0 || l.max_batches >= l.initial_batches; }, "max_batches",
     "initial_batches"},
    {[](const Limits &l) { return DDSWriterQos_unlimitedOrWithin(l.max_batches, 1, DDS_WRITER_BATCHES_MAX); },
     "max_batches", nullptr},
};

// ---- batch ----

constexpr DDS_Long DDS_BATCH_META_DATA_BYTES_MIN = 8;

// Walked only for an enabled batch, because DDS_BatchQosPolicy_is_consistentI returns before it
// otherwise.
constexpr DDSWriterQosRule<DDS_BatchQosPolicy> DDS_BATCH_RULES[] = {
    {[](const DDS_BatchQosPolicy &b) {
         // At least one of the two limits has to be finite, otherwise neither size nor sample
         // count would ever close a batch. 1024 bytes with unlimited samples passes; -1 for both
         // fails and names both fields.
         return !(b.max_data_bytes == DDS_LENGTH_UNLIMITED && b.max_samples == DDS_LENGTH_UNLIMITED);
     },
     "max_data_bytes", "max_samples"},
    {[](const DDS_BatchQosPolicy &b) {
         // Rejects zero as well as negative values other than unlimited, so 0 and -2 fail while 1
         // passes.
         return b.max_data_bytes == DDS_LENGTH_UNLIMITED || b.max_data_bytes > 0;
     },
     "max_data_bytes", nullptr},
    {[](const DDS_BatchQosPolicy &b) {
         // A finite limit has to reach the minimum of 8: 7 is refused, 8 is accepted.
         return b.max_meta_data_bytes == DDS_LENGTH_UNLIMITED ||
                b.max_meta_data_bytes >= DDS_BATCH_META_DATA_BYTES_MIN;
     },
     "max_meta_data_bytes", nullptr},
    {[](const DDS_BatchQosPolicy &b) { return b.max_samples == DDS_LENGTH_UNLIMITED || b.max_samples > 0; },
     "max_samples", nullptr},
};

// ---- the whole record ----

struct DDSWriterQosSubject {
    // Must not be NULL: the rules dereference it without a test, and
    // DDS_DataWriterQos_is_consistentI refuses NULL before it builds the subject.
    const DDS_DataWriterQos *qos;
    // Supplies the resource limits, the presentation participant and the worker. Rules that read
    // it have to allow for NULL.
    const DDSEntityQosParticipant *participant;  // may be NULL
    // NULL and a true value both let the object id rule pass; only a flag that is present and
    // false makes that rule look at the channels.
    const DDS_Boolean *writerFlag;               // may be NULL
};

const DDS_RtpsReliableWriterProtocol_t &DDSWriterQos_reliable(const DDSWriterQosSubject &s) {
    return s.qos->protocol.rtps_reliable_writer;
}

bool DDSWriterQos_batching(const DDSWriterQosSubject &s) {
    return s.qos->batch.enable != DDS_BOOLEAN_FALSE;
}

DDS_Long DDSWriterQos_channelCount(const DDSWriterQosSubject &s) {
    return DDS_ChannelSettingsSeq_get_length(
        const_cast<DDS_ChannelSettingsSeq *>(&s.qos->multi_channel.channels));
}

// Gives NULL both when there is no participant and when the participant has no limits, so callers
// need a single test.
const DDS_DomainParticipantResourceLimitsQosPolicy *DDSWriterQos_limits(const DDSWriterQosSubject &s) {
    return s.participant == nullptr ? nullptr : s.participant->resourceLimits;
}

// The length may equal the limit: with a limit of 256, 256 octets fit and 257 do not. Without
// limits there is nothing to measure against and the rule passes.
bool DDSWriterQos_userDataFits(const DDSWriterQosSubject &s) {
    const DDS_DomainParticipantResourceLimitsQosPolicy *limits = DDSWriterQos_limits(s);
    return limits == nullptr ||
           DDS_OctetSeq_get_length(const_cast<DDS_OctetSeq *>(&s.qos->user_data.value)) <=
               limits->writer_user_data_max_length;
}

// The property check takes its bounds from the participant, so without limits it is not run at all
// and the rule passes.
bool DDSWriterQos_propertyFits(const DDSWriterQosSubject &s) {
    const DDS_DomainParticipantResourceLimitsQosPolicy *limits = DDSWriterQos_limits(s);
    return limits == nullptr ||
           DDS_PropertyQosPolicy_is_consistentI(
               const_cast<DDS_PropertySeq *>(&s.qos->property.value), DDS_PROPERTY_QOS_POLICY_WRITER_KIND,
               limits->writer_property_list_max_length, limits->writer_property_string_max_length);
}

// Without limits the whole channel check is skipped, not just its length bounds, because the check
// is handed both bounds together.
bool DDSWriterQos_channelsFit(const DDSWriterQosSubject &s) {
    const DDS_DomainParticipantResourceLimitsQosPolicy *limits = DDSWriterQos_limits(s);
    if (limits == nullptr) {
        return true;
    }
    const DDSMultiChannelLimits channelLimits = {limits->channel_seq_max_length,
                                                 limits->channel_filter_expression_max_length};
    return DDS_MultiChannelQosPolicy_is_consistentI(
        const_cast<DDS_MultiChannelQosPolicy *>(&s.qos->multi_channel), &channelLimits);
}

// Unlike the limit rules, this one still runs without a participant; the check then receives NULL
// for both the participant and the worker.
bool DDSWriterQos_publishModeHolds(const DDSWriterQosSubject &s) {
    PRESParticipant *participant =
        s.participant == nullptr ? nullptr : s.participant->presentationParticipant;
    REDAWorker *worker = s.participant == nullptr ? nullptr : s.participant->worker;
    return DDS_PublishModeQosPolicy_is_consistentI(&s.qos->publish_mode, participant, worker);
}

// The send window is either bounded at both ends or at neither.
bool DDSWriterQos_sendWindowPaired(const DDSWriterQosSubject &s) {
    const DDS_Long minimum = DDSWriterQos_reliable(s).min_send_window_size;
    const DDS_Long maximum = DDSWriterQos_reliable(s).max_send_window_size;
    return !((minimum == DDS_LENGTH_UNLIMITED && maximum > 0) ||
             (minimum > 0 && maximum == DDS_LENGTH_UNLIMITED));
}

using Subject = DDSWriterQosSubject;

// Policies are mostly checked by themselves before rules that combine them. Since the walk stops
// at the first failure, moving a rule changes which message a QoS with several faults produces.
constexpr DDSWriterQosRule<Subject> DDS_WRITER_QOS_RULES[] = {
    {[](const Subject &s) { return DDS_DeadlineQosPolicy_is_consistentI(&s.qos->deadline) != 0; }, "deadline",
     nullptr},
    {[](const Subject &s) { return DDS_LivelinessQosPolicy_is_consistentI(&s.qos->liveliness) != 0; },
     "liveliness", nullptr},
    {[](const Subject &s) { return DDS_ReliabilityQosPolicy_is_consistentI(&s.qos->reliability) != 0; },
     "reliability", nullptr},
    {[](const Subject &s) { return DDS_HistoryQosPolicy_is_consistentI(&s.qos->history) != 0; }, "history",
     nullptr},
    {[](const Subject &s) {
         return DDS_ResourceLimitsQosPolicy_is_consistent_w_historyI(&s.qos->resource_limits,
                                                                     &s.qos->history) != 0;
     },
     nullptr, nullptr},
    {[](const Subject &s) {
         return DDS_ResourceLimitsQosPolicy_is_consistentI(&s.qos->resource_limits) != 0;
     },
     "resource_limits", nullptr},
    {[](const Subject &s) { return DDS_LifespanQosPolicy_is_consistentI(&s.qos->lifespan) != 0; }, "lifespan",
     nullptr},
    {DDSWriterQos_userDataFits, "user_data.value.length",
     "DDS_DomainParticipantQos.resource_limits.writer_user_data_max_length"},
    {[](const Subject &s) {
         return DDS_OwnershipStrengthQosPolicy_is_consistentI(&s.qos->ownership_strength) != 0;
     },
     "ownership_strength", nullptr},
    {[](const Subject &s) {
         // This check walks its own table and has already named the offending field when it fails;
         // the name given here adds which policy of the record it belongs to.
         return DDS_DataWriterResourceLimitsQosPolicy_is_consistentI(&s.qos->writer_resource_limits) != 0;
     },
     "writer_resource_limits", nullptr},
    {[](const Subject &s) {
         // Protocol settings are examined only for a reliable writer. For any other reliability
         // kind the rule passes without calling the check.
         return s.qos->reliability.kind != DDS_RELIABLE_RELIABILITY_QOS ||
                DDS_DataWriterProtocolQosPolicy_is_consistentI(&s.qos->protocol) != 0;
     },
     "protocol", nullptr},
    // The watermark and heartbeat rate are bounded by the history's room whatever the
    // reliability: a best-effort writer may be made reliable later.
    {[](const Subject &s) {
         // A negative max_samples means no finite room, so nothing bounds the watermark. With
         // max_samples 32, watermarks 0 to 32 pass and 33 fails.
         const DDS_Long maxSamples = s.qos->resource_limits.max_samples;
         return maxSamples < 0 || DDSWriterQos_within(DDSWriterQos_reliable(s).high_watermark, 0, maxSamples);
     },
     "protocol.rtps_reliable_writer.high_watermark", "resource_limits.max_samples"},
    {[](const Subject &s) {
         // With batching on, this rule steps aside and the last rule of the table bounds the same
         // field by max_batches instead.
         const DDS_Long maxSamples = s.qos->resource_limits.max_samples;
         return maxSamples < 0 || DDSWriterQos_batching(s) ||
                DDSWriterQos_within(DDSWriterQos_reliable(s).heartbeats_per_max_samples, 0, maxSamples);
     },
     "protocol.rtps_reliable_writer.heartbeats_per_max_samples", "resource_limits.max_samples"},
    {DDSWriterQos_sendWindowPaired, "protocol.rtps_reliable_writer.min_send_window_size",
     "protocol.rtps_reliable_writer.max_send_window_size"},
    {[](const Subject &s) {
         return DDS_TransportSelectionQosPolicy_is_consistentI(
                    const_cast<DDS_TransportSelectionQosPolicy *>(&s.qos->transport_selection)) != 0;
     },
     "transport_selection", nullptr},
    {[](const Subject &s) {
         return DDS_TransportUnicastQosPolicy_is_consistentI(
                    const_cast<DDS_TransportUnicastQosPolicy *>(&s.qos->unicast)) != 0;
     },
     "unicast", nullptr},
    {[](const Subject &s) {
         return DDS_TransportEncapsulationQosPolicy_is_consistentI(
                    const_cast<DDS_TransportEncapsulationQosPolicy *>(&s.qos->encapsulation)) != 0;
     },
     "encapsulation", nullptr},
    {DDSWriterQos_publishModeHolds, "publish_mode", nullptr},
    {DDSWriterQos_propertyFits, "property", nullptr},
    {[](const Subject &s) { return DDS_BatchQosPolicy_is_consistentI(&s.qos->batch) != 0; }, "batch",
     nullptr},
    {DDSWriterQos_channelsFit, "multi_channel", nullptr},
    // A writer that already exists with an object id of its own cannot gain channels.
    {[](const Subject &s) {
         // Four ways to pass: no object id was given, there is no flag, the flag is true, or there
         // are no channels. An object id of 5 with a false flag and two channels fails.
         return s.qos->protocol.rtps_object_id == 0 || s.writerFlag == nullptr ||
                *s.writerFlag != DDS_BOOLEAN_FALSE || DDSWriterQos_channelCount(s) == 0;
     },
     "protocol.rtps_object_id", "multi_channel"},
    {[](const Subject &s) {
         // The batching counterpart of the max_samples rule above. With max_batches 8, a heartbeat
         // rate of 9 fails; a negative max_batches leaves the rate unbounded here.
         const DDS_Long maxBatches = s.qos->writer_resource_limits.max_batches;
         return !DDSWriterQos_batching(s) || maxBatches < 0 ||
                DDSWriterQos_within(DDSWriterQos_reliable(s).heartbeats_per_max_samples, 0, maxBatches);
     },
     "protocol.rtps_reliable_writer.heartbeats_per_max_samples", "writer_resource_limits.max_batches"},
};

}  // namespace

// Only the reliable writer part is examined; the other protocol fields have no bearing on the
// result. The record's check calls this for reliable writers.
extern "C" DDS_Boolean DDS_DataWriterProtocolQosPolicy_is_consistentI(
    const DDS_DataWriterProtocolQosPolicy *self) {
    if (DDS_RtpsReliableWriterProtocol_is_consistentI(&self->rtps_reliable_writer)) {
        return DDS_BOOLEAN_TRUE;
    }
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING,
                 "DDS_DataWriterProtocolQosPolicy_is_consistentI", &DDS_LOG_INCONSISTENT_POLICY_s,
                 "rtps_reliable_writer");
    return DDS_BOOLEAN_FALSE;
}

extern "C" DDS_Boolean DDS_DataWriterResourceLimitsQosPolicy_is_consistentI(
    const DDS_DataWriterResourceLimitsQosPolicy *self) {
    return DDSWriterQos_checkRules("DDS_DataWriterResourceLimitsQosPolicy_is_consistentI",
                                   DDS_SUBMODULE_MASK_QOS, *self, DDS_WRITER_RESOURCE_LIMITS_RULES);
}

extern "C" DDS_Boolean DDS_BatchQosPolicy_is_consistentI(const DDS_BatchQosPolicy *self) {
    // The limits of a disabled batch are not looked at, so values that the table would refuse are
    // accepted until batching is enabled.
    if (!self->enable) {
        return DDS_BOOLEAN_TRUE;
    }
    return DDSWriterQos_checkRules("DDS_BatchQosPolicy_is_consistentI", DDS_SUBMODULE_MASK_QOS, *self,
                                   DDS_BATCH_RULES);
}

// participant and writerFlag are optional, and leaving them out only drops the rules that depend
// on them. A NULL qos is logged as an error, whereas a broken rule is logged as a warning.
DDS_Boolean DDS_DataWriterQos_is_consistentI(const DDS_DataWriterQos *qos,
                                             const DDSEntityQosParticipant *participant,
                                             const DDS_Boolean *writerFlag) {
    if (qos == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_ERROR, "DDS_DataWriterQos_is_consistentI",
                     &DDS_LOG_BAD_PARAMETER_s, "qos");
        return DDS_BOOLEAN_FALSE;
    }
    const DDSWriterQosSubject subject = {qos, participant, writerFlag};
    return DDSWriterQos_checkRules("DDS_DataWriterQos_is_consistentI", DDS_SUBMODULE_MASK_PUBLICATION,
                                   subject, DDS_WRITER_QOS_RULES);
}

// Independent of the consistency check: it looks at whether batching or channels are combined with
// the durable history, not at whether their values are valid.
extern "C" DDS_Boolean DDS_DataWriterQos_is_supportedI(const DDS_DataWriterQos *qos) {
    const char *const METHOD_NAME = "DDS_DataWriterQos_is_supportedI";
    if (qos == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_LOG_BAD_PARAMETER_s, "qos");
        return DDS_BOOLEAN_FALSE;
    }
    const bool batching = qos->batch.enable != DDS_BOOLEAN_FALSE;
    const bool channels = DDS_ChannelSettingsSeq_get_length(
                              const_cast<DDS_ChannelSettingsSeq *>(&qos->multi_channel.channels)) > 0;
    // Without batches and channels there is nothing the history could refuse, so the property
    // lookup is not needed.
    if (!batching && !channels) {
        return DDS_BOOLEAN_TRUE;
    }
    const DDS_Property_t *plugin = DDS_PropertyQosPolicyHelper_lookup_property(
        const_cast<DDS_PropertyQosPolicy *>(&qos->property), DDS_DATAWRITER_HISTORY_PLUGIN_PROPERTY);
    // Only the durable writer history refuses these; every other history keeps batches and
    // channels in memory.
    if (plugin == nullptr || plugin->value == nullptr ||
        strcmp(plugin->value, DDS_DATAWRITER_DURABLE_HISTORY_PLUGIN) != 0) {
        // A property that is absent or has no value counts as not durable; both are tested before
        // strcmp, which needs a real string.
        return DDS_BOOLEAN_TRUE;
    }
    if (batching) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_WRITER_QOS_LOG_UNSUPPORTED_s, "durable writer history and batch");
    }
    // Not an alternative to the batch test: when both features are on, both errors are logged
    // before the single false result.
    if (channels) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_WRITER_QOS_LOG_UNSUPPORTED_s, "durable writer history and multi-channel");
    }
    return DDS_BOOLEAN_FALSE;
}
