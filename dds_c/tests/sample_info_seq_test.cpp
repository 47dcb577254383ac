// The sample information sequence and its read tokens, and what a reader's loan protocol relies
// on from the sequences: a loaned read lends both sequences pointer arrays and records the
// lender in the tokens; a return is accepted only from the lender with the data array it lent;
// afterwards both sequences are empty and owned, and a second return finds nothing to do.
//
// The protocol itself belongs to the data reader; LendingReader below runs its steps on the
// sequences so that the sequences' part of it is checked here.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dds_c/dds_sample_info_seq.h"
#include "dds_c/dds_sequence.h"
#include "platform/tests/log_capture.h"

namespace ddsctest {
namespace {

// A reader of DDS_Long samples with its own storage, lending pointers into it.
class LendingReader {
public:
    static constexpr int CAPACITY = 4;

    explicit LendingReader(int firstValue) {
        for (int i = 0; i < CAPACITY; ++i) {
            samples_[i] = firstValue + i;
            samplePointers_[i] = &samples_[i];
            infos_[i] = DDS_SampleInfo{};
            infos_[i].sample_rank = firstValue + i;
            infoPointers_[i] = &infos_[i];
        }
    }

    // Read or take of count samples (0: nothing to read) into the caller's sequences.
    DDS_ReturnCode_t read(DDS_LongSeq *data, DDS_SampleInfoSeq *info, int count) {
        if (DDS_LongSeq_get_length(data) != DDS_SampleInfoSeq_get_length(info) ||
            DDS_LongSeq_get_maximum(data) != DDS_SampleInfoSeq_get_maximum(info) ||
            DDS_LongSeq_has_ownership(data) != DDS_SampleInfoSeq_has_ownership(info)) {
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        // Sequences that still hold a loan are refused; the loan stays where it is.
        if (!DDS_SampleInfoSeq_has_ownership(info)) {
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        if (count == 0) {
            DDS_SampleInfoSeq_set_length(info, 0);
            return DDS_RETCODE_NO_DATA;
        }
        return DDS_SampleInfoSeq_get_maximum(info) == 0 ? lend(data, info, count) : copy(data, info, count);
    }

    DDS_ReturnCode_t returnLoan(DDS_LongSeq *data, DDS_SampleInfoSeq *info) {
        if (DDS_LongSeq_has_ownership(data) && DDS_SampleInfoSeq_has_ownership(info)) {
            return DDS_RETCODE_OK;
        }
        void *lender = nullptr;
        void *dataArray = nullptr;
        DDS_SampleInfoSeq_get_read_tokenI(info, &lender, &dataArray);
        if (lender != this || dataArray != DDS_LongSeq_get_discontiguous_bufferI(data)) {
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        if (!DDS_SampleInfoSeq_unloan(info)) {
            return DDS_RETCODE_ERROR;
        }
        DDS_SampleInfoSeq_set_read_tokenI(info, nullptr, nullptr);
        --outstandingLoans_;
        return DDS_LongSeq_unloan(data) ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
    }

    DDS_Long **samplePointers() { return samplePointers_; }
    DDS_SampleInfo *info(int i) { return &infos_[i]; }
    int outstandingLoans() const { return outstandingLoans_; }

private:
    DDS_ReturnCode_t lend(DDS_LongSeq *data, DDS_SampleInfoSeq *info, int count) {
        if (!DDS_SampleInfoSeq_loan_discontiguous(info, infoPointers_, count, count)) {
            return DDS_RETCODE_ERROR;
        }
        DDS_SampleInfoSeq_set_read_tokenI(info, this, samplePointers_);
        if (!DDS_LongSeq_loan_discontiguous(data, samplePointers_, count, count)) {
            return DDS_RETCODE_ERROR;
        }
        ++outstandingLoans_;
        return DDS_RETCODE_OK;
    }

    DDS_ReturnCode_t copy(DDS_LongSeq *data, DDS_SampleInfoSeq *info, int count) {
        if (count > DDS_SampleInfoSeq_get_maximum(info) || !DDS_SampleInfoSeq_set_length(info, count) ||
            !DDS_LongSeq_set_length(data, count)) {
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        for (int i = 0; i < count; ++i) {
            *DDS_SampleInfoSeq_get_reference(info, i) = infos_[i];
            *DDS_LongSeq_get_reference(data, i) = samples_[i];
        }
        return DDS_RETCODE_OK;
    }

    DDS_Long samples_[CAPACITY];
    DDS_Long *samplePointers_[CAPACITY];
    DDS_SampleInfo infos_[CAPACITY];
    DDS_SampleInfo *infoPointers_[CAPACITY];
    int outstandingLoans_ = 0;
};

void *token1Of(DDS_SampleInfoSeq *info) {
    void *token1 = nullptr;
    void *token2 = nullptr;
    DDS_SampleInfoSeq_get_read_tokenI(info, &token1, &token2);
    return token1;
}

void *token2Of(DDS_SampleInfoSeq *info) {
    void *token1 = nullptr;
    void *token2 = nullptr;
    DDS_SampleInfoSeq_get_read_tokenI(info, &token1, &token2);
    return token2;
}

// The caller's two sequences; whatever a test leaves on loan is given back and anything owned
// freed, so a failed assertion leaks nothing into the next test.
class ReadLoanTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (!DDS_SampleInfoSeq_has_ownership(&info_)) {
            DDS_SampleInfoSeq_unloan(&info_);
        }
        if (!DDS_LongSeq_has_ownership(&data_)) {
            DDS_LongSeq_unloan(&data_);
        }
        DDS_SampleInfoSeq_finalize(&info_);
        DDS_LongSeq_finalize(&data_);
    }

    void expectEmptyOwned(const char *when) {
        EXPECT_TRUE(DDS_SampleInfoSeq_has_ownership(&info_)) << when;
        EXPECT_EQ(0, DDS_SampleInfoSeq_get_maximum(&info_)) << when;
        EXPECT_EQ(0, DDS_SampleInfoSeq_get_length(&info_)) << when;
        EXPECT_EQ(nullptr, DDS_SampleInfoSeq_get_discontiguous_bufferI(&info_)) << when;
        EXPECT_EQ(nullptr, token1Of(&info_)) << when;
        EXPECT_EQ(nullptr, token2Of(&info_)) << when;
        EXPECT_TRUE(DDS_LongSeq_has_ownership(&data_)) << when;
        EXPECT_EQ(0, DDS_LongSeq_get_maximum(&data_)) << when;
    }

    void expectOnLoanFrom(LendingReader &reader, int count, const char *when) {
        EXPECT_FALSE(DDS_SampleInfoSeq_has_ownership(&info_)) << when;
        EXPECT_EQ(count, DDS_SampleInfoSeq_get_length(&info_)) << when;
        EXPECT_EQ(count, DDS_SampleInfoSeq_get_maximum(&info_)) << when;
        EXPECT_EQ(&reader, token1Of(&info_)) << when;
        EXPECT_EQ(static_cast<void *>(reader.samplePointers()), token2Of(&info_)) << when;
        EXPECT_EQ(reader.samplePointers(), DDS_LongSeq_get_discontiguous_bufferI(&data_)) << when;
    }

    DDS_LongSeq data_ = DDS_SEQUENCE_INITIALIZER;
    DDS_SampleInfoSeq info_ = DDS_SEQUENCE_INITIALIZER;
};

TEST_F(ReadLoanTest, ALoanGoesBackOnlyToItsLenderWithItsDataArray) {
    LendingReader reader(100);
    LendingReader otherReader(200);
    LogCapture capture(&QAVLog_g_maskDds);

    ASSERT_EQ(DDS_RETCODE_OK, reader.read(&data_, &info_, 3));
    expectOnLoanFrom(reader, 3, "after the loaned read");
    // The elements are the reader's own records, not copies.
    ASSERT_EQ(3, DDS_SampleInfoSeq_get_length(&info_));
    EXPECT_EQ(reader.info(2), DDS_SampleInfoSeq_get_reference(&info_, 2));
    EXPECT_EQ(102, DDS_LongSeq_get(&data_, 2));
    // A lent sequence cannot be resized.
    EXPECT_FALSE(DDS_SampleInfoSeq_set_maximum(&info_, 8));
    EXPECT_TRUE(capture.contains("DDS_SampleInfoSeq_set_maximum:!assert buffer must not be loaned\n"))
        << capture.text();

    // Reading again into sequences that hold a loan is refused and the loan stays.
    EXPECT_EQ(DDS_RETCODE_PRECONDITION_NOT_MET, reader.read(&data_, &info_, 2));
    expectOnLoanFrom(reader, 3, "after the refused read");

    // Another reader does not take back what it did not lend.
    EXPECT_EQ(DDS_RETCODE_PRECONDITION_NOT_MET, otherReader.returnLoan(&data_, &info_));
    expectOnLoanFrom(reader, 3, "after the return to another reader");

    // Nor does the lender take it back with a data sequence from another loan.
    DDS_LongSeq otherData = DDS_SEQUENCE_INITIALIZER;
    ASSERT_TRUE(DDS_LongSeq_loan_discontiguous(&otherData, otherReader.samplePointers(), 3, 3));
    EXPECT_EQ(DDS_RETCODE_PRECONDITION_NOT_MET, reader.returnLoan(&otherData, &info_));
    EXPECT_TRUE(DDS_LongSeq_unloan(&otherData));
    expectOnLoanFrom(reader, 3, "after the return with another data array");
    EXPECT_EQ(1, reader.outstandingLoans());

    ASSERT_EQ(DDS_RETCODE_OK, reader.returnLoan(&data_, &info_));
    expectEmptyOwned("after the return");
    EXPECT_EQ(0, reader.outstandingLoans());

    // A second return finds owned sequences and does nothing.
    capture.clear();
    EXPECT_EQ(DDS_RETCODE_OK, reader.returnLoan(&data_, &info_));
    expectEmptyOwned("after the second return");
    EXPECT_EQ(0, reader.outstandingLoans());
    EXPECT_TRUE(capture.lines().empty()) << capture.text();

    // The returned sequences serve the next read.
    ASSERT_EQ(DDS_RETCODE_OK, otherReader.read(&data_, &info_, 1));
    expectOnLoanFrom(otherReader, 1, "after the next read");
    EXPECT_EQ(DDS_RETCODE_OK, otherReader.returnLoan(&data_, &info_));
}

TEST_F(ReadLoanTest, ACopiedReadUsesNoTokensAndNeedsNoReturn) {
    LendingReader reader(7);
    ASSERT_TRUE(DDS_SampleInfoSeq_set_maximum(&info_, LendingReader::CAPACITY));
    ASSERT_TRUE(DDS_LongSeq_set_maximum(&data_, LendingReader::CAPACITY));

    ASSERT_EQ(DDS_RETCODE_OK, reader.read(&data_, &info_, 2));
    ASSERT_EQ(2, DDS_SampleInfoSeq_get_length(&info_));
    EXPECT_NE(reader.info(1), DDS_SampleInfoSeq_get_reference(&info_, 1));
    EXPECT_EQ(8, DDS_SampleInfoSeq_get_reference(&info_, 1)->sample_rank);
    EXPECT_EQ(8, DDS_LongSeq_get(&data_, 1));
    EXPECT_EQ(nullptr, token1Of(&info_));
    EXPECT_EQ(nullptr, token2Of(&info_));
    EXPECT_EQ(DDS_RETCODE_OK, reader.returnLoan(&data_, &info_));
    EXPECT_EQ(LendingReader::CAPACITY, DDS_SampleInfoSeq_get_maximum(&info_));

    // Nothing to read empties the information sequence.
    EXPECT_EQ(DDS_RETCODE_NO_DATA, reader.read(&data_, &info_, 0));
    EXPECT_EQ(0, DDS_SampleInfoSeq_get_length(&info_));

    // Sequences that disagree are refused.
    ASSERT_TRUE(DDS_LongSeq_set_maximum(&data_, 2));
    EXPECT_EQ(DDS_RETCODE_PRECONDITION_NOT_MET, reader.read(&data_, &info_, 1));
}

TEST(SampleInfoSeqTest, TokensAreKeptAndSurviveUnloanUntilCleared) {
    DDS_SampleInfoSeq info = DDS_SEQUENCE_INITIALIZER;
    int reader = 0;
    int dataArray = 0;
    EXPECT_EQ(nullptr, token1Of(&info));
    EXPECT_EQ(nullptr, token2Of(&info));

    DDS_SampleInfo infos[2] = {};
    DDS_SampleInfo *pointers[2] = {&infos[0], &infos[1]};
    ASSERT_TRUE(DDS_SampleInfoSeq_loan_discontiguous(&info, pointers, 2, 2));
    DDS_SampleInfoSeq_set_read_tokenI(&info, &reader, &dataArray);
    EXPECT_TRUE(DDS_SampleInfoSeq_unloan(&info));
    EXPECT_EQ(&reader, token1Of(&info));
    EXPECT_EQ(&dataArray, token2Of(&info));
    DDS_SampleInfoSeq_set_read_tokenI(&info, nullptr, nullptr);
    EXPECT_EQ(nullptr, token1Of(&info));
    EXPECT_EQ(nullptr, token2Of(&info));

    // Initializing clears them.
    DDS_SampleInfoSeq_set_read_tokenI(&info, &reader, &dataArray);
    DDS_SampleInfoSeq_initialize(&info);
    EXPECT_EQ(nullptr, token1Of(&info));
}

TEST(SampleInfoSeqTest, TokenAccessorsInitializeARecordAndRefuseMissingArguments) {
    int reader = 0;
    int dataArray = 0;
    {
        // A record that was never initialized yields NULL tokens after the warning.
        LogCapture capture(&QAVLog_g_maskDds);
        DDS_SampleInfoSeq info;
        std::memset(&info, 0xA5, sizeof(info));
        void *token1 = &reader;
        void *token2 = &reader;
        DDS_SampleInfoSeq_get_read_tokenI(&info, &token1, &token2);
        EXPECT_EQ(nullptr, token1);
        EXPECT_EQ(nullptr, token2);
        EXPECT_TRUE(capture.contains("DDS_SampleInfoSeq_get_read_tokenI:ERROR: sequence not initialized\n"))
            << capture.text();
        EXPECT_TRUE(DDS_SampleInfoSeq_has_ownership(&info));
        EXPECT_EQ(0, DDS_SampleInfoSeq_get_maximum(&info));
    }
    {
        // One that is set is initialized first and then holds the tokens given.
        LogCapture capture(&QAVLog_g_maskDds);
        DDS_SampleInfoSeq info;
        std::memset(&info, 0, sizeof(info));
        DDS_SampleInfoSeq_set_read_tokenI(&info, &reader, &dataArray);
        EXPECT_TRUE(capture.contains("DDS_SampleInfoSeq_set_read_tokenI:ERROR: sequence not initialized\n"))
            << capture.text();
        EXPECT_EQ(&reader, token1Of(&info));
        EXPECT_EQ(&dataArray, token2Of(&info));
    }
    {
        // A NULL output is logged and the caller's variables keep what they held.
        LogCapture capture(&QAVLog_g_maskDds);
        DDS_SampleInfoSeq info = DDS_SEQUENCE_INITIALIZER;
        DDS_SampleInfoSeq_set_read_tokenI(&info, &reader, &dataArray);
        void *token1 = &dataArray;
        DDS_SampleInfoSeq_get_read_tokenI(&info, &token1, nullptr);
        EXPECT_EQ(&dataArray, token1);
        EXPECT_TRUE(capture.contains("DDS_SampleInfoSeq_get_read_tokenI:ERROR: Failed to get token (NULL)\n"))
            << capture.text();
    }
    {
        LogCapture capture(&QAVLog_g_maskDds);
        void *token1 = &reader;
        void *token2 = &reader;
        DDS_SampleInfoSeq_get_read_tokenI(nullptr, &token1, &token2);
        DDS_SampleInfoSeq_set_read_tokenI(nullptr, &reader, &dataArray);
        EXPECT_EQ(&reader, token1);
        EXPECT_TRUE(capture.contains("DDS_SampleInfoSeq_get_read_tokenI:ERROR: Bad parameter: self\n"))
            << capture.text();
        EXPECT_TRUE(capture.contains("DDS_SampleInfoSeq_set_read_tokenI:ERROR: Bad parameter: self\n"))
            << capture.text();
    }
}

}  // namespace
}  // namespace ddsctest
