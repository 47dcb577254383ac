// A participant never takes its own built-in endpoints for remote ones: alone on its domain, its
// liveliness channel's writer and reader (reliable, transient local) do not match each other, so
// nothing goes out between them, however often it writes; and its deletion goes without a warning.
//
// Opens sockets: runs only inside scripts/netns.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "commend/tests/support/inprocess_transport.h"
#include "disc/spdp/simple_participant_plugin.h"
#include "disc/tests/support/disc_participant.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/inter_participant.h"
#include "pres/participant/inter_participant_channel.h"
#include "pres/tests/ps_end_to_end_fixture.h"

namespace disctest {
namespace {

constexpr uint32_t DISC_OWN_DOMAIN = 64;

// What a participant sent, by the entity ids its submessages name (big-endian, after the reader
// id): the DATA, HEARTBEATs and ACKNACKs of its liveliness channel, and its announcements.
struct DiscOwnTraffic {
    int channel = 0;
    int announcements = 0;
};

uint32_t Disc_bigEndianWord(const unsigned char *at) {
    return (uint32_t)at[0] << 24 | (uint32_t)at[1] << 16 | (uint32_t)at[2] << 8 | (uint32_t)at[3];
}

void Disc_countOwnTraffic(const char *octets, int32_t length, DiscOwnTraffic *traffic) {
    const auto *message = reinterpret_cast<const unsigned char *>(octets);
    int32_t at = 20;  // past the message header
    while (at + 4 <= length) {
        const unsigned char *sub = message + at;
        const uint32_t next =
            (sub[1] & 0x01) != 0 ? (uint32_t)(sub[2] | sub[3] << 8) : (uint32_t)(sub[2] << 8 | sub[3]);
        // DATA: extra flags and octets-to-inline-QoS first; HEARTBEAT and ACKNACK: the ids at once.
        const int32_t idsAt = sub[0] == 0x15 ? at + 8 : (sub[0] == 0x07 || sub[0] == 0x06) ? at + 4 : -1;
        if (idsAt >= 0 && idsAt + 8 <= length) {
            const uint32_t readerId = Disc_bigEndianWord(message + idsAt);
            const uint32_t writerId = Disc_bigEndianWord(message + idsAt + 4);
            if (writerId == PRES_INTER_PARTICIPANT_WRITER_OBJECT_ID ||
                readerId == PRES_INTER_PARTICIPANT_READER_OBJECT_ID) {
                ++traffic->channel;
            } else if (sub[0] == 0x15 && writerId == DISC_PARTICIPANT_ANNOUNCER_OBJECT_ID) {
                ++traffic->announcements;
            }
        }
        if (next == 0) {
            return;  // the last submessage reaches to the end
        }
        at += 4 + (int32_t)next;
    }
}

TEST(DiscOwnEndpoints, ALoneParticipantSendsNothingBetweenItsOwnChannelEndpoints) {
    if (!Disc_inPrivateNetns()) {
        GTEST_SKIP() << "opens sockets: run inside scripts/netns";
    }
    prestest::PsEndToEndLogger logger;
    ASSERT_TRUE(logger.ok());
    std::mutex mutex;  // before the participant, whose sending threads count under it
    DiscOwnTraffic traffic;
    DiscParticipantOptions options;
    options.domainId = DISC_OWN_DOMAIN;
    options.interParticipantChannel = true;
    options.assertPeriod = std::chrono::milliseconds(100);
    options.lossSeed = 1;  // drops nothing: the rule below only counts
    auto alone = std::make_unique<DiscParticipant>(options);
    ASSERT_TRUE(alone->start());

    // None of its built-in endpoints is a remote endpoint of its own: the matches would start
    // from those.
    EXPECT_EQ(Disc_countRemoteEndpoints(alone->service(), alone->worker(), alone->prefix(), nullptr), 0);

    alone->loss()->setDropRule([&](const char *octets, int32_t length) {
        std::lock_guard<std::mutex> lock(mutex);
        Disc_countOwnTraffic(octets, length, &traffic);
        return false;
    });
    auto seen = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return traffic;
    };
    // A message of each kind: a matched reader of its own would be sent it before the write
    // returns, and asked for an acknowledgement soon after.
    const PRESSequenceOctet none = {0, 0, nullptr};
    for (const uint32_t kind : {PRES_INTER_PARTICIPANT_KIND_AUTOMATIC, PRES_INTER_PARTICIPANT_KIND_MANUAL}) {
        ASSERT_TRUE(PRESInterParticipant_write(alone->channel(), kind, &none, alone->worker()));
    }
    EXPECT_EQ(seen().channel, 0) << "the channel's DATA went to its own reader";
    // Its announcer's next few periods (at 100 ms), which the HEARTBEATs of a match with a reader
    // of its own and that reader's ACKNACKs would not wait for.
    const int announced = seen().announcements;
    ASSERT_TRUE(Disc_eventually([&] { return seen().announcements >= announced + 5; }));
    EXPECT_EQ(seen().channel, 0) << "its channel's writer and reader talk to each other";
    alone->loss()->setDropRule({});

    // Nor does its deletion look for such remote endpoints of its own (and warn when it finds none).
    LogCapture capture;
    for (QAVLogModuleMask *mask : {&QAVLog_g_maskDisc, &QAVLog_g_maskPres, &QAVLog_g_maskCommend}) {
        capture.preserveMask(mask);
        QAVLog_setMask(mask, 0xffffffff, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    }
    alone.reset();
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
}

}  // namespace
}  // namespace disctest
