// A writer of the presentation layer whose durable history's MariaDB server (one of the test's
// own) is killed: every write, dispose and look-up fails while the server is gone, and the layers
// together say so about once a second, not once a call; once the server is back the writes go on.
//
// Opens sockets: runs only inside scripts/netns. Needs the databases scripts/test starts.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "odbc_history/tests/odbc_database_fixture.h"
#include "odbc_history/tests/process/odbc_private_server.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_enable_writer.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/writer/ps_writer_common.h"
#include "pres/writer/ps_writer_instance.h"

namespace {

using namespace prestest;

constexpr uint32_t ODBC_WRITER_UNREACHABLE_PORT = 24920;

class OdbcWriterUnreachableTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        const std::string problem = server_.make("VORN_TEST_ODBC_MARIADB_DSN");
        if (!problem.empty()) {
            GTEST_SKIP() << problem;
        }
        ASSERT_TRUE(logger_.ok());
    }
    void TearDown() override {
        reading_.reset();
        writing_.reset();
    }

    // One write of a new value; true when the writer took it.
    bool write() {
        pairs_.push_back(std::make_unique<Pair>(Pair{1, static_cast<int32_t>(pairs_.size())}));
        PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
        const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
        int32_t failReason = 0;
        return PRESPsWriter_write(reinterpret_cast<PRESPsWriter *>(writer_), &failReason, -1, nullptr,
                                  nullptr, pairs_.back().get(), &params, writing_->worker());
    }

    OdbcPrivateMariaDb server_;
    PsEndToEndLogger logger_;
    std::unique_ptr<PsEndToEndParticipant> writing_;
    std::unique_ptr<PsEndToEndParticipant> reading_;
    PRESLocalEndpoint *writer_ = nullptr;
    std::vector<std::unique_ptr<Pair>> pairs_;
};

TEST_F(OdbcWriterUnreachableTest, WritesToAGoneDatabaseLogAboutOneLineASecondAndResumeOnceItIsBack) {
    std::string dsn = server_.dsn();
    PRESProperty entries[] = {
        {const_cast<char *>(PRES_PS_WRITER_HISTORY_PLUGIN_NAME_PROPERTY),
         const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin"), 0},
        {const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin.dsn"), dsn.data(), 0},
        {const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin.cleanup_on_destroy"),
         const_cast<char *>("1"), 0},
    };
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.reliability.kind = PRES_RELIABILITY_RELIABLE;
    property.reliability.maxBlockingTime = {1, 0};
    property.history = {PRES_HISTORY_KEEP_LAST, 1, 1};
    property.protocol.heartbeatPeriod = {0, 0x0CCCCCCC};
    property.protocol.maxHeartbeatRetries = -1;
    property.propertyList = {3, 3, entries, 0, 0, nullptr};
    PRESPsReaderProperty readerProperty = PRES_PS_READER_PROPERTY_DEFAULT;
    readerProperty.reliability.kind = PRES_RELIABILITY_RELIABLE;
    // A reliable reader matched with the writer: its heartbeats and the reader's acknowledgements
    // reach the history too while the server is gone.
    writing_ = std::make_unique<PsEndToEndParticipant>(0x33, ODBC_WRITER_UNREACHABLE_PORT);
    reading_ = std::make_unique<PsEndToEndParticipant>(0x34, ODBC_WRITER_UNREACHABLE_PORT + 1);
    ASSERT_TRUE(writing_->start(Pair_plugin()));
    ASSERT_TRUE(reading_->start(PsEndToEnd_readerPlugin()));
    ASSERT_TRUE(writing_->announceParticipantTo(*reading_));
    ASSERT_TRUE(reading_->announceParticipantTo(*writing_));
    PsEndToEndWriterSpy writerSpy;
    PsEndToEndReaderSpy readerSpy;
    writer_ = writing_->writer(property, &writerSpy);
    ASSERT_NE(writer_, nullptr) << "the writer with the ODBC history was refused";
    PRESLocalEndpoint *reader = reading_->reader(readerProperty, &readerSpy);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(writing_->announceTo(*reading_, writer_));
    ASSERT_TRUE(reading_->announceTo(*writing_, reader));
    ASSERT_TRUE(writerSpy.matches.waitFor(1)) << "the writer never matched the remote reader";
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(write()) << i;
    }

    server_.crash();
    {
        LogCapture log;
        QAVLogModuleMask *masks[] = {&QAVLog_g_maskPres, &QAVLog_g_maskWriterHistory, &QAVLog_g_maskDds};
        for (QAVLogModuleMask *mask : masks) {
            log.preserveMask(mask);
            QAVLog_setMask(mask, 0xffffffff, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
        }
        const auto start = std::chrono::steady_clock::now();
        constexpr int WRITES = 40;
        int refused = 0;
        for (int i = 0; i < WRITES; ++i) {
            refused += write() ? 0 : 1;
            // A look-up and a dispose ask the history too, and are refused alike; the dispose's
            // reason is the history's failure, which lets a writer's deletion go on.
            PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
            PRESPsWriter_lookupInstance(reinterpret_cast<PRESPsWriter *>(writer_), pairs_.back().get(),
                                        &instance, writing_->worker());
            EXPECT_FALSE(instance.isValid);
            const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
            int32_t failReason = 0;
            EXPECT_FALSE(PRESPsWriter_disposeInternal(reinterpret_cast<PRESPsWriter *>(writer_), &failReason,
                                                      nullptr, nullptr, pairs_.back().get(), &params,
                                                      writing_->worker()));
            EXPECT_EQ(PRES_RETCODE_WRITER_HISTORY_FAILURE, failReason);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(WRITES, refused) << "writes while the server is gone";
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The write that met the loss says what failed in each layer (a few lines); the later ones
        // add one line a second, which counts the writes refused since the one before.
        constexpr size_t FIRST_FAILURE_LINES = 8;
        EXPECT_LE(log.lines().size(), static_cast<size_t>(seconds) + 1 + FIRST_FAILURE_LINES) << log.text();
        EXPECT_NE(std::string::npos, log.text().find("refused since the last line")) << log.text();
    }

    ASSERT_TRUE(server_.start());
    bool resumed = false;
    for (int i = 0; i < 100 && !resumed; ++i) {
        resumed = write();
        if (!resumed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    EXPECT_TRUE(resumed) << "no write succeeded once the server was back";
}

}  // namespace
