// Two participants of this system in one process find each other through their own discovery
// over UDPv4 (multicast on loopback in the private namespace), match a writer and a reader of
// ShapeType on "Square" and exchange samples. Nothing is asserted by the test: every remote
// participant and endpoint comes from the other side's announcements.
//
// Opens sockets: runs only inside scripts/netns. Each test has a domain of its own, so that tests
// run in parallel in one namespace never hear each other.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "disc/tests/support/disc_participant.h"
#include "pres/reader/reader_state.h"
#include "pres/tests/ps_end_to_end_fixture.h"

namespace disctest {
namespace {

using prestest::PsEndToEndReaderSpy;
using prestest::PsEndToEndWriterSpy;
using prestest::Shape_make;

class DiscLocalPairConcurrency : public ::testing::Test {
protected:
    void startPair(uint32_t domainId) {
        if (!Disc_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns";
        }
        ASSERT_TRUE(logger.ok());
        DiscParticipantOptions options;
        options.domainId = domainId;
        options.instanceId = 1;
        a = std::make_unique<DiscParticipant>(options);
        options.participantIndex = 1;
        options.instanceId = 2;
        b = std::make_unique<DiscParticipant>(options);
        ASSERT_TRUE(a->start());
        ASSERT_TRUE(b->start());
    }
    void TearDown() override {
        b.reset();
        a.reset();
    }

    prestest::PsEndToEndLogger logger;
    // Before the participants: deleting them reports lost matches to the spies.
    PsEndToEndWriterSpy writerSpyA, writerSpyB;
    PsEndToEndReaderSpy readerSpyA, readerSpyB;
    std::unique_ptr<DiscParticipant> a;
    std::unique_ptr<DiscParticipant> b;
};

TEST_F(DiscLocalPairConcurrency, ParticipantsFindEachOtherAndTheirBuiltinEndpoints) {
    startPair(11);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(a->waitForRemoteParticipant(b->prefix(), true));
    EXPECT_TRUE(b->waitForRemoteParticipant(a->prefix(), true));
    // Participant discovery asserts the other side's participant announcer, and endpoint
    // discovery its publication and subscription announcers and detectors.
    for (const MIGEntityId objectId : {0x000100c2u, 0x000003c2u, 0x000003c7u, 0x000004c2u, 0x000004c7u}) {
        SCOPED_TRACE(objectId);
        // Each side asserts the other's endpoints on its own threads: wait for both.
        const auto bothKnow = [&] {
            return a->hasRemoteEndpoint(b->prefix(), objectId) && b->hasRemoteEndpoint(a->prefix(), objectId);
        };
        const auto end = std::chrono::steady_clock::now() + DISC_TEST_BOUND;
        while (!bothKnow() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(a->hasRemoteEndpoint(b->prefix(), objectId));
        EXPECT_TRUE(b->hasRemoteEndpoint(a->prefix(), objectId));
    }
}

// ShapeType's key hash is a digest (its key may exceed 16 octets), so the writer's dispose and
// unregister carry the serialized key beside it: the reader's queue still finds the instance
// each one ends, and ends it as it was told.
TEST_F(DiscLocalPairConcurrency, DisposeAndUnregisterEndTheirInstancesAtTheReader) {
    startPair(14);
    ASSERT_FALSE(HasFatalFailure());
    PRESPsWriterProperty property = Disc_writerProperty(true);
    property.autodisposeUnregisteredInstances = 0;
    PRESLocalEndpoint *writer = a->writer(property, &writerSpyA);
    PRESLocalEndpoint *reader = b->reader(Disc_readerProperty(true), &readerSpyB);
    ASSERT_TRUE(writer != nullptr && reader != nullptr);
    ASSERT_TRUE(writerSpyA.matches.waitFor(1));
    ASSERT_TRUE(readerSpyB.matches.waitFor(1));

    const prestest::ShapeType disposed = Shape_make("RED", 1, 2, 30);
    const prestest::ShapeType unregistered = Shape_make("CYAN", 3, 4, 30);
    ASSERT_TRUE(a->write(writer, disposed));
    ASSERT_TRUE(a->write(writer, unregistered));
    ASSERT_TRUE(a->dispose(writer, disposed));
    ASSERT_TRUE(a->unregister(writer, unregistered));

    // The last sample taken of each instance, by its key hash; NULL when none was.
    const auto lastOf = [](const std::vector<DiscTaken> &taken, const char *color) {
        const MIGKeyHash keyHash = prestest::Shape_keyHash(color);
        const DiscTaken *last = nullptr;
        for (const DiscTaken &one : taken) {
            if (one.instance.length == 16 && memcmp(one.instance.value, keyHash.value, 16) == 0) {
                last = &one;
            }
        }
        return last;
    };
    std::vector<DiscTaken> taken;
    const bool ended = b->takeUntil(reader, &taken, [&](const std::vector<DiscTaken> &all) {
        const DiscTaken *red = lastOf(all, "RED");
        const DiscTaken *cyan = lastOf(all, "CYAN");
        return red != nullptr && !red->validData && cyan != nullptr && !cyan->validData;
    });
    ASSERT_TRUE(ended) << taken.size() << " samples taken, neither instance ended";
    EXPECT_EQ(lastOf(taken, "RED")->instanceState, PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
    EXPECT_EQ(lastOf(taken, "CYAN")->instanceState, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
}

// Source timestamps are wall-clock times, as every peer reads them: one that orders by source
// time or applies a lifespan compares them with its own real-time clock.
TEST_F(DiscLocalPairConcurrency, SourceTimestampsAreWallClockTimes) {
    startPair(15);
    ASSERT_FALSE(HasFatalFailure());
    PRESLocalEndpoint *writer = a->writer(Disc_writerProperty(true), &writerSpyA);
    PRESLocalEndpoint *reader = b->reader(Disc_readerProperty(true), &readerSpyB);
    ASSERT_TRUE(writer != nullptr && reader != nullptr);
    ASSERT_TRUE(writerSpyA.matches.waitFor(1));
    ASSERT_TRUE(readerSpyB.matches.waitFor(1));

    const int64_t before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    ASSERT_TRUE(a->write(writer, Shape_make("GREEN", 5, 6, 30)));
    std::vector<DiscTaken> taken;
    ASSERT_TRUE(b->takeUntil(reader, &taken, [](const std::vector<DiscTaken> &all) {
        return !all.empty() && all.back().validData;
    }));
    const int64_t after =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Whole seconds on both sides, and a margin for a loaded machine.
    const int64_t stamped = taken.back().sourceTimestamp.sec;
    EXPECT_GE(stamped, before - 2);
    EXPECT_LE(stamped, after + 2);
}

struct ExchangeCase {
    const char *name;
    bool reliable;
    uint32_t domainId;
};

class DiscLocalExchangeConcurrency : public DiscLocalPairConcurrency,
                                     public ::testing::WithParamInterface<ExchangeCase> {};

// Both ways at once: a writer on each side and a reader on the other. A reliable exchange
// delivers every sample in order; a best-effort one is written until the reader has seen the
// last value (loopback may lose nothing, but the test does not count on it).
TEST_P(DiscLocalExchangeConcurrency, WritersAndReadersMatchAndSamplesFlowBothWays) {
    const ExchangeCase &c = GetParam();
    startPair(c.domainId);
    ASSERT_FALSE(HasFatalFailure());
    PRESLocalEndpoint *writerA = a->writer(Disc_writerProperty(c.reliable), &writerSpyA);
    PRESLocalEndpoint *readerB = b->reader(Disc_readerProperty(c.reliable), &readerSpyB);
    PRESLocalEndpoint *writerB = b->writer(Disc_writerProperty(c.reliable), &writerSpyB);
    PRESLocalEndpoint *readerA = a->reader(Disc_readerProperty(c.reliable), &readerSpyA);
    ASSERT_TRUE(writerA != nullptr && readerB != nullptr && writerB != nullptr && readerA != nullptr);
    // Each writer matches the reader of its own participant and the other side's.
    ASSERT_TRUE(writerSpyA.matches.waitFor(2));
    ASSERT_TRUE(readerSpyB.matches.waitFor(2));
    ASSERT_TRUE(writerSpyB.matches.waitFor(2));
    ASSERT_TRUE(readerSpyA.matches.waitFor(2));

    constexpr int32_t COUNT = 10;
    struct Direction {
        DiscParticipant *writerSide;
        PRESLocalEndpoint *writer;
        DiscParticipant *readerSide;
        PRESLocalEndpoint *reader;
        const char *color;
    };
    for (const Direction &d : {Direction{a.get(), writerA, b.get(), readerB, "BLUE"},
                               Direction{b.get(), writerB, a.get(), readerA, "RED"}}) {
        SCOPED_TRACE(d.color);
        // The reader also takes its own participant's samples: only the other side's colour counts.
        std::vector<DiscTaken> all;
        std::vector<DiscTaken> taken;
        const auto sawLast = [&](const std::vector<DiscTaken> &so) {
            taken.clear();
            for (const DiscTaken &one : so) {
                if (one.validData && std::string(one.shape.color) == d.color) {
                    taken.push_back(one);
                }
            }
            return !taken.empty() && taken.back().shape.x == COUNT - 1;
        };
        if (c.reliable) {
            for (int32_t i = 0; i < COUNT; ++i) {
                ASSERT_TRUE(d.writerSide->write(d.writer, Shape_make(d.color, i, 2 * i, 30)));
            }
            ASSERT_TRUE(d.readerSide->takeUntil(d.reader, &all, sawLast));
            ASSERT_EQ(taken.size(), (size_t)COUNT);
            for (int32_t i = 0; i < COUNT; ++i) {
                EXPECT_STREQ(taken[i].shape.color, d.color);
                EXPECT_EQ(taken[i].shape.x, i);
                EXPECT_EQ(taken[i].shape.y, 2 * i);
                EXPECT_EQ(taken[i].shape.shapesize, 30);
            }
        } else {
            bool seen = false;
            for (int32_t round = 0; round < 200 && !seen; ++round) {
                for (int32_t i = 0; i < COUNT; ++i) {
                    ASSERT_TRUE(d.writerSide->write(d.writer, Shape_make(d.color, i, 2 * i, 30)));
                }
                seen = d.readerSide->takeUntil(d.reader, &all, sawLast, std::chrono::milliseconds(100));
            }
            ASSERT_TRUE(seen);
            for (const DiscTaken &one : taken) {
                EXPECT_STREQ(one.shape.color, d.color);
                EXPECT_EQ(one.shape.y, 2 * one.shape.x);
            }
        }
    }

    // A writer's deletion is announced: the other side's reader keeps only its own writer.
    ASSERT_TRUE(a->destroy(writerA));
    EXPECT_TRUE(readerSpyB.matches.waitFor(1));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DiscLocalExchangeConcurrency,
                         ::testing::Values(ExchangeCase{"Reliable", true, 12},
                                           ExchangeCase{"BestEffort", false, 13}),
                         [](const ::testing::TestParamInfo<ExchangeCase> &info) { return info.param.name; });

}  // namespace
}  // namespace disctest
