// Locators and locator filters: the element copies, the conversion of the presentation layer's
// locator lists, and the locator-filter property set up for and read back from it.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dds_c/dds_channel_settings.h"
#include "dds_c/dds_locator.h"
#include "dds_c/dds_string.h"
#include "dds_c/tests/configurator_fixture.h"
#include "dds_c/types/locator_channel.h"
#include "dds_c/types/locator_presentation.h"
#include "platform/osapi/heap.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/reda_database_fixture.h"
#include "wire/netio/configurator.h"
#include "wire/netio/transport_plugin.h"

namespace {

// The channels of a multi-channel policy, released on every path.
struct Channels {
    // Starts as an empty sequence that owns its memory, so the destructor may run whether or not
    // add was called.
    DDS_ChannelSettingsSeq seq = DDS_SEQUENCE_INITIALIZER;
    ~Channels() { DDS_ChannelSettingsSeq_finalize(&seq); }
    // A channel to the group addresses given (each on the well-known port) with expression.
    void add(const char *expression, std::vector<const char *> addresses = {}) {
        // The length is read before the sequence grows, so n is also the index of the new channel:
        // with two channels present, n is 2 and the sequence grows to 3.
        const DDS_Long n = DDS_ChannelSettingsSeq_get_length(&seq);
        ASSERT_TRUE(DDS_ChannelSettingsSeq_ensure_length(&seq, n + 1, n + 1));
        DDS_ChannelSettings_t *channel = at(n);
        // A null expression stays null instead of becoming "", because the tests tell a channel
        // without an expression from one with an empty expression. The text is duplicated, so the
        // channel owns it and a test may free or edit it in place.
        channel->filter_expression = expression != nullptr ? DDS_String_dup(expression) : nullptr;
        const auto count = static_cast<DDS_Long>(addresses.size());
        // The settings get exactly one element per address, so the default argument leaves a
        // channel with an expression and no settings.
        ASSERT_TRUE(
            DDS_TransportMulticastSettingsSeq_ensure_length(&channel->multicast_settings, count, count));
        for (DDS_Long i = 0; i < count; ++i) {
            DDS_TransportMulticastSettings_t *setting =
                DDS_TransportMulticastSettingsSeq_get_reference(&channel->multicast_settings, i);
            // The address alone is filled in. The port keeps the value the new element came with,
            // and the conversion to the presentation layer is expected to supply the domain's
            // multicast port for it.
            setting->receive_address = DDS_String_dup(addresses[static_cast<size_t>(i)]);
        }
    }
    // The pointer leads into the sequence's own buffer, so fetch it again after add, which may
    // move the channels.
    DDS_ChannelSettings_t *at(DDS_Long i) { return DDS_ChannelSettingsSeq_get_reference(&seq, i); }
};

// A locator sequence released on every path.
struct Locators {
    DDS_LocatorSeq seq = DDS_SEQUENCE_INITIALIZER;
    // The maximum comes first because a length cannot exceed it. The checks are EXPECT and not
    // ASSERT since a constructor cannot hold gtest's returning assertions.
    explicit Locators(DDS_Long maximum = 0, DDS_Long length = 0) {
        EXPECT_TRUE(DDS_LocatorSeq_set_maximum(&seq, maximum));
        EXPECT_TRUE(DDS_LocatorSeq_set_length(&seq, length));
    }
    ~Locators() { DDS_LocatorSeq_finalize(&seq); }
    // A reference into the sequence's buffer, good until that buffer is replaced or the element is
    // dropped.
    DDS_Locator_t &at(DDS_Long i) { return *DDS_LocatorSeq_get_reference(&seq, i); }
    DDS_Long length() { return DDS_LocatorSeq_get_length(&seq); }
};

// One locator outside any sequence. Its destructor finalizes it, so the encapsulations are
// released even when an ASSERT leaves the test early.
struct Locator {
    DDS_Locator_t l{};
    Locator() { DDS_Locator_t_initialize(&l); }
    ~Locator() { DDS_Locator_t_finalize(&l); }
};

// Makes the locator's encapsulations exactly ids: the length is set to n, so a longer list is cut
// and nothing is appended to what was there. A failed ASSERT returns from this helper alone; the
// calling test goes on.
void setEncapsulations(DDS_Locator_t *locator, const std::vector<DDS_EncapsulationId_t> &ids) {
    const auto n = static_cast<DDS_Long>(ids.size());
    ASSERT_TRUE(DDS_EncapsulationIdSeq_ensure_length(&locator->encapsulations, n, n));
    for (DDS_Long i = 0; i < n; ++i) {
        *DDS_EncapsulationIdSeq_get_reference(&locator->encapsulations, i) = ids[static_cast<size_t>(i)];
    }
}

// Returns the ids by value, so that a test can compare them with a literal list and later changes
// to the locator do not reach the result.
std::vector<DDS_EncapsulationId_t> encapsulationsOf(DDS_Locator_t *locator) {
    std::vector<DDS_EncapsulationId_t> ids;
    for (DDS_Long i = 0; i < DDS_EncapsulationIdSeq_get_length(&locator->encapsulations); ++i) {
        ids.push_back(*DDS_EncapsulationIdSeq_get_reference(&locator->encapsulations, i));
    }
    return ids;
}

// A presentation locator of transport kind whose address ends in last and whose port is port.
QAVNetioLocator presentationLocator(int32_t kind, uint8_t last, uint32_t port,
                                    const std::vector<uint16_t> &ids = {}) {
    // Zeroed first, so the octets not set below are 0. The IPv4 address sits in the last four of
    // the sixteen: last = 6 gives 127.0.0.6.
    QAVNetioLocator locator{};
    locator.transport = kind;
    locator.address.octets[12] = 127;
    locator.address.octets[15] = last;
    locator.port = port;
    // The count is the full size of ids while the loop stops at the array's eight, so nine ids
    // would give a count of 9 with eight stored.
    locator.encapsulationCount = static_cast<int32_t>(ids.size());
    for (size_t i = 0; i < ids.size() && i < 8; ++i) {
        locator.encapsulations[i] = ids[i];
    }
    return locator;
}

// Builds a list as the presentation layer holds it, in a fixed array. As with the encapsulations,
// count is the number asked for and the copying stops at the array's room.
PRESLocatorQosPolicy presentationList(const std::vector<QAVNetioLocator> &locators) {
    PRESLocatorQosPolicy list{};
    list.count = static_cast<int32_t>(locators.size());
    for (size_t i = 0; i < locators.size() && i < PRES_LOCATOR_QOS_POLICY_MAX_COUNT; ++i) {
        list.locators[i] = locators[i];
    }
    return list;
}

// ---- the locator record ----

TEST(Locator, CopyIsDeepAndReplacesTheEncapsulations) {
    Locator source;
    Locator copy;
    source.l.kind = 1;
    source.l.port = 7411;
    source.l.address[15] = 9;
    setEncapsulations(&source.l, {0x0001, 0x0002, 0x0003});
    // The destination starts with an id that the source lacks, so a copy that appended or kept old
    // ids would show up in the final comparison.
    setEncapsulations(&copy.l, {0x0007});

    // Success is reported by returning the destination. The source's first id is then overwritten
    // with 0x00ff; the copy must still read 1, which proves that the two have separate buffers.
    ASSERT_EQ(DDS_Locator_t_copy(&copy.l, &source.l), &copy.l);
    *DDS_EncapsulationIdSeq_get_reference(&source.l.encapsulations, 0) = 0x00ff;

    EXPECT_EQ(copy.l.kind, 1);
    EXPECT_EQ(copy.l.port, 7411u);
    EXPECT_EQ(copy.l.address[15], 9);
    EXPECT_EQ(encapsulationsOf(&copy.l), (std::vector<DDS_EncapsulationId_t>{1, 2, 3}));
}

TEST(Locator, NullArgumentsAreNamed) {
    Locator locator;
    // The capture has to be in place before the calls, as it is where their messages are looked
    // for. DDS_Locator_t_initialize has no result that is checked here, so its message is the sign
    // that it noticed the null.
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_EQ(DDS_Locator_t_copy(&locator.l, nullptr), nullptr);
    EXPECT_EQ(DDS_Locator_t_copy(nullptr, &locator.l), nullptr);
    DDS_Locator_t_initialize(nullptr);
    EXPECT_FALSE(DDS_Locator_t_finalize(nullptr));
    EXPECT_TRUE(capture.contains("DDS_Locator_t_copy:ERROR: Bad parameter: src\n")) << capture.text();
    EXPECT_TRUE(capture.contains("DDS_Locator_t_copy:ERROR: Bad parameter: self\n"));
    EXPECT_TRUE(capture.contains("DDS_Locator_t_initialize:ERROR: Bad parameter: self\n"));
    EXPECT_TRUE(capture.contains("DDS_Locator_t_finalize:ERROR: Bad parameter: self\n"));
}

TEST(Locator, FinalizeLeavesLoanedEncapsulationsToTheirLender) {
    // Declared before the locator, so it is destroyed after it and the loan never outlives the
    // array.
    DDS_EncapsulationId_t lent[2] = {1, 2};
    Locator locator;
    ASSERT_TRUE(DDS_EncapsulationIdSeq_loan_contiguous(&locator.l.encapsulations, lent, 2, 2));
    LogCapture capture(&QAVLog_g_maskDds);
    // Finalizing has to bring the maximum to 0, which a sequence cannot do with a buffer it does
    // not own. The call fails and leaves the loan in place, as the pointer comparison below shows.
    EXPECT_FALSE(DDS_Locator_t_finalize(&locator.l));
    EXPECT_TRUE(capture.contains("DDS_Locator_t_finalize:ERROR: Failed to set maximum to 0\n"))
        << capture.text();
    EXPECT_EQ(DDS_EncapsulationIdSeq_get_contiguous_bufferI(&locator.l.encapsulations), lent);
    // The loan is returned here so that the locator's destructor, which finalizes again, finds a
    // sequence without a lent buffer.
    EXPECT_TRUE(DDS_EncapsulationIdSeq_unloan(&locator.l.encapsulations));
}

TEST(LocatorSeq, SequenceCopyAndShrinkOwnEveryElementsEncapsulations) {
    Locators source(3, 3);
    for (DDS_Long i = 0; i < 3; ++i) {
        // Each element gets its own port (7400 to 7402) and its own id (1 to 3), so that a copy
        // which mixed up elements or shared their lists would be seen.
        source.at(i).port = 7400u + static_cast<DDS_UnsignedLong>(i);
        setEncapsulations(&source.at(i), {static_cast<DDS_EncapsulationId_t>(i + 1)});
    }
    Locators copy;
    ASSERT_EQ(DDS_LocatorSeq_copy(&copy.seq, &source.seq), &copy.seq);
    DDS_LocatorSeq_finalize(&source.seq);  // the copy must not share a single buffer with it

    ASSERT_EQ(copy.length(), 3);
    EXPECT_EQ(copy.at(2).port, 7402u);
    EXPECT_EQ(encapsulationsOf(&copy.at(2)), (std::vector<DDS_EncapsulationId_t>{3}));
    // Shrinking finalizes the dropped elements (the sanitizer sees a leak otherwise).
    ASSERT_TRUE(DDS_LocatorSeq_set_maximum(&copy.seq, 1));
    // The maximum went from 3 to 1, so element 0 is the one that survives, with its own id 1
    // intact.
    EXPECT_EQ(encapsulationsOf(&copy.at(0)), (std::vector<DDS_EncapsulationId_t>{1}));
}

TEST(LocatorSeq, EnsureMaximumGrowsOnlyWhenShortAndKeepsTheLength) {
    Locators locators(2, 1);
    locators.at(0).port = 5;
    // The result here is 0 for success and 1 for failure, the reverse of the boolean sequence
    // calls around it.
    EXPECT_EQ(DDS_LocatorSeq_ensure_maximumI(&locators.seq, 4), 0);
    EXPECT_EQ(DDS_LocatorSeq_get_maximum(&locators.seq), 4);
    EXPECT_EQ(locators.length(), 1);
    EXPECT_EQ(locators.at(0).port, 5u);
    EXPECT_EQ(DDS_LocatorSeq_ensure_maximumI(&locators.seq, 3), 0);
    EXPECT_EQ(DDS_LocatorSeq_get_maximum(&locators.seq), 4) << "a larger maximum is never reduced";

    DDS_Locator_t lent[2] = {};
    DDS_LocatorSeq loaned = DDS_SEQUENCE_INITIALIZER;
    // With a lent buffer the lender looks after the elements: they are initialized before the loan
    // and finalized after the unloan, since the sequence does not own them.
    DDS_LocatorSeq_initialize_elementsI(lent, 2);
    // Lent with length 0 and maximum 2, so asking for 4 below would need a new buffer.
    ASSERT_TRUE(DDS_LocatorSeq_loan_contiguous(&loaned, lent, 0, 2));
    {
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_EQ(DDS_LocatorSeq_ensure_maximumI(&loaned, 4), 1) << "a lent buffer cannot grow";
    }
    EXPECT_TRUE(DDS_LocatorSeq_unloan(&loaned));
    DDS_LocatorSeq_finalize_elementsI(lent, 2);
}

// ---- from the presentation locator list ----

struct FromListCase {
    const char *name;
    // The destination's room, set before the conversion and expected to be the same after it,
    // whether the list is taken or refused.
    DDS_Long maximum;
    DDS_Long length;  // before the conversion
    PRESLocatorQosPolicy list;
    DDS_ReturnCode_t result;
    // For a refused list this equals the length before, since a failure must not change the
    // sequence.
    DDS_Long lengthAfter;
    const char *message;  // nullptr: none expected
};

// Two limits are at work: the destination's maximum, and the fixed arrays of the list itself. The
// cases are chosen so that one limit at a time is broken.
TEST(LocatorSeqFromPresentation, CountsAgainstTheDestinationAndTheListsRoom) {
    const QAVNetioLocator a = presentationLocator(1, 1, 7410);
    PRESLocatorQosPolicy five = presentationList({a, a, a, a});
    // Four locators are stored and five are claimed. Its case uses a destination with room for 8,
    // so the refusal can come only from the list's own limit of four and not from the sequence.
    five.count = 5;  // claims more than the list can hold
    PRESLocatorQosPolicy nineIds = presentationList({a});
    // One more than the eight ids a locator can hold, so reading by this count would run past the
    // array.
    nineIds.locators[0].encapsulationCount = 9;
    PRESLocatorQosPolicy negative = presentationList({});
    // A negative count is taken as an empty list, not as an error: the case goes from length 3 to
    // 0 with DDS_RETCODE_OK.
    negative.count = -3;
    const FromListCase cases[] = {
        {"two into room for four", 4, 3, presentationList({a, a}), DDS_RETCODE_OK, 2, nullptr},
        {"four fill the room", 4, 0, presentationList({a, a, a, a}), DDS_RETCODE_OK, 4, nullptr},
        {"an empty list empties the sequence", 4, 3, presentationList({}), DDS_RETCODE_OK, 0, nullptr},
        {"a negative count empties it too", 4, 3, negative, DDS_RETCODE_OK, 0, nullptr},
        {"three into room for two", 2, 1, presentationList({a, a, a}), DDS_RETCODE_ERROR, 1,
         "DDS_LocatorSeq_from_presentation_qos_policy:ERROR: Failed to set length\n"},
        {"a count past the list's four", 8, 1, five, DDS_RETCODE_ERROR, 1,
         "DDS_LocatorSeq_from_presentation_qos_policy:!locator count above the list's room\n"},
        {"more than eight encapsulations", 4, 1, nineIds, DDS_RETCODE_ERROR, 1,
         "DDS_LocatorSeq_from_presentation_qos_policy:!encapsulation count above the locator's room\n"},
    };
    for (const FromListCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new sequence for each case, so that the length and maximum compared below come from
        // this case alone.
        Locators locators(c.maximum, c.length);
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_EQ(DDS_LocatorSeq_from_presentation_qos_policy(&locators.seq, &c.list), c.result);
        EXPECT_EQ(locators.length(), c.lengthAfter);
        EXPECT_EQ(DDS_LocatorSeq_get_maximum(&locators.seq), c.maximum) << "the conversion never grows";
        if (c.message != nullptr) {
            EXPECT_TRUE(capture.contains(c.message)) << capture.text();
        }
    }
}

TEST(LocatorSeqFromPresentation, LocatorsWithoutEncapsulationsKeepTheElementsOwn) {
    Locators locators(4, 3);
    // Element 0 alone has an id of its own. Neither locator in the list carries any, so the
    // conversion must overwrite kind, address and port while leaving this id where it is.
    setEncapsulations(&locators.at(0), {0x0009});
    const PRESLocatorQosPolicy list =
        presentationList({presentationLocator(1, 5, 7410), presentationLocator(2, 6, 7411)});

    ASSERT_EQ(DDS_LocatorSeq_from_presentation_qos_policy(&locators.seq, &list), DDS_RETCODE_OK);

    ASSERT_EQ(locators.length(), 2);
    EXPECT_EQ(locators.at(0).kind, 1);
    EXPECT_EQ(locators.at(0).port, 7410u);
    EXPECT_EQ(0, memcmp(locators.at(0).address, list.locators[0].address.octets, 16));
    EXPECT_EQ(locators.at(1).kind, 2);
    EXPECT_EQ(locators.at(1).address[15], 6);
    EXPECT_EQ(encapsulationsOf(&locators.at(0)), (std::vector<DDS_EncapsulationId_t>{0x0009}));
    EXPECT_TRUE(encapsulationsOf(&locators.at(1)).empty());
}

TEST(LocatorSeqFromPresentation, EncapsulationsReplaceALongerList) {
    Locators locators(1, 1);
    // Five ids shrink to two. The length has to come down with them, or 7, 8 and 9 would still
    // follow the new ids 1 and 2.
    setEncapsulations(&locators.at(0), {5, 6, 7, 8, 9});
    const PRESLocatorQosPolicy list = presentationList({presentationLocator(1, 1, 7400, {0x0001, 0x0002})});

    ASSERT_EQ(DDS_LocatorSeq_from_presentation_qos_policy(&locators.seq, &list), DDS_RETCODE_OK);
    EXPECT_EQ(encapsulationsOf(&locators.at(0)), (std::vector<DDS_EncapsulationId_t>{1, 2}));
}

TEST(LocatorSeqFromPresentation, RefusedListLeavesTheSequenceAsItWas) {
    Locators locators(4, 2);
    locators.at(0).port = 1;
    locators.at(1).port = 2;
    PRESLocatorQosPolicy list =
        presentationList({presentationLocator(1, 1, 9), presentationLocator(1, 1, 9)});
    // The first locator is good and the second is not. Were each one checked just before it was
    // written, element 0 would already have port 9 by the time the second was refused; it must
    // still have port 1.
    list.locators[1].encapsulationCount = 100;
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_EQ(DDS_LocatorSeq_from_presentation_qos_policy(&locators.seq, &list), DDS_RETCODE_ERROR);
    EXPECT_EQ(locators.length(), 2);
    EXPECT_EQ(locators.at(0).port, 1u) << "checked before the first element is written";

    EXPECT_EQ(DDS_LocatorSeq_from_presentation_qos_policy(nullptr, &list), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_LocatorSeq_from_presentation_qos_policy(&locators.seq, nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_TRUE(capture.contains("DDS_LocatorSeq_from_presentation_qos_policy:ERROR: Bad parameter: src\n"));
}

// ---- locator filters ----

struct Filter {
    DDS_LocatorFilter_t f{};
    Filter() { DDS_LocatorFilter_t_initialize(&f); }
    // Releases the two parts that own memory, the locators and the expression; the remaining
    // storage is in the object itself.
    ~Filter() {
        DDS_LocatorSeq_finalize(&f.locators);
        DDS_String_free(f.filter_expression);
    }
};

TEST(LocatorFilter, CopyTakesTheExpressionThenTheLocators) {
    Filter source;
    Filter copy;
    EXPECT_EQ(source.f.filter_expression, nullptr);
    source.f.filter_expression = DDS_String_dup("x > 1");
    ASSERT_TRUE(DDS_LocatorSeq_ensure_length(&source.f.locators, 2, 2));
    DDS_LocatorSeq_get_reference(&source.f.locators, 1)->port = 42;
    // The destination holds a longer expression, so a copy that overwrote the text without ending
    // it properly would leave a tail behind.
    copy.f.filter_expression = DDS_String_dup("a much longer expression than the source's");

    ASSERT_EQ(DDS_LocatorFilter_t_copy(&copy.f, &source.f), &copy.f);
    EXPECT_STREQ(copy.f.filter_expression, "x > 1");
    EXPECT_NE(copy.f.filter_expression, source.f.filter_expression);
    ASSERT_EQ(DDS_LocatorSeq_get_length(&copy.f.locators), 2);
    EXPECT_EQ(DDS_LocatorSeq_get_reference(&copy.f.locators, 1)->port, 42u);
}

TEST(LocatorFilter, NullSourceExpressionGivesNoCopy) {
    Filter source;
    Filter copy;
    copy.f.filter_expression = DDS_String_dup("kept?");
    // The copy fails, yet not without effect: the destination's old expression is gone and the
    // pointer is null. A caller cannot count on the destination being as it was after a null
    // result.
    EXPECT_EQ(DDS_LocatorFilter_t_copy(&copy.f, &source.f), nullptr);
    EXPECT_EQ(copy.f.filter_expression, nullptr);
}

// A property set up as a publication's filters are read into, and filled as the presentation
// layer fills it: expressions packed into the expression area, terminators counted.
class FilterProperty : public ::testing::Test {
protected:
    // Zeroed, because TearDown finalizes it even when no setup succeeded.
    PRESLocatorFilterQosProperty property{};

    void TearDown() override { DDS_LocatorFilterSeq_finalize_presentation_qosI(&property); }

    void setUp(DDS_Long count, DDS_Long expressionMaximum) {
        // expressionMaximum counts characters without the terminator; the setup reserves one byte
        // more for each filter.
        ASSERT_EQ(DDS_LocatorFilterSeq_setup_presentation_qosI(nullptr, &property, count, expressionMaximum),
                  DDS_RETCODE_OK);
    }
    // Needs setUp first, for the entries and the buffer. Filters take the slots in order, and
    // resetting length to 0 makes the next call reuse slot 0.
    void add(const char *expression, const std::vector<QAVNetioLocator> &locators) {
        ASSERT_LT(property.length, property.maximum);
        PRESLocatorFilter &entry = property.entries[property.length++];
        entry.locators = presentationList(locators);
        // The terminator is counted: "x > 1" takes 6 bytes, "" takes 1 and "y = 'z'" takes 8, so
        // the three together move bufferUsed on by 15.
        const auto bytes = static_cast<int32_t>(strlen(expression)) + 1;
        ASSERT_LE(property.bufferUsed + bytes, property.bufferSize);
        // The text goes where the previous one ended, not at a fixed place per entry, so short
        // expressions leave their spare room at the end of the buffer.
        entry.expression.buffer = property.buffer + property.bufferUsed;
        memcpy(entry.expression.buffer, expression, static_cast<size_t>(bytes));
        entry.expression.length = bytes;
        property.bufferUsed += bytes;
    }
};

TEST_F(FilterProperty, SetupLaysOutNameEntriesAndExpressions) {
    setUp(2, 100);
    const int32_t entries = 2 * static_cast<int32_t>(sizeof(PRESLocatorFilter));
    EXPECT_EQ(property.maximum, 2);
    EXPECT_EQ(property.length, 0);
    // One allocation holds three areas: 256 bytes for the filter name at the start, then the
    // entries, then the expressions.
    EXPECT_EQ(property.filterName, property.buffer);
    EXPECT_EQ(reinterpret_cast<char *>(property.entries), property.buffer + 256);
    // The name and the entries count as used from the start, so bufferUsed is the offset at which
    // the first expression goes.
    EXPECT_EQ(property.bufferUsed, 256 + entries);
    // The last 202 bytes are the expressions' room: 2 filters of 100 characters and a terminator,
    // 2 * (100 + 1).
    EXPECT_EQ(property.bufferSize, 256 + entries + 202);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(property.entries[i].locators.count, 0);
        EXPECT_EQ(property.entries[i].expression.maximum, 100);
        EXPECT_EQ(property.entries[i].expression.length, 0);
        // No entry points into the expression area until it is filled; add sets the pointer once
        // the place of the text is known.
        EXPECT_EQ(property.entries[i].expression.buffer, nullptr);
    }

    // TearDown finalizes the same property again, so finalizing one that has already been cleared
    // must do no harm.
    EXPECT_EQ(DDS_LocatorFilterSeq_finalize_presentation_qosI(&property), DDS_RETCODE_OK);
    const PRESLocatorFilterQosProperty cleared{};
    EXPECT_EQ(0, memcmp(&property, &cleared, sizeof(property)));
}

TEST_F(FilterProperty, ImpossibleSetupsAreRefused) {
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_EQ(DDS_LocatorFilterSeq_setup_presentation_qosI(nullptr, &property, -1, 10), DDS_RETCODE_ERROR);
    EXPECT_EQ(DDS_LocatorFilterSeq_setup_presentation_qosI(nullptr, &property, 1, -1), DDS_RETCODE_ERROR);
    // The sizes overflow 32 bits many times over: 2147483647 filters, each wanting 2147483648
    // bytes of text. A wrapped product would allocate a small buffer for a huge claimed maximum.
    EXPECT_EQ(DDS_LocatorFilterSeq_setup_presentation_qosI(nullptr, &property, 0x7fffffff, 0x7fffffff),
              DDS_RETCODE_ERROR);
    EXPECT_TRUE(capture.contains("DDS_LocatorFilterSeq_setup_presentation_qosI:!allocation failure\n"))
        << capture.text();
    // A refused setup leaves no buffer behind, so TearDown has nothing to release.
    EXPECT_EQ(property.buffer, nullptr);
}

// An owned filter sequence, released on every path.
struct Filters {
    DDS_LocatorFilterSeq seq = DDS_SEQUENCE_INITIALIZER;
    ~Filters() { DDS_LocatorFilterSeq_finalize(&seq); }
    DDS_LocatorFilter_t &at(DDS_Long i) { return *DDS_LocatorFilterSeq_get_reference(&seq, i); }
};

TEST_F(FilterProperty, ReadBackIntoAnOwnedSequence) {
    setUp(3, 32);
    // One locator has an encapsulation and the other has none, so both ways through the conversion
    // of a locator are taken.
    const QAVNetioLocator a = presentationLocator(1, 1, 7400, {0x0001});
    const QAVNetioLocator b = presentationLocator(1, 2, 7401);
    add("x > 1", {a, b});
    // An empty expression is a filter like the others: its length is 1 for the terminator, and it
    // must come back as "" and not as a null pointer.
    add("", {});
    add("y = 'z'", {b});

    Filters filters;
    ASSERT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(&filters.seq, &property), DDS_RETCODE_OK);

    ASSERT_EQ(DDS_LocatorFilterSeq_get_length(&filters.seq), 3);
    EXPECT_STREQ(filters.at(0).filter_expression, "x > 1");
    EXPECT_STREQ(filters.at(1).filter_expression, "");
    EXPECT_STREQ(filters.at(2).filter_expression, "y = 'z'");
    ASSERT_EQ(DDS_LocatorSeq_get_length(&filters.at(0).locators), 2);
    EXPECT_EQ(DDS_LocatorSeq_get_reference(&filters.at(0).locators, 1)->port, 7401u);
    EXPECT_EQ(encapsulationsOf(DDS_LocatorSeq_get_reference(&filters.at(0).locators, 0)),
              (std::vector<DDS_EncapsulationId_t>{1}));
    EXPECT_EQ(DDS_LocatorSeq_get_length(&filters.at(1).locators), 0);

    // Read again from fewer filters with fewer locators: nothing of the first read lingers.
    property.length = 0;
    // Slot 0 is filled again, but bufferUsed was not reset, so this text follows the earlier 15
    // bytes and ends at 21 of the 3 * 33 = 99 reserved.
    add("x > 2", {});
    ASSERT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(&filters.seq, &property), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_LocatorFilterSeq_get_length(&filters.seq), 1);
    EXPECT_STREQ(filters.at(0).filter_expression, "x > 2");
    // Filter 0 had two locators after the first read, so the second read has to shorten its list
    // to 0, not just skip an empty one.
    EXPECT_EQ(DDS_LocatorSeq_get_length(&filters.at(0).locators), 0);

    property.length = 0;
    ASSERT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(&filters.seq, &property), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_LocatorFilterSeq_get_length(&filters.seq), 0);
}

// A buffer lent as the built-in topic data lend it: maximum elements, then room for the
// expressions, each element's locators lent from an array of four.
struct LentFilters {
    static constexpr DDS_Long MAXIMUM = 3;
    // 33 bytes for each element hold 32 characters and a terminator, 99 bytes in all.
    static constexpr size_t EXPRESSION_ROOM = MAXIMUM * 33;
    // Elements and text share one block, and char needs no alignment, so expressions starts right
    // where elements ends.
    struct alignas(DDS_LocatorFilter_t) Storage {
        DDS_LocatorFilter_t elements[MAXIMUM];
        char expressions[EXPRESSION_ROOM];
    } storage{};
    // Kept apart from the storage, so that text written over unused elements cannot reach the
    // locators.
    DDS_Locator_t locators[MAXIMUM][4]{};
    DDS_LocatorFilterSeq seq = DDS_SEQUENCE_INITIALIZER;

    // maximum is what the sequence is told, and may be less than the number of elements present.
    // With 2, elements[2] lies past the end of the loan and the text may begin there.
    explicit LentFilters(DDS_Long maximum) {
        for (DDS_Long i = 0; i < MAXIMUM; ++i) {
            // Initialized first, since the loan on the next lines needs a valid empty locator
            // sequence. This is done for each element, the ones past the lent maximum included.
            DDS_LocatorFilter_t_initialize(&storage.elements[i]);
            DDS_LocatorSeq_initialize_elementsI(locators[i], 4);
            EXPECT_TRUE(DDS_LocatorSeq_loan_contiguous(&storage.elements[i].locators, locators[i], 0, 4));
        }
        EXPECT_TRUE(DDS_LocatorFilterSeq_loan_contiguous(&seq, storage.elements, 0, maximum));
    }
    // The elements past the length may lie under the expressions now: only the locator arrays
    // behind them are released.
    ~LentFilters() {
        // Read before the unloan, which resets the sequence and with it the length.
        const DDS_Long used = DDS_LocatorFilterSeq_get_length(&seq);
        DDS_LocatorFilterSeq_unloan(&seq);
        for (DDS_Long i = 0; i < MAXIMUM; ++i) {
            if (i < used) {
                // The elements below the length are still real filters, so their locator loans are
                // returned. Their expressions are not freed: they lie in the storage and not on
                // the heap.
                DDS_LocatorSeq_unloan(&storage.elements[i].locators);
            }
            DDS_LocatorSeq_finalize_elementsI(locators[i], 4);
        }
    }
    bool inStorage(const char *p) const {
        const char *begin = reinterpret_cast<const char *>(&storage);
        return p >= begin && p < begin + sizeof(storage);
    }
};

TEST_F(FilterProperty, ReadBackIntoALentBufferPlacesTheExpressionsAfterTheElements) {
    setUp(2, 32);
    add("x > 1", {presentationLocator(1, 1, 7400)});
    add("y < 2", {presentationLocator(1, 2, 7401), presentationLocator(1, 3, 7402)});
    LentFilters lent(2);

    ASSERT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(&lent.seq, &property), DDS_RETCODE_OK);

    ASSERT_EQ(DDS_LocatorFilterSeq_get_length(&lent.seq), 2);
    // The lent maximum is 2, so the end of the elements is the third slot of the array, and the
    // first expression must start exactly there.
    const char *afterElements = reinterpret_cast<const char *>(&lent.storage.elements[2]);
    EXPECT_EQ(lent.storage.elements[0].filter_expression, afterElements);
    EXPECT_STREQ(lent.storage.elements[0].filter_expression, "x > 1");
    EXPECT_STREQ(lent.storage.elements[1].filter_expression, "y < 2");
    // For the second expression only the block is checked, not the offset, so the spacing between
    // the texts is left open.
    EXPECT_TRUE(lent.inStorage(lent.storage.elements[1].filter_expression));
    EXPECT_EQ(DDS_LocatorSeq_get_length(&lent.storage.elements[1].locators), 2);
    // The port is read from the lent array itself, which shows that the locators were written in
    // place and no new buffer was taken.
    EXPECT_EQ(lent.locators[1][1].port, 7402u);
}

// Three filters meet a lent maximum of 2. Handing over the first two would hide the third from the
// caller, so the whole read fails and the length stays 0.
TEST_F(FilterProperty, ALentBufferTooSmallIsRefusedNotPruned) {
    setUp(3, 16);
    for (const char *e : {"a", "b", "c"}) {
        add(e, {});
    }
    LentFilters lent(2);
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(&lent.seq, &property), DDS_RETCODE_ERROR);
    EXPECT_TRUE(
        capture.contains("DDS_LocatorFilterSeq_from_presentation_sequence:!not enough space in sequence\n"))
        << capture.text();
    EXPECT_EQ(DDS_LocatorFilterSeq_get_length(&lent.seq), 0);
}

TEST_F(FilterProperty, APropertyBeyondItsOwnBoundsIsRefusedUntouched) {
    struct Case {
        const char *name;
        void (*spoil)(PRESLocatorFilterQosProperty &);
    };
    const Case cases[] = {
        {"length above maximum", [](PRESLocatorFilterQosProperty &p) { p.length = p.maximum + 1; }},
        {"negative length", [](PRESLocatorFilterQosProperty &p) { p.length = -1; }},
        {"no entries", [](PRESLocatorFilterQosProperty &p) { p.entries = nullptr; }},
        {"expression above its capacity",
         [](PRESLocatorFilterQosProperty &p) {
             // The maximum is 8 here, so the length claimed is 9, while the entry really holds the
             // two bytes of "b".
             p.entries[1].expression.length = p.entries[1].expression.maximum + 1;
         }},
        {"expression without its terminator",
         [](PRESLocatorFilterQosProperty &p) { p.entries[1].expression.buffer[1] = '!'; }},
        {"expression length without text",
         [](PRESLocatorFilterQosProperty &p) { p.entries[0].expression.buffer = nullptr; }},
        {"five locators", [](PRESLocatorFilterQosProperty &p) { p.entries[1].locators.count = 5; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh property. The old buffer is released before setUp writes
        // over the pointer to it; in the first round the property is still zeroed.
        DDS_LocatorFilterSeq_finalize_presentation_qosI(&property);
        setUp(2, 8);
        add("a", {});
        add("b", {presentationLocator(1, 1, 1)});
        // Spoiled after both entries are filled, since the cases change what add wrote: buffer[1]
        // of entry 1, for instance, is the terminator of "b".
        c.spoil(property);
        Filters filters;
        // The owned sequence starts with one filter, so "untouched" can be told from "emptied";
        // the lent one starts at length 0 and must stay there.
        ASSERT_TRUE(DDS_LocatorFilterSeq_ensure_length(&filters.seq, 1, 1));
        filters.at(0).filter_expression = DDS_String_dup("before");
        LentFilters lent(2);
        LogCapture capture(&QAVLog_g_maskDds);

        EXPECT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(&filters.seq, &property),
                  DDS_RETCODE_ERROR);
        EXPECT_EQ(DDS_LocatorFilterSeq_from_presentation_sequence(&lent.seq, &property), DDS_RETCODE_ERROR);
        EXPECT_TRUE(capture.contains(
            "DDS_LocatorFilterSeq_from_presentation_sequence:!locator filter property out of its bounds\n"))
            << capture.text();
        EXPECT_EQ(DDS_LocatorFilterSeq_get_length(&filters.seq), 1);
        EXPECT_STREQ(filters.at(0).filter_expression, "before");
        EXPECT_EQ(DDS_LocatorFilterSeq_get_length(&lent.seq), 0);
    }
}

// ---- channels ----

TEST(ChannelSettings, CopyTakesTheExpressionAndThenTheSettings) {
    Channels source;
    source.add("x > 1", {"239.255.0.2", "239.255.0.3"});
    // A channel without an expression, used below to make the copy fail.
    source.add(nullptr, {"239.255.0.4"});
    Channels copy;
    copy.add("an older and longer expression", {});

    ASSERT_EQ(DDS_ChannelSettings_t_copy(copy.at(0), source.at(0)), copy.at(0));
    EXPECT_STREQ(copy.at(0)->filter_expression, "x > 1");
    EXPECT_NE(copy.at(0)->filter_expression, source.at(0)->filter_expression);
    ASSERT_EQ(DDS_TransportMulticastSettingsSeq_get_length(&copy.at(0)->multicast_settings), 2);
    EXPECT_STREQ(
        DDS_TransportMulticastSettingsSeq_get_reference(&copy.at(0)->multicast_settings, 1)->receive_address,
        "239.255.0.3");

    // A source without an expression takes the destination's and stops before the settings.
    EXPECT_EQ(DDS_ChannelSettings_t_copy(copy.at(0), source.at(1)), nullptr);
    // As with locator filters, the failed copy has already dropped the destination's expression.
    // The two settings are still those of the first copy, where the source has one.
    EXPECT_EQ(copy.at(0)->filter_expression, nullptr);
    EXPECT_EQ(DDS_TransportMulticastSettingsSeq_get_length(&copy.at(0)->multicast_settings), 2);

    // The sequence copy copies every channel.
    Channels whole;
    // The sequence copy takes each channel in turn and would fail on the null expression, so the
    // channel is given one first.
    source.at(1)->filter_expression = DDS_String_dup("y < 2");
    ASSERT_EQ(DDS_ChannelSettingsSeq_copy(&whole.seq, &source.seq), &whole.seq);
    EXPECT_STREQ(whole.at(1)->filter_expression, "y < 2");
    EXPECT_TRUE(DDS_ChannelSettingsSeq_equals(&whole.seq, &source.seq));
}

TEST(ChannelSettings, EqualityComparesLengthsSettingsAndExpressionsExactly) {
    struct Case {
        const char *name;
        // Applied to one of two sides built alike, so the change is the sole difference between
        // them.
        void (*change)(Channels &);
        bool equal;
    };
    const Case cases[] = {
        {"the same channels", [](Channels &) {}, true},
        {"expressions differing in case", [](Channels &c) { c.at(1)->filter_expression[0] = 'Y'; }, false},
        {"one channel more", [](Channels &c) { c.add("z", {}); }, false},
        {"another address",
         [](Channels &c) {
             char *address = DDS_TransportMulticastSettingsSeq_get_reference(&c.at(0)->multicast_settings, 0)
                                 ->receive_address;
             address[strlen(address) - 1] = '9';
         },
         false},
        {"a NULL expression against text",
         [](Channels &c) {
             // The channel owns the text, so it is freed before the pointer is cleared; otherwise
             // the string would leak.
             DDS_String_free(c.at(0)->filter_expression);
             c.at(0)->filter_expression = nullptr;
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Channels a;
        Channels b;
        for (Channels *side : {&a, &b}) {
            side->add("x > 1", {"239.255.0.2"});
            side->add("y < 2", {});
        }
        c.change(b);
        LogCapture capture(&QAVLog_g_maskDds);
        // Compared in both directions, so that the longer side, or the side with the null
        // expression, is once the first argument and once the second.
        EXPECT_EQ(DDS_ChannelSettingsSeq_equals(&a.seq, &b.seq),
                  c.equal ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
        EXPECT_EQ(DDS_ChannelSettingsSeq_equals(&b.seq, &a.seq),
                  c.equal ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
    }
    Channels empty;
    Channels alsoEmpty;
    EXPECT_TRUE(DDS_ChannelSettingsSeq_equals(&empty.seq, &alsoEmpty.seq));
    // Two null pointers are equal, but a null pointer and an empty sequence are not, whichever
    // side the null is on.
    EXPECT_TRUE(DDS_ChannelSettingsSeq_equals(nullptr, nullptr));
    EXPECT_FALSE(DDS_ChannelSettingsSeq_equals(&empty.seq, nullptr));
    EXPECT_FALSE(DDS_ChannelSettingsSeq_equals(nullptr, &empty.seq));
}

class ChannelPresentation : public ConfiguratorFixture {
protected:
    void SetUp() override {
        ConfiguratorFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // asked for here before its configurator is used.
        ASSERT_FALSE(HasFatalFailure());
        QAVNetioAliasList aliases;
        memset(&aliases, 0, sizeof(aliases));
        strncpy(aliases.value, "builtin.udpv4", QAVNetioAliasList_LENGTH_MAX);
        const QAVNetioAddress networkAddress{};
        // The transport goes in before the default routes are added, so that it is there for them
        // to lead to.
        ASSERT_TRUE(QAVNetioConfigurator_installTransportPlugin(configurator, nullptr, &udp.plugin, &aliases,
                                                                &networkAddress, worker));
        ASSERT_TRUE(QAVNetioConfigurator_addDefaultRoutes(configurator, worker));
        // The pattern makes a field the conversion forgot visible: it would read 0x5a5a5a5a and
        // not the zero the tests expect.
        memset(&property, 0x5a, sizeof(property));  // whatever it held is not kept
    }
    void TearDown() override {
        // A maximum still holding the pattern means that no conversion wrote the property, so its
        // buffer is no real pointer and must not be freed.
        if (property.buffer != nullptr && property.maximum != 0x5a5a5a5a) {
            // Freeing the array is enough: the expressions belong to the channels and the filter
            // name to the test.
            QAVOsapiHeap_freeArray(property.buffer);
        }
        // The configurator is deleted before the database fixture is torn down, and the database
        // teardown is called directly.
        deleteConfigurator();
        REDADatabaseFixture::TearDown();
    }
    // Converts for domain 1, which decides the multicast port that an address without its own port
    // receives.
    DDS_ReturnCode_t convert(Channels &channels, char *filterName) {
        return DDS_ChannelSettingsSeq_to_presentation_sequence(&channels.seq, filterName, &property, 1,
                                                               &ports, "", configurator, worker);
    }

    // A member, so the plug-in outlives the configurator it is installed in, which TearDown
    // deletes.
    FakeUdpTransport udp{ipv4Address(10, 0, 0, 1)};
    const DDS_RtpsWellKnownPorts_t ports = DDS_RTPS_WELL_KNOWN_PORTS_DEFAULT;
    PRESLocatorFilterQosProperty property;
};

TEST_F(ChannelPresentation, NoChannelsGiveSevenZeroWords) {
    Channels none;
    char name[] = "DDSSQL";
    ASSERT_EQ(convert(none, name), DDS_RETCODE_OK);
    const PRESLocatorFilterQosProperty zero{};
    // A filter name was passed, yet filterName must be null as well: without channels the property
    // says nothing at all.
    EXPECT_EQ(0, memcmp(&property, &zero, sizeof(property)));
}

TEST_F(ChannelPresentation, EachChannelBecomesAnEntryOverTheChannelsOwnStrings) {
    Channels channels;
    channels.add("x > 1", {"239.255.0.2"});
    channels.add("", {"239.255.0.3", "239.255.0.4"});
    // One channel more than is used, to show that the entries follow the sequence's maximum (3)
    // and the length its channels (2).
    ASSERT_TRUE(DDS_ChannelSettingsSeq_set_maximum(&channels.seq, 3));
    char name[] = "DDSSTRINGMATCH";

    ASSERT_EQ(convert(channels, name), DDS_RETCODE_OK);

    const int32_t size = 3 * static_cast<int32_t>(sizeof(PRESLocatorFilter));
    EXPECT_EQ(property.maximum, 3);
    EXPECT_EQ(property.length, 2);
    // The name is the caller's pointer and not a copy, so it has to live as long as the property
    // is in use. The same goes for the channels' expressions below.
    EXPECT_EQ(property.filterName, name);
    // The buffer holds the three entries and nothing else, unlike the property set up for reading,
    // which also has room for the name and the texts.
    EXPECT_EQ(property.bufferSize, size);
    EXPECT_EQ(property.bufferUsed, size);
    EXPECT_EQ(property.buffer, reinterpret_cast<char *>(property.entries));
    const PRESLocatorFilter &first = property.entries[0];
    EXPECT_EQ(first.expression.buffer, channels.at(0)->filter_expression);
    EXPECT_EQ(first.expression.length, 6);
    // Equal to the length, "x > 1" and its terminator, as the text is the channel's own string
    // with no spare room behind it.
    EXPECT_EQ(first.expression.maximum, 6);
    ASSERT_EQ(first.locators.count, 1);
    // The domain's share is 250 per domain id, so for domain 1 the port is 7400 + 250 + 1 = 7651.
    EXPECT_EQ(first.locators.locators[0].port, 7400u + 250u + 1u) << "the user multicast port of domain 1";
    EXPECT_EQ(first.locators.locators[0].address.octets[15], 2);
    const PRESLocatorFilter &second = property.entries[1];
    EXPECT_EQ(second.expression.length, 1);
    ASSERT_EQ(second.locators.count, 2);
    EXPECT_EQ(second.locators.locators[1].address.octets[15], 4);
    EXPECT_EQ(property.entries[2].locators.count, 0) << "the spare entry stays zero";
}

TEST_F(ChannelPresentation, AChannelThatCannotBeConvertedFails) {
    struct Case {
        const char *name;
        const char *expression;
        const char *address;
        const char *message;
    };
    const Case cases[] = {
        {"no expression", nullptr, "239.255.0.2", "!missing filter_expression\n"},
        {"no address", "x > 1", nullptr, "!DDS_TransportMulticastSettingsSeq_to_locators failure\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Channels channels;
        // A good channel first, so that the failure comes at the second one, with an entry already
        // converted.
        channels.add("y < 2", {"239.255.0.2"});
        // The list has one element even when the address is null, which gives a setting without an
        // address, not a channel without settings.
        channels.add(c.expression, {c.address});
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_EQ(convert(channels, nullptr), DDS_RETCODE_ERROR);
        EXPECT_TRUE(
            capture.contains(std::string("DDS_ChannelSettingsSeq_to_presentation_sequence:") + c.message))
            << capture.text();
        EXPECT_EQ(property.entries[0].locators.count, 1) << "what was converted stays";
        // The failed conversion leaves its array to the caller, so it is freed before the next
        // case writes the property anew. Clearing the pointer keeps TearDown from freeing it a
        // second time.
        QAVOsapiHeap_freeArray(property.buffer);
        property.buffer = nullptr;
    }
}

}  // namespace
