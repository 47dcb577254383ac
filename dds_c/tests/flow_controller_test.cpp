// The flow controller property: its default, the bounds the participant's RTPS overhead sets
// for a token, and the presentation form with its swapped scheduling policies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dds_c/qos/flow_controller_property.h"
#include "platform/tests/log_capture.h"

namespace {

// With this value a token must hold at least 1024 bytes. With a real overhead it must hold more
// than the overhead: over 2000, a token of 2000 bytes is refused and one of 2001 accepted.
constexpr DDS_Long NO_OVERHEAD = -1;  // the participant has no RTPS overhead property
// A fill value that none of the conversions here produces, so finding it afterwards proves that
// the field was not written.
constexpr int32_t UNTOUCHED = 0x5a5a5a5a;

// Warnings are captured as well as errors, because the consistency check reports the broken field
// by a warning.
struct DdsLog : LogCapture {
    DdsLog() : LogCapture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING) {}
};

// The consistent starting point of the tests below, which then change only the fields they are
// about.
DDS_FlowControllerProperty_t defaultProperty() {
    DDS_FlowControllerProperty_t property;
    EXPECT_EQ(DDS_FlowControllerProperty_get_default(&property), DDS_RETCODE_OK);
    return property;
}

// Pins each default value, since the other tests build on them: unlimited tokens and bytes, no
// leak, a refill each second.
TEST(FlowControllerProperty, DefaultIsConsistentWithoutAnOverhead) {
    const DDS_FlowControllerProperty_t property = defaultProperty();
    EXPECT_EQ(property.scheduling_policy, 1);
    EXPECT_EQ(property.token_bucket.max_tokens, -1);
    EXPECT_EQ(property.token_bucket.tokens_added_per_period, -1);
    EXPECT_EQ(property.token_bucket.tokens_leaked_per_period, 0);
    EXPECT_EQ(property.token_bucket.period.sec, 1);
    EXPECT_EQ(property.token_bucket.period.nanosec, 0u);
    EXPECT_EQ(property.token_bucket.bytes_per_token, -1);
    EXPECT_EQ(property.builtin_flag, DDS_BOOLEAN_FALSE);
    DdsLog log;
    EXPECT_TRUE(DDS_FlowControllerProperty_is_consistentI(&property, NO_OVERHEAD));
    // A consistent property must pass silently, without even a warning.
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// Source and destination differ in one field inside the token bucket and one outside it, so
// copying only part of the record would be noticed.
TEST(FlowControllerProperty, CopyTakesTheWholeRecordAndNamesItsArguments) {
    DDS_FlowControllerProperty_t source = defaultProperty();
    source.builtin_flag = DDS_BOOLEAN_TRUE;
    source.token_bucket.bytes_per_token = 4096;
    DDS_FlowControllerProperty_t destination = defaultProperty();
    ASSERT_EQ(DDS_FlowControllerProperty_copy(&destination, &source), DDS_RETCODE_OK);
    EXPECT_EQ(destination.builtin_flag, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(destination.token_bucket.bytes_per_token, 4096);
    DdsLog log;
    EXPECT_EQ(DDS_FlowControllerProperty_copy(nullptr, &source), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_FlowControllerProperty_copy(&destination, nullptr), DDS_RETCODE_BAD_PARAMETER);
    // The expected log names the copy function for this call too, because the default is handed
    // out through a copy. Its null argument is therefore reported as that function's out.
    EXPECT_EQ(DDS_FlowControllerProperty_get_default(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"DDS_FlowControllerProperty_copy:ERROR: Bad parameter: out\n",
                                        "DDS_FlowControllerProperty_copy:ERROR: Bad parameter: in\n",
                                        "DDS_FlowControllerProperty_copy:ERROR: Bad parameter: out\n"}));
}

// Each row changes the consistent default, then checks both the result and the single warning that
// names the offending field.
TEST(FlowControllerProperty, BoundsNameTheFirstBrokenField) {
    const std::string PREFIX = "DDS_FlowControllerProperty_is_consistentI:inconsistent QoS policy: ";
    struct Case {
        const char *name;
        void (*change)(DDS_FlowControllerProperty_t &);
        // The participant's RTPS overhead in bytes, or NO_OVERHEAD; it affects only the lower
        // bound of bytes_per_token.
        DDS_Long overhead;
        const char *field;  // NULL: consistent
    } cases[] = {
        {"1023 bytes without overhead",
         [](DDS_FlowControllerProperty_t &p) { p.token_bucket.bytes_per_token = 1023; }, NO_OVERHEAD,
         "bytes_per_token"},
        {"1024 bytes without overhead",
         [](DDS_FlowControllerProperty_t &p) { p.token_bucket.bytes_per_token = 1024; }, NO_OVERHEAD,
         nullptr},
        {"2000 bytes over 2000",
         [](DDS_FlowControllerProperty_t &p) { p.token_bucket.bytes_per_token = 2000; }, 2000,
         "bytes_per_token"},
        {"2001 bytes over 2000",
         [](DDS_FlowControllerProperty_t &p) { p.token_bucket.bytes_per_token = 2001; }, 2000, nullptr},
        {"1024 bytes over 2000",
         [](DDS_FlowControllerProperty_t &p) { p.token_bucket.bytes_per_token = 1024; }, 2000,
         "bytes_per_token"},
        {"unlimited bytes over 2000", [](DDS_FlowControllerProperty_t &) {}, 2000, nullptr},
        {"-2 bytes", [](DDS_FlowControllerProperty_t &p) { p.token_bucket.bytes_per_token = -2; },
         NO_OVERHEAD, "bytes_per_token"},
        {"no tokens held", [](DDS_FlowControllerProperty_t &p) { p.token_bucket.max_tokens = 0; },
         NO_OVERHEAD, "max_tokens"},
        {"no tokens added",
         [](DDS_FlowControllerProperty_t &p) { p.token_bucket.tokens_added_per_period = 0; }, NO_OVERHEAD,
         "tokens_added_per_period"},
        {"zero period",
         [](DDS_FlowControllerProperty_t &p) {
             p.token_bucket.period = {0, 0};
         },
         NO_OVERHEAD, "period"},
        {"one nanosecond",
         [](DDS_FlowControllerProperty_t &p) {
             // The shortest period accepted, one step above the zero that the previous row shows
             // refused.
             p.token_bucket.period = {0, 1};
         },
         NO_OVERHEAD, nullptr},
        {"one year",
         [](DDS_FlowControllerProperty_t &p) {
             // 365 days of 86400 s make 31536000 s, and the bound itself is still allowed.
             p.token_bucket.period = {31536000, 0};
         },
         NO_OVERHEAD, nullptr},
        {"beyond a year",
         [](DDS_FlowControllerProperty_t &p) {
             // One nanosecond past the bound is refused, so the nanoseconds take part in the
             // comparison.
             p.token_bucket.period = {31536000, 1};
         },
         NO_OVERHEAD, "period"},
        {"infinite",
         [](DDS_FlowControllerProperty_t &p) {
             // Far more than 31536000 s, yet accepted: an infinite period is exempt from the
             // one-year bound.
             p.token_bucket.period = {0x7fffffff, 0};
         },
         NO_OVERHEAD, nullptr},
        // Unchecked here: the leak and the scheduling policy.
        {"leak and policy",
         [](DDS_FlowControllerProperty_t &p) {
             p.token_bucket.tokens_leaked_per_period = -9;
             // An unknown policy passes this check but not the conversion to the presentation
             // form, which refuses it.
             p.scheduling_policy = 7;
         },
         NO_OVERHEAD, nullptr},
        {"period before the rest",
         [](DDS_FlowControllerProperty_t &p) {
             // Two fields are broken but only the period is reported, so the check stops at the
             // first fault and looks at the period before the token limit.
             p.token_bucket.period = {0, 0};
             p.token_bucket.max_tokens = 0;
         },
         NO_OVERHEAD, "period"},
    };
    for (const Case &c : cases) {
        DDS_FlowControllerProperty_t property = defaultProperty();
        // The row for unlimited bytes changes nothing here, because the default is already -1.
        // That value passes whatever the overhead is.
        c.change(property);
        DdsLog log;
        EXPECT_EQ(DDS_FlowControllerProperty_is_consistentI(&property, c.overhead),
                  c.field == nullptr ? 1 : 0)
            << c.name;
        // For a consistent row the expected list is empty, so a stray warning fails the row even
        // when the result is right.
        const std::vector<std::string> expected = c.field == nullptr
                                                      ? std::vector<std::string>{}
                                                      : std::vector<std::string>{PREFIX + c.field + "\n"};
        EXPECT_EQ(log.lines(), expected) << c.name;
    }
}

// Converts a property to the presentation form and back, showing which values survive the round
// trip and which are normalised.
TEST(FlowControllerProperty, PresentationFormSwapsPoliciesAndUnlimitsNegativeCounts) {
    DDS_FlowControllerProperty_t property = defaultProperty();
    property.scheduling_policy = 0;
    // The negative counts -7 and -2 both become -1, while 30 and 1500 pass unchanged. Whole
    // seconds keep the fraction at zero, so no rounding enters the comparison.
    property.token_bucket = {-7, 30, -2, {2, 0u}, 1500};
    PRESFlowControllerProperty pres = {UNTOUCHED, UNTOUCHED, UNTOUCHED,     UNTOUCHED,
                                       UNTOUCHED, UNTOUCHED, {UNTOUCHED, 0}};
    ASSERT_EQ(DDS_FlowControllerProperty_to_presentation_qos(&property, &pres), DDS_RETCODE_OK);
    // The two forms number the policies the opposite way round: 0 becomes 1 here, and the
    // conversion back restores 0.
    EXPECT_EQ(pres.schedulingPolicy, 1);
    EXPECT_EQ(pres.isPassive, 0);
    EXPECT_EQ(pres.bytesPerToken, 1500);
    EXPECT_EQ(pres.maxTokens, -1);
    EXPECT_EQ(pres.tokensAddedPerPeriod, 30);
    EXPECT_EQ(pres.tokensLeakedPerPeriod, -1);
    EXPECT_EQ(pres.period.sec, 2);
    EXPECT_EQ(pres.period.frac, 0u);

    // Starts with policy 1, unlimited tokens added and a period of 1 s, so the 0, 30 and 2
    // expected below can only come from the conversion.
    DDS_FlowControllerProperty_t back = defaultProperty();
    back.builtin_flag = DDS_BOOLEAN_TRUE;  // not carried: kept as it is
    ASSERT_EQ(DDS_FlowControllerProperty_from_presentation_qos(&back, &pres), DDS_RETCODE_OK);
    EXPECT_EQ(back.scheduling_policy, 0);
    EXPECT_EQ(back.token_bucket.max_tokens, -1);
    EXPECT_EQ(back.token_bucket.tokens_added_per_period, 30);
    EXPECT_EQ(back.token_bucket.bytes_per_token, 1500);
    EXPECT_EQ(back.token_bucket.period.sec, 2);
    EXPECT_EQ(back.token_bucket.period.nanosec, 0u);
    EXPECT_EQ(back.builtin_flag, DDS_BOOLEAN_TRUE);
}

TEST(FlowControllerProperty, AnInfinitePeriodIsPassive) {
    // Either field at 0x7fffffff makes the period infinite, so the second value counts as infinite
    // despite its 5 seconds.
    for (const DDS_Duration_t period : {DDS_Duration_t{0x7fffffff, 0}, DDS_Duration_t{5, 0x7fffffffu}}) {
        DDS_FlowControllerProperty_t property = defaultProperty();
        property.token_bucket.period = period;
        PRESFlowControllerProperty pres = {};
        ASSERT_EQ(DDS_FlowControllerProperty_to_presentation_qos(&property, &pres), DDS_RETCODE_OK);
        EXPECT_EQ(pres.isPassive, 1) << period.sec;
        // Both spellings are normalised to the same seconds. The 5 is lost, and the conversion
        // back yields an infinite period as well.
        EXPECT_EQ(pres.period.sec, 0x7fffffff) << period.sec;
        DDS_FlowControllerProperty_t back = defaultProperty();
        ASSERT_EQ(DDS_FlowControllerProperty_from_presentation_qos(&back, &pres), DDS_RETCODE_OK);
        EXPECT_EQ(back.token_bucket.period.sec, 0x7fffffff) << period.sec;
    }
}

TEST(FlowControllerProperty, AnUnknownSchedulingPolicyConvertsNothing) {
    DDS_FlowControllerProperty_t property = defaultProperty();
    // Only 0 and 1 have a counterpart in the presentation form.
    property.scheduling_policy = 2;
    PRESFlowControllerProperty pres = {UNTOUCHED, UNTOUCHED, UNTOUCHED,     UNTOUCHED,
                                       UNTOUCHED, UNTOUCHED, {UNTOUCHED, 0}};
    DdsLog log;
    EXPECT_EQ(DDS_FlowControllerProperty_to_presentation_qos(&property, &pres), DDS_RETCODE_BAD_PARAMETER);
    // The fill values survive, so the policy is checked before anything is written and a failed
    // call leaves the output as it was.
    EXPECT_EQ(pres.schedulingPolicy, UNTOUCHED);
    EXPECT_EQ(pres.maxTokens, UNTOUCHED);
    EXPECT_EQ(pres.period.sec, UNTOUCHED);

    // The other fields of pres still hold the fill value. Had the conversion back written any
    // count before refusing, max_tokens would read 0x5a5a5a5a instead of -1.
    pres.schedulingPolicy = 2;
    DDS_FlowControllerProperty_t back = defaultProperty();
    EXPECT_EQ(DDS_FlowControllerProperty_from_presentation_qos(&back, &pres), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(back.token_bucket.max_tokens, -1);
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "DDS_FlowControllerProperty_to_presentation_qos:ERROR: Failed to set schedPolicy\n",
            "DDS_FlowControllerProperty_from_presentation_qos:ERROR: Failed to set scheduling_policy\n"}));
}

}  // namespace
