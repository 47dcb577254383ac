// The four built-in data types carried between two participants of this system: each side
// registers the type's plug-in table, discovery matches a writer on one side with a reader on the
// other, and the samples arrive as they were written.
//
// The string type also goes both ways with another vendor's participant that has a type of the same
// name and CDR form (disc/tests/peer/string_peer.c, run as a child process).
//
// Opens sockets: runs only inside scripts/netns. Each type has a domain of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dds_c/dds_builtin_types.h"
#include "dds_c/types/builtin_type_plugin.h"
#include "disc/tests/support/disc_participant.h"
#include "disc/tests/support/shape_peer_process.h"
#include "platform/osapi/heap.h"
#include "pres/reader/ps_reader.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/writer/ps_writer_wait.h"

namespace {

using disctest::Disc_inPrivateNetns;
using disctest::Disc_readerProperty;
using disctest::Disc_writerProperty;
using disctest::DiscParticipant;
using disctest::DiscParticipantOptions;

// One sample of each type, written from plain values and read back as text.
struct ExchangeType {
    const char *name;
    PRESTypePlugin *(*newPlugin)(void);
    uint32_t domainId;
    // Writes sample number i through the participant's writer.
    bool (*write)(DiscParticipant *side, PRESLocalEndpoint *writer, int32_t i);
    // The text of a received sample.
    std::string (*describe)(const void *sample);
    // The text sample number i is read as.
    std::string (*expected)(int32_t i);
};

std::string Exchange_text(int32_t i) {
    return "sample " + std::to_string(i);
}

std::string Exchange_octetsText(int32_t length, const DDS_Octet *value) {
    std::string text;
    for (int32_t j = 0; j < length && value != nullptr; ++j) {
        text += std::to_string(value[j]) + ",";
    }
    return text;
}

std::string Exchange_expectedOctets(int32_t i) {
    return std::to_string(i) + "," + std::to_string(i + 1) + "," + std::to_string(i + 2) + ",";
}

const ExchangeType EXCHANGE_TYPES[] = {
    {"String", DDS_StringPlugin_new, 41,
     [](DiscParticipant *side, PRESLocalEndpoint *writer, int32_t i) {
         std::string text = Exchange_text(i);
         DDS_String sample = text.data();
         return side->writeSample(writer, &sample);
     },
     [](const void *sample) { return std::string(*static_cast<const DDS_String *>(sample)); },
     [](int32_t i) { return Exchange_text(i); }},
    {"Octets", DDS_OctetsPlugin_new, 42,
     [](DiscParticipant *side, PRESLocalEndpoint *writer, int32_t i) {
         DDS_Octet value[3] = {(DDS_Octet)i, (DDS_Octet)(i + 1), (DDS_Octet)(i + 2)};
         DDS_Octets sample = {3, value};
         return side->writeSample(writer, &sample);
     },
     [](const void *sample) {
         const auto *octets = static_cast<const DDS_Octets *>(sample);
         return Exchange_octetsText(octets->length, octets->value);
     },
     Exchange_expectedOctets},
    {"KeyedString", DDS_KeyedStringPlugin_new, 43,
     [](DiscParticipant *side, PRESLocalEndpoint *writer, int32_t i) {
         std::string key = "key " + std::to_string(i % 2);
         std::string value = Exchange_text(i);
         DDS_KeyedString sample = {key.data(), value.data()};
         return side->writeSample(writer, &sample);
     },
     [](const void *sample) {
         const auto *keyed = static_cast<const DDS_KeyedString *>(sample);
         return std::string(keyed->key) + "=" + keyed->value;
     },
     [](int32_t i) { return "key " + std::to_string(i % 2) + "=" + Exchange_text(i); }},
    {"KeyedOctets", DDS_KeyedOctetsPlugin_new, 44,
     [](DiscParticipant *side, PRESLocalEndpoint *writer, int32_t i) {
         std::string key = "key " + std::to_string(i % 2);
         DDS_Octet value[3] = {(DDS_Octet)i, (DDS_Octet)(i + 1), (DDS_Octet)(i + 2)};
         DDS_KeyedOctets sample = {key.data(), 3, value};
         return side->writeSample(writer, &sample);
     },
     [](const void *sample) {
         const auto *keyed = static_cast<const DDS_KeyedOctets *>(sample);
         return std::string(keyed->key) + "=" + Exchange_octetsText(keyed->length, keyed->value);
     },
     [](int32_t i) { return "key " + std::to_string(i % 2) + "=" + Exchange_expectedOctets(i); }},
};

// What the reader holds now, each valid sample as its text, appended to taken.
bool Exchange_take(DiscParticipant *side, PRESLocalEndpoint *reader, std::string (*describe)(const void *),
                   std::vector<std::string> *taken) {
    auto *handle = reinterpret_cast<PRESPsReader *>(reader);
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    int32_t count = 0;
    PRESPsReaderLoanToken token = 0;
    int32_t failReason = 0;
    if (!PRESPsReader_take(handle, &failReason, &samples, &count, &infos, &token, -1, PRES_ANY_STATE,
                           PRES_ANY_STATE, PRES_ANY_STATE, side->worker())) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (infos[i]->valid_data) {
            taken->push_back(describe(samples[i]));
        }
    }
    if (count > 0) {
        PRESPsReader_finish(handle, samples, count, infos, token, side->worker());
    }
    return true;
}

class BuiltinTypesExchange : public ::testing::TestWithParam<ExchangeType> {
protected:
    void TearDown() override {
        b.reset();
        a.reset();
        QAVOsapiHeap_freeStructure(plugin);
    }

    bool take(DiscParticipant *side, PRESLocalEndpoint *reader, std::vector<std::string> *taken) {
        return Exchange_take(side, reader, GetParam().describe, taken);
    }

    prestest::PsEndToEndLogger logger;
    prestest::PsEndToEndWriterSpy writerSpy;  // before the participants: their deletion reports to it
    prestest::PsEndToEndReaderSpy readerSpy;
    PRESTypePlugin *plugin = nullptr;
    std::unique_ptr<DiscParticipant> a;
    std::unique_ptr<DiscParticipant> b;
};

TEST_P(BuiltinTypesExchange, SamplesArriveAsWritten) {
    if (!Disc_inPrivateNetns()) {
        GTEST_SKIP() << "opens sockets: run inside scripts/netns";
    }
    const ExchangeType &type = GetParam();
    ASSERT_TRUE(logger.ok());
    plugin = type.newPlugin();
    ASSERT_NE(plugin, nullptr);
    DiscParticipantOptions options;
    options.domainId = type.domainId;
    options.typePlugin = plugin;
    options.topicNames = {std::string("Builtin") + type.name};
    options.instanceId = 1;
    a = std::make_unique<DiscParticipant>(options);
    options.participantIndex = 1;
    options.instanceId = 2;
    b = std::make_unique<DiscParticipant>(options);
    ASSERT_TRUE(a->start());
    ASSERT_TRUE(b->start());

    PRESLocalEndpoint *writer = a->writer(Disc_writerProperty(true), &writerSpy);
    PRESLocalEndpoint *reader = b->reader(Disc_readerProperty(true), &readerSpy);
    ASSERT_TRUE(writer != nullptr && reader != nullptr);
    ASSERT_TRUE(writerSpy.matches.waitFor(1));
    ASSERT_TRUE(readerSpy.matches.waitFor(1));

    constexpr int32_t COUNT = 6;
    for (int32_t i = 0; i < COUNT; ++i) {
        ASSERT_TRUE(type.write(a.get(), writer, i));
    }
    std::vector<std::string> taken;
    const auto end = std::chrono::steady_clock::now() + disctest::DISC_TEST_BOUND;
    while (taken.size() < (size_t)COUNT && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(take(b.get(), reader, &taken));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A keyed reader hands its samples out instance by instance: compare the sets.
    std::vector<std::string> expected;
    for (int32_t i = 0; i < COUNT; ++i) {
        expected.push_back(type.expected(i));
    }
    std::sort(taken.begin(), taken.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(taken, expected);
}

INSTANTIATE_TEST_SUITE_P(Types, BuiltinTypesExchange, ::testing::ValuesIn(EXCHANGE_TYPES),
                         [](const ::testing::TestParamInfo<ExchangeType> &info) { return info.param.name; });

// ---- the string type with the Cyclone DDS peer ----

std::string StringPeer_path() {
#ifdef VORN_STRING_PEER
    return VORN_STRING_PEER;
#else
    return std::string();
#endif
}

// n of "peer <n>", or -2 for any other text (never one more than another's).
long StringPeer_number(const std::string &text) {
    if (text.rfind("peer ", 0) != 0 || text.size() == 5) {
        return -2;
    }
    char *end = nullptr;
    const long n = strtol(text.c_str() + 5, &end, 10);
    return *end == '\0' && n >= 0 ? n : -10;
}

std::string Exchange_describeString(const void *sample) {
    return std::string(*static_cast<const DDS_String *>(sample));
}

class BuiltinStringWithCyclone : public ::testing::Test {
protected:
    static constexpr uint32_t DOMAIN_ID = 45;
    static constexpr const char *TOPIC = "BuiltinStringInterop";

    void TearDown() override {
        peer.reset();  // stopped and reaped before our side goes
        ours.reset();
        QAVOsapiHeap_freeStructure(plugin);
    }

    bool peerSaid(const std::string &line) {
        return !peer->waitForLine([&](const std::string &l) { return l == line; }, disctest::DISC_TEST_BOUND)
                    .empty();
    }

    prestest::PsEndToEndLogger logger;
    prestest::PsEndToEndWriterSpy writerSpy;  // before the participant: its deletion reports to it
    prestest::PsEndToEndReaderSpy readerSpy;
    PRESTypePlugin *plugin = nullptr;
    std::unique_ptr<DiscParticipant> ours;
    std::unique_ptr<disctest::ShapePeerProcess> peer;
};

// Our writer's samples reach the peer's reader in order, and the peer's writer's reach ours: the
// type name matches and the CDR of a bare string is that of the peer's one-string structure.
TEST_F(BuiltinStringWithCyclone, SamplesGoBothWays) {
    if (!Disc_inPrivateNetns()) {
        GTEST_SKIP() << "opens sockets: run inside scripts/netns";
    }
    if (StringPeer_path().empty()) {
        GTEST_SKIP() << "Cyclone DDS not installed: string_peer was not built";
    }
    ASSERT_TRUE(logger.ok());
    plugin = DDS_StringPlugin_new();
    ASSERT_NE(plugin, nullptr);
    DiscParticipantOptions options;
    options.domainId = DOMAIN_ID;
    options.typePlugin = plugin;
    options.topicNames = {TOPIC};
    ours = std::make_unique<DiscParticipant>(options);
    ASSERT_TRUE(ours->start());
    PRESLocalEndpoint *writer = ours->writer(Disc_writerProperty(true), &writerSpy);
    PRESLocalEndpoint *reader = ours->reader(Disc_readerProperty(true), &readerSpy);
    ASSERT_TRUE(writer != nullptr && reader != nullptr);

    peer = std::make_unique<disctest::ShapePeerProcess>();
    ASSERT_TRUE(peer->startProgram(StringPeer_path(),
                                   {TOPIC, "-i", std::to_string(DOMAIN_ID), "-d", "60", "-p", "50"}));
    ASSERT_TRUE(peerSaid("ready")) << peer->transcript();
    // Matched on both sides in both directions before our first write: a volatile reader only
    // gets what is written after it is known. Our endpoints also match each other.
    ASSERT_TRUE(writerSpy.matches.waitFor(2));
    ASSERT_TRUE(readerSpy.matches.waitFor(2));
    ASSERT_TRUE(peerSaid("writer matched 1")) << peer->transcript();
    ASSERT_TRUE(peerSaid("reader matched 1")) << peer->transcript();

    // Cyclone's volatile reader may pass over what our writer sent before its first heartbeat
    // reached the reader, match or not: probes go until one arrives, then the samples under test.
    bool probed = false;
    for (int32_t attempt = 0; attempt < 100 && !probed; ++attempt) {
        std::string probe = "probe";
        DDS_String sample = probe.data();
        ASSERT_TRUE(ours->writeSample(writer, &sample));
        probed = !peer->waitForLine([](const std::string &l) { return l == "sample probe"; },
                                    std::chrono::milliseconds(200))
                      .empty();
    }
    ASSERT_TRUE(probed) << peer->transcript();
    // A probe may reach the peer's reader before our first HEARTBEAT does, and the HEARTBEAT then
    // moves a volatile reader past whatever is still in flight: the peer's acknowledgement of the
    // probes shows its reader follows our numbers from here on.
    const QAVClockTime ackBound = {20, 0};
    ASSERT_EQ(PRESPsWriter_waitForAcknowledgments(reinterpret_cast<PRESPsWriter *>(writer), &ackBound,
                                                  ours->worker()),
              PRES_RETCODE_OK)
        << peer->transcript();

    constexpr int32_t COUNT = 5;
    std::vector<std::string> written;
    for (int32_t i = 0; i < COUNT; ++i) {
        std::string text = "ours " + std::to_string(i) + (i == 3 ? std::string(300, 'x') : std::string());
        DDS_String sample = text.data();
        ASSERT_TRUE(ours->writeSample(writer, &sample));
        written.push_back("sample " + text);
    }
    ASSERT_TRUE(peerSaid(written.back())) << peer->transcript();
    std::vector<std::string> received = peer->linesStartingWith("sample ");
    std::erase(received, "sample probe");
    EXPECT_EQ(received, written);

    // The peer writes "peer <n>" all along; a reliable reader takes a gap-free run of them (and
    // our own writer's samples, left out here).
    std::vector<std::string> taken;
    const auto end = std::chrono::steady_clock::now() + disctest::DISC_TEST_BOUND;
    while (taken.size() < (size_t)COUNT && std::chrono::steady_clock::now() < end) {
        std::vector<std::string> now;
        ASSERT_TRUE(Exchange_take(ours.get(), reader, Exchange_describeString, &now));
        std::copy_if(now.begin(), now.end(), std::back_inserter(taken),
                     [](const std::string &text) { return text.rfind("ours ", 0) != 0 && text != "probe"; });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(taken.size(), (size_t)COUNT) << peer->transcript();
    // The peer prints each line after its write: wait for the newest one we took.
    EXPECT_TRUE(peerSaid("wrote " + taken.back())) << peer->transcript();
    const std::vector<std::string> peerWrote = peer->linesStartingWith("wrote ");
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_NE(std::find(peerWrote.begin(), peerWrote.end(), "wrote " + taken[i]), peerWrote.end())
            << taken[i];
        if (i > 0) {
            EXPECT_EQ(StringPeer_number(taken[i]), StringPeer_number(taken[i - 1]) + 1) << taken[i];
        }
    }
}

}  // namespace
