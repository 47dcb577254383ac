// The typed reader's loan protocol around the untyped reader, with a stand-in untyped reader that
// answers as the middleware would and records what it is given back.

#include <gtest/gtest.h>

#include <vector>

#include "app/shape_type/shape_type_support.h"

namespace {

// Answers every read or take with the configured outcome; lends its two samples when asked to.
class StandInReader : public DDSDataReader {
public:
    // The base is built over null; the two overrides below answer from this object's own members.
    // The samples are real ones with colour buffers, made once and lent again at every take.
    StandInReader() : DDSDataReader(nullptr) {
        for (ShapeType *&sample : lent_) {
            sample = ShapeType_create_data();
        }
    }
    // Lending never hands over ownership: the samples are deleted here, whether or not the loan
    // came back.
    ~StandInReader() override {
        for (ShapeType *sample : lent_) {
            ShapeTypePlugin_delete_sample(sample);
        }
    }

    // The named parameters, outputs included, come from the macro. A configured failure returns
    // before any output is set, so the typed reader has only the return code to go by.
    DDS_ReturnCode_t read_or_take_untyped(DDS_CPP_READ_OR_TAKE_ARGUMENTS, DDS_SampleStateMask,
                                          DDS_ViewStateMask, DDS_InstanceStateMask, DDS_Boolean) override {
        (void)info_seq, (void)data_seq_len, (void)data_seq_max, (void)data_seq_has_ownership,
            (void)sample_size, (void)max_samples;
        if (result != DDS_RETCODE_OK) {
            return result;
        }
        // is_loan tells the typed reader where the samples are: behind received_data when true, in
        // its own buffer when false. The count is two either way.
        is_loan = lend ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        received_data = lend ? reinterpret_cast<void **>(lent_) : nullptr;
        data_count = 2;
        if (!lend) {
            // Writes straight into the caller's buffer without looking at its maximum, so a test
            // that turns lend off must first give the sequence room for two.
            auto *copies = static_cast<ShapeType *>(data_seq_contiguous_buffer_for_copy);
            copies[0].x = 1;
            copies[1].x = 2;
        }
        return DDS_RETCODE_OK;
    }
    DDS_ReturnCode_t return_loan_untyped(void **received_data, DDS_Long data_count,
                                         DDS_SampleInfoSeq &) override {
        // Only records the pointer array and the count; tests compare them with lent_ and 2 to see
        // that the very same loan came back.
        returned.push_back({received_data, data_count});
        return DDS_RETCODE_OK;
    }

    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    bool lend = true;
    std::vector<std::pair<void **, DDS_Long>> returned;
    ShapeType *lent_[2] = {};
};

class ShapeTypeLoan : public ::testing::Test {
protected:
    DDS_ReturnCode_t take() {
        return typed.take(data, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                          DDS_ANY_INSTANCE_STATE);
    }
    void TearDown() override {
        if (!ShapeTypeSeq_has_ownership(&data)) {
            ShapeTypeSeq_unloan(&data);
        }
        ShapeTypeSeq_finalize(&data);
    }

    StandInReader untyped;
    ShapeTypeDataReader typed{&untyped};
    ShapeTypeSeq data = DDS_SEQUENCE_INITIALIZER;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
};

TEST_F(ShapeTypeLoan, AnEmptySequenceTakesTheLoanAndReturnLoanGivesItBack) {
    ASSERT_EQ(take(), DDS_RETCODE_OK);
    EXPECT_FALSE(ShapeTypeSeq_has_ownership(&data));
    ASSERT_EQ(ShapeTypeSeq_get_length(&data), 2);
    // The same address, not an equal value, shows that the sample was lent without a copy.
    EXPECT_EQ(ShapeTypeSeq_get_reference(&data, 1), untyped.lent_[1]);

    ASSERT_EQ(typed.return_loan(data, infos), DDS_RETCODE_OK);
    ASSERT_EQ(untyped.returned.size(), 1u);
    EXPECT_EQ(untyped.returned[0].first, reinterpret_cast<void **>(untyped.lent_));
    EXPECT_EQ(untyped.returned[0].second, 2);
    EXPECT_TRUE(ShapeTypeSeq_has_ownership(&data));
    EXPECT_EQ(ShapeTypeSeq_get_length(&data), 0);
    // A maximum of 0 puts the sequence back where it began, ready to take another loan.
    EXPECT_EQ(ShapeTypeSeq_get_maximum(&data), 0);
}

TEST_F(ShapeTypeLoan, NoDataEmptiesTheSequenceAndOtherFailuresLeaveIt) {
    // The length starts at 3 so that both outcomes show: no data brings it to 0, while the other
    // error leaves it at 3.
    ASSERT_TRUE(ShapeTypeSeq_set_maximum(&data, 3));
    ASSERT_TRUE(ShapeTypeSeq_set_length(&data, 3));
    untyped.result = DDS_RETCODE_NO_DATA;
    EXPECT_EQ(take(), DDS_RETCODE_NO_DATA);
    EXPECT_EQ(ShapeTypeSeq_get_length(&data), 0);

    ASSERT_TRUE(ShapeTypeSeq_set_length(&data, 3));
    untyped.result = DDS_RETCODE_PRECONDITION_NOT_MET;
    EXPECT_EQ(take(), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(ShapeTypeSeq_get_length(&data), 3);
}

TEST_F(ShapeTypeLoan, ALoanTheSequenceCannotHoldGoesBackAtOnce) {
    // A sequence with a buffer of its own cannot hold a loan of pointers.
    ASSERT_TRUE(ShapeTypeSeq_set_maximum(&data, 2));
    // The untyped take succeeds and lends, but the sequence already has room for two of its own.
    // The typed reader must hand the loan back itself, because a caller that got an error has no
    // loan to return.
    EXPECT_EQ(take(), DDS_RETCODE_ERROR);
    ASSERT_EQ(untyped.returned.size(), 1u);
    EXPECT_EQ(untyped.returned[0].first, reinterpret_cast<void **>(untyped.lent_));
    EXPECT_EQ(untyped.returned[0].second, 2);
    EXPECT_TRUE(ShapeTypeSeq_has_ownership(&data));
}

TEST_F(ShapeTypeLoan, CopiesSetTheLengthAndOwnedSequencesHaveNothingToReturn) {
    ASSERT_TRUE(ShapeTypeSeq_set_maximum(&data, 2));
    untyped.lend = false;
    ASSERT_EQ(take(), DDS_RETCODE_OK);
    ASSERT_EQ(ShapeTypeSeq_get_length(&data), 2);
    EXPECT_EQ(ShapeTypeSeq_get_reference(&data, 1)->x, 2);

    // The sequence owns its buffer, so return_loan succeeds without calling the untyped reader,
    // and the two copied samples stay in place.
    EXPECT_EQ(typed.return_loan(data, infos), DDS_RETCODE_OK);
    EXPECT_TRUE(untyped.returned.empty());
    EXPECT_EQ(ShapeTypeSeq_get_length(&data), 2);
}

}  // namespace
