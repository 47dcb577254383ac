// The participant's property after creation (immutable part compared, mutable part stored, the
// name fixed once enabled) and the locators of endpoints that name none of their own.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/osapi/heap.h"
#include "platform/tests/log_capture.h"
#include "pres/tests/participant_fixture.h"

namespace prestest {
namespace {

// Drives a participant through its property getter and setters and through the functions that fill
// in endpoint locators, and judges them by return values, fail reasons, log text and the
// participant's own fields. ParticipantPropertyTest creates one participant and hangs a listener
// on it that counts change reports. Its tests mostly read the property back with current(), alter
// some fields and hand the copy in again, so that what differs is known. ParticipantLocatorTest
// creates a participant whose locators differ in the last address octet, and that octet tells
// which list an answer was taken from.
struct ChangeListener {
    // Must stay the first member: the callback receives a pointer to this table and casts it back
    // to the whole record to reach the counter.
    PRESLocalParticipantConfigListener table{};
    int changes = 0;
    ChangeListener() {
        table.onParticipantChanged = [](PRESLocalParticipantConfigListener *l, const MIGGuid *,
                                        const PRESParticipantProperty *,
                                        REDAWorker *) { ++reinterpret_cast<ChangeListener *>(l)->changes; };
    }
};

class ParticipantPropertyTest : public ::testing::Test {
protected:
    void SetUp() override {
        PRESParticipantProperty property = Pres_propertyWithLocators();
        property.participantName = name;
        ASSERT_NE(f.create(&property), nullptr);
        // Installed after the creation, so the count starts with what the tests themselves change.
        ASSERT_TRUE(PRESParticipant_setLocalParticipantConfigListener(p(), &listener.table, f.worker));
    }
    PRESParticipant *p() { return f.participant; }
    // The participant's property, its name in the test's buffer.
    PRESParticipantProperty current() {
        PRESParticipantProperty property;
        // Zeroing leaves the buffers null, and the getter fills user data and name only into
        // buffers the caller supplies; the copy therefore carries the name but no user data.
        memset(&property, 0, sizeof(property));
        // The buffer is shared by every copy this method returns, so a later call overwrites the
        // name an earlier copy points to.
        property.participantName = nameBuffer;
        EXPECT_TRUE(PRESParticipant_getProperty(p(), &property, f.worker));
        return property;
    }
    // Enabling belongs to the participant's lifecycle; these tests only need its state.
    void markEnabled() { p()->state = PRES_PARTICIPANT_STATE_ENABLED; }

    ParticipantFixture f;
    ChangeListener listener;
    char name[8] = "alpha";
    char nameBuffer[256] = {};
};

TEST_F(ParticipantPropertyTest, FieldsNeitherComparedNorStoredAreAcceptedAndIgnored) {
    // Enabled first, because changes are reported in that state: the zero count below then means
    // that nothing was stored, not that reports were off.
    markEnabled();
    PRESParticipantProperty property = current();
    property.leaseDuration = {5, 0};
    property.remoteParticipantLivelinessCheck = 0;
    property.flowControllerTable.initial = 99;
    int32_t failReason = 0;
    ASSERT_TRUE(PRESParticipant_setProperty(p(), &failReason, &property, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_EQ(listener.changes, 0);
    // The participant keeps the values it was created with, although the call succeeded with
    // different ones.
    EXPECT_EQ(p()->property.leaseDuration.sec, QAVClockTime_INFINITE_SEC);
    EXPECT_EQ(p()->property.remoteParticipantLivelinessCheck, 1);
}

TEST_F(ParticipantPropertyTest, AnImmutableDifferenceIsRefusedNamingTheFirstField) {
    // Each row changes one part of the property and gives the words the log must use for it. The
    // changes are lambdas without captures, which convert to plain function pointers.
    struct Case {
        const char *word;
        void (*change)(PRESParticipantProperty &);
    } cases[] = {
        {"protocol version", [](PRESParticipantProperty &q) { q.protocolVersion = 0x0202; }},
        {"unicast locator", [](PRESParticipantProperty &q) { q.defaultUnicastLocators.count = 2; }},
        {"unicast locator",
         [](PRESParticipantProperty &q) { q.defaultUnicastLocators.locators[0].port = 1; }},
        {"multicast locator", [](PRESParticipantProperty &q) { q.defaultMulticastLocators.count = 1; }},
        {"manager key",
         [](PRESParticipantProperty &q) {
             q.managerKeyCount = 0;  // equal counts: only the first count keys are compared
             q.managerKeys[3] = 9;
         }},
        {"active facade property",
         [](PRESParticipantProperty &q) { q.activeFacadeProperty.receiveBufferSize++; }},
        {"stringTable", [](PRESParticipantProperty &q) { q.stringTable.hashBucketCount = 7; }},
        {"topic/type table", [](PRESParticipantProperty &q) { q.topicTypeTable.initial = 1; }},
        {"participant user data max",
         [](PRESParticipantProperty &q) { q.participantUserDataMaxLength = 10; }},
        {"product version", [](PRESParticipantProperty &q) { q.productVersion.revision = 1; }},
        {"builtin endpoint mask", [](PRESParticipantProperty &q) { q.builtinEndpointMask = 0x400; }},
    };
    for (const Case &c : cases) {
        // A fresh copy for each row keeps the change of one row out of the next.
        PRESParticipantProperty property = current();
        c.change(property);
        LogCapture capture(&QAVLog_g_maskPres);
        int32_t failReason = 0;
        const bool accepted = PRESParticipant_setProperty(p(), &failReason, &property, f.worker);
        // Both counts are 0 in this row, so no key is compared and the different fourth key goes
        // unnoticed.
        if (std::string(c.word) == "manager key") {
            EXPECT_TRUE(accepted);  // key 3 lies beyond the count
            continue;
        }
        EXPECT_FALSE(accepted) << c.word;
        EXPECT_EQ(failReason, PRES_RETCODE_IMMUTABLE_POLICY) << c.word;
        // The prefix and the closing newline make the words match as a whole, so a longer field
        // name that merely contains them would not pass.
        EXPECT_TRUE(capture.contains(
            std::string("PRESParticipant_compareImmutableProperty:!equal property: ") + c.word + "\n"))
            << capture.text();
    }
    // Two rows offered a changed unicast list; the count of 1 shows that a refused property leaves
    // the stored one alone.
    EXPECT_EQ(p()->property.defaultUnicastLocators.count, 1);
    PRESParticipantProperty keys = current();
    keys.managerKeyCount = 1;
    // The sign of the comparison gives the direction: a count of 1 against the participant's 0 is
    // positive, and below, a maximum of 100 under the participant's own is negative.
    EXPECT_GT(PRESParticipant_compareImmutableProperty(p(), &keys), 0);
    PRESParticipantProperty smaller = current();
    smaller.participantUserDataMaxLength = 100;
    EXPECT_LT(PRESParticipant_compareImmutableProperty(p(), &smaller), 0);
}

TEST_F(ParticipantPropertyTest, TheNameChangesOnlyUntilTheParticipantIsEnabled) {
    PRESParticipantProperty property = current();
    char beta[] = "beta";
    property.participantName = beta;
    bool changed = false;
    // Calls the storing step directly, without the comparison of the immutable part that
    // setProperty makes, to see its changed flag.
    ASSERT_TRUE(PRESParticipant_storeMutableProperty(p(), &changed, &property));
    EXPECT_TRUE(changed);
    EXPECT_STREQ(p()->property.participantName, "beta");

    property.participantName = nullptr;  // a null name empties the name the participant has
    ASSERT_TRUE(PRESParticipant_storeMutableProperty(p(), &changed, &property));
    EXPECT_TRUE(changed);
    EXPECT_STREQ(p()->property.participantName, "");
    char empty[] = "";
    property.participantName = empty;  // null and empty are the same name
    // The flag is still true from the call before, so the false below shows that it is written
    // even when nothing changes.
    ASSERT_TRUE(PRESParticipant_storeMutableProperty(p(), &changed, &property));
    EXPECT_FALSE(changed);

    markEnabled();
    LogCapture capture(&QAVLog_g_maskPres);
    // The stored name is empty by now, so this is a real change; handing in the name the
    // participant already has would pass even when enabled.
    property.participantName = beta;
    int32_t failReason = 0;
    EXPECT_FALSE(PRESParticipant_setProperty(p(), &failReason, &property, f.worker));
    // The name is refused by the storing step and not by the immutable comparison, hence the
    // general error instead of PRES_RETCODE_IMMUTABLE_POLICY.
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
    EXPECT_TRUE(
        capture.contains("PRESParticipant_storeMutableProperty:!modify immutable property of Participant\n"));
    EXPECT_EQ(listener.changes, 0);
}

TEST_F(ParticipantPropertyTest, MutableChangesAreStoredAndReportedOnceEnabled) {
    markEnabled();
    PRESParticipantProperty property = current();
    int32_t failReason = 0;
    // An unaltered copy, name included, is accepted on an enabled participant and causes no
    // report.
    ASSERT_TRUE(PRESParticipant_setProperty(p(), &failReason, &property, f.worker));
    EXPECT_EQ(listener.changes, 0) << "nothing changed";

    unsigned char octets[3] = {7, 8, 9};
    // The order is room, length, buffer: three octets in a buffer of three.
    property.userData = {3, 3, octets};
    // The caller hands the entry block of its property list over with the call.
    PRESProperty *entries = nullptr;
    // The block comes from the library's heap because it changes owner with the call. The two
    // strings stay the test's own, which is why they can be arrays on the stack.
    ASSERT_NE(QAVOsapiHeap_allocateArray(&entries, 1, PRESProperty), nullptr);
    char entryName[] = "dds.x";
    char entryValue[] = "1";
    entries[0] = {entryName, entryValue, 1};
    property.propertyList = {1, 1, entries, 0, 0, nullptr};
    property.autoenableCreatedEntities = 0;
    ASSERT_TRUE(PRESParticipant_setProperty(p(), &failReason, &property, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    // User data, property list and the autoenable flag all changed, yet one call makes one report.
    EXPECT_EQ(listener.changes, 1);
    EXPECT_EQ(p()->property.autoenableCreatedEntities, 0);
    ASSERT_EQ(p()->property.propertyList.length, 1);
    EXPECT_STREQ(p()->property.propertyList.entries[0].value, "1");
    EXPECT_NE(p()->property.propertyList.entries[0].name, entryName);  // copied into the pool buffer

    // Reading back: the caller's user data buffer receives the bytes; without one the caller's
    // fields stay as they were.
    unsigned char buffer[300] = {};
    PRESParticipantProperty read;
    memset(&read, 0, sizeof(read));
    // Room for 300 and a length of 0 on entry; the getter replaces the length with the 3 octets
    // stored above.
    read.userData = {300, 0, buffer};
    ASSERT_TRUE(PRESParticipant_getProperty(p(), &read, f.worker));
    EXPECT_EQ(read.userData.length, 3);
    EXPECT_EQ(buffer[2], 9);
    memset(&read, 0, sizeof(read));
    // The odd length of 42 is a marker: it would be overwritten if the getter touched the sequence
    // without a buffer.
    read.userData = {0, 42, nullptr};
    ASSERT_TRUE(PRESParticipant_getProperty(p(), &read, f.worker));
    EXPECT_EQ(read.userData.length, 42);
    EXPECT_EQ(read.userData.buffer, nullptr);
    EXPECT_EQ(read.participantName, nullptr);

    // User data longer than the participant's buffer is refused, not copied past it.
    std::vector<unsigned char> tooLong(258, 1);
    PRESParticipantProperty large = current();
    large.userData = {258, 258, tooLong.data()};
    EXPECT_FALSE(PRESParticipant_setProperty(p(), &failReason, &large, f.worker));
    // Still the length stored earlier, so the refused call did not replace or shorten the old
    // data.
    EXPECT_EQ(p()->property.userData.length, 3);
}

TEST_F(ParticipantPropertyTest, IdentityGettersGiveTheParticipantsGuid) {
    MIGGuid guid{};
    PRESParticipant_getGuid(p(), &guid);
    // The host and object ids are checked through the whole guid, the other two parts of the
    // prefix through their own getters, so all four are covered.
    EXPECT_EQ(guid.prefix.hostId, f.guid.prefix.hostId);
    EXPECT_EQ(guid.objectId, f.guid.objectId);
    EXPECT_EQ(PRESParticipant_getAppId(p()), f.guid.prefix.appId);
    EXPECT_EQ(PRESParticipant_getInstanceId(p()), f.guid.prefix.instanceId);
}

// ---- locators ----

class ParticipantLocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        PRESParticipantProperty property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
        // The last octets mark the lists: 1 and 2 are default unicast, 3 is metatraffic unicast,
        // and 9 sits in a multicast slot although its list has a count of 0.
        property.defaultUnicastLocators = {2, {Pres_locator(1, 7410), Pres_locator(2, 7410)}};
        property.metatrafficUnicastLocators = {1, {Pres_locator(3, 7400)}};
        property.defaultMulticastLocators = {0, {Pres_locator(9, 7401)}};  // a first slot, not counted
        ASSERT_NE(f.create(&property), nullptr);
    }
    ParticipantFixture f;
};

TEST_F(ParticipantLocatorTest, LocalEndpointsWithoutLocatorsGetTheParticipants) {
    PRESParticipant *p = f.participant;
    QAVNetioLocator out[4] = {};
    int32_t count = -1;
    // The argument before the worker is the mode: 0 asks for unicast locators, 1 for multicast.
    // The null list means that the endpoint names none, and the object id decides between the
    // default and the metatraffic list.
    ASSERT_TRUE(
        PRESParticipant_fillLocalEndpointUnicastLocator(p, &count, out, nullptr, 0x00000102, 0, f.worker));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out[1].address.octets[15], 2);
    ASSERT_TRUE(
        PRESParticipant_fillLocalEndpointUnicastLocator(p, &count, out, nullptr, 0x000100C2, 0, f.worker));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(out[0].address.octets[15], 3);

    // A built-in reader without multicast of its own: the first metatraffic multicast locator,
    // or, with none, the first default multicast slot; a user reader gets none.
    count = -1;
    ASSERT_TRUE(
        PRESParticipant_fillLocalEndpointUnicastLocator(p, &count, out, nullptr, 0x000100C7, 1, f.worker));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(out[0].address.octets[15], 9);
    // Written straight into the participant, because the case before needed this list empty. Once
    // it has an entry it wins over the default slot, so the octet goes from 9 to 5.
    p->property.metatrafficMulticastLocators = {1, {Pres_locator(5, 7400)}};
    ASSERT_TRUE(
        PRESParticipant_fillLocalEndpointUnicastLocator(p, &count, out, nullptr, 0x000100C7, 1, f.worker));
    EXPECT_EQ(out[0].address.octets[15], 5);
    // For a user reader the call succeeds without writing the count. A caller must set it
    // beforehand to tell this from an answer, as the -1 that survives shows.
    count = -1;
    ASSERT_TRUE(
        PRESParticipant_fillLocalEndpointUnicastLocator(p, &count, out, nullptr, 0x00000107, 1, f.worker));
    EXPECT_EQ(count, -1);

    // Locators of its own are kept; an unknown mode is refused.
    const PRESLocatorQosPolicy own = {3, {Pres_locator(6, 1), Pres_locator(7, 1), Pres_locator(8, 1)}};
    // In multicast mode only the first of the endpoint's three locators is taken, so the count is
    // 1 and the octet 6.
    ASSERT_TRUE(
        PRESParticipant_fillLocalEndpointUnicastLocator(p, &count, out, &own, 0x00000102, 1, f.worker));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(out[0].address.octets[15], 6);
    EXPECT_FALSE(
        PRESParticipant_fillLocalEndpointUnicastLocator(p, &count, out, nullptr, 0x00000102, 2, f.worker));
}

TEST_F(ParticipantLocatorTest, RemoteEndpointsTakeTheirParticipantsLocatorsUnlessTheyNameTheirOwn) {
    PRESParticipant *p = f.participant;
    PRESRemoteParticipantProperty remote{};
    remote.leaseDuration = {10, 0};
    remote.metatrafficUnicastLocators = {1, {Pres_locator(21, 7400)}};
    remote.defaultUnicastLocators = {1, {Pres_locator(22, 7410)}};
    remote.defaultMulticastLocators = {1, {Pres_locator(23, 7401)}};
    const MIGGuidPrefix prefix = {0x11, 0x22, 0x33};
    // The record must exist before the fills below, which find the participant by the prefix in
    // the endpoint's guid.
    ASSERT_TRUE(PRESParticipant_assertRemoteParticipant(p, nullptr, &prefix, &remote, f.worker));

    PRESParticipantLocatorResult result{};
    const MIGGuid userWriter = {prefix, 0x00000102};
    const MIGGuid builtinWriter = {prefix, 0x000100C2};
    // With no list of its own the user writer gets the default unicast locator, 22, and
    // fromParticipant says that it was inherited; the built-in writer below gets the metatraffic
    // one, 21.
    ASSERT_TRUE(PRESParticipant_fillRemoteEndpointUnicastLocator(p, &result, nullptr, &userWriter, f.worker));
    EXPECT_EQ(result.fromParticipant, 1);
    EXPECT_EQ(result.locators.locators[0].address.octets[15], 22);
    ASSERT_TRUE(
        PRESParticipant_fillRemoteEndpointUnicastLocator(p, &result, nullptr, &builtinWriter, f.worker));
    EXPECT_EQ(result.locators.locators[0].address.octets[15], 21);
    ASSERT_TRUE(
        PRESParticipant_fillRemoteEndpointMulticastLocatorQos(p, &result, nullptr, &userWriter, f.worker));
    EXPECT_EQ(result.locators.locators[0].address.octets[15], 23);

    const PRESLocatorQosPolicy named = {1, {Pres_locator(30, 1)}};
    // A list the endpoint names itself wins over the participant's, and fromParticipant drops back
    // to 0 in the reused result.
    ASSERT_TRUE(PRESParticipant_fillRemoteEndpointUnicastLocator(p, &result, &named, &userWriter, f.worker));
    EXPECT_EQ(result.fromParticipant, 0);
    EXPECT_EQ(result.locators.locators[0].address.octets[15], 30);
    // A count past the list's room (from an announcement) is refused.
    PRESLocatorQosPolicy bogus = named;
    bogus.count = 5;
    EXPECT_FALSE(PRESParticipant_fillRemoteEndpointUnicastLocator(p, &result, &bogus, &userWriter, f.worker));

    // Endpoints of the participant itself get the local fill; of an unknown one nothing.
    const MIGGuid ownWriter = {f.guid.prefix, 0x00000102};
    // No remote record has this prefix, since it is the participant's own; the answer is its
    // default unicast list of two.
    ASSERT_TRUE(PRESParticipant_fillRemoteEndpointUnicastLocator(p, &result, nullptr, &ownWriter, f.worker));
    EXPECT_EQ(result.locators.count, 2);
    const MIGGuid stranger = {{9, 9, 9}, 0x00000102};
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(PRESParticipant_fillRemoteEndpointUnicastLocator(p, &result, nullptr, &stranger, f.worker));
    EXPECT_TRUE(capture.contains("PRESParticipant_fillRemoteEndpointUnicastLocator:!get property\n"));
}

}  // namespace
}  // namespace prestest
