// The data, partition, entity name and resource limits policies: the resource limits' bounds and
// their check against the history with the exact warnings, the partition's bounds and its
// joined text both ways (also from texts that overrun their room), the entity name's placeholder
// and buffers, and the octet data's views.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dds_c/dds_data_qos.h"
#include "dds_c/dds_string.h"
#include "dds_c/qos/data_qos_presentation.h"
#include "platform/tests/log_capture.h"

namespace {

// A value no test expects from a conversion. Written into a field beforehand, it shows afterwards
// whether the code under test stored there: still equal means the field was left alone.
constexpr int32_t UNTOUCHED = 0x5a5a5a5a;

// Narrows the capture to errors and warnings of the DDS log mask. Tests create it after their
// fixtures, right before the calls they judge, so messages from the set-up do not get into the
// compared lines.
struct DdsLog : LogCapture {
    DdsLog() : LogCapture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING) {}
};

// ---- resource limits ----

TEST(ResourceLimitsQos, DefaultIsTheInitializerAndConsistent) {
    // Zeros are none of the six expected defaults, so a field that get_default forgets to write
    // fails its check.
    DDS_ResourceLimitsQosPolicy limits = {0, 0, 0, 0, 0, 0};
    DDS_ResourceLimitsQosPolicy_get_default(&limits);
    EXPECT_EQ(limits.max_samples, -1);
    EXPECT_EQ(limits.max_instances, -1);
    EXPECT_EQ(limits.max_samples_per_instance, -1);
    EXPECT_EQ(limits.initial_samples, 32);
    EXPECT_EQ(limits.initial_instances, 32);
    EXPECT_EQ(limits.instance_hash_buckets, 1);
    DdsLog log;
    // The unlimited maxima (-1) put no cap on the initial 32 samples and 32 instances, so the
    // default passes without a warning.
    EXPECT_TRUE(DDS_ResourceLimitsQosPolicy_is_consistentI(&limits));
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// Walks a table of limits and expects either silence and 1, or 0 and a single warning that names
// the policy, or the pair of policies, in conflict. The texts are compared whole, so rewording a
// warning in the library breaks this test.
TEST(ResourceLimitsQos, EachBrokenRuleIsNamedInOrder) {
    const std::string PREFIX = "DDS_ResourceLimitsQosPolicy_is_consistentI:";
    struct Case {
        const char *name;
        // The rows fix the edges: 100000000 samples and 1000000 instances or buckets pass, while
        // one more fails for max_samples, max_instances, initial_instances and the buckets. -1 is
        // accepted for the maxima and the buckets, but not for initial_samples. Pair rules compare
        // only with a finite maximum: {10, -1, 20, ...} fails because 10 < 20, yet {10, -1, -1,
        // ...} passes.
        DDS_ResourceLimitsQosPolicy
            limits;           // max_samples, max_instances, per_instance, initial s, i, buckets
        const char *warning;  // NULL: consistent
    } cases[] = {
        {"bounds reached", {100000000, 1000000, 100000000, 100000000, 1000000, 1000000}, nullptr},
        {"all at one", {1, 1, 1, 1, 1, -1}, nullptr},
        {"max_samples zero", {0, -1, -1, 32, 32, 1}, "inconsistent QoS policy: max_samples\n"},
        {"max_samples -2", {-2, -1, -1, 32, 32, 1}, "inconsistent QoS policy: max_samples\n"},
        {"max_samples above", {100000001, -1, -1, 32, 32, 1}, "inconsistent QoS policy: max_samples\n"},
        {"max_instances above", {-1, 1000001, -1, 32, 32, 1}, "inconsistent QoS policy: max_instances\n"},
        {"per instance zero", {-1, -1, 0, 32, 32, 1}, "inconsistent QoS policy: max_samples_per_instance\n"},
        {"samples below per instance",
         {10, -1, 20, 1, 32, 1},
         "inconsistent QoS policies: max_samples and max_samples_per_instance\n"},
        {"samples with unlimited per instance", {10, -1, -1, 1, 32, 1}, nullptr},
        {"initial samples zero", {-1, -1, -1, 0, 32, 1}, "inconsistent QoS policy: initial_samples\n"},
        {"initial samples -1", {-1, -1, -1, -1, 32, 1}, "inconsistent QoS policy: initial_samples\n"},
        {"initial above max samples",
         {10, -1, -1, 32, 32, 1},
         "inconsistent QoS policies: max_samples and initial_samples\n"},
        {"initial instances above bound",
         {-1, -1, -1, 32, 1000001, 1},
         "inconsistent QoS policy: initial_instances\n"},
        {"initial above max instances",
         {-1, 4, -1, 32, 32, 1},
         "inconsistent QoS policies: max_instances and initial_instances\n"},
        {"buckets zero", {-1, -1, -1, 32, 32, 0}, "inconsistent QoS policy: instance_hash_buckets\n"},
        {"buckets above", {-1, -1, -1, 32, 32, 1000001}, "inconsistent QoS policy: instance_hash_buckets\n"},
        // Only the first broken rule is reported.
        {"first wins", {0, 0, 0, 0, 0, 0}, "inconsistent QoS policy: max_samples\n"},
    };
    for (const Case &c : cases) {
        // A fresh capture for each row keeps the warning of one case out of the next one's
        // comparison.
        DdsLog log;
        EXPECT_EQ(DDS_ResourceLimitsQosPolicy_is_consistentI(&c.limits), c.warning == nullptr ? 1 : 0)
            << c.name;
        // An empty list stands for a consistent row, so a stray warning beside a result of 1 fails
        // as well.
        const std::vector<std::string> expected =
            c.warning == nullptr ? std::vector<std::string>{} : std::vector<std::string>{PREFIX + c.warning};
        EXPECT_EQ(log.lines(), expected) << c.name;
    }
}

// The depth is held against max_samples_per_instance when that is finite, and against max_samples
// when it is unlimited. With depth 5, a per-instance limit of 4 fails and 5 passes; with
// per-instance -1, max_samples 4 fails and 5 passes. With both at -1 nothing can be exceeded.
TEST(ResourceLimitsQos, HistoryDepthMustFitTheLimits) {
    const std::string PREFIX = "DDS_ResourceLimitsQosPolicy_is_consistent_w_historyI:";
    const std::string PER_INSTANCE =
        "inconsistent QoS policies: history.depth and resource_limits.max_samples_per_instance\n";
    const std::string SAMPLES =
        "inconsistent QoS policies: history.depth and resource_limits.max_samples "
        "(max_samples_per_instance is unlimited)\n";
    struct Case {
        DDS_Long maxSamples;
        DDS_Long perInstance;
        DDS_HistoryQosPolicyKind kind;
        DDS_Long depth;
        std::string warning;  // empty: consistent
    } cases[] = {
        {-1, 4, DDS_KEEP_LAST_HISTORY_QOS, 5, PER_INSTANCE},
        {-1, 5, DDS_KEEP_LAST_HISTORY_QOS, 5, ""},
        {4, -1, DDS_KEEP_LAST_HISTORY_QOS, 5, SAMPLES},
        {5, -1, DDS_KEEP_LAST_HISTORY_QOS, 5, ""},
        {-1, -1, DDS_KEEP_LAST_HISTORY_QOS, 5, ""},
        // The kind is not consulted: keep-all is checked against its depth just the same.
        {-1, 4, DDS_KEEP_ALL_HISTORY_QOS, 5, PER_INSTANCE},
        // A negative depth fits no finite limit.
        {-1, 4, DDS_KEEP_LAST_HISTORY_QOS, -3, PER_INSTANCE},
        {10, -1, DDS_KEEP_LAST_HISTORY_QOS, -3, SAMPLES},
        {-1, -1, DDS_KEEP_LAST_HISTORY_QOS, -3, ""},
    };
    for (const Case &c : cases) {
        // Only the two limits that the history check is tested with differ from the defaults, so a
        // failing row points at one of them.
        DDS_ResourceLimitsQosPolicy limits = DDS_ResourceLimitsQosPolicy_INITIALIZER;
        limits.max_samples = c.maxSamples;
        limits.max_samples_per_instance = c.perInstance;
        const DDS_HistoryQosPolicy history = {c.kind, c.depth, DDS_NONE_REFILTER_QOS};
        DdsLog log;
        // The rows carry no name, so the label is built from their numbers, for example "-1/4
        // depth 5".
        const std::string label = std::to_string(c.maxSamples) + "/" + std::to_string(c.perInstance) +
                                  " depth " + std::to_string(c.depth);
        EXPECT_EQ(DDS_ResourceLimitsQosPolicy_is_consistent_w_historyI(&limits, &history),
                  c.warning.empty() ? 1 : 0)
            << label;
        const std::vector<std::string> expected =
            c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{PREFIX + c.warning};
        EXPECT_EQ(log.lines(), expected) << label;
    }
}

// The presentation struct orders its fields differently and has eight words where the DDS policy
// has six. Six different input values make any swapped pair of fields visible.
TEST(ResourceLimitsQos, ConvertsSixWordsAndLeavesThePresentationLayersTwo) {
    const DDS_ResourceLimitsQosPolicy limits = {1, 2, 3, 4, 5, 6};
    // All eight words start at the marker, so the six converted ones must be seen to change and
    // word1 and word2 must be seen to stay.
    PRESPsResourceLimitsQosPolicy pres = {UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED,
                                          UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED};
    ASSERT_EQ(DDS_ResourceLimitsQosPolicy_to_presentation_qos_policy(&limits, &pres), DDS_RETCODE_OK);
    EXPECT_EQ(pres.initialSamples, 4);
    EXPECT_EQ(pres.maxSamples, 1);
    EXPECT_EQ(pres.word1, UNTOUCHED);
    EXPECT_EQ(pres.initialInstances, 5);
    EXPECT_EQ(pres.maxInstances, 2);
    EXPECT_EQ(pres.word2, UNTOUCHED);
    EXPECT_EQ(pres.maxSamplesPerInstance, 3);
    EXPECT_EQ(pres.instanceHashBuckets, 6);

    // The defaults differ from the values 1 to 6 in each field, so a field missed on the way back
    // would show in the comparison below.
    DDS_ResourceLimitsQosPolicy back = DDS_ResourceLimitsQosPolicy_INITIALIZER;
    ASSERT_EQ(DDS_ResourceLimitsQosPolicy_from_presentation_qos_policy(&back, &pres), DDS_RETCODE_OK);
    // Comparing bytes works here because the policy is just six integers of one width, with no
    // padding between them.
    EXPECT_EQ(memcmp(&back, &limits, sizeof limits), 0);
}

// ---- partition ----

// A partition policy that finalizes itself; its names are set from a list.
struct Partition {
    // Starting from the initializer makes the policy valid for finalize even when no name is ever
    // set.
    DDS_PartitionQosPolicy policy = DDS_PartitionQosPolicy_INITIALIZER;
    Partition() = default;
    // Sizes the sequence to the list, then copies each name into its slot. A null entry in the
    // list ends up as a NULL element, which the consistency test relies on. Failures are reported
    // with EXPECT, since fatal gtest assertions cannot be used in a constructor.
    explicit Partition(const std::vector<const char *> &names) {
        const DDS_Long count = static_cast<DDS_Long>(names.size());
        EXPECT_TRUE(DDS_StringSeq_ensure_length(&policy.name, count, count));
        for (size_t i = 0; i < names.size(); ++i) {
            // The address of the slot is needed, not the string in it, because DDS_String_replace
            // puts a new pointer there.
            char **slot = DDS_StringSeq_get_reference(&policy.name, static_cast<DDS_Long>(i));
            if (slot != nullptr) {
                DDS_String_replace(slot, names[i]);
            }
        }
    }
    // A sequence that only borrows its elements has to give them back before finalize, since that
    // memory belongs to the caller and must not be freed with the policy. Sequences that own their
    // names go straight to finalize.
    ~Partition() {
        if (!DDS_StringSeq_has_ownership(&policy.name)) {
            DDS_StringSeq_unloan(&policy.name);
        }
        DDS_PartitionQosPolicy_finalize(&policy);
    }
    // A member-wise copy would share the same name buffer, and both destructors would then
    // finalize it.
    Partition(const Partition &) = delete;
    Partition &operator=(const Partition &) = delete;

    // Copies the names out for comparison, from owned and loaned sequences alike. A NULL element
    // becomes "<NULL>", because a std::string cannot be built from a null pointer.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&policy.name); ++i) {
            const char *name = DDS_StringSeq_get(&policy.name, i);
            out.push_back(name != nullptr ? name : "<NULL>");
        }
        return out;
    }
};

// Each name costs its characters plus one for the comma or terminator that follows it. "a" and "b"
// therefore need 1 + 1 + 1 + 1 = 4, so a limit of 4 passes and 3 fails. An empty list costs
// nothing and passes even with both limits at 0.
TEST(PartitionQos, ConsistencyCountsNamesCharactersAndCommas) {
    const std::string PREFIX = "DDS_PartitionQosPolicy_is_consistent:";
    struct Case {
        const char *name;
        std::vector<const char *> names;
        DDS_Long maxPartitions;
        DDS_Long maxCharacters;
        const char *warning;  // NULL: consistent
    } cases[] = {
        {"empty list", {}, 0, 0, nullptr},
        {"two fit exactly", {"a", "b"}, 2, 4, nullptr},
        {"characters one short", {"a", "b"}, 2, 3, "total length > max_partition_cumulative_characters\n"},
        {"too many", {"a", "b"}, 1, 256, "too many partitions\n"},
        {"NULL name", {"a", nullptr}, 2, 256, "NULL partition name\n"},
        {"comma", {"a,b"}, 2, 256, "illegal character in partition name\n"},
        // Names are examined in order: the comma in the first wins over the later NULL.
        {"first problem wins", {"x,y", nullptr}, 4, 256, "illegal character in partition name\n"},
    };
    for (const Case &c : cases) {
        // Built before the capture starts, so that only messages of the consistency check are
        // compared.
        Partition partition(c.names);
        DdsLog log;
        EXPECT_EQ(DDS_PartitionQosPolicy_is_consistent(&partition.policy, c.maxPartitions, c.maxCharacters),
                  c.warning == nullptr ? 1 : 0)
            << c.name;
        const std::vector<std::string> expected =
            c.warning == nullptr ? std::vector<std::string>{} : std::vector<std::string>{PREFIX + c.warning};
        EXPECT_EQ(log.lines(), expected) << c.name;
    }
}

// Goes from names to text and back through one buffer, first with two names and then with none.
// The reported length leaves out the terminator: "a,b" counts 3.
TEST(PartitionQos, NamesJoinIntoThePresentationTextAndSplitBack) {
    Partition partition({"a", "b"});
    char buffer[16];
    // With no zero octet in the buffer, the string comparison holds only if the join writes its
    // own terminator.
    memset(buffer, 'x', sizeof buffer);
    // The members are the capacity, the length and the characters. The length starts at the
    // marker, since the join has to set it.
    PRESPartitionQosPolicy pres = {static_cast<int32_t>(sizeof buffer), UNTOUCHED, buffer};
    ASSERT_EQ(DDS_PartitionQosPolicy_to_presentation_policy(&partition.policy, &pres), DDS_RETCODE_OK);
    EXPECT_STREQ(buffer, "a,b");
    EXPECT_EQ(pres.length, 3);

    // It starts with more names than the text holds, so the conversion has to drop the surplus as
    // well as replace the first two.
    Partition back({"old", "names", "here"});
    ASSERT_EQ(DDS_PartitionQosPolicy_from_presentation_policy(&back.policy, &pres), DDS_RETCODE_OK);
    EXPECT_EQ(back.names(), (std::vector<std::string>{"a", "b"}));

    // No names: the empty text, and the empty text gives no names.
    Partition none;
    // The buffer still holds "a,b" from the first join, so an empty result proves that it was
    // cleared.
    ASSERT_EQ(DDS_PartitionQosPolicy_to_presentation_policy(&none.policy, &pres), DDS_RETCODE_OK);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(pres.length, 0);
    ASSERT_EQ(DDS_PartitionQosPolicy_from_presentation_policy(&back.policy, &pres), DDS_RETCODE_OK);
    EXPECT_TRUE(back.names().empty());
}

// "alpha" alone would fit into the 8 octets, but a shortened list would name the wrong partitions.
// A failed join therefore has to leave the empty text and length 0 and not the part that fitted.
TEST(PartitionQos, AJoinThatDoesNotFitLeavesNoText) {
    Partition partition({"alpha", "beta"});
    char buffer[8];  // "alpha,beta" needs 11
    PRESPartitionQosPolicy pres = {static_cast<int32_t>(sizeof buffer), UNTOUCHED, buffer};
    DdsLog log;
    EXPECT_NE(DDS_PartitionQosPolicy_to_presentation_policy(&partition.policy, &pres), DDS_RETCODE_OK);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(pres.length, 0);
    // Looks for this one message and leaves room for others logged on the way to the failure.
    EXPECT_TRUE(log.contains(
        "DDS_PartitionQosPolicy_to_presentation_policy:ERROR: Failed to set partition QoS policy\n"))
        << log.text();
}

TEST(PartitionQos, ATextIsReadOnlyWithinItsLengthAndCapacity) {
    // Outside input: a text without terminator is read up to its length, and a length that
    // claims more than the capacity is refused rather than read.
    char unterminated[4] = {'a', ',', 'b', 'z'};
    // Reading stops after three characters, so the 'z' never reaches a name. A read up to the
    // stated capacity of 8 would run past the 4-octet array.
    PRESPartitionQosPolicy withinRoom = {8, 3, unterminated};  // claims room it does not use
    Partition partition;
    ASSERT_EQ(DDS_PartitionQosPolicy_from_presentation_policy(&partition.policy, &withinRoom),
              DDS_RETCODE_OK);
    EXPECT_EQ(partition.names(), (std::vector<std::string>{"a", "b"}));

    // The length has to be smaller than the capacity: 3 of 8 was accepted above, 4 of 4 is
    // refused.
    PRESPartitionQosPolicy overrun = {4, 4, unterminated};  // no octet left for a terminator
    DdsLog log;
    EXPECT_EQ(DDS_PartitionQosPolicy_from_presentation_policy(&partition.policy, &overrun),
              DDS_RETCODE_BAD_PARAMETER);
    // A refused text leaves the names of the earlier, successful conversion in place.
    EXPECT_EQ(partition.names(), (std::vector<std::string>{"a", "b"}));
}

// The variant with loans allocates no names. It copies the text into the caller's characters, cuts
// it at the commas and lends the policy the caller's array of pointers to the pieces. It returns 0
// on success and 1 on failure.
TEST(PartitionQos, LoanedNamesPointIntoTheCallersCharacters) {
    char text[] = "a,b";
    const PRESPartitionQosPolicy pres = {static_cast<int32_t>(sizeof text), 3, text};
    char characters[8];
    char *elements[4] = {nullptr, nullptr, nullptr, nullptr};
    {
        // The inner scope ends this loan before the cases below use the same elements and
        // characters again.
        Partition partition;
        ASSERT_EQ(DDS_PartitionQosPolicy_from_presentation_policy_w_loansI(
                      &partition.policy, &pres, elements, 4, 4, characters, sizeof characters),
                  0);
        ASSERT_EQ(partition.names(), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(elements[0], characters);
        // The copy becomes "a", terminator, "b", terminator, so the second name starts at offset
        // 2, right after the place of the comma.
        EXPECT_EQ(elements[1], characters + 2);
        EXPECT_STREQ(text, "a,b");  // the presentation text is not cut, only the copy
    }
    // The text "a,b" needs two slots and, with its terminator, 4 characters. One slot is too few,
    // 3 characters are too few, and 2 slots with 4 characters are just enough.
    struct Case {
        const char *name;
        DDS_Long length;
        size_t characterSize;
        int result;
    } cases[] = {
        {"more tokens than slots", 1, sizeof characters, 1},
        {"text does not fit the characters", 4, 3, 1},
        {"exact fit", 2, 4, 0},
    };
    for (const Case &c : cases) {
        Partition partition;
        EXPECT_EQ(DDS_PartitionQosPolicy_from_presentation_policy_w_loansI(
                      &partition.policy, &pres, elements, c.length, 4, characters, c.characterSize),
                  c.result)
            << c.name;
        // Checked on failure too: a length beyond the slots offered would make later readers run
        // past the elements in use.
        EXPECT_LE(DDS_StringSeq_get_length(&partition.policy.name), c.length) << c.name;
    }
    // Length -1: the characters already hold the text to cut.
    char held[] = "p,q,r";
    const PRESPartitionQosPolicy noText = {0, -1, nullptr};
    // Declared after the characters and elements it borrows, so it is destroyed first and returns
    // the loan while they still exist.
    Partition partition;
    ASSERT_EQ(DDS_PartitionQosPolicy_from_presentation_policy_w_loansI(&partition.policy, &noText, elements,
                                                                       4, 4, held, sizeof held),
              0);
    EXPECT_EQ(partition.names(), (std::vector<std::string>{"p", "q", "r"}));
}

// Copy returns its destination on success and NULL on failure, while finalize returns a code. Each
// NULL argument is logged under its own parameter name, and the lines have to appear in call
// order.
TEST(PartitionQos, CopyAndFinalizeReportTheirArguments) {
    Partition source({"one", "two"});
    Partition destination({"stale"});
    EXPECT_EQ(DDS_PartitionQosPolicy_copy(&destination.policy, &source.policy), &destination.policy);
    EXPECT_EQ(destination.names(), (std::vector<std::string>{"one", "two"}));
    DdsLog log;
    EXPECT_EQ(DDS_PartitionQosPolicy_copy(nullptr, &source.policy), nullptr);
    EXPECT_EQ(DDS_PartitionQosPolicy_copy(&destination.policy, nullptr), nullptr);
    EXPECT_EQ(DDS_PartitionQosPolicy_finalize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"DDS_PartitionQosPolicy_copy:ERROR: Bad parameter: self\n",
                                        "DDS_PartitionQosPolicy_copy:ERROR: Bad parameter: from\n",
                                        "DDS_PartitionQosPolicy_finalize:ERROR: Bad parameter: self\n"}));
}

// ---- entity name ----

// An entity name policy that finalizes itself.
struct EntityName {
    // Begins at the shared static placeholder, not at a string of its own.
    DDS_EntityNameQosPolicy policy = DDS_EntityNameQosPolicy_INITIALIZER;
    EntityName() = default;
    // Duplicated with the DDS string functions because finalize will free it; a literal could not
    // be freed.
    explicit EntityName(const char *name) { policy.name = DDS_String_dup(name); }
    // Has to cope with the three states the tests leave behind: an owned string, the placeholder
    // and NULL.
    ~EntityName() { DDS_EntityNameQosPolicy_finalize(&policy); }
    EntityName(const EntityName &) = delete;
    EntityName &operator=(const EntityName &) = delete;
    // Compares pointers and not text, since it is the address that decides whether the name may be
    // freed or written.
    bool isPlaceholder() const { return policy.name == DDS_ENTITY_NAME_QOS_POLICY_PLACEHOLDER; }
};

TEST(EntityNameQos, ThePlaceholderIsNeverFreedOrWritten) {
    EntityName name;
    ASSERT_EQ(DDS_EntityNameQosPolicy_initialize(&name.policy), DDS_RETCODE_OK);
    EXPECT_TRUE(name.isPlaceholder());
    EXPECT_STREQ(name.policy.name, "[ENTITY]");

    // Copying an owned name onto the placeholder allocates; the placeholder stays as it was.
    EntityName owned("shapes");
    ASSERT_EQ(DDS_EntityNameQosPolicy_copy(&name.policy, &owned.policy), &name.policy);
    EXPECT_FALSE(name.isPlaceholder());
    // Two separate strings are required, as each fixture frees its own at the end of the test.
    EXPECT_NE(name.policy.name, owned.policy.name);
    EXPECT_STREQ(name.policy.name, "shapes");
    EXPECT_STREQ(DDS_ENTITY_NAME_QOS_POLICY_PLACEHOLDER, "[ENTITY]");

    // Finalize spares the placeholder (the sanitizer catches a free of static memory).
    EntityName placeholder;
    // Finalize sets the name to NULL, and the fixture's destructor then finalizes the same policy
    // once more. A second call on a NULL name therefore has to work.
    EXPECT_EQ(DDS_EntityNameQosPolicy_finalize(&placeholder.policy), DDS_RETCODE_OK);
    EXPECT_EQ(placeholder.policy.name, nullptr);
    EntityName builtin("remote");
    EXPECT_EQ(DDS_EntityNameQosPolicy_finalizeI(&builtin.policy), DDS_RETCODE_OK);
    EXPECT_EQ(builtin.policy.name, nullptr);

    // A NULL source frees the destination's name.
    EntityName none;
    // Overwriting the pointer loses no memory, because it still held the static placeholder.
    none.policy.name = nullptr;
    ASSERT_EQ(DDS_EntityNameQosPolicy_copy(&name.policy, &none.policy), &name.policy);
    EXPECT_EQ(name.policy.name, nullptr);
}

// The limit counts characters without the terminator: 255 pass, 256 fail. Unlike the resource
// limits check, this one gives its verdict without logging.
TEST(EntityNameQos, NamesUpTo255CharactersAreConsistent) {
    const std::string longest(255, 'n');
    const std::string tooLong(256, 'n');
    EntityName fits(longest.c_str());
    EntityName over(tooLong.c_str());
    EntityName placeholder;
    DdsLog log;
    EXPECT_TRUE(DDS_EntityNameQosPolicy_is_consistentI(&fits.policy));
    EXPECT_FALSE(DDS_EntityNameQosPolicy_is_consistentI(&over.policy));
    EXPECT_TRUE(DDS_EntityNameQosPolicy_is_consistentI(&placeholder.policy));
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// This copy writes into the string the destination already has and never obtains memory. The
// placeholder must not be written and NULL offers no room, so both refuse a name. A missing source
// name empties an owned buffer, still fails on the placeholder, and succeeds trivially when the
// destination has no name either.
TEST(EntityNameQos, CopyWithoutAllocationNeedsAnOwnedBuffer) {
    const std::string longest(255, 'n');
    const std::string tooLong(256, 'n');
    enum Destination { OWNED, PLACEHOLDER, NONE };
    struct Case {
        const char *name;
        Destination destination;
        const char *source;  // NULL: no name
        int result;
        const char *after;  // the destination's text, NULL when it holds no string
    } cases[] = {
        {"into owned", OWNED, "next", 0, "next"},
        {"longest", OWNED, longest.c_str(), 0, longest.c_str()},
        {"too long", OWNED, tooLong.c_str(), 1, "previous"},
        {"into placeholder", PLACEHOLDER, "next", 1, "[ENTITY]"},
        {"into nothing", NONE, "next", 1, nullptr},
        {"none into owned empties", OWNED, nullptr, 0, ""},
        {"none into placeholder", PLACEHOLDER, nullptr, 1, "[ENTITY]"},
        {"none into nothing", NONE, nullptr, 0, nullptr},
    };
    for (const Case &c : cases) {
        EntityName destination;
        if (c.destination == OWNED) {
            // Room for 255 characters plus the terminator, which is what lets the "longest" row
            // fit and makes 256 characters too many.
            destination.policy.name = DDS_String_alloc(255);
            strcpy(destination.policy.name, "previous");
        } else if (c.destination == NONE) {
            destination.policy.name = nullptr;
        }
        // Only borrows the text of the table row. It is a plain policy and not the fixture, so
        // nothing tries to free that text.
        DDS_EntityNameQosPolicy source = {const_cast<char *>(c.source)};
        EXPECT_EQ(DDS_EntityNameQosPolicy_copy_no_allocI(&destination.policy, &source), c.result) << c.name;
        if (c.after == nullptr) {
            EXPECT_EQ(destination.policy.name, nullptr) << c.name;
        } else {
            ASSERT_NE(destination.policy.name, nullptr) << c.name;
            // For the refused rows this shows that the old text survived whole, without a
            // truncated copy in its place.
            EXPECT_STREQ(destination.policy.name, c.after) << c.name;
        }
    }
}

// Setup hands out the policy's own buffer for the presentation layer to write into. The
// placeholder is static and may not be written, so it is first replaced by an owned, empty string
// with room for 255 characters and a terminator.
TEST(EntityNameQos, ThePresentationLayerGetsABufferOfItsMaximum) {
    EntityName placeholder;
    char *handed = nullptr;
    ASSERT_EQ(DDS_EntityNameQosPolicy_setup_presentation_policyI(&placeholder.policy, &handed, 255), 0);
    ASSERT_NE(handed, nullptr);
    // Both pointers name one block, which the policy still owns; whoever receives it must not free
    // it.
    EXPECT_EQ(handed, placeholder.policy.name);
    EXPECT_STREQ(handed, "");
    memset(handed, 'w', 255);  // the whole room is writable (the sanitizer would object otherwise)

    // An owned name keeps its text; its block is grown so that a longer name fits as well.
    EntityName owned("ab");
    // The duplicate of "ab" has room for just 3 octets, so the block may move while growing.
    // Pointers taken from the policy before the call must not be used after it.
    ASSERT_EQ(DDS_EntityNameQosPolicy_setup_presentation_policyI(&owned.policy, &handed, 255), 0);
    EXPECT_EQ(handed, owned.policy.name);
    EXPECT_STREQ(handed, "ab");
    memset(handed, 'w', 255);
    // Index 255 is the last octet of the 256 and takes the terminator again after the fill.
    handed[255] = '\0';
}

// Taking the name from a participant property copies it into a buffer sized for the longest
// allowed name, not for the current one, so later names fit without a new block.
TEST(EntityNameQos, TheParticipantsNameIsTakenIntoABufferOfTheLimit) {
    PRESParticipantProperty property = {};
    char remote[] = "remote participant";
    property.participantName = remote;

    EntityName placeholder;
    ASSERT_EQ(DDS_EntityNameQosPolicy_from_participant_property(&placeholder.policy, &property), 0);
    EXPECT_FALSE(placeholder.isPlaceholder());
    // The policy must not keep the property's pointer: the fixture frees its name, and this one is
    // a local array.
    EXPECT_NE(placeholder.policy.name, remote);
    EXPECT_STREQ(placeholder.policy.name, "remote participant");
    memset(placeholder.policy.name, 'w', 255);  // a 256-octet buffer

    // No name in the property empties the buffer; a name too long for it is refused.
    property.participantName = nullptr;
    // The buffer is kept and only its text is emptied, whereas DDS_EntityNameQosPolicy_copy frees
    // the destination's name when the source has none.
    ASSERT_EQ(DDS_EntityNameQosPolicy_from_participant_property(&placeholder.policy, &property), 0);
    EXPECT_STREQ(placeholder.policy.name, "");
    std::string tooLong(256, 'n');
    property.participantName = tooLong.data();
    EntityName owned("kept");
    DdsLog log;
    // 256 characters and a terminator need 257 octets, one more than the buffer has. The name held
    // before the call stays as it was.
    EXPECT_EQ(DDS_EntityNameQosPolicy_from_participant_property(&owned.policy, &property), 1);
    EXPECT_STREQ(owned.policy.name, "kept");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"DDS_EntityNameQosPolicy_from_participant_property:!copy name\n"}));

    // A policy already pointing at the property's name is left alone.
    DDS_EntityNameQosPolicy same = {remote};
    property.participantName = remote;
    // This policy is a plain struct because its name is the local array; the fixture's destructor
    // would try to free it.
    EXPECT_EQ(DDS_EntityNameQosPolicy_from_participant_property(&same, &property), 0);
    EXPECT_EQ(same.name, remote);
}

// ---- asynchronous publisher ----

// An asynchronous publisher policy that finalizes itself.
struct AsynchronousPublisher {
    DDS_AsynchronousPublisherQosPolicy policy;
    // The policy has no static initializer here, so initialize has to run before any member is
    // read or the destructor finalizes it.
    AsynchronousPublisher() {
        EXPECT_EQ(DDS_AsynchronousPublisherQosPolicy_initialize(&policy), DDS_RETCODE_OK);
    }
    ~AsynchronousPublisher() { DDS_AsynchronousPublisherQosPolicy_finalize(&policy); }
    AsynchronousPublisher(const AsynchronousPublisher &) = delete;
    AsynchronousPublisher &operator=(const AsynchronousPublisher &) = delete;
};

// The bitmap is an array of 32-bit words with the lowest CPU in the lowest bit. CPU 40 is found in
// word 40 / 32 = 1 at bit 40 % 32 = 8.
bool cpuSet(const QAVOsapiCpuBitmap &bitmap, int cpu) {
    return (bitmap.cpuBits[cpu / 32] >> (cpu % 32) & 1u) != 0;
}

// A thread's CPU list turns into a bitmap in the presentation layer and back into a list, which
// loses order and duplicates: {40, 3, 40} sets two bits and returns as {3, 40}. Code that compares
// lists after a round trip has to allow for that.
TEST(AsynchronousPublisherQos, ThreadsTravelWithTheirCpuBitmaps) {
    AsynchronousPublisher publisher;
    EXPECT_EQ(publisher.policy.disable_asynchronous_write, 0);
    EXPECT_EQ(publisher.policy.disable_asynchronous_batch, 0);
    EXPECT_EQ(publisher.policy.asynchronous_batch_blocking_kind, DDS_SEMAPHORE_BLOCKING_KIND);
    EXPECT_EQ(DDS_LongSeq_get_length(&publisher.policy.thread.cpu_list), 0);

    publisher.policy.disable_asynchronous_batch = 1;
    publisher.policy.thread.priority = 5;
    publisher.policy.thread.stack_size = 65536;
    publisher.policy.thread.mask = 0x12;
    const DDS_Long cpus[] = {40, 3, 40};
    // The length has to be set first, since the references taken in the loop are valid only for
    // elements within it.
    ASSERT_TRUE(DDS_LongSeq_ensure_length(&publisher.policy.thread.cpu_list, 3, 3));
    for (DDS_Long i = 0; i < 3; ++i) {
        *DDS_LongSeq_get_reference(&publisher.policy.thread.cpu_list, i) = cpus[i];
    }
    publisher.policy.thread.cpu_rotation = DDS_THREAD_SETTINGS_CPU_RR_ROTATION;
    publisher.policy.asynchronous_batch_blocking_kind = DDS_SPIN_BLOCKING_KIND;

    PRESAsynchronousPublisherQosPolicy pres = {};
    ASSERT_EQ(AsynchronousPublisherQosPolicy_to_presentation_qos_policy(&publisher.policy, &pres),
              DDS_RETCODE_OK);
    EXPECT_EQ(pres.disableAsynchronousWrite, 0);
    EXPECT_EQ(pres.disableAsynchronousBatch, 1);
    EXPECT_EQ(pres.asynchronousPublisherThread.priority, 5);
    EXPECT_EQ(pres.asynchronousPublisherThread.stackSize, 65536);
    EXPECT_EQ(pres.asynchronousPublisherThread.mask, 0x12);
    // Three entries but two different CPUs; the repeated 40 is counted once.
    EXPECT_EQ(pres.asynchronousPublisherThread.cpuBitmap.cpuCount, 2);
    EXPECT_EQ(pres.asynchronousPublisherThread.cpuBitmap.cpuRotation, 1);
    EXPECT_TRUE(cpuSet(pres.asynchronousPublisherThread.cpuBitmap, 3));
    EXPECT_TRUE(cpuSet(pres.asynchronousPublisherThread.cpuBitmap, 40));
    // The batch thread was left at its defaults, so settings of the publisher thread that leaked
    // into it would show here.
    EXPECT_EQ(pres.asynchronousBatchThread.cpuBitmap.cpuCount, 0);
    EXPECT_EQ(pres.asynchronousBatchBlockingKind, 1);

    AsynchronousPublisher back;
    ASSERT_EQ(AsynchronousPublisherQosPolicy_from_presentation_qos_policy(&back.policy, &pres),
              DDS_RETCODE_OK);
    EXPECT_EQ(back.policy.disable_asynchronous_batch, 1);
    EXPECT_EQ(back.policy.thread.priority, 5);
    EXPECT_EQ(back.policy.thread.cpu_rotation, DDS_THREAD_SETTINGS_CPU_RR_ROTATION);
    ASSERT_EQ(DDS_LongSeq_get_length(&back.policy.thread.cpu_list), 2);
    EXPECT_EQ(DDS_LongSeq_get(&back.policy.thread.cpu_list, 0), 3);
    EXPECT_EQ(DDS_LongSeq_get(&back.policy.thread.cpu_list, 1), 40);
    EXPECT_EQ(back.policy.asynchronous_batch_blocking_kind, DDS_SPIN_BLOCKING_KIND);
}

// The blocking kind is converted last. When it is unknown the call fails, yet the fields before it
// have already been written, so a caller must not take the target of a failed conversion for
// unchanged.
TEST(AsynchronousPublisherQos, AnUnknownBlockingKindIsRefusedBothWaysAfterTheRest) {
    AsynchronousPublisher publisher;
    publisher.policy.disable_asynchronous_write = 1;
    publisher.policy.asynchronous_batch_blocking_kind = 2;
    PRESAsynchronousPublisherQosPolicy pres = {};
    pres.asynchronousBatchBlockingKind = UNTOUCHED;
    DdsLog log;
    EXPECT_EQ(AsynchronousPublisherQosPolicy_to_presentation_qos_policy(&publisher.policy, &pres),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(pres.disableAsynchronousWrite, 1);
    // The marker survives: no substitute kind is stored for the unknown one.
    EXPECT_EQ(pres.asynchronousBatchBlockingKind, UNTOUCHED);

    pres.asynchronousBatchBlockingKind = 2;
    pres.asynchronousBatchThread.priority = 7;
    AsynchronousPublisher back;
    EXPECT_EQ(AsynchronousPublisherQosPolicy_from_presentation_qos_policy(&back.policy, &pres),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(back.policy.disable_asynchronous_write, 1);
    EXPECT_EQ(back.policy.asynchronous_batch_thread.priority, 7);
    // On the way back the target keeps the kind that initialize gave it.
    EXPECT_EQ(back.policy.asynchronous_batch_blocking_kind, DDS_SEMAPHORE_BLOCKING_KIND);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "AsynchronousPublisherQosPolicy_to_presentation_qos_policy:ERROR: Failed to set "
                  "blocking kind (unknown kind)\n",
                  "AsynchronousPublisherQosPolicy_from_presentation_qos_policy:ERROR: Failed to set "
                  "blocking kind (unknown kind)\n"}));
}

// ---- user, group and topic data ----

TEST(DataQos, InitializeCopyAndFinalize) {
    // These are plain policies without a fixture, so both are finalized by hand below. The topic
    // data function further down takes this same variable, which compiles because the user and
    // topic data policies share a type.
    DDS_UserDataQosPolicy source;
    DDS_UserDataQosPolicy destination;
    ASSERT_TRUE(DDS_UserDataQosPolicy_initialize(&source));
    ASSERT_TRUE(DDS_UserDataQosPolicy_initialize(&destination));
    const DDS_Octet octets[] = {1, 2, 3};
    ASSERT_TRUE(DDS_OctetSeq_from_array(&source.value, octets, 3));
    EXPECT_EQ(DDS_UserDataQosPolicy_copy(&destination, &source), &destination);
    ASSERT_EQ(DDS_OctetSeq_get_length(&destination.value), 3);
    EXPECT_EQ(DDS_OctetSeq_get(&destination.value, 2), 3);
    // Resetting to the default drops the three copied octets and leaves an empty value.
    EXPECT_EQ(DDS_TopicDataQosPolicy_get_default(&destination), 0);
    EXPECT_EQ(DDS_OctetSeq_get_length(&destination.value), 0);
    EXPECT_EQ(DDS_UserDataQosPolicy_finalize(&source), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_UserDataQosPolicy_finalizeI(&destination), DDS_RETCODE_OK);
    // A maximum of 0 shows that the buffer itself was given up, not just that the length was
    // reset.
    EXPECT_EQ(DDS_OctetSeq_get_maximum(&destination.value), 0);

    DDS_TopicDataQosPolicy topic = DDS_TopicDataQosPolicy_INITIALIZER;
    DdsLog log;
    // The three calls report failure in different ways: initialize with false, finalize with a
    // return code and copy with NULL.
    EXPECT_FALSE(DDS_GroupDataQosPolicy_initialize(nullptr));
    EXPECT_EQ(DDS_TopicDataQosPolicy_finalize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_TopicDataQosPolicy_copy(&topic, nullptr), nullptr);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"DDS_GroupDataQosPolicy_initialize:ERROR: Bad parameter: self\n",
                                        "DDS_TopicDataQosPolicy_finalize:ERROR: Bad parameter: self\n",
                                        "DDS_TopicDataQosPolicy_copy:ERROR: Bad parameter: src\n"}));
}

// Setup points the view at the sequence's own buffer with room for at least 8 octets, so octets
// written through the view are already in the policy. A view with a buffer of its own is taken
// only if it fits the sequence's maximum.
TEST(DataQos, AViewSetUpInPlaceIsReadBackWithoutCopyAndAForeignOneWithinTheMaximum) {
    DDS_GroupDataQosPolicy group = DDS_GroupDataQosPolicy_INITIALIZER;
    PRESSequenceOctet view = {};
    ASSERT_EQ(DDS_GroupDataQosPolicy_setup_presentation_policyI(&group, &view, 8), 0);
    EXPECT_GE(view.maximum, 8);
    ASSERT_NE(view.buffer, nullptr);
    EXPECT_EQ(view.buffer, DDS_OctetSeq_get_contiguous_bufferI(&group.value));

    // The presentation layer fills the view in place; converting back keeps the octets.
    ASSERT_TRUE(DDS_OctetSeq_set_length(&group.value, 2));
    // The sequence and the view each keep their own length over the one buffer, so both are set to
    // 2 before converting back.
    view.buffer[0] = 7;
    view.buffer[1] = 9;
    view.length = 2;
    ASSERT_EQ(DDS_GroupDataQosPolicy_from_presentation_qos_policy(&group, &view), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_OctetSeq_get(&group.value, 1), 9);

    // A foreign view longer than the maximum is refused, not written past the buffer.
    unsigned char remote[32] = {};
    const PRESSequenceOctet tooLong = {32, 32, remote};
    DdsLog log;
    // Guards the next check: if the sequence had room for 32 octets, the view would not be too
    // long and the refusal would prove nothing.
    ASSERT_LT(DDS_OctetSeq_get_maximum(&group.value), 32);
    EXPECT_EQ(DDS_GroupDataQosPolicy_from_presentation_qos_policy(&group, &tooLong), DDS_RETCODE_ERROR);
    // The refused view leaves the two octets set earlier in place.
    EXPECT_EQ(DDS_OctetSeq_get_length(&group.value), 2);
    EXPECT_EQ(DDS_GroupDataQosPolicy_finalize(&group), DDS_RETCODE_OK);
}

}  // namespace
