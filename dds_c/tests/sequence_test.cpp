// The sequence rules over two families: a plain one (DDS_LongSeq) and one whose elements own
// memory (DDS_StringSeq), so that under the address and leak sanitizers every element a rule
// must finalize, and every element a copy must duplicate, shows when it is not.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dds_c/dds_sequence.h"
#include "dds_c/dds_string.h"
#include "platform/tests/leak_check.h"
#include "platform/tests/log_capture.h"

namespace {

// The macro pastes the family name onto each operation, so a template written against F::copy
// calls DDS_LongSeq_copy or DDS_StringSeq_copy. #Seq "_" joins into the text that starts that
// family's log lines, such as "DDS_LongSeq_". The last line has no semicolon because the place of
// use supplies it.
#define SEQUENCE_OPERATIONS(Seq)                                         \
    static constexpr auto initialize = Seq##_initialize;                 \
    static constexpr auto finalize = Seq##_finalize;                     \
    static constexpr auto set_maximum = Seq##_set_maximum;               \
    static constexpr auto get_length = Seq##_get_length;                 \
    static constexpr auto set_length = Seq##_set_length;                 \
    static constexpr auto ensure_length = Seq##_ensure_length;           \
    static constexpr auto get_reference = Seq##_get_reference;           \
    static constexpr auto copy_no_alloc = Seq##_copy_no_alloc;           \
    static constexpr auto copy = Seq##_copy;                             \
    static constexpr auto loan_contiguous = Seq##_loan_contiguous;       \
    static constexpr auto loan_discontiguous = Seq##_loan_discontiguous; \
    static constexpr auto unloan = Seq##_unloan;                         \
    static constexpr auto has_ownership = Seq##_has_ownership;           \
    static constexpr const char *prefix = #Seq "_"

// Elements are plain numbers, so release has nothing to do. Assigned values start at 100 and lent
// ones at 1000, so holds() cannot mistake a lent element for one that fill() wrote: index 2 gives
// 102 against 1002.
struct LongFamily {
    using Seq = DDS_LongSeq;
    using T = DDS_Long;
    SEQUENCE_OPERATIONS(DDS_LongSeq);
    static T lent(int i) { return 1000 + i; }
    static void assign(T *e, int i) { *e = 100 + i; }
    static bool holds(const T *e, int i) { return *e == 100 + i; }
    static void release(T *) {}
    static bool sameValue(const T *a, const T *b) { return *a == *b; }
};

// Each element is a pointer to a block of its own. lent() hands the caller a fresh string that
// must later go through release(), while strings written by assign() into a sequence are left for
// the sequence to finalize.
struct StringFamily {
    using Seq = DDS_StringSeq;
    using T = char *;
    SEQUENCE_OPERATIONS(DDS_StringSeq);
    static T lent(int i) { return DDS_String_dup(("lent" + std::to_string(i)).c_str()); }
    static void assign(T *e, int i) { DDS_String_replace(e, ("element" + std::to_string(i)).c_str()); }
    // The null test comes first because building a std::string from a null pointer is undefined.
    static bool holds(const T *e, int i) {
        return *e != nullptr && std::string(*e) == "element" + std::to_string(i);
    }
    // The pointer is cleared after the free so that the array does not keep the address of a freed
    // block.
    static void release(T *e) {
        DDS_String_free(*e);
        *e = nullptr;
    }
    // A copy of its own: equal text in another block.
    static bool sameValue(const T *a, const T *b) { return *a != *b && std::string(*a) == *b; }
};

// Loans of the lent array in the table state a maximum of at most this many elements, so a
// sequence is not told of room that the array lacks.
constexpr int LENT = 8;

// One case's world: the sequence under test, a second one for copies, and an array a caller
// lends (with its pointer array for discontiguous loans), freed by the fixture whatever happens.
template <class F>
struct World {
    typename F::Seq seq;
    typename F::Seq other;
    typename F::T lentBuffer[LENT];
    // Entry i points at lentBuffer[i], so a contiguous and a discontiguous loan show the same
    // elements in the same order.
    typename F::T *lentPointers[LENT];

    // Both sequences start initialized, empty and owned. A case that wants a raw record overwrites
    // the bytes in its setup, which loses no storage because nothing has been allocated yet.
    World() {
        F::initialize(&seq);
        F::initialize(&other);
        for (int i = 0; i < LENT; ++i) {
            lentBuffer[i] = F::lent(i);
            lentPointers[i] = &lentBuffer[i];
        }
    }
    ~World() {
        for (auto *s : {&seq, &other}) {
            // A loan has to be returned before finalize, which refuses a loaned buffer. The magic
            // number is tested first because the owned flag of an uninitialized record means
            // nothing: after a memset to zero it reads as false, and the record would be taken for
            // a loan.
            if (s->init_magic == DDS_SEQUENCE_MAGIC_NUMBER && !s->owned) {
                F::unloan(s);
            }
            F::finalize(s);
        }
        // Lent elements belong to this object and not to the sequence, so they are released here,
        // once no sequence refers to the array any more.
        for (auto &e : lentBuffer) {
            F::release(&e);
        }
    }

    // An owned sequence of the given capacity whose every element (also those past the
    // length) holds a value that owns memory.
    static void fill(typename F::Seq *s, int maximum, int length) {
        F::set_maximum(s, maximum);
        // get_reference is bounded by the length, so the length is raised to the full capacity
        // while the elements are written. With maximum 10 and length 8, elements 0 to 9 are
        // written and the length then drops to 8.
        F::set_length(s, maximum);
        for (int i = 0; i < maximum; ++i) {
            F::assign(F::get_reference(s, i), i);
        }
        // Shortening leaves the elements past the new length in place. They still own memory,
        // which the sequence has to release when it is resized or finalized.
        F::set_length(s, length);
    }
    // The length comes before the maximum here, the reverse of fill().
    void loanSeq(int length, int maximum) { F::loan_contiguous(&seq, lentBuffer, length, maximum); }
};

// This is the state of World::seq after the act. The result is a long so that a count, a boolean
// and a combined condition fit the same field.
struct Expected {
    long result;
    int maximum;
    int length;
    bool owned;
    // The number may exceed the length: ensure_length(5, 6) on ten filled elements leaves length 5
    // and ten kept. It is 0 for a loan, whose elements hold the lent values instead.
    int keptElements;  // elements 0.. that must hold what fill() put there
};

// Setup and act are separate so that checkCase can start the log capture between them; lines
// logged by the setup do not count.
template <class F>
struct Case {
    const char *name;
    std::function<void(World<F> &)> setup;
    std::function<long(World<F> &)> act;
    Expected expected;
    // The entries start at the operation's name, so one table serves both families:
    // "set_length:available space 4 < 5" is compared as "DDS_StringSeq_set_length:available space
    // 4 < 5" for strings.
    std::vector<std::string> log;  // every line, in order, each after the family prefix
};

// Builds the table anew for a family, since the expected text can depend on the element type. The
// refused allocation names 0x7fffffff times the element size, which is 17179869176 bytes for
// 8-byte pointers and half of that for 4-byte numbers.
template <class F>
std::vector<Case<F>> sequenceCases() {
    using W = World<F>;
    // For cases that start from the empty owned sequences World leaves behind.
    auto none = [](W &) {};
    // Each entry gives a name, the setup, the act, then result, maximum, length, ownership and
    // kept elements, then the log. A refused call is expected to leave the sequence as the setup
    // made it, so its row repeats the setup's numbers: fill(4, 1) followed by set_length(5) still
    // expects maximum 4, length 1 and four kept elements.
    return {
        {"random bytes read as empty owned",
         [](W &w) { memset(&w.seq, 0xA5, sizeof w.seq); },
         [](W &w) { return F::get_length(&w.seq); },
         {0, 0, 0, true, 0},
         {"get_length:ERROR: sequence not initialized\n"}},
        {"zero bytes are not a loan",
         [](W &w) { memset(&w.seq, 0, sizeof w.seq); },
         [](W &w) { return F::has_ownership(&w.seq); },
         {1, 0, 0, true, 0},
         {"has_ownership:ERROR: sequence not initialized\n"}},
        {"set_maximum 0 finalizes every element",
         [](W &w) { W::fill(&w.seq, 3, 3); },
         [](W &w) { return F::set_maximum(&w.seq, 0); },
         {1, 0, 0, true, 0},
         {}},
        {"finalize is set_maximum 0 under its own name",
         [](W &w) { w.loanSeq(2, 4); },
         [](W &w) { return F::finalize(&w.seq); },
         {0, 4, 2, false, 0},
         {"finalize:!assert buffer must not be loaned\n"}},
        {"set_maximum to the same maximum changes nothing",
         [](W &w) { W::fill(&w.seq, 4, 3); },
         [](W &w) {
             // The buffer's address is noted first, so that a result of 1 means both that the call
             // succeeded and that the storage was not replaced by an equal block.
             auto *before = w.seq.contiguous_buffer;
             return F::set_maximum(&w.seq, 4) && w.seq.contiguous_buffer == before;
         },
         {1, 4, 3, true, 4},
         {}},
        {"set_maximum on a loan fails before comparing",
         [](W &w) { w.loanSeq(2, 4); },
         [](W &w) { return F::set_maximum(&w.seq, 4); },
         {0, 4, 2, false, 0},
         {"set_maximum:!assert buffer must not be loaned\n"}},
        {"set_maximum refuses a negative maximum",
         [](W &w) { W::fill(&w.seq, 2, 2); },
         [](W &w) { return F::set_maximum(&w.seq, -1); },
         {0, 2, 2, true, 2},
         {"set_maximum:!assert max size must be positive\n"}},
        {"shrinking keeps the first elements and finalizes all old ones",
         [](W &w) { W::fill(&w.seq, 10, 8); },
         [](W &w) { return F::set_maximum(&w.seq, 5); },
         {1, 5, 5, true, 5},
         {}},
        {"growing keeps the elements in use",
         [](W &w) { W::fill(&w.seq, 3, 2); },
         [](W &w) { return F::set_maximum(&w.seq, 6); },
         {1, 6, 2, true, 2},
         {}},
        {"an array too large for the heap is refused, the sequence kept",
         [](W &w) { W::fill(&w.seq, 2, 1); },
         [](W &w) { return F::set_maximum(&w.seq, 0x7fffffff); },
         {0, 2, 1, true, 2},
         {"set_maximum:!malloc " + std::to_string(0x7fffffffUL * sizeof(typename F::T)) + " bytes\n"}},
        {"set_length past the maximum",
         [](W &w) { W::fill(&w.seq, 4, 1); },
         [](W &w) { return F::set_length(&w.seq, 5); },
         {0, 4, 1, true, 4},
         {"set_length:available space 4 < 5\n"}},
        {"set_length negative",
         [](W &w) { W::fill(&w.seq, 4, 1); },
         [](W &w) { return F::set_length(&w.seq, -1); },
         {0, 4, 1, true, 4},
         {"set_length:available space 4 < -1\n"}},
        {"lengthening again exposes the old elements",
         [](W &w) { W::fill(&w.seq, 4, 1); },
         [](W &w) { return F::set_length(&w.seq, 4); },
         {1, 4, 4, true, 4},
         {}},
        {"get_reference is bounded by the length",
         [](W &w) { W::fill(&w.seq, 6, 3); },
         [](W &w) { return F::get_reference(&w.seq, 3) == nullptr; },
         {1, 6, 3, true, 6},
         {"get_reference:!assert index out of bounds\n"}},
        {"an empty loan of no buffer, then unloan",
         none,
         [](W &w) {
             // The steps run left to right and stop at the first that fails, so 1 means that the
             // loan was accepted, the sequence then did not own its buffer, and the unloan
             // succeeded.
             return F::loan_contiguous(&w.seq, nullptr, 0, 0) && !F::has_ownership(&w.seq) &&
                    F::unloan(&w.seq);
         },
         {1, 0, 0, true, 0},
         {}},
        {"a loan needs an empty sequence",
         [](W &w) { W::fill(&w.seq, 4, 0); },
         [](W &w) { return F::loan_contiguous(&w.seq, w.lentBuffer, 1, 2); },
         {0, 4, 0, true, 0},
         {"loan_contiguous:!assert max size must be 0\n"}},
        {"a finalized sequence accepts a loan",
         [](W &w) {
             // Finalizing brings the maximum back to 0, which is what a loan requires. The case
             // above shows that length 0 alone is not enough while the maximum is still 4.
             W::fill(&w.seq, 4, 2);
             F::finalize(&w.seq);
         },
         [](W &w) { return F::loan_contiguous(&w.seq, w.lentBuffer, 3, LENT); },
         {1, LENT, 3, false, 0},
         {}},
        {"a loan refuses negative arguments",
         none,
         [](W &w) { return F::loan_contiguous(&w.seq, w.lentBuffer, -1, 2); },
         {0, 0, 0, true, 0},
         {"loan_contiguous:!assert negative argument\n"}},
        {"a loan's length fits its maximum",
         none,
         [](W &w) { return F::loan_discontiguous(&w.seq, w.lentPointers, 3, 2); },
         {0, 0, 0, true, 0},
         {"loan_discontiguous:available space 2 < 3\n"}},
        {"a loan of capacity needs a buffer",
         none,
         [](W &w) { return F::loan_contiguous(&w.seq, nullptr, 0, 1); },
         {0, 0, 0, true, 0},
         {"loan_contiguous:!assert NULL buffer can't have non-zero maximum\n"}},
        {"unloan of an owned sequence",
         [](W &w) { W::fill(&w.seq, 2, 2); },
         [](W &w) { return F::unloan(&w.seq); },
         {0, 2, 2, true, 2},
         {"unloan:!assert buffer must be loaned\n"}},
        {"unloan of a zero-filled record initializes it first",
         [](W &w) {
             // With zero magic and owned false the record resembles a loan. Unloan initializes it
             // first, which makes it owned, and then refuses it for not being loaned; hence two
             // log lines and an owned result.
             memset(&w.seq, 0, sizeof w.seq);
             w.seq.owned = DDS_BOOLEAN_FALSE;
         },
         [](W &w) { return F::unloan(&w.seq); },
         {0, 0, 0, true, 0},
         {"unloan:ERROR: sequence not initialized\n", "unloan:!assert buffer must be loaned\n"}},
        {"unloan keeps the read tokens and the lent elements",
         [](W &w) {
             // The token is given the address of the second sequence merely as a recognizable
             // value to compare after the unloan.
             w.loanSeq(2, 4);
             w.seq.read_token1 = &w.other;
         },
         [](W &w) { return F::unloan(&w.seq) && w.seq.read_token1 == &w.other; },
         {1, 0, 0, true, 0},
         {}},
        {"copy takes the source's maximum",
         [](W &w) { W::fill(&w.other, 10, 3); },
         [](W &w) { return F::copy(&w.seq, &w.other) == &w.seq; },
         {1, 10, 3, true, 3},
         {}},
        {"copy into a loan is refused",
         [](W &w) {
             // The loan has room for eight elements and the source holds three, so the refusal can
             // come only from ownership and not from lack of space. The logged line carries the
             // name copy_no_alloc, although copy was called.
             W::fill(&w.other, 3, 3);
             w.loanSeq(0, LENT);
         },
         [](W &w) { return F::copy(&w.seq, &w.other) != nullptr; },
         {0, LENT, 0, false, 0},
         {"copy_no_alloc:ERROR: Sequence does not own element buffer\n"}},
        {"copy out of a discontiguous loan lands in owned storage",
         [](W &w) { F::loan_discontiguous(&w.other, w.lentPointers, 3, LENT); },
         [](W &w) {
             // Ownership and a non-null buffer are established before element 2 is read. For
             // strings sameValue also demands a different block, so a copy that merely took over
             // the lent pointer fails.
             return F::copy(&w.seq, &w.other) != nullptr && F::has_ownership(&w.seq) &&
                    w.seq.contiguous_buffer != nullptr &&
                    F::sameValue(&w.seq.contiguous_buffer[2], &w.lentBuffer[2]);
         },
         {1, LENT, 3, true, 0},
         {}},
        {"copy_no_alloc never allocates",
         [](W &w) {
             // The source has three elements and the destination room for two, so the copy is
             // refused. The destination stays owned, with maximum 2 and length 0.
             W::fill(&w.other, 3, 3);
             W::fill(&w.seq, 2, 0);
         },
         [](W &w) { return F::copy_no_alloc(&w.seq, &w.other); },
         {0, 2, 0, true, 0},
         {"set_length:available space 2 < 3\n", "copy_no_allocI:available space 2 < 3\n"}},
        {"copy from a record never initialized reads it as empty and leaves it",
         [](W &w) {
             // The destination keeps its three slots and their contents, but its length becomes 0
             // because the source counts as empty. The act also checks that the source's magic is
             // still 0, so the copy did not initialize its source.
             W::fill(&w.seq, 3, 3);
             memset(&w.other, 0, sizeof w.other);
         },
         [](W &w) { return F::copy(&w.seq, &w.other) != nullptr && w.other.init_magic == 0; },
         {1, 3, 0, true, 3},
         {"get_length:ERROR: sequence not initialized\n"}},
        {"copy names a missing source",
         none,
         [](W &w) { return F::copy(&w.seq, nullptr) != nullptr; },
         {0, 0, 0, true, 0},
         {"copy:ERROR: Bad parameter: src\n"}},
        {"ensure_length needs a length within the maximum",
         none,
         [](W &w) { return F::ensure_length(&w.seq, 5, 3); },
         {0, 0, 0, true, 0},
         {"ensure_length:available space 5 < 3\n"}},
        {"ensure_length grows to the given maximum",
         none,
         [](W &w) { return F::ensure_length(&w.seq, 5, 8); },
         {1, 8, 5, true, 0},
         {"ensure_length:memory allocation: original 0, new 8\n"}},
        {"ensure_length never shrinks",
         [](W &w) { W::fill(&w.seq, 10, 1); },
         [](W &w) { return F::ensure_length(&w.seq, 5, 6); },
         {1, 10, 5, true, 10},
         {}},
        {"ensure_length within a loan only sets the length",
         [](W &w) { w.loanSeq(0, 6); },
         [](W &w) { return F::ensure_length(&w.seq, 5, 8); },
         {1, 6, 5, false, 0},
         {}},
        {"ensure_length beyond a loan",
         [](W &w) { w.loanSeq(0, 6); },
         [](W &w) { return F::ensure_length(&w.seq, 7, 8); },
         {0, 6, 0, false, 0},
         {"ensure_length:ERROR: Sequence does not own element buffer\n"}},
        {"a NULL sequence",
         none,
         [](W &) { return F::get_length(nullptr); },
         {0, 0, 0, true, 0},
         {"get_length:ERROR: Bad parameter: self\n"}},
    };
}

// Runs one case in a World of its own, so no state passes from one case to the next.
template <class F>
void checkCase(const Case<F> &c) {
    World<F> w;
    c.setup(w);
    // Capture starts after the setup, so the lines compared below come from the act alone.
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_EQ(c.act(w), c.expected.result);
    std::vector<std::string> log;
    for (const std::string &line : c.log) {
        log.push_back(F::prefix + line);
    }
    // The vectors are compared whole, so an extra line or a changed order fails as surely as an
    // absent one.
    EXPECT_EQ(capture.lines(), log);
    // This also holds for cases that began with raw bytes: the operation must have initialized the
    // record on the way.
    EXPECT_EQ(w.seq.init_magic, static_cast<DDS_UnsignedLong>(DDS_SEQUENCE_MAGIC_NUMBER));
    // The fields are read directly because an accessor initializes a raw record and logs, which
    // would hide the state the act left.
    EXPECT_EQ(w.seq.maximum, c.expected.maximum);
    EXPECT_EQ(w.seq.length, c.expected.length);
    EXPECT_EQ(w.seq.owned != 0, c.expected.owned);
    // An assertion that ends the function here keeps the loop below from reading past the storage
    // when the maximum is too small.
    ASSERT_GE(w.seq.maximum, c.expected.keptElements);
    for (int i = 0; i < c.expected.keptElements; ++i) {
        // The buffer is indexed directly since get_reference would refuse kept elements past the
        // length, such as 1 to 3 of a sequence of maximum 4 and length 1.
        EXPECT_TRUE(F::holds(&w.seq.contiguous_buffer[i], i)) << "element " << i;
    }
}

template <class F>
void runSequenceCases() {
    // Checked only while nothing has leaked: a leak is reported again by every later check.
    bool leakCheck = !leakedSinceLastCheck();
    for (const Case<F> &c : sequenceCases<F>()) {
        SCOPED_TRACE(c.name);
        // The case's World is destroyed before this returns, so a block that is still lost at the
        // check below was lost by this case.
        checkCase(c);
        if (leakCheck && leakedSinceLastCheck()) {
            ADD_FAILURE() << "memory leaked";
            // After the first leak the check is switched off, so that later cases are not blamed
            // for it; their other expectations still run.
            leakCheck = false;
        }
    }
}

TEST(SequenceTest, RulesOfAPlainFamily) {
    runSequenceCases<LongFamily>();
}

// Here each slot holds a heap block, so an element that is dropped without being finalized shows
// up as a leak even if the array itself was freed.
TEST(SequenceTest, RulesOfAFamilyWhoseElementsOwnMemory) {
    runSequenceCases<StringFamily>();
}

// Seq_get returns by value; out of range it reports and stands element 0 in, or zero when
// there is no storage at all.
TEST(SequenceTest, GetByValue) {
    DDS_LongSeq seq = DDS_SEQUENCE_INITIALIZER;
    DDS_Long lent[3] = {7, 8, 9};
    // The pointers run in reverse, so element 0 is 9 and element 1 is 8. A read past the length
    // that followed pointers[2] would give 7, which tells it apart from the expected 9.
    DDS_Long *pointers[3] = {&lent[2], &lent[1], &lent[0]};
    LogCapture capture(&QAVLog_g_maskDds);
    // The sequence has no storage at this point, so index 0 is already out of bounds and the
    // answer is zero.
    EXPECT_EQ(DDS_LongSeq_get(&seq, 0), 0);
    ASSERT_TRUE(DDS_LongSeq_loan_discontiguous(&seq, pointers, 2, 3));
    EXPECT_EQ(DDS_LongSeq_get(&seq, 1), 8);
    EXPECT_EQ(DDS_LongSeq_get(&seq, 2), 9);  // past the length: element 0
    EXPECT_EQ(DDS_LongSeq_get(nullptr, 0), 0);
    // Three lines for the three bad calls, in call order; the valid read of element 1 adds none.
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"DDS_LongSeq_get:!assert index out of bounds\n",
                                                         "DDS_LongSeq_get:!assert index out of bounds\n",
                                                         "DDS_LongSeq_get:ERROR: Bad parameter: self\n"}));
    EXPECT_TRUE(DDS_LongSeq_unloan(&seq));
}

// The logged failures name loan_contiguous, so from_array passes through a loan of the array, yet
// the sequence must end up owning its storage with a copy of the octets.
TEST(SequenceTest, OctetSequenceFromArray) {
    const DDS_Octet octets[3] = {1, 2, 3};
    struct FromArray {
        const char *name;
        const DDS_Octet *array;
        DDS_Long length;
        DDS_Boolean result;
        DDS_Long expectedLength;
        // With a single sequence type in play the lines are written out in full, with no prefix to
        // add.
        std::vector<std::string> log;
    };
    const FromArray cases[] = {
        {"three octets", octets, 3, DDS_BOOLEAN_TRUE, 3, {}},
        {"no array, no octets", nullptr, 0, DDS_BOOLEAN_TRUE, 0, {}},
        {"no array for three octets",
         nullptr,
         3,
         DDS_BOOLEAN_FALSE,
         0,
         {"DDS_OctetSeq_loan_contiguous:!assert NULL buffer can't have non-zero maximum\n",
          "DDS_OctetSeq_from_array:ERROR: Failed to set loan contiguous array\n"}},
        {"a negative length",
         octets,
         -1,
         DDS_BOOLEAN_FALSE,
         0,
         {"DDS_OctetSeq_loan_contiguous:!assert negative argument\n",
          "DDS_OctetSeq_from_array:ERROR: Failed to set loan contiguous array\n"}},
    };
    for (const FromArray &c : cases) {
        SCOPED_TRACE(c.name);
        DDS_OctetSeq seq = DDS_SEQUENCE_INITIALIZER;
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_EQ(DDS_OctetSeq_from_array(&seq, c.array, c.length), c.result);
        EXPECT_EQ(capture.lines(), c.log);
        EXPECT_EQ(DDS_OctetSeq_get_length(&seq), c.expectedLength);
        // Expected after failures too: a refused array leaves an empty owned sequence and not a
        // half-made loan.
        EXPECT_TRUE(DDS_OctetSeq_has_ownership(&seq));
        // The second bound keeps the loop inside the storage even if the sequence came out smaller
        // than expected.
        for (DDS_Long i = 0; i < c.expectedLength && i < DDS_OctetSeq_get_maximum(&seq); ++i) {
            EXPECT_EQ(seq.contiguous_buffer[i], c.array[i]);
        }
        // The buffer must differ from the caller's array, or the octets were not copied. With no
        // array both pointers may be null, so that case is exempt.
        EXPECT_TRUE(seq.contiguous_buffer != c.array || c.array == nullptr);
        DDS_OctetSeq_finalize(&seq);
    }
}

}  // namespace
