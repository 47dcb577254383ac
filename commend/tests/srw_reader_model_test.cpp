// The strict reliable writer against models of the peers' readers as they behave on the wire,
// on the test's clock, with seeded loss both ways and readers that come and go:
// - a Cyclone-like reader sends a preemptive ACKNACK (base 1, no bits) within a millisecond of
//   matching, before it has heard any HEARTBEAT; a volatile one takes the first HEARTBEAT it hears
//   as the start of what it is owed (everything before the announced last number is given up);
//   it keeps at most 128 samples past one it lacks and asks for at most 128;
// - a Fast-DDS-like reader sends a base-0 preemptive ACKNACK, asks for every sample the first
//   HEARTBEAT it hears announces, and asks for up to 256.
// Each answers a HEARTBEAT that asks for an answer after a short random delay. What must hold:
// no sample written after a reader matched is lost to it while it stays matched; the writer's
// lowest unacknowledged number (what the acknowledgement wait reads) never passes a sample an
// active matched reader is owed and does not have; the steady readers are never left waiting
// long; no reader's arrival holds the writer's acknowledgements back for what it is not owed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "commend/tests/srw_fixture.h"
#include "wire/mig/entity_submessage.h"

namespace {

enum class Peer { CYCLONE, FAST };

struct ReaderModel {
    uint32_t id = 0;
    uint32_t port = 0;
    Peer peer = Peer::CYCLONE;
    bool steady = false;
    int64_t owedFrom = 0;  // the first number written after the match
    int64_t leaveAt = -1;  // ms; -1: stays
    bool heard = false;    // a HEARTBEAT was heard
    int64_t start = 0;     // what it takes as its first number, once heard
    int64_t lastAnnounced = 0;
    std::set<int64_t> got;     // received as DATA
    std::set<int64_t> gapped;  // told by a GAP it will not get
    int64_t answerAt = -1;     // ms of its pending ACKNACK; -1: none
    bool preemptive = true;    // its first ACKNACK is the preemptive one
    int32_t count = 0;

    // The first number at or after from that it has neither received nor been told it will not
    // (what it has only grows: the search goes on from where it last stopped for that origin).
    int64_t firstMissingFrom(int64_t from) const {
        int64_t &sn = firstMissing[from];
        sn = std::max(sn, from);
        while (got.count(sn) != 0 || gapped.count(sn) != 0) {
            ++sn;
        }
        return sn;
    }
    mutable std::map<int64_t, int64_t> firstMissing;
    int64_t window() const { return peer == Peer::CYCLONE ? 128 : 256; }
};

class CommendSrwReaderModelTest : public CommendSrwFixture {
protected:
    struct Run {
        uint32_t seed;
        uint32_t writerKey;  // a writer of its own, its history starting where the source stands
        int lossPercent;
        bool churn;
        Peer churner;
    };
    struct Figures {
        int64_t lost = 0;         // owed samples a matched reader never got (or got a GAP for)
        int64_t earlyOk = 0;      // steps where the lowest unacknowledged number passed an owed gap
        int64_t worstWaitMs = 0;  // a steady reader's longest wait for its oldest missing sample
        int64_t written = 0;
        std::string detail;
    };

    void receive(const std::function<void(char **, const char *)> &body) {
        std::vector<char> octets(1024);
        char *cursor = octets.data();
        const char *end = octets.data() + octets.size();
        ASSERT_TRUE(MIGMessageHeader_serialize(&SRW_TEST_READER_PREFIX, &cursor, end));
        body(&cursor, end);
        octets.resize((size_t)(cursor - octets.data()));
        QAVNetioReceivedMessage message = {};
        message.descriptor.buffer = {(uint32_t)octets.size(), octets.data()};
        message.descriptor.loan_handle = -1;
        message.receptionTime = clock.now;
        MIGInterpreterContext *context =
            MIGInterpreter_getContext(participant->facade->interpreter, participant->worker);
        ASSERT_NE(context, nullptr);
        MIGInterpreter_parse(participant->facade->interpreter, context, &message, participant->worker);
    }

    uint32_t writerKey = SRW_TEST_WRITER_ID;
    void sendAck(ReaderModel &r, int64_t base, const std::vector<int64_t> &missing, bool final) {
        MIGAckSubmessage a = {};
        a.readerId = r.id;
        a.writerId = writerKey;
        a.readerSnState.base = srwSn(base);
        a.readerSnState.numBits = missing.empty() ? 0 : (int32_t)(missing.back() - base + 1);
        for (int64_t sn : missing) {
            const REDASequenceNumber s = srwSn(sn);
            MIGSequenceNumberSet_setBit(&a.readerSnState, &s, 1);
        }
        a.count = ++r.count;
        receive([&](char **cursor, const char *end) {
            ASSERT_TRUE(MIGAckSubmessage_serialize(&a, MIG_SUBMESSAGE_ID_ACK,
                                                   MIG_SUBMESSAGE_FLAG_E | (final ? MIG_ACK_FLAG_FINAL : 0),
                                                   cursor, end));
        });
    }

    // The reader's ACKNACK: its preemptive one before it heard anything, else its state from its start.
    void answer(ReaderModel &r) {
        if (!r.heard) {
            sendAck(r, r.peer == Peer::CYCLONE ? 1 : 0, {}, false);
            return;
        }
        const int64_t base = r.firstMissingFrom(r.start);
        std::vector<int64_t> missing;
        const int64_t last = std::min(r.lastAnnounced, base + r.window() - 1);
        for (int64_t sn = base; sn <= last; ++sn) {
            if (r.got.count(sn) == 0 && r.gapped.count(sn) == 0) {
                missing.push_back(sn);
            }
        }
        sendAck(r, base, missing, missing.empty());
    }

    void hear(ReaderModel &r, const std::string &line, int64_t nowMs, std::mt19937 &random) {
        long long a = 0, b = 0;
        unsigned flags = 0, reader = 0;
        int n = 0;
        if (sscanf(line.c_str(), "HB %lld-%lld f=%x n=%d r=%x", &a, &b, &flags, &n, &reader) == 5) {
            if (reader != 0 && reader != r.id) {
                return;
            }
            if (!r.heard) {
                r.heard = true;
                // A volatile Cyclone reader starts at what the HEARTBEAT says was written last; a Fast
                // DDS one asks for all it announces.
                r.start = r.peer == Peer::CYCLONE ? b + 1 : std::max<long long>(a, 1);
            }
            r.lastAnnounced = std::max<int64_t>(r.lastAnnounced, b);
            if ((flags & 0x2) == 0 && r.answerAt < 0) {
                r.answerAt = nowMs + 1 + (int64_t)(random() % 10);
            }
        } else if (sscanf(line.c_str(), "GAP %lld-%lld r=%x", &a, &b, &reader) == 3) {
            if (reader != 0 && reader != r.id) {
                return;
            }
            for (long long sn = a; sn < b; ++sn) {
                if (r.got.count(sn) == 0) {
                    r.gapped.insert(sn);
                }
            }
        } else if (sscanf(line.c_str(), "DATA %lld r=%x", &a, &reader) == 2) {
            if (reader != 0 && reader != r.id) {
                return;
            }
            // Past its window beyond the first sample it lacks, a Cyclone reader drops what comes.
            if (r.heard && r.peer == Peer::CYCLONE && a >= r.firstMissingFrom(r.start) + r.window()) {
                return;
            }
            r.got.insert(a);
        }
    }

    SrwTestReader description(uint32_t port) {
        SrwTestReader d;
        d.unicast[0] = CommendTest_locator(10, 0, 0, 2, port);
        return d;
    }

    Figures run(const Run &c) {
        Figures f;
        writerKey = c.writerKey;
        clock.now = SRW_TEST_START;  // each run on a clock of its own
        std::mt19937 random(c.seed);
        std::uniform_int_distribution<int> percent(0, 99);
        COMMENDWriterProperty p = property();
        const int64_t first = source.next();
        EXPECT_TRUE(createWriter(&p, first, first - 1, first, c.writerKey));
        std::map<uint32_t, std::unique_ptr<ReaderModel>> readers;
        std::map<int64_t, int64_t> writtenAt;  // sn -> ms
        uint32_t nextId = 0x107;
        uint32_t nextPort = 7410;
        const auto join = [&](Peer peer, bool steady, int64_t nowMs) {
            auto r = std::make_unique<ReaderModel>();
            r->id = nextId;
            nextId += 0x100;
            r->port = nextPort++;
            r->peer = peer;
            r->steady = steady;
            r->owedFrom = source.next();
            r->answerAt = nowMs + (int64_t)(random() % 2);  // its preemptive ACKNACK
            if (!steady) {
                r->leaveAt = nowMs + 200 + (int64_t)(random() % 800);
            }
            SrwTestReader d = description(r->port);
            EXPECT_TRUE(match(r->id, d));
            readers[r->port] = std::move(r);
        };
        constexpr int64_t WRITE_MS = 600;
        constexpr int64_t SETTLE_MS = 1400;
        constexpr int CHURN_SLOTS = 3;
        join(Peer::CYCLONE, true, 0);
        join(Peer::FAST, true, 0);
        for (int64_t t = 0; t < WRITE_MS + SETTLE_MS; ++t) {
            clock.now = srwAdd(SRW_TEST_START, srwMilliseconds((uint32_t)t));
            // Readers that come and go.
            if (c.churn && t < WRITE_MS) {
                for (auto it = readers.begin(); it != readers.end();) {
                    if (it->second->leaveAt >= 0 && it->second->leaveAt <= t) {
                        EXPECT_TRUE(unmatch(it->second->id, c.writerKey));
                        it = readers.erase(it);
                    } else {
                        ++it;
                    }
                }
                int churning = 0;
                for (const auto &entry : readers) {
                    churning += entry.second->steady ? 0 : 1;
                }
                for (; churning < CHURN_SLOTS; ++churning) {
                    join(c.churner, false, t);
                }
            }
            if (t < WRITE_MS) {
                const QAVClockTime now = clock.now;
                writtenAt[source.next()] = t;
                EXPECT_TRUE(service->write(service, nullptr, &writerWR, nullptr, nullptr, source.add("s"), &now,
                                           nullptr, nullptr, participant->worker));
                ++f.written;
            }
            fire(&srw->sendHeartbeatEventListener, clock.now);
            fire(&srw->sendDataEventListener, clock.now);
            fire(&srw->sendLateJoinerHeartbeatEventListener, clock.now);
            // The writer's datagrams reach each reader's port, or are lost.
            const std::vector<InProcessDatagram> sent = network.sent();
            network.clearSent();
            for (const InProcessDatagram &d : sent) {
                auto it = readers.find(d.port);
                if (it == readers.end() || percent(random) < c.lossPercent) {
                    continue;
                }
                for (const std::string &line : describe(d.octets)) {
                    hear(*it->second, line, t, random);
                }
            }
            // The readers' answers reach the writer, or are lost.
            for (auto &entry : readers) {
                ReaderModel &r = *entry.second;
                if (r.answerAt >= 0 && r.answerAt <= t) {
                    r.answerAt = -1;
                    if (percent(random) >= c.lossPercent) {
                        answer(r);
                    }
                }
            }
            // The acknowledgement wait's view never passes a sample an active reader is owed and lacks.
            const int64_t lowest = srwInt(writer().lowestUnackedSn);
            const int64_t lastWritten = source.next() - 1;
            for (auto &entry : readers) {
                ReaderModel &r = *entry.second;
                const int64_t missing = r.firstMissingFrom(r.owedFrom);
                if (missing > lastWritten) {
                    continue;
                }
                if (r.steady) {
                    f.worstWaitMs = std::max(f.worstWaitMs, t - writtenAt[missing]);
                }
                if (lowest <= missing ||
                    (reader(r.id, c.writerKey).state & COMMEND_SRW_READER_STATE_ACTIVE) == 0) {
                    continue;
                }
                if (f.earlyOk++ == 0) {
                    f.detail += "at " + std::to_string(t) + " ms the lowest unacknowledged is " +
                                std::to_string(lowest) + " while reader " + std::to_string(r.id) + " lacks " +
                                std::to_string(missing) + "; ";
                }
            }
        }
        const int64_t lastWritten = source.next() - 1;
        for (auto &entry : readers) {
            ReaderModel &r = *entry.second;
            int64_t lost = 0;
            for (int64_t sn = r.owedFrom; sn <= lastWritten; ++sn) {
                lost += r.got.count(sn) == 0 ? 1 : 0;
            }
            if (lost > 0) {
                f.detail += "reader " + std::to_string(r.id) + (r.peer == Peer::CYCLONE ? " (cyclone)" : " (fast)") +
                            " lost " + std::to_string(lost) + " of " + std::to_string(r.owedFrom) + ".." +
                            std::to_string(lastWritten) + "; ";
            }
            f.lost += lost;
        }
        if (f.lost > 0) {
            const COMMENDSrwWriterRW w = writer();
            f.detail += "writer: lowest " + std::to_string(srwInt(w.lowestUnackedSn)) + " held from " +
                        std::to_string(srwInt(w.heldFromSn)) + " lacking " + std::to_string(w.lackingReaderCount) +
                        " new " + std::to_string(w.newReaderCount) + " active " + std::to_string(w.activeReaderCount) + "; ";
            for (auto &entry : readers) {
                const COMMENDSrwRemoteReaderRW rr = reader(entry.second->id, c.writerKey);
                f.detail += "reader " + std::to_string(entry.second->id) + " phase " + std::to_string(rr.phase) +
                            " first unacked " + std::to_string(srwInt(rr.firstUnackedSn)) + " follow-up ms " +
                            std::to_string(QAVClockTime_toMilliseconds(&rr.followUpDelay)) + " heard " +
                            std::to_string(entry.second->heard) + " start " + std::to_string(entry.second->start) +
                            " lastAnnounced " + std::to_string(entry.second->lastAnnounced) + " missing " +
                            std::to_string(entry.second->firstMissingFrom(entry.second->owedFrom)) + "; ";
            }
        }
        EXPECT_TRUE(service->destroyWriter(service, c.writerKey, participant->worker));
        network.clearSent();
        return f;
    }
};

// Many seeds a run, each a fresh writer: loss-free and under 20 % and 40 % loss both ways, with
// Cyclone-like and Fast-DDS-like readers coming and going beside one steady reader of each.
TEST_F(CommendSrwReaderModelTest, NoOwedSampleIsLostAndTheWaitNeverSaysOkEarly) {
    struct Case {
        int lossPercent;
        bool churn;
        Peer churner;
        int64_t worstWaitMsMax;  // the steady readers' longest wait for their oldest missing sample
    };
    const Case cases[] = {
        {0, false, Peer::CYCLONE, 50},  {0, true, Peer::FAST, 50},     {0, true, Peer::CYCLONE, 50},
        {20, true, Peer::FAST, 1000},   {20, true, Peer::CYCLONE, 1000}, {40, true, Peer::FAST, 1500},
        {40, true, Peer::CYCLONE, 1500},
    };
    uint32_t seed = 1;
    for (const Case &c : cases) {
        for (int i = 0; i < 2; ++i, ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", loss " + std::to_string(c.lossPercent) + " %, " +
                         (c.churn ? (c.churner == Peer::FAST ? "fast readers churning" : "cyclone readers churning")
                                  : "no churn"));
            const Figures f = run({seed, 0x1000 + seed, c.lossPercent, c.churn, c.churner});
            EXPECT_EQ(f.lost, 0) << f.detail;
            EXPECT_EQ(f.earlyOk, 0) << f.detail;
            EXPECT_LE(f.worstWaitMs, c.worstWaitMsMax);
            EXPECT_EQ(source.outstandingLoans(), 0);
        }
    }
}

}  // namespace
