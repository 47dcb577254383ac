// Samples the driver made, sent as DATA by the message generator and read back by an
// independent dissector (tshark): the key hash and status info it shows must be what the test
// wrote, and nothing in the messages may be malformed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/tests/reda_database_fixture.h"
#include "wire/mig/generator.h"
#include "wire/netio/configurator.h"
#include "wire/netio/sender.h"
#include "wire/tests/netio_fake_transport.h"
#include "wire/tests/tshark_capture.h"
#include "writer_history/tests/driver_fixture.h"


namespace whdtest {
namespace {

struct StopFlag {
    int calls = 0;
    // Static, so that it fits the listener as a plain function pointer; the flag itself comes back
    // through parameter. TearDown polls calls to learn that the sender has stopped.
    static void onStopped(void *, void *parameter, REDAWorker *) {
        ++static_cast<StopFlag *>(parameter)->calls;
    }
};

constexpr MIGEntityId WRITER_ID = 0x00000102;
// An all-zero GUID names no particular reader.
const MIGGuid ANY_READER = {{0, 0, 0}, 0};

// The generator over the real sender with the in-memory fake transport, and a driver over the
// in-memory history.
class DriverTsharkTest : public REDADatabaseFixture {
protected:
    // Builds from the bottom up, as later objects take earlier ones: transport, configurator,
    // sender, destination, generator, then the memory plug-in and the driver. A fatal failure
    // inside the base SetUp returns only from that call, so it is checked before going on.
    void SetUp() override {
        REDADatabaseFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        fake = std::make_unique<NetioFakeTransport>("whfake", VORN_TRANSPORT_CLASSID_UDPv4, 9216, 16);
        configuratorArea = REDADatabase_createExclusiveArea(database, 30, worker);
        ASSERT_NE(configuratorArea, nullptr);
        configurator = QAVNetioConfigurator_new(NULL, database, configuratorArea, NULL, worker);
        ASSERT_NE(configurator, nullptr);
        QAVNetioAliasList aliases;
        memset(&aliases, 0, sizeof(aliases));
        const QAVNetioAddress networkAddress = {};
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(QAVNetioConfigurator_installTransportPlugin(configurator, &handle, fake->plugin(),
                                                                &aliases, &networkAddress, worker));
        ASSERT_TRUE(QAVNetioConfigurator_addDestinationRoute(configurator, 0, NULL, &handle, false, worker));
        const QAVNetioStopListener listener = {StopFlag::onStopped, &stop};
        sender = QAVNetioSender_new(nullptr, tableArea, database, &listener, configurator, nullptr, worker);
        ASSERT_NE(sender, nullptr);
        QAVNetioLocatorInfo info;
        memset(&info, 0, sizeof(info));
        QAVNetioLocator_initialize(&info.locator);
        info.locator.transport = VORN_TRANSPORT_CLASSID_UDPv4;
        info.locator.address.octets[12] = 10;
        info.locator.address.octets[15] = 1;
        info.locator.port = 7400;
        ASSERT_TRUE(
            QAVNetioSender_addDestination(sender, NULL, NULL, NULL, 0, &destination, nullptr, &info, worker));
        // The three prefix words are those of writerGuid, so the messages come from the same
        // participant as the driver's writer.
        generator = MIGGenerator_new(0x0A0B0C0D, 0x01020304, 0xCAFEF00D, sender, nullptr, nullptr, factory);
        ASSERT_NE(generator, nullptr);

        typePlugin = Reading_plugin();
        ManualClock_init(&clock);
        property.reliabilityKind = PRES_WRITER_HISTORY_DRIVER_RELIABLE;
        property.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
        property.cookieMaxLength = 0;
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, VORN_WriterHistory_MemoryPlugin_create(&plugin));
        REDASequenceNumber first[1], lastSn[1], firstNonReclaimable[1];
        driver = PRESWriterHistoryDriver_new(
            first, lastSn, firstNonReclaimable, &property, &writerGuid, nullptr, nullptr, &typePlugin, &type,
            WRITERHISTORY_MEMORY_PLUGIN_NAME, plugin, 1, nullptr, &clock.clock, &clock.clock, 0, nullptr,
            nullptr, nullptr, nullptr);
        ASSERT_NE(driver, nullptr);
    }

    // gtest also runs this after a fatal failure in SetUp, so objects may be null here. Users go
    // before what they use: loans, driver, plug-in, then generator, sender, configurator and its
    // exclusive area, with the base class last.
    void TearDown() override {
        for (WriterHistorySample *sample : loans) {
            PRESWriterHistoryDriver_finish(driver, sample, &clock.now, worker);
        }
        PRESWriterHistoryDriver_delete(driver);
        if (plugin != nullptr) {
            plugin->destroy(plugin);
        }
        MIGGenerator_delete(generator);
        if (sender != nullptr) {
            EXPECT_TRUE(QAVNetioSender_shutdown(sender, worker));
            // The stop is reported through the listener. cleanup() is repeated until onStopped has
            // been counted, and the limit of ten keeps a stop that never comes from hanging the
            // test.
            for (int pass = 0; pass < 10 && stop.calls == 0; ++pass) {
                cleanup();
            }
            QAVNetioSender_delete(sender);
        }
        if (configurator != nullptr) {
            QAVNetioConfigurator_disableTables(configurator, worker);
            for (int pass = 0; pass < 10 && !QAVNetioConfigurator_isFinalized(configurator);
                 ++pass) {
                cleanup();
            }
            QAVNetioConfigurator_delete(configurator);
            REDADatabase_releaseExclusiveArea(database, configuratorArea, worker);
        }
        REDADatabaseFixture::TearDown();
    }

    // One DATA for a driver sample, the way a writer service hands it to the generator.
    bool sendAsData(WriterHistorySample *sample) {
        // The payload points into the driver's buffer without a copy here, so the sample must
        // still be on loan.
        MIGGeneratorSamplePayload payload = {sample->serializedData[0].encapsulationId,
                                             (uint32_t)sample->serializedData[0].buffer.length,
                                             sample->serializedData[0].buffer.pointer};
        const VORN_Transport_Buffer inlineQos = {(uint32_t)sample->inlineQosLength, sample->inlineQos};
        MIGGeneratorSample generated;
        // Inline QoS is handed over only if bit 0x2 of the sample's flags is set; otherwise the
        // generator gets null.
        if (!MIGGeneratorSample_set(&generated, &sample->sn, nullptr, nullptr, 0, &sample->keyHash,
                                    &sample->sourceTimestamp, nullptr, (uint8_t)sample->flags, 0, nullptr,
                                    nullptr, (sample->flags & 0x2) ? &inlineQos : nullptr, nullptr, nullptr,
                                    nullptr, &payload)) {
            return false;
        }
        generated.status = sample->statusInfo;
        // Each sample gets a message of its own, which is why three samples must give three sends.
        // A failing step ends the chain, and the later steps aren't called.
        return MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, &destination,
                                         1, 0, worker) &&
               MIGGenerator_addData(generator, nullptr, &ANY_READER, WRITER_ID, &generated, 0, worker) &&
               MIGGenerator_finishMessage(generator, worker);
    }

    // The handle starts out nil, so the driver has to find the instance from the key in the
    // Reading. Slots in readings aren't reused, which limits a test to eight calls.
    WriterHistorySample *add(int kind, int32_t id, int32_t v) {
        Reading *reading = &readings[readingCount++];
        *reading = {id, v};
        PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
        WriterHistorySample *samples[4]{};
        int32_t count = 0;
        int32_t sessions[4]{};
        int32_t failReason = 0;
        const uint32_t masks[2] = {0, 0};
        int result = 0;
        if (kind == WRITERHISTORY_SAMPLE_KIND_WRITE) {
            result = PRESWriterHistoryDriver_addWrite(driver, &failReason, nullptr, nullptr, samples, &count,
                                                      sessions, 1, nullptr, nullptr, reading, &handle,
                                                      &clock.now, &clock.now, masks, nullptr, 0, worker);
        } else if (kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE) {
            result = PRESWriterHistoryDriver_addDispose(driver, &failReason, nullptr, nullptr, samples,
                                                        &count, sessions, nullptr, nullptr, reading, &handle,
                                                        &clock.now, &clock.now, 0, worker);
        } else {
            result = PRESWriterHistoryDriver_unregisterInstance(driver, &failReason, nullptr, nullptr,
                                                                samples, &count, sessions, nullptr, reading,
                                                                &handle, &clock.now, &clock.now, 0, worker);
        }
        // ASSERT can't be used in a function that returns a value, so these are EXPECT and the
        // test checks for null.
        EXPECT_EQ(1, result);
        EXPECT_EQ(1, count);
        if (count < 1) {
            return nullptr;
        }
        loans.push_back(samples[0]);
        return samples[0];
    }

    std::unique_ptr<NetioFakeTransport> fake;
    REDAExclusiveArea *configuratorArea = nullptr;
    QAVNetioConfigurator *configurator = nullptr;
    QAVNetioSender *sender = nullptr;
    StopFlag stop;
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    MIGGenerator *generator = nullptr;

    PRESWriterHistoryDriverProperty property = PRES_WRITER_HISTORY_DRIVER_PROPERTY_DEFAULT;
    ReadingType type;
    PRESTypePlugin typePlugin{};
    ManualClock clock{};
    WriterHistoryPlugin *plugin = nullptr;
    PRESWriterHistoryDriver *driver = nullptr;
    MIGGuid writerGuid = {{0x0A0B0C0D, 0x01020304, 0xCAFEF00D}, WRITER_ID};
    std::vector<WriterHistorySample *> loans;
    // The driver is given pointers to these; a growing vector would move them.
    Reading readings[8]{};
    int readingCount = 0;
};

// Three operations on one instance go through driver, generator and fake transport into a capture
// file. tshark reads it twice: as full text, searched for errors, key hashes and payloads, and as
// chosen fields, compared line by line.
TEST_F(DriverTsharkTest, TheDissectorShowsTheKeyHashAndStatusInfoTheDriverWrote) {
    if (access("/usr/bin/tshark", X_OK) != 0 || access("/usr/bin/timeout", X_OK) != 0) {
        // scripts/setup installs it: under CI a missing tshark is a broken setup, not a skip.
        if (getenv("CI") != nullptr) {
            FAIL() << "tshark is not installed";
        }
        GTEST_SKIP() << "tshark is not installed";
    }
    WriterHistorySample *write = add(WRITERHISTORY_SAMPLE_KIND_WRITE, 0x2a, 7);
    WriterHistorySample *dispose = add(WRITERHISTORY_SAMPLE_KIND_DISPOSE, 0x2a, 0);
    WriterHistorySample *unregister = add(WRITERHISTORY_SAMPLE_KIND_UNREGISTER, 0x2a, 0);
    ASSERT_TRUE(write != nullptr && dispose != nullptr && unregister != nullptr);
    ASSERT_TRUE(sendAsData(write));
    ASSERT_TRUE(sendAsData(dispose));
    ASSERT_TRUE(sendAsData(unregister));
    std::vector<std::string> messages;
    for (const NetioFakeSend &sent : fake->sends()) {
        messages.push_back(sent.octets);
    }
    ASSERT_EQ(3u, messages.size());

    // The process id keeps parallel runs from writing to the same file.
    const std::string path = ::testing::TempDir() + "wh_driver_" + std::to_string(getpid()) + ".pcap";
    {
        // The end of the block flushes and closes the file before tshark opens it.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        const std::string pcap = pcapOf(messages);
        file.write(pcap.data(), (std::streamsize)pcap.size());
        ASSERT_TRUE(file.good());
    }
    // -n turns off name lookups, the heuristic finds RTPS by content rather than by port, and the
    // display filter drops other packets. A message not recognized as RTPS would thus be missing
    // from the field output and fail the comparison.
    const std::vector<std::string> common = {"-n",       "-r", path,  "--enable-heuristic",
                                             "rtps_udp", "-Y", "rtps"};
    bool ok = false;
    std::vector<std::string> arguments = common;
    arguments.push_back("-V");
    const std::string verbose = runTshark(arguments, &ok);
    ASSERT_TRUE(ok) << verbose;
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    // The parenthesis stays open because tshark puts the group after the severity, as in
    // Error/Malformed.
    EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos) << verbose;

    // Starting again from common leaves -V out. The order of the -e options is the order of the
    // columns in expected.
    arguments = common;
    for (const char *field : {"rtps.sm.id", "rtps.sm.seqNumber", "rtps.param.status_info", "rtps.param.id"}) {
        arguments.insert(arguments.end(), {"-e", field});
    }
    // A bar separates fields and a comma joins repeated values of one field, so an absent field
    // shows as nothing between two bars.
    arguments.insert(arguments.end(), {"-T", "fields", "-E", "separator=|", "-E", "aggregator=,"});
    const std::string fields = runTshark(arguments, &ok);
    ASSERT_TRUE(ok) << fields;
    // Both runs need the file, so it goes after the second; a failed assertion before this leaves
    // it on disk.
    unlink(path.c_str());
    // Per message: INFO_TS and DATA, the sequence number, the status info, the parameters.
    char expected[512];
    // 0x0070 is the key hash, 0x0071 the status info and 0x0001 the sentinel. The dispose line
    // becomes 0x09,0x15|2|0x00000001|0x0070,0x0071,0x0001, while the write has no status info and
    // leaves that column empty.
    snprintf(expected, sizeof(expected),
             "0x09,0x15|1||0x0070,0x0001\n"
             "0x09,0x15|2|0x%08x|0x0070,0x0071,0x0001\n"
             "0x09,0x15|3|0x%08x|0x0070,0x0071,0x0001\n",
             dispose->statusInfo, unregister->statusInfo);
    EXPECT_EQ(expected, fields);
    // expected was filled from the samples' own status info, so the comparison above shows only
    // that the dissector agrees with the driver. These two checks pin the values themselves.
    EXPECT_EQ(1u, dispose->statusInfo);
    EXPECT_EQ(2u, unregister->statusInfo);

    // The dissector shows a key hash as a GUID: four words of the 16 octets.
    const MIGKeyHash &keyHash = write->keyHash;
    char shown[64];
    // For id 0x2a this gives guid: 0000002a:00000000:00000000:00000000.
    snprintf(shown, sizeof(shown),
             "guid: %02x%02x%02x%02x:%02x%02x%02x%02x:%02x%02x%02x%02x:%02x%02x%02x%02x", keyHash.value[0],
             keyHash.value[1], keyHash.value[2], keyHash.value[3], keyHash.value[4], keyHash.value[5],
             keyHash.value[6], keyHash.value[7], keyHash.value[8], keyHash.value[9], keyHash.value[10],
             keyHash.value[11], keyHash.value[12], keyHash.value[13], keyHash.value[14], keyHash.value[15]);
    size_t shownCount = 0;
    // The three samples share one key, so the text must turn up once per message.
    for (size_t at = verbose.find(shown); at != std::string::npos; at = verbose.find(shown, at + 1)) {
        ++shownCount;
    }
    EXPECT_EQ(3u, shownCount) << shown << "\n" << verbose;
    // The count above sets the dissector against the driver; this sets the driver's hash against
    // the id.
    EXPECT_EQ(0, memcmp(Reading_keyHash(0x2a).value, keyHash.value, 16));
    EXPECT_NE(verbose.find("serializedData: 2a00000007000000"), std::string::npos) << "the write's data";
    // The newline ends the match after four octets, so the write's longer data can't satisfy it.
    EXPECT_NE(verbose.find("serializedData: 2a000000\n"), std::string::npos) << "the dispose's key";
}

}  // namespace
}  // namespace whdtest
