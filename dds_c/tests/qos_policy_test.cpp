// The standard QoS policies: their initial values, their bounds with the exact warning each
// failing bound logs, their conversions to the presentation layer's forms and back (kinds,
// spans, the values a conversion refuses and what it still writes), and the presentation view
// of an octet sequence.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dds_c/dds_qos_policy.h"
#include "dds_c/qos/qos_policy_presentation.h"
#include "platform/tests/log_capture.h"

namespace {

// Drives the QoS policy functions mostly from tables whose rows hold an input, the expected result
// and the exact log text, so return code, written record and captured lines are judged together.
// Output records often start with a pattern or value that no right answer holds, which exposes a
// field left unwritten. Calls whose log lines matter sit in std::function members, so that a log
// capture is open before the call runs. Conversions go into the presentation layer's records and
// usually back again from the record just made. The refusal cases share their output records, so
// their order is part of the test.
constexpr DDS_Duration_t INFINITE = {0x7fffffff, 0x7fffffffu};
// The presentation layer counts seconds and fractions of 2^-32 s, so its infinite span has all
// ones in the fraction, where the DDS form has 0x7fffffff in nanosec. The two constants are not
// bit copies of each other and must not be swapped.
constexpr QAVClockTime CLOCK_INFINITE = {0x7fffffff, 0xffffffffu};
// All four octets are 0x5a, so a record filled by memset with 0x5a reads as this same word in
// every int32_t field. The tests that fill that way can therefore compare with this constant too.
constexpr int32_t UNTOUCHED = 0x5a5a5a5a;  // a word no conversion may write

// Compares the two fields as they stand, without normalising. {5, 0x7fffffff} and INFINITE
// therefore differ here although the conversions take both for infinite, which lets a test see
// that the form coming back is INFINITE itself.
bool sameSpan(const DDS_Duration_t &a, const DDS_Duration_t &b) {
    return a.sec == b.sec && a.nanosec == b.nanosec;
}

// Used in failure messages. nanosec is printed as it is, without a carry into the seconds, so a
// value such as {0, 3000000000} shows up as it was given.
std::string spanText(const DDS_Duration_t &d) {
    return "{" + std::to_string(d.sec) + ", " + std::to_string(d.nanosec) + "}";
}

// Errors and warnings of the DDS module, every submodule.
struct DdsLog : LogCapture {
    // The mask takes in the whole DDS module and the levels leave out anything below a warning. A
    // test that compares lines() with an empty list thus asserts that the call raised neither an
    // error nor a warning.
    DdsLog() : LogCapture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING) {}
};

// ---- initial values ----

TEST(QosPolicyDefaults, InitializerAndDefaultHoldTheStandardValues) {
    // Each initializer macro fills one const record. These records are checked against literal
    // values first and then serve as the reference for the get_default functions further down, so
    // a wrong macro fails in the first half and a function that disagrees with its macro in the
    // second.
    const DDS_DurabilityQosPolicy durability = DDS_DurabilityQosPolicy_INITIALIZER;
    const DDS_DurabilityServiceQosPolicy durabilityService = DDS_DurabilityServiceQosPolicy_INITIALIZER;
    const DDS_DeadlineQosPolicy deadline = DDS_DeadlineQosPolicy_INITIALIZER;
    const DDS_LatencyBudgetQosPolicy latency = DDS_LatencyBudgetQosPolicy_INITIALIZER;
    const DDS_LivelinessQosPolicy liveliness = DDS_LivelinessQosPolicy_INITIALIZER;
    const DDS_ReliabilityQosPolicy reliability = DDS_ReliabilityQosPolicy_INITIALIZER;
    const DDS_DestinationOrderQosPolicy order = DDS_DestinationOrderQosPolicy_INITIALIZER;
    const DDS_HistoryQosPolicy history = DDS_HistoryQosPolicy_INITIALIZER;
    const DDS_TransportPriorityQosPolicy priority = DDS_TransportPriorityQosPolicy_INITIALIZER;
    const DDS_LifespanQosPolicy lifespan = DDS_LifespanQosPolicy_INITIALIZER;
    const DDS_OwnershipQosPolicy ownership = DDS_OwnershipQosPolicy_INITIALIZER;
    const DDS_OwnershipStrengthQosPolicy strength = DDS_OwnershipStrengthQosPolicy_INITIALIZER;
    const DDS_WriterDataLifecycleQosPolicy writerLifecycle = DDS_WriterDataLifecycleQosPolicy_INITIALIZER;
    const DDS_ReaderDataLifecycleQosPolicy readerLifecycle = DDS_ReaderDataLifecycleQosPolicy_INITIALIZER;
    const DDS_TimeBasedFilterQosPolicy filter = DDS_TimeBasedFilterQosPolicy_INITIALIZER;
    const DDS_PresentationQosPolicy presentation = DDS_PresentationQosPolicy_INITIALIZER;
    const DDS_EntityFactoryQosPolicy factory = DDS_EntityFactoryQosPolicy_INITIALIZER;
    const DDS_ServiceQosPolicy service = DDS_ServiceQosPolicy_INITIALIZER;

    // The expected values are written out rather than taken from another macro, so changing an
    // initializer has to be matched here on purpose.
    EXPECT_EQ(durability.kind, DDS_VOLATILE_DURABILITY_QOS);
    EXPECT_EQ(durability.direct_communication, DDS_BOOLEAN_TRUE);
    EXPECT_TRUE(sameSpan(durabilityService.service_cleanup_delay, {0, 0}));
    EXPECT_EQ(durabilityService.history_kind, DDS_KEEP_LAST_HISTORY_QOS);
    EXPECT_EQ(durabilityService.history_depth, 1);
    EXPECT_EQ(durabilityService.max_samples, -1);
    EXPECT_EQ(durabilityService.max_instances, -1);
    EXPECT_EQ(durabilityService.max_samples_per_instance, -1);
    EXPECT_TRUE(sameSpan(deadline.period, INFINITE));
    EXPECT_TRUE(sameSpan(latency.duration, {0, 0}));
    EXPECT_EQ(liveliness.kind, DDS_AUTOMATIC_LIVELINESS_QOS);
    EXPECT_TRUE(sameSpan(liveliness.lease_duration, INFINITE));
    EXPECT_EQ(reliability.kind, DDS_BEST_EFFORT_RELIABILITY_QOS);
    // 100000000 ns is a tenth of a second. The default kind is best effort, yet the blocking time
    // is set all the same, so turning only the kind to reliable gives a policy with a usable wait.
    EXPECT_TRUE(sameSpan(reliability.max_blocking_time, {0, 100000000}));
    EXPECT_EQ(order.kind, DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS);
    EXPECT_EQ(order.scope, 0);
    EXPECT_TRUE(sameSpan(order.source_timestamp_tolerance, {30, 0}));
    EXPECT_EQ(history.kind, DDS_KEEP_LAST_HISTORY_QOS);
    EXPECT_EQ(history.depth, 1);
    EXPECT_EQ(history.refilter, DDS_NONE_REFILTER_QOS);
    EXPECT_EQ(priority.value, 0);
    EXPECT_TRUE(sameSpan(lifespan.duration, INFINITE));
    EXPECT_EQ(ownership.kind, DDS_SHARED_OWNERSHIP_QOS);
    EXPECT_EQ(strength.value, 0);
    EXPECT_EQ(writerLifecycle.autodispose_unregistered_instances, DDS_BOOLEAN_TRUE);
    EXPECT_TRUE(sameSpan(readerLifecycle.autopurge_nowriter_samples_delay, INFINITE));
    EXPECT_TRUE(sameSpan(readerLifecycle.autopurge_disposed_samples_delay, INFINITE));
    EXPECT_TRUE(sameSpan(filter.minimum_separation, {0, 0}));
    EXPECT_EQ(presentation.access_scope, DDS_INSTANCE_PRESENTATION_QOS);
    EXPECT_EQ(presentation.coherent_access, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(presentation.ordered_access, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(factory.autoenable_created_entities, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(service.kind, 0);

    // Every default written over a record of garbage is the initializer, octet for octet in
    // each field.
    DDS_HistoryQosPolicy h = {7, -7, 7};
    // The 7s and the -7 match none of the defaults, so a field that get_default forgot to write
    // would keep its garbage and fail its comparison. The same holds for the other records filled
    // with 7 below.
    DDS_HistoryQosPolicy_get_default(&h);
    EXPECT_EQ(h.kind, history.kind);
    EXPECT_EQ(h.depth, history.depth);
    EXPECT_EQ(h.refilter, history.refilter);
    DDS_DestinationOrderQosPolicy o = {7, 7, {7, 7}};
    DDS_DestinationOrderQosPolicy_get_default(&o);
    EXPECT_EQ(o.kind, order.kind);
    EXPECT_EQ(o.scope, order.scope);
    EXPECT_TRUE(sameSpan(o.source_timestamp_tolerance, order.source_timestamp_tolerance));
    DDS_ReliabilityQosPolicy r = {7, {7, 7}};
    DDS_ReliabilityQosPolicy_get_default(&r);
    EXPECT_EQ(r.kind, reliability.kind);
    EXPECT_TRUE(sameSpan(r.max_blocking_time, reliability.max_blocking_time));
    DDS_LivelinessQosPolicy l = {7, {7, 7}};
    DDS_LivelinessQosPolicy_get_default(&l);
    EXPECT_EQ(l.kind, liveliness.kind);
    EXPECT_TRUE(sameSpan(l.lease_duration, liveliness.lease_duration));
    // The nested pair is the cleanup delay; the five words after it are the history kind, the
    // depth and the three resource limits. All start at 7, which differs from the expected kind,
    // from the depth of 1 and from the limits of -1.
    DDS_DurabilityServiceQosPolicy s = {{7, 7}, 7, 7, 7, 7, 7};
    DDS_DurabilityServiceQosPolicy_get_default(&s);
    EXPECT_TRUE(sameSpan(s.service_cleanup_delay, durabilityService.service_cleanup_delay));
    EXPECT_EQ(s.history_kind, durabilityService.history_kind);
    EXPECT_EQ(s.history_depth, durabilityService.history_depth);
    EXPECT_EQ(s.max_samples, durabilityService.max_samples);
    EXPECT_EQ(s.max_instances, durabilityService.max_instances);
    EXPECT_EQ(s.max_samples_per_instance, durabilityService.max_samples_per_instance);
    DDS_DurabilityQosPolicy d = {7, 7};
    DDS_DurabilityQosPolicy_get_default(&d);
    EXPECT_EQ(d.kind, durability.kind);
    EXPECT_EQ(d.direct_communication, durability.direct_communication);
    DDS_PresentationQosPolicy p = {7, 7, 7};
    DDS_PresentationQosPolicy_get_default(&p);
    EXPECT_EQ(p.access_scope, presentation.access_scope);
    EXPECT_EQ(p.coherent_access, presentation.coherent_access);
    EXPECT_EQ(p.ordered_access, presentation.ordered_access);
    DDS_TimeBasedFilterQosPolicy f = {{7, 7}};
    DDS_TimeBasedFilterQosPolicy_get_default(&f);
    EXPECT_TRUE(sameSpan(f.minimum_separation, filter.minimum_separation));
    DDS_OwnershipQosPolicy w = {7};
    DDS_OwnershipQosPolicy_get_default(&w);
    EXPECT_EQ(w.kind, ownership.kind);
}

// ---- bounds ----

struct BoundCase {
    // Streamed into the failure message, since all rows go through the same two assertions and a
    // line number would not tell them apart.
    const char *name;
    // Holds the call instead of its result. The table is built before any log capture exists, so a
    // check made while filling it would lose its warning; it runs inside the loop, after that
    // row's capture is open.
    std::function<DDS_Boolean()> check;
    // Empty: consistent. Otherwise the one warning line the check logs.
    std::string warning;
};

// Takes the kind as well as the depth so that the depth bound can be tried under keep all too. The
// refilter is fixed at a valid value, which leaves the depth as the one field a row puts out of
// range.
DDS_Boolean history(DDS_HistoryQosPolicyKind kind, DDS_Long depth) {
    const DDS_HistoryQosPolicy p = {kind, depth, DDS_NONE_REFILTER_QOS};
    return DDS_HistoryQosPolicy_is_consistentI(&p);
}
// The kind is fixed at reliable, the one for which blocking matters, so a refusal can come from
// the blocking time alone.
DDS_Boolean reliability(DDS_Duration_t blocking) {
    const DDS_ReliabilityQosPolicy p = {DDS_RELIABLE_RELIABILITY_QOS, blocking};
    return DDS_ReliabilityQosPolicy_is_consistentI(&p);
}
DDS_Boolean liveliness(DDS_Duration_t lease) {
    const DDS_LivelinessQosPolicy p = {DDS_AUTOMATIC_LIVELINESS_QOS, lease};
    return DDS_LivelinessQosPolicy_is_consistentI(&p);
}
DDS_Boolean deadline(DDS_Duration_t period) {
    const DDS_DeadlineQosPolicy p = {period};
    return DDS_DeadlineQosPolicy_is_consistentI(&p);
}
DDS_Boolean lifespan(DDS_Duration_t duration) {
    const DDS_LifespanQosPolicy p = {duration};
    return DDS_LifespanQosPolicy_is_consistentI(&p);
}
DDS_Boolean filter(DDS_Duration_t separation) {
    const DDS_TimeBasedFilterQosPolicy p = {separation};
    return DDS_TimeBasedFilterQosPolicy_is_consistentI(&p);
}
DDS_Boolean strength(DDS_Long value) {
    const DDS_OwnershipStrengthQosPolicy p = {value};
    return DDS_OwnershipStrengthQosPolicy_is_consistentI(&p);
}
// The arguments stand in the order of the record's fields: first the delay for samples without a
// writer, then the one for disposed samples. The check looks at them in that order as well, as the
// row with both at zero shows.
DDS_Boolean lifecycle(DDS_Duration_t nowriter, DDS_Duration_t disposed) {
    const DDS_ReaderDataLifecycleQosPolicy p = {nowriter, disposed};
    return DDS_ReaderDataLifecycleQosPolicy_is_consistentI(&p);
}

// The edges of the span checks. Zero and one nanosecond tell bounds that admit zero from those
// that start just above it.
constexpr DDS_Duration_t ZERO = {0, 0};
constexpr DDS_Duration_t NANOSECOND = {0, 1};
// 365 days of 86400 s make 31536000 s, the longest finite span the checks accept. The next
// constant is the smallest span beyond it, so the pair pins the bound to the nanosecond.
constexpr DDS_Duration_t YEAR = {31536000, 0};
constexpr DDS_Duration_t YEAR_AND_NANOSECOND = {31536000, 1};
// Infinite through the seconds alone, with nanosec at zero. Together with the next constant it
// shows that either field at its top is enough to mean infinite.
constexpr DDS_Duration_t INFINITE_BY_SEC = {0x7fffffff, 0};
// Infinite through nanosec alone. The 5 in the seconds would be an ordinary finite value, so code
// that looked just at sec would treat this span as about seven seconds.
constexpr DDS_Duration_t INFINITE_BY_NANOSEC = {5, 0x7fffffffu};
constexpr DDS_Duration_t NEGATIVE = {-1, 0};

// Builds the whole logged line, closing newline included, because the test compares complete
// lines. For "History" and "depth" it gives "DDS_HistoryQosPolicy_is_consistentI:inconsistent QoS
// policy: depth" and a newline; the policy name must be the one in the function's own name.
std::string warning(const std::string &policy, const std::string &field) {
    return "DDS_" + policy + "QosPolicy_is_consistentI:inconsistent QoS policy: " + field + "\n";
}

TEST(QosPolicyBounds, EachCheckAcceptsItsEdgesAndNamesTheFirstFieldOutside) {
    // One expected line for each field that can fail. The reader data lifecycle has two fields
    // with a bound, hence two lines that differ in the field name alone.
    const std::string H = warning("History", "depth"), R = warning("Reliability", "max_blocking_time"),
                      L = warning("Liveliness", "lease_duration"), D = warning("Deadline", "period"),
                      S = warning("Lifespan", "duration"),
                      F = warning("TimeBasedFilter", "minimum_separation"),
                      O = warning("OwnershipStrength", "value"),
                      NW = warning("ReaderDataLifecycle", "autopurge_nowriter_samples_delay"),
                      DI = warning("ReaderDataLifecycle", "autopurge_disposed_samples_delay");
    // The rows stand in pairs around each edge. Depth must lie in 1 to 100000000 even under keep
    // all. Deadline, lifespan and the lifecycle delays refuse zero, while blocking time, lease and
    // separation accept it. Infinity passes for the spans where it is tried except the separation,
    // which refuses both infinite forms. Strength runs from 0 to 1000000. When both lifecycle
    // delays are wrong, only the first is named.
    const std::vector<BoundCase> cases = {
        {"history depth 1", [] { return history(DDS_KEEP_LAST_HISTORY_QOS, 1); }, ""},
        {"history depth 100000000", [] { return history(DDS_KEEP_LAST_HISTORY_QOS, 100000000); }, ""},
        {"history depth 0", [] { return history(DDS_KEEP_LAST_HISTORY_QOS, 0); }, H},
        {"history depth 100000001", [] { return history(DDS_KEEP_LAST_HISTORY_QOS, 100000001); }, H},
        {"history depth 0 with keep all", [] { return history(DDS_KEEP_ALL_HISTORY_QOS, 0); }, H},
        {"history depth -1 with keep all", [] { return history(DDS_KEEP_ALL_HISTORY_QOS, -1); }, H},

        {"reliability blocking 0", [] { return reliability(ZERO); }, ""},
        {"reliability blocking one year", [] { return reliability(YEAR); }, ""},
        {"reliability blocking infinite", [] { return reliability(INFINITE_BY_NANOSEC); }, ""},
        {"reliability blocking year + 1 ns", [] { return reliability(YEAR_AND_NANOSECOND); }, R},
        {"reliability blocking negative", [] { return reliability(NEGATIVE); }, R},

        {"liveliness lease 0", [] { return liveliness(ZERO); }, ""},
        {"liveliness lease infinite", [] { return liveliness(INFINITE_BY_SEC); }, ""},
        {"liveliness lease year + 1 ns", [] { return liveliness(YEAR_AND_NANOSECOND); }, L},

        {"deadline 0", [] { return deadline(ZERO); }, D},
        {"deadline 1 ns", [] { return deadline(NANOSECOND); }, ""},
        {"deadline one year", [] { return deadline(YEAR); }, ""},
        {"deadline year + 1 ns", [] { return deadline(YEAR_AND_NANOSECOND); }, D},
        {"deadline infinite by sec", [] { return deadline(INFINITE_BY_SEC); }, ""},
        {"deadline infinite by nanosec", [] { return deadline(INFINITE_BY_NANOSEC); }, ""},

        {"lifespan 0", [] { return lifespan(ZERO); }, S},
        {"lifespan 1 ns", [] { return lifespan(NANOSECOND); }, ""},
        {"lifespan year + 1 ns", [] { return lifespan(YEAR_AND_NANOSECOND); }, S},
        {"lifespan infinite", [] { return lifespan(INFINITE); }, ""},

        {"filter 0", [] { return filter(ZERO); }, ""},
        {"filter one year", [] { return filter(YEAR); }, ""},
        {"filter year + 1 ns", [] { return filter(YEAR_AND_NANOSECOND); }, F},
        {"filter infinite by sec", [] { return filter(INFINITE_BY_SEC); }, F},
        {"filter infinite by nanosec", [] { return filter(INFINITE_BY_NANOSEC); }, F},

        {"strength 0", [] { return strength(0); }, ""},
        {"strength 1000000", [] { return strength(1000000); }, ""},
        {"strength -1", [] { return strength(-1); }, O},
        {"strength 1000001", [] { return strength(1000001); }, O},

        {"lifecycle both infinite", [] { return lifecycle(INFINITE, INFINITE_BY_SEC); }, ""},
        {"lifecycle 1 ns and one year", [] { return lifecycle(NANOSECOND, YEAR); }, ""},
        {"lifecycle nowriter 0", [] { return lifecycle(ZERO, INFINITE); }, NW},
        {"lifecycle disposed 0", [] { return lifecycle(INFINITE, ZERO); }, DI},
        {"lifecycle disposed year + 1 ns", [] { return lifecycle(YEAR, YEAR_AND_NANOSECOND); }, DI},
        {"lifecycle both 0: nowriter first", [] { return lifecycle(ZERO, ZERO); }, NW},
    };
    for (const BoundCase &c : cases) {
        // A capture of its own for each row keeps the warning of one row out of the next row's
        // comparison.
        DdsLog log;
        const DDS_Boolean consistent = c.check();
        // The warning text doubles as the expected verdict: an empty one means the policy is
        // consistent, any other means it is refused. A row therefore cannot ask for a refusal
        // without also naming its line.
        EXPECT_EQ(consistent, c.warning.empty() ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE) << c.name;
        const std::vector<std::string> expected =
            c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning};
        // Comparing the whole list rather than searching for the line also catches a second
        // warning, for instance from a check that went on after the first bad field.
        EXPECT_EQ(log.lines(), expected) << c.name;
    }
}

TEST(QosPolicyBounds, FieldNamesAreWarningsNotErrors) {
    // Listens for errors alone, unlike DdsLog. With this capture the refused deadline must leave
    // nothing, while the table above already showed that the same call does log a line at one of
    // the two levels.
    LogCapture errorsOnly(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR);
    EXPECT_EQ(deadline(ZERO), DDS_BOOLEAN_FALSE);
    EXPECT_TRUE(errorsOnly.lines().empty()) << errorsOnly.text();
}

// ---- conversions: kinds and values that travel ----

TEST(QosPolicyConversion, KindsMapBothWays) {
    // One row type covers four policies because the kinds of both layers are handled as plain
    // int32_t words here.
    struct KindRow {
        const char *name;
        int32_t kind;
        int32_t presentationKind;
        // The two directions take their arguments in opposite order: this one gets the value first
        // and the output pointer second, while "from" gets the output pointer first.
        std::function<DDS_ReturnCode_t(int32_t, int32_t *)> to;
        std::function<DDS_ReturnCode_t(int32_t *, int32_t)> from;
    };
    // Short names for the function pointers, so that each row of the table reads as a kind, its
    // counterpart and the pair of converters.
    const auto durabilityTo = DDS_DurabilityQosPolicy_to_presentation_durability_kind;
    const auto durabilityFrom = DDS_DurabilityQosPolicy_from_presentation_qos_policy_kind;
    const auto historyTo = HistoryQosPolicyKind_to_presentation_qos_policy_kind;
    const auto historyFrom = HistoryQosPolicyKind_from_presentation_qos_policy_kind;
    const auto reliabilityTo = DDS_ReliabilityQosPolicy_to_presentation_reliability_kind;
    const auto reliabilityFrom = DDS_ReliabilityQosPolicy_from_presentation_reliability_kind;
    const auto serviceTo = DDS_ServiceQosPolicy_to_presentation_service_kind;
    const auto serviceFrom = DDS_ServiceQosPolicy_from_presentation_service_kind;
    // The reliability rows are the ones where the number changes: best effort becomes 1 and
    // reliable becomes 2. A 2 is thus reliable on the presentation side and no valid kind on the
    // DDS side, so a kind converted twice is refused rather than misread.
    const std::vector<KindRow> rows = {
        {"volatile", DDS_VOLATILE_DURABILITY_QOS, PRES_DURABILITY_VOLATILE, durabilityTo, durabilityFrom},
        {"transient local", DDS_TRANSIENT_LOCAL_DURABILITY_QOS, PRES_DURABILITY_TRANSIENT_LOCAL, durabilityTo,
         durabilityFrom},
        {"transient", DDS_TRANSIENT_DURABILITY_QOS, PRES_DURABILITY_TRANSIENT, durabilityTo, durabilityFrom},
        {"persistent", DDS_PERSISTENT_DURABILITY_QOS, PRES_DURABILITY_PERSISTENT, durabilityTo,
         durabilityFrom},
        {"keep last", DDS_KEEP_LAST_HISTORY_QOS, PRES_HISTORY_KEEP_LAST, historyTo, historyFrom},
        {"keep all", DDS_KEEP_ALL_HISTORY_QOS, PRES_HISTORY_KEEP_ALL, historyTo, historyFrom},
        {"best effort", DDS_BEST_EFFORT_RELIABILITY_QOS, 1, reliabilityTo, reliabilityFrom},
        {"reliable", DDS_RELIABLE_RELIABILITY_QOS, 2, reliabilityTo, reliabilityFrom},
        {"service 0", 0, 0, serviceTo, serviceFrom},
        {"service 1", 1, 1, serviceTo, serviceFrom},
    };
    for (const KindRow &row : rows) {
        DdsLog log;
        // Starting from the pattern means that a converter returning OK without writing fails on
        // the next check instead of passing by the luck of a zero.
        int32_t presentationKind = UNTOUCHED;
        EXPECT_EQ(row.to(row.kind, &presentationKind), DDS_RETCODE_OK) << row.name;
        EXPECT_EQ(presentationKind, row.presentationKind) << row.name;
        int32_t kind = UNTOUCHED;
        // Feeds in the expected kind from the row, not the word just produced. A failure in the
        // first direction therefore does not bring a second one with it, and each converter is
        // judged by itself.
        EXPECT_EQ(row.from(&kind, row.presentationKind), DDS_RETCODE_OK) << row.name;
        EXPECT_EQ(kind, row.kind) << row.name;
        EXPECT_TRUE(log.lines().empty()) << row.name << ": " << log.text();
    }
}

TEST(QosPolicyConversion, PoliciesComeBackAsTheyWent) {
    // Every kind of every policy, with spans that survive the 2^-32 s fractions exactly.
    for (int32_t kind = 0; kind <= 3; ++kind) {
        // The flag follows the kind's lowest bit, so kinds 0 to 3 carry false, true, false, true
        // and both flag values travel. The cast is needed because an int expression may not narrow
        // to the smaller boolean type inside braces.
        const DDS_DurabilityQosPolicy in = {kind, static_cast<DDS_Boolean>(kind % 2)};
        PRESDurabilityQosPolicy pres = {UNTOUCHED, UNTOUCHED};
        ASSERT_EQ(DDS_DurabilityQosPolicy_to_presentation_qos_policy(&in, &pres), DDS_RETCODE_OK);
        EXPECT_EQ(pres.directCommunication, kind % 2);
        // The 7 is neither of the two boolean values, so a flag that was not written back shows
        // up.
        DDS_DurabilityQosPolicy out = {UNTOUCHED, 7};
        ASSERT_EQ(DDS_DurabilityQosPolicy_from_presentation_qos_policy(&out, &pres), DDS_RETCODE_OK);
        EXPECT_EQ(out.kind, in.kind);
        EXPECT_EQ(out.direct_communication, in.direct_communication);
    }
    for (int32_t kind = 0; kind <= 2; ++kind) {
        // The lease grows with the kind: {0, 500000000}, {1, 500000000}, {2, 500000000}. Half a
        // second is exactly 2^31 fractions of 2^-32 s, so the return trip must give the same
        // nanoseconds and strict equality is fair.
        const DDS_LivelinessQosPolicy in = {kind, {kind, 500000000}};
        PRESLivelinessQosPolicy pres = {};
        ASSERT_EQ(LivelinessQosPolicy_to_presentation_qos_policy(&in, &pres), DDS_RETCODE_OK);
        EXPECT_EQ(pres.kind, kind);
        DDS_LivelinessQosPolicy out = {};
        ASSERT_EQ(LivelinessQosPolicy_from_presentation_qos_policy(&out, &pres), DDS_RETCODE_OK);
        EXPECT_EQ(out.kind, kind);
        EXPECT_TRUE(sameSpan(out.lease_duration, in.lease_duration)) << spanText(out.lease_duration);
    }
    // Ownership, service and destination order have two kinds each in this loop, so one pass over
    // 0 and 1 serves all three.
    for (int32_t kind = 0; kind <= 1; ++kind) {
        const DDS_OwnershipQosPolicy in = {kind};
        PRESOwnershipQosPolicy pres = {UNTOUCHED};
        ASSERT_EQ(OwnershipQosPolicy_to_presentation_qos_policy(&in, &pres), DDS_RETCODE_OK);
        EXPECT_EQ(pres.kind, kind);
        DDS_OwnershipQosPolicy out = {UNTOUCHED};
        ASSERT_EQ(OwnershipQosPolicy_from_presentation_qos_policy(&out, &pres), DDS_RETCODE_OK);
        EXPECT_EQ(out.kind, kind);

        const DDS_ServiceQosPolicy service = {kind};
        int32_t presentationService = UNTOUCHED;
        ASSERT_EQ(DDS_ServiceQosPolicy_to_presentation_qos_policy(&service, &presentationService),
                  DDS_RETCODE_OK);
        DDS_ServiceQosPolicy serviceOut = {UNTOUCHED};
        ASSERT_EQ(DDS_ServiceQosPolicy_from_presentation_qos_policy(&serviceOut, &presentationService),
                  DDS_RETCODE_OK);
        EXPECT_EQ(serviceOut.kind, kind);

        // The scope is the opposite of the kind: 1 beside kind 0, and 0 beside kind 1. A
        // conversion that mixed the two fields up would fail in both passes, which equal values
        // would hide.
        const DDS_DestinationOrderQosPolicy order = {kind, 1 - kind, {30, 0}};
        PRESPsDestinationOrderQosPolicy presentationOrder = {};
        ASSERT_EQ(DDS_DestinationOrderQosPolicy_to_presentation_qos_policy(&order, &presentationOrder),
                  DDS_RETCODE_OK);
        EXPECT_EQ(presentationOrder.kind, kind);
        EXPECT_EQ(presentationOrder.accessScope, 1 - kind);
        EXPECT_EQ(presentationOrder.sourceTimestampTolerance.sec, 30);
        // A tolerance of whole seconds must leave the fraction at exactly zero.
        EXPECT_EQ(presentationOrder.sourceTimestampTolerance.frac, 0u);
        DDS_DestinationOrderQosPolicy orderOut = {};
        ASSERT_EQ(DDS_DestinationOrderQosPolicy_from_presentation_qos_policy(&orderOut, &presentationOrder),
                  DDS_RETCODE_OK);
        EXPECT_EQ(orderOut.kind, order.kind);
        EXPECT_EQ(orderOut.scope, order.scope);
        EXPECT_TRUE(sameSpan(orderOut.source_timestamp_tolerance, order.source_timestamp_tolerance));
    }
    // Group scope is left out because the way in refuses it as unsupported; the refusal table
    // covers it, along with the way back, which does accept it.
    for (int32_t scope : {DDS_INSTANCE_PRESENTATION_QOS, DDS_TOPIC_PRESENTATION_QOS}) {
        // One flag is set and the other clear, so that swapping coherent and ordered access is
        // noticed in either direction.
        const DDS_PresentationQosPolicy in = {scope, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE};
        PRESPresentationQosPolicy pres = {UNTOUCHED, UNTOUCHED, UNTOUCHED};
        ASSERT_EQ(PresentationQosPolicy_to_presentation_qos_policy(&in, &pres), DDS_RETCODE_OK);
        EXPECT_EQ(pres.access_scope, scope);
        EXPECT_EQ(pres.coherent_access, 1);
        EXPECT_EQ(pres.ordered_access, 0);
        DDS_PresentationQosPolicy out = {UNTOUCHED, 7, 7};
        ASSERT_EQ(PresentationQosPolicy_from_presentation_qos_policy(&out, &pres), DDS_RETCODE_OK);
        EXPECT_EQ(out.access_scope, scope);
        EXPECT_EQ(out.coherent_access, DDS_BOOLEAN_TRUE);
        EXPECT_EQ(out.ordered_access, DDS_BOOLEAN_FALSE);
    }
}

TEST(QosPolicyConversion, ReliabilityKindIsShiftedByOneAndBlockingTimeIsAClockTime) {
    // Half a second was chosen because it converts exactly: 500000000 ns is 0.5 s, and 0.5 times
    // 2^32 is 0x80000000, the fraction expected below.
    const DDS_ReliabilityQosPolicy in = {DDS_RELIABLE_RELIABILITY_QOS, {2, 500000000}};
    PRESReliabilityQosPolicy pres = {};
    ASSERT_EQ(DDS_ReliabilityQosPolicy_to_presentation_qos_policy(&in, &pres), DDS_RETCODE_OK);
    EXPECT_EQ(pres.kind, PRES_RELIABILITY_RELIABLE);
    EXPECT_EQ(pres.maxBlockingTime.sec, 2);
    EXPECT_EQ(pres.maxBlockingTime.frac, 0x80000000u);
    DDS_ReliabilityQosPolicy out = {};
    ASSERT_EQ(DDS_ReliabilityQosPolicy_from_presentation_qos_policy(&out, &pres), DDS_RETCODE_OK);
    EXPECT_EQ(out.kind, in.kind);
    EXPECT_TRUE(sameSpan(out.max_blocking_time, in.max_blocking_time)) << spanText(out.max_blocking_time);
}

TEST(QosPolicyConversion, HistoryRefilterSwapsNoneAndAll) {
    struct Row {
        // The presentation side numbers none and all the other way round, so this field needs a
        // mapping and cannot be copied as a word. On demand is 2 there.
        DDS_RefilterQosPolicyKind refilter;
        int32_t presentation;
    };
    for (const Row row :
         {Row{DDS_NONE_REFILTER_QOS, 1}, Row{DDS_ALL_REFILTER_QOS, 0}, Row{DDS_ON_DEMAND_REFILTER_QOS, 2}}) {
        // A depth of 40 together with keep all shows that the depth travels whatever the kind is,
        // and is not dropped where keep all would not need it.
        const DDS_HistoryQosPolicy in = {DDS_KEEP_ALL_HISTORY_QOS, 40, row.refilter};
        PRESPsHistoryQosPolicy pres = {UNTOUCHED, UNTOUCHED, UNTOUCHED};
        ASSERT_EQ(DDS_HistoryQosPolicy_to_presentation_qos_policy(&in, &pres), DDS_RETCODE_OK);
        EXPECT_EQ(pres.kind, PRES_HISTORY_KEEP_ALL);
        EXPECT_EQ(pres.refilterKind, row.presentation) << "refilter " << row.refilter;
        EXPECT_EQ(pres.depth, 40);
        DDS_HistoryQosPolicy out = {UNTOUCHED, UNTOUCHED, UNTOUCHED};
        ASSERT_EQ(DDS_HistoryQosPolicy_from_presentation_qos_policy(&out, &pres), DDS_RETCODE_OK);
        EXPECT_EQ(out.kind, in.kind);
        EXPECT_EQ(out.depth, in.depth);
        EXPECT_EQ(out.refilter, in.refilter);
    }
}

TEST(QosPolicyConversion, DurabilityServiceFillsHistoryAndResourceLimitWords) {
    // The four counts 12, 100, 10 and 20 all differ, so two fields exchanged on the way in or out
    // cannot go unseen. The record mixes a span, a history kind and resource limits, which the
    // conversion puts into one flat presentation record.
    const DDS_DurabilityServiceQosPolicy in = {{5, 0}, DDS_KEEP_ALL_HISTORY_QOS, 12, 100, 10, 20};
    PRESPsDurabilityServiceQosPolicy pres;
    // Every octet is set beforehand, so a field the conversion skipped would read 0x5a5a5a5a
    // rather than a plausible zero.
    memset(&pres, 0x5a, sizeof(pres));
    ASSERT_EQ(DDS_DurabilityServiceQosPolicy_to_presentation_qos_policy(&in, &pres), DDS_RETCODE_OK);
    EXPECT_EQ(pres.serviceCleanupDelay.sec, 5);
    EXPECT_EQ(pres.serviceCleanupDelay.frac, 0u);
    EXPECT_EQ(pres.historyKind, PRES_HISTORY_KEEP_ALL);
    EXPECT_EQ(pres.historyDepth, 12);
    EXPECT_EQ(pres.maxSamples, 100);
    EXPECT_EQ(pres.maxInstances, 10);
    EXPECT_EQ(pres.maxSamplesPerInstance, 20);
    DDS_DurabilityServiceQosPolicy out = {};
    ASSERT_EQ(DDS_DurabilityServiceQosPolicy_from_presentation_qos_policy(&out, &pres), DDS_RETCODE_OK);
    EXPECT_TRUE(sameSpan(out.service_cleanup_delay, in.service_cleanup_delay));
    EXPECT_EQ(out.history_kind, in.history_kind);
    EXPECT_EQ(out.history_depth, in.history_depth);
    EXPECT_EQ(out.max_samples, in.max_samples);
    EXPECT_EQ(out.max_instances, in.max_instances);
    EXPECT_EQ(out.max_samples_per_instance, in.max_samples_per_instance);
}

// Deadline, latency budget, lifespan and the reader data lifecycle delays all go through the
// duration conversion: infinite stays infinite (whichever field said so), zero stays zero.
TEST(QosPolicyConversion, SpansKeepInfinityAndZero) {
    // The row has a separate value for the way back because the trip does not preserve the form of
    // an infinite span, only its meaning.
    struct SpanRow {
        DDS_Duration_t in;
        QAVClockTime clock;
        DDS_Duration_t back;
    };
    // The first three rows differ on input and meet in one clock value, so the way back can give
    // just one form: {5, 0x7fffffff} becomes CLOCK_INFINITE, loses its 5 and returns as
    // {0x7fffffff, 0x7fffffff}. The last row is a finite span with an exact fraction, 0.5 s being
    // 0x80000000.
    const std::vector<SpanRow> rows = {
        {INFINITE, CLOCK_INFINITE, INFINITE},
        {INFINITE_BY_SEC, CLOCK_INFINITE, INFINITE},
        {INFINITE_BY_NANOSEC, CLOCK_INFINITE, INFINITE},
        {ZERO, {0, 0}, ZERO},
        {{7, 500000000}, {7, 0x80000000}, {7, 500000000}},
    };
    for (const SpanRow &row : rows) {
        const std::string name = spanText(row.in);
        const DDS_DeadlineQosPolicy deadlineIn = {row.in};
        const DDS_LatencyBudgetQosPolicy latencyIn = {row.in};
        const DDS_LifespanQosPolicy lifespanIn = {row.in};
        // The same span goes into both delays, so one row exercises five fields over four
        // policies.
        const DDS_ReaderDataLifecycleQosPolicy lifecycleIn = {row.in, row.in};
        QAVClockTime deadlineClock = {}, latencyClock = {}, lifespanClock = {};
        // Unlike the three policies above, which convert to a bare clock value, the lifecycle
        // policy has a presentation record with two of them.
        PRESReaderDataLifecycleQosPolicy lifecycleClock = {};
        ASSERT_EQ(DDS_DeadlineQosPolicy_to_presentation_qos_policy(&deadlineIn, &deadlineClock),
                  DDS_RETCODE_OK);
        ASSERT_EQ(DDS_LatencyBudgetQosPolicy_to_presentation_qos_policy(&latencyIn, &latencyClock),
                  DDS_RETCODE_OK);
        ASSERT_EQ(DDS_LifespanQosPolicy_to_presentation_qos_policy(&lifespanIn, &lifespanClock),
                  DDS_RETCODE_OK);
        ASSERT_EQ(DDS_ReaderDataLifecycleQosPolicy_to_presentation_qos_policy(&lifecycleIn, &lifecycleClock),
                  DDS_RETCODE_OK);
        // All five clocks must be equal to the row's; a policy with arithmetic of its own would
        // stand out here, as the time based filter would, which is why that one has its own test.
        for (const QAVClockTime &clock :
             {deadlineClock, latencyClock, lifespanClock, lifecycleClock.autopurgeNoWriterSamplesDelay,
              lifecycleClock.autopurgeDisposedSamplesDelay}) {
            EXPECT_EQ(clock.sec, row.clock.sec) << name;
            EXPECT_EQ(clock.frac, row.clock.frac) << name;
        }
        DDS_DeadlineQosPolicy deadlineOut = {};
        DDS_LatencyBudgetQosPolicy latencyOut = {};
        DDS_LifespanQosPolicy lifespanOut = {};
        DDS_ReaderDataLifecycleQosPolicy lifecycleOut = {};
        // The way back starts from the clocks just produced, which the loop above has compared
        // with the row.
        ASSERT_EQ(DDS_DeadlineQosPolicy_from_presentation_qos_policy(&deadlineOut, &deadlineClock),
                  DDS_RETCODE_OK);
        ASSERT_EQ(DDS_LatencyBudgetQosPolicy_from_presentation_qos_policy(&latencyOut, &latencyClock),
                  DDS_RETCODE_OK);
        ASSERT_EQ(DDS_LifespanQosPolicy_from_presentation_qos_policy(&lifespanOut, &lifespanClock),
                  DDS_RETCODE_OK);
        ASSERT_EQ(
            DDS_ReaderDataLifecycleQosPolicy_from_presentation_qos_policy(&lifecycleOut, &lifecycleClock),
            DDS_RETCODE_OK);
        for (const DDS_Duration_t &back :
             {deadlineOut.period, latencyOut.duration, lifespanOut.duration,
              lifecycleOut.autopurge_nowriter_samples_delay, lifecycleOut.autopurge_disposed_samples_delay}) {
            EXPECT_TRUE(sameSpan(back, row.back)) << name << " came back as " << spanText(back);
        }
    }
}

// The separation has arithmetic of its own: no infinity; whole seconds in nanosec carried on the
// way in; a fraction that rounds to a whole second is carried on the way back unless the seconds
// are already at their top.
TEST(QosPolicyConversion, TimeBasedFilterKeepsItsOwnArithmetic) {
    struct ToRow {
        DDS_Duration_t in;
        QAVClockTime clock;
    };
    // The fraction is nanosec times 2^32 / 10^9, rounded to nearest: 999999999 gives 4294967291.7,
    // so 0xFFFFFFFC, and 1 gives 4.29, so 4. 3000000000 ns carry three whole seconds. {0x7fffffff,
    // 0} keeps a zero fraction, where the shared conversion would make it infinite. In the last
    // row the two carried seconds would pass the top of sec, and the result stays at {0x7fffffff,
    // 0}.
    for (const ToRow &row :
         {ToRow{{0, 0}, {0, 0}}, ToRow{{3, 500000000}, {3, 0x80000000}},
          ToRow{{0, 999999999}, {0, 0xFFFFFFFC}}, ToRow{{0x7fffffff, 0}, {0x7fffffff, 0}},
          ToRow{{-3, 1}, {-3, 4}}, ToRow{{0, 3000000000u}, {3, 0}}, ToRow{{1, 1500000000u}, {2, 0x80000000}},
          ToRow{{0x7ffffffe, 2000000000u}, {0x7fffffff, 0}}}) {
        const DDS_TimeBasedFilterQosPolicy in = {row.in};
        // Zeroed rather than filled with the pattern, so the rows with non-zero results are the
        // ones that prove that both words are written.
        QAVClockTime clock = {};
        ASSERT_EQ(DDS_TimeBasedFilterQosPolicy_to_presentation_qos_policy(&in, &clock), DDS_RETCODE_OK);
        EXPECT_EQ(clock.sec, row.clock.sec) << spanText(row.in);
        EXPECT_EQ(clock.frac, row.clock.frac) << spanText(row.in);
    }
    struct FromRow {
        QAVClockTime clock;
        DDS_Duration_t out;
    };
    // Back, 0xFFFFFFFC is 999999999.07 ns and rounds to 999999999, while 0xFFFFFFFF is
    // 999999999.77 ns and rounds to a whole second, so {5, 0xFFFFFFFF} becomes {6, 0}. At the top
    // second there is no room for the carry and nanosec is left at 1000000000. A fraction of 4 is
    // 0.93 ns, which rounds up to 1 and restores {-3, 1}.
    for (const FromRow &row : {FromRow{{0, 0xFFFFFFFC}, {0, 999999999}}, FromRow{{5, 0xFFFFFFFF}, {6, 0}},
                               FromRow{{0x7fffffff, 0xFFFFFFFF}, {0x7fffffff, 1000000000}},
                               FromRow{{0x7fffffff, 0}, {0x7fffffff, 0}}, FromRow{{-3, 4}, {-3, 1}}}) {
        DDS_TimeBasedFilterQosPolicy out = {};
        ASSERT_EQ(DDS_TimeBasedFilterQosPolicy_from_presentation_qos_policy(&out, &row.clock),
                  DDS_RETCODE_OK);
        // The message prints the clock input as well, since several rows share the same seconds
        // and differ in the fraction alone.
        EXPECT_TRUE(sameSpan(out.minimum_separation, row.out))
            << "{" << row.clock.sec << ", " << row.clock.frac << "} gave "
            << spanText(out.minimum_separation);
    }
}

TEST(QosPolicyConversion, BooleansBecomeWordsAndCountsAreCopied) {
    // Both values are tried, and the outputs start from the pattern, so all four octets of the
    // word must be written and not just the one that holds the flag.
    for (DDS_Boolean flag : {DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE}) {
        const DDS_WriterDataLifecycleQosPolicy writer = {flag};
        const DDS_EntityFactoryQosPolicy factory = {flag};
        int32_t writerWord = UNTOUCHED, factoryWord = UNTOUCHED;
        ASSERT_EQ(DDS_WriterDataLifecycleQosPolicy_to_presentation_qos_policy(&writer, &writerWord),
                  DDS_RETCODE_OK);
        ASSERT_EQ(DDS_EntityFactoryQosPolicy_to_presentation_qos_policy(&factory, &factoryWord),
                  DDS_RETCODE_OK);
        EXPECT_EQ(writerWord, flag);
        EXPECT_EQ(factoryWord, flag);
    }
    // Any non-zero word is TRUE, kept as the one-octet 1.
    const int32_t word = 0x100;
    DDS_WriterDataLifecycleQosPolicy writer = {};
    DDS_EntityFactoryQosPolicy factory = {};
    // The lowest octet of 0x100 is zero, so cutting the word down to a one-octet boolean would
    // yield false. The conversion has to compare the whole word with zero, and this value tells
    // the two apart.
    ASSERT_EQ(DDS_WriterDataLifecycleQosPolicy_from_presentation_qos_policy(&writer, &word), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_EntityFactoryQosPolicy_from_presentation_qos_policy(&factory, &word), DDS_RETCODE_OK);
    EXPECT_EQ(writer.autodispose_unregistered_instances, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(factory.autoenable_created_entities, DDS_BOOLEAN_TRUE);

    // A strength of -5 lies outside the 0 to 1000000 that the consistency check accepts, yet it
    // converts and comes back unchanged. The conversion does not enforce bounds, so a caller that
    // wants them must run the check itself.
    const DDS_OwnershipStrengthQosPolicy strengthIn = {-5};
    // The largest int32_t shows that the priority is carried at full width.
    const DDS_TransportPriorityQosPolicy priorityIn = {0x7fffffff};
    int32_t strengthWord = 0, priorityWord = 0;
    ASSERT_EQ(DDS_OwnershipStrengthQosPolicy_to_presentation_qos_policy(&strengthIn, &strengthWord),
              DDS_RETCODE_OK);
    ASSERT_EQ(DDS_TransportPriorityQosPolicy_to_presentation_qos_policy(&priorityIn, &priorityWord),
              DDS_RETCODE_OK);
    DDS_OwnershipStrengthQosPolicy strengthOut = {};
    DDS_TransportPriorityQosPolicy priorityOut = {};
    ASSERT_EQ(DDS_OwnershipStrengthQosPolicy_from_presentation_qos_policy(&strengthOut, &strengthWord),
              DDS_RETCODE_OK);
    ASSERT_EQ(DDS_TransportPriorityQosPolicy_from_presentation_qos_policy(&priorityOut, &priorityWord),
              DDS_RETCODE_OK);
    EXPECT_EQ(strengthOut.value, -5);
    EXPECT_EQ(priorityOut.value, 0x7fffffff);
}

// ---- conversions: what the other side cannot express ----

struct RefusalCase {
    const char *name;
    // Deferred for the same reason as in the bound table: the call has to run while the row's
    // capture is listening. It writes into records that the test body owns and the lambda holds by
    // reference.
    std::function<DDS_ReturnCode_t()> convert;
    DDS_ReturnCode_t result;
    // The expected lines in order. An empty list is a claim too: the call must stay quiet, even
    // where it returns an error code.
    std::vector<std::string> errors;
    std::function<void()> afterwards;  // what was and was not written
};

TEST(QosPolicyConversion, UnexpressibleValuesAreRefusedWithTheirMessages) {
    // These records outlive the single cases, and the lambdas refer to them. Whatever one case
    // writes is still there for the next, so a check for UNTOUCHED holds only as long as no
    // earlier case has written that field.
    PRESDurabilityQosPolicy durability = {UNTOUCHED, UNTOUCHED};
    DDS_DurabilityQosPolicy durabilityOut = {UNTOUCHED, 7};
    PRESPsHistoryQosPolicy history = {UNTOUCHED, UNTOUCHED, UNTOUCHED};
    DDS_HistoryQosPolicy historyOut = {UNTOUCHED, UNTOUCHED, UNTOUCHED};
    PRESLivelinessQosPolicy liveliness = {UNTOUCHED, {UNTOUCHED, 0}};
    PRESReliabilityQosPolicy reliability = {UNTOUCHED, {0, 0}};
    DDS_ReliabilityQosPolicy reliabilityOut = {UNTOUCHED, {0, 0}};
    PRESPsDestinationOrderQosPolicy order = {UNTOUCHED, UNTOUCHED, {0, 0}};
    PRESOwnershipQosPolicy ownership = {UNTOUCHED};
    int32_t service = UNTOUCHED;
    DDS_ServiceQosPolicy serviceOut = {UNTOUCHED};
    PRESPresentationQosPolicy presentation = {UNTOUCHED, UNTOUCHED, UNTOUCHED};
    DDS_PresentationQosPolicy presentationOut = {UNTOUCHED, 7, 7};
    PRESPsDurabilityServiceQosPolicy durabilityService;
    // Filled octet by octet because the record has nested and numerous fields; each int32_t in it
    // then equals UNTOUCHED.
    memset(&durabilityService, 0x5a, sizeof(durabilityService));

    // Keep the order of the rows. The history kind case needs the depth still unwritten, which the
    // refilter case after it sets to 5; the first destination order case needs a kind that the
    // second one writes; the last access scope case relies on the group value stored by the one
    // before it.
    const std::vector<RefusalCase> cases = {
        {"durability kind 4",
         [&] {
             // Kinds 0 to 3 convert, so 4 is the first value past the end.
             const DDS_DurabilityQosPolicy in = {4, DDS_BOOLEAN_FALSE};
             return DDS_DurabilityQosPolicy_to_presentation_qos_policy(&in, &durability);
         },
         DDS_RETCODE_BAD_PARAMETER,
         {"DDS_DurabilityQosPolicy_to_presentation_durability_kind:ERROR: Failed to set durability (unknown "
          "kind)\n"},
         [&] {
             EXPECT_EQ(durability.kind, UNTOUCHED);
             // The flag is untouched as well: a refused kind ends this conversion before the flag
             // is copied, unlike the history and reliability cases, where later fields are still
             // written.
             EXPECT_EQ(durability.directCommunication, UNTOUCHED);
         }},
        {"presentation durability kind -1",
         [&] {
             const PRESDurabilityQosPolicy in = {-1, 1};
             return DDS_DurabilityQosPolicy_from_presentation_qos_policy(&durabilityOut, &in);
         },
         DDS_RETCODE_BAD_PARAMETER,
         {"DDS_DurabilityQosPolicy_from_presentation_qos_policy_kind:ERROR: Failed to get durability "
          "(unknown "
          "kind)\n"},
         [&] { EXPECT_EQ(durabilityOut.kind, UNTOUCHED); }},
        {"history kind 2",
         [&] {
             const DDS_HistoryQosPolicy in = {2, 5, DDS_NONE_REFILTER_QOS};
             return DDS_HistoryQosPolicy_to_presentation_qos_policy(&in, &history);
         },
         DDS_RETCODE_BAD_PARAMETER,
         {"HistoryQosPolicyKind_to_presentation_qos_policy_kind:ERROR: Bad parameter: history (unknown "
          "kind)\n"},
         [&] { EXPECT_EQ(history.depth, UNTOUCHED); }},
        {"history refilter 3: quiet, the depth still copied",
         [&] {
             // The kind and depth are valid here, so the refusal comes from the refilter alone. It
             // logs nothing, which leaves the return code as the sole sign that the record is
             // incomplete.
             const DDS_HistoryQosPolicy in = {DDS_KEEP_LAST_HISTORY_QOS, 5, 3};
             return DDS_HistoryQosPolicy_to_presentation_qos_policy(&in, &history);
         },
         DDS_RETCODE_BAD_PARAMETER,
         {},
         [&] {
             EXPECT_EQ(history.refilterKind, UNTOUCHED);
             EXPECT_EQ(history.depth, 5);
         }},
        {"presentation history refilter 7: quiet, the depth still copied",
         [&] {
             // The presentation record orders its fields kind, refilter, depth, while the DDS
             // record has kind, depth, refilter. The 7 is therefore the refilter and the 9 the
             // depth, as the checks below confirm.
             const PRESPsHistoryQosPolicy in = {PRES_HISTORY_KEEP_ALL, 7, 9};
             return DDS_HistoryQosPolicy_from_presentation_qos_policy(&historyOut, &in);
         },
         DDS_RETCODE_BAD_PARAMETER,
         {},
         [&] {
             // The kind was converted before the refilter was refused, so after this failure the
             // record holds a new kind and depth beside the old refilter.
             EXPECT_EQ(historyOut.kind, DDS_KEEP_ALL_HISTORY_QOS);
             EXPECT_EQ(historyOut.refilter, UNTOUCHED);
             EXPECT_EQ(historyOut.depth, 9);
         }},
        {"liveliness kind 3",
         [&] {
             const DDS_LivelinessQosPolicy in = {3, {1, 0}};
             return LivelinessQosPolicy_to_presentation_qos_policy(&in, &liveliness);
         },
         DDS_RETCODE_BAD_PARAMETER,
         {"LivelinessQosPolicy_to_presentation_qos_policy:ERROR: Failed to set livliness (unknown kind)\n"},
         [&] { EXPECT_EQ(liveliness.kind, UNTOUCHED); }},
        {"reliability kind 2: only the blocking time converted",
         [&] {
             // A 2 means reliable on the presentation side but is no DDS kind, so this is also
             // what happens when an already converted kind is passed in again.
             const DDS_ReliabilityQosPolicy in = {2, {4, 0}};
             return DDS_ReliabilityQosPolicy_to_presentation_qos_policy(&in, &reliability);
         },
         DDS_RETCODE_BAD_PARAMETER,
         {"DDS_ReliabilityQosPolicy_to_presentation_reliability_kind:ERROR: Bad parameter: self\n"},
         [&] {
             EXPECT_EQ(reliability.kind, UNTOUCHED);
             // The time is converted although the kind was refused: a failing return does not mean
             // that the output is unchanged.
             EXPECT_EQ(reliability.maxBlockingTime.sec, 4);
         }},
        {"presentation reliability kind 0",
         [&] {
             // The mirror of the case before: 0 is best effort in the DDS numbering and has no
             // meaning in the presentation one, which begins at 1.
             const PRESReliabilityQosPolicy in = {0, {6, 0}};
             return DDS_ReliabilityQosPolicy_from_presentation_qos_policy(&reliabilityOut, &in);
         },
         DDS_RETCODE_BAD_PARAMETER,
         {"DDS_ReliabilityQosPolicy_from_presentation_reliability_kind:ERROR: Bad parameter: src\n"},
         [&] {
             EXPECT_EQ(reliabilityOut.kind, UNTOUCHED);
             EXPECT_TRUE(sameSpan(reliabilityOut.max_blocking_time, {6, 0}));
         }},
        {"destination order kind 5 and scope 7: both named, tolerance still converted",
         [&] {
             // Both fields are wrong so as to show that the check of the scope still runs after
             // the kind has failed. The kind's line comes first, and the tolerance is converted in
             // spite of both.
             const DDS_DestinationOrderQosPolicy in = {5, 7, {9, 0}};
             return DDS_DestinationOrderQosPolicy_to_presentation_qos_policy(&in, &order);
         },
         DDS_RETCODE_BAD_PARAMETER,
         {"DDS_DestinationOrderQosPolicy_to_presentation_qos_policy:ERROR: Bad parameter: destination order "
          "(unknown kind)\n",
          "DDS_DestinationOrderQosPolicy_to_presentation_qos_policy:ERROR: Bad parameter: destination order "
          "(unknown accesScope)\n"},
         [&] {
             EXPECT_EQ(order.kind, UNTOUCHED);
             EXPECT_EQ(order.accessScope, UNTOUCHED);
             EXPECT_EQ(order.sourceTimestampTolerance.sec, 9);
         }},
        {"destination order scope -1 alone",
         [&] {
             // With a valid kind the record's kind is written even though the call fails over the
             // scope. This is the first case to store a kind in the shared record, so it has to
             // follow the one that expects it untouched.
             const DDS_DestinationOrderQosPolicy in = {1, -1, {0, 0}};
             return DDS_DestinationOrderQosPolicy_to_presentation_qos_policy(&in, &order);
         },
         DDS_RETCODE_BAD_PARAMETER,
         {"DDS_DestinationOrderQosPolicy_to_presentation_qos_policy:ERROR: Bad parameter: destination order "
          "(unknown accesScope)\n"},
         [&] { EXPECT_EQ(order.kind, 1); }},
        {"ownership kind 2",
         [&] {
             const DDS_OwnershipQosPolicy in = {2};
             return OwnershipQosPolicy_to_presentation_qos_policy(&in, &ownership);
         },
         DDS_RETCODE_BAD_PARAMETER,
         {"OwnershipQosPolicy_to_presentation_qos_policy:ERROR: Failed to set ownership (unknown kind)\n"},
         [&] { EXPECT_EQ(ownership.kind, UNTOUCHED); }},
        {"service kind 2",
         [&] {
             const DDS_ServiceQosPolicy in = {2};
             return DDS_ServiceQosPolicy_to_presentation_qos_policy(&in, &service);
         },
         DDS_RETCODE_BAD_PARAMETER,
         {"DDS_ServiceQosPolicy_to_presentation_service_kind:ERROR: Failed to set service (unknown kind)\n"},
         [&] { EXPECT_EQ(service, UNTOUCHED); }},
        {"presentation service kind 2",
         [&] {
             // The service kind has no record on the presentation side; it is a bare int32_t,
             // passed by pointer.
             const int32_t in = 2;
             return DDS_ServiceQosPolicy_from_presentation_qos_policy(&serviceOut, &in);
         },
         DDS_RETCODE_BAD_PARAMETER,
         {"DDS_ServiceQosPolicy_from_presentation_service_kind:ERROR: Failed to get service (unknown "
          "kind)\n"},
         [&] { EXPECT_EQ(serviceOut.kind, UNTOUCHED); }},
        {"group access scope: unsupported, the flags already copied",
         [&] {
             // Group is a known scope that this direction does not support, and it returns a code
             // and a message different from those for an unknown scope such as 3 in the next case.
             const DDS_PresentationQosPolicy in = {DDS_GROUP_PRESENTATION_QOS, DDS_BOOLEAN_TRUE,
                                                   DDS_BOOLEAN_TRUE};
             return PresentationQosPolicy_to_presentation_qos_policy(&in, &presentation);
         },
         DDS_RETCODE_UNSUPPORTED,
         {"PresentationQosPolicy_to_presentation_qos_policy:ERROR: Failed to set DDS_GROUP_PRESENTATION_QOS "
          "(unsupported)\n"},
         [&] {
             EXPECT_EQ(presentation.access_scope, UNTOUCHED);
             // Both flags are copied ahead of the scope decision, so they are new while the scope
             // still holds the pattern.
             EXPECT_EQ(presentation.coherent_access, 1);
             EXPECT_EQ(presentation.ordered_access, 1);
         }},
        {"access scope 3",
         [&] {
             const DDS_PresentationQosPolicy in = {3, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE};
             return PresentationQosPolicy_to_presentation_qos_policy(&in, &presentation);
         },
         DDS_RETCODE_BAD_PARAMETER,
         {"PresentationQosPolicy_to_presentation_qos_policy:ERROR: Failed to set presentation (unknown "
          "kind)\n"},
         [&] { EXPECT_EQ(presentation.access_scope, UNTOUCHED); }},
        {"presentation access scope 2 is group",
         [&] {
             // The two directions are not symmetric: 2 is refused as group on the way in but
             // accepted on the way back. This row expects OK and stands among the refusals for
             // that contrast, and because it leaves the group value that the next case looks for.
             const PRESPresentationQosPolicy in = {2, 0, 1};
             return PresentationQosPolicy_from_presentation_qos_policy(&presentationOut, &in);
         },
         DDS_RETCODE_OK,
         {},
         [&] {
             EXPECT_EQ(presentationOut.access_scope, DDS_GROUP_PRESENTATION_QOS);
             EXPECT_EQ(presentationOut.ordered_access, DDS_BOOLEAN_TRUE);
         }},
        {"presentation access scope 3",
         [&] {
             // The scope is compared with group, not with the pattern, since the case before
             // stored it there. Still finding it proves that the refused 3 wrote nothing over it.
             const PRESPresentationQosPolicy in = {3, 0, 0};
             return PresentationQosPolicy_from_presentation_qos_policy(&presentationOut, &in);
         },
         DDS_RETCODE_BAD_PARAMETER,
         {"PresentationQosPolicy_from_presentation_qos_policy:ERROR: Failed to get presentation (unknown "
          "kind)\n"},
         [&] { EXPECT_EQ(presentationOut.access_scope, DDS_GROUP_PRESENTATION_QOS); }},
        {"durability service history kind 9: counts left as they were",
         [&] {
             // The cleanup delay is converted first, then the history kind fails and the counts 1,
             // 2, 3 and 4 are not reached. The delay of 1 s in the output marks how far the
             // conversion came.
             const DDS_DurabilityServiceQosPolicy in = {{1, 0}, 9, 1, 2, 3, 4};
             return DDS_DurabilityServiceQosPolicy_to_presentation_qos_policy(&in, &durabilityService);
         },
         DDS_RETCODE_BAD_PARAMETER,
         {"HistoryQosPolicyKind_to_presentation_qos_policy_kind:ERROR: Bad parameter: history (unknown "
          "kind)\n"},
         [&] {
             EXPECT_EQ(durabilityService.serviceCleanupDelay.sec, 1);
             EXPECT_EQ(durabilityService.historyDepth, UNTOUCHED);
             EXPECT_EQ(durabilityService.maxSamples, UNTOUCHED);
             EXPECT_EQ(durabilityService.maxSamplesPerInstance, UNTOUCHED);
         }},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Opened anew for each case, so the list compared below holds the lines of this one
        // conversion.
        DdsLog log;
        EXPECT_EQ(c.convert(), c.result);
        // Compared letter for letter, the spelling of the messages included, so an edit to a
        // message's text has to be made here as well.
        EXPECT_EQ(log.lines(), c.errors);
        // Runs last because it inspects the shared records, which hold this case's result only
        // until the next conversion into them.
        c.afterwards();
    }
}

// The topic property's narrower forms hold what they have room for, refuse what the service
// forms refuse, and leave the record's refilter and scope alone on the way back.
TEST(QosPolicyConversion, TopicFormsCarryWhatTheyHold) {
    const DDS_HistoryQosPolicy history = {DDS_KEEP_ALL_HISTORY_QOS, 33, DDS_ON_DEMAND_REFILTER_QOS};
    PRESHistoryQosPolicy topicHistory = {UNTOUCHED, UNTOUCHED};
    // The function has the same name as for the service form; the type of the second argument
    // selects the version. Changing the declared type of the output record therefore changes which
    // conversion is tested.
    ASSERT_EQ(DDS_HistoryQosPolicy_to_presentation_qos_policy(&history, &topicHistory), DDS_RETCODE_OK);
    EXPECT_EQ(topicHistory.kind, PRES_HISTORY_KEEP_ALL);
    EXPECT_EQ(topicHistory.depth, 33);
    // The refilter starts as all, not as the on demand of the source. The narrow record has no
    // room for it, so finding all afterwards shows that the way back leaves the field as the
    // caller had it.
    DDS_HistoryQosPolicy historyOut = {UNTOUCHED, UNTOUCHED, DDS_ALL_REFILTER_QOS};
    ASSERT_EQ(DDS_HistoryQosPolicy_from_presentation_qos_policy(&historyOut, &topicHistory), DDS_RETCODE_OK);
    EXPECT_EQ(historyOut.kind, history.kind);
    EXPECT_EQ(historyOut.depth, history.depth);
    EXPECT_EQ(historyOut.refilter, DDS_ALL_REFILTER_QOS);

    // An infinite tolerance shows that the narrow form uses the same infinite clock value as the
    // wide one. The scope of 1 has no field to go to.
    const DDS_DestinationOrderQosPolicy order = {DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS, 1, INFINITE};
    PRESDestinationOrderQosPolicy topicOrder = {UNTOUCHED, {0, 0}};
    ASSERT_EQ(DDS_DestinationOrderQosPolicy_to_presentation_qos_policy(&order, &topicOrder), DDS_RETCODE_OK);
    EXPECT_EQ(topicOrder.kind, PRES_DESTINATION_ORDER_BY_SOURCE);
    EXPECT_EQ(topicOrder.sourceTimestampTolerance.sec, CLOCK_INFINITE.sec);
    EXPECT_EQ(topicOrder.sourceTimestampTolerance.frac, CLOCK_INFINITE.frac);
    DDS_DestinationOrderQosPolicy orderOut = {UNTOUCHED, UNTOUCHED, {0, 0}};
    ASSERT_EQ(DDS_DestinationOrderQosPolicy_from_presentation_qos_policy(&orderOut, &topicOrder),
              DDS_RETCODE_OK);
    EXPECT_EQ(orderOut.kind, order.kind);
    // A caller that converts back from the topic form must set the scope itself beforehand, since
    // nothing here gives it a value.
    EXPECT_EQ(orderOut.scope, UNTOUCHED);
    EXPECT_TRUE(sameSpan(orderOut.source_timestamp_tolerance, INFINITE));

    const DDS_DurabilityServiceQosPolicy service = {{0, 0}, DDS_KEEP_LAST_HISTORY_QOS, 3, 30, 3, 10};
    PRESDurabilityServiceQosPolicy topicService = {};
    ASSERT_EQ(DDS_DurabilityServiceQosPolicy_to_presentation_qos_policy(&service, &topicService),
              DDS_RETCODE_OK);
    EXPECT_EQ(topicService.historyDepth, 3);
    EXPECT_EQ(topicService.maxSamples, 30);
    EXPECT_EQ(topicService.maxInstances, 3);
    EXPECT_EQ(topicService.maxSamplesPerInstance, 10);
    DDS_DurabilityServiceQosPolicy serviceOut = {};
    ASSERT_EQ(DDS_DurabilityServiceQosPolicy_from_presentation_qos_policy(&serviceOut, &topicService),
              DDS_RETCODE_OK);
    EXPECT_EQ(serviceOut.history_depth, 3);
    EXPECT_EQ(serviceOut.max_samples, 30);
    EXPECT_EQ(serviceOut.max_instances, 3);
    EXPECT_EQ(serviceOut.max_samples_per_instance, 10);

    // Refusals as in the service forms, and nothing of the refused policy written.
    DdsLog log;
    // The kind alone is bad. In the narrow form, as in the wide one, a refused history kind leaves
    // the depth unwritten too.
    const DDS_HistoryQosPolicy badHistory = {5, 2, DDS_NONE_REFILTER_QOS};
    PRESHistoryQosPolicy untouchedHistory = {UNTOUCHED, UNTOUCHED};
    EXPECT_EQ(DDS_HistoryQosPolicy_to_presentation_qos_policy(&badHistory, &untouchedHistory),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(untouchedHistory.kind, UNTOUCHED);
    EXPECT_EQ(untouchedHistory.depth, UNTOUCHED);
    // The topic form has no field for a scope, yet a scope out of range is still refused.
    // Narrowing the record does not relax the check of the source policy.
    const DDS_DestinationOrderQosPolicy badScope = {0, 4, {1, 0}};
    EXPECT_EQ(DDS_DestinationOrderQosPolicy_to_presentation_qos_policy(&badScope, &topicOrder),
              DDS_RETCODE_BAD_PARAMETER);
    // This refusal runs in the other direction, from the presentation record, so the expected line
    // below comes from the "from" function of the history kind.
    const PRESDurabilityServiceQosPolicy badService = {{0, 0}, 2, 1, 1, 1, 1};
    EXPECT_EQ(DDS_DurabilityServiceQosPolicy_from_presentation_qos_policy(&serviceOut, &badService),
              DDS_RETCODE_BAD_PARAMETER);
    // Three refused calls, one line each, in the order of the calls. The capture was opened after
    // the successful conversions above, so it covers the refusals alone.
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "HistoryQosPolicyKind_to_presentation_qos_policy_kind:ERROR: Bad parameter: history (unknown "
            "kind)\n",
            "DDS_DestinationOrderQosPolicy_to_presentation_qos_policy:ERROR: Bad parameter: destination "
            "order "
            "(unknown accesScope)\n",
            "HistoryQosPolicyKind_from_presentation_qos_policy_kind:ERROR: Bad parameter: history (unknown "
            "kind)\n"}));
}

// ---- the octet view ----

// An owned octet sequence, finalized whatever the test does.
struct OctetSeq {
    DDS_OctetSeq seq;
    // Initialized here because the C type has no constructor; the sequence functions need a set up
    // record before any other call, and the destructor relies on it too.
    OctetSeq() { DDS_OctetSeq_initialize(&seq); }
    ~OctetSeq() { DDS_OctetSeq_finalize(&seq); }
    // A copy would hold the same buffer pointer, and both destructors would then finalize it.
    OctetSeq(const OctetSeq &) = delete;
    OctetSeq &operator=(const OctetSeq &) = delete;
    // Copies the contents out by index up to the current length, so tests compare values and do
    // not depend on where the sequence keeps its buffer. Octets that lie beyond the length are not
    // seen.
    std::vector<DDS_Octet> octets() {
        std::vector<DDS_Octet> all;
        for (DDS_Long i = 0; i < DDS_OctetSeq_get_length(&seq); ++i) {
            all.push_back(*DDS_OctetSeq_get_reference(&seq, i));
        }
        return all;
    }
};

TEST(QosPolicyOctetView, ViewPointsIntoTheSequenceOrIsEmpty) {
    OctetSeq empty;
    // The view begins with non-zero counts and a non-null pointer, its own address being merely a
    // handy one. An empty sequence must therefore overwrite all three fields, and a conversion
    // that returned early would fail.
    PRESSequenceOctet view = {7, 7, reinterpret_cast<unsigned char *>(&view)};
    ASSERT_EQ(DDS_OctetSeq_to_presentation_sequenceI(&empty.seq, &view), 0);
    EXPECT_EQ(view.maximum, 0);
    EXPECT_EQ(view.length, 0);
    EXPECT_EQ(view.buffer, nullptr);

    OctetSeq data;
    const DDS_Octet octets[] = {1, 2, 3};
    ASSERT_EQ(DDS_OctetSeq_ensure_maximumI(&data.seq, 8), 0);
    ASSERT_TRUE(DDS_OctetSeq_from_array(&data.seq, octets, 3));
    ASSERT_EQ(DDS_OctetSeq_to_presentation_sequenceI(&data.seq, &view), 0);
    EXPECT_EQ(view.maximum, DDS_OctetSeq_get_maximum(&data.seq));
    EXPECT_EQ(view.length, 3);
    // Equal pointers mean that nothing was copied: the view owns no memory and is of use only
    // while the sequence keeps this buffer.
    EXPECT_EQ(view.buffer, DDS_OctetSeq_get_contiguous_bufferI(&data.seq));
}

TEST(QosPolicyOctetView, EnsureMaximumRaisesButNeverShrinks) {
    OctetSeq data;
    ASSERT_EQ(DDS_OctetSeq_ensure_maximumI(&data.seq, 16), 0);
    EXPECT_EQ(DDS_OctetSeq_get_maximum(&data.seq), 16);
    // Asking for less than is there succeeds and changes nothing, so callers can state the room
    // they need without looking at the present maximum first.
    ASSERT_EQ(DDS_OctetSeq_ensure_maximumI(&data.seq, 4), 0);
    EXPECT_EQ(DDS_OctetSeq_get_maximum(&data.seq), 16);

    // A loaned sequence cannot be raised.
    DdsLog log;
    // Declared before the sequence that borrows it, so the array is destroyed after it.
    DDS_Octet lent[2] = {};
    OctetSeq loaned;
    ASSERT_TRUE(DDS_OctetSeq_loan_contiguous(&loaned.seq, lent, 0, 2));
    // The loan already has a maximum of 2, so asking for 2 needs no new buffer and succeeds.
    // Asking for 3 would, and a borrowed buffer cannot be replaced, so that returns 1.
    EXPECT_EQ(DDS_OctetSeq_ensure_maximumI(&loaned.seq, 2), 0);
    EXPECT_EQ(DDS_OctetSeq_ensure_maximumI(&loaned.seq, 3), 1);
    // The loan is given back before the destructor finalizes the sequence, because the memory is a
    // local array that the sequence must not release.
    EXPECT_TRUE(DDS_OctetSeq_unloan(&loaned.seq));
}

// How a QoS is read back: the view is set up over the sequence's own buffer, the presentation
// layer writes octets and a length through it, and the conversion back takes that length.
TEST(QosPolicyOctetView, ViewFilledInPlaceComesBack) {
    OctetSeq data;
    // Room has to be made before the view is taken. The view of a sequence without a buffer has a
    // null pointer and a maximum of 0, which leaves nothing to write into.
    ASSERT_EQ(DDS_OctetSeq_ensure_maximumI(&data.seq, 8), 0);
    PRESSequenceOctet view = {};
    ASSERT_EQ(DDS_OctetSeq_to_presentation_sequenceI(&data.seq, &view), 0);
    ASSERT_EQ(view.maximum, 8);
    ASSERT_NE(view.buffer, nullptr);
    // These writes land in the sequence's own buffer, but its length is still 0 at this point; the
    // octets do not count as contents until the conversion back.
    for (int i = 0; i < 5; ++i) {
        view.buffer[i] = static_cast<unsigned char>(0xA0 + i);
    }
    // The writer reports its count in the view alone. It must stay within view.maximum, here 5 of
    // 8.
    view.length = 5;
    // The buffer is already the sequence's own, so what this call has to bring over is the length.
    // Afterwards the five octets can be read as 0xA0 to 0xA4.
    ASSERT_EQ(DDS_OctetSeq_from_presentation_sequenceI(&data.seq, &view), 0);
    EXPECT_EQ(data.octets(), (std::vector<DDS_Octet>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4}));

    // The same view again describes the sequence itself: nothing to do.
    ASSERT_EQ(DDS_OctetSeq_from_presentation_sequenceI(&data.seq, &view), 0);
    EXPECT_EQ(data.octets().size(), 5u);
}

TEST(QosPolicyOctetView, ForeignViewIsCopiedWithinTheMaximum) {
    unsigned char foreign[4] = {9, 8, 7, 6};
    // The fields are maximum, length and buffer, in that order.
    const PRESSequenceOctet view = {4, 4, foreign};
    OctetSeq data;
    // The room is reserved first because the conversion back does not enlarge the sequence: four
    // octets fit a maximum of 4 exactly, and the next test shows what one with too little room
    // does.
    ASSERT_EQ(DDS_OctetSeq_ensure_maximumI(&data.seq, 4), 0);
    ASSERT_EQ(DDS_OctetSeq_from_presentation_sequenceI(&data.seq, &view), 0);
    EXPECT_EQ(data.octets(), (std::vector<DDS_Octet>{9, 8, 7, 6}));
    // The sequence keeps its own buffer and takes a copy, so the foreign array may change or go
    // away afterwards.
    EXPECT_NE(DDS_OctetSeq_get_contiguous_bufferI(&data.seq), foreign);

    // An empty foreign view empties the sequence.
    const PRESSequenceOctet none = {0, 0, nullptr};
    ASSERT_EQ(DDS_OctetSeq_from_presentation_sequenceI(&data.seq, &none), 0);
    // A null buffer is accepted together with a length of 0; with a length above 0 it is refused,
    // as the last check of the next test shows.
    EXPECT_EQ(DDS_OctetSeq_get_length(&data.seq), 0);
}

TEST(QosPolicyOctetView, ViewLongerThanTheMaximumIsRefused) {
    unsigned char foreign[6] = {1, 2, 3, 4, 5, 6};
    const PRESSequenceOctet view = {6, 6, foreign};
    OctetSeq data;
    // One octet of earlier content, so that the test can tell a refusal that leaves the sequence
    // alone from one that empties it first.
    const DDS_Octet kept[] = {42};
    ASSERT_EQ(DDS_OctetSeq_ensure_maximumI(&data.seq, 4), 0);
    ASSERT_TRUE(DDS_OctetSeq_from_array(&data.seq, kept, 1));
    DdsLog log;
    // Six octets do not fit a maximum of 4. The call returns 1 and neither grows the sequence nor
    // copies the first four.
    EXPECT_EQ(DDS_OctetSeq_from_presentation_sequenceI(&data.seq, &view), 1);
    EXPECT_TRUE(log.contains("DDS_OctetSeq_from_presentation_sequenceI:ERROR: Failed to set length\n"))
        << log.text();
    // The old octet and the old length are both still there after the refusal.
    EXPECT_EQ(data.octets(), (std::vector<DDS_Octet>{42}));

    // A view that claims octets without a buffer reaches none of them.
    const PRESSequenceOctet hollow = {3, 3, nullptr};
    // The three octets claimed would fit the maximum of 4, so this refusal is due to the missing
    // buffer and not to the length.
    EXPECT_EQ(DDS_OctetSeq_from_presentation_sequenceI(&data.seq, &hollow), 1);
}

}  // namespace
