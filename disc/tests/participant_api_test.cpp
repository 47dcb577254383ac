// The participant discovery plug-in API on a real presentation participant and service, with a
// real plug-in manager whose plug-ins record what their listeners are told: what an assertion
// makes in the presentation layer and in "DISC_RemoteParticipants", which listeners each verb
// reaches, how unregistration by one of several plug-ins keeps the participant, and how removal
// takes the participant's endpoints with it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "disc/tests/plugin_api_fixture.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/participant.h"
#include "pres/tests/ps_service_fixture.h"

namespace disctest {
namespace {

const MIGGuidPrefix REMOTE = {0xA1, 0xA2, 0xA3};
const MIGGuidPrefix OTHER_REMOTE = {0xB1, 0xB2, 0xB3};
const DISCParticipantAssertFlags ANNOUNCED = {1, 0};

class ParticipantApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(f.create(), nullptr);
        ASSERT_TRUE(makeManager(DiscApiManagerOptions()));
    }
    void TearDown() override { m.reset(); }

    bool makeManager(const DiscApiManagerOptions &options) {
        m.reset();
        m = std::make_unique<DiscApiManager>(f.participant, f.database, f.worker, options);
        return m->ok();
    }
    int assertBy(int pdp, const DiscApiParticipantSample &sample, int32_t *reason = nullptr,
                 int32_t *ignored = nullptr, const DISCCookieHandle *cookie = nullptr) {
        return DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
            m->pdp(pdp), reason, ignored, &sample.data, nullptr, cookie, &ANNOUNCED, f.worker);
    }
    int unregisterBy(int pdp, const MIGGuidPrefix &prefix) {
        const MIGGuid guid = DiscApi_participantGuid(prefix);
        return DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(m->pdp(pdp), nullptr, &guid,
                                                                          nullptr, &ANNOUNCED, f.worker);
    }
    int removeBy(int pdp, const MIGGuidPrefix &prefix) {
        const MIGGuid guid = DiscApi_participantGuid(prefix);
        return DISCParticipantDiscoveryPlugin_removeRemoteParticipant(m->pdp(pdp), nullptr, &guid, nullptr,
                                                                      &ANNOUNCED, f.worker);
    }
    bool presKnows(const MIGGuidPrefix &prefix, PRESRemoteParticipantProperty *out = nullptr) {
        PRESRemoteParticipantProperty property = {};
        const bool known =
            PRESParticipant_getRemoteParticipantProperty(f.participant, &property, &prefix, f.worker);
        if (out != nullptr) {
            *out = property;
        }
        return known;
    }
    bool record(const MIGGuidPrefix &prefix, DISCRemoteParticipantRW *out) {
        return m->participantRecord(DiscApi_participantGuid(prefix), out);
    }
    std::string calls() const {
        std::string out;
        for (const std::string &c : m->calls) {
            out += c + "\n";
        }
        return out;
    }

    prestest::PsServiceFixture f;
    std::unique_ptr<DiscApiManager> m;
    const std::string remoteText = DiscApi_text(DiscApi_participantGuid(REMOTE));
};

// The first assertion makes the participant in the presentation layer from the announcement,
// makes its record, and reaches every participant plug-in's listener (the asserting one too)
// and every endpoint plug-in, whose answers the record keeps; the debug line names the GUID.
// A refresh by the same plug-in only advances the serial: no listener hears of it.
TEST_F(ParticipantApiTest, AssertionMakesTheParticipantAndARefreshCallsNoListener) {
    LogCapture log(&QAVLog_g_maskDisc);
    DiscApiParticipantSample sample(REMOTE);
    sample.parameter.participantVendorWord = 0xffff;
    int32_t reason = 0;
    int32_t ignored = -1;
    ASSERT_EQ(assertBy(0, sample, &reason, &ignored), 1);
    EXPECT_EQ(reason, DISC_API_REASON_OK);
    EXPECT_EQ(ignored, 0);

    PRESRemoteParticipantProperty pres = {};
    ASSERT_TRUE(presKnows(REMOTE, &pres));
    EXPECT_EQ(pres.leaseDuration.sec, 100);
    EXPECT_EQ(pres.builtinEndpointMask, 0x3fu);
    EXPECT_EQ(pres.pluginPromiscuityKind, 0xffff);
    DISCRemoteParticipantRW r = {};
    ASSERT_TRUE(record(REMOTE, &r));
    EXPECT_EQ(r.assertCount, 1);
    EXPECT_EQ(r.assertedBy[0], 1);
    EXPECT_EQ(r.edpCount[0], 1);
    EXPECT_EQ(r.accepted[0][0], 1);
    EXPECT_EQ(calls(), "pdp0 discovered " + remoteText + "\npdp1 discovered " + remoteText +
                           "\nedp0 enabled " + remoteText + "\n");
    EXPECT_NE(log.text().find("plugin discovered/updated remote participant: " + remoteText),
              std::string::npos)
        << log.text();

    m->calls.clear();
    ASSERT_EQ(assertBy(0, sample), 1);
    DISCRemoteParticipantRW refreshed = {};
    ASSERT_TRUE(record(REMOTE, &refreshed));
    EXPECT_EQ(refreshed.serial, r.serial + 1);
    EXPECT_EQ(refreshed.assertCount, 1);
    EXPECT_EQ(calls(), "");
}

// A second participant plug-in counts; unregistration by one of the two tells the endpoint
// plug-in (not fully unregistered) and keeps the record; the last one's unregisters the
// participant fully and deletes the record. Unregistering again, or a participant never
// asserted, is a success that changes nothing.
TEST_F(ParticipantApiTest, UnregistrationByOneOfTwoPluginsKeepsTheParticipant) {
    DiscApiParticipantSample sample(REMOTE);
    ASSERT_EQ(assertBy(0, sample), 1);
    m->calls.clear();
    ASSERT_EQ(assertBy(1, sample), 1);
    EXPECT_EQ(calls(), "pdp0 discovered " + remoteText + "\npdp1 discovered " + remoteText +
                           "\nedp0 enabled " + remoteText + "\n");
    DISCRemoteParticipantRW r = {};
    ASSERT_TRUE(record(REMOTE, &r));
    EXPECT_EQ(r.assertCount, 2);

    m->calls.clear();
    ASSERT_EQ(unregisterBy(0, REMOTE), 1);
    EXPECT_EQ(calls(), "edp0 unregistered " + remoteText + " accepted 1 fully 0\n");
    ASSERT_TRUE(record(REMOTE, &r));
    EXPECT_EQ(r.assertCount, 1);
    EXPECT_EQ(r.assertedBy[0], 0);
    EXPECT_EQ(r.assertedBy[1], 1);

    m->calls.clear();
    ASSERT_EQ(unregisterBy(0, REMOTE), 1);  // not this plug-in's any more
    EXPECT_EQ(calls(), "");
    ASSERT_EQ(unregisterBy(1, REMOTE), 1);
    EXPECT_EQ(calls(), "edp0 unregistered " + remoteText + " accepted 1 fully 1\n");
    EXPECT_FALSE(record(REMOTE, &r));

    EXPECT_EQ(unregisterBy(1, OTHER_REMOTE), 1);
    EXPECT_EQ(removeBy(1, OTHER_REMOTE), 1);
}

// Removal takes the participant whatever other plug-ins assert, tells every endpoint plug-in
// that was offered it, and takes its remote endpoints out of the presentation layer with it.
TEST_F(ParticipantApiTest, RemovalTakesTheParticipantAndItsEndpoints) {
    DiscApiParticipantSample sample(REMOTE);
    ASSERT_EQ(assertBy(0, sample), 1);
    ASSERT_EQ(assertBy(1, sample), 1);
    DiscApiPublicationSample writer(REMOTE, 0x00000102, "Square", "ShapeType");
    ASSERT_EQ(DISCEndpointDiscoveryPlugin_assertRemoteWriter(m->edp(0), nullptr, &writer.data, nullptr,
                                                             nullptr, f.worker),
              1);
    DiscApiSubscriptionSample reader(REMOTE, 0x00000107, "Square", "ShapeType");
    ASSERT_EQ(DISCEndpointDiscoveryPlugin_assertRemoteReader(m->edp(0), nullptr, &reader.data, nullptr,
                                                             nullptr, f.worker),
              1);
    DISCRemoteEndpointRW w = {};
    ASSERT_TRUE(m->endpointRecord(DISC_ENDPOINT_KIND_WRITER, writer.data.endpointGuid, &w));
    ASSERT_TRUE(m->endpointRecord(DISC_ENDPOINT_KIND_READER, reader.data.endpointGuid, &w));
    ASSERT_TRUE(DiscApi_presHasRemoteEndpoint(f.service, writer.data.endpointGuid, f.worker));

    m->calls.clear();
    ASSERT_EQ(removeBy(1, REMOTE), 1);
    EXPECT_EQ(calls(), "edp0 deleted " + remoteText + " accepted 1\n");
    DISCRemoteParticipantRW r = {};
    EXPECT_FALSE(record(REMOTE, &r));
    EXPECT_FALSE(presKnows(REMOTE));
    EXPECT_FALSE(DiscApi_presHasRemoteEndpoint(f.service, writer.data.endpointGuid, f.worker));
    // Nor do the endpoints' discovery records outlive their participant.
    EXPECT_FALSE(m->endpointRecord(DISC_ENDPOINT_KIND_WRITER, writer.data.endpointGuid, &w));
    EXPECT_FALSE(m->endpointRecord(DISC_ENDPOINT_KIND_READER, reader.data.endpointGuid, &w));
}

// The local participant is refused with reason 3 and reaches nothing; a participant the user
// ignores is a success reported as ignored, with no record and no listener call.
TEST_F(ParticipantApiTest, TheLocalParticipantIsRefusedAndAnIgnoredOneLeavesNoRecord) {
    DiscApiParticipantSample local(f.participant->guid.prefix);
    int32_t reason = 0;
    EXPECT_EQ(assertBy(0, local, &reason), 0);
    EXPECT_EQ(reason, DISC_API_REASON_LOCAL_ENTITY);

    const MIGGuid ignoredGuid = {REMOTE, 0};
    ASSERT_TRUE(PRESParticipant_ignoreRemoteParticipant(f.participant, &ignoredGuid, f.worker));
    DiscApiParticipantSample sample(REMOTE);
    int32_t ignored = 0;
    EXPECT_EQ(assertBy(0, sample, &reason, &ignored), 1);
    EXPECT_EQ(ignored, 1);
    DISCRemoteParticipantRW r = {};
    EXPECT_FALSE(record(REMOTE, &r));
    EXPECT_EQ(calls(), "");
}

// The endpoint plug-ins are offered a new participant in registration order until the desired
// number accepted (-1: all are offered); the record keeps how many were offered and their
// answers, and too few acceptances are warned about.
TEST_F(ParticipantApiTest, EndpointPluginsAreOfferedTheParticipantUpToTheDesiredRedundancy) {
    struct Case {
        int32_t redundancy;
        std::vector<int32_t> answers;
        int32_t offered;
        const char *warning;  // "": none
    };
    const Case cases[] = {
        {1, {1, 1, 1}, 1, ""},
        {1, {0, 7, 1}, 2, ""},
        {2, {1, 0, 0}, 3, "only 1 EDP(s) accepted new remote participant (desired redundancy 2)"},
        {-1, {1, 0, 1}, 3, ""},
        {-1, {0, 0}, 2, "no EDPs accepted new remote participant"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "redundancy " << c.redundancy << ", " << c.answers.size() << " plug-ins");
        DiscApiManagerOptions options;
        options.edps = (int)c.answers.size();
        options.desiredRedundancy = c.redundancy;
        ASSERT_TRUE(makeManager(options));
        for (size_t j = 0; j < c.answers.size(); ++j) {
            m->edpRecorder((int)j).answer = c.answers[j];
        }
        LogCapture log(&QAVLog_g_maskDisc);
        DiscApiParticipantSample sample(REMOTE);
        ASSERT_EQ(assertBy(0, sample), 1);
        DISCRemoteParticipantRW r = {};
        ASSERT_TRUE(record(REMOTE, &r));
        EXPECT_EQ(r.edpCount[0], c.offered);
        for (int32_t j = 0; j < c.offered; ++j) {
            EXPECT_EQ(r.accepted[0][j], c.answers[j]) << j;
        }
        const int enabled = (int)std::count_if(m->calls.begin(), m->calls.end(), [](const std::string &s) {
            return s.find(" enabled ") != std::string::npos;
        });
        EXPECT_EQ(enabled, c.offered);
        if (*c.warning != '\0') {
            EXPECT_NE(log.text().find(c.warning), std::string::npos) << log.text();
        } else {
            EXPECT_EQ(log.text().find("EDP"), std::string::npos) << log.text();
        }
        // The answers go back to the plug-ins on removal.
        m->calls.clear();
        ASSERT_EQ(removeBy(0, REMOTE), 1);
        ASSERT_EQ((int32_t)m->calls.size(), c.offered);
        for (int32_t j = 0; j < c.offered; ++j) {
            EXPECT_EQ(m->calls[j], "edp" + std::to_string(j) + " deleted " + remoteText + " accepted " +
                                       std::to_string(c.answers[j]));
        }
    }
}

// Removal by cookie takes every participant asserted under the cookie, also when one of them
// went another way already (its entry is only recycled), and leaves the others.
TEST_F(ParticipantApiTest, RemovalByCookieTakesTheCookiesParticipants) {
    uint8_t key[DISC_COOKIE_KEY_SIZE] = {7};
    DISCCookieHandle cookie = {};
    ASSERT_EQ(DISCParticipantDiscoveryPlugin_assertCookie(m->pdp(0), nullptr, &cookie, key, f.worker), 1);
    const MIGGuidPrefix gone = {0xC1, 0xC2, 0xC3};
    DiscApiParticipantSample a(REMOTE);
    DiscApiParticipantSample b(gone);
    DiscApiParticipantSample outside(OTHER_REMOTE);
    ASSERT_EQ(assertBy(0, a, nullptr, nullptr, &cookie), 1);
    ASSERT_EQ(assertBy(0, b, nullptr, nullptr, &cookie), 1);
    ASSERT_EQ(assertBy(0, outside), 1);
    ASSERT_EQ(removeBy(0, gone), 1);

    // Another plug-in's cookie is refused.
    EXPECT_EQ(DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(m->pdp(1), nullptr, &cookie,
                                                                              nullptr, &ANNOUNCED, f.worker),
              0);
    ASSERT_EQ(DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(m->pdp(0), nullptr, &cookie,
                                                                              nullptr, &ANNOUNCED, f.worker),
              1);
    DISCRemoteParticipantRW r = {};
    EXPECT_FALSE(record(REMOTE, &r));
    EXPECT_FALSE(presKnows(REMOTE));
    EXPECT_TRUE(record(OTHER_REMOTE, &r));
    // The list is empty now: a second removal finds nothing to do.
    EXPECT_EQ(DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(m->pdp(0), nullptr, &cookie,
                                                                              nullptr, &ANNOUNCED, f.worker),
              1);
    EXPECT_EQ(DISCParticipantDiscoveryPlugin_removeCookie(m->pdp(0), nullptr, &cookie, f.worker), 1);
}

TEST(ParticipantApiHelpersTest, ServerRoleNeedsBothTheProxyAnnouncerAndTheStateDetector) {
    EXPECT_TRUE(DISCBuiltinEndpointSet_isZvServer(0x240));
    EXPECT_TRUE(DISCBuiltinEndpointSet_isZvServer(0x3ff));
    EXPECT_FALSE(DISCBuiltinEndpointSet_isZvServer(0x040));
    EXPECT_FALSE(DISCBuiltinEndpointSet_isZvServer(0x200));
    EXPECT_FALSE(DISCBuiltinEndpointSet_isZvServer(0x183));

    uint8_t a[DISC_COOKIE_KEY_SIZE] = {};
    uint8_t b[DISC_COOKIE_KEY_SIZE] = {};
    b[31] = 0x80;  // unsigned: above 0x7f
    a[31] = 0x7f;
    EXPECT_EQ(DISCPlugin_compareCookieKey(nullptr, a, b), -1);
    EXPECT_EQ(DISCPlugin_compareCookieKey(nullptr, b, a), 1);
    EXPECT_EQ(DISCPlugin_compareCookieKey(nullptr, a, a), 0);
}

}  // namespace
}  // namespace disctest
