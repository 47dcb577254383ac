// ShapeTypeSeq: elements that own their colour buffers, and loans of a reader's samples.

#include <gtest/gtest.h>

#include <string>

#include "app/shape_type/shape_type.h"
#include "platform/tests/log_capture.h"

namespace {

// An initialized sequence finalized on destruction.
struct Seq {
    // The sequence is a plain C structure, so it must be initialized before the first call on it,
    // and the destructor pairs this with a finalize.
    Seq() { ShapeTypeSeq_initialize(&seq); }
    ~Seq() {
        // A test that stops at a failed ASSERT can leave a loan in place. The borrowed buffer is
        // handed back first, so that finalize works on a sequence that owns what it holds.
        if (!ShapeTypeSeq_has_ownership(&seq)) {
            ShapeTypeSeq_unloan(&seq);
        }
        ShapeTypeSeq_finalize(&seq);
    }
    // A copied Seq would hold the same buffer pointers, and both destructors would finalize them.
    Seq(const Seq &) = delete;
    Seq &operator=(const Seq &) = delete;
    ShapeTypeSeq seq;
};

// ASSERT_* returns from the enclosing function, which must be void. A failure here ends the helper
// alone, and the calling test goes on.
void ShapeTypeSeqTest_fill(ShapeTypeSeq *seq, int count) {
    ASSERT_TRUE(ShapeTypeSeq_set_maximum(seq, count));
    ASSERT_TRUE(ShapeTypeSeq_set_length(seq, count));
    for (int i = 0; i < count; ++i) {
        ShapeType *e = ShapeTypeSeq_get_reference(seq, i);
        // Elements made by the growth start with an empty colour buffer of their own, not a null
        // pointer, so the text can be written straight into it.
        ASSERT_NE(e->color, nullptr);
        EXPECT_STREQ(e->color, "");
        EXPECT_EQ(e->x, 0);
        std::string color = "C" + std::to_string(i);
        // The extra character is the terminating null: for "C3", three characters are copied.
        std::copy(color.c_str(), color.c_str() + color.size() + 1, e->color);
        e->x = i;
    }
}

TEST(ShapeTypeSeq, ElementsKeepTheirOwnColoursThroughGrowthShrinkageAndCopies) {
    Seq a, b;
    ShapeTypeSeqTest_fill(&a.seq, 4);
    // Shrinking keeps the first elements and cuts the length.
    ASSERT_TRUE(ShapeTypeSeq_set_maximum(&a.seq, 2));
    EXPECT_EQ(ShapeTypeSeq_get_length(&a.seq), 2);
    EXPECT_STREQ(ShapeTypeSeq_get_reference(&a.seq, 1)->color, "C1");
    // Growing keeps them and gives the new elements buffers of their own.
    ASSERT_TRUE(ShapeTypeSeq_set_maximum(&a.seq, 5));
    ASSERT_TRUE(ShapeTypeSeq_set_length(&a.seq, 5));
    EXPECT_STREQ(ShapeTypeSeq_get_reference(&a.seq, 0)->color, "C0");
    EXPECT_NE(ShapeTypeSeq_get_reference(&a.seq, 4)->color, nullptr);
    // Back to the two elements filled by the helper, so that the copy below has "C0" and "C1" to
    // carry over.
    ASSERT_TRUE(ShapeTypeSeq_set_length(&a.seq, 2));

    ASSERT_EQ(ShapeTypeSeq_copy(&b.seq, &a.seq), &b.seq);
    ShapeType *copied = ShapeTypeSeq_get_reference(&b.seq, 1);
    // Equal text at a different address shows that the copy duplicated the buffer and does not
    // share it.
    EXPECT_NE(copied->color, ShapeTypeSeq_get_reference(&a.seq, 1)->color);
    EXPECT_STREQ(copied->color, "C1");
    EXPECT_EQ(copied->x, 1);
}

TEST(ShapeTypeSeq, LoansOfSamplePointersAreNotOwnedAndRefuseReallocation) {
    LogCapture log(&QAVLog_g_maskDds);
    // The order of declaration matters: loaned is destroyed before owned, so the loan ends while
    // the samples it points to still exist.
    Seq owned, loaned;
    ShapeTypeSeqTest_fill(&owned.seq, 2);
    ShapeType *pointers[2] = {ShapeTypeSeq_get_reference(&owned.seq, 0),
                              ShapeTypeSeq_get_reference(&owned.seq, 1)};

    ASSERT_TRUE(ShapeTypeSeq_loan_discontiguous(&loaned.seq, pointers, 2, 2));
    EXPECT_FALSE(ShapeTypeSeq_has_ownership(&loaned.seq));
    // The loan hands out the lender's own pointer, not a copy of the sample.
    EXPECT_EQ(ShapeTypeSeq_get_reference(&loaned.seq, 1), pointers[1]);
    EXPECT_FALSE(ShapeTypeSeq_set_maximum(&loaned.seq, 4));
    EXPECT_TRUE(log.contains("ShapeTypeSeq_set_maximum:!assert buffer must not be loaned\n"));

    // The length is the end: an index there gives nothing.
    log.clear();
    EXPECT_EQ(ShapeTypeSeq_get_reference(&loaned.seq, 2), nullptr);
    EXPECT_TRUE(log.contains("ShapeTypeSeq_get_reference:!assert index out of bounds\n"));

    ASSERT_TRUE(ShapeTypeSeq_unloan(&loaned.seq));
    EXPECT_TRUE(ShapeTypeSeq_has_ownership(&loaned.seq));
    EXPECT_EQ(ShapeTypeSeq_get_maximum(&loaned.seq), 0);
    // The sequence owns its (empty) buffer again, so there is no loan left to give back and the
    // second call is refused.
    EXPECT_FALSE(ShapeTypeSeq_unloan(&loaned.seq));
    // The lender's samples are untouched.
    EXPECT_STREQ(pointers[1]->color, "C1");
}

}  // namespace
