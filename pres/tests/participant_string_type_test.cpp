// The string table, the local type registry and the content filter types: names interned with
// reference counts, registrations looked up and removed, refusals that leave the first
// registration and the counts as they were.

#include <gtest/gtest.h>

#include <string>

#include "platform/tests/log_capture.h"
#include "pres/participant/participant_internal.h"
#include "pres/tests/participant_fixture.h"
#include "pres/tests/participant_fixture_util.h"

namespace prestest {
namespace {

// Runs string, type and filter type calls against one live participant per test, and after each
// call compares the return value with the count stored in the string table. The type tests add a
// fake plugin whose attach and detach callbacks report through g_type, so a registration can be
// checked from three sides: its result, its callbacks and the references held on its name. The
// filter type test also adds a fake service to see what an unregistration reaches. Within a test
// the order of calls matters, since later counts build on earlier adds and removes.
class ParticipantTablesTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can use p()
    // without checking it for null.
    void SetUp() override { ASSERT_NE(f.create(), nullptr); }

    PRESParticipant *p() { return f.participant; }
    // The reference count of an interned string; -1 when it is not in the table.
    int32_t count(const char *string) {
        // Left unset on purpose: the lookup fills it, and a failed lookup returns before it is
        // read.
        REDAWeakReference wr;
        if (!PRESParticipant_lookupStringWeakReference(p(), &wr, string, f.worker)) {
            return -1;
        }
        int32_t value = 0;
        // The count is read straight from the record's stored area, not through a call under test.
        // A failed read also gives -1.
        return Pres_readArea(p(), PRES_PARTICIPANT_TABLE_STRING, &wr, &value, f.worker) ? value : -1;
    }
    // Each call takes one more reference on the name, so two adds need two removes before the
    // record goes. The checks inside do not stop the test; a failed add is reported and the
    // reference is still returned.
    REDAWeakReference add(const char *string) {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        int32_t failReason = 0;
        EXPECT_TRUE(PRESParticipant_addStringWeakReference(p(), &failReason, &wr, string, f.worker));
        EXPECT_EQ(failReason, PRES_RETCODE_OK);
        return wr;
    }

    ParticipantFixture f;
};

// ---- strings ----

TEST_F(ParticipantTablesTest, StringsAreCountedAndGoAtTheLastRemove) {
    // Both adds must end at the same record: the second finds the first one's string and raises
    // its count from 1 to 2, so the two references compare equal.
    const REDAWeakReference first = add("Square");
    const REDAWeakReference second = add("Square");
    EXPECT_EQ(REDAWeakReference_compare(&first, &second), 0);
    EXPECT_EQ(count("Square"), 2);
    EXPECT_STREQ(PRESParticipant_getStringFromStringWeakReference(p(), &first, f.worker), "Square");
    // The number of removes decides, not which of the equal references is passed: the first takes
    // the count from 2 to 1, the second ends the record.
    ASSERT_TRUE(PRESParticipant_removeStringWeakReference(p(), &first, f.worker));
    EXPECT_EQ(count("Square"), 1);
    ASSERT_TRUE(PRESParticipant_removeStringWeakReference(p(), &first, f.worker));
    EXPECT_FALSE(PRESParticipant_lookupStringWeakReference(p(), nullptr, "Square", f.worker));

    // A count brought to 0 by a change stays until the next remove (which takes it to -1).
    const REDAWeakReference circle = add("Circle");
    ASSERT_TRUE(PRESParticipant_changeCountInStringWeakReference(p(), &circle, -1, f.worker));
    // 0 and -1 mean different things here: 0 is a record still in the table with no references
    // left, -1 is no record at all.
    EXPECT_EQ(count("Circle"), 0);
    ASSERT_TRUE(PRESParticipant_removeStringWeakReference(p(), &circle, f.worker));
    EXPECT_EQ(count("Circle"), -1);

    // The gone record's reference is stale for every operation that goes by reference.
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(PRESParticipant_changeCountInStringWeakReference(p(), &circle, 1, f.worker));
    // A stale reference gives null, not the old text.
    EXPECT_EQ(PRESParticipant_getStringFromStringWeakReference(p(), &circle, f.worker), nullptr);
    EXPECT_TRUE(capture.contains("PRESParticipant_changeCountInStringWeakReference:!goto WR string\n"));

    add("");  // the empty string is a key like any other
    EXPECT_EQ(count(""), 1);
}

TEST_F(ParticipantTablesTest, CopiesUpToTheMaximumAndRefusesNamesLongerThanTheKey) {
    const REDAWeakReference wr = add("abcde");
    char buffer[8] = "xxxxxxx";
    // The maximum counts characters without the terminator: "abcde" has 5, so 4 is refused and 5
    // accepted. The buffer must still have room for one byte more, which its 8 bytes give.
    EXPECT_FALSE(PRESParticipant_copyStringFromStringWeakReference(p(), buffer, 4, &wr, f.worker));
    // A refused copy leaves the buffer as it was, not holding a shortened "abcd".
    EXPECT_STREQ(buffer, "xxxxxxx");
    EXPECT_TRUE(PRESParticipant_copyStringFromStringWeakReference(p(), buffer, 5, &wr, f.worker));
    EXPECT_STREQ(buffer, "abcde");

    // Names may come from remote announcements: 255 characters fit, 256 are refused whole.
    std::string longest(255, 'k');
    add(longest.c_str());
    EXPECT_EQ(count(longest.c_str()), 1);
    LogCapture capture(&QAVLog_g_maskPres);
    // This name starts with the same 255 characters as longest. If it were cut to fit, it would
    // land on that record and raise its count to 2, which the last check of this test would show.
    std::string tooLong(256, 'k');
    int32_t failReason = 0;
    EXPECT_FALSE(
        PRESParticipant_addStringWeakReference(p(), &failReason, nullptr, tooLong.c_str(), f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
    EXPECT_TRUE(capture.contains(
        "PRESParticipant_addStringWeakReference:!precondition: string of more than 255 characters\n"));
    EXPECT_FALSE(PRESParticipant_lookupStringWeakReference(p(), nullptr, tooLong.c_str(), f.worker));
    EXPECT_EQ(count(longest.c_str()), 1) << "not cut to the 255 characters of another name";
}

// ---- local types ----

struct FakeType {
    // Both counters only go up, so the number of live attachments is attached minus detached.
    int attached = 0;
    int detached = 0;
    void *lastRegistrationData = nullptr;
    // Starts at -1 so that an empty property list, which sets it to 0, can be told from an attach
    // that never ran.
    int32_t propertyCount = -1;
    // Makes fakeAttach return null; the call is still counted.
    bool attachReturnsNull = false;
    // Its address is what fakeAttach returns, so it has to stay in place for as long as a type is
    // registered.
    PRESTypePluginDefaultParticipantData data{};
    PRESTypePluginBuiltinTypeConfig config{};
};
// The callbacks are plain functions and registrationData is often null in these tests, so they
// reach the running test's FakeType through this pointer. It must be set whenever a type can be
// attached or detached.
FakeType *g_type = nullptr;

// Counts and records before choosing its result, so an attach that ends in null leaves the same
// traces as one that succeeds.
PRESTypePluginParticipantData fakeAttach(void *registrationData, const PRESTypePluginParticipantInfo *info,
                                         int, void *, DDS_TypeCode *) {
    ++g_type->attached;
    g_type->lastRegistrationData = registrationData;
    g_type->propertyCount = info->propertyList.count;
    return g_type->attachReturnsNull ? nullptr : &g_type->data;
}

void fakeDetach(PRESTypePluginParticipantData data) {
    // Any pointer other than null or the one fakeAttach returned would mean that the registry
    // mixed up its participant data.
    EXPECT_TRUE(data == nullptr || data == &g_type->data);
    ++g_type->detached;
}

class ParticipantTypeTest : public ParticipantTablesTest {
protected:
    void SetUp() override {
        ParticipantTablesTest::SetUp();
        // An ASSERT that fails in the base SetUp returns only from that function, so its failure
        // has to be checked here before the set-up goes on.
        ASSERT_FALSE(HasFatalFailure());
        g_type = &type;
        plugin.onParticipantAttached = fakeAttach;
        plugin.onParticipantDetached = fakeDetach;
        plugin.typeName = "ShapeType";
    }
    void TearDown() override {
        // The participant must go first, because fakeDetach dereferences g_type. It also cannot
        // wait for the base class members to be destroyed: type and plugin belong to this derived
        // class and would be gone before f.
        f.destroy();  // detaches the types still registered
        g_type = nullptr;
    }

    FakeType type;
    PRESTypePlugin plugin{};
};

TEST_F(ParticipantTypeTest, ATypeRegistersOnceAndItsPluginIsFoundByName) {
    int registrationData = 0;
    int32_t failReason = 0;
    ASSERT_TRUE(
        PRESParticipant_registerType(p(), &failReason, &plugin, "ShapeType", &registrationData, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_EQ(type.attached, 1);
    // Only the address is compared: the registration data must reach the attach callback
    // unchanged.
    EXPECT_EQ(type.lastRegistrationData, &registrationData);
    EXPECT_EQ(type.propertyCount, 0);  // the participant's (empty) property list
    EXPECT_EQ(count("ShapeType"), 1);
    PRESTypePlugin *found = PRESParticipant_lookupTypePlugin(p(), "ShapeType", f.worker);
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found, &plugin);  // a copy
    EXPECT_EQ(found->onParticipantAttached, fakeAttach);

    // A second registration is refused and undoes itself: the first stays, the count too.
    LogCapture capture(&QAVLog_g_maskPres);
    PRESTypePlugin other = plugin;
    other.typeName = "Other";
    EXPECT_FALSE(PRESParticipant_registerType(p(), &failReason, &other, "ShapeType", nullptr, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
    EXPECT_TRUE(capture.contains("PRESParticipant_registerType:name 'ShapeType' is not unique\n"));
    // The refused registration had already attached the plugin when the name clash stopped it, so
    // it has to detach again: 2 attaches and 1 detach leave the one live registration.
    EXPECT_EQ(type.attached, 2);
    EXPECT_EQ(type.detached, 1);
    EXPECT_EQ(count("ShapeType"), 1);
    // The refused plugin carried the name "Other", so the old name shows that the stored copy was
    // not overwritten.
    EXPECT_STREQ(PRESParticipant_lookupTypePlugin(p(), "ShapeType", f.worker)->typeName, "ShapeType");

    capture.clear();
    EXPECT_EQ(PRESParticipant_lookupTypePlugin(p(), "Unknown", f.worker), nullptr);
    // An unknown name is an ordinary answer and logs nothing; the clear above drops the lines of
    // the refused registration first.
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ParticipantTypeTest, ATypeWithTopicsStaysAndGoesWithItsLastTopic) {
    ASSERT_TRUE(PRESParticipant_registerType(p(), nullptr, &plugin, "ShapeType", nullptr, f.worker));
    REDAWeakReference typeString;
    ASSERT_TRUE(PRESParticipant_lookupStringWeakReference(p(), &typeString, "ShapeType", f.worker));
    REDAWeakReference localType;
    // Types are found by the reference of their interned name, hence the string lookup before
    // this. The call also raises the type's topic count to 1, standing in for a topic that uses
    // the type.
    ASSERT_TRUE(PRESParticipant_lookupLocalTypeWeakReferenceAndIncrementCount(p(), &localType, &typeString,
                                                                              f.worker));
    REDAWeakReference key;
    ASSERT_TRUE(PRESParticipant_getTypeStringWeakReferenceFromLocalType(p(), &localType, &key, f.worker));
    EXPECT_EQ(REDAWeakReference_compare(&key, &typeString), 0);
    // Going by type reference and going by name must reach the same stored plugin, so the pointers
    // themselves are compared.
    EXPECT_EQ(PRESParticipant_getTypePluginFromLocalType(p(), &localType, f.worker),
              PRESParticipant_lookupTypePlugin(p(), "ShapeType", f.worker));

    LogCapture capture(&QAVLog_g_maskPres);
    int32_t failReason = 0;
    EXPECT_FALSE(PRESParticipant_unregisterType(p(), &failReason, "ShapeType", f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
    EXPECT_TRUE(capture.contains("PRESParticipant_unregisterType:!still topics attached to type\n"));
    // One type in use is enough to refuse the sweep, and the next check shows that nothing was
    // detached on the way.
    EXPECT_FALSE(PRESParticipant_unregisterAllTypes(p(), &failReason, f.worker));
    EXPECT_EQ(type.detached, 0);

    // Gives back the count taken by the lookup above, from 1 to 0, after which the same unregister
    // call succeeds.
    ASSERT_TRUE(PRESParticipant_changeLocalTopicCOuntInLocalType(p(), -1, &localType, f.worker));
    ASSERT_TRUE(PRESParticipant_unregisterType(p(), &failReason, "ShapeType", f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_EQ(type.detached, 1);
    EXPECT_EQ(count("ShapeType"), -1) << "the registration's reference on the name goes with it";
    EXPECT_EQ(PRESParticipant_lookupTypePlugin(p(), "ShapeType", f.worker), nullptr);

    // Never interned, and interned but never registered: both not found.
    add("Interned");
    for (const char *name : {"Never", "Interned"}) {
        EXPECT_FALSE(PRESParticipant_unregisterType(p(), &failReason, name, f.worker));
        EXPECT_EQ(failReason, PRES_RETCODE_NOT_FOUND) << name;
    }
    capture.clear();
    // typeString went stale when the registration gave up the last reference on the name, so it no
    // longer leads to a type.
    EXPECT_FALSE(PRESParticipant_lookupLocalTypeWeakReferenceAndIncrementCount(p(), &localType, &typeString,
                                                                               f.worker));
}

TEST_F(ParticipantTypeTest, ABuiltinTypeTakesItsTypeCodeFromThePluginsParticipantData) {
    // Made-up addresses, used only to tell the two type codes apart; neither may be dereferenced.
    DDS_TypeCode *given = reinterpret_cast<DDS_TypeCode *>(0x1000);
    DDS_TypeCode *cloned = reinterpret_cast<DDS_TypeCode *>(0x2000);
    type.config.typeCode = cloned;
    // Completes the chain that the registration follows: the attach result points to the config,
    // and the config holds the cloned type code.
    type.data.typeConfigData = &type.config;
    plugin.typeCode = given;
    plugin.typeName = "dds::string";  // any case
    ASSERT_TRUE(PRESParticipant_registerType(p(), nullptr, &plugin, "DDS::String", nullptr, f.worker));
    // The plugin passed in held given, so finding cloned shows that the stored copy had its type
    // code replaced.
    EXPECT_EQ(PRESParticipant_lookupTypePlugin(p(), "DDS::String", f.worker)->typeCode, cloned);

    // Without participant data a built-in type with a type code cannot be registered; a user
    // type can, with none.
    type.attachReturnsNull = true;
    LogCapture capture(&QAVLog_g_maskPres);
    plugin.typeName = "DDS::Octets";
    EXPECT_FALSE(PRESParticipant_registerType(p(), nullptr, &plugin, "DDS::Octets", nullptr, f.worker));
    EXPECT_TRUE(
        capture.contains("PRESParticipant_registerType:failed to attach participant to typePlugin\n"));
    // The refusal also gives back the reference it took on the name, and as that was the only one
    // the record is gone.
    EXPECT_EQ(count("DDS::Octets"), -1);
    plugin.typeName = "UserType";
    EXPECT_TRUE(PRESParticipant_registerType(p(), nullptr, &plugin, "UserType", nullptr, f.worker));
    // For a type that is not built in, the plugin's own type code is kept, even though the attach
    // returned null.
    EXPECT_EQ(PRESParticipant_lookupTypePlugin(p(), "UserType", f.worker)->typeCode, given);

    // Unregistering everything detaches every type with data and releases every name.
    type.attachReturnsNull = false;
    int32_t failReason = 0;
    // Each of the two registrations left holds one reference on its name, so both names leave the
    // string table with this single call.
    ASSERT_TRUE(PRESParticipant_unregisterAllTypes(p(), &failReason, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_EQ(count("DDS::String"), -1);
    EXPECT_EQ(count("UserType"), -1);
}

// ---- content filter types ----

void *otherCompile(void *, void *, const char *, const char **, int32_t, void *, void *, int32_t *error) {
    *error = 0;
    // Null is enough as the compiled filter, since this test is about registrations and never
    // applies a filter.
    return nullptr;
}
bool otherEvaluate(void *, void *, void *, const void *) {
    return false;
}

TEST_F(ParticipantTablesTest, FilterTypesRegisterOnceAndUnregisterWithoutUsers) {
    int filterData = 0;
    int32_t failReason = 0;
    ASSERT_TRUE(PRESParticipant_registerContentFilterType(p(), &failReason, "DDSSQL", otherCompile,
                                                          otherEvaluate, nullptr, nullptr, nullptr,
                                                          &filterData, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_EQ(count("DDSSQL"), 1);

    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(PRESParticipant_registerContentFilterType(p(), &failReason, "DDSSQL", otherCompile,
                                                           otherEvaluate, nullptr, nullptr, nullptr,
                                                           &filterData, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_ALREADY_EXISTS);
    EXPECT_TRUE(capture.contains(
        "PRESParticipant_registerContentFilterType:ContentFilterType DDSSQL already exists\n"));
    // Same name and same functions but other data: the fail reason stays the same while the log
    // line changes, so the data takes part in deciding whether a registration is a repeat.
    int otherData = 0;
    EXPECT_FALSE(PRESParticipant_registerContentFilterType(p(), &failReason, "DDSSQL", otherCompile,
                                                           otherEvaluate, nullptr, nullptr, nullptr,
                                                           &otherData, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_ALREADY_EXISTS);
    EXPECT_TRUE(capture.contains("PRESParticipant_registerContentFilterType:name 'DDSSQL' is not unique\n"));
    EXPECT_EQ(count("DDSSQL"), 1);

    // A lookup counts only when it hands out a reference.
    REDAWeakReference filterType;
    void *data = nullptr;
    // Asks for the data but passes null for the reference, so this lookup leaves the user count at
    // 0 in spite of the true.
    ASSERT_TRUE(PRESParticipant_lookupContentFilterType(p(), "DDSSQL", nullptr, nullptr, nullptr, nullptr,
                                                        nullptr, &data, nullptr, true, f.worker));
    EXPECT_EQ(data, &filterData);
    ASSERT_TRUE(PRESParticipant_lookupContentFilterType(p(), "DDSSQL", nullptr, nullptr, nullptr, nullptr,
                                                        nullptr, nullptr, &filterType, true, f.worker));
    PRESContentFilterTypeRW rw{};
    ASSERT_TRUE(Pres_readArea(p(), PRES_PARTICIPANT_TABLE_CONTENT_FILTER_TYPE, &filterType, &rw, f.worker));
    // Two lookups were made and only the second handed out a reference, hence 1 and not 2.
    EXPECT_EQ(rw._referenceCount, 1);
    EXPECT_STREQ(PRESParticipant_getContentFilterTypeName(p(), &filterType, f.worker), "DDSSQL");
    EXPECT_EQ(PRESParticipant_getContentFilterTypeName(p(), &REDA_WEAK_REFERENCE_INVALID, f.worker), nullptr);

    FakeService service;
    // Gives the participant a service, so that the test can see what an unregistration calls on
    // it.
    ASSERT_TRUE(PRESParticipant_assertService(p(), 1, &service.table, f.worker));
    void *given = nullptr;
    EXPECT_FALSE(PRESParticipant_unregisterContentFilterType(p(), &failReason, "DDSSQL", &given, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_TRUE(
        capture.contains("PRESParticipant_unregisterContentFilterType:content filter type has 1 users\n"));
    // Returns the reference handed out by the lookup, as a user that is finished with the filter
    // type would.
    ASSERT_TRUE(PRESParticipant_updateReferenceCountToContentFilterType(p(), &filterType, -1, f.worker));
    ASSERT_TRUE(PRESParticipant_unregisterContentFilterType(p(), &failReason, "DDSSQL", &given, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    // The caller gets its own filter data pointer back and so can release what it registered.
    EXPECT_EQ(given, &filterData);
    // One entry after two attempts: the refused unregistration did not call the service.
    EXPECT_EQ(service.calls, std::vector<std::string>{"finalizeFilteredRemoteReader"});
    EXPECT_EQ(count("DDSSQL"), -1);
    EXPECT_FALSE(PRESParticipant_updateReferenceCountToContentFilterType(p(), &filterType, 1, f.worker));

    EXPECT_FALSE(PRESParticipant_unregisterContentFilterType(p(), &failReason, "DDSSQL", nullptr, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_NOT_FOUND);
    EXPECT_TRUE(capture.contains(
        "PRESParticipant_unregisterContentFilterType:content filter type DDSSQL is not registered\n"));
    // The service is a local of this test while the participant belongs to the fixture and lives
    // longer, so it has to be taken out before the test returns.
    ASSERT_TRUE(PRESParticipant_removeService(p(), nullptr, 1, f.worker));
}

}  // namespace
}  // namespace prestest
