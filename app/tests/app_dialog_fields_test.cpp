// The rules of the settings and configuration windows without a display: which texts each QoS
// field takes (and the message it gives when it refuses one), the domain ids DDS may start on,
// and the grid row a shape shows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dialogs/dialog_fields.h"
#include "app/shapes/shape.h"

using namespace qav::tessel;

// Found by the assertions' lookup only beside the record's own (global) declaration.
static bool operator==(const DDS_Duration_t &a, const DDS_Duration_t &b) {
    return a.sec == b.sec && a.nanosec == b.nanosec;
}

namespace {

// Both parts carry the infinite value, which is the pair that reading the text INF must produce;
// for showing INF, either part alone is enough.
constexpr DDS_Duration_t INF{DDS_DURATION_INFINITE_SEC, DDS_DURATION_INFINITE_NSEC};

// A baseline from which a test replaces the fields it is about, so that a refusal comes from the
// replaced texts. The time filter is "0" and not "INF" because a reader refuses INF there.
QosFieldTexts ValidTexts() {
    QosFieldTexts texts;
    texts.strength = "1";
    texts.lifespan = "INF";
    texts.history = "1";
    texts.lease = "INF";
    texts.deadline = "INF";
    texts.timeFilter = "0";
    return texts;
}

}  // namespace

// A decimal is an optional minus and digits with nothing around them: blanks, a plus sign or
// trailing letters refuse the whole text. The range is that of int32_t, so -2147483648 is taken
// and 2147483648, one past the largest, is not. A domain id must also lie between 0 and 232.
TEST(DialogFields, DecimalsAndDomainIdsAreWholeTextsInRange) {
    struct Case {
        std::string text;
        bool decimal;
        bool domain;
    };
    const std::vector<Case> cases = {
        {"0", true, true},    {"232", true, true},          {"233", true, false},
        {"-1", true, false},  {"12a", false, false},        {"", false, false},
        {"-", false, false},  {" 5", false, false},         {"+5", false, false},
        {"5 ", false, false}, {"2147483648", false, false}, {"-2147483648", true, false},
    };
    for (const Case &c : cases) {
        // 77 is the value of none of the texts, so a variable that still holds it was not written.
        int32_t value = 77;
        EXPECT_EQ(ParseDecimal(c.text, value), c.decimal) << '"' << c.text << '"';
        int32_t domain = 77;
        EXPECT_EQ(ParseDomainId(c.text, domain), c.domain) << '"' << c.text << '"';
        if (!c.domain) {
            EXPECT_EQ(domain, 77) << "a refused domain text must leave the domain as it was";
        }
    }
}

// A size below the smallest drawn one is refused with why; the size is left as it was.
TEST(DialogFields, ShapeSizesStartAtTheSmallestDrawnOne) {
    // A number below 2 gets this longer message, while a text that is no whole number gets the
    // short one; the two refusals must stay distinguishable to the user.
    const std::string tooSmall = "It should be a number from 2 up: a smaller shape is not drawn";
    const struct {
        std::string text;
        int32_t size;         // read, or 77 (unchanged) when refused
        std::string message;  // empty when taken
    } cases[] = {
        {"2", 2, ""},
        {"30", 30, ""},
        {"1", 77, tooSmall},
        {"0", 77, tooSmall},
        {"-30", 77, tooSmall},
        {"", 77, "It should be a number"},
        {"3.5", 77, "It should be a number"},
    };
    for (const auto &c : cases) {
        int32_t size = 77;
        const FieldCheck check = ReadShapeSize(c.text, size);
        // The expected mark is derived from the message column: a row without a message expects
        // valid, and a row with one expects invalid.
        EXPECT_EQ(check.mark, c.message.empty() ? FieldMark::valid : FieldMark::invalid)
            << '"' << c.text << '"';
        EXPECT_EQ(check.message, c.message) << '"' << c.text << '"';
        EXPECT_EQ(size, c.size) << '"' << c.text << '"';
    }
}

TEST(DialogFields, MillisecondsBecomeSecondsAndNanosecondsAndShowAgain) {
    // 1500 ms splits into 1500 / 1000 = 1 s and a rest of 500 ms, which is 500 * 1000000 =
    // 500000000 ns.
    EXPECT_EQ(MillisecondsToDuration(1500), (DDS_Duration_t{1, 500000000u}));
    EXPECT_EQ(MillisecondsToDuration(999), (DDS_Duration_t{0, 999000000u}));
    EXPECT_EQ(MillisecondsText(DDS_Duration_t{1, 500000000u}), "1500");
    // 999999 ns is one nanosecond short of a millisecond; the fraction is dropped and not rounded,
    // which leaves "1000".
    EXPECT_EQ(MillisecondsText(DDS_Duration_t{1, 999999}), "1000");
    EXPECT_EQ(MillisecondsText(INF), "INF");
    // One infinite part is enough to show INF, whatever the other holds. Computing milliseconds
    // from such a part would show a meaningless number.
    EXPECT_EQ(MillisecondsText(DDS_Duration_t{DDS_DURATION_INFINITE_SEC, 0}), "INF");
    EXPECT_EQ(MillisecondsText(DDS_Duration_t{3, DDS_DURATION_INFINITE_NSEC}), "INF");
}

TEST(DialogFields, ProfileNamesSplitAtTheFirstAndLastColon) {
    std::string library;
    std::string profile;
    SplitProfileName("Lib::Prof", library, profile);
    EXPECT_EQ(library + "|" + profile, "Lib|Prof");
    // The library ends at the first colon and the profile starts after the last, so "b" between
    // them is lost.
    SplitProfileName("a:b::c", library, profile);
    EXPECT_EQ(library + "|" + profile, "a|c");
    // Without a colon both parts receive the whole text.
    SplitProfileName("Solo", library, profile);
    EXPECT_EQ(library + "|" + profile, "Solo|Solo");
}

TEST(DialogFields, WriterFieldsTakeNumbersInfAndAll) {
    DDS::DataWriterQos qos;
    QosFieldChecks checks;
    QosFieldTexts texts = ValidTexts();
    // The texts below differ from the baseline, so each value checked after the read must come
    // from its own field.
    texts.exclusive = true;
    texts.strength = "7";
    texts.reliable = false;
    texts.lifespan = "250";
    texts.history = "ALL";
    texts.durability = "TRANSIENT";
    texts.liveliness = "MANUAL BY TOPIC";
    texts.lease = "2000";
    texts.deadline = "1500";
    ASSERT_TRUE(ReadWriterQosFields(texts, qos, checks));
    EXPECT_EQ(qos.ownership.kind, DDS_EXCLUSIVE_OWNERSHIP_QOS);
    EXPECT_EQ(qos.ownership_strength.value, 7);
    EXPECT_EQ(qos.reliability.kind, DDS_BEST_EFFORT_RELIABILITY_QOS);
    // Durations are typed in milliseconds: 250 stays below one second, so sec is 0 and nanosec is
    // 250 * 1000000.
    EXPECT_EQ(qos.lifespan.duration, (DDS_Duration_t{0, 250000000u}));
    EXPECT_EQ(qos.history.kind, DDS_KEEP_ALL_HISTORY_QOS);
    EXPECT_EQ(qos.durability.kind, DDS_TRANSIENT_DURABILITY_QOS);
    EXPECT_EQ(qos.liveliness.kind, DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS);
    EXPECT_EQ(qos.liveliness.lease_duration, (DDS_Duration_t{2, 0}));
    EXPECT_EQ(qos.deadline.period, (DDS_Duration_t{1, 500000000u}));
    // Covers the time filter's entry as well, which a writer does not use but which must still
    // come out valid.
    for (const FieldCheck &check : checks) {
        EXPECT_EQ(check.mark, FieldMark::valid);
    }

    // Depth 0 is not range-checked here; INF everywhere it is offered.
    texts.history = "0";
    texts.lifespan = texts.lease = texts.deadline = "INF";
    // Reads into the same qos and checks again. The lease was marked valid by the first read, so
    // the unchanged mark expected below has to be written by this one.
    ASSERT_TRUE(ReadWriterQosFields(texts, qos, checks));
    EXPECT_EQ(qos.history.kind, DDS_KEEP_LAST_HISTORY_QOS);
    EXPECT_EQ(qos.history.depth, 0);
    EXPECT_EQ(qos.lifespan.duration, INF);
    EXPECT_EQ(qos.liveliness.lease_duration, INF);
    EXPECT_EQ(qos.deadline.period, INF);
    // An infinite lease keeps the field's look (a red field stays red until it holds a number).
    EXPECT_EQ(checks[LEASE_FIELD].mark, FieldMark::unchanged);
    EXPECT_EQ(checks[DEADLINE_FIELD].mark, FieldMark::valid);
}

// Each refusal names what the field takes, and the publisher's and the subscriber's lease
// messages differ; every field is read and marked even after one failed.
TEST(DialogFields, RefusedFieldsAreMarkedWithTheirRoleMessage) {
    // One set of texts serves both roles, so a difference in marks or messages comes from the role
    // alone. "all" is refused because the word is taken in capitals only.
    QosFieldTexts texts = ValidTexts();
    texts.strength = "x";
    texts.lifespan = "";
    texts.history = "all";
    texts.lease = "";
    texts.deadline = "12a";
    texts.timeFilter = "INF";
    DDS::DataWriterQos writerQos;
    // Kept to show that a refused text leaves the record's own value in place; deadline and
    // history depth are compared with it below.
    const DDS::DataWriterQos writerBefore = writerQos;
    QosFieldChecks writer;
    EXPECT_FALSE(ReadWriterQosFields(texts, writerQos, writer));
    EXPECT_EQ(writer[STRENGTH_FIELD].message, "It should be a number");
    EXPECT_EQ(writer[LIFESPAN_FIELD].message, "It should be INF or a number");
    EXPECT_EQ(writer[HISTORY_FIELD].message, "It should be ALL or a number");
    EXPECT_EQ(writer[LEASE_FIELD].message, "It should be INF or a number");
    EXPECT_EQ(writer[DEADLINE_FIELD].message, "It should be INF or a number");
    EXPECT_EQ(writer[TIME_FILTER_FIELD].mark, FieldMark::valid) << "a writer has no time-based filter";
    for (int32_t field : {STRENGTH_FIELD, LIFESPAN_FIELD, HISTORY_FIELD, LEASE_FIELD, DEADLINE_FIELD}) {
        EXPECT_EQ(writer[field].mark, FieldMark::invalid) << field;
    }
    EXPECT_EQ(writerQos.deadline.period, writerBefore.deadline.period);
    EXPECT_EQ(writerQos.history.depth, writerBefore.history.depth);

    DDS::DataReaderQos readerQos;
    QosFieldChecks reader;
    // The strength "x" and the empty lifespan are still in the texts, but a reader does not look
    // at them, so they must not be marked invalid.
    EXPECT_FALSE(ReadReaderQosFields(texts, readerQos, reader));
    EXPECT_EQ(reader[LEASE_FIELD].message, "It should be a number");
    EXPECT_EQ(reader[TIME_FILTER_FIELD].message, "It should be a number");
    EXPECT_EQ(reader[HISTORY_FIELD].message, "It should be ALL or a number");
    EXPECT_EQ(reader[STRENGTH_FIELD].mark, FieldMark::valid) << "a reader has no strength";
    EXPECT_EQ(reader[LIFESPAN_FIELD].mark, FieldMark::valid) << "a reader has no lifespan";

    // The reader's lease takes INF; its time-based filter takes milliseconds.
    texts = ValidTexts();
    texts.timeFilter = "1500";
    // The record and the checks of the refused read are used again: an earlier refusal must not
    // keep a later read with good texts from succeeding.
    ASSERT_TRUE(ReadReaderQosFields(texts, readerQos, reader));
    EXPECT_EQ(readerQos.liveliness.lease_duration, INF);
    EXPECT_EQ(readerQos.time_based_filter.minimum_separation, (DDS_Duration_t{1, 500000000u}));
}

// What the window shows of a record reads back into the same record.
TEST(DialogFields, ShownTextsReadBackToTheSameValues) {
    DDS::DataWriterQos writerQos;
    writerQos.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
    writerQos.history.depth = 4;
    // A whole number of milliseconds, 2000 + 250, is chosen on purpose: the text has no finer
    // unit, so a smaller fraction would be lost on the way and the comparison would fail.
    writerQos.deadline.period = DDS_Duration_t{2, 250000000u};
    writerQos.liveliness.kind = DDS_MANUAL_BY_PARTICIPANT_LIVELINESS_QOS;
    writerQos.durability.kind = DDS_PERSISTENT_DURABILITY_QOS;
    const QosFieldTexts shown = WriterQosTexts(writerQos);
    EXPECT_EQ(shown.history, "4");
    EXPECT_EQ(shown.deadline, "2250");
    EXPECT_EQ(shown.liveliness, "MANUAL BY PARTICIPANT");
    EXPECT_EQ(shown.durability, "PERSISTENT");
    // Starts from the constructor's values, so the history depth, deadline, liveliness and
    // durability set above can match only if the texts carried them.
    DDS::DataWriterQos readBack;
    QosFieldChecks checks;
    ASSERT_TRUE(ReadWriterQosFields(shown, readBack, checks));
    EXPECT_EQ(readBack.history.depth, 4);
    EXPECT_EQ(readBack.deadline.period, writerQos.deadline.period);
    EXPECT_EQ(readBack.liveliness.kind, writerQos.liveliness.kind);
    EXPECT_EQ(readBack.durability.kind, writerQos.durability.kind);
    EXPECT_EQ(readBack.reliability.kind, writerQos.reliability.kind);

    DDS::DataReaderQos readerQos;
    readerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    // KEEP_ALL shows as "ALL" in place of the depth, the same word that reading a history field
    // accepts.
    EXPECT_EQ(ReaderQosTexts(readerQos).history, "ALL");
    EXPECT_EQ(ReaderQosTexts(readerQos).timeFilter, "0");
    // A field the role does not have is shown empty, not as 0.
    EXPECT_EQ(ReaderQosTexts(readerQos).strength, "");
}

TEST(DialogFields, GridRowsShowEachRoleItsOwnColumns) {
    // Declared before the shapes made with it, so it is destroyed after them.
    ShapeContext context;
    std::unique_ptr<Shape> publisher = MakeShape(context, "Square", true, "BLUE", 30.0F);
    publisher->partitions = {"A", "B"};
    publisher->qosLibrary = publisher->qosProfile = "Default";
    publisher->writerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    publisher->writerQos.ownership.kind = DDS_EXCLUSIVE_OWNERSHIP_QOS;
    publisher->writerQos.ownership_strength.value = 9;
    publisher->writerQos.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
    publisher->writerQos.history.depth = 1;
    // The row is a set of texts taken when this is called; later changes to the shape show only in
    // a new call, as further down. Cells are checked by position, so moving a column means
    // changing these indexes.
    const GridRow pub = GridRowOf(*publisher);
    EXPECT_EQ(pub[0], "Square");
    EXPECT_EQ(pub[1], "Pub");
    EXPECT_EQ(pub[2], "BLUE");
    EXPECT_EQ(pub[3], "A, B");
    // This column tells how a subscriber fetches its samples; a publisher has nothing to say there
    // and shows dashes, not an empty cell.
    EXPECT_EQ(pub[4], "---");
    EXPECT_EQ(pub[5], "Default::Default");
    EXPECT_EQ(pub[6], "True");
    EXPECT_EQ(pub[8], "True");
    EXPECT_EQ(pub[9], "9");
    EXPECT_EQ(pub[10], "1");
    // Columns 13 and 15 are filled for the subscriber below and stay empty for a publisher.
    EXPECT_EQ(pub[13], "");
    EXPECT_EQ(pub[15], "");
    // The size is shown with six decimals, so 30 appears as 30.000000.
    EXPECT_EQ(pub[16], "30.000000");
    publisher->writerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    publisher->writerQos.ownership.kind = DDS_SHARED_OWNERSHIP_QOS;
    // The depth is still 1 here, so the history kind decides what is shown before the depth does.
    EXPECT_EQ(GridRowOf(*publisher)[10], "ALL");
    EXPECT_EQ(GridRowOf(*publisher)[9], "") << "a shared writer shows no strength";

    std::unique_ptr<Shape> subscriber = MakeShape(context, "Circle", false, "BLUE", 30.0F);
    subscriber->SetRead(false);
    // The history kind is left as MakeShape gave it; with depth -1 the row has to show "ALL" and
    // not the number.
    subscriber->readerQos.history.depth = -1;
    // 2 s and 5000000 ns are 2000 + 5 ms, hence the "2005" in column 13.
    subscriber->readerQos.time_based_filter.minimum_separation = DDS_Duration_t{2, 5000000u};
    const GridRow sub = GridRowOf(*subscriber);
    EXPECT_EQ(sub[1], "Sub");
    // The subscriber was made with BLUE, yet its color cell shows the star.
    EXPECT_EQ(sub[2], "*");
    EXPECT_EQ(sub[4], "Take()");
    EXPECT_EQ(sub[9], "");
    EXPECT_EQ(sub[10], "ALL");
    EXPECT_EQ(sub[13], "2005");
    EXPECT_EQ(sub[14], "");
    EXPECT_EQ(sub[15], "no");
    // The blanks on both sides are part of the label, and the comparison is exact.
    EXPECT_EQ(GridColumnLabels()[2], "  Color  ");
}
