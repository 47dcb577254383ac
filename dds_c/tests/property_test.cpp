// Properties: the element copies, the conversions to and from the presentation layer's list,
// and the property policy with its helpers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dds_c/dds_property.h"
#include "dds_c/dds_string.h"
#include "dds_c/types/property_presentation.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/heap_test_support.h"
#include "platform/tests/log_capture.h"

#include "platform/port/sanitizers.h"

#ifdef VORN_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
// Set only where the ASan interface header is included, so the poisoning checks further down
// compile only when the functions they call are declared.
#define PROPERTY_TEST_HAS_ASAN 1
#endif

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A property whose strings are DDS strings, freed on every path.
struct Property {
    DDS_Property_t p{nullptr, nullptr, DDS_BOOLEAN_FALSE};
    Property() = default;
    // Both strings are duplicated because the destructor hands them to DDS_Property_t_finalize,
    // which frees them; a literal stored directly would be freed as if it came from the DDS string
    // heap.
    Property(const char *name, const char *value, bool propagate = false)
        : p{DDS_String_dup(name), DDS_String_dup(value), propagate ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE} {}
    ~Property() { DDS_Property_t_finalize(&p); }
};

// An initialized policy that is finalized on scope exit, so a test that leaves early through a
// failed ASSERT still releases its strings and its sequence buffer.
struct Policy {
    DDS_PropertyQosPolicy policy;
    Policy() { DDS_PropertyQosPolicy_initialize(&policy); }
    // Delegates to the default constructor first, because add_property needs an initialized
    // sequence. Each pair goes through the public helper in order, with propagate off, so the
    // names must be distinct: a duplicate is refused and shows up as a failed expectation.
    explicit Policy(const Pairs &pairs) : Policy() {
        for (const auto &[name, value] : pairs) {
            EXPECT_EQ(DDS_PropertyQosPolicyHelper_add_property(&policy, name.c_str(), value.c_str(),
                                                               DDS_BOOLEAN_FALSE),
                      DDS_RETCODE_OK);
        }
    }
    ~Policy() { DDS_PropertyQosPolicy_finalize(&policy); }
};

// Turns a sequence into plain values that gtest can compare and print, in element order. The
// propagate flag is left out, so tests that care about it read the element itself.
Pairs pairsOf(DDS_PropertySeq *seq) {
    Pairs out;
    for (DDS_Long i = 0; i < DDS_PropertySeq_get_length(seq); ++i) {
        const DDS_Property_t *p = DDS_PropertySeq_get_reference(seq, i);
        // A std::string must not be built from a null pointer, so a null string is shown as a
        // marker instead.
        out.emplace_back(p->name ? p->name : "<NULL>", p->value ? p->value : "<NULL>");
    }
    return out;
}

// Loaned output whose elements the test frees (what a conversion writes into a loan is the
// lender's).
struct LoanedProperties {
    // The sequence keeps a pointer into this vector, so the vector must not be resized while the
    // loan lasts.
    std::vector<DDS_Property_t> slots;
    DDS_PropertySeq seq = DDS_SEQUENCE_INITIALIZER;
    explicit LoanedProperties(DDS_Long maximum) : slots(static_cast<size_t>(maximum)) {
        for (DDS_Property_t &slot : slots) {
            slot = DDS_Property_t{nullptr, nullptr, DDS_BOOLEAN_FALSE};
        }
        // The loan starts with length 0 and the full maximum: the slots exist, but the sequence
        // counts none of them as elements yet.
        EXPECT_TRUE(DDS_PropertySeq_loan_contiguous(&seq, slots.data(), 0, maximum));
    }
    // The loan is returned first, so the sequence no longer refers to the slots when their strings
    // go. Every slot is finalized, not just those within the sequence's length, since a conversion
    // may have left strings in any of them.
    ~LoanedProperties() {
        DDS_PropertySeq_unloan(&seq);
        for (DDS_Property_t &slot : slots) {
            DDS_Property_t_finalize(&slot);
        }
    }
};

// Makes the heap refuse its allocations from the given one on (counted from 1) until the guard
// goes, so the out-of-memory paths can be walked one allocation at a time.
class FailingHeap {
public:
    // The countdown is set before the allocator is installed, so the first request that reaches it
    // already sees the right number. Use one guard at a time: the counter is static, and the
    // destructor installs null rather than whatever was there before.
    explicit FailingHeap(int firstFailure) {
        g_countdown = firstFailure;
        QAVOsapiHeap_setSystemAllocator(&kSystem);
    }
    ~FailingHeap() { QAVOsapiHeap_setSystemAllocator(nullptr); }
    FailingHeap(const FailingHeap &) = delete;
    FailingHeap &operator=(const FailingHeap &) = delete;

private:
    static inline int g_countdown = 0;
    // Counts down on each request and refuses once the counter reaches zero. With a first failure
    // of 2, the first request brings it to 1 and passes, the second brings it to 0 and is refused,
    // and later ones stay below zero and are refused too. Allocations and reallocations share the
    // count; frees are not counted.
    static bool refuse() { return --g_countdown <= 0; }
    // calloc hands out zeroed memory, so code run under the guard does not see leftover bytes in a
    // fresh block.
    static void *allocate(size_t size) { return refuse() ? nullptr : calloc(1, size); }
    static void *reallocate(void *block, size_t size) { return refuse() ? nullptr : realloc(block, size); }
    static constexpr QAVOsapiHeapSystemAllocator kSystem = {allocate, reallocate, free};
};

// ---- element copies ----

TEST(PropertyCopy, ASlotAtLeastAsLongIsReusedAShorterOneReplaced) {
    // The copied name has 20 characters, so the 20 case below is the exact boundary where the old
    // block still fits and 10 is a case where it does not.
    const std::string name20(20, 'n');
    struct Case {
        size_t existingNameLength;  // 0: no string in the slot
        bool reused;
    };
    for (const Case &c : {Case{30, true}, Case{20, true}, Case{10, false}, Case{0, false}}) {
        SCOPED_TRACE(c.existingNameLength);
        Property destination;
        // For length 0 the name stays null from the default constructor, which covers copying into
        // a slot that never held a string.
        if (c.existingNameLength > 0) {
            destination.p.name = DDS_String_dup(std::string(c.existingNameLength, 'o').c_str());
        }
        destination.p.value = DDS_String_dup("v");
        // Remembered before the copy, because only the pointer tells a reused block from a
        // replaced one; the text is the same either way.
        const char *oldName = destination.p.name;
        Property source(name20.c_str(), "longer value", true);
        ASSERT_EQ(DDS_Property_t_copy(&destination.p, &source.p), &destination.p);
        EXPECT_STREQ(destination.p.name, name20.c_str());
        // The copy must own its string: sharing the pointer would make both destructors free the
        // same block.
        EXPECT_NE(destination.p.name, source.p.name);
        if (c.reused) {
            EXPECT_EQ(destination.p.name, oldName) << "a long enough block is kept";
        } else if (oldName != nullptr) {
            EXPECT_NE(destination.p.name, oldName);
        }
        EXPECT_STREQ(destination.p.value, "longer value") << "a shorter value slot gets a fresh copy";
        EXPECT_EQ(destination.p.propagate, DDS_BOOLEAN_TRUE);
    }
}

TEST(PropertyCopy, AFailedCopyKeepsTheOldNameOrDropsTheNewOne) {
    // Forty characters fit neither "old" nor "value", so the copy has to allocate twice, first for
    // the name and then for the value. That is what lets the two blocks below pick the failing
    // step by number.
    const std::string longer(40, 'x');
    Property source(longer.c_str(), longer.c_str());
    {
        Property destination("old", "value");
        {
            // The guard lives in its own scope, so the normal allocator is back before the results
            // are checked and the strings are freed.
            FailingHeap heap(1);
            EXPECT_EQ(DDS_Property_t_copy(&destination.p, &source.p), nullptr);
        }
        EXPECT_STREQ(destination.p.name, "old") << "a name that could not be stored leaves the old one";
        EXPECT_STREQ(destination.p.value, "value");
    }
    {
        Property destination("old", "value");
        {
            // The first allocation succeeds and the new name replaces "old"; the second, for the
            // value, is refused. The old name is gone by then, so the name ends up null instead of
            // standing beside a value that belonged to another property.
            FailingHeap heap(2);
            EXPECT_EQ(DDS_Property_t_copy(&destination.p, &source.p), nullptr);
        }
        EXPECT_EQ(destination.p.name, nullptr) << "a new name is not paired with the old value";
        EXPECT_STREQ(destination.p.value, "value");
    }
}

// A null string in the source is a value to copy, not an error: the call succeeds, and the
// destination's earlier "value" is dropped rather than kept beside the new name.
TEST(PropertyCopy, ANullSourceStringClearsTheSlot) {
    Property destination("name", "value");
    Property source("other", nullptr);
    ASSERT_EQ(DDS_Property_t_copy(&destination.p, &source.p), &destination.p);
    EXPECT_STREQ(destination.p.name, "other");
    EXPECT_EQ(destination.p.value, nullptr);
}

TEST(PropertyCopy, WithoutPrefixCutsOnlyALeadingPrefix) {
    struct Case {
        const char *name;
        const char *prefix;
        const char *copied;  // nullptr: refused, destination untouched
    };
    // The prefix has to match at the very start, so "x.dds.transport." does not count. An empty
    // prefix cuts nothing, a name equal to the prefix becomes the empty string and is still
    // accepted, while a name shorter than the prefix or a null prefix is refused.
    const Case cases[] = {
        {"dds.transport.load_plugins", "dds.transport.", "load_plugins"},
        {"x.dds.transport.load_plugins", "dds.transport.", nullptr},
        {"dds.transport.load_plugins", "", "dds.transport.load_plugins"},
        {"dds.transport.", "dds.transport.", ""},
        {"dds", "dds.transport.", nullptr},
        {"dds.transport.x", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Recognizable old strings, so a refused copy can be shown to have changed neither the
        // name nor the value.
        Property destination("before", "old");
        Property source(c.name, "value");
        DDS_Property_t *result = DDS_Property_t_copy_without_prefixI(&destination.p, &source.p, c.prefix);
        if (c.copied == nullptr) {
            EXPECT_EQ(result, nullptr);
            EXPECT_STREQ(destination.p.name, "before");
            EXPECT_STREQ(destination.p.value, "old");
        } else {
            EXPECT_EQ(result, &destination.p);
            EXPECT_STREQ(destination.p.name, c.copied);
            EXPECT_STREQ(destination.p.value, "value");
        }
    }
}

TEST(PropertySeq, CopiesAreDeepAndShrinkingFinalizes) {
    Policy source({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    Policy copy;
    ASSERT_EQ(DDS_PropertyQosPolicy_copy(&copy.policy, &source.policy), &copy.policy);
    EXPECT_EQ(pairsOf(&copy.policy.value), pairsOf(&source.policy.value));
    // Equal text would also hold for a shallow copy, so the pointers are compared as well.
    EXPECT_NE(DDS_PropertySeq_get_reference(&copy.policy.value, 0)->name,
              DDS_PropertySeq_get_reference(&source.policy.value, 0)->name);
    // Shrinking finalizes the old elements: ASan reports a leak if a string is lost.
    ASSERT_TRUE(DDS_PropertySeq_set_maximum(&copy.policy.value, 2));
    // Lowering the maximum from 3 to 2 also cuts the length to 2; the surviving elements keep
    // their strings.
    EXPECT_EQ(pairsOf(&copy.policy.value), (Pairs{{"a", "1"}, {"b", "2"}}));
}

// ---- presentation conversions ----

TEST(PropertyPresentation, ToPresentationIsAViewOfTheSequencesStrings) {
    Policy policy({{"a", "1"}, {"b", "2"}});
    // Makes the maximum differ from the length of 2, so the checks below can tell which of the two
    // ended up in which field.
    ASSERT_TRUE(DDS_PropertySeq_set_maximum(&policy.policy.value, 4));
    // Filled with values the conversion would not produce, so that a field it fails to write is
    // noticed.
    PRESSequenceProperty list{-1, -1, nullptr, 7, 7, nullptr};
    ASSERT_EQ(DDS_PropertyQosPolicy_to_presentation_qos_policy(&policy.policy, &list), DDS_RETCODE_OK);
    EXPECT_EQ(list.maximum, 4);
    EXPECT_EQ(list.length, 2);
    // No string area is needed, because the entries point straight at the strings held by the
    // sequence.
    EXPECT_EQ(list.stringAreaSize, 0);
    EXPECT_EQ(list.stringArea, nullptr);
    ASSERT_NE(list.entries, nullptr);
    // Pointer equality is the point here: the list borrows the strings, so it is valid only while
    // the policy is alive and its elements are unchanged.
    EXPECT_EQ(list.entries[1].name, DDS_PropertySeq_get_reference(&policy.policy.value, 1)->name);
    EXPECT_EQ(list.entries[1].value, DDS_PropertySeq_get_reference(&policy.policy.value, 1)->value);
    EXPECT_EQ(PRESSequenceProperty_getValue(&list, "b"), std::string("2"));
    // Only the entry array belongs to the caller. The strings stay with the policy, whose
    // destructor frees them.
    QAVOsapiHeap_freeArray(list.entries);

    Policy empty;
    PRESSequenceProperty untouched{-1, -1, nullptr, 7, 7, nullptr};
    ASSERT_EQ(DDS_PropertySeq_to_presentation_sequence(&empty.policy.value, &untouched), DDS_RETCODE_OK);
    EXPECT_EQ(untouched.maximum, 0);
    EXPECT_EQ(untouched.length, 0);
    EXPECT_EQ(untouched.stringAreaSize, 7) << "an empty sequence sets only the first three words";
}

TEST(PropertyPresentation, AViewThatCannotBeAllocatedFails) {
    Policy policy(Pairs{{"a", "1"}});
    PRESSequenceProperty list{};
    LogCapture capture(&QAVLog_g_maskDds);
    {
        // Refusing from the first request on covers both calls: the first uses up the countdown,
        // and each later request is refused as well.
        FailingHeap heap(1);
        EXPECT_EQ(DDS_PropertySeq_to_presentation_sequence(&policy.policy.value, &list), DDS_RETCODE_ERROR);
        EXPECT_EQ(DDS_PropertySeq_setup_presentation_qosI(nullptr, &list, 4, 100), DDS_RETCODE_ERROR);
    }
    EXPECT_TRUE(capture.contains("DDS_PropertySeq_to_presentation_sequence:!allocation failure\n"));
    EXPECT_TRUE(capture.contains("DDS_PropertySeq_setup_presentation_qosI:!allocation failure\n"));
    EXPECT_EQ(list.entries, nullptr);
}

TEST(PropertyPresentation, SetupAllocatesEntriesThenTheStringArea) {
    PRESSequenceProperty list{};
    // Asks for 4 entries and 100 characters of text. Two terminators per entry, one for the name
    // and one for the value, are added on top, so the string area becomes 100 + 2 * 4 = 108 bytes.
    ASSERT_EQ(DDS_PropertyQosPolicy_setup_presentation_policyI(nullptr, &list, 4, 100), DDS_RETCODE_OK);
    EXPECT_EQ(list.maximum, 4);
    EXPECT_EQ(list.length, 0);
    ASSERT_NE(list.entries, nullptr);
    // Entries and strings share one block, with the string area starting right behind the fourth
    // entry. This is why stringArea must not be freed by itself and is cleared together with the
    // entries.
    EXPECT_EQ(list.stringArea, reinterpret_cast<char *>(list.entries) + 4 * sizeof(PRESProperty));
    EXPECT_EQ(list.stringAreaSize, 100 + 2 * 4) << "the string area counts two terminators per entry";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(list.entries) % alignof(PRESProperty), 0u);
#if defined(PROPERTY_TEST_HAS_ASAN)
    // The ASan call returns the first poisoned address in the range, or null if there is none. The
    // range is the four entries plus the 108 bytes of string area.
    EXPECT_EQ(__asan_region_is_poisoned(list.entries, 4 * sizeof(PRESProperty) + 108), nullptr)
        << "the whole layout lies inside the block";
#endif
    ASSERT_EQ(DDS_PropertyQosPolicy_finalize_presentation_policyI(&list), DDS_RETCODE_OK);
    EXPECT_EQ(list.entries, nullptr);
    EXPECT_EQ(list.maximum, 0);
    EXPECT_EQ(list.stringArea, nullptr);
}

// A list the presentation layer fills into set-up storage, read back into a sequence.
class PropertyFromPresentation : public ::testing::Test {
protected:
    PRESSequenceProperty list_{};
    // Room for 8 entries and 64 characters, to which setup adds 16 terminators. The tests rely on
    // the maximum of 8.
    void SetUp() override { ASSERT_EQ(DDS_PropertySeq_setup_presentation_qosI(nullptr, &list_, 8, 64), 0); }
    // gtest runs TearDown even after a fatal failure in the test body, so the block is released on
    // that path too.
    void TearDown() override { DDS_PropertySeq_finalize_presentation_qosI(&list_); }
    // Stores p0/vp0, p1/vp1 and so on, with propagate set on the odd ones. Five properties take 5
    // * (3 + 4) = 35 bytes of text with terminators, well within the string area. A failed ASSERT
    // in here returns only from fill, not from the test that called it.
    void fill(int count) {
        Policy source;
        for (int i = 0; i < count; ++i) {
            const std::string n = "p" + std::to_string(i);
            DDS_PropertyQosPolicyHelper_add_property(&source.policy, n.c_str(), ("v" + n).c_str(),
                                                     i % 2 == 1);
        }
        // The view borrows the strings of the local policy, so they have to be copied into list_
        // before that policy is destroyed at the end of this method. Afterwards only the view's
        // entry array is freed.
        PRESSequenceProperty view{};
        ASSERT_EQ(DDS_PropertySeq_to_presentation_sequence(&source.policy.value, &view), 0);
        ASSERT_TRUE(PRESSequenceProperty_copy(&list_, &view));
        QAVOsapiHeap_freeArray(view.entries);
    }
};

TEST_F(PropertyFromPresentation, AnOwnedSequenceGrowsToTheListsMaximum) {
    fill(5);
    Policy policy;
    ASSERT_EQ(DDS_PropertyQosPolicy_from_presentation_qos_policy(&policy.policy, &list_), DDS_RETCODE_OK);
    // The sequence is sized by the list's maximum of 8, not by its length of 5.
    EXPECT_EQ(DDS_PropertySeq_get_maximum(&policy.policy.value), 8);
    ASSERT_EQ(DDS_PropertySeq_get_length(&policy.policy.value), 5);
    EXPECT_EQ(pairsOf(&policy.policy.value)[4], (std::pair<std::string, std::string>{"p4", "vp4"}));
    // Index 3 is odd, so fill gave it the propagate flag; this shows that the flag survives both
    // conversions.
    EXPECT_EQ(DDS_PropertySeq_get_reference(&policy.policy.value, 3)->propagate, DDS_BOOLEAN_TRUE);
    EXPECT_NE(DDS_PropertySeq_get_reference(&policy.policy.value, 0)->name, list_.entries[0].name)
        << "the strings are copied out of the list";

    // Read again over strings already there (replaced in place), then an empty list.
    ASSERT_EQ(DDS_PropertySeq_from_presentation_sequence(&policy.policy.value, &list_), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_PropertySeq_get_length(&policy.policy.value), 5);
    // Only the count is changed; the entries and their strings stay in the list's block, which
    // TearDown still releases.
    list_.length = 0;
    ASSERT_EQ(DDS_PropertySeq_from_presentation_sequence(&policy.policy.value, &list_), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_PropertySeq_get_length(&policy.policy.value), 0);
    EXPECT_EQ(DDS_PropertySeq_get_maximum(&policy.policy.value), 8) << "an empty list keeps the maximum";
}

TEST_F(PropertyFromPresentation, ALoanedSequenceIsPrunedToItsMaximum) {
    fill(5);
    // Three slots for five properties. A loaned buffer cannot be grown, so the conversion stores
    // the first three, logs that it is pruning and still returns OK. A caller learns about the
    // dropped properties only from the log or by comparing lengths.
    LoanedProperties loan(3);
    LogCapture capture(&QAVLog_g_maskDds);
    ASSERT_EQ(DDS_PropertySeq_from_presentation_sequence(&loan.seq, &list_), DDS_RETCODE_OK);
    EXPECT_TRUE(capture.contains("DDS_PropertySeq_from_presentation_sequence:pruning properties\n"))
        << capture.text();
    EXPECT_EQ(DDS_PropertySeq_get_maximum(&loan.seq), 3);
    EXPECT_EQ(pairsOf(&loan.seq), (Pairs{{"p0", "vp0"}, {"p1", "vp1"}, {"p2", "vp2"}}));
}

TEST_F(PropertyFromPresentation, ASequenceThatIsAViewOfTheListIsLeftAlone) {
    fill(2);
    DDS_PropertySeq view = DDS_SEQUENCE_INITIALIZER;
    // The presentation entries are not property elements: the sequence is only compared, never read.
    ASSERT_TRUE(DDS_PropertySeq_loan_contiguous(&view, reinterpret_cast<DDS_Property_t *>(list_.entries),
                                                list_.length, list_.maximum));
    EXPECT_EQ(DDS_PropertySeq_from_presentation_sequence(&view, &list_), DDS_RETCODE_OK);
    EXPECT_EQ(list_.entries[0].name, std::string("p0"));
    // The storage belongs to list_, so the sequence has to give it back before TearDown frees it.
    DDS_PropertySeq_unloan(&view);
}

TEST_F(PropertyFromPresentation, AListWhoseLengthExceedsItsEntriesIsRefused) {
    fill(2);
    // One more than the storage holds, here 9 against 8. Reading that far would leave the entry
    // array, so the conversion refuses the list before it stores anything and the policy stays
    // empty.
    list_.length = list_.maximum + 1;
    Policy policy;
    EXPECT_EQ(DDS_PropertySeq_from_presentation_sequence(&policy.policy.value, &list_), DDS_RETCODE_ERROR);
    EXPECT_EQ(DDS_PropertySeq_get_length(&policy.policy.value), 0);
    // Puts back the length that fill produced, so TearDown finalizes a consistent list.
    list_.length = 2;
}

TEST(PropertyPresentation, NullArgumentsAreRefused) {
    LogCapture capture(&QAVLog_g_maskDds);
    PRESSequenceProperty list{};
    Policy policy;
    EXPECT_EQ(DDS_PropertyQosPolicy_to_presentation_qos_policy(nullptr, &list), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_PropertyQosPolicy_from_presentation_qos_policy(&policy.policy, nullptr),
              DDS_RETCODE_BAD_PARAMETER);
    // Each message carries the name of the policy function, which shows that the null check sits
    // there and not in the sequence conversion.
    EXPECT_TRUE(capture.contains("DDS_PropertyQosPolicy_to_presentation_qos_policy:!bad parameter\n"));
    EXPECT_TRUE(capture.contains("DDS_PropertyQosPolicy_from_presentation_qos_policy:!bad parameter\n"));
}

// ---- the policy and its helpers ----

TEST(PropertyQosHelper, AddGrowsAFullSequenceByTenAndRefusesADuplicate) {
    Policy policy;
    // Five free slots: the five adds below fit exactly, and the sixth has to grow the sequence
    // from 5 to 5 + 10 = 15.
    ASSERT_TRUE(DDS_PropertySeq_set_maximum(&policy.policy.value, 5));
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&policy.policy, ("n" + std::to_string(i)).c_str(),
                                                           "v", DDS_BOOLEAN_FALSE),
                  DDS_RETCODE_OK);
    }
    EXPECT_EQ(DDS_PropertySeq_get_maximum(&policy.policy.value), 5) << "no growth while there is room";
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&policy.policy, "n5", "v", DDS_BOOLEAN_TRUE),
              DDS_RETCODE_OK);
    EXPECT_EQ(DDS_PropertySeq_get_maximum(&policy.policy.value), 15);
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_get_number_of_properties(&policy.policy), 6);

    LogCapture capture(&QAVLog_g_maskDds);
    // The name is compared before anything is stored, so a duplicate changes neither the count nor
    // the existing value: "n2" keeps "v".
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_add_property(&policy.policy, "n2", "other", DDS_BOOLEAN_FALSE),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_TRUE(capture.contains("DDS_PropertyQosPolicyHelper_add_property:!property\n")) << capture.text();
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_get_number_of_properties(&policy.policy), 6);
    EXPECT_STREQ(DDS_PropertyQosPolicyHelper_lookup_property(&policy.policy, "n2")->value, "v");
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_lookup_property(&policy.policy, "n6"), nullptr);

    EXPECT_EQ(DDS_PropertyQosPolicyHelper_add_property(&policy.policy, "x", nullptr, DDS_BOOLEAN_FALSE),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_TRUE(capture.contains("DDS_PropertyQosPolicyHelper_add_property:ERROR: Bad parameter: value\n"));
    // A null policy gives -1, which a caller can tell apart from the 0 of an empty one.
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_get_number_of_properties(nullptr), -1);
}

TEST(PropertyQosHelper, AnAddThatCannotAllocateLeavesTheListAsItWas) {
    struct Case {
        int failingAllocation;
        std::string message;
    };
    const Case cases[] = {
        {1, "DDS_PropertyQosPolicyHelper_add_property:ERROR: Out of resources for name\n"},
        {2, "DDS_PropertyQosPolicyHelper_add_property:ERROR: Out of resources for value\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // Adding this first pair already grows the sequence beyond one slot. The add under test
        // therefore needs no growth, and its first two allocations are the name and the value, as
        // the case table assumes.
        Policy policy(Pairs{{"a", "1"}});
        LogCapture capture(&QAVLog_g_maskDds);
        {
            FailingHeap heap(c.failingAllocation);
            EXPECT_EQ(DDS_PropertyQosPolicyHelper_add_property(&policy.policy, "b", "2", DDS_BOOLEAN_FALSE),
                      DDS_RETCODE_OUT_OF_RESOURCES);
        }
        EXPECT_TRUE(capture.contains(c.message)) << capture.text();
        EXPECT_EQ(pairsOf(&policy.policy.value), (Pairs{{"a", "1"}}));
        ASSERT_GT(DDS_PropertySeq_get_maximum(&policy.policy.value), 1);
        // Slot 1 lies beyond the length, so it is read straight from the buffer. A string left
        // there after the failure would be a leftover of an add that was reported as failed.
        EXPECT_EQ(policy.policy.value.contiguous_buffer[1].name, nullptr) << "no half-stored property";
        // With the allocator back, the same add succeeds, so the failed attempt did not leave "b"
        // behind as a duplicate.
        EXPECT_EQ(DDS_PropertyQosPolicyHelper_add_property(&policy.policy, "b", "2", DDS_BOOLEAN_FALSE),
                  DDS_RETCODE_OK);
    }
}

TEST(PropertyQosHelper, AddIntoALoanedSequenceStopsAtItsMaximum) {
    LoanedProperties loan(1);
    // This copies the sequence record but not the elements: both records point at loan.slots,
    // while each has its own length. The adds below raise only policy.value's length. The policy
    // is not finalized here, because the loan frees the slots.
    DDS_PropertyQosPolicy policy{loan.seq};
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&policy, "a", "1", DDS_BOOLEAN_FALSE), DDS_RETCODE_OK);
    LogCapture capture(&QAVLog_g_maskDds);
    // The single slot is taken and a loan cannot grow, so the length cannot be raised to 2 and the
    // add fails with the length still 1.
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_add_property(&policy, "b", "2", DDS_BOOLEAN_FALSE),
              DDS_RETCODE_ERROR);
    EXPECT_TRUE(capture.contains("DDS_PropertyQosPolicyHelper_add_property:ERROR: Failed to set length\n"));
    EXPECT_EQ(DDS_PropertySeq_get_length(&policy.value), 1);
    EXPECT_STREQ(loan.slots[0].name, "a");
}

TEST(PropertyQosHelper, AnAddReusesTheBlocksOfARemovedTail) {
    Policy policy(Pairs{{"long-property-name", "long-property-value"}});
    const char *oldName = DDS_PropertySeq_get_reference(&policy.policy.value, 0)->name;
    // Shortening the length, unlike lowering the maximum, keeps the strings in the slots beyond
    // it. The next add finds them there and writes "short" into the 18-character name block
    // instead of allocating a new one.
    ASSERT_TRUE(DDS_PropertySeq_set_length(&policy.policy.value, 0));
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&policy.policy, "short", "v", DDS_BOOLEAN_FALSE),
              DDS_RETCODE_OK);
    EXPECT_EQ(DDS_PropertySeq_get_reference(&policy.policy.value, 0)->name, oldName);
    EXPECT_EQ(pairsOf(&policy.policy.value), (Pairs{{"short", "v"}}));
}

TEST(PropertyQosHelper, RemoveKeepsTheOrderOfTheOthers) {
    Policy policy({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}});
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_remove_property(&policy.policy, "b"), DDS_RETCODE_OK);
    // After "b" goes, "c" and "d" each move down one slot. Slot 3 would still hold the pointers of
    // "d" if it were not cleared, and two slots would then own the same strings.
    EXPECT_EQ(pairsOf(&policy.policy.value), (Pairs{{"a", "1"}, {"c", "3"}, {"d", "4"}}));
    ASSERT_GT(DDS_PropertySeq_get_maximum(&policy.policy.value), 3);
    EXPECT_EQ(policy.policy.value.contiguous_buffer[3].name, nullptr)
        << "the vacated slot holds no string, so nothing is freed twice";
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_remove_property(&policy.policy, "b"),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    // Removing the last and then the first element covers both ends: one has nothing behind it to
    // move, the other moves everything that is left.
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_remove_property(&policy.policy, "d"), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_remove_property(&policy.policy, "a"), DDS_RETCODE_OK);
    EXPECT_EQ(pairsOf(&policy.policy.value), (Pairs{{"c", "3"}}));
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_remove_property(nullptr, "c"), DDS_RETCODE_BAD_PARAMETER);
}

TEST(PropertyQosHelper, SelectByPrefixKeepsOrCutsThePrefix) {
    // The second property contains the prefix but does not start with it, so it must not be
    // selected. The two matches are not neighbours, which also checks that the output is packed
    // without gaps and in order.
    Policy policy({{"dds.transport.load_plugins", "udp"},
                   {"x.dds.transport.y", "no"},
                   {"other", "no"},
                   {"dds.transport.UDPv4.mtu", "1400"}});
    struct Case {
        bool keepPrefix;
        Pairs expected;
    };
    const Case cases[] = {
        {true, {{"dds.transport.load_plugins", "udp"}, {"dds.transport.UDPv4.mtu", "1400"}}},
        {false, {{"load_plugins", "udp"}, {"UDPv4.mtu", "1400"}}},
    };
    for (const Case &c : cases) {
        Policy out;
        const DDS_ReturnCode_t result = c.keepPrefix
                                            ? DDS_PropertyQosPolicyHelper_get_properties(
                                                  &policy.policy, &out.policy.value, "dds.transport.")
                                            : DDS_PropertyQosPolicyHelper_get_properties_without_prefix(
                                                  &policy.policy, &out.policy.value, "dds.transport.");
        ASSERT_EQ(result, DDS_RETCODE_OK);
        EXPECT_EQ(pairsOf(&out.policy.value), c.expected);
        EXPECT_EQ(DDS_PropertySeq_get_maximum(&out.policy.value),
                  DDS_PropertySeq_get_maximum(&policy.policy.value))
            << "an owned output grows to the policy's maximum";
    }

    // With no match the call still succeeds and does not clear the output. A caller that reuses a
    // filled sequence therefore cannot take its length as the number of matches.
    Policy unchanged(Pairs{{"kept", "1"}});
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_get_properties(&policy.policy, &unchanged.policy.value, "none."),
              DDS_RETCODE_OK);
    EXPECT_EQ(pairsOf(&unchanged.policy.value), (Pairs{{"kept", "1"}}))
        << "no match leaves the output's length";
}

TEST(PropertyQosHelper, SelectIntoAShortLoanFillsEverySlotThenFails) {
    Policy policy({{"p.a", "1"}, {"p.b", "2"}, {"p.c", "3"}});
    // Two slots for three matches: "p.a" and "p.b" are stored with the prefix cut, and "p.c" finds
    // no room. The call reports the failure but leaves the stored ones in place, so an error does
    // not mean an empty output.
    LoanedProperties loan(2);
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_get_properties_without_prefix(&policy.policy, &loan.seq, "p."),
              DDS_RETCODE_OUT_OF_RESOURCES);
    EXPECT_TRUE(capture.contains(
        "DDS_PropertyQosPolicyHelper_get_properties_without_prefix:!sequence out of space\n"))
        << capture.text();
    EXPECT_EQ(pairsOf(&loan.seq), (Pairs{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_get_properties(&policy.policy, nullptr, "p."),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_TRUE(
        capture.contains("DDS_PropertyQosPolicyHelper_get_properties:ERROR: Bad parameter: properties\n"));
}

TEST(PropertyQosPolicy, ConsistencyAgainstThePropertyResourceLimits) {
    struct Case {
        Pairs properties;
        // The kind selects which limit the message names: in the table 6 gives the writer's, 5 the
        // reader's and 1 the participant's. The maxima are the allowed number of properties and
        // the allowed total string length.
        DDS_Long kind, listMaximum, stringMaximum;
        bool consistent;
        std::string message;
    };
    const std::string method = "DDS_ResourceLimitsQosPolicy_is_consistentI:";
    // The string total counts characters without terminators: "ab" and "cde" make 5, which passes
    // a maximum of 5 and fails one of 4. The rows with three properties exceed a list maximum of 2
    // while their 6 characters stay far below 100, so only the count can be at fault.
    const Case cases[] = {
        {{{"a", "1"}, {"b", "2"}, {"c", "3"}},
         6,
         2,
         100,
         false,
         method + "inconsistent QoS policies: number of properties and "
                  "DDS_DomainParticipantQos.resource_limits.writer_property_list_max_length\n"},
        {{{"ab", "cde"}}, 1, 2, 5, true, ""},
        {{{"ab", "cde"}},
         5,
         2,
         4,
         false,
         method + "inconsistent QoS policies: cumulative string length of the properties and "
                  "DDS_DomainParticipantQos.resource_limits.reader_property_string_max_length\n"},
        {{{"a", "1"}, {"b", "2"}, {"c", "3"}},
         1,
         2,
         100,
         false,
         method + "inconsistent QoS policies: number of properties and "
                  "DDS_DomainParticipantQos.resource_limits.participant_property_list_max_length\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Policy policy(c.properties);
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_EQ(DDS_PropertyQosPolicy_is_consistentI(&policy.policy.value, c.kind, c.listMaximum,
                                                       c.stringMaximum),
                  c.consistent ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
        if (!c.message.empty()) {
            EXPECT_TRUE(capture.contains(c.message)) << capture.text();
        }
    }
    Policy withNull(Pairs{{"a", "1"}});
    DDS_Property_t *property = DDS_PropertySeq_get_reference(&withNull.policy.value, 0);
    // The pointer is cleared right after the free, because the policy's destructor finalizes this
    // element again. The limits passed below are generous, which leaves the null value as the only
    // reason for the refusal.
    DDS_String_free(property->value);
    property->value = nullptr;
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_FALSE(DDS_PropertyQosPolicy_is_consistentI(&withNull.policy.value, 1, 10, 100));
    EXPECT_TRUE(capture.contains(method + "inconsistent QoS policy: property\n")) << capture.text();
}

TEST(PropertyQosPolicy, FinalizingALoanFreesNothing) {
    LoanedProperties loan(2);
    loan.slots[0] = DDS_Property_t{DDS_String_dup("n"), DDS_String_dup("v"), DDS_BOOLEAN_FALSE};
    ASSERT_TRUE(DDS_PropertySeq_set_length(&loan.seq, 1));
    // Another record over the same slots, as a caller would have after receiving a loan.
    // Finalizing it must only detach it: the strings are freed later by the LoanedProperties
    // destructor, and freeing them here as well would be a double free.
    DDS_PropertyQosPolicy policy{loan.seq};
    ASSERT_EQ(DDS_PropertyQosPolicy_finalize(&policy), DDS_RETCODE_OK);
    // A finalized policy goes back to an empty, owning sequence without a buffer, no longer tied
    // to the lender's slots.
    EXPECT_EQ(policy.value.owned, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(policy.value.contiguous_buffer, nullptr);
    EXPECT_EQ(DDS_PropertySeq_get_maximum(&policy.value), 0);
#if defined(PROPERTY_TEST_HAS_ASAN)
    // Asks ASan about the address without reading it, so strings freed by mistake are reported as
    // a failed expectation before the comparison below touches them.
    EXPECT_FALSE(__asan_address_is_poisoned(loan.slots[0].name)) << "the lender's strings are still alive";
#endif
    EXPECT_STREQ(loan.slots[0].name, "n");
}

TEST(PropertyQosPolicy, NullRecordsAreRefusedWithAWarning) {
    LogCapture capture(&QAVLog_g_maskDds);
    Policy policy;
    EXPECT_EQ(DDS_PropertyQosPolicy_initialize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_PropertyQosPolicy_finalize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_PropertyQosPolicy_copy(&policy.policy, nullptr), nullptr);
    // No result is checked for this call, so the log message tested below is the only sign that
    // the null record was noticed.
    DDS_PropertyQosPolicy_det_default(nullptr);
    for (const char *method : {"DDS_PropertyQosPolicy_initialize", "DDS_PropertyQosPolicy_finalize",
                               "DDS_PropertyQosPolicy_copy", "DDS_PropertyQosPolicy_det_default"}) {
        EXPECT_TRUE(capture.contains(std::string(method) + ":!bad parameter\n")) << method;
    }
    DDS_PropertyQosPolicy fresh;
    // Fills the record with junk first, so the checks below pass only if det_default writes these
    // fields itself. It has to work on raw memory, without relying on an earlier initialize.
    memset(&fresh, 0x5a, sizeof(fresh));
    DDS_PropertyQosPolicy_det_default(&fresh);
    EXPECT_EQ(fresh.value.owned, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(fresh.value.maximum, 0);
    EXPECT_EQ(fresh.value.init_magic, static_cast<DDS_UnsignedLong>(DDS_SEQUENCE_MAGIC_NUMBER));
    EXPECT_EQ(fresh.value.element_pointers_flag, DDS_BOOLEAN_TRUE);
}

}  // namespace
