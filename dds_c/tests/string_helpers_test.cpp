// The DDS string helpers. Under the leak sanitizer every string a helper must free (a replaced
// or cleared value) shows when it is not; the bounded copy must never write past its buffer.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dds_c/dds_string.h"
#include "platform/tests/log_capture.h"

namespace {

// A string slot as a record holds it, released whatever the case leaves in it.
struct Slot {
    char *value = nullptr;
    // Frees whatever the case left, including the original string when a helper refused to replace
    // it. A slot still NULL goes through the same call.
    ~Slot() { DDS_String_free(value); }
};

struct StringCase {
    const char *name;
    // The pointer returned is compared with the slot by address, not by text, so a helper that
    // returned an equal string from another block would fail the case.
    std::function<const char *(Slot &)> act;  // returns the helper's result
    bool resultIsSlot;                        // the result is the slot's new value (else NULL)
    const char *expectedValue;                // the slot afterwards, NULL for none
    // The exact lines logged during the case. An empty list means that the helper must log
    // nothing.
    std::vector<std::string> log;
};

// WHAT and METHOD are passed to the helpers that log on behalf of a caller and come back in the
// message: METHOD as its prefix, WHAT as the name of the string, as in "DDS_TestRecord_copy:ERROR:
// test string does not fit".
const char *const WHAT = "test string";
const char *const METHOD = "DDS_TestRecord_copy";

std::vector<StringCase> stringCases() {
    return {
        {"alloc 0 is a one-octet empty string",
         [](Slot &s) { return s.value = DDS_String_alloc(0); },
         true,
         "",
         {}},
        {"dup of an empty string is a new block",
         [](Slot &s) {
             // A named array gives the source a known address. If dup handed back its argument,
             // the lambda would return NULL and the case would fail.
             static const char empty[] = "";
             s.value = DDS_String_dup(empty);
             return s.value != empty ? s.value : nullptr;
         },
         true,
         "",
         {}},
        {"dup of NULL", [](Slot &s) { return s.value = DDS_String_dup(nullptr); }, false, nullptr, {}},
        {"replace grows the string",
         [](Slot &s) {
             s.value = DDS_String_dup("ab");
             return DDS_String_replace(&s.value, "a longer value");
         },
         true,
         "a longer value",
         {}},
        {"replace shrinks the string",
         [](Slot &s) {
             s.value = DDS_String_dup("a longer value");
             return DDS_String_replace(&s.value, "ab");
         },
         true,
         "ab",
         {}},
        {"replace by the string's own tail",
         [](Slot &s) {
             // The five characters of "head," are skipped, so the new value lies inside the block
             // being replaced. The helper has to copy it before it frees the old string.
             s.value = DDS_String_dup("head,tail");
             return DDS_String_replace(&s.value, s.value + 5);
         },
         true,
         "tail",
         {}},
        {"replace by NULL frees the string",
         [](Slot &s) {
             s.value = DDS_String_dup("gone");
             return DDS_String_replace(&s.value, nullptr);
         },
         false,
         nullptr,
         {}},
        {"replace without a place",
         [](Slot &) { return DDS_String_replace(nullptr, "x"); },
         false,
         nullptr,
         {"DDS_String_replace:ERROR: Bad parameter: string_ptr\n"}},
        {"copy into a buffer that fits",
         [](Slot &s) {
             // Room for five characters is six octets with the terminator, the capacity passed
             // below. "12345" fills it exactly.
             s.value = DDS_String_alloc(5);
             return DDS_String_copy_or_dupI(&s.value, 6, "12345", METHOD, WHAT);
         },
         true,
         "12345",
         {}},
        {"copy one character too long is refused, the buffer untouched",
         [](Slot &s) {
             // "keep" occupies five octets while "12345" needs six, so the copy is refused and
             // "keep" must survive whole.
             s.value = DDS_String_dup("keep");
             return DDS_String_copy_or_dupI(&s.value, 5, "12345", METHOD, WHAT);
         },
         false,
         "keep",
         {"DDS_TestRecord_copy:ERROR: test string does not fit its buffer of 5 octets\n"}},
        {"copy into no buffer duplicates",
         [](Slot &s) { return DDS_String_copy_or_dupI(&s.value, 0, "new", METHOD, WHAT); },
         true,
         "new",
         {"DDS_TestRecord_copy:memory allocation: original 0, new 4\n"}},
        {"copy of NULL releases the buffer",
         [](Slot &s) {
             // "owned" is five characters and a terminator, which agrees with the capacity of 6.
             // Copying NULL gives up the string instead of emptying it.
             s.value = DDS_String_dup("owned");
             return DDS_String_copy_or_dupI(&s.value, 6, nullptr, METHOD, WHAT);
         },
         false,
         nullptr,
         {}},
        {"copy of NULL into nothing",
         [](Slot &s) { return DDS_String_copy_or_dupI(&s.value, 0, nullptr, METHOD, WHAT); },
         false,
         nullptr,
         {}},
        {"ensure_allocated allocates a NULL string",
         [](Slot &s) { return DDS_String_ensure_allocatedI(&s.value, 7, METHOD, WHAT) ? s.value : nullptr; },
         true,
         "",
         {"DDS_TestRecord_copy:memory allocation: original 0, new 8\n"}},
        {"ensure_allocated keeps a string that is there",
         [](Slot &s) {
             // The existing text wins over the requested room: the string stays "x" and no
             // allocation is logged, unlike in the case before.
             s.value = DDS_String_dup("x");
             return DDS_String_ensure_allocatedI(&s.value, 7, METHOD, WHAT) ? s.value : nullptr;
         },
         true,
         "x",
         {}},
    };
}

TEST(StringHelpersTest, Cases) {
    for (const StringCase &c : stringCases()) {
        SCOPED_TRACE(c.name);
        // Declared before the capture and therefore destroyed after it, so freeing the slot cannot
        // add to the captured lines.
        Slot slot;
        LogCapture capture(&QAVLog_g_maskDds);
        const char *result = c.act(slot);
        EXPECT_EQ(capture.lines(), c.log);
        // Checked for every case, so a helper that fails must return NULL even if the slot still
        // holds a string, as with "keep".
        EXPECT_EQ(result, c.resultIsSlot ? slot.value : nullptr);
        if (c.expectedValue == nullptr) {
            EXPECT_EQ(slot.value, nullptr);
        } else {
            ASSERT_NE(slot.value, nullptr);
            EXPECT_STREQ(slot.value, c.expectedValue);
        }
    }
}

TEST(StringHelpersTest, AllocatedStringsHaveRoomForTheirLength) {
    Slot slot;
    slot.value = DDS_String_alloc(16);
    ASSERT_NE(slot.value, nullptr);
    // The sanitizer checks that all 17 octets are ours and zero.
    for (int i = 0; i <= 16; ++i) {
        EXPECT_EQ(slot.value[i], '\0');
    }
    // Overwrites the 16 usable octets and leaves the 17th alone. That octet is still zero and ends
    // the string, hence the length of 16.
    memset(slot.value, 'x', 16);
    EXPECT_EQ(strlen(slot.value), 16u);
}

TEST(StringHelpersTest, BoundedCopyReadsNoFurtherThanItsCapacity) {
    // A source with no terminator within the capacity: a copy that measured it with strlen
    // would read past the end of this array.
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    Slot slot;
    slot.value = DDS_String_dup("zzzz");
    LogCapture capture(&QAVLog_g_maskDds);
    // None of the first four octets is a terminator, so the text cannot fit a capacity of 4. The
    // helper must decide this without reading a fifth octet.
    EXPECT_EQ(DDS_String_copy_or_dupI(&slot.value, 4, unterminated, METHOD, WHAT), nullptr);
    EXPECT_STREQ(slot.value, "zzzz");
}

// Walks a list by cutting off one token at a time until no rest is returned. An empty token
// counts: "a,,b" gives "a", "" and "b", and "trailing," ends with an empty one.
TEST(StringHelpersTest, CutWalksAListInPlace) {
    struct Cut {
        char *(*cut)(char *);
        const char *text;
        std::vector<std::string> tokens;
    };
    const Cut cuts[] = {
        {DDS_String_cut_at_barI, "one|two|three", {"one", "two", "three"}},
        {DDS_String_cut_at_commaI, "a,,b", {"a", "", "b"}},
        {DDS_String_cut_at_barI, "a,b", {"a,b"}},
        {DDS_String_cut_at_commaI, "trailing,", {"trailing", ""}},
    };
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.text);
        // A private copy, because cutting writes a terminator over the separator and the table's
        // text is constant.
        std::string buffer = c.text;
        std::vector<std::string> tokens;
        for (char *token = buffer.data(); token != nullptr;) {
            // The cut comes before the token is stored: until then the token still runs on to the
            // end of the list.
            char *rest = c.cut(token);
            tokens.emplace_back(token);
            token = rest;
        }
        EXPECT_EQ(tokens, c.tokens);
    }
    // The first cut leaves the first token and hands back the rest with its separators.
    std::string three = "one|two|three";
    EXPECT_STREQ(DDS_String_cut_at_barI(three.data()), "two|three");
    EXPECT_STREQ(three.c_str(), "one");
    std::string none = "no bars";
    // Without a separator there is no rest, which is different from an empty rest, and the text
    // stays as it was.
    EXPECT_EQ(DDS_String_cut_at_barI(none.data()), nullptr);
    EXPECT_EQ(none, "no bars");
}

}  // namespace
