// The sequences of entity pointers that the listing operations fill.

#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "dds_cpp/dds_sequences.h"
#include "platform/tests/log_capture.h"

namespace {

// Distinct fake element values: the sequence never dereferences its elements.
DDSPublisher *fake_publisher(int i) {
    // Addresses start at 0x1000 and step by 8, so index 0 gives 0x1000 and index 4 gives 0x1020:
    // distinct values, and none equal to null, which a failed copy could otherwise imitate.
    return reinterpret_cast<DDSPublisher *>(static_cast<uintptr_t>(0x1000 + 8 * i));
}

bool logged(const LogCapture &log, const std::string &text) {
    return log.text().find(text) != std::string::npos;
}

}  // namespace

TEST(EntitySequence, ShrinkingKeepsTheFirstElementsAndZeroFreesTheArray) {
    DDSPublisherSeq seq(5);
    ASSERT_EQ(seq.maximum(), 5);
    ASSERT_TRUE(DDSPublisherSeq_set_maximum(&seq, 5));  // the current maximum: nothing changes
    // The length is written straight to the field so that five elements count as present. With
    // length 0 the shrink below would have nothing to keep and the expected length of 3 could not
    // hold.
    seq.length_ = 5;
    for (int i = 0; i < 5; ++i) {
        seq[i] = fake_publisher(i);
    }
    // Going from 5 to 3 has to cut the length as well, because a length may not exceed the
    // maximum. Elements 0 to 2 survive; 3 and 4 are dropped.
    ASSERT_TRUE(seq.maximum(3));
    EXPECT_EQ(seq.maximum(), 3);
    EXPECT_EQ(seq.length(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seq[i], fake_publisher(i));
    }
    ASSERT_TRUE(seq.maximum(7));  // growing keeps them too
    EXPECT_EQ(seq.length(), 3);
    EXPECT_EQ(seq[2], fake_publisher(2));

    ASSERT_TRUE(seq.maximum(0));
    EXPECT_EQ(seq.maximum(), 0);
    EXPECT_EQ(seq.length(), 0);
    EXPECT_EQ(seq.contiguous_buffer_, nullptr);
}

TEST(EntitySequence, RefusalsLeaveTheSequenceAsItWas) {
    LogCapture log(&QAVLog_g_maskDds);
    DDSDataReaderSeq seq(2);

    EXPECT_FALSE(seq.maximum(-1));
    EXPECT_TRUE(logged(log, "DDSDataReaderSeq_set_maximum:!assert max size must be positive"));

    // Only two slots exist, so length 3 is refused rather than growing the array; length 2,
    // exactly the maximum, is accepted below.
    EXPECT_FALSE(seq.length(3));
    EXPECT_TRUE(logged(log, "DDSDataReaderSeq_set_length:available space 2 < 3"));
    EXPECT_FALSE(seq.length(-1));
    EXPECT_TRUE(seq.length(2));
    EXPECT_EQ(seq.length(), 2);

    log.clear();
    EXPECT_EQ(DDSDataReaderSeq_get_reference(&seq, 2), nullptr);  // index == length
    EXPECT_TRUE(logged(log, "DDSDataReaderSeq_get_reference:!assert index out of bounds"));
    EXPECT_NE(DDSDataReaderSeq_get_reference(&seq, 1), nullptr);

    EXPECT_FALSE(DDSDataReaderSeq_set_maximum(nullptr, 1));
    EXPECT_TRUE(logged(log, "DDSDataReaderSeq_set_maximum:ERROR: Bad parameter: self"));
    EXPECT_FALSE(DDSDataWriterSeq_set_length(nullptr, 0));
    EXPECT_EQ(DDSDataWriterSeq_get_reference(nullptr, 0), nullptr);
}

TEST(EntitySequence, ALoanedBufferIsNeverResizedEvenToItsOwnMaximum) {
    LogCapture log(&QAVLog_g_maskDds);
    DDSSubscriber *lent[2] = {};
    DDSSubscriberSeq seq;
    seq.owned_ = DDS_BOOLEAN_FALSE;
    seq.contiguous_buffer_ = lent;
    // Setting the three fields by hand imitates a loan: the caller's two-slot array, a maximum of
    // 2 and the ownership flag off.
    seq.maximum_ = 2;

    // The ownership test comes before the no-change shortcut.
    EXPECT_FALSE(seq.maximum(2));
    EXPECT_TRUE(logged(log, "DDSSubscriberSeq_set_maximum:!assert buffer must not be loaned"));
    EXPECT_EQ(seq.contiguous_buffer_, lent);

    // The destructor must not free the caller's array: hand it back before it runs.
    seq.owned_ = DDS_BOOLEAN_TRUE;
    seq.contiguous_buffer_ = nullptr;
    seq.maximum_ = 0;
}

TEST(EntitySequence, AnAllZeroRecordIsRepairedByItsFirstOperation) {
    LogCapture log(&QAVLog_g_maskDds);
    // Raw aligned bytes are used so that no constructor runs and the magic number really is zero
    // when the first operation sees it.
    alignas(DDSDataWriterSeq) unsigned char storage[sizeof(DDSDataWriterSeq)];
    std::memset(storage, 0, sizeof storage);
    auto *seq = reinterpret_cast<DDSDataWriterSeq *>(storage);

    // Zeroed, it looks loaned (owned false): only the repair lets it grow.
    ASSERT_TRUE(DDSDataWriterSeq_set_maximum(seq, 4));
    EXPECT_TRUE(logged(log, "DDSDataWriterSeq_set_maximum:ERROR: sequence not initialized"));
    EXPECT_TRUE(seq->owned_);
    EXPECT_EQ(seq->init_magic_, static_cast<DDS_UnsignedLong>(DDS_SEQUENCE_MAGIC_NUMBER));
    EXPECT_EQ(seq->maximum(), 4);
    EXPECT_EQ(seq->length(), 0);

    // Dropping the repair message makes its absence meaningful: the second operation must find the
    // record already initialized.
    log.clear();
    EXPECT_TRUE(DDSDataWriterSeq_set_length(seq, 4));
    EXPECT_FALSE(logged(log, "not initialized"));
    // No destructor runs for raw storage, so the array of four has to be released by hand here.
    ASSERT_TRUE(DDSDataWriterSeq_set_maximum(seq, 0));  // frees the array
}
