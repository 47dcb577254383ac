// The discovery plug-in manager on a real participant with a real publish-subscribe service
// (id 1): registration limits, the built-in endpoint set, event forwarding and its order, the
// disabled state, the remote participant ignored by the user, and cookies.

#include "disc/manager/plugin_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/lifecycle.h"
#include "pres/reader/ps_reader_delivery.h"
#include "pres/tests/ps_reader_fixture.h"

namespace {

using prestest::PsReaderTest;

// Below every presentation-layer area: the manager holds its tables while it hands samples to the
// built-in readers and calls plug-ins that reach into the presentation layer.
constexpr int32_t MANAGER_AREA_LEVEL = 20;
// The same number picks the manager's slot in endpointListeners, so plug-ins registered through
// edp() and the listener returned by endpointListener() belong to one service.
constexpr int32_t SERVICE_ID = prestest::PS_SERVICE_ID;

// Compares the whole fixed-size key as raw octets, so two keys that differ in their last octet
// alone are different cookies. The first argument is not used.
int compareKeys(const void *, const void *a, const void *b) {
    return memcmp(a, b, DISC_COOKIE_KEY_SIZE);
}

// The text lives in a temporary returned by DISCGuid_toText. The conversion to std::string copies
// it before that temporary goes away at the end of the statement.
std::string guidText(const MIGGuid &guid) {
    return DISCGuid_toText(&guid).text;
}

// A participant plug-in that writes what it hears into a log shared with the other spies.
struct PdpSpy {
    // Value-initialised, so a callback that the constructor does not set stays null.
    DISCParticipantDiscoveryPDFListener listener = {};
    std::string name;
    uint32_t mask = 0;
    // Not owned. It points at the fixture's log, which the spies of both kinds share, so the order
    // between plug-ins can be checked as well as the events themselves.
    std::vector<std::string> *calls = nullptr;
    // The endpoint mask carried by the latest enabled or changed event. It stays 0 until such an
    // event arrives.
    uint32_t announcedMask = 0;
    // Set by the fixture once the registration call has returned, and null when the manager
    // refused. An event noted during that call would therefore be marked as having the wrong
    // registration.
    DISCParticipantDiscoveryPlugin *registration = nullptr;

    PdpSpy(std::string n, uint32_t m, std::vector<std::string> *log)
        : name(std::move(n)), mask(m), calls(log) {
        // The listener keeps the address of this object, so a spy must not be copied or moved
        // after construction. The fixture allocates each one separately for that reason.
        listener.listenerData = this;
        listener.compareCookieKey = compareKeys;
        // The callbacks are lambdas without captures, so they find their spy through listenerData.
        // This one answers with the mask given at construction and writes nothing to the log,
        // which keeps registration out of the expected event lists.
        listener.getBuiltinEndpointMask = [](DISCParticipantDiscoveryPDFListener *l,
                                             DISCParticipantDiscoveryPlugin *, uint32_t *out, void *,
                                             REDAWorker *) { *out = of(l)->mask; };
        listener.onAfterLocalParticipantEnabled = [](DISCParticipantDiscoveryPDFListener *l,
                                                     DISCParticipantDiscoveryPlugin *r,
                                                     const DISCParticipantEvent *e, void *, REDAWorker *) {
            // The mask is kept apart from the log text, so tests that compare event strings do not
            // depend on its value.
            of(l)->announcedMask = e->property->builtinEndpointMask;
            of(l)->note(r, "enabled " + guidText(e->guid));
        };
        listener.onAfterLocalParticipantChanged = [](DISCParticipantDiscoveryPDFListener *l,
                                                     DISCParticipantDiscoveryPlugin *r,
                                                     const DISCParticipantEvent *e, void *, REDAWorker *) {
            of(l)->announcedMask = e->property->builtinEndpointMask;
            of(l)->note(r, "changed");
        };
        listener.onAfterRemoteParticipantIgnored =
            [](DISCParticipantDiscoveryPDFListener *l, DISCParticipantDiscoveryPlugin *r, const MIGGuid *g,
               void *, REDAWorker *) { of(l)->note(r, "ignored " + guidText(*g)); };
        listener.onBeforeLocalParticipantDeleted =
            [](DISCParticipantDiscoveryPDFListener *l, DISCParticipantDiscoveryPlugin *r, const MIGGuid *,
               void *, REDAWorker *) { of(l)->note(r, "before deleted"); };
        listener.onAfterLocalParticipantDeleted =
            [](DISCParticipantDiscoveryPDFListener *l, DISCParticipantDiscoveryPlugin *r, const MIGGuid *,
               void *, REDAWorker *) { of(l)->note(r, "after deleted"); };
    }
    // Gets back the spy that the constructor stored. It holds for listeners embedded in a PdpSpy
    // and for no others.
    static PdpSpy *of(DISCParticipantDiscoveryPDFListener *l) {
        return static_cast<PdpSpy *>(l->listenerData);
    }
    // The registration handed back must be the one the manager returned, with this plug-in's data.
    void note(DISCParticipantDiscoveryPlugin *r, const std::string &what) {
        // Nothing is asserted here. A wrong registration or a wrong data octet puts " ?reg "
        // between name and event, and the string comparison in the test then fails. For "P0" the
        // octet must be the character '0', since name[1] is the digit. The data is read only when
        // the registration pointer already matches.
        calls->push_back(name +
                         (r == registration && r->data[0] == static_cast<uint8_t>(name[1]) ? " " : " ?reg ") +
                         what);
    }
};

// The endpoint counterpart of PdpSpy, writing into the same log. It sets no callback for a changed
// local participant or for the time after its deletion, so in the expected lists those two events
// show P lines alone.
struct EdpSpy {
    DISCEndpointDiscoveryPDFListener listener = {};
    std::string name;
    uint32_t mask = 0;
    std::vector<std::string> *calls = nullptr;
    uint32_t announcedMask = 0;
    DISCEndpointDiscoveryPlugin *registration = nullptr;

    EdpSpy(std::string n, uint32_t m, std::vector<std::string> *log)
        : name(std::move(n)), mask(m), calls(log) {
        listener.listenerData = this;
        listener.compareCookieKey = compareKeys;
        listener.getBuiltinEndpointMask = [](DISCEndpointDiscoveryPDFListener *l,
                                             DISCEndpointDiscoveryPlugin *, uint32_t *out, void *,
                                             REDAWorker *) { *out = of(l)->mask; };
        listener.onAfterLocalParticipantEnabled = [](DISCEndpointDiscoveryPDFListener *l,
                                                     DISCEndpointDiscoveryPlugin *r,
                                                     const DISCParticipantEvent *e, void *, REDAWorker *) {
            of(l)->announcedMask = e->property->builtinEndpointMask;
            of(l)->note(r, "enabled " + guidText(e->guid));
        };
        listener.onBeforeLocalParticipantDeleted = [](DISCEndpointDiscoveryPDFListener *l,
                                                      DISCEndpointDiscoveryPlugin *r, const MIGGuid *, void *,
                                                      REDAWorker *) { of(l)->note(r, "before deleted"); };
        // Writes out the accepted value that the manager passes to this plug-in, and adds " flags"
        // when a flags pointer came with it. An expected string without that suffix therefore also
        // checks that the pointer was null.
        listener.onBeforeRemoteParticipantDeleted =
            [](DISCEndpointDiscoveryPDFListener *l, DISCEndpointDiscoveryPlugin *r, const MIGGuid *g,
               int32_t accepted, const DISCParticipantAssertFlags *flags, void *, REDAWorker *) {
                of(l)->note(r, "remote deleted " + guidText(*g) + " accepted " + std::to_string(accepted) +
                                   (flags == nullptr ? "" : " flags"));
            };
        // The enabled and changed callbacks for writers and readers go through noteEvent, which
        // checks the event's contents. The deleted callbacks receive a bare GUID and go straight
        // to note.
        listener.onAfterLocalWriterEnabled = [](DISCEndpointDiscoveryPDFListener *l,
                                                DISCEndpointDiscoveryPlugin *r, const DISCEndpointEvent *e,
                                                void *,
                                                REDAWorker *) { of(l)->noteEvent(r, "writer enabled", e); };
        listener.onAfterLocalWriterChanged = [](DISCEndpointDiscoveryPDFListener *l,
                                                DISCEndpointDiscoveryPlugin *r, const DISCEndpointEvent *e,
                                                void *,
                                                REDAWorker *) { of(l)->noteEvent(r, "writer changed", e); };
        listener.onAfterLocalWriterDeleted =
            [](DISCEndpointDiscoveryPDFListener *l, DISCEndpointDiscoveryPlugin *r, const MIGGuid *g, void *,
               REDAWorker *) { of(l)->note(r, "writer deleted " + guidText(*g)); };
        listener.onAfterLocalReaderEnabled = [](DISCEndpointDiscoveryPDFListener *l,
                                                DISCEndpointDiscoveryPlugin *r, const DISCEndpointEvent *e,
                                                void *,
                                                REDAWorker *) { of(l)->noteEvent(r, "reader enabled", e); };
        listener.onAfterLocalReaderChanged = [](DISCEndpointDiscoveryPDFListener *l,
                                                DISCEndpointDiscoveryPlugin *r, const DISCEndpointEvent *e,
                                                void *,
                                                REDAWorker *) { of(l)->noteEvent(r, "reader changed", e); };
        listener.onAfterLocalReaderDeleted =
            [](DISCEndpointDiscoveryPDFListener *l, DISCEndpointDiscoveryPlugin *r, const MIGGuid *g, void *,
               REDAWorker *) { of(l)->note(r, "reader deleted " + guidText(*g)); };
    }
    static EdpSpy *of(DISCEndpointDiscoveryPDFListener *l) { return static_cast<EdpSpy *>(l->listenerData); }
    void note(DISCEndpointDiscoveryPlugin *r, const std::string &what) {
        calls->push_back(name +
                         (r == registration && r->data[0] == static_cast<uint8_t>(name[1]) ? " " : " ?reg ") +
                         what);
    }
    // The event names the endpoint, its participant (the endpoint's prefix) and carries a property.
    void noteEvent(DISCEndpointDiscoveryPlugin *r, const std::string &what, const DISCEndpointEvent *e) {
        // Rebuilds the participant's GUID from the endpoint's: an endpoint with prefix
        // {0x0A0B0C0D, 0x01020304, 0x7} must come with a participant GUID of that prefix and the
        // participant entity id.
        const MIGGuid participant = {e->endpointGuid.prefix, DISC_PARTICIPANT_ENTITY_ID};
        const bool consistent =
            memcmp(&participant, &e->participantGuid, sizeof(MIGGuid)) == 0 && e->property != nullptr;
        // An inconsistent event gets " ?event" at the end of its entry, so it shows up as a
        // mismatch in the test's expected list.
        note(r, what + " " + guidText(e->endpointGuid) + (consistent ? "" : " ?event"));
    }
};

// 32 octets of registration data whose first octet is the spy's digit, so that the spies can tell
// their own data copy.
std::vector<uint8_t> registrationData(const std::string &name) {
    // For "P3" the result is the character '3' followed by octets of 0xEE. The name needs at least
    // two characters, because its second one is read.
    std::vector<uint8_t> data(DISC_PLUGIN_REGISTRATION_DATA_SIZE, 0xEE);
    data[0] = static_cast<uint8_t>(name[1]);
    return data;
}

// Puts a discovery manager on the base fixture's participant and keeps the spies that tests
// register with it. Tests either let the participant and the service raise events or call the
// installed listeners directly, then read the shared log. The spies are members, so they outlive
// the shutdown in TearDown, during which the manager may still hold their listeners.
class PluginManagerTest : public PsReaderTest {
protected:
    void SetUp() override {
        PsReaderTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone. Without this check
        // the lines below would go on with a participant that may not exist.
        ASSERT_FALSE(HasFatalFailure());
        // Made before the manager, which receives it at construction. putRemoteParticipant uses
        // the same area when it writes a record into the manager's table.
        area = REDADatabase_createExclusiveArea(f.database, MANAGER_AREA_LEVEL, worker());
        ASSERT_NE(area, nullptr);
        manager = DISCPluginManager_new(f.participant, f.database, area, nullptr, nullptr, worker());
        ASSERT_NE(manager, nullptr);
        PRESParticipant_getGuid(f.participant, &localGuid);
    }
    void TearDown() override {
        // SetUp can stop before the manager or the area exists, hence the null checks. A test may
        // already have shut the manager down; a second shutdown still has to return 1.
        if (manager != nullptr) {
            EXPECT_EQ(DISCPluginManager_shutdown(manager, worker()), 1);
            DISCPluginManager_delete(manager, worker());
        }
        // Released after the manager that was built on it has been deleted, and before the base
        // fixture takes down the database.
        if (area != nullptr) {
            REDADatabase_releaseExclusiveArea(f.database, area, worker());
        }
        PsReaderTest::TearDown();
    }

    // Creates a spy and registers it in one step. Names count the spies created, refused ones
    // included, so the digit in a name can differ from the index of the registration. The returned
    // reference stays valid when more spies are added, because the vector holds pointers.
    PdpSpy &pdp(uint32_t mask = 0) {
        // The size is read before the new element goes in, so the first spy is P0.
        pdps.emplace_back(new PdpSpy("P" + std::to_string(pdps.size()), mask, &calls));
        PdpSpy &spy = *pdps.back();
        // This buffer is gone when the function returns, yet note() reads the octets through the
        // registration later on. The check thus depends on the manager having its own copy.
        const std::vector<uint8_t> data = registrationData(spy.name);
        // A refusal leaves null here and is not a test failure by itself. Tests that need the
        // plug-in have to check the field.
        spy.registration = DISCPluginManager_registerParticipantDiscoveryPlugin(manager, &spy.listener,
                                                                                data.data(), worker());
        return spy;
    }
    // Works like pdp() for endpoint plug-ins, with a separate count that starts at E0. A test can
    // pass another service id to make the registration fail.
    EdpSpy &edp(uint32_t mask = 0, int32_t serviceId = SERVICE_ID) {
        edps.emplace_back(new EdpSpy("E" + std::to_string(edps.size()), mask, &calls));
        EdpSpy &spy = *edps.back();
        const std::vector<uint8_t> data = registrationData(spy.name);
        spy.registration = DISCPluginManager_registerEndpointDiscoveryPlugin(
            manager, serviceId, &spy.listener, data.data(), worker());
        return spy;
    }

    // Reads the participant's current listener at each call, so a test sees whether one is
    // installed at all. After a shutdown it is null.
    PRESLocalParticipantConfigListener *participantListener() {
        return f.participant->localParticipantConfigListener;
    }
    // Lets a test raise endpoint events for a GUID of its choice without creating an endpoint.
    PRESLocalEndpointConfigListener *endpointListener() {
        return &manager->endpointListeners[SERVICE_ID].base;
    }

    // A DISC_RemoteParticipants record as the plug-in API leaves it.
    void putRemoteParticipant(const MIGGuid &guid, const DISCRemoteParticipantRW &values) {
        // The assertions in this helper end the helper and not the calling test, which runs on
        // after a failure here.
        REDACursor *cursor =
            DISCPluginManager_getCursor(manager, DISC_PLUGIN_MANAGER_CURSOR_REMOTE_PARTICIPANTS, worker());
        ASSERT_NE(cursor, nullptr);
        ASSERT_TRUE(REDACursor_start(cursor, nullptr));
        const DISCRemoteParticipantRO ro = {REDA_WEAK_REFERENCE_INVALID};
        // The record is asserted only if the table lock was obtained. The result is kept in a
        // variable instead of being asserted on the spot, so that the cursor is finished on
        // failure too.
        bool ok =
            REDACursor_lockTable(cursor) && REDACursor_assertRecordWithReadWriteArea(
                                                cursor, nullptr, nullptr, nullptr, &guid, &ro, &values, area);
        REDACursor_finish(cursor);
        ASSERT_TRUE(ok);
    }
    bool hasRemoteParticipant(const MIGGuid &guid) {
        REDACursor *cursor =
            DISCPluginManager_getCursor(manager, DISC_PLUGIN_MANAGER_CURSOR_REMOTE_PARTICIPANTS, worker());
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded by hand and false is returned.
        if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
            ADD_FAILURE() << "no cursor";
            return false;
        }
        // The key is the complete GUID, so the entity id must match as well as the prefix.
        const bool found = REDACursor_gotoKeyEqual(cursor, nullptr, &guid) != 0;
        REDACursor_finish(cursor);
        return found;
    }
    // Returns the cursor without starting it. cookieList starts and finishes it itself, while the
    // manager's cookie functions are handed it as it is.
    REDACursor *cookieCursor() {
        return DISCPluginManager_getCursor(manager, DISC_PLUGIN_MANAGER_CURSOR_COOKIES, worker());
    }
    // The entries of one list of the cookie, first to last; empty when the cookie is gone.
    std::vector<REDAWeakReference> cookieList(const DISCCookieHandle &handle, int32_t kindIndex,
                                              bool *exists) {
        std::vector<REDAWeakReference> out;
        REDACursor *cursor = cookieCursor();
        *exists = false;
        if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
            ADD_FAILURE() << "no cursor";
            return out;
        }
        // A local copy of the cookie's read-write area. It copies the list heads but not the
        // nodes, which are still the manager's own, so the walk belongs before the cursor is
        // finished.
        DISCCookieRW cookie = {};
        // exists becomes true only when the weak reference still leads to a record and its area
        // could be copied. That separates a cookie with an empty list from one that is gone, as
        // both return no entries.
        if (REDACursor_gotoWeakReference(cursor, nullptr, &handle.cookie) &&
            REDACursor_copyReadWriteArea(cursor, nullptr, &cookie, sizeof(cookie), 0, 0)) {
            *exists = true;
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&cookie.lists[kindIndex]); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                // The node is embedded in a DISCCookieEntity. The weak reference is copied out of
                // it, so the result stays usable after the entry has gone back to the pool.
                out.push_back(REDAInlineListNode_getRecord<DISCCookieEntity>(n)->entity);
            }
        }
        REDACursor_finish(cursor);
        return out;
    }
    // Cookie entries handed out and not returned.
    int32_t entitiesOut() const {
        // The pool is reached through the manager, so this may be called after a shutdown but not
        // after the manager has been deleted.
        const REDAFastBufferPool *pool = manager->_cookieAssertedEntitiesPool;
        // The distance between the two stack pointers is the number of free buffers. With 8
        // buffers of which 5 are free, 3 are out.
        return pool->bufferCount - static_cast<int32_t>(pool->freeStackTop - pool->freeStack);
    }

    REDAExclusiveArea *area = nullptr;
    DISCPluginManager *manager = nullptr;
    MIGGuid localGuid = {};
    // Events in the order they were heard, from all spies. Tests clear it between steps so that
    // each comparison covers one step.
    std::vector<std::string> calls;
    // Separate allocations keep each spy at a fixed address while the vector grows, which the
    // listenerData pointers require.
    std::vector<std::unique_ptr<PdpSpy>> pdps;
    std::vector<std::unique_ptr<EdpSpy>> edps;
};

// A made-up participant. Nothing creates it, so a test that needs its record puts one into the
// table itself.
const MIGGuid REMOTE = {{0x0C0A0001, 0x2, 0x3}, DISC_PARTICIPANT_ENTITY_ID};

// ---- registration ----

TEST_F(PluginManagerTest, EightPluginsOfEachKindAndNoMore) {
    // Each plug-in asks for one bit of its own: 1 << i covers bits 0 to 7 and 0x100 << i covers
    // bits 8 to 15. A plug-in left out of the union would leave a visible gap. Registering the two
    // kinds in turn also shows that each kind numbers its plug-ins separately.
    for (int i = 0; i < DISC_PLUGIN_MANAGER_MAX_PLUGINS; ++i) {
        ASSERT_NE(pdp(1u << i).registration, nullptr);
        ASSERT_NE(edp(0x100u << i).registration, nullptr);
        EXPECT_EQ(pdps.back()->registration->index, i);
        EXPECT_EQ(edps.back()->registration->index, i);
        EXPECT_EQ(edps.back()->registration->serviceId, SERVICE_ID);
    }
    // 0x00ff from the participant plug-ins joined with 0xff00 from the endpoint plug-ins.
    EXPECT_EQ(manager->builtinEndpointMask, 0xffffu);
    {
        LogCapture capture(&QAVLog_g_maskDisc);
        // The ninth of each kind asks for a bit that nobody else has, 0x10000 and 0x20000. Had a
        // refused plug-in changed the mask, the check after this block would no longer see 0xffff.
        ASSERT_EQ(pdp(0x10000).registration, nullptr);
        ASSERT_EQ(edp(0x20000).registration, nullptr);
        EXPECT_TRUE(capture.contains(
            "DISCPluginManager_registerParticipantDiscoveryPlugin:_numPdpPlugins exceeded maximum count 8\n"))
            << capture.text();
        EXPECT_TRUE(capture.contains(
            "DISCPluginManager_registerEndpointDiscoveryPlugin:_numEdpPlugins exceeded maximum count 8\n"))
            << capture.text();
    }
    EXPECT_EQ(manager->_numPdpPlugins, 8);
    EXPECT_EQ(manager->_numEdpPlugins, 8);
    EXPECT_EQ(manager->builtinEndpointMask, 0xffffu);
    // The eight keep working; the refused ones hear nothing.
    ASSERT_TRUE(PRESParticipant_postEnable(f.participant, worker()));
    // Exactly 16 entries, 8 of each kind. The refused spies are still in pdps and edps with
    // listeners ready to write, so an event sent to them would raise the count.
    ASSERT_EQ(calls.size(), 16u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(calls[i], "P" + std::to_string(i) + " enabled " + guidText(localGuid));
        // The endpoint plug-ins begin at entry 8: every participant plug-in hears the event before
        // the first endpoint plug-in does.
        EXPECT_EQ(calls[8 + i], "E" + std::to_string(i) + " enabled " + guidText(localGuid));
    }
}

// With the participant-message writer and reader, which no plug-in provides, added.
TEST_F(PluginManagerTest, EnabledParticipantAnnouncesTheUnionOfThePluginMasksAndTheAddedEndpoints) {
    PdpSpy &participants = pdp(0x003);
    // Added between the two registrations, so these bits must survive the mask update made by the
    // later one.
    ASSERT_EQ(DISCPluginManager_addBuiltinEndpoints(manager, 0xc00, worker()), 1);
    EdpSpy &endpoints = edp(0x03c);
    LogCapture capture(&QAVLog_g_maskDisc);
    ASSERT_TRUE(PRESParticipant_postEnable(f.participant, worker()));
    // 0x003 | 0x03c gives 0x03f, and the added 0xc00 makes it 0xc3f. Both kinds of plug-in must
    // see the full union and not just their own bits.
    EXPECT_EQ(participants.announcedMask, 0xc3fu);
    EXPECT_EQ(endpoints.announcedMask, 0xc3fu);
    // The participant's own property must carry the union too, not just the copy shown to the
    // plug-ins.
    PRESParticipantProperty property = {};
    ASSERT_TRUE(PRESParticipant_getProperty(f.participant, &property, worker()));
    EXPECT_EQ(property.builtinEndpointMask, 0xc3fu);
    EXPECT_TRUE(capture.contains(
        "DISCPluginManager_onAfterLocalParticipantEnabled:announcing new local participant: " +
        guidText(localGuid) + "\n"))
        << capture.text();
}

// A registration that fails late must leave no trace: the count, the mask and the slot have to be
// as they were before the call.
TEST_F(PluginManagerTest, FailedEndpointListenerInstallationUndoesTheRegistration) {
    pdp(0x003);
    // The fixture's participant has no service 0: its listener cannot be installed.
    LogCapture capture(&QAVLog_g_maskDisc);
    EdpSpy &orphan = edp(0x03c, 0);
    EXPECT_EQ(orphan.registration, nullptr);
    EXPECT_TRUE(capture.contains(
        "DISCPluginManager_registerEndpointDiscoveryPlugin:!set local endpoint config listener\n"))
        << capture.text();
    ASSERT_EQ(manager->_numEdpPlugins, 0);
    // The failed plug-in's 0x03c must be out of the union again. Had it stayed, the mask would
    // read 0x03f.
    EXPECT_EQ(manager->builtinEndpointMask, 0x003u);
    // The slot is free again for a plug-in that can be served.
    EdpSpy &served = edp(0x030);
    ASSERT_NE(served.registration, nullptr);
    // The second spy is named E1 but takes index 0, because the failed E0 holds no slot.
    EXPECT_EQ(served.registration->index, 0);
    // 0x003 | 0x030 gives 0x033. Bits 0x00c, which E0 alone had asked for, must not come back.
    EXPECT_EQ(manager->builtinEndpointMask, 0x033u);
    ASSERT_TRUE(PRESParticipant_postEnable(f.participant, worker()));
    // E0 is missing from the list: its listener must not be called after its registration was
    // undone.
    EXPECT_EQ(calls, (std::vector<std::string>{"P0 enabled " + guidText(localGuid),
                                               "E1 enabled " + guidText(localGuid)}));
}

TEST_F(PluginManagerTest, ATakenBuiltinTopicSlotKeepsItsFirstReader) {
    PRESLocalEndpoint *first = keyedReader();
    PRESLocalEndpoint *second = keyedReader();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The two converters have different bodies and so different addresses, which the pointer
    // comparison further down relies on.
    auto copyA = [](void *, const void *, void *) { return true; };
    auto copyB = [](void *, const void *, void *) { return false; };
    ASSERT_EQ(DISCPluginManager_registerBuiltinTopic(manager, DISC_ENTITY_KIND_INDEX_PUBLICATION,
                                                     handle(first), copyA, worker()),
              1);
    LogCapture capture(&QAVLog_g_maskDisc);
    // The second registration also returns 1. The caller learns from the log, and not from the
    // result, that its reader was not taken.
    EXPECT_EQ(DISCPluginManager_registerBuiltinTopic(manager, DISC_ENTITY_KIND_INDEX_PUBLICATION,
                                                     handle(second), copyB, worker()),
              1);
    EXPECT_TRUE(capture.contains("DISCPluginManager_registerBuiltinTopic:builtin topic already registered\n"))
        << capture.text();
    EXPECT_EQ(manager->builtinTopicReaders[DISC_ENTITY_KIND_INDEX_PUBLICATION], handle(first));
    // The unary plus turns the lambda into a plain function pointer, which can be compared with
    // the stored converter.
    EXPECT_EQ(manager->builtinTopicConverters[DISC_ENTITY_KIND_INDEX_PUBLICATION], +copyA);
    EXPECT_EQ(DISCPluginManager_getEnabledBuiltinReader(manager, DISC_ENTITY_KIND_INDEX_PUBLICATION),
              handle(first));
    // No reader was registered for this kind, so the lookup gives null.
    EXPECT_EQ(DISCPluginManager_getEnabledBuiltinReader(manager, DISC_ENTITY_KIND_INDEX_SUBSCRIPTION),
              nullptr);
}

// ---- the participant's events ----

TEST_F(PluginManagerTest, ParticipantEventsReachThePluginsInOrderUntilDisabled) {
    // Two plug-ins of each kind, so that the order within a kind shows as well as the order
    // between the kinds.
    pdp();
    pdp();
    edp();
    edp();
    ASSERT_NE(participantListener(), nullptr);
    const std::string me = guidText(localGuid);
    ASSERT_TRUE(PRESParticipant_postEnable(f.participant, worker()));
    EXPECT_EQ(calls, (std::vector<std::string>{"P0 enabled " + me, "P1 enabled " + me, "E0 enabled " + me,
                                               "E1 enabled " + me}));
    calls.clear();
    // Calls the installed listener directly, with the participant's current property as the
    // changed one.
    participantListener()->onParticipantChanged(participantListener(), &localGuid, &f.participant->property,
                                                worker());
    EXPECT_EQ(calls, (std::vector<std::string>{"P0 changed", "P1 changed"}));

    // A cookie made now must still be removable once the manager is disabled.
    DISCCookieHandle cookie = {};
    const uint8_t key[DISC_COOKIE_KEY_SIZE] = {1};
    ASSERT_EQ(DISCPluginManager_assertCookie(manager, nullptr, &cookie, cookieCursor(), pdps[0]->registration,
                                             key, worker()),
              1);

    calls.clear();
    // This event does two things: it reaches all four plug-ins, participant ones first, and it
    // leaves the manager disabled.
    participantListener()->onBeforeParticipantDeleted(participantListener(), &localGuid, worker());
    EXPECT_EQ(calls, (std::vector<std::string>{"P0 before deleted", "P1 before deleted", "E0 before deleted",
                                               "E1 before deleted"}));
    EXPECT_EQ(manager->disabled, 1);

    calls.clear();
    {
        LogCapture capture(&QAVLog_g_maskDisc);
        participantListener()->onParticipantEnabled(participantListener(), &localGuid,
                                                    &f.participant->property, worker());
        // The low octet 0x02 is a writer kind that an enabled manager would announce, and a
        // property comes with it. The silence that follows is therefore due to the disabled state.
        const MIGGuid writer = {localGuid.prefix, 0x00000102};
        endpointListener()->onEndpointEnabled(endpointListener(), &writer, &f.participant->property,
                                              worker());
        DISCCookieHandle refused = {};
        // The key is that of the cookie made above, so a disabled manager refuses even a cookie
        // that already exists.
        EXPECT_EQ(DISCPluginManager_assertCookie(manager, nullptr, &refused, cookieCursor(),
                                                 pdps[0]->registration, key, worker()),
                  0);
        // New registrations of both kinds are refused as well. The spies P2 and E2 are created all
        // the same, with a null registration.
        EXPECT_EQ(pdp().registration, nullptr);
        EXPECT_EQ(edp().registration, nullptr);
        EXPECT_TRUE(calls.empty());
        EXPECT_TRUE(
            capture.contains("DISCPluginManager_onAfterLocalParticipantEnabled:Plugin manager already "
                             "disabled, call has no effect\n"))
            << capture.text();
        EXPECT_TRUE(
            capture.contains("DISCPluginManager_onAfterLocalEndpointEnabled:Plugin manager already disabled, "
                             "call has no effect\n"))
            << capture.text();
    }
    // Still delivered while disabled, so the participant plug-ins hear that the deletion has
    // finished.
    participantListener()->onParticipantShutdown(participantListener(), &localGuid, worker());
    EXPECT_EQ(calls, (std::vector<std::string>{"P0 after deleted", "P1 after deleted"}));
    bool exists = false;
    // Removal has to work in the disabled state, since plug-ins may give back their cookies after
    // the deletion has been announced.
    EXPECT_EQ(DISCPluginManager_removeCookie(manager, nullptr, cookieCursor(), pdps[0]->registration, &cookie,
                                             worker()),
              1);
    // Called for exists alone; the returned list is of no interest here.
    cookieList(cookie, 0, &exists);
    EXPECT_FALSE(exists);
}

// ---- local endpoints ----

TEST_F(PluginManagerTest, EndpointEventsAreForwardedByEntityKind) {
    edp();
    edp();
    // One event sent to the service's listener and what must come of it. An empty heard also means
    // that nothing may be logged.
    struct Case {
        const char *event;  // "enabled", "changed", "deleted"
        uint32_t kind;
        // When false, the callback gets a null property. For an enabled event that alone is enough
        // to keep it from the plug-ins; the deleted events have none and are forwarded regardless.
        bool withProperty;
        const char *heard;  // what each plug-in hears, "" nothing
        const char *logged;
    };
    // The rules differ by event. Kinds 0x42 and 0x47 are silent when changed, while 0x42 is
    // reported when deleted. Kind 0x0a is ignored when enabled but reported as a reader when
    // deleted. The built-in kinds 0xc2 and 0xc7 stay silent in the events tried.
    const Case cases[] = {
        {"enabled", 0x02, true, "writer enabled", "announcing new local publication"},
        {"enabled", 0x43, true, "writer enabled", "announcing new local publication"},
        {"enabled", 0x07, true, "reader enabled", "announcing new local subscription"},
        {"enabled", 0x44, true, "reader enabled", "announcing new local subscription"},
        {"enabled", 0xc2, true, "", ""},  // a built-in endpoint
        {"enabled", 0x0a, true, "", ""},  // not an endpoint kind
        {"enabled", 0x02, false, "", ""},
        {"changed", 0x03, true, "writer changed", "announcing modified local publication"},
        {"changed", 0x04, true, "reader changed", "announcing modified local subscription"},
        {"changed", 0x42, true, "", ""},
        {"changed", 0x47, true, "", ""},
        {"deleted", 0x42, false, "writer deleted", "announcing disposed local publication"},
        {"deleted", 0x03, false, "writer deleted", "announcing disposed local publication"},
        {"deleted", 0x07, false, "reader deleted", "announcing disposed local subscription"},
        {"deleted", 0x0a, false, "reader deleted", "announcing disposed local subscription"},
        {"deleted", 0xc7, false, "", ""},
    };
    PRESLocalEndpointConfigListener *l = endpointListener();
    // A single reader property serves the writer cases as well: the callback takes an untyped
    // pointer, and the spies check no more than that it is not null.
    const PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.event) + " kind " + std::to_string(c.kind));
        calls.clear();
        // The kind is the low octet of the entity id, so kind 0x43 gives 0x00001243. The prefix is
        // made up and need not be the local participant's.
        const MIGGuid endpoint = {{0x0A0B0C0D, 0x01020304, 0x7}, 0x00001200u | c.kind};
        const void *p = c.withProperty ? &property : nullptr;
        LogCapture capture(&QAVLog_g_maskDisc);
        const std::string event = c.event;
        // The conditional expression needs one common type, so this relies on the three callbacks
        // having the same signature.
        auto callback = event == "enabled"   ? l->onEndpointEnabled
                        : event == "changed" ? l->onEndpointChanged
                                             : l->onEndpointDestroyed;
        callback(l, &endpoint, p, worker());
        if (std::string(c.heard).empty()) {
            // The message after the check is built only if the check fails, so front() is not
            // called on an empty log.
            EXPECT_TRUE(calls.empty()) << calls.front();
            EXPECT_TRUE(capture.lines().empty()) << capture.text();
            continue;
        }
        const std::string heard = std::string(c.heard) + " " + guidText(endpoint);
        EXPECT_EQ(calls, (std::vector<std::string>{"E0 " + heard, "E1 " + heard}));
        // Searches the whole captured text for the message and GUID, because the table leaves out
        // the function name that stands in front of them.
        EXPECT_NE(capture.text().find(std::string(c.logged) + ": " + guidText(endpoint) + "\n"),
                  std::string::npos)
            << capture.text();
    }
}

// Here a real reader is created and destroyed, which shows that the service itself calls the
// listener installed by the registration.
TEST_F(PluginManagerTest, TheServiceReportsItsReadersThroughTheManager) {
    edp();
    PRESLocalEndpoint *reader = keyedReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "E0 reader enabled " + guidText(reader->guid));
    // Copied before the reader is destroyed, because its GUID is still needed for the comparison
    // afterwards.
    const MIGGuid guid = reader->guid;
    ASSERT_TRUE(table()->destroyLocalEndpoint(table(), nullptr, subscriber, reader, worker()));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], "E0 reader deleted " + guidText(guid));
}

// ---- a remote participant ignored by the user ----

TEST_F(PluginManagerTest, IgnoringAnUnknownParticipantDoesNothing) {
    pdp();
    edp();
    LogCapture capture(&QAVLog_g_maskDisc);
    participantListener()->onAfterRemoteParticipantIgnored(participantListener(), &REMOTE, worker());
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
}

TEST_F(PluginManagerTest, IgnoringAParticipantThatNoPluginAssertsKeepsItsRecord) {
    pdp();
    // All counters are zero, so the record exists but names no plug-in that asserted it. The
    // participant plug-ins are still told; the removal is what does not happen.
    putRemoteParticipant(REMOTE, DISCRemoteParticipantRW{});
    LogCapture capture(&QAVLog_g_maskDisc);
    participantListener()->onAfterRemoteParticipantIgnored(participantListener(), &REMOTE, worker());
    EXPECT_EQ(calls, (std::vector<std::string>{"P0 ignored " + guidText(REMOTE)}));
    EXPECT_TRUE(
        capture.contains("DISCPluginManager_onAfterRemoteParticipantIgnored:!could not find PDP asserter for "
                         "remote participant\n"))
        << capture.text();
    EXPECT_TRUE(hasRemoteParticipant(REMOTE));
}

TEST_F(PluginManagerTest, IgnoringAnAssertedParticipantTellsThePluginsAndUnregistersIt) {
    pdp();
    pdp();
    edp();
    edp();
    // The third endpoint plug-in is there to stay silent: the record below says that the
    // participant was offered to two of them.
    edp();
    // The built-in participant reader holds the participant, written by the local participant.
    PRESLocalEndpoint *builtin = keyedReader();
    ASSERT_NE(builtin, nullptr);
    auto copy = [](void *destination, const void *source, void *) {
        *static_cast<prestest::Pair *>(destination) = *static_cast<const prestest::Pair *>(source);
        return true;
    };
    ASSERT_EQ(DISCPluginManager_registerBuiltinTopic(manager, DISC_ENTITY_KIND_INDEX_PARTICIPANT,
                                                     handle(builtin), copy, worker()),
              1);
    MIGKeyHash keyHash = {};
    // The sample must be stored under the key hash of REMOTE, so that ignoring REMOTE concerns
    // this instance.
    DISCPluginManager_guidToKeyHash(&keyHash, &REMOTE);
    const prestest::Pair sample = {1, 2};
    const QAVClockTime now = {1000, 0};
    // The local participant is the instance's only writer. Once it is unregistered no writer
    // remains, which is the state checked at the end.
    ASSERT_TRUE(PRESPsReader_addSample(handle(builtin), copy, &sample, &localGuid, &keyHash, nullptr,
                                       PRES_CST_READER_COLLATOR_CHANGE_WRITE, &now, &now, worker()));
    // Asserted by the second participant plug-in, which offered it to the first two endpoint
    // plug-ins only.
    DISCRemoteParticipantRW values = {};
    values.serial = 1;
    values.assertCount = 1;
    // The index is that of the participant plug-in's registration, so this names P1.
    values.assertedBy[1] = 1;
    values.edpCount[1] = 2;
    // The first index is the asserting participant plug-in and the second the endpoint plug-in. E0
    // must hear 7 and E1 must hear 0, so a plug-in whose value is 0 is told as well.
    values.accepted[1][0] = 7;
    values.accepted[1][1] = 0;
    // If the manager read the row of the wrong participant plug-in, E0 would report 99 instead of
    // 7.
    values.accepted[0][0] = 99;  // what another plug-in's assertion left: not this one's
    putRemoteParticipant(REMOTE, values);

    calls.clear();
    LogCapture capture(&QAVLog_g_maskDisc);
    // The caller gives the prefix with entity id 0. The record is stored under the full
    // participant GUID, and the plug-ins must be told that full GUID.
    const MIGGuid byPrefix = {REMOTE.prefix, 0};
    participantListener()->onAfterRemoteParticipantIgnored(participantListener(), &byPrefix, worker());
    const std::string remote = guidText(REMOTE);
    // Every participant plug-in hears of the ignoring before the first endpoint plug-in hears of
    // the deletion. E2 is absent, and no entry ends in " flags", so the flags pointer was null.
    EXPECT_EQ(calls, (std::vector<std::string>{"P0 ignored " + remote, "P1 ignored " + remote,
                                               "E0 remote deleted " + remote + " accepted 7",
                                               "E1 remote deleted " + remote + " accepted 0"}));
    EXPECT_FALSE(hasRemoteParticipant(REMOTE));
    EXPECT_TRUE(
        capture.contains("DISCPluginManager_onAfterRemoteParticipantIgnored:remote entity removed from "
                         "database: " +
                         remote + "\n"))
        << capture.text();
    Loan loan;
    ASSERT_TRUE(readOrTake(false, builtin, &loan));
    // Without at least one sample the loop below would check nothing and pass.
    ASSERT_GE(loan.count, 1);
    for (int32_t i = 0; i < loan.count; ++i) {
        EXPECT_EQ(loan.infos[i]->instance_state, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    }
}

// ---- cookies ----

TEST_F(PluginManagerTest, CookiesRememberTheirEntitiesUntilRemoved) {
    PdpSpy &first = pdp();
    PdpSpy &second = pdp();
    uint8_t key[DISC_COOKIE_KEY_SIZE] = {};
    // The key's last octet is the one that varies in this test, so a comparison that stopped short
    // of 32 octets would be noticed.
    key[31] = 5;
    DISCCookieHandle cookie = {};
    int32_t status = 0;
    ASSERT_EQ(DISCPluginManager_assertCookie(manager, &status, &cookie, cookieCursor(), first.registration,
                                             key, worker()),
              1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(cookie._plugin, first.registration);
    // Made-up references that differ in the index, 11 to 13, which is how the list checks below
    // tell them apart.
    const REDAWeakReference entities[3] = {{nullptr, 11, 1}, {nullptr, 12, 1}, {nullptr, 13, 1}};
    for (const REDAWeakReference &entity : entities) {
        ASSERT_EQ(DISCPluginManager_addToCookie(manager, nullptr, cookieCursor(), first.registration, &cookie,
                                                DISC_ENTITY_KIND_INDEX_PUBLICATION, &entity, worker()),
                  1);
    }
    bool exists = false;
    std::vector<REDAWeakReference> listed = cookieList(cookie, DISC_ENTITY_KIND_INDEX_PUBLICATION, &exists);
    ASSERT_TRUE(exists);
    ASSERT_EQ(listed.size(), 3u);  // newest first
    // Additions go to the front, so the last one added, 13, comes first and 11 comes last.
    EXPECT_EQ(listed[0].index, 13);
    EXPECT_EQ(listed[2].index, 11);
    // A refresh asserts an entity again: the cookie still lists it once and takes no node for it.
    ASSERT_EQ(DISCPluginManager_addToCookie(manager, nullptr, cookieCursor(), first.registration, &cookie,
                                            DISC_ENTITY_KIND_INDEX_PUBLICATION, &entities[1], worker()),
              1);
    EXPECT_EQ(cookieList(cookie, DISC_ENTITY_KIND_INDEX_PUBLICATION, &exists).size(), 3u);
    // Four additions were made, but the repeated one took no buffer, so three are out.
    EXPECT_EQ(entitiesOut(), 3);
    // Each entity kind has a list of its own, so additions for publications do not appear under
    // participants.
    EXPECT_TRUE(cookieList(cookie, DISC_ENTITY_KIND_INDEX_PARTICIPANT, &exists).empty());

    // The same key names the same cookie, lists kept; another registration's key is another cookie.
    DISCCookieHandle again = {};
    ASSERT_EQ(DISCPluginManager_assertCookie(manager, nullptr, &again, cookieCursor(), first.registration,
                                             key, worker()),
              1);
    // Equal references mean that both handles lead to one record, and not to two cookies with the
    // same key.
    EXPECT_EQ(REDAWeakReference_compare(&again.cookie, &cookie.cookie), 0);
    EXPECT_EQ(cookieList(again, DISC_ENTITY_KIND_INDEX_PUBLICATION, &exists).size(), 3u);
    DISCCookieHandle others = {};
    ASSERT_EQ(DISCPluginManager_assertCookie(manager, nullptr, &others, cookieCursor(), second.registration,
                                             key, worker()),
              1);
    EXPECT_NE(REDAWeakReference_compare(&others.cookie, &cookie.cookie), 0);
    // The buffer is changed in place. The existing cookie must not be affected, so this also
    // relies on the manager not holding on to the caller's key.
    key[31] = 6;
    DISCCookieHandle otherKey = {};
    ASSERT_EQ(DISCPluginManager_assertCookie(manager, nullptr, &otherKey, cookieCursor(), first.registration,
                                             key, worker()),
              1);
    EXPECT_NE(REDAWeakReference_compare(&otherKey.cookie, &cookie.cookie), 0);

    // Only the owner may add to it or remove it.
    {
        LogCapture capture(&QAVLog_g_maskDisc);
        // The other plug-in presents a valid handle, but the registration it passes is not the one
        // stored in the handle's _plugin, and the call returns 0.
        EXPECT_EQ(
            DISCPluginManager_addToCookie(manager, nullptr, cookieCursor(), second.registration, &cookie,
                                          DISC_ENTITY_KIND_INDEX_PUBLICATION, &entities[0], worker()),
            0);
        EXPECT_EQ(DISCPluginManager_removeCookie(manager, nullptr, cookieCursor(), second.registration,
                                                 &cookie, worker()),
                  0);
        EXPECT_TRUE(capture.contains("DISCPluginManager_addToCookie:bad parameter cookieHandle->_plugin\n"))
            << capture.text();
        // Neither refused call may take a buffer or give one back.
        EXPECT_EQ(entitiesOut(), 3);
    }

    ASSERT_EQ(DISCPluginManager_removeCookie(manager, nullptr, cookieCursor(), first.registration, &cookie,
                                             worker()),
              1);
    cookieList(cookie, DISC_ENTITY_KIND_INDEX_PUBLICATION, &exists);
    EXPECT_FALSE(exists);
    // Removing the cookie gives back all three buffers, although the plug-in never took the
    // entities out one by one.
    EXPECT_EQ(entitiesOut(), 0);
    // Gone already: still a success; adding to it fails and keeps no entry.
    EXPECT_EQ(DISCPluginManager_removeCookie(manager, nullptr, cookieCursor(), first.registration, &cookie,
                                             worker()),
              1);
    LogCapture capture(&QAVLog_g_maskDisc);
    // The handle still names its owner, so the ownership check passes and the failure comes from
    // the weak reference, which no longer leads to a record.
    EXPECT_EQ(DISCPluginManager_addToCookie(manager, nullptr, cookieCursor(), first.registration, &cookie,
                                            DISC_ENTITY_KIND_INDEX_PUBLICATION, &entities[0], worker()),
              0);
    EXPECT_TRUE(capture.contains("DISCPluginManager_addToCookie:!goto WR DISC_Cookies\n")) << capture.text();
    EXPECT_EQ(entitiesOut(), 0);
}

TEST_F(PluginManagerTest, ShutdownReturnsTheEntriesOfCookiesStillThere) {
    PdpSpy &plugin = pdp();
    const uint8_t key[DISC_COOKIE_KEY_SIZE] = {9};
    DISCCookieHandle cookie = {};
    ASSERT_EQ(DISCPluginManager_assertCookie(manager, nullptr, &cookie, cookieCursor(), plugin.registration,
                                             key, worker()),
              1);
    const REDAWeakReference entity = {nullptr, 3, 1};
    // The same entity goes once into each of the first three lists. Repeats are recognised within
    // one list only, so three buffers are taken.
    for (int32_t kind = 0; kind < 3; ++kind) {
        ASSERT_EQ(DISCPluginManager_addToCookie(manager, nullptr, cookieCursor(), plugin.registration,
                                                &cookie, kind, &entity, worker()),
                  1);
    }
    ASSERT_EQ(entitiesOut(), 3);
    ASSERT_EQ(DISCPluginManager_shutdown(manager, worker()), 1);
    // The cookie record is deleted by a later database cleanup, perhaps after the manager.
    EXPECT_EQ(entitiesOut(), 0);
    // The participant must not keep a listener that belongs to a manager about to be deleted.
    EXPECT_EQ(f.participant->localParticipantConfigListener, nullptr);
    // TearDown shuts the manager down once more, so repeating the call has to be harmless.
    EXPECT_EQ(DISCPluginManager_shutdown(manager, worker()), 1);  // nothing left to remove
}

}  // namespace
