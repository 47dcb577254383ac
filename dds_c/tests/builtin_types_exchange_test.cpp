// The four built-in data types carried between two participants of this system: each side
// registers the type's plug-in table, discovery matches a writer on one side with a reader on the
// other, and the samples arrive as they were written.
//
// Opens sockets: runs only inside scripts/netns. Each type has a domain of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dds_c/dds_builtin_types.h"
#include "dds_c/types/builtin_type_plugin.h"
#include "disc/tests/support/disc_participant.h"
#include "platform/osapi/heap.h"
#include "pres/reader/ps_reader.h"
#include "pres/tests/ps_end_to_end_fixture.h"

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

class BuiltinTypesExchange : public ::testing::TestWithParam<ExchangeType> {
protected:
    void TearDown() override {
        b.reset();
        a.reset();
        QAVOsapiHeap_freeStructure(plugin);
    }

    // What the reader holds now, as text, appended to taken.
    bool take(DiscParticipant *side, PRESLocalEndpoint *reader, std::vector<std::string> *taken) {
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
                taken->push_back(GetParam().describe(samples[i]));
            }
        }
        if (count > 0) {
            PRESPsReader_finish(handle, samples, count, infos, token, side->worker());
        }
        return true;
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

}  // namespace
