// Bounds of the reliable protocol records, of the discovery readers' limits and of the
// discovery configuration.
//
// Each check is one table of rules walked in order; the first rule that does not hold is warned
// with its one or two field names and the check answers FALSE. Nothing is corrected: the entity
// operation that asked refuses the whole QoS. A rule over a nested record runs that record's
// own check first, so its field is warned before the record's name.

#include "dds_c/dds_status.h"
#include "dds_c/qos/discovery_config_qos_presentation.h"
#include "dds_c/types/dds_log.h"

namespace {

// Validation here is driven by data: rows of captureless lambdas and field names, grouped into
// four tables by subject type and walked by one template, DDSQos_checkRules. The four functions at
// the end each pair a subject with its table. The configuration table calls the other three of
// them for its nested records, so a failure inside a record also fails the configuration and
// leaves one warning at each level. Small span and count helpers hold the range comparisons.
// Nothing is kept between calls, and the order that matters is that of the rows, because some pair
// rules rely on the range rules before them.
constexpr DDS_Duration_t DDS_QOS_ZERO = {0, 0};
// The smallest span above zero. Used as a minimum it refuses a zero period while still accepting
// any positive one.
constexpr DDS_Duration_t DDS_QOS_ONE_NANOSECOND = {0, 1};
constexpr DDS_Duration_t DDS_QOS_ONE_DAY = {86400, 0};
constexpr DDS_Duration_t DDS_QOS_ONE_YEAR = {31536000, 0};  // 365 days

// Shared ceiling of both watermarks. The low one starts at 0 and the high one at 1, since the high
// one must end up strictly greater.
constexpr DDS_Long DDS_QOS_WATERMARK_MAX = 100000000;
constexpr DDS_Long DDS_QOS_HEARTBEAT_RETRIES_MAX = 1000000;
constexpr DDS_Long DDS_QOS_HEARTBEATS_PER_MAX_SAMPLES_MAX = 100000000;
// 2 to the power 30, that is 1073741824 bytes, which still fits a signed 32-bit count.
constexpr DDS_Long DDS_QOS_BYTES_PER_NACK_RESPONSE_MAX = 0x40000000;
// Bounds the sample counts and the info counts alike, initial and maximum.
constexpr DDS_Long DDS_QOS_BUILTIN_READER_SAMPLES_MAX = 1000000;
// Bounds the outstanding reads and also the number of samples in one read.
constexpr DDS_Long DDS_QOS_BUILTIN_READER_READS_MAX = 1024;
constexpr DDS_Long DDS_QOS_INITIAL_ANNOUNCEMENTS_MAX = 1000000;

// Within [minimum, maximum] by the duration order, in which every infinite span lies above
// every finite one: no span rule here accepts infinity.
bool DDSQos_spanBetween(const DDS_Duration_t &span, const DDS_Duration_t &minimum,
                        const DDS_Duration_t &maximum) {
    // Both ends are included: with a minimum of one nanosecond, {0, 1} passes and {0, 0} does not.
    return DDS_Duration_compare(&span, &minimum) >= 0 && DDS_Duration_compare(&span, &maximum) <= 0;
}

// Equal spans pass. A rule that needs a strict order, such as assert period against lease, has to
// compare for itself.
bool DDSQos_spanNotAbove(const DDS_Duration_t &span, const DDS_Duration_t &limit) {
    return DDS_Duration_compare(&span, &limit) <= 0;
}

bool DDSQos_countBetween(DDS_Long value, DDS_Long minimum, DDS_Long maximum) {
    return value >= minimum && value <= maximum;
}

// Only -1 stands for unlimited. With a minimum of 1, both 0 and -2 are refused, so another
// negative value cannot slip through as unlimited.
bool DDSQos_countBetweenOrUnlimited(DDS_Long value, DDS_Long minimum, DDS_Long maximum) {
    return value == -1 || DDSQos_countBetween(value, minimum, maximum);
}

// A limited maximum must not be below its initial value.
bool DDSQos_initialWithinMaximum(DDS_Long initial, DDS_Long maximum) {
    // Any negative maximum counts as no limit here. That is enough because the tables run the
    // maximum's own range rule first, which lets -1 through as the one negative value. Example:
    // initial 32 with maximum 16 fails, while 32 with 32 or with -1 passes.
    return maximum < 0 || maximum >= initial;
}

// One rule of a check: the condition, and the field (or the two fields) a failure names.
template <typename T>
struct DDSQosRule {
    // A plain function pointer, so a rule's lambda can capture nothing. Whatever a rule needs must
    // be reachable through the subject, which is why the configuration check wraps its policy in a
    // struct.
    bool (*holds)(const T &subject);
    // Passed to the log as the text of the warning. In a two-field rule it is the first name
    // printed.
    const char *field;
    const char *otherField;  // NULL: a one-field rule
};

// The array is taken by reference so that N is deduced from the table: adding a row needs no count
// to be updated. The method name is only used to label the warning.
template <typename T, size_t N>
DDS_Boolean DDSQos_checkRules(const char *methodName, const T &subject, const DDSQosRule<T> (&rules)[N]) {
    for (const DDSQosRule<T> &rule : rules) {
        if (rule.holds(subject)) {
            continue;
        }
        // The two messages take a different number of names, so the choice must follow whether the
        // second name is set.
        if (rule.otherField == nullptr) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, methodName,
                         &DDS_LOG_INCONSISTENT_POLICY_s, rule.field);
        } else {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, methodName,
                         &DDS_LOG_INCONSISTENT_POLICIES_ss, rule.field, rule.otherField);
        }
        // Stopping at the first failure is what lets a later row assume that the earlier ones
        // hold, and it keeps the log to one warning per table.
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

using WriterProtocol = DDS_RtpsReliableWriterProtocol_t;
using WriterRule = DDSQosRule<WriterProtocol>;

// Rows go from single-field ranges to the pairs that depend on them. Keep a pair such as high and
// low watermark behind the range rules it builds on, or a value out of range would be reported as
// a conflict between two fields.
const WriterRule DDS_WRITER_PROTOCOL_RULES[] = {
    {[](const WriterProtocol &p) { return DDSQos_countBetween(p.low_watermark, 0, DDS_QOS_WATERMARK_MAX); },
     "low_watermark", nullptr},
    {[](const WriterProtocol &p) {
         // Zero is refused because the low watermark is at least 0 and the next rule wants it
         // strictly below the high one. Low 0 with high 1 passes, low 1 with high 1 fails, and a
         // high watermark of -1 skips the comparison.
         return DDSQos_countBetweenOrUnlimited(p.high_watermark, 1, DDS_QOS_WATERMARK_MAX);
     },
     "high_watermark", nullptr},
    {[](const WriterProtocol &p) { return p.high_watermark < 0 || p.low_watermark < p.high_watermark; },
     "high_watermark", "low_watermark"},
    {[](const WriterProtocol &p) {
         // Zero is refused, and so is an infinite period. The fast and late joiner periods below
         // are measured against this one, so its range is settled first.
         return DDSQos_spanBetween(p.heartbeat_period, DDS_QOS_ONE_NANOSECOND, DDS_QOS_ONE_YEAR);
     },
     "heartbeat_period", nullptr},
    {[](const WriterProtocol &p) {
         // Has the same range as the normal period. The pair rule after it also accepts equal
         // periods, so a fast period of 3 s passes with a normal one of 3 s but not with one of 2
         // s.
         return DDSQos_spanBetween(p.fast_heartbeat_period, DDS_QOS_ONE_NANOSECOND, DDS_QOS_ONE_YEAR);
     },
     "fast_heartbeat_period", nullptr},
    {[](const WriterProtocol &p) { return DDSQos_spanNotAbove(p.fast_heartbeat_period, p.heartbeat_period); },
     "fast_heartbeat_period", "heartbeat_period"},
    {[](const WriterProtocol &p) {
         return DDSQos_spanBetween(p.late_joiner_heartbeat_period, DDS_QOS_ONE_NANOSECOND, DDS_QOS_ONE_YEAR);
     },
     "late_joiner_heartbeat_period", nullptr},
    {[](const WriterProtocol &p) {
         // Compared with the normal period only, not with the fast one. Equal periods pass.
         return DDSQos_spanNotAbove(p.late_joiner_heartbeat_period, p.heartbeat_period);
     },
     "late_joiner_heartbeat_period", "heartbeat_period"},
    {[](const WriterProtocol &p) {
         // Needs at least one retry, or -1 for no limit; 0 is refused. The conversion back from
         // the service's form folds negative counts to -1, which this rule accepts.
         return DDSQos_countBetweenOrUnlimited(p.max_heartbeat_retries, 1, DDS_QOS_HEARTBEAT_RETRIES_MAX);
     },
     "max_heartbeat_retries", nullptr},
    {[](const WriterProtocol &p) {
         // Here 0 is a legal value and -1 is not, the reverse of the retry count above.
         return DDSQos_countBetween(p.heartbeats_per_max_samples, 0, DDS_QOS_HEARTBEATS_PER_MAX_SAMPLES_MAX);
     },
     "heartbeats_per_max_samples", nullptr},
    {[](const WriterProtocol &p) {
         // The two response delays stop at one day, where the other spans of this table reach one
         // year.
         return DDSQos_spanBetween(p.min_nack_response_delay, DDS_QOS_ZERO, DDS_QOS_ONE_DAY);
     },
     "min_nack_response_delay", nullptr},
    {[](const WriterProtocol &p) {
         // This pair is tested before the maximum's own range. A minimum of 2 s with a maximum of
         // 1 s is warned with both names; an infinite maximum passes here and is refused by the
         // next rule under its own name.
         return DDSQos_spanNotAbove(p.min_nack_response_delay, p.max_nack_response_delay);
     },
     "min_nack_response_delay", "max_nack_response_delay"},
    {[](const WriterProtocol &p) {
         return DDSQos_spanBetween(p.max_nack_response_delay, DDS_QOS_ZERO, DDS_QOS_ONE_DAY);
     },
     "max_nack_response_delay", nullptr},
    {[](const WriterProtocol &p) {
         return DDSQos_spanBetween(p.nack_suppression_duration, DDS_QOS_ZERO, DDS_QOS_ONE_YEAR);
     },
     "nack_suppression_duration", nullptr},
    {[](const WriterProtocol &p) {
         // There is no unlimited value: -1 is refused like any other negative count.
         return DDSQos_countBetween(p.max_bytes_per_nack_response, 0, DDS_QOS_BYTES_PER_NACK_RESPONSE_MAX);
     },
     "max_bytes_per_nack_response", nullptr},
    {[](const WriterProtocol &p) {
         // The keep durations and the separation are range checked even when the adaptive flag is
         // off. Only their order depends on that flag.
         return DDSQos_spanBetween(p.disable_positive_acks_min_sample_keep_duration, DDS_QOS_ZERO,
                                   DDS_QOS_ONE_YEAR);
     },
     "disable_positive_acks_min_sample_keep_duration", nullptr},
    {[](const WriterProtocol &p) {
         return DDSQos_spanBetween(p.disable_positive_acks_max_sample_keep_duration, DDS_QOS_ZERO,
                                   DDS_QOS_ONE_YEAR);
     },
     "disable_positive_acks_max_sample_keep_duration", nullptr},
    {[](const WriterProtocol &p) {
         return DDSQos_spanBetween(p.disable_positive_acks_sample_min_separation, DDS_QOS_ZERO,
                                   DDS_QOS_ONE_YEAR);
     },
     "disable_positive_acks_sample_min_separation", nullptr},
    {[](const WriterProtocol &p) {
         // The order matters only when the adaptive flag is set. With the flag clear, a minimum of
         // 5 s and a maximum of 1 s pass; with it set, the same pair is refused.
         return !p.disable_positive_acks_enable_adaptive_sample_keep_duration ||
                DDSQos_spanNotAbove(p.disable_positive_acks_min_sample_keep_duration,
                                    p.disable_positive_acks_max_sample_keep_duration);
     },
     "disable_positive_acks_min_sample_keep_duration", "disable_positive_acks_max_sample_keep_duration"},
    {[](const WriterProtocol &p) {
         // This factor ends at 100 where the increase factor below begins, so 100 is the one value
         // both accept.
         return DDSQos_countBetween(p.disable_positive_acks_decrease_sample_keep_duration_factor, 1, 100);
     },
     "disable_positive_acks_decrease_sample_keep_duration_factor", nullptr},
    {[](const WriterProtocol &p) {
         // Both ends count, so 100 passes and 99 does not. The send window factors further down
         // are stricter: their increase must exceed 100 and their decrease stay below it.
         return DDSQos_countBetween(p.disable_positive_acks_increase_sample_keep_duration_factor, 100, 50000);
     },
     "disable_positive_acks_increase_sample_keep_duration_factor", nullptr},
    {[](const WriterProtocol &p) { return p.min_send_window_size != 0; }, "min_send_window_size", nullptr},
    {[](const WriterProtocol &p) { return p.max_send_window_size != 0; }, "max_send_window_size", nullptr},
    {[](const WriterProtocol &p) { return p.send_window_increase_factor > 100; },
     "send_window_increase_factor", nullptr},
    {[](const WriterProtocol &p) { return DDSQos_countBetween(p.send_window_decrease_factor, 1, 99); },
     "send_window_decrease_factor", nullptr},
    {[](const WriterProtocol &p) {
         // Zero is accepted here, unlike for the heartbeat periods.
         return DDSQos_spanBetween(p.send_window_update_period, DDS_QOS_ZERO, DDS_QOS_ONE_YEAR);
     },
     "send_window_update_period", nullptr},
};

using ReaderProtocol = DDS_RtpsReliableReaderProtocol_t;
using ReaderRule = DDSQosRule<ReaderProtocol>;

// The reader's delays and suppression span may be zero; the period in the last row may not. All of
// them must be finite.
const ReaderRule DDS_READER_PROTOCOL_RULES[] = {
    {[](const ReaderProtocol &p) {
         return DDSQos_spanBetween(p.min_heartbeat_response_delay, DDS_QOS_ZERO, DDS_QOS_ONE_YEAR);
     },
     "min_heartbeat_response_delay", nullptr},
    {[](const ReaderProtocol &p) {
         // Equal delays pass, so a fixed delay is set by giving both fields the same span. As in
         // the writer table, this runs before the maximum's own range rule.
         return DDSQos_spanNotAbove(p.min_heartbeat_response_delay, p.max_heartbeat_response_delay);
     },
     "min_heartbeat_response_delay", "max_heartbeat_response_delay"},
    {[](const ReaderProtocol &p) {
         return DDSQos_spanBetween(p.max_heartbeat_response_delay, DDS_QOS_ZERO, DDS_QOS_ONE_YEAR);
     },
     "max_heartbeat_response_delay", nullptr},
    {[](const ReaderProtocol &p) {
         return DDSQos_spanBetween(p.heartbeat_suppression_duration, DDS_QOS_ZERO, DDS_QOS_ONE_YEAR);
     },
     "heartbeat_suppression_duration", nullptr},
    // Above zero: a span of at least one nanosecond.
    {[](const ReaderProtocol &p) {
         return DDSQos_spanBetween(p.nack_period, DDS_QOS_ONE_NANOSECOND, DDS_QOS_ONE_YEAR);
     },
     "nack_period", nullptr},
};

using ReaderLimits = DDS_BuiltinTopicReaderResourceLimits_t;
using LimitsRule = DDSQosRule<ReaderLimits>;

// Samples, infos and outstanding reads each take three rows: the initial value, the maximum, then
// the two together. The pair row must stay last of the three, since it reads any negative maximum
// as unlimited.
const LimitsRule DDS_BUILTIN_READER_LIMITS_RULES[] = {
    {[](const ReaderLimits &l) {
         // An initial value has no unlimited form, so -1 fails here although the maximum accepts
         // it.
         return DDSQos_countBetween(l.initial_samples, 1, DDS_QOS_BUILTIN_READER_SAMPLES_MAX);
     },
     "initial_samples", nullptr},
    {[](const ReaderLimits &l) {
         return DDSQos_countBetweenOrUnlimited(l.max_samples, 1, DDS_QOS_BUILTIN_READER_SAMPLES_MAX);
     },
     "max_samples", nullptr},
    {[](const ReaderLimits &l) { return DDSQos_initialWithinMaximum(l.initial_samples, l.max_samples); },
     "initial_samples", "max_samples"},
    {[](const ReaderLimits &l) {
         // Infos share the ceiling of the samples, but the two counts are checked independently of
         // each other.
         return DDSQos_countBetween(l.initial_infos, 1, DDS_QOS_BUILTIN_READER_SAMPLES_MAX);
     },
     "initial_infos", nullptr},
    {[](const ReaderLimits &l) {
         return DDSQos_countBetweenOrUnlimited(l.max_infos, 1, DDS_QOS_BUILTIN_READER_SAMPLES_MAX);
     },
     "max_infos", nullptr},
    {[](const ReaderLimits &l) { return DDSQos_initialWithinMaximum(l.initial_infos, l.max_infos); },
     "initial_infos", "max_infos"},
    {[](const ReaderLimits &l) {
         return DDSQos_countBetween(l.initial_outstanding_reads, 1, DDS_QOS_BUILTIN_READER_READS_MAX);
     },
     "initial_outstanding_reads", nullptr},
    {[](const ReaderLimits &l) {
         return DDSQos_countBetweenOrUnlimited(l.max_outstanding_reads, 1, DDS_QOS_BUILTIN_READER_READS_MAX);
     },
     "max_outstanding_reads", nullptr},
    {[](const ReaderLimits &l) {
         // Example: 2 initial reads with a maximum of 1 fail, and with a maximum of -1 they pass.
         return DDSQos_initialWithinMaximum(l.initial_outstanding_reads, l.max_outstanding_reads);
     },
     "initial_outstanding_reads", "max_outstanding_reads"},
    {[](const ReaderLimits &l) {
         return DDSQos_countBetween(l.max_samples_per_read, 1, DDS_QOS_BUILTIN_READER_READS_MAX);
     },
     "max_samples_per_read", nullptr},
};

// The discovery configuration with what its publish-mode rules need of the participant.
struct DDSDiscoveryConfigCheck {
    // Borrowed like the two pointers below. The struct lives on the stack of the check that fills
    // it, so no rule may keep its address.
    const DDS_DiscoveryConfigQosPolicy *policy;
    // Not looked at by the rules themselves; it is handed with the worker to the publish mode
    // check.
    PRESParticipant *participant;
    REDAWorker *worker;
};
using ConfigRule = DDSQosRule<DDSDiscoveryConfigCheck>;

// Within one nanosecond and one year.
bool DDSDiscoveryConfig_spanWithin(const DDS_Duration_t &span) {
    return DDSQos_spanBetween(span, DDS_QOS_ONE_NANOSECOND, DDS_QOS_ONE_YEAR);
}

// Takes the mode as its own argument so that the rules for the three writers' modes can share it.
bool DDSDiscoveryConfig_publishModeConsistent(const DDSDiscoveryConfigCheck &c,
                                              const DDS_PublishModeQosPolicy &mode) {
    return DDS_PublishModeQosPolicy_is_consistentI(&mode, c.participant, c.worker);
}

// Plain fields come first and nested records after them. The functions called for those records
// are defined below this table, so the table relies on their earlier declarations.
const ConfigRule DDS_DISCOVERY_CONFIG_RULES[] = {
    {[](const DDSDiscoveryConfigCheck &c) {
         return DDSDiscoveryConfig_spanWithin(c.policy->participant_liveliness_lease_duration);
     },
     "participant_liveliness_lease_duration", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         return DDSDiscoveryConfig_spanWithin(c.policy->participant_liveliness_assert_period);
     },
     "participant_liveliness_assert_period", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         // A kind outside these two must be stopped here: the conversion to the participant's
         // property turns anything but the liveliness based kind into 0, which would silently read
         // as no purge.
         return c.policy->remote_participant_purge_kind == DDS_LIVELINESS_BASED_REMOTE_PARTICIPANT_PURGE ||
                c.policy->remote_participant_purge_kind == DDS_NO_REMOTE_PARTICIPANT_PURGE;
     },
     "remote_participant_purge_kind", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         return DDSDiscoveryConfig_spanWithin(c.policy->max_liveliness_loss_detection_period);
     },
     "max_liveliness_loss_detection_period", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         // Strictly below, so that an assertion falls due before the lease runs out. An assert
         // period of 30 s passes with a lease of 100 s and fails with one of 30 s. As both are at
         // least one nanosecond, the shortest lease that can pass is two nanoseconds.
         return DDS_Duration_compare(&c.policy->participant_liveliness_assert_period,
                                     &c.policy->participant_liveliness_lease_duration) < 0;
     },
     "participant_liveliness_assert_period", "participant_liveliness_lease_duration"},
    {[](const DDSDiscoveryConfigCheck &c) {
         // Zero announcements are allowed, and there is no unlimited value.
         return DDSQos_countBetween(c.policy->initial_participant_announcements, 0,
                                    DDS_QOS_INITIAL_ANNOUNCEMENTS_MAX);
     },
     "initial_participant_announcements", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         return DDSDiscoveryConfig_spanWithin(c.policy->min_initial_participant_announcement_period);
     },
     "min_initial_participant_announcement_period", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         return DDSDiscoveryConfig_spanWithin(c.policy->max_initial_participant_announcement_period);
     },
     "max_initial_participant_announcement_period", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         // Both spans have passed their own range by now, so a failure here is purely one of
         // order. Equal periods pass.
         return DDSQos_spanNotAbove(c.policy->min_initial_participant_announcement_period,
                                    c.policy->max_initial_participant_announcement_period);
     },
     "min_initial_participant_announcement_period", "max_initial_participant_announcement_period"},
    {[](const DDSDiscoveryConfigCheck &c) {
         // The nested check has already logged its field when this rule fails, and the record's
         // name is then added under the configuration's method name. The comparison with 0 turns
         // the DDS boolean into the bool the rule returns.
         return DDS_BuiltinTopicReaderResourceLimits_is_consistent(
                    &c.policy->participant_reader_resource_limits) != 0;
     },
     "participant_reader_resource_limits", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         return DDS_RtpsReliableReaderProtocol_is_consistentI(&c.policy->publication_reader) != 0;
     },
     "publication_reader", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         return DDS_BuiltinTopicReaderResourceLimits_is_consistent(
                    &c.policy->publication_reader_resource_limits) != 0;
     },
     "publication_reader_resource_limits", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         return DDS_RtpsReliableReaderProtocol_is_consistentI(&c.policy->subscription_reader) != 0;
     },
     "subscription_reader", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         return DDS_BuiltinTopicReaderResourceLimits_is_consistent(
                    &c.policy->subscription_reader_resource_limits) != 0;
     },
     "subscription_reader_resource_limits", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         // Example: a heartbeat_period of zero in this record gives a warning for heartbeat_period
         // from the writer check, then one for publication_writer from the configuration check.
         return DDS_RtpsReliableWriterProtocol_is_consistentI(&c.policy->publication_writer) != 0;
     },
     "publication_writer", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         return DDS_RtpsReliableWriterProtocol_is_consistentI(&c.policy->subscription_writer) != 0;
     },
     "subscription_writer", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         return DDS_RtpsReliableReaderProtocol_is_consistentI(&c.policy->participant_message_reader) != 0;
     },
     "participant_message_reader", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         return DDS_RtpsReliableWriterProtocol_is_consistentI(&c.policy->participant_message_writer) != 0;
     },
     "participant_message_writer", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         // The mode is judged against the participant, so the result can depend on more than the
         // policy's own fields.
         return DDSDiscoveryConfig_publishModeConsistent(c, c.policy->publication_writer_publish_mode);
     },
     "publication_writer_publish_mode", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         return DDSDiscoveryConfig_publishModeConsistent(c, c.policy->subscription_writer_publish_mode);
     },
     "subscription_writer_publish_mode", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         return DDS_RtpsReliableWriterProtocol_is_consistentI(&c.policy->participant_state_writer) != 0;
     },
     "participant_state_writer", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         return DDSDiscoveryConfig_publishModeConsistent(c, c.policy->participant_state_writer_publish_mode);
     },
     "participant_state_writer_publish_mode", nullptr},
    {[](const DDSDiscoveryConfigCheck &c) {
         return DDS_RtpsReliableReaderProtocol_is_consistentI(&c.policy->participant_proxy_reader) != 0;
     },
     "participant_proxy_reader", nullptr},
};

}  // namespace

// Used both on its own and by the configuration table. The record is dereferenced at once, so self
// must not be null.
DDS_Boolean DDS_RtpsReliableWriterProtocol_is_consistentI(const DDS_RtpsReliableWriterProtocol_t *self) {
    return DDSQos_checkRules("DDS_RtpsReliableWriterProtocol_is_consistentI", *self,
                             DDS_WRITER_PROTOCOL_RULES);
}

DDS_Boolean DDS_RtpsReliableReaderProtocol_is_consistentI(const DDS_RtpsReliableReaderProtocol_t *self) {
    return DDSQos_checkRules("DDS_RtpsReliableReaderProtocol_is_consistentI", *self,
                             DDS_READER_PROTOCOL_RULES);
}

DDS_Boolean DDS_BuiltinTopicReaderResourceLimits_is_consistent(
    const DDS_BuiltinTopicReaderResourceLimits_t *self) {
    return DDSQos_checkRules("DDS_BuiltinTopicReaderResourceLimits_is_consistent", *self,
                             DDS_BUILTIN_READER_LIMITS_RULES);
}

// The participant and worker are needed for the publish mode rules alone, and are passed on
// without being tested here. The policy pointer must not be null, as the first rule already reads
// through it.
DDS_Boolean DDS_DiscoveryConfigQosPolicy_is_consistent(const DDS_DiscoveryConfigQosPolicy *self,
                                                       PRESParticipant *participant, REDAWorker *worker) {
    // Holds pointers only, so the policy is not copied, and it is gone when the check returns.
    const DDSDiscoveryConfigCheck check = {self, participant, worker};
    return DDSQos_checkRules("DDS_DiscoveryConfigQosPolicy_is_consistent", check, DDS_DISCOVERY_CONFIG_RULES);
}
