// The announcer's destination list: configured peers, discovered participants' locators up to
// the bound, their removal with the participant that added them, and the known-peer test.

#include <gtest/gtest.h>

#include <cstring>

#include "disc/spdp/simple_participant_destinations.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"

namespace {

// The IPv4 address goes into octets 12 to 15, first number first: udp(239, 255, 0, 1, 7400) puts
// 239 in octet 12 and 1 in octet 15. All other fields start at zero, so two calls with the same
// arguments give equal locators.
QAVNetioLocator udp(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t port) {
    QAVNetioLocator locator = {};
    locator.transport = VORN_TRANSPORT_CLASSID_UDPv4;
    locator.address.octets[12] = a;
    locator.address.octets[13] = b;
    locator.address.octets[14] = c;
    locator.address.octets[15] = d;
    locator.port = port;
    return locator;
}

class SpdpDestinationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        factory_ = REDAWorkerFactory_new(4);
        ASSERT_NE(factory_, nullptr);
        worker_ = REDAWorkerFactory_createWorker(factory_, "spdp test");
        area_ = REDAWorkerFactory_createExclusiveArea(factory_, 10);
        ASSERT_NE(worker_, nullptr);
        ASSERT_NE(area_, nullptr);
        DISCSimpleParticipantDestinationList_init(&list_, 0, area_);
    }
    void TearDown() override {
        REDAWorkerFactory_destroyExclusiveArea(factory_, area_);
        REDAWorkerFactory_delete(factory_);
    }
    // Offers one locator and returns how many entries it made, 1 or 0. The call itself must
    // succeed either way: a duplicate or a full list is no failure. A null owner stands for a
    // configured peer.
    int32_t add(const QAVNetioLocator &locator, const MIGGuidPrefix *owner) {
        int32_t added = 0;
        EXPECT_TRUE(DISCSimpleParticipantDiscoveryPlugin_addToDestinationList(&list_, &locator, 1, owner,
                                                                              &added, worker_));
        return added;
    }
    bool holds(const QAVNetioLocator &locator) const {
        for (int32_t i = 0; i < list_.count; ++i) {
            if (QAVNetioLocator_compare(&list_.entries[i].locator, &locator, false) == 0) {
                return true;
            }
        }
        return false;
    }

    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    REDAExclusiveArea *area_ = nullptr;
    DISCSimpleParticipantDestinationList list_ = {};
};

const MIGGuidPrefix PARTICIPANT_A = {1, 2, 3};
const MIGGuidPrefix PARTICIPANT_B = {4, 5, 6};

TEST_F(SpdpDestinationsTest, ADuplicateIsNotAddedAgain) {
    const QAVNetioLocator peer = udp(239, 255, 0, 1, 7400);
    EXPECT_EQ(add(peer, nullptr), 1);
    EXPECT_EQ(add(peer, nullptr), 0);
    // Differs from the peer only in its encapsulations, and is then offered with an owner. Neither
    // makes it a new destination, so the count stays 1.
    QAVNetioLocator samePeerOtherEncapsulations = peer;
    samePeerOtherEncapsulations.encapsulationCount = 1;
    samePeerOtherEncapsulations.encapsulations[0] = 3;
    EXPECT_EQ(add(samePeerOtherEncapsulations, &PARTICIPANT_A), 0);
    EXPECT_EQ(list_.count, 1);
}

TEST_F(SpdpDestinationsTest, TheBoundKeepsOutFurtherLocatorsWithAWarning) {
    LogCapture capture(&QAVLog_g_maskDisc);
    for (int32_t i = 0; i < DISC_SIMPLE_PARTICIPANT_DESTINATION_MAX; ++i) {
        // Each locator has its own owner, so that removing one owner later frees exactly one
        // entry. The last octet runs from 1 to the bound, which has to stay below 99 for the extra
        // locator to be a new one.
        const MIGGuidPrefix owner = {10, 10, (uint32_t)i};
        EXPECT_EQ(add(udp(127, 0, 0, (uint8_t)(i + 1), 7410), &owner), 1);
    }
    // Filling the list exactly to the bound logs nothing; the warning belongs to the first locator
    // beyond it.
    EXPECT_FALSE(capture.contains(
        "DISCSimpleParticipantDiscoveryPlugin_addToDestinationList:exceeded max destinations\n"));
    const QAVNetioLocator oneTooMany = udp(127, 0, 0, 99, 7410);
    EXPECT_EQ(add(oneTooMany, &PARTICIPANT_A), 0);
    EXPECT_EQ(list_.count, DISC_SIMPLE_PARTICIPANT_DESTINATION_MAX);
    EXPECT_FALSE(holds(oneTooMany));
    EXPECT_TRUE(capture.contains(
        "DISCSimpleParticipantDiscoveryPlugin_addToDestinationList:exceeded max destinations\n"))
        << capture.text();
    // Once a participant is removed, its room is free again.
    const MIGGuidPrefix first = {10, 10, 0};
    EXPECT_EQ(DISCSimpleParticipantDestinationList_removeOwner(&list_, &first), 1);
    EXPECT_EQ(add(oneTooMany, &PARTICIPANT_A), 1);
}

// The five adds leave three entries: configured as a lasting peer, shared needed by A and B, and
// ownA. Removing A drops ownA only, removing B then drops shared, and configured remains. Removing
// B once more finds nothing and returns 0.
TEST_F(SpdpDestinationsTest, ARemovedParticipantTakesOnlyTheLocatorsNoOneElseNeeds) {
    const QAVNetioLocator configured = udp(239, 255, 0, 1, 7400);
    const QAVNetioLocator shared = udp(239, 255, 0, 2, 7400);
    const QAVNetioLocator ownA = udp(127, 0, 0, 2, 7410);
    add(configured, nullptr);
    add(shared, &PARTICIPANT_A);
    add(ownA, &PARTICIPANT_A);
    add(shared, &PARTICIPANT_B);
    add(configured, &PARTICIPANT_B);  // a configured peer stays one

    EXPECT_EQ(DISCSimpleParticipantDestinationList_removeOwner(&list_, &PARTICIPANT_A), 1);
    EXPECT_FALSE(holds(ownA));
    EXPECT_TRUE(holds(shared));
    EXPECT_EQ(DISCSimpleParticipantDestinationList_removeOwner(&list_, &PARTICIPANT_B), 1);
    EXPECT_FALSE(holds(shared));
    EXPECT_TRUE(holds(configured));
    EXPECT_EQ(list_.count, 1);
    EXPECT_EQ(DISCSimpleParticipantDestinationList_removeOwner(&list_, &PARTICIPANT_B), 0);
}

TEST_F(SpdpDestinationsTest, AnEntryWithTooManyOwnersIsKeptForGood) {
    const QAVNetioLocator shared = udp(239, 255, 0, 1, 7400);
    // Runs one round more than an entry has room for owners. With one owner unrecorded, the list
    // cannot tell whether the entry is still needed once the others are gone, so it has to keep
    // it.
    for (uint32_t i = 0; i <= (uint32_t)DISC_SIMPLE_PARTICIPANT_DESTINATION_OWNER_MAX; ++i) {
        const MIGGuidPrefix owner = {20, 20, i};
        add(shared, &owner);
    }
    for (uint32_t i = 0; i <= (uint32_t)DISC_SIMPLE_PARTICIPANT_DESTINATION_OWNER_MAX; ++i) {
        const MIGGuidPrefix owner = {20, 20, i};
        DISCSimpleParticipantDestinationList_removeOwner(&list_, &owner);
    }
    EXPECT_TRUE(holds(shared));
}

TEST_F(SpdpDestinationsTest, AKnownPeerIsOneWithAMulticastOrUnicastLocatorInTheList) {
    add(udp(239, 255, 0, 1, 7400), nullptr);
    add(udp(127, 0, 0, 5, 7410), nullptr);
    struct Case {
        const char *name;
        QAVNetioLocator multicast;
        QAVNetioLocator unicast;
        bool known;
    } cases[] = {
        {"multicast", udp(239, 255, 0, 1, 7400), udp(127, 0, 0, 9, 7410), true},
        {"unicast", udp(239, 255, 0, 3, 7400), udp(127, 0, 0, 5, 7410), true},
        {"other port", udp(239, 255, 0, 1, 7401), udp(127, 0, 0, 5, 7411), false},
        {"neither", udp(239, 255, 0, 3, 7400), udp(127, 0, 0, 9, 7410), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DISCParticipantParameter participant = {};
        participant.metatrafficMulticastLocators.count = 1;
        participant.metatrafficMulticastLocators.locators[0] = c.multicast;
        participant.metatrafficUnicastLocators.count = 1;
        participant.metatrafficUnicastLocators.locators[0] = c.unicast;
        EXPECT_EQ(DISCSimpleParticipantDiscoveryPlugin_inDestinationList(&list_, &participant, worker_),
                  c.known);
        // With unknown peers accepted every case passes, even the one that matches nothing. The
        // flag goes back to 0 because the cases share one list.
        list_.acceptUnknownPeers = 1;
        EXPECT_TRUE(DISCSimpleParticipantDiscoveryPlugin_inDestinationList(&list_, &participant, worker_));
        list_.acceptUnknownPeers = 0;
        // The lookup must not leave the worker inside the area, whatever its result.
        EXPECT_FALSE(REDAWorker_holdsExclusiveArea(worker_, area_));
    }
}

}  // namespace
