// The policies only a data reader has: its protocol settings and its resource limits. (Its
// reliable protocol is shared with the discovery readers and lives with the discovery
// configuration.)
//
// The limits check walks a table of rules in the order the rules are reported, so the first broken
// rule is the one named. Counts are checked against a range (with -1 for unlimited where a
// maximum accepts it) and then against the maximum they start from, once that maximum is
// bounded; a broken pair names both fields.

#include <climits>

#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_status.h"
#include "dds_c/qos/reader_qos_presentation.h"
#include "dds_c/types/dds_log.h"

namespace {

// Validates the settings only a data reader has and copies its resource limits to and from the
// presentation layer's record. A limits check builds a table of rules on the stack, each pointing
// into the record under test; one function walks the table, another judges a single rule, and two
// small reporters log the warning and hand back false so the caller can return their result
// directly. The copies in both directions do no checking of their own, so out-of-range values pass
// through them unchanged. No state is kept between calls.
DDS_Boolean DDSReaderQosPolicy_reportOne(const char *methodName, const char *field) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_INCONSISTENT_POLICY_s,
                 field);
    return DDS_BOOLEAN_FALSE;
}

// Takes the limited field first and its ceiling second, the order in which the message names them.
// Like the single-field reporter it returns false whatever happens to the message, so a broken
// rule fails the check even when the warning is not printed.
DDS_Boolean DDSReaderQosPolicy_reportPair(const char *methodName, const char *field, const char *other) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_INCONSISTENT_POLICIES_ss,
                 field, other);
    return DDS_BOOLEAN_FALSE;
}

// One rule over the counts of a limits record.
//   RANGE:     value from minimum to maximum, or -1 when unlimitedAccepted; else "name".
//   NOT_ABOVE: once the ceiling is bounded (not negative), value from minimum to the ceiling;
//              a value of -1 is let through when unlimitedAccepted; else "name" and "ceilingName".
//   NOT_ZERO:  any value but 0; else "name".
struct DDSReaderLimitRule {
    // The kind decides which other members are read: maximum counts only for RANGE and ceiling
    // only for NOT_ABOVE, while NOT_ZERO looks at nothing but the value. The builders below fill
    // the unread members with 0, false or null.
    enum Kind { RANGE, NOT_ABOVE, NOT_ZERO } kind;
    // Points into the caller's record instead of holding a copy, so a rule must not outlive that
    // record.
    const DDS_Long *value;
    DDS_Long minimum;
    DDS_Long maximum;
    // Lets -1 through apart from the bounds, so a range that starts at 1 can still accept
    // unlimited. With bounds 1 to 1024 and this flag set, -1 and 1 pass, while 0 and -2 fail.
    bool unlimitedAccepted;
    const char *name;
    // Must be set for NOT_ABOVE, which dereferences it without a test; the other kinds leave it
    // null.
    const DDS_Long *ceiling;
    // Also chooses the message: null means one field is reported, anything else a pair.
    const char *ceilingName;
};

constexpr DDSReaderLimitRule DDSReaderLimitRule_range(const DDS_Long *value, DDS_Long minimum,
                                                      DDS_Long maximum, bool unlimitedAccepted,
                                                      const char *name) {
    return {DDSReaderLimitRule::RANGE, value, minimum, maximum, unlimitedAccepted, name, nullptr, nullptr};
}

// The default minimum, INT32_MIN, leaves the lower end open, because such a field has its own
// RANGE rule earlier in the table. The two fragmented-sample counts without a range rule pass 0
// instead, and this is where a negative count of theirs is caught.
constexpr DDSReaderLimitRule DDSReaderLimitRule_notAbove(const DDS_Long *value, const char *name,
                                                         const DDS_Long *ceiling, const char *ceilingName,
                                                         DDS_Long minimum = INT32_MIN,
                                                         bool unlimitedAccepted = false) {
    return {DDSReaderLimitRule::NOT_ABOVE, value, minimum, 0, unlimitedAccepted, name, ceiling, ceilingName};
}

constexpr DDSReaderLimitRule DDSReaderLimitRule_notZero(const DDS_Long *value, const char *name) {
    return {DDSReaderLimitRule::NOT_ZERO, value, 0, 0, false, name, nullptr, nullptr};
}

// Reads the value at the moment of the check. For example, initial_remote_writers of 8 fails
// against max_remote_writers of 4, passes against 8, and passes against -1 because an unlimited
// maximum has nothing to compare with.
bool DDSReaderLimitRule_holds(const DDSReaderLimitRule &rule) {
    const DDS_Long value = *rule.value;
    switch (rule.kind) {
        case DDSReaderLimitRule::RANGE:
            return (rule.unlimitedAccepted && value == DDS_LENGTH_UNLIMITED) ||
                   (value >= rule.minimum && value <= rule.maximum);
        case DDSReaderLimitRule::NOT_ABOVE:
            // The negative ceiling has to be handled before the comparison: with a ceiling of -1
            // the test 8 <= -1 would reject a perfectly bounded start value. It also skips the
            // minimum, so a lower bound given to a NOT_ABOVE rule works only while the ceiling is
            // bounded.
            if (*rule.ceiling < 0 || (rule.unlimitedAccepted && value == DDS_LENGTH_UNLIMITED)) {
                return true;
            }
            return value >= rule.minimum && value <= *rule.ceiling;
        case DDSReaderLimitRule::NOT_ZERO:
            return value != 0;
    }
    // Reached only if kind holds something outside the three enumerators; such a rule counts as
    // broken. A new kind needs its own case above, or every rule of that kind will fail.
    return false;
}

// The array is taken by reference so that N is deduced and a rule can be added to a table without
// keeping a count. Rules after the first broken one are not evaluated.
template <size_t N>
DDS_Boolean DDSReaderLimitRule_checkAll(const char *methodName, const DDSReaderLimitRule (&rules)[N]) {
    for (const DDSReaderLimitRule &rule : rules) {
        if (DDSReaderLimitRule_holds(rule)) {
            continue;
        }
        return rule.ceilingName == nullptr
                   ? DDSReaderQosPolicy_reportOne(methodName, rule.name)
                   : DDSReaderQosPolicy_reportPair(methodName, rule.name, rule.ceilingName);
    }
    return DDS_BOOLEAN_TRUE;
}

}  // namespace

// ---- reader protocol ----

DDS_Boolean DDS_DataReaderProtocolQosPolicy_is_consistentI(const DDS_DataReaderProtocolQosPolicy *self) {
    // The nested check covers the reliable protocol record alone; the virtual GUID and the flags
    // beside it are not examined here.
    if (!DDS_RtpsReliableReaderProtocol_is_consistentI(&self->rtps_reliable_reader)) {
        return DDSReaderQosPolicy_reportOne("DDS_DataReaderProtocolQosPolicy_is_consistentI",
                                            "rtps_reliable_reader");
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- reader resource limits ----

DDS_Boolean DDS_DataReaderResourceLimitsQosPolicy_is_consistentI(
    const DDS_DataReaderResourceLimitsQosPolicy *self) {
    using R = DDSReaderLimitRule;
    // These four maximums are both checked themselves and used as ceilings for other counts, so
    // one pointer serves both uses.
    const DDS_Long *const maxRemoteWriters = &self->max_remote_writers;
    const DDS_Long *const maxPerInstance = &self->max_remote_writers_per_instance;
    const DDS_Long *const maxFragmented = &self->max_fragmented_samples;
    const DDS_Long *const maxVirtual = &self->max_remote_virtual_writers_per_instance;
    // Each maximum has its range rule ahead of the rules that use it as a ceiling. A maximum of -5
    // is therefore reported as itself, and by the time a comparison meets a negative ceiling it
    // can only be -1. Keep that order when adding a pair. max_fragmented_samples does not accept
    // -1, so the comparisons against it always have a bounded ceiling.
    const R rules[] = {
        DDSReaderLimitRule_range(maxRemoteWriters, 1, 1000000, true, "max_remote_writers"),
        DDSReaderLimitRule_range(maxPerInstance, 1, 1024, true, "max_remote_writers_per_instance"),
        DDSReaderLimitRule_notAbove(maxPerInstance, "max_remote_writers_per_instance", maxRemoteWriters,
                                    "max_remote_writers", INT32_MIN, true),
        DDSReaderLimitRule_range(&self->max_samples_per_remote_writer, 1, 5000000, true,
                                 "max_samples_per_remote_writer"),
        // The message has always named this field without its final s; tools match on it.
        DDSReaderLimitRule_range(&self->max_infos, 1, 5000000, true, "max_info"),
        DDSReaderLimitRule_range(&self->initial_remote_writers, 1, 1000000, false, "initial_remote_writers"),
        DDSReaderLimitRule_notAbove(&self->initial_remote_writers, "initial_remote_writers", maxRemoteWriters,
                                    "max_remote_writers"),
        DDSReaderLimitRule_range(&self->initial_remote_writers_per_instance, 1, 1024, false,
                                 "initial_remote_writers_per_instance"),
        DDSReaderLimitRule_notAbove(&self->initial_remote_writers_per_instance,
                                    "initial_remote_writers_per_instance", maxPerInstance,
                                    "max_remote_writers_per_instance"),
        DDSReaderLimitRule_range(&self->initial_infos, 1, 1000000, false, "initial_infos"),
        DDSReaderLimitRule_notAbove(&self->initial_infos, "initial_infos", &self->max_infos, "max_infos"),
        DDSReaderLimitRule_range(&self->max_outstanding_reads, 1, 65536, true, "max_outstanding_reads"),
        DDSReaderLimitRule_range(&self->initial_outstanding_reads, 1, 65536, false,
                                 "initial_outstanding_reads"),
        DDSReaderLimitRule_notAbove(&self->initial_outstanding_reads, "initial_outstanding_reads",
                                    &self->max_outstanding_reads, "max_outstanding_reads"),
        DDSReaderLimitRule_range(&self->max_samples_per_read, 1, 65536, false, "max_samples_per_read"),
        DDSReaderLimitRule_range(maxFragmented, 0, 1000000, false, "max_fragmented_samples"),
        DDSReaderLimitRule_notAbove(&self->initial_fragmented_samples, "initial_fragmented_samples",
                                    maxFragmented, "max_fragmented_samples", 0),
        DDSReaderLimitRule_notAbove(&self->max_fragmented_samples_per_remote_writer,
                                    "max_fragmented_samples_per_remote_writer", maxFragmented,
                                    "max_fragmented_samples", 0),
        DDSReaderLimitRule_notZero(&self->max_fragments_per_sample, "max_fragments_per_sample"),
        DDSReaderLimitRule_range(&self->max_total_instances, -1, INT32_MAX, false, "max_total_instances"),
        DDSReaderLimitRule_range(maxVirtual, 1, 1024, true, "max_remote_virtual_writers_per_instance"),
        DDSReaderLimitRule_range(&self->initial_remote_virtual_writers_per_instance, 1, 1024, false,
                                 "initial_remote_virtual_writers_per_instance"),
        DDSReaderLimitRule_notAbove(&self->initial_remote_virtual_writers_per_instance,
                                    "initial_remote_virtual_writers_per_instance", maxVirtual,
                                    "max_remote_virtual_writers_per_instance"),
        DDSReaderLimitRule_range(&self->max_query_condition_filters, 0, 32, false,
                                 "max_query_condition_filters"),
    };
    // Passes this function's name down, so the warning shows the public check and not the helper
    // that logs it.
    return DDSReaderLimitRule_checkAll("DDS_DataReaderResourceLimitsQosPolicy_is_consistentI", rules);
}

// Copies the counts as they are, including -1 for unlimited. A member added here needs its mirror
// in the function below, or it is lost when a QoS is converted and read back.
void DDS_DataReaderResourceLimitsQosPolicy_to_presentation_qos_policy(
    const DDS_DataReaderResourceLimitsQosPolicy *self, PRESPsReaderResourceLimitsQosPolicy *pres) {
    pres->maxRemoteWriters = self->max_remote_writers;
    pres->maxRemoteWritersPerInstance = self->max_remote_writers_per_instance;
    pres->maxSamplesPerRemoteWriter = self->max_samples_per_remote_writer;
    pres->maxInfos = self->max_infos;
    pres->initialRemoteWriters = self->initial_remote_writers;
    pres->initialRemoteWritersPerInstance = self->initial_remote_writers_per_instance;
    pres->initialInfos = self->initial_infos;
    pres->initialOutstandingReads = self->initial_outstanding_reads;
    pres->maxOutstandingReads = self->max_outstanding_reads;
    pres->maxSamplesPerRead = self->max_samples_per_read;
    // Reduces the flag to exactly 0 or 1, whatever non-zero value it held.
    pres->disableFragmentationSupport = self->disable_fragmentation_support ? 1 : 0;
    pres->maxFragmentedSamples = self->max_fragmented_samples;
    pres->initialFragmentedSamples = self->initial_fragmented_samples;
    pres->maxFragmentedSamplesPerRemoteWriter = self->max_fragmented_samples_per_remote_writer;
    pres->maxFragmentsPerSample = self->max_fragments_per_sample;
    pres->dynamicallyAllocateFragmentedSamples = self->dynamically_allocate_fragmented_samples ? 1 : 0;
    pres->maxTotalInstances = self->max_total_instances;
    pres->maxRemoteVirtualWritersPerInstance = self->max_remote_virtual_writers_per_instance;
    pres->initialRemoteVirtualWritersPerInstance = self->initial_remote_virtual_writers_per_instance;
    pres->maxQueryConditionFilters = self->max_query_condition_filters;
}

void DDS_DataReaderResourceLimitsQosPolicy_from_presentation_qos_policy(
    DDS_DataReaderResourceLimitsQosPolicy *self, const PRESPsReaderResourceLimitsQosPolicy *pres) {
    self->max_remote_writers = pres->maxRemoteWriters;
    self->max_remote_writers_per_instance = pres->maxRemoteWritersPerInstance;
    self->max_samples_per_remote_writer = pres->maxSamplesPerRemoteWriter;
    self->max_infos = pres->maxInfos;
    self->initial_remote_writers = pres->initialRemoteWriters;
    self->initial_remote_writers_per_instance = pres->initialRemoteWritersPerInstance;
    self->initial_infos = pres->initialInfos;
    self->initial_outstanding_reads = pres->initialOutstandingReads;
    self->max_outstanding_reads = pres->maxOutstandingReads;
    self->max_samples_per_read = pres->maxSamplesPerRead;
    // The reverse of the reduction above: any non-zero integer becomes DDS_BOOLEAN_TRUE, so the
    // API sees one of its two named values.
    self->disable_fragmentation_support =
        pres->disableFragmentationSupport != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    self->max_fragmented_samples = pres->maxFragmentedSamples;
    self->initial_fragmented_samples = pres->initialFragmentedSamples;
    self->max_fragmented_samples_per_remote_writer = pres->maxFragmentedSamplesPerRemoteWriter;
    self->max_fragments_per_sample = pres->maxFragmentsPerSample;
    self->dynamically_allocate_fragmented_samples =
        pres->dynamicallyAllocateFragmentedSamples != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    self->max_total_instances = pres->maxTotalInstances;
    self->max_remote_virtual_writers_per_instance = pres->maxRemoteVirtualWritersPerInstance;
    self->initial_remote_virtual_writers_per_instance = pres->initialRemoteVirtualWritersPerInstance;
    self->max_query_condition_filters = pres->maxQueryConditionFilters;
}
