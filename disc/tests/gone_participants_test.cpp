// A long-lived participant forgets the remote participants that are gone: once a series of them
// came (each with a writer and a reader) and went, by disposal or because their lease ran out, its
// readers' queues hold what they held before the first came, and its tables no more than after
// the first of them went.
//
// Opens sockets: runs only inside scripts/netns.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commend/tests/support/inprocess_transport.h"
#include "disc/tests/support/disc_participant.h"
#include "disc/tests/support/observer_fixture.h"
#include "platform/reda/database.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/participant.h"

namespace disctest {
namespace {

using prestest::PsEndToEndReaderSpy;
using prestest::PsEndToEndWriterSpy;

constexpr uint32_t DISC_GONE_DOMAIN = 52;

class DiscGoneParticipants : public DiscObserverFixture {
protected:
    DiscGoneParticipants()
        : DiscObserverFixture({.domainId = DISC_GONE_DOMAIN,
                               .livelinessCheckPeriod = std::chrono::milliseconds(100),
                               .ownAnnouncementBack = true}) {}

    // A remote participant with a writer and a reader that the observer has seen. The observer is
    // asked for the remote's own endpoints: comparing queue counts would race with the purge of
    // the previous remote's endpoints, which may still be going on.
    std::unique_ptr<DiscParticipant> comeAndBeSeen(uint32_t instanceId) {
        DiscParticipantOptions options;
        options.domainId = DISC_GONE_DOMAIN;
        options.participantIndex = 1;
        options.instanceId = instanceId;
        options.leaseDuration = std::chrono::seconds(1);
        options.assertPeriod = std::chrono::milliseconds(300);
        options.lossSeed = instanceId;  // drops nothing until told
        auto remote = std::make_unique<DiscParticipant>(options);
        EXPECT_TRUE(remote->start());
        PRESLocalEndpoint *writer = remote->writer(Disc_writerProperty(true), &writerSpy);
        PRESLocalEndpoint *reader = remote->reader(Disc_readerProperty(true), &readerSpy);
        EXPECT_NE(writer, nullptr);
        EXPECT_NE(reader, nullptr);
        EXPECT_TRUE(observer->waitForRemoteParticipant(remote->prefix(), true));
        if (writer != nullptr && reader != nullptr) {
            EXPECT_TRUE(Disc_eventually([&] {
                return observer->hasRemoteEndpoint(remote->prefix(), writer->guid.objectId) &&
                       observer->hasRemoteEndpoint(remote->prefix(), reader->guid.objectId);
            })) << "the remote endpoints never reached the observer";
        }
        return remote;
    }
};

// Waves of remote participants come and go; after each wave the observer holds what it held
// before the first: its queues (their durable states too) come back to where they started, and
// its tables (records, removed records not yet deleted, and the buffers their pools grew to)
// stay where the first wave left them, whose growth is the room the pools keep for reuse.
TEST_F(DiscGoneParticipants, LeaveTheQueuesAndTablesAsTheyWere) {
    // An application reader and writer of the observer, which the remotes' writers and readers
    // match: the reader's queue keeps what it keeps of each writer it had. They report to the
    // fixture's spies, which outlive the observer.
    PRESLocalEndpoint *observerReader = observer->reader(Disc_readerProperty(true), &readerSpy);
    ASSERT_NE(observer->writer(Disc_writerProperty(true), &writerSpy), nullptr);
    ASSERT_NE(observerReader, nullptr);
    auto queues = [&] {
        std::vector<DiscQueueCounts> counts = observer->discoveryQueueCounts();
        counts.push_back(observer->queueCounts(observerReader));
        return counts;
    };
    // The observer's own writer and reader match each other: a writer of its own is in the start.
    std::vector<DiscQueueCounts> start;
    ASSERT_TRUE(Disc_eventually([&] {
        start = queues();
        return start.size() == 4 && start[3].remoteWriters == 1;
    }));
    // A cleanup pass (beside the database's own thread) deletes the removed records that no cursor
    // can stand on any more: whether none is left.
    auto purged = [&] {
        REDADatabase_cleanup(PRESParticipant_getDatabase(observer->participant()), nullptr,
                             observer->worker());
        for (const auto &[name, counts] : observer->tableCounts()) {
            if (counts.removedRecords != 0) {
                return false;
            }
        }
        return true;
    };
    std::map<std::string, DiscTableCounts> afterFirstWave;
    constexpr uint32_t WAVES = 3;
    constexpr uint32_t PER_WAVE = 4;
    for (uint32_t wave = 0; wave < WAVES; ++wave) {
        for (uint32_t i = 0; i < PER_WAVE; ++i) {
            const bool leaseRunsOut = i % 2 == 1;
            SCOPED_TRACE(leaseRunsOut ? "lease ran out" : "disposed");
            std::unique_ptr<DiscParticipant> remote = comeAndBeSeen(0x60 + wave * PER_WAVE + i);
            ASSERT_FALSE(HasFailure());
            const MIGGuidPrefix prefix = remote->prefix();
            if (leaseRunsOut) {
                // Nothing it says from here on arrives, its disposal included.
                remote->loss()->setDropPercent(100);
            }
            remote.reset();
            ASSERT_TRUE(observer->waitForRemoteParticipant(prefix, false));
            // Its removed records go before the next comes, so that what the pools grow to does
            // not depend on when the cleanup thread last ran.
            ASSERT_TRUE(Disc_eventually(purged));
        }
        std::vector<DiscQueueCounts> now;
        const bool back = Disc_eventually([&] {
            now = queues();
            return now == start;
        });
        ASSERT_EQ(now.size(), 4u);
        EXPECT_TRUE(back) << "after wave " << wave + 1 << ": participant detector " << now[0] << " (was "
                          << start[0] << "), publications " << now[1] << " (was " << start[1]
                          << "), subscriptions " << now[2] << " (was " << start[2] << "), application reader "
                          << now[3] << " (was " << start[3] << ")";
        std::map<std::string, DiscTableCounts> tables;
        const bool settled = Disc_eventually([&] {
            tables = observer->tableCounts();
            return purged() && (wave == 0 || tables == afterFirstWave);
        });
        if (wave == 0) {
            afterFirstWave = tables;
            continue;
        }
        std::ostringstream changed;
        for (const auto &[name, counts] : tables) {
            if (!(afterFirstWave[name] == counts)) {
                changed << "\n  " << name << " " << counts << " (after the first wave "
                        << afterFirstWave[name] << ")";
            }
        }
        EXPECT_TRUE(settled) << "after wave " << wave + 1 << ":" << changed.str();
    }
}

// Whether a datagram carries a status info parameter saying disposed or unregistered (parameter
// id 0x0071, length 4, little-endian header; the flags most significant octet first).
bool Disc_carriesDisposeOrUnregister(const char *octets, int32_t length) {
    for (int32_t i = 0; i + 8 <= length; ++i) {
        const auto *p = reinterpret_cast<const unsigned char *>(octets + i);
        if (p[0] == 0x71 && p[1] == 0x00 && p[2] == 0x04 && p[3] == 0x00 && p[4] == 0 && p[5] == 0 &&
            p[6] == 0 && (p[7] & 0x03) != 0 && (p[7] & ~0x03) == 0) {
            return true;
        }
    }
    return false;
}

// A participant's dispose that reaches a participant which never saw it (its announcements were
// all lost, or it was purged already) is normal on the wire: it is handled without an error or a
// warning and leaves the observer as it was.
class DiscUnknownParticipant : public DiscObserverFixture {
protected:
    DiscUnknownParticipant()
        : DiscObserverFixture({.domainId = DISC_GONE_DOMAIN, .ownAnnouncementBack = true}) {}

    // Made before the observer starts and gone after it: the discovery mask it widens is read by
    // all the participants' threads.
    LogCapture capture{&QAVLog_g_maskDisc};
};

TEST_F(DiscUnknownParticipant, ADisposeOfAParticipantNeverSeenLogsNothingAndChangesNothing) {
    const std::vector<DiscQueueCounts> start = observer->discoveryQueueCounts();
    DiscParticipantOptions options;
    options.domainId = DISC_GONE_DOMAIN;
    options.participantIndex = 1;
    options.instanceId = 0x70;
    options.assertPeriod = std::chrono::hours(1);  // nothing but its initial announcements
    options.maxInitialAnnouncementPeriod = std::chrono::milliseconds(2);
    options.lossSeed = 0x70;
    options.dropPercent = 100;  // none of its announcements arrives
    auto remote = std::make_unique<DiscParticipant>(options);
    ASSERT_TRUE(remote->start());
    const MIGGuidPrefix prefix = remote->prefix();
    // Its initial announcements are over once its transport stops dropping datagrams.
    int dropped = -1;
    ASSERT_TRUE(Disc_eventually([&] {
        const int now = remote->loss()->droppedCount();
        const bool settled = now >= 5 && now == dropped;
        dropped = now;
        return settled;
    }));
    ASSERT_FALSE(observer->knowsRemoteParticipant(prefix));
    // From here only its dispose may pass: a late initial announcement, or the reply it sends on
    // hearing the observer (only its sends are dropped), would make it known after all.
    remote->loss()->setDropRule(
        [](const char *octets, int32_t length) { return !Disc_carriesDisposeOrUnregister(octets, length); });
    remote.reset();  // its dispose goes out and arrives

    char line[160];
    snprintf(line, sizeof(line),
             "DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable:discovered disposed "
             "participant: host=0x%08X, app=0x%08X, instance=0x%08X\n",
             prefix.hostId, prefix.appId, prefix.instanceId);
    EXPECT_TRUE(Disc_eventually([&] { return capture.contains(line); })) << capture.text();
    EXPECT_FALSE(
        capture.contains("DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable:!get key\n"))
        << capture.text();
    EXPECT_FALSE(observer->knowsRemoteParticipant(prefix));
    std::vector<DiscQueueCounts> now;
    EXPECT_TRUE(Disc_eventually([&] {
        now = observer->discoveryQueueCounts();
        return now == start;
    })) << "participant detector "
        << now[0] << " (was " << start[0] << ")";
    // The capture holds the remote's lines too: it hears the observer's announcements (only its
    // own sends are dropped), so only a discovery of the remote counts.
    char seen[128];
    snprintf(seen, sizeof(seen), "discovered new participant: host=0x%08X, app=0x%08X, instance=0x%08X",
             prefix.hostId, prefix.appId, prefix.instanceId);
    for (const std::string &logged : capture.lines()) {
        EXPECT_EQ(logged.find(":!"), std::string::npos) << "an error line: " << logged;
        EXPECT_EQ(logged.find(seen), std::string::npos) << "it was seen: " << logged;
    }
}

}  // namespace
}  // namespace disctest
