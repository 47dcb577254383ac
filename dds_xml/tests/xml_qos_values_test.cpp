// The value syntax of the QoS document as one table, and how a handler reports a bad value.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dds_c/dds_string_seq.h"
#include "dds_xml/parser/dds_xml_log.h"
#include "dds_xml/qos/qos_values.h"
#include "dds_xml/tests/dds_xml_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

// Checks how the XML QoS layer turns element text into field values, at three levels. A table
// drives the text converters directly through readValue and compares both the verdict and the
// field afterwards. The next tests call the handler-level readers with a hand-made context, to see
// which failures raise errorFlag and which line they log, and then the sequence functions, whose
// behaviour hangs on the sequenceStarted flag of the QoS object. The last tests parse whole
// documents and look at the resulting writer QoS or at the refusal.
enum class Syntax { Long, UnsignedLong, Octet, Boolean, Enum };

// One row of the table. The value is 64 bits wide so that one column can hold the results of every
// syntax, from INT32_MIN of the signed one to 4294967295 of the unsigned one. A refused row
// carries kRefused here, because the field is compared in that case too.
struct ValueCase {
    Syntax syntax;
    const char *text;
    bool accepted;
    int64_t value;  // what the field holds afterwards when accepted
};

// Shared by the table and by the report test. Callers pass the entry count 2 by hand, so an added
// entry is not looked at until those calls change as well.
constexpr DDS_XMLQosEnumerator kReliabilityKinds[] = {
    {"DDS_BEST_EFFORT_RELIABILITY_QOS", 0},
    {"DDS_RELIABLE_RELIABILITY_QOS", 1},
};

// Reads text with the case's syntax into a field that starts at 77, so that a refused text
// shows the field left alone.
bool readValue(const ValueCase &c, int64_t *result) {
    // Each branch copies the field to result whether or not the text was accepted, which is how a
    // converter that writes before it refuses would be noticed. The field has the exact type the
    // converter fills, so cutting and saturation happen at the real width.
    bool ok = false;
    switch (c.syntax) {
        case Syntax::Long: {
            DDS_Long v = 77;
            ok = DDS_XMLQos_textToLong(c.text, &v);
            *result = v;
            break;
        }
        case Syntax::UnsignedLong: {
            DDS_UnsignedLong v = 77;
            ok = DDS_XMLQos_textToUnsignedLong(c.text, &v);
            *result = v;
            break;
        }
        case Syntax::Octet: {
            DDS_Octet v = 77;
            ok = DDS_XMLQos_textToOctet(c.text, &v);
            *result = v;
            break;
        }
        case Syntax::Boolean: {
            DDS_Boolean v = 77;
            ok = DDS_XMLQos_textToBoolean(c.text, &v);
            *result = v;
            break;
        }
        case Syntax::Enum: {
            // Enumerations are read into a DDS_Long, the same type as a signed integer, so the
            // start value 77 is kept apart from the two values of the list, 0 and 1.
            DDS_Long v = 77;
            ok = DDS_XMLQos_textToEnum(c.text, kReliabilityKinds, 2, &v);
            *result = v;
            break;
        }
    }
    return ok;
}

// Must equal the start value in readValue, and no accepted row may expect 77, or a field left
// alone could pass for a converted one. Octet rows follow from the signed result cut to its low 8
// bits: 300 is 256 + 44 and gives 44, -2 gives 254, and 0x7fffffff gives 255. Unsigned rows wrap a
// small negative, -1 to 4294967295, but saturate what lies beyond 32 bits.
constexpr int64_t kRefused = 77;

// clang-format off
const ValueCase kValueCases[] = {
    // integers: bases, the rest of the text after the digits, the empty and the digitless text
    {Syntax::Long, "0x10", true, 16},
    {Syntax::Long, "0X1f", true, 31},
    {Syntax::Long, "010", true, 10},              // no octal
    {Syntax::Long, " 5", true, 5},
    {Syntax::Long, "+7", true, 7},
    {Syntax::Long, "-12", true, -12},
    {Syntax::Long, "10abc", true, 10},
    {Syntax::Long, "1.5", true, 1},
    {Syntax::Long, "-0x10", true, 0},             // the sign comes first: base 10, stops at the x
    {Syntax::Long, "abc", false, kRefused},
    {Syntax::Long, "", false, kRefused},
    {Syntax::Long, "-", false, kRefused},
    {Syntax::Long, "0x", false, kRefused},
    {Syntax::Long, "0xg1", false, kRefused},
    // integers: saturation at the type's limits
    {Syntax::Long, "2147483647", true, INT32_MAX},
    {Syntax::Long, "2147483648", true, INT32_MAX},
    {Syntax::Long, "99999999999", true, INT32_MAX},
    {Syntax::Long, "-2147483648", true, INT32_MIN},
    {Syntax::Long, "-99999999999", true, INT32_MIN},
    {Syntax::Long, "0xffffffff", true, INT32_MAX},
    {Syntax::Long, "0x7fffffff", true, INT32_MAX},
    {Syntax::Long, "123456789012345678901234567890", true, INT32_MAX},
    // integers: every constant in every integer element, letter case ignored
    {Syntax::Long, "DDS_LENGTH_UNLIMITED", true, -1},
    {Syntax::Long, "length_unlimited", true, -1},
    {Syntax::Long, "AUTO_MAX_TOTAL_INSTANCES", true, 0},
    {Syntax::Long, "DURATION_INFINITE_SEC", true, 0x7fffffff},
    {Syntax::Long, "DDS_DURATION_ZERO_SEC", true, 0},
    {Syntax::Long, "THREAD_PRIORITY_HIGH", true, 3},
    {Syntax::Long, "MAX_PRIORITY", true, 3},
    {Syntax::Long, "dds_thread_priority_above_normal", true, 2},
    {Syntax::Long, "NORM_PRIORITY", true, 0},
    {Syntax::Long, "THREAD_PRIORITY_BELOW_NORMAL", true, -2},
    {Syntax::Long, "THREAD_PRIORITY_LOW", true, -3},
    {Syntax::Long, "MIN_PRIORITY", true, -3},
    {Syntax::Long, "THREAD_STACK_SIZE_DEFAULT", true, 0},
    {Syntax::Long, "DURATION_INFINITE_NSEC", false, kRefused},  // an unsigned constant only
    {Syntax::Long, "RTPS_AUTO_ID", false, kRefused},
    // unsigned
    {Syntax::UnsignedLong, "-1", true, 4294967295},
    {Syntax::UnsignedLong, "4294967295", true, 4294967295},
    {Syntax::UnsignedLong, "4294967296", true, 4294967295},
    {Syntax::UnsignedLong, "-99999999999", true, 4294967295},
    {Syntax::UnsignedLong, "0xFFFFFFFF", true, 4294967295},
    {Syntax::UnsignedLong, "0x1ffffffff", true, 4294967295},
    {Syntax::UnsignedLong, "100000000", true, 100000000},
    {Syntax::UnsignedLong, "DURATION_INFINITE_NSEC", true, 0x7fffffff},
    {Syntax::UnsignedLong, "dds_duration_zero_nsec", true, 0},
    {Syntax::UnsignedLong, "DDS_RTPS_AUTO_ID", true, 0},
    {Syntax::UnsignedLong, "DURATION_INFINITE_SEC", false, kRefused},  // a signed constant only
    {Syntax::UnsignedLong, "", false, kRefused},
    // octets: the signed syntax cut to 8 bits
    {Syntax::Octet, "LENGTH_UNLIMITED", true, 255},
    {Syntax::Octet, "DURATION_INFINITE_SEC", true, 255},
    {Syntax::Octet, "THREAD_PRIORITY_BELOW_NORMAL", true, 254},
    {Syntax::Octet, "MIN_PRIORITY", true, 253},
    {Syntax::Octet, "300", true, 44},
    {Syntax::Octet, "0x10", true, 16},
    {Syntax::Octet, "x", false, kRefused},
    // booleans: every spelling, letter case ignored for the words
    {Syntax::Boolean, "true", true, 1},
    {Syntax::Boolean, "TRUE", true, 1},
    {Syntax::Boolean, "Yes", true, 1},
    {Syntax::Boolean, "DDS_BOOLEAN_TRUE", true, 1},
    {Syntax::Boolean, "boolean_true", true, 1},
    {Syntax::Boolean, "1", true, 1},
    {Syntax::Boolean, "False", true, 0},
    {Syntax::Boolean, "NO", true, 0},
    {Syntax::Boolean, "dds_boolean_false", true, 0},
    {Syntax::Boolean, "BOOLEAN_FALSE", true, 0},
    {Syntax::Boolean, "0", true, 0},
    {Syntax::Boolean, "2", false, kRefused},
    {Syntax::Boolean, "01", false, kRefused},
    {Syntax::Boolean, "10", false, kRefused},  // a valid digit that goes on
    {Syntax::Boolean, "11", false, kRefused},
    {Syntax::Boolean, "0x", false, kRefused},
    {Syntax::Boolean, "", false, kRefused},
    {Syntax::Boolean, "on", false, kRefused},
    // enumerations: by name, with and without the prefix, letter case ignored, no numbers
    {Syntax::Enum, "DDS_RELIABLE_RELIABILITY_QOS", true, 1},
    {Syntax::Enum, "reliable_reliability_qos", true, 1},
    {Syntax::Enum, "BEST_EFFORT_RELIABILITY_QOS", true, 0},
    {Syntax::Enum, "1", false, kRefused},
    {Syntax::Enum, "RELIABLE", false, kRefused},
    {Syntax::Enum, "DDS_", false, kRefused},
    {Syntax::Enum, "", false, kRefused},
};
// clang-format on

TEST(XmlQosValues, ValueSyntaxTable) {
    for (const ValueCase &c : kValueCases) {
        // The loop uses EXPECT throughout, so one wrong row does not hide the later ones; the
        // trace names the text and the number of the syntax, since every row fails on the same two
        // lines.
        SCOPED_TRACE(std::string("text \"") + c.text + "\", syntax " +
                     std::to_string(static_cast<int>(c.syntax)));
        int64_t result = 0;
        EXPECT_EQ(readValue(c, &result), c.accepted);
        EXPECT_EQ(result, c.value);
    }
}

TEST(XmlQosValues, EnumerationShortFormIsMatchedWhole) {
    // A policy's short form is an entry of its own: no prefix is stripped from it or added to it.
    const DDS_XMLQosEnumerator kinds[] = {{"DDS_KEEP_ALL_HISTORY_QOS", 1}, {"KEEP_ALL", 1}};
    // Starts at 0 so that the 1 must have been written by the call. Both entries hold 1, yet only
    // the second can match keep_all, since the first without its prefix is still
    // KEEP_ALL_HISTORY_QOS.
    DDS_Long v = 0;
    EXPECT_TRUE(DDS_XMLQos_textToEnum("keep_all", kinds, 2, &v));
    EXPECT_EQ(v, 1);
    EXPECT_FALSE(DDS_XMLQos_textToEnum("DDS_KEEP_ALL", kinds, 2, &v));
}

class XmlQosValueReport : public ::testing::Test {
protected:
    LogCapture log{&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR};
    QAVXMLContext context{nullptr, 0, 0, QAVXMLContext_STATUS_RUNNING};
};

TEST_F(XmlQosValueReport, BadValueLogsUnderTheHandlerAndRaisesTheFlag) {
    struct Case {
        const char *text;
        std::string message;
        // A plain function pointer, so the lambdas below cannot capture anything and get the
        // context as an argument. Each returns true if the reader accepted the text or touched the
        // field, which folds both faults into the one EXPECT_FALSE.
        bool (*read)(const char *text, DDS_XMLContext *context);
    };
    const Case cases[] = {
        {"abc", "integer expected",
         [](const char *t, DDS_XMLContext *ctx) {
             DDS_Long field = 5;
             return DDS_XMLQos_readLong("handler", &field, t, ctx) || field != 5;
         }},
        {"", "integer expected",
         [](const char *t, DDS_XMLContext *ctx) {
             DDS_UnsignedLong field = 5;
             return DDS_XMLQos_readUnsignedLong("handler", &field, t, ctx) || field != 5;
         }},
        {"-", "integer expected",
         [](const char *t, DDS_XMLContext *ctx) {
             DDS_Octet field = 5;
             return DDS_XMLQos_readOctet("handler", &field, t, ctx) || field != 5;
         }},
        {"2", "boolean expected",
         [](const char *t, DDS_XMLContext *ctx) {
             DDS_Boolean field = 1;
             return DDS_XMLQos_readBoolean("handler", &field, t, ctx) || field != 1;
         }},
        {"1", "The value associated to the tag 'kind' is not valid",
         [](const char *t, DDS_XMLContext *ctx) {
             // The text 1 is the number of the reliable kind. A reader that took numbers would
             // store 1 here, so the field starts at the other value, 0.
             DDS_Long field = 0;
             return DDS_XMLQos_readEnum("handler", &field, "kind", t, kReliabilityKinds, 2, ctx) ||
                    field != 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // Flag and log are reset for each case. Three cases in a row expect the same integer
        // message, so a line or flag left by the one before would hide a reader that reports
        // nothing.
        context.errorFlag = 0;
        log.clear();
        EXPECT_FALSE(c.read(c.text, &context)) << "accepted, or the field changed";
        EXPECT_EQ(context.errorFlag, 1);
        EXPECT_TRUE(log.contains("handler:Parse error at line 0: " + c.message + "\n")) << log.text();
    }
}

TEST_F(XmlQosValueReport, FlagIsRaisedEvenWhenTheLogIsSilent) {
    // The mask is global to the process, so preserveMask comes before the change. Clearing the
    // single XML bit silences the message, and the flag must still be raised, as it is what tells
    // the rest of the parse that a value was bad.
    log.preserveMask(&QAVLog_g_maskDds);
    QAVLog_g_maskDds.submoduleMask &= ~DDS_SUBMODULE_MASK_XML;
    DDS_Long field = 0;
    EXPECT_FALSE(DDS_XMLQos_readLong("handler", &field, "x", &context));
    EXPECT_EQ(context.errorFlag, 1);
    EXPECT_EQ(log.text(), "");
}

TEST_F(XmlQosValueReport, DurationPartsAreStoredAsReadAndAlone) {
    DDS_Duration_t d{1, 2};
    // The tag picks both the field and the syntax: sec is read as signed and nanosec as unsigned,
    // with the letter case of the tag ignored. That is why -1 becomes 4294967295 in nanosec.
    EXPECT_TRUE(DDS_XMLQos_readDurationPart("handler", &d, "sec", "DURATION_INFINITE_SEC", &context));
    EXPECT_EQ(d.sec, 0x7fffffff);
    EXPECT_EQ(d.nanosec, 2u);  // the other part keeps its value
    EXPECT_TRUE(DDS_XMLQos_readDurationPart("handler", &d, "NANOSEC", "-1", &context));
    EXPECT_EQ(d.nanosec, 4294967295u);  // no normalisation
    EXPECT_TRUE(DDS_XMLQos_readDurationPart("handler", &d, "nanosec", "DURATION_INFINITE_NSEC", &context));
    EXPECT_EQ(d.nanosec, 0x7fffffffu);
    EXPECT_EQ(context.errorFlag, 0);

    // A false result has two meanings, and the caller tells them apart by errorFlag: here the tag
    // is no duration part and the flag stays 0, while below the tag fits but the text is bad and
    // the flag becomes 1.
    EXPECT_FALSE(DDS_XMLQos_readDurationPart("handler", &d, "max_blocking_time", "5", &context));
    EXPECT_EQ(context.errorFlag, 0);  // not a part: nothing done, nothing reported

    EXPECT_FALSE(DDS_XMLQos_readDurationPart("handler", &d, "nanosec", "DURATION_INFINITE_SEC", &context));
    EXPECT_EQ(context.errorFlag, 1);
    EXPECT_EQ(d.nanosec, 0x7fffffffu);
    EXPECT_TRUE(log.contains("handler:Parse error at line 0: integer expected\n")) << log.text();
}

}  // namespace

// ---- sequences of <element> ----

namespace {

// Copies the sequence into a vector so that a whole list can be compared at once. A null item
// becomes a visible word, since a std::string must not be built from a null pointer.
std::vector<std::string> strings(DDS_StringSeq *sequence) {
    std::vector<std::string> result;
    for (DDS_Long i = 0; i < DDS_StringSeq_get_length(sequence); ++i) {
        const char *item = DDS_StringSeq_get(sequence, i);
        result.emplace_back(item == nullptr ? "(null)" : item);
    }
    return result;
}

TEST(XmlQosSequences, AGivenSequenceReplacesTheInheritedOneAsAWhole) {
    QAVXMLContext context{nullptr, 0, 0, QAVXMLContext_STATUS_RUNNING};
    auto self = std::make_unique<DDS_XMLQos>();
    DDS_StringSeq names = DDS_SEQUENCE_INITIALIZER;
    ASSERT_EQ(DDS_StringSeq_from_delimited_string(&names, "a,b,c", ','), DDS_RETCODE_OK);

    // <holder><element>x</element><element>y</element></holder>
    self->sequenceStarted = 0;
    // Every element calls start and then append. With the flag at 0 the first start drops a, b and
    // c; the second finds the sequence already started and keeps x. Dropping on each start would
    // leave y alone.
    for (const char *item : {"x", "y"}) {
        EXPECT_TRUE(DDS_XMLQos_startStringSequence("handler", self.get(), &names, &context));
        EXPECT_TRUE(DDS_XMLQos_appendStringItem("handler", &names, item, &context));
    }
    EXPECT_TRUE(DDS_XMLQos_startStringSequence("handler", self.get(), &names, &context));  // </holder>
    EXPECT_EQ(strings(&names), (std::vector<std::string>{"x", "y"}));

    // <holder/>: the next holder's start cleared the flag, its end alone empties the sequence.
    self->sequenceStarted = 0;
    EXPECT_TRUE(DDS_XMLQos_startStringSequence("handler", self.get(), &names, &context));
    EXPECT_EQ(strings(&names), std::vector<std::string>{});
    EXPECT_EQ(context.errorFlag, 0);
    DDS_StringSeq_finalize(&names);
}

TEST(XmlQosSequences, ALoanedSequenceCannotBeReplaced) {
    LogCapture log{&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR};
    QAVXMLContext context{nullptr, 0, 0, QAVXMLContext_STATUS_RUNNING};
    auto self = std::make_unique<DDS_XMLQos>();
    DDS_Long buffer[2] = {4, 5};
    DDS_LongSeq cpus = DDS_SEQUENCE_INITIALIZER;
    // The sequence now uses the caller's array with length and maximum 2. Starting a replacement
    // has to set the maximum, which a loaned sequence refuses, so the function fails, reports it
    // and leaves sequenceStarted at 0.
    ASSERT_TRUE(DDS_LongSeq_loan_contiguous(&cpus, buffer, 2, 2));
    EXPECT_FALSE(DDS_XMLQos_startLongSequence("handler", self.get(), &cpus, &context));
    EXPECT_EQ(self->sequenceStarted, 0);
    EXPECT_EQ(context.errorFlag, 1);
    EXPECT_TRUE(
        log.contains("handler:Parse error at line 0: internal error: failed to set sequence maximum\n"))
        << log.text();
    // The loan ends before the finalize, because the buffer is a local array that the sequence
    // does not own.
    DDS_LongSeq_unloan(&cpus);
    DDS_LongSeq_finalize(&cpus);
}

}  // namespace

// ---- values in a parsed document ----

namespace {

class XmlQosValuesInDocument : public DdsXmlTest {};

TEST_F(XmlQosValuesInDocument, TextArrivesTrimmedAndConstantsIgnoreLetterCase) {
    // Each value tests one path: line breaks around 0x10, blanks around a constant in lower case,
    // a duration with one part, and a list of octets with uneven blanks and mixed bases.
    ASSERT_NE(parseString(inLibrary(R"(<qos_profile name="P"><datawriter_qos name="w">
        <history><kind>keep_last_history_qos</kind><depth>
            0x10
        </depth></history>
        <resource_limits><max_samples> length_unlimited </max_samples></resource_limits>
        <reliability><max_blocking_time><sec>DURATION_INFINITE_SEC</sec></max_blocking_time></reliability>
        <user_data><value>1, 2,0x10</value></user_data>
        </datawriter_qos></qos_profile>)")),
              nullptr)
        << log_->text();
    DDS_XMLQos *qos = findQos("L::P::w");
    ASSERT_NE(qos, nullptr);
    const DDS_DataWriterQos &writer = qos->qos.datawriter;
    EXPECT_EQ(writer.history.depth, 16);
    EXPECT_EQ(writer.resource_limits.max_samples, -1);
    EXPECT_EQ(writer.reliability.max_blocking_time.sec, 0x7fffffff);
    // Only the part given changes.
    EXPECT_EQ(writer.reliability.max_blocking_time.nanosec,
              parser_->defaultDataWriterQos.reliability.max_blocking_time.nanosec);
    // Asserted before index 2 is read. The list 1, 2,0x10 splits at the commas into three octets,
    // the last one 16.
    ASSERT_EQ(writer.user_data.value.length, 3);
    EXPECT_EQ(writer.user_data.value.contiguous_buffer[2], 16);
}

TEST_F(XmlQosValuesInDocument, ABadValueInTheLastPolicyDiscardsTheDocument) {
    EXPECT_EQ(parseString(inLibrary(R"(<qos_profile name="P"><datawriter_qos name="w">
        <history><depth>3</depth></history>
        <reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>
        </datawriter_qos><datareader_qos name="r">
        <ownership><kind>EXCLUSIVE</kind></ownership>
        </datareader_qos></qos_profile>)")),
              nullptr);
    EXPECT_TRUE(
        logHas("DDS_XMLQos_onEndOwnershipElement:Parse error at line 5: The value associated to the tag "
               "'kind' is not valid"))
        << log_->text();
}

}  // namespace
