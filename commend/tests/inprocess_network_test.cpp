// The in-process network's faults replay from their seed: what happens to a datagram depends on
// the seed and on the datagram's direction and number in it, never on how the sending threads
// interleave.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commend/tests/support/inprocess_transport.h"

namespace {

QAVNetioAddress address(uint8_t last) {
    QAVNetioAddress a = {};
    a.octets[12] = 10;
    a.octets[15] = last;
    return a;
}

constexpr int PER_DIRECTION = 200;

// The texts of the dropped datagrams ("A17": the 17th of direction A).
std::set<std::string> droppedOf(InProcessNetwork &network) {
    std::set<std::string> names;
    for (const InProcessDatagram &d : network.dropped()) {
        names.insert(d.octets);
    }
    return names;
}

void sendOne(InProcessNetwork &network, char direction, int i) {
    network.send(address(direction == 'A' ? 1 : 2), address(3), 7411,
                 std::string(1, direction) + std::to_string(i));
}

// Direction A then direction B, the two interleaved, or each from its own thread.
std::set<std::string> run(uint32_t seed, int order) {
    InProcessNetwork network(seed);
    InProcessFaults faults;
    faults.dropPercent = 30;
    faults.duplicatePercent = 10;
    faults.reorderPercent = 10;
    network.setFaults(faults);
    if (order == 0) {
        for (char direction : {'A', 'B'}) {
            for (int i = 0; i < PER_DIRECTION; ++i) {
                sendOne(network, direction, i);
            }
        }
    } else if (order == 1) {
        for (int i = 0; i < PER_DIRECTION; ++i) {
            sendOne(network, 'B', i);
            sendOne(network, 'A', i);
        }
    } else {
        std::thread a([&] {
            for (int i = 0; i < PER_DIRECTION; ++i) {
                sendOne(network, 'A', i);
            }
        });
        std::thread b([&] {
            for (int i = 0; i < PER_DIRECTION; ++i) {
                sendOne(network, 'B', i);
            }
        });
        a.join();
        b.join();
    }
    network.flushHeld();
    return droppedOf(network);
}

TEST(InProcessNetworkFaults, ASeedDropsTheSameDatagramsWhateverTheSendersInterleaving) {
    for (uint32_t seed : {1000u, 7u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        const std::set<std::string> first = run(seed, 0);
        // About 30% of 400: the decisions are a fair draw, not all or nothing.
        EXPECT_GT(first.size(), 80u);
        EXPECT_LT(first.size(), 160u);
        EXPECT_EQ(run(seed, 1), first);
        EXPECT_EQ(run(seed, 2), first);
    }
    EXPECT_NE(run(1000, 0), run(7, 0));
}

TEST(InProcessNetworkFaults, DecisionsDependOnTheDirectionAndTheNumberInIt) {
    SeededFaults faults(5);
    SeededFaults replay(5);
    const QAVNetioAddress a = address(1);
    const QAVNetioAddress b = address(2);
    std::vector<bool> first;
    for (int i = 0; i < 64; ++i) {
        first.push_back(faults.chance(faults.next(a, b, 7400), 1, 50));
        faults.next(b, a, 7400);  // another direction's datagrams change nothing here
    }
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(replay.chance(replay.next(a, b, 7400), 1, 50), first[(size_t)i]) << i;
    }
    // The port is part of the direction: the same addresses on another port draw afresh.
    std::vector<bool> otherPort;
    SeededFaults third(5);
    for (int i = 0; i < 64; ++i) {
        otherPort.push_back(third.chance(third.next(a, b, 7401), 1, 50));
    }
    EXPECT_NE(otherPort, first);
    EXPECT_FALSE(third.chance(third.next(a, b, 7401), 1, 0));
    EXPECT_TRUE(third.chance(third.next(a, b, 7401), 1, 100));
}

}  // namespace
