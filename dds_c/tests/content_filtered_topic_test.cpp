// Content-filtered topics of one participant: their parameters (at most 100, replaced only by a
// set that compiles), the string-match rewrite and the element edits of its quoted list, narrowing,
// filter classes of the application registered and unregistered, and the compiled channel filters
// of a multi-channel writer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dds_c/dds_channel_settings.h"
#include "dds_c/dds_content_filtered_topic.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/dds_transport_qos.h"
#include "dds_c/publication/data_writer_impl.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/tests/own_factory_fixture.h"
#include "dds_c/tests/support/sql_filter_types.h"
#include "dds_c/tests/support/string_seq_values.h"
#include "platform/tests/log_capture.h"
#include "pres/tests/ps_shape_type.h"
#include "wire/cdr/stream.h"

namespace {

// Gives the tests a participant of their own, made from the factory the base fixture starts, with
// ShapeType registered and one topic, Square, that the filters are built on. create() and
// parametersOf() hide the string sequences, so a test hands in and compares plain vectors.
// Filtered topics, readers and query conditions a test leaves behind go with the participant's
// contained entities in TearDown.
class ContentFilteredTopicTest : public ddstest::OwnFactoryTest {
protected:
    void SetUp() override {
        // ASSERT in a helper leaves just the helper; without this wrapper SetUp would go on with a
        // factory that did not start.
        ASSERT_NO_FATAL_FAILURE(startFactory());
        participant = DDS_DomainParticipantFactory_create_participant(factory, 68, &qos, nullptr, 0);
        ASSERT_NE(participant, nullptr);
        plugin = prestest::Shape_plugin();
        // The plugin is the fixture's own copy, so another type code can be put in before
        // registration. It is a member because register_type gets its address and the
        // multi-channel test passes the same plugin to the compile call.
        plugin.typeCode = const_cast<DDS_TypeCode *>(SqlFilterTest_shapeType());
        ASSERT_EQ(DDS_DomainParticipant_register_type(participant, "ShapeType", &plugin, nullptr),
                  DDS_RETCODE_OK);
        topic = DDS_DomainParticipant_create_topic(participant, "Square", "ShapeType", DDS_TOPIC_QOS_DEFAULT,
                                                   nullptr, 0);
        ASSERT_NE(topic, nullptr);
    }
    // gtest runs this even when an ASSERT stopped SetUp half way, hence the two null checks. The
    // order matters: contained entities first, then the participant, then the factory that made
    // it.
    void TearDown() override {
        if (participant != nullptr) {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        }
        if (factory != nullptr) {
            finishFactory();
        }
    }

    // Returns what the participant returns, null for a refused filter, and leaves the judgement to
    // the test. The parameter sequence is finalized before the return, so values read back later
    // cannot come from it. The filter class defaults to SQL; other classes are named by the
    // caller.
    DDS_ContentFilteredTopic *create(const char *name, const char *expression,
                                     const std::vector<std::string> &parameters,
                                     const char *filterClass = "DDSSQL") {
        DDS_StringSeq sequence = StringSeq_of(parameters);
        DDS_ContentFilteredTopic *filtered = DDS_DomainParticipant_create_contentfilteredtopic_with_filter(
            participant, name, topic, expression, &sequence, filterClass);
        DDS_StringSeq_finalize(&sequence);
        return filtered;
    }
    // Starts from an empty sequence that the call has to fill, and copies the values into
    // std::string before the sequence is finalized.
    std::vector<std::string> parametersOf(DDS_ContentFilteredTopic *filtered) {
        DDS_StringSeq sequence = DDS_SEQUENCE_INITIALIZER;
        EXPECT_EQ(DDS_ContentFilteredTopic_get_expression_parameters(filtered, &sequence), DDS_RETCODE_OK);
        std::vector<std::string> values = StringSeq_values(&sequence);
        DDS_StringSeq_finalize(&sequence);
        return values;
    }

    DDS_DomainParticipant *participant = nullptr;
    PRESTypePlugin plugin = {};
    DDS_Topic *topic = nullptr;
};

TEST_F(ContentFilteredTopicTest, ParametersUpToAHundredReplaceTheOldOnlyWhenTheyCompile) {
    DDS_ContentFilteredTopic *filtered =
        create("SquareInside", "x > %0 and x < %1 and y > %2 and y < %3", {"100", "200", "100", "200"});
    ASSERT_NE(filtered, nullptr);
    // Narrowing gives back the same pointer for a filtered topic's description and null for the
    // description of the plain topic, so the result tells the two kinds apart.
    EXPECT_EQ(DDS_ContentFilteredTopic_narrow(DDS_ContentFilteredTopic_as_topicdescription(filtered)),
              filtered);
    EXPECT_EQ(DDS_ContentFilteredTopic_narrow(DDS_Topic_as_topicdescription(topic)), nullptr);
    EXPECT_EQ(DDS_ContentFilteredTopic_get_related_topic(filtered), topic);
    EXPECT_STREQ(DDS_ContentFilteredTopic_get_filter_expression(filtered),
                 "x > %0 and x < %1 and y > %2 and y < %3");

    // The expression uses four parameters, %0 to %3, yet a hundred are accepted: surplus values
    // are no error and are all read back.
    std::vector<std::string> hundred(100, "7");
    DDS_StringSeq many = StringSeq_of(hundred);
    EXPECT_EQ(DDS_ContentFilteredTopic_set_expression_parameters(filtered, &many), DDS_RETCODE_OK);
    EXPECT_EQ(parametersOf(filtered), hundred);
    // Adds element 100, the hundred and first. It gets a duplicated string because the sequence
    // releases its elements when finalized; a literal there would be freed.
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&many, 101, 101));
    *DDS_StringSeq_get_reference(&many, 100) = DDS_String_dup("7");
    // The extra value is a good literal like the others, so the count alone causes the refusal.
    // Reading the parameters back shows that the former hundred were not touched.
    EXPECT_EQ(DDS_ContentFilteredTopic_set_expression_parameters(filtered, &many), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(parametersOf(filtered), hundred);
    DDS_StringSeq_finalize(&many);

    // Too few for %3, and a value that is no literal: refused, the hundred stay.
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"1", "2"}, std::vector<std::string>{"1", "2", "3", "x y"}}) {
        DDS_StringSeq sequence = StringSeq_of(bad);
        // Any code but OK will do here; what counts is the read-back after it. The first set stops
        // at %1 and leaves %2 and %3 open, the second has four values but the last is not a
        // literal.
        EXPECT_NE(DDS_ContentFilteredTopic_set_expression_parameters(filtered, &sequence), DDS_RETCODE_OK);
        DDS_StringSeq_finalize(&sequence);
        EXPECT_EQ(parametersOf(filtered), hundred);
    }
    // A sequence lending its own buffers receives copies into them.
    char buffers[4][8] = {};
    char *elements[4] = {buffers[0], buffers[1], buffers[2], buffers[3]};
    DDS_StringSeq lent = DDS_SEQUENCE_INITIALIZER;
    // Four values must replace the hundred first, since the loan below has room for four elements.
    DDS_StringSeq sequence = StringSeq_of({"1", "2", "3", "4"});
    ASSERT_EQ(DDS_ContentFilteredTopic_set_expression_parameters(filtered, &sequence), DDS_RETCODE_OK);
    DDS_StringSeq_finalize(&sequence);
    // Length 0 and maximum 4: the sequence starts empty and the call sets the length. Every buffer
    // holds 8 characters, enough for one digit and its terminator.
    ASSERT_TRUE(DDS_StringSeq_loan_contiguous(&lent, elements, 0, 4));
    ASSERT_EQ(DDS_ContentFilteredTopic_get_expression_parameters(filtered, &lent), DDS_RETCODE_OK);
    EXPECT_EQ(StringSeq_values(&lent), (std::vector<std::string>{"1", "2", "3", "4"}));
    // Looks at the array itself: had the call swapped the element pointers instead of copying, the
    // sequence would compare equal but this buffer would still be empty.
    EXPECT_STREQ(buffers[3], "4");
    // The buffers are on the stack, so the loan is returned rather than the sequence finalized.
    DDS_StringSeq_unloan(&lent);
}

// An expression or parameter set that does not compile is told in the compiler's one line, which
// names the fault; the layers that called it add none of their own.
TEST_F(ContentFilteredTopicTest, AFilterThatDoesNotCompileIsToldInOneLine) {
    {
        // Every capture sits in a scope of its own, so lines from one case cannot count in the
        // next.
        LogCapture log;
        EXPECT_EQ(create("Refused", "color = 'x' AND", {}), nullptr);
        // Comparing the whole vector also catches a second line from a calling layer. Column 16 is
        // one past the end: the expression has 15 characters, and the missing condition is noticed
        // where the text stops.
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"DDS_SqlFilter_parse_expression:content filter "
                                           "expression refused at column 16: syntax error: AND "
                                           "needs a condition on each side: \"color = 'x' AND\"\n"});
    }
    // A path the type does not have, or cannot be compared: the compiler's line says why, and the
    // path lookup's own line is not printed besides it.
    const std::pair<const char *, const char *> paths[] = {
        {"colour = 'RED'", "column 15: the type has no member 'colour'"},
        {"x[1] = 2",
         "column 9: 'x[1]' cannot be filtered on: internal error: Neither array or sequence "
         "being indexed"},
    };
    // Both columns lie just behind the expression, 14 characters giving 15 and 8 giving 9, so a
    // bad path is reported at the end of the text, not at the path's own place.
    for (const auto &[expression, said] : paths) {
        LogCapture log;
        EXPECT_EQ(create("Unknown", expression, {}), nullptr);
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("DDS_SqlFilter_parse_expression:content "
                                                                    "filter expression refused at ") +
                                                        said + ": \"" + expression + "\"\n"});
    }
    // A query condition's expression and parameters the same: the compiler's line alone.
    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(subscriber, nullptr);
    // The reader is on the plain topic, so the query's expression is the one filter being compiled
    // here.
    DDS_DataReader *reader = DDS_Subscriber_create_datareader(
        subscriber, DDS_Topic_as_topicdescription(topic), DDS_DATAREADER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(reader, nullptr);
    const std::pair<const char *, const char *> queries[] = {
        {"x = 1 AND", "column 10: syntax error: AND needs a condition on each side"},
        {"colour = 'RED'", "column 15: the type has no member 'colour'"},
    };
    for (const auto &[expression, said] : queries) {
        LogCapture log;
        DDS_StringSeq none = DDS_SEQUENCE_INITIALIZER;
        EXPECT_EQ(DDS_DataReader_create_querycondition(reader, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                       DDS_ANY_INSTANCE_STATE, expression, &none),
                  nullptr);
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("DDS_SqlFilter_parse_expression:content "
                                                                    "filter expression refused at ") +
                                                        said + ": \"" + expression + "\"\n"});
    }
    {
        DDS_StringSeq two = StringSeq_of({"1", "2"});
        DDS_QueryCondition *query =
            DDS_DataReader_create_querycondition(reader, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                 DDS_ANY_INSTANCE_STATE, "x > %0 and x < %1", &two);
        DDS_StringSeq_finalize(&two);
        ASSERT_NE(query, nullptr);
        // One value covers %0 and leaves %1 open. The capture starts after the query was created,
        // so it holds just what the refused replacement prints.
        DDS_StringSeq one = StringSeq_of({"1"});
        LogCapture log;
        EXPECT_NE(DDS_QueryCondition_set_query_parameters(query, &one), DDS_RETCODE_OK);
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "DDS_SqlFilter_parse_expression:content filter expression refused at "
                                   "column 18: parameter %1 is not given: \"x > %0 and x < %1\"\n"});
        DDS_StringSeq_finalize(&one);
    }
    // New parameters that leave a parameter without a value: refused in one line, as the topic's
    // creation would be.
    DDS_ContentFilteredTopic *filtered = create("Inside", "x > %0 and x < %1", {"1", "2"});
    ASSERT_NE(filtered, nullptr);
    DDS_StringSeq one = StringSeq_of({"1"});
    LogCapture log;
    EXPECT_NE(DDS_ContentFilteredTopic_set_expression_parameters(filtered, &one), DDS_RETCODE_OK);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"DDS_SqlFilter_parse_expression:content filter expression refused at "
                                       "column 18: parameter %1 is not given: \"x > %0 and x < %1\"\n"});
    DDS_StringSeq_finalize(&one);
}

// The literal in the expression moves into parameter 0, and the expression read back holds %0 in
// its place. A parameter given at creation is joined behind the literal: 'RED' and 'BLUE' become
// 'RED,BLUE' in one pair of quotes.
TEST_F(ContentFilteredTopicTest, StringMatchRewritesIntoOneListParameterThatAppendAndRemoveEdit) {
    DDS_ContentFilteredTopic *red = create("Red", "color MATCH 'RED'", {}, "DDSSTRINGMATCH");
    ASSERT_NE(red, nullptr);
    EXPECT_STREQ(DDS_ContentFilteredTopic_get_filter_expression(red), "color MATCH %0");
    EXPECT_EQ(parametersOf(red), std::vector<std::string>{"'RED'"});
    DDS_ContentFilteredTopic *both = create("RedBlue", "color MATCH 'RED'", {"'BLUE'"}, "DDSSTRINGMATCH");
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(parametersOf(both), std::vector<std::string>{"'RED,BLUE'"});
    // Two refusals: a parameter index other than 0, and an operator other than MATCH.
    EXPECT_EQ(create("Index1", "color MATCH %1", {}, "DDSSTRINGMATCH"), nullptr);
    EXPECT_EQ(create("NoMatch", "color = 'RED'", {}, "DDSSTRINGMATCH"), nullptr);

    // One row: the parameter before, the edit with its value, and the parameter and return code
    // expected after it.
    struct Edit {
        const char *before;
        bool append;
        const char *value;
        const char *after;
        DDS_ReturnCode_t result;
    };
    // The value may come bare or quoted; the quotes are not doubled in the list. Appending to the
    // empty list '' adds no comma, and removing an element takes its comma along, at the front,
    // middle or end. Elements match whole: removing RE leaves 'RED' alone, and removing something
    // absent still returns OK.
    const Edit edits[] = {
        {"'RED'", true, "GREEN", "'RED,GREEN'", DDS_RETCODE_OK},
        {"''", true, "GREEN", "'GREEN'", DDS_RETCODE_OK},
        {"'RED'", true, "'GREEN'", "'RED,GREEN'", DDS_RETCODE_OK},
        {"'RED,GREEN'", false, "RED", "'GREEN'", DDS_RETCODE_OK},
        {"'RED,GREEN'", false, "GREEN", "'RED'", DDS_RETCODE_OK},
        {"'RED,GREEN,BLUE'", false, "'GREEN'", "'RED,BLUE'", DDS_RETCODE_OK},
        {"'RED'", false, "RE", "'RED'", DDS_RETCODE_OK},
        {"'RED'", false, "BLUE", "'RED'", DDS_RETCODE_OK},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(std::string(e.before) + (e.append ? " + " : " - ") + e.value);
        DDS_StringSeq start = StringSeq_of({e.before});
        // Sets the list anew for every row, so a row does not depend on the one before.
        ASSERT_EQ(DDS_ContentFilteredTopic_set_expression_parameters(red, &start), DDS_RETCODE_OK);
        DDS_StringSeq_finalize(&start);
        EXPECT_EQ(e.append ? DDS_ContentFilteredTopic_append_to_expression_parameter(red, 0, e.value)
                           : DDS_ContentFilteredTopic_remove_from_expression_parameter(red, 0, e.value),
                  e.result);
        EXPECT_EQ(parametersOf(red), std::vector<std::string>{e.after});
    }
    // The index must name a parameter; a NULL value changes nothing.
    EXPECT_EQ(DDS_ContentFilteredTopic_append_to_expression_parameter(red, 1, "GREEN"),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_ContentFilteredTopic_remove_from_expression_parameter(red, -1, "RED"),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_ContentFilteredTopic_append_to_expression_parameter(red, 0, nullptr), DDS_RETCODE_OK);
    // 'RED' is what the last row of the table left behind; the refused edits and the null value
    // must not have changed it. A new last row may need a new value here.
    EXPECT_EQ(parametersOf(red), std::vector<std::string>{"'RED'"});
}

// A filter class of the application: passes even x, and counts what it is asked.
struct EvenX {
    int compiles = 0;
    int finalizes = 0;
    std::string expression;
    std::string typeName;
    // Copies of the values, as the sequence passed to the compile callback belongs to its caller.
    std::vector<std::string> parameters;
};

// Records its arguments before it decides, so a refused expression is counted and remembered too.
// The compiled program is the EvenX object itself and is set only on success.
DDS_ReturnCode_t EvenX_compile(void *filterData, void **compiled, const char *expression,
                               const DDS_StringSeq *parameters, const DDS_TypeCode *, const char *typeName,
                               void *) {
    auto *self = static_cast<EvenX *>(filterData);
    ++self->compiles;
    self->expression = expression;
    self->typeName = typeName != nullptr ? typeName : "";
    self->parameters = StringSeq_values(parameters);
    if (std::string(expression) == "refuse") {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    *compiled = self;
    return DDS_RETCODE_OK;
}

// Needs a deserialized ShapeType. Comparing the remainder with 0 also holds for negative x: -3 % 2
// is -1 and fails, -4 % 2 is 0 and passes.
DDS_Boolean EvenX_evaluate(void *, void *, const void *sample) {
    return static_cast<const prestest::ShapeType *>(sample)->x % 2 == 0;
}

// Just counts: the program is the EvenX object, which the test owns, so there is nothing to free.
void EvenX_finalize(void *filterData, void *) {
    ++static_cast<EvenX *>(filterData)->finalizes;
}

TEST_F(ContentFilteredTopicTest, AnApplicationsFilterClassCompilesTopicsAndUnregistersOnceUnused) {
    // The callbacks get this local's address as filter data, so the topic using it is deleted and
    // the class unregistered before the test body ends.
    EvenX even;
    const DDS_ContentFilter filter = {EvenX_compile, EvenX_evaluate, EvenX_finalize, &even};
    const DDS_ContentFilter noEvaluate = {EvenX_compile, nullptr, nullptr, &even};
    // A filter without an evaluate function is refused and leaves the name free, as the next
    // registration under EVEN_X succeeds. A second one under the same name is then refused.
    EXPECT_EQ(DDS_DomainParticipant_register_contentfilter(participant, "EVEN_X", &noEvaluate),
              DDS_RETCODE_BAD_PARAMETER);
    ASSERT_EQ(DDS_DomainParticipant_register_contentfilter(participant, "EVEN_X", &filter), DDS_RETCODE_OK);
    EXPECT_NE(DDS_DomainParticipant_register_contentfilter(participant, "EVEN_X", &filter), DDS_RETCODE_OK);
    DDS_ContentFilter *found = DDS_DomainParticipant_lookup_contentfilter(participant, "EVEN_X");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->filter_data, &even);

    EXPECT_EQ(create("Refused", "refuse", {}, "EVEN_X"), nullptr);
    // Neither the expression nor the value "two" would pass as SQL; that they are accepted shows
    // that the class's own compile callback decides.
    DDS_ContentFilteredTopic *filtered = create("Even", "even x please", {"1", "two"}, "EVEN_X");
    ASSERT_NE(filtered, nullptr);
    EXPECT_EQ(even.expression, "even x please");
    EXPECT_EQ(even.typeName, "ShapeType");
    EXPECT_EQ(even.parameters, (std::vector<std::string>{"1", "two"}));
    // The refused topic above has been counted as well, so the test compares with this number
    // instead of a fixed one. Replacing the parameters must compile exactly once more.
    const int compiles = even.compiles;
    DDS_StringSeq next = StringSeq_of({"3"});
    EXPECT_EQ(DDS_ContentFilteredTopic_set_expression_parameters(filtered, &next), DDS_RETCODE_OK);
    DDS_StringSeq_finalize(&next);
    EXPECT_EQ(even.compiles, compiles + 1);
    EXPECT_EQ(even.parameters, std::vector<std::string>{"3"});

    // In use by a topic: the class stays.
    EXPECT_NE(DDS_DomainParticipant_unregister_contentfilter(participant, "EVEN_X"), DDS_RETCODE_OK);
    EXPECT_NE(DDS_DomainParticipant_lookup_contentfilter(participant, "EVEN_X"), nullptr);
    ASSERT_EQ(DDS_DomainParticipant_delete_contentfilteredtopic(participant, filtered), DDS_RETCODE_OK);
    // A lower bound, as the test does not fix how many finalize calls the replaced program and the
    // deleted topic make together.
    EXPECT_GE(even.finalizes, 1);
    EXPECT_EQ(DDS_DomainParticipant_unregister_contentfilter(participant, "EVEN_X"), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_lookup_contentfilter(participant, "EVEN_X"), nullptr);
    EXPECT_EQ(create("Gone", "even x please", {}, "EVEN_X"), nullptr);
}

// ShapeType {color "RED", x, y, 30} in little-endian CDR.
std::vector<char> Shape_cdr(int32_t x, int32_t y) {
    // Octets are cut to what was written. "RED" takes 4 for its length and 4 with the terminator,
    // the three longs 12 more, 20 in all. No encapsulation header comes first, so readers of the
    // stream start at the string.
    std::vector<char> octets(64, 0);
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, octets.data(), static_cast<int32_t>(octets.size()));
    QAVCdrStream_setByteOrder(&stream, QAVCdr_LITTLE_ENDIAN);
    EXPECT_TRUE(QAVCdrStream_serializeString(&stream, "RED", 129));
    EXPECT_TRUE(QAVCdrStream_serializeLong(&stream, x));
    EXPECT_TRUE(QAVCdrStream_serializeLong(&stream, y));
    EXPECT_TRUE(QAVCdrStream_serializeLong(&stream, 30));
    octets.resize(static_cast<size_t>(QAVCdrStream_getCurrentPositionOffset(&stream)));
    return octets;
}

TEST_F(ContentFilteredTopicTest, AMultiChannelWritersChannelsCompileAndPassTheirOwnShapes) {
    DDS_MultiChannelQosPolicy policy;
    DDS_MultiChannelQosPolicy_initialize(&policy);
    // Length 3 and maximum 4 differ on purpose: the compiled filter is checked below for a count
    // of 3 and a maximum of 4.
    ASSERT_TRUE(DDS_ChannelSettingsSeq_ensure_length(&policy.channels, 3, 4));
    const char *expressions[] = {"x < 100", "", "x >= 100 AND y > %0"};
    for (int i = 0; i < 3; ++i) {
        DDS_ChannelSettingsSeq_get_reference(&policy.channels, i)->filter_expression =
            DDS_String_dup(expressions[i]);
    }
    DDS_DataWriterChannelFilter filter = {};
    // %0 has no value: the third channel does not compile.
    EXPECT_EQ(DDS_MultiChannelQosPolicy_compile(topic, &plugin, &policy, &filter), 1);
    // The caller owns the compiled entries: each program goes to the filter's finalize, then the
    // array is deleted. It is also called after the failed compile, so it checks for a null array
    // first. Finalize must accept a null program, since the empty expression's entry has one.
    // Clearing the struct lets the next compile start from an empty one.
    auto release = [&filter] {
        for (int32_t i = 0; i < filter.count && filter.entries != nullptr; ++i) {
            filter.finalize(nullptr, filter.entries[i].program);
        }
        delete[] filter.entries;
        filter = {};
    };
    release();
    DDS_String_replace(&DDS_ChannelSettingsSeq_get_reference(&policy.channels, 2)->filter_expression,
                       "x >= 100 AND y > 50");
    ASSERT_EQ(DDS_MultiChannelQosPolicy_compile(topic, &plugin, &policy, &filter), 0);
    ASSERT_EQ(filter.count, 3);
    EXPECT_EQ(filter.maximum, 4);
    // An empty expression passes everything and gets no program, so pass_all has to be asked
    // before the program is used.
    EXPECT_EQ(filter.entries[1].pass_all, 1);
    EXPECT_EQ(filter.entries[1].program, nullptr);
    struct Case {
        int32_t x, y;
        bool passes[3];
    };
    // With x 10, "x < 100" holds and the third channel fails on x. With x 150 the first channel
    // fails, and y decides the third: 60 is above 50, 40 is not. The middle channel takes all
    // three.
    for (const Case &c : {Case{10, 10, {true, true, false}}, Case{150, 60, {false, true, true}},
                          Case{150, 40, {false, true, false}}}) {
        for (int channel = 0; channel < 3; ++channel) {
            const DDS_DataWriterChannelFilterEntry &entry = filter.entries[channel];
            // Octets and stream are made anew for every channel, because the evaluation gets a
            // stream whose position it can move.
            std::vector<char> octets = Shape_cdr(c.x, c.y);
            QAVCdrStream stream{};
            QAVCdrStream_setBuffer(&stream, octets.data(), static_cast<int32_t>(octets.size()));
            QAVCdrStream_setByteOrder(&stream, QAVCdr_LITTLE_ENDIAN);
            const bool passes =
                entry.pass_all != 0 ||
                filter.evaluate_serialized(nullptr, entry.program, &stream) != DDS_BOOLEAN_FALSE;
            EXPECT_EQ(passes, c.passes[channel]) << c.x << ", " << c.y << " channel " << channel;
        }
    }
    release();
    DDS_MultiChannelQosPolicy empty;
    DDS_MultiChannelQosPolicy_initialize(&empty);
    // A policy without channels compiles with result 0 but leaves the entries and functions null,
    // so a caller must look at the entries before calling evaluate.
    EXPECT_EQ(DDS_MultiChannelQosPolicy_compile(topic, &plugin, &empty, &filter), 0);
    EXPECT_EQ(filter.entries, nullptr);
    EXPECT_EQ(filter.evaluate, nullptr);
    // A missing plugin has a result of its own, 3, apart from the 1 of an expression that does not
    // compile, and is reported even when there is no channel to compile.
    EXPECT_EQ(DDS_MultiChannelQosPolicy_compile(topic, nullptr, &empty, &filter), 3);
    DDS_MultiChannelQosPolicy_finalize(&empty);
    DDS_MultiChannelQosPolicy_finalize(&policy);
}

}  // namespace
