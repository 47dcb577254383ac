// A reader that leaves (its participant went away) is an everyday event for the strict reliable
// writer: what the writer's events then find, a writer without readers, is no cause for a
// warning.

#include <gtest/gtest.h>

#include "commend/tests/srw_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

class CommendSrwLeavingReaderTest : public CommendSrwFixture {};

// A late joiner leaves before its writer's next late-joiner HEARTBEAT, while a writer of a larger
// key still has a reader: the event finds no reader of its own writer and ends, quietly.
TEST_F(CommendSrwLeavingReaderTest, TheLateJoinerEventOfAWriterWhoseReaderLeftEndsWithoutAWarning) {
    COMMENDWriterProperty p = property();
    p.heartbeatPeriod = {5, 0};
    p.lateJoinerHeartbeatPeriod = {1, 0};
    ASSERT_TRUE(createWriter(&p, 5, 10, 8));
    REDAWeakReference other = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(createWriter(&p, 1, 0, 0, SRW_TEST_WRITER_ID + 0x100, &other));
    SrwTestReader durable;
    durable.property.durabilityKind = COMMEND_SRW_DURABILITY_HISTORY;
    ASSERT_TRUE(match(0x107, durable));
    SrwTestReader volatileReader;
    ASSERT_TRUE(match(0x207, volatileReader, &other));
    traffic();
    ASSERT_EQ(writer().lateJoinerEventScheduled, 1);

    ASSERT_TRUE(unmatch(0x107));
    LogCapture capture(&QAVLog_g_maskCommend, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    const QAVClockTime next = srwAdd(SRW_TEST_START, {1, 0});
    EXPECT_GE(fire(&srw->sendLateJoinerHeartbeatEventListener, next), 1);
    EXPECT_TRUE(traffic().empty());
    EXPECT_EQ(writer().lateJoinerEventScheduled, 0);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
}

}  // namespace
