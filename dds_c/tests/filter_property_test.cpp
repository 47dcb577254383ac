// The locator filter policy (its filter name rules, copy, finalize and reading a publication's
// filters back) and the content filter property (copies, and the conversion laid out in lent
// buffers that it must never read or write past).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dds_c/dds_filter_property.h"
#include "dds_c/dds_string.h"
#include "dds_c/qos/filter_property_presentation.h"
#include "platform/tests/log_capture.h"

namespace {

// Pairs initialize with finalize so that a test leaving early still releases the policy. A name
// stored in it must be a built-in constant or a DDS_String_dup copy, since finalize frees other
// names.
struct Policy {
    DDS_LocatorFilterQosPolicy p{};
    Policy() { DDS_LocatorFilterQosPolicy_initialize(&p); }
    ~Policy() { DDS_LocatorFilterQosPolicy_finalize(&p); }
    void addFilter(const char *expression) {
        // The old length is also the index of the new element: with no filters yet, n is 0, the
        // length becomes 1 and the filter is element 0. That element exists only after the length
        // has been raised.
        const DDS_Long n = DDS_LocatorFilterSeq_get_length(&p.locator_filters);
        // A failed ASSERT returns from this helper only, so the calling test goes on and has to
        // check the resulting length itself.
        ASSERT_TRUE(DDS_LocatorFilterSeq_ensure_length(&p.locator_filters, n + 1, n + 1));
        DDS_LocatorFilter_t *filter = DDS_LocatorFilterSeq_get_reference(&p.locator_filters, n);
        filter->filter_expression = DDS_String_dup(expression);
    }
};

// Filter names: a constant built-in name, an owned copy of one, an owned other name, none.
enum class Name { SQL, STRINGMATCH, OWNED_SQL, OWNED_OTHER, NONE };

// Built-in names are handed out as the constants themselves, so that they can be recognized by
// address. The owned variants are new duplicates on each call and belong to the policy they are
// stored in. OWNED_SQL has the text of the built-in name at another address.
char *nameOf(Name name) {
    switch (name) {
        case Name::SQL:
            return const_cast<char *>(DDS_SQLFILTER_NAME);
        case Name::STRINGMATCH:
            return const_cast<char *>(DDS_STRINGMATCHFILTER_NAME);
        case Name::OWNED_SQL:
            return DDS_String_dup("DDSSQL");
        case Name::OWNED_OTHER:
            return DDS_String_dup("MYFILTER");
        case Name::NONE:
            return nullptr;
    }
    // Reached only for a value outside the enumerators, since each case above returns.
    return nullptr;
}

// ---- locator filter policy ----

TEST(LocatorFilterQosPolicy, CopyKeepsEqualNamesAndNeverFreesBuiltInOnes) {
    struct Case {
        const char *name;
        Name destination;
        Name source;
        const char *expected;  // nullptr: no name
        // True when the destination's string must be the same pointer after the copy, not just
        // equal text.
        bool keepsDestinationPointer;
    };
    // Each row gives the destination's name first, then the source's. In the first row both read
    // "DDSSQL", so the owned duplicate stays. In the fourth the constant is dropped and a new
    // "MYFILTER" takes its place.
    const Case cases[] = {
        {"an equal owned name is kept over the built-in one", Name::OWNED_SQL, Name::SQL, "DDSSQL", true},
        {"a built-in name stays when the source has none", Name::STRINGMATCH, Name::NONE, "DDSSTRINGMATCH",
         true},
        {"an owned name goes when the source has none", Name::OWNED_OTHER, Name::NONE, nullptr, false},
        {"a built-in name is let go of, not freed", Name::SQL, Name::OWNED_OTHER, "MYFILTER", false},
        {"another name replaces an owned one", Name::OWNED_OTHER, Name::STRINGMATCH, "DDSSTRINGMATCH", false},
        {"a name arrives where there was none", Name::NONE, Name::OWNED_OTHER, "MYFILTER", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new pair for each row, so both destructors run at the end of the iteration and a name
        // freed twice or freed though constant shows up under the row that caused it.
        Policy destination;
        Policy source;
        destination.p.filter_name = nameOf(c.destination);
        source.p.filter_name = nameOf(c.source);
        source.addFilter("x > 1");
        // Kept as an address to compare with. It is not read through after the copy, which may
        // have freed the string in the rows where the name changes.
        const char *before = destination.p.filter_name;

        ASSERT_EQ(DDS_LocatorFilterQosPolicy_copy(&destination.p, &source.p), &destination.p);

        EXPECT_STREQ(destination.p.filter_name, c.expected);
        // A row that ends with no name needs neither pointer check, because the comparison with
        // null above has settled it.
        if (c.keepsDestinationPointer) {
            EXPECT_EQ(destination.p.filter_name, before);
        } else if (c.expected != nullptr) {
            EXPECT_NE(destination.p.filter_name, source.p.filter_name) << "a copy, never the source's string";
        }
        // The filters are copied whatever happened to the name, so this holds for every row.
        ASSERT_EQ(DDS_LocatorFilterSeq_get_length(&destination.p.locator_filters), 1);
        EXPECT_STREQ(DDS_LocatorFilterSeq_get_reference(&destination.p.locator_filters, 0)->filter_expression,
                     "x > 1");
    }
}

TEST(LocatorFilterQosPolicy, FinalizeSparesBuiltInNamesAndLentFilters) {
    Policy builtIn;
    builtIn.p.filter_name = nameOf(Name::STRINGMATCH);
    builtIn.addFilter("a");
    // The destructor finalizes the same policy once more at the end of the test, so finalize has
    // to leave a state that can be finalized again: no name and an empty sequence.
    DDS_LocatorFilterQosPolicy_finalize(&builtIn.p);  // freeing the constant would be caught by the sanitizer
    EXPECT_EQ(builtIn.p.filter_name, nullptr);
    EXPECT_EQ(DDS_LocatorFilterSeq_get_maximum(&builtIn.p.locator_filters), 0);
    EXPECT_STREQ(DDS_STRINGMATCHFILTER_NAME, "DDSSTRINGMATCH");

    // Lives on the stack and is declared before the policy that borrows it, so it is still there
    // when that policy's destructor runs. Freeing it as if it came from the heap would be an
    // error.
    DDS_LocatorFilter_t lent[1];
    DDS_LocatorFilter_t_initialize(&lent[0]);
    Policy borrowing;
    ASSERT_TRUE(DDS_LocatorFilterSeq_loan_contiguous(&borrowing.p.locator_filters, lent, 0, 1));
    DDS_LocatorFilterQosPolicy_finalize(&borrowing.p);
    // Finalize drops the loan without an unloan call from the test: the sequence owns its memory
    // again and holds no buffer.
    EXPECT_TRUE(DDS_LocatorFilterSeq_has_ownership(&borrowing.p.locator_filters))
        << "re-initialized, not released";
    EXPECT_EQ(DDS_LocatorFilterSeq_get_contiguous_bufferI(&borrowing.p.locator_filters), nullptr);
}

TEST(LocatorFilterQosPolicy, NullArgumentsAreWarnings) {
    Policy policy;
    LogCapture capture(&QAVLog_g_maskDds);
    // Initialize and finalize return nothing, so for these two calls the log line is the only
    // evidence of the refusal.
    DDS_LocatorFilterQosPolicy_initialize(nullptr);
    DDS_LocatorFilterQosPolicy_finalize(nullptr);
    EXPECT_EQ(DDS_LocatorFilterQosPolicy_copy(&policy.p, nullptr), nullptr);
    EXPECT_EQ(DDS_LocatorFilterQosPolicy_copy(nullptr, &policy.p), nullptr);
    PRESLocatorFilterQosProperty pres{};
    EXPECT_EQ(DDS_LocatorFilterQosPolicy_from_presentation_qos_property(nullptr, &pres),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_LocatorFilterQosPolicy_from_presentation_qos_property(&policy.p, nullptr),
              DDS_RETCODE_BAD_PARAMETER);
    // Looks for each line somewhere in the capture instead of comparing the whole list, because
    // the two copy calls log the same text twice.
    for (const char *line :
         {"DDS_LocatorFilterQosPolicy_initialize:!bad parameter\n",
          "DDS_LocatorFilterQosPolicy_finalize:!bad parameter\n",
          "DDS_LocatorFilterQosPolicy_copy:!bad parameter\n",
          "DDS_LocatorFilterQosPolicy_from_presentation_qos_property:ERROR: Bad parameter: self\n",
          "DDS_LocatorFilterQosPolicy_from_presentation_qos_property:ERROR: Bad parameter: src\n"}) {
        EXPECT_TRUE(capture.contains(line)) << line << capture.text();
    }
}

// A publication's filters as the presentation layer leaves them in the buffers set up for them.
class LocatorFilterFromPresentation : public ::testing::Test {
protected:
    PRESLocatorFilterQosProperty pres{};
    Policy policy;

    void SetUp() override {
        // Makes room for two filters and 16 octets of expression text. The two expressions used
        // below take 6 octets each, 12 in total.
        ASSERT_EQ(DDS_LocatorFilterQosPolicy_setup_presentation_qosI(nullptr, &pres, 2, 16), DDS_RETCODE_OK);
    }
    // Runs before the members are destroyed, so the presentation buffers are gone when the policy
    // is finalized. Strings the policy took over must therefore be its own copies.
    void TearDown() override { EXPECT_EQ(DDS_LocatorFilterQosPolicy_finalize_presentation_qosI(&pres), 0); }

    // Appends one filter the way the packed form stores it: the entry points into the shared text
    // buffer. Expressions added in one test must together fit the octets set up for them.
    void add(const char *expression, uint32_t port) {
        ASSERT_LT(pres.length, pres.maximum);
        PRESLocatorFilter &entry = pres.entries[pres.length++];
        entry.locators.count = 1;
        entry.locators.locators[0].transport = 1;
        entry.locators.locators[0].port = port;
        // Counts the terminator too. "x > 1" has 5 characters and takes 6 octets, so the next
        // expression starts at offset 6 and bufferUsed ends at 12 after both.
        const auto bytes = static_cast<int32_t>(strlen(expression)) + 1;
        entry.expression.buffer = pres.buffer + pres.bufferUsed;
        memcpy(entry.expression.buffer, expression, static_cast<size_t>(bytes));
        entry.expression.length = bytes;
        pres.bufferUsed += bytes;
    }
};

TEST_F(LocatorFilterFromPresentation, NameAndFiltersArrive) {
    strcpy(pres.filterName, "DDSSQL");
    add("x > 1", 7411);
    add("y < 2", 7412);
    // The policy already holds the built-in constant while the presentation side has an array with
    // equal text, so an unchanged pointer shows that names are compared by content.
    policy.p.filter_name = nameOf(Name::SQL);

    ASSERT_EQ(DDS_LocatorFilterQosPolicy_from_presentation_qos_property(&policy.p, &pres), DDS_RETCODE_OK);

    EXPECT_EQ(policy.p.filter_name, DDS_SQLFILTER_NAME) << "an equal name is kept";
    ASSERT_EQ(DDS_LocatorFilterSeq_get_length(&policy.p.locator_filters), 2);
    // The second filter is the telling one: it comes out right only if both the entry index and
    // the text offset moved on.
    DDS_LocatorFilter_t *second = DDS_LocatorFilterSeq_get_reference(&policy.p.locator_filters, 1);
    EXPECT_STREQ(second->filter_expression, "y < 2");
    ASSERT_EQ(DDS_LocatorSeq_get_length(&second->locators), 1);
    EXPECT_EQ(DDS_LocatorSeq_get_reference(&second->locators, 0)->port, 7412u);

    // Converts again into the filled policy. The constant has to give way to a copy of the new
    // name, and a length of 0 has to empty the sequence. The old expression text stays in the
    // buffer but no counted entry refers to it.
    strcpy(pres.filterName, "MYFILTER");
    pres.length = 0;
    ASSERT_EQ(DDS_LocatorFilterQosPolicy_from_presentation_qos_property(&policy.p, &pres), DDS_RETCODE_OK);
    EXPECT_STREQ(policy.p.filter_name, "MYFILTER");
    EXPECT_EQ(DDS_LocatorFilterSeq_get_length(&policy.p.locator_filters), 0);
}

TEST_F(LocatorFilterFromPresentation, ANameFillingItsWholeAreaIsRefused) {
    memset(pres.filterName, 'n', PRES_LOCATOR_FILTER_NAME_MAX_LENGTH);  // no terminator in the area
    // An earlier name, there to show that a refused conversion leaves the policy's name as it was.
    policy.p.filter_name = DDS_String_dup("before");
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_EQ(DDS_LocatorFilterQosPolicy_from_presentation_qos_property(&policy.p, &pres), DDS_RETCODE_ERROR);
    EXPECT_TRUE(
        capture.contains("DDS_LocatorFilterQosPolicy_from_presentation_qos_property:!filter name too long\n"))
        << capture.text();
    EXPECT_STREQ(policy.p.filter_name, "before");

    // The area is 256 octets, so a terminator in the last one leaves 255 characters of name, the
    // longest accepted.
    pres.filterName[PRES_LOCATOR_FILTER_NAME_MAX_LENGTH - 1] = '\0';  // 255 characters fit
    EXPECT_EQ(DDS_LocatorFilterQosPolicy_from_presentation_qos_property(&policy.p, &pres), DDS_RETCODE_OK);
    EXPECT_EQ(strlen(policy.p.filter_name), 255u);
}

// ---- content filter property ----

struct ContentFilter {
    DDS_ContentFilterProperty_t p{};
    ContentFilter() { DDS_ContentFilterProperty_initialize(&p); }
    // Frees the names and parameters, so whatever a test stores here must be owned, or be set back
    // to null before the end of its scope.
    ~ContentFilter() { DDS_ContentFilterProperty_finalize(&p); }
};

TEST(ContentFilterProperty, CopyDuplicatesEveryStringAndTheParameters) {
    ContentFilter source;
    source.p.content_filtered_topic_name = DDS_String_dup("FilteredSquares");
    source.p.related_topic_name = DDS_String_dup("Square");
    source.p.filter_expression = DDS_String_dup("x > %0");
    // Creates the one parameter slot. The slot holds a string pointer that the sequence owns,
    // hence the duplicate stored into it.
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&source.p.expression_parameters, 1, 1));
    *DDS_StringSeq_get_reference(&source.p.expression_parameters, 0) = DDS_String_dup("10");
    ContentFilter copy;
    // The source never sets a filter class name, so the copy has to release this one and end up
    // with null.
    copy.p.filter_class_name = DDS_String_dup("stale");

    ASSERT_EQ(DDS_ContentFilterProperty_copy(&copy.p, &source.p), &copy.p);
    // Finalizing the source early turns shared memory into a use of freed strings in the checks
    // below. Its destructor then finalizes the emptied property again.
    DDS_ContentFilterProperty_finalize(&source.p);  // nothing of the copy may be shared

    EXPECT_STREQ(copy.p.content_filtered_topic_name, "FilteredSquares");
    EXPECT_STREQ(copy.p.related_topic_name, "Square");
    EXPECT_EQ(copy.p.filter_class_name, nullptr) << "NULL stays NULL";
    EXPECT_STREQ(copy.p.filter_expression, "x > %0");
    ASSERT_EQ(DDS_StringSeq_get_length(&copy.p.expression_parameters), 1);
    EXPECT_STREQ(*DDS_StringSeq_get_reference(&copy.p.expression_parameters, 0), "10");
}

// A presentation content filter property packed as discovery leaves it: the four names and the
// parameters one after another in one buffer.
struct PresentationFilter {
    // Owns the packed octets. The pointers in pres lead into it, so the object has to stay where
    // it was built and text must not change afterwards.
    std::string text;
    PRESContentFilterProperty pres{};
    // Expects exactly four names: topic, related topic, filter class, expression. For "F", "T",
    // "DDSSQL", "x = %0" the offsets are 0, 2, 4, 11, and the parameters start at 18.
    PresentationFilter(const std::vector<std::string> &names, const std::vector<std::string> &parameters) {
        // Positions are collected as offsets because appending can move the string's storage,
        // which would spoil pointers taken on the way.
        std::vector<size_t> offsets;
        for (const std::string &s : names) {
            offsets.push_back(text.size());
            text += s;
            text.push_back('\0');
        }
        // The fifth offset is where the names end. It is recorded even when there are no
        // parameters, so offsets[4] exists in that case too.
        offsets.push_back(text.size());
        for (const std::string &s : parameters) {
            text += s;
            text.push_back('\0');
        }
        // Taken after the last append, when the storage no longer moves.
        char *buffer = text.data();
        pres.maximumLength = static_cast<int32_t>(text.size());
        pres.length = static_cast<int32_t>(text.size());
        pres.buffer = buffer;
        pres.contentFilteredTopicName = buffer + offsets[0];
        pres.relatedTopicName = buffer + offsets[1];
        pres.filterClassName = buffer + offsets[2];
        pres.filterExpression = buffer + offsets[3];
        pres.parameters = buffer + offsets[4];
        pres.parameterCount = static_cast<int32_t>(parameters.size());
    }
};

// What the subscription data lend: a strings buffer with guard octets after it, and a pointer
// array for the parameters.
struct LentContentFilter {
    static constexpr size_t GUARD = 16;
    std::vector<char> strings;
    char *parameters[4] = {};
    DDS_ContentFilterProperty_t p{};

    // Fills the buffer and its 16 guard octets with '#'. The parameter maximum may be lower than
    // the pointer array's four entries, to lend too few, but not higher.
    LentContentFilter(size_t length, DDS_Long parameterMaximum = 4) : strings(length + GUARD, '#') {
        DDS_ContentFilterProperty_initialize(&p);
        // The topic name field doubles as the way to pass the buffer in: the conversion takes its
        // start from here and packs the strings from there on.
        p.content_filtered_topic_name = strings.data();
        EXPECT_TRUE(DDS_StringSeq_loan_contiguous(&p.expression_parameters, parameters, 0, parameterMaximum));
    }
    // Only the loan is returned. The strings belong to the vector and the pointers to the array,
    // so finalizing the property would free memory that is not its own.
    ~LentContentFilter() { DDS_StringSeq_unloan(&p.expression_parameters); }
    // Takes the length given to the constructor and checks the octets after it. The strings under
    // test contain no '#', so one written there cannot pass as untouched.
    bool guardIntact(size_t length) const {
        for (size_t i = length; i < strings.size(); ++i) {
            if (strings[i] != '#') {
                return false;
            }
        }
        return true;
    }
    int convert(const PresentationFilter &from, DDS_Long length) {
        return DDS_ContentFilterProperty_from_presentation_qos_policy_w_loansI(&p, &from.pres, length);
    }
};

TEST(ContentFilterPropertyWithLoans, AnExactBufferHoldsNamesAndParameters) {
    const PresentationFilter from({"FilteredSquares", "Square", "DDSSQL", "x > %0 AND y < %1"}, {"a", "bb"});
    // With terminators the names take 16 + 7 + 7 + 18 = 48 octets and the parameters 2 + 3 = 5, so
    // the lent buffer has exactly the 53 needed.
    const size_t length = from.text.size();
    LentContentFilter lent(length);

    ASSERT_EQ(lent.convert(from, static_cast<DDS_Long>(length)), 0);

    EXPECT_EQ(lent.p.content_filtered_topic_name, lent.strings.data());
    EXPECT_STREQ(lent.p.content_filtered_topic_name, "FilteredSquares");
    // "FilteredSquares" has 15 characters and a terminator, so the next name starts at octet 16
    // with no gap.
    EXPECT_EQ(lent.p.related_topic_name, lent.strings.data() + 16);
    EXPECT_STREQ(lent.p.related_topic_name, "Square");
    EXPECT_STREQ(lent.p.filter_class_name, "DDSSQL");
    EXPECT_STREQ(lent.p.filter_expression, "x > %0 AND y < %1");
    ASSERT_EQ(DDS_StringSeq_get_length(&lent.p.expression_parameters), 2);
    // Reads the lent pointer array itself, which shows that the sequence filled the loan and did
    // not move to storage of its own.
    EXPECT_STREQ(lent.parameters[0], "a");
    EXPECT_STREQ(lent.parameters[1], "bb");
    EXPECT_EQ(lent.parameters[1] + 3, lent.strings.data() + length) << "the last parameter ends the buffer";
    EXPECT_TRUE(lent.guardIntact(length));
}

TEST(ContentFilterPropertyWithLoans, WhatDoesNotFitTheLoansIsRefused) {
    const PresentationFilter from({"FilteredSquares", "Square", "DDSSQL", "x > %0 AND y < %1"}, {"a", "bb"});
    const size_t exact = from.text.size();
    const size_t namesOnly = exact - 5;  // "a\0bb\0"
    struct Case {
        const char *name;
        size_t length;
        DDS_Long parameterMaximum;
        const char *message;
    };
    // The lengths come to 52, 47, 0 and 53: the parameters do not fit, the names do not fit,
    // nothing fits, and in the last row the text fits but only one pointer is lent for two
    // parameters.
    const Case cases[] = {
        {"one octet short of the parameters", exact - 1, 4,
         "ERROR: Out of resources for content filter property\n"},
        {"one octet short of the names", namesOnly - 1, 4,
         "ERROR: Out of resources for content filter property\n"},
        {"no room at all", 0, 4, "ERROR: Out of resources for content filter property\n"},
        {"fewer parameter pointers than parameters", exact, 1,
         "!ERROR setting expresion parameters length\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LentContentFilter lent(c.length, c.parameterMaximum);
        // Made anew for each row, so a message logged by an earlier row cannot satisfy this one.
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_EQ(lent.convert(from, static_cast<DDS_Long>(c.length)), 1);
        EXPECT_TRUE(capture.contains(
            std::string("DDS_ContentFilterProperty_from_presentation_qos_policy_w_loansI:") + c.message))
            << capture.text();
        // A refused conversion may leave part of the text inside the loan. What must hold is that
        // the octets after it are untouched, and with a length of 0 that means the entire buffer.
        EXPECT_TRUE(lent.guardIntact(c.length)) << "nothing written past the loan";
    }
}

TEST(ContentFilterPropertyWithLoans, ParametersNeedALentSequenceAndNamesALentBuffer) {
    const PresentationFilter from({"F", "T", "DDSSQL", "x = %0"}, {"1"});
    ContentFilter owned;
    // 64 octets are ample for the 20 needed, so the refusal can only come from the sequence not
    // being lent. The vector is declared after the property and so is destroyed first, which is
    // why the names are set to null below.
    std::vector<char> strings(64);
    owned.p.content_filtered_topic_name = strings.data();
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_EQ(DDS_ContentFilterProperty_from_presentation_qos_policy_w_loansI(&owned.p, &from.pres, 64), 1)
        << "an owned sequence would free pointers into the lent buffer";
    EXPECT_EQ(DDS_StringSeq_get_length(&owned.p.expression_parameters), 0);
    // The strings belong to the lent buffer: the fixture must not free them.
    owned.p.content_filtered_topic_name = owned.p.related_topic_name = nullptr;
    owned.p.filter_class_name = owned.p.filter_expression = nullptr;

    // Here the topic name is still null, so the conversion has no buffer to write to and refuses
    // before it stores any string.
    ContentFilter unlent;
    EXPECT_EQ(DDS_ContentFilterProperty_from_presentation_qos_policy_w_loansI(&unlent.p, &from.pres, 64), 1);
    EXPECT_TRUE(capture.contains(
        "DDS_ContentFilterProperty_from_presentation_qos_policy_w_loansI:!NULL content filter topic name\n"))
        << capture.text();
}

TEST(ContentFilterPropertyWithLoans, ALengthBeyondThePresentationBufferReadsNoFurther) {
    // The caller's length claims more than the presentation form holds: the copy stops at the
    // end of the presentation buffer, and a parameter count past it is refused.
    PresentationFilter from({"F", "T", "C", "E"}, {"p"});
    // The packed text is 10 octets: four names of 2 each, then "p" at offset 8. A count of 3
    // claims two parameters that would lie past the end.
    from.pres.parameterCount = 3;
    // The loan has room for far more than 10 octets and for four pointers, so only the end of the
    // presentation buffer can cause the refusal.
    LentContentFilter lent(64);
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_EQ(lent.convert(from, 64), 1);
    EXPECT_TRUE(capture.contains(
        "DDS_ContentFilterProperty_from_presentation_qos_policy_w_loansI:ERROR: Out of resources for content "
        "filter property\n"))
        << capture.text();
}

}  // namespace
