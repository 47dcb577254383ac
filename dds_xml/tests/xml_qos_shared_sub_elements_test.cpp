// The records that several policies share, filled through their sub-element handlers as a policy
// handler calls them: with the QoS object's depth, element codes and sequence flag set as the
// start-tag dispatch leaves them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dds_xml/parser/dds_xml_log.h"
#include "dds_xml/qos/shared_sub_elements.h"
#include "dds_xml/tests/dds_xml_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

// Calls the sub-element handlers directly, with no document being parsed. A test prepares the QoS
// object, passes in a tag name and its text, then looks at the record that was filled, the
// context's error flag and the captured log. The same objects serve many calls within a test, so
// what one call leaves behind must be reset or expected by the next.
class XmlQosSubElements : public ::testing::Test {
protected:
    // Both sequences may have been grown by a handler or by a test's own ensure_length, and no
    // destructor here would release them.
    void TearDown() override {
        DDS_LongSeq_finalize(&settings.cpu_list);
        DDS_OctetSeq_finalize(&octets);
    }

    // Leaves the QoS object as the dispatch does when an element closes inside an element whose
    // code is enclosingCode, depth levels below the *_qos element.
    void enclosedBy(int32_t depth, int32_t enclosingCode) {
        // The depth and the slot are set together because the handlers look up the enclosing code
        // at the current depth. With depth 3 and a heartbeat period code in slot 3, a closing
        // <sec> belongs to the heartbeat period.
        self->depth = depth;
        self->elementCodes[depth] = enclosingCode;
    }

    // The message is searched for as a substring, so a test may give only its telling part. Flag
    // and log are cleared afterwards; otherwise the next call in the same test would seem to have
    // failed too, or would find the old message.
    void expectFailure(const std::string &message) {
        EXPECT_EQ(context.errorFlag, 1);
        EXPECT_TRUE(log.text().find(message) != std::string::npos) << log.text();
        context.errorFlag = 0;
        log.clear();
    }

    // Copied into a vector so that a test compares length, order and values in one expectation.
    std::vector<DDS_Long> cpus() {
        std::vector<DDS_Long> result;
        for (DDS_Long i = 0; i < DDS_LongSeq_get_length(&settings.cpu_list); ++i) {
            result.push_back(DDS_LongSeq_get(&settings.cpu_list, i));
        }
        return result;
    }

    // Widened to int so that a failed comparison prints numbers and not characters.
    std::vector<int> octetValues() {
        std::vector<int> result;
        for (DDS_Long i = 0; i < DDS_OctetSeq_get_length(&octets); ++i) {
            result.push_back(DDS_OctetSeq_get(&octets, i));
        }
        return result;
    }

    LogCapture log{&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR};
    QAVXMLContext context{nullptr, 0, 0, QAVXMLContext_STATUS_RUNNING};
    std::unique_ptr<DDS_XMLQos> self = std::make_unique<DDS_XMLQos>();
    DDS_ThreadSettings_t settings = DDS_ThreadSettings_t_INITIALIZER;
    DDS_OctetSeq octets = DDS_SEQUENCE_INITIALIZER;
};

// The mask text is a list of names separated by '|', matched without regard to case and with or
// without the prefix. The results show the bits: FLOATING_POINT is 0x1 and STDIO is 0x2, which
// gives 0x3, while STDIO with the two priority flags gives 0x1A. An empty piece, an unknown name
// or a plain number is refused.
TEST_F(XmlQosSubElements, ThreadSettingsKindMask) {
    struct Case {
        const char *text;
        bool accepted;
        DDS_ThreadSettingsKindMask mask;
    };
    // A bit outside 0x3, so ORing into the old mask would show in the first case. It is also
    // nonzero, so a refused text can be seen to leave the mask alone, where an accepted empty text
    // sets it to 0.
    const DDS_ThreadSettingsKindMask inherited = DDS_THREAD_SETTINGS_PRIORITY_ENFORCE;
    const Case cases[] = {
        {"STDIO | FLOATING_POINT", true, 0x3},  // replaces the inherited mask, is not ORed into it
        {"MASK_DEFAULT", true, 0},
        {"", true, 0},
        {"stdio|realtime_priority|priority_enforce", true, 0x1A},
        {"DDS_THREAD_SETTINGS_STDIO|THREAD_SETTINGS_FLOATING_POINT", true, 0x3},
        {"STDIO|BOGUS", false, inherited},
        {"STDIO||FLOATING_POINT", false, inherited},
        {"STDIO|", false, inherited},
        {"4", false, inherited},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Restored for each case, since an accepted text has overwritten it.
        settings.mask = inherited;
        DDS_XMLQos_onEndThreadSettingsElement(self.get(), &settings, &settings, "mask", c.text, &context);
        EXPECT_EQ(settings.mask, c.mask);
        if (c.accepted) {
            EXPECT_EQ(context.errorFlag, 0);
        } else {
            // The message names the kind mask handler although the thread settings handler was
            // called: the latter passes the "mask" tag on.
            expectFailure(
                "DDS_XMLQos_onEndThreadSettingsKindMaskElement:Parse error at line 0: The value "
                "associated to the tag 'mask' is not valid\n");
        }
    }
}

// One record is filled tag by tag, so each expectation also depends on the calls before it. The
// defaults are a separate record here, which tells a value taken from the defaults apart from one
// that was already in the settings.
TEST_F(XmlQosSubElements, ThreadSettingsScalars) {
    DDS_ThreadSettings_t defaults = DDS_ThreadSettings_t_INITIALIZER;
    // Differs from the 4096 set below, so the symbolic default must be read from this record to
    // give 65536.
    defaults.stack_size = 65536;
    const auto end = [&](const char *tag, const char *text) {
        DDS_XMLQos_onEndThreadSettingsElement(self.get(), &settings, &defaults, tag, text, &context);
    };
    end("priority", "THREAD_PRIORITY_LOW");
    EXPECT_EQ(settings.priority, -3);
    // The priority stands at -3 from the call before, so the 0 shows that the name was accepted
    // and written as a number rather than skipped.
    end("priority", "THREAD_STACK_SIZE_DEFAULT");  // only the stack size knows the default
    EXPECT_EQ(settings.priority, 0);
    end("stack_size", "4096");
    EXPECT_EQ(settings.stack_size, 4096);
    // Tag names and constant names are both matched without regard to case.
    end("STACK_SIZE", "thread_stack_size_default");
    EXPECT_EQ(settings.stack_size, 65536);
    end("cpu_rotation", "CPU_RR_ROTATION");
    EXPECT_EQ(settings.cpu_rotation, DDS_THREAD_SETTINGS_CPU_RR_ROTATION);
    end("cpu_rotation", "thread_settings_cpu_no_rotation");
    EXPECT_EQ(settings.cpu_rotation, DDS_THREAD_SETTINGS_CPU_NO_ROTATION);
    end("max_count", "12");  // not a thread setting: passes without effect
    // The flag is not cleared between calls, so this one check covers the calls above it.
    EXPECT_EQ(context.errorFlag, 0);

    // The rotation is taken by name only: a number is refused and the previous value stays.
    end("cpu_rotation", "1");
    EXPECT_EQ(settings.cpu_rotation, DDS_THREAD_SETTINGS_CPU_NO_ROTATION);
    expectFailure(
        "DDS_XMLQos_onEndThreadSettingsElement:Parse error at line 0: The value associated to the tag "
        "'cpu_rotation' is not valid\n");
    // A text that is neither a number nor a known constant is reported as a bad integer.
    end("priority", "high");
    expectFailure("DDS_XMLQos_onEndThreadSettingsElement:Parse error at line 0: integer expected\n");
}

// An <element> end tag adds one entry, and sequenceStarted tells whether the list has been begun.
// While it is 0, the first entry discards the inherited list; later ones are appended. The closing
// <cpu_list> empties the list only if no entry came before it.
TEST_F(XmlQosSubElements, CpuListReplacesTheInheritedList) {
    // Three inherited entries that must go: the length runs from 3 to 1 with the first element and
    // to 2 with the second.
    ASSERT_TRUE(DDS_LongSeq_ensure_length(&settings.cpu_list, 3, 3));
    const auto end = [&](const char *tag, const char *text) {
        DDS_XMLQos_onEndThreadSettingsElement(self.get(), &settings, &settings, tag, text, &context);
    };
    // <cpu_list><element>0</element><element>2</element></cpu_list>
    self->sequenceStarted = 0;
    end("element", "0");
    end("element", "2");
    end("cpu_list", "");
    EXPECT_EQ(cpus(), (std::vector<DDS_Long>{0, 2}));
    // A second <cpu_list/>, empty: the start tag cleared the flag again.
    self->sequenceStarted = 0;
    // The flag is still 0 when the list closes, so the {0, 2} from before is dropped. In the call
    // sequence above the flag was already set and the entries stayed.
    end("cpu_list", "");
    EXPECT_EQ(cpus(), std::vector<DDS_Long>{});
    EXPECT_EQ(context.errorFlag, 0);
    // A bad entry fails the document; the grown entry stays.
    self->sequenceStarted = 0;
    end("element", "1");
    end("element", "first");
    // Only the size is checked: the entry was added before its text was found to be bad, and its
    // value is not fixed here.
    EXPECT_EQ(cpus().size(), 2u);
    expectFailure("DDS_XMLQos_onEndThreadSettingsElement:Parse error at line 0: integer expected\n");
}

// Pieces are separated by commas and cut to eight bits: 256 becomes 0, and -1 becomes 255, as does
// LENGTH_UNLIMITED. The target is replaced as a whole, so a refused text leaves the inherited four
// nines, even where the bad piece comes after good ones. Empty text is a valid, empty sequence,
// but an empty piece between or after commas is an error.
TEST_F(XmlQosSubElements, OctetSequence) {
    struct Case {
        const char *text;
        bool accepted;
        std::vector<int> octets;
    };
    const std::vector<int> inherited{9, 9, 9, 9};
    const Case cases[] = {
        {"255,256,-1", true, {255, 0, 255}},
        {"1, 2,3", true, {1, 2, 3}},
        {"1,LENGTH_UNLIMITED", true, {1, 255}},
        {"1,0x10", true, {1, 16}},
        {"1, 0x10", true, {1, 0}},  // not "0x" first: base 10, stops at the x
        {"7", true, {7}},
        {"", true, {}},
        {"1, LENGTH_UNLIMITED", false, inherited},  // a constant stands without blanks
        {"1,,2", false, inherited},
        {"1,2,", false, inherited},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Length and values are both restored, because an accepted case changes both: after "7"
        // the sequence holds a single octet.
        ASSERT_TRUE(DDS_OctetSeq_ensure_length(&octets, 4, 4));
        for (DDS_Long i = 0; i < 4; ++i) {
            *DDS_OctetSeq_get_reference(&octets, i) = 9;
        }
        DDS_XMLQos_onEndOctetSequenceElement(self.get(), &octets, "value", c.text, &context);
        EXPECT_EQ(octetValues(), c.octets);
        if (c.accepted) {
            EXPECT_EQ(context.errorFlag, 0);
        } else {
            expectFailure("DDS_XMLQos_onEndOctetSequenceElement:Parse error at line 0: integer expected\n");
        }
    }
}

// The size is passed in by the caller and the list must supply that many pieces. Too many are cut
// off without an error, too few are an error. Unlike the octet sequence, the array is written
// piece by piece, so a failed call leaves the pieces read so far in it.
TEST_F(XmlQosSubElements, OctetArrayIsNeverWrittenPastItsSize) {
    // Sixteen octets and a guard after them.
    DDS_Octet array[17];
    // 0xEE occurs in none of the lists below, so an octet that still holds it was not written.
    const auto reset = [&] {
        for (DDS_Octet &octet : array) {
            octet = 0xEE;
        }
    };
    reset();
    // Exactly sixteen pieces, the last in hexadecimal: 0x0f is 15, so each octet equals its index.
    DDS_XMLQos_onEndOctetArrayElement(self.get(), 16, array, "value",
                                      "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,0x0f", &context);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(array[i], i);
    }
    EXPECT_EQ(context.errorFlag, 0);

    reset();
    DDS_XMLQos_onEndOctetArrayElement(self.get(), 16, array, "value",
                                      "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18", &context);
    // The sixteenth piece is the last one stored. The seventeenth would have landed on the guard.
    EXPECT_EQ(array[15], 16);
    EXPECT_EQ(array[16], 0xEE);
    EXPECT_EQ(context.errorFlag, 0);  // pieces after the sixteenth are ignored

    reset();
    DDS_XMLQos_onEndOctetArrayElement(self.get(), 16, array, "value", "1,2", &context);
    EXPECT_EQ(array[0], 1);
    EXPECT_EQ(array[1], 2);
    EXPECT_EQ(array[2], 0xEE);
    expectFailure(
        "DDS_XMLQos_onEndOctetArrayElement:Parse error at line 0: internal error: unexpected array size\n");

    // Empty text counts as too few pieces here, whereas the octet sequence takes it as an empty
    // list.
    DDS_XMLQos_onEndOctetArrayElement(self.get(), 16, array, "value", "", &context);
    expectFailure("unexpected array size");
    // The list is also too short, but the piece that is no number is what gets reported.
    DDS_XMLQos_onEndOctetArrayElement(self.get(), 16, array, "value", "1,x", &context);
    expectFailure("DDS_XMLQos_onEndOctetArrayElement:Parse error at line 0: integer expected\n");
}

// The handler's return value says whether the tag is one of its own, and the error flag says
// whether the text was good. The two are independent, so a caller must look at both.
TEST_F(XmlQosSubElements, BuiltinTopicReaderResourceLimits) {
    using Limits = DDS_BuiltinTopicReaderResourceLimits_t;
    // Pairs each tag with the member it must fill, so one loop can check both the field that
    // changes and those that must not.
    const std::pair<const char *, DDS_Long Limits::*> elements[] = {
        {"initial_samples", &Limits::initial_samples},
        {"max_samples", &Limits::max_samples},
        {"initial_infos", &Limits::initial_infos},
        {"max_infos", &Limits::max_infos},
        {"initial_outstanding_reads", &Limits::initial_outstanding_reads},
        {"max_outstanding_reads", &Limits::max_outstanding_reads},
        {"max_samples_per_read", &Limits::max_samples_per_read},
    };
    for (const auto &[tag, field] : elements) {
        SCOPED_TRACE(tag);
        Limits limits = DDS_BuiltinTopicReaderResourceLimits_t_INITIALIZER;
        EXPECT_TRUE(DDS_XMLQos_onEndBuildinTopicReaderResourceLimitsElement(self.get(), &limits, tag, "777",
                                                                            &context));
        EXPECT_EQ(limits.*field, 777);
        // Counts the listed fields that hold 777. Exactly one means that the value reached the
        // named field and was not also written to a neighbour.
        DDS_Long changed = 0;
        for (const auto &other : elements) {
            changed += (limits.*other.second == 777) ? 1 : 0;
        }
        EXPECT_EQ(changed, 1);
    }
    Limits limits = DDS_BuiltinTopicReaderResourceLimits_t_INITIALIZER;
    // A tag the record does not know returns false without raising an error, which leaves it to
    // the caller to try elsewhere.
    EXPECT_FALSE(DDS_XMLQos_onEndBuildinTopicReaderResourceLimitsElement(self.get(), &limits, "max_instances",
                                                                         "1", &context));
    EXPECT_EQ(context.errorFlag, 0);
    // The tag is known, so the result is true although the number is bad.
    EXPECT_TRUE(DDS_XMLQos_onEndBuildinTopicReaderResourceLimitsElement(self.get(), &limits, "max_infos",
                                                                        "many", &context));
    expectFailure(
        "DDS_XMLQos_onEndBuildinTopicReaderResourceLimitsElement:Parse error at line 0: integer expected\n");
}

using WriterProtocol = DDS_RtpsReliableWriterProtocol_t;
using ReaderProtocol = DDS_RtpsReliableReaderProtocol_t;

// The code of an enclosing element and the duration that its <sec> and <nanosec> must fill. A
// duration added to the handler needs a row here to be covered by the test.
const std::pair<int32_t, DDS_Duration_t WriterProtocol::*> kWriterDurations[] = {
    {DDS_XMLQos_SUBELEMENT_HEARTBEAT_PERIOD, &WriterProtocol::heartbeat_period},
    {DDS_XMLQos_SUBELEMENT_FAST_HEARTBEAT_PERIOD, &WriterProtocol::fast_heartbeat_period},
    {DDS_XMLQos_SUBELEMENT_LATE_JOINER_HEARTBEAT_PERIOD, &WriterProtocol::late_joiner_heartbeat_period},
    {DDS_XMLQos_SUBELEMENT_MIN_NACK_RESPONSE_DELAY, &WriterProtocol::min_nack_response_delay},
    {DDS_XMLQos_SUBELEMENT_MAX_NACK_RESPONSE_DELAY, &WriterProtocol::max_nack_response_delay},
    {DDS_XMLQos_SUBELEMENT_NACK_SUPPRESSION_DURATION, &WriterProtocol::nack_suppression_duration},
    {DDS_XMLQos_SUBELEMENT_DISABLE_POSITIVE_ACKS_MIN_SAMPLE_KEEP_DURATION,
     &WriterProtocol::disable_positive_acks_min_sample_keep_duration},
    {DDS_XMLQos_SUBELEMENT_DISABLE_POSITIVE_ACKS_MAX_SAMPLE_KEEP_DURATION,
     &WriterProtocol::disable_positive_acks_max_sample_keep_duration},
    {DDS_XMLQos_SUBELEMENT_DISABLE_POSITIVE_ACKS_SAMPLE_MIN_SEPARATION,
     &WriterProtocol::disable_positive_acks_sample_min_separation},
    {DDS_XMLQos_SUBELEMENT_SEND_WINDOW_UPDATE_PERIOD, &WriterProtocol::send_window_update_period},
};

// The reader's counterpart. Its codes are distinct from the writer's, and a writer code given to
// the reader handler is an error, as a later test shows.
const std::pair<int32_t, DDS_Duration_t ReaderProtocol::*> kReaderDurations[] = {
    {DDS_XMLQos_SUBELEMENT_MIN_HEARTBEAT_RESPONSE_DELAY, &ReaderProtocol::min_heartbeat_response_delay},
    {DDS_XMLQos_SUBELEMENT_MAX_HEARTBEAT_RESPONSE_DELAY, &ReaderProtocol::max_heartbeat_response_delay},
    {DDS_XMLQos_SUBELEMENT_HEARTBEAT_SUPPRESSION_DURATION, &ReaderProtocol::heartbeat_suppression_duration},
    {DDS_XMLQos_SUBELEMENT_NACK_PERIOD, &ReaderProtocol::nack_period},
};

// Each <sec> and <nanosec> lands in the duration its enclosing element names, and only there.
template <typename Protocol, size_t N, typename Handler>
void expectDurationsByEnclosingElement(DDS_XMLQos *self, DDS_XMLContext *context, const Protocol &initial,
                                       const std::pair<int32_t, DDS_Duration_t Protocol::*> (&durations)[N],
                                       Handler handler) {
    for (const auto &[code, field] : durations) {
        SCOPED_TRACE("element code " + std::to_string(code));
        // A fresh copy for each row, so a value written for one duration cannot hide a stray write
        // in the next.
        Protocol protocol = initial;
        // Depth 3 is where a duration element stands: the policy is at 1, the protocol record at 2
        // and the duration at 3. When <sec> closes, the depth is already back at its enclosing
        // element.
        self->depth = 3;
        self->elementCodes[3] = code;
        EXPECT_TRUE(handler(self, &protocol, "sec", "DURATION_INFINITE_SEC", context));
        EXPECT_EQ((protocol.*field).sec, 0x7fffffff);
        // The seconds arrive alone, so the nanoseconds must still have their initial value; the
        // two parts are independent calls.
        EXPECT_EQ((protocol.*field).nanosec, (initial.*field).nanosec);
        // The field is unsigned, so -1 wraps to 4294967295.
        EXPECT_TRUE(handler(self, &protocol, "nanosec", "-1", context));
        EXPECT_EQ((protocol.*field).nanosec, 4294967295u);
        for (const auto &other : durations) {
            if (other.second != field) {
                EXPECT_EQ((protocol.*other.second).sec, (initial.*other.second).sec);
                EXPECT_EQ((protocol.*other.second).nanosec, (initial.*other.second).nanosec);
            }
        }
        EXPECT_EQ(context->errorFlag, 0);
    }
}

TEST_F(XmlQosSubElements, WriterProtocolDurationsByEnclosingElement) {
    const WriterProtocol initial = DDS_RtpsReliableWriterProtocol_t_INITIALIZER;
    expectDurationsByEnclosingElement(self.get(), &context, initial, kWriterDurations,
                                      DDS_XMLQos_onEndRtpsReliableWriterProtocolElement);
}

TEST_F(XmlQosSubElements, ReaderProtocolDurationsByEnclosingElement) {
    const ReaderProtocol initial = DDS_RtpsReliableReaderProtocol_t_INITIALIZER;
    expectDurationsByEnclosingElement(self.get(), &context, initial, kReaderDurations,
                                      DDS_XMLQos_onEndRtpsReliableReaderProtocolElement);
}

// A <sec> or <nanosec> tag is always claimed by the handler, so the result is true even when the
// enclosing code names no duration of the record. The failure is seen only in the error flag and
// the log.
TEST_F(XmlQosSubElements, DurationPartUnderAnElementThatNamesNone) {
    WriterProtocol writer = DDS_RtpsReliableWriterProtocol_t_INITIALIZER;
    ReaderProtocol reader = DDS_RtpsReliableReaderProtocol_t_INITIALIZER;
    // <sec> directly under <rtps_reliable_writer>, which has no code of its own.
    enclosedBy(3, 0);
    EXPECT_TRUE(DDS_XMLQos_onEndRtpsReliableWriterProtocolElement(self.get(), &writer, "sec", "1", &context));
    expectFailure(
        "DDS_XMLQos_onEndRtpsReliableWriterProtocolElement:Parse error at line 0: field does not exist "
        "in qos policy\n");
    // A writer's duration is none of the reader's.
    enclosedBy(3, DDS_XMLQos_SUBELEMENT_HEARTBEAT_PERIOD);
    EXPECT_TRUE(
        DDS_XMLQos_onEndRtpsReliableReaderProtocolElement(self.get(), &reader, "nanosec", "1", &context));
    expectFailure(
        "DDS_XMLQos_onEndRtpsReliableReaderProtocolElement:Parse error at line 0: field does not exist "
        "in qos policy\n");
    // The number is read first: a bad one is reported as such wherever it stands.
    enclosedBy(3, 0);
    // The code 0 would be an error by itself, but the message is about the number, which is read
    // before the field is looked up.
    EXPECT_TRUE(
        DDS_XMLQos_onEndRtpsReliableReaderProtocolElement(self.get(), &reader, "sec", "soon", &context));
    expectFailure("Parse error at line 0: integer expected\n");
}

TEST_F(XmlQosSubElements, WriterProtocolScalarsAndOtherTags) {
    WriterProtocol protocol = DDS_RtpsReliableWriterProtocol_t_INITIALIZER;
    const auto end = [&](const char *tag, const char *text) {
        return DDS_XMLQos_onEndRtpsReliableWriterProtocolElement(self.get(), &protocol, tag, text, &context);
    };
    // Depth 2 is the protocol record itself, whose scalar elements are its direct children.
    enclosedBy(2, 0);
    EXPECT_TRUE(end("high_watermark", "0x20"));
    EXPECT_EQ(protocol.high_watermark, 32);
    EXPECT_TRUE(end("MAX_SEND_WINDOW_SIZE", "LENGTH_UNLIMITED"));
    EXPECT_EQ(protocol.max_send_window_size, -1);
    EXPECT_TRUE(end("send_window_decrease_factor", "50"));
    EXPECT_EQ(protocol.send_window_decrease_factor, 50);
    // The increase factor keeps its initial 105: setting the decrease factor must not touch the
    // field with the similar name.
    EXPECT_EQ(protocol.send_window_increase_factor, 105);
    EXPECT_TRUE(end("inactivate_nonprogressing_readers", "yes"));
    EXPECT_EQ(protocol.inactivate_nonprogressing_readers, DDS_BOOLEAN_TRUE);
    EXPECT_TRUE(end("disable_positive_acks_enable_adaptive_sample_keep_duration", "false"));
    EXPECT_EQ(protocol.disable_positive_acks_enable_adaptive_sample_keep_duration, DDS_BOOLEAN_FALSE);
    // Composite elements and tags of the enclosing policy are the caller's.
    EXPECT_FALSE(end("heartbeat_period", ""));
    EXPECT_FALSE(end("max_samples", "3"));
    EXPECT_EQ(context.errorFlag, 0);

    // Only boolean words or valid boolean digits pass; 2 is neither. The tag is still claimed.
    EXPECT_TRUE(end("disable_positive_acks_enable_spin_wait", "2"));
    expectFailure(
        "DDS_XMLQos_onEndRtpsReliableWriterProtocolElement:Parse error at line 0: boolean expected\n");
    // An empty text is no number for a scalar, although it is a valid empty list for the
    // sequences.
    EXPECT_TRUE(end("low_watermark", ""));
    expectFailure("integer expected");
}

}  // namespace

// ---- through the start- and end-tag dispatch of a parsed QoS object ----

namespace {

// What the stand-in policy handler fills: the handler of an extension policy would pass on its
// own records in the same way.
struct SubElementTarget {
    DDS_RtpsReliableWriterProtocol_t writer = DDS_RtpsReliableWriterProtocol_t_INITIALIZER;
    // The two thread records each own a CPU list, which the fixture finalizes after the test.
    DDS_ThreadSettings_t thread = DDS_ThreadSettings_t_INITIALIZER;
    DDS_ThreadSettings_t batchThread = DDS_ThreadSettings_t_INITIALIZER;
};
// A global because the policy handler's signature has no room for a caller's pointer. It is set
// only while a dispatch test runs; when it is null the handler does nothing.
SubElementTarget *g_target = nullptr;

// These must equal the codes that the start-tag dispatch records for <thread> and
// <asynchronous_batch_thread>. With other values, the thread elements would fall to the default
// branch and be offered to the writer protocol.
constexpr int32_t kThreadCode = 58;
constexpr int32_t kBatchThreadCode = 59;

// Stands in for a policy's own handler and sorts end tags by the record they belong to. For a
// closing <sec> the depth is 3: slot 2 chooses the record here, and slot 3 chooses the duration
// inside the sub-element handler.
void passOnToSubElements(DDS_XMLQos *self, const char *tagName, const char *text, DDS_XMLContext *context) {
    // When a direct child of the policy closes, the depth is back at 1 and slot 2 no longer
    // describes an open element.
    if (g_target == nullptr || self->depth < 2) {
        return;
    }
    // The direct child of the policy element says which record the ending element belongs to.
    switch (self->elementCodes[2]) {
        case kThreadCode:
            // The record serves as its own defaults, so a symbolic default would keep the value it
            // has.
            DDS_XMLQos_onEndThreadSettingsElement(self, &g_target->thread, &g_target->thread, tagName, text,
                                                  context);
            break;
        case kBatchThreadCode:
            DDS_XMLQos_onEndThreadSettingsElement(self, &g_target->batchThread, &g_target->batchThread,
                                                  tagName, text, context);
            break;
        default:
            // The result is dropped: false merely means that the tag, such as a closing
            // <heartbeat_period>, has no value to store.
            DDS_XMLQos_onEndRtpsReliableWriterProtocolElement(self, &g_target->writer, tagName, text,
                                                              context);
            break;
    }
}

// Replays start and end tags by hand on a QoS object that a real parse has created. Here the
// dispatch itself keeps the depth, the element codes and the sequence flag that the tests above
// set directly, so these tests show that both sides agree on them. Start and end calls must be
// balanced as in a document, or the depth goes wrong.
class XmlQosSubElementDispatch : public DdsXmlTest {
protected:
    void SetUp() override {
        DdsXmlTest::SetUp();
        g_target = &target_;
        // The parse supplies a QoS object that is properly initialised and registered by name; its
        // writer QoS carries no policy elements of its own.
        ASSERT_NE(
            parseString(inLibrary("<qos_profile name=\"P\"><datawriter_qos name=\"w\"/></qos_profile>")),
            nullptr);
        qos_ = findQos("L::P::w");
        ASSERT_NE(qos_, nullptr);
    }
    void TearDown() override {
        // Cleared first, so the handler can no longer reach the records once their lists are
        // finalized.
        g_target = nullptr;
        DDS_ThreadSettings_t_finalize(&target_.thread);
        DDS_ThreadSettings_t_finalize(&target_.batchThread);
        DdsXmlTest::TearDown();
    }

    void start(const char *tag) { DDS_XMLQos_onStartTag(&qos_->object, tag, attributes_, &context_); }
    void end(const char *tag, const char *text = "") {
        DDS_XMLQos_onEndTag(&qos_->object, tag, text, &context_);
    }
    void startPolicy(const char *tag) {
        start(tag);
        qos_->policyHandler = passOnToSubElements;
    }

    SubElementTarget target_;
    DDS_XMLQos *qos_ = nullptr;
    QAVXMLContext context_ = {};
    // Only the terminating null: an element without attributes.
    const char *attributes_[1] = {nullptr};
};

TEST_F(XmlQosSubElementDispatch, DurationElementsReachTheirFieldThroughTheRecordedCodes) {
    using W = DDS_RtpsReliableWriterProtocol_t;
    const std::pair<const char *, DDS_Duration_t W::*> durations[] = {
        {"heartbeat_period", &W::heartbeat_period},
        {"fast_heartbeat_period", &W::fast_heartbeat_period},
        {"late_joiner_heartbeat_period", &W::late_joiner_heartbeat_period},
        {"min_nack_response_delay", &W::min_nack_response_delay},
        {"max_nack_response_delay", &W::max_nack_response_delay},
        {"nack_suppression_duration", &W::nack_suppression_duration},
        {"disable_positive_acks_min_sample_keep_duration",
         &W::disable_positive_acks_min_sample_keep_duration},
        {"disable_positive_acks_max_sample_keep_duration",
         &W::disable_positive_acks_max_sample_keep_duration},
        {"disable_positive_acks_sample_min_separation", &W::disable_positive_acks_sample_min_separation},
        {"send_window_update_period", &W::send_window_update_period},
    };
    startPolicy("protocol");
    start("rtps_reliable_writer");
    // Incremented before each use, so the ten durations get 101 to 110. With distinct values, a
    // number that reaches the wrong field cannot pass for the right one.
    DDS_Long sec = 100;
    for (const auto &[tag, field] : durations) {
        SCOPED_TRACE(tag);
        // This start tag records the duration's code, which must happen before <sec> closes,
        // because the handler finds the field through it.
        start(tag);
        start("sec");
        end("sec", std::to_string(++sec).c_str());
        end(tag);
        EXPECT_EQ((target_.writer.*field).sec, sec);
    }
    // A scalar after the durations shows that the depth has come back to the protocol record.
    start("high_watermark");
    end("high_watermark", "9");
    end("rtps_reliable_writer");
    end("protocol");
    EXPECT_EQ(target_.writer.high_watermark, 9);
    EXPECT_EQ(context_.errorFlag, 0) << log_->text();
}

// The start tag of a <cpu_list> clears the flag that marks a sequence as begun. Two lists in a row
// test this: if the flag were still set from the first, the 5 would be appended to the second
// record's three old entries, giving four, instead of replacing them.
TEST_F(XmlQosSubElementDispatch, EachCpuListReplacesItsOwnList) {
    // Only the second record starts with entries, since that is the list a flag left over from the
    // first would spoil.
    ASSERT_TRUE(DDS_LongSeq_ensure_length(&target_.batchThread.cpu_list, 3, 3));
    const auto list = [](DDS_LongSeq *seq) {
        std::vector<DDS_Long> result;
        for (DDS_Long i = 0; i < DDS_LongSeq_get_length(seq); ++i) {
            result.push_back(DDS_LongSeq_get(seq, i));
        }
        return result;
    };
    // Any policy of the writer will do: the codes of the thread elements are the dispatch's.
    startPolicy("protocol");
    start("thread");
    start("cpu_list");
    for (const char *cpu : {"0", "2"}) {
        start("element");
        end("element", cpu);
    }
    end("cpu_list");
    end("thread");
    start("asynchronous_batch_thread");
    start("cpu_list");
    start("element");
    end("element", "5");
    end("cpu_list");
    end("asynchronous_batch_thread");
    end("protocol");
    EXPECT_EQ(list(&target_.thread.cpu_list), (std::vector<DDS_Long>{0, 2}));
    EXPECT_EQ(list(&target_.batchThread.cpu_list), (std::vector<DDS_Long>{5}));
    EXPECT_EQ(context_.errorFlag, 0) << log_->text();
}

}  // namespace
