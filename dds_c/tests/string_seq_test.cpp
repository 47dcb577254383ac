// String sequences: the delimited text form in both directions, the environment-or-file
// reader, and the element tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dds_c/dds_string_seq.h"
#include "dds_c/tests/scratch_directory_fixture.h"
#include "platform/osapi/heap_test_support.h"
#include "platform/tests/log_capture.h"

namespace {

// The heap refuses every allocation while the guard lives.
class FailingHeap {
public:
    // The allocator is set for the whole process, not for one object, so the guard should span
    // just the call under test.
    FailingHeap() { QAVOsapiHeap_setSystemAllocator(&kSystem); }
    ~FailingHeap() { QAVOsapiHeap_setSystemAllocator(nullptr); }
    // Not copyable: the destructor of a copy would lift the failure while the original guard still
    // lives.
    FailingHeap(const FailingHeap &) = delete;
    FailingHeap &operator=(const FailingHeap &) = delete;

private:
    static void *allocate(size_t) { return nullptr; }
    static void *reallocate(void *, size_t) { return nullptr; }
    // Freeing still works, so blocks allocated before the guard can be released while it lives.
    static constexpr QAVOsapiHeapSystemAllocator kSystem = {allocate, reallocate, free};
};

// An owned or loaned sequence released on every path.
struct StringSeq {
    DDS_StringSeq seq = DDS_SEQUENCE_INITIALIZER;
    StringSeq() = default;
    // Length and maximum both become the number of strings, so tests can tell later growth from
    // the starting size. A nullptr in the list stays a NULL element.
    explicit StringSeq(const std::vector<const char *> &strings) {
        EXPECT_TRUE(DDS_StringSeq_ensure_length(&seq, static_cast<DDS_Long>(strings.size()),
                                                static_cast<DDS_Long>(strings.size())));
        // A failed EXPECT does not stop the constructor, so the loop is also bounded by the length
        // the sequence really got.
        for (size_t i = 0; i < strings.size() && i < static_cast<size_t>(seq.length); ++i) {
            seq.contiguous_buffer[i] = DDS_String_dup(strings[i]);
        }
    }
    ~StringSeq() {
        // Finalizing releases the strings of an owned sequence. With a loan the strings and the
        // array belong to the caller, so the sequence just lets go of them.
        if (seq.owned) {
            DDS_StringSeq_finalize(&seq);
        } else {
            DDS_StringSeq_unloan(&seq);
        }
    }
    std::vector<std::string> elements() {
        std::vector<std::string> out;
        for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&seq); ++i) {
            const char *s = DDS_StringSeq_get(&seq, i);
            // A marker text keeps a NULL element distinct from an empty string in comparisons.
            out.push_back(s == nullptr ? "<NULL>" : s);
        }
        return out;
    }
};

// A separator at the end closes the last token and opens no new one: "a," gives one token and ","
// gives one empty token. At the start or in the middle an empty token is kept. NULL and "" both
// succeed with no tokens.
TEST(StringSeqDelimited, SplittingFollowsTheTokenRules) {
    struct Case {
        const char *text;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"udpv4,shmem", {"udpv4", "shmem"}},
        {"a,", {"a"}},
        {",", {""}},
        {",a", {"", "a"}},
        {"a,,b", {"a", "", "b"}},
        {"", {}},
        {nullptr, {}},
        {"one", {"one"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "NULL" : c.text);
        StringSeq seq;
        ASSERT_EQ(DDS_StringSeq_from_delimited_string(&seq.seq, c.text, ','), DDS_RETCODE_OK);
        EXPECT_EQ(seq.elements(), c.tokens);
        EXPECT_EQ(DDS_StringSeq_get_maximum(&seq.seq), static_cast<DDS_Long>(c.tokens.size()))
            << "an empty owned sequence grows to exactly the token count";
    }
}

TEST(StringSeqDelimited, SplittingKeepsALargerMaximumAndReusesElements) {
    // Five elements against three tokens: the maximum must stay 5 while the length drops to 3, and
    // the old texts must be fully replaced by both shorter and equal ones.
    StringSeq seq({"old0", "old1", "old2", "old3", "old4"});
    ASSERT_EQ(DDS_StringSeq_from_delimited_string(&seq.seq, "x|yy|zzz", '|'), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_StringSeq_get_maximum(&seq.seq), 5);
    EXPECT_EQ(seq.elements(), (std::vector<std::string>{"x", "yy", "zzz"}));

    ASSERT_EQ(DDS_StringSeq_from_delimited_string(&seq.seq, "", '|'), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_StringSeq_get_length(&seq.seq), 0);
    EXPECT_EQ(DDS_StringSeq_get_maximum(&seq.seq), 5) << "an empty text keeps the maximum";
}

TEST(StringSeqDelimited, TokensAroundTheWorkingBufferSizeAreStoredWhole) {
    // Just below 4096, exactly at it and well above it. The short tokens on either side show that
    // the long one neither swallows nor shifts its neighbours.
    for (size_t length : {size_t{4095}, size_t{4096}, size_t{5000}}) {
        SCOPED_TRACE(length);
        const std::string longToken(length, 'q');
        const std::string text = "a," + longToken + ",b";
        StringSeq seq;
        ASSERT_EQ(DDS_StringSeq_from_delimited_string(&seq.seq, text.c_str(), ','), DDS_RETCODE_OK);
        EXPECT_EQ(seq.elements(), (std::vector<std::string>{"a", longToken, "b"}));
    }
}

TEST(StringSeqDelimited, ATokenThatCannotBeAllocatedFailsWithOutOfResources) {
    // Built before the heap starts to fail, as its own strings need memory too.
    StringSeq seq({"x"});
    LogCapture capture(&QAVLog_g_maskDds);
    {
        // The inner scope ends the guard before the checks, so that these run with a working heap.
        // "replacement" is longer than the "x" in place, so storing it needs an allocation.
        FailingHeap heap;
        EXPECT_EQ(DDS_StringSeq_from_delimited_string(&seq.seq, "replacement", ','),
                  DDS_RETCODE_OUT_OF_RESOURCES);
    }
    EXPECT_TRUE(capture.contains("DDS_StringSeq_from_delimited_string:ERROR: Out of resources for token\n"))
        << capture.text();
    EXPECT_EQ(seq.elements(), (std::vector<std::string>{"x"})) << "the old string stays";
}

// A loaned sequence's strings belong to the caller; only as many characters as a string
// already holds may be written into it.
class StringSeqLoan : public ::testing::Test {
protected:
    // Seven characters fit here and three in the string below, each with its terminator. The
    // contents matter as well as the sizes, since the text already held sets the limit.
    char first_[8] = "1234567";
    char second_[4] = "abc";
    char *buffer_[2] = {first_, second_};
    // Declared after the buffers and so destroyed before them: the loan ends while the caller's
    // memory still exists.
    StringSeq seq_;
    // Length 0 and maximum 2: both slots are available but none is in use yet.
    void SetUp() override { ASSERT_TRUE(DDS_StringSeq_loan_contiguous(&seq_.seq, buffer_, 0, 2)); }
};

TEST_F(StringSeqLoan, TokensThatFitAreCopiedIntoTheCallersStrings) {
    // "udpv4" needs five of the seven characters, and "shm" exactly the three that "abc" holds.
    ASSERT_EQ(DDS_StringSeq_from_delimited_string(&seq_.seq, "udpv4,shm", ','), DDS_RETCODE_OK);
    EXPECT_EQ(seq_.elements(), (std::vector<std::string>{"udpv4", "shm"}));
    EXPECT_EQ(buffer_[0], first_) << "the caller's strings are written in place";
    EXPECT_EQ(buffer_[1], second_);
}

TEST_F(StringSeqLoan, ATokenLongerThanTheCallersStringIsRefusedBeforeAnythingIsWritten) {
    LogCapture capture(&QAVLog_g_maskDds);
    // "ab" would fit the first string, but "shmem" has five characters against three. The first
    // string must still be untouched, so all tokens are measured before any is written.
    ASSERT_EQ(DDS_StringSeq_from_delimited_string(&seq_.seq, "ab,shmem", ','), DDS_RETCODE_OUT_OF_RESOURCES);
    EXPECT_TRUE(
        capture.contains("DDS_StringSeq_from_delimited_string:ERROR: loaned string of element 1 holds "
                         "fewer than 5 characters\n"))
        << capture.text();
    EXPECT_STREQ(first_, "1234567") << "no token is written when one does not fit";
    EXPECT_STREQ(second_, "abc");
    EXPECT_EQ(DDS_StringSeq_get_length(&seq_.seq), 0) << "the length is put back";
}

TEST_F(StringSeqLoan, MoreTokensThanSlotsFail) {
    LogCapture capture(&QAVLog_g_maskDds);
    // Three tokens need three slots. An owned sequence would grow, but a loaned one cannot replace
    // the caller's array, so the maximum stays 2.
    ASSERT_EQ(DDS_StringSeq_from_delimited_string(&seq_.seq, "x,y,z", ','), DDS_RETCODE_OUT_OF_RESOURCES);
    EXPECT_TRUE(capture.contains(
        "DDS_StringSeq_from_delimited_string:ERROR: error setting x,y,z sequence length to 3\n"))
        << capture.text();
    EXPECT_EQ(DDS_StringSeq_get_maximum(&seq_.seq), 2);
}

// The size includes the terminator: "a,,bc" is five characters, so 6 octets are enough and 5 are
// not. Whenever joining fails in these cases, the buffer is left holding an empty string, not a
// partial list.
TEST(StringSeqDelimited, JoiningWritesTheListOrTheEmptyString) {
    struct Case {
        std::vector<const char *> strings;
        DDS_UnsignedLong size;
        DDS_ReturnCode_t result;
        std::string text;
        std::string message;  // empty: none expected
    };
    const Case cases[] = {
        {{"a", "", "bc"}, 16, DDS_RETCODE_OK, "a,,bc", ""},
        {{"a", "", "bc"}, 6, DDS_RETCODE_OK, "a,,bc", ""},
        {{"a", "", "bc"},
         5,
         DDS_RETCODE_OUT_OF_RESOURCES,
         "",
         "DDS_StringSeq_to_delimited_string:available space 5 < 6\n"},
        {{}, 1, DDS_RETCODE_OK, "", ""},
        {{"a", nullptr, "c"},
         16,
         DDS_RETCODE_BAD_PARAMETER,
         "",
         "DDS_StringSeq_to_delimited_string:ERROR: Bad parameter: NULL string\n"},
        {{"abc"}, 16, DDS_RETCODE_OK, "abc", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.strings.size() << " strings into " << c.size << " octets");
        StringSeq seq(c.strings);
        LogCapture capture(&QAVLog_g_maskDds);
        char buffer[32];
        // Filled with a marker so that a missing terminator or a write past the end shows up.
        memset(buffer, 'X', sizeof(buffer));
        EXPECT_EQ(DDS_StringSeq_to_delimited_string(&seq.seq, buffer, c.size, ','), c.result);
        // Bounded by the buffer, because a join that wrote no terminator would leave nothing for
        // strlen to stop at.
        EXPECT_EQ(std::string(buffer, strnlen(buffer, sizeof(buffer))), c.text);
        // Reads the octet just after the given size, so the sizes in the table must stay below the
        // 32 of the buffer.
        EXPECT_EQ(buffer[c.size], 'X') << "nothing is written past the given size";
        if (!c.message.empty()) {
            EXPECT_TRUE(capture.contains(c.message)) << capture.text();
        }
    }
}

TEST(StringSeqDelimited, JoiningRefusesABufferWithoutRoom) {
    StringSeq seq({"a"});
    char buffer[4] = "zz";
    // With size 0 there is no room even for a terminator, so the buffer keeps "zz". This differs
    // from a list that is merely too long, where the text is emptied.
    EXPECT_EQ(DDS_StringSeq_to_delimited_string(&seq.seq, buffer, 0, ','), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_STREQ(buffer, "zz");
    EXPECT_EQ(DDS_StringSeq_to_delimited_string(&seq.seq, nullptr, 4, ','), DDS_RETCODE_BAD_PARAMETER);
}

TEST(StringSeqElements, NullEmptyAndEquality) {
    StringSeq withNull({"a", nullptr});
    StringSeq withEmpty({"a", ""});
    StringSeq plain({"a", "b"});
    EXPECT_TRUE(DDS_StringSeq_has_null_elementI(&withNull.seq));
    EXPECT_FALSE(DDS_StringSeq_has_null_elementI(&withEmpty.seq));
    EXPECT_TRUE(DDS_StringSeq_has_empty_elementI(&withEmpty.seq));
    EXPECT_FALSE(DDS_StringSeq_has_empty_elementI(&plain.seq));
    // A NULL element is not an empty one; the two tests never stand in for each other.
    EXPECT_FALSE(DDS_StringSeq_has_empty_elementI(&withNull.seq));

    struct Case {
        std::vector<const char *> a, b;
        bool equal;
    };
    // Two NULL elements in the same place are equal, while NULL against a string is not, whichever
    // side it is on. The {"ab"} and {"a"} pair rules out a comparison that stops at the shorter
    // text.
    const Case cases[] = {
        {{nullptr, "a"}, {nullptr, "a"}, true},
        {{"a"}, {nullptr}, false},
        {{nullptr}, {"a"}, false},
        {{}, {}, true},
        {{"a"}, {"a", "b"}, false},
        {{"ab"}, {"a"}, false},
        {{"a", "b"}, {"a", "b"}, true},
    };
    for (const Case &c : cases) {
        StringSeq a(c.a);
        StringSeq b(c.b);
        EXPECT_EQ(DDS_StringSeq_equalsI(&a.seq, &b.seq), c.equal ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE)
            << a.elements().size() << " vs " << b.elements().size();
    }
}

// Runs in a fresh temporary working directory and puts back the directory and the variable.
class StringSeqEnvironment : public ScratchDirectoryFixture {
protected:
    // Serves both as the name of the variable and as the name of the file in the working
    // directory, so a test chooses the source by what it creates.
    static constexpr const char *kName = "VORN_STRSEQ_TEST_PEERS";
    StringSeqEnvironment() : ScratchDirectoryFixture(kName, "strseq-env") {}
};

TEST_F(StringSeqEnvironment, NeitherVariableNorFileGivesNoDataAndLeavesTheSequence) {
    // Starts with an element, so that a reader that cleared the sequence before finding a source
    // would be noticed.
    StringSeq seq({"kept"});
    EXPECT_EQ(DDS_StringSeq_from_environment_variable_or_file(&seq.seq, kName, kName, ',', ';'),
              DDS_RETCODE_NO_DATA);
    EXPECT_EQ(seq.elements(), (std::vector<std::string>{"kept"}));
}

TEST_F(StringSeqEnvironment, TheVariableIsSplitAsItStands) {
    // Only the comma separates here. The colons, slashes and the "1@" in front of the second entry
    // are ordinary text and remain in the tokens.
    setenv(kName, "builtin.udpv4://239.255.0.1,1@builtin.shmem://", 1);
    StringSeq seq;
    ASSERT_EQ(DDS_StringSeq_from_environment_variable_or_file(&seq.seq, kName, kName, ',', ';'),
              DDS_RETCODE_OK);
    EXPECT_EQ(seq.elements(),
              (std::vector<std::string>{"builtin.udpv4://239.255.0.1", "1@builtin.shmem://"}));
}

TEST_F(StringSeqEnvironment, AFileInTheWorkingDirectoryWinsWithCommentsAndBlanksCollapsed) {
    // Set as well as the file, so that the result shows which of the two is preferred.
    setenv(kName, "from-variable", 1);
    {
        // The inner block closes the file, which flushes its contents before the reader opens it.
        std::ofstream file(kName);
        // A comment runs from ';' to the end of its line. Line ends, blanks and commas then act as
        // one separator however many stand together, so ",,  " yields no empty token and the line
        // with just a comment yields nothing.
        file << "udpv4://10.0.0.1 ; first\n\tshmem://,,  \n; none here\n\nudpv4://10.0.0.2\n";
    }
    StringSeq seq;
    ASSERT_EQ(DDS_StringSeq_from_environment_variable_or_file(&seq.seq, kName, kName, ',', ';'),
              DDS_RETCODE_OK);
    EXPECT_EQ(seq.elements(), (std::vector<std::string>{"udpv4://10.0.0.1", "shmem://", "udpv4://10.0.0.2"}));
}

TEST_F(StringSeqEnvironment, AValueThatCannotBeStoredGivesNoDataWithAWarning) {
    setenv(kName, "x,y,z", 1);
    // One slot for the three tokens of "x,y,z". The loan cannot grow, so the split is bound to
    // fail.
    char *slots[1] = {nullptr};
    StringSeq seq;
    ASSERT_TRUE(DDS_StringSeq_loan_contiguous(&seq.seq, slots, 0, 1));
    LogCapture capture(&QAVLog_g_maskDds);
    // No file name is given, so the variable is the one source. The failure to store is reported
    // as no data, and just the log tells it apart from a variable that is not set.
    EXPECT_EQ(DDS_StringSeq_from_environment_variable_or_file(&seq.seq, kName, nullptr, ',', ';'),
              DDS_RETCODE_NO_DATA);
    EXPECT_TRUE(
        capture.contains(std::string("DDS_StringSeq_from_environment_variable_or_file:ERROR: Failed to "
                                     "copy ") +
                         kName + "\n"))
        << capture.text();
}

}  // namespace
